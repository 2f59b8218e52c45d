// The image stream of the gigabit ports, shared by the P family port and the K family port
// derived from it: the data socket of a read, the frame command, receive passes that take
// the numbered datagrams in batches, drains, resend requests in chunks and the resend passes
// of an attempt, and the camera's network performance value tuned to the losses. Each
// family's read (PGBitStream.cpp, KGBitStream.cpp) puts these steps together with its own
// data ports, packet counts and checks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include "PGBitPort.h"
#include "WTrace.h"

using namespace gbit;

namespace {

constexpr uint32_t kNetPerfStep = 200;
constexpr uint32_t kNetPerfMax = 65534;
constexpr int kRcvBuf = 0x80000;
// Largest receive buffer asked for, and what a queued datagram costs the buffer beyond its
// bytes (the kernel counts its bookkeeping too).
constexpr uint32_t kRcvBufMax = 64u << 20;
constexpr uint32_t kDatagramOverhead = 2048;

// Waits of the receive path, in microseconds. A pass waits up to 150 ms for its first
// datagram and up to 100 ms for each later one; the drain up to 150 ms, then 100 ms. Once the
// stream's pace is known, a wait ends after kQuietSpacings datagram spacings of silence (at
// least kQuietFloorUs); the drain after a pass that saw the stream's end does not wait.
constexpr uint32_t kPassFirstWaitUs = 150000, kPassNextWaitUs = 100000;
constexpr uint32_t kDrainFirstWaitUs = 150000, kDrainNextWaitUs = 100000;
constexpr uint32_t kQuietSpacings = 32, kQuietFloorUs = 2000;
// ... and always for kQuietStalls times the longest pause the stream has shown lately.
constexpr uint32_t kQuietStalls = 2;
// Within a pass, silence with at most kFewLeft packets outstanding ends it after
// kQuietSpacings spacings (at least kFewLeftFloorUs); with more outstanding only after
// kPauseSpacings spacings (at least kPauseFloorUs): more likely a sender's pause than a loss.
constexpr uint32_t kFewLeft = 4, kFewLeftFloorUs = 1000, kPauseSpacings = 256, kPauseFloorUs = 10000;
constexpr uint32_t kPauseStalls = 4;
// A pass answering a resend request waits for its first datagram kResendSpans times as long
// as the camera's answers have taken, and at least kQuietStalls times the longest pause the
// stream has shown lately, at least kResendFloorUs.
constexpr uint32_t kResendSpans = 16, kResendFloorUs = 2000;
// Most batches thrown away before a frame command (more than a full receive buffer holds).
constexpr int kMaxDiscardBatches = 4096;
// Datagrams after the first batch of a pass before its own pace is used.
constexpr uint32_t kPaceSamples = 16;

using StreamClock = std::chrono::steady_clock;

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
  m_tResendSent = std::chrono::steady_clock::now();
  m_bResendPending = true;
  return ok;
}

void CPGBitPort::RaiseNetPerf() {
  if (m_nNetPerf >= kNetPerfMax) return;
  m_nNetPerf = std::min<uint32_t>(m_nNetPerf + kNetPerfStep, kNetPerfMax);
  SendParameter(26, m_nNetPerf);
}

namespace {

// The quiet time of a wait on a stream of the given pace and pauses: spacings datagram
// spacings or stalls times the longest pause, whichever is longer, within floorUs-capUs; the
// whole capUs while the pace is unknown.
uint32_t StreamGapUs(uint64_t paceNs, uint32_t spacings, uint64_t stallNs, uint32_t stalls, uint32_t floorUs,
                     uint32_t capUs) {
  if (paceNs == 0) return capUs;
  return QuietGapUs(std::max(paceNs * spacings, stallNs * stalls), 1, floorUs, capUs);
}

// Waits up to us microseconds for the socket to hold a datagram: 1 it does, 0 it stayed
// quiet, -1 the wait failed.
int WaitReadable(int sock, uint32_t us) {
  const auto end = StreamClock::now() + std::chrono::microseconds(us);
  for (;;) {
    const auto left = std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(end - StreamClock::now()).count());
    timespec ts{time_t(left / 1000000000), long(left % 1000000000)};
    pollfd p{sock, POLLIN, 0};
    const int r = ppoll(&p, 1, &ts, nullptr);
    if (r >= 0 || errno != EINTR) return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
}

// Stream datagrams taken in batches: one call takes what the socket holds, up to the batch's
// length, each datagram cut to d bytes as a single read of d bytes would cut it (and then
// marked as cut).
class CDatagramBatch {
 public:
  explicit CDatagramBatch(uint32_t d)
      : d_(d), n_(std::clamp<uint32_t>(kBatchBytes / d, 1, kMaxBatch)), buf_(size_t(d) * n_), msgs_(n_),
        iov_(n_), from_(n_) {}

