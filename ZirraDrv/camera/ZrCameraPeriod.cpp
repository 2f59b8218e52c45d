// Period and exposure computations of the camera object: the shortest frame period, the
// clock speed of the switchable-clock model, the period and exposure to program, the
// period and exposure the camera really runs with, the longest and the second exposure,
// the overlap test and the sync first-wait correction of the sensor register image.
//
// All of it is arithmetic over a settings block, the camera's identity and model
// constants and the sensor register image; only the external-sync check reads two port
// parameters and the sync first-wait correction writes the sensor registers. The callers
// hold the port lock where the camera is touched.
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

// Types whose read-out time counts half the rows: 10, 19, 28; 9 with SV 1 or 2; 18 and 27
// with SV 3 and above; 22-25, 31, 32.
bool HalfRowTiming(uint32_t t, uint32_t sv)
{
    return t == 10 || t == 19 || t == 28 || (t == 9 && (sv == 1 || sv == 2)) || ((t == 18 || t == 27) && sv >= 3) ||
           (t >= 22 && t <= 25) || t == 31 || t == 32;
}

// The same group without types 22-25 and 32 (the formula's half-row types).
bool HalfRowFormula(uint32_t t, uint32_t sv)
{
    return t == 10 || t == 19 || t == 28 || t == 31 || (t == 9 && (sv == 1 || sv == 2)) ||
           ((t == 18 || t == 27) && sv >= 3);
}

// For types 9, 18 and 27 this is the other half of the two functions above: type 9 splits its SV
// values into 1 and 2 there and 0 and 3 here, and types 18 and 27 split at SV 3. A change to one
// condition has to be matched in the other, or a model falls into both groups or neither.
bool KaTiming(uint32_t t, uint32_t sv) { return (t == 9 && (sv == 0 || sv == 3)) || ((t == 18 || t == 27) && sv <= 2); }

} // namespace

uint32_t CKvnCamera::SensorRegWord(unsigned n) const
{
    // An index past the end reads as 0 instead of touching memory behind the image. The time
    // computations below then see a zero row time or wait.
    if (n >= sizeof(m_anSensorRegs) / 4)
        return 0;
    uint32_t v;
    std::memcpy(&v, m_anSensorRegs + 4 * n, 4);
    return v;
}

void CKvnCamera::SetSensorRegWord(unsigned n, uint32_t v)
{
    // Changes only the image in memory, and ignores an index past the end. The camera gets the new
    // value when the image is written through the port, as CorrectSyncFirstWait does.
    if (n < sizeof(m_anSensorRegs) / 4)
        std::memcpy(m_anSensorRegs + 4 * n, &v, 4);
}

// ---------------------------------------------------------------------------
// Shortest period
// ---------------------------------------------------------------------------

