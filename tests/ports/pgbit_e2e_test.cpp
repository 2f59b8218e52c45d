// The P family gigabit camera end to end through the driver's Zr* interface: the driver copy
// beside this program finds libZrPortPGE in its Resources folder and drives the simulated
// camera in the camera namespace: discovery, open, information, configuration through the
// settings transfer and read back, a recording with pre-trigger frames up to the completion
// callback and the exact trigger slot, every recorded frame read back and compared with what
// the simulator recorded, and a RAW download compared byte for byte and reopened - with and
// without packet loss, the port's loss passes and resends counted in its trace log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "NetFault.h"
#include "ZirraDrv.h"
#include "psim/PsimFrame.h"
#include "psim/PsimProcess.h"

namespace {

constexpr uint32_t kSerial = 1234567;
constexpr uint32_t kType = 18;
constexpr uint32_t kBlock = 1280, kPayload = 1260;

uint32_t Dotted(const char* t) {
  uint32_t a = 0;
  for (int i = 0; i < 4; ++i) {
    a = (a << 8) | uint32_t(std::strtoul(t, const_cast<char**>(&t), 10));
    if (*t == '.') ++t;
  }
  return a;
}

// "key=value" of a simulator output line.
unsigned long Field(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  return at == std::string::npos ? ~0ul : std::strtoul(line.c_str() + at + key.size() + 2, nullptr, 10);
}

struct Completion {
  std::atomic<int> calls{0};
  std::atomic<int> result{-1};
  static void Done(void* user, ZR_ERROR r, unsigned int) {
    auto* c = static_cast<Completion*>(user);
    c->result = int(r);
    ++c->calls;
  }
  bool Wait() {
    for (int i = 0; i < 250 && calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return calls != 0;
  }
};

// The stored size of a frame of the old design: 10-bit samples in 1280-byte blocks of 1260
// payload bytes.
uint32_t StoredBytes(uint32_t width, uint32_t height) {
  const uint64_t packed = (uint64_t{width} * height * 10 + 7) / 8;
  return uint32_t((packed + kPayload - 1) / kPayload * kBlock);
}

// The 10-bit samples of a stored frame: the payload of each block, 4 samples in 5 bytes.
std::vector<uint16_t> Samples(const std::vector<uint8_t>& stored, uint32_t count) {
  std::vector<uint8_t> joined;
  for (size_t b = 0; b + kBlock <= stored.size(); b += kBlock)
    joined.insert(joined.end(), stored.begin() + long(b), stored.begin() + long(b + kPayload));
  std::vector<uint16_t> out(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t bit = uint64_t{i} * 10;
    const uint32_t lo = joined[bit / 8], hi = joined[bit / 8 + 1];
    out[i] = uint16_t(((lo | (hi << 8)) >> (bit % 8)) & 0x3FF);
  }
  return out;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Lines of the trace log that contain text.
size_t CountLines(const std::string& path, const char* text) {
  std::ifstream f(path);
  size_t n = 0;
  for (std::string line; std::getline(f, line);) n += line.find(text) != std::string::npos;
  return n;
}

// One driver session against one simulated camera: the driver loaded, the camera found and
// opened, the trace log (driver and port) in a file of its own.
class Session {
 public:
  explicit Session(const std::string& tag) : tracePath_("/tmp/pgbit_e2e_" + tag + "_" + std::to_string(getpid()) + ".log") {
    std::remove(tracePath_.c_str());
  }
  ~Session() {
    if (cam) ZrCloseCamera(cam);
    if (loaded_) ZrUnloadDriver();
    std::remove(tracePath_.c_str());
  }
  // adapter: name the host adapter for discovery, as an application with several would;
  // otherwise the driver's default of any adapter.
  void Open(const std::vector<std::string>& simArgs, bool adapter = true) {
    std::vector<std::string> args = {"--bind", std::getenv("ZR_CAM_IP"), "--serial", std::to_string(kSerial), "--type",
                                     std::to_string(kType), "--fps", "400", "--name", "E2ECam"};
    args.insert(args.end(), simArgs.begin(), simArgs.end());
    args_ = args;
    ASSERT_TRUE(sim.Start(args));
    ASSERT_EQ(ZR_ERROR_NONE, ZrLoadDriver(0));
    loaded_ = true;
    ASSERT_EQ(ZR_ERROR_NONE, ZrEnableDiagnosticTrace(nullptr, tracePath_.c_str(), 1));
    const uint32_t hostIp = Dotted(std::getenv("ZR_HOST_IP"));
    if (adapter) {
      ASSERT_EQ(ZR_ERROR_NONE, ZrPreConfigCamera(nullptr, ZR_PRE_ADAPTER_IPADDRESS,
                                                 reinterpret_cast<void*>(uintptr_t(hostIp)), nullptr));
    }
    items.resize(16);
    uint32_t count = uint32_t(items.size());
    ASSERT_EQ(ZR_ERROR_NONE, ZrEnumCameras(items.data(), &count, 0x80));
    ASSERT_EQ(1u, count);
    ASSERT_EQ(ZR_ERROR_NONE, ZrOpenCamera(items[0].CameraID, &cam));
    ASSERT_NE(nullptr, cam);
  }
  _ZR_SETTINGS Settings() {
    _ZR_SETTINGS s{};
    s.Size = ZR_SETTINGS_SIZE;
    EXPECT_EQ(ZR_ERROR_NONE, ZrReadCameraSettings(cam, &s));
    return s;
  }
  // Records frames, preTrigger of them before the trigger; returns the simulator's
  // "RECORDED ..." line.
  std::string Record(uint32_t frames, uint32_t preTrigger) {
    Completion done;
    EXPECT_EQ(ZR_ERROR_NONE, ZrMemoryStartGrab(cam, 0, 0, frames, preTrigger, &Completion::Done,
                                               ZR_QUEUE_CALLBACK_ON_SUCCESS | ZR_QUEUE_CALLBACK_ON_FAILURE, &done));
    // At 400 frames/s the pre-trigger frames are in memory well before the trigger.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(ZR_ERROR_NONE, ZrTrigger(cam));
    EXPECT_TRUE(done.Wait());
    EXPECT_EQ(1, done.calls.load());
    EXPECT_EQ(int(ZR_ERROR_NONE), done.result.load());
    uint32_t busy = 0, state = 0;
    EXPECT_EQ(ZR_ERROR_NONE, ZrGetCameraStatus(cam, &busy, &state, nullptr, nullptr, nullptr));
    EXPECT_EQ(uint32_t(ZR_STATE_FINISHED), state);
    return sim.WaitLine("RECORDED", 2000);
  }
  const std::string& TracePath() const { return tracePath_; }
  // The camera switched off (its process killed) and on again: the same camera, its memory
  // empty, or holding what powerUp gives (psim.cpp).
  void Restart(const std::vector<std::string>& powerUp = {}) {
    sim.Kill();
    std::vector<std::string> args = args_;
    args.insert(args.end(), powerUp.begin(), powerUp.end());
    ASSERT_TRUE(sim.Start(args));
  }
  // The camera switched off now and on again ms later, on a thread of its own, while the
  // driver's call goes on; JoinRestart() waits for it and tells whether it came back.
  void RestartAfter(int ms, const std::vector<std::string>& powerUp = {}) {
    sim.Kill();
    std::vector<std::string> args = args_;
    args.insert(args.end(), powerUp.begin(), powerUp.end());
    restarter_ = std::thread([this, ms, args] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      restarted_ = sim.Start(args);
    });
  }
  bool JoinRestart() {
    if (restarter_.joinable()) restarter_.join();
    return restarted_;
  }

  psim::CSimProcess sim;
  std::vector<_ZR_ENUMITEM> items;
  ZR_HANDLE cam = nullptr;

 private:
  std::string tracePath_;
  std::vector<std::string> args_;
  bool loaded_ = false;
  std::thread restarter_;
  bool restarted_ = false;
};

// The frames of a compressed RAW recording (length-prefixed slots after the 4096-byte header)
// against the camera's stored frames: how many of the first count match, in order.
size_t MatchingCompressedFrames(const std::vector<uint8_t>& raw, const std::vector<uint8_t>& recorded, uint32_t stored,
                                uint32_t count) {
  size_t at = 4096, k = 0;
  for (; k < count && at + 4 <= raw.size(); ++k) {
    uint32_t len = 0;
    std::memcpy(&len, raw.data() + at, 4);
    if (at + 4 + stored > raw.size() || (k + 1) * size_t(stored) > recorded.size() ||
        std::memcmp(raw.data() + at + 4, recorded.data() + k * size_t(stored), stored) != 0)
      break;
    at += size_t(len) + 4;
  }
  return k;
}

// "<Element>n</Element>" of a side file; -1 when missing.
long XmlValue(const std::string& path, const std::string& element) {
  std::ifstream f(path);
  for (std::string line; std::getline(f, line);) {
    const size_t at = line.find("<" + element + ">");
    if (at != std::string::npos) return std::strtol(line.c_str() + at + element.size() + 2, nullptr, 10);
  }
  return -1;
}

TEST(PgbitEndToEnd, DiscoverOpenInformationRecordingAndTriggerSlot) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  Session ss("info");
  ASSERT_NO_FATAL_FAILURE(ss.Open({"--frame-bytes", "1000000"}));
  const _ZR_ENUMITEM& it = ss.items[0];
  EXPECT_EQ(kType, it.CameraType);
  EXPECT_EQ(kSerial, it.SerialNumber);
  EXPECT_EQ(uint32_t(ZR_LINK_ETHERNET), it.LinkType);
  EXPECT_EQ(Dotted(std::getenv("ZR_CAM_IP")), it.CamIpAddress);
  EXPECT_GE(it.CameraID, 0xA000u);
  EXPECT_LE(it.CameraID, 0xAFFFu);

