// Tests of the RAW recording file module: the exact side-file text, reader rules (signature
// case, missing elements, long lines, look-up-table counts), refusal of file names that
// leave the recording, writers that report failure, the header byte map and version
// mapping, compressed slots, the calibration file, and generated recordings of every variant
// read back from disk byte by byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "RawGen.h"
#include "rawfile.h"

namespace {

// An unreadable file gives the text "<missing>", so a comparison fails with a telling message,
// while an empty file still gives an empty string.
std::string ReadText(const std::string& path) {
  std::vector<uint8_t> b;
  if (!rawgen::ReadWholeFile(path, &b)) return "<missing>";
  return std::string(b.begin(), b.end());
}

// ASSERT_TRUE leaves only this helper when the write fails. The calling test records the failure
// but goes on, with whatever the file held before.
void WriteText(const std::string& path, const std::string& text) {
  ASSERT_TRUE(rawgen::WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end())));
}

// Only asks whether stat succeeds, so a folder counts as existing just like a file.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Each test gets its own scratch folder. A fatal failure in SetUp keeps the test body from
// running, so tests build paths from dir without checking it again.
struct RawFileTest : ::testing::Test {
  std::string dir;
  void SetUp() override {
    dir = rawgen::TempFolder("rawfile");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { rawgen::RemoveTree(dir); }
};

// ---- side files -------------------------------------------------------------------------------

TEST_F(RawFileTest, RawFileXmlHasTheExactLinesAndNamesBySplit) {
  // The base path is a folder plus a base name. The folder decides where the side file goes, and
  // only the last part appears inside it, in the image and calibration names.
  const std::string base = dir + "/Image";
  // 250 frames at 100 per segment need more than one file, hence the ".00" in the image name. The
  // pre-trigger 0xFFFFFFFF is written as a signed number, so the text says -1.
  ASSERT_EQ(1, InitRawXMLFile(base.c_str(), 4096, 1048576, 250, 100, 12, 0xFFFFFFFFu));
  EXPECT_EQ(ReadText(dir + "/rawfile.xml"),
            "<RawFile>\n"
            "  <Signature>KVN Stroval Forge Raw Ini File V 2.00</Signature>\n"
            "  <ImgFileName>Image.00.raw</ImgFileName>\n"
            "  <CalFileName>Image.cal</CalFileName>\n"
            "  <HeaderOffset>4096</HeaderOffset>\n"
            "  <FrameSize>1048576</FrameSize>\n"
            "  <FrameCount>250</FrameCount>\n"
            "  <FramesPerSegment>100</FramesPerSegment>\n"
            "  <PixelDepth>12</PixelDepth>\n"
            "  <PreTrigger>-1</PreTrigger>\n"
            "</RawFile>\n");
  // One size argument serves both name buffers, so neither may be smaller than the size passed.
  char img[64], cal[64];
  ASSERT_EQ(1, ReadRawXMLFile((dir + "/rawfile.xml").c_str(), img, cal, sizeof img));
  EXPECT_STREQ(img, "Image.00.raw");
  EXPECT_STREQ(cal, "Image.cal");
  uint32_t ho, fs, fc, fps, pd, pt;
  // The second overload returns the six numbers in the order of their elements in the file. The
  // "-1" text has to come back as 0xFFFFFFFF.
  ASSERT_EQ(1, ReadRawXMLFile((dir + "/rawfile.xml").c_str(), ho, fs, fc, fps, pd, pt));
  EXPECT_EQ(ho, 4096u);
  EXPECT_EQ(fs, 1048576u);
  EXPECT_EQ(fc, 250u);
  EXPECT_EQ(fps, 100u);
  EXPECT_EQ(pd, 12u);
  EXPECT_EQ(pt, 0xFFFFFFFFu);

  // Not split: one file named with ".raw"; a backslash separates the folder too.
  ASSERT_EQ(1, InitRawXMLFile((dir + "/Shot").c_str(), 4096, 8192, 250, 250, 8, 7));
  // 250 frames at 250 per segment fit in one file, so the name carries no segment number. The
  // second InitRawXMLFile call also replaced the side file written above.
  ASSERT_EQ(1, ReadRawXMLFile((dir + "/rawfile.xml").c_str(), img, cal, sizeof img));
  EXPECT_STREQ(img, "Shot.raw");
  EXPECT_STREQ(cal, "Shot.cal");
}

TEST_F(RawFileTest, ReaderRulesForSignatureMissingElementsAndLongLines) {
  const std::string p = dir + "/rawfile.xml";
  char img[64], cal[64];
  uint32_t ho, fs, fc, fps, pd, pt;

  // The signature is written in capitals here and must still be accepted, so its comparison
  // ignores case.
  WriteText(p, "<RawFile>\n  <Signature>KVN STROVAL FORGE RAW INI FILE V 2.00</Signature>\n"
               "  <ImgFileName>A.raw</ImgFileName>\n  <CalFileName>A.cal</CalFileName>\n</RawFile>\n");
  EXPECT_EQ(1, ReadRawXMLFile(p.c_str(), img, cal, sizeof img));

  // No signature: the names are still returned but the file is not a recording.
  WriteText(p, "<RawFile>\n  <ImgFileName>B.raw</ImgFileName>\n  <CalFileName>B.cal</CalFileName>\n");
  EXPECT_EQ(0, ReadRawXMLFile(p.c_str(), img, cal, sizeof img));
  EXPECT_STREQ(img, "B.raw");
  EXPECT_STREQ(cal, "B.cal");
  // Missing numbers keep their defaults.
  EXPECT_EQ(1, ReadRawXMLFile(p.c_str(), ho, fs, fc, fps, pd, pt));
  // The overload for numbers returns 1 even though the signature is absent, unlike the one for
  // names. The defaults differ by field: 0 for the frame count, 0xFFFFFFFF for the pre-trigger.
  EXPECT_EQ(fc, 0u);
  EXPECT_EQ(pt, 0xFFFFFFFFu);

  // The root tag must open the file.
  WriteText(p, "<Other>\n  <FrameCount>5</FrameCount>\n</Other>\n");
  EXPECT_EQ(0, ReadRawXMLFile(p.c_str(), ho, fs, fc, fps, pd, pt));
  EXPECT_EQ(0, ReadRawXMLFile((dir + "/none.xml").c_str(), ho, fs, fc, fps, pd, pt));

  // A line of 2000 characters neither overflows nor ends the file; values are cut to size.
  std::string longName(2000, 'n');
  // FrameCount and CalFileName stand after the long lines, so reading them correctly shows that
  // the reader found its place again. A reader that took the rest of a long line for a new line or
  // for the end would miss them.
  WriteText(p, "<RawFile>\n  <Signature>" + std::string(kRawSignature) + "</Signature>\n  <X>" +
                   std::string(1500, 'x') + "</X>\n  <ImgFileName>" + longName +
                   "</ImgFileName>\n  <FrameCount>17</FrameCount>\n  <CalFileName>C.cal</CalFileName>\n</RawFile>\n");
  char small[8];
  // The limit passed is that of the smaller buffer and applies to cal too; "C.cal" needs 6 bytes
  // and fits in 8. The return value is not checked, only the contents.
  ReadRawXMLFile(p.c_str(), small, cal, sizeof small);
  EXPECT_LE(std::strlen(small), 7u);
  EXPECT_STREQ(cal, "C.cal");
  EXPECT_EQ(1, ReadRawXMLFile(p.c_str(), ho, fs, fc, fps, pd, pt));
  EXPECT_EQ(fc, 17u);

  // Reading stops at the closing root tag.
  WriteText(p, "<RawFile>\n  <FrameCount>3</FrameCount>\n</RawFile>\n  <FrameCount>9</FrameCount>\n");
  // The second FrameCount lies behind the closing tag. A reader that went on would return 9
  // instead of 3.
  EXPECT_EQ(1, ReadRawXMLFile(p.c_str(), ho, fs, fc, fps, pd, pt));
  EXPECT_EQ(fc, 3u);
}

TEST_F(RawFileTest, FileNamesThatLeaveTheRecordingAreRefused) {
  const std::string p = dir + "/rawfile.xml";
  struct Case {
    const char* img;
    const char* cal;
  } const cases[] = {
      {"../other/Image.raw", "Image.cal"}, {"/etc/passwd", "Image.cal"},
      {"sub/Image.raw", "Image.cal"},      {"Image.raw", "..\\Image.cal"},
      {"..", "Image.cal"},                 {"Image.raw", "../../x.cal"},
      {"Image.raw", "/tmp/Image.cal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.img) + " / " + c.cal);
    WriteText(p, std::string("<RawFile>\n  <Signature>") + kRawSignature + "</Signature>\n  <ImgFileName>" +
                     c.img + "</ImgFileName>\n  <CalFileName>" + c.cal + "</CalFileName>\n</RawFile>\n");
    // Both buffers start as "x", so the empty strings below show that the reader cleared them. One
    // bad name clears both, which keeps a caller that ignores the result from opening the good
    // half of the pair.
    char img[64] = "x", cal[64] = "x";
    EXPECT_EQ(0, ReadRawXMLFile(p.c_str(), img, cal, sizeof img));
    EXPECT_STREQ(img, "");
    EXPECT_STREQ(cal, "");
    EXPECT_NE(std::strstr(RawFileLastError(), "not a bare file name"), nullptr) << RawFileLastError();
  }
  // The signature is valid here and the image name is missing, so the refusal must come with a
  // different error text from the one for a bad name.
  WriteText(p, std::string("<RawFile>\n  <Signature>") + kRawSignature + "</Signature>\n  <CalFileName>A.cal</CalFileName>\n");
  char img[64], cal[64];
  EXPECT_EQ(0, ReadRawXMLFile(p.c_str(), img, cal, sizeof img));
  EXPECT_NE(std::strstr(RawFileLastError(), "names no image file"), nullptr) << RawFileLastError();
  EXPECT_TRUE(IsBareRawFileName("Image.00.raw"));
  EXPECT_FALSE(IsBareRawFileName(nullptr));
  // Relative names may hold subfolders, unlike bare file names. Refused are an empty name, an
  // absolute path, a ".." part, a backslash, a doubled slash and a trailing slash.
  for (const char* ok : {"rec", "2024/rec1", "a/b/c"}) EXPECT_TRUE(IsSafeRawRelativeName(ok)) << ok;
  for (const char* bad : {"", "/abs", "../up", "a/../b", "a\\b", "a//b", "a/", ".."})
    EXPECT_FALSE(IsSafeRawRelativeName(bad)) << bad;
}

TEST_F(RawFileTest, ExtractXMLStringCases) {
  struct Case {
    const char* line;
    int size;
    const char* value;
  } const cases[] = {
      {"  <A>12</A>\n", 64, "12"},
      {"  <A>12<A>\n", 64, "12"},           // second opening tag in place of the closing one
      {"  <A>x<y</A>\n", 64, "x<y"},        // the last '<' ends the value
      {"  <A>open end\n", 64, "open end\n"},  // no '<' after '>': the rest of the line
      {"no tag here\n", 64, ""},
      {"  <A>123456</A>\n", 4, "123"},
      {"  <A>1</A>\n", 1, ""},
  };
  for (const Case& c : cases) {
    char v[80];
    // The buffer is filled with '#' so that the byte just past the size given can be checked
    // afterwards. The largest size in the table is 64 and the buffer has 80 bytes, so that byte is
    // always inside it.
    std::memset(v, '#', sizeof v);
    // The size includes the terminator: with size 4, "123456" is cut to "123", and with size 1
    // only the terminator fits.
    ExtractXMLString(c.line, v, c.size);
    EXPECT_STREQ(v, c.value) << c.line;
    EXPECT_EQ(v[c.size], '#') << "wrote past the size";
  }
}

TEST_F(RawFileTest, LookupTableCountsCapacityAndMalformedSizeLine) {
  const std::string base = dir + "/Image", p = dir + "/rawlut.xml";
  std::vector<uint16_t> table(5000);
  // The values fall by one per entry, from 65535 to 60536, so no two are equal and an entry stored
  // one place off is noticed.
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint16_t>(65535 - i);
  ASSERT_EQ(1, InitRawLUTXMLFile(base.c_str(), table.data(), 5000));
  const std::string head = "<RawLookupTable>\n  <LUTSize>5000</LUTSize>\n  <LUTItem>65535</LUTItem>\n";
  EXPECT_EQ(ReadText(p).substr(0, head.size()), head);

  // Four entries more than the capacity passed below, filled with a marker. The file holds 5000
  // items, so a reader that followed the file's count would overwrite them.
  std::vector<uint16_t> read(4100, 0xABCD);
  ASSERT_EQ(1, ReadRawLUTXMLFile(p.c_str(), read.data(), 4096));
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(read[i], table[i]) << i;
  EXPECT_EQ(read[4096], 0xABCD) << "capacity exceeded";

  // The size line's closing tag replaced by a second opening tag reads the same.
  WriteText(p, "<RawLookupTable>\n  <LUTSize>3<LUTSize>\n  <LUTItem>7</LUTItem>\n  <LUTItem>8</LUTItem>\n"
               "  <LUTItem>70000</LUTItem>\n  <LUTItem>9</LUTItem>\n</RawLookupTable>\n");
  ASSERT_EQ(1, ReadRawLUTXMLFile(p.c_str(), read.data(), 16));
  EXPECT_EQ(read[0], 7);
  EXPECT_EQ(read[1], 8);
  // Items are cut to 16 bits, not limited to the maximum: 70000 - 65536 = 4464.
  EXPECT_EQ(read[2], 70000 & 0xFFFF);
  // This entry held 65532 from the read before, so 0 means that the reader cleared it. The item 9
  // in the file is the fourth and lies beyond the count of 3.
  EXPECT_EQ(read[3], 0) << "stops at the count";

  // Without a size line the first item is still stored; a negative size stores one too.
  for (const char* size : {"", "  <LUTSize>0</LUTSize>\n", "  <LUTSize>-5</LUTSize>\n"}) {
    WriteText(p, std::string("<RawLookupTable>\n") + size + "  <LUTItem>5</LUTItem>\n  <LUTItem>6</LUTItem>\n</RawLookupTable>\n");
    ASSERT_EQ(1, ReadRawLUTXMLFile(p.c_str(), read.data(), 16));
    // The item 6 is in the file too, but reading ends after the first item when the count is
    // absent, zero or negative.
    EXPECT_EQ(read[0], 5);
    EXPECT_EQ(read[1], 0);
  }
  // A huge size is held to the capacity.
  std::fill(read.begin(), read.end(), 0xABCD);
  // The size is the largest signed 32-bit number, so adding to it or multiplying it would
  // overflow. Only the capacity of 2 may decide, and the third item must not be stored.
  WriteText(p, "<RawLookupTable>\n  <LUTSize>2147483647</LUTSize>\n  <LUTItem>1</LUTItem>\n  <LUTItem>2</LUTItem>\n  <LUTItem>3</LUTItem>\n");
  ASSERT_EQ(1, ReadRawLUTXMLFile(p.c_str(), read.data(), 2));
  EXPECT_EQ(read[1], 2);
  EXPECT_EQ(read[2], 0xABCD);
  // A root tag that belongs to another side file is refused.
  WriteText(p, "<RawFile>\n");
  EXPECT_EQ(0, ReadRawLUTXMLFile(p.c_str(), read.data(), 2));
}

TEST_F(RawFileTest, StatisticsRoundTrip) {
  // The base name "x" plays no part in the side file's name, which is rawstats.xml in the same
  // folder.
  ASSERT_EQ(1, InitRawStatsXMLFile((dir + "/x").c_str(), 1, 2, 3, 4, 0x80000000u, 7));
  uint32_t v[6];
  ASSERT_EQ(1, ReadRawStatsXMLFile((dir + "/rawstats.xml").c_str(), v[0], v[1], v[2], v[3], v[4], v[5]));
  EXPECT_EQ(v[0], 1u);
  EXPECT_EQ(v[3], 4u);
  EXPECT_EQ(v[4], 0x80000000u);
  EXPECT_EQ(v[5], 7u);
  // Values are written as signed numbers, so 0x80000000 appears as -2147483648. The reader has to
  // turn it back into the same 32 bits, as checked above.
  EXPECT_NE(ReadText(dir + "/rawstats.xml").find("  <TotalBytesLo>-2147483648</TotalBytesLo>\n"), std::string::npos);
}

TEST_F(RawFileTest, WritersReportFailureAndLeaveNothing) {
  const uint16_t lut[2] = {1, 2};
  const std::string missing = dir + "/no/such/folder/Image";
  EXPECT_EQ(0, InitRawXMLFile(missing.c_str(), 4096, 1, 1, 1, 8, 0));
  EXPECT_EQ(0, InitRawLUTXMLFile(missing.c_str(), lut, 2));
  EXPECT_EQ(0, InitRawStatsXMLFile(missing.c_str(), 0, 0, 0, 0, 0, 0));
  // Without a separator there is no folder to put the side file in, and RawBaseName returns null
  // for such a path.
  EXPECT_EQ(0, InitRawXMLFile("Image", 4096, 1, 1, 1, 8, 0)) << "no folder";
  // The reader would refuse names built from "a..b", so the writer must fail rather than leave a
  // recording that cannot be opened.
  EXPECT_EQ(0, InitRawXMLFile((dir + "/a..b").c_str(), 4096, 1, 1, 1, 8, 0)) << "unreadable base name";
  EXPECT_FALSE(Exists(dir + "/rawfile.xml"));
  // The side file's place is taken by a folder: cannot be created.
  ASSERT_EQ(0, mkdir((dir + "/rawfile.xml").c_str(), 0755));
  EXPECT_EQ(0, InitRawXMLFile((dir + "/Image").c_str(), 4096, 1, 1, 1, 8, 0));
  // The folder exists and rawlut.xml is not blocked, so it is the null table that must make this
  // fail.
  EXPECT_EQ(0, InitRawLUTXMLFile((dir + "/Image").c_str(), nullptr, 2));
  const RAW_CAL_SECTION s{nullptr, 0, 4096};
  EXPECT_EQ(0, WriteRawCalFile(missing.c_str(), &s, 1));
  CRawImageWriter w;
  _RAW_FILE_HEADER h{};
  EXPECT_FALSE(w.Create(missing.c_str(), h, 4096, 2, 2));
  // After a failed Create both later calls return false as well, so a caller that only looks at
  // the result of Close still learns of the failure.
  EXPECT_FALSE(w.WriteFrame("x", 1));
  EXPECT_FALSE(w.Close());
}

// ---- image file -------------------------------------------------------------------------------

TEST_F(RawFileTest, HeaderByteMapAndReplacedSettings) {
  // The item starts at byte 20 of the header and is 356 bytes long, so it ends at byte 376, where
  // the first range of zeros checked below begins.
  _ZR_ENUMITEM item{};
  item.Size = 356;
  item.CameraType = 22;
  _CAMERA_FILE cf{};
  // Each source has its own fill byte (0x11, 0x22, 0x33), so a byte in the header shows which one
  // it was copied from.
  std::memset(&cf, 0x11, sizeof cf);
  uint8_t regs[256], fw[128];
  std::memset(regs, 0x22, sizeof regs);
  std::memset(fw, 0x33, sizeof fw);
  _RAW_FILE_HEADER h;
  // The header starts out as garbage. Any byte that BuildRawFileHeader left unset would remain
  // 0xEE and fail the checks for zeros.
  std::memset(&h, 0xEE, sizeof h);
  BuildRawFileHeader(h, item, cf, 111, 222, 5, regs, fw);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&h);
  // The literal is split in two because "\0" followed directly by the digit 1 would be read as one
  // octal escape.
  EXPECT_EQ(0, std::memcmp(b, "KVN-RAW\0" "1.00.04\0", 16));
  uint32_t size;
  // Fields are read by byte offset rather than by member name, so a change in the structure's
  // layout or packing is caught here.
  std::memcpy(&size, b + 16, 4);
  EXPECT_EQ(size, 4096u);
  uint64_t data;
  std::memcpy(&data, b + 3096, 8);
  EXPECT_EQ(data, 4096u);
  // The range is half open: from is checked, to is not.
  auto zeros = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (b[i]) return false;
    return true;
  };
  // The ranges lie around the copied blocks. The 256 register bytes fill 2580 to 2835, the data
  // offset 3096 to 3103, and the 128 bytes of fw 3104 to 3231, so zeros must follow from 2836 and
  // from 3232.
  EXPECT_TRUE(zeros(376, 532));
  EXPECT_TRUE(zeros(1880, 2580));
  EXPECT_TRUE(zeros(2836, 3096));
  EXPECT_TRUE(zeros(3232, 4096));
  EXPECT_EQ(b[2580], 0x22);
  EXPECT_EQ(b[3104], 0x33);
  EXPECT_EQ(b[20 + 8], 22);
  // These fields are replaced after the settings are copied. Gain is not, and keeps the 0x11 fill,
  // which shows that the rest of the settings came through unchanged.
  EXPECT_EQ(h.CameraFile.Settings.ExposureSteps, 111u);
  EXPECT_EQ(h.CameraFile.Settings.PeriodSteps, 222u);
  EXPECT_EQ(h.CameraFile.Settings.NoiseAuto, 1u);
  EXPECT_EQ(h.CameraFile.Settings.Gain, 0x11111111u);
}

