// The acquisition exports of the driver: queued settings and frame requests, recording start,
// trigger, stop, abort, live streaming and the trigger position, on the shared camera export
// frame (ZrExportFrame.h).
#include "ZrAcquisition.h"
#include "ZrExportFrame.h"

namespace {

// A recording needs a frame count (the trigger position is taken modulo it) and at least as
// many frames as pre-trigger frames.
ZR_ERROR CheckRecordingCounts(uint32_t frames, uint32_t preTrigger) {
  return (frames == 0 || frames < preTrigger) ? ZR_ERROR_ARGUMENT : ZR_ERROR_NONE;
}

// The trigger position is delivered into both address halves or into the position.
ZR_ERROR CheckPositionTargets(const uint32_t* addrLow, const uint32_t* addrHigh, const uint32_t* position) {
  return ((addrLow && addrHigh) || position) ? ZR_ERROR_NONE : ZR_ERROR_ARGUMENT;
}

uint32_t ValueOr0(const uint32_t* p) { return p ? *p : 0; }

}  // namespace

#define ZR_RECORD_EXPORTS(X)                                                                         \
  X(ZrQueueCameraSettings,                                                                           \
    (_ZR_SETTINGS * settings, ZR_COMPLETION_CALLBACK callback, uint32_t flags, void* user),          \
    (settings), (settings), 0, cam->QueueSettings(settings, callback, flags, user),                  \
    "API: ZrQueueCameraSettings = %d", ())                                                           \
  X(ZrQueueOneFrame, (ZR_FRAME * frame, ZR_COMPLETION_CALLBACK callback, uint32_t flags, void* user), \
    (frame), (), 0, cam->QueueFrame(frame, callback, flags, user), nullptr, ())                      \
  X(ZrMemoryStartGrab,                                                                               \
    (uint32_t addrLow, uint32_t addrHigh, uint32_t frames, uint32_t preTrigger,                      \
     ZR_COMPLETION_CALLBACK callback, uint32_t flags, void* user),                                   \
    (), (), CheckRecordingCounts(frames, preTrigger),                                                \
    cam->StartMemoryGrab(addrLow, addrHigh, frames, preTrigger, callback, flags, user),              \
    "API: ZrMemoryStartGrab (%d frames, %d pre-trig) = %d", (frames, preTrigger))                    \
  X(ZrMemoryStopGrab, (uint32_t * frames), (), (), 0, cam->StopMemoryGrab(frames),                    \
    "API: ZrMemoryStopGrab (%d frames) = %d", (ValueOr0(frames)))                                    \
  X(ZrAbort, (), (), (), 0, cam->Abort(), "API: ZrAbort = %d", ())                                   \
  X(ZrLive, (ZR_LIVE on), (), (), 0, cam->Live(on), nullptr, ())                                     \
  X(ZrMemoryReadTriggerPosition,                                                                     \
    (uint32_t * addrLow, uint32_t * addrHigh, uint32_t * position, uint32_t * timeNs), (), (),       \
    CheckPositionTargets(addrLow, addrHigh, position),                                               \
    cam->ReadTriggerPosition(addrLow, addrHigh, position, timeNs),                                   \
    "API: ZrMemoryReadTriggerPosition (Pos=%d, Time=%d) = %d", (ValueOr0(position), ValueOr0(timeNs)))

ZR_RECORD_EXPORTS(ZR_DEFINE_CAMERA_EXPORT)

// The trigger writes a trace line only for a null handle: it runs while the camera records.
extern "C" ZR_EXPORT ZR_ERROR ZrTrigger(ZR_HANDLE camera) {
  if (!camera) {
    zrapi::Trace(camera, "API: ZrTrigger = %d", static_cast<int>(ZR_ERROR_NULL_HANDLE));
    return ZR_ERROR_NULL_HANDLE;
  }
  return zrapi::Camera(camera)->Trigger();
}
