/* Acquisition part of the driver's C interface: the frame request record, the live switch
 * and the exports that start, trigger, watch and stop recordings and queue requests.
 *
 * Plain C; included by the public header's users next to ZirraDrv.h. */
#ifndef ZR_ACQUISITION_H
#define ZR_ACQUISITION_H

#include <stdint.h>

#include "ZirraDrv.h"
#include "ZrFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The frame request record ZR_FRAME and the live switch ZR_LIVE: ZrFrame.h. */

/* Flag bits of the queued requests and of ZrMemoryStartGrab. */
enum {
  ZR_QUEUE_CALLBACK_ON_SUCCESS = 0x1,
  ZR_QUEUE_CALLBACK_ON_FAILURE = 0x2,
  ZR_QUEUE_NO_CHECK = 0x4 /* start: skip the availability check (newer types: arm only) */
};

/* ---- Queued requests: the block / record is kept, not copied, until it is served ---- */
ZR_ERROR ZrQueueCameraSettings(ZR_HANDLE camera, _ZR_SETTINGS* settings, ZR_COMPLETION_CALLBACK callback,
                               uint32_t flags, void* user);
ZR_ERROR ZrQueueOneFrame(ZR_HANDLE camera, ZR_FRAME* frame, ZR_COMPLETION_CALLBACK callback, uint32_t flags,
                         void* user);

/* ---- Recording into camera memory ---- */
/* The completion callback receives the recording's result when the camera has ended it. */
ZR_ERROR ZrMemoryStartGrab(ZR_HANDLE camera, uint32_t addrLow, uint32_t addrHigh, uint32_t frames,
                           uint32_t preTrigger, ZR_COMPLETION_CALLBACK callback, uint32_t flags, void* user);
ZR_ERROR ZrMemoryStopGrab(ZR_HANDLE camera, uint32_t* frames);
ZR_ERROR ZrAbort(ZR_HANDLE camera);
ZR_ERROR ZrTrigger(ZR_HANDLE camera);
ZR_ERROR ZrLive(ZR_HANDLE camera, ZR_LIVE on);
ZR_ERROR ZrMemoryReadTriggerPosition(ZR_HANDLE camera, uint32_t* addrLow, uint32_t* addrHigh,
                                     uint32_t* position, uint32_t* timeNs);

#ifdef __cplusplus
}
#endif

#endif /* ZR_ACQUISITION_H */
