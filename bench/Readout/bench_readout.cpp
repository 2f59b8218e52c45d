// Benchmark of the newer families' frame read-out plus the sensor corrections on a 1920 x 1080
// frame of 10-bit packed samples (port read through the test plug-in, unpacking, dark-frame
// subtraction, pixel-sensitivity gain, dot repair), beside a plain memcpy of the same packed
// bytes in the same run. Reports MP/s and MB/s of packed input.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "CameraFixture.h"
#include "TestPluginClient.h"
#include "WPort.h"
#include "framepack.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080;

struct Setup {
  tp::Plugin plugin{"ZrPortPGE"};
  CWPort port;
  std::unique_ptr<CKvnCamera> cam;
  std::vector<uint8_t> packed, dst;
  bool ok = false;

  explicit Setup(bool corrections) {
    if (!plugin.ok() || port.LoadPortLibrary("ZrPortPGE.dylib") != 1) return;
    _ZR_ENUMITEMEX item{};
    item.Item.Size = sizeof(_ZR_ENUMITEM);
    item.Item.CameraID = 0xA001;
    if (port.Open(&item) != 0) return;
    cam = MakeCamera({.type = 11, .cfw = 100});  // Pc: sensor 2336 x 1728
    cam->m_pPort = &port;
    const uint64_t sensor = uint64_t{cam->SensorWidth()} * cam->SensorHeight();
    const uint64_t work = 6 * ((sensor + 4095) / 4096 * 4096);
    for (uint8_t** b : {&cam->m_pWorkA, &cam->m_pWorkB, &cam->m_pWorkC}) *b = new uint8_t[work]();
    cam->m_nWorkBufferBytes = work;
    _CAMERA_SETTINGS& s = *cam->Active();
    s.RoiX = s.RoiY = 0, s.RoiWidth = kW, s.RoiHeight = kH;
    s.Binning = 0, s.Plus = 0, s.CameraOptions = 0, s.ImgFormat = 1, s.PixDepth = 10, s.HdRoi = 0;
    s.NoiseDkCol = s.NoiseAuto = s.NoiseApsc = 0, s.Gain = 0, s.Jpeg = 0, s.ResizePct = 100;
    s.NoiseRed = corrections, s.NoiseSens = corrections;
    cam->m_nDarkCols = 0;
    cam->m_nBkgGain = 1024;
    std::mt19937 rng(3);
    for (int set = 0; set < 8; ++set) {
      auto* bkg = new uint8_t[sensor * 2];
      auto* gain = new uint16_t[sensor];
      for (uint64_t i = 0; i < sensor; ++i) {
        reinterpret_cast<uint16_t*>(bkg)[i] = uint16_t(40 + rng() % 16);
        gain[i] = uint16_t(1000 + rng() % 48);
      }
      cam->m_apNoise[set] = bkg;
      cam->m_apCoeff[set] = gain;
    }
    std::vector<uint16_t> img(size_t(kW) * kH);
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) img[size_t(y) * kW + x] = uint16_t(60 + (x * 3 + y) % 900 + rng() % 8);
    packed = framepack::PackBits(img, 10);
    TP(plugin, TpSetImage)(packed.data(), uint32_t(packed.size()));
    dst.resize(size_t(kW) * kH * 6);
    ok = true;
  }
  ~Setup() {
    if (cam) cam->FreeCameraBuffers();
    cam.reset();
    port.Close();
  }
};

void Report(benchmark::State& st, size_t bytes) {
  st.SetItemsProcessed(int64_t(st.iterations()) * kW * kH);
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(bytes));
  st.counters["MP/s"] = benchmark::Counter(double(kW) * kH * double(st.iterations()) / 1e6, benchmark::Counter::kIsRate);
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
  Setup s(false);
  if (!s.ok) return st.SkipWithError("test plug-in not available");
  for (auto _ : st) benchmark::DoNotOptimize(s.cam->CameraReadData(&s.cam->m_CameraFile, 0, s.dst.data(), 0, 0, 0, 0, 5000, 0, s.dst.size()));
  Report(st, s.packed.size());
}

void BM_ReadoutAndCorrection(benchmark::State& st) {
  Setup s(true);
  if (!s.ok) return st.SkipWithError("test plug-in not available");
  for (auto _ : st) benchmark::DoNotOptimize(s.cam->CameraReadData(&s.cam->m_CameraFile, 0, s.dst.data(), 0, 0, 0, 0, 5000, 0, s.dst.size()));
  Report(st, s.packed.size());
}

}  // namespace

BENCHMARK(BM_MemcpyPackedFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadoutUnpack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadoutAndCorrection)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
