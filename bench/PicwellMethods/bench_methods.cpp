// Megapixels per second of demosaic methods 0-8 (and both forms of method 7) on one thread and
// on all conversion threads, beside the outside references on the same mosaic: OpenCV's
// bilinear, edge-aware and VNG conversions, LibRaw's AHD (when the build found them), and a
// plain copy of the frame into a B, G, R sized buffer. Each run carries the colour PSNR
// (CPSNR, all three channels, 4 pixels of border left out) against the scene the mosaic was
// made from. Sources: 1920 x 1080 8-bit and 2048 x 2048 12-bit in 16-bit words, Bayer code 0
// (G R / B G).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "Demosaic.h"
#include "DemosaicInHouse.h"
#include "Parallel.h"
#include "Picwell.h"
#include "demosaic_images.h"

#ifdef PW_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef PW_BENCH_LIBRAW
#include <libraw/libraw.h>
#endif

namespace {

constexpr uint32_t kCam = 0xBE7C0001;
constexpr uint32_t kW = 1920, kH = 1080;      // 8-bit frame
constexpr uint32_t kW16 = 2048, kH16 = 2048;  // 12-bit frame
constexpr int kBorder = 4;

struct Frames {
  pwtest::ColourImage img, img16;
  std::vector<uint8_t> src8;
  std::vector<uint16_t> src16;
  Frames() {
    ImgLoadDriver();
    ImgInitialize(kCam, kW16, kH16);
    img = pwtest::MakeScene("edges", kW, kH);
    img16 = pwtest::MakeScene("edges", kW16, kH16);
    src8 = pwtest::Mosaic8(img, 0);
    src16 = pwtest::Mosaic16(img16, 0, 16);
  }
};

Frames& GetFrames() {
  static Frames f;
  return f;
}

void SetRate(benchmark::State& state, uint32_t w, uint32_t h) {
  state.counters["MP/s"] = benchmark::Counter(w * h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Colour PSNR of a 16-bit result against the scene scaled by 16, peak 4095.
double Cpsnr16(const pwtest::ColourImage& ref, const uint16_t* bgr) {
  double se = 0;
  size_t n = 0;
  for (int r = kBorder; r < ref.h - kBorder; ++r)
    for (int c = kBorder; c < ref.w - kBorder; ++c)
      for (int ch = 0; ch < 3; ++ch) {
        const double d = 16.0 * ref.At(r, c, ch) - bgr[3 * (static_cast<size_t>(r) * ref.w + c) + ch];
        se += d * d;
        ++n;
      }
  return se == 0 ? 99.0 : 10.0 * std::log10(4095.0 * 4095.0 * n / se);
}
double Cpsnr8(const pwtest::ColourImage& ref, const std::vector<uint8_t>& bgr) {
  return pwtest::Psnr(ref, bgr, kBorder);
}

// Thread argument: 1, or 0 for all conversion threads.
uint32_t Threads(int64_t arg) { return arg == 0 ? std::thread::hardware_concurrency() : static_cast<uint32_t>(arg); }
void ThreadLabel(benchmark::State& state, uint32_t n) {
  state.SetLabel(std::to_string(n) + (n == 1 ? " thread" : " threads"));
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
  SetRate(state, kW, kH);
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

// Method m, 8-bit to B, G, R bytes; args (method, threads).
void BM_Picwell8(benchmark::State& state) {
  Frames& f = GetFrames();
  const uint32_t method = static_cast<uint32_t>(state.range(0));
  const uint32_t n = Threads(state.range(1));
  picwell::SetConversionThreads(n);
  std::vector<uint8_t> dst(3 * kW * kH);
  auto run = [&] {
    return ImgConvert8(kCam, 2, IMG_ALGO(method, 40), 0, 0, kW, kH, 0, 0, kW, kH, f.src8.data(), dst.data(), 8, 0);
  };
  if (!run()) {
    state.SkipWithError("conversion refused");
    return;
  }
  state.counters["CPSNR"] = Cpsnr8(f.img, dst);
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(dst.data());
  }
  ThreadLabel(state, n);
  SetRate(state, kW, kH);
  picwell::SetConversionThreads(0);
}

// Method m, 12-bit to B, G, R words; args (method, threads).
void BM_Picwell16(benchmark::State& state) {
  Frames& f = GetFrames();
  const uint32_t method = static_cast<uint32_t>(state.range(0));
  const uint32_t n = Threads(state.range(1));
  picwell::SetConversionThreads(n);
  std::vector<uint16_t> dst(3 * kW16 * kH16);
  auto run = [&] {
    return ImgConvert16(kCam, 7, IMG_ALGO(method, 160), 0, 0, 36, 0, kW16, kH16, 0, 0, kW16, kH16, f.src16.data(),
                        dst.data(), 12, 0);
  };
  if (!run()) {
    state.SkipWithError("conversion refused");
    return;
  }
  state.counters["CPSNR"] = Cpsnr16(f.img16, dst.data());
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(dst.data());
  }
  ThreadLabel(state, n);
  SetRate(state, kW16, kH16);
  picwell::SetConversionThreads(0);
}

void MethodArgs(benchmark::internal::Benchmark* b) {
  for (int m = 0; m < 9; ++m)
    for (int t : {1, 0}) b->Args({m, t});
}
BENCHMARK(BM_Picwell8)->Apply(MethodArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Picwell16)->Apply(MethodArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two forms of method 7, 8-bit, through the frame directly, one thread.
void BM_KimmelForm8(benchmark::State& state) {
  using namespace picwell;
  static const DemosaicMethod ref = {7, "ref", FrameLayout::Prepared, DemosaicHueKimmelReference,
                                     DemosaicHueKimmelReference};
  static const DemosaicMethod vec = {7, "vec", FrameLayout::Prepared, DemosaicHueKimmelVector,
                                     DemosaicHueKimmelVector};
  Frames& f = GetFrames();
  SetConversionThreads(1);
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
  SetRate(state, kW, kH);
  SetConversionThreads(0);
}
BENCHMARK(BM_KimmelForm8)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#ifdef PW_BENCH_OPENCV
// OpenCV's Bayer conversions: kind 0 bilinear, 1 edge-aware, 2 VNG (8-bit only); args (kind,
// threads). Bayer code 0 (G R / B G) is OpenCV's GB pattern.
int CvCode(int kind) {
  return kind == 0 ? cv::COLOR_BayerGB2BGR : kind == 1 ? cv::COLOR_BayerGB2BGR_EA : cv::COLOR_BayerGB2BGR_VNG;
}
const char* CvName(int kind) { return kind == 0 ? "bilinear" : kind == 1 ? "edge-aware" : "VNG"; }

void BM_OpenCV8(benchmark::State& state) {
  Frames& f = GetFrames();
  const int kind = static_cast<int>(state.range(0));
  const uint32_t n = Threads(state.range(1));
  cv::setNumThreads(static_cast<int>(n));
  const cv::Mat src(kH, kW, CV_8UC1, f.src8.data());
  cv::Mat dst;
  cv::cvtColor(src, dst, CvCode(kind));
  state.counters["CPSNR"] = Cpsnr8(f.img, std::vector<uint8_t>(dst.data, dst.data + 3 * kW * kH));
  for (auto _ : state) {
    cv::cvtColor(src, dst, CvCode(kind));
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetLabel(std::string(CvName(kind)) + ", " + std::to_string(n) + (n == 1 ? " thread" : " threads"));
  SetRate(state, kW, kH);
}
void BM_OpenCV16(benchmark::State& state) {
  Frames& f = GetFrames();
  const int kind = static_cast<int>(state.range(0));
  const uint32_t n = Threads(state.range(1));
  cv::setNumThreads(static_cast<int>(n));
  const cv::Mat src(kH16, kW16, CV_16UC1, f.src16.data());
  cv::Mat dst;
  cv::cvtColor(src, dst, CvCode(kind));
  state.counters["CPSNR"] = Cpsnr16(f.img16, reinterpret_cast<const uint16_t*>(dst.data));
  for (auto _ : state) {
    cv::cvtColor(src, dst, CvCode(kind));
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetLabel(std::string(CvName(kind)) + ", " + std::to_string(n) + (n == 1 ? " thread" : " threads"));
  SetRate(state, kW16, kH16);
}
void CvArgs8(benchmark::internal::Benchmark* b) {
  for (int k = 0; k < 3; ++k)
    for (int t : {1, 0}) b->Args({k, t});
}
void CvArgs16(benchmark::internal::Benchmark* b) {
  for (int k = 0; k < 2; ++k)
    for (int t : {1, 0}) b->Args({k, t});
}
BENCHMARK(BM_OpenCV8)->Apply(CvArgs8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV16)->Apply(CvArgs16)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

#ifdef PW_BENCH_LIBRAW
// LibRaw's AHD interpolation (dcraw_process with quality 3, no scaling, raw colour, linear
// output) on the same mosaic as 16-bit words; arg 0 the 8-bit frame (values as they are), 1
// the 12-bit frame. Loading the frame into LibRaw is not timed.
void BM_LibRawAHD(benchmark::State& state) {
  Frames& f = GetFrames();
  const bool deep = state.range(0) == 1;
  const uint32_t w = deep ? kW16 : kW, h = deep ? kH16 : kH;
  std::vector<uint16_t> raw(static_cast<size_t>(w) * h);
  if (deep) raw = f.src16;
  else
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = f.src8[i];
  LibRaw lr;
  std::vector<uint16_t> bgr(3 * static_cast<size_t>(w) * h);
  auto load = [&] {
    lr.recycle();
    lr.imgdata.params.user_qual = 3;
    lr.imgdata.params.no_auto_scale = 1;
    lr.imgdata.params.no_auto_bright = 1;
    lr.imgdata.params.output_color = 0;
    lr.imgdata.params.gamm[0] = lr.imgdata.params.gamm[1] = 1.0;
    lr.imgdata.params.use_camera_wb = 0;
    lr.imgdata.params.use_auto_wb = 0;
    for (int i = 0; i < 4; ++i) lr.imgdata.params.user_mul[i] = 1.0f;
    if (lr.open_bayer(reinterpret_cast<unsigned char*>(raw.data()), static_cast<unsigned>(raw.size() * 2),
                      static_cast<ushort>(w), static_cast<ushort>(h), 0, 0, 0, 0, 0, LIBRAW_OPENBAYER_GRBG,
                      deep ? 4 : 8, 0, 0) != LIBRAW_SUCCESS)
      return false;
    return lr.unpack() == LIBRAW_SUCCESS;
  };
  if (!load() || lr.dcraw_process() != LIBRAW_SUCCESS) {
    state.SkipWithError("LibRaw refused the frame");
    return;
  }
  // image[] holds R, G, B (and a second green) per pixel in raw scale.
  const int iw = lr.imgdata.sizes.iwidth, ih = lr.imgdata.sizes.iheight;
  if (iw == static_cast<int>(w) && ih == static_cast<int>(h)) {
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
      bgr[3 * i + 0] = lr.imgdata.image[i][2];
      bgr[3 * i + 1] = lr.imgdata.image[i][1];
      bgr[3 * i + 2] = lr.imgdata.image[i][0];
    }
    if (deep) {
      state.counters["CPSNR"] = Cpsnr16(f.img16, bgr.data());
    } else {
      std::vector<uint8_t> b8(bgr.size());
      for (size_t i = 0; i < b8.size(); ++i) b8[i] = static_cast<uint8_t>(bgr[i] > 255 ? 255 : bgr[i]);
      state.counters["CPSNR"] = Cpsnr8(f.img, b8);
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    load();
    state.ResumeTiming();
    lr.dcraw_process();
    benchmark::DoNotOptimize(lr.imgdata.image);
  }
  state.SetLabel(deep ? "AHD, 12-bit 2048 x 2048" : "AHD, 8-bit 1920 x 1080");
  SetRate(state, w, h);
}
BENCHMARK(BM_LibRawAHD)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
