// The P family port's command channel under datagram loss made by the kernel (nftables in the
// test namespaces, tests/netns/netfault.sh), not by the simulator: a read whose command or
// answer is lost is asked again and gives the camera's value; a command that may have taken
// effect goes out once and tells a lost answer (error number 3) from a refusal; one lost status
// answer of the link watch does not disconnect a camera that answers again; at 1 % random loss
// both ways a series of parameter writes and reads all succeed with the camera's values.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GbitProto.h"
#include "NetFault.h"
#include "PGBitPort.h"
#include "psim/PsimProcess.h"

namespace {

using netfault::Chan;
using netfault::Dir;

constexpr uint32_t kFrame = 300000;  // 235 blocks of 1280 bytes in the camera's memory

struct Events {
  std::mutex m;
  std::vector<std::string> texts;
  static void Callback(void* ctx, char* text) {
    auto* e = static_cast<Events*>(ctx);
    std::lock_guard<std::mutex> lk(e->m);
    e->texts.push_back(text);
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lk(m);
    return texts;
  }
};

// Waits until cond holds, checking every 20 ms, at most ms milliseconds.
bool WaitUntil(const std::function<bool()>& cond, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct LossSim : ::testing::Test {
  psim::CSimProcess sim;
  std::vector<_ZR_ENUMITEMEX> items = std::vector<_ZR_ENUMITEMEX>(8);
  CPGBitPort port;
  Events ev;

  // keepAliveMs: the link watch's period; long enough by default that its status commands
  // stay out of the way of the faults a test sets.
  void OpenPort(uint32_t keepAliveMs = 3600000) {
    if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
    ASSERT_TRUE(sim.Start({"--bind", std::getenv("ZR_CAM_IP"), "--frame-bytes", std::to_string(kFrame)}));
    CPGBitPort finder;
    uint32_t count = uint32_t(items.size());
    finder.Enumerate(items.data(), &count, 0);
    ASSERT_EQ(1u, count);
    CPGBitPort::SetKeepAliveIntervalForTest(keepAliveMs);
    ASSERT_EQ(1, port.Open(&items[0]));
    port.SetAnnouncementCallback(&Events::Callback, &ev);
  }
  void TearDown() override {
    port.Close();
    CPGBitPort::SetKeepAliveIntervalForTest(0);
  }
};

struct ReadCase {
  const char* name;
  Dir dir;
  uint8_t code;
  int64_t word;  // first payload word the fault matches (-1: any)
  // Runs the read; returns its result and puts what it read into *got.
  std::function<int(CPGBitPort&, std::vector<uint32_t>* got)> read;
  std::vector<uint32_t> want;
};

TEST_F(LossSim, LostReadIsAskedAgainAndGivesTheCameraValue) {
  ASSERT_NO_FATAL_FAILURE(OpenPort());
  // What the camera holds: recording mode 2 (camera parameter 5), register 300.
  ASSERT_EQ(1, port.SendParameterEx(5, 2));
  ASSERT_EQ(1, port.WriteLongRegister(300, 0xABCD));
  auto param = [](ZR_PARAM_ID id) {
    return [id](CPGBitPort& p, std::vector<uint32_t>* got) {
      uint32_t v = 77;
      const int r = p.GetPortParameter(id, &v);
      *got = {v};
      return r;
    };
  };
  const ReadCase cases[] = {
      // The recording mode the address list depends on: its command, then its answer lost.
      {"recording mode, command lost", Dir::ToCamera, gbit::kCmdGetParameter, 5, param(6), {2}},
      {"recording mode, answer lost", Dir::ToHost, gbit::kCmdGetParameter, -1, param(6), {2}},
      {"camera information", Dir::ToHost, gbit::kCmdGetInfo, -1,
       [](CPGBitPort& p, std::vector<uint32_t>* got) {
         uint32_t a = 77, b = 77;
         const int r = p.ReadCameraInfo(5, &a, &b);
         *got = {a};
         return r;
       },
       {120}},
      {"register", Dir::ToCamera, gbit::kCmdGetRegister, 300,
       [](CPGBitPort& p, std::vector<uint32_t>* got) {
         uint32_t v = 77;
         const int r = p.ReadLongRegister(300, &v);
         *got = {v};
         return r;
       },
       {0xABCD}},
      {"status", Dir::ToHost, gbit::kCmdGetStatus, -1,
       [](CPGBitPort& p, std::vector<uint32_t>* got) {
         uint32_t v = 77;
         const int r = p.GetStatus2(&v);
         *got = {v};
         return r;
       },
       {1u << 16}},  // idle
      {"latest frame index", Dir::ToHost, gbit::kCmdTriggerPos, -1,
       [](CPGBitPort& p, std::vector<uint32_t>* got) {
         uint32_t v = 77;
         const int r = p.GetLatestFrameIndex(&v);
         *got = {v};
         return r;
       },
       {0}},
      {"address list", Dir::ToHost, gbit::kCmdAddressList, -1,
       [](CPGBitPort& p, std::vector<uint32_t>* got) {
         got->assign(3, 77);
         return p.GetAddressList(0, 3, got->data());
       },
       {0, 235, 470}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    netfault::CNetFault net;
    ASSERT_TRUE(net.DropCommand(c.dir, c.code, 1, c.word));
    std::vector<uint32_t> got;
    EXPECT_EQ(1, c.read(port, &got));
    EXPECT_EQ(c.want, got);
    EXPECT_EQ(1u, net.Dropped());
  }
}

TEST_F(LossSim, CommandThatMayHaveTakenEffectIsSentOnceAndTellsLostFromRefused) {
  ASSERT_NO_FATAL_FAILURE(OpenPort());
  struct Case {
    const char* name;
    bool lost;  // else refused
    uint32_t errorNumber;
  } cases[] = {{"answer lost", true, CCamPort::kErrorAnswerLost}, {"refused", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    netfault::CNetFault net;
    if (c.lost) ASSERT_TRUE(net.DropCommand(Dir::ToHost, gbit::kCmdTrigger, 1));
    else ASSERT_TRUE(sim.Send("status 15 2"));
    port.ResetErrorCode();
    const unsigned long before = sim.Stat("cmds");
    EXPECT_EQ(0, port.Trigger());
    EXPECT_EQ(before + 1, sim.Stat("cmds")) << "the trigger went out once";
    EXPECT_EQ(c.errorNumber, port.StoredErrorCode());
    EXPECT_EQ(c.errorNumber, port.GetErrorCode()) << "what the driver reads";
    ASSERT_TRUE(sim.Send("status 15 0"));
  }
}

TEST_F(LossSim, OneLostStatusAnswerOfTheLinkWatchDoesNotDisconnect) {
  ASSERT_NO_FATAL_FAILURE(OpenPort(200));
  netfault::CNetFault net;
  ASSERT_TRUE(net.DropCommand(Dir::ToHost, gbit::kCmdGetStatus, 1));
  ASSERT_TRUE(WaitUntil([&] { return net.Dropped() == 1; }, 30000));
  // The watch's next status command goes out only once the exchange of the lost answer has
  // ended, with its announcements.
  const unsigned long after = sim.Stat("cmds");
  ASSERT_TRUE(WaitUntil([&] { return sim.Stat("cmds") > after; }, 30000));
  EXPECT_FALSE(port.LinkLost());
  EXPECT_EQ(std::vector<std::string>{}, ev.Texts());
  uint32_t st = 0;
  port.ResetErrorCode();
  EXPECT_EQ(1, port.GetStatus2(&st));
  EXPECT_EQ(0u, port.StoredErrorCode());
}

TEST_F(LossSim, ParameterWritesAndReadsAtOnePercentLossBothWays) {
  ASSERT_NO_FATAL_FAILURE(OpenPort());
  netfault::CNetFault net;
  ASSERT_TRUE(net.Loss(Dir::Both, Chan::Cmd, 1));
  int failures = 0;
  for (int i = 0; i < 200; ++i) {
    const uint32_t p = 100 + uint32_t(i % 8), v = 1000 + uint32_t(i);
    if (port.SendParameterEx(p, v) != 1) ++failures;
    int got = -1;
    if (port.GetParameter(int(p), got) != 1 || got != int(v)) ++failures;
  }
  EXPECT_EQ(0, failures);
}

}  // namespace
