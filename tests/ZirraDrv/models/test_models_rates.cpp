// Per-model sensor constants, timing conversions, dark-column means, histograms and
// calibration sizing.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "Rates.h"

namespace {

// The largest value of 21 bits, 2097151. With a 90 MHz clock and divider 8 one step is 88.9 ns, so
// this limit is about 186 ms.
constexpr uint32_t k21 = 0x1FFFFF;
// The largest value of 25 bits, 33554431. At 125 MHz and divider 1 a step is 8 ns, which gives
// about 268 ms.
constexpr uint32_t k25 = 0x1FFFFFF;

// The fields up to cal are the inputs and the rest are the expected outputs, in the order of the
// SetDefaultParameters arguments. Types 0, 7 and 33 expect the rows of type 1, where rev decides:
// rev 2 adds an extra row and 3 row clocks, and rev 3 raises the clock to 90 MHz.
struct SensorCase {
    uint32_t type, var, rev, opt;
    // s1024 keeps the full 1024 size where opt would cut it to 1016. cal selects the calibration
    // size and wins over s1024: type 10 with opt 2 is 1024 x 1024 with s1024 alone, but 1016 x
    // 1016 once cal is set too. On type 29 var 1, cal brings 3840 x 2160 down to 2336 x 1728.
    int s1024, cal;
    uint32_t w, h;
    // dacMax can depend on opt or var and not just on type: type 6 goes from 3300 to 5000 with opt
    // 1, and type 18 from 3300 at var 2 to 5000 at var 3. For type 9, opt 2 changes the count from
    // 10 to 16 instead.
    uint16_t dacs, dacMax;
    // minSteps and maxSteps count steps of div / clock seconds. For types 12 to 17 the clock is 1
    // GHz and div is 1, so a step is 1 ns and the range 3 to 40000000 means 3 ns to 40 ms.
    uint32_t clock, extraRows, rowClocks, div, minSteps, maxSteps, r0, r1, r2, cfa;
};

// Expected rows written out by hand from the model data sheet.
const SensorCase kSensorCases[] = {
    // type var rev opt s1024 cal   w     h    dacs dacmax clock     xr  rc   div min max  r0   r1   r2 cfa
    {1, 0, 0, 0, 0, 0, 1280, 1024, 10, 3300, 85000000, 0, 132, 8, 1, k21, 115, 117, 0, 1},
    {1, 0, 2, 0, 0, 0, 1280, 1024, 10, 3300, 85000000, 1, 135, 8, 1, k21, 115, 117, 0, 1},
    {1, 0, 3, 0, 0, 0, 1280, 1024, 10, 3300, 90000000, 1, 132, 8, 1, k21, 115, 117, 0, 1},
    {7, 0, 1, 0, 0, 0, 1280, 1024, 10, 3300, 85000000, 0, 132, 8, 1, k21, 115, 117, 0, 1},
    {0, 0, 5, 0, 0, 0, 1280, 1024, 10, 3300, 90000000, 1, 132, 8, 1, k21, 115, 117, 0, 1},
    {33, 0, 2, 0, 0, 0, 1280, 1024, 10, 3300, 85000000, 1, 135, 8, 1, k21, 115, 117, 0, 1},
    {2, 0, 0, 0, 0, 0, 512, 512, 14, 3300, 90000000, 3, 34, 8, 1, k21, 2, 3, 0, 0},
    {3, 0, 0, 0, 0, 0, 1280, 1024, 10, 3300, 90000000, 1, 84, 8, 1, k21, 81, 83, 41, 1},
    {4, 0, 0, 0, 0, 0, 2352, 1728, 16, 5000, 66660000, 3, 152, 8, 1, 416632, 65, 128, 0, 0},
    {5, 0, 0, 0, 0, 0, 1280, 1024, 10, 3300, 77500000, 1, 84, 8, 1, k21, 81, 83, 41, 1},
    {6, 0, 0, 0, 0, 0, 1280, 1024, 10, 3300, 45000000, 1, 84, 8, 1, k21, 79, 81, 0, 1},
    {6, 0, 0, 1, 0, 0, 1280, 1024, 10, 5000, 45000000, 1, 84, 8, 1, k21, 79, 81, 0, 1},
    {8, 0, 0, 0, 0, 0, 2320, 1728, 16, 5000, 45000000, 1, 152, 8, 1, 416632, 65, 128, 0, 0},
    {8, 0, 0, 1, 0, 0, 2288, 1728, 16, 5000, 45000000, 1, 152, 8, 1, 416632, 65, 128, 0, 0},
    {9, 0, 0, 1, 0, 0, 1280, 1024, 10, 3300, 90000000, 1, 84, 1, 1, k25, 81, 82, 0, 1},
    {9, 0, 0, 2, 0, 0, 1280, 1024, 16, 3300, 90000000, 1, 84, 1, 1, k25, 81, 82, 0, 1},
    {9, 3, 0, 0, 0, 0, 1920, 1080, 10, 3300, 90000000, 1, 84, 1, 1, k25, 81, 82, 0, 1},
    {9, 3, 0, 0, 0, 1, 1280, 1024, 10, 3300, 90000000, 1, 84, 1, 1, k25, 81, 82, 0, 1},
    {9, 1, 0, 0, 0, 0, 1280, 1024, 16, 3300, 125000000, 2, 66, 1, 1, k25, 65, 128, 0, 3},
    {9, 2, 0, 0, 0, 1, 1016, 1016, 16, 3300, 125000000, 2, 66, 1, 1, k25, 65, 128, 0, 3},
    {10, 0, 0, 0, 1, 0, 1024, 1024, 16, 5000, 125000000, 2, 66, 1, 1, k25, 65, 128, 0, 3},
    {10, 0, 0, 2, 1, 0, 1024, 1024, 16, 5000, 125000000, 2, 66, 1, 1, k25, 65, 128, 0, 3},
    {10, 0, 0, 1, 0, 0, 1016, 1024, 16, 5000, 125000000, 2, 66, 1, 1, k25, 65, 128, 0, 3},
    {10, 0, 0, 2, 0, 0, 1016, 1016, 16, 5000, 125000000, 2, 66, 1, 1, k25, 65, 128, 0, 3},
    {10, 0, 0, 2, 1, 1, 1016, 1016, 16, 5000, 125000000, 2, 66, 1, 1, k25, 65, 128, 0, 3},
    {10, 0, 0, 0, 0, 0, 1024, 1024, 16, 5000, 125000000, 2, 66, 1, 1, k25, 65, 128, 0, 3},
    {11, 0, 0, 0, 0, 0, 2352, 1728, 16, 5000, 132000000, 7, 152, 1, 1, k25, 65, 128, 0, 0},
    {11, 0, 0, 1, 0, 0, 2336, 1728, 16, 5000, 132000000, 7, 152, 1, 1, k25, 65, 128, 0, 0},
    {20, 0, 0, 3, 0, 0, 2336, 1728, 16, 5000, 132000000, 7, 152, 1, 1, k25, 65, 128, 0, 0},
    {12, 0, 0, 0, 0, 0, 1504, 1128, 1, 1000, 1000000000, 0, 1, 1, 3, 40000000, 0, 0, 0, 3},
    {13, 0, 0, 0, 0, 0, 752, 1128, 1, 1000, 1000000000, 0, 1, 1, 3, 40000000, 0, 0, 0, 3},
    {14, 0, 0, 0, 0, 0, 752, 564, 1, 1000, 1000000000, 0, 1, 1, 3, 40000000, 0, 0, 0, 3},
    {15, 0, 0, 0, 0, 0, 512, 384, 1, 1000, 1000000000, 0, 1, 1, 3, 40000000, 0, 0, 0, 0},
    {16, 0, 0, 0, 0, 1, 512, 384, 1, 1000, 1000000000, 0, 1, 1, 3, 40000000, 0, 0, 0, 0},
    {17, 0, 0, 0, 0, 0, 512, 384, 1, 1000, 1000000000, 0, 1, 1, 3, 40000000, 0, 0, 0, 0},
    {18, 2, 0, 0, 0, 1, 1280, 1024, 10, 3300, 90000000, 1, 84, 1, 1, k25, 81, 82, 0, 1},
    {18, 3, 0, 0, 0, 1, 1016, 1016, 16, 5000, 125000000, 2, 66, 1, 1, k25, 65, 128, 0, 3},
    {27, 0, 0, 0, 0, 0, 1280, 1024, 10, 3300, 90000000, 1, 84, 1, 1, k25, 81, 82, 0, 1},
    {27, 5, 0, 0, 0, 0, 1280, 1024, 16, 5000, 125000000, 2, 66, 1, 1, k25, 65, 128, 0, 3},
    {19, 0, 0, 1, 0, 0, 1016, 1016, 16, 5000, 125000000, 2, 66, 1, 1, k25, 65, 128, 0, 3},
    {19, 0, 0, 0, 0, 0, 1024, 1024, 16, 5000, 125000000, 2, 66, 1, 1, k25, 65, 128, 0, 3},
    {19, 0, 0, 1, 1, 0, 1024, 1024, 16, 5000, 125000000, 2, 66, 1, 1, k25, 65, 128, 0, 3},
    {28, 0, 0, 1, 1, 1, 1016, 1016, 16, 5000, 125000000, 2, 66, 1, 1, k25, 65, 128, 0, 3},
    {21, 0, 0, 0, 0, 0, 1504, 1128, 24, 5000, 132000000, 7, 152, 1, 1, k25, 65, 128, 0, 3},
    {22, 0, 0, 0, 0, 0, 1920, 1080, 16, 5000, 125000000, 2, 66, 1, 1, k25, 65, 128, 0, 3},
    {23, 0, 0, 0, 0, 1, 1016, 1016, 16, 5000, 125000000, 2, 66, 1, 1, k25, 65, 128, 0, 3},
    {24, 0, 0, 0, 0, 0, 1600, 1200, 16, 5000, 125000000, 2, 66, 1, 1, k25, 65, 128, 0, 3},
    {25, 0, 0, 0, 0, 1, 1016, 1016, 16, 5000, 125000000, 2, 66, 1, 1, k25, 65, 128, 0, 3},
    {32, 0, 0, 0, 0, 0, 1600, 1200, 16, 5000, 125000000, 2, 66, 1, 1, k25, 65, 128, 0, 3},
    {26, 0, 0, 0, 0, 0, 3840, 2400, 24, 5000, 125000000, 2, 66, 1, 1, k25, 65, 128, 0, 2},
    {30, 0, 0, 0, 0, 1, 2560, 1600, 24, 5000, 125000000, 2, 66, 1, 1, k25, 65, 128, 0, 2},
    {29, 0, 0, 0, 0, 0, 2336, 1728, 16, 5000, 132000000, 7, 152, 1, 1, k25, 65, 128, 0, 0},
    {29, 1, 0, 0, 0, 0, 3840, 2160, 16, 5000, 132000000, 7, 152, 1, 1, k25, 65, 128, 0, 0},
    {29, 1, 0, 0, 0, 1, 2336, 1728, 16, 5000, 132000000, 7, 152, 1, 1, k25, 65, 128, 0, 0},
    {31, 0, 0, 0, 0, 0, 1920, 1296, 24, 5000, 125000000, 5, 83, 1, 1, k25, 65, 128, 0, 3},
    {31, 0, 0, 0, 0, 1, 1280, 864, 24, 5000, 125000000, 5, 83, 1, 1, k25, 65, 128, 0, 3},
};

TEST(SensorConstants, RowsOfEveryType)
{
    for (const SensorCase& c : kSensorCases) {
        // The locals start without a value, so the call has to fill each of them for every type,
        // also for codes that are not listed.
        uint32_t w, h, clock, xr, rc, div, mn, mx, r0, r1, r2, cfa;
        uint16_t dacs, dmax;
        // Most outputs share the type uint32_t, so two swapped arguments would still compile. Only
        // the comparisons below, one field at a time, would show it.
        SetDefaultParameters(c.type, c.var, c.rev, c.opt, c.s1024, c.cal, w, h, dacs, dmax, clock, xr, rc, div, mn,
                             mx, r0, r1, r2, cfa);
        // The expectations below carry no message of their own; the trace adds the inputs of the
        // failing row to each of them.
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " var " << c.var << " rev " << c.rev << " opt "
                                          << c.opt << " s1024 " << c.s1024 << " cal " << c.cal);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(dacs, c.dacs);
        EXPECT_EQ(dmax, c.dacMax);
        EXPECT_EQ(clock, c.clock);
        EXPECT_EQ(xr, c.extraRows);
        EXPECT_EQ(rc, c.rowClocks);
        EXPECT_EQ(div, c.div);
        EXPECT_EQ(mn, c.minSteps);
        EXPECT_EQ(mx, c.maxSteps);
        EXPECT_EQ(r0, c.r0);
        EXPECT_EQ(r1, c.r1);
        EXPECT_EQ(r2, c.r2);
        EXPECT_EQ(cfa, c.cfa);

        // The struct form must agree with the reference form for the same inputs. Width, height
        // and clock are compared with the values just checked, not with the table.
        const _SENSOR_CONSTANTS s = SensorConstants(c.type, c.var, c.rev, c.opt, c.s1024, c.cal);
        EXPECT_EQ(s.Width, w);
        EXPECT_EQ(s.Height, h);
        EXPECT_EQ(s.ClockHz, clock);
    }
}

