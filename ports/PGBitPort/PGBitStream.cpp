// Image stream of the P family: a frame command (live 9 or recorded 10) on the command
// channel, the frame as numbered datagrams on a data port opened for the read, resend
// requests (200) for missing packets and for blocks whose check bytes are wrong, and the
// camera's network performance value tuned to the losses. The steps both gigabit families
// share are in GbitStream.cpp; this read adds the P family's data ports, datagram size,
// live byte counts, parameter 5 for burst recordings and the check bytes.
#include <algorithm>
#include <vector>

#include "PGBitPort.h"

using namespace gbit;

namespace {

constexpr uint32_t kMaxAttempts = 4;
constexpr uint32_t kMaxChecksumRounds = 25;

// Settings block offsets the stream reads from the port's settings cache.
constexpr size_t kSetRecMode = 428, kSetExpMode = 464, kSetCompression = 572, kSetOptions = 724,
                 kSetDgrSize = 752, kSetJpeg = 892;

// In 64 bits: a count within 511 of 2^32 rounds up to 2^32, not to 0.
uint64_t RoundUp512(uint32_t v) { return (uint64_t(v) + 511u) & ~uint64_t(511); }

}  // namespace

int CPGBitPort::ReadImage(uint32_t addrLow, uint32_t addrHigh, uint32_t frame, uint8_t* buffer, uint32_t size,
                          int mode, uint32_t, uint32_t* received) {
  BeginRead(received);
  const uint32_t umode = uint32_t(mode);
  const uint32_t modeValue = umode & ~(kReadFlag29 | kReadFlag30);
  const bool live = modeValue != 0;
  const uint16_t dataPort = uint16_t((live ? kLiveDataPortBase : kMemDataPortBase) + 2u * m_bDataIdx);
  const uint32_t jpeg = CacheWord(kSetJpeg);
  const uint32_t expMode = CacheWord(kSetExpMode);
  const uint32_t options = CacheWord(kSetOptions);

  // Large-datagram mode: bit 15 of camera information 15 (asked once more on failure).
  uint32_t i15 = 0, scratch = 0;
  if (!ReadCameraInfo(15, &i15, &scratch)) ReadCameraInfo(15, &i15, &scratch);
  const bool large = (i15 >> 15) & 1;
  uint32_t sizeWord = large ? size : 0;
  if (jpeg) sizeWord = m_nColor ? size / 2 : uint32_t(uint64_t(size) * 3 / 2);
  const bool videoOut = m_nCap2 && expMode == 3 && (options & 0x80000000u);
  const FrameCommand command{live, dataPort, umode > 1 ? 1u : 0u, umode, addrLow, addrHigh, frame, sizeWord, videoOut};

  // Video output: the camera plays the frame to its video output; nothing is streamed.
  if (umode != 0 && videoOut) {
    std::vector<uint8_t> rsp;
    if (!SendFrameCommand(command, rsp)) {
      m_nErrorCode = rsp[kOffStatus] == 7 ? 3 : 2007;
      return int(m_nErrorCode);
    }
    const uint32_t n = GetLE32(rsp.data(), 8);
    if (received) *received = n ? uint32_t(std::min<uint64_t>(RoundUp512(n), size)) : size;
    return 0;
  }

  StreamRead read;
  read.d = large ? EffectiveDatagramSize(GetLE32(m_abSettingsCache, kSetDgrSize)) : kDefaultDatagram;
  const uint32_t d = read.d;
  uint32_t packets = PacketCount(size, d);
  if (!CanStream(buffer, size, packets)) return 1;
  if (const int e = OpenDataSocket(dataPort, read.sock, packets, d)) return e;
  m_bReadInProgress = true;
  m_bStrayCopies = false;
  const uint32_t keptOptions = options & ~0x80000000u;

  bool param5Changed = false;
  if (modeValue == 1 && m_nLinkFw >= 83 && !large && CacheWord(kSetRecMode) == 2) {
    SendParameter(5, 1);
    param5Changed = true;
  }
  const bool checksums = m_nLinkFw >= 83 && m_nCameraType != 19 && m_nCameraType != 28 && !large &&
                         d == kDefaultDatagram;
  const bool slowDown = large && (m_nCameraType < 28 || m_nCameraType > 31);

  uint32_t byteCount = size;
  uint32_t result = 3;
  for (uint32_t attempt = 0; attempt < kMaxAttempts; ++attempt) {
    uint32_t reported = 0;
    if (!StartAttempt(read, command, reported, result)) break;
    if (live && m_nLinkFw >= 83 && !large) {
      byteCount = std::min(reported, size);  // the packet count stays that of the request
    } else if (jpeg && reported) {
      byteCount = uint32_t(std::min<uint64_t>(RoundUp512(reported), size));
      packets = PacketCount(byteCount, d);
    }

    std::vector<uint16_t> expected;
    result = FirstPass(read, buffer, size, expected, packets);
    uint32_t checksumRounds = 0, emptyResends = 0;
    for (;;) {
      result = ResendPasses(read, buffer, size, expected, result, slowDown, emptyResends);
      if (result != 0 || !checksums) break;
      std::vector<uint16_t> bad(kMaxPackets);
      uint32_t nBad = CheckImage(buffer, byteCount, bad.data(), kMaxPackets);
      // Blocks at the frame's end may name a packet after the last one: not sent, not asked.
      nBad = uint32_t(std::remove_if(bad.begin(), bad.begin() + nBad, [&](uint16_t p) { return p >= packets; }) -
                      bad.begin());
      if (nBad == 0) break;
      if (checksumRounds >= kMaxChecksumRounds || CacheWord(kSetCompression) == 100 ||
          read.passes >= kMaxStreamPasses) {
        // The frame stays damaged: report it instead of handing it out as good.
        result = CStreamPass::kOutOfOrder;
        break;
      }
      ++checksumRounds;
      ++m_counters.checksumRounds;
      bad.resize(nBad);
      if (!SendResend(bad.data(), nBad)) {
        result = CStreamPass::kOutOfOrder;
        break;
      }
      expected = bad;
      result = ImageFunction(read.sock, buffer, size, expected, d);
      ++read.passes;
    }
    EndAttempt(read, keptOptions);
    if (result != 3) break;
    RaiseNetPerf();
  }

  LowerNetPerf();
  if (param5Changed) SendParameter(5, 2);
  return EndRead(read, result, byteCount, received);
}
