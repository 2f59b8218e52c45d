// The camera manager over the real driver and the P family plug-in, against the simulated
// camera in the camera side of a private network namespace pair: the console's cycle of
// enumeration, opening, preparation, a live image, arming, trigger, recording end, stop and
// recorded frames read back through the segment's frame mapping and shown.
//
// The simulated camera reports the pipeline flag (a camera of the new design) and firmware
// that the type rule accepts as well; it sits in the host adapter's subnet.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KVNCameraMgr.h"
#include "psim/PsimProcess.h"

namespace {

constexpr uint32_t kSerial = 7654321;

struct Ended {
  std::atomic<int> calls{0};
  std::atomic<int> result{-1};
  std::atomic<QKVNCamera*> camera{nullptr};
  static void Done(void* ctx, ZR_ERROR r, unsigned int) {
    auto* c = static_cast<ZR_CALLBACK_CONTEXT*>(ctx);
    auto* self = static_cast<Ended*>(c->user);
    self->camera = c->camera;
    self->result = int(r);
    ++self->calls;
  }
  bool Wait() {
    for (int i = 0; i < 250 && calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return calls != 0;
  }
};

TEST(SessionManagerEndToEnd, EnumerateOpenInitArmTriggerStopAndReadBack) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("HOME");
  qputenv("HOME", home.path().toLocal8Bit());
  constexpr uint32_t kW = 320, kH = 240;
  constexpr int kFrames = 30, kPre = 10;

