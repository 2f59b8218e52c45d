// Benchmark of the range filters on a 1920 x 1080 frame, each beside OpenCV's bilateral filter of
// the same window in the same run: Denoise (5 x 5, the readers' strengths) and the library
// filters DenoiseMono and DenoiseYUV (radius 2) on grey and B G R images of 8- and 16-bit samples,
// and BayerDenoise (same-plane neighbours) beside a 3 x 3 bilateral filter of each of the four
// colour planes. OpenCV filters 8-bit images as they are and 16-bit ones as single-precision
// images of the same values (it takes no 16-bit samples); the conversions and the plane split
// are outside its timing. Our filter and the reference run alternately within one benchmark on
// the same threads (1, or all of the read-out's), and the counters give each one's median time
// and the ratio reference / ours (1 or more: at least as fast). DenoiseYUV also runs in each vector
// form the processor takes. Also a plain copy of the frames and the 3x3 smoothing of the finishing
// chain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ImgDenoise.h"
#include "ImgDenoiseKernels.h"
#include "ImgImprove.h"
#include "ParallelRows.h"

#ifdef ZR_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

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

// Thread argument: 1, or 0 for all of the read-out's threads.
uint32_t ThreadsOf(int64_t arg) {
  SetReadoutThreads(arg == 0 ? 0 : uint32_t(arg));
  return ReadoutThreads();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Times ours() and reference() alternately; the benchmark's own time is ours. Counters: median
// milliseconds of each and reference / ours of the medians.
template <typename Ours, typename Ref>
void Paired(benchmark::State& state, uint32_t threads, const std::string& what, Ours ours, Ref reference) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> tOurs, tRef;
  ours();
  reference();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    const auto t1 = Clock::now();
    reference();
    const auto t2 = Clock::now();
    benchmark::ClobberMemory();
    tOurs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    tRef.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double mo = Median(tOurs), mr = Median(tRef);
  state.counters["ours_ms"] = mo;
  state.counters["opencv_ms"] = mr;
  state.counters["ratio"] = mo > 0 ? mr / mo : 0.0;
  state.SetLabel(what + ", " + std::to_string(threads) + (threads == 1 ? " thread" : " threads"));
  state.counters["MP/s"] =
      benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  SetReadoutThreads(0);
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
BENCHMARK(BM_Memcpy)->Arg(8)->Arg(16)->Arg(24)->Arg(48)->Unit(benchmark::kMillisecond);

// Reference: the 3x3 smoothing of the finishing chain on the same image (strength 8: weight 6 in
// the centre, 1 around, divided by 14); beside it OpenCV's filter2D with the same kernel, the
// same depth and the same threads. Args: bits (8 grey, 10 grey 16-bit, 24 B G R), threads (1,
// or 0 for all of the read-out's).
void BM_GaussianFilter(benchmark::State& state) {
  const int bits = int(state.range(0));
  [[maybe_unused]] const uint32_t n = ThreadsOf(state.range(1));
  const IMG_LAYOUT L = ImproveLayout(bits);
  Frame f(L.sampleBytes, L.channels, (1 << L.channelBits) - 1);
  auto ours = [&] {
    GaussianFilter(f.src.data(), f.dst.data(), kW, kH, bits, 8);
    benchmark::ClobberMemory();
  };
#ifdef ZR_BENCH_OPENCV
  const int type = L.sampleBytes == 1 ? CV_8UC(L.channels) : CV_16UC(L.channels);
  const cv::Mat cvSrc(kH, kW, type, f.src.data());
  cv::Mat cvDst(kH, kW, type);
  cv::Mat kernel(3, 3, CV_32F, cv::Scalar(1.0f / 14));
  kernel.at<float>(1, 1) = 6.0f / 14;
  cv::setNumThreads(int(n));
  Paired(state, n, std::string(L.channels == 1 ? "grey " : "B G R ") + (L.sampleBytes == 1 ? "8-bit" : "16-bit"),
         ours, [&] { cv::filter2D(cvSrc, cvDst, -1, kernel); });
#else
  for (auto _ : state) ours();
  Report(state, f.bytes);
  SetReadoutThreads(0);
#endif
}
BENCHMARK(BM_GaussianFilter)
    ->Args({8, 1})
    ->Args({10, 1})
    ->Args({24, 1})
    ->Args({8, 0})
    ->Args({24, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

#ifdef ZR_BENCH_OPENCV

// The frame as OpenCV takes it: 8-bit samples as they are, 16-bit ones as floats.
cv::Mat CvImage(const Frame& f, const IMG_LAYOUT& L) {
  const int type = L.sampleBytes == 1 ? CV_8UC(L.channels) : CV_16UC(L.channels);
  const cv::Mat m(kH, kW, type, const_cast<uint8_t*>(f.src.data()));
  if (L.sampleBytes == 1) return m.clone();
  cv::Mat f32;
  m.convertTo(f32, CV_32F);
  return f32;
}

// Our exp(-d^2 / sigma) is OpenCV's exp(-d^2 / (2 sigmaColor^2)), in units of the filter's
// difference (shifted 16-bit samples); the spatial sigma is wide, as ours has no spatial term.
double CvSigmaColour(int sigma, int shift) { return std::sqrt(sigma / 2.0) * double(1 << shift); }
constexpr double kCvSigmaSpace = 1000.0;

// Denoise, border 2 as the readers; args (bits: 8 grey, 16 grey, 24 B G R, 48 B G R 16-bit), sigma, threads.
void BM_Denoise(benchmark::State& state) {
  const int bits = int(state.range(0)), sigma = int(state.range(1));
  const uint32_t n = ThreadsOf(state.range(2));
  const IMG_LAYOUT L = ImproveLayout(bits);
  Frame f(L.sampleBytes, L.channels, (1 << L.channelBits) - 1);
  const cv::Mat cvSrc = CvImage(f, L);
  cv::Mat cvDst;
  const int shift = L.sampleBytes == 1 ? 0 : 8;
  cv::setNumThreads(int(n));
  Paired(
      state, n, std::string(L.channels == 1 ? "grey " : "B G R ") + (L.sampleBytes == 1 ? "8-bit" : "16-bit"),
      [&] { Denoise(f.src.data(), f.dst.data(), kW, kH, 2, sigma, bits); },
      [&] { cv::bilateralFilter(cvSrc, cvDst, 5, CvSigmaColour(sigma, shift), kCvSigmaSpace); });
}
BENCHMARK(BM_Denoise)
    ->ArgsProduct({{8, 16, 24, 48}, {40}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// DenoiseMono, radius 2; args (bits: 8, 12 in 16-bit samples), sigma, threads.
void BM_DenoiseMono(benchmark::State& state) {
  const int bits = int(state.range(0)), sigma = int(state.range(1));
  const uint32_t n = ThreadsOf(state.range(2));
  const IMG_LAYOUT L = ImproveLayout(bits);
  Frame f(L.sampleBytes, 1, (1 << bits) - 1);
  const cv::Mat cvSrc = CvImage(f, L);
  cv::Mat cvDst;
  cv::setNumThreads(int(n));
  Paired(
      state, n, "grey " + std::to_string(bits) + "-bit",
      [&] { DenoiseMono(f.src.data(), f.dst.data(), kW, kH, bits, 2, sigma); },
      [&] { cv::bilateralFilter(cvSrc, cvDst, 5, CvSigmaColour(sigma, 0), kCvSigmaSpace); });
}
BENCHMARK(BM_DenoiseMono)
    ->ArgsProduct({{8, 12}, {40}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// DenoiseYUV, window radius 2, luma radius 1; args (bits: 24 B G R, 36 B G R of 12-bit channels), sigma, threads.
void BM_DenoiseYUV(benchmark::State& state) {
  const int bits = int(state.range(0)), sigma = int(state.range(1));
  const uint32_t n = ThreadsOf(state.range(2));
  const IMG_LAYOUT L = ImproveLayout(bits);
  Frame f(L.sampleBytes, 3, (1 << L.channelBits) - 1);
  const cv::Mat cvSrc = CvImage(f, L);
  cv::Mat cvDst;
  cv::setNumThreads(int(n));
  Paired(
      state, n, "B G R " + std::to_string(L.channelBits) + "-bit",
      [&] { DenoiseYUV(f.src.data(), f.dst.data(), kW, kH, bits, 1, sigma, 2, sigma); },
      [&] { cv::bilateralFilter(cvSrc, cvDst, 5, CvSigmaColour(sigma, 0), kCvSigmaSpace); });
}
BENCHMARK(BM_DenoiseYUV)
    ->ArgsProduct({{24, 36}, {40}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// DenoiseYUV as above, in each vector form this processor runs (index into RunnableKernels, 0 the
// per-pixel baseline); args form, bits (24 or 36), threads.
void BM_DenoiseYUVForm(benchmark::State& state) {
  const std::vector<const denoise::Kernels*> forms = denoise::RunnableKernels();
  if (size_t(state.range(0)) >= forms.size()) {
    state.SkipWithError("form not run by this processor");
    return;
  }
  const denoise::Kernels* form = forms[size_t(state.range(0))];
  const int bits = int(state.range(1)), sigma = 40;
  const uint32_t n = ThreadsOf(state.range(2));
  const IMG_LAYOUT L = ImproveLayout(bits);
  Frame f(L.sampleBytes, 3, (1 << L.channelBits) - 1);
  const cv::Mat cvSrc = CvImage(f, L);
  cv::Mat cvDst;
  cv::setNumThreads(int(n));
  denoise::UseKernels(form);
  Paired(
      state, n, "B G R " + std::to_string(L.channelBits) + "-bit, " + form->name,
      [&] { DenoiseYUV(f.src.data(), f.dst.data(), kW, kH, bits, 1, sigma, 2, sigma); },
      [&] { cv::bilateralFilter(cvSrc, cvDst, 5, CvSigmaColour(sigma, 0), kCvSigmaSpace); });
  denoise::UseKernels(nullptr);
}
BENCHMARK(BM_DenoiseYUVForm)
    ->ArgsProduct({{1, 2}, {24, 36}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// BayerDenoise on a raw mosaic with the Bayer flag, beside OpenCV's 3 x 3 filter of each of the
// four colour planes; args (bits 8 or 10), sigma, threads.
void BM_BayerDenoise(benchmark::State& state) {
  const int bits = int(state.range(0)), sigma = int(state.range(1));
  const uint32_t n = ThreadsOf(state.range(2));
  const IMG_LAYOUT L = ImproveLayout(bits);
  Frame f(L.sampleBytes, 1, (1 << bits) - 1);
  const cv::Mat whole = CvImage(f, L);
  cv::Mat planes[4], outs[4];
  for (int p = 0; p < 4; ++p) {
    planes[p].create(kH / 2, kW / 2, whole.type());
    for (int y = 0; y < kH / 2; ++y)
      for (int x = 0; x < kW / 2; ++x) {
        if (L.sampleBytes == 1) planes[p].at<uint8_t>(y, x) = whole.at<uint8_t>(2 * y + p / 2, 2 * x + p % 2);
        else planes[p].at<float>(y, x) = whole.at<float>(2 * y + p / 2, 2 * x + p % 2);
      }
  }
  const int shift = L.sampleBytes == 1 ? 0 : bits - 8;
  cv::setNumThreads(int(n));
  Paired(
      state, n, "raw " + std::to_string(bits) + "-bit",
      [&] { BayerDenoise(f.src.data(), f.dst.data(), kW, kH, sigma, bits, 1); },
      [&] {
        for (int p = 0; p < 4; ++p)
          cv::bilateralFilter(planes[p], outs[p], 3, CvSigmaColour(sigma, shift), kCvSigmaSpace);
      });
}
BENCHMARK(BM_BayerDenoise)
    ->ArgsProduct({{8, 10}, {40}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

#endif  // ZR_BENCH_OPENCV

}  // namespace

BENCHMARK_MAIN();
