// Ethernet utilities: address texts and numbers, forbidden addresses, the adapter list with
// its MTU over an injected adapter source, and the ARP look-up over a sample table. No socket
// is opened here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "GEEnum.h"
#include "GbitProto.h"
#include "GEUtils.h"
#include "libzros.h"

namespace {

// Checks the address helpers, the adapter list and the discovery records against fixed expected
// values, written with a helper that packs four octets with the first in the highest byte. The
// adapter tests run on a fixture that swaps in a fake adapter source and withdraws it afterwards;
// the ARP test does the same with a temporary table file. The record test is one sequence: its
// item array and count carry over from call to call, so moving or removing a call changes what the
// later ones must return.
uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d;
}

TEST(GEAddress, MacTextsAndWords) {
  char t[kGeAddrTextSize];
  // The low word comes first in the arguments, yet the text starts with the high word: 0x0050
  // gives 00-50, then 0xC2AB1234 gives C2-AB-12-34.
  MACAddressToString(0xC2AB1234, 0x0050, t);
  EXPECT_STREQ("00-50-C2-AB-12-34", t);
  uint32_t lo = 0, hi = 0;
  StringToMACAddress("00:50:c2:ab:12:34", &lo, &hi);
  EXPECT_EQ(0xC2AB1234u, lo);
  EXPECT_EQ(0x0050u, hi);
  StringToMACAddress("AA-BB-CC-DD-EE-FF", &lo, &hi);
  EXPECT_EQ(0xCCDDEEFFu, lo);
  EXPECT_EQ(0xAABBu, hi);
  // An empty text leaves the words untouched in the record conversion.
  lo = 7;
  // Nonzero start values tell "left alone" apart from "cleared to 0".
  hi = 9;
  MACStringToNumber("", &lo, &hi);
  EXPECT_EQ(7u, lo);
  EXPECT_EQ(9u, hi);
  MACStringToNumber("01:02:03:04:05:06", &lo, &hi);
  EXPECT_EQ(0x03040506u, lo);
  EXPECT_EQ(0x0102u, hi);
}

TEST(GEAddress, DottedTexts) {
  char t[kGeAddrTextSize];
  ByteAddressToString(Ip(10, 77, 0, 2), t);
  EXPECT_STREQ("[10.77.0.2]", t);
  // A missing last octet reads as 0, a trailing CR LF is ignored, and 300 becomes 300 - 256 = 44.
  struct {
    const char* text;
    bool square;
    uint32_t want;
  } cases[] = {
      {"[10.0.0.5]", true, Ip(10, 0, 0, 5)},
      {"[10.0.0]", true, Ip(10, 0, 0, 0)},
      {"192.168.1.300", false, Ip(192, 168, 1, 44)},  // cut to 8 bits
      {"172.16.5.4\r\n", false, Ip(172, 16, 5, 4)},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    // Starts at 1 so that the 0 expected for the empty text must really be written by the call.
    uint32_t v = 1;
    if (c.square) StringAddressToLongSquare(c.text, &v);
    else StringAddressToLong(c.text, &v);
    EXPECT_EQ(c.want, v) << c.text;
  }
  // The record conversion takes both forms, with and without square brackets.
  uint32_t v = 0;
  IPStringToNumber("[10.77.0.1]", &v);
  EXPECT_EQ(Ip(10, 77, 0, 1), v);
  IPStringToNumber("255.255.255.0", &v);
  EXPECT_EQ(Ip(255, 255, 255, 0), v);
}

