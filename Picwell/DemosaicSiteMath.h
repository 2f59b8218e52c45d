// Per-site arithmetic of demosaic methods 3, 4, 5, 6 and 8, written once over a stencil type N
// (N::Sample the sample type; At(i, j, ch) the sample of channel ch i rows below and j columns
// right of the site, G(i, j) its green). The frame functions run it on the working buffer
// (Stencil, DemosaicStencil.h); the row kernels (DemosaicKernels.inc) run it on the planes
// (PlaneStencil below) for every instruction set. Everything here has internal linkage and
// calls no inline function of another header, so each instruction set keeps its own copy.
//
// Forms chosen so that whole rows of sites vectorise while every result stays the same:
//   - no branch around a division: the divisor is made 1 where the quotient is not used;
//   - a quotient of integers below 2^20 by 1..8 is taken in single precision and truncated, and
//     one of integers below 2^53 by a divisor below 2^16 in double precision: in both the
//     rounding error stays below the distance of any non-integer quotient to an integer, so the
//     truncation equals integer division;
//   - the selection threshold of method 5, 1.5 Min + 0.5 (Max - Min) of non-negative integers,
//     is exact in double precision and equals Min + Max / 2 rounded down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Every per-site function is inlined into its row loop, so the loop can be vectorised.
#define PW_SITE inline __attribute__((always_inline))

