// Timing and register arithmetic of the newer and older camera families that needs no
// camera state: the frame-rate descriptor tables and their look-up, the QF rate formula,
// the table choice for the shortest period, the fixed periods of the type 21 predefined
// regions, the clock tables of the switchable-clock model, and the small encoders of
// the register values written with a settings block (auto-exposure band, motion-trigger
// control word, resizer words, IRIG sync words, DAC serial codes, Bayer offset).
//
// The camera object (ZrCameraPeriod.cpp, ZrCameraFrameSize.cpp, ZrCameraAutoExp.cpp,
// ZrCameraWrite.cpp) gathers the inputs and calls these; the tests drive them by table.
// Every function is pure. Where a formula would divide by zero or wrap, the result is
// bounded instead (documented per function).
#pragma once

#include <cstddef>
#include <cstdint>

#include "CamModels.h"

// ---------------------------------------------------------------------------
// Frame-rate descriptor tables
// ---------------------------------------------------------------------------

// One pair of a descriptor table: {rows read out, frames per second}. In the two column
// tables of type 21 (g_afdKd_Ex, g_afdKd_Ey) the pair is {columns, rate factor / 10000}.
struct _FRQ_DESCR {
    int32_t Rows;
    int32_t Fps;
};
static_assert(sizeof(_FRQ_DESCR) == 8, "descriptor pair is two 32-bit words");

// Every table: X(name, pairs, last row count, row step). Each ends with a closing {0, 0}.
#define ZR_FRQ_TABLES(X)                                                                         \
    X(g_afdZRaB, 128, 1024, 8) X(g_afdZRaC, 128, 1024, 8) X(g_afdZRaD90, 128, 1024, 8)          \
    X(g_afdZRaD85, 128, 1024, 8) X(g_afdZRb, 64, 512, 8) X(g_afdZRc, 128, 1024, 8)              \
    X(g_afdZRe, 128, 1024, 8) X(g_afdZRd, 109, 1728, 16) X(g_afdJa, 129, 1024, 8)               \
    X(g_afdJc, 109, 1728, 16) X(g_afdKa_S1, 128, 1024, 8) X(g_afdKa_S2, 128, 1024, 8)           \
    X(g_afdKa_CL, 129, 1024, 8) X(g_afdKb, 130, 1024, 8) X(g_afdKb_S1, 128, 1024, 8)            \
    X(g_afdKb_S2, 128, 1024, 8) X(g_afdKb_S3, 127, 1024, 8) X(g_afdKb_S4, 130, 1024, 8)         \
    X(g_afdKb_S5, 130, 1024, 8) X(g_afdKcU1, 218, 1728, 8) X(g_afdKc_S1, 217, 1728, 8)          \
    X(g_afdKc_S2, 217, 1728, 8) X(g_afdKc_S3, 217, 1728, 8) X(g_afdKc_H2, 217, 1728, 8)         \
    X(g_afdKc_H3, 217, 1728, 8) X(g_afdPaL, 128, 1024, 8) X(g_afdPb_S1, 128, 1024, 8)           \
    X(g_afdPb_S2, 128, 1024, 8) X(g_afdPb_S3, 130, 1024, 8) X(g_afdPb_S4, 130, 1024, 8)         \
    X(g_afdPc_S1, 217, 1728, 8) X(g_afdPc_S2, 217, 1728, 8) X(g_afdKd_1, 70, 1128, 16)          \
    X(g_afdKd_2, 70, 1128, 16) X(g_afdKd_3, 141, 1128, 8) X(g_afdKd_Ex, 47, 1504, 32)           \
    X(g_afdKd_Ey, 47, 1504, 32) X(g_afdKe_S1, 77, 600, 8) X(g_afdKe_S2, 77, 600, 8)             \
    X(g_afdKe_S3, 76, 600, 8) X(g_afdPe_1, 75, 600, 8) X(g_afdPe_2, 84, 600, 8)                 \
    X(g_afdPe_3, 86, 600, 8) X(g_afdKf_S1, 97, 768, 8) X(g_afdKf_S2, 97, 768, 8)                \
    X(g_afdKf_S3, 96, 768, 8) X(g_afdPf_1, 96, 768, 8) X(g_afdPf_2, 97, 768, 8)                 \
    X(g_afdPf_3, 99, 768, 8) X(g_afdiPf_S1, 96, 768, 8) X(g_afdiPf_S2, 96, 768, 8)              \
    X(g_afdUh_S1, 201, 1608, 8) X(g_afdUe, 216, 864, 4) X(g_afdKh_S1, 203, 1608, 8)

