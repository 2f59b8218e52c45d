// The acquisition exports as an application uses them: libZirraDrv.so (a copy beside this
// program) over the test plug-in's camera state machine. A recording is started, triggered,
// seen to its end and stopped; aborted; settings are queued from another thread; and the
// refused arguments give their codes and trace lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestPluginClient.h"
#include "ZirraDrv.h"
#include "ZrAcquisition.h"

namespace {

// Drives the driver's C exports against a simulated camera and checks each step through several
// channels: return codes, trace lines, plug-in call counts and completion callbacks. The fixture
// loads the driver, turns on tracing, adds one camera to the plug-in, then enumerates and opens
// it; teardown undoes this in reverse. The trace goes to a file named after the process id, so
// parallel runs do not mix, and it is reread from disk for every lookup. Callbacks arrive on
// another thread and are collected under a mutex, and the tests wait for them before looking at
// results.
std::string TracePath() { return "/tmp/record_api_test_" + std::to_string(getpid()) + ".txt"; }

std::vector<std::string> Messages() {
  std::vector<std::string> lines;
  std::ifstream in(TracePath(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first 25 characters of a line are a prefix that the expected texts leave out; a line no
    // longer than that stays in the list as an empty string.
    lines.push_back(line.size() > 25 ? line.substr(25) : "");
  }
  return lines;
}

// Passed to the driver as the callback context, so it must outlive any request that can still call
// back.
struct Completions {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<ZR_ERROR, uint32_t>> seen;
  std::vector<std::thread::id> threads;
  // Static, so that it fits a plain C function pointer; the object comes back through ctx.
  // Notifying under the lock keeps a waiter from returning, and destroying cv, while notify_all
  // still runs.
  static void Callback(void* ctx, ZR_ERROR result, unsigned int flags) {
    auto* self = static_cast<Completions*>(ctx);
    std::lock_guard<std::mutex> g(self->mu);
    self->seen.emplace_back(result, flags);
    self->threads.push_back(std::this_thread::get_id());
    self->cv.notify_all();
  }
  // Returns the number seen, not success: after 30 seconds it can be below n, and it can exceed n.
  // Callbacks that came before the wait count too.
  size_t WaitFor(size_t n) {
    std::unique_lock<std::mutex> g(mu);
    cv.wait_for(g, std::chrono::seconds(30), [&] { return seen.size() >= n; });
    return seen.size();
  }
};

class RecordApi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pge.ok()) << pge.path();
    TP(pge, TpReset)();
    std::remove(TracePath().c_str());
    ASSERT_EQ(ZrLoadDriver(1), ZR_ERROR_NONE);
    ASSERT_EQ(ZrEnableDiagnosticTrace(nullptr, TracePath().c_str(), 1), ZR_ERROR_NONE);
    _ZR_ENUMITEMEX cam{};
    // The size of the inner record, not of the extended one that holds it.
    cam.Item.Size = sizeof(_ZR_ENUMITEM);
    cam.Item.CameraID = 0xA001;
    cam.Item.CameraType = 19;
    cam.Item.LinkType = 1;
    cam.Item.SerialNumber = 100;
    cam.Item.NewDesign = 1;
    cam.Item.CfwVersion = 130;
    cam.Item.Revision = 2;
    // Must come before ZrEnumCameras, which is expected to find exactly this camera.
    TP(pge, TpAddCamera)(&cam);
    _ZR_ENUMITEM items[4];
    // Goes in as the capacity of items and comes back as the number found.
    uint32_t count = 4;
    ASSERT_EQ(ZrEnumCameras(items, &count, 0x80), ZR_ERROR_NONE);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(ZrOpenCamera(0xA001, &h), ZR_ERROR_NONE);
    TP(pge, TpModelEnable)(1);
    // The 57 returns in the first test as the frame index from which the trigger position is
    // computed.
    TP(pge, TpModelConfigure)(2, 0, 57, 60);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, where h may still be null.
    if (h) { EXPECT_EQ(ZrCloseCamera(h), ZR_ERROR_NONE); }
    EXPECT_EQ(ZrUnloadDriver(), ZR_ERROR_NONE);
    ZrEnableDiagnosticTrace(nullptr, "", 0);
    std::remove(TracePath().c_str());
    TP(pge, TpReset)();
  }
  // A failed query is recorded as a test failure and the state reads 0, since ASSERT cannot be
  // used in a function that returns a value.
  uint32_t State() {
    uint32_t busy = 0, state = 0;
    EXPECT_EQ(ZrGetCameraStatus(h, &busy, &state, nullptr, nullptr, nullptr), ZR_ERROR_NONE);
    return state;
  }
  // Matches the whole text after the prefix, result code included, anywhere in the file; order and
  // repeats are not checked.
  bool Traced(const std::string& text) {
    for (const std::string& m : Messages())
      if (m == text) return true;
    return false;
  }

  tp::Plugin pge{"ZrPortPGE"};
  ZR_HANDLE h = nullptr;
};

