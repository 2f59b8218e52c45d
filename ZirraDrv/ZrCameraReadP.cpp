// NOT YET BUILT: frame reader of the P family of the old design. Answers as a camera that does
// not support the read. Replaced by the real reader.
#include "ZrCamera.h"

ZR_ERROR CKvnCamera::CameraReadDataP(_CAMERA_FILE*, uint64_t, void*, int, int, int, uint32_t, uint32_t, uint32_t,
                                     uint64_t) { return ZR_ERROR_NOT_SUPPORTED; }
