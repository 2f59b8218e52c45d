// A colour recording made by the generator as it writes it (no header edits), opened with
// ZrOpenRawCamera and read with ZrMemoryReadFrame as 24-bit B G R with colour processing on:
// the filter sites of the Bayer cell carry levels 0, 50, 100 and 150 above a ramp, so the
// demosaiced frame is not grey, and its channel means differ as the site levels say.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RawGen.h"
#include "RawGenWhole.h"
#include "ZirraDrv.h"

namespace {

struct Bgr {
  double mean[3] = {0, 0, 0};  // B, G, R over the frame
  uint32_t grey = 0;           // pixels with B == G == R
};

// Frame `frame` of the recording as B G R; with bilinear set, through method 0 (plain
// bilinear interpolation) instead of the stored interpolation. The means cover the frame, or
// its top left areaW x areaH pixels.
Bgr ReadBgr(const rawgen::Recipe& recipe, uint32_t frame, bool bilinear, uint32_t areaW = 0, uint32_t areaH = 0) {
  Bgr out;
  ZR_HANDLE h = nullptr;
  EXPECT_EQ(ZR_ERROR_NONE, ZrOpenRawCamera(recipe.folder.c_str(), &h));
  if (!h) return out;
  _ZR_SETTINGS s{};
  s.Size = ZR_SETTINGS_SIZE;
  EXPECT_EQ(ZR_ERROR_NONE, ZrReadCameraSettings(h, &s));
  s.PixDepth = 24;
  s.ImgFormat = 2;
  if (bilinear) s.CiMode = s.CiThr = 0;
  EXPECT_EQ(ZR_ERROR_NONE, ZrRefreshCameraSettings(h, &s));
  uint32_t bytes = 0;
  EXPECT_EQ(ZR_ERROR_NONE, ZrGetParameter(h, &s, ZR_PARAM_IMAGE_BYTES, &bytes));
  const uint32_t n = recipe.width * recipe.height;
  EXPECT_EQ(n * 3, bytes);
  if (bytes == n * 3) {
    std::vector<uint8_t> bgr(bytes);
    EXPECT_EQ(ZR_ERROR_NONE, ZrMemoryReadFrame(h, 0, 0, frame, bgr.data()));
    const uint32_t aw = areaW ? areaW : recipe.width, ah = areaH ? areaH : recipe.height;
    for (uint32_t y = 0; y < ah; ++y)
      for (uint32_t x = 0; x < aw; ++x) {
        const uint8_t* p = bgr.data() + 3 * (size_t(y) * recipe.width + x);
        for (int c = 0; c < 3; ++c) out.mean[c] += p[c];
        out.grey += p[0] == p[1] && p[1] == p[2];
      }
    for (double& m : out.mean) m /= double(aw) * ah;
  }
  EXPECT_EQ(ZR_ERROR_NONE, ZrCloseCamera(h));
  return out;
}

rawgen::Recipe ColourRecipe(const std::string& folder, uint32_t depth, uint32_t pattern) {
  rawgen::Recipe r;
  r.folder = folder;
  r.cameraType = 9;  // K USB model: the image is stored alone, no guard columns
  r.width = 64;
  r.height = 16;
  r.depth = depth;
  r.frameCount = 2;
  r.colour = true;
  r.bayerPattern = pattern;
  r.seed = pattern + 1;
  return r;
}

struct RawColour : ::testing::Test {
  std::string root;
  void SetUp() override {
    root = rawgen::TempFolder("rawcolour");
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(ZR_ERROR_NONE, ZrLoadDriver(0));
  }
  void TearDown() override {
    ZrUnloadDriver();
    rawgen::RemoveTree(root);
  }
};

// Every depth and cell position of the generator: whatever the interpolation, a mosaic whose
// sites differ by 50 levels never reads back with B == G == R.
TEST_F(RawColour, GeneratedBayerRecordingIsNotGrey) {
  for (uint32_t depth : {8u, 10u, 12u})
    for (uint32_t pattern = 0; pattern < 4; ++pattern) {
      SCOPED_TRACE(std::to_string(depth) + "-bit, pattern " + std::to_string(pattern));
      const rawgen::Recipe r =
          ColourRecipe(root + "/c" + std::to_string(depth) + "_" + std::to_string(pattern), depth, pattern);
      ASSERT_TRUE(rawgen::Write(r, nullptr));
      const uint32_t n = r.width * r.height;
      const Bgr got = ReadBgr(r, 1, false);
      EXPECT_LT(got.grey, n / 16) << "B == G == R in " << got.grey << " of " << n << " pixels";
      EXPECT_FALSE(got.mean[0] == got.mean[1] && got.mean[1] == got.mean[2]);
    }
}

// A colour recording names the colour output a camera stores (B G R at 24 bits for 8-bit
// samples, 30-bit colour above), so a reader that keeps the stored settings, as the viewer
// does, gets colour straight after the open.
TEST_F(RawColour, StoredSettingsOfAColourRecordingNameColourOutput) {
  const struct {
    uint32_t depth, pixDepth, format, pixelBytes;
  } cases[] = {{8, 24, 2, 3}, {10, 30, 7, 6}, {12, 36, 7, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + "-bit");
    const rawgen::Recipe r = ColourRecipe(root + "/stored" + std::to_string(c.depth), c.depth, 0);
    ASSERT_TRUE(rawgen::Write(r, nullptr));
    ZR_HANDLE h = nullptr;
    ASSERT_EQ(ZR_ERROR_NONE, ZrOpenRawCamera(r.folder.c_str(), &h));
    _ZR_SETTINGS s{};
    s.Size = ZR_SETTINGS_SIZE;
    EXPECT_EQ(ZR_ERROR_NONE, ZrReadCameraSettings(h, &s));
    EXPECT_EQ(c.pixDepth, s.PixDepth);
    EXPECT_EQ(c.format, s.ImgFormat);
    uint32_t bytes = 0;
    EXPECT_EQ(ZR_ERROR_NONE, ZrGetParameter(h, &s, ZR_PARAM_IMAGE_BYTES, &bytes));
    const uint32_t n = r.width * r.height;
    EXPECT_EQ(n * c.pixelBytes, bytes);
    if (bytes == n * c.pixelBytes) {
      std::vector<uint8_t> img(bytes);
      EXPECT_EQ(ZR_ERROR_NONE, ZrMemoryReadFrame(h, 0, 0, 1, img.data()));
      // Three channels of one sample size each: count pixels whose channels are all equal.
      const uint32_t sample = c.pixelBytes / 3;
      uint32_t grey = 0;
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* p = img.data() + size_t(i) * c.pixelBytes;
        grey += std::memcmp(p, p + sample, sample) == 0 && std::memcmp(p, p + 2 * sample, sample) == 0;
      }
      EXPECT_LT(grey, n / 16) << "equal channels in " << grey << " of " << n << " pixels";
    }
    EXPECT_EQ(ZR_ERROR_NONE, ZrCloseCamera(h));
  }
}

