// The plug-in libZrPortKUSB through its Po* interface, loaded with dlopen as the driver does,
// with the scripted USB bus put under it by its test hook: enumeration, open, information,
// a recorded frame read byte for byte, a failed and a short bulk transfer passed on as the
// port's code, the error number, the reopen through the connection flag, and the open
// refusals with their error numbers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Ports.h"
#include "UsbFakeBus.h"
#include "kusb_fake_camera.h"

#ifndef ZR_KUSB_PLUGIN
#error "ZR_KUSB_PLUGIN must name the plug-in file"
#endif

using namespace zrusb;
using kusbtest::CFakeKCamera;

namespace {

typedef void (*PFN_ZrTestUsbSetBus)(void*);

struct Po {
  void* lib = nullptr;
  PFN_ZrTestUsbSetBus ZrTestUsbSetBus = nullptr;
#define PO_MEMBER(kind, fwd, name, method, params, args) PFN_##name name = nullptr;
  PO_FUNCTIONS(PO_MEMBER)
#undef PO_MEMBER
  bool Load() {
    lib = dlopen(ZR_KUSB_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
#define PO_BIND(kind, fwd, name, method, params, args) \
  name = reinterpret_cast<PFN_##name>(dlsym(lib, #name)); \
  if (!name) return false;
    PO_FUNCTIONS(PO_BIND)
#undef PO_BIND
    ZrTestUsbSetBus = reinterpret_cast<PFN_ZrTestUsbSetBus>(dlsym(lib, "ZrTestUsbSetBus"));
    return ZrTestUsbSetBus != nullptr;
  }
  // The plug-in stays loaded: the OS library keeps its handle registry for the module's life.
};

struct PoUsb : ::testing::Test {
  Po po;
  CFakeUsbBus bus;
  std::shared_ptr<FakeUsbDevice> dev;
  CFakeKCamera cam;
  std::vector<_ZR_ENUMITEMEX> items = std::vector<_ZR_ENUMITEMEX>(16);
  void* h = nullptr;