TEST(SensorConstants, CasesCoverEveryTypeCode)
{
    std::set<uint32_t> seen;
    for (const SensorCase& c : kSensorCases)
        seen.insert(c.type);
    // Type codes 0 and 33 are in the table as examples of unlisted codes, but only 1 to 32 are
    // required. A new type code needs a row above and a higher limit here.
    for (uint32_t t = 1; t <= 32; ++t)
        EXPECT_EQ(seen.count(t), 1u) << "type " << t;
}

// One call returns one dimension: wantWidth 1 asks for the width and 0 for the height.
struct BinCase {
    uint32_t type, var, opt;
    int s1024;
    uint32_t binning;
    int wantWidth;
    uint32_t want;
};

// Binning codes 1, 2 and 3 give about a half, a third and a quarter of the full size, often cut
// down to a ROI step: type 9 has 1280 / 3 = 426, which becomes 416 = 13 x 32. The cut does not
// follow the step in every row, as type 8 keeps 2288 / 4 = 572, so expected values cannot be
// worked out from ROIParameters. Types 22 to 25 and 32 count from 1024 or 1016 here, not from the
// larger sizes they have in the sensor rows.
const BinCase kBinCases[] = {
    {2, 0, 0, 0, 2, 1, 168},     {2, 0, 0, 0, 3, 0, 128},     {4, 0, 0, 0, 0, 1, 2352},   {4, 0, 1, 0, 0, 1, 2336},
    {11, 0, 0, 0, 2, 1, 784},    {20, 0, 1, 0, 2, 1, 768},    {29, 0, 1, 0, 1, 0, 864},   {29, 0, 0, 0, 3, 1, 576},
    {8, 0, 0, 0, 3, 1, 580},     {8, 0, 1, 0, 3, 1, 572},     {8, 0, 1, 0, 1, 1, 1144},   {8, 0, 1, 0, 1, 0, 864},
    {29, 1, 0, 0, 0, 1, 3840},   {29, 2, 0, 0, 3, 0, 540},    {26, 0, 0, 0, 2, 0, 800},   {30, 0, 0, 0, 1, 1, 1920},
    {9, 0, 0, 0, 2, 1, 416},     {18, 0, 0, 0, 2, 0, 340},    {27, 4, 0, 0, 3, 1, 320},   {12, 0, 0, 0, 1, 1, 736},
    {21, 0, 0, 0, 3, 0, 280},    {13, 0, 0, 0, 3, 1, 176},    {14, 0, 0, 0, 3, 1, 184},   {14, 0, 0, 0, 2, 0, 180},
    {16, 0, 0, 0, 3, 0, 96},     {19, 0, 0, 1, 0, 1, 1024},   {19, 0, 0, 0, 0, 1, 1016},  {28, 0, 0, 0, 1, 0, 496},
    {28, 0, 0, 1, 3, 0, 256},    {19, 0, 0, 0, 2, 1, 320},    {31, 0, 0, 0, 3, 0, 324},   {3, 0, 0, 0, 2, 1, 424},
    {7, 0, 0, 0, 2, 0, 340},     {0, 0, 0, 0, 1, 1, 640},     {40, 0, 0, 0, 0, 0, 1024},
    // Types 10, 22-25, 32: 1016 when super-1024 is off and (width with opt nonzero, or
    // height with opt of 2 or more).
    {10, 0, 1, 0, 0, 1, 1016},   {10, 0, 1, 0, 0, 0, 1024},   {10, 0, 2, 0, 0, 0, 1016},  {10, 0, 2, 1, 0, 0, 1024},
    {10, 0, 0, 0, 0, 1, 1024},   {22, 0, 1, 0, 1, 1, 496},    {23, 0, 2, 0, 3, 0, 240},   {24, 0, 2, 1, 3, 0, 256},
    {25, 0, 1, 0, 2, 0, 320},    {32, 0, 5, 0, 1, 0, 496},
    // Any binning above 3 is the unbinned size.
    {9, 0, 0, 0, 4, 1, 1280},    {31, 0, 0, 0, 99, 0, 1296},  {10, 0, 1, 0, 4, 1, 1016},
};

