// Frame sizes and capacities of the camera object: the sensor area really read for a
// region, the output magnification, the bytes of one frame in camera memory and as
// stored data, the full-sensor frame of the newest types, the live buffer, the frames
// that fit into camera memory and onto the camera disk, the period at which recording to
// the disk keeps up, and the crop of the camera's own JPEG frames.
//
// Sizes are formed in 64 bits and returned held at 0xFFFFFFFF; quotients whose divisor can
// be 0 in an unvalidated block (frame size, period, memory unit) give 0 or their bound.
#include <algorithm>
#include <cstring>

#include "CamModels.h"
#include "Geometry.h"
#include "PeriodCalc.h"
#include "Rates.h"
#include "WPort.h"
#include "WTrace.h"
#include "ZrCamera.h"

namespace {

using u64 = uint64_t;

// Rounds up to a multiple of unit and also works for units that are not powers of two, such as
// 1280; Up(1300, 512) gives 1536. A unit of 0 returns n unchanged instead of dividing by zero.
u64 Up(u64 n, u64 unit) { return unit ? (n + unit - 1) / unit * unit : n; }
// Bytes of x by y pixels packed at 10 bits, with a partial last byte counted whole: 3 pixels are
// 30 bits, so 4 bytes.
u64 P10(u64 x, u64 y) { return (x * y * 10 + 7) >> 3; }
// Saturates instead of truncating: 0x100000000 cast directly would become 0 and look like an empty
// frame.
uint32_t Hold(u64 v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// Depths whose raw pixels take 5/4 byte. 27 and 30 are three times 9 and 10, so a colour depth
// counts like its single channel.
bool Depth54(uint32_t d) { return d == 9 || d == 10 || d == 27 || d == 30; }
bool Depth32(uint32_t d) { return d == 11 || d == 12 || d == 33 || d == 36; }

// Ka class with a predefined index: type 9 SV 3, or HD_ROI 2.
bool KaIndexed(uint32_t t, uint32_t sv, const _CAMERA_SETTINGS* s) { return (t == 9 && sv == 3) || s->HdRoi == 2; }

// Ke/Kf: the guard columns and rows (dx, dy) a w x h image takes in its window and the image's
// offsets in it (hw, hh), of a free region or of a predefined one.
void HdDelta(ModelClass cls, const _CAMERA_SETTINGS* s, uint32_t w, uint32_t h, uint32_t& dx, uint32_t& dy,
             uint16_t& hw, uint16_t& hh)
{
    // Everything that is not Ke gets the Kf family, so callers must pass only these two classes.
    const HdFamily& f = cls == ModelClass::Ke ? g_KeFamily : g_KfFamily;
    // A free region's guard depends on w and h. A predefined one is looked up by HdRoi and HdZoom
    // alone, and w and h are ignored.
    if (s->FreeRoi)
        HdResizedToResizedDelta(f, s->HdRoi, w, h, dx, dy, hw, hh);
    else
        HdIndexToResizedDelta(f, s->HdRoi, s->HdZoom, dx, dy, hw, hh);
}

} // namespace

uint32_t CKvnCamera::MemoryUnit() const
{
    // Copied bytewise because offset 96 of a byte block need not be aligned for a 32-bit read. The
    // value can be 0, so each user here supplies a fallback unit.
    uint32_t v;
    std::memcpy(&v, m_abFwInfo + 96, 4);
    return v;
}

// ---------------------------------------------------------------------------
// Real dimensions and magnification
// ---------------------------------------------------------------------------

void CKvnCamera::ComputeRealDimensions(_CAMERA_SETTINGS* s, uint32_t& width, uint32_t& height)
{
    const uint32_t t = Type(), sv = SubModel();
    const bool cal = CalibrationMode();
    // Binning and Plus are stored one below their factor: Binning 1 multiplies both sides by 2,
    // and Plus 1 divides the rows by 2.
    const u64 B = u64{s->Binning} + 1, P1 = u64{s->Plus} + 1;
    // The region in unbinned sensor pixels; RoiWidth 640 with Binning 1 gives X = 1280. The class
    // mappings below start from these values.
    const uint32_t X = Hold(B * s->RoiWidth), Y = Hold(B * s->RoiHeight);
    const ModelClass cls = TimingClass(t, sv);
    const ClassMapInputs mi{cls, NewDesign(), cal, s->HdRoi, s->HdZoom, s->FreeRoi};
    u64 rw = X, rh = Y;
    uint32_t mw = X, mh = Y;
    switch (cls) {
    case ModelClass::Kb:
        // The dark rows are added before the division, so they are shared between the Plus parts:
        // 1024 rows plus 8 dark rows with Plus 1 give 516.
        rw = u64{X} + m_nDarkCols;
        rh = (u64{Y} + m_nDarkRows) / P1;
        break;
    case ModelClass::Pc:
        // HdRoi 0 and 1 keep the unbinned region already in mw and mh; only higher indexes replace
        // it.
        if (s->HdRoi > 1 && !cal)
            PcIndexToRealSize(s->HdRoi, mw, mh);
        rw = u64{mw} + m_nDarkCols;
        rh = mh / P1;
        break;
    case ModelClass::Uc:
    case ModelClass::Ue:
        if (!cal)
            ClassMappedSize(mi, X, Y, mw, mh);
        rw = u64{mw} + m_nDarkCols;
        rh = mh / P1;
        break;
    case ModelClass::Ka:
        // An indexed region takes its size from the table, without dark columns and without the
        // Plus division. Otherwise the width stays X and only the rows are divided.
        if (KaIndexed(t, sv, s) && !cal) {
            KaIndexToRealSize(s->HdRoi, mw, mh);
            rw = mw;
            rh = mh;
        } else {
            rh = Y / P1;
        }
        break;
    case ModelClass::Kh:
        if (!cal)
            ClassMappedSize(mi, X, Y, mw, mh);
        rw = u64{mw} + m_nDarkCols;
        rh = (u64{m_nDarkRows} + mh) / P1;
        break;
    case ModelClass::Kd:
        KdResizedToRealSize(NewDesign(), cal, X, Y, mw, mh);
        rw = mw;
        rh = mh;
        break;
    case ModelClass::KaS:
    case ModelClass::Ke:
    case ModelClass::Kf:
        if (!cal)
            ClassMappedSize(mi, X, Y, mw, mh);
        rw = u64{mw} + m_nDarkCols;
        rh = u64{mh} + m_nDarkRows;
        break;
    default: rh = Y / P1; break;
    }
    // Dark columns were added in 64 bits, so the sum may pass 32 bits even though X was already
    // held.
    width = Hold(rw);
    height = Hold(rh);
}

uint32_t CKvnCamera::ComputeMagnificationFactor(_CAMERA_SETTINGS* s)
{
    const uint32_t t = Type(), sv = SubModel();
    // Results are in ten-thousandths, so 10000 means 1:1. Calibration mode bypasses the region
    // mapping, which is why mi below can pass 0 for it.
    if (CalibrationMode())
        return 10000;
    const ModelClass cls = TimingClass(t, sv);
    bool mapped = false;
    switch (cls) {
    case ModelClass::KaS:
    case ModelClass::Ke:
    case ModelClass::Kf:
    case ModelClass::Ue:
    case ModelClass::Uc:
    case ModelClass::Kh: mapped = true; break;
    case ModelClass::Ka: mapped = KaIndexed(t, sv, s); break;
    case ModelClass::Pc: mapped = s->HdRoi > 1; break;
    default: break;
    }
    if (!mapped)
        return 10000;
    const ClassMapInputs mi{cls, NewDesign(), 0, s->HdRoi, s->HdZoom, s->FreeRoi};
    uint32_t rw = 0, rh = 0;
    ClassMappedSize(mi, s->RoiWidth, s->RoiHeight, rw, rh);
    // A mapping that yields no width would otherwise be a division by zero; it counts as 1:1.
    if (rw == 0)
        return 10000;
    // Only the width decides the factor: a 1280 wide region read from 2560 real columns gives
    // 5000. Binning is left out of the mapped input as well as of the numerator.
    return Hold(u64{s->RoiWidth} * 10000 / rw);
}

// ---------------------------------------------------------------------------
// Frame size in camera memory
// ---------------------------------------------------------------------------

uint32_t CKvnCamera::ComputeFrameSize(_CAMERA_SETTINGS* s, int fullSensor)
{
    const uint32_t t = Type(), sv = SubModel();
    const bool nd = NewDesign(), cal = CalibrationMode();
    const u64 B = u64{s->Binning} + 1;
    const u64 dc = m_nDarkCols, dr = m_nDarkRows, sw = SensorWidth();
    // A non-zero fullSensor takes the whole sensor and ignores region and Binning, but the depth,
    // HdRoi and ExpMode of s still affect the result.
    uint32_t X = fullSensor ? SensorWidth() : Hold(B * s->RoiWidth);
    uint32_t Y = fullSensor ? SensorHeight() : Hold(B * s->RoiHeight);
    const ModelClass cls = TimingClass(t, sv);
    const ClassMapInputs mi{cls, nd, cal, s->HdRoi, s->HdZoom, s->FreeRoi};
    const bool bigUnit = t == 9 || t == 10 || t == 11 || t == 21 || t == 22 || t == 24 || t == 26;
    // The camera's own unit wins; 2048 or 1280 is used only when it reports 0, so a frame is still
    // padded to whole blocks.
    const u64 U = MemoryUnit() ? MemoryUnit() : (bigUnit ? 2048 : 1280);
    // Overwrites X and Y in place, so dark columns and rows must be added after the call. Passing
    // true leaves the region unmapped in calibration mode.
    auto map = [&](bool skipInCal) {
        if (!(skipInCal && cal))
            ClassMappedSize(mi, X, Y, X, Y);
    };
    u64 r = 0;

    if (nd && LinkType() >= ZR_LINK_RAW) {
        // A RAW recording of a new-design camera: mappings apply in calibration mode too,
        // except the Pc index mapping.
        if (t == 21) {
            uint32_t w = 0, h = 0;
            KdResizedToRealSize(nd, 0, X, Y, w, h);
            X = w;
            Y = h;
        }
        u64 x = X, y = Y;
        switch (cls) {
        case ModelClass::Pc:
            // An indexed region gets the dark columns only, while any other Pc region gets dark
            // rows too.
            if (s->HdRoi > 1 && !cal) {
                PcIndexToRealSize(s->HdRoi, X, Y);
                x = u64{X} + dc;
                y = Y;
            } else {
                x = u64{X} + dc, y = u64{Y} + dr;
            }
            break;
        case ModelClass::Uc:
        case ModelClass::Ue:
            map(false);
            x = u64{X} + dc;
            y = Y;
            break;
        case ModelClass::Ka:
            if (KaIndexed(t, sv, s)) {
                KaIndexToRealSize(s->HdRoi, X, Y);
                x = X, y = Y;
            } else {
                x = u64{X} + dc, y = u64{Y} + dr;
            }
            break;
        case ModelClass::KaS:
        case ModelClass::Ke:
        case ModelClass::Kf:
        case ModelClass::Kh:
            map(false);
            x = u64{X} + dc;
            y = u64{Y} + dr;
            break;
        default:
            x = u64{X} + dc;
            y = u64{Y} + dr;
            break;
        }
        const uint32_t d = s->PixDepth;
        // Multiplying before dividing keeps the fraction: 1024 pixels take 1280 bytes at 5/4 and
        // 1536 at 3/2. All other depths count one byte per pixel.
        const u64 n = Depth54(d) ? x * y * 5 / 4 : Depth32(d) ? x * y * 3 / 2 : x * y;
        // Recordings are padded to 4096 bytes, or to 512 when FwVersion is 0.
        // ComputeFrameSourceSize applies the same two units to raw data, so keep them in step.
        r = Up(n, m_EnumItem.FwVersion ? 4096 : 512);
    } else if (IsTextProtocolType(t)) {
        r = u64{X} * Y;
    } else if (bigUnit || (nd && ((t >= 18 && t <= 20) || t == 23 || t == 25 || (t >= 27 && t <= 32)))) {
        switch (cls) {
        case ModelClass::Pc:
            // The index lookup replaces X and Y before the dark columns are added, because the
            // table size takes the place of the region only.
            if (s->HdRoi > 1 && !cal)
                PcIndexToRealSize(s->HdRoi, X, Y);
            r = Up(P10(u64{X} + dc, Y), U);
            break;
        case ModelClass::Uc:
            map(true);
            r = Up(P10(u64{X} + dc, Y), U);
            break;
        case ModelClass::Kb:
            if (nd) {
                u64 x = X, n;
                // With capability bit 9 the extra columns are fixed and m_nDarkCols is not used:
                // 40 at full sensor width, 64 for a narrower region.
                if (m_EnumItem.MiscCaps & (1u << 9)) {
                    x += X == sw ? 40 : 64;
                    n = x * (u64{Y} + dr);
                } else {
                    // A 1016 wide region is counted as 1024 columns here. The test must come
                    // before dc is added, or the width would no longer match.
                    if (Super1024() && !cal && x == 1016)
                        x = 1024;
                    n = (u64{Y} + dr) * (x + dc);
                }
                r = Up((n * 10 + 7) >> 3, U);
            } else if (VendorOption() < 2) {
                // Below option 2 a line has the region's width; from 2 on, each line spans the
                // whole sensor and the dark rows count too. Both take one byte per pixel.
                r = Up((u64{X} + dc) * Y, U);
            } else {
                r = Up((u64{Y} + dr) * (dc + sw), U);
            }
            break;
        case ModelClass::Ka:
            // CFW below 67 sizes the frame by the requested depth. Depths above 16 are divided by
            // 3, so 24 counts as 8 bits per pixel.
            if ((t == 9 && sv == 0 && CfwVersion() < 67)) {
                const uint32_t d = s->PixDepth <= 16 ? s->PixDepth : s->PixDepth / 3;
                r = Up((u64{X} * Y * d + 7) >> 3, 512);
            } else {
                if (KaIndexed(t, sv, s) && !cal)
                    KaIndexToRealSize(s->HdRoi, X, Y);
                const u64 n = P10(X, Y);
                // Only new-design cameras pad to the reported unit; old ones keep 512 whatever
                // MemoryUnit says.
                r = nd ? Up(n, U) : Up(n, 512);
            }
            break;
        case ModelClass::KaS:
        case ModelClass::Ke:
        case ModelClass::Kf:
        case ModelClass::Kh:
            map(true);
            r = Up(P10(u64{X} + dc, u64{Y} + dr), U);
            break;
        case ModelClass::Kd: {
            uint32_t w = 0, h = 0;
            KdResizedToRealSize(nd, cal, X, Y, w, h);
            r = Up((u64{w} * h * B * B * 12 + 7) >> 3, 2048);
            break;
        }
        case ModelClass::Ue:
            map(true);
            r = Up(P10(u64{X} + dc, Y), U);
            break;
        default: {
            const uint32_t d = s->PixDepth <= 16 ? s->PixDepth : s->PixDepth / 3;
            r = Up((u64{X} * Y * d + 7) >> 3, 512);
            break;
        }
        }
    } else if ((t >= 18 && t <= 20) || t == 23 || t == 25) {
        // Old-design P family: compressed data in 1280-byte blocks.
        const u64 o = t == 19 ? P10(dc + sw, u64{Y} + dr) : P10(u64{X} + dc, Y) * s->CmpRatio / 100;
        // From CFW 73 on, each 1280-byte block carries only 1240 (type 19) or 1260 payload bytes.
        // 10000 bytes on type 18 need 8 blocks, so 10240 bytes. The mask keeps the block count to
        // 22 bits.
        if (CfwVersion() < 73) {
            r = Up(o, U);
        } else {
            const u64 payload = t == 19 ? 1240 : 1260;
            r = (((o + payload - 1) / payload) & 0x3FFFFF) * 1280;
        }
    } else {
        // Remaining types store whole sensor lines at one byte per pixel, so the region's width
        // does not reduce the size, and no padding is added.
        r = u64{Y} * (dc + sw);
    }
    // Doubled after the padding, so each half keeps its own: 600 bytes in 512-byte units give
    // 2048, not the 1536 that padding 1200 would give.
    if (s->ExpMode == 3)
        r *= 2;
    return Hold(r);
}

// ---------------------------------------------------------------------------
// Frame data as stored
// ---------------------------------------------------------------------------

uint32_t CKvnCamera::ComputeFrameSourceSize(_CAMERA_SETTINGS* s)
{
    const uint32_t t = Type(), sv = SubModel();
    const bool nd = NewDesign(), cal = CalibrationMode();
    const u64 B = u64{s->Binning} + 1;
    const u64 dc = m_nDarkCols, dr = m_nDarkRows, sw = SensorWidth();
    uint32_t X = Hold(B * s->RoiWidth), Y = Hold(B * s->RoiHeight);
    // Pixel count of the unbinned region without dark columns or rows, used by the cases that
    // neither map the region nor add a border.
    const u64 N = u64{s->RoiWidth} * s->RoiHeight * B * B;
    const ModelClass cls = TimingClass(t, sv);
    const ClassMapInputs mi{cls, nd, cal, s->HdRoi, s->HdZoom, s->FreeRoi};
    const bool raw = LinkType() >= ZR_LINK_RAW;
    // A RAW recording's frames keep the depth they were stored with, whatever output is asked.
    const uint32_t d = raw && m_bRecFormatKnown ? m_nRecPixDepth : s->PixDepth;

    if (nd && raw) {
        u64 n = N;
        switch (cls) {
        case ModelClass::Pc:
            if (s->HdRoi >= 2)
                PcIndexToRealSize(s->HdRoi, X, Y);
            n = (u64{X} + dc) * Y;
            break;
        case ModelClass::Uc:
        case ModelClass::Ue:
            ClassMappedSize(mi, X, Y, X, Y);
            n = (u64{X} + dc) * Y;
            break;
        case ModelClass::Ka:
            if (KaIndexed(t, sv, s)) {
                KaIndexToRealSize(s->HdRoi, X, Y);
                n = u64{X} * Y;
            }
            break;
        case ModelClass::Ke:
        case ModelClass::Kf: {
            // Here the window is the image plus its guard columns and rows, and dc and dr are not
            // added. Ke with FwVersion 0 or 1 instead uses the indexed real size plus dark columns
            // and rows.
            if (cls == ModelClass::Kf || m_EnumItem.FwVersion > 1) {
                uint32_t dx = 0, dy = 0;
                uint16_t hw = 0, hh = 0;
                HdDelta(cls, s, X, Y, dx, dy, hw, hh);
                n = (u64{X} + dx) * (u64{Y} + dy);
            } else {
                KeIndexToRealSize(s->HdRoi, s->HdZoom, X, Y);
                n = (u64{X} + dc) * (u64{Y} + dr);
            }
            break;
        }
        case ModelClass::Kb:
            if (Super1024() && X == 1016)
                X = 1024;
            n = (u64{X} + dc) * (u64{Y} + dr);
            break;
        case ModelClass::KaS:
        case ModelClass::Kh:
            ClassMappedSize(mi, X, Y, X, Y);
            n = (u64{X} + dc) * (u64{Y} + dr);
            break;
        case ModelClass::Kd:
            KdResizedToRealSize(1, 0, X, Y, X, Y);
            n = u64{X} * Y;
            break;
        default: break;
        }
        u64 bytes;
        // The order of these tests matters: type 21 at depths other than 8 and 24 takes 3/2 before
        // capability bit 9 is looked at, and that bit then forces 5/4 whatever the depth.
        if (t == 21 && d != 8 && d != 24)
            bytes = n * 3 / 2;
        else if ((m_EnumItem.MiscCaps & (1u << 9)) || Depth54(d))
            bytes = n * 5 / 4;
        else if (Depth32(d))
            bytes = n * 3 / 2;
        else
            bytes = n;
        // 1000000 pixels at 5/4 are 1250000 bytes, padded to 306 units of 4096, which is 1253376.
        return Hold(Up(bytes, m_EnumItem.FwVersion ? 4096 : 512));
    }

    u64 r;
    if (IsTextProtocolType(t)) {
        r = N;
    } else {
        switch (cls) {
        case ModelClass::Pc:
            // Dark columns count for an indexed region or a non-zero VendorOption; otherwise the
            // plain pixel count N is packed at 10 bits.
            if (s->HdRoi > 1 && !cal) {
                PcIndexToRealSize(s->HdRoi, X, Y);
                r = P10(u64{X} + dc, Y);
            } else if (VendorOption()) {
                r = P10(u64{X} + dc, Y);
            } else {
                r = (N * 10 + 7) >> 3;
            }
            break;
        case ModelClass::Kd: {
            uint32_t rw = 0, rh = 0;
            // Takes the binned region, not X and Y, because B * B is multiplied in on the next
            // line and would otherwise count twice.
            KdResizedToRealSize(nd, cal, s->RoiWidth, s->RoiHeight, rw, rh);
            r = (u64{rh} * B * B * rw * 12 + 7) >> 3;
            break;
        }
        case ModelClass::Uc:
        case ModelClass::Ue:
            if (!cal)
                ClassMappedSize(mi, X, Y, X, Y);
            r = P10(u64{X} + dc, Y);
            break;
        case ModelClass::Ka:
            if (t == 9 && sv == 3) {
                if (!cal)
                    KaIndexToRealSize(s->HdRoi, X, Y);
                r = P10(X, Y);
            } else if (t == 9 && CfwVersion() < 67) {
                // Depths 9 to 23 are packed at their own width and depths from 25 at a third of
                // it, so 12 and 36 both take 1.5 bytes per pixel. Depth 24 and those up to 8 take
                // one byte.
                r = d >= 9 && d <= 23 ? (N * d + 7) >> 3 : d >= 25 ? (N * (d / 3) + 7) >> 3 : N;
            } else {
                u64 n = N;
                if (s->HdRoi == 2 && !cal) {
                    KaIndexToRealSize(s->HdRoi, X, Y);
                    n = u64{X} * Y;
                }
                r = (n * 10 + 7) >> 3;
            }
            break;
        case ModelClass::Kb: {
            const u64 rows = u64{Y} + dr;
            u64 cols = u64{X} + dc;
            if (!nd) {
                r = VendorOption() < 2 ? rows * cols : rows * (dc + sw);
            } else {
                if (Super1024() && !cal && s->RoiWidth == 1016)
                    cols = dc + 1024;
                r = (cols * rows * 5) >> 2;
            }
            break;
        }
        case ModelClass::Kh:
        case ModelClass::KaS:
        case ModelClass::Ke:
        case ModelClass::Kf:
            if (raw && !cal && (cls == ModelClass::Kf || (cls == ModelClass::Ke && m_EnumItem.FwVersion > 1))) {
                // A recording holds the window the reader reads: the dark columns, then the
                // image with its guard columns and rows (the resized deltas).
                uint32_t dx = 0, dy = 0;
                uint16_t hw = 0, hh = 0;
                HdDelta(cls, s, X, Y, dx, dy, hw, hh);
                r = ((u64{Y} + dy) * (dc + X + dx) * 5) >> 2;
                break;
            }
            // Without the recording window the mapped size replaces X and Y first, then the dark
            // border is added and the pixels counted at 10 bits.
            if (!cal)
                ClassMappedSize(mi, X, Y, X, Y);
            r = ((dr + Y) * (dc + X) * 5) >> 2;
            break;
        default:
            r = d >= 9 && d <= 23 ? (N * d + 7) >> 3 : d >= 25 ? (N * (d / 3) + 7) >> 3 : N;
            break;
        }
    }
    if (raw) {
        // RAW recording of an old-design camera: each Plus half is stored rounded.
        if (s->Plus)
            r /= 2;
        // Rounding one half at a time changes the total: 10000 bytes with Plus and a 4096 unit
        // become 2 x 8192 = 16384, where rounding the whole would give 12288.
        r = Up(r, m_EnumItem.FwVersion ? 4096 : 512);
        if (s->Plus)
            r *= 2;
    }
    return Hold(r);
}

// ---------------------------------------------------------------------------
// Full-sensor frame, live buffer, capacities
// ---------------------------------------------------------------------------

uint32_t CKvnCamera::ComputeSensorFrameSize()
{
    u64 rows, bits;
    switch (Type()) {
    // Rows and bits per row are fixed for these types, independent of region and settings. For
    // type 28, 1024 x 10560 bits are 1351680 bytes, exactly 330 units of 4096.
    case 28:
    case 32: rows = 1024, bits = 10560; break;
    case 29: rows = 1728, bits = 23680; break;
    case 30: rows = 1608, bits = 25920; break;
    case 31: rows = 864, bits = 13120; break;
    default:
        // Types without their own row format (type 27): the same rule over the camera's
        // own sensor, (columns + 32) x 10 bits per row.
        rows = SensorHeight();
        bits = (u64{SensorWidth()} + 32) * 10;
        break;
    }
    const u64 bytes = ((rows * bits) | 7) / 8;
    return Hold(Up(bytes, MemoryUnit() ? MemoryUnit() : 4096));
}

uint32_t CKvnCamera::ComputeLiveBufSize()
{
    const uint32_t t = Type();
    // A recording, a text protocol camera and types 6 to 8 reserve nothing, so
    // ComputeMaxDiskFrames then counts the entire memory.
    if ((t >= 6 && t <= 8) || IsTextProtocolType(t) || LinkType() >= ZR_LINK_RAW)
        return 0;
    if (t == 1)
        return Hold(4 * u64{ComputeFrameSize(Active(), 1)});
    // The buffer is a number of full-sensor frames, so changing the region does not resize it,
    // though the active depth or ExpMode can.
    if ((t >= 9 && t <= 11) || (t >= 18 && t <= 26))
        return Hold(12 * u64{ComputeFrameSize(Active(), 1)});
    if (t >= 27 && t <= 32) {
        const u64 f = ComputeSensorFrameSize();
        if (CfwVersion() < 154)
            return Hold(12 * f);
        // From CFW 154 on, 18 frames are reserved instead of 12 and the total is rounded up to
        // 16384; the mask works because that is a power of two.
        return Hold((18 * f + 16383) & ~u64{16383});
    }
    return Hold(2 * u64{ComputeFrameSize(Active(), 1)});
}

uint32_t CKvnCamera::ComputeFrameCapacity(_CAMERA_SETTINGS* s)
{
    // These cameras report their capacity through port parameter 41, so no frame size is computed.
    // A missing port or a failed read gives 0, the same value as no room at all.
    if (IsTextProtocolType(Type())) {
        uint32_t v = 0;
        if (!m_pPort || m_pPort->GetPortParameter(41, &v) != 0) {
            CWTrace::Trace(m_EnumItem.CameraID, 0, "ComputeFrameCapacity: FRAME_CAP read failed");
            return 0;
        }
        return v;
    }
    const uint32_t f = ComputeFrameSize(s, 0);
    // Only whole frames count, and the live buffer is not taken off here, unlike in
    // ComputeMaxDiskFrames.
    return f ? Hold(m_nMemorySize / f) : 0;
}

uint32_t CKvnCamera::ComputeMaxDiskFrames(_CAMERA_SETTINGS* s)
{
    const uint32_t t = Type();
    const u64 F = ComputeFrameSize(s, 0);
    const u64 live = ComputeLiveBufSize();
    // A memory smaller than the live buffer holds no frames for the disk.
    const u64 n = F ? (m_nMemorySize > live ? m_nMemorySize - live : 0) / F : 0;
    // Cut to whole groups of 256, with one more group held back when there are several: 1000
    // frames become 768, then 512; 300 become 256; 200 become 0.
    u64 m = n & ~u64{0xFF};
    if (m > 256)
        m -= 256;
    const u64 r = m_nDiskRate;
    if (t >= 27 && t <= 32 && r != 0) {
        if (F == 0)
            return 0;
        const u64 reserve = 83886080; // 80 MiB kept free on the disk
        // The comparison prevents an unsigned wrap: a disk smaller than the reserve gives room for
        // 0 frames, not a huge number.
        const u64 D = m_nDiskCapacity > reserve ? m_nDiskCapacity - reserve : 0;
        const u64 diskFrames = D / F;
        // PeriodNs wins when set; otherwise the period is converted from clock steps. If both give
        // 0 the data rate is unknown and only disk space limits the count.
        const uint32_t periodNs = s->PeriodNs ? s->PeriodNs : Steps2NS(ClockHz(), StepClocks(), s->PeriodSteps);
        if (periodNs == 0)
            return Hold(diskFrames);
        // Bytes per second produced by recording. F is at most 0xFFFFFFFF, so the product with 1e9
        // still fits 64 bits.
        const u64 rec = F * 1000000000ull / periodNs;
        // When the disk is slower, memory fills with the difference, so m frames of buffer last
        // for m * rec / (rec - r) frames. With m = 512 and a disk at three quarters of rec, that
        // is 2048. The product can pass 64 bits, hence the 128-bit type.
        if (r < rec) {
            const unsigned __int128 k = static_cast<unsigned __int128>(m) * rec / (rec - r);
            if (k > diskFrames)
                return Hold(diskFrames);
            // Narrowing k loses nothing, as it was just compared with the 64-bit diskFrames. The
            // maximum with n matters when the cut to groups left m at 0: memory alone still holds
            // n frames.
            return Hold(std::max<u64>(static_cast<u64>(k), n));
        }
        // The disk keeps up with the recording, so only its free space limits the count.
        return Hold(diskFrames);
    }
    return static_cast<uint32_t>(m_nDiskCapacity & 0xFFFFFFFFu);
}

uint32_t CKvnCamera::ComputeStreamToDiskPeriod(_CAMERA_SETTINGS* s)
{
    const uint32_t t = Type();
    const uint32_t kNoLimit = 100000000;
    // The same types as in the disk calculation above; a disk rate of 0 also means that no period
    // can be derived.
    if (t < 27 || t > 32 || m_nDiskRate == 0)
        return kNoLimit;
    const uint32_t f = ComputeFrameSize(s, 0);
    if (f == 0)
        return kNoLimit;
    const double x = static_cast<double>(m_nDiskRate) / f;
    if (x == 0)
        return kNoLimit;
    // Nanoseconds per frame, rounded to nearest and then cut down to whole microseconds. 1351680
    // bytes at 800000000 bytes per second give 1689600, then 1689000.
    uint64_t p = static_cast<uint64_t>(1e9 / x + 0.5);
    p -= p % 1000;
    // Doubled after the cut, so the result stays a whole number of microseconds. For ExpMode 3 the
    // frame size in f was already doubled by ComputeFrameSize.
    if (s->ExpMode == 1 || s->ExpMode == 3)
        p *= 2;
    return Hold(p);
}

// ---------------------------------------------------------------------------
// JPEG crop
// ---------------------------------------------------------------------------

void CKvnCamera::ComputeJpegSize(_CAMERA_SETTINGS* s, int width, int height)
{
    // With JPEG off, JpegGeometry keeps its previous contents, so read it only when Jpeg is set.
    if (s->Jpeg == 0)
        return;
    const uint32_t t = Type(), sv = SubModel();
    const bool cal = CalibrationMode();
    const uint32_t pct = s->ResizePct, dk = s->NoiseDkCol;
    // Negative sizes become 0 before the cast, which would otherwise turn them into huge unsigned
    // values.
    const uint32_t w = width > 0 ? static_cast<uint32_t>(width) : 0;
    const uint32_t h = height > 0 ? static_cast<uint32_t>(height) : 0;
    uint32_t wOut = w, x = 0, y = 0;
    const ModelClass cls = TimingClass(t, sv);
    switch (cls) {
    case ModelClass::Pc:
        if (s->HdRoi >= 2)
            y = 4;
        break;
    case ModelClass::Uc:
        if (!cal)
            y = 4;
        break;
    case ModelClass::Ke:
    case ModelClass::Kf:
    case ModelClass::KaS:
        if (cal) {
            // A 1016 wide calibration image is cropped as 1024 columns starting at column 0, so
            // wOut differs from the width passed in.
            if (w == 1016) {
                wOut = 1024;
                x = 0;
                y = 8;
            } else {
                x = dk ? 2 : 34;
                y = 8;
            }
        } else if (cls == ModelClass::KaS) {
            uint32_t dx = 0, dy = 0;
            KaSResizedToResizedDelta(w, h, dk, dx, dy);
            ZoomAdjustDelta(pct, w, h, dx, dy);
            // The dark columns must be scaled by pct like dx, since the two are subtracted from
            // each other below.
            const uint32_t c = static_cast<uint32_t>(u64{KaSDarkCols()} * pct / 100);
            y = SatSub(dy, 2);
            // Without dk the dark columns c are skipped whole and the rest of dx is halved: dx 42
            // and c 32 give 37. The mask then makes x even, here 36.
            x = dk ? (dx / 2) & ~1u : (SatSub(dx, c) / 2 + c) & ~1u;
        } else {
            uint32_t dx = 0, dy = 0;
            uint16_t hw = 0, hh = 0;
            HdDelta(cls, s, w, h, dx, dy, hw, hh);
            // The 16-bit offsets are widened so that the zoom step can adjust them in place. The
            // crop starts at these offsets, not at the deltas.
            uint32_t ox = hw, oy = hh;
            ZoomAdjustDeltaAndOffsets(pct, w, h, dx, dy, ox, oy);
            x = ox;
            y = oy;
        }
        break;
    case ModelClass::Kb:
        if (Super1024()) {
            if (!cal) {
                // Upper bound for x: 36 columns at 100 percent, or 4 when dk is set. At 50 percent
                // without dk it is 2 + 16 = 18. A smaller dx wins below.
                uint32_t xx = static_cast<uint32_t>(u64{pct} * 4 / 100 + (dk ? 0 : u64{pct} * 32 / 100));
                uint32_t dx = 0, dy = 0;
                KbResizedToResizedDelta(w, h, dk, dx, dy);
                ZoomAdjustDelta(pct, w, h, dx, dy);
                x = std::min(xx, dx);
                y = dy;
            } else {
                uint32_t a = 0, b = 0, c = 0, d = 0;
                KbRealToRealDelta(w, h, dk, a, b, c, d);
                x = static_cast<uint32_t>(u64{c} * pct / 100);
                y = static_cast<uint32_t>(u64{d} * pct / 100);
                // Must follow the scaling above, because it overrides x for this width; y keeps
                // its scaled value.
                if (w == 1016) {
                    wOut = 1024;
                    x = 0;
                }
            }
        }
        break;
    case ModelClass::Kd:
        if (!cal) {
            // A region that is not predefined has 32 spare columns; after the zoom adjustment half
            // of them lie left of the image. Rows need no offset, so dy is only a placeholder for
            // the call.
            uint32_t dx = KdIsPredefinedROI(w, h) ? 0 : 32, dy = 0;
            ZoomAdjustDelta(pct, w, h, dx, dy);
            x = dx / 2;
        }
        break;
    case ModelClass::Kh:
        if (cal) {
            x = dk ? 0 : 32;
            y = static_cast<uint32_t>(u64{pct} * m_nDarkRows / 100);
        } else {
            uint32_t dx = 0, dy = 0;
            KhResizedToResizedDelta(w, h, dk, dx, dy);
            ZoomAdjustDelta(pct, w, h, dx, dy);
            y = dy;
            // Only dy is used from the deltas; the left edge is the scaled dark column count, or 0
            // when dk is set.
            x = dk ? 0 : static_cast<uint32_t>(u64{KhDarkCols()} * pct / 100);
        }
        break;
    default: break;
    }
    s->JpegGeometry[0] = x;
    s->JpegGeometry[1] = y;
    // Width and height are zoomed only here, so the cases above must leave wOut unzoomed. x and y
    // are stored exactly as the cases set them.
    s->JpegGeometry[2] = ZoomedValue(pct, wOut);
    s->JpegGeometry[3] = ZoomedValue(pct, h);
}