  uint32_t v1 = 0, v2 = 0;
  ASSERT_EQ(ZR_ERROR_NONE, ZrGetCameraInfo(ss.cam, ZR_INFO_SERIAL, &v1, &v2));
  EXPECT_EQ(kSerial, v1);
  ASSERT_EQ(ZR_ERROR_NONE, ZrGetCameraInfo(ss.cam, ZR_INFO_CAMERA_ID, &v1, &v2));
  EXPECT_EQ(it.CameraID, v1);
  ASSERT_EQ(ZR_ERROR_NONE, ZrGetCameraInfo(ss.cam, ZR_INFO_GE_CAM_IPADD, &v1, &v2));
  EXPECT_EQ(Dotted(std::getenv("ZR_CAM_IP")), v1);
  char name[ZR_INFO_NAME_BYTES] = {};
  ASSERT_EQ(ZR_ERROR_NONE, ZrGetCameraInfo(ss.cam, ZR_INFO_CAMERA_NAME, reinterpret_cast<uint32_t*>(name), &v2));
  EXPECT_STREQ("E2ECam", name);
  uint32_t busy = 0, state = 0;
  ASSERT_EQ(ZR_ERROR_NONE, ZrGetCameraStatus(ss.cam, &busy, &state, nullptr, nullptr, nullptr));
  EXPECT_EQ(uint32_t(ZR_STATE_IDLE), state);

