// NOT YET BUILT: calibration files, packing and flash copies. Each body answers as a camera without
// calibration storage (nothing read or written, 2 where a code is returned).
// Replaced by the real code.
#include "Services.h"
#include "ZrCamera.h"

int FindCalDirectory(char* buffer, int size)
{
    if (buffer && size > 0)
        buffer[0] = 0;
    return -1;
}
void CreateFileName(uint32_t, char* buffer, int size, int)
{
    if (buffer && size > 0)
        buffer[0] = 0;
}
int CamCfgFileExist(uint32_t) { return 0; }
int CamCurFileExist(uint32_t) { return 0; }
ZR_ERROR CKvnCamera::LoadCalibrationBuffer(uint32_t, uint32_t, uint32_t, int, int, void*) {
  return ZR_ERROR_NOT_SUPPORTED;
}
ZR_ERROR CKvnCamera::LoadCalibrationFile() { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CopyFileFromFlash(ZR_PROGRESS_CALLBACK, void*) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CopyFileToFlash(ZR_PROGRESS_CALLBACK, void*) { return ZR_ERROR_NOT_SUPPORTED; }
