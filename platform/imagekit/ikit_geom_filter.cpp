// Imaging kit: integer 2-D filter with a divisor over a region, 8/16-bit samples, 1/3/4
// channels. Sums are exact; the quotient is rounded to nearest with halves away from zero and
// saturated to the sample range (see imagekit_geom.h).
//
// Kernels with no negative weight whose sums stay below 2^31 (every smoothing kernel) take the
// fast path: rows are accumulated tap by tap in 32-bit chunks, and the rounded division is a
// 32-bit multiplication by a reciprocal where that is exact for every sum that can occur
// (checked up front), else a double division (exact in that range). Other kernels go through
// the plain 64-bit path.
#include "imagekit_geom.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define IKG_X86 1
#else
#define IKG_X86 0
#endif

// Row loops get one version per processor level, chosen at load time; every version computes
// the same integers.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__APPLE__)
#define IKG_CLONES __attribute__((target_clones("avx2", "sse4.1", "default")))
#else
#define IKG_CLONES
#endif
// The ring loops take an AVX-512 version too (GCC): twice the lanes a step.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__APPLE__) && !defined(__clang__)
#define IKG_CLONES_WIDE __attribute__((target_clones("arch=x86-64-v4", "avx2", "sse4.1", "default")))
#else
#define IKG_CLONES_WIDE IKG_CLONES
#endif

