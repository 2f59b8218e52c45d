// Benchmark of the newer families' frame read-out plus the sensor corrections on a 1920 x 1080
// frame of 10-bit packed samples (port read through the test plug-in, unpacking, dark-frame
// subtraction, pixel-sensitivity gain, dot repair), beside a plain memcpy of the same packed
// bytes in the same run. Reports MP/s and MB/s of packed input.
//
// The whole read-outs run with 1 and 8 threads (the argument). Beside them, the stages alone:
// the row kernels (fast) and the per-pixel forms they replaced (today's single-thread figure,
// the tests' reference in correct_oracle.h) for the unpacking, the subtraction with the gain,
// and the dot correction.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "CameraFixture.h"
#include "CorrectRows.h"
#include "CorrectRowsKernels.h"
#include "ImgImprove.h"
#include "ImgService.h"
#include "ParallelRows.h"
#include "PixelHelpers.h"
#include "correct_oracle.h"
#include "TestPluginClient.h"
#include "WPort.h"
#include "framepack.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080;

// The whole read-out of one camera: type 11 (10-bit packed samples) or type 21 (12-bit pairs),
// without corrections, with the dark frame and the single gain, or with the dark frame and the
// multi-point curve in place of the gain (type 21: its three-table curve).
enum ReadoutKind { kPlainRead = 0, kReadDarkAndGain = 1, kReadMultiPoint = 2 };

struct Setup {
  tp::Plugin plugin{"ZrPortPGE"};
  CWPort port;
  std::unique_ptr<CKvnCamera> cam;
  std::vector<uint8_t> packed, dst;
  std::vector<uint16_t> maps[3], refA, refB;
  std::vector<float> curve[3];
  bool ok = false;

