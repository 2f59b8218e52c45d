// Calibration buffers and calibration runs of the camera object, bound to a copy of the
// scriptable test plug-in that serves one packed frame for every read. The sensor is made
// small (64 x 16) so that whole-sensor acquisitions stay fast.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <memory>
#include <vector>

#include "CalFile.h"
#include "CameraFixture.h"
#include "Geometry.h"
#include "ImgService.h"
#include "TempHome.h"
#include "TestPluginClient.h"
#include "WPort.h"
#include "framepack.h"

namespace {

constexpr uint32_t kW = 64, kH = 16;
constexpr uint32_t kSerial = 12345678;
constexpr uint64_t kWorkBytes = 6 * 4096 * 4;

struct Progress {
  std::vector<uint32_t> steps;
  uint32_t total = 0;
  CKvnCamera* abortOn = nullptr;
  uint32_t abortAt = 0;
  static void Fn(void* user, unsigned done, unsigned total) {
    auto* p = static_cast<Progress*>(user);
    p->steps.push_back(done);
    p->total = total;
    if (p->abortOn && done == p->abortAt) p->abortOn->AbortNoiseReductionOperation();
  }
};

// Notifications of the calibration points (the ten words of each).
struct Notes {
  std::vector<std::vector<uint32_t>> calls;
  static void Fn(void* user, unsigned v0, unsigned v1, unsigned v2, unsigned v3, unsigned v4, unsigned v5,
                 unsigned v6, unsigned v7, unsigned v8, unsigned v9) {
    static_cast<Notes*>(user)->calls.push_back({v0, v1, v2, v3, v4, v5, v6, v7, v8, v9});
  }
};

// One family's dark-frame procedure: what it acquires and what opcode 200 stores.
struct DarkCase {
  const char* name;
  CamRecipe r;
  uint32_t points, recordings, reads;  // recordings through the port's grab start (0: the
                                       // older families start theirs with register words)
  uint32_t firstPeriodUs, firstExposureUs;
  uint32_t stored;  // items of the saved noise section
  uint32_t pauses600 = 0;  // pauses of 600 ms the run asks for (slow frame reads)
  uint32_t pauses300 = 0;  // pauses of 300 ms (type 21: after each of the two writes of a point)
  uint32_t sensorW = kW, sensorH = kH;
};

// The pauses a calibration run asks for, recorded instead of slept.
struct Pauses {
  std::vector<uint32_t> ms;
  static void Fn(void* user, uint32_t ms) { static_cast<Pauses*>(user)->ms.push_back(ms); }
  uint32_t Count(uint32_t v) const { return uint32_t(std::count(ms.begin(), ms.end(), v)); }
};

class Calibrate : public ::testing::Test {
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
  // A type-9 Ka camera (sub-model 0, firmware 112: one gain, two dark frames) with a small sensor.
  // The pauses of the runs are recorded, not slept (pauses).
  CKvnCamera& Make(CamRecipe r = {.type = 9, .sub = 0, .cfw = 112}, uint32_t W = kW, uint32_t H = kH) {
    if (cam) cam->FreeCameraBuffers();
    cam = MakeCamera(r);
    cam->m_EnumItem.SerialNumber = kSerial;
    cam->m_bHostCal = r.calMode;
    cam->m_pPort = &port;
    cam->m_CameraFile.SensorWidth = W;
    cam->m_CameraFile.SensorHeight = H;
    cam->m_CameraFile.SensorPixels = W * H;
    pauses.ms.clear();
    cam->m_pfnCalSleep = &Pauses::Fn;
    cam->m_pCalSleepUser = &pauses;
    const uint64_t work = std::max<uint64_t>(kWorkBytes, 6 * 4 * uint64_t{W} * H);
    for (uint8_t** b : {&cam->m_pWorkA, &cam->m_pWorkB, &cam->m_pWorkC}) *b = new uint8_t[work]();
    cam->m_nWorkBufferBytes = work;
    _CAMERA_SETTINGS& s = *cam->Active();
    s.RoiX = s.RoiY = 0;
    s.RoiWidth = W, s.RoiHeight = H, s.MaxWidth = W, s.MaxHeight = H;
    s.Binning = 0, s.Plus = 0, s.CameraOptions = 0, s.ImgFormat = 1, s.PixDepth = 10;
    s.NoiseRed = s.NoiseDkCol = s.NoiseSens = s.NoiseAuto = s.NoiseApsc = 0;
    s.Gain = 0, s.HdmiMode = 0, s.PrevMode = 0, s.Jpeg = 0, s.ResizePct = 100, s.HdRoi = 0;
    s.AcqFlags = 0, s.ExpMode = 0, s.Irig = 0, s.MarkerCfg = 0, s.RotAngle = 0, s.Flip = 0;
    cam->m_nDarkCols = 0, cam->m_nDarkRows = 0;
    cam->m_nBkgGain = 1024;
    // The camera answers the recording mode it recorded with: the calibration's recordings are
    // straight, not rings, so their address lists start at slot 0.
    TP(plugin, TpSetPortParameter)(ZR_PARAM_REC_MODE, 0);
    static const int kit = ImgService().LoadDriver();
    (void)kit;
    EXPECT_TRUE(ImgService().Initialize(cam->CameraId(), W, H, 0));
    cam->CameraWriteSettings(cam->Active());  // the block as a settings write leaves it
    EXPECT_EQ(cam->AllocCalibrationBuffers(), 1);
    // What the camera reports of the runs' recordings when the address list asks: straight
    // sequences, not a ring.
    for (uint32_t id : {uint32_t{ZR_PARAM_REC_MODE}, uint32_t{ZR_PARAM_FRAMES}, uint32_t{ZR_PARAM_1ST_FRM_IDX}})
      TP(plugin, TpSetPortParameter)(id, 0);
    return *cam;
  }
  void Serve(const std::vector<uint16_t>& img, unsigned bits = 10) {
    const auto bytes = framepack::PackBits(img, bits);
    TP(plugin, TpSetImage)(bytes.data(), uint32_t(bytes.size()));
  }
  // The same frame for the readers of every family: packed for the image reads of the newer
  // readers, and as 8-bit samples for the memory reads of the older ones.
  // Twelve-bit frames (type 21) come as the Ferrel centre-out stream of a width x height image.
  void ServeAll(const std::vector<uint16_t>& img, unsigned bits = 10, uint32_t width = 0, uint32_t height = 0) {
    if (bits == 12) {
      const auto bytes = framepack::PackFerrel(img, int(width), int(height), 12);
      TP(plugin, TpSetImage)(bytes.data(), uint32_t(bytes.size()));
    } else {
      Serve(img, bits);
    }
    std::vector<uint8_t> b(img.size());
    for (size_t i = 0; i < img.size(); ++i) b[i] = uint8_t(std::min<uint32_t>(img[i], 255));
    TP(plugin, TpSetOutputData)("PoReadData", b.data(), uint32_t(b.size()));
  }
  // Reads one frame with the active settings into dst (16-bit samples).
  std::vector<uint16_t> ReadFrame(uint32_t w, uint32_t h) {
    std::vector<uint16_t> out(uint64_t{w} * h);
    EXPECT_EQ(cam->CameraReadData(&cam->m_CameraFile, 0, out.data(), 0, 0, 0, 0, 5000, 0, out.size() * 2), 0);
    return out;
  }
  std::vector<uint32_t> ReadArgs(uint32_t nth) {
    std::vector<uint32_t> a(12, 0);
    TP(plugin, TpGetCallArgs)("PoReadImage", nth, a.data(), 12);
    return a;
  }
  static std::vector<uint16_t> Slot(const uint8_t* p, uint64_t n) {
    const uint16_t* q = reinterpret_cast<const uint16_t*>(p);
    return std::vector<uint16_t>(q, q + n);
  }
  // A frame whose level rises row by row (smooth enough for the readers' dot repair).
  static std::vector<uint16_t> Rows(uint32_t w, uint32_t h, uint16_t base, uint16_t step) {
    std::vector<uint16_t> f(uint64_t{w} * h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) f[uint64_t{y} * w + x] = uint16_t(base + step * y);
    return f;
  }
  static std::vector<uint16_t> Flat(uint16_t v, uint64_t n = uint64_t{kW} * kH) {
    return std::vector<uint16_t>(n, v);
  }
  // Opens the camera again (same recipe and sensor) and expects the first frames noise slots
  // as the run left them; at least one of them must hold acquired data when acquired is set.
  void ExpectNoiseSetAtNextOpen(const CamRecipe& r, uint32_t frames, bool acquired = false) {
    const uint32_t W = cam->SensorWidth(), H = cam->SensorHeight();
    std::unique_ptr<CKvnCamera> last = std::move(cam);  // compared with the new open, then freed
    Make(r, W, H);
    bool any = false;
    std::vector<uint8_t> zero;
    for (uint32_t i = 0; i < frames; ++i) {
      const uint64_t b = NoiseSlotBytes(i);
      if (!last->m_apNoise[i] || !cam->m_apNoise[i]) {
        ADD_FAILURE() << "slot " << i << " missing";
        continue;
      }
      EXPECT_EQ(std::memcmp(cam->m_apNoise[i], last->m_apNoise[i], b), 0) << "slot " << i;
      if (acquired && !any) {
        zero.assign(b, 0);
        any = std::memcmp(last->m_apNoise[i], zero.data(), b) != 0;
      }
    }
    if (acquired) {
      EXPECT_TRUE(any) << "no slot holds acquired data";
    }
    last->FreeCameraBuffers();
  }
  // Runs opcode 200 for one family and checks what was acquired and what was stored.
  void RunDarkCase(const DarkCase& c) {
    SCOPED_TRACE(c.name);
    TP(plugin, TpReset)();
    Make(c.r, c.sensorW, c.sensorH);
    ServeAll(Rows(kW, kH, 40, 10));
    const auto before = *cam->Active();
    Notes notes;
    cam->SetNotificationCallbackEx(&Notes::Fn, &notes);
    Progress prog;
    ASSERT_EQ(cam->CalibrateNoiseReduction(&Progress::Fn, &prog, 200), ZR_ERROR_NONE);
    EXPECT_EQ(notes.calls.size(), c.points);
    EXPECT_EQ(TP(plugin, TpCountCalls)("PoStartGrab"), c.recordings);
    EXPECT_EQ(prog.steps.size(), 1 + c.reads) << "one report per frame read";
    if (!notes.calls.empty()) {
      EXPECT_NEAR(double(notes.calls[0][1]), c.firstPeriodUs, 2);
      if (c.firstExposureUs) {
        EXPECT_NEAR(double(notes.calls[0][0]), c.firstExposureUs, 2);
      }
      EXPECT_EQ(notes.calls[0][4] & 0xFF, 0u) << "noise operation";
    }
    EXPECT_EQ(pauses.Count(600), c.pauses600);
    EXPECT_EQ(pauses.Count(300), c.pauses300);
    _CCF_DIR dirs[4];
    const int n = GetCamCfgFileDirs(kSerial, dirs, 4);
    ASSERT_GE(n, 1);
    EXPECT_EQ(dirs[0].Id, uint32_t(DIR_NOISE));
    EXPECT_EQ(dirs[0].Count, c.stored);
    EXPECT_EQ(std::memcmp(cam->Active(), &before, sizeof before), 0) << "settings restored";
    // The next open of the camera has the acquired frames in its slots.
    ExpectNoiseSetAtNextOpen(c.r, c.stored, c.points > 0);
    char path[kCalPathBytes];
    CreateFileName(kSerial, path, sizeof path, 1);
    std::remove(path);
  }
  uint64_t NoiseSlotBytes(uint32_t i) const {
    if (cam->Type() != 21) return cam->CalNoiseFrameBytes();
    std::vector<uint32_t> kd(KdROISizeArrayLength(cam->NewDesign() ? 1 : 0), 0);
    KdInitROISizeArray(cam->NewDesign() ? 1 : 0, kd);
    return i < kd.size() ? kd[i] : 0;
  }