  psim::CSimProcess sim;
  ASSERT_TRUE(sim.Start({"--bind", std::getenv("ZR_CAM_IP"), "--serial", std::to_string(kSerial), "--type", "18",
                         "--ctrlfw", "130", "--linkfw", "150", "--fps", "400", "--name", "MgrCam", "--roi",
                         std::to_string(kW) + "x" + std::to_string(kH), "--frames", "64", "--large", "1"}));
  ASSERT_EQ(ZR_ERROR_NONE, CZrCamera::LoadDriver(1));
  ASSERT_EQ(ZR_ERROR_NONE, QKVNCamera::SetNetworkAdapterIPAddress(int(ntohl(inet_addr(std::getenv("ZR_HOST_IP"))))));
  {
    QKVNCameraMgr mgr;
    // The console's filter: K over USB and Gigabit Ethernet, P over Gigabit Ethernet.
    ASSERT_EQ(1, mgr.Enumerate(0xB0));
    const _ZR_ENUMITEM* item = mgr.enumItem(0);
    EXPECT_EQ(18u, item->CameraType);
    EXPECT_EQ(kSerial, item->SerialNumber);
    EXPECT_STREQ("MgrCam", item->Name);

    ASSERT_EQ(ZR_ERROR_NONE, mgr.OpenCamera(0));
    ASSERT_EQ(1, mgr.openCamerasCount());
    QKVNCameraM* cam = mgr.camera(-1);
    ASSERT_NE(nullptr, cam);
    EXPECT_EQ(int(ZR_STATE_IDLE), mgr.InitCameras(false, -1, 0, 0, 640, 480));
    EXPECT_EQ(8u, cam->GetParam(ZR_PARAM_PIX_DEPTH));

    // The recording: 30 frames, 10 before the trigger, uncorrected (the simulated camera has
    // no calibration data).
    mgr.SetCameraParameter(ZR_PARAM_FRAMES, kFrames);
    mgr.SetCameraParameter(ZR_PARAM_PRE_TRIG, kPre);
    mgr.SetCameraParameter(ZR_PARAM_NOISE_RED, 0);
    mgr.ConfigureCameras();
    int w = 0, h = 0;
    mgr.GetImageSize(&w, &h);
    EXPECT_EQ(int(kW), w);
    EXPECT_EQ(int(kH), h);

    // A live image reaches the display buffer.
    ASSERT_EQ(ZR_ERROR_NONE, mgr.ReadCameraLive(true, 2000));
    mgr.RefreshCameraQImageBuffer();
    ASSERT_EQ(cam->DisplayBuffer(), mgr.GetImagePointer());

    Ended ended;
    mgr.AddCameraSegment();
    ASSERT_EQ(ZR_ERROR_NONE, mgr.ArmCameras(&Ended::Done, 1, &ended));
    int busy = 0, state = 0;
    cam->GetStatus(&busy, &state, nullptr);
    EXPECT_EQ(int(ZR_STATE_RECORDING), state);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the pre-trigger frames
    mgr.TriggerCameras();
    ASSERT_TRUE(ended.Wait());
    EXPECT_EQ(int(ZR_ERROR_NONE), ended.result.load());
    EXPECT_EQ(cam, ended.camera.load());
    const std::string rec = sim.WaitLine("RECORDED", 2000);
    ASSERT_FALSE(rec.empty());
    EXPECT_NE(std::string::npos, rec.find(" kept=" + std::to_string(kFrames))) << rec;
    mgr.StopCameras();
    cam->GetStatus(&busy, &state, nullptr);
    EXPECT_EQ(0, busy);

    // Recorded frames, oldest first, are the ones the camera lists at those places, and the
    // display shows their grey values. (The simulator serves one image per 5 MiB of its
    // memory, so only frames that lie that far apart differ; at least two of these do.)
    ASSERT_EQ(ZR_ERROR_NONE, cam->InitAcquisitionVars(true));
    std::vector<uint64_t> addr(kFrames + 1);
    ASSERT_EQ(ZR_ERROR_NONE, cam->GetAddressList(0, kFrames, addr.data()));
    std::vector<uint8_t> direct(cam->RawBufferBytes());
    std::vector<std::vector<uint8_t>> seen;
    for (int k = 0; k < kFrames; k += 7) {
      ASSERT_EQ(ZR_ERROR_NONE, mgr.ReadCameraImage(k)) << "frame " << k;
      mgr.RefreshCameraQImageBuffer();
      const uint8_t* raw = cam->RawBuffer();
      std::vector<uint8_t> got(raw, raw + kW * kH);
      ASSERT_EQ(ZR_ERROR_NONE,
                cam->MemoryReadFrame(uint32_t(addr[size_t(k)]), uint32_t(addr[size_t(k)] >> 32), 0, direct.data()));
      EXPECT_TRUE(std::equal(got.begin(), got.end(), direct.begin())) << "frame " << k;
      if (std::find(seen.begin(), seen.end(), got) == seen.end()) seen.push_back(got);
      const uint8_t* argb = mgr.GetImagePointer();
      size_t wrong = 0;
      for (uint32_t i = 0; i < kW * kH; ++i) wrong += argb[4 * i] != raw[i] || argb[4 * i + 3] != 255;
      EXPECT_EQ(0u, wrong) << "frame " << k;
    }
    EXPECT_GE(seen.size(), 2u);

    mgr.RestoreCameraConfiguration();
    mgr.CloseCameras();
    EXPECT_EQ(0, mgr.openCamerasCount());
  }
  CZrCamera::UnloadDriver();
  qputenv("HOME", oldHome);
}

// A synchronised pair: two simulated cameras on two addresses of the camera side, opened as
// camera A and camera B, armed and triggered together (B first with A as master), both
// recordings ended through their own contexts, read back together and composed side by side;
// and one synchronised live shot over both.
TEST(SessionManagerEndToEnd, SynchronisedPairRecordsReadsAndComposes) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("HOME");
  qputenv("HOME", home.path().toLocal8Bit());
  const std::string second = "10.77.0.3";
  const std::string add = std::string("ip -n ") + psim::CamNamespace() + " addr add " + second + "/24 dev " +
                          std::getenv("ZR_CAM_IF");
  ASSERT_EQ(0, std::system(add.c_str()));
  constexpr int kW = 256, kH = 64, kFrames = 24, kPre = 4;
  const std::vector<std::string> common = {"--type", "18", "--ctrlfw", "130", "--linkfw", "150", "--fps", "400",
                                           "--roi", std::to_string(kW) + "x" + std::to_string(kH), "--frames", "64",
                                           "--large", "1"};
  psim::CSimProcess simA, simB;
  std::vector<std::string> argsA = {"--bind", std::getenv("ZR_CAM_IP"), "--serial", "111", "--name", "Left"};
  std::vector<std::string> argsB = {"--bind", second, "--serial", "222", "--name", "Right", "--mac-low", "0xC2AB9999"};
  argsA.insert(argsA.end(), common.begin(), common.end());
  argsB.insert(argsB.end(), common.begin(), common.end());
  ASSERT_TRUE(simA.Start(argsA));
  ASSERT_TRUE(simB.Start(argsB));
  ASSERT_EQ(ZR_ERROR_NONE, CZrCamera::LoadDriver(1));
  ASSERT_EQ(ZR_ERROR_NONE, QKVNCamera::SetNetworkAdapterIPAddress(int(ntohl(inet_addr(std::getenv("ZR_HOST_IP"))))));
  {
    QKVNCameraMgr mgr;
    ASSERT_EQ(2, mgr.Enumerate(0xB0));
    const int left = mgr.enumItem(0)->SerialNumber == 111 ? 0 : 1;
    ASSERT_EQ(ZR_ERROR_NONE, mgr.OpenCameras(left, 1 - left));
    QKVNCameraM* a = mgr.camera(0);
    QKVNCameraM* b = mgr.camera(1);
    ASSERT_EQ(111u, a->GetSerialNumber());
    ASSERT_EQ(222u, b->GetSerialNumber());
    EXPECT_EQ(int(ZR_STATE_IDLE), mgr.InitCameras(false, -1, 0, 0, 640, 480));
    mgr.SetCameraParameter(ZR_PARAM_FRAMES, kFrames);
    mgr.SetCameraParameter(ZR_PARAM_PRE_TRIG, kPre);
    mgr.SetCameraParameter(ZR_PARAM_NOISE_RED, 0);
    mgr.SetMultiCameraSyncIn(QKVNCameraMgr::kSyncAMaster);
    mgr.ConfigureCameras();
    EXPECT_EQ(0u, a->GetParam(ZR_PARAM_SYNCIN_CFG));
    EXPECT_EQ(1u, b->GetParam(ZR_PARAM_SYNCIN_CFG));

    // The composite view, side by side at real size.
    mgr.SelectCamera(QKVNCameraMgr::kBoth);
    mgr.SetViewMode(QKVNCamera3DView::kSideBySide);
    int w = 0, h = 0;
    mgr.GetImageSize(&w, &h);
    EXPECT_EQ(2 * kW, w);
    EXPECT_EQ(kH, h);

    Ended endA, endB;
    struct Both {
      Ended* a;
      Ended* b;
      QKVNCamera* camA;
      static void Done(void* ctx, ZR_ERROR r, unsigned int f) {
        auto* c = static_cast<ZR_CALLBACK_CONTEXT*>(ctx);
        auto* self = static_cast<Both*>(c->user);
        ZR_CALLBACK_CONTEXT own{c->camera == self->camA ? static_cast<void*>(self->a) : self->b, c->camera};
        Ended::Done(&own, r, f);
      }
    } both{&endA, &endB, a};
    mgr.AddCameraSegment();
    ASSERT_EQ(ZR_ERROR_NONE, mgr.ArmCameras(&Both::Done, 1, &both));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    mgr.TriggerCameras();
    ASSERT_TRUE(endA.Wait());
    ASSERT_TRUE(endB.Wait());
    EXPECT_EQ(a, endA.camera.load());
    EXPECT_EQ(b, endB.camera.load());
    EXPECT_EQ(int(ZR_ERROR_NONE), endA.result.load());
    EXPECT_EQ(int(ZR_ERROR_NONE), endB.result.load());
    mgr.StopCameras();

    // Both recordings read back together and composed: A's image on the left, B's on the
    // right of every row.
    mgr.InitCameraAcquisitionVars(true);
    for (int k : {0, kFrames - 1}) {
      ASSERT_EQ(ZR_ERROR_NONE, mgr.ReadCameraImage(k)) << "frame " << k;
      mgr.RefreshCameraQImageBuffer();
      const uint8_t* argb = mgr.GetImagePointer();
      size_t wrong = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          wrong += argb[4 * (y * 2 * kW + x)] != a->RawBuffer()[y * kW + x];
          wrong += argb[4 * (y * 2 * kW + kW + x)] != b->RawBuffer()[y * kW + x];
        }
      EXPECT_EQ(0u, wrong) << "frame " << k;
    }

    // One synchronised live shot: the slave B is armed and triggered first, then the master.
    EXPECT_EQ(ZR_ERROR_NONE, mgr.ReadCameraLive(true, 2000));

    mgr.RestoreCameraConfiguration();
    mgr.CloseCameras();
  }
  CZrCamera::UnloadDriver();
  qputenv("HOME", oldHome);
}

}  // namespace
