// The driver's C interface as an application loads it must never take the application down.
// This sweep opens a RAW recording of every family (old and new design, mono and colour,
// 8/10/12-bit, compressed P recordings) and the camera of the scriptable test plug-in, and in
// each camera state (just opened, recording, after an error) calls every Zr* export with every
// operation code, key and parameter number the interface defines and a few outside them.
// Each call must return a result code; the sanitizers and the guard pages after exact-size
// buffers catch any crash, overrun or leak.
//
// Beside the sweep: the calibration reload on every recording with calibration files of every
// kind of damage, and settings blocks whose frame-sizing fields hold hostile values, validated
// and signed, followed by frame reads into buffers exactly as large as the image size reports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CalFile.h"
#include "Services.h"
#include "SweepSupport.h"
#include "TestPluginClient.h"

namespace {

using sweep::CalDamage;
using sweep::GuardedBuffer;

std::string g_root;

struct Env : ::testing::Environment {
  void SetUp() override {
    g_root = rawgen::TempFolder("zr_sweep");
    // Calibration files are looked up in $HOME/Documents: a private home for this run.
    setenv("HOME", g_root.c_str(), 1);
    rawgen::MakeFolders(g_root + "/Documents");
    ASSERT_EQ(ZrLoadDriver(0), ZR_ERROR_NONE);
  }
  void TearDown() override {
    ZrUnloadDriver();
    rawgen::RemoveTree(g_root);
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

constexpr uint32_t kHighestResult = 20;  // the largest ZR_ERROR the interface defines

// ---------------------------------------------------------------------------------------------
// Calibration files with damage
// ---------------------------------------------------------------------------------------------

std::string CalPathOf(uint32_t serial) {
  char path[kCalPathBytes] = {};
  CreateFileName(serial, path, sizeof path, 1);
  return path;
}

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (at + 4 > b.size()) return;
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Writes the Documents calibration file of serial for a camera of the given type: noise,
// coefficient and ADC-offset sections, then the damage.
void WriteDocumentsCal(uint32_t serial, uint32_t type, CalDamage damage) {
  const std::string path = CalPathOf(serial);
  std::remove(path.c_str());
  if (damage == CalDamage::None) return;
  std::vector<uint16_t> frame(4096, 77), coeff(4096, 1100);
  uint16_t* noise[2] = {frame.data(), frame.data()};
  uint16_t* gains[2] = {coeff.data(), coeff.data()};
  WriteCamCfgFile(serial, type, 0, DIR_NOISE, noise, 2, 8192, 12, nullptr);
  WriteCamCfgFile(serial, type, 0, DIR_COEFF, gains, 2, 8192, 16, nullptr);
  WriteCamCfgFile(serial, type, 0, DIR_NOISE_PLUS, noise, 1, 4096, 12, nullptr);
  std::vector<uint8_t> adc(2048, 9);
  uint8_t* sets[1] = {adc.data()};
  WriteCamCfgADCOffset(serial, type, 0, sets, 1, 2048);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(rawgen::ReadWholeFile(path, &bytes)) << path;
  ASSERT_GT(bytes.size(), kCcfHeaderBytes + kCcfEntryBytes);
  switch (damage) {
    case CalDamage::Truncated: bytes.resize(bytes.size() / 2); break;
    case CalDamage::ShorterThanHeader: bytes.resize(10); break;
    case CalDamage::SectionPastEnd: PutLe32(bytes, kCcfHeaderBytes + 4, 0x7FFFFFF0u); break;
    case CalDamage::CountAllOnes: PutLe32(bytes, kCcfHeaderBytes + 8, 0xFFFFFFFFu); break;
    default: break;
  }
  ASSERT_TRUE(rawgen::WriteWholeFile(path, bytes));
}

// ---------------------------------------------------------------------------------------------
// Frame reads into exact-size buffers
// ---------------------------------------------------------------------------------------------

// The image size the driver reports for its active settings.
uint32_t ImageBytes(ZR_HANDLE cam) {
  _ZR_SETTINGS s{};
  s.Size = ZR_SETTINGS_SIZE;
  uint32_t bytes = 0;
  if (ZrReadDefaultSettings(cam, &s) != ZR_ERROR_NONE) return 0;
  if (ZrGetParameter(cam, &s, ZR_PARAM_IMAGE_BYTES, &bytes) != ZR_ERROR_NONE) return 0;
  return bytes;
}

// Reads recorded frame index, a live grab and a preview, each into a buffer exactly as large
// as the images the interface promises (two in exposure mode 3) with a guard page behind it.
void ReadFramesExactly(ZR_HANDLE cam, uint32_t expMode, uint32_t index = 0) {
  const uint32_t image = ImageBytes(cam);
  if (image == 0) return;
  const uint32_t images = expMode == 3 ? 2 : 1;
  GuardedBuffer buf(size_t(image) * images);
  ASSERT_TRUE(buf.ok());
  EXPECT_LE(ZrMemoryReadFrame(cam, 0, 0, index, buf.data()), kHighestResult);
  ZR_FRAME f{};
  f.buffer = buf.data();
  f.bufferBytes = int32_t(buf.size());
  f.frameCount = images;
  EXPECT_LE(ZrSynchGrab(cam, &f, 200), kHighestResult);
  uint32_t latest = 0;
  EXPECT_LE(ZrMemoryPreview(cam, &f, &latest), kHighestResult);
  // One byte short is refused (13, or an earlier refusal of the grab itself).
  GuardedBuffer small(size_t(image) * images - 1);
  f.buffer = small.data();
  f.bufferBytes = int32_t(small.size());
  EXPECT_NE(ZrSynchGrab(cam, &f, 200), ZR_ERROR_NONE);
}

ZR_HANDLE OpenKind(size_t i) {
  const std::string folder = sweep::RecordingFolder(g_root, i);
  ZR_HANDLE cam = nullptr;
  if (folder.empty() || ZrOpenRawCamera(folder.c_str(), &cam) != ZR_ERROR_NONE) return nullptr;
  return cam;
}

// ---------------------------------------------------------------------------------------------
// Calibration reload on every recording
// ---------------------------------------------------------------------------------------------

class Reload : public ::testing::TestWithParam<size_t> {};

// The calibration files every recording is reloaded with: all kinds of damage where the host
// keeps the calibration (older design), the intact file elsewhere (the camera keeps its own,
// and the reload must leave the camera as it was).
std::vector<CalDamage> DamagesFor(const sweep::RecordingKind& kind) {
  if (kind.newDesign) return {CalDamage::Valid};
  if (kind.type == 11 || kind.type == 20) return {CalDamage::None, CalDamage::Valid, CalDamage::CountAllOnes};
  return {CalDamage::None, CalDamage::Valid, CalDamage::Truncated, CalDamage::ShorterThanHeader,
          CalDamage::SectionPastEnd, CalDamage::CountAllOnes};
}

TEST_P(Reload, EveryCalibrationFileLeavesTheCameraUsable) {
  const size_t i = GetParam();
  const sweep::RecordingKind& kind = sweep::Kinds()[i];
  for (CalDamage d : DamagesFor(kind)) {
    SCOPED_TRACE(std::string(kind.name) + ", Documents calibration file: " + sweep::Name(d));
    WriteDocumentsCal(sweep::SerialOf(i), kind.type, d);
    ZR_HANDLE cam = OpenKind(i);
    ASSERT_NE(cam, nullptr);
    // The reload gives a result; twice, so a reload over reloaded buffers is covered too.
    EXPECT_LE(ZrCalibrateNoiseReduction(cam, 1, nullptr, nullptr), kHighestResult);
    EXPECT_LE(ZrCalibrateNoiseReduction(cam, 1, nullptr, nullptr), kHighestResult);
    ReadFramesExactly(cam, 0);
    if (d == CalDamage::Valid) {
      // Calibration runs and flash copies have no meaning on a recording: each is refused
      // with 2, and the camera stays usable.
      struct Op {
        uint32_t opcode;
        const char* what;
      } ops[] = {{0, "noise acquisition"}, {200, "noise acquisition (200)"}, {3, "current background"},
                 {4, "current PSC"},       {201, "pixel sensitivity"},       {2, "copy from flash"},
                 {202, "copy to flash"}};
      for (const Op& op : ops)
        EXPECT_EQ(ZrCalibrateNoiseReduction(cam, op.opcode, nullptr, nullptr), ZR_ERROR_NOT_SUPPORTED) << op.what;
      EXPECT_EQ(ZrCalibrateNoiseReduction(cam, 100, nullptr, nullptr), ZR_ERROR_NONE) << "abort";
      ReadFramesExactly(cam, 0);
    }
    EXPECT_EQ(ZrCloseCamera(cam), ZR_ERROR_NONE);
  }
  WriteDocumentsCal(sweep::SerialOf(i), kind.type, CalDamage::None);
}

INSTANTIATE_TEST_SUITE_P(Recordings, Reload, ::testing::Range<size_t>(0, sweep::Kinds().size()),
                         [](const ::testing::TestParamInfo<size_t>& p) { return sweep::Kinds()[p.param].name; });

// ---------------------------------------------------------------------------------------------
// Hostile values in the fields that size a frame
// ---------------------------------------------------------------------------------------------

struct Hostile {
  const char* field;
  size_t offset;
  uint32_t value;
  int param;           // parameter whose attribute range bounds the field after validation; -1 none
  bool outsideRange;   // validation must correct it (result 4)
};

#define OFS(f) offsetof(_ZR_SETTINGS, f)
const Hostile kHostile[] = {
    {"ExpMode", OFS(ExpMode), 4, ZR_PARAM_EXP_MODE, true},
    {"ExpMode", OFS(ExpMode), 0xFF, ZR_PARAM_EXP_MODE, true},
    {"ExpMode", OFS(ExpMode), 0x80000000u, ZR_PARAM_EXP_MODE, true},
    {"ExpMode", OFS(ExpMode), 2, ZR_PARAM_EXP_MODE, false},
    {"ExpMode", OFS(ExpMode), 3, ZR_PARAM_EXP_MODE, false},
    {"PixDepth", OFS(PixDepth), 0xFFFFFFFFu, ZR_PARAM_PIX_DEPTH, true},
    {"PixDepth", OFS(PixDepth), 40, ZR_PARAM_PIX_DEPTH, true},
    {"ImgFormat", OFS(ImgFormat), 8, ZR_PARAM_IMG_FORMAT, true},
    {"ImgFormat", OFS(ImgFormat), 0xFFFFFFFFu, ZR_PARAM_IMG_FORMAT, true},
    {"Binning", OFS(Binning), 4, ZR_PARAM_BINNING, true},
    {"Binning", OFS(Binning), 0xFFFFFFFFu, ZR_PARAM_BINNING, true},
    {"RoiWidth", OFS(RoiWidth), 0xFFFFFFFFu, ZR_PARAM_ROIWIDTH, true},
    {"RoiHeight", OFS(RoiHeight), 0xFFFFFFFFu, ZR_PARAM_ROIHEIGHT, true},
    {"RoiX", OFS(RoiX), 0xFFFFFFFFu, ZR_PARAM_ROIX, true},
    {"RoiY", OFS(RoiY), 0xFFFFFFFFu, ZR_PARAM_ROIY, true},
    {"MaxWidth", OFS(MaxWidth), 0xFFFFFFFFu, -1, false},
    {"RoiPixels", OFS(RoiPixels), 0xFFFFFFFFu, -1, false},
    {"Frames", OFS(Frames), 0, -1, false},
    {"PreTrig", OFS(PreTrig), 0xFFFFFFFFu, -1, true},
    {"Plus", OFS(Plus), 1, ZR_PARAM_PLUS, false},
    {"Plus", OFS(Plus), 0xFFFFFFFFu, ZR_PARAM_PLUS, true},
    {"AcqFlags", OFS(AcqFlags), 0xFFFFFFFFu, -1, false},
    {"ResizePct", OFS(ResizePct), 0xFFFFFFFFu, ZR_PARAM_RESIZE_PCT, true},
    {"ResizePct", OFS(ResizePct), 1000, ZR_PARAM_RESIZE_PCT, true},
    {"ResizePct", OFS(ResizePct), 1, ZR_PARAM_RESIZE_PCT, true},
    // Table indices and switches the geometry looks up within its tables: kept, never read
    // past.
    {"HdRoi", OFS(HdRoi), 0xFFFFFFFFu, -1, false},
    {"HdZoom", OFS(HdZoom), 0xFFFFFFFFu, -1, false},
    {"FreeRoi", OFS(FreeRoi), 0xFFFFFFFFu, -1, false},
    {"RotAngle", OFS(RotAngle), 0xFFFFFFFFu, -1, false},
    {"Jpeg", OFS(Jpeg), 0xFFFFFFFFu, ZR_PARAM_JPEG, true},
};
#undef OFS

uint32_t& Field(_ZR_SETTINGS& s, size_t offset) {
  return *reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&s) + offset);
}

class HostileSettings : public ::testing::TestWithParam<size_t> {};

void ValidationBoundsEverySizingField(size_t i, ZR_HANDLE cam, const _ZR_SETTINGS& base) {
  for (const Hostile& h : kHostile) {
    for (bool signedBlock : {true, false}) {
      SCOPED_TRACE(std::string(sweep::Kinds()[i].name) + ": " + h.field + " = " + std::to_string(h.value) +
                   (signedBlock ? ", signed block" : ", caller's block"));
      _ZR_SETTINGS s = base;
      Field(s, h.offset) = h.value;
      if (!signedBlock) s.Signature = 0;
      const ZR_ERROR r = ZrValidateCameraSettings(cam, &s);
      // A caller's block takes these fields from the defaults, which is no correction.
      const bool completed = !signedBlock && h.offset == offsetof(_ZR_SETTINGS, ResizePct);
      if (h.outsideRange && !completed) EXPECT_EQ(r, ZR_ERROR_SETTINGS_SIZE) << "a corrected block gives 4";
      else EXPECT_LE(r, ZR_ERROR_SETTINGS_SIZE);
      EXPECT_EQ(s.Signature, ZR_SETTINGS_SIGNATURE);
      if (h.offset == offsetof(_ZR_SETTINGS, ExpMode) && h.value > 3) {
        EXPECT_EQ(s.ExpMode, 0u) << "an impossible exposure mode falls back to a single exposure";
      }
      if (h.param >= 0) {
        uint32_t mn = 0, mx = 0, v = Field(s, h.offset);
        ASSERT_EQ(ZrGetParameterAttribute(cam, &s, ZR_PARAM(h.param), ZR_ATTRIBUTE_MIN, &mn), ZR_ERROR_NONE);
        ASSERT_EQ(ZrGetParameterAttribute(cam, &s, ZR_PARAM(h.param), ZR_ATTRIBUTE_MAX, &mx), ZR_ERROR_NONE);
        if (h.param == ZR_PARAM_PIX_DEPTH) mn = 1;  // depths of 1-7 bits are kept as they are
        EXPECT_GE(v, mn);
        EXPECT_LE(v, mx);
      }
      EXPECT_LE(s.PreTrig, s.Frames);
      // (Type 21's predefined outputs are resized images larger than the sensor window.)
      if (sweep::Kinds()[i].type != 21 || s.HdRoi < 2) {
        EXPECT_LE(uint64_t(s.RoiX) + s.RoiWidth, s.MaxWidth);
      }
      EXPECT_EQ((s.AcqFlags & ZR_ACQ_TWO_EXP) != 0, s.ExpMode == 1 || s.ExpMode == 3);
      // Validated blocks pass a second validation unchanged.
      _ZR_SETTINGS again = s;
      EXPECT_EQ(ZrValidateCameraSettings(cam, &again), ZR_ERROR_NONE);
      EXPECT_EQ(std::memcmp(&again, &s, sizeof s), 0);
      // Made active, the frame reads stay inside buffers of the reported size.
      EXPECT_LE(ZrRefreshCameraSettings(cam, &s), kHighestResult);
      ReadFramesExactly(cam, s.ExpMode);
    }
  }
}

// A signed block is applied without validation: the fields that size a frame are still
// bounded before any frame arithmetic sees them, and the caller's block says what was applied.
void SignedBlocksAreBoundedWhenApplied(size_t i, ZR_HANDLE cam, const _ZR_SETTINGS& base) {
  ASSERT_EQ(base.Signature, ZR_SETTINGS_SIGNATURE);
  for (const Hostile& h : kHostile) {
    SCOPED_TRACE(std::string(sweep::Kinds()[i].name) + ": " + h.field + " = " + std::to_string(h.value));
    _ZR_SETTINGS s = base;
    Field(s, h.offset) = h.value;
    EXPECT_LE(ZrRefreshCameraSettings(cam, &s), kHighestResult);
    EXPECT_LE(s.ExpMode, 3u) << "an impossible exposure mode falls back";
    if (h.offset == offsetof(_ZR_SETTINGS, ExpMode) && h.value > 3) {
      EXPECT_EQ(s.ExpMode, 0u);
    }
    EXPECT_LE(s.Binning, 3u);
    EXPECT_LE(s.ImgFormat, 7u);
    EXPECT_LE(s.Plus, 1u);
    EXPECT_EQ((s.AcqFlags & ZR_ACQ_TWO_EXP) != 0, s.ExpMode == 1 || s.ExpMode == 3);
    ReadFramesExactly(cam, s.ExpMode);
    ReadFramesExactly(cam, s.ExpMode, 3);
  }
  // Afterwards the recording's own settings read as before.
  _ZR_SETTINGS restored = base;
  EXPECT_LE(ZrRefreshCameraSettings(cam, &restored), kHighestResult);
  ReadFramesExactly(cam, restored.ExpMode);
}

TEST_P(HostileSettings, ValidatedAndSignedBlocks) {
  const size_t i = GetParam();
  ZR_HANDLE cam = OpenKind(i);
  ASSERT_NE(cam, nullptr);
  _ZR_SETTINGS base{};
  base.Size = ZR_SETTINGS_SIZE;
  ASSERT_EQ(ZrReadCameraSettings(cam, &base), ZR_ERROR_NONE);
  ValidationBoundsEverySizingField(i, cam, base);
  SignedBlocksAreBoundedWhenApplied(i, cam, base);
  EXPECT_EQ(ZrCloseCamera(cam), ZR_ERROR_NONE);
}

INSTANTIATE_TEST_SUITE_P(Recordings, HostileSettings, ::testing::Range<size_t>(0, sweep::Kinds().size()),
                         [](const ::testing::TestParamInfo<size_t>& p) { return sweep::Kinds()[p.param].name; });

// ---------------------------------------------------------------------------------------------
// Every export, every operation code
// ---------------------------------------------------------------------------------------------

// Parameter numbers the interface defines, and a few outside them.
std::vector<uint32_t> ParamIds() {
  std::vector<uint32_t> ids;
#define ZR_SWEEP_PARAM(name, value) ids.push_back(value);
  ZR_PARAM_LIST(ZR_SWEEP_PARAM)
#undef ZR_SWEEP_PARAM
  for (uint32_t extra : {29u, 126u, 999u, 1007u, 1100u, 5000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) ids.push_back(extra);
  return ids;
}

std::vector<uint32_t> InfoKeys() {
  std::vector<uint32_t> keys;
#define ZR_SWEEP_INFO(name, value) keys.push_back(value);
  ZR_INFO_LIST(ZR_SWEEP_INFO)
#undef ZR_SWEEP_INFO
  for (uint32_t extra : {78u, 99u, 103u, 207u, 999u, 1006u, 0xFFFFFFFFu}) keys.push_back(extra);
  return keys;
}

struct Completion {
  std::atomic<int> calls{0};
  static void Done(void* user, ZR_ERROR, unsigned int) { static_cast<Completion*>(user)->calls++; }
  void WaitFor(int n) {
    for (int k = 0; k < 100 && calls.load() < n; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
};

void Progress(void*, unsigned int, unsigned int) {}
void Announce(void*, char*) {}
void Notify(void*, unsigned int, unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
            unsigned int, unsigned int, unsigned int, unsigned int) {}

// Calls every camera export on cam; every call must come back with a result code.
void SweepExports(ZR_HANDLE cam, const std::string& folder) {
  std::vector<uint8_t> big(1 << 17, 0);
  auto* p = big.data();
  auto expectResult = [](const char* what, uint32_t r) { EXPECT_LE(r, kHighestResult) << what; };
  _ZR_SETTINGS s{};
  s.Size = ZR_SETTINGS_SIZE;
  expectResult("ZrReadDefaultSettings", ZrReadDefaultSettings(cam, &s));
  _ZR_SETTINGS work = s;

  // Parameters: every number with values at its ends and beyond.
  for (uint32_t id : ParamIds()) {
    SCOPED_TRACE("param " + std::to_string(id));
    uint32_t v = 0;
    for (uint32_t attr : {0u, 1u, 2u, 3u, 99u}) {
      expectResult("ZrGetParameterAttribute", ZrGetParameterAttribute(cam, &work, ZR_PARAM(id), ZR_ATTRIBUTE(attr), &v));
    }
    expectResult("ZrGetParameter", ZrGetParameter(cam, &work, ZR_PARAM(id), &v));
    for (uint32_t value : {0u, 1u, 3u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
      _ZR_SETTINGS t = s;
      expectResult("ZrSetParameter", ZrSetParameter(cam, &t, ZR_PARAM(id), value));
      expectResult("ZrGetParameter after set", ZrGetParameter(cam, &t, ZR_PARAM(id), &v));
    }
  }

  // Information: every key, with room for the longest text.
  for (uint32_t key : InfoKeys()) {
    SCOPED_TRACE("info " + std::to_string(key));
    std::vector<uint32_t> a(1024, 0), b(1024, 0);
    expectResult("ZrGetCameraInfo", ZrGetCameraInfo(cam, ZR_INFO(key), a.data(), b.data()));
    char text[256] = "sweep";
    const uintptr_t addr = reinterpret_cast<uintptr_t>(text);
    expectResult("ZrSetCameraInfo text", ZrSetCameraInfo(cam, ZR_INFO(key), uint32_t(addr), uint32_t(uint64_t(addr) >> 32)));
  }

  // Settings.
  _ZR_SETTINGS t = s;
  expectResult("ZrReadCameraSettings", ZrReadCameraSettings(cam, &t));
  expectResult("ZrValidateCameraSettings", ZrValidateCameraSettings(cam, &t));
  expectResult("ZrRefreshCameraSettings", ZrRefreshCameraSettings(cam, &t));
  expectResult("ZrWriteSettingsToFlash", ZrWriteSettingsToFlash(cam, &t));
  expectResult("ZrReadSettingsFromFlash", ZrReadSettingsFromFlash(cam, &t));
  {
    std::vector<_ZR_SETTINGS> arr(4, s);
    uint32_t n = 4;
    expectResult("ZrReadCameraSettingsFromDisk", ZrReadCameraSettingsFromDisk(cam, arr.data(), &n));
    EXPECT_LE(n, 4u);
  }
  {
    // Queued requests keep pointing at their block and context until they are served, which
    // may be after this round: each gets storage of its own that outlives the camera.
    static _ZR_SETTINGS queued[16];
    static Completion done[16];
    static int next = 0;
    const int k = next++ % 16;
    queued[k] = s;
    if (ZrQueueCameraSettings(cam, &queued[k], &Completion::Done, 3, &done[k]) == ZR_ERROR_NONE) done[k].WaitFor(1);
  }

  // Status and information blocks.
  uint32_t busy = 0, state = 0, code = 0, play = 0, blocks = 0;
  expectResult("ZrGetCameraStatus", ZrGetCameraStatus(cam, &busy, &state, &code, &play, &blocks));
  char hw[ZR_HARDWARE_ERROR_TEXT] = {};
  ZrGetHardwareError(cam, hw, 1);
  // Every buffer given with a length is exactly that long, a guard page behind it.
  for (uint32_t bytes : {1u, 128u, 200u}) expectResult("ZrReadFwInfo", ZrReadFwInfo(cam, GuardedBuffer(bytes).data(), bytes));
  for (uint32_t n : {1u, 256u, 300u}) {
    GuardedBuffer g(n * sizeof(_ZR_BROC_SECTION));
    expectResult("ZrGetBrocParameters", ZrGetBrocParameters(cam, reinterpret_cast<_ZR_BROC_SECTION*>(g.data()), n));
  }
  for (uint32_t first : {0u, 16256u, 0xFFFFFFF0u})
    for (uint32_t n : {1u, 8u, 16u}) {
      GuardedBuffer g(n * sizeof(uint64_t));
      expectResult("ZrGetAddressList", ZrGetAddressList(cam, first, n, reinterpret_cast<uint64_t*>(g.data())));
    }
  for (uint32_t bytes : {1u, 1024u, 65536u}) {
    GuardedBuffer g(bytes);
    expectResult("ZrReadBorderData", ZrReadBorderData(cam, g.data(), bytes));
  }
  for (uint32_t bytes : {1u, 14u, 160u, 4096u}) {
    GuardedBuffer g(bytes);
    expectResult("ZrReadIRIGBits", ZrReadIRIGBits(cam, g.data(), bytes));
  }

  // Acquisition set-up.
  {
    _ACQSTEP_CFG cfg{};
    for (uint32_t count : {0u, 1u, 20u, 21u, 0xFFFFFFFFu})
      for (uint32_t flags : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
        cfg.Count = count;
        expectResult("ZrConfigureAcquisitionSteps", ZrConfigureAcquisitionSteps(cam, flags, &cfg));
      }
  }
  for (uint32_t mode : {0u, 1u, 2u, 0xFFFFFFFFu}) expectResult("ZrEnableRawMode", ZrEnableRawMode(cam, mode));
  ZrEnableRawMode(cam, 0);
  expectResult("ZrEnableResize", ZrEnableResize(cam, 1, 2, 3));
  expectResult("ZrSetPllPhase", ZrSetPllPhase(cam, 1, 2));
  expectResult("ZrSetAnnouncementCallback", ZrSetAnnouncementCallback(cam, &Announce, nullptr));
  expectResult("ZrSetNotificationCallbackEx", ZrSetNotificationCallbackEx(cam, &Notify, nullptr));
  expectResult("ZrAttach", ZrAttach(cam));

  // Frames.
  ReadFramesExactly(cam, t.ExpMode);
  for (uint32_t index : {1u, 3u, 4u, 1000u, 0xFFFFFFFFu}) {
    const uint32_t image = ImageBytes(cam);
    if (image == 0) break;
    GuardedBuffer buf(size_t(image) * 2);
    expectResult("ZrMemoryReadFrame", ZrMemoryReadFrame(cam, 0, 0, index, buf.data()));
    expectResult("ZrMemoryReadFrame far", ZrMemoryReadFrame(cam, 0xFFFFF000u, 0xFFu, index, buf.data()));
  }
  {
    const uint32_t image = ImageBytes(cam);
    static std::vector<uint8_t> frameData[16];
    static ZR_FRAME frames[16];
    static Completion done[16];
    static int next = 0;
    const int k = next++ % 16;
    frameData[k].assign(size_t(image ? image : 1) * 2, 0);
    ZR_FRAME& f = frames[k];
    f = ZR_FRAME{};
    f.buffer = frameData[k].data();
    f.bufferBytes = int32_t(frameData[k].size());
    f.frameCount = 1;
    if (ZrQueueOneFrame(cam, &f, &Completion::Done, 3, &done[k]) == ZR_ERROR_NONE) done[k].WaitFor(1);
    ZR_FRAME g = f;
    g.bufferBytes = -1;
    expectResult("ZrSynchGrab negative room", ZrSynchGrab(cam, &g, 100));
    uint32_t latest = 0;
    expectResult("ZrMemoryPreview index only", ZrMemoryPreview(cam, nullptr, &latest));
  }
  for (uint32_t index : {0u, 3u, 0xFFFFFFFFu}) expectResult("ZrReadToVideo", ZrReadToVideo(cam, 0, 0, index));
  for (uint32_t mode : {0u, 1u, 2u, 7u}) expectResult("ZrVideoPlayback", ZrVideoPlayback(cam, mode, 0, 0, 4, 0, 3));
  ZrVideoPlayback(cam, 0, 0, 0, 0, 0, 0);
  {
    std::vector<uint16_t> lut(8192, 0xFFFF);
    for (uint32_t entries : {1u, 256u, 4096u, 8192u}) expectResult("ZrLoadLookupTable", ZrLoadLookupTable(cam, lut.data(), entries));
  }
  {
    const std::string base = folder + "/Image";
    rawgen::MakeFolders(folder);
    expectResult("ZrMemoryDownloadRawFrame", ZrMemoryDownloadRawFrame(cam, base.c_str(), 0, 0, 0, 0, 1));
    expectResult("ZrMemoryDownloadRawFrame beyond", ZrMemoryDownloadRawFrame(cam, base.c_str(), 0, 0, 9, 5, 2));
  }
  for (uint32_t segment : {0u, 1u, 0xFFFFFFFFu})
    expectResult("ZrMemoryReadFromDisk", ZrMemoryReadFromDisk(cam, segment, 0, 0, 0, 1, &Progress, nullptr));

  // Storage and low-level access.
  for (uint32_t op : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u, 0xFFFFFFFFu}) {
    std::memset(p, 0, 8192);
    expectResult("ZrConfigureSataSteps", ZrConfigureSataSteps(cam, op, p, &Progress, nullptr));
  }
  for (uint32_t mode : {0u, 1u, 2u, 3u, 0xFFFFFFFFu})
    expectResult("ZrConfigureWriteToDisk", ZrConfigureWriteToDisk(cam, mode, "sweep", "data", 1));
  for (uint32_t area : {0u, 1u, 2u, 0xFFFFFFFFu})
    for (uint32_t bytes : {0u, 16u, 4096u}) {
      expectResult("ZrWriteUserDataToFlash", ZrWriteUserDataToFlash(cam, area, 1, bytes, p));
      uint32_t n = bytes;
      expectResult("ZrReadUserDataFromFlash", ZrReadUserDataFromFlash(cam, area, 1, &n, nullptr));
      GuardedBuffer g(bytes ? bytes : 1);
      n = bytes;
      expectResult("ZrReadUserDataFromFlash data", ZrReadUserDataFromFlash(cam, area, 1, &n, g.data()));
    }
  for (uint32_t op = 0; op <= 12; ++op) {
    std::memset(p, 0, 65536);
    const uintptr_t a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(p + 64);
    if (op == 2 || op == 3) {
      expectResult("ZrFlashMemoryOperation area", ZrFlashMemoryOperation(cam, op, 0xE0000, 1, reinterpret_cast<uintptr_t>(p), 0));
      expectResult("ZrFlashMemoryOperation outside", ZrFlashMemoryOperation(cam, op, 0, 1, reinterpret_cast<uintptr_t>(p), 0));
    } else if (op >= 8 && op <= 10) {
      GuardedBuffer g(op == 10 ? 2 * 64 : 2 * 2048);  // two blocks, or two spare areas
      expectResult("ZrFlashMemoryOperation raw", ZrFlashMemoryOperation(cam, op, 0, 2, reinterpret_cast<uintptr_t>(g.data()), 0));
    } else {
      expectResult("ZrFlashMemoryOperation", ZrFlashMemoryOperation(cam, op, a, b, a + 128, 0));
    }
  }
  expectResult("ZrFlashMemoryOperation unknown", ZrFlashMemoryOperation(cam, 0xFFFFFFFFu, 1, 2, 3, 4));
  for (uint32_t kind : {0u, 1u, 2u, 3u, 4u, 99u})
    for (uint32_t index : {0u, 1u, 29u, 30u, 127u, 128u, 0xFFFFFFFFu})
      for (uint32_t bytes : {8u, 65536u})
        for (int alternate : {0, 1})
          expectResult("ZrLoadCalibrationBuffer",
                       ZrLoadCalibrationBuffer(cam, kind, index, bytes, 0, alternate, reinterpret_cast<uint16_t*>(p)));
  for (uint32_t op : {0u, 1u, 2u})
    for (uint32_t kind : {0u, 1u, 7u, 15u, 16u, 100u, 0xFFFFFFFFu})
      for (uint32_t bytes : {1u, 4096u}) {
        GuardedBuffer g(bytes);
        expectResult("ZrReadWriteADCMemory", ZrReadWriteADCMemory(cam, op, g.data(), bytes, kind));
      }
  for (uint32_t type : {0u, 1u, 2u, 3u, 99u})
    for (uint32_t bytes : {4u, 5u, 64u, 65536u}) {
      GuardedBuffer g(bytes);
      expectResult("ZrReadMemory", ZrReadMemory(cam, type, 0, 0, g.data(), bytes));
      expectResult("ZrWriteMemory", ZrWriteMemory(cam, type, 0, 0, g.data(), bytes));
    }
  {
    std::vector<_ZR_REGISTER_CONSTRAINT> rc(64);
    uint32_t n = 64;
    expectResult("ZrGetRegisterConstraints", ZrGetRegisterConstraints(cam, rc.data(), &n));
    expectResult("ZrSetRegisterConstraints", ZrSetRegisterConstraints(cam, rc.data(), 2));
    expectResult("ZrSetRegisterConstraints none", ZrSetRegisterConstraints(cam, rc.data(), 0));
  }
  for (uint32_t codeNr : {0u, 1u, 2u, 5u, 0xFFFFFFFFu}) {
    GuardedBuffer g(64);
    expectResult("ZrDebug", ZrDebug(cam, codeNr, 64, g.data()));
  }
  for (uint32_t op : {0u, 1u, 2u})
    for (uint32_t bytes : {1u, 256u, 4096u}) {
      GuardedBuffer g(bytes);
      expectResult("ZrReadWriteEEPROM", ZrReadWriteEEPROM(cam, op, g.data(), bytes));
      expectResult("ZrReadWriteSensorRegs", ZrReadWriteSensorRegs(cam, op, g.data(), bytes));
    }
  {
    uint32_t v = 5;
    expectResult("ZrReadWriteSensorRegister read", ZrReadWriteSensorRegister(cam, 0, 3, &v));
    expectResult("ZrReadWriteSensorRegister write", ZrReadWriteSensorRegister(cam, 1, 3, &v));
  }

  // Calibration: every opcode, and one outside them. Abort first so runs end early.
  for (uint32_t opcode : {100u, 1u, 0u, 200u, 3u, 4u, 201u, 2u, 202u, 5u, 6u, 99u, 203u, 0xFFFFFFFFu})
    expectResult("ZrCalibrateNoiseReduction", ZrCalibrateNoiseReduction(cam, opcode, &Progress, nullptr));

  // Recording control last: it may change the state the next round starts from.
  uint32_t lo = 0, hi = 0, pos = 0, ns = 0;
  expectResult("ZrMemoryReadTriggerPosition", ZrMemoryReadTriggerPosition(cam, &lo, &hi, &pos, &ns));
  expectResult("ZrLive on", ZrLive(cam, 1));
  ReadFramesExactly(cam, t.ExpMode);
  expectResult("ZrLive off", ZrLive(cam, 0));
  expectResult("ZrLive 2", ZrLive(cam, 2));
  expectResult("ZrTrigger", ZrTrigger(cam));
  uint32_t frames = 0;
  expectResult("ZrMemoryStopGrab", ZrMemoryStopGrab(cam, &frames));
  expectResult("ZrAbort", ZrAbort(cam));
  expectResult("ZrEraseMemory", ZrEraseMemory(cam));
  expectResult("ZrEraseDisk", ZrEraseDisk(cam));
  expectResult("ZrEnableDiagnosticTrace", ZrEnableDiagnosticTrace(cam, "", 0));
}

// Brings cam into a state of the sweep: 0 just opened, 1 recording, 2 after an error.
void EnterState(ZR_HANDLE cam, int state) {
  if (state == 1) {
    ZrMemoryStartGrab(cam, 0, 0, 8, 2, nullptr, 0, nullptr);
  } else if (state == 2) {
    _ZR_SETTINGS s{};
    s.Size = ZR_SETTINGS_SIZE;
    ZrReadCameraSettings(cam, &s);
    s.ExpMode = 0xFF;
    s.RoiWidth = 0xFFFFFFFFu;
    ZrRefreshCameraSettings(cam, &s);
    ReadFramesExactly(cam, s.ExpMode, 0xFFFFFFFFu);
    ZrMemoryStartGrab(cam, 0, 0, 2, 5, nullptr, 0, nullptr);  // fewer frames than pre-trigger
  }
}

const char* StateName(int s) { return s == 0 ? "just opened" : s == 1 ? "recording" : "after an error"; }

class ExportSweep : public ::testing::TestWithParam<size_t> {};

TEST_P(ExportSweep, RawRecording) {
  const size_t i = GetParam();
  ZR_HANDLE cam = OpenKind(i);
  ASSERT_NE(cam, nullptr);
  for (int state : {0, 1, 2}) {
    SCOPED_TRACE(std::string(sweep::Kinds()[i].name) + ", " + StateName(state));
    EnterState(cam, state);
    SweepExports(cam, g_root + "/dl/" + sweep::Kinds()[i].name + std::to_string(state));
  }
  EXPECT_EQ(ZrCloseCamera(cam), ZR_ERROR_NONE);
}

INSTANTIATE_TEST_SUITE_P(Recordings, ExportSweep, ::testing::Range<size_t>(0, sweep::Kinds().size()),
                         [](const ::testing::TestParamInfo<size_t>& p) { return sweep::Kinds()[p.param].name; });

// The scriptable plug-in's camera, placed as the P gigabit plug-in: a healthy camera that
// records, then one whose port calls fail.
TEST(ExportSweepPlugin, TestPluginCamera) {
  tp::Plugin pge("ZrPortPGE");
  ASSERT_TRUE(pge.ok()) << pge.path();
  for (int state : {0, 1, 2}) {
    SCOPED_TRACE(StateName(state));
    TP(pge, TpReset)();
    _ZR_ENUMITEMEX item{};
    item.Item.Size = sizeof(_ZR_ENUMITEM);
    item.Item.CameraID = 0x7100 + uint32_t(state);
    item.Item.CameraType = 20;
    item.Item.LinkType = 1;
    item.Item.SerialNumber = 31000000u + uint32_t(state);
    item.Item.NewDesign = 1;
    item.Item.CfwVersion = 130;
    item.Item.Revision = 2;
    std::snprintf(item.Item.Name, sizeof item.Item.Name, "sweep-%d", state);
    TP(pge, TpAddCamera)(&item);
    _ZR_ENUMITEM items[8];
    uint32_t count = 8;
    ASSERT_EQ(ZrEnumCameras(items, &count, 0x80), ZR_ERROR_NONE);
    ASSERT_GE(count, 1u);
    ZR_HANDLE cam = nullptr;
    ASSERT_EQ(ZrOpenCamera(item.Item.CameraID, &cam), ZR_ERROR_NONE);
    if (state == 1) {
      TP(pge, TpModelEnable)(1);
      TP(pge, TpModelConfigure)(1000, 0, 3, 8);
    }
    EnterState(cam, state);
    if (state == 2) {
      // From here every image read and status query of the port fails.
      for (const char* po : {"PoReadImage", "PoGetStatus", "PoReadMemory", "PoFlashOperation", "PoOpenFlashMemory"})
        TP(pge, TpSetResult)(po, 0);
      TP(pge, TpSetPortError)(2008);
    }
    SweepExports(cam, g_root + "/dl/plugin" + std::to_string(state));
    EXPECT_EQ(ZrCloseCamera(cam), ZR_ERROR_NONE);
  }
  TP(pge, TpReset)();
}

}  // namespace
