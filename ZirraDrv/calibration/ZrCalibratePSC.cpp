// Pixel-sensitivity calibration (per-pixel Q10 gains from averaged bright frames) and the
// current-conditions calibration (background and sensitivity frame at the operator's
// settings) of the newer families, with the averaging, gain and background-gain routines.
//
// Gains saturate at 65535 instead of wrapping; an average that could not be recorded or read
// leaves the coefficient or current-conditions frame as it was and the failure is returned.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "CalFile.h"
#include "PixelHelpers.h"
#include "Rates.h"
#include "WTrace.h"
#include "ZrCalibrateInt.h"
#include "ZrCamera.h"
#include "libzros.h"
#include "os_fs.h"

using namespace zrcal;

namespace {

uint16_t Sat16(uint64_t v) { return uint16_t(std::min<uint64_t>(v, 65535)); }

bool PFamilyOld(const CKvnCamera& c) {
  const uint32_t t = c.Type();
  return !c.NewDesign() && (In(t, 18, 20) || t == 23 || t == 25);
}

}  // namespace

// ---------------------------------------------------------------------------
// Gains
// ---------------------------------------------------------------------------

int CKvnCamera::ComputeCoefficients(const uint16_t* average, uint16_t* coeff, uint32_t width, uint32_t height,
                                    int colour) {
  const uint32_t t = Type();
  const uint64_t np = uint64_t{width} * height;
  if (!average || !coeff || np == 0) return 0;
  uint32_t bins = 1024, lo = 10, hi = 990;
  if (t == 21) bins = 4096, lo = 40, hi = 3960;
  // Type 1 of revisions 0-1: the last 20 columns of each row are left out.
  const bool cut = t == 1 && Revision() <= 1 && width > 20;
  const uint32_t cw = cut ? width - 20 : width;
  std::vector<uint16_t> counted;
  const uint16_t* src = average;
  if (cut) {
    counted.resize(uint64_t{cw} * height);
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(&counted[uint64_t{y} * cw], average + uint64_t{y} * width, uint64_t{cw} * 2);
    src = counted.data();
  }
  const uint64_t npc = uint64_t{cw} * height;
  // Samples at or above the bin count would index past the histogram: count them in the top bin.
  std::vector<uint16_t> clipped(src, src + npc);
  for (auto& v : clipped) v = uint16_t(std::min<uint32_t>(v, bins - 1));
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(clipped.data());

  auto gainOf = [&](uint32_t target, uint16_t sample) -> uint16_t {
    if (sample < lo || sample > hi || target == 0) return 1024;
    return Sat16(uint64_t{target} * 1024 / sample);
  };
  int result = 1;
  if (colour) {
    std::vector<uint32_t> h[4];
    for (auto& v : h) v.assign(bins, 0);
    HistogramColor(bytes, cw, height, h[0].data(), h[1].data(), h[2].data(), h[3].data(), bins, 1);
    const uint32_t thr = uint32_t(std::min<uint64_t>(npc / 4000, 0xFFFFFFFFu));
    uint32_t tg[4];
    for (int i = 0; i < 4; ++i) {
      const int v = FindCumulative(h[i].data(), bins, thr);
      tg[i] = v > 0 ? uint32_t(v) : 0;  // no level: unit gains for that position
    }
    const uint32_t pat = m_nCfaPattern;
    if (pat == 1 || pat == 2) tg[1] = tg[2] = std::max(tg[1], tg[2]);
    else tg[0] = tg[3] = std::max(tg[0], tg[3]);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const uint64_t k = uint64_t{y} * width + x;
        coeff[k] = (cut && x >= cw) ? 1024 : gainOf(tg[(y % 2) * 2 + (x % 2)], average[k]);
      }
  } else {
    std::vector<uint32_t> h(bins, 0);
    Histogram(bytes, uint32_t(std::min<uint64_t>(npc, 0xFFFFFFFFu)), h.data(), bins, 1);
    const int v = FindCumulative(h.data(), bins, uint32_t(std::min<uint64_t>(npc / 1000, 0xFFFFFFFFu)));
    if (v <= 0) {
      std::fill(coeff, coeff + np, uint16_t{1024});
      return 0;
    }
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const uint64_t k = uint64_t{y} * width + x;
        coeff[k] = (cut && x >= cw) ? 1024 : gainOf(uint32_t(v), average[k]);
      }
  }
  return result;
}

