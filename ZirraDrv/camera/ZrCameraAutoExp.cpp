// Auto exposure and motion trigger of the newer cameras. The control loops run inside the
// camera; the driver keeps the measurement windows inside the image, maps them to sensor
// pixels aligned to the camera's pixel groups, programs the auto-exposure registers when
// auto exposure is switched, arms the motion trigger of a recording, measures the mean
// brightness of the auto-exposure window and reports the exposure the camera chose.
#include <algorithm>

#include "CamModels.h"
#include "Geometry.h"
#include "PeriodCalc.h"
#include "Rates.h"
#include "WPort.h"
#include "WTrace.h"
#include "libzros.h"
#include "ZrCamera.h"

namespace {

// The size is cut before the origin moves, so a window hanging over an edge slides back and keeps
// its size where it can. In an image 1000 pixels wide, x 900 with width 200 becomes x 800; a width
// of 1200 becomes 1000 at x 0.
void ClampWindow(const _CAMERA_SETTINGS* s, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h)
{
    // Binning 0 means a factor of one. Window and limit both count unbinned pixels, and the 64-bit
    // product is capped so that it cannot wrap to a small limit.
    const uint64_t B = uint64_t{s->Binning} + 1;
    const uint32_t W = static_cast<uint32_t>(std::min<uint64_t>(B * s->RoiWidth, 0xFFFFFFFFu));
    const uint32_t H = static_cast<uint32_t>(std::min<uint64_t>(B * s->RoiHeight, 0xFFFFFFFFu));
    if (w > W)
        w = W;
    // The width is at most W by now, so W - w cannot underflow; the 64-bit sum also catches an x
    // close to the 32-bit end.
    if (uint64_t{x} + w > W)
        x = W - w;
    if (h > H)
        h = H;
    if (uint64_t{y} + h > H)
        y = H - h;
}

uint32_t AlignNear(uint32_t v, uint32_t b) { return RoundDownAdd(v, b / 2, b); }

} // namespace

// Clamps in place, so the caller's settings are changed. CameraWriteAERegisters relies on this
// before it maps the window to the sensor.
void CKvnCamera::CheckAEParameters(_CAMERA_SETTINGS* s)
{
    ClampWindow(s, s->AeRoiX, s->AeRoiY, s->AeRoiWidth, s->AeRoiHeight);
}

void CKvnCamera::CheckMTParameters(_CAMERA_SETTINGS* s)
{
    ClampWindow(s, s->MtRoiX, s->MtRoiY, s->MtRoiWidth, s->MtRoiHeight);
}

