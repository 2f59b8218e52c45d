// Tests of the image improvement filters: pixel layouts, rotation, mirroring, smoothing,
// sharpening, dot correction, colour-correction matrices, colour balance and green balance.
#include "ImgImprove.h"
#include "ParallelRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Depths covering every layout: grey 8/16-bit, BGR 8-bit, ARGB, BGR 16-bit (also 25/26).
const int kDepths[] = {8, 10, 16, 24, 25, 30, 32, 36};

// ---- layouts --------------------------------------------------------------------------------

TEST(ImproveLayout, FollowsTheOutputDepth) {
  struct Case {
    int bits, pixelBytes, channels, sampleBytes, channelBits;
  };
  const Case cases[] = {
      {1, 1, 1, 1, 1},   {8, 1, 1, 1, 8},   {9, 2, 1, 2, 9},   {16, 2, 1, 2, 16}, {17, 3, 3, 1, 5},
      {24, 3, 3, 1, 8},  {25, 6, 3, 2, 8},  {26, 6, 3, 2, 8},  {27, 6, 3, 2, 9},  {30, 6, 3, 2, 10},
      {32, 4, 4, 1, 8},  {36, 6, 3, 2, 12}, {48, 6, 3, 2, 16}, {60, 6, 3, 2, 16}, {0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const IMG_LAYOUT L = ImproveLayout(c.bits);
    EXPECT_EQ(c.pixelBytes, L.pixelBytes) << c.bits;
    EXPECT_EQ(c.channels, L.channels) << c.bits;
    EXPECT_EQ(c.sampleBytes, L.sampleBytes) << c.bits;
    EXPECT_EQ(c.channelBits, L.channelBits) << c.bits;
  }
  // A R G B: blue is the last byte, red the second.
  const IMG_LAYOUT argb = ImproveLayout(32);
  EXPECT_EQ(3, argb.iB);
  EXPECT_EQ(2, argb.iG);
  EXPECT_EQ(1, argb.iR);
  EXPECT_EQ(size_t(1920) * 1080 * 4, ImproveImageBytes(1920, 1080, 32));
  EXPECT_EQ(0u, ImproveImageBytes(-1, 10, 8));
}

// ---- rotation -------------------------------------------------------------------------------

TEST(ImageRotate, TurnsAGreyFrameClockwise) {
  const uint8_t src[6] = {1, 2, 3, 4, 5, 6};  // 3 wide, 2 high
  uint8_t d90[6], d180[6], d270[6];
  ImageRotate(3, 2, 8, src, d90, 90);
  ImageRotate(3, 2, 8, src, d180, 180);
  ImageRotate(3, 2, 8, src, d270, 270);
  EXPECT_EQ((std::vector<uint8_t>{4, 1, 5, 2, 6, 3}), std::vector<uint8_t>(d90, d90 + 6));   // 2 wide
  EXPECT_EQ((std::vector<uint8_t>{6, 5, 4, 3, 2, 1}), std::vector<uint8_t>(d180, d180 + 6));
  EXPECT_EQ((std::vector<uint8_t>{3, 6, 2, 5, 1, 4}), std::vector<uint8_t>(d270, d270 + 6));
}

TEST(ImageRotate, MovesWholePixelsOfEveryLayout) {
  const int w = 5, h = 3;
  for (int bits : kDepths) {
    const int pb = ImproveLayout(bits).pixelBytes;
    const auto src = Random(size_t(w) * h * pb, bits);
    std::vector<uint8_t> d(src.size());
    ImageRotate(w, h, bits, src.data(), d.data(), 90);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)  // destination (h - 1 - y, x), h wide
        ASSERT_EQ(0, std::memcmp(&d[(size_t(x) * h + (h - 1 - y)) * pb], &src[(size_t(y) * w + x) * pb], pb))
            << bits;
    ImageRotate(w, h, bits, src.data(), d.data(), 270);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)  // destination (y, w - 1 - x)
        ASSERT_EQ(0, std::memcmp(&d[(size_t(w - 1 - x) * h + y) * pb], &src[(size_t(y) * w + x) * pb], pb))
            << bits;
  }
}

