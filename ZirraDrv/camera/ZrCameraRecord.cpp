// Recording control of the camera object: queued settings and frame requests, the recording
// start into camera memory, trigger, stop, abort, live streaming, the trigger position, the
// work of the recording watch and the one-frame grab on the queue server thread, and the
// small status and control primitives (availability, wait, stop, control-word writes).
//
// Every hardware step takes the port lock itself: 100 ms for availability checks, 10000 ms
// otherwise. A lock that is not obtained ends the step with 11 (timed out) or 10; nothing
// runs unlocked.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "CamModels.h"
#include "Rates.h"
#include "WPort.h"
#include "WTrace.h"
#include "ZrAcquisition.h"
#include "ZrCamera.h"
#include "ZrQueue.h"
#include "libzros.h"

namespace {

constexpr uint32_t kAvailableLockMs = 100;
constexpr uint32_t kLockMs = 10000;
constexpr uint32_t kWaitTimedOut = 3;
constexpr uint32_t kStartTries = 10;
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

bool In(uint32_t t, uint32_t lo, uint32_t hi) { return t >= lo && t <= hi; }
bool AnyOf(uint32_t t, std::initializer_list<uint32_t> list) {
  return std::find(list.begin(), list.end(), t) != list.end();
}

// The result of a port lock that was not obtained.
ZR_ERROR LockFailure(const CKvnCamera::PortLock& lock) {
  return lock.WaitStatus() == kWaitTimedOut ? ZR_ERROR_BUSY : ZR_ERROR_HARDWARE;
}

// Old-design P cameras keep Frames + 1 slots; their oldest frame lies two slots after the
// latest-frame index they report.
bool OldDesignPIndex(uint32_t type, bool newDesign) {
  return !newDesign && AnyOf(type, {18, 19, 20, 23, 25});
}

// Types that record to the camera disk.
bool DiskRecording(uint32_t type, const _CAMERA_SETTINGS* s) {
  return In(type, 27, 32) && (s->Prop == 2 || s->Prop == 5);
}

}  // namespace

// ---------------------------------------------------------------------------
// Queued requests
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::QueueSettings(_ZR_SETTINGS* s, ZR_COMPLETION_CALLBACK callback, uint32_t flags, void* ctx) {
  if (!s) return ZR_ERROR_ARGUMENT;
  return QueueAdd(QUEUE_SETTINGS, s, callback, flags, ctx);
}

ZR_ERROR CKvnCamera::QueueFrame(ZR_FRAME* frame, ZR_COMPLETION_CALLBACK callback, uint32_t flags, void* ctx) {
  if (!frame || !frame->buffer || frame->frameCount == 0) return ZR_ERROR_ARGUMENT;
  const uint64_t needed = uint64_t{frame->frameCount} * ComputeImageSizeInBytes();
  if (frame->bufferBytes < 0 || static_cast<uint64_t>(frame->bufferBytes) < needed) return ZR_ERROR_BUFFER_SMALL;
  // A wait until the camera is free (it marks nothing as recorded), then the grab.
  ZR_ERROR r = QueueAdd(QUEUE_WATCH, nullptr, nullptr, 0, nullptr);
  if (r == ZR_ERROR_NONE) r = QueueAdd(QUEUE_FRAME, frame, callback, flags, ctx);
  return r;
}

// ---------------------------------------------------------------------------
// Work of the queued requests (queue server thread)
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::ServeRecordingWatch(bool recording, bool* again) {
  *again = false;
  const ZR_ERROR r = WatchRecording(recording, again);
  if (recording && !*again) {
    // The watch has judged the recording: the status reports the camera's state again, and a
    // recording that did not end in the camera's memory stays lost for it.
    if (r != ZR_ERROR_NONE && r != ZR_ERROR_DISK) {
      m_bRecordedData = 0;
      m_bRecordingLost = 1;
    }
    m_bWatchPending = 0;
  }
  return r;
}

