// The parameter table of the camera parameters: per ZR_PARAM number (or range of
// numbers) the settings field it addresses, its range and its flags. Ranges that
// depend on the camera are named rules, evaluated against the open camera.
#pragma once

#include <cstdint>

enum class RangeRule : uint8_t {
    Fixed,             // Min - Max as written
    Exposure,          // MIN_EXP - longest exposure of the model in ns
    PixGain,           // 0-0 on types 2-5 with Gigabit Ethernet and on 12-17
    SyncIn,            // by family and firmware-information bits
    RecMode,           // 0-2 newer, 0-4 text protocol, else 0-1
    ExpMode,           // 0-0 on 12-17 and 21
    Binning,           // 0-0 on 9 with SUB_MODEL 3 and on 22-25, 32
    SensorWidthFixed,  // sensor width - sensor width
    SensorHeightFixed, // sensor height - sensor height
    PosX,              // 0 - sensor width - 1
    PosY,              // 0 - sensor height - 1
    SizeX,             // 1 - sensor width
    SizeY,             // 1 - sensor height
    SyncOut,           // 0-6 on newer types with firmware-information byte 61 bit 0
    Delay,             // 0 - (2^26 - 1) x 10^9 / clock
    DelayOrFixedQfTw,  // Delay, except Min - Max as written on 12-17
    HdmiMode,
    PrevMode,
    VideoMode,
    BrocLen,           // 1-255 on 12-17
    CmpRatio,          // ComputeMinCmpRatio - 100
    DgrSize,           // 0-5 when CFW2_VERSION is above 121, else 0-0
    Prop,              // 0-5 on 27-32, else 0-1
    ClockSpeed,        // 0-2 on type 11 with an option word, else 0-0
    HdRoi,             // largest predefined region index of the camera
    ZoomTypes,         // Min - Max on 22-25 and 32, else 0-0
    ResizePct,         // 10-200 new design above CFW_VERSION 107, else 100-200
    ExpLimit,          // 0 - longest exposure of the block
    DacMax,            // 0 - DAC maximum of the model
};

enum : uint8_t {
    kParamReadOnly = 1,     // set gives 8; attribute 2 is 1
    kParamCamera = 2,       // a word of the camera object, not of the block
    kParamNoAttributes = 4, // get only: set and attributes give 2
};

struct ZR_PARAM_ROW {
    uint32_t Id;
    uint32_t LastId;  // equal to Id except for the DAC words and the vendor table
    const char* Name;
    int16_t Field;    // byte offset in _ZR_SETTINGS, -1 when the value is not a field
    uint32_t Min, Max;
    RangeRule Rule;
    uint8_t Flags;
};

extern const ZR_PARAM_ROW g_aParamRows[]; // sorted by Id
extern const unsigned g_nParamRows;

// The row of a parameter number; null for a number that names no parameter.
const ZR_PARAM_ROW* FindParamRow(uint32_t id);

// Board temperature of the Kd sensor in hundredths of a degree from its raw reading.
uint32_t KdRawToTemperature(uint32_t raw);
