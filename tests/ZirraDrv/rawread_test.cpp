// RAW recordings read back through the driver library: a recording opened with
// ZrOpenRawCamera takes the settings stored in it (region, depth), so its frames can be read
// with ZrMemoryReadFrame straight after the open, and the recording's own block can be
// applied back. Pixels are compared with what the generator wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RawGen.h"
#include "ZirraDrv.h"

namespace {

// A K USB model (type 9, sub-model 0) reads its recordings without dark columns or guard
// rows, so the generator's frames are the whole source window.
constexpr uint32_t kType = 9;
constexpr uint32_t kWidth = 64, kHeight = 16, kFrames = 4;

struct RawRead : ::testing::Test {
  std::string root;
  ZR_HANDLE h = nullptr;
  rawgen::Recording rec;
  rawgen::Recipe recipe;

  void SetUp() override {
    root = rawgen::TempFolder("rawread");
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(ZR_ERROR_NONE, ZrLoadDriver(0));
    recipe.cameraType = kType;
    recipe.width = kWidth;
    recipe.height = kHeight;
    recipe.frameCount = kFrames;
    // The image-processing words a camera would have stored with the recording.
    recipe.editHeader = [](_RAW_FILE_HEADER& hd) {
      _CAMERA_SETTINGS& s = hd.CameraFile.Settings;
      s.Wb11 = s.Wb22 = s.Wb33 = 0x10000;
      s.Brightness = 25;
      s.Contrast = 10;
      s.Hue = 180;
      s.Saturation = 10;
      s.GammaWord = 655370;
      s.KneeWord = 0x400200;
      s.ResizePct = 100;
      s.GaussFlt = 0;  // no host filter: pixels arrive as recorded
      s.Sharpen = 0;
    };
  }
  void TearDown() override {
    if (h) {
      EXPECT_EQ(ZR_ERROR_NONE, ZrCloseCamera(h));
    }
    ZrUnloadDriver();
    rawgen::RemoveTree(root);
  }

  void Open(const char* name) {
    recipe.folder = root + "/" + name;
    std::string error;
    ASSERT_TRUE(rawgen::Write(recipe, &rec, &error)) << error;
    ASSERT_EQ(ZR_ERROR_NONE, ZrOpenRawCamera(recipe.folder.c_str(), &h));
  }

  uint32_t ImageBytes() {
    _ZR_SETTINGS s{};
    s.Size = ZR_SETTINGS_SIZE;
    EXPECT_EQ(ZR_ERROR_NONE, ZrReadCameraSettings(h, &s));
    uint32_t bytes = 0;
    EXPECT_EQ(ZR_ERROR_NONE, ZrGetParameter(h, &s, ZR_PARAM_IMAGE_BYTES, &bytes));
    return bytes;
  }

