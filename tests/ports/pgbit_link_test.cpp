// The P family port object against the simulated camera: keep-alive loss and restore with a
// shortened interval, announcements, close with its threads, the enumeration's capacity,
// and datagrams from other senders on the command and image channels.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "GbitProto.h"
#include "PGBitPort.h"
#include "psim/PsimFrame.h"
#include "psim/PsimProcess.h"

namespace {

constexpr uint32_t kFrame = 300000;

// Announcement texts received through the port's callback.
struct Events {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> texts;
  static void Callback(void* ctx, char* text) {
    auto* e = static_cast<Events*>(ctx);
    std::lock_guard<std::mutex> lk(e->m);
    e->texts.push_back(text);
    e->cv.notify_all();
  }
  // Waits until text has arrived n times.
  bool WaitFor(const std::string& text, int ms, size_t n = 1) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] {
      size_t k = 0;
      for (const auto& t : texts) k += t == text;
      return k >= n;
    });
  }
  size_t Count(const std::string& text) {
    std::lock_guard<std::mutex> lk(m);
    size_t n = 0;
    for (const auto& t : texts) n += t == text;
    return n;
  }
};

struct LinkSim : ::testing::Test {
  psim::CSimProcess sim;
  std::vector<_ZR_ENUMITEMEX> items = std::vector<_ZR_ENUMITEMEX>(8);
  std::string cam;

  void SetUp() override {
    if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
    cam = std::getenv("ZR_CAM_IP");
    ASSERT_TRUE(sim.Start({"--bind", cam, "--frame-bytes", std::to_string(kFrame)}));
    CPGBitPort finder;
    uint32_t count = uint32_t(items.size());
    finder.Enumerate(items.data(), &count, 0);
    ASSERT_EQ(1u, count);
  }
  void TearDown() override { CPGBitPort::SetKeepAliveIntervalForTest(0); }
};

TEST_F(LinkSim, KeepAliveLossRestoreAndReboot) {
  CPGBitPort::SetKeepAliveIntervalForTest(200);
  CPGBitPort port;
  Events ev;
  ASSERT_EQ(1, port.Open(&items[0]));
  port.SetAnnouncementCallback(&Events::Callback, &ev);
  const std::string tag = "_[" + cam + "]";

  // Silent through the status check's tries (three of 2.4 s) before it counts as lost.
  ASSERT_TRUE(sim.Send("away"));
  ASSERT_TRUE(ev.WaitFor("DISCONNE" + tag, 30000));
  EXPECT_TRUE(port.LinkLost());
  // While the link is lost, commands fail with 2008 and send nothing (the keep-alive's own
  // status query may still go out once meanwhile).
  const unsigned long cmds = sim.Stat("cmds");
  uint32_t st = 0;
  for (int i = 0; i < 5; ++i) {
    port.SetErrorCode(0);
    EXPECT_EQ(0, port.GetStatus2(&st));
    EXPECT_EQ(2008u, port.StoredErrorCode());
  }
  EXPECT_LT(sim.Stat("cmds") - cmds, 5ul);
  ASSERT_TRUE(sim.Send("back"));
  ASSERT_TRUE(ev.WaitFor("RESTORED" + tag, 30000));
  EXPECT_FALSE(port.LinkLost());
  EXPECT_EQ(1, port.GetStatus2(&st));

  ASSERT_TRUE(sim.Send("away"));
  ASSERT_TRUE(ev.WaitFor("DISCONNE" + tag, 30000, 2));
  ASSERT_TRUE(sim.Send("back-rebooted"));
  ASSERT_TRUE(ev.WaitFor("REBOOTED" + tag, 30000)) << ::testing::PrintToString(ev.texts);
  EXPECT_EQ(2u, ev.Count("DISCONNE" + tag));  // one word per change, not per round
  EXPECT_EQ(1u, ev.Count("RESTORED" + tag));

  // Announcements from the camera arrive with its address.
  ASSERT_TRUE(sim.Send("announce DISKSAVE"));
  ASSERT_TRUE(ev.WaitFor("DISKSAVE" + tag, 3000));

  // Close detaches through the working transport and ends both threads.
  const unsigned long before = sim.Stat("cmds");
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(1, port.Close());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_GT(sim.Stat("cmds"), before);
  EXPECT_EQ(1, port.Close());  // a second close does nothing
}

