// Camera parameters: one value at a time, by number, in a settings block the caller
// owns, with the limits of this camera. The parameter table below holds, per number,
// the field it addresses, its range (fixed or by a named camera rule) and whether it is
// read-only; the behaviours beyond a plain field are in SetValue and GetValue.
#include <algorithm>
#include <cstring>

#include "CamModels.h"
#include "Geometry.h"
#include "Rates.h"
#include "WPort.h"
#include "ZrCamera.h"
#include "ZrParamTable.h"
#include "ZrSettingsRules.h"

namespace {

// Upper limit for rows that take the whole 32-bit range: no uint32_t is greater than this, so the
// upper half of the range test in SetParameter passes every value.
constexpr uint32_t F = 0xFFFFFFFFu;
// Marks a row without a word in the settings block. A real offset is zero or more, so -1 cannot be
// mistaken for one. StoreParameter and GetParameter test for it before their plain field access; a
// row that carries it needs its own case in each direction, or the call ends in
// ZR_ERROR_NOT_SUPPORTED.
constexpr int16_t kNoField = -1;
// Byte offset of a settings field, held in 16 signed bits, so a field used here has to lie within
// the first 32767 bytes of the block. The generic access reads and writes a uint32_t at this
// offset, so a field named in a row must be a 32-bit word.
#define FLD(f) static_cast<int16_t>(offsetof(_ZR_SETTINGS, f))

}  // namespace

