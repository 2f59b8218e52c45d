// Record-and-download cycles through the driver's C interface, as a user's program makes them
// (examples/zr_example.c): arm, trigger, poll the status until the recording has ended, take
// the trigger position and the address list, download the recording frame by frame as RAW,
// reopen the download as a camera and read its frames back. The simulated P camera (older
// design: compressed recordings addressed through the address list) runs in the camera
// namespace of tests/netns/netns-run.sh, the kernel drops datagrams at random both ways on the
// link (tests/netns/netfault.sh), and chosen cycles switch the camera off and on again while it
// is armed or while its recording is downloaded.
//
// Every frame on disk and every frame read back is compared byte for byte with the
// simulator's own frames of the recording; every result code is checked. A cycle either
// completes (every call 0, every frame right), or fails with a code (the program then closes
// and opens the camera again, as a careful caller would), or is a false success: every call
// answered 0 but a frame is wrong or the camera holds no such recording. A failed download
// may keep a shorter recording: its frames must be right too.
//
// Used by soak_test.cpp (a bounded run in the suite) and zr_soak.cpp (scripts/soak.sh).
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NetFault.h"
#include "ZirraDrv.h"
#include "psim/PsimProcess.h"

namespace soak {

enum class Restart { None, WhileArmed, DuringDownload };

struct Options {
  int cycles = 0;        // cycles to run; 0: as many as fit in minutes
  double minutes = 0;
  double lossPercent = 2;  // random loss each way, commands and stream
  uint32_t frames = 16;    // recorded and downloaded each cycle, 4 of them before the trigger
  std::map<int, Restart> restarts;  // cycle index -> when the camera is switched off and on
  bool verbose = false;
};

struct Report {
  int cycles = 0, complete = 0, failed = 0, restartCycles = 0, restartCyclesComplete = 0, reopens = 0;
  int lossCycles = 0, lossCyclesComplete = 0;  // cycles without a restart
  unsigned long framesCompared = 0, wrongFrames = 0, falseSuccesses = 0, keptShorter = 0;
  std::map<std::string, int> failures;  // "call code" -> cycles that failed there
  std::vector<std::string> faults;      // what each wrong frame or false success was
  double seconds = 0;  // of the cycles
  long rssStartKb = 0, rssEndKb = 0;
  int fdsStart = 0, fdsEnd = 0;
  std::string setupError;  // the run could not start or go on (no camera, no rules)

  void Print(FILE* f) const {
    std::fprintf(f, "cycles %d in %.0f s: complete %d, failed %d (restart cycles %d, of them complete %d)\n", cycles,
                 seconds, complete, failed, restartCycles, restartCyclesComplete);
    std::fprintf(f, "cycles without a restart: %d, complete without asking again: %d\n", lossCycles,
                 lossCyclesComplete);
    std::fprintf(f, "frames compared %lu, wrong frames %lu, false successes %lu, failed downloads kept shorter %lu\n",
                 framesCompared, wrongFrames, falseSuccesses, keptShorter);
    std::fprintf(f, "camera reopened %d times\n", reopens);
    for (const auto& [what, n] : failures) std::fprintf(f, "  failed in %s: %d\n", what.c_str(), n);
    for (const std::string& s : faults) std::fprintf(f, "  FAULT %s\n", s.c_str());
    std::fprintf(f, "RSS %ld kB -> %ld kB, open descriptors %d -> %d\n", rssStartKb, rssEndKb, fdsStart, fdsEnd);
    if (!setupError.empty()) std::fprintf(f, "run stopped: %s\n", setupError.c_str());
  }
};

namespace detail {

constexpr uint32_t kPre = 4, kWidth = 320, kHeight = 240;
constexpr uint32_t kBlock = 1280, kPayload = 1260;

inline long RssKb() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

inline int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    --n;  // the listing's own
  }
  return n;
}

inline uint32_t Dotted(const char* t) {
  uint32_t a = 0;
  for (int i = 0; i < 4; ++i) {
    a = (a << 8) | uint32_t(std::strtoul(t, const_cast<char**>(&t), 10));
    if (*t == '.') ++t;
  }
  return a;
}

