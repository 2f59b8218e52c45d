// Every recording the generator makes reads back through the driver as the scene it was made
// of: the recordings of each camera type and depth are listed from their RAW folder, opened
// with ZrOpenCamera and read with ZrMemoryReadFrame as 8-bit grey and, above 8 bits, as 16-bit
// samples at the recorded depth, and every pixel is compared with the generator's scene itself
// (never with another recording's read-out), so that a generator and a reader that are wrong
// the same way cannot agree. Colour recordings read at these depths deliver their Bayer
// samples. The driver's own repairs of a frame are part of what is expected: the first and
// last columns of the Kb types (10, 19, 28) take the third and third-last, and the last row
// of types 11 and 20 takes the third-last row.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RawGen.h"
#include "ZirraDrv.h"
#include "rawfile.h"

namespace {

constexpr uint32_t kRawFilter = 0x10000;
constexpr uint32_t kWidth = 320, kHeight = 120, kFrames = 3;

struct Made {
  std::string name;
  rawgen::Recipe recipe;
};

// The scene's image as the driver delivers it: samples at out bits (8: the recorded samples
// shifted down), with the driver's repairs of the camera type.
std::vector<uint16_t> Expected(const rawgen::Recipe& r, uint32_t k, uint32_t outBits) {
  std::vector<uint16_t> img = rawgen::ImageSamples(r, k);
  for (uint16_t& v : img) v = uint16_t(v >> (r.depth - outBits));
  const uint32_t w = r.width, h = r.height, t = r.cameraType;
  if (t == 10 || t == 19 || t == 28)
    for (uint32_t y = 0; y < h; ++y) {
      img[size_t(y) * w] = img[size_t(y) * w + 2];
      img[size_t(y) * w + w - 1] = img[size_t(y) * w + w - 3];
    }
  if (t == 11 || t == 20) std::memcpy(&img[size_t(h - 1) * w], &img[size_t(h - 3) * w], w * 2);
  return img;
}

// Pixels where got (samples of bytesPerSample) differs from want; the first few are reported.
uint32_t Differences(const std::vector<uint8_t>& got, const std::vector<uint16_t>& want, uint32_t bytesPerSample,
                     uint32_t width) {
  uint32_t bad = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    uint32_t v = got[i * bytesPerSample];
    if (bytesPerSample == 2) v |= uint32_t(got[i * 2 + 1]) << 8;
    if (v != want[i] && bad++ < 3)
      ADD_FAILURE() << "pixel (" << i % width << ", " << i / width << "): " << v << " for " << want[i];
  }
  return bad;
}

struct RawScene : ::testing::Test {
  std::string root;
  std::vector<Made> made;

  void SetUp() override {
    root = rawgen::TempFolder("rawscene");
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(ZR_ERROR_NONE, ZrLoadDriver(0));
  }
  void TearDown() override {
    ZrUnloadDriver();
    rawgen::RemoveTree(root);
  }

  // Every camera type, design and depth the generator makes, grey and colour; compressed
  // frame records are left out (they carry no scene).
  void MakeAll() {
    for (uint32_t type = 1; type <= 32; ++type)
      for (uint32_t nd : {1u, 0u})
        for (uint32_t depth : {8u, 10u, 12u})
          for (bool colour : {false, true}) {
            rawgen::Recipe r;
            r.cameraType = type;
            r.newDesign = nd;
            r.depth = depth;
            r.colour = colour;
            r.bayerPattern = colour ? type % 4 : 0;
            r.width = kWidth;
            r.height = kHeight;
            r.frameCount = kFrames;
            r.seed = type * 7 + depth;
            r.serial = 5000 + uint32_t(made.size());
            // Recorded without host filters or host corrections (background subtraction,
            // sensitivity, digital gain), so that the frames read as opened are the scene.
            r.editHeader = [](_RAW_FILE_HEADER& hd) {
              _CAMERA_SETTINGS& st = hd.CameraFile.Settings;
              st.GaussFlt = st.Sharpen = 0;
              st.NoiseRed = st.NoiseSens = st.Gain = st.NoiseDkCol = 0;
            };
            if (!rawgen::Refusal(r).empty() || RawIsCompressed(type, nd)) continue;
            const std::string name = "t" + std::to_string(type) + (nd ? "n" : "o") + std::to_string(depth) +
                                     (colour ? "c" : "m");
            r.folder = root + "/" + name;
            std::string error;
            ASSERT_TRUE(rawgen::Write(r, nullptr, &error)) << name << ": " << error;
            made.push_back({name, r});
          }
    ASSERT_EQ(ZR_ERROR_NONE,
              ZrPreConfigCamera(nullptr, ZR_PRE_RAW_FOLDER, const_cast<char*>(root.c_str()), nullptr));
  }
};

