// Every recording the generator makes reads back through the driver as the scene it was made
// of: the recordings of each camera type and depth are opened by their folders with
// ZrOpenRawCamera and read with ZrMemoryReadFrame as 8-bit grey and, above 8 bits, as 16-bit
// samples at the recorded depth, and every pixel is compared with the generator's scene itself
// (never with another recording's read-out), so that a generator and a reader that are wrong
// the same way cannot agree. Colour recordings read at these depths deliver their Bayer
// samples. Every frame of every recording is read, in one file and in segment files. The
// driver's own repairs of a frame are part of what is expected: the first and last columns of
// the Kb types (10, 19 and 28, but type 19 of the old design, whose rows carry no dark columns)
// take the third and third-last, the last row of types 11 and 20 takes the third-last row (type
// 11 of the old design also its first row the third and its second-last the fourth-last, type
// 20 of the old design its first row the third), the old-design P types (18-20, 23, 25) as
// opened have their dots repaired (type 19 over its whole sensor rows), types 22 and 24 of the
// old design as opened have their dark-column levelling and dot repair, the first row of type
// 8 the third, and type 1 of revisions 0-1 repeats its second-last row (colour: the third-last,
// keeping the Bayer phase) as the last and blanks the last 20 columns of the sensor. Type 10 of the old design
// sends whole sensor rows, which the host dithers before it corrects them: as opened they are
// levelled by their dark columns and dot-repaired, else their first two and last two rows lose
// the dark level; each pixel may differ from the scene by what the dither explains, no more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ImgImprove.h"
#include "Picwell.h"
#include "RawGen.h"
#include "RawGenWhole.h"
#include "ZirraDrv.h"
#include "rawfile.h"

namespace {

constexpr uint32_t kWidth = 320, kHeight = 120, kFrames = 3, kPerSegment = 2;
constexpr uint32_t kType1SensorWidth = 1280;
// Type 21 of the old design also at a predefined region (256 x 256) and at the sensor's whole
// width, which its real window keeps without extra columns.
constexpr uint32_t kKdPredefinedSide = 256, kKdSensorWidth = 1504;
constexpr uint32_t kOldKbRoiX = 96;  // a region's column on the type-10 sensor (a multiple of 32)

struct Made {
  std::string name;
  rawgen::Recipe recipe;
};

// Dot repair of a monochrome image (colour recordings are not read as opened): every interior
// pixel strictly brighter (darker) than all eight neighbours takes the largest (smallest).
void RepairDots(std::vector<uint16_t>& img, uint32_t w, uint32_t h) {
  const std::vector<uint16_t> in = img;
  for (uint32_t y = 1; y + 1 < h; ++y)
    for (uint32_t x = 1; x + 1 < w; ++x) {
      const uint16_t v = in[size_t(y) * w + x];
      uint16_t lo = 0xFFFF, hi = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (dx || dy) {
            const uint16_t n = in[size_t(y + dy) * w + x + dx];
            lo = std::min(lo, n);
            hi = std::max(hi, n);
          }
      if (v > hi) img[size_t(y) * w + x] = hi;
      if (v < lo) img[size_t(y) * w + x] = lo;
    }
}

// Type 1 of revisions 0-1 over its whole sensor rows, cut to the image: the last row repeats
// the second-last (colour: the third-last), the last 20 columns are blanked, and with the
// host's sensitivity correction on (dots) the dot repair follows.
std::vector<uint16_t> ExpectedType1Rows(const rawgen::Recipe& r, uint32_t k, bool dots) {
  const uint32_t W = rawgen::SourceWindow(r).width, h = r.height;
  std::vector<uint16_t> rows(size_t(W) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < W; ++x)
      rows[size_t(y) * W + x] = x + 20 >= W ? 0 : rawgen::SceneSample(r, k, x, y + 1 < h ? y : h - (r.colour ? 3 : 2));
  if (dots) RepairDots(rows, W, h);
  std::vector<uint16_t> img(size_t(r.width) * h);
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(&img[size_t(y) * r.width], &rows[size_t(y) * W], r.width * 2);
  return img;
}

// Types 22 and 24 of the old design with the host's corrections on (as opened): the window
// without its dark columns and the two columns after them, every sample levelled by the
// dark-column correction to v + 192 less the row's dark level, the dot repair over that whole
// window (the image's edges lie inside it), then the image cut out.
std::vector<uint16_t> ExpectedOldKeKfLevelled(const rawgen::Recipe& r, uint32_t k) {
  constexpr uint32_t kStripped = 34;
  const rawgen::Window win = rawgen::SourceWindow(r);
  const uint32_t W = win.width - kStripped, H = win.height;
  std::vector<uint16_t> rows(size_t(W) * H);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      const uint32_t v = rawgen::SceneSample(r, k, int64_t(x + kStripped) - win.x, int64_t(y) - win.y);
      rows[size_t(y) * W + x] = uint16_t(std::min<uint32_t>(v + 192u - rawgen::DarkLevel(r), 1023u));
    }
  RepairDots(rows, W, H);
  std::vector<uint16_t> img(size_t(r.width) * r.height);
  for (uint32_t y = 0; y < r.height; ++y)
    std::memcpy(&img[size_t(y) * r.width], &rows[size_t(y + win.y) * W + win.x - kStripped], r.width * 2);
  return img;
}