void CKvnCamera::ComputeBackgroundGain(const uint16_t* frame, uint64_t count) {
  if (!frame || count == 0) return;
  std::vector<uint16_t> clipped(frame, frame + count);
  for (auto& v : clipped) v = uint16_t(std::min<uint32_t>(v, 1023));
  std::vector<uint32_t> h(1024, 0);
  Histogram(reinterpret_cast<const uint8_t*>(clipped.data()), uint32_t(std::min<uint64_t>(count, 0xFFFFFFFFu)),
            h.data(), 1024, 1);
  const int v = FindCumulative(h.data(), 1024, uint32_t(std::min<uint64_t>(count / 1000, 0xFFFFFFFFu)));
  m_nBkgGain = 1048576u / uint32_t(1024 - v);
  CWTrace::Trace(CameraId(), 0, "Background Gain: %d", m_nBkgGain);
}

// ---------------------------------------------------------------------------
// Averaging
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::AcquireAndAverage2(uint8_t* frameBuf, uint64_t frameBytes, uint16_t* average, uint32_t shift,
                                        uint64_t pixels, uint32_t depth) {
  const uint32_t t = Type();
  const _CAMERA_SETTINGS& s = *Active();
  if (!frameBuf || !average || pixels == 0 || shift > 6) return ZR_ERROR_ARGUMENT;
  const uint32_t F = 1u << shift;
  uint64_t bits = t == 21 ? uint64_t{s.PixDepth} * pixels
                          : uint64_t{s.PixDepth} * (uint64_t{s.RoiWidth} + m_nDarkCols) * (uint64_t{s.RoiHeight} + m_nDarkRows);
  const uint64_t fb = (bits + 7) >> 3;
  std::fill(average, average + pixels, uint16_t{0});
  const uint64_t need = pixels * (depth == 8 ? 1 : 2);
  if (frameBytes < need) return ZR_ERROR_BUFFER_SMALL;

  ZR_ERROR w = CameraRecord(&m_CameraFile, 0, F + 16, 0, 0);
  if (w == ZR_ERROR_NONE) w = CameraWait(8000);
  if (w != ZR_ERROR_NONE) return w;
  std::vector<uint64_t> list;
  if (PFamilyOld(*this)) {
    list.assign(F + 17, 0);
    const ZR_ERROR r = GetAddressList(0, F + 17, list.data(), 0);
    if (r != ZR_ERROR_NONE) return r;
  }
  std::vector<uint32_t> acc(pixels, 0);  // 32-bit sums: no overflow at any depth
  for (uint32_t j = 0; j < F; ++j) {
    int r;
    if (depth == 8) {
      r = CameraReadData(&m_CameraFile, (4 + uint64_t{j}) * fb, frameBuf, 0, 0, 0, 0, 5000, 0, frameBytes);
    } else if (PFamilyOld(*this)) {
      r = CameraReadDataP(&m_CameraFile, list[8 + j], frameBuf, 0, 0, 0, 0, 5000, 0, frameBytes);
    } else {
      r = CameraReadData(&m_CameraFile, (8 + uint64_t{j}) * fb, frameBuf, 0, 0, 0, 0, 5000, 0, frameBytes);
    }
    if (r != ZR_ERROR_NONE) {
      std::fill(average, average + pixels, uint16_t{0});
      return static_cast<ZR_ERROR>(r);
    }
    if (depth == 8)
      for (uint64_t i = 0; i < pixels; ++i) acc[i] += uint32_t(frameBuf[i]) * 4;
    else
      for (uint64_t i = 0; i < pixels; ++i) acc[i] += reinterpret_cast<const uint16_t*>(frameBuf)[i];
    CallbackProgress();
  }
  for (uint64_t i = 0; i < pixels; ++i) average[i] = Sat16(acc[i] >> shift);
  return ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Pixel-sensitivity calibration
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::PixelSensitivityCorrection(ZR_PROGRESS_CALLBACK progress, void* ctx) {
  const uint32_t t = Type();
  const uint32_t sub = SubModel();
  const bool nd = NewDesign();
  const uint32_t V = VendorOption();
  m_bAbortCal = 0;
  m_pfnCalProgress = progress;
  m_pCalProgressUser = ctx;
  const uint32_t W = SensorWidth(), H = SensorHeight();
  const uint64_t N = uint64_t{W} * H;
  if (N == 0 || 2 * N > kMaxCalFrameBytes) return ZR_ERROR_ACQUISITION;

  // Two-point procedures of the newer families: slots of the first point (the second follows).
  const uint32_t S = m_bPlusCal ? 1 : 0;
  enum Kind { None, KaPb, KcPcV0, PcV, PaNew } kind = None;
  if ((t == 9 && sub == 0) || (t == 18 && !nd)) kind = KaPb;
  else if ((t == 11 || t == 20) && V == 0) kind = KcPcV0;
  else if ((t == 20 || t == 29) && V != 0) kind = PcV;
  else if (t == 18 || t == 27) kind = PaNew;
  if (kind == None) return ZR_ERROR_NOT_SUPPORTED;  // procedure not built for this family
  if (CKvnCamera_CameraHeldCal(*this)) return ZR_ERROR_NOT_SUPPORTED;  // no coefficient frames kept
  const uint32_t g = Active()->Gain;
  uint32_t slot0 = 2 * S;
  if (kind == KcPcV0) slot0 = 6 * S + 2 * g;
  if (slot0 + 1 >= 128 || !m_apCoeff[slot0] || !m_apCoeff[slot0 + 1]) return ZR_ERROR_NOT_SUPPORTED;
  const uint64_t E = CalCoeffFrameElements();
  const uint64_t pixels = S ? N / 2 : N;
  if ((S ? E / 2 : E) < pixels) return ZR_ERROR_NOT_SUPPORTED;

  std::unique_ptr<uint16_t[]> avg[2];
  for (auto& a : avg)
    if (!(a.reset(new (std::nothrow) uint16_t[N]), a)) return ZR_ERROR_ACQUISITION;
  const uint64_t scratchBytes = 2 * N;
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[scratchBytes]);
  if (!scratch) return ZR_ERROR_ACQUISITION;

  m_nCalStep = 1;
  m_nCalSteps = 67;
  _CAMERA_SETTINGS saved;
  std::memcpy(&saved, Active(), sizeof saved);
  CameraWait(10);
  m_bCalAcquire = 1;

  _CAMERA_SETTINGS& s = *Active();
  ApplyCalibrationFormat(*this, s);
  s.Binning = s.CiMode = 0;
  s.RoiX = s.RoiY = 0;
  s.RoiWidth = s.MaxWidth = W;
  s.RoiHeight = s.MaxHeight = H;
  s.AcqFlags = 0;
  s.TrigFlags &= ~1u;
  s.GammaWord = 0x000A000Au;
  s.DynamicNr = s.Sharpen = 0;
  s.Brightness = 25;
  s.Contrast = 10;
  s.RoiPixels = W * H;
  s.NoiseRed = 1;
  s.NoiseSens = s.NoiseApsc = s.NoiseAuto = 0;
  s.CmpRatio = 100;
  s.Plus = S;
  const uint32_t R = ComputeReadOutSteps(H + m_CameraFile.ExtraRows, m_CameraFile.RowClocks, StepClocks());
  if (!(t == 11 || t == 20 || (t == 9 && sub == 0))) {
    s.PeriodSteps = 3 * R + s.ExposureSteps;
    CameraWriteSettings(&s);
  }
  CallbackProgress();

  const uint32_t clk = ClockHz(), div = StepClocks();
  auto us = [&](uint32_t v) { return US2Steps(clk, div, v); };
  auto ns = [&](uint32_t v) { return NS2Steps(clk, div, v); };
  struct Pt { uint32_t period, exposure; } pts[2] = {};
  const uint32_t keepE = s.ExposureSteps;
  switch (kind) {
    case KaPb:
      pts[0] = {us(S ? 1000 : 2000), us(S ? 450 : 900)};
      pts[1] = {us(S ? 500 : 1000), us(S ? 450 : 900)};
      break;
    case KcPcV0:
      m_bWriteDACs = 1;
      pts[0] = {us(S ? 2500 : 5000), keepE};
      pts[1] = {us(S ? 1001 : 2000), keepE};
      break;
    case PcV: {
      static const uint32_t perPc[6] = {5000000, 3076923, 5000000, 1562500, 5000000, 1369863};
      static const uint32_t perPcP[6] = {5000000, 1538462, 5000000, 781250, 5000000, 687285};
      const uint32_t c = clk >= 180000001u ? 4 : clk >= 100000001u ? 2 : 0;
      m_bWriteDACs = 1;
      pts[0] = {ns((S ? perPcP : perPc)[c]), keepE};
      pts[1] = {ns((S ? perPcP : perPc)[c + 1]), keepE};
      break;
    }
    case PaNew: {
      const bool fast = clk > 64999999u;
      const uint32_t per[2] = {fast ? 2000000u : 4000000u, fast ? 1000000u : 2000000u};
      const uint32_t exp = fast ? 900000u : 1800000u;
      for (int i = 0; i < 2; ++i) pts[i] = {ns(per[i] / (S + 1)), ns(exp / (S + 1))};
      break;
    }
    default: break;
  }

  ZR_ERROR result = ZR_ERROR_NONE;
  bool done[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    s.PeriodSteps = pts[i].period;
    s.ExposureSteps = pts[i].exposure;
    CameraWriteSettings(&s);
    CallbackEx(1, i, 0, 32, 0);
    const ZR_ERROR r = AcquireAndAverage2(scratch.get(), scratchBytes, avg[i].get(), 5, pixels, 10);
    if (r != ZR_ERROR_NONE) {
      if (result == ZR_ERROR_NONE) result = r;
      continue;  // the slot keeps its previous gains
    }
    ComputeCoefficients(avg[i].get(), m_apCoeff[slot0 + i], W, H / (S + 1), ColourSensor() ? 1 : 0);
    done[i] = true;
  }
  // Pair balance: the point of the lower mean is lifted to the other's level.
  if (done[0] && done[1] && kind != PcV && kind != PaNew) {
    double m[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      for (uint64_t k = 0; k < pixels; ++k) m[i] += avg[i][k];
      m[i] /= double(pixels);
    }
    if (m[0] > 0 && m[1] > 0) {
      const int lift = m[1] > m[0] ? 0 : 1;
      const double ratio = lift == 0 ? m[1] / m[0] : m[0] / m[1];
      uint16_t* c = m_apCoeff[slot0 + lift];
      for (uint64_t k = 0; k < pixels; ++k) c[k] = Sat16(uint64_t(double(c[k]) * ratio));
    }
  }
  // The set is saved only when every point was acquired; a set that cannot be saved is reported.
  if (result == ZR_ERROR_NONE && !SaveCoeffSet()) result = ZR_ERROR_PORT;
  CallbackProgress();
  m_bCalAcquire = 0;
  std::memcpy(Active(), &saved, sizeof saved);
  CameraWriteSettings(Active());
  CallbackProgress();
  return result;
}

