// The range filters as they were before their rows went to row kernels and threads: the plain
// per-pixel loops, kept as the reference the present filters must match to the last bit. The
// progress callback and abort flag are left out (the reference runs without them).
#include "denoise_reference.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "ImgImprove.h"

namespace {

// Each filter first copies the source to the destination, then replaces every pixel far enough
// from the edges by a weighted mean of its window. Weights fall off with the difference between
// centre and neighbour, so edges survive while small noise is averaged out. The entry points check
// their arguments, build the weight tables once per call and choose the 8-bit or 16-bit instance
// of a template loop. The loops read from the source alone and write to the destination alone, so
// the two buffers must not overlap and the visiting order does not affect the result.
constexpr int kCentreWeight = 8192;
constexpr int kMaxTableBits = 12;  // 4096-entry tables of the library filters

// ---- weight tables --------------------------------------------------------------------------

// exp(-d^2 / sigma) in single precision; sigma <= 0 is the limit of a vanishing sigma.
float RangeWeight(int d, int sigma) {
  // Sigma 0 must not reach the division: at d = 0 it would give 0 / 0, a NaN weight. A negative
  // sigma would make weights grow with distance.
  if (sigma <= 0) return d == 0 ? 1.0f : 0.0f;
  return std::exp(-float(d) * float(d) / float(sigma));
}

// Integer table of the readers' filters, indexed by 255 + d.
struct IntTable {
  int32_t w[511];
  explicit IntTable(int sigma) {
    // The floor is part of the exact result. With sigma 10 and d = 1, 8192 x e^-0.1 is 7412.7 and
    // is stored as 7412.
    for (int d = -255; d <= 255; ++d) w[255 + d] = int32_t(std::floor(float(kCentreWeight) * RangeWeight(d, sigma)));
  }
  // Samples deeper than the stated bit count can exceed the table even after the caller's shift:
  // 4095 >> 2 = 1023 is read as 255.
  int32_t operator()(int d) const { return w[255 + std::clamp(d, -255, 255)]; }
};

// Float table of |d| = 0 .. max (max < 4096).
struct FloatTable {
  // Entries above max stay uninitialised, so every lookup has to limit its index to max first.
  float w[1 << kMaxTableBits];
  FloatTable(int sigma, int max) {
    for (int d = 0; d <= max; ++d) w[d] = RangeWeight(d, sigma);
  }
};

// 65536 exp(-d^2 / sigma) as integers, |d| = 0 .. max.
struct MonoTable {
  // The entry for d = 0 is 65536, which would not fit in 16 bits.
  uint32_t w[1 << kMaxTableBits];
  MonoTable(int sigma, int max) {
    for (int d = 0; d <= max; ++d) w[d] = uint32_t(std::floor(65536.0f * RangeWeight(d, sigma)));
  }
};

// Byte size of width x height pixels of pixelBytes; false for empty or unrepresentable sizes.
bool ImageBytes(int width, int height, int pixelBytes, size_t* bytes) {
  if (width <= 0 || height <= 0 || pixelBytes <= 0) return false;
  // Three positive ints can multiply to as much as 93 bits, so the product is formed in 128 bits
  // before it is compared.
  const unsigned __int128 n = (unsigned __int128)(unsigned)width * (unsigned)height * (unsigned)pixelBytes;
  // Half of SIZE_MAX keeps sample offsets within the range of the signed ptrdiff_t used for
  // indexing.
  if (n > (unsigned __int128)(SIZE_MAX / 2)) return false;
  *bytes = size_t(n);
  return true;
}

// Sum type of a window: 8-bit samples stay within 32 bits (25 x 255 x 8192 < 2^31), 16-bit ones do not.
template <typename T>
using AccOf = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;

// ---- BayerDenoise ---------------------------------------------------------------------------

template <typename T, typename Acc>
void BayerT(const T* s, T* d, int width, int height, int dist, int shift, const IntTable& tab) {
  const ptrdiff_t w = width;
  // The eight neighbours as sample offsets from the centre. With dist 2 they land on the same
  // plane of a 2x2 mosaic.
  const ptrdiff_t off[8] = {-dist * w - dist, -dist * w, -dist * w + dist, -dist,
                            dist,             dist * w - dist, dist * w, dist * w + dist};
  for (int y = dist; y < height - dist; ++y) {
    const T* row = s + ptrdiff_t(y) * w;
    T* out = d + ptrdiff_t(y) * w;
    for (int x = dist; x < width - dist; ++x) {
      const int c = row[x];
      Acc sum = Acc(kCentreWeight) * c;
      // Starting with the centre's own weight keeps the divisor at 8192 or more, even when all
      // neighbours weigh 0.
      Acc wsum = kCentreWeight;
      for (ptrdiff_t o : off) {
        const int n = row[x + o];
        // The right shift rounds toward minus infinity, so the weights are not symmetric for deep
        // samples: with shift 2 a difference of 3 becomes 0, but -3 becomes -1.
        const int32_t wk = tab((c - n) >> shift);
        sum += Acc(wk) * n;
        wsum += wk;
      }
      // The quotient is truncated, not rounded. Centre 103 among eight 100s with sigma 1 has
      // neighbour weight 1: (8192 x 103 + 8 x 100) / 8200 = 102.997, stored as 102. A weighted
      // mean cannot exceed its largest sample, so the cast loses nothing.
      out[x] = T(sum / wsum);
    }
  }
}

// ---- Denoise --------------------------------------------------------------------------------

template <typename T>
void DenoiseMonoT(const T* s, T* d, int width, int height, int border, int shift, const IntTable& tab) {
  using Acc = AccOf<T>;
  const ptrdiff_t w = width;
  // The window reaches two samples each way, so border must be at least 2; Denoise raises smaller
  // values.
  for (int y = border; y < height - border; ++y) {
    for (int x = border; x < width - border; ++x) {
      const int c = s[y * w + x];
      Acc sum = Acc(kCentreWeight) * c;
      Acc wsum = kCentreWeight;
      for (int dy = -2; dy <= 2; ++dy) {
        const T* row = s + (y + dy) * w + x;
        for (int dx = -2; dx <= 2; ++dx) {
          // The centre is already in both sums.
          if (dx == 0 && dy == 0) continue;
          const int n = row[dx];
          const int32_t wk = tab((c - n) >> shift);
          sum += Acc(wk) * n;
          wsum += wk;
        }
      }
      d[y * w + x] = T(sum / wsum);
    }
  }
}

// Colour: one weight a neighbour from its luminance, applied to the three colour channels. The
// luminances of the 5x5 window slide along the row: each step computes one new column of five.
template <typename T>
void DenoiseColourT(const T* s, T* d, int width, int height, int border, int shift, const IMG_LAYOUT& L,
                    const IntTable& tab) {
  using Acc = AccOf<T>;
  const ptrdiff_t px = L.channels;
  const ptrdiff_t stride = ptrdiff_t(width) * px;
  const int iB = L.iB, iG = L.iG, iR = L.iR;
  // The factors add up to 256 and the sum is left unscaled; the caller's shift removes that factor
  // together with the extra sample depth.
  auto luma = [&](const T* p) { return 77 * int(p[iR]) + 154 * int(p[iG]) + 25 * int(p[iB]); };
  int col[5][5];  // [column x + dx + 2, modulo 5][row dy + 2]
  auto fillColumn = [&](int y, int x) {
    int* c = col[(x % 5 + 5) % 5];
    for (int dy = -2; dy <= 2; ++dy) c[dy + 2] = luma(s + (y + dy) * stride + ptrdiff_t(x) * px);
  };
  for (int y = border; y < height - border; ++y) {
    // Loads four of the five columns for the row's first pixel; the loop below adds the fifth.
    // This has to be redone for each row, since the columns hold luminances of rows y - 2 to y +
    // 2.
    for (int x = border - 2; x < border + 2; ++x) fillColumn(y, x);
    for (int x = border; x < width - border; ++x) {
      // Column x + 2 takes the slot of column x - 3, which has just left the window, because both
      // have the same remainder modulo 5.
      fillColumn(y, x + 2);
      const T* cp = s + y * stride + x * px;
      const int yc = col[x % 5][2];
      Acc sum[3] = {Acc(kCentreWeight) * cp[iB], Acc(kCentreWeight) * cp[iG], Acc(kCentreWeight) * cp[iR]};
      Acc wsum = kCentreWeight;
      for (int dx = -2; dx <= 2; ++dx) {
        // x is at least 2 here, so x + dx is not negative and the plain modulo finds the slot.
        const int* cy = col[(x + dx) % 5];
        for (int dy = -2; dy <= 2; ++dy) {
          if (dx == 0 && dy == 0) continue;
          const T* np = cp + dy * stride + dx * px;
          const int32_t wk = tab((yc - cy[dy + 2]) >> shift);
          sum[0] += Acc(wk) * np[iB];
          sum[1] += Acc(wk) * np[iG];
          sum[2] += Acc(wk) * np[iR];
          wsum += wk;
        }
      }
      T* out = d + y * stride + x * px;
      // Just these three channels are written; any further channel keeps the value copied from the
      // source.
      out[iB] = T(sum[0] / wsum);
      out[iG] = T(sum[1] / wsum);
      out[iR] = T(sum[2] / wsum);
    }
  }
}

// ---- progress of the library filters --------------------------------------------------------

// Runs filterPixel(x, y) over the pixels at least r from each edge.
template <typename F>
int RunWithProgress(const void*, void*, size_t, int width, int height, int r, F filterPixel) {
  // A radius too large for the image leaves these ranges empty, and the destination stays a plain
  // copy.
  for (int y = r; y < height - r; ++y)
    for (int x = r; x < width - r; ++x) filterPixel(x, y);
  return 0;
}

// Splits each pixel into Y, U = R - Y and V = B - Y, averages the three with separate weights,
// then rebuilds the colour. Chroma uses the whole window; luma uses the part within lumaRadius, so
// a luma radius above the window radius has no further effect.
template <typename T>
int YuvT(const T* s, T* d, size_t bytes, int width, int height, const IMG_LAYOUT& L, int lumaRadius, int windowRadius,
         const FloatTable& lumaTab, const FloatTable& chromaTab) {
  const int max = (1 << L.channelBits) - 1;
  const ptrdiff_t px = L.channels;
  const ptrdiff_t stride = ptrdiff_t(width) * px;
  const int iB = L.iB, iG = L.iG, iR = L.iR;
  const int r = windowRadius;
  auto yOf = [&](const T* p) { return (77 * int(p[iR]) + 153 * int(p[iG]) + 26 * int(p[iB])) >> 8; };
  // U and V each span -max to max, so their differences can reach twice max and must be capped to
  // stay in the table.
  auto at = [max](int v) { return std::min(max, std::abs(v)); };
  auto lim = [max](int v) { return std::clamp(v, 0, max); };
  return RunWithProgress(s, d, bytes, width, height, r, [&](int x, int y) {
    const T* cp = s + y * stride + x * px;
    const int yc = yOf(cp), uc = int(cp[iR]) - yc, vc = int(cp[iB]) - yc;
    double sy = 0, swy = 0, su = 0, swu = 0, sv = 0, swv = 0;
    for (int dy = -r; dy <= r; ++dy) {
      for (int dx = -r; dx <= r; ++dx) {
        const T* np = cp + dy * stride + dx * px;
        const int yn = yOf(np), un = int(np[iR]) - yn, vn = int(np[iB]) - yn;
        const double wu = chromaTab.w[at(uc - un)], wv = chromaTab.w[at(vc - vn)];
        su += un * wu;
        swu += wu;
        sv += vn * wv;
        swv += wv;
        if (std::abs(dx) <= lumaRadius && std::abs(dy) <= lumaRadius) {
          const double wy = lumaTab.w[at(yc - yn)];
          sy += yn * wy;
          swy += wy;
        }
      }
    }
    // Sums of weights are never 0 while the centre counts; a luma radius below 0 keeps the centre.
    const int y2 = swy > 0 ? int(sy / swy) : yc;
    // Red and blue are limited first because green is computed from the limited values.
    const int r2 = lim(y2 + (swu > 0 ? int(su / swu) : uc));
    const int b2 = lim(y2 + (swv > 0 ? int(sv / swv) : vc));
    // Approximately solves the luma formula for green. The factors sum to 256, so greys are
    // preserved. For R 180, G 120, B 60, Y is 131 and green becomes (426 x 131 - 128 x 180 - 42 x
    // 60) >> 8 = 118.
    const int g2 = lim((426 * y2 - 128 * r2 - 42 * b2) >> 8);
    T* out = d + y * stride + x * px;
    out[iR] = T(r2);
    out[iG] = T(g2);
    out[iB] = T(b2);
  });
}

// Unlike the 8192-weight filters, the centre is not added separately: the loop visits it with
// difference 0 and the full weight 65536.
template <typename T>
int MonoT(const T* s, T* d, size_t bytes, int width, int height, int r, const MonoTable& tab, int max) {
  const ptrdiff_t w = width;
  return RunWithProgress(s, d, bytes, width, height, r, [&](int x, int y) {
    const int c = s[y * w + x];
    // At 12 bits one term can be 65536 x 4095, and nine of those already exceed a signed 32-bit
    // sum.
    int64_t sum = 0, wsum = 0;
    for (int dy = -r; dy <= r; ++dy) {
      const T* row = s + (y + dy) * w + x;
      for (int dx = -r; dx <= r; ++dx) {
        const int n = row[dx];
        // Samples may hold values above the stated depth; the cap gives them the weight of the
        // largest difference.
        const uint32_t wk = tab.w[std::min(max, std::abs(c - n))];
        sum += int64_t(wk) * n;
        wsum += wk;
      }
    }
    if (wsum != 0) d[y * w + x] = T(sum / wsum);
  });
}

}  // namespace