// Types 21 and 19 of the old design with the host's corrections on (as opened): the dot repair
// over the whole window (type 21: its real window, extra columns around the image; type 19:
// whole sensor rows), then the image cut out.
std::vector<uint16_t> ExpectedWindowRepaired(const rawgen::Recipe& r, uint32_t k) {
  const rawgen::Window win = rawgen::SourceWindow(r);
  std::vector<uint16_t> rows = rawgen::FrameSamples(r, k);
  RepairDots(rows, win.width, win.height);
  std::vector<uint16_t> img(size_t(r.width) * r.height);
  for (uint32_t y = 0; y < r.height; ++y)
    std::memcpy(&img[size_t(y) * r.width], &rows[size_t(y + win.y) * win.width + win.x], r.width * 2);
  return img;
}

// The scene's image as the driver delivers it: samples at out bits (8: the recorded samples
// shifted down), with the driver's repairs of the camera type (dots: the host's sensitivity
// correction is on).
std::vector<uint16_t> Expected(const rawgen::Recipe& r, uint32_t k, uint32_t outBits, bool dots = false) {
  std::vector<uint16_t> img =
      r.cameraType == 1 && r.revision <= 1 ? ExpectedType1Rows(r, k, dots) : rawgen::ImageSamples(r, k);
  const uint32_t w = r.width, h = r.height, t = r.cameraType;
  auto copyRow = [&](uint32_t to, uint32_t from) { std::memcpy(&img[size_t(to) * w], &img[size_t(from) * w], w * 2); };
  if (t == 11 || t == 20) copyRow(h - 1, h - 3);
  // So has type 20 of the old design its first row, from row 2.
  if (t == 20 && !r.newDesign) copyRow(0, 2);
  // Type 11 of the old design, whose frame has no dark columns, has its edge rows repaired:
  // row 0 from row 2, the last two rows from the two before them.
  if (t == 11 && !r.newDesign) copyRow(0, 2), copyRow(h - 2, h - 4), copyRow(h - 1, h - 3);
  if (dots && (t == 9 || t == 11 || (RawIsCompressed(t, r.newDesign) && t != 19)) && !r.newDesign)
    RepairDots(img, w, h);
  if (dots && (t == 22 || t == 24) && !r.newDesign) img = ExpectedOldKeKfLevelled(r, k);
  if (dots && t == 21 && !r.newDesign) img = ExpectedWindowRepaired(r, k);
  // Type 19 of the old design repairs the dots of its whole sensor rows (the image from their
  // first column).
  if (dots && t == 19 && !r.newDesign) img = ExpectedWindowRepaired(r, k);
  for (uint16_t& v : img) v = uint16_t(v >> (r.depth - outBits));
  // (Type 19 of the old design sends whole sensor rows without dark columns: no edge repair.)
  if (t == 10 || (t == 19 && r.newDesign) || t == 28)
    for (uint32_t y = 0; y < h; ++y) {
      img[size_t(y) * w] = img[size_t(y) * w + 2];
      img[size_t(y) * w + w - 1] = img[size_t(y) * w + w - 3];
    }
  if (t == 8) copyRow(0, 2);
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

// Pixels of a scaled window's read-out (got, samples at outBits) further from the scene
// than the interpolation allows: the ramp rises by 20 levels a pixel (at 8 bits about one)
// and a read-out may lie up to a pixel off it. Pixels within 3 of a wrap of the ramp are
// left out, and so are the first rows of a window with dark rows above the image, which the
// cubic interpolation (two real rows either side) blends with them; at least 3 in 4 of the
// others are compared.
uint32_t ScaledDifferences(const std::vector<uint8_t>& got, const rawgen::Recipe& r, uint32_t k, uint32_t outBits,
                           uint32_t bytesPerSample) {
  const uint32_t shift = r.depth - outBits;
  const int64_t tolerance = std::max<int64_t>(2, r.depth == 8 ? 2 : (20 >> shift) + 1);
  const uint32_t firstRow = rawgen::SourceWindow(r).darkRows ? 4 : 0;
  // A colour mosaic is interpolated before it is scaled, which reaches further; its wraps are
  // looked for on the same filter site.
  const int reach = r.colour ? 6 : 3;
  const int span = r.depth == 8 ? 8 * reach / 3 : 50 * reach;
  uint32_t bad = 0, compared = 0;
  for (uint32_t y = firstRow; y < r.height; ++y)
    for (uint32_t x = 0; x < r.width; ++x) {
      int lo = 0xFFFF, hi = 0;
      for (int d = -reach; d <= reach; d += 2 * reach)
        for (int e = -reach; e <= reach; e += 2 * reach) {
          const int v = rawgen::SceneSample(r, k, int64_t(x) + d, int64_t(y) + e);
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      const int centre = rawgen::SceneSample(r, k, x, y);
      if (hi - lo > span || centre < lo || centre > hi) continue;  // near a wrap
      ++compared;
      const size_t i = size_t(y) * r.width + x;
      int64_t v = got[i * bytesPerSample];
      if (bytesPerSample == 2) v |= int64_t(got[i * 2 + 1]) << 8;
      const int64_t want = centre >> shift;
      if (std::llabs(v - want) > tolerance && bad++ < 3)
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << v << " for " << want;
    }
  EXPECT_GE(compared * 4, r.width * (r.height - firstRow) * 3) << "too few pixels compared";
  return bad;
}

// How far the host's dither of 8-bit Kb-style samples may move a sample of value v: down by
// up to DitherLoss(v), up by up to DitherGain(v).
uint32_t DitherLoss(uint32_t v) {
  switch (v) {
    case 0x60: case 0x80: case 0x90: return 1;
    case 0xA0: case 0xC0: case 0xD0: case 0xE0: return 4;
    case 0xF0: return 2;
    default: return 0;
  }
}
uint32_t DitherGain(uint32_t v) { return v == 0x0F || v == 0x1F ? 1 : 0; }

// Type 10 of the old design: whole sensor rows, the image from sensor column RoiX. As opened (the
// host's corrections on) every sample is levelled by the dark-column correction to v + 32 less
// the row's dark level, at most 255, and the dot repair follows; without the corrections the
// first two and last two rows lose the dark level (at least 0). Either way the first sample of
// each sensor row takes the third and the last the third-last. The host dithers the samples
// first (a random step), so each pixel may lie below and above the scene as the dither of the
// samples it was made of explains (the dot repair takes a neighbour's value: its 3 x 3
// neighbourhood) and no further. Pixels outside that are counted.
uint32_t OldKbDifferences(const std::vector<uint8_t>& got, const rawgen::Recipe& r, uint32_t k, bool asOpened) {
  const rawgen::Window win = rawgen::SourceWindow(r);
  const uint32_t W = win.width - win.darkCols - win.darkColsAfter, h = r.height;
  const int dark = rawgen::DarkLevel(r);
  std::vector<uint16_t> rows(size_t(W) * h), below(rows.size()), above(rows.size());
  for (uint32_t y = 0; y < h; ++y) {
    const bool edge = y < 2 || y + 2 >= h;
    for (uint32_t x = 0; x < W; ++x) {
      const uint32_t from = x == 0 ? 2 : x + 1 == W ? W - 3 : x;
      const int v = rawgen::SceneSample(r, k, int64_t(from) - r.roiX, y);
      const size_t i = size_t(y) * W + x;
      rows[i] = uint16_t(asOpened ? std::min(255, v + 32 - dark) : edge ? std::max(0, v - dark) : v);
      below[i] = uint16_t(DitherLoss(uint32_t(v)));
      above[i] = uint16_t(DitherGain(uint32_t(v)));
    }
  }
  if (asOpened) {
    RepairDots(rows, W, h);
    const std::vector<uint16_t> b0 = below, a0 = above;
    for (uint32_t y = 1; y + 1 < h; ++y)
      for (uint32_t x = 1; x + 1 < W; ++x)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const size_t n = size_t(y + dy) * W + x + dx, i = size_t(y) * W + x;
            below[i] = std::max(below[i], b0[n]);
            above[i] = std::max(above[i], a0[n]);
          }
  }
  uint32_t bad = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < r.width; ++x) {
      const size_t i = size_t(y) * W + r.roiX + x;
      const int v = got[size_t(y) * r.width + x], want = rows[i];
      if ((v < want - below[i] || v > want + above[i]) && bad++ < 3)
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << v << " for " << want << " (dither -" << below[i]
                      << " +" << above[i] << ")";
    }
  return bad;
}

