// Whole-frame conversions through the image library split into bands of output rows across
// the read-out threads, with the same image as one call:
//   - grey outputs read each output pixel from its own source block only: every band is one
//     library call on its window of rows, straight into the destination;
//   - colour outputs of the bilinear method (method 0) are demosaiced with the frame's rows
//     around each band: the library treats a window's first and last rows as the image edge,
//     so each band is converted with ceil(2 / (bin + 1)) output rows more on either side into
//     a scratch image, and only its own rows are kept. Each band uses a working slot of its own
//     in the library (the library shares one working buffer per camera id), registered once
//     and resized when a frame needs more; the camera's user look-up table is copied to it.
// Other methods (their neighbourhoods reach further) and stand-in services convert whole.
#pragma once

#include <cstdint>

// -1: not split (the caller converts the frame in one call); otherwise the library's result
// (1 done, 0 refused). The window starts at row 0 (y = 0) of the source.
int ConvertInStrips16(uint32_t id, uint32_t fmt, uint32_t algo, uint32_t bayer, uint32_t bin, uint32_t outBits,
                      uint32_t lutMode, uint32_t width, uint32_t height, uint32_t x, uint32_t outW, uint32_t outH,
                      const uint16_t* src, void* dst, uint32_t srcBits);
int ConvertInStrips8(uint32_t id, uint32_t fmt, uint32_t algo, uint32_t bayer, uint32_t bin, uint32_t width,
                     uint32_t height, uint32_t x, uint32_t outW, uint32_t outH, const uint8_t* src, uint8_t* dst,
                     uint32_t bits);
