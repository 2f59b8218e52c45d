// P family gigabit port: UDP command transport, broadcast path, open/close, announcement
// and keep-alive threads, the family's own commands, and the discovery records.
#include "PGBitPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "GEEnum.h"
#include "GEUtils.h"
#include "WTrace.h"

using namespace gbit;

// Drives the command link to a gigabit camera over UDP. Commands are built in byte buffers and
// pass through one transport, which stamps them, waits for the matching reply and notes its size
// per thread; callers check that size before they read fields. Opening attaches to the camera and
// starts two threads, one listening for announcements and one polling the status. The polling
// thread sets the link-lost flag, which makes the transport refuse ordinary commands until a
// forced status check succeeds. Discovery points the same transport at each camera found in order
// to fill its record.
uint32_t CPGBitPort::m_nEnumIPAdd = 0;

// Bytes of the last reply the transport received, per thread: the driver's thread and the
// keep-alive thread exchange commands independently.
static thread_local size_t t_rspBytes = 0;

// Refers to the calling thread's latest exchange, so it has to be asked before that thread sends
// another command.
bool CPGBitPort::ReplyHas(size_t bytes) { return t_rspBytes >= bytes; }
void CPGBitPort::NoteReplyBytes(size_t n) { t_rspBytes = n; }
// Shared by all ports and read again at each wait, so a change takes effect from the next round.
uint32_t CPGBitPort::s_nKeepAliveMs = CPGBitPort::kKeepAliveMs;

namespace {

// For example, 5,500,000 gives 1 second and 100,000 microseconds. A negative value is taken as
// unsigned and becomes a very long wait: -1 is about 859 seconds.
timeval TimeoutToTimeval(int t) {
  // Units of 0.2 microseconds: t / 5,000,000 seconds plus (t / 5) mod 1,000,000 microseconds.
  const uint32_t u = uint32_t(t);
  timeval tv;
  tv.tv_sec = u / 5000000u;
  tv.tv_usec = (u / 5u) % 1000000u;
  return tv;
}

uint32_t DottedToNumber(const char* text) {
  in_addr a{};
  if (inet_pton(AF_INET, text, &a) != 1) return 0;
  return ntohl(a.s_addr);
}

// Takes address and port in host byte order and converts both, so callers must not convert them
// beforehand.
sockaddr_in Endpoint(uint32_t ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  a.sin_port = htons(port);
  return a;
}

// Keeps at most cap - 1 characters and always terminates; a null source gives an empty text. cap
// must be at least 1, or cap - 1 wraps.
void CopyText(char* dst, size_t cap, const char* src) {
  size_t n = src ? strnlen(src, cap - 1) : 0;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

}  // namespace

CPGBitPort::CPGBitPort() = default;

CPGBitPort::~CPGBitPort() {
  // A port that is destroyed without Close (a failed Open) still releases what it made.
  StopThreads();
  // The sockets close only after both threads have been joined, because the threads use them.
  if (m_sockAnn >= 0) close(m_sockAnn);
  if (m_sockCmd >= 0) close(m_sockCmd);
}

// ---- transport ------------------------------------------------------------------------------

int CPGBitPort::SendCmdAndGetRsp(_CMD_HDR* command, _RSP_HDR* reply, int replyLength, int timeout,
                                 int noReply, int force) {
  NoteAnswerLost(false);
  // While the link is lost, commands fail at once with 2008 instead of each waiting for its
  // time-out. The status check passes force, which is how a returning camera is noticed.
  if (m_bLinkLost && !force) {
    m_nErrorCode = 2008;
    return 0;
  }
  const uint8_t code = command->Code;
  if (code == kCmdSetIp || code == kCmdSetGateway || std::strcmp(m_szCamIP, "0.0.0.0") == 0)
    return SendCmdAndGetRspBroadcast(command, reply, replyLength, timeout, noReply);

  // A read whose answer is lost on the way is simply asked again (a new sequence number
  // each time, so a late answer to an earlier try is told apart); a command that may have
  // taken effect goes out once. What never got an answer is told by the error number,
  // except for the forced status checks of the link watch, which the caller's thread does
  // not see.
  const int tries = !noReply && IsRepeatableCommand(code) ? kCommandTries : 1;
  for (int attempt = 1;; ++attempt) {
    const Exchange e = ExchangeOnce(command, reply, replyLength, timeout, noReply);
    // Only silence is worth another try. A refusal is an answer, and a socket failure ends the
    // command at once.
    if (e != Exchange::kNoAnswer) return e == Exchange::kAccepted ? 1 : 0;
    if (attempt >= tries) {
      NoteAnswerLost(true);
      if (!force) m_nErrorCode = kErrorAnswerLost;
      return 0;
    }
    CWTrace::Trace(m_nTraceId, 1, "ERR: No answer, command sent again (%d of %d)", attempt + 1, tries);
  }
}

CPGBitPort::Exchange CPGBitPort::ExchangeOnce(_CMD_HDR* command, _RSP_HDR* reply, int replyLength, int timeout,
                                              int noReply) {
  const uint8_t code = command->Code;
  // Held for the whole exchange, so that the driver's and the keep-alive thread's commands cannot
  // take each other's replies from the shared socket.
  std::lock_guard<std::mutex> lock(m_cmdSem);
  t_rspBytes = 0;
  int sock = m_sockCmd;
  // Before OpenLink has made the command socket, as in discovery and the first reads of Open, each
  // exchange uses a socket of its own and closes it at the end.
  const bool temporary = sock < 0;
  if (temporary) {
    sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
      CWTrace::Trace(m_nTraceId, 1, "ERR: Socket = %d", sock);
      return Exchange::kFailed;
    }
  }
  const sockaddr_in to = Endpoint(m_nCamIP, CommandPort());
  // The number is taken under the lock, so two threads cannot stamp the same one.
  StampCommand(command, m_wCmdSequence++);
  const uint16_t length = GetLE16(command, kOffLength);

  char dump[CWTrace::kCommandStringSize], descr[CWTrace::kCommandDescrSize];
  CWTrace::GetKVNCommandString(command, length, dump);
  CWTrace::GetKVNCommandDescr(code, descr);
  CWTrace::Trace(m_nTraceId, 0, "CMD: %s (%s)", dump, descr);