// Pixels where the read-out differs from the scene as the driver delivers it (the scene of the
// samples the recording holds, which may be deeper than its settings name).
uint32_t Compare(const std::vector<uint8_t>& got, const rawgen::Recipe& recorded, uint32_t k, uint32_t outBits,
                 uint32_t bytesPerSample, bool dots = false) {
  const rawgen::Recipe r = rawgen::SampleRecipe(recorded);
  if (rawgen::SourceWindow(r).scaled) return ScaledDifferences(got, r, k, outBits, bytesPerSample);
  if (r.cameraType == 10 && !r.newDesign && outBits == 8) return OldKbDifferences(got, r, k, dots);
  return Differences(got, Expected(r, k, outBits, dots), bytesPerSample, r.width);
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

  // Every camera type, design and depth the generator makes, grey and colour, in one file
  // and split into segment files (the last one shorter). Type 1 also by revision (two group
  // layouts) and at the whole sensor width (its last columns blanked on revisions 0-1); type
  // 10 of the old design, whose rows span the sensor, also with the image further along them.
  void MakeAll() {
    for (uint32_t type = 1; type <= 32; ++type)
      for (uint32_t nd : {1u, 0u})
        for (uint32_t depth : {8u, 10u, 12u})
          for (bool colour : {false, true})
            for (uint32_t revision : {0u, 2u})
              for (uint32_t width : {kWidth, kType1SensorWidth, kKdPredefinedSide, kKdSensorWidth})
                for (uint32_t roiX : {0u, kOldKbRoiX})
                  for (uint32_t perSegment : {0u, kPerSegment}) {
            const bool oldKd = type == 21 && !nd;
            if (width != kWidth && !(type == 1 && width == kType1SensorWidth) &&
                !(oldKd && (width == kKdPredefinedSide || width == kKdSensorWidth)))
              continue;
            if (type != 1 && revision != 0) continue;
            if (roiX && (type != 10 || nd)) continue;
            rawgen::Recipe r;
            r.cameraType = type;
            r.newDesign = nd;
            r.depth = depth;
            r.colour = colour;
            // The sensors of types 2-8, 10 and of the TW types 15-17 (images in 512 x 144
            // steps) have their model's filter phase.
            const bool tw = type >= 15 && type <= 17;
            const bool fixedPhase = (type >= 2 && type <= 8) || type == 10 || tw;
            r.bayerPattern = !colour ? 0 : fixedPhase ? rawgen::whole::ModelBayerPattern(type) : type % 4;
            r.revision = revision;
            r.roiX = roiX;
            r.width = tw ? 512 : width;
            r.height = tw ? 288 : width == kKdPredefinedSide ? kKdPredefinedSide : kHeight;
            r.frameCount = kFrames;
            r.framesPerSegment = perSegment;
            r.seed = type * 7 + depth;
            r.serial = 5000 + uint32_t(made.size());
            // Recorded without host filters or host corrections (background subtraction,
            // sensitivity, digital gain), so that the frames read as opened are the scene.
            // A camera that sends a scaled window keeps its dark columns out of the image.
            const uint32_t dkCol = type == 31 || type == 26 || type == 30 ? 1 : 0;
            r.editHeader = [dkCol](_RAW_FILE_HEADER& hd) {
              _CAMERA_SETTINGS& st = hd.CameraFile.Settings;
              st.GaussFlt = st.Sharpen = 0;
              st.NoiseRed = st.NoiseSens = st.Gain = 0;
              st.NoiseDkCol = dkCol;
            };
            if (!rawgen::Refusal(r).empty()) continue;
            const std::string name = "t" + std::to_string(type) + (nd ? "n" : "o") + std::to_string(depth) +
                                     (colour ? "c" : "m") + "r" + std::to_string(revision) + "w" +
                                     std::to_string(width) + (roiX ? "x" + std::to_string(roiX) : "") +
                                     (perSegment ? "s" : "");
            r.folder = root + "/" + name;
            std::string error;
            ASSERT_TRUE(rawgen::Write(r, nullptr, &error)) << name << ": " << error;
            made.push_back({name, r});
          }
  }
};

