// Output conversion through the Img* interface: gain shift and bit reduction per format, the
// 16-bit grey gain rule, colour formats of ready B, G, R data, the margin and packed layouts,
// the user look-up table, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Binning.h"
#include "Output.h"
#include "Picwell.h"
#include "polyn.h"

using namespace picwell;

namespace {

constexpr uint32_t kCam = 0x1234;

class OutputConversion : public testing::Test {
 protected:
  void SetUp() override {
    ImgLoadDriver();
    ASSERT_EQ(ImgInitialize(kCam, 64, 64), 1);
  }
  void TearDown() override { ImgUnloadDriver(); }

  // One grey sample through format 0 or 1 of ImgConvert16.
  uint32_t Grey16(uint32_t fmt, uint16_t v, uint32_t srcBits, uint32_t outBits, uint32_t lutMode) {
    uint16_t out16 = 0xBEEF;
    uint8_t out8 = 0xEE;
    void* dst = fmt == IMG_FMT_GRAY8 ? static_cast<void*>(&out8) : static_cast<void*>(&out16);
    EXPECT_EQ(ImgConvert16(kCam, fmt, 0, 0, 0, outBits, lutMode, 1, 1, 0, 0, 1, 1, &v, dst, srcBits, 0), 1);
    return fmt == IMG_FMT_GRAY8 ? out8 : out16;
  }
};

}  // namespace

TEST_F(OutputConversion, GreyFormatsShiftByGainAndFormatOneHasItsOwnGainRule) {
  struct Case {
    uint32_t fmt;
    uint16_t v;
    uint32_t srcBits, outBits, lutMode, expect;
  };
  const Case cases[] = {
      {0, 1023, 10, 8, 0, 255}, {0, 1020, 10, 8, 0, 255}, {0, 4, 10, 8, 0, 1},
      {0, 100, 10, 8, 2, 100},  {0, 300, 10, 8, 2, 255},  {0, 300, 10, 8, 1, 150},
      {1, 1023, 10, 10, 0, 1023}, {1, 1023, 10, 9, 0, 511}, {1, 600, 10, 9, 0, 300},
      {1, 600, 10, 9, 1, 511},    {1, 600, 10, 9, 2, 511},  {1, 300, 10, 9, 2, 300},
      {1, 600, 10, 10, 2, 600},  // outBits 10: no gain whatever lutMode says
      {1, 4095, 12, 12, 0, 4095}, {1, 4095, 12, 10, 0, 1023},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fmt " << c.fmt << " v " << c.v << " outBits " << c.outBits << " lut "
                                    << c.lutMode);
    EXPECT_EQ(Grey16(c.fmt, c.v, c.srcBits, c.outBits, c.lutMode), c.expect);
  }
}

TEST_F(OutputConversion, GreyPathStartsAtTheBinnedWindowOrigin) {
  // bin 1, x 10, y 4, width 1024: the first raw sample read is 8 x 1024 + 20.
  const uint32_t width = 1024, height = 16;
  std::vector<uint8_t> src(width * height, 0);
  src[8 * 1024 + 20] = 40;
  src[8 * 1024 + 21] = 2;
  src[9 * 1024 + 20] = 4;
  src[9 * 1024 + 21] = 6;
  uint8_t out[2] = {0xEE, 0xEE};
  ASSERT_EQ(ImgConvert8(kCam, IMG_FMT_GRAY8, 200, 0, 1, width, height, 10, 4, 1, 1, src.data(), out, 8, 1), 1);
  EXPECT_EQ(out[0], (40 + 2 + 4 + 6) / 2);
  EXPECT_EQ(out[1], 0xEE);
}

