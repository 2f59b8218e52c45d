// Recording control and the request queue of the camera object, opened over the test
// plug-in with its camera state machine: start, trigger, end of recording, stop and abort,
// disk saving, the trigger position, live streaming and the queue's lock and callback rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ImgService.h"
#include "Rates.h"
#include "TestPluginClient.h"
#include "WPort.h"
#include "ZrAcquisition.h"
#include "ZrCamera.h"
#include "ZrQueue.h"
#include "libzros.h"

namespace {

int AcceptImgInit(uint32_t, uint32_t, uint32_t, uint32_t) { return 1; }

_ZR_ENUMITEMEX Item(uint32_t type, uint32_t cfw = 130, uint32_t cfw2 = 100) {
  _ZR_ENUMITEMEX item{};
  item.Item.Size = sizeof(_ZR_ENUMITEM);
  item.Item.CameraID = 0xA001;
  item.Item.CameraType = type;
  item.Item.NewDesign = 1;
  item.Item.SerialNumber = 4711;
  item.Item.LinkType = ZR_LINK_ETHERNET;
  item.Item.CfwVersion = cfw;
  item.Item.Cfw2Version = cfw2;
  item.Item.Revision = 2;
  item.Item.CamIpAddress = 0xC0A8000A;
  return item;
}

// Completion callbacks as they arrive, with the thread they ran on.
struct Completions {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<ZR_ERROR, uint32_t>> seen;
  std::vector<std::thread::id> threads;
  std::function<void()> inside;  // run inside the first callback
  static void Callback(void* ctx, ZR_ERROR result, unsigned int flags) {
    auto* self = static_cast<Completions*>(ctx);
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> g(self->mu);
      f.swap(self->inside);
    }
    if (f) f();
    std::lock_guard<std::mutex> g(self->mu);
    self->seen.emplace_back(result, flags);
    self->threads.push_back(std::this_thread::get_id());
    self->cv.notify_all();
  }
  size_t WaitFor(size_t n) {
    std::unique_lock<std::mutex> g(mu);
    cv.wait_for(g, std::chrono::seconds(30), [&] { return seen.size() >= n; });
    return seen.size();
  }
};

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin.ok()) << plugin.path();
    TP(plugin, TpReset)();
    ZR_IMG_SERVICE s = ImgService();
    s.Initialize = &AcceptImgInit;
    ImgServiceSet(&s);
    ASSERT_EQ(port.LoadPortLibrary("ZrPortPGE.dylib"), 1u);
  }
  void TearDown() override {
    if (cam.IsOpen()) { EXPECT_EQ(cam.Close(), ZR_ERROR_NONE); }
    EXPECT_EQ(TP(plugin, TpGetLiveObjects)(), 0u);
    ImgServiceSet(nullptr);
    TP(plugin, TpReset)();
  }
  void Open(uint32_t type, uint32_t cfw = 130, uint32_t cfw2 = 100) {
    _ZR_ENUMITEMEX item = Item(type, cfw, cfw2);
    ASSERT_EQ(cam.Open(&item, &port), ZR_ERROR_NONE);
    TP(plugin, TpModelEnable)(1);
    TP(plugin, TpClearLog)();
  }
  uint32_t Calls(const char* name) { return TP(plugin, TpCountCalls)(name); }
  std::vector<uint32_t> Args(const char* name, uint32_t nth = 0) {
    std::vector<uint32_t> a(TP_MAX_ARGS);
    const int n = TP(plugin, TpGetCallArgs)(name, nth, a.data(), TP_MAX_ARGS);
    a.resize(n < 0 ? 0 : n);
    return a;
  }

  tp::Plugin plugin{"ZrPortPGE"};
  CWPort port;
  CKvnCamera cam;
};