ZR_ERROR CKvnCamera::WatchRecording(bool recording, bool* again) {
  *again = false;
  const uint32_t type = Type();
  const bool pFamily = AnyOf(type, {18, 19, 20, 23, 25}) || In(type, 27, 32);
  const bool checked = recording && pFamily && m_bCheckRecordingEnd;
  // Read before the status: a trigger counted here was taken by the camera before it answers.
  const bool triggered = m_bRecordingTriggered != 0;
  uint32_t status = 0;
  if (CameraAvailable(&status) != ZR_ERROR_NONE) {
    // A camera that took the trigger records its post-trigger frames and then ends; one that
    // waits for a trigger again was restarted and armed anew (by itself or another computer):
    // the recording this watch waits for is lost.
    if (checked) {
      const uint32_t cameraState = status >> 16;
      if (cameraState == ZR_STATE_TRIGGERED) {
        m_bRecordingTriggered = 1;
      } else if (cameraState == ZR_STATE_RECORDING && triggered) {
        CWTrace::Trace(CameraId(), 0, "Recording end: the camera waits for a trigger again");
        return LostRecording();
      }
    }
    // Still recording, the port busy, or the status failed: look again shortly.
    OS_ThreadSleep(In(type, 6, 8) ? 30 : 5);
    *again = true;
    return ZR_ERROR_NONE;
  }
  // A wait in front of a frame grab ends here: the camera is free, and no recording of
  // this camera object ended.
  if (!recording) return ZR_ERROR_NONE;
  OS_ThreadSleep(10);

  _CAMERA_SETTINGS* s = Active();
  ZR_ERROR result = ZR_ERROR_NONE;
  if (DiskRecording(type, s)) {
    uint32_t status = 0;
    {
      PortLock lock(*this, kLockMs);
      if (!lock.Held() || CameraStatus(status) != ZR_ERROR_NONE) {
        OS_ThreadSleep(100);
        *again = true;
        return ZR_ERROR_NONE;
      }
    }
    if ((status >> 16) == ZR_STATE_SAVING) {
      m_nState = ZR_STATE_SAVING;
      if (!m_bDiskSaveAnnounced) {
        m_bDiskSaveAnnounced = 1;
        SendAnnouncement("DISKSAVE", m_EnumItem.CamIpAddress);
      }
      OS_ThreadSleep(100);
      *again = true;
      return ZR_ERROR_NONE;
    }
    PortLock lock(*this, kLockMs);
    if (!lock.Held()) return LockFailure(lock);
    uint32_t word = 0;
    if (ReadPortWord(ZR_PARAM_PORT_WORD_1064, &word) != ZR_ERROR_NONE) {
      // The disk's state is not known: asked again shortly, never taken as sound.
      OS_ThreadSleep(100);
      *again = true;
      return ZR_ERROR_NONE;
    }
    if (word == 1) result = ZR_ERROR_DISK;
  }

  // A P camera that restarted while it recorded (it was switched off, or lost its link and
  // came back) is free again but holds no recording: it reports no recorded segment. That is a
  // failed recording, not a finished one.
  uint32_t segments = 1;
  if (pFamily) {
    PortLock lock(*this, kLockMs);
    if (!lock.Held()) return LockFailure(lock);
    if (ReadPortWord(ZR_PARAM_PORT_RECORDED_DATA, &segments) != ZR_ERROR_NONE) {
      // A camera without a segment refuses the segment read, which then looks like a lost
      // answer: its total of recorded frames tells the two apart. Neither answered: asked
      // again shortly; never taken as an answer.
      uint32_t total = 0;
      bool read = false;
      for (uint32_t i = 0; i < kPortReadTries && !read; ++i) read = m_pPort->GetTotRecFrames(&total) == 0;
      if (!read) {
        OS_ThreadSleep(5);
        *again = true;
        return ZR_ERROR_NONE;
      }
      segments = total != 0 ? 1 : 0;
    }
  }

  CameraStop(0);
  s->FirstFrameIdx = 0;
  uint32_t recorded = 0;
  bool recordedKnown = false;
  if ((s->AcqFlags & 0x40u) && !(type == 1 && Revision() < 2)) {
    PortLock lock(*this, kLockMs);
    if (lock.Held()) {
      // The index and the total say where the recording lies and how long it is: ones that
      // were not read end the watch with 10 (the recording's frames are not known), never with
      // values the camera did not give.
      if (ReadLatestFrameIndex() != ZR_ERROR_NONE) {
        CWTrace::Trace(CameraId(), 0, "Recording end: frame index not read");
        return ZR_ERROR_HARDWARE;
      }
      const uint32_t cfw = CfwVersion(), cfw2 = Cfw2Version();
      const bool total = AnyOf(type, {10, 19}) || In(type, 22, 32) || (type == 2 && cfw >= 52 && cfw2 > 4) ||
                         ((type == 9 || type == 11) && cfw >= 75 && cfw2 > 81) ||
                         ((type == 18 || type == 20) && cfw >= 75 && cfw2 > 88);
      if (total) {
        bool read = false;
        for (uint32_t i = 0; i < kPortReadTries && !read; ++i) read = m_pPort->GetTotRecFrames(&recorded) == 0;
        if (!read) {
          CWTrace::Trace(CameraId(), 0, "Recording end: total of recorded frames not read");
          return ZR_ERROR_HARDWARE;
        }
        m_CameraFile.TotRecFrames = recorded;
        recordedKnown = true;
      }
    } else {
      // The recording's frames are not known without the index: the end is no success.
      CWTrace::Trace(CameraId(), 0, "Recording end: port lock not obtained, frame index not read");
      return LockFailure(lock);
    }
  }
  if (pFamily && segments == 0) {
    CWTrace::Trace(CameraId(), 0, "Recording end: the camera holds no recording");
    return LostRecording();
  }
  // After the trigger the camera records every post-trigger frame before it ends; a trigger
  // before the ring was full leaves fewer frames than armed, but never fewer than those. A
  // camera that holds fewer restarted and holds another, shorter recording.
  if (checked && recordedKnown && recorded < m_nPostTriggerFrames) {
    CWTrace::Trace(CameraId(), 0, "Recording end: the camera holds %u frames, fewer than the %u after the trigger",
                   recorded, m_nPostTriggerFrames);
    return LostRecording();
  }
  m_nState = ZR_STATE_FINISHED;
  m_bRecordedData = 1;
  m_bEndIdentityKnown = (s->AcqFlags & 0x40u) != 0;
  m_nEndState = status >> 16;
  m_bEndTotalKnown = recordedKnown;
  return result;
}