TEST_F(OutputConversion, ReadyColourFormatsOfSixteenBitSources) {
  // One B, G, R pixel per case, converted with isColor set.
  struct Case {
    uint32_t fmt, outBits, srcBits, lutMode;
    uint16_t b, g, r;
    std::vector<uint32_t> expect;  // output samples (bytes or u16) in memory order
  };
  const Case cases[] = {
      {7, 30, 10, 0, 100, 512, 1023, {100, 512, 1023}},  // channel bits 10: unchanged
      {7, 36, 12, 0, 100, 2048, 4095, {100, 2048, 4095}},
      {2, 24, 12, 1, 2000, 2100, 8, {250, 255, 1}},  // >> 3, limited to 255
      {2, 24, 10, 0, 1023, 4, 512, {255, 1, 128}},
      {3, 24, 10, 0, 1023, 4, 512, {0xAA, 128, 1, 255}},  // A R G B, alpha kept
      {4, 24, 10, 0, 1023, 4, 512, {0xAA, 128, 1, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fmt " << c.fmt << " outBits " << c.outBits);
    const uint16_t src[3] = {c.b, c.g, c.r};
    uint16_t out16[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    uint8_t out8[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    void* dst = c.fmt == 7 ? static_cast<void*>(out16) : static_cast<void*>(out8);
    ASSERT_EQ(ImgConvert16(kCam, c.fmt, 0, 0, 0, c.outBits, c.lutMode, 1, 1, 0, 0, 1, 1, src, dst, c.srcBits, 1), 1);
    for (size_t i = 0; i < c.expect.size(); ++i) EXPECT_EQ(c.fmt == 7 ? out16[i] : out8[i], c.expect[i]) << i;
  }
}

TEST_F(OutputConversion, GreyFromColourTakesAColourDepthAsThreeChannels) {
  // Formats 5 and 6 with the colour pixel depths (24, 30) use a third of it as the grey width
  // instead of a negative reduction that would saturate every pixel.
  const uint16_t src[3] = {300, 700, 1000};  // B, G, R at 10 bits
  auto luma = [](double b, double g, double r) { return static_cast<uint32_t>((0.299 * r + 0.587 * g) + 0.114 * b); };
  uint8_t y8 = 0;
  ASSERT_EQ(ImgConvert16(kCam, IMG_FMT_LUMA8, 0, 0, 0, 24, 0, 1, 1, 0, 0, 1, 1, src, &y8, 10, 1), 1);
  EXPECT_EQ(y8, luma(300 >> 2, 700 >> 2, 1000 >> 2));
  uint16_t y16 = 0;
  ASSERT_EQ(ImgConvert16(kCam, IMG_FMT_LUMA16, 0, 0, 0, 30, 0, 1, 1, 0, 0, 1, 1, src, &y16, 10, 1), 1);
  EXPECT_EQ(y16, luma(300, 700, 1000));
  // A grey depth passes as it is.
  ASSERT_EQ(ImgConvert16(kCam, IMG_FMT_LUMA16, 0, 0, 0, 10, 0, 1, 1, 0, 0, 1, 1, src, &y16, 10, 1), 1);
  EXPECT_EQ(y16, luma(300, 700, 1000));
  // Look-up modes have no table for 16-bit outputs: gain 0.
  ASSERT_EQ(ImgConvert16(kCam, IMG_FMT_LUMA16, 0, 0, 0, 10, 5, 1, 1, 0, 0, 1, 1, src, &y16, 10, 1), 1);
  EXPECT_EQ(y16, luma(300, 700, 1000));
}

TEST_F(OutputConversion, MarginAndPackedLayoutsGiveTheSameOutput) {
  const uint32_t outW = 3, outH = 2, bin = 1, W = 6, H = 4;
  std::vector<uint16_t> packed(W * H * 3), margin((W + 4) * (H + 4) * 3, 0xFFFF);
  for (uint32_t r = 0; r < H; ++r)
    for (uint32_t c = 0; c < W; ++c)
      for (uint32_t k = 0; k < 3; ++k) {
        const uint16_t v = static_cast<uint16_t>((r * 37 + c * 11 + k * 5) % 1024);
        packed[(r * W + c) * 3 + k] = v;
        margin[((r + 2) * (W + 4) + c + 2) * 3 + k] = v;
      }
  for (uint32_t fmt : {2u, 3u, 5u, 6u, 7u}) {
    std::vector<uint8_t> a(outW * outH * 6, 0), b(outW * outH * 6, 0);
    ASSERT_TRUE(ConvertToOutputFormat16(packed.data(), outW, outH, 10, a.data(), fmt, 0, nullptr, bin, 30, 0));
    ASSERT_TRUE(ConvertToOutputFormat16(margin.data(), outW, outH, 10, b.data(), fmt, 0, nullptr, bin, 30, 1));
    EXPECT_EQ(a, b) << "fmt " << fmt;
  }
  uint8_t dst[4] = {1, 2, 3, 4};
  const uint8_t px[3] = {9, 9, 9};
  EXPECT_FALSE(ConvertToOutputFormat8(px, 1, 1, dst, 1, 0, 0));
  EXPECT_EQ(dst[0], 1);
}

TEST_F(OutputConversion, UserTableIsClampedAndPartialLoadsKeepTheRest) {
  uint16_t v = 100;
  uint8_t out = 0xEE;
  // lutMode 10 before any table is loaded: refused.
  EXPECT_EQ(ImgConvert16(kCam, IMG_FMT_GRAY8, 0, 0, 0, 8, 10, 1, 1, 0, 0, 1, 1, &v, &out, 10, 0), 0);
  EXPECT_EQ(out, 0xEE);

  std::vector<uint16_t> full(4096, 5), part(100, 9);
  full[400] = 77;
  full[800] = 300;  // above a byte: held at 255, not wrapped to 44
  ASSERT_EQ(ImgLoadLookupTable(kCam, full.data(), 5000), 1);
  // 12-bit samples: the table index is the sample's upper ten bits, read at user entry 4 i.
  struct Case {
    uint16_t v;
    uint32_t srcBits;
    uint8_t expect;
  };
  for (const Case& c : {Case{401, 12, 77}, Case{800, 12, 255}, Case{4095, 12, 5}, Case{400, 10, 77}}) {
    v = c.v;
    ASSERT_EQ(ImgConvert16(kCam, IMG_FMT_GRAY8, 0, 0, 0, 8, 10, 1, 1, 0, 0, 1, 1, &v, &out, c.srcBits, 0), 1);
    EXPECT_EQ(out, c.expect) << c.v;
  }
  ASSERT_EQ(ImgLoadLookupTable(kCam, part.data(), 100), 1);
  const uint16_t two[2] = {50, 150};
  uint8_t o2[2] = {};
  ASSERT_EQ(ImgConvert16(kCam, IMG_FMT_GRAY8, 0, 0, 0, 8, 10, 2, 1, 0, 0, 2, 1, two, o2, 10, 0), 1);
  EXPECT_EQ(o2[0], 9);
  EXPECT_EQ(o2[1], 5);
  // The colour formats read the table per channel before the luma is formed.
  const uint16_t bgr[3] = {50, 150, 400};
  uint8_t y = 0;
  ASSERT_EQ(ImgConvert16(kCam, IMG_FMT_LUMA8, 0, 0, 0, 8, 10, 1, 1, 0, 0, 1, 1, bgr, &y, 10, 1), 1);
  EXPECT_EQ(y, static_cast<uint8_t>((0.299 * 77 + 0.587 * 5) + 0.114 * 9));
}

TEST_F(OutputConversion, RefusedRequestsLeaveTheDestinationUntouched) {
  std::vector<uint16_t> src(64 * 64, 100);
  std::vector<uint8_t> src8(64 * 64, 100);
  std::vector<uint8_t> dst(64 * 64 * 6, 0xEE);
  auto untouched = [&] {
    for (uint8_t v : dst)
      if (v != 0xEE) return false;
    return true;
  };
  struct Case {
    const char* what;
    int result;
  };
  const Case cases[] = {
      {"8-bit fmt 1", ImgConvert8(kCam, 1, 0, 0, 0, 8, 8, 0, 0, 8, 8, src8.data(), dst.data(), 8, 1)},
      {"8-bit fmt 6", ImgConvert8(kCam, 6, 0, 0, 0, 8, 8, 0, 0, 8, 8, src8.data(), dst.data(), 8, 1)},
      {"8-bit fmt 7", ImgConvert8(kCam, 7, 0, 0, 0, 8, 8, 0, 0, 8, 8, src8.data(), dst.data(), 8, 0)},
      {"16-bit fmt 8", ImgConvert16(kCam, 8, 0, 0, 0, 8, 0, 8, 8, 0, 0, 8, 8, src.data(), dst.data(), 10, 0)},
      {"bin 4 grey", ImgConvert8(kCam, 0, 0, 0, 4, 64, 64, 0, 0, 2, 2, src8.data(), dst.data(), 8, 0)},
      {"bin 4 colour", ImgConvert16(kCam, 2, 0, 0, 4, 24, 0, 64, 64, 0, 0, 2, 2, src.data(), dst.data(), 10, 1)},
      {"method 9", ImgConvert8(kCam, 2, 0x0509, 0, 0, 8, 8, 0, 0, 8, 8, src8.data(), dst.data(), 8, 0)},
      {"method 255", ImgConvert16(kCam, 2, 0xFFFF, 0, 0, 24, 0, 8, 8, 0, 0, 8, 8, src.data(), dst.data(), 10, 0)},
      {"unknown camera", ImgConvert8(kCam + 1, 0, 0, 0, 0, 8, 8, 0, 0, 8, 8, src8.data(), dst.data(), 8, 0)},
      // Windows outside the declared source.
      {"grey past the width", ImgConvert8(kCam, 0, 0, 0, 1, 16, 16, 1, 0, 8, 2, src8.data(), dst.data(), 8, 0)},
      {"grey past the height", ImgConvert16(kCam, 0, 0, 0, 0, 8, 0, 16, 16, 0, 9, 4, 8, src.data(), dst.data(), 10, 0)},
      {"16-bit grey past the height", ImgConvert16(kCam, 1, 0, 0, 1, 10, 0, 16, 16, 0, 1, 4, 8, src.data(), dst.data(), 10, 0)},
      {"demosaic past the width", ImgConvert8(kCam, 2, 0, 0, 0, 16, 16, 9, 0, 8, 8, src8.data(), dst.data(), 8, 0)},
      {"demosaic past the height", ImgConvert16(kCam, 2, 0, 0, 0, 24, 0, 16, 8, 0, 0, 8, 9, src.data(), dst.data(), 10, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, 0) << c.what;
    EXPECT_TRUE(untouched()) << c.what;
  }
}

TEST_F(OutputConversion, PredefinedCurvesAreReadThroughTheTenBitTable) {
  // lutMode 3-7 select curves 2-6 for 10-bit input and 8-bit output; lutMode 3 at 10 bits maps
  // sample i to the curve's entry i. Modes without a curve keep the upper eight of ten bits.
  std::vector<uint16_t> ramp(1024);
  for (int i = 0; i < 1024; ++i) ramp[i] = static_cast<uint16_t>(i);
  for (uint32_t mode : {3u, 7u}) {
    uint16_t curve[1024] = {};
    GeneratePredefinedLut(static_cast<int>(mode - 1), 10, 8, curve);
    std::vector<uint8_t> out(1024);
    ASSERT_EQ(ImgConvert16(kCam, IMG_FMT_GRAY8, 0, 0, 0, 8, mode, 1024, 1, 0, 0, 1024, 1, ramp.data(), out.data(), 10, 0), 1);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(out[i], curve[i] & 0xFF) << "mode " << mode << " input " << i;
  }
  std::vector<uint8_t> out(1024);
  ASSERT_EQ(ImgConvert16(kCam, IMG_FMT_GRAY8, 0, 0, 0, 8, 9, 1024, 1, 0, 0, 1024, 1, ramp.data(), out.data(), 10, 0), 1);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(out[i], i >> 2) << i;
}

// The row reduction of 16-bit sources (min(s >> shift, limit)) in every length, shift and
// limit the kernels pass, against the 32-bit form; the vector forms cover 16 and 32 samples a
// step and the tails.
TEST(OutputReduction, RowsMatchThePerSampleForm) {
  std::vector<uint16_t> src(203);
  uint32_t state = 7;
  for (auto& v : src) {
    state = state * 1103515245u + 12345u;
    v = static_cast<uint16_t>(state >> 12);
  }
  src[0] = 0xFFFF, src[1] = 0, src[2] = 0x8000;
  for (uint32_t shift : {0u, 1u, 2u, 8u, 15u, 16u, 31u}) {
    for (uint32_t limit : {0u, 1u, 255u, 1023u, 65535u}) {
      for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{33}, size_t{203}}) {
        std::vector<uint8_t> d8(n + 1, 0xA5);
        std::vector<uint16_t> d16(n + 1, 0xA5A5);
        ReduceSamples16(src.data(), d8.data(), n, shift, limit & 0xFFu);
        ReduceSamples16(src.data(), d16.data(), n, shift, limit);
        for (size_t i = 0; i < n; ++i) {
          const uint32_t v = static_cast<uint32_t>(src[i]) >> shift;
          ASSERT_EQ(d8[i], std::min(v, limit & 0xFFu)) << shift << " " << limit << " " << n << " " << i;
          ASSERT_EQ(d16[i], std::min(v, limit)) << shift << " " << limit << " " << n << " " << i;
        }
        EXPECT_EQ(d8[n], 0xA5);  // nothing written past the row
        EXPECT_EQ(d16[n], 0xA5A5);
      }
    }
  }
}
