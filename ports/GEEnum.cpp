// Broadcast discovery: probes per adapter, a receiving thread with a deadline, and the
// parsing of binary and text identify replies into discovery records.
#include "GEEnum.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "GbitProto.h"
#include "WTrace.h"

namespace {

constexpr int kMaxAdapters = 64;
// Restarts with each wait, while the deadline below covers the whole collection and is never
// extended.
constexpr int kQuietMs = 500;
constexpr int kDeadlineMs = 1500;
constexpr uint32_t kMaxDatagram = 1024;

// Shared between GEEnumerate and its thread without a lock: GEEnumerate fills it before the thread
// starts and reads found only after the join.
struct Ctx {
  std::vector<int> socks;
  std::vector<_NET_AD_DESCR> adapters;  // same order as socks
  int mode = 0;
  uint32_t found = 0;
  uint32_t capacity = 0;
  _ZR_ENUMITEMEX* items = nullptr;
};

bool KnownSender(const _ZR_ENUMITEMEX* items, uint32_t found, const char* dotted) {
  for (uint32_t i = 0; i < found; ++i)
    if (std::strcmp(items[i].CamIpText, dotted) == 0) return true;
  return false;
}

// Does not check capacity, so the caller must have made sure that a slot is free. Clearing the
// record first leaves zeros in the fields a text reply cannot supply.
_ZR_ENUMITEMEX& Append(_ZR_ENUMITEMEX* items, uint32_t* found, uint32_t sender, const char* dotted,
                       const _NET_AD_DESCR& ad) {
  _ZR_ENUMITEMEX& r = items[(*found)++];
  std::memset(&r, 0, sizeof r);
  r.Item.CamIpAddress = sender;
  std::snprintf(r.CamIpText, sizeof r.CamIpText, "%s", dotted);
  std::snprintf(r.AdMacText, sizeof r.AdMacText, "%s", ad.szMAC);
  std::snprintf(r.AdIpText, sizeof r.AdIpText, "%s", ad.szIP);
  std::snprintf(r.AdMaskText, sizeof r.AdMaskText, "%s", ad.szMask);
  return r;
}

// A character that is not a hex digit counts as 0 rather than as an error.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Waits on all sockets at once and hands each datagram to GERecordReply, together with the adapter
// of the socket it came in on. It ends on silence, a select error or the deadline; a full record
// list does not end it, further replies are just dropped.
void EnumerateThread(Ctx* ctx) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  std::vector<uint8_t> buf(kMaxDatagram);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    // select overwrites the set with the ready sockets, so it has to be rebuilt on every round.
    fd_set set;
    FD_ZERO(&set);
    int maxFd = -1;
    for (int s : ctx->socks) {
      FD_SET(s, &set);
      maxFd = std::max(maxFd, s);
    }
    // Never waits past the deadline: with 1200 ms left it waits 500, with 200 ms left only 200.
    const long waitMs = std::min<long>(kQuietMs, long(left));
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    int ready = select(maxFd + 1, &set, nullptr, nullptr, &tv);
    if (ready <= 0) return;  // quiet for 500 ms, or an error
    for (size_t i = 0; i < ctx->socks.size() && ready > 0; ++i) {
      if (!FD_ISSET(ctx->socks[i], &set)) continue;
      --ready;
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = recvfrom(ctx->socks[i], buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
      // Leaves the remaining ready sockets unread for now; the next select reports them again
      // because their data is still queued.
      if (n <= 0) break;  // back to the wait
      char dotted[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &from.sin_addr, dotted, sizeof dotted);
      CWTrace::Trace(0xFFFFFFFFu, 1, "ENU: Received datagram from %s", dotted);
      GERecordReply(ctx->items, &ctx->found, ctx->capacity, ctx->mode, buf.data(), uint32_t(n),
                    ntohl(from.sin_addr.s_addr), ctx->adapters[i]);
    }
  }
}

// Takes the address in host byte order and lets the system pick the port. Both error results are
// negative, so callers test for s < 0; on success the caller owns the socket.
int OpenBound(uint32_t ip) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  a.sin_port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -2;
  }
  return s;
}

}  // namespace

