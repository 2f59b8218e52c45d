// Calibration buffers of the camera object and the dark-frame (noise-reduction) calibration:
// buffer sizes per model, allocation at open, the multi-point tables, the operation dispatch,
// progress / notification / abort machinery shared by every calibration run, and the dark-frame
// acquisition of the newer families.
//
// Sizes are computed in 64 bits and checked against a ceiling before anything is allocated;
// every slot index is checked against the slot array and against what was allocated (a missing
// slot is skipped, never written). Frames are read into a scratch frame, never straight into a
// slot, so a point whose recording or reads fail leaves its slot as it was.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "CalFile.h"
#include "Geometry.h"
#include "Rates.h"
#include "Services.h"
#include "WPort.h"
#include "WTrace.h"
#include "ZrCalibrateInt.h"
#include "ZrCamera.h"
#include "libzros.h"

namespace zrcal {

bool In(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

uint8_t* NewZeroed(uint64_t bytes) {
  if (bytes == 0 || bytes > kMaxCalFrameBytes) return nullptr;
  uint8_t* p = new (std::nothrow) uint8_t[bytes];
  if (p) std::memset(p, 0, size_t(bytes));
  return p;
}

uint16_t* NewPreset1024(uint64_t elements) {
  if (elements == 0 || elements * 2 > kMaxCalFrameBytes) return nullptr;
  uint16_t* p = new (std::nothrow) uint16_t[elements];
  if (p) std::fill(p, p + elements, uint16_t{1024});
  return p;
}

uint64_t RoundUp(uint64_t v, uint64_t unit) { return (v + unit - 1) / unit * unit; }

bool NewerType(uint32_t t) { return In(t, 9, 11) || In(t, 18, 32); }

}  // namespace zrcal

using namespace zrcal;

// ---------------------------------------------------------------------------
// Sizes
// ---------------------------------------------------------------------------

uint64_t CKvnCamera::CalNoiseFrameBytes() const {
  const uint32_t t = Type();
  const uint64_t n = uint64_t{SensorWidth()} * SensorHeight();
  uint64_t f = 0;
  if (In(t, 2, 6) || t == 8 || In(t, 12, 17)) f = n;
  else if (t == 1 || t == 9 || t == 10 || In(t, 18, 32)) f = 2 * n;
  else if (t == 11) f = VendorOption() == 0 ? 8128512u : 8073216u;
  if (LinkType() > 2) f = RoundUp(f, 4096);
  return f;
}

uint64_t CKvnCamera::CalCoeffFrameElements() const {
  const uint32_t t = Type();
  const uint64_t n = uint64_t{SensorWidth()} * SensorHeight();
  uint64_t e = 0;
  if (In(t, 2, 6) || t == 8 || In(t, 12, 17) || t == 1 || t == 9 || t == 10 || In(t, 18, 32)) e = n;
  else if (t == 11) e = VendorOption() == 0 ? 4064256u : 4036608u;
  if (LinkType() > 2) e = RoundUp(e, 4096);
  return e;
}

bool CKvnCamera_CameraHeldCal(const CKvnCamera& c) { return c.NewDesign() && !c.m_bHostCal; }

// ---------------------------------------------------------------------------
// Allocation
// ---------------------------------------------------------------------------

namespace {

void FreeArray(auto& array) {
  for (auto& p : array) {
    delete[] p;
    p = nullptr;
  }
}

uint32_t CurBkgSlots(uint32_t t) {
  if (t == 2) return 6;
  if (t == 1 || In(t, 12, 17)) return 1;
  if (t == 4 || t == 8 || In(t, 9, 11) || In(t, 18, 32)) return 2;
  return 4;
}

}  // namespace

int CKvnCamera::AllocCalibrationBuffers() {
  const uint32_t t = Type();
  const bool held = CKvnCamera_CameraHeldCal(*this);
  const bool stored = LinkType() > 2;
  const bool plus = SupportPlusCalibration(t, NewDesign() ? 1 : 0) != 0;
  const uint64_t F = CalNoiseFrameBytes();
  const uint64_t E = CalCoeffFrameElements();
  const uint64_t N = uint64_t{SensorWidth()} * SensorHeight();
  auto fail = [&] {
    FreeArray(m_apNoise);
    FreeArray(m_apNoisePlus);
    FreeArray(m_apCoeff);
    FreeArray(m_apCurBkg);
    FreeArray(m_apADCOffset);
    FreeArray(m_apMultiCoeff);
    FreeArray(m_apMultiRef);
    delete[] m_pCurPSC;
    m_pCurPSC = nullptr;
    m_pDarkInUse = nullptr;
    m_pPSCInUse = nullptr;
    SetMultiPointLoaded(false);
    return 0;
  };
  // Release whatever an earlier open left.
  fail();
  InitCalibrationTables();

  // Type 21 keeps one frame per predefined region on camera links.
  std::vector<uint32_t> kdSizes;
  if (t == 21 && !stored) {
    kdSizes.assign(KdROISizeArrayLength(NewDesign() ? 1 : 0), 0);
    if (!KdInitROISizeArray(NewDesign() ? 1 : 0, kdSizes)) kdSizes.clear();
  }
  auto frameBytes = [&](uint32_t i) -> uint64_t {
    if (!kdSizes.empty()) return i < kdSizes.size() ? kdSizes[i] : 0;
    return F;
  };

  // Noise frames.
  uint32_t k = 0;
  if (!held)
    k = stored ? 1
               : NoiseFramesNr(t, Revision(), GigaEthernet() ? 1 : 0, VendorOption(), SubModel(),
                               NewDesign() ? 1 : 0, CfwVersion());
  k = std::min<uint32_t>(k, 128);
  if (F == 0 && kdSizes.empty()) k = 0;  // a model without a defined frame size keeps none
  for (uint32_t i = 0; i < k; ++i) {
    const uint64_t b = frameBytes(i);
    if (b == 0) continue;
    if (!(m_apNoise[i] = NewZeroed(b))) return fail();
    if (plus && !(m_apNoisePlus[i] = NewZeroed(b / 2))) return fail();
  }
  m_pDarkInUse = m_apNoise[0];
  // Frames the calibration file holds replace the presets, each bounded by its buffer; on a
  // stored-data link the port fills them instead (below).
  const uint32_t serial = m_EnumItem.SerialNumber;
  const bool fromFile = !stored && !held;
  if (fromFile && k > 0 && F <= 0xFFFFFFFFu) {
    std::vector<uint32_t> sizes(kdSizes.begin(), kdSizes.begin() + std::min<size_t>(kdSizes.size(), k));
    ReadCamCfgFile(serial, t, DIR_NOISE, reinterpret_cast<uint16_t**>(m_apNoise), k, uint32_t(F),
                   sizes.empty() ? nullptr : sizes.data());
    if (plus)
      ReadCamCfgFile(serial, t, DIR_NOISE_PLUS, reinterpret_cast<uint16_t**>(m_apNoisePlus), k, uint32_t(F / 2),
                     nullptr);
  }

  // Current-conditions background frames.
  m_nCurBkgWidth = m_nCurBkgRows = 0;
  const bool curAllowed = !stored && !(held && CfwVersion() < 130) && F > 0;
  if (curAllowed) {
    const uint32_t slots = CurBkgSlots(t);
    for (uint32_t i = 0; i < slots; ++i)
      if (!(m_apCurBkg[i] = NewZeroed(F))) return fail();
    uint32_t w = 0, r = 0;
    if (ReadCurCfgFile(serial, t, DIR_CUR_BKG, &w, &r, reinterpret_cast<uint16_t**>(m_apCurBkg), slots, F) == 1) {
      // A geometry the frames cannot hold is not taken (the readers size their use by it).
      if (uint64_t{w} * r <= N) {
        m_nCurBkgWidth = w;
        m_nCurBkgRows = r;
      } else {
        for (uint32_t i = 0; i < slots; ++i) std::memset(m_apCurBkg[i], 0, size_t(F));
      }
    }
  }

  // Coefficient frames.
  uint32_t h = 0;
  if (LinkType() == 3) h = 1;
  else if (!held) h = CoeffFramesNr(t, Revision(), VendorOption(), CfwVersion(), SubModel());
  if (stored && h) h = 1;
  if (E == 0 && kdSizes.empty()) h = 0;
  h = std::min<uint32_t>(h, 64);
  for (uint32_t i = 0; i < h; ++i) {
    const uint64_t el = kdSizes.empty() ? E : frameBytes(i) / 2;
    if (el == 0) continue;
    if (!(m_apCoeff[i] = NewPreset1024(el))) return fail();
  }
  if (fromFile && h > 0 && 2 * E <= 0xFFFFFFFFu) {
    std::vector<uint32_t> sizes(kdSizes.begin(), kdSizes.begin() + std::min<size_t>(kdSizes.size(), h));
    ReadCamCfgFile(serial, t, DIR_COEFF, m_apCoeff, h, uint32_t(2 * E), sizes.empty() ? nullptr : sizes.data());
  }
  if (plus && h) {
    for (uint32_t i = 0; i < h; ++i)
      if (!(m_apCoeff[h + i] = NewPreset1024(std::max<uint64_t>(E / 2, 1)))) return fail();
    if (fromFile && E >= 2 && E <= 0xFFFFFFFFu)
      ReadCamCfgFile(serial, t, DIR_COEFF_PLUS, &m_apCoeff[h], h, uint32_t(E / 2 * 2), nullptr);
  }
  m_pPSCInUse = m_apCoeff[0];

  // Current-conditions PSC frame.
  if (curAllowed && E > 0) {
    if (!(m_pCurPSC = NewPreset1024(E))) return fail();
    ReadCurCfgFile(serial, t, DIR_CUR_PSC, nullptr, nullptr, &m_pCurPSC, 1, 2 * E);
  }

  // Multi-point tables: from the file when it holds them (type 21: its per-region frames are
  // the noise section); on a stored-data link for a model with levels, filled by the port.
  SetMultiPointLoaded(false);
  if (fromFile) {
    SetMultiPointLoaded(t == 21 ? FindDirectoryID(serial, DIR_NOISE) != 0
                                : (FindDirectoryID(serial, DIR_MULTI_COEFF) ||
                                   FindDirectoryID(serial, DIR_MULTI_COEFF_PLUS)));
    if (m_bMultiPSC && !AllocAndResetMultiPSCBuffers(1, 0, 0)) return fail();
  } else if (!held && stored && MultiPointPSCNr(t, SubModel(), NewDesign() ? 1 : 0, CfwVersion()) != 0) {
    SetMultiPointLoaded(true);
    if (!AllocAndResetMultiPSCBuffers(1, 0, 1)) return fail();
  }

  // Cached ADC-offset sets (Open decides from the first set whether they are used).
  if (!stored) {
    const uint32_t c = std::min<uint32_t>(ADCOffsetsNr(t), 16);
    const uint64_t setBytes = uint64_t{SensorWidth()} * (t == 2 ? 2 : 1);
    for (uint32_t i = 0; i < c; ++i)
      if (!(m_apADCOffset[i] = NewZeroed(setBytes))) return fail();
    if (c > 0 && setBytes <= 0xFFFFFFFFu) ReadCamCfgADCOffset(serial, t, m_apADCOffset, c, uint32_t(setBytes));
  }

  // Stored-data link: the port fills the frames from the recording's calibration data. The
  // lengths asked for never exceed the frames allocated above.
  if (stored && !held && m_pPort && m_apNoise[0]) {
    const uint64_t fr = RoundUp(F, 4096);
    uint32_t read = 0;  // the port's result: 0 read, else failed
    if (m_bMultiPSC) {
      const uint64_t em = RoundUp(N, 4096);
      const uint64_t coefBytes = std::min<uint64_t>(RoundUp(2 * N, 8192), 4 * em);
      read = m_pPort->ReadBkgAndPSCBuffers(m_apNoise[0], m_apMultiRef[0], m_apMultiRef[1], uint32_t(fr),
                                           m_apMultiCoeff[0], m_apMultiCoeff[1], m_apMultiCoeff[2],
                                           uint32_t(coefBytes));
    } else {
      const uint64_t want = In(t, 1, 8) ? 2 * fr : fr;
      const uint64_t coefBytes = m_apCoeff[0] ? std::min<uint64_t>(want, 2 * E) / 4096 * 4096 : 0;
      read = m_pPort->ReadBkgAndPSCBuffers(m_apNoise[0], nullptr, nullptr, uint32_t(fr), m_apCoeff[0], nullptr,
                                           nullptr, uint32_t(coefBytes));
    }
    // The recording opens all the same, with neutral corrections; the trace says why.
    if (read != 0) {
      CWTrace::Trace(m_EnumItem.CameraID, 1,
                     "ERR: calibration data of the recording could not be read; frames are not corrected");
    }
  }
  return 1;
}

int CKvnCamera::AllocAndResetMultiPSCBuffers(int allocate, int alternate, int fromCamera) {
  const uint32_t t = Type();
  uint32_t n = MultiPointPSCNr(t, SubModel(), NewDesign() ? 1 : 0, CfwVersion());
  if (t == 21) return 1;
  n = std::min<uint32_t>(n, 10);
  uint64_t em = uint64_t{SensorWidth()} * SensorHeight();
  if (fromCamera && n > 0) {
    em = RoundUp(em, 4096);
    n = 1;
  }
  if (em == 0 || 4 * em > kMaxCalFrameBytes) return 0;
  for (uint32_t i = 0; i < 3 * n; ++i) {
    if (allocate) {
      delete[] m_apMultiCoeff[i];
      m_apMultiCoeff[i] = new (std::nothrow) float[em];
      delete[] m_apMultiRef[i];
      m_apMultiRef[i] = new (std::nothrow) uint16_t[em];
      if (!m_apMultiCoeff[i] || !m_apMultiRef[i]) return 0;
    }
    if (m_apMultiCoeff[i]) std::fill(m_apMultiCoeff[i], m_apMultiCoeff[i] + em, 1.0f);
    if (m_apMultiRef[i]) std::fill(m_apMultiRef[i], m_apMultiRef[i] + em, uint16_t{0});
  }
  if (fromCamera || n == 0 || LinkType() > 2) return 1;
  // The levels the file holds; coefficients only when their references are there. Plus-set
  // items are half as long.
  const uint32_t serial = m_EnumItem.SerialNumber;
  if (2 * em > 0xFFFFFFFFu / 2) return 1;
  const uint32_t ref = alternate ? DIR_MULTI_REF_PLUS : DIR_MULTI_REF;
  const uint32_t coef = alternate ? DIR_MULTI_COEFF_PLUS : DIR_MULTI_COEFF;
  const uint32_t refBytes = uint32_t(alternate ? em : 2 * em);
  if (ReadCamCfgFile(serial, t, ref, m_apMultiRef, 2 * n, refBytes, nullptr))
    ReadCamCfgFile(serial, t, coef, reinterpret_cast<uint16_t**>(m_apMultiCoeff), 3 * n, 2 * refBytes, nullptr);
  return 1;
}

// ---------------------------------------------------------------------------
// Shared machinery
// ---------------------------------------------------------------------------

void CKvnCamera::CalSleep(uint32_t ms) {
  if (m_pfnCalSleep) m_pfnCalSleep(m_pCalSleepUser, ms);
  else OS_ThreadSleep(ms);
}

void CKvnCamera::CallbackProgress() {
  if (m_pfnCalProgress) m_pfnCalProgress(m_pCalProgressUser, m_nCalStep, m_nCalSteps);
  ++m_nCalStep;
}

void CKvnCamera::CallbackEx(int operation, int point, int single, uint32_t frames, uint32_t value) {
  if (!m_pfnNotifyEx) return;
  const _CAMERA_SETTINGS& s = *Active();
  uint32_t v[10] = {};
  v[0] = (Steps2NS(ClockHz(), StepClocks(), s.ExposureSteps) + 500) / 1000;
  v[1] = (Steps2NS(ClockHz(), StepClocks(), s.PeriodSteps) + 500) / 1000;
  v[2] = ((s.PixGain << 8) & 0xFFFFu) + (s.Gain & 0xFFu) + ((s.AcqFlags & ZR_ACQ_TWO_EXP) ? (1u << 19) : 0u);
  v[3] = frames;
  v[4] = (uint32_t(operation) & 0xFFu) + ((uint32_t(single) << 8) & 0xFFFFu) + (uint32_t(point) << 16);
  v[5] = value;
  v[6] = (s.RoiHeight << 16) + (s.RoiWidth & 0xFFFFu);
  m_pfnNotifyEx(m_pNotifyExUser, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
}

ZR_ERROR CKvnCamera::SetNotificationCallbackEx(ZR_NOTIFICATION_CALLBACK_EX callback, void* ctx) {
  m_pfnNotifyEx = callback;
  m_pNotifyExUser = ctx;
  return ZR_ERROR_NONE;
}

ZR_ERROR CKvnCamera::AbortNoiseReductionOperation() {
  m_bAbortCal = 1;
  return ZR_ERROR_NONE;
}

ZR_ERROR CKvnCamera::CalibrateNoiseReduction(ZR_PROGRESS_CALLBACK progress, void* ctx) {
  return CalibrateNoiseReduction(progress, ctx, 0);
}

ZR_ERROR CKvnCamera::CalibrateNoiseReduction(ZR_PROGRESS_CALLBACK progress, void* ctx, uint32_t type) {
  m_pfnCalProgress = progress;
  m_pCalProgressUser = ctx;
  m_bAbortCal = 0;
  switch (type) {
    case 0:
    case 200: {
      // A camera that holds its own calibration keeps no noise frames to fill.
      if (CKvnCamera_CameraHeldCal(*this)) return ZR_ERROR_NOT_SUPPORTED;
      const ZR_ERROR r = AcquireNoiseData();
      // Only a complete set is saved; a set that could not be written is reported (1).
      if (type == 200 && r == ZR_ERROR_NONE && m_apNoise[0] && !SaveNoiseSet()) return ZR_ERROR_PORT;
      return r;
    }
    case 3: return static_cast<ZR_ERROR>(AcquireCurrentBkg(progress, ctx));
    case 4: return static_cast<ZR_ERROR>(AcquireCurrentPSC(progress, ctx));
    case 5: return ResetCurrentCal();
    default: return ZR_ERROR_ARGUMENT;
  }
}

// Calibration settings common to the acquisitions: output format and depth of the family,
// neutral image processing, no region offset.
void ApplyCalibrationFormat(CKvnCamera& c, _CAMERA_SETTINGS& s) {
  const uint32_t t = c.Type();
  if (t == 1 || t == 9 || t == 11 || In(t, 18, 32) || (t == 10 && c.NewDesign())) {
    s.ImgFormat = 1;
    s.PixDepth = t == 21 ? 12 : 10;
  } else {
    s.ImgFormat = 0;
    s.PixDepth = 8;
  }
}

// ---------------------------------------------------------------------------
// Dark-frame acquisition of the newer families
// ---------------------------------------------------------------------------

namespace {

// How the frames of a point are addressed in camera memory.
enum class Addr { Bytes, Pixels, Index, List };

// One point of a dark-frame procedure: the settings it records with, how it records and
// which frames it averages into which slot.
struct NoisePoint {
  uint32_t slot = 0;
  uint32_t periodSteps = 0, exposureSteps = 0;
  int gain = -1, pixGain = -1, dkCol = -1, twoExp = -1;  // -1: keep
  int point = 0, single = 0;                            // notification fields
  uint32_t notifyFrames = 0, value = 0;
  uint32_t frames = 48, waitMs = 3000;                  // recording (0 frames: one frame)
  uint32_t reads = 32, firstFrame = 8, step = 1;        // frames first, first + step, ...
  uint32_t singleRuns = 0;                              // > 0: that many one-frame recordings
  uint64_t singleAddress = 0;                           // read address of each one-frame run
  Addr addr = Addr::Bytes;
  uint32_t listCount = 0;                               // address list length (Addr::List)
  uint32_t openGrab = 0;                                // frame-grabber acquisition of that many frames
  uint32_t settleMs = 60, readSleepMs = 0, waitSleepMs = 60;
  bool testWait = true;                                 // false: the frames are read whatever the wait gave
  bool copyOnly = false;                                // the one frame read is the slot (no average)
  // Type 21: the region the point records and the period written after it (ns, 0: none).
  bool roi = false;
  uint32_t roiX = 0, roiY = 0, roiW = 0, roiH = 0, secondPeriodSteps = 0;
  // Type 11 with the vendor word: parameter writes of the point (ns), clock speed.
  int clockSpeed = -1;
  uint32_t preperiodNs = 0, periodNs = 0, exposureNs = 0;
};

struct NoisePlan {
  std::vector<NoisePoint> points;
  bool usesPlusSet = false;  // slots of the Plus set when m_bPlusCal
  uint32_t bitsRule = 0;     // K/P frame bits: 0 depth x W x H; 1 with dark columns x rows; 2 with both
  bool eightBitTimes4 = false;
  bool eightBit = false;     // 8-bit slots
  bool writeDacsAtEnd = false;
  bool clockSpeedAtEnd = false;
  bool defined = false;
};

}  // namespace

// The dark-frame procedure of the camera's family (empty for the families that acquire none).
static NoisePlan BuildNoisePlan(CKvnCamera& c, uint32_t k, uint32_t R) {
  const uint32_t t = c.Type(), sub = c.SubModel(), V = c.VendorOption();
  const bool nd = c.NewDesign(), plusSet = c.m_bPlusCal != 0;
  const uint32_t clk = c.ClockHz(), div = c.StepClocks();
  auto us = [&](uint32_t v) { return US2Steps(clk, div, v); };
  auto ns = [&](uint32_t v) { return NS2Steps(clk, div, v); };
  auto sub0 = [](uint32_t a, uint32_t b) { return a > b ? a - b : 0u; };
  NoisePlan plan;
  plan.defined = true;
  auto pt = [&](uint32_t slot, uint32_t p, uint32_t e) {
    NoisePoint x;
    x.slot = slot, x.periodSteps = p, x.exposureSteps = e;
    return x;
  };
  if (t == 1) {
    const bool old = c.Revision() <= 1;
    for (uint32_t g = 0; g < (old ? 1u : 4u); ++g)
      for (int n = 0; n < (old ? 1 : 2); ++n) {
        NoisePoint x = pt(old ? 0 : 2 * g + n, us(n ? 2000 : 10000), us(n ? 1500 : 200));
        x.gain = int(g), x.point = n, x.frames = 24, x.waitMs = 4000, x.reads = 16, x.firstFrame = 4;
        x.addr = Addr::Pixels;
        plan.points.push_back(x);
      }
  } else if (t == 2) {
    plan.eightBit = true;
    for (uint32_t g = 0; g < 4; ++g)
      for (int dbl = 0; dbl < 2; ++dbl) {
        const uint32_t base = (dbl ? 12 : 0) + 3 * g;
        NoisePoint a = pt(base, us(2000), us(190));
        a.gain = int(g), a.twoExp = dbl, a.single = 1, a.notifyFrames = 16, a.frames = 0, a.waitMs = 1000;
        a.reads = 16, a.singleRuns = 16, a.addr = Addr::Pixels, a.waitSleepMs = 0;
        a.singleAddress = dbl ? uint64_t{c.SensorWidth()} * c.SensorHeight() : 0;
        plan.points.push_back(a);
        for (int n = 0; n < 2; ++n) {
          NoisePoint b = pt(base + 1 + n, us(n ? (dbl ? 400 : 200) : 2000), us(190));
          b.gain = int(g), b.twoExp = dbl, b.point = n, b.frames = dbl ? 34 : 32, b.waitMs = 4000, b.reads = 16;
          b.firstFrame = dbl ? 3 : 12, b.step = dbl ? 2 : 1, b.addr = Addr::Pixels;
          plan.points.push_back(b);
        }
      }
  } else if (t == 3 || t == 5) {
    plan.eightBit = true;
    const uint32_t Ps = us(t == 3 ? 1250 : 1350);
    for (uint32_t p = 0; p < (c.GigaEthernet() ? 1u : 3u); ++p)
      for (uint32_t g = 0; g < 4; ++g)
        for (int dbl = 0; dbl < 2; ++dbl)
          for (int n = 0; n < 2; ++n) {
            NoisePoint x = n == 0 ? pt(0, us(40000), us(100)) : pt(0, dbl ? Ps + R : Ps, sub0(Ps, R / 2));
            x.slot = 16 * p + (dbl ? 8 : 0) + 2 * g + n;
            x.gain = int(g), x.pixGain = int(p), x.twoExp = dbl, x.point = n;
            x.frames = dbl ? 34 : 24, x.waitMs = dbl ? 4000 : 2000, x.reads = 16;
            x.firstFrame = dbl ? 3 : 4, x.step = dbl ? 2 : 1, x.addr = Addr::Pixels;
            plan.points.push_back(x);
          }
  } else if (t == 4) {
    plan.eightBit = true;
    for (uint32_t g = 0; g < 4; ++g)
      for (int n = 0; n < 2; ++n) {
        NoisePoint x = pt(2 * g + n, us(n ? 4000 : 5000), us(n ? 3995 : 500));
        x.gain = int(g), x.point = n, x.notifyFrames = 48, x.frames = 32, x.waitMs = 3000, x.reads = 16;
        x.firstFrame = 8, x.addr = Addr::Pixels, x.testWait = false, x.readSleepMs = 600;
        plan.points.push_back(x);
      }
  } else if (t == 6) {
    plan.eightBit = true;
    const uint32_t P = us(14400);
    for (uint32_t g = 0; g < 4; ++g)
      for (int n = 0; n < 2; ++n) {
        NoisePoint x = n == 0 ? pt(2 * g, us(40000), us(100)) : pt(2 * g + 1, P, sub0(P, R / 2));
        x.gain = int(g), x.twoExp = 0, x.point = n, x.frames = 24, x.waitMs = 2000, x.reads = 16, x.firstFrame = 4;
        x.addr = Addr::Index, x.openGrab = 24;
        plan.points.push_back(x);
      }
    NoisePoint prime = pt(8, us(40000), us(100));
    prime.gain = 0, prime.twoExp = 1, prime.frames = 2, prime.waitMs = 1000, prime.reads = 1, prime.firstFrame = 0;
    prime.addr = Addr::Index, prime.openGrab = 2, prime.waitSleepMs = 200, prime.readSleepMs = 200;
    prime.copyOnly = true;
    plan.points.push_back(prime);
    for (uint32_t g = 0; g < 4; ++g)
      for (int n = 0; n < 2; ++n) {
        NoisePoint x = n == 0 ? pt(8 + 2 * g, us(40000), us(100)) : pt(8 + 2 * g + 1, P + R, sub0(P, R / 2));
        x.gain = int(g), x.twoExp = 1, x.point = n, x.frames = 34, x.waitMs = 4000, x.reads = 16, x.firstFrame = 3;
        x.step = 2, x.addr = Addr::Index, x.openGrab = 34;
        plan.points.push_back(x);
      }
  } else if (t == 8) {
    plan.eightBit = true;
    plan.writeDacsAtEnd = true;
    for (uint32_t p = 0; p < 3; ++p)
      for (uint32_t g = 0; g < 4; ++g) {
        NoisePoint x = pt(4 * p + g, us(10000), us(50));
        x.gain = int(g), x.pixGain = int(p), x.frames = 64, x.waitMs = 5000, x.reads = 16, x.firstFrame = 8;
        x.addr = Addr::Index, x.openGrab = 64, x.testWait = false, x.waitSleepMs = 600, x.readSleepMs = 100;
        plan.points.push_back(x);
      }
  } else if ((t == 9 && sub == 0) || (t == 11 && V == 0)) {
    plan.usesPlusSet = true;
    const uint32_t gains = t == 9 ? (c.CfwVersion() < 112 ? 4 : 1) : 3;
    for (uint32_t g = 0; g < gains; ++g)
      for (int n = 0; n < 2; ++n) {
        uint32_t p, e;
        if (t == 9) {
          p = plusSet ? (n ? 500 : 1000) : (n ? 1000 : 2000);
          e = plusSet ? 450 : 900;
        } else {
          p = plusSet ? (n ? 1001 : 2500) : (n ? 2000 : 5000);
          e = 5;
        }
        NoisePoint x = pt(2 * g + uint32_t(n), us(p), us(e));
        x.gain = int(g), x.point = n;
        plan.points.push_back(x);
      }
    plan.bitsRule = t == 9 ? 0 : 1;
  } else if (t == 11) {
    // The vendor variant: periods per clock speed from the camera's own tables.
    plan.usesPlusSet = true;
    plan.writeDacsAtEnd = plan.clockSpeedAtEnd = true;
    plan.bitsRule = 1;
    const bool v130 = c.CfwVersion() >= 130;
    if (!v130 && sub == 1) {
      std::copy(std::begin(kPerKcD), std::end(kPerKcD), c.m_anPerKc);
      std::copy(std::begin(kPerKcDP), std::end(kPerKcDP), c.m_anPerKcP);
    } else if (v130) {
      std::copy(sub == 1 ? kPerKcx2N : kPerKcx1N, (sub == 1 ? kPerKcx2N : kPerKcx1N) + 2, c.m_anPerKc);
      std::copy(sub == 1 ? kPerKcx2P : kPerKcx1P, (sub == 1 ? kPerKcx2P : kPerKcx1P) + 2, c.m_anPerKcP);
    }
    const uint32_t* per = plusSet ? c.m_anPerKcP : c.m_anPerKc;
    for (uint32_t cs = 0; cs < (v130 ? 1u : 3u); ++cs)
      for (int n = 0; n < 2; ++n) {
        NoisePoint x;
        x.slot = v130 ? uint32_t(n) : 2 * cs + n;
        x.clockSpeed = v130 ? 1 + n : int(cs);
        x.preperiodNs = 10000000;
        x.exposureNs = v130 ? 100000 : (plusSet ? 200000 : 250000);
        x.periodNs = per[v130 ? n : 2 * cs + n];
        x.point = v130 ? 0 : n, x.frames = 48, x.waitMs = 4000, x.waitSleepMs = 0, x.firstFrame = 12;
        x.settleMs = 100;
        plan.points.push_back(x);
      }
  } else if (t == 10 || t == 22 || t == 24 || (t == 9 && (sub == 1 || sub == 2))) {
    plan.usesPlusSet = true;
    uint32_t P[5] = {1000, 667, 500, 333, 250};
    if (nd && c.CfwVersion() < 110) {
      const uint32_t a[5] = {625, 500, 370, 250, 186}, b[5] = {833, 625, 434, 285, 223},
                     d[5] = {1333, 833, 666, 444, 334};
      std::memcpy(P, clk >= 175000001u ? a : clk >= 135000001u ? b : d, sizeof P);
    } else if (nd) {
      const uint32_t a[5] = {1000, 1000, 500, 333, 250};
      std::memcpy(P, a, sizeof P);
    }
    const uint32_t pts = std::min<uint32_t>(k, 5);
    if (plusSet) {
      for (uint32_t i = 0; i < pts; ++i) P[i] /= 2;
      if (clk > 175000000u) P[4] = 94;
    }
    for (uint32_t i = 0; i < pts; ++i) plan.points.push_back(pt(i, us(P[i]), us(5)));
    plan.bitsRule = 2;
    plan.eightBitTimes4 = !nd;
  } else if ((t == 18 || t == 27) && sub <= 2 && nd) {
    plan.usesPlusSet = true;
    const bool fast = clk > 64999999u;
    const uint32_t per[2] = {fast ? 2000000u : 4000000u, fast ? 1000000u : 2000000u};
    const uint32_t exp = fast ? 900000u : 1800000u;
    const uint32_t d = plusSet ? 2 : 1;
    for (int n = 0; n < 2; ++n) {
      NoisePoint x = pt(uint32_t(n), ns(per[n] / d), ns(exp / d));
      x.point = n;
      plan.points.push_back(x);
    }
  } else if ((t == 20 || t == 29) && nd) {
    plan.usesPlusSet = true;
    plan.writeDacsAtEnd = true;
    plan.bitsRule = 1;
    static const uint32_t expPc[6] = {3073000, 3073000, 1000000, 1000000, 1000000, 1000000};
    static const uint32_t perPc[6] = {5000000, 3076923, 5000000, 1562500, 5000000, 1369863};
    static const uint32_t expPcP[6] = {1535000, 1535000, 778000, 778000, 684000, 684000};
    static const uint32_t perPcP[6] = {5000000, 1538462, 5000000, 781250, 5000000, 687285};
    const uint32_t cc = clk >= 180000001u ? 4 : clk >= 100000001u ? 2 : 0;
    for (int n = 0; n < 2; ++n) {
      NoisePoint x = pt(uint32_t(n), ns((plusSet ? perPcP : perPc)[cc + n]), ns((plusSet ? expPcP : expPc)[cc + n]));
      x.point = n, x.waitMs = 4000, x.waitSleepMs = 0, x.settleMs = 100, x.firstFrame = 12;
      plan.points.push_back(x);
    }
  } else if (t == 26 || t == 30 || t == 31) {
    plan.usesPlusSet = true;
    plan.writeDacsAtEnd = true;
    plan.bitsRule = 2;
    const uint32_t e = t == 30 ? 900000u : 1000000u, p = t == 30 ? 2000000u : 5000000u;
    NoisePoint x = pt(0, ns(p), ns(e));
    x.waitMs = 6000, x.waitSleepMs = 0, x.settleMs = 100, x.firstFrame = 12;
    plan.points.push_back(x);
  } else if (nd && (t == 19 || t == 23 || t == 25 || t == 28 || t == 32 || ((t == 18 || t == 27) && sub > 2))) {
    plan.usesPlusSet = true;
    plan.bitsRule = 2;
    static const uint32_t P[10] = {2000, 2000, 10000, 10000, 20000, 20000, 20000, 20000, 25000, 25000};
    static const uint32_t E[10] = {1000, 1000, 5000, 5000, 10000, 10000, 15000, 15000, 20000, 20000};
    const uint32_t kk = std::min<uint32_t>(NoiseFramesNr(t, 0, 1, V, sub, 1, c.CfwVersion()), 10);
    for (uint32_t i = 0; i < kk; ++i) {
      const uint32_t p = (plusSet && c.CfwVersion() < 147) ? P[i] / 2 : P[i];
      NoisePoint x = pt(i, us(p), us(E[i]));
      x.dkCol = (i % 2 == 0) ? 1 : 0;
      x.point = x.dkCol;
      plan.points.push_back(x);
    }
  } else if (t == 19 && !nd) {
    // At most the five defined points.
    plan.usesPlusSet = true;
    static const uint32_t P[5] = {1333333, 571428, 500000, 400000, 338983};
    static const uint32_t PP[5] = {666666, 285714, 250000, 200000, 169491};
    static const uint32_t L[5] = {2000000, 909090, 740740, 584795, 510204};
    static const uint32_t LP[5] = {1000000, 454544, 370370, 294118, 256410};
    const bool light = c.m_EnumItem.Light != 0;
    const uint32_t* per = light ? (plusSet ? LP : L) : (plusSet ? PP : P);
    const uint32_t kk = std::min<uint32_t>(NoiseFramesNr(t, 0, 0, V, sub, 0, c.CfwVersion()), 5);
    for (uint32_t i = 0; i < kk; ++i) {
      NoisePoint x = pt(i, ns(per[i]), us(5));
      x.addr = Addr::List, x.listCount = 49;
      plan.points.push_back(x);
    }
  } else if (t == 18 && sub <= 2 && !nd) {
    for (int dbl = 0; dbl < 2; ++dbl)
      for (uint32_t g = 0; g < 4; ++g)
        for (int n = 0; n < 2; ++n) {
          NoisePoint x = pt((dbl ? 8 : 0) + 2 * g + n, us(dbl ? (n ? 2000 : 4000) : (n ? 1000 : 2000)), us(900));
          x.gain = int(g), x.twoExp = dbl, x.point = n, x.addr = Addr::List;
          x.frames = dbl ? 72 : 48, x.waitMs = dbl ? 4000 : 3000;
          x.listCount = dbl ? 72 : 49, x.firstFrame = dbl ? 7 : 8, x.step = dbl ? 2 : 1;
          plan.points.push_back(x);
        }
  } else if (t == 20 && !nd) {
    const uint32_t keepE = c.Active()->ExposureSteps;
    for (uint32_t g = 0; g < 3; ++g)
      for (int n = 0; n < 2; ++n) {
        NoisePoint x = pt(2 * g + n, us(n ? 2000 : 5000), keepE);
        x.gain = int(g), x.point = n, x.addr = Addr::List, x.listCount = 49;
        plan.points.push_back(x);
      }
  } else if (t == 21) {
    const uint32_t stepX = nd ? 3 : 1;
    for (uint32_t X = 0; X < k / 3 && X < 96; X += stepX) {
      NoisePoint x = pt(X, us(10000), us(c.m_anExpKd[X]));
      uint32_t rx, ry, rw, rh;
      KdSelectROI(nd ? 1 : 0, X / 3, rx, ry, rw, rh);
      x.roi = true, x.roiX = rx, x.roiY = ry, x.roiW = rw, x.roiH = rh;
      x.secondPeriodSteps = ns(c.m_anPerKd[X]);
      x.gain = 0, x.point = 1, x.notifyFrames = 32, x.value = X;
      x.waitMs = 5000, x.waitSleepMs = 0, x.reads = 16, x.settleMs = 300;
      plan.points.push_back(x);
    }
  }
  // Every other family (7, 12-17, 9 of sub-model 3 and above, the old-design 23, 25, 27-29, 32
  // and 18 above sub-model 2, unknown codes) acquires nothing.
  return plan;
}

ZR_ERROR CKvnCamera::AcquireNoiseData() {
  const uint32_t t = Type();
  const uint32_t sub = SubModel();
  const bool nd = NewDesign();
  const uint32_t W = SensorWidth(), H = SensorHeight();
  const uint64_t N = uint64_t{W} * H;
  if (N == 0 || 4 * N > kMaxCalFrameBytes) return ZR_ERROR_ACQUISITION;
  std::unique_ptr<uint32_t[]> acc(new (std::nothrow) uint32_t[N]);
  // The frames are read into a scratch frame (16-bit samples of the whole sensor at most).
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[2 * N]);
  if (!acc || !scratch) return ZR_ERROR_ACQUISITION;
  const uint64_t scratchBytes = 2 * N;

  const uint32_t k = NoiseFramesNr(t, Revision(), GigaEthernet() ? 1 : 0, VendorOption(), sub, nd ? 1 : 0,
                                   CfwVersion());
  const uint32_t R = ComputeReadOutSteps(m_CameraFile.ExtraRows + H, m_CameraFile.RowClocks, StepClocks());
  const NoisePlan plan = BuildNoisePlan(*this, k, R);
  // The Plus set asked for on a model that keeps none: refused before anything changes.
  if (plan.usesPlusSet && m_bPlusCal && !m_apNoisePlus[0]) return ZR_ERROR_NOT_SUPPORTED;

  _CAMERA_SETTINGS saved;
  std::memcpy(&saved, Active(), sizeof saved);
  const int32_t savedRawOffset = m_nRawOffset;
  CameraWait(10);

  m_nCalStep = 1;
  if (t == 21) m_nCalSteps = nd ? 16 * k / 9 + 1 : 16 * k / 3 + 1;
  else if (In(t, 9, 11) || In(t, 18, 20) || In(t, 22, 32)) m_nCalSteps = 32 * k + 1;
  else m_nCalSteps = 16 * k + 1;

  _CAMERA_SETTINGS& s = *Active();
  ApplyCalibrationFormat(*this, s);
  s.PixGain = s.Binning = s.Gain = s.CiMode = s.RoiX = s.RoiY = s.RecMode = 0;
  s.DynamicNr = s.Sharpen = s.NoiseRed = s.NoiseSens = s.NoiseAuto = s.NoiseApsc = 0;
  s.RoiWidth = s.MaxWidth = W;
  s.RoiHeight = s.MaxHeight = H;
  s.RoiPixels = W * H;
  s.AcqFlags = 0;
  s.TrigFlags &= ~1u;
  s.GammaWord = 0x000A000Au;
  s.Brightness = 25;
  s.Contrast = 10;
  s.CmpRatio = 100;
  s.Plus = m_bPlusCal ? 1 : 0;
  // New noise data: the loaded multi-point set no longer matches them until it is reloaded.
  SetMultiPointLoaded(false);
  m_bCalAcquire = 1;
  m_nRawOffset = 0;
  CallbackProgress();

  const bool plusSet = m_bPlusCal != 0;
  const bool usePlus = plan.usesPlusSet && plusSet;
  uint8_t** slots = usePlus ? m_apNoisePlus : m_apNoise;
  std::vector<uint32_t> kd;
  if (t == 21) {
    kd.assign(KdROISizeArrayLength(nd ? 1 : 0), 0);
    if (!KdInitROISizeArray(nd ? 1 : 0, kd)) kd.clear();
  }
  const uint64_t F = CalNoiseFrameBytes();
  // Frames of 16-bit samples are summed as they are; 8-bit frames byte by byte (scaled by four
  // where the slot keeps them as 16-bit samples).
  const bool sixteen = !plan.eightBit && !plan.eightBitTimes4;
  const bool wide = sixteen || plan.eightBitTimes4;

  ZR_ERROR result = ZR_ERROR_NONE;
  for (const NoisePoint& pt : plan.points) {
    if (m_bAbortCal) break;
    // The slot must exist and hold the frame the point averages.
    uint64_t pixels = usePlus ? N / 2 : N;
    if (pt.roi) {
      uint32_t rw = 0, rh = 0;
      KdResizedToRealSize(nd ? 1 : 0, m_bHostCal ? 1 : 0, pt.roiW, pt.roiH, rw, rh);
      pixels = uint64_t{rw} * rh;
    }
    const uint64_t slotBytes = !kd.empty() ? (pt.slot < kd.size() ? kd[pt.slot] : 0) : usePlus ? F / 2 : F;
    if (pt.slot >= 128 || !slots[pt.slot] || slotBytes < pixels * (wide ? 2 : 1) || pixels > N) continue;
    // Settings of the point.
    if (pt.gain >= 0) {
      if (s.Gain != uint32_t(pt.gain)) m_bWriteDACs = 1;
      s.Gain = uint32_t(pt.gain);
    }
    if (pt.pixGain >= 0) s.PixGain = uint32_t(pt.pixGain);
    if (pt.twoExp >= 0) s.AcqFlags = pt.twoExp ? (s.AcqFlags | ZR_ACQ_TWO_EXP) : (s.AcqFlags & ~ZR_ACQ_TWO_EXP);
    if (pt.dkCol >= 0) s.NoiseDkCol = uint32_t(pt.dkCol);
    // A point whose settings the camera did not take (port lock not had: 11, refused: 10)
    // would record at another point's conditions: it is skipped and its failure kept.
    bool unwritten = false;
    auto write = [&] {
      if (unwritten) return;
      const int w = CameraWriteSettings(&s);
      if (w == ZR_ERROR_NONE) return;
      unwritten = true;
      if (result == ZR_ERROR_NONE) result = static_cast<ZR_ERROR>(w);
    };
    if (pt.clockSpeed >= 0) {
      _ZR_SETTINGS* zs = reinterpret_cast<_ZR_SETTINGS*>(&s);
      SetParameter(zs, ZR_PARAM_PERIOD, pt.preperiodNs);
      SetParameter(zs, ZR_PARAM_CLOCK_SPEED, uint32_t(pt.clockSpeed));
      write();
      CalSleep(50);
      SetParameter(zs, ZR_PARAM_EXPOSURE, pt.exposureNs);
      SetParameter(zs, ZR_PARAM_PERIOD, pt.periodNs);
    } else {
      s.PeriodSteps = pt.periodSteps;
      s.ExposureSteps = pt.exposureSteps;
    }
    if (pt.roi) {
      s.RoiX = pt.roiX, s.RoiY = pt.roiY, s.RoiWidth = pt.roiW, s.RoiHeight = pt.roiH;
      s.RoiPixels = pt.roiW * pt.roiH;
    }
    write();
    CalSleep(pt.settleMs);
    if (pt.secondPeriodSteps) {
      s.PeriodSteps = pt.secondPeriodSteps;
      write();
      CalSleep(pt.settleMs);
    }
    if (unwritten) continue;  // the slot keeps its previous frame
    CallbackEx(0, pt.point, pt.single, pt.notifyFrames ? pt.notifyFrames : pt.frames, pt.value);

    // Frame size of the K and P families' byte addresses.
    uint64_t bits;
    const uint64_t dc = m_nDarkCols, dr = m_nDarkRows;
    if (pt.roi) bits = uint64_t{s.PixDepth} * pixels;
    else if (plan.bitsRule == 0) bits = uint64_t{s.PixDepth} * N;
    else if (plan.bitsRule == 1) bits = uint64_t{s.PixDepth} * (N + dc * s.RoiHeight);
    else bits = uint64_t{s.PixDepth} * (s.RoiWidth + dc) * (s.RoiHeight + dr);
    const uint64_t fb = (bits + 7) >> 3;

    auto record = [&](uint32_t frames, uint32_t waitMs) -> ZR_ERROR {
      if (pt.openGrab && m_pPort) m_pPort->OpenGrab(pt.openGrab, 0, 0);
      ZR_ERROR w = CameraRecord(&m_CameraFile, 0, frames, 0, 0);
      if (w == ZR_ERROR_NONE) w = CameraWait(waitMs);
      if (pt.waitSleepMs && !pt.openGrab) CalSleep(pt.waitSleepMs);
      if (pt.openGrab && m_pPort) {
        if (pt.waitSleepMs) CalSleep(pt.waitSleepMs);
        m_pPort->CloseGrab(0);
      }
      return w;
    };
    auto read = [&](uint64_t address) {
      return CameraReadData(&m_CameraFile, address, scratch.get(), -1, 0, 0, 0, 5000, 0, scratchBytes);
    };
    auto add = [&]() {
      if (sixteen) {
        const uint16_t* p = reinterpret_cast<const uint16_t*>(scratch.get());
        for (uint64_t i = 0; i < pixels; ++i) acc[i] += p[i];
      } else {
        const uint32_t m = plan.eightBitTimes4 ? 4 : 1;
        for (uint64_t i = 0; i < pixels; ++i) acc[i] += uint32_t(scratch[i]) * m;
      }
    };

    std::fill(acc.get(), acc.get() + pixels, 0u);
    bool failed = false;
    if (pt.singleRuns) {
      // One-frame recordings, each read at the same address; a run that does not finish is left
      // out of the sum, which is still divided by the full count.
      for (uint32_t j = 0; j < pt.singleRuns && !m_bAbortCal; ++j) {
        if (record(0, pt.waitMs) != ZR_ERROR_NONE) continue;
        const int r = read(pt.singleAddress);
        if (r != ZR_ERROR_NONE) {
          if (result == ZR_ERROR_NONE) result = static_cast<ZR_ERROR>(r);
          failed = true;
          break;
        }
        add();
        CallbackProgress();
      }
    } else {
      const ZR_ERROR w = record(pt.frames, pt.waitMs);
      if (w != ZR_ERROR_NONE && pt.testWait) {
        // The point is skipped; its failure is kept even when later points succeed.
        if (result == ZR_ERROR_NONE) result = w;
        continue;
      }
      std::vector<uint64_t> list;
      if (pt.addr == Addr::List) {
        list.assign(pt.listCount, 0);
        const ZR_ERROR r = GetAddressList(0, pt.listCount, list.data(), 0);
        if (r != ZR_ERROR_NONE) {
          if (result == ZR_ERROR_NONE) result = r;
          continue;
        }
      }
      for (uint32_t j = 0; j < pt.reads; ++j) {
        if (m_bAbortCal) break;
        const uint64_t f = uint64_t{pt.firstFrame} + uint64_t{j} * pt.step;
        uint64_t address = 0;
        switch (pt.addr) {
          case Addr::Bytes: address = f * fb; break;
          case Addr::Pixels: address = f * N; break;
          case Addr::Index: address = f; break;
          case Addr::List: address = f < list.size() ? list[f] : 0; break;
        }
        const int r = read(address);
        if (r != ZR_ERROR_NONE) {
          if (result == ZR_ERROR_NONE) result = static_cast<ZR_ERROR>(r);
          failed = true;
          break;
        }
        add();
        if (pt.readSleepMs) CalSleep(pt.readSleepMs);
        if (!pt.copyOnly) CallbackProgress();
      }
    }
    if (failed) continue;  // the slot keeps its previous frame
    const uint32_t shift = pt.copyOnly ? 0 : pt.reads == 16 ? 4 : 5;
    if (wide) {
      uint16_t* d = reinterpret_cast<uint16_t*>(slots[pt.slot]);
      for (uint64_t i = 0; i < pixels; ++i) d[i] = uint16_t(acc[i] >> shift);
    } else {
      uint8_t* d = slots[pt.slot];
      for (uint64_t i = 0; i < pixels; ++i) d[i] = uint8_t(acc[i] >> shift);
    }
  }
  if (plan.writeDacsAtEnd) m_bWriteDACs = 1;
  if (plan.clockSpeedAtEnd) WriteClockSpeedRegisters(&saved);

  std::memcpy(Active(), &saved, sizeof saved);
  CameraWriteSettings(Active());
  m_bCalAcquire = 0;
  m_nRawOffset = savedRawOffset;
  if (m_bAbortCal) return ZR_ERROR_ABORTED;
  return result;
}
