// Test-side packer of the frames an old-design P camera sends: 10-bit samples packed least
// significant bits first, laid out as firmware 73 and later sends them (1280-byte blocks whose
// first `payload` bytes carry the stream, the rest filler) or as earlier firmware does (one
// stream padded to a multiple of 1280). Also an unpacker written apart from the driver's, so
// that a test can compare the reader's samples with its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "framepack.h"

namespace pframe {

constexpr uint32_t kBlock = 1280;
constexpr uint8_t kFiller = 0xEE;  // tail of each block: shows up when joining goes wrong

inline uint32_t Payload(uint32_t type) { return type == 19 ? 1240 : 1260; }

// Lays out a packed stream as the camera sends it.
inline std::vector<uint8_t> Layout(const std::vector<uint8_t>& packed, uint32_t cfw, uint32_t payload) {
  std::vector<uint8_t> out;
  if (cfw >= 73) {
    for (size_t i = 0; i < packed.size(); i += payload) {
      const size_t k = std::min<size_t>(payload, packed.size() - i);
      out.insert(out.end(), packed.begin() + i, packed.begin() + i + k);
      out.resize(out.size() + (kBlock - k), kFiller);
    }
  } else {
    out = packed;
    out.resize((out.size() + kBlock - 1) / kBlock * kBlock, kFiller);
  }
  return out;
}

inline std::vector<uint8_t> Stream(const std::vector<uint16_t>& samples, uint32_t cfw, uint32_t type) {
  return Layout(framepack::PackBits(samples, 10), cfw, Payload(type));
}

// count 10-bit samples read bit by bit from a packed stream.
inline std::vector<uint16_t> Unpack(const std::vector<uint8_t>& packed, size_t count) {
  std::vector<uint16_t> out(count, 0);
  for (size_t i = 0; i < count; ++i)
    for (unsigned b = 0; b < 10; ++b) {
      const size_t bit = i * 10 + b;
      if ((bit >> 3) < packed.size() && ((packed[bit >> 3] >> (bit & 7)) & 1u)) out[i] |= uint16_t(1u << b);
    }
  return out;
}

// Bytes the reader asks the port for: packed size s = ceil(10 samples / 8) x ratio / 100, in
// blocks of `payload` (firmware 73 on) or raised to a multiple of 1280.
inline uint64_t ReadLength(uint64_t samples, uint32_t cfw, uint32_t type, uint32_t ratio = 100) {
  const uint64_t s = (samples * 10 + 7) / 8 * ratio / 100;
  if (cfw >= 73) return (s + Payload(type) - 1) / Payload(type) * kBlock;
  return (s + kBlock - 1) / kBlock * kBlock;
}

// Trimmed mean of six samples: the middle four of the sorted six, summed and shifted by 2.
inline int Trimmed6(std::vector<uint16_t> v) {
  std::sort(v.begin(), v.end());
  return (v[1] + v[2] + v[3] + v[4]) >> 2;
}

}  // namespace pframe
