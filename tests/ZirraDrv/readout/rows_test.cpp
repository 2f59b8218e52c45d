// Row and shutter-line repairs of the older sensors: the line position from the frame timing, the
// rebuild of the disturbed rows from their neighbours, and lines at the frame edges, which must
// never read or write outside the frame (the frames are exactly sized vectors, checked by ASan).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ZrCamera.h"

namespace {

// Camera object with fixed sensor constants: 2 extra rows, 100 clocks a row, 10 clocks a step,
// so the read-out of R rows takes 10 (R + 2) steps.
std::unique_ptr<CKvnCamera> TimingCamera(uint32_t stepClocks = 10) {
  auto cam = std::make_unique<CKvnCamera>();
  cam->m_EnumItem.CfwVersion = 100;
  cam->m_CameraFile.ExtraRows = 2;
  cam->m_CameraFile.RowClocks = 100;
  cam->m_CameraFile.StepClocks = stepClocks;
  _CAMERA_SETTINGS* a = cam->Active();
  a->ExposureSteps = 1000;
  a->PeriodSteps = 1000;
  a->SyncInCfg = 0;
  a->AcqFlags = 0;
  a->Plus = 0;
  a->RoiY = 0;
  a->Binning = 0;
  a->RoiWidth = 1504;
  a->RoiHeight = 1128;
  return cam;
}

struct SensorRegs {
  uint32_t r4 = 10, r18 = 5, r27 = 5, r28 = 20, r29 = 0;
};
void SetRegs(CKvnCamera& cam, const SensorRegs& r) {
  cam.SetSensorRegWord(4, r.r4);
  cam.SetSensorRegWord(18, r.r18);
  cam.SetSensorRegWord(27, r.r27);
  cam.SetSensorRegWord(28, r.r28);
  cam.SetSensorRegWord(29, r.r29);
}

template <typename T>
void FillRow(std::vector<T>& f, uint32_t w, int64_t row, T v) {
  std::fill(f.begin() + row * w, f.begin() + (row + 1) * w, v);
}
template <typename T>
std::vector<T> RowOf(const std::vector<T>& f, uint32_t w, int64_t row) {
  return std::vector<T>(f.begin() + row * w, f.begin() + (row + 1) * w);
}

}  // namespace

// ---- Wc and Jc ------------------------------------------------------------------------------

// h = 20 rows: read-out 220 steps; the line lies (P - E) x 20 / 220 rows down. Exposure 1000.
struct WcCase {
  int gap;  // period written minus exposure, steps
  int row;  // expected repaired row, -1 none
};
const WcCase kWcCases[] = {
    {0, -1},    // row 0
    {11, -1},   // row 1: too close to the top
    {22, 2},    {110, 10}, {187, 17},  // h - 3, the last one repaired
    {198, -1},  // row 18 = h - 2
    {220, -1},  // row 20: period equals read-out plus exposure, line past the frame
    {221, -1},  // no overlap
    {-5, -1},   // exposure longer than the period written
};

TEST(CameraRemoveWcRow, DisturbedRowAtTheTimedPositionIsRebuilt) {
  const uint32_t w = 6, h = 20;
  for (const WcCase& c : kWcCases) {
    for (int colour : {0, 1}) {
      auto cam = TimingCamera();
      cam->m_nProgrammedPeriod = uint32_t(1000 + c.gap);
      std::vector<uint8_t> f(w * h, 100);
      const int planted = c.row >= 0 ? c.row : 10;
      FillRow<uint8_t>(f, w, planted, 40);
      const std::vector<uint8_t> before = f;
      EXPECT_EQ(cam->CameraRemoveWcRow(f.data(), w, h, colour, 0, 0), 0);
      if (c.row >= 0) EXPECT_EQ(f, std::vector<uint8_t>(w * h, 100)) << "gap " << c.gap << " colour " << colour;
      else EXPECT_EQ(f, before) << "gap " << c.gap << " colour " << colour;
    }
  }
}

