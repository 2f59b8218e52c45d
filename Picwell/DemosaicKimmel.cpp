// Demosaic method 7, Kimmel: edge-weighted, hue-based interpolation in three passes (green at
// red and blue sites; the other of red and blue there from diagonal colour-to-green ratios; red
// and blue at green sites from orthogonal ratios). A reference form evaluates one site at a
// time in double precision; a vector form evaluates four sites per step in single precision
// with the processor's approximate reciprocal square root, and is chosen when SSE is present.
// Conversions that write rows the planar way run the vector form's arithmetic with the row
// kernels (DemosaicKernels.h) in strips of rows instead.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "DemosaicInHouse.h"
#include "DemosaicKernels.h"
#include "DemosaicPlanar.h"
#include "DemosaicStencil.h"
#include "Parallel.h"

namespace picwell {
namespace {

// The single-precision value nearest to 1 / (2 sqrt 2), carried as a double.
constexpr double kDiag = 0.3535533845424652;

inline double Sq(double v) { return v * v; }

template <class T>
double RatioD(const Stencil<T>& n, int i, int j, uint32_t ch) {
  const int g = n.G(i, j);
  return g == 0 ? 0.0 : static_cast<double>(n.At(i, j, ch)) / g;
}

// ----- reference form -----

template <class T>
double RefGreen(const Stencil<T>& n, uint32_t own) {
  const double c = n.At(0, 0, own);
  const double gl = n.G(0, -1), gr = n.G(0, 1), gu = n.G(-1, 0), gd = n.G(1, 0);
  const double cl = n.At(0, -2, own), cr = n.At(0, 2, own), cu = n.At(-2, 0, own), cd = n.At(2, 0, own);
  const double dh = Sq(0.5 * (gl - gr));
  const double dv = Sq(0.5 * (gu - gd));
  const double wl = 1.0 / std::sqrt(1.0 + dh + Sq(0.5 * (c - cl)));
  const double wr = 1.0 / std::sqrt(1.0 + dh + Sq(0.5 * (c - cr)));
  const double wu = 1.0 / std::sqrt(1.0 + dv + Sq(0.5 * (c - cu)));
  const double wd = 1.0 / std::sqrt(1.0 + dv + Sq(0.5 * (c - cd)));
  return (wr * gr + wl * gl + wu * gu + wd * gd) / (wl + wr + wu + wd);
}

template <class T>
double RefDiagonal(const Stencil<T>& n, uint32_t own, uint32_t x) {
  const double c = n.At(0, 0, own);
  const double g = n.G(0, 0);
  const double xul = n.At(-1, -1, x), xur = n.At(-1, 1, x), xdl = n.At(1, -1, x), xdr = n.At(1, 1, x);
  const double cul = n.At(-2, -2, own), cur = n.At(-2, 2, own), cdl = n.At(2, -2, own), cdr = n.At(2, 2, own);
  const double a = Sq(kDiag * (xur - xdl));
  const double f = Sq(kDiag * (xul - xdr));
  const double wul = 1.0 / std::sqrt(1.0 + f + Sq(kDiag * (cul - c)));
  const double wdr = 1.0 / std::sqrt(1.0 + f + Sq(kDiag * (cdr - c)));
  const double wur = 1.0 / std::sqrt(1.0 + a + Sq(kDiag * (cur - c)));
  const double wdl = 1.0 / std::sqrt(1.0 + a + Sq(kDiag * (cdl - c)));
  const double num = wur * RatioD(n, -1, 1, x) + wdl * RatioD(n, 1, -1, x) + wul * RatioD(n, -1, -1, x) +
                     wdr * RatioD(n, 1, 1, x);
  return g * num / (wdl + wur + wul + wdr);
}

template <class T>
double RefOrthogonal(const Stencil<T>& n, uint32_t x) {
  const double g = n.G(0, 0);
  const double xl = n.At(0, -1, x), xr = n.At(0, 1, x), xu = n.At(-1, 0, x), xd = n.At(1, 0, x);
  const double gl = n.G(0, -1), gr = n.G(0, 1), gu = n.G(-1, 0), gd = n.G(1, 0);
  const double dh = Sq(0.5 * (xl - xr));
  const double dv = Sq(0.5 * (xu - xd));
  const double wl = 1.0 / std::sqrt(1.0 + dh + Sq(0.5 * (g - gl)));
  const double wr = 1.0 / std::sqrt(1.0 + dh + Sq(0.5 * (g - gr)));
  const double wu = 1.0 / std::sqrt(1.0 + dv + Sq(0.5 * (g - gu)));
  const double wd = 1.0 / std::sqrt(1.0 + dv + Sq(0.5 * (g - gd)));
  const double num = wr * RatioD(n, 0, 1, x) + wl * RatioD(n, 0, -1, x) + wu * RatioD(n, -1, 0, x) +
                     wd * RatioD(n, 1, 0, x);
  return num * g / (wl + wr + wu + wd);
}

template <class T>
bool KimmelReference(DemosaicFrame<T>& f) {
  if (FillTinyRegion(f)) return true;
  const uint32_t M = f.maxValue;
  ForEachSite(f, kRedBlueSites, [&](int r, int c, Site s) {
    const Stencil<T> n = StencilAt(f, r, c);
    n.Set(kGreen, LimitSample<T>(static_cast<int64_t>(RefGreen(n, MeasuredChannel(s))), M));
  });
  ReplicateMargin(f);
  ForEachSite(f, kRedBlueSites, [&](int r, int c, Site s) {
    const Stencil<T> n = StencilAt(f, r, c);
    const uint32_t own = MeasuredChannel(s);
    const uint32_t x = OtherChannel(own);
    n.Set(x, LimitSample<T>(static_cast<int64_t>(RefDiagonal(n, own, x)), M));
  });
  ReplicateMargin(f);
  ForEachSite(f, kGreenSites, [&](int r, int c, Site) {
    const Stencil<T> n = StencilAt(f, r, c);
    const T red = LimitSample<T>(static_cast<int64_t>(RefOrthogonal(n, kRed)), M);
    const T blue = LimitSample<T>(static_cast<int64_t>(RefOrthogonal(n, kBlue)), M);
    n.Set(kRed, red);
    n.Set(kBlue, blue);
  });
  return true;
}

#if defined(__SSE__)

// ----- vector form -----

// Four lanes of one neighbour sample of four sites two columns apart.
template <class T>
inline __m128 Lanes(const T* p, ptrdiff_t off) {
  return _mm_set_ps(static_cast<float>(p[off + 18]), static_cast<float>(p[off + 12]),
                    static_cast<float>(p[off + 6]), static_cast<float>(p[off]));
}

inline __m128 SqV(__m128 v) { return _mm_mul_ps(v, v); }

// colour / green, 0 where green is 0.
inline __m128 RatioV(__m128 x, __m128 g) {
  const __m128 nz = _mm_cmpneq_ps(g, _mm_setzero_ps());
  return _mm_and_ps(_mm_div_ps(x, g), nz);
}

// Limits in floating point to 0..M, truncates and stores the lanes into channel ch of four
// sites two pixels apart (count of them: 4 in a block, 1 for a single site).
template <class T>
inline void StoreLanes(__m128 v, float maxValue, T* p, uint32_t ch, int count) {
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(maxValue));
  alignas(16) int32_t out[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_cvttps_epi32(v));
  for (int l = 0; l < count; ++l) p[6 * l + ch] = static_cast<T>(out[l]);
}

// Neighbour offset in samples of (i, j) for a pixel pitch.
struct Off {
  ptrdiff_t stride;
  ptrdiff_t operator()(int i, int j, uint32_t ch) const { return i * stride + 3 * j + ch; }
};

// Pass 1 for four sites (lanes) at p, p + 6, p + 12, p + 18.
template <class T>
__m128 VecGreen4(const T* p, const Off& o, uint32_t own) {
  const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f);
  const __m128 c = Lanes(p, o(0, 0, own));
  const __m128 gl = Lanes(p, o(0, -1, kGreen)), gr = Lanes(p, o(0, 1, kGreen));
  const __m128 gu = Lanes(p, o(-1, 0, kGreen)), gd = Lanes(p, o(1, 0, kGreen));
  const __m128 dh = SqV(_mm_mul_ps(half, _mm_sub_ps(gl, gr)));
  const __m128 dv = SqV(_mm_mul_ps(half, _mm_sub_ps(gu, gd)));
  auto w = [&](__m128 d, __m128 cn) {
    return _mm_rsqrt_ps(_mm_add_ps(_mm_add_ps(one, d), SqV(_mm_mul_ps(half, _mm_sub_ps(c, cn)))));
  };
  const __m128 wl = w(dh, Lanes(p, o(0, -2, own))), wr = w(dh, Lanes(p, o(0, 2, own)));
  const __m128 wu = w(dv, Lanes(p, o(-2, 0, own))), wd = w(dv, Lanes(p, o(2, 0, own)));
  const __m128 num = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(wr, gr), _mm_mul_ps(wl, gl)), _mm_mul_ps(wu, gu)),
                                _mm_mul_ps(wd, gd));
  const __m128 den = _mm_add_ps(_mm_add_ps(_mm_add_ps(wl, wr), wu), wd);
  return _mm_div_ps(num, den);
}

