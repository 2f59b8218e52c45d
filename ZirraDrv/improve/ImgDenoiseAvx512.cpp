// AVX-512 form of the range filters' row kernels (see ImgDenoiseKernels.h): sixteen pixels a
// vector in 32-bit lanes. Weights come from two registers by permutation when the table's nonzero
// part is short (the readers' strengths), else by gathers. Products of a weight (below 2^15) and a
// byte are word multiply-adds; 16-bit samples are split into their two bytes so every sum stays
// within 32 bits, and the quotients are taken in double precision, where sums and weight totals
// are exact and truncation gives the integer quotient. The luma/chroma filter with 8-bit channels
// sums in single precision and takes a quotient only where no integer lies within its error
// bound, else sums again in double precision in the per-pixel code's order.
#include "ImgDenoiseKernels.h"

#include <type_traits>

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__) && defined(__AVX512DQ__)
// GCC 12 takes the intrinsics' own placeholders for undefined lanes as uninitialised values
// (under the sanitizers, and optimised); nothing here reads one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

namespace denoise {
namespace {

struct Weights {
  __m512i lo, hi, limit;
  const int32_t* table;
  explicit Weights(const RangeLookup& tab)
      : lo(_mm512_load_si512(tab.w)), hi(_mm512_load_si512(tab.w + 16)), limit(_mm512_set1_epi32(tab.limit)),
        table(tab.w) {}
};

// Weight of |d| (non-negative lanes).
template <bool kPermute>
inline __m512i WeightOf(const Weights& W, __m512i ad) {
  const __m512i i = _mm512_min_epu32(ad, W.limit);
  if constexpr (kPermute) return _mm512_permutex2var_epi32(W.lo, i, W.hi);
  else return _mm512_i32gather_epi32(i, W.table, 4);
}

inline __m512i Load(const uint8_t* p, __mmask16 m) { return _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(m, p)); }
inline __m512i Load(const uint16_t* p, __mmask16 m) {
  return _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(m, p));
}
inline void Store(uint8_t* p, __mmask16 m, __m512i v) { _mm_mask_storeu_epi8(p, m, _mm512_cvtepi32_epi8(v)); }
inline void Store(uint16_t* p, __mmask16 m, __m512i v) { _mm256_mask_storeu_epi16(p, m, _mm512_cvtepi32_epi16(v)); }

inline __mmask16 MaskOf(int left) { return left >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << left) - 1); }

// (256 hi + lo) / wsum, all lanes non-negative and below 2^31.
inline __m512i Quotient(__m512i lo, __m512i hi, __m512i wsum) {
  const __m512d k256 = _mm512_set1_pd(256.0);
  auto half = [&](__m256i l, __m256i h, __m256i w) {
    const __m512d a = _mm512_add_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(h), k256), _mm512_cvtepi32_pd(l));
    return _mm512_cvttpd_epi32(_mm512_div_pd(a, _mm512_cvtepi32_pd(w)));
  };
  const __m256i q0 = half(_mm512_castsi512_si256(lo), _mm512_castsi512_si256(hi), _mm512_castsi512_si256(wsum));
  const __m256i q1 =
      half(_mm512_extracti64x4_epi64(lo, 1), _mm512_extracti64x4_epi64(hi, 1), _mm512_extracti64x4_epi64(wsum, 1));
  return _mm512_inserti64x4(_mm512_castsi256_si512(q0), q1, 1);
}

// Low byte of each lane (a function: nothing of this form may run before the processor is checked).
inline __m512i ByteMask() { return _mm512_set1_epi32(0xFF); }

template <typename T, bool kPermute>
void ReaderMonoRowT(const T* centre, T* out, int n, const ptrdiff_t* offsets, int count, int shift,
                    const RangeLookup& tab) {
  const Weights W(tab);
  const __m512i kByte = ByteMask();
  const __m128i sh = _mm_cvtsi32_si128(shift);
  for (int x = 0; x < n; x += 16) {
    const __mmask16 m = MaskOf(n - x);
    const T* p = centre + x;
    const __m512i c = Load(p, m);
    __m512i wsum = _mm512_set1_epi32(8192);
    __m512i lo, hi = _mm512_setzero_si512();
    if constexpr (sizeof(T) == 1) {
      lo = _mm512_slli_epi32(c, 13);
    } else {
      lo = _mm512_slli_epi32(_mm512_and_si512(c, kByte), 13);
      hi = _mm512_slli_epi32(_mm512_srli_epi32(c, 8), 13);
    }
    for (int k = 0; k < count; ++k) {
      const __m512i v = Load(p + offsets[k], m);
      const __m512i w = WeightOf<kPermute>(W, _mm512_abs_epi32(_mm512_sra_epi32(_mm512_sub_epi32(c, v), sh)));
      wsum = _mm512_add_epi32(wsum, w);
      if constexpr (sizeof(T) == 1) {
        lo = _mm512_add_epi32(lo, _mm512_madd_epi16(w, v));
      } else {
        lo = _mm512_add_epi32(lo, _mm512_madd_epi16(w, _mm512_and_si512(v, kByte)));
        hi = _mm512_add_epi32(hi, _mm512_madd_epi16(w, _mm512_srli_epi32(v, 8)));
      }
    }
    Store(out + x, m, Quotient(lo, hi, wsum));
  }
}

