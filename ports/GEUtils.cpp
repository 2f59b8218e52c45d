// Ethernet address helpers and the host adapter list over the OS library.
#include "GEUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libzros.h"

namespace {

// Cuts a longer src to cap - 1 characters and still terminates dst, so cap must not be 0 and src
// must not be null.
void Copy(char* dst, size_t cap, const char* src) {
  std::snprintf(dst, cap, "%s", src);
}

// The loop stops at the end of the shorter text, so the final comparison holds only when both
// ended together: "AB" and "ABC" differ. The casts keep bytes above 127 valid arguments for
// toupper.
bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

int HexValue(char c) {
  c = char(std::toupper(static_cast<unsigned char>(c)));
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads an OS library adapter list with the grow-once protocol of its queries.
template <typename Rec, typename Fn>
bool ReadAdapterList(Fn fn, std::vector<uint8_t>& buf) {
  // The first try offers room for one record. On result 4 the buffer is sized again from the value
  // the call left in size and the query runs once more; a second failure is final. Callers walk
  // the records from buf.data(), so buf must outlive that walk.
  unsigned int size = sizeof(Rec);
  buf.assign(size, 0);
  int r = fn(reinterpret_cast<Rec*>(buf.data()), &size);
  if (r == 4) {
    buf.assign(size, 0);
    r = fn(reinterpret_cast<Rec*>(buf.data()), &size);
  }
  return r == 0 && size > 0;
}

// Empty selects the system's table. The path is read at each look-up, so a change takes effect
// with the next call.
std::string g_arpPath;

}  // namespace

// For example, high 0x0102 and low 0x03040506 give "01-02-03-04-05-06". The dashes matter: adapter
// records hold colons, so this text does not match their szMAC.
void MACAddressToString(uint32_t low, uint32_t high, char* text) {
  std::snprintf(text, kGeAddrTextSize, "%02X-%02X-%02X-%02X-%02X-%02X", (high >> 8) & 0xFF, high & 0xFF,
                (low >> 24) & 0xFF, (low >> 16) & 0xFF, (low >> 8) & 0xFF, low & 0xFF);
}

void StringToMACAddress(const char* text, uint32_t* low, uint32_t* high) {
  char up[32] = {};
  Copy(up, sizeof up, text ? text : "");
  uint64_t v = 0;
  for (int g = 0; g < 6; ++g) {
    int hi = -1, lo = -1;
    // Both digits of group g must lie inside the text; a group cut short counts as 0 as a whole.
    // With a complete group, a character that is not hexadecimal zeroes only its own digit.
    if (std::strlen(up) >= size_t(g * 3 + 2)) {
      hi = HexValue(up[g * 3]);
      lo = HexValue(up[g * 3 + 1]);
    }
    // Six groups shift 48 bits into v, first octet highest: "01:02:03:04:05:06" ends as low
    // 0x03040506 and high 0x0102.
    v = (v << 8) | uint64_t((hi < 0 ? 0 : hi) * 16 + (lo < 0 ? 0 : lo));
  }
  *low = uint32_t(v);
  *high = uint32_t(v >> 32) & 0xFFFF;
}

void ByteAddressToString(uint8_t a, uint8_t b, uint8_t c, uint8_t d, char* text) {
  std::snprintf(text, kGeAddrTextSize, "[%u.%u.%u.%u]", a, b, c, d);
}

void ByteAddressToString(uint32_t address, char* text) {
  ByteAddressToString(uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address), text);
}