  TempHome home;  // calibration files of every run land here
  Pauses pauses;
  tp::Plugin plugin{"ZrPortPGE"};
  CWPort port;
  std::unique_ptr<CKvnCamera> cam;
};

uint32_t Count(void* const* slots, int n) {
  uint32_t c = 0;
  for (int i = 0; i < n; ++i) c += slots[i] != nullptr;
  return c;
}

}  // namespace

// Buffer counts and sizes per model, from the sensor size of the model's constants.
TEST(CalibrationBuffers, CountsAndSizesPerModel) {
  TempHome home;
  struct Case {
    const char* name;
    CamRecipe r;
    uint32_t noise, noisePlus, coeff, curBkg, adc;
    bool curPsc;
  } cases[] = {
      {"type 2", {.type = 2, .cfw = 100, .revision = 2}, 24, 0, 3, 6, 12, true},
      {"type 9 Ka, Plus set", {.type = 9, .sub = 0, .cfw = 100}, 8, 8, 4, 2, 8, true},
      {"type 9 Ka from 112", {.type = 9, .sub = 0, .cfw = 112}, 2, 2, 4, 2, 8, true},
      {"camera-held, firmware 140", {.type = 18, .sub = 0, .newDesign = 1, .cfw = 140}, 0, 0, 0, 2, 8, true},
      {"camera-held, firmware 120", {.type = 18, .sub = 0, .newDesign = 1, .cfw = 120}, 0, 0, 0, 0, 8, false},
      {"host calibration", {.type = 18, .sub = 0, .newDesign = 1, .cfw = 140, .calMode = 1}, 2, 2, 4, 2, 8, true},
      {"RAW recording", {.type = 9, .sub = 0, .cfw = 100, .link = 4}, 1, 1, 2, 0, 0, false},
      {"type without a frame size", {.type = 7, .cfw = 100, .revision = 1}, 0, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    auto cam = MakeCamera(c.r);
    cam->m_bHostCal = c.r.calMode;
    ASSERT_EQ(cam->AllocCalibrationBuffers(), 1) << c.name;
    EXPECT_EQ(Count(reinterpret_cast<void* const*>(cam->m_apNoise), 128), c.noise) << c.name;
    EXPECT_EQ(Count(reinterpret_cast<void* const*>(cam->m_apNoisePlus), 128), c.noisePlus) << c.name;
    EXPECT_EQ(Count(reinterpret_cast<void* const*>(cam->m_apCoeff), 128), c.coeff) << c.name;
    EXPECT_EQ(Count(reinterpret_cast<void* const*>(cam->m_apCurBkg), 6), c.curBkg) << c.name;
    EXPECT_EQ(Count(reinterpret_cast<void* const*>(cam->m_apADCOffset), 16), c.adc) << c.name;
    EXPECT_EQ(cam->m_pCurPSC != nullptr, c.curPsc) << c.name;
    EXPECT_EQ(cam->m_pDarkInUse, cam->m_apNoise[0]) << c.name;
    cam->FreeCameraBuffers();
  }
  // Frame sizes: 8-bit and 16-bit models, the fixed type-11 frame, rounding on stored-data links.
  struct Size {
    CamRecipe r;
    uint64_t w, h, f, e;  // f, e as multiples of w x h unless fixed
  };
  auto cam2 = MakeCamera({.type = 2, .cfw = 100, .revision = 2});
  const uint64_t n2 = uint64_t{cam2->SensorWidth()} * cam2->SensorHeight();
  EXPECT_EQ(cam2->CalNoiseFrameBytes(), n2);
  EXPECT_EQ(cam2->CalCoeffFrameElements(), n2);
  auto cam22 = MakeCamera({.type = 22, .cfw = 100});
  const uint64_t n22 = uint64_t{cam22->SensorWidth()} * cam22->SensorHeight();
  EXPECT_EQ(cam22->CalNoiseFrameBytes(), 2 * n22);
  auto raw22 = MakeCamera({.type = 22, .cfw = 100, .link = 4});
  EXPECT_EQ(raw22->CalNoiseFrameBytes() % 4096, 0u);
  EXPECT_GE(raw22->CalNoiseFrameBytes(), 2 * n22);
  auto cam11 = MakeCamera({.type = 11, .cfw = 100});
  EXPECT_EQ(cam11->CalNoiseFrameBytes(), 8128512u);
  EXPECT_EQ(cam11->CalCoeffFrameElements(), 4064256u);
  cam11->m_CameraFile.VendorOption = 1;
  EXPECT_EQ(cam11->CalNoiseFrameBytes(), 8073216u);
  // Fresh buffers: dark frames zero, gains 1024.
  auto ka = MakeCamera({.type = 9, .sub = 0, .cfw = 100});
  ASSERT_EQ(ka->AllocCalibrationBuffers(), 1);
  const uint64_t nk = uint64_t{ka->SensorWidth()} * ka->SensorHeight();
  EXPECT_EQ(reinterpret_cast<uint16_t*>(ka->m_apNoise[7])[nk - 1], 0);
  EXPECT_EQ(ka->m_apCoeff[3][nk - 1], 1024);
  EXPECT_EQ(ka->m_apCoeff[0][0], 1024);
  ka->FreeCameraBuffers();
}

// Dark frames of a small Ka camera: two points (long and short period), 32 frames each from
// frame 8 on; each slot gets the average and a later read subtracts it.
TEST_F(Calibrate, DarkFramesAveragedIntoTheirSlotsAndSubtractedByTheReader) {
  Make();
  const auto before = *cam->Active();
  const auto dark = Rows(kW, kH, 40, 10);
  Serve(dark);
  Progress prog;
  ASSERT_EQ(cam->CalibrateNoiseReduction(&Progress::Fn, &prog, 0), ZR_ERROR_NONE);
  // Announced and reported: 1 + 32 per point.
  EXPECT_EQ(prog.total, 65u);
  ASSERT_EQ(prog.steps.size(), 65u);
  for (uint32_t i = 0; i < prog.steps.size(); ++i) EXPECT_EQ(prog.steps[i], i + 1);
  EXPECT_EQ(Slot(cam->m_apNoise[0], kW * kH), dark);
  EXPECT_EQ(Slot(cam->m_apNoise[1], kW * kH), dark);
  // Reads start at frame 8 and step by one frame of 10-bit samples.
  const uint32_t fb = (10 * kW * kH + 7) / 8;
  ASSERT_EQ(TP(plugin, TpCountCalls)("PoReadImage"), 64u);
  EXPECT_EQ(ReadArgs(0)[0], 8 * fb);
  EXPECT_EQ(ReadArgs(31)[0], 39 * fb);
  EXPECT_EQ(TP(plugin, TpCountCalls)("PoStartGrab"), 2u);
  // The operator's settings are back, the acquisition flag is down.
  EXPECT_EQ(std::memcmp(cam->Active(), &before, sizeof before), 0);
  EXPECT_EQ(cam->m_bCalAcquire, 0u);

  // A frame read with dark subtraction loses exactly the calibrated frame.
  std::vector<uint16_t> lit(dark);
  for (auto& v : lit) v = uint16_t(v + 300);
  Serve(lit);
  cam->Active()->NoiseRed = 1;
  const auto out = ReadFrame(kW, kH);
  const auto bkg = cam->m_nBkgIndexUsed;
  ASSERT_LT(bkg, 2u);
  // The reader subtracts and stretches back to the 10-bit range, (v - k) x 1023 / (1023 - k), within
  // the few counts of its own rounding and dot repair.
  auto near = [](int a, int b) { return a - b <= 3 && b - a <= 3; };
  uint32_t wrong = 0;
  size_t firstWrong = 0;
  for (size_t i = 0; i < out.size(); ++i)
    if (!near(out[i], int(300u * 1023 / (1023 - dark[i]))) && !wrong++) firstWrong = i;
  EXPECT_EQ(wrong, 0u) << "at " << firstWrong << ": " << out[firstWrong] << " dark " << dark[firstWrong];
}

TEST_F(Calibrate, DarkFrameFailuresAreReportedAndLeaveTheSlots) {
  struct Case {
    const char* name;
    const char* po;
    int result;
    int queued;  // 0: every call fails; n: the nth call fails
    ZR_ERROR expect;
  } cases[] = {
      {"read times out at read 5", "PoReadImage", 3, 5, ZR_ERROR_TIMEOUT},
      {"read fails at read 40", "PoReadImage", 1, 40, ZR_ERROR_HARDWARE},
      {"recording start refused", "PoStartGrab", 0, 0, ZR_ERROR_HARDWARE},
  };
  for (const Case& c : cases) {
    Make();
    TP(plugin, TpReset)();
    Serve(Flat(100));
    if (c.queued) {
      for (int i = 1; i < c.queued; ++i) TP(plugin, TpQueueResult)(c.po, 0 == std::strcmp(c.po, "PoReadImage") ? 0 : 1);
      TP(plugin, TpQueueResult)(c.po, c.result);
    } else {
      TP(plugin, TpSetResult)(c.po, c.result);
    }
    const ZR_ERROR r = cam->CalibrateNoiseReduction(nullptr, nullptr, 0);
    EXPECT_EQ(r, c.expect) << c.name << " reads " << TP(plugin, TpCountCalls)("PoReadImage");
    EXPECT_EQ(cam->m_bCalAcquire, 0u) << c.name;
    // The slot of the failing point is untouched (still the zero frame of the fresh buffers).
    const int failingSlot = c.queued > 32 ? 1 : 0;
    EXPECT_EQ(Slot(cam->m_apNoise[failingSlot], kW * kH), Flat(0)) << c.name;
    TP(plugin, TpReset)();
  }
}

TEST_F(Calibrate, FrameLockTimeoutFailsWithBusy) {
  Make();
  Serve(Flat(100));
  cam->m_nFrameLockMs = 20;
  {
    FrameLockHolder other(*cam);
    EXPECT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 0), ZR_ERROR_BUSY);
  }
  EXPECT_EQ(Slot(cam->m_apNoise[0], kW * kH), Flat(0));
}

TEST_F(Calibrate, AbortStopsTheRunWith17AndRestoresTheSettings) {
  Make();
  const auto before = *cam->Active();
  Serve(Flat(160));
  Progress prog;
  prog.abortOn = cam.get();
  prog.abortAt = 11;  // during the first point's reads
  EXPECT_EQ(cam->CalibrateNoiseReduction(&Progress::Fn, &prog, 0), ZR_ERROR_ABORTED);
  EXPECT_EQ(prog.steps.back(), 11u);
  // 10 frames summed, divided by the full count of 32.
  EXPECT_EQ(Slot(cam->m_apNoise[0], kW * kH), Flat(160 * 10 / 32));
  EXPECT_EQ(Slot(cam->m_apNoise[1], kW * kH), Flat(0));
  EXPECT_EQ(std::memcmp(cam->Active(), &before, sizeof before), 0);
  // The next run clears the request again.
  EXPECT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 0), ZR_ERROR_NONE);
  EXPECT_EQ(Slot(cam->m_apNoise[1], kW * kH), Flat(160));
}

TEST_F(Calibrate, OperationDispatch) {
  Make();
  EXPECT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 9), ZR_ERROR_ARGUMENT);
  // A camera that holds its own calibration has no dark frames to acquire.
  Make({.type = 18, .sub = 0, .newDesign = 1, .cfw = 140});
  const uint32_t grabs = TP(plugin, TpCountCalls)("PoStartGrab");
  EXPECT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 0), ZR_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 200), ZR_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(TP(plugin, TpCountCalls)("PoStartGrab"), grabs);
}

