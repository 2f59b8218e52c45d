// Frame read-out of the newer families and the sensor corrections, with the camera object
// bound to a copy of the scriptable test plug-in that serves frames built by the frame packer.
// The working image is checked in work buffer 1 after the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CameraFixture.h"
#include "CorrectRows.h"
#include "Geometry.h"
#include "ImgImprove.h"
#include "ImgService.h"
#include "ParallelRows.h"
#include "PixelHelpers.h"
#include "TestPluginClient.h"
#include "WPort.h"
#include "correct_oracle.h"
#include "framepack.h"

namespace {

constexpr uint64_t kWorkBytes = 6 * 4096 * 4;  // 16384 pixels of 6 bytes

class Readout : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(plugin.ok()) << plugin.path();
    TP(plugin, TpReset)();
    ASSERT_EQ(port.LoadPortLibrary("ZrPortPGE.dylib"), 1u);
    _ZR_ENUMITEMEX item{};
    item.Item.Size = sizeof(_ZR_ENUMITEM);
    item.Item.CameraID = 0xA001;
    ASSERT_EQ(port.Open(&item), 0u);
  }
  void TearDown() override {
    if (cam) cam->FreeCameraBuffers();
    cam.reset();
    EXPECT_EQ(port.Close(), 0u);
    TP(plugin, TpReset)();
  }
  // A camera with a W x H region, sensor frames (option bit 31 clear), no corrections asked.
  CKvnCamera& Make(const CamRecipe& recipe, uint32_t w, uint32_t h, uint64_t workBytes = kWorkBytes) {
    if (cam) cam->FreeCameraBuffers();
    cam = MakeCamera(recipe);
    cam->m_pPort = &port;
    for (uint8_t** b : {&cam->m_pWorkA, &cam->m_pWorkB, &cam->m_pWorkC}) *b = new uint8_t[workBytes]();
    cam->m_nWorkBufferBytes = workBytes;
    _CAMERA_SETTINGS& s = *cam->Active();
    s.RoiX = s.RoiY = 0;
    s.RoiWidth = w, s.RoiHeight = h;
    s.Binning = 0, s.Plus = 0, s.CameraOptions = 0, s.ImgFormat = 1, s.PixDepth = 10;
    s.NoiseRed = s.NoiseDkCol = s.NoiseSens = s.NoiseAuto = s.NoiseApsc = 0;
    s.Gain = 0, s.HdmiMode = 0, s.PrevMode = 0, s.Jpeg = 0, s.ResizePct = 100, s.HdRoi = 0;
    s.AcqFlags = 0, s.ExpMode = 0, s.Irig = 0, s.MarkerCfg = 0, s.RotAngle = 0, s.Flip = 0;
    cam->m_nDarkCols = 0, cam->m_nDarkRows = 0;
    cam->m_nBkgGain = 1024;
    // The image library knows the camera, as after an open, so the finishing can convert.
    ImgService().LoadDriver();
    ImgService().Initialize(cam->CameraId(), w, h, 0);
    return *cam;
  }
  int Read(int pairIndex = 0, int fromGrab = 0, uint32_t flags = 0) {
    return cam->CameraReadData(&cam->m_CameraFile, 0, dst.data(), pairIndex, fromGrab, 0, flags, 5000, 0, dst.size());
  }
  uint16_t Work(uint64_t i) const { return reinterpret_cast<const uint16_t*>(cam->m_pWorkA)[i]; }
  // Puts a packed sensor frame of W x H samples in work buffer A and runs the sensor corrections on it.
  void CorrectPacked(const std::vector<uint16_t>& img16, uint32_t w, uint32_t h, uint32_t depth) {
    std::memcpy(cam->m_pWorkA, img16.data(), 2 * img16.size());
    CKvnCamera::ReadoutFrame f;
    f.SrcWidth = f.RowWidth = f.W = w, f.SrcHeight = f.H = h, f.Depth = depth, f.Packed = 1;
    cam->CorrectSensorFrame(&cam->m_CameraFile, f);
  }
  void Serve(const std::vector<uint8_t>& bytes) { TP(plugin, TpSetImage)(bytes.data(), uint32_t(bytes.size())); }
  std::vector<uint32_t> ReadArgs(uint32_t nth = 0) {
    std::vector<uint32_t> a(12, 0);
    TP(plugin, TpGetCallArgs)("PoReadImage", nth, a.data(), 12);
    return a;
  }
  uint32_t Reads() { return TP(plugin, TpCountCalls)("PoReadImage"); }
  void ExpectLocksBalanced() { EXPECT_EQ(TP(plugin, TpGetLockCount)(), TP(plugin, TpGetUnlockCount)()); }

  tp::Plugin plugin{"ZrPortPGE"};
  CWPort port;
  std::unique_ptr<CKvnCamera> cam;
  std::vector<uint8_t> dst = std::vector<uint8_t>(kWorkBytes, 0);
};

uint32_t ReturnOne(void*) { return 1; }
uint32_t ReturnThree(void*) { return 3; }
uint32_t ReturnZero(void*) { return 0; }

}  // namespace

TEST_F(Readout, PackedTenBitFrameReadsToItsSamples) {
  Make({.type = 9, .sub = 0, .cfw = 100}, 64, 16);
  auto img = framepack::Pattern(64, 16, 1023);
  img[0] = 1, img[1] = 0, img[2] = 0, img[3] = 0;  // bytes 01 00 00 00 00
  const auto bytes = framepack::PackBits(img, 10);
  EXPECT_EQ(bytes[0], 1);
  Serve(bytes);
  ASSERT_EQ(Read(), 0);
  for (size_t i = 0; i < img.size(); ++i) ASSERT_EQ(Work(i), img[i]) << i;
  const auto a = ReadArgs();
  EXPECT_EQ(a[3], 4096u);  // 1280 bytes rounded up to 4096
  EXPECT_EQ(a[4], 0u);     // recorded frame
  EXPECT_EQ(a[5], 5000u);
  ExpectLocksBalanced();
}

TEST_F(Readout, FerrelAndTwelveBitPairFramesOfType21) {
  for (uint32_t raw12 : {0u, 1u}) {
    Make({.type = 21, .newDesign = 1, .cfw = 100}, 96, 16);
    cam->m_bRaw12Mode = raw12;
    ASSERT_EQ(cam->m_LastFrame.SrcWidth, 0u);
    // A region that is not predefined is read 32 columns wider.
    const uint32_t sw = 96 + 32, sh = 16;
    const auto img = framepack::Pattern(sw, sh, 4095, raw12);
    Serve(raw12 ? framepack::Pack12(img) : framepack::PackFerrel(img, int(sw), int(sh), 12));
    ASSERT_EQ(Read(), 0) << raw12;
    EXPECT_EQ(cam->m_LastFrame.SrcWidth, sw);
    EXPECT_EQ(cam->m_LastFrame.Depth, 12u);
    for (size_t i = 0; i < img.size(); ++i) ASSERT_EQ(Work(i), img[i]) << "raw12 " << raw12 << " sample " << i;
    cam->FreeCameraBuffers();
    TP(plugin, TpClearLog)();
  }
}

