// The camera manager over the scripted two-camera driver: the kept-camera rules, opening all
// or nothing, the console's preparation of a pair, arming, triggering and stopping, the
// synchronisation modes and synchronised shots, image reads of one camera or both; and the
// two-camera composition on tiny images.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "FakeZr.h"
#include "KVNCamera3DView.h"
#include "KVNCameraMgr.h"

namespace {

constexpr uint64_t MiB = 1ull << 20;

uint32_t Ip(int a, int b, int c, int d) {
  return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d);
}

_ZR_ENUMITEM Record(uint32_t id, uint32_t type, uint32_t sub = 0, uint32_t fw1 = 0, uint32_t fw2 = 0) {
  _ZR_ENUMITEM r{};
  r.Size = sizeof r;
  r.CameraID = id;
  r.CameraType = type;
  r.SubModel = sub;
  r.CfwVersion = fw1;
  r.Cfw2Version = fw2;
  r.SerialNumber = 1000 + id;
  std::snprintf(r.Name, sizeof r.Name, "Cam%u", id);
  return r;
}

// Two cameras of a type that is always kept, on USB (addresses 0).
struct Pair : ::testing::Test {
  QTemporaryDir home;
  QByteArray oldHome = qgetenv("HOME");
  QKVNCameraMgr mgr;

  void SetUp() override {
    qputenv("HOME", home.path().toLocal8Bit());
    fake::Reset();
    fake::AddCamera(2);
    for (int i = 0; i < 2; ++i) {
      fake::Camera& c = fake::S().Cam(i);
      c.info[ZR_INFO_LIVE_BUF_SIZE] = {uint32_t(64 * MiB), 0};
      c.info[ZR_INFO_MEMORY] = {uint32_t(1000 * MiB), 0};
      c.info[ZR_INFO_SNS_PIX_DEPTH] = {8, 0};
    }
    fake::S().enumItems = {Record(1, 22), Record(2, 22)};
    ASSERT_EQ(2, mgr.Enumerate(0xB0));
  }
  void TearDown() override {
    mgr.CloseCameras();
    fake::Drain();
    qputenv("HOME", oldHome);
  }
  void OpenPair() {
    ASSERT_EQ(ZR_ERROR_NONE, mgr.OpenCameras(0, 1));
    for (int i = 0; i < 2; ++i) {
      QKVNCameraM* cam = mgr.camera(i);
      cam->SetParameter(ZR_PARAM_ROIWIDTH, 4);
      cam->SetParameter(ZR_PARAM_ROIHEIGHT, 2);
      cam->SetParameter(ZR_PARAM_RESIZE_PCT, 100);
      cam->SetParameter(ZR_PARAM_PIX_DEPTH, 8);
      cam->SetParameter(ZR_PARAM_FRAMES, 100);
      cam->SetParameter(ZR_PARAM_PRE_TRIG, 10);
      cam->SetParameter(ZR_PARAM_FRAME_SIZE, 8);
      cam->SetParameter(ZR_PARAM_FRAME_CAP, 1000);
      cam->Configure();
    }
    fake::ClearCalls();
    fake::ClearLog();
  }
  uint32_t Param(int i, ZR_PARAM p) { return mgr.camera(i)->GetParam(p); }
  // Position of the first log entry equal to text (the log's size when there is none).
  static size_t At(const std::string& text) {
    const auto& log = fake::S().log;
    return size_t(std::find(log.begin(), log.end(), text) - log.begin());
  }
};

