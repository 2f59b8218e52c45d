/* Acquisition part of the driver's C interface: the frame request record, the live switch,
 * the acquisition-steps list and the exports that start, trigger, watch and stop recordings
 * and queue requests.
 *
 * Plain C; included by the public header's users next to ZirraDrv.h. */
#ifndef ZR_ACQUISITION_H
#define ZR_ACQUISITION_H

#include <stddef.h>
#include <stdint.h>

#include "ZrTypes.h"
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

/* ---- Acquisition steps (ZrConfigureAcquisitionSteps) ---- */
/* One step of a programmed acquisition in host terms (100 bytes, 25 u32 words). The words
 * the camera reports are filled when the answer is read back. */
typedef struct _ACQSTEP {
  uint32_t StepFlag0;      /*  0 */
  uint32_t StepWord1;      /*  4 passed to the camera unchanged */
  uint32_t StepWord2;      /*  8 passed to the camera unchanged */
  uint32_t PeriodNs;       /* 12 */
  uint32_t ExposureNs;     /* 16 */
  uint32_t StepParam5;     /* 20 */
  uint32_t StepParam6;     /* 24 */
  uint32_t RoiX;           /* 28 region, output pixels */
  uint32_t RoiY;           /* 32 */
  uint32_t RoiWidth;       /* 36 */
  uint32_t RoiHeight;      /* 40 */
  uint32_t DurationMs;     /* 44 length of the step */
  uint32_t StepFlag1;      /* 48 */
  uint32_t AeRoiX;         /* 52 auto-exposure window */
  uint32_t AeRoiY;         /* 56 */
  uint32_t AeRoiWidth;     /* 60 */
  uint32_t AeRoiHeight;    /* 64 */
  uint32_t StepParam17;    /* 68 */
  uint32_t StepResult;     /* 72 the camera's value (read back) */
  uint32_t StepFrameBytes; /* 76 bytes of one 10-bit frame of the sensor region (read back) */
  uint32_t HdIndex;        /* 80 types 29, 30, 32 */
  uint32_t ZoomIndex;      /* 84 type 32 */
  uint32_t ZoomX;          /* 88 type 32 */
  uint32_t ZoomY;          /* 92 type 32 */
  uint32_t FreeRoi;        /* 96 type 32 */
} _ACQSTEP;

#define ZR_ACQSTEPS_MAX 20

/* The host list of ZrConfigureAcquisitionSteps (2004 bytes): Count steps (0-20) in use. */
typedef struct _ACQSTEP_CFG {
  uint32_t Count;
  _ACQSTEP Steps[ZR_ACQSTEPS_MAX];
} _ACQSTEP_CFG;

#ifdef __cplusplus
#define ZR_ACQ_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZR_ACQ_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
ZR_ACQ_ASSERT(sizeof(_ACQSTEP) == 100, "_ACQSTEP is 100 bytes");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, StepFlag0) == 0, "StepFlag0");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, StepWord1) == 4, "StepWord1");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, StepWord2) == 8, "StepWord2");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, PeriodNs) == 12, "PeriodNs");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, ExposureNs) == 16, "ExposureNs");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, StepParam5) == 20, "StepParam5");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, StepParam6) == 24, "StepParam6");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, RoiX) == 28, "RoiX");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, RoiY) == 32, "RoiY");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, RoiWidth) == 36, "RoiWidth");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, RoiHeight) == 40, "RoiHeight");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, DurationMs) == 44, "DurationMs");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, StepFlag1) == 48, "StepFlag1");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, AeRoiX) == 52, "AeRoiX");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, AeRoiY) == 56, "AeRoiY");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, AeRoiWidth) == 60, "AeRoiWidth");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, AeRoiHeight) == 64, "AeRoiHeight");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, StepParam17) == 68, "StepParam17");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, StepResult) == 72, "StepResult");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, StepFrameBytes) == 76, "StepFrameBytes");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, HdIndex) == 80, "HdIndex");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, ZoomIndex) == 84, "ZoomIndex");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, ZoomX) == 88, "ZoomX");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, ZoomY) == 92, "ZoomY");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP, FreeRoi) == 96, "FreeRoi");
ZR_ACQ_ASSERT(sizeof(_ACQSTEP_CFG) == 2004, "_ACQSTEP_CFG is 2004 bytes");
ZR_ACQ_ASSERT(offsetof(_ACQSTEP_CFG, Steps) == 4, "Steps");
#undef ZR_ACQ_ASSERT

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
