// The table of demosaic methods 0-8, in method-number order, and its lookup. An entry whose
// functions are null is not available in this build and its conversions are refused.
#include "Demosaic.h"

namespace picwell {

const DemosaicMethod kDemosaicMethods[kMethodCount] = {
    {0, "bilinear", FrameLayout::Prepared, DemosaicBilinear, DemosaicBilinear},
    {1, "adaptive threshold", FrameLayout::OwnMargin, nullptr, nullptr},
    {2, "nearest neighbour", FrameLayout::Packed, DemosaicNearest, DemosaicNearest},
    {3, "gradient, Laroche", FrameLayout::Prepared, nullptr, nullptr},
    {4, "gradient, Hamilton", FrameLayout::Prepared, nullptr, nullptr},
    {5, "variable gradients", FrameLayout::Prepared, nullptr, nullptr},
    {6, "smooth hue, Cok", FrameLayout::Prepared, nullptr, nullptr},
    {7, "Kimmel", FrameLayout::Prepared, nullptr, nullptr},
    {8, "pixel grouping", FrameLayout::Prepared, nullptr, nullptr},
};

const DemosaicMethod* FindDemosaicMethod(uint32_t method) {
  return method < kMethodCount ? &kDemosaicMethods[method] : nullptr;
}

}  // namespace picwell
