// Broadcast discovery of the Ethernet camera families: one probe per host adapter, replies
// collected until the network stays quiet for 500 ms (1500 ms at most), one record per
// answering camera.
#pragma once

#include <cstdint>

#include "GEUtils.h"
#include "ZrEnumItem.h"

// Discovery modes: 0 binary protocol, K family types; 1 binary protocol, P family types;
// 2 and above text protocol.
enum : int { GE_ENUM_K = 0, GE_ENUM_P = 1, GE_ENUM_TEXT = 2 };

// Fills items[0 .. found-1] and sets *count = found. *count is the capacity of items on entry
// and no more records than that are written. adapter 0 or 0xFFFFFFFF probes every adapter, any other
// value only the adapter with that IPv4 number.
void GEEnumerate(_ZR_ENUMITEMEX* items, uint32_t* count, int mode, uint32_t port, uint32_t adapter);

// Copies what discovery learnt of a camera's link into a record of the caller's list: the
// adapter and camera address texts (terminated), their numbers and the command port.
void GECopyDiscoveredLink(_ZR_ENUMITEMEX& to, const _ZR_ENUMITEMEX& from, uint32_t cmdPort);

// Reply handling of the discovery thread, reachable for tests: records one datagram from
// sender (first octet in bits 24-31) received on the adapter; returns true when it appended
// a record. found is the number of records so far, capacity the limit.
bool GERecordReply(_ZR_ENUMITEMEX* items, uint32_t* found, uint32_t capacity, int mode, const uint8_t* data,
                   uint32_t length, uint32_t sender, const _NET_AD_DESCR& adapter);
