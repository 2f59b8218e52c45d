// DAC checks of the older sensor families, run before a recording is armed and before a
// synchronous grab. Each check finds the model's timing case (exposure overlapping the
// previous read-out or not, the ratio of period to read-out time, the gain), picks the DAC
// values of that case from the active settings' DAC set, and writes the whole set again only
// when a value differs from the one last sent. Three checks also load the cached ADC-offset
// set of the case.
//
// The words last sent are kept in m_anLastDacWords (see LastDacSlot). A DAC marker of -1
// (m_nLastDacCheck, set after every DAC write with a camera reset) means the camera holds the
// plain set again: the next check writes its values and reloads the ADC-offset set whatever
// it remembers.
#include <algorithm>
#include <cstring>

#include "Geometry.h"
#include "Rates.h"
#include "ZrCamLegacy.h"
#include "ZrCamera.h"

const uint32_t g_anVrefPb[5] = {1000, 1038, 1065, 1108, 1134};
const uint32_t g_anTblPerKb[14] = {11, 13, 15, 19, 25, 38, 49, 58, 250, 300, 700, 1000, 3000, 0};
const uint32_t g_anTblVrfKb[14] = {1200, 1174, 1130, 1043, 1000, 942, 884, 869, 855, 870, 884, 928, 980, 1230};
const uint32_t g_anTblPerKbx[13] = {110, 125, 145, 171, 210, 290, 386, 3310, 5100, 11600, 23200, 30900, 0};
const uint32_t g_anTblVrfKbx[13] = {124, 116, 112, 106, 100, 96, 92, 88, 93, 95, 104, 113, 136};

namespace {

constexpr uint32_t kDacWords = 20;
constexpr uint32_t kExtraWords = 8;
constexpr uint32_t kDacLimit = 3300;

// Row division of a family's read-out time.
enum class Rows { Whole, PerPlus, PerTwoPlus };

const uint32_t* DacSet(const _CAMERA_SETTINGS* s, uint32_t n) {
  switch (n) {
    case 1: return s->DacSet1;
    case 2: return s->DacSet2;
    case 3: return s->DacSet3;
    default: return s->DacSet0;
  }
}
const uint32_t* ExtraSet(const _CAMERA_SETTINGS* s, uint32_t n) {
  switch (n) {
    case 1: return s->GainExtra1;
    case 2: return s->GainExtra2;
    case 3: return s->GainExtra3;
    default: return s->GainExtra0;
  }
}

struct Timing {
  uint64_t readOut;  // read-out steps of one frame
  bool nonOverlap;   // the exposure (and the read-outs) fit in the period
};

Timing TimingOf(CKvnCamera& c, Rows division) {
  const _CAMERA_SETTINGS* s = c.Active();
  uint64_t rows = (uint64_t{s->Binning} + 1) * s->RoiHeight;
  if (division == Rows::PerPlus) rows /= uint64_t{s->Plus} + 1;
  if (division == Rows::PerTwoPlus) rows /= 2 * (uint64_t{s->Plus} + 1);
  const uint64_t all = rows + c.m_CameraFile.ExtraRows;
  const uint32_t ro = ComputeReadOutSteps(static_cast<uint32_t>(std::min<uint64_t>(all, 0xFFFFFFFFu)),
                                          c.m_CameraFile.RowClocks, c.m_CameraFile.StepClocks);
  const uint64_t used = uint64_t{ro} * ((s->AcqFlags & ZR_ACQ_TWO_EXP) ? 2 : 1) + s->ExposureSteps;
  return {ro, used < s->PeriodSteps};
}

// Writes set n of the active settings with the given entries replaced; the words sent are
// remembered only when the write succeeded.
struct Change {
  uint32_t entry, value;
  unsigned slot;  // LastDacSlot
};
ZR_ERROR Send(CKvnCamera& c, uint32_t n, std::initializer_list<Change> changes) {
  uint32_t words[kDacWords + kExtraWords];
  std::memcpy(words, DacSet(c.Active(), n), kDacWords * 4);
  std::memcpy(words + kDacWords, ExtraSet(c.Active(), n), kExtraWords * 4);
  for (const Change& ch : changes) words[ch.entry] = ch.value;
  const int r = c.CameraSetDACs(words, 0);
  if (r != 0) return static_cast<ZR_ERROR>(r);
  for (const Change& ch : changes) c.m_anLastDacWords[ch.slot] = ch.value;
  return ZR_ERROR_NONE;
}

bool Changed(const CKvnCamera& c, std::initializer_list<Change> changes) {
  if (c.m_nLastDacCheck == -1) return true;
  for (const Change& ch : changes)
    if (c.m_anLastDacWords[ch.slot] != ch.value) return true;
  return false;
}

// Sends when something changed; then the check is up to date.
ZR_ERROR SendIfChanged(CKvnCamera& c, uint32_t n, std::initializer_list<Change> changes) {
  if (!Changed(c, changes)) return ZR_ERROR_NONE;
  return Send(c, n, changes);
}

// Loads the cached ADC-offset set `slot` for timing case `kase` unless it is the one loaded.
ZR_ERROR LoadAdcSet(CKvnCamera& c, uint32_t slot, int32_t kase, uint32_t bytes) {
  if (kase == c.m_nADCSetWritten && c.m_nLastDacCheck != -1) return ZR_ERROR_NONE;
  if (slot >= sizeof c.m_apADCOffset / sizeof c.m_apADCOffset[0] || !c.m_apADCOffset[slot])
    return ZR_ERROR_NONE;  // no cached set to load
  const ZR_ERROR r = c.ReadWriteADCMemory(1, c.m_apADCOffset[slot], bytes, -1);
  if (r != ZR_ERROR_NONE) return r;
  c.m_nADCSetWritten = kase;
  return ZR_ERROR_NONE;
}

// The check is done: the camera holds what the remembered words say.
ZR_ERROR Done(CKvnCamera& c, ZR_ERROR r) {
  if (r == ZR_ERROR_NONE) c.m_nLastDacCheck = 0;
  return r;
}

// Word `entry` of a set, or false when the model's DAC count puts it outside the set.
bool Word(const uint32_t* set, uint32_t entry, uint32_t& out) {
  if (entry >= kDacWords) return false;
  out = set[entry];
  return true;
}

// Increment of the ZRb clamp voltage: the first row whose limit the time reaches.
struct Step {
  uint32_t atLeast, add;
};
uint32_t StepOf(std::initializer_list<Step> rows, uint32_t t) {
  for (const Step& s : rows)
    if (t >= s.atLeast) return s.add;
  return 0;
}

}  // namespace

