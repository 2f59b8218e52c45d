// Row kernels of the range filters (ImgDenoise.cpp), one form per instruction set, chosen at run
// time. The baseline form is the plain per-pixel code of ImgDenoise.cpp itself; the wide forms
// work eight or sixteen pixels at once and give the same integers, pixel for pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace denoise {

// Weights by |d| as the wide forms look them up: w[min(|d|, limit)]. Every entry past the last
// nonzero weight is 0, so limit is that entry's index (or the table's end); small limits let the
// weights sit in registers instead of being gathered from memory.
struct RangeLookup {
  alignas(64) int32_t w[4096];
  int limit;
};

// Readers' filters: a centre weighing 8192 and `count` neighbours at `offsets` (elements from the
// centre), each weighing w[min(|(c - n) >> shift|, limit)]; n pixels of one row from `centre`.
using ReaderMonoRow8 = void (*)(const uint8_t* centre, uint8_t* out, int n, const ptrdiff_t* offsets, int count,
                                int shift, const RangeLookup& tab);
using ReaderMonoRow16 = void (*)(const uint16_t* centre, uint16_t* out, int n, const ptrdiff_t* offsets, int count,
                                 int shift, const RangeLookup& tab);
// Colour form of the 5x5 filter over planar rows: y[r], b[r], g[r], r[r] for the rows dy = r - 2,
// each starting two pixels left of the first output pixel; every neighbour weighs by its luminance
// difference, the same weight for the three channels. Outputs are planar too.
struct ColourRows {
  const int32_t* y[5];
  const uint16_t* y16[5];  // the same luminances as 16-bit words where the form's fill wrote them, else null
  const uint16_t* b[5];
  const uint16_t* g[5];
  const uint16_t* r[5];
};
using ReaderColourRow = void (*)(const ColourRows& rows, int n, int shift, bool wide, const RangeLookup& tab,
                                 uint16_t* outB, uint16_t* outG, uint16_t* outR);
// Library mono filter: (2 radius + 1)^2 window centre included, w[min(|c - n|, limit)], sums of
// 64 bits; `stride` elements a row. Pixels whose weights sum to 0 are left as they are.
using LibraryMonoRow8 = void (*)(const uint8_t* centre, uint8_t* out, int n, ptrdiff_t stride, int radius,
                                 const RangeLookup& tab);
using LibraryMonoRow16 = void (*)(const uint16_t* centre, uint16_t* out, int n, ptrdiff_t stride, int radius,
                                  const RangeLookup& tab);

// Library luma/chroma filter over planar rows of Y, U = R - Y and V = B - Y: y[k], u[k], v[k] for
// the rows dy = k - radius (k = 0 .. 2 radius), each starting radius pixels left of the first
// output pixel, as integers and as doubles. Weights w[min(|d|, limit)] of single precision, sums of double precision in the
// window's order (dy, then dx), so each lane rounds as the per-pixel code does. Outputs R', G',
// B' limited to 0 .. max, planar. At most kMaxYuvRadius.
struct FloatLookup {
  alignas(64) float w[4096];
  int limit;
  // For the single-precision sums of the wide forms: the largest d w(d) over every difference the
  // filter's samples can make (up to twice the sample type's range), and whether the weight of a
  // zero difference is 1 and every other one below 1 - 2^-12, so that weights summing to exactly
  // n in single precision are all 1.
  float spread;
  bool flat;
};
constexpr int kMaxYuvRadius = 8;
struct YuvRows {
  const int32_t* y[2 * kMaxYuvRadius + 1];
  const int32_t* u[2 * kMaxYuvRadius + 1];
  const int32_t* v[2 * kMaxYuvRadius + 1];
  const double* yd[2 * kMaxYuvRadius + 1];  // the same values in double precision
  const double* ud[2 * kMaxYuvRadius + 1];
  const double* vd[2 * kMaxYuvRadius + 1];
};
using LibraryYuvRow = void (*)(const YuvRows& rows, int n, int radius, int lumaRadius, const FloatLookup& luma,
                               const FloatLookup& chroma, int max, int32_t* outR, int32_t* outG, int32_t* outB);
// One planar row for the luma/chroma kernel from n pixels of px samples (blue, green, red at iB,
// iG, iR): Y = (77 R + 153 G + 26 B) >> 8, U = R - Y, V = B - Y, as integers and doubles.
struct YuvPlanes {
  int32_t *y, *u, *v;
  double *yd, *ud, *vd;
};
using LibraryYuvFill8 = void (*)(const uint8_t* p, int px, int iB, int iG, int iR, int n, const YuvPlanes& out);
using LibraryYuvFill16 = void (*)(const uint16_t* p, int px, int iB, int iG, int iR, int n, const YuvPlanes& out);

// The same filter by weights of pixel pairs, in single precision where that gives the same
// integers. A pair of window pixels weighs the same for both, so each pair's weight is looked up
// once into a row that the sums of both pixels read: out[i] = w[min(|a[i] - b[i]|, limit)] for
// i = 0 .. n - 1, and the same for a second channel `other` elements further in a, b and out.
using LibraryYuvPairRow = void (*)(const int32_t* a, const int32_t* b, ptrdiff_t other, int n, const FloatLookup& tab,
                                   float* out, ptrdiff_t otherOut);
