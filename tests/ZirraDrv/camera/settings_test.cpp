// Settings block: layout, default blocks, validation, refresh, flag-word and tone rules.
#include <gtest/gtest.h>

#include <cstring>

#include "CameraFixture.h"
#include "Geometry.h"
#include "ZrDacTables.h"
#include "ZrSettingsRules.h"

namespace {

// Copies the word out with memcpy, so the offset need not be aligned and no pointer cast breaks
// the aliasing rules. There is no bounds check: offset + 4 must stay within the block.
uint32_t WordAt(const void* block, size_t offset)
{
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(block) + offset, 4);
    return v;
}

}  // namespace

TEST(SettingsLayout, DriverBuiltBlockCarriesSizeAndSignature)
{
    auto cam = MakeCamera({});
    const _ZR_SETTINGS s = Defaults(*cam);
    EXPECT_EQ(WordAt(&s, 0), 1024u);
    // Byte 920 is word 230 of the block. The position is checked through raw bytes because a moved
    // field would still read back correctly by its name.
    EXPECT_EQ(WordAt(&s, 920), 0x5A5A5A5Au);
    EXPECT_EQ(sizeof(_CAMERA_FILE), 1348u);
    // The camera file begins with the active settings.
    EXPECT_EQ(WordAt(&cam->m_CameraFile, 0), 1024u);
}

// Every camera family, both designs: the default block passes validation unchanged.
TEST(SettingsDefaults, DefaultBlockValidatesToZeroAndStaysIdentical)
{
    // Type 7 has no defaults of its own (exposure and period 0), so validation completes it.
    for (uint32_t type = 1; type <= 32; ++type) {
        if (type == 7)
            continue;
        for (uint32_t sub : {0u, 1u, 3u}) {
            for (uint32_t nd : {0u, 1u}) {
                for (uint32_t colour : {0u, 1u}) {
                  for (uint32_t cal : {0u, 1u}) {
                    // Each combination gets its own camera: 31 types x 3 sub values x 2 x 2 x 2 =
                    // 744. The firmware numbers stay fixed, so rules for older firmware are not
                    // reached here; CalibrationSwitches uses cfw 120 for that.
                    CamRecipe c;
                    c.type = type, c.sub = sub, c.newDesign = nd, c.colour = colour, c.cfw = 140, c.cfw2 = 130;
                    c.calMode = cal;
                    auto cam = MakeCamera(c);
                    _ZR_SETTINGS s = Defaults(*cam);
                    const _ZR_SETTINGS before = s;
                    EXPECT_EQ(cam->ValidateSettings(&s), ZR_ERROR_NONE)
                        << "type " << type << " sub " << sub << " nd " << nd << " colour " << colour << " cal " << cal;
                    // A result of ZR_ERROR_NONE is not enough, because some repairs, such as
                    // Frames 0 to 100, are made without being reported. The byte comparison shows
                    // that nothing was touched.
                    EXPECT_EQ(std::memcmp(&s, &before, sizeof(s)), 0)
                        << "type " << type << " sub " << sub << " nd " << nd << " colour " << colour << " cal " << cal;
                  }
                }
            }
        }
    }
}

