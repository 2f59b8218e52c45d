// Frames per second of the recorded-frame read-out (ZrMemoryReadFrame's camera operation:
// port read, unpacking, corrections, conversion to B G R, finishing) on a 1920 x 1080 Bayer
// frame of 10-bit samples, with the test plug-in serving the packed frame as camera memory.
// Beside it, in the same run: ImgConvert16 of the same frame alone, and a memcpy of the B G R
// output size. Each reports frames per second and MP/s. The read-out runs with 1 and 8 threads
// (the argument) for the driver's row loops; the conversion itself runs on the calling thread.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ParallelRows.h"
#include "Picwell.h"
#include "TestPluginClient.h"
#include "WPort.h"
#include "ZrCamera.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080;

std::vector<uint8_t> PackedFrame(uint32_t pixels) {
  std::vector<uint8_t> bytes(uint64_t{pixels} * 5 / 4 + 4096);
  uint32_t state = 12345;
  for (auto& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = uint8_t(state >> 16);
  }
  return bytes;
}

void Report(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["MP/s"] =
      benchmark::Counter(double(state.iterations()) * kW * kH / 1e6, benchmark::Counter::kIsRate);
}

void BM_ReadMemoryFrameBgr(benchmark::State& state) {
  SetReadoutThreads(uint32_t(state.range(0)));  // threads of the driver's row loops
  tp::Plugin plugin("ZrPortPGE");
  if (!plugin.ok()) {
    state.SkipWithError("test plug-in not placed");
    return;
  }
  TP(plugin, TpReset)();
  ImgLoadDriver();
  CWPort port;
  port.LoadPortLibrary("ZrPortPGE.dylib");
  CKvnCamera cam;
  _ZR_ENUMITEMEX item{};
  item.Item.Size = sizeof(_ZR_ENUMITEM);
  item.Item.CameraID = 0xA001;
  item.Item.CameraType = 11;  // Pc, 2336 x 1728 colour sensor
  item.Item.NewDesign = 1;
  item.Item.SensorType = 1;
  item.Item.LinkType = ZR_LINK_ETHERNET;
  item.Item.CfwVersion = 100;
  item.Item.Cfw2Version = 100;
  item.Item.Revision = 2;
  if (cam.Open(&item, &port) != ZR_ERROR_NONE) {
    state.SkipWithError("camera did not open");
    return;
  }
  _CAMERA_SETTINGS& a = *cam.Active();
  a.RoiX = a.RoiY = 0;
  a.RoiWidth = kW;
  a.RoiHeight = kH;
  a.Binning = 0;
  a.ResizePct = 100;
  a.ImgFormat = 2;
  a.PixDepth = 24;
  a.ExpMode = a.Plus = a.HdRoi = 0;
  a.CameraOptions &= ~ZR_CAMOPT_VALID;
  a.GaussFlt = a.Sharpen = a.Lut = a.RotAngle = a.Flip = 0;
  a.CiMode = a.CiThr = 0;  // the same demosaic method as the plain conversion beside it
  const std::vector<uint8_t> frame = PackedFrame(2 * kW * kH);
  TP(plugin, TpSetImage)(frame.data(), uint32_t(frame.size()));
  std::vector<uint8_t> out(uint64_t{kW} * kH * 3);
  for (auto _ : state) {
    const ZR_ERROR r = cam.ReadMemoryFrameInto(0, 0, 0, out.data(), out.size(), 0);
    if (r != ZR_ERROR_NONE) {
      state.SkipWithError("read failed");
      break;
    }
    TP(plugin, TpClearLog)();
    benchmark::DoNotOptimize(out.data());
  }
  Report(state);
  cam.Close();
}

void BM_ImgConvert16Bgr(benchmark::State& state) {
  ImgLoadDriver();
  ImgInitialize(0xB001, kW, kH, 0);
  std::vector<uint16_t> samples(uint64_t{kW} * kH);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t(((i * 2654435761u) >> 22) & 0x3FF);  // 10-bit samples
  std::vector<uint8_t> out(uint64_t{kW} * kH * 3);
  for (auto _ : state) {
    ImgConvert16(0xB001, 2, 0, 0, 0, 24, 0, kW, kH, 0, 0, kW, kH, samples.data(), out.data(), 10, 0);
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

BENCHMARK(BM_ReadMemoryFrameBgr)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImgConvert16Bgr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyBgr)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
