// The row kernels of the read-out against the per-pixel forms they replaced (correct_oracle.h):
// background subtraction, single gain, 10-bit unpacking and the dot correction, over edge
// values (0, the largest sample, dark above the sample, saturating gains), odd widths and tiny
// frames; and the same frames split across threads against one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CorrectRows.h"
#include "CorrectRowsKernels.h"
#include "ImgImprove.h"
#include "ImgStrips.h"
#include "ParallelRows.h"
#include "PixelHelpers.h"
#include "Picwell.h"
#include "correct_oracle.h"

namespace {

// Restores the default thread count after each test.
class Fast : public ::testing::Test {
protected:
  void TearDown() override { SetReadoutThreads(0); }
};

uint16_t Edge(std::mt19937& rng, uint32_t M) {
  const uint16_t e[] = {0, 1, 2, uint16_t(M - 1), uint16_t(M), uint16_t(M + 1), 65534, 65535};
  return rng() % 4 == 0 ? e[rng() % 8] : uint16_t(rng() % (M + 2));
}

}  // namespace

// Every sample and map value of the scaled form, depth by depth: the single-precision quotient
// with its correction step is the 64-bit division (k up to F + 1, v up to k + F + 1).
TEST_F(Fast, ScaledSubtractionIsExactOverTheWholeRange) {
  for (uint32_t D : {1u, 8u, 10u, 11u, 12u}) {
    const uint32_t F = 1u << D;
    const uint32_t width = 2 * F + 3;
    std::vector<uint16_t> fast(width), ref(width), map(width);
    for (uint32_t k = 0; k <= F + 1; ++k) {
      for (uint32_t x = 0; x < width; ++x) {
        fast[x] = ref[x] = uint16_t(std::min<uint32_t>(k + x, 65535));
        map[x] = uint16_t(k);
      }
      fast[width - 1] = ref[width - 1] = 65535;
      DarkSubtractPlan p;
      p.img = fast.data(), p.width = width, p.rows = 1, p.map = map.data(), p.depth = D;
      p.layout.rowStride = width;
      ASSERT_TRUE(p.Eligible());
      SubtractDarkRows(p, 0, 1);
      p.img = ref.data();
      oracle::SubtractDark(p);
      ASSERT_EQ(fast, ref) << "D " << D << " k " << k;
    }
  }
}

// The remaining forms on random frames with edge values: gains above 1024 (type 21 and
// without dark arrays), type 21's gains in 1/4096 with the middle rows' own gain, dark arrays
// with even and odd first columns, Plus row pairs.
TEST_F(Fast, SubtractionFormsMatchThePerPixelForm) {
  std::mt19937 rng(7);
  struct Case {
    uint32_t w, h, depth;
    int64_t gain;
    bool type21, arrays, pairRows, pairOfTwo;
    int64_t column0, offset;
    int64_t middleGain = 0;  // non-zero: type 21 with a middle-row gain, both in 1/4096
  } cases[] = {
      {1, 1, 10, 1024, false, false, false, false, 0, 0},   {3, 2, 10, 1100, false, false, false, false, 0, 0},
      {17, 5, 12, 65535, false, false, false, false, 0, 0}, {33, 3, 10, 700, true, false, false, false, 0, 0},
      {5, 4, 12, 4000, true, false, false, false, 0, 0},    {1, 3, 10, 1024, false, true, false, false, 5, 255},
      {2, 3, 10, 1024, false, true, false, false, 0, 192},  {65, 7, 10, 900, false, true, false, false, 33, 240},
      {64, 6, 12, 1024, false, true, true, true, 128, 32},  {31, 6, 10, 1024, false, false, true, false, 0, 0},
      {1920, 4, 10, 1024, false, true, false, false, 1, 255},  {2500, 3, 12, 1024, false, true, false, false, 6000, 192},
      {9, 12, 12, 4500, true, false, false, false, 0, 0, 60000}, {7, 5, 12, 65535, true, false, false, false, 0, 0, 3000},
  };
  for (const Case& c : cases) {
    const uint32_t M = (1u << c.depth) - 1;
    const uint64_t stride = c.w + 9;
    CorrectMapLayout layout{3, stride, c.pairRows, c.pairOfTwo};
    std::vector<uint16_t> map(layout.Row(c.h - 1) + c.w + 1);
    for (auto& k : map) k = Edge(rng, M);
    std::vector<uint16_t> img(uint64_t{c.w} * c.h);
    for (auto& v : img) v = Edge(rng, M);
    std::vector<int32_t> A(c.h), B(c.h), C(c.h), Dd(c.h);
    for (uint32_t y = 0; y < c.h; ++y) {
      A[y] = int32_t(rng() % 300), B[y] = int32_t(rng() % 300), C[y] = int32_t(rng() % 300), Dd[y] = int32_t(rng() % 300);
      if (y == 0) C[y] = 0, A[y] = 290;  // falling levels: negative steps
    }
    // Levels far apart on wide rows, rising and falling (numerators past 2^24 on the widest).
    if (c.w >= 1920 && c.h > 2) A[1] = 0, C[1] = 65000, B[2] = 60000, Dd[2] = 3, A[2] = 9000, C[2] = 1;
    DarkSubtractPlan p;
    p.width = c.w, p.rows = c.h, p.map = map.data(), p.layout = layout, p.depth = c.depth, p.gain = c.gain;
    p.type21 = c.type21, p.column0 = c.column0, p.darkOffset = c.offset;
    p.middleRows = c.middleGain != 0, p.middleGain = c.middleGain;
    if (c.arrays) p.darkA = A.data(), p.darkB = B.data(), p.darkC = C.data(), p.darkD = Dd.data();
    std::vector<uint16_t> fast = img, ref = img;
    p.img = fast.data();
    ASSERT_TRUE(p.Eligible()) << c.w;
    SubtractDarkRows(p, 0, c.h);
    p.img = ref.data();
    oracle::SubtractDark(p);
    EXPECT_EQ(fast, ref) << c.w << "x" << c.h << " gain " << c.gain;
  }
  // What the kernels do not take stays with the general form.
  DarkSubtractPlan p;
  std::vector<uint16_t> one(1);
  p.img = one.data(), p.map = one.data(), p.width = 1, p.rows = 1;
  p.depth = 16;
  EXPECT_FALSE(p.Eligible());
  p.depth = 10, p.gain = 70000;
  EXPECT_FALSE(p.Eligible());
  p.gain = 4096, p.type21 = p.middleRows = true, p.middleGain = 70000;
  EXPECT_FALSE(p.Eligible());
  p.type21 = p.middleRows = false;
  std::vector<int32_t> z(1);
  p.gain = 1100, p.darkA = p.darkB = p.darkC = p.darkD = z.data();
  EXPECT_FALSE(p.Eligible());
}

