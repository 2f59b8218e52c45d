// Border record helpers shared by the text-protocol plug-ins (see Border.h).
#include "Border.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Builds, converts and reads the packed 1024-byte border record. MakeDefault fills one host-order
// record at start-up, and both SetDefaultBorder and the XML reader begin from a copy of it. The
// XML reader then passes each line of the wanted frame through ExtractDataFromXMLString and on to
// StoreElement, which overwrites single fields. A record in camera order must go through
// ChangeBorderEndianess before its multi-byte fields mean anything; CorrectTP2Data does that
// itself and converts back, while the IRIG functions expect host order.
constexpr uint8_t Bcd(int tens, int units) { return uint8_t(tens * 16 + units); }

BORDER_DATA MakeDefault() {
  BORDER_DATA b;
  std::memset(&b, 0, sizeof b);
  std::memcpy(b.Tag, "ZQF1504", 8);
  b.SensorType = 1;
  b.CameraID = 1;
  b.RecordMode = 1;
  b.WhiteBalance = 3;
  b.Unused15 = 3;
  b.WbRed = b.WbGreen = b.WbBlue = 1.0f;
  b.FrameNumber = 3;
  // Packed decimal, one digit per half byte: Bcd(1, 9) is 0x19, so the default time reads
  // 19:06:19.
  b.TimeHours = Bcd(1, 9);
  b.TimeMinutes = Bcd(0, 6);
  b.TimeSeconds = Bcd(1, 9);
  b.DateDay = Bcd(1, 0);
  b.DateMonth = Bcd(0, 8);
  b.DateYear = Bcd(0, 6);
  b.ElapsedMicroseconds = 60000;
  b.Exposure = 15707;
  b.Unused127 = 100;
  b.CameraName[0] = 'x';
  b.SerialNumber = 150443;
  b.Width = b.Width2 = 1504;
  b.Height = b.Height2 = 1128;
  b.HubPresent = 0x8000;
  // 0x10000 is 1.0 in 16.16, which makes this the identity matrix.
  b.Matrix[0] = b.Matrix[4] = b.Matrix[8] = 0x10000;
  b.FrameIndex = 3;
  b.FramePeriod = 20000;
  b.Format = 1;
  b.Word293 = 255;
  // Multiplying by 257 spreads 8 bits over the full 16-bit range: 0 stays 0 and 255 becomes 65535.
  for (int i = 0; i < 256; ++i) b.ToneTable[i] = uint16_t(i * 257);
  b.FrameRate = 50;
  b.Unused853 = 2;
  // Four characters fill EndTag without a terminator, so it cannot be read as a C string.
  std::memcpy(b.EndTag, "EoBD", 4);
  return b;
}

// Model codes of the sensor-family marker by camera type.
constexpr int32_t kHestrelCodes[kHestrelTypes] = {-1, -1, -1, -1, -1, -1, 1,  2,  3,  4,
                                                  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                                  15, 16, 17, 18, 19, 20, 21, 22};

// Reverses count adjacent units of width bytes. Working on bytes avoids unaligned access to the
// packed fields.
void Swap(uint8_t* base, size_t offset, int width, size_t count) {
  Change_Endianess(width, base + offset, uint32_t(width * count));
}

int Digit(char c) { return c - '0'; }

bool Contains(const char* text, const char* what) { return std::strstr(text, what) != nullptr; }

uint32_t ToInt(const char* text) { return uint32_t(std::strtol(text, nullptr, 10)); }

// The whole value must match apart from case; surrounding spaces make it false.
bool IsTrue(const char* text) { return strcasecmp(text, "True") == 0; }

}  // namespace

// Initializers in other translation units cannot rely on this being filled yet.
const BORDER_DATA g_def_border = MakeDefault();

