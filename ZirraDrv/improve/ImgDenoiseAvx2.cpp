// AVX2 form of the range filters' row kernels (see ImgDenoiseKernels.h): eight pixels a vector in
// 32-bit lanes. Weights come from four registers by permutation when the table's nonzero part is
// short (the readers' strengths), else by gathers. Products of a reader's weight (below 2^15) and a
// byte are word multiply-adds (16-bit samples split into their two bytes, so every sum stays within
// 32 bits); quotients are taken in double precision, where they are exact. The last pixels of a
// row, fewer than a vector, take the same arithmetic one at a time. The luma/chroma filter's pair
// kernels look each pair's weight up once for both pixels and sum in single precision, a quotient
// taken only where no integer lies within its error bound; the rest, and the row kernel for
// larger windows, sum in double precision in the per-pixel code's order.
#include "ImgDenoiseKernels.h"

#if defined(__AVX2__) && defined(__FMA__)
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

// Weights of |d| (non-negative lanes): the table's first 8 kBlocks entries from registers by
// permutation, bits 3 and 4 of the index choosing the register without a branch (the lanes differ
// too often for one to be predicted); gathered from the table when kBlocks is 0.
template <int kBlocks>
struct IntWeights {
  __m256i t[4];
  __m256i limit;
  const int32_t* table;
  explicit IntWeights(const RangeLookup& tab) : limit(_mm256_set1_epi32(tab.limit)), table(tab.w) {
    for (int k = 0; k < kBlocks; ++k) t[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(tab.w + 8 * k));
  }
  __m256i operator()(__m256i ad) const {
    const __m256i i = _mm256_min_epu32(ad, limit);
    if constexpr (kBlocks == 0) {
      return _mm256_i32gather_epi32(table, i, 4);
    } else {
      auto from = [&](int k) { return _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(t[k], i)); };
      const __m256 bit3 = _mm256_castsi256_ps(_mm256_slli_epi32(i, 28));
      const __m256 low = _mm256_blendv_ps(from(0), from(1), bit3);
      if constexpr (kBlocks == 2) return _mm256_castps_si256(low);
      const __m256 high = _mm256_blendv_ps(from(2), from(3), bit3);
      return _mm256_castps_si256(_mm256_blendv_ps(low, high, _mm256_castsi256_ps(_mm256_slli_epi32(i, 27))));
    }
  }
};

// Register blocks for a table: 2 below 16 entries, 4 below 32, else 0 (gathered).
inline int BlocksOf(const RangeLookup& tab) { return tab.limit < 16 ? 2 : tab.limit < 32 ? 4 : 0; }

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

template <typename T, int kBlocks>
void ReaderMonoRowT(const T* centre, T* out, int n, const ptrdiff_t* offsets, int count, int shift,
                    const RangeLookup& tab) {
  const IntWeights<kBlocks> W(tab);
  const __m256i byte = _mm256_set1_epi32(0xFF);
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
      const __m256i w = W(_mm256_abs_epi32(_mm256_sra_epi32(_mm256_sub_epi32(c, v), sh)));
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

// Weights of |d| (0 .. 31 in 16-bit lanes) of a table below 32 entries whose weights fit 15 bits:
// their low and high bytes looked up by byte shuffles, entries 16-31 from a second pair of tables
// (an index byte with its top bit set gives 0, so the two halves are merged by a plain OR).
// skipFirst: entry 0 taken as 0 (a weight that does not fit 16 bits, added apart by the caller).
struct WordWeights {
  __m256i lo[2], hi[2];
  explicit WordWeights(const RangeLookup& tab, bool skipFirst = false) {
    alignas(16) uint8_t bytes[4][16];
    for (int i = 0; i < 32; ++i) {
      const int32_t w = i == 0 && skipFirst ? 0 : tab.w[i];
      bytes[i / 16][i % 16] = uint8_t(w & 0xFF);
      bytes[2 + i / 16][i % 16] = uint8_t(w >> 8);
    }
    for (int h = 0; h < 2; ++h) {
      lo[h] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes[h])));
      hi[h] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes[2 + h])));
    }
  }
  __m256i operator()(__m256i i) const {
    const __m256i both = _mm256_or_si256(i, _mm256_slli_epi16(i, 8));       // the index in both bytes
    const __m256i first = _mm256_adds_epu8(both, _mm256_set1_epi8(0x70));   // 0-15 kept, 16-31 to 0
    const __m256i second = _mm256_sub_epi8(both, _mm256_set1_epi8(16));     // 16-31 to 0-15, 0-15 to 0
    const __m256i l = _mm256_or_si256(_mm256_shuffle_epi8(lo[0], first), _mm256_shuffle_epi8(lo[1], second));
    const __m256i h = _mm256_or_si256(_mm256_shuffle_epi8(hi[0], first), _mm256_shuffle_epi8(hi[1], second));
    return _mm256_blendv_epi8(l, h, _mm256_set1_epi16(short(0xFF00)));
  }
};

// The 8-bit readers' row with weights from a short table (below 32 entries): sixteen pixels a
// step in 16-bit lanes. Neighbours go in pairs: the two weights and the two samples of each pixel
// interleave into one 32-bit lane, so that one word multiply-add gives both products and another
// (by ones) both weights. Unpacking keeps to the 128-bit halves, so lane sums hold pixels 0-3 and
// 8-11 (low) and 4-7 and 12-15 (high).
void ReaderMonoRow8Words(const uint8_t* centre, uint8_t* out, int n, const ptrdiff_t* offsets, int count, int shift,
                         const RangeLookup& tab) {
  const WordWeights W(tab);
  const __m256i limit = _mm256_set1_epi16(short(tab.limit)), ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  const __m128i sh = _mm_cvtsi32_si128(shift);
  auto load = [](const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  };
  auto weight = [&](__m256i c, __m256i v) {
    return W(_mm256_min_epu16(_mm256_abs_epi16(_mm256_sra_epi16(_mm256_sub_epi16(c, v), sh)), limit));
  };
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const uint8_t* p = centre + x;
    const __m256i c = load(p);
    __m256i sumL = _mm256_slli_epi32(_mm256_unpacklo_epi16(c, zero), 13);
    __m256i sumH = _mm256_slli_epi32(_mm256_unpackhi_epi16(c, zero), 13);
    __m256i wsL = _mm256_set1_epi32(8192), wsH = wsL;
    for (int k = 0; k < count; k += 2) {
      const __m256i v0 = load(p + offsets[k]);
      const __m256i w0 = weight(c, v0);
      __m256i v1 = zero, w1 = zero;
      if (k + 1 < count) {
        v1 = load(p + offsets[k + 1]);
        w1 = weight(c, v1);
      }
      const __m256i wl = _mm256_unpacklo_epi16(w0, w1), wh = _mm256_unpackhi_epi16(w0, w1);
      sumL = _mm256_add_epi32(sumL, _mm256_madd_epi16(wl, _mm256_unpacklo_epi16(v0, v1)));
      sumH = _mm256_add_epi32(sumH, _mm256_madd_epi16(wh, _mm256_unpackhi_epi16(v0, v1)));
      wsL = _mm256_add_epi32(wsL, _mm256_madd_epi16(wl, ones));
      wsH = _mm256_add_epi32(wsH, _mm256_madd_epi16(wh, ones));
    }
    int32_t qL[8], qH[8];
    Quotient(sumL, zero, wsL, qL);
    Quotient(sumH, zero, wsH, qH);
    for (int i = 0; i < 4; ++i) {
      out[x + i] = uint8_t(qL[i]);
      out[x + 8 + i] = uint8_t(qL[4 + i]);
      out[x + 4 + i] = uint8_t(qH[i]);
      out[x + 12 + i] = uint8_t(qH[4 + i]);
    }
  }
  if (x < n) ReaderMonoRowT<uint8_t, 4>(centre + x, out + x, n - x, offsets, count, shift, tab);
}

