// The plug-in libZrPortKGE through its Po* interface (loaded with dlopen, as the driver does)
// against the simulated camera in its K mode in the camera namespace: the command port on
// discovery, unicast and broadcast; the discovery record; Open; live and recorded frames
// under loss (K frames carry no check bytes); reads without data transfer.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "GbitProto.h"
#include "Ports.h"
#include "psim/KMode.h"
#include "psim/PsimProcess.h"

#ifndef ZR_KGE_PLUGIN
#error "ZR_KGE_PLUGIN must name the plug-in file"
#endif

namespace {

constexpr uint32_t kFrame = 1000000;

struct Po {
  void* lib = nullptr;
#define PO_MEMBER(kind, fwd, name, method, params, args) PFN_##name name = nullptr;
  PO_FUNCTIONS(PO_MEMBER)
#undef PO_MEMBER
  bool Load() {
    lib = dlopen(ZR_KGE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
#define PO_BIND(kind, fwd, name, method, params, args) \
  name = reinterpret_cast<PFN_##name>(dlsym(lib, #name)); \
  if (!name) return false;
    PO_FUNCTIONS(PO_BIND)
#undef PO_BIND
    return true;
  }
  // The plug-in stays loaded (see the P family port test).
};

uint32_t Dotted(const char* t) {
  uint32_t a = 0;
  for (int i = 0; i < 4; ++i) {
    a = (a << 8) | uint32_t(std::strtoul(t, const_cast<char**>(&t), 10));
    if (*t == '.') ++t;
  }
  return a;
}

struct KPortSim : ::testing::Test {
  psim::CSimProcess sim;
  Po po;
  std::vector<_ZR_ENUMITEMEX> items = std::vector<_ZR_ENUMITEMEX>(128);
  void* h = nullptr;