// ---------------------------------------------------------------------------
// Current-conditions calibration
// ---------------------------------------------------------------------------

namespace {

bool BackgroundGainType(uint32_t t, uint32_t sub) {
  return t == 10 || t == 11 || t == 19 || t == 20 || t == 28 || t == 29 || In(t, 22, 25) || t == 32 || t == 26 ||
         t == 30 || t == 31 || ((t == 18 || t == 27) && sub > 2) || (t == 9 && (sub == 1 || sub == 2));
}

// What the common preparation saved, restored by its destructor (also on an abort).
struct CurrentRun {
  CKvnCamera& c;
  _CAMERA_SETTINGS saved;
  uint32_t sw, sh, dc, dr;
  explicit CurrentRun(CKvnCamera& cam) : c(cam) {
    std::memcpy(&saved, c.Active(), sizeof saved);
    sw = c.m_CameraFile.SensorWidth, sh = c.m_CameraFile.SensorHeight;
    dc = c.m_nDarkCols, dr = c.m_nDarkRows;
  }
  ~CurrentRun() {
    c.m_CameraFile.SensorWidth = sw, c.m_CameraFile.SensorHeight = sh;
    c.m_nDarkCols = dc, c.m_nDarkRows = dr;
    std::memcpy(c.Active(), &saved, sizeof saved);
    c.CameraWriteSettings(c.Active());
    c.m_bCurCalAcquire = 0;
    c.m_bCalAcquire = 0;
    c.m_bPlusCal = 0;
  }
};

}  // namespace