void Change_Endianess(int width, void* data, uint32_t length) {
  if ((width != 2 && width != 4) || length == 0 || length % uint32_t(width) != 0 || !data) return;
  uint8_t* p = static_cast<uint8_t*>(data);
  for (uint32_t i = 0; i < length; i += uint32_t(width)) {
    for (int a = 0, b = width - 1; a < b; ++a, --b) {
      const uint8_t t = p[i + a];
      p[i + a] = p[i + b];
      p[i + b] = t;
    }
  }
}

// The offsets repeat the layout of BORDER_DATA by hand, so a moved or added multi-byte field must
// be changed here too. Two calls restore every field except Scratch, which stays zero.
void ChangeBorderEndianess(BORDER_DATA* border) {
  uint8_t* b = reinterpret_cast<uint8_t*>(border);
  // The white-balance floats at 18, 22 and 26 are reversed as raw bytes and are not usable as
  // numbers in camera order.
  for (size_t off : {18, 22, 26, 48, 54, 119, 123, 231, 239, 815}) Swap(b, off, 4, 1);
  Swap(b, 244, 4, 11);  // matrix, frame index and period
  Swap(b, 854, 4, 2);
  for (size_t off : {30, 52, 235, 237, 289, 291, 293, 295, 299, 301, 851}) Swap(b, off, 2, 1);
  Swap(b, 58, 2, 30);
  Swap(b, 303, 2, 256);
  std::memset(border->Scratch, 0, sizeof border->Scratch);
}

void FillHestrelFields(BORDER_DATA* border, uint32_t cameraType) {
  // Types 0 to 5 and those from 28 up give -1, stored as 0xFF; type 6 gives 1 and type 27 gives
  // 22.
  const int32_t code = cameraType < uint32_t(kHestrelTypes) ? kHestrelCodes[cameraType] : -1;
  const uint8_t marker[6] = {'H', 's', 0, uint8_t(code & 0xFF), 's', 'H'};
  std::memcpy(border->FamilyMarker, marker, 6);
}

// Width and Height are readable only after the first conversion, so the size check follows it, and
// both exits convert back. Rows are taken as exactly Width bytes, with no padding.
bool CorrectTP2Data(uint8_t* image, size_t imageBytes, BORDER_DATA* border) {
  ChangeBorderEndianess(border);
  const size_t w = border->Width, h = border->Height;
  if (!image || w * h > imageBytes) {
    ChangeBorderEndianess(border);
    return false;
  }
  // Off-diagonal matrix elements are 16.16 words; their sum over 65535 adds to the factor.
  auto m = [&](int i) { return double(int32_t(border->Matrix[i])); };
  const double red = border->WbRed, green = border->WbGreen, blue = border->WbBlue;
  double gR = red, gG = green, gB = blue;
  const bool pattern1 = border->BayerPattern == 1;
  if (!pattern1) {
    // The words are signed: 0xFFFF8000 is -32768, so paired with a zero it lowers the red factor
    // by about 0.5. Pattern 1 skips this and uses white balance alone.
    gR = red + (m(1) + m(2)) / 65535.0;
    gG = green + (m(3) + m(5)) / 65535.0;
    gB = blue + (m(6) + m(7)) / 65535.0;
  }
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const bool ey = (y % 2) == 0, ex = (x % 2) == 0;
      double g;
      // As (x, y), pattern 1 has green at (0,0), red at (1,0) and blue at (0,1). Any other value
      // has blue at (0,0), green at (1,0) and red at (1,1).
      if (pattern1)
        g = (ey == ex) ? gG : (ey ? gR : gB);
      else
        g = (ey != ex) ? gG : (ey ? gB : gR);
      uint8_t& p = image[y * w + x];
      // The fraction is dropped when stored: 101 x 1.5 = 151.5 becomes 151.
      const double v = double(p) * g;
      // A factor from the record may be no number at all (NaN): such samples become 0.
      p = v >= 255.0 ? 255 : (v > 0.0 ? uint8_t(v) : 0);
    }
  }
  ChangeBorderEndianess(border);
  return true;
}

