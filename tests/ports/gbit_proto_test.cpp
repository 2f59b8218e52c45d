// Wire-format tests of the gigabit protocol helpers: headers and acceptance, vendor record,
// stream trailer, check bytes, resend chunks, one receive pass, and the discovery reply.
#include <gtest/gtest.h>

#include <numeric>

#include "GbitProto.h"
#include "psim/PsimFrame.h"

using namespace gbit;

TEST(GbitHeader, StampAndAcceptance) {
  uint8_t cmd[16];
  InitCommand(cmd, 14, 8);
  StampCommand(cmd, 0x1234);
  const uint8_t want[8] = {0x01, 0x00, 0x08, 0x0E, 0x08, 0x00, 0x34, 0x12};
  EXPECT_EQ(0, std::memcmp(cmd, want, 8));

  struct Case {
    uint8_t status, code;
    uint16_t seq;
    size_t len;
    bool matches, accepted;
  } cases[] = {
      {0, 14, 0x1234, 16, true, true},
      {1, 14, 0x1234, 16, true, false},   // refusal
      {0, 14, 0x1235, 16, false, false},  // stale sequence
      {0, 13, 0x1234, 16, false, false},  // other command
      {0, 14, 0x1234, 7, false, false},   // shorter than a header
  };
  for (const auto& c : cases) {
    uint8_t rsp[16] = {};
    rsp[0] = c.status;
    rsp[3] = c.code;
    PutLE16(rsp, 6, c.seq);
    EXPECT_EQ(c.matches, ReplyMatches(cmd, rsp, c.len)) << int(c.code) << " " << c.seq;
    EXPECT_EQ(c.accepted, ReplyAccepted(cmd, rsp, c.len)) << int(c.code) << " " << c.seq;
  }
}

TEST(GbitHeader, EnumProbeBytes) {
  uint8_t p[8];
  BuildEnumProbe(p);
  const uint8_t want[8] = {0x01, 0x00, 0x08, 0x01, 0x08, 0x00, 0x00, 0x00};
  EXPECT_EQ(0, std::memcmp(p, want, 8));
}

TEST(GbitVendor, TagIsCaseInsensitive) {
  _VENDOR_INFO v{};
  for (const char* tag : {"VINF", "vinf", "ViNf"}) {
    std::memcpy(v.szTag, tag, 4);
    EXPECT_TRUE(VendorTagValid(v)) << tag;
  }
  std::memcpy(v.szTag, "VINX", 4);
  EXPECT_FALSE(VendorTagValid(v));
  // The named fields sit where the camera puts them.
  uint8_t raw[504] = {};
  PutLE32(raw, 8, 987654);
  PutLE16(raw, 212, 131);
  PutLE32(raw, 216, 0xC2AB1234);
  PutLE16(raw, 408, 2);
  std::memcpy(&v, raw, sizeof v);
  EXPECT_EQ(987654u, v.dwSerial);
  EXPECT_EQ(131u, v.wCtrlFw);
  EXPECT_EQ(0xC2AB1234u, v.dwMacLow);
  EXPECT_EQ(2u, v.wSubModel);
}

TEST(GbitStream, DatagramSizeAndPacketCount) {
  struct {
    uint32_t configured, used;
  } sizes[] = {{0, 1448}, {8, 1448}, {9, 9}, {0xFFFFFFFF, 1448}, {70000, 1448}, {8648, 8648}, {1448, 1448}};
  for (auto s : sizes) EXPECT_EQ(s.used, EffectiveDatagramSize(s.configured)) << s.configured;
  EXPECT_EQ(695u, PacketCount(1000000, 1448));
  EXPECT_EQ(1u, PacketCount(1440, 1448));
  EXPECT_EQ(2u, PacketCount(1441, 1448));
  EXPECT_EQ(0u, PacketCount(0, 1448));
}

TEST(GbitStream, TrailerIsBigEndianWithLastMark) {
  uint8_t t[8];
  PutTrailer(t, 0x0123456, true, 0xAABBCCDD);
  const uint8_t want[8] = {0xAA, 0xBB, 0xCC, 0xDD, 0x80, 0x12, 0x34, 0x56};
  EXPECT_EQ(0, std::memcmp(t, want, 8));
  const uint32_t w = TrailerWord(t, 8);
  EXPECT_EQ(0x0123456u, TrailerPacket(w));
  EXPECT_TRUE(TrailerIsLast(w));
  EXPECT_FALSE(TrailerIsLast(0xC0000001u));  // bits 30-31 must read binary 10
  EXPECT_FALSE(TrailerIsLast(0x40000001u));
}

