// Frame transfer of the QF family: for every attempt a listening UDP socket, a request
// command naming its port, and the datagram stream (border record, data segments, frame
// size) collected straight into the caller's buffer; then the JPEG stream is completed with
// a header built from the border record and decoded, or a raw download is tone-mapped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "JpegHeader.h"
#include "QFPort.h"
#include "WTrace.h"
#include "zrjpeg.h"

namespace {

// Floor for the receive length: a small caller buffer, or a border record announcing a shorter
// next segment, still gives 32768. The room left in the buffer caps it again at each receive.
constexpr uint32_t kMinReceive = 32768;
// Eight leading bytes and then the record. A datagram with a zero trailer that is shorter than
// this is counted, but its content is not used.
constexpr uint32_t kBorderDatagram = 8 + sizeof(BORDER_DATA);
constexpr int kMaxAttempts = 5;               // retries after the first attempt
constexpr uint32_t kMaxNonDataDatagrams = 256;  // border and size datagrams of one stream
constexpr size_t kScratch = 65536;              // the rest of a datagram that did not fit


}  // namespace

// Adds 1000, capped at 65534, and sends the value only if it changed. From 64000 it goes to 65000;
// from 64600 it goes to 65534, and a further call sends nothing.
void CQFPort::RaiseNetPerf() {
  const uint32_t before = m_nNetPerf;
  if (m_nNetPerf + 1000 < 65535)
    m_nNetPerf += 1000;
  else
    m_nNetPerf = 65534;
  if (m_nNetPerf != before) SendNetPerf(m_nNetPerf);
}

// Steps back by 1000 towards the configured value and never past it. With 3000 configured, 5500
// goes to 4500, 3500 and then 3000. ReadData calls this after each good frame, so what the retries
// raised is given back one step at a time.
void CQFPort::LowerNetPerf() {
  const uint32_t before = m_nNetPerf;
  if (m_nNetPerf >= m_nNetPerfConfigured + 1000)
    m_nNetPerf -= 1000;
  else if (m_nNetPerf != m_nNetPerfConfigured)
    m_nNetPerf = m_nNetPerfConfigured;
  if (m_nNetPerf != before) {
    SendNetPerf(m_nNetPerf);
    CWTrace::Trace(TraceId(), 0, "ERR: ReadData Reducing NetPerf to %d", int(m_nNetPerf));
  }
}

