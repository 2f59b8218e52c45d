// Per-model DAC information tables of the default settings block: one record per DAC
// word (a 24-byte name, the word's maximum and its default), 20 records per gain step
// and, for the Kd, Kh and Ue models, 8 extra records per gain step.
#pragma once

#include <cstdint>

#include "CamModels.h"

struct _DAC_INFO {
    char Name[24];    // NUL-padded
    uint32_t Max;
    uint32_t Default;
};
static_assert(sizeof(_DAC_INFO) == 32, "DAC information record is 32 bytes");

struct _DAC_MODEL_TABLES {
    DacTable Table;
    const _DAC_INFO* Dac[4];    // 20 records per gain step
    const _DAC_INFO* Extra[4];  // 8 records per gain step; null without extra words
};

extern const _DAC_MODEL_TABLES g_aDacModelTables[];
extern const unsigned g_nDacModelTables;

// The tables of a model; null for DacTable::None and DacTable::Zero (all words 0).
const _DAC_MODEL_TABLES* FindDacTables(DacTable table);