// Turns a window of the delivered image into sensor pixels, in place, using the region of the
// active settings. Mapping must come before alignment, because the pixel groups are those of the
// sensor.
void CKvnCamera::CorrectMTAEWindow(uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h)
{
    const _CAMERA_SETTINGS* a = Active();
    const uint32_t t = Type(), sv = SubModel();
    const ModelClass cls = TimingClass(t, sv);
    // Calibration mode skips the mapping but not the alignment below.
    if (!CalibrationMode()) {
        switch (cls) {
        case ModelClass::KaS: KaSResizedToRealAutoROI(a->RoiX, a->RoiY, a->RoiWidth, a->RoiHeight, x, y, w, h); break;
        case ModelClass::Ke:
            // A free region is described by its own offsets and sizes; otherwise the region index
            // and zoom settings determine the mapping.
            if (a->FreeRoi)
                KeResizedToRealAutoROIx(a->HdRoi, a->RoiX, a->RoiY, a->RoiWidth, a->RoiHeight, x, y, w, h);
            else
                KeResizedToRealAutoROI(a->HdRoi, a->HdZoom, a->HdZoomX, a->HdZoomY, x, y, w, h);
            break;
        case ModelClass::Kf:
            if (a->FreeRoi)
                KfResizedToRealAutoROIx(a->HdRoi, a->RoiX, a->RoiY, a->RoiWidth, a->RoiHeight, x, y, w, h);
            else
                KfResizedToRealAutoROI(a->HdRoi, a->HdZoom, a->HdZoomX, a->HdZoomY, x, y, w, h);
            break;
        case ModelClass::Ka:
            if ((t == 9 && sv == 3) || a->HdRoi == 2)
                KaIndexToRealROI(a->HdRoi, x, y, w, h);
            break;
        case ModelClass::Pc:
            if (a->HdRoi > 1)
                PcIndexToRealAutoROI(a->HdRoi, x, y, w, h);
            break;
        case ModelClass::Uc:
            if (a->HdRoi >= 2)
                UcIndexToRealAutoROI(a->HdRoi, x, y, w, h);
            else
                UcResizedToRealAutoROI(a->RoiX, a->RoiY, a->RoiWidth, a->RoiHeight, x, y, w, h);
            break;
        case ModelClass::Kd: KdResizedToRealAutoROI(a->RoiWidth, a->RoiHeight, x, y, w, h); break;
        case ModelClass::Kh:
            if (a->HdRoi >= 2)
                KhIndexToRealAutoROI(a->HdRoi, x, y, w, h);
            else
                KhResizedToRealAutoROI(a->RoiX, a->RoiY, a->RoiWidth, a->RoiHeight, x, y, w, h);
            break;
        case ModelClass::Ue: UeResizedToRealAutoROI(a->RoiX, a->RoiY, a->RoiWidth, a->RoiHeight, x, y, w, h); break;
        default: break;
        }
    }
    // This class works in groups of 32 columns. A window of the full sensor width gets 8 extra
    // columns instead of being rounded, and the rows move down past the dark rows before they are
    // made even.
    if (cls == ModelClass::Kb && !Super1024()) {
        x = RoundDownAdd(x, 16, 32);
        w = w == SensorWidth() ? w + 8 : std::max<uint32_t>(RoundDownAdd(w, 16, 32), 32);
        y += m_nDarkRows;
    } else {
        const uint32_t b =
            (t == 11 || t == 20 || t == 29 || (t == 9 && (sv == 0 || sv == 3)) || (t == 18 && sv <= 2)) ? 16 : 32;
        x = AlignNear(x, b);
        // The width never drops below one group, so a zero width comes out as b. A caller that
        // must recognise an empty window has to test it before this call.
        w = std::max(AlignNear(w, b), b);
    }
    // Rows go in pairs: row 101 becomes 100, and a height of 1 becomes 0.
    y &= ~1u;
    h &= ~1u;
}

