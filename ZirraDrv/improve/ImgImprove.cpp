// Image improvement of the driver's frame readers (see ImgImprove.h): rotation, mirroring,
// smoothing, sharpening, dot correction, colour-correction matrices, colour balance, green
// balance and the tone and colour step GBCHS.
//
// Integer arithmetic only, except the colour-correction selection and the tone table (double
// precision) and the hue/saturation matrix (single precision, FltUtils). No filter allocates:
// the caller gives every buffer, and the tone table lives on the stack. Matrix products are
// summed in 64 bits and then limited, so they give the same values as 32-bit sums wherever
// those do not overflow, and the limit where they would.
#include "ImgImprove.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "FltUtils.h"
#include "ParallelRows.h"
#include "imagekit_geom.h"

// Hot loops over plain int32 arrays get one version per processor level, chosen at load time;
// the results are the same integers in every version.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__APPLE__)
#define IMP_CLONES __attribute__((target_clones("avx2", "sse4.1", "default")))
#else
#define IMP_CLONES
#endif

// ---- tables ---------------------------------------------------------------------------------

const int g_anRotDeg[5] = {0, 90, 180, 270, 360};

const double g_QF_UNIT[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
const double g_QF_CCM_Default[3][3] = {
    {1.125, 0.375, -0.5}, {-0.25, 1.4375, -0.1875}, {-0.25, -0.5, 1.75}};
const double g_QF_CCM_ARRI[3][3] = {{1.7734375, -0.703125, -0.0703125},
                                    {-0.1015625, 1.359375, -0.26171875},
                                    {-0.1875, -0.36328125, 1.55078125}};
const double g_QF_CCM_MoleCool[3][3] = {{1.7578125, -0.703125, -0.05078125},
                                        {-0.06640625, 1.36328125, -0.296875},
                                        {-0.13671875, -0.3359375, 1.46875}};
const double g_QF_CCM_Xenon[3][3] = {{1.8515625, -0.67578125, -0.17578125},
                                     {-0.08203125, 1.22265625, -0.140625},
                                     {-0.0625, -0.3203125, 1.3828125}};

namespace {

// Known light sources, tried in this order.
const WB_SIGNATURE kWhiteBalanceSignatures[] = {
    {"default", {1.45, 1.15, 0.95}, {1.55, 1.25, 1.05}, g_QF_CCM_Default},
    {"ARRI", {0.95, 1.05, 1.25}, {1.05, 1.15, 1.35}, g_QF_CCM_ARRI},
    {"MoleCool", {1.65, 0.95, 1.05}, {1.75, 1.05, 1.15}, g_QF_CCM_MoleCool},
};

// Centre weight of the smoothing kernel by (16 - strength) / 2.
const int kGaussCentre[8] = {1, 2, 3, 4, 6, 8, 10, 16};
// Sharpening gain by amount x 7 / 10.
const int kSharpenGain[8] = {0, 32, 64, 96, 128, 160, 192, 256};

constexpr int kToneEntries = 4096;  // tone table size: channel bits up to 12

template <size_t N>
struct Pixel {
  uint8_t b[N];
};

bool CheckedBytes(int width, int height, int pixelBytes, size_t* bytes) {
  if (width <= 0 || height <= 0 || pixelBytes <= 0) return false;
  size_t n;
  if (__builtin_mul_overflow(size_t(width), size_t(height), &n)) return false;
  if (__builtin_mul_overflow(n, size_t(pixelBytes), &n)) return false;
  *bytes = n;
  return true;
}

int64_t MaxOf(int channelBits) { return (int64_t(1) << channelBits) - 1; }

// A 16.16 sum limited to 0..max: below 0 gives 0, max x 65536 or more gives max.
inline int64_t LimitFixed(int64_t sum, int64_t max) {
  if (sum < 0) return 0;
  if (sum >= max * 65536) return max;
  return sum >> 16;
}

bool IsZeroOrIdentity(const uint32_t m[9]) {
  bool zero = true, ident = true;
  for (int i = 0; i < 9; ++i) {
    zero &= m[i] == 0;
    ident &= m[i] == ((i % 4 == 0) ? 0x10000u : 0u);
  }
  return zero || ident;
}

// ---- rotation -------------------------------------------------------------------------------

constexpr int kTile = 32;

template <size_t N>
void RotateT(int W, int H, const void* src, void* dst, int degrees) {
  using P = Pixel<N>;
  const P* s = static_cast<const P*>(src);
  P* d = static_cast<P*>(dst);
  const size_t w = size_t(W), h = size_t(H);
  if (degrees == 180) {
    const size_t n = w * h;
    for (size_t i = 0; i < n; ++i) d[n - 1 - i] = s[i];
    return;
  }
  // Quarter turns in tiles so that both sides stay in cache.
  for (size_t y0 = 0; y0 < h; y0 += kTile) {
    const size_t y1 = std::min(h, y0 + kTile);
    for (size_t x0 = 0; x0 < w; x0 += kTile) {
      const size_t x1 = std::min(w, x0 + kTile);
      for (size_t y = y0; y < y1; ++y) {
        const P* row = s + y * w;
        if (degrees == 90) {
          // destination (H - 1 - y, x): column H - 1 - y of row x, rows H wide
          for (size_t x = x0; x < x1; ++x) d[x * h + (h - 1 - y)] = row[x];
        } else {
          // destination (y, W - 1 - x)
          for (size_t x = x0; x < x1; ++x) d[(w - 1 - x) * h + y] = row[x];
        }
      }
    }
  }
}

// ---- sharpening -----------------------------------------------------------------------------

// Pixel kinds known at compile time: grey, B G R and A R G B.
struct GreyKind {
  static constexpr int kC = 1;
};
struct BgrKind {
  static constexpr int kC = 3;
};
struct ArgbKind {
  static constexpr int kC = 4;
};

// The value Sharpen works from: the grey sample, or the luminance (B + 2 G + R) >> 2.
template <typename T, typename K>
inline int32_t SharpenValue(const T* p) {
  if constexpr (std::is_same_v<K, BgrKind>) return (int32_t(p[0]) + 2 * int32_t(p[1]) + int32_t(p[2])) >> 2;
  else if constexpr (std::is_same_v<K, ArgbKind>) return (int32_t(p[3]) + 2 * int32_t(p[2]) + int32_t(p[1])) >> 2;
  else return int32_t(p[0]);
}

// Works in column strips so that the values (grey or luminance) of three rows of a strip stay
// in small buffers on the stack: each row's values are computed once per strip, then the
// Laplacian L = 8 c - sum of the 8 neighbours = 9 c - (3x3 sum) of every interior pixel, on
// the interior rows y0 .. y1 - 1 (1 <= y0, y1 <= H - 1).
template <typename T, typename K>
void SharpenT(int W, int y0, int y1, const T* src, T* dst, int64_t max, int64_t t, int shift, int gain) {
  constexpr int C = K::kC;
  constexpr int kCols = 512;
  const size_t stride = size_t(W) * C;
  int32_t val[3][kCols + 2];
  int32_t lap[kCols];
  auto values = [&](int y, int xa, int n, int32_t* out) {
    const T* p = src + size_t(y) * stride + size_t(xa) * C;
    for (int i = 0; i < n; ++i) out[i] = SharpenValue<T, K>(p + size_t(i) * C);
  };
  for (int x0 = 1; x0 < W - 1; x0 += kCols) {
    const int x1 = std::min(W - 1, x0 + kCols);  // interior columns x0 .. x1 - 1
    const int n = x1 - x0 + 2;                   // with one column on either side
    values(y0 - 1, x0 - 1, n, val[(y0 - 1) % 3]);
    values(y0, x0 - 1, n, val[y0 % 3]);
    for (int y = y0; y < y1; ++y) {
      const int32_t* a = val[(y - 1) % 3];
      const int32_t* b = val[y % 3];
      int32_t* c = val[(y + 1) % 3];
      values(y + 1, x0 - 1, n, c);
      for (int i = 1; i < n - 1; ++i) {
        const int32_t sum = a[i - 1] + a[i] + a[i + 1] + b[i - 1] + b[i] + b[i + 1] + c[i - 1] + c[i] + c[i + 1];
        lap[i - 1] = 9 * b[i] - sum;
      }
      const size_t rowAt = size_t(y) * stride;
      for (int i = 0; i < n - 2; ++i) {
        const int64_t L = lap[i];
        const int64_t r = ((L < 0 ? -L : L) - t) >> shift;
        if (r <= 0) continue;  // keeps the copied value; the common case in smooth areas
        const int64_t d = ((L < 0 ? -r : r) * gain) >> 7;  // negative corrections round down
        const size_t at = rowAt + size_t(x0 + i) * C;
        auto one = [&](size_t k) { dst[k] = T(std::clamp<int64_t>(int64_t(src[k]) + d, 0, max)); };
        if constexpr (std::is_same_v<K, BgrKind>) {
          one(at);
          one(at + 1);
          one(at + 2);
        } else if constexpr (std::is_same_v<K, ArgbKind>) {
          one(at + 1);
          one(at + 2);
          one(at + 3);
        } else {
          one(at);
        }
      }
    }
  }
}

// ---- dot correction -------------------------------------------------------------------------

// One row of the dot correction: the pixel is limited to the range of its eight neighbours
// (strictly below all: the smallest; strictly above all: the largest; otherwise unchanged,
// which is the same as clamping it to [min, max]). Neighbours come from the copy. The result
// goes through finish (the digital gain of the frame readers, or as it is).
template <typename T, typename Finish>
inline void DotsRow(T* __restrict out, const T* __restrict up, const T* __restrict mid, const T* __restrict dn,
                    int n, int d, Finish finish) {
  for (int x = 0; x < n; ++x) {
    const T a = std::min(std::min(up[x - d], up[x]), std::min(up[x + d], mid[x - d]));
    const T b = std::min(std::min(mid[x + d], dn[x - d]), std::min(dn[x], dn[x + d]));
    const T c = std::max(std::max(up[x - d], up[x]), std::max(up[x + d], mid[x - d]));
    const T e = std::max(std::max(mid[x + d], dn[x - d]), std::max(dn[x], dn[x + d]));
    const T mn = std::min(a, b), mx = std::max(c, e);
    const T p = mid[x];
    out[x] = finish(p < mn ? mn : (p > mx ? mx : p));
  }
}
template <typename T>
inline T Unchanged(T v) {
  return v;
}
// v x f / 1024 limited to top.
struct Scaled {
  uint32_t f, top;
  uint16_t operator()(uint16_t v) const {
    const uint32_t p = (uint32_t(v) * f) >> 10;
    return uint16_t(p < top ? p : top);
  }
};
IMP_CLONES void DotsRow16(uint16_t* out, const uint16_t* up, const uint16_t* mid, const uint16_t* dn, int n, int d) {
  DotsRow(out, up, mid, dn, n, d, Unchanged<uint16_t>);
}
IMP_CLONES void DotsRow8(uint8_t* out, const uint8_t* up, const uint8_t* mid, const uint8_t* dn, int n, int d) {
  DotsRow(out, up, mid, dn, n, d, Unchanged<uint8_t>);
}
IMP_CLONES void DotsRowScaled16(uint16_t* out, const uint16_t* up, const uint16_t* mid, const uint16_t* dn, int n,
                                int d, uint32_t f, uint32_t top) {
  DotsRow(out, up, mid, dn, n, d, Scaled{f, top});
}
inline void DotsRowT(uint16_t* out, const uint16_t* up, const uint16_t* mid, const uint16_t* dn, int n, int d) {
  DotsRow16(out, up, mid, dn, n, d);
}
inline void DotsRowT(uint8_t* out, const uint8_t* up, const uint8_t* mid, const uint8_t* dn, int n, int d) {
  DotsRow8(out, up, mid, dn, n, d);
}

// v' = v x f / 1024 limited to top, along a row (from in into out, which may be in itself).
IMP_CLONES void ScaleRow16(const uint16_t* in, uint16_t* out, size_t n, uint32_t f, uint32_t top) {
  const Scaled scaled{f, top};
  for (size_t x = 0; x < n; ++x) out[x] = scaled(in[x]);
}

// The work buffer receives the uncorrected image and the filter reads its neighbours from there,
// so results never feed each other and rows split across threads give the same image as one
// pass. With a scale (16-bit samples only), each row of the image is scaled once nothing reads
// it from the image any more: a corrected row as it is corrected, the border rows once copied. The rows are split into bands; first the rows that a band's neighbours read (its first
// and last dist rows, and the frame's border rows) are copied, then each band copies its other
// rows one at a time just before it corrects them, while they are still in cache, and reads the
// rows below it that it has not reached yet straight from the image.
template <typename T>
void DotsT(T* img, T* work, int W, int H, int dist, uint32_t scale = 0, uint32_t top = 0) {
  const size_t w = size_t(W);
  const uint32_t d = uint32_t(dist), inner = uint32_t(H - 2 * dist);
  const uint32_t threads = ReadoutThreads();
  const uint32_t bands = threads <= 1 ? 1 : std::clamp<uint32_t>(inner / 16, 1, 4 * threads);
  auto band = [&](uint32_t k, uint32_t& y0, uint32_t& y1) {  // rows [y0, y1) of the image
    y0 = d + uint32_t(uint64_t{inner} * k / bands), y1 = d + uint32_t(uint64_t{inner} * (k + 1) / bands);
  };
  auto copyRows = [&](uint32_t a, uint32_t b) {
    if (a < b) std::memcpy(work + a * w, img + a * w, (b - a) * w * sizeof(T));
  };
  auto scaleRows = [&](uint32_t a, uint32_t b) {
    if constexpr (std::is_same_v<T, uint16_t>)
      if (scale && a < b) ScaleRow16(img + a * w, img + a * w, (b - a) * w, scale, top);
  };
  // A band's own rows that it copies itself: [y0 + d, y1 - d).
  auto edges = [&](uint32_t k0, uint32_t k1) {
    for (uint32_t k = k0; k < k1; ++k) {
      uint32_t y0, y1;
      band(k, y0, y1);
      if (k == 0) copyRows(0, y0), scaleRows(0, y0);
      if (y1 - y0 <= 2 * d) {
        copyRows(y0, y1);
      } else {
        copyRows(y0, y0 + d);
        copyRows(y1 - d, y1);
      }
      if (k + 1 == bands) copyRows(y1, uint32_t(H)), scaleRows(y1, uint32_t(H));
    }
  };
  auto correct = [&](uint32_t k0, uint32_t k1) {
    for (uint32_t k = k0; k < k1; ++k) {
      uint32_t y0, y1;
      band(k, y0, y1);
      for (uint32_t y = y0; y < y1; ++y) {
        if (y >= y0 + d && y + d < y1) copyRows(y, y + 1);
        const T* mid = work + y * w + dist;
        const T* dn = (y + d < y1 ? img : work) + (y + d) * w + dist;
        T* const out = img + y * w;
        if constexpr (std::is_same_v<T, uint16_t>) {
          if (scale) {
            DotsRowScaled16(out + dist, mid - dist * w, mid, dn, W - 2 * dist, dist, scale, top);
            ScaleRow16(out, out, d, scale, top);
            ScaleRow16(out + w - d, out + w - d, d, scale, top);
            continue;
          }
        }
        DotsRowT(out + dist, mid - dist * w, mid, dn, W - 2 * dist, dist);
      }
    }
  };
  if (bands == 1) {
    edges(0, 1);
    correct(0, 1);
    return;
  }
  ParallelRows(bands, 1, edges);
  ParallelRows(bands, 1, correct);
}

template <typename T>
void Dots2T(T* img, T* work, int W, int H, int step) {
  std::memcpy(work, img, size_t(W) * H * sizeof(T));
  const int margin = 2 * step;
  const ptrdiff_t w = W;
  T v[25];
  for (int y = margin; y < H - margin; ++y) {
    for (int x = margin; x < W - margin; ++x) {
      int n = 0;
      for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) v[n++] = work[(y + j * step) * w + x + i * step];
      std::sort(v, v + 25);
      const T c = work[y * w + x];
      if (c == v[0] || c == v[1]) img[y * w + x] = v[2];
      else if (c == v[24] || c == v[23]) img[y * w + x] = v[22];
    }
  }
}

// ---- colour balance -------------------------------------------------------------------------

template <typename T>
void ColorBalanceT(T* img, size_t pixels, const IMG_LAYOUT& L, const int32_t m[9]) {
  const int64_t max = MaxOf(L.channelBits);
  for (size_t p = 0; p < pixels; ++p) {
    T* px = img + p * L.channels;
    const int64_t R = px[L.iR], G = px[L.iG], B = px[L.iB];
    const int64_t r = LimitFixed(m[0] * R + m[1] * G + m[2] * B, max);
    const int64_t g = LimitFixed(m[3] * R + m[4] * G + m[5] * B, max);
    const int64_t b = LimitFixed(m[6] * R + m[7] * G + m[8] * B, max);
    px[L.iR] = T(r);
    px[L.iG] = T(g);
    px[L.iB] = T(b);
  }
}

// ---- green balance --------------------------------------------------------------------------

template <typename T>
void GreenBalanceT(const T* src, T* dst, int W, int H, int64_t max, int phase, float c1, float c2,
                   float c3, float c4) {
  std::memcpy(dst, src, size_t(W) * H * sizeof(T));
  const int g = phase >> 1;
  for (int y = 0; y < H; ++y) {
    const bool even = ((phase + y) & 1) == 0;
    const int first = even ? g : 1 - g;
    const double ca = even ? c3 : c1, cb = even ? c4 : c2;
    const T* s = src + size_t(y) * W;
    T* d = dst + size_t(y) * W;
    for (int x = first; x < W - 2; x += 2) {
      const double m = s[x + 1];
      const double v = std::trunc(double(s[x]) + m * (ca + cb * m));
      d[x] = T(v < 0.0 ? 0 : (v > double(max) ? max : int64_t(v)));
    }
  }
}

// ---- GBCHS ----------------------------------------------------------------------------------

// Tone table of 2^n entries (n <= 12).
void BuildToneTable(uint16_t* table, int n, int G1, int G2, uint32_t kneeWord, int brightness, int contrast) {
  const int64_t N = int64_t(1) << n, max = N - 1;
  const double k = 0.05 * contrast + 0.5;
  const double b = (brightness - 25) * 0.01;
  const int64_t K1 = (int64_t(kneeWord >> 16) << n) / 1024;
  const int64_t K2 = (int64_t(kneeWord & 0xFFFF) << n) / 1024;
  const double g1 = G1 * 0.1, g2 = G2 * 0.1;
  for (int64_t i = 0; i <= max; ++i) {
    double v = (double(i - N / 2) + double(N) * b) * k + double(N / 2);
    if (v > 0.0) {
      double g;
      if (i < K1) g = g2;
      else if (i >= K2) g = g1;
      else g = g2 + double(i - K1) * (g1 - g2) / double(K2 - K1);  // K1 <= i < K2 here
      if (g != 1.0) v = double(max) * std::pow(v / double(max), 1.0 / g);
    }
    table[i] = uint16_t(v < 0.0 ? 0 : (v > double(max) ? max : int64_t(v)));
  }
}

template <typename T>
void ToneOnly(T* img, size_t pixels, const IMG_LAYOUT& L, const uint16_t* table, int64_t max) {
  auto look = [&](T& s) { s = T(table[std::min<int64_t>(s, max)]); };
  if (L.channels == 4) {
    for (size_t p = 0; p < pixels; ++p) {
      T* px = img + p * 4;
      look(px[L.iR]);
      look(px[L.iG]);
      look(px[L.iB]);
    }
  } else {
    const size_t samples = pixels * L.channels;
    for (size_t i = 0; i < samples; ++i) look(img[i]);
  }
}

// (R, G, B) = limit(m x (R, G, B)) over n pixels held as three int32 arrays; m is row-major with
// rows producing R, G, B. The 32-bit form is used only when no sum can leave 32 bits; the
// 64-bit form gives the same values and covers the rest.
IMP_CLONES void MatrixStrip32(int32_t* __restrict R, int32_t* __restrict G, int32_t* __restrict B, int n,
                              const int32_t* m, int32_t max) {
  const int32_t m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3], m4 = m[4], m5 = m[5], m6 = m[6], m7 = m[7], m8 = m[8];
  for (int i = 0; i < n; ++i) {
    const int32_t r = R[i], g = G[i], b = B[i];
    R[i] = std::clamp((m0 * r + m1 * g + m2 * b) >> 16, 0, max);
    G[i] = std::clamp((m3 * r + m4 * g + m5 * b) >> 16, 0, max);
    B[i] = std::clamp((m6 * r + m7 * g + m8 * b) >> 16, 0, max);
  }
}

