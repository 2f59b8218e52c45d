// Row and shutter-line repairs of the older sensors. When a frame's exposure overlaps the read-out
// of the previous one, the electronic shutter's reset line crosses the read-out and leaves a row
// (or a pair of rows) darker or brighter than its neighbours. These routines find that row from
// the frame timing (period, exposure, read-out time and the sensor's timing registers) and rebuild
// it from its neighbours in the raw frame, before conversion.
//
// Every row index is computed in signed 64-bit arithmetic: a timing whose differences would go
// negative (a period shorter than exposure plus waits) or a zero row time places no line. A line
// repairs only what lies in the frame: a position whose rebuild would read or write a row before 0
// or at or beyond the last row repairs nothing (or, for the Pb levelling, skips the step that needs
// the missing rows). Frames are rows of `width` samples back to back; offsets are 64-bit.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "Geometry.h"
#include "Rates.h"
#include "ZrCamera.h"

namespace {

constexpr uint32_t kSyncExternalLast = 4;  // SYNCIN_CFG 1-4: an external sync input

// Sensor-register words of the timing formulas.
enum SensorWord : unsigned { kRowTime = 4, kSyncFirstWait = 18, kReg27 = 27, kReg28 = 28, kReg29 = 29 };

// Shutter-line offsets of the Kd sensor in clock steps, by predefined region index 0-11.
struct KdLineOffsets {
  const char* set;
  int32_t steps[12];
};
constexpr KdLineOffsets kKdLineOffsets[] = {
    {"old design, firmware up to 100", {50, 150, 120, 150, 165, 150, 190, 210, 240, 240, 250, 0}},
    {"old design, firmware above 100", {120, 140, 120, 150, 165, 150, 200, 220, 230, 240, 250, 0}},
    {"new design", {120, 120, 120, 120, 120, 120, 200, 200, 200, 230, 230, 230}},
};
const KdLineOffsets& KdOffsetSet(bool newDesign, uint32_t cfwVersion) {
  return kKdLineOffsets[newDesign ? 2 : cfwVersion > 100 ? 1 : 0];
}

// Row r of a frame of rows of w samples.
template <typename T>
T* Row(T* frame, uint32_t w, int64_t r) {
  return frame + uint64_t(r) * w;
}

// (a + b) >> 1 limited to top, row by row.
template <typename T>
void MeanRows(T* frame, uint32_t w, int64_t dst, int64_t a, int64_t b, int top) {
  T* d = Row(frame, w, dst);
  const T* ra = Row(frame, w, a);
  const T* rb = Row(frame, w, b);
  for (uint32_t x = 0; x < w; ++x) d[x] = T(std::min((int(ra[x]) + int(rb[x])) >> 1, top));
}

bool ExternalSync(uint32_t syncIn) { return syncIn >= 1 && syncIn <= kSyncExternalLast; }

}  // namespace

// ---- Wc and Jc (8-bit frames) ---------------------------------------------------------------

// Row of the Wc/Jc line from the period last written and the exposure: the fraction of the frame's
// read-out time that passes between read-out start and exposure start, in rows. -1: no line (the
// exposure does not overlap the read-out, or the timing places none).
static int64_t WcJcLine(uint32_t h, uint32_t extraRows, uint32_t rowClocks, uint32_t stepClocks, uint32_t period,
                        uint32_t exposure) {
  const uint32_t ro = ComputeReadOutSteps(h + extraRows, rowClocks, stepClocks);
  if (ro == 0 || uint64_t(ro) + exposure < period) return -1;
  const int64_t gap = int64_t(period) - int64_t(exposure);
  if (gap < 0) return -1;
  // gap <= ro here, so the row lies within 0 .. h (+1); the product needs more than 64 bits at worst.
  return int64_t(extraRows / ro) + int64_t((__int128(gap) * h) / ro);
}

int CKvnCamera::CameraRemoveWcRow(uint8_t* frame, uint32_t width, uint32_t height, int colour, int adjust, int darken) {
  if (frame == nullptr || width == 0) return 0;
  const int64_t d = WcJcLine(height, m_CameraFile.ExtraRows, m_CameraFile.RowClocks, StepClocks(),
                             m_nProgrammedPeriod, Active()->ExposureSteps);
  if (d < 2 || d >= int64_t(height) - 2) return 0;
  if (adjust) {
    uint8_t* p = Row(frame, width, d + 1);
    const uint64_t n = uint64_t(height - uint32_t(d) - 1) * width;
    for (uint64_t i = 0; i < n; ++i) p[i] = darken ? (p[i] > 4 ? p[i] - 4 : 0) : (p[i] <= 250 ? p[i] + 4 : 255);
  }
  uint8_t* out = Row(frame, width, d);
  const uint8_t *up1 = Row(frame, width, d - 1), *up2 = Row(frame, width, d - 2);
  const uint8_t *dn1 = Row(frame, width, d + 1), *dn2 = Row(frame, width, d + 2);
  for (uint32_t x = 0; x < width; ++x) {
    if (colour) {
      out[x] = uint8_t((up2[x] + dn2[x]) >> 1);
    } else {
      const int e = 2 * up1[x] + 2 * dn1[x] - up2[x] - dn2[x];
      out[x] = uint8_t(e >= 512 ? 255 : e <= -2 ? 0 : e / 2);
    }
  }
  return 0;
}

