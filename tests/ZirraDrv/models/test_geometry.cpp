// Region-of-interest and resize geometry of the newer camera classes: zoom, Ka, KaS, Kb,
// Kd, Ke/Kf, Pc, Uc/4K, Kh/Ue and the class dispatch.
#include <gtest/gtest.h>

#include <vector>

#include "Geometry.h"

namespace {

// Memberwise equality lets a test check a whole region in one EXPECT_EQ. As a plain aggregate it
// can be written as a nested brace list in the case tables, and Rect{} sets all four numbers to
// zero.
struct Rect {
    uint32_t x, y, w, h;
    bool operator==(const Rect&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Rect. Without it a failed comparison prints raw bytes instead of the position and size.
std::ostream& operator<<(std::ostream& os, const Rect& r)
{
    return os << "(" << r.x << ", " << r.y << ") " << r.w << " x " << r.h;
}

class ZoomTest : public ::testing::Test {
protected:
    // The alignment is shared state that outlives a test, and the tests set it to 16 and to 1.
    // Putting 4 back keeps the results independent of test order; ZoomedValue begins by checking
    // for that 4.
    void TearDown() override { SetZoomAlignment(4); }
};

TEST_F(ZoomTest, ZoomedValue)
{
    EXPECT_EQ(GetZoomAlignment(), 4u);
    // At 100 percent the value passes through without alignment: 1001 is not a multiple of 4 and
    // still comes back as 1001.
    EXPECT_EQ(ZoomedValue(100, 1001), 1001u);
    EXPECT_EQ(ZoomedValue(50, 1001), 500u);
    EXPECT_EQ(ZoomedValue(200, 3), 8u); // 6 rounded up to 4
    ASSERT_EQ(SetZoomAlignment(16), 1);
    // 50 percent of 1001 is 500 after truncation, and the next multiple of 16 is 512. The 100
    // percent case below still skips the rounding.
    EXPECT_EQ(ZoomedValue(50, 1001), 512u);
    EXPECT_EQ(ZoomedValue(100, 1001), 1001u);
    EXPECT_EQ(ZoomedValue(50, 1024), 512u);
    EXPECT_EQ(ZoomedValue(0, 1024), 0u);
}

TEST_F(ZoomTest, AlignmentMustBeAPowerOfTwo)
{
    // A refused alignment returns 0 and leaves the previous one in force, which is why 4 is read
    // back after both calls. 1 is accepted because it is 2 to the power 0.
    EXPECT_EQ(SetZoomAlignment(0), 0);
    EXPECT_EQ(SetZoomAlignment(12), 0);
    EXPECT_EQ(GetZoomAlignment(), 4u);
    EXPECT_EQ(SetZoomAlignment(1), 1);
    EXPECT_EQ(ZoomedValue(50, 1001), 500u);
}

TEST_F(ZoomTest, DeltaAndOffsets)
{
    uint32_t delta = 200, length = 300;
    ZoomAdjustDelta(100, 100, 10, delta, length);
    EXPECT_EQ(delta, 200u);
    EXPECT_EQ(length, 300u);
    // Z(300) = 152, Z(100) = 52; Z(310) = 156, Z(10) = 8.
    ZoomAdjustDelta(50, 100, 10, delta, length);
    // Each length is the difference of two zoomed edges, not a zoomed length. 200 starting at 100
    // ends at 300, so it becomes 152 - 52 = 100; 300 starting at 10 ends at 310, so it becomes 156
    // - 8 = 148. Zooming 300 directly would give 152.
    EXPECT_EQ(delta, 100u);
    EXPECT_EQ(length, 148u);

    uint32_t d = 200, l = 300, o1 = 101, o2 = 7;
    ZoomAdjustDeltaAndOffsets(50, 100, 10, d, l, o1, o2);
    EXPECT_EQ(d, 100u);
    EXPECT_EQ(o1, 50u); // 50 + 1 rounded down to even
    EXPECT_EQ(o2, 4u);  // 3 + 1
    uint32_t p1 = 101, p2 = 7;
    d = 200, l = 300;
    // Zooming in still scales the delta, from edges 600 and 200 to 400, while both offsets keep
    // their values.
    ZoomAdjustDeltaAndOffsets(200, 100, 10, d, l, p1, p2);
    EXPECT_EQ(p1, 101u); // offsets change only when zooming out
    EXPECT_EQ(p2, 7u);
    EXPECT_EQ(d, 400u);
}

TEST(Geometry, ZoomTableAndRounding)
{
    const uint32_t want[15] = {100, 125, 150, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1200, 1400, 1600};
    for (uint32_t i = 0; i < 15; ++i) {
        EXPECT_EQ(g_anHDZoom[i], want[i]);
        EXPECT_EQ(HDZoomPct(i), want[i]);
    }
    // The table has 15 entries, so 15 is the first index past its end; the lookup answers 100
    // percent, meaning no zoom.
    EXPECT_EQ(HDZoomPct(15), 100u);
    // The middle argument is added before rounding down to a multiple of the last one: 31 + 1
    // reaches 32 and stays there, 30 + 1 = 31 falls to 0.
    EXPECT_EQ(RoundDownAdd(37, 0, 32), 32u);
    EXPECT_EQ(RoundDownAdd(31, 1, 32), 32u);
    EXPECT_EQ(RoundDownAdd(30, 1, 32), 0u);
    EXPECT_EQ(RoundDownAdd(0xFFFFFFFFull, 1, 2), 0u); // low 32 bits of 2^32
}

TEST(Geometry, PbZoneIndex)
{
    struct Case {
        uint32_t a, b, off, want;
    };
    // The zone depends on the ratio a / b, and the cases sit on both sides of each step: 2.05
    // against 2.00, 1.68 against 1.67, 1.34 against 1.33, 1.06 against 1.05. Ratios below 1 stay
    // in zone 4. A nonzero off gives zone 0 whatever the ratio, as 100 / 100 with off 7 shows.
    const Case cases[] = {{205, 100, 0, 0}, {200, 100, 0, 1}, {168, 100, 0, 1}, {167, 100, 0, 2}, {150, 100, 0, 2},
                          {134, 100, 0, 2}, {133, 100, 0, 3}, {120, 100, 0, 3}, {106, 100, 0, 3}, {105, 100, 0, 4},
                          {50, 100, 0, 4},  {205, 100, 1, 0}, {100, 100, 7, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(PbZoneIndex(c.a, c.b, c.off), c.want) << c.a << "/" << c.b << " off " << c.off;
}

// ---------------------------------------------------------------------------

TEST(GeometryKa, PredefinedRegions)
{
    struct Case {
        uint32_t index;
        Rect in, real, resized;
    };
    // Real windows are centred in 1280 x 1024: 720 rows start at (1024 - 720) / 2 = 152, and 640 x
    // 480 starts at 320, 272. The incoming 9, 9 is therefore overwritten even where the size is
    // kept. Resized windows start at 0, 0.
    const Case cases[] = {
        {0, {}, {0, 152, 1280, 720}, {0, 0, 1920, 1080}},
        {1, {}, {0, 152, 1280, 720}, {0, 0, 1280, 720}},
        {2, {}, {0, 32, 1280, 960}, {0, 0, 1504, 1128}},
        {5, {9, 9, 640, 480}, {320, 272, 640, 480}, {0, 0, 640, 480}}, // unknown index keeps the size
        {6, {9, 9, 1300, 1030}, {0, 0, 1300, 1030}, {0, 0, 1300, 1030}}, // oversized: placed at 0
    };
    for (const Case& c : cases) {
        Rect r = c.in;
        KaIndexToRealROI(c.index, r.x, r.y, r.w, r.h);
        EXPECT_EQ(r, c.real) << "index " << c.index;
        // The functions rewrite their arguments in place, so the second mapping needs a fresh copy
        // of the input.
        Rect s = c.in;
        KaIndexToResizedROI(c.index, s.x, s.y, s.w, s.h);
        EXPECT_EQ(s, c.resized) << "index " << c.index;
    }
}

TEST(GeometryKa, AutoWindow)
{
    Rect a{960, 540, 192, 108};
    KaIndexToRealAutoROI(0, a.x, a.y, a.w, a.h);
    // The factor is 1280 / 1920 = 2 / 3, so 960 becomes 640 and 192 becomes 128. The result is
    // relative to the region: its first row, 152, is not added.
    EXPECT_EQ(a, (Rect{640, 360, 128, 72}));
    Rect b{752, 564, 150, 113};
    KaIndexToRealAutoROI(2, b.x, b.y, b.w, b.h); // 1504 x 1128 -> 1280 x 960
    // Fractions are cut off, not rounded: 150 x 1280 / 1504 = 127.66 gives 127, and 113 x 960 /
    // 1128 = 96.17 gives 96.
    EXPECT_EQ(b, (Rect{640, 480, 127, 96}));
    Rect c{10, 20, 30, 40};
    KaIndexToRealAutoROI(3, c.x, c.y, c.w, c.h);
    EXPECT_EQ(c, (Rect{10, 20, 30, 40}));
}

TEST(GeometryKaS, ResizedToReal)
{
    struct Case {
        uint32_t w, h, rw, rh;
    };
    // Expected widths are multiples of 32 and heights multiples of 4, so the tiny 16 x 4 request
    // still gets 32 x 4. An empty size stays empty here; no minimum is applied in this direction.
    const Case cases[] = {{1280, 1024, 1024, 808}, {1000, 500, 800, 396}, {16, 4, 32, 4}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        // Starting at 1 makes the 0 x 0 case meaningful: the zeros must have been written by the
        // call.
        uint32_t rw = 1, rh = 1;
        KaSResizedToRealSize(c.w, c.h, rw, rh);
        EXPECT_EQ(rw, c.rw) << c.w << " x " << c.h;
        EXPECT_EQ(rh, c.rh) << c.w << " x " << c.h;
    }
    Rect r{};
    KaSResizedToRealROI(100, 100, 1000, 500, r.x, r.y, r.w, r.h);
    // Resized row 0 corresponds to real row 100, as the full-size case below shows, so 180 is 100
    // + 80.
    EXPECT_EQ(r, (Rect{64, 180, 800, 396}));
    KaSResizedToRealROI(0, 0, 1280, 1024, r.x, r.y, r.w, r.h);
    EXPECT_EQ(r, (Rect{0, 100, 1024, 808}));
}

TEST(GeometryKaS, RealToResized)
{
    struct Case {
        Rect real;
        uint32_t fixW, fixH;
        Rect want;
    };
    // The way back does not restore the request exactly: 1000 x 500 maps to 800 x 396, which
    // returns as 992 x 496. Nonzero fixW and fixH replace the computed size as given, without
    // alignment, while the position is still computed.
    const Case cases[] = {
        {{0, 0, 1100, 808}, 0, 0, {0, 0, 1280, 1024}},  // 1100 -> 1376, clamped to 1280
        {{100, 99, 800, 396}, 0, 0, {124, 0, 992, 496}}, // rows above 100 are not image rows
        {{100, 180, 0, 0}, 0, 0, {124, 100, 16, 4}},     // empty sizes give the minimum
        {{100, 180, 800, 396}, 1234, 777, {124, 100, 1234, 777}},
    };
    for (const Case& c : cases) {
        Rect o{};
        KaSRealToResizedROI(c.real.x, c.real.y, c.real.w, c.real.h, c.fixW, c.fixH, o.x, o.y, o.w, o.h);
        EXPECT_EQ(o, c.want) << "from " << c.real;
    }
}

TEST(GeometryKaS, DeltasAndAutoWindow)
{
    struct Case {
        uint32_t w, h;
        int withoutDark;
        uint32_t dw, dh;
    };
    // With withoutDark at 0 the width delta grows by 40 columns, from 22 to 62, and the height
    // delta stays at 22.
    const Case cases[] = {{1000, 1000, 1, 22, 22}, {1000, 1000, 0, 62, 22}, {1280, 1024, 1, 26, 18}};
    for (const Case& c : cases) {
        uint32_t dw = 99, dh = 99;
        KaSResizedToResizedDelta(c.w, c.h, c.withoutDark, dw, dh);
        EXPECT_EQ(dw, c.dw) << c.w << " x " << c.h << " wd " << c.withoutDark;
        EXPECT_EQ(dh, c.dh) << c.w << " x " << c.h << " wd " << c.withoutDark;
    }
    EXPECT_EQ(KaSDarkCols(), 42u);

    Rect a{500, 250, 100, 50};
    KaSResizedToRealAutoROI(0, 0, 1000, 500, a.x, a.y, a.w, a.h); // real 800 x 396
    // The window is scaled by the ratio of the aligned real size to the requested size, separately
    // per axis: 100 x 800 / 1000 = 80 and 50 x 396 / 500 = 39.6, cut to 39.
    EXPECT_EQ(a, (Rect{400, 198, 80, 39}));
    Rect b{5, 6, 7, 8};
    KaSResizedToRealAutoROI(0, 0, 0, 500, b.x, b.y, b.w, b.h); // empty ROI: unchanged
    EXPECT_EQ(b, (Rect{5, 6, 7, 8}));
}

TEST(GeometryKb, Deltas)
{
    uint32_t dw = 0, dh = 0;
    KbResizedToResizedDelta(1000, 1000, 1, dw, dh);
    EXPECT_EQ(dw, 20u);
    EXPECT_EQ(dh, 20u);
    // Passing 0 adds 32 columns to the width delta: 20 + 32 = 52.
    KbResizedToResizedDelta(1000, 1000, 0, dw, dh);
    EXPECT_EQ(dw, 52u);
    KbResizedToResizedDelta(100, 100, 1, dw, dh); // 2 over: at least 10
    EXPECT_EQ(dw, 10u);
    EXPECT_EQ(dh, 10u);

    uint32_t a, b, c, d;
    // The numbers fit a width plus its margin c taken up to a boundary: 1016 + 2 = 1018 goes to
    // 1024, which is a = 8 more; 1024 + 34 = 1058 goes to 1088, which is a = 64 more. The last
    // flag moves c from 2 to 34.
    KbRealToRealDelta(1016, 0, 1, a, b, c, d);
    EXPECT_EQ(a, 8u);
    EXPECT_EQ(b, 8u);
    EXPECT_EQ(c, 2u);
    EXPECT_EQ(d, 8u);
    KbRealToRealDelta(1024, 0, 0, a, b, c, d);
    EXPECT_EQ(a, 64u);
    EXPECT_EQ(b, 8u);
    EXPECT_EQ(c, 34u);
    EXPECT_EQ(d, 8u);
}

// ---------------------------------------------------------------------------

TEST(GeometryKd, PredefinedRegions)
{
    struct Case {
        int nd;
        uint32_t index;
        Rect want;
    };
    // Regions are centred in 1504 x 1128: 1280 x 1024 starts at 112, 52. The two tables differ in
    // length, so index 11 is still 512 x 512 for nd 1 but past the end for nd 0, and an index past
    // the end selects the full region.
    const Case cases[] = {
        {1, 0, {0, 0, 1504, 1128}},    {1, 2, {0, 0, 1504, 1128}},    {1, 4, {112, 52, 1280, 1024}},
        {1, 7, {352, 264, 800, 600}},  {1, 9, {496, 308, 512, 512}},  {1, 11, {496, 308, 512, 512}},
        {1, 12, {0, 0, 1504, 1128}},   {0, 0, {0, 0, 1504, 1128}},    {0, 1, {48, 264, 1408, 600}},
        {0, 3, {112, 204, 1280, 720}}, {0, 7, {432, 324, 640, 480}},  {0, 10, {624, 436, 256, 256}},
        {0, 11, {0, 0, 1504, 1128}},
    };
    for (const Case& c : cases) {
        Rect r{};
        KdSelectROI(c.nd, c.index, r.x, r.y, r.w, r.h);
        EXPECT_EQ(r, c.want) << "nd " << c.nd << " index " << c.index;
    }
}

TEST(GeometryKd, IndexLookups)
{
    // The same size can be known to one table and not to the other, so an index has a meaning only
    // together with its nd.
    EXPECT_EQ(KdROIIndex(0, 640, 480), 7u);
    EXPECT_EQ(KdROIIndex(1, 640, 480), kKdNoROI);
    // With nd 1 several indices share a size: 4 is 1280 x 1024, 7 is 800 x 600 and 11 is 512 x
    // 512. The lookup answers 3, 6 and 9 for them, so an index does not survive a trip through its
    // size.
    EXPECT_EQ(KdROIIndex(1, 512, 512), 9u);
    EXPECT_EQ(KdROIIndex(1, 800, 600), 6u);
    EXPECT_EQ(KdROIIndex(1, 1280, 1024), 3u);
    EXPECT_EQ(KdROIIndex(1, 1504, 1128), 0u);
    EXPECT_EQ(KdROIIndex(0, 1504, 1128), 0u);
    EXPECT_EQ(KdROIIndex(0, 1408, 600), 1u);
    EXPECT_EQ(KdROIIndex(0, 256, 256), 10u);
    EXPECT_EQ(KdROIIndex(0, 600, 1408), kKdNoROI);

    struct Fit {
        int nd;
        uint32_t w, h, want;
    };
    // The fit needs room on both axes. 512 x 513 misses 512 x 512 by one row and goes to 800 x
    // 600. With nd 0, 1300 x 500 fits 1408 x 600, but 1300 x 700 has too many rows for that and is
    // too wide for 1280 x 720, so it gets index 0. A size larger than the sensor also gets 0 here,
    // so 0 does not prove that it fits.
    const Fit fits[] = {
        {1, 640, 480, 6}, {1, 100, 100, 9}, {1, 512, 513, 6}, {1, 1280, 1024, 3}, {1, 1300, 100, 0},
        {1, 2000, 2000, 0}, {0, 200, 200, 10}, {0, 480, 300, 9}, {0, 1000, 700, 5}, {0, 1200, 800, 2},
        {0, 1100, 1000, 2}, {0, 1300, 500, 1}, {0, 1300, 700, 0},
    };
    for (const Fit& f : fits)
        EXPECT_EQ(KdROIIndexFit(f.nd, f.w, f.h), f.want) << "nd " << f.nd << " " << f.w << " x " << f.h;

    // Above 1472 columns a size counts as predefined whatever its height. 1472 + 32 = 1504 is the
    // last width at which the 32 extra columns still fit the sensor.
    EXPECT_EQ(KdIsPredefinedROI(1473, 1), 1);
    EXPECT_EQ(KdIsPredefinedROI(1472, 1), 0);
    EXPECT_EQ(KdIsPredefinedROI(800, 600), 1);
    EXPECT_EQ(KdIsPredefinedROI(800, 601), 0);
    EXPECT_EQ(KdIsPredefinedROI(1280, 1024), 1);
    EXPECT_EQ(KdIsPredefinedROI(512, 512), 1);
}

TEST(GeometryKd, ResizedAndRealSizes)
{
    struct Case {
        int nd, cal;
        uint32_t w, h, rw, rh;
    };
    // A free size gets 32 more columns, 1000 to 1032; a predefined one, or a width above 1472,
    // gets none. With nd 1 an oversized request is scaled to fit: 1920 x 1080 gives 1504 columns
    // and 846 rows, taken up to 848. With nd 0 it passes unchanged. cal 1 turns the mapping off
    // for nd 1 but not for nd 0.
    const Case cases[] = {
        {1, 0, 1000, 500, 1032, 500},  {1, 0, 1600, 1200, 1504, 1128}, {1, 0, 1920, 1080, 1504, 848},
        {1, 1, 1000, 500, 1000, 500},  {1, 1, 1600, 1200, 1600, 1200}, {1, 0, 512, 512, 512, 512},
        {1, 0, 512, 500, 544, 500},    {1, 0, 1480, 10, 1480, 10},     {0, 0, 1000, 500, 1032, 500},
        {0, 1, 1000, 500, 1032, 500},  {0, 0, 1504, 100, 1504, 100},   {0, 0, 1600, 1200, 1600, 1200},
    };
    for (const Case& c : cases) {
        uint32_t rw = 0, rh = 0;
        KdResizedToRealSize(c.nd, c.cal, c.w, c.h, rw, rh);
        EXPECT_EQ(rw, c.rw) << "nd " << c.nd << " cal " << c.cal << " " << c.w << " x " << c.h;
        EXPECT_EQ(rh, c.rh) << "nd " << c.nd << " cal " << c.cal << " " << c.w << " x " << c.h;
    }
    Rect r{};
    KdResizedToRealROI(1, 0, 1000, 500, r.x, r.y, r.w, r.h);
    // The widened region is centred again: (1504 - 1032) / 2 = 236 and (1128 - 500) / 2 = 314. The
    // reverse call takes the 32 columns off and centres 1000, giving 252.
    EXPECT_EQ(r, (Rect{236, 314, 1032, 500}));
    KdRealToResizedROI(1032, 500, r.x, r.y, r.w, r.h);
    EXPECT_EQ(r, (Rect{252, 314, 1000, 500}));
    KdRealToResizedROI(1504, 1128, r.x, r.y, r.w, r.h);
    EXPECT_EQ(r, (Rect{0, 0, 1504, 1128}));
    // 20 - 32 would wrap in unsigned arithmetic, so the width has to stop at 0. The position still
    // follows from the final size: 1504 / 2 = 752.
    KdRealToResizedROI(20, 8, r.x, r.y, r.w, r.h); // narrower than the dark band: width 0
    EXPECT_EQ(r, (Rect{752, 560, 0, 8}));

    Rect a{500, 250, 100, 50};
    KdResizedToRealAutoROI(1000, 500, a.x, a.y, a.w, a.h); // 1000 -> 1032
    EXPECT_EQ(a, (Rect{516, 250, 103, 50}));
    Rect z{1, 2, 3, 4};
    KdResizedToRealAutoROI(0, 0, z.x, z.y, z.w, z.h);
    EXPECT_EQ(z, (Rect{1, 2, 3, 4}));
}

TEST(GeometryKd, IndexExAndNotFound)
{
    struct Case {
        int nd, cal;
        uint32_t w, h, index, offset, extra;
    };
    // The offset is in pixels: region width times the rows skipped above, plus half of the extra
    // columns on the left. For 1000 x 500 with nd 0 the chosen region is 1056 wide and 768 high:
    // (768 - 500) / 2 = 134 rows, 1056 - 1032 = 24 extra columns, so the offset is 1056 x 134 +
    // 12.
    const Case cases[] = {
        // 1032 real in the 1280 x 1024 region: 248 extra, (1024 - 500) / 2 rows down.
        {1, 0, 1000, 500, 3, 1280 * 262 + 124, 248},
        {1, 0, 512, 512, 9, 0, 0},
        {1, 0, 1300, 100, 0, 1504 * 514 + 86, 172},
        {1, 1, 1000, 500, 3, 1280 * 262 + 140, 280},
        {0, 0, 1000, 500, 5, 1056 * 134 + 12, 24},
        // Old design, 1480 wide: reads 1512, wider than the full region; starts at its edge.
        {0, 0, 1480, 500, 0, 1504 * 314, 0},
        {0, 0, 1400, 600, 1, 4, 8},
        {0, 0, 1100, 1000, 2, 1312 * 12 + 90, 180},
    };
    for (const Case& c : cases) {
        // The 7s show that both outputs are written, also when the answer is 0.
        uint32_t off = 7, extra = 7;
        EXPECT_EQ(KdROIIndexEx(c.nd, c.cal, c.w, c.h, off, extra), c.index)
            << "nd " << c.nd << " cal " << c.cal << " " << c.w << " x " << c.h;
        EXPECT_EQ(off, c.offset) << "nd " << c.nd << " " << c.w << " x " << c.h;
        EXPECT_EQ(extra, c.extra) << "nd " << c.nd << " " << c.w << " x " << c.h;
    }
    // Beyond the sensor: not found, with defined outputs.
    struct Beyond {
        int nd, cal;
        uint32_t w, h;
    };
    // 1505 and 1129 are each one past the 1504 x 1128 limit, so exceeding a single axis is enough
    // to fail.
    const Beyond beyond[] = {{1, 0, 1600, 1200}, {1, 0, 1505, 10}, {0, 0, 10, 1129}, {0, 0, 1920, 1080}};
    for (const Beyond& b : beyond) {
        uint32_t off = 7, extra = 7;
        EXPECT_EQ(KdROIIndexEx(b.nd, b.cal, b.w, b.h, off, extra), kKdNoROI) << b.w << " x " << b.h;
        EXPECT_EQ(off, 0u);
        EXPECT_EQ(extra, 0u);
        off = extra = 7;
        // This variant turns "not found" into index 0, the full region. Its caller cannot tell an
        // oversized request from one that belongs there.
        EXPECT_EQ(KdROIIndexExOrFull(b.nd, b.cal, b.w, b.h, off, extra), 0u) << b.w << " x " << b.h;
        EXPECT_EQ(off, 0u);
        EXPECT_EQ(extra, 0u);
    }
}

TEST(GeometryKd, CalibrationSizes)
{
    EXPECT_EQ(KdROISize(1, 0), 1504u * 1128 * 2);
    EXPECT_EQ(KdROISize(1, 3), 1280u * 1024 * 2);
    EXPECT_EQ(KdROISize(1, 9), 512u * 512 * 2);
    EXPECT_EQ(KdROISize(0, 0), 1504u * 1128 * 2);
    // Sizes are in bytes, two per pixel. With nd 0 the smaller regions are stored with 32 more
    // columns, 1408 + 32 = 1440 and 256 + 32 = 288, while index 0 is already at the sensor width
    // and stays 1504.
    EXPECT_EQ(KdROISize(0, 1), 1440u * 600 * 2);
    EXPECT_EQ(KdROISize(0, 10), 288u * 256 * 2);

    for (int nd : {0, 1}) {
        // Each region fills three consecutive entries, which gives 12 x 3 = 36 for nd 1 and 11 x 3
        // = 33 for nd 0. That block is then repeated three times, for 108 or 99 entries.
        const uint32_t n = nd ? 36 : 33;
        ASSERT_EQ(KdROISizeArrayLength(nd), 3 * n);
        // The one element beyond the required length acts as a guard: it must still hold its
        // marker after the fill.
        std::vector<uint32_t> sizes(3 * n + 1, 0xDEADu);
        ASSERT_EQ(KdInitROISizeArray(nd, sizes), 1);
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(sizes[i], KdROISize(nd, i / 3)) << "nd " << nd << " i " << i;
            EXPECT_EQ(sizes[i + n], sizes[i]);
            EXPECT_EQ(sizes[i + 2 * n], sizes[i]);
        }
        EXPECT_EQ(sizes[3 * n], 0xDEADu);
        // One entry too few is refused before anything is written, so the first element keeps its
        // marker.
        std::vector<uint32_t> shortBuf(3 * n - 1, 0xDEADu);
        EXPECT_EQ(KdInitROISizeArray(nd, shortBuf), 0);
        EXPECT_EQ(shortBuf[0], 0xDEADu);
    }

    uint32_t w = 0, h = 0;
    // The old sizes include the 32 extra columns: 640 + 32 = 672. An unknown index such as 99
    // gives the full region.
    KdOldIndexToRealSize(7, w, h);
    EXPECT_EQ(w, 672u);
    EXPECT_EQ(h, 480u);
    KdOldIndexToRealSize(0, w, h);
    EXPECT_EQ(w, 1504u);
    KdOldIndexToRealSize(99, w, h);
    EXPECT_EQ(w, 1504u);
    EXPECT_EQ(h, 1128u);

    // The order of this list is the order of the class table, which is not sorted by bytes:
    // 2162688 comes before 1889280 and 1728000.
    const uint32_t quoted[] = {147456, 327680, 557056, 645120, 998400, 1622016,
                               2162688, 1889280, 2686976, 1728000, 3393024};
    ASSERT_EQ(g_nKdCalBuffClasses, 11u);
    for (unsigned i = 0; i < g_nKdCalBuffClasses; ++i) {
        const KdCalBuffClass& c = g_aKdCalBuffClasses[i];
        EXPECT_EQ(c.Bytes, quoted[i]);
        EXPECT_EQ(c.Bytes, 2 * c.Width * c.Height);
        EXPECT_EQ(KdRealCalBuffSize(c.Width, c.Height), c.Bytes);
    }
    EXPECT_EQ(KdRealCalBuffSize(1, 1), 147456u);
    // One column past 288 moves to the next class. The class must hold both axes: 1300 x 700
    // cannot use the 1728000 byte one, which is 1440 x 600, and takes 1889280 instead. 0 means
    // that no class is large enough.
    EXPECT_EQ(KdRealCalBuffSize(289, 10), 327680u);
    EXPECT_EQ(KdRealCalBuffSize(600, 500), 998400u);
    EXPECT_EQ(KdRealCalBuffSize(1300, 700), 1889280u);
    EXPECT_EQ(KdRealCalBuffSize(1505, 10), 0u);
    EXPECT_EQ(KdRealCalBuffSize(10, 1129), 0u);
}

TEST(GeometryKd, BackgroundGains)
{
    // Eight rows of four pixels: rows 0, 1, 6, 7 at 1024, rows 2-5 at 2048.
    std::vector<uint16_t> f(8 * 4);
    for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t i = 0; i < 4; ++i)
            f[r * 4 + i] = (r >= 2 && r <= 5) ? 2048 : 1024;
    uint32_t g1 = 0, g2 = 0;
    KdBackgroundGains(f.data(), 4, 8, g1, g2);
    // The gain is 2^24 / (4096 - mean). The first group is the outer rows 0, 1, 6, 7 with mean
    // 1024, so the divisor is 3072; the second is the inner rows 2 to 5 with mean 2048.
    EXPECT_EQ(g1, 16777216u / 3072);
    EXPECT_EQ(g2, 16777216u / 2048);

    // Twelve rows of value 10 r^2: the groups sit around row 6 (r0 = 2).
    std::vector<uint16_t> g(12 * 4);
    for (uint32_t r = 0; r < 12; ++r)
        for (uint32_t i = 0; i < 4; ++i)
            g[r * 4 + i] = static_cast<uint16_t>(10 * r * r);
    KdBackgroundGains(g.data(), 4, 12, g1, g2);
    // The outer group is rows 2, 3, 8, 9: 10 x (4 + 9 + 64 + 81) / 4 = 395, and 2^24 / 3701 =
    // 4533. The inner group is rows 4 to 7: 10 x (16 + 25 + 36 + 49) / 4 = 315.
    EXPECT_EQ(g1, 4533u); // mean 395
    EXPECT_EQ(g2, 4437u); // mean 315

    // Too few rows, or a saturated group: neutral gain.
    KdBackgroundGains(f.data(), 4, 7, g1, g2);
    EXPECT_EQ(g1, 4096u);
    EXPECT_EQ(g2, 4096u);
    // A mean of 4096 would make the divisor 4096 - mean zero, so the neutral gain 4096, which is
    // 2^24 / 4096, stands in for it.
    std::vector<uint16_t> sat(8 * 2, 4096);
    KdBackgroundGains(sat.data(), 2, 8, g1, g2);
    EXPECT_EQ(g1, 4096u);
    EXPECT_EQ(g2, 4096u);
}

// ---------------------------------------------------------------------------

TEST(GeometryKeKf, ResizedToReal)
{
    struct Case {
        const HdFamily* f;
        uint32_t index, w, h, rw, rh;
    };
    // The index selects the resized width that corresponds to 1024 real columns, so 640 is half
    // the width at index 1 but the full width at index 2. Partial heights come out 4 above the
    // exact ratio: 600 x 0.64 = 384 gives 388, and 540 x 1024 / 1920 = 288 gives 292. The full
    // height 1200 gives exactly 768.
    const Case cases[] = {
        {&g_KfFamily, 0, 1600, 1200, 1024, 768}, {&g_KfFamily, 0, 800, 600, 512, 388},
        {&g_KfFamily, 1, 640, 480, 512, 388},    {&g_KfFamily, 3, 10, 10, 1024, 768},
        {&g_KfFamily, 2, 640, 480, 1024, 768},   {&g_KeFamily, 0, 1920, 1080, 1024, 576},
        {&g_KeFamily, 0, 960, 540, 512, 292},    {&g_KeFamily, 2, 320, 180, 512, 292},
    };
    for (const Case& c : cases) {
        uint32_t rw = 0, rh = 0;
        HdResizedToRealSize(*c.f, c.index, c.w, c.h, rw, rh);
        EXPECT_EQ(rw, c.rw) << c.f->Name << " " << c.index << ": " << c.w << " x " << c.h;
        EXPECT_EQ(rh, c.rh) << c.f->Name << " " << c.index << ": " << c.w << " x " << c.h;
    }
    uint32_t rw = 0, rh = 0;
    KfResizedToRealSize(0, 800, 600, rw, rh);
    EXPECT_EQ(rw, 512u);
    EXPECT_EQ(rh, 388u);
    Rect r{};
    KeResizedToRealROI(0, 100, 100, 960, 540, r.x, r.y, r.w, r.h);
    // Column 100 scales to 53 and drops to 32. Row 100 scales to 53, drops to 52 and is added to
    // the first real row, 224.
    EXPECT_EQ(r, (Rect{32, 276, 512, 292}));
    KfResizedToRealROI(0, 0, 0, 1600, 1200, r.x, r.y, r.w, r.h);
    EXPECT_EQ(r, (Rect{0, 128, 1024, 768}));
    EXPECT_EQ(FindKeMul(0), 1920u);
    EXPECT_EQ(FindKeMul(1), 1280u);
    EXPECT_EQ(FindKeMul(7), 640u);
    EXPECT_EQ(FindKfMul(0), 1600u);
    EXPECT_EQ(FindKfMul(2), 640u);
}

TEST(GeometryKeKf, RealToResized)
{
    struct Case {
        uint32_t index;
        Rect real;
        uint32_t fixW, fixH;
        Rect want;
    };
    // The first real row, 128, is taken off before scaling by 1600 / 1024 = 1.5625. Row 328
    // becomes 200, then 312.5, and ends at 320; column 320 becomes 500 and ends at 504. Nonzero
    // fixW and fixH replace the computed size.
    const Case cases[] = {
        {0, {0, 100, 512, 388}, 0, 0, {0, 0, 800, 616}},     // ry above the first row gives 0
        {0, {320, 328, 2000, 900}, 0, 0, {504, 320, 1600, 1200}}, // clamped to the resized size
        {0, {0, 128, 0, 0}, 0, 0, {0, 0, 16, 4}},
        {0, {0, 128, 512, 388}, 640, 480, {0, 0, 640, 480}},
        {1, {0, 128, 2000, 2000}, 0, 0, {0, 0, 1280, 960}},
        {5, {0, 128, 2000, 2000}, 0, 0, {0, 0, 640, 480}}, // other indices: the index 2 size
    };
    for (const Case& c : cases) {
        Rect o{};
        KfRealToResizedROI(c.index, c.real.x, c.real.y, c.real.w, c.real.h, c.fixW, c.fixH, o.x, o.y, o.w, o.h);
        EXPECT_EQ(o, c.want) << "index " << c.index << " from " << c.real;
    }
    Rect o{};
    KeRealToResizedROI(0, 0, 200, 512, 292, 0, 0, o.x, o.y, o.w, o.h);
    EXPECT_EQ(o, (Rect{0, 0, 960, 552}));
}

TEST(GeometryKeKf, ZoomWindows)
{
    uint32_t w = 7, h = 7;
    // Zoom index 3 is 200 percent. The height follows the aligned width, not the zoom: 544 x 3 / 4
    // = 408. At index 14, 1600 percent, 1024 / 16 = 64 columns and 64 x 9 / 16 = 36 rows.
    KfIndexToRealSize(0, 3, w, h);
    EXPECT_EQ(w, 544u);
    EXPECT_EQ(h, 408u);
    KeIndexToRealSize(0, 14, w, h);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 36u);
    KeIndexToRealSize(0, 15, w, h); // unknown zoom: unchanged
    EXPECT_EQ(w, 64u);

    struct Case {
        const HdFamily* f;
        uint32_t index, zoom, zx, zy;
        Rect in, want;
    };
    // The zoom origin is given in resized pixels: 500 x 0.64 = 320 columns, and 300 x 0.64 = 192
    // rows plus the first row 128 gives 320. An origin of 1000 would start at 640 and end at 1344,
    // so the window is moved back to 1024 - 704 = 320 with its size kept.
    const Case cases[] = {
        {&g_KfFamily, 0, 0, 500, 300, {}, {0, 128, 1024, 768}},
        {&g_KfFamily, 0, 2, 500, 300, {}, {320, 320, 704, 528}},
        {&g_KfFamily, 0, 2, 1000, 300, {}, {320, 320, 704, 528}}, // would pass the right edge
        {&g_KeFamily, 0, 1, 15, 30, {}, {0, 240, 832, 468}},
        {&g_KeFamily, 1, 3, 100, 100, {}, {96, 304, 544, 308}},  // x 0.8
        {&g_KeFamily, 2, 3, 100, 100, {}, {160, 384, 544, 308}}, // x 1.6
        {&g_KeFamily, 5, 1, 0, 0, {100, 50, 0, 0}, {96, 276, 832, 468}}, // other index: x, y kept
    };
    for (const Case& c : cases) {
        Rect r = c.in;
        HdIndexToRealROI(*c.f, c.index, c.zoom, c.zx, c.zy, r.x, r.y, r.w, r.h);
        EXPECT_EQ(r, c.want) << c.f->Name << " index " << c.index << " zoom " << c.zoom;
    }

    uint32_t zw, zh;
    KfIndexToResizedSizeMax(0, 1, zw, zh, w, h);
    EXPECT_EQ(w, 1600u);
    EXPECT_EQ(h, 1200u);
    // This size is the full one divided by the zoom with no further alignment: 1600 / 1.25 = 1280
    // and 1200 / 1.25 = 960.
    EXPECT_EQ(zw, 1280u);
    EXPECT_EQ(zh, 960u);
    KeIndexToResizedSizeMax(0, 3, zw, zh, w, h);
    EXPECT_EQ(zw, 960u);
    EXPECT_EQ(zh, 540u);
    KeIndexToResizedSizeMax(0, 20, zw, zh, w, h); // unknown zoom: no zoom
    EXPECT_EQ(zw, 1920u);
    EXPECT_EQ(zh, 1080u);

    Rect s{5, 5, 1, 1};
    KeIndexToResizedROI(1, s.x, s.y, s.w, s.h);
    EXPECT_EQ(s, (Rect{0, 0, 1280, 720}));
    KfIndexToResizedROI(3, s.x, s.y, s.w, s.h);
    EXPECT_EQ(s, (Rect{0, 0, 1280, 720}));
}

TEST(GeometryKeKf, Deltas)
{
    struct Case {
        const HdFamily* f;
        uint32_t index, zoom, dw, dh, hw, hh;
    };
    // m = round(W x 1000 x zoom / 100800): Kf index 0 gives 1587, 1984, 2381, ... 25397.
    const Case cases[] = {
        {&g_KfFamily, 0, 0, 26, 18, 14, 10},  {&g_KfFamily, 0, 1, 50, 38, 26, 20},
        {&g_KfFamily, 0, 2, 76, 58, 38, 30},  {&g_KfFamily, 0, 14, 26, 20, 14, 10},
        {&g_KeFamily, 0, 0, 30, 18, 16, 10},  {&g_KeFamily, 0, 99, 30, 18, 16, 10},
        {&g_KeFamily, 3, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting at 1 proves that the unknown index 3 really writes zeros. An unknown zoom, 99,
        // is treated differently: it gives the same deltas as zoom index 0.
        uint32_t dw = 1, dh = 1;
        uint16_t hw = 1, hh = 1;
        HdIndexToResizedDelta(*c.f, c.index, c.zoom, dw, dh, hw, hh);
        SCOPED_TRACE(::testing::Message() << c.f->Name << " index " << c.index << " zoom " << c.zoom);
        EXPECT_EQ(dw, c.dw);
        EXPECT_EQ(dh, c.dh);
        // The halves are taken up to an even number: 26 gives 13 and then 14, 18 gives 9 and then
        // 10, while 76 gives 38 directly.
        EXPECT_EQ(hw, c.hw);
        EXPECT_EQ(hh, c.hh);
    }

    uint32_t dw, dh;
    uint16_t hw, hh;
    // The delta compares the request with what its real size scales back to. 800 x 600 reads 512 x
    // 388; at a factor of 1.587 that is about 812 x 616, so 12 columns and 16 rows too many.
    KfResizedToResizedDelta(0, 800, 600, dw, dh, hw, hh);
    EXPECT_EQ(dw, 12u);
    EXPECT_EQ(dh, 16u);
    EXPECT_EQ(hw, 6u);
    EXPECT_EQ(hh, 8u);
    KfResizedToResizedDelta(0, 1600, 1200, dw, dh, hw, hh);
    EXPECT_EQ(dw, 26u);
    EXPECT_EQ(dh, 20u);
    EXPECT_EQ(hw, 14u);
    EXPECT_EQ(hh, 10u);
}

TEST(GeometryKeKf, AutoWindows)
{
    Rect a{800, 600, 160, 120};
    // The four zeros do not matter here: the index alone sets the ratio, 1024 / 1600 = 0.64. 160 x
    // 0.64 = 102.4 is cut to 102.
    KfResizedToRealAutoROI(0, 0, 0, 0, a.x, a.y, a.w, a.h);
    EXPECT_EQ(a, (Rect{512, 384, 102, 76}));
    Rect b{1, 2, 3, 4};
    KfResizedToRealAutoROI(3, 0, 0, 0, b.x, b.y, b.w, b.h);
    EXPECT_EQ(b, (Rect{1, 2, 3, 4}));
    Rect c{400, 300, 80, 60};
    // This variant scales by the region's own aligned size, 800 x 600 to 512 x 388, so the rows
    // use 388 / 600: 300 becomes 194, not the 192 that 0.64 would give.
    KfResizedToRealAutoROIx(0, 0, 0, 800, 600, c.x, c.y, c.w, c.h);
    EXPECT_EQ(c, (Rect{256, 194, 51, 38}));
    Rect d{1, 2, 3, 4};
    KfResizedToRealAutoROIx(0, 0, 0, 0, 600, d.x, d.y, d.w, d.h);
    EXPECT_EQ(d, (Rect{1, 2, 3, 4}));
}

// ---------------------------------------------------------------------------

TEST(GeometryPc, PredefinedRegions)
{
    struct Case {
        uint32_t index;
        Rect in, real, resized;
    };
    // Windows are centred in 2336 x 1728 real and 2560 x 1920 resized pixels, then the real
    // position is aligned down: (1728 - 974) / 2 = 377 gives 376, and (2336 - 1000) / 2 = 668
    // gives 656. The resized position is exact, 780 for the same width. Unknown indices keep their
    // size.
    const Case cases[] = {
        {0, {}, {0, 0, 2336, 1728}, {0, 0, 2560, 1920}},
        {1, {}, {0, 0, 2336, 1728}, {0, 0, 2560, 1920}},
        {2, {}, {16, 0, 2304, 1728}, {0, 0, 2560, 1920}},
        {3, {}, {16, 216, 2304, 1296}, {0, 240, 2560, 1440}},
        {4, {}, {16, 376, 2304, 974}, {0, 420, 2560, 1080}},
        {9, {0, 0, 1000, 1000}, {656, 364, 1000, 1000}, {780, 460, 1000, 1000}},
    };
    for (const Case& c : cases) {
        Rect r = c.in;
        PcIndexToRealROI(c.index, r.x, r.y, r.w, r.h);
        EXPECT_EQ(r, c.real) << "index " << c.index;
        Rect s = c.in;
        PcIndexToResizedROI(c.index, s.x, s.y, s.w, s.h);
        EXPECT_EQ(s, c.resized) << "index " << c.index;
    }
    Rect a{1280, 720, 256, 144};
    PcIndexToRealAutoROI(3, a.x, a.y, a.w, a.h);
    // 2304 / 2560 = 0.9, so 256 becomes 230.4 and is cut to 230. The region's own origin, 16, 216,
    // is not added.
    EXPECT_EQ(a, (Rect{1152, 648, 230, 129}));
    Rect b{1, 2, 3, 4};
    PcIndexToRealAutoROI(5, b.x, b.y, b.w, b.h);
    EXPECT_EQ(b, (Rect{1, 2, 3, 4}));
}

// ---------------------------------------------------------------------------

TEST(GeometryUc, ResizedAndReal)
{
    uint32_t rw, rh;
    UcResizedToRealSize(3840, 2160, rw, rh);
    EXPECT_EQ(rw, 2208u);
    EXPECT_EQ(rh, 1248u);
    UcResizedToRealSize(1000, 500, rw, rh);
    EXPECT_EQ(rw, 576u);
    EXPECT_EQ(rh, 288u);
    Rect r{};
    UcResizedToRealROI(100, 100, 1000, 500, r.x, r.y, r.w, r.h);
    // Real image rows start at 240, so 296 is 240 + 56.
    EXPECT_EQ(r, (Rect{64, 296, 576, 288}));

    struct Case {
        Rect real;
        uint32_t fixW, fixH;
        Rect want;
    };
    // Size limits apply after scaling, so 3000 x 2000 ends at 3840 x 2160. As with KaS, the sizes
    // do not return exactly: 1000 x 500 reads 576 x 288, which comes back as 992 x 496.
    const Case cases[] = {
        {{100, 296, 576, 288}, 0, 0, {172, 96, 992, 496}},
        {{100, 239, 0, 0}, 0, 0, {172, 0, 16, 4}}, // w = 0 gives 16
        {{0, 240, 3000, 2000}, 0, 0, {0, 0, 3840, 2160}},
        {{0, 240, 576, 288}, 1000, 500, {0, 0, 1000, 500}},
    };
    for (const Case& c : cases) {
        Rect o{};
        UcRealToResizedROI(c.real.x, c.real.y, c.real.w, c.real.h, c.fixW, c.fixH, o.x, o.y, o.w, o.h);
        EXPECT_EQ(o, c.want) << "from " << c.real;
    }
    Rect o{};
    // Here the last two sizes are upper limits, not replacements: the width 992 is lowered to 512,
    // and the height 496 is already below 1000. No first row is taken off, so row 100 maps like
    // column 100, to 172.
    UcRealToResizedAutoROI(100, 100, 576, 288, 512, 1000, o.x, o.y, o.w, o.h);
    EXPECT_EQ(o, (Rect{172, 172, 512, 496}));
    UcRealToResizedAutoROI(0, 0, 576, 288, 0, 0, o.x, o.y, o.w, o.h); // lowered to 0, then the minimum
    EXPECT_EQ(o, (Rect{0, 0, 16, 4}));

    Rect a{500, 250, 100, 50};
    UcResizedToRealAutoROI(0, 0, 1000, 500, a.x, a.y, a.w, a.h);
    EXPECT_EQ(a, (Rect{288, 144, 57, 28}));
}

TEST(GeometryUc, DeltasAndPredefined)
{
    struct Case {
        uint32_t w, h;
        int wd;
        uint32_t dw, dh;
    };
    // 288 real rows scale back to exactly 500, so a request for 500 leaves 0 and one for 490
    // leaves 10. With wd at 0 the width delta grows by 56 columns.
    const Case cases[] = {{1000, 500, 1, 2, 0}, {1000, 500, 0, 58, 0}, {1000, 490, 1, 2, 10}};
    for (const Case& c : cases) {
        uint32_t dw = 99, dh = 99;
        UcResizedToResizedDelta(c.w, c.h, c.wd, dw, dh);
        EXPECT_EQ(dw, c.dw) << c.w << " x " << c.h << " wd " << c.wd;
        EXPECT_EQ(dh, c.dh) << c.w << " x " << c.h << " wd " << c.wd;
    }
    EXPECT_EQ(UcDarkCols(), 57u);

    Rect r{};
    UcIndexToRealROI(2, r.x, r.y, r.w, r.h);
    EXPECT_EQ(r, (Rect{64, 240, 2208, 1248}));
    Rect keep{0, 0, 100, 100};
    UcIndexToRealROI(5, keep.x, keep.y, keep.w, keep.h);
    // An unknown index keeps its size and is centred inside the 2208 x 1248 window at 64, 240: the
    // row is 240 + 574 = 814, and the column 64 + 1054 = 1118 is aligned down to 1104.
    EXPECT_EQ(keep, (Rect{1104, 814, 100, 100}));

    struct K4 {
        uint32_t index;
        Rect want;
    };
    // These windows are centred in 3840 x 2160: (3840 - 2560) / 2 = 640 and (2160 - 1440) / 2 =
    // 360.
    const K4 k4[] = {{0, {640, 360, 2560, 1440}}, {2, {640, 360, 2560, 1440}}, {3, {960, 540, 1920, 1080}},
                     {4, {1280, 720, 1280, 720}}};
    for (const K4& k : k4) {
        Rect s{};
        IndexToResizedROI4K(k.index, s.x, s.y, s.w, s.h);
        EXPECT_EQ(s, k.want) << "index " << k.index;
    }

    Rect a{960, 540, 192, 108};
    UcIndexToRealAutoROI(3, a.x, a.y, a.w, a.h);
    // Here the window grows, because 1920 x 1080 resized pixels come from 2208 x 1248 real ones:
    // 192 x 1.15 = 220.8, cut to 220.
    EXPECT_EQ(a, (Rect{1104, 624, 220, 124}));
    Rect b{1, 2, 3, 4};
    UcIndexToRealAutoROI(7, b.x, b.y, b.w, b.h);
    EXPECT_EQ(b, (Rect{1, 2, 3, 4}));
}

// ---------------------------------------------------------------------------

TEST(GeometryKhUe, ResizedAndReal)
{
    uint32_t rw, rh;
    KhResizedToRealSize(3840, 2160, rw, rh);
    EXPECT_EQ(rw, 2560u);
    EXPECT_EQ(rh, 1440u);
    UeResizedToRealSize(1000, 500, rw, rh);
    // The ratio is 2 / 3 and the result is taken up: 1000 gives 666.7 and then 672, 500 gives
    // 333.3 and then 336.
    EXPECT_EQ(rw, 672u);
    EXPECT_EQ(rh, 336u);
    Rect r{};
    KhResizedToRealROI(100, 100, 1000, 500, r.x, r.y, r.w, r.h);
    EXPECT_EQ(r, (Rect{64, 64, 672, 336}));

    Rect o{};
    KhRealToResizedROI(100, 100, 672, 336, 0, 0, o.x, o.y, o.w, o.h);
    EXPECT_EQ(o, (Rect{148, 148, 992, 504})); // 1009 rounded down to 32
    KhRealToResizedROI(0, 0, 3000, 2000, 0, 0, o.x, o.y, o.w, o.h);
    EXPECT_EQ(o, (Rect{0, 0, 3840, 2160}));
    // The same input as the Kh call above; only the upper limit differs, 1920 x 1080 instead of
    // 3840 x 2160.
    UeRealToResizedROI(0, 0, 3000, 2000, 0, 0, o.x, o.y, o.w, o.h);
    EXPECT_EQ(o, (Rect{0, 0, 1920, 1080}));
    UeRealToResizedROI(0, 0, 0, 0, 0, 0, o.x, o.y, o.w, o.h);
    EXPECT_EQ(o, (Rect{0, 0, 16, 4}));
    UeRealToResizedROI(0, 0, 0, 0, 640, 360, o.x, o.y, o.w, o.h);
    EXPECT_EQ(o, (Rect{0, 0, 640, 360}));

    Rect a{500, 250, 100, 50};
    UeResizedToRealAutoROI(0, 0, 1000, 500, a.x, a.y, a.w, a.h);
    // The aligned size sets the ratio, 672 / 1000 rather than 2 / 3: 500 becomes 336, and 100
    // becomes 67.2, cut to 67.
    EXPECT_EQ(a, (Rect{336, 168, 67, 33}));
}

TEST(GeometryKhUe, DeltasAndPredefined)
{
    uint32_t dw, dh;
    KhResizedToResizedDelta(1000, 500, 1, dw, dh);
    EXPECT_EQ(dw, 8u);
    EXPECT_EQ(dh, 16u);
    // Passing 0 adds 48 columns to the width delta: 8 + 48 = 56.
    KhResizedToResizedDelta(1000, 500, 0, dw, dh);
    EXPECT_EQ(dw, 56u);
    UeResizedToResizedDelta(1000, 500, 1, dw, dh);
    EXPECT_EQ(dw, 8u);
    EXPECT_EQ(dh, 4u); // (336 / 8) x 12 = 504
    UeResizedToResizedDelta(1000, 505, 1, dw, dh); // 504 is below the request: 0
    // The subtraction 504 - 505 would wrap to a huge unsigned number, so a shortfall has to be
    // reported as 0.
    EXPECT_EQ(dh, 0u);
    EXPECT_EQ(KhDarkCols(), 50u);
    EXPECT_EQ(UeDarkCols(), 50u);

    Rect r{};
    KhIndexToRealROI(0, r.x, r.y, r.w, r.h);
    EXPECT_EQ(r, (Rect{0, 80, 2560, 1440}));
    Rect a{640, 360, 128, 72};
    KhIndexToRealAutoROI(4, a.x, a.y, a.w, a.h); // 1280 x 720 -> 2560 x 1440
    EXPECT_EQ(a, (Rect{1280, 720, 256, 144}));
    Rect b{1, 2, 3, 4};
    KhIndexToRealAutoROI(5, b.x, b.y, b.w, b.h);
    EXPECT_EQ(b, (Rect{1, 2, 3, 4}));
}

// ---------------------------------------------------------------------------

TEST(GeometryDispatch, EveryClassAndCalibrationMode)
{
    struct Case {
        ModelClass cls;
        int nd;
        uint32_t hdRoi, w, h, rw, rh, dark;
    };
    // The rows repeat sizes from the class tests above, for example 800 x 396 for KaS and 1032 x
    // 500 for Kd, so a class routed to the wrong function shows up here. Ka, Kb, Pc and None
    // return the request unchanged and report no dark columns.
    const Case cases[] = {
        {ModelClass::Ka, 0, 0, 1000, 500, 1000, 500, 0},   {ModelClass::KaS, 0, 0, 1000, 500, 800, 396, 42},
        {ModelClass::Kb, 0, 0, 1000, 500, 1000, 500, 0},   {ModelClass::Pc, 0, 0, 1000, 500, 1000, 500, 0},
        {ModelClass::Kd, 1, 0, 1000, 500, 1032, 500, 0},   {ModelClass::Ke, 0, 0, 960, 540, 512, 292, 0},
        {ModelClass::Kf, 0, 0, 800, 600, 512, 388, 0},     {ModelClass::Kh, 0, 0, 1000, 500, 672, 336, 50},
        {ModelClass::Uc, 0, 0, 1000, 500, 576, 288, 57},   {ModelClass::Ue, 0, 0, 1000, 500, 672, 336, 50},
        {ModelClass::None, 0, 0, 1000, 500, 1000, 500, 0},
    };
    for (const Case& c : cases) {
        GeoContext ctx{c.cls, 0, c.nd, c.hdRoi};
        uint32_t rw = 0, rh = 0;
        GeoResizedToRealSize(ctx, c.w, c.h, rw, rh);
        EXPECT_EQ(rw, c.rw) << ModelClassName(c.cls);
        EXPECT_EQ(rh, c.rh) << ModelClassName(c.cls);
        EXPECT_EQ(GeoDarkCols(ctx), c.dark) << ModelClassName(c.cls);

        // Calibration mode switches every mapping off.
        ctx.CalMode = 1;
        EXPECT_FALSE(GeoMapsFreeROI(ctx));
        // The same request now comes back untouched: KaS gives 1000 x 500 instead of 800 x 396,
        // and its dark columns drop from 42 to 0. Kd is covered with nd 1 only; for nd 0 the size
        // function called directly still adds 32 columns with cal 1.
        GeoResizedToRealSize(ctx, c.w, c.h, rw, rh);
        EXPECT_EQ(rw, c.w) << ModelClassName(c.cls);
        EXPECT_EQ(rh, c.h) << ModelClassName(c.cls);
        EXPECT_EQ(GeoDarkCols(ctx), 0u);
    }
}

} // namespace