void MatrixStrip64(int32_t* R, int32_t* G, int32_t* B, int n, const int32_t* m, int32_t max) {
  for (int i = 0; i < n; ++i) {
    const int64_t r = R[i], g = G[i], b = B[i];
    R[i] = int32_t(LimitFixed(m[0] * r + m[1] * g + m[2] * b, max));
    G[i] = int32_t(LimitFixed(m[3] * r + m[4] * g + m[5] * b, max));
    B[i] = int32_t(LimitFixed(m[6] * r + m[7] * g + m[8] * b, max));
  }
}

// Largest row sum of |words| of a row-major 3 x 3 matrix.
int64_t RowAbsSum(const int32_t m[9]) {
  int64_t worst = 0;
  for (int r = 0; r < 3; ++r)
    worst = std::max(worst, std::abs(int64_t(m[r * 3])) + std::abs(int64_t(m[r * 3 + 1])) + std::abs(int64_t(m[r * 3 + 2])));
  return worst;
}

// The matrix pass in strips: pixels are split into three int32 arrays, both products run over
// the arrays (in 32 bits when the strip's largest sample proves that no sum can leave them),
// and the table look-up stores them back in the B, G, R positions.
template <typename T, int C, int IB, int IG, int IR>
void MatrixAndToneStrips(T* img, size_t pixels, const uint16_t* table, int32_t max, const int32_t* wb,
                         const LNG_MATRIX h) {
  constexpr int kStrip = 256;
  constexpr int64_t kLimit32 = INT32_MAX;
  alignas(32) int32_t R[kStrip], G[kStrip], B[kStrip];
  // The hue matrix as rows producing R, G, B (colours are row vectors on its left).
  const int32_t hr[9] = {h[0][0], h[1][0], h[2][0], h[0][1], h[1][1], h[2][1], h[0][2], h[1][2], h[2][2]};
  const int64_t wbAbs = wb != nullptr ? RowAbsSum(wb) : 0;
  const int64_t hAbs = RowAbsSum(hr);
  for (size_t p0 = 0; p0 < pixels; p0 += kStrip) {
    const int n = int(std::min<size_t>(kStrip, pixels - p0));
    T* px = img + p0 * C;
    int32_t top = 0;
    for (int i = 0; i < n; ++i) {
      B[i] = px[i * C + IB];
      G[i] = px[i * C + IG];
      R[i] = px[i * C + IR];
      top = std::max(top, std::max(B[i], std::max(G[i], R[i])));
    }
    // Samples may exceed max (the container's range counts); products of limited values may not.
    if (wb != nullptr) {
      if (int64_t(top) * wbAbs <= kLimit32) MatrixStrip32(R, G, B, n, wb, max);
      else MatrixStrip64(R, G, B, n, wb, max);
    }
    const int64_t hin = wb != nullptr ? max : top;
    if (hin * hAbs <= kLimit32) MatrixStrip32(R, G, B, n, hr, max);
    else MatrixStrip64(R, G, B, n, hr, max);
    // The limits keep every index within 0..max.
    for (int i = 0; i < n; ++i) {
      px[i * C + IB] = T(table[B[i]]);
      px[i * C + IG] = T(table[G[i]]);
      px[i * C + IR] = T(table[R[i]]);
    }
  }
}

