// The demosaic frame: site kinds, the kit grid, the working buffer with its margin, and methods
// 0 and 2 against references written from their rules, including the frame's border, and the
// direct rows of methods 2 and 7 against their working-buffer route.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Demosaic.h"
#include "DemosaicHarness.h"
#include "DemosaicInHouse.h"
#include "DemosaicKernels.h"
#include "Parallel.h"
#include "Picwell.h"

using namespace picwell;

namespace {

constexpr uint32_t kCam = 77;

class DemosaicFrameTest : public testing::Test {
 protected:
  void SetUp() override {
    ImgLoadDriver();
    ASSERT_EQ(ImgInitialize(kCam, 96, 64), 1);
  }
  void TearDown() override { ImgUnloadDriver(); }
};

// Region pixel index with replication at a distance of two (regions of two or more pixels).
int Rep(int i, int n) { return i < 0 ? i + 2 : (i >= n ? i - 2 : i); }

// Bilinear result written from the method's rules: prepared samples (measured, interior greens
// smoothed from the source), margin by replication, then the neighbour means.
std::vector<uint32_t> ReferenceBilinear(const std::vector<uint16_t>& src, uint32_t width, uint32_t bayer, uint32_t b,
                                        uint32_t x, uint32_t y, int W, int H) {
  auto s = [&](int r, int c) -> uint32_t { return src[static_cast<size_t>(r) * width + b * x + c]; };
  auto ch = [&](int r, int c) { return pwtest::SiteChannel(bayer, b, x, y, static_cast<uint32_t>(r + 4), static_cast<uint32_t>(c + 4)); };
  // Phases of r + 4 equal those of r: the +4 keeps the argument unsigned for margin pixels.
  auto prepared = [&](int r, int c, uint32_t k) -> uint32_t {
    r = Rep(r, H), c = Rep(c, W);
    if (ch(r, c) != k) return 0;
    if (k != 1 || r == 0 || c == 0 || r == H - 1 || c == W - 1) return s(r, c);
    return (4 * s(r, c) + s(r - 1, c - 1) + s(r - 1, c + 1) + s(r + 1, c - 1) + s(r + 1, c + 1)) / 8;
  };
  std::vector<uint32_t> out(static_cast<size_t>(W) * H * 3);
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) {
      uint32_t* o = &out[(static_cast<size_t>(r) * W + c) * 3];
      const uint32_t k = ch(r, c);
      for (uint32_t q = 0; q < 3; ++q) o[q] = prepared(r, c, q);
      const uint32_t cross = prepared(r, c - 1, 1) + prepared(r, c + 1, 1) + prepared(r - 1, c, 1) + prepared(r + 1, c, 1);
      if (k != 1) {
        const uint32_t other = 2 - k;
        o[1] = cross / 4;
        o[other] = (prepared(r - 1, c - 1, other) + prepared(r - 1, c + 1, other) + prepared(r + 1, c - 1, other) +
                    prepared(r + 1, c + 1, other)) / 4;
      } else {
        const uint32_t hk = ch(r, c + 1), vk = ch(r + 1, c);
        o[hk] = (prepared(r, c - 1, hk) + prepared(r, c + 1, hk)) / 2;
        o[vk] = (prepared(r - 1, c, vk) + prepared(r + 1, c, vk)) / 2;
      }
    }
  return out;
}

// Nearest-neighbour result from its rule: each colour from the pixel's 2 x 2 cell of the source
// grid (cells aligned to source column 0 and the region's first row), green from its own row.
std::vector<uint32_t> ReferenceNearest(const std::vector<uint16_t>& src, uint32_t width, uint32_t bayer, uint32_t b,
                                       uint32_t x, uint32_t y, int W, int H) {
  auto colour = [&](int i, int j) { return pwtest::SiteChannel(bayer, b, 0, y, static_cast<uint32_t>(i), static_cast<uint32_t>(j)); };
  auto partner = [](int i, int n) { int p = i ^ 1; if (p >= n) p = i - 1; return p < 0 ? i : p; };
  std::vector<uint32_t> out(static_cast<size_t>(W) * H * 3);
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) {
      const int j = static_cast<int>(b * x) + c;
      const int rp = partner(r, H), jp = partner(j, static_cast<int>(width));
      uint32_t* o = &out[(static_cast<size_t>(r) * W + c) * 3];
      const auto v = [&](int i, int jj) -> uint32_t { return src[static_cast<size_t>(i) * width + jj]; };
      o[0] = o[1] = o[2] = v(r, j);  // a colour the cell lacks (one-row image) keeps the own value
      o[colour(rp, jp)] = v(rp, jp);
      o[colour(rp, j)] = v(rp, j);
      o[colour(r, jp)] = v(r, jp);
      o[colour(r, j)] = v(r, j);
    }
  return out;
}