TEST_F(Fast, SingleGainMatchesThePerPixelForm) {
  std::mt19937 rng(11);
  for (int form = 0; form < 3; ++form) {
    const uint32_t w = 37, h = 5, M = form == 2 ? 4095 : 1023;
    std::vector<uint16_t> gain(w * h + 200);
    for (auto& g : gain) g = rng() % 3 == 0 ? uint16_t(rng() % 2 ? 65535 : 0) : uint16_t(900 + rng() % 300);
    std::vector<uint16_t> img(w * h);
    for (auto& v : img) v = Edge(rng, M);
    GainPlan p;
    p.width = w, p.rows = h, p.top = M;
    p.gain = form == 1 ? nullptr : gain.data();
    p.frameMap = form == 0;
    p.layout = CorrectMapLayout{7, w + 3, false, false};
    std::vector<uint16_t> fast = img, ref = img;
    p.img = fast.data();
    ApplyGainRows(p, 0, h);
    p.img = ref.data();
    oracle::ApplyGain(p);
    EXPECT_EQ(fast, ref) << form;
  }
}

// 8-bit and 9-bit subtraction: every sample against every dark level (the map's samples
// through each 8-bit shift, and the 9-bit half), with and without the 9-bit gain.
TEST_F(Fast, EightAndNineBitSubtractionIsExactOverTheWholeRange) {
  std::mt19937 rng(89);
  constexpr uint32_t kMaps = 1100;
  std::vector<uint16_t> map(kMaps + 1), gain(kMaps + 1);
  for (uint32_t k = 0; k < kMaps; ++k) map[k] = uint16_t(k);
  map[kMaps] = 65535;
  const uint16_t kGain[] = {0, 1, 1023, 1024, 1025, 65535};
  for (auto& g : gain) g = rng() % 3 ? uint16_t(900 + rng() % 300) : kGain[rng() % 6];
  SmallDarkPlan p;
  p.width = kMaps + 1, p.rows = 1, p.map = map.data();
  for (uint32_t shift : {0u, 1u, 2u})
    for (uint32_t v = 0; v <= 255; ++v) {
      std::vector<uint8_t> fast(p.width, uint8_t(v)), ref = fast;
      p.shift8 = shift;
      p.img8 = fast.data();
      SubtractDarkRows8(p, 0, 1);
      p.img8 = ref.data();
      oracle::SubtractDark8(p);
      ASSERT_EQ(fast, ref) << "shift " << shift << " v " << v;
    }
  for (bool withGain : {false, true})
    for (uint32_t v : {0u, 1u, 2u, 100u, 255u, 256u, 509u, 510u, 511u, 512u, 1023u, 65535u}) {
      for (uint32_t w = 0; w <= 510; w += (v < 512 ? 1 : 510)) {
        const uint32_t value = v < 512 ? w : v;
        std::vector<uint16_t> fast(p.width, uint16_t(value)), ref = fast;
        p.gain = withGain ? gain.data() : nullptr;
        p.img16 = fast.data();
        SubtractDarkGainRows9(p, 0, 1);
        p.img16 = ref.data();
        oracle::SubtractDarkGain9(p);
        ASSERT_EQ(fast, ref) << "gain " << withGain << " v " << value;
      }
    }
}

// 8-bit subtraction with dark arrays (the Kb-style cameras with their dark columns): every
// sample against every dark level of each shift, on rows whose levels ramp up, down, steeply or
// not at all, with the camera's offset and others, at odd widths and a single column, levels
// beyond the 32-bit form's range, rows of a larger map.
TEST_F(Fast, EightBitSubtractionWithDarkArraysMatchesThePerPixelForm) {
  std::mt19937 rng(1010);
  struct Levels {
    int32_t A, C;
  } const levels[] = {{0, 0}, {20, 20}, {20, 40}, {40, 20}, {0, 255}, {255, 0}, {300, 12}, {3, 70000}, {90000, 1}};
  for (uint32_t width : {1u, 2u, 7u, 33u, 257u, 1016u, 5000u})
    for (int32_t off : {0, 32, 200, 5000})
      for (uint32_t shift : {0u, 1u, 2u})
        for (const Levels& l : levels) {
          const uint32_t rows = 4, pitch = width + 3;
          std::vector<uint16_t> map(uint64_t{pitch} * rows + 5);
          for (auto& k : map) k = uint16_t(rng() % 3 ? rng() % 1024 : rng() % 65536);
          std::vector<uint8_t> fast(uint64_t{width} * rows);
          for (auto& v : fast) v = uint8_t(rng() % 4 ? rng() % 256 : (rng() % 2) * 255);
          std::vector<uint8_t> ref = fast;
          std::vector<int32_t> A(rows), C(rows);
          for (uint32_t y = 0; y < rows; ++y) A[y] = l.A + int32_t(y), C[y] = l.C + int32_t(y % 2);
          SmallDarkPlan p;
          p.width = width, p.rows = rows, p.map = map.data(), p.shift8 = shift;
          p.layout.base = 2, p.layout.rowStride = pitch;
          p.darkA = A.data(), p.darkC = C.data(), p.darkOffset = off;
          p.img8 = fast.data();
          SubtractDarkArraysRows8(p, 0, rows);
          p.img8 = ref.data();
          oracle::SubtractDarkArrays8(p);
          ASSERT_EQ(fast, ref) << "width " << width << " offset " << off << " shift " << shift << " levels " << l.A
                               << " " << l.C;
        }
}

