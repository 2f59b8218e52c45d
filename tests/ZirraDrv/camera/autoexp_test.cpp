// Auto exposure and motion trigger: window clamping and alignment, the auto-exposure
// registers (written only when switched), the motion-trigger start with its one retry, the
// window brightness and the exposure the camera chose.
#include <gtest/gtest.h>

#include "PeriodCalc.h"
#include "WriteFixture.h"

namespace {

using AutoExposure = BoundCamera;

TEST(AutoExposureWindow, WindowIsKeptInsideTheBinnedRegion)
{
    auto cam = MakeCamera({.type = 19, .newDesign = 1});
    _ZR_SETTINGS s = Defaults(*cam);
    s.RoiWidth = 300;
    s.RoiHeight = 200;
    s.Binning = 1; // 600 x 400
    struct Case {
        uint32_t x, y, w, h, ox, oy, ow, oh;
    };
    // Size is limited first, then the origin is pulled back so that the window ends at the edge:
    // 550 + 100 passes 600, so x becomes 500, and 390 + 20 passes 400, so y becomes 380. The row
    // starting at 5,5 keeps its odd x, as this check does no alignment.
    const Case kCases[] = {
        {10, 10, 700, 50, 0, 10, 600, 50},    // wider than the region: cut and moved to 0
        {550, 390, 100, 20, 500, 380, 100, 20}, // past the edge: moved in
        {0, 0, 600, 400, 0, 0, 600, 400},
        {5, 5, 10, 500, 5, 0, 10, 400},
    };
    for (const Case& c : kCases) {
        s.AeRoiX = c.x, s.AeRoiY = c.y, s.AeRoiWidth = c.w, s.AeRoiHeight = c.h;
        s.MtRoiX = c.x, s.MtRoiY = c.y, s.MtRoiWidth = c.w, s.MtRoiHeight = c.h;
        // Both checks work in place on the same settings but on separate window fields, and the
        // same input must give the same result in each.
        cam->CheckAEParameters(&s);
        cam->CheckMTParameters(&s);
        EXPECT_EQ(s.AeRoiX, c.ox);
        EXPECT_EQ(s.AeRoiY, c.oy);
        EXPECT_EQ(s.AeRoiWidth, c.ow);
        EXPECT_EQ(s.AeRoiHeight, c.oh);
        EXPECT_EQ(s.MtRoiX, c.ox);
        EXPECT_EQ(s.MtRoiHeight, c.oh);
    }
}

TEST(AutoExposureWindow, AlignmentToThePixelGroups)
{
    struct Case {
        CamRecipe recipe;
        uint32_t x, y, w, h, ox, oy, ow, oh;
    };
    // Calibration mode: no class mapping, alignment only.
    const Case kCases[] = {
        {{.type = 24, .newDesign = 1, .calMode = 1}, 47, 3, 10, 7, 32, 2, 32, 6},
        {{.type = 24, .newDesign = 1, .calMode = 1}, 48, 4, 80, 8, 64, 4, 96, 8},
        {{.type = 27, .newDesign = 1, .calMode = 1}, 24, 0, 40, 2, 32, 0, 32, 2},  // type 27: step 32
        {{.type = 18, .newDesign = 1, .calMode = 1}, 24, 0, 40, 2, 32, 0, 48, 2},  // type 18 SV 0: step 16
        {{.type = 11, .newDesign = 1, .calMode = 1}, 7, 0, 3, 2, 0, 0, 16, 2},
    };
    for (const Case& c : kCases) {
        auto cam = MakeCamera(c.recipe);
        uint32_t x = c.x, y = c.y, w = c.w, h = c.h;
        cam->CorrectMTAEWindow(x, y, w, h);
        EXPECT_EQ(x, c.ox) << c.recipe.type;
        EXPECT_EQ(y, c.oy) << c.recipe.type;
        EXPECT_EQ(w, c.ow) << c.recipe.type;
        EXPECT_EQ(h, c.oh) << c.recipe.type;
    }
    // Kb without super-1024: 32-column groups, the full width plus 8, dark rows below.
    auto kb = MakeCamera({.type = 19, .newDesign = 1});
    // Row 3 is cut to 2 and then moved by the four dark rows to 6.
    kb->m_nDarkRows = 4;
    uint32_t x = 47, y = 3, w = kb->SensorWidth(), h = 9;
    kb->CorrectMTAEWindow(x, y, w, h);
    EXPECT_EQ(x, 32u);
    EXPECT_EQ(y, 6u);
    EXPECT_EQ(w, kb->SensorWidth() + 8);
    EXPECT_EQ(h, 8u);
    // x, y and h still hold the corrected values of the call before, so just the width is checked
    // this time.
    w = 10;
    kb->CorrectMTAEWindow(x, y, w, h);
    EXPECT_EQ(w, 32u);
}

TEST_F(AutoExposure, RegistersAreWrittenWhenAutoExposureIsSwitched)
{
    auto cam = Bound({.type = 19, .newDesign = 1, .cfw2 = 124});
    // This refers to the active settings themselves, so the changes below take effect without a
    // separate store.
    _ZR_SETTINGS& a = *cam->Active();
    a.AeEnable = 1;
    a.AeSpeed = 0;
    a.AeReference = 5;
    a.ExpLimitLo = 0;
    a.ExpLimitHi = 0;
    a.AeRoiX = 64, a.AeRoiY = 32, a.AeRoiWidth = 128, a.AeRoiHeight = 64;
    a.PeriodSteps = 100000;
    a.SyncInCfg = 0;
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam->CameraWriteAERegisters(), 0);
    const auto regs = RegisterWrites();
    std::vector<uint32_t> order;
    for (const auto& r : regs)
        order.push_back(r.first);
    // Register 960 carries the enable bit and comes last, after the window, the band and the
    // exposure limits are in place.
    EXPECT_EQ(order, (std::vector<uint32_t>{964, 968, 972, 976, 980, 984, 960}));
    uint32_t x = 64, y = 32, w = 128, h = 64;
    cam->CorrectMTAEWindow(x, y, w, h);
    EXPECT_EQ(regs[0].second, y * 4096 + x);
    // The end word names the last column, x + w - 1, but the start of the last row pair, y + h -
    // 2. Rows sit above the lower 12 bits in both window words.
    EXPECT_EQ(regs[1].second, (y + h - 2) * 4096 + (x + w - 1));
    EXPECT_EQ(regs[2].second, (w * h) >> 4);
    // The three band values take one byte each, which gives 0x0D0500.
    EXPECT_EQ(regs[3].second, 0u | (5u << 8) | (13u << 16)) << "target 5: band {0, 5, 13}";
    const uint32_t sLo = NS2Steps(cam->ClockHz(), cam->StepClocks(), 2000);
    EXPECT_EQ(regs[4].second, sLo) << "shortest exposure 2 us";
    const int mx = cam->ComputeMaxExposure(&a);
    // The computed maximum can be zero or negative and is raised to 0 before the conversion. If
    // the result in steps does not fit the period, the register gets the period less the shortest
    // exposure.
    const uint32_t sHi = NS2Steps(cam->ClockHz(), cam->StepClocks(), mx > 0 ? mx : 0);
    EXPECT_EQ(regs[5].second, sHi < 100000 ? sHi : 100000 - sLo) << "longest exposure the period allows";
    EXPECT_EQ(regs[6].second, 126u | 1);