#define ZR_FRQ_DECLARE(name, pairs, last, step) extern const _FRQ_DESCR* const name;
ZR_FRQ_TABLES(ZR_FRQ_DECLARE)
#undef ZR_FRQ_DECLARE

// Number of pairs of a table before its closing pair.
size_t FrqTableLength(const _FRQ_DESCR* table);

// Frames per second for a read-out of rows rows: the rate of the first pair whose row
// count is 0 or not below rows (0 at the closing pair). A null table gives 0.
int FindMaxRate(const _FRQ_DESCR* table, int rows);
// Frames per second of the QF family: trunc(1e9 / ((a x 16.67 + 267) x b + 7467)) rounded
// down to a multiple of 10; 0 when the denominator is not positive.
int FindMaxRatesHG(int columnUnits, int rows);

// Fixed periods in ns of the type 21 predefined regions (96 entries; old design entry
// 3i + 2, new design 3i + 8 for region index i).
extern const int32_t g_anPerKd[96];
// The fixed period of a predefined region, or 0 when the table holds none for it (the new
// design's 512 x 512 region and the indices past the table's rows).
uint32_t KdFixedPeriod(int newDesign, uint32_t index);

// What the shortest-period table choice looks at.
struct FrqSelectInputs {
    uint32_t Type;
    uint32_t SubModel;
    uint32_t Revision;
    int NewDesign;
    uint32_t ClockHz;
    int CalMode;
    uint32_t OptionWord;  // vendor record word 7
    uint32_t CfwVersion;
    uint32_t Cfw2Version;
    uint32_t ClockSpeed;  // of the block
    int ClockChoice;      // argument of ComputeMinPeriod (type 11)
    int Light;            // LIGHT flag of the discovery record
    uint32_t MiscCaps;
};
// The table for the shortest period, or null where the period comes from the formula.
// QF/TW types (12-17) have their own formula and give null as well.
const _FRQ_DESCR* SelectFrqTable(const FrqSelectInputs& in);
// The table's name for traces and tests ("" for null).
const char* FrqTableName(const _FRQ_DESCR* table);

// trunc(1e9 / rate + 0.5) ns; a rate of 0 (or below) gives zeroRate.
uint32_t RateToPeriodNs(double rate, uint32_t zeroRate);
// A double truncated toward zero and held inside [0, 0xFFFFFFFF] (NaN gives 0).
uint32_t TruncU32(double v);
// A double truncated toward zero and held inside the int range (NaN gives 0).
int TruncI32(double v);

// ---------------------------------------------------------------------------
// Switchable-clock model (type 11): PLL multipliers, dividers and exposure offsets
// ---------------------------------------------------------------------------

struct KcClockRow {
    uint32_t Mul, Div, ExpOffset;
};
// Clock speed 0-2 of sensor variant 1 (g_anKcDMul ...) or of the other variants
// (g_anKcMul ...); speeds above 2 count as 0.
const KcClockRow& KcClock(uint32_t subModel, uint32_t clockSpeed);
// Background gain of type 11 at a clock speed when the vendor record gives none.
uint32_t KcBkgGain(uint32_t clockSpeed);

// ---------------------------------------------------------------------------
// Auto exposure and motion trigger
// ---------------------------------------------------------------------------

