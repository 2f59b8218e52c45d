// Region-of-interest and resize geometry: per-class tables and arithmetic.
#include "Geometry.h"

#include <algorithm>
#include <atomic>

namespace {

// Rounding step for zoomed values, shared by every Zoom call. SetZoomAlignment stores only powers
// of two, and the mask in Zoom depends on that. Relaxed ordering is enough because no other data
// is published along with the value.
std::atomic<uint32_t> g_nZoomAlignment{4};

using u64 = uint64_t;

// Arguments are taken as 64-bit so that callers can pass a product such as u64{x} * 128 without
// losing its high bits before the division and rounding.
constexpr uint32_t RoundDown(u64 v, uint32_t n) { return RoundDownAdd(v, 0, n); }
constexpr uint32_t Even(u64 v) { return RoundDown(v, 2); }
constexpr uint32_t U32(u64 v) { return static_cast<uint32_t>(v); }

// Start of a window of size centred in total; 0 when it does not fit.
constexpr uint32_t Centre(uint32_t total, uint32_t size) { return size < total ? (total - size) / 2 : 0; }

// Unsigned subtraction would wrap to a huge number when b is larger, so this clamps at 0. The
// delta functions below rely on it when rounding leaves the mapped-back size smaller than the
// requested one.
constexpr uint32_t PositiveDiff(u64 a, u64 b) { return a > b ? U32(a - b) : 0; }

// Searches by the Index field and not by array position, so a table may be reordered or have gaps.
// The first match wins, and the returned pointer refers into the caller's table.
const PredefinedSize* FindSize(const PredefinedSize* table, unsigned n, uint32_t index)
{
    for (unsigned i = 0; i < n; ++i)
        if (table[i].Index == index)
            return &table[i];
    return nullptr;
}

// Sets w x h from the table when it lists the index; leaves them otherwise.
bool SizeFromTable(const PredefinedSize* table, unsigned n, uint32_t index, uint32_t& w, uint32_t& h)
{
    const PredefinedSize* s = FindSize(table, n, index);
    if (!s)
        return false;
    w = s->Width;
    h = s->Height;
    return true;
}

// Scales a window of a w x h resized ROI to the rw x rh real ROI (in place). An empty
// ROI leaves the window unchanged.
void ScaleWindow(uint32_t rw, uint32_t rh, uint32_t w, uint32_t h, uint32_t& x, uint32_t& y, uint32_t& aw,
                 uint32_t& ah)
{
    if (w == 0 || h == 0)
        return;
    // Multiplying in 64 bits before dividing keeps the precision; each result is truncated. With a
    // 1280-wide resized ROI over a 1024-wide real one, x = 100 becomes 1024 * 100 / 1280 = 80.
    x = U32(u64{rw} * x / w);
    y = U32(u64{rh} * y / h);
    aw = U32(u64{aw} * rw / w);
    ah = U32(u64{ah} * rh / h);
}

#define ZR_COUNT(a) static_cast<unsigned>(sizeof(a) / sizeof((a)[0]))

} // namespace

// ---------------------------------------------------------------------------
// Zoom
// ---------------------------------------------------------------------------

const uint32_t g_anHDZoom[15] = {100, 125, 150, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1200, 1400, 1600};

// An index past the table counts as 100 percent, so callers can divide by the result without
// checking it: no table entry is 0.
uint32_t HDZoomPct(uint32_t zoom) { return zoom < kHDZoomCount ? g_anHDZoom[zoom] : 100; }

int SetZoomAlignment(uint32_t n)
{
    // n & (n - 1) clears the lowest set bit, so the result is 0 only for powers of two (and for 0,
    // tested separately). A rejected value returns 0 and leaves the previous alignment in force.
    if (n == 0 || (n & (n - 1)) != 0)
        return 0;
    g_nZoomAlignment.store(n, std::memory_order_relaxed);
    return 1;
}

uint32_t GetZoomAlignment() { return g_nZoomAlignment.load(std::memory_order_relaxed); }

namespace {

// pct x v / 100 rounded up to the alignment, in signed arithmetic.
uint32_t Zoom(uint32_t pct, uint32_t v)
{
    // The alignment is read once per call, so the addition and the mask below use the same value
    // even if another thread changes it meanwhile.
    const int64_t a = GetZoomAlignment();
    const int64_t q = int64_t{pct} * int64_t{v} / 100;
    // Adding a - 1 and clearing the low bits rounds up. With alignment 4, 150 percent of 101 is
    // 151 after truncation and becomes 152.
    return static_cast<uint32_t>((q + a - 1) & ~(a - 1));
}

} // namespace

// At 100 percent the value passes through without being aligned, so 101 stays 101 although every
// other percentage gives a multiple of the alignment.
uint32_t ZoomedValue(uint32_t pct, uint32_t v) { return pct == 100 ? v : Zoom(pct, v); }

void ZoomAdjustDelta(uint32_t pct, uint32_t base, uint32_t start, uint32_t& delta, uint32_t& length)
{
    if (pct == 100)
        return;
    // Both end points are zoomed and then subtracted, instead of zooming the distance itself, so
    // that the result agrees with positions zoomed separately. At 50 percent, alignment 4, base 10
    // and delta 100 give Zoom(110) - Zoom(10) = 56 - 8 = 48, not 52.
    delta = Zoom(pct, base + delta) - Zoom(pct, base);
    length = Zoom(pct, start + length) - Zoom(pct, start);
}

void ZoomAdjustDeltaAndOffsets(uint32_t pct, uint32_t base, uint32_t start, uint32_t& delta, uint32_t& length,
                               uint32_t& off1, uint32_t& off2)
{
    ZoomAdjustDelta(pct, base, start, delta, length);
    // Offsets shrink only when zooming out; at 100 percent and above they keep their size. The + 1
    // before Even rounds an odd result up: at 50 percent, 7 gives 3 + 1 = 4, and 9 gives 4 + 1 =
    // 5, which drops to 4.
    if (pct < 100) {
        off1 = Even(u64{pct} * off1 / 100 + 1);
        off2 = Even(u64{pct} * off2 / 100 + 1);
    }
}

// Classifies the ratio a / b into zones 0 to 4, highest ratio first; any non-zero off forces zone
// 0. Cross-multiplying avoids a division, so b = 0 is allowed: it gives zone 0 for a positive a
// and zone 4 when a is 0 too.
uint32_t PbZoneIndex(uint32_t a, uint32_t b, uint32_t off)
{
    if (off != 0)
        return 0;
    static const uint32_t kLimits[] = {200, 167, 133, 105}; // ratio x 100 of zones 0-3
    const u64 ratio = u64{a} * 100;
    // The limits must stay in descending order because the first one exceeded decides. For a = 150
    // and b = 100, 15000 is not above 20000 or 16700 but is above 13300, so the zone is 2. A ratio
    // equal to a limit falls into the next zone.
    for (uint32_t i = 0; i < ZR_COUNT(kLimits); ++i)
        if (ratio > u64{b} * kLimits[i])
            return i;
    return 4;
}