TEST(SensorConstants, LargestRoiByBinning)
{
    for (const BinCase& c : kBinCases)
        EXPECT_EQ(Binning2WidHgt(c.type, c.var, c.opt, c.s1024, c.binning, c.wantWidth), c.want)
            << "type " << c.type << " var " << c.var << " opt " << c.opt << " s1024 " << c.s1024 << " bin "
            << c.binning << (c.wantWidth ? " width" : " height");
}

// A ROI has a smallest size and a step for each direction. Types 13 and 14 differ only in the
// height step, 8 against 4. For types 15 and 17 the minimum width equals the step and also the
// whole sensor width of 512, which leaves a single possible width.
TEST(SensorConstants, RoiLimits)
{
    struct Case {
        uint32_t type, minW, minH, stepW, stepH;
    };
    const Case cases[] = {
        {0, 16, 8, 4, 8},     {1, 16, 8, 4, 8},      {3, 16, 8, 4, 8},  {5, 16, 8, 4, 8},    {7, 16, 8, 4, 8},
        {33, 16, 8, 4, 8},    {4, 32, 8, 32, 8},     {8, 32, 8, 32, 8}, {11, 32, 8, 32, 8},  {12, 32, 16, 32, 8},
        {13, 32, 16, 16, 8},  {14, 32, 16, 16, 4},   {15, 512, 144, 512, 144}, {17, 512, 144, 512, 144},
        {18, 32, 8, 32, 8},   {21, 32, 8, 16, 8},    {22, 32, 8, 32, 8}, {32, 32, 8, 32, 8},
    };
    for (const Case& c : cases) {
        // Zero is not a valid answer for any case, so an output left unwritten shows up as a
        // failure.
        uint32_t mw = 0, mh = 0, sw = 0, sh = 0;
        // The width step comes back twice, as the return value and through the third pointer, and
        // both must agree.
        EXPECT_EQ(ROIParameters(c.type, &mw, &mh, &sw, &sh), c.stepW) << "type " << c.type;
        EXPECT_EQ(mw, c.minW) << "type " << c.type;
        EXPECT_EQ(mh, c.minH) << "type " << c.type;
        EXPECT_EQ(sw, c.stepW) << "type " << c.type;
        EXPECT_EQ(sh, c.stepH) << "type " << c.type;
    }
    // Each pointer may be null, so a caller that needs just the width step can use the return
    // value alone.
    EXPECT_EQ(ROIParameters(21, nullptr, nullptr, nullptr, nullptr), 16u);
}