// Coefficients from flat bright frames: a pixel half as sensitive gets twice the gain.
TEST_F(Calibrate, SensitivityGainsFromFlatFrames) {
  Make({.type = 9, .sub = 0, .cfw = 100});
  const auto before = *cam->Active();
  auto flat = Flat(800);
  flat[5] = 400;
  flat[6] = 9;    // below the valid range: unit gain
  flat[7] = 995;  // above it: unit gain
  Serve(flat);
  Progress prog;
  ASSERT_EQ(cam->PixelSensitivityCorrection(&Progress::Fn, &prog), ZR_ERROR_NONE);
  EXPECT_EQ(prog.total, 67u);
  for (int slot : {0, 1}) {
    const uint16_t* c = cam->m_apCoeff[slot];
    EXPECT_EQ(c[0], 1024) << slot;
    EXPECT_EQ(c[5], 2048) << slot;
    EXPECT_EQ(c[6], 1024) << slot;
    EXPECT_EQ(c[7], 1024) << slot;
  }
  EXPECT_EQ(std::memcmp(cam->Active(), &before, sizeof before), 0);
  // A failed recording leaves the gains as they were and is reported.
  std::fill(cam->m_apCoeff[0], cam->m_apCoeff[0] + kW * kH, uint16_t{777});
  std::fill(cam->m_apCoeff[1], cam->m_apCoeff[1] + kW * kH, uint16_t{777});
  TP(plugin, TpSetResult)("PoStartGrab", 0);
  EXPECT_EQ(cam->PixelSensitivityCorrection(nullptr, nullptr), ZR_ERROR_HARDWARE);
  EXPECT_EQ(cam->m_apCoeff[0][5], 777);
  EXPECT_EQ(cam->m_apCoeff[1][5], 777);
}

TEST_F(Calibrate, ComputeCoefficientsEdges) {
  Make({.type = 9, .sub = 0, .cfw = 100});
  // Monochrome: samples 10 and 990 are inside the range, a tiny average saturates, never wraps.
  // The level is 700: one sample above it is not more than 0.1 % of the frame.
  std::vector<uint16_t> avg(1000, 700), coeff(1000, 0);
  avg[0] = 10, avg[1] = 990, avg[2] = 11;
  EXPECT_EQ(cam->ComputeCoefficients(avg.data(), coeff.data(), 100, 10, 0), 1);
  EXPECT_EQ(coeff[3], 1024);
  EXPECT_EQ(coeff[1], 700u * 1024 / 990);
  EXPECT_EQ(coeff[2], 700u * 1024 / 11);
  EXPECT_EQ(coeff[0], 65535);  // 700 x 1024 / 10 saturates instead of wrapping
  // All samples in the lowest bin: no level, unit gains, result 0.
  std::fill(avg.begin(), avg.end(), 0);
  EXPECT_EQ(cam->ComputeCoefficients(avg.data(), coeff.data(), 100, 10, 0), 0);
  EXPECT_EQ(coeff[0], 1024);
  // Colour with pattern 1: the two green positions share the larger target.
  cam->m_nCfaPattern = 1;
  std::vector<uint16_t> c(8 * 8), out(8 * 8);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) c[y * 8 + x] = uint16_t(100 * (1 + (y % 2) * 2 + (x % 2)));  // 100, 200, 300, 400
  EXPECT_EQ(cam->ComputeCoefficients(c.data(), out.data(), 8, 8, 1), 1);
  EXPECT_EQ(out[0], 1024);                         // (0,0) keeps its own level
  EXPECT_EQ(out[1], 1024 * 300 / 200);             // (0,1) lifted to the (1,0) level
  EXPECT_EQ(out[8], 1024);                         // (1,0)
  EXPECT_EQ(out[9], 1024);                         // (1,1)
}

// The bright level of single grabs: per grab the highest level that 600 samples reach,
// counted down from the top; the largest over the grabs; grabs that fail are left out.
TEST_F(Calibrate, MaxLevelOfSingleGrabs) {
  Make();
  // 384 samples at 900 are too few; with the 640 at 700 the count passes 600 at 700.
  auto f = Flat(700);
  std::fill(f.begin(), f.begin() + 6 * kW, uint16_t{900});
  Serve(f);
  std::vector<uint8_t> buf(2 * kW * kH);
  EXPECT_EQ(cam->ComputeMaxValue(3, buf.data(), buf.size(), kW * kH, 10), 700);
  EXPECT_EQ(TP(plugin, TpCountCalls)("PoStartGrab"), 3u);
  // 640 samples at 900: that level.
  std::fill(f.begin(), f.begin() + 10 * kW, uint16_t{900});
  Serve(f);
  TP(plugin, TpQueueResult)("PoStartGrab", 0);  // the first grab fails and is left out
  EXPECT_EQ(cam->ComputeMaxValue(2, buf.data(), buf.size(), kW * kH, 10), 900);
  // No grab succeeds, or too few samples for the count: no level.
  TP(plugin, TpSetResult)("PoStartGrab", 0);
  EXPECT_EQ(cam->ComputeMaxValue(2, buf.data(), buf.size(), kW * kH, 10), 0);
  TP(plugin, TpClearResult)("PoStartGrab");
  EXPECT_EQ(cam->ComputeMaxValue(2, buf.data(), buf.size(), 599, 10), 0);
  EXPECT_EQ(cam->ComputeMaxValue(2, buf.data(), 100, kW * kH, 10), 0) << "buffer too small for the count";
}

// Multi-point coefficients from reference frames: level gain = target / response for the
// first frame of a level, target step / response step for the other two; the target is
// sample 0 (monochrome) or the sample of the pixel's colour-filter position.
TEST_F(Calibrate, MultiPointCoefficientsFromReferenceFrames) {
  for (uint32_t colour : {0u, 1u}) {
    SCOPED_TRACE(colour);
    Make({.type = 9, .sub = 1, .colour = colour, .cfw = 100});
    ASSERT_EQ(cam->AllocAndResetMultiPSCBuffers(1, 0, 0), 1);
    ASSERT_NE(cam->m_apMultiRef[2], nullptr);
    cam->m_nCfaPattern = 0;
    const uint64_t N = uint64_t{kW} * kH;
    // Responses 300, 450, 600 of pixel 9 (row 0, column 9); every other pixel answers its
    // level's targets exactly; pixel 10 does not move between the last two levels.
    const uint16_t targets[3][4] = {{600, 620, 640, 660}, {900, 930, 960, 990}, {1200, 1240, 1280, 1320}};
    for (int d = 0; d < 3; ++d) {
      uint16_t* r = cam->m_apMultiRef[d];
      std::fill(r, r + N, targets[d][0]);
      for (int i = 0; i < 4; ++i) r[i] = targets[d][i];
      r[9] = uint16_t(300 + 150 * d);
      r[10] = uint16_t(d == 2 ? 450 : 300 + 150 * d);
    }
    cam->BuildPSCCoefficients(1, int(kW), int(kH));
    const float* c0 = cam->m_apMultiCoeff[0];
    const float* c1 = cam->m_apMultiCoeff[1];
    const float* c2 = cam->m_apMultiCoeff[2];
    // Pixel 9: row 0, odd column -> sample 0 for colour too.
    EXPECT_FLOAT_EQ(c0[9], 600.0f / 300.0f);
    EXPECT_FLOAT_EQ(c1[9], 300.0f / 150.0f);
    EXPECT_FLOAT_EQ(c2[9], 300.0f / 150.0f);
    EXPECT_FLOAT_EQ(c2[10], 1.0f) << "no response step: unit gain";
    // Pixel 8: row 0, even column: sample 0 (monochrome) or sample 1 (colour) is its target.
    const float t0 = colour ? 620.0f : 600.0f;
    EXPECT_FLOAT_EQ(c0[8], t0 / 600.0f);
    // Pixel kW + 2: row 1, even column: sample 2 for colour.
    EXPECT_FLOAT_EQ(c0[kW + 2], (colour ? 640.0f : 600.0f) / 600.0f);
    EXPECT_FLOAT_EQ(c0[kW + 3], (colour ? 660.0f : 600.0f) / 600.0f);
  }
}

TEST_F(Calibrate, BackgroundGain) {
  Make();
  std::vector<uint16_t> f(10000, 100);
  for (int i = 0; i < 20; ++i) f[i] = 768;
  cam->ComputeBackgroundGain(f.data(), f.size());
  EXPECT_EQ(cam->m_nBkgGain, 4096u);
  std::fill(f.begin(), f.end(), 0);
  cam->ComputeBackgroundGain(f.data(), f.size());
  EXPECT_EQ(cam->m_nBkgGain, 1024u);
}

// Current-conditions background at the operator's region; the reader takes it only for frames
// of the same size.
TEST_F(Calibrate, CurrentBackgroundUsedOnlyWhenItsSizeMatches) {
  Make();
  _CAMERA_SETTINGS& s = *cam->Active();
  s.RoiWidth = 32, s.RoiHeight = 8;
  cam->CameraWriteSettings(&s);
  const auto before = s;
  const auto bkg = Rows(32, 8, 60, 12);
  Serve(bkg);
  Progress prog;
  ASSERT_EQ(cam->CalibrateNoiseReduction(&Progress::Fn, &prog, 3), ZR_ERROR_NONE);
  EXPECT_EQ(prog.total, 33u);
  EXPECT_EQ(prog.steps.size(), 33u);
  EXPECT_EQ(Slot(cam->m_apCurBkg[0], 32 * 8), bkg);
  EXPECT_EQ(cam->m_nCurBkgWidth, 32u);
  EXPECT_EQ(cam->m_nCurBkgRows, 8u);
  EXPECT_EQ(std::memcmp(cam->Active(), &before, sizeof before), 0);
  EXPECT_EQ(cam->m_bCalAcquire, 0u);
  // Reads at frames 8, 10, ..., 70 of the region's frame size.
  const uint32_t fb = (32 * 10 * 8 + 7) / 8;
  EXPECT_EQ(ReadArgs(0)[0], 8 * fb);
  EXPECT_EQ(ReadArgs(1)[0], 10 * fb);

  std::vector<uint16_t> lit(bkg);
  for (auto& v : lit) v = uint16_t(v + 50);
  Serve(lit);
  s.NoiseAuto = 1;
  auto out = ReadFrame(32, 8);
  auto near = [](int a, int b) { return a - b <= 3 && b - a <= 3; };
  uint32_t wrong = 0;
  for (size_t i = 0; i < out.size(); ++i) wrong += !near(out[i], int(50u * 1023 / (1023 - bkg[i])));
  EXPECT_EQ(wrong, 0u) << out[0] << " " << out[1];
  // Another region size: the background is not applied.
  s.RoiHeight = 4;
  Serve(std::vector<uint16_t>(lit.begin(), lit.begin() + 32 * 4));
  out = ReadFrame(32, 4);
  wrong = 0;
  size_t firstWrong = 0;
  for (size_t i = 0; i < out.size(); ++i)
    if (!near(out[i], lit[i]) && !wrong++) firstWrong = i;
  EXPECT_EQ(wrong, 0u) << "at " << firstWrong << ": " << out[firstWrong] << " lit " << lit[firstWrong];
  EXPECT_EQ(wrong, 0u) << out[0] << " " << out[1] << " lit " << lit[0] << " " << lit[1];
}

TEST_F(Calibrate, CurrentBackgroundAbortAndFailureKeepThePreviousFrame) {
  Make();
  cam->Active()->RoiWidth = 32, cam->Active()->RoiHeight = 8;
  Serve(Flat(90, 32 * 8));
  Progress prog;
  prog.abortOn = cam.get();
  prog.abortAt = 5;
  EXPECT_EQ(cam->CalibrateNoiseReduction(&Progress::Fn, &prog, 3), ZR_ERROR_ABORTED);
  EXPECT_EQ(Slot(cam->m_apCurBkg[0], 32 * 8), Flat(0, 32 * 8));
  EXPECT_EQ(cam->m_nCurBkgWidth, 0u);
  TP(plugin, TpQueueResult)("PoReadImage", 1);
  EXPECT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 3), ZR_ERROR_HARDWARE);
  EXPECT_EQ(Slot(cam->m_apCurBkg[0], 32 * 8), Flat(0, 32 * 8));
  EXPECT_EQ(cam->m_bCalAcquire, 0u);
}