int CKvnCamera::CameraRemoveJcRow(uint8_t* frame, uint32_t width, uint32_t height, int /*colour*/) {
  if (frame == nullptr || width == 0) return 0;
  const int64_t d = WcJcLine(height, m_CameraFile.ExtraRows, m_CameraFile.RowClocks, StepClocks(),
                             m_nProgrammedPeriod, Active()->ExposureSteps);
  if (d < 0) return 0;
  const int64_t f = d + 1;
  // Rows f - 1 to f + 3 take part: f + 3 must be a row of the frame.
  if (f < 2 || f + 3 > int64_t(height) - 1) return 0;
  const uint64_t n = 2ull * width;
  auto sum = [&](const uint8_t* p) {
    uint64_t s = 0;
    for (uint64_t i = 0; i < n / 2; ++i) s += p[i];
    return s;
  };
  uint8_t* pair = Row(frame, width, f);
  uint64_t g = 0;
  for (uint64_t i = 0; i < n; ++i) g += pair[i];
  const int64_t gMean = int64_t(g / n);
  const int64_t rMean = int64_t((sum(Row(frame, width, f - 1)) + sum(Row(frame, width, f + 3))) / n);
  const int64_t shift = rMean - gMean;
  for (uint64_t i = 0; i < n; ++i) pair[i] = uint8_t(std::clamp<int64_t>(pair[i] + shift, 0, 255));
  return 0;
}

int CKvnCamera::CameraRemoveJcRowO2(uint8_t* frame, uint32_t width, uint32_t height, int colour) {
  if (frame == nullptr || width == 0) return 0;
  const int64_t d = WcJcLine(height, m_CameraFile.ExtraRows, m_CameraFile.RowClocks, StepClocks(),
                             m_nProgrammedPeriod, Active()->ExposureSteps);
  if (d < 0) return 0;
  const int64_t h = height;
  if (colour) {
    if (d > 1 && d < h - 2) MeanRows(frame, width, d, d - 2, d + 2, 255);
  } else {
    if (d > 0 && d < h - 1) MeanRows(frame, width, d, d - 1, d + 1, 255);
  }
  return 0;
}

// ---- Pb (type 19, 10-bit frames with dark columns) --------------------------------------------

int CKvnCamera::ComputePbShutterLinePosition(uint16_t* frame, uint32_t width, uint32_t height, int& line) {
  line = 0;
  const _CAMERA_SETTINGS* a = Active();
  const bool twoExp = (a->AcqFlags & ZR_ACQ_TWO_EXP) != 0;
  const int64_t ro = ComputeReadOutSteps(height / 2 + m_CameraFile.ExtraRows, m_CameraFile.RowClocks, StepClocks());
  uint32_t period = 0, exposure = 0;
  CameraGetRealPeriodAndExposure(period, exposure);
  int64_t P = period;
  const int64_t E = exposure;
  if (twoExp) P -= ro;
  if (ro + E < P) return 0;
  const int64_t r4 = SensorRegWord(kRowTime);
  const int64_t span = P - int64_t(SensorRegWord(kSyncFirstWait)) - E - int64_t(SensorRegWord(kReg27)) -
                       (twoExp ? int64_t(SensorRegWord(kReg28)) : 0);
  if (r4 == 0 || span < 0) return 0;
  const int64_t i = 2 * (span / r4) - 4 - (a->Plus == 0 ? 2 : 0);
  // Rows i - 2 to i + 5 are sampled; each needs its six dark samples at the row's end.
  if (frame == nullptr || width < 6 || i < 2 || i > int64_t(height) - 6) return 0;
  int q[4];
  for (int k = 0; k < 4; ++k) {
    int level[2];
    for (int j = 0; j < 2; ++j) {
      const uint16_t* row = Row(frame, width, i - 2 + 2 * k + j);
      level[j] = ComputeDarkColumnVal(std::span<const uint16_t, 6>(row + width - 6, 6));
    }
    q[k] = (level[0] + level[1]) >> 1;
  }
  if (q[1] < q[0] && q[1] < q[2]) line = int(i);
  else if (q[2] < q[1] && q[2] < q[3]) line = int(i + 2);
  return line;
}

