// USB access layer over the scripted bus: which device a position opens (controller first,
// then the camera products in their order, release number 0 only), the open/configure/
// interface failures, the numbered operations and what each asks of the bus, and the release
// of both handles on every failure (unknown code, missing handle, unplugged device).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "UsbFakeBus.h"
#include "zrusbdrv.h"

using namespace zrusb;

namespace {

// Holds the setup fields of one control transfer as the scripted bus received it. The payload is
// not kept, so tests using it compare the request and not the bytes sent.
struct ControlCall {
  uint8_t type, request;
  uint16_t value, index, length;
};

// The layer reaches its bus through a global set by SetUsbBus. The bus is a member of the fixture,
// so TearDown must put the global back before the member is destroyed, or the next test would
// start with a dangling pointer.
struct Layer : ::testing::Test {
  CFakeUsbBus bus;
  void SetUp() override { SetUsbBus(&bus); }
  void TearDown() override { SetUsbBus(nullptr); }

  // Opens index and returns stdout of the call.
  std::string Open(uint32_t index, USB_DEVICE* d, USB_INTERFACE* i) {
    // GoogleTest allows one stdout capture at a time, so a test must not call Open while a capture
    // of its own is running.
    testing::internal::CaptureStdout();
    *d = MAC_USBOpen(index, i);
    return testing::internal::GetCapturedStdout();
  }
};

// The position counts matches across product searches and not places on the bus. Index 2, for
// example, passes over the controller (0) and 0x4347 (1) and ends at 0x4392, although that device
// was added fifth.
TEST_F(Layer, PositionsRunAcrossControllerThenCameraProductsInOrder) {
  // Bus order differs from search order: the layer searches 0x4341, then 0x4347, 0x4392,
  // 0x4390, 0x4391, and one position counter runs across all searches.
  auto c4391 = bus.Add(0x4391);
  auto c4390 = bus.Add(0x4390);
  auto raw = bus.Add(kProductRaw);
  auto c4347 = bus.Add(0x4347);
  auto c4392 = bus.Add(0x4392);
  bus.Add(0x1234);                 // not a product of the layer
  bus.Add(0x4347, 0, 0x1111);      // another vendor
  const std::vector<std::shared_ptr<FakeUsbDevice>> expected = {raw, c4347, c4392, c4390, c4391};
  for (uint32_t index = 0; index < expected.size(); ++index) {
    SCOPED_TRACE(index);
    USB_DEVICE d = nullptr;
    USB_INTERFACE i = nullptr;
    Open(index, &d, &i);
    ASSERT_NE(d, nullptr);
    // Together with the count of one open device, this shows that the search opened the expected
    // device and left no other open on its way there.
    EXPECT_TRUE(expected[index]->IsOpen());
    EXPECT_EQ(bus.OpenDevices(), 1);
    EXPECT_EQ(expected[index]->configurationSet.load(), 1);
    if (index == 0) {
      EXPECT_EQ(i, nullptr) << "the bare controller has no interface";
      EXPECT_EQ(raw->interfaceOpens.load(), 0);
    } else {
      ASSERT_NE(i, nullptr);
      uint8_t desc[18] = {};
      uint32_t n = 0;
      ASSERT_EQ(1, DeviceIoControl(d, i, IOCTL_ZRUSB_DEVICE_DESCRIPTOR, nullptr, 0, desc, sizeof desc, &n, nullptr));
      uint16_t product = 0;
      // The product number sits at offset 10 of the descriptor, low byte first, so copying it
      // straight into a uint16_t relies on a little-endian host.
      std::memcpy(&product, desc + 10, 2);
      EXPECT_EQ(product, expected[index]->id.product);
    }
    // Closing inside the loop is what lets the next pass expect exactly one open device again.
    DeviceRemoved(&d);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(bus.OpenDevices(), 0);
  }
  USB_DEVICE d = nullptr;
  USB_INTERFACE i = nullptr;
  // The five matching devices take positions 0 to 4, so 5 is the first position past the end. The
  // unknown product and the foreign vendor must not have used up a position.
  Open(5, &d, &i);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(i, nullptr);
}

// A device with a release other than 0 is refused but still counted: position 0 fails on it, and
// the good device stays at position 1 instead of moving up.
TEST_F(Layer, NonZeroReleaseIsRejectedAndKeepsItsPosition) {
  auto bad = bus.Add(0x4347, 0x0100);
  auto good = bus.Add(0x4347);
  USB_DEVICE d = nullptr;
  USB_INTERFACE i = nullptr;
  const std::string out = Open(0, &d, &i);
  EXPECT_EQ(d, nullptr);
  // The line prints the numbers in decimal: 1204 is 0x04B4 and 17223 is 0x4347.
  EXPECT_EQ(out, "found device i didn't want (vendor = 1204, product = 17223)\n");
  EXPECT_FALSE(bad->IsOpen());
  Open(1, &d, &i);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(good->IsOpen());
  DeviceRemoved(&d);
}

// Each case makes one later step of the open fail. The inner step prints the bus's own code, while
// the outer line reports the general error e00002bc; the interface case shows both, with e00002c0
// first.
TEST_F(Layer, OpenFailuresCloseTheDeviceAndPrintTheirLine) {
  struct Case {
    const char* name;
    void (*script)(FakeUsbDevice&);
    const char* line;
  } cases[] = {
      {"open", [](FakeUsbDevice& d) { d.openResult = kErrGeneral; }, "unable to open device: e00002bc\n"},
      {"no configuration", [](FakeUsbDevice& d) { d.configurations = 0; }, "unable to configure device: e00002bc\n"},
      {"set configuration", [](FakeUsbDevice& d) { d.configResult = kErrGeneral; },
       "\tunable to set configuration to value 1 (err=e00002bc)\n"
       "unable to configure device: e00002bc\n"},
      {"interface", [](FakeUsbDevice& d) { d.interfaceResult = kErrNoDevice; },
       "unable to open interface (e00002c0)\n"
       "unable to find interfaces on device: e00002bc\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The device list is emptied so that the newly scripted device is at position 0 in each pass.
    bus.devices.clear();
    auto dev = bus.Add(0x4347);
    c.script(*dev);
    USB_DEVICE d = nullptr;
    USB_INTERFACE i = nullptr;
    EXPECT_EQ(Open(0, &d, &i), c.line);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(i, nullptr);
    EXPECT_FALSE(dev->IsOpen());
  }
}

TEST_F(Layer, FailingBusEndsTheSearch) {
  bus.Add(0x4347);
  bus.findResult = kErrGeneral;
  USB_DEVICE d = nullptr;
  USB_INTERFACE i = nullptr;
  EXPECT_EQ(Open(0, &d, &i), "Can't create a USB matching dictionary");
  EXPECT_EQ(d, nullptr);
  // One find shows that the search gives up at the first failing product. Going on would repeat
  // the message for the remaining products.
  EXPECT_EQ(bus.finds.load(), 1);
}

// Starts each test with an open camera whose transfers succeed in full and are logged. The handles
// d and i belong to the fixture: TearDown releases them unless a test has set d to null.
struct OpenCamera : Layer {
  std::shared_ptr<FakeUsbDevice> cam;
  USB_DEVICE d = nullptr;
  USB_INTERFACE i = nullptr;
  std::vector<ControlCall> controls;
  std::vector<std::pair<uint8_t, bool>> bulks;  // pipe, in
  void SetUp() override {
    Layer::SetUp();
    cam = bus.Add(0x4347);
    cam->control = [this](uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                          uint16_t length, uint32_t* done) {
      controls.push_back({type, request, value, index, length});
      // Only device-to-host requests (bit 0x80) get the pattern 1, 2, 3 and so on. In the other
      // direction the buffer is the caller's input and must stay as it is.
      for (uint16_t k = 0; k < length && (type & 0x80); ++k) data[k] = uint8_t(k + 1);
      *done = length;
      return kSuccess;
    };
    cam->bulk = [this](uint8_t pipe, bool in, uint8_t* data, uint32_t length, uint32_t* done) {
      bulks.push_back({pipe, in});
      if (in) std::memset(data, 0x5A, length);
      *done = length;
      return kSuccess;
    };
    Open(0, &d, &i);
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can use
    // both handles without checking them.
    ASSERT_NE(d, nullptr);
    ASSERT_NE(i, nullptr);
  }
  void TearDown() override {
    // Harmless after ExpectReleased, because DeviceRemoved ignores a handle that is already null.
    DeviceRemoved(&d);
    Layer::TearDown();
  }
  // Both handles are gone: the device and its interface are closed on the bus.
  void ExpectReleased() {
    // DeviceIoControl releases the handles on failure but cannot clear the caller's copies. They
    // are set to null here so that TearDown does not release them a second time. Opens are
    // compared with closes, not with 1, because a test may reopen the camera several times.
    EXPECT_FALSE(cam->IsOpen());
    EXPECT_EQ(cam->interfaceOpens.load(), cam->interfaceCloses.load());
    d = nullptr;
    i = nullptr;
  }
};

// Both buffers are filled with 0xCC beforehand, so a byte the layer leaves unwritten cannot pass
// for a zero. The endpoint count is read as 32 bits at offset 16 and the packet size as 16 bits at
// offset 24.
TEST_F(OpenCamera, PipeInformationAndDescriptor) {
  uint8_t info[kPipeInfoSize];
  std::memset(info, 0xCC, sizeof info);
  uint32_t n = 0;
  ASSERT_EQ(1, DeviceIoControl(d, i, IOCTL_ZRUSB_PIPE_INFO, nullptr, 0, info, sizeof info, &n, nullptr));
  EXPECT_EQ(n, 1024u);
  uint32_t endpoints = 0;
  uint16_t mps = 0;
  std::memcpy(&endpoints, info + 16, 4);
  std::memcpy(&mps, info + 24, 2);
  EXPECT_EQ(endpoints, 4u);
  EXPECT_EQ(mps, 512u);

  uint8_t desc[18];
  std::memset(desc, 0xCC, sizeof desc);
  ASSERT_EQ(1, DeviceIoControl(d, i, IOCTL_ZRUSB_DEVICE_DESCRIPTOR, nullptr, 0, desc, sizeof desc, &n, nullptr));
  EXPECT_EQ(n, 18u);
  // Only the vendor (0x04B4 at offset 8) and the product (0x4347 at offset 10) are filled in, low
  // byte first; the other bytes must be zero.
  const uint8_t expected[18] = {0, 0, 0, 0, 0, 0, 0, 0, 0xB4, 0x04, 0x47, 0x43, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(desc, expected, 18));
}

TEST_F(OpenCamera, TransfersReachTheBusAsNumbered) {
  // Bulk pipes: the pipe number in the input plus one.
  uint8_t buf[64];
  // The input is the caller's pipe number, which the layer raises by one: 2 is read from bus pipe
  // 3, and 1 is written to bus pipe 2.
  uint32_t pipe = 2, n = 0;
  ASSERT_EQ(1, DeviceIoControl(d, i, IOCTL_ZRUSB_BULK_READ, &pipe, 4, buf, 40, &n, nullptr));
  EXPECT_EQ(n, 40u);
  EXPECT_EQ(buf[39], 0x5A);
  pipe = 1;
  ASSERT_EQ(1, DeviceIoControl(d, i, IOCTL_ZRUSB_BULK_WRITE, &pipe, 4, buf, 17, &n, nullptr));
  EXPECT_EQ(n, 17u);
  ASSERT_EQ(bulks.size(), 2u);
  EXPECT_EQ(bulks[0], std::make_pair(uint8_t(3), true));
  EXPECT_EQ(bulks[1], std::make_pair(uint8_t(2), false));

  // Vendor requests need the device only; the direction byte picks 0xC0 or 0x40.
  struct Vr {
    // Direction 5 is in the table to show that a nonzero value other than 1 also means device to
    // host (0xC0).
    uint8_t direction, request;
    uint16_t value, index, length;
    uint8_t type;
  } requests[] = {{1, 0xE6, 0xD0, 0, 1, 0xC0}, {0, 0xE5, 0x94, 7, 20, 0x40}, {5, 0xFF, 0, 0, 2, 0xC0}};
  for (const Vr& r : requests) {
    _VENDOR_REQUEST_IN in{};
    in.bDirection = r.direction;
    in.bRequestType = 2;
    in.bRequest = r.request;
    in.wValue = r.value;
    in.wIndex = r.index;
    controls.clear();
    // The transfer length comes from the buffer length argument, as the request record is given
    // none here. The null interface shows that the device handle is enough.
    ASSERT_EQ(1, DeviceIoControl(d, nullptr, IOCTL_ZRUSB_VENDOR_REQUEST, &in, sizeof in, buf, r.length, &n, nullptr));
    EXPECT_EQ(n, r.length);
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].type, r.type);
    EXPECT_EQ(controls[0].request, r.request);
    EXPECT_EQ(controls[0].value, r.value);
    EXPECT_EQ(controls[0].index, r.index);
    EXPECT_EQ(controls[0].length, r.length);
  }