// id, last id, name, field, min, max, range rule, flags
const ZR_PARAM_ROW g_aParamRows[] = {
    {0, 0, "GAIN", FLD(Gain), 0, 3, RangeRule::Fixed, 0},
    {1, 1, "EXPOSURE", FLD(ExposureNs), 0, 0, RangeRule::Exposure, 0},
    {2, 2, "IMG_FORMAT", FLD(ImgFormat), 0, 7, RangeRule::Fixed, 0},
    {3, 3, "PIX_DEPTH", FLD(PixDepth), 8, 39, RangeRule::Fixed, 0},
    {4, 4, "PIX_GAIN", FLD(PixGain), 0, 2, RangeRule::PixGain, 0},
    {5, 5, "SYNCIN_CFG", FLD(SyncInCfg), 0, 0, RangeRule::SyncIn, 0},
    {6, 6, "REC_MODE", FLD(RecMode), 0, 0, RangeRule::RecMode, 0},
    {7, 7, "EXP_MODE", FLD(ExpMode), 0, 3, RangeRule::ExpMode, 0},
    {8, 8, "BINNING", FLD(Binning), 0, 3, RangeRule::Binning, 0},
    {9, 9, "CI_MODE", FLD(CiMode), 0, 8, RangeRule::Fixed, 0},
    {10, 10, "TRIGIN_CFG", FLD(TrigInCfg), 0, 5, RangeRule::Fixed, 0},
    {11, 11, "MAX_WIDTH", FLD(MaxWidth), 0, 0, RangeRule::SensorWidthFixed, kParamReadOnly},
    {12, 12, "MAX_HEIGHT", FLD(MaxHeight), 0, 0, RangeRule::SensorHeightFixed, kParamReadOnly},
    {13, 13, "ROIX", FLD(RoiX), 0, 0, RangeRule::PosX, 0},
    {14, 14, "ROIY", FLD(RoiY), 0, 0, RangeRule::PosY, 0},
    {15, 15, "ROIWIDTH", FLD(RoiWidth), 0, 0, RangeRule::SizeX, 0},
    {16, 16, "ROIHEIGHT", FLD(RoiHeight), 0, 0, RangeRule::SizeY, 0},
    {17, 17, "PERIOD", FLD(PeriodNs), 0, 0, RangeRule::Exposure, 0},
    {18, 18, "PERIOD_MIN", kNoField, 0, 0, RangeRule::Exposure, kParamReadOnly},
    {19, 19, "IRIG", FLD(Irig), 0, 1, RangeRule::Fixed, 0},
    {20, 20, "SYNCOUT_CFG", FLD(SyncOutCfg), 0, 5, RangeRule::SyncOut, 0},
    {21, 21, "TRIGIN_DEB", FLD(TrigInDeb), 0, 500000000, RangeRule::DelayOrFixedQfTw, 0},
    {22, 22, "TRIGIN_DEL", FLD(TrigInDel), 0, F, RangeRule::DelayOrFixedQfTw, 0},
    {23, 23, "SYNCOUT_WID", FLD(SyncOutWid), 0, 0, RangeRule::Delay, 0},
    {24, 24, "SYNCOUT_DEL", FLD(SyncOutDel), 0, 0, RangeRule::Delay, 0},
    {25, 25, "SYNCIN_DEB", FLD(SyncInDeb), 0, 0, RangeRule::Delay, 0},
    {26, 26, "SYNCIN_DEL", FLD(SyncInDel), 0, 0, RangeRule::Delay, 0},
    {27, 27, "HDMI_MODE", FLD(HdmiMode), 0, 0, RangeRule::HdmiMode, 0},
    {28, 28, "PREV_MODE", FLD(PrevMode), 0, 0, RangeRule::PrevMode, 0},
    {30, 30, "NOISE_RED", FLD(NoiseRed), 0, 1, RangeRule::Fixed, 0},
    {31, 31, "NOISE_SENS", FLD(NoiseSens), 0, 1, RangeRule::Fixed, 0},
    {32, 32, "NOISE_DKCOL", FLD(NoiseDkCol), 0, 1, RangeRule::Fixed, 0},
    {33, 33, "NOISE_AUTO", FLD(NoiseAuto), 0, 1, RangeRule::Fixed, 0},
    {34, 34, "VIDEO_MODE", FLD(VideoMode), 0, 0, RangeRule::VideoMode, 0},
    {35, 35, "NET_PERFORM", FLD(NetPerform), 100, 65535, RangeRule::Fixed, 0},
    {36, 36, "PLUS", FLD(Plus), 0, 1, RangeRule::Fixed, 0},
    {37, 37, "GAMMA", kNoField, 1, 40, RangeRule::Fixed, 0},
    {38, 38, "FRAMES", FLD(Frames), 1, F, RangeRule::Fixed, 0},
    {39, 39, "PRE_TRIG", FLD(PreTrig), 0, F, RangeRule::Fixed, 0},
    {40, 40, "BROC_LEN", FLD(BrocLen), 1, F, RangeRule::BrocLen, 0},
    {41, 41, "FRAME_CAP", kNoField, 1, F, RangeRule::Fixed, kParamReadOnly},
    {42, 42, "1ST_FRM_IDX", FLD(FirstFrameIdx), 1, F, RangeRule::Fixed, kParamReadOnly},
    {43, 43, "STARTADDRLO", FLD(StartAddrLo), 0, F, RangeRule::Fixed, 0},
    {44, 44, "STARTADDRHI", FLD(StartAddrHi), 0, F, RangeRule::Fixed, 0},
    {45, 45, "NOISE_APSC", FLD(NoiseApsc), 0, 1, RangeRule::Fixed, 0},
    {46, 46, "EXT_PERIOD", kNoField, 0, F, RangeRule::Fixed, kParamReadOnly},
    {47, 47, "EXT_PULSE_WIDTH", kNoField, 0, F, RangeRule::Fixed, kParamReadOnly},
    {48, 48, "CMP_RATIO", FLD(CmpRatio), 0, 100, RangeRule::CmpRatio, 0},
    {49, 49, "FRAME_SIZE", kNoField, 1, F, RangeRule::Fixed, kParamReadOnly},
    {50, 50, "EXPOSURE_MAX", kNoField, 0, 0, RangeRule::Exposure, kParamReadOnly},
    {51, 51, "EXPOSURE_DBL", kNoField, 0, 0, RangeRule::Exposure, kParamReadOnly},
    {52, 52, "XDR_RATIO", FLD(XdrRatio), 2, 4, RangeRule::Fixed, 0},
    {53, 53, "XDR_CONTRAST", FLD(XdrContrast), 1, 100, RangeRule::Fixed, 0},
    {54, 54, "DYNAMIC_NR", FLD(DynamicNr), 0, 40, RangeRule::Fixed, 0},
    {55, 55, "SHARPEN", FLD(Sharpen), 0, 10, RangeRule::Fixed, 0},
    {56, 56, "BRIGHTNESS", FLD(Brightness), 0, 50, RangeRule::Fixed, 0},
    {57, 57, "CONTRAST", FLD(Contrast), 0, 20, RangeRule::Fixed, 0},
    {58, 58, "HUE", FLD(Hue), 0, 360, RangeRule::Fixed, 0},
    {59, 59, "SATURATION", FLD(Saturation), 0, 20, RangeRule::Fixed, 0},
    {60, 60, "WB_11", FLD(Wb11), 0, F, RangeRule::Fixed, 0},
    {61, 61, "WB_12", FLD(Wb12), 0, F, RangeRule::Fixed, 0},
    {62, 62, "WB_13", FLD(Wb13), 0, F, RangeRule::Fixed, 0},
    {63, 63, "WB_21", FLD(Wb21), 0, F, RangeRule::Fixed, 0},
    {64, 64, "WB_22", FLD(Wb22), 0, F, RangeRule::Fixed, 0},
    {65, 65, "WB_23", FLD(Wb23), 0, F, RangeRule::Fixed, 0},
    {66, 66, "WB_31", FLD(Wb31), 0, F, RangeRule::Fixed, 0},
    {67, 67, "WB_32", FLD(Wb32), 0, F, RangeRule::Fixed, 0},
    {68, 68, "WB_33", FLD(Wb33), 0, F, RangeRule::Fixed, 0},
    {69, 69, "BOARD_TEMP", kNoField, 0, 65535, RangeRule::Fixed, kParamReadOnly},
    {70, 70, "MT_CFG", FLD(MtCfg), 0, 4, RangeRule::Fixed, 0},
    {71, 71, "MT_THRESHOLD", FLD(MtThreshold), 1, 400, RangeRule::Fixed, 0},
    {72, 72, "MT_ROIX", FLD(MtRoiX), 0, 0, RangeRule::PosX, 0},
    {73, 73, "MT_ROIY", FLD(MtRoiY), 0, 0, RangeRule::PosY, 0},
    {74, 74, "MT_ROIWIDTH", FLD(MtRoiWidth), 0, 0, RangeRule::SizeX, 0},
    {75, 75, "MT_ROIHEIGHT", FLD(MtRoiHeight), 0, 0, RangeRule::SizeY, 0},
    {76, 76, "DGR_SIZE", FLD(DgrSize), 0, 5, RangeRule::DgrSize, 0},
    {77, 77, "AE_ENABLE", FLD(AeEnable), 0, 1, RangeRule::Fixed, 0},
    {78, 78, "AE_ROIX", FLD(AeRoiX), 0, 0, RangeRule::PosX, 0},
    {79, 79, "AE_ROIY", FLD(AeRoiY), 0, 0, RangeRule::PosY, 0},
    {80, 80, "AE_ROIWIDTH", FLD(AeRoiWidth), 0, 0, RangeRule::SizeX, 0},
    {81, 81, "AE_ROIHEIGHT", FLD(AeRoiHeight), 0, 0, RangeRule::SizeY, 0},
    {82, 82, "AE_REFERENCE", FLD(AeReference), 1, 254, RangeRule::Fixed, 0},
    {83, 83, "AE_SPEED", FLD(AeSpeed), 0, 7, RangeRule::Fixed, 0},
    {84, 84, "AE_EXPOSURE", kNoField, 0, 0, RangeRule::Exposure, kParamReadOnly},
    {85, 85, "PROP", FLD(Prop), 0, 1, RangeRule::Prop, 0},
    {86, 86, "PROP_WR_BLK", FLD(PropWrBlk), 0, F, RangeRule::Fixed, 0},
    {87, 87, "PROP_ABORT", FLD(PropWrBlk), 0, 1, RangeRule::Prop, 0},
    {88, 88, "SYNCOUT_ALIGN", FLD(SyncOutAlign), 0, 1, RangeRule::Fixed, 0},
    {89, 89, "MARKER_CFG", FLD(MarkerCfg), 0, 2, RangeRule::Fixed, 0},
    {90, 90, "MARKER_VAL", kNoField, 0, 1, RangeRule::Fixed, kParamCamera},
    {91, 91, "CI_THR", FLD(CiThr), 0, 255, RangeRule::Fixed, 0},
    {92, 92, "CLOCK_SPEED", FLD(ClockSpeed), 0, 2, RangeRule::ClockSpeed, 0},
    {93, 93, "HD_ROI", FLD(HdRoi), 0, 0, RangeRule::HdRoi, 0},
    {94, 94, "GAUSS_FLT", FLD(GaussFlt), 0, 16, RangeRule::Fixed, 0},
    {95, 95, "ROT_ANGLE", FLD(RotAngle), 0, 3, RangeRule::Fixed, 0},
    {96, 96, "FLIP", FLD(Flip), 0, 3, RangeRule::Fixed, 0},
    {97, 97, "LUT", FLD(Lut), 0, 6, RangeRule::Fixed, 0},
    {98, 98, "LUT_CHN_MASK", FLD(LutChnMask), 0, 7, RangeRule::Fixed, 0},
    {99, 99, "HDMI_OVERLAY", FLD(HdmiOverlay), 0, 2, RangeRule::Fixed, 0},
    {100, 100, "WBTBL_TEMP", FLD(WbTblTemp), 0, 6000, RangeRule::Fixed, 0},
    {101, 101, "HD_ZOOM", FLD(HdZoom), 0, 14, RangeRule::ZoomTypes, 0},
    {102, 102, "HD_ZOOM_X", FLD(HdZoomX), 0, 1920, RangeRule::ZoomTypes, 0},
    {103, 103, "HD_ZOOM_Y", FLD(HdZoomY), 0, 1080, RangeRule::ZoomTypes, 0},
    {104, 104, "SHARPEN_THR", FLD(SharpenThr), 0, 255, RangeRule::Fixed, 0},
    {105, 105, "SYNCIN_INV", FLD(SyncInInv), 0, 1, RangeRule::Fixed, 0},
    {106, 106, "DYNAMIC_NR2", FLD(DynamicNr2), 0, 30, RangeRule::Fixed, 0},
    {107, 107, "JPEG", FLD(Jpeg), 0, 2, RangeRule::Fixed, 0},
    {108, 108, "RESIZE_PCT", FLD(ResizePct), 100, 200, RangeRule::ResizePct, 0},
    {109, 109, "RESIZE_WIDTH", kNoField, 0, 0, RangeRule::Fixed, kParamNoAttributes},
    {110, 110, "RESIZE_HEIGHT", kNoField, 0, 0, RangeRule::Fixed, kParamNoAttributes},
    {111, 111, "AE_LUMA", kNoField, 0, 0, RangeRule::Fixed, kParamNoAttributes},
    {112, 112, "FRAMES2", FLD(Frames2), 1, F, RangeRule::Fixed, 0},
    {113, 113, "CAM_STATUS", kNoField, 0, 255, RangeRule::Fixed, kParamReadOnly},
    {114, 114, "FREE_ROI", FLD(FreeRoi), 0, 1, RangeRule::Fixed, 0},
    {115, 115, "IMAGE_BYTES", kNoField, 0, F, RangeRule::Fixed, kParamReadOnly},
    {116, 116, "TOT_REC_FRAMES", kNoField, 1, F, RangeRule::Fixed, kParamReadOnly | kParamCamera},
    {117, 117, "EXP_LIMIT_LO", FLD(ExpLimitLo), 0, 0, RangeRule::ExpLimit, 0},
    {118, 118, "EXP_LIMIT_HI", FLD(ExpLimitHi), 0, 0, RangeRule::ExpLimit, 0},
    {119, 119, "BATTERY_STATUS", kNoField, 0, F, RangeRule::Fixed, kParamReadOnly},
    {120, 120, "LEVEL_PCT", FLD(Level120), 1, 100, RangeRule::Fixed, 0},
    {121, 121, "DISK_PERIOD", kNoField, 0, 0, RangeRule::Fixed, kParamNoAttributes},
    {122, 122, "DISK_FRAMES", kNoField, 0, 0, RangeRule::Fixed, kParamNoAttributes},
    {123, 123, "GAMMA_KNEE1", kNoField, 0, 1023, RangeRule::Fixed, 0},
    {124, 124, "GAMMA2", kNoField, 1, 40, RangeRule::Fixed, 0},
    {125, 125, "GAMMA_KNEE2", kNoField, 0, 1023, RangeRule::Fixed, 0},
    {1001, 1001, "REG_WORD_0", kNoField, 0, 255, RangeRule::Fixed, kParamCamera},
    {1002, 1002, "REG_WORD_1", kNoField, 0, 255, RangeRule::Fixed, kParamCamera},
    {1003, 1003, "REG_WORD_2", kNoField, 0, 255, RangeRule::Fixed, kParamCamera},
    {1004, 1004, "SENSOR_REG", kNoField, 0, 65535, RangeRule::Fixed, kParamCamera},
    {1005, 1005, "ROW_CORR", kNoField, 0, 10, RangeRule::Fixed, kParamCamera},
    {1006, 1006, "BKG_OPTION", kNoField, 0, F, RangeRule::Fixed, kParamCamera},
    {1008, 1008, "FRAME_SRC_SIZE", kNoField, 1, F, RangeRule::Fixed, kParamReadOnly},
    {1009, 1009, "GLOBAL_OFFSET", kNoField, 0, F, RangeRule::Fixed, kParamCamera},
    {1010, 1029, "DAC", kNoField, 0, 0, RangeRule::DacMax, 0},
    {1030, 1037, "DAC_EXTRA", kNoField, 0, 0, RangeRule::DacMax, 0},
    {1043, 1043, "REC_ARG", kNoField, 0, F, RangeRule::Fixed, kParamCamera},
    {1044, 1044, "JPEG_RATIO", kNoField, 0, 10000, RangeRule::Fixed, kParamReadOnly | kParamCamera},
    {1045, 1045, "BKG_GAIN", kNoField, 1024, 2048, RangeRule::Fixed, kParamCamera},
    {1049, 1049, "RAW12_MODE", kNoField, 0, 1, RangeRule::Fixed, kParamCamera},
    {1050, 1050, "CLOCK_LOCK", kNoField, 0, 1, RangeRule::Fixed, kParamCamera},
    {1051, 1051, "MAGNIFICATION", kNoField, 0, 100000, RangeRule::Fixed, 0},
    {1052, 1052, "SENSOR_TEMP_RAW", kNoField, 0, 65535, RangeRule::Fixed, kParamReadOnly},
    {1053, 1053, "PORT_WORD_1053", kNoField, 0, 65535, RangeRule::Fixed, kParamReadOnly},
    {1054, 1054, "PLUS_SKIP", kNoField, 0, 1, RangeRule::Fixed, kParamCamera},
    {1055, 1055, "BROC_1055", kNoField, 1, F, RangeRule::Fixed, kParamReadOnly},
    {1056, 1056, "CLOCK_SPEED_RAW", FLD(ClockSpeed), 0, 2, RangeRule::ClockSpeed, 0},
    {1057, 1057, "ROW_DUP", kNoField, 0, 1, RangeRule::Fixed, kParamCamera},
    {1058, 1058, "CFA_PATTERN_SET", kNoField, 0, 3, RangeRule::Fixed, kParamCamera},
    {1059, 1059, "PSC_ACTIVE", kNoField, 0, 1, RangeRule::Fixed, kParamCamera},
    {1060, 1060, "CAM_OPTIONS", FLD(CameraOptions), 0, F, RangeRule::Fixed, 0},
    {1063, 1063, "PORT_WORD_1063", kNoField, 0, F, RangeRule::Fixed, kParamReadOnly},
    {1064, 1064, "PORT_WORD_1064", kNoField, 0, F, RangeRule::Fixed, kParamReadOnly},
    {1065, 1104, "VENDOR_TBL", kNoField, 0, 2048, RangeRule::Fixed, kParamCamera},
    {1105, 1105, "OVERLAP_MODE", kNoField, 0, 1, RangeRule::Fixed, kParamReadOnly},
    {2000, 2000, "FLASH_FLAG", kNoField, 0, 1, RangeRule::Fixed, 0},
};
// Taken from the array itself, so an added row widens the binary search in FindParamRow without
// another edit.
const unsigned g_nParamRows = sizeof(g_aParamRows) / sizeof(g_aParamRows[0]);

