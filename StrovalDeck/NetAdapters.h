// The computer's network adapters for the console: name, IPv4 address, hardware address and
// whether the adapter calls for the reduced live image. Built on QNetworkInterface; tests
// give their own list.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// One adapter record (280 bytes): name at 0, IPv4 at 256 (first number in the top byte),
// hardware address at 264-269, reduced-live-image flag at 276.
struct _TV_ADAPTER {
  char name[256];
  uint32_t ipAddress;
  uint32_t netmask;
  uint8_t mac[6];
  uint8_t reserved270[6];
  uint32_t reducedLive;
};
static_assert(sizeof(_TV_ADAPTER) == 280, "adapter record is 280 bytes");

// Fills up to max records and returns their count.
int TV_EnumerateNetworkAdapters(_TV_ADAPTER* list, int max);

namespace deck {
// Replaces the system's adapter list (an empty function restores it).
void SetAdapterSource(std::function<std::vector<_TV_ADAPTER>()> source);
}  // namespace deck