// A calibration point whose settings the camera refuses is not acquired: the run reports the
// refusal, the slot keeps what it held and nothing is saved (the frames would be of another
// point's period, exposure or gain).
TEST_F(Calibrate, RefusedSettingsWriteFailsThePointAndSavesNothing) {
  struct Case {
    const char* name;
    std::function<ZR_ERROR(CKvnCamera&)> run;
    std::function<bool(CKvnCamera&)> untouched;
    bool curFile;  // the run saves to the current-conditions file, else the calibration file
  } cases[] = {
      {"dark frames, saved set",
       [](CKvnCamera& c) { return c.CalibrateNoiseReduction(nullptr, nullptr, 200); },
       [](CKvnCamera& c) { return Slot(c.m_apNoise[0], kW * kH) == Flat(0); }, false},
      {"sensitivity gains",
       [](CKvnCamera& c) { return c.PixelSensitivityCorrection(nullptr, nullptr); },
       [](CKvnCamera& c) { return std::vector<uint16_t>(c.m_apCoeff[0], c.m_apCoeff[0] + kW * kH) == Flat(1024); },
       false},
      {"current background",
       [](CKvnCamera& c) { return c.CalibrateNoiseReduction(nullptr, nullptr, 3); },
       [](CKvnCamera& c) { return Slot(c.m_apCurBkg[0], 32 * 8) == Flat(0, 32 * 8) && c.m_nCurBkgWidth == 0; },
       true},
      {"current sensitivity",
       [](CKvnCamera& c) { return c.CalibrateNoiseReduction(nullptr, nullptr, 4); },
       [](CKvnCamera& c) {
         return std::vector<uint16_t>(c.m_pCurPSC, c.m_pCurPSC + 32 * 8) == Flat(1024, 32 * 8) &&
                c.m_nCurBkgWidth == 0;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    if (c.curFile) {
      cam->Active()->RoiWidth = 32, cam->Active()->RoiHeight = 8;
      cam->CameraWriteSettings(cam->Active());  // the block as a settings write leaves it
    }
    const auto before = *cam->Active();
    Serve(c.curFile ? Flat(600, 32 * 8) : Flat(600));
    TP(plugin, TpQueueResult)("PoWriteData", 0);  // the run's first settings write is refused
    EXPECT_EQ(c.run(*cam), ZR_ERROR_HARDWARE);
    EXPECT_TRUE(c.untouched(*cam));
    EXPECT_EQ(CamCfgFileExist(kSerial), 0);
    EXPECT_EQ(CamCurFileExist(kSerial), 0);
    EXPECT_EQ(std::memcmp(cam->Active(), &before, sizeof before), 0) << "settings restored";
    EXPECT_EQ(cam->m_bCalAcquire, 0u);
  }
}

TEST_F(Calibrate, CurrentSensitivityAndReset) {
  Make();
  cam->Active()->RoiWidth = 32, cam->Active()->RoiHeight = 8;
  auto flat = Flat(600, 32 * 8);
  flat[3] = 300;
  Serve(flat);
  ASSERT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 4), ZR_ERROR_NONE);
  EXPECT_EQ(cam->m_pCurPSC[0], 1024);
  EXPECT_EQ(cam->m_pCurPSC[3], 2048);
  EXPECT_EQ(cam->m_nCurBkgWidth, 32u);
  EXPECT_EQ(cam->m_nCurBkgRows, 8u);
  cam->m_apCurBkg[0][0] = 7;
  EXPECT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 5), ZR_ERROR_NONE);
  EXPECT_EQ(cam->m_pCurPSC[3], 1024);
  EXPECT_EQ(cam->m_apCurBkg[0][0], 0);
  // A camera-held calibration below firmware 130 refuses both acquisitions before anything.
  Make({.type = 18, .sub = 0, .newDesign = 1, .cfw = 120});
  const uint32_t grabs = TP(plugin, TpCountCalls)("PoStartGrab");
  EXPECT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 3), ZR_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 4), ZR_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(TP(plugin, TpCountCalls)("PoStartGrab"), grabs);
}

// ---------------------------------------------------------------------------
// Results kept across opens
// ---------------------------------------------------------------------------

// Dark frames saved by opcode 200 are in the buffers of the next open of the same camera, and
// its first frame read is corrected with them.
TEST_F(Calibrate, SavedDarkFramesCorrectTheNextOpensFirstFrame) {
  Make();
  const auto dark = Rows(kW, kH, 40, 10);
  Serve(dark);
  ASSERT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 200), ZR_ERROR_NONE);
  ASSERT_EQ(CamCfgFileExist(kSerial), 1);
  Make();  // the next open
  EXPECT_EQ(Slot(cam->m_apNoise[0], kW * kH), dark);
  EXPECT_EQ(Slot(cam->m_apNoise[1], kW * kH), dark);
  EXPECT_EQ(cam->m_pDarkInUse, cam->m_apNoise[0]);
  std::vector<uint16_t> lit(dark);
  for (auto& v : lit) v = uint16_t(v + 300);
  Serve(lit);
  cam->Active()->NoiseRed = 1;
  const auto out = ReadFrame(kW, kH);
  uint32_t wrong = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const int want = int(300u * 1023 / (1023 - dark[i]));
    wrong += out[i] - want > 3 || want - out[i] > 3;
  }
  EXPECT_EQ(wrong, 0u) << out[0];
  // Opcode 0 acquires without saving: the file keeps the saved set.
  Serve(Flat(7));
  ASSERT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 0), ZR_ERROR_NONE);
  Make();
  EXPECT_EQ(Slot(cam->m_apNoise[0], kW * kH), dark);
}

// Gains of opcode 201 and the current-conditions frames of opcodes 3 and 4 come back at the
// next open; opcode 5 forgets the current-conditions file.
TEST_F(Calibrate, SensitivityAndCurrentConditionsComeBackAtTheNextOpen) {
  Make({.type = 9, .sub = 0, .cfw = 100});
  auto flat = Flat(800);
  flat[5] = 400;
  Serve(flat);
  ASSERT_EQ(cam->PixelSensitivityCorrection(nullptr, nullptr), ZR_ERROR_NONE);
  cam->Active()->RoiWidth = 32, cam->Active()->RoiHeight = 8;
  const auto bkg = Rows(32, 8, 60, 12);
  Serve(bkg);
  ASSERT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 3), ZR_ERROR_NONE);
  auto cur = Flat(600, 32 * 8);
  cur[3] = 300;
  Serve(cur);
  ASSERT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 4), ZR_ERROR_NONE);
  EXPECT_EQ(CamCurFileExist(kSerial), 1);
  const std::vector<uint16_t> curPsc(cam->m_pCurPSC, cam->m_pCurPSC + 32 * 8);

  Make({.type = 9, .sub = 0, .cfw = 100});
  EXPECT_EQ(cam->m_apCoeff[0][5], 2048);
  EXPECT_EQ(cam->m_apCoeff[1][5], 2048);
  EXPECT_EQ(cam->m_apCoeff[0][0], 1024);
  EXPECT_EQ(cam->m_nCurBkgWidth, 32u);
  EXPECT_EQ(cam->m_nCurBkgRows, 8u);
  EXPECT_EQ(Slot(cam->m_apCurBkg[0], 32 * 8), bkg);
  EXPECT_EQ(std::vector<uint16_t>(cam->m_pCurPSC, cam->m_pCurPSC + 32 * 8), curPsc);
  EXPECT_GT(cam->m_pCurPSC[3], cam->m_pCurPSC[4]) << "the darker pixel has the larger gain";
  // Reset deletes the file: the open after it starts from the presets.
  ASSERT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 5), ZR_ERROR_NONE);
  EXPECT_EQ(CamCurFileExist(kSerial), 0);
  Make({.type = 9, .sub = 0, .cfw = 100});
  EXPECT_EQ(cam->m_nCurBkgWidth, 0u);
  EXPECT_EQ(cam->m_pCurPSC[3], 1024);
  EXPECT_EQ(cam->m_apCoeff[0][5], 2048) << "the factory set stays";
}

// A file without the noise section keeps the dark-frame presets and still gives its gains; a
// damaged or truncated file is refused without reading past it.
TEST_F(Calibrate, MissingOrDamagedSectionsKeepThePresets) {
  std::vector<uint16_t> gains(kW * kH, 1500);
  uint16_t* gp[2] = {gains.data(), gains.data()};
  ASSERT_EQ(WriteCamCfgFile(kSerial, 9, 0, DIR_COEFF, gp, 2, 2 * kW * kH, 16, nullptr), 1);
  Make({.type = 9, .sub = 0, .cfw = 100});
  EXPECT_EQ(Slot(cam->m_apNoise[0], kW * kH), Flat(0));
  EXPECT_EQ(cam->m_apCoeff[1][kW * kH - 1], 1500);
  EXPECT_EQ(cam->m_apCoeff[2][0], 1024) << "the Plus set is not in the file";
  EXPECT_EQ(cam->m_bMultiPSC, 0u);

  char path[kCalPathBytes];
  CreateFileName(kSerial, path, sizeof path, 1);
  auto write = [&](const std::vector<uint8_t>& d) {
    FILE* f = fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(d.data(), 1, d.size(), f);
    fclose(f);
  };
  std::vector<uint8_t> zeroItems(48, 0);
  std::memcpy(zeroItems.data(), "KVN-CCF", 7);
  zeroItems[8] = 9;
  zeroItems[16] = DIR_NOISE;
  for (int i = 0; i < 4; ++i) zeroItems[24 + i] = 0xFF;  // 4294967295 items of 0 bytes
  // A noise section announcing more data than the file holds.
  std::vector<uint8_t> cut(16 + 32 + 100, 0);
  std::memcpy(cut.data(), "KVN-CCF", 7);
  cut[8] = 9;
  cut[16] = DIR_NOISE;
  const uint32_t F = 2 * kW * kH;
  std::memcpy(&cut[16 + 4], &F, 4);
  cut[16 + 8] = 1;
  std::memcpy(&cut[16 + 12], &F, 4);
  std::fill(cut.begin() + 48, cut.end(), 0x33);
  for (const auto* d : {&zeroItems, &cut}) {
    write(*d);
    Make({.type = 9, .sub = 0, .cfw = 100});
    EXPECT_EQ(Slot(cam->m_apNoise[0], kW * kH), Flat(0));
    EXPECT_EQ(Slot(cam->m_apNoise[7], kW * kH), Flat(0));
  }
}

// A results file that cannot be written is reported; the acquired frames stay in memory.
TEST_F(Calibrate, SavingThatFailsIsReported) {
  Make({.type = 9, .sub = 0, .cfw = 100});
  {
    // A plain file where the Documents folder should be: no calibration file can be made.
    (void)!system(("rm -rf '" + home.Docs() + "'").c_str());
    FILE* f = fopen(home.Docs().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  Serve(Flat(50));
  EXPECT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 200), ZR_ERROR_PORT);
  EXPECT_EQ(Slot(cam->m_apNoise[0], kW * kH), Flat(50));
  Serve(Flat(800));
  EXPECT_EQ(cam->PixelSensitivityCorrection(nullptr, nullptr), ZR_ERROR_PORT);
  cam->Active()->RoiWidth = 32, cam->Active()->RoiHeight = 8;
  Serve(Flat(60, 32 * 8));
  EXPECT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 3), ZR_ERROR_PORT);
  Serve(Flat(600, 32 * 8));
  EXPECT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 4), ZR_ERROR_PORT);
  EXPECT_EQ(cam->m_nCurBkgWidth, 32u);
}