TEST_F(LinkSim, EmptyDatagramsOnTheAnnouncementPortAreNoAnnouncement) {
  CPGBitPort port;
  Events ev;
  ASSERT_EQ(1, port.Open(&items[0]));
  port.SetAnnouncementCallback(&Events::Callback, &ev);
  // Anyone on the network may send an empty datagram to the announcement port; it is queued
  // before the camera's announcement.
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in ann{};
  ann.sin_family = AF_INET;
  ann.sin_port = htons(CPGBitPort::kAnnouncePort);
  inet_pton(AF_INET, std::getenv("ZR_HOST_IP"), &ann.sin_addr);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(0, sendto(s, "", 0, 0, reinterpret_cast<sockaddr*>(&ann), sizeof ann));
  close(s);
  ASSERT_TRUE(sim.Send("announce DISKSAVE"));
  EXPECT_TRUE(ev.WaitFor("DISKSAVE_[" + cam + "]", 5000)) << ::testing::PrintToString(ev.texts);
  EXPECT_EQ(1, port.Close());
}

TEST_F(LinkSim, EnumerationHonoursTheCapacity) {
  const std::string add = std::string("ip -n ") + psim::CamNamespace() + " addr add 10.77.0.3/24 dev " +
                          std::getenv("ZR_CAM_IF");
  ASSERT_EQ(0, std::system(add.c_str()));
  psim::CSimProcess second;
  ASSERT_TRUE(second.Start({"--bind", "10.77.0.3", "--serial", "777", "--mac-low", "0xC2AB7777"}));
  CPGBitPort finder;
  std::vector<_ZR_ENUMITEMEX> list(4);
  uint32_t count = 4;
  finder.Enumerate(list.data(), &count, 0);
  ASSERT_EQ(2u, count);
  EXPECT_EQ(0xA001u, list[0].Item.CameraID);
  EXPECT_EQ(0xA002u, list[1].Item.CameraID);
  // One camera known, room for two: only the other one is added, as number 2.
  count = 2;
  list[0] = items[0];
  finder.Enumerate(list.data(), &count, 1);
  ASSERT_EQ(2u, count);
  EXPECT_EQ(777u, list[1].Item.SerialNumber);
  EXPECT_EQ(0xA002u, list[1].Item.CameraID);
  // A full array takes nothing more, however many answer.
  std::memset(&list[1], 0xCD, sizeof list[1]);
  count = 1;
  finder.Enumerate(list.data(), &count, 1);
  EXPECT_EQ(1u, count);
  EXPECT_EQ(0xCDCDCDCDu, list[1].Item.Size);
}

// A port whose settings cache a test fills, as a settings transfer would.
class CachedPort : public CPGBitPort {
 public:
  void SetCacheWord(size_t offset, uint32_t v) { gbit::PutLE32(m_abSettingsCache, offset, v); }
};

TEST(LargeDatagrams, SizeFromTheSettingsAndItsFallback) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  psim::CSimProcess sim;
  ASSERT_TRUE(sim.Start({"--bind", std::getenv("ZR_CAM_IP"), "--frame-bytes", std::to_string(kFrame), "--large", "1"}));
  std::vector<_ZR_ENUMITEMEX> items(4);
  uint32_t count = 4;
  CPGBitPort finder;
  finder.Enumerate(items.data(), &count, 0);
  ASSERT_EQ(1u, count);
  CachedPort port;
  ASSERT_EQ(1, port.Open(&items[0]));
  std::vector<uint8_t> buf(kFrame);
  // Datagram size as sent to the camera (parameter 70), and a size of 8 that cannot carry
  // data, which both sides read as 1448.
  for (uint32_t d : {8648u, 2888u, 8u}) {
    port.SetCacheWord(752, d);
    ASSERT_EQ(1, port.SetParameter(70, int(d)));
    for (const char* knob : {"drop none", "drop 3,4"}) {
      ASSERT_TRUE(sim.Send(knob));
      uint32_t got = 0;
      std::fill(buf.begin(), buf.end(), 0);
      EXPECT_EQ(0, port.ReadImage(0, 0, 0, buf.data(), kFrame, 1, 0, &got)) << d << " " << knob;
      EXPECT_EQ(kFrame, got);
      EXPECT_TRUE(psim::FrameIntact(buf.data(), kFrame)) << d << " " << knob;
    }
  }
  ASSERT_TRUE(sim.Send("drop none"));
  port.Close();
}