// A 10-bit ramp stays below full scale over the frame, so the channel means follow the site
// levels (0, 50, 100, 150 in 10 bits: 0, 12.5, 25, 37.5 in the 8-bit output). In the type-9
// sensor's cell (the generator's pattern 0) blue is the level-0 site, the greens the 50 and
// 100 sites and red the 150 site: with plain bilinear interpolation B, G and R lie 18.75
// below, at and 18.75 above the mean of all samples; with the stored interpolation in the
// same order, well apart.
TEST_F(RawColour, ChannelMeansFollowTheSiteLevels) {
  const rawgen::Recipe r = ColourRecipe(root + "/levels", 10, 0);
  ASSERT_TRUE(rawgen::Write(r, nullptr));
  double all = 0;
  for (uint16_t v : rawgen::ImageSamples(r, 1)) all += v / 4.0;
  all /= r.width * r.height;

  const Bgr lin = ReadBgr(r, 1, true);
  EXPECT_NEAR(all - 18.75, lin.mean[0], 2.5) << "blue";
  EXPECT_NEAR(all, lin.mean[1], 2.5) << "green";
  EXPECT_NEAR(all + 18.75, lin.mean[2], 2.5) << "red";

  const Bgr stored = ReadBgr(r, 1, false);
  EXPECT_LT(stored.mean[0] + 5, stored.mean[1]) << "blue " << stored.mean[0] << ", green " << stored.mean[1];
  EXPECT_LT(stored.mean[1] + 5, stored.mean[2]) << "green " << stored.mean[1] << ", red " << stored.mean[2];
}

