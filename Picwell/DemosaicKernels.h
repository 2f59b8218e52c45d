// Row kernels of the demosaic methods, compiled once for baseline x86-64 and again for AVX2 and
// AVX-512 (DemosaicKernels*.cpp include DemosaicKernels.inc with their own instruction set);
// Kernels() picks the widest set the processor runs, once. Every form computes exactly the same
// integers: only the instructions differ.
//
// Kernels take plain pointers: a row pointer addresses region column 0 and may be read from
// column -1 (or -2 where a kernel says so) to W (or W + 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace picwell {

// Method 0, one region row of measured samples: m[c] for c = -1..W (source sample, interior
// greens (4 v + diagonals) / 8 when smooth), the ends repeating columns 1 and W - 2. Column c is
// green when (c & 1) == greenParity. W >= 2.
using MeasuredRow8Fn = void (*)(const uint8_t* s, const uint8_t* up, const uint8_t* dn, int W, bool smooth,
                                int greenParity, uint8_t* m);
// narrow (16-bit): every sample of the rows read is below 2^13, so the sums fit in 16 bits.
using MeasuredRow16Fn = void (*)(const uint16_t* s, const uint16_t* up, const uint16_t* dn, int W, bool smooth,
                                 int greenParity, bool narrow, uint16_t* m);
// The bits of the n samples of a row ORed together, for the narrow forms; a form without them
// reports every bit set without reading.
using RowBits16Fn = uint32_t (*)(const uint16_t* p, int n);
// Method 0, one region row of B, G, R pixels from the measured rows above, at and below (each
// readable at columns -1..W). redRow: the row's colour sites are red. Interpolated samples are
// limited to maxValue (16-bit), measured ones are stored as they are.
using BilinearRow8Fn = void (*)(const uint8_t* mu, const uint8_t* m0, const uint8_t* md, int W, bool redRow,
                                int greenParity, uint8_t* out);
// narrow: every sample of the three rows is below 2^13, so the sums fit in 16 bits.
using BilinearRow16Fn = void (*)(const uint16_t* mu, const uint16_t* m0, const uint16_t* md, int W, bool redRow,
                                 int greenParity, uint32_t maxValue, bool narrow, uint16_t* out);
// BilinearRow16 on narrow rows with its output reduced to 8-bit B, G, R as the output conversion
// of 16-bit samples reduces it: each sample v becomes min(v >> shift, limit8) (shift <= 31,
// limit8 <= 255). Null in a form without it.
using BilinearRow16To8Fn = void (*)(const uint16_t* mu, const uint16_t* m0, const uint16_t* md, int W, bool redRow,
                                    int greenParity, uint32_t maxValue, uint32_t shift, uint32_t limit8,
                                    uint8_t* out);
// Every sample of a row of n words limited to lim.
using LimitRow16Fn = void (*)(uint16_t* p, size_t n, uint16_t lim);

// Planar run of a method (DemosaicPlanar.h) on region row r: green pass (the green plane at
// the row's red and blue sites; null for methods without one) and last pass (the row as B, G,
// R pixels from the measured and green planes). Planes address region pixel (0, 0) and have a
// margin of two; p0, q0 are the phases of region pixel (0, 0).
template <class T>
struct PlanarRowKernels {
  void (*green)(const T* m, T* g, ptrdiff_t pitch, int W, uint32_t p0, uint32_t q0, int r, uint32_t maxValue);
  void (*out)(const T* m, const T* g, ptrdiff_t pitch, int W, uint32_t p0, uint32_t q0, int r, uint32_t maxValue,
              T* out);
};

// The measured plane split by column parity: column c of row r is element c >> 1 of row r of
// half c & 1; each half pointer addresses region row 0, element 0; elements from -1, rows
// -2..H+1. A row of sites of one kind then reads consecutive elements.
template <class T>
struct SplitHalves {
  const T* m0;
  const T* m1;
  ptrdiff_t hp;
};
template <class T>
struct SplitRowKernels {
  void (*out)(const SplitHalves<T>& s, int W, uint32_t p0, uint32_t q0, int r, uint32_t maxValue, T* out);
};

// Row kernels of a method in 16-bit lanes for 16-bit planes whose samples all lie below 2^bits
// (bits 0: the method has none).
struct NarrowRowKernels16 {
  PlanarRowKernels<uint16_t> k;
  uint32_t bits;
};

// Method 8 on the split planes: the measured halves and the green halves (the same layout, the
// measured samples with green at the colour sites), which may hold a block of rows only: row r
// counts from the halves' row 0, and p0, q0 are the phases of that row's column 0. green: row r
// of the green halves (green sites copied, green at the colour sites, margin elements
// included), reading measured rows r - 2..r + 2. out: row r as B, G, R pixels, reading measured
// rows r - 2..r + 2 and green rows r - 1..r + 1. greenNarrow and outNarrow: the same for rows
// whose samples are all below 2^12 (measured and green; measured for greenNarrow).
template <class T>
struct GroupRowKernels {
  void (*green)(const SplitHalves<T>& m, T* g0, T* g1, int W, uint32_t p0, uint32_t q0, int r, uint32_t maxValue);
  void (*greenNarrow)(const SplitHalves<T>& m, T* g0, T* g1, int W, uint32_t p0, uint32_t q0, int r,
                      uint32_t maxValue);
  void (*out)(const SplitHalves<T>& m, const SplitHalves<T>& g, int W, uint32_t p0, uint32_t q0, int r,
              uint32_t maxValue, T* out);
  void (*outNarrow)(const SplitHalves<T>& m, const SplitHalves<T>& g, int W, uint32_t p0, uint32_t q0, int r,
                    uint32_t maxValue, T* out);
};

