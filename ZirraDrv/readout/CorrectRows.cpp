// Row kernels of the background subtraction and the single-gain correction (CorrectRows.h).
//
// Exactness of the quotient: without dark arrays and with G <= 1024 a sample becomes
// s x F / d, d = F - k, for 0 < s = v - k < d (0 at or below 0; at or above d the result is F
// or more and is limited to M). The loop takes s limited to 0 .. d, which gives 0, the quotient
// and F (limited to M) for the three. There s x F <= d x F <= F^2 <= 2^24, exact in single
// precision, and the correctly rounded quotient truncated is the floor: a quotient Q = s x F / d
// below 2^e (e <= 12, as Q <= F) that is not a whole number lies at least 1/d >= 2^-12 from the
// next whole number, at least one unit in the last place (2^(e-24) <= 2^-12) of the
// single-precision values around it, so it does not round up to that number. The tests compare
// every (s, k) of each depth with the 64-bit form.
#include "CorrectRows.h"
#include "CorrectRowsKernels.h"
#include "KernelForms.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

// One version of each row loop per processor level, chosen at load time; the same integers in
// every version.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__APPLE__) && !defined(__clang__)
#define CR_CLONES __attribute__((target_clones("avx2", "sse4.1", "default")))
#else
#define CR_CLONES
#endif
// The loops whose divisions bound them take an AVX-512 version too: twice the lanes a division.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__APPLE__) && !defined(__clang__)
#define CR_CLONES_WIDE __attribute__((target_clones("arch=x86-64-v4", "avx2", "sse4.1", "default")))
#else
#define CR_CLONES_WIDE
#endif
#if defined(__GNUC__) && !defined(__clang__)
#define CR_NO_TRAPS __attribute__((optimize("no-trapping-math")))
#else
#define CR_NO_TRAPS
#endif

