// Image stream of the P family: a frame command (live 9 or recorded 10) on the command
// channel, the frame as numbered datagrams on a data port opened for the read, resend
// requests (200) for missing packets and for blocks whose check bytes are wrong, and the
// camera's network performance value tuned to the losses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "PGBitPort.h"
#include "WTrace.h"

using namespace gbit;

namespace {

constexpr uint32_t kModeFlag29 = 1u << 29;
constexpr uint32_t kModeFlag30 = 1u << 30;
constexpr uint32_t kNetPerfStep = 200;
constexpr uint32_t kNetPerfMax = 65534;
constexpr uint32_t kMaxAttempts = 4;
constexpr uint32_t kMaxChecksumRounds = 25;
constexpr int kRcvBuf = 0x80000;

// Settings block offsets the stream reads from the port's settings cache.
constexpr size_t kSetRecMode = 428, kSetExpMode = 464, kSetCompression = 572, kSetOptions = 724,
                 kSetDgrSize = 752, kSetJpeg = 892;

uint32_t RoundUp512(uint32_t v) { return (v + 511u) & ~511u; }

}  // namespace

bool CPGBitPort::SendResend(const uint16_t* list, uint32_t n) {
  std::vector<uint8_t> cmd(kResendCmdLen), rsp(12);
  uint32_t done = 0;
  while (n - done > kResendMax) {
    BuildResend(cmd.data(), list + done, kResendMax, false);
    if (!SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd.data()), reinterpret_cast<_RSP_HDR*>(rsp.data()), 12,
                          kTimeout, 1, 0))
      return false;
    done += kResendMax;
    usleep(3000);
  }
  BuildResend(cmd.data(), list + done, n - done, true);
  const bool ok = SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd.data()), reinterpret_cast<_RSP_HDR*>(rsp.data()),
                                   12, kTimeout, 1, 0) != 0;
  m_counters.resentPackets += n;
  return ok;
}

void CPGBitPort::RaiseNetPerf() {
  if (m_nNetPerf >= kNetPerfMax) return;
  m_nNetPerf = std::min<uint32_t>(m_nNetPerf + kNetPerfStep, kNetPerfMax);
  SendParameter(26, m_nNetPerf);
}

void CPGBitPort::Drain(int sock, uint32_t d) {
  std::vector<uint8_t> tmp(std::max<uint32_t>(d, 1));
  uint64_t skipped = 0;
  long waitUs = 150000;
  for (;;) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(sock, &set);
    timeval tv{0, waitUs};
    if (select(sock + 1, &set, nullptr, nullptr, &tv) <= 0) break;
    const ssize_t n = recv(sock, tmp.data(), tmp.size(), 0);
    if (n <= 0) break;
    skipped += uint64_t(n);
    waitUs = 100000;
  }
  if (skipped) CWTrace::Trace(m_nTraceId, 0, "ERR: ReadImage Skip %d bytes", int(skipped));
}

uint32_t CPGBitPort::ImageFunction(int sock, uint8_t* buffer, uint32_t size, std::vector<uint16_t>& expected,
                                   uint32_t d) {
  m_nErrorCode = 0;
  CStreamPass pass(buffer, size, d, expected.data(), uint32_t(expected.size()));
  std::vector<uint8_t> dg(d);
  long waitUs = 150000;
  while (!pass.Ended()) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(sock, &set);
    timeval tv{0, waitUs};
    const int r = select(sock + 1, &set, nullptr, nullptr, &tv);
    if (r < 0) {
      CWTrace::Trace(m_nTraceId, 1, "ERR: ImageFunction select = %d", r);
      m_nErrorCode = 2003;
      return 2003;
    }
    if (r == 0) {
      if (pass.Received() == 0) {
        CWTrace::Trace(m_nTraceId, 1, "ERR: ImageFunction select Timeout %d %d = %d", int(waitUs),
                       int(pass.LastTrailer()), r);
      } else {
        CWTrace::Trace(m_nTraceId, 1, "ERR: ImageFunction select Timeout, but missed packets from %d to %d",
                       int(pass.Position()), int(expected.size()));
      }
      pass.OnTimeout();
      break;
    }
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const ssize_t n = recvfrom(sock, dg.data(), d, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n <= 0) {
      CWTrace::Trace(m_nTraceId, 1, "ERR: ImageFunction recvfrom = %d", int(n));
      m_nErrorCode = 2002;
      return 2002;
    }
    if (ntohl(from.sin_addr.s_addr) != m_nCamIP) continue;  // only the opened camera streams here
    pass.OnDatagram(dg.data(), uint32_t(n));
    waitUs = 100000;
  }
  const uint32_t result = pass.Finish(DropsTrailingZero());
  if (result == CStreamPass::kOutOfOrder) {
    CWTrace::Trace(m_nTraceId, 1, "ERR: ImageFunction (%s) %d Segs Out Of Order", m_szCamIP,
                   int(pass.Missing().size()));
    expected = pass.Missing();
  }
  m_nErrorCode = result;
  return result;
}