TEST_F(RawScene, EveryGeneratedTypeAndDepthReadsBackAsItsScene) {
  MakeAll();
  // Among them the types whose frames carry more than the image.
  for (uint32_t t : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 10u, 12u, 13u, 14u, 15u, 16u, 17u, 21u, 22u, 24u, 26u, 30u,
                     31u}) {
    bool found = false;
    for (const Made& m : made) found |= m.recipe.cameraType == t;
    EXPECT_TRUE(found) << "type " << t << " is not generated";
  }
  // And the old-design types whose frames carry their dark columns or extra columns, and
  // those whose recordings hold compressed frame records, each in segment files too.
  for (uint32_t t : {10u, 18u, 19u, 20u, 21u, 22u, 23u, 24u, 25u}) {
    bool found = false, split = false;
    for (const Made& m : made)
      if (m.recipe.cameraType == t && !m.recipe.newDesign) found = true, split |= m.recipe.framesPerSegment != 0;
    EXPECT_TRUE(found && split) << "type " << t << " of the old design is not generated in one file and split";
  }
  // More recordings than one listing holds: each is opened by its folder.
  for (const Made& m : made) {
    const rawgen::Recipe& r = m.recipe;
    SCOPED_TRACE(m.name);
    ZR_HANDLE h = nullptr;
    ASSERT_EQ(ZR_ERROR_NONE, ZrOpenRawCamera(r.folder.c_str(), &h));
    const uint32_t n = r.width * r.height;

    // Straight after the open a grey recording is read at its recorded depth. The host's
    // noise reduction and sensitivity correction are on then (a recording does not report
    // them), which on type 1 of revisions 0-1 and types 9 and 11 of the old design repairs
    // dots.
    if (!r.colour) {
      const uint32_t bps = r.depth > 8 ? 2 : 1;
      for (uint32_t k = 0; k < r.frameCount; ++k) {
        std::vector<uint8_t> got(size_t(n) * bps);
        ASSERT_EQ(ZR_ERROR_NONE, ZrMemoryReadFrame(h, 0, 0, k, got.data())) << "as opened, frame " << k;
        EXPECT_EQ(0u, Compare(got, r, k, r.depth, bps, true)) << "as opened, frame " << k;
      }
    }

    // 8-bit grey, and 16-bit samples at the recorded depth, without host filters.
    struct Output {
      uint32_t pixDepth, format, bytesPerSample;
    };
    // The older types (1-8) deliver 8 bits but in double-exposure modes.
    std::vector<Output> outputs{{8, 0, 1}};
    const uint32_t sampleDepth = rawgen::SampleRecipe(r).depth;
    if (sampleDepth > 8 && r.cameraType > 8) outputs.push_back({sampleDepth, 1, 2});
    for (const Output& o : outputs) {
      SCOPED_TRACE("output depth " + std::to_string(o.pixDepth));
      _ZR_SETTINGS s{};
      s.Size = ZR_SETTINGS_SIZE;
      ASSERT_EQ(ZR_ERROR_NONE, ZrReadCameraSettings(h, &s));
      s.PixDepth = o.pixDepth;
      s.ImgFormat = o.format;
      s.GaussFlt = s.Sharpen = 0;
      s.NoiseRed = s.NoiseSens = s.Gain = 0;
      s.NoiseDkCol = rawgen::SourceWindow(r).scaled ? 1 : 0;
      ASSERT_EQ(ZR_ERROR_NONE, ZrRefreshCameraSettings(h, &s));
      // The refresh keeps the depth within the sensor's: samples come at that depth.
      ASSERT_EQ(o.format, s.ImgFormat);
      ASSERT_LE(s.PixDepth, o.pixDepth);
      ASSERT_GE(s.PixDepth, 8u);
      uint32_t bytes = 0;
      ASSERT_EQ(ZR_ERROR_NONE, ZrGetParameter(h, &s, ZR_PARAM_IMAGE_BYTES, &bytes));
      ASSERT_EQ(n * o.bytesPerSample, bytes);
      // Every frame, the last first: each segment file is opened from either side.
      for (uint32_t k = r.frameCount; k-- > 0;) {
        std::vector<uint8_t> got(bytes);
        ASSERT_EQ(ZR_ERROR_NONE, ZrMemoryReadFrame(h, 0, 0, k, got.data())) << "frame " << k;
        EXPECT_EQ(0u, Compare(got, r, k, s.PixDepth, o.bytesPerSample)) << "frame " << k;
      }
    }
    EXPECT_EQ(ZR_ERROR_NONE, ZrCloseCamera(h));
  }
}