TEST_F(Recording, StartTriggerEndAndStop) {
  Open(19);
  TP(plugin, TpModelConfigure)(3, 0, 57, 10);
  cam.Active()->AcqFlags |= 0x40;  // read the frame index at the end
  Completions done;
  ASSERT_EQ(cam.StartMemoryGrab(0x1000, 0, 100, 20, &Completions::Callback, 3, &done), ZR_ERROR_NONE);
  EXPECT_EQ(Args("PoStartGrab"), (std::vector<uint32_t>{0x1000, 0, 100, 20, cam.m_CameraFile.GrabMode}));
  EXPECT_EQ(cam.m_nState, ZR_STATE_RECORDING);
  EXPECT_EQ(cam.m_CameraFile.LatestFrameIndex, 0xFFFFFFFFu);
  // Until the trigger the camera records and nothing calls back.
  EXPECT_EQ(cam.Trigger(), ZR_ERROR_NONE);
  EXPECT_EQ(Calls("PoTrigger"), 1u);
  ASSERT_EQ(done.WaitFor(1), 1u);
  EXPECT_EQ(done.seen[0], (std::pair<ZR_ERROR, uint32_t>{ZR_ERROR_NONE, 3}));
  EXPECT_NE(done.threads[0], std::this_thread::get_id());
  EXPECT_EQ(cam.m_nState, ZR_STATE_FINISHED);
  EXPECT_EQ(cam.m_bRecordedData, 1u);
  EXPECT_EQ(cam.m_bRecording, 0u);
  EXPECT_EQ(cam.m_CameraFile.LatestFrameIndex, 57u);
  EXPECT_EQ(cam.m_CameraFile.TotRecFrames, 90u);
  EXPECT_EQ(cam.Active()->FirstFrameIdx, 57u);
  // The trigger position: (PreTrig + FirstFrameIdx) mod Frames, its time from the camera.
  const uint32_t trig[2] = {0, 1000};
  TP(plugin, TpSetOutput)("PoGetTriggerPos", trig, 2);
  uint32_t lo = 0, hi = 9, pos = 0, ns = 0;
  ASSERT_EQ(cam.ReadTriggerPosition(&lo, &hi, &pos, &ns), ZR_ERROR_NONE);
  EXPECT_EQ(pos, 77u);
  EXPECT_EQ(uint64_t{lo} | (uint64_t{hi} << 32), 0x1000 + uint64_t{cam.ComputeFrameSourceSize(cam.Active())} * 77);
  EXPECT_EQ(ns, Steps2NS(cam.ClockHz(), cam.StepClocks(), 1000));
  // Stop: the camera stops, the state is idle, the memory still holds the recording.
  uint32_t frames = 0;
  const uint32_t stopped[1] = {81};
  TP(plugin, TpSetOutput)("PoStopGrab", stopped, 1);
  EXPECT_EQ(cam.StopMemoryGrab(&frames), ZR_ERROR_NONE);
  EXPECT_EQ(frames, 81u);
  EXPECT_EQ(cam.m_nState, ZR_STATE_IDLE);
  EXPECT_EQ(cam.m_bRecordedData, 1u);
}

// A camera that answers again after the trigger has finished this recording only when it
// holds every frame recorded after the trigger: a trigger before the ring was full leaves fewer
// frames than armed, a restart leaves none or another, shorter recording.
TEST_F(Recording, ARecordingEndsWithEveryFrameAfterTheTrigger) {
  struct Case {
    const char* what;
    uint32_t expMode, recMode, recorded;  // the camera's total of recorded frames at the end
    ZR_ERROR result;
  } cases[] = {
      {"the ring full", 0, 1, 100, ZR_ERROR_NONE},
      {"a trigger at once: the post-trigger frames only", 0, 1, 80, ZR_ERROR_NONE},
      {"one frame fewer: another recording", 0, 1, 79, ZR_ERROR_STATE},
      {"a short recording of a restarted camera", 0, 1, 5, ZR_ERROR_STATE},
      {"two exposures a frame: the camera counts both", 3, 1, 160, ZR_ERROR_NONE},
      {"two exposures a frame, one short", 3, 1, 159, ZR_ERROR_STATE},
      // A burst recording's sections are not counted against one trigger.
      {"burst sections", 0, 2, 30, ZR_ERROR_NONE},
  };
  Open(19);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TP(plugin, TpModelEnable)(1);
    TP(plugin, TpModelConfigure)(2, 0, 7, 0);
    TP(plugin, TpSetOutput)("PoGetTotRecFrames", &c.recorded, 1);
    _CAMERA_SETTINGS* s = cam.Active();
    s->ExpMode = c.expMode;
    s->RecMode = c.recMode;
    s->AcqFlags |= 0x40;
    Completions done;
    ASSERT_EQ(cam.StartMemoryGrab(0, 0, 100, 20, &Completions::Callback, 3, &done), ZR_ERROR_NONE);
    ASSERT_EQ(cam.Trigger(), ZR_ERROR_NONE);
    ASSERT_EQ(done.WaitFor(1), 1u);
    EXPECT_EQ(done.seen[0].first, c.result);
    EXPECT_EQ(cam.m_CameraFile.TotRecFrames, c.recorded);
    EXPECT_EQ(cam.m_nState, c.result == ZR_ERROR_NONE ? ZR_STATE_FINISHED : ZR_STATE_IDLE);
    EXPECT_EQ(cam.m_bRecordedData, c.result == ZR_ERROR_NONE ? 1u : 0u);
  }
}