TEST(GEAddress, ForbiddenAddresses) {
  const uint32_t m24 = Ip(255, 255, 255, 0);
  struct {
    uint32_t a, m;
    int want;
  } cases[] = {
      {Ip(127, 0, 0, 1), m24, 1},   {Ip(224, 0, 0, 1), m24, 1},  {Ip(239, 1, 1, 1), m24, 1},
      {Ip(192, 168, 1, 255), m24, 1}, {Ip(192, 168, 1, 0), m24, 1}, {Ip(192, 168, 1, 10), m24, 0},
      {0, 0, 0},                    {Ip(240, 0, 0, 1), m24, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, IsForbiddenAddress(c.a, c.m)) << std::hex << c.a;
}

// Two made-up adapters (no traffic: the lists are only read).
int FakeSource(OS_NET_IF_ENTRY* ifs, int maxIfs, int* nIfs, OS_NET_ADDR_ENTRY* addrs, int maxAddrs, int* nAddrs) {
  // The three entries differ on purpose: one with a large MTU, one with MTU 0, and a loopback one
  // of another type that the adapter list must leave out.
  const OS_NET_IF_ENTRY i[] = {
      {"fake0", OS_IF_TYPE_ETHERNET, 9000, "02:00:00:00:00:01"},
      {"fake1", OS_IF_TYPE_ETHERNET, 0, "02:00:00:00:00:02"},
      {"lo", OS_IF_TYPE_OTHER, 65536, ""},
  };
  const OS_NET_ADDR_ENTRY a[] = {
      {"fake0", 1, 1, "10.99.1.1", "255.255.255.0"},
      {"fake1", 1, 1, "10.99.2.1", "255.255.0.0"},
      {"lo", 1, 1, "127.0.0.1", "255.0.0.0"},
  };
  *nIfs = 3;
  *nAddrs = 3;
  // The caller's arrays may hold fewer than three entries, so each copy stops at its capacity.
  for (int k = 0; k < 3 && k < maxIfs; ++k) ifs[k] = i[k];
  for (int k = 0; k < 3 && k < maxAddrs; ++k) addrs[k] = a[k];
  return 0;
}

// gtest runs TearDown even after a failed ASSERT, so the fake source does not stay in place for
// later tests.
struct FakeAdapters : ::testing::Test {
  void SetUp() override { OS_NetSetSourceForTest(FakeSource); }
  void TearDown() override { OS_NetSetSourceForTest(nullptr); }
};

TEST_F(FakeAdapters, ListAndMtu) {
  _NET_AD_DESCR list[8];
  // Capacity on the way in, number of adapters listed on the way out; it has to be set again
  // before the next call.
  int n = 8;
  ASSERT_EQ(2, EnumerateNetworkAdapters(list, &n));
  ASSERT_EQ(2, n);
  EXPECT_STREQ("[10.99.1.1]", list[0].szIP);
  EXPECT_STREQ("[255.255.255.0]", list[0].szMask);
  EXPECT_STREQ("02:00:00:00:00:01", list[0].szMAC);
  EXPECT_EQ(Ip(10, 99, 1, 1), list[0].nIP);
  EXPECT_EQ(9000u, list[0].nMTU);
  // The list reports the MTU of 0 as it is; the look-up by address below turns it into 1500.
  EXPECT_EQ(0u, list[1].nMTU);
  // Capacity 1: the second adapter is left out.
  n = 1;
  EXPECT_EQ(1, EnumerateNetworkAdapters(list, &n));
  EXPECT_EQ(1, n);

  uint32_t mtu = 0;
  FindAdapterMTU(Ip(10, 99, 1, 1), &mtu);
  EXPECT_EQ(9000u, mtu);
  FindAdapterMTU(Ip(10, 99, 2, 1), &mtu);
  EXPECT_EQ(1500u, mtu);
  // No adapter has this address, and the answer is again 1500.
  FindAdapterMTU(Ip(10, 1, 1, 1), &mtu);
  EXPECT_EQ(1500u, mtu);

  uint32_t out, mask, hi, lo;
  EXPECT_EQ(1, FindAdapterAddresses(Ip(10, 99, 2, 1), &out, &mask, &hi, &lo));
  EXPECT_EQ(Ip(255, 255, 0, 0), mask);
  EXPECT_EQ(0x0200u, hi);
  EXPECT_EQ(0x00000002u, lo);
  EXPECT_EQ(0, FindAdapterAddresses(Ip(1, 2, 3, 4), &out, &mask, &hi, &lo));
  EXPECT_EQ(0u, mask);

  uint32_t ip = 5;
  EXPECT_EQ(1, IPAddressFromMACAddress("02:00:00:00:00:02", &ip));
  EXPECT_EQ(Ip(10, 99, 2, 1), ip);
  EXPECT_EQ(0, IPAddressFromMACAddress("02:00:00:00:00:09", &ip));
  EXPECT_EQ(0u, ip);
}

TEST(GEAddress, ArpLookup) {
  // mkstemp writes the unique name into this text, so it must be a writable array.
  char path[] = "/tmp/zr_arp_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The incomplete entry has to stay first, because the look-up for address 0 below takes the
  // first entry.
  const std::string table =
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "10.77.0.9        0x1         0x0         00:00:00:00:00:00     *        zh1\n"
      "10.77.0.2        0x1         0x2         aa:bb:cc:dd:ee:ff     *        zh1\n"
      "10.77.0.3        0x1         0x2         00:50:c2:00:00:07     *        zh1\n";
  ASSERT_EQ(ssize_t(table.size()), write(fd, table.data(), table.size()));
  close(fd);
  GESetArpTableForTest(path);
  uint32_t a = Ip(10, 77, 0, 3), hi = 0, lo = 0;
  EXPECT_EQ(1, MACAddressFromIPAddress(a, hi, lo));
  EXPECT_EQ(0x0050u, hi);
  EXPECT_EQ(0xC2000007u, lo);
  a = Ip(10, 77, 0, 9);  // incomplete entry: all-zero address
  EXPECT_EQ(0, MACAddressFromIPAddress(a, hi, lo));
  a = 0;  // the first entry whatever its address: here the incomplete one
  EXPECT_EQ(0, MACAddressFromIPAddress(a, hi, lo));
  a = Ip(10, 1, 1, 1);
  EXPECT_EQ(0, MACAddressFromIPAddress(a, hi, lo));
  // Only EXPECT checks stand since the path was set, so this reset and the unlink are reached even
  // when a look-up fails.
  GESetArpTableForTest(nullptr);
  unlink(path);
}

// Reply records of the discovery thread, without sockets.
TEST(GEEnumRecord, BinaryAndTextReplies) {
  _NET_AD_DESCR ad{};
  std::strcpy(ad.szMAC, "02:00:00:00:00:01");
  std::strcpy(ad.szIP, "[10.99.1.1]");
  std::strcpy(ad.szMask, "[255.255.255.0]");
  std::vector<_ZR_ENUMITEMEX> items(3);
  uint32_t found = 0;
  // Byte 0 stays 0, the accepted status, and byte 3 repeats the discovery command code 1. Type 19
  // with 11 in the upper half of the word at 28 must be recorded as type 18, sub-model 4.
  uint8_t rep[64] = {};
  rep[3] = 1;
  gbit::PutLE32(rep, 8, 19);
  gbit::PutLE32(rep, 16, 5555);
  gbit::PutLE32(rep, 24, 0x0183);
  gbit::PutLE32(rep, 28, 11u << 16);
  gbit::PutLE32(rep, 36, 0x50);
  gbit::PutLE32(rep, 40, 0xC2AB1234);
  const uint32_t cam = Ip(10, 99, 1, 7);
  EXPECT_TRUE(GERecordReply(items.data(), &found, 3, GE_ENUM_P, rep, 64, cam, ad));
  EXPECT_FALSE(GERecordReply(items.data(), &found, 3, GE_ENUM_P, rep, 64, cam, ad));  // same sender
  // This call and the next use new sender addresses, so the refusal cannot come from the
  // same-sender rule.
  EXPECT_FALSE(GERecordReply(items.data(), &found, 3, GE_ENUM_P, rep, 51, Ip(10, 99, 1, 8), ad));  // short
  EXPECT_FALSE(GERecordReply(items.data(), &found, 3, GE_ENUM_K, rep, 64, Ip(10, 99, 1, 9), ad));  // P in K mode
  ASSERT_EQ(1u, found);
  const _ZR_ENUMITEMEX& r = items[0];
  EXPECT_EQ(18u, r.Item.CameraType);
  EXPECT_EQ(4u, r.Item.SubModel);
  EXPECT_EQ(5555u, r.Item.SerialNumber);
  EXPECT_EQ(0x0183u, r.Item.Cfw2Version);
  EXPECT_EQ(0xC2AB1234u, r.Item.CamMacLow);
  EXPECT_EQ(cam, r.Item.CamIpAddress);
  // The camera address is stored without brackets, while the adapter's text keeps those it came
  // with.
  EXPECT_STREQ("10.99.1.7", r.CamIpText);
  EXPECT_STREQ("[10.99.1.1]", r.AdIpText);
  EXPECT_STREQ("02:00:00:00:00:01", r.AdMacText);

  // Text replies: two identify lines of one camera give one record from the first line.
  const char text[] = "#1A0054 first\n#2B0054 second\n";
  EXPECT_TRUE(GERecordReply(items.data(), &found, 3, GE_ENUM_TEXT, reinterpret_cast<const uint8_t*>(text),
                            uint32_t(std::strlen(text)), Ip(10, 99, 1, 20), ad));
  // The two digits after # are read as hexadecimal; 2B from the second line is not used.
  EXPECT_EQ(0x1A, items[1].CamAddress);
  EXPECT_FALSE(GERecordReply(items.data(), &found, 3, GE_ENUM_TEXT, reinterpret_cast<const uint8_t*>(text),
                             uint32_t(std::strlen(text)), Ip(10, 99, 1, 20), ad));
  const char noId[] = "#1A0055\n";
  EXPECT_FALSE(GERecordReply(items.data(), &found, 3, GE_ENUM_TEXT, reinterpret_cast<const uint8_t*>(noId),
                             uint32_t(std::strlen(noId)), Ip(10, 99, 1, 21), ad));
  // Capacity reached: nothing more is written.
  EXPECT_TRUE(GERecordReply(items.data(), &found, 3, GE_ENUM_P, rep, 64, Ip(10, 99, 1, 30), ad));
  // A new sender with a valid reply, so only the full array can be the reason for refusal.
  EXPECT_FALSE(GERecordReply(items.data(), &found, 3, GE_ENUM_P, rep, 64, Ip(10, 99, 1, 31), ad));
  EXPECT_EQ(3u, found);
}

}  // namespace
