// The settings block of a camera: the default block built at open, the block a caller
// asks for, validation (clamp and complete a block before it is applied) and refresh
// (make a block the active one and program the camera).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "CamModels.h"
#include "Geometry.h"
#include "Rates.h"
#include "WPort.h"
#include "ZrCamera.h"
#include "ZrDacTables.h"
#include "ZrSettingsRules.h"

namespace {

// Default exposure, period and dark-column correction by camera family.
enum class DarkColRule : uint8_t { Off, OptNonZero, OptAbove1, On };

struct DefaultTimingRow {
    uint64_t TypeMask;
    uint32_t SubMask;
    bool HasDacs;          // the family has DAC tables (else all DAC words 0)
    uint32_t ExposureNs;
    uint32_t PeriodNs;
    DarkColRule DarkCol;
};

constexpr uint32_t kSub03 = SubModelBit(0) | SubModelBit(3);
constexpr uint32_t kSub12 = SubModelBit(1) | SubModelBit(2);
constexpr uint32_t kSub02 = SubModelBit(0) | SubModelBit(1) | SubModelBit(2);

const DefaultTimingRow kDefaultTimingRows[] = {
    {CamTypeBit(1) | CamTypeBit(3) | CamTypeBit(5) | CamTypeBit(6), kAllSubModels, true, 1900000, 2000000,
     DarkColRule::Off},
    {CamTypeBit(2), kAllSubModels, true, 900000, 1000000, DarkColRule::Off},
    {CamTypeBit(4), kAllSubModels, true, 2000000, 10000000, DarkColRule::Off},
    {CamTypeBit(8), kAllSubModels, true, 2000000, 10000000, DarkColRule::OptNonZero},
    {CamTypeBit(9), kSub03, true, 1900000, 2000000, DarkColRule::Off},
    {CamTypeBit(9), kSub12, true, 900000, 1000000, DarkColRule::OptAbove1},
    {CamTypeBit(10) | CamTypeBit(22) | CamTypeBit(24), kAllSubModels, true, 900000, 1000000,
     DarkColRule::OptAbove1},
    {CamTypeBit(11), kAllSubModels, true, 2000000, 10000000, DarkColRule::OptNonZero},
    {CamTypeRange(12, 17), kAllSubModels, false, 2000000, 10000000, DarkColRule::Off},
    {CamTypeBit(18) | CamTypeBit(27), kSub02, true, 1900000, 2000000, DarkColRule::Off},
    {CamTypeBit(18) | CamTypeBit(27), SubModelFrom(3), true, 900000, 1000000, DarkColRule::OptAbove1},
    {CamTypeBit(19) | CamTypeBit(23) | CamTypeBit(25) | CamTypeBit(28) | CamTypeBit(32), kAllSubModels, true,
     900000, 1000000, DarkColRule::OptAbove1},
    {CamTypeBit(20) | CamTypeBit(29), kAllSubModels, true, 1000000, 2000000, DarkColRule::OptNonZero},
    {CamTypeBit(21), kAllSubModels, true, 2000000, 10000000, DarkColRule::Off},
    {CamTypeBit(26) | CamTypeBit(30) | CamTypeBit(31), kAllSubModels, true, 1000000, 2000000, DarkColRule::On},
};

const DefaultTimingRow* FindDefaultTiming(uint32_t type, uint32_t sub)
{
    for (const auto& r : kDefaultTimingRows)
        if (CamTypeIn(r.TypeMask, type) && SubModelIn(r.SubMask, sub))
            return &r;
    return nullptr;
}

bool NoSignature(const _ZR_SETTINGS* s) { return s->Signature != ZR_SETTINGS_SIGNATURE; }

// Types that keep CameraOptions bit 19 (resizer) set in their defaults.
bool DefaultsResizer(uint32_t type, uint32_t sub, bool super1024)
{
    if ((type >= 22 && type <= 26) || type == 30 || type == 31 || type == 32)
        return true;
    if (type == 9 && sub >= 1 && sub <= 3)
        return true;
    if ((type == 18 || type == 27) && sub > 2)
        return true;
    return (type == 10 || type == 19 || type == 28) && super1024;
}

}  // namespace

// ---------------------------------------------------------------------------
// DAC defaults and the default block
// ---------------------------------------------------------------------------

