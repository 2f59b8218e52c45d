// The plug-in libZrPortQF through its Po* interface (loaded with dlopen, as the driver does)
// against the simulated QF camera in the camera namespace: discovery, open, status and
// announcements, raw and unchanged JPEG frames, lost and reordered segments with the
// network-performance steps, six failed attempts, live frames, settings in both directions.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Ports.h"
#include "ZrSettings.h"
#include "psim/PsimProcess.h"

#ifndef ZR_QF_PLUGIN
#error "ZR_QF_PLUGIN must name the plug-in file"
#endif

namespace {

constexpr uint32_t kFrameBytes = 20000;

struct Po {
  void* lib = nullptr;
#define PO_MEMBER(kind, fwd, name, method, params, args) PFN_##name name = nullptr;
  PO_FUNCTIONS(PO_MEMBER)
#undef PO_MEMBER
  bool Load() {
    lib = dlopen(ZR_QF_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
#define PO_BIND(kind, fwd, name, method, params, args) \
  name = reinterpret_cast<PFN_##name>(dlsym(lib, #name)); \
  if (!name) return false;
    PO_FUNCTIONS(PO_BIND)
#undef PO_BIND
    return true;
  }
  // The plug-in stays loaded (the OS library keeps heap state for the life of the module).
};

// The simulated camera's frame content, computed independently of the simulator.
uint8_t Pattern(uint32_t frame, uint32_t i) { return uint8_t(frame * 31u + i * 7u + (i >> 8)); }

struct Announcements {
  std::mutex m;
  std::vector<std::string> texts;
  static void Callback(void* ctx, char* text) {
    auto* self = static_cast<Announcements*>(ctx);
    std::lock_guard<std::mutex> l(self->m);
    self->texts.emplace_back(text);
  }
  size_t Count() {
    std::lock_guard<std::mutex> l(m);
    return texts.size();
  }
};

struct QFSim : ::testing::Test {
  psim::CSimProcess sim;
  Po po;
  std::vector<_ZR_ENUMITEMEX> items = std::vector<_ZR_ENUMITEMEX>(128);
  void* h = nullptr;
  std::string camIp;

