// Frames a second of every camera type and design that the recording generator writes (new and
// old design, 8, 10 and 12 bits, grey and colour; type 1 in both of its group layouts), each
// read through the driver library from a RAW recording of the generator (ZrOpenRawCamera, the
// RAW plug-in, ZrMemoryReadFrame) into B G R: without corrections, and with every correction
// its recording carries (the calibration file's dark frame and sensitivity, the dark-column
// correction where its rows hold dark columns, the recorded digital gain, the dot repair).
// Beside them, in the same run, the image library's conversion of the same image alone
// (ImgConvert8 / ImgConvert16 to B G R for a colour sensor, to grey for a monochrome one, whose
// B G R output the driver makes by repeating the grey value). 1920 x 1080 where the type's
// sensor holds it, else its largest region of its steps below that.
//
// After the runs one table gives every case in a row, with the rows below the goals (600 frames
// a second without corrections, 200 with them) marked. Run it pinned to one core
// (taskset -c N): the driver's row loops, the RAW plug-in and the library's conversion use the
// processors the process may run on. Rates are frames per second of the process's processor
// time, which a shared machine's other work on that core does not lower as it lowers the rate
// by the clock. --benchmark_filter picks cases by name, e.g. 'type22/old' or '/10/colour/'.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Picwell.h"
#include "RawGen.h"
#include "RawGenWhole.h"
#include "Rates.h"
#include "ZirraDrv.h"