// Refusals of both acquisitions before anything changes; 0 when the run may go on.
static ZR_ERROR CurrentPrecheck(CKvnCamera& c) {
  if (c.NewDesign() && !c.m_bHostCal && c.CfwVersion() <= 129) return ZR_ERROR_NOT_SUPPORTED;
  // In the camera-held geometry the frames are taken in the sensor's own geometry, which this
  // driver does not map yet; families other than the newer ones have no procedure built.
  const bool held = c.NewDesign() && !c.m_bHostCal && c.CfwVersion() >= 130;
  if (held || !NewerType(c.Type()) || c.Type() == 21) return ZR_ERROR_NOT_SUPPORTED;
  return ZR_ERROR_NONE;
}

static void CurrentSettings(CKvnCamera& c, bool psc) {
  _CAMERA_SETTINGS& s = *c.Active();
  ApplyCalibrationFormat(c, s);
  const uint32_t t = c.Type();
  if ((t == 10 || t == 19) && !c.NewDesign() && c.VendorOption() >= 2) {
    s.RoiX = 0;
    s.RoiWidth = s.MaxWidth = c.SensorWidth();
  }
  if (psc) s.RoiPixels = s.RoiWidth * s.RoiHeight;
  s.Binning = 0;
  s.AcqFlags &= ~ZR_ACQ_CIRCULAR;
  s.RecMode = 0;
  s.TrigFlags &= ~1u;
  s.NoiseSens = s.NoiseRed = s.NoiseApsc = 0;
  s.NoiseAuto = psc ? 1 : 0;
  s.CmpRatio = 100;
  s.GammaWord = 0x000A000Au;
  s.DynamicNr = s.Sharpen = 0;
  s.Brightness = 25;
  s.Contrast = 10;
  s.GaussFlt = s.Jpeg = s.Prop = 0;
  c.m_bPlusCal = s.Plus ? 1 : 0;
  c.m_bCalAcquire = 1;
}