// Finds the row whose closed range Id..LastId holds the id. Number 1015 gives the DAC row, which
// spans 1010 to 1029. Numbers in a gap, such as 29 or 1007, give nullptr, which the callers turn
// into ZR_ERROR_NOT_SUPPORTED. A new row must go in at its sorted place and must not overlap a
// neighbour, or the search can miss it.
const ZR_PARAM_ROW* FindParamRow(uint32_t id)
{
    // Rows are sorted by id; ranges of ids (DAC words, vendor table) share one row.
    unsigned lo = 0, hi = g_nParamRows;
    // The candidates are lo up to but not including hi. Each pass either drops mid and all above
    // it, or mid and all below it, so the interval shrinks every time and the loop ends.
    while (lo < hi) {
        const unsigned mid = (lo + hi) / 2;
        const ZR_PARAM_ROW& r = g_aParamRows[mid];
        if (id < r.Id)
            hi = mid;
        else if (id > r.LastId)
            lo = mid + 1;
        else
            return &r;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Small camera rules used by the parameter functions
// ---------------------------------------------------------------------------

uint32_t CKvnCamera::ModelMaxExposureNs() const
{
    // The limit is kept in steps, so its length in nanoseconds follows the current clock. The
    // Exposure rule uses it as upper bound, which means an accepted exposure or period range can
    // move when the clock does.
    return Steps2NS(ClockHz(), StepClocks(), m_CameraFile.MaxExposureSteps);
}

// Takes a fixed number of steps off a period, in place. StoreParameter calls it for types 6 to 8,
// and type 6 leaves unchanged. A vendor option takes precedence over the firmware test: with one
// set the overhead is 25 even if Cfw2Version() is above 10.
void CKvnCamera::AdjustJPeriod(uint32_t& periodSteps)
{
    const uint32_t type = Type();
    if (type == 6)
        return;
    uint32_t overhead = 22;
    if (VendorOption() != 0)
        overhead = 25;
    else if (Cfw2Version() > 10)
        overhead = 70;
    // Stops at zero because the subtraction is unsigned and would wrap to a huge period. With an
    // overhead of 70, 1000 steps become 930 and 50 steps become 0.
    periodSteps = periodSteps > overhead ? periodSteps - overhead : 0;
}

// Lower bound for CMP_RATIO. Since the upper bound is 100, a result of 100 leaves that as the
// single accepted value; otherwise 40 to 100 is open.
uint32_t CKvnCamera::ComputeMinCmpRatio()
{
    return (Type() == 19 || m_EnumItem.Light != 0) ? 100 : 40;
}

namespace {

// The largest HD_ROI index of a camera, first matching rule wins.
uint32_t HdRoiMax(const CKvnCamera& c)
{
    const uint32_t t = c.Type(), sub = c.SubModel(), cfw = c.CfwVersion();
    // Submodel 3 of type 9 is decided before any firmware test. Submodel 0 needs firmware above
    // 107; with older firmware it matches none of the later rules, which do not name type 9, and
    // ends at 0.
    if (t == 9 && sub == 3)
        return 1;
    if (t == 9 && sub == 0 && cfw > 107)
        return 2;
    if ((t == 11 || t == 20) && cfw > 107)
        return 4;
    if ((t == 18 || t == 27) && sub < 3)
        return 2;
    if (t == 21 && c.NewDesign())
        return 3;
    if ((t >= 22 && t <= 25) || t == 32)
        return 2;
    if (t == 26 || t == 29 || t == 30)
        return 4;
    // With a maximum of 0, the range check accepts index 0 and nothing else.
    return 0;
}

// These types have a zoom range but no binning: RuleRange limits their BINNING to 0, and
// StoreParameter holds it there outside calibration mode. The other types get a zoom range of 0.
bool IsZoomType(uint32_t t) { return (t >= 22 && t <= 25) || t == 32; }
// Selects the wider HDMI_MODE and VIDEO_MODE ranges and the firmware-dependent SYNCIN_CFG range in
// RuleRange. GetBoardTemperature tests the same set of types with its own expression, so a new
// type may need adding in both places.
bool IsHdmiType(uint32_t t) { return (t >= 9 && t <= 11) || t == 21 || t == 22 || t == 24 || t == 26; }

// Rounds an exposure to the step of the camera's shortest exposure: 100 ns when that is
// at most 100 ns, else 1000 ns; halves go up; at least one step.
uint32_t RoundExposure(uint32_t v, uint32_t minExp)
{
    const uint32_t step = minExp <= 100 ? 100 : 1000;
    // Done in 64 bits because adding half a step to a value near 0xFFFFFFFF would wrap in 32. With
    // a step of 1000, 1499 gives 1000 and 1500 gives 2000.
    const uint64_t r = (static_cast<uint64_t>(v) + step / 2) / step * step;
    // Rounding up can pass the 32-bit limit: 4294967295 with a step of 100 rounds to 4294967300
    // and is cut back to 4294967295. At the other end, 0 rounds to 0 and is raised to one step.
    return static_cast<uint32_t>(std::max<uint64_t>(std::min<uint64_t>(r, 0xFFFFFFFFu), step));
}

// Rounds to the same step as RoundExposure but downwards, so that a reported maximum does not
// exceed the computed one, apart from results below one step, which are raised to it. With a step
// of 100, 12345 gives 12300. A zero or negative input counts as 0 and gives one step.
uint32_t RoundDownExposure(int v, uint32_t minExp)
{
    const uint32_t step = minExp <= 100 ? 100 : 1000;
    const uint32_t u = v > 0 ? static_cast<uint32_t>(v) : 0;
    return std::max(u / step * step, step);
}

// Temperature conversion of the Kd sensor's raw reading, in hundredths of a degree.
const uint16_t kKdTempIn[38] = {2521, 2508, 2500, 2497, 2488, 2478, 2472, 2464, 2455, 2449, 2441, 2433, 2425,
                                2417, 2411, 2400, 2391, 2382, 2378, 2370, 2360, 2354, 2346, 2338, 2329, 2320,
                                2313, 2306, 2298, 2290, 2280, 2274, 2266, 2258, 2249, 2240, 2233, 2226};

// Sizes behind the DGR_SIZE indexes 0 to 5. The settings block holds the size, not the index:
// StoreParameter translates one way and GetParameter searches back. Changing the order changes
// what an index means to callers.
constexpr uint32_t kDgrSizes[6] = {1448, 2888, 4328, 5768, 7208, 8648};

}  // namespace

// Interpolates between table points that lie one degree apart, from 23 degrees at index 0 to 60 at
// index 37. Readings fall as the temperature rises. For raw 40080, r is 2505, which lies between
// 2508 (24 degrees) and 2500 (25 degrees): 240 + 3 * 10 / 8 = 243, returned as 2430.
uint32_t KdRawToTemperature(uint32_t raw)
{
    const uint32_t r = raw >> 4;
    // Readings outside the table are held at its end points, 23 and 60 degrees, instead of being
    // extrapolated. These two tests also bound r for the loop, which relies on them.
    if (r >= 2522)
        return 2300;
    if (r <= 2226)
        return 6000;
    // Stops at the first entry below r, so the entry before it is at least r and the unsigned in0
    // - r cannot wrap. The table falls strictly, which keeps in0 - in1 above zero. Starting at 1
    // makes i - 1 a valid index.
    for (unsigned i = 1; i < 38; ++i) {
        if (kKdTempIn[i] < r) {
            const uint32_t outPrev = 230 + 10 * (i - 1);
            const uint32_t in0 = kKdTempIn[i - 1], in1 = kKdTempIn[i];
            return (outPrev + (in0 - r) * 10 / (in0 - in1)) * 10;
        }
    }
    return 6000;
}

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

static void RuleRange(CKvnCamera& c, const ZR_PARAM_ROW& row, _ZR_SETTINGS* s, uint32_t& mn, uint32_t& mx)
{
    const uint32_t t = c.Type(), sub = c.SubModel();
    const bool newer = IsNewerType(t), text = IsTextProtocolType(t);
    // The row's limits are the starting point and a case replaces just the bounds it has a rule
    // for. SyncOut, for example, keeps the row's maximum of 5 unless the firmware bit raises it to
    // 6. A row written as 0, 0 therefore depends on its rule to open the range.
    mn = row.Min;
    mx = row.Max;
    switch (row.Rule) {
    case RangeRule::Fixed: break;
    case RangeRule::Exposure:
        mn = c.MinExposureNs();
        mx = c.ModelMaxExposureNs();
        break;
    // A maximum of 0 fixes the parameter at 0 on types 2 to 5 with GigaEthernet() and on text
    // protocol types; the others keep the row's 0 to 2.
    case RangeRule::PixGain:
        if ((t >= 2 && t <= 5 && c.GigaEthernet()) || text)
            mx = 0;
        break;
    case RangeRule::SyncIn:
        if (IsOlderType(t) || text)
            mx = 4;
        else if (IsHdmiType(t))
            mx = c.FwInfoBit(61, 0) ? 7 : c.FwInfoBit(60, 7) ? 6 : 5;
        else if (newer)
            mx = c.FwInfoBit(61, 0) ? 7 : 6;
        else
            mx = 4;
        break;
    case RangeRule::RecMode:
        mx = newer ? 2 : text ? 4 : 1;
        break;
    case RangeRule::ExpMode:
        if (text || t == 21)
            mx = 0;
        break;
    // Matches the Binning case in StoreParameter, which forces 0 for the same cameras outside
    // calibration mode. Keep the two conditions alike.
    case RangeRule::Binning:
        if ((t == 9 && sub == 3) || IsZoomType(t))
            mx = 0;
        break;
    case RangeRule::SensorWidthFixed: mn = mx = c.SensorWidth(); break;
    case RangeRule::SensorHeightFixed: mn = mx = c.SensorHeight(); break;
    // The last valid column is the width less one: a 1280 wide sensor allows 0 to 1279. A width of
    // 0 is tested first because 0 - 1 would wrap and open the full 32-bit range. The limit is the
    // sensor, not the binned size; StoreParameter compares with the binned size for the main
    // region.
    case RangeRule::PosX: mx = c.SensorWidth() ? c.SensorWidth() - 1 : 0; break;
    case RangeRule::PosY: mx = c.SensorHeight() ? c.SensorHeight() - 1 : 0; break;
    case RangeRule::SizeX: mn = 1, mx = c.SensorWidth(); break;
    case RangeRule::SizeY: mn = 1, mx = c.SensorHeight(); break;
    case RangeRule::SyncOut:
        if (newer && c.FwInfoBit(61, 0))
            mx = 6;
        break;
    case RangeRule::Delay:
    case RangeRule::DelayOrFixedQfTw:
        // DelayOrFixedQfTw keeps the row's own limits on text protocol types and follows the clock
        // on others; Delay follows the clock on all of them.
        if (row.Rule == RangeRule::Delay || !text) {
            const uint32_t clock = c.ClockHz();
            // The longest delay is 67108863 clock periods, expressed in nanoseconds. At 62.5 MHz a
            // period is 16 ns and the limit is 1073741808. At 10 MHz the result would be
            // 6710886300, which does not fit 32 bits and is capped on the next line. A clock of 0
            // gives the full range instead of a division by zero.
            const uint64_t l = clock ? 67108863000000000ull / clock : 0xFFFFFFFFull;
            mx = static_cast<uint32_t>(std::min<uint64_t>(l, 0xFFFFFFFFull));
        }
        break;
    case RangeRule::HdmiMode:
        if (IsHdmiType(t))
            mx = c.NewDesign() ? 3 : 2;
        else if (t >= 15 && t <= 17)
            mx = 1;
        else
            mx = 0;
        break;
    case RangeRule::PrevMode: mx = (newer && c.CfwVersion() > 107) ? 1 : 0; break;
    case RangeRule::VideoMode:
        if ((t >= 1 && t <= 5) || (t >= 15 && t <= 17))
            mx = 1;
        else if (IsHdmiType(t))
            mx = 4;
        else
            mx = 0;
        break;
    case RangeRule::BrocLen:
        if (text)
            mx = 255;
        break;
    case RangeRule::CmpRatio:
        mn = c.ComputeMinCmpRatio();
        mx = 100;
        break;
    // Firmware above 121 is the same condition as the test for at least 122 in StoreParameter, so
    // an index accepted here is also stored there.
    case RangeRule::DgrSize: mx = c.Cfw2Version() > 121 ? 5 : 0; break;
    case RangeRule::Prop: mx = (t >= 27 && t <= 32) ? 5 : 1; break;
    case RangeRule::ClockSpeed: mx = (t == 11 && c.VendorOption() != 0) ? 2 : 0; break;
    case RangeRule::HdRoi: mx = HdRoiMax(c); break;
    case RangeRule::ZoomTypes:
        if (!IsZoomType(t))
            mx = 0;
        break;
    // Reducing below 100 percent needs both the new design and firmware above 107; the lower bound
    // is then 10. The upper bound of 200 comes from the row in either case.
    case RangeRule::ResizePct:
        mn = (c.NewDesign() && c.CfwVersion() > 107) ? 10 : 100;
        break;
    // The one rule that reads the settings block, so the range of EXP_LIMIT_LO and EXP_LIMIT_HI
    // changes with the other settings. A negative result becomes 0, since the cast would otherwise
    // turn it into a very large limit.
    case RangeRule::ExpLimit: {
        const int e = c.ComputeMaxExposure(s);
        mx = e > 0 ? static_cast<uint32_t>(e) : 0;
        break;
    }
    case RangeRule::DacMax: mx = c.m_CameraFile.DacFullScale; break;
    }
}

// Answers with the same RuleRange result that SetParameter checks against, so a caller sees the
// limits that will be applied in the current camera state. On an error the output word is left
// untouched.
ZR_ERROR CKvnCamera::GetParameterAttribute(_ZR_SETTINGS* s, uint32_t id, uint32_t attr, uint32_t* out)
{
    const ZR_PARAM_ROW* row = FindParamRow(id);
    // Rows flagged kParamNoAttributes, such as RESIZE_WIDTH or AE_LUMA, have no limits to report
    // and cannot be set, yet GetParameter still returns their value.
    if (!row || (row->Flags & kParamNoAttributes))
        return ZR_ERROR_NOT_SUPPORTED;
    // Depends on ZR_ATTRIBUTE_READ_ONLY being the highest attribute number; the selection below
    // treats whatever is neither minimum nor maximum as the read-only query.
    if (attr > ZR_ATTRIBUTE_READ_ONLY)
        return ZR_ERROR_ARGUMENT;
    uint32_t mn = 0, mx = 0;
    RuleRange(*this, *row, s, mn, mx);
    *out = attr == ZR_ATTRIBUTE_MIN ? mn : attr == ZR_ATTRIBUTE_MAX ? mx : ((row->Flags & kParamReadOnly) ? 1 : 0);
    return ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Set
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::SetParameter(_ZR_SETTINGS* s, uint32_t id, uint32_t value)
{
    const ZR_PARAM_ROW* row = FindParamRow(id);
    if (!row || (row->Flags & kParamNoAttributes))
        return ZR_ERROR_NOT_SUPPORTED;
    // Tested before the range, so a write to a read-only number reports ZR_ERROR_READ_ONLY
    // whatever the value is.
    if (row->Flags & kParamReadOnly)
        return ZR_ERROR_READ_ONLY;
    uint32_t mn = 0, mx = 0;
    RuleRange(*this, *row, s, mn, mx);
    // Both limits are included. They are worked out again on every call, because several depend on
    // the clock, the firmware or other settings, so a value accepted once can be refused later.
    if (value < mn || value > mx)
        return ZR_ERROR_RANGE;
    return StoreParameter(s, id, value);
}

// Stores without testing the range or the read-only flag; SetParameter does that first, and a
// direct caller must bring a suitable value. Numbers with side effects are handled in the switch,
// then the DAC and vendor table ranges, and what remains goes to the row's field. Several cases
// read fields set by other numbers, so the order of calls matters: EXP_MODE before FRAMES, BINNING
// before the region, GAIN before DAC words.
ZR_ERROR CKvnCamera::StoreParameter(_ZR_SETTINGS* s, uint32_t id, uint32_t value)
{
    const ZR_PARAM_ROW* row = FindParamRow(id);
    if (!row)
        return ZR_ERROR_NOT_SUPPORTED;
    const uint32_t t = Type(), sub = SubModel();
    // Gives the settings word a row addresses. Call it just for rows with a field: with kNoField
    // the address would lie one byte before the block.
    auto field = [s](const ZR_PARAM_ROW* r) -> uint32_t& {
        return *reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(s) + r->Field);
    };

    switch (id) {
    case ZR_PARAM_GAIN:
        s->Gain = value;
        // CmpQuant depends on both the gain and the ratio, so it is worked out again here and in
        // the CMP_RATIO case. Dropping either call would leave it stale after that parameter
        // changes.
        s->CmpQuant = ComputeCmpQuant(value, s->CmpRatio);
        // On these cameras the gain also determines the background gain: gain 0 gives 1060 and
        // gain 3 gives 1120. This replaces a value set earlier through BKG_GAIN.
        if (t == 8 && VendorOption() != 0)
            m_nBkgGain = 1060 + 20 * value;
        // The gain chooses which of the four DAC sets is in use, so a gain change raises the same
        // flag as a change to a DAC word.
        m_bWriteDACs = 1;
        return ZR_ERROR_NONE;
    case ZR_PARAM_EXPOSURE: {
        // The request is kept in nanoseconds beside the step count. GetParameter prefers this
        // word, so reading back gives the rounded request even where the steps were clamped below.
        s->ExposureNs = value;
        uint32_t steps = NS2StepsOptimal(ClockHz(), StepClocks(), value);
        if (t == 8 && VendorOption() != 0 && value == 4000)
            steps = 21;
        // The minimum is applied first and the maximum second, so the maximum wins if they
        // conflict. A MaxExposureSteps of 0 means no upper clamp; without that test every exposure
        // would become 0 steps.
        steps = std::max(steps, m_CameraFile.MinExposureSteps);
        if (m_CameraFile.MaxExposureSteps)
            steps = std::min(steps, m_CameraFile.MaxExposureSteps);
        s->ExposureSteps = steps;
        return ZR_ERROR_NONE;
    }
    case ZR_PARAM_PERIOD: {
        s->PeriodNs = value;
        // Runs before the conversion so that the steps are worked out with the clock values in
        // force after it. Calibration mode and a locked clock skip it and keep the current choice.
        if (!CalibrationMode() && !m_bClockLock)
            ComputeClockSpeed(value, s);
        uint32_t steps = NS2StepsOptimal(ClockHz(), StepClocks(), value);
        steps = std::max(steps, m_CameraFile.MinExposureSteps);
        if (m_CameraFile.MaxExposureSteps)
            steps = std::min(steps, m_CameraFile.MaxExposureSteps);
        // Applied after the clamps, so the stored period can be lower than MinExposureSteps by the
        // overhead taken off.
        if (t >= 6 && t <= 8)
            AdjustJPeriod(steps);
        s->PeriodSteps = steps;
        // AE_ENABLE can be 0 or 1, so -1 equals neither setting.
        m_nLastAeEnable = -1;
        return ZR_ERROR_NONE;
    }
    // Format and depth describe the same choice, so each case derives the other field and the last
    // one written decides both. PIX_DEPTH also records the request in ReqPixDepth, which a format
    // change leaves as it was.
    case ZR_PARAM_IMG_FORMAT:
        s->ImgFormat = value;
        s->PixDepth = ImgFmt2PixDepth(value);
        return ZR_ERROR_NONE;
    case ZR_PARAM_PIX_DEPTH:
        s->ReqPixDepth = s->PixDepth = value;
        s->ImgFormat = PixDepth2ImgFmt(value);
        return ZR_ERROR_NONE;
    case ZR_PARAM_SYNCIN_CFG:
        s->SyncInCfg = value;
        // The mode is held twice, as a number and as flag bits. GetParameter returns the number on
        // newer types and rebuilds it from the flags on the others, so both must be updated
        // together. REC_MODE and TRIGIN_CFG follow the same pattern.
        ApplySyncInFlags(s, value);
        m_nIrigPeriodProgrammed = 0;
        return ZR_ERROR_NONE;
    case ZR_PARAM_REC_MODE:
        s->RecMode = value;
        ApplyRecModeFlags(s, t);
        return ZR_ERROR_NONE;
    case ZR_PARAM_EXP_MODE:
        s->ExpMode = value;
        ApplyExpModeFlags(s);
        return ZR_ERROR_NONE;
    case ZR_PARAM_TRIGIN_CFG:
        s->TrigInCfg = value;
        ApplyTrigInFlags(s, t);
        return ZR_ERROR_NONE;
    case ZR_PARAM_IRIG:
        s->Irig = value;
        // Types 1 to 5 also carry the setting as a bit in TrigFlags; the other bits of that word
        // are preserved.
        if (t >= 1 && t <= 5) {
            if (value == 1)
                s->TrigFlags |= ZR_TRIG_IRIG;
            else
                s->TrigFlags &= ~ZR_TRIG_IRIG;
        }
        return ZR_ERROR_NONE;
    case ZR_PARAM_BINNING:
        // Cameras without binning are put back to 0 and the full sensor size, except in
        // calibration mode, where the value is taken as given. The region itself is not changed
        // here; it is fitted to the new limits when ROIWIDTH and ROIHEIGHT are next set.
        if (((t == 9 && sub == 3) || IsZoomType(t)) && !CalibrationMode()) {
            s->Binning = 0;
            s->MaxWidth = SensorWidth();
            s->MaxHeight = SensorHeight();
        } else {
            s->Binning = value;
            // Never larger than the sensor: the frame buffers are sized from it.
            s->MaxWidth = std::min(Binning2WidHgt(t, sub, VendorOption(), Super1024(), value, 1), SensorWidth());
            s->MaxHeight = std::min(Binning2WidHgt(t, sub, VendorOption(), Super1024(), value, 0), SensorHeight());
        }
        return ZR_ERROR_NONE;
    case ZR_PARAM_CI_MODE:
        s->CiMode = value;
        // Modes 0 and 2 differ in which CI_OFF bits they leave set: mode 0 sets the whole mask,
        // mode 2 sets CI_BIT13 and clears the rest of it. Other modes clear the mask. Option bits
        // outside it keep their state.
        if (NewDesign()) {
            if (value == 0)
                s->CameraOptions |= ZR_CAMOPT_CI_OFF;
            else if (value == 2)
                s->CameraOptions = (s->CameraOptions | ZR_CAMOPT_CI_BIT13) & ~(ZR_CAMOPT_CI_OFF & ~ZR_CAMOPT_CI_BIT13);
            else
                s->CameraOptions &= ~ZR_CAMOPT_CI_OFF;
        }
        return ZR_ERROR_NONE;
    case ZR_PARAM_ROIX:
        s->RoiX = value > s->MaxWidth ? 0 : value;
        return ZR_ERROR_NONE;
    case ZR_PARAM_ROIY:
        s->RoiY = value > s->MaxHeight ? 0 : value;
        return ZR_ERROR_NONE;
    case ZR_PARAM_ROIWIDTH:
        // A left edge at or beyond the limit (after a binning change) restarts at 0
        // instead of leaving a negative room.
        if (s->RoiX >= s->MaxWidth)
            s->RoiX = 0;
        // Cuts the width to the room right of the left edge: with a limit of 1280 and RoiX at
        // 1000, a request for 640 stores 280. ROIX does not repeat this cut, so set the position
        // before the size.
        s->RoiWidth = std::min(value, s->MaxWidth - s->RoiX);
        s->RoiPixels = s->RoiWidth * s->RoiHeight;
        return ZR_ERROR_NONE;
    case ZR_PARAM_ROIHEIGHT:
        // The same restart for the top edge. It also keeps MaxHeight - RoiY from wrapping, as the
        // subtraction is unsigned.
        if (s->RoiY >= s->MaxHeight)
            s->RoiY = 0;
        s->RoiHeight = std::min(value, s->MaxHeight - s->RoiY);
        // The pixel count is refreshed by both size cases, so it is right whichever dimension is
        // set last.
        s->RoiPixels = s->RoiWidth * s->RoiHeight;
        return ZR_ERROR_NONE;
    case ZR_PARAM_PLUS:
        if (InfoPlus() == 1) {
            // Compared before the store, while the old value is still there. The flag is raised
            // here but not cleared, so changing the value back does not withdraw it.
            if (s->Plus != value)
                m_bPlusChanged = 1;
            s->Plus = value;
        } else {
            s->Plus = 0;
        }
        return ZR_ERROR_NONE;
    // Two parameters share one word, GAMMA in the low half and GAMMA2 in the high half, and each
    // write preserves the other half. GAMMA 10 with GAMMA2 22 gives 0x0016000A. The two knee
    // parameters share KneeWord in the same way.
    case ZR_PARAM_GAMMA: s->GammaWord = (s->GammaWord & 0xFFFF0000u) | (value & 0xFFFF); return ZR_ERROR_NONE;
    case ZR_PARAM_GAMMA2: s->GammaWord = (s->GammaWord & 0xFFFF) | (value << 16); return ZR_ERROR_NONE;
    case ZR_PARAM_GAMMA_KNEE1: s->KneeWord = (s->KneeWord & 0xFFFF0000u) | (value & 0xFFFF); return ZR_ERROR_NONE;
    case ZR_PARAM_GAMMA_KNEE2: s->KneeWord = (s->KneeWord & 0xFFFF) | (value << 16); return ZR_ERROR_NONE;
    // In exposure mode 3 the count is doubled, so 100 is stored as 200. The mode is read at the
    // time of this call and a later mode change does not rescale the count, so set EXP_MODE first.
    // PRE_TRIG works the same way.
    case ZR_PARAM_FRAMES: s->Frames = s->ExpMode == 3 ? value * 2 : value; return ZR_ERROR_NONE;
    case ZR_PARAM_PRE_TRIG: s->PreTrig = s->ExpMode == 3 ? value * 2 : value; return ZR_ERROR_NONE;
    case ZR_PARAM_CMP_RATIO:
        // Cameras other than type 18 up to submodel 2 of the older design are held at 100; the
        // call still succeeds. CmpQuant is then derived from the ratio actually stored, not from
        // the request.
        s->CmpRatio = (t == 18 && sub <= 2 && !NewDesign()) ? value : 100;
        s->CmpQuant = ComputeCmpQuant(s->Gain, s->CmpRatio);
        return ZR_ERROR_NONE;
    case ZR_PARAM_DGR_SIZE:
        // The index test protects the table when StoreParameter is called without the range check.
        // On firmware below 122 the field keeps its value and the call still reports success.
        if (Cfw2Version() >= 122 && value < 6)
            s->DgrSize = kDgrSizes[value];
        return ZR_ERROR_NONE;
    case ZR_PARAM_PROP_WR_BLK:
    case ZR_PARAM_PROP_ABORT: s->PropWrBlk = value; return ZR_ERROR_NONE;
    case ZR_PARAM_MARKER_VAL:
    case ZR_PARAM_MAGNIFICATION: return ZR_ERROR_NOT_SUPPORTED;
    case ZR_PARAM_CLOCK_SPEED:
        // Outside calibration mode the value is accepted but ignored. CLOCK_SPEED_RAW stores the
        // same field in any mode, without writing the registers.
        if (CalibrationMode()) {
            s->ClockSpeed = value;
            WriteClockSpeedRegisters(s);
        }
        return ZR_ERROR_NONE;
    case ZR_PARAM_CLOCK_SPEED_RAW: s->ClockSpeed = value; return ZR_ERROR_NONE;
    case ZR_PARAM_HD_ROI:
    case ZR_PARAM_HD_ZOOM:
    case ZR_PARAM_RESIZE_PCT:
    case ZR_PARAM_FREE_ROI:
        // The field must be stored first, because SetResizerFlag works from the settings block and
        // would otherwise see the old value.
        field(row) = value;
        SetResizerFlag(s);
        return ZR_ERROR_NONE;
    case ZR_PARAM_LUT:
        s->Lut = value;
        CreateLookupTable(s);
        return ZR_ERROR_NONE;
    case ZR_PARAM_JPEG:
        s->Jpeg = value;
        // Clears the ratio so that JPEG_RATIO reads 0 once JPEG is off, instead of the last
        // figure.
        if (value == 0)
            m_nJpegRatio = 0;
        return ZR_ERROR_NONE;
    case ZR_PARAM_LEVEL_PCT:
        if (CfwVersion() >= 150)
            s->Level120 = value;
        return ZR_ERROR_NONE;
    case ZR_PARAM_CAM_OPTIONS:
        // Replaces the whole word, including the bits that CI_MODE maintains, so a later CI_MODE
        // call is needed to bring those back in line. Cameras of the older design ignore the value
        // and report success.
        if (NewDesign())
            s->CameraOptions = value;
        return ZR_ERROR_NONE;
    case ZR_PARAM_REG_WORD_0: m_CameraFile.IntReg0 = value; return ZR_ERROR_NONE;
    case ZR_PARAM_REG_WORD_1: m_CameraFile.IntReg1 = value; return ZR_ERROR_NONE;
    case ZR_PARAM_REG_WORD_2:
        m_CameraFile.IntReg2 = value;
        // Newer types have several sets of this word. All are filled alike, and GetParameter reads
        // the first set for these types, so the value read back agrees with the one written.
        if (IsNewerType(t))
            for (auto& w : m_anRegWord2Sets)
                w = value;
        return ZR_ERROR_NONE;
    case ZR_PARAM_SENSOR_REG:
        m_nSensorRegWord = value & 0xFFFF;
        // Types 4 and 8 pass the word on to the sensor at once; for the others it is just
        // remembered.
        if (t == 4 || t == 8)
            CameraSetSensorReg();
        return ZR_ERROR_NONE;
    case ZR_PARAM_ROW_CORR: m_bDotCorrection = value; return ZR_ERROR_NONE;
    case ZR_PARAM_BKG_OPTION: m_nStdDevPerc = value; return ZR_ERROR_NONE;
    case ZR_PARAM_GLOBAL_OFFSET: m_nRawOffset = static_cast<int32_t>(value); return ZR_ERROR_NONE;
    case ZR_PARAM_REC_ARG: m_nRecArg = value; return ZR_ERROR_NONE;
    case ZR_PARAM_BKG_GAIN:
        m_nBkgGain = value;
        SendBkgGain();
        return ZR_ERROR_NONE;
    case ZR_PARAM_RAW12_MODE:
        // The readers decode type 21 frames by this word: it changes only with the camera's
        // register, or they would read frames of the other form.
        if (t == 21 && m_pPort) {
            uint32_t wait = 0, reg = 0;
            // The lock covers the read and the write together, so that another holder of the lock
            // cannot change the register in between. If it is not obtained, the call ends with the
            // mode word unchanged.
            if (m_pPort->Lock(10000, &wait) != 0)
                return ZR_ERROR_BUSY;
            // Changes bit 1 alone and writes the other bits back as read. If the read fails, the
            // && skips the write, so a register value that was never read is not written.
            const bool written = m_pPort->ReadRegister(1024, &reg) == 0 &&
                                 m_pPort->WriteRegister(1024, value ? (reg | 2u) : (reg & ~2u)) == 0;
            // Released before the result is tested, so the failure return does not leave the port
            // locked.
            m_pPort->Unlock();
            if (!written)
                return ZR_ERROR_HARDWARE;
        }
        // Reached on type 21 with a port when the register write succeeded. Other types, and a
        // camera without a port, change just this word.
        m_bRaw12Mode = value;
        return ZR_ERROR_NONE;
    case ZR_PARAM_CLOCK_LOCK:
        // While this is set, PERIOD no longer calls ComputeClockSpeed, so the speed of 2 chosen
        // here stays. Clearing it leaves the speed as it is until the next PERIOD call.
        m_bClockLock = value;
        if (value)
            s->ClockSpeed = 2;
        return ZR_ERROR_NONE;
    case ZR_PARAM_PLUS_SKIP: m_bPlusCal = value; return ZR_ERROR_NONE;
    case ZR_PARAM_ROW_DUP: m_bPlusDuplicate = value; return ZR_ERROR_NONE;
    case ZR_PARAM_CFA_PATTERN_SET: m_nCfaPattern = value; return ZR_ERROR_NONE;
    case ZR_PARAM_PSC_ACTIVE: m_bCalAcquire = value; return ZR_ERROR_NONE;
    case ZR_PARAM_FLASH_FLAG:
        if (m_pPort) {
            // The operation gets a full block of 512 words: the value in the first, zeros in the
            // rest.
            uint32_t block[512] = {};
            block[0] = value;
            m_pPort->FlashOperation(7, block);
        }
        return ZR_ERROR_NONE;
    default: break;
    }
    if (id >= ZR_PARAM_DAC_0 && id <= ZR_PARAM_DAC_EXTRA_7) {
        // Picks the set being edited: by clock speed on type 11 with a vendor option, by gain
        // elsewhere. Set that selector first, or the word lands in another set. GetParameter
        // repeats this choice, and the two must stay the same for a value to read back.
        const uint32_t sel = (t == 11 && VendorOption() != 0) ? s->ClockSpeed : s->Gain;
        if (id <= ZR_PARAM_DAC_19) {
            uint32_t* sets[4] = {s->DacSet0, s->DacSet1, s->DacSet2, s->DacSet3};
            // A selector above 3 uses set 0, which keeps the index inside the four pointers. With
            // gain 2, number 1013 goes to DacSet2[3].
            sets[sel > 3 ? 0 : sel][id - ZR_PARAM_DAC_0] = value;
        } else {
            uint32_t* sets[4] = {s->GainExtra0, s->GainExtra1, s->GainExtra2, s->GainExtra3};
            sets[sel > 3 ? 0 : sel][id - ZR_PARAM_DAC_EXTRA_0] = value;
        }
        m_bWriteDACs = 1;
        return ZR_ERROR_NONE;
    }
    if (id >= ZR_PARAM_VENDOR_TBL_0 && id <= ZR_PARAM_VENDOR_TBL_39) {
        // The offset from the first number is the table index: 1065 is entry 0, 1070 is entry 5
        // and 1104 is entry 39.
        m_CameraFile.VendorTable[id - ZR_PARAM_VENDOR_TBL_0] = value;
        return ZR_ERROR_NONE;
    }
    // Plain parameters end here. A number with a row but neither a case above nor a field falls
    // through to ZR_ERROR_NOT_SUPPORTED.
    if (row->Field != kNoField) {
        field(row) = value;
        return ZR_ERROR_NONE;
    }
    return ZR_ERROR_NOT_SUPPORTED;
}

// ---------------------------------------------------------------------------
// Get
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::ReadPortWord(uint32_t id, uint32_t* out)
{
    // Reads one word from the camera by parameter number; the number is passed to the port
    // unchanged. Without a port it fails at once.
    if (!m_pPort)
        return ZR_ERROR_HARDWARE;
    // Any failed read is repeated immediately, up to kPortReadTries times. The value goes through
    // a local, so the caller's word is written on success alone.
    for (uint32_t i = 0; i < kPortReadTries; ++i) {
        uint32_t v = 0;
        if (m_pPort->GetPortParameter(id, &v) == 0) {
            *out = v;
            return ZR_ERROR_NONE;
        }
    }
    return ZR_ERROR_HARDWARE;
}

// Needs no more than a row, so read-only numbers and those without attributes can be read. Most
// values come from the settings block or a member, some are computed on demand, and a few are
// fetched from the camera and can fail with a port error.
ZR_ERROR CKvnCamera::GetParameter(_ZR_SETTINGS* s, uint32_t id, uint32_t* out)
{
    const ZR_PARAM_ROW* row = FindParamRow(id);
    if (!row)
        return ZR_ERROR_NOT_SUPPORTED;
    const uint32_t t = Type();
    const bool newer = IsNewerType(t);

    switch (id) {
    case ZR_PARAM_EXPOSURE: {
        // A zero ExposureNs means that no time is recorded, and the time is then derived from the
        // steps. PERIOD does the same, but without the rounding.
        const uint32_t v = s->ExposureNs ? s->ExposureNs : Steps2NS(ClockHz(), StepClocks(), s->ExposureSteps);
        *out = RoundExposure(v, MinExposureNs());
        return ZR_ERROR_NONE;
    }
    case ZR_PARAM_PERIOD:
        *out = s->PeriodNs ? s->PeriodNs : Steps2NS(ClockHz(), StepClocks(), s->PeriodSteps);
        return ZR_ERROR_NONE;
    case ZR_PARAM_PERIOD_MIN: *out = ComputeMinPeriod(s, 0); return ZR_ERROR_NONE;
    case ZR_PARAM_SYNCIN_CFG: *out = newer ? s->SyncInCfg : SyncInCfgFromFlags(s->AcqFlags); return ZR_ERROR_NONE;
    case ZR_PARAM_REC_MODE:
        *out = (newer || s->RecMode >= 2) ? s->RecMode : RecModeFromFlags(s->AcqFlags);
        return ZR_ERROR_NONE;
    case ZR_PARAM_TRIGIN_CFG:
        *out = newer ? s->TrigInCfg : TrigInCfgFromFlags(s->TrigFlags, t);
        return ZR_ERROR_NONE;
    case ZR_PARAM_GAMMA: *out = s->GammaWord & 0xFFFF; return ZR_ERROR_NONE;
    case ZR_PARAM_GAMMA2: *out = s->GammaWord >> 16; return ZR_ERROR_NONE;
    case ZR_PARAM_GAMMA_KNEE1: *out = s->KneeWord & 0xFFFF; return ZR_ERROR_NONE;
    case ZR_PARAM_GAMMA_KNEE2: *out = s->KneeWord >> 16; return ZR_ERROR_NONE;
    case ZR_PARAM_FRAME_CAP: *out = ComputeFrameCapacity(s); return ZR_ERROR_NONE;
    case ZR_PARAM_FRAME_SIZE: *out = ComputeFrameSize(s, 0); return ZR_ERROR_NONE;
    case ZR_PARAM_EXPOSURE_MAX: *out = RoundDownExposure(ComputeMaxExposure(s), MinExposureNs()); return ZR_ERROR_NONE;
    case ZR_PARAM_EXPOSURE_DBL: *out = t == 21 ? 0 : ComputeSecondExposure(s); return ZR_ERROR_NONE;
    case ZR_PARAM_EXT_PERIOD:
    case ZR_PARAM_EXT_PULSE_WIDTH: {
        // Firmware below 67 does not offer these measurements: the output and both remembered
        // figures are zeroed before the error is returned.
        if (CfwVersion() < 67) {
            *out = 0;
            m_nMeasuredPeriod = m_nMeasuredExposure = 0;
            return ZR_ERROR_NOT_SUPPORTED;
        }
        uint32_t steps = 0;
        // The camera reports steps, which are converted to nanoseconds for the caller. For
        // EXT_PERIOD the member keeps the raw steps, not the converted time.
        const ZR_ERROR r = ReadPortWord(id, &steps);
        if (r != ZR_ERROR_NONE)
            return r;
        *out = Steps2NS(ClockHz(), StepClocks(), steps);
        if (id == ZR_PARAM_EXT_PERIOD)
            m_nMeasuredPeriod = steps;
        else
            m_nMeasuredExposure = 0;
        return ZR_ERROR_NONE;
    }
    case ZR_PARAM_XDR_RATIO:
        // Runs first so that the value returned reflects the current settings rather than the last
        // ratio stored.
        ComputeWEDRRatio(s);
        *out = s->XdrRatio;
        return ZR_ERROR_NONE;
    case ZR_PARAM_DGR_SIZE:
        // Turns the stored size back into its index: 4328 gives 2.
        for (uint32_t i = 0; i < 6; ++i)
            if (kDgrSizes[i] == s->DgrSize)
                *out = i;
        return ZR_ERROR_NONE;
    case ZR_PARAM_BOARD_TEMP: return GetBoardTemperature(out);
    case ZR_PARAM_AE_EXPOSURE: *out = ReadAECurrentExposure(); return ZR_ERROR_NONE;
    case ZR_PARAM_AE_LUMA: *out = CalculateAECurrentLuma(); return ZR_ERROR_NONE;
    case ZR_PARAM_PROP_ABORT: return ZR_ERROR_NOT_SUPPORTED;
    case ZR_PARAM_MARKER_VAL: *out = m_nMarkerValue; return ZR_ERROR_NONE;
    case ZR_PARAM_RESIZE_WIDTH: *out = ZoomedValue(s->ResizePct, s->RoiWidth); return ZR_ERROR_NONE;
    case ZR_PARAM_RESIZE_HEIGHT: *out = ZoomedValue(s->ResizePct, s->RoiHeight); return ZR_ERROR_NONE;
    case ZR_PARAM_CAM_STATUS:
    case ZR_PARAM_PORT_WORD_1063:
    case ZR_PARAM_PORT_WORD_1064: return ReadPortWord(id, out);
    case ZR_PARAM_BATTERY_STATUS:
    case ZR_PARAM_FLASH_FLAG:
        // Any failure to read these two is reported as not supported, unlike CAM_STATUS above,
        // which passes on the hardware error.
        return ReadPortWord(id, out) == ZR_ERROR_NONE ? ZR_ERROR_NONE : ZR_ERROR_NOT_SUPPORTED;
    case ZR_PARAM_SENSOR_TEMP_RAW:
    case ZR_PARAM_PORT_WORD_1053:
        // Tested before the port is used, so other types get an answer without any camera access.
        if (t != 21)
            return ZR_ERROR_NOT_SUPPORTED;
        return ReadPortWord(id, out);
    case ZR_PARAM_IMAGE_BYTES: *out = ComputeImageSizeInBytes(); return ZR_ERROR_NONE;
    case ZR_PARAM_TOT_REC_FRAMES: *out = m_CameraFile.TotRecFrames; return ZR_ERROR_NONE;
    case ZR_PARAM_DISK_PERIOD: *out = ComputeStreamToDiskPeriod(s); return ZR_ERROR_NONE;
    case ZR_PARAM_DISK_FRAMES: *out = ComputeMaxDiskFrames(s); return ZR_ERROR_NONE;
    case ZR_PARAM_REG_WORD_0: *out = m_CameraFile.IntReg0; return ZR_ERROR_NONE;
    case ZR_PARAM_REG_WORD_1: *out = m_CameraFile.IntReg1; return ZR_ERROR_NONE;
    case ZR_PARAM_REG_WORD_2: *out = newer ? m_anRegWord2Sets[0] : m_CameraFile.IntReg2; return ZR_ERROR_NONE;
    case ZR_PARAM_SENSOR_REG: *out = m_nSensorRegWord; return ZR_ERROR_NONE;
    case ZR_PARAM_ROW_CORR: *out = m_bDotCorrection; return ZR_ERROR_NONE;
    case ZR_PARAM_BKG_OPTION: *out = m_nStdDevPerc; return ZR_ERROR_NONE;
    case ZR_PARAM_FRAME_SRC_SIZE: *out = ComputeFrameSourceSize(s); return ZR_ERROR_NONE;
    case ZR_PARAM_GLOBAL_OFFSET: *out = static_cast<uint32_t>(m_nRawOffset); return ZR_ERROR_NONE;
    case ZR_PARAM_REC_ARG: *out = m_nRecArg; return ZR_ERROR_NONE;
    case ZR_PARAM_JPEG_RATIO: *out = m_nJpegRatio; return ZR_ERROR_NONE;
    case ZR_PARAM_BKG_GAIN: *out = m_nBkgGain; return ZR_ERROR_NONE;
    case ZR_PARAM_RAW12_MODE: *out = m_bRaw12Mode; return ZR_ERROR_NONE;
    case ZR_PARAM_CLOCK_LOCK: *out = m_bClockLock; return ZR_ERROR_NONE;
    case ZR_PARAM_MAGNIFICATION: *out = ComputeMagnificationFactor(s); return ZR_ERROR_NONE;
    case ZR_PARAM_PLUS_SKIP: *out = m_bPlusCal; return ZR_ERROR_NONE;
    case ZR_PARAM_BROC_1055: return ZR_ERROR_NOT_SUPPORTED;
    case ZR_PARAM_ROW_DUP: *out = m_bPlusDuplicate; return ZR_ERROR_NONE;
    case ZR_PARAM_CFA_PATTERN_SET: *out = m_nCfaPattern; return ZR_ERROR_NONE;
    case ZR_PARAM_PSC_ACTIVE: *out = m_bCalAcquire; return ZR_ERROR_NONE;
    case ZR_PARAM_OVERLAP_MODE: *out = static_cast<uint32_t>(IsOverlapMode()); return ZR_ERROR_NONE;
    default: break;
    }
    if (id >= ZR_PARAM_DAC_0 && id <= ZR_PARAM_DAC_EXTRA_7) {
        const uint32_t sel = (t == 11 && VendorOption() != 0) ? s->ClockSpeed : s->Gain;
        if (id <= ZR_PARAM_DAC_19) {
            const uint32_t* sets[4] = {s->DacSet0, s->DacSet1, s->DacSet2, s->DacSet3};
            *out = sets[sel > 3 ? 0 : sel][id - ZR_PARAM_DAC_0];
        } else {
            const uint32_t* sets[4] = {s->GainExtra0, s->GainExtra1, s->GainExtra2, s->GainExtra3};
            *out = sets[sel > 3 ? 0 : sel][id - ZR_PARAM_DAC_EXTRA_0];
        }
        return ZR_ERROR_NONE;
    }
    if (id >= ZR_PARAM_VENDOR_TBL_0 && id <= ZR_PARAM_VENDOR_TBL_39) {
        *out = m_CameraFile.VendorTable[id - ZR_PARAM_VENDOR_TBL_0];
        return ZR_ERROR_NONE;
    }
    if (row->Field != kNoField) {
        *out = *reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(s) + row->Field);
        return ZR_ERROR_NONE;
    }
    return ZR_ERROR_NOT_SUPPORTED;
}

// Reports hundredths of a degree from one of three sources: the raw sensor reading of older type
// 21 cameras, a signed quarter-degree word, or whole degrees on text protocol types. Cameras that
// match none get 0 together with ZR_ERROR_NOT_SUPPORTED. A failed port read returns its error and
// leaves the output alone.
ZR_ERROR CKvnCamera::GetBoardTemperature(uint32_t* out)
{
    const uint32_t t = Type();
    const bool withSensor = (t >= 9 && t <= 11) || t == 21 || t == 22 || t == 24 || t == 26;
    if (withSensor && Revision() > 8) {
        uint32_t w = 0;
        if (t == 21 && !NewDesign()) {
            const ZR_ERROR r = ReadPortWord(ZR_PARAM_SENSOR_TEMP_RAW, &w);
            if (r != ZR_ERROR_NONE)
                return r;
            *out = KdRawToTemperature(w);
            return ZR_ERROR_NONE;
        }
        // Reading 100 gives 2500, which is 25 degrees. Reading 0x3FF gives 511 * 25 - 12800 = -25,
        // a quarter degree below zero. The result is returned in an unsigned word, so callers have
        // to interpret it as signed.
        const ZR_ERROR r = ReadPortWord(ZR_PARAM_BOARD_TEMP, &w);
        if (r != ZR_ERROR_NONE)
            return r;
        // A 10-bit two's-complement value in quarter degrees.
        const int32_t v = static_cast<int32_t>((w & 0x1FF) * 25) - ((w & 0x200) ? 12800 : 0);
        *out = static_cast<uint32_t>(v);
        return ZR_ERROR_NONE;
    }
    // Also reached by cameras of the first group when their revision is 8 or lower. The word is in
    // whole degrees here, so 42 becomes 4200.
    if (IsTextProtocolType(t)) {
        uint32_t w = 0;
        const ZR_ERROR r = ReadPortWord(ZR_PARAM_BOARD_TEMP, &w);
        if (r != ZR_ERROR_NONE)
            return r;
        *out = w * 100;
        return ZR_ERROR_NONE;
    }
    *out = 0;
    return ZR_ERROR_NOT_SUPPORTED;
}
