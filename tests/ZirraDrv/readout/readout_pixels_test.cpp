// Frame decompression, pixel helpers and the JPEG decoding layer, on synthetic frames from
// the frame packer. Buffers that a fault would overrun are exactly sized heap blocks, so the
// address sanitizer reports any access past them.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Decompress.h"
#include "PixelHelpers.h"
#include "framepack.h"
#include "zrjpeg.h"

namespace {

template <typename T>
std::unique_ptr<T[]> Exact(const std::vector<T>& v) {
  auto p = std::make_unique<T[]>(v.size());
  std::memcpy(p.get(), v.data(), v.size() * sizeof(T));
  return p;
}

}  // namespace

// ---- Ferrel ----

TEST(Ferrel, RebuildsEveryDepthFromTheCentreOutStream) {
  for (unsigned bits : {8u, 9u, 10u, 12u}) {
    const int w = 32, h = 16;
    const auto img = framepack::Pattern(w, h, (1u << bits) - 1, bits);
    const auto stream = framepack::PackFerrel(img, w, h, bits);
    ASSERT_EQ(stream.size(), size_t(h / 4) * (w / 8) * 4 * bits);
    std::vector<uint8_t> out(size_t(w) * h * 2, 0xEE);
    EXPECT_EQ(FerrelDecompress(out.data(), stream.data(), int(stream.size()), w, h, int(bits)), w * h);
    for (int i = 0; i < w * h; ++i) {
      const uint32_t v = bits == 8 ? out[i] : reinterpret_cast<uint16_t*>(out.data())[i];
      ASSERT_EQ(v, img[i]) << "bits " << bits << " sample " << i;
    }
  }
}

TEST(Ferrel, SmallFrameConsumesItsStreamAndFirstGroupSitsAtTheCentre) {
  // 16 x 8 at 10 bits: 2 bands x 2 steps x 4 groups x 10 bytes.
  std::vector<uint8_t> stream(160);
  for (size_t i = 0; i < 10; ++i) stream[i] = 0xFF;  // first group: all samples 1023
  std::vector<uint16_t> out(16 * 8, 0);
  EXPECT_EQ(FerrelDecompress(reinterpret_cast<uint8_t*>(out.data()), stream.data(), 160, 16, 8, 10), 128);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(out[y * 16 + x], (y == 2 || y == 3) && x < 4 ? 1023 : 0) << x << "," << y;
}

TEST(Ferrel, TruncatedStreamIsNotReadPastItsEnd) {
  const auto img = framepack::Pattern(32, 16, 1023);
  const auto stream = framepack::PackFerrel(img, 32, 16, 10);
  const std::vector<uint8_t> cut(stream.begin(), stream.begin() + 95);  // 9 whole groups and a part
  auto src = Exact(cut);
  std::vector<uint16_t> out(32 * 16, 7);
  EXPECT_EQ(FerrelDecompress(reinterpret_cast<uint8_t*>(out.data()), src.get(), int(cut.size()), 32, 16, 10), 72);
  // Rows far from the centre were never reached.
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(FerrelDecompress(reinterpret_cast<uint8_t*>(out.data()), src.get(), 95, 32, 16, 11), 0);
}

// ---- Block codec ----

TEST(BlockCodec, SixteenSampleBlocksRestoreTheFrame) {
  const uint32_t pitch = 24, rows = 8;
  const auto img = framepack::Pattern(pitch, rows, 1023, 5);
  const auto stream = framepack::PackBlocks16(img, pitch, rows);
  auto src = Exact(stream);
  std::vector<uint16_t> out(pitch * rows, 0);
  DecompressFrame(out.data(), uint32_t(out.size() * 2), src.get(), uint32_t(stream.size()), pitch, nullptr, 0, 1);
  EXPECT_EQ(out, img);
}