namespace {

constexpr uint32_t kFrames = 4;
constexpr double kPlainGoal = 600, kCorrectedGoal = 200;

struct Case {
  rawgen::Recipe recipe;  // type, design, depth, colour, size (folder set per run)
  bool darkCols = false;  // its rows carry dark columns
  bool cal = false;       // its recordings carry a calibration file
  std::string name;
};

enum Kind { kPlain = 0, kCorrected = 1, kLibrary = 2 };
const char* const kKindName[] = {"plain", "corrected", "library"};

// The largest size of the type's steps up to 1920 x 1080 that the type's sensor holds and the
// generator writes, or none.
bool PickSize(rawgen::Recipe& r) {
  uint32_t minW = 0, minH = 0, stepW = 1, stepH = 1;
  ROIParameters(r.cameraType, &minW, &minH, &stepW, &stepH);
  stepW = std::max(stepW, 1u), stepH = std::max(stepH, 1u);
  const _SENSOR_CONSTANTS k = SensorConstants(r.cameraType, 0, r.revision, 3, 0, 0);
  const uint32_t w0 = std::min<uint32_t>(k.Width ? k.Width : 1920, 1920) / stepW * stepW;
  const uint32_t h0 = std::min<uint32_t>(k.Height ? k.Height : 1080, 1080) / stepH * stepH;
  // Narrower first (a window wider than the image may be what does not fit), then lower.
  for (int64_t h = h0; h >= std::max<int64_t>(minH, 1) && h + 8 * int64_t{stepH} > h0; h -= stepH)
    for (int64_t w = w0; w >= std::max<int64_t>(minW, 1) && w + 16 * int64_t{stepW} > w0; w -= stepW) {
      r.width = uint32_t(w), r.height = uint32_t(h);
      if (rawgen::Refusal(r).empty()) return true;
    }
  return false;
}

std::vector<Case> Cases() {
  std::vector<Case> out;
  for (uint32_t t = 1; t <= 32; ++t)
    for (uint32_t nd : {1u, 0u})
      for (uint32_t revision : {0u, 2u}) {
        if (revision && t != 1) continue;
        for (uint32_t depth : {8u, 10u, 12u})
          for (bool colour : {false, true}) {
            Case c;
            rawgen::Recipe& r = c.recipe;
            r.cameraType = t, r.newDesign = nd, r.depth = depth, r.colour = colour, r.revision = revision;
            if (colour) r.bayerPattern = rawgen::whole::ModelBayerPattern(t);
            r.frameCount = kFrames;
            r.writeLut = false;
            if (!PickSize(r)) continue;
            c.darkCols = rawgen::SourceWindow(r).darkCols > 0;
            c.cal = !nd && !(t >= 12 && t <= 17);
            r.writeCal = c.cal;
            c.name = "type" + std::to_string(t) + (t == 1 ? (revision ? "r2" : "r0") : "") + (nd ? "/new/" : "/old/") +
                     std::to_string(depth) + (colour ? "/colour/" : "/grey/") + std::to_string(r.width) + "x" +
                     std::to_string(r.height);
            out.push_back(c);
          }
      }
  return out;
}

void Report(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The recording read into B G R, frame after frame.
void ReadRecording(benchmark::State& state, const Case* c, Kind kind) {
  const std::string root = rawgen::TempFolder("bench_readers");
  rawgen::Recipe recipe = c->recipe;
  recipe.folder = root + "/rec";
  rawgen::Recording rec;
  std::string why;
  ZR_HANDLE h = nullptr;
  if (root.empty() || !rawgen::Write(recipe, &rec, &why) || ZrLoadDriver(0) != ZR_ERROR_NONE ||
      ZrOpenRawCamera(recipe.folder.c_str(), &h) != ZR_ERROR_NONE) {
    state.SkipWithError(("recording not made or not opened " + why).c_str());
    rawgen::RemoveTree(root);
    return;
  }
  _ZR_SETTINGS s{};
  s.Size = ZR_SETTINGS_SIZE;
  ZrReadCameraSettings(h, &s);
  const uint32_t recordedGain = s.Gain;
  s.PixDepth = 24, s.ImgFormat = 2;
  s.CiMode = s.CiThr = 0;  // the same demosaic method as the library's conversion beside it
  s.GaussFlt = s.Sharpen = s.DynamicNr = 0, s.RotAngle = s.Flip = s.Lut = 0;
  s.NoiseAuto = s.NoiseApsc = 0;
  const bool corrected = kind == kCorrected;
  s.NoiseRed = s.NoiseSens = corrected ? 1 : 0;
  if (c->darkCols) s.NoiseDkCol = corrected ? 1 : 0;
  s.Gain = corrected ? recordedGain : 0;
  uint32_t bytes = 0;
  if (ZrRefreshCameraSettings(h, &s) != ZR_ERROR_NONE ||
      ZrGetParameter(h, &s, ZR_PARAM_IMAGE_BYTES, &bytes) != ZR_ERROR_NONE ||
      bytes != recipe.width * recipe.height * 3) {
    state.SkipWithError(("B G R output not accepted at this size: " + std::to_string(s.RoiWidth) + " x " +
                         std::to_string(s.RoiHeight))
                            .c_str());
  } else {
    std::vector<uint8_t> out(bytes);
    // Every frame once ahead of the timing: the work buffers' pages are touched and the
    // recording is in the page cache.
    bool ok = true;
    for (uint32_t k = 0; k < 2 * kFrames && ok; ++k) ok = ZrMemoryReadFrame(h, 0, 0, k % kFrames, out.data()) == ZR_ERROR_NONE;
    if (!ok) state.SkipWithError("read failed");
    uint32_t k = 0;
    for (auto _ : state) {
      if (!ok) break;
      if (ZrMemoryReadFrame(h, 0, 0, k, out.data()) != ZR_ERROR_NONE) {
        state.SkipWithError("read failed");
        break;
      }
      k = (k + 1) % kFrames;
      benchmark::DoNotOptimize(out.data());
    }
    Report(state);
  }
  ZrCloseCamera(h);
  ZrUnloadDriver();
  rawgen::RemoveTree(root);
}

// The image library's conversion of the same image alone.
void ConvertAlone(benchmark::State& state, const Case* c) {
  const rawgen::Recipe& r = c->recipe;
  constexpr uint32_t kId = 0xB0C1;
  const uint32_t W = r.width, H = r.height;
  const std::vector<uint16_t> img = rawgen::ImageSamples(r, 0);
  std::vector<uint8_t> img8(img.size());
  for (size_t i = 0; i < img.size(); ++i) img8[i] = uint8_t(img[i]);
  std::vector<uint8_t> out(uint64_t{W} * H * 3);
  ImgLoadDriver();
  if (!ImgInitialize(kId, W, H, 0)) return state.SkipWithError("no slot");
  const uint32_t fmt = r.colour ? IMG_FMT_BGR24 : IMG_FMT_GRAY8;
  auto convert = [&] {
    if (r.depth == 8) return ImgConvert8(kId, fmt, 0, r.bayerPattern, 0, W, H, 0, 0, W, H, img8.data(), out.data(), 8, 0);
    return ImgConvert16(kId, fmt, 0, r.bayerPattern, 0, r.colour ? 24 : 8, 0, W, H, 0, 0, W, H, img.data(), out.data(),
                        r.depth, 0);
  };
  for (int i = 0; i < 4; ++i)
    if (convert() != 1) return state.SkipWithError("conversion refused");
  for (auto _ : state) benchmark::DoNotOptimize(convert());
  Report(state);
}

// Keeps each run's frames a second for the table after the runs.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> fps;  // by run name
  std::map<std::string, std::string> errors;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.run_name.function_name;
      if (run.error_occurred) {
        errors[name] = run.error_message;
        continue;
      }
      const auto it = run.counters.find("fps");
      if (it != run.counters.end()) fps[name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

std::string Cell(const TableReporter& rep, const std::string& name) {
  if (const auto it = rep.fps.find(name); it != rep.fps.end()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", it->second);
    return buf;
  }
  if (const auto it = rep.errors.find(name); it != rep.errors.end()) return "(" + it->second + ")";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<Case> cases = Cases();
  for (const Case& c : cases)
    for (int kind = kPlain; kind <= kLibrary; ++kind) {
      const std::string name = c.name + "/" + kKindName[kind];
      benchmark::RegisterBenchmark(name.c_str(), [&c, kind](benchmark::State& st) {
        if (kind == kLibrary) ConvertAlone(st, &c);
        else ReadRecording(st, &c, Kind(kind));
      })->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
    }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();

  std::printf("\nframes a second of processor time to B G R, one run (goals: %.0f plain, %.0f corrected)\n", kPlainGoal,
              kCorrectedGoal);
  std::printf("%-34s %10s %10s %10s  %s\n", "case", "plain", "corrected", "library", "");
  for (const Case& c : cases) {
    const std::string p = c.name + "/plain", k = c.name + "/corrected", l = c.name + "/library";
    if (!rep.fps.count(p) && !rep.fps.count(k) && !rep.fps.count(l) && !rep.errors.count(p) && !rep.errors.count(k))
      continue;  // filtered out
    std::string mark;
    if (const auto it = rep.fps.find(p); it == rep.fps.end() || it->second < kPlainGoal) mark += " plain short";
    if (const auto it = rep.fps.find(k); it == rep.fps.end() || it->second < kCorrectedGoal) mark += " corrected short";
    std::printf("%-34s %10s %10s %10s %s\n", c.name.c_str(), Cell(rep, p).c_str(), Cell(rep, k).c_str(),
                Cell(rep, l).c_str(), mark.c_str());
  }
  return 0;
}
