// Programmed acquisition steps of the cameras with a disk (types 27-32): the host list in
// nanoseconds, milliseconds and output-image regions becomes the camera's steps block in
// clock steps, sensor regions and frame counts, and the camera's answer converts back. The
// older layout, the layout converters and each model's default list live here too.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "Geometry.h"
#include "Rates.h"
#include "WPort.h"
#include "ZrAcqSteps.h"
#include "ZrCamera.h"

namespace {

// Translates a list of acquisition steps between the host's units and the camera's step block, in
// both directions. ConfigureAcquisitionSteps either hands out the model's default list or checks
// the caller's list, fills a block from it and sends that through the port. If asked, it then
// passes the camera's answer to ConvertStepStruct, which writes it over the same list. The
// requested regions travel in the block beside the sensor regions, so reading back can return what
// was asked for. The two conversions mirror each other field by field, so a change to one packing
// or offset needs its counterpart in the other.
bool HasSteps(uint32_t t) { return t >= 27 && t <= 32; }

// A pair word: first value in the high 16 bits, second in the low 16 bits.
uint32_t Pair(uint32_t hi, uint32_t lo) { return ((hi & 0xFFFFu) << 16) | (lo & 0xFFFFu); }
uint32_t Hi(uint32_t v) { return v >> 16; }
uint32_t Lo(uint32_t v) { return v & 0xFFFFu; }
// Subtraction that stops at 0, so a small size from the camera cannot wrap to a huge one: Less(20,
// 32) is 0.
uint32_t Less(uint32_t v, uint32_t minus) { return v > minus ? v - minus : 0; }

// Caller's flag bits -> option bits of the control word.
struct OptionBit {
  uint32_t flag;
  uint32_t control;
};
constexpr OptionBit kOptions[] = {
    {0x01, 0x010000}, {0x02, 0x020000}, {0x04, 0x040000}, {0x08, 0x400000},
    {0x10, 0x800000}, {0x20, 0x080000}, {0x40, 0x100000}, {0x80, 0x200000},
};
// The same bit also maps to option 0x010000, so asking for the answer is visible to the camera as
// well.
constexpr uint32_t kFlagReadBack = 0x01;
constexpr uint32_t kFlagsWithSteps = 0x66;  // the steps of the list are sent
constexpr uint32_t kCalibrationCaps = 0x200;
constexpr uint32_t kNewLayoutFirmware = 151;

// Flags 0x21 give 0x010000 | 0x080000 = 0x090000. No option uses bits 8 to 15, which hold the step
// count.
uint32_t ControlOptions(uint32_t flags) {
  uint32_t c = 0;
  for (const OptionBit& o : kOptions)
    if (flags & o.flag) c |= o.control;
  return c;
}

// ---- Default lists ----
struct DefaultStep {
  uint32_t periodNs, width, height, aeWidth, aeHeight;
};

// Fields not set here stay zero, so the region and the auto-exposure window start at the origin.
constexpr _ACQSTEP_CFG OneStepList(const DefaultStep& d) {
  _ACQSTEP_CFG c{};
  c.Count = 1;
  _ACQSTEP& s = c.Steps[0];
  s.PeriodNs = d.periodNs;
  s.ExposureNs = 500000;
  s.StepParam6 = 1;
  s.DurationMs = 1000;
  s.StepParam17 = 80;
  s.RoiWidth = d.width;
  s.RoiHeight = d.height;
  s.AeRoiWidth = d.aeWidth;
  s.AeRoiHeight = d.aeHeight;
  return c;
}

constexpr _ACQSTEP_CFG CalibrationList() {
  constexpr uint32_t kPeriods[5] = {1000000, 16666666, 2500000, 16666666, 33333333};
  constexpr uint32_t kDurations[5] = {5500, 65000, 6000, 360000, 400000};
  _ACQSTEP_CFG c{};
  c.Count = 5;
  for (int n = 0; n < 5; ++n) {
    _ACQSTEP& s = c.Steps[n];
    s.StepFlag0 = (n == 0 || n == 2) ? 1 : 0;
    s.PeriodNs = kPeriods[n];
    s.ExposureNs = 500000;
    s.StepParam6 = 1;
    s.RoiWidth = 1016;
    s.RoiHeight = 1016;
    s.DurationMs = kDurations[n];
    s.StepFlag1 = 1;
    s.AeRoiX = 224;
    s.AeRoiY = 252;
    s.AeRoiWidth = 512;
    s.AeRoiHeight = 512;
    s.StepParam17 = 80;
  }
  return c;
}

}  // namespace

