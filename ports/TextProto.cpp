// Datagram exchange, reply field reading and broadcasts of the text command protocol.
#include "TextProto.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "Border.h"
#include "WTrace.h"

namespace text {

// value is written only after every digit was read, so a failure leaves the caller's default. At
// offset 7, two digits need a length of at least 9; "1F" gives 31. Eight digits are the most 32
// bits can hold.
bool Reply::Hex(int offset, int digits, uint32_t& value) const {
  if (offset < 0 || digits <= 0 || digits > 8 || offset + digits > length_) return false;
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = hex(text_[offset + i]);
    if (d < 0) return false;
    v = (v << 4) | uint32_t(d);
  }
  value = v;
  return true;
}

bool Reply::Dec2(int offset, uint32_t& value) const {
  if (offset < 0 || offset + 2 > length_) return false;
  const char a = text_[offset], b = text_[offset + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  value = dec2c(text_ + offset);
  return true;
}

// Searches from the end, so earlier quotes in the reply do not matter. Quotes at 7 and 12 enclose
// 4 characters; with size 4 only 3 are copied, leaving room for the terminator.
bool Reply::Quoted(char* out, int size) const {
  if (!out || size <= 0) return false;
  int last = -1, before = -1;
  for (int i = length_ - 1; i >= 0; --i) {
    if (text_[i] != '"') continue;
    if (last < 0) {
      last = i;
    } else {
      before = i;
      break;
    }
  }
  if (before < 0) return false;
  int n = last - before - 1;
  if (n > size - 1) n = size - 1;
  std::memcpy(out, text_ + before + 1, size_t(n));
  out[n] = '\0';
  return true;
}

bool EchoIs(const char* reply, int length, const char* code) {
  return length >= 7 && reply[5] == code[0] && reply[6] == code[1];
}

int CommandCode(const char* command) {
  if (!command) return 0;
  // Only "more than four" matters, so the scan stops at 8. "54\r\n" has its code at 0, while in
  // "#0154\r\n" it follows the mark and the address.
  const size_t n = strnlen(command, 8);
  return n <= 4 ? hex2c(command) : hex2c(command + 3);
}

int ReplyResult(const char* reply, int length) {
  uint32_t status = 0;
  // The return value can be ignored because a failed read leaves status at 0. Two hex digits give
  // 0 to 255, so a status never collides with the negative transport results.
  Reply(reply, length).Status(status);
  if (status == 0x01 || status == 0x11) return kOk;
  return int(status);
}

namespace {

// inet_pton takes dotted IPv4 text only; host names are refused, not resolved.
bool ParseIp(const char* text, in_addr* out) { return text && inet_pton(AF_INET, text, out) == 1; }

void TraceCommand(uint32_t id, const char* command, bool noReply) {
  char printable[CWTrace::kQFCommandStringSize];
  char name[CWTrace::kCommandDescrSize];
  CWTrace::GetQFCommandString(command, printable);
  CWTrace::GetQFCommandDescr(CommandCode(command), name);
  if (noReply)
    CWTrace::Trace(id, 0, "CMD: %s(%s) - No required rsp", printable, name);
  else
    CWTrace::Trace(id, 0, "CMD: %s(%s)", printable, name);
}

}  // namespace

int Exchange(int sock, const char* command, int commandLength, char* reply, int size, int* replyLength,
             const char* cameraIp, uint16_t port, int64_t timeoutUs, int tries, uint32_t traceId,
             bool twStyle) {
  if (replyLength) *replyLength = 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  // An unreadable address text is refused before anything is sent.
  if (!ParseIp(cameraIp, &to.sin_addr)) {
    CWTrace::Trace(traceId, 0, "ERR: Socket = %d", 0);
    return kFailed;
  }
  // Must be noted before sock is replaced by the fresh socket, or the closer could not tell whose
  // socket it holds.
  const bool own = sock < 0;
  if (own) sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) {
    CWTrace::Trace(traceId, 0, "ERR: Socket = %d", 0);
    return kFailed;
  }
  // Closes a fresh socket on every return path below and leaves the caller's open.
  struct Closer {
    int s;
    bool own;
    ~Closer() {
      if (own) close(s);
    }
  } closer{sock, own};

  // Handled before the reply check, so a send-only call may pass a null reply.
  if (timeoutUs < 0) {
    TraceCommand(traceId, command, true);
    const ssize_t n = sendto(sock, command, size_t(commandLength), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n != commandLength) {
      CWTrace::Trace(traceId, 0, "ERR: sendto = %d", 0);
      return kSendFailed;
    }
    return kOk;
  }
  if (!reply || size < 2) return kFailed;
  // The command is kept apart: reply may be the command's own buffer.
  std::string cmd(command, size_t(commandLength));
  command = cmd.c_str();
  // Each try gets the full time-out: three tries of 500000 microseconds can take 1.5 seconds. With
  // tries at 0 or below nothing is sent and the result is kTimeout.
  for (int attempt = 0; attempt < tries; ++attempt) {
    TraceCommand(traceId, command, false);
    const ssize_t n = sendto(sock, command, size_t(commandLength), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n != commandLength) {
      CWTrace::Trace(traceId, 0, "ERR: sento = %d", 0);
      return kSendFailed;
    }
    // The deadline is fixed once per try, so passed-over datagrams cannot lengthen the wait, and
    // the steady clock ignores changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutUs);
    for (;;) {
      const int64_t left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      // select changes the set it is given, so set and remaining time are rebuilt each round.
      fd_set set;
      FD_ZERO(&set);
      FD_SET(sock, &set);
      // The microsecond part must stay below one million: 2500000 becomes 2 seconds and 500000
      // microseconds.
      timeval tv{time_t(left / 1000000), suseconds_t(left % 1000000)};
      const int ready = select(sock + 1, &set, nullptr, nullptr, &tv);
      if (ready < 0) {
        CWTrace::Trace(traceId, 0, "ERR: select = %d", 0);
        return kFailed;
      }
      // Leaves only the inner loop; the next try sends the command again.
      if (ready == 0) break;
      std::memset(reply, 0, size_t(size));
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t got = recvfrom(sock, reply, size_t(size - 1), 0, reinterpret_cast<sockaddr*>(&from), &fl);
      // Only the camera we address may answer: another sender's datagram, an empty one too,
      // is passed over.
      if (got >= 0 && (from.sin_addr.s_addr != to.sin_addr.s_addr || from.sin_port != to.sin_port)) {
        std::memset(reply, 0, size_t(size));
        continue;
      }
      // Reached by a receive error or by an empty datagram from the camera itself. The sender test
      // has to come first, or a stranger's empty datagram would end the exchange.
      if (got <= 0) {
        CWTrace::Trace(traceId, 0, "ERR: recvfrom = %d", 0);
        return kFailed;
      }
      reply[got] = '\0';
      if (replyLength) *replyLength = int(got);
      char printable[CWTrace::kQFCommandStringSize];
      CWTrace::GetQFCommandString(reply, printable);
      CWTrace::Trace(traceId, 0, "RSP: %s", printable);
      return kOk;
    }
  }
  if (!twStyle) CWTrace::Trace(traceId, 0, "ERR: time-out = %d", 0);
  return kTimeout;
}