TEST(GbitChecksum, BlocksAndResendList) {
  EXPECT_EQ(0u, ChksumBlockCount(1279));
  EXPECT_EQ(1u, ChksumBlockCount(2559));
  EXPECT_EQ(2u, ChksumBlockCount(2560));

  // Check byte j is the low 8 bits of the sum of data bytes j, j + 20, ..., j + 1240.
  {
    uint8_t block[1280];
    for (uint32_t i = 0; i < 1260; ++i) block[i] = uint8_t(i * 37 + (i >> 3));
    FillChksum(block);
    for (uint32_t j = 0; j < 20; ++j) {
      uint32_t sum = 0;
      for (uint32_t k = 0; k < 63; ++k) sum += block[j + 20 * k];
      EXPECT_EQ(uint8_t(sum), block[1260 + j]) << j;
    }
    EXPECT_TRUE(CheckChksum(block));
    // A change of any one data byte shows.
    for (uint32_t i = 0; i < 1260; ++i) {
      block[i] ^= 0x10;
      EXPECT_FALSE(CheckChksum(block)) << i;
      block[i] ^= 0x10;
    }
    EXPECT_TRUE(CheckChksum(block));
    block[1279] ^= 1;
    EXPECT_FALSE(CheckChksum(block));
  }

  std::vector<uint8_t> f = psim::MakeFrame(1000000, 7);
  uint16_t list[64];
  EXPECT_EQ(0u, CheckImage(f.data(), uint32_t(f.size()), list, 64));

  // Block 10 damaged: packets 10*1280/1440 = 8 and 9.
  f[10 * 1280 + 3] ^= 1;
  ASSERT_EQ(2u, CheckImage(f.data(), uint32_t(f.size()), list, 64));
  EXPECT_EQ(8, list[0]);
  EXPECT_EQ(9, list[1]);
  // A check byte damaged counts the same as a data byte.
  f[10 * 1280 + 3] ^= 1;
  f[11 * 1280 + 1275] ^= 0x80;
  // Block 11 alone maps to p = 9.
  ASSERT_EQ(2u, CheckImage(f.data(), uint32_t(f.size()), list, 64));
  EXPECT_EQ(9, list[0]);
  EXPECT_EQ(10, list[1]);
  // Blocks 10 and 11 together: 8, 9 then 9 again is left out and only 10 follows.
  f[10 * 1280 + 3] ^= 1;
  ASSERT_EQ(3u, CheckImage(f.data(), uint32_t(f.size()), list, 64));
  EXPECT_EQ(8, list[0]);
  EXPECT_EQ(9, list[1]);
  EXPECT_EQ(10, list[2]);
  // The list's capacity is respected.
  EXPECT_EQ(1u, CheckImage(f.data(), uint32_t(f.size()), list, 1));
}

TEST(GbitResend, ChunksAndCommandBytes) {
  EXPECT_EQ((std::vector<uint32_t>{640, 640, 220}), ResendChunks(1500));
  EXPECT_EQ((std::vector<uint32_t>{640}), ResendChunks(640));
  EXPECT_EQ((std::vector<uint32_t>{640, 1}), ResendChunks(641));
  uint16_t entries[700];
  std::iota(entries, entries + 700, uint16_t(100));
  uint8_t cmd[kResendCmdLen];
  EXPECT_EQ(1296, BuildResend(cmd, entries, 700, true));  // cut to 640 entries
  EXPECT_EQ(200, cmd[3]);
  EXPECT_EQ(1296, GetLE16(cmd, 4));
  EXPECT_EQ(640u, GetLE32(cmd, 8));
  EXPECT_EQ(1u, GetLE32(cmd, 12));
  EXPECT_EQ(100, GetLE16(cmd, 16));
  EXPECT_EQ(739, GetLE16(cmd, 16 + 2 * 639));
  BuildResend(cmd, entries, 3, false);
  EXPECT_EQ(3u, GetLE32(cmd, 8));
  EXPECT_EQ(0u, GetLE32(cmd, 12));
  EXPECT_EQ(0, GetLE16(cmd, 16 + 2 * 3));  // untouched entries stay zero
}

namespace {
// Datagrams of a frame, as the camera sends them.
struct Stream {
  std::vector<uint8_t> frame;
  uint32_t d;
  uint32_t packets;
  Stream(uint32_t size, uint32_t d_, uint32_t seed) : frame(psim::MakeFrame(size, seed)), d(d_) {
    packets = PacketCount(size, d);
  }
  std::vector<uint8_t> Packet(uint32_t n) const {
    const uint32_t per = d - 8;
    const uint32_t at = n * per;
    const uint32_t len = std::min<uint32_t>(per, uint32_t(frame.size()) - at);
    std::vector<uint8_t> p(frame.begin() + at, frame.begin() + at + len);
    p.resize(len + 8);
    PutTrailer(p.data() + len, n, n + 1 == packets);
    return p;
  }
};
std::vector<uint16_t> Iota(uint32_t n) {
  std::vector<uint16_t> v(n);
  std::iota(v.begin(), v.end(), uint16_t(0));
  return v;
}
}  // namespace