// Returns 1 on success and 0 on failure. Border requests and idle live reads are answered first,
// without a transfer. Then the download format is settled, the stream is received with retries,
// and the result is completed in the caller's buffer.
int CQFPort::ReadData(void* buffer, uint32_t length) {
  if (length == 0) return 1;
  FrameRequest request;
  if (!ReadRequest(buffer, length, request)) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const uint32_t live = request.live, frame = request.frame, flags = request.flags;
  if (flags & 2u) return CopyBorder(out, length) ? 1 : 0;
  // In these two states a live read gets a zeroed buffer and success, and no frame is requested.
  // The retry loop repeats the test because the state can change while an attempt is running.
  if (live != 0 && (m_nState == 5 || m_nState == 6)) {
    std::memset(out, 0, length);
    return 1;
  }
  char b[text::kBufferSize];
  if (live == 0) {
    // The active size is asked for once and kept. Both members are set only after both fields have
    // parsed, so a bad reply leaves them unknown and the next download asks again.
    if (m_nActiveWidth == kUnknown || m_nActiveHeight == kUnknown) {
      uint32_t w = 0, h = 0;
      if (!Ok(b, "#%02X90", m_nCamAddress) || !ReplyOf(b).Hex(7, 4, w) || !ReplyOf(b).Hex(11, 4, h)) return 0;
      m_nActiveWidth = w;
      m_nActiveHeight = h;
    }
    // The format commands go out only when the flags differ from those of the last download. The
    // flags are stored after both commands succeed, so a failure in between makes the next call
    // send them again.
    if (flags != m_nDownloadFormat) {
      if (!Ok(b, (flags & 1u) ? "#%02X8700" : "#%02X8704", m_nCamAddress)) return 0;
      // Camera type 12 with bits 0 and 2 clear gets the ending 01: flags 0 gives 01, while flags 1
      // or 4 give 00.
      const bool end01 = m_nCameraType == 12 && !(flags & 5u);
      if (!Ok(b, "#%02X9C00000000%04X%04X%s", m_nCamAddress, m_nActiveWidth & 0xFFFF, m_nActiveHeight & 0xFFFF,
              end01 ? "01" : "00"))
        return 0;
      m_nDownloadFormat = flags;
    }
  }

  m_nTransfer = 1;
  uint32_t attempt = 0;
  uint32_t n = length;
  int result = MyReadData(out, &n, m_nCamAddress, m_szCamIp, live, frame, attempt);
  // Only -2, a stream that failed while being received, is worth another attempt. The other
  // negative codes come from the socket set-up or a refused request and end the read.
  while (result == -2) {
    // Attempts run from 0 to 5, so the camera is asked for a frame at most six times.
    if (attempt == uint32_t(kMaxAttempts)) {
      m_nTransfer = 0;
      CWTrace::Trace(TraceId(), 0, "ERR: ReaData Cannot receive image...");
      return 0;
    }
    if (!(flags & 4u)) RaiseNetPerf();
    ++attempt;
    m_nTransfer = 0;
    CWTrace::Trace(TraceId(), 0, "ERR: ReadData retrying %d... (NetPerf increased to %d)", int(attempt), int(m_nNetPerf));
    // The old stream is aborted before the frame is requested again. A failed abort is only
    // logged, and the retry goes ahead on its new port.
    if (live != 0) {
      if (!Ok(b, "#%02X99", m_nCamAddress)) CWTrace::Trace(TraceId(), 0, "ERR: Abort live = %d", 0);
      if (m_nState == 5 || m_nState == 6) {
        std::memset(out, 0, length);
        CWTrace::Trace(TraceId(), 0, "ERR: Status changed to %d", int(m_nState.load()));
        LowerNetPerf();
        m_nTransfer = 0;
        return 1;
      }
    } else {
      if (!Ok(b, "#%02X86", m_nCamAddress)) CWTrace::Trace(TraceId(), 0, "ERR: Abort download = %d", 0);
    }
    // MyReadData replaced n with the size it received, which may be 0. Without this reset the next
    // attempt would see a wrong capacity, and a zero one returns success at once with no data.
    n = length;
    result = MyReadData(out, &n, m_nCamAddress, m_szCamIp, live, frame, attempt);
  }
  if (result != 0) {
    m_nTransfer = 0;
    CWTrace::Trace(TraceId(), 0, "ERR: ReadData = %d", result);
    return 0;
  }
  // The record came with this stream, in camera order.
  ChangeBorderEndianess(&m_Border);

  // Only a download with flags exactly 1 is raw. Everything else arrives as JPEG data without its
  // header, which is rebuilt here from the border record.
  if (live != 0 || flags != 1) {
    if (!m_pHeader) m_pHeader = new uint8_t[kHeaderBuffer];
    const int width = m_Border.Width2, height = m_Border.Height2;
    const int comps = m_Border.SensorType == 1 ? 3 : 1;
    int h = 0;
    if (CreateHeader(width, height, comps, m_Border.QuantScale, m_Border.RestartInterval, m_pHeader, &h) != 0 || h <= 0) {
      m_nTransfer = 0;
      CWTrace::Trace(TraceId(), 0, "ERR: ReadData header %dx%d", width, height);
      return 0;
    }
    const size_t total = size_t(h) + n;
    // Flag 4 returns the JPEG stream undecoded: a 4-byte length in host order, the header, then
    // the data. A 600-byte header and 10000 received bytes give a length of 10600 and need 10604
    // bytes of buffer.
    if (flags & 4u) {
      // The stream goes out whole or not at all.
      if (4 + total > length) {
        m_nTransfer = 0;
        CWTrace::Trace(TraceId(), 0, "ERR: ReadData stream of %u bytes exceeds %u", unsigned(total), length);
        return 0;
      }
      // The data must move before the header is written, because the header lands where the data
      // starts. The two ranges overlap, hence memmove.
      std::memmove(out + 4 + h, out, n);
      std::memcpy(out + 4, m_pHeader, size_t(h));
      const uint32_t t32 = uint32_t(total);
      std::memcpy(out, &t32, 4);
    } else {
      const size_t rowBytes = size_t(width) * size_t(comps);
      if (rowBytes * size_t(height) > length) {
        m_nTransfer = 0;
        CWTrace::Trace(TraceId(), 0, "ERR: ReadData image %dx%d exceeds %u", width, height, length);
        return 0;
      }
      // The decoder writes into the caller's buffer, where the received data still lies, so the
      // stream is assembled in a block of its own.
      std::vector<uint8_t> stream(total);
      std::memcpy(stream.data(), m_pHeader, size_t(h));
      std::memcpy(stream.data() + h, out, n);
      int decoded;
      if (comps == 3) {
        decoded = ReadJPGFileData(stream.data(), uint32_t(total), uint32_t(rowBytes), uint32_t(height), out);
      } else {
        // The decoder writes three bytes a pixel; a grey frame keeps one.
        std::vector<uint8_t> wide(size_t(width) * 3 * size_t(height));
        decoded = ReadJPGFileData(stream.data(), uint32_t(total), uint32_t(width) * 3, uint32_t(height), wide.data());
        if (decoded == kJpgOk)
          for (size_t i = 0; i < size_t(width) * size_t(height); ++i) out[i] = wide[i * 3];
      }
      if (decoded != kJpgOk) {
        m_nTransfer = 0;
        CWTrace::Trace(TraceId(), 0, "ERR: ReadData decode = %d", decoded);
        return 0;
      }
    }
  } else if (m_Border.ToneSwitch == 0 && (m_nCameraType == 14 || m_bRawMapping)) {
    // Mapped in place: each byte selects a table entry, and the shift brings an entry of 1023 down
    // to 255.
    for (uint32_t i = 0; i < n; ++i) out[i] = uint8_t(m_Border.ToneTable[out[i]] >> 2);
  }
  LowerNetPerf();
  m_nTransfer = 0;
  return 1;
}