void MatrixAndTone(void* img, size_t pixels, const IMG_LAYOUT& L, const uint16_t* table, int64_t max,
                   const int32_t* wb, const LNG_MATRIX h) {
  const int32_t m = int32_t(max);
  if (L.sampleBytes == 1 && L.channels == 4)
    MatrixAndToneStrips<uint8_t, 4, 3, 2, 1>(static_cast<uint8_t*>(img), pixels, table, m, wb, h);
  else if (L.sampleBytes == 1)
    MatrixAndToneStrips<uint8_t, 3, 0, 1, 2>(static_cast<uint8_t*>(img), pixels, table, m, wb, h);
  else
    MatrixAndToneStrips<uint16_t, 3, 0, 1, 2>(static_cast<uint16_t*>(img), pixels, table, m, wb, h);
}

}  // namespace

// ---- layout ---------------------------------------------------------------------------------

IMG_LAYOUT ImproveLayout(int bits) {
  if (bits < 1) return {0, 0, 0, 0, 0, 0, 0};
  if (bits <= 8) return {1, 1, 1, bits, 0, 0, 0};
  if (bits <= 16) return {1, 2, 2, bits, 0, 0, 0};
  if (bits <= 24) return {3, 1, 3, bits / 3, 0, 1, 2};
  if (bits == 32) return {4, 1, 4, 8, 3, 2, 1};  // A R G B
  return {3, 2, 6, std::min(bits / 3, 16), 0, 1, 2};
}