TEST(ImageRotate, RoundTripsOnOddSizes) {
  const int w = 37, h = 71;  // not multiples of the tile size
  for (int bits : kDepths) {
    const auto src = Random(ImproveImageBytes(w, h, bits), 100 + bits);
    std::vector<uint8_t> a(src.size()), b(src.size());
    // four quarter turns
    ImageRotate(w, h, bits, src.data(), a.data(), 90);
    ImageRotate(h, w, bits, a.data(), b.data(), 90);
    ImageRotate(w, h, bits, b.data(), a.data(), 90);
    ImageRotate(h, w, bits, a.data(), b.data(), 90);
    EXPECT_EQ(src, b) << bits;
    // a quarter turn and back
    ImageRotate(w, h, bits, src.data(), a.data(), 90);
    ImageRotate(h, w, bits, a.data(), b.data(), 270);
    EXPECT_EQ(src, b) << bits;
    // two quarter turns are a half turn
    std::vector<uint8_t> half(src.size());
    ImageRotate(w, h, bits, src.data(), a.data(), 90);
    ImageRotate(h, w, bits, a.data(), b.data(), 90);
    ImageRotate(w, h, bits, src.data(), half.data(), 180);
    EXPECT_EQ(half, b) << bits;
  }
}

TEST(ImageRotate, OtherAnglesWriteNothing) {
  const auto src = Random(24, 1);
  for (int deg : {0, 360, 45, -90, 450}) {
    std::vector<uint8_t> d(24, 0xEE);
    ImageRotate(4, 2, 24, src.data(), d.data(), deg);
    EXPECT_EQ(std::vector<uint8_t>(24, 0xEE), d) << deg;
  }
  EXPECT_EQ(0, g_anRotDeg[0]);
  EXPECT_EQ(90, g_anRotDeg[1]);
  EXPECT_EQ(270, g_anRotDeg[3]);
  EXPECT_EQ(360, g_anRotDeg[4]);
}

// ---- mirroring ------------------------------------------------------------------------------

TEST(ImageFlip, MirrorsAGreyFrame) {
  struct Case {
    int lr, ud;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {{1, 0, {3, 2, 1, 6, 5, 4}}, {0, 2, {4, 5, 6, 1, 2, 3}}, {1, 2, {6, 5, 4, 3, 2, 1}},
                        {0, 0, {1, 2, 3, 4, 5, 6}}};
  for (const Case& c : cases) {
    std::vector<uint8_t> img = {1, 2, 3, 4, 5, 6};
    ImageFlip(3, 2, 8, img.data(), c.lr, c.ud);
    EXPECT_EQ(c.want, img) << c.lr << c.ud;
  }
}

TEST(ImageFlip, BothAxesIsAHalfTurnAndEachFlipUndoesItself) {
  const int w = 7, h = 5;
  for (int bits : kDepths) {
    const auto src = Random(ImproveImageBytes(w, h, bits), 7 * bits);
    std::vector<uint8_t> turned(src.size());
    ImageRotate(w, h, bits, src.data(), turned.data(), 180);
    auto img = src;
    ImageFlip(w, h, bits, img.data(), 1, 1);
    EXPECT_EQ(turned, img) << bits;
    for (auto [lr, ud] : {std::pair{1, 0}, std::pair{0, 1}}) {
      img = src;
      ImageFlip(w, h, bits, img.data(), lr, ud);
      EXPECT_NE(src, img) << bits;
      ImageFlip(w, h, bits, img.data(), lr, ud);
      EXPECT_EQ(src, img) << bits;
    }
  }
}

TEST(ImageFlip, SixteenBitColourMovesSixBytePixels) {
  // 3 x 1 of 16-bit B G R: left-right must keep each pixel's six bytes together.
  std::vector<uint16_t> img = {1, 2, 3, 10, 20, 30, 100, 200, 300};
  ImageFlip(3, 1, 30, img.data(), 1, 0);
  EXPECT_EQ((std::vector<uint16_t>{100, 200, 300, 10, 20, 30, 1, 2, 3}), img);
  // Four-byte A R G B pixels likewise.
  std::vector<uint8_t> argb = {0, 1, 2, 3, 9, 8, 7, 6};
  ImageFlip(2, 1, 32, argb.data(), 1, 0);
  EXPECT_EQ((std::vector<uint8_t>{9, 8, 7, 6, 0, 1, 2, 3}), argb);
}

// ---- smoothing ------------------------------------------------------------------------------

TEST(GaussianFilter, CentreWeightFollowsStrength) {
  // Expected centre weight k per strength 0-16, divisor k + 8.
  const int kWeight[17] = {16, 16, 16, 10, 10, 8, 8, 6, 6, 4, 4, 3, 3, 2, 2, 1, 1};
  for (int s = 0; s <= 16; ++s) {
    // 8 x 8 zeros with 240 at (3, 3); the filtered region is (1..4) x (1..4).
    std::vector<uint8_t> src(64, 0), dst(64, 0);
    src[3 * 8 + 3] = 240;
    GaussianFilter(src.data(), dst.data(), 8, 8, 8, s);
    const int k = kWeight[s];
    const double c = 240.0 * k / (k + 8), n = 240.0 / (k + 8);
    EXPECT_EQ(int(std::floor(c + 0.5)), dst[3 * 8 + 3]) << "strength " << s;
    EXPECT_EQ(int(std::floor(n + 0.5)), dst[2 * 8 + 2]) << "strength " << s;
    EXPECT_EQ(int(std::floor(n + 0.5)), dst[4 * 8 + 3]) << "strength " << s;
  }
}

TEST(GaussianFilter, Strength16IsThePlainMeanOverTheDocumentedRegion) {
  const int w = 9, h = 8;
  const auto src = Random(size_t(w) * h, 5);
  std::vector<uint8_t> dst(src.size(), 0xA5);
  GaussianFilter(src.data(), dst.data(), w, h, 8, 16);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool inside = x >= 1 && x <= w - 4 && y >= 1 && y <= h - 4;
      if (!inside) {
        EXPECT_EQ(0xA5, dst[y * w + x]) << x << "," << y;  // first row/column, last three not written
        continue;
      }
      int sum = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) sum += src[(y + j) * w + x + i];
      EXPECT_EQ((sum + 4) / 9, dst[y * w + x]) << x << "," << y;  // nearest; never a tie with 9
    }
}

