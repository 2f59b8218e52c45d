// Registers of the older camera families (types 1-8): memory counters, the exposure counter
// around ADC-memory transfers and the timing registers restored at every camera reset; the
// border block of the QF/TW types; the byte addresses of recorded frames of the P and newer
// families; and the background-set index of type 21.
//
// Register words are u16 (register << 8) | value byte; multi-byte values go least significant
// byte first into consecutive registers, and one block of words goes out with one Write.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Geometry.h"
#include "Rates.h"
#include "WPort.h"
#include "WTrace.h"
#include "ZrCamLegacy.h"
#include "ZrCamera.h"
#include "libzros.h"

namespace {

constexpr uint32_t kLockMs = 10000;
constexpr uint32_t kWaitTimedOut = 3;
// Bytes a block number of the old-design P port list stands for (times PLUS + 1).
constexpr uint64_t kPBlockBytes = 1280;
// Largest address list served in one call (the port list is staged in host memory).
constexpr uint32_t kMaxAddressList = 1u << 24;

bool In(uint32_t t, uint32_t lo, uint32_t hi) { return t >= lo && t <= hi; }

ZR_ERROR LockFailure(const CKvnCamera::PortLock& lock) {
  return lock.WaitStatus() == kWaitTimedOut ? ZR_ERROR_BUSY : ZR_ERROR_HARDWARE;
}

// Register words of one transaction.
class RegisterWords {
 public:
  void Add(uint32_t reg, uint32_t value) {
    m_Words.push_back(static_cast<uint16_t>(((reg & 0xFFu) << 8) | (value & 0xFFu)));
  }
  // bytes consecutive registers from reg, least significant byte first.
  void AddN(uint32_t reg, uint64_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) Add(reg + i, static_cast<uint32_t>(value >> (8 * i)));
  }
  const uint16_t* data() const { return m_Words.data(); }
  uint32_t bytes() const { return static_cast<uint32_t>(m_Words.size() * sizeof(uint16_t)); }
  bool empty() const { return m_Words.empty(); }

 private:
  std::vector<uint16_t> m_Words;
};

// Memory word of type 1 revisions 0-1: bits 0-10 stay, 11-23 move to 14-26, 24-27 to 28-31.
uint32_t SpreadZRa(int64_t q) {
  const uint64_t v = static_cast<uint64_t>(q);
  return static_cast<uint32_t>((v & 0x7FFu) | (((v >> 11) & 0x1FFFu) << 14) | (((v >> 24) & 0xFu) << 28));
}

// Memory word of the other older types: bits 0-9 stay, 10-27 move to 13-30.
uint32_t SpreadOther(int64_t e) {
  const uint64_t v = static_cast<uint64_t>(e);
  return static_cast<uint32_t>((v & 0x3FFu) | (((v >> 10) & 0x3FFFFu) << 13));
}

bool AddressListType(uint32_t t) { return In(t, 18, 20) || t == 23 || t == 25 || In(t, 27, 32); }

}  // namespace

const uint8_t g_abJcRegisters[12] = {0, 100, 170, 190, 10, 160, 255, 2, 255, 255, 200, 200};