// Method 2, whole 2 x 2 cells of one region row: own and part address the first cell's first
// column in the row and in its cell partner row; both pixels of cell k take own[2k + xPos] as
// the row's own colour (output sample xChan: 0 blue, 2 red), own[2k + 1 - xPos] as green and
// part[2k + 1 - xPos] as the other colour. The 16-bit form limits every sample to lim.
using NearestCells8Fn = void (*)(const uint8_t* own, const uint8_t* part, int cells, int xPos, int xChan,
                                 uint8_t* out);
using NearestCells16Fn = void (*)(const uint16_t* own, const uint16_t* part, int cells, int xPos, int xChan,
                                  uint16_t lim, uint16_t* out);

// Method 7's working rows around region row r. Each row is kept in single precision split by
// column parity: part p holds column 2k + p at element k. A part has elements -1 .. n (n its
// columns in the region; elements -1 and n repeat elements 0 and n - 1, as the margin repeats
// the region at a distance of two) and kKimmelPad elements more that the kernels may read and
// write. The other colour and the ratios (measured or other colour / green) are kept at the
// red and blue sites only, as the part of that parity.
constexpr int kKimmelPad = 24;
struct KimmelRowSet {
  const float* m[5][2];    // measured samples, rows r - 2 .. r + 2
  const float* g[3][2];    // greens, rows r - 1 .. r + 1
  const float* o[3];       // the other colour, rows r - 1 .. r + 1
  const float* qOwn[3];    // measured colour / green
  const float* qOther[3];  // other colour / green
};
// Method 7 on region row r, whose red or blue sites are columns cs, cs + 2, ...: split: the
// measured row m (columns -2 .. W + 1, readable 2 kKimmelPad further) into its parts; green:
// part cs of the green row and the measured colour's ratios; other: the other colour and its
// ratios; out: the row as W B, G, R pixels (red: its sites are red), samples limited to lim.
// Null where the form has no such kernels.
template <class T>
struct KimmelRowKernels {
  void (*split)(const T* m, int W, float* even, float* odd);
  void (*green)(const KimmelRowSet& s, int W, int cs, float maxValue, float* g, float* q);
  void (*other)(const KimmelRowSet& s, int W, int cs, float maxValue, float* o, float* q);
  void (*out)(const KimmelRowSet& s, int W, int cs, bool red, float maxValue, uint32_t lim, T* out);
};

constexpr uint32_t kPlanarMethods = 9;  // indexed by method number; methods 3-6 and 8

struct DemosaicKernelSet {
  const char* name;
  MeasuredRow8Fn measuredRow8;
  MeasuredRow16Fn measuredRow16;
  BilinearRow8Fn bilinearRow8;
  BilinearRow16Fn bilinearRow16;
  BilinearRow16To8Fn bilinearRow16To8;
  LimitRow16Fn limitRow16;
  RowBits16Fn rowBits16;
  PlanarRowKernels<uint8_t> planar8[kPlanarMethods];
  PlanarRowKernels<uint16_t> planar16[kPlanarMethods];
  // Method 1 on region row r from the padded copy of the region (s at region pixel (0, 0), two
  // pixels of margin, pitch); t the four smoothing thresholds.
  void (*adaptive8)(const uint8_t* s, ptrdiff_t pitch, int W, uint32_t p0, uint32_t q0, int r, const int t[4],
                    uint32_t maxValue, uint8_t* out);
  void (*adaptive16)(const uint16_t* s, ptrdiff_t pitch, int W, uint32_t p0, uint32_t q0, int r, const int t[4],
                     uint32_t maxValue, uint16_t* out);
  // The last pass on the split measured plane, where a method has one (method 5).
  SplitRowKernels<uint8_t> split8[kPlanarMethods];
  SplitRowKernels<uint16_t> split16[kPlanarMethods];
  // The 16-bit-lane forms of methods 3 and 4.
  NarrowRowKernels16 narrow16[kPlanarMethods];
  // Method 8 on the split planes.
  GroupRowKernels<uint8_t> group8;
  GroupRowKernels<uint16_t> group16;
  NearestCells8Fn nearestCells8;
  NearestCells16Fn nearestCells16;
  KimmelRowKernels<uint8_t> kimmel8;
  KimmelRowKernels<uint16_t> kimmel16;
};

// The forms of this build: baseline, AVX2, AVX-512 (null when the compiler cannot make one).
const DemosaicKernelSet* BaselineKernels();
const DemosaicKernelSet* Avx2Kernels();
const DemosaicKernelSet* Avx512Kernels();

// The widest form the processor runs, or the one UseKernels set.
const DemosaicKernelSet& Kernels();
// Every form the processor runs, the portable one first.
std::vector<const DemosaicKernelSet*> RunnableKernels();
// Makes every later conversion take this form (null: the processor's choice again); for tests
// that compare the forms. The caller makes sure the processor runs it.
void UseKernels(const DemosaicKernelSet* set);

}  // namespace picwell