  explicit Setup(int kind, uint32_t type = 11) {
    if (!plugin.ok() || port.LoadPortLibrary("ZrPortPGE.dylib") != 1) return;
    _ZR_ENUMITEMEX item{};
    item.Item.Size = sizeof(_ZR_ENUMITEM);
    item.Item.CameraID = 0xA001;
    if (port.Open(&item) != 0) return;
    const bool kd = type == 21;
    cam = MakeCamera({.type = type, .newDesign = kd ? 1u : 0u, .cfw = 100});  // Pc: sensor 2336 x 1728
    if (kd) {
      // The Kd sensor is narrower than the frame: one a little larger than the frame instead.
      _CAMERA_FILE& file = cam->m_CameraFile;
      file.SensorWidth = kW + 64, file.SensorHeight = kH + 8, file.SensorPixels = file.SensorWidth * file.SensorHeight;
      cam->m_bRaw12Mode = 1;
    }
    cam->m_pPort = &port;
    const uint64_t sensor = uint64_t{cam->SensorWidth()} * cam->SensorHeight();
    const uint64_t work = 6 * ((sensor + 4095) / 4096 * 4096);
    for (uint8_t** b : {&cam->m_pWorkA, &cam->m_pWorkB, &cam->m_pWorkC}) *b = new uint8_t[work]();
    cam->m_nWorkBufferBytes = work;
    _CAMERA_SETTINGS& s = *cam->Active();
    const bool corrections = kind != kPlainRead;
    s.RoiX = s.RoiY = 0, s.RoiWidth = kW, s.RoiHeight = kH;
    s.Binning = 0, s.Plus = 0, s.CameraOptions = 0, s.ImgFormat = 1, s.PixDepth = kd ? 12 : 10, s.HdRoi = 0;
    s.NoiseDkCol = s.NoiseAuto = s.NoiseApsc = 0, s.Gain = 0, s.Jpeg = 0, s.ResizePct = 100;
    s.NoiseRed = corrections, s.NoiseSens = corrections;
    s.Sharpen = s.GaussFlt = 0;  // the read-out and conversion, without the image improvement
    cam->m_nDarkCols = 0;
    cam->m_nBkgGain = 1024;
    cam->m_CameraFile.NoiseCalLoaded = kind == kReadMultiPoint;
    const uint32_t top = kd ? 4095 : 1023;
    std::mt19937 rng(3);
    // Background sets, three of them in every slot in turn; on type 21 each of the three rises
    // above the one before, so that the slots from a multiple of three on are the breakpoints
    // of its curve.
    for (int j = 0; j < 3; ++j) {
      maps[j].resize(sensor);
      for (uint64_t i = 0; i < sensor; ++i) maps[j][i] = uint16_t(kd ? 40 + 1300 * j + rng() % 16 : 40 + rng() % 16);
    }
    for (size_t k = 0; k < std::size(cam->m_apNoise); ++k) cam->m_apNoise[k] = reinterpret_cast<uint8_t*>(maps[k % 3].data());
    for (int set = 0; set < 8; ++set) {
      auto* gain = new uint16_t[sensor];
      for (uint64_t i = 0; i < sensor; ++i) gain[i] = uint16_t(1000 + rng() % 48);
      cam->m_apCoeff[set] = gain;
    }
    if (kind == kReadMultiPoint && !kd) {
      refA.resize(sensor), refB.resize(sensor);
      for (auto& c : curve) c.resize(sensor);
      for (uint64_t i = 0; i < sensor; ++i) {
        refA[i] = uint16_t(top / 4 + rng() % 16), refB[i] = uint16_t(top / 2 + rng() % 16);
        for (auto& c : curve) c[i] = 0.95f + float(rng() % 100) / 1000.0f;
      }
      for (size_t k = 0; k < std::size(cam->m_apMultiRef); ++k) cam->m_apMultiRef[k] = k % 2 ? refB.data() : refA.data();
      for (size_t k = 0; k < std::size(cam->m_apMultiCoeff); ++k) cam->m_apMultiCoeff[k] = curve[k % 3].data();
    }
    // A region that is not predefined is read 32 columns wider on type 21.
    const uint32_t sw = kd ? kW + 32 : kW;
    std::vector<uint16_t> img(size_t(sw) * kH);
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < sw; ++x)
        img[size_t(y) * sw + x] = uint16_t(std::min<uint32_t>(top, 60 + (x * 3 + y) % (top * 7 / 8) + rng() % 8));
    packed = kd ? framepack::Pack12(img) : framepack::PackBits(img, 10);
    TP(plugin, TpSetImage)(packed.data(), uint32_t(packed.size()));
    dst.resize(size_t(sw) * kH * 6);
    // The image library knows the camera, as after an open, so the finishing converts.
    ImgService().LoadDriver();
    ImgService().Initialize(cam->CameraId(), kW, kH, 0);
    ok = Read() == 0;
  }
  int Read() { return cam->CameraReadData(&cam->m_CameraFile, 0, dst.data(), 0, 0, 0, 0, 5000, 0, dst.size()); }
  ~Setup() {
    if (cam) {
      for (uint8_t*& p : cam->m_apNoise) p = nullptr;
      for (uint16_t*& p : cam->m_apMultiRef) p = nullptr;
      for (float*& p : cam->m_apMultiCoeff) p = nullptr;
      cam->FreeCameraBuffers();
    }
    cam.reset();
    port.Close();
  }
};

void Report(benchmark::State& st, size_t bytes) {
  st.SetItemsProcessed(int64_t(st.iterations()) * kW * kH);
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(bytes));
  st.counters["MP/s"] = benchmark::Counter(double(kW) * kH * double(st.iterations()) / 1e6, benchmark::Counter::kIsRate);
  st.counters["fps"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}

void BM_MemcpyPackedFrame(benchmark::State& st) {
  const size_t n = size_t(kW) * kH * 5 / 4;
  std::vector<uint8_t> a(n, 7), b(n);
  for (auto _ : st) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
  }
  Report(st, n);
}

void BM_ReadoutUnpack(benchmark::State& st) {
  SetReadoutThreads(uint32_t(st.range(0)));
  Setup s(kPlainRead);
  if (!s.ok) return st.SkipWithError("test plug-in not available or the read failed");
  for (auto _ : st) benchmark::DoNotOptimize(s.Read());
  Report(st, s.packed.size());
}

