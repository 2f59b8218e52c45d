// Row kernels of the old-design P reader (ReadPRows.h).
//
// Rows whose samples are all 10-bit (the unpacked frames always are) take straight loops that
// the compiler vectorises, one per step, chosen once per row: there every intermediate value is
// below 2^26 and fits 32-bit lanes. Exactness of their arithmetic:
// - The rescaling (v - d) x 1024 / (1024 - d) for d < v <= 1023 divides N < 2^20 by 2 .. 1024:
//   a quotient below 1024 that is not a whole number lies at least 1 / 1024 below the next one,
//   far more than the rounding of the single-precision quotient, so truncating it gives the
//   exact floor (the tests try every pair).
// - The dark-column level L + x (R - L) / (width - 1), truncated toward zero: x |R - L| < 2^24
//   times the rounded reciprocal of width - 1 is within one of the quotient, and one step of
//   integer correction (r = N - q x den must lie in [0, den)) gives the exact floor, the sign
//   put back after; wider levels take the 64-bit form.
// - The multi-point curve is computed in single precision in the same order of operations
//   (built without contraction into fused multiply-adds), and its conversion to an integer
//   keeps what the 64-bit conversion gave: 0 for a result at or below 0, not a number or at
//   least 2^63, else the value limited to 1023.
//   Neither it nor the dark-column form ahead of it needs 10-bit samples: with any 16-bit
//   sample they give the 64-bit form's results.
// Rows with larger samples keep the 64-bit per-pixel form for the rescaling and the single
// gain. On processors with AVX2 the curve takes a kernel of eight samples a step that computes
// only the product of each sample's own segment; the level offsets of a row are kept per
// thread for the next rows with the same difference of levels, and where none are kept the
// kernel works them out on its way.
//
// The samples of a row may be read from elsewhere (the camera rows of a type 19 frame), and
// the digital gain applied once the row is done, while it is still in cache.
#include "ReadPRows.h"

#include <algorithm>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__APPLE__) && !defined(__clang__)
#define RP_CLONES __attribute__((target_clones("avx2", "sse4.1", "default")))
#else
#define RP_CLONES
#endif
#if defined(__GNUC__) && !defined(__clang__)
#define RP_EXACT __attribute__((optimize("no-trapping-math", "fp-contract=off")))
#else
#define RP_EXACT
#endif

