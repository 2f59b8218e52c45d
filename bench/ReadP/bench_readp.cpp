// Benchmark of the old-design P reader on a 1920 x 1080 colour frame in 1280-byte blocks (port
// read through the test plug-in, payload joining, 10-bit unpacking, the sensor corrections,
// conversion to B G R and finishing), on one read-out thread, beside a plain memcpy of the same
// camera bytes and the image library's conversion of the unpacked samples alone, measured in the
// same run. Run it under taskset -c 0 for the one-core figure (the image library's conversion
// uses the processors the process may run on). Reports frames per second and MB/s of camera
// bytes.
//
// Beside them, the corrections of a type 19 frame with the multi-point gain alone and a plain
// read of the frame and maps they use.
//
// Cases (type, corrections): type 18 and type 19 without corrections; type 18 with the dark
// frame, the single gain and the dot repair; type 19 with the dark-column levelling, the dark
// frame of its zone, the single gain, the dot repair and digital gain 1 or 2; either type with
// the multi-point gain in place of the single one.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "CameraFixture.h"
#include "ParallelRows.h"
#include "Picwell.h"
#include "ReadPRows.h"
#include "TestPluginClient.h"
#include "WPort.h"
#include "framepack.h"
#include "pframe.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080, kCfw = 80;
constexpr uint32_t kCamId = 0xA001;
constexpr uint32_t kDarkCols19 = 40;  // type 19 camera rows: reference columns ahead of the image

enum Corrections { kNone = 0, kSingle = 1, kMulti = 2, kSingleGain2 = 3 };

// Camera samples of one frame: a ramp with noise, rowW samples a row (the type 19 reference
// columns hold a dark level).
std::vector<uint16_t> Image(uint32_t rowW, uint32_t dark) {
  std::mt19937 rng(5);
  std::vector<uint16_t> img(size_t(rowW) * kH);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < rowW; ++x)
      img[size_t(y) * rowW + x] = uint16_t(x < dark ? 40 + rng() % 8 : 60 + ((x * 3 + y * 5) % 900) + rng() % 16);
  return img;
}

struct Setup {
  tp::Plugin plugin{"ZrPortPGE"};
  CWPort port;
  std::unique_ptr<CKvnCamera> cam;
  std::vector<uint8_t> stream, dst;
  std::vector<uint16_t> noise, coeff, refA, refB;
  std::vector<float> c0, c1, c2;
  bool ok = false;