namespace {

// Without dark arrays, G <= 1024: v' = (v - k) x F / (F - k), limited to 0..M, the
// difference limited to 0 .. d first (see the file's comment; k >= F gives d = 1 and M for
// every v > k). Built without trapping maths (no floating-point exception is looked at; the
// values are the same) so that it is vectorised.
CR_CLONES_WIDE CR_NO_TRAPS void DarkRowScaled(uint16_t* __restrict img, const uint16_t* __restrict map, uint32_t n,
                                         int32_t F, int32_t M) {
  for (uint32_t x = 0; x < n; ++x) {
    const int32_t k = map[x];
    const int32_t d = std::max(F - k, 1);
    const int32_t s = std::min(std::max(int32_t(img[x]) - k, 0), d);
    const int32_t q = int32_t(float(s * F) / float(d));
    img[x] = uint16_t(std::min(q, M));
  }
}

// v' = (v - k) x G / 2^shift limited to M, 0 when v <= k: the difference limited to 0 first,
// which gives 0 there (G <= 65535: the product fits 32 bits).
CR_CLONES void DarkRowGain(uint16_t* __restrict img, const uint16_t* __restrict map, uint32_t n, uint32_t G,
                           uint32_t M, uint32_t shift) {
  for (uint32_t x = 0; x < n; ++x) {
    const uint32_t s = uint32_t(std::max(int32_t(img[x]) - int32_t(map[x]), 0));
    img[x] = uint16_t(std::min((s * G) >> shift, M));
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
// The same levels in 32-bit lanes where every numerator ad x c stays below 2^24: the
// single-precision product with the rounded reciprocal of the divisor lies within one of the
// quotient, and one step of integer correction gives its floor.
CR_CLONES void DarkLevelsRow(int32_t* __restrict out, uint32_t n, int32_t column0, const int32_t lo[2],
                             const int32_t ad[2], const int32_t neg[2], int32_t den, float inv) {
  // Per-parity values as sums over the column's parity bit, which the vectoriser takes (a
  // choice between two values would be a branch in its eyes).
  const int32_t lo0 = lo[0], dlo = lo[1] - lo[0], ad0 = ad[0], dad = ad[1] - ad[0];
  const int32_t s0 = neg[0] ? -1 : 1, ds = (neg[1] ? -1 : 1) - s0;
  for (uint32_t x = 0; x < n; ++x) {
    const int32_t c = column0 + int32_t(x);
    const int32_t odd = c & 1;
    const int32_t N = c * (ad0 + odd * dad);
    int32_t q = int32_t(float(N) * inv);
    const int32_t r = N - q * den;
    q += int32_t(r >= den) - int32_t(r < 0);
    out[x] = lo0 + odd * dlo + q * (s0 + odd * ds);
  }
}

bool DarkLevels(const DarkSubtractPlan& p, uint32_t y, int32_t* out) {
  const int64_t den = p.width > 1 ? int64_t(p.width) - 1 : 1;
  {
    int32_t lo[2], ad[2], neg[2];
    bool narrow = p.column0 >= 0 && p.column0 + int64_t{p.width} < (int64_t{1} << 24);
    for (int parity = 0; parity < 2 && narrow; ++parity) {
      const int64_t l = parity ? p.darkB[y] : p.darkA[y], h = parity ? p.darkD[y] : p.darkC[y];
      const int64_t delta = p.width > 1 ? h - l : 0, a = delta < 0 ? -delta : delta;
      narrow = a * (p.column0 + int64_t{p.width}) < (int64_t{1} << 24) && l > -(int64_t{1} << 29) &&
               l < (int64_t{1} << 29);
      lo[parity] = int32_t(l), ad[parity] = int32_t(a), neg[parity] = delta < 0;
    }
    if (narrow) {
      DarkLevelsRow(out, p.width, int32_t(p.column0), lo, ad, neg, int32_t(den), 1.0f / float(den));
      return true;
    }
  }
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
  if (type21 && middleRows && (middleGain < 0 || middleGain > 65535)) return false;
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
    if (p.type21 && p.middleRows) {
      const int64_t mid = int64_t{p.rows} / 2;
      const bool middle = int64_t{y} > mid - 3 && int64_t{y} < mid + 2;
      DarkRowGain(row, map, p.width, uint32_t(middle ? p.middleGain : p.gain), uint32_t(M), 12);
    } else if (p.type21 || (!arrays && p.gain > 1024)) {
      DarkRowGain(row, map, p.width, uint32_t(p.gain), uint32_t(M), 10);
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

// The draw in runs: sixteen lanes of the generator, each stepping through its own run of
// kRun consecutive samples, side by side (the steps of one lane depend on each other, those of
// different lanes do not). Lane j starts from the state kRun x j samples on, found with the
// step raised to the kRun-th power (a linear map, as byte tables); the last lane ends where the
// next group of runs starts. The bits land in sample order, 32 to a word.
constexpr uint32_t kLanes = 16, kRun = 128, kGroup = kLanes * kRun, kWords = kGroup / 32;

struct RunStep {
  uint32_t t[4][256];
  uint32_t Apply(uint32_t x) const { return t[0][x & 255u] ^ t[1][(x >> 8) & 255u] ^ t[2][(x >> 16) & 255u] ^ t[3][x >> 24]; }
};

const RunStep& RunStepTable() {
  static const RunStep table = [] {
    RunStep r{};
    uint32_t col[32];
    for (int j = 0; j < 32; ++j) {
      uint32_t x = 1u << j;
      for (uint32_t k = 0; k < kRun; ++k) x = XorShift(x);
      col[j] = x;
    }
    for (int b = 0; b < 4; ++b)
      for (uint32_t v = 0; v < 256; ++v) {
        uint32_t img = 0;
        for (int k = 0; k < 8; ++k)
          if ((v >> k) & 1u) img ^= col[8 * b + k];
        r.t[b][v] = img;
      }
    return r;
  }();
  return table;
}

// The lanes as two vectors of eight (halves again where the processor has no 256-bit
// registers): two chains of steps in flight at once.
typedef uint32_t LaneVector __attribute__((vector_size(32)));

CR_CLONES void DrawRuns(uint32_t* __restrict lane, uint32_t* __restrict words) {
  LaneVector x, y;
  std::memcpy(&x, lane, sizeof x);
  std::memcpy(&y, lane + 8, sizeof y);
  for (uint32_t t = 0; t < kRun / 32; ++t) {
    LaneVector w = {}, v = {};
    for (uint32_t b = 0; b < 32; ++b) {
      x ^= x << 13;
      y ^= y << 13;
      x ^= x >> 17;
      y ^= y >> 17;
      x ^= x << 5;
      y ^= y << 5;
      w |= (x & 1u) << b;
      v |= (y & 1u) << b;
    }
    for (uint32_t j = 0; j < 8; ++j) {
      words[j * (kRun / 32) + t] = w[j];
      words[(j + 8) * (kRun / 32) + t] = v[j];
    }
  }
  std::memcpy(lane, &x, sizeof x);
  std::memcpy(lane + 8, &y, sizeof y);
}

// 16 samples a vector: each bit of a half-word picked out by its own lane's mask. For an odd
// top (2c + 1) the result is 0 for v = 0, 2 v - bit for 1 <= v <= c (below top, no overflow)
// and top above c, which is 2 v - bit limited to 0..top.
typedef uint16_t SampleVector __attribute__((vector_size(32)));

CR_CLONES void DoubleBits16(uint16_t* __restrict img, const uint32_t* __restrict words, int32_t top) {
  if ((top & 1) == 0) {
    for (uint32_t w = 0; w < kWords; ++w)
      for (uint32_t b = 0; b < 32; ++b) {
        const int32_t out = 2 * int32_t(img[32 * w + b]) - int32_t((words[w] >> b) & 1u);
        img[32 * w + b] = uint16_t(out < 0 ? 0 : (out > top ? top : out));
      }
    return;
  }
  const SampleVector mask = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
  const SampleVector zero = {}, half = zero + uint16_t(top >> 1), limit = zero + uint16_t(top);
  for (uint32_t w = 0; w < 2 * kWords; ++w) {
    const uint16_t bits = uint16_t(words[w / 2] >> (16 * (w & 1u)));
    const SampleVector set = (SampleVector)((zero + bits) & mask) != zero;  // 0xFFFF where the bit is 1
    SampleVector v;
    std::memcpy(&v, img + 16 * w, sizeof v);
    SampleVector out = (v << 1) + (SampleVector)set;             // 2 v - bit
    out &= (SampleVector)(v != zero);                             // 0 for v = 0
    const SampleVector high = (SampleVector)(v > half);
    out = (out & ~high) | (limit & high);
    std::memcpy(img + 16 * w, &out, sizeof out);
  }
}

CR_CLONES void DoubleBits8(uint8_t* __restrict img, const uint32_t* __restrict words, int32_t top) {
  for (uint32_t w = 0; w < kWords; ++w)
    for (uint32_t b = 0; b < 32; ++b) {
      const int32_t out = 2 * int32_t(img[32 * w + b]) - int32_t((words[w] >> b) & 1u);
      img[32 * w + b] = uint8_t(out < 0 ? 0 : (out > top ? top : out));
    }
}

inline void DoubleGroup(uint16_t* img, const uint32_t* words, int32_t top) { DoubleBits16(img, words, top); }
inline void DoubleGroup(uint8_t* img, const uint32_t* words, int32_t top) { DoubleBits8(img, words, top); }

template <class T>
void DoubleRandom(T* img, uint64_t i0, uint64_t i1, uint32_t top, uint32_t* state) {
  uint32_t x = *state;
  auto serial = [&](uint64_t i) {
    x = XorShift32Step(x);
    const int64_t out = 2 * int64_t(img[i]) - int64_t(x & 1u);
    img[i] = T(out < 0 ? 0 : (out > int64_t(top) ? top : out));
  };
  uint64_t i = i0;
  if (x == 0 && i < i1) serial(i++);  // the first step from 0 is not linear; every later state is non-zero
  if (i1 - i >= kGroup && top <= 65535) {
    const RunStep& step = RunStepTable();
    uint32_t words[kWords];
    for (; i1 - i >= kGroup; i += kGroup) {
      uint32_t lane[kLanes];
      lane[0] = x;
      for (uint32_t j = 1; j < kLanes; ++j) lane[j] = step.Apply(lane[j - 1]);
      DrawRuns(lane, words);
      DoubleGroup(img + i, words, int32_t(top));
      x = lane[kLanes - 1];
    }
  }
  for (; i < i1; ++i) serial(i);
  *state = x;
}

}  // namespace

void DoubleWithRandomBit(uint16_t* img, uint64_t i0, uint64_t i1, uint32_t top, uint32_t* state) {
  DoubleRandom(img, i0, i1, top, state);
}
void DoubleWithRandomBit(uint8_t* img, uint64_t i0, uint64_t i1, uint32_t top, uint32_t* state) {
  DoubleRandom(img, i0, i1, top, state);
}

// ---- 8-bit and 9-bit frames, multi-point curves ----
//
// Exactness: the 8-bit quotient (v - k8) x 256 / (256 - k8) for k8 < v <= 255 and the 9-bit
// one (v - k) x 512 / (512 - k) for k < v < 511 are below 256 and 512, with dividends below
// 2^17 and 2^18: a quotient that is not a whole number lies at least 1 / 512 below the next
// one, more than the rounding of the single-precision quotient, so truncating it gives the
// exact floor. The curves are computed in double precision in the same order of operations
// as the per-pixel form (no contraction into fused multiply-adds), one division per sample
// for type 21 (the dividend and divisor of the segment the sample falls in are chosen first);
// their conversion keeps what the 64-bit conversion gave: below 1 gives 0, at or above the top
// the top, not a number or at least 2^63 (a slope far out of range) 0.
#if defined(__GNUC__) && !defined(__clang__)
#define CR_EXACT __attribute__((optimize("no-trapping-math", "fp-contract=off")))
#else
#define CR_EXACT
#endif

namespace {

CR_CLONES CR_NO_TRAPS void DarkRow8(uint8_t* __restrict img, const uint16_t* __restrict map, uint32_t n,
                                    uint32_t shift) {
  for (uint32_t x = 0; x < n; ++x) {
    const int32_t v = img[x], k = int32_t((uint32_t(map[x]) >> shift) & 255u);
    const int32_t s = v - k;
    const int32_t q = int32_t(float(s * 256) / float(256 - k));  // 256 - k >= 1
    img[x] = uint8_t(s > 0 ? q : 0);
  }
}

// The 8-bit subtraction with dark arrays, in 32-bit lanes: the levels' ramp L = x ad / den and
// the quotient s (off + 256) / (off + 256 - k8) each a single-precision estimate within one of
// the floor (their numerators are below 2^24) and one step of integer correction.
CR_CLONES CR_NO_TRAPS void DarkRowArrays8(uint8_t* __restrict img, const uint16_t* __restrict map, uint32_t n,
                                          uint32_t shift, int32_t A, int32_t ad, int32_t neg, int32_t den,
                                          float inv, int32_t off) {
  const int32_t scale = off + 256, sign = neg ? -1 : 1;
  for (uint32_t x = 0; x < n; ++x) {
    const int32_t N = int32_t(x) * ad;
    int32_t q = int32_t(float(N) * inv);
    const int32_t r = N - q * den;
    q += int32_t(r >= den) - int32_t(r < 0);
    const int32_t k8 = int32_t((uint32_t(map[x]) >> shift) & 255u);
    const int32_t s = int32_t(img[x]) + off - (A + k8 + q * sign);
    const int32_t d = scale - k8;
    const int32_t m = (s > 0 ? s : 0) * scale;
    int32_t u = int32_t(float(m) / float(d));
    const int32_t r2 = m - u * d;
    u += int32_t(r2 >= d) - int32_t(r2 < 0);
    img[x] = uint8_t(u < 255 ? u : 255);
  }
}

// The 64-bit form of the same row.
void DarkRowArrays8Wide(uint8_t* img, const uint16_t* map, uint32_t n, uint32_t shift, int64_t A, int64_t C,
                        int64_t off) {
  for (uint32_t x = 0; x < n; ++x) {
    const int64_t k8 = (int64_t{map[x]} >> shift) & 255;
    const int64_t kk = A + k8 + (n > 1 ? (C - A) * int64_t(x) / int64_t(n - 1) : 0);
    const int64_t den = off + 256 - k8;
    const int64_t v = img[x];
    const int64_t out = (v + off <= kk || den <= 0) ? 0 : (v + off - kk) * (off + 256) / den;
    img[x] = uint8_t(out < 0 ? 0 : (out > 255 ? 255 : out));
  }
}

CR_CLONES CR_NO_TRAPS void DarkGainRow9(uint16_t* __restrict img, const uint16_t* __restrict map,
                                        const uint16_t* __restrict gain, uint32_t n) {
  for (uint32_t x = 0; x < n; ++x) {
    const int32_t v = img[x], k = map[x] >> 1;
    const int32_t s = v - k;
    const int32_t d = std::max(512 - k, 1);
    const int32_t q = int32_t(float(s * 512) / float(d));
    const uint32_t g = gain ? gain[x] : 1024u;
    const uint32_t out = (uint32_t(q < 0 ? 0 : q) * g) >> 10;
    img[x] = uint16_t(v >= 511 ? 511u : (s > 0 ? (out < 511u ? out : 511u) : 0u));
  }
}

CR_CLONES void GainRow8(uint8_t* __restrict img, const uint16_t* __restrict gain, uint32_t n) {
  for (uint32_t x = 0; x < n; ++x) {
    const uint32_t p = (uint32_t(gain[x]) * img[x]) >> 10;
    img[x] = uint8_t(p < 255u ? p : 255u);
  }
}

// The double result r of a curve as the per-pixel form stored it: the conversion of r + 0.5
// limited to 0..top (and 0 for r < 0 in the three-slope curve). Written out in each kernel:
// a function would not be inlined into their instruction-set forms.
#define CR_CURVE_RESULT(r, top) \
  ((r) + 0.5 < 1.0 ? 0 : ((r) + 0.5 < double(top) ? int32_t((r) + 0.5) : ((r) + 0.5 < 9.2233720368547758e18 ? (top) : 0)))

// The curves work on a row of samples widened to 32 bits (v: in, result: out, in place).
CR_CLONES CR_EXACT void SlopeRow(int32_t* __restrict v, const uint16_t* __restrict T1, const uint16_t* __restrict T2,
                                 const float* __restrict s0, const float* __restrict s1, const float* __restrict s2,
                                 uint32_t n, int shift, int32_t L1e, int32_t L1o, int32_t L2e, int32_t L2o,
                                 int32_t top) {
  for (uint32_t x = 0; x < n; ++x) {
    const int32_t s = v[x], b1 = T1[x] >> shift, b2 = T2[x] >> shift;
    const bool odd = x & 1u;
    const double r0 = double(s) * double(s0[x]);
    const double r1 = double(s - b1) * double(s1[x]) + double(odd ? L1o : L1e);
    const double r2 = double(s - b2) * double(s2[x]) + double(odd ? L2o : L2e);
    const double r = s < b1 ? r0 : (s < b2 ? r1 : r2);
    v[x] = r < 0 ? 0 : CR_CURVE_RESULT(r, top);
  }
}

CR_CLONES CR_EXACT void Curve21Row(int32_t* __restrict v, const uint16_t* __restrict B0, const uint16_t* __restrict B1,
                                   const uint16_t* __restrict B2, uint32_t n, const int32_t (&L)[6], int32_t top) {
  // L: the targets L1, L2, L3 of even columns, then of odd ones.
  const int32_t e1 = L[0], e2 = L[1], e3 = L[2], o1 = L[3], o2 = L[4], o3 = L[5];
  for (uint32_t x = 0; x < n; ++x) {
    const int32_t s = v[x], b0 = B0[x], b1 = B1[x], b2 = B2[x];
    const bool odd = x & 1u;
    const int32_t L1 = odd ? o1 : e1, L2 = odd ? o2 : e2, L3 = odd ? o3 : e3;
    // The segment, its dividend, divisor and base; a flat segment gives its target.
    const bool first = s < b0, second = !first && s < b1;
    const int32_t from = first ? 0 : (second ? b0 : b1);
    const int32_t lo = first ? 0 : (second ? L1 : L2), hi = first ? L1 : (second ? L2 : L3);
    const int32_t den = first ? b0 : (second ? b1 - b0 : b2 - b1);
    const double num = first ? double(s) * double(L1) : double(s - from) * double(hi - lo);
    const double q = num / double(den > 0 ? den : 1);
    const double r = den > 0 ? (first ? q : q + double(lo)) : double(hi);
    v[x] = CR_CURVE_RESULT(r, top);
  }
}

}  // namespace

void SubtractDarkRows8(const SmallDarkPlan& p, uint32_t y0, uint32_t y1) {
  for (uint32_t y = y0; y < y1; ++y)
    DarkRow8(p.img8 + uint64_t{y} * p.width, p.map + p.layout.Row(y), p.width, std::min<uint32_t>(p.shift8, 16));
}

void SubtractDarkArraysRows8(const SmallDarkPlan& p, uint32_t y0, uint32_t y1) {
  const uint32_t shift = std::min<uint32_t>(p.shift8, 16);
  const int64_t off = p.darkOffset;
  for (uint32_t y = y0; y < y1; ++y) {
    uint8_t* row = p.img8 + uint64_t{y} * p.width;
    const uint16_t* map = p.map + p.layout.Row(y);
    const int64_t A = p.darkA[y], C = p.darkC[y];
    const int64_t delta = p.width > 1 ? C - A : 0, ad = delta < 0 ? -delta : delta;
    const int64_t span = p.width > 1 ? int64_t{p.width} - 1 : 1;
    // The 32-bit form's numerators stay below 2^24: x ad, and s (off + 256) with
    // s <= 255 + off + ad for A >= 0.
    const bool narrow = off >= 0 && off <= 4096 && A >= 0 && A <= 65535 && span * ad < (int64_t{1} << 24) &&
                        (255 + off + ad) * (off + 256) < (int64_t{1} << 24);
    if (narrow)
      DarkRowArrays8(row, map, p.width, shift, int32_t(A), int32_t(ad), delta < 0, int32_t(span),
                     1.0f / float(span), int32_t(off));
    else
      DarkRowArrays8Wide(row, map, p.width, shift, A, C, off);
  }
}

void SubtractDarkGainRows9(const SmallDarkPlan& p, uint32_t y0, uint32_t y1) {
  for (uint32_t y = y0; y < y1; ++y) {
    const uint16_t* g = !p.gain ? nullptr : p.frameMap ? p.gain + uint64_t{y} * p.width : p.gain + p.layout.Row(y);
    DarkGainRow9(p.img16 + uint64_t{y} * p.width, p.map + p.layout.Row(y), g, p.width);
  }
}

void ApplyGainRows8(const GainPlan& p, uint8_t* img8, uint32_t y0, uint32_t y1) {
  for (uint32_t y = y0; y < y1; ++y) {
    uint8_t* row = img8 + uint64_t{y} * p.width;
    if (!p.gain) continue;  // 1024 x v / 1024 = v, and v <= 255
    GainRow8(row, p.frameMap ? p.gain + uint64_t{y} * p.width : p.gain + p.layout.Row(y), p.width);
  }
}

namespace correctrows {
namespace {

// The baseline form: the loops above over the row widened to 32 bits.
template <class T, class Work>
void OnWideRow(T* row, uint32_t n, Work&& work) {
  thread_local std::vector<int32_t> wide;
  if (wide.size() < n) wide.resize(n);
  int32_t* const v = wide.data();
  std::copy(row, row + n, v);
  work(v);
  std::copy(v, v + n, row);
}

template <class T>
void SlopeRowWide(T* row, const SlopeCurve& c, uint32_t n) {
  OnWideRow(row, n, [&](int32_t* v) {
    SlopeRow(v, c.T1, c.T2, c.s0, c.s1, c.s2, n, c.shift, c.L1e, c.L1o, c.L2e, c.L2o, c.top);
  });
}

template <class T>
void Curve21RowWide(T* row, const Curve21& c, uint32_t n) {
  OnWideRow(row, n, [&](int32_t* v) { ::Curve21Row(v, c.B0, c.B1, c.B2, n, c.L, c.top); });
}

const Kernels kBaseline = {"baseline", SlopeRowWide<uint8_t>, SlopeRowWide<uint16_t>, Curve21RowWide<uint8_t>,
                           Curve21RowWide<uint16_t>};

kernelforms::Forms<Kernels>& TheForms() {
  static kernelforms::Forms<Kernels> forms(&kBaseline, Avx2Kernels(), true, Avx512Kernels());
  return forms;
}

}  // namespace

const Kernels* BaselineKernels() { return &kBaseline; }
const Kernels& CurrentKernels() { return TheForms().Current(); }
std::vector<const Kernels*> RunnableKernels() { return TheForms().Runnable(); }
void UseKernels(const Kernels* form) { TheForms().Use(form); }

}  // namespace correctrows

void MultiPointRows(const MultiPointPlan& p, uint32_t y0, uint32_t y1) {
  static const int kSlot[2][2] = {{1, 2}, {0, 3}};  // [column parity][row parity]
  const int32_t top = int32_t(std::clamp<int64_t>(p.top, 0, 65535));
  auto level = [&](const uint16_t* mapv, uint32_t x, uint32_t y) -> int32_t {
    if (!p.colour) return mapv[0];
    const uint32_t aa = (x + uint32_t(p.bayer) / 2) & 1u, rr = (y + uint32_t(p.bayer)) & 1u;
    return mapv[kSlot[aa][rr]];
  };
  const correctrows::Kernels& K = correctrows::CurrentKernels();
  for (uint32_t y = y0; y < y1; ++y) {
    const uint64_t mi = p.layout.Row(y), i = uint64_t{y} * p.width;
    if (p.Type21()) {
      correctrows::Curve21 c{p.t21[0] + mi, p.t21[1] + mi, p.t21[2] + mi, {}, top};
      for (uint32_t x = 0; x < 2; ++x)
        for (int j = 0; j < 3; ++j) c.L[3 * x + j] = level(p.t21[j], x, y);
      if (p.img8) K.curve21_8(p.img8 + i, c, p.width);
      else K.curve21_16(p.img16 + i, c, p.width);
    } else {
      const int sh = std::clamp(p.shift8, 0, 16);
      const correctrows::SlopeCurve c{p.T1 + mi, p.T2 + mi, p.s0 + mi, p.s1 + mi, p.s2 + mi, sh,
                                      level(p.T1, 0, y) >> sh, level(p.T1, 1, y) >> sh, level(p.T2, 0, y) >> sh,
                                      level(p.T2, 1, y) >> sh, top};
      if (p.img8) K.slope8(p.img8 + i, c, p.width);
      else K.slope16(p.img16 + i, c, p.width);
    }
  }
}