  // The datagrams waiting now (none: 0), or -1 when the read failed.
  int Receive(int sock) {
    for (uint32_t i = 0; i < n_; ++i) {
      iov_[i] = {buf_.data() + size_t(i) * d_, d_};
      msgs_[i] = {};
      msgs_[i].msg_hdr.msg_name = &from_[i];
      msgs_[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
      msgs_[i].msg_hdr.msg_iov = &iov_[i];
      msgs_[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
      const int r = recvmmsg(sock, msgs_.data(), n_, MSG_DONTWAIT, nullptr);
      if (r >= 0) return r;
      if (errno == EINTR) continue;
      return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
  }
  const uint8_t* Data(int i) const { return buf_.data() + size_t(i) * d_; }
  uint32_t Length(int i) const { return msgs_[size_t(i)].msg_len; }
  // The datagram was longer than d bytes: what is kept of it is not the whole datagram.
  bool Cut(int i) const { return (msgs_[size_t(i)].msg_hdr.msg_flags & MSG_TRUNC) != 0; }
  uint32_t Sender(int i) const { return ntohl(from_[size_t(i)].sin_addr.s_addr); }

 private:
  static constexpr uint32_t kBatchBytes = 1u << 20;  // at most 1 MB of datagrams per call
  static constexpr uint32_t kMaxBatch = 64;
  uint32_t d_, n_;
  std::vector<uint8_t> buf_;
  std::vector<mmsghdr> msgs_;
  std::vector<iovec> iov_;
  std::vector<sockaddr_in> from_;
};

}  // namespace

void CPGBitPort::DiscardQueued(int sock, uint32_t d) {
  CDatagramBatch batch(std::max<uint32_t>(d, 1));
  // What the buffer can hold, not a sender that keeps sending.
  for (int i = 0; i < kMaxDiscardBatches && batch.Receive(sock) > 0; ++i) {
  }
}

void CPGBitPort::Drain(int sock, uint32_t d) {
  CDatagramBatch batch(std::max<uint32_t>(d, 1));
  uint64_t skipped = 0;
  // While every pass of the read has seen its stream's end nothing is in flight: what is
  // queued is taken without waiting (on a busy machine even a short wait costs this thread a
  // wake-up). After a pass cut short by a foreign packet or by a time-out the camera may still
  // be sending, and copies of what was asked for again may follow later passes: wait until
  // the stream has been quiet for as long as within a pass.
  const bool wait = m_bStrayCopies;
  uint32_t waitUs =
      StreamGapUs(m_nStreamPaceNs, kQuietSpacings, m_nStreamStallNs, kQuietStalls, kQuietFloorUs, kDrainFirstWaitUs);
  for (;;) {
    if (wait && WaitReadable(sock, waitUs) <= 0) break;
    const int n = batch.Receive(sock);
    if (n <= 0) break;
    for (int i = 0; i < n; ++i) skipped += batch.Length(i);
    waitUs = StreamGapUs(m_nStreamPaceNs, kQuietSpacings, m_nStreamStallNs, kQuietStalls, kQuietFloorUs,
                         kDrainNextWaitUs);
  }
  if (skipped) CWTrace::Trace(m_nTraceId, 0, "ERR: ReadImage Skip %d bytes", int(skipped));
}

uint32_t CPGBitPort::ImageFunction(int sock, uint8_t* buffer, uint32_t size, std::vector<uint16_t>& expected,
                                   uint32_t d) {
  m_nErrorCode = 0;
  CStreamPass pass(buffer, size, d, expected.data(), uint32_t(expected.size()));
  CDatagramBatch batch(d);
  // The first datagram may take the camera a while; after it, the pass waits as long as the
  // stream's pace says a datagram is overdue (the pace of this pass once it has measured
  // enough datagrams, else that of the earlier passes).
  // A pass that answers a resend request waits for as long as the camera's answers to such
  // requests have taken, with a wide margin; only the first one, and every pass after a frame
  // command, waits the whole first wait.
  const bool answersResend = m_bResendPending;
  m_bResendPending = false;
  uint32_t waitUs = answersResend ? StreamGapUs(m_nResendLatencyNs, kResendSpans, m_nStreamStallNs, kQuietStalls,
                                                kResendFloorUs, kPassFirstWaitUs)
                                  : kPassFirstWaitUs;
  StreamClock::time_point t0{}, last{};
  uint32_t atT0 = 0, taken = 0, oversized = 0;
  uint64_t paceNs = m_nStreamPaceNs, stallNs = 0;
  while (!pass.Ended()) {
    const int r = WaitReadable(sock, waitUs);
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
      ++m_counters.passTimeouts;
      break;
    }
    const int n = batch.Receive(sock);
    if (n < 0) {
      CWTrace::Trace(m_nTraceId, 1, "ERR: ImageFunction recvfrom = %d", n);
      m_nErrorCode = 2002;
      return 2002;
    }
    const auto now = StreamClock::now();
    const uint32_t before = taken;
    for (int i = 0; i < n && !pass.Ended(); ++i) {
      if (batch.Sender(i) != m_nCamIP) continue;  // only the opened camera streams here
      if (batch.Length(i) == 0) {
        CWTrace::Trace(m_nTraceId, 1, "ERR: ImageFunction recvfrom = %d", 0);
        m_nErrorCode = 2002;
        return 2002;
      }
      // A datagram longer than d is no packet of this stream's size: its last four bytes
      // kept are frame data, not its trailer. It is passed over, so that the packet it
      // carries stays missing and is asked for again.
      if (batch.Cut(i)) {
        ++oversized;
        continue;
      }
      pass.OnDatagram(batch.Data(i), batch.Length(i));
      ++taken;
    }
    if (taken == 0) continue;
    if (atT0 == 0) {
      t0 = now;
      atT0 = taken;
      if (answersResend) {
        const uint64_t lat = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_tResendSent).count());
        m_nResendLatencyNs = std::max(lat, m_nResendLatencyNs - m_nResendLatencyNs / 8);
      }
    } else {
      // Silence before a batch of one or two datagrams was the sender's; a fuller batch
      // waited for this thread.
      if (taken - before <= 2)
        stallNs = std::max<uint64_t>(
            stallNs, uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count()));
      if (taken - atT0 >= kPaceSamples)
        paceNs = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now - t0).count()) / (taken - atT0);
    }
    last = now;
    // Silence with only the last few packets of the list outstanding is their loss; with
    // more outstanding it is more likely a pause of the sender: wait longer before asking.
    // Both waits outlast the pauses this stream has shown.
    const uint64_t stall = std::max(stallNs, m_nStreamStallNs);
    waitUs = expected.size() - pass.Position() <= kFewLeft
                 ? StreamGapUs(paceNs, kQuietSpacings, stall, kQuietStalls, kFewLeftFloorUs, kPassNextWaitUs)
                 : StreamGapUs(paceNs, kPauseSpacings, stall, kPauseStalls, kPauseFloorUs, kPassNextWaitUs);
  }
  if (oversized)
    CWTrace::Trace(m_nTraceId, 1, "ERR: ImageFunction %d datagrams longer than %d bytes passed over", int(oversized),
                   int(d));
  if (atT0 && taken - atT0 >= kPaceSamples) {
    m_nStreamPaceNs = paceNs;
    m_nStreamStallNs = std::max(stallNs, m_nStreamStallNs - m_nStreamStallNs / 8);
  }
  if (pass.EndedBy() != CStreamPass::kStreamEnd) m_bStrayCopies = true;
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
int CPGBitPort::OpenDataSocket(uint16_t dataPort, int& sock, uint32_t packets, uint32_t d) {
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
  // Room for the whole frame where the system allows it, so that a frame streamed faster
  // than this thread takes it is not cut by a full buffer: beyond the system's limit as
  // administrator, else up to the limit. Neither is required.
  const uint64_t want = std::clamp<uint64_t>(uint64_t(packets) * (uint64_t(d) + kDatagramOverhead),
                                             uint64_t(kRcvBuf), uint64_t(kRcvBufMax));
  if (want > uint64_t(kRcvBuf)) {
    int big = int(want);
    if (setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
      setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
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

// ---- Steps of a read ---------------------------------------------------------------------------

void CPGBitPort::BeginRead(uint32_t* received) {
  if (received) *received = 0;
  m_nErrorCode = 0;
  // A read that never finished may still have datagrams on their way to its port.
  if (m_bReadInProgress) {
    m_bDataIdx = uint8_t(m_bDataIdx + 32);
    m_bReadInProgress = false;
  }
}

int CPGBitPort::SendFrameCommand(const FrameCommand& c, std::vector<uint8_t>& rsp) {
  rsp.assign(12, 0);
  if (c.live) {
    uint8_t cmd[20];
    InitCommand(cmd, kCmdReadLive, 20);
    PutLE16(cmd, 10, c.dataPort);
    PutLE32(cmd, 12, c.liveWord);
    PutLE32(cmd, 16, c.sizeWord);
    return SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd), reinterpret_cast<_RSP_HDR*>(rsp.data()), 12, kTimeout, 0,
                            0);
  }
  uint8_t cmd[44];
  InitCommand(cmd, kCmdReadMemory, 44);
  // The flags share their word with the data port: they are 16 bits wide.
  PutLE16(cmd, 8, uint16_t(((c.mode & kReadFlag29) ? 2 : 0) | ((c.mode & kReadFlag30) ? 1 : 0)));
  PutLE16(cmd, 10, c.dataPort);
  PutLE32(cmd, 12, c.addrLow);
  PutLE32(cmd, 16, c.addrHigh);
  PutLE32(cmd, 20, c.frame);
  PutLE32(cmd, 24, c.sizeWord);
  if (c.preRead) {
    PutLE32(cmd, 32, m_anPreRead[0]);
    PutLE32(cmd, 36, m_anPreRead[1]);
    PutLE32(cmd, 40, m_anPreRead[2]);
  }
  return SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd), reinterpret_cast<_RSP_HDR*>(rsp.data()), 12, kTimeout, 0,
                          0);
}

