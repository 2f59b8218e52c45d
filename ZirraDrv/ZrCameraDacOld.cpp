// NOT YET BUILT: DAC checks of the older families. Each body answers as a camera that does not
// support the operation (nothing read or written, 2 where a code is returned).
// Replaced by the real code.
#include "ZrCamera.h"

ZR_ERROR CKvnCamera::CameraCheckDACsZRa(int) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraCheckDACsZRb(int) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraCheckDACsZRce(int) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraCheckDACsKa() { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraCheckDACsKb() { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraCheckDACsKc() { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraCheckDACsPb() { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraCheckDACsPc() { return ZR_ERROR_NOT_SUPPORTED; }
