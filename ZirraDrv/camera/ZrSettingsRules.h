// Rules that keep a settings block consistent, shared by validation, the parameter
// functions and the read-back of settings from cameras and stored records: the flag
// words that mirror the recording, trigger, sync and exposure modes, the repair of the
// two tone words, and the compression value.
#pragma once

#include <cstdint>

#include "ZrSettings.h"

// Recording mode -> AcqFlags bits 5-6 and, on types other than 12-17, TrigFlags bit 0.
void ApplyRecModeFlags(_CAMERA_SETTINGS* s, uint32_t type);
// Trigger input mode -> TrigFlags bits 0, 2 and 3 (the text-protocol types 12-17 use
// bit 0 as "trigger enabled" and bit 2 as "falling edge").
void ApplyTrigInFlags(_CAMERA_SETTINGS* s, uint32_t type);
// Exposure mode -> AcqFlags bit 3 (two exposures for EXP_MODE 1 and 3).
void ApplyExpModeFlags(_CAMERA_SETTINGS* s);
// All three of the above, from RecMode, TrigInCfg and ExpMode of s.
void ApplyModeFlags(_CAMERA_SETTINGS* s, uint32_t type);
// Sync input mode -> AcqFlags bits 0-2.
void ApplySyncInFlags(_CAMERA_SETTINGS* s, uint32_t syncInCfg);

// The modes read back from the flag words on the cameras that keep them there.
uint32_t SyncInCfgFromFlags(uint32_t acqFlags);
uint32_t TrigInCfgFromFlags(uint32_t trigFlags, uint32_t type);
uint32_t RecModeFromFlags(uint32_t acqFlags);

// Each half of the gamma word outside 1-40 becomes 10.
uint32_t RepairGammaWord(uint32_t gammaWord);
// Knee word: a low half of 1-1023 is kept and the high half is lowered to low / 2 when it
// exceeds the low half; any other low half gives low 512, high 64.
uint32_t RepairKneeWord(uint32_t kneeWord);
// Both repairs on s; true when either word changed.
bool RepairToneWords(_CAMERA_SETTINGS* s);

// Compression value of a gain step and a compression ratio in percent:
// truncate(gain x 16 + exp(256 / ratio) + 60), the division in single precision. A ratio
// of 0 (no driver path stores it) is taken as 100 so the exponent stays finite.
uint32_t ComputeCmpQuant(uint32_t gain, uint32_t cmpRatio);