template <class T>
__m128 VecDiagonal4(const T* p, const Off& o, uint32_t own, uint32_t x) {
  const __m128 k = _mm_set1_ps(0.35355338f), one = _mm_set1_ps(1.0f);
  const __m128 c = Lanes(p, o(0, 0, own));
  const __m128 g = Lanes(p, o(0, 0, kGreen));
  const __m128 xul = Lanes(p, o(-1, -1, x)), xur = Lanes(p, o(-1, 1, x));
  const __m128 xdl = Lanes(p, o(1, -1, x)), xdr = Lanes(p, o(1, 1, x));
  const __m128 a = SqV(_mm_mul_ps(k, _mm_sub_ps(xur, xdl)));
  const __m128 f = SqV(_mm_mul_ps(k, _mm_sub_ps(xul, xdr)));
  auto w = [&](__m128 d, __m128 cn) {
    return _mm_rsqrt_ps(_mm_add_ps(_mm_add_ps(one, d), SqV(_mm_mul_ps(k, _mm_sub_ps(cn, c)))));
  };
  const __m128 wul = w(f, Lanes(p, o(-2, -2, own))), wdr = w(f, Lanes(p, o(2, 2, own)));
  const __m128 wur = w(a, Lanes(p, o(-2, 2, own))), wdl = w(a, Lanes(p, o(2, -2, own)));
  const __m128 qul = RatioV(xul, Lanes(p, o(-1, -1, kGreen))), qur = RatioV(xur, Lanes(p, o(-1, 1, kGreen)));
  const __m128 qdl = RatioV(xdl, Lanes(p, o(1, -1, kGreen))), qdr = RatioV(xdr, Lanes(p, o(1, 1, kGreen)));
  const __m128 num = _mm_add_ps(
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(wur, qur), _mm_mul_ps(wdl, qdl)), _mm_mul_ps(wul, qul)), _mm_mul_ps(wdr, qdr));
  const __m128 den = _mm_add_ps(_mm_add_ps(_mm_add_ps(wdl, wur), wul), wdr);
  return _mm_div_ps(_mm_mul_ps(g, num), den);
}