// One output row. The planes hold each channel's rows as floats and as integers at the same
// element index (U, then V `vOffset` further, and Y apart), the weights each chroma pair row of U
// and `wOffset` further that of V (luma apart); value[k] and weight[k] index the window's entry k,
// in the window's order (dy, then dx), at the row's first output pixel: `count` chroma entries,
// `lumaCount` luma ones, the centre among them. The kernel sums the values (`centred`: their
// differences to the centre) times the weights in single precision and keeps the truncated
// quotient wherever the sums' error bound leaves no integer within reach of it; elsewhere it sums
// that block's channel again in double precision in the window's order, as the per-pixel code
// does, so every integer is the same. The reaches bound sum |v| w / sum w of what is summed.
constexpr int kMaxPairRadius = 3;
constexpr int kMaxPairWindow = (2 * kMaxPairRadius + 1) * (2 * kMaxPairRadius + 1);
struct YuvPairSums {
  const float *uv, *y;            // values
  const int32_t *uvi, *yi;        // the same as integers
  const float *wuv, *wy;          // weights
  ptrdiff_t vOffset, wOffset;     // V's values and weights past U's
  int value[kMaxPairWindow], weight[kMaxPairWindow];
  int lumaValue[kMaxPairWindow], lumaWeight[kMaxPairWindow];
  int count, lumaCount;
  int centre;  // the centre's index into each plane (also without a luma window)
  bool centred;
  float chromaReach, lumaReach;
  float chromaCentre, lumaCentreWeight;  // the centres' weights
  bool chromaFlat, lumaFlat;             // as FloatLookup::flat
};
using LibraryYuvSumRow = void (*)(const YuvPairSums& rows, int n, int max, int32_t* outR, int32_t* outG,
                                  int32_t* outB);
// Planar Y, U, V rows for the pair kernels, as integers and floats (as LibraryYuvFill8).
struct YuvPairPlanes {
  int32_t *y, *u, *v;
  float *yf, *uf, *vf;
};
using LibraryYuvPairFill8 = void (*)(const uint8_t* p, int px, int iB, int iG, int iR, int n, const YuvPairPlanes& out);
using LibraryYuvPairFill16 = void (*)(const uint16_t* p, int px, int iB, int iG, int iR, int n,
                                      const YuvPairPlanes& out);

// The kernel's planar R', G', B' (0 .. max) of n pixels into px samples a pixel (blue, green, red at
// iB, iG, iR); a fourth sample is left as it is.
using LibraryYuvStore8 = void (*)(const int32_t* r, const int32_t* g, const int32_t* b, int n, uint8_t* out, int px,
                                  int iB, int iG, int iR);
using LibraryYuvStore16 = void (*)(const int32_t* r, const int32_t* g, const int32_t* b, int n, uint16_t* out, int px,
                                   int iB, int iG, int iR);

// The colour filter's planar rows of 8-bit channels from n pixels of px samples (blue, green, red
// at iB, iG, iR): the three channels, the luminance 77 R + 154 G + 25 B and its word copy.
using ReaderColourFill8 = void (*)(const uint8_t* p, int px, int iB, int iG, int iR, int n, int32_t* y, uint16_t* y16,
                                   uint16_t* b, uint16_t* g, uint16_t* r);
// Planar 8-bit results of n pixels back into px samples a pixel; a fourth sample is left as it is.
using ReaderColourStore8 = void (*)(const uint16_t* b, const uint16_t* g, const uint16_t* r, int n, uint8_t* out,
                                    int px, int iB, int iG, int iR);

struct Kernels {
  const char* name;
  ReaderMonoRow8 readerMono8;  // nullptr where a form has no such kernel: the per-pixel code runs
  ReaderMonoRow16 readerMono16;
  ReaderColourRow readerColour;
  LibraryMonoRow8 libraryMono8;
  LibraryMonoRow16 libraryMono16;
  LibraryYuvRow libraryYuv;
  LibraryYuvFill8 libraryYuvFill8;  // with libraryYuv
  LibraryYuvFill16 libraryYuvFill16;
  LibraryYuvStore8 libraryYuvStore8;  // nullptr: sample by sample
  LibraryYuvStore16 libraryYuvStore16;
  LibraryYuvPairRow libraryYuvPairs;  // nullptr: the row kernel above (libraryYuv) alone
  LibraryYuvSumRow libraryYuvSums;    // with libraryYuvPairs
  LibraryYuvPairFill8 libraryYuvPairFill8;
  LibraryYuvPairFill16 libraryYuvPairFill16;
  ReaderColourFill8 readerColourFill8;  // nullptr: sample by sample
  ReaderColourStore8 readerColourStore8;
};

const Kernels* BaselineKernels();
const Kernels* Avx2Kernels();    // nullptr where the compiler has no such form
const Kernels* Avx512Kernels();  // nullptr where the compiler has no such form

// The form in use: the widest the processor runs, unless UseKernels chose one.
const Kernels& CurrentKernels();
// Forms this processor runs, baseline first (for tests and benchmarks comparing them).
std::vector<const Kernels*> RunnableKernels();
// Forces a form (nullptr: back to the processor's choice).
void UseKernels(const Kernels* form);

}  // namespace denoise