// Frames a host tool pushes: stored in their slot, saved with the set on request, refused
// beyond the slots or the frame's size.
TEST_F(Calibrate, HostPushedBuffers) {
  Make({.type = 9, .sub = 0, .cfw = 100});
  std::vector<uint16_t> f(kW * kH, 123);
  EXPECT_EQ(cam->LoadCalibrationBuffer(0, 3, 2 * kW * kH, 0, 0, f.data()), ZR_ERROR_NONE);
  EXPECT_EQ(Slot(cam->m_apNoise[3], kW * kH), f);
  EXPECT_EQ(CamCfgFileExist(kSerial), 0);
  EXPECT_EQ(cam->LoadCalibrationBuffer(0, 8, 2 * kW * kH, 0, 0, f.data()), ZR_ERROR_ARGUMENT) << "no slot 8";
  EXPECT_EQ(cam->LoadCalibrationBuffer(0, 0, 2 * kW * kH + 2, 0, 0, f.data()), ZR_ERROR_ARGUMENT) << "too long";
  EXPECT_EQ(cam->LoadCalibrationBuffer(0, 0, kW * kH + 2, 0, 1, f.data()), ZR_ERROR_ARGUMENT) << "Plus frames are half";
  EXPECT_EQ(cam->LoadCalibrationBuffer(1, 0, 16, 1, 0, f.data()), ZR_ERROR_NONE) << "kind 1 is ignored";
  EXPECT_EQ(cam->LoadCalibrationBuffer(0, 3, 2 * kW * kH, 1, 0, f.data()), ZR_ERROR_NONE);
  ASSERT_EQ(CamCfgFileExist(kSerial), 1);
  Make({.type = 9, .sub = 0, .cfw = 100});
  EXPECT_EQ(Slot(cam->m_apNoise[3], kW * kH), f);
  EXPECT_EQ(Slot(cam->m_apNoise[2], kW * kH), Flat(0));
  // Multi-point frames need a model with levels (type 9 of sub-model 1 has one).
  EXPECT_EQ(cam->LoadCalibrationBuffer(3, 0, 4 * kW * kH, 0, 0, f.data()), ZR_ERROR_ARGUMENT);
  Make({.type = 9, .sub = 1, .cfw = 100});
  std::vector<float> c(kW * kH, 1.5f);
  std::vector<uint16_t> ref(kW * kH, 500);
  EXPECT_EQ(cam->LoadCalibrationBuffer(2, 0, 2 * kW * kH, 1, 0, ref.data()), ZR_ERROR_NONE);
  EXPECT_EQ(cam->LoadCalibrationBuffer(3, 1, 4 * kW * kH, 1, 0, c.data()), ZR_ERROR_NONE);
  EXPECT_EQ(cam->m_bMultiPSC, 1u);
  Make({.type = 9, .sub = 1, .cfw = 100});
  EXPECT_EQ(cam->m_bMultiPSC, 1u);
  ASSERT_NE(cam->m_apMultiCoeff[1], nullptr);
  EXPECT_EQ(cam->m_apMultiCoeff[1][kW * kH - 1], 1.5f);
  EXPECT_EQ(cam->m_apMultiCoeff[0][0], 1.0f);
  EXPECT_EQ(cam->m_apMultiRef[0][7], 500);
}

// Multi-point gains reach the frames once their tables are loaded: pushed by a host tool, read
// from the calibration file at open and by opcode 1, or served with a recording. A new
// dark-frame run drops them until they are loaded again.
TEST_F(Calibrate, LoadedMultiPointTablesAreAppliedToFrames) {
  const CamRecipe r{.type = 27, .sub = 0, .cfw = 100};
  constexpr uint32_t N = kW * kH;
  // Breakpoints 300 and 700 (their first samples are the levels), slopes 2, 0.5 and 0.25.
  const std::vector<uint16_t> t1(N, 300), t2(N, 700);
  const std::vector<float> slope[3] = {std::vector<float>(N, 2.0f), std::vector<float>(N, 0.5f),
                                       std::vector<float>(N, 0.25f)};
  // Flat frames at 100, 500 and 900, one on each part of the curve, and what the curve makes of
  // them: 100 x 2; (500 - 300) / 2 + 300; (900 - 700) / 4 + 700.
  const uint16_t levels[3] = {100, 500, 900}, curvedLevels[3] = {200, 400, 750};
  auto reads = [&] {
    std::vector<std::vector<uint16_t>> out;
    for (uint16_t v : levels) {
      cam->Active()->NoiseRed = 1, cam->Active()->NoiseSens = 1;
      Serve(Flat(v));
      out.push_back(ReadFrame(kW, kH));
    }
    return out;
  };
  const std::vector<std::vector<uint16_t>> plain = {Flat(levels[0]), Flat(levels[1]), Flat(levels[2])};
  const std::vector<std::vector<uint16_t>> curved = {Flat(curvedLevels[0]), Flat(curvedLevels[1]),
                                                     Flat(curvedLevels[2])};
  Make(r);
  EXPECT_EQ(reads(), plain) << "no multi-point data: unit gains";
  EXPECT_EQ(cam->m_CameraFile.NoiseCalLoaded, 0u);

  // Pushed by a host tool (and saved): the same curve for both period classes (levels 0, 1).
  for (uint32_t m = 0; m < 2; ++m) {
    ASSERT_EQ(cam->LoadCalibrationBuffer(2, 2 * m, 2 * N, 1, 0, const_cast<uint16_t*>(t1.data())), ZR_ERROR_NONE);
    ASSERT_EQ(cam->LoadCalibrationBuffer(2, 2 * m + 1, 2 * N, 1, 0, const_cast<uint16_t*>(t2.data())),
              ZR_ERROR_NONE);
    for (uint32_t j = 0; j < 3; ++j)
      ASSERT_EQ(cam->LoadCalibrationBuffer(3, 3 * m + j, 4 * N, 1, 0, const_cast<float*>(slope[j].data())),
                ZR_ERROR_NONE);
  }
  EXPECT_EQ(cam->m_CameraFile.NoiseCalLoaded, 1u);
  EXPECT_EQ(reads(), curved) << "pushed tables";

  // From the file at the next open.
  Make(r);
  EXPECT_EQ(cam->m_CameraFile.NoiseCalLoaded, 1u);
  EXPECT_EQ(reads(), curved) << "tables of the calibration file";

  // New dark frames: the loaded tables are dropped, opcode 1 loads them again (and the file's
  // dark frames, none here).
  ServeAll(Flat(40));
  ASSERT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 0), ZR_ERROR_NONE);
  EXPECT_EQ(cam->m_CameraFile.NoiseCalLoaded, 0u);
  EXPECT_EQ(cam->m_bMultiPSC, 0u);
  ASSERT_EQ(cam->LoadCalibrationFile(), ZR_ERROR_NONE);
  EXPECT_EQ(cam->m_CameraFile.NoiseCalLoaded, 1u);
  EXPECT_EQ(reads(), curved) << "tables reloaded by opcode 1";
  char path[kCalPathBytes];
  CreateFileName(kSerial, path, sizeof path, 1);
  std::remove(path);

  // A recording of a model with levels serves one set with its dark frame.
  Make({.type = 27, .sub = 0, .cfw = 100, .link = 4});
  EXPECT_EQ(cam->m_CameraFile.NoiseCalLoaded, 1u);
  EXPECT_EQ(cam->m_bMultiPSC, 1u);
}

// Switching Plus rebuilds the multi-point tables for the new mode only where a multi-point set is
// in use: a camera that holds its calibration, or one without multi-point data, gets none.
TEST_F(Calibrate, SwitchingPlusRebuildsOnlyMultiPointTablesInUse) {
  auto switchPlus = [&](uint32_t on) {
    _ZR_SETTINGS s;
    std::memcpy(&s, cam->Active(), sizeof s);
    ASSERT_EQ(cam->SetParameter(&s, ZR_PARAM_PLUS, on), ZR_ERROR_NONE);
    ASSERT_EQ(cam->m_bPlusChanged, 1u);
    cam->RefreshSettings(&s);
    EXPECT_EQ(cam->Active()->Plus, on);
  };
  auto tables = [&] {
    return Count(reinterpret_cast<void* const*>(cam->m_apMultiCoeff), 30) +
           Count(reinterpret_cast<void* const*>(cam->m_apMultiRef), 30);
  };
  for (const CamRecipe& r : {CamRecipe{.type = 28, .newDesign = 1, .cfw = 150, .plus = 1},
                             CamRecipe{.type = 27, .sub = 0, .newDesign = 1, .cfw = 150, .plus = 1},
                             CamRecipe{.type = 9, .sub = 1, .cfw = 100, .plus = 1}}) {
    SCOPED_TRACE(r.type);
    Make(r);
    ASSERT_EQ(tables(), 0u);
    switchPlus(1);
    EXPECT_EQ(tables(), 0u) << "no multi-point set in use: nothing allocated";
    switchPlus(0);
    EXPECT_EQ(tables(), 0u);
  }
  // With a set in use the tables of the new mode are loaded: the file holds none for Plus,
  // so the switch leaves unit slopes; switching back reloads the normal set.
  Make({.type = 9, .sub = 1, .cfw = 100, .plus = 1});
  std::vector<float> c(kW * kH, 1.5f);
  ASSERT_EQ(cam->LoadCalibrationBuffer(3, 0, 4 * kW * kH, 1, 0, c.data()), ZR_ERROR_NONE);
  std::vector<uint16_t> ref(kW * kH, 500);
  ASSERT_EQ(cam->LoadCalibrationBuffer(2, 0, 2 * kW * kH, 1, 0, ref.data()), ZR_ERROR_NONE);
  switchPlus(1);
  ASSERT_NE(cam->m_apMultiCoeff[0], nullptr);
  EXPECT_EQ(cam->m_apMultiCoeff[0][0], 1.0f);
  switchPlus(0);
  EXPECT_EQ(cam->m_apMultiCoeff[0][0], 1.5f);
  char path[kCalPathBytes];
  CreateFileName(kSerial, path, sizeof path, 1);
  std::remove(path);
}

// ---------------------------------------------------------------------------
// Dark-frame procedures over the families
// ---------------------------------------------------------------------------

// What each family acquires (points, recordings, frames read, the first point's timing) and
// what opcode 200 stores (the noise section of the model's frame count).
TEST_F(Calibrate, DarkFrameProceduresOfTheFamilies) {
  const DarkCase cases[] = {
      {"type 1, revision 1: one point", {.type = 1, .cfw = 100, .revision = 1}, 1, 0, 16, 10000, 200, 1},
      {"type 1, revision 2: four gains, two periods", {.type = 1, .cfw = 100, .revision = 2}, 8, 0, 128, 10000, 200, 8},
      {"type 2: single runs, long and short, double", {.type = 2, .cfw = 100, .revision = 2}, 24, 0, 8 * 16 + 16 * 16, 2000, 190, 24},
      {"type 3 with gigabit: pixel gain 0 only", {.type = 3, .cfw = 100, .giga = 1}, 16, 0, 256, 40000, 100, 16},
      {"type 18 old design: single and double", {.type = 18, .sub = 0, .cfw = 100}, 16, 16, 512, 2000, 900, 16},
      {"type 19 old design: five periods", {.type = 19, .sub = 0, .cfw = 100}, 5, 5, 160, 1333, 5, 5},
      {"type 20 old design: three gains", {.type = 20, .sub = 0, .cfw = 100}, 6, 6, 192, 5000, 0, 6},
      {"type 6: priming grab, single and double", {.type = 6, .cfw = 100}, 17, 0, 256, 40000, 100, 16},
      {"type 11 with the vendor word: clock speeds", {.type = 11, .cfw = 120, .option = 1}, 6, 6, 192, 5000, 250, 6},
      {"type 12 (text protocol): nothing to acquire", {.type = 12, .cfw = 100}, 0, 0, 0, 0, 0, 1},
      // 600 ms after each of the 16 reads of every point.
      {"type 4: four gains, two periods, slow reads", {.type = 4, .cfw = 100}, 8, 0, 128, 5000, 500, 8, 128},
      // 600 ms after each recording, 100 ms after each read.
      {"type 8: three pixel gains, four gains", {.type = 8, .cfw = 100}, 12, 0, 192, 10000, 50, 12, 12},
      {"type 10 old design: five periods, 8-bit samples times four", {.type = 10, .cfw = 100}, 5, 5, 160, 1000, 5, 5},
      {"type 22 old design: five periods", {.type = 22, .cfw = 100}, 5, 5, 160, 1000, 5, 5},
      {"type 24 old design: five periods", {.type = 24, .cfw = 100}, 5, 5, 160, 1000, 5, 5},
      {"type 5: three pixel gains, four gains, single and double", {.type = 5, .cfw = 100}, 48, 0, 768, 40000, 100, 48},
      {"type 18 new design, host calibration: pair",
       {.type = 18, .sub = 0, .newDesign = 1, .cfw = 140, .calMode = 1}, 2, 2, 64, 2000, 900, 2},
      {"type 20 new design: pair of the clock class",
       {.type = 20, .newDesign = 1, .cfw = 140, .calMode = 1}, 2, 2, 64, 5000, 1000, 6},
      {"type 26: one point", {.type = 26, .newDesign = 1, .cfw = 140, .calMode = 1}, 1, 1, 32, 5000, 1000, 1},
      {"type 27 new design: pair",
       {.type = 27, .sub = 0, .newDesign = 1, .cfw = 140, .calMode = 1}, 2, 2, 64, 2000, 900, 10},
      {"type 28: ten periods and exposures",
       {.type = 28, .newDesign = 1, .cfw = 140, .calMode = 1}, 10, 10, 320, 2000, 1000, 10},
      {"type 29 new design: pair of the clock class",
       {.type = 29, .newDesign = 1, .cfw = 140, .calMode = 1}, 2, 2, 64, 5000, 1000, 6},
      {"type 30: one point", {.type = 30, .newDesign = 1, .cfw = 140, .calMode = 1}, 1, 1, 32, 2000, 900, 1},
      {"type 31: one point", {.type = 31, .newDesign = 1, .cfw = 140, .calMode = 1}, 1, 1, 32, 5000, 1000, 1},
      {"type 32: ten periods and exposures",
       {.type = 32, .newDesign = 1, .cfw = 140, .calMode = 1}, 10, 10, 320, 2000, 1000, 10},
  };
  for (const DarkCase& c : cases) RunDarkCase(c);
}