  // Recordings whose ring wraps at different places: the trigger position is the slot the
  // simulator recorded the trigger frame in, and the settings read back carry the counts.
  const struct {
    uint32_t frames, preTrigger;
  } cases[] = {{16, 10}, {16, 2}, {5, 4}};
  for (const auto& c : cases) {
    const std::string rec = ss.Record(c.frames, c.preTrigger);
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(c.frames + 1, Field(rec, "ring")) << rec;
    uint32_t pos = 0xFFFFFFFFu, ns = 0;
    ASSERT_EQ(ZR_ERROR_NONE, ZrMemoryReadTriggerPosition(ss.cam, nullptr, nullptr, &pos, &ns));
    EXPECT_EQ(Field(rec, "trigger_slot"), pos) << rec;
    const _ZR_SETTINGS s = ss.Settings();
    EXPECT_EQ(c.frames, s.Frames);
    EXPECT_EQ(c.preTrigger, s.PreTrig);
  }
}

// A camera that restarts during a recording answers again with an empty memory, with a
// shorter recording in its memory, or armed anew and waiting for a trigger: the driver reports
// the recording as failed with "wrong camera state", not as finished, and its status never
// offers what the camera holds then as the recording.
struct LostCase {
  const char* name;
  bool newDesign;
  std::vector<std::string> powerUp;  // what the camera comes back with
  const char* trace;                 // the driver's reason in its trace
  uint32_t state;                    // the camera's own state it reports afterwards
};
void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class PgbitLost : public testing::TestWithParam<LostCase> {};

TEST_P(PgbitLost, ACameraRestartedDuringTheRecordingEndsItAsFailed) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  const LostCase& c = GetParam();
  Session ss(std::string("lost") + c.name);
  ASSERT_NO_FATAL_FAILURE(ss.Open({"--roi", "320x240", "--large", c.newDesign ? "1" : "0"}));
  Completion done;
  // 4000 frames at 400 frames/s: ten seconds of recording.
  ASSERT_EQ(ZR_ERROR_NONE, ZrMemoryStartGrab(ss.cam, 0, 0, 4000, 10, &Completion::Done,
                                             ZR_QUEUE_CALLBACK_ON_SUCCESS | ZR_QUEUE_CALLBACK_ON_FAILURE, &done));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(ZR_ERROR_NONE, ZrTrigger(ss.cam));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(0, done.calls.load());
  ASSERT_NO_FATAL_FAILURE(ss.Restart(c.powerUp));
  for (int i = 0; i < 1000 && done.calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(1, done.calls.load());
  EXPECT_EQ(int(ZR_ERROR_STATE), done.result.load());
  uint32_t busy = 0, state = 0;
  EXPECT_EQ(ZR_ERROR_NONE, ZrGetCameraStatus(ss.cam, &busy, &state, nullptr, nullptr, nullptr));
  EXPECT_EQ(c.state, state);
  EXPECT_GT(CountLines(ss.TracePath(), c.trace), 0u);
}

const LostCase kLostCases[] = {
    {"OldDesignEmpty", false, {}, "the camera holds no recording", ZR_STATE_IDLE},
    {"NewDesignEmpty", true, {}, "the camera holds no recording", ZR_STATE_IDLE},
    // The camera's own recording, not the one armed here: the status does not offer it as the
    // caller's finished recording.
    {"OldDesignShorterRecording", false, {"--recorded", "50"}, "the camera holds 50 frames, fewer than the 3990",
     ZR_STATE_IDLE},
    {"NewDesignShorterRecording", true, {"--recorded", "50"}, "the camera holds 50 frames, fewer than the 3990",
     ZR_STATE_IDLE},
    {"OldDesignArmedAgain", false, {"--armed", "1"}, "the camera waits for a trigger again", ZR_STATE_RECORDING},
    {"NewDesignArmedAgain", true, {"--armed", "1"}, "the camera waits for a trigger again", ZR_STATE_RECORDING},
};

INSTANTIATE_TEST_SUITE_P(Restart, PgbitLost, testing::ValuesIn(kLostCases),
                         [](const testing::TestParamInfo<LostCase>& i) { return std::string(i.param.name); });

// A camera switched off a third of the way into a RAW download and on again half a second
// later, idle with an empty memory: the download ends with an error instead of filling the
// rest of the recording from the empty memory, and what it leaves is the recording's first
// frames as they were recorded, readable through the RAW camera, or nothing.
TEST(PgbitEndToEnd, ACameraRestartedDuringTheDownloadEndsItWithTheFramesWrittenRightOrRemoved) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  constexpr uint32_t kW = 320, kH = 240, kFrames = 30, kPre = 5, kLostAt = kFrames / 3;
  Session ss("dllost");
  ASSERT_NO_FATAL_FAILURE(ss.Open({"--roi", "320x240"}));
  _ZR_SETTINGS s = ss.Settings();
  ASSERT_EQ(ZR_ERROR_NONE, ZrSetParameter(ss.cam, &s, ZR_PARAM_REC_MODE, 1));
  ASSERT_EQ(ZR_ERROR_NONE, ZrSetParameter(ss.cam, &s, ZR_PARAM_NOISE_RED, 0));
  ASSERT_EQ(ZR_ERROR_NONE, ZrRefreshCameraSettings(ss.cam, &s));
  ASSERT_FALSE(ss.Record(kFrames, kPre).empty());
  std::vector<uint64_t> addr(kFrames + 1);
  ASSERT_EQ(ZR_ERROR_NONE, ZrGetAddressList(ss.cam, 0, kFrames + 1, addr.data()));
  const std::string dumpPath = "/tmp/pgbit_e2e_dump_dllost_" + std::to_string(getpid());
  ASSERT_TRUE(ss.sim.Post("dump " + dumpPath));
  const std::string dumped = ss.sim.WaitLine("DUMPED", 120000);
  const std::vector<uint8_t> recorded = ReadFile(dumpPath);
  std::remove(dumpPath.c_str());
  const uint32_t stored = StoredBytes(kW, kH);
  ASSERT_EQ(size_t(stored) * kFrames, recorded.size()) << dumped;