namespace reference {

// Null pointers or an invalid size return before the destination is touched. Otherwise it receives
// at least a copy of the source.
void BayerDenoise(const void* src, void* dst, int width, int height, int sigma, int bits, int bayer) {
  const int sampleBytes = bits > 8 ? 2 : 1;
  size_t bytes;
  if (src == nullptr || dst == nullptr || !ImageBytes(width, height, sampleBytes, &bytes)) return;
  // The copy supplies the unfiltered border and has to come before filtering, or it would
  // overwrite the results.
  std::memcpy(dst, src, bytes);
  const int dist = bayer ? 2 : 1;
  // The smallest image with an interior pixel is 3x3, or 5x5 with the Bayer flag.
  if (width < 2 * dist + 1 || height < 2 * dist + 1) return;
  const IntTable tab(sigma);
  if (sampleBytes == 1) {
    BayerT<uint8_t, AccOf<uint8_t>>(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), width, height, dist, 0,
                             tab);
  } else {
    // Differences are scaled down to the 8-bit range of the table. The cap at 31 keeps the shift
    // valid for an int whatever bits says.
    BayerT<uint16_t, AccOf<uint16_t>>(static_cast<const uint16_t*>(src), static_cast<uint16_t*>(dst), width, height, dist,
                              std::min(bits - 8, 31), tab);
  }
}