TEST(BlockCodec, FlatSquaresOfAChunkOfCode3) {
  // 80 groups of code 3 (flat 4 x 4) in one band: an average batch (16 values, 20 bytes) is
  // released at the start of every 17th group; the last one after one more code section.
  const uint32_t pitch = 320, rows = 4;
  std::vector<uint8_t> stream(20, 0xFF);
  for (int batch = 0; batch < 5; ++batch) {
    if (batch == 4) stream.insert(stream.end(), 20, 0);  // the code section that follows
    framepack::BitWriter w;
    for (int i = 0; i < 16; ++i) w.Put(uint32_t(batch * 16 + i), 10);
    stream.insert(stream.end(), w.bytes.begin(), w.bytes.end());
  }
  std::vector<uint16_t> out(pitch * rows, 0xFFFF);
  auto src = Exact(stream);
  DecompressFrame(out.data(), uint32_t(out.size() * 2), src.get(), uint32_t(stream.size()), pitch, nullptr, 0, 1);
  for (uint32_t g = 0; g < 80; ++g)
    for (uint32_t r = 0; r < 4; ++r)
      for (uint32_t c = 0; c < 4; ++c) ASSERT_EQ(out[r * pitch + 4 * g + c], g) << g;
}

TEST(BlockCodec, SquareReachingPastTheOutputIsNotQueued) {
  // One band of 2 groups in an output that ends two samples early: the last block is not
  // queued and its data not consumed; nothing is written past the output.
  const uint32_t pitch = 8;
  std::vector<uint8_t> stream(20, 0);
  stream.insert(stream.end(), 40, 0x55);
  auto src = Exact(stream);
  auto out = std::make_unique<uint16_t[]>(pitch * 4 - 2);
  std::fill(out.get(), out.get() + pitch * 4 - 2, 0xABCD);
  DecompressFrame(out.get(), (pitch * 4 - 2) * 2, src.get(), uint32_t(stream.size()), pitch, nullptr, 0, 1);
  EXPECT_NE(out[0], 0xABCD);
  EXPECT_EQ(out[4], 0xABCD);  // second group left as it was
}

TEST(BlockCodec, TwoTapInterleaveAndTruncatedInput) {
  // Mode 2: 32 groups of code 3 fill four bands of 8 groups; their one batch of 32 averages
  // (value = sequential index + 1) follows the 40-byte code section. The third sequential
  // group (g = 2) lands at group position 1 of its run of 8, the second at position 4.
  const uint32_t pitch = 32, rows = 16;
  std::vector<uint8_t> stream(40, 0xFF);
  framepack::BitWriter w;
  for (int i = 0; i < 32; ++i) w.Put(uint32_t(i + 1), 10);
  stream.insert(stream.end(), w.bytes.begin(), w.bytes.end());
  std::vector<uint16_t> out(pitch * rows, 0);
  auto src = Exact(stream);
  DecompressFrame(out.data(), uint32_t(out.size() * 2), src.get(), uint32_t(stream.size()), pitch, nullptr, 0, 2);
  EXPECT_EQ(out[4 * 1], 3);
  EXPECT_EQ(out[4 * 4], 2);
  EXPECT_EQ(out[0], 1);
  // The same stream cut short: the batch is not read, nothing is read past the input.
  std::vector<uint16_t> none(pitch * rows, 0);
  const std::vector<uint8_t> cut(stream.begin(), stream.begin() + 70);
  auto c = Exact(cut);
  DecompressFrame(none.data(), uint32_t(none.size() * 2), c.get(), uint32_t(cut.size()), pitch, nullptr, 0, 2);
  EXPECT_EQ(none[4], 0);
}

// ---- Extraction ----

