// Frames per second of ZrMemoryReadFrame through the driver library on a RAW recording: a
// 1920 x 1080 Bayer recording of 10-bit samples (type 22, stored with its sensor window as the
// camera sends it), made by the recording generator, opened with ZrOpenRawCamera and served
// by the RAW plug-in, read frame by frame into B G R. Beside it, in the same run: ImgConvert16
// of a frame of the same size alone, and a memcpy of the B G R output. Each reports frames per
// second and MP/s (output pixels). The driver's row loops, the RAW plug-in's frame reads and
// the library's conversion use the processors the process may run on: run it under taskset
// -c 0 for the single-thread figure and on 8 processors beside it (ZR_READOUT_THREADS sets the
// count of the driver and the plug-in, not the library's).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Picwell.h"
#include "RawGen.h"
#include "ZirraDrv.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080, kFrames = 8;

void Report(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["MP/s"] =
      benchmark::Counter(double(state.iterations()) * kW * kH / 1e6, benchmark::Counter::kIsRate);
}

void BM_ZrMemoryReadFrameRawBgr(benchmark::State& state) {
  const std::string root = rawgen::TempFolder("bench_frames_raw");
  rawgen::Recipe recipe;
  recipe.folder = root + "/rec";
  recipe.cameraType = 22;
  recipe.width = kW;
  recipe.height = kH;
  recipe.depth = 10;
  recipe.colour = true;
  recipe.frameCount = kFrames;
  recipe.writeLut = false;
  recipe.editHeader = [](_RAW_FILE_HEADER& hd) {
    _CAMERA_SETTINGS& s = hd.CameraFile.Settings;
    s.Wb11 = s.Wb22 = s.Wb33 = 0x10000;
    s.Brightness = 25, s.Contrast = 10, s.Hue = 180, s.Saturation = 10;
    s.GammaWord = 655370, s.KneeWord = 0x400200;
    s.GaussFlt = s.Sharpen = 0;
  };
  rawgen::Recording rec;
  ZR_HANDLE h = nullptr;
  if (root.empty() || !rawgen::Write(recipe, &rec) || ZrLoadDriver(0) != ZR_ERROR_NONE ||
      ZrOpenRawCamera(recipe.folder.c_str(), &h) != ZR_ERROR_NONE) {
    state.SkipWithError("recording not made or not opened");
    rawgen::RemoveTree(root);
    return;
  }
  _ZR_SETTINGS s{};
  s.Size = ZR_SETTINGS_SIZE;
  ZrReadCameraSettings(h, &s);
  s.PixDepth = 24;
  s.ImgFormat = 2;
  s.CiMode = s.CiThr = 0;  // the same demosaic method as the plain conversion beside it
  uint32_t bytes = 0;
  if (ZrRefreshCameraSettings(h, &s) != ZR_ERROR_NONE ||
      ZrGetParameter(h, &s, ZR_PARAM_IMAGE_BYTES, &bytes) != ZR_ERROR_NONE || bytes != kW * kH * 3) {
    state.SkipWithError("B G R output not accepted");
  } else {
    std::vector<uint8_t> out(bytes);
    uint32_t k = 0;
    for (auto _ : state) {
      if (ZrMemoryReadFrame(h, 0, 0, k, out.data()) != ZR_ERROR_NONE) {
        state.SkipWithError("read failed");
        break;
      }
      k = (k + 1) % kFrames;
      benchmark::DoNotOptimize(out.data());
    }
    Report(state);
  }
  ZrCloseCamera(h);
  ZrUnloadDriver();
  rawgen::RemoveTree(root);
}

void BM_ImgConvert16Bgr(benchmark::State& state) {
  ImgLoadDriver();
  ImgInitialize(0xB002, kW, kH, 0);
  std::vector<uint16_t> samples(uint64_t{kW} * kH);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t(((i * 2654435761u) >> 22) & 0x3FF);  // 10-bit samples
  std::vector<uint8_t> out(uint64_t{kW} * kH * 3);
  for (auto _ : state) {
    ImgConvert16(0xB002, 2, 0, 0, 0, 24, 0, kW, kH, 0, 0, kW, kH, samples.data(), out.data(), 10, 0);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state);
}

void BM_MemcpyBgr(benchmark::State& state) {
  std::vector<uint8_t> a(uint64_t{kW} * kH * 3, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
  Report(state);
}

BENCHMARK(BM_ZrMemoryReadFrameRawBgr)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImgConvert16Bgr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyBgr)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
