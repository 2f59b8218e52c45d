// Neighbourhood access for the in-house demosaic methods: the samples of the pixels around one
// working-buffer pixel, addressed by row and column offset and channel, as signed integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "Demosaic.h"

namespace picwell {

template <class T>
struct Stencil {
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

// Visits every region site of the given kinds (a mask of 1 << Site), row by row. Within a row
// the two column parities are visited one after the other; every pass reads only samples it
// does not write, so the order does not change any result.
template <class T, class Fn>
void ForEachSite(const DemosaicFrame<T>& f, unsigned kinds, Fn&& fn) {
  const int W = static_cast<int>(f.W);
  for (int r = 0; r < static_cast<int>(f.H); ++r) {
    for (int c0 = 0; c0 < 2; ++c0) {
      const Site s = f.SiteAt(r, c0);
      if (!(kinds & (1u << static_cast<unsigned>(s)))) continue;
      for (int c = c0; c < W; c += 2) fn(r, c, s);
    }
  }
}

constexpr unsigned kRedBlueSites = (1u << static_cast<unsigned>(Site::Red)) | (1u << static_cast<unsigned>(Site::Blue));
constexpr unsigned kGreenSites =
    (1u << static_cast<unsigned>(Site::GreenOnRedRow)) | (1u << static_cast<unsigned>(Site::GreenOnBlueRow));
constexpr unsigned kAllSites = kRedBlueSites | kGreenSites;

}  // namespace picwell