TEST(Extract, KbLayoutPaddingFirstColumnAndEdges) {
  struct Case {
    uint32_t width;
    int noMargin, noPad;
    uint32_t row, first;
  } cases[] = {{1016, 0, 0, 1016 + 8 + 32, 34}, {64, 0, 0, 64 + 64, 34}, {64, 1, 0, 96, 2}, {64, 1, 1, 64, 0}};  // no room for the offset: starts at 0
  for (const Case& c : cases) {
    EXPECT_EQ(KbSourceRowPixels(c.width, c.noMargin, c.noPad), c.row);
    const uint32_t rows = 2;
    std::vector<uint8_t> src(size_t(c.row) * (rows + 8));
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i % 251);
    std::vector<uint8_t> dst(size_t(c.width) * rows);
    ExtractPipelineImageKb(src.data(), dst.data(), c.width, rows, 0, c.noMargin, c.noPad);
    for (uint32_t r = 0; r < rows; ++r) {
      const uint8_t* s = &src[(r + 8) * size_t(c.row) + c.first];
      const uint8_t* d = &dst[r * size_t(c.width)];
      EXPECT_EQ(d[5], s[5]);
      EXPECT_EQ(d[0], s[2]);
      EXPECT_EQ(d[c.width - 1], s[c.width - 3]);
    }
  }
}

TEST(Extract, KdTakesTheMiddleAndRepeatsTheLastPixel) {
  std::vector<uint16_t> src(2 * 12);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint16_t(i);
  std::vector<uint16_t> dst(2 * 8);
  ExtractPipelineImageKd(reinterpret_cast<uint8_t*>(src.data()), reinterpret_cast<uint8_t*>(dst.data()), 8, 2, 16, 4);
  EXPECT_EQ(dst[0], 2);
  EXPECT_EQ(dst[6], 8);
  EXPECT_EQ(dst[7], 8);
  EXPECT_EQ(dst[8], 14);
}

// ---- Resize ----

TEST(ResizeHelper, TenBitImageKeepsTenBitsAndTheSourceIsShifted) {
  std::vector<uint16_t> src(16 * 8, 1000), dst(32 * 16, 0);
  ASSERT_EQ(Resize(16, 8, 32, 16, 10, reinterpret_cast<uint8_t*>(src.data()), reinterpret_cast<uint8_t*>(dst.data())), 0);
  for (uint16_t v : dst) ASSERT_EQ(v, 1000);
  EXPECT_EQ(src[0], 1000 << 6);
  EXPECT_EQ(Resize(0, 8, 32, 16, 10, reinterpret_cast<uint8_t*>(src.data()), reinterpret_cast<uint8_t*>(dst.data())), -1);
}

TEST(PlusRebuild, TwoHalfImagesInterleaveIntoFullHeight) {
  const int w = 8, rows = 16;
  std::vector<uint8_t> img(w * rows, 0), work(w * rows), temp(w * rows);
  for (int r = 0; r < rows / 2; ++r) std::fill_n(&img[r * w], w, uint8_t(r % 2 ? 200 : 50));
  BuildPlusImage(img.data(), work.data(), temp.data(), w, rows, 8, 1, 0);
  for (int r = 0; r < rows; ++r) EXPECT_EQ(img[r * w + 3], r % 2 ? 200 : 50) << r;
}

TEST(EdrPair, WideningShiftsUpAndKeepsTheOriginal) {
  std::vector<uint8_t> img(4 * 2 * 2), first(16), second(16);
  for (int i = 0; i < 8; ++i) img[i] = uint8_t(i + 1);
  ASSERT_EQ(PrepareImagesForEDR(img.data(), first.data(), second.data(), 4, 2, 8, 10, 0, 0), 1);
  const uint16_t* wide = reinterpret_cast<uint16_t*>(img.data());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(wide[i], (i + 1) << 2);
  EXPECT_EQ(first[7], 8);
}

// ---- Artefacts ----

TEST(TailEffect, AllZeroCoefficientsTouchNothing) {
  std::vector<uint16_t> img = framepack::Pattern(16, 4, 4095), work(16 * 4, 0xBEEF);
  const auto before = img;
  uint32_t coeff[40] = {};
  RemoveTailEffect(img.data(), work.data(), 16, 4, coeff, 40);
  EXPECT_EQ(img, before);
  EXPECT_EQ(work[0], 0xBEEF);
  coeff[0] = 1024;  // upper-left, even parity, even row: full correction
  RemoveTailEffect(img.data(), work.data(), 16, 4, coeff, 40);
  EXPECT_NE(img, before);
}

