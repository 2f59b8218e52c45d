// Benchmark of the driver's image finishing chain (smoothing, sharpening, GBCHS with a
// white-balance matrix, quarter-turn rotation, flip) on a 1920 x 1080 frame, each stage alone,
// and a plain memcpy of the same frame as the reference in the same run. Reports MP/s and MB/s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "ImgImprove.h"
#include "imagekit_geom.h"

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr uint32_t kKnees = 0x400200;
// A typical daylight white balance (R 1.5, G 1.2, B 1.0) with a little cross-talk.
const uint32_t kWb[9] = {0x18000, 0x0800, 0, 0, 0x13333, 0, 0, 0x0800, 0x10000};

struct Frames {
  std::vector<uint8_t> frame, work, out;
  // Picture-like content: smooth gradients per channel, a grid of hard edges every 64 pixels
  // and a little noise, so smoothing and sharpening see the mix of flat areas and detail
  // that camera frames have.
  explicit Frames(int bits) {
    const IMG_LAYOUT L = ImproveLayout(bits);
    const size_t n = ImproveImageBytes(kW, kH, bits);
    frame.resize(n);
    work.resize(n);
    out.resize(n);
    std::mt19937 rng(1);
    const uint32_t max = (1u << L.channelBits) - 1;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < L.channels; ++c) {
          const double g = (double(x) / kW * 0.6 + double(y) / kH * 0.3 + c * 0.05);
          const double edge = ((x / 64 + y / 64) & 1) ? 0.08 : 0.0;
          const double noise = (double(rng() % 9) - 4.0) / 255.0;
          const double v = std::clamp(g + edge + noise, 0.0, 1.0) * max;
          const size_t i = (size_t(y) * kW + x) * L.channels + c;
          if (L.sampleBytes == 2) reinterpret_cast<uint16_t*>(frame.data())[i] = uint16_t(v);
          else frame[i] = uint8_t(v);
        }
  }
};

void Report(benchmark::State& state, size_t bytes) {
  state.counters["MP/s"] = benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// Reference: one plain copy of the frame.
void BM_Memcpy(benchmark::State& state) {
  Frames f(int(state.range(0)));
  for (auto _ : state) {
    std::memcpy(f.out.data(), f.frame.data(), f.frame.size());
    benchmark::ClobberMemory();
  }
  Report(state, f.frame.size());
}

// The chain as the frame readers run it: the converted frame is copied to the work buffer
// and smoothed back into the frame, sharpened into the output, GBCHS in place, copied back to
// the frame and rotated into the output, then flipped in place.
void BM_FinishingChain(benchmark::State& state) {
  const int bits = int(state.range(0));
  Frames f(bits);
  const size_t n = f.frame.size();
  for (auto _ : state) {
    std::memcpy(f.work.data(), f.frame.data(), n);
    GaussianFilter(f.work.data(), f.frame.data(), kW, kH, bits, 8);
    Sharpen(kW, kH, bits, 5, 25, f.frame.data(), f.out.data(), 2);
    GBCHS(f.out.data(), kW, kH, bits, kWb, 12, kKnees, 27, 11, 185, 12);
    std::memcpy(f.frame.data(), f.out.data(), n);
    ImageRotate(kW, kH, bits, f.frame.data(), f.out.data(), 90);
    ImageFlip(kH, kW, bits, f.out.data(), 1, 0);
    benchmark::ClobberMemory();
  }
  Report(state, n);
}

void BM_Gaussian(benchmark::State& state) {
  const int bits = int(state.range(0));
  Frames f(bits);
  for (auto _ : state) {
    GaussianFilter(f.frame.data(), f.out.data(), kW, kH, bits, 8);
    benchmark::ClobberMemory();
  }
  Report(state, f.frame.size());
}

void BM_Sharpen(benchmark::State& state) {
  const int bits = int(state.range(0));
  Frames f(bits);
  for (auto _ : state) {
    Sharpen(kW, kH, bits, 5, 25, f.frame.data(), f.out.data(), 2);
    benchmark::ClobberMemory();
  }
  Report(state, f.frame.size());
}

void BM_GbchsTones(benchmark::State& state) {
  const int bits = int(state.range(0));
  Frames f(bits);
  for (auto _ : state) {
    GBCHS(f.frame.data(), kW, kH, bits, nullptr, 12, kKnees, 27, 11, 180, 10);
    benchmark::ClobberMemory();
  }
  Report(state, f.frame.size());
}

void BM_GbchsMatrix(benchmark::State& state) {
  const int bits = int(state.range(0));
  Frames f(bits);
  for (auto _ : state) {
    GBCHS(f.frame.data(), kW, kH, bits, kWb, 12, kKnees, 27, 11, 185, 12);
    benchmark::ClobberMemory();
  }
  Report(state, f.frame.size());
}

void BM_Rotate90(benchmark::State& state) {
  const int bits = int(state.range(0));
  Frames f(bits);
  for (auto _ : state) {
    ImageRotate(kW, kH, bits, f.frame.data(), f.out.data(), 90);
    benchmark::ClobberMemory();
  }
  Report(state, f.frame.size());
}

void BM_FlipBoth(benchmark::State& state) {
  const int bits = int(state.range(0));
  Frames f(bits);
  for (auto _ : state) {
    ImageFlip(kW, kH, bits, f.frame.data(), 1, 1);
    benchmark::ClobberMemory();
  }
  Report(state, f.frame.size());
}

// Kit resize as the driver's pixel helpers use it: cubic, whole frame, 3/4 of full HD.
void BM_ResizeCubic(benchmark::State& state) {
  Frames f(24);
  const ikgeom::Size dst{kW * 3 / 4, kH * 3 / 4};
  for (auto _ : state) {
    ikgeom::Resize_8u_C3R(f.frame.data(), {kW, kH}, kW * 3, {0, 0, kW, kH}, f.out.data(), dst.width * 3, dst,
                          0.75, 0.75, ikgeom::Interp::Cubic);
    benchmark::ClobberMemory();
  }
  Report(state, f.frame.size());
}

// 24: 8-bit B G R; 30: 10-bit B G R in 16-bit containers; 32: A R G B.
BENCHMARK(BM_Memcpy)->Arg(24)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinishingChain)->Arg(24)->Arg(30)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gaussian)->Arg(24)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sharpen)->Arg(24)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GbchsTones)->Arg(24)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GbchsMatrix)->Arg(24)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate90)->Arg(24)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlipBoth)->Arg(24)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeCubic)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