const _ACQSTEP_CFG g_Ub_ACfg = OneStepList({1000000, 1024, 1024, 512, 512});
const _ACQSTEP_CFG g_UcB_ACfg = OneStepList({2000000, 2336, 1728, 1280, 1024});
const _ACQSTEP_CFG g_Uc4K_ACfg = OneStepList({2000000, 3840, 2160, 1280, 720});
const _ACQSTEP_CFG g_Ue_ACfg = OneStepList({1000000, 1920, 1296, 1280, 864});
const _ACQSTEP_CFG g_Uf_ACfg = OneStepList({1000000, 1600, 1200, 640, 480});
const _ACQSTEP_CFG g_Uh_ACfg = OneStepList({1000000, 3840, 2400, 1024, 1024});
const _ACQSTEP_CFG g_GL_ACfg = CalibrationList();

// Returns null for types without steps. Otherwise the pointer is to a shared constant list, so
// callers copy it before changing anything.
const _ACQSTEP_CFG* DefaultAcqSteps(uint32_t type, uint32_t subModel, bool calibrationCamera) {
  if (!HasSteps(type)) return nullptr;
  if (calibrationCamera) return &g_GL_ACfg;
  switch (type) {
    case 29: return subModel == 0 ? &g_UcB_ACfg : &g_Uc4K_ACfg;
    case 30: return &g_Uh_ACfg;
    case 31: return &g_Ue_ACfg;
    case 32: return &g_Uf_ACfg;
    default: return &g_Ub_ACfg;  // 27, 28
  }
}

// Copies the leading bytes of each step and drops what lies beyond the older size. This works only
// while the newer step begins with the older one's layout.
void NewStepsToOldSteps(_PROGSTEPS_DATA_V1* out, const _PROGSTEPS_DATA* in) {
  std::memset(out, 0, sizeof *out);
  out->Version = ZR_PROGSTEPS_V1;
  out->Control = in->Control;
  for (int n = 0; n < ZR_PROGSTEPS_MAX; ++n) std::memcpy(out->Steps[n].Bytes, &in->Steps[n], sizeof(_PROGSTEP_V1));
}

// Fields beyond the older step's size come out as zero.
void OldStepsToNewSteps(_PROGSTEPS_DATA* out, const _PROGSTEPS_DATA_V1* in) {
  std::memset(out, 0, sizeof *out);
  out->Version = ZR_PROGSTEPS_V2;
  out->Control = in->Control;
  for (int n = 0; n < ZR_PROGSTEPS_MAX; ++n) std::memcpy(&out->Steps[n], in->Steps[n].Bytes, sizeof(_PROGSTEP_V1));
}

