// Settings read back from a camera's parameters, from stored configuration records and from
// the recorded segments of a camera, with the camera object bound to the test plug-in.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CameraFixture.h"
#include "TestPluginClient.h"
#include "WPort.h"
#include "ZrCamera.h"

namespace {

constexpr uint32_t kTag0 = 0x4B434647;  // "GFCK"
constexpr uint32_t kTag1 = 0x30313039;  // "9010"

class ReadBack : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin.ok()) << plugin.path();
    TP(plugin, TpReset)();
    ASSERT_EQ(port.LoadPortLibrary("ZrPortPGE.dylib"), 1u);
    _ZR_ENUMITEMEX item{};
    item.Item.Size = sizeof(_ZR_ENUMITEM);
    item.Item.CameraID = 0xA001;
    ASSERT_EQ(port.Open(&item), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(port.Close(), 0u);
    TP(plugin, TpReset)();
  }
  std::unique_ptr<CKvnCamera> Bound(const CamRecipe& c) {
    auto cam = MakeCamera(c);
    cam->m_pPort = &port;
    return cam;
  }
  void Param(uint32_t id, uint32_t v) { TP(plugin, TpSetPortParameter)(id, v); }

  tp::Plugin plugin{"ZrPortPGE"};
  CWPort port;
};

// A stored record: tag words, then the given words by index.
std::vector<uint32_t> Record(std::initializer_list<std::pair<unsigned, uint32_t>> words) {
  std::vector<uint32_t> r(256, 0);
  r[0] = kTag0;
  r[1] = kTag1;
  for (auto [n, v] : words) r[n] = v;
  return r;
}

TEST_F(ReadBack, CameraCountsInExposureMode3AndRepairedValues) {
  auto cam = Bound({.type = 19, .newDesign = 1});
  Param(ZR_PARAM_EXP_MODE, 3);
  Param(ZR_PARAM_FRAMES, 200);
  Param(ZR_PARAM_PRE_TRIG, 40);
  Param(ZR_PARAM_1ST_FRM_IDX, 7);
  Param(ZR_PARAM_BRIGHTNESS, 51);
  Param(ZR_PARAM_LEVEL_PCT, 0);
  _ZR_SETTINGS s{};
  EXPECT_EQ(cam->GetSettingsFromCamera(&s), ZR_ERROR_NONE);
  EXPECT_EQ(s.Frames, 100u);
  EXPECT_EQ(s.PreTrig, 20u);
  EXPECT_EQ(s.FirstFrameIdx, 4u);
  EXPECT_EQ(s.Brightness, 25u);
  EXPECT_EQ(s.Level120, 90u);
  EXPECT_EQ(s.Signature, ZR_SETTINGS_SIGNATURE);
  // Fields the camera did not report keep the active block's values.
  EXPECT_EQ(s.Contrast, cam->Active()->Contrast);

  for (uint32_t frames : {0u, 0xFFFFFFFFu}) {
    Param(ZR_PARAM_EXP_MODE, 0);
    Param(ZR_PARAM_FRAMES, frames);
    EXPECT_EQ(cam->GetSettingsFromCamera(&s), ZR_ERROR_NONE);
    EXPECT_EQ(s.Frames, 100u) << frames;
  }
  // XDR ratio 256 in exposure mode 1 is exposure mode 3.
  Param(ZR_PARAM_EXP_MODE, 1);
  Param(ZR_PARAM_XDR_RATIO, 256);
  EXPECT_EQ(cam->GetSettingsFromCamera(&s), ZR_ERROR_NONE);
  EXPECT_EQ(s.ExpMode, 3u);
}