// Only the on/off state is compared with the one last written, so repeated calls cost no port
// access. Cameras without these registers return 0 as well.
int CKvnCamera::CameraWriteAERegisters()
{
    _CAMERA_SETTINGS* a = Active();
    if (!IsNewerType(Type()) || !NewDesign() || Cfw2Version() <= 123)
        return 0;
    if (static_cast<int32_t>(a->AeEnable) == m_nLastAeEnable)
        return 0;
    if (!m_pPort)
        return ZR_ERROR_HARDWARE;
    // A failed write does not stop the sequence; it is remembered and turns the final result into
    // an error.
    bool failed = false;
    auto wr = [&](uint32_t reg, uint32_t v) {
        if (m_pPort->WriteRegister(reg, v) != 0) {
            failed = true;
            CWTrace::Trace(m_EnumItem.CameraID, 0, "CameraWriteAERegisters: register %u write failed", reg);
        }
    };
    if (a->AeEnable == 0) {
        wr(960, 18);
    } else {
        CheckAEParameters(a);
        uint32_t x = a->AeRoiX, y = a->AeRoiY, w = a->AeRoiWidth, h = a->AeRoiHeight;
        CorrectMTAEWindow(x, y, w, h);
        wr(964, WindowStartWord(x, y));
        // Last row times 4096 plus last column. With x 64, y 100, width 128 and height 200 this is
        // 298 * 4096 + 191 = 1220799.
        wr(968, static_cast<uint32_t>(uint64_t{SatSub(y + h, 2)} * 4096 + SatSub(x + w, 1)));
        // The window area in units of 16 pixels: 128 by 200 gives 1600.
        wr(972, static_cast<uint32_t>((uint64_t{w} * h) >> 4));
        wr(976, AeTargetBand(a->AeReference));
        const uint32_t clk = ClockHz(), div = StepClocks();
        const uint32_t lo = std::max<uint32_t>(a->ExpLimitLo, 2000);
        uint32_t hi = a->ExpLimitHi;
        // An upper limit not above the lower one counts as unset and is replaced by the longest
        // exposure the settings permit, or by 0 if none can be computed.
        if (a->ExpLimitHi <= a->ExpLimitLo) {
            const int mx = ComputeMaxExposure(a);
            hi = mx > 0 ? static_cast<uint32_t>(mx) : 0;
        }
        const uint32_t sLo = NS2Steps(clk, div, lo);
        wr(980, sLo);
        uint32_t P = 0, E = 0;
        CameraGetRealPeriodAndExposure(P, E);
        const uint32_t sHi = NS2Steps(clk, div, hi);
        // The longest exposure has to stay below the frame period. With P 10000, sLo 20 and sHi
        // 12000, the register gets 9980.
        wr(984, sHi < P ? sHi : SatSub(P, sLo));
        const uint32_t t = Type(), sv = SubModel();
        if (((t == 18 || t == 27) && sv <= 2) || (t == 9 && (sv == 0 || sv == 3))) {
            const uint64_t rows = m_CameraFile.ExtraRows +
                                  (uint64_t{a->Binning + 1u} * a->RoiHeight) / (uint64_t{a->Plus} + 1);
            const uint32_t ro = ComputeReadOutSteps(static_cast<uint32_t>(std::min<uint64_t>(rows, 0xFFFFFFFFu)),
                                                    m_CameraFile.RowClocks, div);
            // The exposure that still fits beside the read-out in one period. The two DAC words
            // that follow are entries 2 and DacCount of the gain's set, the same pair
            // CameraCheckDACsKa chooses between for non-overlapping and overlapping exposure.
            wr(988, std::max(SatSub(P, ro), m_CameraFile.MinExposureSteps));
            const uint32_t* set = a->Gain == 1 ? a->DacSet1 : a->Gain == 2 ? a->DacSet2 : a->Gain == 3 ? a->DacSet3
                                                                                                         : a->DacSet0;
            const uint32_t n = m_CameraFile.DacCount;
            wr(992, set[2]);
            wr(996, n < 20 ? set[n] : 0);
            wr(1000, 8);
        }
        // Written last, so that window, target and limits are in place before the control loop is
        // switched on.
        wr(960, AeSpeedCode(a->AeSpeed) | 1);
    }
    if (failed)
        return ZR_ERROR_HARDWARE; // not remembered: the next write repeats the registers
    m_nLastAeEnable = static_cast<int32_t>(a->AeEnable);
    return 0;
}

// Each pass writes the control word plain and then with bit 0, and reads the result register. A
// zero result gets one more pass; after that the trigger is armed with bit 1 regardless. The
// return value reflects the control writes alone.
int CKvnCamera::SetMTConfigurationAndStart(_CAMERA_SETTINGS* s)
{
    if (!m_pPort)
        return ZR_ERROR_HARDWARE;
    const uint32_t v = MtControlWord(s->MtCfg, s->MtThreshold);
    const bool newFw = CfwVersion() > 96;
    const uint32_t c = newFw ? 928 : 768, r = newFw ? 940 : 780;
    bool failed = false;
    auto wr = [&](uint32_t value) {
        if (m_pPort->WriteRegister(c, value) != 0)
            failed = true;
    };
    uint32_t result = 0;
    for (int pass = 0; pass < 2; ++pass) {
        wr(v);
        OS_ThreadSleep(10);
        wr(v | 1);
        OS_ThreadSleep(10);
        result = 0;
        // A failed read counts as zero and so leads to the second pass, not to an error.
        if (m_pPort->ReadRegister(r, &result) != 0) {
            CWTrace::Trace(m_EnumItem.CameraID, 0, "SetMTConfigurationAndStart: result register read failed");
            result = 0;
        }
        if (result != 0)
            break;
    }
    wr(v | 2);
    if (failed)
        CWTrace::Trace(m_EnumItem.CameraID, 0, "SetMTConfigurationAndStart: control register write failed");
    return failed ? int(ZR_ERROR_HARDWARE) : 0;
}

