// Sensor corrections of raw frames of the newer families, on the working image in work
// buffer 1: edge-row repairs, dark-column (black reference) correction, shutter-line and
// tail-effect repairs, global offset, background subtraction with a calibration set chosen by
// frame timing, pixel-sensitivity correction (single gain or multi-point), dot and row
// repairs and the digital gain.
//
// Calibration maps are full-sensor frames (Plus sets half a sensor, type 21's sets frames of
// their regions): every map access is checked against the size of its set, and a map that does
// not cover the frame is skipped like a missing one. Breakpoints and widths from calibration
// data never divide by zero.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CamModels.h"
#include "CorrectRows.h"
#include "DarkColumnRows.h"
#include "Geometry.h"
#include "ImgImprove.h"
#include "ParallelRows.h"
#include "PixelHelpers.h"
#include "Rates.h"
#include "ZrCamera.h"

namespace {

// Current-conditions background slot of an exposure index (calibration frames: 0).
uint32_t pairIndexSlot(int p) { return p == 1 ? 1u : 0u; }

int64_t ClampI(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The dither of Kb-style 8-bit frames, sample after sample: the values 0x60, 0x80 and 0x90 lose
// a random 0-1, 0xA0, 0xC0, 0xD0 and 0xE0 0-4, 0xF0 0-2, and 0x0F and 0x1F gain 0-1, each drawing
// one number in the order of the samples; every other value stays. Blocks of 16 samples are
// looked at whole for those values first, so that only their samples take the draws.
template <class Draw>
void DitherKb(uint8_t* img, uint64_t n, Draw&& draw) {
  auto one = [&](uint64_t i) {
    const uint8_t v = img[i];
    uint32_t loss = 0, gain = 0;
    switch (v) {
      case 0x60: case 0x80: case 0x90: loss = draw() % 2; break;
      case 0xA0: case 0xC0: case 0xD0: case 0xE0: loss = draw() % 5; break;
      case 0xF0: loss = draw() % 3; break;
      case 0x0F: case 0x1F: gain = draw() % 2; break;
      default: break;
    }
    img[i] = uint8_t(v - loss + gain);
  };
  uint64_t i = 0;
#if defined(__SSE2__)
  static const uint8_t kValues[] = {0x60, 0x80, 0x90, 0xA0, 0xC0, 0xD0, 0xE0, 0xF0, 0x0F, 0x1F};
  __m128i c[std::size(kValues)];
  for (size_t k = 0; k < std::size(kValues); ++k) c[k] = _mm_set1_epi8(char(kValues[k]));
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(img + i));
    __m128i m = _mm_cmpeq_epi8(v, c[0]);
    for (size_t k = 1; k < std::size(kValues); ++k) m = _mm_or_si128(m, _mm_cmpeq_epi8(v, c[k]));
    for (uint32_t bits = uint32_t(_mm_movemask_epi8(m)); bits; bits &= bits - 1) one(i + uint32_t(__builtin_ctz(bits)));
  }
#endif
  for (; i < n; ++i) one(i);
}

uint32_t TimeOfDayMs() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() % 86400000);
}

// Period class of 10 x P against the read-out steps R.
uint32_t PeriodClass(uint64_t P, uint64_t R, bool newDesign, uint32_t cfw) {
  if (newDesign && cfw >= 110) return 0;
  const uint64_t p = 10 * P;
  if (p < 11 * R) return 4;
  if (p < 16 * R) return 3;
  if (p < 25 * R) return 2;
  if (p < 38 * R) return 1;
  if (newDesign) return 0;
  if (p < 380 * R) return 0;
  if (p < 1900 * R) return 1;
  return 4;
}

// Samples in type 21's calibration set i on a camera link: each set holds one frame of its
// predefined region (the sizes its buffer is given), 0 past the table.
uint64_t KdSetSamples(bool newDesign, uint32_t i) {
  std::array<uint32_t, 3 * 36> sizes{};
  const std::span<uint32_t> kd(sizes.data(), KdROISizeArrayLength(newDesign ? 1 : 0));
  if (i >= kd.size() || !KdInitROISizeArray(newDesign ? 1 : 0, kd)) return 0;
  return kd[i] / 2;
}

}  // namespace

void CKvnCamera::SetReadoutRandom(ReadoutRandomFn fn, void* ctx) {
  m_pfnRandom = fn;
  m_pRandomCtx = ctx;
}

uint32_t CKvnCamera::ReadoutRandom() {
  if (m_pfnRandom) return m_pfnRandom(m_pRandomCtx);
  // xorshift32 over the state seeded per frame.
  m_nRandomState = XorShift32Step(m_nRandomState);
  return m_nRandomState;
}

