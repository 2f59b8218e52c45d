// JPEG download of 32 frames of 256 KiB: the camera layer reads each frame (from the scripted
// driver, a copy into its raw buffer), checks its byte count and writes one file per frame
// into a new download folder; the reference writes the same bytes into files of the same
// names with QFile. Both run in a temporary folder on the same disk.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <vector>

#include "FakeZr.h"
#include "KVNCamera.h"

namespace {

constexpr int kFrames = 32;
constexpr uint32_t kBytes = 256 * 1024;

std::vector<uint8_t> Jpeg(int index) {
  std::vector<uint8_t> f(4 + kBytes);
  std::memcpy(f.data(), &kBytes, 4);
  for (uint32_t i = 0; i < kBytes; ++i) f[4 + i] = uint8_t(index + i * 13);
  return f;
}

void BM_CameraJpegDownload(benchmark::State& state) {
  fake::Reset();
  fake::S().hasSettings = true;
  fake::S().settings.Size = sizeof(_ZR_SETTINGS);
  fake::S().settings.RoiWidth = 320;
  fake::S().settings.RoiHeight = 240;
  fake::S().settings.PixDepth = 8;
  for (int k = 0; k < kFrames; ++k) fake::S().frames.push_back(Jpeg(k));
  _ZR_ENUMITEM item{};
  item.Size = sizeof item;
  item.CameraID = 1;
  item.CameraType = 22;
  item.LinkType = ZR_LINK_USB;
  fake::S().enumItems = {item};
  QTemporaryDir dir;
  QKVNCamera::SetImagesFolder(dir.path());
  QKVNCamera cam;
  if (cam.Open(&item) != ZR_ERROR_NONE) {
    state.SkipWithError("open failed");
    return;
  }
  cam.ReadCameraSettings();
  cam.Configure();
  int run = 0;
  for (auto _ : state) {
    QString name = QString("run%1").arg(run++);
    for (int i = 0; i < kFrames; ++i)
      if (cam.DownloadJpegImage(0, i, i, kFrames, false, name) != ZR_ERROR_NONE) {
        state.SkipWithError("download failed");
        return;
      }
    state.PauseTiming();
    QDir(dir.path() + "/" + name).removeRecursively();
    state.ResumeTiming();
  }
  cam.Close();
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * kBytes);
}

void BM_PlainFileWrites(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> frames;
  for (int k = 0; k < kFrames; ++k) frames.push_back(Jpeg(k));
  QTemporaryDir dir;
  int run = 0;
  for (auto _ : state) {
    const QString folder = dir.path() + QString("/run%1").arg(run++);
    QDir().mkpath(folder);
    for (int i = 0; i < kFrames; ++i) {
      QFile f(folder + QString("/Image%1.jpg").arg(i, 6, 10, QChar('0')));
      if (!f.open(QIODevice::WriteOnly) || f.write(reinterpret_cast<const char*>(frames[size_t(i)].data() + 4), kBytes) != kBytes) {
        state.SkipWithError("write failed");
        return;
      }
    }
    state.PauseTiming();
    QDir(folder).removeRecursively();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * kBytes);
}

BENCHMARK(BM_CameraJpegDownload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFileWrites)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
