// Row kernels of the dark-column stage (DarkColumnRows.h).
//
// A row's levels come from a few of its dark samples; a row whose levels are not subtracted is
// moved with memmove. One whose levels are subtracted takes a straight loop that the compiler
// vectorises, where level(x) = first + x (second - first) / (iw - 1), truncated toward zero, is
// worked out in 32-bit lanes: with N = x |second - first| below 2^24, the single-precision
// product of N and the rounded reciprocal of iw - 1 lies within one of the quotient, and one step
// of integer correction (r = N - q (iw - 1) must lie in [0, iw - 1)) gives the exact floor, the
// sign put back after. Wider rows or levels take the 64-bit form, sample by sample.
//
// The image row goes to y x iw, at or before its camera row: a row that would overlap its own
// source is first copied aside (the first rows only, where the two lie close).
#include "DarkColumnRows.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "Rates.h"

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__APPLE__) && !defined(__clang__)
#define DC_CLONES __attribute__((target_clones("avx2", "sse4.1", "default")))
#else
#define DC_CLONES
#endif

namespace {

struct RowLevels {
  int64_t d1e = 0, d1o = 0, d2e = 0, d2o = 0;
};

template <class T>
RowLevels LevelsOf(const T* row, uint32_t sw, DarkColumnPlan::Form form) {
  auto at = [&](uint32_t i) { return uint16_t(row[std::min(i, sw - 1)]); };
  auto span6 = [&](std::initializer_list<uint32_t> idx) {
    uint16_t s[6];
    int k = 0;
    for (uint32_t i : idx) s[k++] = at(i);
    return int64_t(ComputeDarkColumnVal(std::span<const uint16_t, 6>(s, 6)));
  };
  auto span10 = [&](uint32_t first) {
    uint16_t s[10];
    for (uint32_t k = 0; k < 10; ++k) s[k] = at(first + k);
    return int64_t(ComputeDarkColumnVal(std::span<const uint16_t, 10>(s, 10)));
  };
  auto span12 = [&](uint32_t first, int64_t& e, int64_t& o) {
    uint16_t s[12];
    for (uint32_t k = 0; k < 12; ++k) s[k] = at(first + k);
    int a = 0, b = 0;
    ComputeDarkColumnVal(std::span<const uint16_t, 12>(s, 12), a, b);
    e = a, o = b;
  };
  RowLevels l;
  switch (form) {
    case DarkColumnPlan::kTwelve:
      span12(0, l.d1e, l.d1o);
      span12(12, l.d2e, l.d2o);
      break;
    case DarkColumnPlan::kTen:
      l.d1e = l.d1o = span10(2), l.d2e = l.d2o = span10(16);
      break;
    case DarkColumnPlan::kSixOneNine:
      l.d1e = l.d1o = span6({1, 2, 3, 4, 5, 6}), l.d2e = l.d2o = span6({9, 10, 11, 12, 13, 14});
      break;
    case DarkColumnPlan::kEightBit:
      l.d1e = l.d1o = span6({12, 13, 14, 15, 32, 33});
      l.d2e = l.d2o = span6({sw - 6, sw - 5, sw - 4, sw - 3, sw - 2, sw - 1});
      break;
    case DarkColumnPlan::kSixZeroEight:
      l.d1e = l.d1o = span6({0, 1, 2, 3, 4, 5}), l.d2e = l.d2o = span6({8, 9, 10, 11, 12, 13});
      break;
  }
  return l;
}

// The levels of a row for the 32-bit loop: per column parity the first level, |second - first|
// and its sign; the common divisor iw - 1 and its reciprocal.
struct Ramp {
  int32_t first0 = 0, first1 = 0, ad0 = 0, ad1 = 0, neg0 = 0, neg1 = 0, den = 1;
  float inv = 1.0f;
  bool Set(const RowLevels& l, uint32_t n) {
    const int64_t e = n > 1 ? l.d2e - l.d1e : 0, o = n > 1 ? l.d2o - l.d1o : 0;
    const int64_t ae = e < 0 ? -e : e, ao = o < 0 ? -o : o;
    const int64_t span = n > 1 ? int64_t{n} - 1 : 0;
    if (span * std::max(ae, ao) >= (int64_t{1} << 24)) return false;
    first0 = int32_t(l.d1e), first1 = int32_t(l.d1o), ad0 = int32_t(ae), ad1 = int32_t(ao);
    neg0 = e < 0, neg1 = o < 0, den = n > 1 ? int32_t(n - 1) : 1;
    inv = 1.0f / float(den);
    return true;
  }
};

// out[x] = in[x] + offset - level(x) limited to 0..top; out and in do not overlap.
template <class T>
DC_CLONES void SubtractRow(T* __restrict out, const T* __restrict in, uint32_t n, Ramp r, int32_t offset,
                           int32_t top) {
  // Per-parity values as sums over the column's parity bit, which the vectoriser takes (a
  // choice between two values would be a branch in its eyes).
  const int32_t first0 = r.first0, dfirst = r.first1 - r.first0, ad0 = r.ad0, dad = r.ad1 - r.ad0;
  const int32_t s0 = r.neg0 ? -1 : 1, ds = (r.neg1 ? -1 : 1) - s0, den = r.den, base = offset - first0;
  const float inv = r.inv;
  for (uint32_t x = 0; x < n; ++x) {
    const int32_t odd = int32_t(x & 1u);
    const int32_t N = int32_t(x) * (ad0 + odd * dad);
    int32_t q = int32_t(float(N) * inv);
    const int32_t rem = N - q * den;
    q += int32_t(rem >= den) - int32_t(rem < 0);
    const int32_t v = int32_t(in[x]) + base - (odd * dfirst + q * (s0 + odd * ds));
    out[x] = T(std::clamp(v, 0, top));
  }
}

// The 64-bit form of the same, sample by sample in order (out at or before in).
template <class T>
void SubtractRowWide(T* out, const T* in, uint32_t n, const RowLevels& l, int64_t offset, int64_t top) {
  for (uint32_t x = 0; x < n; ++x) {
    const bool odd = x & 1u;
    const int64_t d1 = odd ? l.d1o : l.d1e, d2 = odd ? l.d2o : l.d2e;
    const int64_t level = n > 1 ? d1 + int64_t(x) * (d2 - d1) / int64_t(n - 1) : d1;
    const int64_t v = int64_t(in[x]) + offset - level;
    out[x] = T(v < 0 ? 0 : (v > top ? top : v));
  }
}

template <class T>
void StripRows(const DarkColumnPlan& p) {
  T* const img = reinterpret_cast<T*>(p.img);
  const uint64_t sw = p.sw, iw = p.iw;
  std::vector<T> aside;
  for (uint32_t y = 0; y < p.ih; ++y) {
    const T* row = img + (uint64_t{y} + p.skipTop) * sw;
    const T* in = row + p.c0;
    T* out = img + uint64_t{y} * iw;
    const RowLevels l = LevelsOf(row, p.sw, p.form);
    if (p.darkA) {
      p.darkA[y] = int32_t(l.d1e), p.darkB[y] = int32_t(l.d1o);
      p.darkC[y] = int32_t(l.d2e), p.darkD[y] = int32_t(l.d2o);
    }
    const bool edgeRow = p.meanEdgeRows && (y < 2 || uint64_t{y} + 2 >= p.ih);
    const int32_t mean = edgeRow ? (int32_t(row[12]) + int32_t(row[13])) / 2 : 0;
    if (!p.apply) {
      if (out != in) std::memmove(out, in, iw * sizeof(T));
    } else {
      Ramp r;
      if (!r.Set(l, p.iw)) {
        SubtractRowWide(out, in, p.iw, l, p.offset, p.top);
      } else {
        if (out + iw > in) {
          aside.assign(in, in + iw);
          in = aside.data();
        }
        SubtractRow(out, in, p.iw, r, p.offset, p.top);
      }
    }
    if (edgeRow)
      for (uint64_t x = 0; x < iw; ++x) out[x] = T(std::max<int32_t>(int32_t(out[x]) - mean, 0));
    if (p.edgeColumns && iw >= 3) {
      out[0] = out[2];
      out[iw - 1] = out[iw - 3];
    }
  }
}

}  // namespace

void StripDarkColumnRows(const DarkColumnPlan& p) {
  if (!p.img || p.iw == 0 || p.ih == 0 || p.sw == 0 || uint64_t{p.c0} + p.iw > p.sw ||
      uint64_t{p.skipTop} + p.ih > p.sh || (p.darkA && !(p.darkB && p.darkC && p.darkD)))
    return;
  if (p.eight) StripRows<uint8_t>(p);
  else StripRows<uint16_t>(p);
}