template <typename T>
void ReaderMonoRow(const T* centre, T* out, int n, const ptrdiff_t* offsets, int count, int shift,
                   const RangeLookup& tab) {
  if constexpr (sizeof(T) == 1) {
    if (tab.limit < 32) return ReaderMonoRow8Words(centre, out, n, offsets, count, shift, tab);
  }
  switch (BlocksOf(tab)) {
    case 2: return ReaderMonoRowT<T, 2>(centre, out, n, offsets, count, shift, tab);
    case 4: return ReaderMonoRowT<T, 4>(centre, out, n, offsets, count, shift, tab);
    default: return ReaderMonoRowT<T, 0>(centre, out, n, offsets, count, shift, tab);
  }
}

template <int kBlocks>
void ReaderColourRowT(const ColourRows& rows, int n, int shift, bool wide, const RangeLookup& tab, uint16_t* outB,
                      uint16_t* outG, uint16_t* outR) {
  const IntWeights<kBlocks> W(tab);
  const __m256i byte = _mm256_set1_epi32(0xFF);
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
        const __m256i w = W(_mm256_abs_epi32(_mm256_sra_epi32(_mm256_sub_epi32(yc, yn), sh)));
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

// The three channels' (sum / wsum) of eight pixels, sums below 2^31 and weight totals below 2^24,
// by one division: each quotient below 2^16 is sum x (1 / wsum) + 2^-30 truncated. The product is
// within 2^-36 of sum / wsum, which lies at least 1 / wsum > 2^-24 below the next whole number
// when it is not one itself, so the offset (far above the error, far below 1 / wsum) gives the
// same whole part as exact division.
inline void Quotients3(const __m256i* sums, __m256i wsum, int32_t (*q)[8]) {
  const __m256d eps = _mm256_set1_pd(0x1p-30), one = _mm256_set1_pd(1.0);
  for (int h = 0; h < 2; ++h) {
    const __m128i w = h ? _mm256_extracti128_si256(wsum, 1) : _mm256_castsi256_si128(wsum);
    const __m256d r = _mm256_div_pd(one, _mm256_cvtepi32_pd(w));
    for (int i = 0; i < 3; ++i) {
      const __m128i s = h ? _mm256_extracti128_si256(sums[i], 1) : _mm256_castsi256_si128(sums[i]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q[i] + 4 * h),
                       _mm256_cvttpd_epi32(_mm256_fmadd_pd(_mm256_cvtepi32_pd(s), r, eps)));
    }
  }
}

// The colour filter's row of 8-bit channels (luminances as words, shift 8) with weights from a
// short table: sixteen pixels a step in 16-bit lanes, neighbours in pairs as in
// ReaderMonoRow8Words. A luminance difference (a - b) >> 8 is taken from the high and low bytes
// as (ha - hb) - (la < lb), which 16-bit lanes hold.
void ReaderColourRow8Words(const ColourRows& rows, int n, const RangeLookup& tab, uint16_t* outB, uint16_t* outG,
                           uint16_t* outR) {
  const WordWeights W(tab);
  const __m256i limit = _mm256_set1_epi16(short(tab.limit)), ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256(), low = _mm256_set1_epi16(0xFF);
  uint16_t* outs[3] = {outB, outG, outR};
  auto load = [](const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const int at = x + 2;
    const __m256i yc = load(rows.y16[2] + at);
    const __m256i hc = _mm256_srli_epi16(yc, 8), lc = _mm256_and_si256(yc, low);
    auto weight = [&](const uint16_t* p) {
      const __m256i yn = load(p);
      const __m256i d = _mm256_add_epi16(_mm256_sub_epi16(hc, _mm256_srli_epi16(yn, 8)),
                                         _mm256_cmpgt_epi16(_mm256_and_si256(yn, low), lc));
      return W(_mm256_min_epu16(_mm256_abs_epi16(d), limit));
    };
    __m256i sumL[3], sumH[3];
    const uint16_t* cp[3] = {rows.b[2] + at, rows.g[2] + at, rows.r[2] + at};
    for (int i = 0; i < 3; ++i) {
      const __m256i c = load(cp[i]);
      sumL[i] = _mm256_slli_epi32(_mm256_unpacklo_epi16(c, zero), 13);
      sumH[i] = _mm256_slli_epi32(_mm256_unpackhi_epi16(c, zero), 13);
    }
    __m256i wsL = _mm256_set1_epi32(8192), wsH = wsL;
    // The 24 neighbours in pairs: (row, dx) of each.
    int pr = 0, pdx = -2;
    auto next = [&](int& r, int& dx) {
      r = pr;
      dx = pdx;
      do {
        if (++pdx > 2) {
          pdx = -2;
          ++pr;
        }
      } while (pr == 2 && pdx == 0);
    };
    for (int k = 0; k < 12; ++k) {
      int r0, d0, r1, d1;
      next(r0, d0);
      next(r1, d1);
      const __m256i w0 = weight(rows.y16[r0] + at + d0), w1 = weight(rows.y16[r1] + at + d1);
      const __m256i wl = _mm256_unpacklo_epi16(w0, w1), wh = _mm256_unpackhi_epi16(w0, w1);
      wsL = _mm256_add_epi32(wsL, _mm256_madd_epi16(wl, ones));
      wsH = _mm256_add_epi32(wsH, _mm256_madd_epi16(wh, ones));
      const uint16_t* p0[3] = {rows.b[r0] + at + d0, rows.g[r0] + at + d0, rows.r[r0] + at + d0};
      const uint16_t* p1[3] = {rows.b[r1] + at + d1, rows.g[r1] + at + d1, rows.r[r1] + at + d1};
      for (int i = 0; i < 3; ++i) {
        const __m256i v0 = load(p0[i]), v1 = load(p1[i]);
        sumL[i] = _mm256_add_epi32(sumL[i], _mm256_madd_epi16(wl, _mm256_unpacklo_epi16(v0, v1)));
        sumH[i] = _mm256_add_epi32(sumH[i], _mm256_madd_epi16(wh, _mm256_unpackhi_epi16(v0, v1)));
      }
    }
    int32_t qLs[3][8], qHs[3][8];
    Quotients3(sumL, wsL, qLs);
    Quotients3(sumH, wsH, qHs);
    for (int i = 0; i < 3; ++i) {
      const int32_t* qL = qLs[i];
      const int32_t* qH = qHs[i];
      uint16_t* o = outs[i] + x;
      for (int j = 0; j < 4; ++j) {
        o[j] = uint16_t(qL[j]);
        o[8 + j] = uint16_t(qL[4 + j]);
        o[4 + j] = uint16_t(qH[j]);
        o[12 + j] = uint16_t(qH[4 + j]);
      }
    }
  }
  if (x < n) {
    ColourRows rest = rows;
    for (int r = 0; r < 5; ++r) {
      rest.y[r] += x;
      rest.y16[r] += x;
      rest.b[r] += x;
      rest.g[r] += x;
      rest.r[r] += x;
    }
    ReaderColourRowT<4>(rest, n - x, 8, false, tab, outB + x, outG + x, outR + x);
  }
}

