// Writing a settings block to the camera, and the register writers around it: the clock
// switch of the switchable-clock model, sensor DACs, background gain, filter, resizer and
// IRIG registers, sync-input polarity, the Bayer offset, raw mode, sensor register access
// and the EDR/XDR depth and ratio.
//
// Three camera groups receive a block in three forms: the text-protocol families the
// block itself; the older families a list of 16-bit register items (register << 8 |
// byte); the newer families the block as a wire image with some fields replaced by
// camera-side values for the write, followed by 32-bit register writes.
//
// Every camera transaction of a settings write runs under the port lock. A lock that
// times out fails the write with 11 before anything reaches the camera. Any failed
// block, register or port write makes the write fail with 10; the rest of the sequence
// is still sent so that the camera is left as close to the block as it allows. A RAW
// recording (the virtual camera) has no registers; there only the block write counts.
#include <algorithm>
#include <cstring>
#include <vector>

#include "CamModels.h"
#include "Geometry.h"
#include "PeriodCalc.h"
#include "Rates.h"
#include "WPort.h"
#include "WTrace.h"
#include "libzros.h"
#include "ZrCamera.h"

namespace {

using u64 = uint64_t;

// Saturates instead of wrapping: a product such as 3 * 0x60000000 becomes 0xFFFFFFFF, not a small
// size that would pass for a real one.
uint32_t Hold(u64 v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// Groups the models that share one DAC count, one background-gain word and one read-out formula.
// The sub-model counts only for types 9, 18 and 27. Type 31 belongs to the group for the read-out
// formula alone; the DAC and gain code exclude it and treat it together with types 26 and 30.
bool HalfRowGroup(uint32_t t, uint32_t sv)
{
    return t == 10 || t == 19 || t == 28 || (t == 9 && (sv == 1 || sv == 2)) || ((t == 18 || t == 27) && sv >= 3) ||
           (t >= 22 && t <= 25) || t == 31 || t == 32;
}

// The port lock for one camera transaction: false when it was not taken (time-out).
bool TakeLock(CKvnCamera& c)
{
    uint32_t wait = 0;
    const uint32_t r = c.m_pPort->Lock(10000, &wait);
    // A wait result of 3 counts as not taken even when Lock itself returned 0. After a true result
    // the caller owns the lock and has to release it on every way out.
    if (r != 0 || wait == 3) {
        CWTrace::Trace(c.m_EnumItem.CameraID, 0, "CameraWriteSettings: port lock not taken (%u, %u)", r, wait);
        return false;
    }
    return true;
}

// The older families' control path: the items go out with PoWriteData. 1 on success.
int WriteItems(CKvnCamera& c, const void* data, uint32_t bytes)
{
    // The result is 1 for success and 0 for failure, the reverse of the class methods, which
    // return 0 for success. Callers test it with ! or turn it into an error code.
    if (!c.m_pPort)
        return 0;
    const uint32_t t = c.Type();
    // Only the older families send 16-bit items here, so only their data can be traced as
    // registers; for the others the same pointer is a whole settings block.
    if (IsOlderType(t))
        CWTrace::TraceRegs(c.m_EnumItem.CameraID, 0, static_cast<const unsigned short*>(data),
                           static_cast<int>(bytes / 2));
    // Type 1 below revision 2 is written through selector 1, every other camera through 0. The
    // same cameras get their DAC stream in separate pieces in CameraSetDACs.
    const int which = (t == 1 && c.Revision() < 2) ? 1 : 0;
    return c.m_pPort->WriteData(which, const_cast<void*>(data), bytes) == 0 ? 1 : 0;
}

// Register item list of the older families.
struct ItemList {
    std::vector<uint16_t> v;
    // Register in the high byte, value in the low byte: Add(0x50, 0x12) yields 0x5012. Higher bits
    // of either argument are cut off without notice.
    void Add(uint32_t reg, uint32_t byte) { v.push_back(static_cast<uint16_t>(((reg & 0xFF) << 8) | (byte & 0xFF))); }
    // Spreads a value over consecutive registers, lowest byte first: AddN(0x0C, 0x0123, 2) yields
    // 0x0C23 and 0x0D01. Bytes beyond n are dropped, so the caller picks an n wide enough for the
    // value.
    void AddN(uint32_t reg, u64 value, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i)
            Add(reg + i, static_cast<uint32_t>(value >> (8 * i)));
    }
};

// Reset of the older families after a DAC write: control word 0xFE01, then 0xFE00.
int ResetOlderAfterDacs(CKvnCamera& c)
{
    // CameraSetDACs calls this for every type, so a camera outside the older families must count
    // as a success here.
    if (!IsOlderType(c.Type()))
        return 0;
    const uint16_t on = 0xFE01, off = 0xFE00;
    int ok = WriteItems(c, &on, 2);
    OS_ThreadSleep(1);
    // The second word goes out even if the first one failed, so that a camera which did take the
    // first is not left in reset. One failure of the two is enough to report an error.
    ok &= WriteItems(c, &off, 2);
    OS_ThreadSleep(1);
    return ok ? 0 : int(ZR_ERROR_HARDWARE);
}

// Programs the clock row for the requested speed, takes the frequency the camera answers and
// recomputes everything counted in clock steps from its nanosecond value. A return of 0 also
// covers the cases with nothing to switch. Since it changes the step counts in s, it has to run
// before the period and exposure check.
int ClockSwitch(CKvnCamera& c, _CAMERA_SETTINGS* s)
{
    if (c.Type() != 11 || c.VendorOption() == 0 || !c.m_pPort)
        return 0;
    const uint32_t cs = s->ClockSpeed;
    // Pending DACs force a new switch even at an unchanged speed, so the clock, the background
    // gain and the DAC set are sent together again.
    if (cs == c.m_nLastClockSpeed && !c.m_bWriteDACs)
        return 0;
    const KcClockRow& row = KcClock(c.SubModel(), cs);
    uint32_t hz = 0;
    if (c.m_pPort->WriteClockSpeed(row.Mul, row.Div, &hz) != 0) {
        CWTrace::Trace(c.m_EnumItem.CameraID, 0, "WriteClockSpeedRegisters: clock switch failed");
        return ZR_ERROR_HARDWARE;
    }
    // No step count is derived from a zero clock. The last speed is left unchanged too, so a
    // changed speed is tried again on the next settings write.
    if (hz == 0) {
        CWTrace::Trace(c.m_EnumItem.CameraID, 0, "WriteClockSpeedRegisters: camera answered 0 Hz, clock kept");
        return 0;
    }
    c.m_CameraFile.SensorClock = hz;
    c.m_EnumItem.SensorClock = hz;
    // The gain follows the clock speed unless it came from the vendor data, which takes precedence
    // over the table.
    if (!c.m_bBkgGainFromVendor)
        c.m_nBkgGain = KcBkgGain(cs);
    const uint32_t div = c.StepClocks();
    // Step counts hold for one clock only. Were they kept over the switch, the same number of
    // steps would mean a different time; the nanosecond fields are the reference that does not
    // change.
    c.m_CameraFile.MinExposureSteps = NS2StepsOptimal(hz, div, c.MinExposureNs());
    s->ExposureSteps = NS2StepsOptimal(hz, div, s->ExposureNs);
    s->PeriodSteps = NS2StepsOptimal(hz, div, s->PeriodNs);
    // The gain sits in the upper half of the word: gain 5 gives 0x800500FF. SendBkgGain builds the
    // same word for this type.
    const int r = c.m_pPort->WriteRegister(712, (c.m_nBkgGain << 16) | 0x800000FFu) == 0 ? 0 : int(ZR_ERROR_HARDWARE);
    c.m_nLastClockSpeed = cs;
    // On this model the DAC set is chosen by clock speed, so the DACs are marked as pending and
    // CameraWriteSettings sends the matching set in the same write.
    c.m_bWriteDACs = 1;
    return r;
}

// DAC words the newer families receive, by type.
uint32_t NewerDacCount(const CKvnCamera& c)
{
    const uint32_t t = c.Type(), sv = c.SubModel();
    // Sub-models 0 and 3 of type 9 are settled here; 1 and 2 fall to the half-row group below. The
    // largest count returned is 25, which stays inside the 28 words that CameraWriteSettings
    // prepares.
    if (t == 9 && (sv == 0 || sv == 3))
        return c.VendorOption() >= 2 ? 16 : 10;
    if (HalfRowGroup(t, sv) && t != 31)
        return 17;
    if (t == 11 || t == 20 || t == 29)
        return c.VendorOption() ? 19 : 16;
    if ((t == 18 || t == 27) && sv <= 2)
        return 10;
    if (t == 21)
        return 24;
    if (t == 26 || t == 30 || t == 31)
        return 25;
    // A type without an entry gets a count of zero, and CameraSetDACs still makes the port call
    // with it.
    return 0;
}

// Second-group addresses of the older serial DAC stream.
unsigned OlderSecondGroup(uint32_t t)
{
    // Tells how many of the eight addresses carry a second value, taken from values[8] on. With 6,
    // words 8 to 13 are used and addresses 6 and 7 get the code for 0 in their upper half.
    if (t == 2)
        return 6;
    if (t == 4 || t == 8)
        return 8;
    return 2;
}

} // namespace

