// Camera exports of the driver's C interface beside acquisition and frame requests: settings,
// parameters, information, storage, low-level access, calibration and the RAW download. Each
// row follows the shared export frame (ZrExportFrame.h): null handle 5, required pointers 7,
// settings size word 4, its own check, one camera operation, one trace line (or none).
//
// Beyond the frame, pointer and size arguments that an operation would read or write through
// are checked here against the sizes the caller gives, before the operation runs.
#include <cstring>

#include "WTrace.h"
#include "ZrCamera.h"
#include "ZrCameraApi.h"
#include "ZrExportFrame.h"

namespace {

// True for types 9 to 11 and 18 to 32, both ends included, so 11 gives true, 12 and 17 give false,
// 18 gives true and 33 gives false. The user data and flash helpers below use it to choose between
// the K variant of a camera operation and the plain one, so changing a range here redirects all
// three exports at once.
bool NewerType(uint32_t t) { return (t >= 9 && t <= 11) || (t >= 18 && t <= 32); }

// Low-level exports pass port results through: any failure is 1.
ZR_ERROR FoldToPort(ZR_ERROR r) { return r == ZR_ERROR_NONE ? r : ZR_ERROR_PORT; }
// Takes a plain int and keeps only success or failure: 0 stays 0, while -1 and 7 both become
// ZR_ERROR_HARDWARE. The caller of the export cannot recover the operation's own number.
ZR_ERROR FoldToHardware(int r) { return r == 0 ? ZR_ERROR_NONE : ZR_ERROR_HARDWARE; }

// Picks the camera operation for a calibration opcode and returns its result unchanged. The link
// test comes first, so on a RAW link opcode 2 returns ZR_ERROR_NOT_SUPPORTED without any of the
// operations below being called. The comparison is >=, so link types numbered above ZR_LINK_RAW
// are limited in the same way.
ZR_ERROR CalibrateOpcode(CKvnCamera* cam, uint32_t opcode, ZR_PROGRESS_CALLBACK progress, void* user) {
  // A RAW recording has no sensor to acquire calibration frames from and no camera flash to
  // copy to or from: only the reload and the abort apply to it.
  if (cam->LinkType() >= ZR_LINK_RAW && opcode != 1 && opcode != 100) return ZR_ERROR_NOT_SUPPORTED;
  // Opcodes 1 and 100 call operations that take no progress callback, so progress and user are
  // ignored for them. The other branches hand both on untested, and a null callback therefore
  // reaches the camera operation.
  switch (opcode) {
    case 1: return cam->LoadCalibrationFile();
    case 2: return cam->CopyFileFromFlash(progress, user);
    case 100: return cam->AbortNoiseReductionOperation();
    case 201: return cam->PixelSensitivityCorrection(progress, user);
    case 202: return cam->CopyFileToFlash(progress, user);
    // Opcodes without a case of their own, such as 0 or 3, are not refused here. They go on as the
    // last argument, and CalibrateNoiseReduction decides what to do with them. A new opcode that
    // needs another operation must get its own case, or it ends up here.
    default: return cam->CalibrateNoiseReduction(progress, user, opcode);
  }
}

// The row of ZrWriteUserDataToFlash has already refused null data with a non-zero length, so data
// can be null here only when bytes is 0.
ZR_ERROR UserDataWrite(CKvnCamera* cam, uint32_t area, uint32_t id, uint32_t bytes, void* data) {
  return NewerType(cam->Type()) ? cam->WriteUserDataToFlashK(area, id, bytes, data)
                                : cam->WriteUserDataToFlash(area, id, bytes, data);
}

// Unlike the write, the length travels as a pointer. The row lists it as required, so bytes is not
// null when this runs.
ZR_ERROR UserDataRead(CKvnCamera* cam, uint32_t area, uint32_t id, uint32_t* bytes, void* data) {
  return NewerType(cam->Type()) ? cam->ReadUserDataFromFlashK(area, id, bytes, data)
                                : cam->ReadUserDataFromFlash(area, id, bytes, data);
}

// The arguments a, b and c are as wide as a pointer, so each can carry an address or a number
// without being cut on a 64-bit build. Neither this helper nor its row inspects them: their
// meaning depends on op, and the chosen camera operation has to interpret them.
ZR_ERROR FlashOperation(CKvnCamera* cam, uint32_t op, uintptr_t a, uintptr_t b, uintptr_t c, uint32_t d) {
  return NewerType(cam->Type()) ? cam->FlashMemoryOperationK(op, a, b, c, d)
                                : cam->FlashMemoryOperation(op, a, b, c, d);
}

// Kind 100 resets the memory and ignores op, data and bytes, which is why the row exempts it from
// the null data check. With bytes 16 and null data, kind 100 passes and resets, while kind 0 is
// refused with ZR_ERROR_ARGUMENT before this helper runs.
ZR_ERROR AdcMemory(CKvnCamera* cam, uint32_t op, uint8_t* data, uint32_t bytes, uint32_t kind) {
  // Cleared before the branch, so both the reset and the read or write drop the pending mark, even
  // when the operation then fails. A call that the row's checks refuse never gets here and leaves
  // the mark as it was.
  cam->m_bAdcPending = 0;
  if (kind == 100) return cam->ResetADCMemory();
  return cam->ReadWriteADCMemory(static_cast<int>(op), data, bytes, static_cast<int>(kind));
}

// Operations 1-7 of the disk write their answer into record.
bool SataRecordMissing(uint32_t op, const void* record) { return op >= 1 && op <= 7 && !record; }

}  // namespace

