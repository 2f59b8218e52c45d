// AVX2 form of the readers' range-filter row kernels (see ImgDenoiseKernels.h): eight pixels a
// vector in 32-bit lanes, weights gathered from the table, word multiply-adds of a weight (below
// 2^15) and a byte (16-bit samples split into their two bytes, so every sum stays within 32 bits),
// quotients in double precision, where they are exact. The last pixels of a row, fewer than a
// vector, take the same arithmetic one at a time. The library filters keep the baseline form here.
#include "ImgDenoiseKernels.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include <algorithm>
#include <cstdlib>

namespace denoise {
namespace {

inline __m256i Load8(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
inline __m256i Load8(const uint16_t* p) {
  return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Weight of |d| (non-negative lanes).
inline __m256i WeightOf(const RangeLookup& tab, __m256i limit, __m256i ad) {
  return _mm256_i32gather_epi32(tab.w, _mm256_min_epu32(ad, limit), 4);
}

// (256 hi + lo) / wsum, all lanes non-negative and below 2^31, into q[0 .. 7].
inline void Quotient(__m256i lo, __m256i hi, __m256i wsum, int32_t* q) {
  const __m256d k256 = _mm256_set1_pd(256.0);
  auto half = [&](__m128i l, __m128i h, __m128i w) {
    const __m256d a = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(h), k256), _mm256_cvtepi32_pd(l));
    return _mm256_cvttpd_epi32(_mm256_div_pd(a, _mm256_cvtepi32_pd(w)));
  };
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q),
                   half(_mm256_castsi256_si128(lo), _mm256_castsi256_si128(hi), _mm256_castsi256_si128(wsum)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 4), half(_mm256_extracti128_si256(lo, 1),
                                                           _mm256_extracti128_si256(hi, 1),
                                                           _mm256_extracti128_si256(wsum, 1)));
}

inline int32_t ScalarWeight(const RangeLookup& tab, int d) { return tab.w[std::min(std::abs(d), tab.limit)]; }

template <typename T>
void ReaderMonoRow(const T* centre, T* out, int n, const ptrdiff_t* offsets, int count, int shift,
                   const RangeLookup& tab) {
  const __m256i limit = _mm256_set1_epi32(tab.limit), byte = _mm256_set1_epi32(0xFF);
  const __m128i sh = _mm_cvtsi32_si128(shift);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const T* p = centre + x;
    const __m256i c = Load8(p);
    __m256i wsum = _mm256_set1_epi32(8192), lo, hi = _mm256_setzero_si256();
    if constexpr (sizeof(T) == 1) {
      lo = _mm256_slli_epi32(c, 13);
    } else {
      lo = _mm256_slli_epi32(_mm256_and_si256(c, byte), 13);
      hi = _mm256_slli_epi32(_mm256_srli_epi32(c, 8), 13);
    }
    for (int k = 0; k < count; ++k) {
      const __m256i v = Load8(p + offsets[k]);
      const __m256i w = WeightOf(tab, limit, _mm256_abs_epi32(_mm256_sra_epi32(_mm256_sub_epi32(c, v), sh)));
      wsum = _mm256_add_epi32(wsum, w);
      if constexpr (sizeof(T) == 1) {
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(w, v));
      } else {
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(w, _mm256_and_si256(v, byte)));
        hi = _mm256_add_epi32(hi, _mm256_madd_epi16(w, _mm256_srli_epi32(v, 8)));
      }
    }
    int32_t q[8];
    Quotient(lo, hi, wsum, q);
    for (int i = 0; i < 8; ++i) out[x + i] = T(q[i]);
  }
  for (; x < n; ++x) {
    const T* p = centre + x;
    const int c = *p;
    int64_t sum = int64_t(8192) * c, wsum = 8192;
    for (int k = 0; k < count; ++k) {
      const int v = p[offsets[k]];
      const int32_t w = ScalarWeight(tab, (c - v) >> shift);
      sum += int64_t(w) * v;
      wsum += w;
    }
    out[x] = T(sum / wsum);
  }
}