// Makes one attempt. The socket is bound before the request goes out, so the first datagrams
// already have a place to arrive. On entry length is the capacity, on return the frame size.
int CQFPort::MyReadData(void* buffer, uint32_t* length, uint8_t address, const char* ip, uint32_t live,
                        uint32_t frame, uint32_t attempt) {
  if (!length || *length == 0) return 0;
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) {
    CWTrace::Trace(TraceId(), 0, "ERR: ReadData Listen Socket = %d", -1);
    return -1;
  }
  struct Closer {
    int s;
    ~Closer() { close(s); }
  } closer{s};
  int size = int(kRecvBuffer);
  if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
    CWTrace::Trace(TraceId(), 0, "ERR: ReadData setsockopt = %d", -8);
    return -8;
  }
  // Live ports are even and the others odd, so the two never meet. Address 1 with live counter 3
  // gives 1314 + 2 * 13 = 1340; a download at address 1 on attempt 2 gives 1321. Each retry moves
  // to another port, so late datagrams of the aborted stream do not reach the new socket.
  const uint32_t port = live == 1 ? (1314u + 2u * (address + attempt + 4u * m_nLiveCounter)) & 0xFFFF
                                  : (1315u + 2u * (address + attempt)) & 0xFFFF;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(uint16_t(port));
  local.sin_addr.s_addr = htonl(m_nAdapter);
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    CWTrace::Trace(TraceId(), 0, "ERR: ReadData bind = %d", -3);
    return -3;
  }
  char b[text::kBufferSize];
  int64_t firstTimeout = 8000000;
  if (live == 0) {
    if (m_nFirstFrame == kUnknownFrame) {
      uint32_t first = 0;
      if (Ok(b, "#%02X45", address) && ReplyOf(b).Hex(7, 8, first)) m_nFirstFrame = first;
    }
    // The caller's frame number is relative to the camera's first frame: with a first frame of
    // 100, frame 5 is requested as 00000069.
    std::snprintf(b, sizeof b, "#%02X88%08X%04X", address, m_nFirstFrame + frame, port);
    const int r = SendCmdAndGetRsp(b, b, sizeof b, ip, -1, 1, 0);
    if (r != text::kOk) {
      CWTrace::Trace(TraceId(), 0, "ERR: ReadData Download frame request = %d", r);
      return -7;
    }
  } else if (live == 1) {
    std::snprintf(b, sizeof b, "#%02X8C01%04X", address, port);
    const int r = SendCmdAndGetRsp(b, b, sizeof b, ip, -1, 1, 0);
    // Counted even when the request failed, so the next live request uses a different port.
    ++m_nLiveCounter;
    if (r != text::kOk) {
      CWTrace::Trace(TraceId(), 0, "ERR: ReadData live frame request = %d", r);
      return -6;
    }
    // A live request makes the stored first frame number stale; the next download asks the camera
    // for it again.
    m_nFirstFrame = kUnknownFrame;
    firstTimeout = 500000;
  }
  uint32_t frameSize = 0;
  const int r = ImageFunction(s, static_cast<uint8_t*>(buffer), *length, &frameSize, firstTimeout);
  *length = frameSize;
  // All failures of ImageFunction become -2, the one code ReadData retries.
  return r == 1 ? 0 : -2;
}

