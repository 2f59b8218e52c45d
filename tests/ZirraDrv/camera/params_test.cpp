// Camera parameters: the parameter table, the order of the checks, limits, and the
// behaviours beyond a plain field.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CameraFixture.h"
#include "ZrParamTable.h"
#include "ZrSettingsRules.h"

namespace {

// Pairs a parameter number with its spelled-out name, so that a failed check can print the name.
struct NamedId {
    const char* name;
    uint32_t id;
};
// The list macros apply their argument to each entry. This one turns an entry into an initializer
// made of the stringized name and the number, so both arrays below follow the parameter header
// without being edited by hand.
#define ZR_TEST_PARAM(name, value) {#name, value},
const NamedId kParams[] = {ZR_PARAM_LIST(ZR_TEST_PARAM)};
const NamedId kPortOnly[] = {ZR_PARAM_PORT_ONLY_LIST(ZR_TEST_PARAM)};
#undef ZR_TEST_PARAM

}  // namespace

// Checks the table against the header's list in both directions. A row may cover a range from Id
// to LastId, so comparing the number of entries would prove nothing.
TEST(ParamTable, RowsMatchTheParameterList)
{
    // Sorted, no overlaps: the binary search depends on it.
    for (unsigned i = 1; i < g_nParamRows; ++i)
        EXPECT_GT(g_aParamRows[i].Id, g_aParamRows[i - 1].LastId) << g_aParamRows[i].Name;
    // Every listed number has a row of the same name (ranges by their prefix).
    for (const auto& p : kParams) {
        // The row is asserted before use because the next line reads its name. rfind with position
        // 0 can match only at the start of the string, so the row's name must be a true prefix of
        // the listed name.
        const ZR_PARAM_ROW* r = FindParamRow(p.id);
        ASSERT_NE(r, nullptr) << p.name;
        EXPECT_EQ(std::string(p.name).rfind(r->Name, 0), 0u) << p.name << " vs " << r->Name;
    }
    // Every row number is a listed number, and port-only numbers are unknown here.
    std::set<uint32_t> listed;
    // Collected in a set because the reverse check walks the numbers inside each row's range, and
    // these have no position in the list to compare with.
    for (const auto& p : kParams)
        listed.insert(p.id);
    for (unsigned i = 0; i < g_nParamRows; ++i)
        for (uint32_t id = g_aParamRows[i].Id; id <= g_aParamRows[i].LastId; ++id)
            EXPECT_TRUE(listed.count(id)) << id;
    for (const auto& p : kPortOnly)
        EXPECT_EQ(FindParamRow(p.id), nullptr) << p.name;
    // The exact count of read-only rows catches a flag lost or added by accident. A deliberate
    // change to a row's read-only flag has to change this number too.
    unsigned readOnly = 0;
    for (unsigned i = 0; i < g_nParamRows; ++i)
        readOnly += (g_aParamRows[i].Flags & kParamReadOnly) ? 1 : 0;
    EXPECT_EQ(readOnly, 24u);
}

