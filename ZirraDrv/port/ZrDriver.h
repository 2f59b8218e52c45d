// Driver-wide state and rules behind the Zr* driver and discovery functions: the pre-open
// settings that are not link settings, the choice of plug-in for a camera, and the parsing
// of a RAW recording path. The link settings (adapter, command port, RAW folder) live with
// the discovery object (CamFinder.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZrEnumItem.h"

// Non-zero turns the super-1024 line mode off at open for camera types 10, 19 and 28.
extern uint32_t g_bDisbSuper1024;
// Process-wide calibration mode (ZrPreLoadDriver key 1), read by CKvnCamera::Open.
extern uint32_t g_bCalibrationMode;

// The plug-in ZrOpenCamera loads for a discovery record, by link type, camera type and,
// for the frame-grabber types 6-8, the grabber kind.
const char* OpenPluginName(uint32_t linkType, uint32_t cameraType, uint32_t grabberKind);
// The plug-in ZrPreConfigCamera loads to reconfigure a camera that is not open.
const char* PreConfigPluginName(uint32_t linkType, uint32_t cameraType);

// Splits a RAW recording path into the parent folder and the recording's folder name.
// Accepts "<parent>/<name>", "<parent>/<name>/" and "<parent>/<name>/rawfile.xml" (either
// separator); the case is kept. folder receives the parent, name the recording's folder
// name (empty when the path has no separator: folder then holds the whole text). False when
// the path is empty, does not fit, or is only the side file's name.
bool SplitRawPath(const char* path, char* folder, size_t folderSize, char* name, size_t nameSize);