int CKvnCamera::AcquireCurrentBkg(ZR_PROGRESS_CALLBACK, void*) {
  if (const ZR_ERROR e = CurrentPrecheck(*this)) return e;
  const uint64_t N = uint64_t{SensorWidth()} * SensorHeight();
  if (N == 0 || 4 * N > kMaxCalFrameBytes) return ZR_ERROR_ACQUISITION;
  std::unique_ptr<uint32_t[]> acc(new (std::nothrow) uint32_t[N]());
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[2 * N]);
  if (!acc || !scratch) return ZR_ERROR_ACQUISITION;
  const uint32_t t = Type(), sub = SubModel();
  CurrentRun run(*this);
  CameraWait(10);
  CurrentSettings(*this, false);
  _CAMERA_SETTINGS& s = *Active();
  CameraWriteSettings(&s);
  OS_ThreadSleep(60);

  const uint32_t w = s.RoiWidth, h = s.RoiHeight;
  const uint64_t P = uint64_t{w} * (h / (s.Plus + 1));
  const bool two = (s.AcqFlags & ZR_ACQ_TWO_EXP) != 0;
  const bool bType = BackgroundGainType(t, sub);
  const bool dkGain = bType && s.NoiseDkCol;
  uint32_t T = dkGain ? (two ? 96 : 64) : (two ? 64 : 32);
  if (m_nStdDevPerc) T += 32;
  m_nCalStep = 1;
  m_nCalSteps = T + 1;
  CallbackProgress();
  if (P == 0 || P > N) return ZR_ERROR_ARGUMENT;
  for (int i = 0; i < (two ? 2 : 1); ++i)
    if (!m_apCurBkg[i] || CalNoiseFrameBytes() < 2 * P) return ZR_ERROR_NOT_SUPPORTED;

  const uint64_t fb = ((uint64_t{w} + m_nDarkCols) * s.PixDepth * (uint64_t{h} + m_nDarkRows) + 7) >> 3;
  std::vector<uint64_t> list;
  const bool pPath = PFamilyOld(*this);
  const bool eight = s.PixDepth == 8;
  // Reads frames first, first + 2, ... (32 of them) and sums them; false on an abort or a failure.
  ZR_ERROR failure = ZR_ERROR_NONE;
  auto sumFrames = [&](uint32_t first) -> bool {
    std::fill(acc.get(), acc.get() + P, 0u);
    for (uint32_t j = 0; j < 32; ++j) {
      if (m_bAbortCal) return false;
      const uint32_t f = first + 2 * j;
      int r;
      if (pPath) r = CameraReadDataP(&m_CameraFile, f < list.size() ? list[f] : 0, scratch.get(), -1, 0, 0, 0, 5000, 0, 2 * N);
      else r = CameraReadData(&m_CameraFile, f * fb, scratch.get(), -1, 0, 0, 0, 5000, 0, 2 * N);
      if (r != ZR_ERROR_NONE) {
        failure = static_cast<ZR_ERROR>(r);
        return false;
      }
      if (eight)
        for (uint64_t i = 0; i < P; ++i) acc[i] += uint32_t(scratch[i]) * 4;
      else
        for (uint64_t i = 0; i < P; ++i) acc[i] += reinterpret_cast<const uint16_t*>(scratch.get())[i];
      CallbackProgress();
    }
    return true;
  };
  auto store = [&](int slot) {
    uint16_t* d = reinterpret_cast<uint16_t*>(m_apCurBkg[slot]);
    for (uint64_t i = 0; i < P; ++i) d[i] = uint16_t(acc[i] >> 5);
  };
  auto record = [&]() -> ZR_ERROR {
    ZR_ERROR r = CameraRecord(&m_CameraFile, 0, 80, 0, 0);
    if (r == ZR_ERROR_NONE) r = CameraWait(10000);
    OS_ThreadSleep(60);
    if (r == ZR_ERROR_NONE && pPath) {
      list.assign(81, 0);
      r = GetAddressList(0, 81, list.data(), 0);
    }
    return r;
  };

  // The new frames are built in a copy: an abort or a failure leaves the slots as they were.
  std::vector<uint16_t> first(P), second;
  if (dkGain && !pPath) {
    s.NoiseDkCol = 0;
    CameraWriteSettings(&s);
    const ZR_ERROR r = record();
    if (r != ZR_ERROR_NONE) return r;
    if (!sumFrames(8)) return m_bAbortCal ? ZR_ERROR_ABORTED : failure;
    for (uint64_t i = 0; i < P; ++i) first[i] = uint16_t(acc[i] >> 5);
    ComputeBackgroundGain(first.data(), P);
    s.NoiseDkCol = 1;
    CameraWriteSettings(&s);
  }
  const ZR_ERROR main = record();
  if (main != ZR_ERROR_NONE) return main;
  if (!sumFrames(8)) return m_bAbortCal ? ZR_ERROR_ABORTED : failure;
  if (m_nStdDevPerc == 0 || pPath) {
    for (uint64_t i = 0; i < P; ++i) first[i] = uint16_t(acc[i] >> 5);
  } else {
    CWTrace::Trace(CameraId(), 0, "Std Dev Perc = %d", m_nStdDevPerc);
    std::vector<uint16_t> mean(P);
    for (uint64_t i = 0; i < P; ++i) mean[i] = uint16_t(acc[i] >> 5);
    std::vector<uint64_t> sq(P, 0);
    for (uint32_t j = 0; j < 32; ++j) {
      if (m_bAbortCal) return ZR_ERROR_ABORTED;
      const int r = CameraReadData(&m_CameraFile, (8 + 2 * uint64_t{j}) * fb, scratch.get(), -1, 0, 0, 0, 5000, 0, 2 * N);
      if (r != ZR_ERROR_NONE) return static_cast<ZR_ERROR>(r);
      const uint16_t* p = reinterpret_cast<const uint16_t*>(scratch.get());
      for (uint64_t i = 0; i < P; ++i) {
        const int64_t d = int64_t(eight ? scratch[i] * 4 : p[i]) - mean[i];
        sq[i] += uint64_t(d * d);
      }
      CallbackProgress();
    }
    for (uint64_t i = 0; i < P; ++i) {
      const int64_t sd = int64_t(std::sqrt(double(sq[i]) / 32.0) + 0.5);
      const int64_t d = int64_t(m_nStdDevPerc) * sd / 100;
      first[i] = d < mean[i] ? uint16_t(mean[i] - d) : 0;
    }
  }
  if (bType && !dkGain && !pPath) ComputeBackgroundGain(first.data(), P);
  if (two) {
    if (!sumFrames(9)) return m_bAbortCal ? ZR_ERROR_ABORTED : failure;
    second.resize(P);
    for (uint64_t i = 0; i < P; ++i) second[i] = uint16_t(acc[i] >> 5);
  }
  std::memcpy(m_apCurBkg[0], first.data(), P * 2);
  if (two) std::memcpy(m_apCurBkg[1], second.data(), P * 2);
  m_nCurBkgWidth = w;
  m_nCurBkgRows = h / (s.Plus + 1);
  (void)store;
  return SaveCurrentSet(DIR_CUR_BKG, 2, two ? 2 : 1);
}

