// Tests of the three-by-three filters: kernels per layout, the two grey means, and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "Filter3x3.h"
#include "Picwell.h"

namespace {

constexpr uint32_t kCam = 0xF17E0003;

class Filter : public ::testing::Test {
 protected:
  void SetUp() override {
    ImgLoadDriver();
    ASSERT_EQ(ImgInitialize(kCam, 64, 64), 1);
  }
  void TearDown() override { ImgUnloadDriver(); }
};

_FLT_3X3 Kernel(int divisor, std::initializer_list<int> coef) {
  _FLT_3X3 k{divisor, {}};
  int i = 0;
  for (int c : coef) k.coef[i++] = c;
  return k;
}

const _FLT_3X3 kIdentity = Kernel(1, {0, 0, 0, 0, 1, 0, 0, 0, 0});
const _FLT_3X3 kBox = Kernel(9, {1, 1, 1, 1, 1, 1, 1, 1, 1});

std::vector<uint8_t> Ramp8(int w, int h, int spp) {
  std::vector<uint8_t> v(static_cast<size_t>(w) * h * spp);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>((i * 37 + i / 5) % 251);
  return v;
}

TEST_F(Filter, IdentityBoxAndNegativeDivisor) {
  const int w = 7, h = 6;
  const auto orig = Ramp8(w, h, 1);
  auto img = orig;
  EXPECT_EQ(ImgFilter(kCam, &kIdentity, 0, w, h, img.data()), 1);
  EXPECT_EQ(img, orig);

  img = orig;
  EXPECT_EQ(ImgFilter(kCam, &kBox, 5, w, h, img.data()), 1);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      if (r == 0 || c == 0 || r == h - 1 || c == w - 1) {
        EXPECT_EQ(img[r * w + c], orig[r * w + c]);
        continue;
      }
      int sum = 0;
      for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) sum += orig[(r + i) * w + c + j];
      EXPECT_EQ(img[r * w + c], sum / 9) << r << "," << c;
    }

  img = orig;
  const _FLT_3X3 neg = Kernel(-1, {0, 0, 0, 0, 1, 0, 0, 0, 0});
  EXPECT_EQ(ImgFilter(kCam, &neg, 0, w, h, img.data()), 1);
  for (int r = 1; r < h - 1; ++r)
    for (int c = 1; c < w - 1; ++c) EXPECT_EQ(img[r * w + c], 0);
  EXPECT_EQ(img[0], orig[0]);
}

TEST_F(Filter, ChannelsStaySeparate) {
  // Format 2: (0, 0, 200) pixels stay so under the box kernel.
  std::vector<uint8_t> bgr(5 * 4 * 3);
  for (size_t i = 0; i < bgr.size(); i += 3) bgr[i] = 0, bgr[i + 1] = 0, bgr[i + 2] = 200;
  auto img = bgr;
  EXPECT_EQ(ImgFilter(kCam, &kBox, 2, 5, 4, img.data()), 1);
  EXPECT_EQ(img, bgr);

  // Format 4: the fourth sample is filtered like the others and stays 255.
  std::vector<uint8_t> argb(5 * 4 * 4);
  for (size_t i = 0; i < argb.size(); i += 4) argb[i] = 255, argb[i + 1] = 10, argb[i + 2] = 20, argb[i + 3] = 30;
  img = argb;
  EXPECT_EQ(ImgFilter(kCam, &kBox, 4, 5, 4, img.data()), 1);
  EXPECT_EQ(img, argb);
}

TEST_F(Filter, LimitsAndSixteenBitSamples) {
  // A sharpening kernel drives sums below 0 and above the limit.
  const _FLT_3X3 sharp = Kernel(1, {0, -1, 0, -1, 5, -1, 0, -1, 0});
  std::vector<uint8_t> g8 = {200, 200, 200, 200, 0, 200, 200, 200, 200};
  EXPECT_EQ(ImgFilter(kCam, &sharp, 0, 3, 3, g8.data()), 1);
  EXPECT_EQ(g8[4], 0);
  std::vector<uint16_t> g16 = {100, 100, 100, 100, 900, 100, 100, 100, 100};
  EXPECT_EQ(ImgFilter(kCam, &sharp, 1, 3, 3, g16.data()), 1);
  EXPECT_EQ(g16[4], 1023);  // 4100 limited

  // The 48-bit layout through its own export: three 16-bit channels, each on its own.
  const int w = 4, h = 3;
  std::vector<uint16_t> bgr16(w * h * 3 + 2, 0xEEEE);  // two guard samples after the image
  for (int i = 0; i < w * h; ++i) {
    bgr16[3 * i] = 100;
    bgr16[3 * i + 1] = static_cast<uint16_t>(i == 5 ? 900 : 0);
    bgr16[3 * i + 2] = 1000;
  }
  ImgFilterBGR48(ID2Index(kCam), &kBox, w, h, bgr16.data());
  for (int i = 0; i < w * h; ++i) {
    EXPECT_EQ(bgr16[3 * i], 100) << i;
    EXPECT_EQ(bgr16[3 * i + 2], 1000) << i;
  }
  EXPECT_EQ(bgr16[3 * 5 + 1], 100);  // 900 / 9
  EXPECT_EQ(bgr16[3 * 6 + 1], 100);
  EXPECT_EQ(bgr16[3 * 4 + 1], 0);    // border pixel keeps its value
  EXPECT_EQ(bgr16[w * h * 3], 0xEEEE);
  EXPECT_EQ(bgr16[w * h * 3 + 1], 0xEEEE);
}

