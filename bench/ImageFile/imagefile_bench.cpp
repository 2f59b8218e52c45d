// TIFF 16-bit grey write and read-back through the image-file library, beside the same files
// written and read with libtiff called directly. Reports MB/s of pixel data.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Pictara.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// The process id keeps two runs at the same time from writing to each other's files.
std::string TempPath(const char* name) { return "/tmp/imagefile_bench_" + std::to_string(getpid()) + name; }

std::vector<uint8_t> Frame() {
  std::vector<uint8_t> px(size_t(kW) * kH * 2);
  // The cast keeps the low byte, so the pattern repeats every 256 bytes: i = 20 gives 260, stored
  // as 4. A row of 3840 bytes is 15 such periods, which makes all rows alike.
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 13);
  return px;
}

void OurLayer(benchmark::State& state) {
  auto px = Frame();
  std::vector<uint8_t> back(px.size());
  std::string path = TempPath("_ours.tif");
  // 16 bits as they are; 12 bits scaled to the full 16-bit range on writing and back on reading.
  _GFILE_HEADER h{48, kW, kH, int32_t(state.range(0)), 1, 0, 1000.0f, 22, 1, 0, 0, 1};
  for (auto _ : state) {
    // The read-back runs only when the write returned 0, since || stops at the first failure.
    if (WriteGFile(path.c_str(), 0, GFT_TIFF, &h, nullptr, 0, px.data(), 1) != 0 ||
        ReadGFilePages(path.c_str(), GFT_TIFF, 0, 1, kW * 2, kH, back.data(), nullptr) != 0)
      state.SkipWithError("image-file library failed");
    benchmark::DoNotOptimize(back.data());
  }
  unlink(path.c_str());
  // Doubled because each iteration moves the frame twice, out and back: 2 x 4,147,200 bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(px.size()) * 2);
}

void LibtiffDirect(benchmark::State& state) {
  auto px = Frame();
  std::vector<uint8_t> back(px.size());
  std::string path = TempPath("_libtiff.tif");
  for (auto _ : state) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    // The tags must be set before the first scanline, as libtiff lays out the strips from them.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(kW));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(kH));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One strip holds the whole image.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(kH));
    for (int y = 0; y < kH; ++y) TIFFWriteScanline(t, px.data() + size_t(y) * kW * 2, uint32_t(y), 0);
    // Closing writes out the buffered data and the directory, which the reopening below needs.
    TIFFClose(t);
    t = TIFFOpen(path.c_str(), "r");
    for (int y = 0; y < kH; ++y) TIFFReadScanline(t, back.data() + size_t(y) * kW * 2, uint32_t(y), 0);
    TIFFClose(t);
    benchmark::DoNotOptimize(back.data());
  }
  unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(px.size()) * 2);
}

}  // namespace

// The 16-bit case is the counterpart of LibtiffDirect; the 12-bit one adds the scaling.
BENCHMARK(OurLayer)->Arg(16)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(LibtiffDirect)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
