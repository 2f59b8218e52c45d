// The border block of TP2 output: built once per conversion from the open RAW recording or
// image sequence, then updated for every frame number before it goes behind the frame's pixels.
#pragma once

#include <cstdint>

#include "TP2.h"

class QKVNCamera;
class QKVNFileSequence;

// What the block is built from (host values).
struct BorderSource {
  bool colour = false;
  int cfaPattern = 0;
  float gains[3] = {0, 0, 0};  // red, green, blue; colour only
  const char* name = "";       // camera and session name (cut to 50 characters)
  int width = 0, height = 0;
  uint32_t periodUs = 0;       // frame period
  uint32_t exposureUs = 0;
  int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;  // start of the run
};

// White-balance gains of 16.16 fixed-point words, scaled so that the smallest is 1.0.
void NormaliseGains(const uint32_t wb[3], float gains[3]);
// Values of the open RAW recording (reader) named `name`, with the time of now.
BorderSource BorderSourceFromRaw(QKVNCamera& reader, const char* name);
// Values of the open image sequence, with the time of now.
BorderSource BorderSourceFromSequence(QKVNFileSequence& sequence);

// Builds the 1024-byte block, big-endian. A frame period of 0 writes a frame rate of 0.
void InitBorderData(void* block, const BorderSource& source);
// Frame number k (counted from the trigger frame, may be negative): frame counter, frame
// number, trigger flag and elapsed time; the block stays big-endian.
void UpdateBorderData(void* block, int frame);
