/*
 * Gathers the values of a recording or sequence into a BorderSource, packs them into the border
 * block, then stamps each frame's number and time into it. InitBorderData must run first, because
 * UpdateBorderData reads the stored frame period back. Between calls the block stays in output
 * byte order; an update swaps it to host order, changes it and swaps it back.
 */
#include "BorderData.h"

#include <QDateTime>
#include <algorithm>
#include <cstring>

#include "KVNCamera.h"
#include "KVNFileSequence.h"

namespace {
// Packs two decimal digits, one per nibble: 59 becomes 0x59. Higher digits are dropped.
uint8_t ToBcd(int v) { return uint8_t(((v / 10) % 10) << 4 | (v % 10)); }

void Now(BorderSource& s) {
  const QDateTime now = QDateTime::currentDateTime();
  s.year = now.date().year();
  s.month = now.date().month();
  s.day = now.date().day();
  s.hour = now.time().hour();
  s.minute = now.time().minute();
  s.second = now.time().second();
}
}  // namespace

void NormaliseGains(const uint32_t wb[3], float gains[3]) {
  for (int i = 0; i < 3; ++i) gains[i] = float(wb[i]) / 65536.0f;
  const float least = std::min({gains[0], gains[1], gains[2]});
  // Words 0x18000, 0x10000 and 0x20000 end as 1.5, 1.0 and 2.0. A smallest gain of 0 skips the
  // scaling, which would divide by zero.
  if (least > 0)
    for (int i = 0; i < 3; ++i) gains[i] /= least;
}

BorderSource BorderSourceFromRaw(QKVNCamera& reader, const char* name) {
  BorderSource s;
  s.colour = reader.IsColor() != 0;
  s.cfaPattern = reader.GetCFAPattern();
  if (s.colour) {
    const uint32_t wb[3] = {reader.GetParam(ZR_PARAM_WB_11), reader.GetParam(ZR_PARAM_WB_22),
                            reader.GetParam(ZR_PARAM_WB_33)};
    NormaliseGains(wb, s.gains);
  }
  // Only the pointer is kept, so the caller's string must live until InitBorderData has copied it.
  s.name = name ? name : "";
  int depth = 0;
  reader.GetImageInfo(&s.width, &s.height, &depth);
  s.periodUs = reader.GetParam(ZR_PARAM_PERIOD) / 1000;
  s.exposureUs = reader.GetParam(ZR_PARAM_EXPOSURE) / 1000;
  Now(s);
  return s;
}

BorderSource BorderSourceFromSequence(QKVNFileSequence& sequence) {
  BorderSource s;
  s.colour = sequence.IsColor() != 0;
  s.cfaPattern = int(sequence.GetCFAPattern());
  if (s.colour) s.gains[0] = s.gains[1] = s.gains[2] = 1.0f;
  s.name = sequence.m_item.prefix;
  int bits = 0;
  sequence.GetImageInfo(&s.width, &s.height, &bits);
  const int rate = sequence.GetFrameRate();
  // Whole microseconds: 30 frames a second give 33333, from which InitBorderData gets 30 again.
  s.periodUs = rate > 0 ? uint32_t(1000000 / rate) : 0;
  s.exposureUs = 100;
  Now(s);
  return s;
}

void InitBorderData(void* block, const BorderSource& s) {
  auto* b = static_cast<BORDER_DATA*>(block);
  std::memset(b, 0, sizeof *b);
  b->SessionID = 1;
  b->CameraID = 1;
  b->FrameRateIndex = 0;
  b->RecordMode = 1;
  b->Width = b->Width2 = uint16_t(s.width);
  b->Height = b->Height2 = uint16_t(s.height);
  b->FramePeriod = s.periodUs;
  b->FrameRate = s.periodUs ? 1000000 / s.periodUs : 0;
  b->Exposure = s.exposureUs;
  b->TimeSeconds = ToBcd(s.second);
  b->TimeMinutes = ToBcd(s.minute);
  b->TimeHours = ToBcd(s.hour);
  b->DateDay = ToBcd(s.day);
  b->DateMonth = ToBcd(s.month);
  b->DateYear = ToBcd(s.year - 2000);
  const size_t n = std::min<size_t>(std::strlen(s.name), 50);
  std::memcpy(b->CameraName, s.name, n);
  std::memcpy(b->SessionName, s.name, n);
  if (s.colour) {
    b->SensorType = 1;
    // Moves the pattern number on by one, wrapping at four: 2 becomes 3, and 3 becomes 0.
    b->BayerPattern = uint8_t((s.cfaPattern + 1) % 4);
    b->WbRed = s.gains[0];
    b->WbGreen = s.gains[1];
    b->WbBlue = s.gains[2];
    b->WhiteBalance = 3;
  } else {
    b->SensorType = 2;
  }
  b->IrigPresent = 0;
  b->Format = 1;
  TP2::SwapDataOrder(b);
}

void UpdateBorderData(void* block, int frame) {
  auto* b = static_cast<BORDER_DATA*>(block);
  TP2::SwapDataOrder(b);
  b->FrameIndex = uint32_t(frame);
  b->FrameNumber = uint16_t(uint32_t(frame) & 0xFFFF);
  b->TriggerFrame = frame == 0 ? 1 : 0;
  // Needs the period in host order, hence the swap above. The product is unsigned: frame -2 with a
  // period of 1000 gives 2^32 - 2000, the bit pattern of -2000.
  b->ElapsedMicroseconds = uint32_t(frame) * b->FramePeriod;
  TP2::SwapDataOrder(b);
}