TEST(CameraRemoveWcRow, MonochromeRebuildAndAdjustment) {
  const uint32_t w = 4, h = 20;
  const int d = 10;
  // e = 2 (row d - 1) + 2 (row d + 1) - (row d - 2) - (row d + 2); the row becomes e / 2 within 0-255.
  struct Case {
    uint8_t up1, dn1, up2, dn2, expect;
  } cases[] = {
      {100, 100, 90, 90, 110}, {255, 255, 0, 0, 255}, {0, 0, 10, 10, 0},
      {1, 0, 3, 0, 0},  // e = -1
      {2, 1, 3, 0, 1},  // e = 3
  };
  for (const Case& c : cases) {
    auto cam = TimingCamera();
    cam->m_nProgrammedPeriod = 1110;  // line at row 10
    std::vector<uint8_t> f(w * h, 77);
    FillRow<uint8_t>(f, w, d - 2, c.up2);
    FillRow<uint8_t>(f, w, d - 1, c.up1);
    FillRow<uint8_t>(f, w, d + 1, c.dn1);
    FillRow<uint8_t>(f, w, d + 2, c.dn2);
    cam->CameraRemoveWcRow(f.data(), w, h, 0, 0, 0);
    EXPECT_EQ(RowOf(f, w, d), std::vector<uint8_t>(w, c.expect)) << int(c.up1) << "/" << int(c.up2);
  }

  // Adjustment: every row below the line moves by 4 (saturating) before the line is rebuilt.
  for (int darken : {1, 0}) {
    auto cam = TimingCamera();
    cam->m_nProgrammedPeriod = 1110;
    std::vector<uint8_t> f(w * h, 100);
    f[(d + 3) * w + 0] = 3;
    f[(d + 3) * w + 1] = 252;
    f[(h - 1) * w + 2] = 250;
    cam->CameraRemoveWcRow(f.data(), w, h, 0, 1, darken);
    EXPECT_EQ(RowOf(f, w, d - 1), std::vector<uint8_t>(w, 100));
    EXPECT_EQ(f[(d + 1) * w + 3], darken ? 96 : 104);
    EXPECT_EQ(f[(h - 1) * w + 3], darken ? 96 : 104);
    EXPECT_EQ(f[(d + 3) * w + 0], darken ? 0 : 7);
    EXPECT_EQ(f[(d + 3) * w + 1], darken ? 248 : 255);
    EXPECT_EQ(f[(h - 1) * w + 2], darken ? 246 : 254);
    // Row d from the adjusted rows below: (200 + 2 x 96 - 100 - 96) / 2 = 98, or 102 brightened.
    EXPECT_EQ(f[d * w + 0], darken ? 98 : 102);
  }
}

// Jc: the pair f = d + 1, f + 1 is levelled to the mean of rows f - 1 and f + 3.
TEST(CameraRemoveJcRow, PairIsLevelledToItsNeighbours) {
  const uint32_t w = 8, h = 20;
  struct Case {
    int gap;
    int pair;  // first row of the levelled pair, -1 none
  } cases[] = {
      {11, 2},   // d = 1
      {0, -1},   // d = 0: pair at row 1
      {110, 11}, {165, 16},  // d = 15: rows 16, 17 from rows 15 and 19
      {176, -1},  // d = 16: row f + 3 would be row 20, past the frame
      {221, -1},  // no overlap
  };
  for (const Case& c : cases) {
    auto cam = TimingCamera();
    cam->m_nProgrammedPeriod = uint32_t(1000 + c.gap);
    std::vector<uint8_t> f(w * h, 100);
    const int p = c.pair >= 0 ? c.pair : std::min<int>(int(h) - 2, 1 + c.gap * 20 / 220);
    FillRow<uint8_t>(f, w, p, 90);
    FillRow<uint8_t>(f, w, p + 1, 90);
    const std::vector<uint8_t> before = f;
    EXPECT_EQ(cam->CameraRemoveJcRow(f.data(), w, h, 1), 0);
    if (c.pair >= 0) EXPECT_EQ(f, std::vector<uint8_t>(w * h, 100)) << "gap " << c.gap;
    else EXPECT_EQ(f, before) << "gap " << c.gap;
  }

  // Levelling saturates: a byte of 3 shifted by r - g = -10 becomes 0.
  auto cam = TimingCamera();
  cam->m_nProgrammedPeriod = 1110;  // d = 10, pair 11/12
  std::vector<uint8_t> f(w * h, 93);
  FillRow<uint8_t>(f, w, 11, 110);
  FillRow<uint8_t>(f, w, 12, 110);
  f[11 * w + 5] = 3;  // pair mean (15 x 110 + 3) / 16 = 103
  cam->CameraRemoveJcRow(f.data(), w, h, 0);
  EXPECT_EQ(f[11 * w + 5], 0);
  EXPECT_EQ(f[11 * w + 4], 100);
  EXPECT_EQ(f[12 * w + 7], 100);
}

