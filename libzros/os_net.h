// Network adapters: the Ethernet and IEEE 802.11 interfaces of the system.
#pragma once
#include "os_types.h"

OS_EXTERN_C_BEGIN

// Interface types of OS_IP_ADAPTER_ADDRESSES.
#define OS_IF_TYPE_OTHER 0
#define OS_IF_TYPE_ETHERNET 6
#define OS_IF_TYPE_IEEE80211 71

typedef struct _OS_IP_ADAPTER_INFO {
  struct _OS_IP_ADAPTER_INFO* Next; // next record in the same buffer, null in the last
  unsigned int Index;               // 0, 1, 2 ... in the system's order
  unsigned int AddressLength;       // 6, or 0 without a hardware address
  unsigned char Address[6];         // MAC, first octet first
  char AdapterName[64];             // the interface's system name
  char IpAddress[16];               // dotted IPv4 address
  char IpMask[16];                  // dotted network mask
  char Description[130];            // the system name again
} OS_IP_ADAPTER_INFO;

typedef struct _OS_IP_ADAPTER_ADDRESSES {
  unsigned int IfIndex;
  struct _OS_IP_ADAPTER_ADDRESSES* Next;
  unsigned char PhysicalAddress[6];
  unsigned int PhysicalAddressLength;
  unsigned int Mtu;
  unsigned int IfType; // 6 Ethernet, 71 IEEE 802.11, 0 other
} OS_IP_ADAPTER_ADDRESSES;

#ifdef __cplusplus
static_assert(sizeof(OS_IP_ADAPTER_INFO) == 248, "OS_IP_ADAPTER_INFO is 248 bytes");
static_assert(sizeof(OS_IP_ADAPTER_ADDRESSES) == 40, "OS_IP_ADAPTER_ADDRESSES is 40 bytes");
#else
_Static_assert(sizeof(OS_IP_ADAPTER_INFO) == 248, "OS_IP_ADAPTER_INFO is 248 bytes");
_Static_assert(sizeof(OS_IP_ADAPTER_ADDRESSES) == 40, "OS_IP_ADAPTER_ADDRESSES is 40 bytes");
#endif

// *size is the buffer's size in bytes. 0 filled; 4 too small (*size = needed, nothing
// written); 1 no Ethernet or wireless interface (*size = 0) or a null argument.
// Callers ask first with room for one record, and on 4 again with the size returned.
int OS_NetGetAdaptersInfo(OS_IP_ADAPTER_INFO* buffer, unsigned int* size);
int OS_GetAdaptersAddresses(OS_IP_ADAPTER_ADDRESSES* buffer, unsigned int* size);
// Does nothing; always 1.
int OS_NetPing(const char* address, unsigned int timeoutMs);

// What the system reports, as the adapter queries read it. Tests replace the source with
// OS_NetSetSourceForTest.
typedef struct _OS_NET_IF_ENTRY {
  char name[64];        // system name
  unsigned int type;    // 6, 71 or 0
  unsigned int mtu;     // 0 when unknown
  char hwaddr[18];      // "xx:xx:xx:xx:xx:xx" (any case), empty without a hardware address
} OS_NET_IF_ENTRY;

typedef struct _OS_NET_ADDR_ENTRY {
  char name[64];        // interface name
  int up;               // the interface is up
  int ipv4;             // an IPv4 entry
  char address[16];     // dotted text
  char mask[16];
} OS_NET_ADDR_ENTRY;

// Fills at most maxIfs interfaces and maxAddrs addresses and stores the counts available;
// returns 0, or 1 when the system list cannot be read.
typedef int (*OS_NET_SOURCE)(OS_NET_IF_ENTRY* ifs, int maxIfs, int* nIfs,
                             OS_NET_ADDR_ENTRY* addrs, int maxAddrs, int* nAddrs);
// Null restores the system source.
void OS_NetSetSourceForTest(OS_NET_SOURCE source);

OS_EXTERN_C_END
