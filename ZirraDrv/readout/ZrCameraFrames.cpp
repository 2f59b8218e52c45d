// Frame requests of the camera object: the synchronous live grab, the preview of a running
// recording, the read-out of one recorded frame into the caller's buffer, playback on the
// camera's video output, the output image size and the look-up tables (predefined curves,
// user tables, tables applied on the host).
//
// Every image request keeps the active ImgFormat and PixDepth, lets the pair read-out of
// the exposure modes 2 and 3 adapt them, and restores both on every return. Sizes are
// computed in 64 bits; a destination that cannot hold what a request writes gives 13 before
// anything is read, and the readers are told the room they have. Frame reads and the pair
// merge after them hold the camera's frame lock.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "CamModels.h"
#include "Geometry.h"
#include "ImgService.h"
#include "PixelHelpers.h"
#include "Rates.h"
#include "WPort.h"
#include "WTrace.h"
#include "ZrCamera.h"
#include "ZrFrame.h"
#include "libzros.h"
#include "polyn.h"

namespace {

constexpr uint32_t kLockMs = 10000;
constexpr uint32_t kWaitTimedOut = 3;
constexpr uint32_t kReadTimeoutMs = 5000;
constexpr uint32_t kLiveIndex = 0xFFFFFFFFu;
constexpr uint32_t kMaxTableEntries = 4096;

bool In(uint32_t t, uint32_t lo, uint32_t hi) { return t >= lo && t <= hi; }
bool AnyOf(uint32_t t, std::initializer_list<uint32_t> list) {
  return std::find(list.begin(), list.end(), t) != list.end();
}

ZR_ERROR LockFailure(const CKvnCamera::PortLock& lock) {
  return lock.WaitStatus() == kWaitTimedOut ? ZR_ERROR_BUSY : ZR_ERROR_HARDWARE;
}

uint32_t Clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// Keeps the active ImgFormat and PixDepth and restores them when the request ends.
class FormatGuard {
 public:
  explicit FormatGuard(CKvnCamera& cam) : m_s(*cam.Active()), m_nFormat(m_s.ImgFormat), m_nDepth(m_s.PixDepth) {
    if (m_s.ExpMode == 2 || m_s.ExpMode == 3) cam.SetWEDRPixelDepth(m_s.PixDepth);
  }
  ~FormatGuard() {
    m_s.ImgFormat = m_nFormat;
    m_s.PixDepth = m_nDepth;
  }
  uint32_t Format() const { return m_nFormat; }
  uint32_t Depth() const { return m_nDepth; }

 private:
  _CAMERA_SETTINGS& m_s;
  uint32_t m_nFormat, m_nDepth;
};

// Frame lock for one request; false when it was not had in time.
class FrameLock {
 public:
  explicit FrameLock(CKvnCamera& cam) : m_cam(cam) {
    m_bHeld = cam.m_FrameLock.try_lock_for(std::chrono::milliseconds(cam.m_nFrameLockMs));
  }
  ~FrameLock() {
    if (m_bHeld) m_cam.m_FrameLock.unlock();
  }
  bool Held() const { return m_bHeld; }

