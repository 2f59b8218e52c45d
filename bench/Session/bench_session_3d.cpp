// Two-camera composition of 1280 x 1024 frames (8-bit grey and 24-bit colour): superposed,
// side by side at real size and interlaced, each composed and converted for the screen as
// the preview does once per frame; the reference is a memcpy of the two frames into the
// composed buffer and of the display image.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "KVNCamera3DView.h"

namespace {

constexpr int kW = 1280, kH = 1024;

std::vector<uint8_t> Frame(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> f(bytes);
  for (size_t i = 0; i < bytes; ++i) f[i] = uint8_t(i * 31 + seed);
  return f;
}

void BM_Compose(benchmark::State& state) {
  const int depth = int(state.range(0)), mode = int(state.range(1));
  const size_t bytes = size_t(kW) * kH * (depth == 8 ? 1 : 3);
  const std::vector<uint8_t> a = Frame(bytes, 1), b = Frame(bytes, 7);
  QKVNCamera3DView view;
  view.SetImageInfo(kW, kH, depth);
  view.Set3DMode(mode);
  for (auto _ : state) {
    view.ComposeImages(a.data(), b.data());
    view.RefreshQImageBuffer();
    benchmark::DoNotOptimize(view.DisplayBuffer()[0]);
  }
  int w = 0, h = 0;
  view.GetImageInfo(&w, &h);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * bytes + size_t(w) * h * 4));
}

// The same bytes moved with memcpy: both frames into the composed buffer, then the display
// image of the composed size.
void BM_PlainCopy(benchmark::State& state) {
  const int depth = int(state.range(0)), mode = int(state.range(1));
  const size_t bytes = size_t(kW) * kH * (depth == 8 ? 1 : 3);
  const bool doubled = mode == 8;
  const std::vector<uint8_t> a = Frame(bytes, 1), b = Frame(bytes, 7);
  std::vector<uint8_t> composed(2 * bytes), display(size_t(kW) * kH * 4 * (doubled ? 2 : 1));
  const std::vector<uint8_t> argb = Frame(display.size(), 3);
  for (auto _ : state) {
    std::memcpy(composed.data(), a.data(), bytes);
    std::memcpy(composed.data() + bytes, b.data(), bytes);
    std::memcpy(display.data(), argb.data(), display.size());
    benchmark::DoNotOptimize(display[0]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * bytes + display.size()));
}

void Args(benchmark::internal::Benchmark* b) {
  for (int depth : {8, 24})
    for (int mode : {0, 4, 8}) b->Args({depth, mode});
}

}  // namespace

BENCHMARK(BM_Compose)->Apply(Args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainCopy)->Apply(Args)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