size_t ImproveImageBytes(int width, int height, int bits) {
  size_t n = 0;
  return CheckedBytes(width, height, ImproveLayout(bits).pixelBytes, &n) ? n : 0;
}

const WB_SIGNATURE* FindWhiteBalanceSignature(double m11, double m22, double m33) {
  const double d[3] = {m11, m22, m33};
  for (const WB_SIGNATURE& s : kWhiteBalanceSignatures) {
    bool fits = true;
    for (int i = 0; i < 3; ++i) fits &= d[i] >= s.lo[i] && d[i] <= s.hi[i];
    if (fits) return &s;
  }
  return nullptr;
}

// ---- filters --------------------------------------------------------------------------------

void ImageRotate(int width, int height, int bits, const void* src, void* dst, int degrees) {
  const IMG_LAYOUT L = ImproveLayout(bits);
  size_t bytes;
  if (src == nullptr || dst == nullptr || !CheckedBytes(width, height, L.pixelBytes, &bytes)) return;
  if (degrees != 90 && degrees != 180 && degrees != 270) return;
  switch (L.pixelBytes) {
    case 1: RotateT<1>(width, height, src, dst, degrees); break;
    case 2: RotateT<2>(width, height, src, dst, degrees); break;
    case 3: RotateT<3>(width, height, src, dst, degrees); break;
    case 4: RotateT<4>(width, height, src, dst, degrees); break;
    case 6: RotateT<6>(width, height, src, dst, degrees); break;
  }
}