TEST_F(Readout, MarkerAndFrameWord) {
  struct Case {
    uint32_t cfw2, marker;
  } cases[] = {{128, 1}, {127, 0}};
  for (const Case& c : cases) {
    Make({.type = 9, .sub = 0, .cfw = 100, .cfw2 = c.cfw2}, 64, 16);
    cam->Active()->MarkerCfg = 1;
    auto bytes = framepack::PackBits(framepack::Pattern(64, 16, 1023), 10);
    framepack::StampHeader(bytes, "12000012309", 0, 0x80000005u);
    Serve(bytes);
    ASSERT_EQ(Read(), 0);
    EXPECT_EQ(cam->m_nMarkerValue, c.marker) << c.cfw2;
    EXPECT_EQ(cam->m_nFrameWord, 5u);
    cam->FreeCameraBuffers();
  }
}

TEST_F(Readout, PortFailuresAndVideoOutputMode) {
  Make({.type = 9, .sub = 0, .cfw = 100, .revision = 7}, 64, 16);
  Serve(framepack::PackBits(framepack::Pattern(64, 16, 1023), 10));
  TP(plugin, TpQueueResult)("PoReadImage", 3);
  EXPECT_EQ(Read(), 14);
  TP(plugin, TpQueueResult)("PoReadImage", 1);
  EXPECT_EQ(Read(), 10);
  ExpectLocksBalanced();
  // A grab with HDMI output on a revision 7 camera reads with mode 5 and leaves dst alone.
  cam->Active()->HdmiMode = 2;
  std::fill(dst.begin(), dst.end(), 0x5A);
  TP(plugin, TpClearLog)();
  EXPECT_EQ(Read(0, 1), 0);
  EXPECT_EQ(ReadArgs()[4], 5u);
  EXPECT_EQ(dst[0], 0x5A);
  EXPECT_EQ(dst[dst.size() - 1], 0x5A);
  ExpectLocksBalanced();
}

TEST_F(Readout, LengthsBeyondTheWorkBuffersAreRefusedBeforeAnyRead) {
  // 128 x 64 at 10 bits fits; resized by 200 % the read length would not.
  constexpr uint64_t kSmall = 6 * 4096;
  Make({.type = 9, .sub = 0, .cfw = 100}, 128, 64, kSmall);
  cam->Active()->ResizePct = 200;
  Serve(std::vector<uint8_t>(100000, 1));
  EXPECT_EQ(Read(), 13);
  EXPECT_EQ(Reads(), 0u);
  // A window larger than the work buffers is refused the same way.
  Make({.type = 9, .sub = 0, .cfw = 100}, 512, 64, kSmall);
  EXPECT_EQ(Read(), 13);
  EXPECT_EQ(Reads(), 0u);
  ExpectLocksBalanced();
}

TEST_F(Readout, RawDownloadOfACameraProcessedFrame) {
  Make({.type = 9, .sub = 0, .cfw = 100}, 64, 16);
  cam->Active()->CameraOptions = ZR_CAMOPT_VALID;
  cam->Active()->ImgFormat = 1;
  std::vector<uint8_t> frame(6000);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 3);
  Serve(frame);
  ASSERT_EQ(Read(0, 0, 1), 0);
  const uint32_t L = ReadArgs()[3];
  EXPECT_EQ(L % 4096, 0u);
  EXPECT_EQ(cam->m_nDownloadBytes, L);
  EXPECT_EQ(std::memcmp(dst.data(), frame.data(), std::min<size_t>(L, frame.size())), 0);
  // The same download into a destination one byte short of the length.
  EXPECT_EQ(cam->CameraReadData(&cam->m_CameraFile, 0, dst.data(), 0, 0, 0, 1, 5000, 0, L - 1), 13);
}

TEST_F(Readout, FrameLockBusyGivesUp) {
  Make({.type = 9, .sub = 0, .cfw = 100}, 64, 16);
  cam->m_nFrameLockMs = 50;
  {
    FrameLockHolder other(*cam);
    EXPECT_EQ(Read(), 11);
  }
  EXPECT_EQ(Reads(), 0u);
  // The caller may hold it itself (merging after the read).
  std::lock_guard<std::recursive_timed_mutex> g(cam->m_FrameLock);
  Serve(framepack::PackBits(framepack::Pattern(64, 16, 1023), 10));
  EXPECT_EQ(Read(), 0);
}

TEST_F(Readout, PortLockTimeOutFailsWithoutReading) {
  Make({.type = 9, .sub = 0, .cfw = 100}, 64, 16);
  uint32_t wait = 0;
  ASSERT_EQ(port.Lock(0, &wait), 0u);  // this thread holds the port; the read cannot get it
  EXPECT_EQ(Read(), 11);
  EXPECT_EQ(Reads(), 0u);
  port.Unlock();
}

// ---- Corrections ----

TEST_F(Readout, BackgroundSubtractionWithAndWithoutGain) {
  struct Case {
    uint32_t gain;
    int pairIndex;
    uint16_t expect;
  } cases[] = {{1024, 0, 554}, {1100, 0, 537}, {1024, -1, 600}};
  for (const Case& c : cases) {
    Make({.type = 27, .sub = 0, .cfw = 100}, 64, 16);
    const uint64_t sensor = uint64_t{cam->SensorWidth()} * cam->SensorHeight();
    for (int s = 0; s < 2; ++s) {
      cam->m_apNoise[s] = new uint8_t[sensor * 2];
      std::fill_n(reinterpret_cast<uint16_t*>(cam->m_apNoise[s]), sensor, 100);
    }
    cam->Active()->NoiseRed = 1;
    cam->m_nBkgGain = c.gain;
    Serve(framepack::PackBits(std::vector<uint16_t>(64 * 16, 600), 10));
    ASSERT_EQ(Read(c.pairIndex), 0);
    EXPECT_EQ(Work(0), c.expect) << c.gain << " " << c.pairIndex;
    EXPECT_EQ(Work(64 * 16 - 1), c.expect);
    cam->FreeCameraBuffers();
  }
}

