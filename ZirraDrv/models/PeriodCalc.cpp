// Frame-rate descriptor tables, the shortest-period table choice and the register value
// encoders of the settings write (see PeriodCalc.h).
#include "PeriodCalc.h"

#include "Rates.h"

#include <array>
#include <cmath>
#include <limits>

namespace {

// ---------------------------------------------------------------------------
// Table generation
//
// Each table lists the sensor rows read out (ascending) with the whole frames per second
// the camera reaches for them. The rows follow the camera's row grid: the last row count
// and every step below it, plus finer half steps at the small end where a table has more
// pairs than the grid. The rates follow the read-out time of the rows plus a fixed
// overhead of some rows, from the table's full-height rate; the camera's own published
// pairs are set over the generated ones.
// ---------------------------------------------------------------------------

struct FrqFix {
    // Slots of the fix array that a table leaves out are zero, so Rows 0 marks an unused slot and
    // cannot name a row count.
    int32_t Rows, Fps;
};

// Builds exactly N pairs plus the closing pair at compile time. With last 1024, step 8 and N 130,
// the grid gives the 128 pairs from 8 to 1024 and the two extra pairs are 12 and 20 rows. With N
// 127 the 8-row pair is dropped and the table starts at 16.
template <size_t N>
constexpr std::array<_FRQ_DESCR, N + 1> MakeFrq(int32_t last, int32_t step, int32_t lastFps, int32_t overhead,
                                                std::array<FrqFix, 4> fixes = {})
{
    std::array<_FRQ_DESCR, N + 1> t{};
    // The division drops a remainder, which moves the bottom of the grid up: 1128 / 16 gives 70
    // pairs, and the smallest is 1128 - 69 x 16 = 24 rows.
    const int32_t grid = last / step;
    size_t n = 0;
    // Grid rows from the bottom, dropping the smallest when the table is shorter.
    const int32_t gridUsed = grid > static_cast<int32_t>(N) ? static_cast<int32_t>(N) : grid;
    const int32_t extra = static_cast<int32_t>(N) - gridUsed;
    for (int32_t k = gridUsed - 1; k >= 0; --k)
        t[n++].Rows = last - k * step;
    // Half steps between the smallest grid rows.
    for (int32_t e = 0; e < extra; ++e)
        t[n++].Rows = t[0].Rows + step / 2 + e * step;
    // Insertion sort on rows.
    for (size_t i = 1; i < n; ++i)
        for (size_t j = i; j > 0 && t[j - 1].Rows > t[j].Rows; --j) {
            // The half steps were appended behind the grid rows. FindMaxRate takes the first
            // sufficient pair, so the rows must end up ascending.
            const _FRQ_DESCR tmp = t[j - 1];
            t[j - 1] = t[j];
            t[j] = tmp;
        }
    // Half the divisor is added to round to the nearest whole rate, and the last row count gives
    // exactly lastFps. For g_afdZRb, 2000 x (512 + 4) = 1032000, so 8 rows give (1032000 + 6) / 12
    // = 86000.
    for (size_t i = 0; i < n; ++i)
        t[i].Fps = static_cast<int32_t>((int64_t{lastFps} * (last + overhead) + (t[i].Rows + overhead) / 2) /
                                        (t[i].Rows + overhead));
    // Has to follow the rate loop, which would otherwise overwrite the fixes. In g_afdKb_S5 the
    // generated 303333 for 8 rows becomes 385000. A fix for a row count that the table does not
    // hold changes nothing.
    for (const FrqFix& f : fixes)
        for (size_t i = 0; i < n; ++i)
            if (f.Rows != 0 && t[i].Rows == f.Rows)
                t[i].Fps = f.Fps;
    // The look-ups get no length and rely on this pair to stop.
    t[N] = {0, 0};
    return t;
}

// Full-height rate and row overhead of each table; the published pairs where known.
constexpr auto kTbl_g_afdZRaB = MakeFrq<128>(1024, 8, 625, 1, {{{8, 78000}, {16, 39500}}});
constexpr auto kTbl_g_afdZRaC = MakeFrq<128>(1024, 8, 1000, 2);
constexpr auto kTbl_g_afdZRaD90 = MakeFrq<128>(1024, 8, 1000, 4);
constexpr auto kTbl_g_afdZRaD85 = MakeFrq<128>(1024, 8, 950, 4);
constexpr auto kTbl_g_afdZRb = MakeFrq<64>(512, 8, 2000, 4);
constexpr auto kTbl_g_afdZRc = MakeFrq<128>(1024, 8, 1000, 4);
constexpr auto kTbl_g_afdZRe = MakeFrq<128>(1024, 8, 850, 4);
constexpr auto kTbl_g_afdZRd = MakeFrq<109>(1728, 16, 500, 8);
constexpr auto kTbl_g_afdJa = MakeFrq<129>(1024, 8, 1000, 8);
constexpr auto kTbl_g_afdJc = MakeFrq<109>(1728, 16, 500, 8);
constexpr auto kTbl_g_afdKa_S1 = MakeFrq<128>(1024, 8, 1000, 8);
constexpr auto kTbl_g_afdKa_S2 = MakeFrq<128>(1024, 8, 1900, 8);
constexpr auto kTbl_g_afdKa_CL = MakeFrq<129>(1024, 8, 1000, 8);
constexpr auto kTbl_g_afdKb = MakeFrq<130>(1024, 8, 2000, 16);
constexpr auto kTbl_g_afdKb_S1 = MakeFrq<128>(1024, 8, 3000, 16);
constexpr auto kTbl_g_afdKb_S2 = MakeFrq<128>(1024, 8, 4000, 16);
constexpr auto kTbl_g_afdKb_S3 = MakeFrq<127>(1024, 8, 5000, 16);
constexpr auto kTbl_g_afdKb_S4 = MakeFrq<130>(1024, 8, 6000, 16);
constexpr auto kTbl_g_afdKb_S5 = MakeFrq<130>(1024, 8, 7000, 16, {{{8, 385000}, {12, 300000}, {16, 260000}, {1024, 7000}}});
constexpr auto kTbl_g_afdKcU1 = MakeFrq<218>(1728, 8, 400, 16);
constexpr auto kTbl_g_afdKc_S1 = MakeFrq<217>(1728, 8, 325, 16, {{{1728, 325}}});
constexpr auto kTbl_g_afdKc_S2 = MakeFrq<217>(1728, 8, 500, 16);
constexpr auto kTbl_g_afdKc_S3 = MakeFrq<217>(1728, 8, 650, 16);
constexpr auto kTbl_g_afdKc_H2 = MakeFrq<217>(1728, 8, 450, 16);
constexpr auto kTbl_g_afdKc_H3 = MakeFrq<217>(1728, 8, 600, 16);
constexpr auto kTbl_g_afdPaL = MakeFrq<128>(1024, 8, 500, 8);
constexpr auto kTbl_g_afdPb_S1 = MakeFrq<128>(1024, 8, 1000, 16);
constexpr auto kTbl_g_afdPb_S2 = MakeFrq<128>(1024, 8, 1300, 16);
constexpr auto kTbl_g_afdPb_S3 = MakeFrq<130>(1024, 8, 2000, 16);
constexpr auto kTbl_g_afdPb_S4 = MakeFrq<130>(1024, 8, 3000, 16);
constexpr auto kTbl_g_afdPc_S1 = MakeFrq<217>(1728, 8, 500, 16);
constexpr auto kTbl_g_afdPc_S2 = MakeFrq<217>(1728, 8, 1000, 16);
constexpr auto kTbl_g_afdKd_1 = MakeFrq<70>(1128, 16, 1000, 8);
constexpr auto kTbl_g_afdKd_2 = MakeFrq<70>(1128, 16, 1200, 8);
constexpr auto kTbl_g_afdKd_3 = MakeFrq<141>(1128, 8, 2000, 8);
// The fix moves the value at 32 from the generated 63333 to 63335. g_afdKd_Ey has the same
// parameters without fixes and keeps 63333.
constexpr auto kTbl_g_afdKd_Ex = MakeFrq<47>(1504, 32, 10000, 244, {{{32, 63335}, {1504, 10000}}});
constexpr auto kTbl_g_afdKd_Ey = MakeFrq<47>(1504, 32, 10000, 244);
constexpr auto kTbl_g_afdKe_S1 = MakeFrq<77>(600, 8, 5000, 8);
constexpr auto kTbl_g_afdKe_S2 = MakeFrq<77>(600, 8, 6000, 8);
constexpr auto kTbl_g_afdKe_S3 = MakeFrq<76>(600, 8, 7500, 8);
constexpr auto kTbl_g_afdPe_1 = MakeFrq<75>(600, 8, 2500, 8);
// Nine pairs more than the 75 grid rows: the half steps run from 12 to 76, so the spacing is 4
// rows between 8 and 80.
constexpr auto kTbl_g_afdPe_2 = MakeFrq<84>(600, 8, 3300, 8);
constexpr auto kTbl_g_afdPe_3 = MakeFrq<86>(600, 8, 5000, 8);
constexpr auto kTbl_g_afdKf_S1 = MakeFrq<97>(768, 8, 4000, 8);
constexpr auto kTbl_g_afdKf_S2 = MakeFrq<97>(768, 8, 5000, 8);
constexpr auto kTbl_g_afdKf_S3 = MakeFrq<96>(768, 8, 6000, 8);
constexpr auto kTbl_g_afdPf_1 = MakeFrq<96>(768, 8, 2000, 8);
constexpr auto kTbl_g_afdPf_2 = MakeFrq<97>(768, 8, 2600, 8);
constexpr auto kTbl_g_afdPf_3 = MakeFrq<99>(768, 8, 4000, 8);
constexpr auto kTbl_g_afdiPf_S1 = MakeFrq<96>(768, 8, 2000, 8);
constexpr auto kTbl_g_afdiPf_S2 = MakeFrq<96>(768, 8, 2600, 8);
constexpr auto kTbl_g_afdUh_S1 = MakeFrq<201>(1608, 8, 1000, 16);
constexpr auto kTbl_g_afdUe = MakeFrq<216>(864, 4, 2000, 16);
constexpr auto kTbl_g_afdKh_S1 = MakeFrq<203>(1608, 8, 1000, 16);

} // namespace