uint32_t CKvnCamera::ComputeMinPeriod(_CAMERA_SETTINGS* s, int clockChoice)
{
    // The result in nanoseconds comes from one of three sources, tried in this order: the rate
    // lookup of the text-protocol types, a rate table chosen by SelectFrqTable, or a formula over
    // the register image and the camera file.
    const uint32_t t = Type(), sv = SubModel();
    // Binning and Plus are stored one below the factor they stand for, so 0 means a factor of 1
    // and the divisions by P1 cannot hit zero. The 64-bit type keeps the products with the region
    // size from wrapping before they are divided.
    const uint64_t B = uint64_t{s->Binning} + 1, P1 = uint64_t{s->Plus} + 1;
    const bool two = (s->AcqFlags & ZR_ACQ_TWO_EXP) != 0;
    const bool nd = NewDesign(), cal = CalibrationMode();

    if (IsTextProtocolType(t)) {
        const int64_t X = static_cast<int64_t>(B * s->RoiWidth), Y = static_cast<int64_t>(B * s->RoiHeight);
        const int a = static_cast<int>(t == 13 ? X / 4 : X / 8);
        const int b = static_cast<int>((t == 12 || t == 13) ? Y / 4 : Y / 2);
        return RateToPeriodNs(FindMaxRatesHG(a, b), 10);
    }

    // Rows to read for one frame, dark rows included. With RoiHeight 512, Binning 1, Plus 1 and no
    // dark rows this is 1024 / 2 = 512.
    const uint32_t R = static_cast<uint32_t>((B * s->RoiHeight + m_nDarkRows) / P1);
    const uint32_t X = static_cast<uint32_t>(B * s->RoiWidth);

    FrqSelectInputs in{};
    in.Type = t;
    in.SubModel = sv;
    in.Revision = Revision();
    in.NewDesign = nd;
    in.ClockHz = ClockHz();
    in.CalMode = cal;
    in.OptionWord = VendorOption();
    in.CfwVersion = CfwVersion();
    in.Cfw2Version = Cfw2Version();
    // The table choice depends on the clock speed held in the settings. ComputeClockSpeed relies
    // on this when it calls here twice with different values in that field.
    in.ClockSpeed = s->ClockSpeed;
    in.ClockChoice = clockChoice;
    in.Light = m_EnumItem.Light != 0;
    in.MiscCaps = m_EnumItem.MiscCaps;
    const _FRQ_DESCR* table = SelectFrqTable(in);

    if (table) {
        const ModelClass cls = TimingClass(t, sv);
        const ClassMapInputs mi{cls, nd, cal, s->HdRoi, s->HdZoom, s->FreeRoi};
        double rate = 0;
        uint64_t L = R;
        bool haveRate = false;
        // Here the dark row count is replaced by a fixed addition: 8 rows at full sensor height,
        // 16 for a smaller region. A full height of 1024 with Binning and Plus 0 looks up 1032
        // rows.
        if (t == 10 && nd) {
            if (!Super1024())
                L = (B * s->RoiHeight + (s->RoiHeight == SensorHeight() ? 8 : 16)) / P1;
        } else if (t == 21) {
            uint32_t rw = 0, rh = 0;
            KdResizedToRealSize(nd, cal, X, R, rw, rh);
            const uint32_t i = KdROIIndex(nd, rw, rh);
            if (i != kKdNoROI) {
                // A predefined region runs at its fixed period. Where the table holds none
                // (the new design's 512 x 512 region) the region is timed like a free one.
                const uint32_t fixed = KdFixedPeriod(nd, i);
                if (fixed)
                    return fixed;
            }
            // The rate for the rows is scaled by a column entry counted in ten-thousandths, then
            // cut to a whole number. A row rate of 5000 and a column entry of 8000 give 4000; an
            // entry of 10000 leaves the row rate as it is.
            rate = static_cast<double>(TruncI32(static_cast<double>(FindMaxRate(table, static_cast<int>(rh))) *
                                                FindMaxRate(nd ? g_afdKd_Ey : g_afdKd_Ex, static_cast<int>(rw)) /
                                                10000.0));
            haveRate = true;
        } else if (!cal) {
            // Outside calibration mode the row count for the lookup comes from the region the
            // settings map to. In calibration mode L keeps the plain count R.
            uint32_t rw = 0, rh = 0;
            switch (cls) {
            case ModelClass::Ka:
                if (s->HdRoi == 2 || (t == 9 && sv == 3)) {
                    KaIndexToRealSize(s->HdRoi, rw, rh);
                    // The mapped height is used as it stands, without dark rows or the division by
                    // P1. The mapped classes further down replace only the region height and still
                    // apply P1.
                    L = rh;
                }
                break;
            case ModelClass::Pc:
                if (s->HdRoi > 1) {
                    PcIndexToRealSize(s->HdRoi, rw, rh);
                    L = rh;
                }
                break;
            case ModelClass::Uc:
            case ModelClass::Kh:
            case ModelClass::KaS:
            case ModelClass::Ke:
            case ModelClass::Kf:
                ClassMappedSize(mi, X, static_cast<uint32_t>(B * s->RoiHeight), rw, rh);
                L = (uint64_t{m_nDarkRows} + rh) / P1;
                break;
            case ModelClass::Ue:
                ClassMappedSize(mi, X, static_cast<uint32_t>(B * s->RoiHeight), rw, rh);
                L = rh / P1;
                break;
            default: break;
            }
        }
        // L is 64 bits wide and the lookup takes an int, so the count is capped first; a plain
        // cast could turn a huge count negative.
        if (!haveRate)
            rate = FindMaxRate(table, static_cast<int>(std::min<uint64_t>(L, 0x7FFFFFFF)));
        // Two exposures read two frames per period, so half the rate means twice the period.
        if (two)
            rate *= 0.5;
        return RateToPeriodNs(rate, 1);
    }

    // Formula.
    const double mhz = ClockHz() / 1e6;
    const uint32_t E = m_CameraFile.ExtraRows + R;
    double T;
    if (IsNewerType(t)) {
        // Only the region and dark rows are halved; ExtraRows counts in full. With R = 1025 and
        // ExtraRows = 4 the half-row types use 516 rows, because the division drops the remainder.
        const double rows = HalfRowFormula(t, sv) ? static_cast<double>(m_CameraFile.ExtraRows) + static_cast<int32_t>(R) / 2
                                                  : static_cast<double>(E);
        // Register words counted in clocks. CorrectSyncFirstWait rewrites word 29, so it also
        // shifts the period computed here and the two-exposure limit in ComputeMaxExposure.
        const double fixed = static_cast<double>(SensorRegWord(29)) + SensorRegWord(18) + (two ? SensorRegWord(28) : 0);
        // Clocks times 1000 over MHz gives nanoseconds. At 50 MHz, 100 clocks per row and 500 rows
        // take 1,000,000 ns, and twice that with two exposures. The fixed part is added once in
        // both cases.
        T = fixed * 1000.0 / mhz + SensorRegWord(4) * 1000.0 * rows / mhz * (two ? 2 : 1);
        // A margin on top of the computed time: 1 percent, 0.5 percent or 0.2 percent depending on
        // the type, none for the rest. A time of 1,000,000 ns becomes 1,010,000 ns in the first
        // group.
        if (KaTiming(t, sv))
            T = T * 101 / 100;
        else if (t == 10 || (t == 9 && (sv == 1 || sv == 2)))
            T = T * 100.5 / 100;
        else if (t == 11 || t == 20 || t == 26 || t == 29 || t == 30 || t == 31)
            T = T * 100.2 / 100;
    } else {
        // 8e9 / ClockHz is the length of 8 clocks in nanoseconds, 160 ns at 50 MHz. It counts
        // twice for one exposure and three times for two, before the margin of 0.5 or 1 percent.
        T = 8e9 / ClockHz() * (two ? 3 : 2) + m_CameraFile.RowClocks * 1000.0 * E / mhz * (two ? 2 : 1);
        T = (t >= 6 && t <= 8) ? T * 1.005 : T * 1.01;
    }
    // A period of 0 ns has no meaning and would be divided by later; 1 ns is the floor.
    return std::max<uint32_t>(TruncU32(T), 1);
}