std::vector<uint16_t> RandomFrame(size_t n, uint32_t bits, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<uint32_t> d(0, (1u << bits) - 1);
  std::vector<uint16_t> v(n);
  for (auto& s : v) s = static_cast<uint16_t>(d(rng));
  return v;
}

}  // namespace

TEST(DemosaicPhase, SiteKindsAndKitGrid) {
  EXPECT_EQ(SiteKind(0, 1, 0, 0, 0, 0), Site::GreenOnRedRow);
  EXPECT_EQ(SiteKind(0, 1, 0, 0, 0, 1), Site::Red);
  EXPECT_EQ(SiteKind(0, 1, 0, 0, 1, 0), Site::Blue);
  EXPECT_EQ(SiteKind(0, 1, 0, 0, 1, 1), Site::GreenOnBlueRow);
  EXPECT_EQ(SiteKind(0, 1, 0, 1, 0, 0), Site::Blue);  // b y odd: region row 0 is a blue row
  EXPECT_EQ(SiteKind(0, 2, 0, 1, 0, 0), Site::GreenOnRedRow);  // b y even
  EXPECT_EQ(SiteKind(2, 1, 0, 0, 0, 0), Site::Red);
  EXPECT_EQ(SiteKind(2, 1, 1, 0, 0, 0), Site::GreenOnRedRow);  // b x odd moves the column phase
  const uint32_t grid[5] = {2, 1, 0, 3, 2};
  for (uint32_t code = 0; code < 5; ++code) EXPECT_EQ(KVN2IPPBayerOffset(code), grid[code]) << code;
}

TEST(DemosaicPrepare, GreenSmoothingFromTheSourceAndMarginReplication) {
  // 5 x 5 region, code 0, all 0 but 200 at (2, 2), plus 80 on the border green (0, 0).
  std::vector<uint8_t> src(25, 0);
  src[2 * 5 + 2] = 200;
  std::vector<uint8_t> buf(9 * 9 * 3, 0xEE);
  PrepareBGRBuffer(5, 0, 0, 0, 0, 5, 5, src.data(), buf.data());
  auto px = [&](int r, int c) { return &buf[((r + 2) * 9 + c + 2) * 3]; };
  EXPECT_EQ(px(2, 2)[kGreen], 100);
  for (auto rc : {std::pair{1, 1}, {1, 3}, {3, 1}, {3, 3}}) EXPECT_EQ(px(rc.first, rc.second)[kGreen], 25);
  EXPECT_EQ(px(2, 1)[kBlue], 0);  // a blue site: the measured 0, nothing else
  // A border green keeps its measured value; its other samples are 0.
  src[0] = 80;
  PrepareBGRBuffer(5, 0, 0, 0, 0, 5, 5, src.data(), buf.data());
  EXPECT_EQ(px(0, 0)[kGreen], 80);
  EXPECT_EQ(px(0, 0)[kRed], 0);
  EXPECT_EQ(px(0, 0)[kBlue], 0);
  EXPECT_EQ(px(1, 1)[kGreen], (80 + 200) / 8);  // interior green: its diagonals from the source
  // Margin: column -2 repeats 0, -1 repeats 1, rows likewise; corners from both.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(px(0, -2)[k], px(0, 0)[k]);
    EXPECT_EQ(px(1, -1)[k], px(1, 1)[k]);
    EXPECT_EQ(px(3, 5)[k], px(3, 3)[k]);
    EXPECT_EQ(px(-1, 2)[k], px(1, 2)[k]);
    EXPECT_EQ(px(6, 6)[k], px(4, 4)[k]);
    EXPECT_EQ(px(-2, -2)[k], px(0, 0)[k]);
  }
}

