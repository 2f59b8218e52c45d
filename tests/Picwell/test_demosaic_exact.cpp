// Exact results of every demosaic method against checksums recorded from the one-site-at-a-time
// scalar forms, over bit depths, output formats, Bayer codes, window offsets, odd and tiny sizes
// and binning; the same with one conversion thread and with several; and conversions of several
// cameras from several caller threads at once.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Demosaic.h"
#include "DemosaicInHouse.h"
#include "DemosaicKernels.h"
#include "DemosaicSlotTest.h"
#include "Parallel.h"
#include "Picwell.h"

namespace {

constexpr uint32_t kCam = 0xE4AC7;

// Method entries checked: the table's methods 0-8 and both forms of method 7.
struct Entry {
  const char* name;
  picwell::DemosaicMethod m;
};
const std::vector<Entry>& Entries() {
  using namespace picwell;
  static const std::vector<Entry> e = [] {
    std::vector<Entry> v;
    for (uint32_t i = 0; i < kMethodCount; ++i) v.push_back({kDemosaicMethods[i].name, kDemosaicMethods[i]});
    v.push_back({"Kimmel reference", {7, "ref", FrameLayout::Prepared, DemosaicHueKimmelReference,
                                      DemosaicHueKimmelReference}});
    v.push_back({"Kimmel vector", {7, "vec", FrameLayout::Prepared, DemosaicHueKimmelVector,
                                   DemosaicHueKimmelVector}});
    return v;
  }();
  return e;
}

// Source depths and output formats: 8-bit to B, G, R bytes, A R G B and grey; 16-bit containers
// with 10, 12 and 16 significant bits to full-depth B, G, R words, and 12 bits to bytes.
struct Depth {
  const char* name;
  uint32_t srcBits, fmt, outBits, lutMode;
};
constexpr Depth kDepths[] = {
    {"8 bgr", 8, 2, 24, 0},    {"8 argb", 8, 3, 24, 0},    {"8 luma", 8, 5, 8, 0},      {"10 bgr48", 10, 7, 30, 0},
    {"12 bgr48", 12, 7, 36, 0}, {"16 bgr48", 16, 7, 48, 0}, {"12 bgr24", 12, 2, 24, 1},
};
constexpr int kDepthCount = sizeof(kDepths) / sizeof(kDepths[0]);

// Region sizes in output pixels: tiny, odd, even, and wide enough for vector blocks and tails.
struct Size {
  uint32_t w, h;
};
constexpr Size kSizes[] = {{1, 1}, {5, 1}, {1, 4}, {2, 2}, {3, 3}, {37, 29}, {64, 48}, {131, 67}};

uint64_t Fnv(uint64_t h, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
  return h;
}

// A raw frame mixing full-range noise, flat patches (equal gradients, ties) and ramps in 8 x 8
// tiles, for `bits` significant bits.
std::vector<uint16_t> RawFrame(uint32_t width, uint32_t height, uint32_t bits, uint32_t seed) {
  std::vector<uint16_t> v(static_cast<size_t>(width) * height);
  const uint32_t maxV = (1u << bits) - 1;
  uint32_t s = seed * 2654435761u + 12345u;
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c < width; ++c) {
      s = s * 1664525u + 1013904223u;
      const uint32_t rnd = s >> 8;
      uint32_t x;
      switch ((r / 8 + c / 8 + seed) % 4) {
        case 0: x = rnd % (maxV + 1); break;
        case 1: x = ((c & 1) ? maxV / 3 : maxV / 2) + ((r & 1) ? 0 : maxV / 7); break;
        case 2: x = static_cast<uint32_t>((uint64_t{maxV} * ((r * 7 + c * 3) % 64)) / 63); break;
        default: x = (rnd & 1) ? maxV : 0; break;
      }
      v[static_cast<size_t>(r) * width + c] = static_cast<uint16_t>(x);
    }
  return v;
}

size_t OutBytes(const Depth& d, uint32_t outW, uint32_t outH) {
  const size_t px = static_cast<size_t>(outW) * outH;
  switch (d.fmt) {
    case 3: return 4 * px;
    case 5: return px;
    case 7: return 6 * px;
    default: return 3 * px;
  }
}