// ---------------------------------------------------------------------------
// Ka
// ---------------------------------------------------------------------------

const PredefinedSize g_aKaRealSizes[] = {{0, 1280, 720}, {1, 1280, 720}, {2, 1280, 960}};
const PredefinedSize g_aKaResizedSizes[] = {{0, 1920, 1080}, {1, 1280, 720}, {2, 1504, 1128}};

void KaIndexToRealSize(uint32_t index, uint32_t& w, uint32_t& h)
{
    SizeFromTable(g_aKaRealSizes, ZR_COUNT(g_aKaRealSizes), index, w, h);
}

// Centres the region in a 1280 x 1024 area and keeps the origin even. Index 2 (1280 x 960) starts
// at 0, 32. For an unlisted index w and h keep the caller's values, and the origin is computed
// from those.
void KaIndexToRealROI(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h)
{
    KaIndexToRealSize(index, w, h);
    x = Even(Centre(1280, w));
    y = Even(Centre(1024, h));
}

void KaIndexToResizedROI(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h)
{
    SizeFromTable(g_aKaResizedSizes, ZR_COUNT(g_aKaResizedSizes), index, w, h);
    x = y = 0;
}

// Converts a window in place from resized to real pixels of the same index. For index 2 the point
// 752, 564 in 1504 x 1128 becomes 640, 480 in 1280 x 960. An index missing from either table
// leaves the window untouched.
void KaIndexToRealAutoROI(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h)
{
    const PredefinedSize* rs = FindSize(g_aKaResizedSizes, ZR_COUNT(g_aKaResizedSizes), index);
    const PredefinedSize* real = FindSize(g_aKaRealSizes, ZR_COUNT(g_aKaRealSizes), index);
    if (!rs || !real)
        return;
    // The constant 1280 is the width of every entry in g_aKaRealSizes; a new entry with another
    // width would need real->Width here, as the height already does.
    x = U32(u64{x} * 1280 / rs->Width);
    y = U32(u64{y} * real->Height / rs->Height);
    w = U32(u64{w} * 1280 / rs->Width);
    h = U32(u64{h} * real->Height / rs->Height);
}

// ---------------------------------------------------------------------------
// KaS
// ---------------------------------------------------------------------------

void KaSResizedToRealSize(uint32_t w, uint32_t h, uint32_t& rw, uint32_t& rh)
{
    // Scales by 101 / 128 and rounds up, to 32 columns and 4 rows, so that the real region covers
    // the whole window. For 1280 x 1024 this gives 1010 -> 1024 and 808 -> 808.
    rw = RoundDownAdd(u64{w} * 101 / 128, 31, 32);
    rh = RoundDownAdd(u64{h} * 101 / 128, 3, 4);
}

void KaSResizedToRealROI(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t& rx, uint32_t& ry, uint32_t& rw,
                         uint32_t& rh)
{
    // Positions go to the nearest multiple, by adding half a step, while sizes are rounded up. The
    // real rows start 100 further down, an offset KaSRealToResizedROI has to take off again.
    rx = RoundDownAdd(u64{x} * 101 / 128, 16, 32);
    ry = RoundDownAdd(u64{y} * 101 / 128, 4, 8) + 100;
    KaSResizedToRealSize(w, h, rw, rh);
}

// The first two parameters are ignored: the automatic window is relative to the ROI, so only the
// ROI's size matters for the scale.
void KaSResizedToRealAutoROI(uint32_t, uint32_t, uint32_t w, uint32_t h, uint32_t& x, uint32_t& y, uint32_t& aw,
                             uint32_t& ah)
{
    uint32_t rw = 0, rh = 0;
    KaSResizedToRealSize(w, h, rw, rh);
    ScaleWindow(rw, rh, w, h, x, y, aw, ah);
}

namespace {

// Resized width from a real one: rounded down to 32, at most maxW, 16 for 0.
uint32_t ResizedWidth(u64 scaled, uint32_t fix, uint32_t maxW)
{
    // A non-zero fix is returned as it is, without rounding or the maxW limit.
    if (fix)
        return fix;
    // The added 1 makes up for a scaled value truncated to just below a multiple: 31 still gives
    // 32, while 30 gives 0 and so ends up as 16.
    uint32_t t = RoundDownAdd(scaled, 1, 32);
    if (t > maxW)
        t = maxW;
    return t ? t : 16;
}

// Resized height from a real one: rounded down to 8, at most maxH, 4 for 0.
uint32_t ResizedHeight(u64 scaled, uint32_t fix, uint32_t maxH)
{
    if (fix)
        return fix;
    uint32_t t = RoundDownAdd(scaled, 1, 8);
    if (t > maxH)
        t = maxH;
    return t ? t : 4;
}

} // namespace

void KaSRealToResizedROI(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t fixW, uint32_t fixH, uint32_t& ox,
                         uint32_t& oy, uint32_t& ow, uint32_t& oh)
{
    ox = RoundDown(u64{x} * 128 / 101, 4);
    // 12800 is the 100-row offset times 128, and 404 is 101 * 4, so one division both scales and
    // rounds down to a multiple of 4. Row 504 gives 51712 / 404 * 4 = 512. The test for y < 100
    // keeps the unsigned subtraction from wrapping.
    oy = y < 100 ? 0 : U32((u64{y} * 128 - 12800) / 404 * 4);
    ow = ResizedWidth(u64{w} * 128 / 101, fixW, 1280);
    oh = ResizedHeight(u64{h} * 128 / 101, fixH, 1024);
}

// Finds how much larger the image mapped back from the rounded real size is than the window asked
// for. The dark columns add one more 32-column block unless withoutDark is set. For w = 1280
// without them, real 1024 maps to 1297, which becomes 1306 after the margin, so dw is 26.
void KaSResizedToResizedDelta(uint32_t w, uint32_t h, int withoutDark, uint32_t& dw, uint32_t& dh)
{
    const u64 rw = u64{RoundDownAdd(u64{w} * 101 / 128, 31, 32)} + (withoutDark ? 0 : 32);
    dw = PositiveDiff(RoundDownAdd(rw * 128 / 101, 9, 2), w);
    // Adding 11 rather than 3 takes 8 extra rows on top of rounding up to 4, so the height is
    // larger here than the one KaSResizedToRealSize gives. For h = 1024 it is 816 instead of 808,
    // and dh is 18.
    const u64 rh = RoundDownAdd(u64{h} * 101 / 128, 11, 4);
    dh = PositiveDiff(RoundDownAdd(rh * 128 / 101, 9, 2), h);
}