TEST_F(DemosaicFrameTest, BilinearMatchesItsRulesEverywhereIncludingTheBorder) {
  struct Geometry {
    uint32_t bin, x, y, outW, outH;
  };
  const Geometry geos[] = {{0, 0, 0, 9, 7}, {0, 1, 1, 6, 5}, {1, 1, 0, 5, 4}, {1, 0, 1, 4, 3}, {2, 1, 1, 3, 3},
                           {3, 0, 0, 2, 2}, {0, 3, 0, 2, 2},
                           // Taller than one strip of the whole-frame run, with and without binning.
                           {0, 0, 1, 12, 70}, {2, 1, 0, 4, 23}, {1, 0, 0, 8, 33}};
  unsigned seed = 1;
  for (const Geometry& g : geos)
    for (uint32_t bayer = 0; bayer < 4; ++bayer)
      for (uint32_t depth : {8u, 10u, 12u}) {
        SCOPED_TRACE(testing::Message() << "bin " << g.bin << " x " << g.x << " y " << g.y << " " << g.outW << "x"
                                        << g.outH << " bayer " << bayer << " bits " << depth);
        const uint32_t b = g.bin + 1, W = b * g.outW, H = b * g.outH, width = b * g.x + W + 3;
        const std::vector<uint16_t> src = RandomFrame(static_cast<size_t>(width) * H, depth, seed++);
        const std::vector<uint32_t> ref = ReferenceBilinear(src, width, bayer, b, g.x, g.y, W, H);
        // Output through format 7 (channel bits = source bits, no binning loss at bin 0) or
        // format 2 for 8-bit sources; compare after the same binning of the reference.
        std::vector<uint32_t> expect(static_cast<size_t>(g.outW) * g.outH * 3);
        const uint32_t limit = (1u << depth) - 1;
        for (uint32_t Y = 0; Y < g.outH; ++Y)
          for (uint32_t X = 0; X < g.outW; ++X)
            for (uint32_t k = 0; k < 3; ++k) {
              uint32_t sum = 0;
              for (uint32_t i = 0; i < b; ++i)
                for (uint32_t j = 0; j < b; ++j) sum += ref[((Y * b + i) * W + X * b + j) * 3 + k];
              expect[(Y * g.outW + X) * 3 + k] = std::min(sum / b, limit);
            }
        std::vector<uint32_t> got(expect.size());
        if (depth == 8) {
          const std::vector<uint8_t> s8 = pwtest::To8(src);
          std::vector<uint8_t> out(expect.size());
          ASSERT_EQ(ImgConvert8(kCam, IMG_FMT_BGR24, 0, bayer, g.bin, width, b * g.y + H, g.x, g.y, g.outW, g.outH, s8.data(),
                                out.data(), 8, 0), 1);
          got.assign(out.begin(), out.end());
        } else {
          std::vector<uint16_t> out(expect.size());
          ASSERT_EQ(ImgConvert16(kCam, IMG_FMT_BGR48, 0, bayer, g.bin, 3 * depth, 0, width, b * g.y + H, g.x, g.y, g.outW,
                                 g.outH, src.data(), out.data(), depth, 0), 1);
          got.assign(out.begin(), out.end());
        }
        ASSERT_EQ(got, expect);
      }
}

TEST_F(DemosaicFrameTest, BilinearAtTheLeftAndTopBorderUsesTheReplicatedNeighbours) {
  std::vector<uint8_t> src(6 * 4);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(10 + 7 * i);
  std::vector<uint8_t> out(6 * 4 * 3);
  // Code 0: (0, 0) is a green site on a red row; its red is the red of column 1.
  ASSERT_EQ(ImgConvert8(kCam, IMG_FMT_BGR24, 0, 0, 0, 6, 4, 0, 0, 6, 4, src.data(), out.data(), 8, 0), 1);
  EXPECT_EQ(out[kRed], src[1]);
  // Code 1: (0, 0) is a blue site; its diagonal reds come from rows 1 and -1 (= 1), columns 1
  // and -1 (= 1): the red of (1, 1).
  ASSERT_EQ(ImgConvert8(kCam, IMG_FMT_BGR24, 0, 1, 0, 6, 4, 0, 0, 6, 4, src.data(), out.data(), 8, 0), 1);
  EXPECT_EQ(out[kRed], src[6 + 1]);
  EXPECT_EQ(out[kBlue], src[0]);
}