namespace {

constexpr int64_t kTop = 1023;

int64_t Clamp10(int64_t v) { return v < 0 ? 0 : (v > kTop ? kTop : v); }

// The 64-bit form of one row, its samples read from in (which may be the row itself).
void CorrectRowWide(const PCorrectPlan& p, uint32_t y, const uint16_t* in) {
  static const int kTarget[2][2] = {{1, 0}, {2, 3}};  // [row parity][column parity]
  const uint64_t X = p.width;
  const bool multi = p.refA != nullptr;
  uint16_t* out = p.img + uint64_t{y} * X;
  const int32_t Lk = p.levelL ? p.levelL[y] : 0;
  const int32_t Rk = p.levelR ? p.levelR[y] : 0;
  for (uint32_t x = 0; x < p.width; ++x) {
    const int64_t d = p.dark ? p.dark[p.darkMap.Index(x, y)] : 0;
    const int64_t v = in[x];
    int64_t S;
    if (p.darkColumns) {
      const int64_t ref = d + Lk + (X > 1 ? int64_t(x) * (Rk - Lk) / int64_t(X - 1) : 0);
      const int64_t value = v + p.pedestal;
      S = ref < value ? std::min<int64_t>(value - ref, kTop) : 0;
    } else {
      S = (d >= v || d >= 1024) ? 0 : ((v - d) * 1024) / (1024 - d);
    }
    if (multi) {
      const uint64_t i = p.full.Index(x, y);
      const int64_t A = p.refA[i], Bv = p.refB[i];
      float f;
      if (S < A) {
        f = float(S) * p.c0[i];
      } else {
        int k = 0;
        if (p.colour) k = kTarget[(y + (p.bayer & 1u)) & 1u][(x + ((p.bayer >> 1) & 1u)) & 1u];
        f = S < Bv ? float(S - A) * p.c1[i] + float(p.refA[k]) : float(S - Bv) * p.c2[i] + float(p.refB[k]);
      }
      // The rounded value as a 64-bit integer; 0 where it has none (2^63 and more, not a number).
      const float g = f + 0.5f;
      S = f <= 0.0f || !(g < 9.2233720e18f) ? 0 : Clamp10(int64_t(g));
    } else if (p.sens && p.coef) {
      S = std::min<int64_t>(kTop, (S * p.coef[p.coefMap.Index(x, y)]) >> 10);
    }
    out[x] = uint16_t(std::min<int64_t>(S, kTop));
  }
}

RP_CLONES uint16_t RowMax(const uint16_t* __restrict row, uint32_t n) {
  uint16_t m = 0;
  for (uint32_t x = 0; x < n; ++x) m = row[x] > m ? row[x] : m;
  return m;
}

// Levels of the dark-column form, L + x (R - L) / (n - 1) truncated toward zero, limited to
// +-2^20 (beyond that every result of the form is 0 or 1023 alike). False when |R - L| or n is
// too wide for the single-precision quotient.
struct Levels {
  int32_t L = 0, ad = 0, den = 1, sign = 1;
  float inv = 1.0f;
  bool Set(int64_t l, int64_t r, uint32_t n) {
    const int64_t delta = n > 1 ? r - l : 0;
    const int64_t a = delta < 0 ? -delta : delta;
    if (a > 4096 || n > 4096 || l > (1 << 20) || l < -(1 << 20)) return false;
    L = int32_t(l), ad = int32_t(a), den = n > 1 ? int32_t(n - 1) : 1, sign = delta < 0 ? -1 : 1;
    inv = 1.0f / float(den);
    return true;
  }
};

// The level offsets x (R - L) / (n - 1) truncated toward zero of columns [x0, x1), into
// level[0, x1 - x0).
RP_CLONES RP_EXACT void LevelRow(int32_t* __restrict level, uint32_t x0, uint32_t x1, Levels lv) {
  for (uint32_t x = x0; x < x1; ++x) {
    const int32_t N = int32_t(x) * lv.ad;
    int32_t q = int32_t(float(N) * lv.inv);
    const int32_t r = N - q * lv.den;
    q += int32_t(r >= lv.den) - int32_t(r < 0);
    level[x - x0] = lv.sign < 0 ? -q : q;
  }
}

// v' = v + base - (d + level(x)) limited to 0..1023, base = pedestal - L; dark null: d = 0.
RP_CLONES void DarkColumnsRow(uint16_t* __restrict row, const uint16_t* __restrict dark,
                              const int32_t* __restrict level, uint32_t n, int32_t base) {
  if (dark) {
    for (uint32_t x = 0; x < n; ++x) {
      const int32_t diff = int32_t(row[x]) + base - (int32_t(dark[x]) + level[x]);
      row[x] = uint16_t(diff < 0 ? 0 : (diff > 1023 ? 1023 : diff));
    }
  } else {
    for (uint32_t x = 0; x < n; ++x) {
      const int32_t diff = int32_t(row[x]) + base - level[x];
      row[x] = uint16_t(diff < 0 ? 0 : (diff > 1023 ? 1023 : diff));
    }
  }
}

// The level offsets of a row depend only on R - L and the width, and the rows of a frame have
// few distinct differences: each thread keeps the offsets of 32 differences, one slot for each
// difference modulo 32.
struct LevelEntry {
  uint32_t n = 0;
  int32_t delta = 0;
  std::vector<int32_t> level;
  bool Holds(const Levels& lv, uint32_t width) const { return n == width && delta == lv.sign * lv.ad; }
  // Room for the offsets of lv over width columns; Keep once they are written.
  int32_t* Fill(uint32_t width) {
    if (level.size() < width) level.resize(width);
    n = 0;
    return level.data();
  }
  void Keep(const Levels& lv, uint32_t width) { n = width, delta = lv.sign * lv.ad; }
};

LevelEntry& LevelSlot(const Levels& lv) {
  thread_local LevelEntry cache[32];
  return cache[uint32_t(lv.sign * lv.ad) % 32];
}

const int32_t* LevelOffsets(const Levels& lv, uint32_t n) {
  LevelEntry& e = LevelSlot(lv);
  if (e.Holds(lv, n)) return e.level.data();
  LevelRow(e.Fill(n), 0, n, lv);
  e.Keep(lv, n);
  return e.level.data();
}

void DarkColumns(uint16_t* row, const uint16_t* dark, uint32_t n, const Levels& lv, int32_t pedestal) {
  DarkColumnsRow(row, dark, LevelOffsets(lv, n), n, pedestal - lv.L);
}

// v' = (v - d) x 1024 / (1024 - d) for d < v, else 0 (every v at most 1023).
RP_CLONES RP_EXACT void RescaleRow(uint16_t* __restrict row, const uint16_t* __restrict dark, uint32_t n) {
  for (uint32_t x = 0; x < n; ++x) {
    const int32_t v = row[x], d = dark[x];
    const int32_t s = v - d;
    const int32_t den = std::max(1024 - d, 1);
    const int32_t q = int32_t(float(s * 1024) / float(den));
    row[x] = uint16_t(s > 0 ? q : 0);
  }
}

// v' = f x v / 1024 limited to 1023 (v at most 1023, f at most 65535).
RP_CLONES void ScaleRow(uint16_t* __restrict row, uint32_t n, uint32_t f) {
  for (uint32_t x = 0; x < n; ++x) {
    const uint32_t p = (uint32_t(row[x]) * f) >> 10;
    row[x] = uint16_t(p < 1023 ? p : 1023);
  }
}

// v' = g x v / 1024 limited to 1023.
RP_CLONES void GainRow(uint16_t* __restrict row, const uint16_t* __restrict gain, uint32_t n) {
  for (uint32_t x = 0; x < n; ++x) {
    const uint32_t p = (uint32_t(gain[x]) * row[x]) >> 10;
    row[x] = uint16_t(p < 1023 ? p : 1023);
  }
}

// The multi-point curve of one row; tA/tB the targets of even and odd columns.
RP_CLONES RP_EXACT void MultiRowLoop(uint16_t* __restrict row, const uint16_t* __restrict A,
                                     const uint16_t* __restrict B, const float* __restrict c0,
                                     const float* __restrict c1, const float* __restrict c2, uint32_t n, float tA0,
                                     float tA1, float tB0, float tB1) {
  for (uint32_t x = 0; x < n; ++x) {
    const int32_t S = row[x], a = A[x], b = B[x];
    const bool odd = x & 1u;
    const float f0 = float(S) * c0[x];
    const float f1 = float(S - a) * c1[x] + (odd ? tA1 : tA0);
    const float f2 = float(S - b) * c2[x] + (odd ? tB1 : tB0);
    const float f = S < a ? f0 : (S < b ? f1 : f2);
    const float g = f + 0.5f;
    int32_t out = g < 1024.0f ? int32_t(g < 0.0f ? 0.0f : g) : (g < 9.2233720e18f ? 1023 : 0);
    out = out > 1023 ? 1023 : out;
    row[x] = uint16_t(f <= 0.0f ? 0 : out);
  }
}

// The curve of one row: its maps from the row's first sample, the targets of even and odd
// columns.
struct RowCurve {
  const uint16_t *A, *B;
  const float *c0, *c1, *c2;
  float tA0, tA1, tB0, tB1;
};

// The dark-column form ahead of the curve (lv null: none): the row's levels, its dark frame
// row (null: none) and base = pedestal - L; the level offsets kept for them (null: to be
// computed, and written to fill). Without levels, a dark frame row is the rescaling's
// (RescaleRow), which then comes first.
struct RowLevels {
  const Levels* lv = nullptr;
  const uint16_t* dark = nullptr;
  int32_t base = 0;
  const int32_t* level = nullptr;
  int32_t* fill = nullptr;
};

// The tail of a row from column x0 with the loops: the samples of in copied to out, the
// dark-column form, the curve.
void MultiTail(const uint16_t* in, uint16_t* out, const RowCurve& c, const RowLevels& rl, uint32_t x0, uint32_t n) {
  if (x0 == n) return;
  if (in != out) std::copy(in + x0, in + n, out + x0);
  if (rl.lv) {
    if (!rl.level) LevelRow(rl.fill + x0, x0, n, *rl.lv);
    const int32_t* level = rl.level ? rl.level : rl.fill;
    DarkColumnsRow(out + x0, rl.dark ? rl.dark + x0 : nullptr, level + x0, n - x0, rl.base);
  } else if (rl.dark) {
    RescaleRow(out + x0, rl.dark + x0, n - x0);
  }
  MultiRowLoop(out + x0, c.A + x0, c.B + x0, c.c0 + x0, c.c1 + x0, c.c2 + x0, n - x0, c.tA0, c.tA1, c.tB0, c.tB1);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) inline __m256i Load16(const uint16_t* p) {
  return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

constexpr uint32_t kAhead = 512;
template <class M>
__attribute__((target("avx2"))) inline void Ahead(const M* p) {
  _mm_prefetch(reinterpret_cast<const char*>(p + kAhead), _MM_HINT_T0);
}

// Eight samples a step, read from in and written to out (which may be in itself), the
// dark-column form (kLevels, with the dark frame when kDark) worked on the way with the level
// offsets kept for the row's levels or, kLevels 2, computed on the way and kept: the quotient
// and remainder of x |R - L| by n - 1 carried from step to step in integers, the exact floor
// as LevelRow's. The segment of each sample is chosen first and its one product computed,
// S x c0 + 0 for the first (which differs from S x c0 only in the sign of a zero, 0 either
// way). The result is 0 for f at or below 0, not a number or f + 0.5 of 2^63 and more, else
// f + 0.5 truncated and limited to 1023, as in the loop. Products and sums are rounded one by
// one (no fused multiply-add). kRescale (without levels): the rescaling of 10-bit samples by the
// dark frame row rl.dark first, RescaleRow's operations lane by lane, so that the row is read
// and written once and the dark row streams in beside the curve's maps.
template <int kLevels, bool kDark, bool kRescale = false>
__attribute__((target("avx2"))) void MultiRowAvx2(const uint16_t* in, uint16_t* out, const RowCurve& c,
                                                  const RowLevels& rl, uint32_t n) {
  const __m256 tA = _mm256_setr_ps(c.tA0, c.tA1, c.tA0, c.tA1, c.tA0, c.tA1, c.tA0, c.tA1);
  const __m256 tB = _mm256_setr_ps(c.tB0, c.tB1, c.tB0, c.tB1, c.tB0, c.tB1, c.tB0, c.tB1);
  const __m256 half = _mm256_set1_ps(0.5f), top = _mm256_set1_ps(1023.0f), zero = _mm256_setzero_ps();
  const __m256 huge = _mm256_set1_ps(9.2233720e18f);
  const __m256i top10 = _mm256_set1_epi32(1023), zeroI = _mm256_setzero_si256();
  const Levels lv = kLevels == 2 ? *rl.lv : Levels{};
  const __m256i base = _mm256_set1_epi32(rl.base), den = _mm256_set1_epi32(lv.den);
  const __m256i denLess = _mm256_set1_epi32(lv.den - 1), sign = _mm256_set1_epi32(lv.sign);
  // x |R - L| = q (n - 1) + r for the columns of the step, and what eight columns add.
  const int32_t span = 8 * lv.ad;
  const __m256i stepQ = _mm256_set1_epi32(span / lv.den), stepR = _mm256_set1_epi32(span % lv.den);
  __m256i q = _mm256_setzero_si256(), r = _mm256_setzero_si256();
  if constexpr (kLevels == 2) {
    alignas(32) int32_t q0[8], r0[8];
    for (int32_t i = 0; i < 8; ++i) q0[i] = i * lv.ad / lv.den, r0[i] = i * lv.ad % lv.den;
    q = _mm256_load_si256(reinterpret_cast<const __m256i*>(q0));
    r = _mm256_load_si256(reinterpret_cast<const __m256i*>(r0));
  }
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    // The maps are rows of a larger frame, one stream each, read once: the line kAhead samples
    // on is asked for (once a line), ahead of the hardware's prefetch, which starts anew at
    // every row.
    if ((x & 15) == 0) Ahead(c.c0 + x), Ahead(c.c1 + x), Ahead(c.c2 + x);
    if ((x & 31) == 0) {
      Ahead(c.A + x), Ahead(c.B + x);
      if constexpr (kDark || kRescale) Ahead(rl.dark + x);
    }
    __m256i S = Load16(in + x);
    if constexpr (kLevels != 0) {
      __m256i ref;
      if constexpr (kLevels == 1) {
        ref = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rl.level + x));
      } else {
        ref = _mm256_sign_epi32(q, sign);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(rl.fill + x), ref);
        q = _mm256_add_epi32(q, stepQ), r = _mm256_add_epi32(r, stepR);
        const __m256i carry = _mm256_cmpgt_epi32(r, denLess);
        q = _mm256_sub_epi32(q, carry), r = _mm256_sub_epi32(r, _mm256_and_si256(carry, den));
      }
      if constexpr (kDark) ref = _mm256_add_epi32(ref, Load16(rl.dark + x));
      const __m256i diff = _mm256_sub_epi32(_mm256_add_epi32(S, base), ref);
      S = _mm256_min_epi32(_mm256_max_epi32(diff, zeroI), top10);
    }
    if constexpr (kRescale) {
      const __m256i d = Load16(rl.dark + x), s = _mm256_sub_epi32(S, d);
      const __m256i divisor = _mm256_max_epi32(_mm256_sub_epi32(_mm256_set1_epi32(1024), d), _mm256_set1_epi32(1));
      const __m256 quotient = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_slli_epi32(s, 10)), _mm256_cvtepi32_ps(divisor));
      S = _mm256_and_si256(_mm256_cvttps_epi32(quotient), _mm256_cmpgt_epi32(s, zeroI));
    }
    const __m256i a = Load16(c.A + x), b = Load16(c.B + x);
    const __m256i first = _mm256_cmpgt_epi32(a, S), second = _mm256_cmpgt_epi32(b, S);
    const __m256 firstPs = _mm256_castsi256_ps(first), secondPs = _mm256_castsi256_ps(second);
    const __m256i from = _mm256_andnot_si256(first, _mm256_blendv_epi8(b, a, second));
    __m256 slope = _mm256_blendv_ps(_mm256_loadu_ps(c.c2 + x), _mm256_loadu_ps(c.c1 + x), secondPs);
    slope = _mm256_blendv_ps(slope, _mm256_loadu_ps(c.c0 + x), firstPs);
    const __m256 target = _mm256_andnot_ps(firstPs, _mm256_blendv_ps(tB, tA, secondPs));
    const __m256 f = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(S, from)), slope), target);
    const __m256 g = _mm256_add_ps(f, half);
    const __m256 h = _mm256_max_ps(_mm256_min_ps(g, top), zero);
    const __m256 keep = _mm256_and_ps(_mm256_cmp_ps(f, zero, _CMP_GT_OQ), _mm256_cmp_ps(g, huge, _CMP_LT_OQ));
    const __m256i result = _mm256_and_si256(_mm256_cvttps_epi32(h), _mm256_castps_si256(keep));
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(result, result), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(packed));
  }
  MultiTail(in, out, c, kLevels || kRescale ? rl : RowLevels{}, x, n);
}