TEST(GaussianFilter, Strength0RoundsHalfADivisorUp) {
  // 5 x 5 frame: only (1, 1) is filtered. Centre weight 16, divisor 24: a neighbour sum of 12
  // is 0.5 and is stored as 1; 11 is stored as 0.
  for (auto [v, want] : {std::pair{12, 1}, std::pair{11, 0}, std::pair{36, 2}}) {
    std::vector<uint16_t> src(25, 0), dst(25, 7);
    src[0] = uint16_t(v);  // upper-left neighbour of (1, 1)
    GaussianFilter(src.data(), dst.data(), 5, 5, 12, 0);
    EXPECT_EQ(want, dst[1 * 5 + 1]) << v;
    for (int i = 0; i < 25; ++i)
      if (i != 6) {
        EXPECT_EQ(7, dst[i]) << i;
      }
  }
}

TEST(GaussianFilter, FiltersEveryChannelOfEveryLayoutApart) {
  const int w = 7, h = 7;  // filtered region (1..3) x (1..3)
  for (int bits : {24, 30, 32}) {
    const IMG_LAYOUT L = ImproveLayout(bits);
    // Channel c holds the constant 10 x (c + 1), except one bright sample in channel 1 at (3, 3).
    std::vector<uint8_t> src(ImproveImageBytes(w, h, bits)), dst(src.size(), 0);
    auto put = [&](std::vector<uint8_t>& b, int px, int c, int v) {
      if (L.sampleBytes == 1) b[px * L.channels + c] = uint8_t(v);
      else reinterpret_cast<uint16_t*>(b.data())[px * L.channels + c] = uint16_t(v);
    };
    auto get = [&](const std::vector<uint8_t>& b, int px, int c) {
      return L.sampleBytes == 1 ? b[px * L.channels + c] : reinterpret_cast<const uint16_t*>(b.data())[px * L.channels + c];
    };
    for (int p = 0; p < w * h; ++p)
      for (int c = 0; c < L.channels; ++c) put(src, p, c, 10 * (c + 1));
    put(src, 3 * w + 3, 1, 20 + 90);
    GaussianFilter(src.data(), dst.data(), w, h, bits, 16);
    for (int c = 0; c < L.channels; ++c) {
      const int want = c == 1 ? 30 : 10 * (c + 1);  // (8 x 20 + 110) / 9 = 30
      EXPECT_EQ(want, get(dst, 2 * w + 2, c)) << bits << " ch " << c;
      EXPECT_EQ(10 * (c + 1), get(dst, 1 * w + 1, c)) << bits << " ch " << c;
      EXPECT_EQ(0, get(dst, 0, c)) << bits;  // first row and column are not written
    }
  }
}