// ---------------------------------------------------------------------------
// Settings write
// ---------------------------------------------------------------------------

int CKvnCamera::CameraWriteSettings(_CAMERA_SETTINGS* s)
{
    // The block s may be the active block or a separate one. Values to send come mainly from s,
    // while several mode decisions and the helper methods read Active(), so a change made through
    // one is seen through the other only when both are the same block.
    const uint32_t t = Type(), sv = SubModel();
    const bool cal = CalibrationMode(), nd = NewDesign();
    if (!m_pPort)
        return ZR_ERROR_HARDWARE;

    // 1. Text-protocol families: the block itself, without the lock.
    if (IsTextProtocolType(t))
        return WriteItems(*this, s, sizeof(*s)) ? 0 : int(ZR_ERROR_HARDWARE);

    // 2. Everything else under the port lock.
    if (!TakeLock(*this))
        return ZR_ERROR_BUSY;
    // From here on errors are collected rather than returned, so the remaining steps still run.
    // The DAC write is the one exception.
    bool failed = false;
    // Rows the sensor delivers, with Binning stored as the factor minus one. Binning 1, height 400
    // and Plus 0 give 800 rows; with Plus 1 it is 400. The sum is done in 64 bits before it is
    // limited.
    const uint32_t rows = Hold((u64{s->Binning} + 1) * s->RoiHeight / (u64{Active()->Plus} + 1));

    // 3.-4. Clock of the switchable-clock model.
    if (t == 11 && VendorOption() != 0 && (s->AcqFlags & ZR_ACQ_EXT_SYNC) && !cal)
        s->ClockSpeed = 2;
    // This comes before the period check because a switch rewrites ExposureSteps and PeriodSteps
    // for the new clock. In calibration mode the clock stays as it is.
    if (!cal && ClockSwitch(*this, s) != 0)
        failed = true;

    // 5.-6. Period and exposure, EDR/XDR ratio.
    uint32_t period = 0;
    CameraCheckPeriodAndExposure(s, period);
    // Recorded after the check but before the older path may shorten the exposure once more to fit
    // its period.
    m_CameraFile.WrittenExposureSteps = s->ExposureSteps;
    // The EDR ratio is derived from the requested pixel depth, so it has to be computed before
    // step 8, which can replace that depth with the sensor's own.
    ComputeWEDRRatio(s);

    // 7. DACs of the gain (or of the clock speed on type 11 with the option word).
    if (m_bWriteDACs) {
        // The selector is the gain, or the clock speed on the switchable-clock model. Values 1 to
        // 3 pick their own set; 0 and anything larger fall back to set 0.
        const uint32_t sel = (t == 11 && VendorOption() != 0) ? s->ClockSpeed : s->Gain;
        const uint32_t* dac = sel == 1 ? s->DacSet1 : sel == 2 ? s->DacSet2 : sel == 3 ? s->DacSet3 : s->DacSet0;
        const uint32_t* ext = sel == 1 ? s->GainExtra1 : sel == 2 ? s->GainExtra2 : sel == 3 ? s->GainExtra3
                                                                                              : s->GainExtra0;
        // Words 0 to 19 come from the main set and 20 to 27 from its extension. A type with 17
        // words never reaches the extension, while one with 25 uses the first five words of it.
        uint32_t words[28];
        std::memcpy(words, dac, 20 * 4);
        std::memcpy(words + 20, ext, 8 * 4);
        const int r = CameraSetDACs(words, 1);
        // The one early return under the lock, hence the explicit Unlock. The pending flag stays
        // set, so the next settings write sends the DACs again.
        if (r != 0) {
            m_pPort->Unlock();
            return r;
        }
        m_bWriteDACs = 0;
        // Keeps a selection of the words just sent: five fixed positions, then word 6 on type 1 or
        // word 7 elsewhere, and word 13 on type 2 only, with 0 in its place for the rest.
        static const unsigned kKept[5] = {1, 2, 8, 12, 15};
        for (unsigned i = 0; i < 5; ++i)
            m_anLastDacWords[i] = words[kKept[i]];
        m_anLastDacWords[5] = words[t == 1 ? 6 : 7];
        m_anLastDacWords[6] = t == 2 ? words[13] : 0;
    }

    // 8. Output depth of the EDR/XDR modes.
    const uint32_t keepFormat = s->ImgFormat, keepDepth = s->PixDepth;
    // This changes depth and format in the active block. When that is also s, the caller's request
    // would be lost, which is why both values were copied just before and are put back after the
    // write.
    if (Active()->ExpMode > 1)
        SetWEDRPixelDepth(s->PixDepth);

    if (IsOlderType(t)) {
        // 9. Register list of the older families.
        const _CAMERA_SETTINGS* a = Active();
        const bool twoA = (a->AcqFlags & ZR_ACQ_TWO_EXP) != 0;
        const uint32_t extra = m_CameraFile.ExtraRows, rowClk = m_CameraFile.RowClocks, div = StepClocks();
        const uint32_t cfw = CfwVersion(), rev = Revision();
        ItemList L;
        if (t == 3 || t == 5 || t == 6 || (t == 1 && rev >= 2) || t == 2) {
            L.Add(0x50, m_CameraFile.IntReg0);
            L.Add(0x51, m_CameraFile.IntReg1);
            if (t == 3 || t == 5 || t == 6)
                L.Add(0x30, m_CameraFile.IntReg2);
            // The idle start is worked out from the part of the period that the exposure leaves
            // free and from the number of rows including the extra ones.
            if (t == 2)
                L.AddN(0x38, ComputeSensorIdleStart(SatSub(s->PeriodSteps, s->ExposureSteps), extra + rows, rowClk,
                                                    div, twoA, cfw > 20),
                       3);
        }
        uint32_t PS = period;
        if (t >= 6 && t <= 8 && cfw > 17) {
            // Signed 64-bit arithmetic lets a gap that is too short come out negative. Type 7 with
            // 100 rows of 10 clocks has v = 101 * 10 + 8 = 1018; a gap of 1000 steps then gives
            // 8000 - 2036 - 32 = 5932. A negative result, and type 6 in general, sends 0xFFFFFF
            // instead.
            const int64_t v = (int64_t{rows} + 1) * rowClk + (t == 8 ? 200 : 8);
            int64_t tv = (int64_t{PS} - s->ExposureSteps) * 8 - 2 * v - 32;
            if (twoA)
                tv -= v;
            L.AddN(0x4C, (t != 6 && tv >= 0) ? static_cast<u64>(tv) : 0xFFFFFFu, 3);
        }
        // With two exposures the read-out time is taken off the period. This must follow the 0x4C
        // value, which needs the full period and makes its own deduction. All later registers and
        // m_nProgrammedPeriod use the shortened one.
        if (twoA)
            PS = SatSub(PS, ComputeReadOutSteps(extra + rows, rowClk, div));
        m_nProgrammedPeriod = PS;
        uint32_t u;
        // Revision 0 takes the exposure itself. Later revisions take what is left of the period:
        // 1000 steps with an exposure of 300 give 1000 - 2 - 300 = 698. An exposure above the
        // period less 2 is shortened in s first, and the caller keeps that shortened value.
        if (rev == 0) {
            u = s->ExposureSteps;
        } else {
            if (s->ExposureSteps > SatSub(PS, 2))
                s->ExposureSteps = SatSub(PS, 2);
            u = s->ExposureSteps >= PS ? 2 : PS - 2 - s->ExposureSteps;
        }
        L.AddN(0x04, u, 4);
        const bool plusOn = InfoPlus() != 0 && a->Plus != 0;
        const uint64_t B = u64{s->Binning} + 1;
        // Here the rows are sent as a list of single addresses, each written to the same register
        // pair 0x69/0x6A, so their order is the order of the list. The window registers then only
        // count from 0 to rows - 1.
        if (t >= 6 && t <= 8 && plusOn) {
            s->AcqFlags |= ZR_ACQ_PLUS_LINES;
            L.Add(0x68, 1);
            const u64 K = u64{s->RoiY} * B;
            // From K = 0, a colour sensor with four rows gets addresses 0, 1, 4, 5, which keeps
            // each Bayer row pair together; a monochrome one gets 0, 2, 4, 6.
            if (ColourSensor()) {
                // Two rows of every four (one Bayer row pair per Plus half).
                for (u64 p = 0; 2 * p < rows; ++p) {
                    L.AddN(0x69, K + 4 * p, 2);
                    L.AddN(0x69, K + 4 * p + 1, 2);
                }
            } else {
                for (u64 j = 0; j < rows; ++j)
                    L.AddN(0x69, K + 2 * j, 2);
            }
            L.AddN(0x0C, 0, 2);
            L.AddN(0x10, SatSub(rows, 1), 2);
        } else {
            s->AcqFlags &= ~ZR_ACQ_PLUS_LINES;
            // Without a row list the window is given by first and last row. RoiY 100 with Binning
            // 1 and Plus 1 starts at 100 * 2 / 2 = 100, in the same halved units as rows.
            const u64 K = u64{s->RoiY} * B / (u64{a->Plus} + 1);
            L.AddN(0x0C, K, 2);
            L.AddN(0x10, K + SatSub(rows, 1), 2);
        }
        if (!(t >= 6 && t <= 8) && plusOn)
            L.Add(0x12, (t == 2 || ColourSensor()) ? 2 : 1);
        // The flags go out only now because the branch above has just set or cleared
        // ZR_ACQ_PLUS_LINES. Only the low byte of the field reaches the register.
        L.Add(0x01, s->AcqFlags);
        if (cfw > 12)
            L.Add(0x02, s->TrigFlags);
        // Register 0x28 holds the already shortened period less a small fixed amount, 2 for type 2
        // with firmware 43 to 49 and otherwise 3. Type 1 of revision 0 does not get it.
        if (!(t == 1 && rev == 0))
            L.AddN(0x28, SatSub(PS, (t == 2 && cfw >= 43 && cfw <= 49) ? 2 : 3), 4);
        if (t != 1) {
            static const uint32_t kSnsGain2[4] = {1, 3, 0, 4};
            // PixGain counts backwards in the register: 0 gives 2 and 2 gives 0. Type 2 adds its
            // gain code two bits higher, so Gain 1 with PixGain 0 becomes 2 + (3 << 2) = 14.
            uint32_t v = 2 - s->PixGain;
            if (t == 2)
                v += kSnsGain2[s->Gain & 3] << 2;
            L.Add(0x2C, v);
        }
        if (GigaEthernet() && cfw > 41)
            L.Add(0x6C, s->VideoMode);
        const int ok = WriteItems(*this, L.v.data(), static_cast<uint32_t>(L.v.size() * 2));
        // Columns are not cut on the older families: the frame is set to the full sensor width
        // plus dark columns, and only the row count follows the region of interest.
        if (m_pPort->SetFrameSize(m_nDarkCols + SensorWidth(), rows) != 0)
            failed = true;
        // Undoes step 8 in the caller's block. The shortened exposure and the Plus flag are left
        // in s on purpose of this path: they are what the camera received.
        s->ImgFormat = keepFormat;
        s->PixDepth = keepDepth;
        m_pPort->Unlock();
        // A RAW recording served as a virtual camera has no registers: only its block counts.
        if (LinkType() >= ZR_LINK_RAW)
            return 0;
        return (!ok || failed) ? int(ZR_ERROR_HARDWARE) : 0;
    }

    // 10. Newer families: the wire image.
    struct Kept {
        uint32_t PeriodSteps, SyncInDeb, SyncInCfg, ImgFormat, PixDepth, RoiX, RoiY, RoiWidth, RoiHeight, Binning,
            Frames2, BrocLen;
    };
    // The caller's values of the replaced fields (the depth and format as before step 8).
    const Kept k{s->PeriodSteps, s->SyncInDeb, s->SyncInCfg, keepFormat, keepDepth, s->RoiX, s->RoiY, s->RoiWidth,
                 s->RoiHeight, s->Binning, s->Frames2, s->BrocLen};
    _CAMERA_SETTINGS* a = Active();
    // The two sync-input helpers below change the active block, not s. These copies are needed
    // when the two differ, since Kept covers s alone.
    const uint32_t activeSyncCfg = a->SyncInCfg, activeSyncDeb = a->SyncInDeb;
    const uint32_t B = s->Binning + 1;
    // The requested size in unbinned pixels has to be taken before the switch, which rewrites both
    // the binning and the region. The conversions and the JPEG size rely on it.
    const uint32_t reqW = Hold(u64{B} * s->RoiWidth), reqH = Hold(u64{B} * s->RoiHeight);

    s->PeriodSteps = period;
    m_nProgrammedPeriod = period;
    SetSyncInPolarity();
    SetSyncInDebounce();
    // Besides the register, this updates a flag in the active block's CameraOptions, so it has to
    // run before the block is sent.
    if (WriteFilteringRegisters() != 0)
        failed = true;
    if (s->NoiseDkCol)
        s->CameraOptions |= ZR_CAMOPT_DARK_COLUMNS;
    else
        s->CameraOptions &= ~ZR_CAMOPT_DARK_COLUMNS;
    s->ReqRoiWidth = s->RoiWidth;
    s->ReqRoiHeight = s->RoiHeight;
    // Applies to the wire image only. Without the restore after the write, each further settings
    // write would double both fields again.
    if (s->ExpMode == 3) {
        s->Frames2 *= 2;
        s->BrocLen *= 2;
    }

    const ModelClass cls = TimingClass(t, sv);
    switch (cls) {
    case ModelClass::Kb: {
        // Binning by three is sent as an unbinned region three times as large. The start is
        // rounded down to a multiple of four: RoiX 10 becomes 30 and then 28.
        if (s->Binning == 2) {
            s->RoiX = (3 * s->RoiX) & ~3u;
            s->RoiY = (3 * s->RoiY) & ~3u;
            s->RoiWidth *= 3;
            s->RoiHeight *= 3;
            s->Binning = 0;
        }
        if (t == 10 && !nd) {
            s->ImgFormat = 0;
            s->PixDepth = 8;
        }
        if (nd || (t == 10 && VendorOption() == 1)) {
            if (!Super1024() || cal) {
                // At full sensor width the line grows by 8 columns, otherwise by 32 unbinned ones:
                // with Binning 1 that is 32 / 2 = 16 binned columns. The test must come before the
                // width is changed.
                if (s->RoiWidth == SensorWidth()) {
                    m_nDarkCols = 40;
                    s->RoiWidth += 8;
                } else {
                    m_nDarkCols = 64;
                    s->RoiWidth += 32 / (s->Binning + 1);
                }
            } else {
                m_nDarkCols = 32;
                // A width of 1016 is widened to the full 1024 and therefore has to start at column
                // 0. WriteResizeRegisters makes the same widening for its input size.
                if (s->RoiWidth == 1016) {
                    s->RoiWidth = 1024;
                    s->RoiX = 0;
                }
            }
        } else if (t == 10 && VendorOption() >= 2) {
            m_nDarkCols = 40;
        }
        // The dark rows travel with the image, so the wire height includes them; the caller's
        // height is put back after the write.
        s->RoiHeight += m_nDarkRows;
        break;
    }
    case ModelClass::KaS:
    case ModelClass::Ke:
    case ModelClass::Kf:
        if (!cal) {
            // The originals are copied because the conversions write their results into the same
            // fields of s. Ke and Kf take either the free region or one selected by HdRoi and the
            // zoom fields, whereas KaS always starts from the requested unbinned size.
            const uint32_t x = s->RoiX, y = s->RoiY, w = s->RoiWidth, h = s->RoiHeight;
            s->Binning = 0;
            if (cls == ModelClass::KaS)
                KaSResizedToRealROI(x, y, reqW, reqH, s->RoiX, s->RoiY, s->RoiWidth, s->RoiHeight);
            else if (s->FreeRoi)
                (cls == ModelClass::Ke ? KeResizedToRealROI : KfResizedToRealROI)(s->HdRoi, x, y, w, h, s->RoiX,
                                                                                 s->RoiY, s->RoiWidth, s->RoiHeight);
            else
                (cls == ModelClass::Ke ? KeIndexToRealROI : KfIndexToRealROI)(
                    s->HdRoi, s->HdZoom, s->HdZoomX, s->HdZoomY, s->RoiX, s->RoiY, s->RoiWidth, s->RoiHeight);
            m_nDarkCols = 32;
        } else if (s->RoiWidth == SensorWidth()) {
            m_nDarkCols = 40;
            s->RoiWidth += 8;
        } else {
            m_nDarkCols = 32;
        }
        s->RoiHeight += m_nDarkRows;
        break;
    case ModelClass::Ka:
        // Only sub-model 3 of type 9 and region index 2 are converted; other regions of this class
        // go out as the caller set them.
        if (!cal && ((t == 9 && sv == 3) || s->HdRoi == 2))
            KaIndexToRealROI(s->HdRoi, s->RoiX, s->RoiY, s->RoiWidth, s->RoiHeight);
        break;
    case ModelClass::Pc:
        if (!cal && s->HdRoi > 1)
            PcIndexToRealROI(s->HdRoi, s->RoiX, s->RoiY, s->RoiWidth, s->RoiHeight);
        break;
    case ModelClass::Uc:
        if (!cal) {
            s->Binning = 0;
            // An index below 2 means a region given by size, which is converted from the requested
            // pixels; from 2 on, the index alone decides the region.
            if (s->HdRoi < 2)
                UcResizedToRealROI(s->RoiX, s->RoiY, reqW, reqH, s->RoiX, s->RoiY, s->RoiWidth, s->RoiHeight);
            else
                UcIndexToRealROI(s->HdRoi, s->RoiX, s->RoiY, s->RoiWidth, s->RoiHeight);
        }
        break;
    case ModelClass::Ue:
        if (!cal) {
            s->Binning = 0;
            UeResizedToRealROI(s->RoiX, s->RoiY, reqW, reqH, s->RoiX, s->RoiY, s->RoiWidth, s->RoiHeight);
        }
        break;
    case ModelClass::Kh:
        if (!cal) {
            s->Binning = 0;
            if (s->HdRoi < 2)
                KhResizedToRealROI(s->RoiX, s->RoiY, reqW, reqH, s->RoiX, s->RoiY, s->RoiWidth, s->RoiHeight);
            else
                KhIndexToRealROI(s->HdRoi, s->RoiX, s->RoiY, s->RoiWidth, s->RoiHeight);
        }
        s->RoiHeight += m_nDarkRows;
        break;
    case ModelClass::Kd: {
        // Unlike in class Kb, the start is not scaled here, because the conversion below supplies
        // a new one.
        if (s->Binning == 2) {
            s->RoiWidth *= 3;
            s->RoiHeight *= 3;
            s->Binning = 0;
        }
        const uint32_t b = s->Binning + 1;
        uint32_t x = 0, y = 0, w = 0, h = 0;
        // The conversion works in unbinned pixels, and its result is divided back. With Binning 1
        // a width of 960 goes in as 1920, and whatever comes out is halved for the wire.
        KdResizedToRealROI(nd, cal, Hold(u64{s->RoiWidth} * b), Hold(u64{s->RoiHeight} * b), x, y, w, h);
        s->RoiX = x / b;
        s->RoiY = y / b;
        s->RoiWidth = w / b;
        s->RoiHeight = h / b;
        break;
    }
    default: break;
    }
    // The JPEG size is based on the size the caller asked for, not on the converted sensor region.
    // The limit keeps a saturated size from turning negative as an int.
    ComputeJpegSize(s, static_cast<int>(std::min<uint32_t>(reqW, 0x7FFFFFFF)),
                    static_cast<int>(std::min<uint32_t>(reqH, 0x7FFFFFFF)));

    const int blockOk = WriteItems(*this, s, sizeof(*s));

    // The caller's values must be back before the register writers below run: they read the active
    // block and make their own conversions, which would otherwise be applied to an already
    // converted region.
    s->PeriodSteps = k.PeriodSteps;
    s->SyncInDeb = k.SyncInDeb;
    s->SyncInCfg = k.SyncInCfg;
    s->ImgFormat = k.ImgFormat;
    s->PixDepth = k.PixDepth;
    s->RoiX = k.RoiX;
    s->RoiY = k.RoiY;
    s->RoiWidth = k.RoiWidth;
    s->RoiHeight = k.RoiHeight;
    s->Binning = k.Binning;
    s->Frames2 = k.Frames2;
    s->BrocLen = k.BrocLen;
    if (a != s) {
        a->SyncInCfg = activeSyncCfg;
        a->SyncInDeb = activeSyncDeb;
    }

    // Repeated on each settings write until one write-back succeeds. The flag depends on the write
    // alone, so a failed read makes this call fail but does not by itself cause another round.
    if (!m_bSensorRegsWritten) {
        if (m_pPort->ReadWriteSensorRegs(0, m_anSensorRegs, sizeof(m_anSensorRegs)) != 0) {
            // The image read at open stays; it is written back as it is.
            CWTrace::Trace(m_EnumItem.CameraID, 0, "CameraWriteSettings: sensor register read failed, image kept");
            failed = true;
        }
        OS_ThreadSleep(1);
        if (m_pPort->ReadWriteSensorRegs(1, m_anSensorRegs, sizeof(m_anSensorRegs)) != 0)
            failed = true;
        else
            m_bSensorRegsWritten = 1;
    }
    // The order matters: this call stores the period correction that CorrectIRIGSyncRegisters
    // subtracts two steps later. None of these writers takes the port lock itself; they run under
    // the one held here.
    if (SetIRIGSyncParameters() != 0)
        failed = true;
    if (CameraWriteAERegisters() != 0)
        failed = true;
    if (CorrectIRIGSyncRegisters() != 0)
        failed = true;
    if (WriteResizeRegisters() != 0)
        failed = true;
    m_pPort->Unlock();
    if (!blockOk)
        CWTrace::Trace(m_EnumItem.CameraID, 0, "CameraWriteSettings: settings block write failed");
    // A RAW recording served as a virtual camera has no registers: only its block counts.
    if (LinkType() >= ZR_LINK_RAW)
        failed = false;
    return (!blockOk || failed) ? int(ZR_ERROR_HARDWARE) : 0;
}