bool HasAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

// The dark-column form when rl.lv is set, then the curve, from in into out.
void MultiRow(const uint16_t* in, uint16_t* out, const PCorrectPlan& p, const RowCurve& c, RowLevels rl) {
  const uint32_t n = p.width;
#if defined(__x86_64__) && defined(__GNUC__)
  if (HasAvx2()) {
    if (!rl.lv) return rl.dark ? MultiRowAvx2<0, false, true>(in, out, c, rl, n) : MultiRowAvx2<0, false>(in, out, c, rl, n);
    // The offsets kept for the row's levels, else computed on the way and kept.
    LevelEntry& e = LevelSlot(*rl.lv);
    if (e.Holds(*rl.lv, n)) {
      rl.level = e.level.data();
      return rl.dark ? MultiRowAvx2<1, true>(in, out, c, rl, n) : MultiRowAvx2<1, false>(in, out, c, rl, n);
    }
    rl.fill = e.Fill(n);
    if (rl.dark) MultiRowAvx2<2, true>(in, out, c, rl, n);
    else MultiRowAvx2<2, false>(in, out, c, rl, n);
    e.Keep(*rl.lv, n);
    return;
  }
#endif
  if (in != out) std::copy(in, in + n, out);
  if (rl.lv) DarkColumnsRow(out, rl.dark, LevelOffsets(*rl.lv, n), n, rl.base);
  else if (rl.dark) RescaleRow(out, rl.dark, n);
  MultiRowLoop(out, c.A, c.B, c.c0, c.c1, c.c2, n, c.tA0, c.tA1, c.tB0, c.tB1);
}