// 8-bit and 9-bit frames and the multi-point curve of an 8-bit frame, corrected in the work
// buffer by the camera, against the per-pixel forms applied by hand with the same maps: the
// region sits inside the sensor-wide maps, each 8-bit shift of the dark map is taken.
TEST_F(Readout, SmallDepthsAndTheCurveAreCorrectedAsThePerPixelForms) {
  struct Case {
    uint32_t depth, pixGain;
    bool multi;
  } cases[] = {{8, 0, false}, {8, 1, false}, {8, 2, false}, {9, 0, false}, {8, 0, true}, {8, 2, true}};
  constexpr uint32_t kW = 67, kH = 13;
  for (const Case& c : cases) {
    Make({.type = 27, .sub = 0, .cfw = 100}, kW, kH);  // no edge-row repairs
    const uint32_t SW = cam->SensorWidth();
    const uint64_t sensor = uint64_t{SW} * cam->SensorHeight();
    std::mt19937 rng(c.depth * 10 + c.pixGain + (c.multi ? 100 : 0));
    std::vector<uint16_t> dark(sensor), gain(sensor), refA(sensor), refB(sensor);
    std::vector<float> s0(sensor), s1(sensor), s2(sensor);
    for (uint64_t i = 0; i < sensor; ++i) {
      dark[i] = uint16_t(rng() % 300), gain[i] = uint16_t(900 + rng() % 300);
      refA[i] = uint16_t(rng() % 400), refB[i] = uint16_t(300 + rng() % 700);
      s0[i] = float(rng() % 300) / 200.0f, s1[i] = float(rng() % 300) / 200.0f, s2[i] = float(rng() % 300) / 200.0f;
    }
    for (auto& m : cam->m_apNoise) m = reinterpret_cast<uint8_t*>(dark.data());
    for (auto& g : cam->m_apCoeff) g = gain.data();
    for (size_t k = 0; k < std::size(cam->m_apMultiRef); ++k) cam->m_apMultiRef[k] = k % 2 ? refB.data() : refA.data();
    for (size_t k = 0; k < std::size(cam->m_apMultiCoeff); ++k)
      cam->m_apMultiCoeff[k] = k % 3 == 0 ? s0.data() : k % 3 == 1 ? s1.data() : s2.data();
    // The maps belong to the test: the camera lets go of them before it frees its buffers.
    struct Release {
      CKvnCamera& cam;
      ~Release() {
        for (auto& m : cam.m_apNoise) m = nullptr;
        for (auto& p : cam.m_apCoeff) p = nullptr;
        for (auto& p : cam.m_apMultiRef) p = nullptr;
        for (auto& p : cam.m_apMultiCoeff) p = nullptr;
      }
    } release{*cam};
    cam->m_CameraFile.NoiseCalLoaded = c.multi;
    _CAMERA_SETTINGS& s = *cam->Active();
    s.NoiseRed = 1, s.NoiseSens = 1, s.PixGain = c.pixGain;
    cam->m_bDotCorrection = 0, cam->m_nRawOffset = 0;

    const uint64_t n = uint64_t{kW} * kH;
    std::vector<uint8_t> img8(n);
    std::vector<uint16_t> img16(n);
    for (uint64_t i = 0; i < n; ++i) img8[i] = uint8_t(rng()), img16[i] = uint16_t(rng() % 530);
    if (c.depth == 8) std::memcpy(cam->m_pWorkA, img8.data(), n);
    else std::memcpy(cam->m_pWorkA, img16.data(), 2 * n);
    CKvnCamera::ReadoutFrame f;
    f.SrcWidth = f.RowWidth = f.W = kW, f.SrcHeight = f.H = kH, f.Depth = c.depth, f.Packed = c.depth != 8;
    cam->CorrectSensorFrame(&cam->m_CameraFile, f);

    const CorrectMapLayout layout{0, SW, false, false};
    SmallDarkPlan d;
    d.width = kW, d.rows = kH, d.map = dark.data(), d.layout = layout, d.shift8 = 2 - std::min(c.pixGain, 2u);
    GainPlan g;
    g.width = kW, g.rows = kH, g.gain = gain.data(), g.layout = layout, g.top = 255;
    if (c.depth == 9) {
      d.img16 = img16.data(), d.gain = gain.data();
      oracle::SubtractDarkGain9(d);
      for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(Work(i), img16[i]) << "9-bit sample " << i;
      continue;
    }
    d.img8 = img8.data();
    oracle::SubtractDark8(d);
    if (c.multi) {
      MultiPointPlan m;
      m.img8 = img8.data(), m.width = kW, m.rows = kH, m.layout = layout, m.top = 255, m.shift8 = int(d.shift8);
      m.T1 = refA.data(), m.T2 = refB.data(), m.s0 = s0.data(), m.s1 = s1.data(), m.s2 = s2.data();
      oracle::MultiPoint(m);
    } else {
      oracle::ApplyGain8(g, img8.data());
    }
    for (uint64_t i = 0; i < n; ++i)
      ASSERT_EQ(cam->m_pWorkA[i], img8[i]) << "8-bit sample " << i << " shift " << d.shift8 << " multi " << c.multi;
  }
}