template <class T>
__m128 VecOrthogonal4(const T* p, const Off& o, uint32_t x) {
  const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f);
  const __m128 g = Lanes(p, o(0, 0, kGreen));
  const __m128 xl = Lanes(p, o(0, -1, x)), xr = Lanes(p, o(0, 1, x));
  const __m128 xu = Lanes(p, o(-1, 0, x)), xd = Lanes(p, o(1, 0, x));
  const __m128 gl = Lanes(p, o(0, -1, kGreen)), gr = Lanes(p, o(0, 1, kGreen));
  const __m128 gu = Lanes(p, o(-1, 0, kGreen)), gd = Lanes(p, o(1, 0, kGreen));
  const __m128 dh = SqV(_mm_mul_ps(half, _mm_sub_ps(xl, xr)));
  const __m128 dv = SqV(_mm_mul_ps(half, _mm_sub_ps(xu, xd)));
  auto w = [&](__m128 d, __m128 gn) {
    return _mm_rsqrt_ps(_mm_add_ps(_mm_add_ps(one, d), SqV(_mm_mul_ps(half, _mm_sub_ps(g, gn)))));
  };
  const __m128 wl = w(dh, gl), wr = w(dh, gr), wu = w(dv, gu), wd = w(dv, gd);
  const __m128 num = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(wr, RatioV(xr, gr)), _mm_mul_ps(wl, RatioV(xl, gl))),
                                           _mm_mul_ps(wu, RatioV(xu, gu))),
                                _mm_mul_ps(wd, RatioV(xd, gd)));
  const __m128 den = _mm_add_ps(_mm_add_ps(_mm_add_ps(wl, wr), wu), wd);
  return _mm_div_ps(_mm_mul_ps(num, g), den);
}