// The older families' colour recordings (types 2-8 and the TW types 15-17 in their sensor's
// fixed cell, the QF types 12-14 in every cell their border record can name) read in the
// colours of the type-9 recording above: with plain bilinear interpolation of 8-bit samples
// blue lies on the level-0 sites and red on the level-150 ones, 150 levels apart, green
// between. A cell phase read the wrong way round gives 50 or -50.
TEST_F(RawColour, OlderFamiliesReadInTheColoursOfTheirCell) {
  for (uint32_t type = 2; type <= 17; ++type) {
    if (type >= 9 && type <= 11) continue;
    const bool qf = type >= 12 && type <= 14;
    for (uint32_t pattern = 0; pattern < (qf ? 4u : 1u); ++pattern) {
      SCOPED_TRACE("type " + std::to_string(type) + ", pattern " + std::to_string(pattern));
      rawgen::Recipe r = ColourRecipe(root + "/old" + std::to_string(type) + "_" + std::to_string(pattern), 8,
                                      qf ? pattern : rawgen::whole::ModelBayerPattern(type));
      r.cameraType = type;
      r.newDesign = 0;
      const uint32_t areaW = r.width, areaH = r.height;  // where the 8-bit ramp and levels stay below 256
      if (type >= 15) r.width = 512, r.height = 144;       // the TW types' smallest image
      std::string error;
      ASSERT_TRUE(rawgen::Write(r, nullptr, &error)) << error;
      const Bgr lin = ReadBgr(r, 1, true, areaW, areaH);
      EXPECT_NEAR(150, lin.mean[2] - lin.mean[0], 8) << "blue " << lin.mean[0] << ", red " << lin.mean[2];
      EXPECT_LT(lin.mean[0] + 50, lin.mean[1]);
      EXPECT_LT(lin.mean[1] + 50, lin.mean[2]);
    }
  }
}

// Type 10 has one cell phase as well (its sensor's), in both designs and at every depth the
// generator makes: a colour recording in the cell the tool writes for that type reads with
// plain bilinear interpolation with red 150 levels (at the recorded depth) above blue and green
// between; the other cells give 50 or -50 and colours in streaks.
TEST_F(RawColour, TypeTenReadsInTheColoursOfItsSensorCell) {
  for (uint32_t nd : {1u, 0u})
    for (uint32_t depth : {8u, 10u, 12u}) {
      SCOPED_TRACE(std::string(nd ? "new" : "old") + " design, " + std::to_string(depth) + "-bit");
      rawgen::Recipe r = ColourRecipe(root + "/t10_" + std::to_string(nd) + "_" + std::to_string(depth), depth,
                                      rawgen::whole::ModelBayerPattern(10));
      r.cameraType = 10;
      r.newDesign = nd;
      r.editHeader = [](_RAW_FILE_HEADER& hd) { hd.CameraFile.Settings.Gain = 0; };  // no digital gain
      if (!rawgen::Refusal(r).empty()) continue;
      std::string error;
      ASSERT_TRUE(rawgen::Write(r, nullptr, &error)) << error;
      const double levels = 150.0 / (1u << (depth - 8));
      const Bgr lin = ReadBgr(r, 1, true);
      EXPECT_NEAR(levels, lin.mean[2] - lin.mean[0], levels / 20 + 1.5)
          << "blue " << lin.mean[0] << ", red " << lin.mean[2];
      EXPECT_LT(lin.mean[0] + levels / 6, lin.mean[1]);
      EXPECT_LT(lin.mean[1] + levels / 6, lin.mean[2]);
    }
}

}  // namespace