template <typename T>
void ReaderMonoRow(const T* centre, T* out, int n, const ptrdiff_t* offsets, int count, int shift,
                   const RangeLookup& tab) {
  if (tab.limit < 32) ReaderMonoRowT<T, true>(centre, out, n, offsets, count, shift, tab);
  else ReaderMonoRowT<T, false>(centre, out, n, offsets, count, shift, tab);
}

template <bool kPermute, bool kWide>
void ReaderColourRowT(const ColourRows& rows, int n, int shift, const RangeLookup& tab, uint16_t* outB,
                      uint16_t* outG, uint16_t* outR) {
  const Weights W(tab);
  const __m512i kByte = ByteMask();
  const __m128i sh = _mm_cvtsi32_si128(shift);
  for (int x = 0; x < n; x += 16) {
    const __mmask16 m = MaskOf(n - x);
    const int at = x + 2;
    const __m512i yc = _mm512_maskz_loadu_epi32(m, rows.y[2] + at);
    const __m512i cb = Load(rows.b[2] + at, m), cg = Load(rows.g[2] + at, m), cr = Load(rows.r[2] + at, m);
    __m512i wsum = _mm512_set1_epi32(8192);
    __m512i lo[3], hi[3];
    const __m512i cs[3] = {cb, cg, cr};
    for (int i = 0; i < 3; ++i) {
      if constexpr (kWide) {
        lo[i] = _mm512_slli_epi32(_mm512_and_si512(cs[i], kByte), 13);
        hi[i] = _mm512_slli_epi32(_mm512_srli_epi32(cs[i], 8), 13);
      } else {
        lo[i] = _mm512_slli_epi32(cs[i], 13);
        hi[i] = _mm512_setzero_si512();
      }
    }
    for (int r = 0; r < 5; ++r) {
      const uint16_t* planes[3] = {rows.b[r] + at, rows.g[r] + at, rows.r[r] + at};
      const int32_t* yr = rows.y[r] + at;
      for (int dx = -2; dx <= 2; ++dx) {
        if (r == 2 && dx == 0) continue;
        const __m512i yn = _mm512_maskz_loadu_epi32(m, yr + dx);
        const __m512i w = WeightOf<kPermute>(W, _mm512_abs_epi32(_mm512_sra_epi32(_mm512_sub_epi32(yc, yn), sh)));
        wsum = _mm512_add_epi32(wsum, w);
        for (int i = 0; i < 3; ++i) {
          const __m512i v = Load(planes[i] + dx, m);
          if constexpr (kWide) {
            lo[i] = _mm512_add_epi32(lo[i], _mm512_madd_epi16(w, _mm512_and_si512(v, kByte)));
            hi[i] = _mm512_add_epi32(hi[i], _mm512_madd_epi16(w, _mm512_srli_epi32(v, 8)));
          } else {
            lo[i] = _mm512_add_epi32(lo[i], _mm512_madd_epi16(w, v));
          }
        }
      }
    }
    Store(outB + x, m, Quotient(lo[0], hi[0], wsum));
    Store(outG + x, m, Quotient(lo[1], hi[1], wsum));
    Store(outR + x, m, Quotient(lo[2], hi[2], wsum));
  }
}

void ReaderColourRow(const ColourRows& rows, int n, int shift, bool wide, const RangeLookup& tab, uint16_t* outB,
                     uint16_t* outG, uint16_t* outR) {
  if (tab.limit < 32) {
    if (wide) ReaderColourRowT<true, true>(rows, n, shift, tab, outB, outG, outR);
    else ReaderColourRowT<true, false>(rows, n, shift, tab, outB, outG, outR);
  } else {
    if (wide) ReaderColourRowT<false, true>(rows, n, shift, tab, outB, outG, outR);
    else ReaderColourRowT<false, false>(rows, n, shift, tab, outB, outG, outR);
  }
}

