// DAC checks of the older sensor families against the scriptable test plug-in: the value of
// each timing case (overlap, forced, period-ratio zones and thresholds, gain increments), a
// write only when a value changed, the DAC marker after a reset, the ADC-offset set of the
// case, and failures that leave the remembered values for the next check to retry.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Rates.h"
#include "WriteFixture.h"
#include "ZrCamLegacy.h"

namespace {

class DacCheck : public BoundCamera {
protected:
    // A camera whose read-out time is rows x 10 steps (no extra rows, one clock per step).
    std::unique_ptr<CKvnCamera> Camera(CamRecipe r)
    {
        auto cam = Bound(r);
        _CAMERA_FILE& f = cam->m_CameraFile;
        f.ExtraRows = 0;
        f.RowClocks = 10;
        f.StepClocks = 1;
        _CAMERA_SETTINGS& a = *cam->Active();
        a.Binning = 0;
        a.Plus = 0;
        a.RoiHeight = 200;
        a.AcqFlags = 0;
        a.Gain = 0;
        a.ExposureSteps = 100;
        a.PeriodSteps = 100000000;  // far from any overlap
        uint32_t* sets[4] = {a.DacSet0, a.DacSet1, a.DacSet2, a.DacSet3};
        for (uint32_t g = 0; g < 4; ++g)
            for (uint32_t i = 0; i < 20; ++i)
                sets[g][i] = 1000 * (g + 1) + 10 * i;
        TP(plugin, TpClearLog)();
        return cam;
    }
    void Overlap(CKvnCamera& cam) { cam.Active()->PeriodSteps = cam.Active()->ExposureSteps; }
    // The words of the nth DAC write of the newer families.
    std::vector<uint32_t> Dacs(uint32_t nth = 0)
    {
        const std::vector<uint8_t> d = DataOf("PoWriteDACs", nth);
        std::vector<uint32_t> w(d.size() / 4);
        std::memcpy(w.data(), d.data(), w.size() * 4);
        return w;
    }
    // The set as it must have been sent, with changes.
    static std::vector<uint32_t> Expected(const uint32_t* set, uint32_t count,
                                          std::initializer_list<std::pair<uint32_t, uint32_t>> changes)
    {
        std::vector<uint32_t> w(set, set + count);
        for (auto [i, v] : changes)
            w[i] = v;
        return w;
    }
};

TEST_F(DacCheck, PbReferenceByPeriodZone)
{
    struct Case {
        const char* name;
        uint32_t period, option, newDesign;
        uint32_t perMille;
    };
    // Pb rows are halved: 100 rows, read-out 1000 steps.
    const Case kCases[] = {
        {"ratio above 2.00", 2500, 0, 0, 1000}, {"above 1.67", 1800, 0, 0, 1038},
        {"above 1.33", 1500, 0, 0, 1065},       {"above 1.05", 1200, 0, 0, 1108},
        {"1.05 and below", 1000, 0, 0, 1134},   {"option word 2: unscaled", 1000, 2, 0, 1000},
        {"new design: zone 0", 1000, 0, 1, 1000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto cam = Camera({.type = 19, .newDesign = c.newDesign, .option = c.option});
        cam->Active()->PeriodSteps = c.period;
        ASSERT_EQ(cam->CameraCheckDACsPb(), ZR_ERROR_NONE);
        ASSERT_EQ(Calls("PoWriteDACs"), 1u);
        const uint32_t* s0 = cam->Active()->DacSet0;
        const std::vector<uint32_t> got = Dacs();
        ASSERT_GE(got.size(), 9u);
        EXPECT_EQ(got, Expected(s0, uint32_t(got.size()), {{0, s0[0] * c.perMille / 1000}}));
        EXPECT_EQ(got[8], s0[8]);
        // Unchanged: no camera access.
        ASSERT_EQ(cam->CameraCheckDACsPb(), ZR_ERROR_NONE);
        EXPECT_EQ(Calls("PoWriteDACs"), 1u);
    }
}

TEST_F(DacCheck, KbReferenceByPeriodThreshold)
{
    struct Case {
        uint32_t newDesign, cfw, period;
        int factor;  // per mille (old design) or percent (new); -1 no write
    };
    const Case kCases[] = {
        {0, 100, 1000, 1200},   {0, 100, 1200, 1174},   {0, 100, 299999, 980}, {0, 100, 300000, 1230},
        {0, 120, 2000, 1000},   {1, 100, 1000, 124},    {1, 100, 40000, 93},   {1, 100, 40000000, 136},
        {1, 110, 1000, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "new design " << c.newDesign << " period " << c.period);
        auto cam = Camera({.type = 10, .newDesign = c.newDesign, .cfw = c.cfw});
        cam->Active()->PeriodSteps = c.period;
        ASSERT_EQ(cam->CameraCheckDACsKb(), ZR_ERROR_NONE);
        if (c.factor < 0) {
            EXPECT_EQ(Calls("PoWriteDACs"), 0u);
            continue;
        }
        ASSERT_EQ(Calls("PoWriteDACs"), 1u);
        const uint32_t* s0 = cam->Active()->DacSet0;
        const uint32_t r = s0[0] * uint32_t(c.factor) / (c.newDesign ? 100 : 1000);
        const std::vector<uint32_t> got = Dacs();
        EXPECT_EQ(got, Expected(s0, uint32_t(got.size()), {{0, r}}));
    }
}

TEST_F(DacCheck, PcAndKcChooseTheOverlapWord)
{
    auto pc = Camera({.type = 20, .option = 1});
    ASSERT_EQ(pc->CameraCheckDACsPc(), ZR_ERROR_NONE);
    const uint32_t* s0 = pc->Active()->DacSet0;
    std::vector<uint32_t> got = Dacs();
    EXPECT_EQ(got, Expected(s0, uint32_t(got.size()), {{12, s0[12]}}));
    ASSERT_EQ(pc->CameraCheckDACsPc(), ZR_ERROR_NONE);  // non-overlap, word 12 as sent
    EXPECT_EQ(Calls("PoWriteDACs"), 1u);
    Overlap(*pc);
    ASSERT_EQ(pc->CameraCheckDACsPc(), ZR_ERROR_NONE);
    got = Dacs(1);
    EXPECT_EQ(got, Expected(s0, uint32_t(got.size()), {{12, s0[17]}}));

    // Kc: the set of the clock speed, firmware 108-129 only.
    for (uint32_t cfw : {107u, 130u}) {
        auto kc = Camera({.type = 11, .cfw = cfw, .option = 1});
        EXPECT_EQ(kc->CameraCheckDACsKc(), ZR_ERROR_NONE);
        EXPECT_EQ(Calls("PoWriteDACs"), 0u);
    }
    auto kc = Camera({.type = 11, .cfw = 120, .option = 1});
    kc->Active()->ClockSpeed = 1;
    Overlap(*kc);
    ASSERT_EQ(kc->CameraCheckDACsKc(), ZR_ERROR_NONE);
    const uint32_t* s1 = kc->Active()->DacSet1;
    got = Dacs();
    EXPECT_EQ(got, Expected(s1, uint32_t(got.size()), {{12, s1[18]}}));
    ASSERT_EQ(kc->CameraCheckDACsKc(), ZR_ERROR_NONE);
    EXPECT_EQ(Calls("PoWriteDACs"), 1u);
    kc->Active()->PeriodSteps = 100000000;
    ASSERT_EQ(kc->CameraCheckDACsKc(), ZR_ERROR_NONE);
    EXPECT_EQ(Dacs(1)[12], s1[12]);
}

TEST_F(DacCheck, KaLoadsTheOffsetSetOfItsCase)
{
    auto cam = Camera({.type = 9, .sub = 0, .newDesign = 0, .cfw = 100, .link = 1});
    std::vector<std::vector<uint8_t>> sets;
    for (uint32_t i = 0; i < ADCOffsetsNr(9); ++i) {
        sets.emplace_back(cam->SensorWidth(), static_cast<uint8_t>(i + 1));
        cam->m_apADCOffset[i] = sets.back().data();
    }
    cam->m_bNoADCOffsets = 0;
    const uint32_t D = cam->m_CameraFile.DacCount;
    ASSERT_LT(D, 20u);
    cam->Active()->Gain = 1;
    const uint32_t* s1 = cam->Active()->DacSet1;
    // Overlap at gain 1: word DACS_COUNT, ADC set 2 x 1 + 1.
    Overlap(*cam);
    ASSERT_EQ(cam->CameraCheckDACsKa(), ZR_ERROR_NONE);
    std::vector<uint32_t> got = Dacs();
    EXPECT_EQ(got, Expected(s1, uint32_t(got.size()), {{2, s1[D]}}));
    ASSERT_EQ(Calls("PoWriteADCMemory"), 1u);
    EXPECT_EQ(DataOf("PoWriteADCMemory"), sets[3]);
    EXPECT_EQ(cam->m_nADCSetWritten, 1);
    // Again: nothing.
    ASSERT_EQ(cam->CameraCheckDACsKa(), ZR_ERROR_NONE);
    EXPECT_EQ(Calls("PoWriteDACs"), 1u);
    EXPECT_EQ(Calls("PoWriteADCMemory"), 1u);
    // Non-overlap: word 2 and set 2.
    cam->Active()->PeriodSteps = 100000000;
    ASSERT_EQ(cam->CameraCheckDACsKa(), ZR_ERROR_NONE);
    EXPECT_EQ(Dacs(1)[2], s1[2]);
    EXPECT_EQ(DataOf("PoWriteADCMemory", 1), sets[2]);
    // After a DAC write with a reset (marker -1) both are written again.
    cam->m_nLastDacCheck = -1;
    ASSERT_EQ(cam->CameraCheckDACsKa(), ZR_ERROR_NONE);
    EXPECT_EQ(Calls("PoWriteDACs"), 3u);
    EXPECT_EQ(Calls("PoWriteADCMemory"), 3u);
    // A failing ADC load is returned and retried by the next check.
    Overlap(*cam);
    TP(plugin, TpQueueResult)("PoWriteADCMemory", 0);
    EXPECT_EQ(cam->CameraCheckDACsKa(), ZR_ERROR_HARDWARE);
    EXPECT_EQ(cam->m_nADCSetWritten, 0);
    ASSERT_EQ(cam->CameraCheckDACsKa(), ZR_ERROR_NONE);
    EXPECT_EQ(cam->m_nADCSetWritten, 1);
    EXPECT_EQ(Calls("PoWriteDACs"), 4u);  // the DAC word had been sent
    EXPECT_EQ(Calls("PoWriteADCMemory"), 5u);
}

TEST_F(DacCheck, FailedDacWritesAreRetried)
{
    auto cam = Camera({.type = 19});
    TP(plugin, TpQueueResult)("PoWriteDACs", 0);
    EXPECT_EQ(cam->CameraCheckDACsPb(), ZR_ERROR_HARDWARE);
    EXPECT_EQ(cam->CameraCheckDACsPb(), ZR_ERROR_NONE);
    EXPECT_EQ(Calls("PoWriteDACs"), 2u);
    EXPECT_EQ(cam->CameraCheckDACsPb(), ZR_ERROR_NONE);
    EXPECT_EQ(Calls("PoWriteDACs"), 2u);
}

// The older families send their DACs as a register stream: the words chosen are read from
// what the check remembers, and the stream is counted.
TEST_F(DacCheck, ZRbClampByGainAndTime)
{
    auto probe = Camera({.type = 2, .newDesign = 0, .cfw = 50, .revision = 4, .link = 1});
    const uint32_t clock = probe->ClockHz(), div = probe->StepClocks();
    (void)clock;
    const uint32_t D = probe->m_CameraFile.DacCount;
    ASSERT_LT(D + 3, 20u);
    struct Case {
        const char* name;
        uint32_t gain, cfw;
        int force;
        bool overlap;
        uint32_t exposureUs;
        uint32_t base7, e13;  // word indices
        uint32_t inc;
        int32_t kase;
    };
    const Case kCases[] = {
        {"overlap 300 us at gain 3", 3, 50, 0, true, 300, D + 1, D + 3, 400 * 250 / 100, 2},
        {"overlap 20 us at gain 1", 1, 50, 0, true, 20, D + 1, D + 3, 133 * 50 / 100, 2},
        {"forced 1500 us at gain 2", 2, 50, 1, true, 1500, 7, 13, 200 * 250 / 100, 0},
        {"forced 50 us", 0, 50, 1, false, 50, 7, 13, 0, 0},
        {"non-overlap, long period", 0, 50, 0, false, 100, D, D + 2, 200, 1},
        {"firmware 20: no increment", 3, 20, 0, true, 300, D + 1, D + 3, 0, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto cam = Camera({.type = 2, .newDesign = 0, .cfw = c.cfw, .revision = 4, .link = 1});
        _CAMERA_SETTINGS& a = *cam->Active();
        a.Gain = c.gain;
        a.ExposureSteps = US2Steps(cam->ClockHz(), div, c.exposureUs);
        ASSERT_EQ(Steps2US(cam->ClockHz(), div, a.ExposureSteps), c.exposureUs);
        if (c.overlap)
            Overlap(*cam);
        const uint32_t* set = (c.gain == 0 ? a.DacSet0 : c.gain == 1 ? a.DacSet1 : c.gain == 2 ? a.DacSet2 : a.DacSet3);
        ASSERT_EQ(cam->CameraCheckDACsZRb(c.force), ZR_ERROR_NONE);
        EXPECT_EQ(cam->m_anLastDacWords[kLastDacClamp], std::min<uint32_t>(set[c.base7] + c.inc, 3300));
        EXPECT_EQ(cam->m_anLastDacWords[kLastDac13], set[c.e13]);
        EXPECT_EQ(Calls("PoWriteData"), 1u);
        const uint32_t sent = Calls("PoWriteData");
        ASSERT_EQ(cam->CameraCheckDACsZRb(c.force), ZR_ERROR_NONE);
        EXPECT_EQ(Calls("PoWriteData"), sent) << "unchanged: nothing sent";
    }
    // The clamp is limited to 3300.
    auto cam = Camera({.type = 2, .newDesign = 0, .cfw = 50, .revision = 4, .link = 1});
    cam->Active()->Gain = 3;
    cam->Active()->DacSet3[D + 1] = 3000;
    cam->Active()->ExposureSteps = US2Steps(cam->ClockHz(), cam->StepClocks(), 400);
    Overlap(*cam);
    ASSERT_EQ(cam->CameraCheckDACsZRb(0), ZR_ERROR_NONE);
    EXPECT_EQ(cam->m_anLastDacWords[kLastDacClamp], 3300u);
}

TEST_F(DacCheck, ZRaAndZRceWords)
{
    auto zra = Camera({.type = 1, .newDesign = 0, .cfw = 50, .revision = 2});
    const uint32_t Da = zra->m_CameraFile.DacCount;
    ASSERT_LT(Da, 20u);
    Overlap(*zra);
    ASSERT_EQ(zra->CameraCheckDACsZRa(0), ZR_ERROR_NONE);
    EXPECT_EQ(zra->m_anLastDacWords[kLastDacClamp], zra->Active()->DacSet0[Da]);
    ASSERT_EQ(zra->CameraCheckDACsZRa(1), ZR_ERROR_NONE);  // forced: the plain word
    EXPECT_EQ(zra->m_anLastDacWords[kLastDacClamp], zra->Active()->DacSet0[6]);
    EXPECT_EQ(Calls("PoWriteData"), 2u);
    TP(plugin, TpSetResult)("PoWriteData", 0);
    EXPECT_EQ(zra->CameraCheckDACsZRa(0), ZR_ERROR_HARDWARE);
    EXPECT_EQ(zra->m_anLastDacWords[kLastDacClamp], zra->Active()->DacSet0[6]);
    TP(plugin, TpClearResult)("PoWriteData");

    // ZRce: forced is case 0 even when the timing overlaps.
    auto zrc = Camera({.type = 5, .newDesign = 0, .cfw = 50, .link = 1});
    const uint32_t Dc = zrc->m_CameraFile.DacCount;
    ASSERT_LT(Dc, 20u);
    Overlap(*zrc);
    ASSERT_EQ(zrc->CameraCheckDACsZRce(1), ZR_ERROR_NONE);
    EXPECT_EQ(zrc->m_anLastDacWords[kLastDac2], zrc->Active()->DacSet0[2]);
    ASSERT_EQ(zrc->CameraCheckDACsZRce(0), ZR_ERROR_NONE);
    EXPECT_EQ(zrc->m_anLastDacWords[kLastDac2], zrc->Active()->DacSet0[Dc]);
}

} // namespace