// Bands of rows on several threads give the image one thread gives, for the smoothing and the
// sharpening of every layout, on a height that does not split evenly.
TEST(Filters, ThreadsGiveTheOneThreadImage) {
  const int w = 61, h = 203;
  for (int bits : {8, 16, 24, 30, 32}) {
    SCOPED_TRACE(bits);
    const std::vector<uint8_t> src = Random(ImproveImageBytes(w, h, bits), uint32_t(bits));
    auto run = [&](uint32_t threads, bool sharpen) {
      std::vector<uint8_t> dst(src.size(), 0x5A);
      SetReadoutThreads(threads);
      if (sharpen) Sharpen(w, h, bits, 7, 4, src.data(), dst.data(), 2);
      else GaussianFilter(src.data(), dst.data(), w, h, bits, 6);
      SetReadoutThreads(0);
      return dst;
    };
    for (bool sharpen : {false, true}) {
      const std::vector<uint8_t> one = run(1, sharpen);
      EXPECT_NE(src, one) << (sharpen ? "sharpen" : "smooth");
      EXPECT_EQ(one, run(5, sharpen)) << (sharpen ? "sharpen" : "smooth");
    }
  }
}

TEST(GaussianFilter, LeavesFramesSmallerThanTheWindowUnchanged) {
  for (auto [w, h] : {std::pair{4, 9}, std::pair{9, 4}, std::pair{1, 1}}) {
    const auto src = Random(size_t(w) * h * 3, 3);
    std::vector<uint8_t> dst(src.size(), 0x11);
    GaussianFilter(src.data(), dst.data(), w, h, 24, 8);
    EXPECT_EQ(std::vector<uint8_t>(src.size(), 0x11), dst) << w << "x" << h;
  }
}

// Smoothing into another buffer gives a copy of the image followed by the smoothing from the
// source: every layout, sizes below, at and above the window, every strength's centre weight.
TEST(GaussianFilter, IntoAnotherBufferIsACopyFollowedByTheFilter) {
  const std::pair<int, int> sizes[] = {{4, 9}, {9, 4}, {5, 5}, {6, 7}, {37, 11}};
  uint32_t seed = 40;
  for (int bits : {8, 10, 16, 24, 30, 32})
    for (auto [w, h] : sizes)
      for (int strength : {0, 8, 16}) {
        SCOPED_TRACE(testing::Message() << bits << " bits " << w << "x" << h << " strength " << strength);
        const std::vector<uint8_t> src = Random(ImproveImageBytes(w, h, bits), seed++);
        std::vector<uint8_t> want = src, got(src.size(), 0x5A);
        GaussianFilter(src.data(), want.data(), w, h, bits, strength);
        GaussianFilterInto(src.data(), got.data(), w, h, bits, strength);
        EXPECT_EQ(want, got);
      }
}

// ---- sharpening -----------------------------------------------------------------------------

std::vector<uint8_t> Grey3x3(int centre, int around) {
  std::vector<uint8_t> v(9, uint8_t(around));
  v[4] = uint8_t(centre);
  return v;
}

TEST(Sharpen, GreyCentrePixelByAmountAndSign) {
  struct Case {
    int centre, around, amount, threshold, shift, want;
  };
  const Case cases[] = {
      {100, 90, 10, 0, 2, 140},  // L = 80, r = 20, gain 256: +40
      {80, 90, 10, 0, 2, 40},    // L = -80: -40
      {100, 90, 5, 0, 2, 115},   // gain 96: 20 x 96 / 128 = 15
      {100, 90, 1, 0, 2, 100},   // gain 0: copy
      {100, 90, 0, 0, 2, 100},
      {100, 90, 10, 0, 0, 255},  // shift 0: +160, limited
      {20, 90, 10, 0, 0, 0},     // limited at 0
      {100, 90, 10, 255, 2, 100},  // threshold 255: t = 255 > |L|
  };
  for (const Case& c : cases) {
    const auto src = Grey3x3(c.centre, c.around);
    std::vector<uint8_t> dst(9, 0);
    Sharpen(3, 3, 8, c.amount, c.threshold, src.data(), dst.data(), c.shift);
    EXPECT_EQ(c.want, dst[4]) << c.centre << " amount " << c.amount;
    for (int i = 0; i < 9; ++i)
      if (i != 4) {
        EXPECT_EQ(src[i], dst[i]);
      }
  }
}