// The result is dropped and no lock is taken, so a caller that must know about a failure or
// exclude other transactions has to see to that itself.
void CKvnCamera::WriteClockSpeedRegisters(_CAMERA_SETTINGS* s) { ClockSwitch(*this, s); }

// ---------------------------------------------------------------------------
// DACs and background gain
// ---------------------------------------------------------------------------

int CKvnCamera::CameraSetDACs(uint32_t* values, int reset)
{
    const uint32_t t = Type();
    if (!m_pPort)
        return ZR_ERROR_HARDWARE;
    // Newer types get all words in one port call, so values must hold as many as NewerDacCount
    // returns. A type that is neither newer nor older sends nothing and still succeeds.
    if (IsNewerType(t)) {
        if (m_pPort->WriteDACs(values, NewerDacCount(*this)) != 0)
            return ZR_ERROR_HARDWARE;
    } else if (IsOlderType(t)) {
        const unsigned second = OlderSecondGroup(t);
        const uint32_t fs = m_CameraFile.DacFullScale;
        const bool perAddress = t == 1 && Revision() <= 1;
        std::vector<uint16_t> all;
        for (uint32_t i = 0; i < 8; ++i) {
            // Each address gets one 32-bit word: the code of values[i] in the low half, that of
            // values[i + 8] in the high half. Addresses past the second group must not read their
            // second value and use 0.
            const uint32_t c0 = OldDacCode(i, values[i], fs);
            const uint32_t c1 = OldDacCode(i, i < second ? values[i + 8] : 0, fs);
            const uint32_t word = c0 | (c1 << 16);
            // The word is shifted out through register 8, highest bit first. Bit 0 of the item is
            // the data, bit 1 the clock pulse, and bit 2 stays set for the whole word. The data is
            // held before, during and after the pulse. That makes 2 + 32 * 3 + 2 = 100 items per
            // address.
            std::vector<uint16_t> items = {0x0800, 0x0804};
            for (int bit = 31; bit >= 0; --bit) {
                const uint16_t d = static_cast<uint16_t>((word >> bit) & 1u);
                items.push_back(0x0804 | d);
                items.push_back(0x0806 | d);
                items.push_back(0x0804 | d);
            }
            items.push_back(0x0804);
            items.push_back(0x0800);
            // Early revisions of type 1 get eight separate writes and stop at the first failure;
            // the rest get all 800 items in a single write.
            if (perAddress) {
                if (!WriteItems(*this, items.data(), static_cast<uint32_t>(items.size() * 2)))
                    return ZR_ERROR_HARDWARE;
            } else {
                all.insert(all.end(), items.begin(), items.end());
            }
        }
        if (!perAddress && !WriteItems(*this, all.data(), static_cast<uint32_t>(all.size() * 2)))
            return ZR_ERROR_HARDWARE;
    }
    if (reset) {
        const int r = ResetOlderAfterDacs(*this);
        // The last DAC check is invalidated even when the reset failed, since the DACs have been
        // written by then.
        m_nLastDacCheck = -1;
        if (r != 0)
            return r;
    }
    return 0;
}