TEST(RawVersion, TextsMapToIndexes) {
  struct Case {
    const char text[8];
    uint32_t index;
  } const cases[] = {{"1.00.00", 0}, {"1.00.01", 1}, {"1.00.02", 2}, {"1.00.03", 3},
                     {"1.00.04", 4}, {"1.00.05", 4}, {"", 4},        {"garbage", 4}};
  // Texts that are not known, among them the empty one and a later version, give index 4, the same
  // as "1.00.04".
  for (const Case& c : cases) EXPECT_EQ(RawVersionIndex(c.text), c.index) << c.text;
  // All 8 bytes are used and no terminator follows, as can happen in a header read from disk. The
  // lookup must not run past the field, and the trailing 'x' keeps the text from matching
  // "1.00.02".
  const char unterminated[8] = {'1', '.', '0', '0', '.', '0', '2', 'x'};
  EXPECT_EQ(RawVersionIndex(unterminated), 4u);
}

TEST(RawNames, SegmentNamesAndCompressedSlots) {
  char n[64];
  ASSERT_TRUE(FormatRawImageFileName(n, sizeof n, "/r/Image", false, 0));
  EXPECT_STREQ(n, "/r/Image.raw");
  ASSERT_TRUE(FormatRawImageFileName(n, sizeof n, "/r/Image", true, 0));
  EXPECT_STREQ(n, "/r/Image.00.raw");
  ASSERT_TRUE(FormatRawImageFileName(n, sizeof n, "/r/Image", true, 7));
  EXPECT_STREQ(n, "/r/Image.07.raw");
  // "/r/Image.07.raw" needs 16 bytes with its terminator. A buffer of 8 gives false rather than a
  // shortened name that could point to another file.
  EXPECT_FALSE(FormatRawImageFileName(n, 8, "/r/Image", true, 7));
  EXPECT_STREQ(RawBaseName("C:\\rec\\Image"), "Image");
  EXPECT_STREQ(RawBaseName("/a/b/Image"), "Image");
  EXPECT_EQ(RawBaseName("Image"), nullptr);
  // A slot holds a 4-byte length word and the data, rounded up to 4096: 10000 + 4 gives 12288,
  // 4092 + 4 fills 4096 exactly, and one byte more takes a second block.
  EXPECT_EQ(RawCompressedSlotSize(10000), 12288u);
  EXPECT_EQ(RawCompressedSlotSize(4092), 4096u);
  EXPECT_EQ(RawCompressedSlotSize(4093), 8192u);
  for (uint32_t t : {18u, 19u, 20u, 23u, 25u}) {
    // The type alone does not decide: the same types count as uncompressed when the second
    // argument, the design flag, is 1.
    EXPECT_TRUE(RawIsCompressed(t, 0));
    EXPECT_FALSE(RawIsCompressed(t, 1));
  }
  EXPECT_FALSE(RawIsCompressed(21, 0));
  struct Cal {
    uint32_t type, newDesign, caps;
    bool wanted;
  } const cal[] = {{9, 0, 0, true}, {22, 1, 0, false}, {22, 1, 1u << 9, true},
                   {12, 0, 0, false}, {17, 0, 0, false}, {15, 0, 1u << 9, true}, {18, 0, 0, true}};
  // In these cases types 9 and 18 want a calibration file without any capability bit. Types 12 and
  // 17, and type 22 in the new design, do not; bit 9 of caps turns it on for 22 and 15.
  for (const Cal& c : cal) EXPECT_EQ(RawCalFileWanted(c.type, c.newDesign, c.caps), c.wanted) << c.type;
  EXPECT_EQ(RawCalImageBytes(1), 4096u);
  // The number of entries is rounded up to 4096 first and then multiplied by the entry size: 4097
  // entries become 8192, times 2 bytes is 16384. Rounding the 8194 bytes instead would give 12288.
  EXPECT_EQ(RawCalTableBytes(4097, 2), 16384u);
  EXPECT_EQ(RawCalTableBytes(4096, 4), 16384u);
}