// Section notes inside this table must stay block comments: the backslashes join the rows into one
// line, and a // would swallow everything after it. Pointers left out of the required list may
// reach the operation as null, such as errorCode, playback and propBlocks of ZrGetCameraStatus.
// ZrReadCameraSettingsFromDisk has an empty settings list, so no size word is tested in its array.
// ZrMemoryDownloadRawFrame takes seq before count, but FlushMemory takes count before seq. Each
// format needs one %d per trace value plus a last one for the result.
#define ZR_CAMERA_API_ROWS(X)                                                                                     \
  /* Settings and parameters */                                                                                 \
  X(ZrReadDefaultSettings, (_ZR_SETTINGS * settings), (settings), (settings), 0, cam->GetDefaultSettings(settings), \
    "API: ZrReadDefaultSettings = %d", ())                                                                      \
  X(ZrReadCameraSettings, (_ZR_SETTINGS * settings), (settings), (settings), 0, cam->GetSettings(settings),       \
    "API: ZrReadCameraSettings = %d", ())                                                                       \
  X(ZrValidateCameraSettings, (_ZR_SETTINGS * settings), (settings), (settings), 0,                               \
    cam->ValidateSettings(settings), "API: ZrValidateCameraSettings = %d", ())                                  \
  X(ZrRefreshCameraSettings, (_ZR_SETTINGS * settings), (settings), (settings), 0, cam->RefreshSettings(settings), \
    "API: ZrRefreshCameraSettings = %d", ())                                                                    \
  X(ZrWriteSettingsToFlash, (_ZR_SETTINGS * settings), (settings), (settings), 0,                                 \
    cam->WriteSettingsToFlash(settings), "API: ZrWriteSettingsToFlash = %d", ())                                \
  X(ZrReadSettingsFromFlash, (_ZR_SETTINGS * settings), (settings), (settings), 0,                                \
    cam->ReadSettingsFromFlash(settings), "API: ZrReadSettingsFromFlash = %d", ())                              \
  X(ZrReadCameraSettingsFromDisk, (_ZR_SETTINGS * array, uint32_t * count), (array, count), (), 0,                \
    cam->GetSettingsArrayFromDisk(array, count), "API: ZrReadCameraSettingsFromDisk = %d", ())                  \
  X(ZrSetParameter, (_ZR_SETTINGS * settings, ZR_PARAM param, uint32_t value), (settings), (settings), 0,         \
    cam->SetParameter(settings, param, value), nullptr, ())                                                     \
  X(ZrGetParameter, (_ZR_SETTINGS * settings, ZR_PARAM param, uint32_t * value), (settings, value), (settings), 0, \
    cam->GetParameter(settings, param, value), nullptr, ())                                                     \
  X(ZrGetParameterAttribute, (_ZR_SETTINGS * settings, ZR_PARAM param, ZR_ATTRIBUTE attr, uint32_t * value),      \
    (settings, value), (settings), 0, cam->GetParameterAttribute(settings, param, attr, value), nullptr, ())     \
  /* Information and status */                                                                                  \
  X(ZrGetCameraInfo, (ZR_INFO key, uint32_t * value1, uint32_t * value2), (value1, value2), (), 0,                \
    cam->GetInfo(key, value1, value2), "API: ZrGetCameraInfo (key %d) = %d", (static_cast<int>(key)))           \
  X(ZrSetCameraInfo, (ZR_INFO key, uint32_t value1, uint32_t value2), (), (), 0, cam->SetInfo(key, value1, value2), \
    "API: ZrSetCameraInfo (key %d) = %d", (static_cast<int>(key)))                                              \
  X(ZrGetCameraStatus,                                                                                          \
    (uint32_t * busy, uint32_t * state, uint32_t * errorCode, uint32_t * playback, uint32_t * propBlocks),      \
    (busy, state), (), 0, cam->GetStatus(busy, state, errorCode, playback, propBlocks), nullptr, ())            \
  X(ZrGetBrocParameters, (_ZR_BROC_SECTION * sections, uint32_t count), (sections), (),                         \
    count == 0 ? ZR_ERROR_ARGUMENT : ZR_ERROR_NONE, cam->GetBrocParameters(sections, count),                    \
    "API: ZrGetBrocParameters (%d items) = %d", (static_cast<int>(count)))                                      \
  X(ZrGetAddressList, (uint32_t first, uint32_t count, uint64_t * addresses), (addresses), (), 0,                \
    cam->GetAddressList(first, count, addresses, 0), "API: ZrGetAddressList (%d items) = %d",                   \
    (static_cast<int>(count)))                                                                                  \
  X(ZrReadBorderData, (void* dst, uint32_t bytes), (dst), (), 0, cam->ReadBorderData(dst, bytes),                \
    "API: ZrReadBorderData (%d bytes) = %d", (static_cast<int>(bytes)))                                         \
  X(ZrReadIRIGBits, (uint8_t * dst, uint32_t bytes), (dst), (), 0, cam->ReadIRIGBits(dst, bytes),                 \
    "API: ZrReadIRIGBits (%d bytes) = %d", (static_cast<int>(bytes)))                                           \
  /* Acquisition set-up */                                                                                      \
  X(ZrConfigureAcquisitionSteps, (uint32_t flags, void* steps), (), (), 0,                                      \
    cam->ConfigureAcquisitionSteps(flags, static_cast<_ACQSTEP_CFG*>(steps)),                                  \
    "API: ZrConfigureAcquisitionSteps() = %d", ())                                                              \
  X(ZrEnableRawMode, (uint32_t mode), (), (), 0, cam->EnableRawMode(static_cast<int>(mode), 1, 0),               \
    "API: ZrEnableRawMode (%d) = %d", (static_cast<int>(mode)))                                                 \
  X(ZrSetPllPhase, (uint32_t a, uint32_t b), (), (), 0, FoldToPort(static_cast<ZR_ERROR>(cam->SetPllPhase(a, b))), \
    nullptr, ())                                                                                                \
  /* Read-out and download */                                                                                   \
  X(ZrMemoryDownloadRawFrame,                                                                                   \
    (const char* basePath, uint32_t addrLow, uint32_t addrHigh, uint32_t frame, uint32_t seq, uint32_t count),  \
    (basePath), (), 0, cam->FlushMemory(basePath, addrLow, addrHigh, frame, count, seq),                        \
    "API: ZrMemoryDownloadRawFrame (frame %d) = %d", (static_cast<int>(frame)))                                 \
  X(ZrMemoryReadFromDisk,                                                                                       \
    (uint32_t segment, uint32_t unused, uint32_t addrLow, uint32_t addrHigh, uint32_t frames,                   \
     ZR_PROGRESS_CALLBACK progress, void* user),                                                                \
    (), (), 0, cam->ReadMemoryFromDisk(segment, unused, addrLow, addrHigh, frames, progress, user),             \
    "API: ZrMemoryReadFromDisk (%d frames) = %d", (static_cast<int>(frames)))                                   \
  /* Storage and low-level access */                                                                            \
  X(ZrEraseMemory, (), (), (), 0, cam->EraseMemory(), "API: ZrEraseMemory = %d", ())                            \
  X(ZrEraseDisk, (), (), (), 0, cam->EraseDisk(), "API: ZrEraseDisk = %d", ())                                  \
  X(ZrConfigureSataSteps, (uint32_t operation, void* record, ZR_PROGRESS_CALLBACK progress, void* user), (), (), \
    SataRecordMissing(operation, record) ? ZR_ERROR_ARGUMENT : ZR_ERROR_NONE,                                   \
    cam->ConfigureSataDisk(operation, record, progress, user), "API: ZrConfigureSataSteps() = %d", ())          \
  X(ZrConfigureWriteToDisk, (uint32_t mode, const char* name, const char* data, uint32_t value), (), (), 0,      \
    cam->ConfigureWriteToDisk(mode, name, data, value), "API: ZrConfigureWriteToDisk (%d) = %d",                \
    (static_cast<int>(mode)))                                                                                   \
  X(ZrWriteUserDataToFlash, (uint32_t area, uint32_t id, uint32_t bytes, void* data), (), (),                   \
    (bytes > 0 && !data) ? ZR_ERROR_ARGUMENT : ZR_ERROR_NONE, UserDataWrite(cam, area, id, bytes, data),         \
    "API: ZrWriteUserDataToFlash (%d bytes) = %d", (static_cast<int>(bytes)))                                   \
  X(ZrReadUserDataFromFlash, (uint32_t area, uint32_t id, uint32_t * bytes, void* data), (bytes), (), 0,         \
    UserDataRead(cam, area, id, bytes, data), "API: ZrReadUserDataFromFlash = %d", ())                          \
  X(ZrFlashMemoryOperation, (uint32_t operation, uintptr_t a, uintptr_t b, uintptr_t c, uint32_t d), (), (), 0,   \
    FlashOperation(cam, operation, a, b, c, d), nullptr, ())                                                    \
  X(ZrCalibrateNoiseReduction, (uint32_t opcode, ZR_PROGRESS_CALLBACK progress, void* user), (), (), 0,          \
    CalibrateOpcode(cam, opcode, progress, user), "API: ZrCalibrateNoiseReduction (opcode %d) = %d",            \
    (static_cast<int>(opcode)))                                                                                 \
  X(ZrLoadCalibrationBuffer, (uint32_t type, uint32_t index, uint32_t bytes, int save, int alternate, uint16_t* data), \
    (data), (), 0, cam->LoadCalibrationBuffer(type, index, bytes, save, alternate, data), nullptr, ())           \
  X(ZrReadWriteADCMemory, (uint32_t operation, uint8_t * data, uint32_t bytes, uint32_t kind), (), (),            \
    (kind != 100 && bytes > 0 && !data) ? ZR_ERROR_ARGUMENT : ZR_ERROR_NONE,                                    \
    AdcMemory(cam, operation, data, bytes, kind), nullptr, ())                                                  \
  X(ZrReadMemory, (ZR_MEM_TYPE type, uint32_t addrLow, uint32_t addrHigh, void* data, uint32_t bytes), (data), (), \
    0, cam->ReadMemory(type, addrLow, addrHigh, data, bytes), nullptr, ())                                      \
  X(ZrWriteMemory, (ZR_MEM_TYPE type, uint32_t addrLow, uint32_t addrHigh, void* data, uint32_t bytes), (data),   \
    (), 0, FoldToPort(cam->WriteMemory(type, addrLow, addrHigh, data, bytes)), nullptr, ())                     \
  X(ZrGetRegisterConstraints, (_ZR_REGISTER_CONSTRAINT * table, uint32_t * count), (table, count), (), 0,        \
    FoldToPort(cam->GetRegisterConstraints(table, count)), nullptr, ())                                         \
  X(ZrSetRegisterConstraints, (_ZR_REGISTER_CONSTRAINT * table, uint32_t count), (), (),                        \
    (count > 0 && !table) ? ZR_ERROR_ARGUMENT : ZR_ERROR_NONE,                                                  \
    FoldToPort(cam->SetRegisterConstraints(table, count)), nullptr, ())                                         \
  X(ZrDebug, (uint32_t code, uint32_t length, void* data), (), (),                                              \
    (length > 0 && !data) ? ZR_ERROR_ARGUMENT : ZR_ERROR_NONE, FoldToPort(cam->Debug(code, length, data)),      \
    nullptr, ())                                                                                                \
  X(ZrReadWriteEEPROM, (uint32_t operation, void* data, uint32_t bytes), (), (),                                \
    (bytes > 0 && !data) ? ZR_ERROR_ARGUMENT : ZR_ERROR_NONE, cam->ReadWriteEEPROM(operation, data, bytes),      \
    nullptr, ())                                                                                                \
  X(ZrReadWriteSensorRegs, (uint32_t operation, void* data, uint32_t bytes), (), (),                            \
    (bytes > 0 && !data) ? ZR_ERROR_ARGUMENT : ZR_ERROR_NONE,                                                   \
    FoldToHardware(cam->ReadWriteSensorRegs(operation, data, bytes)), nullptr, ())                              \
  X(ZrReadWriteSensorRegister, (int write, uint32_t reg, uint32_t * value), (value), (), 0,                      \
    FoldToPort(static_cast<ZR_ERROR>(cam->ReadWriteSensorRegister(write, reg, value))), nullptr, ())

