// Settings blocks rebuilt from what a camera reports: its current parameter values
// (GetSettingsFromCamera), a stored configuration record of a recorded segment or of the
// camera disk (ConvertConfigStruct), the recorded segments of a camera
// (GetSettingsArrayFromCamera), and the step both end in: the flag words and the camera's
// region of interest turned into the caller's (FixCameraResolutionAndRecordMode).
//
// Every block starts as a copy of the active one, so fields nobody reports keep their values;
// values out of range are replaced, never reported.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "CamModels.h"
#include "Geometry.h"
#include "Rates.h"
#include "WPort.h"
#include "WTrace.h"
#include "ZrCamera.h"
#include "ZrSettingsRules.h"

namespace {

constexpr uint32_t kLockMs = 10000;
// Distance between segments in the read buffer. One descriptor is 256 words of 4 bytes, and word
// numbers below count in those units.
constexpr uint32_t kDescriptorBytes = 1024;
// Caps the caller's room and sizes the read buffer (64 * 1024 = 65536 bytes), so the two cannot
// drift apart.
constexpr uint32_t kMaxDescriptors = 64;
// The two tags stand in consecutive words and mark where the configuration record begins inside a
// descriptor.
constexpr uint32_t kTag0 = 0x4B434647;  // "GFCK" as bytes
constexpr uint32_t kTag1 = 0x30313039;  // "9010" as bytes

// Both ends are included: In(t, 22, 25) holds for 22 and for 25.
bool In(uint32_t t, uint32_t lo, uint32_t hi) { return t >= lo && t <= hi; }
bool AnyOf(uint32_t t, std::initializer_list<uint32_t> list) {
  return std::find(list.begin(), list.end(), t) != list.end();
}

// Types 18 and 27 with SUB_MODEL 3 or more, and 19 and 28: dark columns from CAM_OPTIONS bit 15.
bool DarkColumnsFromOptions(uint32_t type, uint32_t sub) {
  // Both readers use this to decide whether NoiseDkCol is replaced; for other types it keeps the
  // active block's value.
  return ((type == 18 || type == 27) && sub >= 3) || type == 19 || type == 28;
}

// Only these types keep HdZoom, HdZoomX, HdZoomY and FreeRoi; both readers zero the four fields
// for the rest.
bool HdZoomTypes(uint32_t type) { return In(type, 22, 25) || type == 32; }

// RotAngle from the low half (0 above 3), Flip from the high half (0 when the word is above
// 0x3FFFF).
void SplitRotation(uint32_t word, _CAMERA_SETTINGS* s) {
  // The halves are judged separately: 0x00020001 gives RotAngle 1 and Flip 2, 0x00010007 gives
  // RotAngle 0 and Flip 1, and 0x00040001 gives RotAngle 1 and Flip 0. Neither result exceeds 3.
  s->RotAngle = (word & 0xFFFFu) > 3 ? 0 : (word & 0xFFFFu);
  s->Flip = word > 0x3FFFFu ? 0 : (word >> 16);
}

// CiThr 255 switches the colour interpolation off (CiMode 0, CameraOptions bits 13-14 set).
void ApplyCiThreshold(uint32_t raw, _CAMERA_SETTINGS* s) {
  // Touches only bits 13-14 of CameraOptions, so it has to run after any assignment of the whole
  // word, which would wipe them.
  if (raw == 255) {
    s->CiMode = 0;
    s->CameraOptions |= 0x6000u;
  } else {
    s->CiMode = 1;
    s->CameraOptions &= ~0x6000u;
  }
}

// The camera's counts are twice the caller's in exposure mode 3.
void HalveCounts(_CAMERA_SETTINGS* s) {
  // The counts round down, but the first frame index rounds up: 5 becomes 3 and 4 becomes 2. It is
  // widened to 64 bits so that 0xFFFFFFFF plus 1 does not wrap to 0.
  s->Frames /= 2;
  s->PreTrig /= 2;
  s->BrocLen /= 2;
  s->Frames2 /= 2;
  s->FirstFrameIdx = static_cast<uint32_t>((uint64_t{s->FirstFrameIdx} + 1) / 2);
}

// 0 and all ones count as no frame count; any other value passes unchanged.
uint32_t FramesOr100(uint32_t v) { return (v == 0 || v == 0xFFFFFFFFu) ? 100 : v; }

}  // namespace

// ---------------------------------------------------------------------------
// Region of interest and flag words
// ---------------------------------------------------------------------------