TEST_F(ReadBack, SyncInputSwapByFirmwareAndRotationWord) {
  struct Case {
    uint32_t cfw, reported, expected;
  } sync[] = {{125, 3, 4}, {125, 1, 2}, {129, 3, 3}, {119, 2, 2}};
  for (const Case& c : sync) {
    auto cam = Bound({.type = 19, .cfw = c.cfw});
    Param(ZR_PARAM_SYNCIN_CFG, c.reported);
    _ZR_SETTINGS s{};
    cam->GetSettingsFromCamera(&s);
    EXPECT_EQ(s.SyncInCfg, c.expected) << c.cfw << " " << c.reported;
  }
  struct Rot {
    uint32_t word, angle, flip;
  } rot[] = {{0x20001, 1, 2}, {0x40001, 1, 0}, {0x5, 0, 0}};
  for (const Rot& r : rot) {
    auto cam = Bound({.type = 19});
    Param(ZR_PARAM_ROT_ANGLE, r.word);
    _ZR_SETTINGS s{};
    cam->GetSettingsFromCamera(&s);
    EXPECT_EQ(s.RotAngle, r.angle) << std::hex << r.word;
    EXPECT_EQ(s.Flip, r.flip) << std::hex << r.word;
  }
}

TEST_F(ReadBack, RegionDividedByBinningAfterTheFamilyConversion) {
  // Type 9 sub-model 0, HdRoi 0: no family change, then halved.
  auto ka = Bound({.type = 9, .sub = 0});
  _CAMERA_SETTINGS s;
  std::memcpy(&s, ka->Active(), sizeof s);
  s.Binning = 1;
  s.HdRoi = 0;
  s.RoiWidth = 1280;
  ka->FixCameraResolutionAndRecordMode(&s, 1280, 1024);
  EXPECT_EQ(s.RoiWidth, 640u);
  // Type 22 in calibration mode: 32 dark columns stripped, then halved.
  auto ke = Bound({.type = 22, .calMode = 1});
  std::memcpy(&s, ke->Active(), sizeof s);
  s.Binning = 1;
  s.RoiWidth = 1016;
  ke->FixCameraResolutionAndRecordMode(&s, 1016, 1000);
  EXPECT_EQ(s.RoiWidth, 492u);
}

TEST_F(ReadBack, UnknownBinningReadsAsNone) {
  // A binning outside 0-3, reported by the camera or found in a stored record, is no
  // binning: the region is the one of binning 0, never divided by it.
  const uint32_t binnings[] = {4, 7, 0xFFFFFFFEu, 0xFFFFFFFFu};
  for (uint32_t binning : binnings) {
    auto cam = Bound({.type = 19, .newDesign = 1});
    Param(ZR_PARAM_ROIX, 64);
    Param(ZR_PARAM_ROIWIDTH, 640);
    Param(ZR_PARAM_ROIHEIGHT, 480);
    Param(ZR_PARAM_BINNING, 0);
    _ZR_SETTINGS plain{};
    ASSERT_EQ(cam->GetSettingsFromCamera(&plain), ZR_ERROR_NONE);
    Param(ZR_PARAM_BINNING, binning);
    _ZR_SETTINGS s{};
    ASSERT_EQ(cam->GetSettingsFromCamera(&s), ZR_ERROR_NONE) << binning;
    EXPECT_EQ(s.Binning, 0u) << binning;
    EXPECT_EQ(s.RoiX, plain.RoiX) << binning;
    EXPECT_EQ(s.RoiWidth, plain.RoiWidth) << binning;
    EXPECT_EQ(s.RoiHeight, plain.RoiHeight) << binning;
    EXPECT_EQ(s.MaxWidth, plain.MaxWidth) << binning;

    auto record = Record({{21, 64}, {23, 640}, {24, 480}, {44, binning}});
    _CAMERA_SETTINGS stored{};
    ASSERT_EQ(cam->ConvertConfigStruct(record.data(), &stored), ZR_ERROR_NONE) << binning;
    record[44] = 0;
    _CAMERA_SETTINGS unbinned{};
    ASSERT_EQ(cam->ConvertConfigStruct(record.data(), &unbinned), ZR_ERROR_NONE);
    EXPECT_EQ(stored.Binning, 0u) << binning;
    EXPECT_EQ(stored.RoiX, unbinned.RoiX) << binning;
    EXPECT_EQ(stored.RoiWidth, unbinned.RoiWidth) << binning;
    EXPECT_EQ(stored.RoiHeight, unbinned.RoiHeight) << binning;
  }
}