TEST_F(DemosaicFrameTest, NearestNeighbourTakesEachColourFromItsCell) {
  struct Geometry {
    uint32_t bin, x, y, outW, outH, extra;
  };
  // The last two end at an odd-width source's last column, whose cell partner is the column to
  // its left (the second one also starts on a cell's second column).
  const Geometry geos[] = {{0, 0, 0, 8, 6, 0}, {0, 1, 1, 7, 5, 0}, {1, 1, 1, 3, 3, 1}, {0, 2, 0, 5, 1, 0},
                           {0, 0, 0, 1, 1, 0}, {2, 1, 0, 2, 2, 2}, {0, 0, 0, 37, 5, 0}, {0, 1, 1, 36, 4, 0}};
  unsigned seed = 100;
  for (const Geometry& g : geos)
    for (uint32_t bayer = 0; bayer < 4; ++bayer)
      for (uint32_t depth : {8u, 10u}) {
        SCOPED_TRACE(testing::Message() << "bin " << g.bin << " x " << g.x << " y " << g.y << " " << g.outW << "x"
                                        << g.outH << " bayer " << bayer << " bits " << depth);
        const uint32_t b = g.bin + 1, W = b * g.outW, H = b * g.outH, width = b * g.x + W + g.extra;
        const std::vector<uint16_t> src = RandomFrame(static_cast<size_t>(width) * H, depth, seed++);
        const std::vector<uint32_t> ref = ReferenceNearest(src, width, bayer, b, g.x, g.y, W, H);
        std::vector<uint32_t> expect(static_cast<size_t>(g.outW) * g.outH * 3);
        for (uint32_t Y = 0; Y < g.outH; ++Y)
          for (uint32_t X = 0; X < g.outW; ++X)
            for (uint32_t k = 0; k < 3; ++k) {
              uint32_t sum = 0;
              for (uint32_t i = 0; i < b; ++i)
                for (uint32_t j = 0; j < b; ++j) sum += ref[((Y * b + i) * W + X * b + j) * 3 + k];
              expect[(Y * g.outW + X) * 3 + k] = std::min(sum / b, (1u << depth) - 1);
            }
        std::vector<uint32_t> got(expect.size());
        if (depth == 8) {
          const std::vector<uint8_t> s8 = pwtest::To8(src);
          std::vector<uint8_t> out(expect.size());
          ASSERT_EQ(ImgConvert8(kCam, IMG_FMT_BGR24, 2, bayer, g.bin, width, b * g.y + H, g.x, g.y, g.outW, g.outH, s8.data(),
                                out.data(), 8, 0), 1);
          got.assign(out.begin(), out.end());
        } else {
          // 10-bit samples come back exactly (they use the full range only inside the kit).
          std::vector<uint16_t> out(expect.size());
          ASSERT_EQ(ImgConvert16(kCam, IMG_FMT_BGR48, 2, bayer, g.bin, 30, 0, width, b * g.y + H, g.x, g.y, g.outW, g.outH,
                                 src.data(), out.data(), 10, 0), 1);
          got.assign(out.begin(), out.end());
        }
        ASSERT_EQ(got, expect);
      }
}

namespace {
// Methods 2 and 7 through their frame functions, the working buffer and the output conversion:
// a wrapper is not the table's function, so the conversion does not go straight to the
// destination.
bool NearestThroughKit8(DemosaicFrame<uint8_t>& f) { return DemosaicNearest(f); }
bool NearestThroughKit16(DemosaicFrame<uint16_t>& f) { return DemosaicNearest(f); }
bool KimmelThroughBuffer8(DemosaicFrame<uint8_t>& f) { return DemosaicHueKimmelVector(f); }
bool KimmelThroughBuffer16(DemosaicFrame<uint16_t>& f) { return DemosaicHueKimmelVector(f); }
}  // namespace

// Samples with bits above the stated depth come out of the direct rows of methods 2 and 7 as
// the working buffer and the output conversion give them (B, G, R words limited as they are
// written, shifted and gained formats, binning), at both ends of the source's rows.
TEST_F(DemosaicFrameTest, DirectRowsMatchTheBufferRouteWithStrayHighBits) {
  struct Route {
    DemosaicMethod direct, buffer;
  };
  const Route routes[] = {
      {kDemosaicMethods[2], {2, "kit", FrameLayout::Packed, NearestThroughKit8, NearestThroughKit16}},
      {kDemosaicMethods[7], {7, "buffer", FrameLayout::Prepared, KimmelThroughBuffer8, KimmelThroughBuffer16}},
  };
  struct Case {
    uint32_t fmt, outBits, lutMode, bin;
  };
  const Case cases[] = {{7, 36, 0, 0}, {7, 33, 1, 0}, {7, 36, 0, 1}, {2, 24, 0, 0}, {6, 12, 0, 0}, {3, 24, 4, 1}};
  for (const Route& route : routes)
    for (const Case& k : cases)
      for (uint32_t x : {0u, 1u})
        for (uint32_t bayer = 0; bayer < 4; ++bayer) {
          SCOPED_TRACE(testing::Message() << "method " << route.direct.number << " fmt " << k.fmt << " outBits "
                                          << k.outBits << " lut " << k.lutMode << " bin " << k.bin << " x " << x
                                          << " bayer " << bayer);
          const uint32_t b = k.bin + 1, outW = 19, outH = 5, W = b * outW, H = b * outH, width = b * x + W;
          std::vector<uint16_t> src = RandomFrame(static_cast<size_t>(width) * H, 12, 900 + bayer);
          for (size_t i = 0; i < src.size(); i += 3) src[i] = static_cast<uint16_t>(src[i] | 0xE000u);
          const size_t bytes = static_cast<size_t>(outW) * outH * 6;
          std::vector<uint8_t> direct(bytes, 0xA5), viaBuffer(bytes, 0xA5);
          DemosaicCall c{};
          c.slot = ID2Index(kCam);
          c.method = route.direct.number;
          c.width = width;
          c.height = H;
          c.bayer = bayer;
          c.bin = k.bin;
          c.fmt = k.fmt;
          c.lutMode = k.lutMode;
          c.x = x;
          c.y = 1;
          c.outW = outW;
          c.outH = outH;
          c.outBits = k.outBits;
          c.srcBits = 12;
          c.src = src.data();
          c.dst = direct.data();
          ASSERT_TRUE(RunDemosaic16(route.direct, c));
          c.dst = viaBuffer.data();
          ASSERT_TRUE(RunDemosaic16(route.buffer, c));
          EXPECT_EQ(direct, viaBuffer);
        }
}