TEST(ShutterLine, RowsNearTheBottomAreNeverReadPast) {
  const uint32_t w = 8, h = 16;
  for (int line = 4; line < int(h); ++line) {
    auto img = std::make_unique<uint16_t[]>(w * h);
    std::fill(img.get(), img.get() + w * h, 500);
    int dir = -1;
    RemoveKbShutterLine(reinterpret_cast<uint8_t*>(img.get()), w, h, 10, line, &dir, 0);
  }
}

TEST(ShutterLine, DarkLineIsLiftedToItsNeighbours) {
  const uint32_t w = 8, h = 20;
  std::vector<uint16_t> img(w * h, 500);
  std::fill_n(&img[8 * w], w, 400);
  int dir = -1;
  RemoveKbShutterLine(reinterpret_cast<uint8_t*>(img.data()), w, h, 10, 8, &dir, 0);
  EXPECT_EQ(img[8 * w + 3], 500);
  dir = 1;  // positive direction: the line rows are left alone
  std::fill_n(&img[8 * w], w, 400);
  RemoveKbShutterLine(reinterpret_cast<uint8_t*>(img.data()), w, h, 10, 8, &dir, 0);
  EXPECT_EQ(img[8 * w + 3], 400);
}

// ---- Colour ----

TEST(Colour, GreyChromaGivesEqualChannels) {
  const int w = 4, h = 4;
  std::vector<uint8_t> src;
  for (int y = 0; y < h; ++y) {
    if (y % 2 == 0)
      for (int p = 0; p < w / 2; ++p) src.insert(src.end(), {uint8_t(10 * y + p), 128, 128, uint8_t(10 * y + p + 1)});
    else
      for (int x = 0; x < w; ++x) src.push_back(uint8_t(100 + x));
  }
  std::vector<uint8_t> dst(w * h * 3);
  ChromaSubToRGB(src.data(), dst.data(), w, h, 24);
  for (int i = 0; i < w * h; ++i) {
    EXPECT_EQ(dst[3 * i], dst[3 * i + 1]);
    EXPECT_EQ(dst[3 * i + 1], dst[3 * i + 2]);
  }
  EXPECT_EQ(dst[3 * (1 * w + 2)], 102);
}

TEST(Colour, RgbToBayerFollowsThePatternTable) {
  const uint8_t rgb[2 * 2 * 3] = {0, 1, 2, 10, 11, 12, 20, 21, 22, 30, 31, 32};
  uint8_t bayer[4];
  RGBToBayer(2, 2, 24, 0, rgb, bayer);
  EXPECT_EQ(bayer[0], 1);   // pattern 0: channel 1 at (even, even)
  EXPECT_EQ(bayer[1], 12);  // channel 2
  EXPECT_EQ(bayer[2], 20);  // channel 0
  EXPECT_EQ(bayer[3], 31);
}

// ---- Histograms ----

TEST(Histograms, SamplesBeyondTheBinsCountInTheLastBin) {
  std::vector<uint16_t> img = {0, 1023, 5000, 65535, 7, 7};
  auto hist = std::make_unique<uint32_t[]>(1024);
  Histogram(reinterpret_cast<uint8_t*>(img.data()), 6, hist.get(), 1024, 1);
  EXPECT_EQ(hist[1023], 3u);
  EXPECT_EQ(hist[7], 2u);
  auto h00 = std::make_unique<uint32_t[]>(16), h01 = std::make_unique<uint32_t[]>(16),
       h10 = std::make_unique<uint32_t[]>(16), h11 = std::make_unique<uint32_t[]>(16);
  HistogramColor(reinterpret_cast<uint8_t*>(img.data()), 3, 2, h00.get(), h01.get(), h10.get(), h11.get(), 16, 1);
  EXPECT_EQ(h00[0] + h00[15], 2u);  // (0,0)=0 and (2,0)=5000
  EXPECT_EQ(h01[15], 1u);
  EXPECT_EQ(h10[15], 1u);
  EXPECT_EQ(h11[7], 1u);
}

