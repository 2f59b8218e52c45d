// Row kernels of the sensor corrections on 16-bit working images: the background (dark-frame)
// subtraction and the single-gain pixel-sensitivity correction, written for the machine: the
// per-frame choices are made once per call, every row is a straight loop that the compiler
// vectorises, and the division of the subtraction is a single-precision quotient with an exact
// integer correction step (the result is the same integer as the 64-bit division).
//
// A plan describes one frame; the kernels work on the rows [y0, y1), so rows can be split
// across threads. The plan's fast form covers depths up to 12 bits with gains up to 65535;
// Eligible() says whether the kernels may be used, otherwise the caller keeps its general
// per-pixel form.
#pragma once

#include <cstdint>

struct CorrectMapLayout {
  uint64_t base = 0;       // map index of the frame's first sample
  uint64_t rowStride = 0;  // map samples from one frame row to the next
  bool pairRows = false;   // Plus frame on a full-height map: rows meet every other row pair
  bool pairOfTwo = false;  // pairs of two rows (colour sensors, Kb-style classes)
  // Map index of the first sample of frame row y.
  uint64_t Row(uint32_t y) const {
    uint64_t yy = y;
    if (pairRows) yy = pairOfTwo ? (uint64_t{y} / 2) * 4 + (y & 1u) : 2ull * y;
    return base + yy * rowStride;
  }
};

struct DarkSubtractPlan {
  uint16_t* img = nullptr;      // working image, width x rows samples
  uint32_t width = 0, rows = 0;
  const uint16_t* map = nullptr;
  CorrectMapLayout layout;
  uint32_t depth = 10;          // D: F = 2^D, M = F - 1
  int64_t gain = 1024;          // G, 1/1024
  bool type21 = false;          // v' = (v - k) x G / 1024
  // Type 21 with gains of its own background (old design from firmware 101): gain and
  // middleGain in 1/4096, the rows strictly between rows / 2 - 3 and rows / 2 + 2 scaled by
  // middleGain, the others by gain.
  bool middleRows = false;
  int64_t middleGain = 4096;
  // Dark arrays (one value per row): A/C even sensor columns, B/D odd ones.
  const int32_t* darkA = nullptr;
  const int32_t* darkB = nullptr;
  const int32_t* darkC = nullptr;
  const int32_t* darkD = nullptr;
  int64_t darkOffset = 0;       // added to the sample with dark arrays
  int64_t column0 = 0;          // sensor column of frame column 0: (Binning + 1) x RoiX

  bool WithDarkArrays() const { return darkA && darkB && darkC && darkD; }
  bool Eligible() const;
};

struct GainPlan {
  uint16_t* img = nullptr;
  uint32_t width = 0, rows = 0;
  const uint16_t* gain = nullptr;  // null: 1024 everywhere
  bool frameMap = false;           // the map is frame-sized (width x rows), not on the sensor
  CorrectMapLayout layout;         // sensor maps
  int64_t top = 1023;              // largest result

  bool Eligible() const { return top <= 65535; }
};

void SubtractDarkRows(const DarkSubtractPlan& p, uint32_t y0, uint32_t y1);

// Samples [i0, i1) of a 16-bit image: v' = v + offset, limited to 0..top.
void OffsetSamples(uint16_t* img, uint64_t i0, uint64_t i1, int64_t offset, uint32_t top);
// Samples [i0, i1): v' = v x factor / 1024 (factor up to 65535), limited to top.
void ScaleSamples(uint16_t* img, uint64_t i0, uint64_t i1, uint32_t factor, uint32_t top);
void ApplyGainRows(const GainPlan& p, uint32_t y0, uint32_t y1);