TEST(GbitStreamPass, InOrderFrameArrivesWhole) {
  Stream s(100000, 1448, 3);
  std::vector<uint8_t> buf(100000);
  auto exp = Iota(s.packets);
  CStreamPass pass(buf.data(), 100000, 1448, exp.data(), s.packets);
  for (uint32_t n = 0; n < s.packets; ++n) {
    auto p = s.Packet(n);
    EXPECT_EQ(n + 1 == s.packets, pass.OnDatagram(p.data(), uint32_t(p.size())));
  }
  EXPECT_EQ(CStreamPass::kInOrder, pass.Finish());
  EXPECT_EQ(CStreamPass::kStreamEnd, pass.EndedBy());
  EXPECT_EQ(s.frame, buf);
}

TEST(GbitStreamPass, LostPacketsAreListedThenResent) {
  Stream s(100000, 1448, 4);
  std::vector<uint8_t> buf(100000);
  auto exp = Iota(s.packets);
  CStreamPass pass(buf.data(), 100000, 1448, exp.data(), s.packets);
  for (uint32_t n = 0; n < s.packets; ++n) {
    if (n == 5 || n == 6) continue;
    auto p = s.Packet(n);
    pass.OnDatagram(p.data(), uint32_t(p.size()));
  }
  ASSERT_EQ(CStreamPass::kOutOfOrder, pass.Finish());
  EXPECT_EQ((std::vector<uint16_t>{5, 6}), pass.Missing());

  // Second pass expects only the resent packets, ends after the two.
  const std::vector<uint16_t> missing = pass.Missing();
  CStreamPass again(buf.data(), 100000, 1448, missing.data(), uint32_t(missing.size()));
  auto p5 = s.Packet(5), p6 = s.Packet(6);
  EXPECT_FALSE(again.OnDatagram(p5.data(), uint32_t(p5.size())));
  EXPECT_TRUE(again.OnDatagram(p6.data(), uint32_t(p6.size())));
  EXPECT_EQ(CStreamPass::kInOrder, again.Finish());
  EXPECT_EQ(s.frame, buf);
}

TEST(GbitStreamPass, TimeoutsAndStrayPackets) {
  Stream s(20000, 1448, 5);  // 14 packets
  std::vector<uint8_t> buf(20000);
  auto exp = Iota(s.packets);
  {  // nothing arrives
    CStreamPass pass(buf.data(), 20000, 1448, exp.data(), s.packets);
    EXPECT_EQ(CStreamPass::kOpen, pass.EndedBy());
    pass.OnTimeout();
    EXPECT_EQ(CStreamPass::kNothing, pass.Finish());
    EXPECT_EQ(CStreamPass::kTimedOut, pass.EndedBy());
  }
  {  // the tail is lost: everything after the position is missing
    CStreamPass pass(buf.data(), 20000, 1448, exp.data(), s.packets);
    for (uint32_t n = 0; n < 10; ++n) {
      auto p = s.Packet(n);
      pass.OnDatagram(p.data(), uint32_t(p.size()));
    }
    pass.OnTimeout();
    ASSERT_EQ(CStreamPass::kOutOfOrder, pass.Finish());
    EXPECT_EQ((std::vector<uint16_t>{10, 11, 12, 13}), pass.Missing());
  }
  {  // a packet the list does not expect ends the pass with the rest missing
    CStreamPass pass(buf.data(), 20000, 1448, exp.data(), s.packets);
    for (uint32_t n : {0u, 1u, 2u, 1u}) {
      auto p = s.Packet(n);
      pass.OnDatagram(p.data(), uint32_t(p.size()));
    }
    EXPECT_TRUE(pass.Ended());
    EXPECT_EQ(CStreamPass::kUnexpected, pass.EndedBy());  // the camera may still be sending
    ASSERT_EQ(CStreamPass::kOutOfOrder, pass.Finish());
    EXPECT_EQ(11u, pass.Missing().size());
    EXPECT_EQ(3, pass.Missing().front());
  }
  {  // the last packet ends the pass even when the list expected more
    std::vector<uint16_t> odd = {3, 13, 20};
    CStreamPass pass(buf.data(), 20000, 1448, odd.data(), 3);
    auto p3 = s.Packet(3), p13 = s.Packet(13);
    pass.OnDatagram(p3.data(), uint32_t(p3.size()));
    EXPECT_TRUE(pass.OnDatagram(p13.data(), uint32_t(p13.size())));
    EXPECT_EQ(CStreamPass::kStreamEnd, pass.EndedBy());
    ASSERT_EQ(CStreamPass::kOutOfOrder, pass.Finish());
    EXPECT_EQ((std::vector<uint16_t>{20}), pass.Missing());
  }
}

