// The P family's own commands as bytes on the wire, against a fake transport that records
// every command and answers from a script (no socket carries a command here), and, with
// datagrams over the loopback interface, the bound on the image stream's loss passes and the
// stream's handling of datagrams that are not its packets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "GbitProto.h"
#include "PGBitPort.h"

using namespace gbit;

namespace {

struct Sent {
  std::vector<uint8_t> bytes;
  int replyLength, timeout, noReply, force;
};

// Records commands; the script fills the reply and says whether the camera accepted it.
class FakePGBit : public CPGBitPort {
 public:
  std::vector<Sent> sent;
  std::function<bool(const uint8_t* cmd, uint8_t* rsp, int len)> script;
  // Bytes of the reply that reached the host (-1: the whole reply).
  int replyBytes = -1;

  int SendCmdAndGetRsp(_CMD_HDR* command, _RSP_HDR* reply, int replyLength, int timeout, int noReply,
                       int force) override {
    const uint16_t len = GetLE16(command, 4);
    StampCommand(command, m_wCmdSequence++);
    sent.push_back({std::vector<uint8_t>(reinterpret_cast<uint8_t*>(command), reinterpret_cast<uint8_t*>(command) + len),
                    replyLength, timeout, noReply, force});
    auto* r = reinterpret_cast<uint8_t*>(reply);
    std::memset(r, 0, size_t(replyLength));
    r[3] = command->Code;
    PutLE16(r, 6, command->Sequence);
    PutLE16(r, 4, uint16_t(replyLength));
    const bool ok = script ? script(reinterpret_cast<uint8_t*>(command), r, replyLength) : true;
    NoteReplyBytes(size_t(replyBytes < 0 ? replyLength : replyBytes));
    return ok && r[0] == 0;
  }
  void SetCacheWord(size_t offset, uint32_t v) { PutLE32(m_abSettingsCache, offset, v); }
};

uint32_t W(const Sent& s, size_t off) { return GetLE32(s.bytes.data(), off); }

TEST(PGBitCommands, FamilyCommandBytes) {
  FakePGBit p;
  uint32_t io = 7;
  uint8_t data[16] = {1, 2, 3, 4};
  uint32_t dacs[2] = {11, 22};
  char comment[] = "note";
  uint8_t regs[2048] = {};

  struct Case {
    const char* name;
    std::function<int()> call;
    uint8_t code;
    uint16_t length;
    std::vector<std::pair<size_t, uint32_t>> words;  // payload words that must be set
    int replyLength, timeout;
  } cases[] = {
      {"GetStatus2", [&] { uint32_t s; return p.GetStatus2(&s); }, 14, 8, {}, 16, 8000000},
      {"LatestFrame", [&] { uint32_t s; return p.GetLatestFrameIndex(&s); }, 13, 8, {}, 20, 8000000},
      {"OpenFlash", [&] { return p.OpenFlashMemory(0x00020001, &io); }, 19, 20, {{8, 1}, {12, 7}, {16, 2}}, 12, 8000000},
      {"CloseFlash", [&] { return p.CloseFlashMemory(); }, 22, 8, {}, 8, 8000000},
      {"ReadFlash", [&] { return p.ReadFlashMemoryBlocks(5, 512, regs); }, 21, 16, {{8, 512}, {12, 5}}, 2056, 8000000},
      {"WriteFlash", [&] { return p.WriteFlashMemoryBlocks(9, 4, data); }, 20, 2064, {{8, 4}, {12, 9}, {16, 0x04030201}}, 8, 8000000},
      {"Flush", [&] { return p.FlushSensor(); }, 203, 8, {}, 8, 8000000},
      {"OpenGrab", [&] { return p.OpenGrab(77, 0, 0); }, 9, 20, {{8, 4}, {16, 77}}, 12, 8000000},
      {"CloseGrab", [&] { return p.CloseGrab(0); }, 9, 20, {{8, 8}}, 12, 8000000},
      {"ReadADC", [&] { return p.ReadADCMemory(regs, 100); }, 195, 8, {}, 1292, 8000000},
      {"WriteADC", [&] { return p.WriteADCMemory(data, 4); }, 196, 1292, {{8, 4}, {12, 0x04030201}}, 8, 8000000},
      {"WriteDACs", [&] { return p.WriteDACs(dacs, 2); }, 194, 272, {{8, 2}, {12, 3300}, {16, 11}, {20, 22}}, 8, 8000000},
      {"CommentWrite", [&] { return p.ReadWriteCameraComment(1, comment); }, 3, 268, {{8, 200}, {12, 0x65746F6E}}, 8, 8000000},
      {"CommentRead", [&] { return p.ReadWriteCameraComment(0, comment); }, 2, 12, {{8, 200}}, 264, 8000000},
      {"Name", [&] { return p.WriteCameraName("Cam"); }, 3, 268, {{8, 50}, {12, 0x006D6143}}, 8, 8000000},
      {"SensorWrite", [&] { return p.ReadWriteSensorRegs(1, regs, 256); }, 198, 268, {{8, 256}}, 8, 8000000},
      {"SensorRead", [&] { return p.ReadWriteSensorRegs(0, regs, 256); }, 197, 8, {}, 268, 8000000},
      {"Vendor", [&] { _VENDOR_INFO v; return p.GetVendorInfo(&v); }, 192, 8, {}, 2056, 8000000},
      {"HwError", [&] { return int(p.GetErrorCode() + 1); }, 24, 8, {}, 12, 8000000},
      {"Status", [&] { return p.CheckStatus() + 1; }, 14, 8, {}, 16, 12000000},
  };
  p.script = [](const uint8_t* cmd, uint8_t* rsp, int) {
    if (cmd[3] == 192) {  // a vendor record with its tag
      PutLE16(rsp, 8, 504);
      std::memcpy(rsp + 10, "VINF", 4);
    }
    return true;
  };
  for (const auto& c : cases) {
    p.sent.clear();
    EXPECT_NE(0, c.call()) << c.name;
    ASSERT_EQ(1u, p.sent.size()) << c.name;
    const Sent& s = p.sent[0];
    EXPECT_EQ(c.code, s.bytes[3]) << c.name;
    EXPECT_EQ(c.length, s.bytes.size()) << c.name;
    EXPECT_EQ(c.length, GetLE16(s.bytes.data(), 4)) << c.name;
    EXPECT_EQ(0x08, s.bytes[2] & 0x08) << c.name;
    EXPECT_EQ(c.replyLength, s.replyLength) << c.name;
    EXPECT_EQ(c.timeout, s.timeout) << c.name;
    EXPECT_EQ(std::string(c.name) == "Status" ? 1 : 0, s.force) << c.name;
    for (auto [off, v] : c.words) EXPECT_EQ(v, W(s, off)) << c.name << " +" << off;
  }
}

TEST(PGBitCommands, RepliesAndLimits) {
  FakePGBit p;
  // Status word: state from the word at 12, flags from the low half of the word at 8.
  p.script = [](const uint8_t*, uint8_t* rsp, int) {
    PutLE32(rsp, 8, 0xABCD1234);
    PutLE32(rsp, 12, 4);
    rsp[1] = 0x02;
    return true;
  };
  uint32_t st = 0;
  ASSERT_EQ(1, p.GetStatus2(&st));
  EXPECT_EQ(4u * 65536u + 0x1234u, st);
  EXPECT_EQ(2, p.CheckStatus());  // the camera flags a restart

  // The address list goes in rounds of 512.
  p.script = nullptr;
  p.sent.clear();
  std::vector<uint32_t> list(1300);
  ASSERT_EQ(1, p.GetAddressList(100, 1300, list.data()));
  ASSERT_EQ(3u, p.sent.size());
  EXPECT_EQ(100u, W(p.sent[0], 8));
  EXPECT_EQ(512u, W(p.sent[0], 12));
  EXPECT_EQ(612u, W(p.sent[1], 8));
  EXPECT_EQ(1124u, W(p.sent[2], 8));
  EXPECT_EQ(276u, W(p.sent[2], 12));

  // Lengths that do not fit their command are refused without traffic.
  p.sent.clear();
  std::vector<uint8_t> big(5000);
  std::vector<uint32_t> dacs(65);
  EXPECT_EQ(0, p.ReadFlashMemoryBlocks(0, 2049, big.data()));
  EXPECT_EQ(0, p.WriteFlashMemoryBlocks(0, 2049, big.data()));
  EXPECT_EQ(0, p.WriteDACs(dacs.data(), 65));
  EXPECT_EQ(0, p.ReadADCMemory(big.data(), 1281));
  EXPECT_EQ(0, p.WriteADCMemory(big.data(), 1281));
  EXPECT_EQ(0, p.ReadWriteSensorRegs(1, big.data(), 257));
  EXPECT_EQ(0, p.ReadWriteEEPROM(0, big.data(), 503));
  EXPECT_TRUE(p.sent.empty());

  // A flash read refused with the card's status still returns that status.
  p.script = [](const uint8_t*, uint8_t* rsp, int) {
    rsp[0] = 129;
    rsp[8] = 0x5A;
    return false;
  };
  uint8_t blk[512] = {};
  EXPECT_EQ(129, p.ReadFlashMemoryBlocks(1, 512, blk));
  EXPECT_EQ(0x5A, blk[0]);

  // The vendor record: rejected without its tag; the EEPROM read lowers the model by 6 and
  // clears the light word below firmware 90.
  p.script = [](const uint8_t*, uint8_t* rsp, int) {
    std::memcpy(rsp + 10, "VINX", 4);
    return true;
  };
  _VENDOR_INFO v{};
  EXPECT_EQ(0, p.GetVendorInfo(&v));
  p.script = [](const uint8_t*, uint8_t* rsp, int) {
    std::memcpy(rsp + 10, "vinf", 4);
    PutLE16(rsp, 8 + 20, 30);
    PutLE16(rsp, 8 + 212, 89);
    PutLE16(rsp, 8 + 398, 1);
    return true;
  };
  ASSERT_EQ(1, p.ReadWriteEEPROM(0, &v, sizeof v));
  EXPECT_EQ(24, v.wModel);
  EXPECT_EQ(0, v.wLight);

  // Camera error words become hardware error numbers.
  p.script = [](const uint8_t*, uint8_t* rsp, int) {
    PutLE32(rsp, 8, 10000);
    return true;
  };
  EXPECT_EQ(4u, p.GetErrorCode());
  p.script = [](const uint8_t*, uint8_t*, int) { return false; };
  p.SetErrorCode(2003);
  EXPECT_EQ(2003u, p.GetErrorCode());
}

TEST(PGBitCommands, FlashReadSucceedsOnlyWithTheWholeBlock) {
  // A block of 512 bytes asked for; the camera's reply status, whether the transport took it
  // as accepted, and how many data bytes followed its header.
  struct Case {
    const char* name;
    uint8_t status;
    size_t dataBytes;
    int want;
  } cases[] = {
      {"whole block", 0, 512, 1},
      {"accepted, 100 of 512 bytes", 0, 100, 0},
      {"accepted, 511 of 512 bytes", 0, 511, 0},
      {"refused with status 1", 1, 512, 0},
      {"refused by the card", 130, 512, 130},
  };
  for (const auto& c : cases) {
    FakePGBit p;
    p.replyBytes = int(8 + c.dataBytes);
    p.script = [&](const uint8_t*, uint8_t* rsp, int) {
      rsp[0] = c.status;
      PutLE16(rsp, 4, uint16_t(8 + c.dataBytes));
      std::memset(rsp + 8, 0x11, c.dataBytes);
      return c.status == 0;
    };
    std::vector<uint8_t> blk(512, 0xEE);
    EXPECT_EQ(c.want, p.ReadFlashMemoryBlocks(3, 512, blk.data())) << c.name;
    if (c.want == 1) {
      EXPECT_EQ(std::vector<uint8_t>(512, 0x11), blk) << c.name;
    }
  }
}

TEST(PGBitCommands, AddressChangeWords) {
  FakePGBit p;
  _ZR_ENUMITEMEX item{};
  std::strcpy(item.CamIpText, "0.0.0.0");
  item.Item.CamMacLow = 0xC2AB1234;
  item.Item.CamMacHigh = 0x0050;
  ASSERT_EQ(1, p.SetIpAddress(&item, 0x0A4D0032, 0xFFFFFF00));
  ASSERT_EQ(1, p.SetDefaultGw(&item, 0x0A4D00FE));
  ASSERT_EQ(2u, p.sent.size());
  const Sent& ip = p.sent[0];
  EXPECT_EQ(23, ip.bytes[3]);
  EXPECT_EQ(24u, ip.bytes.size());
  EXPECT_EQ(0x0A4D0032u, W(ip, 8));
  EXPECT_EQ(0xFFFFFF00u, W(ip, 12));
  EXPECT_EQ(0xC2AB1234u, W(ip, 16));
  EXPECT_EQ(0x0050u, W(ip, 20));
  EXPECT_EQ(5000000, ip.timeout);
  const Sent& gw = p.sent[1];
  EXPECT_EQ(31, gw.bytes[3]);
  EXPECT_EQ(0x0A4D00FEu, W(gw, 8));
  EXPECT_EQ(0u, W(gw, 12));
  EXPECT_EQ(0xC2AB1234u, W(gw, 16));
}

TEST(PGBitCommands, FrameCommandBytes) {
  FakePGBit p;
  // The camera refuses the frame command: the read ends before any datagram.
  p.script = [](const uint8_t* cmd, uint8_t* rsp, int) {
    if (cmd[3] == 9 || cmd[3] == 10) rsp[0] = 7;
    return true;
  };
  std::vector<uint8_t> buf(100000);
  uint32_t got = 1;
  EXPECT_EQ(3, p.ReadImage(0, 0, 0, buf.data(), 100000, 2, 0, &got));  // live, refused with 7
  EXPECT_EQ(0u, got);
  const Sent* live = nullptr;
  for (const auto& s : p.sent)
    if (s.bytes[3] == 9) live = &s;
  ASSERT_NE(nullptr, live);
  EXPECT_EQ(20u, live->bytes.size());
  EXPECT_EQ(1572 + 2 * 1, GetLE16(live->bytes.data(), 10));  // data-port index 1
  EXPECT_EQ(1u, W(*live, 12));                                // mode above 1
  EXPECT_EQ(0u, W(*live, 16));                                // normal datagrams: no size

  p.sent.clear();
  const int mode = 1 << 29;  // recorded frame with the first option flag
  EXPECT_EQ(2007, p.ReadImage(0x1000, 0x2, 42, buf.data(), 100000, mode, 0, &got));
  const Sent* mem = nullptr;
  for (const auto& s : p.sent)
    if (s.bytes[3] == 10) mem = &s;
  ASSERT_NE(nullptr, mem);
  EXPECT_EQ(44u, mem->bytes.size());
  EXPECT_EQ(2, GetLE16(mem->bytes.data(), 8));  // flags are 16 bits beside the data port
  EXPECT_EQ(1573 + 2 * 1, GetLE16(mem->bytes.data(), 10));
  EXPECT_EQ(0x1000u, W(*mem, 12));
  EXPECT_EQ(0x2u, W(*mem, 16));
  EXPECT_EQ(42u, W(*mem, 20));
  EXPECT_EQ(0u, W(*mem, 32));  // no video output: no pre-read triple
}

}  // namespace

