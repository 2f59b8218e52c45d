// The storage and acquisition-steps exports as an application uses them: libZirraDrv.so (a
// copy beside this program) over the test plug-in placed as the P gigabit plug-in (types 27-32 are served by it). The checks
// the exports add come before any port traffic; the operations' results and trace lines pass
// through.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "TestPluginClient.h"
#include "ZirraDrv.h"
#include "ZrAcquisition.h"

namespace {

// The process id in the name keeps test programs that run at the same time from reading each
// other's trace.
std::string TracePath() { return "/tmp/storage_api_test_" + std::to_string(getpid()) + ".txt"; }

class StorageApi : public ::testing::Test {
 protected:
  // The driver is loaded before the camera is added and enumerated, since the plug-in was reset
  // and has none of its own. Each ASSERT ends SetUp early, which leaves h null when the camera was
  // not opened.
  void SetUp() override {
    ASSERT_TRUE(kge.ok()) << kge.path();
    TP(kge, TpReset)();
    std::remove(TracePath().c_str());
    ASSERT_EQ(ZrLoadDriver(1), ZR_ERROR_NONE);
    ASSERT_EQ(ZrEnableDiagnosticTrace(nullptr, TracePath().c_str(), 1), ZR_ERROR_NONE);
    _ZR_ENUMITEMEX cam{};
    // The size is that of the inner item, not of the extended record that is handed to the
    // plug-in.
    cam.Item.Size = sizeof(_ZR_ENUMITEM);
    cam.Item.CameraID = 0xA001;
    cam.Item.CameraType = 27;
    cam.Item.LinkType = ZR_LINK_ETHERNET;
    cam.Item.SerialNumber = 100;
    cam.Item.NewDesign = 1;
    cam.Item.CfwVersion = 160;
    cam.Item.Revision = 2;
    cam.Item.Cfw2Version = 130;
    cam.Item.Gigabit = 1;
    cam.Item.CamIpAddress = 0x7F000001;
    TP(kge, TpAddCamera)(&cam);
    _ZR_ENUMITEM items[4];
    uint32_t count = 4;
    ASSERT_EQ(ZrEnumCameras(items, &count, 0x80), ZR_ERROR_NONE);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(ZrOpenCamera(0xA001, &h), ZR_ERROR_NONE);
    // Clearing the log after the open lets the tests compare Traffic() with 0 without counting the
    // port calls of the opening.
    TP(kge, TpClearLog)();
  }
  void TearDown() override {
    // A null h means SetUp stopped before the open, so there is nothing to close, but the driver
    // is still unloaded below.
    if (h) {
      EXPECT_EQ(ZrCloseCamera(h), ZR_ERROR_NONE);
    }
    EXPECT_EQ(ZrUnloadDriver(), ZR_ERROR_NONE);
    ZrEnableDiagnosticTrace(nullptr, "", 0);
    // After a failure the trace file stays on disk, so the lines that were really written can be
    // read.
    if (!::testing::Test::HasFailure()) std::remove(TracePath().c_str());
    TP(kge, TpReset)();
  }
  // Skips the first 25 characters of each line and compares the whole rest, so "= 1" is not found
  // in a line ending "= 10". The length test also keeps substr from throwing on shorter lines.
  bool Traced(const std::string& text) {
    std::ifstream in(TracePath(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > 25 && line.substr(25) == text) return true;
    }
    return false;
  }
  uint32_t Traffic() { return TP(kge, TpGetLogCount)(); }

