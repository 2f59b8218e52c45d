// Image-stream datagrams of the gigabit families and binary and text discovery replies. The
// input's first bytes give the frame (size, datagram size, the expected packets); the rest are
// datagrams for one receive pass (trailer, packet number, data), after which the frame's
// check-byte blocks are examined. The discovery part hands every datagram to the discovery
// reply handling of each mode.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "GEEnum.h"
#include "GbitProto.h"

void ZrFuzzSeeds() {
  // A frame of three packets sent in order, one out of order, one with a bad trailer.
  for (int variant = 0; variant < 3; ++variant) {
    const uint32_t d = 1448, size = 3 * (d - gbit::kTrailerBytes) - 100;
    zrfuzz::Builder in;
    in.U32(size).U16(uint16_t(d)).U8(3);
    const uint32_t order[3][3] = {{0, 1, 2}, {1, 0, 2}, {0, 2, 1}};
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t p = order[variant][k];
      std::vector<uint8_t> dg(d);
      for (size_t i = 0; i < dg.size(); ++i) dg[i] = uint8_t(i + p);
      gbit::PutTrailer(dg.data() + d - gbit::kTrailerBytes, p, p == 2);
      in.Chunk(dg);
    }
    zrfuzz::Seed("stream" + std::to_string(variant), in.Bytes());
  }
  // A binary discovery reply.
  std::vector<uint8_t> reply(gbit::kEnumReplyMin + 8, 0);
  reply[3] = gbit::kCmdEnumerate;
  gbit::PutLE32(reply.data(), gbit::kEnumRspType, 22);
  gbit::PutLE32(reply.data(), gbit::kEnumRspSerial, 4711);
  gbit::PutLE32(reply.data(), gbit::kEnumRspCtrlFw, 130);
  zrfuzz::Builder in;
  in.U32(100).U16(1448).U8(0).Chunk(reply).Chunk(std::string("#000154 \"Cam\" 0102030405\r\n"));
  zrfuzz::Seed("discovery", in.Bytes());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const uint32_t frame = in.U32() % (1u << 20);
  const uint32_t d = gbit::EffectiveDatagramSize(in.U16());
  uint32_t count = in.U8();
  const uint32_t packets = gbit::PacketCount(frame, d);
  std::vector<uint16_t> expected;
  for (uint32_t i = 0; i < packets && i < gbit::kMaxPackets; ++i) expected.push_back(uint16_t(i));
  if (count && count < expected.size()) expected.resize(count);  // a resend pass asks for some
  std::vector<uint8_t> buffer(frame);
  gbit::CStreamPass pass(buffer.data(), frame, d, expected.data(), uint32_t(expected.size()));
  std::vector<std::vector<uint8_t>> datagrams;
  while (!in.Empty() && datagrams.size() < 64) datagrams.push_back(in.Chunk());
  for (const auto& dg : datagrams) {
    if (pass.Ended()) break;
    // Exactly as long as received, so that reading past it is seen.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[dg.size() + 1]);
    if (!dg.empty()) std::memcpy(exact.get(), dg.data(), dg.size());
    pass.OnDatagram(exact.get(), uint32_t(dg.size()));
  }
  if (!pass.Ended()) pass.OnTimeout();
  pass.Finish(count & 1);
  std::vector<uint16_t> bad(gbit::kMaxPackets);
  gbit::CheckImage(buffer.data(), frame, bad.data(), uint32_t(bad.size()));

  // Discovery replies of every mode.
  _NET_AD_DESCR adapter{};
  adapter.nIP = 0xC0A80001u;
  std::strcpy(adapter.szIP, "[192.168.0.1]");
  std::strcpy(adapter.szMask, "[255.255.255.0]");
  _ZR_ENUMITEMEX items[4] = {};
  for (int mode : {int(GE_ENUM_K), int(GE_ENUM_P), int(GE_ENUM_TEXT), int(GE_ENUM_TEXT) + 1}) {
    uint32_t found = 0;
    for (const auto& dg : datagrams) {
      std::unique_ptr<uint8_t[]> exact(new uint8_t[dg.size() + 1]);
      if (!dg.empty()) std::memcpy(exact.get(), dg.data(), dg.size());
      GERecordReply(items, &found, 4, mode, exact.get(), uint32_t(dg.size()), 0xC0A80005u, adapter);
      gbit::EnumReply r{};
      gbit::ParseEnumReply(exact.get(), dg.size(), mode, r);
    }
  }
  return 0;
}
