// The camera exports of the settings, information, storage, low-level and download families
// through the shared library: the null-handle result and trace line of every export, the
// pointer and size checks before an operation runs, the argument order of the download, and
// a download through the interface that reopens with the same frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "RawGen.h"
#include "ZirraDrv.h"

namespace {

// Calls the camera exports from outside the library and judges them by their return codes and by
// the lines they add to a trace file. One global environment loads the driver and switches tracing
// on for the whole run, so the tests share a growing file and compare line counts or look at its
// last line. The fixture generates a small recording, opens it as a camera and makes its settings
// active; its tests then work on that handle.
std::string g_trace;

// Rereads the whole file on each call, so a line counts only if the driver has written it out by
// the time the export returns. std::getline removes the '\n' alone; a '\r' left at the end would
// break the comparison of line endings. A file that does not exist yet gives an empty list.
std::vector<std::string> TraceLines() {
  std::vector<std::string> out;
  std::ifstream f(g_trace);
  for (std::string line; std::getline(f, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

struct Env : ::testing::Environment {
  void SetUp() override {
    // The process ID keeps two runs at the same time out of each other's file, and the removal
    // below clears what an earlier process with the same ID may have left.
    g_trace = "/tmp/zr_camera_api_trace_" + std::to_string(getpid()) + ".txt";
    std::remove(g_trace.c_str());
    ZrLoadDriver(0);
    ZrEnableDiagnosticTrace(nullptr, g_trace.c_str(), 1);
  }
  void TearDown() override {
    // The driver goes first, while its trace file still exists; the file is deleted after the last
    // line can have been written.
    ZrUnloadDriver();
    std::remove(g_trace.c_str());
  }
};
// Registered while static objects are initialised, which is before RUN_ALL_TESTS. googletest owns
// the object from here on and deletes it itself.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

// One export call with what it must return and trace. The call is a closure, so exports with quite
// different parameters fit one table, and it runs in the loop rather than while the table is
// built, which lets the trace lines be counted around each single call.
struct Row {
  const char* name;
  std::function<uint32_t()> call;
  const char* trace;  // expected text after the header for a null handle, or null for none
  uint32_t expected = ZR_ERROR_NULL_HANDLE;
};

// The arguments beside the null handle are usable, so the handle is what gets the call refused.
// The number that ends a trace text is the returned code, 5 for ZR_ERROR_NULL_HANDLE, and the part
// in brackets comes from the arguments even though the call was refused: asking for 9 frames gives
// "(9 frames) = 5". ZrEnableResize is the one row with another result.
TEST(CameraApi, NullHandleResultAndTraceOfEveryExport) {
  _ZR_SETTINGS s{};
  s.Size = ZR_SETTINGS_SIZE;
  uint32_t u = 0, v = 0;
  uint8_t buf[256] = {};
  _ZR_BROC_SECTION sec[2];
  _ZR_REGISTER_CONSTRAINT rc[2];
  uint64_t addr[2];
  uint16_t lut[4];
  // Known contents, compared again after the loop, show that the refused ZrGetHardwareError did
  // not write to the caller's buffer.
  char text[ZR_HARDWARE_ERROR_TEXT] = "untouched";
  const std::vector<Row> rows = {
      {"ZrReadDefaultSettings", [&] { return ZrReadDefaultSettings(nullptr, &s); }, "API: ZrReadDefaultSettings = 5"},
      {"ZrReadCameraSettings", [&] { return ZrReadCameraSettings(nullptr, &s); }, "API: ZrReadCameraSettings = 5"},
      {"ZrValidateCameraSettings", [&] { return ZrValidateCameraSettings(nullptr, &s); },
       "API: ZrValidateCameraSettings = 5"},
      {"ZrRefreshCameraSettings", [&] { return ZrRefreshCameraSettings(nullptr, &s); },
       "API: ZrRefreshCameraSettings = 5"},
      {"ZrWriteSettingsToFlash", [&] { return ZrWriteSettingsToFlash(nullptr, &s); }, "API: ZrWriteSettingsToFlash = 5"},
      {"ZrReadSettingsFromFlash", [&] { return ZrReadSettingsFromFlash(nullptr, &s); },
       "API: ZrReadSettingsFromFlash = 5"},
      {"ZrReadCameraSettingsFromDisk", [&] { return ZrReadCameraSettingsFromDisk(nullptr, &s, &u); },
       "API: ZrReadCameraSettingsFromDisk = 5"},
      {"ZrSetParameter", [&] { return ZrSetParameter(nullptr, &s, ZR_PARAM_GAIN, 1); }, nullptr},
      {"ZrGetParameter", [&] { return ZrGetParameter(nullptr, &s, ZR_PARAM_GAIN, &u); }, nullptr},
      {"ZrGetParameterAttribute",
       [&] { return ZrGetParameterAttribute(nullptr, &s, ZR_PARAM_GAIN, ZR_ATTRIBUTE_MAX, &u); }, nullptr},
      {"ZrGetCameraInfo", [&] { return ZrGetCameraInfo(nullptr, ZR_INFO_SERIAL, &u, &v); },
       "API: ZrGetCameraInfo (key 6) = 5"},
      {"ZrSetCameraInfo", [&] { return ZrSetCameraInfo(nullptr, ZR_INFO_SERIAL, 1, 2); },
       "API: ZrSetCameraInfo (key 6) = 5"},
      {"ZrGetCameraStatus", [&] { return ZrGetCameraStatus(nullptr, &u, &v, nullptr, nullptr, nullptr); }, nullptr},
      {"ZrGetHardwareError", [&] { return ZrGetHardwareError(nullptr, text, 1); }, nullptr},
      {"ZrReadFwInfo", [&] { return ZrReadFwInfo(nullptr, buf, 128); }, nullptr},
      {"ZrGetBrocParameters", [&] { return ZrGetBrocParameters(nullptr, sec, 2); },
       "API: ZrGetBrocParameters (2 items) = 5"},
      {"ZrGetAddressList", [&] { return ZrGetAddressList(nullptr, 0, 2, addr); }, "API: ZrGetAddressList (2 items) = 5"},
      {"ZrReadBorderData", [&] { return ZrReadBorderData(nullptr, buf, 64); }, "API: ZrReadBorderData (64 bytes) = 5"},
      {"ZrReadIRIGBits", [&] { return ZrReadIRIGBits(nullptr, buf, 14); }, "API: ZrReadIRIGBits (14 bytes) = 5"},
      {"ZrConfigureAcquisitionSteps", [&] { return ZrConfigureAcquisitionSteps(nullptr, 0, buf); },
       "API: ZrConfigureAcquisitionSteps() = 5"},
      {"ZrEnableRawMode", [&] { return ZrEnableRawMode(nullptr, 1); }, "API: ZrEnableRawMode (1) = 5"},
      {"ZrEnableResize", [&] { return ZrEnableResize(nullptr, 1, 2, 3); }, "API: ZrEnableResize = unsupported",
       ZR_ERROR_NOT_SUPPORTED},
      {"ZrSetPllPhase", [&] { return ZrSetPllPhase(nullptr, 1, 2); }, nullptr},
      {"ZrMemoryDownloadRawFrame", [&] { return ZrMemoryDownloadRawFrame(nullptr, "/tmp/x/Image", 0, 0, 7, 0, 1); },
       "API: ZrMemoryDownloadRawFrame (frame 7) = 5"},
      {"ZrMemoryReadFromDisk", [&] { return ZrMemoryReadFromDisk(nullptr, 0, 0, 0, 0, 9, nullptr, nullptr); },
       "API: ZrMemoryReadFromDisk (9 frames) = 5"},
      {"ZrEraseMemory", [&] { return ZrEraseMemory(nullptr); }, "API: ZrEraseMemory = 5"},
      {"ZrEraseDisk", [&] { return ZrEraseDisk(nullptr); }, "API: ZrEraseDisk = 5"},
      {"ZrConfigureSataSteps", [&] { return ZrConfigureSataSteps(nullptr, 1, buf, nullptr, nullptr); },
       "API: ZrConfigureSataSteps() = 5"},
      {"ZrConfigureWriteToDisk", [&] { return ZrConfigureWriteToDisk(nullptr, 3, "n", "d", 0); },
       "API: ZrConfigureWriteToDisk (3) = 5"},
      {"ZrWriteUserDataToFlash", [&] { return ZrWriteUserDataToFlash(nullptr, 1, 2, 16, buf); },
       "API: ZrWriteUserDataToFlash (16 bytes) = 5"},
      {"ZrReadUserDataFromFlash", [&] { return ZrReadUserDataFromFlash(nullptr, 1, 2, &u, buf); },
       "API: ZrReadUserDataFromFlash = 5"},
      {"ZrFlashMemoryOperation", [&] { return ZrFlashMemoryOperation(nullptr, 0, 0, 0, 0, 0); }, nullptr},
      {"ZrCalibrateNoiseReduction", [&] { return ZrCalibrateNoiseReduction(nullptr, 201, nullptr, nullptr); },
       "API: ZrCalibrateNoiseReduction (opcode 201) = 5"},
      {"ZrLoadCalibrationBuffer", [&] { return ZrLoadCalibrationBuffer(nullptr, 0, 0, 8, 0, 0, lut); }, nullptr},
      {"ZrReadWriteADCMemory", [&] { return ZrReadWriteADCMemory(nullptr, 0, buf, 16, 0); }, nullptr},
      {"ZrReadMemory", [&] { return ZrReadMemory(nullptr, 0, 0, 0, buf, 4); }, nullptr},
      {"ZrWriteMemory", [&] { return ZrWriteMemory(nullptr, 0, 0, 0, buf, 4); }, nullptr},
      {"ZrGetRegisterConstraints", [&] { return ZrGetRegisterConstraints(nullptr, rc, &u); }, nullptr},
      {"ZrSetRegisterConstraints", [&] { return ZrSetRegisterConstraints(nullptr, rc, 2); }, nullptr},
      {"ZrDebug", [&] { return ZrDebug(nullptr, 1, 4, buf); }, nullptr},
      {"ZrReadWriteEEPROM", [&] { return ZrReadWriteEEPROM(nullptr, 0, buf, 16); }, nullptr},
      {"ZrReadWriteSensorRegs", [&] { return ZrReadWriteSensorRegs(nullptr, 0, buf, 16); }, nullptr},
      {"ZrReadWriteSensorRegister", [&] { return ZrReadWriteSensorRegister(nullptr, 0, 5, &u); }, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Taken just before the call, so a row proves exactly one new line or none, whatever earlier
    // rows have written.
    const size_t before = TraceLines().size();
    EXPECT_EQ(row.call(), row.expected);
    const std::vector<std::string> lines = TraceLines();
    if (!row.trace) {
      EXPECT_EQ(lines.size(), before) << "no trace line expected";
      continue;
    }
    ASSERT_EQ(lines.size(), before + 1);
    const std::string& line = lines.back();
    EXPECT_NE(line.find(" FFFF "), std::string::npos) << line;  // camera ID -1
    // Without this check a line shorter than the expected text would make the unsigned subtraction
    // below wrap, and substr would throw. Only the end of the line is compared because the text
    // before it varies from run to run.
    ASSERT_GE(line.size(), std::strlen(row.trace));
    EXPECT_EQ(line.substr(line.size() - std::strlen(row.trace)), row.trace) << line;
  }
  EXPECT_STREQ(text, "untouched");
}

// A recording of 6 frames of 96 by 32 pixels in a temporary folder, opened through the driver.
// When an assertion in SetUp fails, googletest skips the test body but still runs TearDown, which
// is why the handle starts as null and is tested before it is closed.
struct Opened : ::testing::Test {
  std::string root;
  rawgen::Recording src;
  ZR_HANDLE cam = nullptr;
  void SetUp() override {
    root = rawgen::TempFolder("camera_api");
    rawgen::Recipe recipe;
    recipe.folder = root + "/src";
    recipe.cameraType = 10;
    recipe.width = 96;
    recipe.height = 32;
    recipe.frameCount = 6;
    std::string why;
    ASSERT_TRUE(rawgen::Write(recipe, &src, &why)) << why;
    ASSERT_EQ(ZrOpenRawCamera(recipe.folder.c_str(), &cam), ZR_ERROR_NONE);
    _ZR_SETTINGS s{};
    // The caller states the size of its struct before the call; a wrong one is answered with
    // ZR_ERROR_SETTINGS_SIZE, as the checks below show for 1000.
    s.Size = ZR_SETTINGS_SIZE;
    ASSERT_EQ(ZrReadCameraSettings(cam, &s), ZR_ERROR_NONE);
    ZrRefreshCameraSettings(cam, &s);  // the recording's settings active (its port refuses writes)
  }
  void TearDown() override {
    // A test that closes this handle itself has to set it to null or reopen it, or it would be
    // closed twice here. The folder is deleted only after the camera has let go of its files.
    if (cam) ZrCloseCamera(cam);
    rawgen::RemoveTree(root);
  }
};

// The handle is valid throughout, so a refusal comes from the one argument that is wrong. "disk
// count null" also shows an order: its settings block has the bad size 1000 as well, yet the
// answer is ZR_ERROR_ARGUMENT, so the null pointer is noticed before the size.
TEST_F(Opened, PointerAndSizeChecksComeBeforeTheOperation) {
  _ZR_SETTINGS bad{};
  bad.Size = 1000;
  uint32_t u = 0;
  uint8_t buf[16];
  // The exports run while this array is being initialised, from top to bottom, and the loop
  // afterwards only compares the stored codes. The casts of buf just supply an address that is not
  // null.
  struct Case {
    const char* name;
    uint32_t got, expected;
  } cases[] = {
      {"settings null", ZrReadCameraSettings(cam, nullptr), ZR_ERROR_ARGUMENT},
      {"settings size", ZrValidateCameraSettings(cam, &bad), ZR_ERROR_SETTINGS_SIZE},
      {"disk count null", ZrReadCameraSettingsFromDisk(cam, &bad, nullptr), ZR_ERROR_ARGUMENT},
      {"info pointer null", ZrGetCameraInfo(cam, ZR_INFO_SERIAL, &u, nullptr), ZR_ERROR_ARGUMENT},
      {"broc count 0", ZrGetBrocParameters(cam, reinterpret_cast<_ZR_BROC_SECTION*>(buf), 0), ZR_ERROR_ARGUMENT},
      {"irig null", ZrReadIRIGBits(cam, nullptr, 14), ZR_ERROR_ARGUMENT},
      {"download path null", ZrMemoryDownloadRawFrame(cam, nullptr, 0, 0, 0, 0, 1), ZR_ERROR_ARGUMENT},
      {"sata record null", ZrConfigureSataSteps(cam, 1, nullptr, nullptr, nullptr), ZR_ERROR_ARGUMENT},
      {"user data null", ZrWriteUserDataToFlash(cam, 1, 0, 16, nullptr), ZR_ERROR_ARGUMENT},
      {"user length null", ZrReadUserDataFromFlash(cam, 1, 0, nullptr, buf), ZR_ERROR_ARGUMENT},
      {"constraints table null", ZrGetRegisterConstraints(cam, nullptr, &u), ZR_ERROR_ARGUMENT},
      {"constraints count null",
       ZrGetRegisterConstraints(cam, reinterpret_cast<_ZR_REGISTER_CONSTRAINT*>(buf), nullptr), ZR_ERROR_ARGUMENT},
      {"constraints to set null", ZrSetRegisterConstraints(cam, nullptr, 3), ZR_ERROR_ARGUMENT},
      {"debug data null", ZrDebug(cam, 1, 8, nullptr), ZR_ERROR_ARGUMENT},
      {"eeprom data null", ZrReadWriteEEPROM(cam, 0, nullptr, 8), ZR_ERROR_ARGUMENT},
      {"sensor regs null", ZrReadWriteSensorRegs(cam, 0, nullptr, 8), ZR_ERROR_ARGUMENT},
      {"sensor register null", ZrReadWriteSensorRegister(cam, 0, 1, nullptr), ZR_ERROR_ARGUMENT},
      {"memory null", ZrReadMemory(cam, 0, 0, 0, nullptr, 4), ZR_ERROR_ARGUMENT},
      {"calibration data null", ZrLoadCalibrationBuffer(cam, 0, 0, 8, 0, 0, nullptr), ZR_ERROR_ARGUMENT},
      {"adc data null", ZrReadWriteADCMemory(cam, 0, nullptr, 8, 0), ZR_ERROR_ARGUMENT},
      {"resize", ZrEnableResize(cam, 0, 0, 0), ZR_ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
  // The firmware block: never more than its 128 bytes, nothing beyond the caller's count.
  uint8_t fw[200];
  // The fill value tells bytes that were written from bytes that were not. Index 4 is the first
  // byte past a request for 4, and index 128 the first past the block when all 200 are asked for.
  std::memset(fw, 0xEE, sizeof fw);
  EXPECT_EQ(ZrReadFwInfo(cam, fw, 4), ZR_ERROR_NONE);
  EXPECT_EQ(fw[4], 0xEE);
  EXPECT_EQ(ZrReadFwInfo(cam, fw, sizeof fw), ZR_ERROR_NONE);
  EXPECT_EQ(fw[128], 0xEE);
  // Without text asked for, no line and the text untouched.
  char text[ZR_HARDWARE_ERROR_TEXT] = "keep";
  ZrGetHardwareError(cam, text, 0);
  EXPECT_STREQ(text, "keep");
  ZrGetHardwareError(cam, text, 1);
  // The check stops at the equals sign, so the status behind it may be anything.
  EXPECT_NE(TraceLines().back().find("API: ZrGetHardwareError = "), std::string::npos);
}

TEST_F(Opened, DownloadTakesSeqBeforeCountAndRoundTrips) {
  rawgen::MakeFolders(root + "/dst");
  const std::string base = root + "/dst/Image";
  // Item 3 of 10 without a set-up: refused as a download that was not started (15). With
  // the two swapped it would be item 10 of 3 (7).
  EXPECT_EQ(ZrMemoryDownloadRawFrame(cam, base.c_str(), 0, 0, 3, 3, 10), ZR_ERROR_STATE);
  // Frame number and position in the download run together here, from 0 to 5 of 6. The run has to
  // begin at position 0: the call above, which began at 3, was answered with ZR_ERROR_STATE.
  for (uint32_t seq = 0; seq < 6; ++seq)
    ASSERT_EQ(ZrMemoryDownloadRawFrame(cam, base.c_str(), 0, 0, seq, seq, 6), ZR_ERROR_NONE) << seq;
  const std::vector<std::string> lines = TraceLines();
  EXPECT_NE(lines.back().find("API: ZrMemoryDownloadRawFrame (frame 5) = 0"), std::string::npos);
  std::vector<uint8_t> a, b;
  ASSERT_TRUE(rawgen::ReadWholeFile(src.folder + "/" + src.imageFileName, &a));
  ASSERT_TRUE(rawgen::ReadWholeFile(root + "/dst/Image.raw", &b));
  // Must hold before the comparison below, since std::equal with three iterators reads as many
  // bytes from the second file as the first one has.
  ASSERT_EQ(a.size(), b.size());
  // The first 4096 bytes of both files are left out, so a difference there does not fail the test.
  EXPECT_TRUE(std::equal(a.begin() + 4096, a.end(), b.begin() + 4096)) << "frames differ";
  // The download reopens as a camera and serves its frames.
  ZR_HANDLE copy = nullptr;
  ASSERT_EQ(ZrOpenRawCamera((root + "/dst").c_str(), &copy), ZR_ERROR_NONE);
  EXPECT_EQ(ZrCloseCamera(copy), ZR_ERROR_NONE);
}

// A recording opened by path while it is open already: the second handle gets a camera ID of
// its own in the RAW range (the image library keeps its buffers per ID), both serve the same
// frames, and the first ID is given again once no open camera carries it.
TEST_F(Opened, ARecordingOpenedTwiceGetsASecondCameraId) {
  // googletest's ASSERT macros return nothing and cannot be used in a lambda that returns a value,
  // hence EXPECT. A failed query leaves the ID at 0, which the checks that follow reject.
  auto idOf = [](ZR_HANDLE h) {
    uint32_t id = 0, unused = 0;
    EXPECT_EQ(ZrGetCameraInfo(h, ZR_INFO_CAMERA_ID, &id, &unused), ZR_ERROR_NONE);
    return id;
  };
  const uint32_t first = idOf(cam);
  EXPECT_EQ(first, 0xF102u);
  ZR_HANDLE second = nullptr, third = nullptr;
  ASSERT_EQ(ZrOpenRawCamera((root + "/src").c_str(), &second), ZR_ERROR_NONE);
  // The trailing slash spells the same folder differently; this handle too must get an ID that
  // neither of the other two has.
  ASSERT_EQ(ZrOpenRawCamera((root + "/src/").c_str(), &third), ZR_ERROR_NONE);
  const uint32_t ids[] = {first, idOf(second), idOf(third)};
  for (uint32_t id : ids) {
    EXPECT_GE(id, 0xF101u);
    EXPECT_LE(id, 0xF1FFu);
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[0], ids[2]);
  EXPECT_NE(ids[1], ids[2]);
  _ZR_SETTINGS s{};
  s.Size = ZR_SETTINGS_SIZE;
  ASSERT_EQ(ZrReadCameraSettings(second, &s), ZR_ERROR_NONE);
  // Does for the second handle what SetUp did for the first, so that both read their frames under
  // the same settings.
  ZrRefreshCameraSettings(second, &s);
  // Both buffers start as zeros and are compared whole, so bytes that a read leaves alone are
  // equal on both sides.
  std::vector<uint8_t> a(96 * 32 * 6), b(a.size());
  for (uint32_t k = 0; k < 6; ++k) {
    ASSERT_EQ(ZrMemoryReadFrame(cam, 0, 0, k, a.data()), ZR_ERROR_NONE);
    ASSERT_EQ(ZrMemoryReadFrame(second, 0, 0, k, b.data()), ZR_ERROR_NONE);
    EXPECT_EQ(a, b) << k;
  }
  EXPECT_EQ(ZrCloseCamera(third), ZR_ERROR_NONE);
  // The second handle stays open meanwhile. The recording is therefore still in use when it is
  // opened again, and 0xF102 comes back because no open camera has that ID, not because the
  // recording was closed.
  EXPECT_EQ(ZrCloseCamera(cam), ZR_ERROR_NONE);
  // Keeps TearDown from closing a stale handle if the next open fails.
  cam = nullptr;
  ASSERT_EQ(ZrOpenRawCamera((root + "/src").c_str(), &cam), ZR_ERROR_NONE);
  EXPECT_EQ(idOf(cam), 0xF102u);
  EXPECT_EQ(ZrCloseCamera(second), ZR_ERROR_NONE);
}

}  // namespace
