// Binning and pixel-format kernels: block sums divided by the block side, bit reduction with
// gain and limit, the four output kinds and their memory layout.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "Binning.h"

using namespace picwell;

namespace {

// One grey block of n x n equal samples through the mono kernel of that block size.
template <class S, class D>
D MonoBlock(unsigned n, S v, uint32_t srcBits, uint32_t outBits, uint32_t shift) {
  std::vector<S> src(16, v);
  D out = 0xAB;
  switch (n) {
    case 1: ImageBinning<1>(src.data(), 4, srcBits, &out, 1, 1, outBits, shift); break;
    case 2: ImageBinning<2>(src.data(), 4, srcBits, &out, 1, 1, outBits, shift); break;
    case 3: ImageBinning<3>(src.data(), 4, srcBits, &out, 1, 1, outBits, shift); break;
    case 4: ImageBinning<4>(src.data(), 4, srcBits, &out, 1, 1, outBits, shift); break;
  }
  return out;
}

}  // namespace

TEST(BinningKernels, BlockSumDividedByBlockSideShiftedAndLimited) {
  struct Case {
    unsigned n;
    uint16_t v;
    uint32_t srcBits, outBits, shift;
    uint32_t expect;
  };
  const Case u8cases[] = {
      {2, 100, 8, 8, 0, 200},  // four samples of 100: twice the sample
      {3, 10, 8, 8, 0, 30},    // nine of 10: three times
      {4, 70, 8, 8, 0, 255},   // sixteen of 70: 280 limited
      {1, 200, 8, 6, 2, 63},   // c = 0, limit 2^6 - 1
      {1, 77, 8, 8, 0, 77},
  };
  for (const Case& c : u8cases) {
    SCOPED_TRACE(testing::Message() << "u8 n=" << c.n << " v=" << c.v);
    EXPECT_EQ((MonoBlock<uint8_t, uint8_t>(c.n, static_cast<uint8_t>(c.v), c.srcBits, c.outBits, c.shift)), c.expect);
  }
  const Case u16cases[] = {
      {1, 700, 10, 8, 1, 255},  // 350 limited
      {1, 300, 10, 8, 1, 150},
      {1, 1023, 10, 8, 0, 255}, {1, 1020, 10, 8, 0, 255}, {1, 4, 10, 8, 0, 1},
      {1, 100, 10, 8, 2, 100},  {1, 300, 10, 8, 2, 255},
      {4, 1023, 10, 8, 0, 255},
  };
  for (const Case& c : u16cases) {
    SCOPED_TRACE(testing::Message() << "u16->u8 n=" << c.n << " v=" << c.v << " shift=" << c.shift);
    EXPECT_EQ((MonoBlock<uint16_t, uint8_t>(c.n, c.v, c.srcBits, c.outBits, c.shift)), c.expect);
  }
  const Case u16u16[] = {
      {1, 1023, 10, 10, 0, 1023}, {1, 1023, 10, 9, 0, 511}, {1, 600, 10, 9, 0, 300}, {1, 600, 10, 9, 1, 511},
      {1, 300, 10, 9, 1, 300},    {2, 1023, 10, 10, 0, 1023}, {2, 400, 10, 10, 0, 800},
      {1, 4095, 12, 16, 0, 65520},  // negative reduction: shifted left, not by a wrapped count
      {4, 4095, 12, 16, 0, 65535},  // and then limited
  };
  for (const Case& c : u16u16) {
    SCOPED_TRACE(testing::Message() << "u16->u16 n=" << c.n << " v=" << c.v << " out=" << c.outBits);
    EXPECT_EQ((MonoBlock<uint16_t, uint16_t>(c.n, c.v, c.srcBits, c.outBits, c.shift)), c.expect);
  }
}

TEST(BinningKernels, EmptyOutputLeavesDestinationUntouched) {
  std::vector<uint8_t> src(48, 9);
  std::array<uint8_t, 8> dst;
  dst.fill(0xEE);
  ImageBinning<1>(src.data(), 4, 8, dst.data(), 0, 3, 8, 0);
  ImageBGRBinning<2>(src.data(), 4, 8, dst.data(), 2, 0, 8, 0);
  ImageARGBBinning<1>(src.data(), 4, 8, dst.data(), 0, 0, 8, 0);
  ImageGrayBinning<1>(src.data(), 4, 8, dst.data(), 0, 1, 8, 0);
  for (uint8_t v : dst) EXPECT_EQ(v, 0xEE);
}

TEST(BinningKernels, LumaKeepsDoublePrecisionTruncation) {
  // B 10, G 20, R 30 -> 21.
  const uint8_t px8[3] = {10, 20, 30};
  uint8_t y8 = 0;
  ImageGrayBinning<1>(px8, 1, 8, &y8, 1, 1, 8, 0);
  EXPECT_EQ(y8, 21);
  // All 1023 at 10 bits: 1022.9999... truncates to 1022; the same in a 2 x 2 block gives 2045,
  // limited to 1023.
  std::vector<uint16_t> px16(12, 1023);
  uint16_t y16 = 0;
  ImageGrayBinning<1>(px16.data(), 1, 10, &y16, 1, 1, 10, 0);
  EXPECT_EQ(y16, 1022);
  ImageGrayBinning<2>(px16.data(), 2, 10, &y16, 1, 1, 10, 0);
  EXPECT_EQ(y16, 1023);
}

