// Benchmark of the old-design P reader on a 1280 x 1024 type 18 frame in 1280-byte blocks
// (port read through the test plug-in, payload joining, 10-bit unpacking, conversion and
// finishing) to 16-bit and to 8-bit grey output, beside two outside references measured in the
// same run: a plain memcpy of the same camera bytes and the image library's ImgConvert16 alone
// on the unpacked samples. Reports MP/s and MB/s of camera bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "CameraFixture.h"
#include "Picwell.h"
#include "TestPluginClient.h"
#include "WPort.h"
#include "framepack.h"
#include "pframe.h"

namespace {

constexpr uint32_t kW = 1280, kH = 1024, kCfw = 80;
constexpr uint32_t kCamId = 0xA001;

std::vector<uint16_t> Image() {
  std::vector<uint16_t> img(size_t(kW) * kH);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) img[size_t(y) * kW + x] = uint16_t((x * 3 + y * 5) % 1024);
  return img;
}

struct Setup {
  tp::Plugin plugin{"ZrPortPGE"};
  CWPort port;
  std::unique_ptr<CKvnCamera> cam;
  std::vector<uint8_t> stream, dst;
  bool ok = false;

  explicit Setup(uint32_t depth) {
    if (!plugin.ok() || port.LoadPortLibrary("ZrPortPGE.dylib") != 1) return;
    _ZR_ENUMITEMEX item{};
    item.Item.Size = sizeof(_ZR_ENUMITEM);
    item.Item.CameraID = kCamId;
    if (port.Open(&item) != 0) return;
    cam = MakeCamera({.type = 18, .cfw = kCfw});
    cam->m_pPort = &port;
    _CAMERA_FILE& f = cam->m_CameraFile;
    f.SensorWidth = kW, f.SensorHeight = kH, f.SensorPixels = kW * kH;
    const uint64_t work = 6ull * kW * kH;
    for (uint8_t** b : {&cam->m_pWorkA, &cam->m_pWorkB, &cam->m_pWorkC}) *b = new uint8_t[work]();
    cam->m_nWorkBufferBytes = work;
    _CAMERA_SETTINGS& s = *cam->Active();
    s.RoiX = s.RoiY = 0, s.RoiWidth = kW, s.RoiHeight = kH, s.Binning = 0, s.Plus = 0;
    s.ImgFormat = depth == 8 ? 0 : 1, s.PixDepth = depth, s.PixGain = 0, s.Lut = 0, s.CmpRatio = 100;
    s.NoiseRed = s.NoiseDkCol = s.NoiseSens = s.NoiseAuto = s.NoiseApsc = 0, s.Gain = 0, s.ExpMode = 0;
    s.RotAngle = s.Flip = s.GaussFlt = s.Sharpen = s.DynamicNr = 0, s.Irig = 0;
    cam->m_nDarkCols = cam->m_nDarkRows = 0;
    cam->m_bDotCorrection = 0;
    ImgLoadDriver();
    ImgInitialize(kCamId, kW, kH, 0);
    stream = pframe::Stream(Image(), kCfw, 18);
    TP(plugin, TpSetImage)(stream.data(), uint32_t(stream.size()));
    dst.resize(size_t(kW) * kH * 2);
    ok = cam->CameraReadData(&cam->m_CameraFile, 0, dst.data(), 0, 0, 0, 0, 5000, 0, dst.size()) == 0;
  }
  ~Setup() {
    if (cam) cam->FreeCameraBuffers();
    cam.reset();
    port.Close();
  }
};

void Report(benchmark::State& st, size_t bytes) {
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(bytes));
  st.counters["MP/s"] =
      benchmark::Counter(double(kW) * kH * double(st.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_MemcpyCameraBytes(benchmark::State& st) {
  const auto stream = pframe::Stream(Image(), kCfw, 18);
  std::vector<uint8_t> out(stream.size());
  for (auto _ : st) {
    std::memcpy(out.data(), stream.data(), stream.size());
    benchmark::DoNotOptimize(out.data());
  }
  Report(st, stream.size());
}

void BM_ImgConvert16Alone(benchmark::State& st) {
  const uint32_t depth = uint32_t(st.range(0));
  ImgLoadDriver();
  ImgInitialize(kCamId, kW, kH, 0);
  const auto img = Image();
  std::vector<uint8_t> out(size_t(kW) * kH * 2);
  if (ImgConvert16(kCamId, depth == 8 ? 0 : 1, 0, 0, 0, depth, 0, kW, kH, 0, 0, kW, kH, img.data(), out.data(), 10,
                   0) != 1)
    return st.SkipWithError("conversion refused");
  for (auto _ : st)
    benchmark::DoNotOptimize(ImgConvert16(kCamId, depth == 8 ? 0 : 1, 0, 0, 0, depth, 0, kW, kH, 0, 0, kW, kH,
                                          img.data(), out.data(), 10, 0));
  Report(st, pframe::ReadLength(uint64_t{kW} * kH, kCfw, 18));
}

void BM_ReadP(benchmark::State& st) {
  Setup s(uint32_t(st.range(0)));
  if (!s.ok) return st.SkipWithError("test plug-in or reader not available");
  for (auto _ : st)
    benchmark::DoNotOptimize(
        s.cam->CameraReadData(&s.cam->m_CameraFile, 0, s.dst.data(), 0, 0, 0, 0, 5000, 0, s.dst.size()));
  Report(st, s.stream.size());
}

}  // namespace

BENCHMARK(BM_MemcpyCameraBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImgConvert16Alone)->Arg(10)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadP)->Arg(10)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