bool CPGBitPort::CanStream(const uint8_t* buffer, uint32_t size, uint32_t packets) {
  if (!buffer || size == 0) {
    m_nErrorCode = 1;
    return false;
  }
  if (packets > kMaxPackets) {
    // The expected-packet list holds 29000 numbers: such a frame cannot be received.
    CWTrace::Trace(m_nTraceId, 1, "ERR: ReadImage frame of %u bytes needs %u packets", size, packets);
    m_nErrorCode = 1;
    return false;
  }
  return true;
}

bool CPGBitPort::StartAttempt(StreamRead& r, const FrameCommand& command, uint32_t& reported, uint32_t& result) {
  DiscardQueued(r.sock, r.d);  // what came before the command is not this frame's
  std::vector<uint8_t> rsp;
  if (!SendFrameCommand(command, rsp)) {
    result = (command.live && rsp[kOffStatus] == 7) ? 3 : 2007;
    return false;
  }
  reported = GetLE32(rsp.data(), 8);
  return true;
}

uint32_t CPGBitPort::FirstPass(StreamRead& r, uint8_t* buffer, uint32_t size, std::vector<uint16_t>& expected,
                               uint32_t packets) {
  expected.resize(packets);
  for (uint32_t i = 0; i < packets; ++i) expected[i] = uint16_t(i);
  const uint32_t result = ImageFunction(r.sock, buffer, size, expected, r.d);
  ++r.passes;
  return result;
}