TEST(Sharpen, NegativeCorrectionsRoundDown) {
  // amount 2: gain 32, shift 0. L = -3 gives (-3 x 32) >> 7 = -1; L = +3 gives 0.
  auto src = Grey3x3(100, 100);
  src[0] = 103;
  std::vector<uint8_t> dst(9);
  Sharpen(3, 3, 8, 2, 0, src.data(), dst.data(), 0);
  EXPECT_EQ(99, dst[4]);
  src[0] = 97;
  Sharpen(3, 3, 8, 2, 0, src.data(), dst.data(), 0);
  EXPECT_EQ(100, dst[4]);
}

TEST(Sharpen, ThresholdScalesToTheChannelRange) {
  // 10-bit grey: threshold 255 gives t = 1023, threshold 254 gives 1018. Centre 128, around 0:
  // L = 1024, so only the lower threshold lets a correction through: (6 >> 2) x 256 >> 7 = 2.
  std::vector<uint16_t> src(9, 0), dst(9);
  src[4] = 128;
  Sharpen(3, 3, 10, 10, 255, src.data(), dst.data(), 2);
  EXPECT_EQ(128, dst[4]);
  Sharpen(3, 3, 10, 10, 254, src.data(), dst.data(), 2);
  EXPECT_EQ(130, dst[4]);
  // Results are limited to the 10-bit range, not the container.
  src[4] = 1000;
  Sharpen(3, 3, 10, 10, 0, src.data(), dst.data(), 2);
  EXPECT_EQ(1023, dst[4]);
}

TEST(Sharpen, ColourUsesLuminanceAndMovesAllChannelsAlike) {
  // Centre (B, G, R) = (10, 100, 200) among black: luminance (10 + 200 + 200) >> 2 = 102,
  // L = 816, r = 204, amount 3 (gain 64): d = 102 on every channel, red limited to 255.
  std::vector<uint8_t> src(27, 0), dst(27);
  src[12] = 10;
  src[13] = 100;
  src[14] = 200;
  Sharpen(3, 3, 24, 3, 0, src.data(), dst.data(), 2);
  EXPECT_EQ(112, dst[12]);
  EXPECT_EQ(202, dst[13]);
  EXPECT_EQ(255, dst[14]);
  // A R G B: alpha stays, the three colours move by the same d.
  std::vector<uint8_t> a(36, 0), ad(36);
  a[16] = 77;  // alpha of the centre
  a[17] = 200;  // R
  a[18] = 100;  // G
  a[19] = 10;   // B
  Sharpen(3, 3, 32, 3, 0, a.data(), ad.data(), 2);
  EXPECT_EQ(77, ad[16]);
  EXPECT_EQ(255, ad[17]);
  EXPECT_EQ(202, ad[18]);
  EXPECT_EQ(112, ad[19]);
}

TEST(Sharpen, Depth25KeepsSixteenBitContainersWithEightBitValues) {
  std::vector<uint16_t> src(27, 0), dst(27);
  src[12] = 10;
  src[13] = 100;
  src[14] = 200;
  Sharpen(3, 3, 25, 3, 0, src.data(), dst.data(), 2);
  EXPECT_EQ(112, dst[12]);
  EXPECT_EQ(202, dst[13]);
  EXPECT_EQ(255, dst[14]);  // 8-bit range
}

TEST(Sharpen, SmallFramesAndBordersAreCopied) {
  const auto src = Random(2 * 9, 4);
  std::vector<uint8_t> dst(src.size(), 0);
  Sharpen(2, 9, 8, 10, 0, src.data(), dst.data(), 2);
  EXPECT_EQ(src, dst);
  // Borders of a larger frame keep their values even when extreme.
  std::vector<uint8_t> big(25, 50), out(25);
  big[0] = 255;
  big[12] = 60;
  Sharpen(5, 5, 8, 10, 0, big.data(), out.data(), 2);
  EXPECT_EQ(255, out[0]);
  EXPECT_NE(60, out[12]);
}

// ---- dot correction -------------------------------------------------------------------------

TEST(CorrectImageDots, ReplacesStrictExtremesOnly) {
  struct Case {
    int centre, want;
  };
  const Case cases[] = {{200, 17}, {0, 10}, {17, 17}, {10, 10}, {12, 12}};
  for (const Case& c : cases) {
    std::vector<uint8_t> img = {10, 11, 12, 13, uint8_t(c.centre), 14, 15, 16, 17}, work(9, 0);
    const auto before = img;
    CorrectImageDots(img.data(), work.data(), 3, 3, 0, 8);
    EXPECT_EQ(c.want, img[4]) << c.centre;
    EXPECT_EQ(before, work);  // the work buffer holds the uncorrected image
  }
}