TEST(SensorConstants, ImageFormats)
{
    struct Case {
        uint32_t fmt, bits, bytes;
    };
    // The size in bytes cannot be derived from the bit depth: format 7 has 30 bits but takes 6
    // bytes, and the 10-bit formats take 2. Codes 8 and 100 are not listed formats and count as 8
    // bits in 1 byte.
    const Case cases[] = {{0, 8, 1}, {1, 10, 2}, {2, 24, 3}, {3, 32, 4}, {4, 32, 4},
                          {5, 8, 1}, {6, 10, 2}, {7, 30, 6}, {8, 8, 1}, {100, 8, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(ImgFmt2PixDepth(c.fmt), c.bits) << "format " << c.fmt;
        // The expected product is formed in 64 bits, like the returned size.
        EXPECT_EQ(GetImageSizeBytes(c.fmt, 1000), uint64_t{c.bytes} * 1000) << "format " << c.fmt;
    }
    struct Bits {
        uint32_t bits, fmt;
    };
    // The pairs mark both sides of each limit: up to 8 bits gives format 0, up to 16 gives 1, up
    // to 24 gives 2, and 25 and 48 give 7. This is not the inverse of ImgFmt2PixDepth, since
    // formats 3 to 6 do not come back in these cases.
    const Bits bits[] = {{0, 0}, {8, 0}, {9, 1}, {16, 1}, {17, 2}, {24, 2}, {25, 7}, {48, 7}};
    for (const Bits& b : bits)
        EXPECT_EQ(PixDepth2ImgFmt(b.bits), b.fmt) << "bits " << b.bits;
    // No 32-bit wrap for large frames.
    EXPECT_EQ(GetImageSizeBytes(7, 3840ull * 2400 * 100), 3840ull * 2400 * 100 * 6);
}

// ---------------------------------------------------------------------------

TEST(Timing, QuotedConversions)
{
    // One clock at 125 MHz lasts 1e9 / 125e6 = 8 ns.
    EXPECT_EQ(Steps2NS(125000000, 1, 1), 8u);
    EXPECT_EQ(NS2StepsOptimal(125000000, 1, 12), 2u); // exact tie between 8 and 16 goes up
    // 11 ns is 3 away from one step (8 ns) and 5 away from two (16 ns), so one step is nearer.
    EXPECT_EQ(NS2StepsOptimal(125000000, 1, 11), 1u);
    EXPECT_EQ(Steps2US(90000000, 8, 100), 8u); // 8888.9 ns -> 8889 ns -> 8 us
    // The nanosecond form rounds 8888.9 to the nearest, while the microsecond form above drops the
    // rest. The same 100 steps therefore read as 8889 ns but 8 us, and not 9.
    EXPECT_EQ(Steps2NS(90000000, 8, 100), 8889u);
}

TEST(Timing, RoundingEdges)
{
    // The same number in is used as a step count for Steps2NS and as nanoseconds for the other
    // two, so a row is not a round trip. For 45 at 90 MHz / 8, 45 steps last 4000 ns, while 45 ns
    // is 45 / 88.9 = 0.506 of a step and rounds to 1.
    struct Case {
        uint32_t clock, div, in, steps2ns, ns2steps, optimal;
    };
    // 90 MHz / 8: one step is 88.888... ns.
    const Case cases[] = {
        {125000000, 1, 0, 0, 0, 0},
        {125000000, 1, 4, 32, 1, 1},   // 4 ns = half a step: the plain conversion rounds up too
        {125000000, 1, 3, 24, 0, 0},
        {125000000, 1, 16, 128, 2, 2}, // exact multiple
        {90000000, 8, 133, 11822, 1, 1}, // 133 is nearer 88.9 (44.1) than 177.8 (44.8)
        {90000000, 8, 134, 11911, 2, 2},
        {90000000, 8, 44, 3911, 0, 0},
        {90000000, 8, 45, 4000, 1, 1},
        {1000000000, 1, 7, 7, 7, 7},
    };
    // NS2Steps and NS2StepsOptimal give equal results in each of these cases, including the tie at
    // 4 ns.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.clock << "/" << c.div << " value " << c.in);
        EXPECT_EQ(Steps2NS(c.clock, c.div, c.in), c.steps2ns);
        EXPECT_EQ(NS2Steps(c.clock, c.div, c.in), c.ns2steps);
        EXPECT_EQ(NS2StepsOptimal(c.clock, c.div, c.in), c.optimal);
    }
}