TEST_F(DemosaicFrameTest, EmptyRegionConvertsNothingAndSucceeds) {
  const std::vector<uint8_t> src(64, 50);
  std::vector<uint8_t> out(16, 0xEE);
  for (uint32_t method : {0u, 2u}) {
    EXPECT_EQ(ImgConvert8(kCam, IMG_FMT_BGR24, method, 0, 0, 8, 8, 0, 0, 0, 4, src.data(), out.data(), 8, 0), 1);
    EXPECT_EQ(ImgConvert8(kCam, IMG_FMT_BGR24, method, 0, 0, 8, 8, 0, 0, 4, 0, src.data(), out.data(), 8, 0), 1);
  }
  for (uint8_t v : out) EXPECT_EQ(v, 0xEE);
}

TEST_F(DemosaicFrameTest, SixteenBitResultsKeepTheSourceRangeAboveTenBits) {
  // A 12-bit uniform field through method 0 keeps 4095, not 1023.
  const uint32_t W = 8, H = 6;
  const pwtest::RgbImage img = pwtest::UniformImage(W, H, 12, 4095, 2000, 4095);
  for (uint32_t bayer = 0; bayer < 4; ++bayer) {
    const std::vector<uint16_t> raw = pwtest::MosaicRegion(img, bayer, 0, 0, 0, W);
    std::vector<uint16_t> out(W * H * 3);
    ASSERT_EQ(ImgConvert16(kCam, IMG_FMT_BGR48, 0, bayer, 0, 36, 0, W, H, 0, 0, W, H, raw.data(), out.data(), 12, 0), 1);
    for (size_t i = 0; i < out.size(); i += 3) {
      EXPECT_EQ(out[i], 4095);
      EXPECT_EQ(out[i + 1], 2000);
      EXPECT_EQ(out[i + 2], 4095);
    }
  }
}

TEST_F(DemosaicFrameTest, NearestNeighbourUsesTheRegionsFirstRowForAnyY) {
  // The source's first row is the region's first row for every method; y moves the phase only.
  const uint32_t W = 6, H = 4;
  const pwtest::RgbImage img = pwtest::UniformImage(W, H, 8, 30, 60, 90);
  const std::vector<uint16_t> raw = pwtest::MosaicRegion(img, 0, 0, 0, 3, W);
  const std::vector<uint8_t> s8 = pwtest::To8(raw);
  std::vector<uint8_t> out(W * H * 3, 0);
  ASSERT_EQ(ImgConvert8(kCam, IMG_FMT_BGR24, 2, 0, 0, W, 3 + H, 0, 3, W, H, s8.data(), out.data(), 8, 0), 1);
  for (size_t i = 0; i < out.size(); i += 3) {
    EXPECT_EQ(out[i], 30);
    EXPECT_EQ(out[i + 1], 60);
    EXPECT_EQ(out[i + 2], 90);
  }
}