    // The same state again: nothing. After PERIOD was set: everything again.
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam->CameraWriteAERegisters(), 0);
    EXPECT_EQ(Calls("PoWriteRegister"), 0u);
    // Storing the period marks the registers as due again, because the longest exposure depends on
    // it.
    ASSERT_EQ(cam->StoreParameter(&a, ZR_PARAM_PERIOD, 2000000), ZR_ERROR_NONE);
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam->CameraWriteAERegisters(), 0);
    EXPECT_EQ(Calls("PoWriteRegister"), 7u);
    // Off: only 960 = 18.
    a.AeEnable = 0;
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam->CameraWriteAERegisters(), 0);
    const std::vector<std::pair<uint32_t, uint32_t>> off = {{960, 18}};
    EXPECT_EQ(RegisterWrites(), off);
    // A failed write is reported and repeated by the next write.
    a.AeEnable = 1;
    // One queued failure hits the first write. The state must then not count as written, or the
    // next call would skip the registers and leave the camera partly set up.
    TP(plugin, TpQueueResult)("PoWriteRegister", 0);
    EXPECT_EQ(cam->CameraWriteAERegisters(), ZR_ERROR_HARDWARE);
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam->CameraWriteAERegisters(), 0);
    EXPECT_EQ(Calls("PoWriteRegister"), 7u);
    // Older controller firmware: no auto-exposure registers at all.
    auto old = Bound({.type = 19, .newDesign = 1, .cfw2 = 123});
    old->Active()->AeEnable = 1;
    TP(plugin, TpClearLog)();
    EXPECT_EQ(old->CameraWriteAERegisters(), 0);
    EXPECT_EQ(Calls("PoWriteRegister"), 0u);
}