// Speed code of AeSpeed 0-7 (126 ... 14); values above 7 count as 7.
uint32_t AeSpeedCode(uint32_t aeSpeed);
// Register 976: byte 0 target - 8 (0 below 8), byte 1 target, byte 2 target + 8 (255 at
// 248 and above). Targets above 255 count as 255.
uint32_t AeTargetBand(uint32_t target);
// Motion-trigger control word before the trigger and arm bits. The scaled threshold
// (MtThreshold x 1024 / 100) sits in bits 4-15 in modes 1-4; it is held at 0xFFF there so
// that the allowed maximum (400 -> 4096) cannot reach bit 16, the motion-detection bit.
// Other modes give the threshold unshifted.
uint32_t MtControlWord(uint32_t mtCfg, uint32_t threshold);
// Window start y x 4096 + x and the two end layouts of the measurement registers.
uint32_t WindowStartWord(uint32_t x, uint32_t y);
// Up to CFW_VERSION 96: (y + h - 1) x 4096 + (x + w - 1) with empty sides counted as 1.
uint32_t WindowEndWordOld(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// Above 96: w / 8 plus (h x 512 [- 4096 when arming]) with the low 12 bits cleared; the
// row part never goes below 0.
uint32_t WindowSizeWordNew(uint32_t w, uint32_t h, int arming);

// ---------------------------------------------------------------------------
// Settings-write register values
// ---------------------------------------------------------------------------

// The four resizer words for an output of width x height: register 688 = width,
// 692 = height - 1, 696 = 0x7FE00 / (width - 1), 700 = 0x7FE00 / (height - 1). A side
// below 2 has no scale factor: its divisor is taken as 1 (full scale 0x7FE00) and its
// "- 1" word never goes below 0.
void ResizeRegisterWords(uint32_t width, uint32_t height, uint32_t words[4]);

// IRIG sync words for a period of periodSteps at the given clock. fps = trunc(1e9 / T +
// 0.5) with T the period in ns. A period longer than 2 s (fps 0) is programmed as 1 frame
// per second; a sync period that would go below 0 is held at 0.
struct IrigSyncWords {
    uint32_t Fps;          // frames per second (at least 1); register 76 = Fps - 1
    uint32_t SyncPeriod;   // trunc(x + 0.5)
    uint64_t Fixed;        // register 72: x as 32.32 fixed point
    uint32_t Correction;   // (periodSteps - SyncPeriod) x 185 / 100 or x 125 / 100
};
IrigSyncWords ComputeIrigSync(uint32_t clockHz, uint32_t divider, uint32_t periodSteps, int type21, int ka);

// One serial DAC code of the older families: ((address + 1) << 12) | value scaled to 10
// bits (0xFFC at or above full scale, and for a zero full scale).
uint32_t OldDacCode(uint32_t address, uint32_t value, uint32_t fullScale);

// Colour-filter pattern code 0-3 of the first pixel of a region at (x, y).
uint32_t CorrectBayerOffsetCode(uint32_t pattern, uint32_t plus, uint32_t x, uint32_t y);

// Subtraction that stops at 0.
constexpr uint32_t SatSub(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }

// ---------------------------------------------------------------------------
// Class mapping of a region
// ---------------------------------------------------------------------------

// The model class the timing and size rules use: ClassifyModel, except that type 9 with
// SUB_MODEL 4 or above belongs to no class.
ModelClass TimingClass(uint32_t type, uint32_t subModel);

// What a class's real-size mapping needs besides the region.
struct ClassMapInputs {
    ModelClass Class;
    int NewDesign;
    int CalMode;     // passed to the Kd mapping, which handles calibration mode itself
    uint32_t HdRoi;
    uint32_t HdZoom;
    uint32_t FreeRoi;
};
// The sensor size the class's function gives for a w x h region (its predefined size
// where the class works by index); classes without a mapping return the region.
void ClassMappedSize(const ClassMapInputs& in, uint32_t w, uint32_t h, uint32_t& rw, uint32_t& rh);
