// Every demosaic method on the shared harness: a uniform colour field stays uniform on every
// pixel (border included) for each Bayer code, offset parity, binning and depth, and the PSNR
// on the synthetic images stays above the floor recorded for the method. Methods that are not
// in the build are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Demosaic.h"
#include "DemosaicHarness.h"
#include "Picwell.h"

using namespace pwtest;

namespace {

constexpr uint32_t kCam = 0xC0FFEE;

class Methods : public testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    ImgLoadDriver();
    ASSERT_EQ(ImgInitialize(kCam, 160, 128), 1);
    if (!MethodAvailable(GetParam())) GTEST_SKIP() << MethodName(GetParam()) << " is not in this build";
  }
  void TearDown() override { ImgUnloadDriver(); }
};

std::string ParamName(const testing::TestParamInfo<uint32_t>& i) { return "method" + std::to_string(i.param); }

}  // namespace

TEST_P(Methods, UniformFieldStaysUniformUpToTheBorder) {
  const uint32_t method = GetParam();
  struct Size {
    uint32_t outW, outH;
  };
  const Size sizes[] = {{7, 5}, {4, 4}, {2, 3}, {1, 1}, {5, 1}, {1, 4}};
  struct Depth {
    uint32_t bits;
    uint16_t b, g, r;
  };
  // Levels that stay below the limit after a 4 x 4 block (which gives four times the sample).
  const Depth depths[] = {{8, 12, 25, 50}, {10, 100, 200, 250}, {12, 400, 800, 1000}};
  int failures = 0;
  for (const Depth& d : depths)
    for (uint32_t bin = 0; bin < 4; ++bin)
      for (const Size& s : sizes)
        for (uint32_t bayer = 0; bayer < 4; ++bayer)
          for (uint32_t x = 0; x < 2; ++x)
            for (uint32_t y = 0; y < 2; ++y) {
              const uint32_t b = bin + 1, W = b * s.outW, H = b * s.outH, width = b * x + W + 2;
              const RgbImage img = UniformImage(W, H, d.bits, d.b, d.g, d.r);
              const std::vector<uint16_t> raw = MosaicRegion(img, bayer, bin, x, y, width);
              const size_t n = static_cast<size_t>(s.outW) * s.outH * 3;
              std::vector<uint32_t> got(n);
              int ok;
              if (d.bits == 8) {
                const std::vector<uint8_t> s8 = To8(raw);
                std::vector<uint8_t> out(n, 0);
                ok = ImgConvert8(kCam, IMG_FMT_BGR24, method, bayer, bin, width, b * y + H, x, y, s.outW, s.outH, s8.data(),
                                 out.data(), 8, 0);
                got.assign(out.begin(), out.end());
              } else {
                std::vector<uint16_t> out(n, 0);
                ok = ImgConvert16(kCam, IMG_FMT_BGR48, method, bayer, bin, 3 * d.bits, 0, width, b * y + H, x, y, s.outW,
                                  s.outH, raw.data(), out.data(), d.bits, 0);
                got.assign(out.begin(), out.end());
              }
              const uint32_t expect[3] = {b * d.b, b * d.g, b * d.r};
              // A region one pixel wide or high lacks a colour altogether: there every sample
              // must still lie within the field's values (nothing uninitialised).
              const bool full = W >= 2 && H >= 2;
              const uint32_t lo = std::min({expect[0], expect[1], expect[2]});
              const uint32_t hi = std::max({expect[0], expect[1], expect[2]});
              bool same = ok == 1;
              size_t bad = 0;
              for (size_t i = 0; same && i < n; ++i) {
                const bool good = full ? got[i] == expect[i % 3] : (got[i] >= lo && got[i] <= hi);
                if (!good) same = false, bad = i;
              }
              if (!same && failures++ < 8)
                ADD_FAILURE() << MethodName(method) << ": bits " << d.bits << " bin " << bin << " " << s.outW << "x"
                              << s.outH << " bayer " << bayer << " x " << x << " y " << y << " result " << ok
                              << ": pixel " << bad / 3 << " channel " << bad % 3 << " = " << (ok ? got[bad] : 0)
                              << ", expected " << expect[bad % 3];
            }
  EXPECT_EQ(failures, 0);
}