void BM_ReadoutAndCorrection(benchmark::State& st) {
  SetReadoutThreads(uint32_t(st.range(0)));
  Setup s(kReadDarkAndGain);
  if (!s.ok) return st.SkipWithError("test plug-in not available or the read failed");
  for (auto _ : st) benchmark::DoNotOptimize(s.Read());
  Report(st, s.packed.size());
}

// The whole read-out with every correction such a recording carries, on one read-out thread:
// type 11 with the dark frame and the three-slope curve, type 21 with its three-table curve;
// beside it the plain read of the same frame and BM_MemcpyPackedFrame as the anchor.
void BM_ReadoutMultiPoint(benchmark::State& st) {
  SetReadoutThreads(1);
  Setup s(int(st.range(1)), uint32_t(st.range(0)));
  if (!s.ok) return st.SkipWithError("test plug-in not available or the read failed");
  for (auto _ : st) benchmark::DoNotOptimize(s.Read());
  Report(st, s.packed.size());
  SetReadoutThreads(0);
}

// One frame of the stages alone: packed bytes, samples, a background and a gain map.
struct Stages {
  std::vector<uint8_t> packed;
  std::vector<uint16_t> img, work, map, gain;
  Stages() : img(size_t(kW) * kH), work(img.size()), map(img.size()), gain(img.size()) {
    std::mt19937 rng(9);
    std::vector<uint16_t> src(img.size());
    for (size_t i = 0; i < src.size(); ++i) {
      src[i] = uint16_t(60 + i % 900 + rng() % 8);
      map[i] = uint16_t(40 + rng() % 16);
      gain[i] = uint16_t(1000 + rng() % 48);
    }
    packed = framepack::PackBits(src, 10);
  }
  DarkSubtractPlan Dark() {
    DarkSubtractPlan p;
    p.img = img.data(), p.width = kW, p.rows = kH, p.map = map.data(), p.depth = 10;
    p.layout.rowStride = kW;
    return p;
  }
  GainPlan Gain() {
    GainPlan p;
    p.img = img.data(), p.width = kW, p.rows = kH, p.gain = gain.data(), p.top = 1023;
    p.layout.rowStride = kW;
    return p;
  }
};

void BM_UnpackFast(benchmark::State& st) {
  SetReadoutThreads(uint32_t(st.range(0)));
  Stages s;
  for (auto _ : st) {
    UnpackTenBit(s.packed.data(), s.img.data(), uint64_t{kW} * kH / 4);
    benchmark::DoNotOptimize(s.img.data());
  }
  Report(st, s.packed.size());
}

void BM_UnpackOracle(benchmark::State& st) {
  Stages s;
  for (auto _ : st) {
    UnpackTenBitScalar(s.packed.data(), s.img.data(), uint64_t{kW} * kH / 4);
    benchmark::DoNotOptimize(s.img.data());
  }
  Report(st, s.packed.size());
}

void BM_SubtractAndGainFast(benchmark::State& st) {
  SetReadoutThreads(uint32_t(st.range(0)));
  Stages s;
  const DarkSubtractPlan d = s.Dark();
  const GainPlan g = s.Gain();
  for (auto _ : st) {
    UnpackTenBitScalar(s.packed.data(), s.img.data(), 16);  // keeps the frame from settling at 0
    ParallelRows(kH, 16, [&](uint32_t y0, uint32_t y1) {
      SubtractDarkRows(d, y0, y1);
      ApplyGainRows(g, y0, y1);
    });
    benchmark::DoNotOptimize(s.img.data());
  }
  Report(st, s.img.size() * 2);
}

void BM_SubtractAndGainOracle(benchmark::State& st) {
  Stages s;
  const DarkSubtractPlan d = s.Dark();
  const GainPlan g = s.Gain();
  for (auto _ : st) {
    UnpackTenBitScalar(s.packed.data(), s.img.data(), 16);
    oracle::SubtractDark(d);
    oracle::ApplyGain(g);
    benchmark::DoNotOptimize(s.img.data());
  }
  Report(st, s.img.size() * 2);
}

