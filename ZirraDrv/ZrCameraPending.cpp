// NOT YET BUILT: operations of other parts of the driver that the settings, parameter
// and information code calls. Each body here answers as a camera that does not support
// the operation would (nothing computed, nothing written, result 2 where a code is
// returned), so callers take their "unsupported" paths. A part that builds one of these
// removes its body from this file.
#include "Rates.h"
#include "Services.h"
#include "ZrCamera.h"

// ---- Period and exposure ----
uint32_t CKvnCamera::ComputeMinPeriod(_CAMERA_SETTINGS*, int) { return 0; }
void CKvnCamera::ComputeClockSpeed(uint32_t, _CAMERA_SETTINGS*) {}
// Stand-in until the exposure computation exists: the longest exposure the model's step
// counter allows, so that validation keeps exposures inside the camera's range.
int CKvnCamera::ComputeMaxExposure(_CAMERA_SETTINGS*)
{
    const uint32_t v = ModelMaxExposureNs();
    return v > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(v);
}
uint32_t CKvnCamera::ComputeSecondExposure(_CAMERA_SETTINGS*) { return 0; }
int CKvnCamera::IsOverlapMode() { return 0; }

// ---- Writing settings to the camera ----
int CKvnCamera::CameraWriteSettings(_CAMERA_SETTINGS*) { return ZR_ERROR_NOT_SUPPORTED; }
void CKvnCamera::WriteClockSpeedRegisters(_CAMERA_SETTINGS*) {}
int CKvnCamera::SendBkgGain() { return ZR_ERROR_NOT_SUPPORTED; }
void CKvnCamera::SetResizerFlag(_CAMERA_SETTINGS*) {}
int CKvnCamera::CameraSetSensorReg() { return ZR_ERROR_NOT_SUPPORTED; }
void CKvnCamera::ComputeWEDRRatio(_CAMERA_SETTINGS*) {}

// ---- Auto exposure and motion trigger ----
void CKvnCamera::CheckAEParameters(_CAMERA_SETTINGS*) {}
void CKvnCamera::CheckMTParameters(_CAMERA_SETTINGS*) {}
uint32_t CKvnCamera::CalculateAECurrentLuma() { return 0; }
uint32_t CKvnCamera::ReadAECurrentExposure() { return 0; }

// ---- Frame sizes and capacities ----
uint32_t CKvnCamera::ComputeMagnificationFactor(_CAMERA_SETTINGS*) { return 0; }
uint32_t CKvnCamera::ComputeFrameSize(_CAMERA_SETTINGS*, int) { return 0; }
uint32_t CKvnCamera::ComputeFrameSourceSize(_CAMERA_SETTINGS*) { return 0; }
uint32_t CKvnCamera::ComputeLiveBufSize() { return 0; }
uint32_t CKvnCamera::ComputeFrameCapacity(_CAMERA_SETTINGS*) { return 0; }
uint32_t CKvnCamera::ComputeMaxDiskFrames(_CAMERA_SETTINGS*) { return 0; }
uint32_t CKvnCamera::ComputeStreamToDiskPeriod(_CAMERA_SETTINGS*) { return 0; }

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