// The dark-frame subtraction followed by the multi-point curve, as the camera runs them on a
// whole frame, against the two per-pixel forms applied one after the other over the whole frame
// (then the dot repair both take): 8, 10 and 12-bit samples, grey and colour, Plus frames whose
// rows meet every other row pair of the maps, type 21's three-table curve, a region off the
// sensor's corner, rows that are no multiple of the blocks, on one and on three threads.
TEST_F(Readout, DarkFrameAndCurveOnWholeFramesMatchTheSeparatePasses) {
  struct Case {
    uint32_t type, depth, colour, plus;
  } cases[] = {{27, 8, 0, 0}, {27, 8, 1, 1}, {27, 10, 0, 0}, {27, 10, 1, 0}, {27, 10, 1, 1},
               {27, 12, 0, 1}, {27, 12, 1, 0}, {21, 12, 0, 0}, {21, 12, 1, 0}};
  constexpr uint32_t kW = 203, kH = 45;
  for (const Case& c : cases)
    for (uint32_t threads : {1u, 3u}) {
      SetReadoutThreads(threads);
      const bool kd = c.type == 21, eight = c.depth == 8;
      Make({.type = c.type, .newDesign = kd ? 1u : 0u, .colour = c.colour, .cfw = 100}, kW, kH);
      _CAMERA_SETTINGS& s = *cam->Active();
      s.RoiX = 3, s.RoiY = 5, s.Plus = c.plus, s.PixDepth = c.depth;
      s.NoiseRed = 1, s.NoiseSens = 1, s.PixGain = 1;
      cam->m_bDotCorrection = 0, cam->m_nRawOffset = 0, cam->m_nCfaPattern = 1;
      cam->m_CameraFile.NoiseCalLoaded = 1;
      const uint32_t SW = cam->SensorWidth();
      const uint64_t sensor = uint64_t{SW} * cam->SensorHeight();
      const uint32_t top = eight ? 255 : (1u << c.depth) - 1, mapTop = eight ? 1023 : top;
      std::mt19937 rng(c.type * 1000 + c.depth * 10 + c.colour * 2 + c.plus + threads * 7);
      std::vector<uint16_t> dark(sensor), b[3];
      std::vector<float> slope[3];
      for (uint64_t i = 0; i < sensor; ++i) dark[i] = uint16_t(rng() % 8 == 0 ? rng() % (mapTop + 1) : rng() % (mapTop / 8));
      for (int j = 0; j < 3; ++j) {
        b[j].resize(sensor), slope[j].resize(sensor);
        for (uint64_t i = 0; i < sensor; ++i) {
          b[j][i] = uint16_t(j * mapTop / 3 + rng() % (mapTop / 3));
          slope[j][i] = float(rng() % 300) / 200.0f;
        }
      }
      // Type 21: the background set of the frame's timing, its curve in the sets from index + 72.
      uint32_t bkg = 0, off = 0, extra = 0;
      if (kd) {
        uint32_t P = 0, E = 0;
        cam->CameraGetRealPeriodAndExposure(P, E);
        bkg = cam->ComputeBackgroundIndex(P, E, off, extra);
        ASSERT_LT(bkg + 72 + 2, 128u);
        cam->m_apNoise[bkg] = reinterpret_cast<uint8_t*>(dark.data());
        for (int j = 0; j < 3; ++j) cam->m_apNoise[bkg + 72 + j] = reinterpret_cast<uint8_t*>(b[j].data());
      } else {
        for (auto& m : cam->m_apNoise) m = reinterpret_cast<uint8_t*>(dark.data());
        for (size_t k = 0; k < std::size(cam->m_apMultiRef); ++k) cam->m_apMultiRef[k] = b[k % 2].data();
        for (size_t k = 0; k < std::size(cam->m_apMultiCoeff); ++k) cam->m_apMultiCoeff[k] = slope[k % 3].data();
      }
      struct Release {
        CKvnCamera& cam;
        ~Release() {
          for (auto& m : cam.m_apNoise) m = nullptr;
          for (auto& p : cam.m_apMultiRef) p = nullptr;
          for (auto& p : cam.m_apMultiCoeff) p = nullptr;
        }
      } release{*cam};

      const uint64_t n = uint64_t{kW} * kH;
      std::vector<uint16_t> img16(n);
      std::vector<uint8_t> img8(n);
      for (uint64_t i = 0; i < n; ++i) {
        img16[i] = uint16_t(rng() % 10 == 0 ? (rng() % 2 ? 0 : top) : rng() % (top + 1));
        img8[i] = uint8_t(img16[i]);
      }
      if (eight) std::memcpy(cam->m_pWorkA, img8.data(), n);
      else std::memcpy(cam->m_pWorkA, img16.data(), 2 * n);
      CKvnCamera::ReadoutFrame f;
      f.SrcWidth = f.RowWidth = f.W = kW, f.SrcHeight = f.H = kH, f.Depth = c.depth, f.Packed = !eight;
      cam->CorrectSensorFrame(&cam->m_CameraFile, f);

      // The separate passes over the whole frame.
      std::vector<uint16_t> work(n * 3);
      if (kd) RemoveTailEffect(img16.data(), work.data(), kW, kH, cam->m_CameraFile.VendorTable, 40);
      const bool pairRows = c.plus != 0;
      const CorrectMapLayout layout = kd ? CorrectMapLayout{off, uint64_t{kW} + extra, false, false}
                                         : CorrectMapLayout{uint64_t{s.RoiY} * SW + s.RoiX, SW, pairRows, c.colour != 0};
      MultiPointPlan m;
      m.width = kW, m.rows = kH, m.layout = layout, m.top = top, m.colour = c.colour != 0;
      m.bayer = int(cam->CorrectBayerOffset(cam->m_nCfaPattern, c.plus, s.RoiX, s.RoiY));
      if (kd) {
        for (int j = 0; j < 3; ++j) m.t21[j] = b[j].data();
      } else {
        m.T1 = b[0].data(), m.T2 = b[1].data(), m.s0 = slope[0].data(), m.s1 = slope[1].data(), m.s2 = slope[2].data();
      }
      if (eight) {
        SmallDarkPlan d;
        d.img8 = img8.data(), d.width = kW, d.rows = kH, d.map = dark.data(), d.layout = layout, d.shift8 = 1;
        oracle::SubtractDark8(d);
        m.img8 = img8.data(), m.shift8 = 1;
        oracle::MultiPoint(m);
      } else {
        DarkSubtractPlan d;
        d.img = img16.data(), d.width = kW, d.rows = kH, d.map = dark.data(), d.layout = layout, d.depth = c.depth;
        d.type21 = kd;
        oracle::SubtractDark(d);
        m.img16 = img16.data();
        oracle::MultiPoint(m);
        CorrectImageDots(img16.data(), work.data(), int(kW), int(kH), c.colour != 0, int(c.depth));
      }
      const std::string what = "type " + std::to_string(c.type) + " depth " + std::to_string(c.depth) + " colour " +
                               std::to_string(c.colour) + " plus " + std::to_string(c.plus) + " threads " +
                               std::to_string(threads);
      for (uint64_t i = 0; i < n; ++i)
        ASSERT_EQ(eight ? cam->m_pWorkA[i] : Work(i), eight ? img8[i] : img16[i]) << what << " sample " << i;
    }
  SetReadoutThreads(0);
}