ZR_ERROR CKvnCamera::LostRecording() {
  m_nState = ZR_STATE_IDLE;
  m_bRecordedData = 0;
  return ZR_ERROR_STATE;
}

ZR_ERROR CKvnCamera::StartFollowUp(bool wasFree, bool* idle) {
  uint32_t status = 0;
  if (idle) *idle = false;
  if (CameraStatus(status) == ZR_ERROR_NONE) {
    const uint32_t state = status >> 16;
    if (wasFree && (state == ZR_STATE_RECORDING || state == ZR_STATE_TRIGGERED)) {
      CWTrace::Trace(CameraId(), 0, "Recording start: no answer, but the camera records (state %u)", state);
      return ZR_ERROR_NONE;
    }
    if (idle) *idle = wasFree && state == ZR_STATE_IDLE;
  }
  // Not started, or not known: the camera is stopped, so that the caller, told that the start
  // failed, does not find it busy with a recording nobody watches.
  uint32_t scratch = 0;
  bool stopped = false;
  for (uint32_t i = 0; i < kPortReadTries && !stopped; ++i) stopped = m_pPort->StopGrab(&scratch) == 0;
  CWTrace::Trace(CameraId(), 0, "Recording start failed; camera %s", stopped ? "stopped" : "not answering");
  return ZR_ERROR_HARDWARE;
}

ZR_ERROR CKvnCamera::ReadCameraState(uint32_t& state) {
  PortLock lock(*this, kLockMs);
  if (!lock.Held()) return LockFailure(lock);
  uint32_t status = 0;
  const ZR_ERROR r = CameraStatus(status);
  if (r != ZR_ERROR_NONE) return r;
  state = status >> 16;
  return ZR_ERROR_NONE;
}

ZR_ERROR CKvnCamera::ServeFrameGrab(ZR_FRAME* frame, bool* again) {
  *again = false;
  if (CameraAvailable() != ZR_ERROR_NONE) {
    *again = true;
    return ZR_ERROR_NONE;
  }
  return SynchGrab(frame, 200);
}