void ReaderColourRow(const ColourRows& rows, int n, int shift, bool wide, const RangeLookup& tab, uint16_t* outB,
                     uint16_t* outG, uint16_t* outR) {
  if (!wide && shift == 8 && tab.limit < 32 && rows.y16[0] != nullptr) return ReaderColourRow8Words(rows, n, tab, outB, outG, outR);
  switch (BlocksOf(tab)) {
    case 2: return ReaderColourRowT<2>(rows, n, shift, wide, tab, outB, outG, outR);
    case 4: return ReaderColourRowT<4>(rows, n, shift, wide, tab, outB, outG, outR);
    default: return ReaderColourRowT<0>(rows, n, shift, wide, tab, outB, outG, outR);
  }
}

// Unsigned 64-bit lanes below 2^53 as doubles: the high and low 32 bits each exact as doubles
// offset by a power of two, the offsets taken off before the one rounding of their sum.
inline __m256d U64ToDouble(__m256i v) {
  const __m256i hi = _mm256_or_si256(_mm256_srli_epi64(v, 32), _mm256_castpd_si256(_mm256_set1_pd(0x1p84)));
  const __m256i lo = _mm256_blend_epi32(v, _mm256_castpd_si256(_mm256_set1_pd(0x1p52)), 0xAA);
  const __m256d h = _mm256_sub_pd(_mm256_castsi256_pd(hi), _mm256_set1_pd(0x1p84 + 0x1p52));
  return _mm256_add_pd(h, _mm256_castsi256_pd(lo));
}

// Library mono filter: weights reach 65536, so products are 32-bit multiplies of a weight and a
// byte (below 2^25); a window row's sums (at most 255 terms) fit 32 bits and go to 64-bit sums,
// whose quotient double precision still holds exactly (callers keep the window below 2^21
// pixels). Pixels whose weights sum to 0 keep their output.
template <typename T, int kBlocks>
void LibraryMonoRowT(const T* centre, T* out, int n, ptrdiff_t stride, int radius, const RangeLookup& tab) {
  const IntWeights<kBlocks> W(tab);
  const __m256i byte = _mm256_set1_epi32(0xFF), zero = _mm256_setzero_si256();
  auto wide = [](__m128i v) { return _mm256_cvtepu32_epi64(v); };
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const T* p = centre + x;
    const __m256i c = Load8(p);
    __m256i s0 = zero, s1 = zero, w0 = zero, w1 = zero;  // 64-bit sums of pixels 0-3, 4-7
    for (int dy = -radius; dy <= radius; ++dy) {
      const T* row = p + dy * stride;
      __m256i lo = zero, hi = zero, wsum = zero;
      for (int dx = -radius; dx <= radius; ++dx) {
        const __m256i v = Load8(row + dx);
        const __m256i w = W(_mm256_abs_epi32(_mm256_sub_epi32(c, v)));
        wsum = _mm256_add_epi32(wsum, w);
        if constexpr (sizeof(T) == 1) {
          lo = _mm256_add_epi32(lo, _mm256_mullo_epi32(w, v));
        } else {
          lo = _mm256_add_epi32(lo, _mm256_mullo_epi32(w, _mm256_and_si256(v, byte)));
          hi = _mm256_add_epi32(hi, _mm256_mullo_epi32(w, _mm256_srli_epi32(v, 8)));
        }
      }
      // the row's sum 256 hi + lo, as 64-bit lanes
      s0 = _mm256_add_epi64(s0, _mm256_add_epi64(_mm256_slli_epi64(wide(_mm256_castsi256_si128(hi)), 8),
                                                 wide(_mm256_castsi256_si128(lo))));
      s1 = _mm256_add_epi64(s1, _mm256_add_epi64(_mm256_slli_epi64(wide(_mm256_extracti128_si256(hi, 1)), 8),
                                                 wide(_mm256_extracti128_si256(lo, 1))));
      w0 = _mm256_add_epi64(w0, wide(_mm256_castsi256_si128(wsum)));
      w1 = _mm256_add_epi64(w1, wide(_mm256_extracti128_si256(wsum, 1)));
    }
    int32_t q[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q),
                     _mm256_cvttpd_epi32(_mm256_div_pd(U64ToDouble(s0), U64ToDouble(w0))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 4),
                     _mm256_cvttpd_epi32(_mm256_div_pd(U64ToDouble(s1), U64ToDouble(w1))));
    const int none = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(w0, zero))) |
                     _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(w1, zero))) << 4;
    for (int i = 0; i < 8; ++i)
      if (!(none >> i & 1)) out[x + i] = T(q[i]);
  }
  for (; x < n; ++x) {
    const T* p = centre + x;
    const int c = *p;
    int64_t sum = 0, wsum = 0;
    for (int dy = -radius; dy <= radius; ++dy)
      for (int dx = -radius; dx <= radius; ++dx) {
        const int v = p[dy * stride + dx];
        const int32_t w = ScalarWeight(tab, c - v);
        sum += int64_t(w) * v;
        wsum += w;
      }
    if (wsum != 0) out[x] = T(sum / wsum);
  }
}

// The library mono filter's 8-bit row for windows up to 11 x 11 and a short table (below 32
// entries, weights of nonzero differences below 2^16): 32 pixels a step. The differences, their
// limit and the weights' two bytes are looked up 32 at a time by byte shuffles; weights then
// widen to 32-bit lanes for the products. The weight of a zero difference (65536, beyond 16 bits)
// is left out of the table: such a neighbour equals the centre, so a count of them adds 65536 and
// 65536 x the centre per neighbour at the end. Sums stay below 121 x 65536 x 255 < 2^31.
constexpr int kMonoWordsRadius = 5;
bool MonoWordsFit(const RangeLookup& tab, int radius) {
  if (tab.limit >= 32 || radius > kMonoWordsRadius || tab.w[0] != 65536) return false;
  for (int i = 1; i < 32; ++i)
    if (tab.w[i] < 0 || tab.w[i] > 0xFFFF) return false;
  return true;
}