  bool failed = false;
  const ssize_t sent = sendto(sock, command, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (sent != ssize_t(length)) {
    CWTrace::Trace(m_nTraceId, 1, "ERR: sendto = %d", int(sent));
    failed = true;
  }
  bool gotReply = false;
  if (!failed && noReply) {
    std::memset(reply, 0, size_t(replyLength));
    reply->Code = code;
    reply->Sequence = command->Sequence;
    reply->Status = 0;
    // The made-up reply counts as complete, so that later size checks pass; its fields beyond the
    // header are zero.
    t_rspBytes = size_t(replyLength);
    gotReply = true;
  } else if (!failed) {
    // Wait for the camera's datagram; datagrams from any other sender are not its reply.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::microseconds(uint64_t(TimeoutToTimeval(timeout).tv_sec) * 1000000 +
                                                    uint64_t(TimeoutToTimeval(timeout).tv_usec));
    for (;;) {
      // Each pass waits only for what remains until the deadline, so a stream of dropped datagrams
      // cannot stretch the time-out.
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        CWTrace::Trace(m_nTraceId, 1, "ERR: Cmd Time-Out");
        break;
      }
      fd_set set;
      FD_ZERO(&set);
      FD_SET(sock, &set);
      timeval tv{long(left / 1000000), long(left % 1000000)};
      const int r = select(sock + 1, &set, nullptr, nullptr, &tv);
      if (r < 0) {
        CWTrace::Trace(m_nTraceId, 1, "ERR: select = %d", r);
        failed = true;
        break;
      }
      if (r == 0) {
        CWTrace::Trace(m_nTraceId, 1, "ERR: Cmd Time-Out");
        break;
      }
      // Cleared on each pass, because a datagram dropped in the previous one has left its bytes
      // here.
      std::memset(reply, 0, size_t(replyLength));
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = recvfrom(sock, reply, size_t(replyLength), 0, reinterpret_cast<sockaddr*>(&from), &fl);
      // Datagrams of other senders, empty ones too, are not the camera's reply.
      if (n >= 0 && ntohl(from.sin_addr.s_addr) != m_nCamIP) continue;
      // An empty datagram gets this far only if it came from the camera's address; it is treated
      // as a socket failure.
      if (n <= 0) {
        CWTrace::Trace(m_nTraceId, 1, "ERR: recvfrom = %d", int(n));
        failed = true;
        break;
      }
      char rdump[CWTrace::kCommandStringSize];
      CWTrace::GetKVNCommandString(reply, int(n), rdump);
      CWTrace::Trace(m_nTraceId, 0, "RSP: %s", rdump);
      // A late answer to an earlier command that gave up, waiting on the socket already or
      // arriving during this wait: this command's own reply is still to come.
      if (size_t(n) >= kHdrBytes && !ReplyMatches(command, reply, size_t(n))) {
        CWTrace::Trace(m_nTraceId, 1, "ERR: Late reply dropped");
        continue;
      }
      // A datagram shorter than the header cannot be matched and gets here too; the length check
      // after the loop turns it into no answer.
      t_rspBytes = size_t(n);
      gotReply = true;
      break;
    }
  }
  if (failed) {
    close(sock);
    // The shared socket is given up after a failure; from then on commands use temporary sockets.
    if (!temporary) m_sockCmd = -1;
    return Exchange::kFailed;
  }
  if (temporary) close(sock);
  // After a time-out the shared socket stays open, so the late reply may turn up in a later
  // exchange, where the match against the command drops it.
  if (!gotReply) return Exchange::kNoAnswer;
  // A reply is read only as far as it reached us: a datagram shorter than its header or than
  // the length it claims (within our buffer) is no answer.
  const size_t claimed = std::min<size_t>(GetLE16(reply, kOffLength), size_t(replyLength));
  // With a 16-byte buffer, a reply that claims 16 bytes but brought 12 is no answer, while one
  // that claims 40 passes once 16 have arrived.
  if (!noReply && (t_rspBytes < kHdrBytes || t_rspBytes < claimed)) return Exchange::kNoAnswer;
  return ReplyAccepted(command, reply, t_rspBytes) ? Exchange::kAccepted : Exchange::kRefused;
}

