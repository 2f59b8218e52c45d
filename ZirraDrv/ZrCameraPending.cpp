// NOT YET BUILT: operations of other parts of the driver that the settings, parameter
// and information code calls. Each body here answers as a camera that does not support
// the operation would (nothing computed, nothing written, result 2 where a code is
// returned), so callers take their "unsupported" paths. A part that builds one of these
// removes its body from this file.
#include "Rates.h"
#include "Services.h"
#include "ZrAcquisition.h"
#include "ZrCamera.h"



// ---- Request queue, read-back and storage ----
ZR_ERROR CKvnCamera::ReadSettingsFromFlash(_ZR_SETTINGS*) { return ZR_ERROR_NOT_SUPPORTED; }

// ---- Calibration services ----
int CKvnCamera::AllocAndResetMultiPSCBuffers(int, int, int) { return 0; }
// Family DAC checks, memory counters and timing registers (the recording start and the
// older families' reset take 2 as "no check for this model").
ZR_ERROR CKvnCamera::CameraCheckDACsZRa(int) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraCheckDACsZRb(int) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraCheckDACsZRce(int) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraCheckDACsKa() { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraCheckDACsKb() { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraCheckDACsKc() { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraCheckDACsPb() { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraCheckDACsPc() { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraSetMemoryCounters(int, int64_t, int64_t, int) { return ZR_ERROR_NOT_SUPPORTED; }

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

// ---- Frame read-out services of the calibration, older-family and finishing code ----
uint32_t CKvnCamera::ComputeBackgroundIndex(uint32_t, uint32_t, uint32_t& offset, uint32_t& extraWidth)
{
    offset = extraWidth = 0;
    return 0;
}
ZR_ERROR CKvnCamera::CameraReadDataZRa(_CAMERA_FILE*, uint64_t, void*, uint32_t) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraReadDataZRaC(_CAMERA_FILE*, uint64_t, void*, uint32_t) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraReadDataJ(_CAMERA_FILE*, uint64_t, void*, uint32_t) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraReadDataQF(_CAMERA_FILE*, uint64_t, void*, uint32_t) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CameraReadDataOthers(_CAMERA_FILE*, uint64_t, void*, uint32_t) { return ZR_ERROR_NOT_SUPPORTED; }
int KCreateHeader(int, int, int, int, uint8_t*, int* length)
{
    if (length)
        *length = 0;
    return 1;
}
int JpegQualityToScaleFactor(int) { return 0; }