TEST(CameraManagerEnumeration, KeepRulesByAddressTypeSubModelAndFirmware) {
  const uint32_t adapter = Ip(192, 168, 1, 10), mask = Ip(255, 255, 255, 0);
  struct Case {
    uint32_t type, sub, fw1, fw2;
    uint32_t pipeline, camIp, adIp, camMask;
    bool kept;
  } cases[] = {
      // Type, sub-model and firmware (USB: both addresses 0).
      {9, 0, 89, 109, 0, 0, 0, 0, true},
      {9, 0, 89, 108, 0, 0, 0, 0, false},
      {9, 0, 88, 200, 0, 0, 0, 0, false},
      {9, 1, 0, 0, 0, 0, 0, 0, true},
      {9, 2, 0, 0, 0, 0, 0, 0, true},
      {9, 3, 0, 0, 0, 0, 0, 0, true},
      {9, 4, 200, 200, 0, 0, 0, 0, false},
      {10, 0, 102, 125, 0, 0, 0, 0, true},
      {10, 0, 102, 124, 0, 0, 0, 0, false},
      {11, 0, 101, 200, 0, 0, 0, 0, false},
      {11, 0, 102, 125, 0, 0, 0, 0, true},
      {18, 3, 0, 0, 0, 0, 0, 0, true},
      {18, 0, 112, 150, 0, 0, 0, 0, true},
      {18, 2, 112, 149, 0, 0, 0, 0, false},
      {19, 0, 112, 150, 0, 0, 0, 0, true},
      {19, 0, 111, 150, 0, 0, 0, 0, false},
      {20, 0, 116, 153, 0, 0, 0, 0, true},
      {20, 0, 116, 152, 0, 0, 0, 0, false},
      {21, 0, 120, 142, 0, 0, 0, 0, true},
      {21, 0, 120, 141, 0, 0, 0, 0, false},
      {22, 0, 0, 0, 0, 0, 0, 0, true},
      {23, 0, 0, 0, 0, 0, 0, 0, true},
      {24, 0, 0, 0, 0, 0, 0, 0, true},
      {25, 0, 0, 0, 0, 0, 0, 0, true},
      {26, 0, 999, 999, 0, 0, 0, 0, false},
      {12, 0, 999, 999, 0, 0, 0, 0, false},
      // The pipeline flag keeps any record.
      {26, 0, 0, 0, 1, Ip(192, 168, 1, 20), adapter, mask, true},
      // In the adapter's subnet, another address, flag clear: dropped whatever the type.
      {22, 0, 0, 0, 0, Ip(192, 168, 1, 20), adapter, mask, false},
      {9, 1, 0, 0, 0, Ip(192, 168, 1, 20), adapter, mask, false},
      // The adapter's own address, or outside its subnet: on to the type test.
      {22, 0, 0, 0, 0, adapter, adapter, mask, true},
      {26, 0, 0, 0, 0, adapter, adapter, mask, false},
      {22, 0, 0, 0, 0, Ip(10, 0, 0, 5), adapter, mask, true},
      {19, 0, 112, 149, 0, Ip(10, 0, 0, 5), adapter, mask, false},
  };
  fake::Reset();
  std::vector<bool> expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    _ZR_ENUMITEM r = Record(uint32_t(100 + i), c.type, c.sub, c.fw1, c.fw2);
    r.NewDesign = c.pipeline;
    r.CamIpAddress = c.camIp;
    r.AdIpAddress = c.adIp;
    r.CamNetmask = c.camMask;
    EXPECT_EQ(c.kept, QKVNCameraMgr::IsSupported(r)) << "case " << i << " type " << c.type;
    if (i < 32) {
      fake::S().enumItems.push_back(r);
      if (c.kept) expected.push_back(true);
    }
  }
  // Enumerate keeps the same records, in the driver's order, from at most 32.
  QKVNCameraMgr mgr;
  const int kept = mgr.Enumerate(0xB0);
  EXPECT_EQ("enum 176", fake::S().log.back());
  ASSERT_EQ(int(expected.size()), kept);
  int k = 0;
  for (size_t i = 0; i < 32; ++i)
    if (cases[i].kept) {
      EXPECT_EQ(100 + i, mgr.enumItem(k++)->CameraID);
    }
  EXPECT_EQ(nullptr, mgr.enumItem(kept));

  // A failed enumeration leaves an empty table.
  fake::S().enumResult = ZR_ERROR_HARDWARE;
  EXPECT_EQ(0, mgr.Enumerate(0xB0));
  EXPECT_EQ(0, mgr.enumCount());
}

TEST_F(Pair, OpeningIsAllOrNothing) {
  // The second camera fails to open: the first is closed again and nothing stays open.
  fake::S().Cam(1).openResult = ZR_ERROR_PORT_OPEN;
  EXPECT_EQ(ZR_ERROR_PORT_OPEN, mgr.OpenCameras(0, 1));
  EXPECT_EQ(0, mgr.openCamerasCount());
  EXPECT_EQ(nullptr, mgr.camera(0));
  EXPECT_EQ((std::vector<int>{0, 1}), fake::CallsOf("ZrOpenCamera"));
  EXPECT_EQ((std::vector<int>{0}), fake::CallsOf("ZrCloseCamera"));
  EXPECT_FALSE(fake::S().Cam(0).open);

  // An index beyond the enumeration fails the same way.
  fake::S().Cam(1).openResult = 0;
  fake::ClearCalls();
  EXPECT_EQ(ZR_ERROR_ARGUMENT, mgr.OpenCameras(0, 2));
  EXPECT_EQ(0, mgr.openCamerasCount());
  EXPECT_EQ((std::vector<int>{0}), fake::CallsOf("ZrCloseCamera"));

  // Both open; the name flag writes the edited name into that camera only.
  std::strcpy(mgr.enumItem(1)->Name, "Right");
  mgr.SetOpenFlag(1, true);
  ASSERT_EQ(ZR_ERROR_NONE, mgr.OpenCameras(0, 1));
  EXPECT_EQ(2, mgr.openCamerasCount());
  EXPECT_EQ("", fake::S().Cam(0).name);
  EXPECT_EQ("Right", fake::S().Cam(1).name);
  ASSERT_NE(nullptr, mgr.lut(1));
  EXPECT_EQ(nullptr, mgr.camera(2));
  EXPECT_EQ(nullptr, mgr.lut(2));
  // -1 is the selected camera: B for selection 1, A otherwise.
  mgr.SelectCamera(QKVNCameraMgr::kBoth);
  EXPECT_EQ(mgr.camera(0), mgr.camera(-1));
  mgr.SelectCamera(QKVNCameraMgr::kCameraB);
  EXPECT_EQ(mgr.camera(1), mgr.camera(-1));
  EXPECT_EQ(mgr.lut(1), mgr.lut(-1));

  // Opening again replaces the pair; closing resets the selection.
  fake::ClearCalls();
  ASSERT_EQ(ZR_ERROR_NONE, mgr.OpenCamera(1));
  EXPECT_EQ((std::vector<int>{0, 1}), fake::CallsOf("ZrCloseCamera"));
  EXPECT_EQ(1, mgr.openCamerasCount());
  EXPECT_EQ(1002u, mgr.camera(0)->GetSerialNumber());
  mgr.SelectCamera(QKVNCameraMgr::kBoth);
  mgr.CloseCameras();
  EXPECT_EQ(0, mgr.openCamerasCount());
  EXPECT_EQ(0, mgr.GetSelection());
}

