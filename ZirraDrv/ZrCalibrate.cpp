// NOT YET BUILT: calibration buffers and the calibration procedures. Each body answers as a camera without
// calibration storage (nothing read or written, 2 where a code is returned).
// Replaced by the real code.
#include "Services.h"
#include "ZrCamera.h"

int CKvnCamera::AllocAndResetMultiPSCBuffers(int, int, int) { return 0; }
ZR_ERROR CKvnCamera::AbortNoiseReductionOperation() { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::PixelSensitivityCorrection(ZR_PROGRESS_CALLBACK, void*) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CalibrateNoiseReduction(ZR_PROGRESS_CALLBACK, void*) { return ZR_ERROR_NOT_SUPPORTED; }
