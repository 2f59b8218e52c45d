// Neighbourhood access for the in-house demosaic methods: the samples of the pixels around one
// working-buffer pixel, addressed by row and column offset and channel, as signed integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "Demosaic.h"
#include "Parallel.h"

namespace picwell {

template <class T>
struct Stencil {
  using Sample = T;
  T* p;              // the centre pixel's first (blue) sample
  ptrdiff_t stride;  // samples between buffer rows

  int At(int i, int j, uint32_t ch) const { return p[i * stride + 3 * j + static_cast<ptrdiff_t>(ch)]; }
  int B(int i, int j) const { return At(i, j, kBlue); }
  int G(int i, int j) const { return At(i, j, kGreen); }
  int R(int i, int j) const { return At(i, j, kRed); }
  void Set(uint32_t ch, T v) const { p[ch] = v; }
};

template <class T>
Stencil<T> StencilAt(const DemosaicFrame<T>& f, int r, int c) {
  return Stencil<T>{f.Px(r, c), static_cast<ptrdiff_t>(f.stride)};
}

// The colour a red or blue site lacks besides green.
constexpr uint32_t OtherChannel(uint32_t own) { return 2u - own; }

inline int Abs(int v) { return v < 0 ? -v : v; }

// ForEachSite on region rows r0..r1-1 in the calling thread.
template <class T, class Fn>
void ForEachSiteRows(const DemosaicFrame<T>& f, unsigned kinds, int r0, int r1, Fn& fn) {
  const int W = static_cast<int>(f.W);
  for (int r = r0; r < r1; ++r) {
    for (int c0 = 0; c0 < 2; ++c0) {
      const Site s = f.SiteAt(r, c0);
      if (!(kinds & (1u << static_cast<unsigned>(s)))) continue;
      for (int c = c0; c < W; c += 2) fn(r, c, s);
    }
  }
}

// Visits every region site of the given kinds (a mask of 1 << Site), row by row, in strips of
// rows on the conversion threads. Within a row the two column parities are visited one after
// the other; every pass reads only samples it does not write, so neither the order nor the
// strips change any result.
template <class T, class Fn>
void ForEachSite(const DemosaicFrame<T>& f, unsigned kinds, Fn&& fn) {
  ParallelRows(static_cast<int>(f.H), static_cast<int>(f.W),
               [&](int r0, int r1) { ForEachSiteRows(f, kinds, r0, r1, fn); });
}

constexpr unsigned kRedBlueSites = (1u << static_cast<unsigned>(Site::Red)) | (1u << static_cast<unsigned>(Site::Blue));
constexpr unsigned kGreenSites =
    (1u << static_cast<unsigned>(Site::GreenOnRedRow)) | (1u << static_cast<unsigned>(Site::GreenOnBlueRow));
constexpr unsigned kAllSites = kRedBlueSites | kGreenSites;

// A region one pixel wide or high lacks whole colours and has no neighbourhood for the
// methods' stencils. Every pixel keeps its measured sample and takes each missing colour as the
// mean of that colour measured by the region pixels around it (distance one), or its own
// measured sample when none of them measured it. Returns true when it handled the region.
template <class T>
bool FillTinyRegion(DemosaicFrame<T>& f) {
  const int W = static_cast<int>(f.W), H = static_cast<int>(f.H);
  if (W >= 2 && H >= 2) return false;
  for (int r = 0; r < H; ++r) {
    for (int c = 0; c < W; ++c) {
      const uint32_t own = MeasuredChannel(f.SiteAt(r, c));
      const int v = f.S(r, c);
      uint32_t sum[3] = {0, 0, 0}, n[3] = {0, 0, 0};
      for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) {
          if (r + i < 0 || r + i >= H || c + j < 0 || c + j >= W) continue;
          const uint32_t ch = MeasuredChannel(f.SiteAt(r + i, c + j));
          sum[ch] += f.S(r + i, c + j);
          ++n[ch];
        }
      T* px = f.Px(r, c);
      for (uint32_t ch = 0; ch < 3; ++ch) {
        const int64_t x = ch == own ? v : (n[ch] ? sum[ch] / n[ch] : v);
        px[ch] = LimitSample<T>(x, f.maxValue);
      }
    }
  }
  return true;
}

}  // namespace picwell