// Library mono filter: weights reach 65536, so products are 32-bit multiplies of a weight and a
// byte (below 2^25); a window row's sums (at most 255 terms) fit 32 bits and go to 64-bit sums,
// whose quotient double precision still holds exactly (callers keep the window below 2^21 pixels).
template <typename T, bool kPermute>
void LibraryMonoRowT(const T* centre, T* out, int n, ptrdiff_t stride, int radius, const RangeLookup& tab) {
  const Weights W(tab);
  const __m512i kByte = ByteMask();
  for (int x = 0; x < n; x += 16) {
    const __mmask16 m = MaskOf(n - x);
    const T* p = centre + x;
    const __m512i c = Load(p, m);
    __m512i s0 = _mm512_setzero_si512(), s1 = s0, w0 = s0, w1 = s0;  // 64-bit sums of lanes 0-7, 8-15
    for (int dy = -radius; dy <= radius; ++dy) {
      const T* row = p + dy * stride;
      __m512i lo = _mm512_setzero_si512(), hi = lo, wsum = lo;
      for (int dx = -radius; dx <= radius; ++dx) {
        const __m512i v = Load(row + dx, m);
        const __m512i w = WeightOf<kPermute>(W, _mm512_abs_epi32(_mm512_sub_epi32(c, v)));
        wsum = _mm512_add_epi32(wsum, w);
        if constexpr (sizeof(T) == 1) {
          lo = _mm512_add_epi32(lo, _mm512_mullo_epi32(w, v));
        } else {
          lo = _mm512_add_epi32(lo, _mm512_mullo_epi32(w, _mm512_and_si512(v, kByte)));
          hi = _mm512_add_epi32(hi, _mm512_mullo_epi32(w, _mm512_srli_epi32(v, 8)));
        }
      }
      // sum of the row = 256 hi + lo, as 64-bit lanes
      auto wide = [](__m256i v) { return _mm512_cvtepu32_epi64(v); };
      const __m512i r0 = _mm512_add_epi64(_mm512_slli_epi64(wide(_mm512_castsi512_si256(hi)), 8),
                                          wide(_mm512_castsi512_si256(lo)));
      const __m512i r1 = _mm512_add_epi64(_mm512_slli_epi64(wide(_mm512_extracti64x4_epi64(hi, 1)), 8),
                                          wide(_mm512_extracti64x4_epi64(lo, 1)));
      s0 = _mm512_add_epi64(s0, r0);
      s1 = _mm512_add_epi64(s1, r1);
      w0 = _mm512_add_epi64(w0, wide(_mm512_castsi512_si256(wsum)));
      w1 = _mm512_add_epi64(w1, wide(_mm512_extracti64x4_epi64(wsum, 1)));
    }
    const __m256i q0 = _mm512_cvttpd_epi32(_mm512_div_pd(_mm512_cvtepu64_pd(s0), _mm512_cvtepu64_pd(w0)));
    const __m256i q1 = _mm512_cvttpd_epi32(_mm512_div_pd(_mm512_cvtepu64_pd(s1), _mm512_cvtepu64_pd(w1)));
    const __mmask16 nonzero = __mmask16(_mm512_test_epi64_mask(w0, w0) | (_mm512_test_epi64_mask(w1, w1) << 8));
    Store(out + x, __mmask16(m & nonzero), _mm512_inserti64x4(_mm512_castsi256_si512(q0), q1, 1));
  }
}

template <typename T>
void LibraryMonoRow(const T* centre, T* out, int n, ptrdiff_t stride, int radius, const RangeLookup& tab) {
  if (tab.limit < 32) LibraryMonoRowT<T, true>(centre, out, n, stride, radius, tab);
  else LibraryMonoRowT<T, false>(centre, out, n, stride, radius, tab);
}

// Float weights of |d| (non-negative lanes): from kBlocks blocks of 32 entries in registers (the
// table's nonzero part below 32 kBlocks entries), or gathered (kBlocks 0).
template <int kBlocks>
struct FloatWeights {
  __m512 t[8];
  __m512i limit;
  const float* table;
  explicit FloatWeights(const FloatLookup& tab) : limit(_mm512_set1_epi32(tab.limit)), table(tab.w) {
    for (int i = 0; i < 2 * kBlocks; ++i) t[i] = _mm512_load_ps(tab.w + 16 * i);
  }
  __m512 operator()(__m512i ad) const {
    const __m512i i = _mm512_min_epu32(ad, limit);
    if constexpr (kBlocks == 0) {
      return _mm512_i32gather_ps(i, table, 4);
    } else {
      // Differences are mostly small: the further blocks only when a lane reaches them.
      __m512 w = _mm512_permutex2var_ps(t[0], i, t[1]);
      for (int b = 1; b < kBlocks; ++b) {
        const __mmask16 in = _mm512_cmpge_epu32_mask(i, _mm512_set1_epi32(32 * b));
        if (in == 0) break;
        w = _mm512_mask_mov_ps(w, in, _mm512_permutex2var_ps(t[2 * b], i, t[2 * b + 1]));
      }
      return w;
    }
  }
};