  char folder[] = "/tmp/pgbit_e2e_dllostXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string base = std::string(folder) + "/Image";
  ZR_ERROR r = ZR_ERROR_NONE;
  uint32_t k = 0;
  for (; k < kFrames && r == ZR_ERROR_NONE; ++k) {
    if (k == kLostAt) ss.RestartAfter(500);
    r = ZrMemoryDownloadRawFrame(ss.cam, base.c_str(), uint32_t(addr[k]), uint32_t(addr[k] >> 32), 0, k, kFrames);
  }
  ASSERT_TRUE(ss.JoinRestart());
  ASSERT_TRUE(r == ZR_ERROR_STATE || r == ZR_ERROR_NO_DATA) << "frame " << k - 1 << " of " << kFrames << ": " << r;
  EXPECT_LE(k, kLostAt + 1);
  uint32_t busy = 0, state = 0;
  EXPECT_EQ(ZR_ERROR_NONE, ZrGetCameraStatus(ss.cam, &busy, &state, nullptr, nullptr, nullptr));
  EXPECT_NE(uint32_t(ZR_STATE_FINISHED), state);
  ASSERT_EQ(ZR_ERROR_NONE, ZrCloseCamera(ss.cam));
  ss.cam = nullptr;

  const long kept = XmlValue(std::string(folder) + "/rawfile.xml", "FrameCount");
  if (r == ZR_ERROR_NO_DATA) {
    // Removed: nothing of the recording is left.
    EXPECT_EQ(-1, kept);
    struct stat st;
    EXPECT_NE(0, stat((base + ".raw").c_str(), &st));
  } else {
    // Kept: the first frames, each as recorded, and no more than were read before the loss.
    ASSERT_GE(kept, 1);
    EXPECT_LE(kept, long(kLostAt));
    const std::vector<uint8_t> raw = ReadFile(base + ".raw");
    EXPECT_EQ(size_t(kept), MatchingCompressedFrames(raw, recorded, stored, uint32_t(kept)));
    ZR_HANDLE rawCam = nullptr;
    ASSERT_EQ(ZR_ERROR_NONE, ZrOpenRawCamera(folder, &rawCam));
    _ZR_SETTINGS rs{};
    rs.Size = ZR_SETTINGS_SIZE;
    ASSERT_EQ(ZR_ERROR_NONE, ZrReadCameraSettings(rawCam, &rs));
    uint32_t frames = 0;
    ASSERT_EQ(ZR_ERROR_NONE, ZrGetParameter(rawCam, &rs, ZR_PARAM_FRAMES, &frames));
    EXPECT_EQ(uint32_t(kept), frames);
    EXPECT_EQ(ZR_ERROR_NONE, ZrCloseCamera(rawCam));
  }
  std::system((std::string("rm -rf ") + folder).c_str());
}