// Methods 3, 4 and 6 run fused in strips of rows, 16-bit strips in 16-bit lanes where every
// source sample is small enough. With samples above the stated depth everywhere, in one row only
// (its strips take the wide kernels, the others the narrow ones) or nowhere, cut into any strips,
// the result is that of the method's frame function and output conversion.
TEST_F(DemosaicFrameTest, FusedTwoPassMethodsMatchTheirFrameFunctions) {
  // dataBits: the samples' own range (below the depth: interpolated values overshoot the
  // samples' range, though not the depth's).
  struct Depth {
    const char* name;
    uint32_t srcBits, fmt, outBits, lutMode, pixelBytes, dataBits;
  };
  const Depth depths[] = {{"12 bgr48", 12, 7, 36, 0, 6, 12},
                          {"10 bgr48", 10, 7, 30, 0, 6, 10},
                          {"16 bgr48", 16, 7, 48, 0, 6, 16},
                          {"12 bgr48 gain 1", 12, 7, 33, 1, 6, 12},
                          {"12 bgr48 gain 1, 11-bit samples", 12, 7, 33, 1, 6, 11},
                          {"12 bgr24", 12, 2, 24, 1, 3, 12}};
  constexpr uint32_t kFusedCam = kCam + 1, w = 70, h = 150, width = w + 2;
  ASSERT_EQ(ImgInitialize(kFusedCam, width, h), 1);
  SetStripMinimum(1);
  for (uint32_t method : {3u, 4u, 6u}) {
    DemosaicMethod frameOnly = kDemosaicMethods[method];
    frameOnly.planar = false;
    for (const Depth& d : depths)
      for (int spread = 0; spread < 3; ++spread) {
        // Noise, with every other 8 x 8 tile at the depth's extremes, where the sums are largest.
        std::vector<uint16_t> raw = RandomFrame(static_cast<size_t>(width) * h, d.dataBits, 11 + method);
        const uint16_t top = static_cast<uint16_t>((1u << d.dataBits) - 1);
        for (size_t i = 0; i < raw.size(); ++i)
          if (((i % width) / 8 + (i / width) / 8) % 2 == 0) raw[i] = (raw[i] & 1) ? top : 0;
        if (spread == 0)
          for (size_t i = 0; i < raw.size(); i += 5) raw[i] = static_cast<uint16_t>(raw[i] | 0xF000u);
        else if (spread == 1)
          for (size_t i = 100 * width + 3; i < 101 * width; i += 17) raw[i] = static_cast<uint16_t>(raw[i] | 0x2000u);
        for (uint32_t threads : {1u, 3u}) {
          SetConversionThreads(threads);
          for (uint32_t bayer = 0; bayer < 4; ++bayer) {
            std::vector<uint8_t> fused(static_cast<size_t>(w) * h * d.pixelBytes, 0xA5);
            std::vector<uint8_t> reference(fused.size(), 0x5A);
            DemosaicCall c{};
            c.slot = ID2Index(kFusedCam);
            c.method = method;
            c.width = width;
            c.height = h;
            c.bayer = bayer;
            c.fmt = d.fmt;
            c.lutMode = d.lutMode;
            c.x = 1;
            c.outW = w;
            c.outH = h;
            c.outBits = d.outBits;
            c.srcBits = d.srcBits;
            c.src = raw.data();
            c.dst = fused.data();
            ASSERT_TRUE(RunDemosaic16(kDemosaicMethods[method], c)) << d.name;
            c.dst = reference.data();
            ASSERT_TRUE(RunDemosaic16(frameOnly, c)) << d.name;
            EXPECT_EQ(fused, reference) << "method " << method << ", " << d.name << ", spread " << spread << ", "
                                        << threads << " threads, Bayer " << bayer;
          }
        }
      }
  }
  SetConversionThreads(0);
  SetStripMinimum(65536);
}

TEST_F(DemosaicFrameTest, PixelGroupingRowsMatchTheFrameFunctionForSamplesAboveTheirBits) {
  // The rows of method 8 take a narrow form only when every sample is below 2^12: a 12-bit call
  // whose source holds larger samples still gets the frame function's result, in every kernel
  // form the processor runs (even, odd and tiny widths). The mixed frame (half the samples below
  // 2^12, half anywhere below 2^16) holds sites where the narrow form would round differently.
  const DemosaicMethod frameFn = {8, "frame", FrameLayout::Prepared, DemosaicPixelGrouping, DemosaicPixelGrouping};
  auto mixed = [](size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint16_t> v(n);
    for (auto& s : v) {
      const uint32_t u = rng();
      s = static_cast<uint16_t>((u & 1) ? (u >> 1) % 4096 : (u >> 1) % 65536);
    }
    return v;
  };
  struct Case {
    const char* name;
    uint32_t W, H;
    std::vector<uint16_t> raw;
  };
  const Case cases[] = {
      {"12-bit data", 96, 64, RandomFrame(96 * 64, 12, 3)},
      {"mixed data", 96, 64, mixed(96 * 64, 51)},
      {"13-bit data", 37, 29, RandomFrame(37 * 29, 13, 4)},
      {"16-bit data", 5, 3, RandomFrame(5 * 3, 16, 5)},
  };
  const std::vector<const DemosaicKernelSet*> forms = RunnableKernels();
  for (const Case& k : cases) {
    DemosaicCall c{};
    c.slot = ID2Index(kCam);
    c.method = 8;
    c.width = k.W;
    c.height = k.H;
    c.fmt = IMG_FMT_BGR48;
    c.outW = k.W;
    c.outH = k.H;
    c.outBits = 36;
    c.srcBits = 12;
    c.src = k.raw.data();
    std::vector<uint16_t> want(3 * static_cast<size_t>(k.W) * k.H), got(want.size());
    c.dst = want.data();
    ASSERT_TRUE(RunDemosaic16(frameFn, c));
    for (const DemosaicKernelSet* f : forms) {
      UseKernels(f);
      c.dst = got.data();
      std::fill(got.begin(), got.end(), 0xA5A5);
      ASSERT_TRUE(RunDemosaic16(kDemosaicMethods[8], c));
      EXPECT_EQ(got, want) << f->name << ", " << k.name << ", " << k.W << " x " << k.H;
    }
    UseKernels(nullptr);
  }
}