// Sends the stored gain in the layout of the model. Gain 5 gives 0x800500C0 for the half-row
// group, but 0x80140000 for the models that shift by 18. Type 31 has to be kept out of the first
// test to reach its own layout. Types without a layout report success without a write.
int CKvnCamera::SendBkgGain()
{
    const uint32_t t = Type(), sv = SubModel(), g = m_nBkgGain;
    uint32_t v;
    if (HalfRowGroup(t, sv) && t != 31)
        v = (g << 16) | 0x800000C0u;
    else if (t == 11 || t == 20 || t == 29)
        v = (g << 16) | 0x800000FFu;
    else if (t == 26 || t == 30 || t == 31)
        v = (g << 16) | 0x800000F0u;
    else if ((t == 9 && (sv == 0 || sv == 3)) || ((t == 18 || t == 27) && sv <= 2) || t == 21)
        v = (g << 18) | 0x80000000u;
    else
        return 0;
    if (!m_pPort || m_pPort->WriteRegister(712, v) != 0)
        return ZR_ERROR_HARDWARE;
    return 0;
}

// ---------------------------------------------------------------------------
// Filter and resizer
// ---------------------------------------------------------------------------

int CKvnCamera::WriteFilteringRegisters()
{
    if (!NewDesign())
        return 0;
    _CAMERA_SETTINGS* a = Active();
    uint32_t v = a->CiThr & 0xFFFF;
    // A colour sensor with a format below 2 gets no filter. The flag is then cleared and the code
    // left at 0, while the threshold in the low 16 bits is still written.
    if (a->GaussFlt == 0 || (ColourSensor() && a->ImgFormat < 2)) {
        a->CameraOptions &= ~(1u << 21);
    } else {
        a->CameraOptions |= 1u << 21;
        // Larger settings give smaller codes: 16 gives 0, 10 gives 3, and both 1 and 2 give 7.
        // Values above 16 are caught first, because 16 minus them would not be a usable code.
        const uint32_t code = a->GaussFlt > 16 ? 7 : std::min<uint32_t>((16 - a->GaussFlt) / 2, 7);
        v += code << 16;
    }
    if (!m_pPort || m_pPort->WriteRegister(744, v) != 0)
        return ZR_ERROR_HARDWARE;
    return 0;
}

