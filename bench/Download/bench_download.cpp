// RAW download throughput in MB/s: 64 frames of 1 MiB served by the RAW plug-in are
// downloaded frame by frame (read, eight-buffer writer thread, image file and side files)
// into a folder of the temporary disk, beside a plain sequential write of the same bytes
// (the recording's 64 frame slots, held in memory) in slot-sized blocks to a file in the same
// folder (the disk's raw write speed, like dd); the last case runs the two in turn and prints
// their ratio. Both replace the file the previous round wrote, neither syncs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ImgService.h"
#include "RawGen.h"
#include "WPort.h"
#include "ZrCamera.h"

namespace {

constexpr uint32_t kWidth = 1024, kHeight = 1024, kFrames = 64;

struct Source {
  std::string root;
  rawgen::Recording rec;
  std::unique_ptr<CKvnCamera> cam;
  CWPort* port = nullptr;
  std::vector<uint8_t> slots;  // the frame slots as the downloaded image file holds them
  bool ok = false;

  Source() {
    ImgService().LoadDriver();
    root = rawgen::TempFolder("bench_download");
    rawgen::Recipe recipe;
    recipe.folder = root + "/src";
    recipe.cameraType = 10;
    recipe.width = kWidth;
    recipe.height = kHeight;
    recipe.frameCount = kFrames;
    recipe.writeLut = false;
    if (!rawgen::Write(recipe, &rec)) return;
    auto p = std::make_unique<CWPort>();
    if (!p->LoadPortLibrary("ZrPortRAW.dylib")) return;
    p->LinkInit(0xFFFFFFFFu, 0, root.c_str());
    _ZR_ENUMITEMEX item{};
    std::snprintf(item.Item.Name, sizeof item.Item.Name, "src");
    uint32_t count = 1;
    p->Enumerate(&item, &count, 0xFFFFFFFFu);
    if (count != 1) return;
    cam = std::make_unique<CKvnCamera>();
    if (cam->Open(&item, p.get()) != ZR_ERROR_NONE) {
      cam.reset();
      return;
    }
    port = p.release();
    std::memcpy(cam->Active(), &rec.header.CameraFile.Settings, sizeof(_CAMERA_SETTINGS));
    rawgen::MakeFolders(root + "/dst");
    slots.assign(size_t{kFrames} * rec.slotSize, 0);
    for (uint32_t k = 0; k < kFrames && k < rec.frames.size(); ++k)
      std::memcpy(slots.data() + size_t{k} * rec.slotSize, rec.frames[k].data(),
                  std::min<size_t>(rec.frames[k].size(), rec.slotSize));
    ok = true;
  }
  ~Source() {
    if (cam) {
      cam->Close();
      cam->m_pPort = nullptr;
      delete port;
      cam.reset();
    }
    rawgen::RemoveTree(root);
  }
};

Source& Src() {
  static Source s;
  return s;
}

// Every frame of the recording downloaded once through the driver.
bool DownloadAll(Source& s, const std::string& base) {
  for (uint32_t seq = 0; seq < kFrames; ++seq)
    if (s.cam->FlushMemory(base.c_str(), 0, 0, seq, kFrames, seq) != ZR_ERROR_NONE) return false;
  return true;
}

// The reference: the same bytes written in slot-sized blocks to a file on the same disk.
bool WritePlain(const std::string& path, const Source& s) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  for (uint32_t k = 0; k < kFrames; ++k)
    ok = std::fwrite(s.slots.data() + size_t{k} * s.rec.slotSize, 1, s.rec.slotSize, f) == s.rec.slotSize && ok;
  return std::fclose(f) == 0 && ok;
}

void BM_RawDownload(benchmark::State& state) {
  Source& s = Src();
  if (!s.ok) {
    state.SkipWithError("no source recording");
    return;
  }
  const std::string base = s.root + "/dst/Image";
  for (auto _ : state) {
    if (!DownloadAll(s, base)) {
      state.SkipWithError("download failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrames * s.rec.slotSize);
}
BENCHMARK(BM_RawDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same bytes written in slot-sized blocks to a file on the same disk.
void BM_PlainWrite(benchmark::State& state) {
  Source& s = Src();
  if (!s.ok) {
    state.SkipWithError("no source recording");
    return;
  }
  const std::string path = s.root + "/dst/plain.bin";
  for (auto _ : state) {
    if (!WritePlain(path, s)) {
      state.SkipWithError("cannot create the file");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrames * s.rec.slotSize);
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The download and the plain write in turn, so that both see the same load of the machine:
// MBps of the download, write_MBps of the plain write and ratio their quotient. The case's
// time is the download's.
void BM_RawDownloadBesideWrite(benchmark::State& state) {
  Source& s = Src();
  if (!s.ok) {
    state.SkipWithError("no source recording");
    return;
  }
  const std::string base = s.root + "/dst/Image";
  const std::string path = s.root + "/dst/plain.bin";
  using Clock = std::chrono::steady_clock;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!DownloadAll(s, base)) {
      state.SkipWithError("download failed");
      return;
    }
    const auto t1 = Clock::now();
    if (!WritePlain(path, s)) {
      state.SkipWithError("cannot create the file");
      return;
    }
    const auto t2 = Clock::now();
    const double a = std::chrono::duration<double>(t1 - t0).count();
    ours += a;
    theirs += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(a);
  }
  const double bytes = double(state.iterations()) * kFrames * s.rec.slotSize;
  const double mbps = ours > 0 ? bytes / ours / 1e6 : 0, writeMbps = theirs > 0 ? bytes / theirs / 1e6 : 0;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["MBps"] = mbps;
  state.counters["write_MBps"] = writeMbps;
  state.counters["ratio"] = writeMbps > 0 ? mbps / writeMbps : 0;
}
BENCHMARK(BM_RawDownloadBesideWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
