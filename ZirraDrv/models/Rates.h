// Per-model sensor constants, clock-step timing conversions, calibration sizing and
// small numeric helpers shared by the whole driver.
//
// Everything here is a free function over explicit inputs (camera type code, sensor
// variant = SUB_MODEL, hardware revision, option word = word 7 of the vendor record,
// flags, firmware versions). The camera object keeps the results and forwards to
// these functions; nothing here reads camera state or the settings block.
// Apart from InitStaticLibraries every function is pure and thread-safe.
//
// The per-model numbers are kept as tables (arrays of rows, one lookup each); the
// tests read the same tables.
//
// Integer products that could exceed 32 bits (microseconds x 1000, a x b of the
// read-out scaling, row clocks x 1000) are formed in 64 bits, so large inputs give
// the true result instead of a wrapped one; results are the low 32 bits as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// ---------------------------------------------------------------------------
// Per-model sensor constants
// ---------------------------------------------------------------------------

// What distinguishes one sensor model: computed once per camera at open.
struct _SENSOR_CONSTANTS {
    uint32_t Width;      // sensor width in pixels
    uint32_t Height;     // sensor height in pixels
    uint16_t DacCount;   // number of sensor DAC words
    uint16_t DacMax;     // largest value any DAC word may take
    uint32_t ClockHz;    // sensor clock
    uint32_t ExtraRows;  // rows read out per frame beyond the image rows
    uint32_t RowClocks;  // clock periods per row read-out
    uint32_t Divider;    // clock periods per exposure or period step
    uint32_t MinSteps;   // smallest exposure / period step count
    uint32_t MaxSteps;   // largest exposure / period step count
    uint32_t RegWord[3]; // per-model register words 0-2 of the settings path
    uint32_t Cfa;        // colour filter pattern code 0-3
};

// How a row's size depends on the variant inputs.
enum class SensorSizeRule : uint8_t {
    Fixed,       // Width x Height
    CalAlt,      // calibration mode: AltWidth x AltHeight
    OptAltWidth, // option word nonzero: AltWidth x Height
    Var3NotCal,  // sensor variant 3 outside calibration mode: AltWidth x AltHeight
    VarNot0NotCal, // sensor variant other than 0 outside calibration mode: Alt size
    K1024,       // type 10: in calibration mode or without super-1024, width Alt when
                 // the option word is nonzero, height Alt when it is 2 or more
    K1024Pair,   // types 19, 28: in calibration mode or without super-1024, the Alt
                 // size when the option word is nonzero
};

enum class SensorDacRule : uint8_t {
    Fixed,
    CountByOpt,  // DacCount when the option word is below 2, else AltDacValue
    MaxByOpt,    // DacMax, AltDacValue when the option word is nonzero
};

enum class SensorTimingRule : uint8_t {
    Fixed,
    ByRevision,  // clock 85 MHz below revision 3, extra rows 0 up to revision 1,
                 // row clocks 135 at revision 2 (the base row holds the other values)
};

struct SensorRow {
    uint64_t TypeMask; // CamTypeBit of the types of the row
    uint32_t SubMask;  // SubModelBit of the sensor variants of the row
    SensorSizeRule SizeRule;
    uint32_t AltWidth, AltHeight;
    SensorDacRule DacRule;
    uint16_t AltDacValue;
    SensorTimingRule TimingRule;
    _SENSOR_CONSTANTS Base;
};

extern const SensorRow g_aSensorRows[]; // the last row matches every type
extern const unsigned g_nSensorRows;

// The row that serves a type and sensor variant (never null).
const SensorRow& FindSensorRow(uint32_t type, uint32_t subModel);

// The constants of a camera; the record form of SetDefaultParameters.
_SENSOR_CONSTANTS SensorConstants(uint32_t type, uint32_t subModel, uint32_t revision, uint32_t optionWord,
                                  int super1024, int calMode);