void ReaderColourRow(const ColourRows& rows, int n, int shift, bool wide, const RangeLookup& tab, uint16_t* outB,
                     uint16_t* outG, uint16_t* outR) {
  const __m256i limit = _mm256_set1_epi32(tab.limit), byte = _mm256_set1_epi32(0xFF);
  const __m128i sh = _mm_cvtsi32_si128(shift);
  uint16_t* outs[3] = {outB, outG, outR};
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const int at = x + 2;
    const __m256i yc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.y[2] + at));
    const __m256i cs[3] = {Load8(rows.b[2] + at), Load8(rows.g[2] + at), Load8(rows.r[2] + at)};
    __m256i wsum = _mm256_set1_epi32(8192), lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
      lo[i] = _mm256_slli_epi32(wide ? _mm256_and_si256(cs[i], byte) : cs[i], 13);
      hi[i] = wide ? _mm256_slli_epi32(_mm256_srli_epi32(cs[i], 8), 13) : _mm256_setzero_si256();
    }
    for (int r = 0; r < 5; ++r) {
      const uint16_t* planes[3] = {rows.b[r] + at, rows.g[r] + at, rows.r[r] + at};
      const int32_t* yr = rows.y[r] + at;
      for (int dx = -2; dx <= 2; ++dx) {
        if (r == 2 && dx == 0) continue;
        const __m256i yn = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yr + dx));
        const __m256i w = WeightOf(tab, limit, _mm256_abs_epi32(_mm256_sra_epi32(_mm256_sub_epi32(yc, yn), sh)));
        wsum = _mm256_add_epi32(wsum, w);
        for (int i = 0; i < 3; ++i) {
          const __m256i v = Load8(planes[i] + dx);
          if (wide) {
            lo[i] = _mm256_add_epi32(lo[i], _mm256_madd_epi16(w, _mm256_and_si256(v, byte)));
            hi[i] = _mm256_add_epi32(hi[i], _mm256_madd_epi16(w, _mm256_srli_epi32(v, 8)));
          } else {
            lo[i] = _mm256_add_epi32(lo[i], _mm256_madd_epi16(w, v));
          }
        }
      }
    }
    for (int i = 0; i < 3; ++i) {
      int32_t q[8];
      Quotient(lo[i], hi[i], wsum, q);
      for (int j = 0; j < 8; ++j) outs[i][x + j] = uint16_t(q[j]);
    }
  }
  for (; x < n; ++x) {
    const int at = x + 2;
    const int yc = rows.y[2][at];
    int64_t sum[3] = {int64_t(8192) * rows.b[2][at], int64_t(8192) * rows.g[2][at], int64_t(8192) * rows.r[2][at]};
    int64_t wsum = 8192;
    for (int r = 0; r < 5; ++r)
      for (int dx = -2; dx <= 2; ++dx) {
        if (r == 2 && dx == 0) continue;
        const int32_t w = ScalarWeight(tab, (yc - rows.y[r][at + dx]) >> shift);
        sum[0] += int64_t(w) * rows.b[r][at + dx];
        sum[1] += int64_t(w) * rows.g[r][at + dx];
        sum[2] += int64_t(w) * rows.r[r][at + dx];
        wsum += w;
      }
    for (int i = 0; i < 3; ++i) outs[i][x] = uint16_t(sum[i] / wsum);
  }
}

const Kernels kAvx2 = {"avx2",  ReaderMonoRow<uint8_t>, ReaderMonoRow<uint16_t>, ReaderColourRow, nullptr, nullptr,
                       nullptr, nullptr,                nullptr};

}  // namespace

const Kernels* Avx2Kernels() { return &kAvx2; }

}  // namespace denoise

#else

namespace denoise {
const Kernels* Avx2Kernels() { return nullptr; }
}  // namespace denoise

#endif