TEST(Timing, OptimalIsTheNearestStep)
{
    // 125 MHz, 20 ns lies exactly between 16 and 24: the tie goes up.
    EXPECT_EQ(NS2StepsOptimal(125000000, 1, 20), 3u);
    // 132 MHz, one step 7.5757 ns: 11 ns is 3.42 above one step and 4.15 below two;
    // 12 ns is 4.42 above one step and 3.15 below two.
    EXPECT_EQ(NS2StepsOptimal(132000000, 1, 11), 1u);
    // This and the case before it lie on either side of the midpoint between one and two steps,
    // 11.36 ns.
    EXPECT_EQ(NS2StepsOptimal(132000000, 1, 12), 2u);
    // The plain conversion gets there by rounding the quotient: 11 x 0.132 = 1.452 gives 1 and 12
    // x 0.132 = 1.584 gives 2.
    EXPECT_EQ(NS2Steps(132000000, 1, 11), 1u);
    EXPECT_EQ(NS2Steps(132000000, 1, 12), 2u);
    // Large values keep their exact step count.
    EXPECT_EQ(NS2StepsOptimal(125000000, 1, 4000000000u), 500000000u);
    // 4 ns more is exactly half a step, 500000000.5, and goes up as small ties do. The input is
    // close to the 32-bit limit, so the products on the way need 64 bits.
    EXPECT_EQ(NS2StepsOptimal(125000000, 1, 4000000004u), 500000001u);
}

TEST(Timing, MicrosecondsAndWideProducts)
{
    // 1 us is 1000 ns, or 125 steps of 8 ns.
    EXPECT_EQ(US2Steps(125000000, 1, 1), 125u);
    // 100 us x 90 MHz / 8 = 1125 exactly. Going through a step length rounded to 89 ns would give
    // 1124.
    EXPECT_EQ(US2Steps(90000000, 8, 100), 1125u);
    // 5 s in us: us x 1000 no longer fits 32 bits; the true count is 625000000.
    EXPECT_EQ(US2Steps(125000000, 1, 5000000), 625000000u);
    // Rows times clocks per row, divided by the divider: 1026 is 1024 rows plus 2 extra rows, and
    // 1026 x 66 = 67716.
    EXPECT_EQ(ComputeReadOutSteps(1026, 66, 1), 67716u);
    EXPECT_EQ(ComputeReadOutSteps(7, 1, 2), 4u); // 3.5 rounds up
    // 5 / 4 = 1.25 goes down, so the result is rounded to the nearest and not always up.
    EXPECT_EQ(ComputeReadOutSteps(5, 1, 4), 1u);
    // 1e10 / 3 fits 32 bits again after the division; only the product in between does not.
    EXPECT_EQ(ComputeReadOutSteps(100000, 100000, 3), 3333333333u); // product above 32 bits
    // A zero divider gives 0 steps, in line with the conversions below.
    EXPECT_EQ(ComputeReadOutSteps(1, 1, 0), 0u);
    // A zero clock or divider is not a division by zero.
    EXPECT_EQ(Steps2NS(0, 1, 5), 0u);
    EXPECT_EQ(NS2Steps(125000000, 0, 5), 0u);
    EXPECT_EQ(NS2StepsOptimal(0, 1, 5), 0u);
}

// The period is 8e9 / clock times 2, or 3 with two exposures, plus the read-out time of the rows,
// which counts twice with two exposures. At 125 MHz this is 128 + 541728 = 541856. The fraction is
// dropped only after the sum: for 90 MHz, cutting 177.78 and 956666.67 one by one would give
// 956843 instead of 956844.
TEST(Timing, MinimumPeriod)
{
    // 8e9 / 125e6 x 2 = 128; 66000 x 1026 / 125 = 541728.
    EXPECT_EQ(MinimumPeriodNS(125000000, 1026, 66, 0), 541856u);
    // Two exposures: x 3 and twice the rows: 192 + 1083456.
    EXPECT_EQ(MinimumPeriodNS(125000000, 1026, 66, 1), 1083648u);
    // 90 MHz: 8e9 / 9e7 x 2 = 177.78; 84000 x 1025 / 90 = 956666.67 -> 956844.5 -> 956844.
    EXPECT_EQ(MinimumPeriodNS(90000000, 1025, 84, 0), 956844u);
    // A clock of zero gives a period of 0 and no division.
    EXPECT_EQ(MinimumPeriodNS(0, 10, 10, 0), 0u);
}

