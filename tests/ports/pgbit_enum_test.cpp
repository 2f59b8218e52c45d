// Broadcast discovery against simulated P cameras in the camera namespace of the harness.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "GEEnum.h"
#include "psim/PsimProcess.h"

namespace {

uint32_t Dotted(const char* t) {
  uint32_t v = 0;
  StringAddressToLong(t, &v);
  return v;
}

struct EnumSim : ::testing::Test {
  void SetUp() override {
    if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  }
};

TEST_F(EnumSim, FindsTheCameraWithItsRecord) {
  psim::CSimProcess sim;
  ASSERT_TRUE(sim.Start({"--bind", std::getenv("ZR_CAM_IP"), "--type", "19", "--submodel", "11", "--serial",
                         "3000000123", "--linkfw", "131"}));
  std::vector<_ZR_ENUMITEMEX> items(128);
  uint32_t count = 128;
  GEEnumerate(items.data(), &count, GE_ENUM_P, 1029, 0);
  ASSERT_EQ(1u, count);
  const _ZR_ENUMITEMEX& r = items[0];
  EXPECT_EQ(18u, r.Item.CameraType);  // type 19 with sub-model 11
  EXPECT_EQ(4u, r.Item.SubModel);
  EXPECT_EQ(3000000123u, r.Item.SerialNumber);
  EXPECT_EQ(131u, r.Item.Cfw2Version);
  EXPECT_EQ(Dotted(std::getenv("ZR_CAM_IP")), r.Item.CamIpAddress);
  EXPECT_STREQ(std::getenv("ZR_CAM_IP"), r.CamIpText);
  EXPECT_EQ("[" + std::string(std::getenv("ZR_HOST_IP")) + "]", std::string(r.AdIpText));
  EXPECT_STREQ("[255.255.255.0]", r.AdMaskText);

  // The same camera in K discovery is not recorded; a camera that stays silent neither.
  count = 128;
  GEEnumerate(items.data(), &count, GE_ENUM_K, 1029, 0);
  EXPECT_EQ(0u, count);
  ASSERT_TRUE(sim.Send("silent 1"));
  count = 128;
  GEEnumerate(items.data(), &count, GE_ENUM_P, 1029, 0);
  EXPECT_EQ(0u, count);
  ASSERT_TRUE(sim.Send("silent 0"));
  // An adapter argument that matches no adapter probes nothing.
  count = 128;
  GEEnumerate(items.data(), &count, GE_ENUM_P, 1029, Dotted("10.1.2.3"));
  EXPECT_EQ(0u, count);
  count = 128;
  GEEnumerate(items.data(), &count, GE_ENUM_P, 1029, Dotted(std::getenv("ZR_HOST_IP")));
  EXPECT_EQ(1u, count);
}

TEST_F(EnumSim, NeverWritesPastTheCapacity) {
  // A second camera address on the camera side of the pair.
  const std::string cmd = std::string("ip -n ") + psim::CamNamespace() + " addr add 10.77.0.3/24 dev " +
                          std::getenv("ZR_CAM_IF");
  ASSERT_EQ(0, std::system(cmd.c_str()));
  psim::CSimProcess a, b;
  ASSERT_TRUE(a.Start({"--bind", std::getenv("ZR_CAM_IP"), "--serial", "11"}));
  ASSERT_TRUE(b.Start({"--bind", "10.77.0.3", "--serial", "22", "--mac-low", "0xC2AB9999"}));
  std::vector<_ZR_ENUMITEMEX> items(3);
  uint32_t count = 3;
  GEEnumerate(items.data(), &count, GE_ENUM_P, 1029, 0);
  ASSERT_EQ(2u, count);
  EXPECT_NE(items[0].Item.SerialNumber, items[1].Item.SerialNumber);
  // Room for one: one record, and the guard record behind it stays untouched.
  std::memset(&items[1], 0xAB, sizeof items[1]);
  count = 1;
  GEEnumerate(items.data(), &count, GE_ENUM_P, 1029, 0);
  EXPECT_EQ(1u, count);
  EXPECT_EQ(0xABABABABu, items[1].Item.Size);
}

}  // namespace