void LibraryMonoRow8Words(const uint8_t* centre, uint8_t* out, int n, ptrdiff_t stride, int radius,
                          const RangeLookup& tab) {
  const WordWeights W(tab, true);
  const __m256i lo0 = W.lo[0], lo1 = W.lo[1], hi0 = W.hi[0], hi1 = W.hi[1];
  const __m256i limit = _mm256_set1_epi8(char(tab.limit)), zero = _mm256_setzero_si256();
  const __m256i k70 = _mm256_set1_epi8(0x70), k16 = _mm256_set1_epi8(16);
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    const uint8_t* p = centre + x;
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i sum[4] = {zero, zero, zero, zero}, wsum[4] = {zero, zero, zero, zero}, same = zero;
    for (int dy = -radius; dy <= radius; ++dy) {
      const uint8_t* row = p + dy * stride;
      for (int dx = -radius; dx <= radius; ++dx) {
        const uint8_t* q = row + dx;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        const __m256i d = _mm256_or_si256(_mm256_subs_epu8(c, v), _mm256_subs_epu8(v, c));
        same = _mm256_sub_epi8(same, _mm256_cmpeq_epi8(d, zero));
        const __m256i i = _mm256_min_epu8(d, limit);
        const __m256i first = _mm256_adds_epu8(i, k70), second = _mm256_sub_epi8(i, k16);
        const __m256i wl = _mm256_or_si256(_mm256_shuffle_epi8(lo0, first), _mm256_shuffle_epi8(lo1, second));
        const __m256i wh = _mm256_or_si256(_mm256_shuffle_epi8(hi0, first), _mm256_shuffle_epi8(hi1, second));
        // words of pixels 0-7 and 16-23 (a), 8-15 and 24-31 (b)
        const __m256i a = _mm256_unpacklo_epi8(wl, wh), b = _mm256_unpackhi_epi8(wl, wh);
        const __m256i w[4] = {_mm256_cvtepu16_epi32(_mm256_castsi256_si128(a)),
                              _mm256_cvtepu16_epi32(_mm256_castsi256_si128(b)),
                              _mm256_cvtepu16_epi32(_mm256_extracti128_si256(a, 1)),
                              _mm256_cvtepu16_epi32(_mm256_extracti128_si256(b, 1))};
        for (int g = 0; g < 4; ++g) {
          wsum[g] = _mm256_add_epi32(wsum[g], w[g]);
          sum[g] = _mm256_add_epi32(sum[g], _mm256_mullo_epi32(w[g], Load8(q + 8 * g)));
        }
      }
    }
    alignas(32) uint8_t counts[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(counts), same);
    for (int g = 0; g < 4; ++g) {
      const __m256i m = _mm256_slli_epi32(Load8(counts + 8 * g), 16);  // 65536 x the equal neighbours
      int32_t qs[8];
      Quotient(_mm256_add_epi32(sum[g], _mm256_mullo_epi32(m, Load8(p + 8 * g))), zero,
               _mm256_add_epi32(wsum[g], m), qs);
      for (int j = 0; j < 8; ++j) out[x + 8 * g + j] = uint8_t(qs[j]);
    }
  }
  if (x < n) LibraryMonoRowT<uint8_t, 4>(centre + x, out + x, n - x, stride, radius, tab);
}

template <typename T>
void LibraryMonoRow(const T* centre, T* out, int n, ptrdiff_t stride, int radius, const RangeLookup& tab) {
  if constexpr (sizeof(T) == 1) {
    if (MonoWordsFit(tab, radius)) return LibraryMonoRow8Words(centre, out, n, stride, radius, tab);
  }
  switch (BlocksOf(tab)) {
    case 2: return LibraryMonoRowT<T, 2>(centre, out, n, stride, radius, tab);
    case 4: return LibraryMonoRowT<T, 4>(centre, out, n, stride, radius, tab);
    default: return LibraryMonoRowT<T, 0>(centre, out, n, stride, radius, tab);
  }
}

// Float weights of |d| (non-negative lanes) for the luma/chroma filter: the first 16 entries by
// permutation from two registers, chosen by the index's bit 3 without a branch (the lanes differ
// too often for one to be predicted); the whole vector gathered only when a lane reaches past
// them, which small differences seldom do.
struct FloatWeights {
  __m256 t[2];
  __m256i limit;
  const float* table;
  explicit FloatWeights(const FloatLookup& tab) : limit(_mm256_set1_epi32(tab.limit)), table(tab.w) {
    for (int k = 0; k < 2; ++k) t[k] = _mm256_load_ps(tab.w + 8 * k);
  }
  __m256 operator()(__m256i ad) const {
    const __m256i i = _mm256_min_epu32(ad, limit);
    const __m256i past = _mm256_cmpgt_epi32(i, _mm256_set1_epi32(15));
    if (!_mm256_testz_si256(past, past)) return _mm256_i32gather_ps(table, i, 4);
    const __m256 bit3 = _mm256_castsi256_ps(_mm256_slli_epi32(i, 28));
    return _mm256_blendv_ps(_mm256_permutevar8x32_ps(t[0], i), _mm256_permutevar8x32_ps(t[1], i), bit3);
  }
};

// Adds value x weight and weight to the two halves (lanes 0-3, 4-7) of a sum and a weight sum.
// A value (at most 12 bits and a sign) times a single-precision weight is exact in double
// precision, so the fused multiply-add rounds once, as the separate product and sum do.
struct HalfSums {
  __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), w0 = _mm256_setzero_pd(), w1 = _mm256_setzero_pd();
  // value: the eight values as doubles; kMasked reads only the lanes of m0 (lanes 0-3) and m1
  template <bool kMasked>
  void Add(const double* value, __m256i m0, __m256i m1, __m256 weight) {
    Add(kMasked ? _mm256_maskload_pd(value, m0) : _mm256_loadu_pd(value),
        kMasked ? _mm256_maskload_pd(value + 4, m1) : _mm256_loadu_pd(value + 4), weight);
  }
  // The values of lanes 0-3 and 4-7.
  void Add(__m256d v0, __m256d v1, __m256 weight) {
    const __m256d a0 = _mm256_cvtps_pd(_mm256_castps256_ps128(weight));
    const __m256d a1 = _mm256_cvtps_pd(_mm256_extractf128_ps(weight, 1));
    s0 = _mm256_fmadd_pd(v0, a0, s0);
    s1 = _mm256_fmadd_pd(v1, a1, s1);
    w0 = _mm256_add_pd(w0, a0);
    w1 = _mm256_add_pd(w1, a1);
  }
  // (int)(s / w) where w > 0, else otherwise.
  __m256i Mean(__m256i otherwise) const {
    const __m128i q0 = _mm256_cvttpd_epi32(_mm256_div_pd(s0, w0));
    const __m128i q1 = _mm256_cvttpd_epi32(_mm256_div_pd(s1, w1));
    const __m256i q = _mm256_inserti128_si256(_mm256_castsi128_si256(q0), q1, 1);
    // 64-bit comparison lanes to 32-bit ones
    const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m256i g0 = _mm256_permutevar8x32_epi32(_mm256_castpd_si256(_mm256_cmp_pd(w0, _mm256_setzero_pd(), _CMP_GT_OQ)), even);
    const __m256i g1 = _mm256_permutevar8x32_epi32(_mm256_castpd_si256(_mm256_cmp_pd(w1, _mm256_setzero_pd(), _CMP_GT_OQ)), even);
    const __m256i some = _mm256_blend_epi32(g0, g1, 0xF0);
    return _mm256_blendv_epi8(otherwise, q, some);
  }
};