void CKvnCamera::FixCameraResolutionAndRecordMode(_CAMERA_SETTINGS* s, uint32_t outWidth, uint32_t outHeight) {
  // Works in place: the Roi fields go in as the camera's region and come out as the caller's. Call
  // it once per block, after modes, binning, region, HdRoi and zoom fields are filled; a second
  // call would take rows off and divide by the binning again. A null block is ignored.
  if (!s) return;
  const uint32_t type = Type(), sub = SubModel();
  const bool cal = CalibrationMode();
  // A binning the camera or a record reports outside 0-3 is none, as the binning table
  // reads it: the region below is divided by the binning.
  if (s->Binning > 3) s->Binning = 0;
  // 1. Flag words from the modes.
  ApplyModeFlags(s, type);
  ApplySyncInFlags(s, s->SyncInCfg);
  // 2. Largest size.
  if (((type == 9 && sub == 3) || HdZoomTypes(type)) && !cal) {
    // With binning forced to 0 the divisor in step 5 is 1, so the region of these types is never
    // scaled down there.
    s->Binning = 0;
    s->MaxWidth = SensorWidth();
    s->MaxHeight = SensorHeight();
  } else {
    // The last argument selects the result: 1 for the width, 0 for the height.
    s->MaxWidth = Binning2WidHgt(type, sub, VendorOption(), Super1024() ? 1 : 0, s->Binning, 1);
    s->MaxHeight = Binning2WidHgt(type, sub, VendorOption(), Super1024() ? 1 : 0, s->Binning, 0);
  }
  // 3. A recording stores the caller's region already.
  if (LinkType() == ZR_LINK_RAW) return;

  // 4. The camera's sensor region into the caller's.
  uint32_t x = s->RoiX, y = s->RoiY, w = s->RoiWidth, h = s->RoiHeight;
  // The camera's height can include these extra rows, which the caller does not see. Taking them
  // off stops at 0, because the unsigned difference would otherwise wrap to a huge height.
  const uint32_t extra = m_CameraFile.ExtraRows;
  auto loseRows = [&] { h = h > extra ? h - extra : 0; };
  auto strip = [&] {
    // A width above the sensor's is only cut to it; any other loses 32 columns, down to 0. With a
    // sensor width of 1920, 1952 gives 1920 and 1056 gives 1024.
    w = w > SensorWidth() ? SensorWidth() : (w > 32 ? w - 32 : 0);
    loseRows();
  };
  // Type 9 with SUB_MODEL 3 always takes its region from the index; the other types listed do so
  // only when HdRoi is exactly 2.
  const bool kaPredefined = (type == 9 && sub == 3) ||
                            (((type == 9 && sub == 0) || ((type == 18 || type == 27) && sub <= 2)) && s->HdRoi == 2);
  if (type == 21 && NewDesign()) {
    // The output size itself becomes the region and is centred in the largest size: MaxWidth 1920
    // with outWidth 1280 puts x at 320. The comparison guards the unsigned subtraction.
    w = outWidth;
    h = outHeight;
    // Outputs larger than the sensor are centred at 0.
    x = s->MaxWidth > outWidth ? (s->MaxWidth - outWidth) / 2 : 0;
    y = s->MaxHeight > outHeight ? (s->MaxHeight - outHeight) / 2 : 0;
  } else if (type == 21) {
    // The conversions work on x, y, w and h; the block's own Roi fields stay as the camera gave
    // them until step 5, so they can still serve as input here.
    KdRealToResizedROI(s->RoiWidth, s->RoiHeight, x, y, w, h);
  } else if ((type == 11 || type == 20 || (type == 29 && sub == 0)) && !cal && s->HdRoi >= 2) {
    // With HdRoi 0 or 1 these types match no later branch either, and their region is only divided
    // by the binning.
    PcIndexToResizedROI(s->HdRoi, x, y, w, h);
  } else if (type == 29 && sub != 0 && !cal) {
    if (s->HdRoi < 2)
      UcRealToResizedROI(s->RoiX, s->RoiY, s->RoiWidth, s->RoiHeight, outWidth, outHeight, x, y, w, h);
    else
      IndexToResizedROI4K(s->HdRoi, x, y, w, h);
  } else if (kaPredefined) {
    // In calibration mode the reported region stays as it is, apart from the binning.
    if (!cal) KaIndexToResizedROI(s->HdRoi, x, y, w, h);
  } else if (AnyOf(type, {10, 19, 28}) && Super1024()) {
    // A full-width region is multiplied by the binning in advance, so that step 5 lands on the
    // output width: outWidth 1024 with Binning 1 makes w 2048, which is halved to 1024 again. If
    // the output width is 0, the sensor width stands in.
    if (w == SensorWidth()) w = (outWidth ? outWidth : SensorWidth()) * (s->Binning + 1);
  } else if (AnyOf(type, {10, 19, 28})) {
    // Columns are removed only for the new design and for type 10 with vendor option 1; the others
    // lose just the extra rows.
    if (NewDesign() || (type == 10 && VendorOption() == 1))
      strip();
    else
      loseRows();
  } else if ((type == 9 && (sub == 1 || sub == 2)) || ((type == 18 || type == 27) && sub > 2) || HdZoomTypes(type)) {
    if (cal) {
      strip();
    } else if (HdZoomTypes(type)) {
      // A zoom above 14 is dropped together with its offsets, and offsets without a zoom are
      // cleared as well, so HdZoom 0 always comes with HdZoomX and HdZoomY 0.
      if (s->HdZoom > 14) s->HdZoom = s->HdZoomX = s->HdZoomY = 0;
      if (s->HdZoom == 0) s->HdZoomX = s->HdZoomY = 0;
      // Types 24, 25 and 32 use the Kf conversions, types 22 and 23 the Ke ones.
      const bool kf = AnyOf(type, {24, 25, 32});
      // A free region is converted from the camera's own coordinates; without it the region
      // follows from HdRoi alone.
      if (s->FreeRoi) {
        if (kf)
          KfRealToResizedROI(s->HdRoi, s->RoiX, s->RoiY, s->RoiWidth, s->RoiHeight, outWidth, outHeight, x, y, w, h);
        else
          KeRealToResizedROI(s->HdRoi, s->RoiX, s->RoiY, s->RoiWidth, s->RoiHeight, outWidth, outHeight, x, y, w, h);
      } else if (kf) {
        KfIndexToResizedROI(s->HdRoi, x, y, w, h);
      } else {
        KeIndexToResizedROI(s->HdRoi, x, y, w, h);
      }
    } else {
      loseRows();
      // The height passed is the local h, already without the extra rows, not s->RoiHeight, which
      // still includes them.
      KaSRealToResizedROI(s->RoiX, s->RoiY, s->RoiWidth, h, outWidth, outHeight, x, y, w, h);
    }
  } else if (type == 26 || type == 30) {
    loseRows();
    if (!cal) {
      // From 2 upwards HdRoi names a predefined region, and the reported coordinates are not used.
      if (s->HdRoi >= 2)
        IndexToResizedROI4K(s->HdRoi, x, y, w, h);
      else
        KhRealToResizedROI(s->RoiX, s->RoiY, s->RoiWidth, h, outWidth, outHeight, x, y, w, h);
    }
  } else if (type == 31 && !cal) {
    UeRealToResizedROI(s->RoiX, s->RoiY, s->RoiWidth, s->RoiHeight, outWidth, outHeight, x, y, w, h);
  }
  // 5. Binned values.
  const uint32_t bin = s->Binning + 1;
  // Integer division drops the remainder: with Binning 1, x 100 and w 1921 become 50 and 960.
  s->RoiX = x / bin;
  s->RoiY = y / bin;
  s->RoiWidth = w / bin;
  s->RoiHeight = h / bin;
}