  // Firmware download: 0x40, request 0xA0, value = target address, index 0.
  controls.clear();
  // The input of a download is just the two-byte target address, which travels in the value field
  // of the request.
  const uint16_t address = 0x1F00;
  ASSERT_EQ(1, DeviceIoControl(d, nullptr, IOCTL_ZRUSB_FIRMWARE_DOWNLOAD, &address, 2, buf, 33, &n, nullptr));
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].type, 0x40);
  EXPECT_EQ(controls[0].request, 0xA0);
  EXPECT_EQ(controls[0].value, 0x1F00);
  EXPECT_EQ(controls[0].index, 0);
  EXPECT_EQ(controls[0].length, 33);
  EXPECT_EQ(n, 33u);
}

// A transfer that moves fewer bytes than asked reports what moved, in either direction.
TEST_F(OpenCamera, ShortTransfersReportWhatMoved) {
  // Every transfer below asks for 40 bytes and moves 5. The call must still return 1, so a caller
  // has to compare the count itself to notice a short transfer.
  const uint32_t moved = 5;
  cam->bulk = [&](uint8_t, bool, uint8_t*, uint32_t, uint32_t* done) {
    *done = moved;
    return kSuccess;
  };
  cam->control = [&](uint8_t, uint8_t, uint16_t, uint16_t, uint8_t*, uint16_t, uint32_t* done) {
    *done = moved;
    return kSuccess;
  };
  _VENDOR_REQUEST_IN read{}, write{};
  read.bDirection = 1;
  read.bRequest = 0xE6;
  write.bRequest = 0xE5;
  const uint32_t pipe = 1;
  const uint16_t address = 0x1F00;
  struct Case {
    const char* name;
    uint32_t code;
    const void* input;
    uint32_t inputLength;
  } cases[] = {
      {"bulk read", IOCTL_ZRUSB_BULK_READ, &pipe, 4},
      {"bulk write", IOCTL_ZRUSB_BULK_WRITE, &pipe, 4},
      {"vendor request in", IOCTL_ZRUSB_VENDOR_REQUEST, &read, sizeof read},
      {"vendor request out", IOCTL_ZRUSB_VENDOR_REQUEST, &write, sizeof write},
      {"firmware download", IOCTL_ZRUSB_FIRMWARE_DOWNLOAD, &address, 2},
  };
  uint8_t buf[64] = {};
  for (const Case& c : cases) {
    // Starts at a value no transfer here can produce, so a count that is never written fails the
    // test.
    uint32_t n = 0xFFFF;
    ASSERT_EQ(1, DeviceIoControl(d, i, c.code, c.input, c.inputLength, buf, 40, &n, nullptr)) << c.name;
    EXPECT_EQ(n, moved) << c.name;
  }
}

