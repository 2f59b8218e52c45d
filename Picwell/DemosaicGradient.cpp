// Demosaic methods 3 and 4: green along the direction of least change (Laroche-Prescott from the
// site's own colour; Hamilton-Adams with the green gradient and second-difference correction),
// then red and blue as the site's green plus the colour differences of its neighbours. These
// are the frame functions on the working buffer; the per-site arithmetic (DemosaicSiteMath.h) is
// shared with the planar run.
#include "DemosaicInHouse.h"
#include "DemosaicSiteMath.h"
#include "DemosaicStencil.h"

namespace picwell {

// A two-pass method on the working buffer: green at red and blue sites, margin, then the
// colours at every site.
template <class Method, class T>
bool TwoPassOnBuffer(DemosaicFrame<T>& f) {
  if (FillTinyRegion(f)) return true;
  const uint32_t M = f.maxValue;
  ForEachSite(f, kRedBlueSites, [&](int r, int c, Site s) {
    const Stencil<T> n = StencilAt(f, r, c);
    n.Set(kGreen, Method::Green(n, MeasuredChannel(s), M));
  });
  ReplicateMargin(f);
  ForEachSite(f, kAllSites, [&](int r, int c, Site s) {
    const Stencil<T> n = StencilAt(f, r, c);
    if (s == Site::Red || s == Site::Blue) {
      const uint32_t y = OtherChannel(MeasuredChannel(s));
      n.Set(y, Method::Diagonal(n, y, M));
      return;
    }
    const uint32_t rowCh = s == Site::GreenOnRedRow ? kRed : kBlue;
    T vr, vc;
    Method::AtGreen(n, rowCh, M, vr, vc);
    n.Set(rowCh, vr);
    n.Set(OtherChannel(rowCh), vc);
  });
  return true;
}

bool DemosaicGradientLaroche(DemosaicFrame<uint8_t>& f) { return TwoPassOnBuffer<sitemath::Laroche>(f); }
bool DemosaicGradientLaroche(DemosaicFrame<uint16_t>& f) { return TwoPassOnBuffer<sitemath::Laroche>(f); }
bool DemosaicGradientHamilton(DemosaicFrame<uint8_t>& f) { return TwoPassOnBuffer<sitemath::Hamilton>(f); }
bool DemosaicGradientHamilton(DemosaicFrame<uint16_t>& f) { return TwoPassOnBuffer<sitemath::Hamilton>(f); }
bool DemosaicHueCok(DemosaicFrame<uint8_t>& f) { return TwoPassOnBuffer<sitemath::Cok>(f); }
bool DemosaicHueCok(DemosaicFrame<uint16_t>& f) { return TwoPassOnBuffer<sitemath::Cok>(f); }
bool DemosaicPixelGrouping(DemosaicFrame<uint8_t>& f) { return TwoPassOnBuffer<sitemath::Grouping>(f); }
bool DemosaicPixelGrouping(DemosaicFrame<uint16_t>& f) { return TwoPassOnBuffer<sitemath::Grouping>(f); }

}  // namespace picwell