 private:
  CKvnCamera& m_cam;
  bool m_bHeld = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// Camera groups of the frame requests
// ---------------------------------------------------------------------------

namespace {

bool NewDesignClass(const CKvnCamera& c) {
  const uint32_t t = c.Type();
  if (AnyOf(t, {9, 10, 11, 21, 22, 24, 26})) return true;
  return (AnyOf(t, {18, 19, 20, 23, 25}) || In(t, 27, 32)) && c.NewDesign();
}
bool CompressedPClass(const CKvnCamera& c) {
  return AnyOf(c.Type(), {18, 19, 20, 23, 25}) && !c.NewDesign();
}
bool GrabberType(uint32_t t) { return In(t, 6, 8); }

}  // namespace

bool CKvnCamera::OptionFlagA() const { return m_CameraFile.FwInfo18Bit19 != 0 || CfwVersion() > 123; }
bool CKvnCamera::OptionFlagB() const { return m_CameraFile.FwInfo19Bit4 != 0 || CfwVersion() > 123; }
bool CKvnCamera::OptionFlagC() const { return m_CameraFile.TnrAvailable != 0; }

// The camera that processes its frames indexes its tone table with 12-bit samples only when it
// merges extended-range images itself (firmware-information bit 19): that is the width the
// port builds the camera's table in from the user table, so a user table of any other camera
// stays at the sensor's width. A newer controller firmware alone does not widen it.
bool CKvnCamera::TwelveBitToneTable(const _CAMERA_SETTINGS& s) const {
  return m_CameraFile.FwInfo18Bit19 != 0 && (s.CameraOptions & ZR_CAMOPT_VALID) != 0;
}

uint8_t* CKvnCamera::WorkBuffer(int n, uint64_t bytes) {
  if (bytes > m_nWorkBufferBytes) return nullptr;
  switch (n) {
    case 1: return m_pWorkA;
    case 2: return m_pWorkB;
    case 3: return m_pWorkC;
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Output image size
// ---------------------------------------------------------------------------

uint32_t CKvnCamera::ComputeImageSizeInBytes() {
  const _CAMERA_SETTINGS& s = *Active();
  const uint32_t t = Type(), sub = SubModel();
  uint32_t w = s.RoiWidth, h = s.RoiHeight, x = 0, y = 0;
  if (!CalibrationMode()) {
    if ((AnyOf(t, {11, 20}) || (t == 29 && sub == 0)) && s.HdRoi > 1) {
      PcIndexToResizedROI(s.HdRoi, x, y, w, h);
    } else if ((AnyOf(t, {26, 30}) || (t == 29 && sub != 0)) && s.HdRoi > 1) {
      IndexToResizedROI4K(s.HdRoi, x, y, w, h);
    } else if ((t == 9 && sub == 3) ||
               (((AnyOf(t, {18, 27}) && sub <= 2) || (t == 9 && sub == 0)) && s.HdRoi == 2)) {
      KaIndexToResizedROI(s.HdRoi, x, y, w, h);
    } else if (In(t, 22, 23) && s.FreeRoi == 0) {
      KeIndexToResizedSize(s.HdRoi, w, h);
    } else if (AnyOf(t, {24, 25, 32}) && s.FreeRoi == 0) {
      KfIndexToResizedSize(s.HdRoi, w, h);
    } else if (t == 21 && NewDesign() && s.HdRoi >= 2) {
      w = s.HdRoi == 2 ? 1600 : 1920;
      h = s.HdRoi == 2 ? 1200 : 1080;
    }
  }
  const uint64_t pixels = uint64_t{ZoomedValue(s.ResizePct, w)} * ZoomedValue(s.ResizePct, h);
  return Clamp32(GetImageSizeBytes(s.ImgFormat, pixels));
}

uint64_t CKvnCamera::ComputeRequestBytes(uint32_t frameCount) {
  return uint64_t{frameCount} * ComputeImageSizeInBytes();
}

// ---------------------------------------------------------------------------
// Merge of an EDR/XDR pair after a read
// ---------------------------------------------------------------------------

namespace {

// Merges the pair in dst (first image, the second one image size behind it) when the
// exposure mode asks for it; room is what the caller's buffer holds from dst on. The merge
// reads only the images the request delivered: one in EDR (mode 2), two in XDR (mode 3); a
// buffer without room for them is 13. 2 when no merge could be made.
ZR_ERROR MergePair(CKvnCamera& cam, uint8_t* dst, uint64_t imageBytes, uint32_t outBits, uint64_t room) {
  _CAMERA_SETTINGS& s = *cam.Active();
  if (s.ExpMode != 2 && s.ExpMode != 3) return ZR_ERROR_NONE;
  const uint32_t w = ZoomedValue(s.ResizePct, s.RoiWidth), h = ZoomedValue(s.ResizePct, s.RoiHeight);
  if (imageBytes > 0xFFFFFFFFu) return ZR_ERROR_NOT_SUPPORTED;
  if (room < imageBytes * (s.ExpMode == 3 ? 2 : 1)) return ZR_ERROR_BUFFER_SMALL;
  return cam.GenerateWEDRImage(dst, dst + imageBytes, w, h, uint32_t(imageBytes), dst, outBits, room)
             ? ZR_ERROR_NONE
             : ZR_ERROR_NOT_SUPPORTED;
}

}  // namespace

// ---------------------------------------------------------------------------
// Synchronous grab
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::SynchGrab(ZR_FRAME* frame, uint32_t timeoutMs) {
  if (m_nState == ZR_STATE_RECORDING || m_nState == ZR_STATE_TRIGGERED || m_bRecording || m_bTriggering ||
      m_bCalAcquire || m_bGrabBusy)
    return ZR_ERROR_NOT_SUPPORTED;
  if (!frame || !frame->buffer || frame->frameCount == 0) return ZR_ERROR_ARGUMENT;
  if (!m_pPort) return ZR_ERROR_HARDWARE;

  const uint32_t t = Type(), sub = SubModel();

  // Availability: timeoutMs / 100 tries; each lowers the reads' time-out by 100 ms.
  uint32_t tries = timeoutMs / 100, timeout = timeoutMs;
  ZR_ERROR avail = ZR_ERROR_BUSY;
  for (uint32_t i = 0; i < tries; ++i) {
    avail = CameraAvailable();
    timeout = timeout >= 100 ? timeout - 100 : 0;
    if (avail == ZR_ERROR_NONE || avail == ZR_ERROR_HARDWARE) break;
  }
  if (avail != ZR_ERROR_NONE) return avail == ZR_ERROR_HARDWARE ? ZR_ERROR_HARDWARE : ZR_ERROR_BUSY;

  // The settings that size the images are taken and the buffer checked under the frame lock,
  // which every change of the active settings holds (ZrCameraSettings.cpp).
  FrameLock frameLock(*this);
  if (!frameLock.Held()) return ZR_ERROR_BUSY;
  FormatGuard guard(*this);
  _CAMERA_SETTINGS& s = *Active();
  const uint64_t image = ComputeImageSizeInBytes();
  const uint64_t needed = uint64_t{frame->frameCount} * image;
  if (frame->bufferBytes < 0 || uint64_t(frame->bufferBytes) < needed || image == 0)
    return ZR_ERROR_BUFFER_SMALL;

  uint8_t* dst = frame->buffer;
  const bool twoExp = (s.AcqFlags & ZR_ACQ_TWO_EXP) != 0;
  ZR_ERROR r = ZR_ERROR_NONE;
  auto read = [&](uint64_t address, uint32_t slot, int pair, int fromGrab, uint32_t ms) {
    m_nReadDstBytes = uint64_t(frame->bufferBytes) - slot * image;
    return static_cast<ZR_ERROR>(CameraReadData(&m_CameraFile, address, dst + slot * image, pair, fromGrab, 0, 0,
                                                ms, 0, m_nReadDstBytes));
  };

  if (GrabberType(t)) {
    if (m_pPort->OpenGrab(frame->frameCount, 0, 0) != 0) return ZR_ERROR_HARDWARE;
    r = CameraRecord(&m_CameraFile, 0, t == 8 ? 4 : 0, 0, 0);
    if (r == ZR_ERROR_NONE) {
      OS_ThreadSleep(10);
      for (uint32_t j = 0; j < frame->frameCount && r == ZR_ERROR_NONE; ++j)
        r = read(j, j, twoExp ? int(j) : 0, 1, timeout);
    }
    m_pPort->CloseGrab(0);
  } else if (NewDesignClass(*this) || CompressedPClass(*this) || In(t, 27, 32)) {
    // The model's DAC check (its result does not stop the grab).
    const bool word7 = VendorOption() != 0;
    if ((t == 9 && (sub == 0 || sub == 3)) || (AnyOf(t, {18, 27}) && sub <= 2))
      CameraCheckDACsKa();
    else if ((t == 9 && (sub == 1 || sub == 2)) || AnyOf(t, {10, 22, 24}))
      CameraCheckDACsKb();
    else if (AnyOf(t, {18, 27}) || AnyOf(t, {19, 23, 25, 28, 32}))
      CameraCheckDACsPb();
    else if (t == 11 && word7)
      CameraCheckDACsKc();
    else if (AnyOf(t, {20, 29}) && word7)
      CameraCheckDACsPc();

    r = read(0, 0, 0, 1, timeout);
    if (r == ZR_ERROR_NONE && AnyOf(t, {9, 10, 11, 21, 22, 24, 26}) && m_bErasedSinceGrab) {
      m_bErasedSinceGrab = 0;
      r = read(0, 0, 0, 1, timeout);
    }
    if (r == ZR_ERROR_NONE && frame->frameCount >= 2) {
      // Address of the second image of the pair in the live buffer.
      uint64_t v = 0;
      if (CompressedPClass(*this)) {
        uint32_t list[8] = {};
        const uint32_t first = (CfwVersion() < 75 || Cfw2Version() < 89) ? 0 : 16256;
        if (m_pPort->GetAddressList(first, 8, list) != 0) {
          r = ZR_ERROR_HARDWARE;
        } else {
          const uint32_t entry = AnyOf(t, {19, 20, 28, 29}) ? 7 : 3;
          v = uint64_t{list[entry]} * 1280 * (uint64_t{s.Plus} + 1);
        }
      } else {
        const uint64_t B = uint64_t{s.Binning} + 1;
        const uint64_t rw = B * s.RoiWidth, rh = B * s.RoiHeight;
        const uint64_t dc = m_nDarkCols, dr = m_nDarkRows;
        auto tenBit = [](uint64_t px) { return (px * 10 + 7) / 8; };
        uint64_t frameBytes = 0;
        uint32_t k = 3;
        uint32_t w = 0, h = 0;
        const bool cal = CalibrationMode();
        if ((t == 9 && sub == 0 && CfwVersion() >= 67) || (AnyOf(t, {18, 27}) && sub <= 2 && NewDesign()) ||
            (t == 9 && sub == 3)) {
          if (!cal && (s.HdRoi == 2 || sub == 3)) {
            KaIndexToRealSize(s.HdRoi, w, h);
            frameBytes = tenBit(uint64_t{w} * h);
          } else {
            frameBytes = tenBit(rw * rh);
          }
        } else if (t == 29 && sub != 0) {
          if (s.HdRoi >= 2)
            UcIndexToRealSize(s.HdRoi, w, h);
          else if (!cal)
            UcResizedToRealSize(uint32_t(rw), uint32_t(rh), w, h);
          else
            w = uint32_t(rw), h = uint32_t(rh);
          frameBytes = tenBit((w + dc) * h);
        } else if (AnyOf(t, {11, 20}) || (t == 29 && sub == 0)) {
          if (s.HdRoi > 1 && !cal) {
            PcIndexToRealSize(s.HdRoi, w, h);
            frameBytes = tenBit((w + dc) * h);
          } else if (VendorOption() != 0) {
            frameBytes = tenBit(B * B * s.RoiHeight * (s.RoiWidth + dc));
          } else {
            frameBytes = tenBit(rw * rh);
          }
        } else if (t == 31) {
          if (!cal)
            UeResizedToRealSize(uint32_t(rw), uint32_t(rh), w, h);
          else
            w = uint32_t(rw), h = uint32_t(rh);
          frameBytes = tenBit((w + dc) * h);
        } else if (t == 10 || (AnyOf(t, {19, 28}) && NewDesign())) {
          k = 5;
          if (NewDesign())
            frameBytes = tenBit((rw + dc) * (rh + dr));
          else
            frameBytes = (rh + dr) * (VendorOption() >= 2 ? dc + SensorWidth() : rw + dc);
        } else if ((t == 9 && (sub == 1 || sub == 2)) || (AnyOf(t, {18, 27}) && sub >= 3) || In(t, 22, 25) ||
                   AnyOf(t, {26, 30, 32})) {
          k = 5;
          if (cal) {
            w = uint32_t(rw), h = uint32_t(rh);
          } else {
            GeoContext g{ClassifyModel(t, sub), 0, NewDesign() ? 1 : 0, s.HdRoi};
            GeoResizedToRealSize(g, uint32_t(rw), uint32_t(rh), w, h);
          }
          frameBytes = (uint64_t{w} + dc) * (uint64_t{h} + dr) * 5 / 4;
        } else {
          const uint32_t bits = s.PixDepth > 23 ? s.PixDepth / 3 : s.PixDepth;
          frameBytes = (rw * rh * bits + 7) / 8;
          k = 3;
        }
        const bool lastRow = !(t == 10 || (AnyOf(t, {19, 28}) && NewDesign())) && k == 3 &&
                             !((t == 9 && sub == 0 && CfwVersion() >= 67) || (t == 9 && sub == 3) ||
                               (AnyOf(t, {18, 27}) && sub <= 2 && NewDesign()) || AnyOf(t, {11, 20, 29, 31}));
        if (OptionFlagC() && !lastRow) k = 7;
        v = k * frameBytes;
      }
      if (r == ZR_ERROR_NONE) {
        if (OptionFlagB() && s.ExpMode == 3 && (s.CameraOptions & ZR_CAMOPT_VALID)) {
          PortLock lock(*this, kLockMs);
          if (!lock.Held()) r = LockFailure(lock);
          else if (m_pPort->PreReadImage(0, 0, 0) != 0) r = ZR_ERROR_HARDWARE;
        }
        if (r == ZR_ERROR_NONE) r = read(v, 1, 1, 1, timeout);
      }
    }
  } else {
    // Older and text-protocol families: record, wait, read back from camera memory.
    const uint64_t n = frame->frameCount;
    const uint32_t recFrames = t == 4 ? uint32_t(n * 4) : t == 1 ? uint32_t(n * 2) : 0;
    const uint64_t size = uint64_t{SensorWidth()} * (uint64_t{s.Binning} + 1) * s.RoiHeight;
    const uint64_t u = t == 4 ? 3 * size * n : t == 1 ? size * n : 0;
    auto recordAndRead = [&](uint32_t count) {
      ZR_ERROR e = CameraRecord(&m_CameraFile, 0, recFrames, 0, 0);
      if (e == ZR_ERROR_NONE) e = CameraWait(timeoutMs);
      for (uint32_t j = 0; j < count && e == ZR_ERROR_NONE; ++j)
        e = read(u + j * size, j, twoExp ? int(j) : 0, 0, kReadTimeoutMs);
      return e;
    };
    r = recordAndRead(frame->frameCount);
    if (r == ZR_ERROR_NONE && IsTextProtocolType(t) && m_bErasedSinceGrab) {
      m_bErasedSinceGrab = 0;
      OS_ThreadSleep(500);
      r = recordAndRead(1);
    }
  }
  m_nReadDstBytes = 0;

  if (r == ZR_ERROR_NONE && s.ExpMode >= 2) {
    if (frame->frameCount < 2 && s.ExpMode == 3)
      r = ZR_ERROR_BUFFER_SMALL;  // the second image has no room
    else
      r = MergePair(*this, dst, image, guard.Depth(), uint64_t(frame->bufferBytes));
  }
  frame->error = r;
  frame->imageFormat = guard.Format();
  frame->pixelDepth = guard.Depth();
  frame->width = ZoomedValue(s.ResizePct, s.RoiWidth);
  frame->height = ZoomedValue(s.ResizePct, s.RoiHeight);
  return r;
}

// ---------------------------------------------------------------------------
// Preview of a running recording
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::MemoryPreview(ZR_FRAME* frame, uint32_t* latestIndex) {
  const uint32_t t = Type();
  if ((IsOlderType(t) && CfwVersion() <= 9) || (t == 1 && Revision() < 2)) return ZR_ERROR_NOT_SUPPORTED;
  // While a trigger or a calibration runs there is nothing to deliver: the request is not
  // served (busy), so that no caller takes an untouched buffer for a frame.
  if (m_bTriggering || m_bCalAcquire || m_bGrabBusy) return ZR_ERROR_BUSY;
  if (frame && (!frame->buffer || frame->frameCount == 0)) return ZR_ERROR_ARGUMENT;
  if (!frame && !latestIndex) return ZR_ERROR_ARGUMENT;
  if (!m_pPort) return ZR_ERROR_HARDWARE;

  // Sizes from the active settings under the frame lock, as for the grab.
  FrameLock frameLock(*this);
  if (!frameLock.Held()) return ZR_ERROR_BUSY;
  FormatGuard guard(*this);
  _CAMERA_SETTINGS& s = *Active();
  const uint64_t image = ComputeImageSizeInBytes();
  // Images the request writes per frame: two in exposure mode 3 (the pair of a recorded
  // frame), one otherwise.
  const uint64_t perFrame = (s.ExpMode == 3 && !CompressedPClass(*this)) ? 2 : 1;
  if (frame) {
    const uint64_t needed = uint64_t{frame->frameCount} * image * perFrame;
    if (frame->bufferBytes < 0 || uint64_t(frame->bufferBytes) < needed || image == 0)
      return ZR_ERROR_BUFFER_SMALL;
  }

  // The latest frame index, asked again when its answer is lost. One never answered fails the
  // preview: frame 0 shown or reported in its place would be a frame the camera did not name.
  auto latest = [&](uint32_t& index) -> ZR_ERROR {
    PortLock lock(*this, kLockMs);
    if (!lock.Held()) return LockFailure(lock);
    for (uint32_t i = 0; i < kPortReadTries; ++i) {
      uint32_t v = 0;
      if (m_pPort->GetLatestFrameIndex(&v) == 0) {
        index = v;
        return ZR_ERROR_NONE;
      }
    }
    return ZR_ERROR_HARDWARE;
  };

  ZR_ERROR r = ZR_ERROR_NONE;
  uint32_t index = 0;
  bool indexRead = false;

  if (NewDesignClass(*this) || CompressedPClass(*this) || In(t, 27, 32)) {
    if (frame) {
      if (AnyOf(t, {9, 10, 11, 21, 22, 24, 26}) && NewDesign() && s.HdmiMode == 3) {
        r = latest(index);
        if (s.ExpMode == 3) index = index / 4 * 2;
        indexRead = r == ZR_ERROR_NONE;
        if (r == ZR_ERROR_NONE) r = ReadToVideo(s.StartAddrLo, s.StartAddrHi, index ? index - 1 : 0);
      } else if (s.ExpMode == 3 && !CompressedPClass(*this) && (r = latest(index)) != ZR_ERROR_NONE) {
        // No index, no frame to read.
      } else if (s.ExpMode == 3 && !CompressedPClass(*this)) {
        index = index / 4 * 2;
        indexRead = true;
        uint64_t start = (uint64_t{s.StartAddrHi} << 32) | s.StartAddrLo;
        if (s.RecMode == 2 && (m_EnumItem.FeatureFlag & 0x8)) {
          uint32_t section = 0;
          if (m_pPort->GetPortParameter(113, &section) == 0)
            start += uint64_t{ComputeFrameSourceSize(&s)} * s.BrocLen * section;
        }
        if (s.Prop == 2 || s.Prop == 5) start = ComputeLiveBufSize();
        r = ReadMemoryFrameInto(uint32_t(start), uint32_t(start >> 32), index, frame->buffer,
                                uint64_t(frame->bufferBytes), 0);
      } else {
        if (latestIndex) {
          r = latest(index);
          if (s.ExpMode == 1) index &= ~1u;
          indexRead = r == ZR_ERROR_NONE;
        }
        if (r != ZR_ERROR_NONE) {
          // The index asked for was not read: the call fails, the frame is not read either.
        } else if (In(t, 27, 32) && m_nState == ZR_STATE_SAVING) {
          r = ZR_ERROR_STATE;
        } else {
          m_nReadDstBytes = uint64_t(frame->bufferBytes);
          r = static_cast<ZR_ERROR>(
              CameraReadData(&m_CameraFile, 0, frame->buffer, 0, 1, 1, 0, 1000, 0, m_nReadDstBytes));
          m_nReadDstBytes = 0;
          // The live frame of exposure mode 2 holds both exposures at the sensor's depth: it is
          // merged into the image the caller asked for, as a grab does.
          if (r == ZR_ERROR_NONE && s.ExpMode == 2)
            r = MergePair(*this, frame->buffer, image, guard.Depth(), uint64_t(frame->bufferBytes));
        }
      }
      frame->error = r;
    } else {
      r = latest(index);
      indexRead = r == ZR_ERROR_NONE;
    }
    if (m_bMtPending) {
      PortLock lock(*this, kLockMs);
      if (lock.Held()) {
        SetMTConfigurationAndStart(&s);
        m_bMtPending = 0;
      }
    }
    if (In(t, 27, 32) && (s.Prop == 2 || s.Prop == 5) && !m_bLive) {
      PortLock lock(*this, kLockMs);
      uint32_t fault = 0;
      if (lock.Held() && m_pPort->GetPortParameter(1064, &fault) == 0 && fault == 1) r = ZR_ERROR_DISK;
    }
  } else {
    r = latest(index);
    indexRead = r == ZR_ERROR_NONE;
    const uint32_t N = s.Frames;
    if (s.AcqFlags & ZR_ACQ_TWO_EXP) {
      if (index >= N / 2)
        index = N / 2 >= 3 ? N / 2 - 3 : 0;
      else if (index > 2)
        index -= 2;
      index *= 2;
    } else {
      if (index >= N)
        index = N >= 3 ? N - 3 : 0;
      else if (index > 2)
        index -= 2;
    }
    if (frame) {
      const uint64_t start = (uint64_t{s.StartAddrHi} << 32) | s.StartAddrLo;
      const uint64_t fsize = (uint64_t{s.Binning} + 1) * s.RoiHeight * SensorWidth();
      const bool twoExp = (s.AcqFlags & ZR_ACQ_TWO_EXP) != 0;
      const int fromGrab = (GrabberType(t) || IsTextProtocolType(t)) ? 1 : 0;
      for (uint32_t j = 0; j < frame->frameCount && r == ZR_ERROR_NONE; ++j) {
        const uint64_t i = uint64_t{index} + j;
        const uint64_t address = GrabberType(t) ? i : start + i * fsize;
        m_nReadDstBytes = uint64_t(frame->bufferBytes) - j * image;
        r = static_cast<ZR_ERROR>(CameraReadData(&m_CameraFile, address, frame->buffer + j * image,
                                                 twoExp ? int(j) : 0, fromGrab, 0, 0, kReadTimeoutMs, 0,
                                                 m_nReadDstBytes));
      }
      m_nReadDstBytes = 0;
      if (r == ZR_ERROR_NONE && s.ExpMode >= 2)
        r = MergePair(*this, frame->buffer, image, guard.Depth(), uint64_t(frame->bufferBytes));
      frame->error = r;
    }
  }
  if (latestIndex && indexRead) *latestIndex = index;
  if (frame) {
    frame->imageFormat = guard.Format();
    frame->pixelDepth = guard.Depth();
    frame->width = ZoomedValue(s.ResizePct, s.RoiWidth);
    frame->height = ZoomedValue(s.ResizePct, s.RoiHeight);
  }
  return r;
}

// ---------------------------------------------------------------------------
// Recorded frames
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::ReadMemoryFrame(uint32_t addrLo, uint32_t addrHi, uint32_t index, void* dst,
                                     int checkAvailable) {
  // The caller's buffer holds what the interface promises: one output image, two in
  // exposure mode 3, of the size the active settings report to the caller, taken before the
  // pair read-out adapts format and depth to the sensor's samples.
  const uint64_t images = Active()->ExpMode == 3 ? 2 : 1;
  const uint64_t room = images * ComputeImageSizeInBytes();
  const ZR_ERROR r = ReadMemoryFrameInto(addrLo, addrHi, index, dst, room, checkAvailable);
  if (r != ZR_ERROR_NONE && r != ZR_ERROR_STATE && checkAvailable && m_bRecordedData && m_bEndIdentityKnown &&
      DownloadChecksRecording()) {
    // A read that failed may mean that the camera restarted: one that no longer holds the
    // recording whose end this object saw says so (15), and later reads refuse at once.
    RecordingIdentity now;
    if (ReadRecordingIdentity(now) == ZR_ERROR_NONE &&
        (now.state != m_nEndState || now.latest != m_CameraFile.LatestFrameIndex ||
         (m_bEndTotalKnown && now.totalKnown && now.total != m_CameraFile.TotRecFrames))) {
      CWTrace::Trace(CameraId(), 0, "Frame read: the camera no longer holds the recording");
      m_bRecordedData = 0;
      m_bRecordingLost = 1;
      m_bEndIdentityKnown = false;
      return ZR_ERROR_STATE;
    }
  }
  return r;
}

ZR_ERROR CKvnCamera::ReadMemoryFrameInto(uint32_t addrLo, uint32_t addrHi, uint32_t index, void* dstv,
                                         uint64_t dstBytes, int checkAvailable) {
  if (!dstv) return ZR_ERROR_ARGUMENT;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  const uint32_t t = Type();
  _CAMERA_SETTINGS& s0 = *Active();
  if (checkAvailable && !(IsTextProtocolType(t) && s0.Jpeg == 2)) {
    uint32_t status = 0;
    const ZR_ERROR a = CameraAvailable(&status);
    if (a != ZR_ERROR_NONE) return a;
    if (DownloadChecksRecording()) {
      // A recording this object started that did not end in the camera's memory has no frames
      // to read; a camera whose state is not the one its recording ended in restarted or
      // records again: what it serves is not that recording.
      if (m_bRecordingLost) return ZR_ERROR_STATE;
      if (m_bRecordedData && m_bEndIdentityKnown && (status >> 16) != m_nEndState) {
        CWTrace::Trace(CameraId(), 0, "Frame read: the camera is in state %u, not in the recording's %u",
                       status >> 16, m_nEndState);
        m_bRecordedData = 0;
        m_bRecordingLost = 1;
        m_bEndIdentityKnown = false;
        return ZR_ERROR_STATE;
      }
    }
  }

  // Sizes from the active settings under the frame lock, as for the grab: a block applied
  // since the caller's room was worked out makes the buffer too small, not overrun.
  FrameLock frameLock(*this);
  if (!frameLock.Held()) return ZR_ERROR_BUSY;
  FormatGuard guard(*this);
  _CAMERA_SETTINGS& s = *Active();
  uint8_t* dst = static_cast<uint8_t*>(dstv);
  const uint64_t image = ComputeImageSizeInBytes();
  const bool exp3 = s.ExpMode == 3;
  if (image == 0 || dstBytes < image * (exp3 ? 2 : 1)) return ZR_ERROR_BUFFER_SMALL;

  const uint64_t start = (uint64_t{addrHi} << 32) | addrLo;
  const bool twoExp = (s.AcqFlags & ZR_ACQ_TWO_EXP) != 0;
  ZR_ERROR r = ZR_ERROR_NONE;
  auto read = [&](uint64_t address, uint8_t* to, int pair, uint32_t extra) {
    m_nReadDstBytes = dstBytes - uint64_t(to - dst);
    return static_cast<ZR_ERROR>(
        CameraReadData(&m_CameraFile, address, to, pair, 0, 0, 0, kReadTimeoutMs, extra, m_nReadDstBytes));
  };

  if (NewDesignClass(*this)) {
    // A recording's frames are as large as they were stored: their packing follows the depth
    // and format the recording was made with, not the output asked for now.
    _CAMERA_SETTINGS stored = s;
    if (LinkType() >= ZR_LINK_RAW && m_bRecFormatKnown) {
      stored.PixDepth = m_nRecPixDepth;
      stored.ImgFormat = m_nRecImgFormat;
    }
    const uint64_t F = uint64_t{ComputeFrameSourceSize(&stored)} * (exp3 ? 2 : 1);
    const uint64_t address = start + uint64_t{index} * F;
    const int pair = twoExp ? int(index & 1) : 0;
    if (OptionFlagB() && exp3 && (s.CameraOptions & ZR_CAMOPT_VALID) && LinkType() != ZR_LINK_RAW) {
      {
        PortLock lock(*this, kLockMs);
        if (!lock.Held()) return LockFailure(lock);
        if (m_pPort->PreReadImage(uint32_t(address), uint32_t(address >> 32), 0) != 0) return ZR_ERROR_HARDWARE;
      }
      r = read(address + F / 2, dst, pair, 0);
    } else {
      r = read(address, dst, pair, 0);
      if (r == ZR_ERROR_NONE && exp3) r = read(address + F / 2, dst + image, 1 - pair, 0);
    }
  } else if (CompressedPClass(*this)) {
    const uint64_t tenBit =
        ((uint64_t{s.Binning} + 1) * (uint64_t{s.Binning} + 1) * s.RoiHeight * s.RoiWidth * 10 + 7) / 8;
    const int pair = twoExp ? int(index & 1) : 0;
    r = read(start, dst, exp3 ? 0 : pair, index);
    if (r == ZR_ERROR_NONE && exp3) r = read(start + tenBit, dst + image, 1, index);
  } else {
    uint64_t F = (uint64_t{s.Binning} + 1) * s.RoiHeight * SensorWidth();
    if (LinkType() >= ZR_LINK_RAW) {
      if (t == 8) F = (uint64_t{s.Binning} + 1) * s.RoiHeight * (uint64_t{SensorWidth()} + m_nDarkCols);
      // Type 1 stores its 10-bit samples packed, 40 to 50 bytes, in slots of that size.
      if (t == 1) F = F / 40 * 50;
      if (IsTextProtocolType(t))
        F = (uint64_t{s.Binning} + 1) * (s.Binning + 1) * s.RoiWidth * s.RoiHeight + 1024;
      if (s.Plus) F /= 2;
      const uint64_t round = m_EnumItem.FwVersion == 0 ? 512 : 4096;
      F = (F + round - 1) / round * round;
      if (s.Plus) F *= 2;
    }
    const uint64_t i = exp3 ? uint64_t{index} * 2 : index;
    const int pair = exp3 ? 0 : int(index & (twoExp ? 1u : 0u));
    const bool byIndex = GrabberType(t) && LinkType() < ZR_LINK_RAW;
    const uint64_t address = byIndex ? i : start + F * i;
    r = read(address, dst, pair, 0);
    if (r == ZR_ERROR_NONE && exp3) r = read(byIndex ? address + 1 : address + F, dst + image, 1, 0);
  }
  m_nReadDstBytes = 0;
  if (r == ZR_ERROR_NONE && s.ExpMode >= 2) r = MergePair(*this, dst, image, guard.Depth(), dstBytes);
  return r;
}

// ---------------------------------------------------------------------------
// Video output
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::ReadToVideo(uint32_t addrLo, uint32_t addrHi, uint32_t index) {
  if (!AnyOf(Type(), {9, 10, 11, 21, 22, 24, 26})) return ZR_ERROR_NOT_SUPPORTED;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  _CAMERA_SETTINGS& s = *Active();
  PortLock lock(*this, kLockMs);
  if (!lock.Held()) return LockFailure(lock);
  if (OptionFlagB() && s.ExpMode == 3 && (s.CameraOptions & ZR_CAMOPT_VALID)) {
    if (index == kLiveIndex) {
      if (m_pPort->PreReadImage(0, 0, 0) != 0) return ZR_ERROR_HARDWARE;
    } else {
      const uint64_t F = uint64_t{ComputeFrameSourceSize(&s)} * 2;
      const uint64_t address = ((uint64_t{addrHi} << 32) | addrLo) + uint64_t{index} * F;
      if (m_pPort->PreReadImage(uint32_t(address), uint32_t(address >> 32), 0) != 0) return ZR_ERROR_HARDWARE;
      const uint64_t second = address + F / 2;
      addrLo = uint32_t(second);
      addrHi = uint32_t(second >> 32);
      index = 0;
    }
  }
  return m_pPort->ReadToVideo(addrLo, addrHi, index) == 0 ? ZR_ERROR_NONE : ZR_ERROR_HARDWARE;
}

ZR_ERROR CKvnCamera::VideoPlayback(uint32_t mode, uint32_t addrLo, uint32_t addrHi, uint32_t frames, uint32_t from,
                                   uint32_t to) {
  if (!AnyOf(Type(), {9, 10, 11, 21, 22, 24, 26}) || CfwVersion() <= 135) return ZR_ERROR_NOT_SUPPORTED;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  PortLock lock(*this, kLockMs);
  if (!lock.Held()) return LockFailure(lock);
  const uint32_t ok = mode == 0 ? m_pPort->PlayBackVideo(0, 0, 0, 0, 0, 0)
                                : m_pPort->PlayBackVideo(addrLo, addrHi, frames, mode != 1 ? 1 : 0, from, to);
  return ok == 0 ? ZR_ERROR_NONE : ZR_ERROR_HARDWARE;
}

// ---------------------------------------------------------------------------
// Scaling of an image of the read-out
// ---------------------------------------------------------------------------

void CKvnCamera::CheckAndResize(int colour, int srcWidth, int srcHeight, int dstWidth, int dstHeight, int bits,
                                int pattern, uint8_t* data, uint8_t* work) {
  if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0 || !data || !work) return;
  const uint32_t id = CameraId();
  if (colour) {
    // Demosaic to three channels, scale, then back to the same Bayer pattern.
    if (bits <= 8) {
      ImgService().Convert8(id, 2, 0, pattern, 0, srcWidth, srcHeight, 0, 0, srcWidth, srcHeight, data, work, 8, 0);
      Resize(srcWidth, srcHeight, dstWidth, dstHeight, 24, work, data);
    } else {
      ImgService().Convert16(id, 7, 0, pattern, 0, 3 * bits, 0, srcWidth, srcHeight, 0, 0, srcWidth, srcHeight,
                             reinterpret_cast<const uint16_t*>(data), work, bits, 0);
      Resize(srcWidth, srcHeight, dstWidth, dstHeight, 3 * bits, work, data);
    }
    RGBToBayer(dstWidth, dstHeight, bits <= 8 ? 24 : 3 * bits, pattern, data, work);
  } else {
    Resize(srcWidth, srcHeight, dstWidth, dstHeight, bits, data, work);
  }
}

// ---------------------------------------------------------------------------
// Look-up tables
// ---------------------------------------------------------------------------

void CKvnCamera::ApplyLookupTable(uint8_t* image, int width, int height, int bitsPerPixel) {
  if (!image || width <= 0 || height <= 0 || !m_pPort) return;
  const bool colour = bitsPerPixel > 16;
  const uint32_t c = colour ? bitsPerPixel / 3 : bitsPerPixel;
  const uint32_t entries = std::min<uint32_t>(c >= 12 ? kMaxTableEntries : 1u << c, kMaxTableEntries);
  std::vector<uint16_t> table(entries, 0);
  {
    PortLock lock(*this, kLockMs);
    if (!lock.Held() || m_pPort->ReadWriteLUT(0, table.data(), entries) != 0) return;
  }
  const uint64_t samples = uint64_t(width) * uint64_t(height) * (colour ? 3 : 1);
  auto map = [&](uint32_t v) -> uint32_t {
    const uint32_t e = table[std::min<uint32_t>(v, entries - 1)];
    return std::min<uint32_t>(e, entries - 1);
  };
  // Samples are bytes up to 8 bits and for three channels of up to 8 bits (17-24 bits a
  // pixel), as the image is laid out; 16-bit words otherwise.
  if (bitsPerPixel <= 8 || (bitsPerPixel >= 17 && bitsPerPixel <= 24)) {
    for (uint64_t i = 0; i < samples; ++i) image[i] = uint8_t(map(image[i]));
  } else {
    uint16_t* p = reinterpret_cast<uint16_t*>(image);
    for (uint64_t i = 0; i < samples; ++i) p[i] = uint16_t(map(p[i]));
  }
}

ZR_ERROR CKvnCamera::LoadLookupTable(const uint16_t* table, uint32_t entries) {
  if (!table || entries == 0) return ZR_ERROR_ARGUMENT;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  const _CAMERA_SETTINGS& s = *Active();
  std::vector<uint16_t> sent(table, table + std::min(entries, kMaxTableEntries));
  if (TwelveBitToneTable(s)) {
    // Expanded form: entry i of 4096 is table[i / 4]; a shorter table repeats its last entry.
    sent.assign(kMaxTableEntries, 0);
    for (uint32_t i = 0; i < kMaxTableEntries; ++i) sent[i] = table[std::min(i / 4, entries - 1)];
  }
  uint32_t failed = 0;
  {
    PortLock lock(*this, kLockMs);
    if (!lock.Held()) return LockFailure(lock);
    failed = m_pPort->ReadWriteLUT(1, sent.data(), uint32_t(sent.size()));
  }
  if (!NewDesign()) ImgService().LoadLookupTable(CameraId(), table, entries);
  return failed ? ZR_ERROR_HARDWARE : ZR_ERROR_NONE;
}

void CKvnCamera::CreateLookupTable(_CAMERA_SETTINGS* s) {
  if (!s || s->Lut < 2 || !m_pPort) return;
  uint32_t bits = InfoSnsPixDepth();
  if (TwelveBitToneTable(*s)) bits = 12;
  bits = std::min<uint32_t>(bits, 12);
  const uint32_t entries = 1u << bits;
  const uint32_t outBits = s->PixDepth > 16 ? s->PixDepth / 3 : s->PixDepth;
  std::vector<uint16_t> table(entries, 0);
  GeneratePredefinedLut(int(s->Lut), int(bits), int(outBits), table.data());
  PortLock lock(*this, kLockMs);
  if (lock.Held()) m_pPort->ReadWriteLUT(1, table.data(), entries);
}
