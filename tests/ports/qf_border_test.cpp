// Border record: field positions of a camera-order record after conversion, the scratch
// bytes, the IRIG texts, the XML description reader, the default record, the white-balance
// correction and the fixed-width text conversions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "Border.h"

namespace {

// Writes the low `width` bytes of v with the most significant first: width 2 and 0x1234 put 0x12
// at off and 0x34 at off + 1. Width must stay within 1 to 4, since a larger one would shift a
// 32-bit value by 32 bits or more.
void PutBe(uint8_t* p, size_t off, int width, uint32_t v) {
  for (int i = 0; i < width; ++i) p[off + size_t(i)] = uint8_t(v >> (8 * (width - 1 - i)));
}

// Copies the bit pattern instead of converting the number, so float fields fit the same uint32_t
// table as the integers and compare exactly.
uint32_t Bits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

// One row ties a byte offset to the struct member expected there. The value must fit in `width`
// bytes, because PutBe drops higher bytes and the comparison would then fail.
struct FieldCase {
  size_t offset;
  int width;
  uint32_t value;
  std::function<uint32_t(const BORDER_DATA&)> get;
};

TEST(BorderRecord, CameraOrderFieldsReadBackInHostOrder) {
  // Offsets count from the start of the record and many are odd, so the layout has no alignment
  // gaps to rely on. Array rows pin the element position too: ToneTable[255] lies at 303 + 255 * 2
  // = 813, and Matrix[8] at 244 + 8 * 4 = 276. Each getter returns a copy, so no reference is
  // bound to an unaligned member.
  const FieldCase cases[] = {
      {18, 4, Bits(1.5f), [](const BORDER_DATA& b) { return Bits(b.WbRed); }},
      {26, 4, Bits(0.25f), [](const BORDER_DATA& b) { return Bits(b.WbBlue); }},
      {30, 2, 0x1234, [](const BORDER_DATA& b) { return uint32_t(b.FrameNumber); }},
      {48, 4, 987654, [](const BORDER_DATA& b) { return b.IrigMicroseconds; }},
      {52, 2, 77, [](const BORDER_DATA& b) { return uint32_t(b.ElapsedMinutes); }},
      {54, 4, 0x01020304, [](const BORDER_DATA& b) { return b.ElapsedMicroseconds; }},
      {116, 2, 0xBEEF, [](const BORDER_DATA& b) { return uint32_t(b.Words58[29]); }},
      {119, 4, 15707, [](const BORDER_DATA& b) { return b.Exposure; }},
      {123, 4, 0xFFFFFFF6u, [](const BORDER_DATA& b) { return b.Temperature; }},
      {231, 4, 3000000001u, [](const BORDER_DATA& b) { return b.SerialNumber; }},
      {235, 2, 1504, [](const BORDER_DATA& b) { return uint32_t(b.Width); }},
      {237, 2, 1128, [](const BORDER_DATA& b) { return uint32_t(b.Height); }},
      {239, 4, 0x8000, [](const BORDER_DATA& b) { return b.HubPresent; }},
      {244, 4, 0x10000, [](const BORDER_DATA& b) { return b.Matrix[0]; }},
      {276, 4, 0x20000, [](const BORDER_DATA& b) { return b.Matrix[8]; }},
      {280, 4, 42, [](const BORDER_DATA& b) { return b.FrameIndex; }},
      {284, 4, 20000, [](const BORDER_DATA& b) { return b.FramePeriod; }},
      {289, 2, 752, [](const BORDER_DATA& b) { return uint32_t(b.Width2); }},
      {291, 2, 564, [](const BORDER_DATA& b) { return uint32_t(b.Height2); }},
      {299, 2, 8, [](const BORDER_DATA& b) { return uint32_t(b.RestartInterval); }},
      {301, 2, 50, [](const BORDER_DATA& b) { return uint32_t(b.QuantScale); }},
      {303, 2, 0x0102, [](const BORDER_DATA& b) { return uint32_t(b.ToneTable[0]); }},
      {813, 2, 0xFFFE, [](const BORDER_DATA& b) { return uint32_t(b.ToneTable[255]); }},
      {815, 4, 100000, [](const BORDER_DATA& b) { return b.FrameRate; }},
      {851, 2, 0x0A0B, [](const BORDER_DATA& b) { return uint32_t(b.Word851); }},
      {858, 4, 0xCAFEBABE, [](const BORDER_DATA& b) { return b.Words854[1]; }},
  };
  BORDER_DATA border{};
  uint8_t* raw = reinterpret_cast<uint8_t*>(&border);
  // All fields are filled before the single conversion, so a swap with the wrong width or start
  // would also disturb a neighbour and show up.
  for (const auto& c : cases) PutBe(raw, c.offset, c.width, c.value);
  raw[8] = 1;
  raw[297] = 7;
  ChangeBorderEndianess(&border);
  for (const auto& c : cases) EXPECT_EQ(c.get(border), c.value) << "offset " << c.offset;
  EXPECT_EQ(border.SensorType, 1);  // single bytes stay
  EXPECT_EQ(border.ToneSwitch, 7);
}

TEST(BorderRecord, TwoConversionsRestoreAllButTheScratchBytes) {
  BORDER_DATA border;
  uint8_t* raw = reinterpret_cast<uint8_t*>(&border);
  // Neighbouring bytes differ by 13 modulo 256, so a pair or group left swapped cannot pass for
  // the original.
  for (size_t i = 0; i < sizeof border; ++i) raw[i] = uint8_t(i * 13 + 5);
  // The conversion works in place, so the reference copy has to be taken before the first call.
  BORDER_DATA before = border;
  ChangeBorderEndianess(&border);
  ChangeBorderEndianess(&border);
  const uint8_t* old = reinterpret_cast<const uint8_t*>(&before);
  for (size_t i = 0; i < sizeof border; ++i) {
    // These 32 bytes fill the gap between FrameRate, which ends at 818, and Word851. They end up
    // zero instead of being restored, so a round trip loses their content.
    if (i >= 819 && i < 851)
      EXPECT_EQ(raw[i], 0) << i;
    else
      EXPECT_EQ(raw[i], old[i]) << i;
  }
}

// The arguments are unit size, data and length in bytes. A length that is no multiple of the unit
// (6 for 4), an unsupported unit (3) and a length of zero must each leave the data alone, with no
// partial swap.
TEST(BorderRecord, ByteReversalOnlyForWholeUnits) {
  uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Change_Endianess(4, data, 6);
  Change_Endianess(3, data, 6);
  Change_Endianess(2, data, 0);
  // The last byte is written \x8 because 8 is not an octal digit.
  EXPECT_EQ(0, std::memcmp(data, "\1\2\3\4\5\6\7\x8", 8));
  Change_Endianess(2, data, 4);
  EXPECT_EQ(0, std::memcmp(data, "\2\1\4\3\5\6\7\x8", 8));
  // Runs on the result of the previous call: 2 1 4 3 becomes 3 4 1 2, and the still untouched 5 6
  // 7 8 becomes 8 7 6 5.
  Change_Endianess(4, data, 8);
  EXPECT_EQ(0, std::memcmp(data, "\3\4\1\2\x8\7\6\5", 8));
}

// The day of the year is stored one decimal digit per byte, while the year is packed BCD (0x12
// means 12). Month and day get 7 and 4, which match none of the expected texts, so a date taken
// from those fields instead of the day count would be noticed.
BORDER_DATA IrigRecord(int hundreds, int tens, int units, uint8_t bcdYear, bool present) {
  BORDER_DATA b{};
  b.IrigPresent = present ? 1 : 0;
  b.IrigDays[0] = uint8_t(hundreds), b.IrigDays[1] = uint8_t(tens), b.IrigDays[2] = uint8_t(units);
  b.DateYear = bcdYear;
  b.DateMonth = 0x07, b.DateDay = 0x04;
  return b;
}

// Day 60 separates the leap years: 31 + 29 reaches 29 February in 2012, while 31 + 28 leaves one
// day over in 2013, giving 1 March. Day 400 of 2013 leaves 400 - 365 = 35, which is printed under
// month 13.
TEST(BorderRecord, IrigDateText) {
  struct Case {
    int h, t, u;
    uint8_t year;
    bool irig;
    const char* text;
  } cases[] = {
      {0, 6, 0, 0x12, true, "29/02/12"},   // leap year
      {0, 6, 0, 0x13, true, "01/03/13"},
      {0, 0, 0, 0x13, true, "01/01/13"},   // day 0 counts as day 1
      {3, 6, 5, 0x13, true, "31/12/13"},
      {4, 0, 0, 0x13, true, "35/13/13"},   // past the year: month 13 with the rest
      {0, 6, 0, 0x12, false, "00/00/00"},
  };
  for (const auto& c : cases) {
    const BORDER_DATA b = IrigRecord(c.h, c.t, c.u, c.year, c.irig);
    char text[16];
    ExtractIRIGDate(&b, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.h << c.t << c.u;
  }
  const BORDER_DATA b = IrigRecord(0, 6, 0, 0x12, true);
  // Six bytes hold "29/02" and its terminator, so the text must be cut to fit and still be
  // terminated.
  char small[6];
  ExtractIRIGDate(&b, small, sizeof small);
  EXPECT_STREQ(small, "29/02");
}

TEST(BorderRecord, IrigTimeAndIntegerDate) {
  BORDER_DATA b = IrigRecord(1, 2, 3, 0x21, true);
  b.IrigHours[0] = 2, b.IrigHours[1] = 3;
  b.IrigMinutes[0] = 5, b.IrigMinutes[1] = 9;
  b.IrigSeconds[0] = 0, b.IrigSeconds[1] = 7;
  // Split into milliseconds and microseconds for the text: 123456 becomes 123 and 456.
  b.IrigMicroseconds = 123456;
  char text[32];
  ExtractIRIGTime(&b, text, sizeof text);
  EXPECT_STREQ(text, "23:59:07:123:456");
  int year = 0, day = 0;
  ExtractIRIGDate(&b, year, day);
  EXPECT_EQ(year, 2021);
  EXPECT_EQ(day, 123);

  // Without IRIG the time text keeps its layout but is all zeros, and the day becomes 0, a value
  // no real day of the year has. The year still reads 2021.
  b.IrigPresent = 0;
  ExtractIRIGTime(&b, text, sizeof text);
  EXPECT_STREQ(text, "00:00:00:000:000");
  ExtractIRIGDate(&b, year, day);
  EXPECT_EQ(year, 2021);
  EXPECT_EQ(day, 0);
  // Starting from 1 means that an output the call failed to write would add to the sum.
  int h = 1, m = 1, s = 1, ms = 1, us = 1;
  ExtractIRIGTime(&b, h, m, s, ms, us);
  EXPECT_EQ(h + m + s + ms + us, 0);
}

TEST(BorderRecord, TextConversions) {
  EXPECT_EQ(hex2c("4D"), 77);
  EXPECT_EQ(hex2c("ff"), 255);
  EXPECT_EQ(hex2s("05E0"), 1504);
  EXPECT_EQ(hex2i("0000EA60"), 60000u);
  EXPECT_EQ(hex2i("FFFFFFFF"), 0xFFFFFFFFu);
  EXPECT_EQ(dec2c("12"), 12);
  EXPECT_EQ(hex('g'), -1);
  EXPECT_EQ(hex('A'), 10);
  char t[16];
  // The lambdas capture nothing, so they convert to plain function pointers, and their casts give
  // the three widths one signature. The padding is a minimum, not a fixed length: i2hex pads 0x1F
  // to four digits but writes five for 0x10000, and s2hex pads 5 to two digits but writes three
  // for 0x123.
  struct Case {
    void (*fn)(uint32_t, char*);
    uint32_t v;
    const char* text;
  } cases[] = {
      {[](uint32_t v, char* o) { i2hex(v, o); }, 0x10000, "10000"},
      {[](uint32_t v, char* o) { i2hex(v, o); }, 0x1F, "001F"},
      {[](uint32_t v, char* o) { s2hex(uint16_t(v), o); }, 0x123, "123"},
      {[](uint32_t v, char* o) { s2hex(uint16_t(v), o); }, 0x5, "05"},
      {[](uint32_t v, char* o) { c2hex(uint8_t(v), o); }, 0xAB, "AB"},
  };
  for (const auto& c : cases) {
    c.fn(c.v, t);
    EXPECT_STREQ(t, c.text);
  }
}

TEST(BorderRecord, DefaultRecord) {
  BORDER_DATA b;
  // A non-zero fill exposes bytes that the default setup fails to write, notably in the zero range
  // checked below.
  std::memset(&b, 0xEE, sizeof b);
  SetDefaultBorder(&b, 0);
  EXPECT_STREQ(b.Tag, "KVN_BD1");
  // The unary plus makes a temporary copy, because the EXPECT macros take references and those
  // cannot bind to packed fields.
  EXPECT_EQ(+b.Width, 1504);
  EXPECT_EQ(+b.Height2, 1128);
  EXPECT_EQ(+b.ToneTable[255], 65535);
  // Together with the last entry this fits a linear ramp of 257 per step: 1 * 257 = 257 and 255 *
  // 257 = 65535.
  EXPECT_EQ(+b.ToneTable[1], 257);
  EXPECT_EQ(+b.SerialNumber, 150443u);
  EXPECT_EQ(+b.TimeHours, 0x19);
  EXPECT_EQ(+b.DateYear, 0x06);
  EXPECT_EQ(+b.FrameRate, 50u);
  EXPECT_EQ(+b.Matrix[4], 0x10000u);
  EXPECT_EQ(+b.Matrix[1], 0u);
  EXPECT_EQ(0, std::memcmp(b.EndTag, "EoBD", 4));
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&b);
  for (size_t i = 862; i < 1019; ++i) ASSERT_EQ(raw[i], 0) << i;
  SetDefaultBorder(&b, 1);
  EXPECT_STRNE(b.Tag, "KVN_BD1");
}

TEST(BorderRecord, FamilyMarkerForEveryType) {
  BORDER_DATA b{};
  // The values sit on both sides of the limits 6 and 28, plus the largest unsigned number. The
  // record is not cleared between rounds, so a marker byte left from the previous type can show up
  // in the next one.
  for (uint32_t type : {0u, 6u, 27u, 28u, 32u, 0xFFFFFFFFu}) {
    FillHestrelFields(&b, type);
    EXPECT_EQ(+b.FamilyMarker[0], 'H');
    EXPECT_EQ(+b.FamilyMarker[1], 's');
    EXPECT_EQ(+b.FamilyMarker[4], 's');
    EXPECT_EQ(+b.FamilyMarker[5], 'H');
    if (type < 6 || type >= 28) {
      EXPECT_EQ(+b.FamilyMarker[3], 0xFF) << type;
    }
  }
}

class XmlFile : public ::testing::Test {
 protected:
  // The process id keeps test runs going on at the same time from overwriting each other's file.
  std::string path_ = "/tmp/qf_border_" + std::to_string(getpid()) + ".xml";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // reader opens it. A second call replaces the earlier content.
  void Write(const std::string& text) { std::ofstream(path_) << text; }
  void TearDown() override { std::remove(path_.c_str()); }
};

TEST_F(XmlFile, ElementsOfTheWantedFrame) {
  Write(
      "<BorderData>\n<Frame>\n<FrameRate>75</FrameRate>\n<Width>640</Width>\n</Frame>\n"
      "<Frame>\n<FrameRate>500</FrameRate>\n<IrigDays>7</IrigDays>\n<IrigHours>5</IrigHours>\n"
      "<Date>12/25/09</Date>\n<Time>23:58:01</Time>\n<HubPresent>false</HubPresent>\n"
      "<IrigPresent>TRUE</IrigPresent>\n<SensorType>Mono</SensorType>\n<RecordMode>Trigger2</RecordMode>\n"
      "<Format>JPEG</Format>\n<WhiteBalanceRed>1.25</WhiteBalanceRed>\n"
      "<CameraName>" + std::string(70, 'n') + "</CameraName>\n<Exposure>abc</Exposure>\n</Frame>\n</BorderData>\n");
  BORDER_DATA b;
  // Frames count from 0. ASSERT is used because b starts uninitialised and the checks below mean
  // nothing if the read failed.
  ASSERT_EQ(ReadBorderDataFromXml(path_.c_str(), 0, &b, sizeof b), 0);
  EXPECT_EQ(+b.FrameRate, 75u);
  // The index has no element of its own in the XML; it follows from the rate, 75 giving 14 and 500
  // giving 5. Width likewise sets Width2.
  EXPECT_EQ(+b.FrameRateIndex, 14);
  EXPECT_EQ(+b.Width, 640);
  EXPECT_EQ(+b.Width2, 640);

  ASSERT_EQ(ReadBorderDataFromXml(path_.c_str(), 1, &b, sizeof b), 0);
  EXPECT_EQ(+b.FrameRate, 500u);
  EXPECT_EQ(+b.FrameRateIndex, 5);
  EXPECT_EQ(+b.Width, 1504);  // frame 0's value does not leak into frame 1
  EXPECT_EQ(+b.IrigDays[0], 0);
  EXPECT_EQ(+b.IrigDays[1], 0);
  EXPECT_EQ(+b.IrigDays[2], 7);
  EXPECT_EQ(+b.IrigHours[0], 0);
  EXPECT_EQ(+b.IrigHours[1], 5);
  // The XML date is month/day/year, unlike the day-first IRIG text, and each part is stored as
  // BCD: 12/25/09 gives 0x12, 0x25 and 0x09.
  EXPECT_EQ(+b.DateMonth, 0x12);
  EXPECT_EQ(+b.DateDay, 0x25);
  EXPECT_EQ(+b.DateYear, 0x09);
  EXPECT_EQ(+b.TimeHours, 0x23);
  EXPECT_EQ(+b.TimeSeconds, 0x01);
  EXPECT_EQ(+b.HubPresent & 0x8000u, 0u);
  EXPECT_EQ(+b.IrigPresent, 1);
  EXPECT_EQ(+b.SensorType, 2);
  EXPECT_EQ(+b.RecordMode, 3);
  EXPECT_EQ(+b.Format, 2);
  EXPECT_FLOAT_EQ(+b.WbRed, 1.25f);
  // The 70-character name is cut to 50 and must still be terminated for strlen to stop there.
  EXPECT_EQ(std::strlen(b.CameraName), 50u);
  EXPECT_EQ(+b.Exposure, 0u);  // unreadable number
}

// A wrong root element or a frame number past the last one still returns 0 and yields the default
// record byte for byte. Only the file that cannot be opened gives -1.
TEST_F(XmlFile, DefaultsWhenNothingMatches) {
  BORDER_DATA b;
  Write("<Other>\n<Frame>\n<Width>640</Width>\n</Frame>\n");
  ASSERT_EQ(ReadBorderDataFromXml(path_.c_str(), 0, &b, sizeof b), 0);
  EXPECT_EQ(0, std::memcmp(&b, &g_def_border, sizeof b));
  Write("<BorderData>\n<Frame>\n<Width>640</Width>\n</Frame>\n</BorderData>\n");
  ASSERT_EQ(ReadBorderDataFromXml(path_.c_str(), 3, &b, sizeof b), 0);
  EXPECT_EQ(0, std::memcmp(&b, &g_def_border, sizeof b));
  EXPECT_EQ(ReadBorderDataFromXml("/nonexistent/x.xml", 0, &b, sizeof b), -1);
}

// The value runs from the end of the opening tag to "</", so a lone '<' inside it is kept. With no
// closing tag it runs to the end of the line, and with no tag it is empty.
TEST(BorderRecord, XmlValueExtraction) {
  struct Case {
    const char* line;
    int size;
    const char* value;
  } cases[] = {
      {"  <Width>640</Width>", 64, "640"},
      {"<A>x<y</A>", 64, "x<y"},
      {"<A>rest of line", 64, "rest of line"},
      {"no tag at all", 64, ""},
      {"<A>123456</A>", 4, "123"},
  };
  for (const auto& c : cases) {
    char v[64];
    // Passes the row's size instead of sizeof v, so size 4 leaves room for "123" and the
    // terminator. No row may exceed the 64 bytes of v.
    ExtractDataFromXMLString(c.line, v, c.size);
    EXPECT_STREQ(v, c.value) << c.line;
  }
}

TEST(BorderRecord, WhiteBalanceByBayerPosition) {
  BORDER_DATA b{};
  b.Width = 2, b.Height = 2;
  b.BayerPattern = 1;
  b.WbRed = 2.0f, b.WbGreen = 1.0f, b.WbBlue = 0.5f;
  ChangeBorderEndianess(&b);  // the correction takes a camera-order record
  // One byte per pixel, row by row. With gains of 2, 1 and 0.5 for red, green and blue, the 100s
  // become 200, 100 and 50 according to position.
  uint8_t image[4] = {100, 100, 100, 200};
  ASSERT_TRUE(CorrectTP2Data(image, sizeof image, &b));
  // even row: green, red; odd row: blue, green
  EXPECT_EQ(image[0], 100);
  EXPECT_EQ(image[1], 200);
  EXPECT_EQ(image[2], 50);
  EXPECT_EQ(image[3], 200);
  uint8_t again[4] = {10, 200, 10, 10};
  // Reusing b works only because the previous call left it in camera order. The red pixel would
  // reach 200 * 2 = 400, beyond a byte, so it stops at 255.
  ASSERT_TRUE(CorrectTP2Data(again, sizeof again, &b));
  EXPECT_EQ(again[1], 255);  // clipped
  // The record comes back in camera order.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&b)[236], 2);

  // A 2 by 2 image needs four bytes. With three the call must refuse and leave the pixels as they
  // were.
  uint8_t tiny[3] = {1, 2, 3};
  EXPECT_FALSE(CorrectTP2Data(tiny, sizeof tiny, &b));
  EXPECT_EQ(tiny[1], 2);
}

}  // namespace
