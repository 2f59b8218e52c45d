// Megapixels per second of demosaic methods 0-8 (and both forms of method 7) converting a
// 1920 x 1080 Bayer frame to B, G, R, 8-bit and 10-bit-in-16 sources, beside a plain copy of the
// same frame into a B, G, R sized buffer as the outside reference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Demosaic.h"
#include "DemosaicInHouse.h"
#include "Picwell.h"
#include "demosaic_images.h"

namespace {

constexpr uint32_t kCam = 0xBE7C0001;
constexpr uint32_t kW = 1920, kH = 1080;

struct Frames {
  std::vector<uint8_t> src8;
  std::vector<uint16_t> src16;
  Frames() {
    ImgLoadDriver();
    ImgInitialize(kCam, kW, kH);
    const auto img = pwtest::MakeScene("edges", kW, kH);
    src8 = pwtest::Mosaic8(img, 0);
    src16 = pwtest::Mosaic16(img, 0, 4);
  }
};

Frames& GetFrames() {
  static Frames f;
  return f;
}

void SetRate(benchmark::State& state) {
  state.counters["MP/s"] = benchmark::Counter(kW * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PlainCopy(benchmark::State& state) {
  Frames& f = GetFrames();
  std::vector<uint8_t> dst(3 * kW * kH);
  for (auto _ : state) {
    // The mosaic spread over the three channels: what any conversion must at least touch.
    std::memcpy(dst.data(), f.src8.data(), f.src8.size());
    std::memcpy(dst.data() + f.src8.size(), f.src8.data(), f.src8.size());
    std::memcpy(dst.data() + 2 * f.src8.size(), f.src8.data(), f.src8.size());
    benchmark::DoNotOptimize(dst.data());
  }
  SetRate(state);
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

void BM_Method8(benchmark::State& state) {
  Frames& f = GetFrames();
  const uint32_t method = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> dst(3 * kW * kH);
  for (auto _ : state) {
    ImgConvert8(kCam, 2, IMG_ALGO(method, 40), 0, 0, kW, kH, 0, 0, kW, kH, f.src8.data(), dst.data(), 8, 0);
    benchmark::DoNotOptimize(dst.data());
  }
  SetRate(state);
}
BENCHMARK(BM_Method8)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

void BM_Method16(benchmark::State& state) {
  Frames& f = GetFrames();
  const uint32_t method = static_cast<uint32_t>(state.range(0));
  std::vector<uint16_t> dst(3 * kW * kH);
  for (auto _ : state) {
    ImgConvert16(kCam, 7, IMG_ALGO(method, 40), 0, 0, 30, 0, kW, kH, 0, 0, kW, kH, f.src16.data(), dst.data(), 10, 0);
    benchmark::DoNotOptimize(dst.data());
  }
  SetRate(state);
}
BENCHMARK(BM_Method16)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

// The two forms of method 7, 8-bit, through the frame directly.
void BM_KimmelForm8(benchmark::State& state) {
  using namespace picwell;
  static const DemosaicMethod ref = {7, "ref", FrameLayout::Prepared, DemosaicHueKimmelReference,
                                     DemosaicHueKimmelReference};
  static const DemosaicMethod vec = {7, "vec", FrameLayout::Prepared, DemosaicHueKimmelVector,
                                     DemosaicHueKimmelVector};
  Frames& f = GetFrames();
  std::vector<uint8_t> dst(3 * kW * kH);
  DemosaicCall call{};
  call.slot = ID2Index(kCam);
  call.method = 7;
  call.width = kW;
  call.height = kH;
  call.fmt = 2;
  call.outW = kW;
  call.outH = kH;
  call.srcBits = 8;
  call.src = f.src8.data();
  call.dst = dst.data();
  const DemosaicMethod& m = state.range(0) == 0 ? ref : vec;
  for (auto _ : state) {
    RunDemosaic8(m, call);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetLabel(state.range(0) == 0 ? "reference" : "vector");
  SetRate(state);
}
BENCHMARK(BM_KimmelForm8)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