void BM_DotsFast(benchmark::State& st) {
  SetReadoutThreads(uint32_t(st.range(0)));
  Stages s;
  UnpackTenBit(s.packed.data(), s.img.data(), uint64_t{kW} * kH / 4);
  for (auto _ : st) {
    CorrectImageDots(s.img.data(), s.work.data(), int(kW), int(kH), 1, 10);
    benchmark::DoNotOptimize(s.img.data());
  }
  Report(st, s.img.size() * 2);
}

void BM_DotsOracle(benchmark::State& st) {
  Stages s;
  UnpackTenBit(s.packed.data(), s.img.data(), uint64_t{kW} * kH / 4);
  for (auto _ : st) {
    oracle::Dots(s.img.data(), s.work.data(), int(kW), int(kH), 2);
    benchmark::DoNotOptimize(s.img.data());
  }
  Report(st, s.img.size() * 2);
}

// The stages together, as the corrected read-out runs them before conversion: the per-pixel
// forms (today's single-thread figure) and the kernels on 1 and 8 threads.
void BM_StagesOracle(benchmark::State& st) {
  Stages s;
  const DarkSubtractPlan d = s.Dark();
  const GainPlan g = s.Gain();
  for (auto _ : st) {
    UnpackTenBitScalar(s.packed.data(), s.img.data(), uint64_t{kW} * kH / 4);
    oracle::SubtractDark(d);
    oracle::ApplyGain(g);
    oracle::Dots(s.img.data(), s.work.data(), int(kW), int(kH), 2);
    benchmark::DoNotOptimize(s.img.data());
  }
  Report(st, s.packed.size());
}

void BM_StagesFast(benchmark::State& st) {
  SetReadoutThreads(uint32_t(st.range(0)));
  Stages s;
  const DarkSubtractPlan d = s.Dark();
  const GainPlan g = s.Gain();
  for (auto _ : st) {
    UnpackTenBit(s.packed.data(), s.img.data(), uint64_t{kW} * kH / 4);
    ParallelRows(kH, 16, [&](uint32_t y0, uint32_t y1) {
      SubtractDarkRows(d, y0, y1);
      ApplyGainRows(g, y0, y1);
    });
    CorrectImageDots(s.img.data(), s.work.data(), int(kW), int(kH), 1, 10);
    benchmark::DoNotOptimize(s.img.data());
  }
  Report(st, s.packed.size());
}

// The sensor corrections of the newer families alone (CorrectSensorFrame on a 1920 x 1080
// working image, restored before each pass; the memcpy of the samples beside them is the
// restore's share), on one read-out thread, by camera type, sample depth and corrections:
// none, the dark frame with the single gain and the repairs, the multi-point gain in place of
// the single one (type 21: its own three-table curve), and digital gain 2 after the first.
enum CorrectionKind { kNoCorrection = 0, kDarkAndGain = 1, kMultiPoint = 2, kGainTwo = 3 };

struct CorrectSetup {
  std::unique_ptr<CKvnCamera> cam;
  std::vector<uint16_t> maps[3], gain, refA, refB;
  std::vector<float> curve;
  std::vector<uint8_t> frame;
  CKvnCamera::ReadoutFrame f;