void CKvnCamera::LoadDacDefaults(const uint32_t* vendorDacs)
{
    std::memset(&m_DacDefaults, 0, sizeof(m_DacDefaults));
    const _DAC_MODEL_TABLES* t = FindDacTables(DacTableOf(Type(), SubModel()));
    if (t) {
        for (unsigned g = 0; g < 4; ++g) {
            for (unsigned i = 0; i < 20; ++i) {
                m_DacDefaults.Dac[g][i] = t->Dac[g][i].Default;
                if (g == 0)
                    m_DacDefaults.Max[i] = t->Dac[g][i].Max;
            }
            if (t->Extra[g])
                for (unsigned i = 0; i < 8; ++i)
                    m_DacDefaults.Extra[g][i] = t->Extra[g][i].Default;
        }
    }
    if (!vendorDacs)
        return;
    bool any = false;
    for (unsigned i = 0; i < 80; ++i)
        any = any || vendorDacs[i] != 0;
    if (!any)
        return;
    // The camera's own values: kept for this camera only.
    for (unsigned g = 0; g < 4; ++g)
        for (unsigned i = 0; i < 20; ++i)
            m_DacDefaults.Dac[g][i] = vendorDacs[g * 20 + i];
}

void CKvnCamera::BuildDefaultSettings()
{
    _ZR_SETTINGS& d = m_DefaultSettings;
    const uint32_t type = Type(), sub = SubModel(), opt = VendorOption();
    std::memset(&d, 0, sizeof(d));

    // 1. Size, corrections, full-sensor region, depth by sensor kind.
    d.Size = ZR_SETTINGS_SIZE;
    d.NoiseSens = 1;
    d.NoiseRed = 1;
    // The largest region of binning 0: the sensor, except where the binning table of the
    // model is smaller (types 19 and 28 without super-1024), so that validation accepts
    // the default block as it is.
    StoreParameter(&d, ZR_PARAM_BINNING, 0);
    d.RoiWidth = d.MaxWidth;
    d.RoiHeight = d.MaxHeight;
    d.RoiPixels = d.RoiWidth * d.RoiHeight;
    if (ColourSensor()) {
        d.PixDepth = 24;
        d.ImgFormat = 2;
    } else {
        d.PixDepth = 8;
        d.ImgFormat = 0;
    }
    // 2. Recording and output defaults.
    d.Frames2 = 100;
    d.Frames = 100;
    d.PreTrig = 50;
    d.BrocLen = 10;
    d.XdrContrast = 21;
    d.XdrRatio = 2;
    d.LutChnMask = 7;
    d.EdrRawMode = 0;
    d.ResizePct = 100;
    d.NetPerform = 2000;

    // 3. DAC sets, gain, dark columns, exposure and period by family.
    const DefaultTimingRow* row = FindDefaultTiming(type, sub);
    if (row && row->HasDacs) {
        uint32_t* sets[4] = {d.DacSet0, d.DacSet1, d.DacSet2, d.DacSet3};
        uint32_t* extras[4] = {d.GainExtra0, d.GainExtra1, d.GainExtra2, d.GainExtra3};
        const bool withExtra = DacTableHasExtraWords(DacTableOf(type, sub));
        for (unsigned g = 0; g < 4; ++g) {
            std::memcpy(sets[g], m_DacDefaults.Dac[g], sizeof(m_DacDefaults.Dac[g]));
            if (withExtra)
                std::memcpy(extras[g], m_DacDefaults.Extra[g], sizeof(m_DacDefaults.Extra[g]));
        }
    }
    d.Gain = type == 2 ? 2 : 0;
    if (row) {
        d.ExposureNs = row->ExposureNs;
        d.PeriodNs = row->PeriodNs;
        switch (row->DarkCol) {
        case DarkColRule::Off: d.NoiseDkCol = 0; break;
        case DarkColRule::OptNonZero: d.NoiseDkCol = opt != 0; break;
        case DarkColRule::OptAbove1: d.NoiseDkCol = opt > 1; break;
        case DarkColRule::On: d.NoiseDkCol = 1; break;
        }
    }
    // 4. Steps of the sensor clock.
    d.ExposureSteps = NS2StepsOptimal(ClockHz(), StepClocks(), d.ExposureNs);
    d.PeriodSteps = NS2StepsOptimal(ClockHz(), StepClocks(), d.PeriodNs);

    // 5. Flag words and trigger input.
    d.AcqFlags = 0;
    d.TrigFlags = ZR_TRIG_BIT2;
    d.TrigInCfg = 2;

    // 6. Image processing.
    d.DynamicNr = 0;
    d.DynamicNr2 = 0;
    d.GaussFlt = 0;
    d.Sharpen = 2;
    d.SharpenThr = 25;
    d.GammaWord = 0x000A000A;
    d.KneeWord = 0x00400200;
    d.Brightness = 25;
    d.Contrast = 10;
    d.Hue = 180;
    d.Saturation = 10;
    d.CiThr = 64;
    d.CiMode = 1;
    d.Level120 = 90;
    d.Wb11 = d.Wb22 = d.Wb33 = 0x10000;
    d.CmpRatio = 100;
    d.CmpQuant = ComputeCmpQuant(d.Gain, d.CmpRatio);

    // 7. Option words of the newer cameras; their own filter values where sane.
    if (IsNewerType(type)) {
        const bool calCaps = (m_EnumItem.MiscCaps & 0x200u) != 0;
        if (NewDesign() && LinkType() != ZR_LINK_NO_PLUGIN && !calCaps) {
            d.CameraOptions = ZR_CAMOPT_DEFAULT;
            // A value that is not read (asked again once) leaves the default: 0 is out of
            // every range below.
            auto portValue = [this](uint32_t id) {
                uint32_t v = 0;
                return ReadPortWord(id, &v) == ZR_ERROR_NONE ? v : 0u;
            };
            uint32_t v = portValue(ZR_PARAM_DYNAMIC_NR);
            d.DynamicNr = (v >= 1 && v <= 40) ? v : 24;
            if (FwInfoBit(73, 0)) {
                v = portValue(ZR_PARAM_DYNAMIC_NR2);
                d.DynamicNr2 = (v >= 1 && v <= 30) ? v : 3;
            }
            v = portValue(ZR_PARAM_GAUSS_FLT);
            d.GaussFlt = (v >= 1 && v <= 16) ? v : 0;
            v = portValue(ZR_PARAM_SHARPEN_THR);
            d.SharpenThr = v ? v : 25;
            v = portValue(ZR_PARAM_SHARPEN);
            d.Sharpen = (v >= 1 && v <= 10) ? v : 2;
            v = portValue(ZR_PARAM_CI_THR);
            d.CiThr = (v >= 1 && v <= 255) ? v : 64;
            d.CiMode = 1;
            if (d.NoiseDkCol)
                d.CameraOptions |= ZR_CAMOPT_DARK_COLUMNS;
            d.AuxMode = CfwVersion() > 121 ? 3 : 0;
            if (type == 21)
                d.CameraOptions |= ZR_CAMOPT_KD_DEFAULTS;
            if (!CalibrationMode() && DefaultsResizer(type, sub, Super1024()))
                d.CameraOptions |= ZR_CAMOPT_RESIZER;
            if (ColourSensor() && FwInfoBit(74, 6))
                d.CameraOptions |= ZR_CAMOPT_COLOUR_FW;
        } else {
            d.CameraOptions = 0;
            d.AuxMode = 0;
        }
        // 8. Transfer and recording defaults of the newer cameras.
        d.DgrSize = 1448;
        d.RecMode = 1;
        if ((type >= 22 && type <= 25) || type == 32)
            d.FreeRoi = 1;
    }
    d.AeReference = 70;

    // The flag words follow the modes, so that the default block is already what
    // validation would make of it.
    ApplyModeFlags(&d, type);
    if (type >= 1 && type <= 5) {
        if (Revision() < 4)
            d.TrigFlags |= ZR_TRIG_BIT3;
        if (m_EnumItem.Irig)
            d.TrigFlags |= ZR_TRIG_IRIG;
    }
    d.Signature = ZR_SETTINGS_SIGNATURE;
}