// Type 10 of the older design reads its dark frames as 8-bit samples and keeps them as 16-bit
// samples times four: a flat frame of 40 gives 160 in every sample of every slot acquired.
TEST_F(Calibrate, OldDesignType10DarkFramesAreEightBitSamplesTimesFour) {
  Make({.type = 10, .cfw = 100});
  Serve(Flat(40), 8);
  Progress prog;
  ASSERT_EQ(cam->CalibrateNoiseReduction(&Progress::Fn, &prog, 0), ZR_ERROR_NONE);
  const uint32_t points = (uint32_t(prog.steps.size()) - 1) / 32;
  ASSERT_GE(points, 1u);
  for (uint32_t i = 0; i < points; ++i) EXPECT_EQ(Slot(cam->m_apNoise[i], kW * kH), Flat(160)) << "slot " << i;
}

// Type 21 keeps one dark frame per region entry, each at the region's real size; its set is
// large, so it has a test of its own. On a 288 x 256 sensor the smallest region (256 x 256,
// read 32 columns wider) fits: its three entries 30-32 are acquired, the larger regions are
// left out; the whole set of 99 frames is saved and read back.
TEST_F(Calibrate, DarkFramesOfType21PerRegion) {
  RunDarkCase({"type 21 old design: region entries 30-32", {.type = 21, .cfw = 100}, 3, 3, 48, 100, 5, 99, 0, 6,
               288, 256});
}

// What each family's sensitivity procedure acquires (points, averaging, reports) and what it
// stores (the coefficient section of the model's frame count; nothing for a type without frames).
TEST_F(Calibrate, SensitivityProceduresOfTheFamilies) {
  struct Case {
    const char* name;
    CamRecipe r;
    uint32_t points, announced, reported;
    int stored;  // items of the saved coefficient section, -1 none
    int gainSlot = 0;          // a slot the run computes (-1 none): its dim pixel gets the larger gain
    unsigned bits = 10;        // sample depth of the scripted frame
    uint32_t sensorW = kW, sensorH = kH, roiW = kW, roiH = kH;
  } cases[] = {
      // The type-1 readers unpack a packed layout of their own that the scripted frame does not
      // carry: counts and the saved set only.
      {"type 1, revision 2: two points of 16", {.type = 1, .cfw = 100, .revision = 2}, 2, 35, 35, 8, -1},
      {"type 2: single grabs, two sequences", {.type = 2, .cfw = 100, .revision = 2}, 3, 51, 51, 3, 0, 8},
      {"type 3: single grabs and a sequence", {.type = 3, .cfw = 100}, 2, 35, 35, 2, 0, 8},
      {"type 4: two sequences of 32", {.type = 4, .cfw = 100}, 2, 64, 67, 2, 0, 8},
      {"type 8: one sequence of 64", {.type = 8, .cfw = 100}, 1, 64, 67, 4, 0, 8},
      {"type 9 Ka: pair", {.type = 9, .sub = 0, .cfw = 100}, 2, 67, 67, 2},
      {"type 18 old design: pair", {.type = 18, .sub = 0, .cfw = 100}, 2, 67, 67, 2},
      {"type 18 new design, host calibration", {.type = 18, .sub = 0, .newDesign = 1, .cfw = 140, .calMode = 1}, 2, 67, 67, 2},
      {"type 22: nothing acquired, no frames", {.type = 22, .cfw = 100}, 0, 67, 3, -1, -1},
      // The operator's region (256 x 256, read 288 wide): three slots from two exposures each,
      // not saved (the region's frames have no place in the file).
      {"type 21: the region's three slots", {.type = 21, .cfw = 100}, 3, 99, 99, -1, 30, 12, 544, 512, 256, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TP(plugin, TpReset)();
    Make(c.r, c.sensorW, c.sensorH);
    cam->Active()->RoiWidth = c.roiW, cam->Active()->RoiHeight = c.roiH;
    cam->CameraWriteSettings(cam->Active());
    // A bright field whose upper half lies at half the level.
    const uint32_t fw = c.roiW == kW ? kW : c.roiW + 32, fh = c.roiH;
    auto flat = Flat(uint16_t(c.bits == 8 ? 200 : c.bits == 12 ? 3200 : 800), uint64_t{fw} * fh);
    for (uint64_t i = 0; i < uint64_t{fw} * fh / 2; ++i) flat[i] /= 2;
    ServeAll(flat, c.bits, fw, fh);
    const auto before = *cam->Active();
    Notes notes;
    cam->SetNotificationCallbackEx(&Notes::Fn, &notes);
    Progress prog;
    ASSERT_EQ(cam->PixelSensitivityCorrection(&Progress::Fn, &prog), ZR_ERROR_NONE);
    EXPECT_EQ(notes.calls.size(), c.points);
    for (const auto& n : notes.calls) EXPECT_EQ(n[4] & 0xFF, 1u) << "sensitivity operation";
    EXPECT_EQ(prog.total, c.announced);
    EXPECT_EQ(prog.steps.size(), c.reported);
    _CCF_DIR dirs[4];
    const int n = GetCamCfgFileDirs(kSerial, dirs, 4);
    if (c.stored < 0) {
      EXPECT_EQ(n, 0);
    } else {
      ASSERT_GE(n, 1);
      EXPECT_EQ(dirs[0].Id, uint32_t(DIR_COEFF));
      EXPECT_EQ(dirs[0].Count, uint32_t(c.stored));
    }
    EXPECT_EQ(std::memcmp(cam->Active(), &before, sizeof before), 0) << "settings restored";
    EXPECT_EQ(cam->m_bGrabBusy, 0u);
    if (c.gainSlot >= 0) {
      ASSERT_NE(cam->m_apCoeff[c.gainSlot], nullptr);
      const uint16_t* g = cam->m_apCoeff[c.gainSlot];
      EXPECT_GT(g[uint64_t{fw} + 1], g[uint64_t{fw} * (fh - 2) + 1]) << "the dim half is lifted";
    }
    // The next open has the saved gains; a set that was not saved is not there.
    const uint64_t E = cam->CalCoeffFrameElements();
    std::vector<std::vector<uint16_t>> kept;
    for (int i = 0; i < c.stored; ++i) kept.emplace_back(cam->m_apCoeff[i], cam->m_apCoeff[i] + E);
    Make(c.r, c.sensorW, c.sensorH);
    for (int i = 0; i < c.stored; ++i)
      EXPECT_EQ(std::vector<uint16_t>(cam->m_apCoeff[i], cam->m_apCoeff[i] + E), kept[size_t(i)]) << "slot " << i;
    if (c.stored < 0 && c.gainSlot >= 0 && cam->m_apCoeff[c.gainSlot]) {
      EXPECT_EQ(cam->m_apCoeff[c.gainSlot][uint64_t{fw} + 1], 1024) << "not saved, so not back";
    }
    char path[kCalPathBytes];
    CreateFileName(kSerial, path, sizeof path, 1);
    std::remove(path);
  }
}

// A run whose points all fall on slots the model does not keep (type 1 of revision 1 keeps the
// gains of gain 0 only) acquires nothing: it fails and the calibration file stays as it was.
TEST_F(Calibrate, SensitivityRunThatAcquiresNothingFailsAndSavesNothing) {
  const CamRecipe r{.type = 1, .cfw = 100, .revision = 1};
  Make(r);
  ServeAll(Flat(800));
  ASSERT_EQ(cam->PixelSensitivityCorrection(nullptr, nullptr), ZR_ERROR_NONE) << "gain 0: slot 0";
  char path[kCalPathBytes];
  CreateFileName(kSerial, path, sizeof path, 1);
  auto fileBytes = [&] {
    std::vector<char> b;
    if (FILE* f = fopen(path, "rb")) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) b.insert(b.end(), buf, buf + n);
      fclose(f);
    }
    return b;
  };
  const auto saved = fileBytes();
  ASSERT_FALSE(saved.empty());
  std::fill_n(cam->m_apCoeff[0], 8, uint16_t(777));  // gains in memory that differ from the file
  cam->Active()->Gain = 2;
  cam->CameraWriteSettings(cam->Active());
  const auto before = *cam->Active();
  Notes notes;
  cam->SetNotificationCallbackEx(&Notes::Fn, &notes);
  EXPECT_EQ(cam->PixelSensitivityCorrection(nullptr, nullptr), ZR_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(notes.calls.empty()) << "nothing recorded";
  EXPECT_EQ(fileBytes(), saved) << "the file is not rewritten";
  EXPECT_EQ(cam->m_apCoeff[0][0], 777) << "the gains in memory stay";
  EXPECT_EQ(std::memcmp(cam->Active(), &before, sizeof before), 0) << "settings restored";
  EXPECT_EQ(cam->m_bGrabBusy, 0u);
  std::remove(path);
}

// ---------------------------------------------------------------------------
// Current-conditions procedures over the families
// ---------------------------------------------------------------------------