// A camera whose resends never complete the frame: every pass gets something, never all.
// The read gives up after a bounded number of passes with an error instead of looping under
// the port lock. Datagrams go over the loopback interface only.

namespace {

TEST(PGBitStreamBound, EndlessLossEndsWithAnError) {
  constexpr uint32_t kSize = 20 * 1440;
  const std::vector<uint8_t> frame(kSize, 0x42);
  const int out = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(out, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto sendPacket = [&](uint32_t n) {
    uint8_t dg[1448];
    std::memcpy(dg, frame.data() + n * 1440, 1440);
    PutTrailer(dg + 1440, n, n == 19);
    sendto(out, dg, sizeof dg, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };
  FakePGBit p;
  int resends = 0;
  p.script = [&](const uint8_t* cmd, uint8_t* rsp, int) {
    if (cmd[3] == 9) {
      to.sin_port = htons(GetLE16(cmd, 10));
      PutLE32(rsp, 8, kSize);
      for (uint32_t n = 0; n < 20; ++n)
        if (n != 3) sendPacket(n);
    } else if (cmd[3] == 200) {
      ++resends;
      const uint32_t cnt = GetLE32(cmd, 8);
      // Everything asked for but the first; a lone request gets a stray packet instead.
      if (cnt == 1) sendPacket(0);
      for (uint32_t i = 1; i < cnt; ++i) sendPacket(GetLE16(cmd, 16 + 2 * i));
    }
    return true;
  };
  _ZR_ENUMITEMEX item{};
  std::strcpy(item.CamIpText, "127.0.0.1");
  p.SetIpAddress(&item, 0, 0);  // takes the camera's address text
  std::vector<uint8_t> buf(kSize);
  uint32_t got = 7;
  EXPECT_EQ(2001, p.ReadImage(0, 0, 0, buf.data(), kSize, 1, 0, &got));
  EXPECT_EQ(0u, got);
  EXPECT_GT(resends, 5);
  EXPECT_LT(uint32_t(resends), CPGBitPort::kMaxStreamPasses);
  EXPECT_EQ(uint64_t(resends), p.Counters().lossPasses);
  close(out);
}

}  // namespace

// The image stream's datagrams that are not this frame's packets: longer than the datagram
// size, empty, or from another sender. Datagrams go over the loopback interface only; the
// camera sends from 127.0.0.2.

namespace {

// A socket bound to ip (port chosen by the system).
int BoundSocket(const char* ip) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.sin_addr);
  EXPECT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a)) << ip;
  return s;
}