TEST(BinningKernels, ArgbWritesRedGreenBlueIntoBytesOneToThreeAndKeepsAlpha) {
  // 2 x 1 image: pixel 0 (B 1, G 2, R 3), pixel 1 (B 4, G 5, R 6).
  const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
  std::array<uint8_t, 8> dst;
  dst.fill(0xFF);
  ImageARGBBinning<1>(src, 2, 8, dst.data(), 2, 1, 8, 0);
  EXPECT_EQ(dst, (std::array<uint8_t, 8>{0xFF, 3, 2, 1, 0xFF, 6, 5, 4}));
}

TEST(BinningKernels, ColourBlocksReadTheirSecondRowOnePitchLaterPerChannel) {
  // A 4 x 4 colour image with pitch 5 (one spare pixel per row); every sample encodes its row,
  // column and channel, so a wrong row offset or a mixed channel changes the sum.
  const uint32_t pitch = 5;
  std::vector<uint16_t> src(pitch * 4 * 3);
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t c = 0; c < pitch; ++c)
      for (uint32_t k = 0; k < 3; ++k) src[(r * pitch + c) * 3 + k] = static_cast<uint16_t>(r * 100 + c * 10 + k);
  auto expect = [&](unsigned n, uint32_t X, uint32_t Y, uint32_t k) {
    uint32_t s = 0;
    for (unsigned i = 0; i < n; ++i)
      for (unsigned j = 0; j < n; ++j) s += src[((Y * n + i) * pitch + X * n + j) * 3 + k];
    return s / n;
  };
  for (unsigned n = 1; n <= 4; ++n) {
    const uint32_t outW = 4 / n, outH = 4 / n;
    std::vector<uint16_t> bgr(outW * outH * 3);
    std::vector<uint16_t> grey(outW * outH);
    switch (n) {
      case 1: ImageBGRBinning<1>(src.data(), pitch, 16, bgr.data(), outW, outH, 16, 0); break;
      case 2: ImageBGRBinning<2>(src.data(), pitch, 16, bgr.data(), outW, outH, 16, 0); break;
      case 3: ImageBGRBinning<3>(src.data(), pitch, 16, bgr.data(), outW, outH, 16, 0); break;
      case 4: ImageBGRBinning<4>(src.data(), pitch, 16, bgr.data(), outW, outH, 16, 0); break;
    }
    for (uint32_t Y = 0; Y < outH; ++Y)
      for (uint32_t X = 0; X < outW; ++X)
        for (uint32_t k = 0; k < 3; ++k) {
          SCOPED_TRACE(testing::Message() << "n=" << n << " X=" << X << " Y=" << Y << " k=" << k);
          EXPECT_EQ(bgr[(Y * outW + X) * 3 + k], expect(n, X, Y, k));
        }
    std::vector<uint8_t> argb(outW * outH * 4, 0);
    std::vector<uint8_t> src8(src.size());
    for (size_t i = 0; i < src.size(); ++i) src8[i] = static_cast<uint8_t>(src[i] & 0x3F);
    switch (n) {
      case 1: ImageARGBBinning<1>(src8.data(), pitch, 8, argb.data(), outW, outH, 8, 0); break;
      case 2: ImageARGBBinning<2>(src8.data(), pitch, 8, argb.data(), outW, outH, 8, 0); break;
      case 3: ImageARGBBinning<3>(src8.data(), pitch, 8, argb.data(), outW, outH, 8, 0); break;
      case 4: ImageARGBBinning<4>(src8.data(), pitch, 8, argb.data(), outW, outH, 8, 0); break;
    }
    for (uint32_t Y = 0; Y < outH; ++Y)
      for (uint32_t X = 0; X < outW; ++X)
        for (uint32_t k = 0; k < 3; ++k) {
          uint32_t s = 0;
          for (unsigned i = 0; i < n; ++i)
            for (unsigned j = 0; j < n; ++j) s += src8[((Y * n + i) * pitch + X * n + j) * 3 + k];
          const uint32_t v = std::min<uint32_t>(s / n, 255);
          EXPECT_EQ(argb[(Y * outW + X) * 4 + 3 - k], v) << "n=" << n << " k=" << k;
        }
  }
}

TEST(BinningKernels, LookupSourceReadsThroughTableAndNeverPastIt) {
  uint8_t table[1024];
  for (int i = 0; i < 1024; ++i) table[i] = static_cast<uint8_t>(i % 251);
  // 12-bit samples, shift 2: sample 4 * i reads entry i; a sample above the 12 bits is held at
  // the last entry instead of reading past the table.
  const uint16_t samples[4] = {400, 4092, 8, 65535};
  uint8_t out[4] = {};
  const CLutTransform t{table, samples, 2};
  ImageBinning<1>(t, 4, 8, out, 4, 1, 8, 0);
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[1], 1023 % 251);
  EXPECT_EQ(out[2], 2);
  EXPECT_EQ(out[3], 1023 % 251);
}