  CorrectSetup(uint32_t type, uint32_t depth, int kind) {
    cam = MakeCamera({.type = type, .cfw = 100});
    // A sensor a little larger than the frame, for every type.
    _CAMERA_FILE& file = cam->m_CameraFile;
    file.SensorWidth = kW + 64, file.SensorHeight = kH + 8, file.SensorPixels = file.SensorWidth * file.SensorHeight;
    const uint32_t sw = cam->SensorWidth(), sh = cam->SensorHeight();
    const uint64_t sensor = uint64_t{sw} * sh;
    const uint64_t work = 6 * ((sensor + 4095) / 4096 * 4096);
    for (uint8_t** b : {&cam->m_pWorkA, &cam->m_pWorkB, &cam->m_pWorkC}) *b = new uint8_t[work]();
    cam->m_nWorkBufferBytes = work;
    _CAMERA_SETTINGS& s = *cam->Active();
    s.RoiX = s.RoiY = 0, s.RoiWidth = kW, s.RoiHeight = kH, s.Binning = 0, s.Plus = 0;
    s.NoiseDkCol = s.NoiseAuto = s.NoiseApsc = 0, s.AcqFlags = 0;
    s.NoiseRed = s.NoiseSens = kind != kNoCorrection;
    s.Gain = kind == kGainTwo ? 2 : 0;
    cam->m_nDarkCols = cam->m_nDarkRows = 0;
    cam->m_nBkgGain = 1024;
    cam->m_bDotCorrection = kind != kNoCorrection;
    cam->m_CameraFile.NoiseCalLoaded = kind == kMultiPoint;
    std::mt19937 rng(11);
    const uint32_t top = depth == 8 ? 255 : (1u << depth) - 1;
    // Three maps rising one above the other: dark frames, and the breakpoints of type 21.
    for (int j = 0; j < 3; ++j) {
      maps[j].resize(sensor);
      for (uint64_t i = 0; i < sensor; ++i) maps[j][i] = uint16_t((type == 21 ? 100 + 300 * j : 20 * (j + 1)) + rng() % 16);
    }
    gain.resize(sensor), refA.resize(sensor), refB.resize(sensor), curve.resize(sensor);
    for (uint64_t i = 0; i < sensor; ++i) {
      gain[i] = uint16_t(1000 + rng() % 48);
      refA[i] = uint16_t(top / 4 + rng() % 16), refB[i] = uint16_t(top / 2 + rng() % 16);
      curve[i] = 0.95f + float(rng() % 100) / 1000.0f;
    }
    for (size_t k = 0; k < std::size(cam->m_apNoise); ++k) cam->m_apNoise[k] = reinterpret_cast<uint8_t*>(maps[k % 3].data());
    for (uint16_t*& p : cam->m_apCoeff) p = gain.data();
    for (size_t k = 0; k < std::size(cam->m_apMultiRef); ++k) cam->m_apMultiRef[k] = k % 2 ? refB.data() : refA.data();
    for (float*& p : cam->m_apMultiCoeff) p = curve.data();
    const uint64_t n = uint64_t{kW} * kH;
    frame.resize(depth == 8 ? n : 2 * n);
    for (uint64_t i = 0; i < n; ++i) {
      const uint32_t v = std::min<uint32_t>(top, uint32_t(top / 16 + (i * 3 + i / kW) % (top * 7 / 8) + rng() % 8));
      if (depth == 8) frame[i] = uint8_t(v);
      else reinterpret_cast<uint16_t*>(frame.data())[i] = uint16_t(v);
    }
    f.SrcWidth = f.RowWidth = f.W = kW, f.SrcHeight = f.H = kH, f.Depth = depth, f.Packed = depth != 8;
  }
  void Run() {
    std::memcpy(cam->m_pWorkA, frame.data(), frame.size());
    CKvnCamera::ReadoutFrame g = f;
    cam->CorrectSensorFrame(&cam->m_CameraFile, g);
  }
  ~CorrectSetup() {
    for (uint8_t*& p : cam->m_apNoise) p = nullptr;
    for (uint16_t*& p : cam->m_apCoeff) p = nullptr;
    for (uint16_t*& p : cam->m_apMultiRef) p = nullptr;
    for (float*& p : cam->m_apMultiCoeff) p = nullptr;
    cam->FreeCameraBuffers();
  }
};

void BM_Corrections(benchmark::State& st) {
  SetReadoutThreads(1);
  CorrectSetup c(uint32_t(st.range(0)), uint32_t(st.range(1)), int(st.range(2)));
  for (auto _ : st) {
    c.Run();
    benchmark::DoNotOptimize(c.cam->m_pWorkA);
  }
  Report(st, c.frame.size());
  SetReadoutThreads(0);
}

