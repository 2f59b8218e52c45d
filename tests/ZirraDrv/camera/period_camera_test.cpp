// Period and exposure computations of the camera object, without a port: the shortest
// period by table and by formula, the clock speed choice, the period and exposure to
// program, the real period and exposure, the longest and second exposure, the overlap test.
#include <gtest/gtest.h>

#include <cstring>

#include "CameraFixture.h"
#include "Geometry.h"
#include "PeriodCalc.h"

namespace {

// A region of w x h at the origin, nothing else changed.
void Region(_ZR_SETTINGS& s, uint32_t w, uint32_t h, uint32_t binning = 0)
{
    // The origin is set along with the size, so a region from an earlier call leaves nothing
    // behind. Binning goes back to 0 unless it is passed; Plus is not touched, so a test that sets
    // it keeps it across calls.
    s.RoiX = s.RoiY = 0;
    s.RoiWidth = w;
    s.RoiHeight = h;
    s.Binning = binning;
}

// ---- Shortest period ------------------------------------------------------------------------

TEST(MinPeriod, TableRowsGiveTheirRateAndTwoExposuresHalveIt)
{
    // Type 28 of the new design above 230 MHz reads g_afdKb_S5.
    auto cam = MakeCamera({.type = 28, .newDesign = 1});
    cam->m_CameraFile.SensorClock = 240000000;
    _ZR_SETTINGS s = Defaults(*cam);
    Region(s, 1024, 1024);
    s.AcqFlags &= ~ZR_ACQ_TWO_EXP;
    // 142857 ns is 1e9 / 7000 with the fraction cut, so the row read here stands for 7000 frames
    // per second. With two exposures the same rate gives 2e9 / 7000, cut to 285714.
    EXPECT_EQ(cam->ComputeMinPeriod(&s, 0), 142857u);
    s.AcqFlags |= ZR_ACQ_TWO_EXP;
    EXPECT_EQ(cam->ComputeMinPeriod(&s, 0), 285714u);
    s.AcqFlags &= ~ZR_ACQ_TWO_EXP;
    // Dark rows push the read-out past the table's last row: rate 0, period 1 ns.
    cam->m_nDarkRows = 8;
    // 1024 + 8 = 1032 rows. The 1 ns floor keeps the result from ever being 0 here, but it also
    // means that a period of 1 marks a region with no rate.
    EXPECT_EQ(cam->ComputeMinPeriod(&s, 0), 1u);
    cam->m_nDarkRows = 0;
    // 9 rows (and Plus halving 18 rows) read the 12-row pair.
    Region(s, 1024, 9);
    // The lookup moves up to the next listed row count when the exact one is missing, so 9 rows
    // get the rate of 12 rows, 300000.
    EXPECT_EQ(cam->ComputeMinPeriod(&s, 0), RateToPeriodNs(300000, 1));
    Region(s, 1024, 18);
    s.Plus = 1;
    EXPECT_EQ(cam->ComputeMinPeriod(&s, 0), RateToPeriodNs(300000, 1));
}

TEST(MinPeriod, Type10NewDesignReadsItsExtraRows)
{
    auto cam = MakeCamera({.type = 10, .newDesign = 1});
    cam->m_CameraFile.SensorClock = 240000000;
    _ZR_SETTINGS s = Defaults(*cam);
    const uint32_t H = cam->SensorHeight();
    Region(s, 512, 100);
    // The expected values go through FindMaxRate with the adjusted row count, so the test pins the
    // adjustment and not the table's contents: 100 rows are looked up as 116, while the full
    // height gets only 8 more.
    EXPECT_EQ(cam->ComputeMinPeriod(&s, 0), RateToPeriodNs(FindMaxRate(g_afdKb_S5, 116), 1)) << "+16 rows";
    Region(s, 512, H);
    EXPECT_EQ(cam->ComputeMinPeriod(&s, 0), RateToPeriodNs(FindMaxRate(g_afdKb_S5, H + 8), 1)) << "+8 at full height";
    cam->m_CameraFile.Super1024 = 1;
    Region(s, 512, 100);
    EXPECT_EQ(cam->ComputeMinPeriod(&s, 0), RateToPeriodNs(FindMaxRate(g_afdKb_S5, 100), 1)) << "super-1024: rows as they are";
}

TEST(MinPeriod, Type21PredefinedRegionsRunAtTheirFixedPeriod)
{
    // Old design: every predefined region has its fixed period, two exposures or not.
    auto cam = MakeCamera({.type = 21});
    _ZR_SETTINGS s = Defaults(*cam);
    unsigned predefined = 0;
    for (unsigned i = 0; i < g_nKdOldSizes; ++i) {
        const PredefinedSize& p = g_aKdOldSizes[i];
        uint32_t rw = 0, rh = 0;
        // The list holds resized dimensions, while the region index is looked up by real ones, so
        // each size is converted before KdROIIndex sees it.
        KdResizedToRealSize(0, 0, p.Width, p.Height, rw, rh);
        const uint32_t idx = KdROIIndex(0, rw, rh);
        // Sizes without an index or with a fixed period of 0 have no fixed value to compare with,
        // so they are left out.
        if (idx == kKdNoROI || KdFixedPeriod(0, idx) == 0)
            continue;
        ++predefined;
        Region(s, p.Width, p.Height);
        s.AcqFlags |= ZR_ACQ_TWO_EXP;
        EXPECT_EQ(cam->ComputeMinPeriod(&s, 0), KdFixedPeriod(0, idx)) << p.Width << "x" << p.Height;
        s.AcqFlags &= ~ZR_ACQ_TWO_EXP;
    }
    // Without this check the test would pass with nothing compared if the loop skipped every size.
    EXPECT_GT(predefined, 0u);
}

TEST(MinPeriod, Type21NewDesignRegionWithoutAFixedPeriodIsTimedByItsRows)
{
    // The new design's 512 x 512 region has no entry in the fixed-period table; it is
    // timed like a free region instead of getting a period of 0.
    auto cam = MakeCamera({.type = 21, .newDesign = 1});
    _ZR_SETTINGS s = Defaults(*cam);
    bool seen = false;
    for (unsigned i = 0; i < g_nKdNewSizes; ++i) {
        const PredefinedSize& p = g_aKdNewSizes[i];
        uint32_t rw = 0, rh = 0;
        KdResizedToRealSize(1, 0, p.Width, p.Height, rw, rh);
        const uint32_t idx = KdROIIndex(1, rw, rh);
        // The filter is the reverse of the one in the old-design test: it keeps sizes that have an
        // index but whose fixed period is 0.
        if (idx == kKdNoROI || KdFixedPeriod(1, idx) != 0)
            continue;
        seen = true;
        Region(s, p.Width, p.Height);
        // The row rate is scaled by the width table's value over 10000 and then cut to a whole
        // number before it becomes a period. A row rate of 5000 with a width value of 8000 would
        // give 4000. Cutting later could change the period.
        const double rate = static_cast<double>(TruncI32(
            static_cast<double>(FindMaxRate(g_afdKd_3, static_cast<int>(rh))) * FindMaxRate(g_afdKd_Ey, static_cast<int>(rw)) /
            10000.0));
        const uint32_t got = cam->ComputeMinPeriod(&s, 0);
        EXPECT_EQ(got, RateToPeriodNs(rate, 1)) << p.Width << "x" << p.Height;
        // A rate of 0 becomes a period of 1 ns, so the equality above could hold with two useless
        // values. This check rules that out.
        EXPECT_GT(got, 1u);
    }
    EXPECT_TRUE(seen) << "a new-design predefined region without a fixed period exists";
}

TEST(MinPeriod, QfAndTwUseTheRateFormula)
{
    struct Case {
        uint32_t type, w, h, period;
    };
    // The first row has a literal period; the others build theirs from the two reduced dimensions,
    // which differ by type. For 640 x 480, type 14 uses 640 / 8 = 80 and 480 / 2 = 240, type 13
    // uses 160 and 120, and type 12 uses 80 and 120. Type 15 turns 320 x 240 into 40 and 120.
    const Case kCases[] = {
        {14, 640, 480, 392157},                                                     // a = 80, b = 240
        {13, 640, 480, RateToPeriodNs(FindMaxRatesHG(160, 120), 10)},               // a = X/4, b = Y/4
        {12, 640, 480, RateToPeriodNs(FindMaxRatesHG(80, 120), 10)},                // b = Y/4
        {15, 320, 240, RateToPeriodNs(FindMaxRatesHG(40, 120), 10)},
    };
    for (const Case& c : kCases) {
        auto cam = MakeCamera({.type = c.type});
        _ZR_SETTINGS s = Defaults(*cam);
        Region(s, c.w, c.h);
        EXPECT_EQ(cam->ComputeMinPeriod(&s, 0), c.period) << c.type;
    }
}

TEST(MinPeriod, FormulaOfTheNewerAndOlderTypes)
{
    // Type 26 (formula, factor 1.002), 100 MHz: (w29 + w18) x 10 + RT x 10 x rows.
    auto cam = MakeCamera({.type = 26, .newDesign = 1});
    cam->m_CameraFile.SensorClock = 100000000;
    // The 4 extra rows bring the 96 rows of the region to 100, the row count in both expected
    // values below.
    cam->m_CameraFile.ExtraRows = 4;
    cam->SetSensorRegWord(4, 10);
    cam->SetSensorRegWord(18, 50);
    cam->SetSensorRegWord(28, 30);
    cam->SetSensorRegWord(29, 100);
    _ZR_SETTINGS s = Defaults(*cam);
    Region(s, 640, 96);
    s.AcqFlags &= ~ZR_ACQ_TWO_EXP;
    // Words 29 and 18 give 150 clocks, or 1500 ns at 100 MHz, and 100 rows of 10 clocks give 10000
    // ns. The sum of 11500 times 1.002 is about 11523 ns.
    const double one = (150 * 1000.0 / 100 + 10 * 1000.0 * 100 / 100) * 100.2 / 100;
    EXPECT_EQ(cam->ComputeMinPeriod(&s, 0), static_cast<uint32_t>(one));
    s.AcqFlags |= ZR_ACQ_TWO_EXP;
    // Two exposures add word 28, so the fixed part is 180 clocks or 1800 ns, and the rows count
    // twice. (1800 + 20000) x 1.002 = 21843.6, which the cast cuts to 21843.
    const double two = (180 * 1000.0 / 100 + 10 * 1000.0 * 100 / 100 * 2) * 100.2 / 100;
    EXPECT_EQ(cam->ComputeMinPeriod(&s, 0), static_cast<uint32_t>(two));

    // Type 7 (older, formula): 8e9 / clock x 2 + ROW_CLOCKS x 1000 x rows / MHz, x 1.005.
    auto old = MakeCamera({.type = 7, .revision = 1});
    old->m_CameraFile.SensorClock = 50000000;
    old->m_CameraFile.RowClocks = 100;
    old->m_CameraFile.ExtraRows = 2;
    _ZR_SETTINGS o = Defaults(*old);
    Region(o, 320, 98);
    o.AcqFlags &= ~ZR_ACQ_TWO_EXP;
    // The fixed part is 160 x 2 = 320 ns and the 98 + 2 rows take 200000 ns. 200320 x 1.005 =
    // 201321.6, cut to 201321.
    const double t7 = (8e9 / 50000000 * 2 + 100 * 1000.0 * 100 / 50) * 1.005;
    EXPECT_EQ(old->ComputeMinPeriod(&o, 0), static_cast<uint32_t>(t7));
    // A sensor register image without words gives no period of 0.
    auto empty = MakeCamera({.type = 26, .newDesign = 1});
    _ZR_SETTINGS e = Defaults(*empty);
    EXPECT_GE(empty->ComputeMinPeriod(&e, 0), 1u);
}

TEST(MinPeriod, ClockSpeedOfTheSwitchableClockModel)
{
    // 129 and 130 are the two sides of the firmware limit: below 130 speed 0 can be chosen, from
    // 130 on the slowest choice is 1.
    for (uint32_t cfw : {129u, 130u}) {
        auto cam = MakeCamera({.type = 11, .newDesign = 1, .cfw = cfw, .option = 1});
        _ZR_SETTINGS s = Defaults(*cam);
        Region(s, 1024, 1024);
        s.ClockSpeed = 1;
        // With 1 as the second argument the block's ClockSpeed decides the result, so b and c are
        // the shortest periods at speeds 1 and 0.
        const uint32_t b = cam->ComputeMinPeriod(&s, 1);
        s.ClockSpeed = 0;
        const uint32_t c = cam->ComputeMinPeriod(&s, 1);
        ASSERT_LT(b, c) << "the faster clock reads faster";
        // The values lie below, on and between the two limits and beyond the upper one. Both
        // limits are inclusive: a period of exactly b gets speed 1, not 2, and exactly c already
        // gets speed 0 on firmware 129.
        for (uint32_t period : {b / 2, b, (b + c) / 2, c, c * 2}) {
            cam->ComputeClockSpeed(period, &s);
            uint32_t want = period < b ? 2 : 1;
            if (cfw < 130 && period >= c)
                want = 0;
            EXPECT_EQ(s.ClockSpeed, want) << "cfw " << cfw << " period " << period;
            if (cfw >= 130) {
                EXPECT_NE(s.ClockSpeed, 0u);
            }
        }
    }
    // Any other camera: 0.
    auto other = MakeCamera({.type = 11, .newDesign = 1});
    _ZR_SETTINGS s = Defaults(*other);
    // A nonzero start value shows that ComputeClockSpeed writes the 0 itself.
    s.ClockSpeed = 2;
    other->ComputeClockSpeed(1000, &s);
    EXPECT_EQ(s.ClockSpeed, 0u);
}

// ---- Period and exposure to program ----------------------------------------------------------

TEST(CheckPeriod, ExternalSyncOnANewerTypeProgramsExposurePlusAMargin)
{
    struct Case {
        uint32_t type, sub;
        uint32_t addNs; // 0: five row times (type 21)
    };
    const Case kCases[] = {{19, 0, 1000}, {11, 0, 3000}, {20, 0, 3000}, {9, 0, 3000}, {18, 1, 3000}, {21, 0, 0}};
    for (const Case& c : kCases) {
        auto cam = MakeCamera({.type = c.type, .sub = c.sub, .newDesign = 1, .cfw = 60});
        cam->SetSensorRegWord(4, 7);
        _ZR_SETTINGS& a = *cam->Active();
        Region(a, 256, 64);
        a.AcqFlags |= ZR_ACQ_EXT_SYNC;
        const uint32_t clk = cam->ClockHz(), div = cam->StepClocks();
        // M is the minimum period in steps after 500 ns are taken off. SatSub stops at 0, so a
        // minimum below 500 ns cannot wrap.
        const uint32_t M = NS2Steps(clk, div, SatSub(cam->ComputeMinPeriod(&a, 0), 500));
        // The margin is given in nanoseconds and converted at this camera's clock, except for type
        // 21, where five row times of 7 steps make 35.
        const uint32_t add = c.addNs ? NS2Steps(clk, div, c.addNs) : 35;
        // The block's period is set far above the exposure so that its upper limit plays no part
        // in the first two checks.
        a.PeriodSteps = M + 100000;
        a.ExposureSteps = M + 10;
        uint32_t period = 0;
        EXPECT_EQ(cam->CameraCheckPeriodAndExposure(&a, period), 0);
        EXPECT_EQ(period, M + 10 + add) << c.type;
        // The exposure must end 5 steps before the programmed period. With a margin of 35 the
        // limit is M + 40, so M + 10 stays; only a margin under 5 steps would shorten it.
        EXPECT_EQ(a.ExposureSteps, std::min(M + 10, period - 5)) << c.type;
        // Below the minimum the minimum is programmed.
        a.ExposureSteps = M > 1 ? M - 1 : 0;
        cam->CameraCheckPeriodAndExposure(&a, period);
        // No margin is added to an exposure below the minimum: with 35 steps, M - 1 would
        // otherwise lead to M + 34.
        EXPECT_EQ(period, M) << c.type;
        // Never more than PeriodSteps - 2.
        a.PeriodSteps = M + 5;
        a.ExposureSteps = M + 10;
        cam->CameraCheckPeriodAndExposure(&a, period);
        // The upper limit wins over exposure and margin: the block allows M + 5 - 2 = M + 3,
        // although the exposure alone asks for M + 10.
        EXPECT_EQ(period, M + 3) << c.type;
    }
}

TEST(CheckPeriod, TinyPeriodsNeverWrap)
{
    for (uint32_t type : {19u, 3u, 6u, 4u}) {
        auto cam = MakeCamera({.type = type, .newDesign = type > 8 ? 1u : 0u});
        _ZR_SETTINGS& a = *cam->Active();
        a.AcqFlags |= ZR_ACQ_EXT_SYNC;
        for (uint32_t p : {0u, 1u, 2u, 3u}) {
            a.PeriodSteps = p;
            a.ExposureSteps = 1000;
            // The start value is larger than any accepted result, so a call that leaves the period
            // unwritten fails the check.
            uint32_t period = 0xDEAD;
            cam->CameraCheckPeriodAndExposure(&a, period);
            // A block period of 0 may still be programmed as 1 step.
            EXPECT_LE(period, std::max<uint32_t>(p, 1)) << type << " " << p;
            EXPECT_LE(a.ExposureSteps, 1000u) << type << " " << p;
            // Taking 5 steps from a period of 1 in unsigned arithmetic would give 4294967292,
            // which this limit catches.
            EXPECT_LT(a.ExposureSteps, 0x80000000u) << "no wrapped exposure";
        }
    }
}

TEST(CheckPeriod, OverlappingExposureMovesToTheRowGridAndEndsBeforeThePeriod)
{
    struct Case {
        uint32_t type, sub, q, k;
    };
    // Row time 10 steps: q = 2 RT for the half-row group, RT otherwise.
    const Case kCases[] = {{26, 0, 10, 1}, {19, 0, 20, 1}, {11, 0, 10, 1}, {30, 0, 10, 1}};
    for (const Case& c : kCases) {
        auto cam = MakeCamera({.type = c.type, .sub = c.sub, .newDesign = 1});
        cam->SetSensorRegWord(4, 10);
        cam->m_CameraFile.StepClocks = 1; // read-out of 64 rows is hundreds of steps
        // This is the offset of the grid, the 3 that is subtracted in the remainder check below.
        cam->m_anRegWord2Sets[0] = 3;
        _ZR_SETTINGS& a = *cam->Active();
        Region(a, 256, 64);
        a.AcqFlags &= ~ZR_ACQ_EXT_SYNC;
        a.ClockSpeed = 0;
        a.PeriodSteps = 1000;
        a.ExposureSteps = 994; // overlaps the read-out
        uint32_t period = 0;
        cam->CameraCheckPeriodAndExposure(&a, period);
        EXPECT_EQ(period, 1000u);
        const uint32_t e = a.ExposureSteps;
        EXPECT_LE(e, 1000 - c.k * c.q) << c.type;
        EXPECT_EQ((e - 3) % c.q, 0u) << c.type << ": on the grid plus the offset";
        // Together the three checks allow one value only. With q = 10 the limit is 990 and the
        // exposure must be 983, since 993 is too late. With q = 20 the limit is 980 and the result
        // is 963.
        EXPECT_GT(e + c.q, 1000 - c.k * c.q) << c.type << ": lowered in whole steps only as far as needed";
        // A row time of 0 leaves the exposure unchanged.
        cam->SetSensorRegWord(4, 0);
        // The previous call rewrote the exposure in the block, so it is set again. A grid step of
        // 0 cannot be divided by, hence the expected unchanged value.
        a.ExposureSteps = 994;
        cam->CameraCheckPeriodAndExposure(&a, period);
        EXPECT_EQ(a.ExposureSteps, 994u) << c.type;
    }
}

TEST(CheckPeriod, OlderTypesKeepTheExposureFiveStepsInsideThePeriod)
{
    auto cam = MakeCamera({.type = 3, .revision = 1});
    _ZR_SETTINGS& a = *cam->Active();
    a.AcqFlags &= ~ZR_ACQ_EXT_SYNC;
    a.PeriodSteps = 500;
    a.ExposureSteps = 498;
    uint32_t period = 0;
    cam->CameraCheckPeriodAndExposure(&a, period);
    EXPECT_EQ(period, 500u);
    // The limit is 500 - 5 = 495, so 498 is lowered while the period stays as it was.
    EXPECT_EQ(a.ExposureSteps, 495u);
}

TEST(RealPeriod, MeasuredExternalValuesReplaceTheBlock)
{
    auto cam = MakeCamera({.type = 19, .newDesign = 1, .cfw = 70});
    _ZR_SETTINGS& a = *cam->Active();
    a.PeriodSteps = 1000;
    a.ExposureSteps = 400;
    uint32_t p = 0, e = 0;
    a.SyncInCfg = 0;
    cam->CameraGetRealPeriodAndExposure(p, e);
    EXPECT_EQ(p, 1000u);
    EXPECT_EQ(e, 400u);
    cam->m_nMeasuredPeriod = 2000;
    cam->m_nMeasuredExposure = 300;
    // In mode 3 the measured pair is returned as it is. Mode 4 returns the rest of the period
    // instead, 2000 - 300 = 1700, and 0 when the measured width exceeds the period.
    a.SyncInCfg = 3;
    cam->CameraGetRealPeriodAndExposure(p, e);
    EXPECT_EQ(p, 2000u);
    EXPECT_EQ(e, 300u);
    a.SyncInCfg = 4;
    cam->CameraGetRealPeriodAndExposure(p, e);
    EXPECT_EQ(e, 1700u);
    cam->m_nMeasuredExposure = 2500; // wider than the period: no wrap
    cam->CameraGetRealPeriodAndExposure(p, e);
    EXPECT_EQ(e, 0u);
    a.SyncInCfg = 1;
    // The measured values are still set here, yet mode 1 on this firmware takes its period from
    // StepClocks, and mode 5 takes it from IrigSyncPeriod.
    cam->m_EnumItem.CfwVersion = 66;
    cam->CameraGetRealPeriodAndExposure(p, e);
    EXPECT_EQ(p, cam->StepClocks());
    a.SyncInCfg = 5;
    cam->m_CameraFile.IrigSyncPeriod = 777;
    cam->CameraGetRealPeriodAndExposure(p, e);
    EXPECT_EQ(p, 777u);
}

// ---- Longest and second exposure --------------------------------------------------------------

TEST(MaxExposure, TwRatesByFrameRate)
{
    struct Case {
        uint32_t periodNs, video;
        int maxNs;
    };
    // Each result is a base time less 17000 ns, with an upper cap at the slow rates. The base is
    // not always the period: 5000000 ns gives 4000000 - 17000, and 400000 ns gives 500000 - 17000,
    // which is longer than the period itself.
    const Case kCases[] = {
        {1000000, 0, 983000},     // 1000 fps
        {100000000, 0, 32763000}, // 10 fps: 40 000 000 - 17 000 capped
        {100000000, 1, 32763000}, // 33 333 333 - 17 000 capped
        {20000000, 0, 16653000},  // 50 fps: 20 000 000 - 17 000 capped
        {5000000, 0, 3983000},    // 200 fps
        {400000, 0, 483000},      // 2500 fps
        {0, 0, 483000},           // no period: the fastest row, no division by zero
    };
    for (const Case& c : kCases) {
        auto cam = MakeCamera({.type = 16});
        _ZR_SETTINGS s = Defaults(*cam);
        s.PeriodNs = c.periodNs;
        // With the steps at 0 as well, the last row has no period in either unit.
        s.PeriodSteps = 0;
        s.VideoMode = c.video;
        EXPECT_EQ(cam->ComputeMaxExposure(&s), c.maxNs) << c.periodNs;
    }
}

TEST(MaxExposure, MarginsOfTheOtherFamilies)
{
    struct Case {
        CamRecipe recipe;
        uint32_t sensorModel;
        int margin;
    };
    const Case kCases[] = {
        {{.type = 19, .newDesign = 1}, 0, 3000},
        {{.type = 19, .newDesign = 1}, 8, 2000},
        {{.type = 12}, 0, 2000},
        {{.type = 4, .revision = 1}, 0, 1000},
        {{.type = 3, .revision = 1}, 0, 3000},
    };
    for (const Case& c : kCases) {
        auto cam = MakeCamera(c.recipe);
        cam->m_EnumItem.SensorModel = c.sensorModel;
        _ZR_SETTINGS s = Defaults(*cam);
        // Two exposures would take off more than the margin, so the flag is cleared to leave the
        // margin as the only difference.
        s.AcqFlags &= ~ZR_ACQ_TWO_EXP;
        s.PeriodNs = 1000000;
        EXPECT_EQ(cam->ComputeMaxExposure(&s), 1000000 - c.margin) << c.recipe.type;
    }
    // A very short period gives a negative limit, not a wrapped one.
    auto cam = MakeCamera({.type = 19, .newDesign = 1});
    _ZR_SETTINGS s = Defaults(*cam);
    s.PeriodNs = 1000;
    // 1000 - 3000 is -2000, so callers must treat the result as signed; as an unsigned number it
    // would read as 4294965296.
    EXPECT_EQ(cam->ComputeMaxExposure(&s), -2000);
}

TEST(MaxExposure, TwoExposuresSubtractTheSecondOne)
{
    auto cam = MakeCamera({.type = 19, .newDesign = 1});
    cam->m_CameraFile.SensorClock = 100000000;
    cam->m_CameraFile.ExtraRows = 2;
    cam->SetSensorRegWord(4, 10);
    cam->SetSensorRegWord(18, 20);
    cam->SetSensorRegWord(28, 30);
    cam->SetSensorRegWord(29, 50);
    _ZR_SETTINGS s = Defaults(*cam);
    Region(s, 256, 100);
    s.AcqFlags |= ZR_ACQ_TWO_EXP;
    s.PeriodNs = 10000000;
    // Kb: R2 = rows / 2 = 50; second = 10 x 1000 x 52 / 100 = 5200 ns.
    EXPECT_EQ(cam->ComputeSecondExposure(&s), 5200u);
    // Two exposures cost another 1000 ns on top of the usual margin of 3000 and the second
    // exposure of 5200, which leaves 9990800 ns.
    EXPECT_EQ(cam->ComputeMaxExposure(&s), 10000000 - 3000 - 1000 - 5200);
}

TEST(Overlap, ReadOutAndExposureThatDoNotFitAPeriod)
{
    auto cam = MakeCamera({.type = 3, .revision = 1});
    _ZR_SETTINGS& a = *cam->Active();
    a.AcqFlags &= ~ZR_ACQ_TWO_EXP;
    // Binning and Plus are cleared so that the rows read are simply the region's height plus the
    // extra rows, as computed below.
    a.Binning = 0;
    a.Plus = 0;
    const uint32_t rows = a.RoiHeight + cam->m_CameraFile.ExtraRows;
    const uint32_t ro = ComputeReadOutSteps(rows, cam->m_CameraFile.RowClocks, cam->StepClocks());
    a.ExposureSteps = 100;
    a.PeriodSteps = ro + 100;
    // An exact fit is not an overlap; one step less is. Testing both sides pins the comparison at
    // read-out plus exposure.
    EXPECT_EQ(cam->IsOverlapMode(), 0);
    a.PeriodSteps = ro + 99;
    EXPECT_EQ(cam->IsOverlapMode(), 1);
    a.AcqFlags |= ZR_ACQ_TWO_EXP;
    // With two exposures the read-out counts twice but ExposureSteps only once, so the limit moves
    // to 2 x ro + 100.
    a.PeriodSteps = 2 * ro + 100;
    EXPECT_EQ(cam->IsOverlapMode(), 0);
    a.PeriodSteps = 2 * ro + 99;
    EXPECT_EQ(cam->IsOverlapMode(), 1);
}

} // namespace