  void SetUp() override {
    ASSERT_TRUE(po.Load()) << dlerror();
    bus.Add(kProductRaw);  // position 0: the bare controller
    dev = bus.Add(kProductCamera);
    cam.Attach(*dev);
    po.ZrTestUsbSetBus(&bus);
    ASSERT_EQ(0u, po.PoLinkInit(0, 0, nullptr));
  }
  void TearDown() override {
    if (h) {
      EXPECT_EQ(0u, po.PoClose(h));
    }
    h = nullptr;
    EXPECT_EQ(bus.OpenDevices(), 0) << "a device was left open";
    po.ZrTestUsbSetBus(nullptr);
  }
  void EnumerateAndOpen() {
    uint32_t count = uint32_t(items.size());
    ASSERT_EQ(0u, po.PoEnumerate(items.data(), &count, 0));
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(0u, po.PoOpen(&items[0], &h));
    ASSERT_NE(h, nullptr);
  }
};

TEST_F(PoUsb, EnumerateOpenAndReadARecordedFrame) {
  cam.Set([](CFakeKCamera& c) { c.frameSize = 40000; });
  EnumerateAndOpen();
  EXPECT_EQ(items[0].Item.CameraID, 0x4002u);
  EXPECT_EQ(items[0].Item.UsbPort, 1u);
  EXPECT_EQ(items[0].Item.LinkType, uint32_t(ZR_LINK_USB));
  EXPECT_EQ(items[0].Item.SerialNumber, 4711u);
  EXPECT_EQ(items[0].InterfaceMajor, 2);

  uint32_t v1 = 0, v2 = 0;
  ASSERT_EQ(0u, po.PoReadInfo(h, 52, &v1, &v2));
  EXPECT_EQ(v1, 1028u);

  std::vector<uint8_t> buf(40000);
  uint32_t got = 0;
  ASSERT_EQ(0u, po.PoReadImage(h, 0x100, 0, 3, buf.data(), 40000, 0, 0, &got));
  EXPECT_EQ(got, 40000u);
  EXPECT_EQ(buf, kusbtest::FrameBytes(40000, 3));
}

TEST_F(PoUsb, FailedAndShortTransfersFailTheRead) {
  EnumerateAndOpen();
  struct Case {
    const char* name;
    void (*script)(CFakeKCamera&);
  } cases[] = {
      {"bulk read fails", [](CFakeKCamera& c) {
         c.frameSize = 8192;
         c.failBulkAfter = 0;
       }},
      // The camera sends less than the frame: the pipe runs dry and the read times out.
      {"short frame", [](CFakeKCamera& c) {
         c.frameSize = 3000;
         c.failBulkAfter = -1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cam.Set(c.script);
    std::vector<uint8_t> buf(8192);
    uint32_t got = 0;
    EXPECT_EQ(1u, po.PoReadImage(h, 0, 0, 0, buf.data(), 8192, 0, 0, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(dev->IsOpen()) << "a failed transfer gives the device up";
    uint32_t code = 0;
    EXPECT_EQ(0u, po.PoGetErrorCode(h, &code));
    EXPECT_EQ(code, 1007u);  // the status query cannot reach the camera now
    uint32_t v1 = 0, v2 = 0;
    EXPECT_EQ(1u, po.PoReadInfo(h, 51, &v1, &v2));
    // Flag 2 reopens the device; the port works again.
    cam.Set([](CFakeKCamera& k) {
      k.failBulkAfter = -1;
      k.frameSize = 8192;
    });
    ASSERT_EQ(0u, po.PoSetConnectionFlag(h, 2));
    ASSERT_EQ(0u, po.PoReadInfo(h, 51, &v1, &v2));
    EXPECT_EQ(v1, 0xC0A80A05u);
    ASSERT_EQ(0u, po.PoReadImage(h, 0, 0, 5, buf.data(), 8192, 0, 0, &got));
    EXPECT_EQ(buf, kusbtest::FrameBytes(8192, 5));
  }
}

TEST_F(PoUsb, OpenRefusalsReportTheErrorNumber) {
  struct Case {
    const char* name;
    void (*script)(FakeUsbDevice&);
    uint32_t result;
  } cases[] = {
      {"unplugged", [](FakeUsbDevice& d) { d.present = false; }, 1001},
      {"full speed", [](FakeUsbDevice& d) { d.maxPacket = 64; }, 1005},
      {"not a camera product", [](FakeUsbDevice& d) { d.id.product = 0x4391; }, 1006},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dev->present = true;
    dev->maxPacket = 512;
    dev->id.product = kProductCamera;
    c.script(*dev);
    _ZR_ENUMITEMEX e{};
    e.Item.CameraID = 0x4002;
    e.Item.UsbPort = 1;
    e.Item.CameraType = 22;
    void* handle = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(c.result, po.PoOpen(&e, &handle));
    EXPECT_EQ(handle, reinterpret_cast<void*>(0x1)) << "a failed open leaves the handle alone";
    EXPECT_EQ(bus.OpenDevices(), 0);
  }
  dev->present = true;
  dev->maxPacket = 512;
  dev->id.product = kProductCamera;
}

TEST_F(PoUsb, AddressChangeWithoutAnOpenPort) {
  _ZR_ENUMITEMEX e{};
  e.Item.CameraID = 0x4002;
  EXPECT_EQ(0u, po.PoSetIpAddress(&e, 0x0A000005, 0xFFFFFF00));
  std::lock_guard<std::mutex> lk(cam.m);
  EXPECT_EQ(cam.setInfo, (std::vector<uint32_t>{51, 0x0A000005, 0xFFFFFF00}));
}

// The delivered plug-in exports its Po* interface and no test hook.
TEST(PoUsbDelivered, ExportsNoTestHook) {
  void* lib = dlopen(ZR_KUSB_DELIVERED, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  EXPECT_EQ(dlsym(lib, "ZrTestUsbSetBus"), nullptr);
  EXPECT_EQ(dlsym(lib, "PoUsbSetTestBus"), nullptr);
  EXPECT_NE(dlsym(lib, "PoOpen"), nullptr);
}

}  // namespace
