// Method 1 (adaptive threshold): every instruction-set form of the row kernel against the
// per-site form (sitemath::adaptive::Row) on padded regions of 8- and 16-bit samples, and whole
// conversions through the planar run against the method's frame function, with one and several
// conversion threads.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Demosaic.h"
#include "DemosaicInHouse.h"
#include "DemosaicKernels.h"
#include "DemosaicSiteMath.h"
#include "DemosaicSlotTest.h"
#include "Parallel.h"
#include "Picwell.h"

namespace {

using picwell::DemosaicKernelSet;

// Sample at row r, column c of a test image whose samples are meant to lie in 0..top.
using Image = std::function<uint32_t(int r, int c, uint32_t top, std::mt19937& rng)>;
struct ImageKind {
  const char* name;
  Image at;
  bool thresholdSweep;  // green ranges small enough to run every threshold set on
};
const ImageKind kImages[] = {
    {"noise", [](int, int, uint32_t top, std::mt19937& rng) -> uint32_t { return rng() % (top + 1); }, true},
    {"low contrast", [](int, int, uint32_t top, std::mt19937& rng) -> uint32_t { return top / 2 + rng() % 9; }, true},
    {"flat", [](int, int, uint32_t top, std::mt19937&) { return top / 3; }, false},
    {"full scale", [](int, int, uint32_t top, std::mt19937&) { return top; }, false},
    {"checkerboard", [](int r, int c, uint32_t top, std::mt19937&) { return ((r + c) & 1) ? top : 0u; }, false},
    {"2 x 2 checkerboard",
     [](int r, int c, uint32_t top, std::mt19937&) { return (((r >> 1) + (c >> 1)) & 1) ? top : 0u; }, false},
    {"edges and noise in tiles",
     [](int r, int c, uint32_t top, std::mt19937& rng) -> uint32_t {
       switch ((r / 3 + c / 7) % 3) {
         case 0: return static_cast<uint32_t>(rng() % (top + 1));
         case 1: return (c & 1) ? top / 5 : top;
         default: return (rng() & 1) ? top : 0u;
       }
     },
     true},
};

// Sample depths: the samples' range and the limit the kernel is given (a limit past the sample
// type keeps the low bits of the values above it); stray: every 37th sample gets the
// container's top bits on top.
struct Depth {
  const char* name;
  uint32_t sampleBits, maxValue;
  bool stray;
};
const Depth kDepths8[] = {{"8-bit", 8, 255, false}, {"8-bit, limit 200", 8, 200, false},
                          {"8-bit, limit 300", 8, 300, false}};
const Depth kDepths16[] = {
    {"10-bit", 10, 1023, false},          {"12-bit", 12, 4095, false},
    {"12-bit, stray bits", 12, 4095, true}, {"13-bit", 13, 8191, false},
    {"16-bit", 16, 65535, false},         {"16-bit samples, 12-bit limit", 16, 4095, false},
    {"16-bit, limit past 16 bits", 16, 100000, false},
};

// Smoothing thresholds t1..t4: those the conversions make from 0, 40 and 255, steps around the
// green ranges of the low-contrast image (0..8), and values past 16 bits (which wrap to small
// ones if cut to 16 bits).
std::vector<std::vector<int>> ThresholdSets(uint32_t maxValue, bool sweep) {
  std::vector<std::vector<int>> v;
  for (uint32_t t : {0u, 40u, 255u}) {
    const int t1 = static_cast<int>(uint64_t{t} * maxValue / 255);
    v.push_back({t1, (3 * t1) >> 2, t1 >> 1, t1 >> 2});
  }
  if (!sweep) return v;
  for (int x = -1; x <= 9; ++x) {
    v.push_back({x + 3, x + 2, x + 1, x});
    v.push_back({x, x, x, x});
  }
  v.push_back({65539, 65538, 65537, 65536});
  v.push_back({-65533, 40000, -40000, 3});
  v.push_back({INT_MAX, INT_MIN, 32768, -32769});
  return v;
}

// Widths around the vector blocks of every form (16 to 64 columns) and tiny ones.
constexpr int kWidths[] = {1, 2, 3, 5, 15, 16, 17, 31, 32, 33, 34, 63, 64, 65, 66, 67, 96, 127, 128, 129, 161, 200};

template <class T>
using AdaptiveFn = void (*)(const T*, ptrdiff_t, int, uint32_t, uint32_t, int, const int*, uint32_t, T*);
AdaptiveFn<uint8_t> KernelOf(const DemosaicKernelSet& k, uint8_t) { return k.adaptive8; }
AdaptiveFn<uint16_t> KernelOf(const DemosaicKernelSet& k, uint16_t) { return k.adaptive16; }

// A padded region of W x H samples (margin of two) in a buffer that ends with the margin, so a
// read past it leaves the allocation; the region's first sample at a varying alignment.
template <class T>
struct Padded {
  int W, H, lead;
  ptrdiff_t pitch;
  std::vector<T> buf;
  Padded(int w, int h) : W(w), H(h), lead(w % 3), pitch(w + 4), buf(lead + static_cast<size_t>(pitch) * (h + 4)) {}
  // Sample (r, c), r from -2 to H + 1, c from -2 to W + 1.
  T& at(int r, int c) { return buf[lead + (r + 2) * pitch + c + 2]; }
  const T* region() const { return buf.data() + lead + 2 * pitch + 2; }
};

// Every form's rows of the region against the per-site form, for the four phases and each
// threshold set; nothing written past the row.
template <class T>
void CompareRows(const Padded<T>& p, uint32_t maxValue, const std::vector<std::vector<int>>& thresholds,
                 const std::string& what) {
  constexpr T kGuard = static_cast<T>(0xA5A5);
  const size_t n = 3 * static_cast<size_t>(p.W);
  std::vector<T> want(n), got(n + 64);
  for (const std::vector<int>& t : thresholds) {
    const picwell::sitemath::adaptive::Thresholds th{t[0], t[1], t[2], t[3]};
    for (uint32_t phase = 0; phase < 4; ++phase)
      for (int r = 0; r < p.H; ++r) {
        const uint32_t p0 = phase >> 1, q0 = phase & 1;
        picwell::sitemath::adaptive::Row(p.region(), p.pitch, p.W, p0, q0, r, th, maxValue, want.data());
        for (const DemosaicKernelSet* form : picwell::RunnableKernels()) {
          std::fill(got.begin(), got.end(), kGuard);
          KernelOf(*form, T{})(p.region(), p.pitch, p.W, p0, q0, r, t.data(), maxValue, got.data());
          const std::vector<T> row(got.begin(), got.begin() + static_cast<ptrdiff_t>(n));
          const auto where = [&] {
            return std::string(form->name) + ", " + what + ", width " + std::to_string(p.W) + ", phases " +
                   std::to_string(p0) + std::to_string(q0) + ", row " + std::to_string(r) + ", thresholds " +
                   std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]) + " " +
                   std::to_string(t[3]);
          };
          ASSERT_EQ(row, want) << where();
          for (size_t i = n; i < got.size(); ++i) ASSERT_EQ(got[i], kGuard) << where() << ": written past the row";
        }
      }
  }
}