TEST(CorrectImageDots, BayerFramesCompareTheSameColourPlane) {
  // 5 x 5, distance 2: only the centre is interior. Its plane neighbours are 100..107; its
  // direct neighbours are brighter still, which must not matter.
  std::vector<uint16_t> img(25, 900), work(25);
  const int plane[8] = {0, 2, 4, 10, 14, 20, 22, 24};
  for (int k = 0; k < 8; ++k) img[plane[k]] = uint16_t(100 + k);
  img[12] = 600;
  img[6] = 1000;  // extreme, but not interior at distance 2
  CorrectImageDots(img.data(), work.data(), 5, 5, 1, 10);
  EXPECT_EQ(107, img[12]);
  EXPECT_EQ(1000, img[6]);
  // Without the Bayer flag the direct neighbours decide: 600 is below all of them.
  std::vector<uint16_t> img2 = work, work2(25);
  CorrectImageDots(img2.data(), work2.data(), 5, 5, 0, 10);
  EXPECT_EQ(900, img2[12]);
}

TEST(CorrectImageDots, ResultsDoNotFeedEachOther) {
  // Two hot pixels side by side in a 4 x 3 frame: 250 sees 200 and becomes 200; 200 sees 250.
  std::vector<uint8_t> img = {10, 10, 10, 10, 10, 200, 250, 10, 10, 10, 10, 10}, work(12);
  CorrectImageDots(img.data(), work.data(), 4, 3, 0, 8);
  EXPECT_EQ(200, img[5]);
  EXPECT_EQ(200, img[6]);
}

TEST(CorrectImageDots, SmallFramesAreLeftAlone) {
  std::vector<uint8_t> img = {9, 9, 0, 9, 9, 9}, work(6, 1);  // 3 x 2
  CorrectImageDots(img.data(), work.data(), 3, 2, 0, 8);
  EXPECT_EQ(0, img[2]);
  std::vector<uint8_t> b(16, 50), bw(16);  // 4 x 4 with the Bayer flag
  b[5] = 255;
  CorrectImageDots(b.data(), bw.data(), 4, 4, 1, 8);
  EXPECT_EQ(255, b[5]);
}

// Rows handed over in order, in steps of any size (a step may end short of a row's neighbours
// or reach the frame's end at once), give CorrectImageDots' image, frames too small to correct
// included (left as they are).
TEST(DotsInOrder16, RowsInStepsGiveTheWholeFrameCorrection) {
  const struct {
    int width, height, bayer;
    uint32_t step;
  } cases[] = {{37, 29, 1, 1}, {37, 29, 1, 16}, {37, 29, 0, 3}, {37, 29, 0, 29}, {64, 40, 1, 7},
               {5, 5, 1, 2},   {3, 3, 0, 1},    {4, 4, 1, 1},   {3, 2, 0, 1}};
  std::mt19937 rng(17);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " bayer " + std::to_string(c.bayer) +
                 " step " + std::to_string(c.step));
    const size_t n = size_t(c.width) * c.height;
    std::vector<uint16_t> want(n), work(n);
    // Mostly level samples with hot and cold pixels among them.
    for (uint16_t& v : want) v = uint16_t(rng() % 8 == 0 ? rng() % 4096 : 2000 + rng() % 32);
    std::vector<uint16_t> got = want;
    CorrectImageDots(want.data(), work.data(), c.width, c.height, c.bayer, 12);
    DotsInOrder16 dots(got.data(), c.width, c.height, c.bayer);
    for (uint32_t y = 0; y < uint32_t(c.height);) {
      y = std::min<uint32_t>(uint32_t(c.height), y + c.step);
      dots.Ready(y);
    }
    EXPECT_TRUE(dots.Done());
    EXPECT_EQ(want, got);
  }
}

TEST(CorrectImageDots2, TakesTheThirdValueFromEitherEnd) {
  // 5 x 5 of distinct values 10..34; the centre set to the highest, then to the lowest.
  std::vector<uint8_t> img(25), work(25);
  for (int i = 0; i < 25; ++i) img[i] = uint8_t(10 + i);
  img[12] = 200;  // sorted: ..., 33, 34, 200 -> third highest is 33
  CorrectImageDots2(img.data(), work.data(), 5, 5, 0, 8);
  EXPECT_EQ(33, img[12]);
  img[12] = 1;  // sorted: 1, 10, 11, ... -> third lowest is 11
  CorrectImageDots2(img.data(), work.data(), 5, 5, 0, 8);
  EXPECT_EQ(11, img[12]);
  img[12] = 20;  // a middle value stays
  CorrectImageDots2(img.data(), work.data(), 5, 5, 0, 8);
  EXPECT_EQ(20, img[12]);
}