// The list is input when steps are sent and output when the answer is read back, and one call can
// do both. All argument checks come before the port is used, so a rejected list never reaches the
// camera.
ZR_ERROR CKvnCamera::ConfigureAcquisitionSteps(uint32_t flags, _ACQSTEP_CFG* list) {
  if (!HasSteps(Type())) return ZR_ERROR_NOT_SUPPORTED;
  const bool cal = (m_EnumItem.MiscCaps & kCalibrationCaps) != 0;
  // 2. No flags: the model's default list, no camera access.
  if (flags == 0) {
    if (!list) return ZR_ERROR_ARGUMENT;
    std::memcpy(list, DefaultAcqSteps(Type(), SubModel(), cal), sizeof *list);
    return ZR_ERROR_NONE;
  }
  const bool withSteps = (flags & kFlagsWithSteps) != 0;
  if (!list && (withSteps || (flags & kFlagReadBack))) return ZR_ERROR_ARGUMENT;
  if (withSteps) {
    // The block and the list hold 20 steps; a step without a period has no frame count.
    if (list->Count > ZR_PROGSTEPS_MAX) return ZR_ERROR_ARGUMENT;
    for (uint32_t n = 0; n < list->Count; ++n)
      if (list->Steps[n].PeriodNs == 0) return ZR_ERROR_ARGUMENT;
  }
  if (!m_pPort) return ZR_ERROR_PORT;

  // 3.
  _PROGSTEPS_DATA block{};
  block.Version = ZR_PROGSTEPS_V2;
  block.Control = ControlOptions(flags);

  // 4. The steps.
  if (withSteps) {
    // The window conversion borrows the active block's region; frame reads that use it wait.
    std::unique_lock<std::recursive_timed_mutex> frame(m_FrameLock, std::defer_lock);
    // The lock covers only the conversion and is released at the end of this block, before the
    // port call. Failing to get it in time returns busy with nothing sent.
    if (!frame.try_lock_for(std::chrono::milliseconds(m_nFrameLockMs))) return ZR_ERROR_BUSY;
    block.Control |= (list->Count & 0xFFu) << 8;
    const uint32_t type = Type(), sw = SensorWidth(), dark = m_nDarkRows;
    for (uint32_t n = 0; n < list->Count; ++n) {
      const _ACQSTEP& h = list->Steps[n];
      _PROGSTEP& p = block.Steps[n];
      p.Word1 = h.StepWord1;
      p.Word2 = h.StepWord2;
      p.Period = NS2StepsOptimal(ClockHz(), StepClocks(), h.PeriodNs);
      p.Exposure = NS2StepsOptimal(ClockHz(), StepClocks(), h.ExposureNs);
      // The host's own region goes along unconverted, because a resized region cannot always be
      // recovered exactly from the sensor region.
      p.ReqOrigin = Pair(h.RoiX, h.RoiY);
      p.ReqSize = Pair(h.RoiWidth, h.RoiHeight);

      // Sensor region.
      uint32_t x = h.RoiX, y = h.RoiY, w = h.RoiWidth, ht = h.RoiHeight;
      if (cal) {
        // A full-width region gains 8 columns and a narrower one 32, so 512 becomes 544.
        // ConvertStepStruct tells the two cases apart by whether the width exceeds the sensor's.
        w = w == sw ? w + 8 : w + 32;
        ht += dark;
      } else {
        switch (type) {
          case 32:
            if (h.FreeRoi)
              KfResizedToRealROI(h.HdIndex, x, y, w, ht, x, y, w, ht);
            else
              KfIndexToRealROI(h.HdIndex, h.ZoomIndex, h.ZoomX, h.ZoomY, x, y, w, ht);
            p.ZoomPos = Pair(h.ZoomX, h.ZoomY);
            // One byte per value as long as each is below 256: index 3, zoom 2 and free region 1
            // give 0x010203.
            p.Format = h.HdIndex + h.ZoomIndex * 256 + h.FreeRoi * 65536;
            break;
          case 28:
            if (w == 1016) w = 1024;
            break;
          case 29:
            if (SubModel() == 0) {
              if (h.HdIndex > 1) PcIndexToRealROI(h.HdIndex, x, y, w, ht);
            } else if (h.HdIndex < 2) {
              UcResizedToRealROI(x, y, w, ht, x, y, w, ht);
            } else {
              UcIndexToRealROI(h.HdIndex, x, y, w, ht);
            }
            p.Format = h.HdIndex;
            break;
          case 30:
            if (h.HdIndex < 2)
              KhResizedToRealROI(x, y, w, ht, x, y, w, ht);
            else
              KhIndexToRealROI(h.HdIndex, x, y, w, ht);
            // Dark rows are added after the region conversion, and reading back takes them off
            // before converting the other way.
            ht += dark;
            p.Format = h.HdIndex;
            break;
          case 31: UeResizedToRealROI(x, y, w, ht, x, y, w, ht); break;
          default: break;  // 27: as given
        }
      }
      p.RoiOrigin = Pair(x, y);
      p.RoiSize = Pair(w, ht);

      // Frames: the step's length over its period, rounded, then up to an even count.
      const double q = static_cast<double>(h.DurationMs) * 1e6 / static_cast<double>(h.PeriodNs);
      // Adding 1 and clearing the low bit rounds an odd count up: 1001 becomes 1002, while 1000
      // stays 1000. The two frames added next keep the count even, so 1000 ms at a 1 ms period
      // ends as 1002 frames.
      uint64_t t = (static_cast<uint64_t>(std::trunc(q + 0.5)) + 1) & ~uint64_t{1};
      if (!cal) t += 2;
      // The limit is the largest even 32-bit value, so a very long step stays even instead of
      // wrapping.
      p.Frames = static_cast<uint32_t>(std::min<uint64_t>(t, 0xFFFFFFFEu));

      // Auto-exposure window.
      if (cal) {
        p.AeOrigin = Pair(h.AeRoiX, h.AeRoiY + dark);
        p.AeSize = Pair(h.AeRoiWidth == sw ? h.AeRoiWidth + 8 : h.AeRoiWidth, h.AeRoiHeight);
      } else {
        _CAMERA_SETTINGS* a = Active();
        const uint32_t saved[4] = {a->RoiX, a->RoiY, a->RoiWidth, a->RoiHeight};
        // CorrectMTAEWindow takes no region argument, so this step's sensor region is placed in
        // the active settings for the call and the saved one is put back right after. Nothing
        // between the two may return early.
        a->RoiX = x;
        a->RoiY = y;
        a->RoiWidth = w;
        a->RoiHeight = ht;
        uint32_t ax = h.AeRoiX, ay = h.AeRoiY, aw = h.AeRoiWidth, ah = h.AeRoiHeight;
        CorrectMTAEWindow(ax, ay, aw, ah);
        a->RoiX = saved[0];
        a->RoiY = saved[1];
        a->RoiWidth = saved[2];
        a->RoiHeight = saved[3];
        p.AeOrigin = Pair(ax, ay);
        p.AeSize = Pair(aw, ah);
        p.ReqAeOrigin = Pair(h.AeRoiX, h.AeRoiY);
        p.ReqAeSize = Pair(h.AeRoiWidth, h.AeRoiHeight);
      }

      // Bit 1 is StepFlag1, bit 2 StepFlag0, bits 8-15 StepParam17, bits 16-23 StepParam5 and bits
      // 24-26 StepParam6. Larger values are cut to their field. StepParam17 = 80 with StepParam6 =
      // 1 gives 0x01005000.
      p.Flags = ((h.StepParam5 << 16) & 0xFF0000u) | ((h.StepParam17 << 8) & 0xFF00u) | (h.StepFlag1 ? 2u : 0u) |
                (h.StepFlag0 ? 4u : 0u) | ((h.StepParam6 << 24) & 0x7000000u);
    }
  }

  // 5. Older firmware takes the older layout.
  _PROGSTEPS_DATA wire{};
  if (CfwVersion() < kNewLayoutFirmware) {
    _PROGSTEPS_DATA_V1 old{};
    NewStepsToOldSteps(&old, &block);
    // This copies the size of the newer block and the read-back copies the size of the older one,
    // so the two block types must stay the same size.
    std::memcpy(&wire, &old, sizeof wire);
  } else {
    wire = block;
  }
  if (m_pPort->ConfigureSteps(&wire) != 0) return ZR_ERROR_PORT;

  // 6. The camera's answer replaced the block.
  if (!(flags & kFlagReadBack)) return ZR_ERROR_NONE;
  // The layout is chosen by the version in the answer, not by the firmware number used for
  // sending.
  if (wire.Version == ZR_PROGSTEPS_V1) {
    _PROGSTEPS_DATA_V1 old;
    std::memcpy(&old, &wire, sizeof old);
    OldStepsToNewSteps(&block, &old);
  } else {
    block = wire;
  }
  ConvertStepStruct(&block, list);
  return ZR_ERROR_NONE;
}