// After the trigger a camera records and ends; one that waits for a trigger again was restarted
// and armed anew, and the recording is lost. Before the trigger, and between the sections of a
// burst recording, waiting for a trigger is what the camera does.
TEST_F(Recording, ACameraWaitingForATriggerAgainLostTheRecording) {
  struct Case {
    const char* what;
    uint32_t recMode;
    bool triggered;
    ZR_ERROR result;
  } cases[] = {
      {"armed again after the trigger", 1, true, ZR_ERROR_STATE},
      {"armed, not yet triggered", 1, false, ZR_ERROR_NONE},
      {"a burst recording waiting for its next section", 2, true, ZR_ERROR_NONE},
  };
  Open(19);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TP(plugin, TpModelEnable)(1);
    TP(plugin, TpModelConfigure)(1000000, 0, 7, 0);
    TP(plugin, TpSetPortParameter)(ZR_PARAM_PORT_RECORDED_DATA, 1);
    const uint32_t all = 100;
    TP(plugin, TpSetOutput)("PoGetTotRecFrames", &all, 1);
    cam.Active()->RecMode = c.recMode;
    cam.Active()->AcqFlags |= 0x40;
    Completions done;
    ASSERT_EQ(cam.StartMemoryGrab(0, 0, 100, 20, &Completions::Callback, 3, &done), ZR_ERROR_NONE);
    if (c.triggered) {
      ASSERT_EQ(cam.Trigger(), ZR_ERROR_NONE);
    }
    // From here the camera answers armed and waiting for a trigger, 50 times, then free with
    // its recording (a camera that still records reads the same until it ends).
    std::vector<uint32_t> words(50, (uint32_t{ZR_STATE_RECORDING} << 16) | 1u);
    words.push_back(uint32_t{ZR_STATE_FINISHED} << 16);
    TP(plugin, TpScriptStatus)(words.data(), uint32_t(words.size()));
    TP(plugin, TpModelEnable)(0);
    ASSERT_EQ(done.WaitFor(1), 1u);
    EXPECT_EQ(done.seen[0].first, c.result);
    EXPECT_EQ(cam.m_bRecordedData, c.result == ZR_ERROR_NONE ? 1u : 0u);
    ASSERT_EQ(cam.StopMemoryGrab(nullptr), ZR_ERROR_NONE);
  }
}

// A command whose answer is lost may still have reached the camera: the call reports what the
// camera did, and a start reported as failed leaves no recording running in the camera.
TEST_F(Recording, ACommandWhoseAnswerIsLostReportsWhatTheCameraDid) {
  struct Case {
    const char* what;
    const char* command;   // the command whose answer is lost (it took effect) ...
    const char* notSent;   // ... or that failed without reaching the camera
    uint32_t lostStatus;   // status answers lost right after it
    ZR_ERROR result;
    uint32_t cameraState;  // the camera afterwards
    uint32_t commands;     // calls of the command in all
    uint32_t failures = 1; // calls of notSent that fail
  } cases[] = {
      {"start taken", "PoStartGrab", nullptr, 0, ZR_ERROR_NONE, ZR_STATE_RECORDING, 1},
      {"start taken, its state not known", "PoStartGrab", nullptr, CKvnCamera::kPortReadTries, ZR_ERROR_HARDWARE,
       ZR_STATE_IDLE, 1},
      {"start not reached, sent again", nullptr, "PoStartGrab", 0, ZR_ERROR_NONE, ZR_STATE_RECORDING, 2},
      {"start refused twice", nullptr, "PoStartGrab", 0, ZR_ERROR_HARDWARE, ZR_STATE_IDLE, 2, 2},
      {"trigger taken", "PoTrigger", nullptr, 0, ZR_ERROR_NONE, ZR_STATE_TRIGGERED, 1},
      {"trigger not reached, sent again", nullptr, "PoTrigger", 0, ZR_ERROR_NONE, ZR_STATE_TRIGGERED, 2},
      {"stop taken", "PoStopGrab", nullptr, 0, ZR_ERROR_NONE, ZR_STATE_IDLE, 1},
  };
  Open(19);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TP(plugin, TpReset)();
    TP(plugin, TpModelEnable)(1);
    TP(plugin, TpModelConfigure)(1000000, 0, 7, 0);
    const uint32_t all = 80;
    TP(plugin, TpSetOutput)("PoGetTotRecFrames", &all, 1);
    const std::string command = c.command ? c.command : c.notSent;
    const bool start = command == "PoStartGrab";
    auto fault = [&] {
      if (c.command) TP(plugin, TpQueueLostAnswer)(c.command, 1);
      for (uint32_t i = 0; c.notSent && i < c.failures; ++i) TP(plugin, TpQueueResult)(c.notSent, 0);
      for (uint32_t i = 0; i < c.lostStatus; ++i) TP(plugin, TpQueueResult)("PoGetStatus", 0);
    };
    // The start's own availability check reads the status first.
    if (start) TP(plugin, TpQueueResult)("PoGetStatus", 1);
    if (start) fault();
    Completions done;
    const ZR_ERROR started = cam.StartMemoryGrab(0, 0, 100, 20, &Completions::Callback, 3, &done);
    ZR_ERROR r = started;
    if (!start) {
      ASSERT_EQ(started, ZR_ERROR_NONE);
      fault();
      uint32_t frames = 0;
      r = command == "PoTrigger" ? cam.Trigger() : cam.StopMemoryGrab(&frames);
      if (command == "PoStopGrab") {
        EXPECT_EQ(frames, all);
      }
    }
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(TP(plugin, TpModelGetState)(), c.cameraState);
    EXPECT_EQ(Calls(command.c_str()), c.commands);
    if (c.result != ZR_ERROR_NONE) {
      // Nothing runs that the caller was told did not start: the camera is free for settings.
      EXPECT_EQ(cam.CameraAvailable(), ZR_ERROR_NONE);
      EXPECT_EQ(cam.m_bRecording, 0u);
    }
    cam.StopMemoryGrab(nullptr);
  }
}