// 8-bit and 9-bit frames (no dark arrays): the dark map seen through layout.
struct SmallDarkPlan {
  uint8_t* img8 = nullptr;    // 8-bit frames
  uint16_t* img16 = nullptr;  // 9-bit frames
  uint32_t width = 0, rows = 0;
  const uint16_t* map = nullptr;
  CorrectMapLayout layout;
  uint32_t shift8 = 0;              // 8-bit: k8 = (k >> shift8) & 255
  const uint16_t* gain = nullptr;   // 9-bit: the gain in the same formula (null: 1024)
  bool frameMap = false;            // the gain map is frame-sized
  // 8-bit with dark arrays: the row's first and second levels (even columns) and the offset.
  const int32_t* darkA = nullptr;
  const int32_t* darkC = nullptr;
  int32_t darkOffset = 0;
};
// 8-bit: v' = (v - k8) x 256 / (256 - k8), 0 when v <= k8.
void SubtractDarkRows8(const SmallDarkPlan& p, uint32_t y0, uint32_t y1);
// 8-bit with dark arrays: k' = A + k8 + x (C - A) / (width - 1) (truncated toward zero),
// v' = (v + off - k') x (off + 256) / (off + 256 - k8) limited to 255, 0 when v + off <= k'
// or the divisor is not above 0.
void SubtractDarkArraysRows8(const SmallDarkPlan& p, uint32_t y0, uint32_t y1);
// 9-bit: k = map / 2; v' = 511 when v >= 511, 0 when v <= k, else
// (v - k) x 512 / (512 - k) x g / 1024 limited to 511.
void SubtractDarkGainRows9(const SmallDarkPlan& p, uint32_t y0, uint32_t y1);
// 8-bit single gain: v' = g x v / 1024 limited to 255 (img8 instead of p.img).
void ApplyGainRows8(const GainPlan& p, uint8_t* img8, uint32_t y0, uint32_t y1);

// Multi-point sensitivity curves of 8-bit and 16-bit frames: the three-slope curve (breakpoint
// maps T1 and T2, slopes s0-s2, on 8-bit frames the breakpoints shifted down by shift8) or type
// 21's three-table curve (breakpoint maps t21[0-2]). The targets are the first samples of each
// breakpoint map: one per colour cell of the Bayer phase on a colour sensor. Results in double
// precision, rounded to the nearest and limited to 0..top. Each row goes through the widest
// form of the row kernels the processor runs (CorrectRowsKernels.h), in place.
struct MultiPointPlan {
  uint8_t* img8 = nullptr;    // 8-bit frames, else img16
  uint16_t* img16 = nullptr;
  uint32_t width = 0, rows = 0;
  CorrectMapLayout layout;
  int64_t top = 1023;
  const uint16_t* T1 = nullptr;
  const uint16_t* T2 = nullptr;
  const float* s0 = nullptr;
  const float* s1 = nullptr;
  const float* s2 = nullptr;
  int shift8 = 0;
  const uint16_t* t21[3] = {nullptr, nullptr, nullptr};  // set: type 21's curve
  bool colour = false;
  int bayer = 0;
  bool Type21() const { return t21[0] && t21[1] && t21[2]; }
};
void MultiPointRows(const MultiPointPlan& p, uint32_t y0, uint32_t y1);

// The read-out's xorshift32 generator (x ^= x << 13, x >> 17, x << 5; a zero state starts at
// 0x9E3779B9): one step, and the state after n steps, found in O(log n) by powers of the step's
// matrix over GF(2), so that bands of samples can each start where the serial draw would be.
uint32_t XorShift32Step(uint32_t x);
uint32_t XorShift32Jump(uint32_t x, uint64_t n);
// Samples [i0, i1) of a 16-bit or 8-bit image: v' = 2 v - (one random bit per sample, the
// generator's state stepped once for each sample in order from *state), limited to top;
// *state is left after the last draw.
void DoubleWithRandomBit(uint16_t* img, uint64_t i0, uint64_t i1, uint32_t top, uint32_t* state);
void DoubleWithRandomBit(uint8_t* img, uint64_t i0, uint64_t i1, uint32_t top, uint32_t* state);