ZR_ERROR CKvnCamera::CameraCheckDACsPc() {
  const Timing tm = TimingOf(*this, Rows::PerPlus);
  const uint32_t* s0 = Active()->DacSet0;
  const uint32_t v = tm.nonOverlap ? s0[12] : s0[17];
  return Done(*this, SendIfChanged(*this, 0, {{12, v, kLastDac12}}));
}

ZR_ERROR CKvnCamera::CameraCheckDACsKc() {
  if (CfwVersion() < 108 || CfwVersion() > 129) return ZR_ERROR_NONE;
  const uint32_t cs = Active()->ClockSpeed;
  const uint32_t n = cs == 2 ? 2 : cs == 1 ? 1 : 0;
  const Timing tm = TimingOf(*this, Rows::PerPlus);
  const uint32_t* set = DacSet(Active(), n);
  const uint32_t v = tm.nonOverlap ? set[12] : set[18];
  return Done(*this, SendIfChanged(*this, n, {{12, v, kLastDac12}}));
}

ZR_ERROR CKvnCamera::CameraCheckDACsPb() {
  const _CAMERA_SETTINGS* s = Active();
  const Timing tm = TimingOf(*this, Rows::PerTwoPlus);
  uint64_t r = s->DacSet0[0];
  if (VendorOption() < 2) {
    const uint32_t zone = PbZoneIndex(s->PeriodSteps, static_cast<uint32_t>(tm.readOut), NewDesign() ? 1 : 0);
    r = r * g_anVrefPb[std::min<uint32_t>(zone, 4)] / 1000;
  }
  const uint32_t o = s->DacSet0[8];
  return Done(*this, SendIfChanged(*this, 0, {{0, static_cast<uint32_t>(r), kLastDac0}, {8, o, kLastDac8}}));
}

ZR_ERROR CKvnCamera::CameraCheckDACsKb() {
  const _CAMERA_SETTINGS* s = Active();
  const Timing tm = TimingOf(*this, Rows::PerTwoPlus);
  // The first threshold the period / read-out ratio stays below (the end mark takes the rest).
  auto indexOf = [&](const uint32_t* thresholds, uint32_t n, uint64_t scale) {
    uint32_t i = 0;
    while (i + 1 < n && thresholds[i] != 0 && !(uint64_t{s->PeriodSteps} * scale < tm.readOut * thresholds[i])) ++i;
    return i;
  };
  if (NewDesign()) {
    if (CfwVersion() > 109) return ZR_ERROR_NONE;
    const uint32_t i = indexOf(g_anTblPerKbx, 13, 100);
    const uint32_t r = static_cast<uint32_t>(uint64_t{s->DacSet0[0]} * g_anTblVrfKbx[i] / 100);
    return Done(*this, SendIfChanged(*this, 0, {{0, r, kLastDac0}}));
  }
  const uint32_t i = indexOf(g_anTblPerKb, 14, 10);
  const uint32_t r = static_cast<uint32_t>(uint64_t{s->DacSet0[0]} * g_anTblVrfKb[i] / 1000);
  return Done(*this, SendIfChanged(*this, 0, {{0, r, kLastDac0}, {8, s->DacSet0[8], kLastDac8}}));
}