// The 8-bit single gain and the multi-point curves on random frames: 8-bit and 16-bit samples,
// grey and colour with each Bayer phase, Plus row pairs, breakpoints in and out of order,
// flat segments, slopes below zero and far above the top.
TEST_F(Fast, EightBitGainAndMultiPointCurvesMatchThePerPixelForm) {
  std::mt19937 rng(2101);
  struct Case {
    uint32_t w, h;
    bool eight, type21, colour, pairRows, pairOfTwo;
  } cases[] = {{1, 1, true, false, false, false, false},   {3, 2, false, false, true, false, false},
               {17, 5, true, false, true, true, true},     {33, 4, false, true, false, false, false},
               {64, 6, true, true, true, true, true},      {65, 7, false, true, true, false, false},
               {130, 3, false, false, false, true, false}, {1920, 2, true, false, true, false, false},
               {1921, 2, false, true, true, true, false}};
  for (const Case& c : cases)
    for (int shift : {0, 1, 2}) {
      const int64_t top = c.eight ? 255 : 4095;
      const CorrectMapLayout layout{5, uint64_t{c.w} + 7, c.pairRows, c.pairOfTwo};
      const size_t n = layout.Row(c.h - 1) + c.w + 3;
      std::vector<uint16_t> b0(n), b1(n), b2(n), gain(n);
      std::vector<float> s0(n), s1(n), s2(n);
      std::uniform_real_distribution<float> slope(-0.5f, 3.0f);
      for (size_t i = 0; i < n; ++i) {
        const uint32_t t = uint32_t(c.eight ? 1023 : top);
        b0[i] = uint16_t(rng() % 8 == 0 ? 0 : rng() % (t / 3 + 1));
        b1[i] = uint16_t(rng() % 8 == 0 ? b0[i] : t / 3 + rng() % (t / 3));
        b2[i] = uint16_t(rng() % 8 == 0 ? rng() % t : 2 * t / 3 + rng() % (t / 3));
        gain[i] = uint16_t(rng() % 6 == 0 ? 65535 : 900 + rng() % 300);
        s0[i] = slope(rng), s1[i] = rng() % 40 == 0 ? 1e9f : slope(rng), s2[i] = slope(rng);
      }
      std::vector<uint16_t> img16(uint64_t{c.w} * c.h);
      std::vector<uint8_t> img8(img16.size());
      for (size_t i = 0; i < img16.size(); ++i) img16[i] = uint16_t(rng() % (top + 1)), img8[i] = uint8_t(rng());
      MultiPointPlan p;
      p.width = c.w, p.rows = c.h, p.layout = layout, p.top = top, p.shift8 = c.eight ? shift : 0;
      p.colour = c.colour, p.bayer = int(rng() % 4);
      if (c.type21) {
        p.t21[0] = b0.data(), p.t21[1] = b1.data(), p.t21[2] = b2.data();
      } else {
        p.T1 = b1.data(), p.T2 = b2.data(), p.s0 = s0.data(), p.s1 = s1.data(), p.s2 = s2.data();
      }
      auto fast16 = img16, ref16 = img16;
      auto fast8 = img8, ref8 = img8;
      if (c.eight) p.img8 = fast8.data();
      else p.img16 = fast16.data();
      MultiPointRows(p, c.h / 2, c.h);
      MultiPointRows(p, 0, c.h / 2);
      if (c.eight) p.img8 = ref8.data();
      else p.img16 = ref16.data();
      oracle::MultiPoint(p);
      ASSERT_EQ(fast16, ref16) << c.w << "x" << c.h << " type21 " << c.type21;
      ASSERT_EQ(fast8, ref8) << c.w << "x" << c.h << " type21 " << c.type21 << " shift " << shift;

      GainPlan g;
      g.width = c.w, g.rows = c.h, g.layout = layout, g.top = 255, g.gain = shift == 2 ? nullptr : gain.data();
      g.frameMap = shift == 1;
      fast8 = img8, ref8 = img8;
      ApplyGainRows8(g, fast8.data(), 0, c.h);
      oracle::ApplyGain8(g, ref8.data());
      ASSERT_EQ(fast8, ref8) << c.w << "x" << c.h << " gain form " << shift;
    }
}