TEST_F(Pair, SyncInModeWordsOnBothCameras) {
  OpenPair();
  const struct {
    int mode;
    uint32_t a, b;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 1, 0}, {3, 1, 1}, {4, 2, 2}, {7, 5, 5}, {-1, 0, 0}};
  for (const auto& c : cases) {
    mgr.camera(0)->SetParameter(ZR_PARAM_SYNCIN_CFG, 9);
    mgr.camera(1)->SetParameter(ZR_PARAM_SYNCIN_CFG, 9);
    mgr.SetMultiCameraSyncIn(c.mode);
    EXPECT_EQ(c.mode, mgr.GetMultiCameraSyncIn());
    EXPECT_EQ(c.a, Param(0, ZR_PARAM_SYNCIN_CFG)) << c.mode;
    EXPECT_EQ(c.b, Param(1, ZR_PARAM_SYNCIN_CFG)) << c.mode;
  }
  // Settings blocks only: nothing was applied.
  EXPECT_TRUE(fake::CallsOf("ZrRefreshCameraSettings").empty());
}

TEST_F(Pair, SynchronisedLiveShot) {
  OpenPair();
  mgr.SetMultiCameraSyncIn(QKVNCameraMgr::kSyncAMaster);

  // Camera B (the slave) never becomes ready: 14, and camera A is never triggered.
  fake::S().Cam(1).neverReady = true;
  EXPECT_EQ(ZR_ERROR_TIMEOUT, mgr.ReadCameraLive(true, 30));
  EXPECT_EQ((std::vector<int>{1}), fake::CallsOf("ZrTrigger"));
  // Both recordings are stopped again, master first.
  EXPECT_EQ((std::vector<int>{0, 1}), fake::CallsOf("ZrMemoryStopGrab"));

  // Both ready: slave armed and triggered first; frame 2 at address 0 read from each, slave
  // first; 4 frames with 2 before the trigger.
  fake::S().Cam(1).neverReady = false;
  fake::Drain();
  fake::ClearCalls();
  fake::ClearLog();
  EXPECT_EQ(ZR_ERROR_NONE, mgr.ReadCameraLive(true, 30));
  EXPECT_EQ((std::vector<int>{1, 0}), fake::CallsOf("ZrMemoryStartGrab"));
  EXPECT_EQ((std::vector<int>{1, 0}), fake::CallsOf("ZrTrigger"));
  EXPECT_EQ((std::vector<int>{1, 0}), fake::CallsOf("ZrMemoryReadFrame@0#2"));
  EXPECT_EQ(4u, fake::S().Cam(0).startFrames);
  EXPECT_EQ(2u, fake::S().Cam(0).startPreTrigger);
  EXPECT_EQ(0u, fake::S().Cam(0).startAddress);

  // B master: A is the slave.
  fake::Drain();
  fake::ClearCalls();
  mgr.SetMultiCameraSyncIn(QKVNCameraMgr::kSyncBMaster);
  fake::S().Cam(0).neverReady = true;
  EXPECT_EQ(ZR_ERROR_TIMEOUT, mgr.ReadCameraLive(true, 30));
  EXPECT_EQ((std::vector<int>{0}), fake::CallsOf("ZrTrigger"));
}

TEST_F(Pair, MasterSlaveTestFallsBackToInternalSync) {
  OpenPair();
  fake::S().Cam(1).neverReady = true;
  EXPECT_EQ(0, mgr.TestCameraMasterSlave(1));
  EXPECT_EQ(0, mgr.GetMultiCameraSyncIn());
  EXPECT_EQ(0u, Param(0, ZR_PARAM_SYNCIN_CFG));
  EXPECT_EQ(0u, Param(1, ZR_PARAM_SYNCIN_CFG));
  EXPECT_EQ(4u, fake::CallsOf("ZrRefreshCameraSettings").size());

  fake::S().Cam(1).neverReady = false;
  fake::Drain();
  EXPECT_EQ(2, mgr.TestCameraMasterSlave(2));
  EXPECT_EQ(2, mgr.GetMultiCameraSyncIn());
  EXPECT_EQ(1u, Param(0, ZR_PARAM_SYNCIN_CFG));  // A is B's slave
  EXPECT_EQ(0u, Param(1, ZR_PARAM_SYNCIN_CFG));
}

struct Ended {
  std::atomic<int> calls{0};
  std::atomic<const ZR_CALLBACK_CONTEXT*> last{nullptr};
  static void Done(void* ctx, ZR_ERROR, unsigned int) {
    auto* c = static_cast<const ZR_CALLBACK_CONTEXT*>(ctx);
    auto* self = static_cast<Ended*>(c->user);
    self->last = c;
    ++self->calls;
  }
};

