// Row kernels of the background subtraction and the single-gain correction (CorrectRows.h).
//
// Exactness of the quotient: without dark arrays and with G <= 1024 a sample becomes
// s x F / (F - k) for 0 < s = v - k < F - k (at or above it the result is F or more and is
// limited to M). There s x F < F^2 <= 2^24, so the dividend is exact in single precision, the
// rounded quotient is within one of the true one, and one step of integer correction
// (r = N - q x d must lie in [0, d)) gives the exact floor. The tests compare every (s, k) of
// each depth with the 64-bit form.
#include "CorrectRows.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

// One version of each row loop per processor level, chosen at load time; the same integers in
// every version.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__APPLE__) && !defined(__clang__)
#define CR_CLONES __attribute__((target_clones("avx2", "sse4.1", "default")))
#else
#define CR_CLONES
#endif
#if defined(__GNUC__) && !defined(__clang__)
#define CR_NO_TRAPS __attribute__((optimize("no-trapping-math")))
#else
#define CR_NO_TRAPS
#endif

namespace {

// Without dark arrays, G <= 1024: v' = (v - k) x F / (F - k), limited to 0..M. The loop
// divides in every lane, whatever the selection keeps: built without trapping maths (no
// floating-point exception is looked at; the values are the same) so that it is vectorised.
CR_CLONES CR_NO_TRAPS void DarkRowScaled(uint16_t* __restrict img, const uint16_t* __restrict map, uint32_t n,
                                         int32_t F, int32_t M) {
  for (uint32_t x = 0; x < n; ++x) {
    const int32_t v = img[x], k = map[x];
    const int32_t s = v - k;
    const int32_t d = std::max(F - k, 1);
    const int32_t N = s * F;
    int32_t q = int32_t(float(N) / float(d));
    const int32_t r = N - q * d;
    q += int32_t(r >= d) - int32_t(r < 0);
    int32_t out = std::min(q, M);
    out = s >= d ? M : out;  // k >= F lands here too (d = 1, s >= 1)
    out = s > 0 ? out : 0;
    img[x] = uint16_t(out);
  }
}

// v' = (v - k) x G / 1024 limited to M, 0 when v <= k (G <= 65535: the product fits 32 bits).
CR_CLONES void DarkRowGain(uint16_t* __restrict img, const uint16_t* __restrict map, uint32_t n, uint32_t G,
                           uint32_t M) {
  for (uint32_t x = 0; x < n; ++x) {
    const int32_t s = int32_t(img[x]) - int32_t(map[x]);
    const uint32_t p = (uint32_t(s) * G) >> 10;
    img[x] = uint16_t(s > 0 ? (p < M ? p : M) : 0u);
  }
}

// With dark arrays, G <= 1024: u = v + off, k' = k + dark(c); v' = u - k' limited to 0..M.
CR_CLONES void DarkRowArrays(uint16_t* __restrict img, const uint16_t* __restrict map,
                             const int32_t* __restrict dark, uint32_t n, int32_t off, int32_t M) {
  for (uint32_t x = 0; x < n; ++x) {
    const int32_t diff = int32_t(img[x]) + off - (int32_t(map[x]) + dark[x]);
    img[x] = uint16_t(diff > 0 ? (diff < M ? diff : M) : 0);
  }
}

// v' = g x v / 1024 limited to top.
CR_CLONES void GainRow(uint16_t* __restrict img, const uint16_t* __restrict gain, uint32_t n, uint32_t top) {
  for (uint32_t x = 0; x < n; ++x) {
    const uint32_t p = (uint32_t(gain[x]) * img[x]) >> 10;
    img[x] = uint16_t(p < top ? p : top);
  }
}

CR_CLONES void OffsetRun(uint16_t* __restrict img, uint64_t n, int32_t offset, int32_t top) {
  for (uint64_t i = 0; i < n; ++i) {
    const int32_t v = int32_t(img[i]) + offset;
    img[i] = uint16_t(v < 0 ? 0 : (v > top ? top : v));
  }
}

CR_CLONES void ScaleRun(uint16_t* __restrict img, uint64_t n, uint32_t factor, uint32_t top) {
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t p = (uint32_t(img[i]) * factor) >> 10;
    img[i] = uint16_t(p < top ? p : top);
  }
}

