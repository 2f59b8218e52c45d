// Imaging kit, geometry and neighbourhood part: in-place mirror, integer 2-D filter with a
// divisor, and image resize, for 8-bit and 16-bit samples with one, three or four channels.
//
// Our own routines in place of the vendor performance primitives the driver was written
// against. The shapes follow the vendor calls (pointer to the region's first pixel, row step
// in bytes, region size), so the callers read the same; the names carry the sample type and
// channel count the same way (8u/16u, C1/C3/C4, I = in place, R = region).
//
// Common rules:
// - steps are in bytes and must be at least width x channels x sample bytes;
// - nothing is written when a call returns anything but StsNoErr;
// - the functions keep no state and may run on any thread.
#pragma once

#include <cstdint>

namespace ikgeom {

enum Status : int {
  StsNoErr = 0,
  StsBadArgErr = -5,         // channels or sample width not offered
  StsSizeErr = -6,           // a size is zero or negative
  StsNullPtrErr = -8,        // a null buffer or kernel
  StsNoMemErr = -9,          // work memory could not be had (resize only)
  StsStepErr = -14,          // a step shorter than one row of the region
  StsInterpolationErr = -22, // unknown interpolation mode
  StsResizeFactorErr = -23,  // a resize factor is not positive and finite
  StsAnchorErr = -34,        // the anchor lies outside the kernel
  StsDivisorErr = -51,       // the divisor is not positive
};

struct Size {
  int width;
  int height;
};
struct Point {
  int x;
  int y;
};
struct Rect {
  int x;
  int y;
  int width;
  int height;
};

// Mirror axis. Horizontal flips the image upside-down (about the horizontal axis), Vertical
// flips it left to right (about the vertical axis), Both does both (a half turn).
enum class Axis { Horizontal, Vertical, Both };

// Resize interpolation.
// Nearest: the source pixel whose centre is nearest.
// Linear:  bilinear over the 2 x 2 nearest source pixels.
// Cubic:   separable cubic convolution (Catmull-Rom, a = -0.5) over 4 x 4 source pixels.
enum class Interp { Nearest, Linear, Cubic };

// ---- general forms (channels 1, 3 or 4; sampleBytes 1 or 2) -------------------------------

// Mirrors the region in place. Whole pixels move; channels keep their order.
Status Mirror(void* image, int step, Size roi, int channels, int sampleBytes, Axis axis);

// Integer 2-D filter. dst (the region's first pixel) gets, per channel,
//   round( sum over i < kernel.width, j < kernel.height of
//          kernel[j * kernel.width + i] x src(x + anchor.x - i, y + anchor.y - j) / divisor )
// that is, the kernel is applied as a convolution (mirrored about its anchor), as the vendor
// kit does; for symmetric kernels this is the same as a correlation. src points at the source
// pixel under the region's first pixel, and the source must hold every neighbour the kernel
// reaches (there is no border handling). Sums are exact (64-bit when they could leave 32
// bits). Rounding: to the nearest integer, halves away from zero (sum 12, divisor 24 gives 1;
// sum -12 gives -1); then the result is saturated to the sample range. Source and
// destination must not overlap. Channels are filtered independently (a fourth channel too).
Status Filter(const void* src, int srcStep, void* dst, int dstStep, Size dstRoi, int channels,
              int sampleBytes, const int32_t* kernel, Size kernelSize, Point anchor, int divisor);
// The widest of the filter's hand-written row forms that later calls may take, for tests that
// compare them: 0 the portable loops, 1 up to AVX2, 2 up to AVX-512 (the default); the
// processor's own limit still holds.
void SetFilterFormCap(int cap);

// Resizes the source rectangle srcRoi of a srcSize image into the dstRoi region of dst.
// Destination pixel (dx, dy) samples the source at
//   sx = srcRoi.x + (dx + 0.5) / xFactor - 0.5,   sy = srcRoi.y + (dy + 0.5) / yFactor - 0.5
// (pixel centres), reading only pixels inside srcRoi clipped to the image; beyond its edges
// the edge pixels repeat. Results are rounded to nearest (halves up) and saturated to the
// sample range (cubic may overshoot). Callers that pass xFactor = dst.width / src.width get
// the whole source spread over the whole destination. Source and destination must not
// overlap. Work memory for a few filtered rows is taken per call.
Status Resize(const void* src, Size srcSize, int srcStep, Rect srcRoi, void* dst, int dstStep,
              Size dstRoi, double xFactor, double yFactor, int channels, int sampleBytes,
              Interp interp);

// ---- named forms of the vendor calls ------------------------------------------------------

inline Status Mirror_8u_C1IR(uint8_t* p, int step, Size roi, Axis a) { return Mirror(p, step, roi, 1, 1, a); }
inline Status Mirror_8u_C3IR(uint8_t* p, int step, Size roi, Axis a) { return Mirror(p, step, roi, 3, 1, a); }
inline Status Mirror_8u_C4IR(uint8_t* p, int step, Size roi, Axis a) { return Mirror(p, step, roi, 4, 1, a); }
inline Status Mirror_16u_C1IR(uint16_t* p, int step, Size roi, Axis a) { return Mirror(p, step, roi, 1, 2, a); }
inline Status Mirror_16u_C3IR(uint16_t* p, int step, Size roi, Axis a) { return Mirror(p, step, roi, 3, 2, a); }

inline Status Filter_8u_C1R(const uint8_t* s, int ss, uint8_t* d, int ds, Size roi, const int32_t* k,
                            Size ks, Point an, int div) { return Filter(s, ss, d, ds, roi, 1, 1, k, ks, an, div); }
inline Status Filter_8u_C3R(const uint8_t* s, int ss, uint8_t* d, int ds, Size roi, const int32_t* k,
                            Size ks, Point an, int div) { return Filter(s, ss, d, ds, roi, 3, 1, k, ks, an, div); }
inline Status Filter_8u_C4R(const uint8_t* s, int ss, uint8_t* d, int ds, Size roi, const int32_t* k,
                            Size ks, Point an, int div) { return Filter(s, ss, d, ds, roi, 4, 1, k, ks, an, div); }
inline Status Filter_16u_C1R(const uint16_t* s, int ss, uint16_t* d, int ds, Size roi, const int32_t* k,
                             Size ks, Point an, int div) { return Filter(s, ss, d, ds, roi, 1, 2, k, ks, an, div); }
inline Status Filter_16u_C3R(const uint16_t* s, int ss, uint16_t* d, int ds, Size roi, const int32_t* k,
                             Size ks, Point an, int div) { return Filter(s, ss, d, ds, roi, 3, 2, k, ks, an, div); }

inline Status Resize_8u_C1R(const uint8_t* s, Size ssz, int ss, Rect sr, uint8_t* d, int ds, Size dr,
                            double xf, double yf, Interp in) { return Resize(s, ssz, ss, sr, d, ds, dr, xf, yf, 1, 1, in); }
inline Status Resize_8u_C3R(const uint8_t* s, Size ssz, int ss, Rect sr, uint8_t* d, int ds, Size dr,
                            double xf, double yf, Interp in) { return Resize(s, ssz, ss, sr, d, ds, dr, xf, yf, 3, 1, in); }
inline Status Resize_16u_C1R(const uint16_t* s, Size ssz, int ss, Rect sr, uint16_t* d, int ds, Size dr,
                             double xf, double yf, Interp in) { return Resize(s, ssz, ss, sr, d, ds, dr, xf, yf, 1, 2, in); }
inline Status Resize_16u_C3R(const uint16_t* s, Size ssz, int ss, Rect sr, uint16_t* d, int ds, Size dr,
                             double xf, double yf, Interp in) { return Resize(s, ssz, ss, sr, d, ds, dr, xf, yf, 3, 2, in); }

}  // namespace ikgeom