// Pass 1 for one site: the four directional weights in the lanes of one approximate reciprocal
// square root, the rest in single precision.
template <class T>
float VecGreen1(const T* p, const Off& o, uint32_t own) {
  auto at = [&](int i, int j, uint32_t ch) { return static_cast<float>(p[o(i, j, ch)]); };
  const float c = at(0, 0, own);
  const float gl = at(0, -1, kGreen), gr = at(0, 1, kGreen), gu = at(-1, 0, kGreen), gd = at(1, 0, kGreen);
  const float dh = (0.5f * (gl - gr)) * (0.5f * (gl - gr));
  const float dv = (0.5f * (gu - gd)) * (0.5f * (gu - gd));
  auto s = [&](float d, float cn) { return 1.0f + d + (0.5f * (c - cn)) * (0.5f * (c - cn)); };
  alignas(16) float w[4];
  _mm_store_ps(w, _mm_rsqrt_ps(_mm_set_ps(s(dv, at(2, 0, own)), s(dv, at(-2, 0, own)), s(dh, at(0, 2, own)),
                                          s(dh, at(0, -2, own)))));
  // w: left, right, up, down
  return (w[1] * gr + w[0] * gl + w[2] * gu + w[3] * gd) / (w[0] + w[1] + w[2] + w[3]);
}

inline float RatioF(float x, float g) { return g == 0.0f ? 0.0f : x / g; }

template <class T>
float VecDiagonal1(const T* p, const Off& o, uint32_t own, uint32_t x) {
  constexpr float k = 0.35355338f;
  auto at = [&](int i, int j, uint32_t ch) { return static_cast<float>(p[o(i, j, ch)]); };
  const float c = at(0, 0, own), g = at(0, 0, kGreen);
  const float xul = at(-1, -1, x), xur = at(-1, 1, x), xdl = at(1, -1, x), xdr = at(1, 1, x);
  const float a = (k * (xur - xdl)) * (k * (xur - xdl));
  const float f = (k * (xul - xdr)) * (k * (xul - xdr));
  auto s = [&](float d, float cn) { return 1.0f + d + (k * (cn - c)) * (k * (cn - c)); };
  alignas(16) float w[4];  // ul, dr, ur, dl
  _mm_store_ps(w, _mm_rsqrt_ps(_mm_set_ps(s(a, at(2, -2, own)), s(a, at(-2, 2, own)), s(f, at(2, 2, own)),
                                          s(f, at(-2, -2, own)))));
  const float num = w[2] * RatioF(xur, at(-1, 1, kGreen)) + w[3] * RatioF(xdl, at(1, -1, kGreen)) +
                    w[0] * RatioF(xul, at(-1, -1, kGreen)) + w[1] * RatioF(xdr, at(1, 1, kGreen));
  return g * num / (w[3] + w[2] + w[0] + w[1]);
}

template <class T>
float VecOrthogonal1(const T* p, const Off& o, uint32_t x) {
  auto at = [&](int i, int j, uint32_t ch) { return static_cast<float>(p[o(i, j, ch)]); };
  const float g = at(0, 0, kGreen);
  const float xl = at(0, -1, x), xr = at(0, 1, x), xu = at(-1, 0, x), xd = at(1, 0, x);
  const float gl = at(0, -1, kGreen), gr = at(0, 1, kGreen), gu = at(-1, 0, kGreen), gd = at(1, 0, kGreen);
  const float dh = (0.5f * (xl - xr)) * (0.5f * (xl - xr));
  const float dv = (0.5f * (xu - xd)) * (0.5f * (xu - xd));
  auto s = [&](float d, float gn) { return 1.0f + d + (0.5f * (g - gn)) * (0.5f * (g - gn)); };
  alignas(16) float w[4];  // left, right, up, down
  _mm_store_ps(w, _mm_rsqrt_ps(_mm_set_ps(s(dv, gd), s(dv, gu), s(dh, gr), s(dh, gl))));
  const float num = w[1] * RatioF(xr, gr) + w[0] * RatioF(xl, gl) + w[2] * RatioF(xu, gu) + w[3] * RatioF(xd, gd);
  return num * g / (w[0] + w[1] + w[2] + w[3]);
}