// What each family's background procedure reads (reports) and what it saves (frames of the
// current-conditions file, their width and bytes).
TEST_F(Calibrate, CurrentBackgroundProceduresOfTheFamilies) {
  struct Case {
    const char* name;
    CamRecipe r;
    uint32_t reported;  // progress reports made (the first one included)
    uint32_t frames, bytesPerSample;
    uint32_t roiW = kW, roiH = kH;
    uint32_t width = kW;  // width of the saved frames
  } cases[] = {
      {"type 1: one sequence of 16", {.type = 1, .cfw = 100, .revision = 2}, 17, 1, 2},
      {"type 4: one sequence of 16", {.type = 4, .cfw = 100}, 17, 2, 1},
      {"type 3: sequence and single grabs", {.type = 3, .cfw = 100}, 0, 4, 1},
      {"type 2: sequence and single grabs", {.type = 2, .cfw = 100, .revision = 2}, 33, 6, 1},
      {"type 18 old design: address list", {.type = 18, .sub = 0, .cfw = 100}, 33, 2, 2},
      {"type 9 Ka: K path", {.type = 9, .sub = 0, .cfw = 100}, 33, 2, 2},
      // One slot: the sequence alone is kept and saved.
      {"type 12 (text protocol): older path, one slot", {.type = 12, .cfw = 100}, 0, 1, 1},
      {"type 15 (text protocol): older path, one slot", {.type = 15, .cfw = 100}, 0, 1, 1},
      // The region is read 32 columns wider than asked.
      {"type 21 old design: K path, real width", {.type = 21, .cfw = 100}, 33, 2, 2, 32, 8, 64},
      // From firmware 130 the frames also go to the camera (one more report for the upload).
      {"type 21 new design, host calibration", {.type = 21, .newDesign = 1, .cfw = 140, .calMode = 1}, 34, 2, 2, 32, 8, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TP(plugin, TpReset)();
    Make(c.r);
    cam->Active()->RoiWidth = c.roiW, cam->Active()->RoiHeight = c.roiH;
    cam->CameraWriteSettings(cam->Active());
    ServeAll(Rows(kW, kH, 30, 9), c.bytesPerSample == 1 ? 8 : 10);
    const auto before = *cam->Active();
    Progress prog;
    ASSERT_EQ(cam->CalibrateNoiseReduction(&Progress::Fn, &prog, 3), ZR_ERROR_NONE);
    if (c.reported) {
      EXPECT_EQ(prog.steps.size(), c.reported);
    }
    char path[kCalPathBytes];
    CreateCurFileName(kSerial, path, sizeof path);
    FILE* f = fopen(path, "rb");
    ASSERT_NE(f, nullptr);
    uint32_t head[4], entry[8];
    ASSERT_EQ(fread(head, 4, 4, f), 4u);
    ASSERT_EQ(fread(entry, 4, 8, f), 8u);
    fclose(f);
    EXPECT_EQ(head[2], c.r.type);
    EXPECT_EQ(entry[0], uint32_t(DIR_CUR_BKG));
    EXPECT_EQ(entry[2], c.frames);
    EXPECT_EQ(entry[4], cam->m_nCurBkgWidth);
    EXPECT_EQ(cam->m_nCurBkgWidth, c.width);
    EXPECT_EQ(cam->m_nCurBkgRows, c.roiH);
    EXPECT_EQ(entry[3], cam->m_nCurBkgWidth * cam->m_nCurBkgRows * c.bytesPerSample);
    EXPECT_EQ(std::memcmp(cam->Active(), &before, sizeof before), 0) << "settings restored";
    // The next open reads the frames and their geometry back.
    const uint64_t bytes = uint64_t{c.width} * c.roiH * c.bytesPerSample;
    std::vector<std::vector<uint8_t>> kept;
    for (uint32_t k = 0; k < c.frames; ++k) kept.emplace_back(cam->m_apCurBkg[k], cam->m_apCurBkg[k] + bytes);
    EXPECT_TRUE(std::any_of(kept[0].begin(), kept[0].end(), [](uint8_t v) { return v != 0; })) << "acquired";
    Make(c.r);
    EXPECT_EQ(cam->m_nCurBkgWidth, c.width);
    EXPECT_EQ(cam->m_nCurBkgRows, c.roiH);
    for (uint32_t k = 0; k < c.frames; ++k)
      EXPECT_EQ(std::memcmp(cam->m_apCurBkg[k], kept[k].data(), bytes), 0) << "frame " << k;
    std::remove(path);
  }
}

// What each family's current sensitivity procedure averages (the region it keeps, the reports
// it makes) and what it saves (section 5 of the current-conditions file, read back at the next
// open); the text-protocol types erase the camera memory before and after.
TEST_F(Calibrate, CurrentSensitivityProceduresOfTheFamilies) {
  struct Case {
    const char* name;
    CamRecipe r;
    uint32_t reported;  // progress reports (one per frame averaged)
    unsigned bits;      // sample depth of the scripted frame
    uint32_t width;     // width of the saved frame (older families take the sensor width)
    uint32_t erases;
    bool lift = true;   // the scripted frame reaches the reader (not the packed type-1 layout)
  } cases[] = {
      {"type 1: 16 frames", {.type = 1, .cfw = 100, .revision = 2}, 16, 10, kW, 0, false},
      {"type 4: 32 frames", {.type = 4, .cfw = 100}, 32, 8, kW, 0},
      {"type 9 Ka: 32 frames", {.type = 9, .sub = 0, .cfw = 100}, 32, 10, 32, 0},
      {"type 12 (text protocol): 64 frames in raw mode", {.type = 12, .cfw = 100}, 64, 8, 32, 2},
      {"type 17 (text protocol): 64 frames in raw mode", {.type = 17, .cfw = 100}, 64, 8, 32, 2},
      // Averaged and kept at the real size the reader delivers (32 columns wider).
      {"type 21 old design: 32 frames of 12 bits", {.type = 21, .cfw = 100}, 32, 12, 64, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TP(plugin, TpReset)();
    Make(c.r);
    cam->Active()->RoiWidth = 32, cam->Active()->RoiHeight = 8;
    cam->CameraWriteSettings(cam->Active());
    const auto before = *cam->Active();
    const uint32_t n = c.width * 8;
    // Upper half at half the level.
    const uint32_t fw = c.width;
    auto flat = Flat(uint16_t(c.bits == 8 ? 150 : c.bits == 12 ? 2400 : 600), fw * 8);
    for (uint32_t i = 0; i < fw * 4; ++i) flat[i] /= 2;
    ServeAll(flat, c.bits, fw, 8);
    Progress prog;
    ASSERT_EQ(cam->CalibrateNoiseReduction(&Progress::Fn, &prog, 4), ZR_ERROR_NONE);
    EXPECT_EQ(prog.steps.size(), c.reported);
    EXPECT_EQ(TP(plugin, TpCountCalls)("PoEraseMemory"), c.erases);
    EXPECT_EQ(std::memcmp(cam->Active(), &before, sizeof before), 0) << "settings restored";
    EXPECT_EQ(cam->m_bCalAcquire, 0u);
    ASSERT_EQ(cam->m_nCurBkgWidth, c.width);
    ASSERT_EQ(cam->m_nCurBkgRows, 8u);
    const std::vector<uint16_t> gains(cam->m_pCurPSC, cam->m_pCurPSC + n);
    if (c.lift) {
      EXPECT_GT(gains[c.width + 1], gains[6 * c.width + 1]) << "the dim half is lifted";
    }
    EXPECT_EQ(CamCurFileExist(kSerial), 1);
    Make(c.r);
    EXPECT_EQ(std::vector<uint16_t>(cam->m_pCurPSC, cam->m_pCurPSC + n), gains);
    char path[kCalPathBytes];
    CreateCurFileName(kSerial, path, sizeof path);
    std::remove(path);
  }
}

// A camera that applies the current-conditions frames itself gets them uploaded: the
// background alone (flag 0), the sensitivity frame paired with it (flag 1), in 1536-byte chunks.
TEST_F(Calibrate, CameraHeldCurrentConditionsAreUploaded) {
  Make({.type = 9, .sub = 0, .newDesign = 1, .cfw = 140});
  EXPECT_EQ(cam->m_apNoise[0], nullptr) << "the camera holds its factory calibration";
  ASSERT_NE(cam->m_apCurBkg[0], nullptr);
  cam->Active()->RoiWidth = 32, cam->Active()->RoiHeight = 8;
  cam->CameraWriteSettings(cam->Active());
  const auto bkg = Rows(32, 8, 60, 12);
  Serve(bkg);
  const auto before = *cam->Active();
  const uint32_t hostCal = cam->m_bHostCal;
  ASSERT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 3), ZR_ERROR_NONE);
  EXPECT_EQ(std::memcmp(cam->Active(), &before, sizeof before), 0);
  EXPECT_EQ(cam->m_bHostCal, hostCal) << "host-calibration mode only for the run";
  EXPECT_EQ(cam->m_bCurCalAcquire, 0u);
  // 32 x 8 16-bit samples: 512 bytes, one chunk.
  ASSERT_EQ(TP(plugin, TpCountCalls)("PoWriteCurrCalib"), 1u);
  std::vector<uint32_t> a(4);
  TP(plugin, TpGetCallArgs)("PoWriteCurrCalib", 0, a.data(), 4);
  EXPECT_EQ(a, (std::vector<uint32_t>{0, 1, 2, 0}));
  std::vector<uint8_t> sent(1536);
  ASSERT_EQ(TP(plugin, TpGetCallData)("PoWriteCurrCalib", 0, sent.data(), 1536), 1536);
  std::vector<uint16_t> words(reinterpret_cast<uint16_t*>(sent.data()), reinterpret_cast<uint16_t*>(sent.data()) + 32 * 8);
  EXPECT_EQ(words, bkg);
  EXPECT_EQ(sent[600], 0) << "padding";

  auto flat = Flat(600, 32 * 8);
  flat[3] = 300;
  Serve(flat);
  TP(plugin, TpClearLog)();
  ASSERT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 4), ZR_ERROR_NONE);
  ASSERT_EQ(TP(plugin, TpCountCalls)("PoWriteCurrCalib"), 1u);
  TP(plugin, TpGetCallArgs)("PoWriteCurrCalib", 0, a.data(), 4);
  EXPECT_EQ(a, (std::vector<uint32_t>{0, 1, 1, 1}));
  ASSERT_EQ(TP(plugin, TpGetCallData)("PoWriteCurrCalib", 0, sent.data(), 1536), 1536);
  const uint16_t* w = reinterpret_cast<const uint16_t*>(sent.data());
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(w[2 * i], bkg[i]) << "background first";
    EXPECT_EQ(w[2 * i + 1], cam->m_pCurPSC[i]) << "then the gain";
  }
  // A chunk the camera refuses is reported.
  TP(plugin, TpSetResult)("PoWriteCurrCalib", 0);
  Serve(bkg);
  EXPECT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 3), ZR_ERROR_PORT);
  // A camera whose record says it takes no upload (feature bit 9) gets none.
  TP(plugin, TpReset)();
  Make({.type = 9, .sub = 0, .newDesign = 1, .cfw = 140});
  cam->m_EnumItem.MiscCaps |= 0x200;
  cam->Active()->RoiWidth = 32, cam->Active()->RoiHeight = 8;
  Serve(bkg);
  ASSERT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 3), ZR_ERROR_NONE);
  EXPECT_EQ(TP(plugin, TpCountCalls)("PoWriteCurrCalib"), 0u);
}

