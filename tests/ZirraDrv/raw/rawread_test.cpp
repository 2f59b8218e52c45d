// RAW recordings read back through the driver library: a recording opened with
// ZrOpenRawCamera takes the settings stored in it (region, depth), so its frames can be read
// with ZrMemoryReadFrame straight after the open, and the recording's own block can be
// applied back. Pixels are compared with what the generator wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Picwell.h"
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

  // The settings made active by a refresh with the output depth and format asked for.
  _ZR_SETTINGS Output(uint32_t pixDepth, uint32_t format, uint32_t rotAngle = 0, uint32_t flip = 0,
                      int32_t brightness = -1) {
    _ZR_SETTINGS s{};
    s.Size = ZR_SETTINGS_SIZE;
    EXPECT_EQ(ZR_ERROR_NONE, ZrReadCameraSettings(h, &s));
    s.PixDepth = pixDepth;
    s.ImgFormat = format;
    s.RotAngle = rotAngle;
    s.Flip = flip;
    if (brightness >= 0) s.Brightness = uint32_t(brightness);
    // The refresh leaves the block as it was made active (depth kept within what the camera
    // allows); reading settings back from a recording gives the stored ones instead.
    EXPECT_EQ(ZR_ERROR_NONE, ZrRefreshCameraSettings(h, &s));
    return s;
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

// A frame of more than a mebibyte is read from the file in pieces side by side: every byte
// still lands in its place, whatever the order of the frames; a file that ends inside a frame
// fails that frame's read instead of delivering what was there.
TEST_F(RawRead, LargeFramesReadBackExactlyAndATruncatedOneFails) {
  recipe.width = 1200;
  recipe.height = 1000;  // 1.14 MiB a frame: five pieces, the last one short
  recipe.frameCount = 3;
  Open("large");
  const uint32_t bytes = ImageBytes();
  ASSERT_EQ(1200u * 1000u, bytes);
  for (uint32_t k : {2u, 0u, 1u}) {
    const std::vector<uint8_t> got = Read(k, bytes);
    EXPECT_TRUE(got == rec.frames[k]) << "frame " << k;
  }
  const std::string file = recipe.folder + "/" + rec.imageFileName;
  ASSERT_EQ(0, truncate(file.c_str(), off_t(rec.frameOffsets[2] + bytes / 2)));
  std::vector<uint8_t> out(bytes);
  EXPECT_NE(ZR_ERROR_NONE, ZrMemoryReadFrame(h, 0, 0, 2, out.data()));
  EXPECT_EQ(ZR_ERROR_NONE, ZrMemoryReadFrame(h, 0, 0, 1, out.data()));
  EXPECT_TRUE(out == rec.frames[1]);
}

// A Bayer recording read at its recorded 8-bit depth (8-bit grey output) delivers the sensor
// samples as recorded, without colour interpolation or improvement, for every colour-filter
// pattern.
TEST_F(RawRead, Bayer8FramesDeliverTheRecordedSamples) {
  recipe.colour = true;
  for (uint32_t pattern = 0; pattern < 4; ++pattern) {
    SCOPED_TRACE(pattern);
    recipe.bayerPattern = pattern;
    recipe.seed = 10 + pattern;
    Open(("bayer" + std::to_string(pattern)).c_str());
    Output(8, 0);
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

// ---------------------------------------------------------------------------
// Every stored depth in every output
// ---------------------------------------------------------------------------

constexpr uint32_t kRefCamera = 0x7E57;  // the image library's slot for the reference images

uint32_t PixelBytes(uint32_t format, uint32_t pixDepth) {
  if (format == 3 || format == 4) return 4;
  if (format == 2) return 3;
  return pixDepth > 8 ? 2 : 1;
}

// What the driver should deliver for the recorded samples in the output of s, made with the
// image library's own conversion of the samples of the whole stored window (the image cut out
// of it afterwards): grey or raw Bayer samples at the output depth, B G R / A R G B
// interpolated from the mosaic, and for a monochrome sensor the grey value repeated in B, G
// and R. Alpha bytes are not compared.
std::vector<uint8_t> Reference(const std::vector<uint16_t>& window, const rawgen::Window& win, uint32_t storedBits,
                               bool colour, const _ZR_SETTINGS& s, uint32_t cfa, uint32_t width = kWidth,
                               uint32_t height = kHeight) {
  EXPECT_EQ(1, ImgInitialize(kRefCamera, win.width, win.height, 0));
  const uint32_t algo = s.CiThr * 256 + s.CiMode;
  const uint32_t n = win.width * win.height;
  const uint32_t pb = PixelBytes(s.ImgFormat, s.PixDepth);
  std::vector<uint8_t> full(size_t(n) * pb, 0);
  if (!colour && s.ImgFormat >= 2) {
    std::vector<uint8_t> grey(n);
    EXPECT_EQ(1, ImgConvert16(kRefCamera, 0, algo, cfa, 0, 8, 0, win.width, win.height, 0, 0, win.width,
                              win.height, window.data(), grey.data(), storedBits, 0));
    for (uint32_t i = 0; i < n; ++i) std::memset(full.data() + size_t(i) * pb + (pb - 3), grey[i], 3);
  } else {
    EXPECT_EQ(1, ImgConvert16(kRefCamera, s.ImgFormat, algo, cfa, 0, s.PixDepth, 0, win.width, win.height, 0, 0,
                              win.width, win.height, window.data(), full.data(), storedBits, 0));
  }
  std::vector<uint8_t> out(size_t(width) * height * pb);
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(out.data() + size_t(y) * width * pb, full.data() + (size_t(y + win.y) * win.width + win.x) * pb,
                size_t(width) * pb);
  return out;
}

// Index of the first differing byte (alpha of A R G B skipped), or -1.
long FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, uint32_t pixelBytes,
                     bool argb) {
  if (got.size() != want.size()) return 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (argb && i % pixelBytes == 0) continue;
    if (got[i] != want[i]) return long(i);
  }
  return -1;
}

// Recordings of 8, 10 and 12 bits, grey and Bayer, of a model that stores the image alone
// (type 9) and of one that stores it inside its sensor window (type 22, guard columns and
// rows around a free region), each read as 8-bit, 16-bit, B G R and A R G B: the file is
// unpacked by the depth it was recorded with, whatever output is asked for, the image is cut
// out of the window, and the output is the recorded samples converted to it.
TEST_F(RawRead, EveryStoredDepthReadsBackInEveryOutput) {
  const struct {
    uint32_t type, depth;
    bool colour;
  } stored[] = {{9, 8, false},  {9, 10, false}, {9, 12, false},  {9, 8, true},   {9, 10, true},
                {9, 12, true},  {22, 8, false}, {22, 10, false}, {22, 12, false}, {22, 8, true}, {22, 10, true},
                {22, 12, true}};
  const struct {
    const char* name;
    uint32_t pixDepth, format;
  } outputs[] = {{"8-bit", 8, 0}, {"16-bit", 16, 1}, {"BGR", 24, 2}, {"ARGB", 24, 3}};
  for (const auto& st : stored) {
    SCOPED_TRACE("type " + std::to_string(st.type) + ", " + std::to_string(st.depth) +
                 (st.colour ? "-bit Bayer" : "-bit grey"));
    recipe.cameraType = st.type;
    recipe.depth = st.depth;
    recipe.colour = st.colour;
    recipe.bayerPattern = st.colour ? 1 : 0;
    recipe.frameCount = 4;  // a frame of its own for each output: no earlier frame can pass for it
    recipe.seed = st.depth + (st.colour ? 100 : 0);
    Open(("stored" + std::to_string(st.type) + "_" + std::to_string(st.depth) + (st.colour ? "c" : "m")).c_str());
    if (st.type == 22) { ASSERT_GT(rec.window.width, kWidth); }  // the window is more than the image
    uint32_t cfa = 0, unused = 0;
    ASSERT_EQ(ZR_ERROR_NONE, ZrGetCameraInfo(h, ZR_INFO_CFA_PATTERN, &cfa, &unused));
    for (uint32_t k = 0; k < 4; ++k) {
      const auto& o = outputs[k];
      SCOPED_TRACE(o.name);
      const std::vector<uint16_t> samples = rawgen::ImageSamples(recipe, k);
      const _ZR_SETTINGS s = Output(o.pixDepth, o.format);
      ASSERT_EQ(o.format, s.ImgFormat);
      const uint32_t pb = PixelBytes(s.ImgFormat, s.PixDepth);
      const uint32_t bytes = ImageBytes();
      ASSERT_EQ(kWidth * kHeight * pb, bytes);
      const std::vector<uint8_t> got = Read(k, bytes);
      const std::vector<uint8_t> want = Reference(rawgen::FrameSamples(recipe, k), rec.window, st.depth, st.colour, s, cfa);
      const long at = FirstDifference(got, want, pb, o.format == 3);
      EXPECT_EQ(-1, at) << "pixel " << at / long(pb) << " byte " << at % long(pb) << ": " << int(got[size_t(at)])
                        << " for " << int(want[size_t(at)]) << " (output depth " << s.PixDepth << ")";
      // At the recorded depth a 16-bit output is the recorded samples themselves.
      if (o.format == 1 && s.PixDepth == st.depth) {
        std::vector<uint16_t> words(kWidth * kHeight);
        std::memcpy(words.data(), got.data(), got.size());
        EXPECT_EQ(samples, words);
      }
    }
    EXPECT_EQ(ZR_ERROR_NONE, ZrCloseCamera(h));
    h = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Four-byte output: rotation, flip and image improvement
// ---------------------------------------------------------------------------

// Image of 3 or 4 bytes a pixel turned clockwise by degrees, then mirrored (flip bit 0
// left-right, bit 1 upside-down) in its new orientation.
std::vector<uint8_t> Turned(const std::vector<uint8_t>& img, uint32_t w, uint32_t h, uint32_t pb, uint32_t degrees,
                            uint32_t flip) {
  const bool swap = degrees == 90 || degrees == 270;
  const uint32_t nw = swap ? h : w, nh = swap ? w : h;
  std::vector<uint8_t> out(img.size());
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t tx = x, ty = y;
      if (degrees == 90) tx = h - 1 - y, ty = x;
      if (degrees == 180) tx = w - 1 - x, ty = h - 1 - y;
      if (degrees == 270) tx = y, ty = w - 1 - x;
      if (flip & 1) tx = nw - 1 - tx;
      if (flip & 2) ty = nh - 1 - ty;
      std::memcpy(out.data() + (size_t(ty) * nw + tx) * pb, img.data() + (size_t(y) * w + x) * pb, pb);
    }
  return out;
}

// Rotation by every quarter turn and flips of A R G B output move whole four-byte pixels: the
// colour bytes of every pixel land where the turned image has them.
TEST_F(RawRead, ArgbRotatesAndFlipsWholePixels) {
  recipe.colour = true;
  recipe.depth = 12;
  Open("argbturn");
  Output(24, 3);
  const uint32_t bytes = ImageBytes();
  ASSERT_EQ(kWidth * kHeight * 4, bytes);
  const std::vector<uint8_t> plain = Read(2, bytes);
  const struct {
    uint32_t rotAngle, degrees, flip;
  } cases[] = {{1, 90, 0}, {2, 180, 0}, {3, 270, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {1, 90, 1}, {3, 270, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.degrees) + " degrees, flip " + std::to_string(c.flip));
    Output(24, 3, c.rotAngle, c.flip);
    ASSERT_EQ(bytes, ImageBytes());
    const std::vector<uint8_t> got = Read(2, bytes);
    const long at = FirstDifference(got, Turned(plain, kWidth, kHeight, 4, c.degrees, c.flip), 4, true);
    EXPECT_EQ(-1, at) << "pixel " << at / 4 << " byte " << at % 4;
  }
  // The same turn of the three-byte output, for the direction of the turn.
  Output(24, 2);
  const std::vector<uint8_t> bgr = Read(2, kWidth * kHeight * 3);
  Output(24, 2, 1, 2);
  EXPECT_EQ(Turned(bgr, kWidth, kHeight, 3, 90, 2), Read(2, kWidth * kHeight * 3));
}

// The tone step (here a brightness above neutral) changes A R G B output exactly as it changes
// B G R output: R, G, B of every four-byte pixel equal R, G, B of the three-byte pixel, so the
// step reads and writes the colour bytes and all of the image.
TEST_F(RawRead, ArgbImprovementTouchesTheColourBytes) {
  recipe.colour = true;
  recipe.depth = 10;
  Open("argbtone");
  Output(24, 2);
  const uint32_t n = kWidth * kHeight;
  const std::vector<uint8_t> neutral = Read(1, n * 3);
  Output(24, 2, 0, 0, 40);
  const std::vector<uint8_t> bgr = Read(1, n * 3);
  ASSERT_NE(neutral, bgr) << "the brightness setting changes nothing";
  Output(24, 3, 0, 0, 40);
  const std::vector<uint8_t> argb = Read(1, n * 4);
  uint32_t bad = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* a = argb.data() + 4 * i;
    const uint8_t* b = bgr.data() + 3 * i;
    if ((a[1] != b[2] || a[2] != b[1] || a[3] != b[0]) && bad++ < 4)
      ADD_FAILURE() << "pixel " << i << ": R G B " << int(a[1]) << " " << int(a[2]) << " " << int(a[3]) << " for "
                    << int(b[2]) << " " << int(b[1]) << " " << int(b[0]);
  }
  EXPECT_EQ(0u, bad);
}

// A type-22 recording of a predefined size (HD_ROI 2, 640 x 360, no free region) holds the
// window of that size's guard deltas; it reads back as its image in B G R.
TEST_F(RawRead, PredefinedSizeOfType22ReadsBack) {
  recipe.cameraType = 22;
  recipe.hdRoi = 2;
  recipe.width = 640;
  recipe.height = 360;
  recipe.depth = 10;
  recipe.colour = true;
  recipe.frameCount = 2;
  Open("hd2");
  ASSERT_FALSE(rec.window.freeRoi);
  ASSERT_GT(rec.window.width, 640u);
  uint32_t cfa = 0, unused = 0;
  ASSERT_EQ(ZR_ERROR_NONE, ZrGetCameraInfo(h, ZR_INFO_CFA_PATTERN, &cfa, &unused));
  const _ZR_SETTINGS s = Output(24, 2);
  ASSERT_EQ(640u, s.RoiWidth);
  ASSERT_EQ(360u, s.RoiHeight);
  const uint32_t bytes = ImageBytes();
  ASSERT_EQ(640u * 360u * 3u, bytes);
  const std::vector<uint8_t> got = Read(1, bytes);
  const std::vector<uint8_t> want = Reference(rawgen::FrameSamples(recipe, 1), rec.window, 10, true, s, cfa, 640, 360);
  const long at = FirstDifference(got, want, 3, false);
  EXPECT_EQ(-1, at) << "pixel " << at / 3 << " byte " << at % 3;
}

// A user table loaded with ZrLoadLookupTable reaches the frames of a recording when the
// settings turn the table on (a constant table makes every sample its value, whatever the
// index scaling), and not while they leave it off.
TEST_F(RawRead, UserLookupTableAppliesToRecordedFrames) {
  recipe.writeLut = false;
  Open("lut");
  std::vector<uint16_t> table(1024, 77);
  ASSERT_EQ(ZR_ERROR_NONE, ZrLoadLookupTable(h, table.data(), uint32_t(table.size())));
  _ZR_SETTINGS s{};
  s.Size = ZR_SETTINGS_SIZE;
  ASSERT_EQ(ZR_ERROR_NONE, ZrReadCameraSettings(h, &s));
  s.Lut = 0;
  ASSERT_EQ(ZR_ERROR_NONE, ZrRefreshCameraSettings(h, &s));
  EXPECT_EQ(rec.frames[0], Read(0, kWidth * kHeight));
  s.Lut = 1;
  ASSERT_EQ(ZR_ERROR_NONE, ZrRefreshCameraSettings(h, &s));
  EXPECT_EQ(std::vector<uint8_t>(kWidth * kHeight, 77), Read(1, kWidth * kHeight));
}

}  // namespace

