// Per-model sensor constants, timing conversions, calibration sizing: tables and arithmetic.
#include "Rates.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "CamModels.h"

#if __has_include("imagekit.h")
#include "imagekit.h"
// Defined only when the header is found, so the file also builds without that library.
#define ZR_HAVE_IMAGEKIT 1
#endif

namespace {

// Short forms that keep a table row to one or two lines; masks are joined with |, as in T(11) |
// T(20).
constexpr uint64_t T(uint32_t t) { return CamTypeBit(t); }
constexpr uint64_t TR(uint32_t a, uint32_t b) { return CamTypeRange(a, b); }
constexpr uint32_t S(uint32_t s) { return SubModelBit(s); }
constexpr uint32_t kAnySub = kAllSubModels;

constexpr uint32_t kSteps21 = 0x1FFFFF;  // 21-bit step counters of the older models
constexpr uint32_t kSteps25 = 0x1FFFFFF; // 25-bit step counters of the newer models

// Cuts a double toward zero to a 64-bit integer and keeps its low 32 bits. Values
// outside the 64-bit range saturate, a NaN gives 0.
uint32_t TruncLow32(double v)
{
    if (!(v == v))
        return 0;
    // Converting a double outside the 64-bit range is undefined, so both ends are caught before
    // the cast.
    if (v >= 9223372036854775807.0)
        return 0xFFFFFFFFu;
    if (v <= -9223372036854775808.0)
        return 0;
    // Goes through the signed 64-bit type so that larger values wrap instead of saturating:
    // 4294967297.0 gives 1. TruncU32 in PeriodCalc.cpp holds such values at the maximum instead.
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v)));
}