void CKvnCamera::ComputeClockSpeed(uint32_t periodNs, _CAMERA_SETTINGS* s)
{
    if (Type() != 11 || VendorOption() == 0) {
        s->ClockSpeed = 0;
        return;
    }
    // The field serves as the input of both probes, so it is set before each call and gets its
    // final value only afterwards. Afterwards b is the shortest period at speed 1 and c the one at
    // speed 0.
    s->ClockSpeed = 1;
    const uint32_t b = ComputeMinPeriod(s, 1);
    s->ClockSpeed = 0;
    const uint32_t c = ComputeMinPeriod(s, 1);
    // With c = 10000 and b = 8000, a period of 12000 selects speed 0 on a version below 130, 9000
    // selects 1 and 7000 selects 2. From version 130 on, speed 0 is not chosen here, however long
    // the period.
    if (CfwVersion() >= 130 || periodNs < c)
        s->ClockSpeed = periodNs < b ? 2 : 1;
    else
        s->ClockSpeed = 0;
}

// ---------------------------------------------------------------------------
// Period and exposure to program
// ---------------------------------------------------------------------------

namespace {
struct ReadOut {
    uint32_t Steps;   // read-out steps RO
    uint32_t RowTime; // rowTime used (RT, S21 or ROW_CLOCKS)
};
} // namespace