TEST_F(Pair, ArmTriggerAndRecordingEnd) {
  OpenPair();
  mgr.AddCameraSegment();
  Ended ended;
  ASSERT_EQ(ZR_ERROR_NONE, mgr.ArmCameras(&Ended::Done, 1, &ended));
  EXPECT_EQ((std::vector<int>{0, 1}), fake::CallsOf("ZrMemoryStartGrab"));
  for (int i = 0; i < 2; ++i) {
    const fake::Camera& c = fake::S().Cam(i);
    EXPECT_EQ(64 * MiB, c.startAddress);  // the current segment's start
    EXPECT_EQ(100u, c.startFrames);
    EXPECT_EQ(10u, c.startPreTrigger);
    EXPECT_EQ(1u, c.doneFlags);
    const ZR_CALLBACK_CONTEXT* ctx = mgr.callbackContext(32 + i);
    EXPECT_EQ(static_cast<const void*>(ctx), c.doneCtx);
    EXPECT_EQ(&ended, ctx->user);
    EXPECT_EQ(mgr.camera(i), ctx->camera);
  }

  // A master in the composite view: B is triggered before A. The end of each recording
  // arrives on the driver's thread with that camera's context.
  mgr.SelectCamera(QKVNCameraMgr::kBoth);
  mgr.SetMultiCameraSyncIn(QKVNCameraMgr::kSyncAMaster);
  mgr.TriggerCameras();
  EXPECT_EQ((std::vector<int>{1, 0}), fake::CallsOf("ZrTrigger"));
  fake::Drain();
  EXPECT_EQ(2, ended.calls.load());
  EXPECT_EQ(mgr.callbackContext(32), ended.last.load());

  // Otherwise in opening order.
  fake::ClearCalls();
  mgr.SelectCamera(QKVNCameraMgr::kCameraA);
  mgr.TriggerCameras();
  EXPECT_EQ((std::vector<int>{0, 1}), fake::CallsOf("ZrTrigger"));
  fake::ClearCalls();
  mgr.SelectCamera(QKVNCameraMgr::kBoth);
  mgr.SetMultiCameraSyncIn(QKVNCameraMgr::kSyncExternal);
  mgr.TriggerCameras();
  EXPECT_EQ((std::vector<int>{0, 1}), fake::CallsOf("ZrTrigger"));
}

TEST_F(Pair, ArmingReportsTheFirstFailure) {
  OpenPair();
  for (int failing = 0; failing < 2; ++failing) {
    fake::S().Cam(failing).startResult = ZR_ERROR_HARDWARE;
    fake::S().Cam(1 - failing).startResult = 0;
    fake::ClearCalls();
    EXPECT_EQ(ZR_ERROR_HARDWARE, mgr.ArmCameras(nullptr, 1, nullptr)) << failing;
    EXPECT_EQ((std::vector<int>{0, 1}), fake::CallsOf("ZrMemoryStartGrab"));
  }
  fake::S().Cam(0).startResult = ZR_ERROR_STATE;
  fake::S().Cam(1).startResult = ZR_ERROR_HARDWARE;
  EXPECT_EQ(ZR_ERROR_STATE, mgr.ArmCameras(nullptr, 1, nullptr));
  mgr.CloseCameras();
  EXPECT_EQ(ZR_ERROR_NULL_HANDLE, mgr.ArmCameras(nullptr, 1, nullptr));
}

TEST_F(Pair, AnnouncementsCarryTheirCameraContext) {
  OpenPair();
  struct Heard {
    std::atomic<int> n{0};
    std::atomic<QKVNCamera*> camera{nullptr};
    static void Cb(void* ctx, char* text) {
      auto* c = static_cast<ZR_CALLBACK_CONTEXT*>(ctx);
      auto* self = static_cast<Heard*>(c->user);
      if (std::strncmp(text, "DETACHED", 8) == 0) self->camera = c->camera;
      ++self->n;
    }
  } heard;
  mgr.SetCameraAnnouncementCallback(&Heard::Cb, &heard);
  EXPECT_EQ(static_cast<const void*>(mgr.callbackContext(1)), fake::S().Cam(1).announceCtx);
  fake::Announce(1, "DETACHED_[10.0.0.5]");
  fake::Drain();
  EXPECT_EQ(1, heard.n.load());
  EXPECT_EQ(mgr.camera(1), heard.camera.load());
}

TEST_F(Pair, StoppingSkipsDetachedCamerasAndWaitsBounded) {
  OpenPair();
  mgr.camera(0)->SetDisabled(2);  // detached: control taken by another computer
  mgr.StopCameras();
  EXPECT_EQ((std::vector<int>{1}), fake::CallsOf("ZrMemoryStopGrab"));
  EXPECT_EQ((std::vector<int>{1}), fake::CallsOf("ZrGetCameraStatus"));

  // A camera that reports busy for a while is polled until it is not.
  mgr.camera(0)->SetDisabled(0);
  fake::ClearCalls();
  fake::S().Cam(0).busyPolls = 3;
  mgr.StopCameras();
  const std::vector<int> polls = fake::CallsOf("ZrGetCameraStatus");
  EXPECT_EQ(4, int(std::count(polls.begin(), polls.end(), 0)));

  // One that never stops is given up: at most 100 reads, and far fewer when every read waits
  // 100 ms for the port lock.
  fake::S().Cam(0).neverReady = true;
  fake::S().Cam(0).statusCalls = 0;
  mgr.StopCameras();
  EXPECT_GE(fake::S().Cam(0).statusCalls, 2);
  EXPECT_LE(fake::S().Cam(0).statusCalls, 100);
  fake::S().Cam(0).statusDelayMs = 100;
  fake::S().Cam(0).statusCalls = 0;
  mgr.StopCameras();
  EXPECT_GE(fake::S().Cam(0).statusCalls, 1);
  EXPECT_LE(fake::S().Cam(0).statusCalls, 4);
}

