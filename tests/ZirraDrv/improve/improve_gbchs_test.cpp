// Tests of GBCHS, the tone and colour step: neutral settings, the tone table (contrast,
// brightness, two gammas between knees), colour matrices and their limits, and the depth rules.
#include "ImgImprove.h"
#include "ParallelRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kKnees = 0x400200;  // lower knee 64/1024, upper 512/1024
constexpr uint32_t kGamma10 = 10;      // gamma 1.0, second gamma 1.0
const uint32_t kIdentity[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000};
const uint32_t kZero[9] = {};

std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// All 256 values of an 8-bit grey frame passed through GBCHS: the tone table itself.
std::vector<uint8_t> Table8(uint32_t gamma, uint32_t knees, int brightness, int contrast) {
  std::vector<uint8_t> img(256);
  for (int i = 0; i < 256; ++i) img[i] = uint8_t(i);
  GBCHS(img.data(), 256, 1, 8, nullptr, gamma, knees, brightness, contrast, 180, 10);
  return img;
}

TEST(GBCHS, NeutralSettingsLeaveEveryLayoutUntouched) {
  for (int bits : {8, 10, 12, 16, 24, 25, 30, 32, 36, 48}) {
    for (const uint32_t* wb : {(const uint32_t*)nullptr, kZero, kIdentity}) {
      for (uint32_t gamma : {kGamma10, 0u, 0x000A000Au}) {
        const auto orig = Random(ImproveImageBytes(8, 5, bits), uint32_t(bits));
        auto img = orig;
        GBCHS(img.data(), 8, 5, bits, wb, gamma, 0x12345678, 25, 10, 180, 10);
        EXPECT_EQ(orig, img) << "bits " << bits << " gamma " << gamma;
      }
    }
  }
}

TEST(GBCHS, ContrastAndBrightnessShapeTheTable) {
  // Contrast 0: k = 0.5, values halve their distance from 128.
  const auto c0 = Table8(kGamma10, kKnees, 25, 0);
  EXPECT_EQ(64, c0[0]);
  EXPECT_EQ(114, c0[100]);
  EXPECT_EQ(128, c0[128]);
  EXPECT_EQ(191, c0[255]);  // 191.5 truncated
  // Contrast 20: k = 1.5.
  const auto c20 = Table8(kGamma10, kKnees, 25, 20);
  EXPECT_EQ(0, c20[0]);      // below 0
  EXPECT_EQ(98, c20[108]);   // (108 - 128) x 1.5 + 128
  EXPECT_EQ(255, c20[255]);  // above max
  // Brightness 50 adds a quarter of the range; brightness 0 takes it away.
  const auto b50 = Table8(kGamma10, kKnees, 50, 10);
  EXPECT_EQ(64, b50[0]);
  EXPECT_EQ(254, b50[190]);
  EXPECT_EQ(255, b50[191]);
  const auto b0 = Table8(kGamma10, kKnees, 0, 10);
  EXPECT_EQ(0, b0[0]);
  EXPECT_EQ(0, b0[64]);
  EXPECT_EQ(1, b0[65]);
  EXPECT_EQ(191, b0[255]);
}

TEST(GBCHS, GammaAboveTheUpperKneeBlendedBetweenTheKnees) {
  // GAMMA 20, second gamma 10, knees 16 and 128 of 256: below 16 unchanged, from 128 on
  // 255 x (v / 255)^0.5, between the exponent runs linearly from 1.0 to 2.0.
  const auto t = Table8(20, kKnees, 25, 10);
  EXPECT_EQ(8, t[8]);
  EXPECT_EQ(15, t[15]);
  EXPECT_EQ(16, t[16]);    // exponent exactly 1.0 at the lower knee
  EXPECT_EQ(96, t[64]);    // exponent 1 + 48 / 112
  EXPECT_EQ(180, t[128]);  // 255 x sqrt(128 / 255) = 180.6
  EXPECT_EQ(225, t[200]);
  EXPECT_EQ(255, t[255]);
  // Second gamma 20 below the lower knee.
  const auto t2 = Table8((20u << 16) | 10u, kKnees, 25, 10);
  EXPECT_EQ(45, t2[8]);    // 255 x sqrt(8 / 255) = 45.2
  EXPECT_EQ(200, t2[200]); // gamma 1.0 above the upper knee
  // A low half of 0 counts as gamma 1.0.
  const auto t3 = Table8(20u << 16, kKnees, 25, 10);
  EXPECT_EQ(45, t3[8]);
  EXPECT_EQ(200, t3[200]);
}