TEST(CameraRemoveJcRowO2, RowFromItsNeighboursWithinTheFrame) {
  const uint32_t w = 4, h = 20;
  struct Case {
    int gap, colour, row;  // row -1: nothing
  } cases[] = {
      {11, 0, 1},  {11, 1, -1},  // d = 1: mono from rows 0 and 2; colour needs row d - 2
      {22, 1, 2},  {110, 0, 10}, {110, 1, 10},
      {187, 1, 17}, {198, 1, -1}, {198, 0, 18},  // d = h - 2
      {209, 0, -1},  // d = h - 1
      {221, 0, -1},  // no overlap
  };
  for (const Case& c : cases) {
    auto cam = TimingCamera();
    cam->m_nProgrammedPeriod = uint32_t(1000 + c.gap);
    std::vector<uint8_t> f(w * h, 50);
    const int p = c.row >= 0 ? c.row : std::min<int>(int(h) - 1, c.gap * 20 / 220);
    FillRow<uint8_t>(f, w, p, 10);
    const std::vector<uint8_t> before = f;
    cam->CameraRemoveJcRowO2(f.data(), w, h, c.colour);
    if (c.row >= 0) EXPECT_EQ(f, std::vector<uint8_t>(w * h, 50)) << c.gap << " colour " << c.colour;
    else EXPECT_EQ(f, before) << c.gap << " colour " << c.colour;
  }
}

// ---- Pb -------------------------------------------------------------------------------------

// h = 40 rows: read-out of 20 rows = 220 steps. Exposure 1000; r4 10, r18 5, r27 5, r28 20.
// t = (P - r18 - E - r27 [- r28]) / r4; i = 2t - 4 (- 2 without Plus).
struct PbCase {
  uint32_t period;
  uint32_t plus;
  bool twoExp;
  uint32_t r4;
  int row;  // expected candidate row i, -1 none
};
const PbCase kPbCases[] = {
    {1090, 0, false, 10, 10}, {1090, 1, false, 10, 12},
    {1330, 0, true, 10, 10},  // period less read-out, less r28
    {1050, 0, false, 10, 2},  {1210, 0, false, 10, 34},  // h - 6
    {1040, 0, false, 10, -1},  // i = 0
    {1220, 0, false, 10, -1},  // i = 36 > h - 6
    {1221, 1, false, 10, -1},  // no overlap
    {1005, 0, false, 10, -1},  // period shorter than exposure and waits
    {1090, 0, false, 0, -1},   // no row time
};

TEST(ComputePbShutterLinePosition, LineFromTimingAndDarkLevels) {
  const uint32_t w = 16, h = 40;
  for (const PbCase& c : kPbCases) {
    for (int where : {0, 2, -1}) {  // dip in rows i/i+1, in rows i+2/i+3, or none
      auto cam = TimingCamera();
      SensorRegs r;
      r.r4 = c.r4;
      SetRegs(*cam, r);
      cam->Active()->PeriodSteps = c.period;
      cam->Active()->Plus = c.plus;
      if (c.twoExp) cam->Active()->AcqFlags |= ZR_ACQ_TWO_EXP;
      std::vector<uint16_t> f(w * h, 500);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = w - 6; x < w; ++x) f[y * w + x] = 300;
      const int base = c.row >= 0 ? c.row : 10;
      if (where >= 0)
        for (int y : {base + where, base + where + 1})
          for (uint32_t x = w - 6; x < w; ++x) f[y * w + x] = 280;
      int line = -7;
      const int result = cam->ComputePbShutterLinePosition(f.data(), w, h, line);
      const int expect = c.row >= 0 && where >= 0 ? c.row + where : 0;
      EXPECT_EQ(line, expect) << "period " << c.period << " plus " << c.plus << " dip " << where;
      EXPECT_EQ(result, line);
    }
  }
}

