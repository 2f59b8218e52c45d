// Conversion speed of libPicwell in megapixels per second: every demosaic method through
// ImgConvert8 (8-bit Bayer to B G R) and ImgConvert16 (10-bit Bayer to B G R and to 16-bit
// B G R), the grey paths, and binning; beside two outside references in the same run: a plain
// copy of the output frame and a straightforward bilinear demosaic loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Picwell.h"

namespace {

constexpr uint32_t kCam = 1;
struct FrameSize {
  uint32_t w, h;
};
constexpr FrameSize kSizes[] = {{1920, 1080}, {2560, 1600}};  // 2.07 MP and 4.10 MP

// A frame with some structure (a smooth ramp plus noise), the same for every run.
template <class T>
const std::vector<T>& Frame(uint32_t w, uint32_t h, uint32_t bits) {
  static std::vector<T> v[2][2];
  std::vector<T>& f = v[w == 1920 ? 0 : 1][sizeof(T) == 1 ? 0 : 1];
  if (f.empty()) {
    std::mt19937 rng(7);
    f.resize(static_cast<size_t>(w) * h);
    const uint32_t maxv = (1u << bits) - 1;
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t c = 0; c < w; ++c) f[static_cast<size_t>(r) * w + c] = static_cast<T>(((r + c) * maxv / (w + h) + rng() % 16) & maxv);
  }
  return f;
}

void Setup(uint32_t w, uint32_t h) {
  static bool done = false;
  if (!done) {
    ImgLoadDriver();
    ImgInitialize(kCam, 2560, 1600);
    done = true;
  }
}

void Report(benchmark::State& st, uint32_t w, uint32_t h) {
  st.counters["MP/s"] = benchmark::Counter(static_cast<double>(w) * h * static_cast<double>(st.iterations()) / 1e6,
                                           benchmark::Counter::kIsRate);
}

// Args: method, size index.
void BM_ImgConvert8_BGR(benchmark::State& st) {
  const FrameSize s = kSizes[st.range(1)];
  Setup(s.w, s.h);
  const std::vector<uint8_t>& src = Frame<uint8_t>(s.w, s.h, 8);
  std::vector<uint8_t> dst(static_cast<size_t>(s.w) * s.h * 3);
  const uint32_t method = static_cast<uint32_t>(st.range(0));
  if (!ImgConvert8(kCam, IMG_FMT_BGR24, method, 0, 0, s.w, s.h, 0, 0, s.w, s.h, src.data(), dst.data(), 8, 0)) {
    st.SkipWithError("method not available");
    return;
  }
  for (auto _ : st) {
    ImgConvert8(kCam, IMG_FMT_BGR24, method, 0, 0, s.w, s.h, 0, 0, s.w, s.h, src.data(), dst.data(), 8, 0);
    benchmark::DoNotOptimize(dst.data());
  }
  Report(st, s.w, s.h);
}

// Args: method, size index, output format (2 bytes, 7 16-bit B G R).
void BM_ImgConvert16(benchmark::State& st) {
  const FrameSize s = kSizes[st.range(1)];
  Setup(s.w, s.h);
  const std::vector<uint16_t>& src = Frame<uint16_t>(s.w, s.h, 10);
  std::vector<uint16_t> dst(static_cast<size_t>(s.w) * s.h * 3);
  const uint32_t method = static_cast<uint32_t>(st.range(0));
  const uint32_t fmt = static_cast<uint32_t>(st.range(2));
  const uint32_t outBits = fmt == IMG_FMT_BGR48 ? 30 : 24;
  if (!ImgConvert16(kCam, fmt, method, 0, 0, outBits, 0, s.w, s.h, 0, 0, s.w, s.h, src.data(), dst.data(), 10, 0)) {
    st.SkipWithError("method not available");
    return;
  }
  for (auto _ : st) {
    ImgConvert16(kCam, fmt, method, 0, 0, outBits, 0, s.w, s.h, 0, 0, s.w, s.h, src.data(), dst.data(), 10, 0);
    benchmark::DoNotOptimize(dst.data());
  }
  Report(st, s.w, s.h);
}