  std::vector<uint8_t> Read(uint32_t index, uint32_t bytes) {
    std::vector<uint8_t> out(bytes + 64, 0xEE);
    EXPECT_EQ(ZR_ERROR_NONE, ZrMemoryReadFrame(h, 0, 0, index, out.data())) << "frame " << index;
    // Nothing beyond the output image is written.
    for (uint32_t i = bytes; i < out.size(); ++i) EXPECT_EQ(0xEE, out[i]) << "byte " << i;
    out.resize(bytes);
    return out;
  }
};

TEST_F(RawRead, OpenTakesTheStoredSettings) {
  recipe.width = 96;
  recipe.height = 24;
  Open("stored");
  _ZR_SETTINGS s{};
  s.Size = ZR_SETTINGS_SIZE;
  ASSERT_EQ(ZR_ERROR_NONE, ZrReadCameraSettings(h, &s));
  EXPECT_EQ(96u, s.RoiWidth);
  EXPECT_EQ(24u, s.RoiHeight);
  EXPECT_EQ(8u, s.PixDepth);
  EXPECT_EQ(0u, s.ImgFormat);
  // The active settings are the stored ones: the output image is the recording's frame.
  EXPECT_EQ(96u * 24u, ImageBytes());
  // Applying the recording's own block back succeeds on the recording.
  EXPECT_EQ(ZR_ERROR_NONE, ZrRefreshCameraSettings(h, &s));
  EXPECT_EQ(96u * 24u, ImageBytes());
}

TEST_F(RawRead, Mono8FramesReadBackExactly) {
  Open("mono8");
  const uint32_t bytes = ImageBytes();
  ASSERT_EQ(kWidth * kHeight, bytes);
  // Straight after the open, without a refresh, and in a non-sequential order.
  for (uint32_t k : {2u, 0u, 3u, 1u}) {
    const std::vector<uint8_t> got = Read(k, bytes);
    ASSERT_EQ(rec.frames[k].size(), got.size());
    size_t diff = 0;
    while (diff < got.size() && got[diff] == rec.frames[k][diff]) ++diff;
    EXPECT_EQ(got.size(), diff) << "frame " << k << " differs from byte " << diff << ": "
                                << int(got[diff]) << " for " << int(rec.frames[k][diff]);
  }
}

// A Bayer recording read at its stored 8-bit depth delivers the sensor samples as recorded,
// without colour interpolation or improvement, for every colour-filter pattern.
TEST_F(RawRead, Bayer8FramesDeliverTheRecordedSamples) {
  recipe.colour = true;
  for (uint32_t pattern = 0; pattern < 4; ++pattern) {
    SCOPED_TRACE(pattern);
    recipe.bayerPattern = pattern;
    recipe.seed = 10 + pattern;
    Open(("bayer" + std::to_string(pattern)).c_str());
    const uint32_t bytes = ImageBytes();
    ASSERT_EQ(kWidth * kHeight, bytes);
    for (uint32_t k : {3u, 1u}) {
      const std::vector<uint8_t> got = Read(k, bytes);
      EXPECT_EQ(rec.frames[k], got) << "frame " << k;
    }
    EXPECT_EQ(ZR_ERROR_NONE, ZrCloseCamera(h));
    h = nullptr;
  }
}

// A uniform Bayer mosaic converts to one colour everywhere, edges included: as BGR the three
// bytes of every pixel are the blue, green and red sample values of the mosaic; as ARGB each
// pixel takes four bytes, bytes 1-3 hold the colour (byte 0, alpha, is left unwritten by the
// conversion, so it is not compared), and the last rows are as right as the first.
TEST_F(RawRead, UniformBayerFrameConvertsToItsColour) {
  recipe.colour = true;
  Open("uniform");
  // Frame 0 becomes a uniform mosaic: (even, even) sites 200, (odd, odd) sites 40, green 120.
  std::vector<uint8_t> mosaic(kWidth * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x)
      mosaic[y * kWidth + x] = (x % 2 == 0 && y % 2 == 0) ? 200 : (x % 2 == 1 && y % 2 == 1) ? 40 : 120;
  FILE* f = std::fopen((rec.folder + "/" + rec.imageFileName).c_str(), "r+b");
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(0, fseeko(f, static_cast<off_t>(rec.frameOffsets[0]), SEEK_SET));
  ASSERT_EQ(mosaic.size(), std::fwrite(mosaic.data(), 1, mosaic.size(), f));
  std::fclose(f);

  const struct {
    uint32_t format, channels, first;
  } outputs[] = {{2, 3, 0}, {3, 4, 1}};
  uint8_t bgr[3] = {};
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.format);
    _ZR_SETTINGS s{};
    s.Size = ZR_SETTINGS_SIZE;
    ASSERT_EQ(ZR_ERROR_NONE, ZrReadCameraSettings(h, &s));
    s.PixDepth = 24;
    s.ImgFormat = o.format;
    ASSERT_EQ(ZR_ERROR_NONE, ZrRefreshCameraSettings(h, &s));
    const uint32_t bytes = ImageBytes();
    ASSERT_EQ(kWidth * kHeight * o.channels, bytes);
    const std::vector<uint8_t> got = Read(0, bytes);
    const uint8_t* p0 = got.data() + o.first;
    std::memcpy(bgr, p0, 3);
    EXPECT_EQ(120, bgr[1]);
    EXPECT_TRUE((bgr[0] == 200 && bgr[2] == 40) || (bgr[0] == 40 && bgr[2] == 200))
        << int(bgr[0]) << " " << int(bgr[2]);
    uint32_t bad = 0;
    for (uint32_t i = 0; i < kWidth * kHeight; ++i)
      if (std::memcmp(got.data() + o.channels * i + o.first, p0, 3) != 0 && bad++ < 4)
        ADD_FAILURE() << "pixel " << i << " differs from pixel 0";
    EXPECT_EQ(0u, bad);
  }
}

}  // namespace
