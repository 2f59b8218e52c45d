// NOT YET BUILT: operations of other parts of the driver that the settings, parameter
// and information code calls. Each body here answers as a camera that does not support
// the operation would (nothing computed, nothing written, result 2 where a code is
// returned), so callers take their "unsupported" paths. A part that builds one of these
// removes its body from this file.
#include "Rates.h"
#include "Services.h"
#include "ZrCamera.h"

// ---- Frame requests ----

// ---- Request queue, read-back and storage ----
ZR_ERROR CKvnCamera::CameraAvailable() { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::GetSettingsFromCamera(_ZR_SETTINGS*) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::ReadSettingsFromFlash(_ZR_SETTINGS*) { return ZR_ERROR_NOT_SUPPORTED; }

// ---- Calibration services ----
int CKvnCamera::AllocAndResetMultiPSCBuffers(int, int, int) { return 0; }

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