// 16-bit sources to 8-bit B, G, R at full size: every kernel form gives the portable form's
// result, which is the rules' result reduced as the output conversion reduces it
// (min(v >> (srcBits - channel bits - gain), channel limit)) where the samples are within their
// declared depth; at widths around the vector steps, every phase and region offset, one thread
// and several, with samples above the declared depth (limited where interpolated) and rows
// with stray high bits among narrow ones. Nothing is written past the image.
TEST_F(DemosaicFrameTest, BilinearSixteenBitToEightBitBgrOfEveryFormMatchesItsRules) {
  struct Case {
    uint32_t srcBits, dataBits, outBits, lutMode;
  };
  // 8-bit channels of 10, 12 and 13-bit samples, a gain shift, 7 and 4-bit channels, no shift,
  // a declared depth above the samples' (shift 16: every sample 0), samples above the declared
  // depth, and 16-bit samples.
  const Case cases[] = {{10, 10, 24, 0}, {12, 12, 24, 0}, {13, 13, 24, 1}, {12, 12, 21, 2}, {10, 10, 12, 0},
                        {8, 8, 24, 0},   {16, 12, 0, 0},  {16, 13, 24, 0}, {10, 13, 24, 0}, {16, 16, 24, 0}};
  const uint32_t widths[] = {2, 3, 31, 33, 63, 64, 65, 97, 120, 130};
  ImgUnloadDriver();
  ImgLoadDriver();
  ASSERT_EQ(ImgInitialize(kCam, 140, 16), 1);
  const std::vector<const DemosaicKernelSet*> forms = RunnableKernels();
  SetStripMinimum(1);
  unsigned seed = 700;
  for (uint32_t threads : {1u, 3u}) {
    SetConversionThreads(threads);
    for (const Case& k : cases)
      for (uint32_t W : widths)
        for (uint32_t bayer = 0; bayer < 4; ++bayer) {
          const uint32_t x = bayer & 1, y = bayer >> 1, H = W == 2 ? 2 : 7, width = x + W + 1;
          SCOPED_TRACE(testing::Message() << "bits " << k.srcBits << "/" << k.dataBits << " out " << k.outBits << " lut "
                                          << k.lutMode << " " << W << " x " << H << " bayer " << bayer << " threads "
                                          << threads);
          std::vector<uint16_t> src = RandomFrame(static_cast<size_t>(width) * (y + H), k.dataBits, seed++);
          // The region's rows start at the source's first row; y sets their phase only.
          const std::vector<uint32_t> ref = ReferenceBilinear(src, width, bayer, 1, x, y, int(W), int(H));
          const uint32_t bits = k.outBits / 3, shift = k.srcBits - bits - k.lutMode;
          const uint32_t limit = ((1u << bits) - 1) & 0xFFu;
          std::vector<uint8_t> expect(ref.size());
          for (size_t i = 0; i < ref.size(); ++i) expect[i] = static_cast<uint8_t>(std::min(ref[i] >> shift, limit));
          // Stray high bits in one row: its measured rows and those of its neighbours are wide.
          std::vector<uint16_t> stray = src;
          for (uint32_t c = 0; c < width; c += 5) stray[static_cast<size_t>(H / 2) * width + c] |= 0xC000u;
          // The image and 64 bytes after it, which must keep their fill.
          auto convert = [&](const std::vector<uint16_t>& from) {
            std::vector<uint8_t> out(ref.size() + 64, 0xA5);
            EXPECT_EQ(ImgConvert16(kCam, IMG_FMT_BGR24, 0, bayer, 0, k.outBits, k.lutMode, width, y + H, x, y, W, H,
                                   from.data(), out.data(), k.srcBits, 0), 1);
            EXPECT_EQ(std::count(out.begin() + static_cast<ptrdiff_t>(ref.size()), out.end(), 0xA5), 64);
            out.resize(ref.size());
            return out;
          };
          UseKernels(BaselineKernels());
          const std::vector<uint8_t> portable = convert(src), portableStray = convert(stray);
          if (k.dataBits <= k.srcBits) {
            EXPECT_EQ(portable, expect);
          }
          for (const DemosaicKernelSet* f : forms) {
            UseKernels(f);
            EXPECT_EQ(convert(src), portable) << f->name;
            EXPECT_EQ(convert(stray), portableStray) << f->name << ", stray high bits";
          }
          UseKernels(nullptr);
        }
  }
  SetConversionThreads(0);
  SetStripMinimum(65536);
}