// Decides the resizer flag from scratch, and for regions chosen by index also replaces the region
// in s with the output size of that index. Calibration mode always ends without the flag and
// leaves the region alone.
void CKvnCamera::SetResizerFlag(_CAMERA_SETTINGS* s)
{
    const uint32_t t = Type(), sv = SubModel();
    s->CameraOptions &= ~ZR_CAMOPT_RESIZER;
    if (CalibrationMode())
        return;
    bool on = false;
    switch (TimingClass(t, sv)) {
    case ModelClass::Ka:
        if (t == 9 && sv == 3) {
            // On this sub-model the region is replaced for every index, but the class rule sets
            // the flag for index 0 only.
            KaIndexToResizedROI(s->HdRoi, s->RoiX, s->RoiY, s->RoiWidth, s->RoiHeight);
            on = s->HdRoi == 0;
        } else if (s->HdRoi == 2) {
            KaIndexToResizedROI(2, s->RoiX, s->RoiY, s->RoiWidth, s->RoiHeight);
            on = true;
        }
        break;
    case ModelClass::KaS: on = true; break;
    case ModelClass::Kb: on = Super1024(); break;
    case ModelClass::Ke:
        if (!s->FreeRoi)
            KeIndexToResizedROI(s->HdRoi, s->RoiX, s->RoiY, s->RoiWidth, s->RoiHeight);
        on = true;
        break;
    case ModelClass::Kf:
        if (!s->FreeRoi)
            KfIndexToResizedROI(s->HdRoi, s->RoiX, s->RoiY, s->RoiWidth, s->RoiHeight);
        on = true;
        break;
    case ModelClass::Kd:
        if (s->HdRoi >= 2) {
            s->RoiX = s->RoiY = 0;
            s->RoiWidth = s->HdRoi == 2 ? 1600 : 1920;
            s->RoiHeight = s->HdRoi == 2 ? 1200 : 1080;
            on = true;
        }
        break;
    case ModelClass::Kh:
    case ModelClass::Uc:
        if (s->HdRoi > 1)
            IndexToResizedROI4K(s->HdRoi, s->RoiX, s->RoiY, s->RoiWidth, s->RoiHeight);
        on = true;
        break;
    case ModelClass::Ue: on = true; break;
    case ModelClass::Pc:
        if (s->HdRoi >= 2) {
            PcIndexToResizedROI(s->HdRoi, s->RoiX, s->RoiY, s->RoiWidth, s->RoiHeight);
            on = true;
        }
        break;
    default: break;
    }
    // A resize percentage can only switch the flag on, never off, and counts here only for newer
    // types with firmware above 107.
    if (IsNewerType(t) && CfwVersion() > 107 && s->ResizePct != 100)
        on = true;
    if (on)
        s->CameraOptions |= ZR_CAMOPT_RESIZER;
}

