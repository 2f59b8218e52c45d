// Current-conditions calibration: the background (dark) frames and the sensitivity frame at
// the operator's exposure, period, gain and region, for every family, in the camera's own
// sensor geometry when the camera applies them itself.
//
// The new frames are built aside and replace the slots only when the acquisition completed:
// an abort, a failed recording or a failed read leaves the slots, the file and the camera's
// copy as they were and is reported. The operator's settings, sensor size and dark columns and
// rows come back after every run, refused ones included.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "CalFile.h"
#include "Geometry.h"
#include "Rates.h"
#include "WPort.h"
#include "WTrace.h"
#include "ZrCalibrateInt.h"
#include "ZrCamera.h"
#include "libzros.h"

using namespace zrcal;

namespace {

bool BackgroundGainType(uint32_t t, uint32_t sub) {
  return t == 10 || t == 11 || t == 19 || t == 20 || t == 28 || t == 29 || In(t, 22, 25) || t == 32 || t == 26 ||
         t == 30 || t == 31 || ((t == 18 || t == 27) && sub > 2) || (t == 9 && (sub == 1 || sub == 2));
}

bool PFamily(uint32_t t) { return In(t, 18, 20) || t == 23 || t == 25; }

// The K path: the newer readers (the new-design P cameras included).
bool KPath(const CKvnCamera& c) {
  const uint32_t t = c.Type();
  return In(t, 9, 11) || t == 21 || t == 22 || t == 24 || In(t, 26, 32) || (PFamily(t) && c.NewDesign());
}

// Camera-held current mode: the frames are taken in the camera's sensor geometry.
bool HeldCurrentMode(const CKvnCamera& c) {
  return c.NewDesign() && !c.m_bHostCal && c.CfwVersion() >= 130 && NewerType(c.Type());
}

// What the common preparation changes, put back by the destructor (also after an abort).
struct CurrentRun {
  CKvnCamera& c;
  _CAMERA_SETTINGS saved;
  uint32_t sw, sh, dc, dr, hostCal;
  explicit CurrentRun(CKvnCamera& cam) : c(cam) {
    std::memcpy(&saved, c.Active(), sizeof saved);
    sw = c.m_CameraFile.SensorWidth, sh = c.m_CameraFile.SensorHeight;
    dc = c.m_nDarkCols, dr = c.m_nDarkRows;
    hostCal = c.m_bHostCal;
  }
  ~CurrentRun() {
    c.m_bHostCal = hostCal;
    c.m_CameraFile.SensorWidth = sw, c.m_CameraFile.SensorHeight = sh;
    c.m_nDarkCols = dc, c.m_nDarkRows = dr;
    std::memcpy(c.Active(), &saved, sizeof saved);
    c.CameraWriteSettings(c.Active());
    c.m_bCurCalAcquire = 0;
    c.m_bCalAcquire = 0;
    c.m_bPlusCal = 0;
  }
};

// The region mapped into the sensor geometry of the camera-held current mode.
void MapSensorGeometry(CKvnCamera& c, _CAMERA_SETTINGS& s) {
  const uint32_t t = c.Type(), sub = c.SubModel();
  uint32_t x = s.RoiX, y = s.RoiY, w = s.RoiWidth, h = s.RoiHeight;
  if (t == 10 || t == 19 || t == 28) {
    if (w == 1024) w = 1016;
    if (h == 1024) h = 1016;
    c.m_CameraFile.SensorWidth = c.m_CameraFile.SensorHeight = 1016;
    c.m_nDarkRows = 8;
  } else if ((t == 9 && (sub == 1 || sub == 2)) || ((t == 18 || t == 27) && sub > 2)) {
    KaSResizedToRealROI(s.RoiX, s.RoiY, s.RoiWidth, s.RoiHeight, x, y, w, h);
    c.m_nDarkCols = 32;
  } else if (t == 22 || t == 23) {
    KeIndexToRealROI(s.HdRoi, s.HdZoom, s.HdZoomX, s.HdZoomY, x, y, w, h);
  } else if (t == 24 || t == 25 || t == 32) {
    KfIndexToRealROI(s.HdRoi, s.HdZoom, s.HdZoomX, s.HdZoomY, x, y, w, h);
  } else if (t == 21) {
    KdResizedToRealROI(c.NewDesign() ? 1 : 0, 0, s.RoiWidth, s.RoiHeight, x, y, w, h);
  } else if (t == 9 && sub == 3) {
    KaIndexToRealROI(s.HdRoi, x, y, w, h);
  } else if ((t == 9 && sub == 0) || ((t == 18 || t == 27) && sub <= 2)) {
    if (s.HdRoi == 2) KaIndexToRealROI(2, x, y, w, h);
  } else if (t == 11 || t == 20 || (t == 29 && sub == 0)) {
    if (s.HdRoi > 1) PcIndexToRealROI(s.HdRoi, x, y, w, h);
  } else if (t == 29) {
    if (s.HdRoi >= 2) UcIndexToRealROI(s.HdRoi, x, y, w, h);
    else UcResizedToRealROI(s.RoiX, s.RoiY, s.RoiWidth, s.RoiHeight, x, y, w, h);
  } else if (t == 26 || t == 30) {
    if (s.HdRoi >= 2) KhIndexToRealROI(s.HdRoi, x, y, w, h);
    else KhResizedToRealROI(s.RoiX, s.RoiY, s.RoiWidth, s.RoiHeight, x, y, w, h);
    h += c.m_nDarkRows;
  }
  s.RoiX = x, s.RoiY = y, s.RoiWidth = w, s.RoiHeight = h;
}

// Common preparation of both acquisitions after the refusals; settings as the run takes them.
void PrepareCurrent(CKvnCamera& c, bool psc, bool held) {
  _CAMERA_SETTINGS& s = *c.Active();
  const uint32_t t = c.Type();
  if (held) {
    c.m_bCurCalAcquire = 1;
    s.CameraOptions &= ~((1u << 19) | (1u << 31));
    if (s.Gain != 0) c.m_bWriteDACs = 1;
    s.Gain = 0;
    c.m_bHostCal = 1;
    MapSensorGeometry(c, s);
  }
  ApplyCalibrationFormat(c, s);
  const bool keepRoi = In(t, 9, 32) && !((t == 10 || t == 19) && !c.NewDesign() && c.VendorOption() >= 2);
  if (!keepRoi) {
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

// Refusals before anything changes: 0 when the run may go on.
ZR_ERROR CurrentPrecheck(const CKvnCamera& c) {
  if (c.NewDesign() && !c.m_bHostCal && c.CfwVersion() <= 129) return ZR_ERROR_NOT_SUPPORTED;
  return ZR_ERROR_NONE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Background
// ---------------------------------------------------------------------------

int CKvnCamera::AcquireCurrentBkg(ZR_PROGRESS_CALLBACK, void*) {
  if (const ZR_ERROR e = CurrentPrecheck(*this)) return e;
  const uint64_t N = uint64_t{SensorWidth()} * SensorHeight();
  if (N == 0 || 4 * N > kMaxCalFrameBytes) return ZR_ERROR_ACQUISITION;
  std::unique_ptr<uint32_t[]> acc(new (std::nothrow) uint32_t[N]());
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[2 * N]);
  if (!acc || !scratch) return ZR_ERROR_ACQUISITION;
  const uint32_t t = Type(), sub = SubModel();
  const bool held = HeldCurrentMode(*this);
  const uint64_t F = CalNoiseFrameBytes();

  ZR_ERROR result = ZR_ERROR_NONE;
  uint32_t frames = 0, bps = 2;
  {
    CurrentRun run(*this);
    CameraWait(10);
    PrepareCurrent(*this, false, held);
    _CAMERA_SETTINGS& s = *Active();
    // Settings the camera did not take (port lock not had: 11, refused: 10) would give a
    // background of other conditions: the run ends with that failure, the slots as they were.
    if (const int e = CameraWriteSettings(&s); e != ZR_ERROR_NONE) return e;
    CalSleep(60);

    uint32_t w = s.RoiWidth, h = s.RoiHeight;
    const uint32_t R = ComputeReadOutSteps(h + m_CameraFile.ExtraRows, m_CameraFile.RowClocks, StepClocks());
    const bool two = (s.AcqFlags & ZR_ACQ_TWO_EXP) != 0;
    const bool kPath = KPath(*this), pPath = PFamily(t) && !NewDesign();
    const bool bType = BackgroundGainType(t, sub);
    const bool overlap = s.PeriodSteps <= R + s.ExposureSteps;
    // Announced steps.
    uint32_t T = two ? 32 : 16;
    if (NewerType(t)) {
      T = (bType && s.NoiseDkCol) ? (two ? 96 : 64) : (two ? 64 : 32);
      if (m_nStdDevPerc) T += 32;
    } else if (t == 2 || ((t == 3 || t == 6) && overlap)) {
      T *= 2;
    }
    m_nCalStep = 1;
    m_nCalSteps = T + 1;
    CallbackProgress();

    uint64_t P = uint64_t{w} * h;
    if (t == 21) {
      uint32_t rw = 0, rh = 0;
      KdResizedToRealSize(NewDesign() ? 1 : 0, m_bHostCal ? 1 : 0, w, h, rw, rh);
      w = rw, h = rh, P = uint64_t{rw} * rh;
    }
    const uint32_t curW = w, curRows = h / (s.Plus + 1);
    const bool eight = !kPath && !pPath && t != 1;          // 8-bit slots of the older paths
    const bool times4 = t == 10 && !NewDesign();            // 8-bit samples into 16-bit slots
    bps = eight ? 1 : 2;
    if (P == 0 || P > N || P * bps > F) return ZR_ERROR_ARGUMENT;

    const uint64_t fb = ((uint64_t{s.RoiWidth} + m_nDarkCols) * s.PixDepth * (uint64_t{s.RoiHeight} + m_nDarkRows) + 7) >> 3;
    std::vector<uint64_t> list;
    ZR_ERROR failure = ZR_ERROR_NONE;
    // New frames by slot, stored into the slots once everything succeeded.
    std::vector<std::vector<uint16_t>> out(6);
    auto read = [&](uint64_t address, bool others) -> bool {
      int r;
      if (pPath) r = CameraReadDataP(&m_CameraFile, address, scratch.get(), -1, 0, 0, 0, 5000, 0, 2 * N);
      else if (others) r = CameraReadDataOthers(&m_CameraFile, address, scratch.get(), -1, 0, 0, 0, 2 * N);
      else r = CameraReadData(&m_CameraFile, address, scratch.get(), -1, 0, 0, 0, 5000, 0, 2 * N);
      if (r != ZR_ERROR_NONE) failure = static_cast<ZR_ERROR>(r);
      return r == ZR_ERROR_NONE;
    };
    auto add = [&]() {
      if (eight || times4)
        for (uint64_t i = 0; i < P; ++i) acc[i] += uint32_t(scratch[i]) * (times4 ? 4 : 1);
      else
        for (uint64_t i = 0; i < P; ++i) acc[i] += reinterpret_cast<const uint16_t*>(scratch.get())[i];
    };
    // Sums count frames at the addresses addr(0..count-1) into slot; false on an abort or failure.
    auto pass = [&](uint32_t count, uint32_t shift, int slot, const std::function<uint64_t(uint32_t)>& addr,
                    bool others = false) -> bool {
      std::fill(acc.get(), acc.get() + P, 0u);
      for (uint32_t j = 0; j < count; ++j) {
        if (m_bAbortCal || !read(addr(j), others)) return false;
        add();
        CallbackProgress();
      }
      if (slot >= 0) {
        out[slot].resize(P);
        for (uint64_t i = 0; i < P; ++i) out[slot][i] = uint16_t(acc[i] >> shift);
      }
      return true;
    };
    auto record = [&](uint32_t n, uint32_t waitMs, bool grab) -> ZR_ERROR {
      if (grab && m_pPort) m_pPort->OpenGrab(n, 0, 0);
      ZR_ERROR r = CameraRecord(&m_CameraFile, 0, n, 0, 0);
      if (r == ZR_ERROR_NONE) r = CameraWait(waitMs);
      if (n > 0) CalSleep(60);
      if (grab && m_pPort) m_pPort->CloseGrab(0);
      return r;
    };
    auto end = [&](bool ok) -> ZR_ERROR { return m_bAbortCal ? ZR_ERROR_ABORTED : ok ? ZR_ERROR_NONE : failure; };

    const uint64_t Pf = uint64_t{s.RoiWidth} * s.RoiHeight;  // pixel address unit of the older readers
    bool ok = true;
    if (t == 1) {
      if ((result = record(42, 6000, false)) != ZR_ERROR_NONE) return result;
      ok = pass(16, 4, 0, [&](uint32_t j) { return 2 * (uint64_t{j} + 1) * Pf; });
      frames = 1;
    } else if (t == 4 || t == 8) {
      if ((result = record(42, 10000, t == 8)) != ZR_ERROR_NONE) return result;
      auto at = [&](uint32_t f) { return t == 8 ? uint64_t{f} : f * Pf; };
      ok = pass(16, 4, 0, [&](uint32_t j) { return at(10 + 2 * j); });
      if (ok && two) ok = pass(16, 4, 1, [&](uint32_t j) { return at(11 + 2 * j); });
      frames = 2;
    } else if (kPath) {
      auto at = [&](uint32_t first) { return [=](uint32_t j) { return (uint64_t{first} + 2 * j) * fb; }; };
      if (bType && s.NoiseDkCol) {
        s.NoiseDkCol = 0;
        if (const int e = CameraWriteSettings(&s); e != ZR_ERROR_NONE) return e;
        record(80, 10000, false);  // its result is not kept: the main recording's counts
        if (!pass(32, 5, 0, at(8))) return end(false);
        ComputeBackgroundGain(out[0].data(), P);
        s.NoiseDkCol = 1;
        if (const int e = CameraWriteSettings(&s); e != ZR_ERROR_NONE) return e;
      }
      if ((result = record(80, 10000, false)) != ZR_ERROR_NONE) return result;
      ok = pass(32, 5, 0, at(8));
      if (ok && m_nStdDevPerc) {
        CWTrace::Trace(CameraId(), 0, "Std Dev Perc = %d", m_nStdDevPerc);
        const std::vector<uint16_t> mean = out[0];
        std::vector<uint64_t> sq(P, 0);
        for (uint32_t j = 0; j < 32 && ok; ++j) {
          if (m_bAbortCal || !read((8 + 2 * uint64_t{j}) * fb, false)) {
            ok = false;
            break;
          }
          const uint16_t* p = reinterpret_cast<const uint16_t*>(scratch.get());
          for (uint64_t i = 0; i < P; ++i) {
            const int64_t d = int64_t(times4 ? scratch[i] * 4 : p[i]) - mean[i];
            sq[i] += uint64_t(d * d);
          }
          CallbackProgress();
        }
        for (uint64_t i = 0; ok && i < P; ++i) {
          const int64_t sd = int64_t(std::sqrt(double(sq[i]) / 32.0) + 0.5);
          const int64_t d = int64_t(m_nStdDevPerc) * sd / 100;
          out[0][i] = d < mean[i] ? uint16_t(mean[i] - d) : 0;
        }
      }
      if (ok && bType && !s.NoiseDkCol) ComputeBackgroundGain(out[0].data(), P);
      if (ok && two) ok = pass(32, 5, 1, at(9));
      frames = 2;
    } else if (pPath) {
      if ((result = record(80, 10000, false)) != ZR_ERROR_NONE) return result;
      list.assign(81, 0);
      if ((result = GetAddressList(0, 81, list.data(), 0)) != ZR_ERROR_NONE) return result;
      ok = pass(32, 5, 0, [&](uint32_t j) { return list[8 + 2 * j]; });
      if (ok && two) ok = pass(32, 5, 1, [&](uint32_t j) { return list[9 + 2 * j]; });
      frames = 2;
    } else {
      // The older path: a sequence into slot b (b + 1 its second exposure), and single grabs
      // into slots 0 and 1 for type 2 or when the frames overlap the read-out.
      const bool grab = In(t, 6, 8);
      const uint32_t b = t == 2 ? (overlap ? 4 : 2) : (overlap ? 2 : 0);
      auto at = [&](uint32_t f) { return grab ? uint64_t{f} : f * Pf; };
      if ((result = record(42, 10000, grab)) != ZR_ERROR_NONE) return result;
      ok = pass(16, 4, int(b), [&](uint32_t j) { return at(10 + 2 * j); });
      if (ok && two) ok = pass(16, 4, int(b + 1), [&](uint32_t j) { return at(11 + 2 * j); }, true);
      if (ok && (t == 2 || b == 2)) {
        for (int second = 0; ok && second < (two ? 2 : 1); ++second) {
          std::fill(acc.get(), acc.get() + P, 0u);
          for (uint32_t j = 0; j < 16 && ok; ++j) {
            if (m_bAbortCal) {
              ok = false;
              break;
            }
            if (record(0, 1000, false) != ZR_ERROR_NONE) continue;  // a failed grab is left out
            ok = read(second ? (grab ? 1 : Pf) : 0, false);
            if (!ok) break;
            add();
            CallbackProgress();
          }
          if (ok) {
            out[second].resize(P);
            for (uint64_t i = 0; i < P; ++i) out[second][i] = uint16_t(acc[i] >> 4);
          }
        }
      }
      frames = t == 2 ? 6 : 4;
    }
    if (!ok) return end(false);
    // Slots the model does not keep are not written.
    for (uint32_t k = 0; k < 6; ++k) {
      if (out[k].empty() || !m_apCurBkg[k]) continue;
      if (bps == 1)
        for (uint64_t i = 0; i < P; ++i) m_apCurBkg[k][i] = uint8_t(out[k][i]);
      else
        std::memcpy(m_apCurBkg[k], out[k].data(), P * 2);
    }
    m_nCurBkgWidth = curW;
    m_nCurBkgRows = curRows;
  }
  // Saved (and sent to the camera) after the operator's settings are back.
  return SaveCurrentSet(DIR_CUR_BKG, bps, frames);
}

// ---------------------------------------------------------------------------
// Sensitivity frame
// ---------------------------------------------------------------------------

int CKvnCamera::AcquireCurrentPSC(ZR_PROGRESS_CALLBACK, void*) {
  if (const ZR_ERROR e = CurrentPrecheck(*this)) return e;
  m_bAbortCal = 0;
  const uint32_t t = Type();
  const uint64_t N = uint64_t{SensorWidth()} * SensorHeight();
  if (N == 0 || 2 * N > kMaxCalFrameBytes) return ZR_ERROR_ACQUISITION;
  std::unique_ptr<uint16_t[]> avg(new (std::nothrow) uint16_t[N]());
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[2 * N]);
  if (!avg || !scratch) return ZR_ERROR_ACQUISITION;
  if (!m_pCurPSC) return ZR_ERROR_NOT_SUPPORTED;
  const bool held = HeldCurrentMode(*this);
  m_nCalStep = 1;
  m_nCalSteps = (t == 4 || t == 8 || NewerType(t)) ? 32 : In(t, 12, 17) ? 64 : 16;
  if (In(t, 12, 17)) {
    EraseMemory();
    CalSleep(200);
  }
  uint32_t w = 0, rows = 0;
  {
    CurrentRun run(*this);
    CameraWait(10);
    PrepareCurrent(*this, true, held);
    _CAMERA_SETTINGS& s = *Active();
    w = s.RoiWidth, rows = s.RoiHeight / (s.Plus + 1);
    if (t == 21) {
      // The reader delivers the region at its real size (as for the background): the frame is
      // averaged, kept and applied at that size, so the gains line up with the pixels they lift.
      uint32_t rw = 0, rh = 0;
      KdResizedToRealSize(NewDesign() ? 1 : 0, m_bHostCal ? 1 : 0, s.RoiWidth, s.RoiHeight, rw, rh);
      w = rw, rows = rh / (s.Plus + 1);
    }
    const uint64_t P = uint64_t{w} * rows;
    if (P == 0 || P > CalCoeffFrameElements() || P > N) return ZR_ERROR_ARGUMENT;
    // Settings the camera did not take: no frame of other conditions becomes the gains.
    if (const int e = CameraWriteSettings(&s); e != ZR_ERROR_NONE) return e;
    CalSleep(60);
    uint32_t shift = 4, depth = t == 1 ? 10 : 8;
    if (NewerType(t)) shift = 5, depth = t == 21 ? 12 : (t == 10 && !NewDesign()) ? 8 : 10;
    else if (t == 4 || t == 8) shift = 5, depth = 8;
    else if (In(t, 12, 17)) shift = 6, depth = 8;
    if (In(t, 12, 17)) EnableRawMode(5, 1, 0);
    const ZR_ERROR r = AcquireAndAverage2(scratch.get(), 2 * N, avg.get(), shift, P, depth);
    if (In(t, 12, 17)) EnableRawMode(4, 1, 0);
    if (r != ZR_ERROR_NONE) return r;  // the current sensitivity frame stays as it was
    if (m_bAbortCal) return ZR_ERROR_ABORTED;
    ComputeCoefficients(avg.get(), m_pCurPSC, w, rows, ColourSensor() ? 1 : 0);
    if (In(t, 12, 17)) EraseMemory();
  }
  m_nCurBkgWidth = w;
  m_nCurBkgRows = rows;
  return SaveCurrentSet(DIR_CUR_PSC, 2, 1);
}
