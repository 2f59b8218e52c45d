// The K family port object against a fake transport that records every command and answers
// from a script: Open's attach handling, camera information and capability flags, the
// discovery record, the vendor-record adjustment, reads without data transfer, and the image
// stream with datagrams over the loopback interface (the only traffic of this test).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "GbitProto.h"
#include "KGBitPort.h"

using namespace gbit;

namespace {

struct Sent {
  std::vector<uint8_t> bytes;
  int noReply;
};

// A camera behind a fake transport: camera-information items, a vendor record, firmware
// information, an attach answer; any other command is accepted with a zeroed reply.
struct FakeCamera {
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> info;
  _VENDOR_INFO vendor{};
  bool fwInfo = false;
  uint32_t fw72 = 0, fw76 = 0;
  uint8_t attachStatus = 0;
  uint32_t attachError = 0;  // an error number a failing transport leaves behind
  std::map<uint8_t, uint8_t> status;  // code -> status byte of its replies
  std::map<uint8_t, uint32_t> word8;  // code -> reply word at 8
  FakeCamera() {
    vendor.wSize = 504;
    std::memcpy(vendor.szTag, "VINF", 4);
  }
};

template <class Port>
class Fake : public Port {
 public:
  std::vector<Sent> sent;
  FakeCamera cam;
  // Extra behaviour per command (streams datagrams, counts resends); runs after the camera.
  std::function<void(const uint8_t* cmd, uint8_t* rsp)> hook;

  int SendCmdAndGetRsp(_CMD_HDR* command, _RSP_HDR* reply, int replyLength, int, int noReply, int) override {
    const uint16_t len = GetLE16(command, 4);
    StampCommand(command, this->m_wCmdSequence++);
    const auto* c = reinterpret_cast<const uint8_t*>(command);
    sent.push_back({std::vector<uint8_t>(c, c + len), noReply});
    auto* r = reinterpret_cast<uint8_t*>(reply);
    std::memset(r, 0, size_t(replyLength));
    r[3] = command->Code;
    PutLE16(r, 6, command->Sequence);
    PutLE16(r, 4, uint16_t(replyLength));
    const uint8_t code = command->Code;
    if (code == kCmdGetInfo && replyLength >= 16) {
      const auto it = cam.info.find(GetLE32(c, 8));
      if (it != cam.info.end()) {
        PutLE32(r, 8, it->second.first);
        PutLE32(r, 12, it->second.second);
      }
    } else if (code == kCmdGetVendor && replyLength >= 8 + 504) {
      std::memcpy(r + 8, &cam.vendor, 504);
    } else if (code == kCmdFwInfo && replyLength >= 8 + 128 && cam.fwInfo) {
      PutLE32(r, 8, 1);
      PutLE32(r, 8 + 72, cam.fw72);
      PutLE32(r, 8 + 76, cam.fw76);
    } else if (code == kCmdAttach && cam.attachStatus) {
      r[0] = cam.attachStatus;
      if (cam.attachError) this->m_nErrorCode = cam.attachError;
    }
    if (const auto st = cam.status.find(code); st != cam.status.end()) r[0] = st->second;
    if (const auto w = cam.word8.find(code); w != cam.word8.end() && replyLength >= 12) PutLE32(r, 8, w->second);
    if (hook) hook(c, r);
    this->NoteReplyBytes(size_t(replyLength));
    return (noReply || r[0] == 0) ? 1 : 0;
  }

  // Test access to the port's state.
  void SetCacheWord(size_t offset, uint32_t v) { PutLE32(this->m_abSettingsCache, offset, v); }
  void SetCamera(const char* ip, uint8_t dataIdx, uint32_t type, bool color) {
    std::strcpy(this->m_szCamIP, ip);
    in_addr a{};
    inet_pton(AF_INET, ip, &a);
    this->m_nCamIP = ntohl(a.s_addr);
    this->m_bDataIdx = dataIdx;
    this->m_nCameraType = type;
    this->m_nColor = color ? 1 : 0;
  }
  void SetCamInfo15(uint32_t v) { this->m_nCamInfo15 = v; }
  void SetCfw(uint32_t v) { this->m_nCfwVersion = v; }
  void SetCap2(uint32_t v) { this->m_nCap2 = v; }
  uint32_t CamInfo15() const { return this->m_nCamInfo15; }
  uint32_t Cfw() const { return this->m_nCfwVersion; }
  uint32_t Work1() const { return this->m_nWork1; }
  uint32_t ImageFunctionOn(int sock, uint8_t* buf, uint32_t size, std::vector<uint16_t>& list, uint32_t d) {
    return this->ImageFunction(sock, buf, size, list, d);
  }

