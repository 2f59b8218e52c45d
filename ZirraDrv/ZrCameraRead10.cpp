// NOT YET BUILT: ten-bit frame readers of camera type 1. Each body answers as a camera that does not
// support the operation (nothing read or written, 2 where a code is returned).
// Replaced by the real code.
#include "ZrCamera.h"

ZR_ERROR CKvnCamera::CameraReadDataZRa(_CAMERA_FILE*, uint64_t, void*, uint32_t) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraReadDataZRaC(_CAMERA_FILE*, uint64_t, void*, uint32_t) { return ZR_ERROR_NOT_SUPPORTED; }