ZR_ERROR CKvnCamera::CameraCheckDACsKa() {
  const uint32_t gain = Active()->Gain;
  if (gain > 3) return ZR_ERROR_ARGUMENT;
  const Timing tm = TimingOf(*this, Rows::PerPlus);
  const uint32_t* set = DacSet(Active(), gain);
  const int32_t kase = tm.nonOverlap ? 0 : 1;
  uint32_t v = 0;
  if (!Word(set, tm.nonOverlap ? 2 : m_CameraFile.DacCount, v)) return ZR_ERROR_NONE;
  ZR_ERROR r = SendIfChanged(*this, gain, {{2, v, kLastDac2}});
  if (r == ZR_ERROR_NONE) r = LoadAdcSet(*this, 2 * gain + kase, kase, m_CameraFile.SensorWidth);
  return Done(*this, r);
}

ZR_ERROR CKvnCamera::CameraCheckDACsZRce(int force) {
  const uint32_t gain = Active()->Gain;
  if (gain > 3) return ZR_ERROR_ARGUMENT;
  const Timing tm = TimingOf(*this, Rows::PerPlus);
  const bool plain = force || tm.nonOverlap;
  const uint32_t* set = DacSet(Active(), gain);
  const int32_t kase = plain ? 0 : 1;
  uint32_t v = 0;
  if (!Word(set, plain ? 2 : m_CameraFile.DacCount, v)) return ZR_ERROR_NONE;
  ZR_ERROR r = SendIfChanged(*this, gain, {{2, v, kLastDac2}});
  if (r == ZR_ERROR_NONE) r = LoadAdcSet(*this, 2 * gain + kase, kase, m_CameraFile.SensorWidth);
  return Done(*this, r);
}

ZR_ERROR CKvnCamera::CameraCheckDACsZRa(int force) {
  const uint32_t gain = Active()->Gain;
  if (gain > 3) return ZR_ERROR_ARGUMENT;
  const Timing tm = TimingOf(*this, Rows::Whole);
  const uint32_t* set = DacSet(Active(), gain);
  uint32_t v = 0;
  if (!Word(set, (force || tm.nonOverlap) ? 6 : m_CameraFile.DacCount, v)) return ZR_ERROR_NONE;
  return Done(*this, SendIfChanged(*this, gain, {{6, v, kLastDacClamp}}));
}

ZR_ERROR CKvnCamera::CameraCheckDACsZRb(int force) {
  const _CAMERA_SETTINGS* s = Active();
  const uint32_t gain = s->Gain;
  if (gain > 3) return ZR_ERROR_ARGUMENT;
  static const uint32_t kGainFactor[4] = {100, 133, 200, 400};
  const uint32_t k = kGainFactor[gain];
  const uint32_t eu = Steps2US(m_CameraFile.SensorClock, m_CameraFile.StepClocks, s->ExposureSteps);
  const uint32_t pu = Steps2US(m_CameraFile.SensorClock, m_CameraFile.StepClocks, s->PeriodSteps);
  const bool steps = CfwVersion() > 20;
  const Timing tm = TimingOf(*this, Rows::Whole);
  const uint32_t* set = DacSet(s, gain);
  const uint32_t D = m_CameraFile.DacCount;

  int32_t kase;
  uint32_t base7 = 0, e13 = 0, a = 0;
  bool ok;
  if (force) {
    kase = 0;
    a = StepOf({{3000, 350}, {2000, 300}, {1500, 250}, {1000, 200}, {800, 150}, {600, 120}, {400, 90}, {200, 60},
                {100, 30}},
               eu);
    ok = Word(set, 7, base7) && Word(set, 13, e13);
  } else if (tm.nonOverlap) {
    kase = 1;
    a = StepOf({{500, 200}, {333, 140}, {250, 70}, {222, 40}}, pu);
    ok = Word(set, D, base7) && Word(set, D + 2, e13);
  } else {
    kase = 2;
    a = StepOf({{300, 250}, {100, 220}, {50, 150}, {20, 50}, {10, 20}, {5, 10}}, eu);
    ok = Word(set, D + 1, base7) && Word(set, D + 3, e13);
  }
  if (!ok) return ZR_ERROR_NONE;
  const uint32_t inc = steps ? k * a / 100 : 0;
  const uint32_t e7 = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{base7} + inc, kDacLimit));
  ZR_ERROR r = SendIfChanged(*this, gain, {{7, e7, kLastDacClamp}, {13, e13, kLastDac13}});
  if (r == ZR_ERROR_NONE)
    r = LoadAdcSet(*this, static_cast<uint32_t>(kase) + 3 * gain, kase, 2 * m_CameraFile.SensorWidth);
  return Done(*this, r);
}