int CKvnCamera::SendResizeRegisters(uint32_t width, uint32_t height)
{
    uint32_t w[4];
    ResizeRegisterWords(width, height, w);
    if (width < 2 || height < 2)
        CWTrace::Trace(m_EnumItem.CameraID, 0, "SendResizeRegisters: output %u x %u below 2, unit scale sent", width,
                       height);
    if (!m_pPort)
        return ZR_ERROR_HARDWARE;
    bool failed = false;
    static const uint32_t kRegs[4] = {688, 692, 696, 700};
    // All four registers are attempted even after a failure, and one failure is enough to report
    // an error.
    for (unsigned i = 0; i < 4; ++i)
        if (m_pPort->WriteRegister(kRegs[i], w[i]) != 0)
            failed = true;
    return failed ? int(ZR_ERROR_HARDWARE) : 0;
}

int CKvnCamera::WriteResizeRegisters()
{
    const _CAMERA_SETTINGS* a = Active();
    const uint32_t t = Type(), sv = SubModel();
    const bool cal = CalibrationMode(), nd = NewDesign();
    const uint32_t dk = a->NoiseDkCol, pct = a->ResizePct;
    const uint32_t B = a->Binning + 1;
    // Starts from the binned-out size of the active block. The cases below either replace it with
    // the size of an index or add the extra columns and rows that the camera delivers with it.
    uint32_t w = Hold(u64{B} * a->RoiWidth), h = Hold(u64{B} * a->RoiHeight);
    const ModelClass cls = TimingClass(t, sv);
    // Selects the models and regions where the resizer works regardless of the percentage. In
    // calibration mode they take the other branch, which only writes when the percentage is not
    // 100.
    const bool resizes = cls == ModelClass::KaS || cls == ModelClass::Ke || cls == ModelClass::Kf ||
                         (cls == ModelClass::Kb && Super1024()) ||
                         ((t == 11 || t == 20 || t == 21) && nd && a->HdRoi > 1) ||
                         (t == 29 && ((sv == 0 && a->HdRoi > 1) || sv != 0)) || cls == ModelClass::Kh ||
                         cls == ModelClass::Ue || (t == 9 && sv == 3) || (cls == ModelClass::Ka && a->HdRoi == 2);
    if (resizes && !cal) {
        uint32_t x = 0, y = 0, dw = 0, dh = 0;
        switch (cls) {
        case ModelClass::Pc:
            PcIndexToResizedROI(a->HdRoi, x, y, w, h);
            h += 8;
            break;
        case ModelClass::Uc:
            if (a->HdRoi >= 2)
                IndexToResizedROI4K(a->HdRoi, x, y, w, h);
            UcResizedToResizedDelta(w, h, dk, dw, dh);
            w += dw;
            h += dh + 4;
            break;
        case ModelClass::Ue:
            UeResizedToResizedDelta(w, h, dk, dw, dh);
            w += dw;
            h += dh;
            break;
        case ModelClass::Ka: KaIndexToResizedROI(a->HdRoi, x, y, w, h); break;
        case ModelClass::Kh:
            if (a->HdRoi > 1)
                IndexToResizedROI4K(a->HdRoi, x, y, w, h);
            KhResizedToResizedDelta(w, h, dk, dw, dh);
            w += dw;
            h += dh;
            break;
        case ModelClass::Kd: break;
        case ModelClass::Ke:
        case ModelClass::Kf: {
            const HdFamily& f = cls == ModelClass::Ke ? g_KeFamily : g_KfFamily;
            uint16_t hw = 0, hh = 0;
            if (a->FreeRoi)
                HdResizedToResizedDelta(f, a->HdRoi, w, h, dw, dh, hw, hh);
            else
                HdIndexToResizedDelta(f, a->HdRoi, a->HdZoom, dw, dh, hw, hh);
            w += dw;
            h += dh;
            break;
        }
        case ModelClass::Kb:
            if (w == 1016)
                w = 1024;
            KbResizedToResizedDelta(w, h, dk, dw, dh);
            w += dw;
            h += dh;
            break;
        case ModelClass::KaS:
            KaSResizedToResizedDelta(w, h, dk, dw, dh);
            w += dw;
            h += dh;
            break;
        default: break;
        }
    } else {
        if (pct == 100)
            return 0;
        // Without a fixed resizer step the input size still has to include the dark columns and
        // rows. Whether NoiseDkCol is set decides about the columns for types 26, 29 and 30.
        if (t == 10 || t == 19 || t == 28) {
            uint32_t da = 0, db = 0, dc = 0, dd = 0;
            KbRealToRealDelta(w, h, dk, da, db, dc, dd);
            w += da;
            h += db;
        } else if (t == 21) {
            if (!KdIsPredefinedROI(w, h))
                w += 32;
        } else if (t == 26 || t == 30) {
            h += m_nDarkRows;
            if (dk == 0)
                w += 32;
        } else if (t == 29 && dk == 0) {
            w += 32;
        }
    }
    return SendResizeRegisters(ZoomedValue(pct, w), ZoomedValue(pct, h));
}

// ---------------------------------------------------------------------------
// IRIG sync and sync input
// ---------------------------------------------------------------------------