// Dark levels are the mean of the middle four of the six last samples: single outliers do not move them.
TEST(ComputePbShutterLinePosition, DarkLevelIgnoresOutliers) {
  const uint32_t w = 16, h = 40;
  auto cam = TimingCamera();
  SetRegs(*cam, SensorRegs{});
  cam->Active()->PeriodSteps = 1090;  // i = 10
  std::vector<uint16_t> f(w * h, 300);
  for (int y = 10; y < 12; ++y) {
    f[y * w + w - 1] = 0;     // lowest, dropped
    f[y * w + w - 2] = 1023;  // highest, dropped
  }
  int line = 0;
  cam->ComputePbShutterLinePosition(f.data(), w, h, line);
  EXPECT_EQ(line, 0);
  for (int y = 10; y < 12; ++y)
    for (uint32_t x = w - 6; x < w - 2; ++x) f[y * w + x] = 280;
  cam->ComputePbShutterLinePosition(f.data(), w, h, line);
  EXPECT_EQ(line, 10);
}

TEST(RemovePbShutterLine, LineAndFollowingPairAreLevelled) {
  const uint32_t w = 8, h = 20;
  for (uint32_t sync : {0u, 1u}) {
    auto cam = TimingCamera();
    cam->Active()->SyncInCfg = sync;
    std::vector<uint16_t> f(w * h, 500);
    const int L = 6;
    FillRow<uint16_t>(f, w, L, 450);
    FillRow<uint16_t>(f, w, L + 1, 450);
    FillRow<uint16_t>(f, w, L + 2, 520);
    FillRow<uint16_t>(f, w, L + 3, 520);
    // Invalid samples (0 and 1023) stay out of the means but are shifted like the others.
    f[(L + 2) * w + 0] = 1023;
    f[(L + 3) * w + 1] = 0;
    f[L * w + 3] = 0;
    cam->RemovePbShutterLine(f.data(), w, h, L);
    EXPECT_EQ(f[(L + 2) * w + 5], 500);
    EXPECT_EQ(f[(L + 3) * w + 7], 500);
    EXPECT_EQ(f[(L + 2) * w + 0], 1003);
    EXPECT_EQ(f[(L + 3) * w + 1], 0);
    if (sync) {
      // External sync: every sample from the ones two rows above and (levelled) below, the
      // invalid ones included: (500 + 1003) >> 1 and (500 + 0) >> 1.
      EXPECT_EQ(f[L * w + 0], 751);
      EXPECT_EQ(f[(L + 1) * w + 1], 250);
      EXPECT_EQ(f[L * w + 3], 500);
      EXPECT_EQ(f[(L + 1) * w + 6], 500);
    } else {
      // Half-way to the pair above: ((450 + 500) >> 1) - 450 = +25.
      EXPECT_EQ(f[L * w + 0], 475);
      EXPECT_EQ(f[(L + 1) * w + 7], 475);
      EXPECT_EQ(f[L * w + 3], 25);
    }
    EXPECT_EQ(RowOf(f, w, L - 1), std::vector<uint16_t>(w, 500));
    EXPECT_EQ(RowOf(f, w, L + 4), std::vector<uint16_t>(w, 500));
  }
}

// Lines near the bottom: the levelling of rows L + 2/L + 3 needs rows L + 4/L + 5 and is skipped
// without them; the line pair needs rows L - 2 to L + 3. Nothing outside the frame is touched.
TEST(RemovePbShutterLine, LinesAtTheFrameEdges) {
  const uint32_t w = 8, h = 20;
  struct Case {
    int line;
    int lineValue;  // rows L, L + 1 afterwards (from 450), -1 unchanged
    bool levelled;  // rows L + 2, L + 3 (from 520) levelled to 500
  } cases[] = {
      {14, 475, true}, {15, 475, false}, {16, 475, false}, {17, -1, false}, {18, -1, false}, {1, -1, false},
  };
  for (const Case& c : cases) {
    auto cam = TimingCamera();
    std::vector<uint16_t> f(w * h, 500);
    for (int r = c.line; r < c.line + 2 && r < int(h); ++r) FillRow<uint16_t>(f, w, r, 450);
    for (int r = c.line + 2; r < c.line + 4 && r < int(h); ++r) FillRow<uint16_t>(f, w, r, 520);
    const std::vector<uint16_t> before = f;
    cam->RemovePbShutterLine(f.data(), w, h, c.line);
    for (int r = 0; r < int(h); ++r) {
      uint16_t expect = before[r * w];
      if ((r == c.line || r == c.line + 1) && c.lineValue >= 0) expect = uint16_t(c.lineValue);
      if ((r == c.line + 2 || r == c.line + 3) && c.levelled) expect = 500;
      EXPECT_EQ(RowOf(f, w, r), std::vector<uint16_t>(w, expect)) << "line " << c.line << " row " << r;
    }
  }
}

