// The Img* interface: slot table life cycle, look-up table loading, dispatch of the
// conversion paths and the method word, and the working-buffer limit.
#include <gtest/gtest.h>

#include <vector>

#include "Demosaic.h"
#include "DemosaicHarness.h"
#include "Picwell.h"
#include "Slots.h"

namespace {

class Interface : public testing::Test {
 protected:
  void SetUp() override { ImgLoadDriver(); }
  void TearDown() override { ImgUnloadDriver(); }
};

}  // namespace

TEST_F(Interface, LoadEmptiesTheTablesAndReturnsTheKitStatus) {
  EXPECT_EQ(ImgLoadDriver(), 0);
  for (uint32_t i = 0; i < IMG_SLOT_COUNT; ++i) {
    EXPECT_EQ(g_anIDs[i], IMG_FREE_SLOT);
    EXPECT_EQ(g_pwBGRBuff[i], nullptr);
    EXPECT_EQ(g_pwUserLUT[i], nullptr);
  }
  // A second load after buffers exist frees them (no leak under the sanitizer) and empties.
  ASSERT_EQ(ImgInitialize(5, 32, 32), 1);
  const uint16_t t[1] = {1};
  ASSERT_EQ(ImgLoadLookupTable(5, t, 1), 1);
  EXPECT_EQ(ImgLoadDriver(), 0);
  EXPECT_EQ(ID2Index(5), IMG_SLOT_COUNT);
  EXPECT_EQ(g_pwBGRBuff[0], nullptr);
}

TEST_F(Interface, SlotsAreClaimedOnceAndKeptUntilTheNextLoad) {
  for (uint32_t id = 0; id < IMG_SLOT_COUNT; ++id) ASSERT_EQ(ImgInitialize(1000 + id, 8, 8), 1) << id;
  EXPECT_EQ(ImgInitialize(5000, 8, 8), 0);  // the 129th distinct id
  EXPECT_EQ(NewIndex(5000), -1);
  EXPECT_EQ(ID2Index(5000), IMG_SLOT_COUNT);
  EXPECT_EQ(ID2Index(1000 + 77), 77u);
  // A known id reuses its slot and gets a buffer of the new size.
  EXPECT_EQ(ImgInitialize(1000 + 77, 16, 4), 1);
  EXPECT_EQ(ID2Index(1000 + 77), 77u);
  EXPECT_EQ(picwell::SlotBufferBytes(77), 2u * (3 * 16 + 18) * (4 + 6));
  // Unload frees buffers but keeps ids; initialising again reuses the slot.
  ImgUnloadDriver();
  EXPECT_EQ(g_pwBGRBuff[77], nullptr);
  EXPECT_EQ(ID2Index(1000 + 77), 77u);
  EXPECT_EQ(ImgInitialize(1000 + 77, 8, 8), 1);
  EXPECT_NE(g_pwBGRBuff[77], nullptr);
  EXPECT_EQ(ID2Index(1000 + 77), 77u);
}

TEST_F(Interface, LookupTableLoadNeedsAKnownCameraAndCopiesAtMost4096Entries) {
  std::vector<uint16_t> t(5000, 7);
  EXPECT_EQ(ImgLoadLookupTable(42, t.data(), 10), 0);  // not registered
  ASSERT_EQ(ImgInitialize(42, 8, 8), 1);
  ASSERT_EQ(ImgLoadLookupTable(42, t.data(), 5000), 1);
  const uint32_t slot = ID2Index(42);
  ASSERT_NE(g_pwUserLUT[slot], nullptr);
  EXPECT_EQ(g_pwUserLUT[slot][4095], 7);
  std::vector<uint16_t> small(100, 3);
  ASSERT_EQ(ImgLoadLookupTable(42, small.data(), 100), 1);
  EXPECT_EQ(g_pwUserLUT[slot][99], 3);
  EXPECT_EQ(g_pwUserLUT[slot][100], 7);
  // The first load of a short table leaves the rest zero.
  ASSERT_EQ(ImgInitialize(43, 8, 8), 1);
  ASSERT_EQ(ImgLoadLookupTable(43, small.data(), 2), 1);
  EXPECT_EQ(g_pwUserLUT[ID2Index(43)][2], 0);
}