// Verifies which error wins when several would apply, and that a refused call leaves both the
// output value and the settings block unchanged.
TEST(Params, OrderOfChecks)
{
    auto cam = MakeCamera({});
    _ZR_SETTINGS s = Defaults(*cam);
    uint32_t v = 12345;
    // The numbers lie in the gaps between the defined ranges or just outside them, such as 1038
    // after 1037 and 1042 before 1043. Get, set and attribute must agree that they are unknown,
    // and v must keep its 12345.
    for (uint32_t id : {29u, 1007u, 1038u, 1042u, 1046u, 1047u, 1048u, 1061u, 1062u, 126u, 1106u, 1999u, 2001u}) {
        EXPECT_EQ(cam->GetParameter(&s, id, &v), ZR_ERROR_NOT_SUPPORTED) << id;
        EXPECT_EQ(cam->SetParameter(&s, id, 0), ZR_ERROR_NOT_SUPPORTED) << id;
        EXPECT_EQ(cam->GetParameterAttribute(&s, id, 0, &v), ZR_ERROR_NOT_SUPPORTED) << id;
        EXPECT_EQ(v, 12345u) << id;
    }
    // read-only before range: 8 even for a value outside the range
    for (unsigned i = 0; i < g_nParamRows; ++i) {
        if (!(g_aParamRows[i].Flags & kParamReadOnly))
            continue;
        EXPECT_EQ(cam->SetParameter(&s, g_aParamRows[i].Id, 0xFFFFFFFF), ZR_ERROR_READ_ONLY) << g_aParamRows[i].Name;
    }
    EXPECT_EQ(cam->SetParameter(&s, ZR_PARAM_GAIN, 4), ZR_ERROR_RANGE);
    EXPECT_EQ(cam->SetParameter(&s, ZR_PARAM_NET_PERFORM, 99), ZR_ERROR_RANGE);
    EXPECT_EQ(cam->SetParameter(&s, ZR_PARAM_PIX_DEPTH, 7), ZR_ERROR_RANGE);
    // A second default block of the same camera serves as the reference. The comparison is
    // bytewise over the whole structure, so a stray write to a field unrelated to the parameter is
    // found as well.
    const _ZR_SETTINGS unchanged = Defaults(*cam);
    EXPECT_EQ(std::memcmp(&s, &unchanged, sizeof(s)), 0);  // failures leave the block alone
    // Attribute selector 3 is refused, while 2 is still accepted and answers 0 for the exposure
    // and 1 for the minimum period.
    EXPECT_EQ(cam->GetParameterAttribute(&s, ZR_PARAM_GAIN, 3, &v), ZR_ERROR_ARGUMENT);
    EXPECT_EQ(cam->GetParameterAttribute(&s, ZR_PARAM_EXPOSURE, 2, &v), ZR_ERROR_NONE);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(cam->GetParameterAttribute(&s, ZR_PARAM_PERIOD_MIN, 2, &v), ZR_ERROR_NONE);
    EXPECT_EQ(v, 1u);
    // get-only values have no attributes and cannot be set
    EXPECT_EQ(cam->GetParameterAttribute(&s, ZR_PARAM_RESIZE_WIDTH, 0, &v), ZR_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(cam->SetParameter(&s, ZR_PARAM_RESIZE_WIDTH, 0), ZR_ERROR_NOT_SUPPORTED);
    // Reading works although setting and attributes are refused: with default settings the resized
    // width is simply the region width.
    EXPECT_EQ(cam->GetParameter(&s, ZR_PARAM_RESIZE_WIDTH, &v), ZR_ERROR_NONE);
    EXPECT_EQ(v, s.RoiWidth);
    // accepted but not stored, and values without a get
    EXPECT_EQ(cam->SetParameter(&s, ZR_PARAM_MARKER_VAL, 1), ZR_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(cam->SetParameter(&s, ZR_PARAM_MAGNIFICATION, 1), ZR_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(cam->GetParameter(&s, ZR_PARAM_PROP_ABORT, &v), ZR_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(cam->GetParameter(&s, ZR_PARAM_BROC_1055, &v), ZR_ERROR_NOT_SUPPORTED);
    // The limits of this parameter can be queried even though its value cannot be read, so the two
    // calls need separate support checks.
    EXPECT_EQ(cam->GetParameterAttribute(&s, ZR_PARAM_BROC_1055, 1, &v), ZR_ERROR_NONE);
    EXPECT_EQ(v, 0xFFFFFFFFu);
}

// The limits are computed per camera from type, sub-model, design, firmware and option word, so
// the same parameter appears several times with different recipes. Neighbouring rows often sit on
// both sides of a threshold, such as second firmware 121 and 122 for the DGR size.
TEST(Params, LimitsByCamera)
{
    // Type 19 has a 1024-pixel sensor, so its left edge ends at 1023. Its trigger debounce limit
    // is 67108863 clocks of 8 ns = 536870904 ns, while type 14 has a fixed 500000000. The longest
    // exposure is 0x1FFFFFF = 33554431 steps of 8 ns, about 268 ms.
    struct Case {
        CamRecipe cam;
        uint32_t id, min, max;
    } cases[] = {
        {{.type = 19}, ZR_PARAM_MAX_WIDTH, 1024, 1024},
        {{.type = 19}, ZR_PARAM_ROIX, 0, 1023},
        {{.type = 19}, ZR_PARAM_ROIHEIGHT, 1, 1024},
        {{.type = 19}, ZR_PARAM_CMP_RATIO, 100, 100},
        {{.type = 20}, ZR_PARAM_CMP_RATIO, 40, 100},
        {{.type = 2, .giga = 1}, ZR_PARAM_PIX_GAIN, 0, 0},
        {{.type = 2}, ZR_PARAM_PIX_GAIN, 0, 2},
        {{.type = 14}, ZR_PARAM_REC_MODE, 0, 4},
        {{.type = 19}, ZR_PARAM_REC_MODE, 0, 2},
        {{.type = 2}, ZR_PARAM_REC_MODE, 0, 1},
        {{.type = 21}, ZR_PARAM_EXP_MODE, 0, 0},
        {{.type = 22}, ZR_PARAM_BINNING, 0, 0},
        {{.type = 9, .sub = 3}, ZR_PARAM_BINNING, 0, 0},
        {{.type = 2}, ZR_PARAM_SYNCIN_CFG, 0, 4},
        {{.type = 19}, ZR_PARAM_SYNCIN_CFG, 0, 6},
        {{.type = 10}, ZR_PARAM_SYNCIN_CFG, 0, 5},
        {{.type = 14}, ZR_PARAM_TRIGIN_DEB, 0, 500000000},
        {{.type = 19}, ZR_PARAM_TRIGIN_DEB, 0, static_cast<uint32_t>(67108863000000000ull / 125000000)},
        {{.type = 22, .newDesign = 1}, ZR_PARAM_HDMI_MODE, 0, 3},
        {{.type = 16}, ZR_PARAM_HDMI_MODE, 0, 1},
        {{.type = 19}, ZR_PARAM_HDMI_MODE, 0, 0},
        {{.type = 19, .cfw = 108}, ZR_PARAM_PREV_MODE, 0, 1},
        {{.type = 19, .cfw2 = 121}, ZR_PARAM_DGR_SIZE, 0, 0},
        {{.type = 19, .cfw2 = 122}, ZR_PARAM_DGR_SIZE, 0, 5},
        {{.type = 28}, ZR_PARAM_PROP, 0, 5},
        {{.type = 11, .option = 1}, ZR_PARAM_CLOCK_SPEED, 0, 2},
        {{.type = 11}, ZR_PARAM_CLOCK_SPEED_RAW, 0, 0},
        {{.type = 9, .sub = 3}, ZR_PARAM_HD_ROI, 0, 1},
        {{.type = 9, .cfw = 108}, ZR_PARAM_HD_ROI, 0, 2},
        {{.type = 20, .cfw = 108}, ZR_PARAM_HD_ROI, 0, 4},
        {{.type = 21, .newDesign = 1}, ZR_PARAM_HD_ROI, 0, 3},
        {{.type = 24}, ZR_PARAM_HD_ROI, 0, 2},
        {{.type = 29}, ZR_PARAM_HD_ROI, 0, 4},
        {{.type = 19}, ZR_PARAM_HD_ROI, 0, 0},
        {{.type = 24}, ZR_PARAM_HD_ZOOM_X, 0, 1920},
        {{.type = 19}, ZR_PARAM_HD_ZOOM, 0, 0},
        {{.type = 19, .newDesign = 1, .cfw = 108}, ZR_PARAM_RESIZE_PCT, 10, 200},
        {{.type = 19}, ZR_PARAM_RESIZE_PCT, 100, 200},
        {{.type = 19}, ZR_PARAM_DAC_0 + 5, 0, 5000},
        {{.type = 9}, ZR_PARAM_DAC_EXTRA_0, 0, 3300},
        {{.type = 19}, ZR_PARAM_VENDOR_TBL_0 + 39, 0, 2048},
        {{.type = 19, .minExpNs = 1000}, ZR_PARAM_EXPOSURE, 1000, Steps2NS(125000000, 1, 0x1FFFFFF)},
    };
    for (const auto& k : cases) {
        auto cam = MakeCamera(k.cam);
        _ZR_SETTINGS s = Defaults(*cam);
        // Both start at 1 so that a call reporting success without writing its output fails in the
        // cases whose limit is 0.
        uint32_t mn = 1, mx = 1;
        ASSERT_EQ(cam->GetParameterAttribute(&s, k.id, ZR_ATTRIBUTE_MIN, &mn), ZR_ERROR_NONE) << k.id;
        ASSERT_EQ(cam->GetParameterAttribute(&s, k.id, ZR_ATTRIBUTE_MAX, &mx), ZR_ERROR_NONE) << k.id;
        EXPECT_EQ(mn, k.min) << "type " << k.cam.type << " id " << k.id;
        EXPECT_EQ(mx, k.max) << "type " << k.cam.type << " id " << k.id;
    }
}

TEST(Params, ExposureReadsRounded)
{
    // The value is rounded to the nearest 1000 ns, or 100 ns when the minimum exposure is 100,
    // with ties going up: 1499 reads 1000 and 1500 reads 2000. It never falls to 0, so 300 reads
    // 1000 and 30 reads 100. A minimum of 999 still rounds to 1000, and 2600 reads 3000.
    struct Case {
        uint32_t minExp, exposureNs, readNs;
    } cases[] = {{1000, 1499, 1000}, {1000, 1500, 2000}, {1000, 300, 1000}, {100, 149, 100}, {100, 150, 200},
                 {100, 30, 100},     {999, 2600, 3000}};
    for (const auto& k : cases) {
        auto cam = MakeCamera({.type = 19, .minExpNs = k.minExp});
        _ZR_SETTINGS s = Defaults(*cam);
        // Written straight into the block, bypassing SetParameter, because a value such as 300
        // lies below the camera's minimum and would be refused.
        s.ExposureNs = k.exposureNs;
        uint32_t v = 0;
        EXPECT_EQ(cam->GetParameter(&s, ZR_PARAM_EXPOSURE, &v), ZR_ERROR_NONE);
        EXPECT_EQ(v, k.readNs) << k.minExp << " " << k.exposureNs;
    }
    // From the step count when the ns field is 0: 18 steps of 8 ns = 144 ns -> 100.
    auto cam = MakeCamera({.type = 19, .minExpNs = 100});
    _ZR_SETTINGS s = Defaults(*cam);
    // A nanosecond field of 0 means that the value has to be derived from the steps. Both fields
    // are set here so that the result can come only from the 18 steps.
    s.ExposureNs = 0;
    s.ExposureSteps = 18;
    uint32_t v = 0;
    cam->GetParameter(&s, ZR_PARAM_EXPOSURE, &v);
    EXPECT_EQ(v, 100u);
}

// Setting a time stores it twice: in nanoseconds exactly as requested, and in steps for the
// hardware. The two need not agree exactly, since 127 steps are 1016 ns for a request of 1012.
TEST(Params, ExposureAndPeriodSetConvertAndBound)
{
    auto cam = MakeCamera({.type = 19, .minExpNs = 1000});
    _ZR_SETTINGS s = Defaults(*cam);
    EXPECT_EQ(cam->SetParameter(&s, ZR_PARAM_EXPOSURE, 1012), ZR_ERROR_NONE);
    EXPECT_EQ(s.ExposureNs, 1012u);
    EXPECT_EQ(s.ExposureSteps, 127u);  // 1012 / 8 = 126.5, the tie goes up
    EXPECT_EQ(cam->SetParameter(&s, ZR_PARAM_PERIOD, 2000000), ZR_ERROR_NONE);
    EXPECT_EQ(s.PeriodSteps, 250000u);
    uint32_t v = 0;
    cam->GetParameter(&s, ZR_PARAM_PERIOD, &v);
    EXPECT_EQ(v, 2000000u);
    // With the nanosecond field cleared, 250000 steps x 8 ns must give the same period back.
    s.PeriodNs = 0;
    cam->GetParameter(&s, ZR_PARAM_PERIOD, &v);
    EXPECT_EQ(v, 2000000u);  // from the steps
    // One below the minimum of 1000 ns is refused; it is not raised to the minimum.
    EXPECT_EQ(cam->SetParameter(&s, ZR_PARAM_EXPOSURE, 999), ZR_ERROR_RANGE);

    // Type 8 with an option word: 4000 ns is 21 steps.
    auto j = MakeCamera({.type = 8, .option = 1, .minExpNs = 1000});
    // The same structure is refilled for the other camera, because defaults depend on the camera.
    // A step here is roughly 190 ns long, not 8.
    s = Defaults(*j);
    j->SetParameter(&s, ZR_PARAM_EXPOSURE, 4000);
    EXPECT_EQ(s.ExposureSteps, 21u);
}

// In exposure mode 3 the stored counts are twice the requested ones. Reading returns the stored
// number, so a get after a set of 100 answers 200, and writing that back would double it again.
TEST(Params, CountsDoubledInXdr)
{
    auto cam = MakeCamera({});
    _ZR_SETTINGS s = Defaults(*cam);
    s.ExpMode = 3;
    EXPECT_EQ(cam->SetParameter(&s, ZR_PARAM_FRAMES, 100), ZR_ERROR_NONE);
    uint32_t v = 0;
    cam->GetParameter(&s, ZR_PARAM_FRAMES, &v);
    EXPECT_EQ(v, 200u);
    cam->SetParameter(&s, ZR_PARAM_PRE_TRIG, 7);
    EXPECT_EQ(s.PreTrig, 14u);
    // The doubling happens at the moment of setting, so the exposure mode has to be chosen before
    // the counts. Changing it later, as here, affects only the next set.
    s.ExpMode = 0;
    cam->SetParameter(&s, ZR_PARAM_FRAMES, 100);
    EXPECT_EQ(s.Frames, 100u);
}

// Whether a ratio is refused, replaced or stored depends on the type: 50 is out of range on type
// 19, accepted but kept at 100 on type 20, and stored on type 18 with sub-model 1.
TEST(Params, CompressionRatioAndGain)
{
    auto p19 = MakeCamera({.type = 19});
    _ZR_SETTINGS s = Defaults(*p19);
    EXPECT_EQ(p19->SetParameter(&s, ZR_PARAM_CMP_RATIO, 50), ZR_ERROR_RANGE);
    auto p20 = MakeCamera({.type = 20});
    s = Defaults(*p20);
    EXPECT_EQ(p20->SetParameter(&s, ZR_PARAM_CMP_RATIO, 50), ZR_ERROR_NONE);
    EXPECT_EQ(s.CmpRatio, 100u);
    auto p18 = MakeCamera({.type = 18, .sub = 1});
    s = Defaults(*p18);
    EXPECT_EQ(p18->SetParameter(&s, ZR_PARAM_CMP_RATIO, 50), ZR_ERROR_NONE);
    EXPECT_EQ(s.CmpRatio, 50u);
    // The quantizer is derived from gain and ratio together, so it must be recomputed when either
    // changes. Here the gain is still 0.
    EXPECT_EQ(s.CmpQuant, ComputeCmpQuant(0, 50));
    // Cleared first so that the 1 found below can only come from setting the gain. The DAC words
    // are kept per gain step, so a new gain requires them to be written again.
    p18->m_bWriteDACs = 0;
    EXPECT_EQ(p18->SetParameter(&s, ZR_PARAM_GAIN, 2), ZR_ERROR_NONE);
    EXPECT_EQ(s.CmpQuant, ComputeCmpQuant(2, 50));
    EXPECT_EQ(p18->m_bWriteDACs, 1u);
    // Type 8 with an option word derives the background gain from the gain.
    auto j = MakeCamera({.type = 8, .option = 1});
    s = Defaults(*j);
    j->SetParameter(&s, ZR_PARAM_GAIN, 3);
    EXPECT_EQ(j->m_nBkgGain, 1120u);
}

// A DAC parameter number selects the word and the current gain selects the set. Number 1015 is
// index 5 counted from 1010, and with gain 2 it lands in DacSet2[5]. The gain extras count from
// 1030 in the same way, so 1031 is index 1.
TEST(Params, DacWordsFollowTheGainStep)
{
    auto cam = MakeCamera({.type = 19});
    _ZR_SETTINGS s = Defaults(*cam);
    s.Gain = 2;
    EXPECT_EQ(cam->SetParameter(&s, 1015, 1234), ZR_ERROR_NONE);
    EXPECT_EQ(s.DacSet2[5], 1234u);
    EXPECT_EQ(cam->SetParameter(&s, 1031, 77), ZR_ERROR_NONE);
    EXPECT_EQ(s.GainExtra2[1], 77u);
    uint32_t v = 0;
    cam->GetParameter(&s, 1015, &v);
    EXPECT_EQ(v, 1234u);
    EXPECT_EQ(cam->SetParameter(&s, 1015, 5001), ZR_ERROR_RANGE);
    // The gain is written directly, since SetParameter would refuse 9. The fallback to set 0 keeps
    // an invalid block from indexing outside the four sets.
    s.Gain = 9;  // a selector above 3 addresses set 0
    cam->SetParameter(&s, 1010, 11);
    EXPECT_EQ(s.DacSet0[0], 11u);
    // Type 11 with an option word selects the set by clock speed.
    auto kc = MakeCamera({.type = 11, .option = 1});
    s = Defaults(*kc);
    // Gain 0 with clock speed 1 tells the two selectors apart: a choice by gain would have put the
    // value in DacSet0.
    s.Gain = 0, s.ClockSpeed = 1;
    kc->SetParameter(&s, 1012, 42);
    EXPECT_EQ(s.DacSet1[2], 42u);
}

// The region is adjusted to the limits of the current binning instead of being refused, so a
// return code of success does not mean that the requested numbers were stored.
TEST(Params, RegionAndBinning)
{
    auto cam = MakeCamera({.type = 19});
    _ZR_SETTINGS s = Defaults(*cam);
    // 2 x 2 binning: the limits follow the binning table, never beyond the sensor.
    EXPECT_EQ(cam->SetParameter(&s, ZR_PARAM_BINNING, 1), ZR_ERROR_NONE);
    EXPECT_EQ(s.MaxWidth, Binning2WidHgt(19, 0, 0, 0, 1, 1));
    // The limit itself is still accepted as a left edge, but one more is stored as 0, with success
    // reported in both cases.
    const uint32_t mw = s.MaxWidth;
    EXPECT_EQ(cam->SetParameter(&s, ZR_PARAM_ROIX, mw), ZR_ERROR_NONE);
    EXPECT_EQ(s.RoiX, mw);
    EXPECT_EQ(cam->SetParameter(&s, ZR_PARAM_ROIX, mw + 1), ZR_ERROR_NONE);
    EXPECT_EQ(s.RoiX, 0u);
    // A left edge beyond the binned limit does not make the width wrap around.
    s.RoiX = 900;
    EXPECT_EQ(cam->SetParameter(&s, ZR_PARAM_ROIWIDTH, 100), ZR_ERROR_NONE);
    EXPECT_EQ(s.RoiX, 0u);
    EXPECT_EQ(s.RoiWidth, 100u);
    // A valid left edge is kept and the width is cut to what remains to its right; with a limit of
    // 512 that would be 512 - 450 = 62. The pixel count has to follow the width that was stored,
    // not the one requested.
    s.RoiX = 450;
    cam->SetParameter(&s, ZR_PARAM_ROIWIDTH, 400);
    EXPECT_EQ(s.RoiWidth, mw - 450);
    EXPECT_EQ(s.RoiPixels, s.RoiWidth * s.RoiHeight);
    // Zoom types keep the sensor size whatever the binning.
    auto kf = MakeCamera({.type = 24});
    s = Defaults(*kf);
    kf->StoreParameter(&s, ZR_PARAM_BINNING, 2);
    EXPECT_EQ(s.Binning, 0u);
    EXPECT_EQ(s.MaxWidth, kf->SensorWidth());
    // 29 with sub-model 0: the binning table says 2352 for a 2336-wide sensor.
    auto pc = MakeCamera({.type = 29});
    s = Defaults(*pc);
    EXPECT_EQ(s.MaxWidth, 2336u);
}

// Older types keep modes as bits in the acquisition and trigger flags, next to the plain fields.
// The tests clear a field and read the parameter again to show which of the two is the source.
TEST(Params, ModesUpdateTheFlagWords)
{
    auto old = MakeCamera({.type = 2});
    _ZR_SETTINGS s = Defaults(*old);
    old->SetParameter(&s, ZR_PARAM_SYNCIN_CFG, 3);
    EXPECT_EQ(s.AcqFlags & 7u, 3u);
    uint32_t v = 0;
    s.SyncInCfg = 0;  // older types read the mode back from the flags
    old->GetParameter(&s, ZR_PARAM_SYNCIN_CFG, &v);
    EXPECT_EQ(v, 3u);
    old->SetParameter(&s, ZR_PARAM_SYNCIN_CFG, 0);
    EXPECT_EQ(s.AcqFlags & 1u, 0u);
    // A ring recording needs bits in both words: 0x60 in the acquisition flags and bit 0 in the
    // trigger flags.
    old->SetParameter(&s, ZR_PARAM_REC_MODE, 1);
    EXPECT_EQ(s.AcqFlags & 0x60u, 0x60u);
    EXPECT_EQ(s.TrigFlags & 1u, 1u);
    // With the field at 0, an answer of 1 can come only from the flags.
    s.RecMode = 0;
    old->GetParameter(&s, ZR_PARAM_REC_MODE, &v);
    EXPECT_EQ(v, 1u);
    old->SetParameter(&s, ZR_PARAM_EXP_MODE, 1);
    EXPECT_TRUE(s.AcqFlags & ZR_ACQ_TWO_EXP);
    // Mode 2 has to remove the double-exposure bit left by mode 1, so setting a mode also clears
    // what belonged to the previous one.
    old->SetParameter(&s, ZR_PARAM_EXP_MODE, 2);
    EXPECT_FALSE(s.AcqFlags & ZR_ACQ_TWO_EXP);
    old->SetParameter(&s, ZR_PARAM_IRIG, 1);
    EXPECT_TRUE(s.TrigFlags & ZR_TRIG_IRIG);
    // The newer types read the fields.
    auto p = MakeCamera({.type = 19});
    s = Defaults(*p);
    // Only the field is changed and the flags keep their defaults, so reading 6 shows that this
    // type does not consult them.
    s.SyncInCfg = 6;
    p->GetParameter(&s, ZR_PARAM_SYNCIN_CFG, &v);
    EXPECT_EQ(v, 6u);
    // QF: TRIGIN_CFG 5 disables the trigger.
    auto qf = MakeCamera({.type = 13});
    s = Defaults(*qf);
    qf->SetParameter(&s, ZR_PARAM_TRIGIN_CFG, 5);
    qf->GetParameter(&s, ZR_PARAM_TRIGIN_CFG, &v);
    EXPECT_EQ(v, 5u);
}

// Parameters that share a word, are translated through a list, or are stored outside the settings
// block. The recipe sits at firmware levels where these features are present; the second camera,
// at 149 and 121, is just below.
TEST(Params, WordsAndHalves)
{
    auto cam = MakeCamera({.type = 19, .newDesign = 1, .cfw = 150, .cfw2 = 122, .plus = 1});
    _ZR_SETTINGS s = Defaults(*cam);
    uint32_t v = 0;
    // The second gamma fills the high half and the first the low half. Setting them one after the
    // other shows that each store keeps the other half: 22 x 65536 + 5 = 1441797.
    cam->SetParameter(&s, ZR_PARAM_GAMMA2, 22);
    cam->SetParameter(&s, ZR_PARAM_GAMMA, 5);
    EXPECT_EQ(s.GammaWord, (22u << 16) | 5u);
    // Only the high half is written, so the low half must still return its default of 512.
    cam->SetParameter(&s, ZR_PARAM_GAMMA_KNEE2, 100);
    cam->GetParameter(&s, ZR_PARAM_GAMMA_KNEE1, &v);
    EXPECT_EQ(v, 512u);
    EXPECT_EQ(s.KneeWord, (100u << 16) | 512u);
    // Pixel depth and image format are linked in both directions: depth 12 selects format 1, and
    // format 7 sets a depth of 30. A change to one side of the mapping needs the other kept in
    // step.
    cam->SetParameter(&s, ZR_PARAM_PIX_DEPTH, 12);
    EXPECT_EQ(s.ReqPixDepth, 12u);
    EXPECT_EQ(s.ImgFormat, 1u);
    cam->SetParameter(&s, ZR_PARAM_IMG_FORMAT, 7);
    EXPECT_EQ(s.PixDepth, 30u);
    // The parameter is an index, while the block stores the size it stands for. Index 3 becomes
    // 5768, and reading looks that size up again to return 3.
    cam->SetParameter(&s, ZR_PARAM_DGR_SIZE, 3);
    EXPECT_EQ(s.DgrSize, 5768u);
    cam->GetParameter(&s, ZR_PARAM_DGR_SIZE, &v);
    EXPECT_EQ(v, 3u);
    s.DgrSize = 1000;  // not in the list: the output is left as it was
    v = 99;
    cam->GetParameter(&s, ZR_PARAM_DGR_SIZE, &v);
    EXPECT_EQ(v, 99u);
    // The mapping to the two bits is not in numeric order: mode 0 sets both (0x6000), mode 2 only
    // 0x2000, and mode 1 none. Running through 0, 2, 1 also shows that bits of the previous mode
    // are cleared.
    cam->SetParameter(&s, ZR_PARAM_CI_MODE, 0);
    EXPECT_EQ(s.CameraOptions & 0x6000u, 0x6000u);
    cam->SetParameter(&s, ZR_PARAM_CI_MODE, 2);
    EXPECT_EQ(s.CameraOptions & 0x6000u, 0x2000u);
    cam->SetParameter(&s, ZR_PARAM_CI_MODE, 1);
    EXPECT_EQ(s.CameraOptions & 0x6000u, 0u);
    cam->SetParameter(&s, ZR_PARAM_LEVEL_PCT, 50);
    EXPECT_EQ(s.Level120, 50u);
    cam->SetParameter(&s, ZR_PARAM_PLUS, 1);
    EXPECT_EQ(s.Plus, 1u);
    EXPECT_EQ(cam->m_bPlusChanged, 1u);
    cam->SetParameter(&s, ZR_PARAM_PROP_ABORT, 1);
    EXPECT_EQ(s.PropWrBlk, 1u);
    // The clock lock has no field of its own to check here; switching it on shows up as clock
    // speed 2.
    cam->SetParameter(&s, ZR_PARAM_CLOCK_LOCK, 1);
    EXPECT_EQ(s.ClockSpeed, 2u);
    // Vendor table entries live in the camera file structure, not in the settings block, so they
    // are not carried along when a settings block is copied. The same holds for the register word
    // set checked below.
    cam->SetParameter(&s, ZR_PARAM_VENDOR_TBL_0 + 3, 2048);
    EXPECT_EQ(cam->m_CameraFile.VendorTable[3], 2048u);
    cam->SetParameter(&s, ZR_PARAM_REG_WORD_2, 9);
    cam->GetParameter(&s, ZR_PARAM_REG_WORD_2, &v);
    EXPECT_EQ(v, 9u);
    EXPECT_EQ(cam->m_anRegWord2Sets[3], 9u);

    // Cameras without the feature accept the value and store nothing or 0.
    auto older = MakeCamera({.type = 19, .cfw = 149, .cfw2 = 121, .plus = 0});
    s = Defaults(*older);
    older->SetParameter(&s, ZR_PARAM_LEVEL_PCT, 50);
    EXPECT_EQ(s.Level120, 90u);
    older->SetParameter(&s, ZR_PARAM_DGR_SIZE, 0);
    EXPECT_EQ(s.DgrSize, 1448u);
    // Set to 1 beforehand to show that a camera without Plus forces the field to 0 and does not
    // merely ignore the request.
    s.Plus = 1;
    older->SetParameter(&s, ZR_PARAM_PLUS, 1);
    EXPECT_EQ(s.Plus, 0u);
    // The options word is remembered because the set reports success, so only a comparison can
    // reveal that nothing was stored.
    const uint32_t opts = s.CameraOptions;
    EXPECT_EQ(older->SetParameter(&s, ZR_PARAM_CAM_OPTIONS, 5), ZR_ERROR_NONE);
    EXPECT_EQ(s.CameraOptions, opts);
}

// No port is attached here. A value that the firmware or type does not offer must be told apart
// from one that is offered but could not be read.
TEST(Params, CameraReadsWithoutAPort)
{
    auto old = MakeCamera({.type = 19, .cfw = 66});
    _ZR_SETTINGS s = Defaults(*old);
    uint32_t v = 7;
    // Given a nonzero value so that the clearing is visible. The refused read sets both the output
    // and the remembered period to 0, so an old measurement cannot be mistaken for a current one.
    old->m_nMeasuredPeriod = 5;
    EXPECT_EQ(old->GetParameter(&s, ZR_PARAM_EXT_PERIOD, &v), ZR_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(old->m_nMeasuredPeriod, 0u);
    EXPECT_EQ(old->GetParameter(&s, ZR_PARAM_BOARD_TEMP, &v), ZR_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(old->GetParameter(&s, ZR_PARAM_SENSOR_TEMP_RAW, &v), ZR_ERROR_NOT_SUPPORTED);
    // A failed port read is a failure, not a success with an arbitrary value.
    auto cam = MakeCamera({.type = 19, .cfw = 100});
    // Firmware 100 does offer the status, so the read is attempted and fails for lack of a port.
    // Unlike the external period above, the output keeps its previous 7.
    v = 7;
    EXPECT_EQ(cam->GetParameter(&s, ZR_PARAM_CAM_STATUS, &v), ZR_ERROR_HARDWARE);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(cam->GetParameter(&s, ZR_PARAM_BATTERY_STATUS, &v), ZR_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(cam->GetParameter(&s, ZR_PARAM_FLASH_FLAG, &v), ZR_ERROR_NOT_SUPPORTED);
}

// Raw values carry four extra low bits, which are dropped, so 2529 * 16 + 15 counts as 2529.
// Results are in hundredths of a degree and fall as the raw value rises: 2500 gives 25.00 and 2510
// gives 23.80. Both ends are held, at 60.00 from 2226 downwards and at 23.00 from 2521 upwards, so
// readings outside the table stay within these limits.
TEST(Params, KdTemperatureTable)
{
    struct Case {
        uint32_t raw, hundredths;
    } cases[] = {{2510 * 16, 2380}, {2500 * 16, 2500}, {2522 * 16, 2300}, {2226 * 16, 6000},
                 {2225 * 16, 6000}, {2521 * 16, 2300}, {2227 * 16, 5980}, {2529 * 16 + 15, 2300}};
    for (const auto& k : cases)
        EXPECT_EQ(KdRawToTemperature(k.raw), k.hundredths) << k.raw / 16;
}

// The ranges are written out by hand, independent of the header. RowsMatchTheParameterList would
// still pass if a number changed in both list and table; this test would not.
TEST(ParamTable, DefinedNumbersAreExactlyTheDocumentedRanges)
{
    auto defined = [](uint32_t id) {
        return id <= 28 || (id >= 30 && id <= 125) || (id >= 1001 && id <= 1006) || (id >= 1008 && id <= 1037) ||
               (id >= 1043 && id <= 1045) || (id >= 1049 && id <= 1060) || (id >= 1063 && id <= 1105) || id == 2000;
    };
    // The sweep runs past the last defined number, 2000, and so covers both edges of each gap. The
    // largest 32-bit value is tried separately, as a search beyond the final row must end in a
    // null pointer.
    for (uint32_t id = 0; id <= 2100; ++id)
        EXPECT_EQ(FindParamRow(id) != nullptr, defined(id)) << id;
    EXPECT_EQ(FindParamRow(0xFFFFFFFFu), nullptr);
}
