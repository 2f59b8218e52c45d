/*
 * Converts the border block between file and host byte order, driven by a table of field
 * positions, and reads IRIG time and date from it. SwapDataOrder has to run on a file's block
 * before the Extract functions, which expect host order.
 */
#include "TP2.h"

#include <cstring>
#include <utility>

namespace {
// Multi-byte fields of the block: offset, count, width.
struct Field {
  int offset, count, width;
};
// Offsets are in bytes from the start of the block; single-byte fields need no entry. The entry
// {18, 3, 4} covers bytes 18 to 29.
constexpr Field kFields[] = {{18, 3, 4},  {30, 1, 2},  {48, 1, 4},   {52, 1, 2},  {54, 1, 4},  {58, 30, 2},
                             {119, 2, 4}, {231, 1, 4}, {235, 2, 2},  {239, 1, 4}, {244, 1, 4}, {248, 10, 4},
                             {289, 4, 2}, {299, 2, 2}, {303, 256, 2}, {815, 1, 4}, {851, 1, 2}, {854, 2, 4}};

int Bcd(uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); }
}  // namespace

void TP2::Change_Endianess(int width, void* data, int bytes) {
  if (!data || bytes <= 0) return;
  auto* p = static_cast<uint8_t*>(data);
  if (width == 4 && bytes % 4 == 0) {
    for (int i = 0; i < bytes; i += 4) {
      std::swap(p[i], p[i + 3]);
      std::swap(p[i + 1], p[i + 2]);
    }
  } else if (width == 2 && bytes % 2 == 0) {
    for (int i = 0; i < bytes; i += 2) std::swap(p[i], p[i + 1]);
  }
}

void TP2::SwapDataOrder(BORDER_DATA* border) {
  if (!border) return;
  auto* p = reinterpret_cast<uint8_t*>(border);
  for (const Field& f : kFields) Change_Endianess(f.width, p + f.offset, f.count * f.width);
  std::memset(p + 819, 0, 32);
}

void TP2::ExtractIRIGTime(const BORDER_DATA* b, int& hours, int& minutes, int& seconds, int& milliseconds,
                          int& microseconds) {
  hours = minutes = seconds = milliseconds = microseconds = 0;
  if (!b || !b->IrigPresent) return;
  hours = 10 * b->IrigHours[0] + b->IrigHours[1];
  minutes = 10 * b->IrigMinutes[0] + b->IrigMinutes[1];
  seconds = 10 * b->IrigSeconds[0] + b->IrigSeconds[1];
  // 123456 microseconds become 123 milliseconds and 456 microseconds.
  milliseconds = int(b->IrigMicroseconds / 1000);
  microseconds = int(b->IrigMicroseconds % 1000);
}

void TP2::ExtractIRIGDate(const BORDER_DATA* b, int& year, int& month, int& day, int& dayOfYear) {
  year = month = day = dayOfYear = 0;
  if (!b) return;
  const int yy = Bcd(b->DateYear);
  year = 2000 + yy;
  if (!b->IrigPresent) return;
  dayOfYear = 100 * b->IrigDays[0] + 10 * b->IrigDays[1] + b->IrigDays[2];
  static const int kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Day 0 is read as the first of January, while dayOfYear itself stays 0.
  day = dayOfYear == 0 ? 1 : dayOfYear;
  month = 0;
  // month counts from 0. Day 60 in year 24 leaves 29 after January and stops at month 1, day 29;
  // in year 23 it becomes month 2, day 1.
  while (month < 12) {
    const int len = month == 1 && yy % 4 == 0 ? 29 : kLength[month];
    if (day <= len) break;
    day -= len;
    ++month;
  }
}
