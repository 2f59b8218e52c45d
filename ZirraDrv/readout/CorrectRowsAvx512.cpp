// AVX-512 form of the multi-point curves' row kernels (see CorrectRowsKernels.h): sixteen
// samples a step in 32-bit lanes, the curve itself in two halves of eight doubles. The last
// samples of a row go through the same step under a mask.
//
// Exactness: the segment of each sample is chosen first, then the one value of that segment is
// computed with the double-precision operations of the per-sample loop, on the same operands
// and in the same order (products and sums rounded one by one; the file is built without
// contraction into fused multiply-adds). Every such operation, the division of type 21's curve
// included, is rounded correctly to the nearest double, in a vector lane as in the scalar loop,
// so each lane holds the loop's double bit for bit; the integer conversions (samples, breakpoints
// and targets below 2^17, single-precision slopes) are exact. Adding the first segment's zero
// base changes at most the sign of a zero result, which rounds to 0 either way. The result r
// becomes g = r + 0.5: 0 for g below 1 or not a number or at least 2^63, else g truncated and
// limited to the top. Type 21's curve takes, where its operands allow, a single-precision
// quotient made exact in whole numbers instead (see Curve21Whole), which gives the same integer.
#include "CorrectRowsKernels.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__) && defined(__AVX512DQ__)
// GCC 12 takes the intrinsics' own placeholders for undefined lanes as uninitialised values;
// nothing here reads one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace correctrows {
namespace {

inline __m512i Load(const uint16_t* p, __mmask16 m) { return _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(m, p)); }
inline __m512i Load(const uint8_t* p, __mmask16 m) { return _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(m, p)); }
// The results of the two halves (0 .. 65535) stored as samples; packed in registers, which is
// faster than the narrowing stores on some processors. 8-bit samples keep the low byte, as the
// conversion to the sample does.
inline __m256i Words(__m256i lo, __m256i hi) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
}
inline void Store(uint16_t* p, __mmask16 m, __m256i lo, __m256i hi) { _mm256_mask_storeu_epi16(p, m, Words(lo, hi)); }
inline void Store(uint8_t* p, __mmask16 m, __m256i lo, __m256i hi) {
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const __m256i w = Words(_mm256_and_si256(lo, byte), _mm256_and_si256(hi, byte));
  _mm_mask_storeu_epi8(p, m, _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)));
}

inline __mmask16 Lanes(uint32_t left) { return left >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << left) - 1u); }

inline __m256i Low(__m512i v) { return _mm512_castsi512_si256(v); }
inline __m256i High(__m512i v) { return _mm512_extracti64x4_epi64(v, 1); }

// The curve's stored integer of r (see the file's comment), eight lanes.
struct Result {
  __m512d half = _mm512_set1_pd(0.5), one = _mm512_set1_pd(1.0), huge = _mm512_set1_pd(9.2233720368547758e18);
  __m512d top;
  explicit Result(int32_t t) : top(_mm512_set1_pd(double(t))) {}
  __m256i operator()(__m512d r) const {
    const __m512d g = _mm512_add_pd(r, half);
    const __mmask8 keep = _mm512_cmp_pd_mask(g, one, _CMP_GE_OQ) & _mm512_cmp_pd_mask(g, huge, _CMP_LT_OQ);
    return _mm512_maskz_cvttpd_epi32(keep, _mm512_min_pd(g, top));
  }
};

// One step of sixteen samples from x, the lanes of m.
template <class T>
inline __attribute__((always_inline)) void SlopeStep(T* row, const SlopeCurve& c, uint32_t x, __mmask16 m,
                                                     __m128i shift, __m512d L1, __m512d L2, const Result& result) {
  const __m512i S = Load(row + x, m);
  const __m512i b1 = _mm512_srl_epi32(Load(c.T1 + x, m), shift), b2 = _mm512_srl_epi32(Load(c.T2 + x, m), shift);
  const __mmask16 first = _mm512_cmplt_epi32_mask(S, b1);
  const __mmask16 second = _mm512_mask_cmplt_epi32_mask(__mmask16(~first), S, b2);
  const __m512i from = _mm512_maskz_mov_epi32(__mmask16(~first), _mm512_mask_blend_epi32(second, b2, b1));
  __m512 k0 = _mm512_maskz_loadu_ps(m, c.s0 + x), k1 = _mm512_maskz_loadu_ps(m, c.s1 + x);
  __m512 k2 = _mm512_maskz_loadu_ps(m, c.s2 + x);
  // Whole loads and blends: the compiler would otherwise merge the blends into masked loads,
  // which some processors run much slower.
  __asm__("" : "+v"(k0), "+v"(k1), "+v"(k2));
  const __m512 slope = _mm512_mask_blend_ps(first, _mm512_mask_blend_ps(second, k2, k1), k0);
  const __m512i d = _mm512_sub_epi32(S, from);
  __m256i out[2];
  for (int h = 0; h < 2; ++h) {
    const __mmask8 f = __mmask8(first >> (8 * h)), s = __mmask8(second >> (8 * h));
    const __m512d base = _mm512_mask_blend_pd(f, _mm512_mask_blend_pd(s, L2, L1), _mm512_setzero_pd());
    const __m512d k = _mm512_cvtps_pd(h ? _mm512_extractf32x8_ps(slope, 1) : _mm512_castps512_ps256(slope));
    const __m512d r = _mm512_add_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(h ? High(d) : Low(d)), k), base);
    out[h] = result(r);
  }
  Store(row + x, m, out[0], out[1]);
}