// Type 21 keeps each background, gain and curve set as one frame of a predefined region, in
// buffers of that size: a window centred on the sensor, as the camera places it, meets its sets
// from the offset of the window inside the region on, one region row per frame row. Old design
// with a window that is a whole region and one inside a larger region, and the new design (whose
// sets the host keeps when it calibrates the camera itself); the subtraction alone, with the
// single gain and with the three-table curve.
TEST_F(Readout, Type21SetsAreReadAsFramesOfTheirRegion) {
  struct Case {
    uint32_t newDesign, w, h, sens, multi;
  } cases[] = {{0, 256, 256, 0, 0}, {0, 200, 100, 1, 0}, {0, 200, 100, 1, 1}, {1, 600, 400, 1, 0}, {1, 600, 400, 1, 1}};
  for (const Case& c : cases) {
    const std::string what = "design " + std::to_string(c.newDesign) + " window " + std::to_string(c.w) + " x " +
                             std::to_string(c.h) + " sens " + std::to_string(c.sens) + " multi " + std::to_string(c.multi);
    uint32_t rw = 0, rh = 0;
    KdResizedToRealSize(int(c.newDesign), int(c.newDesign), c.w, c.h, rw, rh);
    const uint64_t n = uint64_t{rw} * rh;
    Make({.type = 21, .newDesign = c.newDesign, .cfw = 100, .calMode = c.newDesign}, rw, rh, 6 * n);
    cam->m_bHostCal = c.newDesign;
    _CAMERA_SETTINGS& s = *cam->Active();
    s.RoiWidth = c.w, s.RoiHeight = c.h;
    s.RoiX = (cam->SensorWidth() - c.w) / 2, s.RoiY = (cam->SensorHeight() - c.h) / 2;
    s.PixDepth = 12, s.NoiseRed = 1, s.NoiseSens = c.sens;
    cam->m_bDotCorrection = 0, cam->m_nRawOffset = 0;
    ASSERT_EQ(cam->AllocCalibrationBuffers(), 1) << what;
    cam->m_CameraFile.NoiseCalLoaded = c.multi;

    // The sets of the frame's timing: background and gain at its index, the curve from the
    // index of its multi-point tables.
    uint32_t P = 0, E = 0, off = 0, extra = 0;
    cam->CameraGetRealPeriodAndExposure(P, E);
    const uint32_t bkg = cam->ComputeBackgroundIndex(P, E, off, extra);
    const uint32_t mp = c.newDesign ? bkg + 72 : 3 * (bkg / 3) + 66;
    std::vector<uint32_t> kd(KdROISizeArrayLength(int(c.newDesign)));
    ASSERT_TRUE(KdInitROISizeArray(int(c.newDesign), kd));
    std::mt19937 rng(c.newDesign * 100 + c.w + c.sens + 2 * c.multi);
    auto fill = [&](uint32_t i, uint32_t lo, uint32_t span) {
      EXPECT_TRUE(cam->m_apNoise[i]) << what << " set " << i;
      auto* p = reinterpret_cast<uint16_t*>(cam->m_apNoise[i]);
      for (uint32_t k = 0; p && k < kd[i] / 2; ++k) p[k] = uint16_t(lo + rng() % span);
      return p;
    };
    const uint16_t* dark = fill(bkg, 0, 300);
    const uint16_t* t21[3] = {};
    for (uint32_t j = 0; j < 3; ++j) t21[j] = fill(mp + j, j * 1365, 1365);
    ASSERT_TRUE(dark && t21[0] && t21[1] && t21[2]) << what;
    // The camera keeps no gain sets of its own: one of the background set's size, lent for the frame.
    std::vector<uint16_t> gain(kd[bkg] / 2);
    for (auto& g : gain) g = uint16_t(900 + rng() % 300);
    ASSERT_FALSE(cam->m_apCoeff[bkg]) << what;
    cam->m_apCoeff[bkg] = gain.data();

    std::vector<uint16_t> img16(n);
    for (auto& v : img16) v = uint16_t(rng() % 4096);
    CorrectPacked(img16, rw, rh, 12);
    cam->m_apCoeff[bkg] = nullptr;
    EXPECT_EQ(cam->m_pDarkInUse, reinterpret_cast<const uint8_t*>(dark)) << what;
    EXPECT_EQ(cam->m_pPSCInUse, c.sens ? gain.data() : nullptr) << what;

    // The same passes one after the other, the window's rows read across the region's rows.
    std::vector<uint16_t> work(n * 3);
    RemoveTailEffect(img16.data(), work.data(), rw, rh, cam->m_CameraFile.VendorTable, 40);
    const CorrectMapLayout layout{off, uint64_t{rw} + extra, false, false};
    DarkSubtractPlan d;
    d.img = img16.data(), d.width = rw, d.rows = rh, d.map = dark, d.layout = layout, d.depth = 12, d.type21 = true;
    oracle::SubtractDark(d);
    if (c.multi) {
      MultiPointPlan m;
      m.img16 = img16.data(), m.width = rw, m.rows = rh, m.layout = layout, m.top = 4095;
      for (int j = 0; j < 3; ++j) m.t21[j] = t21[j];
      oracle::MultiPoint(m);
    } else if (c.sens) {
      GainPlan g;
      g.img = img16.data(), g.width = rw, g.rows = rh, g.gain = gain.data(), g.layout = layout, g.top = 4095;
      oracle::ApplyGain(g);
    }
    CorrectImageDots(img16.data(), work.data(), int(rw), int(rh), false, 12);
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(Work(i), img16[i]) << what << " sample " << i;
  }
}

// Type 21 of the old design from firmware 101 scales its background subtraction by gains taken
// from the background itself, in 1/4096: the middle row group (rows 2-5 of the eight rows around
// the middle) gives the gain of the frame's middle rows, the four rows either side of it the
// gain of all others. A set is measured over the window of its predefined region, the
// current-conditions frame whole. Firmware 100 and the new design keep the background gain in
// 1/1024 for every row. A middle group near full scale gives a row gain beyond 16 bits.
TEST_F(Readout, Type21OldDesignGainsComeFromTheBackground) {
  struct Case {
    uint32_t newDesign, cfw, current, middleLevel;
    bool ownGains;
  } cases[] = {{0, 101, 0, 800, true},  {0, 130, 0, 3990, true}, {0, 101, 1, 800, true},
               {0, 100, 0, 800, false}, {0, 100, 1, 800, false}, {1, 101, 0, 800, false}};
  // Real sizes of the old design's predefined regions, by index: 32 columns wider than the
  // region below the full width.
  constexpr uint32_t kOldRegion[11][2] = {{1504, 1128}, {1440, 600}, {1312, 1024}, {1312, 720},
                                          {1056, 1024}, {1056, 768}, {832, 600},   {672, 480},
                                          {544, 512},   {512, 320},  {288, 256}};
  constexpr uint32_t kW = 200, kH = 100, kBkgGain = 1100;
  for (const Case& c : cases) {
    const std::string what = "design " + std::to_string(c.newDesign) + " cfw " + std::to_string(c.cfw) +
                             " current " + std::to_string(c.current) + " middle " + std::to_string(c.middleLevel);
    uint32_t rw = 0, rh = 0;
    KdResizedToRealSize(int(c.newDesign), int(c.newDesign), kW, kH, rw, rh);
    const uint64_t n = uint64_t{rw} * rh;
    Make({.type = 21, .newDesign = c.newDesign, .cfw = c.cfw, .calMode = c.newDesign}, rw, rh, 6 * n);
    cam->m_bHostCal = c.newDesign;
    cam->m_nBkgGain = kBkgGain;
    _CAMERA_SETTINGS& s = *cam->Active();
    s.RoiWidth = kW, s.RoiHeight = kH;
    s.RoiX = (cam->SensorWidth() - kW) / 2, s.RoiY = (cam->SensorHeight() - kH) / 2;
    s.PixDepth = 12, s.NoiseRed = 1, s.NoiseAuto = c.current;
    cam->m_bDotCorrection = 0, cam->m_nRawOffset = 0;
    ASSERT_EQ(cam->AllocCalibrationBuffers(), 1) << what;

    uint32_t P = 0, E = 0, off = 0, extra = 0;
    cam->CameraGetRealPeriodAndExposure(P, E);
    const uint32_t bkg = cam->ComputeBackgroundIndex(P, E, off, extra);
    std::vector<uint32_t> kd(KdROISizeArrayLength(int(c.newDesign)));
    ASSERT_TRUE(KdInitROISizeArray(int(c.newDesign), kd));
    // The background: a set of the frame's timing, or the current-conditions frame taken at the
    // frame's size. Its eight rows around the middle of its window: the middle four at middleLevel, the
    // others low, so that the two gains differ.
    uint16_t* dark = reinterpret_cast<uint16_t*>(c.current ? cam->m_apCurBkg[0] : cam->m_apNoise[bkg]);
    ASSERT_TRUE(dark) << what;
    const uint64_t darkSamples = c.current ? n : kd[bkg] / 2;
    uint32_t gw = rw, gh = rh;
    if (!c.current && !c.newDesign) {
      ASSERT_LT(bkg / 3, 11u) << what;
      gw = kOldRegion[bkg / 3][0], gh = kOldRegion[bkg / 3][1];
      ASSERT_EQ(uint64_t{gw} * gh, darkSamples) << what;
    }
    std::mt19937 rng(c.cfw + 10 * c.current + c.middleLevel + c.newDesign);
    for (uint64_t i = 0; i < darkSamples; ++i) {
      const int64_t r = int64_t(i / gw) - int64_t{gh} / 2;
      dark[i] = uint16_t(r >= -2 && r <= 1 ? c.middleLevel + rng() % 100 : rng() % 300);
    }
    if (c.current) cam->m_nCurBkgWidth = rw, cam->m_nCurBkgRows = rh;
    uint32_t g1 = 0, g2 = 0;
    KdBackgroundGains(dark, gw, gh, g1, g2);
    if (c.ownGains) {
      EXPECT_NE(g1, g2) << what;
    }

    std::vector<uint16_t> img16(n);
    for (auto& v : img16) v = uint16_t(rng() % 4096);
    CorrectPacked(img16, rw, rh, 12);
    EXPECT_EQ(cam->m_pDarkInUse, reinterpret_cast<const uint8_t*>(dark)) << what;

    // Tail effect, the subtraction of each sample with its row's gain, the dots.
    std::vector<uint16_t> work(n * 3);
    RemoveTailEffect(img16.data(), work.data(), rw, rh, cam->m_CameraFile.VendorTable, 40);
    for (uint32_t y = 0; y < rh; ++y) {
      const bool middle = int64_t{y} > int64_t{rh} / 2 - 3 && int64_t{y} < int64_t{rh} / 2 + 2;
      const int64_t gain = c.ownGains ? (middle ? g2 : g1) : kBkgGain;
      const int64_t unit = c.ownGains ? 4096 : 1024;
      for (uint32_t x = 0; x < rw; ++x) {
        const uint64_t i = uint64_t{y} * rw + x;
        const int64_t k = c.current ? dark[i] : dark[off + uint64_t{y} * (rw + extra) + x];
        const int64_t v = img16[i];
        img16[i] = uint16_t(v <= k ? 0 : std::min<int64_t>((v - k) * gain / unit, 4095));
      }
    }
    CorrectImageDots(img16.data(), work.data(), int(rw), int(rh), false, 12);
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(Work(i), img16[i]) << what << " sample " << i;
  }
}