// The first matching row wins, so a row for particular sub models must stand before the row of the
// same type that takes any sub model.
template <class Row>
const Row* FirstTypeMatch(const Row* rows, unsigned n, uint32_t type, uint32_t sub)
{
    for (unsigned i = 0; i < n; ++i)
        if (CamTypeIn(rows[i].TypeMask, type) && SubModelIn(rows[i].SubMask, sub))
            return &rows[i];
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Sensor constants
// ---------------------------------------------------------------------------

#define ZR_SENSOR(w, h, dacs, dacmax, clk, xrows, rclk, div, smin, smax, r0, r1, r2, cfa) \
    _SENSOR_CONSTANTS{w, h, dacs, dacmax, clk, xrows, rclk, div, smin, smax, {r0, r1, r2}, cfa}

using SZ = SensorSizeRule;
using DR = SensorDacRule;
using TMR = SensorTimingRule;

// Each row holds the base constants of its types plus the rules that SensorConstants applies to
// them. For type 9 the row for sub models 0 and 3 must stay above the general one. The last row
// must stay last, because FindSensorRow takes it by position as the fallback.
const SensorRow g_aSensorRows[] = {
    {T(2), kAnySub, SZ::Fixed, 0, 0, DR::Fixed, 0, TMR::Fixed,
     ZR_SENSOR(512, 512, 14, 3300, 90000000, 3, 34, 8, 1, kSteps21, 2, 3, 0, 0)},
    {T(3), kAnySub, SZ::Fixed, 0, 0, DR::Fixed, 0, TMR::Fixed,
     ZR_SENSOR(1280, 1024, 10, 3300, 90000000, 1, 84, 8, 1, kSteps21, 81, 83, 41, 1)},
    {T(4), kAnySub, SZ::Fixed, 0, 0, DR::Fixed, 0, TMR::Fixed,
     ZR_SENSOR(2352, 1728, 16, 5000, 66660000, 3, 152, 8, 1, 416632, 65, 128, 0, 0)},
    {T(5), kAnySub, SZ::Fixed, 0, 0, DR::Fixed, 0, TMR::Fixed,
     ZR_SENSOR(1280, 1024, 10, 3300, 77500000, 1, 84, 8, 1, kSteps21, 81, 83, 41, 1)},
    {T(6), kAnySub, SZ::Fixed, 0, 0, DR::MaxByOpt, 5000, TMR::Fixed,
     ZR_SENSOR(1280, 1024, 10, 3300, 45000000, 1, 84, 8, 1, kSteps21, 79, 81, 0, 1)},
    {T(8), kAnySub, SZ::OptAltWidth, 2288, 1728, DR::Fixed, 0, TMR::Fixed,
     ZR_SENSOR(2320, 1728, 16, 5000, 45000000, 1, 152, 8, 1, 416632, 65, 128, 0, 0)},
    {T(9), S(0) | S(3), SZ::Var3NotCal, 1920, 1080, DR::CountByOpt, 16, TMR::Fixed,
     ZR_SENSOR(1280, 1024, 10, 3300, 90000000, 1, 84, 1, 1, kSteps25, 81, 82, 0, 1)},
    {T(9), kAnySub, SZ::CalAlt, 1016, 1016, DR::Fixed, 0, TMR::Fixed,
     ZR_SENSOR(1280, 1024, 16, 3300, 125000000, 2, 66, 1, 1, kSteps25, 65, 128, 0, 3)},
    {T(10), kAnySub, SZ::K1024, 1016, 1016, DR::Fixed, 0, TMR::Fixed,
     ZR_SENSOR(1024, 1024, 16, 5000, 125000000, 2, 66, 1, 1, kSteps25, 65, 128, 0, 3)},
    {T(11) | T(20), kAnySub, SZ::OptAltWidth, 2336, 1728, DR::Fixed, 0, TMR::Fixed,
     ZR_SENSOR(2352, 1728, 16, 5000, 132000000, 7, 152, 1, 1, kSteps25, 65, 128, 0, 0)},
    {T(12), kAnySub, SZ::Fixed, 0, 0, DR::Fixed, 0, TMR::Fixed,
     ZR_SENSOR(1504, 1128, 1, 1000, 1000000000, 0, 1, 1, 3, 40000000, 0, 0, 0, 3)},
    {T(13), kAnySub, SZ::Fixed, 0, 0, DR::Fixed, 0, TMR::Fixed,
     ZR_SENSOR(752, 1128, 1, 1000, 1000000000, 0, 1, 1, 3, 40000000, 0, 0, 0, 3)},
    {T(14), kAnySub, SZ::Fixed, 0, 0, DR::Fixed, 0, TMR::Fixed,
     ZR_SENSOR(752, 564, 1, 1000, 1000000000, 0, 1, 1, 3, 40000000, 0, 0, 0, 3)},
    {TR(15, 17), kAnySub, SZ::Fixed, 0, 0, DR::Fixed, 0, TMR::Fixed,
     ZR_SENSOR(512, 384, 1, 1000, 1000000000, 0, 1, 1, 3, 40000000, 0, 0, 0, 0)},
    {T(18) | T(27), S(0) | S(1) | S(2), SZ::Fixed, 0, 0, DR::Fixed, 0, TMR::Fixed,
     ZR_SENSOR(1280, 1024, 10, 3300, 90000000, 1, 84, 1, 1, kSteps25, 81, 82, 0, 1)},
    {T(18) | T(27), kAnySub, SZ::CalAlt, 1016, 1016, DR::Fixed, 0, TMR::Fixed,
     ZR_SENSOR(1280, 1024, 16, 5000, 125000000, 2, 66, 1, 1, kSteps25, 65, 128, 0, 3)},
    {T(19) | T(28), kAnySub, SZ::K1024Pair, 1016, 1016, DR::Fixed, 0, TMR::Fixed,
     ZR_SENSOR(1024, 1024, 16, 5000, 125000000, 2, 66, 1, 1, kSteps25, 65, 128, 0, 3)},
    {T(21), kAnySub, SZ::Fixed, 0, 0, DR::Fixed, 0, TMR::Fixed,
     ZR_SENSOR(1504, 1128, 24, 5000, 132000000, 7, 152, 1, 1, kSteps25, 65, 128, 0, 3)},
    {T(22) | T(23), kAnySub, SZ::CalAlt, 1016, 1016, DR::Fixed, 0, TMR::Fixed,
     ZR_SENSOR(1920, 1080, 16, 5000, 125000000, 2, 66, 1, 1, kSteps25, 65, 128, 0, 3)},
    {T(24) | T(25) | T(32), kAnySub, SZ::CalAlt, 1016, 1016, DR::Fixed, 0, TMR::Fixed,
     ZR_SENSOR(1600, 1200, 16, 5000, 125000000, 2, 66, 1, 1, kSteps25, 65, 128, 0, 3)},
    {T(26) | T(30), kAnySub, SZ::CalAlt, 2560, 1600, DR::Fixed, 0, TMR::Fixed,
     ZR_SENSOR(3840, 2400, 24, 5000, 125000000, 2, 66, 1, 1, kSteps25, 65, 128, 0, 2)},
    {T(29), kAnySub, SZ::VarNot0NotCal, 3840, 2160, DR::Fixed, 0, TMR::Fixed,
     ZR_SENSOR(2336, 1728, 16, 5000, 132000000, 7, 152, 1, 1, kSteps25, 65, 128, 0, 0)},
    {T(31), kAnySub, SZ::CalAlt, 1280, 864, DR::Fixed, 0, TMR::Fixed,
     ZR_SENSOR(1920, 1296, 24, 5000, 125000000, 5, 83, 1, 1, kSteps25, 65, 128, 0, 3)},
    // Types 1, 7 and every code not listed above.
    {kAllCamTypes, kAnySub, SZ::Fixed, 0, 0, DR::Fixed, 0, TMR::ByRevision,
     ZR_SENSOR(1280, 1024, 10, 3300, 90000000, 1, 132, 8, 1, kSteps21, 115, 117, 0, 1)},
};
const unsigned g_nSensorRows = sizeof(g_aSensorRows) / sizeof(g_aSensorRows[0]);

#undef ZR_SENSOR

const SensorRow& FindSensorRow(uint32_t type, uint32_t subModel)
{
    // The first rows cover types 2-32 only; codes 0, 1, 7 and above 32 take the last row.
    if (type >= 2 && type <= 32) {
        // The count leaves out the fallback row. Type 7 passes the range test, matches nothing
        // here and still ends at the fallback.
        if (const SensorRow* r = FirstTypeMatch(g_aSensorRows, g_nSensorRows - 1, type, subModel))
            return *r;
    }
    return g_aSensorRows[g_nSensorRows - 1];
}

_SENSOR_CONSTANTS SensorConstants(uint32_t type, uint32_t subModel, uint32_t revision, uint32_t opt,
                                  int super1024, int calMode)
{
    const SensorRow& row = FindSensorRow(type, subModel);
    // A copy, since the rules below change single fields and the table row must stay as it is.
    _SENSOR_CONSTANTS c = row.Base;
    const bool cal = calMode != 0;
    const bool k1024Alt = cal || !super1024; // the 1016-pixel sensors of the 1024 models

    switch (row.SizeRule) {
    case SZ::Fixed:
        break;
    // Calibration replaces the whole size, for example 3840 x 2400 by 2560 x 1600 for types 26 and
    // 30.
    case SZ::CalAlt:
        if (cal) {
            c.Width = row.AltWidth;
            c.Height = row.AltHeight;
        }
        break;
    // Changes only the width: type 11 goes from 2352 to 2336 columns with a non-zero option word
    // and keeps 1728 rows.
    case SZ::OptAltWidth:
        if (opt != 0)
            c.Width = row.AltWidth;
        break;
    case SZ::Var3NotCal:
        if (subModel == 3 && !cal) {
            c.Width = row.AltWidth;
            c.Height = row.AltHeight;
        }
        break;
    // Type 29 uses 3840 x 2160 for sub models other than 0, but calibrates at the base size of
    // 2336 x 1728.
    case SZ::VarNot0NotCal:
        if (subModel != 0 && !cal) {
            c.Width = row.AltWidth;
            c.Height = row.AltHeight;
        }
        break;
    // Width and height switch at different option words: 1 gives 1016 x 1024, and 2 or more gives
    // 1016 x 1016. K1024Pair below switches both together at any non-zero word.
    case SZ::K1024:
        if (k1024Alt) {
            if (opt != 0)
                c.Width = row.AltWidth;
            if (opt >= 2)
                c.Height = row.AltHeight;
        }
        break;
    case SZ::K1024Pair:
        if (k1024Alt && opt != 0) {
            c.Width = row.AltWidth;
            c.Height = row.AltHeight;
        }
        break;
    }

    switch (row.DacRule) {
    case DR::Fixed:
        break;
    case DR::CountByOpt:
        if (opt >= 2)
            c.DacCount = row.AltDacValue;
        break;
    case DR::MaxByOpt:
        if (opt != 0)
            c.DacMax = row.AltDacValue;
        break;
    }

    // The base row holds the values for revision 3 and above: 90 MHz, 1 extra row and 132 row
    // clocks. Revision 2 ends with 85 MHz, 1 and 135; revisions 0 and 1 with 85 MHz, 0 and 132.
    if (row.TimingRule == TMR::ByRevision) {
        if (revision < 3)
            c.ClockHz = 85000000;
        if (revision <= 1)
            c.ExtraRows = 0;
        if (revision == 2)
            c.RowClocks = 135;
    }
    return c;
}

// Unpacks the result of SensorConstants into separate variables. All fourteen outputs are written
// on every call, so the caller need not preset them.
void SetDefaultParameters(uint32_t type, uint32_t subModel, uint32_t revision, uint32_t optionWord, int super1024,
                          int calMode, uint32_t& width, uint32_t& height, uint16_t& dacCount, uint16_t& dacMax,
                          uint32_t& clockHz, uint32_t& extraRows, uint32_t& rowClocks, uint32_t& divider,
                          uint32_t& minSteps, uint32_t& maxSteps, uint32_t& regWord0, uint32_t& regWord1,
                          uint32_t& regWord2, uint32_t& cfa)
{
    const _SENSOR_CONSTANTS c = SensorConstants(type, subModel, revision, optionWord, super1024, calMode);
    width = c.Width;
    height = c.Height;
    dacCount = c.DacCount;
    dacMax = c.DacMax;
    clockHz = c.ClockHz;
    extraRows = c.ExtraRows;
    rowClocks = c.RowClocks;
    divider = c.Divider;
    minSteps = c.MinSteps;
    maxSteps = c.MaxSteps;
    regWord0 = c.RegWord[0];
    regWord1 = c.RegWord[1];
    regWord2 = c.RegWord[2];
    cfa = c.Cfa;
}

// ---------------------------------------------------------------------------
// Image formats
// ---------------------------------------------------------------------------

const ImageFormatRow g_aImageFormatRows[] = {
    {1, 10, 2}, {6, 10, 2}, {2, 24, 3}, {3, 32, 4}, {4, 32, 4}, {7, 30, 6},
};
const unsigned g_nImageFormatRows = sizeof(g_aImageFormatRows) / sizeof(g_aImageFormatRows[0]);

// Never fails: a format not in the table counts as 8 bits in 1 byte. Bytes are stored separately
// because they do not follow from the bits; format 7 has 30 bits in 6 bytes.
static const ImageFormatRow& FindImageFormat(uint32_t format)
{
    static const ImageFormatRow kOther = {0, 8, 1};
    for (const ImageFormatRow& r : g_aImageFormatRows)
        if (r.Format == format)
            return r;
    return kOther;
}

uint32_t ImgFmt2PixDepth(uint32_t format) { return FindImageFormat(format).Bits; }

// Not the inverse of ImgFmt2PixDepth. Formats 3 and 4 have 32 bits, but 32 bits lead to format 7,
// and the 10 bits of format 6 lead to format 1.
uint32_t PixDepth2ImgFmt(uint32_t bits)
{
    if (bits <= 8)
        return 0;
    if (bits <= 16)
        return 1;
    if (bits <= 24)
        return 2;
    return 7;
}

uint64_t GetImageSizeBytes(uint32_t format, uint64_t pixels)
{
    // The count is 64-bit: 1310720 pixels in format 1 take 2621440 bytes.
    return pixels * FindImageFormat(format).BytesPerPixel;
}

// ---------------------------------------------------------------------------
// ROI limits and binning
// ---------------------------------------------------------------------------

using BR = BinningRule;

// The four entries of a list belong to binning 0-3. They are stored because they are not plain
// quotients: 2352 columns at binning 3 give 576, not 588. The row of type 29 for sub model 0 must
// stay above its general row, and the closing row has to match whatever is left, because
// Binning2WidHgt uses the found row without a null test.
const BinningRow g_aBinningRows[] = {
    {T(2), kAnySub, BR::Fixed, {512, 256, 168, 128}, {512, 256, 168, 128}, {}, {}},
    {T(4) | T(11) | T(20), kAnySub, BR::OptZero, {2352, 1168, 784, 576}, {1728, 864, 576, 432},
     {2336, 1168, 768, 576}, {1728, 864, 576, 432}},
    {T(29), S(0), BR::OptZero, {2352, 1168, 784, 576}, {1728, 864, 576, 432}, {2336, 1168, 768, 576},
     {1728, 864, 576, 432}},
    {T(8), kAnySub, BR::OptZero, {2320, 1160, 768, 580}, {1728, 864, 576, 432}, {2288, 1144, 760, 572},
     {1728, 864, 576, 432}},
    {T(29), kAnySub, BR::Fixed, {3840, 1920, 1280, 960}, {2160, 1080, 720, 540}, {}, {}},
    {T(26) | T(30), kAnySub, BR::Fixed, {3840, 1920, 1280, 960}, {2400, 1200, 800, 600}, {}, {}},
    {T(9) | T(18) | T(27), kAnySub, BR::Fixed, {1280, 640, 416, 320}, {1024, 512, 340, 256}, {}, {}},
    {T(12) | T(21), kAnySub, BR::Fixed, {1504, 736, 480, 352}, {1128, 560, 368, 280}, {}, {}},
    {T(13), kAnySub, BR::Fixed, {752, 368, 240, 176}, {1128, 560, 368, 280}, {}, {}},
    {T(14), kAnySub, BR::Fixed, {752, 368, 240, 184}, {564, 280, 180, 140}, {}, {}},
    {TR(15, 17), kAnySub, BR::Fixed, {512, 256, 168, 128}, {384, 192, 128, 96}, {}, {}},
    {T(19) | T(28), kAnySub, BR::Super1024, {1024, 512, 320, 256}, {1024, 512, 320, 256},
     {1016, 496, 320, 240}, {1016, 496, 320, 240}},
    {T(10) | TR(22, 25) | T(32), kAnySub, BR::K1024, {1024, 512, 320, 256}, {1024, 512, 320, 256},
     {1016, 496, 320, 240}, {1016, 496, 320, 240}},
    {T(31), kAnySub, BR::Fixed, {1920, 960, 640, 480}, {1296, 648, 432, 324}, {}, {}},
    // Types 1, 3, 5, 6, 7 and every other code.
    {kAllCamTypes, kAnySub, BR::Fixed, {1280, 640, 424, 320}, {1024, 512, 340, 256}, {}, {}},
};
const unsigned g_nBinningRows = sizeof(g_aBinningRows) / sizeof(g_aBinningRows[0]);

uint32_t Binning2WidHgt(uint32_t type, uint32_t subModel, uint32_t opt, int super1024, uint32_t binning,
                        int wantWidth)
{
    const BinningRow* row = FirstTypeMatch(g_aBinningRows, g_nBinningRows, type, subModel);
    // Binning codes above 3 count as 0, which keeps the index inside the four entries.
    const uint32_t b = binning <= 3 ? binning : 0;
    bool alt = false;
    switch (row->Rule) {
    case BR::Fixed:
        break;
    case BR::OptZero:
        alt = opt != 0;
        break;
    case BR::Super1024:
        alt = !super1024;
        break;
    // Width and height are judged separately, as in SensorConstants: without super1024, option
    // word 1 gives 1016 columns but still 1024 rows.
    case BR::K1024:
        alt = !super1024 && (wantWidth ? opt != 0 : opt >= 2);
        break;
    }
    if (wantWidth)
        return alt ? row->AltWidth[b] : row->Width[b];
    return alt ? row->AltHeight[b] : row->Height[b];
}

const RoiLimitRow g_aRoiLimitRows[] = {
    {T(12), 32, 16, 32, 8},
    {T(13), 32, 16, 16, 8},
    {T(14), 32, 16, 16, 4},
    {TR(15, 17), 512, 144, 512, 144},
    {T(21), 32, 8, 16, 8},
    {T(4) | TR(8, 11) | TR(18, 20) | TR(22, 32), 32, 8, 32, 8},
    // Types 0-3, 5-7 and above 32.
    {kAllCamTypes, 16, 8, 4, 8},
};
const unsigned g_nRoiLimitRows = sizeof(g_aRoiLimitRows) / sizeof(g_aRoiLimitRows[0]);

// Every output pointer may be null. The width step is also the return value, so a caller that
// needs only this step can pass four nulls.
uint32_t ROIParameters(uint32_t type, uint32_t* minWidth, uint32_t* minHeight, uint32_t* widthStep,
                       uint32_t* heightStep)
{
    const RoiLimitRow* row = &g_aRoiLimitRows[g_nRoiLimitRows - 1];
    if (type <= 32) {
        // Stops before the last row, which was already set as the default. Types above 32 skip the
        // search and keep that default.
        for (unsigned i = 0; i + 1 < g_nRoiLimitRows; ++i)
            if (CamTypeIn(g_aRoiLimitRows[i].TypeMask, type)) {
                row = &g_aRoiLimitRows[i];
                break;
            }
    }
    if (minWidth)
        *minWidth = row->MinWidth;
    if (minHeight)
        *minHeight = row->MinHeight;
    if (widthStep)
        *widthStep = row->WidthStep;
    if (heightStep)
        *heightStep = row->HeightStep;
    return row->WidthStep;
}

// ---------------------------------------------------------------------------
// Timing
// ---------------------------------------------------------------------------

uint32_t MinimumPeriodNS(uint32_t clockHz, uint32_t rows, uint32_t rowClocks, int twoExposures)
{
    if (clockHz == 0)
        return 0;
    // The period is 8 clocks times k plus one or two read-outs of rows x rowClocks clocks. At 125
    // MHz with 1024 rows of 66 clocks this gives 128 + 540672 = 540800 ns, and 192 + 1081344 =
    // 1081536 ns with two exposures.
    const double k = twoExposures ? 3.0 : 2.0;
    const double m = twoExposures ? 2.0 : 1.0;
    const double clock = static_cast<double>(clockHz);
    const double rowNs = static_cast<double>(uint64_t{rowClocks} * 1000u);
    // The 0.1 does not round to nearest; it only keeps a whole result that comes out slightly low
    // from losing a nanosecond.
    return TruncLow32(8e9 / clock * k + m * rowNs * static_cast<double>(rows) / (clock / 1e6) + 0.1);
}

// One step lasts divider clocks, and the result is rounded to the nearest ns: at 90 MHz with
// divider 8 a step is 88.9 ns and gives 89.
uint32_t Steps2NS(uint32_t clockHz, uint32_t divider, uint32_t steps)
{
    if (clockHz == 0)
        return 0;
    return TruncLow32(static_cast<double>(divider) * static_cast<double>(steps) * 1e9 / static_cast<double>(clockHz) +
                      0.5);
}

uint32_t NS2Steps(uint32_t clockHz, uint32_t divider, uint32_t ns)
{
    if (divider == 0)
        return 0;
    return TruncLow32(static_cast<double>(ns) * static_cast<double>(clockHz) / (static_cast<double>(divider) * 1e9) +
                      0.5);
}

// Rounds to whole ns first and then cuts to whole microseconds, so 1999 ns gives 1.
uint32_t Steps2US(uint32_t clockHz, uint32_t divider, uint32_t steps)
{
    return Steps2NS(clockHz, divider, steps) / 1000u;
}

uint32_t US2Steps(uint32_t clockHz, uint32_t divider, uint32_t us)
{
    if (divider == 0)
        return 0;
    // Multiplied in 64 bits, because the ns value passes 32 bits from about 4.29 seconds up. For
    // the same reason this does not go through NS2Steps, whose argument is 32-bit.
    const double ns = static_cast<double>(uint64_t{us} * 1000u);
    return TruncLow32(ns * static_cast<double>(clockHz) / (static_cast<double>(divider) * 1e9) + 0.5);
}

// Compares the real distances to the step below and the step above instead of adding 0.5. At 90
// MHz and divider 8, 133 ns lies 44.1 above one step and 44.8 below two and gives 1; 134 ns gives
// 2. An exact tie goes up.
uint32_t NS2StepsOptimal(uint32_t clockHz, uint32_t divider, uint32_t ns)
{
    if (clockHz == 0 || divider == 0)
        return 0;
    const double step = static_cast<double>(divider) * 1e9 / static_cast<double>(clockHz);
    const double v = static_cast<double>(ns);
    const uint32_t n = TruncLow32(v / step);
    const double below = static_cast<double>(n) * step;
    const double above = (static_cast<double>(n) + 1.0) * step;
    if (v > below && above > v)
        return (above - v) > (v - below) ? n : n + 1;
    return n;
}

uint32_t ComputeReadOutSteps(uint32_t a, uint32_t b, uint32_t c)
{
    if (c == 0)
        return 0;
    // The product is formed in 64 bits before the division: 1024 x 66 / 8 gives 8448.
    return TruncLow32(static_cast<double>(uint64_t{a} * b) / static_cast<double>(c) + 0.5);
}

uint32_t ComputeSensorIdleStart(uint32_t idleSteps, uint32_t rows, uint32_t rowClocks, uint32_t divider,
                                int twoExposures, int newFirmware)
{
    // Signed arithmetic in 64 bits: negative idle time is the normal "no idle" case.
    const int64_t rowTime = int64_t{rows} * rowClocks;
    // What is left of the idle time in clocks after one read-out and a fixed 3 clocks. A second
    // exposure takes off another read-out and 5 clocks, and one more row time is removed in both
    // cases.
    int64_t f = int64_t{idleSteps} * divider - rowTime - 3;
    if (twoExposures)
        f -= rowTime + 5;
    f -= rowClocks;
    // 0xFFFFFFFF means that there is no idle start. The same value comes back below when not even
    // one whole pass fits.
    if (f <= 0 || divider == 0)
        return 0xFFFFFFFFu;
    // Length of one idle pass in clocks. With 20000 idle steps, 100 rows, 66 row clocks, divider 1
    // and one exposure, f is 13331. The older firmware has u = 6669 and returns 66 + 6669 + 1 =
    // 6736; the newer one has u = 13269 and returns 13336.
    const int64_t u = newFirmware ? int64_t{rowClocks} * (int64_t{rows} * 2 + 1) + 3
                                  : int64_t{rowClocks} * (int64_t{rows} + 1) + 3;
    const int64_t q = f / u;
    if (q <= 0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>((rowClocks + u * q) / divider + 1);
}

// ---------------------------------------------------------------------------
// Dark-column levels and histograms
// ---------------------------------------------------------------------------

namespace {

// Takes the array by value, so sorting does not disturb the caller's samples. Starting at 1 with
// two fewer than N leaves out the smallest and the largest sample.
template <size_t N>
uint32_t SumSortedMiddle(std::array<uint16_t, N> v, size_t first, size_t count)
{
    std::sort(v.begin(), v.end());
    uint32_t sum = 0;
    for (size_t i = first; i < first + count; ++i)
        sum += v[i];
    return sum;
}

} // namespace

// The samples alternate between two columns, which are averaged separately. Six values 10, 12, 11,
// 90, 13, 12 lose 10 and 90, and the other four give 48 >> 2 = 12, so a single outlier has no
// effect.
void ComputeDarkColumnVal(std::span<const uint16_t, 12> s, int& first, int& second)
{
    std::array<uint16_t, 6> odd{}, even{};
    for (size_t i = 0; i < 6; ++i) {
        odd[i] = s[2 * i];      // s1, s3, ..., s11
        even[i] = s[2 * i + 1]; // s2, s4, ..., s12
    }
    first = static_cast<int>(SumSortedMiddle(odd, 1, 4) >> 2);
    second = static_cast<int>(SumSortedMiddle(even, 1, 4) >> 2);
}

uint16_t ComputeDarkColumnVal(std::span<const uint16_t, 10> s)
{
    std::array<uint16_t, 10> v{};
    std::copy(s.begin(), s.end(), v.begin());
    // The shift has to match the count: 8 samples remain of 10, hence 3.
    return static_cast<uint16_t>(SumSortedMiddle(v, 1, 8) >> 3);
}

uint16_t ComputeDarkColumnVal(std::span<const uint16_t, 6> s)
{
    std::array<uint16_t, 6> v{};
    std::copy(s.begin(), s.end(), v.begin());
    return static_cast<uint16_t>(SumSortedMiddle(v, 1, 4) >> 2);
}

int FindCumulative(const uint32_t* hist, uint32_t bins, uint32_t threshold)
{
    if (!hist || bins < 2)
        return -1;
    uint64_t sum = 0;
    // Starts at the second highest bin, so the top bin is never counted. With bins 0, 5, 3, 2 and
    // threshold 4 the sums are 3 and then 8, which returns bin 1. The result is -1 when the sum
    // never passes the threshold.
    for (int64_t i = int64_t{bins} - 2; i >= 0; --i) {
        sum += hist[i];
        if (sum > threshold)
            return static_cast<int>(i);
    }
    return -1;
}

int FindRealMax(const uint32_t* hist, uint32_t bins, uint32_t threshold)
{
    if (!hist || bins == 0)
        return -1;
    const int64_t top = int64_t{bins} - 1;
    // The top bin counts here, unlike in FindCumulative, and reaching the threshold is enough for
    // it, while the running sum below has to exceed it. Bins 0, 5, 3, 2 with threshold 4 return
    // bin 2.
    if (hist[top] >= threshold)
        return static_cast<int>(top);
    uint64_t sum = hist[top];
    for (int64_t i = top - 1; i >= 0; --i) {
        sum += hist[i];
        if (sum > threshold)
            return static_cast<int>(i);
    }
    // A histogram that never passes the threshold gives bin 0; -1 is kept for a null or empty one.
    return 0;
}

// ---------------------------------------------------------------------------
// Calibration sizing
// ---------------------------------------------------------------------------

using CR = CalibRule;
using ND = CalibNd;

// Rows are tried in order and the first match decides, so narrow rows stand above general ones.
// Type 9 with sub model 0 gives 8 frames below firmware 112 and 2 from 112 on, while its sub
// models 1 and 2 reach the next row and give 1.
const CalibRow g_aNoiseFramesRows[] = {
    {T(2), kAnySub, ND::Any, CR::Fixed, 24, 0, 0},
    {T(3), kAnySub, ND::Any, CR::Ge, 16, 48, 0},
    {T(4), kAnySub, ND::Any, CR::Fixed, 8, 0, 0},
    {T(5), kAnySub, ND::Any, CR::Fixed, 48, 0, 0},
    {T(6), kAnySub, ND::Any, CR::Fixed, 16, 0, 0},
    {T(8), kAnySub, ND::Any, CR::Fixed, 12, 0, 0},
    {T(9), S(0) | S(3), ND::Any, CR::CfwBelow, 8, 2, 112},
    {T(9) | TR(12, 17) | T(26) | T(30) | T(31), kAnySub, ND::Any, CR::Fixed, 1, 0, 0},
    {T(10) | T(22) | T(24), kAnySub, ND::Any, CR::NdCfwAtLeast, 1, 5, 110},
    {T(11), kAnySub, ND::Any, CR::OptCfwAtLeast, 2, 6, 130},
    {T(18), S(0) | S(1) | S(2), ND::Yes, CR::Fixed, 2, 0, 0},
    {T(18), kAnySub, ND::Yes, CR::CfwBelow, 2, 10, 147},
    {T(18), kAnySub, ND::No, CR::Fixed, 16, 0, 0},
    {T(19) | T(23) | T(25), S(0), ND::Any, CR::Fixed, 5, 0, 0},
    {T(19) | T(23) | T(25), kAnySub, ND::Any, CR::CfwBelow, 2, 10, 147},
    {T(20) | T(29), kAnySub, ND::Any, CR::Opt, 2, 6, 0},
    {T(21), kAnySub, ND::Any, CR::Nd, 108, 99, 0},
    {T(27) | T(28) | T(32), kAnySub, ND::Any, CR::Fixed, 10, 0, 0},
    // Types 1, 7 and every other code.
    {kAllCamTypes, kAnySub, ND::Any, CR::RevBelow2, 1, 8, 0},
};
const unsigned g_nNoiseFramesRows = sizeof(g_aNoiseFramesRows) / sizeof(g_aNoiseFramesRows[0]);

// The rows with a plain 0 are needed: without them those types would fall to the last row and get
// 1 or 8. CoeffFramesNr passes 0 for the new design and for Ethernet, so rules that test these
// would always take the second value here.
const CalibRow g_aCoeffFramesRows[] = {
    {T(2), kAnySub, ND::Any, CR::Fixed, 3, 0, 0},
    {TR(3, 6), kAnySub, ND::Any, CR::Fixed, 2, 0, 0},
    {T(8), kAnySub, ND::Any, CR::Fixed, 4, 0, 0},
    {T(9), S(0) | S(3), ND::Any, CR::Fixed, 2, 0, 0},
    {T(9), kAnySub, ND::Any, CR::Fixed, 0, 0, 0},
    {T(11), kAnySub, ND::Any, CR::OptCfwAtLeast, 0, 6, 130},
    {TR(12, 17), kAnySub, ND::Any, CR::Fixed, 1, 0, 0},
    {T(18) | T(27), S(0) | S(1) | S(2), ND::Any, CR::Fixed, 2, 0, 0},
    {T(18) | T(27), kAnySub, ND::Any, CR::Fixed, 0, 0, 0},
    {T(20) | T(29), kAnySub, ND::Any, CR::Opt, 0, 6, 0},
    {T(10) | T(19) | TR(21, 26) | T(28) | TR(30, 32), kAnySub, ND::Any, CR::Fixed, 0, 0, 0},
    // Types 1, 7 and codes outside 2-32.
    {kAllCamTypes, kAnySub, ND::Any, CR::RevBelow2, 1, 8, 0},
};
const unsigned g_nCoeffFramesRows = sizeof(g_aCoeffFramesRows) / sizeof(g_aCoeffFramesRows[0]);

// MultiPointPSCNr passes 0 as revision and option word, so a rule on these cannot tell cameras
// apart here. Type 18 below sub model 3 has no row of its own and takes the 0 of the last row.
const CalibRow g_aMultiPointPSCRows[] = {
    {T(9), S(0) | S(3), ND::Any, CR::Fixed, 0, 0, 0},
    {T(9), kAnySub, ND::Any, CR::Fixed, 1, 0, 0},
    {T(10) | T(22) | T(24), kAnySub, ND::Any, CR::NdCfwAtLeast, 1, 5, 110},
    {T(11), kAnySub, ND::Any, CR::CfwBelow, 0, 2, 130},
    {T(18), SubModelFrom(3), ND::Any, CR::CfwBelow, 2, 10, 147},
    {T(19) | T(23) | T(25), S(0), ND::Any, CR::Fixed, 5, 0, 0},
    {T(19) | T(23) | T(25), kAnySub, ND::Any, CR::CfwBelow, 2, 10, 147},
    {T(20) | T(29), kAnySub, ND::Any, CR::Fixed, 2, 0, 0},
    {T(26) | T(30) | T(31), kAnySub, ND::Any, CR::Fixed, 1, 0, 0},
    {T(27) | T(28) | T(32), kAnySub, ND::Any, CR::Fixed, 10, 0, 0},
    {kAllCamTypes, kAnySub, ND::Any, CR::Fixed, 0, 0, 0},
};
const unsigned g_nMultiPointPSCRows = sizeof(g_aMultiPointPSCRows) / sizeof(g_aMultiPointPSCRows[0]);

// CalibPixelDepth supplies only the type and the design flag, with sub model 0, so rows may depend
// on nothing else.
const CalibRow g_aCalibPixelDepthRows[] = {
    {T(10) | T(19) | TR(22, 32), kAnySub, ND::Any, CR::Fixed, 10, 0, 0},
    {T(9) | T(11) | T(18) | T(20), kAnySub, ND::Any, CR::Nd, 10, 0, 0},
    {T(21), kAnySub, ND::Any, CR::Nd, 16, 12, 0},
    {kAllCamTypes, kAnySub, ND::Any, CR::Fixed, 0, 0, 0},
};
const unsigned g_nCalibPixelDepthRows = sizeof(g_aCalibPixelDepthRows) / sizeof(g_aCalibPixelDepthRows[0]);

uint32_t EvalCalibTable(const CalibRow* rows, unsigned n, const CalibInputs& in)
{
    for (unsigned i = 0; i < n; ++i) {
        const CalibRow& r = rows[i];
        if (!CamTypeIn(r.TypeMask, in.Type) || !SubModelIn(r.SubMask, in.SubModel))
            continue;
        // A row for the other design is skipped and the search goes on, unlike a rule that fails,
        // which still ends the search with the row's second value.
        if (r.NewDesign == ND::Yes && !in.NewDesign)
            continue;
        if (r.NewDesign == ND::No && in.NewDesign)
            continue;
        bool cond = true;
        switch (r.Rule) {
        case CR::Fixed:
            cond = true;
            break;
        case CR::Ge:
            cond = in.GigabitEthernet != 0;
            break;
        case CR::CfwBelow:
            // The threshold is the first firmware version that takes the second value; in the "at
            // least" rules below it is the first that takes the first value.
            cond = in.CfwVersion < r.Threshold;
            break;
        case CR::NdCfwAtLeast:
            cond = in.NewDesign && in.CfwVersion >= r.Threshold;
            break;
        case CR::OptCfwAtLeast:
            cond = in.OptionWord != 0 && in.CfwVersion >= r.Threshold;
            break;
        case CR::Opt:
            cond = in.OptionWord != 0;
            break;
        case CR::Nd:
            cond = in.NewDesign != 0;
            break;
        case CR::RevBelow2:
            cond = in.Revision < 2;
            break;
        }
        // The first row that fits the camera decides, also when its condition is false.
        return cond ? r.A : r.B;
    }
    return 0;
}

static uint32_t EvalCalib(const CalibRow* rows, unsigned n, const CalibInputs& in)
{
    return EvalCalibTable(rows, n, in);
}

uint32_t NoiseFramesNr(uint32_t type, uint32_t revision, int ge, uint32_t opt, uint32_t subModel, int nd,
                       uint32_t cfw)
{
    // The inputs are given by position in an order that differs from this function's parameters.
    // They are all integers, so a swapped pair would compile without an error.
    return EvalCalib(g_aNoiseFramesRows, g_nNoiseFramesRows, {type, subModel, revision, opt, cfw, nd, ge});
}

int SupportPlusCalibration(uint32_t type, int nd)
{
    constexpr uint64_t kAlways = T(9) | T(10) | T(19) | TR(22, 26) | T(28) | TR(30, 32);
    constexpr uint64_t kWithNd = T(11) | T(18) | T(20) | T(27) | T(29);
    // Tested before the masks, which cover types up to 32. Types 12-17 and 21 are in neither mask
    // and give 0.
    if (type > 32)
        return 0;
    if (CamTypeIn(kAlways, type))
        return 1;
    if (CamTypeIn(kWithNd, type))
        return nd ? 1 : 0;
    return 0;
}

uint32_t CoeffFramesNr(uint32_t type, uint32_t revision, uint32_t opt, uint32_t cfw, uint32_t subModel)
{
    return EvalCalib(g_aCoeffFramesRows, g_nCoeffFramesRows, {type, subModel, revision, opt, cfw, 0, 0});
}

uint32_t MultiPointPSCNr(uint32_t type, uint32_t subModel, int nd, uint32_t cfw)
{
    return EvalCalib(g_aMultiPointPSCRows, g_nMultiPointPSCRows, {type, subModel, 0, 0, cfw, nd, 0});
}

// For type 1, 9, 10 and 18-32 the size doubles on request; types 2-6, 8 and 12-17 ignore the flag.
// Other types, except 11, give 0.
uint64_t CalibrationBufferSize(uint32_t type, uint64_t pixels, uint32_t opt, int doubled)
{
    const uint64_t k = doubled ? 2 : 1;
    if (type == 1 || type == 9 || type == 10 || (type >= 18 && type <= 32))
        return pixels * k;
    if ((type >= 2 && type <= 6) || type == 8 || (type >= 12 && type <= 17))
        return pixels;
    // Type 11 ignores the pixel count and uses its full sensor: 2352 x 1728 = 4064256, or 2336 x
    // 1728 = 4036608 with an option word.
    if (type == 11)
        return (opt == 0 ? 4064256u : 4036608u) * k;
    return 0;
}

uint64_t GetRawBufferSizeBkg(uint32_t type, uint64_t pixels, int plus, int nd)
{
    uint64_t n = pixels;
    if (type == 1 || (type >= 9 && type <= 11) || (type >= 18 && type <= 32))
        n *= 2;
    // Cancels the doubling above. The types that support plus calibration are all among the
    // doubled ones, so the result never drops below pixels.
    if (plus && SupportPlusCalibration(type, nd) == 1)
        n /= 2;
    return n;
}

uint32_t CalibPixelDepth(uint32_t type, int nd)
{
    return EvalCalib(g_aCalibPixelDepthRows, g_nCalibPixelDepthRows, {type, 0, 0, 0, 0, nd, 0});
}

uint32_t ADCOffsetsNr(uint32_t type)
{
    if (type == 3 || type == 5 || type == 6 || type == 9 || type == 18)
        return 8;
    if (type == 2)
        return 12;
    return 0;
}

// ---------------------------------------------------------------------------

void GetThisFileVersion(uint16_t* major, uint16_t* minor)
{
    if (major)
        *major = 2;
    if (minor)
        *minor = 12;
}

// Callers need no condition of their own: without the library header the body is empty and the
// call does nothing.
void InitStaticLibraries()
{
#ifdef ZR_HAVE_IMAGEKIT
    ippStaticInit();
#endif
}