int CKvnCamera::AcquireCurrentPSC(ZR_PROGRESS_CALLBACK, void*) {
  if (const ZR_ERROR e = CurrentPrecheck(*this)) return e;
  m_bAbortCal = 0;
  const uint64_t N = uint64_t{SensorWidth()} * SensorHeight();
  if (N == 0 || 2 * N > kMaxCalFrameBytes) return ZR_ERROR_ACQUISITION;
  std::unique_ptr<uint16_t[]> avg(new (std::nothrow) uint16_t[N]());
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[2 * N]);
  if (!avg || !scratch) return ZR_ERROR_ACQUISITION;
  if (!m_pCurPSC) return ZR_ERROR_NOT_SUPPORTED;
  m_nCalStep = 1;
  m_nCalSteps = 32;
  CurrentRun run(*this);
  CameraWait(10);
  CurrentSettings(*this, true);
  _CAMERA_SETTINGS& s = *Active();
  const uint32_t w = s.RoiWidth, rows = s.RoiHeight / (s.Plus + 1);
  const uint64_t P = uint64_t{w} * rows;
  if (P == 0 || P > CalCoeffFrameElements()) return ZR_ERROR_ARGUMENT;
  CameraWriteSettings(&s);
  OS_ThreadSleep(60);
  const uint32_t depth = (Type() == 10 && !NewDesign()) ? 8 : 10;
  const ZR_ERROR r = AcquireAndAverage2(scratch.get(), 2 * N, avg.get(), 5, P, depth);
  if (r != ZR_ERROR_NONE) return r;  // the current sensitivity frame stays as it was
  if (m_bAbortCal) return ZR_ERROR_ABORTED;
  ComputeCoefficients(avg.get(), m_pCurPSC, w, rows, ColourSensor() ? 1 : 0);
  m_nCurBkgWidth = w;
  m_nCurBkgRows = rows;
  return SaveCurrentSet(DIR_CUR_PSC, 2, 1);
}

ZR_ERROR CKvnCamera::ResetCurrentCal() {
  char path[kCalPathBytes];
  if (CreateCurFileName(m_EnumItem.SerialNumber, path) == 0 && CamCurFileExist(m_EnumItem.SerialNumber))
    OS_FsFileDelete(path);
  const uint64_t F = CalNoiseFrameBytes(), E = CalCoeffFrameElements();
  for (uint8_t* p : m_apCurBkg)
    if (p) std::memset(p, 0, F);
  if (m_pCurPSC) std::fill(m_pCurPSC, m_pCurPSC + E, uint16_t{1024});
  return ZR_ERROR_NONE;
}