void SetDefaultParameters(uint32_t type, uint32_t subModel, uint32_t revision, uint32_t optionWord, int super1024,
                          int calMode, uint32_t& width, uint32_t& height, uint16_t& dacCount, uint16_t& dacMax,
                          uint32_t& clockHz, uint32_t& extraRows, uint32_t& rowClocks, uint32_t& divider,
                          uint32_t& minSteps, uint32_t& maxSteps, uint32_t& regWord0, uint32_t& regWord1,
                          uint32_t& regWord2, uint32_t& cfa);

// ---------------------------------------------------------------------------
// Image formats
// ---------------------------------------------------------------------------

struct ImageFormatRow {
    uint32_t Format;
    uint32_t Bits;          // bits per pixel
    uint32_t BytesPerPixel;
};
extern const ImageFormatRow g_aImageFormatRows[]; // formats not listed: 8 bits, 1 byte
extern const unsigned g_nImageFormatRows;

uint32_t ImgFmt2PixDepth(uint32_t format);
uint32_t PixDepth2ImgFmt(uint32_t bits);
uint64_t GetImageSizeBytes(uint32_t format, uint64_t pixels);

// ---------------------------------------------------------------------------
// Region-of-interest limits and binning
// ---------------------------------------------------------------------------

enum class BinningRule : uint8_t {
    Fixed,       // Width/Height
    OptZero,     // option word 0: Width; else AltWidth (heights fixed)
    Super1024,   // super-1024 mode: Width/Height; else AltWidth/AltHeight
    K1024,       // Alt (smaller) when super-1024 is off and either the width is asked
                 // with a nonzero option word or the height with an option word of 2 or more
};

struct BinningRow {
    uint64_t TypeMask;
    uint32_t SubMask;
    BinningRule Rule;
    uint32_t Width[4], Height[4];       // by binning 0-3
    uint32_t AltWidth[4], AltHeight[4];
};
extern const BinningRow g_aBinningRows[]; // the last row matches every type
extern const unsigned g_nBinningRows;

// Largest ROI width (wantWidth nonzero) or height at a binning of 0-3; any other
// binning is taken as 0.
uint32_t Binning2WidHgt(uint32_t type, uint32_t subModel, uint32_t optionWord, int super1024, uint32_t binning,
                        int wantWidth);

struct RoiLimitRow {
    uint64_t TypeMask;
    uint32_t MinWidth, MinHeight, WidthStep, HeightStep;
};
extern const RoiLimitRow g_aRoiLimitRows[]; // the last row matches every type
extern const unsigned g_nRoiLimitRows;

// Writes the limits of the type through the non-null pointers; returns the width step.
uint32_t ROIParameters(uint32_t type, uint32_t* minWidth, uint32_t* minHeight, uint32_t* widthStep,
                       uint32_t* heightStep);

// ---------------------------------------------------------------------------
// Timing
// ---------------------------------------------------------------------------

// Shortest frame period in ns for rows of rowClocks clock periods each.
uint32_t MinimumPeriodNS(uint32_t clockHz, uint32_t rows, uint32_t rowClocks, int twoExposures);

// Clock steps of divider clock periods <-> time. Half-way values round up; a zero
// clock or divider gives 0 instead of a division by zero.
uint32_t Steps2NS(uint32_t clockHz, uint32_t divider, uint32_t steps);
uint32_t NS2Steps(uint32_t clockHz, uint32_t divider, uint32_t ns);
uint32_t Steps2US(uint32_t clockHz, uint32_t divider, uint32_t steps);
uint32_t US2Steps(uint32_t clockHz, uint32_t divider, uint32_t us);
// The step count nearest to ns, an exact tie going up; used when an exposure or a
// period is set.
uint32_t NS2StepsOptimal(uint32_t clockHz, uint32_t divider, uint32_t ns);
// a x b / c to the nearest integer (0 when c is 0).
uint32_t ComputeReadOutSteps(uint32_t a, uint32_t b, uint32_t c);

// Register value of the sensor idle start, or 0xFFFFFFFF when there is no idle time.
uint32_t ComputeSensorIdleStart(uint32_t idleSteps, uint32_t rows, uint32_t rowClocks, uint32_t divider,
                                int twoExposures, int newFirmware);

// ---------------------------------------------------------------------------
// Dark-column levels and histograms
// ---------------------------------------------------------------------------

