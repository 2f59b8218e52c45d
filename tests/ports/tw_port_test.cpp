// The plug-in libZrPortTW through its Po* interface (loaded with dlopen, as the driver does)
// against the simulated TW camera in the camera namespace: discovery and its record, open,
// a recorded frame with its row pairs put apart, a live frame, close.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Ports.h"
#include "psim/PsimProcess.h"

#ifndef ZR_TW_PLUGIN
#error "ZR_TW_PLUGIN must name the plug-in file"
#endif

namespace {

uint8_t WorkByte(uint32_t o) { return uint8_t(o * 7 + o / 1024); }

struct Po {
  void* lib = nullptr;
#define PO_MEMBER(kind, fwd, name, method, params, args) PFN_##name name = nullptr;
  PO_FUNCTIONS(PO_MEMBER)
#undef PO_MEMBER
  bool Load() {
    lib = dlopen(ZR_TW_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
#define PO_BIND(kind, fwd, name, method, params, args) \
  name = reinterpret_cast<PFN_##name>(dlsym(lib, #name)); \
  if (!name) return false;
    PO_FUNCTIONS(PO_BIND)
#undef PO_BIND
    return true;
  }
};

TEST(TWPlugin, DiscoverOpenReadClose) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  Po po;
  ASSERT_TRUE(po.Load()) << dlerror();
  psim::CSimProcess sim;
  ASSERT_TRUE(sim.Start({"--addr", "2A", "--model", "6"}));
  std::vector<_ZR_ENUMITEMEX> items(16);
  ASSERT_EQ(0u, po.PoLinkInit(0, 0, nullptr));
  uint32_t count = uint32_t(items.size());
  ASSERT_EQ(0u, po.PoEnumerate(items.data(), &count, 0));
  ASSERT_EQ(count, 1u);
  const _ZR_ENUMITEMEX& r = items[0];
  EXPECT_EQ(r.Item.CameraID, 0x7001u);
  EXPECT_EQ(r.Item.CmdPort, 1025u);
  EXPECT_EQ(r.Item.CameraType, 17u);
  EXPECT_EQ(r.Item.SerialNumber, 0x2Au * 101u);
  EXPECT_EQ(r.Item.CfwVersion, 17u);
  EXPECT_EQ(r.CamAddress, 0x2A);
  EXPECT_STREQ(r.CamIpText, std::getenv("ZR_CAM_IP"));
  EXPECT_STREQ(r.Item.Name, "Cam_TW17004242");

  // A second search keeps the known camera and adds nothing.
  uint32_t again = uint32_t(items.size());
  ASSERT_EQ(0u, po.PoEnumerate(items.data(), &again, 1));
  EXPECT_EQ(again, 1u);

  void* h = nullptr;
  ASSERT_EQ(0u, po.PoOpen(&items[0], &h));
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> buf(196608, 0);
  const uint32_t req[3] = {0, 2, 0};
  std::memcpy(buf.data(), req, sizeof req);
  ASSERT_EQ(0u, po.PoReadData(h, buf.data(), uint32_t(buf.size()), 0));
  for (uint32_t row = 0; row < 384; ++row)
    for (uint32_t x = 0; x < 512; ++x) {
      const uint32_t o = (row / 2) * 1024 + (x / 2) * 4 + (row % 2) * 2 + (x % 2);
      ASSERT_EQ(buf[row * 512 + x], WorkByte(o)) << "row " << row << " x " << x;
    }
  const uint32_t live[3] = {1, 0, 0};
  std::memcpy(buf.data(), live, sizeof live);
  ASSERT_EQ(0u, po.PoReadData(h, buf.data(), 4096, 0));
  EXPECT_EQ(buf[0], 128);
  EXPECT_EQ(buf[4095], 128);
  EXPECT_EQ(0u, po.PoClose(h));
}

}  // namespace
