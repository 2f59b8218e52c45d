// Acquisition steps of the cameras with a disk: the host list becomes the exact steps block
// the port receives, the camera's answer converts back, the older layout, and the default
// lists, against the test plug-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Rates.h"
#include "StorageFixture.h"
#include "ZrAcqSteps.h"

using namespace storage_test;

namespace {

// Gives a valid baseline step: exposure is half the period, and both regions start at 0,0 with
// non-zero sizes. Fields not set here stay zero, so a test changes just what it wants to see on
// the wire.
_ACQSTEP Step(uint32_t periodNs, uint32_t durationMs) {
  _ACQSTEP s{};
  s.PeriodNs = periodNs;
  s.ExposureNs = periodNs / 2;
  s.DurationMs = durationMs;
  s.RoiWidth = 512;
  s.RoiHeight = 256;
  s.AeRoiWidth = 128;
  s.AeRoiHeight = 64;
  return s;
}

class AcqSteps : public PortFixture {
 protected:
  // Sends list with flags; the block the port received (empty when none was sent).
  std::vector<uint8_t> Send(uint32_t flags, _ACQSTEP_CFG& list, ZR_ERROR expect = ZR_ERROR_NONE) {
    // Clearing the log first ties the call count and the data below to this one send, even when a
    // test sends several times.
    TP(plugin, TpClearLog)();
    EXPECT_EQ(cam.ConfigureAcquisitionSteps(flags, &list), expect);
    // An empty vector means that the port command was not issued. The tests rely on this to show
    // that a list was refused before any traffic.
    if (Calls("PoConfigureSteps") == 0) return {};
    return Data("PoConfigureSteps");
  }
  // The block starts with two 32-bit words, version and control, followed by steps of 80 bytes.
  // Step 1, offset 28 is therefore byte 8 + 80 + 28 = 116, and twenty steps end at 1608.
  static size_t StepAt(uint32_t n, uint32_t offset) { return 8 + 80 * n + offset; }
};

// These cameras are not opened: the type alone leads to the refusal, even with a valid list
// pointer and a send flag.
TEST_F(AcqSteps, OnlyCamerasWithADisk) {
  for (uint32_t type : {19u, 21u, 26u}) {
    SCOPED_TRACE(type);
    CKvnCamera other;
    other.m_EnumItem.CameraType = type;
    _ACQSTEP_CFG list{};
    EXPECT_EQ(other.ConfigureAcquisitionSteps(0x02, &list), ZR_ERROR_NOT_SUPPORTED);
  }
}

TEST_F(AcqSteps, HostStepBecomesTheBlockBytes) {
  Open({.type = 27});
  // Dark rows are set although this camera has no calibration capability. The expected sensor
  // height stays 256, which shows that they are not added here.
  cam.m_nDarkRows = 4;
  _ACQSTEP_CFG list{};
  list.Count = 2;
  list.Steps[0] = Step(1000000, 2000);
  _ACQSTEP& s = list.Steps[0];
  s.StepWord1 = 0x11223344;
  s.StepWord2 = 0x55667788;
  s.RoiX = 32;
  s.RoiY = 16;
  s.AeRoiX = 100;
  s.AeRoiY = 51;
  s.AeRoiWidth = 200;
  s.AeRoiHeight = 101;
  s.StepFlag0 = 1;
  s.StepFlag1 = 1;
  s.StepParam5 = 0x1AB;   // 8 bits kept
  s.StepParam6 = 0xF;     // 3 bits kept
  s.StepParam17 = 80;
  // A second step with another period shows that the frame count is worked out per step and that
  // the step stride is right.
  list.Steps[1] = Step(16666666, 65000);
  // Building the block borrows the region fields of the active settings, so a copy is kept to
  // compare byte for byte after the send.
  const _CAMERA_SETTINGS before = *cam.Active();

  const std::vector<uint8_t> b = Send(0x02, list);
  ASSERT_EQ(b.size(), sizeof(_PROGSTEPS_DATA));
  EXPECT_EQ(W32(b, 0), ZR_PROGSTEPS_V2);
  // Flag 0x02 moves up to bit 17 and the step count sits in bits 8 to 15, which gives 0x020200 for
  // two steps.
  EXPECT_EQ(W32(b, 4), 0x020000u | (2u << 8));
  const uint32_t clock = cam.ClockHz(), div = cam.StepClocks();
  // Offsets are bytes within step 0. The first word packs several fields: 0x1AB cut to 0xAB in
  // bits 16 to 23, 0xF cut to 7 from bit 24, 80 in bits 8 to 15 and the two flags as 2 and 4,
  // together 0x07AB5006. The window travels twice, aligned at 32 and 36 and as the host gave it at
  // 60 and 64.
  struct Field {
    uint32_t offset, value;
  } fields[] = {
      {0, 0xAB0000u | (80u << 8) | 2u | 4u | 0x7000000u},
      {4, 0x11223344},
      {8, 0x55667788},
      {12, NS2StepsOptimal(clock, div, 1000000)},
      {16, NS2StepsOptimal(clock, div, 500000)},
      {20, Pair(32, 16)},   // type 27: the sensor region is the given one
      {24, Pair(512, 256)},
      {28, 2002},           // 2000 frames, two more on the wire
      {32, Pair(96, 50)},   // window aligned to 32 columns, even rows
      {36, Pair(192, 100)},
      {40, 0},
      {44, Pair(32, 16)},
      {48, Pair(512, 256)},
      {60, Pair(100, 51)},
      {64, Pair(200, 101)},
      {68, 0}, {72, 0}, {76, 0},
  };
  for (const Field& f : fields) EXPECT_EQ(W32(b, StepAt(0, f.offset)), f.value) << "offset " << f.offset;
  EXPECT_EQ(W32(b, StepAt(1, 28)), 3902u);  // 65 s at 16 666 666 ns: 3900 frames
  // The frame word of the unused steps must be zero, so nothing stale reaches the camera behind
  // the two listed steps.
  for (uint32_t n = 2; n < 20; ++n) EXPECT_EQ(W32(b, StepAt(n, 28)), 0u);
  // The borrowed region is given back.
  EXPECT_EQ(std::memcmp(&before, cam.Active(), sizeof before), 0);
}

TEST_F(AcqSteps, FrameCountsAndSensorRegionsByModel) {
  // The last three members are the expected wire values. The duration divided by the period is
  // rounded to the nearest count, made even, then increased by two: 10 ms at 3 ms is 3.33, so 3,
  // then 4, then 6 on the wire. The calibration cases carry 2000 for 2000 frames, without the
  // extra two.
  struct Case {
    const char* name;
    CamSetup setup;
    uint32_t durationMs, periodNs, x, y, w, h;
    uint32_t frames, origin, size;
  } cases[] = {
      {"two seconds", {.type = 27}, 2000, 1000000, 0, 0, 1024, 1024, 2002, Pair(0, 0), Pair(1024, 1024)},
      {"rounded to the nearest count", {.type = 27}, 10, 3000000, 0, 0, 64, 64, 6, Pair(0, 0), Pair(64, 64)},
      {"odd count rounds up", {.type = 27}, 5, 1000000, 0, 0, 64, 64, 8, Pair(0, 0), Pair(64, 64)},
      {"no duration", {.type = 27}, 0, 1000000, 0, 0, 64, 64, 2, Pair(0, 0), Pair(64, 64)},
      {"type 28 width 1016", {.type = 28}, 1000, 1000000, 8, 4, 1016, 512, 1002, Pair(8, 4), Pair(1024, 512)},
      {"type 28 other width", {.type = 28}, 1000, 1000000, 8, 4, 1008, 512, 1002, Pair(8, 4), Pair(1008, 512)},
      // 10/15 of the output region, columns to 32, rows to 8.
      {"type 31 to sensor pixels", {.type = 31}, 1000, 1000000, 96, 60, 960, 648, 1002, Pair(64, 40),
       Pair(640, 432)},
      // The calibration camera: 8 more columns over the full width, else 32; the dark rows.
      // (width 0: the camera's sensor width, checked as width + 8)
      {"calibration full width", {.type = 27, .miscCaps = 0x200}, 2000, 1000000, 0, 0, 0, 1000, 2000,
       Pair(0, 0), Pair(8, 1006)},
      {"calibration part width", {.type = 27, .miscCaps = 0x200}, 2000, 1000000, 0, 0, 512, 1000, 2000,
       Pair(0, 0), Pair(544, 1006)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.setup);
    // The same dark rows apply to each case, but just the calibration cases expect them in the
    // height, 1000 + 6 = 1006. The other models must ignore them.
    cam.m_nDarkRows = 6;
    _ACQSTEP_CFG list{};
    list.Count = 1;
    list.Steps[0] = Step(c.periodNs, c.durationMs);
    list.Steps[0].RoiX = c.x;
    list.Steps[0].RoiY = c.y;
    // The sensor width is known once the camera is open, so the table uses 0 as a marker and the
    // real width is filled in here.
    list.Steps[0].RoiWidth = c.w ? c.w : cam.SensorWidth();
    list.Steps[0].RoiHeight = c.h;
    const std::vector<uint8_t> b = Send(0x02, list);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(W32(b, StepAt(0, 28)), c.frames);
    EXPECT_EQ(W32(b, StepAt(0, 20)), c.origin);
    // Pair puts its first value in the upper 16 bits. Adding the sensor width shifted by 16
    // therefore turns Pair(8, 1006) into sensor width + 8 by 1006 without touching the height.
    EXPECT_EQ(W32(b, StepAt(0, 24)), c.w ? c.size : c.size + (cam.SensorWidth() << 16));
    // The next case opens the same camera object with another setup, so this one has to be closed
    // first.
    EXPECT_EQ(cam.Close(), ZR_ERROR_NONE);
  }
}

TEST_F(AcqSteps, StepCountsAndListsThatCannotBeSent) {
  Open({.type = 27});
  _ACQSTEP_CFG list{};
  // Filling the whole array makes the steps valid up to the limit, so the count alone decides
  // between success and refusal below.
  for (auto& s : list.Steps) s = Step(1000000, 100);
  list.Count = 20;
  std::vector<uint8_t> b = Send(0x02, list);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ((W32(b, 4) >> 8) & 0xFF, 20u);
  // Step 19 is the last one the block can hold; 100 ms at 1 ms is 100 frames plus two. A wrong
  // stride or an early end of the loop would show up here.
  EXPECT_EQ(W32(b, StepAt(19, 28)), 102u);
  // A 21st step fits neither the block nor the list: refused before any traffic.
  list.Count = 21;
  b = Send(0x02, list, ZR_ERROR_ARGUMENT);
  EXPECT_TRUE(b.empty());
  // A step without a period has no frame count.
  list.Count = 3;
  // The frame count divides by the period, so a zero period cannot be converted. One such step
  // refuses the entire list, although the two before it are valid.
  list.Steps[2].PeriodNs = 0;
  b = Send(0x04, list, ZR_ERROR_ARGUMENT);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(cam.ConfigureAcquisitionSteps(0x02, nullptr), ZR_ERROR_ARGUMENT);
  // The port command fails: 1.
  list.Steps[2].PeriodNs = 1000000;
  // A port result of 0 means failure. The period was restored just before, so the port is the one
  // remaining reason for an error.
  TP(plugin, TpSetResult)("PoConfigureSteps", 0);
  Send(0x02, list, ZR_ERROR_PORT);
}

TEST_F(AcqSteps, OptionBitsWithoutStepsCarryNoCount) {
  Open({.type = 27});
  // The flags do not map to the control word by one common shift: 0x08 becomes 0x400000 while 0x20
  // becomes 0x080000. The count of 3 appears with 0x02, 0x04, 0x20 and 0x40. The last case, 0x99,
  // combines the four flags that carry no count.
  struct Case {
    uint32_t flags, control;
  } cases[] = {
      {0x08, 0x400000}, {0x10, 0x800000}, {0x80, 0x200000}, {0x01, 0x010000},
      {0x02, 0x020000 | (3u << 8)}, {0x04, 0x040000 | (3u << 8)}, {0x20, 0x080000 | (3u << 8)},
      {0x40, 0x100000 | (3u << 8)}, {0x99, 0x010000 | 0x400000 | 0x800000 | 0x200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    _ACQSTEP_CFG list{};
    // The list holds three valid steps in each case, so a missing count or an empty step area
    // comes from the flags and not from an empty list.
    list.Count = 3;
    for (uint32_t n = 0; n < 3; ++n) list.Steps[n] = Step(1000000, 100);
    const std::vector<uint8_t> b = Send(c.flags, list);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(W32(b, 4), c.control);
    // Bits 8 to 15 hold the count. When they are zero, the step area must be zero as well, even
    // though the host list had steps to offer.
    if ((c.control & 0xFF00) == 0) {
      // Only the version and the control word.
      std::vector<uint8_t> zero(b.size() - 8, 0);
      EXPECT_TRUE(std::equal(zero.begin(), zero.end(), b.begin() + 8));
    }
  }
}

TEST_F(AcqSteps, OlderFirmwareReceivesTheOlderLayout) {
  // 150 and 151 lie on either side of the switch: 150 still gets the older layout, 151 the newer
  // one.
  for (uint32_t cfw : {150u, 151u}) {
    SCOPED_TRACE(cfw);
    Open({.type = 27, .cfw = cfw});
    _ACQSTEP_CFG list{};
    list.Count = 2;
    list.Steps[0] = Step(1000000, 100);
    list.Steps[1] = Step(2000000, 100);
    // A marker in the second step reveals the stride: it lands at 8 + 44 + 4 = 56 in the older
    // layout and at 8 + 80 + 4 = 92 in the newer one.
    list.Steps[1].StepWord1 = 0xCAFE;
    const std::vector<uint8_t> b = Send(0x02, list);
    // Both layouts have the same total size, so the size cannot tell them apart; the version word
    // does. The older one uses 8 + 20 * 44 = 888 bytes and fills the remaining 720 with zeros.
    ASSERT_EQ(b.size(), 1608u);
    if (cfw == 150) {
      EXPECT_EQ(W32(b, 0), ZR_PROGSTEPS_V1);
      EXPECT_EQ(W32(b, 8 + 44 + 4), 0xCAFEu);       // step 1 at 8 + 44
      EXPECT_EQ(W32(b, 8 + 44 + 28), 52u);          // its frames
      EXPECT_TRUE(std::all_of(b.begin() + 888, b.end(), [](uint8_t v) { return v == 0; }));
    } else {
      EXPECT_EQ(W32(b, 0), ZR_PROGSTEPS_V2);
      EXPECT_EQ(W32(b, StepAt(1, 4)), 0xCAFEu);
      EXPECT_EQ(W32(b, StepAt(1, 28)), 52u);
    }
    EXPECT_EQ(cam.Close(), ZR_ERROR_NONE);
  }
}

TEST_F(AcqSteps, LayoutConvertersRoundTrip) {
  _PROGSTEPS_DATA v2{};
  v2.Version = ZR_PROGSTEPS_V2;
  // The count bits say 5, yet the comparisons below cover twenty steps: the converters copy the
  // full array whatever the count is, and pass the control word on unchanged.
  v2.Control = 0x00120500;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&v2.Steps);
  // The pattern does not repeat within a step and differs between neighbouring steps, so a copy
  // with the wrong stride or offset cannot match by accident.
  for (size_t i = 0; i < sizeof v2.Steps; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  _PROGSTEPS_DATA_V1 v1;
  // The target is filled with 0xEE so that bytes the converter leaves unwritten are noticed, above
  // all in the reserved area that must become zero.
  std::memset(&v1, 0xEE, sizeof v1);
  NewStepsToOldSteps(&v1, &v2);
  EXPECT_EQ(v1.Version, ZR_PROGSTEPS_V1);
  EXPECT_EQ(v1.Control, v2.Control);
  for (int n = 0; n < 20; ++n) EXPECT_EQ(std::memcmp(v1.Steps[n].Bytes, &v2.Steps[n], 44), 0) << n;
  EXPECT_TRUE(std::all_of(v1.Reserved888, v1.Reserved888 + 720, [](uint8_t v) { return v == 0; }));

  _PROGSTEPS_DATA back;
  std::memset(&back, 0xEE, sizeof back);
  OldStepsToNewSteps(&back, &v1);
  EXPECT_EQ(back.Version, ZR_PROGSTEPS_V2);
  EXPECT_EQ(back.Control, v2.Control);
  for (int n = 0; n < 20; ++n) {
    EXPECT_EQ(std::memcmp(&back.Steps[n], &v2.Steps[n], 44), 0) << n;
    // The older layout has no room for bytes 44 to 79 of a step. They are lost on the way there
    // and must come back as zeros, not as the 0xEE fill.
    const uint8_t* tail = reinterpret_cast<const uint8_t*>(&back.Steps[n]) + 44;
    EXPECT_TRUE(std::all_of(tail, tail + 36, [](uint8_t v) { return v == 0; })) << n;
  }
  // Older layout again: the same image.
  _PROGSTEPS_DATA_V1 again;
  // The target is deliberately not initialised: the comparison over the whole structure holds only
  // if the converter writes each byte of it.
  NewStepsToOldSteps(&again, &back);
  EXPECT_EQ(std::memcmp(&again, &v1, sizeof v1), 0);
}

TEST_F(AcqSteps, AnswerConvertsBackToHostTerms) {
  Open({.type = 31});
  _ACQSTEP_CFG list{};
  list.Count = 1;
  list.Steps[0] = Step(1000000, 2000);
  list.Steps[0].RoiX = 96;
  list.Steps[0].RoiY = 60;
  list.Steps[0].RoiWidth = 960;
  list.Steps[0].RoiHeight = 648;
  list.Steps[0].AeRoiWidth = 320;
  list.Steps[0].AeRoiHeight = 240;
  // The camera answers with what it accepted: the same step, its own value at 40.
  TP(plugin, TpClearLog)();
  // This first send produces a block in the real wire format, which then serves as the template
  // for the camera's answer.
  ASSERT_EQ(cam.ConfigureAcquisitionSteps(0x02, &list), ZR_ERROR_NONE);
  std::vector<uint8_t> answer = Data("PoConfigureSteps");
  ASSERT_EQ(answer.size(), 1608u);
  const uint32_t result = 0x5EED;
  std::memcpy(answer.data() + StepAt(0, 40), &result, 4);
  TP(plugin, TpSetOutputData)("PoConfigureSteps", answer.data(), 1608);

  _ACQSTEP_CFG back = list;
  // Both fields are cleared so that the values checked below must have come from the answer.
  back.Steps[0].StepResult = 0;
  back.Steps[0].StepFrameBytes = 0;
  // Flag 0x03 is the send flag 0x02 plus 0x01, with which the answer is converted back into the
  // list.
  ASSERT_EQ(cam.ConfigureAcquisitionSteps(0x03, &back), ZR_ERROR_NONE);
  EXPECT_EQ(back.Count, 1u);
  const _ACQSTEP& s = back.Steps[0];
  EXPECT_EQ(s.StepResult, result);
  // The size follows the sensor region of 640 x 432, not the host's 960 x 648: (6400 + 320) * 432
  // = 2903040, divided by eight is 362880. Adding 7 rounds a partial byte up.
  EXPECT_EQ(s.StepFrameBytes, ((640u * 10 + 320) * 432 + 7) >> 3);
  // The period passes through whole clock steps and back, so it can differ slightly from the
  // requested 1000000 ns. The duration below is built from this converted period and from 2000
  // frames, the wire count less its two extra.
  EXPECT_EQ(s.PeriodNs, Steps2NS(cam.ClockHz(), cam.StepClocks(), NS2StepsOptimal(cam.ClockHz(), cam.StepClocks(), 1000000)));
  EXPECT_EQ(s.DurationMs, static_cast<uint32_t>(std::llround(2000.0 * s.PeriodNs / 1e6)));
  // The requested region and window came back with the answer.
  EXPECT_EQ((std::vector<uint32_t>{s.RoiX, s.RoiY, s.RoiWidth, s.RoiHeight}), (std::vector<uint32_t>{96, 60, 960, 648}));
  EXPECT_EQ((std::vector<uint32_t>{s.AeRoiWidth, s.AeRoiHeight}), (std::vector<uint32_t>{320, 240}));
}

TEST_F(AcqSteps, OlderAnswerHasNoRequestedRegion) {
  // Firmware 150: the answer is of the older layout; without the requested region the host
  // region comes from the sensor region through the real-to-resized mapping.
  Open({.type = 31, .cfw = 150});
  _PROGSTEPS_DATA_V1 answer{};
  answer.Version = ZR_PROGSTEPS_V1;
  answer.Control = 0x10000 | (1u << 8);
  // Eleven words are the 44 bytes of one older step. Word 0 holds both flags and 9 in bits 8 to
  // 15, word 7 holds 102 frames and word 10 the camera's result.
  uint32_t step[11] = {};
  step[0] = 2 | 4 | (9u << 8);
  step[3] = 1000;
  step[4] = 500;
  // The mapping back multiplies by 15/10: 64, 40 becomes 96, 60 and 640 x 432 becomes 960 x 648.
  step[5] = Pair(64, 40);
  step[6] = Pair(640, 432);
  step[7] = 102;
  step[10] = 77;
  std::memcpy(answer.Steps[0].Bytes, step, sizeof step);
  TP(plugin, TpSetOutputData)("PoConfigureSteps", &answer, sizeof answer);
  _ACQSTEP_CFG list{};
  list.Count = 1;
  // The host step starts with a region of 512 x 256 at 0,0, so the expected region cannot simply
  // be what was passed in.
  list.Steps[0] = Step(1000000, 100);
  ASSERT_EQ(cam.ConfigureAcquisitionSteps(0x03, &list), ZR_ERROR_NONE);
  const _ACQSTEP& s = list.Steps[0];
  EXPECT_EQ((std::vector<uint32_t>{s.RoiX, s.RoiY, s.RoiWidth, s.RoiHeight}), (std::vector<uint32_t>{96, 60, 960, 648}));
  EXPECT_EQ(s.StepResult, 77u);
  EXPECT_EQ(s.StepParam17, 9u);
  EXPECT_EQ(s.StepFlag0, 1u);
  EXPECT_EQ(s.StepFlag1, 1u);
  EXPECT_EQ(s.PeriodNs, Steps2NS(cam.ClockHz(), cam.StepClocks(), 1000));
  EXPECT_EQ(s.DurationMs, static_cast<uint32_t>(std::llround(100.0 * s.PeriodNs / 1e6)));
}

TEST_F(AcqSteps, AnswerCountBeyondTwentyConvertsTwenty) {
  Open({.type = 27});
  _PROGSTEPS_DATA answer{};
  answer.Version = ZR_PROGSTEPS_V2;
  answer.Control = 0xFF00;  // 255 steps claimed
  // A marker in the last step proves that the conversion runs up to step 19, while the limit keeps
  // it inside the twenty-step arrays.
  for (auto& st : answer.Steps) st.Result = 5;
  _ACQSTEP_CFG list{};
  EXPECT_EQ(cam.ConvertStepStruct(&answer, &list), 20);
  EXPECT_EQ(list.Count, 20u);
  EXPECT_EQ(list.Steps[19].StepResult, 5u);
}

TEST_F(AcqSteps, NoFlagsGivesTheModelDefaultWithoutTraffic) {
  struct Case {
    CamSetup setup;
    uint32_t count, periodNs, width, height, aeWidth, aeHeight;
  } cases[] = {
      {{.type = 27}, 1, 1000000, 1024, 1024, 512, 512},
      {{.type = 28}, 1, 1000000, 1024, 1024, 512, 512},
      {{.type = 29, .sub = 0}, 1, 2000000, 2336, 1728, 1280, 1024},
      {{.type = 29, .sub = 1}, 1, 2000000, 3840, 2160, 1280, 720},
      {{.type = 30}, 1, 1000000, 3840, 2400, 1024, 1024},
      {{.type = 31}, 1, 1000000, 1920, 1296, 1280, 864},
      {{.type = 32}, 1, 1000000, 1600, 1200, 640, 480},
      {{.type = 31, .miscCaps = 0x200}, 5, 1000000, 1016, 1016, 512, 512},
  };
  for (const Case& c : cases) {
    // The trace number identifies the case: type 29 with sub-model 1 gives 2901, type 31 with
    // capability 0x200 gives 3100 + 512 = 3612.
    SCOPED_TRACE(c.setup.type * 100 + c.setup.sub + c.setup.miscCaps);
    // The camera is not opened; the three enumeration fields are enough to choose the default
    // list.
    CKvnCamera other;
    other.m_EnumItem.CameraType = c.setup.type;
    other.m_EnumItem.SubModel = c.setup.sub;
    other.m_EnumItem.MiscCaps = c.setup.miscCaps;
    _ACQSTEP_CFG list;
    // The 0xEE fill makes sure that the zero period behind the last default step was written by
    // the call and was not there before.
    std::memset(&list, 0xEE, sizeof list);
    ASSERT_EQ(other.ConfigureAcquisitionSteps(0, &list), ZR_ERROR_NONE);
    EXPECT_EQ(list.Count, c.count);
    const _ACQSTEP& s = list.Steps[0];
    EXPECT_EQ(s.PeriodNs, c.periodNs);
    EXPECT_EQ(s.ExposureNs, 500000u);
    EXPECT_EQ((std::vector<uint32_t>{s.RoiWidth, s.RoiHeight, s.AeRoiWidth, s.AeRoiHeight}),
              (std::vector<uint32_t>{c.width, c.height, c.aeWidth, c.aeHeight}));
    EXPECT_EQ(s.StepParam6, 1u);
    EXPECT_EQ(s.StepParam17, 80u);
    EXPECT_EQ(list.Steps[c.count].PeriodNs, 0u);  // the rest of the image is zero
  }
  // The calibration camera's list: five steps, the first and third with StepFlag0.
  const uint32_t periods[5] = {1000000, 16666666, 2500000, 16666666, 33333333};
  const uint32_t durations[5] = {5500, 65000, 6000, 360000, 400000};
  for (int n = 0; n < 5; ++n) {
    EXPECT_EQ(g_GL_ACfg.Steps[n].PeriodNs, periods[n]);
    EXPECT_EQ(g_GL_ACfg.Steps[n].DurationMs, durations[n]);
    EXPECT_EQ(g_GL_ACfg.Steps[n].StepFlag0, (n == 0 || n == 2) ? 1u : 0u);
    EXPECT_EQ(g_GL_ACfg.Steps[n].StepFlag1, 1u);
    // Row 252 centres a 512-row window in 1016 rows, (1016 - 512) / 2, while column 224 is a
    // multiple of the 32-column step.
    EXPECT_EQ((std::vector<uint32_t>{g_GL_ACfg.Steps[n].AeRoiX, g_GL_ACfg.Steps[n].AeRoiY}),
              (std::vector<uint32_t>{224, 252}));
  }
  // An open camera: no port call either.
  Open({.type = 31});
  _ACQSTEP_CFG list{};
  ASSERT_EQ(cam.ConfigureAcquisitionSteps(0, &list), ZR_ERROR_NONE);
  // Nothing clears the log here, so the check also relies on Open leaving it empty.
  EXPECT_EQ(TP(plugin, TpGetLogCount)(), 0u);
  EXPECT_EQ(std::memcmp(&list, &g_Ue_ACfg, sizeof list), 0);
}

}  // namespace