// The start lies a whole number of periods u into the idle time, plus one row and one clock. For
// the first full case this is 13 x 6669 + 66 + 1 = 86764. With the new firmware flag the period
// counts the rows twice, so 7 x 13269 + 67 = 92950. With divider 8 the idle time of 12500 steps is
// turned into 100000 clocks first, and 86764 / 8 = 10845.5 is rounded up to 10846.
TEST(Timing, SensorIdleStart)
{
    // 0xFFFFFFFF means that there is no start. Callers have to test for it before they use the
    // result as a step count.
    EXPECT_EQ(ComputeSensorIdleStart(0, 100, 66, 1, 0, 0), 0xFFFFFFFFu);
    // f = 10000 - 6600 - 3 - 66 = 3331 is positive but shorter than one period of 6669, so there
    // is still no start.
    EXPECT_EQ(ComputeSensorIdleStart(10000, 100, 66, 1, 0, 0), 0xFFFFFFFFu); // f / u is 0
    // f = 100000 - 6600 - 3 - 66 = 93331; u = 66 x 101 + 3 = 6669; 13 whole periods.
    EXPECT_EQ(ComputeSensorIdleStart(100000, 100, 66, 1, 0, 0), 86764u);
    // New firmware: u = 66 x 201 + 3 = 13269; 7 periods.
    EXPECT_EQ(ComputeSensorIdleStart(100000, 100, 66, 1, 0, 1), 92950u);
    // Two exposures take another 6605 clocks: 86726 / 6669 = 13.
    EXPECT_EQ(ComputeSensorIdleStart(100000, 100, 66, 1, 1, 0), 86764u);
    // Divider 8: same clocks, result in steps.
    EXPECT_EQ(ComputeSensorIdleStart(12500, 100, 66, 8, 0, 0), 10846u);
    // Idle shorter than the read-out.
    EXPECT_EQ(ComputeSensorIdleStart(100, 100, 66, 1, 1, 1), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------

TEST(DarkColumns, TrimmedMeans)
{
    // The smallest and the largest sample are left out and the rest is averaged with a shift: (10
    // + 11 + 12 + 13) >> 2 = 46 >> 2 = 11. The fraction is dropped, not rounded. No length is
    // passed, so it has to come from the array type.
    const uint16_t six[6] = {10, 100, 11, 12, 13, 0};
    EXPECT_EQ(ComputeDarkColumnVal(six), 11);
    // Ten samples leave eight after the trim, hence a shift by 3: 36 >> 3 = 4.
    const uint16_t ten[10] = {5, 1000, 1, 2, 3, 4, 6, 7, 8, 0};
    EXPECT_EQ(ComputeDarkColumnVal(ten), 4); // (1 + ... + 8) >> 3
    // Odd samples 100, 0, 10, 20, 30, 40 -> (10 + 20 + 30 + 40) >> 2 = 25;
    // even samples 1, 2, 3, 4, 5, 600 -> (2 + 3 + 4 + 5) >> 2 = 3.
    const uint16_t twelve[12] = {100, 1, 0, 2, 10, 3, 20, 4, 30, 5, 40, 600};
    // The start value of -1 cannot be a mean of unsigned samples, so an output that is not written
    // fails below.
    int a = -1, b = -1;
    // With two outputs the samples are split by position into two sets of six, and each set loses
    // its own smallest and largest value. The outlier 100 in one set and 600 in the other
    // therefore do not affect each other.
    ComputeDarkColumnVal(twelve, a, b);
    EXPECT_EQ(a, 25);
    EXPECT_EQ(b, 3);
    // With equal samples just one smallest and one largest are dropped, and four remain: 4 x 65535
    // = 262140, which needs more than 16 bits, shifted back to 65535.
    const uint16_t high[6] = {65535, 65535, 65535, 65535, 65535, 65535};
    EXPECT_EQ(ComputeDarkColumnVal(high), 65535); // the sum does not overflow
}

// The search adds up bins from the second highest downwards and returns the first one where the
// sum exceeds the threshold. With {0, 0, 5, 5, 100}, bin 3 brings 5, enough for threshold 4, and
// bin 2 brings 10, enough for 6.
TEST(Histograms, FindCumulative)
{
    const std::vector<uint32_t> zeros(1024, 0);
    // The sum has to be above the threshold, so an empty histogram gives -1 even for threshold 0.
    EXPECT_EQ(FindCumulative(zeros.data(), 1024, 0), -1);
    const uint32_t h[5] = {0, 0, 5, 5, 100};
    EXPECT_EQ(FindCumulative(h, 5, 4), 3);
    EXPECT_EQ(FindCumulative(h, 5, 6), 2);
    EXPECT_EQ(FindCumulative(h, 5, 10), -1); // the top bin is left out
    // A single bin is also the top bin, so nothing is left to search.
    EXPECT_EQ(FindCumulative(h, 1, 0), -1);
    // A null histogram gives -1 like a failed search.
    EXPECT_EQ(FindCumulative(nullptr, 5, 0), -1);
}

// Unlike FindCumulative, this search counts the top bin and falls back to bin 0 instead of -1. The
// top bin needs only to equal the threshold, while the running sum below it has to exceed it.
TEST(Histograms, FindRealMax)
{
    const uint32_t h[5] = {1, 1, 1, 1, 5};
    EXPECT_EQ(FindRealMax(h, 5, 5), 4); // the top bin alone reaches the threshold
    EXPECT_EQ(FindRealMax(h, 5, 6), 2); // 5 + 1 is not above 6; + 1 is
    EXPECT_EQ(FindRealMax(h, 5, 100), 0); // never exceeded: the lowest bin
    // Without bins there is no lowest bin to fall back to, so the answer is -1.
    EXPECT_EQ(FindRealMax(h, 0, 1), -1);
}

// ---------------------------------------------------------------------------

struct NoiseCase {
    // The fields follow the argument order of NoiseFramesNr. The two other sizing functions take
    // fewer arguments in another order, and as the types convert to each other, a mix-up would
    // compile.
    uint32_t type, rev;
    int ge;
    uint32_t opt, var;
    int nd;
    uint32_t cfw, want;
};

// Many rows come in pairs on either side of a limit. Type 10 with nd 1 needs 1 frame from cfw 110
// on but 5 at 109. Type 11 with opt 1 needs 2 at cfw 130 but 6 at 129, and opt 0 keeps 6 even at
// 130. For type 18 at var 3 with nd 1 the count goes up instead, from 2 at cfw 146 to 10 at 147.
// Unlisted codes follow rev: 1 frame for the low revs, 8 for rev 2 and 5.
const NoiseCase kNoiseCases[] = {
    {2, 0, 0, 0, 0, 0, 0, 24},     {3, 0, 1, 0, 0, 0, 0, 16},     {3, 0, 0, 0, 0, 0, 0, 48},
    {4, 0, 0, 0, 0, 0, 0, 8},      {5, 0, 0, 0, 0, 0, 0, 48},     {6, 0, 0, 0, 0, 0, 0, 16},
    {8, 0, 0, 0, 0, 0, 0, 12},     {9, 0, 0, 0, 0, 0, 111, 8},    {9, 0, 0, 0, 3, 0, 112, 2},
    {9, 0, 0, 0, 1, 0, 0, 1},      {12, 0, 0, 0, 0, 0, 0, 1},     {17, 0, 0, 0, 0, 0, 0, 1},
    {26, 0, 0, 0, 0, 0, 0, 1},     {30, 0, 0, 0, 0, 0, 0, 1},     {31, 0, 0, 0, 0, 0, 0, 1},
    {10, 0, 0, 0, 0, 1, 110, 1},   {10, 0, 0, 0, 0, 1, 109, 5},   {22, 0, 0, 0, 0, 0, 200, 5},
    {24, 0, 0, 0, 0, 1, 300, 1},   {11, 0, 0, 1, 0, 0, 130, 2},   {11, 0, 0, 0, 0, 0, 130, 6},
    {11, 0, 0, 1, 0, 0, 129, 6},   {18, 0, 0, 0, 2, 1, 200, 2},   {18, 0, 0, 0, 3, 1, 146, 2},
    {18, 0, 0, 0, 3, 1, 147, 10},  {18, 0, 0, 0, 0, 0, 200, 16},  {18, 0, 0, 0, 5, 0, 0, 16},
    {19, 0, 0, 0, 0, 0, 200, 5},   {23, 0, 0, 0, 1, 0, 146, 2},   {25, 0, 0, 0, 2, 1, 147, 10},
    {20, 0, 0, 1, 0, 0, 0, 2},     {29, 0, 0, 0, 0, 0, 0, 6},     {21, 0, 0, 0, 0, 1, 0, 108},
    {21, 0, 0, 0, 0, 0, 0, 99},    {27, 0, 0, 0, 0, 0, 0, 10},    {28, 0, 0, 0, 0, 0, 0, 10},
    {32, 0, 0, 0, 0, 0, 0, 10},    {1, 1, 0, 0, 0, 0, 0, 1},      {1, 2, 0, 0, 0, 0, 0, 8},
    {7, 0, 0, 0, 0, 0, 0, 1},      {0, 5, 0, 0, 0, 0, 0, 8},      {99, 1, 0, 0, 0, 0, 0, 1},
};

TEST(CalibrationSizing, NoiseFrames)
{
    for (const NoiseCase& c : kNoiseCases)
        EXPECT_EQ(NoiseFramesNr(c.type, c.rev, c.ge, c.opt, c.var, c.nd, c.cfw), c.want)
            << "type " << c.type << " rev " << c.rev << " ge " << c.ge << " opt " << c.opt << " var " << c.var
            << " nd " << c.nd << " cfw " << c.cfw;
}

// A count of 0 means that the mode takes no coefficient frames. It appears for type 9 at var 1 but
// not at 0 or 3, and for type 11 only when opt is 1 and cfw is 130; either input below that gives
// 6 again. Unlisted codes get 1 frame at rev 0 and 1, and 8 at rev 2 and 3.
TEST(CalibrationSizing, CoefficientFrames)
{
    struct Case {
        uint32_t type, rev, opt, cfw, var, want;
    };
    const Case cases[] = {
        {2, 0, 0, 0, 0, 3},    {3, 0, 0, 0, 0, 2},   {4, 0, 0, 0, 0, 2},   {6, 0, 0, 0, 0, 2},  {8, 0, 0, 0, 0, 4},
        {9, 0, 0, 0, 0, 2},    {9, 0, 0, 0, 3, 2},   {9, 0, 0, 0, 1, 0},   {11, 0, 1, 130, 0, 0},
        {11, 0, 0, 130, 0, 6}, {11, 0, 1, 129, 0, 6}, {12, 0, 0, 0, 0, 1}, {15, 0, 0, 0, 0, 1},
        {18, 0, 0, 0, 2, 2},   {27, 0, 0, 0, 3, 0},  {20, 0, 0, 0, 0, 6},  {29, 0, 1, 0, 0, 0}, {10, 0, 0, 0, 0, 0},
        {19, 0, 0, 0, 0, 0},   {21, 0, 0, 0, 0, 0},  {26, 0, 0, 0, 0, 0},  {28, 0, 0, 0, 0, 0}, {32, 0, 0, 0, 0, 0},
        {1, 1, 0, 0, 0, 1},    {7, 2, 0, 0, 0, 8},   {0, 0, 0, 0, 0, 1},   {33, 3, 0, 0, 0, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CoeffFramesNr(c.type, c.rev, c.opt, c.cfw, c.var), c.want)
            << "type " << c.type << " rev " << c.rev << " opt " << c.opt << " cfw " << c.cfw << " var " << c.var;
}

// Where CoeffFramesNr gives 0, levels usually take over: type 9 at var 1 has 0 coefficient frames
// and 1 level, at var 0 it has 2 frames and no level. Type 21 has neither. The cfw limits are
// those of the noise frames, 110 for type 10, 130 for type 11 and 147 for type 18 at var 3.
TEST(CalibrationSizing, MultiPointLevels)
{
    struct Case {
        uint32_t type, var;
        int nd;
        uint32_t cfw, want;
    };
    const Case cases[] = {
        {9, 1, 0, 0, 1},     {9, 0, 0, 0, 0},    {9, 3, 0, 0, 0},     {10, 0, 1, 110, 1},  {10, 0, 0, 110, 5},
        {22, 0, 1, 109, 5},  {24, 0, 1, 500, 1}, {11, 0, 0, 130, 2},  {11, 0, 0, 129, 0},  {18, 3, 0, 146, 2},
        {18, 3, 0, 147, 10}, {18, 2, 0, 147, 0}, {19, 0, 0, 200, 5},  {23, 1, 0, 146, 2},  {25, 2, 0, 147, 10},
        {20, 0, 0, 0, 2},    {29, 1, 0, 0, 2},   {26, 0, 0, 0, 1},    {30, 0, 0, 0, 1},    {31, 0, 0, 0, 1},
        {27, 0, 0, 0, 10},   {28, 0, 0, 0, 10},  {32, 0, 0, 0, 10},   {21, 0, 1, 0, 0},    {2, 0, 0, 0, 0},
        {12, 0, 0, 0, 0},    {0, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MultiPointPSCNr(c.type, c.var, c.nd, c.cfw), c.want)
            << "type " << c.type << " var " << c.var << " nd " << c.nd << " cfw " << c.cfw;
}

TEST(CalibrationSizing, PlusSupportAndPixelDepth)
{
    // The two sets must stay apart: a type in always ignores nd, one in withNd needs it. Type 21
    // is in neither, so nd does not help it.
    const std::set<uint32_t> always = {9, 10, 19, 22, 23, 24, 25, 26, 28, 30, 31, 32};
    const std::set<uint32_t> withNd = {11, 18, 20, 27, 29};
    for (uint32_t t = 0; t <= 40; ++t) {
        const int a = always.count(t) ? 1 : 0;
        const int n = withNd.count(t) ? 1 : 0;
        EXPECT_EQ(SupportPlusCalibration(t, 0), a) << "type " << t;
        // With nd set both sets count, hence the OR of the two flags.
        EXPECT_EQ(SupportPlusCalibration(t, 1), a | n) << "type " << t;
    }
    struct Case {
        uint32_t type;
        int nd;
        uint32_t want;
    };
    // A depth of 0 means no fixed calibration depth. Plus support does not ensure one: type 9
    // supports Plus without nd, yet its depth is 0 until nd is set. Type 21 is the other way
    // round, with a depth of 12 or 16 and no Plus support.
    const Case depth[] = {{10, 0, 10}, {19, 0, 10}, {22, 0, 10}, {32, 0, 10}, {9, 1, 10}, {9, 0, 0},
                          {11, 1, 10}, {18, 0, 0},  {20, 1, 10}, {21, 1, 16}, {21, 0, 12}, {2, 1, 0},
                          {12, 0, 0},  {0, 1, 0},   {33, 1, 0}};
    for (const Case& c : depth)
        EXPECT_EQ(CalibPixelDepth(c.type, c.nd), c.want) << "type " << c.type << " nd " << c.nd;
}

TEST(CalibrationSizing, BufferSizes)
{
    // The frame size passed in, 1310720 pixels, differs from the sizes type 11 expects, which
    // shows whether a result comes from this argument or from the sensor.
    const uint64_t px = 1280 * 1024;
    EXPECT_EQ(CalibrationBufferSize(7, px, 0, 0), 0u);
    EXPECT_EQ(CalibrationBufferSize(7, px, 0, 1), 0u);
    EXPECT_EQ(CalibrationBufferSize(0, px, 0, 0), 0u);
    EXPECT_EQ(CalibrationBufferSize(33, px, 0, 0), 0u);
    // The last argument doubles the size for types such as 1, 10, 18 and 32.
    EXPECT_EQ(CalibrationBufferSize(1, px, 0, 1), 2 * px);
    EXPECT_EQ(CalibrationBufferSize(9, px, 0, 0), px);
    EXPECT_EQ(CalibrationBufferSize(10, px, 0, 1), 2 * px);
    EXPECT_EQ(CalibrationBufferSize(18, px, 0, 1), 2 * px);
    EXPECT_EQ(CalibrationBufferSize(32, px, 0, 1), 2 * px);
    EXPECT_EQ(CalibrationBufferSize(2, px, 0, 1), px); // never doubled
    EXPECT_EQ(CalibrationBufferSize(8, px, 0, 1), px);
    EXPECT_EQ(CalibrationBufferSize(12, px, 0, 1), px);
    EXPECT_EQ(CalibrationBufferSize(17, px, 0, 0), px);
    // Type 11 ignores px and uses its own sensor area: 2352 x 1728 = 4064256.
    EXPECT_EQ(CalibrationBufferSize(11, px, 0, 0), 4064256u);
    // A nonzero opt narrows the sensor to 2336 columns: 2336 x 1728 = 4036608. Doubling comes on
    // top of this.
    EXPECT_EQ(CalibrationBufferSize(11, px, 1, 0), 4036608u);
    EXPECT_EQ(CalibrationBufferSize(11, px, 3, 1), 2u * 4036608u);

    // The size is two values per pixel unless Plus data is asked for and the type supports it, or
    // the type is one like 2 or 12 that stays at one value.
    EXPECT_EQ(GetRawBufferSizeBkg(2, px, 0, 0), px);
    EXPECT_EQ(GetRawBufferSizeBkg(1, px, 0, 0), 2 * px);
    EXPECT_EQ(GetRawBufferSizeBkg(11, px, 0, 0), 2 * px);
    EXPECT_EQ(GetRawBufferSizeBkg(11, px, 1, 0), 2 * px); // no Plus data without new design
    EXPECT_EQ(GetRawBufferSizeBkg(11, px, 1, 1), px);
    // Type 10 supports Plus without the nd argument, so the third argument alone halves its size.
    // Type 11 above needs both.
    EXPECT_EQ(GetRawBufferSizeBkg(10, px, 1, 0), px);
    // Type 21 has no Plus support, so it keeps the double size with both flags set.
    EXPECT_EQ(GetRawBufferSizeBkg(21, px, 1, 1), 2 * px);
    EXPECT_EQ(GetRawBufferSizeBkg(12, px, 1, 1), px);

    for (uint32_t t = 0; t <= 40; ++t) {
        uint32_t want = 0;
        // Type 18 has 8 offsets but type 27 has none, although both have the same model classes.
        // The class cannot be used to find the count.
        if (t == 3 || t == 5 || t == 6 || t == 9 || t == 18)
            want = 8;
        else if (t == 2)
            want = 12;
        EXPECT_EQ(ADCOffsetsNr(t), want) << "type " << t;
    }
}

TEST(DriverVersion, Reported)
{
    uint16_t major = 0, minor = 0;
    GetThisFileVersion(&major, &minor);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 12);
    // The call must return without writing.
    GetThisFileVersion(nullptr, nullptr); // null outputs are skipped
    // Nothing is compared here; the test only needs the call to return.
    InitStaticLibraries();
}

} // namespace