// ImgConvert16Cut against the whole window converted by ImgConvert16 and then cut: method 0's
// strips into the destination (cuts from odd and even columns and rows, the whole window, one
// and three threads, every kernel form), and the conversions those strips leave to the whole
// window: a row with stray high bits, 16-bit channels, a tone curve and another method. Cuts
// outside the window and other formats are refused.
TEST_F(DemosaicFrameTest, CutOfTheWindowIsTheWholeWindowCut) {
  struct Case {
    const char* name;
    uint32_t algo, fmt, outBits, lutMode, dataBits;
    bool stray;
  };
  const Case cases[] = {{"bilinear to bytes", 0, IMG_FMT_BGR24, 24, 0, 10, false},
                        {"bilinear, stray high bits", 0, IMG_FMT_BGR24, 24, 0, 10, true},
                        {"bilinear to words", 0, IMG_FMT_BGR48, 30, 0, 10, false},
                        {"bilinear, tone curve", 0, IMG_FMT_BGR24, 24, 3, 10, false},
                        {"another method", 2, IMG_FMT_BGR24, 24, 0, 10, false}};
  struct Cut {
    uint32_t x, y, w, h;
  };
  constexpr uint32_t W = 75, H = 13;
  const Cut cuts[] = {{0, 0, W, H}, {3, 1, 67, 10}, {4, 2, 33, 9}, {0, 5, 1, 1}, {W - 17, H - 4, 17, 4}};
  ImgUnloadDriver();
  ImgLoadDriver();
  ASSERT_EQ(ImgInitialize(kCam, 96, 16), 1);
  SetStripMinimum(1);
  unsigned seed = 900;
  for (uint32_t threads : {1u, 3u}) {
    SetConversionThreads(threads);
    for (const Case& k : cases)
      for (uint32_t bayer = 0; bayer < 4; ++bayer) {
        const uint32_t x = bayer & 1, y = bayer >> 1, width = x + W + 2;
        std::vector<uint16_t> src = RandomFrame(static_cast<size_t>(width) * (y + H), k.dataBits, seed++);
        if (k.stray)
          for (uint32_t c = 0; c < width; c += 7) src[static_cast<size_t>(H / 2) * width + c] |= 0xC000u;
        const uint32_t pb = k.fmt == IMG_FMT_BGR48 ? 6 : 3;
        for (const DemosaicKernelSet* f : RunnableKernels()) {
          UseKernels(f);
          std::vector<uint8_t> whole(size_t(W) * H * pb);
          ASSERT_EQ(ImgConvert16(kCam, k.fmt, k.algo, bayer, 0, k.outBits, k.lutMode, width, y + H, x, y, W, H,
                                 src.data(), whole.data(), 10, 0),
                    1);
          for (const Cut& c : cuts) {
            SCOPED_TRACE(testing::Message() << k.name << ", bayer " << bayer << ", threads " << threads << ", "
                                            << f->name << ", cut " << c.x << " " << c.y << " " << c.w << " x " << c.h);
            std::vector<uint8_t> want;
            for (uint32_t r = 0; r < c.h; ++r) {
              const auto from = whole.begin() + static_cast<ptrdiff_t>((size_t(c.y + r) * W + c.x) * pb);
              want.insert(want.end(), from, from + static_cast<ptrdiff_t>(size_t(c.w) * pb));
            }
            // The cut and 64 bytes after it, which keep their fill.
            std::vector<uint8_t> got(want.size() + 64, 0xA5);
            EXPECT_EQ(ImgConvert16Cut(kCam, k.fmt, k.algo, bayer, 0, k.outBits, k.lutMode, width, y + H, x, y, W, H,
                                      c.x, c.y, c.w, c.h, src.data(), got.data(), 10),
                      1);
            EXPECT_EQ(std::count(got.begin() + static_cast<ptrdiff_t>(want.size()), got.end(), 0xA5), 64);
            got.resize(want.size());
            EXPECT_EQ(got, want);
          }
        }
        UseKernels(nullptr);
      }
  }
  SetConversionThreads(0);
  SetStripMinimum(65536);
  std::vector<uint8_t> out(size_t(W) * H * 4);
  const std::vector<uint16_t> src = RandomFrame(size_t(W) * H, 10, 1);
  const Cut refused[] = {{1, 0, W, H}, {0, 1, W, H}, {0, 0, 0, H}, {0, 0, W, 0}};
  for (const Cut& c : refused)
    EXPECT_EQ(ImgConvert16Cut(kCam, IMG_FMT_BGR24, 0, 0, 0, 24, 0, W, H, 0, 0, W, H, c.x, c.y, c.w, c.h, src.data(),
                              out.data(), 10),
              0);
  EXPECT_EQ(ImgConvert16Cut(kCam, IMG_FMT_ARGB32, 0, 0, 0, 24, 0, W, H, 0, 0, W, H, 0, 0, W, H, src.data(),
                            out.data(), 10),
            0);
}
