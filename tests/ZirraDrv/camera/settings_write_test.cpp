// The settings write against the scriptable test plug-in: the wire image and register
// sequence of one camera per model class, the older families' register list and DAC
// stream, the text-protocol block, failures of the lock, the block, the registers and the
// DACs, and the register writers around the write.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "Geometry.h"
#include "PeriodCalc.h"
#include "WriteFixture.h"

namespace {

using SettingsWrite = BoundCamera;

// Sets a plain region and switches off what would change it or the period on the way to the
// camera, such as binning, Plus and external sync. Tests that need one of these set it again after
// this call.
void Region(_ZR_SETTINGS& s, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    s.RoiX = x;
    s.RoiY = y;
    s.RoiWidth = w;
    s.RoiHeight = h;
    s.Binning = 0;
    s.Plus = 0;
    s.ExpMode = 0;
    s.AcqFlags &= ~(ZR_ACQ_EXT_SYNC | ZR_ACQ_TWO_EXP);
    s.SyncInCfg = 0;
    s.ResizePct = 100;
}

// Fields a write may leave changed in the caller's block.
_ZR_SETTINGS MaskKept(_ZR_SETTINGS s)
{
    // s is a copy, so the caller's block stays intact. Blanking the same fields in the blocks from
    // before and after a write lets one memcmp prove that the rest was left alone.
    s.ExposureSteps = 0;
    s.ClockSpeed = 0;
    s.XdrRatio = 0;
    // Bit 21 follows the Gaussian filter, which WriteFilteringRegisters updates. The other option
    // bits stay in the comparison, so a write that changes one of them fails the test.
    s.CameraOptions &= ~((1u << 15) | (1u << 19) | (1u << 21));
    s.ReqRoiWidth = s.ReqRoiHeight = 0;
    std::memset(s.JpegGeometry, 0, sizeof(s.JpegGeometry));
    s.AcqFlags &= ~ZR_ACQ_PLUS_LINES;
    return s;
}

// region fills x, y, w and h from the block as it was before the write. Some classes convert only
// the HdRoi index and others the region itself, which is why each case brings its own function.
struct ClassCase {
    const char* name;
    CamRecipe recipe;
    uint32_t hdRoi, freeRoi;
    // The sensor region the camera must receive for the block's region, and its dark columns.
    std::function<void(const _ZR_SETTINGS&, uint32_t&, uint32_t&, uint32_t&, uint32_t&)> region;
    uint32_t darkCols; // ~0: not set by the write
    bool resizes;      // resizer registers follow
};

TEST_F(SettingsWrite, OneCameraPerClassReceivesItsSensorRegionAndRegisterSequence)
{
    const ClassCase kCases[] = {
        {"Ka indexed", {.type = 9, .sub = 3, .newDesign = 1}, 0, 0,
         [](const _ZR_SETTINGS& s, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h) {
             KaIndexToRealROI(s.HdRoi, x, y, w, h);
         },
         ~0u, true},
        {"KaS", {.type = 9, .sub = 1, .newDesign = 1}, 0, 0,
         [](const _ZR_SETTINGS& s, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h) {
             KaSResizedToRealROI(s.RoiX, s.RoiY, s.RoiWidth, s.RoiHeight, x, y, w, h);
         },
         32, true},
        {"Kb", {.type = 19, .newDesign = 1}, 0, 0,
         [](const _ZR_SETTINGS& s, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h) {
             // Kb sends 32 columns more than the block asks for, so 640 becomes 672, while the
             // origin and the height pass through.
             x = s.RoiX, y = s.RoiY, w = s.RoiWidth + 32, h = s.RoiHeight;
         },
         64, false},
        {"Pc", {.type = 11, .newDesign = 1}, 2, 0,
         [](const _ZR_SETTINGS& s, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h) {
             PcIndexToRealROI(s.HdRoi, x, y, w, h);
         },
         ~0u, true},
        {"Kd", {.type = 21, .newDesign = 1}, 0, 0,
         [](const _ZR_SETTINGS& s, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h) {
             // The block's origin is not used for this class: only its width and height go into
             // the conversion.
             KdResizedToRealROI(1, 0, s.RoiWidth, s.RoiHeight, x, y, w, h);
         },
         ~0u, false},
        {"Ke free", {.type = 22, .newDesign = 1}, 1, 1,
         [](const _ZR_SETTINGS& s, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h) {
             KeResizedToRealROI(s.HdRoi, s.RoiX, s.RoiY, s.RoiWidth, s.RoiHeight, x, y, w, h);
         },
         32, true},
        {"Kf indexed", {.type = 24, .newDesign = 1}, 1, 0,
         [](const _ZR_SETTINGS& s, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h) {
             KfIndexToRealROI(s.HdRoi, s.HdZoom, s.HdZoomX, s.HdZoomY, x, y, w, h);
         },
         32, true},
        {"Kh", {.type = 26, .newDesign = 1}, 0, 0,
         [](const _ZR_SETTINGS& s, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h) {
             KhResizedToRealROI(s.RoiX, s.RoiY, s.RoiWidth, s.RoiHeight, x, y, w, h);
         },
         ~0u, true},
        {"Uc", {.type = 29, .sub = 1, .newDesign = 1}, 0, 0,
         [](const _ZR_SETTINGS& s, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h) {
             UcResizedToRealROI(s.RoiX, s.RoiY, s.RoiWidth, s.RoiHeight, x, y, w, h);
         },
         ~0u, true},
        {"Ue", {.type = 31, .newDesign = 1}, 0, 0,
         [](const _ZR_SETTINGS& s, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h) {
             UeResizedToRealROI(s.RoiX, s.RoiY, s.RoiWidth, s.RoiHeight, x, y, w, h);
         },
         ~0u, true},
    };
    for (const ClassCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each class needs a new camera, because the sensor image is sent once per open camera and
        // would be missing from the sequence of a used one.
        auto cam = Bound(c.recipe);
        _ZR_SETTINGS& a = *cam->Active();
        Region(a, 64, 32, 640, 480);
        a.HdRoi = c.hdRoi;
        a.FreeRoi = c.freeRoi;
        a.HdZoom = 0;
        a.AeEnable = 0;
        // With no DACs pending, the sequence below must hold no PoWriteDACs.
        // DacsOfTheGainGoFirstWithTheirCount covers their place in the order.
        cam->m_bWriteDACs = 0;
        // Taken after the last field is set, since both the comparison and the expected sensor
        // region start from this copy.
        const _ZR_SETTINGS before = a;
        TP(plugin, TpClearLog)();
        ASSERT_EQ(cam->CameraWriteSettings(&a), 0);

        // The caller's block is unchanged apart from the fields a write keeps.
        const _ZR_SETTINGS mb = MaskKept(before), ma = MaskKept(a);
        EXPECT_EQ(std::memcmp(&mb, &ma, sizeof(mb)), 0);
        // The block records the size the caller asked for, even where the camera receives a
        // different sensor region.
        EXPECT_EQ(a.ReqRoiWidth, 640u);
        EXPECT_EQ(a.ReqRoiHeight, 480u);

        // The wire image carries the sensor region and the programmed period.
        const _ZR_SETTINGS w = WireBlock();
        uint32_t x = 0, y = 0, rw = 0, rh = 0;
        c.region(before, x, y, rw, rh);
        EXPECT_EQ(w.RoiX, x);
        EXPECT_EQ(w.RoiY, y);
        EXPECT_EQ(w.RoiWidth, rw);
        EXPECT_EQ(w.RoiHeight, rh);
        // The period sent can differ from the block's, as the external sync test shows, so it is
        // compared with the value the camera object remembers.
        EXPECT_EQ(w.PeriodSteps, cam->m_nProgrammedPeriod);
        if (c.darkCols != ~0u) {
            EXPECT_EQ(cam->m_nDarkCols, c.darkCols);
        }

        // Sequence: lock, filter, block, sensor image read and written back, sync clock
        // register, resizer, unlock.
        std::vector<std::string> names;
        // The calls keep their order, and a register write is listed with its address: R744 is a
        // write to register 744. One comparison then checks both the order and that no extra call
        // slipped in.
        for (const LogEntry& e : Log({"PoLock", "PoUnlock", "PoWriteData", "PoWriteRegister", "PoReadWriteSensorRegs",
                                      "PoWriteDACs"}))
            names.push_back(e.name == "PoWriteRegister" ? "R" + std::to_string(e.args.at(0)) : e.name);
        std::vector<std::string> want = {"PoLock",     "R744", "PoWriteData", "PoReadWriteSensorRegs",
                                         "PoReadWriteSensorRegs", "R384"};
        if (c.resizes)
            want.insert(want.end(), {"R688", "R692", "R696", "R700"});
        want.push_back("PoUnlock");
        EXPECT_EQ(names, want);
        const auto regs = RegisterWrites();
        EXPECT_EQ(regs.front().second, 64u) << "filter word: CiThr, no Gaussian";
        // The second register write goes to 384 and holds the number of clocks in 2000 ns. At 150
        // MHz that would be 300.
        EXPECT_EQ(regs.at(1).second, static_cast<uint32_t>(cam->ClockHz() * 2000.0 / 1e9));
        if (c.resizes) {
            // Register 692 holds the height minus 1, so 1 is added back before the ratios are
            // worked out. Register 688 holds the width as it is.
            const uint32_t ow = regs.at(2).second, oh = regs.at(3).second + 1;
            EXPECT_EQ(regs.at(4).second, 0x7FE00u / (ow - 1));
            EXPECT_EQ(regs.at(5).second, 0x7FE00u / (oh - 1));
        }
        // The sensor image goes back only once per open camera.
        TP(plugin, TpClearLog)();
        ASSERT_EQ(cam->CameraWriteSettings(&a), 0);
        EXPECT_EQ(Calls("PoReadWriteSensorRegs"), 0u);
        EXPECT_EQ(TP(plugin, TpGetLockCount)(), TP(plugin, TpGetUnlockCount)());
    }
}

TEST_F(SettingsWrite, PcIndexedRegionGetsItsResizedOutputSize)
{
    auto cam = Bound({.type = 11, .newDesign = 1});
    _ZR_SETTINGS& a = *cam->Active();
    Region(a, 0, 0, 640, 480);
    a.HdRoi = 2;
    cam->m_bWriteDACs = 0;
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam->CameraWriteSettings(&a), 0);
    uint32_t x = 0, y = 0, w = 0, h = 0;
    PcIndexToResizedROI(2, x, y, w, h);
    uint32_t words[4];
    // The resizer is given 8 rows more than the resized region has, which changes both the height
    // register and its ratio.
    ResizeRegisterWords(w, h + 8, words);
    const auto regs = RegisterWrites();
    // The test must stop here if too few writes were logged: size() - 4 is unsigned and would
    // wrap.
    ASSERT_GE(regs.size(), 6u);
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(regs[regs.size() - 4 + i], std::make_pair(688u + 4 * i, words[i]));
}