int CPGBitPort::SendCmdAndGetRspBroadcast(_CMD_HDR* command, _RSP_HDR* reply, int replyLength, int timeout,
                                          int noReply) {
  // Tries the adapters one after another and stops at the first accepted reply. Silence costs the
  // full time-out on each: three silent adapters take three time-outs. A socket error ends the
  // whole call.
  std::lock_guard<std::mutex> lock(m_cmdSem);
  t_rspBytes = 0;
  std::vector<_NET_AD_DESCR> adapters(64);
  int n = 64;
  EnumerateNetworkAdapters(adapters.data(), &n);
  // Moves the adapters that have an address to the front, keeping their order; entries with
  // address 0 drop out.
  int kept = 0;
  for (int i = 0; i < n; ++i)
    if (adapters[i].nIP != 0) adapters[kept++] = adapters[i];
  if (kept == 0) return 0;

  for (int i = 0; i < kept; ++i) {
    const _NET_AD_DESCR& ad = adapters[i];
    uint32_t mask = 0;
    StringAddressToLongSquare(ad.szMask, &mask);
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
      if (TracesBroadcastFailures()) CWTrace::Trace(m_nTraceId, 1, "ERR: Socket = %d", sock);
      return 0;
    }
    // Binding to the adapter's own address makes that the source of the datagram; port 0 lets the
    // system choose a free port.
    const sockaddr_in local = Endpoint(ad.nIP, 0);
    int one = 1;
    if (bind(sock, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
      close(sock);
      return 0;
    }
    StampCommand(command, m_wCmdSequence++);
    const uint16_t length = GetLE16(command, kOffLength);
    const sockaddr_in to = Endpoint((ad.nIP & mask) | ~mask, CommandPort());
    char dump[CWTrace::kCommandStringSize], descr[CWTrace::kCommandDescrSize];
    CWTrace::GetKVNCommandString(command, length, dump);
    CWTrace::GetKVNCommandDescr(command->Code, descr);
    CWTrace::Trace(m_nTraceId, 0, "CMD: %s (%s)", dump, descr);
    if (const ssize_t sent = sendto(sock, command, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        sent != ssize_t(length)) {
      if (TracesBroadcastFailures()) CWTrace::Trace(m_nTraceId, 1, "ERR: sendto = %d", int(sent));
      close(sock);
      return 0;
    }
    if (noReply) {
      std::memset(reply, 0, size_t(replyLength));
      reply->Code = command->Code;
      reply->Sequence = command->Sequence;
      close(sock);
      return 1;
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(sock, &set);
    timeval tv = TimeoutToTimeval(timeout);
    const int r = select(sock + 1, &set, nullptr, nullptr, &tv);
    if (r < 0) {
      if (TracesBroadcastFailures()) CWTrace::Trace(m_nTraceId, 1, "ERR: select = %d", r);
      close(sock);
      return 0;
    }
    if (r > 0) {
      std::memset(reply, 0, size_t(replyLength));
      const ssize_t got = recv(sock, reply, size_t(replyLength), 0);
      close(sock);
      if (got <= 0) {
        if (TracesBroadcastFailures()) CWTrace::Trace(m_nTraceId, 1, "ERR: recvfrom = %d", int(got));
        return 0;
      }
      t_rspBytes = size_t(got);
      if (TracesBroadcastFailures()) {
        char rdump[CWTrace::kCommandStringSize];
        CWTrace::GetKVNCommandString(reply, int(got), rdump);
        CWTrace::Trace(m_nTraceId, 0, "RSP: %s", rdump);
      }
      // A refusal, or a reply that does not fit the command, does not end the search; the next
      // adapter is tried.
      if (ReplyAccepted(command, reply, size_t(got))) return 1;
      continue;
    }
    close(sock);
  }
  // Nobody answered on any adapter: the change did not reach a camera.
  return 0;
}

int CPGBitPort::FamilyCommand(uint8_t code, uint16_t length, const uint32_t* words, size_t n,
                              std::vector<uint8_t>& reply, int replyLength, int timeout) {
  // The words follow the 8-byte header: with length 20, three words land at 8, 12 and 16, and
  // words that would pass the end are left out. Bytes not set stay zero. The reply buffer starts
  // zeroed as well, so a short reply reads as zeros unless the caller checks ReplyHas.
  std::vector<uint8_t> cmd(length, 0);
  InitCommand(cmd.data(), code, length);
  for (size_t i = 0; i < n && 8 + 4 * (i + 1) <= length; ++i) PutLE32(cmd.data(), 8 + 4 * i, words[i]);
  reply.assign(size_t(std::max(replyLength, 8)), 0);
  return SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd.data()), reinterpret_cast<_RSP_HDR*>(reply.data()),
                          int(reply.size()), timeout, 0, 0);
}

// ---- connection -----------------------------------------------------------------------------

int CPGBitPort::Open(_ZR_ENUMITEMEX* item) {
  m_nErrorCode = 0;
  // The address has to be set before ReadCameraInfo below, whose command is sent to it.
  CopyText(m_szCamIP, sizeof m_szCamIP, item->CamIpText);
  m_nCamIP = DottedToNumber(m_szCamIP);
  m_bDataIdx = uint8_t(item->Item.CameraID & 0xFF);
  uint32_t info15 = 0, scratch = 0;
  if (ReadCameraInfo(15, &info15, &scratch)) m_nCamInfo15 = info15;
  m_nColor = item->Item.SensorType == 1 ? 1 : 0;
  m_nCameraType = item->Item.CameraType;
  m_nLinkFw = item->Item.Cfw2Version;
  m_nAdIP = item->Item.AdIpAddress;
  m_nAdMask = item->Item.AdNetmask;
  m_nCfwVersion = item->Item.CfwVersion;
  m_nCfw2Version = item->Item.Cfw2Version;
  m_nTraceId = item->Item.CameraID;

  if (!Attach()) {
    // Error 2010 is tolerated and the port opens as if attached. With any other error Open fails
    // and the error number is cleared.
    if (m_nErrorCode != 2010) {
      m_nErrorCode = 0;
      return 0;
    }
  }
  m_bAttached = true;
  if (!OpenLink()) return 0;

  // The capability bits are taken only from a structure whose first word is non-zero; otherwise
  // both keep the values they had.
  if (ReadFwInfoStruct() && FwWord(0) != 0) {
    m_nCap1 = (FwWord(72) >> 19) & 1;
    m_nCap2 = (FwWord(76) >> 4) & 1;
  }
  return 1;
}