TEST(GBCHS, ToneTableOnWiderSamples) {
  // 12-bit grey in 16-bit containers, contrast 0.
  std::vector<uint16_t> img = {0, 2048, 4095};
  GBCHS(img.data(), 3, 1, 12, nullptr, kGamma10, kKnees, 25, 0, 180, 10);
  EXPECT_EQ((std::vector<uint16_t>{1024, 2048, 3071}), img);
  // Samples above the range (12-bit data declared as 10-bit) are looked up as the maximum.
  std::vector<uint16_t> over = {4095, 2000, 1023, 0};
  GBCHS(over.data(), 4, 1, 10, nullptr, kGamma10, kKnees, 25, 0, 180, 10);
  EXPECT_EQ((std::vector<uint16_t>{767, 767, 767, 256}), over);
}

// Bands of rows on several threads give the image one thread gives, for every layout, with
// and without the matrix pass, on a height that does not split evenly.
TEST(GBCHS, ThreadsGiveTheOneThreadImage) {
  struct Case {
    int bits;
    const uint32_t* wb;
    int hue, saturation;
  } cases[] = {{8, nullptr, 180, 10}, {12, nullptr, 180, 10}, {24, nullptr, 180, 10}, {24, kIdentity, 200, 15},
               {32, kIdentity, 170, 7}, {36, kIdentity, 190, 12}};
  const uint32_t wb[9] = {0x12000, 0x800, 0, 0, 0xF000, 0x400, 0, 0, 0x11000};
  for (const Case& c : cases) {
    for (const uint32_t* m : {c.wb, c.wb ? wb : nullptr}) {
      SCOPED_TRACE(::testing::Message() << c.bits << " bits" << (m == wb ? ", white balance" : ""));
      const auto orig = Random(ImproveImageBytes(67, 203, c.bits), uint32_t(c.bits));
      auto one = orig, many = orig;
      SetReadoutThreads(1);
      GBCHS(one.data(), 67, 203, c.bits, m, 12, kKnees, 27, 11, c.hue, c.saturation);
      SetReadoutThreads(5);
      GBCHS(many.data(), 67, 203, c.bits, m, 12, kKnees, 27, 11, c.hue, c.saturation);
      SetReadoutThreads(0);
      EXPECT_NE(orig, one);
      EXPECT_EQ(one, many);
    }
  }
}

TEST(GBCHS, DepthsBeyondTheToneTableAreLeftAlone) {
  // Channel bits above 12 would need more than 4096 entries.
  for (int bits : {13, 16, 39, 48}) {
    const auto orig = Random(ImproveImageBytes(4, 4, bits), 3);
    auto img = orig;
    GBCHS(img.data(), 4, 4, bits, nullptr, 20, kKnees, 40, 5, 200, 15);
    EXPECT_EQ(orig, img) << bits;
  }
}

TEST(GBCHS, ColourWithoutMatrixMapsEveryChannel) {
  std::vector<uint8_t> bgr = {0, 100, 255};
  GBCHS(bgr.data(), 1, 1, 24, kIdentity, kGamma10, kKnees, 25, 0, 180, 10);
  EXPECT_EQ((std::vector<uint8_t>{64, 114, 191}), bgr);
  // A R G B: alpha stays.
  std::vector<uint8_t> argb = {7, 0, 100, 255};
  GBCHS(argb.data(), 1, 1, 32, nullptr, kGamma10, kKnees, 25, 0, 180, 10);
  EXPECT_EQ((std::vector<uint8_t>{7, 64, 114, 191}), argb);
  // Depth 25: 16-bit containers, 8-bit values; a sample above 255 is looked up as 255.
  std::vector<uint16_t> d25 = {0, 300, 100};
  GBCHS(d25.data(), 1, 1, 25, nullptr, kGamma10, kKnees, 25, 0, 180, 10);
  EXPECT_EQ((std::vector<uint16_t>{64, 191, 114}), d25);
}

TEST(GBCHS, SaturationZeroGivesTheWeightedGrey) {
  const uint8_t colours[][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {30, 120, 210}, {255, 255, 255}};
  for (const auto& c : colours) {
    std::vector<uint8_t> px(c, c + 3);
    GBCHS(px.data(), 1, 1, 24, nullptr, kGamma10, kKnees, 25, 10, 180, 0);
    const double grey = 0.3086 * c[2] + 0.6094 * c[1] + 0.0820 * c[0];
    EXPECT_EQ(px[0], px[1]);
    EXPECT_EQ(px[1], px[2]);
    // the 16.16 weights are truncated, so the grey may come out one step low
    EXPECT_NEAR(grey, px[0], 1.001) << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
  }
}