// Adds value x weight and weight to the two halves (lanes 0-7, 8-15) of a sum and a weight sum.
// A value (at most 12 bits and a sign) times a single-precision weight is exact in double
// precision, so the fused multiply-add rounds once, as the separate product and sum do.
struct HalfSums {
  __m512d s0 = _mm512_setzero_pd(), s1 = _mm512_setzero_pd(), w0 = _mm512_setzero_pd(), w1 = _mm512_setzero_pd();
  // value: the sixteen values as doubles, at v[0 .. 15]; kMasked reads only the lanes of m
  template <bool kMasked>
  void Add(const double* value, __mmask16 m, __m512 weight) {
    const __m512d a0 = _mm512_cvtps_pd(_mm512_castps512_ps256(weight));
    const __m512d a1 = _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(weight), 1)));
    const __m512d v0 = kMasked ? _mm512_maskz_loadu_pd(__mmask8(m), value) : _mm512_loadu_pd(value);
    const __m512d v1 = kMasked ? _mm512_maskz_loadu_pd(__mmask8(m >> 8), value + 8) : _mm512_loadu_pd(value + 8);
    s0 = _mm512_fmadd_pd(v0, a0, s0);
    s1 = _mm512_fmadd_pd(v1, a1, s1);
    w0 = _mm512_add_pd(w0, a0);
    w1 = _mm512_add_pd(w1, a1);
  }
  // (int)(s / w) where w > 0, else otherwise.
  __m512i Mean(__m512i otherwise) const {
    const __m256i q0 = _mm512_cvttpd_epi32(_mm512_div_pd(s0, w0));
    const __m256i q1 = _mm512_cvttpd_epi32(_mm512_div_pd(s1, w1));
    const __mmask16 some = __mmask16(_mm512_cmp_pd_mask(w0, _mm512_setzero_pd(), _CMP_GT_OQ) |
                                     (_mm512_cmp_pd_mask(w1, _mm512_setzero_pd(), _CMP_GT_OQ) << 8));
    return _mm512_mask_mov_epi32(otherwise, some, _mm512_inserti64x4(_mm512_castsi256_si512(q0), q1, 1));
  }
};

inline __m512i LoadI(const int32_t* p, __mmask16 m, bool masked) {
  return masked ? _mm512_maskz_loadu_epi32(m, p) : _mm512_loadu_si512(p);
}

// Single-precision sums of one channel around the centre: P = sum d w of the differences d to
// the centre, Q = sum |d| w and W = sum w.
struct FloatSums {
  __m512 p = _mm512_setzero_ps(), q = _mm512_setzero_ps(), w = _mm512_setzero_ps();
  void Add(__m512i d, __m512 weight) {
    const __m512 df = _mm512_cvtepi32_ps(d);
    p = _mm512_fmadd_ps(df, weight, p);
    q = _mm512_fmadd_ps(_mm512_abs_ps(df), weight, q);
    w = _mm512_add_ps(w, weight);
  }
  void Join(const FloatSums& o) {
    p = _mm512_add_ps(p, o.p);
    q = _mm512_add_ps(q, o.q);
    w = _mm512_add_ps(w, o.w);
  }
};

// What bounds a channel's single-precision quotient t = P / (W + wc), wc the centre's weight:
// a sum whose terms pass through at most k roundings (k the longest chain plus its join; the
// products inside each fused multiply-add are exact) is within gamma_k = k u / (1 - k u) (u =
// 2^-24) of its exact value, relative to sum |d| w for P and to W for W. Where W + wc >= 1, t is
// thus within 2 gamma_k Q / (1 - gamma_k) of the exact quotient, plus its own rounding of |t| u;
// Q itself is within gamma_k of its sum, which is at most (n - 1) spread for n terms. The
// per-pixel code's double-precision quotient is within (2 gamma'_n + u') V of the exact one (u' =
// 2^-53, n <= 49), V the largest |value| of the window, at most |centre| + 2 max.
struct Bound {
  __m512 gamma, spread, wc, far;
  Bound(int n, int k, const FloatLookup& look, int max) {
    const double g = k * 0x1p-24 / (1 - k * 0x1p-24);
    gamma = _mm512_set1_ps(float(2.5 * g / (1 - g)));
    spread = _mm512_set1_ps(float(std::max(n - 1, 0)) * look.spread);
    wc = _mm512_set1_ps(look.w[0]);
    far = _mm512_set1_ps(float(2 * max));
  }
};