// Turns each row into one C function. It must follow the helpers, because the checks and
// operations are pasted in as text and name them directly, along with the local cam that the frame
// declares. For example, ZrReadBorderData with a valid handle, null dst and 64 bytes gets 7 from
// the pointer check, skips ReadBorderData, traces "API: ZrReadBorderData (64 bytes) = 7" and
// returns 7.
ZR_CAMERA_API_ROWS(ZR_DEFINE_CAMERA_EXPORT)

// ZrReadMemory passes the read's own code for a whole frame; other failures are 1.
// (Folded in the operation itself: CKvnCamera::ReadMemory.)

extern "C" ZR_EXPORT ZR_ERROR ZrEnableResize(ZR_HANDLE camera, uint32_t, uint32_t, uint32_t) {
  // The handle serves only to choose the ID of the trace line. A null handle is therefore traced
  // under the driver's ID and gets ZR_ERROR_NOT_SUPPORTED like any other, not the null handle code
  // of the shared frame.
  CWTrace::Trace(zrapi::TraceId(camera), 0, "API: ZrEnableResize = unsupported");
  return ZR_ERROR_NOT_SUPPORTED;
}

// Written by hand because it returns the camera's hardware error code instead of a ZR_ERROR from
// an operation. Only a null handle puts a driver code into that same return value. The text is
// optional: with a null text or wantText 0 the caller gets the code alone and no trace line is
// written.
extern "C" ZR_EXPORT uint32_t ZrGetHardwareError(ZR_HANDLE camera, char* text, uint32_t wantText) {
  if (!camera) return ZR_ERROR_NULL_HANDLE;
  CKvnCamera* cam = zrapi::Camera(camera);
  const uint32_t code = cam->GetHardwareErrorCode();
  if (text && wantText) {
    // Zero-filled because the copy below takes a fixed number of bytes, whatever the length of the
    // message, and would otherwise hand uninitialised stack bytes to the caller.
    // ZR_HARDWARE_ERROR_TEXT must not exceed the size of this buffer, or that copy would read past
    // its end.
    char buffer[CWTrace::kHardwareErrorSize + 1] = {};
    CWTrace::GetHardwareErrorString(static_cast<int>(code), buffer);
    // Writes ZR_HARDWARE_ERROR_TEXT bytes even for a short message, so the caller's array must
    // have at least that much room. wantText is only a switch and says nothing about the size.
    std::memcpy(text, buffer, ZR_HARDWARE_ERROR_TEXT);
    // A message that fills the whole field loses its last character to this terminator. It has to
    // be set before the trace line, which reads text as a string.
    text[ZR_HARDWARE_ERROR_TEXT - 1] = 0;
    CWTrace::Trace(cam->CameraId(), 0, "API: ZrGetHardwareError = %d (%s)", static_cast<int>(code), text);
  }
  return code;
}

// Copies information already held in the camera object, without calling a camera operation or
// writing a trace line. The checks keep the order of the shared frame, handle before pointer, and
// dst is required even when bytes is 0.
extern "C" ZR_EXPORT ZR_ERROR ZrReadFwInfo(ZR_HANDLE camera, void* dst, uint32_t bytes) {
  if (!camera) return ZR_ERROR_NULL_HANDLE;
  if (!dst) return ZR_ERROR_ARGUMENT;
  CKvnCamera* cam = zrapi::Camera(camera);
  // Copies the smaller of the two sizes. If the stored block had 64 bytes, a request for 100 would
  // fill the first 64 and leave the other 36 untouched, still returning success, so the caller is
  // not told how much was written. The sizeof relies on m_abFwInfo being an array member; as a
  // pointer it would give the pointer's size.
  std::memcpy(dst, cam->m_abFwInfo, bytes < sizeof cam->m_abFwInfo ? bytes : sizeof cam->m_abFwInfo);
  return ZR_ERROR_NONE;
}
