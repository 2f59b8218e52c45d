// Demosaic method 8, pixel grouping: green at red and blue sites from the one of four directions
// with the smallest gradient, then the missing colours by hue transit, an interpolation of the
// colour along the green values of a neighbour pair (at red and blue sites the diagonal pair
// with the smaller gradient). The per-site arithmetic is in DemosaicSiteMath.h; the frame
// function runs with methods 3 and 4 (DemosaicGradient.cpp).
#include "DemosaicInHouse.h"
#include "DemosaicSiteMath.h"

namespace picwell {

int32_t HueTransit(int32_t l1, int32_t l2, int32_t l3, int32_t v1, int32_t v3) {
  return sitemath::HueTransit(l1, l2, l3, v1, v3);
}

}  // namespace picwell
