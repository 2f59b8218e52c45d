// Pieces shared by the frame readers of the older camera families (ZrCameraRead10.cpp, the
// ten-bit type-1 readers, and ZrCameraRead8.cpp, the eight-bit readers): calibration-slot
// lookups, the read-out overlap test, the subtraction rules, output sizes and the finishing
// steps every reader ends with. Internal to the driver.
#pragma once

#include <cstdint>

#include "ZrCamera.h"

namespace legacy {

constexpr uint32_t kPortLockMs = 10000;
constexpr uint32_t kPortTimeout = 3;  // CWPort::ReadImage: timed out

inline uint64_t RoundUp(uint64_t v, uint64_t unit) { return (v + unit - 1) / unit * unit; }

// Bytes per pixel of the output image: by pixel depth (1, 2, 3, 4 for 32, else 6); the ARGB
// formats (3, 4) write four bytes a pixel.
uint32_t OutputPixelBytes(const _CAMERA_SETTINGS& s);
// The same for the eight-bit readers' own output (1 byte, 3 above 16 bits, 4 for ARGB).
uint32_t OutputPixelBytes8(const _CAMERA_SETTINGS& s);
// A colour sensor is finished (denoised, sharpened, toned) only above 16 bits, a monochrome one
// only up to 16 bits.
bool Finished(const CKvnCamera& cam, const _CAMERA_SETTINGS& s);
// Room at dst: dstBytes, else the frame request's m_nReadDstBytes, else unbounded.
uint64_t Room(const CKvnCamera& cam, uint64_t dstBytes);

// Calibration slot i of an array of n, or null (an index from the settings may point past it).
template <typename T, unsigned N>
T* Slot(T* const (&a)[N], int64_t i) {
  return (i >= 0 && i < int64_t(N)) ? a[i] : nullptr;
}

// Read-out steps of R rows (doubled for a double-exposure pair) and the overlap test
// PERIOD <= read-out + EXPOSURE (strict: PERIOD < read-out + EXPOSURE).
uint64_t ReadOutSteps(const _CAMERA_FILE& file, uint64_t rows);
bool Overlap(const _CAMERA_FILE& file, uint64_t rows, bool strict = false);

// Ten-bit subtraction of dark d with sensitivity k (Q10) when sens; keep1023: a pixel at 1023
// stays 1023.
inline uint16_t Subtract10(uint32_t v, uint32_t d, uint32_t k, bool sens, bool keep1023 = true) {
  if (d >= v) return 0;
  if (keep1023 && v >= 1023) return 1023;
  uint64_t u = d >= 1024 ? 0 : (uint64_t(v - d) * 1024) / (1024 - d);
  if (sens) u = (u * k) >> 10;
  return uint16_t(u < 1023 ? u : 1023);
}

// Eight-bit subtraction; bkgGain above 1024 replaces the rescaling (frame-grabber reader).
inline uint8_t Subtract8(uint32_t v, uint32_t d, uint32_t k, bool sens, uint32_t bkgGain = 0) {
  if (d >= v) return 0;
  if (v == 255) return 255;
  uint64_t u = bkgGain > 1024 ? (uint64_t(v - d) * bkgGain) >> 10 : (uint64_t(v - d) * 256) / (256 - d);
  if (sens) u = (u * k) >> 10;
  return uint8_t(u < 255 ? u : 255);
}

// Rotation by ROT_ANGLE (work receives the unrotated copy) and flip of the bytes-sized image
// in dst, RoiWidth x RoiHeight before rotation.
void RotateAndFlip(const _CAMERA_SETTINGS& s, uint8_t* dst, uint8_t* work, uint64_t bytes);

// The eight-bit finishing chain after ImgConvert8 wrote the image into work buffer B: Gaussian
// filter, sharpening and GBCHS of a finished frame (or a plain copy) into dst, rotation and
// flip. The look-up table is applied by the caller once the port lock is released.
void Finish8(CKvnCamera& cam, const _CAMERA_SETTINGS& s, uint8_t* dst, const uint32_t wb[9]);

// The camera's look-up table (LUT set, EXP_MODE 0 or 1); takes the port lock itself.
void ApplyLut(CKvnCamera& cam, const _CAMERA_SETTINGS& s, uint8_t* dst);

}  // namespace legacy