TEST_F(RawScene, EveryGeneratedTypeAndDepthReadsBackAsItsScene) {
  MakeAll();
  // Among them the types whose frames carry more than the image.
  for (uint32_t t : {10u, 21u, 22u, 24u}) {
    bool found = false;
    for (const Made& m : made) found |= m.recipe.cameraType == t;
    EXPECT_TRUE(found) << "type " << t << " is not generated";
  }
  std::vector<_ZR_ENUMITEM> items(made.size() + 8);
  uint32_t count = uint32_t(items.size());
  ASSERT_EQ(ZR_ERROR_NONE, ZrEnumCameras(items.data(), &count, kRawFilter));
  ASSERT_EQ(made.size(), count);
  for (const Made& m : made) {
    const rawgen::Recipe& r = m.recipe;
    SCOPED_TRACE(m.name);
    uint32_t id = 0;
    for (uint32_t i = 0; i < count; ++i)
      if (m.name == items[i].Name) id = items[i].CameraID;
    ASSERT_NE(0u, id);
    ZR_HANDLE h = nullptr;
    ASSERT_EQ(ZR_ERROR_NONE, ZrOpenCamera(id, &h));
    const uint32_t n = r.width * r.height;

    // Straight after the open a grey recording is read at its recorded depth.
    if (!r.colour) {
      const uint32_t bps = r.depth > 8 ? 2 : 1;
      std::vector<uint8_t> got(size_t(n) * bps);
      ASSERT_EQ(ZR_ERROR_NONE, ZrMemoryReadFrame(h, 0, 0, 2, got.data()));
      EXPECT_EQ(0u, Differences(got, Expected(r, 2, r.depth), bps, r.width)) << "as opened";
    }

    // 8-bit grey, and 16-bit samples at the recorded depth, without host filters.
    struct Output {
      uint32_t pixDepth, format, bytesPerSample;
    };
    std::vector<Output> outputs{{8, 0, 1}};
    if (r.depth > 8) outputs.push_back({r.depth, 1, 2});
    for (const Output& o : outputs) {
      SCOPED_TRACE("output depth " + std::to_string(o.pixDepth));
      _ZR_SETTINGS s{};
      s.Size = ZR_SETTINGS_SIZE;
      ASSERT_EQ(ZR_ERROR_NONE, ZrReadCameraSettings(h, &s));
      s.PixDepth = o.pixDepth;
      s.ImgFormat = o.format;
      s.GaussFlt = s.Sharpen = 0;
      s.NoiseRed = s.NoiseSens = s.Gain = s.NoiseDkCol = 0;
      ASSERT_EQ(ZR_ERROR_NONE, ZrRefreshCameraSettings(h, &s));
      // The refresh keeps the depth within the sensor's: samples come at that depth.
      ASSERT_EQ(o.format, s.ImgFormat);
      ASSERT_LE(s.PixDepth, o.pixDepth);
      ASSERT_GE(s.PixDepth, 8u);
      uint32_t bytes = 0;
      ASSERT_EQ(ZR_ERROR_NONE, ZrGetParameter(h, &s, ZR_PARAM_IMAGE_BYTES, &bytes));
      ASSERT_EQ(n * o.bytesPerSample, bytes);
      for (uint32_t k : {1u, 0u}) {
        std::vector<uint8_t> got(bytes);
        ASSERT_EQ(ZR_ERROR_NONE, ZrMemoryReadFrame(h, 0, 0, k, got.data())) << "frame " << k;
        EXPECT_EQ(0u, Differences(got, Expected(r, k, s.PixDepth), o.bytesPerSample, r.width)) << "frame " << k;
      }
    }
    EXPECT_EQ(ZR_ERROR_NONE, ZrCloseCamera(h));
  }
}