// Ties each generated table to its entry in the header list: a pair count or last row count that
// differs between the two stops the build. The pointers are const, and it is the extern
// declaration in the header that gives them external linkage.
#define ZR_FRQ_DEFINE(name, pairs, last, step)                                                  \
    static_assert(kTbl_##name.size() == (pairs) + 1, #name ": pair count");                        \
    static_assert(kTbl_##name[(pairs) - 1].Rows == (last), #name ": last row count");              \
    const _FRQ_DESCR* const name = kTbl_##name.data();
ZR_FRQ_TABLES(ZR_FRQ_DEFINE)
#undef ZR_FRQ_DEFINE

namespace {
// Holds the address of the public pointer, so a look-up dereferences Table once before it
// compares.
struct FrqName {
    const _FRQ_DESCR* const* Table;
    const char* Name;
};
#define ZR_FRQ_NAME(name, pairs, last, step) {&name, #name},
const FrqName kFrqNames[] = {ZR_FRQ_TABLES(ZR_FRQ_NAME)};
#undef ZR_FRQ_NAME
} // namespace

// Only a pair with both numbers 0 ends the count. The table must have such a pair, since nothing
// else bounds the loop.
size_t FrqTableLength(const _FRQ_DESCR* table)
{
    size_t n = 0;
    if (table)
        while (table[n].Rows != 0 || table[n].Fps != 0)
            ++n;
    return n;
}

// A row count between two pairs takes the slower rate of the larger one: 9 rows in g_afdZRb use
// the 16-row pair, 51600. Requests of 0 or fewer rows take the first pair, and requests above the
// last row count reach the closing pair and give 0.
int FindMaxRate(const _FRQ_DESCR* table, int rows)
{
    if (!table)
        return 0;
    for (size_t i = 0;; ++i) {
        const _FRQ_DESCR& p = table[i];
        if (p.Rows == 0 && p.Fps == 0)
            return 0;
        if (p.Rows == 0 || p.Rows >= rows)
            return p.Fps;
    }
}

int FindMaxRatesHG(int a, int b)
{
    // For a = 20 and b = 100 this is 600.4 x 100 + 7467 = 67507, which gives 14813 and, after the
    // cut to tens, 14810.
    const double d = (a * 16.67 + 267.0) * b + 7467.0;
    if (!(d > 0.0))
        return 0;
    const int r = TruncI32(1e9 / d);
    return r - r % 10;
}

// Compares addresses, not contents, because some tables hold equal pairs, such as g_afdJc and
// g_afdZRd. A copy of a table therefore has no name.
const char* FrqTableName(const _FRQ_DESCR* table)
{
    if (table)
        for (const FrqName& n : kFrqNames)
            if (*n.Table == table)
                return n.Name;
    return "";
}

// ---------------------------------------------------------------------------
// Fixed periods of type 21
// ---------------------------------------------------------------------------

// Rows 0-10 of three periods each; the driver only reads the third value of a row (old
// design row i, new design row i + 2), the other two repeat it.
#define ZR_KD_ROW(p) p, p, p
// Only the first 33 entries are set; the rest are 0, which KdFixedPeriod returns as "no fixed
// period".
const int32_t g_anPerKd[96] = {ZR_KD_ROW(833333), ZR_KD_ROW(434782), ZR_KD_ROW(666666), ZR_KD_ROW(476190),
                               ZR_KD_ROW(555555), ZR_KD_ROW(408163), ZR_KD_ROW(256410), ZR_KD_ROW(169491),
                               ZR_KD_ROW(149253), ZR_KD_ROW(90909),  ZR_KD_ROW(50000)};
#undef ZR_KD_ROW

uint32_t KdFixedPeriod(int newDesign, uint32_t index)
{
    // Worked out in 64 bits so that a huge index cannot wrap back into the table. Index 0 reads
    // entry 2 (833333) in the old design and entry 8 (666666) in the new one; new design index 9
    // reads entry 35, which is 0.
    const uint64_t e = uint64_t{3} * index + (newDesign ? 8u : 2u);
    if (e >= std::size(g_anPerKd))
        return 0;
    const int32_t v = g_anPerKd[e];
    return v > 0 ? static_cast<uint32_t>(v) : 0;
}

// ---------------------------------------------------------------------------
// Table choice
// ---------------------------------------------------------------------------

namespace {

// First row whose clock test passes; clock bands are "above" limits (at least limit + 1).
struct ClockBand {
    uint32_t Above; // clock > Above selects Table
    const _FRQ_DESCR* const* Table;
};

// The first band that passes wins, so bands must be listed from the highest limit down. A clock
// equal to a limit falls to the next band.
template <size_t N>
const _FRQ_DESCR* ByClock(uint32_t clock, const ClockBand (&bands)[N], const _FRQ_DESCR* otherwise)
{
    for (const ClockBand& b : bands)
        if (clock > b.Above)
            return *b.Table;
    return otherwise;
}

const _FRQ_DESCR* KbNewDesign(uint32_t clock)
{
    // 180 MHz passes 175000000 and selects g_afdKb_S3; exactly 230 MHz still selects g_afdKb_S4.
    static const ClockBand kBands[] = {
        {230000000, &g_afdKb_S5}, {200000000, &g_afdKb_S4}, {175000000, &g_afdKb_S3}, {135000000, &g_afdKb_S2}};
    return ByClock(clock, kBands, g_afdKb_S1);
}

const _FRQ_DESCR* PbByClock(uint32_t clock)
{
    static const ClockBand kBands[] = {{100000000, &g_afdPb_S3}, {65000000, &g_afdPb_S2}};
    return ByClock(clock, kBands, g_afdPb_S1);
}

} // namespace

// Null tells the caller to use the formula. It also comes back for types that have tables when the
// clock, firmware or design does not fit one.
const _FRQ_DESCR* SelectFrqTable(const FrqSelectInputs& in)
{
    const uint32_t clk = in.ClockHz, sv = in.SubModel;
    switch (in.Type) {
    case 1:
        if (in.Revision <= 1)
            return g_afdZRaB;
        if (in.Revision == 2)
            return g_afdZRaC;
        // These are exact matches, not bands: a revision 3 camera at another clock gets no table.
        return clk == 90000000 ? g_afdZRaD90 : clk == 85000000 ? g_afdZRaD85 : nullptr;
    case 2: return clk == 90000000 ? g_afdZRb : nullptr;
    case 3: return clk == 90000000 ? g_afdZRc : nullptr;
    case 4: return clk == 50000000 ? g_afdZRd : nullptr;
    case 5: return clk == 77500000 ? g_afdZRe : nullptr;
    case 6: return g_afdJa;
    case 8: return g_afdJc;
    case 9:
        if (sv == 1 || sv == 2)
            return clk >= 150000001 ? g_afdKa_S2 : clk > 115000000 ? g_afdKb_S1 : g_afdKa_S1;
        return g_afdKa_CL;
    case 10:
    case 28: return in.NewDesign ? KbNewDesign(clk) : g_afdKb;
    case 11:
        if (in.OptionWord == 0)
            return in.Cfw2Version >= 124 ? g_afdKcU1 : nullptr;
        // Must come before the ClockSpeed tests: with clock choice 0 outside calibration the S3 or
        // H3 table is used whatever the block's speed is.
        if (in.ClockChoice == 0 && in.CalMode == 0)
            return sv == 1 ? g_afdKc_H3 : g_afdKc_S3;
        if (in.ClockSpeed == 1)
            return sv == 1 ? g_afdKc_H2 : g_afdKc_S2;
        if (in.ClockSpeed == 2)
            return sv == 1 ? g_afdKc_H3 : g_afdKc_S3;
        return g_afdKc_S1;
    case 18:
        if (in.NewDesign) {
            if (sv >= 3)
                return clk >= 100000001 ? g_afdPb_S3 : clk >= 65000001 ? g_afdPb_S2 : g_afdPb_S1;
            // Exactly 65 MHz takes g_afdKa_CL here, while for sub models 3 and above it still
            // belongs to the lowest band.
            return clk < 65000000 ? g_afdPaL : g_afdKa_CL;
        }
        return in.Light ? g_afdPaL : nullptr;
    case 19:
        if (in.NewDesign)
            return clk >= 150000001 ? g_afdPb_S4 : clk > 100000000 ? g_afdPb_S3 : clk > 65000000 ? g_afdPb_S2
                                                                                                  : g_afdPb_S1;
        return in.Light ? g_afdPb_S2 : g_afdPb_S3;
    case 20:
    case 29:
        if (!in.NewDesign)
            return nullptr;
        return clk >= 180000001 ? g_afdPc_S2 : clk >= 100000001 ? g_afdKc_H3 : g_afdPc_S1;
    case 21:
        if (in.NewDesign)
            return g_afdKd_3;
        return in.CfwVersion > 100 ? g_afdKd_2 : g_afdKd_1;
    case 22:
    case 24: {
        // The g_afdKe and g_afdKf tables end at 600 and 768 rows. The calibration height of 1016
        // in Rates.cpp would run past them and FindMaxRate would give 0, so calibration uses the
        // 1024-row tables.
        if (in.CalMode)
            return KbNewDesign(clk);
        const bool ke = in.Type == 22;
        if (clk > 230000000)
            return g_afdKb_S5;
        if (clk > 200000000)
            return g_afdKb_S4;
        if (clk > 175000000)
            return ke ? g_afdKe_S3 : g_afdKf_S3;
        if (clk > 135000000)
            return ke ? g_afdKe_S2 : g_afdKf_S2;
        return ke ? g_afdKe_S1 : g_afdKf_S1;
    }
    case 23:
    case 25:
        if (in.CalMode)
            return PbByClock(clk);
        // With this capability bit the clock plays no part; only the sub model decides.
        if (in.Type == 25 && (in.MiscCaps & (1u << 13)))
            return sv == 2 ? g_afdiPf_S2 : g_afdiPf_S1;
        if (in.Type == 23)
            return clk >= 100000001 ? g_afdPe_3 : clk >= 65000001 ? g_afdPe_2 : g_afdPe_1;
        return clk >= 100000001 ? g_afdPf_3 : clk >= 65000001 ? g_afdPf_2 : g_afdPf_1;
    case 30: return g_afdUh_S1;
    case 31: return g_afdUe;
    case 32:
        if (clk > 200000000)
            return g_afdKb_S4;
        if (clk > 175000000)
            return g_afdKb_S3;
        if (clk > 135000000)
            return g_afdKb_S2;
        return (sv == 2 || in.CalMode) ? g_afdKb_S1 : g_afdKf_S1;
    default: return nullptr; // 7, 26, 27, 12-17 and unknown types: formula
    }
}

uint32_t TruncU32(double v)
{
    // Written as a negated comparison so that NaN, which fails every comparison, also lands here.
    // The limits matter because converting an out-of-range double to an integer is undefined.
    if (!(v > 0.0))
        return 0;
    if (v >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

int TruncI32(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

uint32_t RateToPeriodNs(double rate, uint32_t zeroRate)
{
    if (!(rate > 0.0))
        return zeroRate;
    // A rate of 1200 gives 833333. Very small rates are held at 0xFFFFFFFF by TruncU32.
    return TruncU32(1e9 / rate + 0.5);
}

// ---------------------------------------------------------------------------
// Type 11 clock tables
// ---------------------------------------------------------------------------

namespace {
// Row 0 is the same for both sensor variants, and SelectFrqTable likewise uses one table,
// g_afdKc_S1, for both at speed 0.
const KcClockRow kKcClock[3] = {{9, 20, 0}, {3, 4, 30}, {4, 4, 60}};   // g_anKcMul, g_anKcDiv, g_anKcEOf
const KcClockRow kKcDClock[3] = {{9, 20, 0}, {16, 25, 100}, {22, 25, 10}}; // sensor variant 1
const uint32_t kKcBkgGain[3] = {1077, 1137, 1237};
} // namespace

// The reference points into a constant table and stays valid for the whole run.
const KcClockRow& KcClock(uint32_t subModel, uint32_t clockSpeed)
{
    const uint32_t i = clockSpeed <= 2 ? clockSpeed : 0;
    return subModel == 1 ? kKcDClock[i] : kKcClock[i];
}

uint32_t KcBkgGain(uint32_t clockSpeed) { return kKcBkgGain[clockSpeed <= 2 ? clockSpeed : 0]; }

// ---------------------------------------------------------------------------
// Auto exposure and motion trigger
// ---------------------------------------------------------------------------

uint32_t AeSpeedCode(uint32_t aeSpeed)
{
    static const uint32_t kCodes[8] = {126, 110, 94, 78, 62, 46, 30, 14};
    return kCodes[aeSpeed <= 7 ? aeSpeed : 7];
}

uint32_t AeTargetBand(uint32_t target)
{
    // Without this limit the target would spill into the byte of the upper bound. Target 100 gives
    // 92, 100 and 108, packed as 0x6C645C.
    const uint32_t t = target > 255 ? 255 : target;
    const uint32_t lo = t < 8 ? 0 : t - 8;
    const uint32_t hi = t >= 248 ? 255 : t + 8;
    return lo | (t << 8) | (hi << 16);
}

uint32_t MtControlWord(uint32_t mtCfg, uint32_t threshold)
{
    const uint32_t t = static_cast<uint32_t>((uint64_t{threshold} * 1024) / 100);
    if (mtCfg < 1 || mtCfg > 4)
        return t;
    // A threshold of 100 scales to 1024 and becomes 0x4000; mode 3 then gives 0x4008 and mode 4
    // gives 0x1400C. The shift leaves bits 0-3 free for the mode.
    const uint32_t v = (t > 0xFFFu ? 0xFFFu : t) << 4;
    switch (mtCfg) {
    case 1: return v;
    case 2: return v + 4;
    case 3: return v + 8;
    default: return v | 0x1000Cu;
    }
}

// x has to stay below 4096, or it carries into the row part. Start (5, 2) gives 8197.
uint32_t WindowStartWord(uint32_t x, uint32_t y) { return static_cast<uint32_t>(uint64_t{y} * 4096 + x); }

uint32_t WindowEndWordOld(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    // The sums are 64-bit so that a large start plus size does not wrap before the final cut to 32
    // bits. A 1280 x 1024 window at the origin gives 1023 x 4096 + 1279.
    const uint64_t ey = uint64_t{y} + (h ? h : 1) - 1;
    const uint64_t ex = uint64_t{x} + (w ? w : 1) - 1;
    return static_cast<uint32_t>(ey * 4096 + ex);
}

uint32_t WindowSizeWordNew(uint32_t w, uint32_t h, int arming)
{
    // Clearing the low 12 bits counts the height in whole groups of 8 rows, and arming takes one
    // group off. 1280 x 1024 gives 524288 + 160, or 520192 + 160 when arming.
    uint64_t rows = uint64_t{h} * 512;
    if (arming)
        rows = rows > 4096 ? rows - 4096 : 0;
    return static_cast<uint32_t>((rows & ~uint64_t{0xFFF}) + w / 8);
}

// ---------------------------------------------------------------------------
// Settings-write register values
// ---------------------------------------------------------------------------

void ResizeRegisterWords(uint32_t width, uint32_t height, uint32_t words[4])
{
    words[0] = width;
    words[1] = SatSub(height, 1);
    // For 1280 x 1024 the two factors are 523776 / 1279 = 409 and 523776 / 1023 = 512.
    words[2] = 0x7FE00u / (width >= 2 ? width - 1 : 1);
    words[3] = 0x7FE00u / (height >= 2 ? height - 1 : 1);
}

IrigSyncWords ComputeIrigSync(uint32_t clockHz, uint32_t divider, uint32_t periodSteps, int type21, int ka)
{
    IrigSyncWords r{};
    const uint32_t t = Steps2NS(clockHz, divider, periodSteps);
    uint32_t f = t ? TruncU32(1e9 / t + 0.5) : 0;
    // f is a divisor below, and the register takes Fps - 1, so 0 must not pass.
    if (f == 0)
        f = 1;
    r.Fps = f;
    // At 100 MHz, divider 1 and 1000000 steps, f is 100 and x is 1000000 - 200 = 999800; type 21
    // takes off only 100. The correction for the 200 steps is 250, or 370 with ka set.
    double x = static_cast<double>(periodSteps) - static_cast<double>(type21 ? 10000 : 20000) / f;
    if (x < 0.0)
        x = 0.0;
    r.SyncPeriod = TruncU32(x + 0.5);
    // x is below 2^32, so the scaled value fits in 64 bits.
    r.Fixed = static_cast<uint64_t>(std::ldexp(x, 32));
    const uint64_t d = SatSub(periodSteps, r.SyncPeriod);
    r.Correction = static_cast<uint32_t>(d * (ka ? 185 : 125) / 100);
    return r;
}

uint32_t OldDacCode(uint32_t address, uint32_t value, uint32_t fullScale)
{
    // 1024 stands for "at or above full scale" and leads to 0xFFC below. 1650 of 3300 scales to
    // 512, so address 0 gives 0x1800.
    const uint64_t h = fullScale ? uint64_t{value} * 1024 / fullScale : 1024;
    return ((address + 1) << 12) | (h > 1023 ? 0xFFCu : static_cast<uint32_t>(h << 2));
}

uint32_t CorrectBayerOffsetCode(uint32_t p, uint32_t plus, uint32_t x, uint32_t y)
{
    // An odd row group swaps codes 0 with 1 and 2 with 3; an odd column swaps 0 with 2 and 1 with
    // 3. Code 0 at (1, 1) with plus 0 becomes 3.
    static const uint32_t kRow[4] = {1, 0, 3, 2};
    static const uint32_t kCol[4] = {2, 3, 0, 1};
    p &= 3;
    // Rows count in groups of plus + 1. The sum is 64-bit so that the largest plus cannot turn the
    // divisor into 0.
    if ((y / (uint64_t{plus} + 1)) & 1)
        p = kRow[p];
    if (x & 1)
        p = kCol[p];
    return p;
}

// ---------------------------------------------------------------------------
// Class mapping of a region
// ---------------------------------------------------------------------------

#include "Geometry.h"

ModelClass TimingClass(uint32_t type, uint32_t subModel)
{
    if (type == 9 && subModel >= 4)
        return ModelClass::None;
    return ClassifyModel(type, subModel);
}

void ClassMappedSize(const ClassMapInputs& in, uint32_t w, uint32_t h, uint32_t& rw, uint32_t& rh)
{
    // Set first, so that classes without a case return the region unchanged. w and h are copies,
    // so a caller may pass the same variables for input and output.
    rw = w;
    rh = h;
    switch (in.Class) {
    case ModelClass::KaS: KaSResizedToRealSize(w, h, rw, rh); break;
    case ModelClass::Ka: KaIndexToRealSize(in.HdRoi, rw, rh); break;
    case ModelClass::Pc: PcIndexToRealSize(in.HdRoi, rw, rh); break;
    case ModelClass::Uc:
        // Region indices 0 and 1 are mapped by size; from 2 up the index alone sets the size.
        if (in.HdRoi < 2)
            UcResizedToRealSize(w, h, rw, rh);
        else
            UcIndexToRealSize(in.HdRoi, rw, rh);
        break;
    case ModelClass::Kd: KdResizedToRealSize(in.NewDesign, in.CalMode, w, h, rw, rh); break;
    case ModelClass::Ke:
        if (in.FreeRoi)
            KeResizedToRealSize(in.HdRoi, w, h, rw, rh);
        else
            KeIndexToRealSize(in.HdRoi, in.HdZoom, rw, rh);
        break;
    case ModelClass::Kf:
        if (in.FreeRoi)
            KfResizedToRealSize(in.HdRoi, w, h, rw, rh);
        else
            KfIndexToRealSize(in.HdRoi, in.HdZoom, rw, rh);
        break;
    case ModelClass::Kh:
        if (in.HdRoi < 2)
            KhResizedToRealSize(w, h, rw, rh);
        else
            KhIndexToRealSize(in.HdRoi, rw, rh);
        break;
    case ModelClass::Ue: UeResizedToRealSize(w, h, rw, rh); break;
    default: break;
    }
}