// ---------------------------------------------------------------------------
// Stored configuration records
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::ConvertConfigStruct(const void* record, _CAMERA_SETTINGS* s) {
  // The record must be readable up to word 104, the highest one used below, which means 420 bytes
  // from its start. Null pointers are the only error; odd values are replaced.
  if (!record || !s) return ZR_ERROR_ARGUMENT;
  const uint8_t* base = static_cast<const uint8_t*>(record);
  // Copying byte by byte lets the record start at any address, aligned or not.
  auto W = [base](unsigned n) {
    uint32_t v = 0;
    std::memcpy(&v, base + 4u * n, 4);
    return v;
  };
  std::memcpy(s, Active(), sizeof(_CAMERA_SETTINGS));
  s->Size = ZR_SETTINGS_SIZE;
  const uint32_t type = Type();

  // 2. The word map.
  struct Map {
    // A row ties a word of the record to a field. A word may feed several fields, as word 5 does
    // for PixDepth and ReqPixDepth.
    unsigned word;
    uint32_t _CAMERA_SETTINGS::*field;
  };
  static const Map kMap[] = {
      {2, &_CAMERA_SETTINGS::Gain},           {3, &_CAMERA_SETTINGS::ExposureSteps},
      {4, &_CAMERA_SETTINGS::ImgFormat},      {5, &_CAMERA_SETTINGS::PixDepth},
      {5, &_CAMERA_SETTINGS::ReqPixDepth},    {6, &_CAMERA_SETTINGS::PixGain},
      {7, &_CAMERA_SETTINGS::RecMode},        {8, &_CAMERA_SETTINGS::ExpMode},
      {9, &_CAMERA_SETTINGS::SyncInCfg},      {10, &_CAMERA_SETTINGS::SyncInDeb},
      {11, &_CAMERA_SETTINGS::SyncInDel},     {12, &_CAMERA_SETTINGS::TrigInCfg},
      {13, &_CAMERA_SETTINGS::TrigInDeb},     {14, &_CAMERA_SETTINGS::TrigInDel},
      {15, &_CAMERA_SETTINGS::SyncOutCfg},    {16, &_CAMERA_SETTINGS::SyncOutWid},
      {17, &_CAMERA_SETTINGS::SyncOutDel},    {18, &_CAMERA_SETTINGS::HdmiMode},
      {21, &_CAMERA_SETTINGS::RoiX},          {22, &_CAMERA_SETTINGS::RoiY},
      {23, &_CAMERA_SETTINGS::RoiWidth},      {24, &_CAMERA_SETTINGS::RoiHeight},
      {25, &_CAMERA_SETTINGS::PeriodSteps},   {26, &_CAMERA_SETTINGS::Irig},
      {28, &_CAMERA_SETTINGS::Plus},          {29, &_CAMERA_SETTINGS::Frames},
      {30, &_CAMERA_SETTINGS::PreTrig},       {31, &_CAMERA_SETTINGS::BrocLen},
      {32, &_CAMERA_SETTINGS::PrevMode},      {33, &_CAMERA_SETTINGS::Wb11},
      {34, &_CAMERA_SETTINGS::Wb12},          {35, &_CAMERA_SETTINGS::Wb13},
      {36, &_CAMERA_SETTINGS::Wb21},          {37, &_CAMERA_SETTINGS::Wb22},
      {38, &_CAMERA_SETTINGS::Wb23},          {39, &_CAMERA_SETTINGS::Wb31},
      {40, &_CAMERA_SETTINGS::Wb32},          {41, &_CAMERA_SETTINGS::Wb33},
      {42, &_CAMERA_SETTINGS::VideoMode},     {43, &_CAMERA_SETTINGS::FirstFrameIdx},
      {44, &_CAMERA_SETTINGS::Binning},       {45, &_CAMERA_SETTINGS::StartAddrLo},
      {46, &_CAMERA_SETTINGS::StartAddrHi},   {47, &_CAMERA_SETTINGS::Frames2},
      {52, &_CAMERA_SETTINGS::GammaWord},     {55, &_CAMERA_SETTINGS::Brightness},
      {56, &_CAMERA_SETTINGS::Contrast},      {57, &_CAMERA_SETTINGS::Hue},
      {58, &_CAMERA_SETTINGS::Saturation},    {62, &_CAMERA_SETTINGS::MtCfg},
      {63, &_CAMERA_SETTINGS::MtThreshold},   {64, &_CAMERA_SETTINGS::MtRoiX},
      {65, &_CAMERA_SETTINGS::MtRoiY},        {66, &_CAMERA_SETTINGS::MtRoiWidth},
      {67, &_CAMERA_SETTINGS::MtRoiHeight},   {71, &_CAMERA_SETTINGS::AeRoiX},
      {72, &_CAMERA_SETTINGS::AeRoiY},        {73, &_CAMERA_SETTINGS::AeRoiWidth},
      {74, &_CAMERA_SETTINGS::AeRoiHeight},   {75, &_CAMERA_SETTINGS::AeReference},
      {78, &_CAMERA_SETTINGS::SyncOutAlign},  {82, &_CAMERA_SETTINGS::HdRoi},
      {101, &_CAMERA_SETTINGS::CiThr},        {104, &_CAMERA_SETTINGS::Lut},
  };
  // Every mapped field is overwritten, zeros included, so the repairs below have to follow this
  // loop.
  for (const Map& m : kMap) s->*m.field = W(m.word);
  // A stored size of 0 means the full sensor. It has to be filled in before the region is
  // converted, which would otherwise start from 0.
  if (s->RoiWidth == 0) s->RoiWidth = SensorWidth();
  if (s->RoiHeight == 0) s->RoiHeight = SensorHeight();
  if (DarkColumnsFromOptions(type, SubModel())) s->NoiseDkCol = (W(59) >> 15) & 1u;
  if (HdZoomTypes(type)) {
    // Set before the region step, which reads the zoom and FreeRoi to choose a conversion. Only
    // the value 1 counts as a free region here.
    s->HdZoom = W(86);
    s->HdZoomX = W(87);
    s->HdZoomY = W(88);
    s->FreeRoi = W(100) == 1 ? 1 : 0;
  } else {
    s->HdZoom = s->HdZoomX = s->HdZoomY = 0;
    s->FreeRoi = 0;
  }
  SplitRotation(W(103), s);
  // The record holds steps only. Without these two lines the nanosecond fields would still be
  // those of the active block.
  s->ExposureNs = Steps2NS(ClockHz(), StepClocks(), s->ExposureSteps);
  s->PeriodNs = Steps2NS(ClockHz(), StepClocks(), s->PeriodSteps);
  // Repaired before the halving below, so a missing count ends as 50 in exposure mode 3 and as 100
  // otherwise.
  s->Frames = FramesOr100(s->Frames);
  // 255 has to survive this check, because it is the value that switches the interpolation off.
  if (s->CiThr >= 256) s->CiThr = 64;
  if (s->Lut >= 7) s->Lut = 0;

  // 3-4. Region, counts.
  FixCameraResolutionAndRecordMode(s, W(84), W(85));
  // Must follow the region step: it counts the caller's pixels, not the camera's.
  s->RoiPixels = s->RoiWidth * s->RoiHeight;
  if (s->ExpMode == 3) HalveCounts(s);
  // 5-6. Corrections off, options.
  s->NoiseSens = 1;
  // These fixed values replace the noise settings that came with the copy of the active block.
  s->NoiseRed = 1;
  s->NoiseApsc = 0;
  s->NoiseAuto = 0;
  // With this capability bit the record's option words are ignored and both fields are zeroed.
  // Otherwise word 59 is taken over with bit 31 added.
  if (m_EnumItem.MiscCaps & 0x200u) {
    s->CameraOptions = 0;
    s->AuxMode = 0;
  } else {
    s->CameraOptions = W(59) | 0x80000000u;
    s->AuxMode = W(89);
  }
  // Takes the raw word, and comes after CameraOptions has been assigned, since it changes bits
  // 13-14 of it.
  ApplyCiThreshold(W(101), s);
  // 7.
  s->FrameBytes = ComputeFrameSize(s, 0);
  s->Signature = ZR_SETTINGS_SIGNATURE;
  return ZR_ERROR_NONE;
}