// The whole open: a camera whose calibration file holds dark frames and gains has them in its
// buffers when the open returns, and its first frame read is corrected with them.
TEST(CalibrationOpen, FileReadIntoTheBuffersByTheOpen) {
  TempHome home;
  tp::Plugin plugin{"ZrPortPGE"};
  ASSERT_TRUE(plugin.ok());
  TP(plugin, TpReset)();
  CWPort port;
  ASSERT_EQ(port.LoadPortLibrary("ZrPortPGE.dylib"), 1u);
  static const int kit = ImgService().LoadDriver();
  (void)kit;
  _ZR_ENUMITEMEX item{};
  item.Item.Size = sizeof(_ZR_ENUMITEM);
  item.Item.CameraID = 0xA002;
  item.Item.CameraType = 9;
  item.Item.SubModel = 0;
  item.Item.SerialNumber = kSerial;
  item.Item.LinkType = ZR_LINK_ETHERNET;
  item.Item.CfwVersion = 112;
  item.Item.Cfw2Version = 130;
  item.Item.Revision = 2;
  item.Item.Gigabit = 1;
  // The sensor of the model, as the open will find it.
  auto probe = MakeCamera({.type = 9, .sub = 0, .cfw = 112, .revision = 2, .giga = 1});
  const uint32_t W = probe->SensorWidth(), H = probe->SensorHeight();
  const uint64_t N = uint64_t{W} * H;
  std::vector<uint16_t> dark(N), gains(N, 1024);
  for (uint64_t i = 0; i < N; ++i) dark[i] = uint16_t(20 + (i / W) % 64);
  gains[N - 1] = 2048;
  uint16_t* dp[2] = {dark.data(), dark.data()};
  uint16_t* gp[2] = {gains.data(), gains.data()};
  ASSERT_EQ(WriteCamCfgFile(kSerial, 9, 0, DIR_NOISE, dp, 2, uint32_t(2 * N), 10, nullptr), 1);
  ASSERT_EQ(WriteCamCfgFile(kSerial, 9, 0, DIR_COEFF, gp, 2, uint32_t(2 * N), 16, nullptr), 1);

  CKvnCamera cam;
  ASSERT_EQ(cam.Open(&item, &port), ZR_ERROR_NONE);
  ASSERT_EQ(cam.SensorWidth(), W);
  ASSERT_NE(cam.m_apNoise[1], nullptr);
  EXPECT_EQ(std::memcmp(cam.m_apNoise[0], dark.data(), 2 * N), 0);
  EXPECT_EQ(std::memcmp(cam.m_apNoise[1], dark.data(), 2 * N), 0);
  EXPECT_EQ(cam.m_apCoeff[1][N - 1], 2048);
  EXPECT_EQ(cam.m_apCoeff[2][0], 1024) << "the Plus set keeps its presets";
  EXPECT_EQ(cam.m_pDarkInUse, cam.m_apNoise[0]);
  // The first frame: the dark frame comes off.
  _CAMERA_SETTINGS& s = *cam.Active();
  s.RoiX = s.RoiY = 0, s.RoiWidth = W, s.RoiHeight = H, s.Binning = 0, s.Plus = 0, s.CameraOptions = 0;
  s.ImgFormat = 1, s.PixDepth = 10, s.NoiseRed = 1, s.NoiseDkCol = s.NoiseSens = s.NoiseAuto = s.NoiseApsc = 0;
  s.Gain = 0, s.HdmiMode = 0, s.PrevMode = 0, s.Jpeg = 0, s.ResizePct = 100, s.HdRoi = 0;
  s.AcqFlags = 0, s.ExpMode = 0, s.Irig = 0, s.MarkerCfg = 0, s.RotAngle = 0, s.Flip = 0;
  cam.m_nDarkCols = cam.m_nDarkRows = 0;
  std::vector<uint16_t> lit(dark);
  for (auto& v : lit) v = uint16_t(v + 300);
  const auto bytes = framepack::PackBits(lit, 10);
  TP(plugin, TpSetImage)(bytes.data(), uint32_t(bytes.size()));
  std::vector<uint16_t> out(N);
  ASSERT_EQ(cam.CameraReadData(&cam.m_CameraFile, 0, out.data(), 0, 0, 0, 0, 5000, 0, out.size() * 2), 0);
  uint64_t wrong = 0;
  for (uint64_t i = 0; i + 1 < N; ++i) {
    const int want = int(300u * 1023 / (1023 - dark[i]));
    wrong += out[i] - want > 3 || want - out[i] > 3;
  }
  EXPECT_EQ(wrong, 0u) << out[0] << " " << out[W];
  cam.Close();
}

// The period and exposure tables of the calibration runs are the camera's own, chosen at open
// by design and firmware; a type-11 run changes its camera's Kc periods only.
TEST(CalibrationTables, ChosenPerCameraAtOpen) {
  TempHome home;
  struct Case {
    CamRecipe r;
    uint32_t per0, per3, exp18;
  } cases[] = {
      {{.type = 21, .newDesign = 1, .cfw = 140, .calMode = 1}, 2000000, 1142857, 4},
      {{.type = 21, .cfw = 101}, 2000000, 1000000, 4},
      {{.type = 21, .cfw = 100}, 1666666, 869564, 4},
  };
  for (const Case& c : cases) {
    auto cam = MakeCamera(c.r);
    cam->m_bHostCal = c.r.calMode;
    ASSERT_EQ(cam->AllocCalibrationBuffers(), 1);
    EXPECT_EQ(cam->m_anPerKd[0], c.per0) << c.r.cfw;
    EXPECT_EQ(cam->m_anPerKd[3], c.per3) << c.r.cfw;
    EXPECT_EQ(cam->m_anExpKd[18], c.exp18) << c.r.cfw;
    EXPECT_EQ(cam->m_anPerKc[2], 2500000u);
    cam->FreeCameraBuffers();
  }
  auto a = MakeCamera({.type = 21, .newDesign = 1, .cfw = 140});
  auto b = MakeCamera({.type = 21, .cfw = 100});
  a->InitCalibrationTables();
  b->InitCalibrationTables();
  EXPECT_NE(a->m_anPerKd[3], b->m_anPerKd[3]) << "two cameras in one process keep their own tables";
}

// Runs refused before they start change nothing: not the settings, not the buffers.
TEST_F(Calibrate, RefusedRunsLeaveTheCameraAsItWas) {
  struct Case {
    const char* name;
    CamRecipe r;
    std::function<ZR_ERROR(CKvnCamera&)> run;
    ZR_ERROR expect;
  } cases[] = {
      {"dark frames on a camera-held calibration", {.type = 18, .sub = 0, .newDesign = 1, .cfw = 140},
       [](CKvnCamera& c) { return c.CalibrateNoiseReduction(nullptr, nullptr, 200); }, ZR_ERROR_NOT_SUPPORTED},
      {"sensitivity on a camera-held calibration", {.type = 18, .sub = 0, .newDesign = 1, .cfw = 140},
       [](CKvnCamera& c) { return c.PixelSensitivityCorrection(nullptr, nullptr); }, ZR_ERROR_NOT_SUPPORTED},
      {"current background below firmware 130", {.type = 18, .sub = 0, .newDesign = 1, .cfw = 120},
       [](CKvnCamera& c) { return ZR_ERROR(c.CalibrateNoiseReduction(nullptr, nullptr, 3)); }, ZR_ERROR_NOT_SUPPORTED},
      {"current sensitivity below firmware 130", {.type = 18, .sub = 0, .newDesign = 1, .cfw = 120},
       [](CKvnCamera& c) { return ZR_ERROR(c.CalibrateNoiseReduction(nullptr, nullptr, 4)); }, ZR_ERROR_NOT_SUPPORTED},
      {"type 21 sensitivity of a region outside the list", {.type = 21, .cfw = 100},
       [](CKvnCamera& c) { return c.PixelSensitivityCorrection(nullptr, nullptr); }, ZR_ERROR_NOT_SUPPORTED},
      {"unknown operation", {.type = 9, .sub = 0, .cfw = 112},
       [](CKvnCamera& c) { return c.CalibrateNoiseReduction(nullptr, nullptr, 77); }, ZR_ERROR_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TP(plugin, TpReset)();
    Make(c.r);
    const auto before = *cam->Active();
    const uint32_t dark = cam->m_nDarkCols, host = cam->m_bHostCal, w = cam->SensorWidth();
    EXPECT_EQ(c.run(*cam), c.expect);
    EXPECT_EQ(std::memcmp(cam->Active(), &before, sizeof before), 0);
    EXPECT_EQ(cam->m_nDarkCols, dark);
    EXPECT_EQ(cam->m_bHostCal, host);
    EXPECT_EQ(cam->SensorWidth(), w);
    EXPECT_EQ(cam->m_bCalAcquire, 0u);
    EXPECT_EQ(TP(plugin, TpCountCalls)("PoStartGrab"), 0u);
    EXPECT_EQ(CamCfgFileExist(kSerial), 0);
  }
}

// The Plus set: half frames at the halved periods into the Plus slots, saved to their own
// section and back at the next open; a model without a Plus set refuses it.
TEST_F(Calibrate, PlusSetDarkFramesKeptApart) {
  Make({.type = 9, .sub = 0, .cfw = 112});
  cam->m_bPlusCal = 1;
  Serve(Rows(kW, kH, 40, 10));
  Notes notes;
  cam->SetNotificationCallbackEx(&Notes::Fn, &notes);
  ASSERT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 200), ZR_ERROR_NONE);
  ASSERT_EQ(notes.calls.size(), 2u);
  EXPECT_NEAR(double(notes.calls[0][1]), 1000, 2);
  EXPECT_NEAR(double(notes.calls[1][1]), 500, 2);
  EXPECT_NEAR(double(notes.calls[0][0]), 450, 2);
  const std::vector<uint16_t> plus0 = Slot(cam->m_apNoisePlus[0], kW * kH / 2);
  EXPECT_NE(plus0, Flat(0, kW * kH / 2)) << "the Plus slot holds the average";
  EXPECT_EQ(Slot(cam->m_apNoise[0], kW * kH), Flat(0)) << "the normal set is untouched";
  _CCF_DIR dirs[4];
  ASSERT_EQ(GetCamCfgFileDirs(kSerial, dirs, 4), 1);
  EXPECT_EQ(dirs[0].Id, uint32_t(DIR_NOISE_PLUS));
  EXPECT_EQ(dirs[0].Count, 2u);
  Make({.type = 9, .sub = 0, .cfw = 112});
  EXPECT_EQ(Slot(cam->m_apNoisePlus[0], kW * kH / 2), plus0);
  EXPECT_EQ(Slot(cam->m_apNoise[0], kW * kH), Flat(0));
  // Type 11 of the old design keeps no Plus set.
  Make({.type = 11, .cfw = 100});
  cam->m_bPlusCal = 1;
  const auto before = *cam->Active();
  EXPECT_EQ(cam->CalibrateNoiseReduction(nullptr, nullptr, 0), ZR_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(std::memcmp(cam->Active(), &before, sizeof before), 0);
}

// A camera holding its frames in a larger geometry gets the background in that geometry: eight
// rows of zeros on top, every row moved two columns right (the last two dropped).
TEST_F(Calibrate, CameraHeldUploadInTheCameraGeometry) {
  Make({.type = 10, .newDesign = 1, .cfw = 140});
  ASSERT_NE(cam->m_apCurBkg[0], nullptr);
  cam->CameraWriteSettings(cam->Active());
  const auto before = *cam->Active();
  const auto bkg = Rows(kW, kH + 8, 60, 12);  // the camera sends its eight dark rows as well
  Serve(bkg);
  const ZR_ERROR r = static_cast<ZR_ERROR>(cam->CalibrateNoiseReduction(nullptr, nullptr, 3));
  ASSERT_EQ(r, ZR_ERROR_NONE);
  EXPECT_EQ(std::memcmp(cam->Active(), &before, sizeof before), 0);
  EXPECT_EQ(cam->SensorWidth(), kW) << "the sensor size comes back";
  EXPECT_EQ(cam->m_nDarkRows, 0u);
  const uint32_t w = cam->m_nCurBkgWidth, h = cam->m_nCurBkgRows;
  ASSERT_EQ(w, kW);
  const std::vector<uint16_t> stored = Slot(cam->m_apCurBkg[0], uint64_t{w} * h);
  ASSERT_NE(stored, Flat(0, uint64_t{w} * h)) << "the background was acquired";
  // 64 x (h + 8) samples of 2 bytes in 1536-byte chunks.
  const uint32_t bytes = 2 * w * (h + 8), chunks = bytes / 1536 + 1;
  ASSERT_EQ(TP(plugin, TpCountCalls)("PoWriteCurrCalib"), chunks);
  std::vector<uint8_t> sent;
  for (uint32_t i = 0; i < chunks; ++i) {
    std::vector<uint32_t> a(4);
    TP(plugin, TpGetCallArgs)("PoWriteCurrCalib", i, a.data(), 4);
    EXPECT_EQ(a, (std::vector<uint32_t>{i, chunks, 2, 0}));
    std::vector<uint8_t> c(1536);
    ASSERT_EQ(TP(plugin, TpGetCallData)("PoWriteCurrCalib", i, c.data(), 1536), 1536);
    sent.insert(sent.end(), c.begin(), c.end());
  }
  const uint16_t* s = reinterpret_cast<const uint16_t*>(sent.data());
  for (uint32_t x = 0; x < w; ++x) EXPECT_EQ(s[3 * w + x], 0) << "top rows are empty";
  for (uint32_t y = 0; y < h; ++y) {
    EXPECT_EQ(s[(8 + y) * w + 0], 0);
    EXPECT_EQ(s[(8 + y) * w + 1], 0);
    for (uint32_t x = 2; x < w; ++x) ASSERT_EQ(s[(8 + y) * w + x], stored[y * w + x - 2]) << y << " " << x;
  }
}
