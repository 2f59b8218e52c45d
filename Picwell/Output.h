// Output conversion: turns a grey frame or a finished B, G, R image into the requested output
// format by choosing the binning kernel for the format, the sample types and the block size,
// with the bit reduction and gain of the format. Every conversion of the library ends here.
//
// Colour sources are either the working buffer in the margin layout (hasMargin = 1: W x H
// image inside a two-pixel margin, pitch W + 4, first pixel at sample 3 (2 (W + 4) + 2)) or a
// packed image (hasMargin = 0: pitch W), with W = (bin + 1) outW and H = (bin + 1) outH.
//
// Each function returns true when it wrote the destination, false when the format has no
// output here or bin is above 3 (the destination is then untouched).
#pragma once

#include <cstdint>

namespace picwell {

// Grey path of 8-bit sources (format 0): mono kernel from src + (bin + 1)(y width + x), 8 to 8
// bits, gain 0. height and bits are not read.
bool Image8BitGrayScale(const uint8_t* src, uint32_t width, uint32_t height, uint32_t bits, uint8_t* dst,
                        uint32_t x, uint32_t y, uint32_t outW, uint32_t outH, uint32_t bin);
// 8-bit grey path of 16-bit sources (format 0): the same window; lutMode 0-2 gain shift by
// lutMode, otherwise through the ten-to-eight-bit table of lutMode (userLUT for mode 10).
bool Image8BitGrayScale(const uint16_t* src, uint32_t width, uint32_t height, uint32_t srcBits, uint8_t* dst,
                        uint32_t x, uint32_t y, uint32_t outW, uint32_t outH, uint32_t bin, uint32_t lutMode,
                        const uint16_t* userLUT);
// 16-bit grey path (format 1): the same window, srcBits to outBits bits, gain 1 when outBits
// is 9 and lutMode is not 0, else 0.
bool Image16BitGrayScale(const uint16_t* src, uint32_t width, uint32_t height, uint32_t srcBits, uint16_t* dst,
                         uint32_t x, uint32_t y, uint32_t outW, uint32_t outH, uint32_t outBits, uint32_t bin,
                         uint32_t lutMode);

// 8-bit colour image to format 2 (B G R), 3 and 4 (A R G B) or 5 (grey from colour).
bool ConvertToOutputFormat8(const uint8_t* buf, uint32_t outW, uint32_t outH, uint8_t* dst, uint32_t fmt,
                            uint32_t bin, uint32_t hasMargin);
// 16-bit colour image to formats 2-5 (bytes; channel bits outBits / 3 for 2-4; lutMode 0-2
// gain shift, other modes the ten-to-eight-bit table) and 6, 7 (u16 samples, gain lutMode
// when 0-2, else 0). The grey formats 5 and 6 take outBits as the grey width, or outBits / 3
// when outBits is above 16 (a colour depth).
bool ConvertToOutputFormat16(const uint16_t* buf, uint32_t outW, uint32_t outH, uint32_t srcBits, uint8_t* dst,
                             uint32_t fmt, uint32_t lutMode, const uint16_t* userLUT, uint32_t bin, uint32_t outBits,
                             uint32_t hasMargin);

// True when lutMode selects the ten-to-eight-bit table rather than a gain shift.
constexpr bool IsLookupMode(uint32_t lutMode) { return lutMode > 2; }
constexpr uint32_t kUserLutMode = 10;

// Builds the 1024-entry ten-to-eight-bit table for mode (10: the user table read at i << shift;
// 3-7: predefined curve mode - 1 for 10-bit input and 8-bit output). Entries above 255 are
// limited to 255 and no index leaves the 4096-entry user table. The definition in this library
// is weak so that a fuller look-up module elsewhere in the library may replace it.
void Create10To8BitLUT(uint8_t* table, uint32_t mode, const uint16_t* userLUT, uint32_t shift);

}  // namespace picwell
