// Pixel-sensitivity calibration (per-pixel Q10 gains from averaged bright frames) of every
// family, with the averaging, gain and background-gain routines, and the reset of the
// current-conditions calibration.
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
#include "Geometry.h"
#include "PixelHelpers.h"
#include "Rates.h"
#include "WPort.h"
#include "WTrace.h"
#include "ZrCalibrateInt.h"
#include "ZrCamera.h"
#include "libzros.h"
#include "os_fs.h"

using namespace zrcal;

namespace {

// Turns averages of evenly lit frames into one Q10 gain per pixel (1024 = 1.0).
// PixelSensitivityCorrection borrows the active settings, builds a short list of points for the
// camera type, and for each point runs an averaging routine and then ComputeCoefficients, which
// writes the gains into that slot's frame. Type 21 takes its own path through KdSensitivity, which
// splices two exposures before computing gains. The set is saved only if no point failed, and the
// borrowed settings are put back at the end. The other routines derive a background gain, a peak
// level and multi-level float gains, or reset the current-conditions frames.
uint16_t Sat16(uint64_t v) { return uint16_t(std::min<uint64_t>(v, 65535)); }

// One grabbed frame added to the sums of an average (8-bit samples scaled by four).
void AddFrame(std::vector<uint32_t>& acc, const uint8_t* frame, uint64_t pixels, uint32_t depth) {
  // Scaling by four puts 8-bit samples on the 10-bit scale that the 1024-bin histogram and its
  // limits expect: 255 becomes 1020.
  if (depth == 8)
    for (uint64_t i = 0; i < pixels; ++i) acc[i] += uint32_t(frame[i]) * 4;
  else
    for (uint64_t i = 0; i < pixels; ++i) acc[i] += reinterpret_cast<const uint16_t*>(frame)[i];
}

// These types find their 10-bit frames through an address list fetched from the camera, not
// through a computed position; see AcquireAndAverage2.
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
  // A histogram of the average yields a target level, and each pixel's gain is target * 1024 /
  // sample. With a target of 800, a sample of 640 gets 1280 (1.25). Both buffers must hold width *
  // height elements. A mono frame with no usable level is filled with unit gains and returns 0;
  // the colour path returns 1 even when some positions fall back to unit gains.
  const uint32_t t = Type();
  const uint64_t np = uint64_t{width} * height;
  if (!average || !coeff || np == 0) return 0;
  // Samples outside lo..hi get unit gain, so nearly dark or nearly saturated pixels are not
  // corrected from a meaningless ratio. The limits scale with the bin count: 10 and 990 of 1024,
  // 40 and 3960 of 4096.
  uint32_t bins = 1024, lo = 10, hi = 990;
  if (t == 21) bins = 4096, lo = 40, hi = 3960;
  // Type 1 of revisions 0-1: the last 20 columns of each row are left out.
  const bool cut = t == 1 && Revision() <= 1 && width > 20;
  const uint32_t cw = cut ? width - 20 : width;
  std::vector<uint16_t> counted;
  const uint16_t* src = average;
  if (cut) {
    counted.resize(uint64_t{cw} * height);
    // The histogram routines take the samples as one contiguous block, so the kept columns are
    // packed row by row. The cut columns come last in each row, so the column parity that selects
    // the colour position does not change.
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(&counted[uint64_t{y} * cw], average + uint64_t{y} * width, uint64_t{cw} * 2);
    src = counted.data();
  }
  const uint64_t npc = uint64_t{cw} * height;
  // Samples at or above the bin count would index past the histogram: count them in the top bin.
  std::vector<uint16_t> clipped(src, src + npc);
  for (auto& v : clipped) v = uint16_t(std::min<uint32_t>(v, bins - 1));
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(clipped.data());