uint32_t CPGBitPort::ResendPasses(StreamRead& r, uint8_t* buffer, uint32_t size, std::vector<uint16_t>& expected,
                                  uint32_t result, bool slowDown, uint32_t& emptyResends) {
  while (result == CStreamPass::kOutOfOrder && r.passes < kMaxStreamPasses) {
    ++m_counters.lossPasses;
    Drain(r.sock, r.drainD);
    if (slowDown) {
      SendParameter(63, 0x5100000);
      r.param63Changed = true;
    }
    RaiseNetPerf();
    if (!SendResend(expected.data(), uint32_t(expected.size()))) break;
    result = ImageFunction(r.sock, buffer, size, expected, r.d);
    ++r.passes;
    // Nothing came back: the same packets are still missing, not the whole frame.
    if (result == CStreamPass::kNothing && ++emptyResends <= kMaxEmptyResendPasses) result = CStreamPass::kOutOfOrder;
  }
  return result;
}

void CPGBitPort::EndAttempt(StreamRead& r, uint32_t keptOptions) {
  if (r.param63Changed) {
    SendParameter(63, keptOptions);
    r.param63Changed = false;
  }
}

void CPGBitPort::LowerNetPerf() {
  // Back towards the configured network performance, one step per read.
  if (m_nNetPerf >= m_nNetPerfConfigured + kNetPerfStep) {
    m_nNetPerf -= kNetPerfStep;
    SendParameter(26, m_nNetPerf);
  } else if (m_nNetPerf != m_nNetPerfConfigured) {
    m_nNetPerf = m_nNetPerfConfigured;
    SendParameter(26, m_nNetPerf);
  }
}

int CPGBitPort::EndRead(StreamRead& r, uint32_t result, uint32_t byteCount, uint32_t* received) {
  // Copies of packets asked for again may still be on their way after a lossy read; the next
  // read binds the same port, so they are taken here.
  if (r.passes > 1) Drain(r.sock, r.drainD);
  close(r.sock);
  r.sock = -1;
  m_nErrorCode = result;
  if (result != 0) {
    ++m_counters.failures;
    CheckConnection();
  } else {
    ++m_counters.frames;
    if (received) *received = byteCount;
  }
  m_bReadInProgress = false;
  return int(result);
}