// ---- colour-correction matrices -------------------------------------------------------------

std::vector<uint32_t> Words(const double (&m)[9], double scale = 1.0) {
  std::vector<uint32_t> w(9);
  for (int i = 0; i < 9; ++i) w[i] = uint32_t(int32_t(std::trunc(m[i] * scale * 65536.0)));
  return w;
}
const double kDefault[9] = {1.125, 0.375, -0.5, -0.25, 1.4375, -0.1875, -0.25, -0.5, 1.75};
const double kArri[9] = {1.7734375, -0.703125, -0.0703125, -0.1015625, 1.359375,
                         -0.26171875, -0.1875, -0.36328125, 1.55078125};
const double kMole[9] = {1.7578125, -0.703125, -0.05078125, -0.06640625, 1.36328125,
                         -0.296875, -0.13671875, -0.3359375, 1.46875};

std::vector<uint32_t> Correct(std::vector<uint32_t> m) {
  CorrectWhiteBalanceMatrix(m.data());
  return m;
}
std::vector<uint32_t> Diag(uint32_t a, uint32_t b, uint32_t c) { return {a, 0, 0, 0, b, 0, 0, 0, c}; }

TEST(CorrectWhiteBalanceMatrix, KnownLightSourcesGetTheirTable) {
  EXPECT_EQ(Words(kDefault), Correct(Diag(0x18000, 0x13333, 0x10000)));
  EXPECT_EQ(0x12000u, Correct(Diag(0x18000, 0x13333, 0x10000))[0]);
  EXPECT_EQ(Words(kArri), Correct(Diag(0x10000, 0x11999, 0x14CCC)));
  EXPECT_EQ(Words(kMole), Correct(Diag(0x1B333, 0x10000, 0x11999)));
  // Off-diagonal words do not take part in the match.
  auto m = Diag(0x18000, 0x13333, 0x10000);
  m[1] = 0x7FFFFFFF;
  EXPECT_EQ(Words(kDefault), Correct(m));
}

TEST(CorrectWhiteBalanceMatrix, OtherMatricesAreMultipliedByTheDefault) {
  // Identity: the default table itself.
  EXPECT_EQ(Words(kDefault), Correct(Diag(0x10000, 0x10000, 0x10000)));
  // 2 x identity: twice the default.
  EXPECT_EQ(Words(kDefault, 2.0), Correct(Diag(0x20000, 0x20000, 0x20000)));
  // Bounds are inclusive: 1.45 lies between 95027 / 65536 and 95028 / 65536.
  EXPECT_EQ(Words(kDefault), Correct(Diag(95028, 0x13333, 0x10000)));
  const auto below = Correct(Diag(95027, 0x13333, 0x10000));
  EXPECT_EQ(uint32_t(int32_t(std::trunc(1.125 * 95027))), below[0]);  // default row 1 x column 1
  // Negative words are negative values: default x (-identity) = -default.
  EXPECT_EQ(Words(kDefault, -1.0), Correct(Diag(uint32_t(-0x10000), uint32_t(-0x10000), uint32_t(-0x10000))));
  // A general matrix g: (D x g)[0][1] = 1.125 x 0.5 + 0.375 x 1, (D x g)[0][2] = 0.375 x 0.25 + 0.5.
  std::vector<uint32_t> g = {0x10000, 0x8000, 0, 0, 0x10000, 0x4000, 0, 0, uint32_t(-0x10000)};
  const auto r = Correct(g);
  EXPECT_EQ(uint32_t(int32_t(1.125 * 0.5 * 65536 + 0.375 * 65536)), r[1]);
  EXPECT_EQ(uint32_t(int32_t((0.375 * 0.25 + 0.5) * 65536)), r[2]);
}

// ---- colour balance -------------------------------------------------------------------------

