// Whole-frame grey conversions through the image library split into bands of output rows
// across the read-out threads, with the same image as one call: a grey output reads each output
// pixel from its own source block only, so every band is one library call on its window of
// rows, straight into the destination. Colour outputs convert whole: the library demosaics in
// strips on its own conversion threads, straight into the destination, which beats bands that
// each need rows of context, a slot of their own and a copy out of a scratch image. Stand-in
// services convert whole too.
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