// The maps of the samples kAhead on are asked for while these are worked: the curve reads five
// maps a sample, more streams than the processor's own prefetching follows at full speed.
constexpr uint32_t kAhead = 512;
inline void Prefetch(const SlopeCurve& c, uint32_t x) {
  _mm_prefetch(reinterpret_cast<const char*>(c.s0 + x + kAhead), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(c.s1 + x + kAhead), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(c.s2 + x + kAhead), _MM_HINT_T0);
  if ((x & 16u) == 0) {
    _mm_prefetch(reinterpret_cast<const char*>(c.T1 + x + kAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(c.T2 + x + kAhead), _MM_HINT_T0);
  }
}

template <class T>
void SlopeRow(T* row, const SlopeCurve& curve, uint32_t n) {
  const SlopeCurve c = curve;
  const __m128i shift = _mm_cvtsi32_si128(c.shift);
  const __m512d L1 = _mm512_setr_pd(c.L1e, c.L1o, c.L1e, c.L1o, c.L1e, c.L1o, c.L1e, c.L1o);
  const __m512d L2 = _mm512_setr_pd(c.L2e, c.L2o, c.L2e, c.L2o, c.L2e, c.L2o, c.L2e, c.L2o);
  const Result result(c.top);
  uint32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    Prefetch(c, x);
    SlopeStep(row, c, x, __mmask16(0xFFFF), shift, L1, L2, result);
  }
  if (x < n) SlopeStep(row, c, x, Lanes(n - x), shift, L1, L2, result);
}