// The Plus gain sets, which follow the ordinary ones, hold half a sensor each. At gain step 3
// type 11 takes its gain set from the first Plus sets without Plus on and places it on the whole
// sensor: a window whose last row is the sensor's middle row lies inside it and is corrected,
// one a row lower does not and goes without gain. With Plus on, the Plus sets of types 11 and 9
// meet a window at the bottom of the sensor through half its rows.
TEST_F(Readout, PlusGainSetsAreBoundedByTheirHalfSensor) {
  enum End { kMiddle, kBelowMiddle, kBottom };
  struct Case {
    uint32_t type, cfw, newDesign, gainStep, plus;
    End end;
    bool corrected;
  } cases[] = {{11, 100, 1, 3, 0, kMiddle, true},
               {11, 100, 1, 3, 0, kBelowMiddle, false},
               {11, 100, 1, 0, 1, kBottom, true},
               {9, 120, 0, 0, 1, kBottom, true}};
  constexpr uint32_t kW = 64, kRows = 16;
  for (const Case& c : cases) {
    const std::string what = "type " + std::to_string(c.type) + " gain " + std::to_string(c.gainStep) + " plus " +
                             std::to_string(c.plus) + " end " + std::to_string(int(c.end));
    Make({.type = c.type, .newDesign = c.newDesign, .cfw = c.cfw}, kW, kRows * (c.plus + 1));
    cam->m_bHostCal = 1;
    const uint32_t SW = cam->SensorWidth(), SH = cam->SensorHeight();
    _CAMERA_SETTINGS& s = *cam->Active();
    const uint32_t end = c.end == kBottom ? SH : SH / 2 + (c.end == kBelowMiddle ? 1 : 0);
    s.RoiX = SW - kW, s.RoiY = end - s.RoiHeight;
    s.Gain = c.gainStep, s.Plus = c.plus, s.NoiseRed = 1, s.NoiseSens = 1;
    cam->m_bDotCorrection = 0, cam->m_nRawOffset = 0;
    ASSERT_EQ(cam->AllocCalibrationBuffers(), 1) << what;

    // Each Plus set gets gains of its own over its half sensor.
    const uint32_t ordinary = CoeffFramesNr(c.type, cam->Revision(), cam->VendorOption(), c.cfw, cam->SubModel());
    std::mt19937 rng(c.type * 10 + uint32_t(c.end));
    for (uint32_t i = ordinary; i < 2 * ordinary; ++i) {
      ASSERT_TRUE(cam->m_apCoeff[i]) << what << " set " << i;
      std::generate_n(cam->m_apCoeff[i], cam->CalCoeffFrameElements() / 2, [&] { return uint16_t(900 + rng() % 300); });
    }
    std::vector<uint16_t> img16(uint64_t{kW} * kRows, 600);
    CorrectPacked(img16, kW, kRows, 10);

    const uint16_t* used = cam->m_pPSCInUse;
    if (!c.corrected) {
      EXPECT_FALSE(used) << what;
    } else {
      const auto plusSet = std::find(cam->m_apCoeff + ordinary, cam->m_apCoeff + 2 * ordinary, used);
      ASSERT_TRUE(used && plusSet != cam->m_apCoeff + 2 * ordinary) << what;
      // The gain set placed like the background: a Plus background starts at half the window's
      // sensor row.
      GainPlan g;
      g.img = img16.data(), g.width = kW, g.rows = kRows, g.gain = used, g.top = 1023;
      g.layout = CorrectMapLayout{uint64_t{c.plus ? s.RoiY / 2 : s.RoiY} * SW + s.RoiX, SW, false, false};
      oracle::ApplyGain(g);
    }
    std::vector<uint16_t> work(img16.size() * 3);
    CorrectImageDots(img16.data(), work.data(), int(kW), int(kRows), false, 10);
    for (uint64_t i = 0; i < img16.size(); ++i) ASSERT_EQ(Work(i), img16[i]) << what << " sample " << i;
  }
}

TEST_F(Readout, BackgroundMapTooSmallForTheRegionIsSkipped) {
  Make({.type = 27, .sub = 0, .cfw = 100}, 64, 16);
  // The region sits at the far corner of the sensor, beyond a map of only 64 x 16.
  cam->Active()->RoiX = cam->SensorWidth() - 64;
  cam->Active()->RoiY = cam->SensorHeight() - 16;
  for (int s = 0; s < 2; ++s) {
    cam->m_apNoise[s] = new uint8_t[64 * 16 * 2];
    std::fill_n(reinterpret_cast<uint16_t*>(cam->m_apNoise[s]), 64 * 16, 100);
  }
  cam->m_CameraFile.SensorHeight = 1;  // the map covers one sensor row only
  cam->Active()->NoiseRed = 1;
  Serve(framepack::PackBits(std::vector<uint16_t>(64 * 16, 600), 10));
  ASSERT_EQ(Read(), 0);
  EXPECT_EQ(Work(0), 600);
}