// Runs fn4 on each block of eight pixels (its four sites of the pass's kind) and fn1 on the
// sites after the last whole block, for every region row, in strips of rows on the conversion
// threads.
template <class T, class Block, class Single>
void VecPass(const DemosaicFrame<T>& f, unsigned kinds, Block&& fn4, Single&& fn1) {
  const int W = static_cast<int>(f.W);
  const int blocks = W / 8;
  ParallelRows(static_cast<int>(f.H), W, [&](int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      for (int par = 0; par < 2; ++par) {
        const Site s = f.SiteAt(r, par);
        if (!(kinds & (1u << static_cast<unsigned>(s)))) continue;
        for (int b = 0; b < blocks; ++b) fn4(f.Px(r, 8 * b + par), s);
        for (int c = 8 * blocks + par; c < W; c += 2) fn1(f.Px(r, c), s);
      }
    }
  });
}

template <class T>
bool KimmelVector(DemosaicFrame<T>& f) {
  if (FillTinyRegion(f)) return true;
  const float M = static_cast<float>(f.maxValue);
  const Off o{static_cast<ptrdiff_t>(f.stride)};
  VecPass(
      f, kRedBlueSites, [&](T* p, Site s) { StoreLanes(VecGreen4(p, o, MeasuredChannel(s)), M, p, kGreen, 4); },
      [&](T* p, Site s) { StoreLanes(_mm_set1_ps(VecGreen1(p, o, MeasuredChannel(s))), M, p, kGreen, 1); });
  ReplicateMargin(f);
  VecPass(
      f, kRedBlueSites,
      [&](T* p, Site s) {
        const uint32_t own = MeasuredChannel(s);
        StoreLanes(VecDiagonal4(p, o, own, OtherChannel(own)), M, p, OtherChannel(own), 4);
      },
      [&](T* p, Site s) {
        const uint32_t own = MeasuredChannel(s);
        StoreLanes(_mm_set1_ps(VecDiagonal1(p, o, own, OtherChannel(own))), M, p, OtherChannel(own), 1);
      });
  ReplicateMargin(f);
  VecPass(
      f, kGreenSites,
      [&](T* p, Site) {
        const __m128 red = VecOrthogonal4(p, o, kRed);
        const __m128 blue = VecOrthogonal4(p, o, kBlue);
        StoreLanes(red, M, p, kRed, 4);
        StoreLanes(blue, M, p, kBlue, 4);
      },
      [&](T* p, Site) {
        const float red = VecOrthogonal1(p, o, kRed);
        const float blue = VecOrthogonal1(p, o, kBlue);
        StoreLanes(_mm_set1_ps(red), M, p, kRed, 1);
        StoreLanes(_mm_set1_ps(blue), M, p, kBlue, 1);
      });
  return true;
}

#else

template <class T>
bool KimmelVector(DemosaicFrame<T>& f) {
  if (FillTinyRegion(f)) return true;
  return KimmelReference(f);
}

#endif

// The vector form's arithmetic in strips of rows on the conversion threads, each strip going
// down its rows once with a few rows of every working plane in buffers of its thread's own (so
// they stay in the cache): for each output row r, the measured row r + 4, the greens of row
// r + 2, the other colour of row r + 1, then row r itself, which goes straight to the
// destination or through the output conversion one output row at a time. Rows beyond the
// region repeat rows inside at a distance of two, as the frame's margin does; a strip forms
// the rows its first rows need from above it again, so the result does not depend on where
// the strips start.
template <class T>
struct KimmelWork {
  std::vector<float> parts;
  std::vector<T> measured;
  std::vector<T> rows;
};
template <class T>
KimmelWork<T>& ThreadWork() {
  thread_local KimmelWork<T> w;
  return w;
}