static ReadOut ComputeReadOut(CKvnCamera& c, _CAMERA_SETTINGS* s)
{
    const uint32_t t = c.Type(), sv = c.SubModel();
    const uint32_t extra = c.m_CameraFile.ExtraRows, div = c.StepClocks();
    uint64_t rows;
    uint32_t rowTime;
    // Newer types count rows from the real dimensions and take the row time from the register
    // image. Older types use the binned region height and the camera file's row clocks.
    if (IsNewerType(t)) {
        uint32_t rw = 0, rh = 0;
        c.ComputeRealDimensions(s, rw, rh);
        const uint32_t rt = c.SensorRegWord(4);
        if (t == 21) {
            rows = rh / 4 + uint64_t{extra};
            // The row time of type 21 grows with the width. A register value of 100 and a real
            // width of 1024 give 100 + 128 - 188 = 40. The exposure rounding below uses this value
            // as its row step too.
            rowTime = SatSub(static_cast<uint32_t>(uint64_t{rt} + rw / 8), 188);
        } else if (HalfRowTiming(t, sv)) {
            rows = rh / 2 + uint64_t{extra};
            rowTime = rt;
        } else {
            rows = rh + uint64_t{extra};
            rowTime = rt;
        }
    } else {
        rows = (uint64_t{s->Binning + 1u} * s->RoiHeight) / (uint64_t{s->Plus} + 1) + extra;
        rowTime = c.m_CameraFile.RowClocks;
    }
    return {ComputeReadOutSteps(static_cast<uint32_t>(std::min<uint64_t>(rows, 0xFFFFFFFFu)), rowTime, div),
            rowTime};
}