// The status says "finished" only for the recording the camera holds: a new start forgets the
// one before, a recording whose end could not be checked is none, and a camera that came back
// empty from a restart never reads as finished, neither polled nor through the callback.
TEST_F(Recording, FinishedOnlyForTheRecordingTheCameraHolds) {
  auto status = [&] {
    uint32_t busy = 0, state = 0;
    EXPECT_EQ(cam.GetStatus(&busy, &state, nullptr, nullptr, nullptr), ZR_ERROR_NONE);
    return state;
  };
  Open(19);
  TP(plugin, TpModelConfigure)(1, 0, 5, 5);
  const uint32_t all = 80;
  TP(plugin, TpSetOutput)("PoGetTotRecFrames", &all, 1);
  Completions first;
  ASSERT_EQ(cam.StartMemoryGrab(0, 0, 100, 20, &Completions::Callback, 3, &first), ZR_ERROR_NONE);
  ASSERT_EQ(cam.Trigger(), ZR_ERROR_NONE);
  ASSERT_EQ(first.WaitFor(1), 1u);
  ASSERT_EQ(first.seen[0].first, ZR_ERROR_NONE);
  EXPECT_EQ(status(), ZR_STATE_FINISHED);

  {
    SCOPED_TRACE("the end of the next recording is not checked: the port lock is held elsewhere");
    TP(plugin, TpModelHoldLockAtEnd)(1);
    Completions done;
    ASSERT_EQ(cam.StartMemoryGrab(0, 0, 100, 20, &Completions::Callback, 3, &done), ZR_ERROR_NONE);
    EXPECT_EQ(status(), ZR_STATE_RECORDING);
    ASSERT_EQ(cam.Trigger(), ZR_ERROR_NONE);
    ASSERT_EQ(done.WaitFor(1), 1u);
    EXPECT_EQ(done.seen[0].first, ZR_ERROR_BUSY);
    EXPECT_EQ(status(), ZR_STATE_IDLE);
  }
  {
    SCOPED_TRACE("the camera restarts while armed and comes back idle and empty");
    Completions done;
    ASSERT_EQ(cam.StartMemoryGrab(0, 0, 100, 20, &Completions::Callback, 3, &done), ZR_ERROR_NONE);
    const uint32_t idle = uint32_t{ZR_STATE_IDLE} << 16, none = 0;
    TP(plugin, TpSetSegments)(0);
    TP(plugin, TpSetOutput)("PoGetTotRecFrames", &none, 1);
    TP(plugin, TpScriptStatus)(&idle, 1);
    TP(plugin, TpModelEnable)(0);
    // Polled until the watch has judged the recording: never finished on the way.
    std::vector<uint32_t> seen;
    for (int i = 0; i < 20000; ++i) {
      {
        std::lock_guard<std::mutex> g(done.mu);
        if (!done.seen.empty()) break;
      }
      seen.push_back(status());
    }
    ASSERT_EQ(done.WaitFor(1), 1u);
    EXPECT_EQ(done.seen[0].first, ZR_ERROR_STATE);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), uint32_t{ZR_STATE_FINISHED}), 0);
    EXPECT_EQ(status(), ZR_STATE_IDLE);
    EXPECT_EQ(cam.m_bRecordedData, 0u);
  }
}

// A status answer lost once is asked again: the camera that answers is not disconnected, and
// the words the status reads besides the state come from the camera or fail the query.
TEST_F(Recording, AStatusReadWhoseAnswerIsLostIsAskedAgain) {
  Open(19);
  TP(plugin, TpSetPortError)(2008);
  TP(plugin, TpSetPortParameter)(ZR_PARAM_PORT_WORD_1064, 0x101);
  TP(plugin, TpQueueResult)("PoGetStatus", 0);
  uint32_t busy = 9, state = 0, error = 7;
  ASSERT_EQ(cam.GetStatus(&busy, &state, &error, nullptr, nullptr), ZR_ERROR_NONE);
  EXPECT_EQ(state, ZR_STATE_IDLE);
  EXPECT_EQ(error, 20u);  // the disk fault the camera reports
  // The fault word lost once: asked again. Never answered: the query fails, nothing made up.
  TP(plugin, TpQueueResult)("PoGetPortParameter", 0);
  error = 7;
  ASSERT_EQ(cam.GetStatus(&busy, &state, &error, nullptr, nullptr), ZR_ERROR_NONE);
  EXPECT_EQ(error, 20u);
  TP(plugin, TpSetResult)("PoGetPortParameter", 0);
  error = 7;
  EXPECT_EQ(cam.GetStatus(&busy, &state, &error, nullptr, nullptr), ZR_ERROR_HARDWARE);
  EXPECT_EQ(error, 7u);
}

