// Acquisition steps of the cameras with a disk (types 27-32): the older layout of the steps
// block, the layout converters and the built-in default lists of each model. The current
// block (_PROGSTEPS_DATA) and the host list (_ACQSTEP_CFG) are public records (ZrEnumItem.h,
// ZrAcquisition.h); CKvnCamera::ConfigureAcquisitionSteps and ConvertStepStruct turn one
// into the other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZirraDrv.h"

// Every offset of a step of the current layout, checked where the converters rely on them.
static_assert(offsetof(_PROGSTEP, Flags) == 0, "Flags");
static_assert(offsetof(_PROGSTEP, Word1) == 4, "Word1");
static_assert(offsetof(_PROGSTEP, Word2) == 8, "Word2");
static_assert(offsetof(_PROGSTEP, Period) == 12, "Period");
static_assert(offsetof(_PROGSTEP, Exposure) == 16, "Exposure");
static_assert(offsetof(_PROGSTEP, RoiOrigin) == 20, "RoiOrigin");
static_assert(offsetof(_PROGSTEP, RoiSize) == 24, "RoiSize");
static_assert(offsetof(_PROGSTEP, Frames) == 28, "Frames");
static_assert(offsetof(_PROGSTEP, AeOrigin) == 32, "AeOrigin");
static_assert(offsetof(_PROGSTEP, AeSize) == 36, "AeSize");
static_assert(offsetof(_PROGSTEP, Result) == 40, "Result");
static_assert(offsetof(_PROGSTEP, ReqOrigin) == 44, "ReqOrigin");
static_assert(offsetof(_PROGSTEP, ReqSize) == 48, "ReqSize");
static_assert(offsetof(_PROGSTEP, Format) == 52, "Format");
static_assert(offsetof(_PROGSTEP, ZoomPos) == 56, "ZoomPos");
static_assert(offsetof(_PROGSTEP, ReqAeOrigin) == 60, "ReqAeOrigin");
static_assert(offsetof(_PROGSTEP, ReqAeSize) == 64, "ReqAeSize");
static_assert(offsetof(_PROGSTEP, Reserved68) == 68, "Reserved68");
static_assert(sizeof(_PROGSTEP) == 80, "_PROGSTEP is 80 bytes");
static_assert(offsetof(_PROGSTEPS_DATA, Version) == 0, "Version");
static_assert(offsetof(_PROGSTEPS_DATA, Control) == 4, "Control");
static_assert(offsetof(_PROGSTEPS_DATA, Steps) == 8, "Steps");
static_assert(sizeof(_PROGSTEPS_DATA) == 1608, "_PROGSTEPS_DATA is 1608 bytes");

// The block of cameras whose firmware predates the current layout (CFW_VERSION below 151):
// the same 1608 bytes, steps of 44 bytes holding the first 44 bytes of a current step.
#pragma pack(push, 1)
typedef struct _PROGSTEP_V1 {
  uint8_t Bytes[44];
} _PROGSTEP_V1;

typedef struct _PROGSTEPS_DATA_V1 {
  uint32_t Version;                      // 0: ZR_PROGSTEPS_V1
  uint32_t Control;                      // 4: as in the current layout
  _PROGSTEP_V1 Steps[ZR_PROGSTEPS_MAX];  // 8 + 44 n
  uint8_t Reserved888[720];              // 888: zero
} _PROGSTEPS_DATA_V1;
#pragma pack(pop)

static_assert(sizeof(_PROGSTEP_V1) == 44, "_PROGSTEP_V1 is 44 bytes");
static_assert(offsetof(_PROGSTEPS_DATA_V1, Version) == 0, "Version");
static_assert(offsetof(_PROGSTEPS_DATA_V1, Control) == 4, "Control");
static_assert(offsetof(_PROGSTEPS_DATA_V1, Steps) == 8, "Steps");
static_assert(offsetof(_PROGSTEPS_DATA_V1, Reserved888) == 888, "Reserved888");
static_assert(sizeof(_PROGSTEPS_DATA_V1) == sizeof(_PROGSTEPS_DATA), "both layouts are 1608 bytes");

// Layout conversions: out is cleared, takes the other version word and in's control word,
// and every step's first 44 bytes (the rest of a current step stays 0).
void NewStepsToOldSteps(_PROGSTEPS_DATA_V1* out, const _PROGSTEPS_DATA* in);
void OldStepsToNewSteps(_PROGSTEPS_DATA* out, const _PROGSTEPS_DATA_V1* in);

// Built-in default lists, one step each (the calibration camera's list: five steps).
extern const _ACQSTEP_CFG g_Ub_ACfg;    // types 27, 28
extern const _ACQSTEP_CFG g_UcB_ACfg;   // type 29, sensor variant 0
extern const _ACQSTEP_CFG g_Uc4K_ACfg;  // type 29, other variants
extern const _ACQSTEP_CFG g_Uh_ACfg;    // type 30
extern const _ACQSTEP_CFG g_Ue_ACfg;    // type 31
extern const _ACQSTEP_CFG g_Uf_ACfg;    // type 32
extern const _ACQSTEP_CFG g_GL_ACfg;    // cameras with MISC_CAPS bit 9

// The default list of a camera: the calibration camera's, else by type and sensor variant;
// null for types without acquisition steps.
const _ACQSTEP_CFG* DefaultAcqSteps(uint32_t type, uint32_t subModel, bool calibrationCamera);