inline unsigned long Field(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  return at == std::string::npos ? ~0ul : std::strtoul(line.c_str() + at + key.size() + 2, nullptr, 10);
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The 10-bit samples of a stored frame of the older design: the payload of each 1280-byte
// block, 4 samples in 5 bytes.
inline std::vector<uint16_t> Samples(const uint8_t* stored, size_t bytes, uint32_t count) {
  std::vector<uint8_t> joined;
  for (size_t b = 0; b + kBlock <= bytes; b += kBlock) joined.insert(joined.end(), stored + b, stored + b + kPayload);
  std::vector<uint16_t> out(count);
  for (uint32_t i = 0; i < count && (uint64_t{i} * 10) / 8 + 1 < joined.size(); ++i) {
    const uint64_t bit = uint64_t{i} * 10;
    const uint32_t lo = joined[bit / 8], hi = joined[bit / 8 + 1];
    out[i] = uint16_t(((lo | (hi << 8)) >> (bit % 8)) & 0x3FF);
  }
  return out;
}

// Frames of the RAW recording in folder as its "rawfile.xml" gives them; -1 without one.
inline int RecordingFrames(const std::string& folder) {
  const std::vector<uint8_t> xml = ReadFile(folder + "/rawfile.xml");
  const std::string text(xml.begin(), xml.end());
  const size_t at = text.find("<FrameCount>");
  return at == std::string::npos ? -1 : int(std::strtol(text.c_str() + at + 12, nullptr, 10));
}

class Runner {
 public:
  Runner(const Options& o, Report& r) : opt_(o), rep_(r), frames_(std::max<uint32_t>(o.frames, kPre + 1)) {
    args_ = {"--bind", std::getenv("ZR_CAM_IP"), "--serial", "7654329", "--type", "18", "--ctrlfw", "130", "--linkfw",
             "150", "--fps", "400", "--name", "SoakCam", "--roi", "320x240", "--memory-mb", "64"};
  }
  ~Runner() {
    if (cam_) ZrCloseCamera(cam_);
    if (loaded_) ZrUnloadDriver();
  }

  void Run() {
    if (!sim_.Start(args_)) return Stop("the simulator did not start");
    if (ZrLoadDriver(0) != ZR_ERROR_NONE) return Stop("the driver did not load");
    loaded_ = true;
    const uint32_t hostIp = Dotted(std::getenv("ZR_HOST_IP"));
    ZrPreConfigCamera(nullptr, ZR_PRE_ADAPTER_IPADDRESS, reinterpret_cast<void*>(uintptr_t(hostIp)), nullptr);
    if (!OpenCamera()) return Stop("the camera could not be opened (last: " + openError_ + ")");
    netfault::CNetFault net;
    if (opt_.lossPercent > 0 && !net.Loss(netfault::Dir::Both, netfault::Chan::All, opt_.lossPercent))
      return Stop("the loss rules could not be made (nft)");
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(opt_.minutes * 60000));
    for (int c = 0;; ++c) {
      if (opt_.cycles > 0 ? c >= opt_.cycles : std::chrono::steady_clock::now() >= until) break;
      if (c == 1) {
        // After a first cycle every buffer of the driver and the plug-in is in use.
        rep_.rssStartKb = RssKb();
        rep_.fdsStart = OpenDescriptors();
      }
      const auto it = opt_.restarts.find(c);
      Cycle(c, it == opt_.restarts.end() ? Restart::None : it->second);
      if (!rep_.setupError.empty()) break;
    }
    rep_.rssEndKb = RssKb();
    rep_.fdsEnd = OpenDescriptors();
    if (rep_.cycles <= 1) rep_.rssStartKb = rep_.rssEndKb, rep_.fdsStart = rep_.fdsEnd;
  }

 private:
  void Stop(const std::string& why) { rep_.setupError = why; }

  // Opens the camera and gives it the program's settings: circular recording.
  bool OpenCamera() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (attempt) SleepMs(500);
      _ZR_ENUMITEM items[16] = {};
      uint32_t count = 16;
      ZR_ERROR r = ZrEnumCameras(items, &count, 0x80);
      if (r != ZR_ERROR_NONE || count != 1) {
        openError_ = "ZrEnumCameras " + std::to_string(int(r)) + ", " + std::to_string(count) + " found";
        continue;
      }
      r = ZrOpenCamera(items[0].CameraID, &cam_);
      if (r != ZR_ERROR_NONE || !cam_) {
        openError_ = "ZrOpenCamera " + std::to_string(int(r));
        cam_ = nullptr;
        continue;
      }
      std::memset(&settings_, 0, sizeof settings_);
      settings_.Size = ZR_SETTINGS_SIZE;
      auto step = [this](const char* call, ZR_ERROR e) {
        if (e != ZR_ERROR_NONE) openError_ = std::string(call) + " " + std::to_string(int(e));
        return e == ZR_ERROR_NONE;
      };
      if (step("ZrReadCameraSettings", ZrReadCameraSettings(cam_, &settings_)) &&
          step("ZrSetParameter", ZrSetParameter(cam_, &settings_, ZR_PARAM_REC_MODE, 1)) &&
          step("ZrRefreshCameraSettings", ZrRefreshCameraSettings(cam_, &settings_)) &&
          step("ZrGetParameter", ZrGetParameter(cam_, &settings_, ZR_PARAM_IMAGE_BYTES, &imageBytes_))) {
        if (settings_.RoiWidth == kWidth && settings_.RoiHeight == kHeight) return true;
        openError_ = "region " + std::to_string(settings_.RoiWidth) + "x" + std::to_string(settings_.RoiHeight);
      }
      // A camera that still records (an arming whose answer was lost) takes no settings.
      uint32_t frames = 0;
      ZrMemoryStopGrab(cam_, &frames);
      ZrCloseCamera(cam_);
      cam_ = nullptr;
    }
    return false;
  }

  void SwitchOffAndOn(int afterMs) {
    sim_.Kill();
    SleepMs(afterMs);
    if (!sim_.Start(args_)) Stop("the simulator did not start again");
  }

  void Fault(int c, const std::string& what) {
    rep_.faults.push_back("cycle " + std::to_string(c) + ": " + what);
    if (opt_.verbose) std::fprintf(stderr, "cycle %d: FAULT %s\n", c, what.c_str());
  }

  // Compares the frames of the RAW recording in folder (count slots) with the recorded ones;
  // returns the wrong ones.
  unsigned long CompareRecording(int c, const std::string& folder, uint32_t count, uint32_t stored,
                                 const std::vector<uint8_t>& recorded) {
    const std::vector<uint8_t> raw = ReadFile(folder + "/Image.raw");
    const size_t slot = (size_t(stored) + 4 + 4095) / 4096 * 4096;
    unsigned long wrong = 0;
    for (uint32_t k = 0; k < count; ++k) {
      ++rep_.framesCompared;
      const size_t at = 4096 + k * slot;
      uint32_t len = 0;
      if (raw.size() >= at + 4) std::memcpy(&len, raw.data() + at, 4);
      const bool right = raw.size() >= at + 4 + stored && len == slot - 4 &&
                         std::memcmp(raw.data() + at + 4, recorded.data() + size_t(k) * stored, stored) == 0;
      if (!right) {
        ++wrong;
        Fault(c, "frame " + std::to_string(k) + " on disk is not recorded frame " + std::to_string(k));
      }
    }
    return wrong;
  }

  // The words of a recording's settings that differ from the block the program gave the
  // camera (what the recording says it was made with), for the report of a wrong read-back.
  std::string SettingsDifference(const _ZR_SETTINGS& rs) const {
    const auto* a = reinterpret_cast<const uint32_t*>(&settings_);
    const auto* b = reinterpret_cast<const uint32_t*>(&rs);
    std::string out;
    int n = 0;
    for (size_t i = 0; i < sizeof rs / 4 && n < 12; ++i)
      if (a[i] != b[i]) {
        out += " @" + std::to_string(i * 4) + ":" + std::to_string(a[i]) + "->" + std::to_string(b[i]);
        ++n;
      }
    return out.empty() ? out : " (recording's settings against the camera's:" + out + ")";
  }

  void Cycle(int c, Restart restart) {
    const auto t0 = std::chrono::steady_clock::now();
    ++rep_.cycles;
    if (restart != Restart::None) ++rep_.restartCycles;
    else ++rep_.lossCycles;
    std::string failedAt;
    int code = 0;
    auto check = [&](const char* call, ZR_ERROR r) {
      if (r == ZR_ERROR_NONE || !failedAt.empty()) return r == ZR_ERROR_NONE;
      failedAt = call;
      code = int(r);
      return false;
    };
    bool lost = false;  // the camera holds no recording of this cycle
    unsigned long wrong = 0;
    char folder[] = "/tmp/zr_soak_XXXXXX";
    const bool haveFolder = mkdtemp(folder) != nullptr;
    const std::string base = std::string(folder) + "/Image";
    std::vector<uint8_t> recorded;
    uint32_t stored = 0;

    do {
      if (!check("ZrMemoryStartGrab", ZrMemoryStartGrab(cam_, 0, 0, frames_, kPre, nullptr, 0, nullptr))) break;
      if (restart == Restart::WhileArmed) SwitchOffAndOn(1000);
      // The frames before the trigger (a few frame periods at 400 frames a second).
      SleepMs(60);
      if (!check("ZrTrigger", ZrTrigger(cam_))) break;
      uint32_t busy = 0, state = 0;
      for (int i = 0; i < 1000; ++i) {
        if (!check("ZrGetCameraStatus", ZrGetCameraStatus(cam_, &busy, &state, nullptr, nullptr, nullptr))) break;
        // Idle after the trigger: nothing records, the recording is lost.
        if (state == ZR_STATE_FINISHED || state == ZR_STATE_IDLE) break;
        SleepMs(10);
      }
      if (!failedAt.empty()) break;
      if (state != ZR_STATE_FINISHED) {
        failedAt = "recording end (state " + std::to_string(state) + ")";
        code = -1;
        break;
      }
      uint32_t position = 0;
      if (!check("ZrMemoryReadTriggerPosition", ZrMemoryReadTriggerPosition(cam_, nullptr, nullptr, &position, nullptr)))
        break;
      std::vector<uint64_t> addr(frames_ + 1);
      if (!check("ZrGetAddressList", ZrGetAddressList(cam_, 0, frames_ + 1, addr.data()))) break;

      // What the camera recorded, oldest first, as it stores the frames.
      const std::string dumpPath = std::string(folder) + ".dump";
      std::string dumped;
      if (sim_.Post("dump " + dumpPath)) dumped = sim_.WaitLine("DUMPED", 120000);
      recorded = ReadFile(dumpPath);
      std::remove(dumpPath.c_str());
      const unsigned long dumpedFrames = Field(dumped, "frames");
      stored = uint32_t(Field(dumped, "bytes"));
      if (dumpedFrames != frames_ || recorded.size() != size_t(stored) * frames_) lost = true;

      // The download, frame by frame; a restart a third of the way in, back half a second
      // later, while the download goes on.
      std::unique_ptr<std::thread> back;
      uint32_t seq = 0;
      for (; seq < frames_; ++seq) {
        if (restart == Restart::DuringDownload && seq == frames_ / 3) {
          sim_.Kill();
          back = std::make_unique<std::thread>([this] {
            SleepMs(500);
            if (!sim_.Start(args_)) Stop("the simulator did not start again");
          });
        }
        if (!check("ZrMemoryDownloadRawFrame",
                   ZrMemoryDownloadRawFrame(cam_, base.c_str(), uint32_t(addr[seq]), uint32_t(addr[seq] >> 32), 0,
                                            seq, frames_)))
          break;
      }
      if (back) back->join();
      if (seq < frames_) {
        // A failed download keeps a shorter recording of right frames, or nothing.
        const int kept = RecordingFrames(folder);
        if (kept > 0 && !lost) {
          ++rep_.keptShorter;
          wrong += CompareRecording(c, folder, uint32_t(kept), stored, recorded);
        } else if (kept > 0) {
          wrong += kept;
          Fault(c, "a failed download kept " + std::to_string(kept) + " frames of a recording the camera no longer holds");
        }
        break;
      }
      if (lost) break;
      wrong += CompareRecording(c, folder, frames_, stored, recorded);

      // The download opened as a camera: its frames as the camera read them out.
      ZR_HANDLE rawCam = nullptr;
      if (!check("ZrOpenRawCamera", ZrOpenRawCamera(folder, &rawCam))) break;
      _ZR_SETTINGS rs{};
      rs.Size = ZR_SETTINGS_SIZE;
      if (check("ZrReadCameraSettings (RAW)", ZrReadCameraSettings(rawCam, &rs)) &&
          check("ZrSetParameter (RAW)", ZrSetParameter(rawCam, &rs, ZR_PARAM_NOISE_RED, 0)) &&
          check("ZrRefreshCameraSettings (RAW)", ZrRefreshCameraSettings(rawCam, &rs))) {
        if (rs.Frames != frames_) {
          ++wrong;
          Fault(c, "the reopened recording holds " + std::to_string(rs.Frames) + " frames");
        }
        std::vector<uint8_t> img(imageBytes_ + 4096);
        for (uint32_t k = 0; k < frames_ && failedAt.empty(); ++k) {
          if (!check("ZrMemoryReadFrame (RAW)", ZrMemoryReadFrame(rawCam, 0, 0, k, img.data()))) break;
          ++rep_.framesCompared;
          const std::vector<uint16_t> ref = Samples(recorded.data() + size_t(k) * stored, stored, kWidth * kHeight);
          size_t bad = 0;
          for (uint32_t i = 0; i < kWidth * kHeight; ++i) bad += img[i] != uint8_t(ref[i] >> 2);
          if (bad) {
            ++wrong;
            Fault(c, "frame " + std::to_string(k) + " read back from the download differs in " + std::to_string(bad) +
                         " pixels" + (k == 0 ? SettingsDifference(rs) : std::string()));
          }
        }
      }
      ZrCloseCamera(rawCam);
    } while (false);

    if (haveFolder) std::system((std::string("rm -rf '") + folder + "'").c_str());
    rep_.wrongFrames += wrong;
    const bool answeredZero = failedAt.empty();
    if (answeredZero && (wrong || lost)) {
      ++rep_.falseSuccesses;
      Fault(c, lost ? "every call answered 0 for a recording the camera does not hold" : "every call answered 0");
    }
    if (answeredZero && !wrong && !lost) {
      ++rep_.complete;
      if (restart == Restart::None) ++rep_.lossCyclesComplete;
      else ++rep_.restartCyclesComplete;
    } else {
      ++rep_.failed;
      if (!answeredZero) ++rep_.failures[failedAt + " " + std::to_string(code)];
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rep_.seconds += seconds;
    if (opt_.verbose)
      std::fprintf(stderr, "cycle %d%s, %.1f s: %s\n", c, restart == Restart::None ? "" : " (restart)", seconds,
                   answeredZero ? (wrong || lost ? "FALSE SUCCESS" : "complete")
                                : (failedAt + " " + std::to_string(code)).c_str());
    if (!answeredZero && rep_.setupError.empty()) {
      // The caller stops what may still run and starts again from a camera opened anew.
      ++rep_.reopens;
      uint32_t frames = 0;
      ZrMemoryStopGrab(cam_, &frames);
      ZrCloseCamera(cam_);
      cam_ = nullptr;
      if (!OpenCamera()) Stop("the camera could not be opened again (last: " + openError_ + ")");
    }
  }

  Options opt_;
  Report& rep_;
  const uint32_t frames_;
  std::vector<std::string> args_;
  psim::CSimProcess sim_;
  bool loaded_ = false;
  ZR_HANDLE cam_ = nullptr;
  _ZR_SETTINGS settings_{};
  uint32_t imageBytes_ = 0;
  std::string openError_;
};

}  // namespace detail

inline Report Run(const Options& o) {
  Report r;
  detail::Runner(o, r).Run();
  return r;
}

}  // namespace soak