// The address list is built from the camera's recording mode, frame count and first index: one
// read whose answer is lost is asked again; one never answered fails the list with 10 and
// changes nothing.
TEST_F(Recording, AddressListReadsAreCheckedAndAskedAgain) {
  struct Case {
    const char* what;
    bool newDesign;
    const char* failing;  // the call that fails
    uint32_t failures;    // how often (0: always)
    ZR_ERROR result;
  } cases[] = {
      {"computed list, recording mode lost once", true, "PoGetPortParameter", 1, ZR_ERROR_NONE},
      {"computed list, recording mode never answered", true, "PoGetPortParameter", 0, ZR_ERROR_HARDWARE},
      {"camera's list lost once", false, "PoGetAddressList", 1, ZR_ERROR_NONE},
      {"camera's list, recording mode lost once", false, "PoGetPortParameter", 1, ZR_ERROR_NONE},
      {"camera's list, recording mode never answered", false, "PoGetPortParameter", 0, ZR_ERROR_HARDWARE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TP(plugin, TpReset)();
    _ZR_ENUMITEMEX item = Item(19);
    item.Item.NewDesign = c.newDesign ? 1 : 0;
    ASSERT_EQ(cam.Open(&item, &port), ZR_ERROR_NONE);
    // The camera's circular recording of 5 frames, oldest at index 2; the active block still
    // has recording mode 0 and other counts.
    TP(plugin, TpSetPortParameter)(ZR_PARAM_REC_MODE, 1);
    TP(plugin, TpSetPortParameter)(ZR_PARAM_FRAMES, 5);
    TP(plugin, TpSetPortParameter)(ZR_PARAM_1ST_FRM_IDX, c.newDesign ? 2 : 0);
    const uint32_t blocks[6] = {100, 200, 300, 400, 500, 600};
    TP(plugin, TpSetOutputData)("PoGetAddressList", blocks, sizeof blocks);
    _CAMERA_SETTINGS* s = cam.Active();
    s->RecMode = 0;
    s->Frames = 9;
    s->FirstFrameIdx = 0;
    s->StartAddrLo = 0x1000;
    if (c.failures == 0)
      TP(plugin, TpSetResult)(c.failing, 0);
    else
      TP(plugin, TpQueueResult)(c.failing, 0);
    std::vector<uint64_t> list(8, 0xA5A5);
    EXPECT_EQ(cam.GetAddressList(0, 8, list.data(), 0), c.result);
    if (c.result != ZR_ERROR_NONE) {
      EXPECT_EQ(list, std::vector<uint64_t>(8, 0xA5A5));
      EXPECT_EQ(s->RecMode, 0u);
      EXPECT_EQ(s->Frames, 9u);
    } else if (c.newDesign) {
      const uint64_t z = cam.ComputeFrameSourceSize(s);
      const uint32_t order[5] = {2, 3, 4, 0, 1};
      for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(list[k], 0x1000 + order[k] * z) << k;
    } else {
      // Six slots, the oldest two after the first index: blocks 2 .. 5, then 0, 1.
      const uint32_t order[6] = {2, 3, 4, 5, 0, 1};
      for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(list[k], uint64_t{blocks[order[k]]} * 1280) << k;
    }
    EXPECT_EQ(cam.Close(), ZR_ERROR_NONE);
  }
}

TEST_F(Recording, TriggerPositionModes) {
  Open(19);
  _CAMERA_SETTINGS* s = cam.Active();
  s->Frames = 100;
  s->PreTrig = 20;
  cam.m_CameraFile.LatestFrameIndex = 0xFFFFFFFFu;
  const uint32_t latest[1] = {57};
  TP(plugin, TpSetOutput)("PoGetLatestFrameIndex", latest, 1);
  struct Case {
    uint32_t expMode, position;
  } cases[] = {{0, 77}, {1, 76}, {3, 39}};
  for (const Case& c : cases) {
    s->ExpMode = c.expMode;
    uint32_t pos = 0;
    EXPECT_EQ(cam.ReadTriggerPosition(nullptr, nullptr, &pos, nullptr), ZR_ERROR_NONE);
    EXPECT_EQ(pos, c.position) << c.expMode;
  }
  // Without a frame count there is no ring to take the position in.
  s->Frames = 0;
  uint32_t pos = 5;
  EXPECT_EQ(cam.ReadTriggerPosition(nullptr, nullptr, &pos, nullptr), ZR_ERROR_ARGUMENT);
  EXPECT_EQ(pos, 5u);
}

TEST_F(Recording, DoubledCountsForTheCameraInExposureMode3) {
  Open(19);
  cam.Active()->ExpMode = 3;
  ASSERT_EQ(cam.StartMemoryGrab(0, 0, 100, 20, nullptr, 0, nullptr), ZR_ERROR_NONE);
  const auto a = Args("PoStartGrab");
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[2], 200u);
  EXPECT_EQ(a[3], 40u);
  EXPECT_EQ(cam.Active()->Frames, 100u);
  EXPECT_EQ(cam.Active()->PreTrig, 20u);
}

