// Network adapter lists from the system's interfaces (getifaddrs): the link entries give
// name, hardware address and type, the IPv4 entries address and mask, ioctl the MTU.
#include "os_net.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "os_internal.h"

namespace {
// Answers the two adapter queries from a fresh snapshot of the system's interfaces. TakeSnapshot
// reads raw link and address lists from the installed source, or from SystemSource when g_source
// is null, keeps Ethernet and wireless links and pairs them with IPv4 addresses by name. CheckSize
// then settles the return code, and only on 0 are records written into the caller's buffer.
// Nothing but the source pointer outlives a call, so two successive queries can see different
// interfaces.
std::atomic<OS_NET_SOURCE> g_source{nullptr};

// Cuts to width - 1 characters so the terminator fits: a 16-byte field takes at most 15. width
// must be at least 1, since 0 would wrap around.
void CopyCut(char* dst, size_t width, const char* src) {
  size_t n = strnlen(src, width - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

unsigned int InterfaceMtu(int sock, const char* name) {
  if (sock < 0) return 0;
  ifreq req{};
  CopyCut(req.ifr_name, sizeof req.ifr_name, name);
  if (ioctl(sock, SIOCGIFMTU, &req) != 0) return 0;
  return req.ifr_mtu > 0 ? static_cast<unsigned int>(req.ifr_mtu) : 0u;
}

bool IsWireless(int sock, const char* name) {
  if (sock < 0) return false;
  // The wireless-extensions name query answers only for wireless interfaces; its request
  // record begins with the interface name and fits inside an ifreq.
  const unsigned long kGetWirelessName = 0x8B01;
  ifreq req{};
  CopyCut(req.ifr_name, sizeof req.ifr_name, name);
  return ioctl(sock, kGetWirelessName, &req) == 0;
}

// The system's interfaces, in the order getifaddrs lists them.
int SystemSource(OS_NET_IF_ENTRY* ifs, int maxIfs, int* nIfs, OS_NET_ADDR_ENTRY* addrs,
                 int maxAddrs, int* nAddrs) {
  *nIfs = 0;
  *nAddrs = 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 1;
  // A datagram socket only for the interface ioctls; nothing is sent on it.
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || !a->ifa_name) continue;
    if (a->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      // Entries are stored only while there is room, but the count goes on rising so the caller
      // learns how much to make: 40 links with maxIfs 32 fill 32 records and report 40.
      if (*nIfs < maxIfs) {
        OS_NET_IF_ENTRY& e = ifs[*nIfs];
        memset(&e, 0, sizeof e);
        CopyCut(e.name, sizeof e.name, a->ifa_name);
        if (ll->sll_hatype == ARPHRD_ETHER)
          e.type = IsWireless(sock, a->ifa_name) ? OS_IF_TYPE_IEEE80211 : OS_IF_TYPE_ETHERNET;
        else
          e.type = OS_IF_TYPE_OTHER;
        e.mtu = InterfaceMtu(sock, a->ifa_name);
        // Other address lengths leave the text empty, which the queries turn into an address
        // length of 0.
        if (ll->sll_halen == 6)
          snprintf(e.hwaddr, sizeof e.hwaddr, "%02x:%02x:%02x:%02x:%02x:%02x", ll->sll_addr[0],
                   ll->sll_addr[1], ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4],
                   ll->sll_addr[5]);
      }
      ++*nIfs;
    } else if (a->ifa_addr->sa_family == AF_INET) {
      if (*nAddrs < maxAddrs) {
        OS_NET_ADDR_ENTRY& e = addrs[*nAddrs];
        memset(&e, 0, sizeof e);
        CopyCut(e.name, sizeof e.name, a->ifa_name);
        e.up = (a->ifa_flags & IFF_UP) != 0;
        e.ipv4 = 1;
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr,
                  e.address, sizeof e.address);
        if (a->ifa_netmask)
          inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr,
                    e.mask, sizeof e.mask);
      }
      ++*nAddrs;
    }
  }
  if (sock >= 0) close(sock);
  freeifaddrs(list);
  return 0;
}

struct Qualifying {
  OS_NET_IF_ENTRY link;
  const OS_NET_ADDR_ENTRY* addr; // last IPv4 entry of an up interface with this name
};

// The addr pointers in adapters point into addrs, so addrs must not be resized once adapters is
// being filled, and a copied Snapshot would still point into the original.
struct Snapshot {
  std::vector<OS_NET_IF_ENTRY> ifs;
  std::vector<OS_NET_ADDR_ENTRY> addrs;
  std::vector<Qualifying> adapters;
};