// Fills the list from a block and returns the number of steps, or 0 when either pointer is null.
// List entries beyond that count are left as they were.
int CKvnCamera::ConvertStepStruct(const _PROGSTEPS_DATA* block, _ACQSTEP_CFG* list) {
  if (!block || !list) return 0;
  // A count from the camera or the disk never reaches past the 20 steps of block and list.
  const uint32_t count = std::min<uint32_t>((block->Control >> 8) & 0xFFu, ZR_PROGSTEPS_MAX);
  const bool cal = (m_EnumItem.MiscCaps & kCalibrationCaps) != 0;
  const uint32_t type = Type(), sw = SensorWidth(), sh = SensorHeight(), dark = m_nDarkRows;
  list->Count = count;
  for (uint32_t n = 0; n < count; ++n) {
    const _PROGSTEP& p = block->Steps[n];
    _ACQSTEP& h = list->Steps[n];
    h.StepWord1 = p.Word1;
    h.StepWord2 = p.Word2;
    h.ExposureNs = Steps2NS(ClockHz(), StepClocks(), p.Exposure);
    h.PeriodNs = Steps2NS(ClockHz(), StepClocks(), p.Period);

    // Region: the sensor values, then the host region by type.
    const uint32_t sx = Hi(p.RoiOrigin), sy = Lo(p.RoiOrigin), sWidth = Hi(p.RoiSize);
    uint32_t sHeight = Lo(p.RoiSize);
    // Ten bits per pixel plus 320 bits per row, rounded up to whole bytes. A 1024 x 1024 sensor
    // region gives 1351680. The height still includes any dark rows here.
    const uint64_t frameBytes = ((uint64_t{sWidth} * 10 + 320) * sHeight + 7) >> 3;
    h.StepFrameBytes = static_cast<uint32_t>(std::min<uint64_t>(frameBytes, 0xFFFFFFFFu));
    uint32_t x = sx, y = sy, w = sWidth, ht = sHeight;
    if (cal) {
      w = sWidth > sw ? sw : Less(sWidth, 32);
      ht = Less(sHeight, dark);
    } else {
      uint32_t rw = Hi(p.ReqSize), rh = Lo(p.ReqSize);
      // A requested size larger than the sensor is treated as no request, and the host region is
      // then worked out from the sensor region.
      if (rw > sw) rw = 0;
      if (rh > sh) rh = 0;
      const bool requested = rw && rh;
      auto asStored = [&] {
        x = Hi(p.ReqOrigin);
        y = Lo(p.ReqOrigin);
        w = Hi(p.ReqSize);
        ht = Lo(p.ReqSize);
      };
      switch (type) {
        case 32:
          h.HdIndex = p.Format & 0xFFu;
          h.ZoomIndex = (p.Format >> 8) & 0xFFu;
          h.FreeRoi = (p.Format >> 16) & 0xFFu;
          h.ZoomX = Hi(p.ZoomPos);
          h.ZoomY = Lo(p.ZoomPos);
          if (h.FreeRoi)
            KfRealToResizedROI(h.HdIndex, sx, sy, sWidth, sHeight, rw, rh, x, y, w, ht);
          else
            KfIndexToResizedROI(h.HdIndex, x, y, w, ht);
          break;
        case 29:
          if (SubModel() != 0) {
            h.HdIndex = p.Format & 0xFFu;
            if (h.HdIndex >= 2)
              IndexToResizedROI4K(h.HdIndex, x, y, w, ht);
            else if (requested)
              asStored();
            else
              UcRealToResizedROI(sx, sy, sWidth, sHeight, rw, rh, x, y, w, ht);
          } else {
            h.HdIndex = p.Format;
            if (h.HdIndex > 1) PcIndexToResizedROI(h.HdIndex, x, y, w, ht);
          }
          break;
        case 30:
          // Takes off the dark rows added when the steps were sent; this has to come before
          // sHeight is used in the resize below.
          sHeight = Less(sHeight, dark);
          ht = sHeight;
          h.HdIndex = p.Format;
          if (h.HdIndex > 1)
            IndexToResizedROI4K(h.HdIndex, x, y, w, ht);
          else if (requested)
            asStored();
          else
            KhRealToResizedROI(sx, sy, sWidth, sHeight, rw, rh, x, y, w, ht);
          break;
        case 31:
          if (requested)
            asStored();
          else
            UeRealToResizedROI(sx, sy, sWidth, sHeight, rw, rh, x, y, w, ht);
          break;
        default: break;  // 27, 28: the sensor region
      }
    }
    h.RoiX = x;
    h.RoiY = y;
    h.RoiWidth = w;
    h.RoiHeight = ht;

    // Length of the step from its frames (two more than recorded, except on the calibration
    // camera).
    const uint32_t frames = cal ? p.Frames : Less(p.Frames, 2);
    // Uses the period converted above, so that has to be set first. 1002 frames at 1 ms count as
    // 1000 and give 1000 ms.
    const double ms = std::round(static_cast<double>(frames) * h.PeriodNs / 1e6);
    h.DurationMs = static_cast<uint32_t>(std::min(ms, 4294967295.0));

    // Auto-exposure window.
    uint32_t ax = Hi(p.AeOrigin), ay = Lo(p.AeOrigin), aw = Hi(p.AeSize), ah = Lo(p.AeSize);
    if (cal) {
      if (ay >= dark) ay -= dark;
      aw = std::min(aw, sw);
    } else {
      uint32_t qw = Hi(p.ReqAeSize), qh = Lo(p.ReqAeSize);
      // The requested window is accepted only if it fits the host region, which is why h.RoiWidth
      // and h.RoiHeight are stored before this point. Otherwise the camera's own window is used.
      if (qw > h.RoiWidth) qw = 0;
      if (qh > h.RoiHeight) qh = 0;
      if (qw && qh) {
        ax = Hi(p.ReqAeOrigin);
        ay = Lo(p.ReqAeOrigin);
        aw = qw;
        ah = qh;
      } else if (type == 29 && SubModel() != 0) {
        UcRealToResizedAutoROI(ax, ay, aw, ah, h.RoiWidth, h.RoiHeight, ax, ay, aw, ah);
      }
    }
    h.AeRoiX = ax;
    h.AeRoiY = ay;
    h.AeRoiWidth = aw;
    h.AeRoiHeight = ah;

    h.StepParam17 = (p.Flags >> 8) & 0xFFu;
    h.StepParam5 = (p.Flags >> 16) & 0xFFu;
    if (p.Flags & 2u) h.StepFlag1 = 1;
    h.StepFlag0 = (p.Flags >> 2) & 1u;
    h.StepParam6 = (p.Flags >> 24) & 7u;
    h.StepResult = p.Result;
  }
  return static_cast<int>(count);
}
