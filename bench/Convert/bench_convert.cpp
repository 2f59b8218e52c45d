// Conversion of generated 640 x 480 recordings (grey and Bayer colour, 60 frames) through the
// driver's RAW plug-in into TIFF, PNG and a movie, each beside its anchor in the same run: the
// image-file library writing the same frames from memory (the frames the conversion writes,
// read once beforehand) with as many threads as the conversion uses, and for the movie also
// FFmpeg's encoder (libavcodec directly) turning the same frames into the same codec. After the
// benchmarks a table gives each conversion's frames per second, its anchors and the ratios.
#include <benchmark/benchmark.h>

#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "Convert.h"
#include "KVNCamera.h"
#include "Pictara.h"
#include "RawGen.h"

namespace {

constexpr int kW = 640, kH = 480, kFrames = 60;

struct Source {
  rawgen::Recipe recipe;
  _ZR_ENUMITEM item{};
  std::vector<std::vector<uint8_t>> frames;  // the frames as the conversion writes them
  int bits = 8;
};

struct Setup {
  std::string root, downloads;
  Source grey, colour;
  bool ok = false;
  Setup() {
    root = rawgen::TempFolder("bench_convert");
    downloads = root + "/dl";
    for (Source* s : {&grey, &colour}) {
      s->recipe.cameraType = 9;
      s->recipe.width = kW;
      s->recipe.height = kH;
      s->recipe.frameCount = kFrames;
      s->recipe.colour = s == &colour;
      s->recipe.folder = downloads + (s == &colour ? "/Colour" : "/Grey");
      rawgen::Recording rec;
      std::string why;
      if (!rawgen::Write(s->recipe, &rec, &why)) {
        std::fprintf(stderr, "rawgen: %s\n", why.c_str());
        return;
      }
    }
    if (CZrCamera::LoadDriver(0) != ZR_ERROR_NONE) return;
    QKVNCamera::SetImagesFolder(QString::fromStdString(downloads));
    _ZR_ENUMITEM items[4] = {};
    uint32_t count = 4;
    if (CZrCamera::Enumerate(items, &count, 0x10000) != ZR_ERROR_NONE || count != 2) {
      std::fprintf(stderr, "%u recordings listed\n", count);
      return;
    }
    for (uint32_t i = 0; i < count; ++i) {
      Source& s = std::string(items[i].Name) == "Colour" ? colour : grey;
      s.item = items[i];
      QKVNCamera cam;
      if (cam.Open(&s.item) != ZR_ERROR_NONE) return;
      cam.ReadCameraSettings();
      cam.Configure();
      int w = 0, h = 0, d = 0;
      cam.GetImageInfo(&w, &h, &d);
      s.bits = d;
      const size_t bytes = size_t(w) * h * size_t(GFileBytesPerPixel(d));
      for (int k = 0; k < kFrames; ++k) {
        if (cam.ReadMemory(0, k) != ZR_ERROR_NONE || cam.RawBufferBytes() < bytes) {
          std::fprintf(stderr, "frame %d of %s cannot be read\n", k, s.item.Name);
          return;
        }
        s.frames.emplace_back(cam.RawBuffer(), cam.RawBuffer() + bytes);
      }
      cam.Close();
    }
    ok = grey.bits == 8 && colour.bits == 24;
    if (!ok) std::fprintf(stderr, "recordings of %d and %d bits\n", grey.bits, colour.bits);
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

// Frames per second of each measurement, for the table at the end.
std::map<std::string, double>& Rates() {
  static std::map<std::string, double> r;
  return r;
}

int Threads() { return std::clamp(int(std::thread::hardware_concurrency()), 1, 16); }

const char* TypeName(int type) { return type == GFT_TIFF ? "TIFF" : type == GFT_PNG ? "PNG" : "MOV"; }

template <typename F>
void Measure(benchmark::State& state, const std::string& key, F&& run) {
  double seconds = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!run()) return state.SkipWithError("failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    frames += kFrames;
  }
  state.SetItemsProcessed(frames);
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  if (seconds > 0) Rates()[key] = double(frames) / seconds;
}

void SelectMovCodec() {
  _CODEC_INFO list[1] = {};
  int n = 1;
  EnumGCompressionCodecs(GFT_MOV, list, &n);  // the default MOV codec, at the best quality
  list[0].quality = 10000;
  SetGCompressionCodec(GFT_MOV, &list[0]);
}

// The viewer's conversion: read through the driver, optional depth change, library writes.
void BM_Convert(benchmark::State& state) {
  Setup& s = S();
  if (!s.ok) return state.SkipWithError("no recording");
  Source& src = state.range(1) ? s.colour : s.grey;
  const int type = int(state.range(0));
  if (type == GFT_MOV) SelectMovCodec();
  QKVNCamera cam;
  cam.Open(&src.item);
  cam.ReadCameraSettings();
  cam.Configure();
  SAVE_CFG cfg{};
  std::snprintf(cfg.namePrefix, sizeof cfg.namePrefix, "B");
  cfg.fileType = type;
  cfg.start = 0;
  cfg.stop = kFrames - 1;
  cfg.fps = 25;
  cfg.outputDepth = src.bits;
  cfg.resetIndexes = 1;
  const std::string key = std::string(TypeName(type)) + (state.range(1) ? " colour" : " grey");
  Measure(state, key + " conversion", [&] {
    ConvertControl ctl;
    const ConvertResult r = ConvertRawFile(cam, src.item, QString::fromStdString(s.downloads), 0, cfg, ctl);
    return r.status == CONVERT_DONE;
  });
  cam.Close();
}

// The anchor: the library writing the same frames from memory, on `threads` threads for the
// one-image-per-file types (frame k on thread k mod threads), on one for the movie.
void BM_WriteFromMemory(benchmark::State& state) {
  Setup& s = S();
  if (!s.ok) return state.SkipWithError("no recording");
  Source& src = state.range(1) ? s.colour : s.grey;
  const int type = int(state.range(0));
  const int threads = type == GFT_MOV ? 1 : int(state.range(2));
  if (type == GFT_MOV) SelectMovCodec();
  char ext[128];
  GetExtFromGFileType(type, ext);
  const _GFILE_HEADER hd{48, kW, kH, src.bits, src.bits <= 16 ? 1 : 2, 0, 25.0f, 9, 1, 0, 0, 0};
  const std::string dir = src.recipe.folder + "/";
  const std::string key = std::string(TypeName(type)) + (state.range(1) ? " colour" : " grey");
  Measure(state, key + (threads > 1 ? " writes, all threads" : " writes, one thread"), [&] {
    std::atomic<bool> ok{true};
    auto work = [&](int t) {
      for (int k = t; k < kFrames; k += threads) {
        const std::string path = type == GFT_MOV ? dir + "W.mov" : dir + "W" + std::to_string(k) + "." + ext;
        if (WriteGFile(path.c_str(), k, type, &hd, nullptr, 0, src.frames[size_t(k)].data(), kFrames) != 0) ok = false;
      }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (auto& t : pool) t.join();
    return ok.load();
  });
}

// FFmpeg's own encoder, the one the default MOV codec uses, with the same settings (rate
// factor of the best quality, 4:2:0 through swscale): the frames encoded, the packets dropped.
void BM_FFmpegEncode(benchmark::State& state) {
  Setup& s = S();
  if (!s.ok) return state.SkipWithError("no recording");
  Source& src = state.range(1) ? s.colour : s.grey;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return state.SkipWithError("no libx264");
  const AVPixelFormat in = src.bits == 24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_GRAY8;
  const AVPixelFormat fmt = src.bits == 24 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
  const std::string key = std::string("MOV") + (state.range(1) ? " colour" : " grey");
  Measure(state, key + " FFmpeg encoder", [&] {
    AVCodecContext* cc = avcodec_alloc_context3(codec);
    cc->width = kW;
    cc->height = kH;
    cc->pix_fmt = fmt;
    cc->time_base = AVRational{1, 25};
    cc->framerate = AVRational{25, 1};
    cc->gop_size = 12;
    av_opt_set_double(cc->priv_data, "crf", 1.0, 0);
    bool ok = avcodec_open2(cc, codec, nullptr) >= 0;
    AVFrame* f = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    f->format = fmt;
    f->width = kW;
    f->height = kH;
    ok = ok && av_frame_get_buffer(f, 0) >= 0;
    SwsContext* sws = sws_getContext(kW, kH, in, kW, kH, fmt, SWS_POINT, nullptr, nullptr, nullptr);
    for (int k = 0; ok && k <= kFrames; ++k) {
      if (k < kFrames) {
        av_frame_make_writable(f);
        const uint8_t* data[1] = {src.frames[size_t(k)].data()};
        const int stride[1] = {kW * (src.bits / 8)};
        sws_scale(sws, data, stride, 0, kH, f->data, f->linesize);
        f->pts = k;
      }
      ok = avcodec_send_frame(cc, k < kFrames ? f : nullptr) >= 0;
      while (ok && avcodec_receive_packet(cc, pkt) == 0) av_packet_unref(pkt);
    }
    sws_freeContext(sws);
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&cc);
    return ok;
  });
}

void Table() {
  std::printf("\n%-12s %14s %18s %18s %8s %8s\n", "output", "conversion fps", "writes 1 thr fps",
              "writes all fps", "ratio 1", "ratio all");
  for (const char* out : {"TIFF grey", "TIFF colour", "PNG grey", "PNG colour", "MOV grey", "MOV colour"}) {
    auto& r = Rates();
    const std::string o = out;
    const double c = r[o + " conversion"], one = r[o + " writes, one thread"];
    const double all = r.count(o + " writes, all threads") ? r[o + " writes, all threads"] : one;
    std::printf("%-12s %14.1f %18.1f %18.1f %8.2f %8.2f\n", out, c, one, all, one > 0 ? c / one : 0.0,
                all > 0 ? c / all : 0.0);
  }
  for (const char* out : {"MOV grey", "MOV colour"}) {
    auto& r = Rates();
    const std::string o = out;
    const double c = r[o + " conversion"], ff = r[o + " FFmpeg encoder"];
    std::printf("%-12s conversion %.1f fps beside FFmpeg's libx264 encoder %.1f fps (ratio %.2f)\n", out, c, ff,
                ff > 0 ? c / ff : 0.0);
  }
  std::printf("(%d threads; the one-image-per-file conversions write on as many)\n", Threads());
}

void Args(benchmark::internal::Benchmark* b) {
  for (int colour : {0, 1})
    for (int type : {GFT_TIFF, GFT_PNG, GFT_MOV}) b->Args({type, colour, 1});
}
void AnchorArgs(benchmark::internal::Benchmark* b) {
  for (int colour : {0, 1})
    for (int type : {GFT_TIFF, GFT_PNG, GFT_MOV}) {
      b->Args({type, colour, 1});
      if (type != GFT_MOV) b->Args({type, colour, Threads()});
    }
}

}  // namespace

BENCHMARK(BM_Convert)->Apply(Args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteFromMemory)->Apply(AnchorArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FFmpegEncode)->Args({GFT_MOV, 0})->Args({GFT_MOV, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Table();
  return 0;
}