inline __m256i LoadI(const int32_t* p, __m256i m, bool masked) {
  return masked ? _mm256_maskload_epi32(p, m) : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void StoreI(int32_t* p, __m256i m, bool masked, __m256i v) {
  if (masked) _mm256_maskstore_epi32(p, m, v);
  else _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// R', G', B' (each clamped to 0 .. top) of eight pixels' Y, U, V means, stored at r, g, b (the
// lanes of m only where masked).
inline void StoreRgb(__m256i y, __m256i u, __m256i v, __m256i top, __m256i m, bool masked, int32_t* r, int32_t* g,
                     int32_t* b) {
  const __m256i zero = _mm256_setzero_si256();
  auto lim = [&](__m256i x) { return _mm256_min_epi32(_mm256_max_epi32(x, zero), top); };
  const __m256i r2 = lim(_mm256_add_epi32(y, u));
  const __m256i b2 = lim(_mm256_add_epi32(y, v));
  const __m256i g2 = lim(_mm256_srai_epi32(
      _mm256_sub_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(426)), _mm256_slli_epi32(r2, 7)),
                       _mm256_mullo_epi32(b2, _mm256_set1_epi32(42))),
      8));
  StoreI(r, m, masked, r2);
  StoreI(g, m, masked, g2);
  StoreI(b, m, masked, b2);
}

// Eight pixels from x (kMasked: the first `left` only). Each pixel's sums go in the window's
// order (dy, then dx), the luma sums over their own (smaller) window after the chroma ones.
template <bool kMasked>
void YuvBlock(const YuvRows& rows, int x, int left, int radius, int lr, const FloatWeights& WY,
              const FloatWeights& WC, __m256i top, int32_t* outR, int32_t* outG, int32_t* outB) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i m = _mm256_cmpgt_epi32(_mm256_set1_epi32(left), lane);
  const __m256i m0 = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(m));
  const __m256i m1 = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(m, 1));
  const int at = x + radius;
  const __m256i yc = LoadI(rows.y[radius] + at, m, kMasked);
  const __m256i uc = LoadI(rows.u[radius] + at, m, kMasked);
  const __m256i vc = LoadI(rows.v[radius] + at, m, kMasked);
  HalfSums su, sv;
  for (int k = 0; k <= 2 * radius; ++k) {
    const int32_t* ur = rows.u[k] + at;
    const int32_t* vr = rows.v[k] + at;
    const double* udr = rows.ud[k] + at;
    const double* vdr = rows.vd[k] + at;
    for (int dx = -radius; dx <= radius; ++dx) {
      const __m256i un = LoadI(ur + dx, m, kMasked);
      const __m256i vn = LoadI(vr + dx, m, kMasked);
      su.Add<kMasked>(udr + dx, m0, m1, WC(_mm256_abs_epi32(_mm256_sub_epi32(uc, un))));
      sv.Add<kMasked>(vdr + dx, m0, m1, WC(_mm256_abs_epi32(_mm256_sub_epi32(vc, vn))));
    }
  }
  HalfSums sy;
  for (int dy = -lr; dy <= lr; ++dy) {
    const int32_t* yr = rows.y[dy + radius] + at;
    const double* ydr = rows.yd[dy + radius] + at;
    for (int dx = -lr; dx <= lr; ++dx) {
      const __m256i yn = LoadI(yr + dx, m, kMasked);
      sy.Add<kMasked>(ydr + dx, m0, m1, WY(_mm256_abs_epi32(_mm256_sub_epi32(yc, yn))));
    }
  }
  StoreRgb(sy.Mean(yc), su.Mean(uc), sv.Mean(vc), top, m, kMasked, outR + x, outG + x, outB + x);
}

void LibraryYuvRow(const YuvRows& rows, int n, int radius, int lumaRadius, const FloatLookup& luma,
                   const FloatLookup& chroma, int max, int32_t* outR, int32_t* outG, int32_t* outB) {
  const FloatWeights WY(luma), WC(chroma);
  const __m256i top = _mm256_set1_epi32(max);
  const int lr = lumaRadius < radius ? lumaRadius : radius;  // below 0: no luma neighbour at all
  int x = 0;
  for (; x + 8 <= n; x += 8) YuvBlock<false>(rows, x, 8, radius, lr, WY, WC, top, outR, outG, outB);
  if (x < n) YuvBlock<true>(rows, x, n - x, radius, lr, WY, WC, top, outR, outG, outB);
}

// Pair weights, eight a step: w[min(|a - b|, limit)], the first 16 entries from registers.
// Differences past them are tested on their own first (for both channels at once where there are
// two), so the limit applies to the gathered ones only (entries up to 15 past the limit are 0).
inline __m256i PairDiff(const int32_t* a, const int32_t* b) {
  return _mm256_abs_epi32(_mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b))));
}
inline __m256 Near(const FloatWeights& W, __m256i ad) {
  const __m256 bit3 = _mm256_castsi256_ps(_mm256_slli_epi32(ad, 28));
  return _mm256_blendv_ps(_mm256_permutevar8x32_ps(W.t[0], ad), _mm256_permutevar8x32_ps(W.t[1], ad), bit3);
}
inline __m256 Far(const FloatWeights& W, __m256i ad) {
  return _mm256_i32gather_ps(W.table, _mm256_min_epu32(ad, W.limit), 4);
}

void LibraryYuvPairRow(const int32_t* a, const int32_t* b, ptrdiff_t other, int n, const FloatLookup& tab, float* out,
                       ptrdiff_t otherOut) {
  const FloatWeights W(tab);
  const __m256i fifteen = _mm256_set1_epi32(15);
  int i = 0;
  if (other != 0) {
    for (; i + 8 <= n; i += 8) {
      const __m256i d0 = PairDiff(a + i, b + i), d1 = PairDiff(a + other + i, b + other + i);
      const __m256i past = _mm256_or_si256(_mm256_cmpgt_epi32(d0, fifteen), _mm256_cmpgt_epi32(d1, fifteen));
      const bool near = _mm256_testz_si256(past, past);
      _mm256_storeu_ps(out + i, near ? Near(W, d0) : Far(W, d0));
      _mm256_storeu_ps(out + otherOut + i, near ? Near(W, d1) : Far(W, d1));
    }
  } else {
    for (; i + 8 <= n; i += 8) {
      const __m256i d = PairDiff(a + i, b + i);
      const __m256i past = _mm256_cmpgt_epi32(d, fifteen);
      _mm256_storeu_ps(out + i, _mm256_testz_si256(past, past) ? Near(W, d) : Far(W, d));
    }
  }
  for (; i < n; ++i) {
    out[i] = tab.w[std::min(std::abs(a[i] - b[i]), tab.limit)];
    if (other != 0) out[otherOut + i] = tab.w[std::min(std::abs(a[other + i] - b[other + i]), tab.limit)];
  }
}

inline __m256 LoadF(const float* p, __m256i m, bool masked) {
  return masked ? _mm256_maskload_ps(p, m) : _mm256_loadu_ps(p);
}

// A channel's sums over the window's n entries again in double precision, in the window's order
// as the per-pixel code adds them: (int)(sum v w / sum w), or the centre where no weight counts.
template <bool kMasked>
__m256i ExactMean(const int32_t* values, const int* value, const float* weights, const int* weight, int n, __m256i m,
                  __m256i centre) {
  HalfSums S;
  for (int k = 0; k < n; ++k) {
    const __m256i v = LoadI(values + value[k], m, kMasked);
    S.Add(_mm256_cvtepi32_pd(_mm256_castsi256_si128(v)), _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)),
          LoadF(weights + weight[k], m, kMasked));
  }
  return S.Mean(centre);
}