// A W x 2 region of the image at the depth, margin included.
template <class T>
void CheckRows(const Depth& d, const ImageKind& img, int W) {
  Padded<T> p(W, 2);
  std::mt19937 rng(static_cast<unsigned>(W * 131 + d.sampleBits));
  const uint32_t top = (1u << d.sampleBits) - 1;
  for (int r = -2; r < p.H + 2; ++r)
    for (int c = -2; c < W + 2; ++c) {
      uint32_t v = img.at(r, c, top, rng);
      if (d.stray && ((r + 2) * p.pitch + c + 2) % 37 == 5) v |= 0xF000u;
      p.at(r, c) = static_cast<T>(v);
    }
  CompareRows(p, d.maxValue, ThresholdSets(d.maxValue, img.thresholdSweep), std::string(d.name) + ", " + img.name);
}

TEST(DemosaicAdaptiveRows, EveryFormMatchesThePerSiteForm8) {
  for (const Depth& d : kDepths8)
    for (const ImageKind& img : kImages)
      for (int W : kWidths) {
        CheckRows<uint8_t>(d, img, W);
        if (testing::Test::HasFatalFailure()) return;
      }
}

TEST(DemosaicAdaptiveRows, EveryFormMatchesThePerSiteForm16) {
  for (const Depth& d : kDepths16)
    for (const ImageKind& img : kImages)
      for (int W : kWidths) {
        CheckRows<uint16_t>(d, img, W);
        if (testing::Test::HasFatalFailure()) return;
      }
}

// One hot pixel (65535) in a 12-bit region, at every place of the rows that one output row
// reads: the blocks that take 16-bit lanes for small samples must see it wherever it lies.
TEST(DemosaicAdaptiveRows, EveryFormMatchesThePerSiteFormAroundAHotPixel16) {
  for (int W : {40, 133}) {
    Padded<uint16_t> p(W, 1);
    std::mt19937 rng(static_cast<unsigned>(W));
    for (uint16_t& v : p.buf) v = static_cast<uint16_t>(rng() % 4096);
    for (int r = -2; r <= 2; ++r)
      for (int c = -2; c < W + 2; ++c) {
        const uint16_t keep = p.at(r, c);
        p.at(r, c) = 0xFFFF;
        CompareRows(p, 4095, {{40, 30, 20, 10}},
                    "hot pixel at row " + std::to_string(r) + ", column " + std::to_string(c));
        p.at(r, c) = keep;
        if (testing::Test::HasFatalFailure()) return;
      }
  }
}

// ----- whole conversions -----

constexpr uint32_t kCam = 0xADA71;

