// Frame contents of the simulated P camera, shared by the simulator and the tests that check
// what arrived: a frame is fully determined by its 32-bit seed, which stands in its first
// four bytes, and carries the stream's check bytes in every whole 1280-byte block.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "GbitProto.h"

namespace psim {

inline void FillFrame(uint8_t* buf, uint32_t size, uint32_t seed) {
  uint64_t x = 0x9E3779B97F4A7C15ull ^ (uint64_t(seed) * 0xBF58476D1CE4E5B9ull);
  if (x == 0) x = 1;
  for (uint32_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const uint32_t n = size - i < 8 ? size - i : 8;
    std::memcpy(buf + i, &x, n);
  }
  if (size >= 4) gbit::PutLE32(buf, 0, seed);
  const uint32_t blocks = gbit::ChksumBlockCount(size);
  for (uint32_t b = 0; b < blocks; ++b) gbit::FillChksum(buf + uint64_t(b) * gbit::kChkBlock);
}

inline std::vector<uint8_t> MakeFrame(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> f(size);
  FillFrame(f.data(), size, seed);
  return f;
}

// True when buf is exactly the frame of the seed in its first four bytes.
inline bool FrameIntact(const uint8_t* buf, uint32_t size, uint32_t* seedOut = nullptr) {
  if (size < 4) return false;
  const uint32_t seed = gbit::GetLE32(buf, 0);
  if (seedOut) *seedOut = seed;
  const std::vector<uint8_t> ref = MakeFrame(size, seed);
  return std::memcmp(ref.data(), buf, size) == 0;
}

// A frame as a camera streams it once it holds a tone table: every 16-bit sample after the
// seed goes through the table by its low 12 bits, then the stream's check bytes are made
// again. An identity table leaves the frame as it is.
inline void ApplyTone(uint8_t* buf, uint32_t size, const uint16_t* table) {
  for (uint32_t i = 4; i + 2 <= size; i += 2) {
    const uint16_t v = uint16_t(buf[i] | (buf[i + 1] << 8));
    const uint16_t t = uint16_t((table[v & 0xFFF] & 0xFFF) | (v & 0xF000));
    buf[i] = uint8_t(t);
    buf[i + 1] = uint8_t(t >> 8);
  }
  const uint32_t blocks = gbit::ChksumBlockCount(size);
  for (uint32_t b = 0; b < blocks; ++b) gbit::FillChksum(buf + uint64_t(b) * gbit::kChkBlock);
}

// Seeds: recorded frame number c has seed c; live frames count from kLiveSeedBase.
constexpr uint32_t kLiveSeedBase = 0x40000000u;

}  // namespace psim
