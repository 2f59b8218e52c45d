// Range filters of the driver (see ImgDenoise.h).
//
// The readers' filters (BayerDenoise, Denoise) weigh neighbours from an integer table of 511
// entries, entry 255 + d = floor(8192 exp(-d^2 / sigma)) in single precision, and the centre by
// 8192; a difference beyond +-255 (samples above their stated depth) takes the end entry. Sums
// are 64-bit where 32 bits could overflow (16-bit samples), so the results equal those of 32-bit
// sums wherever those hold. The library filters (DenoiseYUV, DenoiseMono, NoiseKiller) use tables
// of 4096 entries, so they take at most 12 bits a channel. No filter allocates memory.
//
// Each output pixel reads the source only, so the spatial filters run in bands of rows on the
// read-out threads, and their rows go through the widest row kernel the processor runs
// (ImgDenoiseKernels.h); the per-pixel code here is the baseline form, and every form gives the
// same integers.
#include "ImgDenoise.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

#include "ImgDenoiseKernels.h"
#include "KernelForms.h"
#include "ImgImprove.h"
#include "ParallelRows.h"

namespace {

constexpr int kCentreWeight = 8192;
constexpr int kMaxTableBits = 12;  // 4096-entry tables of the library filters

// ---- process-wide callback and abort flag -----------------------------------------------------

struct CallbackPair {
  ImgProcessingCallback fn = nullptr;
  void* user = nullptr;
};
std::mutex g_callbackLock;
CallbackPair g_callback;
std::atomic<int> g_abort{0};

CallbackPair CurrentCallback() {
  std::lock_guard<std::mutex> hold(g_callbackLock);
  return g_callback;
}

// ---- weight tables --------------------------------------------------------------------------

// exp(-d^2 / sigma) in single precision; sigma <= 0 is the limit of a vanishing sigma.
float RangeWeight(int d, int sigma) {
  if (sigma <= 0) return d == 0 ? 1.0f : 0.0f;
  return std::exp(-float(d) * float(d) / float(sigma));
}

// Integer table of the readers' filters, indexed by 255 + d.
struct IntTable {
  int32_t w[511];
  explicit IntTable(int sigma) {
    for (int d = -255; d <= 255; ++d) w[255 + d] = int32_t(std::floor(float(kCentreWeight) * RangeWeight(d, sigma)));
  }
  int32_t operator()(int d) const { return w[255 + std::clamp(d, -255, 255)]; }
};

// Float table of |d| = 0 .. max (max < 4096).
struct FloatTable {
  float w[1 << kMaxTableBits];
  FloatTable(int sigma, int max) {
    for (int d = 0; d <= max; ++d) w[d] = RangeWeight(d, sigma);
  }
};

// 65536 exp(-d^2 / sigma) as integers, |d| = 0 .. max.
struct MonoTable {
  uint32_t w[1 << kMaxTableBits];
  MonoTable(int sigma, int max) {
    for (int d = 0; d <= max; ++d) w[d] = uint32_t(std::floor(65536.0f * RangeWeight(d, sigma)));
  }
};

// Byte size of width x height pixels of pixelBytes; false for empty or unrepresentable sizes.
bool ImageBytes(int width, int height, int pixelBytes, size_t* bytes) {
  if (width <= 0 || height <= 0 || pixelBytes <= 0) return false;
  const unsigned __int128 n = (unsigned __int128)(unsigned)width * (unsigned)height * (unsigned)pixelBytes;
  if (n > (unsigned __int128)(SIZE_MAX / 2)) return false;
  *bytes = size_t(n);
  return true;
}

// Sum type of a window: 8-bit samples stay within 32 bits (25 x 255 x 8192 < 2^31), 16-bit ones do not.
template <typename T>
using AccOf = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;

// ---- BayerDenoise ---------------------------------------------------------------------------

// The eight neighbours of a centre, as element offsets.
void BayerOffsets(ptrdiff_t w, int dist, ptrdiff_t off[8]) {
  const ptrdiff_t o[8] = {-dist * w - dist, -dist * w, -dist * w + dist, -dist,
                          dist,             dist * w - dist, dist * w, dist * w + dist};
  std::copy(o, o + 8, off);
}

// Rows [y0, y1), all inside the interior.
template <typename T, typename Acc>
void BayerT(const T* s, T* d, int width, int y0, int y1, int dist, int shift, const IntTable& tab) {
  const ptrdiff_t w = width;
  ptrdiff_t off[8];
  BayerOffsets(w, dist, off);
  for (int y = y0; y < y1; ++y) {
    const T* row = s + ptrdiff_t(y) * w;
    T* out = d + ptrdiff_t(y) * w;
    for (int x = dist; x < width - dist; ++x) {
      const int c = row[x];
      Acc sum = Acc(kCentreWeight) * c;
      Acc wsum = kCentreWeight;
      for (ptrdiff_t o : off) {
        const int n = row[x + o];
        const int32_t wk = tab((c - n) >> shift);
        sum += Acc(wk) * n;
        wsum += wk;
      }
      out[x] = T(sum / wsum);
    }
  }
}

// ---- Denoise --------------------------------------------------------------------------------

// Rows [y0, y1), all inside the interior.
template <typename T>
void DenoiseMonoT(const T* s, T* d, int width, int y0, int y1, int border, int shift, const IntTable& tab) {
  using Acc = AccOf<T>;
  const ptrdiff_t w = width;
  for (int y = y0; y < y1; ++y) {
    for (int x = border; x < width - border; ++x) {
      const int c = s[y * w + x];
      Acc sum = Acc(kCentreWeight) * c;
      Acc wsum = kCentreWeight;
      for (int dy = -2; dy <= 2; ++dy) {
        const T* row = s + (y + dy) * w + x;
        for (int dx = -2; dx <= 2; ++dx) {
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
void DenoiseColourT(const T* s, T* d, int width, int y0, int y1, int border, int shift, const IMG_LAYOUT& L,
                    const IntTable& tab) {
  using Acc = AccOf<T>;
  const ptrdiff_t px = L.channels;
  const ptrdiff_t stride = ptrdiff_t(width) * px;
  const int iB = L.iB, iG = L.iG, iR = L.iR;
  auto luma = [&](const T* p) { return 77 * int(p[iR]) + 154 * int(p[iG]) + 25 * int(p[iB]); };
  int col[5][5];  // [column x + dx + 2, modulo 5][row dy + 2]
  auto fillColumn = [&](int y, int x) {
    int* c = col[(x % 5 + 5) % 5];
    for (int dy = -2; dy <= 2; ++dy) c[dy + 2] = luma(s + (y + dy) * stride + ptrdiff_t(x) * px);
  };
  for (int y = y0; y < y1; ++y) {
    for (int x = border - 2; x < border + 2; ++x) fillColumn(y, x);
    for (int x = border; x < width - border; ++x) {
      fillColumn(y, x + 2);
      const T* cp = s + y * stride + x * px;
      const int yc = col[x % 5][2];
      Acc sum[3] = {Acc(kCentreWeight) * cp[iB], Acc(kCentreWeight) * cp[iG], Acc(kCentreWeight) * cp[iR]};
      Acc wsum = kCentreWeight;
      for (int dx = -2; dx <= 2; ++dx) {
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
      out[iB] = T(sum[0] / wsum);
      out[iG] = T(sum[1] / wsum);
      out[iR] = T(sum[2] / wsum);
    }
  }
}

// ---- the wide forms' rows -------------------------------------------------------------------

// The readers' table by |d| (it is symmetric: d and -d square alike). An index past 255 took the
// end entry, which the limit keeps.
void ReaderLookup(const IntTable& tab, denoise::RangeLookup* look) {
  int last = 0;
  for (int a = 0; a <= 255; ++a) {
    look->w[a] = tab.w[255 + a];
    if (look->w[a] != 0) last = a;
  }
  look->limit = std::min(last + 1, 255);
}

// The library mono table by |d|, d limited to max.
void LibraryLookup(const uint32_t* w, int max, denoise::RangeLookup* look) {
  int last = 0;
  for (int a = 0; a <= max; ++a) {
    look->w[a] = int32_t(w[a]);
    if (w[a] != 0) last = a;
  }
  look->limit = std::min(last + 1, max);
  for (int a = max + 1; a < 32; ++a) look->w[a] = 0;
}

template <typename T>
void ReaderRow(const denoise::Kernels& K, const T* centre, T* out, int n, const ptrdiff_t* off, int count, int shift,
               const denoise::RangeLookup& look) {
  if constexpr (sizeof(T) == 1) K.readerMono8(centre, out, n, off, count, shift, look);
  else K.readerMono16(centre, out, n, off, count, shift, look);
}

// Mono 5x5 rows [y0, y1) by the row kernel.
template <typename T>
void DenoiseMonoRows(const denoise::Kernels& K, const T* s, T* d, int width, int y0, int y1, int border, int shift,
                     const denoise::RangeLookup& look) {
  const ptrdiff_t w = width;
  ptrdiff_t off[24];
  int k = 0;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      if (dx != 0 || dy != 0) off[k++] = dy * w + dx;
  for (int y = y0; y < y1; ++y)
    ReaderRow(K, s + y * w + border, d + y * w + border, width - 2 * border, off, 24, shift, look);
}

// Colour 5x5 rows [y0, y1) by the row kernel: tiles of columns, each going down the rows with its
// five planar rows (luminance and the three channels) in a ring on the stack.
template <typename T>
void DenoiseColourRows(const denoise::Kernels& K, const T* s, T* d, int width, int y0, int y1, int border, int shift,
                       const IMG_LAYOUT& L, const denoise::RangeLookup& look) {
  constexpr int kTile = 256, kSpan = kTile + 4;
  int32_t ring[5][kSpan];
  uint16_t ring16[5][kSpan];  // 8-bit channels: the luminances again as words, by the form's fill
  uint16_t planes[3][5][kSpan];
  uint16_t out[3][kTile];
  const ptrdiff_t px = L.channels;
  const ptrdiff_t stride = ptrdiff_t(width) * px;
  const int iB = L.iB, iG = L.iG, iR = L.iR;
  const int x1 = width - border;
  for (int x0 = border; x0 < x1; x0 += kTile) {
    const int n = std::min(kTile, x1 - x0);
    auto fill = [&](int sy) {
      const int slot = sy % 5;
      const T* p = s + sy * stride + ptrdiff_t(x0 - 2) * px;
      int32_t* yr = ring[slot];
      uint16_t* b = planes[0][slot];
      uint16_t* g = planes[1][slot];
      uint16_t* r = planes[2][slot];
      if constexpr (sizeof(T) == 1) {
        if (K.readerColourFill8 != nullptr) {
          K.readerColourFill8(p, int(px), iB, iG, iR, n + 4, yr, ring16[slot], b, g, r);
          return;
        }
      }
      for (int i = 0; i < n + 4; ++i, p += px) {
        b[i] = p[iB];
        g[i] = p[iG];
        r[i] = p[iR];
        yr[i] = 77 * int(p[iR]) + 154 * int(p[iG]) + 25 * int(p[iB]);
      }
    };
    for (int sy = y0 - 2; sy < y0 + 2; ++sy) fill(sy);
    for (int y = y0; y < y1; ++y) {
      fill(y + 2);
      denoise::ColourRows rows;
      for (int r = 0; r < 5; ++r) {
        const int slot = (y - 2 + r) % 5;
        rows.y[r] = ring[slot];
        rows.y16[r] = sizeof(T) == 1 && K.readerColourFill8 != nullptr ? ring16[slot] : nullptr;
        rows.b[r] = planes[0][slot];
        rows.g[r] = planes[1][slot];
        rows.r[r] = planes[2][slot];
      }
      K.readerColour(rows, n, shift, sizeof(T) == 2, look, out[0], out[1], out[2]);
      T* o = d + y * stride + ptrdiff_t(x0) * px;
      if constexpr (sizeof(T) == 1) {
        if (K.readerColourStore8 != nullptr) {
          K.readerColourStore8(out[0], out[1], out[2], n, o, int(px), iB, iG, iR);
          continue;
        }
      }
      for (int i = 0; i < n; ++i, o += px) {
        o[iB] = T(out[0][i]);
        o[iG] = T(out[1][i]);
        o[iR] = T(out[2][i]);
      }
    }
  }
}

// ---- progress of the library filters --------------------------------------------------------

// Runs the interior pixels (at least r from each edge): rowsFn(y0, y1, x0, n, out, outStride)
// writes the results of pixels x0 .. x0 + n - 1 of rows y0 .. y1 - 1 to out, row after row
// outStride samples apart (px samples a pixel; what it leaves keeps its value). Without a callback
// the rows go in bands to the read-out threads and the abort flag is read after every few rows;
// with one the pixels go in order on the caller, the callback and the flag after each. First
// copies src to dst (the interior rows in their bands, just before they are filtered); on abort
// dst is restored from src. Returns the final callback's result.
template <typename T, typename RowsFn>
int RunWithProgress(const T* src, T* dst, size_t bytes, int width, int height, int r, int px, RowsFn rowsFn) {
  g_abort.store(0, std::memory_order_relaxed);
  const CallbackPair cb = CurrentCallback();
  const int64_t iw = int64_t(width) - 2 * int64_t(r), ih = int64_t(height) - 2 * int64_t(r);
  const int64_t interior64 = iw > 0 && ih > 0 ? iw * ih : 0;
  const int total = int(std::min<int64_t>(interior64, INT_MAX));
  if (interior64 == 0 || cb.fn != nullptr) std::memcpy(dst, src, bytes);
  if (interior64 == 0) return cb.fn != nullptr ? cb.fn(cb.user, 0, total) : 0;
  const ptrdiff_t stride = ptrdiff_t(width) * px;
  if (cb.fn == nullptr) {
    constexpr int kRowsBetweenChecks = 32;
    std::atomic<bool> aborted{false};
    const size_t edgeBytes = size_t(r) * size_t(stride) * sizeof(T);
    std::memcpy(dst, src, edgeBytes);
    std::memcpy(dst + (height - r) * stride, src + (height - r) * stride, edgeBytes);
    ParallelRows(uint32_t(ih), 8, [&](uint32_t b0, uint32_t b1) {
      // The band in equal parts of about kRowsBetweenChecks rows: the pair kernels fill their
      // ring of the rows below anew for each part, which a short last part pays almost whole.
      const int rows = int(b1 - b0);
      const int parts = std::max(1, (rows + kRowsBetweenChecks / 2) / kRowsBetweenChecks);
      const int step = (rows + parts - 1) / parts;
      for (int y = r + int(b0); y < r + int(b1); y += step) {
        if (aborted.load(std::memory_order_relaxed)) return;
        const int y1 = std::min(r + int(b1), y + step);
        std::memcpy(dst + y * stride, src + y * stride, size_t(y1 - y) * size_t(stride) * sizeof(T));
        rowsFn(y, y1, r, int(iw), dst + y * stride + ptrdiff_t(r) * px, stride);
        if (g_abort.load(std::memory_order_relaxed) == 1) aborted.store(true, std::memory_order_relaxed);
      }
    });
    if (aborted.load()) std::memcpy(dst, src, bytes);
    return 0;
  }
  constexpr int kChunk = 64;
  T part[kChunk * 4];
  int64_t done = 0;
  for (int y = r; y < height - r; ++y) {
    for (int x0 = r; x0 < width - r; x0 += kChunk) {
      const int n = std::min(kChunk, width - r - x0);
      T* at = dst + y * stride + ptrdiff_t(x0) * px;
      std::copy(at, at + ptrdiff_t(n) * px, part);
      rowsFn(y, y + 1, x0, n, part, 0);
      for (int i = 0; i < n; ++i) {
        std::copy(part + i * px, part + (i + 1) * px, at + i * px);
        ++done;
        cb.fn(cb.user, int(std::min<int64_t>(done, INT_MAX)), total);
        if (g_abort.load(std::memory_order_relaxed) == 1) {
          std::memcpy(dst, src, bytes);
          return cb.fn(cb.user, 0, total);
        }
      }
    }
  }
  return cb.fn(cb.user, 0, total);
}

// Columns of a tile of the luma/chroma filter's rows.
constexpr int kYuvTile = 64;

// A tile row's planar R', G', B' results into its pixels.
template <typename T>
void YuvStore(const denoise::Kernels& K, const int32_t (*res)[kYuvTile], int n, T* o, const IMG_LAYOUT& L) {
  const int px = L.channels;
  if constexpr (sizeof(T) == 1) {
    if (K.libraryYuvStore8 != nullptr) return K.libraryYuvStore8(res[0], res[1], res[2], n, o, px, L.iB, L.iG, L.iR);
  } else if (K.libraryYuvStore16 != nullptr) {
    return K.libraryYuvStore16(res[0], res[1], res[2], n, o, px, L.iB, L.iG, L.iR);
  }
  for (int i = 0; i < n; ++i, o += px) {
    o[L.iR] = T(res[0][i]);
    o[L.iG] = T(res[1][i]);
    o[L.iB] = T(res[2][i]);
  }
}

// Library luma/chroma rows [y0, y1), pixels x0 .. x0 + n - 1, by the row kernel: tiles of columns,
// each going down the rows with the window's planar Y, U, V rows in a ring on the stack.
template <typename T>
void YuvRows(const denoise::Kernels& K, const T* s, int width, int y0, int y1, int x0, int n, T* out,
             ptrdiff_t outStride, const IMG_LAYOUT& L, int r, int lumaRadius, const denoise::FloatLookup& lumaLook,
             const denoise::FloatLookup& chromaLook, int max) {
  constexpr int kTile = kYuvTile, kRows = 2 * denoise::kMaxYuvRadius + 1, kSpan = kTile + kRows;
  int32_t ys[kRows][kSpan], us[kRows][kSpan], vs[kRows][kSpan];
  double yd[kRows][kSpan], ud[kRows][kSpan], vd[kRows][kSpan];
  int32_t res[3][kTile];
  const ptrdiff_t px = L.channels;
  const ptrdiff_t stride = ptrdiff_t(width) * px;
  const int iB = L.iB, iG = L.iG, iR = L.iR;
  const int window = 2 * r + 1;
  for (int t0 = 0; t0 < n; t0 += kTile) {
    const int tn = std::min(kTile, n - t0);
    const int left = x0 + t0 - r;
    auto fill = [&](int sy) {
      const int slot = sy % window;
      const T* p = s + sy * stride + ptrdiff_t(left) * px;
      const denoise::YuvPlanes planes = {ys[slot], us[slot], vs[slot], yd[slot], ud[slot], vd[slot]};
      if constexpr (sizeof(T) == 1) K.libraryYuvFill8(p, int(px), iB, iG, iR, tn + 2 * r, planes);
      else K.libraryYuvFill16(p, int(px), iB, iG, iR, tn + 2 * r, planes);
    };
    for (int sy = y0 - r; sy < y0 + r; ++sy) fill(sy);
    for (int y = y0; y < y1; ++y) {
      fill(y + r);
      denoise::YuvRows rows;
      for (int k = 0; k < window; ++k) {
        const int slot = (y - r + k) % window;
        rows.y[k] = ys[slot];
        rows.u[k] = us[slot];
        rows.v[k] = vs[slot];
        rows.yd[k] = yd[slot];
        rows.ud[k] = ud[slot];
        rows.vd[k] = vd[slot];
      }
      K.libraryYuv(rows, tn, r, lumaRadius, lumaLook, chromaLook, max, res[0], res[1], res[2]);
      YuvStore(K, res, tn, out + (y - y0) * outStride + ptrdiff_t(t0) * px, L);
    }
  }
}

// The same rows by the pair kernels. A pair of pixels weighs the same in both pixels' sums, so
// for each forward offset o = (dy, dx) (dy > 0, or dy = 0 and dx > 0) the weight between every
// pixel and the one at o from it is looked up once, into a row kept in a ring while the rows
// below still read it: pixel p reads its neighbour p + o's weight at p, and its neighbour p - o's
// at p - o. The sums then go in the window's order.
template <typename T>
void YuvPairRows(const denoise::Kernels& K, const T* s, int width, int y0, int y1, int x0, int n, T* out,
                 ptrdiff_t outStride, const IMG_LAYOUT& L, int r, int lumaRadius, const denoise::FloatLookup& lumaLook,
                 const denoise::FloatLookup& chromaLook, int max) {
  constexpr int kR = denoise::kMaxPairRadius, kTile = kYuvTile;
  // a row: the tile, r columns each side and room for the pair kernel's last vector
  constexpr int kStride = (kTile + 2 * kR + 8 + 15) / 16 * 16;
  constexpr int kRows = 2 * kR + 1, kForward = (kRows * kRows - 1) / 2;
  // weight rows: the forward offsets' rings of r + 1 rows, then a row of the centre's weight
  constexpr int kWeightRows = kForward * (kR + 1) + 1, kCentre = kWeightRows - 1;
  // Planes of rows kStride apart, each channel's after the one before: values and integers of U,
  // V, Y (kRows rows each), weights of U and V (kWeightRows each) and of Y.
  constexpr ptrdiff_t kPlane = ptrdiff_t(kRows) * kStride, kWeightPlane = ptrdiff_t(kWeightRows) * kStride;
  alignas(64) float values[3 * kPlane];
  alignas(64) int32_t ints[3 * kPlane];
  alignas(64) float chroma[2 * kWeightPlane];
  alignas(64) float luma[kWeightPlane];
  auto valueRow = [&](int c, int slot) { return values + c * kPlane + slot * kStride; };
  auto intRow = [&](int c, int slot) { return ints + c * kPlane + slot * kStride; };
  int32_t res[3][kTile];
  std::memset(ints, 0, sizeof(ints));  // the pair kernel's last vector reads past the filled columns
  std::fill_n(chroma + kCentre * kStride, kStride, chromaLook.w[0]);
  std::fill_n(chroma + kWeightPlane + kCentre * kStride, kStride, chromaLook.w[0]);
  std::fill_n(luma + kCentre * kStride, kStride, lumaLook.w[0]);
  const ptrdiff_t px = L.channels;
  const ptrdiff_t stride = ptrdiff_t(width) * px;
  const int iB = L.iB, iG = L.iG, iR = L.iR;
  const int window = 2 * r + 1, lr = std::min(lumaRadius, r);
  denoise::YuvPairSums common;
  common.uv = values;
  common.y = values + 2 * kPlane;
  common.uvi = ints;
  common.yi = ints + 2 * kPlane;
  common.wuv = chroma;
  common.wy = luma;
  common.vOffset = kPlane;
  common.wOffset = kWeightPlane;
  common.count = window * window;
  common.lumaCount = lr >= 0 ? (2 * lr + 1) * (2 * lr + 1) : 0;
  // 8-bit values are summed as they are (their bound, reaching 255, is small enough); deeper ones
  // as differences to the centre, whose weights fall with them: sum |d| w <= (n - 1) spread, and
  // W >= 1, the centre's own weight.
  common.centred = sizeof(T) > 1;
  common.chromaReach = common.centred ? float(common.count - 1) * chromaLook.spread : 255.0f;
  common.lumaReach = common.centred ? float(std::max(common.lumaCount - 1, 0)) * lumaLook.spread : 255.0f;
  common.chromaCentre = chromaLook.w[0];
  common.lumaCentreWeight = lumaLook.w[0];
  common.chromaFlat = chromaLook.flat;
  common.lumaFlat = lumaLook.flat;
  // index of a forward offset among those of radius rad, and of its weight row at a ring slot
  auto forward = [](int rad, int dy, int dx) { return dy == 0 ? dx - 1 : rad + (dy - 1) * (2 * rad + 1) + dx + rad; };
  auto weightRow = [](int h, int slot) { return (h * (kR + 1) + slot) * kStride; };
  // The entries of a row depend on its slots in the two rings alone: one set for each row of their
  // common period.
  int period = window;
  while (period % (r + 1) != 0) period += window;
  denoise::YuvPairSums phases[kRows * (kR + 1)];
  for (int i = 0; i < period; ++i) {
    const int y = y0 + i;
    int vslot[kRows], wslot[kRows];  // the slots of the rows y + dy, dy = -r .. r
    for (int dy = -r; dy <= r; ++dy) {
      vslot[dy + r] = (y + dy) % window;
      wslot[dy + r] = (y + dy) % (r + 1);
    }
    // Entry (dy, dx): the value at row y + dy, column dx from the pixel; the weight of a forward
    // offset at the pixel, of a backward one at the neighbour's forward pair.
    auto entry = [&](int rad, int dy, int dx, int* value, int* weight) {
      *value = vslot[dy + r] * kStride + r + dx;
      if (dy == 0 && dx == 0) *weight = kCentre * kStride;
      else if (dy > 0 || (dy == 0 && dx > 0)) *weight = weightRow(forward(rad, dy, dx), wslot[r]) + r;
      else *weight = weightRow(forward(rad, -dy, -dx), wslot[dy + r]) + r + dx;
    };
    denoise::YuvPairSums& at = phases[i];
    at = common;
    int k = 0;
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx, ++k) entry(r, dy, dx, &at.value[k], &at.weight[k]);
    k = 0;
    for (int dy = -lr; dy <= lr; ++dy)
      for (int dx = -lr; dx <= lr; ++dx, ++k) entry(lr, dy, dx, &at.lumaValue[k], &at.lumaWeight[k]);
    at.centre = vslot[r] * kStride + r;
  }
  for (int t0 = 0; t0 < n; t0 += kTile) {
    const int tn = std::min(kTile, n - t0);
    const int left = x0 + t0 - r;
    auto fill = [&](int sy) {
      const int slot = sy % window;
      const T* p = s + sy * stride + ptrdiff_t(left) * px;
      const denoise::YuvPairPlanes planes = {intRow(2, slot),   intRow(0, slot),   intRow(1, slot),
                                             valueRow(2, slot), valueRow(0, slot), valueRow(1, slot)};
      if constexpr (sizeof(T) == 1) K.libraryYuvPairFill8(p, int(px), iB, iG, iR, tn + 2 * r, planes);
      else K.libraryYuvPairFill16(p, int(px), iB, iG, iR, tn + 2 * r, planes);
    };
    // Weights at row t of the forward offsets with dy >= from, over the columns either pixel reads
    // (in whole vectors: the rows have room for them).
    auto pairs = [&](int t, int from) {
      const int a = t % window, slot = t % (r + 1);
      for (int dy = from; dy <= r; ++dy) {
        const int b = (t + dy) % window;
        for (int dx = dy == 0 ? 1 : -r; dx <= r; ++dx) {
          const int lo = r + std::min(0, -dx), cnt = (tn + std::abs(dx) + 7) / 8 * 8;
          K.libraryYuvPairs(intRow(0, a) + lo, intRow(0, b) + lo + dx, kPlane, cnt, chromaLook,
                            chroma + weightRow(forward(r, dy, dx), slot) + lo, kWeightPlane);
          if (dy <= lr && std::abs(dx) <= lr)
            K.libraryYuvPairs(intRow(2, a) + lo, intRow(2, b) + lo + dx, 0, cnt, lumaLook,
                              luma + weightRow(forward(lr, dy, dx), slot) + lo, 0);
        }
      }
    };
    for (int sy = y0 - r; sy < y0 + r; ++sy) fill(sy);
    for (int j = r; j >= 1; --j) pairs(y0 - j, j);
    for (int y = y0; y < y1; ++y) {
      fill(y + r);
      pairs(y, 0);
      K.libraryYuvSums(phases[(y - y0) % period], tn, max, res[0], res[1], res[2]);
      YuvStore(K, res, tn, out + (y - y0) * outStride + ptrdiff_t(t0) * px, L);
    }
  }
}

// The lookup of a table of channels up to max in samples up to typeMax.
void FloatLookupOf(const FloatTable& tab, int max, int typeMax, denoise::FloatLookup* look) {
  int last = 0;
  for (int a = 0; a <= max; ++a) {
    look->w[a] = tab.w[a];
    if (tab.w[a] != 0.0f) last = a;
  }
  look->limit = std::min(last + 1, max);
  for (int a = max + 1; a < 128; ++a) look->w[a] = 0.0f;
  // Differences up to 2 typeMax: those past the limit weigh w[limit].
  double spread = 2.0 * typeMax * look->w[look->limit];
  float most = 0;
  for (int d = 1; d <= look->limit; ++d) {
    spread = std::max(spread, double(d) * look->w[d]);
    most = std::max(most, look->w[d]);
  }
  look->spread = float(spread);
  look->flat = look->w[0] == 1.0f && most <= 1.0f - 0x1p-12f;
}

template <typename T>
int YuvT(const T* s, T* d, size_t bytes, int width, int height, const IMG_LAYOUT& L, int lumaRadius, int windowRadius,
         const FloatTable& lumaTab, const FloatTable& chromaTab) {
  const int max = (1 << L.channelBits) - 1;
  const ptrdiff_t px = L.channels;
  const ptrdiff_t stride = ptrdiff_t(width) * px;
  const int iB = L.iB, iG = L.iG, iR = L.iR;
  const int r = windowRadius;
  auto yOf = [&](const T* p) { return (77 * int(p[iR]) + 153 * int(p[iG]) + 26 * int(p[iB])) >> 8; };
  auto at = [max](int v) { return std::min(max, std::abs(v)); };
  auto lim = [max](int v) { return std::clamp(v, 0, max); };
  auto pixel = [&](int x, int y, T* out) {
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
    const int r2 = lim(y2 + (swu > 0 ? int(su / swu) : uc));
    const int b2 = lim(y2 + (swv > 0 ? int(sv / swv) : vc));
    const int g2 = lim((426 * y2 - 128 * r2 - 42 * b2) >> 8);
    out[iR] = T(r2);
    out[iG] = T(g2);
    out[iB] = T(b2);
  };
  const denoise::Kernels& K = denoise::CurrentKernels();
  if (K.libraryYuv == nullptr || r > denoise::kMaxYuvRadius) {
    return RunWithProgress(s, d, bytes, width, height, r, int(px),
                           [&](int y0, int y1, int x0, int n, T* out, ptrdiff_t outStride) {
                             for (int y = y0; y < y1; ++y)
                               for (int i = 0; i < n; ++i) pixel(x0 + i, y, out + (y - y0) * outStride + i * px);
                           });
  }
  denoise::FloatLookup lumaLook, chromaLook;
  FloatLookupOf(lumaTab, max, int(std::numeric_limits<T>::max()), &lumaLook);
  FloatLookupOf(chromaTab, max, int(std::numeric_limits<T>::max()), &chromaLook);
  if (K.libraryYuvPairs != nullptr && r <= denoise::kMaxPairRadius)
    return RunWithProgress(s, d, bytes, width, height, r, int(px),
                           [&](int y0, int y1, int x0, int n, T* out, ptrdiff_t outStride) {
                             YuvPairRows(K, s, width, y0, y1, x0, n, out, outStride, L, r, lumaRadius, lumaLook,
                                         chromaLook, max);
                           });
  return RunWithProgress(s, d, bytes, width, height, r, int(px),
                         [&](int y0, int y1, int x0, int n, T* out, ptrdiff_t outStride) {
                           YuvRows(K, s, width, y0, y1, x0, n, out, outStride, L, r, lumaRadius, lumaLook, chromaLook,
                                   max);
                         });
}

template <typename T>
int MonoT(const T* s, T* d, size_t bytes, int width, int height, int r, const MonoTable& tab, int max) {
  const ptrdiff_t w = width;
  auto pixel = [&](int x, int y, T* out) {
    const int c = s[y * w + x];
    int64_t sum = 0, wsum = 0;
    for (int dy = -r; dy <= r; ++dy) {
      const T* row = s + (y + dy) * w + x;
      for (int dx = -r; dx <= r; ++dx) {
        const int n = row[dx];
        const uint32_t wk = tab.w[std::min(max, std::abs(c - n))];
        sum += int64_t(wk) * n;
        wsum += wk;
      }
    }
    if (wsum != 0) *out = T(sum / wsum);
  };
  const denoise::Kernels& K = denoise::CurrentKernels();
  // The row kernels keep a window row's sums within 32 bits: at most 255 pixels wide.
  const bool wide = (sizeof(T) == 1 ? K.libraryMono8 != nullptr : K.libraryMono16 != nullptr) && r <= 127;
  if (!wide) {
    return RunWithProgress(s, d, bytes, width, height, r, 1,
                           [&](int y0, int y1, int x0, int n, T* out, ptrdiff_t outStride) {
                             for (int y = y0; y < y1; ++y)
                               for (int i = 0; i < n; ++i) pixel(x0 + i, y, out + (y - y0) * outStride + i);
                           });
  }
  denoise::RangeLookup look;
  LibraryLookup(tab.w, max, &look);
  return RunWithProgress(s, d, bytes, width, height, r, 1,
                         [&](int y0, int y1, int x0, int n, T* out, ptrdiff_t outStride) {
                           for (int y = y0; y < y1; ++y) {
                             T* o = out + (y - y0) * outStride;
                             if constexpr (sizeof(T) == 1) K.libraryMono8(s + y * w + x0, o, n, w, r, look);
                             else K.libraryMono16(s + y * w + x0, o, n, w, r, look);
                           }
                         });
}

template <typename T>
void KillerT(T* dst, const void* const* frames, size_t samples, int centre, const FloatTable& tab, int max) {
  const T* f = static_cast<const T*>(frames[centre]);
  const int nFrames = 2 * centre + 1;
  for (size_t p = 0; p < samples; ++p) {
    const int fc = f[p];
    double sum = 0, wsum = 0;
    for (int k = 0; k < nFrames; ++k) {
      const int v = static_cast<const T*>(frames[k])[p];
      const double w = tab.w[std::min(max, std::abs(v - fc))];
      sum += v * w;
      wsum += w;
    }
    dst[p] = wsum > 0 ? T(std::min<double>(max, std::floor(sum / wsum))) : T(0);
  }
}

}  // namespace

namespace denoise {
namespace {

const Kernels kBaseline = {"baseline", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr,    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

kernelforms::Forms<Kernels>& TheForms() {
  static kernelforms::Forms<Kernels> forms(&kBaseline, Avx2Kernels(), true, Avx512Kernels());
  return forms;
}

}  // namespace

const Kernels* BaselineKernels() { return &kBaseline; }
const Kernels& CurrentKernels() { return TheForms().Current(); }
std::vector<const Kernels*> RunnableKernels() { return TheForms().Runnable(); }
void UseKernels(const Kernels* form) { TheForms().Use(form); }

}  // namespace denoise

void BayerDenoise(const void* src, void* dst, int width, int height, int sigma, int bits, int bayer) {
  const int sampleBytes = bits > 8 ? 2 : 1;
  size_t bytes;
  if (src == nullptr || dst == nullptr || !ImageBytes(width, height, sampleBytes, &bytes)) return;
  std::memcpy(dst, src, bytes);
  const int dist = bayer ? 2 : 1;
  if (width < 2 * dist + 1 || height < 2 * dist + 1) return;
  const IntTable tab(sigma);
  const denoise::Kernels& K = denoise::CurrentKernels();
  denoise::RangeLookup look;
  if (K.readerMono8 != nullptr) ReaderLookup(tab, &look);
  const int shift = sampleBytes == 1 ? 0 : std::min(bits - 8, 31);
  auto rows = [&](auto* s, auto* d, int y0, int y1) {
    if (K.readerMono8 == nullptr) {
      using T = std::remove_const_t<std::remove_pointer_t<decltype(s)>>;
      BayerT<T, AccOf<T>>(s, d, width, y0, y1, dist, shift, tab);
      return;
    }
    ptrdiff_t off[8];
    BayerOffsets(width, dist, off);
    for (int y = y0; y < y1; ++y) {
      const ptrdiff_t at = ptrdiff_t(y) * width + dist;
      ReaderRow(K, s + at, d + at, width - 2 * dist, off, 8, shift, look);
    }
  };
  // Each output row reads the source only: bands of rows go to the read-out threads.
  ParallelRows(uint32_t(height - 2 * dist), 16, [&](uint32_t r0, uint32_t r1) {
    const int y0 = dist + int(r0), y1 = dist + int(r1);
    if (sampleBytes == 1) rows(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), y0, y1);
    else rows(static_cast<const uint16_t*>(src), static_cast<uint16_t*>(dst), y0, y1);
  });
}

void Denoise(const void* src, void* dst, int width, int height, int border, int sigma, int bits) {
  const IMG_LAYOUT L = ImproveLayout(bits);
  size_t bytes;
  if (src == nullptr || dst == nullptr || !ImageBytes(width, height, L.pixelBytes, &bytes)) return;
  std::memcpy(dst, src, bytes);
  // The 5x5 window needs two rows and columns around every filtered pixel.
  const int b = std::max(border, 2);
  if (width <= 2 * b || height <= 2 * b) return;
  const IntTable tab(sigma);
  const denoise::Kernels& K = denoise::CurrentKernels();
  denoise::RangeLookup look;
  if (K.readerMono8 != nullptr) ReaderLookup(tab, &look);
  // Luminance differences reach 256 x the channel range; the shift brings them to +-255.
  const int shift = L.channels == 1 ? (L.sampleBytes == 1 ? 0 : bits - 8) : L.channelBits;
  auto rows = [&](auto* s, auto* d, int y0, int y1) {
    if (L.channels == 1) {
      if (K.readerMono8 == nullptr) DenoiseMonoT(s, d, width, y0, y1, b, shift, tab);
      else DenoiseMonoRows(K, s, d, width, y0, y1, b, shift, look);
    } else {
      if (K.readerColour == nullptr) DenoiseColourT(s, d, width, y0, y1, b, shift, L, tab);
      else DenoiseColourRows(K, s, d, width, y0, y1, b, shift, L, look);
    }
  };
  // Each output row reads the source only: bands of rows go to the read-out threads.
  ParallelRows(uint32_t(height - 2 * b), 8, [&](uint32_t r0, uint32_t r1) {
    const int y0 = b + int(r0), y1 = b + int(r1);
    if (L.sampleBytes == 1) rows(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), y0, y1);
    else rows(static_cast<const uint16_t*>(src), static_cast<uint16_t*>(dst), y0, y1);
  });
}

int DenoiseYUV(const void* src, void* dst, int width, int height, int bits, int lumaRadius, int lumaSigma,
               int windowRadius, int chromaSigma) {
  const IMG_LAYOUT L = ImproveLayout(bits);
  size_t bytes;
  if (src == nullptr || dst == nullptr || !ImageBytes(width, height, L.pixelBytes, &bytes)) return 0;
  // The filter copies what it leaves itself (RunWithProgress).
  if (L.channels < 3 || L.channelBits > kMaxTableBits) {
    std::memcpy(dst, src, bytes);
    return 0;
  }
  const int max = (1 << L.channelBits) - 1;
  const FloatTable lumaTab(lumaSigma, max), chromaTab(chromaSigma, max);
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
  if (src == nullptr || dst == nullptr || bits < 1 || !ImageBytes(width, height, sampleBytes, &bytes)) return 0;
  if (bits > kMaxTableBits) {
    std::memcpy(dst, src, bytes);
    return 0;
  }
  const int max = (1 << bits) - 1;
  const MonoTable tab(sigma, max);
  const int r = std::max(radius, 0);
  if (sampleBytes == 1)
    return MonoT(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), bytes, width, height, r, tab, max);
  return MonoT(static_cast<const uint16_t*>(src), static_cast<uint16_t*>(dst), bytes, width, height, r, tab, max);
}

void NoiseKiller(void* dst, const void* const* frames, int width, int height, int bits, int centre, int sigma) {
  const IMG_LAYOUT L = ImproveLayout(bits);
  size_t bytes;
  if (dst == nullptr || frames == nullptr || centre < 0 || centre > (INT_MAX - 1) / 2 ||
      !ImageBytes(width, height, L.pixelBytes, &bytes))
    return;
  if (L.channelBits > kMaxTableBits) return;
  for (int k = 0; k <= 2 * centre; ++k)
    if (frames[k] == nullptr) return;
  const int max = (1 << L.channelBits) - 1;
  const FloatTable tab(sigma, max);
  const size_t samples = bytes / size_t(L.sampleBytes);
  if (L.sampleBytes == 1) KillerT(static_cast<uint8_t*>(dst), frames, samples, centre, tab, max);
  else KillerT(static_cast<uint16_t*>(dst), frames, samples, centre, tab, max);
}

void SetImgProcessingCallback(ImgProcessingCallback fn, void* user) {
  std::lock_guard<std::mutex> hold(g_callbackLock);
  g_callback = {fn, user};
}

void ImgProcessAbort() { g_abort.store(1, std::memory_order_relaxed); }

int DoCallback(int done, int total) {
  const CallbackPair cb = CurrentCallback();
  return cb.fn != nullptr ? cb.fn(cb.user, done, total) : 0;
}