TEST_F(Recording, RefusedAndFailedStarts) {
  Open(19);
  // Counts: no frames, or fewer frames than pre-trigger frames.
  EXPECT_EQ(cam.StartMemoryGrab(0, 0, 0, 0, nullptr, 0, nullptr), ZR_ERROR_ARGUMENT);
  EXPECT_EQ(cam.StartMemoryGrab(0, 0, 10, 11, nullptr, 0, nullptr), ZR_ERROR_ARGUMENT);
  EXPECT_EQ(Calls("PoStartGrab"), 0u);
  // A camera that stays busy: ten tries, then 11, nothing started.
  TP(plugin, TpModelEnable)(0);
  const uint32_t busy[1] = {0x10001};
  TP(plugin, TpScriptStatus)(busy, 1);
  EXPECT_EQ(cam.StartMemoryGrab(0, 0, 100, 20, nullptr, 0, nullptr), ZR_ERROR_BUSY);
  EXPECT_EQ(Calls("PoGetStatus"), 10u);
  EXPECT_EQ(Calls("PoStartGrab"), 0u);
  EXPECT_EQ(cam.m_nState, ZR_STATE_IDLE);
  // A start the camera refuses is not a recording: the state stays and a trigger is refused.
  TP(plugin, TpModelEnable)(1);
  TP(plugin, TpSetResult)("PoStartGrab", 0);
  Completions done;
  EXPECT_EQ(cam.StartMemoryGrab(0, 0, 100, 20, &Completions::Callback, 3, &done), ZR_ERROR_HARDWARE);
  EXPECT_EQ(cam.m_nState, ZR_STATE_IDLE);
  EXPECT_EQ(cam.m_bRecording, 0u);
  EXPECT_EQ(cam.Trigger(), ZR_ERROR_STATE);
  EXPECT_EQ(Calls("PoTrigger"), 0u);
  // Nothing was queued for it: the next request is the first to call back.
  ASSERT_EQ(cam.QueueAdd(QUEUE_WATCH, nullptr, &Completions::Callback, 3, &done), ZR_ERROR_NONE);
  ASSERT_EQ(done.WaitFor(1), 1u);
  EXPECT_EQ(done.seen[0].first, ZR_ERROR_NONE);
}

TEST_F(Recording, TriggerRules) {
  Open(19);
  EXPECT_EQ(cam.Trigger(), ZR_ERROR_STATE);  // idle, no recording
  ASSERT_EQ(cam.StartMemoryGrab(0, 0, 100, 20, nullptr, 0, nullptr), ZR_ERROR_NONE);
  cam.Active()->TrigInCfg = 5;
  EXPECT_EQ(cam.Trigger(), ZR_ERROR_NONE);
  EXPECT_EQ(Calls("PoTrigger"), 0u);
  cam.Active()->TrigInCfg = 2;
  TP(plugin, TpSetResult)("PoTrigger", 0);
  EXPECT_EQ(cam.Trigger(), ZR_ERROR_HARDWARE);
  EXPECT_EQ(cam.m_nState, ZR_STATE_RECORDING);
  EXPECT_EQ(cam.m_bTriggering, 0u);
  EXPECT_EQ(cam.Abort(), ZR_ERROR_NONE);
}

TEST_F(Recording, AbortWhileRecordingDropsTheWatch) {
  Open(19);
  Completions done;
  ASSERT_EQ(cam.StartMemoryGrab(0, 0, 100, 20, &Completions::Callback, 3, &done), ZR_ERROR_NONE);
  EXPECT_EQ(cam.Abort(), ZR_ERROR_NONE);
  EXPECT_EQ(Calls("PoStopGrab"), 1u);
  EXPECT_EQ(cam.m_nState, ZR_STATE_IDLE);
  EXPECT_EQ(TP(plugin, TpModelGetState)(), 1u);
  // The port lock is not released by the abort when this thread does not hold it.
  EXPECT_EQ(TP(plugin, TpGetUnlockCount)(), TP(plugin, TpGetLockCount)());
  // A request queued afterwards is served first: the watch is gone without a callback.
  ASSERT_EQ(cam.QueueAdd(QUEUE_WATCH, nullptr, &Completions::Callback, 3 | 0x100, &done), ZR_ERROR_NONE);
  ASSERT_EQ(done.WaitFor(1), 1u);
  EXPECT_EQ(done.seen[0].second, 3u | 0x100u);
  EXPECT_EQ(cam.m_bRecordedData, 0u);
}

