/* Camera part of the driver's C interface beside acquisition and frame requests: settings,
 * parameters, information and status, storage in camera flash and on the camera disk,
 * low-level access, calibration and the RAW download.
 *
 * Plain C; included by the public header's users next to ZirraDrv.h. */
#ifndef ZR_CAMERA_API_H
#define ZR_CAMERA_API_H

#include <stddef.h>
#include <stdint.h>

#include "ZrTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Settings and parameters ---- */
ZR_ERROR ZrReadDefaultSettings(ZR_HANDLE camera, _ZR_SETTINGS* settings);
ZR_ERROR ZrReadCameraSettings(ZR_HANDLE camera, _ZR_SETTINGS* settings);
ZR_ERROR ZrValidateCameraSettings(ZR_HANDLE camera, _ZR_SETTINGS* settings);
ZR_ERROR ZrRefreshCameraSettings(ZR_HANDLE camera, _ZR_SETTINGS* settings);
ZR_ERROR ZrWriteSettingsToFlash(ZR_HANDLE camera, _ZR_SETTINGS* settings);
ZR_ERROR ZrReadSettingsFromFlash(ZR_HANDLE camera, _ZR_SETTINGS* settings);
/* count: in, the blocks array holds; out, the blocks read. */
ZR_ERROR ZrReadCameraSettingsFromDisk(ZR_HANDLE camera, _ZR_SETTINGS* array, uint32_t* count);
ZR_ERROR ZrSetParameter(ZR_HANDLE camera, _ZR_SETTINGS* settings, ZR_PARAM param, uint32_t value);
ZR_ERROR ZrGetParameter(ZR_HANDLE camera, _ZR_SETTINGS* settings, ZR_PARAM param, uint32_t* value);
ZR_ERROR ZrGetParameterAttribute(ZR_HANDLE camera, _ZR_SETTINGS* settings, ZR_PARAM param, ZR_ATTRIBUTE attr,
                                 uint32_t* value);

/* ---- Information and status ---- */
ZR_ERROR ZrGetCameraInfo(ZR_HANDLE camera, ZR_INFO key, uint32_t* value1, uint32_t* value2);
/* Text keys pass the text's address as its low and high 32-bit halves. */
ZR_ERROR ZrSetCameraInfo(ZR_HANDLE camera, ZR_INFO key, uint32_t value1, uint32_t value2);
ZR_ERROR ZrGetCameraStatus(ZR_HANDLE camera, uint32_t* busy, uint32_t* state, uint32_t* errorCode,
                           uint32_t* playback, uint32_t* propBlocks);
/* Returns the port's hardware error number (0 none; 5 for a null handle). With text and
 * wantText, its description is written to text, which must hold ZR_HARDWARE_ERROR_TEXT bytes. */
#define ZR_HARDWARE_ERROR_TEXT 55
uint32_t ZrGetHardwareError(ZR_HANDLE camera, char* text, uint32_t wantText);
/* Copies at most 128 bytes of the firmware-information block read at open. */
ZR_ERROR ZrReadFwInfo(ZR_HANDLE camera, void* dst, uint32_t bytes);
ZR_ERROR ZrGetBrocParameters(ZR_HANDLE camera, _ZR_BROC_SECTION* sections, uint32_t count);
ZR_ERROR ZrGetAddressList(ZR_HANDLE camera, uint32_t first, uint32_t count, uint64_t* addresses);
ZR_ERROR ZrReadBorderData(ZR_HANDLE camera, void* dst, uint32_t bytes);
ZR_ERROR ZrReadIRIGBits(ZR_HANDLE camera, uint8_t* dst, uint32_t bytes);

/* ---- Acquisition set-up ---- */
ZR_ERROR ZrConfigureAcquisitionSteps(ZR_HANDLE camera, uint32_t flags, void* steps);
ZR_ERROR ZrEnableRawMode(ZR_HANDLE camera, uint32_t mode);
ZR_ERROR ZrEnableResize(ZR_HANDLE camera, uint32_t a, uint32_t b, uint32_t c);
ZR_ERROR ZrSetPllPhase(ZR_HANDLE camera, uint32_t a, uint32_t b);