TEST_F(SettingsWrite, KbThreeByThreeBinningExternalSyncAndDoubledCounts)
{
    auto cam = Bound({.type = 19, .newDesign = 1, .cfw = 60});
    _ZR_SETTINGS& a = *cam->Active();
    Region(a, 10, 6, 200, 100);
    // Binning 2 means 3 x 3. The block counts binned pixels, so 200 x 100 becomes 600 x 300 on the
    // sensor, plus the 32 extra Kb columns. The wire image carries Binning 0 all the same.
    a.Binning = 2;
    a.ExpMode = 3;
    a.Frames2 = 40;
    a.BrocLen = 7;
    a.AcqFlags |= ZR_ACQ_EXT_SYNC;
    a.PeriodSteps = 1000000;
    // Exposure and period are set far apart, so the result shows which of them the programmed
    // period was built from.
    a.ExposureSteps = 500000;
    cam->m_bWriteDACs = 0;
    const _ZR_SETTINGS before = a;
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam->CameraWriteSettings(&a), 0);
    const _ZR_SETTINGS w = WireBlock();
    EXPECT_EQ(w.RoiX, 28u) << "3 x 10 = 30, down to a multiple of 4";
    // 3 x 6 = 18, lowered to 16.
    EXPECT_EQ(w.RoiY, 16u);
    EXPECT_EQ(w.RoiWidth, 600u + 32);
    EXPECT_EQ(w.RoiHeight, 300u);
    EXPECT_EQ(w.Binning, 0u);
    EXPECT_EQ(w.Frames2, 80u);
    EXPECT_EQ(w.BrocLen, 14u);
    // External sync: exposure + 1 us is programmed, below the block's period.
    const uint32_t add = NS2Steps(cam->ClockHz(), cam->StepClocks(), 1000);
    EXPECT_EQ(w.PeriodSteps, 500000u + add);
    // The camera object has to remember the real period, because the block still shows the
    // caller's 1000000.
    EXPECT_EQ(cam->m_nProgrammedPeriod, 500000u + add);
    // The caller's block keeps its region, period, counts and binning.
    EXPECT_EQ(a.RoiX, 10u);
    EXPECT_EQ(a.RoiWidth, 200u);
    EXPECT_EQ(a.Binning, 2u);
    EXPECT_EQ(a.PeriodSteps, 1000000u);
    EXPECT_EQ(a.Frames2, 40u);
    EXPECT_EQ(a.BrocLen, 7u);
    const _ZR_SETTINGS mb = MaskKept(before), ma = MaskKept(a);
    EXPECT_EQ(std::memcmp(&mb, &ma, sizeof(mb)), 0);
}