void TakeSnapshot(Snapshot* s) {
  OS_NET_SOURCE src = g_source.load();
  if (!src) src = SystemSource;
  int capIfs = 32, capAddrs = 64;
  // The size needed is known only after a read, so lists that did not fit are read again with the
  // counts just reported: 40 links against room for 32 make the next round use 40. Four rounds
  // bound the work.
  for (int round = 0; round < 4; ++round) {
    s->ifs.assign(capIfs, OS_NET_IF_ENTRY{});
    s->addrs.assign(capAddrs, OS_NET_ADDR_ENTRY{});
    int nIfs = 0, nAddrs = 0;
    if (src(s->ifs.data(), capIfs, &nIfs, s->addrs.data(), capAddrs, &nAddrs) != 0) {
      s->ifs.clear();
      s->addrs.clear();
      break;
    }
    if (nIfs <= capIfs && nAddrs <= capAddrs) {
      s->ifs.resize(nIfs < 0 ? 0 : nIfs);
      s->addrs.resize(nAddrs < 0 ? 0 : nAddrs);
      break;
    }
    capIfs = nIfs > capIfs ? nIfs : capIfs;
    capAddrs = nAddrs > capAddrs ? nAddrs : capAddrs;
    if (round == 3) { // the list keeps growing: use what fitted
      // The records added here are zeroed, so they have type 0 and ipv4 0 and the loops below pass
      // over them.
      s->ifs.resize(capIfs);
      s->addrs.resize(capAddrs);
    }
  }
  for (const OS_NET_IF_ENTRY& e : s->ifs) {
    if (e.type != OS_IF_TYPE_ETHERNET && e.type != OS_IF_TYPE_IEEE80211) continue;
    Qualifying q{e, nullptr};
    q.link.name[sizeof q.link.name - 1] = '\0';
    q.link.hwaddr[sizeof q.link.hwaddr - 1] = '\0';
    // The last match wins, so an interface with two IPv4 addresses shows the second. One that is
    // down or has no address stays listed with addr null.
    for (const OS_NET_ADDR_ENTRY& a : s->addrs)
      if (a.ipv4 && a.up && strncmp(a.name, q.link.name, sizeof a.name) == 0) q.addr = &a;
    s->adapters.push_back(q);
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "xx:xx:xx:xx:xx:xx" to six octets, first octet first; false when it is not such a text.
bool ParseHardwareAddress(const char* text, unsigned char out[6]) {
  char up[18];
  CopyCut(up, sizeof up, text);
  if (strlen(up) != 17) return false;
  for (char& c : up) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (int i = 0; i < 6; ++i) {
    int hi = HexDigit(up[i * 3]), lo = HexDigit(up[i * 3 + 1]);
    if (hi < 0 || lo < 0 || (i < 5 && up[i * 3 + 2] != ':')) return false;
    // "1f" gives the digits 1 and 15, so 1 * 16 + 15 = 31. Octets before a bad one are already
    // stored when false is returned, so callers go by the result.
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

// Common counting and sizing of both queries; 0 when the caller may fill n records.
int CheckSize(const Snapshot& s, size_t recordSize, const void* buffer, unsigned int* size) {
  if (!size) return 1;
  if (s.adapters.empty()) {
    printf("No Ethernet Interfaces\n");
    *size = 0;
    return 1;
  }
  unsigned long long need = static_cast<unsigned long long>(s.adapters.size()) * recordSize;
  // Three records of 248 bytes need 744: with *size 248 the answer is 4 and *size becomes 744. The
  // buffer is tested only afterwards, so a null one with size 0 can ask for the size.
  if (need > *size) {
    *size = static_cast<unsigned int>(need);
    return 4;
  }
  if (!buffer) return 1;
  return 0;
}
} // namespace

// A snapshot under way has loaded the pointer once and keeps it for all its rounds; the next one
// sees the change.
extern "C" void OS_NetSetSourceForTest(OS_NET_SOURCE source) { g_source.store(source); }

extern "C" int OS_NetGetAdaptersInfo(OS_IP_ADAPTER_INFO* buffer, unsigned int* size) {
  zros::DeferCancel defer;
  Snapshot s;
  TakeSnapshot(&s);
  int rc = CheckSize(s, sizeof(OS_IP_ADAPTER_INFO), buffer, size);
  if (rc != 0) return rc;
  for (size_t i = 0; i < s.adapters.size(); ++i) {
    const Qualifying& q = s.adapters[i];
    OS_IP_ADAPTER_INFO& r = buffer[i];
    memset(&r, 0, sizeof r);
    r.Next = i + 1 < s.adapters.size() ? &buffer[i + 1] : nullptr;
    // Position among the listed adapters, not the system's interface number, so skipped types
    // leave no gaps.
    r.Index = static_cast<unsigned int>(i);
    if (ParseHardwareAddress(q.link.hwaddr, r.Address)) r.AddressLength = 6;
    CopyCut(r.AdapterName, sizeof r.AdapterName, q.link.name);
    CopyCut(r.Description, sizeof r.Description, q.link.name);
    if (q.addr) {
      CopyCut(r.IpAddress, sizeof r.IpAddress, q.addr->address);
      CopyCut(r.IpMask, sizeof r.IpMask, q.addr->mask);
    }
  }
  return 0;
}

// Takes its own snapshot, so the list may have grown since the call that asked for the size, and 4
// can come back again. The IPv4 pairing is not used here.
extern "C" int OS_GetAdaptersAddresses(OS_IP_ADAPTER_ADDRESSES* buffer, unsigned int* size) {
  zros::DeferCancel defer;
  Snapshot s;
  TakeSnapshot(&s);
  int rc = CheckSize(s, sizeof(OS_IP_ADAPTER_ADDRESSES), buffer, size);
  if (rc != 0) return rc;
  for (size_t i = 0; i < s.adapters.size(); ++i) {
    const Qualifying& q = s.adapters[i];
    OS_IP_ADAPTER_ADDRESSES& r = buffer[i];
    memset(&r, 0, sizeof r);
    r.IfIndex = static_cast<unsigned int>(i);
    r.Next = i + 1 < s.adapters.size() ? &buffer[i + 1] : nullptr;
    if (ParseHardwareAddress(q.link.hwaddr, r.PhysicalAddress)) r.PhysicalAddressLength = 6;
    r.Mtu = q.link.mtu;
    r.IfType = q.link.type;
  }
  return 0;
}

extern "C" int OS_NetPing(const char* /*address*/, unsigned int /*timeoutMs*/) { return 1; }