TEST(Sums, ValidateAndChecksum) {
  uint32_t v = 5;
  EXPECT_EQ(ValidateRange(v, 10, 20), 0);
  EXPECT_EQ(v, 10u);
  v = 25;
  EXPECT_EQ(ValidateRange(v, 10, 20), 0);
  EXPECT_EQ(v, 20u);
  EXPECT_EQ(ValidateRange(v, 10, 20), 1);
  const uint8_t d[] = {255, 255, 2};
  EXPECT_EQ(Checksum(d, 3), 512u);
}

// ---- IRIG ----

TEST(Irig, TimeTextCases) {
  struct Case {
    const char* digits;
    int dayFromMonth;
    uint16_t year;
    const char* expect;
  } cases[] = {
      {"23595912309", 0, 2009, "KVN01 2009 123 24:00:01:000:000"},
      {"10000001300", 1, 2012, "KVN01 2012 061 10:00:02:000:000"},
      {"00000036524", 0, 2024, "KVN01 2024 365 00:00:02:000:000"},
  };
  for (const Case& c : cases) {
    uint8_t code[15] = {};
    std::memcpy(code, c.digits, 11);
    char text[128];
    ExtractIRIGBits(code, text, sizeof text, 0, 1000000, 0, c.year, c.dayFromMonth);
    EXPECT_STREQ(text, c.expect) << c.digits;
  }
}

TEST(Irig, SubSecondCounterAndDegenerateRates) {
  uint8_t code[15] = {'0', '0', '0', '0', '0', '0', '0', '0', '1', '1', '0'};
  const uint32_t counter = 150000000;  // 1.5 s at 100 MHz: no 32-bit overflow
  std::memcpy(code + 11, &counter, 4);
  char text[64];
  ExtractIRIGBits(code, text, sizeof text, 0, 100000000, 0, 2010, 0);
  EXPECT_STREQ(text, "KVN01 2010 001 00:00:02:1500:000");
  ExtractIRIGBits(code, text, sizeof text, 0, 20000, 20000, 2010, 0);  // rate - correction = 0
  EXPECT_STREQ(text, "KVN01 2010 001 00:00:02:000:000");
  char small[10];
  ExtractIRIGBits(code, small, sizeof small, 0, 20000, 0, 2010, 0);
  EXPECT_STREQ(small, "KVN01 201");
}

// A clock just above the correction makes the tick count nearly counter x rate; the
// microseconds of a full counter then lie far beyond what counter x rate x 10^6 can hold.
TEST(Irig, SubSecondOfFullCounterAtClockNearCorrection) {
  struct Case {
    int rate, correction, offset;
    const char* expect;
  } cases[] = {
      {20001, 20000, 0, "KVN01 2010 001 00:00:02:295000:000"},
      {20001, 20000, -5, "KVN01 2010 001 00:00:02:294999:750"},
      {1000000, 999999, 0, "KVN01 2010 001 00:00:02:295000:000"},
  };
  uint8_t code[15] = {'0', '0', '0', '0', '0', '0', '0', '0', '1', '1', '0'};
  const uint32_t counter = 0xFFFFFFFFu;
  std::memcpy(code + 11, &counter, 4);
  for (const Case& c : cases) {
    char text[64];
    ExtractIRIGBits(code, text, sizeof text, c.offset, c.rate, c.correction, 2010, 0);
    EXPECT_STREQ(text, c.expect) << c.rate << " " << c.correction << " " << c.offset;
  }
}

// ---- Scrambling, diagnostics ----

TEST(Scrambling, RoundTripAndOffset) {
  std::vector<uint8_t> data(101);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  auto s = data;
  UnscrambleData(s.data(), uint32_t(s.size()), 0);
  EXPECT_NE(s, data);
  EXPECT_EQ(s[100], 100);  // odd last byte stays
  UnscrambleData(s.data(), uint32_t(s.size()), 0);
  EXPECT_EQ(s, data);
  // Starting 4 bytes in continues the same key stream.
  auto whole = data, part = data;
  UnscrambleData(whole.data(), 20, 0);
  UnscrambleData(part.data() + 4, 16, 4);
  EXPECT_TRUE(std::equal(whole.begin() + 4, whole.begin() + 20, part.begin() + 4));
}