// The data socket of one read: the port's receive buffer, address reuse, bound to the adapter
// address on the frame's data port. 0 and the socket, or the error (2004-2006, also kept as
// the error number).
int CPGBitPort::OpenDataSocket(uint16_t dataPort, int& sock) {
  sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) {
    m_nErrorCode = 2004;
    return 2004;
  }
  int one = 1, rcv = kRcvBuf;
  if (setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv) != 0 ||
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    close(sock);
    sock = -1;
    m_nErrorCode = 2005;
    return 2005;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(m_nAdIP);
  local.sin_port = htons(dataPort);
  if (const int b = bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local); b != 0) {
    CWTrace::Trace(m_nTraceId, 1, "ERR: ReadImage bind (Port %d) = %d", int(dataPort), b);
    close(sock);
    sock = -1;
    m_nErrorCode = 2006;
    return 2006;
  }
  return 0;
}

int CPGBitPort::ReadImage(uint32_t addrLow, uint32_t addrHigh, uint32_t frame, uint8_t* buffer, uint32_t size,
                          int mode, uint32_t, uint32_t* received) {
  if (received) *received = 0;
  m_nErrorCode = 0;
  if (m_bReadInProgress) {
    m_bDataIdx = uint8_t(m_bDataIdx + 32);
    m_bReadInProgress = false;
  }
  const uint32_t umode = uint32_t(mode);
  const uint32_t modeValue = umode & ~(kModeFlag29 | kModeFlag30);
  const bool live = modeValue != 0;
  const uint16_t dataPort = uint16_t((live ? kLiveDataPortBase : kMemDataPortBase) + 2u * m_bDataIdx);
  const uint32_t jpeg = CacheWord(kSetJpeg);
  const uint32_t expMode = CacheWord(kSetExpMode);
  const uint32_t options = CacheWord(kSetOptions);

  // Large-datagram mode: bit 15 of camera information 15 (asked once more on failure).
  uint32_t i15 = 0, scratch = 0;
  if (!ReadCameraInfo(15, &i15, &scratch)) ReadCameraInfo(15, &i15, &scratch);
  const bool large = (i15 >> 15) & 1;
  auto sizeField = [&](uint32_t s) -> uint32_t {
    if (jpeg) return m_nColor ? s / 2 : uint32_t(uint64_t(s) * 3 / 2);
    return large ? s : 0;
  };

  auto sendFrameCommand = [&](std::vector<uint8_t>& rsp) -> int {
    rsp.assign(12, 0);
    if (live) {
      uint8_t cmd[20];
      InitCommand(cmd, kCmdReadLive, 20);
      PutLE16(cmd, 10, dataPort);
      PutLE32(cmd, 12, umode > 1 ? 1 : 0);
      PutLE32(cmd, 16, sizeField(size));
      return SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd), reinterpret_cast<_RSP_HDR*>(rsp.data()), 12, kTimeout,
                              0, 0);
    }
    uint8_t cmd[44];
    InitCommand(cmd, kCmdReadMemory, 44);
    // The flags share their word with the data port: they are 16 bits wide.
    PutLE16(cmd, 8, uint16_t(((umode & kModeFlag29) ? 2 : 0) | ((umode & kModeFlag30) ? 1 : 0)));
    PutLE16(cmd, 10, dataPort);
    PutLE32(cmd, 12, addrLow);
    PutLE32(cmd, 16, addrHigh);
    PutLE32(cmd, 20, frame);
    PutLE32(cmd, 24, sizeField(size));
    if (m_nCap2 && expMode == 3 && (options & 0x80000000u)) {
      PutLE32(cmd, 32, m_anPreRead[0]);
      PutLE32(cmd, 36, m_anPreRead[1]);
      PutLE32(cmd, 40, m_anPreRead[2]);
    }
    return SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd), reinterpret_cast<_RSP_HDR*>(rsp.data()), 12, kTimeout,
                            0, 0);
  };

  // Video output: the camera plays the frame to its video output; nothing is streamed.
  if (umode != 0 && m_nCap2 && expMode == 3 && (options & 0x80000000u)) {
    std::vector<uint8_t> rsp;
    if (!sendFrameCommand(rsp)) {
      m_nErrorCode = rsp[kOffStatus] == 7 ? 3 : 2007;
      return int(m_nErrorCode);
    }
    const uint32_t n = GetLE32(rsp.data(), 8);
    if (received) *received = n ? std::min(RoundUp512(n), size) : size;
    return 0;
  }

  if (!buffer || size == 0) {
    m_nErrorCode = 1;
    return 1;
  }
  uint32_t d = large ? EffectiveDatagramSize(GetLE32(m_abSettingsCache, kSetDgrSize)) : kDefaultDatagram;
  uint32_t packets = PacketCount(size, d);
  if (packets > kMaxPackets) {
    // The expected-packet list holds 29000 numbers: such a frame cannot be received.
    CWTrace::Trace(m_nTraceId, 1, "ERR: ReadImage frame of %u bytes needs %u packets", size, packets);
    m_nErrorCode = 1;
    return 1;
  }

  int sock = -1;
  if (const int e = OpenDataSocket(dataPort, sock)) return e;
  m_bReadInProgress = true;
  const uint32_t keptOptions = options & ~0x80000000u;

  bool param5Changed = false, param63Changed = false;
  if (modeValue == 1 && m_nLinkFw >= 83 && !large && CacheWord(kSetRecMode) == 2) {
    SendParameter(5, 1);
    param5Changed = true;
  }
  const bool checksums = m_nLinkFw >= 83 && m_nCameraType != 19 && m_nCameraType != 28 && !large &&
                         d == kDefaultDatagram;

  uint32_t byteCount = size;
  uint32_t result = 3;
  uint32_t passes = 0;
  bool commandFailed = false;
  for (uint32_t attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::vector<uint8_t> rsp;
    if (!sendFrameCommand(rsp)) {
      result = (live && rsp[kOffStatus] == 7) ? 3 : 2007;
      commandFailed = true;
      break;
    }
    const uint32_t reported = GetLE32(rsp.data(), 8);
    if (live && m_nLinkFw >= 83 && !large) {
      byteCount = std::min(reported, size);  // the packet count stays that of the request
    } else if (jpeg && reported) {
      byteCount = std::min(RoundUp512(reported), size);
      packets = PacketCount(byteCount, d);
    }

    std::vector<uint16_t> expected(packets);
    for (uint32_t i = 0; i < packets; ++i) expected[i] = uint16_t(i);
    result = ImageFunction(sock, buffer, size, expected, d);
    ++passes;
    uint32_t checksumRounds = 0;
    for (;;) {
      while (result == CStreamPass::kOutOfOrder && passes < kMaxStreamPasses) {
        ++m_counters.lossPasses;
        Drain(sock);
        if (large && (m_nCameraType < 28 || m_nCameraType > 31)) {
          SendParameter(63, 0x5100000);
          param63Changed = true;
        }
        RaiseNetPerf();
        if (!SendResend(expected.data(), uint32_t(expected.size()))) break;
        result = ImageFunction(sock, buffer, size, expected, d);
        ++passes;
      }
      if (result != 0 || !checksums) break;
      std::vector<uint16_t> bad(kMaxPackets);
      uint32_t nBad = CheckImage(buffer, byteCount, bad.data(), kMaxPackets);
      // Blocks at the frame's end may name a packet after the last one: not sent, not asked.
      nBad = uint32_t(std::remove_if(bad.begin(), bad.begin() + nBad, [&](uint16_t p) { return p >= packets; }) -
                      bad.begin());
      if (nBad == 0) break;
      if (checksumRounds >= kMaxChecksumRounds || CacheWord(kSetCompression) == 100 || passes >= kMaxStreamPasses) {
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
      result = ImageFunction(sock, buffer, size, expected, d);
      ++passes;
    }
    if (param63Changed) {
      SendParameter(63, keptOptions);
      param63Changed = false;
    }
    if (result != 3) break;
    RaiseNetPerf();
  }

  // Back towards the configured network performance, one step per read.
  if (m_nNetPerf >= m_nNetPerfConfigured + kNetPerfStep) {
    m_nNetPerf -= kNetPerfStep;
    SendParameter(26, m_nNetPerf);
  } else if (m_nNetPerf != m_nNetPerfConfigured) {
    m_nNetPerf = m_nNetPerfConfigured;
    SendParameter(26, m_nNetPerf);
  }
  if (param5Changed) SendParameter(5, 2);
  close(sock);
  m_nErrorCode = result;
  if (result != 0) {
    ++m_counters.failures;
    CheckConnection();
  } else {
    ++m_counters.frames;
    if (received) *received = byteCount;
  }
  (void)commandFailed;
  m_bReadInProgress = false;
  return int(result);
}