uint32_t KaSDarkCols() { return 42; }

// ---------------------------------------------------------------------------
// Kb
// ---------------------------------------------------------------------------

void KbResizedToResizedDelta(uint32_t w, uint32_t h, int withoutDark, uint32_t& dw, uint32_t& dh)
{
    const u64 bw = u64{RoundDownAdd(u64{w} * 102 / 100, 1, 2)} + (withoutDark ? 0 : 32);
    const u64 bh = RoundDownAdd(u64{h} * 102 / 100, 1, 2);
    // The surplus is never less than 10, even for small windows: h = 100 maps to 102, a difference
    // of 2, and dh still becomes 10.
    dw = std::max<uint32_t>(PositiveDiff(bw, w), 10);
    dh = std::max<uint32_t>(PositiveDiff(bh, h), 10);
}

// The height is ignored. Dark columns add 32 to both a and c, so a width of 1016 with them gives
// 40, 8, 34, 8, and any other width gives 64, 8, 34, 8.
void KbRealToRealDelta(uint32_t w, uint32_t, int withoutDark, uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d)
{
    a = w == 1016 ? 8 : 32;
    b = 8;
    c = 2;
    d = 8;
    if (!withoutDark) {
        a += 32;
        c += 32;
    }
}

// ---------------------------------------------------------------------------
// Kd
// ---------------------------------------------------------------------------

namespace {
constexpr uint32_t kKdW = 1504, kKdH = 1128;
}

// Each size fills three consecutive indices, so index / 3 selects the size. KdROIIndex returns the
// first index of a group, and the new-design fit order names those as well.
const PredefinedSize g_aKdNewSizes[] = {
    {0, 1504, 1128}, {1, 1504, 1128}, {2, 1504, 1128}, {3, 1280, 1024}, {4, 1280, 1024}, {5, 1280, 1024},
    {6, 800, 600},   {7, 800, 600},   {8, 800, 600},   {9, 512, 512},   {10, 512, 512},  {11, 512, 512},
};
const unsigned g_nKdNewSizes = ZR_COUNT(g_aKdNewSizes);

const PredefinedSize g_aKdOldSizes[] = {
    {0, 1504, 1128}, {1, 1408, 600}, {2, 1280, 1024}, {3, 1280, 720}, {4, 1024, 1024}, {5, 1024, 768},
    {6, 800, 600},   {7, 640, 480},  {8, 512, 512},   {9, 480, 320},  {10, 256, 256},
};
const unsigned g_nKdOldSizes = ZR_COUNT(g_aKdOldSizes);

// Smallest region first, because the searches stop at the first one that holds the window. Index 0
// is left out, as it is handled separately by the callers.
const uint32_t g_anKdNewFitOrder[] = {9, 6, 3};
const unsigned g_nKdNewFitOrder = ZR_COUNT(g_anKdNewFitOrder);
// KdChooseROI walks this list only while the entries are 3 or more, so indices 2 and 1 must stay
// behind all the others.
const uint32_t g_anKdOldFitOrder[] = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
const unsigned g_nKdOldFitOrder = ZR_COUNT(g_anKdOldFitOrder);

// KdRealCalBuffSize takes the first class that holds the window, so the order matters. Bytes is
// Width * Height * 2, for example 544 * 512 * 2 = 557056. The widths of most classes are
// old-design widths plus 32 columns.
const KdCalBuffClass g_aKdCalBuffClasses[] = {
    {288, 256, 147456},   {512, 320, 327680},    {544, 512, 557056},   {672, 480, 645120},
    {832, 600, 998400},   {1056, 768, 1622016},  {1056, 1024, 2162688}, {1312, 720, 1889280},
    {1312, 1024, 2686976}, {1440, 600, 1728000}, {1504, 1128, 3393024},
};
const unsigned g_nKdCalBuffClasses = ZR_COUNT(g_aKdCalBuffClasses);

void KdPredefinedSize(int newDesign, uint32_t index, uint32_t& w, uint32_t& h)
{
    const PredefinedSize* t = newDesign ? g_aKdNewSizes : g_aKdOldSizes;
    const unsigned n = newDesign ? g_nKdNewSizes : g_nKdOldSizes;
    // An index the table does not list is treated as the full 1504 x 1128 region, so w and h are
    // set on every path.
    if (!SizeFromTable(t, n, index, w, h)) {
        w = kKdW;
        h = kKdH;
    }
}

void KdSelectROI(int newDesign, uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h)
{
    KdPredefinedSize(newDesign, index, w, h);
    x = Centre(kKdW, w);
    y = Centre(kKdH, h);
}

// Needs an exact match of both dimensions; use KdROIIndexFit or KdROIIndexEx to find a region that
// merely contains the window.
uint32_t KdROIIndex(int newDesign, uint32_t w, uint32_t h)
{
    const PredefinedSize* t = newDesign ? g_aKdNewSizes : g_aKdOldSizes;
    const unsigned n = newDesign ? g_nKdNewSizes : g_nKdOldSizes;
    for (unsigned i = 0; i < n; ++i) // the first index of a size wins (new design: 0, 3, 6, 9)
        if (t[i].Width == w && t[i].Height == h)
            return t[i].Index;
    return kKdNoROI;
}

// Returns the first region in fit order that contains the window: in the new design 600 x 500 does
// not fit 512 x 512 and gets index 6 (800 x 600). A result of 0 does not prove that the window
// fits, since it is also returned for windows larger than the full region.
uint32_t KdROIIndexFit(int newDesign, uint32_t w, uint32_t h)
{
    const uint32_t* order = newDesign ? g_anKdNewFitOrder : g_anKdOldFitOrder;
    const unsigned n = newDesign ? g_nKdNewFitOrder : g_nKdOldFitOrder;
    for (unsigned i = 0; i < n; ++i) {
        uint32_t pw = 0, ph = 0;
        KdPredefinedSize(newDesign, order[i], pw, ph);
        if (w <= pw && h <= ph)
            return order[i];
    }
    return 0;
}

int KdIsPredefinedROI(uint32_t w, uint32_t h)
{
    // Above 1472 the 32 extra columns would no longer fit in the 1504-wide area, so such widths
    // count as predefined and KdResizedToRealSize leaves them unwidened.
    if (w > 1472)
        return 1;
    return ((w == 512 && h == 512) || (w == 800 && h == 600) || (w == 1280 && h == 1024)) ? 1 : 0;
}