// Even a code the layer does not know costs the caller the open camera: the count goes from 7 to 0
// and both handles are closed.
TEST_F(OpenCamera, UnknownCodeReleasesBothHandles) {
  testing::internal::CaptureStdout();
  uint8_t buf[16];
  uint32_t n = 7;
  EXPECT_EQ(0, DeviceIoControl(d, i, 0x815, nullptr, 0, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "unknown iocontrol");
  EXPECT_EQ(n, 0u);
  ExpectReleased();
}

// Pipe information needs the interface. The call fails without it and also closes the device,
// which takes its interface along.
TEST_F(OpenCamera, MissingInterfaceFailsAndReleasesTheDevice) {
  uint8_t info[kPipeInfoSize];
  uint32_t n = 0;
  EXPECT_EQ(0, DeviceIoControl(d, nullptr, IOCTL_ZRUSB_PIPE_INFO, nullptr, 0, info, sizeof info, &n, nullptr));
  ExpectReleased();
  // Without any handle nothing is touched and the call fails.
  EXPECT_EQ(0, DeviceIoControl(nullptr, nullptr, IOCTL_ZRUSB_VENDOR_REQUEST, nullptr, 0, nullptr, 0, &n, nullptr));
}

// The descriptor needs 18 bytes and gets room for 10. The refusal comes before any control
// transfer, yet it releases the handles like a failed one.
TEST_F(OpenCamera, RecordsTooSmallForTheOperationAreRefused) {
  uint8_t small[10];
  uint32_t n = 0;
  EXPECT_EQ(0, DeviceIoControl(d, i, IOCTL_ZRUSB_DEVICE_DESCRIPTOR, nullptr, 0, small, sizeof small, &n, nullptr));
  ExpectReleased();
  EXPECT_EQ(controls.size(), 0u);
}

TEST_F(OpenCamera, VendorRequestLongerThanItsLengthFieldIsRefused) {
  // 0x10000 is one more than the 16-bit length field can hold; cut to 16 bits it would become 0.
  std::vector<uint8_t> big(0x10000);
  _VENDOR_REQUEST_IN in{};
  in.bDirection = 1;
  in.bRequest = 0xE6;
  uint32_t n = 0;
  EXPECT_EQ(0, DeviceIoControl(d, i, IOCTL_ZRUSB_VENDOR_REQUEST, &in, sizeof in, big.data(), uint32_t(big.size()),
                               &n, nullptr));
  EXPECT_TRUE(controls.empty()) << "nothing is sent with a cut length";
  ExpectReleased();
}

// Each failing call closes the camera, so every pass after the first has to plug it in and open it
// again before the next operation can be tried.
TEST_F(OpenCamera, UnpluggedDeviceFailsTheTransferAndIsReleased) {
  struct Case {
    uint32_t code;
    const char* line;
  } cases[] = {
      {IOCTL_ZRUSB_BULK_READ, "unable to do bulk read (e00002c0)\n"},
      {IOCTL_ZRUSB_BULK_WRITE, "unable to do bulk write (e00002c0)\n"},
      {IOCTL_ZRUSB_VENDOR_REQUEST, "USBRequest error: e00002c0\n"},
      {IOCTL_ZRUSB_PIPE_INFO, "unable to get number of endpoints (e00002c0)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    if (!d) {
      cam->present = true;
      Open(0, &d, &i);
      ASSERT_NE(d, nullptr);
    }
    cam->present = false;
    uint8_t buf[kPipeInfoSize] = {};
    _VENDOR_REQUEST_IN in{};
    in.bDirection = 1;
    const uint32_t pipe = 2;
    const void* input = c.code == IOCTL_ZRUSB_VENDOR_REQUEST ? static_cast<const void*>(&in) : &pipe;
    const uint32_t inLen = c.code == IOCTL_ZRUSB_VENDOR_REQUEST ? sizeof in : 4;
    uint32_t n = 99;
    testing::internal::CaptureStdout();
    // Pipe information gets its full 1024 bytes, so that the failure comes from the missing device
    // and not from the size check.
    EXPECT_EQ(0, DeviceIoControl(d, i, c.code, input, inLen, buf, c.code == IOCTL_ZRUSB_PIPE_INFO ? 1024 : 64, &n,
                                 nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(n, 0u);
    ExpectReleased();
  }
}

// Covers both harmless forms: a pointer to a handle that is already null, and a null pointer. The
// close count stays at 1 through both.
TEST_F(OpenCamera, DeviceRemovedClosesOnceAndIgnoresNull) {
  DeviceRemoved(&d);
  EXPECT_EQ(d, nullptr);
  EXPECT_FALSE(cam->IsOpen());
  EXPECT_EQ(cam->closes.load(), 1);
  DeviceRemoved(&d);
  DeviceRemoved(nullptr);
  EXPECT_EQ(cam->closes.load(), 1);
}

TEST(LayerLibusb, NoCameraOnThisBusGivesNull) {
  // The real bus: this machine has no camera of the vendor attached.
  SetUsbBus(nullptr);
  testing::internal::CaptureStdout();
  // Starts as a non-null value to prove that a failed open sets the interface to null itself.
  USB_INTERFACE i = reinterpret_cast<USB_INTERFACE>(1);
  USB_DEVICE d = MAC_USBOpen(0, &i);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(i, nullptr);
}

}  // namespace