// (int)(centre + t) where no integer lies within the bound of centre + t; `unsure` gets the lanes
// of m where one may. Sure without the bound: Q == 0, every neighbour that weighs being equal to
// the centre; all that weigh then weigh w(0), exact sums of at most 49 products of 40 bits, so
// the quotient is the centre's value itself.
inline __m512i SureMean(const FloatSums& S, __m512i centre, const Bound& B, __mmask16 m, __mmask16* unsure) {
  const __m512 centreF = _mm512_cvtepi32_ps(centre);
  const __m512 w = _mm512_add_ps(S.w, B.wc);
  const __m512 t = _mm512_div_ps(S.p, w);
  const __m512 reach = _mm512_min_ps(_mm512_mul_ps(S.q, _mm512_set1_ps(1 + 0x1p-17f)), B.spread);
  const __m512 largest = _mm512_add_ps(_mm512_abs_ps(centreF), B.far);
  const __m512 e = _mm512_fmadd_ps(_mm512_abs_ps(t), _mm512_set1_ps(0x1p-21f),
                                   _mm512_fmadd_ps(B.gamma, reach, _mm512_mul_ps(largest, _mm512_set1_ps(0x1p-45f))));
  const __m512 lo = _mm512_roundscale_ps(_mm512_sub_ps(t, e), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m512 hi = _mm512_roundscale_ps(_mm512_add_ps(t, e), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m512i f = _mm512_add_epi32(centre, _mm512_cvttps_epi32(lo));
  // lo is floor(t): the quotient truncates to f where centre + t >= 0, to f + 1 below
  const __m512i r = _mm512_mask_add_epi32(f, _mm512_cmplt_epi32_mask(f, _mm512_setzero_si512()), f,
                                          _mm512_set1_epi32(1));
  const __mmask16 bad = __mmask16(
      m & (_mm512_cmp_ps_mask(lo, hi, _CMP_NEQ_UQ) | _mm512_cmp_ps_mask(w, _mm512_set1_ps(1.0f), _CMP_NGE_UQ)));
  *unsure = bad;
  if (bad == 0) return r;
  const __mmask16 alone = _mm512_cmp_ps_mask(S.q, _mm512_setzero_ps(), _CMP_EQ_OQ);
  *unsure = __mmask16(bad & ~alone);
  return _mm512_mask_mov_epi32(r, alone, centre);
}

// One channel's sums over a (2 rad + 1)^2 window in double precision in the window's order, as
// the per-pixel code adds them, for sixteen pixels at `at` (kMasked: those of m only): rows[k]
// and dbl[k] the rows dy = k - rad; (int)(s / w), or the centre where no weight counts.
template <int kBlocks, bool kMasked>
__m512i ExactMean(const int32_t* const* rows, const double* const* dbl, int rad, int at, __mmask16 m,
                  const FloatWeights<kBlocks>& W, __m512i centre) {
  HalfSums S;
  for (int k = 0; k <= 2 * rad; ++k)
    for (int dx = -rad; dx <= rad; ++dx)
      S.Add<kMasked>(dbl[k] + at + dx, m, W(_mm512_abs_epi32(_mm512_sub_epi32(centre, LoadI(rows[k] + at + dx, m, kMasked)))));
  return S.Mean(centre);
}

// The means of sixteen pixels from x (kMasked: those of m only), each channel's sums in double
// precision in the window's order (dy, then dx), the luma sums over their own (smaller) window
// after the chroma ones. U and V go in one loop, so that twice the chains of additions are under
// way: a tenth faster than ExactMean for one channel after the other.
template <int kLumaBlocks, int kChromaBlocks, bool kMasked>
inline void DoubleMeans(const YuvRows& rows, int at, __mmask16 m, int radius, int lr,
                        const FloatWeights<kLumaBlocks>& WY, const FloatWeights<kChromaBlocks>& WC, __m512i yc,
                        __m512i uc, __m512i vc, __m512i* y2, __m512i* u2, __m512i* v2) {
  HalfSums su, sv;
  for (int k = 0; k <= 2 * radius; ++k) {
    const int32_t* ur = rows.u[k] + at;
    const int32_t* vr = rows.v[k] + at;
    const double* udr = rows.ud[k] + at;
    const double* vdr = rows.vd[k] + at;
    for (int dx = -radius; dx <= radius; ++dx) {
      const __m512i un = LoadI(ur + dx, m, kMasked);
      const __m512i vn = LoadI(vr + dx, m, kMasked);
      su.Add<kMasked>(udr + dx, m, WC(_mm512_abs_epi32(_mm512_sub_epi32(uc, un))));
      sv.Add<kMasked>(vdr + dx, m, WC(_mm512_abs_epi32(_mm512_sub_epi32(vc, vn))));
    }
  }
  HalfSums sy;
  for (int dy = -lr; dy <= lr; ++dy) {
    const int32_t* yr = rows.y[dy + radius] + at;
    const double* ydr = rows.yd[dy + radius] + at;
    for (int dx = -lr; dx <= lr; ++dx) {
      const __m512i yn = LoadI(yr + dx, m, kMasked);
      sy.Add<kMasked>(ydr + dx, m, WY(_mm512_abs_epi32(_mm512_sub_epi32(yc, yn))));
    }
  }
  *y2 = sy.Mean(yc);
  *u2 = su.Mean(uc);
  *v2 = sv.Mean(vc);
}

// The same means, the sums of each channel around the centre in single precision, two chains
// each (any order keeps the bound of SureMean); a channel whose quotient may not be sure is
// summed again in double precision in the window's order.
template <int kLumaBlocks, int kChromaBlocks, bool kMasked>
inline void SingleMeans(const YuvRows& rows, int at, __mmask16 m, int radius, int lr,
                        const FloatWeights<kLumaBlocks>& WY, const FloatWeights<kChromaBlocks>& WC, const Bound& BC,
                        const Bound& BY, __m512i yc, __m512i uc, __m512i vc, __m512i* y2p, __m512i* u2p,
                        __m512i* v2p) {
  FloatSums su, sv, su1, sv1;
  auto chroma = [&](int k, int dx, FloatSums& a, FloatSums& b) {
    if (k == radius && dx == 0) return;
    const __m512i du = _mm512_sub_epi32(LoadI(rows.u[k] + at + dx, m, kMasked), uc);
    const __m512i dv = _mm512_sub_epi32(LoadI(rows.v[k] + at + dx, m, kMasked), vc);
    a.Add(du, WC(_mm512_abs_epi32(du)));
    b.Add(dv, WC(_mm512_abs_epi32(dv)));
  };
  for (int k = 0; k <= 2 * radius; ++k) {
    int dx = -radius;
    for (; dx + 1 <= radius; dx += 2) {
      chroma(k, dx, su, sv);
      chroma(k, dx + 1, su1, sv1);
    }
    if (dx <= radius) chroma(k, dx, su, sv);
  }
  su.Join(su1);
  sv.Join(sv1);
  __mmask16 unsure;
  __m512i u2 = SureMean(su, uc, BC, m, &unsure);
  if (unsure != 0) u2 = ExactMean<kChromaBlocks, kMasked>(rows.u, rows.ud, radius, at, m, WC, uc);
  __m512i v2 = SureMean(sv, vc, BC, m, &unsure);
  if (unsure != 0) v2 = ExactMean<kChromaBlocks, kMasked>(rows.v, rows.vd, radius, at, m, WC, vc);
  __m512i y2 = yc;
  if (lr >= 0) {
    FloatSums sy, sy1;
    auto luma = [&](int dy, int dx, FloatSums& a) {
      if (dy == 0 && dx == 0) return;
      const __m512i d = _mm512_sub_epi32(LoadI(rows.y[dy + radius] + at + dx, m, kMasked), yc);
      a.Add(d, WY(_mm512_abs_epi32(d)));
    };
    for (int dy = -lr; dy <= lr; ++dy) {
      int dx = -lr;
      for (; dx + 1 <= lr; dx += 2) {
        luma(dy, dx, sy);
        luma(dy, dx + 1, sy1);
      }
      if (dx <= lr) luma(dy, dx, sy);
    }
    sy.Join(sy1);
    y2 = SureMean(sy, yc, BY, m, &unsure);
    if (unsure != 0) y2 = ExactMean<kLumaBlocks, kMasked>(rows.y + radius - lr, rows.yd + radius - lr, lr, at, m, WY, yc);
  }
  *y2p = y2;
  *u2p = u2;
  *v2p = v2;
}

// Sixteen pixels from x (kMasked: those of m only); kSingle: by SingleMeans, else DoubleMeans.
template <int kLumaBlocks, int kChromaBlocks, bool kMasked, bool kSingle>
inline void YuvBlock(const YuvRows& rows, int x, __mmask16 m, int radius, int lr, const FloatWeights<kLumaBlocks>& WY,
                     const FloatWeights<kChromaBlocks>& WC, const Bound& BC, const Bound& BY, __m512i top,
                     int32_t* outR, int32_t* outG, int32_t* outB) {
  const __m512i zero = _mm512_setzero_si512();
  auto lim = [&](__m512i v) { return _mm512_min_epi32(_mm512_max_epi32(v, zero), top); };
  const int at = x + radius;
  const __m512i yc = LoadI(rows.y[radius] + at, m, kMasked);
  const __m512i uc = LoadI(rows.u[radius] + at, m, kMasked);
  const __m512i vc = LoadI(rows.v[radius] + at, m, kMasked);
  __m512i y2, u2, v2;
  if constexpr (kSingle)
    SingleMeans<kLumaBlocks, kChromaBlocks, kMasked>(rows, at, m, radius, lr, WY, WC, BC, BY, yc, uc, vc, &y2, &u2,
                                                     &v2);
  else
    DoubleMeans<kLumaBlocks, kChromaBlocks, kMasked>(rows, at, m, radius, lr, WY, WC, yc, uc, vc, &y2, &u2, &v2);
  const __m512i r2 = lim(_mm512_add_epi32(y2, u2));
  const __m512i b2 = lim(_mm512_add_epi32(y2, v2));
  const __m512i g2 = lim(_mm512_srai_epi32(
      _mm512_sub_epi32(_mm512_sub_epi32(_mm512_mullo_epi32(y2, _mm512_set1_epi32(426)), _mm512_slli_epi32(r2, 7)),
                       _mm512_mullo_epi32(b2, _mm512_set1_epi32(42))),
      8));
  if constexpr (kMasked) {
    _mm512_mask_storeu_epi32(outR + x, m, r2);
    _mm512_mask_storeu_epi32(outG + x, m, g2);
    _mm512_mask_storeu_epi32(outB + x, m, b2);
  } else {
    _mm512_storeu_si512(outR + x, r2);
    _mm512_storeu_si512(outG + x, g2);
    _mm512_storeu_si512(outB + x, b2);
  }
}

// A (2 r + 1)^2 window's terms, and the roundings one passes through in the two chains of
// YuvBlock: the even dx of a row in one, the odd in the other, then their join.
constexpr int Terms(int r) { return r >= 0 ? (2 * r + 1) * (2 * r + 1) : 1; }
constexpr int Chain(int r) { return r >= 0 ? (r + 1) * (2 * r + 1) + 1 : 1; }

template <int kLumaBlocks, int kChromaBlocks>
void LibraryYuvRowT(const YuvRows& rows, int n, int radius, int lumaRadius, const FloatLookup& luma,
                    const FloatLookup& chroma, int max, int32_t* outR, int32_t* outG, int32_t* outB) {
  const FloatWeights<kLumaBlocks> WY(luma);
  const FloatWeights<kChromaBlocks> WC(chroma);
  const int lr = lumaRadius < radius ? lumaRadius : radius;  // below 0: no luma neighbour at all
  const Bound BC(Terms(radius), Chain(radius), chroma, max);
  const Bound BY(Terms(lr), Chain(lr), luma, max);
  const __m512i top = _mm512_set1_epi32(max);
  // Single-precision sums pay where few quotients come near an integer: with 8-bit channels.
  // Deeper ones' larger differences send too many to the double-precision sums again.
  auto run = [&](auto single) {
    constexpr bool kSingle = decltype(single)::value;
    int x = 0;
    for (; x + 16 <= n; x += 16)
      YuvBlock<kLumaBlocks, kChromaBlocks, false, kSingle>(rows, x, 0xFFFF, radius, lr, WY, WC, BC, BY, top, outR,
                                                           outG, outB);
    if (x < n)
      YuvBlock<kLumaBlocks, kChromaBlocks, true, kSingle>(rows, x, MaskOf(n - x), radius, lr, WY, WC, BC, BY, top,
                                                          outR, outG, outB);
  };
  if (max <= 255) run(std::true_type{});
  else run(std::false_type{});
}

// Register blocks for a table: 1-4 below 128 entries, else 0 (gathered).
int BlocksOf(const FloatLookup& tab) { return tab.limit < 128 ? tab.limit / 32 + 1 : 0; }

template <int kLuma>
void LibraryYuvRowL(const YuvRows& rows, int n, int radius, int lumaRadius, const FloatLookup& luma,
                    const FloatLookup& chroma, int max, int32_t* outR, int32_t* outG, int32_t* outB) {
  switch (BlocksOf(chroma)) {
    case 1: return LibraryYuvRowT<kLuma, 1>(rows, n, radius, lumaRadius, luma, chroma, max, outR, outG, outB);
    case 2: return LibraryYuvRowT<kLuma, 2>(rows, n, radius, lumaRadius, luma, chroma, max, outR, outG, outB);
    case 3: return LibraryYuvRowT<kLuma, 3>(rows, n, radius, lumaRadius, luma, chroma, max, outR, outG, outB);
    case 4: return LibraryYuvRowT<kLuma, 4>(rows, n, radius, lumaRadius, luma, chroma, max, outR, outG, outB);
    default: return LibraryYuvRowT<kLuma, 0>(rows, n, radius, lumaRadius, luma, chroma, max, outR, outG, outB);
  }
}

void LibraryYuvRow(const YuvRows& rows, int n, int radius, int lumaRadius, const FloatLookup& luma,
                   const FloatLookup& chroma, int max, int32_t* outR, int32_t* outG, int32_t* outB) {
  switch (BlocksOf(luma)) {
    case 1: return LibraryYuvRowL<1>(rows, n, radius, lumaRadius, luma, chroma, max, outR, outG, outB);
    case 2: return LibraryYuvRowL<2>(rows, n, radius, lumaRadius, luma, chroma, max, outR, outG, outB);
    case 3: return LibraryYuvRowL<3>(rows, n, radius, lumaRadius, luma, chroma, max, outR, outG, outB);
    case 4: return LibraryYuvRowL<4>(rows, n, radius, lumaRadius, luma, chroma, max, outR, outG, outB);
    default: return LibraryYuvRowL<0>(rows, n, radius, lumaRadius, luma, chroma, max, outR, outG, outB);
  }
}

// Samples 16 k .. 16 k + 15 from p as 32-bit lanes.
inline __m512i Samples16(const uint8_t* p, int k) {
  return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)));
}
inline __m512i Samples16(const uint16_t* p, int k) {
  return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16 * k)));
}