namespace {

// A breakpoint map value: mostly in the range of the depth, sometimes an edge (0, the top, one
// past it, the largest value) so that segments are empty, flat or out of order.
uint16_t Breakpoint(std::mt19937& rng, uint32_t top, uint32_t lo, uint32_t hi) {
  const uint16_t e[] = {0, 1, uint16_t(top), uint16_t(std::min<uint32_t>(top + 1, 65535)), 65535};
  return rng() % 6 == 0 ? e[rng() % 5] : uint16_t(lo + rng() % (hi - lo + 1));
}

float Slope(std::mt19937& rng) {
  const float e[] = {0.0f, -0.0f, -1.0f, 1e-30f, 1e30f, 3e9f, std::numeric_limits<float>::infinity(),
                     -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  if (rng() % 10 == 0) return e[rng() % 9];
  return std::uniform_real_distribution<float>(-0.5f, 3.0f)(rng);
}

// Runs the curve of p in each form this processor has, on the given threads, against the
// per-pixel form; img is the frame before the curve.
template <class T>
void ExpectCurveFormsMatch(MultiPointPlan p, const std::vector<T>& img, const std::string& what) {
  std::vector<T> ref = img;
  if constexpr (sizeof(T) == 1) p.img8 = ref.data(), p.img16 = nullptr;
  else p.img16 = ref.data(), p.img8 = nullptr;
  oracle::MultiPoint(p);
  for (const correctrows::Kernels* form : correctrows::RunnableKernels())
    for (uint32_t threads : {1u, 3u}) {
      SetReadoutThreads(threads);
      correctrows::UseKernels(form);
      std::vector<T> fast = img;
      if constexpr (sizeof(T) == 1) p.img8 = fast.data();
      else p.img16 = fast.data();
      ParallelRows(p.rows, 1, [&](uint32_t y0, uint32_t y1) { MultiPointRows(p, y0, y1); });
      correctrows::UseKernels(nullptr);
      ASSERT_EQ(fast, ref) << what << " form " << form->name << " threads " << threads;
    }
}

}  // namespace

// Every form of the curves (the baseline and the wide ones the processor runs) against the
// per-pixel form: random maps with edge breakpoints and slopes (zero, below zero, tiny, far
// above the top, infinite, not a number), widths around the vector steps, every depth, grey and
// colour in each Bayer phase, 8-bit shifted breakpoints, rows split across threads.
TEST_F(Fast, MultiPointCurvesOfEveryFormMatchThePerPixelForm) {
  std::mt19937 rng(4711);
  const uint32_t widths[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 100, 1921};
  for (uint32_t w : widths)
    for (uint32_t depth : {8u, 10u, 12u, 16u})
      for (int type21 = 0; type21 < 2; ++type21)
        for (int phase = -1; phase < 4; ++phase) {  // -1: grey
          const uint32_t h = w > 100 ? 3 : 5;
          const uint32_t top = depth == 8 ? 255 : (1u << depth) - 1;
          const int shift = depth == 8 ? int(rng() % 3) : 0;
          const uint32_t mapTop = depth == 8 ? (255u << shift) | ((1u << shift) - 1) : top;
          const CorrectMapLayout layout{4, uint64_t{w} + 5, phase == 1, phase == 2};
          const size_t n = layout.Row(h - 1) + w + 3;
          std::vector<uint16_t> b0(n), b1(n), b2(n);
          std::vector<float> s0(n), s1(n), s2(n);
          for (size_t i = 0; i < n; ++i) {
            b0[i] = Breakpoint(rng, mapTop, 0, mapTop / 3);
            b1[i] = rng() % 8 == 0 ? b0[i] : Breakpoint(rng, mapTop, mapTop / 3, 2 * mapTop / 3);
            b2[i] = rng() % 8 == 0 ? b1[i] : Breakpoint(rng, mapTop, 2 * mapTop / 3, mapTop);
            s0[i] = Slope(rng), s1[i] = Slope(rng), s2[i] = Slope(rng);
          }
          MultiPointPlan p;
          p.width = w, p.rows = h, p.layout = layout, p.top = top, p.shift8 = shift;
          p.colour = phase >= 0, p.bayer = phase >= 0 ? phase : 0;
          if (type21) {
            p.t21[0] = b0.data(), p.t21[1] = b1.data(), p.t21[2] = b2.data();
          } else {
            p.T1 = b1.data(), p.T2 = b2.data(), p.s0 = s0.data(), p.s1 = s1.data(), p.s2 = s2.data();
          }
          const std::string what = std::to_string(w) + "x" + std::to_string(h) + " depth " + std::to_string(depth) +
                                   (type21 ? " type 21" : " slopes") + " phase " + std::to_string(phase);
          if (depth == 8) {
            std::vector<uint8_t> img(uint64_t{w} * h);
            for (auto& v : img) v = uint8_t(rng());
            ExpectCurveFormsMatch(p, img, what);
          } else {
            std::vector<uint16_t> img(uint64_t{w} * h);
            for (auto& v : img) v = rng() % 8 == 0 ? uint16_t(rng()) : uint16_t(rng() % (top + 1));
            ExpectCurveFormsMatch(p, img, what);
          }
        }
}

// Type 21's quotient for every divisor 1 .. 65535 in each of the three segments: samples at the
// segment's start, one on, half way and its last (for the last segment also far beyond its
// end), with targets that rise, fall and reach the largest sample; rounded at the top of 16-bit
// and 12-bit frames.
TEST_F(Fast, TypeTwentyOneCurveIsExactForEveryDivisor) {
  constexpr uint32_t kDen = 65535, kPer = 5;
  const uint32_t w = kDen * kPer;
  struct Levels {
    uint16_t L1, L2, L3;
  } levels[] = {{65535, 1, 65535}, {4095, 4000, 1}, {1023, 2047, 4095}, {7, 65535, 65534}};
  for (const Levels& L : levels)
    for (uint32_t top : {65535u, 4095u}) {
      // Rows: the first, second and last segment. The first map samples are the targets.
      const CorrectMapLayout layout{4, w, false, false};
      std::vector<uint16_t> b[3], img(uint64_t{w} * 3);
      for (auto& m : b) m.assign(layout.Row(2) + w, 0);
      b[0][0] = L.L1, b[1][0] = L.L2, b[2][0] = L.L3;
      for (uint32_t d = 1; d <= kDen; ++d)
        for (uint32_t k = 0; k < kPer; ++k) {
          const uint32_t x = (d - 1) * kPer + k;
          const uint32_t at[kPer] = {0, 1, d / 2, d - 1, 65535};
          const uint32_t a = std::min(at[k], d - 1);
          // First segment [0, d).
          b[0][layout.Row(0) + x] = uint16_t(d), b[1][layout.Row(0) + x] = uint16_t(d), b[2][layout.Row(0) + x] = 65535;
          img[x] = uint16_t(a);
          // Second segment [65535 - d, 65535).
          b[0][layout.Row(1) + x] = uint16_t(65535 - d), b[1][layout.Row(1) + x] = 65535, b[2][layout.Row(1) + x] = 65535;
          img[w + x] = uint16_t(65535 - d + a);
          // Last segment from 0, of length d, and beyond it.
          b[0][layout.Row(2) + x] = 0, b[1][layout.Row(2) + x] = 0, b[2][layout.Row(2) + x] = uint16_t(d);
          img[2 * w + x] = uint16_t(k == kPer - 1 ? 65535 : a);
        }
      MultiPointPlan p;
      p.width = w, p.rows = 3, p.layout = layout, p.top = top;
      for (int j = 0; j < 3; ++j) p.t21[j] = b[j].data();
      ExpectCurveFormsMatch(p, img, "levels " + std::to_string(L.L1) + " " + std::to_string(L.L2) + " " +
                                        std::to_string(L.L3) + " top " + std::to_string(top));
    }
}

TEST_F(Fast, TenBitUnpackingMatchesTheByteForm) {
  std::mt19937 rng(5);
  for (uint64_t groups : {0ull, 1ull, 2ull, 5ull, 6ull, 7ull, 9ull, 8193ull, 3ull * 8192 + 5}) {
    // Exactly the group bytes: nothing past them may be read (the sanitizer build checks).
    std::vector<uint8_t> in(groups * 5);
    for (auto& b : in) b = uint8_t(rng());
    if (!in.empty()) in.back() = 0xFF, in.front() = 0xFF;
    std::vector<uint16_t> fast(groups * 4 + 1, 0xABCD), ref(groups * 4 + 1, 0xABCD);
    for (uint32_t threads : {1u, 4u}) {
      SetReadoutThreads(threads);
      UnpackTenBit(in.data(), fast.data(), groups);
      UnpackTenBitScalar(in.data(), ref.data(), groups);
      ASSERT_EQ(fast, ref) << groups << " groups, " << threads << " threads";
    }
  }
}

TEST_F(Fast, TwelveBitUnpackingMatchesTheByteForm) {
  std::mt19937 rng(6);
  for (uint64_t groups : {0ull, 1ull, 9ull, 10ull, 11ull, 17ull, 18ull, 19ull, 16385ull, 3ull * 16384 + 7}) {
    // Exactly the pair bytes: nothing past them may be read (the sanitizer build checks).
    std::vector<uint8_t> in(groups * 3);
    for (auto& b : in) b = uint8_t(rng());
    if (!in.empty()) in.back() = 0xFF, in.front() = 0xFF;
    std::vector<uint16_t> fast(groups * 2 + 1, 0xABCD), ref(groups * 2 + 1, 0xABCD);
    for (uint32_t threads : {1u, 4u}) {
      SetReadoutThreads(threads);
      UnpackTwelveBit(in.data(), fast.data(), groups);
      UnpackTwelveBitScalar(in.data(), ref.data(), groups);
      ASSERT_EQ(fast, ref) << groups << " pairs, " << threads << " threads";
    }
  }
  // The two samples of a pair, from known bytes.
  const uint8_t pair[3] = {0x12, 0x34, 0x56};
  uint16_t two[2] = {0, 0};
  UnpackTwelveBitScalar(pair, two, 1);
  EXPECT_EQ(two[0], 0x412);
  EXPECT_EQ(two[1], 0x563);
}

TEST_F(Fast, DotCorrectionMatchesThePlainScanOnAnyThreadCount) {
  std::mt19937 rng(3);
  struct Case {
    int w, h, bayer, bits;
  } cases[] = {{3, 3, 0, 10}, {5, 5, 1, 10}, {4, 2, 0, 10}, {7, 9, 0, 8},
               {33, 17, 1, 12}, {130, 300, 0, 10}, {131, 301, 1, 8}};
  for (const Case& c : cases) {
    const size_t n = size_t(c.w) * c.h;
    const uint32_t M = c.bits > 8 ? (1u << c.bits) - 1 : 255;
    std::vector<uint16_t> src(n);
    for (auto& v : src) v = rng() % 5 == 0 ? uint16_t(rng() % 2 ? M : 0) : uint16_t(rng() % (M + 1));
    const bool filtered = c.w >= (c.bayer ? 5 : 3) && c.h >= (c.bayer ? 5 : 3);
    for (uint32_t threads : {1u, 3u, 8u}) {
      SetReadoutThreads(threads);
      if (c.bits > 8) {
        std::vector<uint16_t> fast = src, ref = src, w1(n), w2(n);
        CorrectImageDots(fast.data(), w1.data(), c.w, c.h, c.bayer, c.bits);
        if (filtered) oracle::Dots(ref.data(), w2.data(), c.w, c.h, c.bayer ? 2 : 1);
        ASSERT_EQ(fast, ref) << c.w << "x" << c.h << " " << threads;
        if (filtered) {
          ASSERT_EQ(w1, src) << "the work buffer holds the uncorrected image";
        }
        // With the digital gain on the way: the repaired image scaled as the gain pass does; in
        // place, or from the frame into another buffer (factor 0: not scaled).
        for (uint32_t factor : {0u, 1474u, 512u, 70000u}) {
          std::vector<uint16_t> want = ref;
          if (factor) ScaleSamples(want.data(), 0, n, factor, 1023);
          if (factor) {
            std::vector<uint16_t> scaled = src, w3(n);
            CorrectImageDotsScaled(scaled.data(), w3.data(), c.w, c.h, c.bayer, factor, 1023);
            ASSERT_EQ(scaled, want) << c.w << "x" << c.h << " " << threads << " factor " << factor;
            if (filtered) {
              ASSERT_EQ(w3, src) << "the work buffer holds the uncorrected image";
            }
          }
          const std::vector<uint16_t> from = src;
          std::vector<uint16_t> into(n, 0xEEEE);
          CorrectImageDotsInto(from.data(), into.data(), c.w, c.h, c.bayer, factor, 1023);
          ASSERT_EQ(into, want) << c.w << "x" << c.h << " " << threads << " into, factor " << factor;
          ASSERT_EQ(from, src);
        }
      } else {
        std::vector<uint8_t> fast(src.begin(), src.end()), ref = fast, w1(n), w2(n);
        CorrectImageDots(fast.data(), w1.data(), c.w, c.h, c.bayer, c.bits);
        if (filtered) oracle::Dots(ref.data(), w2.data(), c.w, c.h, c.bayer ? 2 : 1);
        ASSERT_EQ(fast, ref) << c.w << "x" << c.h << " " << threads;
        if (filtered) {
          ASSERT_EQ(w1, std::vector<uint8_t>(src.begin(), src.end())) << "the work buffer holds the uncorrected image";
        }
      }
    }
  }
}

TEST_F(Fast, RowsAreSplitAcrossTheThreadsAsked) {
  SetReadoutThreads(4);
  EXPECT_EQ(ReadoutThreads(), 4u);
  std::vector<int> hit(1000, 0);
  std::atomic<uint32_t> calls{0};
  EXPECT_EQ(ParallelRows(1000, 16, [&](uint32_t y0, uint32_t y1) {
              ++calls;
              EXPECT_GE(y1 - y0, 16u);
              for (uint32_t y = y0; y < y1; ++y) ++hit[y];
            }),
            16u);  // four bands a thread
  // Each band in a call of its own, or on the caller alone its first band and then the rest.
  EXPECT_GE(calls.load(), 2u);
  EXPECT_LE(calls.load(), 16u);
  EXPECT_EQ(std::count(hit.begin(), hit.end(), 1), 1000);
  // Too few rows for more than one band: the caller alone.
  EXPECT_EQ(ParallelRows(20, 16, [&](uint32_t, uint32_t) {}), 1u);
  EXPECT_EQ(LastParallelBands(), 1u);
  SetReadoutThreads(1);
  EXPECT_EQ(ParallelRows(1000, 1, [&](uint32_t y0, uint32_t y1) { EXPECT_EQ(y1 - y0, 1000u); }), 1u);
  EXPECT_EQ(ParallelRows(0, 1, [&](uint32_t, uint32_t) { ADD_FAILURE(); }), 0u);
}

// Each thread of a call runs its own run of bands first and then what the others left: with
// fewer threads than the pool has workers, fewer bands than threads, or an uneven split, every
// row is still run exactly once.
TEST_F(Fast, EveryRowRunsOnceWhateverTheThreadsAndBands) {
  struct Case {
    uint32_t threads, rows, minRows;
  } cases[] = {{8, 1000, 1}, {2, 1000, 1}, {3, 37, 1}, {8, 65, 16}, {5, 1, 1}, {7, 999, 3}, {1, 50, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.rows << " rows");
    SetReadoutThreads(c.threads);
    std::vector<std::atomic<int>> hit(c.rows);
    std::atomic<uint32_t> calls{0};
    const uint32_t bands = ParallelRows(c.rows, c.minRows, [&](uint32_t y0, uint32_t y1) {
      ++calls;
      for (uint32_t y = y0; y < y1; ++y) ++hit[y];
    });
    EXPECT_LE(calls.load(), bands);
    EXPECT_EQ(uint32_t(std::count_if(hit.begin(), hit.end(), [](const std::atomic<int>& v) { return v == 1; })),
              c.rows);
  }
}

// A call whose bands take long enough is shared with the workers even when they were all
// asleep: after its first band the caller waits in its next one until another thread has run a
// band (once), which happens only if the workers were woken.
TEST_F(Fast, LongBandsAreSharedWithSleepingWorkers) {
  SetReadoutThreads(4);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the workers stop watching
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::thread::id> seen;
  std::vector<int> hit(400, 0);
  const std::thread::id caller = std::this_thread::get_id();
  bool first = true, waited = false;
  ParallelRows(400, 1, [&](uint32_t y0, uint32_t y1) {
    std::unique_lock<std::mutex> lock(m);
    for (uint32_t y = y0; y < y1; ++y) ++hit[y];
    const std::thread::id me = std::this_thread::get_id();
    if (std::find(seen.begin(), seen.end(), me) == seen.end()) seen.push_back(me);
    cv.notify_all();
    if (first) {
      first = false;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // more than waking costs
    } else if (me == caller && !waited) {
      waited = true;
      cv.wait_for(lock, std::chrono::seconds(20), [&] { return seen.size() > 1; });
    }
  });
  EXPECT_GT(seen.size(), 1u);
  EXPECT_EQ(std::count(hit.begin(), hit.end(), 1), 400);
}

// Waits until every worker of the row pool sleeps, so that the next call finds them asleep
// (a worker that has run a band watches for the next call for a while, longer on a busy
// machine); a failure of the test, and false, after 20 s.
static bool WaitForSleepingWorkers() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ReadoutWorkersAsleep()) {
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "the workers never slept";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Keeps the processor busy for d (a band of that much work, without sleeping).
static void Spin(std::chrono::microseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
  }
}