// Grey and binned paths. Args: size index, format (0 grey 8, 1 grey 16, 3 A R G B through
// method 0), binning. Megapixels are counted at the source.
void BM_ImgConvert16_Paths(benchmark::State& st) {
  const FrameSize s = kSizes[st.range(0)];
  Setup(s.w, s.h);
  const std::vector<uint16_t>& src = Frame<uint16_t>(s.w, s.h, 10);
  std::vector<uint16_t> dst(static_cast<size_t>(s.w) * s.h * 2);
  const uint32_t fmt = static_cast<uint32_t>(st.range(1)), bin = static_cast<uint32_t>(st.range(2));
  const uint32_t outW = s.w / (bin + 1), outH = s.h / (bin + 1);
  const uint32_t outBits = fmt == IMG_FMT_GRAY16 ? 10 : (fmt == IMG_FMT_GRAY8 ? 8 : 24);
  for (auto _ : st) {
    ImgConvert16(kCam, fmt, 0, 0, bin, outBits, 0, s.w, s.h, 0, 0, outW, outH, src.data(), dst.data(), 10, 0);
    benchmark::DoNotOptimize(dst.data());
  }
  Report(st, s.w, s.h);
}

// Outside reference 1: a plain copy of the B G R output frame.
void BM_Reference_Memcpy(benchmark::State& st) {
  const FrameSize s = kSizes[st.range(0)];
  std::vector<uint8_t> a(static_cast<size_t>(s.w) * s.h * 3, 1), b(a.size());
  for (auto _ : st) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
  Report(st, s.w, s.h);
}

// Outside reference 2: a straightforward bilinear demosaic (RGGB, clamped borders, B G R out).
void BM_Reference_PlainBilinear(benchmark::State& st) {
  const FrameSize s = kSizes[st.range(0)];
  const std::vector<uint8_t>& src = Frame<uint8_t>(s.w, s.h, 8);
  std::vector<uint8_t> dst(static_cast<size_t>(s.w) * s.h * 3);
  const int W = static_cast<int>(s.w), H = static_cast<int>(s.h);
  auto at = [&](int r, int c) -> int {
    r = r < 0 ? -r : (r >= H ? 2 * H - 2 - r : r);
    c = c < 0 ? -c : (c >= W ? 2 * W - 2 - c : c);
    return src[static_cast<size_t>(r) * W + c];
  };
  for (auto _ : st) {
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) {
        uint8_t* d = &dst[(static_cast<size_t>(r) * W + c) * 3];
        const bool redRow = (r & 1) == 0, redCol = (c & 1) == 0;
        const int cross = (at(r - 1, c) + at(r + 1, c) + at(r, c - 1) + at(r, c + 1)) / 4;
        const int diag = (at(r - 1, c - 1) + at(r - 1, c + 1) + at(r + 1, c - 1) + at(r + 1, c + 1)) / 4;
        const int horiz = (at(r, c - 1) + at(r, c + 1)) / 2, vert = (at(r - 1, c) + at(r + 1, c)) / 2;
        const int v = at(r, c);
        if (redRow && redCol) d[2] = v, d[1] = cross, d[0] = diag;
        else if (!redRow && !redCol) d[0] = v, d[1] = cross, d[2] = diag;
        else if (redRow) d[1] = v, d[2] = horiz, d[0] = vert;
        else d[1] = v, d[0] = horiz, d[2] = vert;
      }
    benchmark::DoNotOptimize(dst.data());
  }
  Report(st, s.w, s.h);
}

void MethodArgs(benchmark::internal::Benchmark* b) {
  for (int size = 0; size < 2; ++size)
    for (int m = 0; m <= 8; ++m) b->Args({m, size});
}
void MethodArgs16(benchmark::internal::Benchmark* b) {
  for (int size = 0; size < 2; ++size)
    for (int m = 0; m <= 8; ++m)
      for (int fmt : {2, 7}) b->Args({m, size, fmt});
}

}  // namespace

BENCHMARK(BM_Reference_Memcpy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_PlainBilinear)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImgConvert8_BGR)->Apply(MethodArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImgConvert16)->Apply(MethodArgs16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImgConvert16_Paths)
    ->Args({0, 0, 0})->Args({0, 0, 1})->Args({0, 1, 0})->Args({0, 3, 0})->Args({0, 3, 1})
    ->Args({1, 0, 0})->Args({1, 0, 1})->Args({1, 1, 0})->Args({1, 3, 0})->Args({1, 3, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