void Denoise(const void* src, void* dst, int width, int height, int border, int sigma, int bits) {
  const IMG_LAYOUT L = ImproveLayout(bits);
  size_t bytes;
  if (src == nullptr || dst == nullptr || !ImageBytes(width, height, L.pixelBytes, &bytes)) return;
  std::memcpy(dst, src, bytes);
  // The 5x5 window needs two rows and columns around every filtered pixel.
  const int b = std::max(border, 2);
  // A side of 2b + 1 leaves one filtered row or column; anything smaller is only copied.
  if (width <= 2 * b || height <= 2 * b) return;
  const IntTable tab(sigma);
  if (L.channels == 1) {
    // Differences of 8-bit samples already fit the table and need no shift; wider samples drop
    // their bits above 8.
    if (L.sampleBytes == 1)
      DenoiseMonoT(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), width, height, b, 0, tab);
    else
      DenoiseMonoT(static_cast<const uint16_t*>(src), static_cast<uint16_t*>(dst), width, height, b, bits - 8, tab);
  } else {
    // Luminance differences reach 256 x the channel range; the shift brings them to +-255.
    const int shift = L.channelBits;
    if (L.sampleBytes == 1)
      DenoiseColourT(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), width, height, b, shift, L, tab);
    else
      DenoiseColourT(static_cast<const uint16_t*>(src), static_cast<uint16_t*>(dst), width, height, b, shift, L, tab);
  }
}