// Single-precision sums of one channel: P = sum v w, or sum (v - centre) w where kCentred, and
// W = sum w.
template <bool kCentred>
struct FloatSums {
  __m256 p = _mm256_setzero_ps(), w = _mm256_setzero_ps();
  void Add(const float* value, const float* weight, __m256 centre, __m256i m, bool masked) {
    __m256 a = LoadF(weight, m, masked);
    // one load for both uses (the compiler would fold it into each)
    __asm__("" : "+x"(a));
    const __m256 v = LoadF(value, m, masked);
    p = _mm256_fmadd_ps(kCentred ? _mm256_sub_ps(v, centre) : v, a, p);
    w = _mm256_add_ps(w, a);
  }
};

// The bound of a channel's single-precision quotient: the sums of n terms are within gamma_n = n u
// / (1 - n u) (u = 2^-24) of their exact values in any order, relative to sum |v| w <= reach W
// for P and to W for W, so the quotient P / W is within 2 gamma_n reach / (1 - gamma_n) of the
// exact one, plus its own rounding of |t| 2^-24. Double-precision sums, as the per-pixel code
// takes, are within 1e-8 of the exact quotient for every n and value here; 2^-20 covers that and
// the steps of the test.
inline __m256 BoundOf(int n, float reach) {
  const double g = n * 0x1p-24 / (1 - n * 0x1p-24);
  return _mm256_set1_ps(float(2.5 * g * reach / (1 - g) + 0x1p-20));
}

// (int)(centre + P / W) (centre 0 where the values were summed as they are), the sums S being
// those of the entries around the centre and wc the centre's weight, where no integer lies within
// the bound of P / W; `unsure` gets the lanes of m where one may. Sure without the bound: no
// weight around the centre (the quotient is the centre's value itself), and, where flat is n - 1
// (wc is 1 and every other weight of the table below 1 - 2^-12), weights around the centre that
// sum to exactly n - 1 in single precision, which only weights of 1 do, those of neighbours equal
// to the centre.
template <bool kCentred>
inline __m256i SureMean(const FloatSums<kCentred>& S, __m256i centre, __m256 centreF, __m256 wc, __m256 bound,
                        __m256 flat, __m256i m, __m256i* unsure) {
  const __m256 w = _mm256_add_ps(S.w, wc);
  const __m256 p = kCentred ? S.p : _mm256_fmadd_ps(centreF, wc, S.p);
  const __m256 t = _mm256_div_ps(p, w);
  const __m256 abs = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), t);
  const __m256 e = _mm256_fmadd_ps(abs, _mm256_set1_ps(0x1p-21f), bound);
  const __m256 lo = _mm256_floor_ps(_mm256_sub_ps(t, e)), hi = _mm256_floor_ps(_mm256_add_ps(t, e));
  const __m256i f = kCentred ? _mm256_add_epi32(centre, _mm256_cvttps_epi32(lo)) : _mm256_cvttps_epi32(lo);
  // lo is floor(t): the quotient truncates to f where centre + t >= 0, to f + 1 below
  const __m256i q = _mm256_sub_epi32(f, _mm256_cmpgt_epi32(_mm256_setzero_si256(), f));
  const __m256i bad = _mm256_and_si256(
      _mm256_castps_si256(
          _mm256_or_ps(_mm256_cmp_ps(lo, hi, _CMP_NEQ_UQ), _mm256_cmp_ps(w, _mm256_set1_ps(0.5f), _CMP_NGE_UQ))),
      m);
  *unsure = bad;
  if (_mm256_testz_si256(bad, bad)) return q;
  const __m256i alone = _mm256_castps_si256(
      _mm256_or_ps(_mm256_cmp_ps(S.w, _mm256_setzero_ps(), _CMP_EQ_OQ), _mm256_cmp_ps(S.w, flat, _CMP_EQ_OQ)));
  *unsure = _mm256_andnot_si256(alone, bad);
  return _mm256_blendv_epi8(q, centre, alone);
}

struct SumBounds {
  __m256 chroma, luma;          // bounds of the quotients
  __m256 chromaW, lumaW;        // the centres' weights
  __m256 chromaFlat, lumaFlat;  // n - 1 where flat windows are sure, else -1 (never a weight sum)
  __m256i top;
};

// The window's sums around the centre (entries 0 .. n - 1 but `skip`) for kBlocks blocks of eight
// pixels from x (the last one masked by m where kMasked), each entry's indices read once for all
// of them: of two channels at once (the second `other` values and `otherWeight` weights further),
// so that enough chains of additions are under way, or of one channel (other 0) over the even
// and odd entries apart (T the odd ones, added to S at the end). Any order keeps the bound.
template <int kBlocks, bool kMasked, bool kCentred>
void SumsOf(const float* values, const int* value, const float* weights, const int* weight, int n, int skip, int x,
            __m256i m, const __m256* centre, ptrdiff_t other, ptrdiff_t otherWeight, const __m256* otherCentre,
            FloatSums<kCentred>* S, FloatSums<kCentred>* T) {
  auto last = [](int b) { return kMasked && b == kBlocks - 1; };
  auto one = [&](int k, FloatSums<kCentred>* to) {
    for (int b = 0; b < kBlocks; ++b)
      to[b].Add(values + value[k] + x + 8 * b, weights + weight[k] + x + 8 * b, centre[b], m, last(b));
  };
  if (other != 0) {
    auto both = [&](int k) {
      const float* v = values + value[k] + x;
      const float* w = weights + weight[k] + x;
      for (int b = 0; b < kBlocks; ++b) {
        S[b].Add(v + 8 * b, w + 8 * b, centre[b], m, last(b));
        T[b].Add(v + other + 8 * b, w + otherWeight + 8 * b, otherCentre[b], m, last(b));
      }
    };
    for (int k = 0; k < skip; ++k) both(k);
    for (int k = skip + 1; k < n; ++k) both(k);
    return;
  }
  int k = 0;
  for (; k + 2 <= n; k += 2) {
    if (k != skip) one(k, S);
    if (k + 1 != skip) one(k + 1, T);
  }
  if (k < n && k != skip) one(k, S);
  for (int b = 0; b < kBlocks; ++b) {
    S[b].p = _mm256_add_ps(S[b].p, T[b].p);
    S[b].w = _mm256_add_ps(S[b].w, T[b].w);
  }
}

