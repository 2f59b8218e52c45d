// NOT YET BUILT: loading the camera's calibration buffers from the calibration file and
// storing buffers pushed by a host tool. Until the buffer code lands, both answer as a
// camera without calibration storage (nothing read or written).
#include "ZrCamera.h"

ZR_ERROR CKvnCamera::LoadCalibrationBuffer(uint32_t, uint32_t, uint32_t, int, int, void*) {
  return ZR_ERROR_NOT_SUPPORTED;
}
ZR_ERROR CKvnCamera::LoadCalibrationFile() { return ZR_ERROR_NOT_SUPPORTED; }