TEST_F(SettingsWrite, Super1024WidthOf1016IsSentAs1024AtTheOrigin)
{
    auto cam = Bound({.type = 19, .newDesign = 1});
    cam->m_CameraFile.Super1024 = 1;
    _ZR_SETTINGS& a = *cam->Active();
    // The usual 32 extra columns would turn 1016 into 1048. With Super1024 set, 1024 is sent
    // instead, and the origin has to move from 4 to 0, or the window would end at column 1028. The
    // dark columns are then 32 and not 64.
    Region(a, 4, 0, 1016, 200);
    cam->m_bWriteDACs = 0;
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam->CameraWriteSettings(&a), 0);
    const _ZR_SETTINGS w = WireBlock();
    EXPECT_EQ(w.RoiWidth, 1024u);
    EXPECT_EQ(w.RoiX, 0u);
    EXPECT_EQ(cam->m_nDarkCols, 32u);
}

TEST_F(SettingsWrite, TextProtocolBlockGoesOutUnchangedWithoutLockOrRegisters)
{
    auto cam = Bound({.type = 12});
    _ZR_SETTINGS& a = *cam->Active();
    a.RoiX = 12;
    // A reserved byte is filled to show that the block goes out as it is, not rebuilt with its
    // reserved part cleared.
    a.Reserved944[3] = 0x5A;
    const _ZR_SETTINGS before = a;
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam->CameraWriteSettings(&a), 0);
    EXPECT_EQ(Calls("PoLock"), 0u);
    EXPECT_EQ(Calls("PoWriteRegister"), 0u);
    ASSERT_EQ(Calls("PoWriteData"), 1u);
    uint32_t args[4] = {};
    TP(plugin, TpGetCallArgs)("PoWriteData", 0, args, 4);
    EXPECT_EQ(args[0], 0u);
    EXPECT_EQ(args[1], 1024u);
    const std::vector<uint8_t> d = DataOf("PoWriteData");
    ASSERT_EQ(d.size(), 1024u);
    EXPECT_EQ(std::memcmp(d.data(), &before, 1024), 0);
    EXPECT_EQ(std::memcmp(&a, &before, 1024), 0);
    // A plug-in result of 0 means failure. This path takes no lock and writes no registers, but it
    // still has to report a lost block.
    TP(plugin, TpSetResult)("PoWriteData", 0);
    EXPECT_EQ(cam->CameraWriteSettings(&a), ZR_ERROR_HARDWARE);
}