// ---- KPc ------------------------------------------------------------------------------------

// h = 30: read-out (30 + 2) x 100 = 3200 steps. j = (P - r18 - E - r27) / r4.
TEST(CameraRemoveKPcRow, RowsAtTheTimedPositionAreRebuilt) {
  const uint32_t w = 4, h = 30;
  struct Case {
    uint32_t period, r18, sync;
    int j;  // -1 none
  } cases[] = {
      {1110, 5, 0, 10}, {1040, 5, 0, 3}, {1030, 5, 0, -1},  // j = 2
      {1280, 5, 0, 27},  // h - 3: rows 26 and 27 from rows 24-29
      {1290, 5, 0, -1},  // h - 2
      {4205, 3000, 0, 20}, {4206, 3000, 0, -1},  // overlap ends at read-out + r27 + E
      {1000, 5, 0, -1},  // period shorter than exposure and waits
      {1100, 5, 5, 10},  // IRIG sync: one row lower, period from the IRIG period
  };
  for (const Case& c : cases) {
    auto cam = TimingCamera();
    SensorRegs r;
    r.r18 = c.r18;
    SetRegs(*cam, r);
    cam->Active()->SyncInCfg = c.sync;
    cam->Active()->PeriodSteps = c.sync > 4 ? 7 : c.period;
    cam->m_CameraFile.IrigSyncPeriod = c.period;
    std::vector<uint16_t> f(w * h, 600);
    const int j = c.j >= 0 ? c.j : 10;
    FillRow<uint16_t>(f, w, j - 1, 700);
    FillRow<uint16_t>(f, w, j, 700);
    const std::vector<uint16_t> before = f;
    EXPECT_EQ(cam->CameraRemoveKPcRow(f.data(), w, h, 0), 0);
    if (c.j >= 0) EXPECT_EQ(f, std::vector<uint16_t>(w * h, 600)) << "period " << c.period;
    else EXPECT_EQ(f, before) << "period " << c.period;
  }
}

TEST(CameraRemoveKPcRow, ExternalSyncAndTheSecondLine) {
  const uint32_t w = 4, h = 30;
  // External sync (measured period 1110, j = 10): row j from two away, rows j - 1 and j + 1 from four away.
  {
    auto cam = TimingCamera();
    SetRegs(*cam, SensorRegs{});
    cam->Active()->SyncInCfg = 1;
    cam->m_nMeasuredPeriod = 1110;
    std::vector<uint16_t> f(w * h, 600);
    for (int r : {9, 10, 11}) FillRow<uint16_t>(f, w, r, 900);
    FillRow<uint16_t>(f, w, 5, 640);  // row 9 = (row 5 + row 13) >> 1 = 620
    cam->CameraRemoveKPcRow(f.data(), w, h, 0);
    EXPECT_EQ(RowOf(f, w, 10), std::vector<uint16_t>(w, 600));
    EXPECT_EQ(RowOf(f, w, 9), std::vector<uint16_t>(w, 620));
    EXPECT_EQ(RowOf(f, w, 11), std::vector<uint16_t>(w, 600));
  }
  // A region starting ROIY / (Plus + 1) rows down carries a second line that many rows above
  // (rows k - 1 and k); k = 2 would need row -1 and repairs nothing.
  struct Second {
    uint32_t roiY, plus;
    int k;
  } seconds[] = {{6, 0, 4}, {10, 1, 5}, {8, 0, -1}};
  for (const Second& c : seconds) {
    auto cam = TimingCamera();
    SetRegs(*cam, SensorRegs{});
    cam->Active()->PeriodSteps = 1110;  // j = 10
    cam->Active()->RoiY = c.roiY;
    cam->Active()->Plus = c.plus;
    std::vector<uint16_t> f(w * h, 600);
    const int k = c.k >= 0 ? c.k : 2;
    for (int r : {9, 10, k - 1, k}) FillRow<uint16_t>(f, w, r, 1023);
    cam->CameraRemoveKPcRow(f.data(), w, h, 0);
    std::vector<uint16_t> expect(w * h, 600);
    if (c.k < 0) FillRow<uint16_t>(expect, w, 1, 1023), FillRow<uint16_t>(expect, w, 2, 1023);
    EXPECT_EQ(f, expect) << "ROIY " << c.roiY << " plus " << c.plus;
  }
}

