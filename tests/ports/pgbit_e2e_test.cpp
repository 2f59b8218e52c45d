// The P family gigabit camera end to end through the driver's Zr* interface: the driver copy
// beside this program finds libZrPortPGE in its Resources folder, discovers the simulated
// camera in the camera namespace, opens it, answers its information and status, and records
// with pre-trigger frames up to the completion callback and the trigger position.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZirraDrv.h"
#include "psim/PsimProcess.h"

namespace {

constexpr uint32_t kSerial = 1234567;
constexpr uint32_t kType = 18;

uint32_t Dotted(const char* t) {
  uint32_t a = 0;
  for (int i = 0; i < 4; ++i) {
    a = (a << 8) | uint32_t(std::strtoul(t, const_cast<char**>(&t), 10));
    if (*t == '.') ++t;
  }
  return a;
}

struct Completion {
  std::atomic<int> calls{0};
  std::atomic<int> result{-1};
  static void Done(void* user, ZR_ERROR r, unsigned int) {
    auto* c = static_cast<Completion*>(user);
    c->result = int(r);
    ++c->calls;
  }
};

TEST(PgbitEndToEnd, DiscoverOpenInformationAndRecording) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  psim::CSimProcess sim;
  ASSERT_TRUE(sim.Start({"--bind", std::getenv("ZR_CAM_IP"), "--serial", std::to_string(kSerial), "--type",
                         std::to_string(kType), "--frame-bytes", "1000000", "--frames", "16", "--post", "6",
                         "--fps", "400", "--name", "E2ECam"}));

  ASSERT_EQ(ZR_ERROR_NONE, ZrLoadDriver(0));
  // Unloading closes a camera left open by a failed step.
  struct Unload {
    ~Unload() { ZrUnloadDriver(); }
  } unload;
  const uint32_t hostIp = Dotted(std::getenv("ZR_HOST_IP"));
  ASSERT_EQ(ZR_ERROR_NONE,
            ZrPreConfigCamera(nullptr, ZR_PRE_ADAPTER_IPADDRESS, reinterpret_cast<void*>(uintptr_t(hostIp)), nullptr));

  std::vector<_ZR_ENUMITEM> items(16);
  uint32_t count = uint32_t(items.size());
  ASSERT_EQ(ZR_ERROR_NONE, ZrEnumCameras(items.data(), &count, 0x80));
  ASSERT_EQ(1u, count);
  const _ZR_ENUMITEM& it = items[0];
  EXPECT_EQ(kType, it.CameraType);
  EXPECT_EQ(kSerial, it.SerialNumber);
  EXPECT_EQ(uint32_t(ZR_LINK_ETHERNET), it.LinkType);
  EXPECT_EQ(Dotted(std::getenv("ZR_CAM_IP")), it.CamIpAddress);
  EXPECT_GE(it.CameraID, 0xA000u);
  EXPECT_LE(it.CameraID, 0xAFFFu);

  ZR_HANDLE cam = nullptr;
  ASSERT_EQ(ZR_ERROR_NONE, ZrOpenCamera(it.CameraID, &cam));
  ASSERT_NE(nullptr, cam);

  uint32_t v1 = 0, v2 = 0;
  ASSERT_EQ(ZR_ERROR_NONE, ZrGetCameraInfo(cam, ZR_INFO_SERIAL, &v1, &v2));
  EXPECT_EQ(kSerial, v1);
  ASSERT_EQ(ZR_ERROR_NONE, ZrGetCameraInfo(cam, ZR_INFO_CAMERA_ID, &v1, &v2));
  EXPECT_EQ(it.CameraID, v1);
  ASSERT_EQ(ZR_ERROR_NONE, ZrGetCameraInfo(cam, ZR_INFO_GE_CAM_IPADD, &v1, &v2));
  EXPECT_EQ(Dotted(std::getenv("ZR_CAM_IP")), v1);
  char name[ZR_INFO_NAME_BYTES] = {};
  ASSERT_EQ(ZR_ERROR_NONE, ZrGetCameraInfo(cam, ZR_INFO_CAMERA_NAME, reinterpret_cast<uint32_t*>(name), &v2));
  EXPECT_STREQ("E2ECam", name);

  uint32_t busy = 0, state = 0;
  ASSERT_EQ(ZR_ERROR_NONE, ZrGetCameraStatus(cam, &busy, &state, nullptr, nullptr, nullptr));
  EXPECT_EQ(uint32_t(ZR_STATE_IDLE), state);

  // The recording: pre-trigger frames, the trigger, the end of the recording.
  Completion done;
  ASSERT_EQ(ZR_ERROR_NONE, ZrMemoryStartGrab(cam, 0, 0, 16, 10, &Completion::Done,
                                             ZR_QUEUE_CALLBACK_ON_SUCCESS | ZR_QUEUE_CALLBACK_ON_FAILURE, &done));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  ASSERT_EQ(ZR_ERROR_NONE, ZrTrigger(cam));
  for (int i = 0; i < 200 && done.calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(1, done.calls.load());
  EXPECT_EQ(int(ZR_ERROR_NONE), done.result.load());
  ASSERT_EQ(ZR_ERROR_NONE, ZrGetCameraStatus(cam, &busy, &state, nullptr, nullptr, nullptr));
  EXPECT_EQ(uint32_t(ZR_STATE_FINISHED), state);

  // The simulator recorded at least a full memory; the trigger position lies in it.
  const std::string rec = sim.WaitLine("RECORDED", 2000);
  ASSERT_FALSE(rec.empty());
  const unsigned long total = std::strtoul(rec.c_str() + rec.find("total=") + 6, nullptr, 10);
  EXPECT_GE(total, 16u);
  uint32_t pos = 0xFFFFFFFFu, ns = 0;
  ASSERT_EQ(ZR_ERROR_NONE, ZrMemoryReadTriggerPosition(cam, nullptr, nullptr, &pos, &ns));
  EXPECT_LT(pos, 16u);

  // Reading a recorded frame back (ZrMemoryReadFrame) needs the P family read-out in the
  // driver, which is not built yet; the test ends here.

  EXPECT_EQ(ZR_ERROR_NONE, ZrCloseCamera(cam));
}

}  // namespace