// A wrapper is not the table's function and has no planar run: the conversion takes the frame
// function, which runs the per-site form on the working buffer, and the output conversion.
bool Frame8(picwell::DemosaicFrame<uint8_t>& f) { return picwell::DemosaicAdaptiveThreshold(f); }
bool Frame16(picwell::DemosaicFrame<uint16_t>& f) { return picwell::DemosaicAdaptiveThreshold(f); }
const picwell::DemosaicMethod kFrameFunction = {1, "frame function", picwell::FrameLayout::OwnMargin, Frame8,
                                                Frame16};

struct Conversion {
  const char* name;
  uint32_t srcBits, fmt, outBits, lutMode;
  bool stray;
};
const Conversion kConversions[] = {
    {"8 bgr", 8, 2, 24, 0, false},         {"10 bgr48", 10, 7, 30, 0, false},
    {"12 bgr48", 12, 7, 36, 0, false},     {"12 bgr48, stray bits", 12, 7, 36, 0, true},
    {"16 bgr48", 16, 7, 48, 0, false},     {"12 bgr24, stray bits", 12, 2, 24, 1, true},
};

class DemosaicAdaptiveConversion : public pwtest::DemosaicSlotTest<kCam> {
 protected:
  bool Convert(const picwell::DemosaicMethod& m, const Conversion& k, uint32_t bayer, uint32_t x, uint32_t y,
               uint32_t w, uint32_t h, uint32_t threshold, const std::vector<uint16_t>& raw,
               std::vector<uint16_t>& out) {
    picwell::DemosaicCall c{};
    c.slot = slot;
    c.method = 1;
    c.threshold = threshold;
    c.width = w + x;
    c.height = h;
    c.bayer = bayer;
    c.fmt = k.fmt;
    c.lutMode = k.lutMode;
    c.x = x;
    c.y = y;
    c.outW = w;
    c.outH = h;
    c.outBits = k.outBits;
    c.srcBits = k.srcBits;
    const size_t samples = 3 * static_cast<size_t>(w) * h;
    if (k.srcBits == 8 || k.fmt == 2) {
      std::vector<uint8_t> bytes(samples, 0xA5);
      c.dst = bytes.data();
      bool ok;
      if (k.srcBits == 8) {
        const std::vector<uint8_t> raw8(raw.begin(), raw.end());
        c.src = raw8.data();
        ok = picwell::RunDemosaic8(m, c);
      } else {
        c.src = raw.data();
        ok = picwell::RunDemosaic16(m, c);
      }
      out.assign(bytes.begin(), bytes.end());
      return ok;
    }
    out.assign(samples, 0xA5A5);
    c.dst = out.data();
    c.src = raw.data();
    return picwell::RunDemosaic16(m, c);
  }
};

// Every form and thread count gives the frame function's result, over Bayer codes, window
// origins (both phases of each), odd and tiny sizes, thresholds and depths.
TEST_F(DemosaicAdaptiveConversion, PlanarRunMatchesTheFrameFunction) {
  struct Size {
    uint32_t w, h;
  };
  const Size sizes[] = {{2, 2}, {3, 2}, {1, 5}, {7, 1}, {65, 5}, {130, 9}, {301, 37}};
  const std::vector<const DemosaicKernelSet*> forms = picwell::RunnableKernels();
  for (const Conversion& k : kConversions)
    for (const Size& sz : sizes) {
      const uint32_t xo = sz.w % 2, yo = sz.h % 2;
      std::mt19937 rng(sz.w * 7 + sz.h + k.srcBits);
      const uint32_t top = (1u << k.srcBits) - 1;
      std::vector<uint16_t> raw(static_cast<size_t>(sz.w + xo) * sz.h);
      for (size_t i = 0; i < raw.size(); ++i) {
        const int r = static_cast<int>(i / (sz.w + xo)), c = static_cast<int>(i % (sz.w + xo));
        uint32_t v = kImages[6].at(r, c, top, rng);
        if (k.stray && i % 37 == 5) v |= 0xF000u;
        raw[i] = static_cast<uint16_t>(v);
      }
      for (uint32_t bayer = 0; bayer < 4; ++bayer)
        for (uint32_t threshold : {0u, 40u, 255u}) {
          std::vector<uint16_t> want, got;
          picwell::SetConversionThreads(1);
          ASSERT_TRUE(Convert(kFrameFunction, k, bayer, xo, yo, sz.w, sz.h, threshold, raw, want)) << k.name;
          for (const DemosaicKernelSet* form : forms) {
            picwell::UseKernels(form);
            for (uint32_t threads : {1u, 4u}) {
              picwell::SetConversionThreads(threads);
              ASSERT_TRUE(Convert(picwell::kDemosaicMethods[1], k, bayer, xo, yo, sz.w, sz.h, threshold, raw, got));
              ASSERT_EQ(got, want) << form->name << ", " << k.name << ", " << sz.w << " x " << sz.h << ", Bayer "
                                   << bayer << ", threshold " << threshold << ", " << threads << " threads";
            }
          }
          picwell::UseKernels(nullptr);
        }
    }
}

}  // namespace