// Channel c of sixteen pixels of kPx samples (3 or 4) held as 32-bit lanes in s[0 .. kPx - 1].
template <int kPx>
inline __m512i Channel16(const __m512i* s, int c) {
  const __m512i idx =
      _mm512_add_epi32(_mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                          _mm512_set1_epi32(kPx)),
                       _mm512_set1_epi32(c));
  const __mmask16 upper = _mm512_cmpge_epi32_mask(idx, _mm512_set1_epi32(32));
  const __m512i low = _mm512_permutex2var_epi32(s[0], idx, s[1]);
  if constexpr (kPx == 3) return _mm512_mask_permutexvar_epi32(low, upper, idx, s[2]);
  else return _mm512_mask_mov_epi32(low, upper, _mm512_permutex2var_epi32(s[2], idx, s[3]));
}

inline void StoreDoubles(double* p, __m512i v) {
  _mm512_storeu_pd(p, _mm512_cvtepi32_pd(_mm512_castsi512_si256(v)));
  _mm512_storeu_pd(p + 8, _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1)));
}

// Sixteen pixels a step (channels picked out by permutation), the last ones one at a time.
template <typename T, int kPx>
void YuvFillT(const T* p, int iB, int iG, int iR, int n, const YuvPlanes& out) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m512i s[kPx];
    for (int k = 0; k < kPx; ++k) s[k] = Samples16(p + i * kPx, k);
    const __m512i b = Channel16<kPx>(s, iB), g = Channel16<kPx>(s, iG), r = Channel16<kPx>(s, iR);
    const __m512i y = _mm512_srai_epi32(
        _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(r, _mm512_set1_epi32(77)),
                                          _mm512_mullo_epi32(g, _mm512_set1_epi32(153))),
                         _mm512_mullo_epi32(b, _mm512_set1_epi32(26))),
        8);
    const __m512i u = _mm512_sub_epi32(r, y), v = _mm512_sub_epi32(b, y);
    _mm512_storeu_si512(out.y + i, y);
    _mm512_storeu_si512(out.u + i, u);
    _mm512_storeu_si512(out.v + i, v);
    StoreDoubles(out.yd + i, y);
    StoreDoubles(out.ud + i, u);
    StoreDoubles(out.vd + i, v);
  }
  for (; i < n; ++i) {
    const int b = p[i * kPx + iB], g = p[i * kPx + iG], r = p[i * kPx + iR];
    const int y = (77 * r + 153 * g + 26 * b) >> 8;
    out.y[i] = y;
    out.u[i] = r - y;
    out.v[i] = b - y;
    out.yd[i] = y;
    out.ud[i] = r - y;
    out.vd[i] = b - y;
  }
}

