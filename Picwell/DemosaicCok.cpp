// Demosaic method 5 (variable number of gradients): eight directional gradients over a 5x5
// neighbourhood; the directions below a threshold derived from the smallest and largest
// gradient supply the colour differences to the site's own sample. Method 6 (smooth hue, Cok:
// green as the mean of the four green neighbours, then red and blue as the site's green times
// the mean colour-to-green ratio of the neighbours that measured the colour) runs with methods 3
// and 4 (DemosaicGradient.cpp). The per-site arithmetic is in DemosaicSiteMath.h.
#include "DemosaicInHouse.h"
#include "DemosaicSiteMath.h"
#include "DemosaicStencil.h"

namespace picwell {
namespace {

// Method 5 on the working buffer: one pass, every site reads measured samples only.
template <class T>
bool VariableGradients(DemosaicFrame<T>& f) {
  if (FillTinyRegion(f)) return true;
  const uint32_t M = f.maxValue;
  ForEachSite(f, kAllSites, [&](int r, int c, Site s) {
    const Stencil<T> n = StencilAt(f, r, c);
    T a, b;
    switch (s) {
      case Site::GreenOnRedRow:
        sitemath::vng::GreenCenter(n, kRed, M, a, b);
        n.Set(kRed, a), n.Set(kBlue, b);
        break;
      case Site::GreenOnBlueRow:
        sitemath::vng::GreenCenter(n, kBlue, M, a, b);
        n.Set(kBlue, a), n.Set(kRed, b);
        break;
      case Site::Red:
        sitemath::vng::RedBlueCenter(n, kBlue, M, a, b);
        n.Set(kGreen, a), n.Set(kBlue, b);
        break;
      case Site::Blue:
        sitemath::vng::RedBlueCenter(n, kRed, M, a, b);
        n.Set(kGreen, a), n.Set(kRed, b);
        break;
    }
  });
  return true;
}

}  // namespace

uint32_t VngSelection(const int32_t grad[8]) {
  int g[sitemath::vng::kDirs];
  for (int d = 0; d < sitemath::vng::kDirs; ++d) g[d] = grad[d];
  const int t = sitemath::vng::Threshold(g);
  uint32_t sel = 0;
  for (int d = 0; d < sitemath::vng::kDirs; ++d)
    if (grad[d] <= t) sel |= 1u << d;
  return sel;
}

bool DemosaicVariableGradients(DemosaicFrame<uint8_t>& f) { return VariableGradients(f); }
bool DemosaicVariableGradients(DemosaicFrame<uint16_t>& f) { return VariableGradients(f); }

}  // namespace picwell
