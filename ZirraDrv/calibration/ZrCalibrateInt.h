// Helpers shared by the calibration sources (buffers, dark frames, sensitivity and
// current-conditions calibration).
#pragma once

#include <cstdint>

#include "ZrSettings.h"

class CKvnCamera;

namespace zrcal {

// Largest calibration frame the driver allocates (bytes); larger computed sizes are refused.
constexpr uint64_t kMaxCalFrameBytes = uint64_t{1} << 30;

bool In(uint32_t v, uint32_t lo, uint32_t hi);
uint64_t RoundUp(uint64_t v, uint64_t unit);
bool NewerType(uint32_t t);
// Zeroed bytes / u16 frame preset to 1024 (Q10 unit gain); null when the size is 0, above the
// ceiling or not available.
uint8_t* NewZeroed(uint64_t bytes);
uint16_t* NewPreset1024(uint64_t elements);

// Period tables of the calibration runs (ns), copied into each camera (ZrCalSave.cpp).
extern const uint32_t kPerKc[6], kPerKcP[6], kPerKcD[6], kPerKcDP[6];
extern const uint32_t kPerKcx2N[2], kPerKcx2P[2], kPerKcx1N[2], kPerKcx1P[2];

}  // namespace zrcal

// The camera applies its factory calibration itself (new design, host calibration off).
bool CKvnCamera_CameraHeldCal(const CKvnCamera& c);
// Output format and depth of the calibration acquisitions of the camera's family.
void ApplyCalibrationFormat(CKvnCamera& c, _CAMERA_SETTINGS& s);