// Converts one case through the method entry and folds the result (and whether it ran) into h.
uint64_t RunCase(const picwell::DemosaicMethod& m, const Depth& d, uint32_t slot, uint32_t bayer, uint32_t bin,
                 uint32_t x, uint32_t y, const Size& s, uint32_t threshold, uint64_t h) {
  const uint32_t b = bin + 1, W = b * s.w, H = b * s.h;
  const uint32_t width = b * x + W + 3;
  const std::vector<uint16_t> raw = RawFrame(width, H, d.srcBits, bayer * 16 + bin * 4 + x * 2 + y + s.w);
  std::vector<uint8_t> out(OutBytes(d, s.w, s.h), 0xA5);
  picwell::DemosaicCall c{};
  c.slot = slot;
  c.method = m.number;
  c.threshold = threshold;
  c.width = width;
  c.height = H;
  c.bayer = bayer;
  c.bin = bin;
  c.fmt = d.fmt;
  c.lutMode = d.lutMode;
  c.x = x;
  c.y = 0;
  c.outW = s.w;
  c.outH = s.h;
  c.outBits = d.outBits;
  c.srcBits = d.srcBits;
  c.dst = out.data();
  // The window's row offset only moves the colour phase: the source starts at the region.
  c.y = y;
  bool ok;
  std::vector<uint8_t> raw8;
  if (d.srcBits == 8) {
    raw8.assign(raw.begin(), raw.end());
    c.src = raw8.data();
    ok = picwell::RunDemosaic8(m, c);
  } else {
    c.src = raw.data();
    ok = picwell::RunDemosaic16(m, c);
  }
  const uint8_t flag = ok ? 1 : 0;
  h = Fnv(h, &flag, 1);
  return ok ? Fnv(h, out.data(), out.size()) : h;
}

// One checksum per method entry and depth over every geometry.
uint64_t Checksum(const picwell::DemosaicMethod& m, const Depth& d, uint32_t slot) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (const Size& s : kSizes)
    for (uint32_t bin = 0; bin < 4; ++bin)
      for (uint32_t bayer = 0; bayer < 4; ++bayer)
        for (uint32_t off = 0; off < 3; ++off) {
          // Offsets (0, 0), (1, 0), (1, 1); binning only at even offsets to keep the run short.
          if (bin != 0 && off != 0) continue;
          if (bin != 0 && s.w * s.h > 64 * 48) continue;
          const uint32_t x = off >= 1 ? 1 : 0, y = off == 2 ? 1 : 0;
          h = RunCase(m, d, slot, bayer, bin, x, y, s, 40, h);
        }
  return h;
}

// Checksums recorded from the scalar forms, [entry][depth] in Entries() and kDepths order.
const uint64_t kGolden[][kDepthCount] = {
#include "demosaic_exact_golden.inc"
};

using DemosaicExact = pwtest::DemosaicSlotTest<kCam>;

}  // namespace

// Every method and depth gives the recorded result with one thread and with several (the
// several-thread runs cut the frame into strips at other rows).
TEST_F(DemosaicExact, MatchesRecordedResultsWithAnyThreadCount) {
  ASSERT_EQ(sizeof(kGolden) / sizeof(kGolden[0]), Entries().size());
  const bool print = std::getenv("PW_PRINT_GOLDEN") != nullptr;
  // Strips of any size, down to one row pair, so small frames are cut too.
  picwell::SetStripMinimum(1);
  for (uint32_t threads : {1u, 3u}) {
    picwell::SetConversionThreads(threads);
    for (size_t e = 0; e < Entries().size(); ++e) {
      std::string line = "    {";
      for (int d = 0; d < kDepthCount; ++d) {
        const uint64_t h = Checksum(Entries()[e].m, kDepths[d], slot);
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%016llxull%s", static_cast<unsigned long long>(h), d + 1 < kDepthCount ? ", " : "");
        line += hex;
        EXPECT_EQ(h, kGolden[e][d]) << Entries()[e].name << ", " << kDepths[d].name << ", " << threads << " threads";
      }
      if (print && threads == 1) std::fprintf(stderr, "%s},  // %s\n", line.c_str(), Entries()[e].name);
    }
  }
}

// Every instruction-set form of the row kernels that this processor runs gives the recorded
// results (one thread).
TEST_F(DemosaicExact, EveryKernelFormMatchesRecordedResults) {
  picwell::SetConversionThreads(1);
  for (const picwell::DemosaicKernelSet* form : picwell::RunnableKernels()) {
    picwell::UseKernels(form);
    for (size_t e = 0; e < picwell::kMethodCount; ++e)
      for (int d = 0; d < kDepthCount; ++d)
        EXPECT_EQ(Checksum(Entries()[e].m, kDepths[d], slot), kGolden[e][d])
            << form->name << ", " << Entries()[e].name << ", " << kDepths[d].name;
  }
  picwell::UseKernels(nullptr);
}