// A camera switched off while armed and on again a second later, idle and empty, in the region
// the recording was armed with or another: the trigger and the recording's end never report
// the empty memory as a finished recording, polled or called back, and a download of it is
// refused at once without leaving files.
TEST(PgbitEndToEnd, ACameraRestartedWhileArmedIsNoFinishedRecording) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  const struct {
    const char* name;
    std::vector<std::string> powerUp;
  } cases[] = {{"same region", {}}, {"another region", {"--roi", "256x64"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session ss(std::string("armedlost") + (c.powerUp.empty() ? "same" : "other"));
    ASSERT_NO_FATAL_FAILURE(ss.Open({"--roi", "320x240"}));
    _ZR_SETTINGS s = ss.Settings();
    ASSERT_EQ(ZR_ERROR_NONE, ZrSetParameter(ss.cam, &s, ZR_PARAM_REC_MODE, 1));
    ASSERT_EQ(ZR_ERROR_NONE, ZrRefreshCameraSettings(ss.cam, &s));
    // A finished recording first: the memory held one before the next was armed.
    ASSERT_FALSE(ss.Record(16, 4).empty());
    Completion done;
    ASSERT_EQ(ZR_ERROR_NONE, ZrMemoryStartGrab(ss.cam, 0, 0, 16, 4, &Completion::Done,
                                               ZR_QUEUE_CALLBACK_ON_SUCCESS | ZR_QUEUE_CALLBACK_ON_FAILURE, &done));
    ASSERT_NO_FATAL_FAILURE(ss.Restart(c.powerUp));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const ZR_ERROR triggered = ZrTrigger(ss.cam);
    EXPECT_TRUE(triggered == ZR_ERROR_NONE || triggered == ZR_ERROR_HARDWARE) << triggered;
    // Polled as a caller without a callback does, until the recording's end is judged.
    uint32_t busy = 0, state = 0, finished = 0;
    for (int i = 0; i < 1000 && done.calls == 0; ++i) {
      if (ZrGetCameraStatus(ss.cam, &busy, &state, nullptr, nullptr, nullptr) == ZR_ERROR_NONE)
        finished += state == ZR_STATE_FINISHED;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(1, done.calls.load());
    EXPECT_EQ(int(ZR_ERROR_STATE), done.result.load());
    EXPECT_EQ(0u, finished);
    ASSERT_EQ(ZR_ERROR_NONE, ZrGetCameraStatus(ss.cam, &busy, &state, nullptr, nullptr, nullptr));
    EXPECT_EQ(uint32_t(ZR_STATE_IDLE), state);
    char folder[] = "/tmp/pgbit_e2e_armedXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string base = std::string(folder) + "/Image";
    EXPECT_EQ(ZR_ERROR_NO_DATA, ZrMemoryDownloadRawFrame(ss.cam, base.c_str(), 0, 0, 0, 0, 16));
    EXPECT_EQ(-1, XmlValue(std::string(folder) + "/rawfile.xml", "FrameCount"));
    std::system((std::string("rm -rf ") + folder).c_str());
  }
}

// A trigger before the pre-trigger frames filled the ring: the camera holds fewer frames than
// armed, every one after the trigger among them, and that is a finished recording.
TEST(PgbitEndToEnd, AnEarlyTriggerEndsAFinishedRecordingWithFewerFramesThanArmed) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  constexpr uint32_t kFrames = 100, kPre = 96;
  for (const char* design : {"0", "1"}) {
    SCOPED_TRACE(design);
    Session ss(std::string("early") + design);
    // 10 frames a second: the 96 frames before the trigger would take almost ten seconds.
    ASSERT_NO_FATAL_FAILURE(ss.Open({"--roi", "320x240", "--large", design, "--fps", "10"}));
    Completion done;
    ASSERT_EQ(ZR_ERROR_NONE, ZrMemoryStartGrab(ss.cam, 0, 0, kFrames, kPre, &Completion::Done,
                                               ZR_QUEUE_CALLBACK_ON_SUCCESS | ZR_QUEUE_CALLBACK_ON_FAILURE, &done));
    ASSERT_EQ(ZR_ERROR_NONE, ZrTrigger(ss.cam));
    ASSERT_TRUE(done.Wait());
    const std::string rec = ss.sim.WaitLine("RECORDED", 2000);
    const unsigned long before = Field(rec, "trigger"), kept = Field(rec, "kept");
    if (before >= kPre) GTEST_SKIP() << "the trigger came after the ring was full: " << rec;
    EXPECT_EQ(before + (kFrames - kPre), kept) << rec;
    EXPECT_EQ(int(ZR_ERROR_NONE), done.result.load()) << rec;
    uint32_t busy = 0, state = 0, total = 0;
    EXPECT_EQ(ZR_ERROR_NONE, ZrGetCameraStatus(ss.cam, &busy, &state, nullptr, nullptr, nullptr));
    EXPECT_EQ(uint32_t(ZR_STATE_FINISHED), state);
    _ZR_SETTINGS s = ss.Settings();
    EXPECT_EQ(ZR_ERROR_NONE, ZrGetParameter(ss.cam, &s, ZR_PARAM_TOT_REC_FRAMES, &total));
    EXPECT_EQ(kept, total);
  }
}

// Configure, record, read every frame back, download and reopen, at a given packet loss
// (single random losses, or random bursts of 10-50 datagrams).
struct LossCase {
  const char* name;
  const char* knob;  // simulator control line, nullptr for none
};

class PgbitLoss : public testing::TestWithParam<LossCase> {};

TEST_P(PgbitLoss, ConfigureRecordReadEveryFrameAndDownload) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  const LossCase& lc = GetParam();
  constexpr uint32_t kW = 320, kH = 240, kFrames = 8, kPre = 3;
  Session ss(lc.name);
  ASSERT_NO_FATAL_FAILURE(ss.Open({"--roi", "256x64"}, false));

  // Configuration: the camera reports its region; a new region and circular recording go out
  // through the settings transfer and come back when the settings are read again.
  _ZR_SETTINGS s = ss.Settings();
  EXPECT_EQ(256u, s.RoiWidth);
  EXPECT_EQ(64u, s.RoiHeight);
  ASSERT_EQ(ZR_ERROR_NONE, ZrSetParameter(ss.cam, &s, ZR_PARAM_ROIWIDTH, kW));
  ASSERT_EQ(ZR_ERROR_NONE, ZrSetParameter(ss.cam, &s, ZR_PARAM_ROIHEIGHT, kH));
  ASSERT_EQ(ZR_ERROR_NONE, ZrSetParameter(ss.cam, &s, ZR_PARAM_REC_MODE, 1));
  // Without calibration data in the simulated camera the frames are compared uncorrected.
  ASSERT_EQ(ZR_ERROR_NONE, ZrSetParameter(ss.cam, &s, ZR_PARAM_NOISE_RED, 0));
  ASSERT_EQ(ZR_ERROR_NONE, ZrRefreshCameraSettings(ss.cam, &s));
  s = ss.Settings();
  EXPECT_EQ(kW, s.RoiWidth);
  EXPECT_EQ(kH, s.RoiHeight);
  EXPECT_EQ(1u, s.RecMode);

  const std::string rec = ss.Record(kFrames, kPre);
  ASSERT_FALSE(rec.empty());
  const unsigned long total = Field(rec, "total");
  ASSERT_EQ(kFrames, Field(rec, "kept"));
  uint32_t pos = 0;
  ASSERT_EQ(ZR_ERROR_NONE, ZrMemoryReadTriggerPosition(ss.cam, nullptr, nullptr, &pos, nullptr));
  EXPECT_EQ(Field(rec, "trigger_slot"), pos);

  if (lc.knob) { ASSERT_TRUE(ss.sim.Send(lc.knob)); }
  const unsigned long resendReqs0 = ss.sim.Stat("resendreqs");
  const size_t resendLines0 = CountLines(ss.TracePath(), "(Set Segment)");

  // The frames' addresses, oldest first (the ring has one slot more than frames kept).
  std::vector<uint64_t> addr(kFrames + 1);
  ASSERT_EQ(ZR_ERROR_NONE, ZrGetAddressList(ss.cam, 0, kFrames + 1, addr.data()));
  const uint32_t stored = StoredBytes(kW, kH);
  uint32_t imageBytes = 0;
  ASSERT_EQ(ZR_ERROR_NONE, ZrGetParameter(ss.cam, &s, ZR_PARAM_IMAGE_BYTES, &imageBytes));
  ASSERT_EQ(kW * kH, imageBytes);  // 8-bit grey

  // The frames the simulator recorded, oldest first, as it stores them.
  const std::string dumpPath = "/tmp/pgbit_e2e_dump_" + std::string(lc.name) + "_" + std::to_string(getpid());
  ASSERT_TRUE(ss.sim.Post("dump " + dumpPath));
  const std::string dumped = ss.sim.WaitLine("DUMPED", 120000);
  ASSERT_EQ(kFrames, Field(dumped, "frames")) << dumped;
  ASSERT_EQ(stored, Field(dumped, "bytes")) << dumped;
  const std::vector<uint8_t> recorded = ReadFile(dumpPath);
  std::remove(dumpPath.c_str());
  ASSERT_EQ(size_t(stored) * kFrames, recorded.size());
  auto recordedFrame = [&](uint32_t k) {
    return std::vector<uint8_t>(recorded.begin() + long(size_t(k) * stored), recorded.begin() + long(size_t(k + 1) * stored));
  };
  // Frames that differ from their neighbours: the scene moves.
  EXPECT_NE(recordedFrame(0), recordedFrame(1));
  EXPECT_NE(recordedFrame(kFrames - 2), recordedFrame(kFrames - 1));
  (void)total;

  // Every recorded frame through the driver's read-out, against the simulator's frame:
  // frame k of the list is frame k of the recording, oldest first.
  std::vector<std::vector<uint8_t>> images;
  for (uint32_t k = 0; k < kFrames; ++k) {
    std::vector<uint8_t> img(imageBytes, 0xA5);
    ASSERT_EQ(ZR_ERROR_NONE, ZrMemoryReadFrame(ss.cam, uint32_t(addr[k]), uint32_t(addr[k] >> 32), 0, img.data()))
        << "frame " << k;
    const std::vector<uint16_t> ref = Samples(recordedFrame(k), kW * kH);
    size_t wrong = 0;
    for (uint32_t i = 0; i < kW * kH; ++i) wrong += img[i] != uint8_t(ref[i] >> 2);
    EXPECT_EQ(0u, wrong) << "frame " << k;
    images.push_back(std::move(img));
  }

  // The RAW download of the same frames: each frame slot holds the stored size and the bytes
  // exactly as the camera recorded them.
  char folder[] = "/tmp/pgbit_e2e_rawXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string base = std::string(folder) + "/Image";
  for (uint32_t k = 0; k < kFrames; ++k)
    ASSERT_EQ(ZR_ERROR_NONE,
              ZrMemoryDownloadRawFrame(ss.cam, base.c_str(), uint32_t(addr[k]), uint32_t(addr[k] >> 32), 0, k, kFrames))
        << "frame " << k;
  const std::vector<uint8_t> raw = ReadFile(base + ".raw");
  const size_t slot = (stored + 4 + 4095) / 4096 * 4096;
  ASSERT_EQ(4096 + kFrames * slot, raw.size());
  for (uint32_t k = 0; k < kFrames; ++k) {
    const uint8_t* at = raw.data() + 4096 + k * slot;
    uint32_t len = 0;
    std::memcpy(&len, at, 4);
    EXPECT_EQ(slot - 4, len) << "frame " << k;
    EXPECT_EQ(0, std::memcmp(at + 4, recorded.data() + size_t(k) * stored, stored)) << "frame " << k;
  }

  // Loss and resends as the port's trace log tells them: one "Set Segment" line per resend
  // request the camera received.
  const size_t resends = CountLines(ss.TracePath(), "(Set Segment)") - resendLines0;
  EXPECT_EQ(ss.sim.Stat("resendreqs") - resendReqs0, resends);
  if (lc.knob) {
    EXPECT_GT(ss.sim.Stat("dropped"), 0u);
    EXPECT_GT(resends, 0u);
    EXPECT_GT(CountLines(ss.TracePath(), "Segs Out Of Order"), 0u);
  } else {
    // The simulator drops nothing; a busy machine may still lose a datagram on the way, which
    // the port then asks for again, so the frames above being whole is what counts here.
    EXPECT_EQ(0u, ss.sim.Stat("dropped"));
  }
  ASSERT_EQ(ZR_ERROR_NONE, ZrCloseCamera(ss.cam));
  ss.cam = nullptr;

  // The download reopened as a camera gives the same image as the camera did.
  ZR_HANDLE rawCam = nullptr;
  ASSERT_EQ(ZR_ERROR_NONE, ZrOpenRawCamera(folder, &rawCam));
  _ZR_SETTINGS rs{};
  rs.Size = ZR_SETTINGS_SIZE;
  ASSERT_EQ(ZR_ERROR_NONE, ZrReadCameraSettings(rawCam, &rs));
  EXPECT_EQ(kW, rs.RoiWidth);
  EXPECT_EQ(kH, rs.RoiHeight);
  ASSERT_EQ(ZR_ERROR_NONE, ZrSetParameter(rawCam, &rs, ZR_PARAM_NOISE_RED, 0));  // as read from the camera
  ASSERT_EQ(ZR_ERROR_NONE, ZrRefreshCameraSettings(rawCam, &rs));
  std::vector<uint8_t> img(imageBytes, 0xA5);
  const uint32_t k = 2;
  EXPECT_EQ(ZR_ERROR_NONE, ZrMemoryReadFrame(rawCam, 0, 0, k, img.data()));
  EXPECT_EQ(images[k], img);
  EXPECT_EQ(ZR_ERROR_NONE, ZrCloseCamera(rawCam));
  std::system((std::string("rm -rf ") + folder).c_str());
}