TEST_F(Interface, GreyFormatsIgnoreTheMethodWordAndTheColourFlag) {
  ASSERT_EQ(ImgInitialize(9, 8, 8), 1);
  const uint8_t src[4] = {10, 20, 30, 40};
  uint8_t dst[4] = {};
  EXPECT_EQ(ImgConvert8(9, IMG_FMT_GRAY8, 200, 3, 0, 2, 2, 0, 0, 2, 2, src, dst, 8, 1), 1);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), std::vector<uint8_t>(src, src + 4));
  // Format 6 is refused by the 8-bit entry even for ready colour, converted by the 16-bit one.
  const uint16_t bgr[3] = {100, 100, 100};
  uint16_t y = 0;
  EXPECT_EQ(ImgConvert8(9, IMG_FMT_LUMA16, 0, 0, 0, 1, 1, 0, 0, 1, 1, src, dst, 8, 1), 0);
  EXPECT_EQ(ImgConvert16(9, IMG_FMT_LUMA16, 0, 0, 0, 10, 0, 1, 1, 0, 0, 1, 1, bgr, &y, 10, 1), 1);
  EXPECT_EQ(y, static_cast<uint16_t>((0.299 * 100 + 0.587 * 100) + 0.114 * 100));
}

TEST_F(Interface, MethodWordSelectsByItsLowByteOnly) {
  ASSERT_EQ(ImgInitialize(9, 16, 16), 1);
  const std::vector<uint8_t> src(16 * 16, 80);
  std::vector<uint8_t> a(16 * 16 * 3, 0), b(16 * 16 * 3, 0);
  // Bits 16-31 and the threshold byte do not change method 0.
  ASSERT_EQ(ImgConvert8(9, IMG_FMT_BGR24, 0, 0, 0, 16, 16, 0, 0, 16, 16, src.data(), a.data(), 8, 0), 1);
  ASSERT_EQ(ImgConvert8(9, IMG_FMT_BGR24, 0xABCD7700u, 0, 0, 16, 16, 0, 0, 16, 16, src.data(), b.data(), 8, 0), 1);
  EXPECT_EQ(a, b);
  // 9 in the low byte is refused whatever the rest holds.
  for (uint32_t algo : {9u, 0xFF09u, 0x12340009u})
    EXPECT_EQ(ImgConvert8(9, IMG_FMT_BGR24, algo, 0, 0, 16, 16, 0, 0, 16, 16, src.data(), b.data(), 8, 0), 0) << algo;
  // Method 1 with threshold 255 and noise in bits 16-31 runs when the build has it.
  const int r = ImgConvert8(9, IMG_FMT_BGR24, 0x7777FF01u, 0, 0, 16, 16, 0, 0, 16, 16, src.data(), b.data(), 8, 0);
  EXPECT_EQ(r, pwtest::MethodAvailable(1) ? 1 : 0);
}

TEST_F(Interface, DemosaicNeedsAWorkingBufferLargeEnoughForTheRegion) {
  const std::vector<uint16_t> src(64 * 32, 100);
  std::vector<uint16_t> dst(64 * 32 * 3, 0xEEEE);
  // Registered through a look-up table only: no working buffer.
  const uint16_t t[1] = {0};
  ASSERT_EQ(ImgInitialize(11, 8, 8), 1);
  ImgUnloadDriver();
  ASSERT_EQ(ImgLoadLookupTable(11, t, 1), 1);
  EXPECT_EQ(ImgConvert16(11, IMG_FMT_BGR48, 0, 0, 0, 30, 0, 16, 16, 0, 0, 16, 16, src.data(), dst.data(), 10, 0), 0);
  // A buffer for 16 x 16 frames refuses a 32 x 16 region, takes a 16 x 16 one.
  ASSERT_EQ(ImgInitialize(11, 16, 16), 1);
  EXPECT_EQ(ImgConvert16(11, IMG_FMT_BGR48, 0, 0, 0, 30, 0, 64, 32, 0, 0, 32, 16, src.data(), dst.data(), 10, 0), 0);
  EXPECT_EQ(dst[0], 0xEEEE);
  EXPECT_EQ(ImgConvert16(11, IMG_FMT_BGR48, 0, 0, 0, 30, 0, 64, 32, 0, 0, 16, 16, src.data(), dst.data(), 10, 0), 1);
  EXPECT_EQ(dst[0], 100);
}

