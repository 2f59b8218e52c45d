// NOT YET BUILT: eight-bit frame readers of the older families. Each body answers as a camera that does not
// support the operation (nothing read or written, 2 where a code is returned).
// Replaced by the real code.
#include "ZrCamera.h"

ZR_ERROR CKvnCamera::CameraReadDataJ(_CAMERA_FILE*, uint64_t, void*, uint32_t) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraReadDataQF(_CAMERA_FILE*, uint64_t, void*, uint32_t) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraReadDataOthers(_CAMERA_FILE*, uint64_t, void*, uint32_t) { return ZR_ERROR_NOT_SUPPORTED; }