// kBlocks blocks of eight pixels from x of one output row by the pair weights (the last one
// masked by m where kMasked): U and V sums over the window, then luma's, their quotients, and a
// block's channel summed again in double precision where its quotient may not be sure.
template <int kBlocks, bool kMasked, bool kCentred>
void YuvSumBlocks(const YuvPairSums& rows, int x, __m256i m, const SumBounds& B, int32_t* outR, int32_t* outG,
                  int32_t* outB) {
  const __m256i all = _mm256_set1_epi32(-1);
  auto maskOf = [&](int b) { return kMasked && b == kBlocks - 1 ? m : all; };
  const int n = rows.count, nl = rows.lumaCount;
  const ptrdiff_t dv = rows.vOffset, dw = rows.wOffset;
  __m256 cu[kBlocks], cv[kBlocks], cy[kBlocks];
  for (int b = 0; b < kBlocks; ++b) {
    const bool last = kMasked && b == kBlocks - 1;
    cu[b] = LoadF(rows.uv + rows.centre + x + 8 * b, maskOf(b), last);
    cv[b] = LoadF(rows.uv + dv + rows.centre + x + 8 * b, maskOf(b), last);
    cy[b] = LoadF(rows.y + rows.centre + x + 8 * b, maskOf(b), last);
  }
  FloatSums<kCentred> su[kBlocks], sv[kBlocks], sy[kBlocks], odd[kBlocks];
  SumsOf<kBlocks, kMasked>(rows.uv, rows.value, rows.wuv, rows.weight, n, n / 2, x, m, cu, dv, dw, cv, su, sv);
  if (nl > 0)
    SumsOf<kBlocks, kMasked>(rows.y, rows.lumaValue, rows.wy, rows.lumaWeight, nl, nl / 2, x, m, cy, 0, 0, cy, sy,
                             odd);
  for (int b = 0; b < kBlocks; ++b) {
    const int at = x + 8 * b;
    const __m256i mb = maskOf(b);
    const bool last = kMasked && b == kBlocks - 1;
    auto mean = [&](const FloatSums<kCentred>& S, const int32_t* ints, const int* value, const float* weights,
                    const int* weight, int count, __m256 bound, __m256 wc, __m256 flat, __m256i centre,
                    __m256 centreF) {
      __m256i unsure;
      const __m256i q = SureMean(S, centre, centreF, wc, bound, flat, mb, &unsure);
      if (_mm256_testz_si256(unsure, unsure)) return q;
      return last ? ExactMean<true>(ints + at, value, weights + at, weight, count, mb, centre)
                  : ExactMean<false>(ints + at, value, weights + at, weight, count, mb, centre);
    };
    const __m256i uc = LoadI(rows.uvi + rows.centre + at, mb, last);
    const __m256i vc = LoadI(rows.uvi + dv + rows.centre + at, mb, last);
    const __m256i yc = LoadI(rows.yi + rows.centre + at, mb, last);
    const __m256i u2 =
        mean(su[b], rows.uvi, rows.value, rows.wuv, rows.weight, n, B.chroma, B.chromaW, B.chromaFlat, uc, cu[b]);
    const __m256i v2 = mean(sv[b], rows.uvi + dv, rows.value, rows.wuv + dw, rows.weight, n, B.chroma, B.chromaW,
                            B.chromaFlat, vc, cv[b]);
    const __m256i y2 = nl > 0 ? mean(sy[b], rows.yi, rows.lumaValue, rows.wy, rows.lumaWeight, nl, B.luma, B.lumaW,
                                     B.lumaFlat, yc, cy[b])
                              : yc;
    StoreRgb(y2, u2, v2, B.top, mb, last, outR + at, outG + at, outB + at);
  }
}

template <bool kCentred>
void YuvSumRowT(const YuvPairSums& rows, int n, int max, int32_t* outR, int32_t* outG, int32_t* outB) {
  const SumBounds B = {BoundOf(rows.count, rows.chromaReach),
                       BoundOf(rows.lumaCount, rows.lumaReach),
                       _mm256_set1_ps(rows.chromaCentre),
                       _mm256_set1_ps(rows.lumaCentreWeight),
                       _mm256_set1_ps(rows.chromaFlat ? float(rows.count - 1) : -1.0f),
                       _mm256_set1_ps(rows.lumaFlat ? float(rows.lumaCount - 1) : -1.0f),
                       _mm256_set1_epi32(max)};
  const __m256i all = _mm256_set1_epi32(-1);
  int x = 0;
  for (; x + 16 <= n; x += 16) YuvSumBlocks<2, false, kCentred>(rows, x, all, B, outR, outG, outB);
  if (x + 8 <= n) {
    YuvSumBlocks<1, false, kCentred>(rows, x, all, B, outR, outG, outB);
    x += 8;
  }
  if (x < n) {
    const __m256i m = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    YuvSumBlocks<1, true, kCentred>(rows, x, m, B, outR, outG, outB);
  }
}

void LibraryYuvSumRow(const YuvPairSums& rows, int n, int max, int32_t* outR, int32_t* outG, int32_t* outB) {
  if (rows.centred) YuvSumRowT<true>(rows, n, max, outR, outG, outB);
  else YuvSumRowT<false>(rows, n, max, outR, outG, outB);
}

// Y, U, V of n pixels as integers and again as W (double for the row kernel, float for the
// pair kernels). Written for the compiler to vectorise for this instruction set; px is 3 or 4.
template <typename T, int kPx, typename W>
void YuvFillT(const T* p, int iB, int iG, int iR, int n, int32_t* ys, int32_t* us, int32_t* vs, W* yw, W* uw,
              W* vw) {
  for (int i = 0; i < n; ++i) {
    const int b = p[i * kPx + iB], g = p[i * kPx + iG], r = p[i * kPx + iR];
    const int y = (77 * r + 153 * g + 26 * b) >> 8;
    ys[i] = y;
    us[i] = r - y;
    vs[i] = b - y;
    yw[i] = W(y);
    uw[i] = W(r - y);
    vw[i] = W(b - y);
  }
}

template <typename T>
void YuvFill(const T* p, int px, int iB, int iG, int iR, int n, const YuvPlanes& out) {
  if (px == 3) YuvFillT<T, 3>(p, iB, iG, iR, n, out.y, out.u, out.v, out.yd, out.ud, out.vd);
  else YuvFillT<T, 4>(p, iB, iG, iR, n, out.y, out.u, out.v, out.yd, out.ud, out.vd);
}

template <typename T>
void YuvPairFill(const T* p, int px, int iB, int iG, int iR, int n, const YuvPairPlanes& out) {
  if (px == 3) YuvFillT<T, 3>(p, iB, iG, iR, n, out.y, out.u, out.v, out.yf, out.uf, out.vf);
  else YuvFillT<T, 4>(p, iB, iG, iR, n, out.y, out.u, out.v, out.yf, out.uf, out.vf);
}

// B G R samples (3 a pixel, blue first) and planar channels, sixteen pixels a step: byte shuffles
// of the three 16-byte blocks, pshufb(block k, From[c][k]) putting channel c's bytes of block k at
// their places in the plane (and 0 elsewhere), To[c][k] the reverse.
struct Interleave3 {
  alignas(16) uint8_t from[3][3][16], to[3][3][16];
  Interleave3() {
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 16; ++j) {
          const int at = 3 * j + c;  // byte of pixel j's channel c
          from[c][k][j] = at / 16 == k ? uint8_t(at % 16) : 0x80;
          const int byte = 16 * k + j;  // byte j of block k holds channel byte % 3 of pixel byte / 3
          to[c][k][j] = byte % 3 == c ? uint8_t(byte / 3) : 0x80;
        }
  }
  static __m128i Mask(const uint8_t* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }
};
const Interleave3& Shuffles3() {
  static const Interleave3 s;
  return s;
}

// Sixteen B G R pixels (3 a pixel, blue first) as their blue, green and red bytes, by the byte
// shuffles above.
inline void LoadBgr16(const Interleave3& S, const uint8_t* q, __m128i (&ch)[3]) {
  const __m128i blocks[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 32))};
  for (int c = 0; c < 3; ++c)
    ch[c] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(blocks[0], Interleave3::Mask(S.from[c][0])),
                                      _mm_shuffle_epi8(blocks[1], Interleave3::Mask(S.from[c][1]))),
                         _mm_shuffle_epi8(blocks[2], Interleave3::Mask(S.from[c][2])));
}