TEST_F(SettingsWrite, OlderFamilyRegisterList)
{
    auto cam = Bound({.type = 3, .cfw = 100, .revision = 1});
    _ZR_SETTINGS& a = *cam->Active();
    Region(a, 0, 10, 320, 100);
    a.AcqFlags = 0x10;
    a.TrigFlags = 4;
    a.PixGain = 0;
    a.PeriodSteps = 1000;
    a.ExposureSteps = 300;
    cam->m_bWriteDACs = 0;
    // Set by hand so that the frame width can be checked: it is the dark columns plus the full
    // sensor width, not the 320 columns of the region.
    cam->m_nDarkCols = 8;
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam->CameraWriteSettings(&a), 0);
    const std::vector<uint8_t> d = DataOf("PoWriteData");
    std::vector<uint16_t> items(d.size() / 2);
    std::memcpy(items.data(), d.data(), items.size() * 2);
    const _CAMERA_FILE& f = cam->m_CameraFile;
    // An item holds the register number in its upper byte and one data byte below it. A 32-bit
    // value therefore takes four items, lowest byte first.
    auto item = [](uint32_t reg, uint32_t v) { return static_cast<uint16_t>((reg << 8) | (v & 0xFF)); };
    // u = 1000 - 2 - 300 = 698 = 0x2BA, which gives the items 0x04BA, 0x0502, 0x0600 and 0x0700.
    // The rows run from 10 to 10 + 99 = 109, and the period goes out as 1000 - 3 = 997.
    const uint32_t u = 1000 - 2 - 300, K = 10, last = K + 99, ps = 1000 - 3;
    const std::vector<uint16_t> want = {
        item(0x50, f.IntReg0), item(0x51, f.IntReg1), item(0x30, f.IntReg2),
        item(0x04, u), item(0x05, u >> 8), item(0x06, u >> 16), item(0x07, u >> 24),
        item(0x0C, K), item(0x0D, K >> 8), item(0x10, last), item(0x11, last >> 8),
        item(0x01, 0x10), item(0x02, 4),
        item(0x28, ps), item(0x29, ps >> 8), item(0x2A, ps >> 16), item(0x2B, ps >> 24),
        item(0x2C, 2),
    };
    EXPECT_EQ(items, want);
    uint32_t args[4] = {};
    ASSERT_EQ(TP(plugin, TpGetCallArgs)("PoSetFrameSize", 0, args, 4), 2);
    EXPECT_EQ(args[0], 8 + cam->SensorWidth());
    EXPECT_EQ(args[1], 100u);
    EXPECT_EQ(Calls("PoLock"), 1u);
    EXPECT_EQ(Calls("PoUnlock"), 1u);
    // A failed frame-size call fails the write.
    TP(plugin, TpSetResult)("PoSetFrameSize", 0);
    EXPECT_EQ(cam->CameraWriteSettings(&a), ZR_ERROR_HARDWARE);
}

TEST_F(SettingsWrite, OlderFamilyDacStreamBitBangsEachAddress)
{
    auto cam = Bound({.type = 3, .revision = 1});
    const uint32_t fs = cam->m_CameraFile.DacFullScale;
    // Stops the test if the full-scale value is 0, because values[0] would then no longer be a
    // full-scale case.
    ASSERT_GT(fs, 0u);
    uint32_t values[28] = {};
    for (unsigned i = 0; i < 20; ++i)
        values[i] = i * 3;
    values[0] = fs;     // at full scale: code 0xFFC
    values[8] = fs + 9; // second group of address 0
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam->CameraSetDACs(values, 0), 0);
    ASSERT_EQ(Calls("PoWriteData"), 1u) << "one write for all addresses";
    const std::vector<uint8_t> d = DataOf("PoWriteData");
    std::vector<uint16_t> items(d.size() / 2);
    std::memcpy(items.data(), d.data(), items.size() * 2);
    // Each of the 8 addresses takes 100 items: 2 to open, 3 for each of the 32 bits and 2 to
    // close, 800 in all.
    ASSERT_EQ(items.size(), 8u * (2 + 96 + 2));
    for (uint32_t i = 0; i < 8; ++i) {
        const uint16_t* it = items.data() + i * 100;
        // Bit 2 rises in the second item and falls again in the last one, so it frames the 32 bits
        // between them.
        EXPECT_EQ(it[0], 0x0800);
        EXPECT_EQ(it[1], 0x0804);
        uint32_t word = 0;
        // Bit 0 of an item is the data and bit 1 the clock. The data is set while the clock is
        // low, held while it is high and kept until it is low again. The highest bit comes first,
        // so shifting left rebuilds the word.
        for (unsigned b = 0; b < 32; ++b) {
            const uint16_t d0 = it[2 + 3 * b] & 1;
            EXPECT_EQ(it[2 + 3 * b], 0x0804 | d0);
            EXPECT_EQ(it[3 + 3 * b], 0x0806 | d0);
            EXPECT_EQ(it[4 + 3 * b], 0x0804 | d0);
            word = (word << 1) | d0;
        }
        EXPECT_EQ(it[98], 0x0804);
        EXPECT_EQ(it[99], 0x0800);
        EXPECT_EQ(word & 0xFFFF, OldDacCode(i, values[i], fs)) << i;
        // The upper 16 bits carry the second group. Only addresses 0 and 1 have one here, from
        // values[8] and values[9]; the other six get the code for 0.
        EXPECT_EQ(word >> 16, OldDacCode(i, i < 2 ? values[i + 8] : 0, fs)) << i;
    }
    EXPECT_EQ(items[2 * 0 + 0], 0x0800);
    // First address at full scale.
    EXPECT_EQ(OldDacCode(0, fs, fs) & 0xFFF, 0xFFCu);
    TP(plugin, TpSetResult)("PoWriteData", 0);
    EXPECT_EQ(cam->CameraSetDACs(values, 0), ZR_ERROR_HARDWARE);
}