TEST_F(Pair, InitialisationPreparesBothCamerasAfterCameraA) {
  OpenPair();
  QKVNCameraM* a = mgr.camera(0);
  QKVNCameraM* b = mgr.camera(1);
  a->SetParameter(ZR_PARAM_FRAMES, 10);  // fewer than 20
  a->SetParameter(ZR_PARAM_PRE_TRIG, 5);
  a->SetParameter(ZR_PARAM_TRIGIN_CFG, 3);
  a->SetParameter(ZR_PARAM_PERIOD, 2000000);
  a->SetParameter(ZR_PARAM_LUT, 1);
  a->SetParameter(ZR_PARAM_CI_THR, 255);
  b->SetParameter(ZR_PARAM_FRAMES, 500);
  b->SetParameter(ZR_PARAM_PERIOD, 1000000);
  b->SetParameter(ZR_PARAM_LUT, 3);
  b->SetParameter(ZR_PARAM_CI_THR, 64);
  b->SetParameter(ZR_PARAM_ROIWIDTH, 8);
  b->SetParameter(ZR_PARAM_ROIHEIGHT, 8);
  fake::S().periodMin = [](const _ZR_SETTINGS* s) { return s->RoiWidth == 8 ? 1500000u : 3000000u; };
  fake::S().Cam(0).info[ZR_INFO_SNS_PIX_DEPTH] = {10, 0};
  fake::S().Cam(1).state = ZR_STATE_FINISHED;  // B's memory holds a recording
  fake::S().Cam(1).flashValid = true;
  fake::S().Cam(1).flash.Size = ZR_SETTINGS_SIZE;
  fake::S().Cam(1).flash.Frames = 77;
  fake::S().Cam(1).flash.FrameBytes = 4096;

  EXPECT_EQ(int(ZR_STATE_FINISHED), mgr.InitCameras(false, 2, 80, 0, 800, 600));
  // In order: datagram size, network performance, modes, neutral values, 8 bits, the user
  // curve, the settings applied, then the recording kept in flash.
  const size_t order[] = {At("set 76=2"),  At("set 35=80"), At("set 6=1"),     At("set 83=7"),
                          At("set 3=8"),   At("lut 1024"),  At("call ZrRefreshCameraSettings")};
  for (size_t i = 0; i + 1 < std::size(order); ++i) EXPECT_LT(order[i], order[i + 1]) << i;
  EXPECT_LT(At("call ZrRefreshCameraSettings"), At("cam1 set 76=2"));  // camera A first
  EXPECT_LT(At("cam1 set 39=5"), At("cam1 call ZrRefreshCameraSettings"));
  EXPECT_LT(At("cam1 call ZrRefreshCameraSettings"), At("cam1 call ZrReadSettingsFromFlash"));
  EXPECT_LT(At("cam1 call ZrReadSettingsFromFlash"), fake::S().log.size());
  // Camera A's short recording is raised to 30 frames, and B records the same length.
  EXPECT_EQ(30u, Param(0, ZR_PARAM_FRAMES));
  EXPECT_EQ(30u, Param(1, ZR_PARAM_FRAMES));
  EXPECT_EQ(5u, Param(1, ZR_PARAM_PRE_TRIG));
  EXPECT_EQ(3u, Param(1, ZR_PARAM_TRIGIN_CFG));
  EXPECT_EQ(100u, Param(1, ZR_PARAM_RESIZE_PCT));
  // B can run at A's period (its minimum is shorter), so it follows A.
  EXPECT_EQ(2000000u, Param(1, ZR_PARAM_PERIOD));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(2u, Param(i, ZR_PARAM_DGR_SIZE));
    EXPECT_EQ(80u, Param(i, ZR_PARAM_NET_PERFORM));
    EXPECT_EQ(1u, Param(i, ZR_PARAM_REC_MODE));  // no BROC
    EXPECT_EQ(7u, Param(i, ZR_PARAM_AE_SPEED));
    EXPECT_EQ(8u, Param(i, ZR_PARAM_PIX_DEPTH));
    EXPECT_EQ(0u, Param(i, ZR_PARAM_IMG_FORMAT));
  }
  EXPECT_EQ(0u, Param(0, ZR_PARAM_CI_MODE));
  EXPECT_EQ(1u, Param(1, ZR_PARAM_CI_MODE));
  // A's user curve (LUT 1) is loaded at its sensor depth; B's built-in curve is written again.
  EXPECT_EQ(1024u, fake::S().Cam(0).lut.size());
  EXPECT_EQ(1023u >> 2, fake::S().Cam(0).lut[1023]);
  EXPECT_TRUE(fake::S().Cam(1).lut.empty());
  // Both applied; B's recording in flash became its first segment.
  EXPECT_EQ((std::vector<int>{0, 1}), fake::CallsOf("ZrRefreshCameraSettings"));
  EXPECT_EQ(0, a->SegmentsCount());
  ASSERT_EQ(1, b->SegmentsCount());
  EXPECT_EQ(77, b->Segment(0)->length());
  EXPECT_TRUE(fake::CallsOf("ZrReset").empty());
  // The view takes camera A's image.
  int w = 0, h = 0;
  mgr.view().GetImageInfo(&w, &h);
  EXPECT_EQ(4, w);
  EXPECT_EQ(2, h);

  // Defaults are asked for: no segment from flash. A type-11 camera that is not recording
  // is reset with the set-up flag; one that records is left alone.
  b->FormatMemory();
  fake::ClearCalls();
  fake::S().Cam(1).state = ZR_STATE_IDLE;
  mgr.camera(1)->GetInfo()->CameraType = 11;
  fake::ClearLog();
  mgr.InitCameras(true, 0, 0, 0, 800, 600);
  EXPECT_EQ((std::vector<int>{1}), fake::CallsOf("ZrReset"));
  EXPECT_LT(At("cam1 call ZrReadDefaultSettings"), At("cam1 set 1050=1"));
  EXPECT_LT(At("cam1 set 1050=1"), At("cam1 call ZrReset"));
  EXPECT_LT(At("cam1 call ZrReset"), At("cam1 call ZrRefreshCameraSettings"));
  EXPECT_EQ(1u, Param(1, ZR_PARAM_CLOCK_LOCK));
  EXPECT_EQ(0, b->SegmentsCount());
  fake::ClearCalls();
  fake::S().Cam(1).state = ZR_STATE_RECORDING;
  EXPECT_EQ(int(ZR_STATE_RECORDING), mgr.InitCameras(false, 0, 0, 0, 800, 600));
  EXPECT_TRUE(fake::CallsOf("ZrReset").empty());
}