// w and h are taken by value, which matters because several callers pass the same variables as
// input and output. As references, the early write to rh or rw could change the values still being
// tested.
void KdResizedToRealSize(int newDesign, int calMode, uint32_t w, uint32_t h, uint32_t& rw, uint32_t& rh)
{
    rh = h;
    if (newDesign) {
        // Only the new design looks at calMode, and then adds no columns. The old design adds its
        // 32 columns in either mode, which KdROISize depends on.
        if (calMode) {
            rw = w;
        } else if (w == 1600 && h == 1200) {
            rw = kKdW;
            rh = kKdH;
        } else if (w == 1920 && h == 1080) {
            // These two sizes are larger than the real area and are scaled down to its full width;
            // for 1920 x 1080 only 848 rows are read, which KdResizedToRealROI centres at row 140.
            rw = kKdW;
            rh = 848;
        } else {
            rw = KdIsPredefinedROI(w, h) ? w : w + 32;
        }
    } else {
        rw = w >= kKdW ? w : w + 32;
    }
}

void KdResizedToRealROI(int newDesign, int calMode, uint32_t w, uint32_t h, uint32_t& x, uint32_t& y, uint32_t& rw,
                        uint32_t& rh)
{
    KdResizedToRealSize(newDesign, calMode, w, h, rw, rh);
    x = Centre(kKdW, rw);
    y = Centre(kKdH, rh);
}

void KdRealToResizedROI(uint32_t rw, uint32_t rh, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h)
{
    // Takes off the 32 columns that KdResizedToRealSize adds, except at full width, where none
    // were added. A real width of 544 gives 512, centred at x = 496; widths below 32 give 0.
    w = rw >= kKdW ? rw : PositiveDiff(rw, 32);
    h = rh;
    x = Centre(kKdW, w);
    y = Centre(kKdH, h);
}

void KdResizedToRealAutoROI(uint32_t w, uint32_t h, uint32_t& x, uint32_t& y, uint32_t& aw, uint32_t& ah)
{
    uint32_t rw = 0, rh = 0;
    // The scale is fixed to the new design outside calibration mode, whatever mode the caller is
    // in.
    KdResizedToRealSize(1, 0, w, h, rw, rh);
    ScaleWindow(rw, rh, w, h, x, y, aw, ah);
}

namespace {

bool Holds(int newDesign, uint32_t index, uint32_t w, uint32_t h)
{
    uint32_t pw = 0, ph = 0;
    KdPredefinedSize(newDesign, index, pw, ph);
    return w <= pw && h <= ph;
}

// The predefined region KdROIIndexEx chooses for w x h, or kKdNoROI.
uint32_t KdChooseROI(int newDesign, uint32_t w, uint32_t h)
{
    // A window is big when it exceeds 1280 x 1024 in either dimension. No region other than 0, and
    // in the old design 1, can then hold it.
    const bool big = w > 1280 || h > 1024;
    if (newDesign) {
        if (big)
            return Holds(1, 0, w, h) ? 0 : kKdNoROI;
        for (unsigned i = 0; i < g_nKdNewFitOrder; ++i)
            if (Holds(1, g_anKdNewFitOrder[i], w, h))
                return g_anKdNewFitOrder[i];
        return 3; // not reached: 1280 x 1024 holds every window that is not big
    }
    // Old design: the regions up to 1280 x 720 by size, then the wide ones.
    for (unsigned i = 0; i < g_nKdOldFitOrder && g_anKdOldFitOrder[i] >= 3; ++i)
        if (Holds(0, g_anKdOldFitOrder[i], w, h))
            return g_anKdOldFitOrder[i];
    // The loop above has tried indices 10 down to 3. A big window goes to 1408 x 600 if it fits,
    // as 1400 x 500 does, and otherwise to the full region. Any other window left over, such as
    // 1200 x 900, fits 1280 x 1024, index 2.
    if (big) {
        if (Holds(0, 1, w, h))
            return 1;
        return Holds(0, 0, w, h) ? 0 : kKdNoROI;
    }
    return 2;
}

} // namespace

// Picks a region and tells the caller where a centred window lies in it. offset counts pixels, not
// bytes, from the region's first pixel; extraWidth is the number of columns in each region row
// that lie outside the window.
uint32_t KdROIIndexEx(int newDesign, int calMode, uint32_t w, uint32_t h, uint32_t& offset, uint32_t& extraWidth)
{
    const uint32_t index = KdChooseROI(newDesign, w, h);
    if (index == kKdNoROI) {
        offset = 0;
        extraWidth = 0;
        return kKdNoROI;
    }
    uint32_t rw = 0, rh = 0, pw = 0, ph = 0;
    KdResizedToRealSize(newDesign, calMode, w, h, rw, rh);
    KdPredefinedSize(newDesign, index, pw, ph);
    // Window and region must go through the same conversion before they are compared, because the
    // 32 extra columns may apply to one and not to the other.
    KdResizedToRealSize(newDesign, calMode, pw, ph, pw, ph);
    // An old-design window 1473-1503 wide reads wider than the full region; it starts
    // at the region's left edge then.
    extraWidth = PositiveDiff(pw, rw);
    // For 400 x 300 in the new design outside calibration mode, the window reads 432 x 300 and
    // region 9 reads 512 x 512. extraWidth is then 80 and offset is 512 * 212 / 2 + 40 = 54312.
    offset = U32(u64{pw} * PositiveDiff(ph, rh) / 2 + extraWidth / 2);
    return index;
}

uint32_t KdROIIndexExOrFull(int newDesign, int calMode, uint32_t w, uint32_t h, uint32_t& offset,
                            uint32_t& extraWidth)
{
    const uint32_t index = KdROIIndexEx(newDesign, calMode, w, h, offset, extraWidth);
    // When no region holds the window, KdROIIndexEx has already set offset and extraWidth to 0, so
    // falling back to index 0 means reading from the start of the full region.
    return index == kKdNoROI ? 0 : index;
}

uint32_t KdROISize(int newDesign, uint32_t index)
{
    uint32_t w = 0, h = 0;
    KdPredefinedSize(newDesign, index, w, h);
    // Mode 1 keeps new-design widths as they are, while old-design widths below 1504 still gain 32
    // columns. Old index 8 gives 544 * 512 * 2 = 557056 bytes, the same as its calibration buffer
    // class.
    KdResizedToRealSize(newDesign, 1, w, h, w, h);
    return w * h * 2;
}

uint32_t KdROISizeArrayLength(int newDesign) { return newDesign ? 3 * 36 : 3 * 33; }

// Fills three identical runs of n entries, and within a run each ROI index takes three
// neighbouring entries. Index k therefore starts at 3 * k in every run. A span that is too short
// returns 0 and is not written to.
int KdInitROISizeArray(int newDesign, std::span<uint32_t> sizes)
{
    const uint32_t n = newDesign ? 36 : 33;
    if (sizes.size() < 3 * size_t{n})
        return 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t s = KdROISize(newDesign, i / 3);
        sizes[i] = sizes[i + n] = sizes[i + 2 * n] = s;
    }
    return 1;
}