/* ---- RAW download ----
 * Downloads one frame of a recorded range into the RAW recording at basePath (a folder and a
 * base name): call it for seq = 0 .. count-1. addrLow/addrHigh: the recording's start in
 * camera memory (compressed recordings: this frame's address); frame: the frame's index in
 * camera memory (compressed recordings: its compressed size, 0 when unknown). */
ZR_ERROR ZrMemoryDownloadRawFrame(ZR_HANDLE camera, const char* basePath, uint32_t addrLow, uint32_t addrHigh,
                                  uint32_t frame, uint32_t seq, uint32_t count);
ZR_ERROR ZrMemoryReadFromDisk(ZR_HANDLE camera, uint32_t segment, uint32_t unused, uint32_t addrLow,
                              uint32_t addrHigh, uint32_t frames, ZR_PROGRESS_CALLBACK progress, void* user);

/* ---- Storage and low-level access ---- */
ZR_ERROR ZrEraseMemory(ZR_HANDLE camera);
ZR_ERROR ZrEraseDisk(ZR_HANDLE camera);
ZR_ERROR ZrConfigureSataSteps(ZR_HANDLE camera, uint32_t operation, void* record, ZR_PROGRESS_CALLBACK progress,
                              void* user);
ZR_ERROR ZrConfigureWriteToDisk(ZR_HANDLE camera, uint32_t mode, const char* name, const char* data,
                                uint32_t value);
ZR_ERROR ZrWriteUserDataToFlash(ZR_HANDLE camera, uint32_t area, uint32_t id, uint32_t bytes, void* data);
/* bytes: in, the room data has; out, the stored length. data may be null to ask the length. */
ZR_ERROR ZrReadUserDataFromFlash(ZR_HANDLE camera, uint32_t area, uint32_t id, uint32_t* bytes, void* data);
ZR_ERROR ZrFlashMemoryOperation(ZR_HANDLE camera, uint32_t operation, uintptr_t a, uintptr_t b, uintptr_t c,
                                uint32_t d);
ZR_ERROR ZrCalibrateNoiseReduction(ZR_HANDLE camera, uint32_t opcode, ZR_PROGRESS_CALLBACK progress, void* user);
ZR_ERROR ZrLoadCalibrationBuffer(ZR_HANDLE camera, uint32_t type, uint32_t index, uint32_t bytes, int save,
                                 int alternate, uint16_t* data);
ZR_ERROR ZrReadWriteADCMemory(ZR_HANDLE camera, uint32_t operation, uint8_t* data, uint32_t bytes, uint32_t kind);
ZR_ERROR ZrReadMemory(ZR_HANDLE camera, ZR_MEM_TYPE type, uint32_t addrLow, uint32_t addrHigh, void* data,
                      uint32_t bytes);
ZR_ERROR ZrWriteMemory(ZR_HANDLE camera, ZR_MEM_TYPE type, uint32_t addrLow, uint32_t addrHigh, void* data,
                       uint32_t bytes);
/* count: in, the entries table holds; out, the entries returned. */
ZR_ERROR ZrGetRegisterConstraints(ZR_HANDLE camera, _ZR_REGISTER_CONSTRAINT* table, uint32_t* count);
ZR_ERROR ZrSetRegisterConstraints(ZR_HANDLE camera, _ZR_REGISTER_CONSTRAINT* table, uint32_t count);
/* length: the bytes data holds. */
ZR_ERROR ZrDebug(ZR_HANDLE camera, uint32_t code, uint32_t length, void* data);
ZR_ERROR ZrReadWriteEEPROM(ZR_HANDLE camera, uint32_t operation, void* data, uint32_t bytes);
ZR_ERROR ZrReadWriteSensorRegs(ZR_HANDLE camera, uint32_t operation, void* data, uint32_t bytes);
ZR_ERROR ZrReadWriteSensorRegister(ZR_HANDLE camera, int write, uint32_t reg, uint32_t* value);

#ifdef __cplusplus
}
#endif

#endif