int CKvnCamera::CameraCheckPeriodAndExposure(_CAMERA_SETTINGS* s, uint32_t& period)
{
    const uint32_t t = Type(), sv = SubModel();
    const uint32_t clk = ClockHz(), div = StepClocks();
    const bool two = (s->AcqFlags & ZR_ACQ_TWO_EXP) != 0;
    // The period goes back through the reference and PeriodSteps stays untouched, while the
    // corrected exposure is written into the settings at the end. Without external sync the period
    // is returned as configured.
    period = s->PeriodSteps;
    uint32_t E = s->ExposureSteps;
    const ReadOut ro = ComputeReadOut(*this, s);
    const uint32_t RO = ro.Steps;

    bool ext = false;
    // On revisions below 4 the circular flag switches the external-sync handling off; from
    // revision 4 on it has no influence.
    if (Revision() < 4)
        ext = (s->AcqFlags & ZR_ACQ_EXT_SYNC) && !(s->AcqFlags & ZR_ACQ_CIRCULAR_B5);
    else
        ext = (s->AcqFlags & ZR_ACQ_EXT_SYNC) != 0;
    if (ext && Revision() >= 4 && CfwVersion() >= 67 && m_pPort) {
        // The measured external period and pulse width; a failed read keeps the values
        // measured before, and says so in the trace.
        uint32_t v = 0;
        if (m_pPort->GetPortParameter(46, &v) == 0)
            m_nMeasuredPeriod = m_CameraFile.PortParam46 = v;
        else
            CWTrace::Trace(m_EnumItem.CameraID, 0, "CameraCheckPeriodAndExposure: EXT_PERIOD read failed, keeping %u",
                           m_nMeasuredPeriod);
        if (m_pPort->GetPortParameter(47, &v) == 0)
            m_nMeasuredExposure = m_CameraFile.PortParam47 = v;
        else
            CWTrace::Trace(m_EnumItem.CameraID, 0,
                           "CameraCheckPeriodAndExposure: EXT_PULSE_WIDTH read failed, keeping %u", m_nMeasuredExposure);
    }

    if (ext) {
        uint32_t p;
        if (IsNewerType(t)) {
            const uint32_t minNs = ComputeMinPeriod(Active(), 0);
            const uint32_t M = NS2Steps(clk, div, SatSub(minNs, 500));
            uint32_t add;
            if (t == 11 || t == 20 || t == 29 || KaTiming(t, sv))
                add = NS2Steps(clk, div, 3000);
            else if (t == 21)
                add = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{SensorRegWord(4)} * 5, 0xFFFFFFFFu));
            else
                add = NS2Steps(clk, div, 1000);
            // The period follows the exposure plus a gap, but not below the floor M. With M = 1000
            // and add = 30, an exposure of 1200 gives 1230 and one of 400 gives 1000.
            p = E >= M ? static_cast<uint32_t>(std::min<uint64_t>(uint64_t{E} + add, 0xFFFFFFFFu)) : M;
        } else if (t >= 6 && t <= 8) {
            // Read-out plus a fixed number of steps, raised by 0.5 percent. RO = 1000 gives 1021
            // for one exposure and 2034 for two.
            const uint64_t v = ((two ? 2 * uint64_t{RO} + 24 : uint64_t{RO} + 16) * 1005) / 1000;
            p = static_cast<uint32_t>(
                std::min<uint64_t>(E <= v ? v : uint64_t{E} + US2Steps(clk, div, 3), 0xFFFFFFFFu));
        } else {
            // When the exposure is longer than the read-out, the result is held to 99 percent of
            // the configured period. With PeriodSteps 1000, RO 500 and E 995 a single exposure
            // gives 990 instead of 998.
            const uint64_t lim = uint64_t{s->PeriodSteps} * 99 / 100;
            uint64_t v;
            if (!two)
                v = E > RO ? std::min<uint64_t>(uint64_t{E} + 3, lim) : uint64_t{RO} + 1;
            else
                v = E > RO ? std::min<uint64_t>(uint64_t{RO} + 3 + E, lim) : 2 * uint64_t{RO} + 1;
            p = static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu));
        }
        // The programmed period has to end before the next external pulse is due, so it stays 2
        // steps below the configured one: 1000 becomes 998. For a configured period of 2 or less
        // the subtraction would reach zero or wrap, so the value is only capped.
        if (p >= s->PeriodSteps)
            p = s->PeriodSteps > 2 ? s->PeriodSteps - 2 : std::min<uint32_t>(p, s->PeriodSteps);
        period = p;
    }

    // Exposure correction.
    if (t == 4 && period >= 20 && uint64_t{period} < uint64_t{RO} + E && E <= period) {
        // Moves the exposure by -12 to +6 steps so that the gap to the period becomes 2 plus a
        // multiple of 19. With a period of 100 and E = 55 the gap is 45, 55 % 19 is 17, E becomes
        // 60 and the gap 40.
        const uint32_t d = period - E;
        E = SatSub(E + (d + 10) % 19, 12);
    }
    if (IsOlderType(t) || ext) {
        // Older types, and all types under external sync, keep the exposure at least 5 steps short
        // of the period just computed.
        E = std::min(E, SatSub(period, 5));
    } else if (IsNewerType(t) && uint64_t{RO} + E > period) {
        // This branch runs only when exposure and read-out do not fit into the period one after
        // the other. The exposure is then put on a row boundary: q is the row step, o an offset
        // and k the number of row steps kept free at the end.
        uint32_t q = 0, o = 0, k = 1;
        const uint32_t rt = SensorRegWord(4);
        // Type 31 belongs to the half-row group but steps by one row time, so it is kept out here
        // and handled two branches below.
        if (HalfRowTiming(t, sv) && t != 31) {
            q = 2 * rt;
            o = m_anRegWord2Sets[0];
        } else if (t == 11 || t == 18 || t == 20 || t == 27 || t == 29 || (t == 9 && (sv == 0 || sv == 3))) {
            q = rt;
            o = m_anRegWord2Sets[s->ClockSpeed & 3];
        } else if (t == 26 || t == 30 || t == 31) {
            q = rt;
            o = m_anRegWord2Sets[0];
        } else if (t == 21) {
            q = ro.RowTime;
            o = 0;
            k = 2;
        }
        // A row step of 0 (no row time in the sensor register image) leaves E unchanged.
        if (q != 0 && E > q) {
            // Rounds to the nearest multiple of q, adds o, then steps back by whole rows. With q =
            // 100, o = 20, k = 1, a period of 1000 and E = 970 the first value is 1020, the limit
            // 900, and the loop goes through 920 to 820.
            uint64_t e = ((uint64_t{E} + q / 2) / q) * q + o;
            const uint64_t limit = SatSub(period, static_cast<uint32_t>(std::min<uint64_t>(uint64_t{k} * q, 0xFFFFFFFFu)));
            while (e > limit && e >= q)
                e -= q;
            // The loop stops before the unsigned value would drop below zero, so e can still
            // exceed a very small limit. It is then cut to the limit, off the row grid.
            if (e > limit)
                e = limit;
            E = static_cast<uint32_t>(e);
        }
    }
    s->ExposureSteps = E;
    return 0;
}

