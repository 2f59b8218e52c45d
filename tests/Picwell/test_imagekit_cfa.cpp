// Imaging-kit colour-filter-array routines: argument checks (a region outside the image is
// refused and nothing is read or written), the grid's colour order, and the AHD demosaic's
// uniform-field and quality behaviour through the library's AHD entry point.
#include <gtest/gtest.h>

#include <vector>

#include "Demosaic.h"
#include "DemosaicHarness.h"
#include "Picwell.h"
#include "imagekit.h"

TEST(ImagekitCfa, RefusesRegionsOutsideTheImageAndBadArguments) {
  std::vector<uint8_t> src(8 * 4, 10), dst(8 * 4 * 3, 0xEE);
  const IppiSize size{8, 4};
  struct Case {
    const char* what;
    IppiRect roi;
    int srcStep, dstStep, grid, interp;
    IppStatus expect;
  };
  const Case cases[] = {
      {"past the right edge", {1, 0, 8, 4}, 8, 24, 0, 0, ippStsSizeErr},
      {"past the bottom", {0, 1, 8, 4}, 8, 24, 0, 0, ippStsSizeErr},
      {"negative origin", {-1, 0, 4, 4}, 8, 24, 0, 0, ippStsSizeErr},
      {"empty", {0, 0, 0, 4}, 8, 24, 0, 0, ippStsSizeErr},
      {"short source step", {0, 0, 8, 4}, 7, 24, 0, 0, ippStsStepErr},
      {"short destination step", {0, 0, 8, 4}, 8, 23, 0, 0, ippStsStepErr},
      {"unknown grid", {0, 0, 8, 4}, 8, 24, 4, 0, ippStsBadArgErr},
      {"interpolation", {0, 0, 8, 4}, 8, 24, 0, 1, ippStsBadArgErr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ippiCFAToRGB_8u_C1C3R(src.data(), c.roi, size, c.srcStep, dst.data(), c.dstStep,
                                    static_cast<IppiBayerGrid>(c.grid), c.interp), c.expect) << c.what;
    if (c.interp == 0) {
      EXPECT_EQ(ippiDemosaicAHD_8u_C1C3R(src.data(), c.roi, size, c.srcStep, dst.data(), c.dstStep,
                                         static_cast<IppiBayerGrid>(c.grid), nullptr, 0), c.expect) << c.what;
    }
  }
  for (uint8_t v : dst) ASSERT_EQ(v, 0xEE);
  EXPECT_EQ(ippiCFAToRGB_8u_C1C3R(nullptr, {0, 0, 8, 4}, size, 8, dst.data(), 24, ippiBayerBGGR, 0), ippStsNullPtrErr);
  EXPECT_EQ(ippStaticInit(), ippStsNoErr);
  EXPECT_EQ(ikitStarted(), 1);
}

TEST(ImagekitCfa, WritesRedGreenBlueOfTheGridsTerms) {
  // Red, green / green, blue with distinct values: every pixel of the 2 x 2 image gets the
  // cell's red, the green of its own row and the cell's blue.
  const uint16_t src[4] = {100, 200, 300, 400};  // R G / G B
  uint16_t dst[12] = {};
  ASSERT_EQ(ippiCFAToRGB_16u_C1C3R(src, {0, 0, 2, 2}, {2, 2}, 4, dst, 12, ippiBayerRGGB, 0), ippStsNoErr);
  const uint16_t expect[12] = {100, 200, 400, 100, 200, 400, 100, 300, 400, 100, 300, 400};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(dst[i], expect[i]) << i;
  // The region of interest keeps the grid of the image origin: column 1 onwards.
  uint16_t one[3] = {};
  ASSERT_EQ(ippiCFAToRGB_16u_C1C3R(src, {1, 1, 1, 1}, {2, 2}, 4, one, 6, ippiBayerRGGB, 0), ippStsNoErr);
  EXPECT_EQ(one[0], 100);
  EXPECT_EQ(one[1], 300);
  EXPECT_EQ(one[2], 400);
}

namespace {
class Ahd : public testing::Test {
 protected:
  void SetUp() override {
    ImgLoadDriver();
    ASSERT_EQ(ImgInitialize(3, 160, 128), 1);
  }
  void TearDown() override { ImgUnloadDriver(); }
};
}  // namespace

TEST_F(Ahd, UniformFieldStaysUniformForEveryCode) {
  for (uint32_t bayer = 0; bayer < 4; ++bayer)
    for (uint32_t x = 0; x < 2; ++x) {
      const uint32_t W = 9, H = 7, width = W + x + 1;
      const pwtest::RgbImage img = pwtest::UniformImage(W, H, 10, 111, 222, 333);
      const std::vector<uint16_t> raw = pwtest::MosaicRegion(img, bayer, 0, x, 0, width);
      std::vector<uint16_t> out(W * H * 3);
      ASSERT_EQ(ImageColorDemosaicAHD(ID2Index(3), width, bayer, 0, IMG_FMT_BGR48, 0, x, 0, W, H, raw.data(),
                                      reinterpret_cast<uint8_t*>(out.data()), 30, 10), 1);
      for (size_t i = 0; i < out.size(); i += 3) {
        ASSERT_EQ(out[i], 111) << bayer << " " << i / 3;
        ASSERT_EQ(out[i + 1], 222) << bayer << " " << i / 3;
        ASSERT_EQ(out[i + 2], 333) << bayer << " " << i / 3;
      }
    }
}

TEST_F(Ahd, BeatsBilinearOnFineDetail) {
  // Fine luminance detail is where the choice of direction pays; on pure colour edges AHD and
  // bilinear come out alike.
  using namespace pwtest;
  for (Pattern p : {Pattern::ZonePlate, Pattern::Ramps}) {
    double ahd = 0, bil = 0;
    for (uint32_t bayer = 0; bayer < 4; ++bayer) {
      const RgbImage img = MakePattern(p, kPsnrWidth, kPsnrHeight, 8);
      const std::vector<uint16_t> raw = MosaicRegion(img, bayer, 0, 0, 0, kPsnrWidth);
      const std::vector<uint8_t> s8 = To8(raw);
      std::vector<uint8_t> out(kPsnrWidth * kPsnrHeight * 3);
      ASSERT_EQ(ImageColorDemosaicAHD(ID2Index(3), kPsnrWidth, bayer, 0, IMG_FMT_BGR24, 0, 0, kPsnrWidth, kPsnrHeight,
                                      s8.data(), out.data()), 1);
      ahd += Psnr(img, std::vector<uint16_t>(out.begin(), out.end()), kPsnrBorder);
      bil += Psnr(img, Demosaic8(3, 0, bayer, raw, kPsnrWidth, kPsnrHeight), kPsnrBorder);
    }
    std::printf("[ PSNR     ] AHD %.2f dB, bilinear %.2f dB\n", ahd / 4, bil / 4);
    EXPECT_GT(ahd, bil + 4 * 0.5);
  }
}