void ExtractIRIGTime(const BORDER_DATA* b, int& hours, int& minutes, int& seconds, int& ms, int& us) {
  if (!b->IrigPresent) {
    hours = minutes = seconds = ms = us = 0;
    return;
  }
  hours = b->IrigHours[0] * 10 + b->IrigHours[1];
  minutes = b->IrigMinutes[0] * 10 + b->IrigMinutes[1];
  seconds = b->IrigSeconds[0] * 10 + b->IrigSeconds[1];
  const uint32_t micro = b->IrigMicroseconds;
  // Whole seconds in the field are discarded: 1234567 gives 234 ms and 567 us.
  ms = int((micro / 1000) % 1000);
  us = int(micro % 1000);
}

void ExtractIRIGDate(const BORDER_DATA* b, int& year, int& dayOfYear) {
  // The BCD year 0x24 contributes 2 x 10 + 4 = 24.
  year = 2000 + (b->DateYear >> 4) * 10 + (b->DateYear & 0x0F);
  dayOfYear = b->IrigPresent ? b->IrigDays[0] * 100 + b->IrigDays[1] * 10 + b->IrigDays[2] : 0;
}

void ExtractIRIGTime(const BORDER_DATA* b, char* text, int size) {
  if (!text || size <= 0) return;
  if (!b->IrigPresent) {
    std::snprintf(text, size_t(size), "00:00:00:000:000");
    return;
  }
  int h, m, s, ms, us;
  ExtractIRIGTime(b, h, m, s, ms, us);
  std::snprintf(text, size_t(size), "%02d:%02d:%02d:%03d:%03d", h, m, s, ms, us);
}