void ImageFlip(int width, int height, int bits, void* image, int leftRight, int upsideDown) {
  const IMG_LAYOUT L = ImproveLayout(bits);
  size_t bytes;
  if (image == nullptr || !CheckedBytes(width, height, L.pixelBytes, &bytes)) return;
  if (!leftRight && !upsideDown) return;
  if (int64_t(width) * L.pixelBytes > INT_MAX) return;
  const ikgeom::Axis axis = leftRight && upsideDown ? ikgeom::Axis::Both
                            : leftRight            ? ikgeom::Axis::Vertical
                                                   : ikgeom::Axis::Horizontal;
  ikgeom::Mirror(image, width * L.pixelBytes, {width, height}, L.channels, L.sampleBytes, axis);
}

void GaussianFilter(const void* src, void* dst, int width, int height, int bits, int strength) {
  const IMG_LAYOUT L = ImproveLayout(bits);
  size_t bytes;
  if (src == nullptr || dst == nullptr || !CheckedBytes(width, height, L.pixelBytes, &bytes)) return;
  // The filtered region is (width - 4) x (height - 4) from (1, 1): none below 5 x 5.
  if (width < 5 || height < 5 || int64_t(width) * L.pixelBytes > INT_MAX) return;
  const int s = std::clamp(strength, 0, 16);
  const int k = kGaussCentre[std::min(7, (16 - s) / 2)];
  const int32_t kernel[9] = {1, 1, 1, 1, k, 1, 1, 1, 1};
  const int step = width * L.pixelBytes;
  const size_t first = size_t(step) + size_t(L.pixelBytes);  // pixel (1, 1)
  // Each output row reads three source rows and writes only itself: bands of rows go to the
  // read-out threads.
  ParallelRows(uint32_t(height - 4), 16, [&](uint32_t r0, uint32_t r1) {
    const size_t at = first + size_t(r0) * size_t(step);
    ikgeom::Filter(static_cast<const uint8_t*>(src) + at, step, static_cast<uint8_t*>(dst) + at, step,
                   {width - 4, int(r1 - r0)}, L.channels, L.sampleBytes, kernel, {3, 3}, {1, 1}, k + 8);
  });
}