TEST_F(SettingsWrite, FailedWritesFailTheWriteAndReleaseTheLock)
{
    // blockSent tells whether the block still goes out. A failed register write does not stop it,
    // although the filter register comes before the block. A failed DAC write does, since the DACs
    // are sent first.
    struct Case {
        const char* failing;
        bool blockSent;
    };
    const Case kCases[] = {{"PoWriteData", true}, {"PoWriteRegister", true}, {"PoReadWriteSensorRegs", true},
                           {"PoWriteDACs", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.failing);
        // The log is not cleared later in the loop, so the calls of the previous camera have to be
        // gone before this one is bound.
        TP(plugin, TpReset)();
        auto cam = Bound({.type = 19, .newDesign = 1});
        _ZR_SETTINGS& a = *cam->Active();
        Region(a, 0, 0, 320, 200);
        cam->m_bWriteDACs = 1;
        TP(plugin, TpSetResult)(c.failing, 0);
        EXPECT_EQ(cam->CameraWriteSettings(&a), ZR_ERROR_HARDWARE);
        EXPECT_EQ(Calls("PoWriteData") > 0, c.blockSent);
        EXPECT_EQ(TP(plugin, TpGetLockCount)(), TP(plugin, TpGetUnlockCount)());
        // The flag is cleared once the DACs are accepted, even if a later step fails, so the next
        // write does not send them again.
        EXPECT_EQ(cam->m_bWriteDACs, c.blockSent ? 0u : 1u) << "a failed DAC write is retried next time";
        TP(plugin, TpClearResult)(c.failing);
        EXPECT_EQ(cam->CameraWriteSettings(&a), 0);
    }
}

TEST_F(SettingsWrite, RawRecordingCountsOnlyItsBlock)
{
    // The virtual camera of a RAW recording has no registers: their failures do not fail
    // the write, a failed block write does.
    auto cam = Bound({.type = 19, .newDesign = 1, .link = 4});
    cam->m_bWriteDACs = 0;
    TP(plugin, TpSetResult)("PoWriteRegister", 0);
    EXPECT_EQ(cam->CameraWriteSettings(cam->Active()), 0);
    // The register failure is still in force here and was ignored a moment ago, so the error below
    // must come from the block.
    TP(plugin, TpSetResult)("PoWriteData", 0);
    EXPECT_EQ(cam->CameraWriteSettings(cam->Active()), ZR_ERROR_HARDWARE);
    EXPECT_EQ(TP(plugin, TpGetLockCount)(), TP(plugin, TpGetUnlockCount)());
}

TEST_F(SettingsWrite, DacsOfTheGainGoFirstWithTheirCount)
{
    auto cam = Bound({.type = 19, .newDesign = 1});
    _ZR_SETTINGS& a = *cam->Active();
    // Gain 2 selects DacSet2. Twenty words get distinct values but this model takes 17, so 100 to
    // 116 go out and the last three must not.
    a.Gain = 2;
    for (unsigned i = 0; i < 20; ++i)
        a.DacSet2[i] = 100 + i;
    a.GainExtra2[0] = 7;
    cam->m_bWriteDACs = 1;
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam->CameraWriteSettings(&a), 0);
    const auto log = Log({"PoLock", "PoWriteDACs", "PoWriteData"});
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].name, "PoWriteDACs");
    EXPECT_EQ(log[1].args.at(0), 17u);
    const std::vector<uint8_t> d = DataOf("PoWriteDACs");
    ASSERT_EQ(d.size(), 17u * 4);
    uint32_t w[17];
    std::memcpy(w, d.data(), sizeof(w));
    EXPECT_EQ(w[0], 100u);
    EXPECT_EQ(w[16], 116u);
    EXPECT_EQ(cam->m_bWriteDACs, 0u);
    EXPECT_EQ(cam->m_anLastDacWords[0], 101u);
    EXPECT_EQ(cam->m_nLastDacCheck, -1);
}

