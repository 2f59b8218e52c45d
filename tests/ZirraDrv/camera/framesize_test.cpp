// Frame sizes and capacities of the camera object: real dimensions, magnification, frame
// sizes in camera memory and as stored, the full-sensor frame, the live buffer, memory and
// disk capacities, the disk period and the camera JPEG crop.
#include <gtest/gtest.h>

#include <cstring>

#include "CameraFixture.h"
#include "Geometry.h"
#include "PeriodCalc.h"

namespace {

// Plus and ExpMode are cleared as well, since both change the computed sizes. A test that wants
// either must set it after this call, not before.
void Region(_ZR_SETTINGS& s, uint32_t w, uint32_t h, uint32_t binning = 0)
{
    s.RoiX = s.RoiY = 0;
    s.RoiWidth = w;
    s.RoiHeight = h;
    s.Binning = binning;
    s.Plus = 0;
    s.ExpMode = 0;
}

// The memory unit is a 32-bit value at byte 96 of the firmware data. Tests pass 0 to get the
// rounding built into each type.
void SetMemoryUnit(CKvnCamera& cam, uint32_t unit) { std::memcpy(cam.m_abFwInfo + 96, &unit, 4); }

TEST(FrameSize, FullSensorFramesOfTheNewestTypes)
{
    struct Case {
        // With unit 0 the sizes are whole 4096-byte blocks: 1351680 is 330 of them. The same type
        // 28 frame with a unit of 10000 rounds up to 1360000, so the unit replaces the default
        // block and is not applied on top of it.
        uint32_t type, unit, bytes;
    };
    const Case kCases[] = {
        {28, 0, 1351680}, {32, 0, 1351680}, {29, 0, 5115904}, {30, 0, 5210112}, {31, 0, 1417216},
        {28, 10000, 1360000}, // 136 units of 10000
    };
    for (const Case& c : kCases) {
        auto cam = MakeCamera({.type = c.type, .newDesign = 1});
        SetMemoryUnit(*cam, c.unit);
        EXPECT_EQ(cam->ComputeSensorFrameSize(), c.bytes) << c.type;
    }
    // Type 27 has no row format of its own: the camera's sensor under the same rule, a
    // real frame size instead of a product of the type code.
    auto cam = MakeCamera({.type = 27, .newDesign = 1});
    // The row is 32 columns wider than the sensor and packed at 10 bits per pixel. The byte count
    // is then raised to whole 4096-byte blocks.
    const uint64_t bits = uint64_t{cam->SensorHeight()} * (cam->SensorWidth() + 32) * 10;
    EXPECT_EQ(cam->ComputeSensorFrameSize(), ((bits | 7) / 8 + 4095) / 4096 * 4096);
    EXPECT_GT(cam->ComputeSensorFrameSize(), 100000u);
}

TEST(FrameSize, LiveBufferByFamily)
{
    auto t28 = MakeCamera({.type = 28, .newDesign = 1, .cfw = 154});
    // The firmware version sets the number of frames: 24330240 is 18 full-sensor frames of 1351680
    // bytes, and version 153 just below the limit gets 12, or 16220160.
    EXPECT_EQ(t28->ComputeLiveBufSize(), 24330240u);
    t28->m_EnumItem.CfwVersion = 153;
    EXPECT_EQ(t28->ComputeLiveBufSize(), 16220160u);
    auto t22 = MakeCamera({.type = 22, .newDesign = 1});
    EXPECT_EQ(t22->ComputeLiveBufSize(), 12 * t22->ComputeFrameSize(t22->Active(), 1));
    auto t1 = MakeCamera({.type = 1, .revision = 2});
    EXPECT_EQ(t1->ComputeLiveBufSize(), 4 * t1->ComputeFrameSize(t1->Active(), 1));
    auto t3 = MakeCamera({.type = 3});
    EXPECT_EQ(t3->ComputeLiveBufSize(), 2 * t3->ComputeFrameSize(t3->Active(), 1));
    for (uint32_t type : {6u, 7u, 8u, 12u, 15u})
        EXPECT_EQ(MakeCamera({.type = type})->ComputeLiveBufSize(), 0u) << type;
    // Type 28 has a live buffer on its usual link, but link 4 removes it whatever the type would
    // give.
    EXPECT_EQ(MakeCamera({.type = 28, .newDesign = 1, .link = 4})->ComputeLiveBufSize(), 0u);
}

TEST(FrameSize, MemoryUnitRoundingAndTwoExposureDoubling)
{
    struct Case {
        CamRecipe recipe;
        uint32_t unit; // rounding with a memory unit of 0
    };
    const Case kCases[] = {
        {{.type = 9, .sub = 1, .newDesign = 1}, 2048},  {{.type = 10, .newDesign = 1}, 2048},
        {{.type = 11, .newDesign = 1}, 2048},           {{.type = 21, .newDesign = 1}, 2048},
        {{.type = 22, .newDesign = 1}, 2048},           {{.type = 24, .newDesign = 1}, 2048},
        {{.type = 26, .newDesign = 1}, 2048},           {{.type = 19, .newDesign = 1}, 1280},
        {{.type = 20, .newDesign = 1}, 1280},           {{.type = 23, .newDesign = 1}, 1280},
        {{.type = 25, .newDesign = 1}, 1280},           {{.type = 28, .newDesign = 1}, 1280},
        {{.type = 29, .sub = 1, .newDesign = 1}, 1280}, {{.type = 30, .newDesign = 1}, 1280},
        {{.type = 31, .newDesign = 1}, 1280},           {{.type = 32, .newDesign = 1}, 1280},
    };
    for (const Case& c : kCases) {
        auto cam = MakeCamera(c.recipe);
        _ZR_SETTINGS s = Defaults(*cam);
        // At 10 bits, 200 x 150 pixels take 37500 bytes, which is a multiple of neither 2048 nor
        // 1280. A small, odd region like this keeps the rounding from passing by chance.
        Region(s, 200, 150);
        s.FreeRoi = 1;
        s.HdRoi = 0;
        const uint32_t f = cam->ComputeFrameSize(&s, 0);
        EXPECT_GT(f, 0u) << c.recipe.type;
        EXPECT_EQ(f % c.unit, 0u) << c.recipe.type;
        SetMemoryUnit(*cam, 4096);
        const uint32_t g = cam->ComputeFrameSize(&s, 0);
        if (c.recipe.type != 21) { // type 21 always rounds to 2048
            EXPECT_EQ(g % 4096, 0u) << c.recipe.type;
        }
        s.ExpMode = 3;
        // The doubling comes after the rounding. Each of the two exposures fills its own rounded
        // frame, so the result is exactly twice g.
        EXPECT_EQ(cam->ComputeFrameSize(&s, 0), 2 * g) << c.recipe.type;
    }
}

TEST(FrameSize, OldDesignPFramesFillWhole1280ByteBlocks)
{
    auto t20 = MakeCamera({.type = 20, .cfw = 73});
    _ZR_SETTINGS s = Defaults(*t20);
    Region(s, 640, 480);
    s.CmpRatio = 100;
    // 640 x 480 packed 10-bit = 384000 bytes, 1260 per block: 305 blocks.
    EXPECT_EQ(t20->ComputeFrameSize(&s, 0), 305u * 1280);
    s.CmpRatio = 50;
    // Half the ratio halves the data before the blocks are counted: 192000 / 1260 is a little over
    // 152, so 153 blocks.
    EXPECT_EQ(t20->ComputeFrameSize(&s, 0), 153u * 1280);
    t20->m_EnumItem.CfwVersion = 72;
    s.CmpRatio = 100;
    // Firmware 72 uses all 1280 bytes of a block for data. The 384000 bytes fill exactly 300
    // blocks, where version 73 needs 305.
    EXPECT_EQ(t20->ComputeFrameSize(&s, 0), (384000u + 1279) / 1280 * 1280);

    auto t19 = MakeCamera({.type = 19, .cfw = 80});
    _ZR_SETTINGS b = Defaults(*t19);
    Region(b, 640, 480);
    // The row length comes from the sensor width although the region is 640 wide. Each 1280-byte
    // block carries 1240 bytes of data here, not the 1260 of type 20.
    const uint64_t o = (uint64_t{t19->SensorWidth()} * 480 * 10 + 7) >> 3; // whole sensor rows
    EXPECT_EQ(t19->ComputeFrameSize(&b, 0), (o + 1239) / 1240 * 1280);
}

TEST(FrameSize, StoredFrameData)
{
    // Kb of the new design: 10-bit packed rows with the dark columns.
    auto kb = MakeCamera({.type = 19, .newDesign = 1});
    kb->m_nDarkCols = 64;
    kb->m_nDarkRows = 2;
    _ZR_SETTINGS s = Defaults(*kb);
    Region(s, 320, 240);
    // Ten bits per pixel are 5 / 4 bytes: 384 x 242 = 92928 pixels give 116160 bytes.
    EXPECT_EQ(kb->ComputeFrameSourceSize(&s), ((320u + 64) * (240 + 2) * 5) >> 2);
    // Old design with an option word below 2: 8-bit rows of the region.
    auto kb8 = MakeCamera({.type = 19});
    kb8->m_nDarkCols = 40;
    _ZR_SETTINGS e = Defaults(*kb8);
    Region(e, 320, 240);
    EXPECT_EQ(kb8->ComputeFrameSourceSize(&e), (320u + 40) * 240);
    // Older families by depth.
    auto old = MakeCamera({.type = 3});
    _ZR_SETTINGS o = Defaults(*old);
    Region(o, 100, 10, 1); // 2 x 2 binning: N = 200 x 20
    for (uint32_t d : {8u, 12u, 24u, 36u}) {
        o.PixDepth = d;
        const uint64_t N = 4000;
        // Depths 24 and 36 are stored as one sample per pixel, a third of the depth. The 4000
        // pixels give 4000 bytes at 8 and 24 bits and 6000 bytes at 12 and 36.
        const uint64_t want = d >= 9 && d <= 23 ? (N * d + 7) >> 3 : d >= 25 ? (N * (d / 3) + 7) >> 3 : N;
        EXPECT_EQ(old->ComputeFrameSourceSize(&o), want) << d;
    }
    // RAW recording of an old-design camera: each Plus half rounded to 512.
    auto raw = MakeCamera({.type = 3, .link = 4});
    _ZR_SETTINGS r = Defaults(*raw);
    Region(r, 100, 10);
    r.PixDepth = 8;
    EXPECT_EQ(raw->ComputeFrameSourceSize(&r), 1024u);
    r.Plus = 1;
    // Without Plus, 1000 bytes round up to 1024. With it, two halves of 500 bytes round to 512
    // each, which happens to give the same total.
    EXPECT_EQ(raw->ComputeFrameSourceSize(&r), 1024u);
    Region(r, 100, 20);
    r.Plus = 1;
    EXPECT_EQ(raw->ComputeFrameSourceSize(&r), 2048u);
}

TEST(FrameSize, RealDimensionsAndMagnification)
{
    auto kb = MakeCamera({.type = 28, .newDesign = 1});
    kb->m_nDarkCols = 32;
    kb->m_nDarkRows = 4;
    _ZR_SETTINGS s = Defaults(*kb);
    Region(s, 256, 100, 1);
    s.Plus = 1;
    uint32_t w = 0, h = 0;
    kb->ComputeRealDimensions(&s, w, h);
    EXPECT_EQ(w, 512u + 32);
    // Binning doubles 100 rows to 200, the 4 dark rows are added, and Plus then halves the sum to
    // 102. Halving before adding the dark rows would give 104.
    EXPECT_EQ(h, (200u + 4) / 2);
    EXPECT_EQ(kb->ComputeMagnificationFactor(&s), 10000u) << "no resize mapping";

    auto kas = MakeCamera({.type = 9, .sub = 1, .newDesign = 1});
    kas->m_nDarkCols = 32;
    _ZR_SETTINGS k = Defaults(*kas);
    Region(k, 1024, 512);
    uint32_t rw = 0, rh = 0;
    KaSResizedToRealSize(1024, 512, rw, rh);
    kas->ComputeRealDimensions(&k, w, h);
    EXPECT_EQ(w, rw + 32);
    EXPECT_EQ(h, rh);
    // The factor is the requested width over the real sensor width, scaled so that 10000 means no
    // magnification. The dark columns are left out of it.
    EXPECT_EQ(kas->ComputeMagnificationFactor(&k), 1024u * 10000 / rw);
    kas->m_CameraFile.CalibrationMode = 1;
    EXPECT_EQ(kas->ComputeMagnificationFactor(&k), 10000u);
    kas->ComputeRealDimensions(&k, w, h);
    EXPECT_EQ(w, 1024u + 32) << "calibration mode: no mapping";
}

TEST(Capacity, MemoryAndDisk)
{
    auto cam = MakeCamera({.type = 28, .newDesign = 1, .cfw = 160});
    _ZR_SETTINGS s = Defaults(*cam);
    Region(s, 1024, 1024);
    s.PeriodNs = 1000000;
    const uint64_t F = cam->ComputeFrameSize(&s, 0);
    ASSERT_GT(F, 0u);
    cam->m_nMemorySize = 8ull << 30;
    EXPECT_EQ(cam->ComputeFrameCapacity(&s), (8ull << 30) / F);

    // Disk frames: memory frames beyond the live buffer, low 8 bits cleared, less 256.
    const uint64_t live = cam->ComputeLiveBufSize();
    const uint64_t n = ((8ull << 30) - live) / F;
    // The count is cut down to a multiple of 256 and then reduced by 256 more if anything above
    // that remains. For example, 1000 frames become 768 and then 512.
    uint64_t m = n & ~uint64_t{0xFF};
    if (m > 256)
        m -= 256;
    cam->m_nDiskCapacity = 100ull << 30;
    const uint64_t D = (100ull << 30) - 83886080;
    const uint64_t rec = F * 1000000000ull / 1000000; // bytes per second produced
    cam->m_nDiskRate = static_cast<uint32_t>(rec / 2);
    // Memory fills at the difference between the produced and the written rate, so the recording
    // lasts longer than memory alone allows. At half the rate, k is about twice m. The disk space
    // D / F still limits the result.
    const uint64_t k = m * rec / (rec - rec / 2);
    EXPECT_EQ(cam->ComputeMaxDiskFrames(&s), std::min(D / F, std::max(k, n)));
    cam->m_nDiskRate = static_cast<uint32_t>(std::min<uint64_t>(rec, 0xFFFFFFFF));
    if (cam->m_nDiskRate >= rec) {
        EXPECT_EQ(cam->ComputeMaxDiskFrames(&s), D / F) << "a disk as fast as the sensor takes the whole disk";
    }

    // Memory smaller than the live buffer, a disk smaller than the reserve: no huge counts.
    cam->m_nMemorySize = live / 2;
    cam->m_nDiskRate = 1000;
    EXPECT_LE(cam->ComputeMaxDiskFrames(&s), D / F);
    // One megabyte is less than the 83886080 bytes held back, so the count must stop at 0 and not
    // wrap round in unsigned arithmetic.
    cam->m_nDiskCapacity = 1 << 20;
    EXPECT_EQ(cam->ComputeMaxDiskFrames(&s), 0u);
    cam->m_nMemorySize = 0;
    EXPECT_EQ(cam->ComputeFrameCapacity(&s), 0u);

    // Other types report the low word of the disk capacity.
    auto other = MakeCamera({.type = 19, .newDesign = 1});
    other->m_nDiskCapacity = 0x123456789ull;
    _ZR_SETTINGS o = Defaults(*other);
    EXPECT_EQ(other->ComputeMaxDiskFrames(&o), 0x23456789u);
    // An empty region: frame size 0, capacity 0, no division.
    Region(o, 0, 0);
    other->m_nMemorySize = 1 << 30;
    EXPECT_EQ(other->ComputeFrameCapacity(&o), 0u);
}

TEST(Capacity, StreamToDiskPeriod)
{
    auto cam = MakeCamera({.type = 28, .newDesign = 1});
    _ZR_SETTINGS s = Defaults(*cam);
    Region(s, 1024, 1024);
    const uint32_t F = cam->ComputeFrameSize(&s, 0);
    // A disk rate of 0 can't be divided by, so the period falls back to 100000000 ns, a tenth of a
    // second. Type 19 below gets the same value even with a rate set.
    EXPECT_EQ(cam->ComputeStreamToDiskPeriod(&s), 100000000u) << "rate 0";
    cam->m_nDiskRate = 500000000;
    // The time to write one frame in nanoseconds, rounded and then cut to whole microseconds. A
    // frame of 1351680 bytes at this rate would take 2703360 ns and give 2703000.
    uint64_t t = static_cast<uint64_t>(1e9 / (500000000.0 / F) + 0.5);
    t -= t % 1000;
    EXPECT_EQ(cam->ComputeStreamToDiskPeriod(&s), t);
    s.ExpMode = 1;
    EXPECT_EQ(cam->ComputeStreamToDiskPeriod(&s), 2 * t);
    auto other = MakeCamera({.type = 19, .newDesign = 1});
    other->m_nDiskRate = 500000000;
    EXPECT_EQ(other->ComputeStreamToDiskPeriod(&s), 100000000u);
}

TEST(JpegCrop, OffsetsByClass)
{
    struct Case {
        CamRecipe recipe;
        uint32_t hdRoi;
        uint32_t x, y;
    };
    const Case kCases[] = {
        {{.type = 11, .newDesign = 1}, 2, 0, 4},
        {{.type = 29, .sub = 1, .newDesign = 1}, 0, 0, 4},
        {{.type = 29, .sub = 1, .newDesign = 1, .calMode = 1}, 0, 0, 0},
        {{.type = 21, .newDesign = 1}, 0, 16, 0}, // a free region: 32 extra columns, half on the left
        {{.type = 19, .newDesign = 1}, 0, 0, 0},  // Kb without super-1024
        {{.type = 3}, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        auto cam = MakeCamera(c.recipe);
        _ZR_SETTINGS s = Defaults(*cam);
        s.Jpeg = 1;
        s.HdRoi = c.hdRoi;
        // A scale of 100 and no dark-column setting keep the crop size at 1000 x 500, so
        // differences between the rows come from the camera class, the HD region and calibration
        // mode.
        s.ResizePct = 100;
        s.NoiseDkCol = 0;
        cam->ComputeJpegSize(&s, 1000, 500);
        EXPECT_EQ(s.JpegGeometry[0], c.x) << c.recipe.type;
        EXPECT_EQ(s.JpegGeometry[1], c.y) << c.recipe.type;
        EXPECT_EQ(s.JpegGeometry[2], 1000u) << c.recipe.type;
        EXPECT_EQ(s.JpegGeometry[3], 500u) << c.recipe.type;
    }
    // Calibration mode of the Ke, Kf and KaS classes; the 1016 width reads 1024.
    auto ke = MakeCamera({.type = 22, .newDesign = 1, .calMode = 1});
    _ZR_SETTINGS s = Defaults(*ke);
    s.Jpeg = 1;
    s.ResizePct = 100;
    s.NoiseDkCol = 0;
    ke->ComputeJpegSize(&s, 800, 600);
    EXPECT_EQ(s.JpegGeometry[0], 34u);
    EXPECT_EQ(s.JpegGeometry[1], 8u);
    ke->ComputeJpegSize(&s, 1016, 600);
    EXPECT_EQ(s.JpegGeometry[0], 0u);
    EXPECT_EQ(s.JpegGeometry[2], 1024u);
    // JPEG off: nothing written.
    s.Jpeg = 0;
    // The marker 77 is a value the earlier calls did not produce, so finding it unchanged shows
    // that the geometry was left alone.
    s.JpegGeometry[0] = 77;
    ke->ComputeJpegSize(&s, 800, 600);
    EXPECT_EQ(s.JpegGeometry[0], 77u);
}

} // namespace