void GaussianFilterInto(const void* src, void* dst, int width, int height, int bits, int strength) {
  const IMG_LAYOUT L = ImproveLayout(bits);
  size_t bytes;
  if (src == nullptr || dst == nullptr || !CheckedBytes(width, height, L.pixelBytes, &bytes)) return;
  if (width < 5 || height < 5 || int64_t(width) * L.pixelBytes > INT_MAX) {  // nothing is filtered
    std::memcpy(dst, src, bytes);
    return;
  }
  // The filter leaves row 0 and the last three rows, and column 0 and the last three columns.
  const auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  const size_t pb = L.pixelBytes, row = size_t(width) * pb;
  std::memcpy(d, s, row);
  std::memcpy(d + size_t(height - 3) * row, s + size_t(height - 3) * row, 3 * row);
  for (size_t y = 1; y < size_t(height - 3); ++y) {
    std::memcpy(d + y * row, s + y * row, pb);
    std::memcpy(d + y * row + row - 3 * pb, s + y * row + row - 3 * pb, 3 * pb);
  }
  GaussianFilter(src, dst, width, height, bits, strength);
}

void Sharpen(int width, int height, int bits, int amount, int threshold, const void* src, void* dst, int shift) {
  const IMG_LAYOUT L = ImproveLayout(bits);
  size_t bytes;
  if (src == nullptr || dst == nullptr || !CheckedBytes(width, height, L.pixelBytes, &bytes)) return;
  const int gain = kSharpenGain[std::clamp(amount, 0, 10) * 7 / 10];
  if (gain == 0 || width < 3 || height < 3) {
    std::memcpy(dst, src, bytes);
    return;
  }
  const int64_t max = MaxOf(L.channelBits);
  const int64_t t = int64_t(threshold) * max / 255;
  const int sh = std::clamp(shift, 0, 62);
  // Each band copies its rows and then corrects the interior ones among them, which read the
  // source only: bands of rows go to the read-out threads.
  const size_t rowBytes = size_t(width) * L.pixelBytes;
  ParallelRows(uint32_t(height), 16, [&](uint32_t b0, uint32_t b1) {
    std::memcpy(static_cast<uint8_t*>(dst) + b0 * rowBytes, static_cast<const uint8_t*>(src) + b0 * rowBytes,
                (b1 - b0) * rowBytes);
    const int y0 = std::max(1, int(b0)), y1 = std::min(height - 1, int(b1));
    if (y0 >= y1) return;
    if (L.sampleBytes == 1) {
      auto* s = static_cast<const uint8_t*>(src);
      auto* d = static_cast<uint8_t*>(dst);
      if (L.channels == 1) SharpenT<uint8_t, GreyKind>(width, y0, y1, s, d, max, t, sh, gain);
      else if (L.channels == 3) SharpenT<uint8_t, BgrKind>(width, y0, y1, s, d, max, t, sh, gain);
      else SharpenT<uint8_t, ArgbKind>(width, y0, y1, s, d, max, t, sh, gain);
    } else {
      auto* s = static_cast<const uint16_t*>(src);
      auto* d = static_cast<uint16_t*>(dst);
      if (L.channels == 1) SharpenT<uint16_t, GreyKind>(width, y0, y1, s, d, max, t, sh, gain);
      else SharpenT<uint16_t, BgrKind>(width, y0, y1, s, d, max, t, sh, gain);
    }
  });
}

