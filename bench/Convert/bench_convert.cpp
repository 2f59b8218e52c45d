// Conversion of a generated 640 x 480 recording of 20 frames to TIFF and PNG through the
// driver's RAW plug-in, against the image-file library writing the same frames from memory.
#include <benchmark/benchmark.h>

#include <QString>
#include <cstdio>
#include <string>
#include <vector>

#include "Convert.h"
#include "KVNCamera.h"
#include "Pictara.h"
#include "RawGen.h"

namespace {

constexpr int kW = 640, kH = 480, kFrames = 20;

struct Setup {
  std::string root, downloads;
  rawgen::Recipe recipe;
  _ZR_ENUMITEM item{};
  bool ok = false;
  Setup() {
    root = rawgen::TempFolder("bench_convert");
    downloads = root + "/dl";
    recipe.cameraType = 9;
    recipe.width = kW;
    recipe.height = kH;
    recipe.frameCount = kFrames;
    recipe.folder = downloads + "/Rec";
    rawgen::Recording rec;
    if (!rawgen::Write(recipe, &rec) || CZrCamera::LoadDriver(0) != ZR_ERROR_NONE) return;
    QKVNCamera::SetImagesFolder(QString::fromStdString(downloads));
    _ZR_ENUMITEM items[4] = {};
    uint32_t count = 4;
    ok = CZrCamera::Enumerate(items, &count, 0x10000) == ZR_ERROR_NONE && count == 1;
    item = items[0];
  }
  ~Setup() {
    CZrCamera::UnloadDriver();
    rawgen::RemoveTree(root);
  }
};

Setup& S() {
  static Setup s;
  return s;
}

void BM_ConvertRawFile(benchmark::State& state) {
  Setup& s = S();
  if (!s.ok) return state.SkipWithError("no recording");
  QKVNCamera cam;
  cam.Open(&s.item);
  cam.ReadCameraSettings();
  cam.Configure();
  SAVE_CFG cfg{};
  std::snprintf(cfg.namePrefix, sizeof cfg.namePrefix, "B");
  cfg.fileType = int(state.range(0));
  cfg.start = 0;
  cfg.stop = kFrames - 1;
  cfg.fps = 25;
  cfg.outputDepth = 8;
  for (auto _ : state) {
    ConvertControl ctl;
    const ConvertResult r = ConvertRawFile(cam, s.item, QString::fromStdString(s.downloads), 0, cfg, ctl);
    if (r.status != CONVERT_DONE) return state.SkipWithError("conversion failed");
  }
  cam.Close();
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.SetBytesProcessed(state.iterations() * kFrames * kW * kH);
}

// The reference: the library writing the same frames, already in memory.
void BM_WriteGFileOnly(benchmark::State& state) {
  Setup& s = S();
  if (!s.ok) return state.SkipWithError("no recording");
  std::vector<std::vector<uint8_t>> frames;
  for (int k = 0; k < kFrames; ++k) {
    auto v = rawgen::ImageSamples(s.recipe, uint32_t(k));
    frames.emplace_back(v.begin(), v.end());
  }
  const int type = int(state.range(0));
  char ext[128];
  GetExtFromGFileType(type, ext);
  _GFILE_HEADER hd{48, kW, kH, 8, 1, 0, 25.0f, 9, 1, 0, 0, 0};
  for (auto _ : state) {
    for (int k = 0; k < kFrames; ++k) {
      const std::string path = s.downloads + "/Rec/W" + std::to_string(k) + "." + ext;
      if (WriteGFile(path.c_str(), k, type, &hd, nullptr, 0, frames[size_t(k)].data(), kFrames) != 0)
        return state.SkipWithError("write failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.SetBytesProcessed(state.iterations() * kFrames * kW * kH);
}

}  // namespace

BENCHMARK(BM_ConvertRawFile)->Arg(GFT_TIFF)->Arg(GFT_PNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteGFileOnly)->Arg(GFT_TIFF)->Arg(GFT_PNG)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