// The corrections of image row y.
void CorrectRow(const PCorrectPlan& p, uint32_t y) {
  static const int kTarget[2][2] = {{1, 0}, {2, 3}};  // [row parity][column parity]
  const uint32_t n = p.width;
  uint16_t* row = p.img + uint64_t{y} * n;
  const uint16_t* in = p.src ? p.src + uint64_t{y} * p.srcPitch + p.srcColumn : row;
  const uint16_t* dark = p.dark ? p.dark + p.darkMap.Index(0, y) : nullptr;
  Levels lv;
  const bool levels = !p.darkColumns || lv.Set(p.levelL ? p.levelL[y] : 0, p.levelR ? p.levelR[y] : 0, n);
  if (!levels) return CorrectRowWide(p, y, in);
  RowLevels rl;
  if (p.darkColumns) rl.lv = &lv, rl.dark = dark, rl.base = p.pedestal - lv.L;
  // The dark-column form and the curve give the 64-bit form's results for any 16-bit sample;
  // the rescaling and the single gain take 10-bit rows (else the 64-bit form), worked in place.
  const bool rescale = !p.darkColumns && dark;
  if (!p.refA || rescale) {
    if (RowMax(in, n) > kTop) return CorrectRowWide(p, y, in);
    // With the curve the rescaling comes on its way (MultiRow), from in.
    if (p.refA) rl.dark = dark;
    else if (in != row) std::copy(in, in + n, row), in = row;
  }
  if (rescale && !p.refA) RescaleRow(row, dark, n);
  if (p.refA) {
    // The curve works the dark-column form or the rescaling on its way.
    const uint64_t i = p.full.Index(0, y);
    float t[2][2];  // [target map][column parity]
    for (uint32_t x = 0; x < 2; ++x) {
      const int k = p.colour ? kTarget[(y + (p.bayer & 1u)) & 1u][(x + ((p.bayer >> 1) & 1u)) & 1u] : 0;
      t[0][x] = float(p.refA[k]), t[1][x] = float(p.refB[k]);
    }
    const RowCurve c{p.refA + i, p.refB + i, p.c0 + i, p.c1 + i, p.c2 + i, t[0][0], t[0][1], t[1][0], t[1][1]};
    MultiRow(in, row, p, c, rl);
    return;
  }
  if (rl.lv) DarkColumnsRow(row, dark, LevelOffsets(lv, n), n, rl.base);
  if (p.sens && p.coef) GainRow(row, p.coef + p.coefMap.Index(0, y), n);
}

}  // namespace

void CorrectPRows(const PCorrectPlan& p, uint32_t y0, uint32_t y1) {
  const uint32_t scale = std::min<uint32_t>(p.scale, 65535);
  for (uint32_t y = y0; y < y1; ++y) {
    CorrectRow(p, y);
    if (scale) ScaleRow(p.img + uint64_t{y} * p.width, p.width, scale);
  }
}

void LevelPRow(const uint16_t* src, uint16_t* out, uint32_t width, int32_t L, int32_t R) {
  Levels lv;
  if (lv.Set(L, R, width)) {
    std::copy(src, src + width, out);
    DarkColumns(out, nullptr, width, lv, 256);
    return;
  }
  const uint64_t X = width;
  for (uint64_t i = 0; i < X; ++i) {
    const int64_t v = int64_t(src[i]) + 256;
    const int64_t ref = L + (X > 1 ? int64_t(i) * (R - L) / int64_t(X - 1) : 0);
    out[i] = uint16_t(ref < v ? std::min<int64_t>(v - ref, kTop) : 0);
  }
}
