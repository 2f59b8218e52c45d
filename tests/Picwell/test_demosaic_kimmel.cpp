// Method 7's strips against its whole-frame vector form (the frame function, through the
// frame's margin and the output conversion) on frames taller and wider than the strips' row
// buffers and vector blocks: every instruction-set form, one and several threads, strips cut at
// many rows, and 16-bit samples with bits above the stated depth (formed in place and limited
// as the output conversion limits them).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Demosaic.h"
#include "DemosaicInHouse.h"
#include "DemosaicKernels.h"
#include "DemosaicSlotTest.h"
#include "Parallel.h"
#include "Picwell.h"

namespace {

constexpr uint32_t kCam = 0x7C1E7;

// A wrapper is not the table's function, so the conversion takes the frame-function route.
bool WholeFrame8(picwell::DemosaicFrame<uint8_t>& f) { return picwell::DemosaicHueKimmelVector(f); }
bool WholeFrame16(picwell::DemosaicFrame<uint16_t>& f) { return picwell::DemosaicHueKimmelVector(f); }
const picwell::DemosaicMethod kWholeFrame = {7, "whole frame", picwell::FrameLayout::Prepared, WholeFrame8,
                                             WholeFrame16};

// Noise, flat patches and full-scale edges in 16 x 16 tiles.
std::vector<uint16_t> Raw(uint32_t w, uint32_t h, uint32_t bits, uint32_t seed) {
  std::vector<uint16_t> v(static_cast<size_t>(w) * h);
  const uint32_t maxV = (1u << bits) - 1;
  uint32_t s = seed * 2654435761u + 7u;
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) {
      s = s * 1664525u + 1013904223u;
      uint32_t x;
      switch ((r / 16 + c / 16 + seed) % 3) {
        case 0: x = (s >> 8) % (maxV + 1); break;
        case 1: x = (c & 1) ? maxV / 5 : maxV / 2; break;
        default: x = ((s >> 9) & 1) ? maxV : 0; break;
      }
      v[static_cast<size_t>(r) * w + c] = static_cast<uint16_t>(x);
    }
  return v;
}

struct Case {
  const char* name;
  uint32_t srcBits, fmt, outBits, lutMode, bin;
  bool stray;  // samples with bits above the depth
};

class DemosaicKimmel : public pwtest::DemosaicSlotTest<kCam> {
 protected:
  // The conversion through method m into out.
  bool Convert(const picwell::DemosaicMethod& m, const Case& k, uint32_t bayer, uint32_t w, uint32_t h,
               const std::vector<uint16_t>& raw, std::vector<uint8_t>& out) {
    const uint32_t b = k.bin + 1;
    picwell::DemosaicCall c{};
    c.slot = slot;
    c.method = 7;
    c.width = w + b;
    c.height = h;
    c.bayer = bayer;
    c.bin = k.bin;
    c.fmt = k.fmt;
    c.lutMode = k.lutMode;
    c.x = 1;
    c.outW = w / b;
    c.outH = h / b;
    c.outBits = k.outBits;
    c.srcBits = k.srcBits;
    const size_t px = static_cast<size_t>(c.outW) * c.outH;
    out.assign(k.fmt == 7 ? 6 * px : k.fmt == 3 ? 4 * px : k.fmt == 5 ? px : 3 * px, 0xA5);
    c.dst = out.data();
    if (k.srcBits == 8) {
      raw8.assign(raw.begin(), raw.end());
      c.src = raw8.data();
      return picwell::RunDemosaic8(m, c);
    }
    c.src = raw.data();
    return picwell::RunDemosaic16(m, c);
  }
  std::vector<uint8_t> raw8;
};

}  // namespace

TEST_F(DemosaicKimmel, StripsMatchTheWholeFrameForm) {
  const Case cases[] = {
      {"8 bgr", 8, 2, 24, 0, 0, false},        {"8 argb bin 2", 8, 3, 24, 0, 1, false},
      {"12 bgr48", 12, 7, 36, 0, 0, false},    {"12 bgr48, stray bits", 12, 7, 36, 0, 0, true},
      {"12 bgr48 gain 1, stray bits", 12, 7, 33, 1, 0, true}, {"16 bgr48", 16, 7, 48, 0, 0, false},
      {"12 bgr24, stray bits", 12, 2, 24, 1, 0, true},         {"10 bgr48 bin 3", 10, 7, 30, 0, 2, false},
  };
  const std::vector<const picwell::DemosaicKernelSet*> forms = picwell::RunnableKernels();
  // Odd and even widths past several vector blocks; heights past the strips' row buffers.
  const uint32_t sizes[][2] = {{301, 90}, {258, 37}};
  picwell::SetStripMinimum(1);
  for (const Case& k : cases)
    for (const auto& sz : sizes) {
      const uint32_t b = k.bin + 1, w = sz[0] / b * b, h = sz[1] / b * b;
      std::vector<uint16_t> raw = Raw(w + b, h, k.srcBits, w + k.srcBits);
      if (k.stray)
        for (size_t i = 3; i < raw.size(); i += 7) raw[i] = static_cast<uint16_t>(raw[i] | 0xF000u);
      for (uint32_t bayer = 0; bayer < 4; ++bayer) {
        std::vector<uint8_t> want, got;
        picwell::SetConversionThreads(1);
        ASSERT_TRUE(Convert(kWholeFrame, k, bayer, w, h, raw, want)) << k.name;
        for (const picwell::DemosaicKernelSet* form : forms) {
          picwell::UseKernels(form);
          for (uint32_t threads : {1u, 4u}) {
            picwell::SetConversionThreads(threads);
            ASSERT_TRUE(Convert(picwell::kDemosaicMethods[7], k, bayer, w, h, raw, got)) << k.name;
            EXPECT_EQ(got, want) << form->name << ", " << k.name << ", " << w << " x " << h << ", Bayer "
                                 << bayer << ", " << threads << " threads";
          }
        }
        picwell::UseKernels(nullptr);
      }
    }
}
