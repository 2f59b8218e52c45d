// Demosaic method 1, adaptive threshold: green at red and blue sites from the vertical or
// horizontal green pair with the smaller gradient sum; measured greens smoothed towards their
// diagonal greens by an amount that falls in four steps as the local green range passes
// fractions of the threshold; red and blue from colour differences to greens estimated at the
// neighbours by the same directional rule. Works from a private padded copy of the region and
// writes the margin layout of the working buffer itself.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "DemosaicInHouse.h"
#include "DemosaicKernels.h"
#include "DemosaicPlanar.h"
#include "DemosaicSiteMath.h"
#include "DemosaicStencil.h"
#include "Parallel.h"

namespace picwell {
namespace {

using sitemath::adaptive::Thresholds;

Thresholds MakeThresholds(uint32_t t, uint32_t maxValue) {
  const int t1 = static_cast<int>(uint64_t{t} * maxValue / 255);
  return {t1, (3 * t1) >> 2, t1 >> 1, t1 >> 2};
}

// Region row or column index that margin index i (from -2 to n + 1) repeats: the region is
// replicated at a distance of two so the colour layout carries on; a region of one line repeats
// that line.
int Mirror(int i, int n) {
  if (i < 0) i += 2;
  else if (i >= n) i -= 2;
  if (i < 0) return 0;
  if (i >= n) return n - 1;
  return i;
}

// Private copy of the region with a two-pixel border repeating it at a distance of two; s at
// region pixel (0, 0), pitch W + 4.
template <class T>
void FillScratch(const DemosaicFrame<T>& f, T* s, ptrdiff_t pitch) {
  const int W = static_cast<int>(f.W), H = static_cast<int>(f.H);
  ParallelRows(H + 4, W, [&](int a, int b) {
    for (int r = a - 2; r < b - 2; ++r) {
      const T* in = f.src + static_cast<ptrdiff_t>(Mirror(r, H)) * f.srcPitch;
      T* row = s + r * pitch;
      std::copy(in, in + W, row);
      for (int c : {-2, -1, W, W + 1}) row[c] = in[Mirror(c, W)];
    }
  });
}

template <class T>
bool AdaptiveThreshold(DemosaicFrame<T>& f) {
  if (FillTinyRegion(f)) return true;
  const int W = static_cast<int>(f.W), H = static_cast<int>(f.H);
  if (W < 1 || H < 1) return true;
  const Thresholds t = MakeThresholds(f.threshold, f.maxValue);
  const ptrdiff_t pitch = W + 4;
  std::unique_ptr<T[]> scratch(new (std::nothrow) T[static_cast<size_t>(pitch) * (H + 4)]);
  if (!scratch) return false;
  T* s = scratch.get() + 2 * pitch + 2;
  FillScratch(f, s, pitch);
  ParallelRows(H, W, [&](int r0, int r1) {
    for (int r = r0; r < r1; ++r) sitemath::adaptive::Row(s, pitch, W, f.p0, f.q0, r, t, f.maxValue, f.Px(r, 0));
  });
  return true;
}

// The planar run: the copy in the working buffer, rows straight to the destination.
template <class T>
bool AdaptiveThresholdPlanar(DemosaicFrame<T>& f) {
  const int W = static_cast<int>(f.W);
  const Thresholds t = MakeThresholds(f.threshold, f.maxValue);
  const int tv[4] = {t.t1, t.t2, t.t3, t.t4};
  const ptrdiff_t pitch = W + 4;
  T* s = f.buf + 2 * pitch + 2;
  FillScratch(f, s, pitch);
  const DemosaicKernelSet& k = Kernels();
  EmitRowsWith(f, [&](int r, T* out) {
    if constexpr (sizeof(T) == 1) k.adaptive8(s, pitch, W, f.p0, f.q0, r, tv, f.maxValue, out);
    else k.adaptive16(s, pitch, W, f.p0, f.q0, r, tv, f.maxValue, out);
  });
  return true;
}

}  // namespace

bool DemosaicAdaptiveThreshold(DemosaicFrame<uint8_t>& f) { return AdaptiveThreshold(f); }
bool DemosaicAdaptiveThreshold(DemosaicFrame<uint16_t>& f) { return AdaptiveThreshold(f); }
bool DemosaicAdaptiveThresholdPlanar(DemosaicFrame<uint8_t>& f) { return AdaptiveThresholdPlanar(f); }
bool DemosaicAdaptiveThresholdPlanar(DemosaicFrame<uint16_t>& f) { return AdaptiveThresholdPlanar(f); }

}  // namespace picwell