bool CPGBitPort::OpenLink() {
  m_sockCmd = socket(AF_INET, SOCK_DGRAM, 0);
  m_sockAnn = socket(AF_INET, SOCK_DGRAM, 0);
  int one = 1;
  const sockaddr_in any = Endpoint(INADDR_ANY, kAnnouncePort);
  // Address and port reuse must be set before bind. They let several ports, in this process or
  // others, listen on the same announcement port.
  if (m_sockCmd < 0 || m_sockAnn < 0 ||
      setsockopt(m_sockAnn, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      setsockopt(m_sockAnn, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
      bind(m_sockAnn, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    if (m_sockAnn >= 0) close(m_sockAnn);
    m_sockAnn = -1;
    // Open has already marked the port attached, so the camera is let go again before the failure
    // is returned.
    Detach();
    m_bAttached = false;
    m_nErrorCode = 0;
    return false;
  }
  ip_mreq mreq{};
  inet_pton(AF_INET, kAnnounceGroup, &mreq.imr_multiaddr);
  mreq.imr_interface.s_addr = htonl(m_nAdIP);  // 0: any interface
  // The result is not checked: without the group membership the port still opens, and commands do
  // not depend on it.
  setsockopt(m_sockAnn, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq);

  m_bAnnStop = false;
  m_thAnnounce = std::thread(&CPGBitPort::AnnouncementThread, this);
  CreatePortLock();
  m_bLinkLost = false;
  m_bReadInProgress = false;
  {
    std::lock_guard<std::mutex> lk(m_kaMutex);
    // An earlier Close leaves this set, and the new keep-alive thread would end at its first wait.
    m_bKaSignalled = false;
  }
  m_thKeepAlive = std::thread(&CPGBitPort::KeepAliveThread, this);
  m_bOpen = true;
  return true;
}

void CPGBitPort::StopThreads() {
  {
    // The flag is set under the mutex of the wait, so the keep-alive thread cannot miss it between
    // its test and going to sleep. The joinable checks allow this call when the threads never
    // started or have already been joined.
    std::lock_guard<std::mutex> lk(m_kaMutex);
    m_bKaSignalled = true;
  }
  m_kaEvent.notify_all();
  if (m_thKeepAlive.joinable()) m_thKeepAlive.join();
  m_bAnnStop = true;
  if (m_thAnnounce.joinable()) m_thAnnounce.join();
}

int CPGBitPort::Close() {
  if (!m_bOpen) return 1;
  // Keep-alive first (it uses the transport), then detach while the transport still
  // works, then the announcement listener; each thread is joined before its socket closes.
  {
    std::lock_guard<std::mutex> lk(m_kaMutex);
    m_bKaSignalled = true;
  }
  m_kaEvent.notify_all();
  if (m_thKeepAlive.joinable()) m_thKeepAlive.join();
  if (m_bAttached) Detach();
  m_bAttached = false;
  m_bAnnStop = true;
  if (m_thAnnounce.joinable()) m_thAnnounce.join();
  if (m_sockAnn >= 0) close(m_sockAnn);
  m_sockAnn = -1;
  if (m_sockCmd >= 0) close(m_sockCmd);
  m_sockCmd = -1;
  m_bOpen = false;
  return 1;
}

void CPGBitPort::AnnouncementThread() {
  char buf[2049];
  while (!m_bAnnStop) {
    pollfd p{m_sockAnn, POLLIN, 0};
    // The limit of 100 ms bounds how long a stop request goes unnoticed, and so how long the join
    // in Close waits for this thread.
    const int r = poll(&p, 1, 100);
    if (r < 0) break;
    if (m_bAnnStop) break;
    if (r == 0) continue;
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    // One byte of the buffer is held back for the terminator, so at most 2048 bytes of text are
    // taken.
    const ssize_t n = recvfrom(m_sockAnn, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 0) break;
    // An empty datagram (anyone on the network may send one) announces nothing; the thread
    // ends only on its stop flag or a socket failure.
    if (n == 0) continue;
    buf[n] = 0;  // the camera's text is not terminated on the wire
    char sender[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
    CWTrace::Trace(m_nTraceId, 0, "ANN: Received announcement from %s on socket %d", sender, m_sockAnn);
    CWTrace::Trace(m_nTraceId, 0, "ANN: %s", buf);
    if (m_pfnAnnounce) {
      // The four extra bytes are for "_[", "]" and the terminator.
      std::vector<char> text(size_t(n) + std::strlen(sender) + 4);
      std::snprintf(text.data(), text.size(), "%s_[%s]", buf, sender);
      // Runs on this thread with a text that is freed right after the call, so the callback must
      // copy what it keeps. It must not call Close, which joins this thread.
      m_pfnAnnounce(m_pAnnounceContext, text.data());
    }
  }
}

void CPGBitPort::Announce(const char* word) {
  if (!m_pfnAnnounce) return;
  char text[64];
  std::snprintf(text, sizeof text, "%s_[%s]", word, m_szCamIP);
  m_pfnAnnounce(m_pAnnounceContext, text);
}

// Returns 0 without a usable answer, 1 for a normal one and 2 when the camera's information byte
// says that it restarted. The last argument forces the command through while the link is marked
// lost and keeps a lost answer out of the error number.
int CPGBitPort::CheckStatus() {
  std::vector<uint8_t> rsp(16, 0);
  uint8_t cmd[8];
  InitCommand(cmd, kCmdGetStatus, 8);
  if (!SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd), reinterpret_cast<_RSP_HDR*>(rsp.data()), 16,
                        kKeepAliveTimeout, 0, 1))
    return 0;
  return (rsp[kOffInfo] & 0x02) ? 2 : 1;
}

void CPGBitPort::KeepAliveRound() {
  // No check is made during a read, so a camera that is slow to answer then is not declared lost
  // by this thread.
  if (m_bReadInProgress) return;
  StatusRound();
}

// Announces changes, not states: results 1, 0, 0, 1 give nothing, "DISCONNE", nothing, "RESTORED".
// A restart is announced only if the link had been marked lost before it.
void CPGBitPort::StatusRound() {
  const int r = CheckStatus();
  // The flag changes before the callback runs, so that a callback may use the port at once.
  if (r != 0 && m_bLinkLost) {
    m_bLinkLost = false;
    Announce(r == 2 ? "REBOOTED" : "RESTORED");
  } else if (r == 0 && !m_bLinkLost) {
    m_bLinkLost = true;
    Announce("DISCONNE");
  }
}

void CPGBitPort::KeepAliveThread() {
  std::unique_lock<std::mutex> lk(m_kaMutex);
  for (;;) {
    // Sleeps for one interval, or returns as soon as the stop flag is set. The first check
    // therefore comes one full interval after the start.
    if (m_kaEvent.wait_for(lk, std::chrono::milliseconds(s_nKeepAliveMs), [this] { return m_bKaSignalled; })) return;
    // Unlocked during the round, because the status check may wait for its time-out and Close
    // needs this mutex to set the stop flag.
    lk.unlock();
    KeepAliveRound();
    lk.lock();
  }
}

void CPGBitPort::CheckConnection() {
  if (CacheWord(472) != 0) return;  // external sync configured: a silent camera is expected
  StatusRound();
}

// A word with all bits set counts as 0, so CheckConnection treats such a field as not configured.
uint32_t CPGBitPort::CacheWord(size_t offset) const {
  const uint32_t v = GetLE32(m_abSettingsCache, offset);
  return v == 0xFFFFFFFFu ? 0 : v;
}

// ---- family commands ------------------------------------------------------------------------

uint32_t CPGBitPort::GetErrorCode() {
  std::vector<uint8_t> r;
  if (FamilyCommand(kCmdHwError, 8, nullptr, 0, r, 12) && ReplyHas(12)) {
    const uint32_t v = GetLE32(r.data(), 8);
    if (v) return ConvertHwErrorCode(v);
  }
  // Reached when the camera reports no error or could not be asked. If that question itself went
  // unanswered, the transport has just stored its own number, and that is what is returned.
  return m_nErrorCode;
}

int CPGBitPort::GetStatus2(uint32_t* status) {
  std::vector<uint8_t> r;
  if (!FamilyCommand(kCmdGetStatus, 8, nullptr, 0, r, 16) || !ReplyHas(16)) return 0;
  // A camera that restarted holds its power-up settings, not what the caches say it was
  // sent: the next settings transfer sends every field again.
  if (r[kOffInfo] & 0x02) {
    ResetSettingsCache();
    std::memset(m_abFilterCache, 0xFF, sizeof(m_abFilterCache));
  }
  // Joins two counters in one word: with 3 at offset 12 and 0x00050001 at offset 8 the result is
  // 0x00030001. The upper half of the word at 8 is dropped.
  if (status) *status = GetLE32(r.data(), 12) * 65536u + (GetLE32(r.data(), 8) & 0xFFFF);
  return 1;
}

int CPGBitPort::GetLatestFrameIndex(uint32_t* index) {
  std::vector<uint8_t> r;
  // The index ends at byte 16, so a reply of 16 bytes is enough although the buffer has room for
  // 20.
  if (!FamilyCommand(kCmdTriggerPos, 8, nullptr, 0, r, 20) || !ReplyHas(16)) return 0;
  if (index) *index = GetLE32(r.data(), 12);
  return 1;
}

int CPGBitPort::GetTotRecFrames(uint32_t* frames) { return ReadLongRegister(224, frames); }

// Sends nothing to the camera: a read succeeds with 0, and WriteRegister below accepts any value
// without effect.
int CPGBitPort::ReadRegister(uint8_t, uint8_t* value) {
  if (value) *value = 0;
  return 1;
}

int CPGBitPort::WriteRegister(uint8_t, uint8_t) { return 1; }

int CPGBitPort::OpenFlashMemory(uint32_t mode, void* value) {
  std::vector<uint8_t> r;
  uint32_t io = value ? *static_cast<uint32_t*>(value) : 0;
  // The mode is split around the caller's value: 0x00020001 is sent as 1, the value, 2. The value
  // is input and output at once and is overwritten only on success.
  const uint32_t w[] = {mode & 0xFFFF, io, mode >> 16};
  if (!FamilyCommand(kCmdFlashOpen, 20, w, 3, r, 12) || !ReplyHas(12)) return 0;
  if (value) *static_cast<uint32_t*>(value) = GetLE32(r.data(), 8);
  return 1;
}

int CPGBitPort::CloseFlashMemory() {
  std::vector<uint8_t> r;
  return FamilyCommand(kCmdFlashClose, 8, nullptr, 0, r, 8);
}

int CPGBitPort::ReadFlashMemoryBlocks(uint32_t block, uint32_t length, void* buffer) {
  if (length > 2048 || !buffer) return 0;  // one reply carries at most 2048 bytes
  // The reply buffer is the 8-byte header plus the largest block, 2048 bytes.
  std::vector<uint8_t> cmd(16, 0), r(2056, 0);
  InitCommand(cmd.data(), kCmdFlashRead, 16);
  PutLE32(cmd.data(), 8, length);
  PutLE32(cmd.data(), 12, block);
  const int ok = SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd.data()), reinterpret_cast<_RSP_HDR*>(r.data()),
                                  2056, kTimeout, 0, 0);
  const size_t have = t_rspBytes > 8 ? t_rspBytes - 8 : 0;
  if (ok) {
    // Only a reply that carries every byte asked for is a read block.
    if (have < length) return 0;
    std::memcpy(buffer, r.data() + 8, length);
    return 1;
  }
  // A refusal of this very command still carries the data and the card's status; a status
  // of 1 would read as success, so such a refusal is a plain failure.
  if (ReplyMatches(cmd.data(), r.data(), t_rspBytes)) {
    // Copies no more than arrived: a refusal with 100 data bytes for a 512-byte request fills 100
    // bytes. The result is then the card's status, so callers must compare with 1 and not just
    // test for non-zero.
    std::memcpy(buffer, r.data() + 8, std::min<size_t>(length, have));
    return r[kOffStatus] == 1 ? 0 : r[kOffStatus];
  }
  return 0;
}