void CKvnCamera::CorrectSensorFrame(_CAMERA_FILE* file, ReadoutFrame& f) {
  const _CAMERA_SETTINGS& req = file->Settings;
  const _CAMERA_SETTINGS& act = m_CameraFile.Settings;
  const uint32_t t = Type(), sub = SubModel();
  const ModelClass cls = ClassifyModel(t, sub);
  const bool rawFile = LinkType() > 2;
  const bool nd = NewDesign();
  const bool miscCal = (m_EnumItem.MiscCaps >> 9) & 1u;
  const bool kbStyle = cls == ModelClass::Kb || cls == ModelClass::KaS || cls == ModelClass::Ke || cls == ModelClass::Kf;
  const bool pcUc = cls == ModelClass::Pc || cls == ModelClass::Uc;
  const uint32_t plusDiv = act.Plus + 1;
  const uint32_t sw = f.SrcWidth, sh = f.SrcHeight;
  const uint32_t D = f.Depth ? f.Depth : 10;
  const bool eight = D == 8;
  const int64_t M = eight ? 255 : (int64_t{1} << D) - 1;
  const int64_t F = M + 1;
  const uint64_t cap = m_nWorkBufferBytes;
  f.ImgWidth = sw, f.ImgHeight = sh, f.DarkOffset = 0;
  if (!m_pWorkA || sw == 0 || sh == 0 || uint64_t{sw} * sh * 2 > cap) return;
  m_nRandomState = TimeOfDayMs() | 1u;

  uint8_t* const img8 = m_pWorkA;
  uint16_t* const img16 = reinterpret_cast<uint16_t*>(m_pWorkA);
  const uint32_t pb = eight ? 1u : 2u;
  auto copyRow = [&](uint32_t to, uint32_t from, uint32_t stride) {
    std::memcpy(img8 + uint64_t{to} * stride * pb, img8 + uint64_t{from} * stride * pb, uint64_t{stride} * pb);
  };

  // 1. RAW-file cameras of types 11 and 20: the last row from row sh - 3.
  if (rawFile && (t == 11 || t == 20) && sh >= 3) copyRow(sh - 1, sh - 3, sw);

  // 2. Read-out steps.
  uint64_t rows = m_CameraFile.ExtraRows + sh;
  uint32_t rowClocks = m_CameraFile.RowClocks;
  if (kbStyle || cls == ModelClass::Ue) rows = m_CameraFile.ExtraRows + (sh + m_nDarkRows / plusDiv) / 2;
  if (t == 21) {
    rows = m_CameraFile.ExtraRows + sh / 4;
    rowClocks = SensorRegWord(4) + sw / 8 > 188 ? SensorRegWord(4) - 188 + sw / 8 : 0;
  }
  uint64_t R = ComputeReadOutSteps(uint32_t(std::min<uint64_t>(rows, 0xFFFFFFFFu)), rowClocks, StepClocks());
  if (act.AcqFlags & ZR_ACQ_TWO_EXP) R *= 2;

  // 3. Dark columns and edge rows.
  const bool currentBkg = req.NoiseAuto && m_apCurBkg[pairIndexSlot(f.PairIndex)] &&
                          m_nCurBkgWidth == sw && m_nCurBkgRows == sh;
  const bool bkgSub = req.NoiseRed || currentBkg;
  const uint32_t darkCols = m_nDarkCols;
  const bool frameDark = darkCols > 0 && sw > darkCols;
  uint32_t iw = sw, ih = sh;  // image after stripping
  bool withDarkArrays = false;
  bool shutterMeasured = false;
  uint32_t shutterRow = 0;
  int shutterCorr[2] = {0, 0};
  const bool skipDark = rawFile && nd && (!kbStyle || !miscCal);
  if (m_anDarkA.size() < sh) {
    for (auto* v : {&m_anDarkA, &m_anDarkB, &m_anDarkC, &m_anDarkD}) v->assign(sh, 0);
  } else {
    for (auto* v : {&m_anDarkA, &m_anDarkB, &m_anDarkC, &m_anDarkD}) std::fill(v->begin(), v->end(), 0);
  }

  if (!skipDark && frameDark && (pcUc || cls == ModelClass::Kh || cls == ModelClass::Ue || kbStyle)) {
    // Dither of Kb-style 8-bit frames: selected values lose or gain a random low amount.
    if (kbStyle && eight) DitherKb(img8, uint64_t{sw} * sh, [this] { return ReadoutRandom(); });
    // Top rows skipped.
    uint32_t skipTop = 0;
    if (cls == ModelClass::Kh) skipTop = m_nDarkRows / plusDiv;
    if (kbStyle && m_nDarkRows) skipTop = 8 / plusDiv;
    if (skipTop >= sh) skipTop = 0;
    ih = sh - skipTop;
    // First column of the image within each source row.
    uint32_t c0 = darkCols;
    if (kbStyle) {
      const bool from32 = eight && (req.NoiseDkCol == 0 || VendorOption() < 2);
      c0 = from32 ? ((VendorOption() && darkCols > 32) ? 34 : 32) : 34;
      if (!eight && m_bCalAcquire && cls != ModelClass::Kb) c0 = 32;
    }
    iw = sw > darkCols ? sw - darkCols : 0;
    if (c0 + iw > sw) iw = sw > c0 ? sw - c0 : 0;
    if (iw == 0 || ih == 0) {
      iw = sw, ih = sh;
    } else {
      if (kbStyle && eight && frameDark)
        shutterMeasured = FindKbShutterLinePos(img8 + uint64_t{skipTop} * sw, sw, ih, shutterRow, shutterCorr) != 0;
      if (pcUc && sh > 2) std::memcpy(img8, img8 + 2ull * sw * pb, std::min<uint64_t>(32, sw) * pb);
      // Each row's levels from its dark columns, the row moved to the start of the working
      // image without them (row kernels, in place).
      DarkColumnPlan dc;
      dc.img = img8, dc.eight = eight, dc.sw = sw, dc.sh = sh, dc.skipTop = skipTop, dc.c0 = c0, dc.iw = iw, dc.ih = ih;
      dc.top = eight ? 255 : 1023;
      bool apply = false;  // v' = v + offset - dark(x)
      if (pcUc) {
        dc.form = DarkColumnPlan::kTwelve, dc.offset = 255;
        apply = req.NoiseDkCol && !bkgSub;
      } else if (cls == ModelClass::Kh || cls == ModelClass::Ue) {
        dc.form = cls == ModelClass::Kh ? DarkColumnPlan::kTen : DarkColumnPlan::kSixOneNine, dc.offset = 240;
        apply = req.NoiseDkCol && !bkgSub;
      } else if (eight) {
        dc.form = DarkColumnPlan::kEightBit, dc.offset = 32;
        apply = req.NoiseDkCol && VendorOption() >= 2 && !bkgSub;
      } else {
        dc.form = DarkColumnPlan::kSixZeroEight, dc.offset = 192;
        apply = req.NoiseDkCol && !bkgSub;
      }
      dc.apply = apply;
      const bool arrays = req.NoiseDkCol && bkgSub && (!kbStyle || !eight || VendorOption() >= 2);
      if (arrays) {
        dc.darkA = m_anDarkA.data(), dc.darkB = m_anDarkB.data(), dc.darkC = m_anDarkC.data(), dc.darkD = m_anDarkD.data();
        withDarkArrays = true;
        f.DarkOffset = uint32_t(dc.offset);
      }
      dc.meanEdgeRows = kbStyle && eight && !apply && !arrays;
      dc.edgeColumns = c0 == 34 && (!eight || (VendorOption() && darkCols > 32));
      StripDarkColumnRows(dc);
      if (pcUc && withDarkArrays && ih >= 3) {
        m_anDarkA[ih - 1] = m_anDarkA[ih - 3], m_anDarkB[ih - 1] = m_anDarkB[ih - 3];
        m_anDarkC[ih - 1] = m_anDarkC[ih - 3], m_anDarkD[ih - 1] = m_anDarkD[ih - 3];
      }
      // Plus: Kh replaces its first row by the second; Kb-style rows 0-3 by rows 4-7.
      if (act.Plus && cls == ModelClass::Kh && ih >= 2) copyRow(0, 1, iw);
      if (act.Plus && kbStyle && m_nDarkRows && ih >= 8)
        for (uint32_t r = 0; r < 4; ++r) copyRow(r, r + 4, iw);
    }
  } else if (!skipDark && pcUc && sh >= 3) {
    copyRow(0, 2, sw);
    copyRow(sh - 1, sh - 3, sw);
  }
  if (!skipDark && pcUc && t != 29 && ih >= 4) {
    copyRow(ih - 2, ih - 4, iw);
    copyRow(ih - 1, ih - 3, iw);
  }
  if (t == 21 && (!nd || !rawFile) && !eight && m_pWorkB)
    RemoveTailEffect(img16, reinterpret_cast<uint16_t*>(m_pWorkB), iw, ih, m_CameraFile.VendorTable, 40);
  f.ImgWidth = iw, f.ImgHeight = ih;
  const uint64_t n = uint64_t{iw} * ih;

  // 4. Shutter line.
  const bool rowsOnly = f.FromGrab && f.ModeAdd == 0;
  if (kbStyle && shutterMeasured && ((act.ExpMode == 1 && f.PairIndex == 1) || req.NoiseDkCol == 0))
    RemoveKbShutterLine(img8, iw, ih, int(D), int(shutterRow), shutterCorr, rowsOnly);

  // 5. Global offset.
  if (m_nRawOffset && !eight && M <= 65535)
    ParallelRows(ih, 16, [&](uint32_t y0, uint32_t y1) {
      OffsetSamples(img16, uint64_t{y0} * iw, uint64_t{y1} * iw, m_nRawOffset, uint32_t(M));
    });
  else if (m_nRawOffset)
    for (uint64_t i = 0; i < n; ++i) {
      if (eight) img8[i] = uint8_t(ClampI(int64_t(img8[i]) + m_nRawOffset, 0, 255));
      else img16[i] = uint16_t(ClampI(int64_t(img16[i]) + m_nRawOffset, 0, M));
    }

  // 6. Calibration set selection.
  const bool corrections = f.PairIndex != -1 && bkgSub && !(rawFile && nd && !miscCal);
  const bool sensOn = req.NoiseSens || req.NoiseApsc;
  if (corrections) {
    uint32_t P = 0, E = 0;
    CameraGetRealPeriodAndExposure(P, E);
    uint32_t bkg = 0, psc = 0, mp = 0, a = 0, bskip = 0;
    const uint32_t b = uint64_t{P} <= uint64_t{E} + R ? 1 : 0;
    const uint32_t plusAdd = req.Plus ? 2 : 0;
    if (!rawFile) {
      if (cls == ModelClass::Ka && t == 9) {
        bkg = CfwVersion() < 112 ? 2 * req.Gain + b : b;
        psc = (f.PairIndex == 1 ? 1 : b) + plusAdd;
        mp = psc;
      } else if (cls == ModelClass::Ka || t == 20 || cls == ModelClass::Uc) {
        bkg = b, psc = b + plusAdd, mp = b;
      } else if (t == 11) {
        if (VendorOption() == 0) {
          const uint64_t tt = (act.AcqFlags & ZR_ACQ_TWO_EXP) ? 4000 : 2000;
          bkg = 2 * req.Gain + ((f.PairIndex == 1 || P <= R + tt) ? 1 : 0);
          psc = bkg + (req.Plus && nd ? 6 : 0);
        } else if (CfwVersion() >= 130) {
          bkg = act.ClockSpeed ? act.ClockSpeed - 1 : 0;
          psc = bkg;
        } else {
          bkg = 2 * act.ClockSpeed + b;
          psc = bkg + (req.Plus ? 6 : 0);
        }
        mp = psc % 2;
      } else if ((cls == ModelClass::KaS && t == 9) || t == 10 || t == 22 || t == 24) {
        bkg = PeriodClass(P, R, nd, CfwVersion());
      } else if ((cls == ModelClass::KaS && t == 18) || t == 19 || t == 28 || t == 23 || t == 25 || t == 32) {
        const uint32_t noDark = req.NoiseDkCol == 0 ? 1 : 0;
        if (CfwVersion() < 147) {
          bkg = noDark;
        } else {
          const uint32_t us = Steps2US(ClockHz(), StepClocks(), E);
          const uint32_t e = us < 1501 ? 0 : us < 7501 ? 2 : us < 12501 ? 4 : us < 17501 ? 6 : 8;
          bkg = e + noDark;
        }
      } else if (cls == ModelClass::Kd) {
        bkg = ComputeBackgroundIndex(P, E, a, bskip);
        psc = bkg;
        mp = nd ? bkg + 72 : 3 * (bkg / 3) + 66;
      }
    }
    if (bkg >= 128) bkg = 0;
    if (psc >= 128) psc = 0;
    m_nBkgIndexUsed = bkg;

    // 7. Map position on the full sensor (type 21: in the frame of its predefined region).
    const uint32_t SW = SensorWidth();
    const uint64_t sensorPixels = uint64_t{SW} * SensorHeight();
    // Samples a background or gain set holds: a whole sensor, but one frame of its predefined
    // region per set on a type 21 camera link.
    auto setPixels = [&](uint32_t i) { return t == 21 && !rawFile ? KdSetSamples(nd, i) : sensorPixels; };
    // Gain sets: the ordinary sets first, then, on models with Plus calibration, as many Plus
    // sets of half a coefficient frame each (as the buffers are made). A timing index can name
    // a Plus set without Plus on, and a Plus set whose background is not used is addressed as
    // a whole sensor: it is bounded by its own size all the same.
    uint32_t ordinaryGainSets = LinkType() == 3 ? 1 : CoeffFramesNr(t, Revision(), VendorOption(), CfwVersion(), sub);
    if (rawFile && ordinaryGainSets) ordinaryGainSets = 1;
    ordinaryGainSets = std::min<uint32_t>(ordinaryGainSets, 64);
    const bool plusGainSets = SupportPlusCalibration(t, nd ? 1 : 0) != 0;
    auto gainSetPixels = [&](uint32_t i) -> uint64_t {
      if (plusGainSets && i >= ordinaryGainSets && i < 2 * ordinaryGainSets)
        return std::max<uint64_t>(CalCoeffFrameElements() / 2, 1);
      return setPixels(i);
    };
    const uint16_t* map = nullptr;
    uint64_t mapPixels = 0;
    bool plusMap = false;
    if (currentBkg) {
      map = reinterpret_cast<const uint16_t*>(m_apCurBkg[pairIndexSlot(f.PairIndex)]);
      mapPixels = uint64_t{m_nCurBkgWidth} * m_nCurBkgRows;
    } else if (act.Plus && !rawFile && m_apNoisePlus[bkg]) {
      map = reinterpret_cast<const uint16_t*>(m_apNoisePlus[bkg]);
      mapPixels = sensorPixels / 2;
      plusMap = true;
    } else if (m_apNoise[rawFile ? 0 : bkg]) {
      map = reinterpret_cast<const uint16_t*>(m_apNoise[rawFile ? 0 : bkg]);
      mapPixels = setPixels(rawFile ? 0 : bkg);
      plusMap = act.Plus && rawFile && SupportPlusCalibration(t, nd);
    }
    const bool pairRows = act.Plus && !currentBkg && !plusMap;
    const bool pairOfTwo = ColourSensor() || kbStyle;
    uint64_t base = 0;
    if (t == 21 && !currentBkg) {
      // Type 21's sets are frames of the predefined region that holds the frame, not of the
      // sensor: the frame starts a samples into the set, its rows b samples short of the set's.
      base = a;
    } else if (!currentBkg) {
      const uint64_t roiX = (uint64_t{req.Binning} + 1) * req.RoiX;
      const uint64_t roiY = plusMap ? req.RoiY / 2 : req.RoiY;
      base = roiY * SW;
      if (!(cls == ModelClass::Kb && VendorOption() >= 2 && !nd)) base += roiX;
    }
    const uint64_t rowStride = currentBkg ? iw : (t == 21 ? uint64_t{iw} + bskip : SW);
    auto mapIndex = [&](uint32_t x, uint32_t y) -> uint64_t {
      uint64_t yy = y;
      if (pairRows) yy = pairOfTwo ? (uint64_t{y} / 2) * 4 + (y & 1u) : 2ull * y;
      return base + yy * rowStride + x;
    };
    const uint16_t* gain = nullptr;
    if (sensOn) {
      if (req.NoiseApsc && m_pCurPSC) gain = m_pCurPSC;
      else if (m_apCoeff[psc]) gain = m_apCoeff[psc];
    }
    const uint64_t gainPixels = gain == m_pCurPSC ? uint64_t{m_nCurBkgWidth} * m_nCurBkgRows : gainSetPixels(psc);
    // A map must cover every sample the frame addresses.
    const uint64_t lastIndex = ih && iw ? mapIndex(iw - 1, ih - 1) : 0;
    // Type 21's curve tables are the three sets from mp.
    const bool t21Fits =
        t == 21 && mp + 2 < 128 && lastIndex < std::min({setPixels(mp), setPixels(mp + 1), setPixels(mp + 2)});
    if (map && lastIndex >= mapPixels) map = nullptr;
    // Type 21 of the old design from firmware 101 takes the background gain and a gain of the
    // middle rows (both in 1/4096) from the background itself: the current-conditions frame
    // whole, a set over the window of its predefined region (neutral when the set does not hold
    // that window).
    const bool kdRowGains = t == 21 && !nd && CfwVersion() > 100 && map;
    uint32_t kdGain = 4096, kdRowGain = 4096;
    if (kdRowGains) {
      uint32_t gw = m_nCurBkgWidth, gh = m_nCurBkgRows;
      if (!currentBkg) KdOldIndexToRealSize(bkg / 3, gw, gh);
      if (uint64_t{gw} * gh <= mapPixels) KdBackgroundGains(map, gw, gh, kdGain, kdRowGain);
    }
    if (gain && (gain == m_pCurPSC ? (uint64_t{ih - 1} * iw + iw - 1 >= gainPixels) : lastIndex >= gainPixels))
      gain = nullptr;
    auto gainAt = [&](uint32_t x, uint32_t y) -> int64_t {
      if (!gain) return 1024;
      return gain == m_pCurPSC ? gain[uint64_t{y} * iw + x] : gain[mapIndex(x, y)];
    };
    m_pDarkInUse = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(map));
    m_pPSCInUse = const_cast<uint16_t*>(gain);

    // 8. Subtraction (and, for D = 9, the gain in the same formula).
    const int64_t G = kdRowGains ? int64_t{kdGain} : (m_nBkgGain ? m_nBkgGain : 1024);
    // Type 21 rows of the middle group with their own gain: strictly between ih / 2 - 3 and ih / 2 + 2.
    auto middleRow = [&](uint32_t y) {
      return kdRowGains && int64_t{y} > int64_t{ih} / 2 - 3 && int64_t{y} < int64_t{ih} / 2 + 2;
    };
    const int64_t off = f.DarkOffset;
    const uint32_t width = iw;
    bool gainDone = false;
    const bool multi = m_CameraFile.NoiseCalLoaded && req.NoiseSens;
    const CorrectMapLayout layout{base, rowStride, pairRows, pairOfTwo};
    // 16-bit frames take the row kernels, split across threads: the subtraction and the single
    // gain of each band of rows in one pass. 8-bit and 9-bit frames and the multi-point curves
    // have row kernels of their own; the general per-pixel forms below stay for 8-bit frames
    // with dark arrays and what the kernels do not cover.
    DarkSubtractPlan dark;
    dark.img = img16, dark.width = iw, dark.rows = ih, dark.map = map, dark.layout = layout;
    dark.depth = D, dark.gain = G, dark.type21 = t == 21;
    dark.middleRows = kdRowGains, dark.middleGain = kdRowGain;
    if (withDarkArrays) {
      dark.darkA = m_anDarkA.data(), dark.darkB = m_anDarkB.data();
      dark.darkC = m_anDarkC.data(), dark.darkD = m_anDarkD.data();
    }
    dark.darkOffset = off, dark.column0 = (int64_t{req.Binning} + 1) * req.RoiX;
    const bool darkFast = map && !eight && D != 9 && dark.Eligible();
    GainPlan gp;
    gp.img = img16, gp.width = iw, gp.rows = ih, gp.gain = gain, gp.frameMap = gain && gain == m_pCurPSC;
    gp.layout = layout, gp.top = M;
    const bool multiPossible =
        multi && ((t != 21 && 2 * mp + 1 < 30 && 3 * mp + 2 < 30 && m_apMultiRef[2 * mp] && m_apMultiRef[2 * mp + 1] &&
                   m_apMultiCoeff[3 * mp] && m_apMultiCoeff[3 * mp + 1] && m_apMultiCoeff[3 * mp + 2] &&
                   lastIndex < sensorPixels) ||
                  (t21Fits && m_apNoise[mp] && m_apNoise[mp + 1] && m_apNoise[mp + 2]));
    const bool gainFast = sensOn && !eight && !(map && D == 9) && !multiPossible && gp.Eligible();
    const float* s0 = nullptr;
    const float* s1 = nullptr;
    const float* s2 = nullptr;
    const uint16_t* T1 = nullptr;
    const uint16_t* T2 = nullptr;
    if (multi && t != 21 && 2 * mp + 1 < 30 && 3 * mp + 2 < 30) {
      T1 = m_apMultiRef[2 * mp], T2 = m_apMultiRef[2 * mp + 1];
      s0 = m_apMultiCoeff[3 * mp], s1 = m_apMultiCoeff[3 * mp + 1], s2 = m_apMultiCoeff[3 * mp + 2];
    }
    const bool multiOk = T1 && T2 && s0 && s1 && s2 && lastIndex < sensorPixels;
    const uint16_t* t21[3] = {nullptr, nullptr, nullptr};
    if (multi && t == 21 && mp + 2 < 128)
      for (int j = 0; j < 3; ++j) t21[j] = reinterpret_cast<const uint16_t*>(m_apNoise[mp + j]);
    const bool t21Ok = t21[0] && t21[1] && t21[2] && t21Fits;
    const int bayer = int(CorrectBayerOffset(m_nCfaPattern, act.Plus, req.RoiX, req.RoiY));
    auto level = [&](const uint16_t* mapv, uint32_t x, uint32_t y) -> int64_t {
      if (!ColourSensor()) return mapv[0];
      const uint32_t aa = (x + uint32_t(bayer) / 2) & 1u, rr = (y + uint32_t(bayer)) & 1u;
      static const int kSlot[2][2] = {{1, 2}, {0, 3}};  // [a][r]
      return mapv[kSlot[aa][rr]];
    };
    const int sh8 = eight ? int(2 - std::min<uint32_t>(req.PixGain, 2)) : 0;
    // The curves and the 8-bit single gain take their row kernels.
    MultiPointPlan curve;
    curve.img8 = eight ? img8 : nullptr, curve.img16 = eight ? nullptr : img16;
    curve.width = iw, curve.rows = ih, curve.layout = layout, curve.top = eight ? 255 : M;
    curve.colour = ColourSensor(), curve.bayer = bayer, curve.shift8 = sh8;
    if (t21Ok) {
      for (int j = 0; j < 3; ++j) curve.t21[j] = t21[j];
    } else if (multiOk) {
      curve.T1 = T1, curve.T2 = T2, curve.s0 = s0, curve.s1 = s1, curve.s2 = s2;
    }
    GainPlan g8 = gp;
    g8.top = 255;
    const bool rowsFast = (t21Ok || multiOk) ? M <= 65535 : eight;
    // 8-bit frames, with or without dark arrays, and 9-bit frames take their row kernels.
    const bool smallFast = map && !darkFast && (eight || D == 9);
    // After a row kernel's subtraction the curve runs on the same few rows while they are still
    // in cache: every sample depends only on itself and the maps, so the result is the same as
    // two whole-frame passes.
    const bool curveFused = (darkFast || (smallFast && eight)) && sensOn && !gainFast && (t21Ok || multiOk) && rowsFast;
    constexpr uint32_t kFusedRows = 16;
    // The dot correction of 16-bit frames (step 10) follows the subtraction's rows too where
    // nothing else comes between them and one band takes the whole frame: a row is corrected
    // once its neighbours below are done, before the rows leave the cache, and the uncorrected
    // rows it reads are kept in a few rows of its own in place of a copy of the frame.
    const bool sensPass = sensOn && !gainFast && !curveFused;  // step 9 has a pass of its own
    DotsInOrder16 dots(img16, int(iw), int(ih), ColourSensor());
    const bool dotsFused = darkFast && !sensPass && D != 9 && m_pWorkB;
    bool dotsFed = false;
    auto inBlocks = [&](uint32_t y0, uint32_t y1, auto&& subtract) {
      const bool feed = dotsFused && y0 == 0 && y1 == ih;
      if (!curveFused && !feed) return subtract(y0, y1);
      for (uint32_t y = y0; y < y1; y += kFusedRows) {
        const uint32_t e = std::min(y1, y + kFusedRows);
        subtract(y, e);
        if (curveFused) MultiPointRows(curve, y, e);
        if (feed) dots.Ready(e);
      }
      if (feed) dotsFed = dots.Done();
    };
    if (darkFast) {
      ParallelRows(ih, 16, [&](uint32_t y0, uint32_t y1) {
        inBlocks(y0, y1, [&](uint32_t a, uint32_t b) {
          SubtractDarkRows(dark, a, b);
          if (gainFast) ApplyGainRows(gp, a, b);
        });
      });
    }
    if (smallFast) {
      gainDone = !eight;
      SmallDarkPlan sp;
      sp.width = iw, sp.rows = ih, sp.map = map, sp.layout = layout;
      if (eight) {
        sp.img8 = img8, sp.shift8 = 2 - std::min<uint32_t>(req.PixGain, 2);
        if (withDarkArrays) sp.darkA = m_anDarkA.data(), sp.darkC = m_anDarkC.data(), sp.darkOffset = int32_t(off);
      } else {
        sp.img16 = img16, sp.gain = gain, sp.frameMap = gain && gain == m_pCurPSC;
      }
      ParallelRows(ih, 16, [&](uint32_t y0, uint32_t y1) {
        inBlocks(y0, y1, [&](uint32_t a, uint32_t b) {
          if (eight && withDarkArrays) SubtractDarkArraysRows8(sp, a, b);
          else if (eight) SubtractDarkRows8(sp, a, b);
          else SubtractDarkGainRows9(sp, a, b);
        });
      });
    }
    if (map && !darkFast && !smallFast) {
      // The 9-bit form applies the gain in the same formula.
      gainDone = !eight && D == 9;
      // Every sample depends only on itself and the maps: bands of rows on the read-out threads.
      ParallelRows(ih, 16, [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y)
          for (uint32_t x = 0; x < iw; ++x) {
            const uint64_t i = uint64_t{y} * iw + x;
            int64_t k = map[mapIndex(x, y)];
            int64_t v = eight ? img8[i] : img16[i];
            int64_t out;
            if (eight) {
              const int64_t k8 = (k >> (2 - std::min<uint32_t>(req.PixGain, 2))) & 255;
              if (withDarkArrays) {
                const int64_t kk =
                    m_anDarkA[y] + k8 + (width > 1 ? (int64_t{m_anDarkC[y]} - m_anDarkA[y]) * x / int64_t(width - 1) : 0);
                const int64_t den = off + 256 - k8;
                out = (v + off <= kk || den <= 0) ? 0 : (v + off - kk) * (off + 256) / den;
              } else {
                out = (v <= k8) ? 0 : (v - k8) * 256 / (256 - k8);
              }
              img8[i] = uint8_t(ClampI(out, 0, 255));
              continue;
            }
            if (D == 9) {
              k /= 2;
              if (v >= 511) out = 511;
              else if (v <= k) out = 0;
              else out = (v - k) * 512 / (512 - k) * gainAt(x, y) / 1024;
            } else if (t == 21) {
              const int64_t g = middleRow(y) ? int64_t{kdRowGain} : G;
              out = v <= k ? 0 : (v - k) * g / (kdRowGains ? 4096 : 1024);
            } else if (!withDarkArrays) {
              if (v <= k) out = 0;
              else out = G <= 1024 ? (v - k) * F / (F - k > 0 ? F - k : 1) : (v - k) * G / 1024;
            } else {
              const int64_t c = int64_t(x) + (int64_t{req.Binning} + 1) * req.RoiX;
              const bool odd = c & 1;
              const int64_t lo = odd ? m_anDarkB[y] : m_anDarkA[y], hi = odd ? m_anDarkD[y] : m_anDarkC[y];
              const int64_t kk = k + lo + (width > 1 ? (hi - lo) * c / int64_t(width - 1) : 0);
              const int64_t u = v + off;
              if (u <= kk) out = 0;
              else out = G <= 1024 ? u - kk : std::min<int64_t>((u - kk) * G / 1024, M);
            }
            img16[i] = uint16_t(ClampI(out, 0, M));
          }
      });
    }

    // 9. Pixel-sensitivity correction.
    if (gainFast && !darkFast) ParallelRows(ih, 16, [&](uint32_t y0, uint32_t y1) { ApplyGainRows(gp, y0, y1); });
    if (sensOn && !gainDone && !gainFast && !curveFused) {
      if (rowsFast) {
        ParallelRows(ih, 16, [&](uint32_t y0, uint32_t y1) {
          if (t21Ok || multiOk) MultiPointRows(curve, y0, y1);
          else ApplyGainRows8(g8, img8, y0, y1);
        });
      } else {
        ParallelRows(ih, 16, [&](uint32_t y0, uint32_t y1) {
          for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = 0; x < iw; ++x) {
              const uint64_t i = uint64_t{y} * iw + x;
              const int64_t v = eight ? img8[i] : img16[i];
              const int64_t top = eight ? 255 : M;
              int64_t out;
              if (t21Ok) {
                const uint64_t mi = mapIndex(x, y);
                const int64_t b0 = t21[0][mi], b1 = t21[1][mi], b2 = t21[2][mi];
                const int64_t L1 = level(t21[0], x, y), L2 = level(t21[1], x, y), L3 = level(t21[2], x, y);
                double r;
                if (v < b0) r = b0 > 0 ? double(v) * L1 / b0 : double(L1);
                else if (v < b1) r = b1 > b0 ? double(v - b0) * (L2 - L1) / (b1 - b0) + L1 : double(L2);
                else r = b2 > b1 ? double(v - b1) * (L3 - L2) / (b2 - b1) + L2 : double(L3);
                out = int64_t(r + 0.5);
              } else if (multiOk) {
                const uint64_t mi = mapIndex(x, y);
                const int64_t b1 = T1[mi] >> sh8, b2 = T2[mi] >> sh8;
                const int64_t L1 = level(T1, x, y) >> sh8, L2 = level(T2, x, y) >> sh8;
                double r;
                if (v < b1) r = double(v) * s0[mi];
                else if (v < b2) r = double(v - b1) * s1[mi] + L1;
                else r = double(v - b2) * s2[mi] + L2;
                out = r < 0 ? 0 : int64_t(r + 0.5);
              } else {
                out = gainAt(x, y) * v / 1024;
              }
              out = ClampI(out, 0, top);
              if (eight) img8[i] = uint8_t(out);
              else img16[i] = uint16_t(out);
            }
        });
      }
    }

    // 10. Repairs.
    if (D != 9) {
      if (!eight) {
        if (m_pWorkB && !dotsFed) CorrectImageDots(img8, m_pWorkB, int(iw), int(ih), ColourSensor(), int(D));
        if (m_bDotCorrection) {
          if ((t == 11 || t == 20 || t == 29) && sensOn && VendorOption() == 0) CameraRemoveKPcRow(img16, iw, ih, ColourSensor());
          if (t == 21) CameraRemoveKdeRow(img16, iw, ih, sensOn);
        }
      } else if (m_bDotCorrection && !nd) {
        if (kbStyle) {
          if (shutterMeasured) RemoveKbShutterLine(img8, iw, ih, int(D), int(shutterRow), shutterCorr, rowsOnly);
          if (act.ExpMode != 2 && m_pWorkB) CorrectImageDots(img8, m_pWorkB, int(iw), int(ih), ColourSensor(), int(D));
        } else if (sensOn && m_pWorkB) {
          CorrectImageDots(img8, m_pWorkB, int(iw), int(ih), ColourSensor(), int(D));
        }
      }
    }
  }

  // 11. Digital gain.
  const bool gainType = t == 10 || t == 19 || t == 21 || t == 28 || ((t == 11 || t == 20 || t == 29) && VendorOption()) ||
                        t == 18 || (t >= 22 && t <= 27) || (t >= 30 && t <= 32) || (t == 9 && sub >= 1 && sub <= 3) ||
                        (t == 9 && sub == 0 && CfwVersion() > 111);
  const bool digitalGain = req.Gain && gainType && !(rawFile && nd && !miscCal);
  if (digitalGain && !eight && req.Gain != 2 && M <= 65535) {
    // Gains 1 and 3 scale by 1474 / 1024 and 2896 / 1024; gain 2 draws a random bit per
    // sample in order and stays below.
    const uint32_t factor = req.Gain == 1 ? 1474 : 2896;
    ParallelRows(ih, 16, [&](uint32_t y0, uint32_t y1) {
      ScaleSamples(img16, uint64_t{y0} * iw, uint64_t{y1} * iw, factor, uint32_t(M));
    });
  } else if (digitalGain && (req.Gain == 2 || (eight && req.Gain != 1)) && !m_pfnRandom && (eight || M <= 65535)) {
    // One random bit per sample in order: each band of rows starts from the generator's state
    // at its first sample, so the frame gets the bits of the serial draw.
    const uint32_t state0 = m_nRandomState;
    ParallelRows(ih, 16, [&](uint32_t y0, uint32_t y1) {
      const uint64_t i0 = uint64_t{y0} * iw, i1 = uint64_t{y1} * iw;
      uint32_t x = XorShift32Jump(state0, i0);
      if (eight) DoubleWithRandomBit(img8, i0, i1, 255, &x);
      else DoubleWithRandomBit(img16, i0, i1, uint32_t(M), &x);
    });
    m_nRandomState = XorShift32Jump(state0, n);
  } else if (digitalGain) {
    for (uint64_t i = 0; i < n; ++i) {
      const int64_t v = eight ? img8[i] : img16[i];
      int64_t out = v;
      if (req.Gain == 1) out = v * 1474 / 1024;
      else if (req.Gain == 2 || eight) out = 2 * v - int64_t(ReadoutRandom() & 1u);
      else out = v * 2896 / 1024;
      if (eight) img8[i] = uint8_t(ClampI(out, 0, 255));
      else img16[i] = uint16_t(ClampI(out, 0, M));
    }
  }
}