TEST_F(SettingsWrite, LockThatTimesOutFailsWith11AndTouchesNothing)
{
    auto cam = Bound({.type = 19, .newDesign = 1});
    uint32_t wait = 0;
    ASSERT_EQ(port.Lock(0xFFFFFFFF, &wait), 0u); // held by this test: the write's 10 s wait runs out
    TP(plugin, TpClearLog)();
    EXPECT_EQ(cam->CameraWriteSettings(cam->Active()), ZR_ERROR_BUSY);
    EXPECT_EQ(Calls("PoWriteData"), 0u);
    EXPECT_EQ(Calls("PoWriteRegister"), 0u);
    EXPECT_EQ(Calls("PoWriteDACs"), 0u);
    EXPECT_EQ(Calls("PoUnlock"), 0u) << "a lock it did not take is not released";
    // The lock has to be free before the second write, which shows that the time-out left nothing
    // behind that blocks later writes.
    port.Unlock();
    EXPECT_EQ(cam->CameraWriteSettings(cam->Active()), 0);
}

TEST_F(SettingsWrite, ClockSwitchOfTheSwitchableClockModel)
{
    auto cam = Bound({.type = 11, .newDesign = 1, .option = 1});
    _ZR_SETTINGS& a = *cam->Active();
    a.ClockSpeed = 1;
    a.ExposureNs = 100000;
    a.PeriodNs = 1000000;
    const uint32_t hz = 150000000;
    // Scripts the frequency the plug-in answers with. The driver must go on with this answer:
    // ClockHz and the step counts below are checked against it.
    TP(plugin, TpSetOutput)("PoWriteClockSpeed", &hz, 1);
    TP(plugin, TpClearLog)();
    cam->WriteClockSpeedRegisters(&a);
    uint32_t args[4] = {};
    ASSERT_EQ(TP(plugin, TpGetCallArgs)("PoWriteClockSpeed", 0, args, 4), 2);
    EXPECT_EQ(args[0], 3u);
    EXPECT_EQ(args[1], 4u);
    EXPECT_EQ(cam->ClockHz(), hz);
    EXPECT_EQ(cam->m_nBkgGain, 1137u);
    // Steps are counted in clock units, so a new clock needs them worked out again from PeriodNs.
    // The old count would give a different time.
    EXPECT_EQ(a.PeriodSteps, NS2StepsOptimal(hz, cam->StepClocks(), 1000000));
    EXPECT_EQ(TP(plugin, TpGetRegister)(712), (1137u << 16) | 0x800000FFu);
    EXPECT_EQ(cam->m_nLastClockSpeed, 1u);
    EXPECT_EQ(cam->m_bWriteDACs, 1u) << "the DACs of the new speed follow";
    // The same speed again: nothing (the DAC flag cleared).
    cam->m_bWriteDACs = 0;
    TP(plugin, TpClearLog)();
    cam->WriteClockSpeedRegisters(&a);
    EXPECT_EQ(Calls("PoWriteClockSpeed"), 0u);
    // A 0 Hz answer changes nothing.
    a.ClockSpeed = 2;
    const uint32_t zero = 0;
    TP(plugin, TpSetOutput)("PoWriteClockSpeed", &zero, 1);
    cam->WriteClockSpeedRegisters(&a);
    EXPECT_EQ(cam->ClockHz(), hz);
    // The remembered speed stays 1, so a later request for speed 2 is not mistaken for a repeat
    // and skipped.
    EXPECT_EQ(cam->m_nLastClockSpeed, 1u);
}

TEST_F(SettingsWrite, IrigSyncRegistersAreWrittenOncePerPeriod)
{
    auto cam = Bound({.type = 19, .newDesign = 1});
    _ZR_SETTINGS& a = *cam->Active();
    a.SyncInCfg = 5;
    a.PeriodSteps = NS2Steps(cam->ClockHz(), cam->StepClocks(), 1000000); // about 1 ms
    TP(plugin, TpSetRegister)(0, 0);
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam->SetIRIGSyncParameters(), 0);
    const IrigSyncWords iw = ComputeIrigSync(cam->ClockHz(), cam->StepClocks(), a.PeriodSteps, 0, 0);
    const auto regs = RegisterWrites();
    ASSERT_EQ(regs.size(), 4u);
    // The 64-bit value goes out as two writes to the same register, lower half first, so their
    // order matters.
    EXPECT_EQ(regs[0], std::make_pair(72u, static_cast<uint32_t>(iw.Fixed)));
    EXPECT_EQ(regs[1], std::make_pair(72u, static_cast<uint32_t>(iw.Fixed >> 32)));
    // The register holds the rate minus 1, which is about 999 for a period of 1 ms.
    EXPECT_EQ(regs[2], std::make_pair(76u, iw.Fps - 1));
    EXPECT_EQ(regs[3].first, 384u);
    EXPECT_EQ(cam->m_CameraFile.IrigSyncPeriod, iw.SyncPeriod);
    EXPECT_EQ(cam->m_nIrigPeriodCorr, iw.Correction);
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam->SetIRIGSyncParameters(), 0);
    EXPECT_EQ(Calls("PoWriteRegister"), 0u);
    // The exposure-end correction stays inside the period.
    a.ExposureSteps = a.PeriodSteps * 2;
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam->CorrectIRIGSyncRegisters(), 0);
    const auto c = RegisterWrites();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].first, 320u);
    EXPECT_EQ(c[1].first, 332u);
    EXPECT_EQ(c[1].second, c[0].second);
    // A period above 2 s still programs a defined rate.
    a.PeriodSteps = NS2Steps(cam->ClockHz(), cam->StepClocks(), 3000000) * 1000;
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam->SetIRIGSyncParameters(), 0);
    EXPECT_EQ(RegisterWrites().at(2), std::make_pair(76u, 0u));
}