int CPGBitPort::WriteFlashMemoryBlocks(uint32_t block, uint32_t length, void* data) {
  if (length > 2048 || !data) return 0;
  // The command has a fixed size of 16 + 2048 bytes. A shorter block leaves zeros behind it, and
  // the length at offset 8 tells how much counts.
  std::vector<uint8_t> cmd(2064, 0), r;
  InitCommand(cmd.data(), kCmdFlashWrite, 2064);
  PutLE32(cmd.data(), 8, length);
  PutLE32(cmd.data(), 12, block);
  std::memcpy(cmd.data() + 16, data, length);
  r.assign(8, 0);
  return SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd.data()), reinterpret_cast<_RSP_HDR*>(r.data()), 8,
                          kTimeout, 0, 0);
}

int CPGBitPort::FlushSensor() {
  std::vector<uint8_t> r;
  return FamilyCommand(kCmdFlushSensor, 8, nullptr, 0, r, 8);
}

int CPGBitPort::OpenGrab(uint32_t count, int, int) {
  std::vector<uint8_t> r;
  // CloseGrab sends the same command; the first word differs, 4 here and 8 there. The last two
  // parameters have no effect.
  const uint32_t w[] = {4, 0, count};
  return FamilyCommand(kCmdReadLive, 20, w, 3, r, 12);
}

int CPGBitPort::CloseGrab(int) {
  std::vector<uint8_t> r;
  const uint32_t w[] = {8};
  return FamilyCommand(kCmdReadLive, 20, w, 1, r, 12);
}

int CPGBitPort::GetAddressList(uint32_t first, uint32_t count, uint32_t* list) {
  if (!list && count) return 0;
  uint32_t start = first, remaining = count;
  uint32_t* out = list;
  while (remaining > 0) {
    // One reply holds 512 entries, 8 + 4 * 512 = 2056 bytes. A request for 1200 from 0 is sent as
    // 512 at 0, 512 at 512 and 176 at 1024. If a later part fails, the list already holds the
    // earlier ones although the result is 0.
    const uint32_t n = std::min<uint32_t>(remaining, 512);
    std::vector<uint8_t> r;
    const uint32_t w[] = {start, n};
    if (!FamilyCommand(kCmdAddressList, 16, w, 2, r, 2056) || !ReplyHas(8 + 4 * size_t(n))) return 0;
    std::memcpy(out, r.data() + 8, 4 * size_t(n));
    remaining -= n;
    start += 512;
    out += 512;
  }
  return 1;
}

