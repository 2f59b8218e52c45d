// Demosaic methods 3 and 4: green along the direction of least change (Laroche-Prescott from the
// site's own colour; Hamilton-Adams with the green gradient and second-difference correction),
// then red and blue as the site's green plus the colour differences of its neighbours.
#include "DemosaicInHouse.h"
#include "DemosaicStencil.h"

namespace picwell {
namespace {

// Channel of the row neighbours of a green site (the column neighbours carry the other one).
constexpr uint32_t RowChannelOfGreen(Site s) { return s == Site::GreenOnRedRow ? kRed : kBlue; }

template <class T>
bool Laroche(DemosaicFrame<T>& f) {
  if (FillTinyRegion(f)) return true;
  const uint32_t M = f.maxValue;
  // Pass 1: green at red and blue sites; means of measured greens need no limit.
  ForEachSite(f, kRedBlueSites, [&](int r, int c, Site s) {
    const Stencil<T> n = StencilAt(f, r, c);
    const uint32_t own = MeasuredChannel(s);
    const int x0 = n.At(0, 0, own);
    const int dV = Abs(((n.At(-2, 0, own) + n.At(2, 0, own)) >> 1) - x0);
    const int dH = Abs(((n.At(0, -2, own) + n.At(0, 2, own)) >> 1) - x0);
    int g;
    if (dH < dV)
      g = (n.G(0, -1) + n.G(0, 1)) >> 1;
    else if (dH > dV)
      g = (n.G(-1, 0) + n.G(1, 0)) >> 1;
    else
      g = (n.G(0, -1) + n.G(0, 1) + n.G(-1, 0) + n.G(1, 0)) >> 2;
    n.Set(kGreen, static_cast<T>(g));
  });
  ReplicateMargin(f);
  // Pass 2: colour differences to green.
  ForEachSite(f, kAllSites, [&](int r, int c, Site s) {
    const Stencil<T> n = StencilAt(f, r, c);
    const int g0 = n.G(0, 0);
    if (s == Site::Red || s == Site::Blue) {
      const uint32_t y = OtherChannel(MeasuredChannel(s));
      const int d = (n.At(-1, -1, y) - n.G(-1, -1)) + (n.At(-1, 1, y) - n.G(-1, 1)) +
                    (n.At(1, -1, y) - n.G(1, -1)) + (n.At(1, 1, y) - n.G(1, 1));
      n.Set(y, LimitSample<T>(g0 + (d >> 2), M));
      return;
    }
    const uint32_t rowCh = RowChannelOfGreen(s);
    const uint32_t colCh = OtherChannel(rowCh);
    const int dRow = (n.At(0, -1, rowCh) - n.G(0, -1)) + (n.At(0, 1, rowCh) - n.G(0, 1));
    const int dCol = (n.At(-1, 0, colCh) - n.G(-1, 0)) + (n.At(1, 0, colCh) - n.G(1, 0));
    n.Set(rowCh, LimitSample<T>(g0 + (dRow >> 1), M));
    n.Set(colCh, LimitSample<T>(g0 + (dCol >> 1), M));
  });
  return true;
}

template <class T>
bool Hamilton(DemosaicFrame<T>& f) {
  if (FillTinyRegion(f)) return true;
  const uint32_t M = f.maxValue;
  // Pass 1: Laplacian-corrected green; every value is an exact multiple of 1/8, truncated
  // toward zero (integer division of the scaled sum).
  ForEachSite(f, kRedBlueSites, [&](int r, int c, Site s) {
    const Stencil<T> n = StencilAt(f, r, c);
    const uint32_t own = MeasuredChannel(s);
    const int x0 = n.At(0, 0, own);
    const int lh = 2 * x0 - n.At(0, -2, own) - n.At(0, 2, own);
    const int lv = 2 * x0 - n.At(-2, 0, own) - n.At(2, 0, own);
    const int gl = n.G(0, -1), gr = n.G(0, 1), gu = n.G(-1, 0), gd = n.G(1, 0);
    const int dh = Abs(gl - gr) + Abs(lh);
    const int dv = Abs(gu - gd) + Abs(lv);
    int g;
    if (dh < dv)
      g = (2 * (gl + gr) + lh) / 4;
    else if (dh > dv)
      g = (2 * (gu + gd) + lv) / 4;
    else
      g = (2 * (gl + gr + gu + gd) + lh + lv) / 8;
    n.Set(kGreen, LimitSample<T>(g, M));
  });
  ReplicateMargin(f);
  // Pass 2: neighbour pairs with green correction; at red and blue sites the diagonal with the
  // smaller gradient.
  ForEachSite(f, kAllSites, [&](int r, int c, Site s) {
    const Stencil<T> n = StencilAt(f, r, c);
    const int g0 = n.G(0, 0);
    if (s == Site::Red || s == Site::Blue) {
      const uint32_t y = OtherChannel(MeasuredChannel(s));
      const int l1 = 2 * g0 - n.G(-1, -1) - n.G(1, 1);
      const int l2 = 2 * g0 - n.G(-1, 1) - n.G(1, -1);
      const int d1 = Abs(n.At(-1, -1, y) - n.At(1, 1, y)) + Abs(l1);
      const int d2 = Abs(n.At(-1, 1, y) - n.At(1, -1, y)) + Abs(l2);
      const int s1 = n.At(-1, -1, y) + n.At(1, 1, y);
      const int s2 = n.At(-1, 1, y) + n.At(1, -1, y);
      int v;
      if (d1 < d2)
        v = (s1 + l1) / 2;
      else if (d1 > d2)
        v = (s2 + l2) / 2;
      else
        v = (s1 + s2 + l1 + l2) / 4;
      n.Set(y, LimitSample<T>(v, M));
      return;
    }
    const uint32_t rowCh = RowChannelOfGreen(s);
    const uint32_t colCh = OtherChannel(rowCh);
    const int vr = (2 * (n.At(0, -1, rowCh) + n.At(0, 1, rowCh)) + 2 * g0 - n.G(0, -1) - n.G(0, 1)) / 4;
    const int vc = (2 * (n.At(-1, 0, colCh) + n.At(1, 0, colCh)) + 2 * g0 - n.G(-1, 0) - n.G(1, 0)) / 4;
    n.Set(rowCh, LimitSample<T>(vr, M));
    n.Set(colCh, LimitSample<T>(vc, M));
  });
  return true;
}

}  // namespace

bool DemosaicGradientLaroche(DemosaicFrame<uint8_t>& f) { return Laroche(f); }
bool DemosaicGradientLaroche(DemosaicFrame<uint16_t>& f) { return Laroche(f); }
bool DemosaicGradientHamilton(DemosaicFrame<uint8_t>& f) { return Hamilton(f); }
bool DemosaicGradientHamilton(DemosaicFrame<uint16_t>& f) { return Hamilton(f); }

}  // namespace picwell
