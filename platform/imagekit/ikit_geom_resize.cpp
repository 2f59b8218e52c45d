// Imaging kit: image resize with nearest, bilinear or cubic (Catmull-Rom) interpolation, 8/16-bit
// samples, 1/3/4 channels. Separable: each needed source row is filtered horizontally once into
// a small cache of float rows, then the destination row is their weighted sum.
#include "imagekit_geom.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <vector>

namespace ikgeom {
namespace {

constexpr int kMaxTaps = 4;

// Source positions and weights for one destination coordinate. Only the first TapCount entries are
// used; MakeTaps leaves the others zero.
struct Taps {
  int index[kMaxTaps];
  float weight[kMaxTaps];
};

int TapCount(Interp interp) {
  switch (interp) {
    case Interp::Nearest: return 1;
    case Interp::Linear: return 2;
    case Interp::Cubic: return 4;
  }
  // Reached only for a value outside the enumeration; Resize turns the 0 into StsInterpolationErr.
  return 0;
}

// Catmull-Rom cubic convolution weight (a = -0.5) at distance d.
double Cubic(double d) {
  d = std::fabs(d);
  if (d < 1.0) return (1.5 * d - 2.5) * d * d + 1.0;
  if (d < 2.0) return ((-0.5 * d + 2.5) * d - 4.0) * d + 2.0;
  return 0.0;
}

// Source taps of destination coordinate dpos along one axis; lo..hi is the readable range.
Taps MakeTaps(int dpos, double origin, double factor, int lo, int hi, Interp interp) {
  Taps t{};
  // Maps pixel centres to pixel centres, hence the two halves. With origin 0 and factor 2,
  // destination 0 samples at -0.25 and destination 1 at 0.25.
  const double f = origin + (dpos + 0.5) / factor - 0.5;
  // Taps outside lo..hi take the nearest edge pixel and keep their weight, so the weights still
  // add up to 1. Several taps may therefore share one index.
  auto clampIdx = [&](long long i) { return int(std::clamp<long long>(i, lo, hi)); };
  switch (interp) {
    case Interp::Nearest:
      t.index[0] = clampIdx((long long)std::floor(f + 0.5));
      t.weight[0] = 1.0f;
      break;
    case Interp::Linear: {
      const double i = std::floor(f), frac = f - i;
      t.index[0] = clampIdx((long long)i);
      t.index[1] = clampIdx((long long)i + 1);
      t.weight[0] = float(1.0 - frac);
      t.weight[1] = float(frac);
      break;
    }
    case Interp::Cubic: {
      const double i = std::floor(f), frac = f - i;
      for (int k = 0; k < 4; ++k) {
        t.index[k] = clampIdx((long long)i - 1 + k);
        // Tap k sits at i - 1 + k, so its distance from f is frac - (k - 1). For frac = 0.5 the
        // weights are -0.0625, 0.5625, 0.5625 and -0.0625.
        t.weight[k] = float(Cubic(frac - (k - 1)));
      }
      break;
    }
  }
  return t;
}

template <typename T>
T RoundSaturate(float v) {
  constexpr float hi = float(std::numeric_limits<T>::max());
  // The negated test sends NaN to 0 along with negative values, which cubic weights can produce.
  // Both range checks come before the cast, since converting an out-of-range float to an integer
  // is undefined.
  if (!(v > 0.0f)) return 0;
  if (v >= hi) return std::numeric_limits<T>::max();
  return T(v + 0.5f);
}

// One source row filtered horizontally, with the channel and tap counts known at compile time.
template <typename T, int C, int NT>
void FilterRowT(const T* s, const Taps* xt, int width, float* out) {
  for (int dx = 0; dx < width; ++dx) {
    const Taps& t = xt[dx];
    for (int c = 0; c < C; ++c) {
      float acc = 0.0f;
      for (int k = 0; k < NT; ++k) acc += t.weight[k] * float(s[t.index[k] * C + c]);
      out[dx * C + c] = acc;
    }
  }
}

template <typename T, int NT>
void CombineRowsT(const float* const* rows, const float* w, int n, T* d) {
  for (int i = 0; i < n; ++i) {
    float v = 0.0f;
    for (int k = 0; k < NT; ++k) v += w[k] * rows[k][i];
    d[i] = RoundSaturate<T>(v);
  }
}

// Produces the destination rows from top to bottom, keeping up to four filtered source rows
// between iterations. Neighbouring destination rows often share source rows, so only those not yet
// cached are filtered. NT must equal TapCount(interp), because MakeTaps fills the taps by interp
// while the loops here run to NT.
template <typename T, int C, int NT>
void ResizeT(const uint8_t* src, ptrdiff_t srcStep, int yOrigin, int yLo, int yHi, uint8_t* dst,
             ptrdiff_t dstStep, Size dstRoi, double yf, Interp interp, const std::vector<Taps>& xt,
             std::vector<float>& cache) {
  const int rowLen = dstRoi.width * C;
  // -1 marks an empty slot; it matches no tap, because yLo is never below 0.
  int cachedRow[kMaxTaps] = {-1, -1, -1, -1};
  float* slot[kMaxTaps];
  for (int k = 0; k < kMaxTaps; ++k) slot[k] = cache.data() + size_t(k) * rowLen;

  for (int dy = 0; dy < dstRoi.height; ++dy) {
    const Taps yt = MakeTaps(dy, yOrigin, yf, yLo, yHi, interp);
    const float* rows[kMaxTaps];
    for (int k = 0; k < NT; ++k) {
      const int sy = yt.index[k];
      // Looking up every tap also merges clamped duplicates. At the top edge, cubic taps -2, -1,
      // 0, 1 become 0, 0, 0, 1, and only two rows are filtered.
      int hit = -1;
      for (int c = 0; c < kMaxTaps; ++c)
        if (cachedRow[c] == sy) hit = c;
      if (hit < 0) {
        // Reuse a slot that none of this row's taps needs.
        for (int c = 0; c < kMaxTaps && hit < 0; ++c) {
          // A free slot always exists: this row needs at most four distinct source rows and sy is
          // not cached yet, so at most three slots hold needed ones. Checking all taps, including
          // later ones, keeps pointers already stored in rows valid. Going from rows 4-7 to rows
          // 5-8 overwrites just the slot holding row 4.
          bool needed = false;
          for (int j = 0; j < NT; ++j) needed |= cachedRow[c] == yt.index[j];
          if (!needed) hit = c;
        }
        FilterRowT<T, C, NT>(reinterpret_cast<const T*>(src + sy * srcStep), xt.data(), dstRoi.width, slot[hit]);
        cachedRow[hit] = sy;
      }
      rows[k] = slot[hit];
    }
    CombineRowsT<T, NT>(rows, yt.weight, rowLen, reinterpret_cast<T*>(dst + dy * dstStep));
  }
}

template <typename T, int C>
void ResizeC(const uint8_t* src, ptrdiff_t srcStep, int yOrigin, int yLo, int yHi, uint8_t* dst,
             ptrdiff_t dstStep, Size dstRoi, double yf, Interp interp, const std::vector<Taps>& xt,
             std::vector<float>& cache) {
  // Turns the run-time interpolation into a compile-time tap count; interp is still passed on
  // because MakeTaps chooses the weights by it.
  switch (interp) {
    case Interp::Nearest: return ResizeT<T, C, 1>(src, srcStep, yOrigin, yLo, yHi, dst, dstStep, dstRoi, yf, interp, xt, cache);
    case Interp::Linear: return ResizeT<T, C, 2>(src, srcStep, yOrigin, yLo, yHi, dst, dstStep, dstRoi, yf, interp, xt, cache);
    case Interp::Cubic: return ResizeT<T, C, 4>(src, srcStep, yOrigin, yLo, yHi, dst, dstStep, dstRoi, yf, interp, xt, cache);
  }
}

template <typename T>
void ResizeAny(const uint8_t* src, ptrdiff_t srcStep, int yOrigin, int yLo, int yHi, uint8_t* dst,
               ptrdiff_t dstStep, Size dstRoi, double yf, int channels, Interp interp,
               const std::vector<Taps>& xt, std::vector<float>& cache) {
  switch (channels) {
    case 1: return ResizeC<T, 1>(src, srcStep, yOrigin, yLo, yHi, dst, dstStep, dstRoi, yf, interp, xt, cache);
    case 3: return ResizeC<T, 3>(src, srcStep, yOrigin, yLo, yHi, dst, dstStep, dstRoi, yf, interp, xt, cache);
    // Stands for four channels, as Resize admits only 1, 3 and 4.
    default: return ResizeC<T, 4>(src, srcStep, yOrigin, yLo, yHi, dst, dstStep, dstRoi, yf, interp, xt, cache);
  }
}

}  // namespace

// The factors alone set the sampling positions and are not compared with the region sizes. A
// destination larger than the scaled region repeats the region's edge pixels: with nearest, factor
// 2 and a 10-pixel-wide region inside the image, columns from 20 on repeat the last one.
Status Resize(const void* src, Size srcSize, int srcStep, Rect srcRoi, void* dst, int dstStep,
              Size dstRoi, double xFactor, double yFactor, int channels, int sampleBytes,
              Interp interp) {
  if (src == nullptr || dst == nullptr) return StsNullPtrErr;
  if (srcSize.width <= 0 || srcSize.height <= 0 || dstRoi.width <= 0 || dstRoi.height <= 0) return StsSizeErr;
  if ((channels != 1 && channels != 3 && channels != 4) || (sampleBytes != 1 && sampleBytes != 2))
    return StsBadArgErr;
  if (TapCount(interp) == 0) return StsInterpolationErr;
  // Written as a negated comparison so that NaN is refused too.
  if (!(xFactor > 0.0) || !(yFactor > 0.0) || !std::isfinite(xFactor) || !std::isfinite(yFactor))
    return StsResizeFactorErr;
  // Clip the source rectangle to the image.
  const int64_t x0 = std::max<int64_t>(0, srcRoi.x), y0 = std::max<int64_t>(0, srcRoi.y);
  // The sum is formed in 64 bits, as x + width may exceed int. A rectangle at x = -10 of width 50
  // on an image 30 wide clips to 0..30.
  const int64_t x1 = std::min<int64_t>(srcSize.width, int64_t(srcRoi.x) + srcRoi.width);
  const int64_t y1 = std::min<int64_t>(srcSize.height, int64_t(srcRoi.y) + srcRoi.height);
  if (srcRoi.width <= 0 || srcRoi.height <= 0 || x1 <= x0 || y1 <= y0) return StsSizeErr;
  const Rect roi{int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
  const int64_t pixelBytes = int64_t(channels) * sampleBytes;
  // Steps must be whole multiples of the sample size because rows are accessed through T pointers,
  // and a 16-bit row must not start on an odd offset.
  if (srcStep < srcSize.width * pixelBytes || dstStep < dstRoi.width * pixelBytes ||
      srcStep % sampleBytes != 0 || dstStep % sampleBytes != 0)
    return StsStepErr;

  try {
    // Column taps are the same for every row, so they are computed once here, while row taps are
    // made per destination row in ResizeT.
    std::vector<Taps> xt(size_t(dstRoi.width));
    // The sampling origin stays the caller's rectangle origin; clipping only limits reads.
    for (int dx = 0; dx < dstRoi.width; ++dx)
      xt[dx] = MakeTaps(dx, srcRoi.x, xFactor, roi.x, roi.x + roi.width - 1, interp);
    // Holds kMaxTaps rows of destination width, whatever the interpolation. Both allocations come
    // before the first write, so StsNoMemErr leaves the destination untouched.
    std::vector<float> cache(size_t(kMaxTaps) * size_t(dstRoi.width) * size_t(channels));
    auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    if (sampleBytes == 1)
      ResizeAny<uint8_t>(s, srcStep, srcRoi.y, roi.y, roi.y + roi.height - 1, d, dstStep, dstRoi, yFactor, channels,
                       interp, xt, cache);
    else
      ResizeAny<uint16_t>(s, srcStep, srcRoi.y, roi.y, roi.y + roi.height - 1, d, dstStep, dstRoi, yFactor, channels,
                        interp, xt, cache);
  } catch (const std::bad_alloc&) {
    return StsNoMemErr;
  }
  return StsNoErr;
}

}  // namespace ikgeom