// Recordings of 30 full-size frames, in one file and in two segment files of 15, read to
// their last frame as 8-bit grey, every frame its scene: the old-design P cameras' frame
// records (each as long as the frame the camera sends, the last ones ending with the file)
// and the text-protocol cameras' images with their border records.
TEST_F(RawScene, FullSizeRecordingsReadToTheirLastFrame) {
  constexpr uint32_t kLongFrames = 30, kHalf = 15;
  // The P types at both output depths, in colour at one (the records are as long either way).
  struct Kind {
    uint32_t type, depth;
    bool colour;
  };
  std::vector<Kind> kinds;
  for (uint32_t t : {18u, 19u, 20u, 23u, 25u})
    kinds.insert(kinds.end(), {{t, 8, false}, {t, 10, false}, {t, 10, true}});
  for (uint32_t t : {12u, 13u, 14u}) kinds.insert(kinds.end(), {{t, 8, false}, {t, 8, true}});
  for (const Kind& kind : kinds)
    for (uint32_t perSegment : {0u, kHalf}) {
      rawgen::Recipe r;
      r.cameraType = kind.type;
      r.newDesign = 0;
      r.depth = kind.depth;
      r.colour = kind.colour;
      r.bayerPattern = kind.colour ? kind.type % 4 : 0;
      r.width = 640;
      r.height = 480;
      r.frameCount = kLongFrames;
      r.framesPerSegment = perSegment;
      r.seed = kind.type + kind.depth;
      r.editHeader = [](_RAW_FILE_HEADER& hd) {
        _CAMERA_SETTINGS& st = hd.CameraFile.Settings;
        st.GaussFlt = st.Sharpen = 0;
        st.NoiseRed = st.NoiseSens = st.Gain = 0;
        st.NoiseDkCol = 0;
      };
      const std::string name = "long" + std::to_string(kind.type) + "d" + std::to_string(kind.depth) +
                               (kind.colour ? "c" : "m") + (perSegment ? "s" : "");
      SCOPED_TRACE(name);
      r.folder = root + "/" + name;
      std::string error;
      ASSERT_TRUE(rawgen::Write(r, nullptr, &error)) << error;
      ZR_HANDLE h = nullptr;
      ASSERT_EQ(ZR_ERROR_NONE, ZrOpenRawCamera(r.folder.c_str(), &h));
      _ZR_SETTINGS s{};
      s.Size = ZR_SETTINGS_SIZE;
      ASSERT_EQ(ZR_ERROR_NONE, ZrReadCameraSettings(h, &s));
      s.PixDepth = 8;
      s.ImgFormat = 0;
      s.GaussFlt = s.Sharpen = 0;
      s.NoiseRed = s.NoiseSens = s.Gain = 0;
      s.NoiseDkCol = 0;
      ASSERT_EQ(ZR_ERROR_NONE, ZrRefreshCameraSettings(h, &s));
      std::vector<uint8_t> got(size_t(r.width) * r.height);
      for (uint32_t k = 0; k < kLongFrames; ++k) {
        ASSERT_EQ(ZR_ERROR_NONE, ZrMemoryReadFrame(h, 0, 0, k, got.data())) << "frame " << k;
        EXPECT_EQ(0u, Compare(got, r, k, 8, 1)) << "frame " << k;
      }
      EXPECT_EQ(ZR_ERROR_NONE, ZrCloseCamera(h));
      rawgen::RemoveTree(r.folder);
    }
}