// Rows of each plane kept (a power of two, more than the rows in use at once).
constexpr int kMRows = 8, kRows = 4;
// Parts: measured rows (two each), then the computed part of the green rows, other colour,
// measured / green, other / green.
constexpr int kGPart = 2 * kMRows, kOPart = kGPart + kRows, kQOwnPart = kOPart + kRows, kQOtherPart = kQOwnPart + kRows,
              kParts = kQOtherPart + kRows;

// Returns false when the thread's buffers cannot be had.
template <class T>
bool KimmelStrip(const DemosaicFrame<T>& f, const DemosaicKernelSet& ks, const KimmelRowKernels<T>& k,
                 const RowOutput& ro, int r0, int r1) {
  const DemosaicCall& call = *f.call;
  const int W = static_cast<int>(f.W), H = static_cast<int>(f.H), b = static_cast<int>(f.b);
  const float M = static_cast<float>(f.maxValue);
  const uint32_t lim = ro.words ? ro.wordLimit : 0xFFFFu;
  KimmelWork<T>& work = ThreadWork<T>();
  // Element 0 of a part at 8, elements -1 .. (W + 1) / 2 and the padding after it.
  const ptrdiff_t S = (8 + (W + 1) / 2 + 1 + kKimmelPad + 7) & ~ptrdiff_t{7};
  const size_t partFloats = static_cast<size_t>(S) * kParts;
  const size_t mSize = static_cast<size_t>(W) + 4 + 2 * kKimmelPad + 8;
  try {
    if (work.parts.size() < partFloats) work.parts.assign(partFloats, 0.0f);
    if (work.measured.size() < mSize) work.measured.assign(mSize, 0);
    if (!ro.direct) work.rows.resize(3 * static_cast<size_t>(W) * b);
  } catch (const std::bad_alloc&) {
    return false;
  }
  float* const parts = work.parts.data() + 8;
  auto part = [&](int i) { return parts + i * S; };
  T* const mrow = work.measured.data() + 2;
  auto inside = [H](int j) {
    while (j < 0) j += 2;
    while (j >= H) j -= 2;
    return j;
  };
  // Column of the first red or blue site of region row j.
  auto sites = [&](int j) { return static_cast<int>((f.p0 + static_cast<uint32_t>(j) + f.q0 + 1u) & 1u); };
  auto mPart = [&](int j, int p) -> const float* { return part(2 * (inside(j) & (kMRows - 1)) + p); };
  auto gPart = [&](int j, int p) -> const float* {
    const int i = inside(j);
    return p == sites(i) ? part(kGPart + (i & (kRows - 1))) : part(2 * (i & (kMRows - 1)) + p);
  };
  auto slot = [&](int base, int j) { return part(base + (inside(j) & (kRows - 1))); };
  auto rowSet = [&](int r) {
    KimmelRowSet s;
    for (int i = 0; i < 5; ++i)
      for (int p = 0; p < 2; ++p) s.m[i][p] = mPart(r - 2 + i, p);
    for (int i = 0; i < 3; ++i) {
      for (int p = 0; p < 2; ++p) s.g[i][p] = gPart(r - 1 + i, p);
      s.o[i] = slot(kOPart, r - 1 + i);
      s.qOwn[i] = slot(kQOwnPart, r - 1 + i);
      s.qOther[i] = slot(kQOtherPart, r - 1 + i);
    }
    return s;
  };
  const int m0 = std::max(r0 - 4, 0), m1 = std::min(r1 + 3, H - 1);
  const int g0 = std::max(r0 - 2, 0), g1 = std::min(r1 + 1, H - 1);
  const int x0 = std::max(r0 - 1, 0), x1 = std::min(r1, H - 1);
  for (int t = r0 - 8; t < r1; ++t) {
    const int rm = t + 4, rg = t + 2, rx = t + 1, r = t;
    if (rm >= m0 && rm <= m1) {
      const T* s = f.src + static_cast<ptrdiff_t>(rm) * f.srcPitch;
      // The source row the next measured row reaches first, ahead of its use (the hardware
      // prefetch stops at page ends, a row apart for large frames).
      if (rm + 2 < H) {
        const char* next = reinterpret_cast<const char*>(s + 2 * static_cast<ptrdiff_t>(f.srcPitch));
        for (size_t i = 0; i < static_cast<size_t>(W) * sizeof(T); i += 64) __builtin_prefetch(next + i);
      }
      FormMeasuredRow(f, ks, rm, false, mrow);
      RowMargins(mrow, W);
      const int i = 2 * (rm & (kMRows - 1));
      k.split(mrow, W, part(i), part(i + 1));
    }
    if (rg >= g0 && rg <= g1)
      k.green(rowSet(rg), W, sites(rg), M, part(kGPart + (rg & (kRows - 1))), part(kQOwnPart + (rg & (kRows - 1))));
    if (rx >= x0 && rx <= x1)
      k.other(rowSet(rx), W, sites(rx), M, part(kOPart + (rx & (kRows - 1))), part(kQOtherPart + (rx & (kRows - 1))));
    if (r >= r0) {
      const int i = r % b;
      T* out = RowTarget(call, ro, r, i, W, work.rows.data());
      const bool red = ((f.p0 + static_cast<uint32_t>(r)) & 1u) == 0;
      k.out(rowSet(r), W, sites(r), red, M, lim, out);
      if (!ro.direct && i == b - 1) ConvertOutputRow(call, work.rows.data(), r / b);
    }
  }
  return true;
}

