// Internal view of the per-camera slot table: the exported tables live in Picwell.cpp; the
// size of each working buffer is kept beside them so that conversions never run past it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Picwell.h"

namespace picwell {

// Bytes of the slot's working buffer (0 when it has none).
size_t SlotBufferBytes(uint32_t slot);

// True when an image of width x height pixels of pixelBytes bytes fits the slot's working
// buffer. Tested by division: the product of two caller-given sizes may wrap even in 64 bits.
inline bool FitsSlot(uint32_t slot, uint32_t width, uint32_t height, uint64_t pixelBytes) {
  const uint64_t row = uint64_t{width} * pixelBytes;
  return row == 0 || height <= SlotBufferBytes(slot) / row;
}

// Working buffer size for frames of up to width x height pixels: 2 (3 width + 18)(height + 6)
// bytes, formed in 64 bits.
constexpr uint64_t WorkingBufferBytes(uint32_t width, uint32_t height) {
  return 2ull * ((3ull * width + 18) * (static_cast<uint64_t>(height) + 6));
}

}  // namespace picwell