TEST(GBCHS, HueTurnsColoursAboutTheGreyAxis) {
  // Hue 300 is a turn of +120 degrees: red goes to green, green to blue.
  std::vector<uint8_t> px = {0, 0, 200, 0, 200, 0};  // red, green (B G R)
  GBCHS(px.data(), 2, 1, 24, nullptr, kGamma10, kKnees, 25, 10, 300, 10);
  EXPECT_EQ(0, px[0]);
  EXPECT_NEAR(200, px[1], 1);
  EXPECT_EQ(0, px[2]);
  EXPECT_NEAR(200, px[3], 1);
  EXPECT_EQ(0, px[4]);
  EXPECT_EQ(0, px[5]);
  // Grey stays grey whatever the hue.
  std::vector<uint8_t> grey = {90, 90, 90};
  GBCHS(grey.data(), 1, 1, 24, nullptr, kGamma10, kKnees, 25, 10, 77, 10);
  EXPECT_NEAR(90, grey[0], 1);
  EXPECT_NEAR(90, grey[1], 1);
  EXPECT_NEAR(90, grey[2], 1);
}

TEST(GBCHS, WhiteBalanceMatrixIsAppliedAndLimited) {
  // Row 1 (R) = 2 R, row 2 (G) = -G, row 3 (B) = B.
  const uint32_t wb[9] = {0x20000, 0, 0, 0, uint32_t(-0x10000), 0, 0, 0, 0x10000};
  std::vector<uint8_t> px = {50, 80, 100, 50, 80, 200};  // (B, G, R)
  GBCHS(px.data(), 2, 1, 24, wb, kGamma10, kKnees, 25, 10, 180, 10);
  EXPECT_NEAR(50, px[0], 1);
  EXPECT_EQ(0, px[1]);      // negative sum limited to 0
  EXPECT_EQ(200, px[2]);    // 2 x 100
  EXPECT_EQ(255, px[5]);    // 2 x 200 limited to 255
  // The same on 10-bit channels in 16-bit containers.
  std::vector<uint16_t> p10 = {50, 80, 400, 50, 80, 800};
  GBCHS(p10.data(), 2, 1, 30, wb, kGamma10, kKnees, 25, 10, 180, 10);
  EXPECT_NEAR(50, p10[0], 1);
  EXPECT_EQ(0, p10[1]);
  EXPECT_EQ(800, p10[2]);
  EXPECT_EQ(1023, p10[5]);  // 2 x 800 limited to the 10-bit range
  // Samples beyond the channel range (here 8-bit values in the 16-bit containers of depth 25)
  // enter the product as they are and are limited afterwards.
  std::vector<uint16_t> p25 = {50, 80, 65535};
  GBCHS(p25.data(), 1, 1, 25, wb, kGamma10, kKnees, 25, 10, 180, 10);
  EXPECT_EQ(0, p25[1]);
  EXPECT_EQ(255, p25[2]);
  // Off-diagonal words mix the channels: R' = G.
  const uint32_t mix[9] = {0, 0x10000, 0, 0, 0x10000, 0, 0, 0, 0x10000};
  std::vector<uint8_t> m = {10, 120, 240};
  GBCHS(m.data(), 1, 1, 24, mix, kGamma10, kKnees, 25, 10, 180, 10);
  EXPECT_EQ(120, m[2]);
  // A R G B through the matrix pass: alpha stays, R' = G.
  std::vector<uint8_t> argb = {33, 240, 120, 10};
  GBCHS(argb.data(), 1, 1, 32, mix, kGamma10, kKnees, 25, 10, 180, 10);
  EXPECT_EQ(33, argb[0]);
  EXPECT_EQ(120, argb[1]);
}

TEST(GBCHS, MatrixSumsBeyondThirtyTwoBitsLimitToTheMaximum) {
  // 12-bit channels, every word 4.0: each sum is 3 x 4095 x 4 x 65536, beyond 32 bits. The
  // result is the maximum, as it would be if the sums could be held (the neutral hue matrix
  // then holds 65535 for green and blue, one step below 1.0).
  const uint32_t four[9] = {0x40000, 0x40000, 0x40000, 0x40000, 0x40000, 0x40000, 0x40000, 0x40000, 0x40000};
  std::vector<uint16_t> px = {4095, 4095, 4095, 0, 0, 1};
  GBCHS(px.data(), 2, 1, 36, four, kGamma10, kKnees, 25, 10, 180, 10);
  EXPECT_GE(px[0], 4094);
  EXPECT_GE(px[1], 4094);
  EXPECT_EQ(4095, px[2]);
  EXPECT_NEAR(4, px[5], 1);
  EXPECT_NEAR(4, px[3], 1);
}

TEST(GBCHS, TonesFollowTheMatrixPass) {
  // Saturation 0 then contrast 0: the grey is computed first, then looked up.
  std::vector<uint8_t> px = {255, 255, 255};
  GBCHS(px.data(), 1, 1, 24, nullptr, kGamma10, kKnees, 25, 0, 180, 0);
  // grey of white is 254 or 255 after the 16.16 truncations; the table maps 254 -> 191, 255 -> 191
  EXPECT_EQ(191, px[0]);
  EXPECT_EQ(191, px[1]);
  EXPECT_EQ(191, px[2]);
}

}  // namespace