  // The gain is taken from the unclipped average, so a sample above the histogram range still
  // fails the hi test. Saturation is reachable: a target of 1000 over a sample of 10 gives 102400,
  // which is stored as 65535.
  auto gainOf = [&](uint32_t target, uint16_t sample) -> uint16_t {
    if (sample < lo || sample > hi || target == 0) return 1024;
    return Sat16(uint64_t{target} * 1024 / sample);
  };
  int result = 1;
  if (colour) {
    std::vector<uint32_t> h[4];
    for (auto& v : h) v.assign(bins, 0);
    HistogramColor(bytes, cw, height, h[0].data(), h[1].data(), h[2].data(), h[3].data(), bins, 1);
    // Each of the four colour positions holds about a quarter of the pixels, so npc / 4000 is the
    // same 0.1 % share of a position that the mono path takes of the whole frame.
    const uint32_t thr = uint32_t(std::min<uint64_t>(npc / 4000, 0xFFFFFFFFu));
    uint32_t tg[4];
    for (int i = 0; i < 4; ++i) {
      const int v = FindCumulative(h[i].data(), bins, thr);
      tg[i] = v > 0 ? uint32_t(v) : 0;  // no level: unit gains for that position
    }
    const uint32_t pat = m_nCfaPattern;
    // Positions are numbered (y % 2) * 2 + x % 2, so 1 and 2 form one diagonal and 0 and 3 the
    // other. The diagonal picked by the pattern shares the higher of its two targets, so both
    // positions are corrected to one level.
    if (pat == 1 || pat == 2) tg[1] = tg[2] = std::max(tg[1], tg[2]);
    else tg[0] = tg[3] = std::max(tg[0], tg[3]);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const uint64_t k = uint64_t{y} * width + x;
        // Columns left out of the histogram also get unit gain, so the cut area passes through
        // unchanged.
        coeff[k] = (cut && x >= cw) ? 1024 : gainOf(tg[(y % 2) * 2 + (x % 2)], average[k]);
      }
  } else {
    std::vector<uint32_t> h(bins, 0);
    Histogram(bytes, uint32_t(std::min<uint64_t>(npc, 0xFFFFFFFFu)), h.data(), bins, 1);
    const int v = FindCumulative(h.data(), bins, uint32_t(std::min<uint64_t>(npc / 1000, 0xFFFFFFFFu)));
    // Without a level there is no target to scale to. Unit gains replace whatever the frame held
    // before.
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

// Derives one Q10 gain that stretches the range left above the background level back to full
// scale. An empty or null frame leaves m_nBkgGain as it was.
void CKvnCamera::ComputeBackgroundGain(const uint16_t* frame, uint64_t count) {
  if (!frame || count == 0) return;
  std::vector<uint16_t> clipped(frame, frame + count);
  for (auto& v : clipped) v = uint16_t(std::min<uint32_t>(v, 1023));
  std::vector<uint32_t> h(1024, 0);
  Histogram(reinterpret_cast<const uint8_t*>(clipped.data()), uint32_t(std::min<uint64_t>(count, 0xFFFFFFFFu)),
            h.data(), 1024, 1);
  const int v = FindCumulative(h.data(), 1024, uint32_t(std::min<uint64_t>(count / 1000, 0xFFFFFFFFu)));
  // 1048576 is 1024 * 1024: full scale times Q10 unity. A level of 0 gives 1024 (1.0), and a level
  // of 64 gives 1048576 / 960 = 1092, about 1.07.
  m_nBkgGain = 1048576u / uint32_t(1024 - v);
  CWTrace::Trace(CameraId(), 0, "Background Gain: %d", m_nBkgGain);
}

// ---------------------------------------------------------------------------
// Averaging
// ---------------------------------------------------------------------------

namespace {

// These types need OpenGrab before the recording starts and CloseGrab after the wait. Their 8-bit
// reads go through CameraReadDataJ, which is given a frame number.
bool GrabberType(uint32_t t) { return t >= 6 && t <= 8; }
// These types are read through CameraReadDataK, whose position is a byte offset in multiples of
// the packed frame size.
bool KReaderType(uint32_t t) { return (t >= 9 && t <= 11) || t == 21 || t == 22 || t == 24 || t == 26; }

}  // namespace

// Makes one recording of 2^shift + 16 frames and averages 2^shift consecutive ones from it. The
// leading frames are skipped, four or eight depending on the reader, and the rest of the surplus
// stays unread at the end. With shift 5, 48 frames are recorded and either 4 to 35 or 8 to 39 are
// used. The average is all zeros if anything fails after the argument checks.
ZR_ERROR CKvnCamera::AcquireAndAverage2(uint8_t* frameBuf, uint64_t frameBytes, uint16_t* average, uint32_t shift,
                                        uint64_t pixels, uint32_t depth) {
  const uint32_t t = Type();
  const _CAMERA_SETTINGS& s = *Active();
  if (!frameBuf || !average || pixels == 0 || shift > 6) return ZR_ERROR_ARGUMENT;
  const uint32_t F = 1u << shift;
  // Packed size of one frame as recorded, including the dark columns and rows except on type 21.
  // At 10 bits, 1024 columns by 1024 rows in total give 1310720 bytes. A wrong size here would
  // make each later K read start further from its frame.
  uint64_t bits = t == 21 ? uint64_t{s.PixDepth} * pixels
                          : uint64_t{s.PixDepth} * (uint64_t{s.RoiWidth} + m_nDarkCols) * (uint64_t{s.RoiHeight} + m_nDarkRows);
  const uint64_t fb = (bits + 7) >> 3;
  // Cleared before the first step that can fail, so an error return never leaves an earlier
  // average behind.
  std::fill(average, average + pixels, uint16_t{0});
  const uint64_t need = pixels * (depth == 8 ? 1 : 2);
  if (frameBytes < need) return ZR_ERROR_BUFFER_SMALL;

  if (GrabberType(t) && m_pPort) m_pPort->OpenGrab(F + 16, 0, 0);
  ZR_ERROR w = CameraRecord(&m_CameraFile, 0, F + 16, 0, 0);
  if (w == ZR_ERROR_NONE) w = CameraWait(8000);
  // Runs whether or not the recording succeeded, so the grab opened above is closed before the
  // error return.
  if (GrabberType(t) && m_pPort) m_pPort->CloseGrab(0);
  if (w != ZR_ERROR_NONE) return w;
  std::vector<uint64_t> list;
  if (PFamilyOld(*this) && depth != 8) {
    // The highest entry used is 8 + F - 1, well inside the F + 17 addresses requested.
    list.assign(F + 17, 0);
    const ZR_ERROR r = GetAddressList(0, F + 17, list.data(), 0);
    if (r != ZR_ERROR_NONE) return r;
  }
  const bool newerK = KReaderType(t) || (NewDesign() && ((t >= 18 && t <= 20) || t == 23 || t == 25 || t >= 27));
  std::vector<uint32_t> acc(pixels, 0);  // 32-bit sums: no overflow at any depth
  for (uint32_t j = 0; j < F; ++j) {
    int r;
    if (depth == 8) {
      if (GrabberType(t))
        r = CameraReadDataJ(&m_CameraFile, 4 + uint64_t{j}, frameBuf, 0, 0, 0, 0, 5000, frameBytes);
      else if (KReaderType(t))
        r = CameraReadDataK(&m_CameraFile, (4 + uint64_t{j}) * fb, frameBuf, 0, 0, 0, 0, 5000, frameBytes);
      else
        r = CameraReadData(&m_CameraFile, (4 + uint64_t{j}) * pixels, frameBuf, 0, 0, 0, 0, 5000, 0, frameBytes);
    } else if (newerK) {
      // The position argument differs by reader: bytes here, pixels for CameraReadData, a frame
      // number for CameraReadDataJ and a listed address for CameraReadDataP. Swapping readers
      // means changing the unit too.
      r = CameraReadDataK(&m_CameraFile, (8 + uint64_t{j}) * fb, frameBuf, 0, 0, 0, 0, 5000, frameBytes);
    } else if (PFamilyOld(*this)) {
      r = CameraReadDataP(&m_CameraFile, list[8 + j], frameBuf, 0, 0, 0, 0, 5000, 0, frameBytes);
    } else {
      r = CameraReadData(&m_CameraFile, (4 + uint64_t{j}) * pixels, frameBuf, 0, 0, 0, 0, 5000, 0, frameBytes);
    }
    if (r != ZR_ERROR_NONE) {
      // A partial sum divided by the full frame count would look like a darker image, so the
      // average stays zero when one read fails.
      std::fill(average, average + pixels, uint16_t{0});
      return static_cast<ZR_ERROR>(r);
    }
    AddFrame(acc, frameBuf, pixels, depth);
    CallbackProgress();
  }
  // The shift divides by the frame count and drops the fraction: a sum of 25621 over 32 frames
  // gives 800.
  for (uint64_t i = 0; i < pixels; ++i) average[i] = Sat16(acc[i] >> shift);
  return ZR_ERROR_NONE;
}

// Unlike AcquireAndAverage2, this makes a separate recording for each frame and reads it at
// position 0, so no leading frames are skipped. The grabber is opened and closed once per pass. A
// failed read zeroes the average and ends the run.
ZR_ERROR CKvnCamera::AcquireAndAverage1(uint8_t* frameBuf, uint64_t frameBytes, uint16_t* average, uint32_t shift,
                                        uint64_t pixels, uint32_t depth) {
  const uint32_t t = Type();
  if (!frameBuf || !average || pixels == 0 || shift > 6) return ZR_ERROR_ARGUMENT;
  std::fill(average, average + pixels, uint16_t{0});
  if (frameBytes < pixels * (depth == 8 ? 1 : 2)) return ZR_ERROR_BUFFER_SMALL;
  std::vector<uint32_t> acc(pixels, 0);
  for (uint32_t j = 0; j < (1u << shift); ++j) {
    if (GrabberType(t) && m_pPort) m_pPort->OpenGrab(1, 0, 0);
    ZR_ERROR w = CameraRecord(&m_CameraFile, 0, 0, 0, 0);
    if (w == ZR_ERROR_NONE) w = CameraWait(1000);
    if (GrabberType(t) && m_pPort) m_pPort->CloseGrab(0);
    if (w == ZR_ERROR_NONE) {
      int r;
      if (depth == 8)
        r = GrabberType(t) ? int(CameraReadDataJ(&m_CameraFile, 0, frameBuf, 0, 0, 0, 0, 5000, frameBytes))
                           : int(CameraReadData(&m_CameraFile, 0, frameBuf, 0, 1, 0, 0, 5000, 0, frameBytes));
      else
        r = Revision() > 1 ? int(CameraReadDataZRaC(&m_CameraFile, 0, frameBuf, 0, 1, 0, 0, frameBytes))
                           : int(CameraReadDataZRa(&m_CameraFile, 0, frameBuf, 0, 1, 0, frameBytes));
      if (r != ZR_ERROR_NONE) {
        std::fill(average, average + pixels, uint16_t{0});
        return static_cast<ZR_ERROR>(r);
      }
      AddFrame(acc, frameBuf, pixels, depth);
    }
    CallbackProgress();
  }
  for (uint64_t i = 0; i < pixels; ++i) average[i] = Sat16(acc[i] >> shift);
  return ZR_ERROR_NONE;
}

// Returns the level reached by at least 600 samples counted down from the top, taking the highest
// over all grabs. A few hot pixels therefore cannot set the result. Grabs that fail to record or
// read are skipped, and 0 means bad arguments or no usable grab.
uint16_t CKvnCamera::ComputeMaxValue(uint32_t grabs, uint8_t* buf, uint64_t bufBytes, uint32_t count, uint8_t bits) {
  if (!buf || bits == 0 || bits > 16 || count < 600 || bufBytes < uint64_t{count} * 2) return 0;
  const uint32_t bins = 1u << bits;
  uint16_t best = 0;
  for (uint32_t g = 0; g < grabs; ++g) {
    ZR_ERROR w = CameraRecord(&m_CameraFile, 0, 0, 0, 0);
    if (w == ZR_ERROR_NONE) w = CameraWait(1000);
    if (w != ZR_ERROR_NONE) continue;
    const int r = Type() == 1 ? (Revision() > 1 ? int(CameraReadDataZRaC(&m_CameraFile, 0, buf, 0, 1, 0, 0, bufBytes))
                                                : int(CameraReadDataZRa(&m_CameraFile, 0, buf, 0, 1, 0, bufBytes)))
                              : int(CameraReadData(&m_CameraFile, 0, buf, 0, 1, 0, 0, 5000, 0, bufBytes));
    if (r != ZR_ERROR_NONE) continue;
    std::vector<uint32_t> h(bins, 0);
    const uint16_t* p = reinterpret_cast<const uint16_t*>(buf);
    for (uint32_t i = 0; i < count; ++i) ++h[std::min<uint32_t>(p[i], bins - 1)];
    uint32_t sum = 0;
    // The guard count >= 600 makes sure this walk ends at some bin. With 100 samples at 1023, 450
    // at 1022 and 80 at 1021, the sum reaches 630 at 1021 and that is the level.
    for (uint32_t b = bins; b-- > 0;) {
      sum += h[b];
      if (sum >= 600) {
        best = std::max<uint16_t>(best, uint16_t(b));
        break;
      }
    }
  }
  return best;
}

// Builds float gains for up to ten levels of three reference frames each, at index 3 * level + j.
// The first frame of a level is scaled directly. The next two use the difference from the frame
// before, so their gain corrects the slope between two references and not the absolute value.
// Entries whose output or reference frame is absent are skipped.
void CKvnCamera::BuildPSCCoefficients(int levels, int width, int height) {
  if (levels <= 0 || width <= 0 || height <= 0) return;
  const uint64_t P = uint64_t(width) * uint64_t(height);
  if (P > uint64_t{SensorWidth()} * SensorHeight()) return;  // frames hold the sensor at most
  const bool colour = ColourSensor();
  const uint32_t p = m_nCfaPattern;
  for (int i = 0; i < levels && 3 * i + 2 < 30; ++i)
    for (int j = 0; j < 3; ++j) {
      const int d = 3 * i + j;
      float* out = m_apMultiCoeff[d];
      const uint16_t* ref = m_apMultiRef[d];
      const uint16_t* prev = j > 0 ? m_apMultiRef[d - 1] : nullptr;
      if (!out || !ref || (j > 0 && !prev)) continue;
      // Targets come from the reference frame's own first samples: element 0 for mono, one of
      // elements 0 to 3 for colour. The pattern shifts the row and column parity: pattern 2 at row
      // 0, column 0 gives a = 1, b = 0 and so element 0.
      auto target = [&](const uint16_t* f, uint64_t k) -> float {
        if (!colour) return f[0];
        const uint64_t r = k / uint64_t(width), q = k % uint64_t(width);
        const uint64_t a = q + p / 2, b = (r + p) % 2;
        if (b == 0) return (a % 2 == 0) ? f[1] : f[0];
        return (a % 2 == 0) ? f[2] : f[3];
      };
      for (uint64_t k = 0; k < P; ++k) {
        // With targets of 600 and 300 and pixel values of 550 and 300 in the two frames, the gain
        // is 300 / 250 = 1.2.
        const float num = j == 0 ? target(ref, k) : target(ref, k) - target(prev, k);
        const float den = j == 0 ? float(ref[k]) : float(ref[k]) - float(prev[k]);
        out[k] = den != 0.0f ? num / den : 1.0f;  // no response difference: unit gain
      }
    }
}

// ---------------------------------------------------------------------------
// Pixel-sensitivity calibration
// ---------------------------------------------------------------------------

namespace {

// One point of a sensitivity procedure.
struct PscPoint {
  // Index into m_apCoeff. A point whose slot has no frame, or too small a one, is passed over.
  uint32_t slot = 0;
  int64_t periodSteps = -1, exposureSteps = -1;  // -1: keep
  // Handed unchanged to CallbackEx when the point starts, together with noteFrames.
  int notePoint = 0, noteSingle = 0;
  uint32_t noteFrames = 32;
  int averaging = 2;                             // AcquireAndAverage1 or 2
  // The point averages 2^shift frames. Depth selects the reader and the sample size, and 8 also
  // brings in the scaling by four.
  uint32_t shift = 5, depth = 10;
  // dacs raises m_bWriteDACs before the point's settings are written; rawMode brackets the
  // acquisition with EnableRawMode calls.
  bool dacs = false, rawMode = false;
};

}  // namespace

// Runs in a fixed order: checks and allocations, settings saved and altered, points chosen, points
// acquired, pair balanced, set saved, settings restored. Every early return lies before the
// settings are touched. A return added after that point would skip the restore and leave the busy
// flags set.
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
  // The Plus set only where the model keeps one.
  const uint32_t S = (m_bPlusCal && SupportPlusCalibration(t, nd ? 1 : 0)) ? 1 : 0;
  // A camera that applies its own calibration keeps no coefficient frames to fill.
  if (CKvnCamera_CameraHeldCal(*this)) return ZR_ERROR_NOT_SUPPORTED;

  // Type 21 calibrates the operator's region, which must be one of the predefined ones.
  uint32_t kdIndex = 0;
  // Indexes 0 to 10 are the predefined regions. Each uses three coefficient slots, so the highest
  // slot is 32.
  if (t == 21) {
    kdIndex = KdROIIndex(0, Active()->RoiWidth, Active()->RoiHeight);
    if (kdIndex > 10) return ZR_ERROR_NOT_SUPPORTED;
  }

  // Point i averages into avg[i], so a procedure can have at most three points. Type 2 uses all
  // three, and type 21 borrows the first two for its two exposures.
  std::unique_ptr<uint16_t[]> avg[3];
  for (auto& a : avg)
    if (!(a.reset(new (std::nothrow) uint16_t[N]()), a)) return ZR_ERROR_ACQUISITION;
  // Two bytes per sensor pixel fit a frame of 16-bit samples; 8-bit frames use half of it.
  const uint64_t scratchBytes = 2 * N;
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[scratchBytes]);
  if (!scratch) return ZR_ERROR_ACQUISITION;

  m_nCalStep = 1;
  // Where the total is exact, it is one step per averaged frame plus the three progress calls
  // outside the loops. Type 2 has 3 points of 16 frames, 48 + 3 = 51. Type 21 has 3 periods with 2
  // averages of 16 frames, 96 + 3 = 99.
  if (t == 1 && Revision() <= 1) m_nCalSteps = 19;
  else if (t == 2) m_nCalSteps = 51;
  else if (t == 4 || t == 8 || In(t, 12, 17)) m_nCalSteps = 64;
  else if (t == 21) m_nCalSteps = 99;
  else if (NewerType(t)) m_nCalSteps = 67;
  else m_nCalSteps = 35;
  if (In(t, 12, 17)) {
    EraseMemory();
    CalSleep(200);
  }
  _CAMERA_SETTINGS saved;
  std::memcpy(&saved, Active(), sizeof saved);
  CameraWait(10);
  m_bCalAcquire = 1;
  m_bGrabBusy = 1;

  // A reference to the live settings, not a copy: every change below alters the active block until
  // the saved copy is put back.
  _CAMERA_SETTINGS& s = *Active();
  ApplyCalibrationFormat(*this, s);
  s.Binning = s.CiMode = 0;
  if (t != 21) {
    s.RoiX = s.RoiY = 0;
    s.RoiWidth = s.MaxWidth = W;
    s.RoiHeight = s.MaxHeight = H;
  }
  s.AcqFlags = 0;
  s.TrigFlags &= ~1u;
  s.GammaWord = 0x000A000Au;
  s.DynamicNr = s.Sharpen = 0;
  s.Brightness = 25;
  s.Contrast = 10;
  // Must follow the region changes above, since it is derived from them.
  s.RoiPixels = s.RoiWidth * s.RoiHeight;
  s.NoiseRed = 1;
  s.NoiseSens = s.NoiseApsc = s.NoiseAuto = 0;
  s.CmpRatio = 100;
  s.Plus = S;
  const uint32_t R = ComputeReadOutSteps(H + m_CameraFile.ExtraRows, m_CameraFile.RowClocks, StepClocks());
  const bool ownWrite = t == 4 || t == 8 || t == 11 || t == 20 || t == 21 || (t == 1 && Revision() <= 1) ||
                        (t == 9 && sub == 0);
  // The period written here also serves the points that pass -1 for their period. The excluded
  // types skip this first write.
  if (!ownWrite) {
    s.PeriodSteps = 3 * R + s.ExposureSteps;
    CameraWriteSettings(&s);
  }
  CallbackProgress();

  const uint32_t clk = ClockHz(), div = StepClocks();
  auto us = [&](uint32_t v) { return int64_t(US2Steps(clk, div, v)); };
  auto ns = [&](uint32_t v) { return int64_t(NS2Steps(clk, div, v)); };
  const uint32_t E = s.ExposureSteps, g = s.Gain, cs = s.ClockSpeed;
  // A period long enough for both the exposure and the readout, with 30 us to spare.
  const int64_t longer = int64_t(std::max(E, R)) + us(30);
  std::vector<PscPoint> pts;
  bool balance = false, save = true;
  // The returned pointer is valid only until the next point is added, because the vector may move
  // its elements. It is therefore used at once to set the extra fields.
  auto point = [&](uint32_t slot, int64_t period, int notePoint, int single, uint32_t frames, int averaging,
                   uint32_t shift, uint32_t depth) {
    PscPoint p;
    p.slot = slot, p.periodSteps = period, p.notePoint = notePoint, p.noteSingle = single;
    p.noteFrames = frames, p.averaging = averaging, p.shift = shift, p.depth = depth;
    pts.push_back(p);
    return &pts.back();
  };
  if (t == 1) {
    point(g, -1, 0, 1, 16, 2, 4, 10);
    if (Revision() >= 2) point(g + 4, int64_t(R) + E + us(20), 0, 0, 16, 2, 4, 10);
  } else if (t == 2) {
    point(0, -1, 0, 1, 16, 1, 4, 8);
    point(1, -1, 0, 0, 16, 2, 4, 8);
    point(2, us(200), 1, 0, 16, 2, 4, 8);
  } else if (t == 3 || t == 5 || t == 6) {
    point(0, -1, 0, 1, 16, 1, 4, 8);
    point(1, longer, 1, 0, 16, 2, 4, 8);
  } else if (t == 4) {
    point(0, int64_t(3 * R / 2) + E, 0, 0, 32, 2, 5, 8)->dacs = true;
    point(1, longer, 1, 0, 32, 2, 5, 8);
  } else if (t == 8) {
    point(g, -1, 0, 0, 64, 2, 6, 8)->dacs = true;
  } else if (In(t, 12, 17)) {
    PscPoint* p = point(0, 2 * int64_t(std::max(E, R)), 0, 0, 64, 2, 6, 8);
    p->dacs = p->rawMode = true;
  } else if ((t == 9 && sub == 0) || (t == 18 && !nd)) {
    // The Plus set sits two slots higher and runs at half the period and exposure: 1000 us and 450
    // us in place of 2000 us and 900 us.
    point(2 * S, us(S ? 1000 : 2000), 0, 0, 32, 2, 5, 10)->exposureSteps = us(S ? 450 : 900);
    point(2 * S + 1, us(S ? 500 : 1000), 1, 0, 32, 2, 5, 10);
    balance = true;
  } else if ((t == 11 || t == 20) && V == 0) {
    // Each gain owns a pair of slots and the Plus set starts at slot 6, so gain 1 with Plus uses
    // slots 8 and 9.
    point(6 * S + 2 * g, us(S ? 2500 : 5000), 0, 0, 32, 2, 5, 10)->dacs = true;
    point(6 * S + 2 * g + 1, us(S ? 1001 : 2000), 1, 0, 32, 2, 5, 10);
    balance = true;
  } else if (t == 11) {
    const uint32_t* per = S ? m_anPerKcP : m_anPerKc;
    // The period tables hold three pairs, so the clock selection is limited to 2 to stay inside
    // the six entries.
    const uint32_t c = std::min<uint32_t>(cs, 2);
    point(6 * S + 2 * c, ns(per[2 * c]), 0, 0, 32, 2, 5, 10)->dacs = true;
    point(6 * S + 2 * c + 1, ns(per[2 * c + 1]), 1, 0, 32, 2, 5, 10);
  } else if ((t == 20 || t == 29) && V != 0) {
    static const uint32_t perPc[6] = {5000000, 3076923, 5000000, 1562500, 5000000, 1369863};
    static const uint32_t perPcP[6] = {5000000, 1538462, 5000000, 781250, 5000000, 687285};
    // Picks a pair of periods by clock. At 150 MHz k is 2, giving 5000000 ns for the first point
    // and 1562500 ns for the second.
    const uint32_t k = clk >= 180000001u ? 4 : clk >= 100000001u ? 2 : 0;
    point(2 * S, ns((S ? perPcP : perPc)[k]), 0, 0, 32, 2, 5, 10)->dacs = true;
    point(2 * S + 1, ns((S ? perPcP : perPc)[k + 1]), 1, 0, 32, 2, 5, 10);
  } else if ((t == 18 || t == 27) && nd) {
    const bool fast = clk > 64999999u;
    const uint32_t per[2] = {fast ? 2000000u : 4000000u, fast ? 1000000u : 2000000u};
    const uint32_t exp = fast ? 900000u : 1800000u;
    // Both points share one exposure and differ only in period. On the fast clock with Plus, that
    // is 1 ms and 0.5 ms, each with 450 us of exposure.
    for (int i = 0; i < 2; ++i)
      point(2 * S + i, ns(per[i] / (S + 1)), i, 0, 32, 2, 5, 10)->exposureSteps = ns(exp / (S + 1));
  } else if (t != 21) {
    save = CoeffFramesNr(t, Revision(), V, CfwVersion(), sub) > 0;  // nothing acquired: the set as it is
  }

  ZR_ERROR result = ZR_ERROR_NONE;
  // Plus frames cover half the rows. This must agree with the H / (S + 1) passed to
  // ComputeCoefficients below.
  const uint64_t pixels = S ? N / 2 : N;
  const uint64_t E1 = CalCoeffFrameElements();
  std::vector<int> done;
  for (size_t i = 0; i < pts.size(); ++i) {
    const PscPoint& p = pts[i];
    // A slot the model does not keep is not acquired (no frame to hold the gains).
    const uint64_t room = p.slot >= 128 || !m_apCoeff[p.slot] ? 0 : (p.slot >= CoeffFramesNr(t, Revision(), V, CfwVersion(), sub) ? E1 / 2 : E1);
    // Added before any continue, so done[i] describes pts[i] even for a point that is skipped.
    done.push_back(0);
    if (room < pixels) continue;
    if (p.periodSteps >= 0) s.PeriodSteps = uint32_t(p.periodSteps);
    if (p.exposureSteps >= 0) s.ExposureSteps = uint32_t(p.exposureSteps);
    if (p.dacs) m_bWriteDACs = 1;
    // Settings the camera did not take (port lock not had: 11, refused: 10) would give gains
    // of another period or exposure: the point is not acquired and its failure is kept.
    if (!(t == 1 && Revision() <= 1)) {
      const int w = CameraWriteSettings(&s);
      if (w != ZR_ERROR_NONE) {
        if (result == ZR_ERROR_NONE) result = static_cast<ZR_ERROR>(w);
        continue;
      }
    }
    CallbackEx(1, p.notePoint, p.noteSingle, p.noteFrames, 0);
    if (p.rawMode) EnableRawMode(5, 1, 0);
    const ZR_ERROR r = p.averaging == 1
                           ? AcquireAndAverage1(scratch.get(), scratchBytes, avg[i].get(), p.shift, pixels, p.depth)
                           : AcquireAndAverage2(scratch.get(), scratchBytes, avg[i].get(), p.shift, pixels, p.depth);
    // Raw mode is left before the result is looked at, so a failed acquisition does not leave it
    // on.
    if (p.rawMode) EnableRawMode(4, 1, 0);
    if (r != ZR_ERROR_NONE) {
      if (result == ZR_ERROR_NONE) result = r;
      continue;  // the slot keeps its previous gains
    }
    ComputeCoefficients(avg[i].get(), m_apCoeff[p.slot], W, H / (S + 1), ColourSensor() ? 1 : 0);
    if (In(t, 12, 17)) EraseMemory();
    done.back() = 1;
  }
  // Pair balance: the point of the lower mean is lifted to the other's level.
  if (balance && done.size() == 2 && done[0] && done[1]) {
    // With means of 400 and 500, the first point is lifted by 1.25 and its unit gains become 1280.
    // Both points must have been acquired in this run, or new gains would be scaled against an
    // average that was never filled.
    double m[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      for (uint64_t k = 0; k < pixels; ++k) m[i] += avg[i][k];
      m[i] /= double(pixels);
    }
    if (m[0] > 0 && m[1] > 0) {
      const int lift = m[1] > m[0] ? 0 : 1;
      const double ratio = lift == 0 ? m[1] / m[0] : m[0] / m[1];
      uint16_t* c = m_apCoeff[pts[lift].slot];
      for (uint64_t k = 0; k < pixels; ++k) c[k] = Sat16(uint64_t(double(c[k]) * ratio));
    }
  }
  if (t == 21) result = KdSensitivity(kdIndex, scratch.get(), scratchBytes, avg[0].get(), avg[1].get());
  // Points that all fall on slots this model does not keep acquire nothing: that is no
  // calibration, and the set in the file stays as it is.
  if (!pts.empty() && std::count(done.begin(), done.end(), 1) == 0 && result == ZR_ERROR_NONE)
    result = ZR_ERROR_NOT_SUPPORTED;
  // The set is saved only when every point was acquired; a set that cannot be saved is reported.
  if (t != 21 && save && result == ZR_ERROR_NONE && !SaveCoeffSet()) result = ZR_ERROR_PORT;
  CallbackProgress();
  m_bCalAcquire = 0;
  // The settings are written back before m_bGrabBusy is cleared, so the camera stays marked busy
  // until it has its old settings again.
  std::memcpy(Active(), &saved, sizeof saved);
  CameraWriteSettings(Active());
  CallbackProgress();
  m_bGrabBusy = 0;
  return result;
}