TEST_F(RawFileTest, HeaderReaderRefusesTruncatedAndCraftedFiles) {
  rawgen::Recipe recipe;
  recipe.folder = dir + "/rec";
  rawgen::Recording rec;
  ASSERT_TRUE(rawgen::Write(recipe, &rec));
  std::vector<uint8_t> file;
  ASSERT_TRUE(rawgen::ReadWholeFile(rec.basePath + ".raw", &file));
  struct Case {
    const char* what;
    size_t keep;          // bytes kept (0: all)
    uint64_t dataOffset;  // replaced when not 0
    bool ok;
  } const cases[] = {
      {"intact", 0, 0, true},
      {"empty", 1, 0, false},  // keep 1 byte
      {"cut inside the header", 4095, 0, false},
      {"header only", 4096, 0, true},
      {"data offset past the end", 0, uint64_t(1) << 40, false},
      {"data offset inside the header", 0, 100, false},
      {"data offset at the end", 0, file.size(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = file;
    if (c.keep) b.resize(c.keep);
    // Byte 3096 is where the header stores its data offset.
    if (c.dataOffset) std::memcpy(b.data() + 3096, &c.dataOffset, 8);
    const std::string p = dir + "/crafted.raw";
    ASSERT_TRUE(rawgen::WriteWholeFile(p, b));
    FILE* f = std::fopen(p.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    _RAW_FILE_HEADER h;
    uint64_t length = 0;
    // An offset equal to the file length is accepted, so a recording with a header and no frames
    // can be opened. Anything beyond the end, or before byte 4096, is refused.
    EXPECT_EQ(ReadRawFileHeader(f, h, &length), c.ok) << RawFileLastError();
    std::fclose(f);
  }
}

TEST_F(RawFileTest, CompressedSlotCarriesItsLengthWord) {
  _RAW_FILE_HEADER h{};
  h.DataOffset = 4096;
  CRawImageWriter w;
  // The slot size is 0 because a compressed frame gets a slot that depends on its own length.
  ASSERT_TRUE(w.Create((dir + "/C").c_str(), h, 0, 1, 1));
  std::vector<uint8_t> data(10000, 0x5C);
  ASSERT_TRUE(w.WriteCompressedFrame(data.data(), data.size()));
  ASSERT_TRUE(w.Close());
  std::vector<uint8_t> file;
  ASSERT_TRUE(rawgen::ReadWholeFile(dir + "/C.raw", &file));
  ASSERT_EQ(file.size(), 4096u + 12288u);
  uint32_t word;
  std::memcpy(&word, file.data() + 4096, 4);
  // The word counts the slot without the word itself, 12288 - 4, and not the 10000 bytes of data.
  // What lies between the data and the slot's end is zero.
  EXPECT_EQ(word, 12284u);
  EXPECT_EQ(file[4100], 0x5C);
  EXPECT_EQ(file[4100 + 9999], 0x5C);
  EXPECT_EQ(file[4100 + 10000], 0);

  // A data offset before the header's end or absurdly far is refused; a gap is zero.
  _RAW_FILE_HEADER far = h;
  far.DataOffset = uint64_t(1) << 40;
  CRawImageWriter bad;
  EXPECT_FALSE(bad.Create((dir + "/F").c_str(), far, 4096, 1, 1));
  far.DataOffset = 100;
  EXPECT_FALSE(bad.Create((dir + "/F").c_str(), far, 4096, 1, 1));
  far.DataOffset = 8192;
  // The same writer object is used again after two refused calls, so a failed Create must not
  // spoil the next one.
  ASSERT_TRUE(bad.Create((dir + "/F").c_str(), far, 4096, 1, 1));
  ASSERT_TRUE(bad.WriteFrame("\x7F", 1));
  ASSERT_TRUE(bad.Close());
  ASSERT_TRUE(rawgen::ReadWholeFile(dir + "/F.raw", &file));
  // The frame is a single byte but takes a whole slot: 8192 bytes before the data, then 4096.
  ASSERT_EQ(file.size(), 8192u + 4096u);
  // Byte 5000 lies between the header's end at 4096 and the data at 8192.
  EXPECT_EQ(file[5000], 0);
  EXPECT_EQ(file[8192], 0x7F);

  // A frame larger than an uncompressed slot is refused, not cut.
  CRawImageWriter u;
  ASSERT_TRUE(u.Create((dir + "/U").c_str(), h, 4096, 1, 1));
  std::vector<uint8_t> big(4097);
  EXPECT_FALSE(u.WriteFrame(big.data(), big.size()));
  // The refused frame is remembered, so Close fails too even though nothing went wrong after it.
  EXPECT_FALSE(u.Close());
}

// An image file already at the path (a longer recording) is replaced: what remains is the
// header and the frames written, with or without a frame and with or without Begin() first.
TEST_F(RawFileTest, ImageWriterReplacesALongerFile) {
  _RAW_FILE_HEADER h{};
  h.DataOffset = 4096;
  h.HeaderSize = 4096;
  struct Case {
    uint32_t frames;
    bool begin;
  } const cases[] = {{0, false}, {0, true}, {2, false}, {2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, begin " << c.begin);
    const std::string base = dir + "/Old";
    // The old file has 20580 bytes, more than the 12288 of the longest new one, and is filled with
    // 0xAB. Anything left of it shows in the length or in the padding.
    rawgen::WriteWholeFile(base + ".raw", std::vector<uint8_t>(5 * 4096 + 100, 0xAB));
    CRawImageWriter w;
    ASSERT_TRUE(w.Create(base.c_str(), h, 4096, 2, 2));
    if (c.begin) {
      ASSERT_TRUE(w.Begin());
    }
    for (uint32_t k = 0; k < c.frames; ++k) ASSERT_TRUE(w.WriteFrame("\x11\x22", 2));
    // With no frames and no Begin(), the header must still be in the file once Close returns.
    ASSERT_TRUE(w.Close());
    std::vector<uint8_t> file;
    ASSERT_TRUE(rawgen::ReadWholeFile(base + ".raw", &file));
    ASSERT_EQ(file.size(), 4096u * (1 + c.frames));
    EXPECT_EQ(0, std::memcmp(file.data(), &h, sizeof h));
    for (uint32_t k = 0; k < c.frames; ++k) {
      EXPECT_EQ(file[4096 * (k + 1)], 0x11);
      EXPECT_EQ(file[4096 * (k + 1) + 1], 0x22);
      EXPECT_EQ(file[4096 * (k + 1) + 2], 0) << "the slot's tail is zero, not the old file's";
    }
  }
}

TEST_F(RawFileTest, CalibrationFileSectionsAndShortReads) {
  std::vector<uint8_t> bkg(5000, 0x42);
  std::vector<uint16_t> psc(100, 0x1234);
  // Each section gives its data, its real length and its padded length. 5000 image bytes are
  // padded to 8192, and 100 table entries to 4096 entries of 2 bytes, also 8192.
  const RAW_CAL_SECTION s[] = {{bkg.data(), bkg.size(), RawCalImageBytes(bkg.size())},
                               {psc.data(), psc.size() * 2, RawCalTableBytes(psc.size(), 2)}};
  const std::string base = dir + "/Image";
  ASSERT_EQ(1, WriteRawCalFile(base.c_str(), s, 2));
  std::vector<uint8_t> file;
  ASSERT_TRUE(rawgen::ReadWholeFile(base + ".cal", &file));
  ASSERT_EQ(file.size(), 8192u + 8192u);
  EXPECT_EQ(file[4999], 0x42);
  EXPECT_EQ(file[5000], 0);
  // The second section starts right after the padding of the first. Table entries are stored low
  // byte first, so 0x1234 begins with 0x34.
  EXPECT_EQ(file[8192], 0x34);

  std::vector<uint8_t> a(8192), d(8192);
  const RAW_CAL_READ parts[] = {{a.data(), a.size()}, {d.data(), d.size()}};
  EXPECT_EQ(1, ReadRawCalFile((base + ".cal").c_str(), parts, 2));
  EXPECT_EQ(a[0], 0x42);
  EXPECT_EQ(d[1], 0x12);
  // The first part can still be read in full, but only 3808 of the second part's 8192 bytes
  // remain. One incomplete part makes the whole read fail.
  file.resize(12000);
  ASSERT_TRUE(rawgen::WriteWholeFile(base + ".cal", file));
  EXPECT_EQ(0, ReadRawCalFile((base + ".cal").c_str(), parts, 2)) << "short read";
  EXPECT_EQ(0, ReadRawCalFile((dir + "/none.cal").c_str(), parts, 2));
}

// ---- generated recordings ---------------------------------------------------------------------

struct Variant {
  const char* name;
  uint32_t depth;
  bool colour;
  // A perSegment of 0 puts all frames into one file without a segment number.
  uint32_t frames, perSegment, preTrigger;
  uint32_t type, newDesign;
};
// The rows with type 22 give plain slots. Types 19 and 18 in the old design give compressed ones,
// once in a single file and once in segments, since the two kinds of slot are checked differently.
const Variant kVariants[] = {
    {"mono8", 8, false, 5, 0, 0, 22, 1},
    {"mono12", 12, false, 5, 0, 2, 22, 1},
    {"bayer8", 8, true, 4, 0, 1, 22, 1},
    {"bayer12", 12, true, 4, 0, 3, 22, 1},
    {"segments", 8, false, 11, 4, 5, 22, 1},
    {"compressed", 8, false, 6, 0, 0, 19, 0},
    {"compressed_segments", 10, false, 7, 3, 2, 18, 0},
};

// Joins the scratch folder of RawFileTest with a row of the table, so each variant is written into
// a folder of its own.
class RawVariants : public RawFileTest, public ::testing::WithParamInterface<Variant> {};

TEST_P(RawVariants, WrittenRecordingReadsBackByteForByte) {
  const Variant& v = GetParam();
  rawgen::Recipe recipe;
  recipe.folder = dir + "/" + v.name;
  recipe.depth = v.depth;
  recipe.colour = v.colour;
  recipe.bayerPattern = v.colour ? 1 : 0;
  recipe.frameCount = v.frames;
  recipe.framesPerSegment = v.perSegment;
  recipe.preTrigger = v.preTrigger;
  recipe.cameraType = v.type;
  recipe.newDesign = v.newDesign;
  recipe.writeCal = true;
  rawgen::Recording rec;
  std::string error;
  ASSERT_TRUE(rawgen::Write(recipe, &rec, &error)) << error;

  char img[256], cal[256];
  ASSERT_EQ(1, ReadRawXMLFile((recipe.folder + "/rawfile.xml").c_str(), img, cal, sizeof img));
  EXPECT_EQ(rec.imageFileName, img);
  EXPECT_STREQ(cal, "Image.cal");
  uint32_t ho, fs, fc, fps, pd, pt;
  ASSERT_EQ(1, ReadRawXMLFile((recipe.folder + "/rawfile.xml").c_str(), ho, fs, fc, fps, pd, pt));
  EXPECT_EQ(fs, rec.slotSize);
  EXPECT_EQ(fc, v.frames);
  EXPECT_EQ(pd, v.depth);
  EXPECT_EQ(pt, v.preTrigger);
  EXPECT_EQ(rec.split, v.perSegment != 0);

  // Header of the first file.
  FILE* f = std::fopen((recipe.folder + "/" + img).c_str(), "rb");
  ASSERT_NE(f, nullptr);
  _RAW_FILE_HEADER h;
  // The length output is optional and may be null.
  ASSERT_TRUE(ReadRawFileHeader(f, h, nullptr));
  std::fclose(f);
  EXPECT_EQ(0, std::memcmp(&h, &rec.header, sizeof h));
  EXPECT_EQ(h.EnumItem.SensorType, v.colour ? 1u : 0u);
  // The stored output: the samples for a grey sensor, colour (B G R, 30-bit above 8 bits) for
  // a Bayer one, as a camera stores it.
  EXPECT_EQ(h.CameraFile.Settings.PixDepth, !v.colour ? v.depth : v.depth > 8 ? 3 * v.depth : 24u);

  // Every frame in its file at its slot, with zero padding after it.
  for (uint32_t k = 0; k < v.frames; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    // With 4 frames per segment, frame 9 belongs to segment 2.
    const uint32_t segment = rec.split ? k / v.perSegment : 0;
    char name[1100];
    FormatRawImageFileName(name, sizeof name, rec.basePath.c_str(), rec.split, segment);
    std::vector<uint8_t> file;
    ASSERT_TRUE(rawgen::ReadWholeFile(name, &file));
    // The offset counts from the start of the frame's own segment file and points at the data. In
    // a compressed recording the length word therefore lies in the 4 bytes before it.
    const uint64_t at = rec.frameOffsets[k];
    const auto& frame = rec.frames[k];
    // Must hold before the comparison below, which would otherwise read past the end of the
    // buffer.
    ASSERT_LE(at + frame.size(), file.size());
    EXPECT_EQ(0, std::memcmp(file.data() + at, frame.data(), frame.size()));
    if (rec.compressed) {
      uint32_t word;
      std::memcpy(&word, file.data() + at - 4, 4);
      EXPECT_EQ(word, RawCompressedSlotSize(frame.size()) - 4);
    } else {
      for (uint64_t i = at + frame.size(); i < at + rec.slotSize; ++i) ASSERT_EQ(file[i], 0) << i;
    }
  }
  // Exactly the expected segment files exist.
  if (rec.split) {
    // Division rounded up: 11 frames at 4 per segment give (11 + 3) / 4 = 3 files, numbered 00 to
    // 02, and 03 must not exist.
    const uint32_t segments = (v.frames + v.perSegment - 1) / v.perSegment;
    char name[1100];
    FormatRawImageFileName(name, sizeof name, rec.basePath.c_str(), true, segments - 1);
    EXPECT_TRUE(Exists(name));
    FormatRawImageFileName(name, sizeof name, rec.basePath.c_str(), true, segments);
    EXPECT_FALSE(Exists(name));
  }
  // 12-bit frames are packed pairs of the generated samples.
  if (v.depth == 12 && !rec.compressed) {
    const auto s = rawgen::FrameSamples(recipe, 1);
    const auto& b = rec.frames[1];
    EXPECT_EQ(b.size(), s.size() * 3 / 2);
    // Two samples share three bytes, low bits first: 0xABC and 0x123 are stored as BC 3A 12. The
    // middle byte has the top of the first sample in its low half and the bottom of the second in
    // its high half.
    EXPECT_EQ(b[0] | ((b[1] & 0x0F) << 8), s[0]);
    EXPECT_EQ((b[1] >> 4) | (b[2] << 4), s[1]);
  }
  std::vector<uint16_t> lut(4096);
  ASSERT_EQ(1, ReadRawLUTXMLFile((recipe.folder + "/rawlut.xml").c_str(), lut.data(), 4096));
  EXPECT_EQ(lut, rec.lut);
  // The buffers have the padded sizes because the parts are read one after the other. With the
  // real sizes the second part would start inside the padding of the first, so only the
  // comparisons below use the real lengths.
  std::vector<uint8_t> bkg(rec.backgroundPadded);
  std::vector<uint8_t> psc(rec.pscPadded);
  const RAW_CAL_READ parts[] = {{bkg.data(), bkg.size()}, {psc.data(), psc.size()}};
  ASSERT_EQ(1, ReadRawCalFile((rec.basePath + ".cal").c_str(), parts, 2));
  EXPECT_EQ(0, std::memcmp(bkg.data(), rec.background.data(), rec.background.size()));
  EXPECT_EQ(0, std::memcmp(psc.data(), rec.psc.data(), rec.psc.size() * 2));
}

// The row's name becomes part of the test name. GoogleTest accepts only letters, digits and
// underscores there and needs each name to be unique, which new rows must respect.
INSTANTIATE_TEST_SUITE_P(Generated, RawVariants, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