  tp::Plugin kge{"ZrPortPGE"};
  ZR_HANDLE h = nullptr;
};

TEST_F(StorageApi, AcquisitionStepsThroughTheExport) {
  _ACQSTEP_CFG list;
  // The fill shows that the count and the width checked below were written by the call.
  std::memset(&list, 0xEE, sizeof list);
  ASSERT_EQ(ZrConfigureAcquisitionSteps(h, 0, &list), ZR_ERROR_NONE);
  EXPECT_EQ(list.Count, 1u);
  EXPECT_EQ(list.Steps[0].RoiWidth, 1024u);
  EXPECT_EQ(Traffic(), 0u);
  EXPECT_TRUE(Traced("API: ZrConfigureAcquisitionSteps() = 0"));
  // Sent: one steps command with the list's step count.
  ASSERT_EQ(ZrConfigureAcquisitionSteps(h, 0x02, &list), ZR_ERROR_NONE);
  ASSERT_EQ(TP(kge, TpCountCalls)("PoConfigureSteps"), 1u);
  uint8_t block[1608] = {};
  // The call data must be the whole block of 1608 bytes; the control word is then taken from byte
  // 4.
  ASSERT_EQ(TP(kge, TpGetCallData)("PoConfigureSteps", 0, block, sizeof block), 1608);
  uint32_t control = 0;
  std::memcpy(&control, block + 4, 4);
  // The step count stands from bit 8 up: one step gives 0x020100.
  EXPECT_EQ(control, 0x020000u | (1u << 8));
  // A count of 21 is refused before the port is used, so the number of steps commands stays at 1.
  list.Count = 21;
  EXPECT_EQ(ZrConfigureAcquisitionSteps(h, 0x02, &list), ZR_ERROR_ARGUMENT);
  EXPECT_TRUE(Traced("API: ZrConfigureAcquisitionSteps() = 7"));
  EXPECT_EQ(TP(kge, TpCountCalls)("PoConfigureSteps"), 1u);
  EXPECT_EQ(ZrConfigureAcquisitionSteps(nullptr, 0, &list), ZR_ERROR_NULL_HANDLE);
}

TEST_F(StorageApi, RefusedArgumentsSendNothing) {
  uint32_t count = 2;
  _ZR_SETTINGS array[2];
  // The calls run while this array is being filled; the loop below just compares the kept results.
  // By the time Traffic() is read, every listed call has been made.
  struct Case {
    const char* name;
    ZR_ERROR result;
  } cases[] = {
      {"user data without data", ZrWriteUserDataToFlash(h, 1, 0, 10, nullptr)},
      {"user data length pointer", ZrReadUserDataFromFlash(h, 1, 0, nullptr, array)},
      {"disk record missing", ZrConfigureSataSteps(h, 2, nullptr, nullptr, nullptr)},
      {"disk array missing", ZrReadCameraSettingsFromDisk(h, nullptr, &count)},
      {"disk count missing", ZrReadCameraSettingsFromDisk(h, array, nullptr)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, ZR_ERROR_ARGUMENT) << c.name;
  EXPECT_EQ(Traffic(), 0u);
  EXPECT_EQ(ZrEraseDisk(nullptr), ZR_ERROR_NULL_HANDLE);
}

TEST_F(StorageApi, DiskAndFlashResultsPassThrough) {
  // Port parameter 1063 is the counter the erase waits for. With 2048 there from the start, the
  // wait ends at once.
  TP(kge, TpSetPortParameter)(1063, 2048);
  EXPECT_EQ(ZrEraseDisk(h), ZR_ERROR_NONE);
  EXPECT_TRUE(Traced("API: ZrEraseDisk = 0"));
  // Result 0 from the port means failure, here of the open that starts the erase.
  TP(kge, TpSetResult)("PoOpenFlashMemory", 0);
  EXPECT_EQ(ZrEraseDisk(h), ZR_ERROR_HARDWARE);
  EXPECT_TRUE(Traced("API: ZrEraseDisk = 10"));
  // Written user data reaches the newer types' flash; a stored length comes back.
  TP(kge, TpClearResult)("PoOpenFlashMemory");
  std::vector<uint8_t> data(3000, 0x5A);
  EXPECT_EQ(ZrWriteUserDataToFlash(h, 2, 9, 3000, data.data()), ZR_ERROR_NONE);
  EXPECT_TRUE(Traced("API: ZrWriteUserDataToFlash (3000 bytes) = 0"));
  // The log has run since SetUp, so the first erase counts as well, while the second stopped at
  // its open. The 3000 bytes take one full block of 2048 and one with the remaining 952.
  EXPECT_EQ(TP(kge, TpCountCalls)("PoWriteFlashMemoryBlocks"), 3u);  // the erase's start and two blocks
  const uint32_t stored[1] = {1234};
  TP(kge, TpSetOutput)("PoOpenFlashMemory", stored, 1);
  uint32_t bytes = 0;
  // Without a data pointer the call asks for the length alone, which the port returns when the
  // access is opened.
  EXPECT_EQ(ZrReadUserDataFromFlash(h, 2, 9, &bytes, nullptr), ZR_ERROR_NONE);
  EXPECT_EQ(bytes, 1234u);
  // The calibration-area rule of the flash operations.
  EXPECT_EQ(ZrFlashMemoryOperation(h, 2, 0xDFFFF, 1, reinterpret_cast<uintptr_t>(data.data()), 0), ZR_ERROR_PORT);
}

}  // namespace