TEST_F(RecordApi, StartTriggerEndCallbackAndStop) {
  Completions done;
  ASSERT_EQ(ZrMemoryStartGrab(h, 0, 0, 100, 20, &Completions::Callback, 3, &done), ZR_ERROR_NONE);
  EXPECT_TRUE(Traced("API: ZrMemoryStartGrab (100 frames, 20 pre-trig) = 0"));
  EXPECT_EQ(State(), ZR_STATE_RECORDING);
  ASSERT_EQ(ZrTrigger(h), ZR_ERROR_NONE);
  EXPECT_EQ(TP(pge, TpCountCalls)("PoTrigger"), 1u);
  ASSERT_EQ(done.WaitFor(1), 1u);
  EXPECT_EQ(done.seen[0].first, ZR_ERROR_NONE);
  EXPECT_NE(done.threads[0], std::this_thread::get_id());
  EXPECT_EQ(State(), ZR_STATE_FINISHED);
  uint32_t pos = 0;
  ASSERT_EQ(ZrMemoryReadTriggerPosition(h, nullptr, nullptr, &pos, nullptr), ZR_ERROR_NONE);
  // The ring holds 100 frames: 20 pre-trigger frames plus first index 57 give 77, with the modulo
  // wrapping larger sums.
  EXPECT_EQ(pos, (20u + 57u) % 100u);
  EXPECT_TRUE(Traced("API: ZrMemoryReadTriggerPosition (Pos=77, Time=0) = 0"));
  uint32_t frames = 0;
  const uint32_t stopped[1] = {58};
  // Set before the stop, and different from the 100 frames armed, so the count can only match if
  // it comes from the camera's answer.
  TP(pge, TpSetOutput)("PoStopGrab", stopped, 1);
  ASSERT_EQ(ZrMemoryStopGrab(h, &frames), ZR_ERROR_NONE);
  EXPECT_EQ(frames, 58u);
  EXPECT_TRUE(Traced("API: ZrMemoryStopGrab (58 frames) = 0"));
  // The trigger writes no line of its own for a real camera.
  for (const std::string& m : Messages()) EXPECT_EQ(m.find("ZrTrigger"), std::string::npos) << m;
}

TEST_F(RecordApi, AbortWhileRecording) {
  Completions done;
  ASSERT_EQ(ZrMemoryStartGrab(h, 0, 0, 100, 20, &Completions::Callback, 3, &done), ZR_ERROR_NONE);
  ASSERT_EQ(ZrAbort(h), ZR_ERROR_NONE);
  EXPECT_TRUE(Traced("API: ZrAbort = 0"));
  EXPECT_EQ(TP(pge, TpModelGetState)(), 1u);
  // The next request is the first to call back: the recording's watch is gone.
  _ZR_SETTINGS s{};
  s.Size = ZR_SETTINGS_SIZE;
  ASSERT_EQ(ZrReadCameraSettings(h, &s), ZR_ERROR_NONE);
  ASSERT_EQ(ZrQueueCameraSettings(h, &s, &Completions::Callback, 3 | 0x100, &done), ZR_ERROR_NONE);
  ASSERT_EQ(done.WaitFor(1), 1u);
  // The extra 0x100 tells the two requests apart: a callback from the aborted recording would
  // carry plain 3.
  EXPECT_EQ(done.seen[0].second, 3u | 0x100u);
}