// ---------------------------------------------------------------------------
// Getting a block
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::GetDefaultSettings(_ZR_SETTINGS* s)
{
    std::memcpy(s, &m_DefaultSettings, sizeof(*s));
    return ZR_ERROR_NONE;
}

ZR_ERROR CKvnCamera::GetSettings(_ZR_SETTINGS* s)
{
    const uint32_t type = Type();
    if (IsNewerType(type) || LinkType() == ZR_LINK_RAW)
        return GetSettingsFromCamera(s);
    if (IsTextProtocolType(type))
        return ReadSettingsFromFlash(s);
    std::memcpy(s, Active(), sizeof(*s));
    return ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Validation
// ---------------------------------------------------------------------------

bool CKvnCamera::ReapplyBinning(_ZR_SETTINGS* s)
{
    bool corrected = false;
    if (s->Binning > 3) {
        // An unknown binning would leave the region limits undefined.
        s->Binning = 0;
        corrected = true;
    }
    StoreParameter(s, ZR_PARAM_BINNING, s->Binning);
    return corrected;
}

bool CKvnCamera::ValidateRoi(_ZR_SETTINGS* s)
{
    const uint32_t type = Type(), sub = SubModel();
    bool corrected = false;
    bool predefinedZoom = false;
    uint32_t x = 0, y = 0, w = 0, h = 0;

    if (((type >= 22 && type <= 25) || type == 32) && s->FreeRoi == 0) {
        uint32_t zw = 0, zh = 0;
        if (type <= 23)
            KeIndexToResizedSizeMax(s->HdRoi, s->HdZoom, zw, zh, w, h);
        else
            KfIndexToResizedSizeMax(s->HdRoi, s->HdZoom, zw, zh, w, h);
        s->RoiWidth = w;
        s->RoiHeight = h;
        if (s->HdZoomX > w - std::min(zw, w))
            s->HdZoomX = w - std::min(zw, w);
        if (s->HdZoomY > h - std::min(zh, h))
            s->HdZoomY = h - std::min(zh, h);
        s->RoiX = s->RoiY = 0;
        predefinedZoom = true;
    } else if (((type == 9 && sub == 0) || ((type == 18 || type == 27) && sub <= 2)) && s->HdRoi == 2) {
        KaIndexToResizedROI(2, x, y, w, h);
        s->RoiX = x, s->RoiY = y, s->RoiWidth = w, s->RoiHeight = h;
    } else if ((type == 11 || type == 20 || (type == 29 && sub == 0)) && s->HdRoi >= 2) {
        PcIndexToResizedROI(s->HdRoi, x, y, w, h);
        s->RoiX = x, s->RoiY = y, s->RoiWidth = w, s->RoiHeight = h;
    } else if ((type == 26 || type == 30 || (type == 29 && sub != 0)) && s->HdRoi >= 2) {
        IndexToResizedROI4K(s->HdRoi, x, y, w, h);
        s->RoiX = x, s->RoiY = y, s->RoiWidth = w, s->RoiHeight = h;
    } else if (type == 21 && NewDesign() && s->HdRoi >= 2) {
        // Predefined outputs of the Kd new design: 1600 x 1200 for index 2, 1920 x 1080
        // above it; the Kd geometry maps them to the real windows.
        s->RoiWidth = s->HdRoi == 2 ? 1600 : 1920;
        s->RoiHeight = s->HdRoi == 2 ? 1200 : 1080;
        s->RoiX = s->RoiY = 0;
    } else {
        const _ZR_SETTINGS before = *s;
        if (s->RoiWidth == 0 || s->RoiWidth > s->MaxWidth)
            s->RoiWidth = s->MaxWidth;
        if (s->RoiHeight == 0 || s->RoiHeight > s->MaxHeight)
            s->RoiHeight = s->MaxHeight;
        if (type == 21) {
            s->RoiX = (s->MaxWidth - s->RoiWidth) / 2;
            s->RoiY = (s->MaxHeight - s->RoiHeight) / 2;
        } else {
            if (s->RoiX > s->MaxWidth - s->RoiWidth)
                s->RoiX = s->MaxWidth - s->RoiWidth;
            if (s->RoiY > s->MaxHeight - s->RoiHeight)
                s->RoiY = s->MaxHeight - s->RoiHeight;
        }
        corrected = before.RoiWidth != s->RoiWidth || before.RoiHeight != s->RoiHeight ||
                    before.RoiX != s->RoiX || before.RoiY != s->RoiY;
    }
    if (!predefinedZoom)
        s->HdZoomX = s->HdZoomY = 0;
    s->RoiPixels = s->RoiWidth * s->RoiHeight;
    return corrected;
}

bool CKvnCamera::ValidatePixDepth(_ZR_SETTINGS* s)
{
    const uint32_t type = Type();
    const bool xdr = s->ExpMode == 3;
    const bool older = IsOlderType(type) || IsTextProtocolType(type) || (type == 10 && !NewDesign());
    uint32_t d = s->PixDepth;
    if (d == 0) {
        if (ColourSensor())
            s->PixDepth = 24, s->ImgFormat = 2;
        else
            s->PixDepth = 8, s->ImgFormat = 0;
        return false;
    }
    uint32_t allowed = d, format = s->ImgFormat;
    if (d >= 9 && d <= 16) {
        if (older)
            allowed = xdr ? 10 : 8, format = xdr ? 1 : 0;
        else if (type == 21)
            allowed = 12, format = 1;
        else
            allowed = xdr ? 12 : 10, format = 1;
    } else if (d >= 25) {
        if (type == 21)
            allowed = 36, format = 7;
        else if (older)
            allowed = xdr ? 30 : 24, format = xdr ? 7 : 2;
        else
            allowed = xdr ? 36 : 30, format = 7;
    }
    // A RAW recording answers with the depth its samples were stored at: up to that depth
    // (in the same grey or colour range) nothing of them is dropped.
    const uint32_t rec = m_nRecPixDepth;
    if (LinkType() >= ZR_LINK_RAW && m_bRecFormatKnown && rec > allowed &&
        ((d >= 9 && d <= 16 && rec <= 16) || (d >= 25 && rec >= 25 && rec <= 48)))
        allowed = rec;
    if (d > allowed) {
        s->PixDepth = allowed;
        s->ImgFormat = format;
        return true;
    }
    return false;
}

bool CKvnCamera::BoundSizingFields(_ZR_SETTINGS* s)
{
    bool corrected = false;
    // A value outside the parameter's range for this camera takes the fallback, kept within
    // the range.
    auto bound = [&](uint32_t id, uint32_t& field, uint32_t fallback) {
        uint32_t mn = 0, mx = 0xFFFFFFFFu;
        if (GetParameterAttribute(s, id, ZR_ATTRIBUTE_MIN, &mn) != ZR_ERROR_NONE ||
            GetParameterAttribute(s, id, ZR_ATTRIBUTE_MAX, &mx) != ZR_ERROR_NONE || mn > mx)
            return;
        if (field >= mn && field <= mx)
            return;
        field = std::min(std::max(fallback, mn), mx);
        corrected = true;
    };
    // An exposure mode the camera cannot run falls back to a single exposure.
    bound(ZR_PARAM_EXP_MODE, s->ExpMode, 0);
    bound(ZR_PARAM_BINNING, s->Binning, 0);
    bound(ZR_PARAM_PLUS, s->Plus, 1);
    bound(ZR_PARAM_RESIZE_PCT, s->ResizePct, 100);
    bound(ZR_PARAM_JPEG, s->Jpeg, 0);
    if (s->ImgFormat > 7) {
        // The format that goes with the depth.
        const uint32_t d = s->PixDepth;
        s->ImgFormat = d <= 8 ? 0 : d <= 16 ? 1 : d <= 24 ? 2 : 7;
        corrected = true;
    }
    if (s->PreTrig > s->Frames) {
        s->PreTrig = s->Frames;
        corrected = true;
    }
    // The two-exposure flag follows the (bounded) mode; deriving it is no correction.
    ApplyExpModeFlags(s);
    return corrected;
}

ZR_ERROR CKvnCamera::ValidateSettings(_ZR_SETTINGS* s)
{
    const _ZR_SETTINGS& def = m_DefaultSettings;
    const uint32_t type = Type();
    const bool signedBlock = !NoSignature(s);
    bool corrected = false;

    if (signedBlock) {
        // 1. A block the driver filled: light repairs only, none counts as a correction.
        if (s->Frames == 0)
            s->Frames = def.Frames;
        if (s->ResizePct == 0)
            s->ResizePct = def.ResizePct;
        if (s->NetPerform < 100)
            s->NetPerform = def.NetPerform;
        if (s->GaussFlt > 16)
            s->GaussFlt = 0;
        if (s->Sharpen > 10)
            s->Sharpen = 0;
        if (s->Brightness > 50)
            s->Brightness = 25;
        if (s->Contrast > 20)
            s->Contrast = 10;
        if (s->Hue > 360)
            s->Hue = 180;
        if (s->Saturation > 20)
            s->Saturation = 10;
        RepairToneWords(s);
    } else {
        // 2. A block built by the caller: complete it from the defaults.
        std::memcpy(s->DacSet0, def.DacSet0, sizeof(s->DacSet0));
        std::memcpy(s->DacSet1, def.DacSet1, sizeof(s->DacSet1));
        std::memcpy(s->DacSet2, def.DacSet2, sizeof(s->DacSet2));
        std::memcpy(s->DacSet3, def.DacSet3, sizeof(s->DacSet3));
        std::memcpy(s->GainExtra0, def.GainExtra0, sizeof(s->GainExtra0));
        std::memcpy(s->GainExtra1, def.GainExtra1, sizeof(s->GainExtra1));
        std::memcpy(s->GainExtra2, def.GainExtra2, sizeof(s->GainExtra2));
        std::memcpy(s->GainExtra3, def.GainExtra3, sizeof(s->GainExtra3));
        s->Wb11 = def.Wb11, s->Wb12 = def.Wb12, s->Wb13 = def.Wb13;
        s->Wb21 = def.Wb21, s->Wb22 = def.Wb22, s->Wb23 = def.Wb23;
        s->Wb31 = def.Wb31, s->Wb32 = def.Wb32, s->Wb33 = def.Wb33;
        s->CameraOptions = def.CameraOptions;
        s->AuxMode = def.AuxMode;
        s->Frames = def.Frames;
        s->ResizePct = def.ResizePct;
        s->NetPerform = def.NetPerform;
        s->LutChnMask = def.LutChnMask;
        s->DynamicNr = def.DynamicNr;
        s->DynamicNr2 = def.DynamicNr2;
        s->GaussFlt = def.GaussFlt;
        s->SharpenThr = def.SharpenThr;
        s->CiThr = def.CiThr;
        s->CiMode = def.CiMode;
        if (s->CiMode == 0)
            s->CameraOptions |= ZR_CAMOPT_CI_OFF;
        else
            s->CameraOptions &= ~ZR_CAMOPT_CI_OFF;
        s->GammaWord = def.GammaWord;
        s->KneeWord = def.KneeWord;
        s->Sharpen = def.Sharpen;
        s->Brightness = def.Brightness;
        s->Contrast = def.Contrast;
        s->Hue = def.Hue;
        s->Saturation = def.Saturation;
        s->HdRoi = def.HdRoi;
        s->HdZoom = def.HdZoom;
        s->FreeRoi = def.FreeRoi;
    }

    // Every field that sizes a frame within its range before the geometry uses it.
    corrected |= BoundSizingFields(s);

    // 3.-4. Region limits for the binning, then the region itself.
    corrected |= ReapplyBinning(s);
    corrected |= ValidateRoi(s);

    // 5.-6. Auto-exposure and motion windows, exposure bounds.
    CheckAEParameters(s);
    CheckMTParameters(s);
    if (s->ExpLimitLo > s->ExpLimitHi)
        s->ExpLimitLo = s->ExpLimitHi;

    // 7. Features the camera lacks.
    if (s->Plus && InfoPlus() == 0) {
        s->Plus = 0;
        corrected = true;
    }
    if (s->ExpMode == 2 && m_EnumItem.Edr == 0) {
        s->ExpMode = 0;
        corrected = true;
    }

    // 8. Period and exposure within the limits of the block.
    const uint32_t minPeriod = ComputeMinPeriod(s, 0);
    if (s->PeriodNs < minPeriod) {
        StoreParameter(s, ZR_PARAM_PERIOD, minPeriod);
        corrected = true;
    }
    // The longest exposure of the block; when the period leaves less than the camera's
    // shortest exposure, the shortest one is still kept (never an exposure of 0).
    const int maxExp = ComputeMaxExposure(s);
    const uint32_t e = std::max(maxExp > 0 ? static_cast<uint32_t>(maxExp) : 0u, MinExposureNs());
    if (s->ExposureNs > e) {
        StoreParameter(s, ZR_PARAM_EXPOSURE, e);
        corrected = true;
    } else if (s->ExposureNs < MinExposureNs()) {
        const uint32_t v = s->ExposureNs == 0 ? std::min(def.ExposureNs, e) : MinExposureNs();
        StoreParameter(s, ZR_PARAM_EXPOSURE, v);
        corrected = true;
    }

    // 9. Pixel depth the camera can deliver.
    corrected |= ValidatePixDepth(s);

    // 10. Calibration switches.
    if (signedBlock) {
        if (s->NoiseRed)
            s->NoiseAuto = 0;
        if (s->NoiseSens)
            s->NoiseApsc = 0;
        if (NewDesign() && CfwVersion() < 130) {
            if (s->NoiseAuto)
                s->NoiseAuto = 0, s->NoiseRed = 1;
            if (s->NoiseApsc)
                s->NoiseApsc = 0, s->NoiseSens = 1;
        }
    } else {
        s->NoiseSens = 1;
        s->NoiseRed = 1;
        s->NoiseApsc = 0;
        s->NoiseAuto = 0;
        s->NoiseDkCol = def.NoiseDkCol;
    }

    // 11. Flag words from the modes.
    ApplyModeFlags(s, type);

    // 12. Resizer state of a completed block.
    if (IsNewerType(type) && NewDesign() && !signedBlock)
        SetResizerFlag(s);

    // 13.
    s->Signature = ZR_SETTINGS_SIGNATURE;
    return corrected ? ZR_ERROR_SETTINGS_SIZE : ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Refresh
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::RefreshSettings(_ZR_SETTINGS* s)
{
    // The active block sizes every frame read, whose buffers and checks are worked out from it:
    // it changes only between reads (a queued block is applied on the queue's thread, beside
    // the caller's own reads).
    std::unique_lock<std::recursive_timed_mutex> frame(m_FrameLock, std::defer_lock);
    if (!frame.try_lock_for(std::chrono::milliseconds(m_nFrameLockMs)))
        return ZR_ERROR_BUSY;
    const ZR_ERROR available = m_bLive ? ZR_ERROR_NONE : CameraAvailable();
    if (NoSignature(s)) {
        ValidateSettings(s);
    } else {
        // A signed block may come from a caller's copy, a camera or a RAW recording: every
        // field that sizes a frame (exposure mode and its flag, binning, format, Plus, zoom,
        // region, depth) is still kept within this camera's ranges before the frame-size and
        // buffer arithmetic sees them. An EDR mode on a camera without EDR falls back to a
        // single exposure, as validation does.
        BoundSizingFields(s);
        if (s->ExpMode == 2 && m_EnumItem.Edr == 0)
            s->ExpMode = 0;
        ApplyExpModeFlags(s);
        ReapplyBinning(s);
        ValidateRoi(s);
        ValidatePixDepth(s);
    }
    std::memcpy(Active(), s, sizeof(*s));
    if (available != ZR_ERROR_NONE)
        return available;

    const uint32_t type = Type(), sub = SubModel();
    if (m_bPlusChanged) {
        const uint32_t plus = Active()->Plus;
        // The multi-point set of the new mode, only where one is in use: a camera that holds
        // its calibration, or one without multi-point data, gets no tables.
        if (m_bMultiPSC)
            AllocAndResetMultiPSCBuffers(m_apMultiCoeff[0] == nullptr, plus && m_apNoisePlus[0] != nullptr, 0);
        const bool bkgGainModel = (type == 9 && (sub == 1 || sub == 2)) || (type == 10 && NewDesign()) ||
                                  type == 22 || type == 24;
        if (bkgGainModel && !m_bBkgGainFromVendor && m_pPort) {
            m_nBkgGain = plus ? 1177 : 1126;
            uint32_t wait = 0;
            if (m_pPort->Lock(10000, &wait) != 0)
                return ZR_ERROR_BUSY;
            m_pPort->WriteRegister(712, plus ? 0x849900C0u : 0x846600C0u);
            m_pPort->Unlock();
        }
    }
    m_bPlusChanged = 0;
    const int r = CameraWriteSettings(Active());
    if (type == 11 && VendorOption() != 0) {
        s->ExposureSteps = Active()->ExposureSteps;
        s->PeriodSteps = Active()->PeriodSteps;
    }
    return static_cast<ZR_ERROR>(r);
}
