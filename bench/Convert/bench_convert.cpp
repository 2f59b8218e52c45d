// Conversion of generated 640 x 480 recordings (grey and Bayer colour, 60 frames, and a colour
// one of 400 frames, long enough for the conversion's further readers) through the
// driver's RAW plug-in into TIFF, PNG and a movie, each beside its anchor in the same rounds: the
// image-file library writing the same frames from memory (the frames the conversion writes,
// read once beforehand) with as many threads as the conversion uses, and for the movie also
// FFmpeg's encoder (libavcodec directly) turning the same frames into the same codec, and for
// TIFF libtiff itself writing them as a program would with its scanline calls. After the
// benchmarks a table gives each conversion's frames per second, its anchors' and the median of
// the rounds' ratios with their quartiles, and the readers the conversion read on; TIFF is also
// converted on the caller's reader alone, beside it in the same run. Run it pinned, e.g.
// "taskset -c 4,5 bench_convert".
#include <benchmark/benchmark.h>

#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sched.h>
#include <tiffio.h>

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

// Frames of the recordings; the long colour one is converted to TIFF only.
constexpr int kW = 640, kH = 480, kFrames = 60, kLongFrames = 400;

struct Source {
  rawgen::Recipe recipe;
  _ZR_ENUMITEM item{};
  std::vector<std::vector<uint8_t>> frames;  // the frames as the conversion writes them
  int bits = 8;
  int count() const { return int(recipe.frameCount); }
};