int CPGBitPort::ReadADCMemory(void* buffer, uint32_t length) {
  if (length > 1280 || (!buffer && length)) return 0;
  std::vector<uint8_t> r;
  // The data starts at 12, so the largest reply is 12 + 1280 = 1292 bytes. The buffer is left
  // untouched unless the whole length arrived.
  if (!FamilyCommand(kCmdGetAdc, 8, nullptr, 0, r, 1292) || !ReplyHas(12 + size_t(length))) return 0;
  std::memcpy(buffer, r.data() + 12, length);
  return 1;
}

int CPGBitPort::WriteADCMemory(void* data, uint32_t length) {
  if (length > 1280 || (!data && length)) {
    CWTrace::Trace(m_nTraceId, 1, "ERR: Write ADC Memory");
    return 0;
  }
  // The full 1292 bytes are sent whatever the length; the word at 8 carries the number of bytes
  // that count.
  std::vector<uint8_t> cmd(1292, 0), r(8, 0);
  InitCommand(cmd.data(), kCmdSetAdc, 1292);
  PutLE32(cmd.data(), 8, length);
  if (length) std::memcpy(cmd.data() + 12, data, length);
  const int ok = SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd.data()), reinterpret_cast<_RSP_HDR*>(r.data()), 8,
                                  kTimeout, 0, 0);
  if (!ok) CWTrace::Trace(m_nTraceId, 1, "ERR: Write ADC Memory");
  return ok;
}

int CPGBitPort::WriteDACs(uint32_t* values, uint32_t count) {
  if (count > 64 || (!values && count)) return 0;  // 64 words fit the 272-byte command
  std::vector<uint8_t> cmd(272, 0), r(8, 0);
  InitCommand(cmd.data(), kCmdSetDac, 272);
  PutLE32(cmd.data(), 8, count);
  PutLE32(cmd.data(), 12, 3300);
  for (uint32_t i = 0; i < count; ++i) PutLE32(cmd.data(), 16 + 4 * i, values[i]);
  return SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd.data()), reinterpret_cast<_RSP_HDR*>(r.data()), 8,
                          kTimeout, 0, 0);
}

int CPGBitPort::ReadWriteCameraComment(uint32_t write, void* text) {
  if (!text) return 0;
  if (write) {
    std::vector<uint8_t> cmd(268, 0), r(8, 0);
    InitCommand(cmd.data(), kCmdSetInfo, 268);
    // The number selects the text: 200 is the comment here and in the read below, while
    // WriteCameraName sends 50 with the same command.
    PutLE32(cmd.data(), 8, 200);
    CopyText(reinterpret_cast<char*>(cmd.data() + 12), 256, static_cast<const char*>(text));
    return SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd.data()), reinterpret_cast<_RSP_HDR*>(r.data()), 8,
                            kTimeout, 0, 0);
  }
  std::vector<uint8_t> r;
  const uint32_t w[] = {200};
  if (!FamilyCommand(kCmdGetInfo, 12, w, 1, r, 264)) return 0;
  const size_t have = t_rspBytes > 8 ? t_rspBytes - 8 : 0;
  // The text ends at its first zero byte, at what arrived or at 255 characters, whichever comes
  // first. With the terminator the caller's buffer must hold 256 bytes.
  const size_t n = strnlen(reinterpret_cast<const char*>(r.data() + 8), std::min<size_t>(255, have));
  std::memcpy(text, r.data() + 8, n);
  static_cast<char*>(text)[n] = 0;
  return 1;
}

int CPGBitPort::WriteCameraName(const char* name) {
  if (!name) return 0;
  std::vector<uint8_t> cmd(268, 0), r(8, 0);
  InitCommand(cmd.data(), kCmdSetInfo, 268);
  PutLE32(cmd.data(), 8, 50);
  CopyText(reinterpret_cast<char*>(cmd.data() + 12), 128, name);  // the name field holds 127
  return SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd.data()), reinterpret_cast<_RSP_HDR*>(r.data()), 8,
                          kTimeout, 0, 0);
}

int CPGBitPort::ReadWriteSensorRegs(uint32_t write, void* block, uint32_t length) {
  if (length > 256 || (!block && length)) return 0;
  if (write) {
    std::vector<uint8_t> cmd(268, 0), r(8, 0);
    InitCommand(cmd.data(), kCmdSetSensorRegs, 268);
    PutLE32(cmd.data(), 8, length);
    std::memcpy(cmd.data() + 12, block, length);
    // Applies only to a full block whose first byte has bit 0x02 set. The register at block offset
    // 248 decides how the value at 252 is limited; the change is made in the command, so the
    // caller's block keeps its own value.
    if (ConstraintsPresent() && length >= 256 && (cmd[12] & 0x02)) {
      const uint32_t reg = GetLE32(cmd.data(), 12 + 248);
      PutLE32(cmd.data(), 12 + 252, ApplyRegisterConstraint(reg, GetLE32(cmd.data(), 12 + 252)));
    }
    return SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd.data()), reinterpret_cast<_RSP_HDR*>(r.data()), 8,
                            kTimeout, 0, 0);
  }
  std::vector<uint8_t> r;
  if (!FamilyCommand(kCmdGetSensorRegs, 8, nullptr, 0, r, 268) || !ReplyHas(12 + size_t(length))) return 0;
  std::memcpy(block, r.data() + 12, length);
  return 1;
}

int CPGBitPort::GetVendorInfo(void* record) {
  if (!record) return 0;
  std::vector<uint8_t> r;
  if (!FamilyCommand(kCmdGetVendor, 8, nullptr, 0, r, 2056) || !ReplyHas(8 + sizeof(_VENDOR_INFO))) return 0;
  // Read into a local copy first, so that the caller's record changes only when the reply is long
  // enough and its tag is valid.
  _VENDOR_INFO v;
  std::memcpy(&v, r.data() + 8, sizeof v);
  if (!VendorTagValid(v)) return 0;
  std::memcpy(record, &v, sizeof v);
  return 1;
}