// The address list of a circular recording starts at the ring's oldest frame, which the driver
// learns from the recording mode, frame count and first index it reads from the camera: one of
// those reads lost on the link (the command or its answer, dropped by the kernel) is asked
// again and leaves the list as it is without loss, instead of a list built from slot 0. The
// same for one lost answer of a status query.
TEST(PgbitEndToEnd, OneLostReadLeavesTheAddressListAndTheStatus) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  constexpr uint32_t kFrames = 8, kPre = 3;
  Session ss("addrlist");
  ASSERT_NO_FATAL_FAILURE(ss.Open({}));
  _ZR_SETTINGS s = ss.Settings();
  ASSERT_EQ(ZR_ERROR_NONE, ZrSetParameter(ss.cam, &s, ZR_PARAM_REC_MODE, 1));
  ASSERT_EQ(ZR_ERROR_NONE, ZrRefreshCameraSettings(ss.cam, &s));
  ASSERT_FALSE(ss.Record(kFrames, kPre).empty());
  std::vector<uint64_t> want(kFrames + 1);
  ASSERT_EQ(ZR_ERROR_NONE, ZrGetAddressList(ss.cam, 0, kFrames + 1, want.data()));
  ASSERT_NE(0u, want[0]) << "the ring wrapped: its oldest frame is not in slot 0";

  struct Case {
    const char* name;
    netfault::Dir dir;
    int64_t word;  // camera parameter 5, the recording mode; -1 the first answer of all
  } cases[] = {{"recording mode asked", netfault::Dir::ToCamera, 5},
               {"first answer", netfault::Dir::ToHost, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    netfault::CNetFault net;
    ASSERT_TRUE(net.DropCommand(c.dir, 6, 1, c.word));  // "Get Parameter"
    std::vector<uint64_t> got(kFrames + 1);
    EXPECT_EQ(ZR_ERROR_NONE, ZrGetAddressList(ss.cam, 0, kFrames + 1, got.data()));
    EXPECT_EQ(want, got);
    EXPECT_EQ(1u, net.Dropped());
  }

  // One lost status answer: the status is asked again, the camera is neither disconnected nor
  // taken for anything but what it says.
  netfault::CNetFault net;
  ASSERT_TRUE(net.DropCommand(netfault::Dir::ToHost, 14, 1));  // "Get Status"
  uint32_t busy = 9, state = 0;
  EXPECT_EQ(ZR_ERROR_NONE, ZrGetCameraStatus(ss.cam, &busy, &state, nullptr, nullptr, nullptr));
  EXPECT_EQ(uint32_t(ZR_STATE_FINISHED), state);
  EXPECT_EQ(0u, busy);
  EXPECT_EQ(1u, net.Dropped());
}

INSTANTIATE_TEST_SUITE_P(Loss, PgbitLoss,
                         testing::Values(LossCase{"none", nullptr}, LossCase{"one_percent", "loss 0.01 7"},
                                         LossCase{"five_percent", "loss 0.05 11"},
                                         LossCase{"bursts", "bursts 0.05 10 50 7"}),
                         [](const testing::TestParamInfo<LossCase>& i) { return std::string(i.param.name); });

}  // namespace