// ---------------------------------------------------------------------------
// Zoom of recorded frames
// ---------------------------------------------------------------------------

namespace {

// A zoomed read of a recording delivers the whole zoomed image IMAGE_BYTES announces: a
// uniform recorded frame stays uniform over every pixel, at sizes below and above 100 %.
TEST_F(RawRead, ZoomedFramesFillTheAnnouncedSize) {
  const struct {
    bool colour;
    uint32_t format, depth, pct, outW, outH, pixelBytes;
  } cases[] = {
      {false, 0, 8, 50, 32, 8, 1},   {false, 0, 8, 150, 96, 24, 1}, {true, 2, 24, 150, 96, 24, 3},
      {true, 2, 24, 50, 32, 8, 3},   {true, 3, 24, 150, 96, 24, 4},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " at " + std::to_string(c.pct) + " %");
    if (h) {
      ASSERT_EQ(ZR_ERROR_NONE, ZrCloseCamera(h));
      h = nullptr;
    }
    recipe.colour = c.colour;
    Open(("zoom" + std::to_string(n++)).c_str());
    std::vector<uint8_t> frame(kWidth * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x)
        frame[y * kWidth + x] =
            !c.colour ? 77 : (x % 2 == 0 && y % 2 == 0) ? 200 : (x % 2 == 1 && y % 2 == 1) ? 40 : 120;
    FILE* f = std::fopen((rec.folder + "/" + rec.imageFileName).c_str(), "r+b");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(0, fseeko(f, static_cast<off_t>(rec.frameOffsets[0]), SEEK_SET));
    ASSERT_EQ(frame.size(), std::fwrite(frame.data(), 1, frame.size(), f));
    std::fclose(f);

    _ZR_SETTINGS s{};
    s.Size = ZR_SETTINGS_SIZE;
    ASSERT_EQ(ZR_ERROR_NONE, ZrReadCameraSettings(h, &s));
    s.PixDepth = c.depth;
    s.ImgFormat = c.format;
    ASSERT_EQ(ZR_ERROR_NONE, ZrRefreshCameraSettings(h, &s));
    const std::vector<uint8_t> plain = Read(0, kWidth * kHeight * c.pixelBytes);
    s.ResizePct = c.pct;
    ASSERT_EQ(ZR_ERROR_NONE, ZrRefreshCameraSettings(h, &s));
    const uint32_t bytes = ImageBytes();
    ASSERT_EQ(c.outW * c.outH * c.pixelBytes, bytes);
    const std::vector<uint8_t> got = Read(0, bytes);
    uint32_t bad = 0;
    for (uint32_t i = 0; i < c.outW * c.outH; ++i)
      for (uint32_t b = 0; b < c.pixelBytes; ++b)
        if (got[i * c.pixelBytes + b] != plain[b] && bad++ < 4)
          ADD_FAILURE() << "pixel " << i << " byte " << b << ": " << int(got[i * c.pixelBytes + b]) << " for "
                        << int(plain[b]);
    EXPECT_EQ(0u, bad);
  }
}

}  // namespace