// Collects datagrams until both the last data segment and the frame size have come, in either
// order. Returns 1 for a complete stream, -1 for a socket error or a refused datagram, -2 for a
// timeout and -3 for a broken sequence or a missing border record.
int CQFPort::ImageFunction(int sock, uint8_t* buffer, uint32_t capacity, uint32_t* size, int64_t firstTimeoutUs) {
  if (size) *size = 0;
  in_addr camera{};
  inet_pton(AF_INET, m_szCamIp, &camera);
  std::unique_ptr<uint8_t[]> scratch(new uint8_t[kScratch]);
  uint32_t pos = 0;
  uint32_t receiveSize = capacity < kMinReceive ? kMinReceive : capacity;
  uint32_t expected = 1;
  bool outOfOrder = false, sawLast = false, sawSize = false, sawBorder = false;
  // This stream's border record; the port's record takes it only with a complete stream, so a
  // failed stream, or one whose border datagram was lost, leaves the last frame's record.
  BORDER_DATA received{};
  int datagrams = 0, readies = 0;
  uint32_t nonData = 0;
  bool first = true;
  for (;;) {
    const int64_t waitUs = first ? firstTimeoutUs : 1000000;
    first = false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(sock, &set);
    timeval tv{time_t(waitUs / 1000000), suseconds_t(waitUs % 1000000)};
    const int ready = select(sock + 1, &set, nullptr, nullptr, &tv);
    if (ready < 0) {
      CWTrace::Trace(TraceId(), 0, "ERR: ImageFunction socket = %d", ready);
      return -1;
    }
    if (ready == 0) {
      CWTrace::Trace(TraceId(), 0, "ERR: ImageFunction Select Timeout (%d) = %d after %d segments", int(waitUs), 0,
                     datagrams);
      return -2;
    }
    ++readies;
    // The datagram lands at the write position; whatever does not fit there goes to the
    // scratch block, so a segment too large for the buffer is seen and refused.
    const uint32_t room = capacity - pos;
    iovec iov[2];
    iov[0].iov_base = buffer + pos;
    iov[0].iov_len = receiveSize < room ? receiveSize : room;
    iov[1].iov_base = scratch.get();
    iov[1].iov_len = kScratch;
    sockaddr_in from{};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    const ssize_t got = recvmsg(sock, &msg, 0);
    if (got <= 0) {
      CWTrace::Trace(TraceId(), 0, "ERR: ImageFunction recvfrom = %d", int(got));
      return -1;
    }
    // Datagrams from anyone but the camera are not part of the frame.
    if (from.sin_addr.s_addr != camera.s_addr) continue;
    const uint32_t n = uint32_t(got);
    const size_t first0 = iov[0].iov_len;
    // Reads byte i of the datagram across both blocks: with 100 bytes in the first, byte 104 is
    // scratch[4].
    auto at = [&](size_t i) -> uint8_t { return i < first0 ? buffer[pos + i] : scratch[i - first0]; };
    auto word = [&](size_t i) -> uint32_t {
      return (uint32_t(at(i)) << 24) | (uint32_t(at(i + 1)) << 16) | (uint32_t(at(i + 2)) << 8) | at(i + 3);
    };
    if (n < 8) continue;  // too short to carry a trailer and a number
    ++datagrams;
    const uint32_t trailer = word(n - 4);
    // The top two bits give the kind: 0 data, 1 frame size, 2 last data segment; 3 is ignored. A
    // trailer of 0x80000005 is the last segment, number 5. A zero trailer would also read as kind
    // 0, so the border record is tested first.
    const uint32_t kind = trailer >> 30;
    if (trailer == 0) {
      if (++nonData > kMaxNonDataDatagrams) return -1;
      if (n < kBorderDatagram) continue;
      uint8_t* border = reinterpret_cast<uint8_t*>(&received);
      for (size_t i = 0; i < sizeof(BORDER_DATA); ++i) border[i] = at(8 + i);
      sawBorder = true;
      const uint32_t next = word(0) & 0xFFFF;
      receiveSize = next < kMinReceive ? kMinReceive : next;
      continue;
    }
    if (kind == 0 || kind == 2) {
      const uint32_t payload = n - 8;
      // Only the payload has to fit. The eight bytes behind it may spill into the scratch block,
      // so a segment that fills the buffer exactly is accepted.
      if (payload > first0 || payload > room) {
        CWTrace::Trace(TraceId(), 0, "ERR: ImageFunction recvfrom = %d", int(n));
        return -1;
      }
      const uint32_t number = trailer & 0x03FFFFFFu;
      // A gap, a repeat or a swap marks the whole stream: after 1 and 2, a 4 arrives where 3 was
      // expected. Collecting goes on, and the failure is reported once the end has come.
      if (number != expected) outOfOrder = true;
      expected = number + 1;
      // Only the payload counts, so the next datagram overwrites the eight trailing bytes. Border
      // and size datagrams do not move pos and are overwritten the same way.
      pos += payload;
      if (kind == 2) sawLast = true;
    } else if (kind == 1) {
      if (++nonData > kMaxNonDataDatagrams) return -1;
      const uint32_t reported = word(0);
      if (size) *size = reported;
      sawSize = true;
    } else {
      continue;
    }
    if (sawLast && sawSize) {
      if (outOfOrder) {
        CWTrace::Trace(TraceId(), 0, "ERR: ImageFunction Out Of Order %d %d %d", datagrams, readies, int(pos));
        return -3;
      }
      // Only the data segments are numbered: a lost border datagram shows here, and the
      // attempt fails as one with a lost segment does.
      if (!sawBorder) {
        CWTrace::Trace(TraceId(), 0, "ERR: ImageFunction No Border %d %d %d", datagrams, readies, int(pos));
        return -3;
      }
      std::memcpy(&m_Border, &received, sizeof received);
      // The reported size never reaches past what was received.
      if (size && *size > pos) *size = pos;
      return 1;
    }
  }
}