// Several caller threads converting for their own cameras at once get the results of one
// caller (conversion threads are shared; the working buffers are per camera).
TEST_F(DemosaicExact, CallersOnSeveralThreadsGetSingleCallerResults) {
  constexpr int kCallers = 4;
  std::vector<uint32_t> slots(kCallers);
  for (int i = 0; i < kCallers; ++i) {
    ASSERT_EQ(ImgInitialize(kCam + 1 + i, 1024, 1024), 1);
    slots[i] = ID2Index(kCam + 1 + i);
  }
  picwell::SetConversionThreads(4);
  picwell::SetStripMinimum(1);
  const uint32_t methods[] = {0, 4, 5, 8};
  std::vector<uint64_t> got(kCallers * 4 * 2);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&, i] {
      for (int k = 0; k < 4; ++k)
        for (int d : {0, 4})
          got[(i * 4 + k) * 2 + (d ? 1 : 0)] =
              Checksum(picwell::kDemosaicMethods[methods[(k + i) % 4]], kDepths[d], slots[i]);
    });
  for (auto& t : callers) t.join();
  for (int i = 0; i < kCallers; ++i)
    for (int k = 0; k < 4; ++k)
      for (int d : {0, 4}) {
        const uint32_t m = methods[(k + i) % 4];
        EXPECT_EQ(got[(i * 4 + k) * 2 + (d ? 1 : 0)], kGolden[m][d]) << "caller " << i << ", method " << m;
      }
}

// The setting: 0 means the processor's hardware threads, other values are taken as they are.
TEST_F(DemosaicExact, ThreadCountSetting) {
  picwell::SetConversionThreads(3);
  EXPECT_EQ(picwell::ConversionThreads(), 3u);
  picwell::SetConversionThreads(0);
  // By default, one thread for every processor the process may run on: kept to one processor,
  // the conversions start no workers.
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(picwell::ConversionThreads(), static_cast<uint32_t>(CPU_COUNT(&saved)));
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(picwell::ConversionThreads(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

namespace {
// Method 0 through its three passes (prepare, interpolate, output conversion): a wrapper is not
// the table's function, so the frame is not cut into the fused strips.
bool BilinearThreePass8(picwell::DemosaicFrame<uint8_t>& f) { return picwell::DemosaicBilinear(f); }
bool BilinearThreePass16(picwell::DemosaicFrame<uint16_t>& f) { return picwell::DemosaicBilinear(f); }
}  // namespace

// Samples above the stated depth (a camera's stray high bits) come out of the fused strips
// limited exactly as the output conversion limits them, for B, G, R words written in place and
// for every other route.
TEST_F(DemosaicExact, FusedBilinearLimitsOutOfRangeSamplesLikeTheOutputPass) {
  const picwell::DemosaicMethod threePass = {0, "three-pass", picwell::FrameLayout::Prepared, BilinearThreePass8,
                                             BilinearThreePass16};
  const Depth cases[] = {{"12 bgr48", 12, 7, 36, 0}, {"10 bgr48", 10, 7, 30, 0}, {"12 bgr48 gain 1", 12, 7, 33, 1},
                         {"12 bgr24", 12, 2, 24, 1}, {"12 in 13-bit words", 12, 7, 39, 0}};
  for (const Depth& d : cases)
  for (int spread = 0; spread < 2; ++spread) {
    const uint32_t w = 70, h = 12, width = w + 2;
    std::vector<uint16_t> raw = RawFrame(width, h, d.srcBits, 7);
    // Every fifth sample, or a few samples of row 5 only (its neighbours stay in range), carry
    // bits above the depth.
    if (spread == 0)
      for (size_t i = 0; i < raw.size(); i += 5) raw[i] = static_cast<uint16_t>(raw[i] | 0xF000u);
    else
      for (size_t i = 5 * width + 3; i < 6 * width; i += 17) raw[i] = static_cast<uint16_t>(raw[i] | 0x2000u);
    for (uint32_t bayer = 0; bayer < 4; ++bayer) {
      std::vector<uint8_t> fused(OutBytes(d, w, h), 0xA5), reference(fused.size(), 0x5A);
      picwell::DemosaicCall c{};
      c.slot = slot;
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
      ASSERT_TRUE(picwell::RunDemosaic16(picwell::kDemosaicMethods[0], c)) << d.name;
      c.dst = reference.data();
      ASSERT_TRUE(picwell::RunDemosaic16(threePass, c)) << d.name;
      EXPECT_EQ(fused, reference) << d.name << ", Bayer " << bayer << (spread ? ", one row" : ", everywhere");
    }
  }
}