// A region whose size with its margin does not fit 64 bits (4 x 0x3FFFFFFF raw pixels each
// way: (2^32) x (2^32) pixels with the margin) is refused, not taken for a tiny one; also
// through a method's own entry point, which is given no frame height.
TEST_F(Interface, DemosaicRefusesARegionWhoseSizeWouldWrap) {
  ASSERT_EQ(ImgInitialize(13, 16, 16), 1);
  const uint32_t slot = ID2Index(13);
  constexpr uint32_t kHuge = 0xFFFFFFFFu, kOut = 0x3FFFFFFFu;
  const std::vector<uint8_t> src8(64, 90);
  const std::vector<uint16_t> src16(64, 300);
  std::vector<uint8_t> dst(64, 0xEE);
  struct Case {
    const char* name;
    int (*convert)(uint32_t slot, const uint8_t* src8, const uint16_t* src16, uint8_t* dst);
  };
  const Case cases[] = {
      {"ImgConvert8", [](uint32_t, const uint8_t* s8, const uint16_t*, uint8_t* d) {
         return ImgConvert8(13, IMG_FMT_BGR24, 0, 0, 3, kHuge, kHuge, 0, 0, kOut, kOut, s8, d, 8, 0);
       }},
      {"ImgConvert16", [](uint32_t, const uint8_t*, const uint16_t* s16, uint8_t* d) {
         return ImgConvert16(13, IMG_FMT_BGR24, 0, 0, 3, 24, 0, kHuge, kHuge, 0, 0, kOut, kOut, s16, d, 10, 0);
       }},
      {"ImageColorBilinear 8", [](uint32_t s, const uint8_t* s8, const uint16_t*, uint8_t* d) {
         return ImageColorBilinear(s, kHuge, 0, 3, IMG_FMT_BGR24, 0, 0, kOut, kOut, s8, d);
       }},
      {"ImageColorBilinear 16", [](uint32_t s, const uint8_t*, const uint16_t* s16, uint8_t* d) {
         return ImageColorBilinear(s, kHuge, 0, 3, IMG_FMT_BGR24, 0, 0, 0, kOut, kOut, s16, d, 24, 10);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.convert(slot, src8.data(), src16.data(), dst.data()), 0);
    EXPECT_EQ(dst[0], 0xEE);
  }
}

namespace {

// Every demosaic conversion refuses a region that does not lie inside the frame for its
// binning, and writes nothing then; a region that just fits is converted. The frame is
// 64 x 48 raw pixels in buffers of exactly that size.
TEST_F(Interface, DemosaicRegionMustLieInsideTheFrame) {
  constexpr uint32_t kW = 64, kH = 48;
  ASSERT_EQ(ImgInitialize(12, kW, kH), 1);
  struct Case {
    uint32_t bin, x, y, outW, outH;
    int want;
  };
  const Case cases[] = {
      {0, 0, 41, 8, 8, 0},   // ends one row past the frame
      {0, 0, 40, 8, 8, 1},   // ends on its last row
      {0, 57, 0, 8, 8, 0},   // one column past
      {0, 56, 0, 8, 8, 1},
      {1, 0, 21, 4, 4, 0},   // binned: rows 42 .. 49
      {1, 0, 20, 4, 4, 1},   // binned: rows 40 .. 47
      {1, 29, 0, 4, 4, 0},   // binned: columns 58 .. 65
      {1, 28, 0, 4, 4, 1},
      {0, 0, 0xFFFFFFFFu, 8, 2, 0},  // wraps in 32 bits
      {3, 0, 0, 16, 13, 0},  // 4 x 13 rows
  };
  const std::vector<uint8_t> src8(kW * kH, 90);
  const std::vector<uint16_t> src16(kW * kH, 300);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bin " << c.bin << " x " << c.x << " y " << c.y << " " << c.outW << " x "
                                    << c.outH);
    std::vector<uint8_t> dst8(kW * kH * 3, 0xEE);
    EXPECT_EQ(ImgConvert8(12, IMG_FMT_BGR24, 0, 0, c.bin, kW, kH, c.x, c.y, c.outW, c.outH, src8.data(), dst8.data(),
                          8, 0),
              c.want);
    if (!c.want) { EXPECT_EQ(dst8[0], 0xEE); }
    std::vector<uint16_t> dst16(kW * kH * 3, 0xEEEE);
    EXPECT_EQ(ImgConvert16(12, IMG_FMT_BGR48, 0, 0, c.bin, 30, 0, kW, kH, c.x, c.y, c.outW, c.outH, src16.data(),
                           dst16.data(), 10, 0),
              c.want);
    if (!c.want) { EXPECT_EQ(dst16[0], 0xEEEE); }
  }
}

}  // namespace