// Local UDP ports of this namespace's sockets other than the given ones.
std::set<int> OtherUdpPorts(const std::set<int>& except) {
  std::set<int> out;
  std::ifstream f("/proc/net/udp");
  std::string line;
  std::getline(f, line);
  while (std::getline(f, line)) {
    std::istringstream ss(line);
    std::string sl, local;
    ss >> sl >> local;
    const int port = int(std::strtoul(local.substr(local.find(':') + 1).c_str(), nullptr, 16));
    if (!except.count(port)) out.insert(port);
  }
  return out;
}

TEST_F(LinkSim, DatagramsFromOtherSendersAreIgnored) {
  CPGBitPort port;
  ASSERT_EQ(1, port.Open(&items[0]));
  // The command socket is the one ephemeral port of this namespace besides the listener.
  const std::set<int> cmdPorts = OtherUdpPorts({CPGBitPort::kAnnouncePort});
  ASSERT_FALSE(cmdPorts.empty());
  const uint16_t dataPort = uint16_t(1572 + 2 * port.DataPortIndex());

  // A stranger on the host side floods forged status replies and stream packets.
  std::atomic<bool> stop{false};
  std::thread rogue([&] {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    inet_pton(AF_INET, std::getenv("ZR_HOST_IP"), &self.sin_addr);
    std::vector<uint8_t> fake(1448, 0xEE);
    uint16_t seq = 0;
    while (!stop) {
      for (int p : cmdPorts) {
        uint8_t r[16] = {};
        r[3] = 14;
        gbit::PutLE16(r, 4, 16);
        gbit::PutLE16(r, 6, seq++);
        self.sin_port = htons(uint16_t(p));
        sendto(s, r, sizeof r, 0, reinterpret_cast<sockaddr*>(&self), sizeof self);
      }
      gbit::PutTrailer(fake.data() + 1440, seq % 200, (seq % 7) == 0);
      self.sin_port = htons(dataPort);
      sendto(s, fake.data(), fake.size(), 0, reinterpret_cast<sockaddr*>(&self), sizeof self);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    close(s);
  });
  uint32_t st = 0;
  int statusOk = 0;
  for (int i = 0; i < 20; ++i) statusOk += port.GetStatus2(&st);
  std::vector<uint8_t> buf(kFrame);
  int intact = 0;
  const unsigned long resendBefore = sim.Stat("resendreqs");
  for (int i = 0; i < 3; ++i) {
    uint32_t got = 0;
    if (port.ReadImage(0, 0, 0, buf.data(), kFrame, 1, 0, &got) == 0 && got == kFrame &&
        psim::FrameIntact(buf.data(), kFrame))
      ++intact;
  }
  stop = true;
  rogue.join();
  EXPECT_EQ(20, statusOk);
  EXPECT_EQ(3, intact);
  EXPECT_EQ(resendBefore, sim.Stat("resendreqs"));  // the stranger's packets caused no loss pass
  port.Close();
}

TEST_F(LinkSim, EmptyDatagramOfAnotherSenderIsNoReply) {
  CPGBitPort port;
  ASSERT_EQ(1, port.Open(&items[0]));
  const std::set<int> cmdPorts = OtherUdpPorts({CPGBitPort::kAnnouncePort});
  ASSERT_FALSE(cmdPorts.empty());
  // A stranger's empty datagram waits on the command socket when the command goes out; the
  // camera's reply comes after it.
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  inet_pton(AF_INET, std::getenv("ZR_HOST_IP"), &self.sin_addr);
  for (int p : cmdPorts) {
    self.sin_port = htons(uint16_t(p));
    ASSERT_EQ(0, sendto(s, "", 0, 0, reinterpret_cast<sockaddr*>(&self), sizeof self));
  }
  close(s);
  uint32_t st = 0;
  EXPECT_EQ(1, port.GetStatus2(&st));
  EXPECT_EQ(1, port.GetStatus2(&st));  // the command socket is still the port's
  port.Close();
}

// One command sent from address ip (a host on the link) to the camera; its reply, or nothing
// when none came within 5 s.
std::vector<uint8_t> CommandFrom(const std::string& ip, uint8_t code) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, ip.c_str(), &local.sin_addr);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    if (s >= 0) close(s);
    return {};
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(CPGBitPort::kCmdPort);
  inet_pton(AF_INET, std::getenv("ZR_CAM_IP"), &to.sin_addr);
  uint8_t cmd[8];
  gbit::InitCommand(cmd, code, 8);
  gbit::StampCommand(cmd, 0x4242);
  std::vector<uint8_t> r(64, 0);
  sendto(s, cmd, sizeof cmd, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    pollfd p{s, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, int(left)) <= 0) {
      r.clear();
      break;
    }
    const ssize_t n = recv(s, r.data(), r.size(), 0);
    if (n >= 8 && gbit::ReplyMatches(cmd, r.data(), size_t(n))) {
      r.resize(size_t(n));
      break;
    }
  }
  close(s);
  return r;
}