TEST_P(Methods, PsnrOnSyntheticImagesStaysAboveTheRecordedFloor) {
  const uint32_t method = GetParam();
  const MethodInfo& info = kMethods[method];
  for (int p = 0; p < kPatternCount; ++p) {
    double sum8 = 0, sum12 = 0;
    for (uint32_t bayer = 0; bayer < 4; ++bayer) {
      const RgbImage img8 = MakePattern(kPatterns[p].pattern, kPsnrWidth, kPsnrHeight, 8);
      const std::vector<uint16_t> out8 =
          Demosaic8(kCam, method, bayer, MosaicRegion(img8, bayer, 0, 0, 0, kPsnrWidth), kPsnrWidth, kPsnrHeight);
      ASSERT_FALSE(out8.empty());
      sum8 += Psnr(img8, out8, kPsnrBorder);
      const RgbImage img12 = MakePattern(kPatterns[p].pattern, kPsnrWidth, kPsnrHeight, 12);
      const std::vector<uint16_t> out12 = Demosaic16(kCam, method, bayer, MosaicRegion(img12, bayer, 0, 0, 0, kPsnrWidth),
                                                     kPsnrWidth, kPsnrHeight, 12);
      ASSERT_FALSE(out12.empty());
      sum12 += Psnr(img12, out12, kPsnrBorder);
    }
    const double psnr8 = sum8 / 4, psnr12 = sum12 / 4;
    std::printf("[ PSNR     ] %-20s %-14s 8-bit %6.2f dB  12-bit %6.2f dB\n", info.name, kPatterns[p].name, psnr8,
                psnr12);
    RecordProperty(std::string(kPatterns[p].name), std::to_string(psnr8));
    if (info.psnrFloor8[p] > 0) {
      EXPECT_GE(psnr8, info.psnrFloor8[p]) << info.name << " on " << kPatterns[p].name;
      // The 16-bit path runs the same arithmetic on finer samples: no worse by more than a
      // rounding margin.
      EXPECT_GE(psnr12, info.psnrFloor8[p] - 0.5) << info.name << " 12-bit on " << kPatterns[p].name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllMethods, Methods, testing::Range(0u, static_cast<uint32_t>(kMethodTableSize)), ParamName);

TEST(MethodTable, ListsMethodsZeroToEightInOrderAndRefusesOthers) {
  for (uint32_t m = 0; m < picwell::kMethodCount; ++m) {
    ASSERT_NE(picwell::FindDemosaicMethod(m), nullptr);
    EXPECT_EQ(picwell::FindDemosaicMethod(m)->number, m);
    EXPECT_EQ(kMethods[m].method, m);
  }
  EXPECT_EQ(picwell::FindDemosaicMethod(9), nullptr);
  EXPECT_TRUE(MethodAvailable(0));
  EXPECT_TRUE(MethodAvailable(2));
}

TEST(MethodQuality, NearestNeighbourStaysBelowBilinear) {
  // Bilinear is the baseline; nearest neighbour copies samples and must come out below it on
  // every synthetic image (a mix-up of the two or a broken phase shows here).
  ImgLoadDriver();
  ASSERT_EQ(ImgInitialize(kCam, 160, 128), 1);
  for (int p = 0; p < kPatternCount; ++p) {
    double bil = 0, nn = 0;
    for (uint32_t bayer = 0; bayer < 4; ++bayer) {
      const RgbImage img = MakePattern(kPatterns[p].pattern, kPsnrWidth, kPsnrHeight, 8);
      const std::vector<uint16_t> raw = MosaicRegion(img, bayer, 0, 0, 0, kPsnrWidth);
      bil += Psnr(img, Demosaic8(kCam, 0, bayer, raw, kPsnrWidth, kPsnrHeight), kPsnrBorder);
      nn += Psnr(img, Demosaic8(kCam, 2, bayer, raw, kPsnrWidth, kPsnrHeight), kPsnrBorder);
    }
    EXPECT_LT(nn, bil) << kPatterns[p].name;
  }
  ImgUnloadDriver();
}