int CPGBitPort::ReadWriteEEPROM(uint32_t write, void* record, uint32_t length) {
  if (!record || length < sizeof(_VENDOR_INFO)) return 0;
  if (write) {
    std::vector<uint8_t> cmd(2056, 0), r(8, 0);
    InitCommand(cmd.data(), kCmdSetVendor, 2056);
    std::memcpy(cmd.data() + 8, record, sizeof(_VENDOR_INFO));
    return SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd.data()), reinterpret_cast<_RSP_HDR*>(r.data()), 8,
                            kTimeout, 0, 0);
  }
  if (!GetVendorInfo(record)) return 0;
  auto* v = static_cast<_VENDOR_INFO*>(record);
  // A read returns an adjusted record: a stored model of 20 comes back as 14, and the light field
  // is cleared below controller firmware 90. A write sends the caller's record as it is, so a
  // record read here differs from the stored one.
  if (v->wModel != 0) v->wModel = uint16_t(v->wModel - 6);
  if (v->wCtrlFw < 90) v->wLight = 0;
  return 1;
}

int CPGBitPort::SetIpAddress(_ZR_ENUMITEMEX* item, uint32_t address, uint32_t mask) {
  if (!item) return 0;
  // The port is redirected to this camera and stays so after the call, still holding the address
  // from the record and not the new one.
  CopyText(m_szCamIP, sizeof m_szCamIP, item->CamIpText);
  m_nCamIP = DottedToNumber(m_szCamIP);
  m_nAdIP = item->Item.AdIpAddress;
  m_nAdMask = item->Item.AdNetmask;
  std::vector<uint8_t> r;
  // The MAC address goes along because the command is broadcast and can reach more than one
  // camera.
  const uint32_t w[] = {address, mask, item->Item.CamMacLow, item->Item.CamMacHigh};
  return FamilyCommand(kCmdSetIp, 24, w, 4, r, 8, kAddressTimeout);
}

int CPGBitPort::SetDefaultGw(_ZR_ENUMITEMEX* item, uint32_t gateway) {
  if (!item) return 0;
  CopyText(m_szCamIP, sizeof m_szCamIP, item->CamIpText);
  m_nCamIP = DottedToNumber(m_szCamIP);
  m_nAdIP = item->Item.AdIpAddress;
  m_nAdMask = item->Item.AdNetmask;
  std::vector<uint8_t> r;
  // Same layout as the address command, with the second word left at zero.
  const uint32_t w[] = {gateway, 0, item->Item.CamMacLow, item->Item.CamMacHigh};
  return FamilyCommand(kCmdSetGateway, 24, w, 4, r, 8, kAddressTimeout);
}

// ---- discovery records ----------------------------------------------------------------------

int CPGBitPort::EnumInfoCommon(_ZR_ENUMITEMEX* record, _VENDOR_INFO& v) {
  _ZR_ENUMITEM& e = record->Item;
  if (!GetVendorInfo(&v)) {
    // One more try after 10 ms. If that fails too, Size is set to 0, which marks the record as not
    // filled in.
    usleep(10000);
    if (!GetVendorInfo(&v)) {
      e.Size = 0;
      return 0;
    }
  }
  e.Size = sizeof(_ZR_ENUMITEM);
  e.InUse = 0;
  // Types are the stored model plus one: model 17 is type 18, the numbering that the checks below
  // use.
  e.CameraType = uint32_t(v.wModel) + 1;
  e.Revision = v.wRevision;
  e.SensorType = v.bColor ? 1 : 0;
  e.SerialNumber = v.dwSerial;
  e.LinkType = ZR_LINK_ETHERNET;
  e.FwVersion = v.wFwVersion ? v.wFwVersion : 2;
  e.CfwVersion = v.wCtrlFw;
  e.Cfw2Version = v.wCtrlFw2;
  m_nCfwVersion = v.wCtrlFw;
  m_nCfw2Version = v.wCtrlFw2;
  e.Irig = v.bIrig;
  e.Intensified = e.SerialNumber > 2999999999u ? 1 : 0;
  // Stored in units of 10 kHz: 6600 gives 66,000,000.
  e.SensorClock = uint32_t(v.wSensorClock) * 10000u;
  e.SubModel = e.CfwVersion <= 105 ? 0 : v.wSubModel;
  const uint32_t t = e.CameraType;
  e.Edr = ((t == 19 || t == 28 || t == 30) && v.wEdrVariant == 1) ? 1 : 0;
  // Stored in steps of 100: 5 gives 500, and 0 falls back to 1000.
  e.MinExposure = v.wMinExposure ? uint32_t(v.wMinExposure) * 100u : 1000u;

  uint32_t i15 = 0, scratch = 0;
  // Asked a second time on failure, because both FeatureFlag and NewDesign come from bit 15 of
  // this word.
  if (!ReadCameraInfo(15, &i15, &scratch)) ReadCameraInfo(15, &i15, &scratch);
  e.FeatureFlag = (i15 >> 15) & 1;
  e.NewDesign = (i15 >> 15) & 1;
  e.Plus = v.bPlus;
  e.Gigabit = v.bGigabit;
  e.UsbPort = 0;
  e.CamMacLow = v.dwMacLow;
  e.CamMacHigh = v.dwMacHigh;
  // The adapter texts in the record must be filled in before this runs; Enumerate copies them
  // first.
  MACStringToNumber(record->AdMacText, &e.AdMacLow, &e.AdMacHigh);
  IPStringToNumber(record->AdIpText, &e.AdIpAddress);
  IPStringToNumber(record->AdMaskText, &e.AdNetmask);
  uint32_t a51 = 0, m51 = 0;
  // If this read fails, the record keeps the mask it came in with.
  if (ReadCameraInfo(51, &a51, &m51)) e.CamNetmask = m51;
  return 1;
}

void CPGBitPort::EnumInfoName(_ZR_ENUMITEMEX* record) {
  _ZR_ENUMITEM& e = record->Item;
  // The fallback name pads the serial number to ten digits: 12345 gives "Cam_0000012345". A
  // non-empty name stored in the camera replaces it.
  std::snprintf(e.Name, sizeof e.Name, "Cam_%010u", e.SerialNumber);
  char stored[256] = {};
  if (ReadCameraName(stored) && stored[0]) CopyText(e.Name, sizeof e.Name, stored);  // cut to 127
}