// Zero is also the answer when nothing could be measured, so callers cannot tell it from a black
// window. The window is mapped in local copies, leaving the settings as they are.
uint32_t CKvnCamera::CalculateAECurrentLuma()
{
    if (!NewDesign() || Cfw2Version() <= 118 || !m_pPort)
        return 0;
    const _CAMERA_SETTINGS* a = Active();
    uint32_t x = a->AeRoiX, y = a->AeRoiY, w = a->AeRoiWidth, h = a->AeRoiHeight;
    // An empty window has no brightness (the alignment would otherwise widen it).
    if (w == 0 || h == 0)
        return 0;
    CorrectMTAEWindow(x, y, w, h);
    // Tested again because making the height even can turn 1 into 0, which would then be a
    // divisor.
    if (w == 0 || h == 0)
        return 0;
    uint32_t wait = 0;
    // The lock call can succeed and still report wait status 3; both cases mean the port was not
    // obtained.
    if (m_pPort->Lock(10000, &wait) != 0 || wait == 3) {
        CWTrace::Trace(m_EnumItem.CameraID, 0, "CalculateAECurrentLuma: port busy");
        return 0;
    }
    uint64_t result = 0;
    bool readOk = true;
    if (CfwVersion() < 134) {
        // Control is at b - 4, the window at b and b + 4, the sum at b + 8. Control and sum are
        // the registers SetMTConfigurationAndStart uses, so the two functions share them.
        const uint32_t b = CfwVersion() > 96 ? 932 : 772;
        m_pPort->WriteRegister(b - 4, 0);
        OS_ThreadSleep(100);
        m_pPort->WriteRegister(b, WindowStartWord(x, y));
        m_pPort->WriteRegister(b + 4, CfwVersion() > 96 ? WindowSizeWordNew(w, h, 0) : WindowEndWordOld(x, y, w, h));
        uint32_t sum = 0;
        for (int pass = 0; pass < 2 && sum == 0; ++pass) {
            m_pPort->WriteRegister(b - 4, 0x8000);
            OS_ThreadSleep(10);
            m_pPort->WriteRegister(b - 4, 0x8001);
            OS_ThreadSleep(10);
            if (m_pPort->ReadRegister(b + 8, &sum) != 0) {
                readOk = false;
                sum = 0;
            }
        }
        uint64_t s64 = sum;
        // Firmware below 103 delivers the sum divided by 64; the shift brings it to the scale of
        // the later ones.
        if (CfwVersion() < 103)
            s64 <<= 6;
        // The sum is in units of 16. A sum of 800000 over 128 by 200 pixels gives 12800000 / 25600
        // = 500.
        result = s64 * 16 / (uint64_t{w} * h);
    } else {
        uint32_t v = 0;
        if (m_pPort->ReadRegister(1012, &v) != 0) {
            readOk = false;
            v = 0;
        }
        result = v;
    }
    m_pPort->Unlock();
    if (!readOk)
        CWTrace::Trace(m_EnumItem.CameraID, 0, "CalculateAECurrentLuma: brightness read failed");
    return result > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(result);
}

uint32_t CKvnCamera::ReadAECurrentExposure()
{
    if (!IsNewerType(Type()) || !NewDesign() || Cfw2Version() <= 123 || Active()->AeEnable == 0)
        return 0;
    const uint64_t e = Steps2NS(ClockHz(), StepClocks(), m_nLastFrameExpSteps);
    // Rounds to the nearest microsecond: 1234567 ns becomes 1235000. The clamp then keeps the
    // result between 1000 and 4294967000, the largest multiple of 1000 that fits 32 bits.
    const uint64_t r = (e + 500) - (e + 500) % 1000;
    return static_cast<uint32_t>(std::clamp<uint64_t>(r, 1000, 0xFFFFFFFFu / 1000 * 1000));
}