int CKvnCamera::CameraGetRealPeriodAndExposure(uint32_t& periodSteps, uint32_t& exposureSteps)
{
    const _CAMERA_SETTINGS* a = Active();
    periodSteps = a->PeriodSteps;
    exposureSteps = a->ExposureSteps;
    if (a->SyncInCfg >= 5) {
        // In these modes only the period is replaced; the exposure stays as configured.
        periodSteps = m_CameraFile.IrigSyncPeriod;
    } else if (a->SyncInCfg >= 1) {
        if (CfwVersion() < 67) {
            periodSteps = StepClocks();
        } else {
            // A measured value of 0 counts as not available and leaves the configured one in
            // place. The measurements are those CameraCheckPeriodAndExposure stored, so they are
            // as old as its last successful read.
            if (m_nMeasuredPeriod)
                periodSteps = m_nMeasuredPeriod;
            if (m_nMeasuredExposure) {
                if (a->SyncInCfg == 3)
                    exposureSteps = m_nMeasuredExposure;
                else if (a->SyncInCfg == 4)
                    exposureSteps = SatSub(m_nMeasuredPeriod, m_nMeasuredExposure);
            }
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Longest and second exposure, overlap
// ---------------------------------------------------------------------------

int CKvnCamera::ComputeMaxExposure(_CAMERA_SETTINGS* s)
{
    const uint32_t t = Type();
    const uint32_t clk = ClockHz(), div = StepClocks();
    const double mhz = clk / 1e6;
    const bool two = (s->AcqFlags & ZR_ACQ_TWO_EXP) != 0;
    // PeriodNs wins when it is set; otherwise the period is converted from steps. The result of
    // this method is in nanoseconds throughout.
    double T = s->PeriodNs ? s->PeriodNs : Steps2NS(clk, div, s->PeriodSteps);
    const uint64_t B = uint64_t{s->Binning} + 1;

    if (Revision() == 0) {
        const double rows = static_cast<double>((B * s->RoiHeight) / (uint64_t{s->Plus} + 1)) + m_CameraFile.ExtraRows;
        // Revision 0 subtracts the whole read-out as well as the fixed waits, so exposure and
        // read-out follow each other. The later branches subtract a gap and, with two exposures,
        // the time of the second.
        return TruncI32(T - (two ? 3 : 2) * 8e9 / clk - m_CameraFile.RowClocks * 1000.0 * rows / mhz);
    }
    if (IsNewerType(t)) {
        double g = 3000;
        const uint32_t sns = m_EnumItem.SensorModel;
        if (sns == 8 || sns == 9) {
            g = 2000;
        } else if ((t == 11 || t == 20 || t == 29) && s->SyncInCfg > 4 && m_EnumItem.Irig) {
            // The period is taken from the steps again, even when PeriodNs is set, because the
            // correction is counted in steps.
            T = Steps2NS(clk, div, SatSub(s->PeriodSteps, m_nIrigPeriodCorr));
            g = 4000;
        } else if (t == 21) {
            // Five row times, cut to whole microseconds. A register value of 333 at 50 MHz is 33.3
            // us and gives a gap of 33000 ns. The external-sync check adds the same five row times
            // to the exposure.
            g = static_cast<double>(TruncI32(SensorRegWord(4) * 5 / mhz)) * 1000;
        }
        if (two) {
            const double fixed = static_cast<double>(SensorRegWord(29)) + SensorRegWord(18) + SensorRegWord(28);
            return TruncI32(T - g - fixed * 1000 / mhz - ComputeSecondExposure(s));
        }
        return TruncI32(T - g);
    }
    if (IsQFType(t))
        return TruncI32(T - 2000);
    if (IsTWType(t)) {
        // A period of 0 counts as the fastest rate.
        uint32_t f = T > 0 ? TruncU32(1e9 / T + 0.5) : 0xFFFFFFFFu;
        // The rounded rate is lowered to a multiple of 5 before the exposure class is chosen, so
        // 63 frames per second is treated as 60.
        f -= f % 5;
        const bool video = s->VideoMode == 1;
        uint32_t e;
        if (f < 40)
            e = video ? 33333333 : 40000000;
        else if (f < 80)
            e = video ? 16666666 : 20000000;
        else if (f < 160)
            e = 8000000;
        else if (f < 400)
            e = 4000000;
        else if (f < 750)
            e = 2000000;
        else if (f < 1500)
            e = 1000000;
        else
            e = 500000;
        // At 60 frames per second video mode gives 16666666 - 17000 = 16649666 ns, below the cap.
        // Without video mode 20000000 - 17000 is above it, and the result is 16653000 ns.
        const uint32_t cap = e < 25000000 ? 16653000 : 32763000;
        return static_cast<int>(std::min(e - 17000, cap));
    }
    const double g = t == 4 ? 1000 : 3000;
    if (two)
        return TruncI32(T - g - 8e9 / clk - ComputeSecondExposure(s));
    return TruncI32(T - g);
}

uint32_t CKvnCamera::ComputeSecondExposure(_CAMERA_SETTINGS* s)
{
    // The second exposure lasts as long as the read-out of one frame, so its length follows from
    // the rows and the row time and not from a setting. ComputeMaxExposure subtracts it from the
    // period.
    const uint32_t t = Type(), sv = SubModel();
    const bool nd = NewDesign(), cal = CalibrationMode();
    const uint64_t B = uint64_t{s->Binning} + 1, P1 = uint64_t{s->Plus} + 1;
    const uint32_t X = static_cast<uint32_t>(B * s->RoiWidth), Y = static_cast<uint32_t>(B * s->RoiHeight);
    const ModelClass cls = TimingClass(t, sv);
    const ClassMapInputs mi{cls, nd, cal, s->HdRoi, s->HdZoom, s->FreeRoi};
    const uint64_t R0 = (uint64_t{Y} + m_nDarkRows) / P1;
    uint64_t R2 = R0;
    uint32_t rw = 0, rh = 0;
    switch (cls) {
    case ModelClass::Kb: R2 = R0 / 2; break;
    case ModelClass::Pc:
        if (s->HdRoi > 1 && !cal) {
            PcIndexToRealSize(s->HdRoi, rw, rh);
            R2 = rh;
        }
        break;
    case ModelClass::Uc:
    case ModelClass::Kh:
        if (!cal) {
            ClassMappedSize(mi, X, Y, rw, rh);
            R2 = (uint64_t{m_nDarkRows} + rh) / P1;
        }
        break;
    case ModelClass::Ka:
        if ((t == 9 && sv == 3) || s->HdRoi == 2) {
            if (!cal) {
                KaIndexToRealSize(s->HdRoi, rw, rh);
                R2 = rh;
            }
        }
        break;
    case ModelClass::KaS:
    case ModelClass::Ke:
    case ModelClass::Kf:
        if (!cal) {
            ClassMappedSize(mi, X, Y, rw, rh);
            // These classes read half the rows here. With a mapped height of 1024, Plus 1 and no
            // dark rows, 1024 / 2 / 2 = 256 rows remain.
            R2 = ((uint64_t{m_nDarkRows} + rh) / P1) / 2;
        }
        break;
    case ModelClass::Ue: {
        uint64_t h = Y;
        if (!cal) {
            ClassMappedSize(mi, X, Y, rw, rh);
            h = rh;
        }
        // Dark rows are left out for this class, in calibration mode too, as in its branch of
        // ComputeMinPeriod.
        R2 = h / (2 * P1);
        break;
    }
    default: break;
    }
    const double rowTime = IsNewerType(t) ? SensorRegWord(4) : m_CameraFile.RowClocks;
    const double mhz = ClockHz() / 1e6;
    return TruncU32(rowTime * 1000.0 * (static_cast<double>(R2) + m_CameraFile.ExtraRows) / mhz);
}

int CKvnCamera::IsOverlapMode()
{
    const _CAMERA_SETTINGS* a = Active();
    const bool two = (a->AcqFlags & ZR_ACQ_TWO_EXP) != 0;
    const uint64_t rows = (uint64_t{a->Binning + 1u} * a->RoiHeight) / (uint64_t{a->Plus} + 1) + m_CameraFile.ExtraRows;
    const uint64_t ro = ComputeReadOutSteps(static_cast<uint32_t>(std::min<uint64_t>(rows, 0xFFFFFFFFu)),
                                            m_CameraFile.RowClocks, StepClocks());
    // Compared in 64 bits so that the sum cannot wrap. With a read-out of 400 and an exposure of
    // 700 steps, a period of 1000 overlaps and one of 1100 does not, since an exact fit counts as
    // no overlap.
    return uint64_t{a->PeriodSteps} < ro * (two ? 2 : 1) + a->ExposureSteps ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Sync first wait
// ---------------------------------------------------------------------------

void CKvnCamera::CorrectSyncFirstWait()
{
    if (!NewDesign() || CfwVersion() > 112)
        return;
    // The order of the tests matters: type 10 with SV 2 has to be caught before the general type
    // 10 case, or it would get 10 instead of 12. Models without a value leave before anything is
    // changed.
    const uint32_t t = Type(), sv = SubModel();
    uint32_t v;
    if (t == 18 && sv <= 2)
        v = 6;
    else if (t == 28)
        v = 10;
    else if (t == 10 && sv == 2)
        v = 12;
    else if (t == 9 && CfwVersion() > 100)
        v = 8;
    else if (t == 10 || t == 19)
        v = 10;
    else
        return;
    // The image is updated even without a port, so later computations from word 29 use the new
    // value.
    SetSensorRegWord(29, v);
    if (!m_pPort)
        return;
    // The whole image is written twice, first with bit 0 of the first byte set and then with it
    // cleared. The second write also runs when the first one fails, and the image ends with the
    // bit clear.
    m_anSensorRegs[0] |= 1;
    const uint32_t r1 = m_pPort->ReadWriteSensorRegs(1, m_anSensorRegs, sizeof(m_anSensorRegs));
    m_anSensorRegs[0] &= ~1u;
    const uint32_t r2 = m_pPort->ReadWriteSensorRegs(1, m_anSensorRegs, sizeof(m_anSensorRegs));
    if (r1 != 0 || r2 != 0)
        CWTrace::Trace(m_EnumItem.CameraID, 0, "CorrectSyncFirstWait: sensor register write failed (%u, %u)", r1, r2);
}