CR_CLONES void LimitRow(uint16_t* __restrict img, uint32_t n, uint16_t top) {
  for (uint32_t x = 0; x < n; ++x) img[x] = img[x] < top ? img[x] : top;
}

// The dark level of every column of row y: lo + (hi - lo) x c / (width - 1) (truncated
// toward zero) for the sensor column c = column0 + x, lo/hi the row's even or odd levels.
// Stepped with an exact quotient and remainder instead of a division per column. False when
// a value could leave the 32-bit range (the row then takes the 64-bit form).
bool DarkLevels(const DarkSubtractPlan& p, uint32_t y, int32_t* out) {
  const int64_t den = p.width > 1 ? int64_t(p.width) - 1 : 1;
  for (int parity = 0; parity < 2; ++parity) {
    // First frame column whose sensor column has this parity.
    const uint32_t x0 = uint32_t((p.column0 & 1) == parity ? 0 : 1);
    if (x0 >= p.width) continue;
    const int64_t lo = parity ? p.darkB[y] : p.darkA[y];
    const int64_t hi = parity ? p.darkD[y] : p.darkC[y];
    const int64_t delta = p.width > 1 ? hi - lo : 0;
    const int64_t ad = delta < 0 ? -delta : delta;
    const int64_t c0 = p.column0 + x0, cmax = p.column0 + p.width;
    if (double(ad) * double(cmax) / double(den) + double(lo < 0 ? -lo : lo) >= double(int64_t{1} << 30)) return false;
    int64_t q = ad * c0 / den, r = ad * c0 % den;
    const int64_t sq = 2 * ad / den, sr = 2 * ad % den;
    for (uint32_t x = x0; x < p.width; x += 2) {
      out[x] = int32_t(lo + (delta < 0 ? -q : q));
      q += sq, r += sr;
      if (r >= den) r -= den, ++q;
    }
  }
  return true;
}

// The 64-bit form of one row with dark arrays (any gain).
void DarkRowArraysWide(const DarkSubtractPlan& p, uint32_t y, uint16_t* img, const uint16_t* map) {
  const int64_t M = (int64_t{1} << p.depth) - 1, G = p.gain, w = p.width;
  for (uint32_t x = 0; x < p.width; ++x) {
    const int64_t c = int64_t(x) + p.column0;
    const bool odd = c & 1;
    const int64_t lo = odd ? p.darkB[y] : p.darkA[y], hi = odd ? p.darkD[y] : p.darkC[y];
    const int64_t kk = int64_t(map[x]) + lo + (w > 1 ? (hi - lo) * c / (w - 1) : 0);
    const int64_t u = int64_t(img[x]) + p.darkOffset;
    int64_t out = 0;
    if (u > kk) out = G <= 1024 ? u - kk : std::min<int64_t>((u - kk) * G / 1024, M);
    img[x] = uint16_t(std::clamp<int64_t>(out, 0, M));
  }
}

}  // namespace

bool DarkSubtractPlan::Eligible() const {
  if (!img || !map || depth < 1 || depth > 12 || gain < 0 || gain > 65535) return false;
  if (!type21 && WithDarkArrays() && (gain > 1024 || darkOffset < 0 || darkOffset > 65535)) return false;
  return true;
}

void SubtractDarkRows(const DarkSubtractPlan& p, uint32_t y0, uint32_t y1) {
  const int32_t F = int32_t(1) << p.depth, M = F - 1;
  const bool arrays = !p.type21 && p.WithDarkArrays();
  thread_local std::vector<int32_t> dark;
  if (arrays && dark.size() < p.width) dark.resize(p.width);
  for (uint32_t y = y0; y < y1; ++y) {
    uint16_t* row = p.img + uint64_t{y} * p.width;
    const uint16_t* map = p.map + p.layout.Row(y);
    if (p.type21 || (!arrays && p.gain > 1024)) {
      DarkRowGain(row, map, p.width, uint32_t(p.gain), uint32_t(M));
    } else if (!arrays) {
      DarkRowScaled(row, map, p.width, F, M);
    } else if (DarkLevels(p, y, dark.data())) {
      DarkRowArrays(row, map, dark.data(), p.width, int32_t(p.darkOffset), M);
    } else {
      DarkRowArraysWide(p, y, row, map);
    }
  }
}