  std::vector<const Sent*> WithCode(uint8_t code) const {
    std::vector<const Sent*> out;
    for (const Sent& s : sent)
      if (s.bytes[3] == code) out.push_back(&s);
    return out;
  }
  // The camera parameters set, in order, as (parameter, value).
  std::vector<std::pair<uint32_t, uint32_t>> Params() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const Sent* s : WithCode(kCmdSetParameter))
      out.emplace_back(GetLE32(s->bytes.data(), 8), GetLE32(s->bytes.data(), 12));
    return out;
  }
};
using FakeK = Fake<CKGBitPort>;

uint32_t W(const Sent& s, size_t off) { return GetLE32(s.bytes.data(), off); }

_ZR_ENUMITEMEX OpenItem(uint32_t type, uint32_t sub, uint32_t cfw) {
  _ZR_ENUMITEMEX item{};
  std::strcpy(item.CamIpText, "127.0.0.1");
  item.Item.CameraID = 0x5003;
  item.Item.CameraType = type;
  item.Item.SubModel = sub;
  item.Item.CfwVersion = cfw;
  item.Item.SensorType = 1;
  return item;
}

TEST(KGBitOpen, AttachErrorsAndCameraInformation) {
  struct Case {
    const char* name;
    uint8_t attachStatus;
    uint32_t attachError;
    int wantOpen;
    uint32_t wantError;
  } cases[] = {
      {"attached", 0, 0, 1, 0},
      {"already attached elsewhere (2010) is tolerated", 9, 0, 1, 2010},
      {"refused: fails", 3, 0, 0, 0},
      {"refused with an error number: the number stays", 3, 2008, 0, 2008},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeK p;
    p.cam.attachStatus = c.attachStatus;
    p.cam.attachError = c.attachError;
    p.cam.info[15] = {0x8001, 0};
    p.cam.info[25] = {77, 0};
    p.cam.info[12] = {131, 0};
    _ZR_ENUMITEMEX item = OpenItem(9, 3, 100);
    ASSERT_EQ(c.wantOpen, p.Open(&item));
    EXPECT_EQ(c.wantError, p.StoredErrorCode());
    if (!c.wantOpen) {
      EXPECT_TRUE(p.WithCode(kCmdGetInfo).empty()) << "nothing is asked after a failed attach";
      continue;
    }
    EXPECT_EQ(0x8001u, p.CamInfo15());
    EXPECT_EQ(77u, p.Work1());
    EXPECT_EQ(131u, p.Cfw()) << "the controller firmware comes from item 12, not the record";
    EXPECT_EQ(3u, p.SubModel());
    EXPECT_EQ(3u, p.DataPortIndex());
    // Items 15, 25 and 12 are asked after the attach.
    std::vector<uint32_t> items;
    for (const Sent* s : p.WithCode(kCmdGetInfo)) items.push_back(W(*s, 8));
    EXPECT_EQ((std::vector<uint32_t>{15, 25, 12}), items);
    // No firmware information, type 9 sub-model 3, firmware 131: the second flag only.
    EXPECT_EQ(0u, p.Capability1());
    EXPECT_EQ(1u, p.Capability2());
    p.Close();
  }
}

TEST(KGBitOpen, CapabilityFlagsFromFirmwareInformation) {
  FakeK p;
  p.cam.fwInfo = true;
  p.cam.fw72 = 1u << 19;
  p.cam.fw76 = 0;
  p.cam.info[12] = {131, 0};
  _ZR_ENUMITEMEX item = OpenItem(10, 0, 131);  // the fallback would give both flags
  ASSERT_EQ(1, p.Open(&item));
  EXPECT_EQ(1u, p.Capability1());
  EXPECT_EQ(0u, p.Capability2());
  p.Close();
}

