// Compressor description shared by the viewer, the codec list tool and the image-file library.
#pragma once

#include <cstddef>
#include <cstdint>

struct _CODEC_INFO {
  uint32_t size;        // 148
  uint32_t reserved0;   // 0
  uint32_t codecType;   // four-character code, first character in the high byte
  uint32_t reserved1;   // 0
  uint32_t quality;     // 0..10000; 10000 is the best
  char name[128];       // zero-terminated
};
static_assert(sizeof(_CODEC_INFO) == 148);
static_assert(offsetof(_CODEC_INFO, reserved0) == 4);
static_assert(offsetof(_CODEC_INFO, codecType) == 8);
static_assert(offsetof(_CODEC_INFO, reserved1) == 12);
static_assert(offsetof(_CODEC_INFO, quality) == 16);
static_assert(offsetof(_CODEC_INFO, name) == 20);

// Four-character code with the first character in the high byte.
constexpr uint32_t CodecFourCC(char a, char b, char c, char d) {
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
         uint32_t(uint8_t(d));
}