// Trimmed means of dark-column samples. The twelve-sample form treats the odd and the
// even samples (s1, s3, ... and s2, s4, ...) as two interleaved channels.
void ComputeDarkColumnVal(std::span<const uint16_t, 12> s, int& first, int& second);
uint16_t ComputeDarkColumnVal(std::span<const uint16_t, 10> s);
uint16_t ComputeDarkColumnVal(std::span<const uint16_t, 6> s);

// Bin at which the sum of bins n-2, n-3, ... first exceeds threshold; -1 when never.
int FindCumulative(const uint32_t* hist, uint32_t bins, uint32_t threshold);
// Like FindCumulative but starting the sum with the top bin (n-1 when that bin alone
// reaches threshold). When even the whole sum stays at or below threshold the result
// is 0, the lowest bin; -1 only for an empty histogram.
int FindRealMax(const uint32_t* hist, uint32_t bins, uint32_t threshold);

// ---------------------------------------------------------------------------
// Calibration sizing
// ---------------------------------------------------------------------------

// How a calibration row turns its inputs into a count: a when the condition holds,
// else b.
enum class CalibRule : uint8_t {
    Fixed,            // a
    Ge,               // Gigabit Ethernet
    CfwBelow,         // CFW_VERSION below Threshold
    NdCfwAtLeast,     // new design and CFW_VERSION Threshold or more
    OptCfwAtLeast,    // option word nonzero and CFW_VERSION Threshold or more
    Opt,              // option word nonzero
    Nd,               // new design
    RevBelow2,        // revision below 2
};

enum class CalibNd : uint8_t { Any, Yes, No }; // rows that apply only with/without new design

struct CalibRow {
    uint64_t TypeMask;
    uint32_t SubMask;
    CalibNd NewDesign;
    CalibRule Rule;
    uint32_t A, B;
    uint32_t Threshold;
};

// The inputs a calibration row may look at.
struct CalibInputs {
    uint32_t Type;
    uint32_t SubModel;
    uint32_t Revision;
    uint32_t OptionWord;
    uint32_t CfwVersion;
    int NewDesign;
    int GigabitEthernet;
};

extern const CalibRow g_aNoiseFramesRows[];
extern const unsigned g_nNoiseFramesRows;
extern const CalibRow g_aCoeffFramesRows[];
extern const unsigned g_nCoeffFramesRows;
extern const CalibRow g_aMultiPointPSCRows[];
extern const unsigned g_nMultiPointPSCRows;
extern const CalibRow g_aCalibPixelDepthRows[];
extern const unsigned g_nCalibPixelDepthRows;

// First row of the table that matches, evaluated; 0 when no row matches.
uint32_t EvalCalibTable(const CalibRow* rows, unsigned n, const CalibInputs& in);

uint32_t NoiseFramesNr(uint32_t type, uint32_t revision, int gigabitEthernet, uint32_t optionWord,
                       uint32_t subModel, int newDesign, uint32_t cfwVersion);
int SupportPlusCalibration(uint32_t type, int newDesign);
uint32_t CoeffFramesNr(uint32_t type, uint32_t revision, uint32_t optionWord, uint32_t cfwVersion,
                       uint32_t subModel);
uint32_t MultiPointPSCNr(uint32_t type, uint32_t subModel, int newDesign, uint32_t cfwVersion);
// Element counts of the calibration buffers.
uint64_t CalibrationBufferSize(uint32_t type, uint64_t sensorPixels, uint32_t optionWord, int doubled);
uint64_t GetRawBufferSizeBkg(uint32_t type, uint64_t sensorPixels, int plus, int newDesign);
uint32_t CalibPixelDepth(uint32_t type, int newDesign);
uint32_t ADCOffsetsNr(uint32_t type);

// ---------------------------------------------------------------------------
// Driver version and process start-up
// ---------------------------------------------------------------------------

// The driver version that ZrGetVersion reports: 2.12.
void GetThisFileVersion(uint16_t* major, uint16_t* minor);
// Starts the imaging kit's processor dispatch; called once by ZrLoadDriver.
void InitStaticLibraries();