// The multi-point curves' row kernels alone on a 1920 x 1080 frame (restored before each pass)
// with maps of a sensor a little larger: the three-slope curve (distinct breakpoint and slope
// maps) or type 21's three tables, by depth, in each form the processor runs (0 baseline, then
// AVX2, AVX-512), on one thread.
void BM_CurveRows(benchmark::State& st) {
  const bool t21 = st.range(0) == 21;
  const uint32_t depth = uint32_t(st.range(1));
  const std::vector<const correctrows::Kernels*> forms = correctrows::RunnableKernels();
  if (size_t(st.range(2)) >= forms.size()) return st.SkipWithError("form not run by this processor");
  const uint32_t SW = kW + 64, top = depth == 8 ? 255 : (1u << depth) - 1;
  const uint64_t sensor = uint64_t{SW} * (kH + 8), n = uint64_t{kW} * kH;
  std::mt19937 rng(5);
  std::vector<uint16_t> maps[3];
  std::vector<float> slopes[3];
  for (int j = 0; j < 3; ++j) {
    maps[j].resize(sensor), slopes[j].resize(sensor);
    for (uint64_t i = 0; i < sensor; ++i) {
      maps[j][i] = uint16_t((t21 ? top / 4 * (j + 1) : top / 3 * (j + 1)) + rng() % 16);
      slopes[j][i] = 0.95f + float(rng() % 100) / 1000.0f;
    }
  }
  std::vector<uint16_t> src16(n), img16(n);
  std::vector<uint8_t> src8(n), img8(n);
  for (uint64_t i = 0; i < n; ++i) {
    src16[i] = uint16_t(std::min<uint32_t>(top, uint32_t((i * 3 + i / kW) % (top + 1) + rng() % 8)));
    src8[i] = uint8_t(src16[i] & 255);
  }
  MultiPointPlan p;
  p.img8 = depth == 8 ? img8.data() : nullptr, p.img16 = depth == 8 ? nullptr : img16.data();
  p.width = kW, p.rows = kH, p.layout.rowStride = SW, p.top = top, p.colour = true, p.bayer = 1;
  if (t21) {
    for (int j = 0; j < 3; ++j) p.t21[j] = maps[j].data();
  } else {
    p.T1 = maps[0].data(), p.T2 = maps[1].data();
    p.s0 = slopes[0].data(), p.s1 = slopes[1].data(), p.s2 = slopes[2].data();
  }
  correctrows::UseKernels(forms[size_t(st.range(2))]);
  for (auto _ : st) {
    if (depth == 8) std::memcpy(img8.data(), src8.data(), n);
    else std::memcpy(img16.data(), src16.data(), 2 * n);
    MultiPointRows(p, 0, kH);
    benchmark::DoNotOptimize(p.img16 ? static_cast<void*>(p.img16) : static_cast<void*>(p.img8));
  }
  correctrows::UseKernels(nullptr);
  st.SetLabel(forms[size_t(st.range(2))]->name);
  Report(st, depth == 8 ? n : 2 * n);
}

void BM_MemcpySamples(benchmark::State& st) {
  Stages s;
  for (auto _ : st) {
    std::memcpy(s.work.data(), s.img.data(), s.img.size() * 2);
    benchmark::DoNotOptimize(s.work.data());
  }
  Report(st, s.img.size() * 2);
}

}  // namespace

BENCHMARK(BM_MemcpyPackedFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadoutUnpack)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadoutAndCorrection)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadoutMultiPoint)
    ->ArgNames({"type", "kind"})
    ->ArgsProduct({{11, 21}, {kPlainRead, kReadMultiPoint}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MemcpySamples)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackOracle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackFast)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SubtractAndGainOracle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubtractAndGainFast)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DotsOracle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DotsFast)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StagesOracle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StagesFast)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Corrections)
    ->ArgNames({"type", "depth", "kind"})
    ->Args({11, 10, kNoCorrection})
    ->Args({11, 10, kDarkAndGain})
    ->Args({11, 8, kNoCorrection})
    ->Args({11, 8, kDarkAndGain})
    ->Args({11, 9, kDarkAndGain})
    ->Args({11, 10, kMultiPoint})
    ->Args({11, 8, kMultiPoint})
    ->Args({21, 12, kDarkAndGain})
    ->Args({21, 12, kMultiPoint})
    ->Args({22, 10, kGainTwo})
    ->Args({22, 8, kGainTwo})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CurveRows)
    ->ArgNames({"type", "depth", "form"})
    ->ArgsProduct({{11}, {8, 10}, {0, 1, 2}})
    ->ArgsProduct({{21}, {12}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