void ExtractIRIGDate(const BORDER_DATA* b, char* text, int size) {
  if (!text || size <= 0) return;
  if (!b->IrigPresent) {
    std::snprintf(text, size_t(size), "00/00/00");
    return;
  }
  int d = b->IrigDays[0] * 100 + b->IrigDays[1] * 10 + b->IrigDays[2];
  // Day 0 is treated as the first of January.
  if (d == 0) d = 1;
  const int y = (b->DateYear >> 4) * 10 + (b->DateYear & 0x0F);
  // Testing only for division by 4 is enough, because the two-digit year stands for 2000 to 2099.
  const int lengths[12] = {31, y % 4 == 0 ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month lengths are subtracted until the day fits. Day 60 leaves 29 after January; in a leap
  // year that is 29 February, otherwise February's 28 also go and leave 1 March.
  int m = 0;
  while (m < 12 && d > lengths[m]) d -= lengths[m++];
  std::snprintf(text, size_t(size), "%02d/%02d/%02d", d, m + 1, y);
}

// Turns "<Width>640</Width>" into "640". The value is emptied first, so a line without '>' gives
// an empty string.
void ExtractDataFromXMLString(const char* line, char* value, int size) {
  if (!value || size <= 0) return;
  value[0] = '\0';
  const char* open = std::strchr(line, '>');
  if (!open) return;
  ++open;
  const char* close = std::strrchr(open, '<');
  // Without a closing '<' the rest of the line is taken, including a newline left by fgets.
  size_t n = close ? size_t(close - open) : std::strlen(open);
  if (n > size_t(size - 1)) n = size_t(size - 1);
  std::memcpy(value, open, n);
  value[n] = '\0';
}

namespace {

void StoreText(char* field, const char* value) {
  // 50 characters plus the terminator fill the 51-byte name fields; longer text is cut.
  std::snprintf(field, 51, "%.50s", value);
}

// Stores digit values, not characters, aligned right with leading zeros: for three digits "45"
// gives 0, 4, 5. Longer text keeps its first digits, so "1234" gives 1, 2, 3. A count other than 3
// is handled as 2.
void StoreDigits(uint8_t* out, int count, const char* v) {
  const size_t n = std::strlen(v);
  if (count == 3) {
    if (n >= 3) {
      out[0] = uint8_t(Digit(v[0]));
      out[1] = uint8_t(Digit(v[1]));
      out[2] = uint8_t(Digit(v[2]));
    } else if (n == 2) {
      out[0] = 0;
      out[1] = uint8_t(Digit(v[0]));
      out[2] = uint8_t(Digit(v[1]));
    } else {
      out[0] = out[1] = 0;
      out[2] = n ? uint8_t(Digit(v[0])) : 0;
    }
    return;
  }
  if (n >= 2) {
    out[0] = uint8_t(Digit(v[0]));
    out[1] = uint8_t(Digit(v[1]));
  } else {
    out[0] = 0;
    out[1] = n ? uint8_t(Digit(v[0])) : 0;
  }
}

// Packs the two digits at position at, so "19:06:32" with at = 3 gives 0x06. Text too short to
// hold both gives 0.
uint8_t BcdAt(const char* v, size_t at) {
  if (std::strlen(v) < at + 2) return 0;
  return uint8_t(Digit(v[at]) * 16 + Digit(v[at + 1]));
}

// The first tag found in the line decides the field, so a line should carry one element. Tags are
// matched with their brackets, which keeps <WhiteBalance> from matching <WhiteBalanceRed>. Where
// one value word contains another, the longer is tested first, as with Trigger2 before Trigger.
// Unknown tags change nothing.
void StoreElement(BORDER_DATA* b, const char* line, const char* v) {
  auto is = [&](const char* tag) { return Contains(line, tag); };
  if (is("<CameraID>")) b->CameraID = uint8_t(ToInt(v));
  else if (is("<CameraName>")) StoreText(b->CameraName, v);
  else if (is("<Date>")) { b->DateMonth = BcdAt(v, 0); b->DateDay = BcdAt(v, 3); b->DateYear = BcdAt(v, 6); }
  else if (is("<Time>")) { b->TimeHours = BcdAt(v, 0); b->TimeMinutes = BcdAt(v, 3); b->TimeSeconds = BcdAt(v, 6); }
  else if (is("<ElapsedMicroseconds>")) b->ElapsedMicroseconds = ToInt(v);
  else if (is("<ElapsedMinutes>")) b->ElapsedMinutes = uint16_t(ToInt(v));
  else if (is("<Exposure>")) b->Exposure = ToInt(v);
  else if (is("<Format>"))
    b->Format = Contains(v, "AVI") ? 4 : Contains(v, "TIF") ? 3 : Contains(v, "JPEG") ? 2 : Contains(v, "Type2") ? 1 : 0;
  else if (is("<FrameNumber>")) b->FrameNumber = uint16_t(ToInt(v));
  else if (is("<FrameRate>")) {
    b->FrameRate = ToInt(v);
    // 14 stands for a rate not in the table and is replaced by the first match: 60 gives index 2.
    b->FrameRateIndex = 14;
    for (uint8_t i = 0; i < 14; ++i)
      if (kBorderRateTable[i] == b->FrameRate) { b->FrameRateIndex = i; break; }
  } else if (is("<Height>")) b->Height = b->Height2 = uint16_t(ToInt(v));
  else if (is("<Width>")) b->Width = b->Width2 = uint16_t(ToInt(v));
  else if (is("<HubPresent>")) b->HubPresent = IsTrue(v) ? (b->HubPresent | 0x8000u) : (b->HubPresent & ~0x8000u);
  else if (is("<IrigPresent>")) b->IrigPresent = IsTrue(v) ? 1 : 0;
  else if (is("<IrigDays>")) StoreDigits(b->IrigDays, 3, v);
  else if (is("<IrigHours>")) StoreDigits(b->IrigHours, 2, v);
  else if (is("<IrigMinutes>")) StoreDigits(b->IrigMinutes, 2, v);
  else if (is("<IrigSeconds>")) StoreDigits(b->IrigSeconds, 2, v);
  else if (is("<IrigMicroseconds>")) b->IrigMicroseconds = ToInt(v);
  else if (is("<Legacy>")) {}
  else if (is("<RecordMode>")) b->RecordMode = Contains(v, "Trigger2") ? 3 : Contains(v, "Trigger") ? 2 : Contains(v, "Stop") ? 1 : 3;
  else if (is("<SensorType>")) b->SensorType = Contains(v, "Color") ? 1 : 2;
  else if (is("<SerialNumber>")) b->SerialNumber = ToInt(v);
  else if (is("<SessionID>")) b->SessionID = uint8_t(ToInt(v));
  else if (is("<SessionName>")) StoreText(b->SessionName, v);
  else if (is("<Temperature>")) b->Temperature = ToInt(v);
  else if (is("<TriggerFrame>")) b->TriggerFrame = IsTrue(v) ? 1 : 0;
  else if (is("<WhiteBalance>"))
    b->WhiteBalance = Contains(v, "Daylight") ? 0 : Contains(v, "Tungsten") ? 1 : Contains(v, "HMI") ? 2 : Contains(v, "Unity") ? 4 : 3;
  else if (is("<WhiteBalanceRed>")) b->WbRed = std::strtof(v, nullptr);
  else if (is("<WhiteBalanceGreen>")) b->WbGreen = std::strtof(v, nullptr);
  else if (is("<WhiteBalanceBlue>")) b->WbBlue = std::strtof(v, nullptr);
}

}  // namespace

int ReadBorderDataFromXml(const char* path, int frame, BORDER_DATA* border, int size) {
  FILE* f = path ? std::fopen(path, "r") : nullptr;
  if (!f) return -1;
  size_t copy = size < 0 ? 0 : size_t(size);
  if (copy > sizeof(BORDER_DATA)) copy = sizeof(BORDER_DATA);
  // Elements missing from the file keep these defaults. They are also the result, still with
  // return value 0, when the first line lacks <BorderData> or the frame does not exist.
  std::memcpy(border, &g_def_border, copy);
  // A line longer than 511 characters arrives in pieces, each handled as a line of its own. With
  // value equally large, extraction never cuts a piece.
  char line[512];
  char value[512];
  if (std::fgets(line, sizeof line, f) && Contains(line, "<BorderData>")) {
    // Counts the </Frame> lines passed, so frame 0 is everything before the first one.
    int counter = 0;
    while (std::fgets(line, sizeof line, f)) {
      if (Contains(line, "</BorderData>")) break;
      if (counter > frame) break;
      if (Contains(line, "</Frame>")) {
        ++counter;
        continue;
      }
      if (counter != frame) continue;
      ExtractDataFromXMLString(line, value, sizeof value);
      StoreElement(border, line, value);
    }
  }
  std::fclose(f);
  return 0;
}

void SetDefaultBorder(BORDER_DATA* border, int option) {
  std::memcpy(border, &g_def_border, sizeof *border);
  if (option == 0) std::memcpy(border->Tag, "KVN_BD1", 8);
  uint8_t* b = reinterpret_cast<uint8_t*>(border);
  // Clears FamilyMarker and Zero868 but stops before EndTag, which must survive.
  std::memset(b + 862, 0, 1019 - 862);
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint8_t dec2c(const char* t) { return uint8_t(10 * (t[0] - '0') + (t[1] - '0')); }
uint8_t hex2c(const char* t) { return uint8_t(hex(t[0]) * 16 + hex(t[1])); }
// The most significant digits come first: "12AB" gives 0x12AB.
uint16_t hex2s(const char* t) { return uint16_t((hex2c(t) << 8) | hex2c(t + 2)); }
// The cast comes before the shift because a 16-bit value would be promoted to int, and a set top
// bit would then overflow it.
uint32_t hex2i(const char* t) { return (uint32_t(hex2s(t)) << 16) | hex2s(t + 4); }
void c2hex(uint8_t value, char* text) { std::sprintf(text, "%02X", unsigned(value)); }
void s2hex(uint16_t value, char* text) { std::sprintf(text, "%02X", unsigned(value)); }
// Only a minimum width: 5 gives "0005", while 0x12345678 gives eight digits and, with the
// terminator, needs nine bytes.
void i2hex(uint32_t value, char* text) { std::sprintf(text, "%04X", unsigned(value)); }