TEST(ColorBalance, AppliesTheMatrixAndLimits) {
  // Rows produce R, G, B from R, G, B; pixels are stored B, G, R.
  const std::vector<uint32_t> swapRB = {0, 0, 0x10000, 0, 0x10000, 0, 0x10000, 0, 0};
  std::vector<uint8_t> img = {1, 2, 3, 40, 50, 60};
  ColorBalance(img.data(), 2, 1, 24, swapRB.data());
  EXPECT_EQ((std::vector<uint8_t>{3, 2, 1, 60, 50, 40}), img);
  // Negative sums give 0, sums of 0xFF0000 and more give 255.
  const std::vector<uint32_t> m = {uint32_t(-0x10000), 0, 0, 0, 0x20000, 0, 0, 0, 0x10000};
  std::vector<uint8_t> p = {200, 128, 100};  // B G R
  ColorBalance(p.data(), 1, 1, 24, m.data());
  EXPECT_EQ((std::vector<uint8_t>{200, 255, 0}), p);
  // A R G B: the same matrix on bytes 1-3, alpha untouched.
  std::vector<uint8_t> argb = {9, 1, 2, 3};
  ColorBalance(argb.data(), 1, 1, 32, swapRB.data());
  EXPECT_EQ((std::vector<uint8_t>{9, 3, 2, 1}), argb);
}

TEST(ColorBalance, IdentityZeroAndShallowDepthsDoNothing) {
  const auto orig = Random(30, 2);
  const std::vector<uint32_t> ident = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000}, zero(9, 0);
  const std::vector<uint32_t> half = {0x8000, 0, 0, 0, 0x8000, 0, 0, 0, 0x8000};
  for (const auto* mat : {&ident, &zero}) {
    auto img = orig;
    ColorBalance(img.data(), 10, 1, 24, mat->data());
    EXPECT_EQ(orig, img);
  }
  auto img = orig;
  ColorBalance(img.data(), 10, 1, 23, half.data());
  EXPECT_EQ(orig, img);
}

TEST(ColorBalance, LargeGainsOnTwelveBitChannelsLimitInsteadOfWrapping) {
  // 4.0 everywhere on 4095: each sum is 3 x 4095 x 4 x 65536, beyond 32 bits.
  const std::vector<uint32_t> four(9, 0x40000);
  std::vector<uint16_t> img = {4095, 4095, 4095, 1, 0, 0};
  ColorBalance(img.data(), 2, 1, 36, four.data());
  EXPECT_EQ((std::vector<uint16_t>{4095, 4095, 4095, 4, 4, 4}), img);
}

// ---- green balance --------------------------------------------------------------------------

TEST(BayerGreenBalance, CorrectsOneColumnParityPerRowFromTheRightNeighbour) {
  // 6 x 2 frame; columns stop before 4. c1/c2 on odd rows, c3/c4 on even rows (phase 0).
  const std::vector<uint8_t> src = {10, 20, 30, 40, 50, 60, 11, 21, 31, 41, 51, 61};
  std::vector<uint8_t> dst(12);
  // value + m x (c + c' x m): c3 = 0.5, c4 = 0 on row 0; c1 = 0, c2 = 0.01 on row 1.
  BayerGreenBalance(src.data(), dst.data(), 6, 2, 8, 0, 0.0f, 0.01f, 0.5f, 0.0f);
  EXPECT_EQ((std::vector<uint8_t>{20, 20, 50, 40, 50, 60,          // columns 0, 2: +m/2
                                  11, 21 + 9, 31, 41 + 26, 51, 61}),  // columns 1, 3: + m^2/100 truncated
            dst);
  // Phase 2 (g = 1): row 0 takes columns 1, 3.
  BayerGreenBalance(src.data(), dst.data(), 6, 2, 8, 2, 0.0f, 0.0f, 0.5f, 0.0f);
  EXPECT_EQ(20 + 15, dst[1]);
  EXPECT_EQ(40 + 25, dst[3]);
  EXPECT_EQ(10, dst[0]);
  EXPECT_EQ(11, dst[6]);  // row 1, columns 0, 2 with c1 = c2 = 0
  // Limits: 8-bit to 255, 10-bit to 1023, never below 0.
  BayerGreenBalance(src.data(), dst.data(), 6, 2, 8, 0, 0.0f, 0.0f, 100.0f, 0.0f);
  EXPECT_EQ(255, dst[0]);
  BayerGreenBalance(src.data(), dst.data(), 6, 2, 8, 0, 0.0f, 0.0f, -100.0f, 0.0f);
  EXPECT_EQ(0, dst[0]);
  const std::vector<uint16_t> s16 = {1000, 500, 0, 0, 0, 0};
  std::vector<uint16_t> d16(6);
  BayerGreenBalance(s16.data(), d16.data(), 6, 1, 10, 0, 0.0f, 0.0f, 1.0f, 0.0f);
  EXPECT_EQ(1023, d16[0]);
}

}  // namespace