TEST_F(AutoExposure, KaClassAddsItsExposureRoomAndDacWords)
{
    auto cam = Bound({.type = 18, .sub = 1, .newDesign = 1, .cfw2 = 130});
    _ZR_SETTINGS& a = *cam->Active();
    a.AeEnable = 1;
    a.Gain = 1;
    // Distinct values make the index visible in the register: 502 can only be entry 2.
    for (unsigned i = 0; i < 20; ++i)
        a.DacSet1[i] = 500 + i;
    a.PeriodSteps = 100000;
    a.SyncInCfg = 0;
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam->CameraWriteAERegisters(), 0);
    const auto regs = RegisterWrites();
    // The seven usual registers plus 988, 992, 996 and 1000, which are inserted before the enable
    // in 960.
    ASSERT_EQ(regs.size(), 11u);
    EXPECT_EQ(regs[6].first, 988u);
    EXPECT_EQ(regs[7], std::make_pair(992u, 502u));
    const uint32_t n = cam->m_CameraFile.DacCount;
    // The entry is picked by the count in the camera file. The table has 20 entries, so a larger
    // index yields 0 instead of a read past its end.
    EXPECT_EQ(regs[8], std::make_pair(996u, n < 20 ? 500u + n : 0u));
    EXPECT_EQ(regs[9], std::make_pair(1000u, 8u));
    EXPECT_EQ(regs[10].first, 960u);
}

TEST_F(AutoExposure, MotionTriggerStartRetriesOnceAndArms)
{
    auto cam = Bound({.type = 19, .newDesign = 1, .cfw = 100});
    _ZR_SETTINGS s = Defaults(*cam);
    s.MtCfg = 4;
    s.MtThreshold = 100;
    TP(plugin, TpSetRegister)(940, 0); // the measurement reads 0: one repeat
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam->SetMTConfigurationAndStart(&s), 0);
    // Threshold 100 on a scale where 400 is full range gives 1024, placed from bit 4 on, so v is
    // 0x1400C.
    const uint32_t v = (1024u << 4) | 0x1000Cu;
    // Each measurement writes the value and then the value with bit 0. The zero reading causes one
    // repeat, and bit 1 then arms the trigger even though the second reading is zero too.
    std::vector<std::pair<uint32_t, uint32_t>> want = {{928, v}, {928, v | 1}, {928, v}, {928, v | 1}, {928, v | 2}};
    EXPECT_EQ(RegisterWrites(), want);
    EXPECT_EQ(Calls("PoReadRegister"), 2u);
    // With a result the pair is sent once; older firmware uses 768 and 780.
    auto old = Bound({.type = 19, .newDesign = 1, .cfw = 96});
    s.MtCfg = 1;
    // Full scale would be 4096, and shifted by four that is 0x10000, the detection bit itself. The
    // value is therefore held at 4095, which gives 0xFFF0.
    s.MtThreshold = 400; // allowed maximum: stays out of the motion-detection bit
    TP(plugin, TpSetRegister)(780, 99);
    TP(plugin, TpClearLog)();
    ASSERT_EQ(old->SetMTConfigurationAndStart(&s), 0);
    want = {{768, 0xFFF0}, {768, 0xFFF1}, {768, 0xFFF2}};
    EXPECT_EQ(RegisterWrites(), want);
    TP(plugin, TpSetResult)("PoWriteRegister", 0);
    EXPECT_EQ(old->SetMTConfigurationAndStart(&s), ZR_ERROR_HARDWARE);
}