void CKvnCamera::RemovePbShutterLine(uint16_t* frame, uint32_t width, uint32_t height, int line) {
  constexpr int kTop = 1023;
  if (frame == nullptr || width == 0 || line < 2) return;
  const int64_t L = line, h = height;
  const uint64_t n = 2ull * width;  // one row pair
  auto pair = [&](int64_t r) { return Row(frame, width, r); };
  auto valid = [](int v) { return v != 0 && v != kTop; };
  auto shiftPair = [&](int64_t r, int64_t by) {
    uint16_t* p = pair(r);
    for (uint64_t k = 0; k < n; ++k) p[k] = uint16_t(std::clamp<int64_t>(p[k] + by, 0, kTop));
  };
  // 1. The pair below the line levelled to the pair below it (needs rows up to L + 5).
  if (L + 5 <= h - 1) {
    const uint16_t *upper = pair(L + 2), *lower = pair(L + 4);
    int64_t sa = 0, sb = 0, cnt = 0;
    for (uint64_t k = 0; k < n; ++k)
      if (valid(upper[k]) && valid(lower[k])) sa += lower[k], sb += upper[k], ++cnt;
    const int64_t am = cnt ? sa / cnt : 0, bm = cnt ? sb / cnt : 0;
    shiftPair(L + 2, am - bm);
  }
  // 2./3. The line pair itself (needs rows L - 2 to L + 3).
  if (L + 3 > h - 1) return;
  uint16_t* line0 = pair(L);
  const uint16_t *above = pair(L - 2), *below = pair(L + 2);
  if (ExternalSync(Active()->SyncInCfg)) {
    for (uint64_t k = 0; k < n; ++k) line0[k] = uint16_t(std::min((int(above[k]) + int(below[k])) >> 1, kTop));
    return;
  }
  int64_t sc = 0, su = 0, cnt = 0;
  for (uint64_t k = 0; k < n; ++k)
    if (valid(above[k]) && valid(line0[k]) && valid(below[k])) sc += line0[k], su += above[k], ++cnt;
  const int64_t c = cnt ? sc / cnt : 0, u = cnt ? su / cnt : 0;
  shiftPair(L, ((c + u) >> 1) - c);
}

// ---- KPc (type 20 and the K reader, 10-bit frames) --------------------------------------------

int CKvnCamera::CameraRemoveKPcRow(uint16_t* frame, uint32_t width, uint32_t height, int /*colour*/) {
  constexpr int kTop = 1023;
  if (frame == nullptr || width == 0) return 0;
  const _CAMERA_SETTINGS* a = Active();
  uint32_t period = 0, exposure = 0;
  CameraGetRealPeriodAndExposure(period, exposure);
  const int64_t P = period, E = exposure, r27 = SensorRegWord(kReg27);
  const __int128 readOut = (__int128(height) + m_CameraFile.ExtraRows) * m_CameraFile.RowClocks;
  if (readOut + r27 + E < P) return 0;
  const int64_t r4 = SensorRegWord(kRowTime);
  const int64_t span = P - int64_t(SensorRegWord(kSyncFirstWait)) - E - r27;
  if (r4 == 0 || span < 0) return 0;
  const int64_t j = span / r4 + (a->SyncInCfg > kSyncExternalLast ? 1 : 0);
  const int64_t h = height;
  // Rows k - 1 and k from the rows two above and two below each.
  auto rebuildPair = [&](int64_t k) {
    MeanRows(frame, width, k - 1, k - 3, k + 1, kTop);
    MeanRows(frame, width, k, k - 2, k + 2, kTop);
  };
  if (j >= 3 && j < h - 2) {
    if (ExternalSync(a->SyncInCfg)) {
      MeanRows(frame, width, j, j - 2, j + 2, kTop);
      for (int64_t r : {j - 1, j + 1})
        if (r >= 4 && r <= h - 5) MeanRows(frame, width, r, r - 4, r + 4, kTop);
    } else {
      rebuildPair(j);
    }
  }
  // The line of the region's own start, ROIY rows (of the read-out) above.
  const int64_t o = int64_t(a->RoiY) / (int64_t(a->Plus) + 1);
  if (o > 0 && o < j && j - o > 2 && j - o < h - 2) rebuildPair(j - o);
  return 0;
}

// ---- Kb (8-bit frames with dark columns) ------------------------------------------------------