void AddressToDotted(uint32_t address, char* text) {
  std::snprintf(text, kGeAddrTextSize, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
}

// Works on a copy because strtok_r writes into its input. It also merges neighbouring separators,
// so an empty field does not keep its place: "10..0.1" gives 10, 0, 1, 0. '[' is no separator, and
// a leading one makes the first field 0, hence the Square forms.
void StringAddressToByte(const char* text, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d) {
  char copy[256] = {};
  Copy(copy, sizeof copy, text ? text : "");
  uint8_t out[4] = {};
  int field = 0;
  char* save = nullptr;
  for (char* tok = strtok_r(copy, "].\r\n", &save); tok && field < 4; tok = strtok_r(nullptr, "].\r\n", &save))
    out[field++] = uint8_t(std::strtoul(tok, nullptr, 10));
  *a = out[0];
  *b = out[1];
  *c = out[2];
  *d = out[3];
}

void StringAddressToByteSquare(const char* text, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d) {
  StringAddressToByte(text && *text ? text + 1 : "", a, b, c, d);
}

void StringAddressToLong(const char* text, uint32_t* address) {
  uint8_t a, b, c, d;
  StringAddressToByte(text, &a, &b, &c, &d);
  *address = (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d;
}

void StringAddressToLongSquare(const char* text, uint32_t* address) {
  StringAddressToLong(text && *text ? text + 1 : "", address);
}

int IsForbiddenAddress(uint32_t address, uint32_t mask) {
  const uint32_t first = address >> 24;
  if (first == 127 || (first >= 224 && first <= 239)) return 1;
  if ((address | mask) == 0xFFFFFFFFu) return 1;
  if (address != 0 && (address & ~mask) == 0) return 1;
  return 0;
}

void MACStringToNumber(const char* text, uint32_t* low, uint32_t* high) {
  if (!text || !*text) return;
  StringToMACAddress(text, low, high);
}

// Unlike StringAddressToByte, an empty field keeps its place as 0, so "10..0.1" gives 10.0.0.1.
// Parsing stays put at ']' or the end of the text, which leaves the remaining fields 0.
void IPStringToNumber(const char* text, uint32_t* address) {
  if (!text) {
    *address = 0;
    return;
  }
  const char* p = text;
  if (*p == '[') ++p;
  uint32_t v = 0;
  for (int g = 0; g < 4; ++g) {
    // The fourth byte stays 0 and terminates the digits for strtoul. A value above 255 is cut to 8
    // bits, so "300" gives 44.
    char digits[4] = {};
    int n = 0;
    while (*p && *p != '.' && *p != ']' && n < 3) digits[n++] = *p++;
    v = (v << 8) | (uint32_t(std::strtoul(digits, nullptr, 10)) & 0xFF);
    while (*p && *p != '.' && *p != ']') ++p;  // characters beyond three are not read
    if (*p == '.') ++p;
  }
  *address = v;
}

// Works in two passes: the first query fills the records, the second only adds the MTU, joined by
// MAC text. If the second fails, the adapters are still returned with nMTU 0.
int EnumerateNetworkAdapters(_NET_AD_DESCR* list, int* count) {
  // Taken first because *count is overwritten with the result on every path.
  const int capacity = *count;
  std::vector<uint8_t> info;
  if (!ReadAdapterList<OS_IP_ADAPTER_INFO>(OS_NetGetAdaptersInfo, info)) {
    *count = 0;
    return 0;
  }
  int n = 0;
  for (auto* a = reinterpret_cast<OS_IP_ADAPTER_INFO*>(info.data()); a && n < capacity; a = a->Next) {
    _NET_AD_DESCR& d = list[n++];
    std::memset(&d, 0, sizeof d);
    // The buffer is one byte longer than the source field and zeroed, so the text is terminated
    // even when the field is full. The address and mask below are copied the same way.
    char desc[sizeof a->Description + 1] = {};
    std::memcpy(desc, a->Description, sizeof a->Description);
    if (char* cut = std::strstr(desc, " - ")) *cut = 0;
    Copy(d.szName, sizeof d.szName, desc);
    char ip[sizeof a->IpAddress + 1] = {}, mask[sizeof a->IpMask + 1] = {};
    std::memcpy(ip, a->IpAddress, sizeof a->IpAddress);
    std::memcpy(mask, a->IpMask, sizeof a->IpMask);
    std::snprintf(d.szIP, sizeof d.szIP, "[%s]", ip);
    std::snprintf(d.szMask, sizeof d.szMask, "[%s]", mask);
    // Parses the bare text, not szIP, whose bracket would turn the first octet into 0.
    StringAddressToLong(ip, &d.nIP);
    // Must keep the same format as the text built in the second pass, and as the one callers pass
    // to IPAddressFromMACAddress, since all matching is done on text.
    std::snprintf(d.szMAC, sizeof d.szMAC, "%02X:%02X:%02X:%02X:%02X:%02X", a->Address[0], a->Address[1],
                  a->Address[2], a->Address[3], a->Address[4], a->Address[5]);
  }
  *count = n;

  std::vector<uint8_t> addrs;
  if (ReadAdapterList<OS_IP_ADAPTER_ADDRESSES>(OS_GetAdaptersAddresses, addrs)) {
    for (auto* r = reinterpret_cast<OS_IP_ADAPTER_ADDRESSES*>(addrs.data()); r; r = r->Next) {
      if (r->PhysicalAddressLength < 6) continue;
      char mac[kGeAddrTextSize];
      const unsigned char* m = r->PhysicalAddress;
      std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
      for (int i = 0; i < n; ++i) {
        if (EqualNoCase(list[i].szMAC, mac)) {
          // All ones is stored as 0, the record's mark for an unknown MTU.
          list[i].nMTU = r->Mtu == 0xFFFFFFFFu ? 0 : r->Mtu;
          break;
        }
      }
    }
  }
  return n;
}

// Looks at no more than 32 adapters and returns 1 whether or not one matched. A stored MTU of 9000
// is passed on, while 0 or 576 is raised to 1500.
int FindAdapterMTU(uint32_t address, uint32_t* mtu) {
  _NET_AD_DESCR list[32];
  int n = 32;
  EnumerateNetworkAdapters(list, &n);
  *mtu = 1500;
  for (int i = 0; i < n; ++i) {
    if (list[i].nIP == address) {
      *mtu = std::max<uint32_t>(list[i].nMTU, 1500);
      break;
    }
  }
  return 1;
}

// The outputs are set before the query, so a failure leaves them defined; addressOut repeats the
// input even when nothing matches.
int FindAdapterAddresses(uint32_t address, uint32_t* addressOut, uint32_t* mask, uint32_t* macHigh,
                         uint32_t* macLow) {
  *addressOut = address;
  *mask = 0;
  *macHigh = 0;
  *macLow = 0;
  std::vector<uint8_t> info;
  if (!ReadAdapterList<OS_IP_ADAPTER_INFO>(OS_NetGetAdaptersInfo, info)) return 0;
  // Adapters are compared as dotted text, so the number is first written in that form, without
  // brackets or leading zeros.
  char want[kGeAddrTextSize];
  AddressToDotted(address, want);
  for (auto* a = reinterpret_cast<OS_IP_ADAPTER_INFO*>(info.data()); a; a = a->Next) {
    char ip[sizeof a->IpAddress + 1] = {};
    std::memcpy(ip, a->IpAddress, sizeof a->IpAddress);
    if (!EqualNoCase(ip, want)) continue;
    char m[sizeof a->IpMask + 1] = {};
    std::memcpy(m, a->IpMask, sizeof a->IpMask);
    StringAddressToLong(m, mask);
    *macHigh = (uint32_t(a->Address[0]) << 8) | a->Address[1];
    *macLow = (uint32_t(a->Address[2]) << 24) | (uint32_t(a->Address[3]) << 16) | (uint32_t(a->Address[4]) << 8) |
              a->Address[5];
    return 1;
  }
  return 0;
}

// Searches the first 10 adapters. The return value, not the address, tells whether one matched,
// because a matching adapter may have address 0.
int IPAddressFromMACAddress(const char* macText, uint32_t* address) {
  _NET_AD_DESCR list[10];
  int n = 10;
  EnumerateNetworkAdapters(list, &n);
  *address = 0;
  for (int i = 0; i < n; ++i) {
    if (macText && EqualNoCase(list[i].szMAC, macText)) {
      *address = list[i].nIP;
      return 1;
    }
  }
  return 0;
}

void GESetArpTableForTest(const char* path) { g_arpPath = path ? path : ""; }

// address is both input and output: 0 accepts any entry and is replaced by the address of the one
// found. All three references stay untouched when the result is 0.
int MACAddressFromIPAddress(uint32_t& address, uint32_t& macHigh, uint32_t& macLow) {
  // The kernel's neighbour table: "IP address  HW type  Flags  HW address  Mask  Device".
  FILE* f = std::fopen(g_arpPath.empty() ? "/proc/net/arp" : g_arpPath.c_str(), "r");
  if (!f) return 0;
  char line[512];
  int found = 0;
  if (std::fgets(line, sizeof line, f)) {  // header line
    while (std::fgets(line, sizeof line, f)) {
      char ip[64] = {}, hwType[32] = {}, flags[32] = {}, hw[64] = {};
      // Each width is one less than its buffer, leaving room for the terminator. Lines with fewer
      // than four fields are skipped.
      if (std::sscanf(line, "%63s %31s %31s %63s", ip, hwType, flags, hw) != 4) continue;
      if (std::strtoul(hwType, nullptr, 0) != 1) continue;  // Ethernet entries only
      // Six two-digit groups and five separators make 17 characters.
      if (std::strlen(hw) != 17) continue;
      uint32_t entry;
      StringAddressToLong(ip, &entry);
      if (address != 0 && entry != address) continue;
      uint32_t lo = 0, hi = 0;
      StringToMACAddress(hw, &lo, &hi);
      // An all-zero hardware address ends the search with result 0; later entries are not tried.
      if (lo == 0 && hi == 0) break;  // the first matching entry decides
      address = entry;
      macLow = lo;
      macHigh = hi;
      found = 1;
      break;
    }
  }
  std::fclose(f);
  return found;
}
