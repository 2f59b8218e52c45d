// The frame-request exports of the driver: live grab, preview of a running recording, reading
// recorded frames into the caller's buffer, the camera's video output and user look-up tables,
// on the shared camera export frame (ZrExportFrame.h).
#include "ZrExportFrame.h"
#include "ZrFrame.h"

namespace {

// One target is enough, so MemoryPreview must cope with either pointer being null, but never gets
// both null. That is why the row leaves its required list empty: listing them there would demand
// both.
ZR_ERROR CheckPreviewTargets(const ZR_FRAME* frame, const uint32_t* latestIndex) {
  return (frame || latestIndex) ? ZR_ERROR_NONE : ZR_ERROR_ARGUMENT;
}

// Refuses a null table and also an empty one: a valid pointer with 0 entries still gives
// ZR_ERROR_ARGUMENT, and LoadLookupTable is not called.
ZR_ERROR CheckTable(const uint16_t* table, uint32_t entries) {
  return (table && entries) ? ZR_ERROR_NONE : ZR_ERROR_ARGUMENT;
}

}  // namespace

// ZrMemoryReadFrame receives no buffer size, so only null is refused here and the caller must
// provide room for a whole frame. ZrSynchGrab and ZrMemoryPreview have a null format and write no
// trace line, not even for a refused call.
#define ZR_FRAME_EXPORTS(X)                                                                       \
  X(ZrSynchGrab, (ZR_FRAME * frame, uint32_t timeoutMs), (frame), (), 0,                          \
    cam->SynchGrab(frame, timeoutMs), nullptr, ())                                                \
  X(ZrMemoryPreview, (ZR_FRAME * frame, uint32_t * latestIndex), (), (),                          \
    CheckPreviewTargets(frame, latestIndex), cam->MemoryPreview(frame, latestIndex), nullptr, ())  \
  X(ZrMemoryReadFrame, (uint32_t addrLow, uint32_t addrHigh, uint32_t index, uint8_t * buffer),    \
    (buffer), (), 0, cam->ReadMemoryFrame(addrLow, addrHigh, index, buffer, 1),                   \
    "API: ZrMemoryReadFrame (idx %d) = %d", (index))                                              \
  X(ZrReadToVideo, (uint32_t addrLow, uint32_t addrHigh, uint32_t index), (), (), 0,              \
    cam->ReadToVideo(addrLow, addrHigh, index), "API: ZrReadToVideo (Frame %d) = %d", (index))     \
  X(ZrVideoPlayback,                                                                              \
    (uint32_t mode, uint32_t addrLow, uint32_t addrHigh, uint32_t frames, uint32_t from, uint32_t to), \
    (), (), 0, cam->VideoPlayback(mode, addrLow, addrHigh, frames, from, to),                     \
    "API: ZrVideoPlayback (%d frames from %d to %d) = %d", (frames, from, to))                    \
  X(ZrLoadLookupTable, (uint16_t * table, uint32_t entries), (), (), CheckTable(table, entries),   \
    cam->LoadLookupTable(table, entries), "API: ZrLoadLookupTable (%d items) = %d", (entries))

ZR_FRAME_EXPORTS(ZR_DEFINE_CAMERA_EXPORT)
