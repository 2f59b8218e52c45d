// Address helpers of the Ethernet plug-ins: text and number forms of IPv4 and hardware
// addresses, the host's network adapters with their MTU, and the ARP look-up.
//
// Numeric forms: an IPv4 address is a u32 with the first octet in bits 24-31; a hardware
// address is a low word holding octets 2-5 (octet 2 in bits 24-31) and a high word holding
// octets 0-1 (octet 0 in bits 8-15).
#pragma once

#include <cstdint>

// One host network adapter.
struct _NET_AD_DESCR {
  char szName[256];   // description, cut before the first " - "
  char szIP[128];     // "[%s]" around the dotted IPv4 address
  uint32_t nIP;       // the same as a number; 0 when the adapter has none
  char szMAC[128];    // "%02X:%02X:%02X:%02X:%02X:%02X"
  char szMask[128];   // "[%s]" around the dotted network mask
  uint32_t nMTU;      // 0 when unknown
};

// Text buffers handed to the helpers below hold at least this many bytes.
constexpr int kGeAddrTextSize = 32;

// "%02X-%02X-%02X-%02X-%02X-%02X" from the two words.
void MACAddressToString(uint32_t low, uint32_t high, char* text);
// Two-digit hexadecimal groups at character positions 0, 3, 6, 9, 12 and 15 (any separator).
void StringToMACAddress(const char* text, uint32_t* low, uint32_t* high);
// "[%u.%u.%u.%u]".
void ByteAddressToString(uint8_t a, uint8_t b, uint8_t c, uint8_t d, char* text);
void ByteAddressToString(uint32_t address, char* text);
// Splits at ']', '.', CR and LF; the first four fields as decimal numbers cut to 8 bits,
// missing fields 0. The Square forms skip the opening bracket first.
void StringAddressToByte(const char* text, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d);
void StringAddressToByteSquare(const char* text, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d);
void StringAddressToLong(const char* text, uint32_t* address);
void StringAddressToLongSquare(const char* text, uint32_t* address);
// Dotted text without brackets of an IPv4 number ("%u.%u.%u.%u").
void AddressToDotted(uint32_t address, char* text);
// 1 for loopback, multicast, the subnet's broadcast address or the subnet's own address.
int IsForbiddenAddress(uint32_t address, uint32_t mask);

// Conversions of the families' record texts back to numbers: like StringToMACAddress, but
// an empty text leaves both words untouched; the IPv4 text may start with '['.
void MACStringToNumber(const char* text, uint32_t* low, uint32_t* high);
void IPStringToNumber(const char* text, uint32_t* address);

// *count: capacity of list on entry, adapters filled on return. Returns the number filled.
int EnumerateNetworkAdapters(_NET_AD_DESCR* list, int* count);
// The MTU of the adapter with this address (at least 1500); 1500 when none matches.
int FindAdapterMTU(uint32_t address, uint32_t* mtu);
// Mask and hardware address of the adapter with this address; outputs 0 when none matches.
int FindAdapterAddresses(uint32_t address, uint32_t* addressOut, uint32_t* mask, uint32_t* macHigh,
                         uint32_t* macLow);
// IP number of the adapter with this MAC text ("%02X:..."), 0 when none.
int IPAddressFromMACAddress(const char* macText, uint32_t* address);
// First ARP entry of the address (any entry when it is 0) with a 6-byte Ethernet address;
// 1 with the two words when that address is not all zero.
int MACAddressFromIPAddress(uint32_t& address, uint32_t& macHigh, uint32_t& macLow);
// Tests read the ARP table from another file (null restores the system's).
void GESetArpTableForTest(const char* path);