  void SetUp() override {
    if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
    ASSERT_TRUE(po.Load()) << dlerror();
    camIp = std::getenv("ZR_CAM_IP");
  }
  void TearDown() override {
    if (h) {
      EXPECT_EQ(0u, po.PoClose(h));
    }
    h = nullptr;
  }
  void StartSim(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--addr", "01", "--serial", "150443", "--model", "9", "--name", "QCam",
                                     "--frame-bytes", std::to_string(kFrameBytes), "--segment", "4096",
                                     "--netperf", "2000"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(sim.Start(args));
  }
  uint32_t Discover(uint32_t known = 0) {
    EXPECT_EQ(0u, po.PoLinkInit(0, 0, nullptr));
    uint32_t count = uint32_t(items.size());
    EXPECT_EQ(0u, po.PoEnumerate(items.data(), &count, known));
    return count;
  }
  void DiscoverAndOpen() {
    ASSERT_EQ(Discover(), 1u);
    ASSERT_EQ(0u, po.PoOpen(&items[0], &h));
    ASSERT_NE(h, nullptr);
  }
  // One frame request through PoReadData; 0 success.
  uint32_t Read(std::vector<uint8_t>& buf, uint32_t live, uint32_t frame, uint32_t flags) {
    const uint32_t req[3] = {live, frame, flags};
    std::memcpy(buf.data(), req, sizeof req);
    return po.PoReadData(h, buf.data(), uint32_t(buf.size()), 0);
  }
  static void ExpectMapped(const std::vector<uint8_t>& buf, uint32_t frame) {
    for (uint32_t i = 0; i < kFrameBytes; ++i)
      ASSERT_EQ(buf[i], uint8_t(255 - Pattern(frame, i))) << "byte " << i;  // tone table entry b is (255 - b) x 4
  }
};

TEST_F(QFSim, DiscoveryFillsTheRecordAndSkipsKnownCameras) {
  StartSim();
  ASSERT_EQ(Discover(), 1u);
  const _ZR_ENUMITEMEX& r = items[0];
  EXPECT_EQ(r.Item.CameraID, 0x2001u);
  EXPECT_EQ(r.Item.Size, 356u);
  EXPECT_STREQ(r.CamIpText, camIp.c_str());
  EXPECT_EQ(r.Item.CameraType, 14u);
  EXPECT_EQ(r.Item.SerialNumber, 150443u);
  EXPECT_EQ(r.Item.CmdPort, 1027u);
  EXPECT_EQ(r.Item.LinkType, 1u);
  EXPECT_EQ(r.Item.MiscCaps, 0x40u);
  EXPECT_EQ(r.Item.CfwVersion, 0x03060600u);
  EXPECT_STREQ(r.Item.Name, "QCam");
  EXPECT_EQ(r.InterfaceMajor, 1);
  EXPECT_NE(r.Item.AdIpAddress, 0u);
  // Already present: nothing appended.
  EXPECT_EQ(Discover(1), 1u);
  // No room left: nothing written past the capacity.
  uint32_t count = 0;
  std::vector<_ZR_ENUMITEMEX> none(1);
  std::memset(none.data(), 0x5A, sizeof(_ZR_ENUMITEMEX));
  EXPECT_EQ(0u, po.PoEnumerate(none.data(), &count, 0));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(none[0].Item.Size, 0x5A5A5A5Au);
}

TEST_F(QFSim, OpenFailsOnASilentCamera) {
  StartSim();
  ASSERT_EQ(Discover(), 1u);
  ASSERT_TRUE(sim.Send("silent 1"));
  void* handle = nullptr;
  EXPECT_NE(0u, po.PoOpen(&items[0], &handle));
  EXPECT_EQ(handle, nullptr);
}

TEST_F(QFSim, OpenSendsTheSetUpAndReadsTheState) {
  StartSim({"--state", "2"});
  DiscoverAndOpen();
  EXPECT_EQ(sim.StatText("last99"), "#0199");
  EXPECT_EQ(sim.StatText("last9E"), "#019E00");
  EXPECT_EQ(sim.StatText("last0C"), "#010C00\"0\"");
  EXPECT_EQ(sim.StatText("last47"), "#014700000000000000");
  EXPECT_EQ(sim.Stat("n98"), 1u);  // state 2 is outside 4-6
  uint32_t status = 0;
  ASSERT_TRUE(sim.Send("state 3"));
  ASSERT_EQ(0u, po.PoGetStatus(h, 0, &status));
  EXPECT_EQ(status, (3u << 16) | 1u);
}

TEST_F(QFSim, RawFrameMappedThroughTheToneTable) {
  StartSim();
  DiscoverAndOpen();
  std::vector<uint8_t> buf(kFrameBytes + 100);
  ASSERT_EQ(0u, Read(buf, 0, 3, 1));
  ExpectMapped(buf, 3);
  // first frame 1000 (0x3E8) + 3, listening port 1315 + 2 x address
  EXPECT_EQ(sim.StatText("last88"), "#0188000003EB0525");
  EXPECT_EQ(sim.StatText("last87"), "#018700");
  EXPECT_EQ(sim.StatText("last9C"), "#019C000000000040003000");
  // The border of that frame, in host order, without traffic.
  const unsigned long streams = sim.Stat("streams");
  std::vector<uint8_t> border(1024);
  ASSERT_EQ(0u, Read(border, 0, 0, 2));
  uint16_t w, frameNo;
  std::memcpy(&w, &border[289], 2);
  std::memcpy(&frameNo, &border[30], 2);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(frameNo, 3);
  EXPECT_EQ(sim.Stat("streams"), streams);
}

TEST_F(QFSim, RawFrameKeptWhenTheBorderSaysSo) {
  StartSim({"--tone-switch", "1"});
  DiscoverAndOpen();
  std::vector<uint8_t> buf(kFrameBytes);
  ASSERT_TRUE(sim.Send("sizefirst 1"));
  ASSERT_EQ(0u, Read(buf, 0, 5, 1));
  for (uint32_t i = 0; i < kFrameBytes; ++i) ASSERT_EQ(buf[i], Pattern(5, i)) << i;
}

TEST_F(QFSim, UnchangedJpegStreamWithItsHeader) {
  StartSim();
  DiscoverAndOpen();
  std::vector<uint8_t> buf(kFrameBytes + 4096);
  ASSERT_EQ(0u, Read(buf, 0, 2, 4));
  uint32_t total = 0;
  std::memcpy(&total, buf.data(), 4);
  const uint32_t header = 306;  // one component, no restart interval
  ASSERT_EQ(total, header + kFrameBytes);
  EXPECT_EQ(buf[4], 0xFF);
  EXPECT_EQ(buf[5], 0xD8);
  for (uint32_t i = 0; i < kFrameBytes; ++i) ASSERT_EQ(buf[4 + header + i], Pattern(2, i)) << i;
  EXPECT_EQ(sim.StatText("last87"), "#018704");
  // A buffer too small for header and data is refused, not overrun.
  std::vector<uint8_t> small(kFrameBytes + 100);
  EXPECT_EQ(1u, Read(small, 0, 2, 4));
}

TEST_F(QFSim, GreyJpegFrameDecoded) {
  StartSim({"--jpeg", "1", "--width", "64", "--height", "48"});
  DiscoverAndOpen();
  std::vector<uint8_t> buf(64 * 48 + 16, 0xEE);
  ASSERT_EQ(0u, Read(buf, 0, 7, 0));
  EXPECT_EQ(sim.StatText("last87"), "#018704");
  int worst = 0;
  for (unsigned y = 0; y < 48; ++y)
    for (unsigned x = 0; x < 64; ++x) {
      const int want = int((x * 200u) / 63 + (y * 40u) / 47);
      worst = std::max(worst, std::abs(int(buf[y * 64 + x]) - want));
    }
  EXPECT_LE(worst, 12);  // lossy at scale 50, but the same picture
  EXPECT_EQ(buf[64 * 48], 0xEE);  // one byte a pixel, nothing past the image
  // A buffer smaller than the image is refused.
  std::vector<uint8_t> small(64 * 48 - 1);
  EXPECT_EQ(1u, Read(small, 0, 7, 0));
}

TEST_F(QFSim, ColourJpegFrameDecodedBlueFirst) {
  StartSim({"--jpeg", "1", "--color", "1", "--width", "64", "--height", "48"});
  DiscoverAndOpen();
  EXPECT_EQ(sim.StatText("last71"), "#017103");
  std::vector<uint8_t> buf(64 * 48 * 3, 0);
  ASSERT_EQ(0u, Read(buf, 0, 1, 0));
  int worst = 0;
  for (unsigned y = 0; y < 48; ++y)
    for (unsigned x = 0; x < 64; ++x) {
      const uint8_t* p = &buf[(y * 64 + x) * 3];
      const int red = int((x * 200u) / 63 + (y * 40u) / 47), green = 100, blue = int(230 - x * 3);
      worst = std::max({worst, std::abs(p[0] - blue), std::abs(p[1] - green), std::abs(p[2] - red)});
    }
  EXPECT_LE(worst, 24);  // lossy, chroma at half width
}

TEST_F(QFSim, LostOrReorderedSegmentsRetryOnTheNextPort) {
  StartSim();
  DiscoverAndOpen();
  std::vector<uint8_t> buf(kFrameBytes);
  ASSERT_TRUE(sim.Send("drop 1"));
  ASSERT_EQ(0u, Read(buf, 0, 4, 1));
  ExpectMapped(buf, 4);
  EXPECT_EQ(sim.Stat("streams"), 2u);
  EXPECT_EQ(sim.Stat("n86"), 1u);                          // download aborted between the attempts
  EXPECT_EQ(sim.StatText("last88"), "#0188000003EC0527");  // attempt 1: port 1317 + 2
  EXPECT_EQ(sim.Stat("netperf"), 2000u);                   // raised to 3000, then back

  ASSERT_TRUE(sim.Send("reorder 1"));
  ASSERT_EQ(0u, Read(buf, 0, 6, 1));
  ExpectMapped(buf, 6);
  EXPECT_EQ(sim.Stat("streams"), 4u);
  EXPECT_EQ(sim.Stat("n86"), 2u);
}

TEST_F(QFSim, SixFailedAttemptsFailTheRead) {
  StartSim();
  DiscoverAndOpen();
  std::vector<uint8_t> buf(kFrameBytes);
  ASSERT_TRUE(sim.Send("drop 6"));
  EXPECT_EQ(1u, Read(buf, 0, 1, 1));
  EXPECT_EQ(sim.Stat("streams"), 6u);
  EXPECT_EQ(sim.Stat("n86"), 5u);
  EXPECT_EQ(sim.Stat("netperf"), 7000u);
  // The next good frame comes down one step.
  ASSERT_EQ(0u, Read(buf, 0, 1, 1));
  EXPECT_EQ(sim.Stat("netperf"), 6000u);
}

TEST_F(QFSim, LiveFramesMoveTheirPortAndBusyCamerasGiveZeros) {
  StartSim();
  DiscoverAndOpen();
  Announcements ann;
  ASSERT_EQ(0u, po.PoSetAnnouncementCallback(h, &Announcements::Callback, &ann));
  std::vector<uint8_t> buf(kFrameBytes + 4096);
  ASSERT_EQ(0u, Read(buf, 1, 0, 4));
  EXPECT_EQ(sim.StatText("last8C"), "#018C010524");
  ASSERT_EQ(0u, Read(buf, 1, 0, 4));
  EXPECT_EQ(sim.StatText("last8C"), "#018C01052C");  // 1314 + 2 x (1 + 4 x 1)
  // Live data that is not a decodable JPEG fails instead of passing as a frame.
  EXPECT_EQ(1u, Read(buf, 1, 0, 0));

  // The camera announces download state 5: live requests give zeros without traffic.
  ASSERT_TRUE(sim.Send("announce #0101A40500"));
  for (int i = 0; i < 100 && ann.Count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(ann.Count(), 1u) << "multicast announcement not received";
  EXPECT_EQ(ann.texts[0], "#0101A405_[" + camIp + "]");
  const unsigned long streams = sim.Stat("streams");
  std::memset(buf.data() + 12, 0x77, 64);
  ASSERT_EQ(0u, Read(buf, 1, 0, 4));
  for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0) << i;
  EXPECT_EQ(sim.Stat("streams"), streams);
}

TEST_F(QFSim, SettingsWrittenAndReadBack) {
  StartSim();
  DiscoverAndOpen();
  _ZR_SETTINGS s{};
  s.Size = 1024;
  s.NetPerform = 2500;
  s.RoiWidth = 640;
  s.RoiHeight = 480;
  s.Frames = 50;
  s.PreTrig = 10;
  s.PeriodSteps = 1000000;
  s.ExposureSteps = 400000;
  ASSERT_EQ(0u, po.PoWriteData(h, 0, &s, sizeof s));
  EXPECT_EQ(sim.StatText("last90"), "#019002800" "1E0");
  EXPECT_EQ(sim.StatText("last06"), "#010606060600000027");
  EXPECT_EQ(sim.StatText("last07"), "#0107020190");
  EXPECT_EQ(sim.Stat("netperf"), 2500u);
  _ZR_SETTINGS r{};
  ASSERT_EQ(0u, po.PoReadFlashMemoryBlocks(h, 0, 0, &r));
  EXPECT_EQ(r.Size, 1024u);
  EXPECT_EQ(r.MaxWidth, 1504u);
  EXPECT_EQ(r.Frames, 16u);
  EXPECT_EQ(r.PreTrig, 10u);  // 16 - 1 - trigger position 5
  EXPECT_EQ(r.PeriodNs, 1000000u);
  EXPECT_EQ(r.ExposureNs, 1000000u);
  uint32_t index = 0;
  ASSERT_EQ(0u, po.PoGetLatestFrameIndex(h, &index));
  EXPECT_EQ(index, 15u);
  ASSERT_EQ(0u, po.PoEraseMemory(h));
}

}  // namespace
