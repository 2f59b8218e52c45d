// AVX2 form of the multi-point curves' row kernels (see CorrectRowsKernels.h): eight samples a
// step in 32-bit lanes, the curve itself in two halves of four doubles. The last samples of a
// row are copied into a block of eight, worked by the same step and copied back.
//
// Exactness: as in the AVX-512 form (CorrectRowsAvx512.cpp), the segment of each sample is
// chosen first and its one value computed with the per-sample loop's double-precision
// operations on the same operands in the same order, without contraction; each is rounded
// correctly in a lane as in the loop, so the lanes hold the loop's doubles bit for bit. The zero
// base of the first segment changes at most the sign of a zero. The result r becomes g = r + 0.5: 0 for g
// below 1 or not a number or at least 2^63, else g truncated and limited to the top. Type 21's
// curve takes, where its operands allow, a single-precision quotient made exact in whole numbers
// instead, which gives the same integer.
//
// The three-slope curve takes a single-precision step first: t = d x k + (base + 0.5) in one
// fused multiply-add, rounded once from the exact e = d x k + base + 0.5 (d and base are whole
// numbers below 2^17, exact in single precision). Where no t is a whole number (every t of
// 2^23 or more is, infinities too), |t| < 2^23 and floor(t) = floor(e): t lies between the same
// two whole numbers as e, both single-precision values. The loop's g differs from e by at most
// 2^-29 there (its product is exact, its two sums below 2^24 are rounded once each), so a whole
// number between g and e would lie within 2^-29 of e, and e would then round to it
// (single-precision values next to a whole number z other than 0 lie at least 2^-24 from it;
// around 0 both give 0): t would be whole. So floor(t) is floor(g), and limited to 0 .. top it
// is the loop's integer; a t that is not a number gives 0 as g does. A step with a whole t
// takes the double-precision form.
#include "CorrectRowsKernels.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include <algorithm>

namespace correctrows {
namespace {

inline __m256i Load(const uint16_t* p) { return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
inline __m256i Load(const uint8_t* p) { return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
inline void Store(uint16_t* p, __m256i v) {
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
}
inline void Store(uint8_t* p, __m256i v) {
  // The low byte of each result, as the conversion to the 8-bit sample keeps it.
  v = _mm256_and_si256(v, _mm256_set1_epi32(0xFF));
  const __m128i words = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
}

inline __m128i Low(__m256i v) { return _mm256_castsi256_si128(v); }
inline __m128i High(__m256i v) { return _mm256_extracti128_si256(v, 1); }
// A lane mask of 32-bit lanes as masks of the four 64-bit lanes of one half.
inline __m256d Wide(__m128i mask) { return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(mask)); }

// The curve's stored integer of r (see the file's comment), four lanes.
struct Result {
  __m256d half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1.0), huge = _mm256_set1_pd(9.2233720368547758e18);
  __m256d top;
  explicit Result(int32_t t) : top(_mm256_set1_pd(double(t))) {}
  __m128i operator()(__m256d r) const {
    const __m256d g = _mm256_add_pd(r, half);
    const __m256d keep = _mm256_and_pd(_mm256_cmp_pd(g, one, _CMP_GE_OQ), _mm256_cmp_pd(g, huge, _CMP_LT_OQ));
    return _mm256_cvttpd_epi32(_mm256_and_pd(_mm256_min_pd(g, top), keep));
  }
};

// The maps are rows of the sensor, one stream each, read once: the line kAhead samples on is
// asked for (once a line) ahead of the hardware's prefetch, which starts anew at every jump
// from the end of the frame's row to the sensor's next row.
constexpr uint32_t kAhead = 512;
template <class M>
inline void Ahead(const M* p) {
  _mm_prefetch(reinterpret_cast<const char*>(p + kAhead), _MM_HINT_T0);
}

inline __m256i Join(__m128i lo, __m128i hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }

// The maps of one step of eight samples.
struct SlopeMaps {
  const uint16_t *T1, *T2;
  const float *s0, *s1, *s2;
};

struct SlopeStep {
  __m128i shift;
  __m256d L1, L2;
  __m256 L1h, L2h;  // the targets + 0.5 in single precision
  __m256i top;
  Result result;
  explicit SlopeStep(const SlopeCurve& c)
      : shift(_mm_cvtsi32_si128(c.shift)),
        L1(_mm256_setr_pd(c.L1e, c.L1o, c.L1e, c.L1o)),
        L2(_mm256_setr_pd(c.L2e, c.L2o, c.L2e, c.L2o)),
        L1h(Halves(c.L1e, c.L1o)),
        L2h(Halves(c.L2e, c.L2o)),
        top(_mm256_set1_epi32(c.top)),
        result(c.top) {}
  static __m256 Halves(int32_t e, int32_t o) {
    // Exact: the targets are 16-bit map samples.
    const float fe = float(e) + 0.5f, fo = float(o) + 0.5f;
    return _mm256_setr_ps(fe, fo, fe, fo, fe, fo, fe, fo);
  }
  // The single-precision step (see the file's comment); false, nothing stored, where it does
  // not give the loop's integers.
  template <class T>
  bool Single(T* row, __m256i d, __m256 slope, __m256i first, __m256i second) const {
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 base = _mm256_blendv_ps(_mm256_blendv_ps(L2h, L1h, _mm256_castsi256_ps(second)), half,
                                         _mm256_castsi256_ps(first));
    const __m256 t = _mm256_fmadd_ps(_mm256_cvtepi32_ps(d), slope, base);
    const __m256 whole = _mm256_cmp_ps(_mm256_round_ps(t, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), t, _CMP_EQ_OQ);
    if (_mm256_movemask_ps(whole) != 0) return false;
    // Truncation is the floor of a t at or above 0; below 0 (and for a t not a number) it gives
    // at most 0, limited to 0.
    const __m256i q = _mm256_max_epi32(_mm256_cvttps_epi32(t), _mm256_setzero_si256());
    Store(row, _mm256_min_epi32(q, top));
    return true;
  }
  template <class T>
  void operator()(T* row, const SlopeMaps& m) const {
    const __m256i S = Load(row);
    const __m256i b1 = _mm256_srl_epi32(Load(m.T1), shift), b2 = _mm256_srl_epi32(Load(m.T2), shift);
    const __m256i first = _mm256_cmpgt_epi32(b1, S);
    const __m256i second = _mm256_andnot_si256(first, _mm256_cmpgt_epi32(b2, S));
    const __m256i from = _mm256_andnot_si256(first, _mm256_blendv_epi8(b2, b1, second));
    __m256 slope = _mm256_blendv_ps(_mm256_loadu_ps(m.s2), _mm256_loadu_ps(m.s1), _mm256_castsi256_ps(second));
    slope = _mm256_blendv_ps(slope, _mm256_loadu_ps(m.s0), _mm256_castsi256_ps(first));
    const __m256i d = _mm256_sub_epi32(S, from);
    if (Single(row, d, slope, first, second)) return;
    __m128i out[2];
    for (int h = 0; h < 2; ++h) {
      const __m256d f = Wide(h ? High(first) : Low(first)), s = Wide(h ? High(second) : Low(second));
      const __m256d base = _mm256_andnot_pd(f, _mm256_blendv_pd(L2, L1, s));
      const __m256d k = _mm256_cvtps_pd(h ? _mm256_extractf128_ps(slope, 1) : _mm256_castps256_ps128(slope));
      const __m256d r = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(h ? High(d) : Low(d)), k), base);
      out[h] = result(r);
    }
    Store(row, Join(out[0], out[1]));
  }
};

