// Benchmark of the readers' range filters on a 1920 x 1080 frame: BayerDenoise on a raw 8-bit and
// 10-bit mosaic (same-plane neighbours) and Denoise on grey and B G R images, with the readers'
// strength range. In the same run, as references: a plain memcpy of the frame and the 3x3
// smoothing GaussianFilter of the same image. Reports MP/s and MB/s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "ImgDenoise.h"
#include "ImgImprove.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// Picture-like content: a smooth gradient, hard edges every 64 pixels and sensor-like noise of a
// few levels, so that the weights see both near and far neighbours.
struct Frame {
  std::vector<uint8_t> src, dst;
  size_t bytes;
  Frame(int sampleBytes, int channels, int maxValue) {
    bytes = size_t(kW) * kH * channels * sampleBytes;
    src.resize(bytes);
    dst.resize(bytes);
    std::mt19937 rng(7);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < channels; ++c) {
          const double g = double(x) / kW * 0.6 + double(y) / kH * 0.3 + c * 0.03;
          const double edge = ((x / 64 + y / 64) & 1) ? 0.1 : 0.0;
          const double noise = (double(rng() % 9) - 4.0) / 255.0;
          const int v = int(std::clamp(g + edge + noise, 0.0, 1.0) * maxValue);
          const size_t i = (size_t(y) * kW + x) * channels + c;
          if (sampleBytes == 2) reinterpret_cast<uint16_t*>(src.data())[i] = uint16_t(v);
          else src[i] = uint8_t(v);
        }
  }
};

void Report(benchmark::State& state, size_t bytes) {
  state.counters["MP/s"] =
      benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// Reference: one plain copy of an 8-bit grey frame, of a 16-bit one and of a B G R frame.
void BM_Memcpy(benchmark::State& state) {
  const int bits = int(state.range(0));
  const IMG_LAYOUT L = ImproveLayout(bits);
  Frame f(L.sampleBytes, L.channels, (1 << L.channelBits) - 1);
  for (auto _ : state) {
    std::memcpy(f.dst.data(), f.src.data(), f.bytes);
    benchmark::ClobberMemory();
  }
  Report(state, f.bytes);
}
BENCHMARK(BM_Memcpy)->Arg(8)->Arg(10)->Arg(24)->Unit(benchmark::kMillisecond);

// Reference: the 3x3 smoothing of the finishing chain on the same image.
void BM_GaussianFilter(benchmark::State& state) {
  const int bits = int(state.range(0));
  const IMG_LAYOUT L = ImproveLayout(bits);
  Frame f(L.sampleBytes, L.channels, (1 << L.channelBits) - 1);
  for (auto _ : state) {
    GaussianFilter(f.src.data(), f.dst.data(), kW, kH, bits, 8);
    benchmark::ClobberMemory();
  }
  Report(state, f.bytes);
}
BENCHMARK(BM_GaussianFilter)->Arg(8)->Arg(10)->Arg(24)->Unit(benchmark::kMillisecond);

// Raw frame: args bits (8 or 10), Bayer flag, sigma.
void BM_BayerDenoise(benchmark::State& state) {
  const int bits = int(state.range(0)), bayer = int(state.range(1)), sigma = int(state.range(2));
  Frame f(bits > 8 ? 2 : 1, 1, (1 << bits) - 1);
  for (auto _ : state) {
    BayerDenoise(f.src.data(), f.dst.data(), kW, kH, sigma, bits, bayer);
    benchmark::ClobberMemory();
  }
  Report(state, f.bytes);
}
BENCHMARK(BM_BayerDenoise)
    ->Args({8, 1, 10})
    ->Args({8, 1, 40})
    ->Args({8, 0, 40})
    ->Args({10, 1, 40})
    ->Unit(benchmark::kMillisecond);

// Converted image: args bits (8 grey, 10 grey in 16-bit, 24 B G R), sigma; border 2 as the readers.
void BM_Denoise(benchmark::State& state) {
  const int bits = int(state.range(0)), sigma = int(state.range(1));
  const IMG_LAYOUT L = ImproveLayout(bits);
  Frame f(L.sampleBytes, L.channels, (1 << L.channelBits) - 1);
  for (auto _ : state) {
    Denoise(f.src.data(), f.dst.data(), kW, kH, 2, sigma, bits);
    benchmark::ClobberMemory();
  }
  Report(state, f.bytes);
}
BENCHMARK(BM_Denoise)->Args({8, 10})->Args({8, 40})->Args({10, 40})->Args({24, 40})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
