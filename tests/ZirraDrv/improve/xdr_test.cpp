// Extended-dynamic-range merge: ratio choice, the merge of grey and colour pairs, the gain of
// camera-merged frames, the output depth and the destination bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Xdr.h"

namespace {

constexpr uint8_t kGuard = 0xA5;

// One merge of single-pixel (or one-sample) images of 16-bit samples.
std::vector<uint16_t> Merge16(std::vector<uint16_t> a, std::vector<uint16_t> b, uint32_t bits, int ratio,
                              uint32_t outBits, int gain = 0) {
  const uint32_t perPixel = bits > 23 ? 3 : 1;
  std::vector<uint16_t> dst(a.size(), 0xEEEE);
  CXdr().BuildImage(dst.data(), a.data(), b.data(), uint32_t(a.size() / perPixel), 1, bits, ratio, outBits, gain);
  return dst;
}

TEST(XdrRatio, Boundaries) {
  struct Case {
    uint32_t e1, e2;
    int ratio;
  } const cases[] = {
      {1000, 0, 1},    {1000, 200, 1},  {1000, 201, 2},   {1000, 1500, 2}, {1000, 1501, 4},
      {1000, 3500, 4}, {1000, 3501, 8}, {1000, 3600, 8},  {1, 1000000, 8}, {0, 100, 8},
      {0, 0, 8},       {5, 1, 1},       {4, 1, 2},        {0xFFFFFFFFu, 0xFFFFFFFFu, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(CXdr::ComputeXRatio(c.e1, c.e2), c.ratio) << c.e1 << ", " << c.e2;
}

// 10-bit grey, ratio 2: knee 767, full scale 1023, top 2047; output 11 bits (unshifted).
TEST(XdrMerge, GreyTenBitRatioTwo) {
  struct Case {
    uint16_t a, b, out;
  } const cases[] = {
      {300, 300, 600},    // below the knee: the sum
      {383, 383, 766},    // just below the knee
      {384, 383, 767},    // at the knee the weight is 0
      {600, 400, 818},    // blend: w = 233/256, sum 1000, scaled 800
      {1023, 0, 0},       // sum at full scale: all of the scaled image
      {750, 500, 1000},   // sum above full scale: the scaled image, not below it
      {1023, 1023, 2046}, // both saturated
      {0, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Merge16({c.a}, {c.b}, 10, 2, 11)[0], c.out) << c.a << " + " << c.b;
}

TEST(XdrMerge, RatiosScaleImageB) {
  struct Case {
    uint32_t bits;
    int ratio;
    uint16_t a, b, out;
  } const cases[] = {
      {10, 1, 1023, 1023, 2046},  // ratios 1 and 2 both scale by 2
      {10, 4, 1023, 1023, 4092},  // x 4, 12-bit result
      {10, 8, 1023, 1023, 8184},  // x 8, 13-bit result
      {12, 8, 4095, 4095, 32760}, // 12-bit sources, 15-bit result
      {12, 4, 100, 200, 300},     // below the knee the ratio does not matter
      {10, 3, 1023, 1023, 2046},  // any other ratio scales by 2
  };
  for (const Case& c : cases) {
    const uint32_t g = c.ratio == 4 ? 2 : c.ratio == 8 ? 3 : 1;
    EXPECT_EQ(Merge16({c.a}, {c.b}, c.bits, c.ratio, c.bits + g)[0], c.out) << c.bits << " bits, ratio " << c.ratio;
  }
}

// A scene that grows brighter never comes out darker. Image 1 (the part of image B) rises
// with the scene and image 2 follows it by the exposure ratio until it saturates (steps chosen
// so that image 2 stays exactly proportional); the merged result never falls and ends at the
// scaled image B. Pairs whose scaled image 1 lies below the sum are the ones that would turn
// dark past full scale.
TEST(XdrMerge, BrighterSceneNeverDarker) {
  struct Case {
    uint32_t e1, e2, step, g;
  } const cases[] = {{1000, 1000, 1, 1}, {1000, 1250, 4, 1}, {1000, 1500, 2, 1},
                     {1000, 2600, 5, 2}, {1000, 3500, 2, 2}, {1000, 8000, 1, 3}};
  for (const Case& c : cases) {
    std::vector<uint16_t> image1, image2;
    for (uint32_t v = 0; v <= 1023; v += c.step) {
      image1.push_back(uint16_t(v));
      image2.push_back(uint16_t(std::min<uint64_t>(1023, uint64_t{v} * c.e2 / c.e1)));
    }
    std::vector<uint16_t> out(image1.size());
    CXdr().BuildImage(out.data(), image1.data(), image2.data(), uint32_t(out.size()), 1, 10, c.e1, c.e2, 10 + c.g, 0);
    for (size_t i = 1; i < out.size(); ++i)
      ASSERT_GE(out[i], out[i - 1]) << "exposures " << c.e1 << ", " << c.e2 << " at " << image1[i];
    EXPECT_EQ(out.back(), uint32_t{image1.back()} << c.g);
  }
}

TEST(XdrMerge, OutputDepth) {
  // 10-bit grey pair, ratio 2 (11-bit result 600 and 2046).
  struct Case {
    uint32_t outBits;
    bool bytes;
    uint32_t first, second;
  } const cases[] = {
      {8, true, 600 >> 3, 2046 >> 3},  // packed into bytes
      {6, true, 600 >> 5, 2046 >> 5},
      {10, false, 300, 1023},
      {11, false, 600, 2046},  // equal to the result depth: unshifted
      {16, false, 600, 2046},  // deeper than the result: unshifted
  };
  const uint16_t a[2] = {300, 1023}, b[2] = {300, 1023};
  for (const Case& c : cases) {
    uint8_t dst[8];
    std::memset(dst, kGuard, sizeof dst);
    CXdr().BuildImage(dst, a, b, 2, 1, 10, 2, c.outBits, 0);
    if (c.bytes) {
      EXPECT_EQ(dst[0], c.first) << c.outBits;
      EXPECT_EQ(dst[1], c.second) << c.outBits;
      for (int i = 2; i < 8; ++i) EXPECT_EQ(dst[i], kGuard) << "byte " << i << " written, out " << c.outBits;
    } else {
      uint16_t v[2];
      std::memcpy(v, dst, 4);
      EXPECT_EQ(v[0], c.first) << c.outBits;
      EXPECT_EQ(v[1], c.second) << c.outBits;
      for (int i = 4; i < 8; ++i) EXPECT_EQ(dst[i], kGuard) << "byte " << i << " written, out " << c.outBits;
    }
  }
}

TEST(XdrMerge, EightBitSources) {
  // 8-bit grey, ratio 4: knee 191, full scale 255, top 1023.
  const uint8_t a[3] = {50, 255, 200}, b[3] = {50, 255, 0};
  uint16_t wide[3];
  CXdr().BuildImage(wide, a, b, 3, 1, 8, 4, 10, 0);
  EXPECT_EQ(wide[0], 100);
  EXPECT_EQ(wide[1], 1020);
  EXPECT_EQ(wide[2], 172);  // sum 200 above the knee: w = 9/64 toward the scaled 0
  uint8_t narrow[4] = {kGuard, kGuard, kGuard, kGuard};
  CXdr().BuildImage(narrow, a, b, 3, 1, 8, 4, 8, 0);
  EXPECT_EQ(narrow[0], 100 >> 2);
  EXPECT_EQ(narrow[1], 1020 >> 2);
  EXPECT_EQ(narrow[2], 172 >> 2);
  EXPECT_EQ(narrow[3], kGuard);
}

// 10 bits a channel (30-bit pixels), ratio 2, output 33 bits (unshifted); pixels B, G, R.
TEST(XdrMerge, ColourUsesLuminance) {
  struct Case {
    uint16_t a[3], b[3], out[3];
  } const cases[] = {
      {{100, 100, 100}, {100, 100, 100}, {200, 200, 200}},
      // One bright channel: each sum is above the knee, the luminance is not, so the sum stays.
      {{0, 0, 1000}, {0, 0, 0}, {0, 0, 1000}},     // red, luminance 300
      {{0, 1000, 0}, {0, 0, 0}, {0, 1000, 0}},     // green, luminance 597
      {{1000, 0, 0}, {0, 0, 0}, {1000, 0, 0}},     // blue, luminance 101
      // Grey pixel blended like the grey merge: sum 800, w = 33/256, scaled 600.
      {{500, 500, 500}, {300, 300, 300}, {774, 774, 774}},
      // Luminance at full scale: all of the scaled image B.
      {{23, 23, 23}, {1000, 1000, 1000}, {2000, 2000, 2000}},
      {{1000, 1000, 1000}, {0, 0, 0}, {90, 90, 90}},  // w = 233/256 toward black
      // A channel of image B beyond full scale scales past the top: the scaled pixel is white.
      {{0, 1023, 1023}, {1100, 100, 100}, {2047, 2047, 2047}},
  };
  for (const Case& c : cases) {
    const std::vector<uint16_t> out =
        Merge16({c.a[0], c.a[1], c.a[2]}, {c.b[0], c.b[1], c.b[2]}, 30, 2, 33);
    EXPECT_EQ(out, (std::vector<uint16_t>{c.out[0], c.out[1], c.out[2]}))
        << c.a[0] << "," << c.a[1] << "," << c.a[2] << " + " << c.b[0] << "," << c.b[1] << "," << c.b[2];
  }
}

TEST(XdrMerge, ColourEightBitPacked) {
  // 24-bit colour pair, ratio 2 (9-bit result), output 24 bits: shifted by 1 into bytes.
  const uint8_t a[6] = {50, 60, 70, 255, 255, 255}, b[6] = {50, 60, 70, 255, 255, 255};
  uint8_t dst[12];
  std::memset(dst, kGuard, sizeof dst);
  CXdr().BuildImage(dst, a, b, 2, 1, 24, 2, 24, 0);
  const uint8_t want[6] = {50, 60, 70, 255, 255, 255};
  EXPECT_EQ(0, std::memcmp(dst, want, 6));
  for (int i = 6; i < 12; ++i) EXPECT_EQ(dst[i], kGuard) << i;
}

// A camera-merged frame (both sources the same buffer): halved for ratios up to 2, then the
// gain of the gain mode, limited to the top of the result.
TEST(XdrGain, SingleFrame) {
  struct Case {
    int ratio, gain;
    uint16_t v, out;
  } const cases[] = {
      {2, 0, 1000, 500},  {2, 1, 1000, 719}, {2, 2, 1000, 1000}, {2, 3, 1000, 1414},
      {1, 2, 1000, 1000}, {4, 0, 1000, 1000}, {4, 3, 1000, 2828}, {8, 1, 1000, 1439},
      {2, 2, 4000, 2047},  // limited to the 11-bit top
      {2, 3, 3000, 2047},
      {2, 0, 5000, 2047},  // a sample above the range of the result is limited too
      {2, 7, 1000, 500},   // unknown gain mode: no gain
  };
  for (const Case& c : cases) {
    const uint32_t g = c.ratio == 4 ? 2 : c.ratio == 8 ? 3 : 1;
    uint16_t img[1] = {c.v}, dst[1] = {0};
    CXdr().BuildImage(dst, img, img, 1, 1, 10, c.ratio, 10 + g, c.gain);
    EXPECT_EQ(dst[0], c.out) << "ratio " << c.ratio << " gain " << c.gain << " v " << c.v;
  }
}

TEST(XdrGain, SingleColourFrameThroughExposureForm) {
  // Exposures 1000 and 1000 give ratio 2; gain mode 2 doubles the halved samples; output
  // 24 bits shifts the 11-bit result by 3 into bytes.
  uint16_t img[3] = {200, 800, 1600};
  uint8_t dst[6];
  std::memset(dst, kGuard, sizeof dst);
  CXdr().BuildImage(dst, img, img, 1, 1, 30, 1000u, 1000u, 24, 2);
  EXPECT_EQ(dst[0], 200 >> 3);
  EXPECT_EQ(dst[1], 800 >> 3);
  EXPECT_EQ(dst[2], 1600 >> 3);
  EXPECT_EQ(dst[3], kGuard);
}

TEST(XdrMerge, ExposureFormSwapsImagesAndDerivesRatio) {
  // Image 1 takes the part of image B (the scaled one), image 2 that of image A.
  const uint16_t img1[4] = {200, 1023, 100, 0}, img2[4] = {900, 0, 300, 1023};
  struct Case {
    uint32_t e1, e2;
    int ratio;
  } const cases[] = {{1000, 100, 1}, {1000, 1000, 2}, {1000, 3000, 4}, {1000, 9000, 8}};
  for (const Case& c : cases) {
    const uint32_t g = c.ratio == 4 ? 2 : c.ratio == 8 ? 3 : 1;
    uint16_t viaExposure[4], viaRatio[4];
    CXdr().BuildImage(viaExposure, img1, img2, 4, 1, 10, c.e1, c.e2, 10 + g, 0);
    CXdr().BuildImage(viaRatio, img2, img1, 4, 1, 10, c.ratio, 10 + g, 0);
    EXPECT_EQ(0, std::memcmp(viaExposure, viaRatio, sizeof viaRatio)) << c.e1 << ", " << c.e2;
  }
  uint16_t out[4];
  CXdr().BuildImage(out, img1, img2, 4, 1, 10, 1000u, 3000u, 12, 0);
  EXPECT_EQ(out[0], 800);   // sum above full scale: image 1 x 4
  EXPECT_EQ(out[1], 4092);  // image 1 saturated, x 4
  EXPECT_EQ(out[2], 400);   // below the knee: the sum
  EXPECT_EQ(out[3], 0);     // image 1 black, image 2 saturated
}

// The destination may be the first source (the merge of demosaiced pairs writes over one of
// them); the result is the same as into a separate buffer.
TEST(XdrMerge, DestinationOverSource) {
  struct Case {
    uint32_t bits, outBits;
    int ratio;
  } const cases[] = {{30, 33, 2}, {30, 24, 4}, {10, 12, 4}, {10, 8, 2}, {8, 9, 2}, {8, 16, 8}, {24, 27, 2}};
  for (const Case& c : cases) {
    const uint32_t w = 7, h = 3, ch = c.bits > 23 ? 3 : 1, n = c.bits / ch;
    const size_t samples = size_t{w} * h * ch;
    const size_t srcBytes = samples * (n > 8 ? 2 : 1);
    const size_t dstBytes = CXdr::DestinationBytes(w, h, c.bits, c.outBits);
    ASSERT_GT(dstBytes, 0u);
    std::vector<uint8_t> a(std::max(srcBytes, dstBytes)), b(srcBytes);
    for (size_t i = 0; i < samples; ++i) {
      const uint32_t full = (1u << n) - 1;
      const uint32_t va = (i * 97 + 13) % (full + 1), vb = (i * 61 + 5) % (full + 1);
      if (n > 8) {
        reinterpret_cast<uint16_t*>(a.data())[i] = uint16_t(va);
        reinterpret_cast<uint16_t*>(b.data())[i] = uint16_t(vb);
      } else {
        a[i] = uint8_t(va), b[i] = uint8_t(vb);
      }
    }
    std::vector<uint8_t> separate(dstBytes);
    CXdr().BuildImage(separate.data(), a.data(), b.data(), w, h, c.bits, c.ratio, c.outBits, 0);
    CXdr().BuildImage(a.data(), a.data(), b.data(), w, h, c.bits, c.ratio, c.outBits, 0);
    EXPECT_EQ(0, std::memcmp(a.data(), separate.data(), dstBytes)) << c.bits << " -> " << c.outBits;
  }
}

TEST(XdrMerge, RefusedShapesWriteNothing) {
  struct Case {
    uint32_t w, h, bits, outBits;
  } const cases[] = {{0, 4, 10, 8}, {4, 0, 10, 8}, {4, 4, 0, 8}, {4, 4, 17, 16}, {4, 4, 51, 48}, {4, 4, 10, 0},
                     {4, 4, 30, 2}};
  std::vector<uint16_t> src(64, 100);
  for (const Case& c : cases) {
    std::vector<uint8_t> dst(256, kGuard);
    CXdr().BuildImage(dst.data(), src.data(), src.data() + 32, c.w, c.h, c.bits, 2, c.outBits, 0);
    for (uint8_t v : dst) ASSERT_EQ(v, kGuard) << c.w << "x" << c.h << " " << c.bits << " -> " << c.outBits;
    EXPECT_EQ(CXdr::DestinationBytes(c.w, c.h, c.bits, c.outBits), 0u);
  }
  std::vector<uint8_t> dst(16, kGuard);
  CXdr().BuildImage(dst.data(), nullptr, src.data(), 2, 2, 10, 2, 8, 0);
  CXdr().BuildImage(nullptr, src.data(), src.data(), 2, 2, 10, 2, 8, 0);
  for (uint8_t v : dst) EXPECT_EQ(v, kGuard);
}

TEST(XdrMerge, DestinationBytes) {
  struct Case {
    uint32_t w, h, bits, outBits;
    size_t bytes;
  } const cases[] = {{4, 2, 10, 8, 8}, {4, 2, 10, 11, 16}, {4, 2, 8, 8, 8}, {4, 2, 8, 9, 16},
                     {4, 2, 30, 24, 24}, {4, 2, 30, 33, 48}, {4, 2, 24, 24, 24}};
  for (const Case& c : cases)
    EXPECT_EQ(CXdr::DestinationBytes(c.w, c.h, c.bits, c.outBits), c.bytes) << c.bits << " -> " << c.outBits;
}

}  // namespace