void ApplyGainRows(const GainPlan& p, uint32_t y0, uint32_t y1) {
  for (uint32_t y = y0; y < y1; ++y) {
    uint16_t* row = p.img + uint64_t{y} * p.width;
    if (!p.gain) {
      LimitRow(row, p.width, uint16_t(p.top));
      continue;
    }
    const uint16_t* g = p.frameMap ? p.gain + uint64_t{y} * p.width : p.gain + p.layout.Row(y);
    GainRow(row, g, p.width, uint32_t(p.top));
  }
}

void OffsetSamples(uint16_t* img, uint64_t i0, uint64_t i1, int64_t offset, uint32_t top) {
  if (i1 <= i0) return;
  const int64_t o = std::clamp<int64_t>(offset, -70000, 70000);  // beyond that every result is 0 or top
  OffsetRun(img + i0, i1 - i0, int32_t(o), int32_t(std::min<uint32_t>(top, 65535)));
}

void ScaleSamples(uint16_t* img, uint64_t i0, uint64_t i1, uint32_t factor, uint32_t top) {
  if (i1 > i0) ScaleRun(img + i0, i1 - i0, std::min<uint32_t>(factor, 65535), std::min<uint32_t>(top, 65535));
}

namespace {

// The generator's step proper, linear over GF(2).
inline uint32_t XorShift(uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

}  // namespace

uint32_t XorShift32Step(uint32_t x) { return XorShift(x == 0 ? 0x9E3779B9u : x); }

namespace {

// A linear map of 32-bit words over GF(2) by its columns: col[j] is the image of bit j.
struct BitMatrix {
  uint32_t col[32];
  uint32_t Apply(uint32_t x) const {
    uint32_t r = 0;
    for (int j = 0; x; ++j, x >>= 1)
      if (x & 1u) r ^= col[j];
    return r;
  }
  BitMatrix Then(const BitMatrix& next) const {  // next after this
    BitMatrix m;
    for (int j = 0; j < 32; ++j) m.col[j] = next.Apply(col[j]);
    return m;
  }
};

}  // namespace

uint32_t XorShift32Jump(uint32_t x, uint64_t n) {
  if (n == 0) return x;
  // The first step maps a zero state to the start constant; every later state is non-zero,
  // and the step is linear on those.
  x = XorShift32Step(x);
  --n;
  BitMatrix power;  // the step raised to 2^k
  for (int j = 0; j < 32; ++j) power.col[j] = XorShift(1u << j);
  for (; n; n >>= 1) {
    if (n & 1u) x = power.Apply(x);
    if (n > 1) power = power.Then(power);
  }
  return x;
}

namespace {

template <class T>
void DoubleRandom(T* img, uint64_t i0, uint64_t i1, uint32_t top, uint32_t* state) {
  uint32_t x = *state;
  for (uint64_t i = i0; i < i1; ++i) {
    x = XorShift32Step(x);
    const int64_t out = 2 * int64_t(img[i]) - int64_t(x & 1u);
    img[i] = T(out < 0 ? 0 : (out > int64_t(top) ? top : out));
  }
  *state = x;
}

}  // namespace

void DoubleWithRandomBit(uint16_t* img, uint64_t i0, uint64_t i1, uint32_t top, uint32_t* state) {
  DoubleRandom(img, i0, i1, top, state);
}
void DoubleWithRandomBit(uint8_t* img, uint64_t i0, uint64_t i1, uint32_t top, uint32_t* state) {
  DoubleRandom(img, i0, i1, top, state);
}