// Whether a band of the calls watched ran on a thread other than their caller (a worker).
struct Elsewhere {
  std::thread::id caller;
  std::atomic<bool> ran{false};
  // In a band: true, and noted, when the band runs on a worker.
  bool Note() {
    if (std::this_thread::get_id() == caller) return false;
    ran = true;
    return true;
  }
  // One ParallelRows call of bands that note themselves: whether a worker ran one of them.
  template <class Body>
  bool Shared(uint32_t rows, uint32_t minRows, Body& body) {
    ran = false;
    ParallelRows(rows, minRows, body);
    return ran;
  }
};

// Runs calls(caller) on a thread of its own: what the pool keeps of a call site is kept per
// calling thread, so each test's site starts with nothing known.
template <class Calls>
static void OnFreshThread(Calls calls) {
  std::thread([&] { calls(std::this_thread::get_id()); }).join();
}

// A call site whose calls have shown themselves well worth the workers (a long first band,
// shared calls shorter than the call alone) wakes them at once: on its next call, with every
// worker asleep, another thread runs a band while the caller's first band is still running.
// A pool that ran that band alone first would leave the caller waiting there. Such a call is
// cut into eight bands a thread instead of four.
TEST_F(Fast, SitesWellWorthTheWorkersWakeThemAtOnce) {
  SetReadoutThreads(4);
  std::mutex m;
  std::condition_variable cv;
  std::thread::id caller;
  bool checking = false, firstBand = true, aloneFirst = false, otherRan = false;
  auto body = [&](uint32_t, uint32_t) {
    std::unique_lock<std::mutex> lock(m);
    const bool mine = std::this_thread::get_id() == caller;
    if (!mine) {
      otherRan = true;
      cv.notify_all();
    }
    if (!mine || !firstBand) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      return;
    }
    firstBand = false;
    if (checking) {
      aloneFirst = !cv.wait_for(lock, std::chrono::seconds(5), [&] { return otherRan; });
    } else {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the call alone: 16 such bands
    }
  };
  uint32_t bands[5] = {};
  OnFreshThread([&](std::thread::id self) {
    caller = self;
    for (int call = 0; call < 5; ++call) {
      if (!WaitForSleepingWorkers()) return;
      {
        std::lock_guard<std::mutex> lock(m);
        checking = call == 4;
        firstBand = true;
        otherRan = false;
      }
      bands[call] = ParallelRows(400, 1, body);
    }
  });
  EXPECT_FALSE(aloneFirst) << "the caller's first band ran before any worker was woken";
  EXPECT_EQ(bands[0], 16u);
  EXPECT_EQ(bands[4], 32u);
}