TEST(Diagnostics, RawTestFileHeader) {
  const std::string path = ::testing::TempDir() + "/kvn_qrw_test.bin";
  const uint16_t px[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(SaveRawDataForTest(path.c_str(), reinterpret_cast<const uint8_t*>(px), 3, 2, 10), 0);
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_TRUE(f);
  std::vector<uint8_t> b(400);
  const size_t n = std::fread(b.data(), 1, b.size(), f);
  std::fclose(f);
  EXPECT_EQ(n, 12u + 276u + 12u);
  EXPECT_EQ(std::memcmp(b.data(), "KVN-QRW\0", 8), 0);
  uint32_t words[5];
  std::memcpy(words, &b[12], 20);
  EXPECT_EQ(words[0], 276u);
  EXPECT_EQ(words[2], 3u);
  EXPECT_EQ(words[4], 10u);
}

// ---- JPEG layer ----

namespace {

// Encodes a B G R image with libjpeg at the given quality.
std::vector<uint8_t> EncodeBgr(const std::vector<uint8_t>& bgr, int w, int h, int quality) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(&bgr[size_t(c.next_scanline) * w * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> v(out, out + size);
  jpeg_destroy_compress(&c);
  free(out);
  return v;
}

std::vector<uint8_t> SmoothBgr(int w, int h) {
  std::vector<uint8_t> v(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &v[(size_t(y) * w + x) * 3];
      p[0] = uint8_t(40 + x * 2), p[1] = uint8_t(90 + y), p[2] = uint8_t(200 - x);
    }
  return v;
}

}  // namespace

TEST(Jpeg, DecodesToTheSourceInBlueGreenRedOrder) {
  const int w = 64, h = 48;
  const auto src = SmoothBgr(w, h);
  const auto jpg = EncodeBgr(src, w, h, 100);
  std::vector<uint8_t> out(src.size(), 0);
  ASSERT_EQ(ReadJPGFileData(jpg.data(), uint32_t(jpg.size()), w * 3, h, out.data()), kJpgOk);
  int worst = 0;
  for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(int(out[i]) - int(src[i])));
  EXPECT_LE(worst, 4);
}

TEST(Jpeg, RefusesWhatDoesNotFitAndSurvivesDamage) {
  const int w = 64, h = 48;
  const auto jpg = EncodeBgr(SmoothBgr(w, h), w, h, 90);
  // Output room for fewer rows than the image: refused, nothing written.
  auto small = std::make_unique<uint8_t[]>(size_t(w) * 3 * (h - 1));
  std::fill(small.get(), small.get() + size_t(w) * 3 * (h - 1), 0x11);
  EXPECT_EQ(ReadJPGFileData(jpg.data(), uint32_t(jpg.size()), w * 3, h - 1, small.get()), kJpgTooLarge);
  EXPECT_EQ(small[0], 0x11);
  EXPECT_EQ(ReadJPGFileData(jpg.data(), uint32_t(jpg.size()), w * 3 - 3, h, small.get()), kJpgTooLarge);
  // Not a JPEG at all.
  std::vector<uint8_t> junk(200, 0x42);
  std::vector<uint8_t> out(size_t(w) * h * 3);
  EXPECT_EQ(ReadJPGFileData(junk.data(), uint32_t(junk.size()), w * 3, h, out.data()), kJpgCorrupt);
  // Truncated stream: decoded or refused, but never read past the given length.
  auto cut = Exact(std::vector<uint8_t>(jpg.begin(), jpg.begin() + jpg.size() / 2));
  const int r = ReadJPGFileData(cut.get(), uint32_t(jpg.size() / 2), w * 3, h, out.data());
  EXPECT_TRUE(r == kJpgOk || r == kJpgCorrupt);
  EXPECT_EQ(ReadJPGFileData(nullptr, 10, w * 3, h, out.data()), kJpgBadArgument);
}