int CKvnCamera::FindKbShutterLinePos(const uint8_t* frame, uint32_t stride, uint32_t height, uint32_t& row,
                                     int corrections[2]) {
  row = 0;
  corrections[0] = corrections[1] = 0;
  const _CAMERA_SETTINGS* a = Active();
  const bool twoExp = (a->AcqFlags & ZR_ACQ_TWO_EXP) != 0;
  const int64_t ro = ComputeReadOutSteps(height / 2 + m_CameraFile.ExtraRows, m_CameraFile.RowClocks, StepClocks());
  uint32_t period = 0, exposure = 0;
  CameraGetRealPeriodAndExposure(period, exposure);
  int64_t P = period;
  const int64_t E = exposure;
  if (twoExp) P -= ro;
  if (ro + E < P) return 0;
  const int64_t r4 = SensorRegWord(kRowTime);
  const int64_t span = P - int64_t(SensorRegWord(kSyncFirstWait)) - E - int64_t(SensorRegWord(kReg27)) -
                       (twoExp ? int64_t(SensorRegWord(kReg28)) : 0);
  if (r4 == 0 || span < 0) return 0;
  const int64_t line = 2 * (span / r4);
  // Rows line - 4 to line + 7 are sampled at bytes 12 and 13 (dark columns).
  if (frame == nullptr || stride < 14 || line < 4 || line > int64_t(height) - 9) return 0;
  int s[12];
  for (int k = 0; k < 12; ++k) {
    const uint8_t* r = Row(frame, stride, line - 4 + k);
    s[k] = (r[12] + r[13]) >> 1;
  }
  const int dip = (s[4] + s[5]) >> 1, ref1 = (s[0] + s[1] + s[8] + s[9]) >> 2;
  const int bump = (s[6] + s[7]) >> 1, ref2 = (s[2] + s[3] + s[10] + s[11]) >> 2;
  if (dip < ref1) {
    corrections[0] = dip - ref1;
    if (bump > ref2) corrections[1] = bump - ref2;
  }
  row = uint32_t(line);
  return 1;
}

// ---- Kd and Kde (type 21, 12-bit frames) ------------------------------------------------------

int CKvnCamera::FindKdShutterLinePos(uint32_t width, uint32_t height, int lines[2]) {
  lines[0] = lines[1] = 0;
  const _CAMERA_SETTINGS* a = Active();
  const uint64_t B = uint64_t(a->Binning) + 1;
  const uint32_t index = KdROIIndexFit(NewDesign() ? 1 : 0, uint32_t(std::min<uint64_t>(B * a->RoiWidth, UINT32_MAX)),
                                       uint32_t(std::min<uint64_t>(B * a->RoiHeight, UINT32_MAX)));
  if (index >= 12) return 0;
  const int64_t e = KdOffsetSet(NewDesign(), CfwVersion()).steps[index];
  const int64_t g = std::max<int64_t>(int64_t(SensorRegWord(kRowTime)) + width / 8 - 188, 28);
  const int64_t ro = ComputeReadOutSteps(height / 4 + m_CameraFile.ExtraRows, uint32_t(std::min<int64_t>(g, UINT32_MAX)),
                                         StepClocks());
  uint32_t period = 0, exposure = 0;
  CameraGetRealPeriodAndExposure(period, exposure);
  const int64_t P = period, E = exposure;
  if (ro + E < P) return 0;
  const int64_t span = P - e + int64_t(SensorRegWord(kSyncFirstWait)) + int64_t(SensorRegWord(kReg29)) - E -
                       int64_t(SensorRegWord(kReg27));
  if (span < 0) return 0;
  const int64_t m = span / g;
  const int64_t lo = int64_t(height / 2) - 2 * m + (NewDesign() ? 1 : 0);
  const int64_t hi = int64_t(height / 2) + 2 * m - 2 + (NewDesign() ? 1 : 0);
  lines[0] = int(std::clamp<int64_t>(lo, INT32_MIN, INT32_MAX));
  lines[1] = int(std::clamp<int64_t>(hi, INT32_MIN, INT32_MAX));
  return 1;
}

int CKvnCamera::CameraRemoveKdeRow(uint16_t* frame, uint32_t width, uint32_t height, int enable) {
  constexpr int kTop = 4095;
  if (!enable || frame == nullptr || width == 0) return 0;
  int lines[2];
  if (!FindKdShutterLinePos(width, height, lines)) return 0;
  const int64_t h = height;
  if (lines[0] < 2 || lines[1] >= h - 2) return 0;
  for (int64_t L : {int64_t(lines[0]), int64_t(lines[1])}) {
    // Rows L and L + 1 from rows L - 2 .. L + 3: all inside the frame.
    if (L < 2 || L + 3 > h - 1) continue;
    MeanRows(frame, width, L, L - 2, L + 2, kTop);
    MeanRows(frame, width, L + 1, L - 1, L + 3, kTop);
  }
  return 0;
}