void KdOldIndexToRealSize(uint32_t index, uint32_t& w, uint32_t& h)
{
    KdPredefinedSize(0, index, w, h);
    KdResizedToRealSize(0, 0, w, h, w, h);
}

// Returns the buffer size in bytes for a real window, or 0 when it is larger than every class, so
// callers have to check for 0. A 600 x 512 window is too tall for 672 x 480 and gets 998400.
uint32_t KdRealCalBuffSize(uint32_t w, uint32_t h)
{
    for (const KdCalBuffClass& c : g_aKdCalBuffClasses)
        if (w <= c.Width && h <= c.Height)
            return c.Bytes;
    return 0;
}

// Derives two gains from the eight middle rows: g1 from the outer four, g2 from the inner four.
// The frame must hold at least n * rows samples. Both gains stay at 4096 when there is no frame,
// no columns or fewer than 8 rows.
void KdBackgroundGains(const uint16_t* frame, uint32_t n, uint32_t rows, uint32_t& g1, uint32_t& g2)
{
    g1 = g2 = 4096;
    if (!frame || n == 0 || rows < 8)
        return;
    // With at least 8 rows this cannot go below 0, and the last row read, rows / 2 + 3, is still
    // inside the frame.
    const u64 r0 = rows / 2 - 4;
    auto rowSum = [&](u64 r) {
        u64 s = 0;
        const uint16_t* p = frame + r * n;
        for (uint32_t i = 0; i < n; ++i)
            s += p[i];
        return s;
    };
    const u64 a = rowSum(r0) + rowSum(r0 + 1) + rowSum(r0 + 6) + rowSum(r0 + 7);
    const u64 b = rowSum(r0 + 2) + rowSum(r0 + 3) + rowSum(r0 + 4) + rowSum(r0 + 5);
    const u64 ma = a / (u64{4} * n), mb = b / (u64{4} * n);
    // 16777216 is 4096 * 4096, so a mean of 0 gives 4096 and a mean of 1024 gives 5461. The test
    // excludes a zero divisor at 4096 and wrapping above it.
    if (ma < 4096)
        g1 = U32(16777216 / (4096 - ma));
    if (mb < 4096)
        g2 = U32(16777216 / (4096 - mb));
}

// ---------------------------------------------------------------------------
// Ke and Kf
// ---------------------------------------------------------------------------

const HdFamily g_KeFamily = {
    "Ke",
    {1920, 1280, 640},
    {1080, 720, 360},
    {1920, 1280, 640},
    1024,
    576,
    224,
    {{8, 15}, {4, 5}, {8, 5}},
    {1024, 832, 704, 544, 352, 288, 256, 192, 160, 128, 128, 128, 96, 96, 64},
    {576, 468, 396, 308, 200, 164, 144, 108, 92, 72, 64, 60, 48, 44, 36},
    11,
};

// The three CentreScale ratios equal the full real width over each resized width: 1024 / 1600 is
// 16 / 25, 1024 / 1280 is 4 / 5 and 1024 / 640 is 8 / 5. They must be changed together with those
// widths.
const HdFamily g_KfFamily = {
    "Kf",
    {1600, 1280, 640},
    {1200, 960, 480},
    {1600, 1280, 640},
    1024,
    768,
    128,
    {{16, 25}, {4, 5}, {8, 5}},
    {1024, 832, 704, 544, 352, 288, 256, 192, 160, 128, 128, 128, 96, 96, 64},
    {768, 624, 528, 408, 264, 216, 192, 144, 120, 96, 92, 88, 72, 64, 48},
    12,
};

namespace {

// Resized size of an HD_ROI index; indices above 2 take that of index 2, the one that
// shares their multiplier.
void HdResizedOf(const HdFamily& f, uint32_t index, uint32_t& w, uint32_t& h)
{
    const uint32_t i = index <= 2 ? index : 2;
    w = f.ResizedWidth[i];
    h = f.ResizedHeight[i];
}

} // namespace

uint32_t HdFindMul(const HdFamily& f, uint32_t index) { return f.Mul[index <= 1 ? index : 2]; }

void HdIndexToRealSize(const HdFamily& f, uint32_t, uint32_t zoom, uint32_t& w, uint32_t& h)
{
    // An out-of-range zoom leaves w and h alone, so callers that need a defined result have to
    // preset them, as HdResizedToRealAutoROI does.
    if (zoom >= kHDZoomCount)
        return;
    w = f.RealWidth[zoom];
    h = f.RealHeight[zoom];
}

void HdIndexToRealROI(const HdFamily& f, uint32_t index, uint32_t zoom, uint32_t zoomX, uint32_t zoomY, uint32_t& x,
                      uint32_t& y, uint32_t& w, uint32_t& h)
{
    HdIndexToRealSize(f, index, zoom, w, h);
    // For indices above 2 there is no scale: zoomX and zoomY are ignored, and the x and y passed
    // in serve as the starting point.
    if (index <= 2) {
        const GeoRatio s = f.CentreScale[index];
        x = U32(u64{zoomX} * s.Num / s.Den);
        y = U32(u64{zoomY} * s.Num / s.Den);
    }
    if (zoom != 0) {
        x = RoundDownAdd(x, 16, 32);
        // Moves a region that would run past the right edge back inside. For Ke, index 0, zoom 4,
        // zoomX = 1900 gives 1013, rounded to 1024; with a width of 352 that is pulled back to
        // 672. The table widths are multiples of 32, so x stays aligned.
        if (u64{x} + w > f.FullWidth)
            x = PositiveDiff(f.FullWidth, w);
        // Adds the first usable row and rounds to the nearest multiple of 4 in one step. For Ke,
        // zoomY = 540 at index 0 gives 288 and then row 512.
        y = RoundDownAdd(y, f.FirstRow + 2, 4);
    } else {
        x = 0;
        y = f.FirstRow;
    }
}

void HdIndexToResizedSize(const HdFamily& f, uint32_t index, uint32_t& w, uint32_t& h)
{
    if (index <= 2) {
        w = f.ResizedWidth[index];
        h = f.ResizedHeight[index];
    }
}

void HdIndexToResizedROI(const HdFamily& f, uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h)
{
    HdIndexToResizedSize(f, index, w, h);
    x = y = 0;
}

void HdIndexToResizedSizeMax(const HdFamily& f, uint32_t index, uint32_t zoom, uint32_t& zw, uint32_t& zh,
                             uint32_t& w, uint32_t& h)
{
    HdIndexToResizedSize(f, index, w, h);
    const uint32_t pct = HDZoomPct(zoom);
    // zw and zh are the part of the resized image visible at this zoom, rounded up to even, while
    // w and h keep the unzoomed size. At 150 percent, 1920 x 1080 gives 1280 x 720.
    zw = Even(u64{w} * 100 / pct + 1);
    zh = Even(u64{h} * 100 / pct + 1);
}

