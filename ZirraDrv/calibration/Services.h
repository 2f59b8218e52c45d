// Services of the driver's calibration code that the driver core calls: calibration
// file names, the calibration folder and whether the files exist. The image-improvement,
// colour-matrix, tone-curve and JPEG-header services are declared by their own headers
// under improve/.
//
// The camera-object operations of the same code (buffers, calibration runs, older
// frame readers, DAC checks, flash dispatchers) are members of CKvnCamera (ZrCamera.h).
// The implementations live with the calibration and image code.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Calibration files ----
// Room the callers give the name and path buffers (terminator included).
constexpr int kCalPathBytes = 1025;

// Writes the calibration folder (the user's Documents folder) into buffer, at most size
// bytes; 0 on success, -1 when the folder cannot be found (buffer then holds "").
int FindCalDirectory(char* buffer, int size);
// Writes the calibration file name of a serial number into buffer (at most size bytes):
// "zirra_%02d_%04d_%04d.dat" above 999999, else "zirra_qf_%08d.dat"; withFolder puts the
// calibration folder and "/" in front. 0, or -1 when the folder cannot be found or the name
// does not fit: buffer is then empty (never a name outside the calibration folder).
int CreateFileName(uint32_t serial, char* buffer, int size, int withFolder);
// 1 when the factory calibration file of the serial number exists, else 0.
int CamCfgFileExist(uint32_t serial);
// 1 when the current-conditions calibration file of the serial number exists, else 0.
int CamCurFileExist(uint32_t serial);