TEST_F(RecordApi, QueuedSettingsFromAnotherThread) {
  _ZR_SETTINGS s{};
  s.Size = ZR_SETTINGS_SIZE;
  ASSERT_EQ(ZrReadCameraSettings(h, &s), ZR_ERROR_NONE);
  Completions done;
  std::thread app([&] { EXPECT_EQ(ZrQueueCameraSettings(h, &s, &Completions::Callback, 3, &done), ZR_ERROR_NONE); });
  // Joined first, so the queueing call has returned before its callback and trace line are
  // checked.
  app.join();
  ASSERT_EQ(done.WaitFor(1), 1u);
  EXPECT_NE(done.threads[0], std::this_thread::get_id());
  EXPECT_TRUE(Traced("API: ZrQueueCameraSettings = 0"));
  _ZR_SETTINGS bad{};
  bad.Size = 1000;
  EXPECT_EQ(ZrQueueCameraSettings(h, &bad, nullptr, 0, nullptr), ZR_ERROR_SETTINGS_SIZE);
  EXPECT_EQ(ZrQueueCameraSettings(h, nullptr, nullptr, 0, nullptr), ZR_ERROR_ARGUMENT);
}

TEST_F(RecordApi, RefusedArguments) {
  uint32_t pos = 0;
  // The calls run in order while the array is initialized, so all trace lines exist before the
  // loop looks for them. ZrTrigger(h) relies on the refused starts above it having left the camera
  // idle. The number ending each trace is the result code, 7 for a bad argument and 5 for a null
  // handle.
  struct Case {
    ZR_ERROR result, expected;
    const char* trace;  // null: no line expected
  } cases[] = {
      {ZrMemoryStartGrab(h, 0, 0, 10, 11, nullptr, 0, nullptr), ZR_ERROR_ARGUMENT,
       "API: ZrMemoryStartGrab (10 frames, 11 pre-trig) = 7"},
      {ZrMemoryStartGrab(h, 0, 0, 0, 0, nullptr, 0, nullptr), ZR_ERROR_ARGUMENT,
       "API: ZrMemoryStartGrab (0 frames, 0 pre-trig) = 7"},
      {ZrMemoryStartGrab(nullptr, 0, 0, 5, 1, nullptr, 0, nullptr), ZR_ERROR_NULL_HANDLE,
       "API: ZrMemoryStartGrab (5 frames, 1 pre-trig) = 5"},
      {ZrTrigger(h), ZR_ERROR_STATE, nullptr},
      {ZrTrigger(nullptr), ZR_ERROR_NULL_HANDLE, "API: ZrTrigger = 5"},
      {ZrMemoryStopGrab(nullptr, nullptr), ZR_ERROR_NULL_HANDLE, "API: ZrMemoryStopGrab (0 frames) = 5"},
      {ZrAbort(nullptr), ZR_ERROR_NULL_HANDLE, "API: ZrAbort = 5"},
      {ZrQueueOneFrame(h, nullptr, nullptr, 0, nullptr), ZR_ERROR_ARGUMENT, nullptr},
      {ZrLive(h, 1), ZR_ERROR_NOT_SUPPORTED, nullptr},
      {ZrMemoryReadTriggerPosition(h, &pos, nullptr, nullptr, nullptr), ZR_ERROR_ARGUMENT,
       "API: ZrMemoryReadTriggerPosition (Pos=0, Time=0) = 7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, c.expected) << (c.trace ? c.trace : "");
    if (c.trace) { EXPECT_TRUE(Traced(c.trace)) << c.trace; }
  }
  // Bad counts are refused before the plug-in is asked to start anything.
  EXPECT_EQ(TP(pge, TpCountCalls)("PoStartGrab"), 0u);
  EXPECT_EQ(State(), ZR_STATE_IDLE);
}

}  // namespace