void HdIndexToResizedDelta(const HdFamily& f, uint32_t index, uint32_t zoom, uint32_t& dw, uint32_t& dh,
                           uint16_t& hw, uint16_t& hh)
{
    if (index > 2) {
        dw = dh = 0;
        hw = hh = 0;
        return;
    }
    // An unlisted zoom is treated as entry 0, full view, which also keeps the table reads below in
    // range.
    const uint32_t z = zoom < kHDZoomCount ? zoom : 0;
    const u64 rw = f.RealWidth[z], rh = f.RealHeight[z];
    const u64 W = f.ResizedWidth[index], H = f.ResizedHeight[index];
    // m = W x 1000 x zoom / (1008 x 100), to the nearest integer (halves up).
    const u64 m = (W * 1000 * g_anHDZoom[z] * 2 + 100800) / (2 * 100800);
    // m is the scale in thousandths, and the + 1 rounds up to even. Ke at index 0 and zoom 0 has m
    // = 1905, so 1024 x 576 maps to 1950 x 1098. That leaves dw = 30 and dh = 18, with even halves
    // of 16 and 10.
    const u64 cw = (m * rw / 1000 + 1) / 2 * 2;
    const u64 ch = (m * rh / 1000 + 1) / 2 * 2;
    dw = PositiveDiff(cw, W);
    dh = PositiveDiff(ch, H);
    hw = static_cast<uint16_t>((dw / 2 + 1) / 2 * 2);
    hh = static_cast<uint16_t>((dh / 2 + 1) / 2 * 2);
}

void HdResizedToRealSize(const HdFamily& f, uint32_t index, uint32_t w, uint32_t h, uint32_t& rw, uint32_t& rh)
{
    // The index test has to come first, as it keeps the array reads within their three entries. A
    // predefined size always uses the full real area instead of the scaled formula.
    if (index > 2 || (w == f.ResizedWidth[index] && h == f.ResizedHeight[index])) {
        rw = f.FullWidth;
        rh = f.FullHeight;
        return;
    }
    const uint32_t m = HdFindMul(f, index);
    // For Ke, index 1 (multiplier 1280), 640 x 480 gives 504 columns, rounded up to 512, and 378
    // rows, which become 388 with RowRound 11.
    rw = RoundDownAdd(u64{w} * 1008 / m, 31, 32);
    rh = RoundDownAdd(u64{h} * 1008 / m, f.RowRound, 4);
}

void HdResizedToRealROI(const HdFamily& f, uint32_t index, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                        uint32_t& rx, uint32_t& ry, uint32_t& rw, uint32_t& rh)
{
    const uint32_t m = HdFindMul(f, index);
    rx = RoundDownAdd(u64{x} * 1008 / m, 2, 32);
    ry = RoundDownAdd(u64{y} * 1008 / m, f.FirstRow + 2, 4);
    HdResizedToRealSize(f, index, w, h, rw, rh);
}

void HdRealToResizedROI(const HdFamily& f, uint32_t index, uint32_t rx, uint32_t ry, uint32_t rw, uint32_t rh,
                        uint32_t fixW, uint32_t fixH, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h)
{
    const uint32_t m = HdFindMul(f, index);
    uint32_t maxW = 0, maxH = 0;
    HdResizedOf(f, index, maxW, maxH);
    x = RoundDownAdd(u64{rx} * m / 1008, 4, 8);
    // The first-row offset added by HdResizedToRealROI is removed before scaling; rows above it
    // count as 0. Rounding makes the round trip inexact: for Ke at index 0, resized row 540 maps
    // to real row 508 and back to 544.
    y = RoundDownAdd(u64{PositiveDiff(ry, f.FirstRow)} * m / 1008, 4, 8);
    w = ResizedWidth(u64{rw} * m / 1008, fixW, maxW);
    h = ResizedHeight(u64{rh} * m / 1008, fixH, maxH);
}

void HdResizedToRealAutoROI(const HdFamily& f, uint32_t index, uint32_t zoom, uint32_t zoomX, uint32_t zoomY,
                            uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h)
{
    if (index > 2)
        return;
    // Presetting the full size covers an out-of-range zoom, for which HdIndexToRealROI leaves rw
    // and rh unchanged. The origin is computed but not used, since the window is relative to the
    // region.
    uint32_t rx = 0, ry = 0, rw = f.FullWidth, rh = f.FullHeight;
    HdIndexToRealROI(f, index, zoom, zoomX, zoomY, rx, ry, rw, rh);
    ScaleWindow(rw, rh, f.ResizedWidth[index], f.ResizedHeight[index], x, y, w, h);
}

// Scales against the free ROI w x h rather than the predefined region of the index, and ignores
// both zoom parameters.
void HdResizedToRealAutoROIx(const HdFamily& f, uint32_t index, uint32_t, uint32_t, uint32_t w, uint32_t h,
                             uint32_t& x, uint32_t& y, uint32_t& aw, uint32_t& ah)
{
    uint32_t rw = 0, rh = 0;
    HdResizedToRealSize(f, index, w, h, rw, rh);
    ScaleWindow(rw, rh, w, h, x, y, aw, ah);
}

void HdResizedToResizedDelta(const HdFamily& f, uint32_t index, uint32_t w, uint32_t h, uint32_t& dw, uint32_t& dh,
                             uint16_t& hw, uint16_t& hh)
{
    uint32_t rw = 0, rh = 0;
    HdResizedToRealSize(f, index, w, h, rw, rh);
    const uint32_t m = HdFindMul(f, index);
    // Maps the rounded real size back and reports the surplus over the request. For Ke, index 1,
    // 640 x 480 reads 512 x 388, which maps back to 650 x 492, so the deltas are 10 and 12 and
    // both halves come out as 6.
    dw = PositiveDiff(RoundDownAdd(u64{m} * rw / 1008, 1, 2), w);
    dh = PositiveDiff(RoundDownAdd(u64{m} * rh / 1008, 1, 2), h);
    hw = static_cast<uint16_t>(RoundDownAdd(dw / 2, 1, 2));
    hh = static_cast<uint16_t>(RoundDownAdd(dh / 2, 1, 2));
}

// ---------------------------------------------------------------------------
// Pc
// ---------------------------------------------------------------------------

const PredefinedSize g_aPcRealSizes[] = {
    {0, 2336, 1728}, {1, 2336, 1728}, {2, 2304, 1728}, {3, 2304, 1296}, {4, 2304, 974},
};
const PredefinedSize g_aPcResizedSizes[] = {
    {0, 2560, 1920}, {1, 2560, 1920}, {2, 2560, 1920}, {3, 2560, 1440}, {4, 2560, 1080},
};