TEST_F(Readout, DigitalGainUsesTheInjectedGenerator) {
  struct Case {
    uint32_t gain;
    uint16_t expect;
  } cases[] = {{1, 300 * 1474 / 1024}, {2, 599}, {3, 300 * 2896 / 1024}};
  for (const Case& c : cases) {
    Make({.type = 27, .sub = 0, .cfw = 100}, 64, 16);
    cam->SetReadoutRandom(ReturnOne, nullptr);
    cam->Active()->Gain = c.gain;
    Serve(framepack::PackBits(std::vector<uint16_t>(64 * 16, 300), 10));
    ASSERT_EQ(Read(), 0);
    EXPECT_EQ(Work(5), c.expect) << c.gain;
    cam->FreeCameraBuffers();
  }
}

// The read-out's generator stepped back: the inverse of x ^= x << 13, x ^= x >> 17, x ^= x << 5.
uint32_t XorShiftBack(uint32_t y) {
  uint32_t x = y;
  for (int k = 5; k < 32; k += 5) x ^= y << k;  // undo x ^= x << 5
  x ^= x >> 17;                                 // undo x ^= x >> 17
  return x ^ (x << 13) ^ (x << 26);             // undo x ^= x << 13
}

TEST_F(Readout, DigitalGainTwoOnThreadsDrawsTheSerialBits) {
  // Bands of rows on five threads each start where the serial draw would be: walking the
  // generator back from its final state gives every sample's bit, last sample first.
  SetReadoutThreads(5);
  constexpr uint32_t kW = 64, kH = 128;
  Make({.type = 27, .sub = 0, .cfw = 100}, kW, kH);
  cam->Active()->Gain = 2;
  Serve(framepack::PackBits(std::vector<uint16_t>(kW * kH, 300), 10));
  ASSERT_EQ(Read(), 0);
  uint32_t state = cam->m_nRandomState;
  uint32_t ones = 0;
  for (uint64_t i = uint64_t{kW} * kH; i-- > 0;) {
    ASSERT_EQ(Work(i), 600 - (state & 1u)) << i;
    ones += state & 1u;
    state = XorShiftBack(state);
  }
  EXPECT_GT(ones, kW * kH / 4);  // a real draw, not a constant
  EXPECT_LT(ones, kW * kH * 3 / 4);
  SetReadoutThreads(0);
}

TEST_F(Readout, PcDarkColumnsLevelTheRows) {
  Make({.type = 11, .cfw = 100}, 64, 16);
  cam->m_nDarkCols = 32;
  cam->Active()->NoiseDkCol = 1;
  const auto img = framepack::Pattern(64, 16, 700);
  const auto src = framepack::WithDarkColumns(img, 64, 16, 32, 50);
  Serve(framepack::PackBits(src, 10));
  ASSERT_EQ(Read(), 0);
  EXPECT_EQ(cam->m_LastFrame.ImgWidth, 64u);
  for (uint32_t y = 0; y + 2 < 16; ++y)
    for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(Work(y * 64 + x), img[y * 64 + x] + 205) << x << "," << y;
  // The last two rows repeat rows 12 and 13.
  EXPECT_EQ(Work(14 * 64 + 3), img[12 * 64 + 3] + 205);
}

TEST_F(Readout, KbEightBitDitherIsRepeatable) {
  for (auto gen : {ReturnZero, ReturnThree}) {
    Make({.type = 10, .cfw = 100}, 64, 16);
    cam->m_nDarkCols = 32;
    cam->SetReadoutRandom(gen, nullptr);
    const auto src = framepack::WithDarkColumns(std::vector<uint16_t>(64 * 16, 0xA0), 64, 16, 32, 0);
    std::vector<uint8_t> bytes(src.begin(), src.end());
    Serve(bytes);
    ASSERT_EQ(Read(), 0);
    EXPECT_EQ(cam->m_LastFrame.ImgWidth, 64u);
    EXPECT_EQ(cam->m_pWorkA[5 * 64 + 10], gen == ReturnZero ? 0xA0 : 0x9D);
    cam->FreeCameraBuffers();
  }
}

// The dither draws one number for each changed value, in the order of the samples: a generator
// that counts its calls gives every changed sample its own draw, wherever the values lie (ends
// of rows, neighbours, the frame's last samples).
TEST_F(Readout, KbEightBitDitherDrawsInSampleOrder) {
  constexpr uint32_t kW = 61, kH = 9, kDark = 32, kSw = kW + kDark;
  Make({.type = 10, .cfw = 100}, kW, kH);
  cam->m_nDarkCols = kDark;
  cam->Active()->ImgFormat = 0, cam->Active()->PixDepth = 8;  // the working image stays bytes
  uint32_t calls = 0;
  cam->SetReadoutRandom([](void* c) { return (*static_cast<uint32_t*>(c))++; }, &calls);
  static const uint8_t kChanged[] = {0x60, 0x80, 0x90, 0xA0, 0xC0, 0xD0, 0xE0, 0xF0, 0x0F, 0x1F};
  std::mt19937 rng(10);
  std::vector<uint16_t> img(uint64_t{kW} * kH);
  for (auto& v : img) v = rng() % 3 ? kChanged[rng() % 10] : uint16_t(rng() % 256);
  const auto src = framepack::WithDarkColumns(img, kW, kH, kDark, 0);
  std::vector<uint8_t> bytes(src.begin(), src.end());
  // The dither as it was written, one sample after another.
  std::vector<uint8_t> want = bytes;
  uint32_t n = 0;
  for (uint8_t& v : want) {
    uint32_t loss = 0, gain = 0;
    switch (v) {
      case 0x60: case 0x80: case 0x90: loss = n++ % 2; break;
      case 0xA0: case 0xC0: case 0xD0: case 0xE0: loss = n++ % 5; break;
      case 0xF0: loss = n++ % 3; break;
      case 0x0F: case 0x1F: gain = n++ % 2; break;
      default: break;
    }
    v = uint8_t(v - loss + gain);
  }
  Serve(bytes);
  ASSERT_EQ(Read(), 0);
  ASSERT_EQ(cam->m_LastFrame.ImgWidth, kW);
  EXPECT_EQ(calls, n);
  // Rows 0, 1 and the last two also lose the dark columns' mean (0 here).
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) ASSERT_EQ(cam->m_pWorkA[y * kW + x], want[y * kSw + kDark + x]) << x << "," << y;
}