namespace picwell {
namespace sitemath {
namespace {

constexpr uint32_t kB = 0, kG = 1, kR = 2;

PW_SITE int Abs(int v) { return v < 0 ? -v : v; }
template <class T>
PW_SITE T Limit(int64_t v, uint32_t maxValue) {
  if (v < 0) return 0;
  if (v > static_cast<int64_t>(maxValue)) return static_cast<T>(maxValue);
  return static_cast<T>(v);
}
constexpr uint32_t Other(uint32_t own) { return 2u - own; }

// Neighbourhood of one site in the planes: green from the green plane, every other colour from
// the measured plane (the passes read a colour only where it is measured or complete).
template <class T>
struct PlaneStencil {
  using Sample = T;
  const T* m;
  const T* g;
  ptrdiff_t pitch;
  int At(int i, int j, uint32_t ch) const { return (ch == kG ? g : m)[i * pitch + j]; }
  int G(int i, int j) const { return g[i * pitch + j]; }
};

// Limit of an int: the same as Limit, in 32-bit lanes where a row loop vectorises.
template <class T>
PW_SITE T LimitInt(int v, uint32_t maxValue) {
  const int hi = static_cast<int>(maxValue);
  return static_cast<T>(v < 0 ? 0 : (v > hi ? hi : v));
}

// Methods 3 and 4 take their integers in type I: int, or int16_t for 8-bit samples, where every
// value below stays within +-3060 and the row loops then run in 16-bit lanes.
template <class I>
PW_SITE I AbsI(I v) {
  return v < 0 ? static_cast<I>(-v) : v;
}
template <class T, class I>
PW_SITE T LimitI(I v, uint32_t maxValue) {
  // A limit above the type's range limits nothing the type holds.
  constexpr uint32_t top = sizeof(I) == 2 ? 0x7FFFu : 0x7FFFFFFFu;
  const I hi = static_cast<I>(maxValue > top ? top : maxValue);
  return static_cast<T>(v < 0 ? I(0) : (v > hi ? hi : v));
}
// The integer type of the row kernels of methods 3 and 4 for sample type T; 16-bit planes whose
// samples all lie below 2^kNarrowBits of the method take int16_t too.
template <class T>
using NarrowOf = std::conditional_t<sizeof(T) == 1, int16_t, int>;
template <class Method>
constexpr uint32_t kNarrowBits = 0;

// ----- method 3, Laroche-Prescott -----

struct Laroche {
  // Pass 1 at a red or blue site measuring own; means of measured greens need no limit.
  template <class N, class I = int>
  static PW_SITE typename N::Sample Green(const N& n, uint32_t own, uint32_t) {
    const I x0 = static_cast<I>(n.At(0, 0, own));
    const I dV = AbsI(static_cast<I>(static_cast<I>(static_cast<I>(n.At(-2, 0, own) + n.At(2, 0, own)) >> 1) - x0));
    const I dH = AbsI(static_cast<I>(static_cast<I>(static_cast<I>(n.At(0, -2, own) + n.At(0, 2, own)) >> 1) - x0));
    const I gl = static_cast<I>(n.G(0, -1)), gr = static_cast<I>(n.G(0, 1));
    const I gu = static_cast<I>(n.G(-1, 0)), gd = static_cast<I>(n.G(1, 0));
    const I gh = static_cast<I>(static_cast<I>(gl + gr) >> 1);
    const I gv = static_cast<I>(static_cast<I>(gu + gd) >> 1);
    const I ga = static_cast<I>(static_cast<I>(gl + gr + gu + gd) >> 2);
    return static_cast<typename N::Sample>(dH < dV ? gh : (dH > dV ? gv : ga));
  }
  // Pass 2 at a red or blue site: colour y from the diagonal differences to green.
  template <class N, class I = int>
  static PW_SITE typename N::Sample Diagonal(const N& n, uint32_t y, uint32_t M) {
    const I g0 = static_cast<I>(n.G(0, 0));
    const I d = static_cast<I>(static_cast<I>(n.At(-1, -1, y) - n.G(-1, -1)) +
                               static_cast<I>(n.At(-1, 1, y) - n.G(-1, 1)) +
                               static_cast<I>(n.At(1, -1, y) - n.G(1, -1)) + static_cast<I>(n.At(1, 1, y) - n.G(1, 1)));
    return LimitI<typename N::Sample>(static_cast<I>(g0 + static_cast<I>(d >> 2)), M);
  }
  // Pass 2 at a green site: the row colour and the column colour.
  template <class N, class I = int>
  static PW_SITE void AtGreen(const N& n, uint32_t rowCh, uint32_t M, typename N::Sample& vr, typename N::Sample& vc) {
    const uint32_t colCh = Other(rowCh);
    const I g0 = static_cast<I>(n.G(0, 0));
    const I dRow = static_cast<I>(static_cast<I>(n.At(0, -1, rowCh) - n.G(0, -1)) +
                                  static_cast<I>(n.At(0, 1, rowCh) - n.G(0, 1)));
    const I dCol = static_cast<I>(static_cast<I>(n.At(-1, 0, colCh) - n.G(-1, 0)) +
                                  static_cast<I>(n.At(1, 0, colCh) - n.G(1, 0)));
    vr = LimitI<typename N::Sample>(static_cast<I>(g0 + static_cast<I>(dRow >> 1)), M);
    vc = LimitI<typename N::Sample>(static_cast<I>(g0 + static_cast<I>(dCol >> 1)), M);
  }
};

// Sums of four samples below 2^13 stay below 2^15.
template <>
constexpr uint32_t kNarrowBits<Laroche> = 13;

// ----- method 4, Hamilton-Adams -----

struct Hamilton {
  // Pass 1: Laplacian-corrected green; every value is an exact multiple of 1/8, truncated
  // toward zero (integer division of the scaled sum).
  template <class N, class I = int>
  static PW_SITE typename N::Sample Green(const N& n, uint32_t own, uint32_t M) {
    const I x0 = static_cast<I>(n.At(0, 0, own));
    const I lh = static_cast<I>(2 * x0 - n.At(0, -2, own) - n.At(0, 2, own));
    const I lv = static_cast<I>(2 * x0 - n.At(-2, 0, own) - n.At(2, 0, own));
    const I gl = static_cast<I>(n.G(0, -1)), gr = static_cast<I>(n.G(0, 1));
    const I gu = static_cast<I>(n.G(-1, 0)), gd = static_cast<I>(n.G(1, 0));
    const I dh = static_cast<I>(AbsI(static_cast<I>(gl - gr)) + AbsI(lh));
    const I dv = static_cast<I>(AbsI(static_cast<I>(gu - gd)) + AbsI(lv));
    const I hn = static_cast<I>(2 * static_cast<I>(gl + gr) + lh);
    const I vn = static_cast<I>(2 * static_cast<I>(gu + gd) + lv);
    const I h = static_cast<I>(hn / 4);
    const I v = static_cast<I>(vn / 4);
    // hn + vn can leave 16 bits: the sum and its quotient are taken in int.
    const I a = static_cast<I>((static_cast<int>(hn) + vn) / 8);
    return LimitI<typename N::Sample>(dh < dv ? h : (dh > dv ? v : a), M);
  }
  // Pass 2 at a red or blue site: colour y from the diagonal with the smaller gradient.
  template <class N, class I = int>
  static PW_SITE typename N::Sample Diagonal(const N& n, uint32_t y, uint32_t M) {
    const I g0 = static_cast<I>(n.G(0, 0));
    const I a1 = static_cast<I>(n.At(-1, -1, y)), b1 = static_cast<I>(n.At(1, 1, y));
    const I a2 = static_cast<I>(n.At(-1, 1, y)), b2 = static_cast<I>(n.At(1, -1, y));
    const I l1 = static_cast<I>(2 * g0 - n.G(-1, -1) - n.G(1, 1));
    const I l2 = static_cast<I>(2 * g0 - n.G(-1, 1) - n.G(1, -1));
    const I d1 = static_cast<I>(AbsI(static_cast<I>(a1 - b1)) + AbsI(l1));
    const I d2 = static_cast<I>(AbsI(static_cast<I>(a2 - b2)) + AbsI(l2));
    const I s1 = static_cast<I>(a1 + b1);
    const I s2 = static_cast<I>(a2 + b2);
    const I v1 = static_cast<I>(static_cast<I>(s1 + l1) / 2), v2 = static_cast<I>(static_cast<I>(s2 + l2) / 2);
    const I va = static_cast<I>(static_cast<I>(s1 + s2 + l1 + l2) / 4);
    return LimitI<typename N::Sample>(d1 < d2 ? v1 : (d1 > d2 ? v2 : va), M);
  }
  // Pass 2 at a green site: neighbour pairs with green correction.
  template <class N, class I = int>
  static PW_SITE void AtGreen(const N& n, uint32_t rowCh, uint32_t M, typename N::Sample& vr, typename N::Sample& vc) {
    const uint32_t colCh = Other(rowCh);
    const I g0 = static_cast<I>(n.G(0, 0));
    const I r = static_cast<I>(
        static_cast<I>(2 * static_cast<I>(n.At(0, -1, rowCh) + n.At(0, 1, rowCh)) + 2 * g0 - n.G(0, -1) - n.G(0, 1)) / 4);
    const I c = static_cast<I>(
        static_cast<I>(2 * static_cast<I>(n.At(-1, 0, colCh) + n.At(1, 0, colCh)) + 2 * g0 - n.G(-1, 0) - n.G(1, 0)) / 4);
    vr = LimitI<typename N::Sample>(r, M);
    vc = LimitI<typename N::Sample>(c, M);
  }
};

// Every value but the sum of the two halves in Green, which is taken in int, stays within
// +-32760 for samples below 2^12.
template <>
constexpr uint32_t kNarrowBits<Hamilton> = 12;

// ----- method 6, smooth hue (Cok) -----

struct Cok {
  // Truncation of a non-negative product for Limit: values from 65536 up all limit alike, so
  // the conversion is taken in 32 bits.
  static PW_SITE int ToInt(double v) { return static_cast<int>(v < 65536.0 ? v : 65536.0); }
  template <class N>
  static PW_SITE double Ratio(const N& n, int i, int j, uint32_t ch) {
    const int g = n.G(i, j);
    const double q = static_cast<double>(n.At(i, j, ch)) / static_cast<double>(g == 0 ? 1 : g);
    return g == 0 ? 0.0 : q;
  }
  template <class N, class = int>
  static PW_SITE typename N::Sample Green(const N& n, uint32_t, uint32_t) {
    return static_cast<typename N::Sample>((n.G(0, -1) + n.G(0, 1) + n.G(-1, 0) + n.G(1, 0)) >> 2);
  }
  template <class N>
  static PW_SITE typename N::Sample Diagonal(const N& n, uint32_t y, uint32_t M) {
    const double g0 = n.G(0, 0);
    const double sum = Ratio(n, -1, -1, y) + Ratio(n, -1, 1, y) + Ratio(n, 1, 1, y) + Ratio(n, 1, -1, y);
    return LimitInt<typename N::Sample>(ToInt(g0 * sum * 0.25), M);
  }
  template <class N>
  static PW_SITE void AtGreen(const N& n, uint32_t rowCh, uint32_t M, typename N::Sample& vr, typename N::Sample& vc) {
    const uint32_t colCh = Other(rowCh);
    const double g0 = n.G(0, 0);
    const double r = g0 * (Ratio(n, 0, -1, rowCh) + Ratio(n, 0, 1, rowCh)) * 0.5;
    const double c = g0 * (Ratio(n, -1, 0, colCh) + Ratio(n, 1, 0, colCh)) * 0.5;
    vr = LimitInt<typename N::Sample>(ToInt(r), M);
    vc = LimitInt<typename N::Sample>(ToInt(c), M);
  }
};

// ----- method 8, pixel grouping -----

// Colour at a site from a neighbour pair along the green values l1, l2 (the site), l3, in
// floating type F: double for any sample; float where every value is below 256, which keeps
// each step below exact: products below 2^16, quotients below 2^8 with an error under 2^-16,
// and the outside formula in multiples of 1/4 below 2^11.
template <class F>
PW_SITE int32_t HueTransitIn(int32_t l1, int32_t l2, int32_t l3, int32_t v1, int32_t v3) {
  const bool between = (l1 < l2 && l2 < l3) || (l1 > l2 && l2 > l3);
  // (v3 - v1)(l2 - l1) / (l3 - l1): the product stays below 2^33, exact in double precision.
  // Outside the pair the quotient is not used: 0 / 1 keeps it in range.
  const F num = between ? static_cast<F>(v3 - v1) * static_cast<F>(l2 - l1) : F(0);
  const F den = between ? static_cast<F>(l3 - l1) : F(1);
  const F q = num / den;
  const int32_t inside = v1 + static_cast<int32_t>(q);
  const int32_t outside = static_cast<int32_t>(static_cast<F>(v1 + v3) * F(0.5) +
                                               (F(2) * static_cast<F>(l2) - static_cast<F>(l1) - static_cast<F>(l3)) *
                                                   F(0.25));
  return between ? inside : outside;
}
PW_SITE int32_t HueTransit(int32_t l1, int32_t l2, int32_t l3, int32_t v1, int32_t v3) {
  return HueTransitIn<double>(l1, l2, l3, v1, v3);
}
template <class T>
PW_SITE int32_t HueTransitOf(int32_t l1, int32_t l2, int32_t l3, int32_t v1, int32_t v3) {
  if constexpr (sizeof(T) == 1) return HueTransitIn<float>(l1, l2, l3, v1, v3);
  else return HueTransitIn<double>(l1, l2, l3, v1, v3);
}

struct Grouping {
  // Green at a red or blue site from the one of four directions with the smallest gradient
  // (the first of N, E, S, W on a tie).
  template <class N>
  static PW_SITE typename N::Sample Green(const N& n, uint32_t own, uint32_t M) {
    const int c = n.At(0, 0, own);
    const int cn = n.At(-2, 0, own), ce = n.At(0, 2, own), cs = n.At(2, 0, own), cw = n.At(0, -2, own);
    const int gn = n.G(-1, 0), ge = n.G(0, 1), gs = n.G(1, 0), gw = n.G(0, -1);
    const int dN = Abs(gn - gs) + 2 * Abs(cn - c);
    const int dE = Abs(gw - ge) + 2 * Abs(c - ce);
    const int dS = Abs(gn - gs) + 2 * Abs(c - cs);
    const int dW = Abs(gw - ge) + 2 * Abs(cw - c);
    int m = 65535;
    m = dN < m ? dN : m;
    m = dE < m ? dE : m;
    m = dS < m ? dS : m;
    m = dW < m ? dW : m;
    const int sN = 3 * gn + gs + c - cn, sE = 3 * ge + gw + c - ce, sS = 3 * gs + gn + c - cs;
    const int sW = 3 * gw + ge + c - cw;
    const int sum = dN <= m ? sN : (dE <= m ? sE : (dS <= m ? sS : sW));
    return Limit<typename N::Sample>(sum >> 2, M);
  }
  // The wanted colour x at a red or blue site, from the diagonal pair with the smaller gradient
  // (a tie takes upper right and lower left).
  template <class N>
  static PW_SITE typename N::Sample Diagonal(const N& n, uint32_t x, uint32_t M) {
    const uint32_t own = Other(x);
    const int c = n.At(0, 0, own);
    const int g = n.G(0, 0);
    const int d1 = Abs(n.At(-1, 1, x) - n.At(1, -1, x)) + Abs(n.At(-2, 2, own) - c) + Abs(c - n.At(2, -2, own)) +
                   Abs(n.G(-1, 1) - g) + Abs(g - n.G(1, -1));
    const int d2 = Abs(n.At(-1, -1, x) - n.At(1, 1, x)) + Abs(n.At(-2, -2, own) - c) + Abs(c - n.At(2, 2, own)) +
                   Abs(n.G(-1, -1) - g) + Abs(g - n.G(1, 1));
    const bool second = d1 > d2;
    const int l1 = second ? n.G(-1, -1) : n.G(-1, 1), l3 = second ? n.G(1, 1) : n.G(1, -1);
    const int v1 = second ? n.At(-1, -1, x) : n.At(-1, 1, x), v3 = second ? n.At(1, 1, x) : n.At(1, -1, x);
    return Limit<typename N::Sample>(HueTransitOf<typename N::Sample>(l1, g, l3, v1, v3), M);
  }
  template <class N>
  static PW_SITE void AtGreen(const N& n, uint32_t rowCh, uint32_t M, typename N::Sample& vr, typename N::Sample& vc) {
    const uint32_t colCh = Other(rowCh);
    const int g = n.G(0, 0);
    using S = typename N::Sample;
    vr = Limit<S>(HueTransitOf<S>(n.G(0, -1), g, n.G(0, 1), n.At(0, -1, rowCh), n.At(0, 1, rowCh)), M);
    vc = Limit<S>(HueTransitOf<S>(n.G(-1, 0), g, n.G(1, 0), n.At(-1, 0, colCh), n.At(1, 0, colCh)), M);
  }
};

// ----- method 5, variable number of gradients -----

namespace vng {

enum Dir { N, E, S, W, NE, SE, NW, SW, kDirs };

// Half the absolute difference, rounded down, as every halved gradient term takes it.
PW_SITE int Half(int a) { return Abs(a) >> 1; }

// Threshold of the selection: 1.5 Min + 0.5 (Max - Min) of the non-negative gradients.
PW_SITE int Threshold(const int grad[kDirs]) {
  int lo = grad[0], hi = grad[0];
  for (int d = 1; d < kDirs; ++d) {
    lo = grad[d] < lo ? grad[d] : lo;
    hi = grad[d] > hi ? grad[d] : hi;
  }
  return lo + (hi >> 1);
}

// Sums over the selected directions (a gradient equal to the threshold is selected) of the
// contribution table (contrib[d][0] the site's own colour or green, [1] and [2] the two colours
// it lacks); out = base + (s - s0) / n, truncated toward zero (|s - s0| < 2^20, n <= 8).
PW_SITE void Combine(const int grad[kDirs], const int contrib[kDirs][3], int base, int& out1, int& out2) {
  const int t = Threshold(grad);
  int s0 = 0, s1 = 0, s2 = 0, n = 0;
  for (int d = 0; d < kDirs; ++d) {
    const int m = -static_cast<int>(grad[d] <= t);
    s0 += contrib[d][0] & m;
    s1 += contrib[d][1] & m;
    s2 += contrib[d][2] & m;
    n -= m;
  }
  const float fn = static_cast<float>(n);
  out1 = base + static_cast<int>(static_cast<float>(s1 - s0) / fn);
  out2 = base + static_cast<int>(static_cast<float>(s2 - s0) / fn);
}

// Green site: k is the channel of the row neighbours, 2 - k that of the column neighbours.
// Returns the colours of channel k and 2 - k.
template <class Nb>
PW_SITE void GreenCenter(const Nb& n, uint32_t k, uint32_t M, typename Nb::Sample& outK, typename Nb::Sample& outV) {
  auto G = [&](int i, int j) { return n.G(i, j); };
  auto H = [&](int i, int j) { return n.At(i, j, k); };
  auto V = [&](int i, int j) { return n.At(i, j, 2 - k); };
  const int g0 = G(0, 0);
  int grad[kDirs];
  grad[N] = Abs(V(-1, 0) - V(1, 0)) + Abs(G(-2, 0) - g0) + Half(G(-1, -1) - G(1, -1)) + Half(G(-1, 1) - G(1, 1)) +
            Half(H(-2, -1) - H(0, -1)) + Half(H(-2, 1) - H(0, 1));
  grad[E] = Abs(H(0, 1) - H(0, -1)) + Abs(G(0, 2) - g0) + Half(G(-1, 1) - G(-1, -1)) + Half(G(1, 1) - G(1, -1)) +
            Half(V(-1, 2) - V(-1, 0)) + Half(V(1, 2) - V(1, 0));
  grad[S] = Abs(V(1, 0) - V(-1, 0)) + Abs(G(2, 0) - g0) + Half(G(1, 1) - G(-1, 1)) + Half(G(1, -1) - G(-1, -1)) +
            Half(H(2, 1) - H(0, 1)) + Half(H(2, -1) - H(0, -1));
  grad[W] = Abs(H(0, -1) - H(0, 1)) + Abs(G(0, -2) - g0) + Half(G(1, -1) - G(1, 1)) + Half(G(-1, -1) - G(-1, 1)) +
            Half(V(1, -2) - V(1, 0)) + Half(V(-1, -2) - V(-1, 0));
  grad[NE] = Abs(G(-1, 1) - G(1, -1)) + Abs(G(-2, 2) - g0) + Abs(H(-2, 1) - H(0, -1)) + Abs(V(-1, 2) - V(1, 0));
  grad[SE] = Abs(G(1, 1) - G(-1, -1)) + Abs(G(2, 2) - g0) + Abs(V(1, 2) - V(-1, 0)) + Abs(H(2, 1) - H(0, -1));
  grad[NW] = Abs(G(-1, -1) - G(1, 1)) + Abs(G(-2, -2) - g0) + Abs(V(-1, -2) - V(1, 0)) + Abs(H(-2, -1) - H(0, 1));
  grad[SW] = Abs(G(1, -1) - G(-1, 1)) + Abs(G(2, -2) - g0) + Abs(H(2, -1) - H(0, 1)) + Abs(V(1, -2) - V(-1, 0));
  const int contrib[kDirs][3] = {
      {(G(-2, 0) + g0) >> 1, (H(-2, -1) + H(-2, 1) + H(0, -1) + H(0, 1)) >> 2, V(-1, 0)},
      {(G(0, 2) + g0) >> 1, H(0, 1), (V(-1, 0) + V(-1, 2) + V(1, 0) + V(1, 2)) >> 2},
      {(G(2, 0) + g0) >> 1, (H(0, -1) + H(0, 1) + H(2, -1) + H(2, 1)) >> 2, V(1, 0)},
      {(G(0, -2) + g0) >> 1, H(0, -1), (V(-1, -2) + V(-1, 0) + V(1, -2) + V(1, 0)) >> 2},
      {G(-1, 1), (H(-2, 1) + H(0, 1)) >> 1, (V(-1, 0) + V(-1, 2)) >> 1},
      {G(1, 1), (H(0, 1) + H(2, 1)) >> 1, (V(1, 0) + V(1, 2)) >> 1},
      {G(-1, -1), (H(-2, -1) + H(0, -1)) >> 1, (V(-1, -2) + V(-1, 0)) >> 1},
      {G(1, -1), (H(0, -1) + H(2, -1)) >> 1, (V(1, -2) + V(1, 0)) >> 1},
  };
  int h, v;
  Combine(grad, contrib, g0, h, v);
  outK = Limit<typename Nb::Sample>(h, M);
  outV = Limit<typename Nb::Sample>(v, M);
}

// Red or blue site: k is the channel the site lacks besides green, 2 - k its own. Returns green
// and channel k.
template <class Nb>
PW_SITE void RedBlueCenter(const Nb& n, uint32_t k, uint32_t M, typename Nb::Sample& outG, typename Nb::Sample& outK) {
  auto G = [&](int i, int j) { return n.G(i, j); };
  auto X = [&](int i, int j) { return n.At(i, j, 2 - k); };
  auto Y = [&](int i, int j) { return n.At(i, j, k); };
  const int x0 = X(0, 0);
  int grad[kDirs];
  grad[N] = Abs(G(-1, 0) - G(1, 0)) + Abs(X(-2, 0) - x0) + Half(Y(-1, -1) - Y(1, -1)) + Half(Y(-1, 1) - Y(1, 1)) +
            Half(G(-2, -1) - G(0, -1)) + Half(G(-2, 1) - G(0, 1));
  grad[E] = Abs(G(0, 1) - G(0, -1)) + Abs(X(0, 2) - x0) + Half(Y(-1, 1) - Y(-1, -1)) + Half(Y(1, 1) - Y(1, -1)) +
            Half(G(-1, 2) - G(-1, 0)) + Half(G(1, 2) - G(1, 0));
  grad[S] = Abs(G(1, 0) - G(-1, 0)) + Abs(X(2, 0) - x0) + Half(Y(1, 1) - Y(-1, 1)) + Half(Y(1, -1) - Y(-1, -1)) +
            Half(G(2, 1) - G(0, 1)) + Half(G(2, -1) - G(0, -1));
  grad[W] = Abs(G(0, -1) - G(0, 1)) + Abs(X(0, -2) - x0) + Half(Y(1, -1) - Y(1, 1)) + Half(Y(-1, -1) - Y(-1, 1)) +
            Half(G(1, -2) - G(1, 0)) + Half(G(-1, -2) - G(-1, 0));
  grad[NE] = Abs(Y(-1, 1) - Y(1, -1)) + Abs(X(-2, 2) - x0) + Half(G(-1, 0) - G(0, -1)) + Half(G(0, 1) - G(1, 0)) +
             Half(G(-2, 1) - G(-1, 0)) + Half(G(-1, 2) - G(0, 1));
  grad[SE] = Abs(Y(1, 1) - Y(-1, -1)) + Abs(X(2, 2) - x0) + Half(G(0, 1) - G(-1, 0)) + Half(G(1, 0) - G(0, -1)) +
             Half(G(1, 2) - G(0, 1)) + Half(G(2, 1) - G(1, 0));
  grad[NW] = Abs(Y(-1, -1) - Y(1, 1)) + Abs(X(-2, -2) - x0) + Half(G(0, -1) - G(1, 0)) + Half(G(-1, 0) - G(0, 1)) +
             Half(G(-1, -2) - G(0, -1)) + Half(G(-2, -1) - G(-1, 0));
  grad[SW] = Abs(Y(1, -1) - Y(-1, 1)) + Abs(X(2, -2) - x0) + Half(G(1, 0) - G(0, 1)) + Half(G(0, -1) - G(-1, 0)) +
             Half(G(2, -1) - G(1, 0)) + Half(G(1, -2) - G(0, -1));
  // Columns: own colour, green, other colour.
  const int contrib[kDirs][3] = {
      {(x0 + X(-2, 0)) >> 1, G(-1, 0), (Y(-1, -1) + Y(-1, 1)) >> 1},
      {(x0 + X(0, 2)) >> 1, G(0, 1), (Y(-1, 1) + Y(1, 1)) >> 1},
      {(x0 + X(2, 0)) >> 1, G(1, 0), (Y(1, -1) + Y(1, 1)) >> 1},
      {(x0 + X(0, -2)) >> 1, G(0, -1), (Y(-1, -1) + Y(1, -1)) >> 1},
      {(X(-2, 0) + X(-2, 2) + x0 + X(0, 2)) >> 2, (G(-2, 1) + G(-1, 0) + G(-1, 2) + G(0, 1)) >> 2, Y(-1, 1)},
      {(x0 + X(0, 2) + X(2, 0) + X(2, 2)) >> 2, (G(0, 1) + G(1, 0) + G(1, 2) + G(2, 1)) >> 2, Y(1, 1)},
      {(X(-2, -2) + X(-2, 0) + X(0, -2) + x0) >> 2, (G(-2, -1) + G(-1, -2) + G(-1, 0) + G(0, -1)) >> 2, Y(-1, -1)},
      {(X(0, -2) + x0 + X(2, -2) + X(2, 0)) >> 2, (G(0, -1) + G(1, -2) + G(1, 0) + G(2, -1)) >> 2, Y(1, -1)},
  };
  int g, y;
  Combine(grad, contrib, x0, g, y);
  outG = Limit<typename Nb::Sample>(g, M);
  outK = Limit<typename Nb::Sample>(y, M);
}

}  // namespace vng

// ----- row passes on the planes -----

// Site kinds of a region row: column c of row r is green when its column phase (q0 + c) equals
// the row phase (p0 + r); rows of phase 0 hold red sites.
struct RowKinds {
  bool redRow;
  int greenParity;  // parity of the green columns
};
inline RowKinds KindsOf(uint32_t p0, uint32_t q0, int r) {
  const uint32_t p = (p0 + static_cast<uint32_t>(r)) & 1u;
  return RowKinds{p == 0, static_cast<int>((q0 ^ p) & 1u)};
}
// Calls fn(red, gpar) with the kinds of region row r as constants (std::bool_constant and
// std::integral_constant<int>), for row kernels instantiated per kind.
template <class Fn>
PW_SITE void WithRowKinds(uint32_t p0, uint32_t q0, int r, Fn&& fn) {
  using G0 = std::integral_constant<int, 0>;
  using G1 = std::integral_constant<int, 1>;
  const RowKinds k = KindsOf(p0, q0, r);
  if (k.redRow) {
    if (k.greenParity == 0) fn(std::true_type{}, G0{});
    else fn(std::true_type{}, G1{});
  } else {
    if (k.greenParity == 0) fn(std::false_type{}, G0{});
    else fn(std::false_type{}, G1{});
  }
}

// Pass 1 of a two-pass method on region row r: green at the row's red or blue sites into the
// green plane.
template <class Method, class T, bool RedRow>
void GreenRowT(const T* m, T* g, ptrdiff_t pitch, int W, int c0, uint32_t M) {
  constexpr uint32_t own = RedRow ? kR : kB;
  for (int c = c0; c < W; c += 2) {
    const PlaneStencil<T> n{m + c, g + c, pitch};
    g[c] = Method::Green(n, own, M);
  }
}
template <class Method, class T>
void GreenRow(const T* mPlane, T* gPlane, ptrdiff_t pitch, int W, uint32_t p0, uint32_t q0, int r, uint32_t M) {
  const RowKinds k = KindsOf(p0, q0, r);
  const T* m = mPlane + r * pitch;
  T* g = gPlane + r * pitch;
  const int c0 = 1 - k.greenParity;
  if (k.redRow) GreenRowT<Method, T, true>(m, g, pitch, W, c0, M);
  else GreenRowT<Method, T, false>(m, g, pitch, W, c0, M);
}

// Pass 2 of a two-pass method on region row r: the row's pixels B, G, R.
template <class Method, class T, bool RedRow>
void OutRowT(const T* m, const T* g, ptrdiff_t pitch, int W, int gpar, uint32_t M, T* out) {
  constexpr uint32_t own = RedRow ? kR : kB, y = Other(own);
  // Colour sites.
  for (int c = 1 - gpar; c < W; c += 2) {
    const PlaneStencil<T> n{m + c, g + c, pitch};
    T* o = out + 3 * c;
    o[own] = m[c];
    o[kG] = g[c];
    o[y] = Method::Diagonal(n, y, M);
  }
  // Green sites: the row's own colour is the row channel.
  for (int c = gpar; c < W; c += 2) {
    const PlaneStencil<T> n{m + c, g + c, pitch};
    T* o = out + 3 * c;
    o[kG] = m[c];
    T vr, vc;
    Method::AtGreen(n, own, M, vr, vc);
    o[own] = vr;
    o[y] = vc;
  }
}
template <class Method, class T>
void OutRow(const T* mPlane, const T* gPlane, ptrdiff_t pitch, int W, uint32_t p0, uint32_t q0, int r, uint32_t M,
            T* out) {
  const RowKinds k = KindsOf(p0, q0, r);
  const T* m = mPlane + r * pitch;
  const T* g = gPlane + r * pitch;
  if (k.redRow) OutRowT<Method, T, true>(m, g, pitch, W, k.greenParity, M, out);
  else OutRowT<Method, T, false>(m, g, pitch, W, k.greenParity, M, out);
}

// Row passes of methods 3, 4 and 6 in chunks of kRowChunk columns: the sites' values are
// gathered into whole rows of one channel, which then go out as B, G, R pixels, so the loops
// load and store consecutive elements only. The passes of methods 3 and 4 take both site kinds'
// values at every column and keep the one of the column's kind: a loop reading every other
// column would run its last vector's worth of sites one at a time. Cc is the column parity of
// the row's colour sites.
constexpr int kRowChunk = 256;

// Pass 1 on region row r: green at the colour sites, the chunk's row rewritten whole.
template <class Method, class T, class I, bool RedRow, int Cc>
void ChunkGreenRowT(const T* m, T* g, ptrdiff_t pitch, int W, uint32_t M) {
  constexpr uint32_t own = RedRow ? kR : kB;
  T row[kRowChunk];
  for (int c0 = 0; c0 < W; c0 += kRowChunk) {
    const int c1 = W - c0 < kRowChunk ? W : c0 + kRowChunk;
    for (int c = c0; c < c1; ++c) {
      const PlaneStencil<T> n{m + c, g + c, pitch};
      const T v = Method::template Green<PlaneStencil<T>, I>(n, own, M);
      const T measured = g[c];  // read for every column: the select then needs no masked load
      row[c - c0] = (c & 1) == Cc ? v : measured;
    }
    for (int c = c0; c < c1; ++c) g[c] = row[c - c0];
  }
}
template <class Method, class T, class I = NarrowOf<T>>
void ChunkGreenRow(const T* mPlane, T* gPlane, ptrdiff_t pitch, int W, uint32_t p0, uint32_t q0, int r, uint32_t M) {
  const T* m = mPlane + r * pitch;
  T* g = gPlane + r * pitch;
  WithRowKinds(p0, q0, r, [&](auto red, auto gpar) {
    ChunkGreenRowT<Method, T, I, red.value, 1 - gpar.value>(m, g, pitch, W, M);
  });
}

// The chunk's rows of the own colour and the other colour as B, G, R pixels (green from the
// green plane, which holds the measured greens at the green sites).
template <class T, uint32_t Own>
PW_SITE void ChunkStore(const T* pOwn, const T* g, const T* pY, int n, T* out) {
  constexpr uint32_t y = Other(Own);
  for (int i = 0; i < n; ++i) {
    T* o = out + 3 * i;
    o[Own] = pOwn[i];
    o[kG] = g[i];
    o[y] = pY[i];
  }
}

// Pass 2 on region row r.
template <class Method, class T, class I, bool RedRow, int Cc>
void ChunkOutRowT(const T* m, const T* g, ptrdiff_t pitch, int W, uint32_t M, T* out) {
  constexpr uint32_t own = RedRow ? kR : kB, y = Other(own);
  T pOwn[kRowChunk], pY[kRowChunk];
  for (int c0 = 0; c0 < W; c0 += kRowChunk) {
    const int c1 = W - c0 < kRowChunk ? W : c0 + kRowChunk;
    for (int c = c0; c < c1; ++c) {
      const PlaneStencil<T> n{m + c, g + c, pitch};
      const T vy = Method::template Diagonal<PlaneStencil<T>, I>(n, y, M);
      T vr, vc;
      Method::template AtGreen<PlaneStencil<T>, I>(n, own, M, vr, vc);
#if defined(__AVX512BW__)
      const bool colour = (c & 1) == Cc;
      pOwn[c - c0] = colour ? m[c] : vr;
      pY[c - c0] = colour ? vy : vc;
#else
      // Below AVX-512 both kinds' values are chosen by a mask, not a select: a select lets the
      // compiler load or compute one side only where it is taken, which needs masked loads
      // and stores that AVX2 lacks for 8- and 16-bit elements, and the loop would not
      // vectorise. With AVX-512 the select vectorises better.
      const T colour = static_cast<T>(0 - static_cast<unsigned>((c & 1) == Cc));
      const T measured = m[c];
      pOwn[c - c0] = static_cast<T>((measured & colour) | (vr & static_cast<T>(~colour)));
      pY[c - c0] = static_cast<T>((vy & colour) | (vc & static_cast<T>(~colour)));
#endif
    }
    ChunkStore<T, own>(pOwn, g + c0, pY, c1 - c0, out + 3 * c0);
  }
}
template <class Method, class T, class I = NarrowOf<T>>
void ChunkOutRow(const T* mPlane, const T* gPlane, ptrdiff_t pitch, int W, uint32_t p0, uint32_t q0, int r,
                 uint32_t M, T* out) {
  const T* m = mPlane + r * pitch;
  const T* g = gPlane + r * pitch;
  WithRowKinds(p0, q0, r, [&](auto red, auto gpar) {
    ChunkOutRowT<Method, T, I, red.value, 1 - gpar.value>(m, g, pitch, W, M, out);
  });
}

// Pass 2 of method 6 on region row r, by pairs of columns. Every ratio the sites read is the
// measured colour over the green of a red or blue site of rows r - 1, r, r + 1, so each is taken
// once per chunk (the quotient Cok::Ratio takes) and summed in Cok's order.
template <class T, int Par>
PW_SITE void CokRatios(const T* m, const T* g, int ka, int kb, int k0, double* q) {
  for (int k = ka; k < kb; ++k) {
    const int c = 2 * k + Par;
    const int gv = g[c];
    const double v = static_cast<double>(m[c]) / static_cast<double>(gv == 0 ? 1 : gv);
    q[k - k0 + 1] = gv == 0 ? 0.0 : v;
  }
}
template <class T, bool RedRow, int Cc>
void CokOutRowT(const T* m, const T* g, ptrdiff_t pitch, int W, uint32_t M, T* out) {
  constexpr uint32_t own = RedRow ? kR : kB;
  // Ratios of the colour sites of pairs k0 - 1 .. kp at element k - k0 + 1: those of rows r - 1
  // and r + 1 lie at the row's green columns, those of row r at its colour columns.
  double qu[kRowChunk / 2 + 3], q0[kRowChunk / 2 + 3], qd[kRowChunk / 2 + 3];
  T pOwn[kRowChunk + 2], pY[kRowChunk + 2];
  for (int c0 = 0; c0 < W; c0 += kRowChunk) {
    const int c1 = W - c0 < kRowChunk ? W : c0 + kRowChunk;
    const int k0 = c0 >> 1, kp = (c1 + 1) >> 1;
    CokRatios<T, 1 - Cc>(m - pitch, g - pitch, k0 - 1 + Cc, kp + Cc, k0, qu);
    CokRatios<T, 1 - Cc>(m + pitch, g + pitch, k0 - 1 + Cc, kp + Cc, k0, qd);
    CokRatios<T, Cc>(m, g, k0 - Cc, kp + 1 - Cc, k0, q0);
    for (int k = k0; k < kp; ++k) {
      const int ca = 2 * k + Cc, cb = 2 * k + 1 - Cc;
      const int i = k - k0 + 1;
      const double sum = qu[i - 1 + Cc] + qu[i + Cc] + qd[i + Cc] + qd[i - 1 + Cc];
      const T vy = LimitInt<T>(Cok::ToInt(static_cast<double>(g[ca]) * sum * 0.25), M);
      const double g0 = g[cb];
      const T vr = LimitInt<T>(Cok::ToInt(g0 * (q0[i - Cc] + q0[i + 1 - Cc]) * 0.5), M);
      const T vc = LimitInt<T>(Cok::ToInt(g0 * (qu[i] + qd[i]) * 0.5), M);
      const int j = 2 * (k - k0);
      pOwn[j + Cc] = m[ca];
      pOwn[j + 1 - Cc] = vr;
      pY[j + Cc] = vy;
      pY[j + 1 - Cc] = vc;
    }
    ChunkStore<T, own>(pOwn, g + c0, pY, c1 - c0, out + 3 * c0);
  }
}
template <class T>
void CokOutRow(const T* mPlane, const T* gPlane, ptrdiff_t pitch, int W, uint32_t p0, uint32_t q0, int r,
               uint32_t M, T* out) {
  const T* m = mPlane + r * pitch;
  const T* g = gPlane + r * pitch;
  WithRowKinds(p0, q0, r, [&](auto red, auto gpar) {
    CokOutRowT<T, red.value, 1 - gpar.value>(m, g, pitch, W, M, out);
  });
}

// Method 5 on region row r (one pass over the measured plane).
template <class T, bool RedRow>
void VngRowT(const T* m, ptrdiff_t pitch, int W, int gpar, uint32_t M, T* out) {
  constexpr uint32_t own = RedRow ? kR : kB, y = Other(own);
  for (int c = 1 - gpar; c < W; c += 2) {
    const PlaneStencil<T> n{m + c, m + c, pitch};
    T* o = out + 3 * c;
    o[own] = m[c];
    T vg, vy;
    vng::RedBlueCenter(n, y, M, vg, vy);
    o[kG] = vg;
    o[y] = vy;
  }
  for (int c = gpar; c < W; c += 2) {
    const PlaneStencil<T> n{m + c, m + c, pitch};
    T* o = out + 3 * c;
    o[kG] = m[c];
    T vk, vv;
    vng::GreenCenter(n, own, M, vk, vv);
    o[own] = vk;
    o[y] = vv;
  }
}
template <class T>
void VngRow(const T* mPlane, const T*, ptrdiff_t pitch, int W, uint32_t p0, uint32_t q0, int r, uint32_t M, T* out) {
  const RowKinds k = KindsOf(p0, q0, r);
  const T* m = mPlane + r * pitch;
  if (k.redRow) VngRowT<T, true>(m, pitch, W, k.greenParity, M, out);
  else VngRowT<T, false>(m, pitch, W, k.greenParity, M, out);
}

// ----- method 5 on column-parity half planes -----

// The measured plane split by column parity: column c of row r is half[c & 1][r][c >> 1]. A
// site at column 2 k + P reads its neighbour (i, j) at half (P + j) & 1, element k + (P + j) / 2
// rounded down, so a row of sites of one kind reads consecutive elements.
template <class T, int P>
struct HalfStencil {
  using Sample = T;
  const T* h0;  // half planes at the site's row and element k
  const T* h1;
  ptrdiff_t pitch;
  PW_SITE int Get(int i, int j) const {
    const int q = P + j;
    return ((q & 1) ? h1 : h0)[i * pitch + (q >> 1)];
  }
  PW_SITE int At(int i, int j, uint32_t) const { return Get(i, j); }
  PW_SITE int G(int i, int j) const { return Get(i, j); }
};

constexpr int kVngChunk = 128;

// Method 5 on region row r from the half planes (h0, h1 at region row 0, element 0; elements
// -1 and up readable, rows -2..H+1).
template <class T, bool RedRow, int Gpar>
void VngSplitRowT(const T* h0, const T* h1, ptrdiff_t hp, int W, int r, uint32_t M, T* out) {
  constexpr uint32_t own = RedRow ? kR : kB, y = Other(own);
  constexpr int Pc = 1 - Gpar;
  const T* r0 = h0 + r * hp;
  const T* r1 = h1 + r * hp;
  const int nColour = (W - Pc + 1) / 2, nGreen = (W - Gpar + 1) / 2;
  const int n = nColour > nGreen ? nColour : nGreen;
  for (int kc = 0; kc < n; kc += kVngChunk) {
    T ag[kVngChunk], ay[kVngChunk], bk[kVngChunk], bv[kVngChunk];
    const int ec = (nColour - kc < kVngChunk ? nColour - kc : kVngChunk);
    const int eg = (nGreen - kc < kVngChunk ? nGreen - kc : kVngChunk);
    for (int i = 0; i < ec; ++i) {
      const int k = kc + i;
      const HalfStencil<T, Pc> st{r0 + k, r1 + k, hp};
      vng::RedBlueCenter(st, y, M, ag[i], ay[i]);
    }
    for (int i = 0; i < eg; ++i) {
      const int k = kc + i;
      const HalfStencil<T, Gpar> st{r0 + k, r1 + k, hp};
      vng::GreenCenter(st, own, M, bk[i], bv[i]);
    }
    const T* mc = Pc ? r1 : r0;
    const T* mg = Gpar ? r1 : r0;
    for (int i = 0; i < ec; ++i) {
      const int k = kc + i;
      T* o = out + 3 * (Pc + 2 * k);
      o[own] = mc[k];
      o[kG] = ag[i];
      o[y] = ay[i];
    }
    for (int i = 0; i < eg; ++i) {
      const int k = kc + i;
      T* o = out + 3 * (Gpar + 2 * k);
      o[kG] = mg[k];
      o[own] = bk[i];
      o[y] = bv[i];
    }
  }
}
template <class T>
void VngSplitRow(const T* h0, const T* h1, ptrdiff_t hp, int W, uint32_t p0, uint32_t q0, int r, uint32_t M,
                 T* out) {
  WithRowKinds(p0, q0, r, [&](auto red, auto gpar) {
    VngSplitRowT<T, red.value, gpar.value>(h0, h1, hp, W, r, M, out);
  });
}

// ----- method 1, adaptive threshold -----

namespace adaptive {

// Thresholds of the green smoothing, scaled to the source's range.
struct Thresholds {
  int t1, t2, t3, t4;
};

// Scratch samples around one site: S(i, j) is the sample i rows below and j columns right.
template <class T>
struct Scratch {
  const T* p;
  ptrdiff_t pitch;
  PW_SITE int S(int i, int j) const { return p[i * pitch + j]; }
};

// Green, and the greens beside it, at a red or blue site: v > h takes the row pair, else the
// column pair.
PW_SITE int Pick(int v, int h, int rowPair, int colPair) { return v > h ? rowPair : colPair; }

// Red or blue site: green and the other colour.
template <class T>
PW_SITE void RedBlueStep(const Scratch<T>& s, int& green, int& other) {
  auto S = [&](int i, int j) { return s.S(i, j); };
  const int c = S(0, 0);
  const int v = Abs(S(-1, 0) - S(1, 0)) + Abs(S(-2, 0) - c) + Abs(c - S(2, 0)) + Abs(S(-1, -1) - S(1, -1)) +
                Abs(S(-1, 1) - S(1, 1));
  const int h = Abs(S(0, -1) - S(0, 1)) + Abs(S(0, -2) - c) + Abs(S(0, 2) - c) + Abs(S(-1, -1) - S(-1, 1)) +
                Abs(S(1, -1) - S(1, 1));
  const int g = Pick(v, h, (S(0, -1) + S(0, 1)) >> 1, (S(-1, 0) + S(1, 0)) >> 1);

  const int g1 = Pick(Abs(S(-2, -2) - S(0, -2)) + Abs(S(-2, 0) - c) + Abs(S(-2, -1) - S(0, -1)) +
                          2 * Abs(S(-1, -1) - S(1, -1)),
                      Abs(S(-1, -2) - S(-1, 0)) + Abs(S(-2, -2) - S(-2, 0)) + Abs(S(0, -2) - c) +
                          2 * Abs(S(-1, -1) - S(-1, 1)),
                      (S(-1, -2) + S(-1, 0)) >> 1, (S(-2, -1) + S(0, -1)) >> 1);
  const int g2 = Pick(Abs(S(-2, 2) - S(0, 2)) + Abs(S(-2, 0) - c) + Abs(S(-2, 1) - S(0, 1)) +
                          2 * Abs(S(-1, 1) - S(1, 1)),
                      Abs(S(-1, 0) - S(-1, 2)) + Abs(S(-2, 0) - S(-2, 2)) + Abs(S(0, 2) - c) +
                          2 * Abs(S(-1, -1) - S(-1, 1)),
                      (S(-1, 2) + S(-1, 0)) >> 1, (S(-2, 1) + S(0, 1)) >> 1);
  const int g3 = Pick(Abs(S(0, 2) - S(2, 2)) + Abs(c - S(2, 0)) + Abs(S(0, 1) - S(2, 1)) +
                          2 * Abs(S(-1, 1) - S(1, 1)),
                      Abs(S(1, 0) - S(1, 2)) + Abs(c - S(0, 2)) + Abs(S(2, 2) - S(2, 0)) +
                          2 * Abs(S(1, 1) - S(1, -1)),
                      (S(1, 0) + S(1, 2)) >> 1, (S(0, 1) + S(2, 1)) >> 1);
  const int g4 = Pick(Abs(S(0, -2) - S(2, -2)) + Abs(c - S(2, 0)) + Abs(S(0, -1) - S(2, -1)) +
                          2 * Abs(S(-1, -1) - S(1, -1)),
                      Abs(S(1, -2) - S(1, 0)) + Abs(S(2, -2) - S(2, 0)) + Abs(S(0, -2) - c) +
                          2 * Abs(S(1, 1) - S(1, -1)),
                      (S(1, -2) + S(1, 0)) >> 1, (S(0, -1) + S(2, -1)) >> 1);
  green = g;
  other = g + (((S(-1, -1) - g1) + (S(-1, 1) - g2) + (S(1, 1) - g3) + (S(1, -1) - g4)) >> 2);
}

// Green site: smoothed green, the row-neighbour colour and the column-neighbour colour.
template <class T>
PW_SITE void GreenStep(const Scratch<T>& s, const Thresholds& t, int& green, int& rowColour, int& colColour) {
  auto S = [&](int i, int j) { return s.S(i, j); };
  const int c = S(0, 0);
  const int d0 = S(-1, -1), d1 = S(-1, 1), d2 = S(1, -1), d3 = S(1, 1);
  const int lo01 = d0 < d1 ? d0 : d1, lo23 = d2 < d3 ? d2 : d3, hi01 = d0 > d1 ? d0 : d1, hi23 = d2 > d3 ? d2 : d3;
  const int loD = lo01 < lo23 ? lo01 : lo23, hiD = hi01 > hi23 ? hi01 : hi23;
  const int lo = loD < c ? loD : c, hi = hiD > c ? hiD : c;
  const int range = hi - lo;
  const int a = (2 * c + ((S(-1, -1) + S(-1, 1)) >> 1) + ((S(1, -1) + S(1, 1)) >> 1)) >> 2;
  const int g1 = (c >> 2) + (c >> 1) + (a >> 2), g2 = (c >> 1) + (a >> 1), g3 = (a >> 1) + (a >> 2) + (c >> 2);
  // The band with the highest threshold passed wins (selections one after the other, which
  // vectorise where a five-way choice does not).
  int g = a;
  g = range > t.t4 ? g3 : g;
  g = range > t.t3 ? g2 : g;
  g = range > t.t2 ? g1 : g;
  g = range > t.t1 ? c : g;

  const int gN = Pick(Abs(S(-2, 0) - c) + 2 * Abs(S(-1, 0) - S(1, 0)) + Abs(S(-2, -1) - S(0, -1)) +
                          Abs(S(-2, 1) - S(0, 1)),
                      Abs(S(-1, -2) - S(-1, 0)) + Abs(S(-1, 0) - S(-1, 2)) + Abs(S(-1, -1) - S(-1, 1)) +
                          Abs(S(-2, -1) - S(-2, 1)) + Abs(S(0, -1) - S(0, 1)),
                      (S(-1, -1) + S(-1, 1)) >> 1, (S(-2, 0) + c) >> 1);
  const int gS = Pick(Abs(S(0, -1) - S(2, -1)) + Abs(S(0, 1) - S(2, 1)) + Abs(c - S(2, 0)) +
                          2 * Abs(S(-1, 0) - S(1, 0)),
                      Abs(S(1, -2) - S(1, 0)) + Abs(S(1, 2) - S(1, 0)) + Abs(S(1, -1) - S(1, 1)) +
                          Abs(S(2, 1) - S(2, -1)) + Abs(S(0, -1) - S(0, 1)),
                      (S(1, -1) + S(1, 1)) >> 1, (S(2, 0) + c) >> 1);
  const int gE = Pick(Abs(S(-1, 2) - S(1, 2)) + Abs(S(-1, 0) - S(1, 0)) + Abs(S(-1, 1) - S(1, 1)) +
                          Abs(S(-2, 1) - S(0, 1)) + Abs(S(0, 1) - S(2, 1)),
                      Abs(c - S(0, 2)) + Abs(S(1, 2) - S(1, 0)) + Abs(S(-1, 0) - S(-1, 2)) +
                          2 * Abs(S(0, -1) - S(0, 1)),
                      (c + S(0, 2)) >> 1, (S(-1, 1) + S(1, 1)) >> 1);
  const int gW = Pick(Abs(S(-1, -2) - S(1, -2)) + Abs(S(-1, 0) - S(1, 0)) + Abs(S(-1, -1) - S(1, -1)) +
                          Abs(S(0, -1) - S(-2, -1)) + Abs(S(0, -1) - S(2, -1)),
                      Abs(S(0, -2) - c) + Abs(S(-1, -2) - S(-1, 0)) + Abs(S(1, -2) - S(1, 0)) +
                          2 * Abs(S(0, -1) - S(0, 1)),
                      (S(0, -2) + c) >> 1, (S(1, -1) + S(-1, -1)) >> 1);
  green = g;
  colColour = g + (((S(1, 0) - gS) + (S(-1, 0) - gN)) >> 1);
  rowColour = g + (((S(0, -1) - gW) + (S(0, 1) - gE)) >> 1);
}


// Region row r from the padded copy of the region (s at region pixel (0, 0), two pixels of
// margin): B, G, R of every pixel.
template <class T, bool RedRow, int Gpar>
void RowT(const T* s, ptrdiff_t pitch, int W, int r, const Thresholds& t, uint32_t M, T* out) {
  constexpr uint32_t own = RedRow ? kR : kB, y = Other(own);
  const T* row = s + r * pitch;
  for (int c = 1 - Gpar; c < W; c += 2) {
    const Scratch<T> st{row + c, pitch};
    int g, a;
    RedBlueStep(st, g, a);
    T* o = out + 3 * c;
    o[own] = Limit<T>(st.S(0, 0), M);
    o[kG] = Limit<T>(g, M);
    o[y] = Limit<T>(a, M);
  }
  const Thresholds tl = t;  // a local copy: stores to the row cannot change it
  for (int c = Gpar; c < W; c += 2) {
    const Scratch<T> st{row + c, pitch};
    int g, a, b;
    GreenStep(st, tl, g, a, b);
    T* o = out + 3 * c;
    o[kG] = Limit<T>(g, M);
    o[own] = Limit<T>(a, M);
    o[y] = Limit<T>(b, M);
  }
}
template <class T>
void Row(const T* s, ptrdiff_t pitch, int W, uint32_t p0, uint32_t q0, int r, const Thresholds& t, uint32_t M,
         T* out) {
  WithRowKinds(p0, q0, r, [&](auto red, auto gpar) { RowT<T, red.value, gpar.value>(s, pitch, W, r, t, M, out); });
}

}  // namespace adaptive

}  // namespace
}  // namespace sitemath
}  // namespace picwell

#undef PW_SITE