TEST_F(AutoExposure, BrightnessOfTheWindow)
{
    // Firmware 134 and above: the camera's own register.
    auto cam = Bound({.type = 19, .newDesign = 1, .cfw = 140, .cfw2 = 130});
    _ZR_SETTINGS& a = *cam->Active();
    a.AeRoiX = 0, a.AeRoiY = 0, a.AeRoiWidth = 64, a.AeRoiHeight = 32;
    TP(plugin, TpSetRegister)(1012, 1777);
    EXPECT_EQ(cam->CalculateAECurrentLuma(), 1777u);
    // Equal counts show that the register read releases each lock it takes.
    EXPECT_EQ(TP(plugin, TpGetLockCount)(), TP(plugin, TpGetUnlockCount)());
    // Below 134: a measurement of the window; the sum x 16 / pixels, in 64 bits.
    auto m = Bound({.type = 19, .newDesign = 1, .cfw = 110, .cfw2 = 130});
    _ZR_SETTINGS& b = *m->Active();
    b.AeRoiX = 0, b.AeRoiY = 0, b.AeRoiWidth = 64, b.AeRoiHeight = 32;
    uint32_t x = 0, y = 0, w = 64, h = 32;
    m->CorrectMTAEWindow(x, y, w, h);
    // This sum times 16 no longer fits 32 bits. Over 64 x 32 = 2048 pixels the right result is
    // 31457280; a 32-bit product would lose the upper bits.
    TP(plugin, TpSetRegister)(940, 0xF0000000u);
    EXPECT_EQ(m->CalculateAECurrentLuma(), static_cast<uint32_t>(uint64_t{0xF0000000u} * 16 / (w * h)));
    const auto regs = RegisterWrites();
    ASSERT_GE(regs.size(), 5u);
    // The control register is cleared before the window words change, then written without and
    // with bit 0 to start the measurement on the new window.
    EXPECT_EQ(regs[0], std::make_pair(928u, 0u));
    EXPECT_EQ(regs[1], std::make_pair(932u, WindowStartWord(x, y)));
    EXPECT_EQ(regs[2], std::make_pair(936u, WindowSizeWordNew(w, h, 0)));
    EXPECT_EQ(regs[3], std::make_pair(928u, 0x8000u));
    EXPECT_EQ(regs[4], std::make_pair(928u, 0x8001u));
    // An empty window: 0 without camera access.
    b.AeRoiWidth = 0;
    TP(plugin, TpClearLog)();
    EXPECT_EQ(m->CalculateAECurrentLuma(), 0u);
    EXPECT_EQ(Calls("PoLock"), 0u);
}

TEST(AutoExposureReadBack, ChosenExposureIsRoundedAndAtLeastOneMicrosecond)
{
    auto cam = MakeCamera({.type = 19, .newDesign = 1, .cfw2 = 124});
    cam->Active()->AeEnable = 1;
    // No steps recorded yet would give 0 ns; the result is raised to 1000 ns.
    cam->m_nLastFrameExpSteps = 0;
    EXPECT_EQ(cam->ReadAECurrentExposure(), 1000u);
    const uint32_t steps = NS2Steps(cam->ClockHz(), cam->StepClocks(), 123456);
    cam->m_nLastFrameExpSteps = steps;
    const uint64_t e = Steps2NS(cam->ClockHz(), cam->StepClocks(), steps);
    // Adding 500 before the division rounds to the nearest microsecond: 123456 ns becomes 123000
    // ns.
    EXPECT_EQ(cam->ReadAECurrentExposure(), (e + 500) / 1000 * 1000);
    // With auto exposure off the answer is 0, although the step count of the last frame is still
    // stored. The minimum of one microsecond does not apply here.
    cam->Active()->AeEnable = 0;
    EXPECT_EQ(cam->ReadAECurrentExposure(), 0u);
}

} // namespace