// A port whose camera is at ip, as Open would set it, without any command.
class AddressedPGBit : public FakePGBit {
 public:
  void SetCamera(const char* ip) {
    std::strcpy(m_szCamIP, ip);
    in_addr a{};
    inet_pton(AF_INET, ip, &a);
    m_nCamIP = ntohl(a.s_addr);
  }
};

constexpr uint32_t kStreamPackets = 10, kStreamSize = kStreamPackets * 1440;

std::vector<uint8_t> StreamFrame() {
  std::vector<uint8_t> frame(kStreamSize);
  for (uint32_t i = 0; i < kStreamSize; ++i) frame[i] = uint8_t(i / 1440 * 16 + i % 13);
  return frame;
}

// Sends the first packets of frame from socket s to `to`, 1440 bytes and the trailer each.
void SendStream(int s, const sockaddr_in& to, const std::vector<uint8_t>& frame, uint32_t packets) {
  for (uint32_t n = 0; n < packets; ++n) {
    uint8_t dg[1448];
    std::memcpy(dg, frame.data() + n * 1440, 1440);
    PutTrailer(dg + 1440, n, n + 1 == packets);
    sendto(s, dg, sizeof dg, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
}

TEST(PGBitStreamDatagrams, LongerThanTheDatagramSizeIsAskedForAgain) {
  // Packet 3 comes as 3000 bytes whose bytes 1444-1447, where a datagram of 1448 bytes holds
  // its packet number, read 5. It is passed over and asked for again; packet 5 keeps its own
  // data.
  const std::vector<uint8_t> frame = StreamFrame();
  const int camera = BoundSocket("127.0.0.2");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto send = [&](uint32_t n, bool oversized) {
    std::vector<uint8_t> dg(oversized ? 3000 : 1448, 0);
    std::memcpy(dg.data(), frame.data() + n * 1440, 1440);
    if (oversized) PutBE32(dg.data(), 1444, 5);
    PutTrailer(dg.data() + dg.size() - 8, n, n + 1 == kStreamPackets);
    sendto(camera, dg.data(), dg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };
  AddressedPGBit p;
  p.SetCamera("127.0.0.2");
  std::vector<std::vector<uint16_t>> resends;
  p.script = [&](const uint8_t* cmd, uint8_t*, int) {
    if (cmd[3] == kCmdReadLive) {
      to.sin_port = htons(GetLE16(cmd, 10));
      for (uint32_t n = 0; n < kStreamPackets; ++n) send(n, n == 3);
    } else if (cmd[3] == kCmdResend) {
      std::vector<uint16_t> list;
      for (uint32_t i = 0; i < GetLE32(cmd, 8); ++i) list.push_back(GetLE16(cmd, 16 + 2 * i));
      resends.push_back(list);
      for (uint16_t n : list) send(n, false);
    }
    return true;
  };
  std::vector<uint8_t> buf(kStreamSize);
  uint32_t got = 0;
  ASSERT_EQ(0, p.ReadImage(0, 0, 0, buf.data(), kStreamSize, 1, 0, &got));
  EXPECT_EQ(kStreamSize, got);
  EXPECT_EQ(frame, buf);
  ASSERT_EQ(1u, resends.size());
  EXPECT_EQ(std::vector<uint16_t>{3}, resends[0]);
  close(camera);
}

TEST(PGBitStreamDatagrams, AnEmptyDatagramFailsTheReadOnlyFromTheCamera) {
  struct Case {
    const char* from;  // sender of the empty datagram that comes before the frame
    int want;
  } cases[] = {{"127.0.0.1", 0}, {"127.0.0.2", 2002}};
  const std::vector<uint8_t> frame = StreamFrame();
  for (const auto& c : cases) {
    const int camera = BoundSocket("127.0.0.2"), empty = BoundSocket(c.from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    AddressedPGBit p;
    p.SetCamera("127.0.0.2");
    p.script = [&](const uint8_t* cmd, uint8_t*, int) {
      if (cmd[3] != kCmdReadLive) return true;
      to.sin_port = htons(GetLE16(cmd, 10));
      sendto(empty, "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      SendStream(camera, to, frame, kStreamPackets);
      return true;
    };
    std::vector<uint8_t> buf(kStreamSize);
    uint32_t got = 0;
    EXPECT_EQ(c.want, p.ReadImage(0, 0, 0, buf.data(), kStreamSize, 1, 0, &got)) << c.from;
    if (c.want == 0) {
      EXPECT_EQ(frame, buf) << c.from;
    }
    close(camera);
    close(empty);
  }
}

TEST(PGBitStreamDatagrams, JpegByteCountNearTheTopOfItsRange) {
  // The recorded frame's reply gives the JPEG byte count, rounded up to 512 and cut to the
  // buffer; a count within 511 of 2^32 is cut to the buffer too, not wrapped to 0.
  struct Case {
    uint32_t reported, want;
  } cases[] = {{7200, 7680}, {0xFFFFFE01u, kStreamSize}, {0xFFFFFFFFu, kStreamSize}};
  const std::vector<uint8_t> frame = StreamFrame();
  for (const auto& c : cases) {
    const int camera = BoundSocket("127.0.0.2");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    AddressedPGBit p;
    p.SetCamera("127.0.0.2");
    p.SetCacheWord(892, 1);  // JPEG
    const uint32_t packets = (c.want + 1439) / 1440;
    p.script = [&](const uint8_t* cmd, uint8_t* rsp, int) {
      if (cmd[3] != kCmdReadMemory) return true;
      PutLE32(rsp, 8, c.reported);
      to.sin_port = htons(GetLE16(cmd, 10));
      SendStream(camera, to, frame, packets);
      return true;
    };
    std::vector<uint8_t> buf(kStreamSize);
    uint32_t got = 0;
    EXPECT_EQ(0, p.ReadImage(0, 0, 0, buf.data(), kStreamSize, 0, 0, &got)) << c.reported;
    EXPECT_EQ(c.want, got) << c.reported;
    EXPECT_EQ(0, std::memcmp(frame.data(), buf.data(), c.want)) << c.reported;
    close(camera);
  }
}

}  // namespace