// The generator refuses what it cannot make as the camera sends it, with the reason.
TEST(RawSceneRefusal, TypesTheGeneratorCannotMakeAreRefused) {
  const struct {
    uint32_t type, newDesign, depth, width, height;
  } refused[] = {{21, 1, 10, 320, 120}, {21, 1, 8, 1600, 1200}, {26, 1, 8, 320, 120}, {31, 1, 8, 320, 120},
                 {1, 0, 8, 320, 120},   {4, 0, 8, 320, 120},    {9, 0, 8, 320, 120},  {22, 1, 9, 320, 120}};
  const std::string root = rawgen::TempFolder("rawrefuse");
  for (const auto& c : refused) {
    rawgen::Recipe r;
    r.cameraType = c.type;
    r.newDesign = c.newDesign;
    r.depth = c.depth;
    r.width = c.width;
    r.height = c.height;
    r.folder = root + "/r";
    std::string error;
    EXPECT_FALSE(rawgen::Write(r, nullptr, &error)) << "type " << c.type << " depth " << c.depth;
    EXPECT_FALSE(error.empty());
  }
  rawgen::RemoveTree(root);
}

}  // namespace

namespace {

// Recordings of the older families (types 1-8: full-sensor rows) open as cameras, a virtual
// camera having no registers for their settings write, and the frames of types 2-8 read.
// The generator does not make their frames; the record of a type-9 recording is changed.
TEST_F(RawScene, RecordingsOfTheOlderFamiliesOpenAndRead) {
  for (uint32_t type = 1; type <= 8; ++type) {
    SCOPED_TRACE("type " + std::to_string(type));
    // Frames of whole sensor rows (type 8 with its option word); type 1 sends 5 bytes for 4
    // samples.
    const uint32_t sensorWidth[9] = {0, 1280, 512, 1280, 2352, 1280, 1280, 1280, 2288};
    rawgen::Recipe r;
    r.cameraType = 9;
    r.width = sensorWidth[type];
    r.height = 64;
    r.depth = type == 1 ? 10 : 8;
    r.frameCount = 2;
    r.folder = root + "/older" + std::to_string(type);
    r.editHeader = [type](_RAW_FILE_HEADER& hd) {
      hd.EnumItem.CameraType = type;
      hd.EnumItem.NewDesign = 0;
    };
    std::string error;
    ASSERT_TRUE(rawgen::Write(r, nullptr, &error)) << error;
    ZR_HANDLE h = nullptr;
    ASSERT_EQ(ZR_ERROR_NONE, ZrOpenRawCamera(r.folder.c_str(), &h));
    _ZR_SETTINGS s{};
    s.Size = ZR_SETTINGS_SIZE;
    ASSERT_EQ(ZR_ERROR_NONE, ZrReadCameraSettings(h, &s));
    uint32_t bytes = 0;
    ASSERT_EQ(ZR_ERROR_NONE, ZrGetParameter(h, &s, ZR_PARAM_IMAGE_BYTES, &bytes));
    ASSERT_GT(bytes, 0u);
    if (type > 1) {  // the type-1 reader streams from the camera's memory port
      std::vector<uint8_t> got(bytes);
      EXPECT_EQ(ZR_ERROR_NONE, ZrMemoryReadFrame(h, 0, 0, 1, got.data()));
    }
    EXPECT_EQ(ZR_ERROR_NONE, ZrCloseCamera(h));
  }
}

}  // namespace