// The scene is a ramp at every depth: along a 640-column row an 8-bit scene wraps no more
// often than a 12-bit one and rises by at most one level a column between its wraps, so
// that an 8-bit recording shows the picture of a deeper one rather than fine stripes.
TEST(RawSceneRamp, EightBitSceneIsTheRampOfTheDeeperOnes) {
  auto wraps = [](uint32_t depth, uint32_t y, uint32_t* largestRise) {
    rawgen::Recipe r;
    r.depth = depth;
    r.width = 640;
    r.height = 480;
    uint32_t n = 0;
    *largestRise = 0;
    for (int64_t x = 0; x + 1 < 640; ++x) {
      const uint16_t a = rawgen::SceneSample(r, 1, x, y), b = rawgen::SceneSample(r, 1, x + 1, y);
      if (b < a) ++n;
      else *largestRise = std::max<uint32_t>(*largestRise, b - a);
    }
    return n;
  };
  for (uint32_t y : {0u, 100u, 479u}) {
    SCOPED_TRACE("row " + std::to_string(y));
    uint32_t rise8 = 0, rise12 = 0;
    const uint32_t wraps8 = wraps(8, y, &rise8), wraps12 = wraps(12, y, &rise12);
    EXPECT_LE(wraps8, wraps12);
    EXPECT_LE(rise8, 1u);
    EXPECT_GT(rise12, 0u);
  }
}