TEST(KGBitEnumInfo, RecordFields) {
  struct Case {
    const char* name;
    uint16_t model, edrVariant, ctrlFw2, subModel;
    uint32_t item30;
    uint32_t type, sub, edr, feature, piv;
  } cases[] = {
      {"type 10 sub-model 8 becomes 22/2", 9, 1, 122, 8, 0, 22, 2, 1, 1, 0},
      {"type 10 sub-model 11 becomes 24/2", 9, 0, 121, 11, 1, 24, 2, 0, 0, 1},
      {"type 26 with the EDR variant", 25, 1, 130, 0, 0, 26, 0, 1, 1, 0},
      {"type 11 has no EDR", 10, 1, 130, 0, 0, 11, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeK p;
    p.cam.vendor.wModel = c.model;
    p.cam.vendor.wEdrVariant = c.edrVariant;
    p.cam.vendor.wCtrlFw = 130;
    p.cam.vendor.wCtrlFw2 = c.ctrlFw2;
    p.cam.vendor.wSubModel = c.subModel;
    p.cam.vendor.wLight = 1;
    p.cam.vendor.dwSerial = 4242;
    p.cam.fwInfo = true;
    p.cam.fw72 = 0;
    p.cam.info[15] = {0x8000, 0};
    p.cam.info[51] = {0x0A4D0002, 0xFFFFFF00};
    p.cam.info[52] = {2000, 0};
    p.cam.info[53] = {0x0A4D00FE, 0};
    p.cam.info[30] = {c.item30, 0};
    // Firmware information that keeps the EDR flag (byte 74 bit 3).
    p.hook = [](const uint8_t* cmd, uint8_t* rsp) {
      if (cmd[3] == kCmdFwInfo) rsp[8 + 74] = 0x08;
    };
    _ZR_ENUMITEMEX rec{};
    ASSERT_EQ(1, p.GetEnumInfo(&rec));
    const _ZR_ENUMITEM& e = rec.Item;
    EXPECT_EQ(c.type, e.CameraType);
    EXPECT_EQ(c.sub, e.SubModel);
    EXPECT_EQ(c.edr, e.Edr);
    EXPECT_EQ(c.feature, e.FeatureFlag);
    EXPECT_EQ(1u, e.NewDesign);
    EXPECT_EQ(0u, e.Light);
    EXPECT_EQ(0xFFFFFF00u, e.CamNetmask);
    EXPECT_EQ(2000u, e.CmdPort);
    EXPECT_EQ(0x0A4D00FEu, e.LinkWord);
    EXPECT_EQ(c.piv, (e.MiscCaps >> 10) & 1) << "item 30 reaches the capability bits";
    EXPECT_STREQ("Cam_0000004242", e.Name);
    EXPECT_TRUE(p.WithCode(kCmdGetInfo).size() >= 6);
    for (const Sent* s : p.WithCode(kCmdGetInfo)) EXPECT_NE(33u, W(*s, 8)) << "no memory item";
  }
}

TEST(KGBitEEPROM, ReadAdjustsTheModelAbove14Only) {
  struct Case {
    uint16_t model, want;
  } cases[] = {{20, 14}, {15, 9}, {14, 14}, {6, 6}, {0, 0}};
  for (const Case& c : cases) {
    FakeK p;
    p.cam.vendor.wModel = c.model;
    p.cam.vendor.wCtrlFw = 50;
    p.cam.vendor.wLight = 1;
    _VENDOR_INFO v{};
    ASSERT_EQ(1, p.ReadWriteEEPROM(0, &v, sizeof v));
    EXPECT_EQ(c.want, v.wModel) << c.model;
    EXPECT_EQ(1, v.wLight) << "the light word stays, whatever the firmware";
  }
  FakeK p;
  _VENDOR_INFO v{};
  v.wModel = 21;
  ASSERT_EQ(1, p.ReadWriteEEPROM(1, &v, sizeof v));
  ASSERT_EQ(1u, p.WithCode(kCmdSetVendor).size());
  EXPECT_EQ(21, GetLE16(p.WithCode(kCmdSetVendor)[0]->bytes.data(), 8 + 20));
  EXPECT_EQ(0, p.ReadWriteEEPROM(0, &v, 100)) << "a record too small for the vendor record";
}

TEST(KGBitRead, WithoutDataTransfer) {
  constexpr uint32_t kSize = 100000;
  struct Case {
    const char* name;
    int mode;
    bool large, jpeg, color, videoOut;
    uint8_t refuse;    // status of a refused frame command (0: accepted)
    uint32_t word8;    // reply word at 8
    uint8_t wantCode;  // frame command sent
    uint32_t wantLiveWord, wantSizeField, wantResult, wantReceived;
  } cases[] = {
      {"3: recorded", 3, false, false, false, false, 0, 0, 10, 0, 0, 0, kSize},
      {"4: recorded", 4, false, false, false, false, 0, 0, 10, 0, 0, 0, kSize},
      {"5: live", 5, false, false, false, false, 0, 0, 9, 0, 0, 0, kSize},
      {"6: live, second word", 6, false, false, false, false, 0, 0, 9, 1, 0, 0, kSize},
      {"extended size: the size", 5, true, false, false, false, 0, 0, 9, 0, kSize, 0, kSize},
      {"extended, JPEG, monochrome", 5, true, true, false, false, 0, 1000, 9, 0, kSize * 3 / 2, 0, 1024},
      {"extended, JPEG, colour", 3, true, true, true, false, 0, 1000, 10, 0, kSize / 2, 0, 1024},
      {"JPEG word 0 in the reply: the size", 5, false, true, false, false, 0, 0, 9, 0, 0, 0, kSize},
      {"video output on a live read", 1, false, false, false, true, 0, 0, 9, 0, 0, 0, kSize},
      {"live refused with 7: time-out", 5, false, false, false, false, 7, 0, 9, 0, 0, 3, 0},
      {"live refused otherwise", 5, false, false, false, false, 1, 0, 9, 0, 0, 2007, 0},
      {"recorded refused with 7", 3, false, false, false, false, 7, 0, 10, 0, 0, 2007, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeK p;
    p.SetCamera("127.0.0.1", 2, 10, c.color);
    p.SetCamInfo15(c.large ? 0x8000 : 0);
    p.SetCfw(c.large ? 120 : 100);
    if (c.jpeg) p.SetCacheWord(892, 1);
    if (c.videoOut) {
      p.SetCap2(1);
      p.SetCacheWord(464, 3);
      p.SetCacheWord(724, 0x80000000u);
    }
    if (c.refuse) p.cam.status[c.wantCode] = c.refuse;
    if (c.word8) p.cam.word8[c.wantCode] = c.word8;
    uint32_t got = 5;
    EXPECT_EQ(int(c.wantResult), p.ReadImage(0, 0, 7, nullptr, kSize, c.mode, 0, &got));
    EXPECT_EQ(c.wantReceived, got);
    EXPECT_EQ(c.wantResult, p.StoredErrorCode());
    ASSERT_EQ(1u, p.sent.size()) << "one frame command, nothing else";
    const Sent& s = p.sent[0];
    ASSERT_EQ(c.wantCode, s.bytes[3]);
    if (c.wantCode == 9) {
      EXPECT_EQ(1316 + 2 * 2, GetLE16(s.bytes.data(), 10));
      EXPECT_EQ(c.wantLiveWord, W(s, 12));
      EXPECT_EQ(c.wantSizeField, W(s, 16));
    } else {
      EXPECT_EQ(1317 + 2 * 2, GetLE16(s.bytes.data(), 10));
      EXPECT_EQ(7u, W(s, 20));
      EXPECT_EQ(c.wantSizeField, W(s, 24));
    }
  }
}

// ---- image stream over the loopback interface --------------------------------------------

struct Loopback {
  int out = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  Loopback() {
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~Loopback() { close(out); }
  // Sends packet n of frame with datagrams of d bytes.
  void Send(const std::vector<uint8_t>& frame, uint32_t n, uint32_t d, uint32_t packets) {
    const uint32_t payload = d - kTrailerBytes;
    std::vector<uint8_t> dg(d, 0);
    const size_t at = size_t(n) * payload;
    const size_t len = std::min<size_t>(payload, frame.size() - at);
    std::memcpy(dg.data(), frame.data() + at, len);
    PutTrailer(dg.data() + len, n, n + 1 == packets);
    sendto(out, dg.data(), len + kTrailerBytes, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
};

TEST(KGBitStream, LargeDatagramsFromTheSettingsWithALossPass) {
  // Type 22, monochrome, live, F = 0, 200 x 100 in large-datagram mode: 20000 bytes of 8-bit
  // pixels in datagrams of 2008 bytes (settings byte 752): 10 packets. No check bytes.
  constexpr uint32_t kW = 200, kH = 100, kD = 2008, kBytes = kW * kH, kPackets = 10;
  std::vector<uint8_t> frame(kBytes);
  for (uint32_t i = 0; i < kBytes; ++i) frame[i] = uint8_t(i * 7 + (i >> 8));
  Loopback net;
  FakeK p;
  p.SetCamera("127.0.0.1", 1, 22, false);
  p.SetCamInfo15(0x8000);
  p.SetCfw(100);  // not extended
  p.SetCacheWord(24, kW);
  p.SetCacheWord(28, kH);
  p.SetCacheWord(32, 0);
  p.SetCacheWord(752, kD);
  p.SetCacheWord(724, 0x80000123u);
  uint16_t dataPort = 0;
  std::vector<std::vector<uint16_t>> resends;
  p.hook = [&](const uint8_t* cmd, uint8_t*) {
    if (cmd[3] == kCmdReadLive) {
      dataPort = GetLE16(cmd, 10);
      net.to.sin_port = htons(dataPort);
      for (uint32_t n = 0; n < kPackets; ++n)
        if (n != 3 && n != 4) net.Send(frame, n, kD, kPackets);
    } else if (cmd[3] == kCmdResend) {
      std::vector<uint16_t> list;
      for (uint32_t i = 0; i < GetLE32(cmd, 8); ++i) list.push_back(GetLE16(cmd, 16 + 2 * i));
      resends.push_back(list);
      for (uint16_t n : list) net.Send(frame, n, kD, kPackets);
    }
  };
  std::vector<uint8_t> buf(kBytes + 4000, 0xEE);
  uint32_t got = 0;
  // The caller's buffer is larger than the frame: the packet count follows the settings.
  ASSERT_EQ(0, p.ReadImage(0, 0, 0, buf.data(), uint32_t(buf.size()), 1, 0, &got));
  EXPECT_EQ(1316 + 2 * 1, dataPort);
  EXPECT_EQ(0, std::memcmp(frame.data(), buf.data(), kBytes));
  EXPECT_EQ(0xEE, buf[kBytes]) << "nothing beyond the frame";
  ASSERT_EQ(1u, resends.size());
  EXPECT_EQ((std::vector<uint16_t>{3, 4}), resends[0]);
  // Parameter 63 for the loss pass, then back to the options word without bit 31; the
  // network performance up by 200 and back; parameter 5 never changes.
  const std::vector<std::pair<uint32_t, uint32_t>> want = {{63, 0x5100000}, {26, 200}, {63, 0x123}, {26, 0}};
  EXPECT_EQ(want, p.Params());
  EXPECT_EQ(0u, p.NetPerf());
}

TEST(KGBitStream, DatagramLongerThanTheSettingsSizeIsAskedForAgain) {
  // Datagrams of 2008 bytes (large-datagram mode); packet 3 comes as 4000 bytes whose bytes
  // 2004-2007, where its packet number would stand, read 5. It is passed over and asked for
  // again; packet 5 keeps its own data.
  constexpr uint32_t kW = 200, kH = 100, kD = 2008, kBytes = kW * kH, kPackets = 10;
  std::vector<uint8_t> frame(kBytes);
  for (uint32_t i = 0; i < kBytes; ++i) frame[i] = uint8_t(i / 2000 * 16 + i % 13);
  Loopback net;
  FakeK p;
  p.SetCamera("127.0.0.1", 1, 22, false);
  p.SetCamInfo15(0x8000);
  p.SetCfw(100);
  p.SetCacheWord(24, kW);
  p.SetCacheWord(28, kH);
  p.SetCacheWord(752, kD);
  std::vector<std::vector<uint16_t>> resends;
  p.hook = [&](const uint8_t* cmd, uint8_t*) {
    if (cmd[3] == kCmdReadLive) {
      net.to.sin_port = htons(GetLE16(cmd, 10));
      for (uint32_t n = 0; n < kPackets; ++n) {
        if (n != 3) {
          net.Send(frame, n, kD, kPackets);
          continue;
        }
        std::vector<uint8_t> dg(4000, 0);
        std::memcpy(dg.data(), frame.data() + n * 2000, 2000);
        PutBE32(dg.data(), 2004, 5);
        PutTrailer(dg.data() + dg.size() - 8, n, false);
        sendto(net.out, dg.data(), dg.size(), 0, reinterpret_cast<const sockaddr*>(&net.to), sizeof net.to);
      }
    } else if (cmd[3] == kCmdResend) {
      std::vector<uint16_t> list;
      for (uint32_t i = 0; i < GetLE32(cmd, 8); ++i) list.push_back(GetLE16(cmd, 16 + 2 * i));
      resends.push_back(list);
      for (uint16_t n : list) net.Send(frame, n, kD, kPackets);
    }
  };
  std::vector<uint8_t> buf(kBytes);
  uint32_t got = 0;
  ASSERT_EQ(0, p.ReadImage(0, 0, 0, buf.data(), kBytes, 1, 0, &got));
  EXPECT_EQ(frame, buf);
  ASSERT_EQ(1u, resends.size());
  EXPECT_EQ(std::vector<uint16_t>{3}, resends[0]);
}

TEST(KGBitStream, JpegByteCountNearTheTopOfItsRange) {
  // The reply's JPEG byte count, rounded up to 512, is cut to the buffer; one within 511 of
  // 2^32 too, instead of wrapping to an empty frame.
  constexpr uint32_t kSize = 10 * 1440;
  struct Case {
    uint32_t reported, want;
  } cases[] = {{7200, 7680}, {0xFFFFFE01u, kSize}, {0xFFFFFFFFu, kSize}};
  std::vector<uint8_t> frame(kSize);
  for (uint32_t i = 0; i < kSize; ++i) frame[i] = uint8_t((i * 2654435761u) >> 24);
  for (const auto& c : cases) {
    Loopback net;
    FakeK p;
    p.SetCamera("127.0.0.1", 0, 10, false);
    p.SetCacheWord(892, 1);
    const uint32_t packets = (c.want + 1439) / 1440;
    p.hook = [&](const uint8_t* cmd, uint8_t* rsp) {
      if (cmd[3] != kCmdReadMemory) return;
      PutLE32(rsp, 8, c.reported);
      net.to.sin_port = htons(GetLE16(cmd, 10));
      for (uint32_t n = 0; n < packets; ++n) net.Send(frame, n, kDefaultDatagram, packets);
    };
    std::vector<uint8_t> buf(kSize);
    uint32_t got = 0;
    EXPECT_EQ(0, p.ReadImage(0, 0, 1, buf.data(), kSize, 0, 0, &got)) << c.reported;
    EXPECT_EQ(c.want, got) << c.reported;
    EXPECT_EQ(0, std::memcmp(frame.data(), buf.data(), c.want)) << c.reported;
  }
}

TEST(KGBitStream, FrameWithoutCheckBytesIsNotAskedForAgain) {
  // Normal datagrams, type 10: the requested size. Random bytes fail every block check; the
  // K family has none, so the frame is delivered after one pass.
  constexpr uint32_t kSize = 30 * 1440;
  std::vector<uint8_t> frame(kSize);
  for (uint32_t i = 0; i < kSize; ++i) frame[i] = uint8_t((i * 2654435761u) >> 24);
  Loopback net;
  Fake<CKGBitPort> p;
  p.SetCamera("127.0.0.1", 0, 10, false);
  p.hook = [&](const uint8_t* cmd, uint8_t*) {
    if (cmd[3] == kCmdReadMemory) {
      net.to.sin_port = htons(GetLE16(cmd, 10));
      for (uint32_t n = 0; n < 30; ++n) net.Send(frame, n, kDefaultDatagram, 30);
    }
  };
  std::vector<uint8_t> buf(kSize);
  uint32_t got = 0;
  ASSERT_EQ(0, p.ReadImage(0, 0, 1, buf.data(), kSize, 0, 0, &got));
  EXPECT_EQ(kSize, got);
  EXPECT_EQ(frame, buf);
  EXPECT_TRUE(p.WithCode(kCmdResend).empty());
  EXPECT_EQ(1317u, GetLE16(p.WithCode(kCmdReadMemory)[0]->bytes.data(), 10));
}

TEST(KGBitStream, DatagramsOfAnEarlierFrameNeverLandInTheBuffer) {
  // The first attempt stays silent; before the second frame command the data socket holds
  // every packet of an earlier frame, which came late. They are thrown away: the frame that
  // the second command streams arrives whole and asked for nothing again.
  constexpr uint32_t kPackets = 12, kSize = kPackets * 1440;
  std::vector<uint8_t> early(kSize, 0xA5), frame(kSize);
  for (uint32_t i = 0; i < kSize; ++i) frame[i] = uint8_t((i * 2654435761u) >> 24);
  Loopback net;
  FakeK p;
  p.SetCamera("127.0.0.1", 0, 10, false);
  int commands = 0;
  p.hook = [&](const uint8_t* cmd, uint8_t*) {
    if (cmd[3] == kCmdReadLive) {
      net.to.sin_port = htons(GetLE16(cmd, 10));
      if (++commands == 2)
        for (uint32_t n = 0; n < kPackets; ++n) net.Send(frame, n, kDefaultDatagram, kPackets);
    } else if (cmd[3] == kCmdSetParameter && GetLE32(cmd, 8) == 26 && commands == 1) {
      for (uint32_t n = 0; n < kPackets; ++n) net.Send(early, n, kDefaultDatagram, kPackets);
    }
  };
  std::vector<uint8_t> buf(kSize);
  uint32_t got = 0;
  ASSERT_EQ(0, p.ReadImage(0, 0, 0, buf.data(), kSize, 1, 0, &got));
  EXPECT_EQ(2, commands);
  EXPECT_EQ(frame, buf);
  EXPECT_TRUE(p.WithCode(kCmdResend).empty());
}

TEST(KGBitStream, DataSocketHoldsAWholeFrameWhereAllowed) {
  // At least the family's 524288 bytes; as administrator room for the whole frame (the
  // kernel reports twice what was asked for, its bookkeeping included).
  struct Port : FakeK {
    int Rcvbuf(uint32_t packets, uint32_t d) {
      int sock = -1;
      if (OpenDataSocket(0, sock, packets, d) != 0) return -1;
      int v = 0;
      socklen_t l = sizeof v;
      getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &v, &l);
      close(sock);
      return v;
    }
  } p;
  p.SetCamera("127.0.0.1", 0, 10, false);
  // What a plain socket gets for the family's buffer (the system may allow less).
  const int plain = socket(AF_INET, SOCK_DGRAM, 0);
  int base = 0x80000;
  setsockopt(plain, SOL_SOCKET, SO_RCVBUF, &base, sizeof base);
  socklen_t l = sizeof base;
  getsockopt(plain, SOL_SOCKET, SO_RCVBUF, &base, &l);
  close(plain);
  EXPECT_GE(p.Rcvbuf(10, kDefaultDatagram), base) << "never below the family's buffer";
  if (geteuid() == 0) {
    EXPECT_GE(p.Rcvbuf(695, kDefaultDatagram), 2 * 695 * int(kDefaultDatagram));
    EXPECT_GE(p.Rcvbuf(4000, 8648), 2 * 4000 * 8648);
  }
}

TEST(KGBitStream, MissingListKeepsATrailingZero) {
  // Expected 4, 7, 0; only 4 arrives. The K family asks for 7 and 0; the P family's rule
  // drops the trailing 0.
  struct Case {
    bool kFamily;
    std::vector<uint16_t> want;
  } cases[] = {{true, {7, 0}}, {false, {7}}};
  for (const Case& c : cases) {
    const int in = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(in, reinterpret_cast<sockaddr*>(&a), sizeof a));
    socklen_t al = sizeof a;
    getsockname(in, reinterpret_cast<sockaddr*>(&a), &al);
    Loopback net;
    net.to = a;
    const std::vector<uint8_t> frame(10 * 1440, 0x11);
    net.Send(frame, 4, kDefaultDatagram, 10);
    std::vector<uint8_t> buf(frame.size());
    std::vector<uint16_t> list = {4, 7, 0};
    uint32_t r;
    if (c.kFamily) {
      Fake<CKGBitPort> p;
      p.SetCamera("127.0.0.1", 0, 10, false);
      r = p.ImageFunctionOn(in, buf.data(), uint32_t(buf.size()), list, kDefaultDatagram);
    } else {
      Fake<CPGBitPort> p;
      p.SetCamera("127.0.0.1", 0, 18, false);
      r = p.ImageFunctionOn(in, buf.data(), uint32_t(buf.size()), list, kDefaultDatagram);
    }
    EXPECT_EQ(2001u, r);
    EXPECT_EQ(c.want, list) << (c.kFamily ? "K" : "P");
    close(in);
  }
}

}  // namespace