int DenoiseYUV(const void* src, void* dst, int width, int height, int bits, int lumaRadius, int lumaSigma,
               int windowRadius, int chromaSigma) {
  const IMG_LAYOUT L = ImproveLayout(bits);
  size_t bytes;
  if (src == nullptr || dst == nullptr || !ImageBytes(width, height, L.pixelBytes, &bytes)) return 0;
  std::memcpy(dst, src, bytes);
  // This check must precede the tables: 13 bits would fill 8192 entries in arrays of 4096.
  if (L.channels < 3 || L.channelBits > kMaxTableBits) return 0;
  const int max = (1 << L.channelBits) - 1;
  const FloatTable lumaTab(lumaSigma, max), chromaTab(chromaSigma, max);
  // Radius 0 still rewrites every pixel through the luma round trip, so green can change slightly
  // even without averaging.
  const int r = std::max(windowRadius, 0);
  if (L.sampleBytes == 1)
    return YuvT(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), bytes, width, height, L, lumaRadius, r,
                lumaTab, chromaTab);
  return YuvT(static_cast<const uint16_t*>(src), static_cast<uint16_t*>(dst), bytes, width, height, L, lumaRadius, r,
              lumaTab, chromaTab);
}

int DenoiseMono(const void* src, void* dst, int width, int height, int bits, int radius, int sigma) {
  const int sampleBytes = bits > 8 ? 2 : 1;
  size_t bytes;
  // The depth is tested here because a negative bits would be an invalid shift count for max
  // below.
  if (src == nullptr || dst == nullptr || bits < 1 || !ImageBytes(width, height, sampleBytes, &bytes)) return 0;
  std::memcpy(dst, src, bytes);
  // Deeper samples have no table, so the copy is the result and the return value is still 0.
  if (bits > kMaxTableBits) return 0;
  const int max = (1 << bits) - 1;
  const MonoTable tab(sigma, max);
  // A negative radius becomes 0, where each pixel averages only with itself and comes out
  // unchanged.
  const int r = std::max(radius, 0);
  if (sampleBytes == 1)
    return MonoT(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), bytes, width, height, r, tab, max);
  return MonoT(static_cast<const uint16_t*>(src), static_cast<uint16_t*>(dst), bytes, width, height, r, tab, max);
}

}  // namespace reference