template <class T>
bool KimmelPlanar(DemosaicFrame<T>& f) {
  if (f.W < 2 || f.H < 2 || !PlanarOutputAvailable<T>(f.call->fmt)) return false;
  const DemosaicKernelSet& ks = Kernels();
  const KimmelRowKernels<T>& k = [&]() -> const KimmelRowKernels<T>& {
    if constexpr (sizeof(T) == 1) return ks.kimmel8;
    else return ks.kimmel16;
  }();
  if (!k.split || !k.green || !k.other || !k.out) return false;
  const DemosaicCall& call = *f.call;
  const int b = static_cast<int>(f.b);
  // 16-bit B, G, R words whose output conversion only limits the samples are formed in place,
  // limited as that conversion does.
  const RowOutput ro = RowOutputOf<T>(call, f.b, true);
  // Without its buffers a strip leaves the conversion to the frame function.
  std::atomic<bool> ok{true};
  ParallelFor(static_cast<int>(call.outH), 1, static_cast<double>(f.W) * f.H, StripMinimum(), [&](int o0, int o1) {
    if (!KimmelStrip(f, ks, k, ro, o0 * b, o1 * b)) ok.store(false, std::memory_order_relaxed);
  });
  return ok.load();
}

template <class T>
bool KimmelDirect(DemosaicFrame<T>& f, bool (*fn)(DemosaicFrame<T>&)) {
  bool vector = fn == static_cast<bool (*)(DemosaicFrame<T>&)>(&DemosaicHueKimmelVector);
  if (fn == static_cast<bool (*)(DemosaicFrame<T>&)>(&DemosaicHueKimmel)) vector = OS_IsSSE() != 0;
  return vector && KimmelPlanar(f);
}

}  // namespace

bool DemosaicHueKimmelDirect(DemosaicFrame<uint8_t>& f, DemosaicFn8 fn) { return KimmelDirect(f, fn); }
bool DemosaicHueKimmelDirect(DemosaicFrame<uint16_t>& f, DemosaicFn16 fn) { return KimmelDirect(f, fn); }

int OS_IsSSE() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse") ? 1 : 0;
#else
  return 0;
#endif
}

bool DemosaicHueKimmelReference(DemosaicFrame<uint8_t>& f) { return KimmelReference(f); }
bool DemosaicHueKimmelReference(DemosaicFrame<uint16_t>& f) { return KimmelReference(f); }
bool DemosaicHueKimmelVector(DemosaicFrame<uint8_t>& f) { return KimmelVector(f); }
bool DemosaicHueKimmelVector(DemosaicFrame<uint16_t>& f) { return KimmelVector(f); }

bool DemosaicHueKimmel(DemosaicFrame<uint8_t>& f) {
  return OS_IsSSE() ? KimmelVector(f) : KimmelReference(f);
}
bool DemosaicHueKimmel(DemosaicFrame<uint16_t>& f) {
  return OS_IsSSE() ? KimmelVector(f) : KimmelReference(f);
}

}  // namespace picwell