// ---- Kb -------------------------------------------------------------------------------------

// h = 40: read-out of 20 rows 220 steps; line = 2 x ((P - 5 - 1000 - 5 [- 20]) / 10).
TEST(FindKbShutterLinePos, LineAndCorrectionsFromTheDarkColumns) {
  const uint32_t stride = 16, h = 40;
  struct Case {
    uint32_t period;
    bool twoExp;
    int line;  // -1: result 0
  } cases[] = {
      {1060, false, 10}, {1030, false, 4}, {1020, false, -1},  // line 2
      {1160, false, 30}, {1170, false, -1},  // line 32 > h - 9
      {1300, true, 10},  {1221, false, -1},  // no overlap
      {1000, false, -1},
  };
  for (const Case& c : cases) {
    auto cam = TimingCamera();
    SetRegs(*cam, SensorRegs{});
    cam->Active()->PeriodSteps = c.period;
    if (c.twoExp) cam->Active()->AcqFlags |= ZR_ACQ_TWO_EXP;
    std::vector<uint8_t> f(stride * h, 100);
    const int L = c.line >= 0 ? c.line : 10;
    for (int r : {L, L + 1}) f[r * stride + 12] = f[r * stride + 13] = 90;
    for (int r : {L + 2, L + 3}) f[r * stride + 12] = f[r * stride + 13] = 108;
    uint32_t row = 99;
    int corr[2] = {5, 5};
    const int found = cam->FindKbShutterLinePos(f.data(), stride, h, row, corr);
    EXPECT_EQ(found, c.line >= 0 ? 1 : 0) << "period " << c.period;
    EXPECT_EQ(row, uint32_t(c.line >= 0 ? c.line : 0));
    EXPECT_EQ(corr[0], c.line >= 0 ? -10 : 0);
    EXPECT_EQ(corr[1], c.line >= 0 ? 8 : 0);
  }

  // A line without a dip is reported with no correction; a bump alone is no correction either.
  auto cam = TimingCamera();
  SetRegs(*cam, SensorRegs{});
  cam->Active()->PeriodSteps = 1060;
  std::vector<uint8_t> f(stride * h, 100);
  for (int r : {12, 13}) f[r * stride + 12] = f[r * stride + 13] = 120;
  uint32_t row = 0;
  int corr[2] = {1, 1};
  EXPECT_EQ(cam->FindKbShutterLinePos(f.data(), stride, h, row, corr), 1);
  EXPECT_EQ(row, 10u);
  EXPECT_EQ(corr[0], 0);
  EXPECT_EQ(corr[1], 0);
  // Rows too short for the dark bytes 12 and 13.
  std::vector<uint8_t> narrow(13 * h, 100);
  EXPECT_EQ(cam->FindKbShutterLinePos(narrow.data(), 13, h, row, corr), 0);
}

// ---- Kd and Kde -----------------------------------------------------------------------------