// Calibrates region r at three periods. Each pass takes one average at the current exposure and
// one at a slightly shorter exposure, then replaces the rows around the shutter line in the first
// with scaled rows from the second. A pass that fails keeps its slot's gains, and the loop goes
// on; the first failure is returned.
ZR_ERROR CKvnCamera::KdSensitivity(uint32_t r, uint8_t* scratch, uint64_t scratchBytes, uint16_t* average,
                                   uint16_t* second) {
  _CAMERA_SETTINGS& s = *Active();
  const bool nd = NewDesign();
  uint32_t rw = 0, rh = 0;
  KdResizedToRealSize(nd ? 1 : 0, m_bHostCal ? 1 : 0, s.RoiWidth, s.RoiHeight, rw, rh);
  const uint64_t P = uint64_t{rw} * rh;
  if (P == 0 || P > uint64_t{SensorWidth()} * SensorHeight()) return ZR_ERROR_NOT_SUPPORTED;
  const uint32_t clk = ClockHz(), div = StepClocks();
  ZR_ERROR result = ZR_ERROR_NONE;
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t d = 3 * r + i;
    // The region's coefficient frames are kept in slots 3r..3r + 2, made when first needed.
    if (!m_apCoeff[d] && !(m_apCoeff[d] = NewPreset1024(P))) return ZR_ERROR_ACQUISITION;
    s.PeriodSteps = NS2Steps(clk, div, m_anPerKd[d]);
    if (const int w = CameraWriteSettings(&s); w != ZR_ERROR_NONE) {
      if (result == ZR_ERROR_NONE) result = static_cast<ZR_ERROR>(w);
      continue;  // the slot keeps its previous gains
    }
    CallbackEx(1, 1, 0, 16, d);
    int lines1[2] = {0, 0}, lines2[2] = {0, 0};
    bool found = FindKdShutterLinePos(rw, rh, lines1) != 0;
    ZR_ERROR e = AcquireAndAverage2(scratch, scratchBytes, average, 4, P, 12);
    const uint32_t E = s.ExposureSteps;
    // Exposure in whole units of rw / 8 + 6 steps, plus 2 on firmware above 100. With rw 1024 on
    // such firmware a unit is 136 steps, so 13600 steps give h = 100.
    const uint32_t h = E / (rw / 8 + 6 + (CfwVersion() > 100 ? 2 : 0));
    uint32_t E2 = E;
    ZR_ERROR shorter = ZR_ERROR_NONE;  // the shorter exposure's settings write
    if (h > 5) {
      // Five units shorter: 13600 * 95 / 100 = 12920 steps in the same example.
      E2 = uint32_t(uint64_t{E} * (h - 5) / h);
      s.ExposureSteps = E2;
      shorter = static_cast<ZR_ERROR>(CameraWriteSettings(&s));
    } else {
      found = false;  // no shorter exposure to splice from
    }
    if (found) found = FindKdShutterLinePos(rw, rh, lines2) != 0;
    const ZR_ERROR e2 = AcquireAndAverage2(scratch, scratchBytes, second, 4, P, 12);
    // The failures are merged in the order the steps ran, so the earliest one is reported.
    if (e == ZR_ERROR_NONE) e = shorter;
    if (e == ZR_ERROR_NONE) e = e2;
    if (e != ZR_ERROR_NONE) {
      if (result == ZR_ERROR_NONE) result = e;
    } else {
      if (found) {
        const int64_t a = (int64_t(rw) * (lines1[0] + lines2[0])) >> 1, b = (int64_t(rw) * (lines1[1] + lines2[1])) >> 1;
        // Scaling by h / (h - 5) makes up for the shorter exposure: 760 at h = 100 becomes 800.
        // The range is also held within the frame.
        for (int64_t k = std::max<int64_t>(a, 0); k < b && k < int64_t(P); ++k)
          average[k] = uint16_t(int32_t(second[k]) * int32_t(h) / int32_t(h - 5));
      }
      ComputeCoefficients(average, m_apCoeff[d], rw, rh, ColourSensor() ? 1 : 0);
    }
    // Undoes the shortening before the next pass: 100 * 12920 / 95 is 13600 again. Without it the
    // exposure would shrink with every period.
    if (h > 5) s.ExposureSteps = uint32_t(uint64_t{h} * E2 / (h - 5));
  }
  return result;
}

// Deletes the stored file if there is one, then returns the frames in memory to neutral values:
// zero background and unit gain. Frames that were never allocated are passed over, and the memory
// is reset whatever became of the file.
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