ZR_ERROR CKvnCamera::ReadLatestFrameIndex() {
  uint32_t index = 0;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  bool read = false;
  for (uint32_t i = 0; i < kPortReadTries && !read; ++i) read = m_pPort->GetLatestFrameIndex(&index) == 0;
  if (!read) return ZR_ERROR_HARDWARE;
  _CAMERA_SETTINGS* s = Active();
  m_CameraFile.LatestFrameIndex = index;
  s->FirstFrameIdx = OldDesignPIndex(Type(), NewDesign())
                         ? static_cast<uint32_t>((uint64_t{index} + 2) % (uint64_t{s->Frames} + 1))
                         : index;
  return ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Recording start
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::StartMemoryGrab(uint32_t addrLow, uint32_t addrHigh, uint32_t frames, uint32_t preTrigger,
                                     ZR_COMPLETION_CALLBACK callback, uint32_t flags, void* ctx) {
  // A recording needs a frame count: the trigger position is taken modulo it.
  if (frames == 0 || frames < preTrigger) return ZR_ERROR_ARGUMENT;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  _CAMERA_SETTINGS* s = Active();
  const uint32_t type = Type();

  m_bStartFromFree = 0;
  if (s->RecMode != 4 && !(flags & ZR_QUEUE_NO_CHECK)) {
    ZR_ERROR r = ZR_ERROR_NONE;
    for (uint32_t i = 0; i < kStartTries; ++i)
      if ((r = CameraAvailable()) == ZR_ERROR_NONE) break;
    m_bRecording = 0;
    if (r != ZR_ERROR_NONE) return r;
    m_bStartFromFree = 1;
  }
  // From here the camera may start recording over its memory: the recording held before is
  // forgotten, and until this one has ended there is none (a start that fails leaves none
  // known either).
  m_bRecordedData = 0;
  m_bRecordingLost = 1;
  m_bEndIdentityKnown = false;

  s->StartAddrLo = addrLow;
  s->StartAddrHi = addrHigh;
  uint64_t camFrames = frames, camPre = preTrigger;
  if (s->ExpMode == 3) {
    camFrames *= 2;
    camPre *= 2;
    if (camFrames > 0xFFFFFFFFu) return ZR_ERROR_ARGUMENT;
  }

  if (In(type, 6, 8)) {
    PortLock lock(*this, kLockMs);
    if (!lock.Held()) return LockFailure(lock);
    if (m_pPort->OpenGrab(static_cast<uint32_t>(camFrames), 0, s->RecMode != 0) != 0) {
      m_bRecording = 0;
      return ZR_ERROR_ACQUISITION;
    }
  }

  const int64_t address = static_cast<int64_t>((uint64_t{addrHigh} << 32) | addrLow);
  const ZR_ERROR r = CameraRecord(&m_CameraFile, address, static_cast<uint32_t>(camFrames),
                                  static_cast<uint32_t>(camPre), flags);
  if (r != ZR_ERROR_NONE) {
    // A start that failed leaves the camera's state as it was.
    m_bRecording = 0;
    return r;
  }
  m_bRecording = 1;
  m_bRecordingLost = 0;
  m_bWatchPending = 1;
  s->Frames = frames;
  s->PreTrig = preTrigger;
  m_CameraFile.LatestFrameIndex = kNoIndex;
  m_bDiskSaveAnnounced = 0;
  // A circular recording ended by one trigger, started here (not one found running at open,
  // whose counts the camera chose).
  m_bCheckRecordingEnd = s->RecMode == 1 && !(flags & ZR_QUEUE_NO_CHECK);
  m_nPostTriggerFrames = static_cast<uint32_t>(camFrames - camPre);
  m_bRecordingTriggered = 0;
  // The state is set before the watch is queued, so the watch's end state is never
  // overwritten by this start.
  m_nState = ZR_STATE_RECORDING;
  const ZR_ERROR queued = QueueAdd(QUEUE_WATCH, RecordingWatchTag(), callback, flags, ctx);
  if (queued != ZR_ERROR_NONE) {
    m_bWatchPending = 0;
    m_bRecordingLost = 1;
  }
  return queued;
}

ZR_ERROR CKvnCamera::CheckDACsBeforeRecord() {
  const uint32_t type = Type(), sub = SubModel();
  switch (DacTableOf(type, sub)) {
    case DacTable::ZRa: return CameraCheckDACsZRa(0);
    case DacTable::ZRb: return CameraCheckDACsZRb(0);
    case DacTable::ZRc:
    case DacTable::ZRe: return CameraCheckDACsZRce(0);
    case DacTable::Ka:
    case DacTable::Pa: return CameraCheckDACsKa();
    case DacTable::Kb: return CameraCheckDACsKb();
    case DacTable::Kc: return CameraCheckDACsKc();
    case DacTable::Pb: return CameraCheckDACsPb();
    case DacTable::Pc: return CameraCheckDACsPc();
    default: return ZR_ERROR_NOT_SUPPORTED;
  }
}

ZR_ERROR CKvnCamera::CameraRecord(_CAMERA_FILE* file, int64_t address, uint32_t frames, uint32_t preTrigger,
                                  uint32_t flags) {
  if (!file || !m_pPort) return ZR_ERROR_ARGUMENT;
  PortLock lock(*this, kLockMs);
  if (!lock.Held()) return LockFailure(lock);
  _CAMERA_SETTINGS* s = &file->Settings;
  const uint32_t type = Type();
  const bool newer = IsNewerType(type);
  const uint64_t plus = uint64_t{s->Plus} + 1;

  // 1. Bytes of one frame in camera memory.
  uint64_t d = 0;
  if (newer) {
    const uint64_t bin = uint64_t{s->Binning} + 1;
    const uint64_t b = bin * bin * s->RoiHeight * s->RoiWidth;
    if (AnyOf(type, {11, 18, 19, 20, 23, 25}) || In(type, 27, 32)) {
      d = (10 * b + 7) / 8;
    } else {
      const uint64_t p = s->PixDepth;
      d = (p < 9 || p > 23) ? (b * (p / 3) + 7) / 8 : (b * p + 7) / 8;
    }
  } else {
    d = (uint64_t{s->Binning} + 1) * s->RoiHeight * file->SensorWidth;
  }
  // 2-3. Address unit and start word.
  const int64_t e = address / static_cast<int64_t>(plus);
  int64_t f = 0;
  int64_t count = frames;
  if (AnyOf(type, {18, 19, 20, 23, 25}))
    f = e;
  else if (In(type, 9, 11) || AnyOf(type, {21, 22, 24, 26}))
    f = type - 9;
  else if (In(type, 27, 32))
    f = type - 27;

  if (newer) {
    if (frames == 0) {
      const uint32_t twoExp = (s->AcqFlags >> 3) & 1u;
      f = (f & ~int64_t{0xFF}) | twoExp;
      frames = twoExp + 1;
    }
    if (flags & ZR_QUEUE_NO_CHECK) return ZR_ERROR_NONE;  // armed without starting
  } else {
    if (frames != 0) {
      s->AcqFlags |= 0x10u;
      f = e + static_cast<int64_t>(uint64_t{frames} * d / plus);
      count = static_cast<int64_t>(frames) - preTrigger;
      if (s->AcqFlags & 0x8u) count = (count + 1) / 2;
    } else {
      s->AcqFlags &= ~0x10u;
      f = count = -1;
    }
  }
  (void)f;

  // 4. DAC checks of the older families.
  if (!newer && ((type == 1 && Revision() > 1) || AnyOf(type, {2, 3, 5, 6}))) {
    const ZR_ERROR r = CheckDACsBeforeRecord();
    if (r != ZR_ERROR_NONE && r != ZR_ERROR_NOT_SUPPORTED) return r;
  }

  // 5. Newer types.
  if (newer) {
    const bool optionless = AnyOf(type, {11, 20, 29}) && VendorOption() == 0;
    if (!AnyOf(type, {21, 26, 30, 31}) && !optionless) {
      const ZR_ERROR r = CheckDACsBeforeRecord();
      if (r != ZR_ERROR_NONE && r != ZR_ERROR_NOT_SUPPORTED) return r;
    }
    const bool mtSupport = Cfw2Version() > 118 && NewDesign();
    const bool newFw = CfwVersion() >= 97;
    const uint32_t mtControl = newFw ? 928 : 768;
    if (mtSupport) m_pPort->WriteRegister(mtControl, 0);
    const uint64_t addr = static_cast<uint64_t>(address);
    auto start = [&] {
      return m_pPort->StartGrab(static_cast<uint32_t>(addr), static_cast<uint32_t>(addr >> 32), frames, preTrigger,
                                file->GrabMode) == 0;
    };
    if (!start()) {
      // The start may have reached the camera though its answer did not come back. A camera
      // that was free and is still idle did not get it: it is started once more, and looked
      // at once more when that answer is lost too.
      bool idle = false;
      ZR_ERROR r = StartFollowUp(m_bStartFromFree != 0, &idle);
      if (r != ZR_ERROR_NONE && idle) r = start() ? ZR_ERROR_NONE : StartFollowUp(m_bStartFromFree != 0);
      if (r != ZR_ERROR_NONE) return r;
    }
    if (mtSupport && s->MtCfg && s->RecMode) {
      CheckMTParameters(s);
      uint32_t x = s->MtRoiX, y = static_cast<uint32_t>(s->MtRoiY / plus);
      uint32_t w = s->MtRoiWidth, h = static_cast<uint32_t>(s->MtRoiHeight / plus);
      CorrectMTAEWindow(x, y, w, h);
      OS_ThreadSleep(100);
      m_pPort->WriteRegister(newFw ? 932 : 772, y * 4096 + x);
      const uint32_t end = newFw ? (((h * 512 - 4096) & ~0xFFFu) + w / 8) : (x + w + (y + h) * 4096 - 4097);
      m_pPort->WriteRegister(newFw ? 936 : 776, end);
      uint32_t p46 = 0;
      if (s->SyncInCfg != 0 && m_pPort->GetPortParameter(ZR_PARAM_EXT_PERIOD, &p46) == 0 && p46 == 0) {
        m_bMtPending = 1;
        return ZR_ERROR_NONE;
      }
      m_bMtPending = 0;
      return SetMTConfigurationAndStart(s) == 0 ? ZR_ERROR_NONE : ZR_ERROR_HARDWARE;
    }
    if (!mtSupport) m_pPort->WriteRegister(mtControl, 0);
    return ZR_ERROR_NONE;
  }

  // 6. Text-protocol types: the recording record.
  if (IsTextProtocolType(type)) {
    if (frames != 0) {
      const uint32_t record[5] = {static_cast<uint32_t>(count + preTrigger), preTrigger, s->AcqFlags, s->RecMode,
                                  s->RecOption};
      if (m_pPort->WriteData(1, const_cast<uint32_t*>(record), sizeof record) != 0) return ZR_ERROR_HARDWARE;
    } else {
      uint64_t a = static_cast<uint64_t>(address);
      if (m_pPort->WriteData(0, &a, sizeof a) != 0) return ZR_ERROR_HARDWARE;
    }
    return ZR_ERROR_NONE;
  }

  // 7. Other older types: memory counters and the start control words.
  const ZR_ERROR r = CameraSetMemoryCounters(1, e, f, static_cast<int>(count));
  if (r != ZR_ERROR_NONE && r != ZR_ERROR_NOT_SUPPORTED) return r;
  const uint16_t words[2] = {static_cast<uint16_t>((s->AcqFlags & 0xFFu) | 0x100u), 0};
  for (uint16_t w : words)
    if (!Write(&w, sizeof w)) return ZR_ERROR_HARDWARE;
  return ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Trigger, stop, abort, live
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::Trigger() {
  const uint32_t type = Type();
  if ((In(type, 1, 5) && CfwVersion() <= 9) || (type == 1 && Revision() < 2)) return ZR_ERROR_NOT_SUPPORTED;
  if (!m_bRecording && m_nState != ZR_STATE_RECORDING) return ZR_ERROR_STATE;
  if (Active()->TrigInCfg == 5) return ZR_ERROR_NONE;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  m_bTriggering = 1;
  if (m_pPort->Trigger() != 0) {
    // The trigger may have reached the camera though its answer was lost: the camera's state
    // tells. One that still waits for a trigger did not get it and is triggered once more.
    bool taken = false;
    if (IsNewerType(type)) {
      auto triggered = [](uint32_t st) {
        return st == ZR_STATE_TRIGGERED || st == ZR_STATE_FINISHED || st == ZR_STATE_SAVING;
      };
      uint32_t state = 0;
      if (ReadCameraState(state) == ZR_ERROR_NONE) {
        if (triggered(state)) {
          taken = true;
        } else if (state == ZR_STATE_RECORDING) {
          // Not reached: triggered once more, and looked at once more when that answer is lost too.
          taken = m_pPort->Trigger() == 0 || (ReadCameraState(state) == ZR_ERROR_NONE && triggered(state));
        }
      }
      CWTrace::Trace(CameraId(), 0, "Trigger: no answer; the camera %s", taken ? "took it" : "did not take it");
    }
    if (!taken) {
      m_bTriggering = 0;
      return ZR_ERROR_HARDWARE;
    }
  }
  // The watch may already have seen the end of a short recording; its state stays.
  if (m_nState == ZR_STATE_RECORDING) m_nState = ZR_STATE_TRIGGERED;
  m_bRecordingTriggered = 1;
  m_bTriggering = 0;
  return ZR_ERROR_NONE;
}

ZR_ERROR CKvnCamera::StopMemoryGrab(uint32_t* frames) {
  QueueAbort();
  m_bWatchPending = 0;
  const ZR_ERROR stopped = CameraStop(0);
  m_bRecording = 0;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  const uint32_t type = Type();
  if (IsNewerType(type)) {
    uint32_t scratch = 0;
    PortLock lock(*this, kLockMs);
    if (!lock.Held()) return LockFailure(lock);
    if (m_pPort->StopGrab(frames ? frames : &scratch) != 0) {
      // The stop may have taken though its answer was lost: a camera that no longer records
      // stopped, and its frame count is asked for; one that still records is stopped again.
      bool stopped = false, counted = false;
      for (uint32_t round = 0; round < 2 && !stopped; ++round) {
        uint32_t status = 0;
        if (CameraStatus(status) != ZR_ERROR_NONE) break;
        const uint32_t state = status >> 16;
        if (state != ZR_STATE_RECORDING && state != ZR_STATE_TRIGGERED) {
          stopped = true;
        } else if (round == 0 && m_pPort->StopGrab(frames ? frames : &scratch) == 0) {
          stopped = counted = true;  // the repeated stop answered with the count
        } else {
          break;
        }
      }
      if (stopped && frames && !counted) {
        uint32_t total = 0;
        bool read = false;
        for (uint32_t i = 0; i < kPortReadTries && !read; ++i) read = m_pPort->GetTotRecFrames(&total) == 0;
        if (read) *frames = total;
        stopped = read;
      }
      CWTrace::Trace(CameraId(), 0, "Stop: no answer; the camera %s", stopped ? "stopped" : "not known to stop");
      if (!stopped) return ZR_ERROR_HARDWARE;
    }
    if (DiskRecording(type, Active())) m_pPort->CloseFlashMemory();
    m_nState = ZR_STATE_IDLE;
    return ZR_ERROR_NONE;
  }
  OS_ThreadSleep(10);
  if (stopped == ZR_ERROR_NONE && frames && !(type == 1 && Revision() < 2)) {
    PortLock lock(*this, kLockMs);
    if (!lock.Held()) return LockFailure(lock);
    uint32_t index = 0;
    if (m_pPort->GetLatestFrameIndex(&index) == 0) *frames = index + 1;
  }
  m_nState = ZR_STATE_IDLE;
  return stopped;
}

ZR_ERROR CKvnCamera::Abort() {
  QueueAbort();
  m_bWatchPending = 0;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  // A lock left by this thread's interrupted transaction is released; another thread's
  // lock stays with it.
  if (PortLockHeldByCaller()) {
    m_PortLockOwner.store(std::thread::id());
    m_pPort->Unlock();
  }
  if (IsNewerType(Type())) {
    uint32_t scratch = 0;
    PortLock lock(*this, kLockMs);
    if (!lock.Held()) return LockFailure(lock);
    const bool failed = m_pPort->StopGrab(&scratch) != 0;
    m_nState = ZR_STATE_IDLE;
    return failed ? ZR_ERROR_HARDWARE : ZR_ERROR_NONE;
  }
  CameraStop(0);
  m_nState = ZR_STATE_IDLE;
  return ZR_ERROR_NONE;
}

ZR_ERROR CKvnCamera::Live(uint32_t on) {
  if (m_bRecording) return ZR_ERROR_NOT_SUPPORTED;
  const uint32_t type = Type();
  const bool streams = (In(type, 9, 11) || AnyOf(type, {21, 22, 24}) || In(type, 26, 32)) && CfwVersion() > 154;
  if (!streams) return ZR_ERROR_NOT_SUPPORTED;
  if (on > 1) return ZR_ERROR_ARGUMENT;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  if (on == 1) {
    const ZR_ERROR r = CameraAvailable();
    if (r != ZR_ERROR_NONE) return r;
  }
  PortLock lock(*this, kLockMs);
  if (!lock.Held()) return LockFailure(lock);
  const uint32_t failed = on == 1 ? m_pPort->OpenGrab(50, 0, 0) : m_pPort->CloseGrab(0);
  if (failed) return ZR_ERROR_HARDWARE;
  m_bLive = on == 1 ? 1 : 0;
  return ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Trigger position
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::CameraReadTriggerPosition(int64_t& address, uint32_t& position, uint32_t& timeSteps) {
  _CAMERA_SETTINGS* s = Active();
  if (s->Frames == 0) return ZR_ERROR_ARGUMENT;  // no ring to take the position in
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  CameraWait(10);
  PortLock lock(*this, kLockMs);
  if (!lock.Held()) return LockFailure(lock);
  const uint32_t type = Type();
  const uint64_t start = (uint64_t{s->StartAddrHi} << 32) | s->StartAddrLo;
  const uint64_t frames = s->Frames;
  uint64_t pos = 0;
  timeSteps = 0;

  if (type == 1 && Revision() < 2) {
    uint16_t trash = 0;
    m_pPort->GetBufferTrashSize(&trash);
    const uint32_t pending = (uint32_t{trash} + 511) / 512 * 512;
    if (pending) {
      uint8_t discard[65536 + 512];
      if (m_pPort->PrepareForRead(1, 1) != 0 || m_pPort->ReadData(discard, std::min<uint32_t>(pending, sizeof discard), 0) != 0)
        return ZR_ERROR_HARDWARE;
    }
    uint8_t block[512] = {};
    if (m_pPort->PrepareForRead(1, 1) != 0 || m_pPort->ReadData(block, sizeof block, 0) != 0)
      return ZR_ERROR_HARDWARE;
    CameraStop(1);
    uint16_t g = 0, h = 0;
    std::memcpy(&g, block + 12, 2);
    std::memcpy(&h, block + 14, 2);
    const uint64_t gg = g, hh = h;
    const uint64_t a = ((((hh << 16) | gg) / 8) & 0xFFF800u) | (((hh << 12) | gg) & 0xF0007FEu);
    const int64_t A = static_cast<int64_t>(a * 10 + uint64_t{SensorWidth()} * 16) - static_cast<int64_t>(start);
    const uint64_t l = (uint64_t{s->Binning} + 1) * s->RoiHeight * SensorWidth();
    if (l == 0) return ZR_ERROR_ARGUMENT;
    pos = (static_cast<uint64_t>(A / static_cast<int64_t>(l)) + s->PreTrig + 1) % frames;
    address = static_cast<int64_t>(start + l * pos);
  } else if (IsNewerType(type)) {
    if (m_CameraFile.LatestFrameIndex == kNoIndex && ReadLatestFrameIndex() != ZR_ERROR_NONE)
      return ZR_ERROR_HARDWARE;
    uint32_t scratch = 0;
    if (m_pPort->GetTriggerPos(&scratch, &timeSteps) != 0) return ZR_ERROR_HARDWARE;
    // An old-design P camera keeps its frames in a ring of Frames + 1 slots (one is always
    // being written), and FirstFrameIdx counts in that ring.
    const uint64_t ring = OldDesignPIndex(type, NewDesign()) ? frames + 1 : frames;
    pos = (uint64_t{s->PreTrig} + s->FirstFrameIdx) % ring;
    address = static_cast<int64_t>(start + uint64_t{ComputeFrameSourceSize(s)} * pos);
  } else {
    uint32_t index = s->FirstFrameIdx;
    if (m_CameraFile.LatestFrameIndex == kNoIndex) {
      if (ReadLatestFrameIndex() != ZR_ERROR_NONE) return ZR_ERROR_HARDWARE;
      index = m_CameraFile.LatestFrameIndex;
    }
    pos = (uint64_t{index} + s->PreTrig) % frames;
    address = static_cast<int64_t>(start + (uint64_t{s->Binning} + 1) * s->RoiHeight * SensorWidth() * pos);
  }
  if (s->ExpMode == 1) pos &= ~uint64_t{1};
  if (s->ExpMode == 3) pos = (pos + 1) / 2;
  position = static_cast<uint32_t>(pos);
  return ZR_ERROR_NONE;
}

ZR_ERROR CKvnCamera::ReadTriggerPosition(uint32_t* addrLow, uint32_t* addrHigh, uint32_t* position, uint32_t* timeNs) {
  int64_t address = 0;
  uint32_t pos = 0, steps = 0;
  const ZR_ERROR r = CameraReadTriggerPosition(address, pos, steps);
  if (r != ZR_ERROR_NONE) return r;
  if (addrLow && addrHigh) {
    *addrLow = static_cast<uint32_t>(static_cast<uint64_t>(address));
    *addrHigh = static_cast<uint32_t>(static_cast<uint64_t>(address) >> 32);
  }
  if (position) *position = pos;
  if (timeNs) *timeNs = CfwVersion() < 67 ? 0 : Steps2NS(ClockHz(), StepClocks(), steps);
  return ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Status and control primitives
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::CameraAvailable(uint32_t* read) {
  if (read) *read = 0;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  PortLock lock(*this, kAvailableLockMs);
  if (!lock.Held()) return LockFailure(lock);
  uint32_t status = 0;
  const ZR_ERROR r = CameraStatus(status);
  if (r != ZR_ERROR_NONE) return r;
  if (read) *read = status;
  return (status & 1u) ? ZR_ERROR_BUSY : ZR_ERROR_NONE;
}

ZR_ERROR CKvnCamera::CameraWait(uint32_t ms) {
  const uint32_t begin = OS_GetTickCount();
  for (;;) {
    const ZR_ERROR r = CameraAvailable();
    if (r == ZR_ERROR_NONE || r == ZR_ERROR_HARDWARE) return r;
    if (OS_GetTickCount() - begin >= ms) {
      const ZR_ERROR stopped = CameraStop(0);
      return stopped != ZR_ERROR_NONE ? stopped : ZR_ERROR_TIMEOUT;
    }
    OS_ThreadSleep(1);
  }
}

ZR_ERROR CKvnCamera::CameraStop(int locked) {
  const uint32_t type = Type();
  if (In(type, 9, 32)) return ZR_ERROR_NONE;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  auto stop = [&]() {
    const uint16_t word = 1;
    bool ok = Write(&word, sizeof word) != 0;
    if (In(type, 6, 8)) m_pPort->CloseGrab(0);
    return ok ? ZR_ERROR_NONE : ZR_ERROR_HARDWARE;
  };
  if (locked) return stop();
  PortLock lock(*this, kLockMs);
  if (!lock.Held()) return LockFailure(lock);
  return stop();
}

int CKvnCamera::Write(const void* data, uint32_t bytes) {
  if (!m_pPort || !data) return 0;
  const uint32_t type = Type();
  if (IsOlderType(type))
    CWTrace::TraceRegs(CameraId(), 0, static_cast<const unsigned short*>(data), static_cast<int>(bytes / 2));
  const int which = (type == 1 && Revision() < 2) ? 1 : 0;
  return m_pPort->WriteData(which, const_cast<void*>(data), bytes) == 0 ? 1 : 0;
}