namespace ikgeom {
namespace {

constexpr int kMaxFastTaps = 49;  // up to 7 x 7 kernels on the fast path
constexpr int kChunk = 1024;      // samples accumulated at a time on the fast path

int64_t RoundDiv(int64_t sum, int64_t div) {
  return sum >= 0 ? (sum + div / 2) / div : -((-sum + div / 2) / div);
}

template <typename T>
T Saturate(int64_t v) {
  constexpr int64_t hi = std::numeric_limits<T>::max();
  return T(v < 0 ? 0 : (v > hi ? hi : v));
}

struct Tap {
  ptrdiff_t offset;  // bytes from the current sample's address in the source
  int32_t weight;
};

// Rounded quotient acc / divisor of a fast-path sum (acc already holds the half divisor).
enum class Quotient {
  Reciprocal32,  // (acc x m) >> k in 32 bits, exact for every sum that can occur
  Double,        // double division, exact for sums below 2^31 and divisors below 2^22
  Integer,       // plain integer division
};

struct Divider {
  Quotient kind;
  int64_t maxAcc;
  uint32_t m;
  int k;
  double d;
  uint32_t div;
};

Divider MakeDivider(int64_t maxAcc, int divisor) {
  Divider q{Quotient::Integer, maxAcc, 0, 0, double(divisor), uint32_t(divisor)};
  // floor(a / d) = (a x ceil(2^k / d)) >> k for every a with a x d <= 2^k.
  for (int k = 0; k < 32; ++k) {
    if (maxAcc * divisor > (int64_t(1) << k)) continue;
    const uint64_t m = ((uint64_t(1) << k) + uint64_t(divisor) - 1) / uint64_t(divisor);
    if (uint64_t(maxAcc) * m < (uint64_t(1) << 32)) {
      q.kind = Quotient::Reciprocal32;
      q.m = uint32_t(m);
      q.k = k;
      return q;
    }
    break;
  }
  if (divisor < (1 << 22)) q.kind = Quotient::Double;
  return q;
}

template <Quotient Q>
inline uint32_t Divide(uint32_t a, const Divider& q) {
  if constexpr (Q == Quotient::Reciprocal32) return (a * q.m) >> q.k;
  else if constexpr (Q == Quotient::Double) return uint32_t(double(a) / q.d);
  else return a / q.div;
}

// Fast path for kernels of at most nine non-zero weights (3 x 3 and smaller) whose sums stay
// below 2^24: one pass per row with every tap in the same loop. The sums are formed in single
// precision, where every product and partial sum is an exact integer in that range, and the
// quotient in double precision, whose floor is exact for such sums (see Divider). Floating
// point vectorises on every x86-64 processor; 32-bit integer products do not before SSE4.1.
// One row of the single-precision 9-tap path for 16-bit samples.
IKG_CLONES void Row9u16(const uint16_t* const* p, const float* w, uint16_t* __restrict d, int n, float half,
                        double dv) {
  const uint16_t* __restrict p0 = p[0];
  const uint16_t* __restrict p1 = p[1];
  const uint16_t* __restrict p2 = p[2];
  const uint16_t* __restrict p3 = p[3];
  const uint16_t* __restrict p4 = p[4];
  const uint16_t* __restrict p5 = p[5];
  const uint16_t* __restrict p6 = p[6];
  const uint16_t* __restrict p7 = p[7];
  const uint16_t* __restrict p8 = p[8];
  const float w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4], w5 = w[5], w6 = w[6], w7 = w[7], w8 = w[8];
  for (int i = 0; i < n; ++i) {
    const float a = half + w0 * float(p0[i]) + w1 * float(p1[i]) + w2 * float(p2[i]) + w3 * float(p3[i]) +
                    w4 * float(p4[i]) + w5 * float(p5[i]) + w6 * float(p6[i]) + w7 * float(p7[i]) +
                    w8 * float(p8[i]);
    const double q = double(a) / dv;
    d[i] = uint16_t(int32_t(q < 65535.0 ? q : 65535.0));
  }
}

template <typename T>
void FilterFast9(const uint8_t* src, ptrdiff_t srcStep, uint8_t* dst, ptrdiff_t dstStep, Size roi,
                 int channels, const Tap* taps, int nTaps, int divisor) {
  const int samples = roi.width * channels;
  const float half = float(divisor / 2);
  const double dv = double(divisor);
  constexpr double hi = std::numeric_limits<T>::max();
  float w[9];
  ptrdiff_t off[9];
  for (int t = 0; t < 9; ++t) {
    w[t] = t < nTaps ? float(taps[t].weight) : 0.0f;  // unused taps read tap 0 with weight 0
    off[t] = t < nTaps ? taps[t].offset : taps[0].offset;
  }
  for (int y = 0; y < roi.height; ++y) {
    const uint8_t* srow = src + y * srcStep;
    const T* __restrict p0 = reinterpret_cast<const T*>(srow + off[0]);
    const T* __restrict p1 = reinterpret_cast<const T*>(srow + off[1]);
    const T* __restrict p2 = reinterpret_cast<const T*>(srow + off[2]);
    const T* __restrict p3 = reinterpret_cast<const T*>(srow + off[3]);
    const T* __restrict p4 = reinterpret_cast<const T*>(srow + off[4]);
    const T* __restrict p5 = reinterpret_cast<const T*>(srow + off[5]);
    const T* __restrict p6 = reinterpret_cast<const T*>(srow + off[6]);
    const T* __restrict p7 = reinterpret_cast<const T*>(srow + off[7]);
    const T* __restrict p8 = reinterpret_cast<const T*>(srow + off[8]);
    T* __restrict d = reinterpret_cast<T*>(dst + y * dstStep);
    if constexpr (sizeof(T) == 2) {
      const uint16_t* rows[9] = {p0, p1, p2, p3, p4, p5, p6, p7, p8};
      Row9u16(rows, w, d, samples, half, dv);
      continue;
    }
    for (int i = 0; i < samples; ++i) {
      const float a = half + w[0] * float(p0[i]) + w[1] * float(p1[i]) + w[2] * float(p2[i]) +
                      w[3] * float(p3[i]) + w[4] * float(p4[i]) + w[5] * float(p5[i]) +
                      w[6] * float(p6[i]) + w[7] * float(p7[i]) + w[8] * float(p8[i]);
      const double q = double(a) / dv;
      d[i] = T(int32_t(q < hi ? q : hi));
    }
  }
}

// Fast path for 8-bit samples whose sums stay below 2^16: the same single pass in 16-bit lanes,
// and the quotient as the high half of a 16 x 16 product shifted by s, exact when
// maxAcc x divisor <= 2^(16 + s) with the multiplier ceil(2^(16 + s) / divisor) below 2^16.
struct Mulhi16 {
  bool ok;
  uint16_t m;
  int s;
};

Mulhi16 MakeMulhi16(int64_t maxAcc, int divisor) {
  for (int s = 0; s < 16; ++s) {
    if (maxAcc * divisor > (int64_t(1) << (16 + s))) continue;
    const int64_t m = ((int64_t(1) << (16 + s)) + divisor - 1) / divisor;
    if (m < 65536) return {true, uint16_t(m), s};
    break;
  }
  return {false, 0, 0};
}

void FilterFast9u8(const uint8_t* src, ptrdiff_t srcStep, uint8_t* dst, ptrdiff_t dstStep, Size roi,
                   int channels, const Tap* taps, int nTaps, int divisor, const Mulhi16& q) {
  const int samples = roi.width * channels;
  const uint16_t half = uint16_t(divisor / 2);
  const uint16_t m = q.m;
  const int sh = q.s;
  uint16_t w[9];
  ptrdiff_t off[9];
  for (int t = 0; t < 9; ++t) {
    w[t] = t < nTaps ? uint16_t(taps[t].weight) : uint16_t(0);
    off[t] = t < nTaps ? taps[t].offset : taps[0].offset;
  }
  for (int y = 0; y < roi.height; ++y) {
    const uint8_t* srow = src + y * srcStep;
    const uint8_t* __restrict p0 = srow + off[0];
    const uint8_t* __restrict p1 = srow + off[1];
    const uint8_t* __restrict p2 = srow + off[2];
    const uint8_t* __restrict p3 = srow + off[3];
    const uint8_t* __restrict p4 = srow + off[4];
    const uint8_t* __restrict p5 = srow + off[5];
    const uint8_t* __restrict p6 = srow + off[6];
    const uint8_t* __restrict p7 = srow + off[7];
    const uint8_t* __restrict p8 = srow + off[8];
    uint8_t* __restrict d = dst + y * dstStep;
    for (int i = 0; i < samples; ++i) {
      const uint16_t a = uint16_t(half + w[0] * p0[i] + w[1] * p1[i] + w[2] * p2[i] + w[3] * p3[i] +
                                  w[4] * p4[i] + w[5] * p5[i] + w[6] * p6[i] + w[7] * p7[i] + w[8] * p8[i]);
      const uint16_t qv = uint16_t(uint16_t((uint32_t(a) * m) >> 16) >> sh);
      d[i] = uint8_t(qv < 255 ? qv : 255);
    }
  }
}

// Fast path for larger kernels: rows are accumulated tap by tap in chunks.
template <typename T>
void FilterFast(const uint8_t* src, ptrdiff_t srcStep, uint8_t* dst, ptrdiff_t dstStep, Size roi,
                int channels, const Tap* taps, int nTaps, int divisor, const Divider& q) {
  if constexpr (sizeof(T) == 1) {
    if (nTaps <= 9 && q.maxAcc < 65536) {
      const Mulhi16 mh = MakeMulhi16(q.maxAcc, divisor);
      if (mh.ok) return FilterFast9u8(src, srcStep, dst, dstStep, roi, channels, taps, nTaps, divisor, mh);
    }
  }
  if (nTaps <= 9 && q.kind != Quotient::Integer && (uint64_t(q.maxAcc) < (uint64_t(1) << 24)))
    return FilterFast9<T>(src, srcStep, dst, dstStep, roi, channels, taps, nTaps, divisor);
  const int samples = roi.width * channels;
  const uint32_t half = uint32_t(divisor / 2);
  constexpr uint32_t hi = std::numeric_limits<T>::max();
  uint32_t acc[kChunk];
  for (int y = 0; y < roi.height; ++y) {
    const uint8_t* srow = src + y * srcStep;
    T* drow = reinterpret_cast<T*>(dst + y * dstStep);
    for (int s0 = 0; s0 < samples; s0 += kChunk) {
      const int n = std::min(kChunk, samples - s0);
      for (int i = 0; i < n; ++i) acc[i] = half;
      for (int t = 0; t < nTaps; ++t) {
        const T* p = reinterpret_cast<const T*>(srow + taps[t].offset) + s0;
        const uint32_t w = uint32_t(taps[t].weight);
        for (int i = 0; i < n; ++i) acc[i] += w * uint32_t(p[i]);
      }
      T* d = drow + s0;
      for (int i = 0; i < n; ++i) {
        const uint32_t a = acc[i];
        uint32_t v = q.kind == Quotient::Reciprocal32 ? Divide<Quotient::Reciprocal32>(a, q)
                     : q.kind == Quotient::Double     ? Divide<Quotient::Double>(a, q)
                                                      : Divide<Quotient::Integer>(a, q);
        d[i] = T(std::min(v, hi));
      }
    }
  }
}

// General path: any weights, 64-bit sums.
template <typename T>
void FilterGeneral(const uint8_t* src, ptrdiff_t srcStep, uint8_t* dst, ptrdiff_t dstStep, Size roi,
                   int channels, const int32_t* kernel, Size ks, Point anchor, int divisor) {
  const int samples = roi.width * channels;
  for (int y = 0; y < roi.height; ++y) {
    T* drow = reinterpret_cast<T*>(dst + y * dstStep);
    for (int s = 0; s < samples; ++s) {
      int64_t sum = 0;
      for (int j = 0; j < ks.height; ++j) {
        const uint8_t* row = src + (ptrdiff_t(y) + anchor.y - j) * srcStep;
        const T* p = reinterpret_cast<const T*>(row);
        for (int i = 0; i < ks.width; ++i) {
          const int32_t w = kernel[j * ks.width + i];
          if (w != 0) sum += int64_t(w) * p[s + ptrdiff_t(anchor.x - i) * channels];
        }
      }
      drow[s] = Saturate<T>(RoundDiv(sum, divisor));
    }
  }
}

// 3 x 3 kernels about the centre whose eight outer weights are equal (the smoothing kernels of
// the image improvement): the sum is w x (the eight neighbours) + c x (the centre), with no
// product per neighbour. 8-bit samples: the sum in 16-bit lanes (it stays below 2^16, the
// caller checks) and the quotient as in FilterFast9u8. 16-bit samples: the sum in 32 bits, below
// 2^24, and the quotient in single precision, whose truncation is exact there: for a sum a and
// divisor d, a / d misses the next whole number by at least 1 / d, more than the rounding error
// of below (a / d) 2^-24 < 1 / d.
IKG_CLONES_WIDE void RingRow8(const uint8_t* __restrict up, const uint8_t* __restrict mid,
                              const uint8_t* __restrict dn, ptrdiff_t ch, uint8_t* __restrict d, int n, uint16_t w,
                              uint16_t c, uint16_t half, uint16_t m, int sh) {
  for (int i = 0; i < n; ++i) {
    const uint16_t ring = uint16_t(up[i - ch] + up[i] + up[i + ch] + mid[i - ch] + mid[i + ch] + dn[i - ch] + dn[i] +
                                   dn[i + ch]);
    const uint16_t a = uint16_t(half + w * ring + c * mid[i]);
    const uint16_t q = uint16_t(uint16_t((uint32_t(a) * m) >> 16) >> sh);
    d[i] = uint8_t(q < 255 ? q : 255);
  }
}
#if IKG_X86
// GCC 12 takes the intrinsics' own placeholders for undefined lanes as uninitialised values;
// nothing here reads one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The 8-bit ring rows in vectors. The column sums of the three rows (columns -ch .. n + ch - 1)
// go to a row of words first, each sample widened once; the ring and the centre are then the
// three column sums at -ch, 0 and +ch, and w x that + (c - w) x the centre is the sum, exact in
// 16-bit arithmetic modulo 2^16 as it stays below 2^16. The quotient is FilterFast9u8's.
#define IKG_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))
#define IKG_AVX2 __attribute__((target("avx2")))

IKG_AVX512 inline __mmask32 FirstLanes32(int left) {
  return left >= 32 ? ~__mmask32(0) : left <= 0 ? __mmask32(0) : (__mmask32(1) << left) - 1;
}
IKG_AVX512 inline __m512i LoadWidened(__mmask32 k, const uint8_t* p) {
  return _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(k, p));
}
IKG_AVX512 inline __m512i LoadWidened(const uint8_t* p) {
  return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
// The bytes of 32 results from their column sums and centres.
struct RingQuotient512 {
  __m512i W, C, H, M, top;
  __m128i s;
};
IKG_AVX512 inline __m256i RingResult(const RingQuotient512& q, __m512i sums, __m512i centre) {
  const __m512i a = _mm512_add_epi16(q.H, _mm512_add_epi16(_mm512_mullo_epi16(q.W, sums), _mm512_mullo_epi16(q.C, centre)));
  return _mm512_cvtepi16_epi8(_mm512_min_epu16(_mm512_srl_epi16(_mm512_mulhi_epu16(a, q.M), q.s), q.top));
}

// One step of 32 column sums from j, and one of 32 results from i, in the lanes of k (the
// last step of a row under a mask, the others whole: masked stores are slow on some processors).
template <bool Whole>
IKG_AVX512 inline void ColumnSums32(const uint8_t* up, const uint8_t* mid, const uint8_t* dn, uint16_t* v, int j,
                                    __mmask32 k) {
  if constexpr (Whole) {
    _mm512_storeu_si512(v + j, _mm512_add_epi16(_mm512_add_epi16(LoadWidened(up + j), LoadWidened(mid + j)),
                                                LoadWidened(dn + j)));
  } else {
    const __m512i sum = _mm512_add_epi16(_mm512_add_epi16(LoadWidened(k, up + j), LoadWidened(k, mid + j)),
                                         LoadWidened(k, dn + j));
    _mm512_mask_storeu_epi16(v + j, k, sum);
  }
}

IKG_AVX512 void RingRow8Avx512(const uint8_t* up, const uint8_t* mid, const uint8_t* dn, int ch, uint8_t* d, int n,
                               uint16_t w, uint16_t c, uint16_t half, uint16_t m, int sh, uint16_t* col) {
  uint16_t* const v = col + ch;
  int j = -ch;
  for (; j + 32 <= n + ch; j += 32) ColumnSums32<true>(up, mid, dn, v, j, ~__mmask32(0));
  if (j < n + ch) ColumnSums32<false>(up, mid, dn, v, j, FirstLanes32(n + ch - j));
  const RingQuotient512 q{_mm512_set1_epi16(short(w)), _mm512_set1_epi16(short(uint16_t(c - w))),
                          _mm512_set1_epi16(short(half)), _mm512_set1_epi16(short(m)), _mm512_set1_epi16(255),
                          _mm_cvtsi32_si128(sh)};
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m512i sums = _mm512_add_epi16(_mm512_add_epi16(_mm512_loadu_si512(v + i - ch), _mm512_loadu_si512(v + i)),
                                          _mm512_loadu_si512(v + i + ch));
    const __m512i centre = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(mid + i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), RingResult(q, sums, centre));
  }
  if (i < n) {
    const __mmask32 k = FirstLanes32(n - i);
    const __m512i sums = _mm512_add_epi16(_mm512_add_epi16(_mm512_maskz_loadu_epi16(k, v + i - ch),
                                                           _mm512_maskz_loadu_epi16(k, v + i)),
                                          _mm512_maskz_loadu_epi16(k, v + i + ch));
    _mm256_mask_storeu_epi8(d + i, k, RingResult(q, sums, LoadWidened(k, mid + i)));
  }
}

