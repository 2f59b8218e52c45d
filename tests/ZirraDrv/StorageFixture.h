// A camera object opened over the test plug-in for the storage and acquisition-steps tests,
// with helpers that read back what the port received.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ImgService.h"
#include "TestPluginClient.h"
#include "WPort.h"
#include "ZrCamera.h"

namespace storage_test {

// The fixture opens a camera over the test plug-in and lets tests read back the calls, arguments
// and data the port received. SetUp resets the plug-in, installs an image service whose Initialize
// accepts any size, then loads the port library; a test next calls Open with a CamSetup, which
// Item turns into an enumeration record. TearDown closes the camera if it is open and expects no
// live plug-in objects.
inline int AcceptImgInit(uint32_t, uint32_t, uint32_t, uint32_t) { return 1; }

struct CamSetup {
  uint32_t type = 27;
  uint32_t sub = 0;
  uint32_t cfw = 160;
  uint32_t miscCaps = 0;
  uint32_t gigabit = 1;
  uint32_t newDesign = 1;
};

// Value-initialised, so fields not set here are zero.
inline _ZR_ENUMITEMEX Item(const CamSetup& c) {
  _ZR_ENUMITEMEX item{};
  item.Item.Size = sizeof(_ZR_ENUMITEM);
  item.Item.CameraID = 0xA001;
  item.Item.CameraType = c.type;
  item.Item.SubModel = c.sub;
  item.Item.NewDesign = c.newDesign;
  item.Item.SerialNumber = 4711;
  item.Item.LinkType = ZR_LINK_ETHERNET;
  item.Item.CfwVersion = c.cfw;
  item.Item.Cfw2Version = 130;
  item.Item.Revision = 2;
  item.Item.MiscCaps = c.miscCaps;
  item.Item.Gigabit = c.gigabit;
  item.Item.CamIpAddress = 0xC0A8000A;
  return item;
}

class PortFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin.ok()) << plugin.path();
    TP(plugin, TpReset)();
    ZR_IMG_SERVICE s = ImgService();
    s.Initialize = &AcceptImgInit;
    ImgServiceSet(&s);
    ASSERT_EQ(port.LoadPortLibrary("ZrPortKGE.dylib"), 1u);
  }
  void TearDown() override {
    if (cam.IsOpen()) {
      EXPECT_EQ(cam.Close(), ZR_ERROR_NONE);
    }
    EXPECT_EQ(TP(plugin, TpGetLiveObjects)(), 0u);
    ImgServiceSet(nullptr);
    TP(plugin, TpReset)();
  }
  // Opens the camera and forgets the open's traffic and script.
  void Open(const CamSetup& c) {
    _ZR_ENUMITEMEX item = Item(c);
    ASSERT_EQ(cam.Open(&item, &port), ZR_ERROR_NONE);
    // Call counts and indices therefore start at the test's own first call.
    TP(plugin, TpClearLog)();
  }
  uint32_t Calls(const char* name) { return TP(plugin, TpCountCalls)(name); }
  // The buffer starts at full capacity and is cut to the count returned; a negative result gives
  // an empty vector.
  std::vector<uint32_t> Args(const char* name, uint32_t nth = 0) {
    std::vector<uint32_t> a(TP_MAX_ARGS);
    const int n = TP(plugin, TpGetCallArgs)(name, nth, a.data(), TP_MAX_ARGS);
    a.resize(n < 0 ? 0 : n);
    return a;
  }
  std::vector<uint8_t> Data(const char* name, uint32_t nth = 0) {
    std::vector<uint8_t> d(TP_MAX_DATA);
    const int n = TP(plugin, TpGetCallData)(name, nth, d.data(), TP_MAX_DATA);
    d.resize(n < 0 ? 0 : n);
    return d;
  }
  // Every open of a block access was closed again.
  void ExpectAccessesClosed() { EXPECT_EQ(Calls("PoOpenFlashMemory"), Calls("PoCloseFlashMemory")); }

  // Members are destroyed in reverse order, so the camera goes before its port, and the port
  // before the plug-in.
  tp::Plugin plugin{"ZrPortKGE"};
  CWPort port;
  CKvnCamera cam;
};

// Returns 0 if fewer than four bytes remain at the offset; memcpy permits unaligned offsets and
// keeps host byte order.
inline uint32_t W32(const std::vector<uint8_t>& d, size_t offset) {
  uint32_t v = 0;
  if (offset + 4 <= d.size()) std::memcpy(&v, d.data() + offset, 4);
  return v;
}

// lo must fit 16 bits or it spills into hi; Pair(1, 2) is 0x00010002.
inline uint32_t Pair(uint32_t hi, uint32_t lo) { return (hi << 16) | lo; }

}  // namespace storage_test