// A sender gets one record at most, recognised by its dotted address, so repeated replies do not
// use up capacity. False covers a full list, a known sender and an unusable reply alike.
bool GERecordReply(_ZR_ENUMITEMEX* items, uint32_t* found, uint32_t capacity, int mode, const uint8_t* data,
                   uint32_t length, uint32_t sender, const _NET_AD_DESCR& adapter) {
  char dotted[kGeAddrTextSize];
  AddressToDotted(sender, dotted);
  if (*found >= capacity) return false;
  if (mode >= GE_ENUM_TEXT) {
    // Identify replies, one per line: characters 5 and 6 read "54".
    std::string text(reinterpret_cast<const char*>(data), length);
    size_t pos = 0;
    // Once the last line is handled, pos becomes size + 1 and the loop ends, whether or not the
    // text closes with a newline.
    while (pos <= text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, std::min<size_t>(end - pos, 255));
      pos = end + 1;
      // The length test must come first, as it guards the reads of characters 1, 2, 5 and 6.
      // Counting starts at 0.
      if (line.size() < 7 || line[5] != '5' || line[6] != '4') continue;
      if (KnownSender(items, *found, dotted)) return false;
      _ZR_ENUMITEMEX& r = Append(items, found, sender, dotted, adapter);
      // Characters 1 and 2 are the address in hex: "1F" gives 1 * 16 + 15 = 31.
      r.CamAddress = uint8_t(HexDigit(line[1]) * 16 + HexDigit(line[2]));
      return true;
    }
    return false;
  }
  if (KnownSender(items, *found, dotted)) return false;
  gbit::EnumReply rep{};
  if (!gbit::ParseEnumReply(data, length, mode, rep)) return false;  // short, refused or foreign
  // Appended only after the reply was parsed, so a refused datagram leaves no half-filled record
  // behind.
  _ZR_ENUMITEMEX& r = Append(items, found, sender, dotted, adapter);
  r.Item.CameraType = rep.type;
  r.Item.SensorType = rep.color;
  r.Item.SerialNumber = rep.serial;
  r.Item.CfwVersion = rep.ctrlFw;
  r.Item.Cfw2Version = rep.ctrlFw2;
  r.Item.Revision = rep.revision;
  r.Item.CamMacHigh = rep.macHigh;
  r.Item.CamMacLow = rep.macLow;
  r.Item.CamNetmask = rep.mask;
  r.Item.SubModel = rep.subModel;
  return true;
}