// A call site whose shared calls took longer than the call alone (here a worker's band takes
// 50 ms, the caller's 100 us) runs alone from then on, trying the workers again only now and
// then.
TEST_F(Fast, SitesWhoseSharedCallsAreSlowerRunAlone) {
  SetReadoutThreads(4);
  Elsewhere seen;
  auto body = [&](uint32_t, uint32_t) {
    if (seen.Note()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return;
    }
    Spin(std::chrono::microseconds(100));
  };
  constexpr int kCalls = 40;
  int shared = 0;
  OnFreshThread([&](std::thread::id self) {
    seen.caller = self;
    for (int call = 0; call < kCalls; ++call) {
      if (!WaitForSleepingWorkers()) return;
      shared += seen.Shared(400, 1, body);
    }
  });
  EXPECT_LE(shared, 1 + kCalls / 16 + 1) << "calls shared with the workers";
}

// One slow first band (a cold cache, a preemption) does not make a site wake the workers for
// calls that are cheap alone: after a first call that looked long, the next calls of the site
// run on the caller (a site that trusted that one band shared all 20).
TEST_F(Fast, OneSlowFirstBandDoesNotMakeCheapCallsShared) {
  SetReadoutThreads(4);
  Elsewhere seen;
  std::atomic<bool> slow{true};
  auto body = [&](uint32_t, uint32_t) {
    seen.Note();
    if (slow.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  int shared = 0;
  OnFreshThread([&](std::thread::id self) {
    seen.caller = self;
    if (!WaitForSleepingWorkers()) return;
    ParallelRows(400, 1, body);
    for (int call = 0; call < 20; ++call) {
      if (!WaitForSleepingWorkers()) return;
      shared += seen.Shared(400, 1, body);
    }
  });
  // At most the site's retry of the workers, where a busy machine holds up a first band.
  EXPECT_LE(shared, 2) << "cheap calls shared with the workers";
}

// A call site's first call on a thread has only its first band to go by, which meets cold
// caches there: it wakes the workers only when that band shows more than 1 ms of work. Here
// the first of four bands takes 50 us, 200 us for the call by that band, and the call runs on
// its caller (a pool that trusted the band woke the workers, who took some of the later
// bands); a call whose first band shows 5 ms is shared: there the caller's later bands wait
// for a worker to take one, as long as a busy machine needs to wake it (a pool that ran the
// call alone leaves them waiting 5 s). A first band that a busy machine held up to a quarter
// of 1 ms rightly makes the call shared: that try is made again on a fresh thread.
TEST_F(Fast, AFirstCallWakesTheWorkersOnlyForLongWork) {
  SetReadoutThreads(4);
  struct Case {
    int bandUs;
    bool shared;
  };
  constexpr auto kHeldUp = std::chrono::microseconds(250);
  for (const Case c : {Case{50, false}, Case{5000, true}}) {
    SCOPED_TRACE(std::to_string(c.bandUs) + " us");
    const auto firstUs = std::chrono::microseconds(c.bandUs);
    for (int attempt = 0;; ++attempt) {
      Elsewhere seen;
      std::atomic<bool> firstBand{true};
      // From the call to the end of its first band: what the pool saw of that band, and more.
      std::chrono::steady_clock::time_point called{};
      std::chrono::steady_clock::duration took{};
      auto body = [&](uint32_t, uint32_t) {
        const bool worker = seen.Note();
        if (!firstBand.exchange(false)) {
          if (worker) return;
          if (!c.shared) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // long enough for a worker to join
            return;
          }
          while (!seen.ran && std::chrono::steady_clock::now() < called + std::chrono::seconds(5)) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
          }
          return;
        }
        Spin(firstUs);
        took = std::chrono::steady_clock::now() - called;
      };
      OnFreshThread([&](std::thread::id self) {
        seen.caller = self;
        if (!WaitForSleepingWorkers()) return;
        called = std::chrono::steady_clock::now();
        EXPECT_EQ(ParallelRows(400, 100, body), 4u);
      });
      if (!c.shared && took >= kHeldUp && attempt < 20) continue;
      EXPECT_LT(attempt, 20) << "every first band was held up";
      EXPECT_EQ(c.shared, seen.ran.load());
      break;
    }
  }
}