ZR_ERROR CKvnCamera::GetSettingsArrayFromCamera(_ZR_SETTINGS* array, uint32_t* count) {
  // On entry count is the room in the array, on return the number of blocks filled. A missing
  // port, a lock not obtained and a failed read all return ZR_ERROR_NONE with count 0, so callers
  // must look at the count.
  if (!count) return ZR_ERROR_ARGUMENT;
  // A null array counts as no room, which ends the call before anything is written through it.
  const uint32_t room = array ? std::min(*count, kMaxDescriptors) : 0;
  *count = 0;
  if (!m_pPort || room == 0) return ZR_ERROR_NONE;
  PortLock lock(*this, kLockMs);
  if (!lock.Held()) return ZR_ERROR_NONE;
  std::vector<uint8_t> buffer(size_t{kMaxDescriptors} * kDescriptorBytes);
  // Goes in as the number of segments wanted and comes back as the number read.
  uint32_t read = room;
  if (m_pPort->ReadRecordedSegments(buffer.data(), &read) != 0) return ZR_ERROR_NONE;
  // Should the port report more than was asked for, the loop still stays inside both the buffer
  // and the caller's array.
  read = std::min(read, room);
  uint32_t written = 0;
  for (uint32_t i = 0; i < read; ++i) {
    uint8_t* d = buffer.data() + size_t{i} * kDescriptorBytes;
    auto word = [d](unsigned n) {
      uint32_t v = 0;
      std::memcpy(&v, d + 4u * n, 4);
      return v;
    };
    int start = -1;
    // Word 12 is the usual place and is tried first. There the record's word 43, FirstFrameIdx in
    // the word map, is descriptor word 12 + 43 = 55, the target of the copy below.
    if (word(12) == kTag0 && word(13) == kTag1) {
      start = 12;
      // The segment's first frame index goes into the record's FirstFrameIdx word.
      std::memcpy(d + 4u * 55, d + 4u * 4, 4);
    } else {
      // The first match among words 0-31 wins. A record found this way keeps its own FirstFrameIdx
      // word.
      for (unsigned n = 0; n < 32 && start < 0; ++n)
        if (word(n) == kTag0 && word(n + 1) == kTag1) start = static_cast<int>(n);
    }
    // One descriptor without tags voids the whole answer: count returns 0 even if earlier blocks
    // have already been written to the array.
    if (start < 0) {
      *count = 0;
      return ZR_ERROR_NONE;
    }
    // The record may run past the descriptor: it is read from a zero-padded copy.
    uint8_t record[kDescriptorBytes + 128] = {};
    // With start 12 this copies 976 bytes, and with the largest start, 31, still 900, which is
    // more than the 420 the conversion reads.
    std::memcpy(record, d + 4u * start, kDescriptorBytes - 4u * start);
    // The result needs no check: the conversion fails only on null pointers, and neither can be
    // null here.
    ConvertConfigStruct(record, reinterpret_cast<_CAMERA_SETTINGS*>(&array[written]));
    ++written;
  }
  *count = written;
  return ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// The camera's current parameters
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::GetSettingsFromCamera(_ZR_SETTINGS* block) {
  // The reads run in a fixed order: whatever the region step uses comes before it, and the counts
  // are repaired, then adjusted, then halved. Parameters that fail to read are not reported; a
  // null block is the only error.
  if (!block) return ZR_ERROR_ARGUMENT;
  _CAMERA_SETTINGS* s = reinterpret_cast<_CAMERA_SETTINGS*>(block);
  const uint32_t type = Type(), sub = SubModel();
  // 1. Firmware 120-128 of these types reports sync inputs 1/2 and 3/4 swapped.
  const bool swapSync = AnyOf(type, {18, 19, 20, 23, 25}) && In(CfwVersion(), 120, 128);
  // 2.
  std::memcpy(s, Active(), sizeof(_CAMERA_SETTINGS));
  // Without a port the caller simply gets the active settings, as a success.
  if (!m_pPort) return ZR_ERROR_NONE;
  // A field the camera does not answer for (asked again once) keeps the active value.
  auto read = [&](uint32_t id, uint32_t& field) {
    // The answer goes into a local first, so a failed read cannot damage the field. The returned
    // flag lets callers repair or derive only from a fresh value.
    uint32_t v = 0;
    if (ReadPortWord(id, &v) == ZR_ERROR_NONE) {
      field = v;
      return true;
    }
    return false;
  };
  // 4.
  read(ZR_PARAM_GAIN, s->Gain);
  // Steps and nanoseconds change together or not at all, so the pair stays consistent when the
  // read fails.
  if (read(ZR_PARAM_EXPOSURE, s->ExposureSteps)) s->ExposureNs = Steps2NS(ClockHz(), StepClocks(), s->ExposureSteps);
  read(ZR_PARAM_IMG_FORMAT, s->ImgFormat);
  if (read(ZR_PARAM_PIX_DEPTH, s->PixDepth)) s->ReqPixDepth = s->PixDepth;
  read(ZR_PARAM_PIX_GAIN, s->PixGain);
  if (read(ZR_PARAM_SYNCIN_CFG, s->SyncInCfg) && swapSync) {
    // Indexed by the reported value: 1 becomes 2 and 4 becomes 3. Values above 4 are left alone,
    // and so is the active value when the read fails, since it was never swapped.
    static const uint32_t kSwap[5] = {0, 2, 1, 4, 3};
    if (s->SyncInCfg <= 4) s->SyncInCfg = kSwap[s->SyncInCfg];
  }
  read(ZR_PARAM_REC_MODE, s->RecMode);
  read(ZR_PARAM_TRIGIN_CFG, s->TrigInCfg);
  read(ZR_PARAM_EXP_MODE, s->ExpMode);
  // A ratio of 256 in exposure mode 1 is what the caller knows as mode 3. ExpMode must therefore
  // be read before this line, and the mode flags and the halving of counts depend on the result.
  if (read(ZR_PARAM_XDR_RATIO, s->XdrRatio) && s->XdrRatio == 256 && s->ExpMode == 1) s->ExpMode = 3;
  read(ZR_PARAM_BINNING, s->Binning);
  read(ZR_PARAM_ROIX, s->RoiX);
  read(ZR_PARAM_ROIY, s->RoiY);
  if (read(ZR_PARAM_ROIWIDTH, s->RoiWidth) && s->RoiWidth == 0) s->RoiWidth = SensorWidth();
  if (read(ZR_PARAM_ROIHEIGHT, s->RoiHeight) && s->RoiHeight == 0) s->RoiHeight = SensorHeight();
  uint32_t rot = 0;
  // One word carries both angle and flip, so it is read into a local; without an answer both
  // fields keep their values.
  if (read(ZR_PARAM_ROT_ANGLE, rot)) SplitRotation(rot, s);
  read(ZR_PARAM_HD_ROI, s->HdRoi);
  // 5.
  if (HdZoomTypes(type)) {
    read(ZR_PARAM_HD_ZOOM, s->HdZoom);
    read(ZR_PARAM_HD_ZOOM_X, s->HdZoomX);
    read(ZR_PARAM_HD_ZOOM_Y, s->HdZoomY);
    read(ZR_PARAM_FREE_ROI, s->FreeRoi);
  } else {
    s->HdZoom = s->HdZoomX = s->HdZoomY = s->FreeRoi = 0;
  }
  uint32_t options = 0;
  // The parameter is requested only when the earlier conditions hold. In all other cases
  // NoiseDkCol stays as in the active block.
  if (DarkColumnsFromOptions(type, sub) && NewDesign() && !(m_EnumItem.MiscCaps & 0x200u) &&
      read(ZR_PARAM_CAM_OPTIONS, options))
    s->NoiseDkCol = (options >> 15) & 1u;
  // 6. The camera's output size, then the caller's region.
  uint32_t outW = 0, outH = 0;
  // An unanswered output size stays 0, and the region step receives that 0.
  read(ZR_PARAM_PORT_OUT_WIDTH, outW);
  read(ZR_PARAM_PORT_OUT_HEIGHT, outH);
  FixCameraResolutionAndRecordMode(s, outW, outH);
  s->ResizePct = 100;
  s->RoiPixels = s->RoiWidth * s->RoiHeight;
  // 7. Timing and counts.
  if (read(ZR_PARAM_PERIOD, s->PeriodSteps)) s->PeriodNs = Steps2NS(ClockHz(), StepClocks(), s->PeriodSteps);
  read(ZR_PARAM_IRIG, s->Irig);
  read(ZR_PARAM_SYNCOUT_CFG, s->SyncOutCfg);
  read(ZR_PARAM_SYNCOUT_ALIGN, s->SyncOutAlign);
  read(ZR_PARAM_TRIGIN_DEB, s->TrigInDeb);
  read(ZR_PARAM_TRIGIN_DEL, s->TrigInDel);
  read(ZR_PARAM_SYNCOUT_WID, s->SyncOutWid);
  read(ZR_PARAM_SYNCOUT_DEL, s->SyncOutDel);
  read(ZR_PARAM_SYNCIN_DEB, s->SyncInDeb);
  read(ZR_PARAM_SYNCIN_DEL, s->SyncInDel);
  read(ZR_PARAM_HDMI_MODE, s->HdmiMode);
  read(ZR_PARAM_PREV_MODE, s->PrevMode);
  read(ZR_PARAM_VIDEO_MODE, s->VideoMode);
  read(ZR_PARAM_NET_PERFORM, s->NetPerform);
  read(ZR_PARAM_PLUS, s->Plus);
  // Must precede the first frame index, whose wrap below uses this count.
  if (read(ZR_PARAM_FRAMES, s->Frames)) s->Frames = FramesOr100(s->Frames);
  read(ZR_PARAM_PRE_TRIG, s->PreTrig);
  // The index moves on by 2 and wraps at Frames + 1: with 100 frames, 50 becomes 52 and 99 becomes
  // 101 % 101 = 0. The 64-bit sums keep a count of 0xFFFFFFFF from turning the divisor into 0.
  if (read(ZR_PARAM_1ST_FRM_IDX, s->FirstFrameIdx) && AnyOf(type, {18, 19, 20, 23, 25}) && !NewDesign())
    s->FirstFrameIdx = static_cast<uint32_t>((uint64_t{s->FirstFrameIdx} + 2) % (uint64_t{s->Frames} + 1));
  read(ZR_PARAM_BROC_LEN, s->BrocLen);
  read(ZR_PARAM_FRAMES2, s->Frames2);
  // Comes after all five counts, and after the index has wrapped against the camera's own, still
  // doubled, frame count.
  if (s->ExpMode == 3) HalveCounts(s);
  // 8. Colour, filters, tone words, triggers, exposure control.
  uint32_t _CAMERA_SETTINGS::*const wb[9] = {&_CAMERA_SETTINGS::Wb11, &_CAMERA_SETTINGS::Wb12, &_CAMERA_SETTINGS::Wb13,
                                              &_CAMERA_SETTINGS::Wb21, &_CAMERA_SETTINGS::Wb22, &_CAMERA_SETTINGS::Wb23,
                                              &_CAMERA_SETTINGS::Wb31, &_CAMERA_SETTINGS::Wb32, &_CAMERA_SETTINGS::Wb33};
  // Relies on the nine parameter ids being consecutive from ZR_PARAM_WB_11, in the row order of
  // the table above.
  for (uint32_t i = 0; i < 9; ++i) read(ZR_PARAM_WB_11 + i, s->*wb[i]);
  // The maximum itself is allowed: a Hue of 360 stays, 361 becomes 180. An active value kept after
  // a failed read is not checked.
  auto bounded = [&](uint32_t id, uint32_t& field, uint32_t max, uint32_t otherwise) {
    if (read(id, field) && field > max) field = otherwise;
  };
  bounded(ZR_PARAM_DYNAMIC_NR, s->DynamicNr, 40, 0);
  bounded(ZR_PARAM_DYNAMIC_NR2, s->DynamicNr2, 30, 0);
  bounded(ZR_PARAM_GAUSS_FLT, s->GaussFlt, 16, 0);
  if (read(ZR_PARAM_GAMMA, s->GammaWord)) s->GammaWord = RepairGammaWord(s->GammaWord);
  // Knee 1 is the low half and knee 2 the high half. Starting from the active word lets a half
  // without an answer keep its value while the other is replaced.
  uint32_t knee1 = s->KneeWord & 0xFFFFu, knee2 = s->KneeWord >> 16;
  // Both knees are read whatever the first answer is.
  const bool knee1Read = read(ZR_PARAM_GAMMA_KNEE1, knee1);
  const bool knee2Read = read(ZR_PARAM_GAMMA_KNEE2, knee2);
  if (knee1Read || knee2Read)
    s->KneeWord = RepairKneeWord(((knee2 & 0xFFFFu) << 16) | (knee1 & 0xFFFFu));
  bounded(ZR_PARAM_SHARPEN, s->Sharpen, 10, 0);
  bounded(ZR_PARAM_BRIGHTNESS, s->Brightness, 50, 25);
  bounded(ZR_PARAM_CONTRAST, s->Contrast, 20, 10);
  bounded(ZR_PARAM_HUE, s->Hue, 360, 180);
  bounded(ZR_PARAM_SATURATION, s->Saturation, 20, 10);
  read(ZR_PARAM_SHARPEN_THR, s->SharpenThr);
  read(ZR_PARAM_JPEG, s->Jpeg);
  // Here 0 is out of range too, so a reported 0 or 101 becomes 90.
  if (read(ZR_PARAM_LEVEL_PCT, s->Level120) && (s->Level120 < 1 || s->Level120 > 100)) s->Level120 = 90;
  read(ZR_PARAM_MT_CFG, s->MtCfg);
  read(ZR_PARAM_MT_THRESHOLD, s->MtThreshold);
  read(ZR_PARAM_MT_ROIX, s->MtRoiX);
  read(ZR_PARAM_MT_ROIY, s->MtRoiY);
  read(ZR_PARAM_MT_ROIWIDTH, s->MtRoiWidth);
  read(ZR_PARAM_MT_ROIHEIGHT, s->MtRoiHeight);
  read(ZR_PARAM_PROP, s->Prop);
  read(ZR_PARAM_PROP_WR_BLK, s->PropWrBlk);
  read(ZR_PARAM_AE_ENABLE, s->AeEnable);
  read(ZR_PARAM_AE_ROIX, s->AeRoiX);
  read(ZR_PARAM_AE_ROIY, s->AeRoiY);
  read(ZR_PARAM_AE_ROIWIDTH, s->AeRoiWidth);
  read(ZR_PARAM_AE_ROIHEIGHT, s->AeRoiHeight);
  read(ZR_PARAM_AE_REFERENCE, s->AeReference);
  read(ZR_PARAM_AE_SPEED, s->AeSpeed);
  m_nLastAeEnable = -1;  // the auto exposure registers are written again next time
  read(ZR_PARAM_STARTADDRLO, s->StartAddrLo);
  read(ZR_PARAM_STARTADDRHI, s->StartAddrHi);
  read(ZR_PARAM_HDMI_OVERLAY, s->HdmiOverlay);
  // A local keeps CiThr, CiMode and the option bits in step: either all follow the new value or
  // none changes.
  uint32_t ci = 0;
  if (read(ZR_PARAM_CI_THR, ci)) {
    s->CiThr = ci;
    ApplyCiThreshold(ci, s);
  }
  if (read(ZR_PARAM_LUT, s->Lut)) {
    // The range check comes first, so a table is built only for 2 to 6; a reported 7 becomes 0 and
    // builds none.
    if (s->Lut > 6) s->Lut = 0;
    if (s->Lut >= 2 && LinkType() != ZR_LINK_RAW) CreateLookupTable(s);
  }
  // 9.
  s->FrameBytes = ComputeFrameSize(s, 0);
  // Asked only from firmware 130 on. A nonzero answer clears NoiseRed or NoiseSens; a zero or a
  // failed read leaves the active value.
  if (CfwVersion() > 129) {
    uint32_t v = 0;
    if (read(ZR_PARAM_NOISE_AUTO, v) && v) s->NoiseRed = 0;
    if (read(ZR_PARAM_NOISE_APSC, v) && v) s->NoiseSens = 0;
  }
  // 10. While the camera records, the port's settings cache is made to match it.
  s->Signature = ZR_SETTINGS_SIGNATURE;
  uint32_t status = 0;
  // The state is the high half of the status word: 0x00030001 gives 3. If the status cannot be
  // read, the cache is left alone.
  if (m_pPort->GetStatus(0, &status) == 0 && ((status >> 16) == 3 || (status >> 16) == 4)) {
    _ZR_SETTINGS copy;
    std::memcpy(&copy, s, sizeof copy);
    // The special Size goes only into the copy handed to Write; the caller's block keeps its own
    // Size.
    copy.Size = 0xFFFFFFFFu;
    Write(&copy, sizeof copy);
  }
  return ZR_ERROR_NONE;
}