IKG_AVX2 inline __m256i LoadWidened16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
IKG_AVX2 inline __m256i LoadWords16(const uint16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

IKG_AVX2 inline void RingColumns16(const uint8_t* up, const uint8_t* mid, const uint8_t* dn, uint16_t* v, int at) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + at),
                      _mm256_add_epi16(_mm256_add_epi16(LoadWidened16(up + at), LoadWidened16(mid + at)),
                                       LoadWidened16(dn + at)));
}
struct RingQuotient256 {
  __m256i W, C, H, M, top;
  __m128i s;
};
// The bytes of 16 results from at, from the column sums v and the centres.
IKG_AVX2 inline void RingResults16(const RingQuotient256& q, const uint16_t* v, const uint8_t* mid, int ch, uint8_t* d,
                                   int at) {
  const __m256i sums =
      _mm256_add_epi16(_mm256_add_epi16(LoadWords16(v + at - ch), LoadWords16(v + at)), LoadWords16(v + at + ch));
  const __m256i a = _mm256_add_epi16(
      q.H, _mm256_add_epi16(_mm256_mullo_epi16(q.W, sums), _mm256_mullo_epi16(q.C, LoadWidened16(mid + at))));
  const __m256i r = _mm256_min_epu16(_mm256_srl_epi16(_mm256_mulhi_epu16(a, q.M), q.s), q.top);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + at),
                   _mm_packus_epi16(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1)));
}