// A Kb-style 8-bit frame with its dark columns kept for the background subtraction: each row's
// level runs from the dark columns ahead of the image to those after it, and falls along the row
// where the second level lies below the first, instead of wrapping and blacking the row out.
TEST_F(Readout, KbEightBitDarkLevelsFallingAlongTheRow) {
  constexpr uint32_t kW = 64, kH = 8, kAhead = 34, kAfter = 6, kSw = kAhead + kW + kAfter;
  Make({.type = 10, .cfw = 100, .option = 2}, kW, kH);
  cam->m_nDarkCols = kAhead + kAfter;
  cam->m_bDotCorrection = 0;
  cam->SetReadoutRandom(ReturnZero, nullptr);
  _CAMERA_SETTINGS& s = *cam->Active();
  s.NoiseRed = 1, s.NoiseDkCol = 1;
  const uint64_t sensor = uint64_t{cam->SensorWidth()} * cam->SensorHeight();
  std::vector<uint16_t> zero(sensor, 0);
  for (uint8_t*& p : cam->m_apNoise) p = reinterpret_cast<uint8_t*>(zero.data());
  for (int32_t after : {20, 40, 60}) {
    constexpr int32_t kAheadLevel = 40;
    std::vector<uint8_t> frame(uint64_t{kSw} * kH);
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kSw; ++x)
        frame[y * kSw + x] = uint8_t(x < kAhead ? kAheadLevel : x >= kAhead + kW ? after : 100 + (x + y) % 50);
    std::memcpy(cam->m_pWorkA, frame.data(), frame.size());
    CKvnCamera::ReadoutFrame f;
    f.SrcWidth = f.RowWidth = f.W = kSw, f.SrcHeight = f.H = kH, f.Depth = 8, f.Packed = 0;
    cam->CorrectSensorFrame(&cam->m_CameraFile, f);
    ASSERT_EQ(f.ImgWidth, kW);
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 1; x + 1 < kW; ++x) {
        // v + 32 - level, the 32 the offset of the 8-bit dark columns (a zero dark frame).
        const int32_t level = kAheadLevel + (after - kAheadLevel) * int32_t(x) / int32_t(kW - 1);
        const int32_t v = frame[y * kSw + kAhead + x];
        ASSERT_EQ(cam->m_pWorkA[y * kW + x], std::clamp(v + 32 - level, 0, 255))
            << "after " << after << " at " << x << "," << y;
      }
  }
  for (uint8_t*& p : cam->m_apNoise) p = nullptr;
}

TEST_F(Readout, Type21MultiPointWithEqualBreakpointsDoesNotDivideByZero) {
  Make({.type = 21, .newDesign = 1, .cfw = 100}, 96, 16);
  const uint64_t sensor = uint64_t{cam->SensorWidth()} * cam->SensorHeight();
  auto map = [&](uint16_t v) {
    auto* p = new uint8_t[sensor * 2];
    std::fill_n(reinterpret_cast<uint16_t*>(p), sensor, v);
    return p;
  };
  // The background set the reader takes for this window and frame rate.
  uint32_t P = 0, E = 0, off = 0, extra = 0;
  cam->CameraGetRealPeriodAndExposure(P, E);
  const uint32_t bkg = cam->ComputeBackgroundIndex(P, E, off, extra);
  ASSERT_LT(bkg + 72 + 2, 128u);
  cam->m_apNoise[bkg] = map(0);  // background set of the frame: nothing to subtract
  // Multi-point set (new design: background index + 72): three equal breakpoint maps.
  for (int j = 0; j < 3; ++j) cam->m_apNoise[bkg + 72 + j] = map(500);
  cam->m_CameraFile.NoiseCalLoaded = 1;
  cam->Active()->NoiseRed = 1;
  cam->Active()->NoiseSens = 1;
  std::vector<uint16_t> img(128 * 16, 600);
  for (size_t i = 0; i < img.size(); i += 2) img[i] = 300;
  cam->m_bRaw12Mode = 1;
  Serve(framepack::Pack12(img));
  ASSERT_EQ(Read(), 0);
  EXPECT_EQ(Work(64 + 0), 300);  // below the breakpoint: v x L1 / t0
  EXPECT_EQ(Work(64 + 1), 500);  // at or above equal breakpoints: the last level
}

TEST_F(Readout, ReducedPreviewIsDoubledToFullSize) {
  // A monochrome camera sending one byte per sample: the preview carries half the width and
  // half the height; odd rows interpolate along the row, even rows between the odd rows.
  Make({.type = 9, .sub = 0, .cfw = 60}, 16, 8);
  cam->Active()->PrevMode = 1;
  cam->Active()->ImgFormat = 0;
  cam->Active()->PixDepth = 8;
  std::vector<uint8_t> half(8 * 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) half[y * 8 + x] = uint8_t(10 + 20 * y + 8 * x);
  Serve(half);
  ASSERT_EQ(Read(0, 1), 0);
  const auto a = ReadArgs();
  EXPECT_EQ(a[3], 512u);  // a quarter of 128 bytes, rounded up to 512
  EXPECT_EQ(a[4], 1u);    // live frame
  const uint8_t* w = cam->m_pWorkA;
  auto odd = [&](int y, int x) { return int(half[(y / 2) * 8 + x / 2]) + ((x & 1) && x / 2 + 1 < 8 ? 4 : 0); };
  for (int x = 0; x < 16; ++x) {
    EXPECT_EQ(w[1 * 16 + x], odd(1, x)) << x;
    EXPECT_EQ(w[0 * 16 + x], odd(1, x)) << x;                   // row 0 copies row 1
    EXPECT_EQ(w[2 * 16 + x], (odd(1, x) + odd(3, x)) / 2) << x;  // between rows 1 and 3
    EXPECT_EQ(w[7 * 16 + x], odd(7, x)) << x;
  }
}

// The corrected frame (background, gain map, dot repair) is the same whether its rows are split
// across threads or not.
TEST_F(Readout, CorrectedFrameIsTheSameOnOneAndOnSeveralThreads) {
  constexpr uint32_t kW = 128, kH = 64;
  std::vector<uint16_t> img(kW * kH);
  for (uint32_t i = 0; i < kW * kH; ++i) img[i] = uint16_t((i * 2654435761u >> 7) % 1024);
  std::vector<std::vector<uint16_t>> results;
  for (uint32_t threads : {1u, 4u}) {
    SetReadoutThreads(threads);
    Make({.type = 27, .sub = 0, .cfw = 100}, kW, kH);
    const uint64_t sensor = uint64_t{cam->SensorWidth()} * cam->SensorHeight();
    for (int s = 0; s < 2; ++s) {
      cam->m_apNoise[s] = new uint8_t[sensor * 2];
      auto* k = reinterpret_cast<uint16_t*>(cam->m_apNoise[s]);
      for (uint64_t i = 0; i < sensor; ++i) k[i] = uint16_t(i % 97);
      cam->m_apCoeff[s] = new uint16_t[sensor];
      for (uint64_t i = 0; i < sensor; ++i) cam->m_apCoeff[s][i] = uint16_t(900 + i % 301);
    }
    cam->Active()->NoiseRed = 1, cam->Active()->NoiseSens = 1;
    Serve(framepack::PackBits(img, 10));
    ASSERT_EQ(Read(), 0);
    std::vector<uint16_t> work(kW * kH);
    for (uint32_t i = 0; i < kW * kH; ++i) work[i] = Work(i);
    results.push_back(work);
    cam->FreeCameraBuffers();
  }
  SetReadoutThreads(0);
  EXPECT_EQ(results[0], results[1]);
  EXPECT_NE(results[0], img);  // the corrections did change the frame
}
