// Public C interface of the ZirraDrv camera driver (the Zr* functions).
#pragma once

#include <stdint.h>

#include "ZrTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Driver and discovery ----
ZR_ERROR ZrLoadDriver(uint16_t flags);
ZR_ERROR ZrUnloadDriver(void);
ZR_ERROR ZrPreLoadDriver(uint32_t key, uint32_t value);
ZR_ERROR ZrGetVersion(uint16_t* major, uint16_t* minor, uint16_t* build);
ZR_ERROR ZrEnableDiagnosticTrace(ZR_HANDLE camera, const char* logPath, uint32_t level);
ZR_ERROR ZrEnumCameras(_ZR_ENUMITEM* items, uint32_t* count, uint32_t filter);
ZR_ERROR ZrPreConfigCamera(void* target, ZR_PRE_PARAM key, void* value1, void* value2);
ZR_ERROR ZrOpenCamera(uint32_t cameraId, ZR_HANDLE* camera);
ZR_ERROR ZrOpenRawCamera(const char* path, ZR_HANDLE* camera);
ZR_ERROR ZrCloseCamera(ZR_HANDLE camera);

// ---- Camera object: attach, reset, callbacks ----
ZR_ERROR ZrAttach(ZR_HANDLE camera);
ZR_ERROR ZrReset(ZR_HANDLE camera);
ZR_ERROR ZrSetAnnouncementCallback(ZR_HANDLE camera, ZR_ANNOUNCEMENT_CALLBACK callback, void* user);
ZR_ERROR ZrSetNotificationCallbackEx(ZR_HANDLE camera, ZR_NOTIFICATION_CALLBACK_EX callback, void* user);

#ifdef __cplusplus
}
#endif

// Frame requests: the frame request record, the live switch and their exports.
#include "ZrFrame.h"

// Settings, information, storage, low-level access, calibration and the RAW download.
#include "ZrCameraApi.h"

// Recording control: start, trigger, watch and stop recordings, queued requests.
#include "ZrAcquisition.h"
