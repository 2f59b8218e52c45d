// The plug-in libZrPortPGE through its Po* interface (loaded with dlopen, as the driver does)
// against the simulated P camera in the camera namespace: discovery, open, commands,
// address changes by broadcast, the recording cycle, live and recorded frames, and the image
// stream under loss, bursts, damaged blocks, stale and refused replies.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CamFilter.h"
#include "GbitProto.h"
#include "ZrSettings.h"
#include "Ports.h"
#include "psim/PsimFrame.h"
#include "psim/PsimProcess.h"

#ifndef ZR_PGE_PLUGIN
#error "ZR_PGE_PLUGIN must name the plug-in file"
#endif

namespace {

constexpr uint32_t kFrame = 1000000;

struct Po {
  void* lib = nullptr;
#define PO_MEMBER(kind, fwd, name, method, params, args) PFN_##name name = nullptr;
  PO_FUNCTIONS(PO_MEMBER)
#undef PO_MEMBER
  bool Load() {
    lib = dlopen(ZR_PGE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
#define PO_BIND(kind, fwd, name, method, params, args) \
  name = reinterpret_cast<PFN_##name>(dlsym(lib, #name)); \
  if (!name) return false;
    PO_FUNCTIONS(PO_BIND)
#undef PO_BIND
    return true;
  }
  // The plug-in stays loaded: the OS library keeps its handle registry on the heap for the
  // life of the module, which the leak checker would report after an unload.
};

uint32_t Dotted(const char* t) {
  uint32_t a = 0;
  for (int i = 0; i < 4; ++i) {
    a = (a << 8) | uint32_t(std::strtoul(t, const_cast<char**>(&t), 10));
    if (*t == '.') ++t;
  }
  return a;
}

struct PortSim : ::testing::Test {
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
  }
  void StartSim(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--bind", std::getenv("ZR_CAM_IP"), "--serial", "1234567", "--type", "18",
                                     "--frame-bytes", std::to_string(kFrame), "--frames", "16", "--post", "6",
                                     "--fps", "400", "--name", "ProbeCam"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(sim.Start(args));
  }
  void EnumerateAndOpen() {
    ASSERT_EQ(0u, po.PoLinkInit(0, 0, nullptr));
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
  // Reads one frame and checks that it is exactly the simulator's frame; returns its seed.
  uint32_t ReadIntact(int mode, uint32_t frameNo = 0) {
    std::vector<uint8_t> buf(kFrame, 0);
    uint32_t got = 0;
    const uint32_t r = po.PoReadImage(h, 0, 0, frameNo, buf.data(), kFrame, mode, 0, &got);
    EXPECT_EQ(0u, r);
    EXPECT_EQ(kFrame, got);
    uint32_t seed = 0;
    EXPECT_TRUE(psim::FrameIntact(buf.data(), kFrame, &seed)) << "frame damaged";
    return seed;
  }
};

TEST_F(PortSim, EnumerateOpenAndCommands) {
  StartSim();
  EnumerateAndOpen();
  const _ZR_ENUMITEMEX& it = items[0];
  EXPECT_EQ(0xA001u, it.Item.CameraID);
  EXPECT_EQ(18u, it.Item.CameraType);
  EXPECT_EQ(1234567u, it.Item.SerialNumber);
  EXPECT_EQ(1029u, it.Item.CmdPort);
  EXPECT_EQ(ZR_LINK_ETHERNET, int(it.Item.LinkType));
  EXPECT_EQ(Dotted(std::getenv("ZR_CAM_IP")), it.Item.CamIpAddress);
  EXPECT_EQ(Dotted(std::getenv("ZR_HOST_IP")), it.Item.AdIpAddress);
  EXPECT_EQ(0xFFFFFF00u, it.Item.AdNetmask);
  EXPECT_STREQ("00-50-C2-AB-12-34", it.CamMacText);
  EXPECT_STREQ("ProbeCam", it.Item.Name);
  EXPECT_EQ(90000000u, it.Item.SensorClock);
  EXPECT_EQ(130u, it.InterfaceMajor);
  EXPECT_GE(it.Item.AdapterMtu, 1500u);

  // A second enumeration with the camera known adds nothing.
  uint32_t count = 128;
  po.PoEnumerate(items.data(), &count, 1);
  EXPECT_EQ(1u, count);

  EXPECT_EQ(1u, State());
  _VENDOR_INFO v{};
  ASSERT_EQ(0u, po.PoGetVendorInfo(h, &v));
  EXPECT_EQ(1234567u, v.dwSerial);
  uint8_t fw[128] = {};
  EXPECT_EQ(0u, po.PoReadFwInfo(h, fw, sizeof fw));
  EXPECT_EQ(uint32_t('P'), gbit::GetLE32(fw, 4) >> 24);

  // Flash blocks, sensor registers and the comment go to the camera and come back.
  std::vector<uint8_t> blk(512), back(512);
  for (size_t i = 0; i < blk.size(); ++i) blk[i] = uint8_t(i * 7);
  EXPECT_EQ(0u, po.PoWriteFlashMemoryBlocks(h, 3, 512, blk.data()));
  EXPECT_EQ(0u, po.PoReadFlashMemoryBlocks(h, 3, 512, back.data()));
  EXPECT_EQ(blk, back);
  std::vector<uint8_t> big(4096);
  EXPECT_EQ(1u, po.PoReadFlashMemoryBlocks(h, 3, 4096, big.data()));  // more than one reply holds
  char comment[300] = "first light";
  EXPECT_EQ(0u, po.PoReadWriteCameraComment(h, 1, comment));
  char readBack[300] = {};
  EXPECT_EQ(0u, po.PoReadWriteCameraComment(h, 0, readBack));
  EXPECT_STREQ("first light", readBack);
  std::vector<uint32_t> list(1300);
  EXPECT_EQ(0u, po.PoGetAddressList(h, 10, 1300, list.data()));
  // Frame slots one after the other, in the camera's 1280-byte blocks.
  const uint32_t blocks = (kFrame + 1279) / 1280;
  EXPECT_EQ(10u * blocks, list[0]);
  EXPECT_EQ(522u * blocks, list[512]);  // the second round starts 512 further
  EXPECT_EQ(0u, po.PoWriteRegister(h, 0x300, 77));
  uint32_t reg = 0;
  EXPECT_EQ(0u, po.PoReadRegister(h, 0x300, &reg));
  EXPECT_EQ(77u, reg);
  uint32_t dacs[65] = {};
  EXPECT_EQ(1u, po.PoWriteDACs(h, dacs, 65));  // does not fit the command
  EXPECT_EQ(0u, po.PoWriteDACs(h, dacs, 64));

  // A long name is cut to its 127-character field when the camera is described again.
  std::string longName(200, 'N');
  EXPECT_EQ(0u, po.PoWriteCameraName(h, longName.c_str()));
  count = 128;
  po.PoEnumerate(items.data(), &count, 0);
  ASSERT_EQ(1u, count);
  EXPECT_EQ(127u, strnlen(items[0].Item.Name, 128));
}

// A newer-design camera that processes its frames receives the tone table and colour matrix
// the plug-in computes, and its frames come out through that table.
TEST_F(PortSim, ToneTableAndColourMatrixReachTheCameraAndItsFrames) {
  StartSim({"--large", "1", "--color", "1"});
  EnumerateAndOpen();
  const uint32_t seedPlain = ReadIntact(1);
  EXPECT_GE(seedPlain, psim::kLiveSeedBase);

  _ZR_SETTINGS s{};
  s.Size = ZR_SETTINGS_SIZE;
  s.CameraOptions = 0x80000000u;
  s.PixDepth = 24;
  s.RoiWidth = 1000;
  s.RoiHeight = 500;
  s.ExposureSteps = 100;
  s.PeriodSteps = 1000;
  s.Brightness = 30;
  s.Contrast = 18;
  s.GammaWord = 14;
  s.Hue = 200;
  s.Saturation = 5;
  s.Wb11 = 0x14000;
  s.Wb22 = 0x10000;
  s.Wb33 = 0xC000;
  s.WbTblTemp = 5600;
  s.LutChnMask = 7;
  ASSERT_EQ(0u, po.PoWriteData(h, 0, &s, sizeof s));

  // What the host computed for these settings (a 10-bit table: no capability flags here).
  const uint32_t wb[9] = {s.Wb11, s.Wb21, s.Wb31, s.Wb12, s.Wb22, s.Wb32, s.Wb13, s.Wb23, s.Wb33};
  uint32_t matrix[9];
  std::vector<uint16_t> table(4096);
  GBCHS(10, s.PixDepth, wb, s.GammaWord, s.KneeWord, s.Brightness, s.Contrast, s.Hue, s.Saturation, 0, 0, 0,
        nullptr, matrix, table.data());
  EXPECT_EQ("1", sim.FilterText("ccmc"));
  EXPECT_EQ("4", sim.FilterText("lut"));
  EXPECT_EQ("5600", sim.FilterText("wbtemp"));
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(std::to_string(MatrixWordToCamera(matrix[i])), sim.FilterText("m" + std::to_string(i))) << i;
  uint64_t sum = 0;
  for (uint16_t v : table) sum += v;
  EXPECT_EQ(std::to_string(sum), sim.FilterText("tablesum"));

  // A live frame now is the simulator's frame through the host's table.
  std::vector<uint8_t> buf(kFrame, 0);
  uint32_t got = 0;
  ASSERT_EQ(0u, po.PoReadImage(h, 0, 0, 0, buf.data(), kFrame, 1, 0, &got));
  ASSERT_EQ(kFrame, got);
  const uint32_t seed = gbit::GetLE32(buf.data(), 0);
  std::vector<uint8_t> want = psim::MakeFrame(kFrame, seed);
  EXPECT_NE(want, buf) << "the table changed the frame";
  psim::ApplyTone(want.data(), kFrame, table.data());
  EXPECT_EQ(want, buf);

  // The same settings again send neither command.
  ASSERT_EQ(0u, po.PoWriteData(h, 0, &s, sizeof s));
  EXPECT_EQ("1", sim.FilterText("ccmc"));
  EXPECT_EQ("4", sim.FilterText("lut"));
}

TEST_F(PortSim, AddressChangesByBroadcast) {
  StartSim();
  EnumerateAndOpen();
  _ZR_ENUMITEMEX item = items[0];
  EXPECT_EQ(0u, po.PoSetIpAddress(&item, Dotted("10.77.0.50"), 0xFFFFFF00u));
  EXPECT_EQ("10.77.0.50", sim.StatText("setip"));
  EXPECT_EQ(0u, po.PoSetDefaultGw(&item, Dotted("10.77.0.254")));
  EXPECT_EQ("10.77.0.254", sim.StatText("gateway"));
  // A camera that nobody is: no answer, reported as failed.
  item.Item.CamMacLow ^= 0xFFFF;
  EXPECT_EQ(1u, po.PoSetIpAddress(&item, Dotted("10.77.0.51"), 0xFFFFFF00u));
  EXPECT_EQ(1u, po.PoGetIpAddress(&item, nullptr, nullptr));
  EXPECT_EQ(1u, po.PoSetCmdPort(&item, 4000));
}

TEST_F(PortSim, RecordingCycleAndRecordedFrames) {
  StartSim();
  EnumerateAndOpen();
  ASSERT_EQ(0u, po.PoStartGrab(h, 0, 0, 0, 0, 0));
  EXPECT_EQ(3u, State());
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // pre-trigger frames
  ASSERT_EQ(0u, po.PoTrigger(h));
  uint32_t st = 0;
  for (int i = 0; i < 100 && (st = State()) != 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(5u, st);
  const std::string rec = sim.WaitLine("RECORDED", 2000);
  ASSERT_FALSE(rec.empty());
  const unsigned long total = std::strtoul(rec.c_str() + rec.find("total=") + 6, nullptr, 10);
  ASSERT_GE(total, 6u);
  uint32_t frames = 0;
  ASSERT_EQ(0u, po.PoGetTotRecFrames(h, &frames));
  EXPECT_EQ(std::min<unsigned long>(total, 16), frames);
  uint32_t trig = 0, n = 0;
  EXPECT_EQ(0u, po.PoGetTriggerPos(h, &trig, &n));
  uint32_t segs = 0;
  EXPECT_EQ(0u, po.PoGetPortParameter(h, 1007, &segs));
  EXPECT_EQ(1u, segs);

  // Every frame in memory comes back whole, and it is the frame recorded in that slot.
  const unsigned long dropped0 = sim.Stat("dropped"), resent0 = sim.Stat("resent");
  const unsigned long reqs0 = sim.Stat("resendreqs");
  for (uint32_t slot = 0; slot < frames; ++slot) {
    const uint32_t seed = ReadIntact(0, slot);
    EXPECT_EQ(slot, seed % 16) << "slot " << slot;
    EXPECT_GT(uint64_t(seed) + 16, uint64_t(total - 1)) << "slot " << slot;  // one of the last 16 recorded
  }
  // The camera lost nothing here; a busy host may drop datagrams, which the port then asks for
  // again. What came again was asked for, and a request names only packets of a frame that
  // did not arrive: never the whole frame (a pass that gets nothing sends the command again).
  EXPECT_EQ(dropped0, sim.Stat("dropped"));
  const unsigned long resent = sim.Stat("resent") - resent0, reqs = sim.Stat("resendreqs") - reqs0;
  if (resent > 0) {
    EXPECT_GT(reqs, 0ul) << resent << " datagrams sent again unasked";
  }
  const unsigned long perFrame = gbit::PacketCount(kFrame, gbit::kDefaultDatagram);
  EXPECT_LE(resent, reqs * (perFrame - 1)) << "asked again for more than was missing";
}

TEST_F(PortSim, LiveFramesUnderRandomLoss) {
  StartSim();
  EnumerateAndOpen();
  EXPECT_GE(ReadIntact(1), psim::kLiveSeedBase);
  for (const char* knob : {"loss 0.01 7", "loss 0.05 11"}) {
    ASSERT_TRUE(sim.Send(knob));
    const unsigned long dropped0 = sim.Stat("dropped"), resent0 = sim.Stat("resent");
    uint32_t last = 0;
    for (int i = 0; i < 6; ++i) {
      const uint32_t seed = ReadIntact(1);
      EXPECT_GT(seed, last);  // a new live frame each time
      last = seed;
    }
    EXPECT_GT(sim.Stat("dropped"), dropped0) << knob;
    EXPECT_GT(sim.Stat("resent"), resent0) << knob;
  }
  ASSERT_TRUE(sim.Send("loss 0 1"));
  // The network performance value was raised on the losses and is lowered back, at most one
  // step per read, to the configured value. The simulator's reading can lag a read behind, so
  // two readings may show the same value; it never rises and must reach the configured value.
  unsigned long perf = sim.Stat("netperf");
  EXPECT_GT(perf, 0ul);
  for (int i = 0; i < 200 && perf > 0; ++i) {
    ReadIntact(1);
    const unsigned long now = sim.Stat("netperf");
    EXPECT_LE(now, perf);
    perf = now;
  }
  EXPECT_EQ(0ul, perf);
}

// The simulated camera's random bursts: runs of 10-50 datagrams lost on any transmission
// (resends too), 1% and 5% of all datagrams on average. Every frame still arrives whole.
TEST_F(PortSim, LiveFramesUnderRandomBursts) {
  StartSim();
  EnumerateAndOpen();
  for (const char* knob : {"bursts 0.01 10 50 10", "bursts 0.05 10 50 9"}) {
    ASSERT_TRUE(sim.Send(knob));
    const unsigned long dropped0 = sim.Stat("dropped"), bursts0 = sim.Stat("bursts");
    const unsigned long sent0 = sim.Stat("sent") + sim.Stat("resent");
    uint32_t last = 0;
    for (int i = 0; i < 12; ++i) {
      const uint32_t seed = ReadIntact(1);
      EXPECT_GT(seed, last) << knob;  // a new live frame each time
      last = seed;
    }
    const unsigned long dropped = sim.Stat("dropped") - dropped0, bursts = sim.Stat("bursts") - bursts0;
    const unsigned long carried = sim.Stat("sent") + sim.Stat("resent") - sent0 + dropped;
    ASSERT_GT(bursts, 0ul) << knob;
    // Each burst loses up to 50 datagrams, 10 or more unless a pause of the stream ends it
    // early (a burst lasts twice its datagrams' link time); the last one may still be running.
    EXPECT_LE(dropped, 50 * bursts) << knob;
    EXPECT_GE(dropped * 2, 10 * (bursts - 1)) << knob;
    EXPECT_GT(dropped * 1000, carried * 2) << knob << ": lost " << dropped << " of " << carried;
    EXPECT_LT(dropped * 1000, carried * 150) << knob << ": lost " << dropped << " of " << carried;
  }
  ASSERT_TRUE(sim.Send("bursts 0 0 0 1"));
}

TEST_F(PortSim, DropListBurstsAndDamagedBlocks) {
  StartSim();
  EnumerateAndOpen();
  struct {
    const char* on;
    const char* off;
    unsigned long resent;  // packets sent again, 0: only more than none
  } cases[] = {
      {"drop 5,6", "drop none", 2},
      {"drop 0", "drop none", 1},
      {"drop 694", "drop none", 1},  // the last packet: the pass ends on the time-out
      {"drop 100-1099", "drop none", 595},  // the whole tail from 100 on, in chunks of 640
      {"corrupt 10", "corrupt -1", 2},      // block 10 lies in packets 8 and 9
      {"burst 20 100", "burst 0 0", 140},
  };
  // The packets the camera loses are asked for again; a busy host that drops or delays others
  // as well makes the port ask for those too, never for a whole frame more.
  const unsigned long perFrame = gbit::PacketCount(kFrame, gbit::kDefaultDatagram);
  for (const auto& c : cases) {
    ASSERT_TRUE(sim.Send(c.on));
    const unsigned long before = sim.Stat("resent");
    ReadIntact(1);
    const unsigned long resent = sim.Stat("resent") - before;
    EXPECT_GE(resent, c.resent) << c.on;
    EXPECT_LT(resent, c.resent + perFrame) << c.on;
    ASSERT_TRUE(sim.Send(c.off));
  }
}

// Packets lost on their first transmission and again on their first resend: the resend pass
// that gets nothing back asks for the same packets once more instead of reading the whole
// frame again. The frame arrives whole from a single frame command.
TEST_F(PortSim, PacketsLostAgainOnTheirResend) {
  StartSim();
  EnumerateAndOpen();
  ReadIntact(1);
  struct {
    const char* drop;
    unsigned long packets;  // packets lost twice
  } cases[] = {
      {"drop-again 300", 1},      // the only packet of the resend pass
      {"drop-again 694", 1},      // the last packet: its pass and its resend pass time out
      {"drop-again 5,6", 2},      // every packet of the resend pass
      {"drop-again 0", 1},        // the first packet
  };
  const unsigned long perFrame = gbit::PacketCount(kFrame, gbit::kDefaultDatagram);
  for (const auto& c : cases) {
    ASSERT_TRUE(sim.Send(c.drop));
    const unsigned long frames0 = sim.Stat("frames"), resent0 = sim.Stat("resent");
    const unsigned long reqs0 = sim.Stat("resendreqs"), dropped0 = sim.Stat("dropped");
    ReadIntact(1);
    EXPECT_EQ(frames0 + 1, sim.Stat("frames")) << c.drop << ": the frame was asked for again";
    EXPECT_EQ(dropped0 + 2 * c.packets, sim.Stat("dropped")) << c.drop;
    // Two requests at least (the first answer lost); a busy host that drops others as well
    // makes the port ask for those too, never for a whole frame more.
    const unsigned long resent = sim.Stat("resent") - resent0, reqs = sim.Stat("resendreqs") - reqs0;
    EXPECT_GE(reqs, 2ul) << c.drop;
    EXPECT_GE(resent, c.packets) << c.drop;
    EXPECT_LT(resent, c.packets + perFrame) << c.drop;
    ASSERT_TRUE(sim.Send("drop-again none"));
  }
}

TEST_F(PortSim, RefusedStaleAndSilentReplies) {
  StartSim();
  EnumerateAndOpen();
  uint32_t st = 0;
  ASSERT_TRUE(sim.Send("stale 1"));
  EXPECT_EQ(1u, po.PoGetStatus(h, 0, &st));
  ASSERT_TRUE(sim.Send("stale 0"));
  EXPECT_EQ(0u, po.PoGetStatus(h, 0, &st));
  ASSERT_TRUE(sim.Send("status 14 3"));
  EXPECT_EQ(1u, po.PoGetStatus(h, 0, &st));
  ASSERT_TRUE(sim.Send("status 14 0"));
  // A live frame command the camera refuses with status 7 is a time-out (3).
  ASSERT_TRUE(sim.Send("status 9 7"));
  std::vector<uint8_t> buf(kFrame);
  uint32_t got = 5;
  EXPECT_EQ(3u, po.PoReadImage(h, 0, 0, 0, buf.data(), kFrame, 1, 0, &got));
  EXPECT_EQ(0u, got);
  ASSERT_TRUE(sim.Send("status 9 0"));
  // A reply shorter than the length it claims is not read.
  ASSERT_TRUE(sim.Send("truncate 14 12"));
  EXPECT_EQ(1u, po.PoGetStatus(h, 0, &st));
  ASSERT_TRUE(sim.Send("truncate 14 0"));
  EXPECT_EQ(0u, po.PoGetStatus(h, 0, &st));
  // A packet that never arrives: a resend pass that gets nothing starts a new attempt, four
  // attempts end in a time-out, and the read does not loop. Each attempt asks again at least
  // once; a busy host that drops or delays other datagrams as well may ask a few times more,
  // never beyond the passes of four attempts.
  ASSERT_TRUE(sim.Send("drop-always 5"));
  const unsigned long reqs = sim.Stat("resendreqs"), frames = sim.Stat("frames");
  EXPECT_EQ(3u, po.PoReadImage(h, 0, 0, 0, buf.data(), kFrame, 1, 0, &got));
  EXPECT_EQ(0u, got);
  EXPECT_EQ(4ul, sim.Stat("frames") - frames);
  EXPECT_GE(sim.Stat("resendreqs") - reqs, 4ul);
  EXPECT_LE(sim.Stat("resendreqs") - reqs, 4ul * 32);
  ASSERT_TRUE(sim.Send("drop-always none"));
  EXPECT_EQ(psim::kLiveSeedBase, ReadIntact(1) & 0xF0000000u);
  // A frame needing more than 29000 datagrams is refused without a frame command.
  const unsigned long cmds = sim.Stat("cmds");
  std::vector<uint8_t> huge(29001u * 1440u);
  EXPECT_EQ(1u, po.PoReadImage(h, 0, 0, 0, huge.data(), uint32_t(huge.size()), 1, 0, &got));
  EXPECT_LE(sim.Stat("cmds") - cmds, 1ul);  // only the information query of the read
  uint32_t code = 0;
  ASSERT_TRUE(sim.Send("hwerror 10001"));
  EXPECT_EQ(0u, po.PoGetErrorCode(h, &code));
  EXPECT_EQ(5u, code);
  ASSERT_TRUE(sim.Send("hwerror 0"));
  // A camera that sends nothing: the frame command fails (2007); the connection check after
  // it finds the camera gone, and from then on commands fail with 2008 without traffic.
  ASSERT_TRUE(sim.Send("silent 1"));
  EXPECT_EQ(2007u, po.PoReadImage(h, 0, 0, 0, buf.data(), kFrame, 0, 0, &got));
  ASSERT_TRUE(sim.Send("silent 0"));
  const unsigned long before = sim.Stat("cmds");
  EXPECT_EQ(1u, po.PoGetStatus(h, 0, &st));
  EXPECT_EQ(0u, po.PoGetErrorCode(h, &code));
  EXPECT_EQ(2008u, code);
  EXPECT_EQ(before, sim.Stat("cmds"));
}

// A reply that comes after its command gave up answers no later command, whether it waits on
// the socket when the next command goes out or arrives while that command waits; before, each
// later command took the previous one's reply and failed, and the camera never recovered.
TEST_F(PortSim, ReplyAfterItsCommandGaveUpAnswersNoLaterCommand) {
  StartSim();
  EnumerateAndOpen();
  uint32_t st = 0;
  // The status command waits 1.6 s for its reply, then asks again; the late reply to the
  // first try is not taken for the second's, whose own reply follows it.
  ASSERT_TRUE(sim.Send("late 14 1900"));
  EXPECT_EQ(0u, po.PoGetStatus(h, 0, &st));
  for (int i = 0; i < 100 && sim.Stat("late") < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(1ul, sim.Stat("late"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0u, po.PoGetStatus(h, 0, &st)) << "after the late reply, command " << i;
  EXPECT_EQ(1u, State());
  // The simulator holds the late reply back and answers nothing meanwhile: the next command's
  // own reply comes right after it.
  ASSERT_TRUE(sim.Send("late 14 1900"));
  EXPECT_EQ(0u, po.PoGetStatus(h, 0, &st));
  EXPECT_EQ(0u, po.PoGetStatus(h, 0, &st)) << "a late reply arrived during the wait";
  EXPECT_EQ(2ul, sim.Stat("late"));
  EXPECT_EQ(0u, po.PoGetStatus(h, 0, &st));
  EXPECT_EQ(psim::kLiveSeedBase, ReadIntact(1) & 0xF0000000u);
}

TEST_F(PortSim, OpenToleratesBusyAttachAndFailsWithoutCamera) {
  StartSim({"--attach-status", "9"});
  EnumerateAndOpen();  // status 9 on attach: the camera is already attached elsewhere
  EXPECT_EQ(0u, po.PoClose(h));
  h = nullptr;
  ASSERT_TRUE(sim.Send("silent 1"));
  void* h2 = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(1u, po.PoOpen(&items[0], &h2));
  EXPECT_EQ(reinterpret_cast<void*>(0x1), h2);
  ASSERT_TRUE(sim.Send("silent 0"));
  ASSERT_EQ(0u, po.PoOpen(&items[0], &h));
}

}  // namespace