TEST_F(SettingsWrite, ResizerRegistersAndSmallZoomedSizes)
{
    auto cam = Bound({.type = 19, .newDesign = 1});
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam->SendResizeRegisters(1920, 1080), 0);
    const auto regs = RegisterWrites();
    // 0x7FE00 is 523776. The ratios are 523776 / 1919 = 272 for the width and 523776 / 1079 = 485
    // for the height, both rounded down.
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{688, 1920}, {692, 1079}, {696, 272}, {700, 485}};
    EXPECT_EQ(regs, want);
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam->SendResizeRegisters(1, 1), 0);
    // For a size of 1 the divisor, size minus 1, would be 0. It is taken as 1, so the ratio is
    // 523776 itself.
    const std::vector<std::pair<uint32_t, uint32_t>> one = {{688, 1}, {692, 0}, {696, 0x7FE00}, {700, 0x7FE00}};
    EXPECT_EQ(RegisterWrites(), one);
}

TEST_F(SettingsWrite, SyncFirstWaitWritesTheImageTwice)
{
    auto cam = Bound({.type = 19, .newDesign = 1, .cfw = 100});
    TP(plugin, TpClearLog)();
    cam->CorrectSyncFirstWait();
    ASSERT_EQ(Calls("PoReadWriteSensorRegs"), 2u);
    // The two images form a pulse: bit 0 is set in the first and clear in the second. Stopping
    // after the first would leave the bit set in the sensor.
    const std::vector<uint8_t> first = DataOf("PoReadWriteSensorRegs", 0);
    const std::vector<uint8_t> second = DataOf("PoReadWriteSensorRegs", 1);
    ASSERT_EQ(first.size(), 256u);
    uint32_t w29 = 0;
    std::memcpy(&w29, first.data() + 29 * 4, 4);
    EXPECT_EQ(w29, 10u);
    EXPECT_EQ(first[0] & 1, 1);
    EXPECT_EQ(second[0] & 1, 0);
    // The driver's own copy keeps the 10 in word 29, so an image built from it later carries the
    // value too.
    EXPECT_EQ(cam->SensorRegWord(29), 10u);
    // Newer firmware: nothing.
    auto later = Bound({.type = 19, .newDesign = 1, .cfw = 113});
    TP(plugin, TpClearLog)();
    later->CorrectSyncFirstWait();
    EXPECT_EQ(Calls("PoReadWriteSensorRegs"), 0u);
}

TEST_F(SettingsWrite, ExternalPeriodReadsThatFailKeepTheLastValues)
{
    auto cam = Bound({.type = 19, .newDesign = 1, .cfw = 70});
    _ZR_SETTINGS& a = *cam->Active();
    a.AcqFlags |= ZR_ACQ_EXT_SYNC;
    // Parameter 46 supplies the measured period and 47 the measured exposure. They are given
    // different values so that a mix-up would show.
    TP(plugin, TpSetPortParameter)(46, 1234);
    TP(plugin, TpSetPortParameter)(47, 56);
    uint32_t period = 0;
    cam->CameraCheckPeriodAndExposure(&a, period);
    EXPECT_EQ(cam->m_nMeasuredPeriod, 1234u);
    EXPECT_EQ(cam->m_nMeasuredExposure, 56u);
    TP(plugin, TpSetResult)("PoGetPortParameter", 0);
    cam->CameraCheckPeriodAndExposure(&a, period);
    EXPECT_EQ(cam->m_nMeasuredPeriod, 1234u);
    EXPECT_EQ(cam->m_nMeasuredExposure, 56u);
}

TEST_F(SettingsWrite, RawModeNeutralisesAndRestoresAndReportsAFailedWrite)
{
    auto cam = Bound({.type = 19, .newDesign = 1, .colour = 1, .cfw = 100});
    // a refers to the active block itself, so what EnableRawMode changes shows up here directly.
    _ZR_SETTINGS& a = *cam->Active();
    a.ExpMode = 0;
    a.ImgFormat = 2;
    a.PixDepth = 24;
    a.Brightness = 40;
    a.ResizePct = 80;
    a.Wb12 = 5;
    cam->m_bWriteDACs = 0;
    ASSERT_EQ(cam->EnableRawMode(1, 1, 1), 0);
    EXPECT_EQ(a.PixDepth, 8u);
    EXPECT_EQ(a.ImgFormat, 0u);
    EXPECT_EQ(a.Brightness, 25u);
    EXPECT_EQ(a.ResizePct, 100u);
    EXPECT_EQ(a.Wb12, 0u);
    EXPECT_EQ(a.Wb11, 0x10000u);
    // Switching on again keeps the values saved the first time.
    ASSERT_EQ(cam->EnableRawMode(1, 0, 1), 0);
    // If the second call had saved again, it would have stored the raw values, and this one would
    // restore 8 bits and brightness 25 instead of 24 and 40.
    ASSERT_EQ(cam->EnableRawMode(0, 0, 1), 0);
    EXPECT_EQ(a.PixDepth, 24u);
    EXPECT_EQ(a.ImgFormat, 2u);
    EXPECT_EQ(a.Brightness, 40u);
    EXPECT_EQ(a.ResizePct, 80u);
    EXPECT_EQ(a.Wb12, 5u);
    TP(plugin, TpSetResult)("PoWriteData", 0);
    EXPECT_EQ(cam->EnableRawMode(1, 1, 0), ZR_ERROR_HARDWARE);
}

