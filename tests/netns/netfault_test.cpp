// The kernel-made loss of tests/netns/netfault.sh against the simulated P camera: a chosen
// command (by code, by its nth datagram, by its first payload word) is lost in the direction
// asked and every other datagram passes; random loss drops what its counter says and nothing
// more; a burst on the stream drops exactly its packets and leaves the command channel alone;
// removing the faults restores the link. Commands here are bare datagrams, no port object,
// so that nothing asks again behind the test's back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "GbitProto.h"
#include "NetFault.h"
#include "psim/PsimProcess.h"

namespace {

using netfault::Chan;
using netfault::Dir;
using namespace gbit;

constexpr uint16_t kMarkerSeq = 0xFFFF;

struct NetFaultSim : ::testing::Test {
  psim::CSimProcess sim;
  int sock = -1;
  sockaddr_in cam{};

  void SetUp() override {
    if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
    ASSERT_TRUE(sim.Start({"--bind", std::getenv("ZR_CAM_IP"), "--frame-bytes", "144000"}));
    sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    int big = 4 << 20;
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    cam.sin_family = AF_INET;
    cam.sin_port = htons(1029);
    inet_pton(AF_INET, std::getenv("ZR_CAM_IP"), &cam.sin_addr);
  }
  void TearDown() override {
    if (sock >= 0) close(sock);
  }

  void Send(uint8_t code, uint16_t seq, uint32_t word) {
    uint8_t c[12] = {};
    InitCommand(c, code, sizeof c);
    StampCommand(c, seq);
    PutLE32(c, 8, word);
    ASSERT_EQ(ssize_t(sizeof c), ::sendto(sock, c, sizeof c, 0, reinterpret_cast<sockaddr*>(&cam), sizeof cam));
  }
  // Sends the marker ("Get Info", a code no fault here names) and gathers the sequence
  // numbers of the replies up to its own. The camera answers in order and both directions
  // share one link, so every reply that was not dropped has come in before the marker's.
  std::set<uint16_t> RepliesUpToMarker() {
    Send(kCmdGetInfo, kMarkerSeq, 5);
    std::set<uint16_t> seqs;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{sock, POLLIN, 0};
      if (::poll(&p, 1, 500) <= 0) continue;
      uint8_t r[2100];
      const ssize_t n = ::recv(sock, r, sizeof r, 0);
      if (n < 8) continue;
      const uint16_t seq = GetLE16(r, kOffSequence);
      if (seq == kMarkerSeq && r[kOffCode] == kCmdGetInfo) return seqs;
      seqs.insert(seq);
    }
    ADD_FAILURE() << "the marker was not answered";
    return seqs;
  }
};

struct DropCase {
  const char* name;
  Dir dir;
  uint8_t code;
  unsigned nth;
  int64_t word;
  std::set<uint16_t> answered;  // of the "Get Parameter" commands 1-4 (parameters 1-4)
  unsigned long cmdsAtCamera;   // marker included
  unsigned long dropped;
};

TEST_F(NetFaultSim, ChosenCommandIsLostAndTheOthersPass) {
  const DropCase cases[] = {
      {"second command", Dir::ToCamera, kCmdGetParameter, 2, -1, {1, 3, 4}, 4, 1},
      {"second reply", Dir::ToHost, kCmdGetParameter, 2, -1, {1, 3, 4}, 5, 1},
      {"parameter 3 only", Dir::ToCamera, kCmdGetParameter, 0, 3, {1, 2, 4}, 4, 1},
      {"every one", Dir::ToCamera, kCmdGetParameter, 0, -1, {}, 1, 4},
      // Each direction counts for itself: the first command, then the first reply seen
      // (that of the second command).
      {"first each way", Dir::Both, kCmdGetParameter, 1, -1, {3, 4}, 4, 2},
      {"other code", Dir::Both, kCmdGetStatus, 0, -1, {1, 2, 3, 4}, 5, 0},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned long before = sim.Stat("cmds");
    netfault::CNetFault net;
    ASSERT_TRUE(net.DropCommand(c.dir, c.code, c.nth, c.word));
    for (uint16_t s = 1; s <= 4; ++s) Send(kCmdGetParameter, s, s);
    EXPECT_EQ(c.answered, RepliesUpToMarker());
    EXPECT_EQ(c.dropped, net.Dropped());
    EXPECT_EQ(c.cmdsAtCamera, sim.Stat("cmds") - before);
  }
}

TEST_F(NetFaultSim, RandomLossDropsWhatItCounts) {
  for (Dir dir : {Dir::ToCamera, Dir::ToHost}) {
    SCOPED_TRACE(dir == Dir::ToCamera ? "to camera" : "to host");
    const unsigned long before = sim.Stat("cmds");
    netfault::CNetFault net;
    ASSERT_TRUE(net.Loss(dir, Chan::Cmd, 50, kCmdGetParameter));
    constexpr uint16_t kSent = 200;
    for (uint16_t s = 1; s <= kSent; ++s) Send(kCmdGetParameter, s, 7);
    const std::set<uint16_t> answered = RepliesUpToMarker();
    const unsigned long droppedBefore = net.Dropped();
    // Without the faults the link is whole again.
    ASSERT_TRUE(net.Off());
    EXPECT_EQ(0u, net.Dropped());
    Send(kCmdGetParameter, 1, 7);
    EXPECT_EQ(std::set<uint16_t>{1}, RepliesUpToMarker());
    // Half of 200 on average: none or all lost would take a chance of 2^-200.
    EXPECT_GT(droppedBefore, 0u);
    EXPECT_LT(droppedBefore, kSent);
    EXPECT_EQ(kSent - droppedBefore, answered.size());
    const unsigned long atCamera = sim.Stat("cmds") - before;
    EXPECT_EQ(dir == Dir::ToCamera ? kSent - droppedBefore + 3 : kSent + 3u, atCamera);
  }
}

TEST_F(NetFaultSim, StreamBurstDropsItsPacketsOnly) {
  const int data = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(data, 0);
  int big = 4 << 20;
  setsockopt(data, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kMemDataPortBase);
  inet_pton(AF_INET, std::getenv("ZR_HOST_IP"), &a.sin_addr);
  ASSERT_EQ(0, ::bind(data, reinterpret_cast<sockaddr*>(&a), sizeof a));

  netfault::CNetFault net;
  ASSERT_TRUE(net.Burst(Dir::ToHost, Chan::Stream, 3, 10));
  // 144000 bytes in datagrams of 1440: packets 0-99, of which 0-2, 10-12, ... are lost.
  ASSERT_TRUE(sim.Send(std::string("blast ") + std::getenv("ZR_HOST_IP") + " " + std::to_string(kMemDataPortBase) + " 1"));
  // The command channel is untouched, and its reply comes after every stream datagram.
  Send(kCmdGetParameter, 1, 1);
  EXPECT_EQ(std::set<uint16_t>{1}, RepliesUpToMarker());
  std::set<uint32_t> got;
  uint8_t d[kMaxDatagram];
  for (ssize_t n; (n = ::recv(data, d, sizeof d, MSG_DONTWAIT)) > 0;) got.insert(TrailerPacket(TrailerWord(d, size_t(n))));
  close(data);
  std::set<uint32_t> want;
  for (uint32_t p = 0; p < 100; ++p)
    if (p % 10 >= 3) want.insert(p);
  EXPECT_EQ(want, got);
  EXPECT_EQ(30u, net.Dropped());
}

}  // namespace