TEST(SettingsDefaults, FamilyValues)
{
    struct Case {
        uint32_t type, sub, option;
        uint32_t exposureNs, periodNs, gain, darkCol;
    } cases[] = {
        {1, 0, 0, 1900000, 2000000, 0, 0},  {2, 0, 0, 900000, 1000000, 2, 0},   {4, 0, 0, 2000000, 10000000, 0, 0},
        {8, 0, 1, 2000000, 10000000, 0, 1}, {8, 0, 0, 2000000, 10000000, 0, 0}, {9, 0, 0, 1900000, 2000000, 0, 0},
        {9, 1, 2, 900000, 1000000, 0, 1},   {9, 2, 1, 900000, 1000000, 0, 0},   {9, 4, 0, 0, 0, 0, 0},
        {10, 0, 2, 900000, 1000000, 0, 1},  {11, 0, 1, 2000000, 10000000, 0, 1}, {14, 0, 0, 2000000, 10000000, 0, 0},
        {18, 2, 0, 1900000, 2000000, 0, 0}, {27, 3, 2, 900000, 1000000, 0, 1},  {20, 0, 1, 1000000, 2000000, 0, 1},
        {21, 0, 0, 2000000, 10000000, 0, 0}, {26, 0, 0, 1000000, 2000000, 0, 1}, {31, 0, 0, 1000000, 2000000, 0, 1},
        {7, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& k : cases) {
        CamRecipe c;
        c.type = k.type, c.sub = k.sub, c.option = k.option;
        auto cam = MakeCamera(c);
        const _ZR_SETTINGS s = Defaults(*cam);
        EXPECT_EQ(s.ExposureNs, k.exposureNs) << k.type;
        EXPECT_EQ(s.PeriodNs, k.periodNs) << k.type;
        EXPECT_EQ(s.Gain, k.gain) << k.type;
        EXPECT_EQ(s.NoiseDkCol, k.darkCol) << k.type << "/" << k.sub;
        // The step count must be what the period gives at this camera's clock and step length. For
        // the rows with period 0 it is compared with the conversion of 0.
        EXPECT_EQ(s.PeriodSteps, NS2StepsOptimal(cam->ClockHz(), cam->StepClocks(), k.periodNs));
        EXPECT_EQ(s.CmpQuant, k.gain == 2 ? 104u : 72u);
    }
}

TEST(SettingsDefaults, OptionWordOfNewDesignCameras)
{
    // One recipe is changed step by step, so each case inherits what the earlier ones set. That is
    // why calMode goes back to 0 and newDesign back to 1 further down: each time one cause alone
    // must explain the result.
    CamRecipe c;
    c.type = 19, c.newDesign = 1, c.option = 2, c.cfw = 130;
    auto cam = MakeCamera(c);
    _ZR_SETTINGS s = Defaults(*cam);
    // valid word, dark columns (bit 15), resizer off without super-1024, filter defaults
    EXPECT_EQ(s.CameraOptions, 0x800000FCu | 0x8000u);
    EXPECT_EQ(s.AuxMode, 3u);
    EXPECT_EQ(s.DynamicNr, 24u);
    EXPECT_EQ(s.SharpenThr, 25u);
    EXPECT_EQ(s.CiThr, 64u);
    EXPECT_EQ(s.DgrSize, 1448u);
    EXPECT_EQ(s.RecMode, 1u);

    c.type = 21, c.option = 0;
    s = Defaults(*MakeCamera(c));
    EXPECT_EQ(s.CameraOptions & 0x00430000u, 0x00430000u);

    c.type = 24;
    s = Defaults(*MakeCamera(c));
    EXPECT_TRUE(s.CameraOptions & ZR_CAMOPT_RESIZER);
    EXPECT_EQ(s.FreeRoi, 1u);
    c.calMode = 1;
    s = Defaults(*MakeCamera(c));
    EXPECT_FALSE(s.CameraOptions & ZR_CAMOPT_RESIZER);

    // Old design and link 3: no option words.
    c.calMode = 0, c.newDesign = 0;
    s = Defaults(*MakeCamera(c));
    EXPECT_EQ(s.CameraOptions, 0u);
    c.newDesign = 1, c.link = 3;
    s = Defaults(*MakeCamera(c));
    EXPECT_EQ(s.CameraOptions, 0u);
}

TEST(SettingsDefaults, VendorDacValuesStayWithTheirCamera)
{
    // The 80 words are four sets of 20, so word 20 * set + i belongs to DAC i of that set.
    // DacSet2[5] is word 45 and must read 3045.
    uint32_t vendor[80];
    for (unsigned i = 0; i < 80; ++i)
        vendor[i] = 3000 + i;
    CamRecipe c;
    c.type = 19;
    // The vendor camera is built first. If its values were written into the shared model table,
    // the plain camera built after it would pick them up.
    auto withVendor = MakeCamera(c, vendor);
    auto plain = MakeCamera(c);
    const _ZR_SETTINGS a = Defaults(*withVendor), b = Defaults(*plain);
    EXPECT_EQ(a.DacSet0[0], 3000u);
    EXPECT_EQ(a.DacSet2[5], 3045u);
    const _DAC_MODEL_TABLES* t = FindDacTables(DacTableOf(19, 0));
    ASSERT_NE(t, nullptr);
    // The second camera of the same model and the model table itself are untouched.
    EXPECT_EQ(b.DacSet0[0], t->Dac[0][0].Default);
    EXPECT_EQ(b.DacSet2[5], t->Dac[2][5].Default);
    // Without this line the two checks above could pass on an overwritten table, since both sides
    // would then hold the vendor value.
    EXPECT_NE(t->Dac[0][0].Default, 3000u);
    // All-zero vendor values mean "none".
    uint32_t zeros[80] = {};
    EXPECT_EQ(Defaults(*MakeCamera(c, zeros)).DacSet0[0], t->Dac[0][0].Default);
}

TEST(SettingsValidate, AllZeroBlockIsCompletedFromTheModel)
{
    struct Case {
        uint32_t type, colour;
    } cases[] = {{19, 0}, {10, 1}, {21, 0}, {2, 0}, {26, 1}, {12, 1}};
    for (const auto& k : cases) {
        CamRecipe c;
        c.type = k.type, c.colour = k.colour;
        auto cam = MakeCamera(c);
        const _ZR_SETTINGS def = Defaults(*cam);
        _ZR_SETTINGS s{};
        // Only Size is filled in. With Signature 0 the block is completed from the model, while a
        // signed block keeps its DAC words and gets range repairs.
        s.Size = 1024;
        // The block is usable afterwards, but the result still reports it: a missing region counts
        // as a correction.
        EXPECT_EQ(cam->ValidateSettings(&s), ZR_ERROR_SETTINGS_SIZE) << k.type;
        // Compares all four DAC sets at once, which relies on the four arrays lying directly after
        // each other in the block.
        EXPECT_EQ(std::memcmp(s.DacSet0, def.DacSet0, sizeof(s.DacSet0) * 4), 0);
        EXPECT_EQ(s.Wb11, 0x10000u);
        EXPECT_EQ(s.Wb22, 0x10000u);
        EXPECT_EQ(s.Wb33, 0x10000u);
        EXPECT_EQ(s.Wb12, 0u);
        EXPECT_EQ(s.Frames, 100u);
        EXPECT_EQ(s.RoiWidth, std::min(cam->SensorWidth(), Binning2WidHgt(k.type, 0, 0, 0, 0, 1)));
        EXPECT_EQ(s.RoiHeight, std::min(cam->SensorHeight(), Binning2WidHgt(k.type, 0, 0, 0, 0, 0)));
        EXPECT_EQ(s.RoiPixels, s.RoiWidth * s.RoiHeight);
        // The signed result is checked before the cast: -1 would become 4294967295 and lift the
        // bound. A maximum of 0 or less is therefore taken as 0 and then raised to the shortest
        // exposure.
        const int maxExp = cam->ComputeMaxExposure(&s);
        const uint32_t e = std::max(maxExp > 0 ? static_cast<uint32_t>(maxExp) : 0u, cam->MinExposureNs());
        EXPECT_EQ(s.ExposureNs, std::min(def.ExposureNs, e)) << k.type;
        EXPECT_GE(s.ExposureNs, cam->MinExposureNs()) << k.type;
        EXPECT_GE(s.PeriodNs, cam->ComputeMinPeriod(&s, 0)) << k.type;
        EXPECT_GE(s.ExposureSteps, cam->m_CameraFile.MinExposureSteps);
        EXPECT_EQ(s.PixDepth, k.colour ? 24u : 8u);
        EXPECT_EQ(s.ImgFormat, k.colour ? 2u : 0u);
        EXPECT_EQ(s.GammaWord, 0x000A000Au);
        EXPECT_EQ(s.KneeWord, 0x00400200u);
        EXPECT_EQ(s.NoiseRed, 1u);
        EXPECT_EQ(s.NoiseSens, 1u);
        EXPECT_EQ(s.Signature, ZR_SETTINGS_SIGNATURE);
        // Validated once, the block is stable.
        _ZR_SETTINGS again = s;
        EXPECT_EQ(cam->ValidateSettings(&again), ZR_ERROR_NONE);
        EXPECT_EQ(std::memcmp(&again, &s, sizeof(s)), 0);
    }
}

TEST(SettingsValidate, CallerBlockIsCompletedWithoutCountingIt)
{
    auto cam = MakeCamera({.type = 19, .newDesign = 1, .cfw = 130});
    _ZR_SETTINGS s = Defaults(*cam);
    // Clearing the signature marks the block as not built by the driver. The option word
    // 0x12345678 and the DAC word 1 set below are then replaced, whereas
    // SignedBlockGetsLightRepairsOnly keeps its DAC word 7.
    s.Signature = 0;
    s.CameraOptions = 0x12345678;
    s.DacSet1[3] = 1;
    s.NoiseApsc = 1;
    s.CiMode = 0;
    // The replacements are not counted: the result is ZR_ERROR_NONE although the block has
    // changed.
    EXPECT_EQ(cam->ValidateSettings(&s), ZR_ERROR_NONE);
    const _ZR_SETTINGS def = Defaults(*cam);
    EXPECT_EQ(s.DacSet1[3], def.DacSet1[3]);
    EXPECT_EQ(s.NoiseApsc, 0u);
    // CiMode comes from the defaults (1), so the interpolation-off bits are clear.
    EXPECT_EQ(s.CiMode, 1u);
    EXPECT_EQ(s.CameraOptions, def.CameraOptions & ~ZR_CAMOPT_CI_OFF);
    EXPECT_EQ(s.Signature, ZR_SETTINGS_SIGNATURE);
}

TEST(SettingsValidate, SignedBlockGetsLightRepairsOnly)
{
    auto cam = MakeCamera({});
    _ZR_SETTINGS s = Defaults(*cam);
    // Not every repair goes to the nearest limit: Sharpen 11 becomes 0 and NetPerform 50 becomes
    // 2000. None of them shows in the result.
    s.Frames = 0, s.Brightness = 60, s.Contrast = 21, s.Hue = 400, s.Saturation = 30, s.GaussFlt = 17;
    // 0x03000100 holds 768 in the upper half and 256 in the lower. The upper half may not exceed
    // the lower, so it becomes 256 / 2 = 128.
    s.Sharpen = 11, s.NetPerform = 50, s.GammaWord = 0, s.KneeWord = 0x03000100;
    s.DacSet0[0] = 7;  // kept: a signed block's DAC words are the caller's
    EXPECT_EQ(cam->ValidateSettings(&s), ZR_ERROR_NONE);
    EXPECT_EQ(s.Frames, 100u);
    EXPECT_EQ(s.Brightness, 25u);
    EXPECT_EQ(s.Contrast, 10u);
    EXPECT_EQ(s.Hue, 180u);
    EXPECT_EQ(s.Saturation, 10u);
    EXPECT_EQ(s.GaussFlt, 0u);
    EXPECT_EQ(s.Sharpen, 0u);
    EXPECT_EQ(s.NetPerform, 2000u);
    EXPECT_EQ(s.GammaWord, 0x000A000Au);
    EXPECT_EQ(s.KneeWord, (128u << 16) | 256u);
    EXPECT_EQ(s.DacSet0[0], 7u);
}

TEST(SettingsValidate, RegionCorrections)
{
    auto cam = MakeCamera({.type = 19});
    _ZR_SETTINGS s = Defaults(*cam);
    // 700 + 512 = 1212 reaches past the maximum width. The window is shifted left until it ends at
    // MaxWidth and keeps its 512 columns; it is not cut.
    s.RoiWidth = 512, s.RoiX = 700;
    EXPECT_EQ(cam->ValidateSettings(&s), ZR_ERROR_SETTINGS_SIZE);
    EXPECT_EQ(s.RoiX, s.MaxWidth - 512);
    EXPECT_EQ(s.RoiPixels, 512u * s.RoiHeight);

    s = Defaults(*cam);
    // A height of 0 is completed to the full height, but unlike Frames 0 it is counted as a
    // correction.
    s.RoiHeight = 0;
    EXPECT_EQ(cam->ValidateSettings(&s), ZR_ERROR_SETTINGS_SIZE);
    EXPECT_EQ(s.RoiHeight, s.MaxHeight);

    // Type 21 centres the window instead.
    auto kd = MakeCamera({.type = 21});
    s = Defaults(*kd);
    // The requested origin is dropped: X becomes (1504 - 800) / 2 = 352 and Y becomes (1128 - 600)
    // / 2 = 264, although Y = 10 would have fitted.
    s.RoiWidth = 800, s.RoiHeight = 600, s.RoiX = 1000, s.RoiY = 10;
    EXPECT_EQ(kd->ValidateSettings(&s), ZR_ERROR_SETTINGS_SIZE);
    EXPECT_EQ(s.RoiX, (1504u - 800u) / 2);
    EXPECT_EQ(s.RoiY, (1128u - 600u) / 2);

    // Binning limits the region: 2 x 2 on type 19 allows 496 x 496 (no super-1024).
    s = Defaults(*cam);
    s.Binning = 1;
    EXPECT_EQ(cam->ValidateSettings(&s), ZR_ERROR_SETTINGS_SIZE);
    EXPECT_EQ(s.MaxWidth, Binning2WidHgt(19, 0, 0, 0, 1, 1));
    EXPECT_EQ(s.RoiWidth, s.MaxWidth);
}

TEST(SettingsValidate, PixelDepthByFamily)
{
    // The allowed depth depends on more than the type. Type 19 keeps 36 bits with ExpMode 3 but
    // drops to 30 with ExpMode 0, and type 10 reduces 12 bits to 10 on the new design and to 8 on
    // the old one. A depth that is already allowed must not be counted.
    struct Case {
        uint32_t type, newDesign, expMode, depthIn, depthOut, formatOut;
        ZR_ERROR result;
    } cases[] = {
        {2, 0, 0, 16, 8, 0, ZR_ERROR_SETTINGS_SIZE},  {2, 0, 3, 16, 10, 1, ZR_ERROR_SETTINGS_SIZE},
        {2, 0, 0, 8, 8, 0, ZR_ERROR_NONE},            {10, 0, 0, 12, 8, 0, ZR_ERROR_SETTINGS_SIZE},
        {10, 1, 0, 12, 10, 1, ZR_ERROR_SETTINGS_SIZE}, {19, 1, 3, 16, 12, 1, ZR_ERROR_SETTINGS_SIZE},
        {19, 1, 0, 10, 10, 1, ZR_ERROR_NONE},         {21, 0, 0, 16, 12, 1, ZR_ERROR_SETTINGS_SIZE},
        {21, 0, 0, 40, 36, 7, ZR_ERROR_SETTINGS_SIZE}, {19, 1, 0, 36, 30, 7, ZR_ERROR_SETTINGS_SIZE},
        {19, 1, 3, 36, 36, 7, ZR_ERROR_NONE},         {14, 0, 0, 30, 24, 2, ZR_ERROR_SETTINGS_SIZE},
        {19, 1, 0, 24, 24, 2, ZR_ERROR_NONE},
    };
    for (const auto& k : cases) {
        auto cam = MakeCamera({.type = k.type, .newDesign = k.newDesign, .cfw = 140});
        _ZR_SETTINGS s = Defaults(*cam);
        s.ExpMode = k.expMode;
        s.PixDepth = k.depthIn;
        s.ImgFormat = PixDepth2ImgFmt(k.depthIn);
        EXPECT_EQ(cam->ValidateSettings(&s), k.result) << k.type << " depth " << k.depthIn;
        EXPECT_EQ(s.PixDepth, k.depthOut) << k.type << " depth " << k.depthIn;
        EXPECT_EQ(s.ImgFormat, k.formatOut) << k.type << " depth " << k.depthIn;
    }
    // Depth 0 is completed by sensor kind, not counted.
    auto colour = MakeCamera({.type = 19, .colour = 1});
    _ZR_SETTINGS s = Defaults(*colour);
    s.PixDepth = 0;
    EXPECT_EQ(colour->ValidateSettings(&s), ZR_ERROR_NONE);
    EXPECT_EQ(s.PixDepth, 24u);
    EXPECT_EQ(s.ImgFormat, 2u);
}

TEST(SettingsValidate, FeaturesTheCameraLacksAndExposureBounds)
{
    auto cam = MakeCamera({.type = 19, .edr = 0, .plus = 0});
    _ZR_SETTINGS s = Defaults(*cam);
    s.Plus = 1;
    EXPECT_EQ(cam->ValidateSettings(&s), ZR_ERROR_SETTINGS_SIZE);
    EXPECT_EQ(s.Plus, 0u);
    // The call above has repaired s, so ExpMode is now the only thing wrong.
    s.ExpMode = 2;
    EXPECT_EQ(cam->ValidateSettings(&s), ZR_ERROR_SETTINGS_SIZE);
    EXPECT_EQ(s.ExpMode, 0u);

    auto plus = MakeCamera({.type = 19, .edr = 1, .plus = 1});
    s = Defaults(*plus);
    s.Plus = 1, s.ExpMode = 2;
    EXPECT_EQ(plus->ValidateSettings(&s), ZR_ERROR_NONE);
    EXPECT_EQ(s.Plus, 1u);

    // Below the shortest exposure: 0 takes the default, others the shortest.
    s = Defaults(*cam);
    s.ExposureNs = 0;
    EXPECT_EQ(cam->ValidateSettings(&s), ZR_ERROR_SETTINGS_SIZE);
    // The shortest exposure here is 1000 ns. Taking the larger of it and the computed maximum also
    // keeps a negative maximum from turning into a huge unsigned number inside std::min<uint32_t>.
    EXPECT_EQ(s.ExposureNs, std::min<uint32_t>(Defaults(*cam).ExposureNs, std::max(cam->ComputeMaxExposure(&s), 1000)));
    s.ExposureNs = 10;
    EXPECT_EQ(cam->ValidateSettings(&s), ZR_ERROR_SETTINGS_SIZE);
    EXPECT_EQ(s.ExposureNs, 1000u);
    EXPECT_EQ(s.ExposureSteps, NS2StepsOptimal(cam->ClockHz(), cam->StepClocks(), 1000));

    // Crossed limits are resolved by lowering the lower one to the upper one: 500 becomes 100.
    s.ExpLimitLo = 500, s.ExpLimitHi = 100;
    cam->ValidateSettings(&s);
    EXPECT_EQ(s.ExpLimitLo, 100u);
}

TEST(SettingsValidate, CalibrationSwitches)
{
    auto cam = MakeCamera({.type = 19, .newDesign = 1, .cfw = 120});
    _ZR_SETTINGS s = Defaults(*cam);
    // the factory correction wins over the current-conditions one
    s.NoiseAuto = 1, s.NoiseApsc = 1;
    cam->ValidateSettings(&s);
    EXPECT_EQ(s.NoiseAuto, 0u);
    EXPECT_EQ(s.NoiseApsc, 0u);
    // before controller firmware 130 the current-conditions switches become the factory ones
    s.NoiseRed = 0, s.NoiseSens = 0, s.NoiseAuto = 1, s.NoiseApsc = 1;
    cam->ValidateSettings(&s);
    EXPECT_EQ(s.NoiseRed, 1u);
    EXPECT_EQ(s.NoiseSens, 1u);
    EXPECT_EQ(s.NoiseAuto, 0u);
    EXPECT_EQ(s.NoiseApsc, 0u);
}

TEST(SettingsRefresh, SignedBlockIsStillClampedBeforeItBecomesActive)
{
    auto cam = MakeCamera({.type = 19});
    _ZR_SETTINGS s = Defaults(*cam);
    // The signature is intact, so this shows that a signed block does not bypass the limits on
    // region, depth and binning.
    s.RoiWidth = 5000, s.RoiHeight = 4000, s.RoiX = 3000, s.PixDepth = 40, s.Binning = 9;
    cam->RefreshSettings(&s);
    const _ZR_SETTINGS* a = cam->Active();
    EXPECT_LE(a->RoiWidth, cam->SensorWidth());
    EXPECT_LE(a->RoiHeight, cam->SensorHeight());
    EXPECT_LE(a->RoiX + a->RoiWidth, a->MaxWidth);
    EXPECT_EQ(a->RoiPixels, a->RoiWidth * a->RoiHeight);
    EXPECT_EQ(a->Binning, 0u);
    EXPECT_EQ(a->PixDepth, 30u);  // 40 is beyond what the P family delivers
    // The block is active whatever the camera's availability answered.
    EXPECT_EQ(std::memcmp(a, &s, sizeof(s)), 0);
}

TEST(SettingsRules, ModeFlagWords)
{
    // Rows that start from non-zero flags test the clearing. In the second row 0xFF becomes 0x97
    // and 0xF2: only the bits 0x68 and 0x0D are cleared, and the remaining bits must survive.
    struct Case {
        uint32_t type, recMode, trigIn, expMode, acqIn, trigIn0, acqOut, trigOut;
    } cases[] = {
        {19, 1, 2, 3, 0, 0, 0x68, 0x05},    {19, 0, 0, 0, 0xFF, 0xFF, 0x97, 0xF2},
        {19, 0, 4, 2, 0x08, 0x0C, 0x00, 0x0C}, {2, 2, 1, 1, 0, 0x08, 0x68, 0x05},
        // text-protocol types: bit 0 of TrigFlags is "trigger enabled"
        {14, 1, 2, 0, 0, 0, 0x60, 0x05},    {14, 0, 5, 0, 0x60, 0x05, 0x00, 0x04},
        {14, 1, 0, 0, 0, 0x0C, 0x60, 0x01},
    };
    for (const auto& k : cases) {
        _ZR_SETTINGS s{};
        s.RecMode = k.recMode, s.TrigInCfg = k.trigIn, s.ExpMode = k.expMode;
        s.AcqFlags = k.acqIn, s.TrigFlags = k.trigIn0;
        ApplyModeFlags(&s, k.type);
        EXPECT_EQ(s.AcqFlags, k.acqOut) << k.type << " " << k.recMode << " " << k.trigIn;
        EXPECT_EQ(s.TrigFlags, k.trigOut) << k.type << " " << k.recMode << " " << k.trigIn;
    }
    // read-back of the older families
    EXPECT_EQ(TrigInCfgFromFlags(0x04, 2), 1u);
    EXPECT_EQ(TrigInCfgFromFlags(0x00, 2), 0u);
    EXPECT_EQ(TrigInCfgFromFlags(0x04, 14), 5u);
    EXPECT_EQ(TrigInCfgFromFlags(0x05, 14), 1u);
    EXPECT_EQ(TrigInCfgFromFlags(0x01, 14), 0u);
    EXPECT_EQ(RecModeFromFlags(0x20), 1u);
    for (uint32_t v = 0; v <= 4; ++v) {
        _ZR_SETTINGS s{};
        ApplySyncInFlags(&s, v);
        EXPECT_EQ(SyncInCfgFromFlags(s.AcqFlags), v);
    }
}

TEST(SettingsRules, ToneWordRepair)
{
    // Each half of the gamma word is repaired by itself: 1 to 40 is kept and other values become
    // 10. In 0x00290005 the upper half is 41 and becomes 10, while the 5 stays.
    struct Case {
        uint32_t in, out;
    } gamma[] = {{0, 0x000A000A}, {0x00280001, 0x00280001}, {0x00290005, 0x000A0005}, {0x0014FFFF, 0x0014000A}};
    for (const auto& k : gamma)
        EXPECT_EQ(RepairGammaWord(k.in), k.out) << std::hex << k.in;
    // The lower half must be 1 to 1023, otherwise the whole word falls back to 64 and 512. An
    // upper half above the lower one becomes half the lower, rounded down: 768 over 256 gives 128,
    // and 2 over 1 gives 0.
    struct Case knee[] = {{(768u << 16) | 256u, (128u << 16) | 256u},
                          {(100u << 16) | 256u, (100u << 16) | 256u},
                          {0, (64u << 16) | 512u},
                          {1024, (64u << 16) | 512u},
                          {(5u << 16) | 1023u, (5u << 16) | 1023u},
                          {(2u << 16) | 1u, (0u << 16) | 1u}};
    for (const auto& k : knee)
        EXPECT_EQ(RepairKneeWord(k.in), k.out) << std::hex << k.in;
}

TEST(SettingsRules, CompressionValue)
{
    EXPECT_EQ(ComputeCmpQuant(0, 100), 72u);
    EXPECT_EQ(ComputeCmpQuant(2, 100), 104u);
    EXPECT_EQ(ComputeCmpQuant(3, 100), 120u);
    // exp(6.4) is about 601.8, and the sum 661.8 is cut to 661, not rounded.
    EXPECT_EQ(ComputeCmpQuant(0, 40), 661u);  // 60 + exp(6.4)
    EXPECT_EQ(ComputeCmpQuant(0, 0), 72u);          // a zero ratio is taken as 100
}

TEST(SettingsValidate, PredefinedRegionsAreAccepted)
{
    struct Case {
        CamRecipe cam;
        uint32_t hdRoi, freeRoi;
    } cases[] = {
        {{.type = 22, .newDesign = 1}, 1, 0}, {{.type = 24, .newDesign = 1}, 2, 0}, {{.type = 9, .cfw = 108}, 2, 0},
        {{.type = 20, .cfw = 108}, 3, 0},     {{.type = 26}, 2, 0},                 {{.type = 21, .newDesign = 1}, 2, 0},
        {{.type = 21, .newDesign = 1}, 3, 0},
    };
    for (const auto& k : cases) {
        auto cam = MakeCamera(k.cam);
        _ZR_SETTINGS s = Defaults(*cam);
        s.HdRoi = k.hdRoi, s.FreeRoi = k.freeRoi;
        // HdRoi selects a predefined region, so the caller's 5, 5, 7, 7 is replaced without being
        // counted as a correction.
        s.RoiX = 5, s.RoiY = 5, s.RoiWidth = 7, s.RoiHeight = 7;
        s.HdZoomX = 5000, s.HdZoomY = 5000;
        EXPECT_EQ(cam->ValidateSettings(&s), ZR_ERROR_NONE) << k.cam.type;
        uint32_t x = 0, y = 0, w = 0, h = 0, zw = 0, zh = 0;
        switch (k.cam.type) {
        case 22: KeIndexToResizedSizeMax(k.hdRoi, 0, zw, zh, w, h); break;
        case 24: KfIndexToResizedSizeMax(k.hdRoi, 0, zw, zh, w, h); break;
        case 9: KaIndexToResizedROI(2, x, y, w, h); break;
        case 20: PcIndexToResizedROI(k.hdRoi, x, y, w, h); break;
        case 26: IndexToResizedROI4K(k.hdRoi, x, y, w, h); break;
        case 21: w = k.hdRoi == 2 ? 1600 : 1920, h = k.hdRoi == 2 ? 1200 : 1080; break;
        }
        EXPECT_EQ(s.RoiWidth, w) << k.cam.type;
        EXPECT_EQ(s.RoiHeight, h) << k.cam.type;
        EXPECT_EQ(s.RoiX, x) << k.cam.type;
        EXPECT_EQ(s.RoiY, y) << k.cam.type;
        EXPECT_EQ(s.RoiPixels, w * h);
        if (k.cam.type == 22 || k.cam.type == 24) {
            // the zoom window stays inside the resized region
            EXPECT_EQ(s.HdZoomX, w - zw);
            EXPECT_EQ(s.HdZoomY, h - zh);
        } else {
            EXPECT_EQ(s.HdZoomX, 0u);
            EXPECT_EQ(s.HdZoomY, 0u);
        }
    }
}

TEST(SettingsGet, OlderTypesCopyTheActiveBlock)
{
    auto cam = MakeCamera({.type = 2});
    // Changes the active block directly, so the copy can be told from the defaults.
    // GetDefaultSettings below must still answer 100 frames.
    cam->Active()->Frames = 321;
    _ZR_SETTINGS s{};
    EXPECT_EQ(cam->GetSettings(&s), ZR_ERROR_NONE);
    EXPECT_EQ(std::memcmp(&s, cam->Active(), sizeof(s)), 0);
    _ZR_SETTINGS d{};
    EXPECT_EQ(cam->GetDefaultSettings(&d), ZR_ERROR_NONE);
    EXPECT_EQ(d.Frames, 100u);
}
