// Frame-rate descriptor tables, the shortest-period table choice and the register value
// encoders of the settings write: pure functions, driven by tables of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "PeriodCalc.h"
#include "Rates.h"

namespace {

// ---- Descriptor tables ----------------------------------------------------------------------

struct TableShape {
    // Address of the table pointer rather than a copy of it, so the pointer is read when the test
    // runs and not while kShapes is being built. The order in which source files initialise their
    // globals then has no effect on the rows.
    const _FRQ_DESCR* const* table;
    const char* name;
    // Counts the real pairs only. The closing {0, 0} pair is not included, so it sits at index
    // pairs, and the last real pair at pairs - 1.
    size_t pairs;
    int32_t last;
};
// ZR_FRQ_TABLES applies this macro to each table it lists. The macro's name argument is used
// twice, as an address and as the text that FrqTableName must return, so the two cannot drift
// apart. The step argument is accepted because the list supplies it, but no check here uses it.
#define SHAPE_ROW(name, pairs, last, step) {&name, #name, pairs, last},
const TableShape kShapes[] = {ZR_FRQ_TABLES(SHAPE_ROW)};
#undef SHAPE_ROW

// Checks the shape that the lookups depend on: a search from the front finds the smallest
// sufficient row count only if rows rise strictly, and it stops after the last pair only if a {0,
// 0} pair closes the table.
TEST(FrqTables, EveryTableHasItsPairCountAscendingRowsAndAClosingPair)
{
    // A fixed number, so adding a table to the list or dropping one fails here until the count is
    // changed on purpose.
    ASSERT_EQ(std::size(kShapes), 54u);
    for (const TableShape& s : kShapes) {
        const _FRQ_DESCR* t = *s.table;
        // Fatal on purpose: the checks below dereference t, and a null pointer would crash the run
        // instead of reporting the table's name. The price is that the tables after it go
        // unchecked in that run.
        ASSERT_NE(t, nullptr) << s.name;
        EXPECT_EQ(FrqTableLength(t), s.pairs) << s.name;
        // The indexes come from the listed pair count, not from the measured length, so every
        // listed count must be at least 1 and the array must hold one entry more than that count.
        EXPECT_EQ(t[s.pairs - 1].Rows, s.last) << s.name;
        EXPECT_EQ(t[s.pairs].Rows, 0) << s.name;
        EXPECT_EQ(t[s.pairs].Fps, 0) << s.name;
        EXPECT_STREQ(FrqTableName(t), s.name);
        for (size_t i = 0; i < s.pairs; ++i) {
            EXPECT_GT(t[i].Rows, 0) << s.name << " pair " << i;
            EXPECT_GT(t[i].Fps, 0) << s.name << " pair " << i;
            if (i) {
                // Rows must rise strictly, because the second of two equal row counts could never
                // be chosen. Rates may repeat, since neighbouring row counts can share one rate.
                EXPECT_GT(t[i].Rows, t[i - 1].Rows) << s.name << " pair " << i;
                EXPECT_LE(t[i].Fps, t[i - 1].Fps) << s.name << " pair " << i << ": more rows never read faster";
            }
        }
    }
}

// Pins single pairs by value, which the shape test cannot do: a mistyped rate that still falls in
// order would pass there. Pairs near the end are counted from the back, so these rows need no
// knowledge of the table length.
TEST(FrqTables, PublishedPairsAreKept)
{
    struct Pair {
        const _FRQ_DESCR* table;
        size_t index; // from the front, or from the back when fromEnd
        bool fromEnd;
        int32_t rows, fps;
    };
    const Pair kPairs[] = {
        {g_afdKb_S5, 0, false, 8, 385000},   {g_afdKb_S5, 1, false, 12, 300000}, {g_afdKb_S5, 2, false, 16, 260000},
        {g_afdKb_S5, 0, true, 1024, 7000},   {g_afdZRaB, 0, false, 8, 78000},    {g_afdZRaB, 1, false, 16, 39500},
        {g_afdZRaB, 0, true, 1024, 625},     {g_afdKc_S1, 0, true, 1728, 325},   {g_afdKd_Ex, 0, false, 32, 63335},
        {g_afdKd_Ex, 0, true, 1504, 10000},
    };
    for (const Pair& p : kPairs) {
        const size_t n = FrqTableLength(p.table);
        // Counting from the back, index 0 is the last real pair: with n pairs it is n - 1, and the
        // closing pair at n is never reached.
        const _FRQ_DESCR& got = p.table[p.fromEnd ? n - 1 - p.index : p.index];
        EXPECT_EQ(got.Rows, p.rows) << FrqTableName(p.table);
        EXPECT_EQ(got.Fps, p.fps) << FrqTableName(p.table);
    }
}

TEST(FrqTables, LookUpTakesTheFirstRowCountNotBelowTheRequest)
{
    struct Case {
        const _FRQ_DESCR* table;
        int rows;
        int fps;
    };
    // Requests on a listed row count, between two of them, below the first and past the last. For
    // example 13 rows skips the 12-row pair, which is too small, and takes the 16-row rate of
    // 260000. A null table yields rate 0 like a request past the end.
    const Case kCases[] = {
        {g_afdZRaB, 9, 39500},    // between 8 and 16: the 16-row rate
        {g_afdZRaB, 8, 78000},    {g_afdZRaB, 1, 78000},    {g_afdZRaB, 0, 78000},
        {g_afdKb_S5, 1024, 7000}, {g_afdKb_S5, 1025, 0},    // past the last row: rate 0
        {g_afdKb_S5, 13, 260000}, {g_afdKc_S1, 1728, 325},  {g_afdKd_Ex, 1504, 10000},
        {nullptr, 10, 0},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(FindMaxRate(c.table, c.rows), c.fps) << FrqTableName(c.table) << " rows " << c.rows;
    // A table without a closing pair would run past its end; every table here has one.
    const _FRQ_DESCR closed[] = {{4, 100}, {0, 0}};
    // 4 rows are too few for 5 and the next pair has Rows 0, so the search ends there with rate 0.
    EXPECT_EQ(FindMaxRate(closed, 5), 0);
}

TEST(FrqTables, QfRateFormula)
{
    // Type 14 at 640 x 480: a = 80, b = 240 -> 2553 -> 2550.
    EXPECT_EQ(FindMaxRatesHG(80, 240), 2550);
    // With both inputs 0 the denominator is the constant 7467. The quotient 133922.59 is cut to
    // 133922 and then down to a whole ten, 133920; rounding to tens before the cut could give
    // another result.
    EXPECT_EQ(FindMaxRatesHG(0, 0), TruncI32(1e9 / 7467) / 10 * 10);
    // A non-positive denominator gives rate 0 instead of a division by zero.
    EXPECT_EQ(FindMaxRatesHG(-17, 1000000), 0);
}

TEST(FrqTables, RateToPeriod)
{
    EXPECT_EQ(RateToPeriodNs(7000, 1), 142857u);
    EXPECT_EQ(RateToPeriodNs(3500, 1), 285714u);
    // Rounded to the nearest nanosecond: 1e9 / 2550 is 392156.86 and gives 392157, while 1e9 /
    // 3500 is 285714.29 and gives 285714. The second argument does not scale a normal period.
    EXPECT_EQ(RateToPeriodNs(2550, 10), 392157u);
    // For a rate of 0 or below the second argument itself comes back, so there is no division by
    // zero. Rate 0 is a real input: the lookups above return it when a request has no rate.
    EXPECT_EQ(RateToPeriodNs(0, 1), 1u);
    EXPECT_EQ(RateToPeriodNs(0, 10), 10u);
    EXPECT_EQ(RateToPeriodNs(-5, 10), 10u);
}

TEST(FrqTables, FixedPeriodsOfType21)
{
    struct Case {
        int nd;
        uint32_t index;
        uint32_t period;
    };
    // The two values of nd have lists of different length: index 10 is the last with a period for
    // 0, index 8 for 1. Later indexes give 0 and must not read past the list; 0xFFFFFFFF stands
    // for an index that wrapped below 0.
    const Case kCases[] = {
        {0, 0, 833333}, {0, 1, 434782}, {0, 10, 50000}, {0, 11, 0},
        {1, 0, 666666}, {1, 8, 50000},  {1, 9, 0},      // the 512 x 512 region has no period
        {1, 11, 0},     {1, 0xFFFFFFFF, 0},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(KdFixedPeriod(c.nd, c.index), c.period) << c.nd << " " << c.index;
}

// ---- Table choice ---------------------------------------------------------------------------

TEST(FrqTables, TableChoiceByTypeClockAndMode)
{
    struct Case {
        // Filled by position, so the order of the values must match the member order of
        // FrqSelectInputs; a member inserted in the middle would shift the meaning of each later
        // value without a compile error.
        FrqSelectInputs in;
        const char* table; // "" for the formula
    };
    // Type, SubModel, Revision, NewDesign, ClockHz, CalMode, Option, Cfw, Cfw2, ClockSpeed,
    // ClockChoice, Light, MiscCaps
    const Case kCases[] = {
        {{1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdZRaB"},
        {{1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdZRaC"},
        {{1, 0, 3, 0, 90000000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdZRaD90"},
        {{1, 0, 3, 0, 85000000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdZRaD85"},
        {{1, 0, 3, 0, 80000000, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
        {{2, 0, 1, 0, 90000000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdZRb"},
        {{2, 0, 1, 0, 91000000, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
        {{4, 0, 1, 0, 50000000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdZRd"},
        {{5, 0, 1, 0, 77500000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdZRe"},
        {{6, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdJa"},
        {{7, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
        {{8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdJc"},
        {{9, 1, 1, 1, 150000001, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdKa_S2"},
        {{9, 2, 1, 1, 150000000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdKb_S1"},
        {{9, 1, 1, 1, 115000000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdKa_S1"},
        {{9, 0, 1, 1, 90000000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdKa_CL"},
        {{10, 0, 1, 0, 240000000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdKb"},
        {{10, 0, 1, 1, 240000000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdKb_S5"},
        {{28, 0, 1, 1, 230000000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdKb_S4"},
        {{28, 0, 1, 1, 185714286, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdKb_S3"},
        {{28, 0, 1, 1, 157142857, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdKb_S2"},
        {{28, 0, 1, 1, 135000000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdKb_S1"},
        {{11, 0, 1, 1, 0, 0, 0, 0, 124, 0, 0, 0, 0}, "g_afdKcU1"},
        {{11, 0, 1, 1, 0, 0, 0, 0, 123, 0, 0, 0, 0}, ""},
        {{11, 1, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0}, "g_afdKc_H3"}, // choice 0, no calibration
        {{11, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0}, "g_afdKc_S3"},
        {{11, 1, 1, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0}, "g_afdKc_H2"},
        {{11, 0, 1, 1, 0, 0, 1, 0, 0, 2, 1, 0, 0}, "g_afdKc_S3"},
        {{11, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0}, "g_afdKc_S1"},
        {{18, 3, 1, 1, 100000001, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdPb_S3"},
        {{18, 3, 1, 1, 65000001, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdPb_S2"},
        {{18, 4, 1, 1, 65000000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdPb_S1"},
        {{18, 0, 1, 1, 64999999, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdPaL"},
        {{18, 2, 1, 1, 65000000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdKa_CL"},
        {{18, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, "g_afdPaL"},
        {{18, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
        {{19, 0, 1, 1, 150000001, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdPb_S4"},
        {{19, 0, 1, 1, 128571428, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdPb_S3"},
        {{19, 0, 1, 1, 90000000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdPb_S2"},
        {{19, 0, 1, 1, 65000000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdPb_S1"},
        {{19, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, "g_afdPb_S2"},
        {{19, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdPb_S3"},
        {{20, 0, 1, 0, 200000000, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
        {{20, 0, 1, 1, 200000000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdPc_S2"},
        {{29, 0, 1, 1, 180000000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdKc_H3"},
        {{29, 1, 1, 1, 100000000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdPc_S1"},
        {{21, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdKd_3"},
        {{21, 0, 1, 0, 0, 0, 0, 101, 0, 0, 0, 0, 0}, "g_afdKd_2"},
        {{21, 0, 1, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0}, "g_afdKd_1"},
        {{22, 0, 1, 1, 185714286, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdKe_S3"},
        {{24, 0, 1, 1, 157142857, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdKf_S2"},
        {{24, 0, 1, 1, 127272727, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdKf_S1"},
        {{22, 0, 1, 1, 240000000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdKb_S5"},
        {{22, 0, 1, 1, 185714286, 1, 0, 0, 0, 0, 0, 0, 0}, "g_afdKb_S3"}, // calibration mode: Kb rows
        {{23, 0, 1, 1, 100000001, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdPe_3"},
        {{23, 0, 1, 1, 90000000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdPe_2"},
        {{23, 0, 1, 1, 90000000, 1, 0, 0, 0, 0, 0, 0, 0}, "g_afdPb_S2"},
        {{25, 0, 1, 1, 45000000, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdPf_1"},
        {{25, 2, 1, 1, 45000000, 0, 0, 0, 0, 0, 0, 0, 1u << 13}, "g_afdiPf_S2"},
        {{25, 1, 1, 1, 45000000, 0, 0, 0, 0, 0, 0, 0, 1u << 13}, "g_afdiPf_S1"},
        {{26, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
        {{27, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
        {{30, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdUh_S1"},
        {{31, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdUe"},
        {{32, 0, 1, 1, 200000001, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdKb_S4"},
        {{32, 0, 1, 1, 128571428, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdKf_S1"},
        {{32, 2, 1, 1, 128571428, 0, 0, 0, 0, 0, 0, 0, 0}, "g_afdKb_S1"},
        {{32, 0, 1, 1, 128571428, 1, 0, 0, 0, 0, 0, 0, 0}, "g_afdKb_S1"},
        {{13, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
    };
    // The message shows only type, submodel and clock. Cases that differ in another input, such as
    // CalMode or Cfw, have to be told apart by the expected table name.
    for (const Case& c : kCases)
        EXPECT_STREQ(FrqTableName(SelectFrqTable(c.in)), c.table)
            << "type " << c.in.Type << " sv " << c.in.SubModel << " clock " << c.in.ClockHz;
}

// ---- Encoders -------------------------------------------------------------------------------

TEST(Encoders, AutoExposureBandAndSpeedCodes)
{
    struct Band {
        uint32_t target, lo, mid, hi;
    };
    // The band reaches 8 to either side and is held within 0 to 255. Target 250 gives 242 and,
    // instead of 258, 255. A target above 255 is limited first: 300 becomes 255, so its lower edge
    // is 247 and not 292.
    const Band kBands[] = {{5, 0, 5, 13}, {250, 242, 250, 255}, {8, 0, 8, 16}, {247, 239, 247, 255},
                           {248, 240, 248, 255}, {70, 62, 70, 78}, {300, 247, 255, 255}};
    for (const Band& b : kBands)
        EXPECT_EQ(AeTargetBand(b.target), b.lo | (b.mid << 8) | (b.hi << 16)) << b.target;
    // The codes fall by 16 per step, 126 - 16 * i, down to 14 at index 7. Index 8 repeats 14,
    // since another step would go below zero and wrap.
    const uint32_t kCodes[] = {126, 110, 94, 78, 62, 46, 30, 14, 14};
    for (uint32_t i = 0; i < std::size(kCodes); ++i)
        EXPECT_EQ(AeSpeedCode(i), kCodes[i]) << i;
}

TEST(Encoders, MotionTriggerControlWord)
{
    struct Case {
        uint32_t cfg, threshold, word;
    };
    // The threshold is scaled by 1024 / 100 and cut, so 1 becomes 10 and 50 becomes 512. Modes 1
    // to 4 shift it left by 4 and put 0, 4, 8 or 12 in the low bits; mode 4 also sets bit 16.
    const Case kCases[] = {
        {4, 100, (1024u << 4) | 0x1000Cu},
        {1, 100, 1024u << 4},
        {2, 1, (10u << 4) + 4},
        {3, 50, (512u << 4) + 8},
        {0, 100, 1024},        // other modes: unshifted
        {5, 100, 1024},
        // The allowed maximum 400 scales to 4096, which shifted would be bit 16 (motion
        // detection): it is held at 0xFFF so modes 1-3 stay what they are.
        {1, 400, 0xFFF0u},
        {2, 400, 0xFFF4u},
        {4, 400, 0xFFF0u | 0x1000Cu},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(MtControlWord(c.cfg, c.threshold), c.word) << c.cfg << " " << c.threshold;
        if (c.cfg >= 1 && c.cfg <= 3) {
            EXPECT_EQ(MtControlWord(c.cfg, c.threshold) & 0x10000u, 0u);
        }
    }
}

TEST(Encoders, MeasurementWindowWords)
{
    EXPECT_EQ(WindowStartWord(32, 16), 16u * 4096 + 32);
    // The end is inclusive: column 32 + 64 - 1 = 95 and row 16 + 32 - 1 = 47, with the row in the
    // bits from 12 up.
    EXPECT_EQ(WindowEndWordOld(32, 16, 64, 32), 47u * 4096 + 95);
    EXPECT_EQ(WindowEndWordOld(0, 0, 0, 0), 0u) << "an empty window ends where it starts";
    EXPECT_EQ(WindowSizeWordNew(64, 32, 0), 16384u + 8);
    EXPECT_EQ(WindowSizeWordNew(64, 32, 1), 12288u + 8);
    EXPECT_EQ(WindowSizeWordNew(64, 4, 1), 8u) << "the arming row part never goes below 0";
    EXPECT_EQ(WindowSizeWordNew(64, 9, 0), 4096u + 8) << "low 12 bits of the row part cleared";
}

TEST(Encoders, ResizerWords)
{
    struct Case {
        uint32_t w, h, r688, r692, r696, r700;
    };
    // The scale words are 0x7FE00 divided by the side less one, cut to a whole number: 523776 /
    // 1919 gives 272 and 523776 / 1079 gives 485. Dividing by 1080 would give 484, so this row
    // catches a lost "- 1".
    const Case kCases[] = {
        {1920, 1080, 1920, 1079, 272, 485},
        {2, 2, 2, 1, 0x7FE00, 0x7FE00},
        // Sides below 2 have no scale: unit divisor, no wrapped "- 1".
        {1, 1, 1, 0, 0x7FE00, 0x7FE00},
        {0, 0, 0, 0, 0x7FE00, 0x7FE00},
    };
    for (const Case& c : kCases) {
        uint32_t w[4] = {};
        ResizeRegisterWords(c.w, c.h, w);
        EXPECT_EQ(w[0], c.r688) << c.w;
        EXPECT_EQ(w[1], c.r692) << c.h;
        EXPECT_EQ(w[2], c.r696) << c.w;
        EXPECT_EQ(w[3], c.r700) << c.h;
    }
}

TEST(Encoders, IrigSyncWords)
{
    // 100 MHz with 100 clocks per step: one step is 1 us.
    IrigSyncWords a = ComputeIrigSync(100000000, 100, 1000, 0, 0);
    EXPECT_EQ(a.Fps, 1000u);
    // The sync period is the frame period less a margin of 20000 / Fps, here 1000 - 20. Setting
    // the fourth argument halves the margin, which gives the 990 below.
    EXPECT_EQ(a.SyncPeriod, 980u);
    EXPECT_EQ(a.Fixed, uint64_t{980} << 32);
    EXPECT_EQ(a.Correction, 25u);
    IrigSyncWords k = ComputeIrigSync(100000000, 100, 1000, 0, 1);
    EXPECT_EQ(k.Correction, 37u);
    IrigSyncWords d = ComputeIrigSync(100000000, 100, 1000, 1, 0);
    EXPECT_EQ(d.SyncPeriod, 990u);
    // 9.8 steps: the fraction goes into the low word.
    IrigSyncWords f = ComputeIrigSync(100000000, 100, 10, 0, 0);
    EXPECT_EQ(f.Fps, 100000u);
    // The margin is 20000 / 100000 = 0.2, leaving 9.8. SyncPeriod rounds this to 10, so only
    // Fixed, with 32 fraction bits, carries the exact value.
    EXPECT_EQ(f.SyncPeriod, 10u);
    EXPECT_EQ(f.Fixed, static_cast<uint64_t>(std::ldexp(9.8, 32)));
    // A period above 2 s: 1 frame per second instead of a division by zero.
    IrigSyncWords slow = ComputeIrigSync(100000000, 100, 3000000, 0, 0);
    EXPECT_EQ(slow.Fps, 1u);
    // The margin follows the limited rate of 1, so it is 20000 and not a share of the 3000000
    // steps.
    EXPECT_EQ(slow.SyncPeriod, 3000000u - 20000u);
    // Steps of 100 us: the sync period would be negative; it is held at 0.
    IrigSyncWords neg = ComputeIrigSync(1000000, 100, 10, 0, 0);
    // The third argument counts steps, not microseconds: 10 steps of 100 us last 1000 us, hence
    // 1000 frames per second. The margin of 20 is then larger than the 10 steps.
    EXPECT_EQ(neg.Fps, 1000u);
    EXPECT_EQ(neg.SyncPeriod, 0u);
    EXPECT_EQ(neg.Fixed, 0u);
    EXPECT_EQ(neg.Correction, 12u);
}

TEST(Encoders, OlderDacCodesAndBayerOffset)
{
    // The value is a 10-bit code shifted left by 2, below a selector of first argument + 1 in the
    // bits from 12 up. Full scale would compute to 1024, which shifted is 0x1000 and would spill
    // into the selector, so the code stops at 1023.
    EXPECT_EQ(OldDacCode(0, 1024, 1024), 0x1000u | 0xFFCu) << "at full scale";
    EXPECT_EQ(OldDacCode(0, 5000, 1024), 0x1000u | 0xFFCu) << "above full scale";
    EXPECT_EQ(OldDacCode(2, 512, 1024), 0x3000u | (512u << 2));
    EXPECT_EQ(OldDacCode(1, 100, 2048), 0x2000u | (50u << 2));
    EXPECT_EQ(OldDacCode(7, 1, 0), 0x8000u | 0xFFCu) << "a zero full scale gives the top code, no division";

    struct Bayer {
        uint32_t p, plus, x, y, out;
    };
    // Only the parity of x and y counts: from code 0 an odd x gives 2, an odd y gives 1 and both
    // give 3, while y = 2 changes nothing.
    const Bayer kCases[] = {{0, 0, 1, 1, 3}, {2, 1, 0, 2, 3}, {1, 0, 0, 0, 1}, {0, 0, 0, 1, 1},
                            {0, 0, 1, 0, 2}, {3, 1, 0, 1, 3}, {3, 0xFFFFFFFF, 1, 5, 1}};
    for (const Bayer& b : kCases)
        EXPECT_EQ(CorrectBayerOffsetCode(b.p, b.plus, b.x, b.y), b.out) << b.p << " " << b.plus << " " << b.x
                                                                        << " " << b.y;
}

TEST(Encoders, SwitchableClockTables)
{
    // Sensor variant 1: 90, 128, 176 MHz; others 90, 150, 200 MHz (200 MHz x mul / div).
    const uint32_t kVar1[3] = {90, 128, 176}, kOther[3] = {90, 150, 200};
    const uint32_t kOff1[3] = {0, 100, 10}, kOffO[3] = {0, 30, 60};
    for (uint32_t cs = 0; cs < 3; ++cs) {
        const KcClockRow& a = KcClock(1, cs);
        const KcClockRow& b = KcClock(0, cs);
        // Integer arithmetic, so the multiplication has to come before the division; Mul / Div on
        // its own would be cut to a whole number.
        EXPECT_EQ(200 * a.Mul / a.Div, kVar1[cs]);
        EXPECT_EQ(200 * b.Mul / b.Div, kOther[cs]);
        EXPECT_EQ(a.ExpOffset, kOff1[cs]);
        EXPECT_EQ(b.ExpOffset, kOffO[cs]);
    }
    // Compares addresses, not contents: a speed index out of range must return the very row of
    // index 0, by reference to the stored table.
    EXPECT_EQ(&KcClock(0, 7), &KcClock(0, 0));
    EXPECT_EQ(KcBkgGain(0), 1077u);
    EXPECT_EQ(KcBkgGain(1), 1137u);
    EXPECT_EQ(KcBkgGain(2), 1237u);
}

} // namespace