// The generator refuses what it cannot make as the camera sends it, with the reason.
TEST(RawSceneRefusal, TypesTheGeneratorCannotMakeAreRefused) {
  const struct {
    uint32_t type, newDesign, depth, width, height, roiX;
  } refused[] = {{21, 1, 10, 320, 120}, {21, 1, 8, 1600, 1200}, {26, 1, 9, 320, 120}, {1, 0, 8, 320, 120},
                 {21, 0, 8, 320, 120},  {21, 0, 12, 328, 120},  {21, 0, 12, 320, 124}, {21, 0, 12, 1504, 1136},
                 {4, 0, 10, 320, 120},  {4, 1, 8, 320, 120},    {15, 0, 8, 320, 144}, {13, 0, 8, 760, 120},
                 {9, 0, 8, 320, 120},   {22, 1, 9, 320, 120},   {22, 0, 8, 320, 120}, {24, 0, 12, 320, 120},
                 {10, 0, 10, 320, 120}, {10, 0, 12, 320, 120},  {10, 0, 8, 1032, 120}, {10, 0, 8, 960, 120, 96},
                 {9, 1, 10, 320, 120, 96}};
  const std::string root = rawgen::TempFolder("rawrefuse");
  for (const auto& c : refused) {
    rawgen::Recipe r;
    r.cameraType = c.type;
    r.newDesign = c.newDesign;
    r.depth = c.depth;
    r.width = c.width;
    r.height = c.height;
    r.roiX = c.roiX;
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
// camera having no registers for their settings write, and their frames read (the contents
// of type 1 are checked above). The record of a type-9 recording is changed.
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
    std::vector<uint8_t> got(bytes);
    EXPECT_EQ(ZR_ERROR_NONE, ZrMemoryReadFrame(h, 0, 0, 1, got.data()));
    EXPECT_EQ(ZR_ERROR_NONE, ZrCloseCamera(h));
  }
}

}  // namespace