void PcIndexToRealSize(uint32_t index, uint32_t& w, uint32_t& h)
{
    SizeFromTable(g_aPcRealSizes, ZR_COUNT(g_aPcRealSizes), index, w, h);
}

void PcIndexToRealROI(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h)
{
    PcIndexToRealSize(index, w, h);
    // Columns start on a multiple of 16 and rows on an even number. Index 2 starts at x = 16; for
    // index 4 the centre row 377 drops to 376.
    x = RoundDown(Centre(2336, w), 16);
    y = Even(Centre(1728, h));
}

void PcIndexToResizedROI(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h)
{
    SizeFromTable(g_aPcResizedSizes, ZR_COUNT(g_aPcResizedSizes), index, w, h);
    x = Even(Centre(2560, w));
    y = Even(Centre(1920, h));
}

void PcIndexToRealAutoROI(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h)
{
    const PredefinedSize* real = FindSize(g_aPcRealSizes, ZR_COUNT(g_aPcRealSizes), index);
    const PredefinedSize* rs = FindSize(g_aPcResizedSizes, ZR_COUNT(g_aPcResizedSizes), index);
    if (!real || !rs)
        return;
    // 2560 is the width of every entry in g_aPcResizedSizes, so it stands in for rs->Width. At
    // index 3 the point 1280, 720 becomes 1152, 648.
    x = U32(u64{x} * real->Width / 2560);
    y = U32(u64{y} * real->Height / rs->Height);
    w = U32(u64{w} * real->Width / 2560);
    h = U32(u64{h} * real->Height / rs->Height);
}

// ---------------------------------------------------------------------------
// Uc and 4K
// ---------------------------------------------------------------------------

const PredefinedSize g_a4KResizedSizes[] = {
    {0, 2560, 1440}, {1, 2560, 1440}, {2, 2560, 1440}, {3, 1920, 1080}, {4, 1280, 720},
};

void UcResizedToRealSize(uint32_t w, uint32_t h, uint32_t& rw, uint32_t& rh)
{
    // Scales by 69 / 120 and rounds up, to 32 columns and 8 rows. The largest window, 3840 x 2160,
    // gives 2208 x 1248, the fixed size UcIndexToRealSize returns.
    rw = RoundDownAdd(u64{w} * 69 / 120, 31, 32);
    rh = RoundDownAdd(u64{h} * 69 / 120, 7, 8);
}

void UcResizedToRealROI(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t& rx, uint32_t& ry, uint32_t& rw,
                        uint32_t& rh)
{
    rx = RoundDownAdd(u64{x} * 69 / 120, 15, 32);
    // The 240 rows added here equal the centred start of the 1248-row region in 1728 rows, as
    // UcIndexToRealROI computes it. Resized row 100 gives 56 + 240 = 296.
    ry = RoundDownAdd(u64{y} * 69 / 120, 3, 8) + 240;
    UcResizedToRealSize(w, h, rw, rh);
}

void UcResizedToRealAutoROI(uint32_t, uint32_t, uint32_t w, uint32_t h, uint32_t& x, uint32_t& y, uint32_t& aw,
                            uint32_t& ah)
{
    uint32_t rw = 0, rh = 0;
    UcResizedToRealSize(w, h, rw, rh);
    ScaleWindow(rw, rh, w, h, x, y, aw, ah);
}

void UcRealToResizedROI(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t fixW, uint32_t fixH, uint32_t& ox,
                        uint32_t& oy, uint32_t& ow, uint32_t& oh)
{
    ox = U32(u64{x} * 120 / 276 * 4);
    // 28800 is 240 * 120, and 276 is 69 * 4, so this removes the row offset, scales and rounds
    // down to 4. Row 296 gives 6720 / 276 * 4 = 96; rows above 240 give 0 instead of wrapping.
    oy = y < 240 ? 0 : U32((u64{y} * 120 - 28800) / 276 * 4);
    ow = ResizedWidth(u64{w} * 120 / 69, fixW, 3840);
    oh = ResizedHeight(u64{h} * 120 / 69, fixH, 2160);
}

void UcRealToResizedAutoROI(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t maxW, uint32_t maxH,
                            uint32_t& ox, uint32_t& oy, uint32_t& ow, uint32_t& oh)
{
    ox = U32(u64{x} * 120 / 276 * 4);
    // Unlike in UcRealToResizedROI, no 240 rows are subtracted, so y must already be relative to
    // the ROI. The size limits come from the caller, and 0 as the fix argument means no fixed
    // size.
    oy = U32(u64{y} * 120 / 276 * 4);
    ow = ResizedWidth(u64{w} * 120 / 69, 0, maxW);
    oh = ResizedHeight(u64{h} * 120 / 69, 0, maxH);
}

void UcResizedToResizedDelta(uint32_t w, uint32_t h, int withoutDark, uint32_t& dw, uint32_t& dh)
{
    // Counts whole 32-column blocks, with one more for the dark columns. For w = 1920 that is 35
    // blocks, or 36 with dark columns, mapping back to 1948 or 2004 and giving dw = 28 or 84.
    const u64 blocks = (u64{w} * 69 / 120 + 31) / 32 + (withoutDark ? 0 : 1);
    dw = PositiveDiff(RoundDownAdd(blocks * 3840 / 69, 1, 2), w);
    const u64 rh = RoundDownAdd(u64{h} * 69 / 120, 7, 8);
    dh = PositiveDiff(RoundDownAdd(rh * 120 / 69, 1, 2), h);
}

uint32_t UcDarkCols() { return 57; }

void UcIndexToRealSize(uint32_t index, uint32_t& w, uint32_t& h)
{
    if (index <= 4) {
        w = 2208;
        h = 1248;
    }
}

void UcIndexToRealROI(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h)
{
    UcIndexToRealSize(index, w, h);
    x = RoundDown(Centre(2336, w), 16);
    y = Even(Centre(1728, h));
}

void IndexToResizedROI4K(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h)
{
    SizeFromTable(g_a4KResizedSizes, ZR_COUNT(g_a4KResizedSizes), index, w, h);
    // Centres the region in 3840 x 2160: index 0 starts at 640, 360 and index 3 at 960, 540.
    x = Even(Centre(3840, w));
    y = Even(Centre(2160, h));
}

namespace {

// Scales a window given in 4K resized pixels of a predefined region to a real size.
void Scale4KWindow(uint32_t index, uint32_t realW, uint32_t realH, uint32_t& x, uint32_t& y, uint32_t& w,
                   uint32_t& h)
{
    const PredefinedSize* rs = FindSize(g_a4KResizedSizes, ZR_COUNT(g_a4KResizedSizes), index);
    if (!rs)
        return;
    x = U32(u64{x} * realW / rs->Width);
    y = U32(u64{y} * realH / rs->Height);
    w = U32(u64{w} * realW / rs->Width);
    h = U32(u64{h} * realH / rs->Height);
}

} // namespace

