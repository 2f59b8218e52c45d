// Loading and unloading the driver with a recording stand-in for the image library: the
// library's start and end are called in their place, a library that cannot start is
// reported, and an unload with a camera still open closes it before the shared state goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CamFinder.h"
#include "Geometry.h"
#include "ImgService.h"
#include "TestPluginClient.h"
#include "ZirraDrv.h"
#include "ZrDriver.h"

namespace {

struct ImgCalls {
  static inline std::vector<std::string> calls;
  static inline int kitStatus = 0;
  static inline int openAtUnload = -1, listedAtUnload = -1;
  static int LoadDriver() {
    calls.push_back("load");
    return kitStatus;
  }
  static void UnloadDriver() {
    calls.push_back("unload");
    openAtUnload = g_CamFinder.GetOpenCamerasCount();
    listedAtUnload = g_CamFinder.GetEnumCamerasCount();
  }
  static int Initialize(uint32_t, uint32_t, uint32_t, uint32_t) {
    calls.push_back("init");
    return 1;
  }
};

class DriverLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pge.ok());
    TP(pge, TpReset)();
    ZR_IMG_SERVICE s = ImgService();
    s.LoadDriver = &ImgCalls::LoadDriver;
    s.UnloadDriver = &ImgCalls::UnloadDriver;
    s.Initialize = &ImgCalls::Initialize;
    ImgServiceSet(&s);
    ImgCalls::calls.clear();
    ImgCalls::kitStatus = 0;
  }
  void TearDown() override {
    ZrUnloadDriver();
    ImgServiceSet(nullptr);
    TP(pge, TpReset)();
  }
  tp::Plugin pge{"ZrPortPGE"};
};

TEST_F(DriverLoad, ImageLibraryThatCannotStartIsReported) {
  EXPECT_EQ(ZrLoadDriver(1), ZR_ERROR_NONE);
  EXPECT_EQ(g_CamFinder.m_nFlags, 0u);
  ImgCalls::kitStatus = 1;
  EXPECT_EQ(ZrLoadDriver(0), ZR_ERROR_HARDWARE);
  EXPECT_EQ(g_CamFinder.m_nFlags, 1u);  // the rest of the load still happened
  EXPECT_EQ(ImgCalls::calls, (std::vector<std::string>{"load", "load"}));
}

TEST_F(DriverLoad, UnloadClosesOpenCamerasBeforeTheSharedStateGoes) {
  ASSERT_EQ(ZrLoadDriver(1), ZR_ERROR_NONE);
  _ZR_ENUMITEMEX cam{};
  cam.Item.Size = sizeof(_ZR_ENUMITEM);
  cam.Item.CameraID = 0xA001;
  cam.Item.CameraType = 19;
  cam.Item.LinkType = ZR_LINK_ETHERNET;
  cam.Item.SerialNumber = 7;
  TP(pge, TpAddCamera)(&cam);
  _ZR_ENUMITEM items[2];
  uint32_t count = 2;
  ASSERT_EQ(ZrEnumCameras(items, &count, 0x80), ZR_ERROR_NONE);
  ASSERT_EQ(count, 1u);
  ZR_HANDLE h = nullptr;
  ASSERT_EQ(ZrOpenCamera(0xA001, &h), ZR_ERROR_NONE);
  EXPECT_EQ(TP(pge, TpGetLiveObjects)(), 1u);
  EXPECT_EQ(ZrUnloadDriver(), ZR_ERROR_NONE);
  EXPECT_EQ(ImgCalls::calls, (std::vector<std::string>{"load", "init", "unload"}));
  EXPECT_EQ(ImgCalls::openAtUnload, 0);
  EXPECT_EQ(ImgCalls::listedAtUnload, 0);
  EXPECT_EQ(TP(pge, TpGetLiveObjects)(), 0u);
  EXPECT_EQ(TP(pge, TpCountCalls)("PoClose"), 1u);
  // The discovery plug-in is unbound as well.
  EXPECT_GE(TP(pge, TpCountCalls)("PoLinkDeinit"), 1u);
}

TEST_F(DriverLoad, CalibrationModeSetsTheZoomAlignment) {
  EXPECT_EQ(ZrPreLoadDriver(1, 1), ZR_ERROR_NONE);
  EXPECT_EQ(g_bCalibrationMode, 1u);
  EXPECT_EQ(ZoomedValue(50, 1001), 512u);
  EXPECT_EQ(ZrPreLoadDriver(1, 0), ZR_ERROR_NONE);
  EXPECT_EQ(g_bCalibrationMode, 0u);
  SetZoomAlignment(4);
  EXPECT_EQ(ZrPreLoadDriver(3, 1), ZR_ERROR_RANGE);
}

}  // namespace