void ColourFill8(const uint8_t* p, int px, int iB, int iG, int iR, int n, int32_t* y, uint16_t* y16, uint16_t* b,
                 uint16_t* g, uint16_t* r) {
  int i = 0;
  if (px == 3 && iB == 0 && iG == 1 && iR == 2) {
    const Interleave3& S = Shuffles3();
    uint16_t* planes[3] = {b, g, r};
    for (; i + 16 <= n; i += 16) {
      __m128i bytes[3];
      LoadBgr16(S, p + 3 * i, bytes);
      __m256i ch[3];
      for (int c = 0; c < 3; ++c) {
        ch[c] = _mm256_cvtepu8_epi16(bytes[c]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[c] + i), ch[c]);
      }
      // below 2^16, so exact in words
      const __m256i l = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(ch[2], _mm256_set1_epi16(77)),
                                                          _mm256_mullo_epi16(ch[1], _mm256_set1_epi16(154))),
                                         _mm256_mullo_epi16(ch[0], _mm256_set1_epi16(25)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(y16 + i), l);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + i), _mm256_cvtepu16_epi32(_mm256_castsi256_si128(l)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + i + 8), _mm256_cvtepu16_epi32(_mm256_extracti128_si256(l, 1)));
    }
  }
  for (; i < n; ++i) {
    const uint8_t* q = p + ptrdiff_t(i) * px;
    const int l = 77 * q[iR] + 154 * q[iG] + 25 * q[iB];
    b[i] = q[iB];
    g[i] = q[iG];
    r[i] = q[iR];
    y[i] = l;
    y16[i] = uint16_t(l);
  }
}

// The pair kernels' planes of 8-bit B G R pixels (3 a pixel, blue first) sixteen a step: the
// channels by the byte shuffles above, Y, U and V in words (Y's sum stays below 2^16), then as
// integers and floats; other layouts and the last pixels by the loop the compiler vectorises.
void YuvPairFill8(const uint8_t* p, int px, int iB, int iG, int iR, int n, const YuvPairPlanes& out) {
  int i = 0;
  if (px == 3 && iB == 0 && iG == 1 && iR == 2) {
    const Interleave3& S = Shuffles3();
    auto store = [&](int32_t* ints, float* floats, __m256i words) {
      const __m256i lo = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(words));
      const __m256i hi = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(words, 1));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(ints + i), lo);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(ints + i + 8), hi);
      _mm256_storeu_ps(floats + i, _mm256_cvtepi32_ps(lo));
      _mm256_storeu_ps(floats + i + 8, _mm256_cvtepi32_ps(hi));
    };
    for (; i + 16 <= n; i += 16) {
      __m128i bytes[3];
      LoadBgr16(S, p + 3 * i, bytes);
      __m256i ch[3];
      for (int c = 0; c < 3; ++c) ch[c] = _mm256_cvtepu8_epi16(bytes[c]);
      const __m256i y = _mm256_srli_epi16(
          _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(ch[2], _mm256_set1_epi16(77)),
                                            _mm256_mullo_epi16(ch[1], _mm256_set1_epi16(153))),
                           _mm256_mullo_epi16(ch[0], _mm256_set1_epi16(26))),
          8);
      store(out.y, out.yf, y);
      store(out.u, out.uf, _mm256_sub_epi16(ch[2], y));
      store(out.v, out.vf, _mm256_sub_epi16(ch[0], y));
    }
  }
  if (i < n) {
    const YuvPairPlanes rest = {out.y + i, out.u + i, out.v + i, out.yf + i, out.uf + i, out.vf + i};
    YuvPairFill(p + ptrdiff_t(i) * px, px, iB, iG, iR, n - i, rest);
  }
}

// Sixteen pixels' bytes of blue, green and red as B G R pixels, by the byte shuffles above.
inline void StoreBgr16(const Interleave3& S, const __m128i (&ch)[3], uint8_t* out) {
  for (int k = 0; k < 3; ++k)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k),
                     _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(ch[0], Interleave3::Mask(S.to[0][k])),
                                               _mm_shuffle_epi8(ch[1], Interleave3::Mask(S.to[1][k]))),
                                  _mm_shuffle_epi8(ch[2], Interleave3::Mask(S.to[2][k]))));
}

// Pixels from..n - 1 of planar channels, sample by sample.
template <typename P>
void StorePixels(const P* b, const P* g, const P* r, int from, int n, uint8_t* out, int px, int iB, int iG, int iR) {
  for (int i = from; i < n; ++i) {
    uint8_t* o = out + ptrdiff_t(i) * px;
    o[iB] = uint8_t(b[i]);
    o[iG] = uint8_t(g[i]);
    o[iR] = uint8_t(r[i]);
  }
}

// The kernel's planar 8-bit results into B G R pixels (3 a pixel, blue first), sixteen a step:
// each channel's words packed to bytes, then interleaved; other layouts and the last pixels
// sample by sample.
void YuvStore8(const int32_t* r, const int32_t* g, const int32_t* b, int n, uint8_t* out, int px, int iB, int iG,
               int iR) {
  int i = 0;
  if (px == 3 && iB == 0 && iG == 1 && iR == 2) {
    const Interleave3& S = Shuffles3();
    const int32_t* planes[3] = {b, g, r};
    for (; i + 16 <= n; i += 16) {
      __m128i ch[3];
      for (int c = 0; c < 3; ++c) {
        const __m256i w = _mm256_permute4x64_epi64(
            _mm256_packus_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes[c] + i)),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes[c] + i + 8))),
            0xD8);
        ch[c] = _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
      }
      StoreBgr16(S, ch, out + 3 * i);
    }
  }
  StorePixels(b, g, r, i, n, out, px, iB, iG, iR);
}

void ColourStore8(const uint16_t* b, const uint16_t* g, const uint16_t* r, int n, uint8_t* out, int px, int iB,
                  int iG, int iR) {
  int i = 0;
  if (px == 3 && iB == 0 && iG == 1 && iR == 2) {
    const Interleave3& S = Shuffles3();
    const uint16_t* planes[3] = {b, g, r};
    for (; i + 16 <= n; i += 16) {
      __m128i ch[3];
      for (int c = 0; c < 3; ++c) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes[c] + i));
        ch[c] = _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
      }
      StoreBgr16(S, ch, out + 3 * i);
    }
  }
  StorePixels(b, g, r, i, n, out, px, iB, iG, iR);
}

const Kernels kAvx2 = {"avx2",
                       ReaderMonoRow<uint8_t>,
                       ReaderMonoRow<uint16_t>,
                       ReaderColourRow,
                       LibraryMonoRow<uint8_t>,
                       LibraryMonoRow<uint16_t>,
                       LibraryYuvRow,
                       YuvFill<uint8_t>,
                       YuvFill<uint16_t>,
                       YuvStore8,
                       nullptr,
                       LibraryYuvPairRow,
                       LibraryYuvSumRow,
                       YuvPairFill8,
                       YuvPairFill<uint16_t>,
                       ColourFill8,
                       ColourStore8};

}  // namespace

const Kernels* Avx2Kernels() { return &kAvx2; }

}  // namespace denoise

#else

namespace denoise {
const Kernels* Avx2Kernels() { return nullptr; }
}  // namespace denoise

#endif