  void SetUp() override {
    if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
    ASSERT_TRUE(po.Load()) << dlerror();
  }
  void TearDown() override {
    if (h) {
      EXPECT_EQ(0u, po.PoClose(h));
    }
    h = nullptr;
    // Back to the port the plug-in has at load, for the next test.
    if (po.PoLinkInit) po.PoLinkInit(0, 1028, nullptr);
  }
  // A K camera: type 10 with sub-model 8 (discovered as 22/2), monochrome.
  void StartSim(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--bind", std::getenv("ZR_CAM_IP"), "--kmode", "1", "--serial", "7654321",
                                     "--type", "10", "--submodel", "8", "--ctrlfw", "130", "--linkfw", "125",
                                     "--frame-bytes", std::to_string(kFrame), "--frames", "16", "--post", "6",
                                     "--fps", "400", "--name", "KayCam"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(sim.Start(args));
  }
  void EnumerateAndOpen(uint32_t linkPort) {
    ASSERT_EQ(0u, po.PoLinkInit(0, linkPort, nullptr));
    uint32_t count = 128;
    ASSERT_EQ(0u, po.PoEnumerate(items.data(), &count, 0));
    ASSERT_EQ(1u, count);
    ASSERT_EQ(0u, po.PoOpen(&items[0], &h));
    ASSERT_NE(nullptr, h);
  }
  uint32_t State() {
    uint32_t st = 0;
    EXPECT_EQ(0u, po.PoGetStatus(h, 0, &st));
    return st >> 16;
  }
  // Reads one frame and checks that it is exactly the simulator's K frame; returns its seed.
  uint32_t ReadIntact(int mode, uint32_t frameNo = 0) {
    std::vector<uint8_t> buf(kFrame, 0);
    uint32_t got = 0;
    EXPECT_EQ(0u, po.PoReadImage(h, 0, 0, frameNo, buf.data(), kFrame, mode, 0, &got));
    EXPECT_EQ(kFrame, got);
    uint32_t seed = 0;
    EXPECT_TRUE(psim_k::FrameIntact(buf.data(), kFrame, &seed)) << "frame damaged";
    return seed;
  }
};

TEST_F(KPortSim, DiscoveryRecordAndCommandsOnPort1028) {
  StartSim();
  EnumerateAndOpen(0);  // 0 keeps the port of the plug-in: 1028
  const _ZR_ENUMITEMEX& it = items[0];
  EXPECT_EQ(0x5001u, it.Item.CameraID);
  EXPECT_EQ(22u, it.Item.CameraType);
  EXPECT_EQ(2u, it.Item.SubModel);
  EXPECT_EQ(7654321u, it.Item.SerialNumber);
  EXPECT_EQ(1028u, it.Item.CmdPort);
  EXPECT_EQ(0x0A4D00FEu, it.Item.LinkWord);
  EXPECT_EQ(1u, it.Item.FeatureFlag);  // link firmware 125 is above 121
  EXPECT_EQ(0u, it.Item.Light);
  EXPECT_EQ(ZR_LINK_ETHERNET, int(it.Item.LinkType));
  EXPECT_EQ(Dotted(std::getenv("ZR_CAM_IP")), it.Item.CamIpAddress);
  EXPECT_EQ(Dotted(std::getenv("ZR_HOST_IP")), it.Item.AdIpAddress);
  EXPECT_STREQ("KayCam", it.Item.Name);
  EXPECT_EQ(125u, it.InterfaceMajor);

  EXPECT_EQ(1u, State());
  // The vendor record as the EEPROM read gives it: model 9 is not above 14 and stays.
  _VENDOR_INFO v{};
  ASSERT_EQ(0u, po.PoReadWriteEEPROM(h, 0, &v, sizeof v));
  EXPECT_EQ(9, v.wModel);
  EXPECT_EQ(7654321u, v.dwSerial);
  char comment[300] = "k light";
  EXPECT_EQ(0u, po.PoReadWriteCameraComment(h, 1, comment));
  char back[300] = {};
  EXPECT_EQ(0u, po.PoReadWriteCameraComment(h, 0, back));
  EXPECT_STREQ("k light", back);
  // The command port cannot be changed through this plug-in.
  _ZR_ENUMITEMEX item = items[0];
  EXPECT_EQ(1u, po.PoSetCmdPort(&item, 4000));
}

TEST_F(KPortSim, CommandPortFromLinkInitOnEveryPath) {
  StartSim({"--cmd-port", "2000"});
  // A camera on port 2000 is not found on 1028.
  ASSERT_EQ(0u, po.PoLinkInit(0, 1028, nullptr));
  uint32_t count = 128;
  ASSERT_EQ(0u, po.PoEnumerate(items.data(), &count, 0));
  EXPECT_EQ(0u, count);

  EnumerateAndOpen(2000);
  EXPECT_EQ(2000u, items[0].Item.CmdPort);
  EXPECT_EQ(1u, State());  // unicast
  _ZR_ENUMITEMEX item = items[0];
  EXPECT_EQ(0u, po.PoSetIpAddress(&item, Dotted("10.77.0.60"), 0xFFFFFF00u));  // broadcast
  EXPECT_EQ("10.77.0.60", sim.StatText("setip"));
  EXPECT_EQ(0u, po.PoSetDefaultGw(&item, Dotted("10.77.0.254")));
  EXPECT_EQ("10.77.0.254", sim.StatText("gateway"));
  item.Item.CamMacLow ^= 0xFFFF;  // nobody: reported as failed
  EXPECT_EQ(1u, po.PoSetIpAddress(&item, Dotted("10.77.0.61"), 0xFFFFFF00u));
  // A port that is no UDP port is ignored: the camera stays reachable.
  EXPECT_EQ(0u, po.PoLinkInit(0, 70000, nullptr));
  EXPECT_EQ(1u, State());
}

TEST_F(KPortSim, LiveAndRecordedFramesUnderLoss) {
  // The simulator's K frames fail every block check: a port that checked blocks would ask
  // for them again and never deliver.
  {
    const std::vector<uint8_t> f = psim_k::MakeFrame(kFrame, 1);
    std::vector<uint16_t> bad(gbit::kMaxPackets);
    EXPECT_GT(gbit::CheckImage(f.data(), kFrame, bad.data(), gbit::kMaxPackets), 600u);
  }
  StartSim();
  EnumerateAndOpen(0);
  EXPECT_GE(ReadIntact(1), psim::kLiveSeedBase);
  EXPECT_EQ(0ul, sim.Stat("resendreqs")) << "no block checks: nothing asked for again";

  // A recording, then recorded frames.
  ASSERT_EQ(0u, po.PoStartGrab(h, 0, 0, 0, 0, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  ASSERT_EQ(0u, po.PoTrigger(h));
  uint32_t st = 0;
  for (int i = 0; i < 100 && (st = State()) != 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(5u, st);

  ASSERT_TRUE(sim.Send("loss 0.01 5"));
  const unsigned long dropped0 = sim.Stat("dropped"), resent0 = sim.Stat("resent");
  uint32_t last = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t seed = ReadIntact(1);
    EXPECT_GT(seed, last);
    last = seed;
  }
  for (uint32_t slot = 1; slot <= 3; ++slot) EXPECT_EQ(slot, ReadIntact(0, slot) % 16) << "slot " << slot;
  EXPECT_GT(sim.Stat("dropped"), dropped0);
  EXPECT_GT(sim.Stat("resent"), resent0);
  ASSERT_TRUE(sim.Send("loss 0 1"));
  // Raised by 200 on each loss pass and lowered by 200 after each read: with one loss pass
  // a read it is back at the configured value after a clean read.
  ReadIntact(1);
  EXPECT_EQ(0ul, sim.Stat("netperf"));

  // Random bursts of 10-50 datagrams, 5% of all on average, resends included.
  ASSERT_TRUE(sim.Send("bursts 0.05 10 50 9"));
  const unsigned long bursts0 = sim.Stat("bursts");
  for (int i = 0; i < 8; ++i) ReadIntact(1);
  EXPECT_GT(sim.Stat("bursts"), bursts0);
  ASSERT_TRUE(sim.Send("bursts 0 0 0 1"));

  // Packets 5 and 6 lost once: exactly those are sent again.
  ASSERT_TRUE(sim.Send("drop 5,6"));
  const unsigned long before = sim.Stat("resent");
  ReadIntact(1);
  EXPECT_EQ(2ul, sim.Stat("resent") - before);
  ASSERT_TRUE(sim.Send("drop none"));

  // Lost again on its resend: asked for once more, not the whole frame again.
  for (const char* drop : {"drop-again 300", "drop-again 694"}) {
    ASSERT_TRUE(sim.Send(drop));
    const unsigned long frames0 = sim.Stat("frames"), reqs0 = sim.Stat("resendreqs");
    ReadIntact(1);
    EXPECT_EQ(frames0 + 1, sim.Stat("frames")) << drop << ": the frame was asked for again";
    EXPECT_GE(sim.Stat("resendreqs") - reqs0, 2ul) << drop;
    ASSERT_TRUE(sim.Send("drop-again none"));
  }
}

TEST_F(KPortSim, ReadsWithoutDataTransfer) {
  StartSim();
  EnumerateAndOpen(0);
  const unsigned long cmds0 = sim.Stat("cmds");
  struct Case {
    int mode;
  } cases[] = {{3}, {4}, {5}, {6}};
  for (const Case& c : cases) {
    uint32_t got = 0;
    EXPECT_EQ(0u, po.PoReadImage(h, 0, 0, 2, nullptr, kFrame, c.mode, 0, &got)) << c.mode;
    EXPECT_EQ(kFrame, got) << c.mode;
  }
  // One frame command each and nothing else (no parameter changes, no resends).
  EXPECT_EQ(4ul, sim.Stat("cmds") - cmds0);
  EXPECT_EQ(0ul, sim.Stat("resendreqs"));
  // A refused live command: status 7 is a time-out, anything else a failed command.
  ASSERT_TRUE(sim.Send("status 9 7"));
  uint32_t got = 1;
  EXPECT_EQ(3u, po.PoReadImage(h, 0, 0, 0, nullptr, kFrame, 5, 0, &got));
  EXPECT_EQ(0u, got);
  ASSERT_TRUE(sim.Send("status 9 0"));
  ASSERT_TRUE(sim.Send("status 10 7"));
  EXPECT_EQ(2007u, po.PoReadImage(h, 0, 0, 0, nullptr, kFrame, 3, 0, &got));
  ASSERT_TRUE(sim.Send("status 10 0"));
  // A streamed read afterwards is whole.
  ReadIntact(1);
}

TEST_F(KPortSim, OpenToleratesBusyAttachOnly) {
  StartSim({"--attach-status", "9"});
  EnumerateAndOpen(0);  // status 9: attached elsewhere, tolerated
  EXPECT_EQ(1u, State());
  EXPECT_EQ(0u, po.PoClose(h));
  h = nullptr;
  sim.Stop();
  StartSim({"--attach-status", "3"});
  uint32_t count = 128;
  ASSERT_EQ(0u, po.PoEnumerate(items.data(), &count, 0));
  ASSERT_EQ(1u, count);
  void* h2 = reinterpret_cast<void*>(0x1);
  EXPECT_NE(0u, po.PoOpen(&items[0], &h2));
  EXPECT_EQ(reinterpret_cast<void*>(0x1), h2);
}

}  // namespace
