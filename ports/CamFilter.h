// Tone table and colour matrix of the newer camera design, as the plug-in computes them for a
// settings block before sending them to the camera (commands 27 and 28).
#pragma once

#include <cstdint>

// GBCHS: the tone table (4096 entries, the first 2^tableBits used) and the 3x3 colour matrix
// (16.16, row by row) of the tone, white-balance and hue/saturation settings.
//   tableBits      10 or 12
//   pixDepth       below 17 a monochrome depth, else a colour depth (three channels)
//   wb             white balance, 16.16, in the order Wb11, Wb21, Wb31, Wb12, Wb22, Wb32, Wb13, Wb23, Wb33
//   gainMode       0-3: none, x1.44, x2, x2.83 (integer steps of 1/1024)
//   pixGainMode    0-2: none, x2, x4
//   userTableMode  non-zero: the table is built from userTable (4096 entries)
void GBCHS(int tableBits, uint32_t pixDepth, const uint32_t wb[9], uint32_t gammaWord, uint32_t kneeWord,
           uint32_t brightness, uint32_t contrast, uint32_t hue, uint32_t saturation, uint32_t gainMode,
           uint32_t pixGainMode, uint32_t userTableMode, const uint16_t* userTable, uint32_t matrixOut[9],
           uint16_t tableOut[4096]);

// A 16.16 matrix word as the camera takes it in command 27: signed, in units of 1/256.
int32_t MatrixWordToCamera(uint32_t word);