void CorrectImageDots(void* image, void* work, int width, int height, int bayer, int bits) {
  const int dist = bayer ? 2 : 1;
  size_t bytes;
  if (image == nullptr || work == nullptr || !CheckedBytes(width, height, bits > 8 ? 2 : 1, &bytes)) return;
  if (width < 2 * dist + 1 || height < 2 * dist + 1) return;
  if (bits > 8) DotsT(static_cast<uint16_t*>(image), static_cast<uint16_t*>(work), width, height, dist);
  else DotsT(static_cast<uint8_t*>(image), static_cast<uint8_t*>(work), width, height, dist);
}

// DotsT's single band, row by row as the rows become ready: row y is kept in the ring just
// before it is corrected, from the ring's rows y - d and y and the image's row y + d, which no
// correction has reached yet.
DotsInOrder16::DotsInOrder16(uint16_t* image, int width, int height, int bayer) : m_img(image) {
  const int dist = bayer ? 2 : 1;
  size_t bytes;
  m_on = image != nullptr && CheckedBytes(width, height, 2, &bytes) && width >= 2 * dist + 1 && height >= 2 * dist + 1;
  m_done = !m_on;
  if (!m_on) return;
  m_w = size_t(width), m_h = uint32_t(height), m_d = uint32_t(dist);
  m_ring.resize((m_d + 1) * m_w);
  m_next = 0;
}

void DotsInOrder16::Ready(uint32_t rows) {
  if (!m_on || m_done) return;
  rows = std::min(rows, m_h);
  const uint32_t d = m_d;
  const int n = int(m_w) - 2 * int(d);
  // Rows 0 .. d - 1 are read (as rows above) but never corrected.
  for (; m_next < d && m_next < rows; ++m_next) std::memcpy(Ring(m_next), m_img + m_next * m_w, m_w * 2);
  for (; m_next >= d && m_next + d < m_h && m_next + d < rows; ++m_next) {
    const uint32_t y = m_next;
    uint16_t* mid = Ring(y);
    std::memcpy(mid, m_img + y * m_w, m_w * 2);
    DotsRow16(m_img + y * m_w + d, Ring(y - d) + d, mid + d, m_img + (y + d) * m_w + d, n, int(d));
  }
  if (rows == m_h) m_done = true;
}

void CorrectImageDotsScaled(uint16_t* image, uint16_t* work, int width, int height, int bayer, uint32_t factor,
                            uint32_t top) {
  const int dist = bayer ? 2 : 1;
  size_t bytes;
  if (image == nullptr || work == nullptr || !CheckedBytes(width, height, 2, &bytes)) return;
  const uint32_t f = std::min<uint32_t>(factor, 65535), t = std::min<uint32_t>(top, 65535);
  if (width < 2 * dist + 1 || height < 2 * dist + 1) {
    ScaleRow16(image, image, bytes / 2, f, t);
    return;
  }
  DotsT(image, work, width, height, dist, f, t);
}

void CorrectImageDotsIntoRows(const uint16_t* src, uint16_t* dst, int width, int height, int bayer, uint32_t factor,
                              uint32_t top, uint32_t y0, uint32_t y1) {
  const int dist = bayer ? 2 : 1;
  size_t bytes;
  if (src == nullptr || dst == nullptr || !CheckedBytes(width, height, 2, &bytes)) return;
  const uint32_t f = std::min<uint32_t>(factor, 65535), t = std::min<uint32_t>(top, 65535);
  const size_t w = size_t(width), d = size_t(dist);
  const bool filtered = width >= 2 * dist + 1 && height >= 2 * dist + 1;
  auto copy = [&](const uint16_t* in, uint16_t* out, size_t n) {
    if (f) ScaleRow16(in, out, n, f, t);
    else std::memcpy(out, in, n * 2);
  };
  for (size_t y = y0; y < std::min<size_t>(y1, size_t(height)); ++y) {
    const uint16_t* mid = src + y * w;
    uint16_t* out = dst + y * w;
    if (!filtered || y < d || y + d >= size_t(height)) {
      copy(mid, out, w);
      continue;
    }
    copy(mid, out, d);
    if (f) DotsRowScaled16(out + d, mid - d * w + d, mid + d, mid + d * w + d, width - 2 * dist, dist, f, t);
    else DotsRow16(out + d, mid - d * w + d, mid + d, mid + d * w + d, width - 2 * dist, dist);
    copy(mid + w - d, out + w - d, d);
  }
}

void CorrectImageDotsInto(const uint16_t* src, uint16_t* dst, int width, int height, int bayer, uint32_t factor,
                          uint32_t top) {
  size_t bytes;
  if (src == nullptr || dst == nullptr || !CheckedBytes(width, height, 2, &bytes)) return;
  // Every row reads the source only: bands of rows go to the read-out threads.
  ParallelRows(uint32_t(height), 16, [&](uint32_t y0, uint32_t y1) {
    CorrectImageDotsIntoRows(src, dst, width, height, bayer, factor, top, y0, y1);
  });
}