struct Setup {
  std::string root, downloads;
  Source grey, colour, longColour;
  bool ok = false;
  Setup() {
    root = rawgen::TempFolder("bench_convert");
    downloads = root + "/dl";
    for (Source* s : {&grey, &colour, &longColour}) {
      s->recipe.cameraType = 9;
      s->recipe.width = kW;
      s->recipe.height = kH;
      s->recipe.frameCount = s == &longColour ? kLongFrames : kFrames;
      s->recipe.colour = s != &grey;
      s->recipe.folder = downloads + (s == &colour ? "/Colour" : s == &grey ? "/Grey" : "/LongColour");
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
    if (CZrCamera::Enumerate(items, &count, 0x10000) != ZR_ERROR_NONE || count != 3) {
      std::fprintf(stderr, "%u recordings listed\n", count);
      return;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const std::string name = items[i].Name;
      Source& s = name == "Colour" ? colour : name == "Grey" ? grey : longColour;
      s.item = items[i];
      QKVNCamera cam;
      if (cam.Open(&s.item) != ZR_ERROR_NONE) return;
      cam.ReadCameraSettings();
      cam.Configure();
      int w = 0, h = 0, d = 0;
      cam.GetImageInfo(&w, &h, &d);
      s.bits = d;
      const size_t bytes = size_t(w) * h * size_t(GFileBytesPerPixel(d));
      for (int k = 0; k < s.count(); ++k) {
        if (cam.ReadMemory(0, k) != ZR_ERROR_NONE || cam.RawBufferBytes() < bytes) {
          std::fprintf(stderr, "frame %d of %s cannot be read\n", k, s.item.Name);
          return;
        }
        s.frames.emplace_back(cam.RawBuffer(), cam.RawBuffer() + bytes);
      }
      cam.Close();
    }
    ok = grey.bits == 8 && colour.bits == 24 && longColour.bits == 24;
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

// Threads of the one-image-per-file runs, ours and the anchor's: the processors this process may
// run on, so that a run pinned with taskset uses as many as it has.
int Threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : int(std::thread::hardware_concurrency());
  return std::clamp(n, 1, 16);
}

const char* TypeName(int type) { return type == GFT_TIFF ? "TIFF" : type == GFT_PNG ? "PNG" : "MOV"; }

double Seconds(const std::function<bool()>& run, bool& ok) {
  const auto t0 = std::chrono::steady_clock::now();
  ok = run() && ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void SelectMovCodec() {
  _CODEC_INFO list[1] = {};
  int n = 1;
  EnumGCompressionCodecs(GFT_MOV, list, &n);  // the default MOV codec, at the best quality
  list[0].quality = 10000;
  SetGCompressionCodec(GFT_MOV, &list[0]);
}

// The viewer's conversion: read through the driver, optional depth change, library writes;
// `readers` as the run's knob (0: as many as it takes), the readers it used in `used`.
bool Convert(QKVNCamera& cam, Source& src, int type, int readers, int& used) {
  SAVE_CFG cfg{};
  std::snprintf(cfg.namePrefix, sizeof cfg.namePrefix, "B");
  cfg.fileType = type;
  cfg.start = 0;
  cfg.stop = src.count() - 1;
  cfg.fps = 25;
  cfg.outputDepth = src.bits;
  cfg.resetIndexes = 1;
  ConvertControl ctl;
  ctl.writers = Threads();
  ctl.readers = readers;
  const ConvertResult r = ConvertRawFile(cam, src.item, QString::fromStdString(S().downloads), 0, cfg, ctl);
  used = r.readers;
  return r.status == CONVERT_DONE;
}

// Writes frames 0 .. count-1 with write(k, row), frame k on thread k mod threads, each thread
// with a row buffer of its own of rowBytes; true when every write did.
bool WriteOnThreads(int threads, int count, size_t rowBytes,
                    const std::function<bool(int, std::vector<uint8_t>&)>& write) {
  std::atomic<bool> ok{true};
  auto work = [&](int t) {
    std::vector<uint8_t> row(rowBytes);
    for (int k = t; k < count; k += threads)
      if (!write(k, row)) ok = false;
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (auto& t : pool) t.join();
  return ok.load();
}

// The anchor: the library writing the same frames from memory, on as many threads as the
// conversion for the one-image-per-file types (frame k on thread k mod threads), on one for the
// movie.
bool WriteFromMemory(Source& src, int type) {
  char ext[128];
  GetExtFromGFileType(type, ext);
  const _GFILE_HEADER hd{48, kW, kH, src.bits, src.bits <= 16 ? 1 : 2, 0, 25.0f, 9, 1, 0, 0, 0};
  const std::string dir = src.recipe.folder + "/";
  return WriteOnThreads(type == GFT_MOV ? 1 : Threads(), src.count(), 0, [&](int k, std::vector<uint8_t>&) {
    const std::string path = type == GFT_MOV ? dir + "W.mov" : dir + "W" + std::to_string(k) + "." + ext;
    return WriteGFile(path.c_str(), k, type, &hd, nullptr, 0, src.frames[size_t(k)].data(), src.count()) == 0;
  });
}

// libtiff writing the same frames from memory as its documentation shows a program doing it:
// each file opened by name, its tags set, every row through TIFFWriteScanline in libtiff's
// default strips, red first (the frames are blue first in memory); on as many threads as the
// conversion, frame k on thread k mod threads.
bool LibtiffFromMemory(Source& src) {
  const int spp = src.bits == 24 ? 3 : 1;
  const size_t rowBytes = size_t(kW) * size_t(spp);
  const std::string dir = src.recipe.folder + "/";
  return WriteOnThreads(Threads(), src.count(), rowBytes, [&](int k, std::vector<uint8_t>& row) {
    const std::string path = dir + "L" + std::to_string(k) + ".tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(kW));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(kH));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(spp));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    const uint8_t* frame = src.frames[size_t(k)].data();
    bool ok = true;
    for (int y = 0; y < kH; ++y) {
      const uint8_t* from = frame + size_t(y) * rowBytes;
      if (spp == 3) {
        for (size_t x = 0; x < rowBytes; x += 3) {
          row[x] = from[x + 2];
          row[x + 1] = from[x + 1];
          row[x + 2] = from[x];
        }
      } else {
        std::memcpy(row.data(), from, rowBytes);
      }
      if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) < 0) ok = false;
    }
    TIFFClose(tif);
    return ok;
  });
}

// FFmpeg's own encoder, the one the default MOV codec uses, with the same settings (rate
// factor of the best quality, 4:2:0 through swscale): the frames encoded, the packets dropped.
bool FFmpegEncode(const AVCodec* codec, Source& src) {
  const AVPixelFormat in = src.bits == 24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_GRAY8;
  const AVPixelFormat fmt = src.bits == 24 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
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
}

// Removes the files a conversion ("B..."), the anchor ("W...") or libtiff ("L...") wrote in an
// earlier round, so that
// every round writes new files: replacing a file costs more on some file systems (ext4 writes a
// file out at once when it replaces another by truncation), and would fall on one side only.
void ClearOutputs(const Source& src, int type) {
  char ext[128];
  GetExtFromGFileType(type, ext);
  const std::string tail = std::string(".") + ext;
  DIR* d = opendir(src.recipe.folder.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if ((n[0] == 'B' || n[0] == 'W' || n[0] == 'L') && n.size() > tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0)
      names.push_back(n);
  }
  closedir(d);
  for (const std::string& n : names) std::remove((src.recipe.folder + "/" + n).c_str());
}

// Seconds of each round of one case, for the table at the end.
struct Rounds {
  std::vector<double> convert, write, outside;  // outside: FFmpeg's encoder (movie), libtiff (TIFF)
  int readers = 0;  // handles the conversion read on
  int frames = kFrames;
};
std::map<std::string, Rounds>& Results() {
  static std::map<std::string, Rounds> r;
  return r;
}
std::map<std::string, double>& ReadOutRates() {
  static std::map<std::string, double> r;
  return r;
}

// One case: every iteration is a round of the conversion, the library writing the same frames
// from memory and, for the movie, FFmpeg's encoder, for TIFF libtiff, one after the other in an order that turns
// each round, so that the load of the machine falls on all of them alike.
void BM_ConvertBesideAnchors(benchmark::State& state) {
  Setup& s = S();
  if (!s.ok) return state.SkipWithError("no recording");
  Source& src = state.range(1) == 2 ? s.longColour : state.range(1) ? s.colour : s.grey;
  const int type = int(state.range(0));
  if (type == GFT_MOV) SelectMovCodec();
  const AVCodec* codec = type == GFT_MOV ? avcodec_find_encoder_by_name("libx264") : nullptr;
  if (type == GFT_MOV && !codec) return state.SkipWithError("no libx264");
  QKVNCamera cam;
  cam.Open(&src.item);
  cam.ReadCameraSettings();
  cam.Configure();
  const int readers = int(state.range(2));
  Rounds& r = Results()[std::string(TypeName(type)) + (state.range(1) ? " colour" : " grey") +
                        (state.range(1) == 2 ? " 400" : "") + (readers == 1 ? " 1 reader" : "")];
  r.frames = src.count();
  bool ok = true;
  int round = 0;
  for (auto _ : state) {
    std::vector<std::function<void()>> steps = {
        [&] { r.convert.push_back(Seconds([&] { return Convert(cam, src, type, readers, r.readers); }, ok)); },
        [&] { r.write.push_back(Seconds([&] { return WriteFromMemory(src, type); }, ok)); }};
    if (codec) steps.push_back([&] { r.outside.push_back(Seconds([&] { return FFmpegEncode(codec, src); }, ok)); });
    if (type == GFT_TIFF)
      steps.push_back([&] { r.outside.push_back(Seconds([&] { return LibtiffFromMemory(src); }, ok)); });
    std::rotate(steps.begin(), steps.begin() + round++ % int(steps.size()), steps.end());
    for (auto& step : steps) {
      state.PauseTiming();
      ClearOutputs(src, type);
      state.ResumeTiming();
      step();
    }
    if (!ok) break;
  }
  cam.Close();
  if (!ok) return state.SkipWithError("failed");
  state.SetItemsProcessed(int64_t(state.iterations()) * src.count());
}

// The driver's read-out of the same frames alone, one after the other, as the conversion reads.
void BM_ReadOut(benchmark::State& state) {
  Setup& s = S();
  if (!s.ok) return state.SkipWithError("no recording");
  Source& src = state.range(0) ? s.colour : s.grey;
  QKVNCamera cam;
  cam.Open(&src.item);
  cam.ReadCameraSettings();
  cam.Configure();
  std::vector<double> secs;
  bool ok = true;
  for (auto _ : state) {
    secs.push_back(Seconds([&] {
      for (int k = 0; k < kFrames; ++k)
        if (cam.ReadMemory(0, k) != ZR_ERROR_NONE) return false;
      return true;
    }, ok));
    if (!ok) break;
  }
  cam.Close();
  if (!ok) return state.SkipWithError("failed");
  std::sort(secs.begin(), secs.end());
  ReadOutRates()[state.range(0) ? "colour" : "grey"] = kFrames / secs[secs.size() / 2];
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// The value a fraction q of the way up the sorted values (0.5: the median).
double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double at = q * double(v.size() - 1);
  const size_t i = size_t(at);
  return i + 1 < v.size() ? v[i] + (v[i + 1] - v[i]) * (at - double(i)) : v[i];
}
double Median(const std::vector<double>& v) { return Quantile(v, 0.5); }

// Frames a second of each case's medians, and the ratio of each round's pair: its median and
// the middle half of the rounds (first to third quartile), which a stall of the disk in one
// round does not move.
void Table() {
  std::printf("\n%-24s %7s %7s %10s %10s %7s %13s %11s %7s %13s\n", "output", "readers", "rounds", "conv fps",
              "write fps", "ratio", "(quartiles)", "outside fps", "ratio", "(quartiles)");
  for (const char* out : {"TIFF grey", "TIFF grey 1 reader", "TIFF colour", "TIFF colour 1 reader", "TIFF colour 400",
                          "TIFF colour 400 1 reader", "PNG grey", "PNG colour", "MOV grey", "MOV colour"}) {
    auto it = Results().find(out);
    if (it == Results().end() || it->second.convert.empty()) continue;
    const Rounds& r = it->second;
    auto ratios = [&](const std::vector<double>& anchor) {
      std::vector<double> q;
      for (size_t i = 0; i < std::min(anchor.size(), r.convert.size()); ++i) q.push_back(anchor[i] / r.convert[i]);
      return q;
    };
    const std::vector<double> w = ratios(r.write), f = ratios(r.outside);
    std::printf("%-24s %7d %7zu %10.1f %10.1f %7.2f (%4.2f-%4.2f)", out, r.readers, r.convert.size(),
                r.frames / Median(r.convert), r.frames / Median(r.write), Median(w), Quantile(w, 0.25),
                Quantile(w, 0.75));
    if (!f.empty())
      std::printf(" %11.1f %7.2f (%4.2f-%4.2f)", r.frames / Median(r.outside), Median(f), Quantile(f, 0.25),
                  Quantile(f, 0.75));
    std::printf("\n");
  }
  for (auto& [name, fps] : ReadOutRates()) std::printf("read-out alone, %s: %.1f fps\n", name.c_str(), fps);
  std::printf("(%d threads for the one-image-per-file runs; the movie is written by one, its encoder's own aside;\n"
              " outside: libtiff writing from memory with its scanline calls for TIFF, FFmpeg's encoder for the movie)\n",
              Threads());
}

// Output type, recording (grey, colour, the long colour one), readers (0: as many as the run
// takes; 1: the caller's alone, beside it).
void Cases(benchmark::internal::Benchmark* b) {
  for (int colour : {0, 1}) {
    for (int type : {GFT_TIFF, GFT_PNG, GFT_MOV}) b->Args({type, colour, 0});
    b->Args({GFT_TIFF, colour, 1});
  }
  b->Args({GFT_TIFF, 2, 0});
  b->Args({GFT_TIFF, 2, 1});
}

}  // namespace

// Rounds enough for a median on a busy machine; the movie's take seconds each.
BENCHMARK(BM_ConvertBesideAnchors)->Apply(Cases)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadOut)->Arg(0)->Arg(1)->Iterations(11)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Table();
  return 0;
}