int CKvnCamera::SetIRIGSyncParameters()
{
    const _CAMERA_SETTINGS* a = Active();
    const uint32_t clk = ClockHz();
    if (!m_pPort)
        return ZR_ERROR_HARDWARE;
    // Modes 5 to 7 are the IRIG ones. In all others register 384 is set to 2000 ns in clocks,
    // which is 200 at 100 MHz; the IRIG sequence sets it to 300000 ns, or 30000 clocks.
    if (a->SyncInCfg < 5 || a->SyncInCfg > 7)
        return m_pPort->WriteRegister(384, TruncU32(clk * 2000.0 / 1e9)) == 0 ? 0 : int(ZR_ERROR_HARDWARE);
    if (a->PeriodSteps == m_nIrigPeriodProgrammed)
        return 0;
    bool failed = false;
    uint32_t reg0 = 0;
    // After a failed read the word counts as 0, so bit 11 appears clear and register 0 is not
    // written at all. No invented control word can reach the camera.
    if (m_pPort->ReadRegister(0, &reg0) != 0) {
        CWTrace::Trace(m_EnumItem.CameraID, 0, "SetIRIGSyncParameters: control word read failed");
        failed = true;
        reg0 = 0;
    }
    const bool bit11 = (reg0 & (1u << 11)) != 0;
    auto wr = [&](uint32_t r, uint32_t v) {
        if (m_pPort->WriteRegister(r, v) != 0)
            failed = true;
    };
    // Bit 11 is switched off while the sync values change and put back with the original word
    // afterwards.
    if (bit11)
        wr(0, reg0 & ~(1u << 11));
    const uint32_t t = Type(), sv = SubModel();
    const IrigSyncWords iw = ComputeIrigSync(clk, StepClocks(), a->PeriodSteps, t == 21, (t == 18 || t == 27) && sv <= 2);
    m_CameraFile.IrigSyncPeriod = iw.SyncPeriod;
    m_nIrigPeriodCorr = iw.Correction;
    // One 64-bit value goes through a single 32-bit register as two writes, low half first. The
    // order must not be changed.
    wr(72, static_cast<uint32_t>(iw.Fixed));
    wr(72, static_cast<uint32_t>(iw.Fixed >> 32));
    wr(76, iw.Fps - 1);
    wr(384, TruncU32(clk * 300000.0 / 1e9));
    if (bit11) {
        wr(0, reg0);
        // The wait is needed only if bit 11 was set again. During a settings write it passes with
        // the port lock held, so other transactions have to wait as long.
        OS_ThreadSleep(1010);
    }
    // The period is remembered only if every access worked; a sequence with a failure runs again
    // on the next settings write.
    if (!failed)
        m_nIrigPeriodProgrammed = a->PeriodSteps;
    return failed ? int(ZR_ERROR_HARDWARE) : 0;
}

int CKvnCamera::CorrectIRIGSyncRegisters()
{
    const _CAMERA_SETTINGS* a = Active();
    if (a->SyncInCfg < 5 || a->SyncInCfg > 7)
        return 0;
    if (!m_pPort)
        return ZR_ERROR_HARDWARE;
    const uint32_t t = Type(), sv = SubModel();
    const u64 R = (u64{a->Binning + 1u} * a->RoiHeight + m_nDarkRows) / (u64{a->Plus} + 1);
    u64 d;
    // The read-out length is the number of row steps after the first one. For R = 1000 that is 499
    // row times here, 249 for type 21 and 999 otherwise. The tests keep a tiny R from wrapping
    // below zero.
    if (HalfRowGroup(t, sv))
        d = (R / 2 > 0 ? R / 2 - 1 : 0) * m_CameraFile.RowClocks;
    else if (t == 21)
        d = (R / 4 > 0 ? R / 4 - 1 : 0) * SensorRegWord(4);
    else
        d = (R > 0 ? R - 1 : 0) * m_CameraFile.RowClocks;
    d += SensorRegWord(27);
    if (a->ExpMode == 1 || a->ExpMode == 3)
        d *= 3;
    const u64 over = u64{2} + SensorRegWord(18) + SensorRegWord(29) + m_nIrigPeriodCorr;
    // A period no longer than the total deduction gives 0 instead of wrapping to a huge value.
    const uint32_t p = a->PeriodSteps > over ? static_cast<uint32_t>(a->PeriodSteps - over) : 0;
    const u64 end = u64{a->ExposureSteps} + d / 2;
    // The second value is the exposure plus half the read-out less 2, but never more than p.
    // Exposure 500 and d = 1000 give 998 when p is 5000, and 800 when p is 800.
    const uint32_t e = Hold(std::min<u64>(p, end > 2 ? end - 2 : 0));
    bool failed = m_pPort->WriteRegister(320, p) != 0;
    failed |= m_pPort->WriteRegister(332, e) != 0;
    return failed ? int(ZR_ERROR_HARDWARE) : 0;
}

void CKvnCamera::SetSyncInPolarity()
{
    _CAMERA_SETTINGS* a = Active();
    if (a->SyncInCfg < 1 || a->SyncInCfg > 4)
        return;
    const uint32_t t = Type(), cfw = CfwVersion();
    // On these types, firmware 120 to 128 reverses the meaning of the invert setting, so there the
    // swap happens when it is 0.
    const bool window = ((t >= 18 && t <= 20) || t == 23 || t == 25) && cfw >= 120 && cfw <= 128;
    const bool swap = window ? a->SyncInInv == 0 : a->SyncInInv != 0;
    // Modes pair up as 1 with 2 and 3 with 4, and a swap goes to the partner. Applying it twice
    // undoes it, so CameraWriteSettings has to restore the field after each write or the polarity
    // would alternate.
    if (swap)
        a->SyncInCfg = (a->SyncInCfg & 1) ? a->SyncInCfg + 1 : a->SyncInCfg - 1;
}

void CKvnCamera::SetSyncInDebounce()
{
    _CAMERA_SETTINGS* a = Active();
    // Debouncing is dropped for the IRIG modes. The polarity swap stays within modes 1 to 4, so
    // the two helpers do not affect each other.
    if (a->SyncInCfg >= 5 && a->SyncInCfg <= 7)
        a->SyncInDeb = 0;
}

uint32_t CKvnCamera::CorrectBayerOffset(uint32_t pattern, uint32_t plus, uint32_t roiX, uint32_t roiY)
{
    return CorrectBayerOffsetCode(pattern, plus, roiX, roiY);
}

// ---------------------------------------------------------------------------
// Sensor registers, PLL phase
// ---------------------------------------------------------------------------

int CKvnCamera::CameraSetSensorReg()
{
    const uint32_t t = Type();
    if (t != 4 && t != 8)
        return 0;
    // Bits 2 and 3 are cleared in the stored word, not just in the value sent, so the other bits
    // of the last state are kept.
    m_nSensorRegWord &= ~0xCu;
    if (!m_pPort || m_pPort->WriteQB72Register(m_nSensorRegWord) != 0)
        return ZR_ERROR_HARDWARE;
    return 0;
}

// Takes the port lock for its single transfer and releases it on success and failure alike.
// CameraWriteSettings calls the port directly instead, as it already holds the lock.
int CKvnCamera::ReadWriteSensorRegs(uint32_t write, void* buffer, uint32_t bytes)
{
    if (!m_pPort)
        return ZR_ERROR_HARDWARE;
    uint32_t wait = 0;
    if (m_pPort->Lock(10000, &wait) != 0 || wait == 3)
        return ZR_ERROR_BUSY;
    const uint32_t r = m_pPort->ReadWriteSensorRegs(write, buffer, bytes);
    m_pPort->Unlock();
    return r == 0 ? 0 : int(ZR_ERROR_HARDWARE);
}

// Failure is a plain 1, not one of the ZR_ERROR codes, and no lock is taken around the access.
int CKvnCamera::ReadWriteSensorRegister(int write, uint32_t reg, uint32_t* value)
{
    if (!m_pPort || !value)
        return 1;
    const uint32_t r = write ? m_pPort->WriteRegister(reg, *value) : m_pPort->ReadRegister(reg, value);
    return r == 0 ? 0 : 1;
}

