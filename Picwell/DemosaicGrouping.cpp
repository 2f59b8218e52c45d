// Demosaic method 8, pixel grouping: green at red and blue sites from the one of four directions
// with the smallest gradient, then the missing colours by hue transit, an interpolation of the
// colour along the green values of a neighbour pair (at red and blue sites the diagonal pair
// with the smaller gradient).
#include <cstdint>

#include "DemosaicInHouse.h"
#include "DemosaicStencil.h"

namespace picwell {
namespace {

// Green at a red or blue site whose measured channel is own.
template <class T>
int OneGreen(const Stencil<T>& n, uint32_t own) {
  const int c = n.At(0, 0, own);
  const int cn = n.At(-2, 0, own), ce = n.At(0, 2, own), cs = n.At(2, 0, own), cw = n.At(0, -2, own);
  const int gn = n.G(-1, 0), ge = n.G(0, 1), gs = n.G(1, 0), gw = n.G(0, -1);
  const int dN = Abs(gn - gs) + 2 * Abs(cn - c);
  const int dE = Abs(gw - ge) + 2 * Abs(c - ce);
  const int dS = Abs(gn - gs) + 2 * Abs(c - cs);
  const int dW = Abs(gw - ge) + 2 * Abs(cw - c);
  int m = 65535;
  for (int d : {dN, dE, dS, dW})
    if (d < m) m = d;
  int sum;
  if (dN <= m)
    sum = 3 * gn + gs + c - cn;
  else if (dE <= m)
    sum = 3 * ge + gw + c - ce;
  else if (dS <= m)
    sum = 3 * gs + gn + c - cs;
  else
    sum = 3 * gw + ge + c - cw;
  return sum >> 2;
}

// The wanted colour x at a red or blue site with own channel own, from the diagonal pair with
// the smaller gradient (a tie takes upper right and lower left).
template <class T>
int DiagonalColour(const Stencil<T>& n, uint32_t own, uint32_t x) {
  const int c = n.At(0, 0, own);
  const int g = n.G(0, 0);
  const int d1 = Abs(n.At(-1, 1, x) - n.At(1, -1, x)) + Abs(n.At(-2, 2, own) - c) + Abs(c - n.At(2, -2, own)) +
                 Abs(n.G(-1, 1) - g) + Abs(g - n.G(1, -1));
  const int d2 = Abs(n.At(-1, -1, x) - n.At(1, 1, x)) + Abs(n.At(-2, -2, own) - c) + Abs(c - n.At(2, 2, own)) +
                 Abs(n.G(-1, -1) - g) + Abs(g - n.G(1, 1));
  if (d1 > d2) return HueTransit(n.G(-1, -1), g, n.G(1, 1), n.At(-1, -1, x), n.At(1, 1, x));
  return HueTransit(n.G(-1, 1), g, n.G(1, -1), n.At(-1, 1, x), n.At(1, -1, x));
}

template <class T>
bool PixelGrouping(DemosaicFrame<T>& f) {
  if (FillTinyRegion(f)) return true;
  const uint32_t M = f.maxValue;
  ForEachSite(f, kRedBlueSites, [&](int r, int c, Site s) {
    const Stencil<T> n = StencilAt(f, r, c);
    n.Set(kGreen, LimitSample<T>(OneGreen(n, MeasuredChannel(s)), M));
  });
  ReplicateMargin(f);
  ForEachSite(f, kAllSites, [&](int r, int c, Site s) {
    const Stencil<T> n = StencilAt(f, r, c);
    if (s == Site::Red || s == Site::Blue) {
      const uint32_t own = MeasuredChannel(s);
      const uint32_t x = OtherChannel(own);
      n.Set(x, LimitSample<T>(DiagonalColour(n, own, x), M));
      return;
    }
    const uint32_t rowCh = s == Site::GreenOnRedRow ? kRed : kBlue;
    const uint32_t colCh = OtherChannel(rowCh);
    const int g = n.G(0, 0);
    const int vr = HueTransit(n.G(0, -1), g, n.G(0, 1), n.At(0, -1, rowCh), n.At(0, 1, rowCh));
    const int vc = HueTransit(n.G(-1, 0), g, n.G(1, 0), n.At(-1, 0, colCh), n.At(1, 0, colCh));
    n.Set(rowCh, LimitSample<T>(vr, M));
    n.Set(colCh, LimitSample<T>(vc, M));
  });
  return true;
}

}  // namespace

int32_t HueTransit(int32_t l1, int32_t l2, int32_t l3, int32_t v1, int32_t v3) {
  if ((l1 < l2 && l2 < l3) || (l1 > l2 && l2 > l3)) {
    // The product leaves 32 bits for samples above about 46000.
    const int64_t q = (int64_t{v3} - v1) * (int64_t{l2} - l1) / (int64_t{l3} - l1);
    return static_cast<int32_t>(v1 + q);
  }
  return static_cast<int32_t>((v1 + v3) * 0.5 + (2.0 * l2 - l1 - l3) * 0.25);
}

bool DemosaicPixelGrouping(DemosaicFrame<uint8_t>& f) { return PixelGrouping(f); }
bool DemosaicPixelGrouping(DemosaicFrame<uint16_t>& f) { return PixelGrouping(f); }

}  // namespace picwell