IKG_AVX2 void RingRow8Avx2(const uint8_t* up, const uint8_t* mid, const uint8_t* dn, int ch, uint8_t* d, int n,
                           uint16_t w, uint16_t c, uint16_t half, uint16_t m, int sh, uint16_t* col) {
  uint16_t* const v = col + ch;
  int j = -ch;
  for (; j + 16 <= n + ch; j += 16) RingColumns16(up, mid, dn, v, j);
  // The last columns by one more vector ending at the row's end (columns it repeats get the same
  // sums), or one at a time in a row narrower than a vector.
  if (j < n + ch && n + 2 * ch >= 16) RingColumns16(up, mid, dn, v, n + ch - 16);
  else
    for (; j < n + ch; ++j) v[j] = uint16_t(up[j] + mid[j] + dn[j]);
  const __m256i W = _mm256_set1_epi16(short(w)), C = _mm256_set1_epi16(short(uint16_t(c - w)));
  const __m256i H = _mm256_set1_epi16(short(half)), M = _mm256_set1_epi16(short(m)), top = _mm256_set1_epi16(255);
  const __m128i s = _mm_cvtsi32_si128(sh);
  const RingQuotient256 q{W, C, H, M, top, s};
  int i = 0;
  for (; i + 16 <= n; i += 16) RingResults16(q, v, mid, ch, d, i);
  // The last results by one more vector ending at the row's end: the destination is another
  // buffer, so results it writes again come out the same.
  if (i < n && n >= 16) {
    RingResults16(q, v, mid, ch, d, n - 16);
    i = n;
  }
  for (; i < n; ++i) {
    const uint16_t a = uint16_t(half + w * (v[i - ch] + v[i] + v[i + ch]) + uint16_t(c - w) * mid[i]);
    const uint16_t q = uint16_t(uint16_t((uint32_t(a) * m) >> 16) >> sh);
    d[i] = uint8_t(q < 255 ? q : 255);
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

std::atomic<int> g_formCap{2};

#if IKG_X86
bool RunsAvx512() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl");
  return yes && g_formCap.load(std::memory_order_relaxed) >= 2;
}
bool RunsAvx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes && g_formCap.load(std::memory_order_relaxed) >= 1;
}
#endif