  Setup(uint32_t type, int corrections) {
    if (!plugin.ok() || port.LoadPortLibrary("ZrPortPGE.dylib") != 1) return;
    _ZR_ENUMITEMEX item{};
    item.Item.Size = sizeof(_ZR_ENUMITEM);
    item.Item.CameraID = kCamId;
    if (port.Open(&item) != 0) return;
    cam = MakeCamera({.type = type, .colour = 1, .cfw = kCfw});
    cam->m_pPort = &port;
    _CAMERA_FILE& f = cam->m_CameraFile;
    f.SensorWidth = kW, f.SensorHeight = kH, f.SensorPixels = kW * kH;
    const uint64_t sensor = uint64_t{kW} * kH;
    const uint64_t work = 6 * (sensor + 64 * kH);
    for (uint8_t** b : {&cam->m_pWorkA, &cam->m_pWorkB, &cam->m_pWorkC}) *b = new uint8_t[work]();
    cam->m_nWorkBufferBytes = work;
    _CAMERA_SETTINGS& s = *cam->Active();
    s.RoiX = s.RoiY = 0, s.RoiWidth = kW, s.RoiHeight = kH, s.Binning = 0, s.Plus = 0;
    s.ImgFormat = 2, s.PixDepth = 24, s.PixGain = 0, s.Lut = 0, s.CmpRatio = 100, s.CiMode = s.CiThr = 0;
    s.NoiseRed = s.NoiseDkCol = s.NoiseSens = s.NoiseAuto = s.NoiseApsc = 0, s.Gain = 0, s.ExpMode = 0;
    s.RotAngle = s.Flip = s.GaussFlt = s.Sharpen = s.DynamicNr = 0, s.Irig = 0, s.AcqFlags = 0;
    s.Wb11 = s.Wb22 = s.Wb33 = 0x10000;
    s.Brightness = 25, s.Contrast = 10, s.Hue = 180, s.Saturation = 10;
    s.GammaWord = 655370, s.KneeWord = 0x400200;
    cam->m_nDarkCols = type == 19 ? kDarkCols19 : 0;
    cam->m_nDarkRows = 0;
    cam->m_bDotCorrection = corrections != kNone;
    cam->m_nCfaPattern = 0;
    if (corrections != kNone) {
      s.NoiseRed = 1, s.NoiseSens = 1, s.NoiseDkCol = type == 19;
      if (type == 19) s.Gain = corrections == kSingleGain2 ? 2 : 1;
      // One frame of each kind, shared by every slot (the reader picks the slot by timing).
      std::mt19937 rng(3);
      noise.resize(sensor), coeff.resize(sensor), refA.resize(sensor), refB.resize(sensor);
      c0.resize(sensor), c1.resize(sensor), c2.resize(sensor);
      for (uint64_t i = 0; i < sensor; ++i) {
        noise[i] = uint16_t(20 + rng() % 16);
        coeff[i] = uint16_t(1000 + rng() % 48);
        refA[i] = uint16_t(200 + rng() % 32);
        refB[i] = uint16_t(600 + rng() % 32);
        c0[i] = 0.95f + float(rng() % 100) / 1000.0f;
        c1[i] = 0.9f + float(rng() % 200) / 1000.0f;
        c2[i] = 0.8f + float(rng() % 300) / 1000.0f;
      }
      for (uint8_t*& p : cam->m_apNoise) p = reinterpret_cast<uint8_t*>(noise.data());
      for (uint16_t*& p : cam->m_apCoeff) p = coeff.data();
      if (corrections == kMulti) {
        cam->m_bMultiPSC = 1;
        for (size_t k = 0; k < std::size(cam->m_apMultiRef); ++k)
          cam->m_apMultiRef[k] = k % 2 ? refB.data() : refA.data();
        for (size_t k = 0; k < std::size(cam->m_apMultiCoeff); ++k)
          cam->m_apMultiCoeff[k] = k % 3 == 0 ? c0.data() : k % 3 == 1 ? c1.data() : c2.data();
      }
    }
    ImgLoadDriver();
    ImgInitialize(kCamId, kW, kH, 0);
    const uint32_t dark = cam->m_nDarkCols;
    stream = pframe::Stream(Image(kW + dark, dark), kCfw, type);
    TP(plugin, TpSetImage)(stream.data(), uint32_t(stream.size()));
    dst.resize(size_t(kW) * kH * 3);
    ok = cam->CameraReadData(&cam->m_CameraFile, 0, dst.data(), 0, 0, 0, 0, 5000, 0, dst.size()) == 0;
  }
  ~Setup() {
    if (cam) {
      for (uint8_t*& p : cam->m_apNoise) p = nullptr;
      for (uint16_t*& p : cam->m_apCoeff) p = nullptr;
      for (uint16_t*& p : cam->m_apMultiRef) p = nullptr;
      for (float*& p : cam->m_apMultiCoeff) p = nullptr;
      cam->FreeCameraBuffers();
    }
    cam.reset();
    port.Close();
  }
};

void Report(benchmark::State& st, size_t bytes) {
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(bytes));
  st.counters["fps"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}

void BM_MemcpyCameraBytes(benchmark::State& st) {
  const auto stream = pframe::Stream(Image(kW, 0), kCfw, 18);
  std::vector<uint8_t> out(stream.size());
  for (auto _ : st) {
    std::memcpy(out.data(), stream.data(), stream.size());
    benchmark::DoNotOptimize(out.data());
  }
  Report(st, stream.size());
}

void BM_ImgConvert16BgrAlone(benchmark::State& st) {
  ImgLoadDriver();
  ImgInitialize(kCamId, kW, kH, 0);
  const auto img = Image(kW, 0);
  std::vector<uint8_t> out(size_t(kW) * kH * 3);
  if (ImgConvert16(kCamId, 2, 0, 0, 0, 24, 0, kW, kH, 0, 0, kW, kH, img.data(), out.data(), 10, 0) != 1)
    return st.SkipWithError("conversion refused");
  for (auto _ : st)
    benchmark::DoNotOptimize(ImgConvert16(kCamId, 2, 0, 0, 0, 24, 0, kW, kH, 0, 0, kW, kH, img.data(), out.data(), 10, 0));
  Report(st, pframe::ReadLength(uint64_t{kW} * kH, kCfw, 18));
}

