// Byte order and IRIG read-out of the per-frame border block that TP2 files carry behind the
// pixels of every frame. The block's multi-byte fields are big-endian in the file.
#pragma once

#include "Border.h"

class TP2 {
 public:
  TP2() = default;
  // Reverses every multi-byte field in place and clears the scratch bytes 819-850; applied
  // twice the block is back apart from those 32 bytes.
  static void SwapDataOrder(BORDER_DATA* border);
  // width 4 with bytes a multiple of 4: reverses each 4-byte group; width 2 with bytes even:
  // swaps each byte pair; anything else leaves the data as it is.
  static void Change_Endianess(int width, void* data, int bytes);
  // IRIG time and date of a block in host byte order; without IRIG the outputs are 0 (the
  // year is always 2000 + the BCD year byte).
  static void ExtractIRIGTime(const BORDER_DATA* border, int& hours, int& minutes, int& seconds,
                              int& milliseconds, int& microseconds);
  static void ExtractIRIGDate(const BORDER_DATA* border, int& year, int& month, int& day, int& dayOfYear);
};