int CKvnCamera::SetPllPhase(uint32_t a, uint32_t b)
{
    if (!m_pPort)
        return 1;
    return m_pPort->SetPllPhase(a, b) == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Raw mode and EDR/XDR depth
// ---------------------------------------------------------------------------

int CKvnCamera::EnableRawMode(int mode, int apply, int dropResize)
{
    _CAMERA_SETTINGS* a = Active();
    const uint32_t t = Type(), sv = SubModel();
    const bool cal = CalibrationMode();
    if (IsTextProtocolType(t)) {
        // For the text-protocol families, modes 0 and 1 set the two low option bits and go on to
        // the general part; 4 and 5 set the same bits and stop. Modes 3 and 6 leave exactly one of
        // the two bits set.
        switch (mode) {
        case 0: a->RecOption &= ~3u; break;
        case 4: a->RecOption &= ~3u; return 0;
        case 1: a->RecOption |= 3u; break;
        case 5: a->RecOption |= 3u; return 0;
        case 3: a->RecOption = (a->RecOption & ~3u) | 1u; return 0;
        case 6: a->RecOption = (a->RecOption & ~3u) | 2u; return 0;
        default: break;
        }
    }
    const bool on = mode != 0;
    _CAMERA_SETTINGS& v = m_RawSaved;
    // Switching on twice keeps the caller's values saved the first time; switching off
    // without raw mode on restores nothing.
    if (on && !m_bRawMode) {
        // Saving has to come before any change. Format and depth are kept outside the field list
        // because the next lines replace them straight away.
        v.ImgFormat = a->ImgFormat;
        v.PixDepth = a->PixDepth;
        if (a->ExpMode > 1) {
            const uint32_t d = InfoSnsPixDepth();
            a->PixDepth = d;
            a->ImgFormat = d > 8 ? 1 : 0;
            a->EdrRawMode = 1;
        } else if (ColourSensor()) {
            // Raw colour data has one value per pixel instead of three: a depth of 24 becomes 8.
            // Format 7 maps to 1 and all others to 0.
            a->ImgFormat = a->ImgFormat == 7 ? 1 : 0;
            a->PixDepth /= 3;
            if (NewDesign() && CfwVersion() <= 91)
                a->CameraOptions &= ~ZR_CAMOPT_RAW_COLOUR;
        }
// One list drives both saving and restoring. A field that raw mode overwrites below has to be
// added here, or switching off would leave it at its neutral value.
#define ZR_RAW_FIELDS(X)                                                                                            \
    X(DynamicNr) X(DynamicNr2) X(Sharpen) X(GammaWord) X(KneeWord) X(Brightness) X(Contrast) X(Hue) X(Saturation) \
    X(GaussFlt) X(CiThr) X(CiMode) X(Jpeg) X(Lut) X(Wb11) X(Wb12) X(Wb13) X(Wb21) X(Wb22) X(Wb23) X(Wb31) X(Wb32)   \
    X(Wb33) X(ResizePct)
#define ZR_RAW_SAVE(f) v.f = a->f;
        ZR_RAW_FIELDS(ZR_RAW_SAVE)
#undef ZR_RAW_SAVE
        if (!m_CameraFile.TnrAvailable) {
            a->DynamicNr = 0;
            a->DynamicNr2 = 0;
        }
        a->Sharpen = 0;
        a->GammaWord = 0x000A000A;
        a->KneeWord = 0x00400200;
        a->Brightness = 25;
        a->Contrast = 10;
        a->Hue = 180;
        a->Saturation = 10;
        a->GaussFlt = 0;
        a->CiThr = 255;
        a->CiMode = 0;
        a->Lut = 0;
        a->Jpeg = 0;
        a->Wb11 = a->Wb22 = a->Wb33 = 0x10000;
        a->Wb12 = a->Wb13 = a->Wb21 = a->Wb23 = a->Wb31 = a->Wb32 = 0;
        a->ResizePct = 100;
        const ModelClass cls = TimingClass(t, sv);
        // The saved percentage is tested because the active one has just been set to 100.
        bool clear = v.ResizePct != 100 && dropResize;
        if (!cal) {
            clear |= (t == 9 && sv == 3) || (cls == ModelClass::Ka && a->HdRoi == 2) || cls == ModelClass::Kh ||
                     cls == ModelClass::Ue || cls == ModelClass::Uc ||
                     ((cls == ModelClass::Pc || cls == ModelClass::Kd) && a->HdRoi >= 2) ||
                     (cls == ModelClass::KaS && (!Super1024() || dropResize)) ||
                     ((cls == ModelClass::Kb || cls == ModelClass::Ke || cls == ModelClass::Kf) && dropResize &&
                      Super1024());
        }
        if (clear)
            a->CameraOptions &= ~ZR_CAMOPT_RESIZER;
        m_bRawMode = 1;
    } else if (!on && m_bRawMode) {
        a->ImgFormat = v.ImgFormat;
        a->PixDepth = v.PixDepth;
        if (a->ExpMode > 1)
            a->EdrRawMode = 0;
        else if (ColourSensor() && NewDesign() && CfwVersion() <= 91)
            a->CameraOptions |= ZR_CAMOPT_RAW_COLOUR;
#define ZR_RAW_RESTORE(f) a->f = v.f;
        ZR_RAW_FIELDS(ZR_RAW_RESTORE)
#undef ZR_RAW_RESTORE
#undef ZR_RAW_FIELDS
        SetResizerFlag(a);
        // SetResizerFlag looks at the percentage only for newer types with recent firmware. Here
        // any restored percentage other than 100 sets the flag, which is why this follows both the
        // restore and that call.
        if (a->ResizePct != 100)
            a->CameraOptions |= ZR_CAMOPT_RESIZER;
        m_bRawMode = 0;
    }
    int r = 0;
    // CameraWriteSettings takes the port lock itself. If it fails, the error is returned but the
    // raw-mode change in the active block stays.
    if (NewDesign() && apply) {
        const uint32_t expMode = a->ExpMode;
        // With this firmware bit, mode 3 is replaced by 1 for the duration of the write only; the
        // caller's mode is put back whatever the result.
        if (on && a->ExpMode == 3 && FwInfoBit(76, 4))
            a->ExpMode = 1;
        r = CameraWriteSettings(a);
        a->ExpMode = expMode;
    }
    return r;
}

void CKvnCamera::SetWEDRPixelDepth(uint32_t depth)
{
    _CAMERA_SETTINGS* a = Active();
    const bool cameraEdr = FwInfoBit(74, 3); // bit 19 of the word at byte 72
    // When the camera forms the EDR image itself, the requested depth stands. A RAW recording does
    // not qualify, even if its firmware data has the bit.
    if (cameraEdr && a->ExpMode == 2 && (a->CameraOptions & ZR_CAMOPT_VALID) && LinkType() < ZR_LINK_RAW)
        return;
    const uint32_t s = InfoSnsPixDepth();
    const bool cameraXdr = FwInfoBit(76, 4) && a->ExpMode == 3 && (a->CameraOptions & ZR_CAMOPT_VALID);
    // In mode 3 a request above 16 bits means three channels: a sensor depth of 8 gives 24 with
    // format 2, and 10 gives 30 with format 7. Any other request gets the plain sensor depth. If
    // the camera does XDR, a larger depth already set is kept.
    if (depth <= 16 || a->ExpMode == 2) {
        a->PixDepth = cameraXdr ? std::max(s, a->PixDepth) : s;
        a->ImgFormat = s > 8 ? 1 : 0;
    } else if (a->ExpMode == 3) {
        a->PixDepth = cameraXdr ? std::max(3 * s, a->PixDepth) : 3 * s;
        a->ImgFormat = s < 9 ? 2 : 7;
    }
}

void CKvnCamera::ComputeWEDRRatio(_CAMERA_SETTINGS* s)
{
    if (s->ExpMode == 3) {
        // XDR: the scale of the short exposure against the long one.
        s->XdrRatio = uint32_t(CXdr::ComputeXRatio(s->ExposureNs, ComputeSecondExposure(s)));
        return;
    }
    if (s->ExpMode != 2)
        return;
    // Reduces a colour depth to one channel, so 36 becomes 12.
    const uint32_t n = s->PixDepth > 16 ? s->PixDepth / 3 : s->PixDepth;
    const uint32_t s0 = InfoSnsPixDepth();
    // The ratio is two to the power of the bits gained: 12 bits from a 10-bit sensor give 4, and
    // three or more extra bits give 8. Without extra bits the ratio in the block is left as it
    // was.
    if (s0 < n)
        s->XdrRatio = (n - s0) >= 3 ? 8 : (1u << (n - s0));
}