TEST_F(Recording, DiskRecordingReportsSavingOnceThenTheDiskFault) {
  Open(27);
  TP(plugin, TpModelConfigure)(1, 4, 10, 10);
  TP(plugin, TpSetPortParameter)(ZR_PARAM_PORT_WORD_1064, 1);
  struct Announced {
    std::mutex mu;
    std::vector<std::string> texts;
    std::vector<uint32_t> states;
    CKvnCamera* cam;
    static void Callback(void* ctx, char* text) {
      auto* self = static_cast<Announced*>(ctx);
      std::lock_guard<std::mutex> g(self->mu);
      self->texts.push_back(text);
      self->states.push_back(self->cam->m_nState);
    }
  } announced;
  announced.cam = &cam;
  ASSERT_EQ(cam.SetAnnouncementCallback(&Announced::Callback, &announced), ZR_ERROR_NONE);
  cam.Active()->Prop = 2;
  Completions done;
  // Failure only: the disk fault calls back.
  ASSERT_EQ(cam.StartMemoryGrab(0, 0, 100, 20, &Completions::Callback, kQueueCallOnFailure, &done), ZR_ERROR_NONE);
  ASSERT_EQ(cam.Trigger(), ZR_ERROR_NONE);
  ASSERT_EQ(done.WaitFor(1), 1u);
  EXPECT_EQ(done.seen[0].first, ZR_ERROR_DISK);
  ASSERT_EQ(announced.texts.size(), 1u);
  EXPECT_EQ(announced.texts[0], "DISKSAVE_[192.168.0.10]");
  EXPECT_EQ(announced.states[0], ZR_STATE_SAVING);
  EXPECT_EQ(cam.m_nState, ZR_STATE_FINISHED);
  // Success only: the same fault calls nothing back; a later wait does.
  ASSERT_EQ(cam.StopMemoryGrab(nullptr), ZR_ERROR_NONE);
  EXPECT_EQ(Calls("PoCloseFlashMemory"), 1u);
  Completions quiet;
  ASSERT_EQ(cam.StartMemoryGrab(0, 0, 100, 20, &Completions::Callback, kQueueCallOnSuccess, &quiet), ZR_ERROR_NONE);
  ASSERT_EQ(cam.Trigger(), ZR_ERROR_NONE);
  ASSERT_EQ(cam.QueueAdd(QUEUE_WATCH, nullptr, &Completions::Callback, 3, &done), ZR_ERROR_NONE);
  ASSERT_EQ(done.WaitFor(2), 2u);
  EXPECT_TRUE(quiet.seen.empty());
  EXPECT_EQ(announced.texts.size(), 2u);
}