TEST_F(Pair, ReadingImagesReportsFailures) {
  OpenPair();
  mgr.AddCameraSegment();
  mgr.InitCameraAcquisitionVars(false);
  for (int i = 0; i < 2; ++i) fake::S().Cam(i).frames.assign(100, std::vector<uint8_t>(8, uint8_t(10 * (i + 1))));

  // One camera selected: its own read's result.
  fake::S().Cam(0).readFailures = 1;
  EXPECT_EQ(ZR_ERROR_TIMEOUT, mgr.ReadCameraImage(3));
  EXPECT_EQ(ZR_ERROR_NONE, mgr.ReadCameraImage(3));
  mgr.SelectCamera(QKVNCameraMgr::kCameraB);
  fake::S().Cam(1).readFailures = 1;
  EXPECT_EQ(ZR_ERROR_TIMEOUT, mgr.ReadCameraImage(3));
  // Both: A first; B is read only when A succeeded, and B's failure is reported too.
  mgr.SelectCamera(QKVNCameraMgr::kBoth);
  fake::ClearCalls();
  fake::S().Cam(0).readFailures = 1;
  EXPECT_EQ(ZR_ERROR_TIMEOUT, mgr.ReadCameraImage(3));
  EXPECT_EQ(1u, fake::S().calls.size());
  fake::S().Cam(1).readFailures = 1;
  EXPECT_EQ(ZR_ERROR_TIMEOUT, mgr.ReadCameraImage(3));
  EXPECT_EQ(ZR_ERROR_NONE, mgr.ReadCameraImage(3));

  // Live reads of both without synchronisation: a failure of one camera alone is dropped,
  // both failing gives A's code.
  fake::S().Cam(1).grabResult = ZR_ERROR_BUSY;
  EXPECT_EQ(ZR_ERROR_NONE, mgr.ReadCameraLive(true, 10));
  fake::S().Cam(0).grabResult = ZR_ERROR_HARDWARE;
  EXPECT_EQ(ZR_ERROR_HARDWARE, mgr.ReadCameraLive(true, 10));
  mgr.SelectCamera(QKVNCameraMgr::kCameraA);
  fake::ClearCalls();
  EXPECT_EQ(ZR_ERROR_HARDWARE, mgr.ReadCameraLive(true, 10));
  EXPECT_EQ((std::vector<int>{0}), fake::CallsOf("ZrSynchGrab"));
  // Not live: the preview of the running recording.
  EXPECT_EQ(ZR_ERROR_NONE, mgr.ReadCameraLive(false, 10));
  EXPECT_EQ((std::vector<int>{0}), fake::CallsOf("ZrMemoryPreview"));
}

TEST_F(Pair, CompositeViewShowsBothCameras) {
  OpenPair();
  mgr.ConfigureCameras();
  fake::S().Cam(0).liveFill = 200;
  fake::S().Cam(1).liveFill = 100;
  mgr.SelectCamera(QKVNCameraMgr::kBoth);
  mgr.SetViewMode(QKVNCamera3DView::kSuperposed);
  ASSERT_EQ(ZR_ERROR_NONE, mgr.ReadCameraLive(true, 10));
  mgr.RefreshCameraQImageBuffer();
  int w = 0, h = 0;
  mgr.GetImageSize(&w, &h);
  EXPECT_EQ(4, w);
  EXPECT_EQ(2, h);
  const uint8_t* px = mgr.GetImagePointer();
  ASSERT_EQ(mgr.view().DisplayBuffer(), px);
  EXPECT_EQ(125, px[0]);  // 200 / 2 + 100 / 4
  EXPECT_EQ(255, px[3]);

  // Side by side at real size doubles the width.
  mgr.SetViewMode(QKVNCamera3DView::kSideBySide);
  mgr.RefreshCameraQImageBuffer();
  mgr.GetImageSize(&w, &h);
  EXPECT_EQ(8, w);
  EXPECT_EQ(200, px[0]);
  EXPECT_EQ(100, px[4 * 4]);

  // The resolution panel shows camera A alone and gives the pair back.
  mgr.DisableMultiCameraView();
  EXPECT_FALSE(mgr.IsMultiCameraView());
  EXPECT_EQ(mgr.camera(0)->DisplayBuffer(), mgr.GetImagePointer());
  mgr.RestoreMultiCameraView();
  EXPECT_TRUE(mgr.IsMultiCameraView());

  // Fan-outs reach both cameras; from the selection only the selected one.
  mgr.SetCameraParameter(ZR_PARAM_GAIN, 3);
  EXPECT_EQ(3u, Param(0, ZR_PARAM_GAIN));
  EXPECT_EQ(3u, Param(1, ZR_PARAM_GAIN));
  mgr.SelectCamera(QKVNCameraMgr::kCameraB);
  mgr.SetCameraParameterFromSelection(ZR_PARAM_GAIN, 5);
  EXPECT_EQ(3u, Param(0, ZR_PARAM_GAIN));
  EXPECT_EQ(5u, Param(1, ZR_PARAM_GAIN));
  mgr.SetCameraOptimalZoom(1, 2, 1);
  EXPECT_EQ(50u, Param(0, ZR_PARAM_RESIZE_PCT));
  EXPECT_EQ(50u, Param(1, ZR_PARAM_RESIZE_PCT));

  // The trace goes to each camera, or to the driver alone with none open.
  char path[] = "/tmp/trace.txt";
  mgr.SetCameraDiagnosticTrace(path, 2);
  EXPECT_EQ((std::vector<int>{0, 1}), fake::S().traceCameras);
  mgr.CloseCameras();
  fake::S().traceCameras.clear();
  mgr.SetCameraDiagnosticTrace(path, 2);
  EXPECT_EQ((std::vector<int>{-1}), fake::S().traceCameras);
  EXPECT_EQ(nullptr, mgr.GetImagePointer());
}