template <class T>
void SlopeRow(T* row, const SlopeCurve& c, uint32_t n) {
  const SlopeStep step(c);
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    if ((x & 15) == 0) Ahead(c.s0 + x), Ahead(c.s1 + x), Ahead(c.s2 + x);  // a line each
    if ((x & 31) == 0) Ahead(c.T1 + x), Ahead(c.T2 + x);
    step(row + x, SlopeMaps{c.T1 + x, c.T2 + x, c.s0 + x, c.s1 + x, c.s2 + x});
  }
  if (x == n) return;
  const uint32_t k = n - x;
  T v[8] = {};
  uint16_t t1[8] = {}, t2[8] = {};
  float s0[8] = {}, s1[8] = {}, s2[8] = {};
  std::copy(row + x, row + n, v);
  std::copy(c.T1 + x, c.T1 + n, t1), std::copy(c.T2 + x, c.T2 + n, t2);
  std::copy(c.s0 + x, c.s0 + n, s0), std::copy(c.s1 + x, c.s1 + n, s1), std::copy(c.s2 + x, c.s2 + n, s2);
  step(v, SlopeMaps{t1, t2, s0, s1, s2});
  std::copy(v, v + k, row + x);
}

struct Curve21Step {
  __m256i L1, L2, L3, top;
  Result result;
  explicit Curve21Step(const Curve21& c)
      : L1(_mm256_setr_epi32(c.L[0], c.L[3], c.L[0], c.L[3], c.L[0], c.L[3], c.L[0], c.L[3])),
        L2(_mm256_setr_epi32(c.L[1], c.L[4], c.L[1], c.L[4], c.L[1], c.L[4], c.L[1], c.L[4])),
        L3(_mm256_setr_epi32(c.L[2], c.L[5], c.L[2], c.L[5], c.L[2], c.L[5], c.L[2], c.L[5])),
        top(_mm256_set1_epi32(c.top)),
        result(c.top) {}
  // The stored integer in whole numbers where the operands allow: floor(num / divisor + 1/2) +
  // lo, the AVX-512 form's integer (CorrectRowsAvx512.cpp, Curve21Whole), from a single-precision
  // quotient with one step after it. a and w are exact in single precision and fq comes from two
  // correctly rounded operations, so |fq - x| <= u |fq| (2 + u) < 1/2 for x = num / divisor,
  // u = 2^-24 and |fq| < 2^22. With q = floor(fq), x - q lies in (-1/2, 3/2) and the result is q
  // or q + 1: q + 1 where x - q >= 1/2, that is 2 (num - q x divisor) >= divisor (|num| < 2^30:
  // all in 32 bits). False, nothing stored, where a lane is outside the bounds.
  template <class T>
  bool Whole(T* row, __m256i flat, __m256i a, __m256i w, __m256i divisor, __m256i lo, __m256i hi) const {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 fnum = _mm256_mul_ps(_mm256_cvtepi32_ps(a), _mm256_cvtepi32_ps(w));
    const __m256 fq = _mm256_div_ps(fnum, _mm256_cvtepi32_ps(divisor));
    const __m256 ok = _mm256_and_ps(
        _mm256_cmp_ps(_mm256_and_ps(fnum, magnitude), _mm256_set1_ps(1073741824.0f), _CMP_LT_OQ),
        _mm256_cmp_ps(_mm256_and_ps(fq, magnitude), _mm256_set1_ps(4194304.0f), _CMP_LT_OQ));
    if (_mm256_movemask_ps(_mm256_or_ps(ok, _mm256_castsi256_ps(flat))) != 0xFF) return false;
    const __m256i num = _mm256_mullo_epi32(a, w), zero = _mm256_setzero_si256();
    const __m256i q = _mm256_cvttps_epi32(_mm256_floor_ps(fq));
    const __m256i e = _mm256_sub_epi32(num, _mm256_mullo_epi32(q, divisor));
    // -1 where 2 e > divisor - 1.
    const __m256i up = _mm256_cmpgt_epi32(_mm256_add_epi32(e, e), _mm256_sub_epi32(divisor, _mm256_set1_epi32(1)));
    __m256i v = _mm256_add_epi32(_mm256_sub_epi32(q, up), lo);
    v = _mm256_blendv_epi8(v, hi, flat);
    v = _mm256_min_epi32(v, top);
    Store(row, _mm256_and_si256(v, _mm256_cmpgt_epi32(v, zero)));
    return true;
  }
  template <class T>
  void operator()(T* row, const uint16_t* B0, const uint16_t* B1, const uint16_t* B2) const {
    const __m256i S = Load(row), b0 = Load(B0), b1 = Load(B1), b2 = Load(B2);
    const __m256i first = _mm256_cmpgt_epi32(b0, S);
    const __m256i second = _mm256_andnot_si256(first, _mm256_cmpgt_epi32(b1, S));
    // The segment [from, upto) of each sample, its base lo and its end's target hi.
    const __m256i from = _mm256_andnot_si256(first, _mm256_blendv_epi8(b1, b0, second));
    const __m256i upto = _mm256_blendv_epi8(_mm256_blendv_epi8(b2, b1, second), b0, first);
    const __m256i lo = _mm256_andnot_si256(first, _mm256_blendv_epi8(L2, L1, second));
    const __m256i hi = _mm256_blendv_epi8(_mm256_blendv_epi8(L3, L2, second), L1, first);
    const __m256i den = _mm256_sub_epi32(upto, from);
    const __m256i flat = _mm256_cmpgt_epi32(_mm256_set1_epi32(1), den);
    const __m256i divisor = _mm256_max_epi32(den, _mm256_set1_epi32(1));
    const __m256i a = _mm256_sub_epi32(S, from), w = _mm256_sub_epi32(hi, lo);
    if (Whole(row, flat, a, w, divisor, lo, hi)) return;
    __m128i out[2];
    for (int h = 0; h < 2; ++h) {
      const auto half = [h](__m256i v) { return _mm256_cvtepi32_pd(h ? High(v) : Low(v)); };
      const __m256d num = _mm256_mul_pd(half(a), half(w));
      const __m256d r = _mm256_add_pd(_mm256_div_pd(num, half(divisor)), half(lo));
      out[h] = result(_mm256_blendv_pd(r, half(hi), Wide(h ? High(flat) : Low(flat))));
    }
    Store(row, Join(out[0], out[1]));
  }
};

template <class T>
void Curve21Row(T* row, const Curve21& c, uint32_t n) {
  const Curve21Step step(c);
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    if ((x & 31) == 0) Ahead(c.B0 + x), Ahead(c.B1 + x), Ahead(c.B2 + x);
    step(row + x, c.B0 + x, c.B1 + x, c.B2 + x);
  }
  if (x == n) return;
  const uint32_t k = n - x;
  T v[8] = {};
  uint16_t b0[8] = {}, b1[8] = {}, b2[8] = {};
  std::copy(row + x, row + n, v);
  std::copy(c.B0 + x, c.B0 + n, b0), std::copy(c.B1 + x, c.B1 + n, b1), std::copy(c.B2 + x, c.B2 + n, b2);
  step(v, b0, b1, b2);
  std::copy(v, v + k, row + x);
}

const Kernels kAvx2 = {"avx2", SlopeRow<uint8_t>, SlopeRow<uint16_t>, Curve21Row<uint8_t>, Curve21Row<uint16_t>};

}  // namespace

const Kernels* Avx2Kernels() { return &kAvx2; }

}  // namespace correctrows

#else

namespace correctrows {
const Kernels* Avx2Kernels() { return nullptr; }
}  // namespace correctrows

#endif