// Type 21's stored integer in whole numbers: with q = num / den the result is
// F = floor(q + lo + 1/2), 0 when F < 1, else F limited to the top. The double-precision form
// gives the same: its three roundings (|num| < 2^32, |q + lo| < 2^33) move the value by less
// than 3 x 2^-20, less than the 1 / (2 den) > 2^-17 by which the exact q + lo + 1/2, a multiple
// of 1 / (2 den), misses a whole number; and when it is one, every rounding is exact.
// Here the quotient is a single-precision estimate, within one of floor(q) where |q| < 2^22
// (two roundings of 2^-24 each), with |num| < 2^30 a 32-bit product, made exact by one integer
// correction step; the remainder then gives the rounding half up. False, nothing stored, when a
// lane is outside those bounds (the step then takes the double-precision form).
template <class T>
inline __attribute__((always_inline)) bool Curve21Whole(T* row, uint32_t x, __mmask16 m, __mmask16 flat, __m512i a,
                                                         __m512i w, __m512i divisor, __m512i lo, __m512i hi,
                                                         int32_t top) {
  const __m512 fd = _mm512_cvtepi32_ps(divisor);
  const __m512 fnum = _mm512_mul_ps(_mm512_cvtepi32_ps(a), _mm512_cvtepi32_ps(w));
  const __m512 fq = _mm512_div_ps(fnum, fd);
  const __m512 bound = _mm512_set1_ps(1073741824.0f), qbound = _mm512_set1_ps(4194304.0f);
  const __mmask16 ok = _mm512_cmp_ps_mask(_mm512_abs_ps(fnum), bound, _CMP_LT_OQ) &
                       _mm512_cmp_ps_mask(_mm512_abs_ps(fq), qbound, _CMP_LT_OQ);
  if (__mmask16(ok | flat | ~m) != 0xFFFF) return false;
  const __m512i num = _mm512_mullo_epi32(a, w);
  __m512i q = _mm512_cvt_roundps_epi32(fq, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  __m512i r = _mm512_sub_epi32(num, _mm512_mullo_epi32(q, divisor));
  const __m512i one = _mm512_set1_epi32(1), zero = _mm512_setzero_si512();
  const __mmask16 under = _mm512_cmplt_epi32_mask(r, zero), over = _mm512_cmpge_epi32_mask(r, divisor);
  q = _mm512_mask_sub_epi32(_mm512_mask_add_epi32(q, over, q, one), under, q, one);
  r = _mm512_mask_add_epi32(_mm512_mask_sub_epi32(r, over, r, divisor), under, r, divisor);
  // Half up: 2 r >= den.
  const __mmask16 up = _mm512_cmpge_epi32_mask(_mm512_add_epi32(r, r), divisor);
  __m512i v = _mm512_add_epi32(_mm512_mask_add_epi32(q, up, q, one), lo);
  v = _mm512_mask_mov_epi32(v, flat, hi);
  v = _mm512_maskz_mov_epi32(_mm512_cmpge_epi32_mask(v, one), _mm512_min_epi32(v, _mm512_set1_epi32(top)));
  Store(row + x, m, Low(v), High(v));
  return true;
}

template <class T>
inline __attribute__((always_inline)) void Curve21Step(T* row, const Curve21& c, uint32_t x, __mmask16 m, __m512i L1,
                                                       __m512i L2, __m512i L3, const Result& result) {
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i S = Load(row + x, m);
  const __m512i b0 = Load(c.B0 + x, m), b1 = Load(c.B1 + x, m), b2 = Load(c.B2 + x, m);
  const __mmask16 first = _mm512_cmplt_epi32_mask(S, b0);
  const __mmask16 second = _mm512_mask_cmplt_epi32_mask(__mmask16(~first), S, b1);
  const __mmask16 later = __mmask16(~first);
  // The segment [from, upto) of each sample, its base lo and its end's target hi.
  const __m512i from = _mm512_maskz_mov_epi32(later, _mm512_mask_blend_epi32(second, b1, b0));
  const __m512i upto = _mm512_mask_blend_epi32(first, _mm512_mask_blend_epi32(second, b2, b1), b0);
  const __m512i lo = _mm512_maskz_mov_epi32(later, _mm512_mask_blend_epi32(second, L2, L1));
  const __m512i hi = _mm512_mask_blend_epi32(first, _mm512_mask_blend_epi32(second, L3, L2), L1);
  const __m512i den = _mm512_sub_epi32(upto, from);
  const __mmask16 flat = _mm512_cmple_epi32_mask(den, _mm512_setzero_si512());
  const __m512i divisor = _mm512_max_epi32(den, one);
  const __m512i a = _mm512_sub_epi32(S, from), w = _mm512_sub_epi32(hi, lo);
  if (Curve21Whole(row, x, m, flat, a, w, divisor, lo, hi, c.top)) return;
  __m256i out[2];
  for (int h = 0; h < 2; ++h) {
    const auto half = [h](__m512i v) { return _mm512_cvtepi32_pd(h ? High(v) : Low(v)); };
    const __m512d num = _mm512_mul_pd(half(a), half(w));
    const __m512d r = _mm512_add_pd(_mm512_div_pd(num, half(divisor)), half(lo));
    out[h] = result(_mm512_mask_blend_pd(__mmask8(flat >> (8 * h)), r, half(hi)));
  }
  Store(row + x, m, out[0], out[1]);
}

template <class T>
void Curve21Row(T* row, const Curve21& curve, uint32_t n) {
  const Curve21 c = curve;
  const auto pair = [](int32_t e, int32_t o) { return _mm512_setr_epi32(e, o, e, o, e, o, e, o, e, o, e, o, e, o, e, o); };
  const __m512i L1 = pair(c.L[0], c.L[3]), L2 = pair(c.L[1], c.L[4]), L3 = pair(c.L[2], c.L[5]);
  const Result result(c.top);
  uint32_t x = 0;
  for (; x + 16 <= n; x += 16) Curve21Step(row, c, x, __mmask16(0xFFFF), L1, L2, L3, result);
  if (x < n) Curve21Step(row, c, x, Lanes(n - x), L1, L2, L3, result);
}

const Kernels kAvx512 = {"avx512", SlopeRow<uint8_t>, SlopeRow<uint16_t>, Curve21Row<uint8_t>, Curve21Row<uint16_t>};

}  // namespace

const Kernels* Avx512Kernels() { return &kAvx512; }

}  // namespace correctrows

#else

namespace correctrows {
const Kernels* Avx512Kernels() { return nullptr; }
}  // namespace correctrows

#endif