TEST_F(SettingsWrite, FilterBackgroundGainSyncPolarityAndSensorRegister)
{
    auto cam = Bound({.type = 19, .newDesign = 1});
    _ZR_SETTINGS& a = *cam->Active();
    a.CiThr = 64;
    a.GaussFlt = 4;
    a.ImgFormat = 0;
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam->WriteFilteringRegisters(), 0);
    // The lower half is CiThr and the upper half a code for the Gaussian filter: 6 for GaussFlt 4
    // and 7 for 20. With GaussFlt 0 the upper half is empty and option bit 21 is cleared.
    EXPECT_EQ(TP(plugin, TpGetRegister)(744), 64u | (6u << 16));
    EXPECT_NE(a.CameraOptions & (1u << 21), 0u);
    a.GaussFlt = 20;
    cam->WriteFilteringRegisters();
    EXPECT_EQ(TP(plugin, TpGetRegister)(744), 64u | (7u << 16));
    a.GaussFlt = 0;
    cam->WriteFilteringRegisters();
    EXPECT_EQ(TP(plugin, TpGetRegister)(744), 64u);
    EXPECT_EQ(a.CameraOptions & (1u << 21), 0u);

    struct Gain {
        CamRecipe recipe;
        uint32_t word;
    };
    // In the words that are written, bit 31 is set and the gain is shifted by 16, or by 18 for
    // type 21, with low bits that depend on the type. Type 3 must not write the register at all.
    const Gain kGains[] = {{{.type = 19}, (1000u << 16) | 0x800000C0u}, {{.type = 11}, (1000u << 16) | 0x800000FFu},
                           {{.type = 26}, (1000u << 16) | 0x800000F0u}, {{.type = 21}, (1000u << 18) | 0x80000000u},
                           {{.type = 3}, 0}};
    for (const Gain& g : kGains) {
        auto c = Bound(g.recipe);
        c->m_nBkgGain = 1000;
        // The plug-in keeps register values between cameras. Without this reset type 3 would show
        // the word left by type 21.
        TP(plugin, TpSetRegister)(712, 0);
        EXPECT_EQ(c->SendBkgGain(), 0);
        EXPECT_EQ(TP(plugin, TpGetRegister)(712), g.word) << g.recipe.type;
    }

    struct Pol {
        uint32_t type, cfw, inv, in, out;
    };
    // Settings 1 and 2 are a pair of opposite polarities, as are 3 and 4. Type 22 swaps 4 to 3
    // when SyncInInv is set. Type 19 with cfw 125 works the other way round: 3 becomes 4 without
    // SyncInInv, and 4 stays with it. Setting 5 has no partner and is kept.
    const Pol kPols[] = {{19, 100, 1, 1, 2}, {19, 100, 0, 1, 1}, {19, 125, 0, 3, 4}, {19, 125, 1, 4, 4},
                         {22, 125, 1, 4, 3}, {19, 100, 1, 5, 5}};
    for (const Pol& p : kPols) {
        auto c = Bound({.type = p.type, .newDesign = 1, .cfw = p.cfw});
        c->Active()->SyncInInv = p.inv;
        c->Active()->SyncInCfg = p.in;
        c->SetSyncInPolarity();
        EXPECT_EQ(c->Active()->SyncInCfg, p.out) << p.type << " " << p.cfw << " " << p.inv << " " << p.in;
    }

    auto t4 = Bound({.type = 4});
    t4->m_nSensorRegWord = 0xFF;
    TP(plugin, TpClearLog)();
    EXPECT_EQ(t4->CameraSetSensorReg(), 0);
    uint32_t args[2] = {};
    ASSERT_EQ(TP(plugin, TpGetCallArgs)("PoWriteQB72Register", 0, args, 2), 1);
    // 0xFF goes out as 0xF3: bits 2 and 3 are cleared in the word that is sent.
    EXPECT_EQ(args[0], 0xF3u);
    TP(plugin, TpSetResult)("PoWriteQB72Register", 0);
    EXPECT_EQ(t4->CameraSetSensorReg(), ZR_ERROR_HARDWARE);
    EXPECT_EQ(cam->CorrectBayerOffset(0, 0, 1, 1), 3u);
    EXPECT_EQ(cam->CorrectBayerOffset(2, 1, 0, 2), 3u);
}

} // namespace