// A port lock not had in time at the recording's end (another caller holds it past the time-out)
// fails the end with 11: the camera's disk state, its segment count or the frame index are not
// known, so the recording is not reported as finished.
TEST_F(Recording, APortLockNotHadAtTheEndFailsTheEnd) {
  struct Case {
    const char* what;
    uint32_t type, prop, acqFlags;
    uint32_t reads;  // not-busy status reads at the end before the lock is held elsewhere
  } cases[] = {
      {"the segment count of a P camera", 19, 0, 0, 1},
      {"the frame index", 11, 0, 0x40, 1},
      {"the disk state after saving", 27, 2, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(c.type);
    TP(plugin, TpModelConfigure)(1, 0, 5, 5);
    cam.Active()->Prop = c.prop;
    cam.Active()->AcqFlags |= c.acqFlags;
    TP(plugin, TpModelHoldLockAtEnd)(c.reads);
    Completions done;
    ASSERT_EQ(cam.StartMemoryGrab(0, 0, 100, 20, &Completions::Callback, 3, &done), ZR_ERROR_NONE);
    ASSERT_EQ(cam.Trigger(), ZR_ERROR_NONE);
    ASSERT_EQ(done.WaitFor(1), 1u);
    EXPECT_EQ(done.seen[0].first, ZR_ERROR_BUSY);
    EXPECT_EQ(TP(plugin, TpGetLockFailures)(), 1u);
    EXPECT_NE(cam.m_nState, ZR_STATE_FINISHED);
    EXPECT_EQ(cam.m_bRecordedData, 0u);
    EXPECT_EQ(cam.Close(), ZR_ERROR_NONE);
    TP(plugin, TpReset)();
  }
}

TEST_F(Recording, AFrameGrabDoesNotMarkTheMemoryAsRecorded) {
  Open(19);
  std::vector<uint8_t> buffer(2 * uint64_t{cam.ComputeImageSizeInBytes()} + 16);
  ZR_FRAME frame{buffer.data(), static_cast<int32_t>(buffer.size()), 1, 0, 0, 0, 0, 0};
  Completions done;
  ASSERT_EQ(cam.QueueFrame(&frame, &Completions::Callback, 3, &done), ZR_ERROR_NONE);
  ASSERT_EQ(done.WaitFor(1), 1u);
  EXPECT_EQ(cam.m_nState, ZR_STATE_IDLE);
  EXPECT_EQ(cam.m_bRecordedData, 0u);
  EXPECT_EQ(Calls("PoGetLatestFrameIndex"), 0u);
  // Records the queue cannot use.
  ZR_FRAME none{nullptr, 100, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(cam.QueueFrame(&none, nullptr, 0, nullptr), ZR_ERROR_ARGUMENT);
  ZR_FRAME zero{buffer.data(), 100, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(cam.QueueFrame(&zero, nullptr, 0, nullptr), ZR_ERROR_ARGUMENT);
  if (cam.ComputeImageSizeInBytes() != 0) {
    const uint64_t need = uint64_t{2} * cam.ComputeImageSizeInBytes();
    ZR_FRAME shortBuf{buffer.data(), static_cast<int32_t>(need - 1), 2, 0, 0, 0, 0, 0};
    EXPECT_EQ(cam.QueueFrame(&shortBuf, nullptr, 0, nullptr), ZR_ERROR_BUFFER_SMALL);
  }
}

TEST_F(Recording, CallbacksRunOutsideTheQueueLockAndMayStopOrQueue) {
  Open(19);
  TP(plugin, TpModelConfigure)(1, 0, 5, 5);
  Completions done;
  std::atomic<int> lockFree{-1};
  std::atomic<int> stopResult{-1};
  done.inside = [&] {
    lockFree = OS_SemWait(cam.m_hQueueSem, 0) == 0 ? 1 : 0;
    if (lockFree == 1) OS_SemRelease(cam.m_hQueueSem);
    stopResult = cam.StopMemoryGrab(nullptr);
    // Added while the server is about to find the queue empty and sleep: still served.
    cam.QueueAdd(QUEUE_WATCH, nullptr, &Completions::Callback, 3 | 0x200, &done);
  };
  ASSERT_EQ(cam.StartMemoryGrab(0, 0, 10, 2, &Completions::Callback, 3, &done), ZR_ERROR_NONE);
  ASSERT_EQ(cam.Trigger(), ZR_ERROR_NONE);
  ASSERT_EQ(done.WaitFor(2), 2u);
  EXPECT_EQ(lockFree, 1);
  EXPECT_EQ(stopResult, ZR_ERROR_NONE);
  EXPECT_EQ(done.seen[1].second, 3u | 0x200u);
}

// A caller told that the recording has ended finds it ended, and a recording it starts from the
// callback stays marked as running.
TEST_F(Recording, TheCallbackSeesTheRecordingEndedAndMayStartTheNext) {
  Open(19);
  TP(plugin, TpModelConfigure)(1, 0, 5, 5);
  Completions done;
  std::atomic<int> flagInside{-1};
  std::atomic<int> restart{-1};
  done.inside = [&] {
    flagInside = int(cam.m_bRecording);
    restart = cam.StartMemoryGrab(0, 0, 10, 2, &Completions::Callback, 3, &done);
  };
  ASSERT_EQ(cam.StartMemoryGrab(0, 0, 10, 2, &Completions::Callback, 3, &done), ZR_ERROR_NONE);
  ASSERT_EQ(cam.Trigger(), ZR_ERROR_NONE);
  ASSERT_EQ(done.WaitFor(1), 1u);
  EXPECT_EQ(flagInside, 0);
  ASSERT_EQ(restart, ZR_ERROR_NONE);
  EXPECT_EQ(cam.m_bRecording, 1u);
  ASSERT_EQ(cam.Trigger(), ZR_ERROR_NONE);
  ASSERT_EQ(done.WaitFor(2), 2u);
}

TEST_F(Recording, QueueLockThatTimesOutFailsTheAdd) {
  Open(19);
  ASSERT_EQ(OS_SemWait(cam.m_hQueueSem, 0), 0);
  EXPECT_EQ(cam.QueueAdd(QUEUE_WATCH, nullptr, nullptr, 0, nullptr), ZR_ERROR_BUSY);
  EXPECT_EQ(cam.m_pQueueHead, nullptr);
  OS_SemRelease(cam.m_hQueueSem);
  // The semaphore is not released twice: it is free once, then taken.
  ASSERT_EQ(OS_SemWait(cam.m_hQueueSem, 0), 0);
  EXPECT_NE(OS_SemWait(cam.m_hQueueSem, 0), 0);
  OS_SemRelease(cam.m_hQueueSem);
}

TEST_F(Recording, LiveStreamingByFirmware) {
  Open(9, 155);
  EXPECT_EQ(cam.Live(2), ZR_ERROR_ARGUMENT);
  EXPECT_EQ(cam.Live(1), ZR_ERROR_NONE);
  EXPECT_EQ(Args("PoOpenGrab"), (std::vector<uint32_t>{50, 0, 0}));
  EXPECT_EQ(cam.m_bLive, 1u);
  EXPECT_EQ(cam.Live(0), ZR_ERROR_NONE);
  EXPECT_EQ(Calls("PoCloseGrab"), 1u);
  EXPECT_EQ(cam.m_bLive, 0u);
  cam.m_EnumItem.CfwVersion = 154;
  EXPECT_EQ(cam.Live(2), ZR_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(cam.Live(1), ZR_ERROR_NOT_SUPPORTED);
}

}  // namespace