void CorrectImageDots2(void* image, void* work, int width, int height, int bayer, int bits) {
  const int step = bayer ? 2 : 1;
  size_t bytes;
  if (image == nullptr || work == nullptr || !CheckedBytes(width, height, bits > 8 ? 2 : 1, &bytes)) return;
  if (width < 4 * step + 1 || height < 4 * step + 1) return;
  if (bits > 8) Dots2T(static_cast<uint16_t*>(image), static_cast<uint16_t*>(work), width, height, step);
  else Dots2T(static_cast<uint8_t*>(image), static_cast<uint8_t*>(work), width, height, step);
}

void CorrectWhiteBalanceMatrix(uint32_t m[9]) {
  if (m == nullptr) return;
  double in[3][3];
  for (int i = 0; i < 9; ++i) in[i / 3][i % 3] = int32_t(m[i]) / 65536.0;
  double out[3][3];
  if (const WB_SIGNATURE* s = FindWhiteBalanceSignature(in[0][0], in[1][1], in[2][2])) {
    std::memcpy(out, s->ccm, sizeof out);
  } else {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        out[r][c] = g_QF_CCM_Default[r][0] * in[0][c] + g_QF_CCM_Default[r][1] * in[1][c] +
                    g_QF_CCM_Default[r][2] * in[2][c];
  }
  for (int i = 0; i < 9; ++i) {
    // Truncated toward zero; products beyond the word's range are limited to it.
    const double v = std::trunc(out[i / 3][i % 3] * 65536.0);
    const int32_t w = v >= 2147483647.0 ? INT32_MAX : (v <= -2147483648.0 ? INT32_MIN : int32_t(v));
    m[i] = uint32_t(w);
  }
}

void ColorBalance(void* image, int width, int height, int bits, const uint32_t m[9]) {
  const IMG_LAYOUT L = ImproveLayout(bits);
  size_t bytes;
  if (image == nullptr || m == nullptr || bits <= 23 || !CheckedBytes(width, height, L.pixelBytes, &bytes)) return;
  if (IsZeroOrIdentity(m)) return;
  int32_t sm[9];
  for (int i = 0; i < 9; ++i) sm[i] = int32_t(m[i]);
  const size_t pixels = size_t(width) * size_t(height);
  if (L.sampleBytes == 1) ColorBalanceT(static_cast<uint8_t*>(image), pixels, L, sm);
  else ColorBalanceT(static_cast<uint16_t*>(image), pixels, L, sm);
}

void BayerGreenBalance(const void* src, void* dst, int width, int height, int bits, int phase, float c1,
                       float c2, float c3, float c4) {
  size_t bytes;
  const bool wide = bits >= 9;
  if (src == nullptr || dst == nullptr || !CheckedBytes(width, height, wide ? 2 : 1, &bytes)) return;
  const int p = phase & 3;
  if (wide) {
    GreenBalanceT(static_cast<const uint16_t*>(src), static_cast<uint16_t*>(dst), width, height,
                  MaxOf(std::min(bits, 16)), p, c1, c2, c3, c4);
  } else {
    GreenBalanceT(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), width, height, 255, p, c1, c2,
                  c3, c4);
  }
}

void GBCHS(void* image, int width, int height, int bits, const uint32_t wb[9], uint32_t gammaWord,
           uint32_t kneeWord, int brightness, int contrast, int hue, int saturation) {
  const IMG_LAYOUT L = ImproveLayout(bits);
  size_t bytes;
  if (image == nullptr || !CheckedBytes(width, height, L.pixelBytes, &bytes)) return;
  const bool colour = bits >= 17;
  const int G1 = (gammaWord & 0xFFFF) == 0 ? 10 : int(gammaWord & 0xFFFF);
  const int G2 = gammaWord < 0x10000 ? 10 : int(gammaWord >> 16);
  const bool neutralTones = G1 == 10 && G2 == 10 && brightness == 25 && contrast == 10;
  const bool wbActive = colour && wb != nullptr && !IsZeroOrIdentity(wb);
  if (!colour && neutralTones) return;
  if (colour && neutralTones && hue == 180 && saturation == 10 && !wbActive) return;
  // The tone table covers channel bits up to 12; deeper images are left as they are.
  const int n = L.channelBits;
  if (n > 12) return;
  uint16_t table[kToneEntries];
  BuildToneTable(table, n, G1, G2, kneeWord, brightness, contrast);
  const int64_t max = MaxOf(n);

  const bool matrixPass = colour && (wbActive || hue != 180 || saturation != 10);
  LNG_MATRIX h{};
  int32_t w[9] = {};
  if (matrixPass) {
    InitHueMatrix(h, float(hue - 180), float(saturation) / 10.0f);
    for (int i = 0; i < 9; ++i) w[i] = wb != nullptr ? int32_t(wb[i]) : 0;
  }
  const int32_t* wp = wbActive ? w : nullptr;
  // Every pixel is mapped on its own: bands of rows go to the read-out threads.
  const size_t rowBytes = size_t(width) * L.pixelBytes;
  ParallelRows(uint32_t(height), 16, [&](uint32_t y0, uint32_t y1) {
    void* part = static_cast<uint8_t*>(image) + y0 * rowBytes;
    const size_t count = size_t(y1 - y0) * size_t(width);
    if (matrixPass) MatrixAndTone(part, count, L, table, max, wp, h);
    else if (L.sampleBytes == 1) ToneOnly(static_cast<uint8_t*>(part), count, L, table, max);
    else ToneOnly(static_cast<uint16_t*>(part), count, L, table, max);
  });
}