// A block applied on another thread while frames are read (as the queue's thread applies a
// queued block) takes effect between frames: once the apply has returned, the frames come in
// its output, and every frame read beside the changes is whole in one of the two outputs. A
// read used to finish, and set back its output format and depth, over a block applied in the
// middle of it, and the frame's buffer check came before its lock.
TEST_F(RawRead, SettingsAppliedBesideReadsTakeEffectBetweenFrames) {
  recipe.colour = true;
  recipe.width = 640;
  recipe.height = 480;
  recipe.frameCount = 2;
  Open("beside");
  const _ZR_SETTINGS grey = Output(8, 0), bgr = Output(24, 2);
  const uint32_t small = uint32_t(recipe.width * recipe.height), large = 3 * small;
  // Each frame in each output, read while nothing else changes the settings.
  std::vector<uint8_t> expected[2][2];
  for (uint32_t k = 0; k < 2; ++k) {
    _ZR_SETTINGS s = grey;
    ASSERT_EQ(ZR_ERROR_NONE, ZrRefreshCameraSettings(h, &s));
    expected[k][0] = Read(k, small);
    s = bgr;
    ASSERT_EQ(ZR_ERROR_NONE, ZrRefreshCameraSettings(h, &s));
    expected[k][1] = Read(k, large);
  }
  ASSERT_NE(expected[0][0], std::vector<uint8_t>(expected[0][1].begin(), expected[0][1].begin() + small));
  static constexpr uint8_t kFill = 0xEE;
  // Frame k read into buf: 0 grey, 1 B G R, 2 buffer too small, -1 anything else; bytes written
  // past the larger output are added to past.
  auto readAs = [&](uint32_t k, std::vector<uint8_t>& buf, int& past) {
    buf.assign(large + 64, kFill);
    const ZR_ERROR r = ZrMemoryReadFrame(h, 0, 0, k, buf.data());
    for (size_t b = large; b < buf.size(); ++b) past += buf[b] != kFill;
    if (r == ZR_ERROR_BUFFER_SMALL) return 2;  // the output grew after the call began
    if (r != ZR_ERROR_NONE) return -1;
    if (std::equal(expected[k][1].begin(), expected[k][1].end(), buf.begin())) return 1;
    const bool restUntouched =
        std::all_of(buf.begin() + small, buf.begin() + large, [](uint8_t v) { return v == kFill; });
    return std::equal(expected[k][0].begin(), expected[k][0].end(), buf.begin()) && restUntouched ? 0 : -1;
  };

  std::mutex m;
  std::condition_variable cv;
  bool paused = false, idle = false, done = false;
  int frames[3] = {}, torn = 0, past = 0;
  std::thread reader([&] {
    std::vector<uint8_t> buf;
    for (uint32_t i = 0;; ++i) {
      {
        std::unique_lock<std::mutex> l(m);
        idle = true;
        cv.notify_all();
        cv.wait(l, [&] { return done || !paused; });
        if (done) return;
        idle = false;
      }
      const int got = readAs(i % 2, buf, past);
      if (got < 0) ++torn;
      else ++frames[got];
    }
  });
  int stale = 0;
  std::vector<uint8_t> buf;
  int checkPast = 0;
  for (int i = 0; i < 40; ++i) {
    // Most often while the reader is in the middle of a frame (a frame takes milliseconds).
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    _ZR_SETTINGS s = i % 2 ? bgr : grey;
    const ZR_ERROR applied = ZrRefreshCameraSettings(h, &s);
    EXPECT_EQ(ZR_ERROR_NONE, applied);
    if (applied != ZR_ERROR_NONE) break;  // the reader is still joined below
    // The reader stops between two of its frames; a frame read now shows the active output.
    {
      std::unique_lock<std::mutex> l(m);
      paused = true;
      cv.wait(l, [&] { return idle; });
    }
    stale += readAs(uint32_t(i) % 2, buf, checkPast) != i % 2;
    {
      std::lock_guard<std::mutex> l(m);
      paused = false;
    }
    cv.notify_all();
  }
  {
    std::lock_guard<std::mutex> l(m);
    done = true;
  }
  cv.notify_all();
  reader.join();
  EXPECT_EQ(0, stale) << "applied blocks whose output a read set back";
  EXPECT_EQ(0, torn) << "frames neither grey nor B G R (" << frames[0] << " grey, " << frames[1] << " B G R)";
  EXPECT_EQ(0, past + checkPast) << "bytes written past the larger output";
}