// Opens one socket per matching adapter and sends its probe, then runs the collecting thread to
// its end. Blocks the caller until then. If any adapter fails to open or send, the whole discovery
// is abandoned with a count of 0.
void GEEnumerate(_ZR_ENUMITEMEX* items, uint32_t* count, int mode, uint32_t port, uint32_t adapter) {
  const uint32_t capacity = *count;
  std::vector<_NET_AD_DESCR> list(kMaxAdapters);
  int n = kMaxAdapters;
  if (EnumerateNetworkAdapters(list.data(), &n) == 0 && n == 0) {
    *count = 0;
    return;
  }
  Ctx ctx;
  ctx.mode = mode;
  ctx.items = items;
  ctx.capacity = capacity;
  // Every exit after a socket was opened has to go through this, since nothing else closes the
  // sockets in the list.
  auto closeAll = [&] {
    for (int s : ctx.socks) close(s);
    ctx.socks.clear();
  };
  for (int i = 0; i < n; ++i) {
    const _NET_AD_DESCR& ad = list[i];
    if (ad.nIP == 0) continue;
    // 0 and 0xFFFFFFFF (the driver's "any adapter") enumerate on every adapter.
    if (adapter != 0 && adapter != 0xFFFFFFFFu && ad.nIP != adapter) continue;

    uint32_t dest = 0xFFFFFFFFu;
    int s = -1;
    if (mode >= GE_ENUM_TEXT) {
      s = OpenBound(ad.nIP);
    } else {
      uint32_t mask = 0;
      StringAddressToLongSquare(ad.szMask, &mask);
      // Directed broadcast of the adapter's subnet: the mask keeps the network bits and its
      // complement sets all host bits. A mask of 0 gives 0xFFFFFFFF, the destination text mode
      // uses.
      dest = (ad.nIP & mask) | ~mask;
      // The camera ports 1028 and 1029 must not be our source port: rebind up to 8 times.
      for (int attempt = 0; attempt < 8; ++attempt) {
        s = OpenBound(ad.nIP);
        if (s < 0) break;
        sockaddr_in local{};
        socklen_t ll = sizeof local;
        getsockname(s, reinterpret_cast<sockaddr*>(&local), &ll);
        const int lport = ntohs(local.sin_port);
        CWTrace::Trace(0xFFFFFFFFu, 1, "ENU: Assigned local port %d", lport);
        if (lport != 1028 && lport != 1029) break;
        CWTrace::Trace(0xFFFFFFFFu, 1, "ENU: Assigned invalid local port %d", lport);
        close(s);
        // Marks the attempt as failed, so that eight unusable ports in a row end in the error exit
        // below instead of using a closed socket.
        s = -1;
      }
    }
    if (s < 0) {
      closeAll();
      *count = 0;
      return;
    }
    // Stored before the next calls can fail, so closeAll also covers this socket. Both lists grow
    // together because the thread pairs them by index.
    ctx.socks.push_back(s);
    ctx.adapters.push_back(ad);
    int one = 1;
    // Without this option the system refuses to send to a broadcast address.
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
      closeAll();
      *count = 0;
      return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(dest);
    ssize_t sent;
    if (mode >= GE_ENUM_TEXT) {
      static const char kIdentify[] = "54\r\n";
      // Sends the four characters without the terminating zero.
      sent = sendto(s, kIdentify, 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      if (sent != 4) sent = -1;
    } else {
      uint8_t probe[8];
      gbit::BuildEnumProbe(probe);
      sent = sendto(s, probe, 8, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      if (sent != 8) sent = -1;
    }
    if (sent < 0) {
      closeAll();
      *count = 0;
      return;
    }
  }
  if (ctx.socks.empty()) {
    *count = 0;
    return;
  }
  // All probes are out by now; replies that arrived in the meantime wait in the socket buffers.
  std::thread t(EnumerateThread, &ctx);
  t.join();  // the thread keeps its own 1500 ms deadline
  // Must follow the join, as the thread still uses these descriptors until it returns.
  closeAll();
  *count = ctx.found;
}

void GECopyDiscoveredLink(_ZR_ENUMITEMEX& r, const _ZR_ENUMITEMEX& f, uint32_t cmdPort) {
  std::memcpy(r.AdIpText, f.AdIpText, sizeof r.AdIpText);
  std::memcpy(r.AdMaskText, f.AdMaskText, sizeof r.AdMaskText);
  std::memcpy(r.AdMacText, f.AdMacText, sizeof r.AdMacText);
  std::memcpy(r.CamIpText, f.CamIpText, sizeof r.CamIpText);
  // Terminated before the conversions below, which read these texts as strings.
  r.AdIpText[sizeof r.AdIpText - 1] = r.AdMaskText[sizeof r.AdMaskText - 1] = '\0';
  r.AdMacText[sizeof r.AdMacText - 1] = r.CamIpText[sizeof r.CamIpText - 1] = '\0';
  r.Item.CamIpAddress = f.Item.CamIpAddress;
  // The adapter numbers are derived from the copied texts, while the camera address is copied as a
  // number. Fields not named in this function keep the values the caller's record had.
  MACStringToNumber(r.AdMacText, &r.Item.AdMacLow, &r.Item.AdMacHigh);
  IPStringToNumber(r.AdIpText, &r.Item.AdIpAddress);
  IPStringToNumber(r.AdMaskText, &r.Item.AdNetmask);
  r.Item.CmdPort = cmdPort;
}