void BM_ReadP(benchmark::State& st) {
  SetReadoutThreads(1);
  Setup s(uint32_t(st.range(0)), int(st.range(1)));
  if (!s.ok) return st.SkipWithError("test plug-in or reader not available");
  for (auto _ : st)
    benchmark::DoNotOptimize(
        s.cam->CameraReadData(&s.cam->m_CameraFile, 0, s.dst.data(), 0, 0, 0, 0, 5000, 0, s.dst.size()));
  Report(st, s.stream.size());
  SetReadoutThreads(0);
}

// The corrections of a type 19 frame with the multi-point gain alone: the dark-column levels,
// the dark frame and the curve's five maps, one core, beside a plain read of the same frame and
// maps (the memory traffic the pass cannot go below).
struct MultiStage {
  std::vector<uint16_t> img, dark, refA, refB;
  std::vector<float> c0, c1, c2;
  std::vector<int32_t> L, R;
  PCorrectPlan plan;
  MultiStage() {
    const size_t n = size_t(kW) * kH;
    std::mt19937 rng(9);
    img = Image(kW, 0);
    dark.resize(n), refA.resize(n), refB.resize(n), c0.resize(n), c1.resize(n), c2.resize(n);
    for (size_t i = 0; i < n; ++i) {
      dark[i] = uint16_t(20 + rng() % 16), refA[i] = uint16_t(200 + rng() % 32), refB[i] = uint16_t(600 + rng() % 32);
      c0[i] = 0.95f + float(rng() % 100) / 1000.0f;
      c1[i] = 0.9f + float(rng() % 200) / 1000.0f;
      c2[i] = 0.8f + float(rng() % 300) / 1000.0f;
    }
    L.resize(kH), R.resize(kH);
    for (uint32_t y = 0; y < kH; ++y) L[y] = int32_t(40 + rng() % 8), R[y] = int32_t(40 + rng() % 8);
    plan.img = img.data(), plan.width = kW, plan.rows = kH;
    plan.dark = dark.data(), plan.darkMap.pitch = kW;
    plan.darkColumns = true, plan.levelL = L.data(), plan.levelR = R.data(), plan.pedestal = 256;
    plan.refA = refA.data(), plan.refB = refB.data(), plan.c0 = c0.data(), plan.c1 = c1.data(), plan.c2 = c2.data();
    plan.full.pitch = kW, plan.colour = true;
  }
};

// The pass has no data-dependent branch: it runs on its own output again at the same speed.
// The argument: rows per call, the calls covering a frame's pixels; 1080 streams the frame and
// its maps from memory, 8 works the first eight rows again and again (in cache: the arithmetic).
void BM_CorrectPMultiRows(benchmark::State& st) {
  MultiStage m;
  const uint32_t rows = uint32_t(st.range(0));
  for (auto _ : st) {
    for (uint32_t y = 0; y < kH; y += rows) CorrectPRows(m.plan, 0, rows);
    benchmark::DoNotOptimize(m.img.data());
  }
  Report(st, pframe::ReadLength(uint64_t{kW} * kH, kCfw, 19));
}

template <class T>
uint64_t Sum(const std::vector<T>& v) {
  const auto* w = reinterpret_cast<const uint64_t*>(v.data());
  uint64_t s = 0;
  for (size_t i = 0; i < v.size() * sizeof(T) / 8; ++i) s += w[i];
  return s;
}

void BM_ReadFrameAndMultiMaps(benchmark::State& st) {
  MultiStage m;
  for (auto _ : st)
    benchmark::DoNotOptimize(Sum(m.img) + Sum(m.dark) + Sum(m.refA) + Sum(m.refB) + Sum(m.c0) + Sum(m.c1) + Sum(m.c2));
  Report(st, pframe::ReadLength(uint64_t{kW} * kH, kCfw, 19));
}

}  // namespace

BENCHMARK(BM_ReadFrameAndMultiMaps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorrectPMultiRows)->Arg(kH)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyCameraBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImgConvert16BgrAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadP)
    ->ArgNames({"type", "corr"})
    ->Args({18, kNone})
    ->Args({19, kNone})
    ->Args({18, kSingle})
    ->Args({19, kSingle})
    ->Args({19, kSingleGain2})
    ->Args({18, kMulti})
    ->Args({19, kMulti})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