TEST_F(Pair, ClosingSavesUserCurvesAndEndsLowLight) {
  OpenPair();
  QKVNCameraM* a = mgr.camera(0);
  a->SetParameter(ZR_PARAM_EXPOSURE, 1000);
  a->SetParameter(ZR_PARAM_PERIOD, 2000);
  a->SetLowLight(1);
  _LUT_TABLE user = {{0, 10, 30, 60, 80, 100}, {0, 20, 40, 60, 80, 100}};
  mgr.lut(1)->SetUserLUT(&user);
  fake::ClearCalls();
  mgr.RestoreCameraConfiguration();
  EXPECT_EQ(0, a->GetLowLight());
  EXPECT_EQ(2000u, Param(0, ZR_PARAM_PERIOD));
  EXPECT_EQ((std::vector<int>{0}), fake::CallsOf("ZrRefreshCameraSettings"));
  // The next session finds B's curve under its serial number.
  QKVNLut other;
  ASSERT_TRUE(other.LoadFromFile(1002));
  EXPECT_EQ(10, other.GetLut(1)->x[1]);
  QKVNLut first;
  ASSERT_TRUE(first.LoadFromFile(1001));
  EXPECT_EQ(20, first.GetLut(1)->x[1]);
}

// ---- Two-camera composition ----

// Tiny 4 x 2 images of one byte per pixel: A holds 1-8, B 11-18.
struct View : ::testing::Test {
  QKVNCamera3DView v;
  std::vector<uint8_t> a{1, 2, 3, 4, 5, 6, 7, 8}, b{11, 12, 13, 14, 15, 16, 17, 18};
  std::vector<uint8_t> Compose(int mode, bool real) {
    v.Set3DMode(mode);
    v.SetRealSizeFlag(real);
    v.ComposeImages(a.data(), b.data());
    int w = 0, h = 0;
    v.GetImageInfo(&w, &h);
    return std::vector<uint8_t>(v.RawBuffer(), v.RawBuffer() + w * h);
  }
};