void UcIndexToRealAutoROI(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h)
{
    Scale4KWindow(index, 2208, 1248, x, y, w, h);
}

// ---------------------------------------------------------------------------
// Kh and Ue
// ---------------------------------------------------------------------------

const TenFifteenFamily g_KhFamily = {"Kh", 3840, 2160, BackHeightRule::Kh, 50};
// Differs from the Kh entry in the largest resized size, which caps TfRealToResizedROI, and in the
// rule TfResizedToResizedDelta uses for the height.
const TenFifteenFamily g_UeFamily = {"Ue", 1920, 1080, BackHeightRule::Ue, 50};

void TfResizedToRealSize(uint32_t w, uint32_t h, uint32_t& rw, uint32_t& rh)
{
    // Real pixels are two thirds of the resized ones, rounded up to 32 columns and 8 rows: 1000 x
    // 1000 gives 666, which becomes 672 in both directions.
    rw = RoundDownAdd(u64{w} * 10 / 15, 31, 32);
    rh = RoundDownAdd(u64{h} * 10 / 15, 7, 8);
}

void TfResizedToRealROI(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t& rx, uint32_t& ry, uint32_t& rw,
                        uint32_t& rh)
{
    rx = RoundDownAdd(u64{x} * 10 / 15, 16, 32);
    ry = RoundDownAdd(u64{y} * 10 / 15, 4, 8);
    TfResizedToRealSize(w, h, rw, rh);
}

void TfResizedToRealAutoROI(uint32_t w, uint32_t h, uint32_t& x, uint32_t& y, uint32_t& aw, uint32_t& ah)
{
    uint32_t rw = 0, rh = 0;
    TfResizedToRealSize(w, h, rw, rh);
    ScaleWindow(rw, rh, w, h, x, y, aw, ah);
}

void TfRealToResizedROI(const TenFifteenFamily& f, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t fixW,
                        uint32_t fixH, uint32_t& ox, uint32_t& oy, uint32_t& ow, uint32_t& oh)
{
    // Multiplies by 1.5 and rounds down to a multiple of 4 in one division: 100 gives 1500 / 40 =
    // 37, then 148. There is no row offset to remove here.
    ox = U32(u64{x} * 15 / 40 * 4);
    oy = U32(u64{y} * 15 / 40 * 4);
    ow = ResizedWidth(u64{w} * 15 / 10, fixW, f.MaxWidth);
    oh = ResizedHeight(u64{h} * 15 / 10, fixH, f.MaxHeight);
}

void TfResizedToResizedDelta(const TenFifteenFamily& f, uint32_t w, uint32_t h, int withoutDark, uint32_t& dw,
                             uint32_t& dh)
{
    const u64 blocks = (u64{w} * 10 / 15 + 31) / 32 + (withoutDark ? 0 : 1);
    // One block of 32 real columns is 48 resized ones. For w = 1000 there are 21 blocks, or 22
    // with dark columns, so dw is 8 or 56.
    dw = PositiveDiff(RoundDownAdd(blocks * 48, 1, 2), w);
    const u64 rh = RoundDownAdd(u64{h} * 10 / 15, 7, 8);
    // The Kh rule adds 12 resized rows, equal to 8 real ones; the other rule scales by exactly
    // 1.5, which loses nothing because rh is a multiple of 8. For h = 1000, rh is 672, giving 1020
    // or 1008 and dh = 20 or 8.
    const u64 back = f.BackHeight == BackHeightRule::Kh ? RoundDownAdd((rh * 15 + 120) / 10, 1, 2) : rh / 8 * 12;
    dh = PositiveDiff(back, h);
}

void KhIndexToRealSize(uint32_t index, uint32_t& w, uint32_t& h)
{
    if (index <= 4) {
        w = 2560;
        h = 1440;
    }
}

void KhIndexToRealROI(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h)
{
    KhIndexToRealSize(index, w, h);
    x = RoundDown(Centre(2560, w), 16);
    // The region is centred in 1600 rows, so the 1440-row region of indices 0 to 4 starts at row
    // 80.
    y = Even(Centre(1600, h));
}

void KhIndexToRealAutoROI(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h)
{
    Scale4KWindow(index, 2560, 1440, x, y, w, h);
}

// ---------------------------------------------------------------------------
// Free-ROI mapping by model class
// ---------------------------------------------------------------------------

bool GeoMapsFreeROI(const GeoContext& c)
{
    // Calibration mode turns the mapping off for every class, so GeoResizedToRealSize then returns
    // the size unchanged.
    if (c.CalMode)
        return false;
    switch (c.Class) {
    case ModelClass::KaS:
    case ModelClass::Kd:
    case ModelClass::Ke:
    case ModelClass::Kf:
    case ModelClass::Uc:
    case ModelClass::Kh:
    case ModelClass::Ue:
        return true;
    default:
        return false;
    }
}

void GeoResizedToRealSize(const GeoContext& c, uint32_t w, uint32_t h, uint32_t& rw, uint32_t& rh)
{
    // The unchanged size is the default for calibration mode and unmapped classes. A class added
    // to GeoMapsFreeROI also needs a case in the switch below, or it silently keeps this size.
    rw = w;
    rh = h;
    if (!GeoMapsFreeROI(c))
        return;
    switch (c.Class) {
    case ModelClass::KaS:
        KaSResizedToRealSize(w, h, rw, rh);
        break;
    case ModelClass::Kd:
        // Calibration mode has already returned above, so 0 is passed for it here.
        KdResizedToRealSize(c.NewDesign, 0, w, h, rw, rh);
        break;
    case ModelClass::Ke:
        KeResizedToRealSize(c.HdRoi, w, h, rw, rh);
        break;
    case ModelClass::Kf:
        KfResizedToRealSize(c.HdRoi, w, h, rw, rh);
        break;
    case ModelClass::Uc:
        UcResizedToRealSize(w, h, rw, rh);
        break;
    case ModelClass::Kh:
    case ModelClass::Ue:
        TfResizedToRealSize(w, h, rw, rh);
        break;
    default:
        break;
    }
}

// Kd, Ke and Kf yield 0 although GeoMapsFreeROI accepts them; for Kd, the 32 extra columns are
// already part of the width from KdResizedToRealSize.
uint32_t GeoDarkCols(const GeoContext& c)
{
    if (c.CalMode)
        return 0;
    switch (c.Class) {
    case ModelClass::KaS:
        return KaSDarkCols();
    case ModelClass::Uc:
        return UcDarkCols();
    case ModelClass::Kh:
        return KhDarkCols();
    case ModelClass::Ue:
        return UeDarkCols();
    default:
        return 0;
    }
}