IKG_CLONES_WIDE void RingRow16(const uint16_t* __restrict up, const uint16_t* __restrict mid,
                               const uint16_t* __restrict dn, ptrdiff_t ch, uint16_t* __restrict d, int n, uint32_t w,
                               uint32_t c, uint32_t half, float dv) {
  for (int i = 0; i < n; ++i) {
    const uint32_t ring = uint32_t(up[i - ch]) + up[i] + up[i + ch] + mid[i - ch] + mid[i + ch] + dn[i - ch] + dn[i] +
                          dn[i + ch];
    const float q = float(half + w * ring + c * mid[i]) / dv;
    d[i] = uint16_t(q < 65535.0f ? uint32_t(q) : 65535u);
  }
}

// True when the kernel is such a ring about its centre (weights w around, c in the middle).
bool RingKernel(const int32_t* kernel, Size ks, Point anchor, int32_t* w, int32_t* c) {
  if (ks.width != 3 || ks.height != 3 || anchor.x != 1 || anchor.y != 1) return false;
  for (int i = 0; i < 9; ++i)
    if (i != 4 && kernel[i] != kernel[0]) return false;
  *w = kernel[0];
  *c = kernel[4];
  return *w >= 0 && *c >= 0;
}

template <typename T>
void FilterRing(const uint8_t* src, ptrdiff_t srcStep, uint8_t* dst, ptrdiff_t dstStep, Size roi, int channels,
                int32_t w, int32_t c, int divisor, const Mulhi16& mh) {
  const int samples = roi.width * channels;
  [[maybe_unused]] std::vector<uint16_t> col;  // the vector forms' column sums of a row
#if IKG_X86
  const bool avx512 = sizeof(T) == 1 && RunsAvx512(), avx2 = sizeof(T) == 1 && !avx512 && RunsAvx2();
  if (avx512 || avx2) col.resize(size_t(samples) + 2 * size_t(channels));
#endif
  for (int y = 0; y < roi.height; ++y) {
    const T* mid = reinterpret_cast<const T*>(src + y * srcStep);
    const T* up = reinterpret_cast<const T*>(src + (y - 1) * srcStep);
    const T* dn = reinterpret_cast<const T*>(src + (y + 1) * srcStep);
    T* d = reinterpret_cast<T*>(dst + y * dstStep);
    if constexpr (sizeof(T) == 1) {
      const uint16_t half = uint16_t(divisor / 2);
#if IKG_X86
      if (avx512) {
        RingRow8Avx512(up, mid, dn, channels, d, samples, uint16_t(w), uint16_t(c), half, mh.m, mh.s, col.data());
        continue;
      }
      if (avx2) {
        RingRow8Avx2(up, mid, dn, channels, d, samples, uint16_t(w), uint16_t(c), half, mh.m, mh.s, col.data());
        continue;
      }
#endif
      RingRow8(up, mid, dn, channels, d, samples, uint16_t(w), uint16_t(c), half, mh.m, mh.s);
    } else
      RingRow16(up, mid, dn, channels, d, samples, uint32_t(w), uint32_t(c), uint32_t(divisor / 2), float(divisor));
  }
}