// ---------------------------------------------------------------------------
// Memory counters
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::CameraSetMemoryCounters(int record, int64_t start, int64_t end, int count) {
  const uint32_t type = Type();
  if (!In(type, 1, 8)) return ZR_ERROR_NONE;  // no such registers
  const _CAMERA_SETTINGS* s = Active();
  // Bytes of one frame in camera memory.
  const int64_t r = static_cast<int64_t>((uint64_t{s->Binning} + 1) * s->RoiHeight * m_CameraFile.SensorWidth /
                                         (uint64_t{s->Plus} + 1));
  RegisterWords w;
  if (type == 1 && Revision() <= 1) {
    w.Add(0x18, 0x07);
    w.Add(0x19, 0x1F);
    w.Add(0x1A, record ? 0x12 : 0x10);
    w.AddN(0x1C, SpreadZRa(start / 10), 4);
    if (end != -1) w.AddN(0x20, SpreadZRa(end / 10 - 1), 4);
    if (count > 0) w.AddN(0x24, static_cast<uint32_t>(count - 1), 3);
  } else {
    w.Add(0x1A, record ? 0x13 : 0x10);
    int64_t e = type == 1 ? start / 10 : start / 16;
    if (type == 4) e = static_cast<int64_t>((static_cast<uint64_t>(e) / 147) * 148);
    w.AddN(0x1C, SpreadOther(e), 4);
    if (end != -1) {
      // A frame of no bytes cannot divide the range into frames.
      if (r <= 0) return ZR_ERROR_ARGUMENT;
      int64_t v = (end - start - 1 + r) / r;
      if (s->AcqFlags & ZR_ACQ_TWO_EXP) v = (v + 1) / 2;
      const int64_t frames = v - 1;
      w.AddN(0x20, static_cast<uint64_t>(frames), 3);
      int64_t c = frames;
      if (s->AcqFlags & ZR_ACQ_CIRCULAR) {
        if (type == 2 && CfwVersion() >= 52 && Cfw2Version() >= 5)
          c = count > 2 ? count - 3 : 0;
        else
          c = count > 0 ? count - 1 : 0;
      }
      w.AddN(0x24, static_cast<uint64_t>(c), 3);
    }
  }
  if (!Write(w.data(), w.bytes())) return ZR_ERROR_HARDWARE;
  OS_ThreadSleep(1);
  return ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Exposure counter, timing registers
// ---------------------------------------------------------------------------

void WriteExposureRegister(CKvnCamera& cam, int transfer) {
  const uint32_t type = cam.Type();
  if (!(type == 1 || In(type, 3, 5))) return;
  const int32_t period = static_cast<int32_t>(cam.m_nProgrammedPeriod);
  int32_t n;
  if (transfer) {
    n = period - 100;
  } else {
    const int32_t d = period - static_cast<int32_t>(cam.Active()->ExposureSteps);
    n = d > 3 ? d - 2 : 3;
  }
  RegisterWords w;
  w.AddN(0x04, static_cast<uint32_t>(n), 4);
  cam.Write(w.data(), w.bytes());
  if (transfer) {
    cam.CameraSetMemoryCounters(1, 0, -1, -1);
    const uint16_t on = 0x0100, off = 0x0000;
    cam.Write(&on, sizeof on);
    cam.Write(&off, sizeof off);
    OS_ThreadSleep(10);
  }
}

void LoadTimingRegs(CKvnCamera& cam) {
  static const uint32_t kType4[5] = {0x0803, 0x083F, 0x0001, 0x01F8, 0x0003};
  static const uint32_t kType8Early[5] = {0x0803, 0x0FFF, 0x0803, 0x0000, 0x0003};
  static const uint32_t kType8[5] = {0x0803, 0x08FF, 0x0F81, 0x0000, 0x0001};
  const uint32_t* v = nullptr;
  if (cam.Type() == 4)
    v = kType4;
  else if (cam.Type() == 8)
    v = cam.Cfw2Version() < 11 ? kType8Early : kType8;
  for (unsigned i = 0; i < 5; ++i) cam.m_anTimingRegs[i] = v ? v[i] : 0;
}

ZR_ERROR CameraSetJcRegisters(CKvnCamera& cam) {
  RegisterWords w;
  for (unsigned i = 0; i < 12; ++i) w.Add(0x54 + i, g_abJcRegisters[i]);
  cam.Write(w.data(), w.bytes());
  return ZR_ERROR_NONE;
}

ZR_ERROR CKvnCamera::CameraSetTimingRegs() {
  const uint32_t type = Type();
  if (type == 4 || type == 8) {
    // Values of a camera object that was opened without them.
    if (std::all_of(std::begin(m_anTimingRegs), std::end(m_anTimingRegs), [](uint32_t v) { return v == 0; }))
      LoadTimingRegs(*this);
    RegisterWords w;
    for (unsigned i = 0; i < 5; ++i) {
      w.Add(0x54 + 2 * i, m_anTimingRegs[i] & 0xFF);
      w.Add(0x55 + 2 * i, (m_anTimingRegs[i] >> 8) & 0xFF);
    }
    Write(w.data(), w.bytes());
    CameraSetSensorReg();
    if (type == 8 && VendorOption() != 0) CameraSetJcRegisters(*this);
  } else if (type == 6 && Cfw2Version() >= 18) {
    const uint16_t word = static_cast<uint16_t>(0x4800 | ((m_CameraFile.RowClocks - 3) & 0xFF));
    Write(&word, sizeof word);
  }
  return ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Border block of the QF/TW types
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::ReadBorderData(void* dst, uint32_t bytes) {
  if (!In(Type(), 12, 17)) return ZR_ERROR_NOT_SUPPORTED;
  if (!dst || bytes > sizeof m_abBorder) return ZR_ERROR_ARGUMENT;
  std::memcpy(dst, m_abBorder, bytes);
  return ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Address list of recorded frames
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::GetAddressList(uint32_t first, uint32_t count, uint64_t* addresses, int noWrap) {
  if (!AddressListType(Type())) return ZR_ERROR_NOT_SUPPORTED;
  if (!addresses || count > kMaxAddressList) return ZR_ERROR_ARGUMENT;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  _CAMERA_SETTINGS* s = Active();
  const uint64_t S = (uint64_t{s->StartAddrHi} << 32) | s->StartAddrLo;
  // Recording mode, frame count and first index as the camera has them now. A read whose
  // answer is lost is asked again (ReadPortWord); one that still fails ends the call with 10
  // and changes nothing: a list built from a count or an index the camera never gave would
  // name other frames than the recording's.
  auto refresh = [&]() -> ZR_ERROR {
    uint32_t mode = 0, frames = 0, firstIdx = 0;
    ZR_ERROR r = ReadPortWord(ZR_PARAM_REC_MODE, &mode);
    if (r == ZR_ERROR_NONE) r = ReadPortWord(ZR_PARAM_FRAMES, &frames);
    if (r == ZR_ERROR_NONE) r = ReadPortWord(ZR_PARAM_1ST_FRM_IDX, &firstIdx);
    if (r != ZR_ERROR_NONE) {
      CWTrace::Trace(CameraId(), 0, "Address list: the camera's recording mode, frame count or first index not read");
      return r;
    }
    s->RecMode = mode;
    s->Frames = frames;
    s->FirstFrameIdx = firstIdx;
    return ZR_ERROR_NONE;
  };

  if (NewDesign()) {
    {
      PortLock lock(*this, kLockMs);
      if (!lock.Held()) return LockFailure(lock);
      const ZR_ERROR r = refresh();
      if (r != ZR_ERROR_NONE) return r;
    }
    const uint64_t z = ComputeFrameSourceSize(s);
    const uint32_t F = s->Frames, I = s->FirstFrameIdx;
    if (s->RecMode != 0 && !noWrap && I <= F) {
      // The ring from the oldest frame: I .. F-1, then 0 .. I-1.
      if (F > count) return ZR_ERROR_BUFFER_SMALL;
      for (uint32_t k = 0; k < F; ++k) addresses[k] = S + uint64_t{(I + k) % F} * z;
    } else {
      for (uint32_t k = 0; k < count; ++k) addresses[k] = S + uint64_t{k} * z;
    }
    return ZR_ERROR_NONE;
  }

  // Old design: the camera's list of block numbers.
  PortLock lock(*this, kLockMs);
  if (!lock.Held()) return LockFailure(lock);
  std::vector<uint32_t> blocks(std::max<uint32_t>(count, 1));
  // The list is a read: one whose answer is lost is asked again.
  bool listed = false;
  for (uint32_t i = 0; i < kPortReadTries && !listed; ++i) listed = m_pPort->GetAddressList(first, count, blocks.data()) == 0;
  if (!listed) return ZR_ERROR_HARDWARE;
  const ZR_ERROR refreshed = refresh();
  if (refreshed != ZR_ERROR_NONE) return refreshed;
  const uint64_t unit = (uint64_t{s->Plus} + 1) * kPBlockBytes;
  const uint32_t F = s->Frames, I = s->FirstFrameIdx;
  if (s->RecMode != 0 && !noWrap && I <= F) {
    // F + 1 blocks in the ring; the oldest is two ahead of the camera's first index.
    const uint64_t ring = uint64_t{F} + 1;
    if (ring > count) return ZR_ERROR_BUFFER_SMALL;
    const uint32_t J = static_cast<uint32_t>((uint64_t{I} + 2) % ring);
    s->FirstFrameIdx = J;
    for (uint64_t k = 0; k < ring; ++k) addresses[k] = uint64_t{blocks[(J + k) % ring]} * unit;
  } else {
    for (uint32_t k = 0; k < count; ++k) addresses[k] = uint64_t{blocks[k]} * unit;
  }
  return ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Background-set index of type 21
// ---------------------------------------------------------------------------

uint32_t CKvnCamera::ComputeBackgroundIndex(uint32_t periodSteps, uint32_t, uint32_t& offset,
                                            uint32_t& extraWidth) {
  offset = extraWidth = 0;
  const _CAMERA_SETTINGS* s = Active();
  const uint32_t t = Steps2NS(m_CameraFile.SensorClock, m_CameraFile.StepClocks, periodSteps);
  const uint32_t b = s->Binning + 1;
  // A frame beyond the largest predefined window takes the full-sensor class.
  const uint32_t c = KdROIIndexExOrFull(NewDesign() ? 1 : 0, m_bHostCal ? 1 : 0, s->RoiWidth * b, s->RoiHeight * b,
                                        offset, extraWidth);
  const uint32_t minPeriod = ComputeMinPeriod(Active(), 0);
  // Frame rates; an unknown (zero) period counts as rate 0.
  const int64_t M = minPeriod ? 1000000000u / minPeriod : 0;
  const int64_t R = t ? 1000000000u / t : 0;
  const uint32_t base = 3 * c;
  if (NewDesign()) {
    if (R > M * 95 / 100) return base + 6;
    if (R > M * 4 / 5) return base + 3;
    return base;
  }
  if (R > M - 50) return base + 2;
  if (R > M * 8 / 10) return base + 1;
  return base;
}