int CPGBitPort::GetEnumInfo(_ZR_ENUMITEMEX* record) {
  _ZR_ENUMITEM& e = record->Item;
  _VENDOR_INFO v{};
  if (!EnumInfoCommon(record, v)) return 0;
  uint32_t scratch = 0;

  if (e.NewDesign) {
    e.Light = 0;
    // Submodel 0 of type 18 is settled by the sensor clock: 64,000,000 gives 1, and 65,000,000 or
    // more gives 2. This has to precede the remap and the sensor detection below, which take the
    // submodel as input.
    if (e.CameraType == 18 && e.SubModel == 0) e.SubModel = e.SensorClock < 65000000u ? 1 : 2;
  } else {
    e.Light = (e.CfwVersion >= 90 && v.wLight == 1) ? 1 : 0;
  }
  RemapTypeBySubModel(e.CameraType, e.SubModel);

  uint32_t variant = 0;
  ReadCameraInfo(25, &variant, &scratch);
  e.SensorModel = DetectSensorModel(e.CameraType, e.SubModel, variant);
  e.BayerPattern = DetectBayerPattern(e.CameraType, e.SubModel);
  ReadMiscCapabilities(&e, v.wModelWord, 0);

  if (e.CameraType >= 27 && e.CameraType <= 32) {
    uint32_t mem = 0;
    e.MemoryLow = e.MemoryHigh = 0;
    if (ReadCameraInfo(33, &mem, &scratch)) {
      // The count is in 512-byte units and the product needs 64 bits: 16,777,216 units are 8 GiB,
      // stored as low 0 and high 2. Less than 1 MiB, that is fewer than 2048 units, leaves both
      // words at 0.
      const uint64_t bytes = uint64_t(mem) * 512u;
      if (bytes >= 0x100000u) {
        e.MemoryLow = uint32_t(bytes);
        e.MemoryHigh = uint32_t(bytes >> 32);
      }
    }
  }

  EnumInfoName(record);
  return 1;
}

int CPGBitPort::EnumMode() const { return GE_ENUM_P; }

int CPGBitPort::Enumerate(_ZR_ENUMITEMEX* items, uint32_t* count, uint32_t known) {
  // On entry count is the capacity of the array and on return the number of records in use. The
  // first known records are kept, and new ones are added behind them until the array is full.
  const uint32_t capacity = *count;
  std::vector<_ZR_ENUMITEMEX> found(kMaxEnum);
  uint32_t nFound = kMaxEnum;
  GEEnumerate(found.data(), &nFound, EnumMode(), CommandPort(), m_nEnumIPAdd);
  uint32_t n = known;
  for (uint32_t f = 0; f < nFound && n < capacity; ++f) {
    const _ZR_ENUMITEMEX& d = found[f];
    bool seen = false;
    for (uint32_t k = 0; k < known; ++k)
      if (items[k].Item.CamIpAddress == d.Item.CamIpAddress) seen = true;
    // A camera is recognised by its IP address, compared with the records that were there before
    // this call.
    if (seen) continue;
    _ZR_ENUMITEMEX& it = items[n];
    std::memset(&it, 0, sizeof it);
    // The number follows from the position in the array, so the record at index 2 gets the base
    // plus 2. Open later takes its data index from the low byte.
    it.Item.CameraID = CameraIdBase() + n;
    it.Item.Size = sizeof(_ZR_ENUMITEM);
    it.Item.LinkType = ZR_LINK_ETHERNET;
    it.Item.CameraType = d.Item.CameraType;
    it.Item.SubModel = d.Item.SubModel;
    it.Item.SerialNumber = d.Item.SerialNumber;
    it.Item.SensorType = d.Item.SensorType;
    it.Item.CamMacHigh = d.Item.CamMacHigh;
    it.Item.CamMacLow = d.Item.CamMacLow;
    it.Item.CfwVersion = d.Item.CfwVersion;
    it.Item.Cfw2Version = d.Item.Cfw2Version;
    it.Item.Revision = d.Item.Revision;
    it.Item.CamNetmask = d.Item.CamNetmask;
    it.Item.CamIpAddress = d.Item.CamIpAddress;
    std::memcpy(it.CamIpText, d.CamIpText, sizeof it.CamIpText);
    std::memcpy(it.AdIpText, d.AdIpText, sizeof it.AdIpText);
    std::memcpy(it.AdMaskText, d.AdMaskText, sizeof it.AdMaskText);
    std::memcpy(it.AdMacText, d.AdMacText, sizeof it.AdMacText);
    it.Item.CmdPort = CommandPort();
    const uint32_t hi = d.Item.CamMacHigh, lo = d.Item.CamMacLow;
    // High word 0x0011 and low word 0x22334455 print as 00-11-22-33-44-55.
    std::snprintf(it.CamMacText, sizeof it.CamMacText, "%02X-%02X-%02X-%02X-%02X-%02X", (hi >> 8) & 0xFF, hi & 0xFF,
                  (lo >> 24) & 0xFF, (lo >> 16) & 0xFF, (lo >> 8) & 0xFF, lo & 0xFF);
    it.InterfaceMajor = uint8_t(d.Item.Cfw2Version & 0xFF);
    it.InterfaceMinor = 0;
    MACStringToNumber(it.AdMacText, &it.Item.AdMacLow, &it.Item.AdMacHigh);
    IPStringToNumber(it.AdIpText, &it.Item.AdIpAddress);
    IPStringToNumber(it.AdMaskText, &it.Item.AdNetmask);
    FindAdapterMTU(it.Item.AdIpAddress, &it.Item.AdapterMtu);
    // GetEnumInfo sends its commands to the port's current address, so the port is pointed at this
    // camera first. After the loop it still points at the last one added.
    CopyText(m_szCamIP, sizeof m_szCamIP, it.CamIpText);
    m_nCamIP = DottedToNumber(m_szCamIP);
    // The result is not checked: a camera that was found but does not answer stays in the list
    // with Size 0 and the fields copied above.
    GetEnumInfo(&it);
    ++n;
  }
  *count = n;
  return 1;
}