// One clock a step; w 64, r4 300: row time g = 300 + 8 - 188 = 120; h 100: read-out 27 x 120 = 3240.
// m = (P - e + r18 + r29 - E - r27) / g; lines h/2 - 2m and h/2 + 2m - 2 (one more on the new design).
TEST(FindKdShutterLinePos, LinesFromTimingTableAndDesign) {
  struct Case {
    uint32_t period, cfw, newDesign, binning, roiW, roiH;
    SensorRegs regs;
    int found, l0, l1;
  } cases[] = {
      {1290, 100, 0, 0, 1504, 1128, {300, 0, 0, 0, 0}, 1, 46, 52},     // e = 50
      {1290, 101, 0, 0, 1504, 1128, {300, 0, 0, 0, 0}, 1, 48, 50},     // e = 120
      {1290, 101, 1, 0, 1504, 1128, {300, 0, 0, 0, 0}, 1, 49, 51},     // new design: one row lower
      {1290, 100, 0, 0, 752, 564, {300, 0, 0, 0, 0}, 1, 50, 48},       // 800 x 600 window: e = 190
      {1290, 100, 0, 1, 752, 564, {300, 0, 0, 0, 0}, 1, 46, 52},       // binned to the full sensor
      {1290, 100, 0, 0, 1504, 1128, {300, 60, 0, 0, 60}, 1, 44, 54},   // r18 and r29 add
      {1290, 100, 0, 0, 1504, 1128, {300, 0, 190, 0, 0}, 1, 50, 48},   // r27 subtracts
      {1076, 100, 0, 0, 1504, 1128, {0, 100, 0, 0, 0}, 1, 42, 56},     // row time at least 28
      {4241, 100, 0, 0, 1504, 1128, {300, 0, 0, 0, 0}, 0, 0, 0},       // no overlap
      {1040, 100, 0, 0, 1504, 1128, {300, 0, 0, 0, 0}, 0, 0, 0},       // period short of e + E
  };
  for (const Case& c : cases) {
    auto cam = TimingCamera(1);
    SetRegs(*cam, c.regs);
    cam->m_EnumItem.CfwVersion = c.cfw;
    cam->m_EnumItem.NewDesign = c.newDesign;
    _CAMERA_SETTINGS* a = cam->Active();
    a->PeriodSteps = c.period;
    a->Binning = c.binning;
    a->RoiWidth = c.roiW;
    a->RoiHeight = c.roiH;
    int lines[2] = {-9, -9};
    EXPECT_EQ(cam->FindKdShutterLinePos(64, 100, lines), c.found) << "period " << c.period;
    EXPECT_EQ(lines[0], c.l0) << "period " << c.period << " cfw " << c.cfw;
    EXPECT_EQ(lines[1], c.l1) << "period " << c.period << " cfw " << c.cfw;
  }
}

TEST(CameraRemoveKdeRow, BothLinesRebuiltInsideTheFrame) {
  const uint32_t w = 64, h = 100;
  auto setup = [&](uint32_t period, uint32_t newDesign, uint32_t cfw) {
    auto cam = TimingCamera(1);
    SetRegs(*cam, SensorRegs{300, 0, 0, 0, 0});
    cam->m_EnumItem.NewDesign = newDesign;
    cam->m_EnumItem.CfwVersion = cfw;
    cam->Active()->PeriodSteps = period;
    return cam;
  };
  // Lines 46 and 52: rows 46, 47, 52 and 53 from the rows two above and two below.
  for (int enable : {1, 0}) {
    auto cam = setup(1290, 0, 100);
    std::vector<uint16_t> f(w * h, 2000);
    for (int r : {46, 47, 52, 53}) FillRow<uint16_t>(f, w, r, 4095);
    const std::vector<uint16_t> before = f;
    EXPECT_EQ(cam->CameraRemoveKdeRow(f.data(), w, h, enable), 0);
    if (enable) EXPECT_EQ(f, std::vector<uint16_t>(w * h, 2000));
    else EXPECT_EQ(f, before);
  }
  // No overlap: unchanged.
  {
    auto cam = setup(4241, 0, 100);
    std::vector<uint16_t> f(w * h, 2000);
    FillRow<uint16_t>(f, w, 46, 4095);
    const std::vector<uint16_t> before = f;
    cam->CameraRemoveKdeRow(f.data(), w, h, 1);
    EXPECT_EQ(f, before);
  }
  // New design, P = 4000: m = 24, lines 3 and 97. Row 98 would need row 100: line 97 repairs
  // nothing, line 3 is rebuilt.
  {
    auto cam = setup(4000, 1, 100);
    int lines[2];
    ASSERT_EQ(cam->FindKdShutterLinePos(w, h, lines), 1);
    ASSERT_EQ(lines[0], 3);
    ASSERT_EQ(lines[1], 97);
    std::vector<uint16_t> f(w * h, 2000);
    for (int r : {3, 4, 97, 98}) FillRow<uint16_t>(f, w, r, 3000);
    cam->CameraRemoveKdeRow(f.data(), w, h, 1);
    EXPECT_EQ(RowOf(f, w, 3), std::vector<uint16_t>(w, 2000));
    EXPECT_EQ(RowOf(f, w, 4), std::vector<uint16_t>(w, 2000));
    EXPECT_EQ(RowOf(f, w, 97), std::vector<uint16_t>(w, 3000));
    EXPECT_EQ(RowOf(f, w, 98), std::vector<uint16_t>(w, 3000));
  }
}