// One host controls the camera at a time: a second host's attach takes it over, the first is
// told with the camera's "DETACHED" announcement and sees it flagged in its status replies,
// until it attaches again and the second is the one detached.
TEST_F(LinkSim, SecondHostTakesTheCameraAndTheFirstIsTold) {
  CPGBitPort port;
  Events ev;
  ASSERT_EQ(1, port.Open(&items[0]));
  port.SetAnnouncementCallback(&Events::Callback, &ev);
  // The second host: another address on the host side of the link, for this test only.
  const std::string first = std::getenv("ZR_HOST_IP"), second = "10.77.0.4";
  const std::string addr = second + "/24 dev " + std::getenv("ZR_HOST_IF");
  ASSERT_EQ(0, std::system(("ip addr replace " + addr).c_str()));
  struct Remove {
    std::string addr;
    ~Remove() {
      if (std::system(("ip addr del " + addr).c_str()) != 0) ADD_FAILURE() << "could not remove " << addr;
    }
  } remove{addr};
  constexpr uint8_t kDetachedBit = 0x04;

  std::vector<uint8_t> r = CommandFrom(second, gbit::kCmdAttach);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(0, r[gbit::kOffStatus]) << "the second host's attach is accepted";
  EXPECT_TRUE(ev.WaitFor("DETACHED_[" + cam + "]", 10000)) << ::testing::PrintToString(ev.texts);
  r = CommandFrom(first, gbit::kCmdGetStatus);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(kDetachedBit, r[gbit::kOffInfo] & kDetachedBit);
  EXPECT_EQ(0, CommandFrom(second, gbit::kCmdGetStatus).at(gbit::kOffInfo) & kDetachedBit);

  // The first host takes it back.
  ASSERT_EQ(1, port.Attach());
  EXPECT_EQ(0, CommandFrom(first, gbit::kCmdGetStatus).at(gbit::kOffInfo) & kDetachedBit);
  EXPECT_EQ(kDetachedBit, CommandFrom(second, gbit::kCmdGetStatus).at(gbit::kOffInfo) & kDetachedBit);
  port.Close();
}

// A camera switched off and on comes back idle, with an empty memory and its power-up settings,
// and flags the restart in its status replies until a host attaches.
TEST_F(LinkSim, RestartedCameraComesBackIdleEmptyWithPowerUpSettings) {
  CachedPort port;
  ASSERT_EQ(1, port.Open(&items[0]));
  EXPECT_EQ(1, port.CheckStatus()) << "attached: no restart to tell";
  port.SetCacheWord(472, 0);  // a field the camera was sent
  ASSERT_EQ(1, port.SendParameterEx(100, 5));
  ASSERT_EQ(1, port.StartGrab(0, 0, 16, 4, 0));
  ASSERT_EQ(1, port.Trigger());
  uint32_t st = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((port.GetStatus2(&st), st >> 16) != 5 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(5u, st >> 16) << "finished with frames in memory";
  uint32_t frames = 0;
  ASSERT_EQ(1, port.GetTotRecFrames(&frames));
  ASSERT_GT(frames, 0u);

  sim.Kill();
  ASSERT_TRUE(sim.Start({"--bind", cam, "--frame-bytes", std::to_string(kFrame)}));
  EXPECT_EQ(2, port.CheckStatus()) << "the restart flagged";
  ASSERT_EQ(1, port.GetStatus2(&st));
  EXPECT_EQ(1u, st >> 16) << "idle";
  EXPECT_EQ(0xFFFFFFFFu, gbit::GetLE32(port.SettingsCache(), 472)) << "the next transfer sends every field";
  ASSERT_EQ(1, port.GetTotRecFrames(&frames));
  EXPECT_EQ(0u, frames) << "an empty memory";
  uint32_t segments = 77;
  EXPECT_EQ(0, port.GetPortParameter(1007, &segments)) << "no recording to describe";
  int v = -1;
  ASSERT_EQ(1, port.GetParameter(100, v));
  EXPECT_EQ(0, v) << "the power-up value";
  ASSERT_EQ(1, port.Attach());
  EXPECT_EQ(1, port.CheckStatus()) << "attached again: the restart is no longer flagged";
  port.Close();
}

}  // namespace