namespace {

// Type 21 records its real window: the image centred in it, with 32 extra columns (16 either
// side). The old design's camera sends that window live as well, and the host converts and
// improves the image alone, so a recording read with smoothing or sharpening on gives the
// image filtered by itself: its edge columns are not blended with the extra columns. The new
// design's recording is improved over its whole window, then the image is cut out of it. The
// frames hold textured samples (a linear ramp comes out of these filters unchanged), and
// every pixel is compared with the library's filter applied to the image or to the window.
TEST_F(RawScene, KdRecordingIsImprovedOverWhatItsCameraSendsLive) {
  constexpr uint32_t kBits = 12;
  const struct Filter {
    const char* name;
    uint32_t gauss, sharpen;
  } filters[] = {{"none", 0, 0}, {"smoothing", 4, 0}, {"sharpening", 0, 5}, {"both", 8, 10}};
  for (uint32_t nd : {0u, 1u}) {
    SCOPED_TRACE(nd ? "new design" : "old design");
    rawgen::Recipe r;
    r.cameraType = 21;
    r.newDesign = nd;
    r.depth = kBits;
    r.width = kWidth;
    r.height = kHeight;
    r.frameCount = 2;
    r.folder = root + (nd ? "/kdnew" : "/kdold");
    r.editHeader = [](_RAW_FILE_HEADER& hd) {
      _CAMERA_SETTINGS& st = hd.CameraFile.Settings;
      st.GaussFlt = st.Sharpen = 0;
      st.NoiseRed = st.NoiseSens = st.Gain = 0;
      st.NoiseDkCol = 0;
    };
    rawgen::Recording rec;
    std::string error;
    ASSERT_TRUE(rawgen::Write(r, &rec, &error)) << error;
    const rawgen::Window win = rec.window;
    ASSERT_EQ(kWidth + 32, win.width);
    ASSERT_EQ(16u, win.x);

    // Frame 0 becomes a window of pseudo-random samples, stored as the camera sends them.
    std::vector<uint16_t> window(size_t(win.width) * win.height);
    uint32_t state = 12345;
    for (uint16_t& v : window) {
      state = state * 1103515245u + 12345u;
      v = uint16_t((state >> 16) & ((1u << kBits) - 1));
    }
    const std::vector<uint8_t> bytes = rawgen::PackFrame(r, window);
    ASSERT_EQ(rec.frames[0].size(), bytes.size());
    const std::string file = r.folder + "/" + rec.imageFileName;
    std::vector<uint8_t> stored;
    ASSERT_TRUE(rawgen::ReadWholeFile(file, &stored));
    ASSERT_LE(rec.frameOffsets[0] + bytes.size(), stored.size());
    std::memcpy(stored.data() + rec.frameOffsets[0], bytes.data(), bytes.size());
    ASSERT_TRUE(rawgen::WriteWholeFile(file, stored));

    ZR_HANDLE h = nullptr;
    ASSERT_EQ(ZR_ERROR_NONE, ZrOpenRawCamera(r.folder.c_str(), &h));
    for (const Filter& f : filters) {
      SCOPED_TRACE(f.name);
      _ZR_SETTINGS s{};
      s.Size = ZR_SETTINGS_SIZE;
      ASSERT_EQ(ZR_ERROR_NONE, ZrReadCameraSettings(h, &s));
      s.PixDepth = kBits;
      s.ImgFormat = 1;
      s.GaussFlt = f.gauss;
      s.Sharpen = f.sharpen;
      s.NoiseRed = s.NoiseSens = s.Gain = 0;
      s.NoiseDkCol = 0;
      ASSERT_EQ(ZR_ERROR_NONE, ZrRefreshCameraSettings(h, &s));
      ASSERT_EQ(kBits, s.PixDepth);
      ASSERT_EQ(f.gauss, s.GaussFlt);
      ASSERT_EQ(f.sharpen, s.Sharpen);
      std::vector<uint8_t> got(size_t(kWidth) * kHeight * 2);
      ASSERT_EQ(ZR_ERROR_NONE, ZrMemoryReadFrame(h, 0, 0, 0, got.data()));

      // What the host filters: the image alone (old design) or the whole window (new).
      const uint32_t fw = nd ? win.width : kWidth, fh = win.height, fx = nd ? 0 : win.x;
      std::vector<uint16_t> img(size_t(fw) * fh);
      for (uint32_t y = 0; y < fh; ++y)
        std::memcpy(&img[size_t(y) * fw], &window[size_t(y) * win.width + fx], fw * 2);
      if (f.gauss) {
        const std::vector<uint16_t> in = img;
        GaussianFilter(in.data(), img.data(), int(fw), int(fh), int(kBits), int(f.gauss));
      }
      if (f.sharpen) {
        const std::vector<uint16_t> in = img;
        Sharpen(int(fw), int(fh), int(kBits), int(f.sharpen), int(s.SharpenThr), in.data(), img.data(), 2);
      }
      std::vector<uint16_t> want(size_t(kWidth) * kHeight);
      for (uint32_t y = 0; y < kHeight; ++y)
        std::memcpy(&want[size_t(y) * kWidth], &img[size_t(y) * fw + win.x - fx], kWidth * 2);
      EXPECT_EQ(0u, Differences(got, want, 2, kWidth));
    }

    // With 2 x 2 binning the extra columns stay unbinned around the image: the read-out is
    // the image alone binned by the library.
    {
      SCOPED_TRACE("binned");
      _ZR_SETTINGS s{};
      s.Size = ZR_SETTINGS_SIZE;
      ASSERT_EQ(ZR_ERROR_NONE, ZrReadCameraSettings(h, &s));
      s.PixDepth = kBits;
      s.ImgFormat = 1;
      s.GaussFlt = s.Sharpen = 0;
      s.NoiseRed = s.NoiseSens = s.Gain = s.PixGain = 0;
      s.NoiseDkCol = 0;
      s.Binning = 1;
      s.RoiWidth = kWidth / 2;
      s.RoiHeight = kHeight / 2;
      ASSERT_EQ(ZR_ERROR_NONE, ZrRefreshCameraSettings(h, &s));
      ASSERT_EQ(1u, s.Binning);
      ASSERT_EQ(kWidth / 2, s.RoiWidth);
      const uint32_t bw = kWidth / 2, bh = kHeight / 2;
      std::vector<uint8_t> got(size_t(bw) * bh * 2);
      ASSERT_EQ(ZR_ERROR_NONE, ZrMemoryReadFrame(h, 0, 0, 0, got.data()));
      std::vector<uint16_t> img(size_t(kWidth) * kHeight), want(size_t(bw) * bh);
      for (uint32_t y = 0; y < kHeight; ++y)
        std::memcpy(&img[size_t(y) * kWidth], &window[size_t(y) * win.width + win.x], kWidth * 2);
      constexpr uint32_t kRefCamera = 0x7E57;  // the image library's slot for the reference
      ASSERT_EQ(1, ImgInitialize(kRefCamera, kWidth, kHeight, 0));
      ASSERT_EQ(1, ImgConvert16(kRefCamera, 1, s.CiThr * 256 + s.CiMode, 0, 1, kBits, 0, kWidth, kHeight, 0, 0, bw, bh,
                                img.data(), want.data(), kBits, 0));
      EXPECT_EQ(0u, Differences(got, want, 2, bw));
    }
    EXPECT_EQ(ZR_ERROR_NONE, ZrCloseCamera(h));
  }
}

}  // namespace