template <typename T>
void YuvFill(const T* p, int px, int iB, int iG, int iR, int n, const YuvPlanes& out) {
  if (px == 3) YuvFillT<T, 3>(p, iB, iG, iR, n, out);
  else YuvFillT<T, 4>(p, iB, iG, iR, n, out);
}

inline void StoreSamples(uint8_t* p, __mmask16 m, __m512i v) { _mm_mask_storeu_epi8(p, m, _mm512_cvtepi32_epi8(v)); }
inline void StoreSamples(uint16_t* p, __mmask16 m, __m512i v) {
  _mm256_mask_storeu_epi16(p, m, _mm512_cvtepi32_epi16(v));
}

// Sixteen pixels a step: vector k of the interleaved samples takes sample j = 16 k + l from
// channel j % px of pixel j / px, by permutation of the three channel vectors; the samples of a
// fourth channel are masked out of the store. The last pixels one at a time.
template <typename T, int kPx>
void YuvStoreT(const int32_t* r, const int32_t* g, const int32_t* b, int n, T* out, int iB, int iG, int iR) {
  int chan[kPx];  // what sample position c of a pixel holds: 0 B, 1 G, 2 R, 3 none
  for (int c = 0; c < kPx; ++c) chan[c] = 3;
  chan[iB] = 0;
  chan[iG] = 1;
  chan[iR] = 2;
  alignas(64) int32_t idx[kPx][16], which[kPx][16];
  __mmask16 keep[kPx];
  for (int k = 0; k < kPx; ++k) {
    keep[k] = 0;
    for (int l = 0; l < 16; ++l) {
      const int j = 16 * k + l;
      idx[k][l] = j / kPx;
      which[k][l] = chan[j % kPx];
      if (which[k][l] != 3) keep[k] = __mmask16(keep[k] | (1u << l));
    }
  }
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512i planes[3] = {_mm512_loadu_si512(b + i), _mm512_loadu_si512(g + i), _mm512_loadu_si512(r + i)};
    for (int k = 0; k < kPx; ++k) {
      const __m512i at = _mm512_load_si512(idx[k]), w = _mm512_load_si512(which[k]);
      __m512i v = _mm512_permutexvar_epi32(at, planes[0]);
      v = _mm512_mask_permutexvar_epi32(v, _mm512_cmpeq_epi32_mask(w, _mm512_set1_epi32(1)), at, planes[1]);
      v = _mm512_mask_permutexvar_epi32(v, _mm512_cmpeq_epi32_mask(w, _mm512_set1_epi32(2)), at, planes[2]);
      StoreSamples(out + ptrdiff_t(i) * kPx + 16 * k, keep[k], v);
    }
  }
  for (; i < n; ++i) {
    T* o = out + ptrdiff_t(i) * kPx;
    o[iR] = T(r[i]);
    o[iG] = T(g[i]);
    o[iB] = T(b[i]);
  }
}

template <typename T>
void YuvStore(const int32_t* r, const int32_t* g, const int32_t* b, int n, T* out, int px, int iB, int iG, int iR) {
  if (px == 3) YuvStoreT<T, 3>(r, g, b, n, out, iB, iG, iR);
  else YuvStoreT<T, 4>(r, g, b, n, out, iB, iG, iR);
}

const Kernels kAvx512 = {"avx512",
                         ReaderMonoRow<uint8_t>,
                         ReaderMonoRow<uint16_t>,
                         ReaderColourRow,
                         LibraryMonoRow<uint8_t>,
                         LibraryMonoRow<uint16_t>,
                         LibraryYuvRow,
                         YuvFill<uint8_t>,
                         YuvFill<uint16_t>,
                         YuvStore<uint8_t>,
                         YuvStore<uint16_t>,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr};

}  // namespace

const Kernels* Avx512Kernels() { return &kAvx512; }

}  // namespace denoise

#else

namespace denoise {
const Kernels* Avx512Kernels() { return nullptr; }
}  // namespace denoise

#endif