bool Broadcast(uint16_t port, uint32_t adapter) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  int one = 1;
  // Without this option the system refuses to send to the broadcast address.
  bool ok = setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) == 0;
  if (ok && adapter != 0 && adapter != 0xFFFFFFFFu) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // adapter is in host byte order. The port stays 0, so the system picks a free one.
    local.sin_addr.s_addr = htonl(adapter);
    ok = bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  }
  if (ok) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    // Four bytes are the two digits, CR and LF; the terminator is not sent.
    ok = sendto(s, "54\r\n", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 4;
  }
  close(s);
  return ok;
}

void BroadcastCmd(const char* text, uint32_t adapter) {
  if (!text) return;
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = (adapter == 0 || adapter == 0xFFFFFFFFu) ? htonl(INADDR_ANY) : htonl(adapter);
  int one = 1;
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) == 0) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kTwCommandPort);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    // No line end is added, so the caller must supply one if the command needs it.
    sendto(s, text, std::strlen(text), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  close(s);
}

void FormatCommand(char* buf, const char* format, va_list ap) {
  // At most 2045 characters fit here, which leaves exactly the three bytes that CR, LF and the
  // terminator need.
  const int n = std::vsnprintf(buf, kBufferSize - 2, format, ap);
  if (n < 0) {
    buf[0] = '\0';
    return;
  }
  // Measured again because n is the untruncated length and can lie beyond the buffer.
  const size_t len = std::strlen(buf);
  // Copies three bytes so that the terminator moves along with CR LF.
  if (len == 0 || buf[len - 1] != '\n') std::memcpy(buf + len, "\r\n", 3);
}

}  // namespace text