// Right after a shared call the workers watch for the next one, and a call made then is shared
// at once, unless its site is known to be small (its first bands, with the workers asleep,
// showed a cheap call): that call runs on its caller. A pool that shared it anyway handed most
// of these 20 small calls to the watching workers.
TEST_F(Fast, SmallSitesRunAloneWhileTheWorkersWatch) {
  SetReadoutThreads(4);
  Elsewhere seen;
  auto small = [&](uint32_t, uint32_t) { seen.Note(); };
  auto shared = [&](uint32_t, uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  int handedOver = 0;
  OnFreshThread([&](std::thread::id self) {
    seen.caller = self;
    for (int call = 0; call < 8; ++call) {
      if (!WaitForSleepingWorkers()) return;
      ParallelRows(400, 1, small);
    }
    for (int call = 0; call < 20; ++call) {
      ParallelRows(400, 1, shared);  // 16 ms alone: the workers are woken, and then watch
      handedOver += seen.Shared(400, 1, small);
    }
  });
  // At most a call whose first band a busy machine held up for long.
  EXPECT_LE(handedOver, 2) << "small calls shared with the watching workers";
}

// Several callers at once (several cameras) share the workers and each gets all its rows.
TEST_F(Fast, ConcurrentCallersEachFinishTheirRows) {
  SetReadoutThreads(3);
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        std::vector<int> hit(333, 0);
        ParallelRows(333, 8, [&](uint32_t y0, uint32_t y1) {
          for (uint32_t y = y0; y < y1; ++y) ++hit[y];
        });
        if (std::count(hit.begin(), hit.end(), 1) != 333) ++wrong;
      }
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A call beside another caller takes its share of the threads: the thread count over the most
// callers seen at once lately (bands for two threads of four here, and no more than two threads
// even for bands long enough to share), still after the other call has ended; a thread count
// set again gives the next call all the threads.
TEST_F(Fast, CallsBesideAnotherCallerTakeTheirShareOfTheThreads) {
  SetReadoutThreads(4);
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  std::thread other([&] {
    ParallelRows(1, 1, [&](uint32_t, uint32_t) {
      std::unique_lock<std::mutex> lock(m);
      inside = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return inside; });
  }
  const auto stamped = std::chrono::steady_clock::now();
  EXPECT_EQ(ParallelRows(1000, 1, [](uint32_t, uint32_t) {}), 8u);
  std::mutex seenLock;
  std::vector<std::thread::id> seen;
  std::vector<std::atomic<int>> hit(1000);
  // On a thread of its own, which knows nothing yet of this call site's calls.
  OnFreshThread([&](std::thread::id) {
    EXPECT_EQ(ParallelRows(1000, 1,
                           [&](uint32_t y0, uint32_t y1) {
                             for (uint32_t y = y0; y < y1; ++y) ++hit[y];
                             {
                               std::lock_guard<std::mutex> lock(seenLock);
                               if (std::find(seen.begin(), seen.end(), std::this_thread::get_id()) == seen.end())
                                 seen.push_back(std::this_thread::get_id());
                             }
                             std::this_thread::sleep_for(std::chrono::milliseconds(1));  // worth sharing
                           }),
              8u);
  });
  EXPECT_LE(seen.size(), 2u);
  EXPECT_EQ(std::count_if(hit.begin(), hit.end(), [](const std::atomic<int>& v) { return v == 1; }), 1000);
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  other.join();
  // The share holds for a while after the other call; checked only when this thread got here
  // well within that while (a busy machine may hold it up longer).
  const uint32_t after = ParallelRows(1000, 1, [](uint32_t, uint32_t) {});
  if (std::chrono::steady_clock::now() - stamped < std::chrono::milliseconds(10)) {
    EXPECT_EQ(after, 8u);
  }
  SetReadoutThreads(4);
  EXPECT_EQ(ParallelRows(1000, 1, [](uint32_t, uint32_t) {}), 16u);
}

// The global offset and the digital gains 1 and 3 against their 64-bit per-sample forms.
TEST_F(Fast, OffsetAndDigitalGainMatchThePerSampleForm) {
  std::vector<uint16_t> img(65536 + 3);
  for (uint32_t i = 0; i < img.size(); ++i) img[i] = uint16_t(i);
  for (uint32_t top : {1023u, 4095u, 65535u}) {
    for (int64_t offset : {int64_t{-2147483647} - 1, int64_t{-1024}, int64_t{-1}, int64_t{1}, int64_t{300},
                           int64_t{2147483647}}) {
      std::vector<uint16_t> fast = img;
      OffsetSamples(fast.data(), 1, fast.size() - 1, offset, top);
      for (size_t i = 0; i < img.size(); ++i) {
        const int64_t want = (i == 0 || i + 1 == img.size()) ? img[i] : oracle::ClampI(int64_t(img[i]) + offset, 0, top);
        ASSERT_EQ(fast[i], want) << i << " " << offset << " " << top;
      }
    }
    for (uint32_t factor : {1474u, 2896u}) {
      std::vector<uint16_t> fast = img;
      ScaleSamples(fast.data(), 0, fast.size(), factor, top);
      for (size_t i = 0; i < img.size(); ++i)
        ASSERT_EQ(fast[i], oracle::ClampI(int64_t(img[i]) * factor / 1024, 0, top)) << i << " " << factor;
    }
  }
}

// Conversions split into bands of rows give the image of one whole call: the grey outputs and
// the bilinear colour outputs, every Bayer phase, binning, window offsets, look-up modes.
TEST_F(Fast, RandomBitsInBandsFollowTheSerialDraw) {
  // The jump lands where stepping does, from a zero state (the start constant) and others.
  for (uint32_t x0 : {0u, 1u, 0x9E3779B9u, 0xDEADBEEFu}) {
    uint32_t x = x0;
    uint64_t done = 0;
    for (uint64_t n : {0ull, 1ull, 2ull, 31ull, 32ull, 1000ull, 65537ull}) {
      for (; done < n; ++done) x = XorShift32Step(x);
      ASSERT_EQ(XorShift32Jump(x0, n), x) << x0 << " " << n;
    }
  }
  // A run split in uneven bands, each started by the jump, gives the serial run's samples
  // (both widths, with the limit) and leaves the serial run's state.
  std::mt19937 rng(9);
  std::vector<uint16_t> src(5000);
  for (auto& v : src) v = uint16_t(rng() % 700);
  const uint64_t cuts[] = {0, 1, 17, 1024, 3001, 5000};
  for (int eight = 0; eight < 2; ++eight) {
    const uint32_t top = eight ? 255 : 1023;
    std::vector<uint16_t> one16 = src, bands16 = src;
    std::vector<uint8_t> one8(src.size()), bands8;
    for (size_t i = 0; i < src.size(); ++i) one8[i] = uint8_t(src[i] & 0xFF);
    bands8 = one8;
    uint32_t serial = 12345;
    if (eight) DoubleWithRandomBit(one8.data(), 0, src.size(), top, &serial);
    else DoubleWithRandomBit(one16.data(), 0, src.size(), top, &serial);
    for (size_t b = 0; b + 1 < std::size(cuts); ++b) {
      uint32_t x = XorShift32Jump(12345, cuts[b]);
      if (eight) DoubleWithRandomBit(bands8.data(), cuts[b], cuts[b + 1], top, &x);
      else DoubleWithRandomBit(bands16.data(), cuts[b], cuts[b + 1], top, &x);
      if (b + 2 == std::size(cuts)) {
        EXPECT_EQ(x, serial);
      }
    }
    EXPECT_EQ(serial, XorShift32Jump(12345, src.size()));
    if (eight) {
      ASSERT_EQ(bands8, one8);
      EXPECT_EQ(*std::max_element(one8.begin(), one8.end()), 255);  // the limit was reached
    } else {
      ASSERT_EQ(bands16, one16);
      EXPECT_EQ(*std::max_element(one16.begin(), one16.end()), 1023);
    }
  }
}

// The drawn bits against the draw one sample after another: lengths around the generator's
// runs of 2048 samples, a zero starting state, 8-bit and 16-bit samples at the edges.
TEST_F(Fast, RandomBitsMatchTheSampleBySampleDraw) {
  std::mt19937 rng(2);
  for (uint64_t n : {0ull, 1ull, 31ull, 2047ull, 2048ull, 2049ull, 4096ull, 6000ull, 20000ull})
    for (uint32_t state : {0u, 1u, 0x9E3779B9u, 0xFFFFFFFFu, 12345u})
      for (uint32_t top : {255u, 1000u, 1023u, 4095u, 65535u}) {
        std::vector<uint16_t> src16(n + 3);
        for (auto& v : src16) v = uint16_t(rng() % 5 == 0 ? (rng() % 2 ? 0 : top) : rng() % (top + 1));
        if (n > 9) src16[5] = uint16_t(top / 2), src16[6] = uint16_t(top / 2 + 1), src16[7] = 65535;
        std::vector<uint8_t> src8(src16.size());
        for (size_t i = 0; i < src8.size(); ++i) src8[i] = uint8_t(src16[i]);
        auto fast16 = src16, ref16 = src16;
        auto fast8 = src8, ref8 = src8;
        uint32_t a = state, b = state;
        DoubleWithRandomBit(fast16.data(), 1, n + 1, top, &a);
        oracle::DoubleRandom(ref16.data(), 1, n + 1, top, &b);
        ASSERT_EQ(fast16, ref16) << n << " " << state << " " << top;
        ASSERT_EQ(a, b) << n << " " << state;
        a = b = state;
        DoubleWithRandomBit(fast8.data(), 2, n + 2, 255, &a);
        oracle::DoubleRandom(ref8.data(), 2, n + 2, 255, &b);
        ASSERT_EQ(fast8, ref8) << n << " " << state;
        ASSERT_EQ(a, b) << n << " " << state;
      }
}

TEST_F(Fast, BandSplitConversionsGiveTheWholeFrameImage) {
  ASSERT_EQ(ImgLoadDriver(), 0);
  constexpr uint32_t kId = 0xB0A1, kW = 203, kH = 301;
  ASSERT_EQ(ImgInitialize(kId, kW, kH, 0), 1);
  std::vector<uint16_t> user(4096);
  for (uint32_t i = 0; i < 4096; ++i) user[i] = uint16_t((i * 7) % 300);
  ASSERT_EQ(ImgLoadLookupTable(kId, user.data(), 4096), 1);
  std::mt19937 rng(21);
  std::vector<uint16_t> src16(kW * kH);
  for (auto& v : src16) v = uint16_t(rng() % 1024);
  std::vector<uint8_t> src8(src16.begin(), src16.end());
  struct Case {
    uint32_t fmt, bin, bayer, x, outW, outH, lut, depth;
  } cases[] = {
      {2, 0, 0, 0, 203, 301, 0, 24}, {2, 0, 1, 3, 190, 300, 1, 24}, {2, 0, 2, 0, 202, 299, 10, 24},
      {3, 0, 3, 1, 200, 300, 0, 24}, {7, 0, 1, 0, 203, 301, 0, 30}, {5, 0, 2, 0, 203, 301, 0, 8},
      {6, 0, 0, 0, 203, 301, 0, 10}, {2, 1, 0, 0, 101, 150, 0, 24}, {7, 1, 3, 2, 97, 149, 0, 30},
      {2, 2, 1, 0, 67, 100, 0, 24},  {2, 3, 2, 1, 49, 75, 0, 24},  {0, 0, 0, 0, 203, 301, 0, 8},
      {1, 1, 0, 1, 100, 150, 0, 10}, {0, 2, 0, 0, 67, 100, 10, 8},
  };
  for (const Case& c : cases) {
    const uint64_t bytes = uint64_t{c.outW} * c.outH * 6;
    for (int eight = 0; eight < 2; ++eight) {
      if (eight && (c.fmt == 1 || c.fmt > 5)) continue;
      std::vector<uint8_t> whole(bytes, 0x5A), split(bytes, 0x5A);  // A R G B leaves A as it was
      SetReadoutThreads(1);
      const int w = eight ? ImgConvert8(kId, c.fmt, 0, c.bayer, c.bin, kW, kH, c.x, 0, c.outW, c.outH, src8.data(),
                                        whole.data(), 8, 0)
                          : ImgConvert16(kId, c.fmt, 0, c.bayer, c.bin, c.depth, c.lut, kW, kH, c.x, 0, c.outW,
                                         c.outH, src16.data(), whole.data(), 10, 0);
      ASSERT_EQ(w, 1) << c.fmt << " bin " << c.bin;
      SetReadoutThreads(5);
      const int s = eight ? ConvertInStrips8(kId, c.fmt, 0, c.bayer, c.bin, kW, kH, c.x, c.outW, c.outH, src8.data(),
                                             split.data(), 8)
                          : ConvertInStrips16(kId, c.fmt, 0, c.bayer, c.bin, c.depth, c.lut, kW, kH, c.x, c.outW,
                                              c.outH, src16.data(), split.data(), 10);
      // Colour outputs go whole to the library, which demosaics on its own threads.
      if (c.outH / 32 < 2 || (c.fmt != 0 && c.fmt != 1)) {
        EXPECT_EQ(s, -1) << c.fmt;
        continue;
      }
      ASSERT_EQ(s, 1) << c.fmt << " bin " << c.bin << " eight " << eight;
      const uint64_t used = uint64_t{c.outW} * c.outH * (c.fmt == 7 ? 6 : c.fmt == 3 ? 4 : c.fmt == 2 ? 3 : (c.fmt == 1 || c.fmt == 6) ? 2 : 1);
      ASSERT_TRUE(std::equal(whole.begin(), whole.begin() + used, split.begin()))
          << "fmt " << c.fmt << " bin " << c.bin << " bayer " << c.bayer << " eight " << eight;
    }
  }
  // A camera the library does not know and a single read-out thread convert whole.
  std::vector<uint8_t> out(kW * kH * 3);
  SetReadoutThreads(5);
  EXPECT_EQ(ConvertInStrips16(0xB0A2, 0, 0, 0, 0, 8, 0, kW, kH, 0, kW, kH, src16.data(), out.data(), 10), -1);
  SetReadoutThreads(1);
  EXPECT_EQ(ConvertInStrips16(kId, 0, 0, 0, 0, 8, 0, kW, kH, 0, kW, kH, src16.data(), out.data(), 10), -1);
  ImgUnloadDriver();
}