template <typename T>
Status FilterT(const uint8_t* src, ptrdiff_t srcStep, uint8_t* dst, ptrdiff_t dstStep, Size roi,
               int channels, const int32_t* kernel, Size ks, Point anchor, int divisor) {
  constexpr int64_t maxSample = std::numeric_limits<T>::max();
  Tap taps[kMaxFastTaps];
  int nTaps = 0;
  bool fast = int64_t(ks.width) * ks.height <= kMaxFastTaps;
  int64_t weightSum = 0;
  for (int j = 0; fast && j < ks.height; ++j) {
    for (int i = 0; i < ks.width; ++i) {
      const int32_t w = kernel[j * ks.width + i];
      if (w < 0) {
        fast = false;
        break;
      }
      if (w == 0) continue;
      weightSum += w;
      taps[nTaps++] = {(ptrdiff_t(anchor.y) - j) * srcStep + ptrdiff_t(anchor.x - i) * channels * ptrdiff_t(sizeof(T)), w};
    }
  }
  const int64_t maxAcc = maxSample * weightSum + divisor / 2;
  int32_t ringW = 0, ringC = 0;
  if (fast && RingKernel(kernel, ks, anchor, &ringW, &ringC)) {
    const Mulhi16 mh = sizeof(T) == 1 && maxAcc < 65536 ? MakeMulhi16(maxAcc, divisor) : Mulhi16{false, 0, 0};
    if (sizeof(T) == 1 ? mh.ok : maxAcc < (int64_t(1) << 24)) {
      FilterRing<T>(src, srcStep, dst, dstStep, roi, channels, ringW, ringC, divisor, mh);
      return StsNoErr;
    }
  }
  if (fast && maxAcc < (int64_t(1) << 31)) {
    FilterFast<T>(src, srcStep, dst, dstStep, roi, channels, taps, nTaps, divisor, MakeDivider(maxAcc, divisor));
  } else {
    FilterGeneral<T>(src, srcStep, dst, dstStep, roi, channels, kernel, ks, anchor, divisor);
  }
  return StsNoErr;
}

}  // namespace

