// Image stream of the K family: the gigabit stream's steps (GbitStream.cpp: frame command,
// receive passes, drain, resend in chunks, network performance tuning) in four silent
// attempts, with the K family's data ports, datagram size and packet counts from the
// settings, reads without data transfer, and no check bytes in the frame.
#include <algorithm>
#include <vector>

#include "KGBitPort.h"

using namespace gbit;

namespace {

// Reads one frame into the caller's buffer, or only sends the frame command when no data is to be
// transferred. ReadImage derives the data port, the command words and the packet count from the
// mode and the settings cache. The count sizes both the socket buffer and the list of expected
// packets, so it has to match what the camera sends. Each attempt sends the command, takes a first
// pass and then asks for missing packets; once the socket is open, every way out goes through
// EndRead, which closes it.
constexpr uint32_t kMaxAttempts = 4;
constexpr uint32_t kOptionsBit31 = 0x80000000u;

// Settings block offsets the stream reads from the port's settings cache.
constexpr size_t kSetWidth = 24, kSetHeight = 28, kSetFormat = 32, kSetBinning = 36, kSetPixDepth = 44,
                 kSetExpMode = 464, kSetPreview = 508, kSetOptions = 724, kSetDgrSize = 752, kSetJpeg = 892;

// In 64 bits: a count within 511 of 2^32 rounds up to 2^32, not to 0.
uint64_t RoundUp512(uint32_t v) { return (uint64_t(v) + 511u) & ~uint64_t(511); }

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

uint64_t CKGBitPort::FrameBytes(const FrameShape& s) {
  if (s.extended) return s.size;
  const uint64_t h = s.height;
  if (s.large) {
    const bool wide = s.cameraType == 10 || s.cameraType == 26;
    // Two camera types count 40 extra columns in this mode: 1920 x 1080 in format 0 with options
    // bit 31 clear gives 1960 * 1080 * 10 / 8 = 2646000 bytes.
    const uint64_t w = uint64_t(s.width) + (wide ? 40 : 0);
    if (s.preview == 1 && s.live && s.format > 1 && s.color && s.binning == 0) return 0;  // counted by rows
    uint64_t bits;
    if (s.format == 0 || s.format == 2)
      bits = (wide && !(s.options & kOptionsBit31)) ? 10 : 8;
    else
      bits = s.cameraType == 21 ? 12 : 10;
    // Formats above 1 count three values per pixel. The division comes last so that no fraction is
    // lost early.
    return s.format <= 1 ? w * h * bits / 8 : w * h * 3 * bits / 8;
  }
  if (s.cameraType == 10 || s.cameraType == 26) return s.size;
  uint32_t bits = s.pixDepth;
  if (s.cameraType == 9 || s.cameraType == 11) bits = 10;
  else if (s.cameraType == 21) bits = 12;
  uint64_t bytes = uint64_t(s.width) * h;
  // A live preview counts one byte per pixel whatever the depth, and so do depths not listed here.
  if (!(s.live && s.preview != 0)) {
    if (bits == 9 || bits == 27) bytes = bytes * 9 / 8;
    else if (bits == 10 || bits == 30) bytes = bytes * 10 / 8;
    else if (bits == 12) bytes = bytes * 12 / 8;
  }
  return bytes;
}

uint32_t CKGBitPort::PacketCount(const FrameShape& s, uint32_t d) {
  const uint64_t payload = d - kTrailerBytes;
  uint64_t packets;
  // The same condition makes FrameBytes return 0; change both together, or this frame falls
  // through to the requested size.
  if (!s.extended && s.large && s.preview == 1 && s.live && s.format > 1 && s.color && s.binning == 0) {
    const uint64_t w = uint64_t(s.width) + ((s.cameraType == 10 || s.cameraType == 26) ? 40 : 0);
    // Each half is rounded up on its own: with 1000000 bytes per half and a payload of 1400 that
    // is 2 * 715 = 1430 packets, not 1429.
    packets = 2 * CeilDiv(w * s.height, payload);
  } else {
    packets = CeilDiv(FrameBytes(s), payload);
  }
  // Settings never sent give no geometry: the camera streams the requested size.
  if (packets == 0) packets = CeilDiv(s.size, payload);
  // Capped rather than wrapped, so that a huge count cannot turn into a small one that CanStream
  // accepts.
  return uint32_t(std::min<uint64_t>(packets, 0xFFFFFFFFu));
}

CKGBitPort::FrameShape CKGBitPort::ShapeFromSettings(bool live, uint32_t size) const {
  FrameShape s;
  s.cameraType = m_nCameraType;
  s.color = m_nColor != 0;
  s.live = live;
  s.large = LargeDatagrams();
  s.extended = ExtendedSize();
  s.width = CacheWord(kSetWidth);
  s.height = CacheWord(kSetHeight);
  s.format = CacheWord(kSetFormat);
  s.binning = CacheWord(kSetBinning);
  s.pixDepth = CacheWord(kSetPixDepth);
  s.preview = CacheWord(kSetPreview);
  s.options = CacheWord(kSetOptions);
  s.size = size;
  return s;
}

int CKGBitPort::ReadImage(uint32_t addrLow, uint32_t addrHigh, uint32_t frame, uint8_t* buffer, uint32_t size,
                          int mode, uint32_t, uint32_t* received) {
  // Comes before the data port is worked out, since it may move m_bDataIdx on by 32.
  BeginRead(received);
  const uint32_t umode = uint32_t(mode);
  const uint32_t value = umode & ~(kReadFlag29 | kReadFlag30);
  // 0 recorded, 1-2 live, 3 recorded without transfer, 4+ without transfer: kind = value - 4.
  const bool noTransfer = value >= 3;
  // Mode 2 is live with transfer, 4 recorded without, 5 live without.
  const bool live = value == 3 ? false : (value >= 4 ? value - 4 != 0 : value != 0);
  const uint32_t liveWord = value >= 4 ? ((value - 4) > 1 ? 1 : 0) : (umode > 1 ? 1 : 0);
  // Live and recorded ports interleave: index 3 gives 1322 and 1323.
  const uint16_t dataPort = uint16_t((live ? kLiveDataPortBaseK : kMemDataPortBaseK) + 2u * m_bDataIdx);
  const uint32_t jpeg = CacheWord(kSetJpeg);
  const uint32_t expMode = CacheWord(kSetExpMode);
  const uint32_t options = CacheWord(kSetOptions);
  const bool large = LargeDatagrams();
  const bool extended = ExtendedSize();
  // With live set this ends the read after the command; a recorded read still transfers its data.
  const bool videoOut = umode != 0 && m_nCap2 && expMode == 3 && (options & kOptionsBit31);

  uint32_t sizeWord = 0;
  // For a size of 3000000 with JPEG set, colour sends 1500000 and mono 4500000; the product is
  // taken in 64 bits so that it cannot wrap.
  if (extended) sizeWord = jpeg ? (m_nColor ? size / 2 : uint32_t(uint64_t(size) * 3 / 2)) : size;
  const FrameCommand command{live, dataPort, liveWord, umode, addrLow, addrHigh, frame, sizeWord, videoOut};

  // Reads without data transfer: the camera only acts on the frame command.
  if (noTransfer || (videoOut && live)) {
    std::vector<uint8_t> rsp;
    if (!SendFrameCommand(command, rsp)) {
      m_nErrorCode = (live && rsp[kOffStatus] == 7) ? 3 : 2007;
      return int(m_nErrorCode);
    }
    const uint32_t n = GetLE32(rsp.data(), 8);
    if (received) *received = (jpeg && n) ? uint32_t(std::min<uint64_t>(RoundUp512(n), size)) : size;
    return 0;
  }

  StreamRead read;
  read.d = EffectiveDatagramSize(GetLE32(m_abSettingsCache, kSetDgrSize));
  read.drainD = read.d;
  const uint32_t d = read.d;
  uint32_t packets = PacketCount(ShapeFromSettings(live, size), d);
  if (!CanStream(buffer, size, packets)) return 1;
  if (const int e = OpenDataSocket(dataPort, read.sock, packets, d)) return e;
  // Stays set until EndRead; if a read never gets there, the next BeginRead moves to another port.
  m_bReadInProgress = true;
  m_bStrayCopies = false;
  const uint32_t keptOptions = options & ~kOptionsBit31;

  uint32_t byteCount = size;
  uint32_t result = 3;
  for (uint32_t attempt = 0; attempt < kMaxAttempts; ++attempt) {
    uint32_t reported = 0;
    if (!StartAttempt(read, command, reported, result)) break;
    if (jpeg && reported) {
      // A reported 100000 bytes becomes 100352, the next multiple of 512, but never more than the
      // requested size.
      byteCount = uint32_t(std::min<uint64_t>(RoundUp512(reported), size));
      packets = gbit::PacketCount(byteCount, d);
      if (packets > kMaxPackets) {
        result = 1;
        break;
      }
    }

    std::vector<uint16_t> expected;
    result = FirstPass(read, buffer, size, expected, packets);
    // Counted afresh for each attempt, whereas read.passes runs on, so the pass limit covers the
    // whole read.
    uint32_t emptyResends = 0;
    result = ResendPasses(read, buffer, size, expected, result, large, emptyResends);
    // Runs before the result is judged, so that parameter 63 is restored on every outcome.
    EndAttempt(read, keptOptions);
    // Only result 3 sends the frame command again.
    if (result != 3) break;
    RaiseNetPerf();
  }

  LowerNetPerf();
  return EndRead(read, result, byteCount, received);
}