TEST(GbitStreamWait, QuietGapFollowsThePaceWithinBounds) {
  struct {
    uint64_t paceNs;
    uint32_t factor, floorUs, capUs, want;
  } cases[] = {
      {0, 32, 2000, 100000, 100000},       // pace not known yet: the whole wait
      {12000, 32, 2000, 100000, 2000},     // 1 Gbit/s: 384 us, raised to the floor
      {100000, 32, 2000, 100000, 3200},    // a slow stream: 32 spacings
      {65000000, 32, 2000, 100000, 100000},  // slower than the cap allows
      {12000, 4, 200, 150000, 200},
      {1000, 32, 2000, 1500, 1500},        // a floor above the cap gives the cap
      {~0ull / 64, 32, 2000, 100000, 100000},  // no overflow on absurd paces
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.want, QuietGapUs(c.paceNs, c.factor, c.floorUs, c.capUs)) << c.paceNs << " x" << c.factor;
}

TEST(GbitStreamPass, PacketBeyondBufferWritesNothingOutside) {
  std::vector<uint8_t> buf(3000 + 64, 0xEE);  // the frame is 3000 bytes, guard after it
  std::vector<uint16_t> exp = {0, 1, 2};
  CStreamPass pass(buf.data(), 3000, 1448, exp.data(), 3);
  std::vector<uint8_t> big(1448, 0x11);
  PutTrailer(big.data() + 1440, 2, false);  // 2 * 1440 = 2880: only 120 bytes fit
  pass.OnDatagram(big.data(), 1448);
  PutTrailer(big.data() + 1440, 1000, true);  // far beyond the frame
  pass.OnDatagram(big.data(), 1448);
  for (size_t i = 3000; i < buf.size(); ++i) ASSERT_EQ(0xEE, buf[i]) << i;
  EXPECT_EQ(0x11, buf[2999]);
  // Datagrams without data are not stream packets.
  uint8_t tiny[8] = {};
  CStreamPass p2(buf.data(), 3000, 1448, exp.data(), 3);
  EXPECT_FALSE(p2.OnDatagram(tiny, 8));
  EXPECT_EQ(0u, p2.Received());
}

TEST(GbitDiscovery, ReplyParsingAndRemap) {
  auto reply = [](uint32_t type, uint32_t subWord, size_t len, uint8_t status = 0) {
    std::vector<uint8_t> r(len, 0);
    r[0] = status;
    r[3] = 1;
    if (len >= 52) {
      PutLE32(r.data(), 8, type);
      PutLE32(r.data(), 16, 4242);
      PutLE32(r.data(), 28, subWord);
      PutLE32(r.data(), 36, 0x50);
      PutLE32(r.data(), 40, 0xC2AB1234);
    }
    return r;
  };
  struct Case {
    int mode;
    uint32_t type, subWord;
    size_t len;
    uint8_t status;
    bool ok;
    uint32_t outType, outSub;
  } cases[] = {
      {1, 18, 0, 64, 0, true, 18, 0},
      {0, 18, 0, 64, 0, false, 0, 0},             // P camera in K discovery
      {0, 10, 0x00080000, 64, 0, true, 22, 2},    // K type 10 sub-model 8
      {1, 19, 11u << 16, 64, 0, true, 18, 4},
      {1, 19, 4u << 16, 64, 0, true, 18, 3},
      {1, 19, 9u << 16, 64, 0, true, 25, 2},
      {1, 19, 6u << 16, 64, 0, true, 23, 2},
      {1, 28, 5u << 16, 64, 0, true, 32, 2},
      {1, 28, 3u << 16, 64, 0, true, 28, 3},
      {1, 20, 0xFFFF, 64, 0, true, 20, 0},        // below 65536: no sub-model
      {1, 18, 0, 51, 0, false, 0, 0},             // too short
      {1, 18, 0, 64, 1, false, 0, 0},             // refused
      {1, 21, 0, 64, 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = reply(c.type, c.subWord, c.len, c.status);
    EnumReply out{};
    ASSERT_EQ(c.ok, ParseEnumReply(r.data(), r.size(), c.mode, out)) << c.type << "/" << c.subWord;
    if (!c.ok) continue;
    EXPECT_EQ(c.outType, out.type) << c.type << "/" << c.subWord;
    EXPECT_EQ(c.outSub, out.subModel) << c.type << "/" << c.subWord;
    EXPECT_EQ(4242u, out.serial);
    EXPECT_EQ(0xC2AB1234u, out.macLow);
  }
}