void SetFilterFormCap(int cap) { g_formCap.store(cap, std::memory_order_relaxed); }

Status Filter(const void* src, int srcStep, void* dst, int dstStep, Size dstRoi, int channels,
              int sampleBytes, const int32_t* kernel, Size kernelSize, Point anchor, int divisor) {
  if (src == nullptr || dst == nullptr || kernel == nullptr) return StsNullPtrErr;
  if (dstRoi.width <= 0 || dstRoi.height <= 0 || kernelSize.width <= 0 || kernelSize.height <= 0)
    return StsSizeErr;
  if ((channels != 1 && channels != 3 && channels != 4) || (sampleBytes != 1 && sampleBytes != 2))
    return StsBadArgErr;
  if (anchor.x < 0 || anchor.y < 0 || anchor.x >= kernelSize.width || anchor.y >= kernelSize.height)
    return StsAnchorErr;
  if (divisor <= 0) return StsDivisorErr;
  const int64_t rowBytes = int64_t(dstRoi.width) * channels * sampleBytes;
  if (srcStep < rowBytes || dstStep < rowBytes || srcStep % sampleBytes != 0 || dstStep % sampleBytes != 0)
    return StsStepErr;
  auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  if (sampleBytes == 1) return FilterT<uint8_t>(s, srcStep, d, dstStep, dstRoi, channels, kernel, kernelSize, anchor, divisor);
  return FilterT<uint16_t>(s, srcStep, d, dstStep, dstRoi, channels, kernel, kernelSize, anchor, divisor);
}

}  // namespace ikgeom