// Format codes 3, 4, 7 and any other value are four 8-bit samples a pixel, as the interface
// gives them: an image sized so (13 x 9, in a buffer of exactly that size, so that the address
// sanitizer sees any byte past it) is filtered like format 3 and nothing beyond it is touched.
TEST_F(Filter, FourSampleCodesStayInsideTheirImage) {
  const int w = 13, h = 9;
  const std::vector<uint8_t> orig = Ramp8(w, h, 4);
  std::vector<uint8_t> want = orig;
  EXPECT_EQ(ImgFilter(kCam, &kBox, 3, w, h, want.data()), 1);
  EXPECT_NE(want, orig);
  for (uint32_t fmt : {4u, 7u, 8u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(fmt);
    auto img = std::make_unique<uint8_t[]>(orig.size());
    std::copy(orig.begin(), orig.end(), img.get());
    EXPECT_EQ(ImgFilter(kCam, &kBox, fmt, w, h, img.get()), 1);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), img.get()));
  }
}

TEST_F(Filter, TwoByTwoMean) {
  for (int wide : {0, 1}) {
    const int w = 8, h = 3;
    std::vector<uint16_t> img16(w * h);
    std::vector<uint8_t> img8(w * h);
    for (int i = 0; i < w * h; ++i) img16[i] = img8[i] = static_cast<uint8_t>(i * 9);
    const auto o16 = img16;
    const auto o8 = img8;
    if (wide) {
      EXPECT_EQ(ImgFilter(kCam, IMG_FILTER_MEAN2X2, 1, w, h, img16.data()), 1);
    } else {
      EXPECT_EQ(ImgFilter(kCam, IMG_FILTER_MEAN2X2, 0, w, h, img8.data()), 1);
    }
    const int kept = wide ? 3 : 1;  // last columns that keep their values
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const int got = wide ? img16[r * w + c] : img8[r * w + c];
        const int orig = wide ? o16[r * w + c] : o8[r * w + c];
        if (r == h - 1 || c >= w - kept) {
          EXPECT_EQ(got, orig) << wide << " " << r << "," << c;
        } else {
          const int want = (o8[r * w + c] + o8[r * w + c + 1] + o8[(r + 1) * w + c] + o8[(r + 1) * w + c + 1]) / 4;
          EXPECT_EQ(got, want) << wide << " " << r << "," << c;
        }
      }
  }
}

TEST_F(Filter, FivePointMean) {
  std::vector<uint8_t> img(25);
  for (int i = 0; i < 25; ++i) img[i] = static_cast<uint8_t>(10 + 7 * i);
  const auto orig = img;
  EXPECT_EQ(ImgFilter(kCam, IMG_FILTER_MEAN5, 0, 5, 5, img.data()), 1);
  for (int i = 0; i < 25; ++i)
    if (i != 12) {
      EXPECT_EQ(img[i], orig[i]) << i;
    }
  EXPECT_EQ(img[12], (orig[12] + orig[6] + orig[8] + orig[16] + orig[18]) / 5);

  // At (2, 3) of a 5 x 6 image the distance-two cross is used.
  std::vector<uint16_t> w16(30);
  for (int i = 0; i < 30; ++i) w16[i] = static_cast<uint16_t>(i * 30);
  const auto o16 = w16;
  EXPECT_EQ(ImgFilter(kCam, IMG_FILTER_MEAN5, 6, 6, 5, w16.data()), 1);
  EXPECT_EQ(w16[2 * 6 + 3], (o16[15] + o16[3] + o16[27] + o16[13] + o16[17]) / 5);
}

TEST_F(Filter, Refusals) {
  auto img = Ramp8(6, 6, 4);
  const auto orig = img;
  const _FLT_3X3 zero = Kernel(0, {1, 1, 1, 1, 1, 1, 1, 1, 1});
  EXPECT_EQ(ImgFilter(kCam, &zero, 0, 6, 6, img.data()), 0);   // divisor 0
  EXPECT_EQ(ImgFilter(kCam, nullptr, 2, 6, 6, img.data()), 0); // no record for a colour format
  EXPECT_EQ(ImgFilter(kCam, IMG_FILTER_MEAN5, 3, 6, 6, img.data()), 0);
  EXPECT_EQ(ImgFilter(0x1234, &kBox, 0, 6, 6, img.data()), 0); // unknown camera
  EXPECT_EQ(img, orig);
  // An image larger than the working buffer is refused instead of overrunning it.
  std::vector<uint8_t> big(size_t{400} * 400 * 4, 1);
  EXPECT_EQ(ImgFilter(kCam, &kBox, 4, 400, 400, big.data()), 0);
  // So is one whose size wraps to 0 in 64 bits (2^31 x 2^31 pixels of 4 bytes): the filter
  // would read the caller's image and the working buffer far past their ends.
  EXPECT_EQ(ImgFilter(kCam, &kBox, 4, 1u << 31, 1u << 31, big.data()), 0);
  ImgFilterRGB4(ID2Index(kCam), &kBox, 1u << 31, 1u << 31, big.data());
  EXPECT_EQ(big, std::vector<uint8_t>(big.size(), 1));
  // A worker called with a divisor of 0 leaves the image alone.
  ImgFilterGray8(ID2Index(kCam), &zero, 6, 6, img.data());
  EXPECT_EQ(img, orig);
  // Without a working buffer nothing is filtered.
  ImgUnloadDriver();
  EXPECT_EQ(ImgFilter(kCam, &kBox, 0, 6, 6, img.data()), 0);
}

}  // namespace