TEST_F(ReadBack, StoredRecordWords) {
  auto cam = Bound({.type = 19});
  auto r = Record({{2, 1}, {3, 500}, {8, 3}, {23, 0}, {24, 0}, {29, 200}, {30, 40}, {43, 7},
                   {59, 0x8000}, {101, 255}, {103, 0x40002}, {104, 7}});
  _CAMERA_SETTINGS s{};
  ASSERT_EQ(cam->ConvertConfigStruct(r.data(), &s), ZR_ERROR_NONE);
  EXPECT_EQ(s.Size, ZR_SETTINGS_SIZE);
  EXPECT_EQ(s.Gain, 1u);
  EXPECT_EQ(s.ExposureSteps, 500u);
  EXPECT_EQ(s.ExposureNs, Steps2NS(cam->ClockHz(), cam->StepClocks(), 500));
  EXPECT_EQ(s.Frames, 100u);  // halved in exposure mode 3
  EXPECT_EQ(s.PreTrig, 20u);
  EXPECT_EQ(s.FirstFrameIdx, 4u);
  EXPECT_EQ(s.NoiseDkCol, 1u);
  EXPECT_EQ(s.CameraOptions & 0x80000000u, 0x80000000u);
  EXPECT_EQ(s.CiMode, 0u);
  EXPECT_EQ(s.CameraOptions & 0x6000u, 0x6000u);
  EXPECT_EQ(s.RotAngle, 2u);
  EXPECT_EQ(s.Flip, 0u);
  EXPECT_EQ(s.Lut, 0u);
  EXPECT_EQ(s.NoiseRed, 1u);
  EXPECT_EQ(s.Signature, ZR_SETTINGS_SIGNATURE);
}

TEST_F(ReadBack, RecordedSegmentsBecomeBlocksUntilOneHasNoTag) {
  auto cam = Bound({.type = 19});
  // Segment 1: record at descriptor word 12, first frame index in word 4.
  std::vector<uint32_t> d1(256, 0);
  d1[4] = 9;
  auto r1 = Record({{29, 300}, {30, 30}});
  std::memcpy(&d1[12], r1.data(), (256 - 12) * 4);
  // Segment 2: record found at word 3.
  std::vector<uint32_t> d2(256, 0);
  auto r2 = Record({{29, 400}});
  std::memcpy(&d2[3], r2.data(), (256 - 3) * 4);
  TP(plugin, TpSetSegments)(2);
  TP(plugin, TpSetSegmentDescriptor)(1, d1.data(), 1024);
  TP(plugin, TpSetSegmentDescriptor)(2, d2.data(), 1024);
  std::vector<_ZR_SETTINGS> blocks(4);
  uint32_t count = 4;
  EXPECT_EQ(cam->GetSettingsArrayFromCamera(blocks.data(), &count), ZR_ERROR_NONE);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(blocks[0].Frames, 300u);
  EXPECT_EQ(blocks[0].FirstFrameIdx, 9u);
  EXPECT_EQ(blocks[1].Frames, 400u);
  // A third segment without the tag: no block at all.
  TP(plugin, TpSetSegments)(3);
  count = 4;
  EXPECT_EQ(cam->GetSettingsArrayFromCamera(blocks.data(), &count), ZR_ERROR_NONE);
  EXPECT_EQ(count, 0u);
  // The room given bounds the read; the lock is released every time.
  TP(plugin, TpSetSegments)(2);
  count = 1;
  EXPECT_EQ(cam->GetSettingsArrayFromCamera(blocks.data(), &count), ZR_ERROR_NONE);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(TP(plugin, TpGetLockCount)(), TP(plugin, TpGetUnlockCount)());
}

}  // namespace
