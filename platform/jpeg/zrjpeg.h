// JPEG decoding for camera frames: one call that turns a complete baseline JPEG stream
// (header, scan data, end marker) into packed 3-byte pixels.
//
// Colour order: every decoded pixel is written as B, G, R (blue first), the order of the
// driver's three-channel 8-bit image format, so a decoded colour frame needs no swap before
// the later stages. Grey streams are expanded to three equal bytes.
#pragma once

#include <cstdint>

// Result codes of ReadJPGFileData.
enum : int {
  kJpgOk = 0,
  kJpgBadArgument = 1,  // null buffer, zero length or zero output size
  kJpgCorrupt = 2,      // the stream is not a decodable baseline JPEG
  kJpgTooLarge = 3,     // the image needs more than rowBytes per row or more than rows rows
};

// Decodes length bytes of jpeg into out, rows rows of rowBytes bytes each (rowBytes is the
// image width x 3). Nothing beyond rowBytes x rows bytes of out is ever written: an image
// wider or taller than that is refused (kJpgTooLarge) with out untouched. A narrower or
// shorter image fills its own rows at the start of each output row; the rest stays as it
// was. Corrupt or truncated streams give kJpgCorrupt; rows decoded before the fault may
// already be in out.
int ReadJPGFileData(const uint8_t* jpeg, uint32_t length, uint32_t rowBytes, uint32_t rows,
                    uint8_t* out);
