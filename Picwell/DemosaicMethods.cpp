// The table of demosaic methods 0-8, in method-number order, and its lookup. An entry whose
// functions are null is not available in this build and its conversions are refused.
#include "Demosaic.h"
#include "DemosaicInHouse.h"

namespace picwell {

const DemosaicMethod kDemosaicMethods[kMethodCount] = {
    {0, "bilinear", FrameLayout::Prepared, DemosaicBilinear, DemosaicBilinear},
    {1, "adaptive threshold", FrameLayout::OwnMargin, DemosaicAdaptiveThreshold, DemosaicAdaptiveThreshold, true},
    {2, "nearest neighbour", FrameLayout::Packed, DemosaicNearest, DemosaicNearest},
    {3, "gradient, Laroche", FrameLayout::Prepared, DemosaicGradientLaroche, DemosaicGradientLaroche, true},
    {4, "gradient, Hamilton", FrameLayout::Prepared, DemosaicGradientHamilton, DemosaicGradientHamilton, true},
    {5, "variable gradients", FrameLayout::Prepared, DemosaicVariableGradients, DemosaicVariableGradients, true},
    {6, "smooth hue, Cok", FrameLayout::Prepared, DemosaicHueCok, DemosaicHueCok, true},
    {7, "Kimmel", FrameLayout::Prepared, DemosaicHueKimmel, DemosaicHueKimmel},
    {8, "pixel grouping", FrameLayout::Prepared, DemosaicPixelGrouping, DemosaicPixelGrouping, true},
};

const DemosaicMethod* FindDemosaicMethod(uint32_t method) {
  return method < kMethodCount ? &kDemosaicMethods[method] : nullptr;
}

}  // namespace picwell
