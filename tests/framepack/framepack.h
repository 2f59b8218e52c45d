// Synthetic camera frame packer for read-out tests: builds the byte streams cameras send
// (8-bit, 9- and 10-bit packed, 12-bit pairs, the Ferrel centre-out stream, block-coded
// frames) from known 16-bit samples, and source windows with dark columns, so that read-out
// can be checked against the pixels it must give back.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace framepack {

// Little-endian bit writer.
struct BitWriter {
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
  void Put(uint32_t v, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i, ++pos) {
      if ((pos >> 3) >= bytes.size()) bytes.push_back(0);
      if ((v >> i) & 1u) bytes[pos >> 3] |= uint8_t(1u << (pos & 7));
    }
  }
};

// Samples of `bits` bits packed least significant bits first (9: 9 bytes per 8 samples, 10:
// 5 per 4).
inline std::vector<uint8_t> PackBits(const std::vector<uint16_t>& s, unsigned bits) {
  BitWriter w;
  for (uint16_t v : s) w.Put(v, bits);
  return w.bytes;
}

// 12-bit pairs: a b -> (a & 255), (a >> 8) | ((b & 15) << 4), b >> 4.
inline std::vector<uint8_t> Pack12(const std::vector<uint16_t>& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    out.push_back(uint8_t(s[i] & 255));
    out.push_back(uint8_t((s[i] >> 8) | ((s[i + 1] & 15) << 4)));
    out.push_back(uint8_t(s[i + 1] >> 4));
  }
  return out;
}

// The Ferrel sensor's centre-out stream of a width x height image.
inline std::vector<uint8_t> PackFerrel(const std::vector<uint16_t>& img, int width, int height, unsigned bits) {
  BitWriter w;
  const int c = height / 2;
  for (int b = 0; b < height / 4; ++b)
    for (int s = 0; s < width / 8; ++s) {
      const int rows[4][2] = {{c - 1 - 2 * b, c - 2 - 2 * b}, {c - 1 - 2 * b, c - 2 - 2 * b},
                              {c + 1 + 2 * b, c + 2 * b}, {c + 1 + 2 * b, c + 2 * b}};
      const int cols[4] = {4 * s, width - 4 - 4 * s, 4 * s, width - 4 - 4 * s};
      for (int q = 0; q < 4; ++q)
        for (int i = 0; i < 8; ++i) w.Put(img[size_t(rows[q][i & 1]) * width + cols[q] + (i >> 1)], bits);
    }
  return w.bytes;
}

// A block-coded frame (mode 1, no colour) in which every group is one 16-sample block
// (code 0): chunks of 20 code bytes (80 zero codes) followed by the released batches.
inline std::vector<uint8_t> PackBlocks16(const std::vector<uint16_t>& img, uint32_t pitch, uint32_t rows) {
  std::vector<uint8_t> out;
  std::vector<std::pair<uint32_t, uint32_t>> groups;  // (row, column) of each group
  for (uint32_t r = 0; r + 4 <= rows; r += 4)
    for (uint32_t x = 0; x + 4 <= pitch; x += 4) groups.push_back({r, x});
  size_t g = 0;
  while (g < groups.size()) {
    out.insert(out.end(), 20, 0);  // 80 codes 0
    for (int i = 0; i < 80 && g < groups.size(); ++i, ++g) {
      const auto [r, x] = groups[g];
      const uint32_t sub[4][2] = {{0, 0}, {0, 2}, {2, 0}, {2, 2}};
      BitWriter w;
      for (auto& sb : sub)
        for (uint32_t k = 0; k < 4; ++k)
          w.Put(img[size_t(r + sb[0] + (k >> 1)) * pitch + x + sb[1] + (k & 1)], 10);
      out.insert(out.end(), w.bytes.begin(), w.bytes.end());
    }
  }
  return out;
}

// A source window: each row holds `dark` dark-column samples of value darkValue, then the
// image row.
inline std::vector<uint16_t> WithDarkColumns(const std::vector<uint16_t>& img, uint32_t width, uint32_t rows,
                                             uint32_t dark, uint16_t darkValue) {
  std::vector<uint16_t> out;
  for (uint32_t r = 0; r < rows; ++r) {
    out.insert(out.end(), dark, darkValue);
    out.insert(out.end(), img.begin() + size_t(r) * width, img.begin() + size_t(r + 1) * width);
  }
  return out;
}

// A test image: value (x * 7 + y * 13 + seed) mod (max + 1).
inline std::vector<uint16_t> Pattern(uint32_t width, uint32_t rows, uint32_t max, uint32_t seed = 0) {
  std::vector<uint16_t> v(size_t(width) * rows);
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < width; ++x) v[size_t(y) * width + x] = uint16_t((x * 7 + y * 13 + seed) % (max + 1));
  return v;
}

// Writes the frame word at byte 16 and an IRIG code (11 digits and a u32 counter) at byte 0
// of a packed frame.
inline void StampHeader(std::vector<uint8_t>& frame, const char digits[11], uint32_t counter, uint32_t word) {
  if (frame.size() < 20) frame.resize(20);
  std::memcpy(frame.data(), digits, 11);
  std::memcpy(frame.data() + 11, &counter, 4);
  std::memcpy(frame.data() + 16, &word, 4);
}

}  // namespace framepack