TEST_F(View, ModeTableOnEightBitImages) {
  v.SetImageInfo(4, 2, 8);
  const struct {
    int mode;
    bool real;
    std::vector<uint8_t> out;
  } cases[] = {
      {0, true, {1, 2, 3, 4, 15, 16, 17, 18}},
      {1, true, {11, 12, 13, 14, 5, 6, 7, 8}},  // B's row 0 first
      {6, true, {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18}},
      {7, true, {11, 12, 13, 14, 15, 16, 17, 18, 1, 2, 3, 4, 5, 6, 7, 8}},
      {6, false, {1, 2, 3, 4, 11, 12, 13, 14}},
      {7, false, {11, 12, 13, 14, 1, 2, 3, 4}},
      {8, true, {1, 2, 3, 4, 11, 12, 13, 14, 5, 6, 7, 8, 15, 16, 17, 18}},
      {9, true, {11, 12, 13, 14, 1, 2, 3, 4, 15, 16, 17, 18, 5, 6, 7, 8}},
      {8, false, {1, 3, 11, 13, 5, 7, 15, 17}},
      {9, false, {11, 13, 1, 3, 15, 17, 5, 7}},
      // Mono anaglyph and superposition blend first / 2 + second / 4.
      {2, true, {2, 4, 4, 5, 5, 7, 7, 8}},
      {3, true, {5, 6, 6, 8, 8, 9, 9, 11}},
      {4, true, {2, 4, 4, 5, 5, 7, 7, 8}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, Compose(c.mode, c.real)) << "mode " << c.mode << " real " << c.real;

  // 200 and 200 give 150; 255 and 255 give 190.
  a.assign(8, 200);
  b.assign(8, 200);
  EXPECT_EQ(150, Compose(4, true)[0]);
  a.assign(8, 255);
  b.assign(8, 255);
  EXPECT_EQ(190, Compose(5, true)[7]);

  // An unknown mode composes nothing.
  std::memset(v.RawBuffer(), 7, 8);
  Compose(10, true);
  EXPECT_EQ(7, v.RawBuffer()[0]);
}

TEST_F(View, SizesAndBuffers) {
  v.SetImageInfo(640, 480, 8);
  const struct {
    int mode;
    bool real;
    int w, h;
  } cases[] = {{8, true, 1280, 480}, {9, true, 1280, 480}, {8, false, 640, 480}, {6, true, 640, 960},
               {7, false, 640, 480}, {0, true, 640, 480},  {4, true, 640, 480}};
  for (const auto& c : cases) {
    v.Set3DMode(c.mode);
    v.SetRealSizeFlag(c.real);
    int w = 0, h = 0;
    v.GetImageInfo(&w, &h);
    EXPECT_EQ(c.w, w) << c.mode;
    EXPECT_EQ(c.h, h) << c.mode;
  }
  // The same pixel count keeps the buffers; another one gives new zeroed buffers.
  uint8_t* raw = v.RawBuffer();
  uint8_t* display = v.DisplayBuffer();
  raw[0] = 9;
  v.SetImageInfo(480, 640, 8);
  EXPECT_EQ(raw, v.RawBuffer());
  EXPECT_EQ(display, v.DisplayBuffer());
  v.SetImageInfo(3, 1, 8);
  EXPECT_EQ(0, v.RawBuffer()[0]);
  // Three pixels side by side at the kept width: one of each, the last column black.
  a = {1, 2, 3};
  b = {11, 12, 13};
  v.RawBuffer()[2] = 5;
  EXPECT_EQ((std::vector<uint8_t>{1, 11, 0}), Compose(8, false));
}

TEST_F(View, ColourAnaglyphTakesRedFromTheFirstImage) {
  v.SetImageInfo(1, 1, 24);
  a = {10, 20, 30};  // blue, green, red
  b = {40, 50, 60};
  v.Set3DMode(2);
  v.ComposeImages(a.data(), b.data());
  EXPECT_EQ((std::vector<uint8_t>{40, 50, 30}), std::vector<uint8_t>(v.RawBuffer(), v.RawBuffer() + 3));
  v.Set3DMode(3);
  v.ComposeImages(a.data(), b.data());
  EXPECT_EQ((std::vector<uint8_t>{10, 20, 60}), std::vector<uint8_t>(v.RawBuffer(), v.RawBuffer() + 3));
  v.RefreshQImageBuffer();
  EXPECT_EQ((std::vector<uint8_t>{10, 20, 60, 255}), std::vector<uint8_t>(v.DisplayBuffer(), v.DisplayBuffer() + 4));

  // 30-bit colour: 16-bit samples, the same channels.
  v.SetImageInfo(1, 1, 30);
  const uint16_t ca[3] = {100, 200, 1000}, cb[3] = {400, 500, 600};
  v.Set3DMode(2);
  v.ComposeImages(reinterpret_cast<const uint8_t*>(ca), reinterpret_cast<const uint8_t*>(cb));
  uint16_t out[3];
  std::memcpy(out, v.RawBuffer(), sizeof out);
  EXPECT_EQ(400, out[0]);
  EXPECT_EQ(500, out[1]);
  EXPECT_EQ(1000, out[2]);
  v.RefreshQImageBuffer();
  EXPECT_EQ(250, v.DisplayBuffer()[2]);  // 1000 >> 2
}

TEST_F(View, DeepBlendsKeepTheirDepthAndTheDisplayClamps) {
  // 12-bit mono: 4000 and 4000 give 3000 (not its low byte), shown as 3000 >> 4.
  v.SetImageInfo(2, 1, 12);
  uint16_t wa[2] = {4000, 0xFFFF}, wb[2] = {4000, 0xFFFF};
  for (int mode : {2, 4}) {
    v.Set3DMode(mode);
    v.ComposeImages(reinterpret_cast<const uint8_t*>(wa), reinterpret_cast<const uint8_t*>(wb));
    uint16_t out[2];
    std::memcpy(out, v.RawBuffer(), sizeof out);
    EXPECT_EQ(3000, out[0]) << mode;
    EXPECT_EQ(4095, out[1]) << mode;  // clamped to the depth's largest value
    v.RefreshQImageBuffer();
    EXPECT_EQ(187, v.DisplayBuffer()[0]) << mode;
    EXPECT_EQ(255, v.DisplayBuffer()[4]) << mode;
  }
  // 30-bit superposition clamps at 1023 per channel.
  v.SetImageInfo(1, 1, 30);
  uint16_t ca[3] = {1000, 0xFFFF, 0}, cb[3] = {1000, 0xFFFF, 8};
  v.Set3DMode(4);
  v.ComposeImages(reinterpret_cast<const uint8_t*>(ca), reinterpret_cast<const uint8_t*>(cb));
  uint16_t out[3];
  std::memcpy(out, v.RawBuffer(), sizeof out);
  EXPECT_EQ(750, out[0]);
  EXPECT_EQ(1023, out[1]);
  EXPECT_EQ(2, out[2]);

  // Out-of-range samples are clamped by the display conversion, never wrapped.
  const uint16_t tenBit[2] = {1500, 512};
  uint8_t argb[8];
  v.ConvertToARGB(argb, tenBit, 2, 1, 10);
  EXPECT_EQ(255, argb[0]);
  EXPECT_EQ(128, argb[4]);
  const uint16_t thirtyBit[3] = {4095, 100, 1023};
  v.ConvertToARGB(argb, thirtyBit, 1, 1, 30);
  EXPECT_EQ(255, argb[0]);
  EXPECT_EQ(25, argb[1]);
  EXPECT_EQ(255, argb[2]);
}

}  // namespace
