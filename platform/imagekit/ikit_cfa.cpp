// Imaging kit: colour-filter-array interpolation by nearest neighbour, 8-bit and 16-bit samples.
// Each pixel of the region takes its missing colours from the 2 x 2 cell of the grid that holds
// it; the result is written as red, green, blue in the grid's terms.
#include "imagekit.h"

#include <cstddef>

namespace {

// Colour index (0 red, 1 green, 2 blue) of the site at row parity i, column parity j.
constexpr uint8_t kGridColour[4][2][2] = {
    {{2, 1}, {1, 0}},  // blue, green / green, red
    {{0, 1}, {1, 2}},  // red, green / green, blue
    {{1, 2}, {0, 1}},  // green, blue / red, green
    {{1, 0}, {2, 1}},  // green, red / blue, green
};

// The other row (or column) of the pixel's cell; at an odd image edge the neighbour inside the
// image; for an image one pixel high (wide) the pixel's own row (column).
inline int Partner(int i, int n) {
  int p = i ^ 1;
  if (p >= n) p = i - 1;
  if (p < 0) p = i;
  return p;
}

template <class T>
IppStatus CfaNearest(const T* src, IppiRect roi, IppiSize size, int srcStep, T* dst, int dstStep,
                     int grid, int interpolation) {
  if (!src || !dst) return ippStsNullPtrErr;
  if (grid < 0 || grid > 3 || interpolation != 0) return ippStsBadArgErr;
  if (size.width <= 0 || size.height <= 0 || roi.width <= 0 || roi.height <= 0 || roi.x < 0 ||
      roi.y < 0 || roi.x > size.width - roi.width || roi.y > size.height - roi.height)
    return ippStsSizeErr;
  if (srcStep < size.width * static_cast<int>(sizeof(T)) ||
      dstStep < roi.width * 3 * static_cast<int>(sizeof(T)))
    return ippStsStepErr;

  const auto* base = reinterpret_cast<const uint8_t*>(src);
  auto* out = reinterpret_cast<uint8_t*>(dst);
  for (int r = 0; r < roi.height; ++r) {
    const int i = roi.y + r;
    const int ip = Partner(i, size.height);
    const T* rowI = reinterpret_cast<const T*>(base + static_cast<ptrdiff_t>(i) * srcStep);
    const T* rowP = reinterpret_cast<const T*>(base + static_cast<ptrdiff_t>(ip) * srcStep);
    const uint8_t* colI = kGridColour[grid][i & 1];
    const uint8_t* colP = kGridColour[grid][ip & 1];
    T* d = reinterpret_cast<T*>(out + static_cast<ptrdiff_t>(r) * dstStep);
    const int j0 = roi.x, j1 = roi.x + roi.width;
    for (int j = j0; j < j1; ++j, d += 3) {
      const int jp = Partner(j, size.width);
      // Lowest priority first: the far diagonal, the other row, the own row, the pixel itself;
      // a colour the cell lacks (images one pixel high or wide) keeps the pixel's own value.
      const T own = rowI[j];
      d[0] = d[1] = d[2] = own;
      d[colP[jp & 1]] = rowP[jp];
      d[colP[j & 1]] = rowP[j];
      d[colI[jp & 1]] = rowI[jp];
      d[colI[j & 1]] = own;
    }
  }
  return ippStsNoErr;
}

}  // namespace

IppStatus ippiCFAToRGB_8u_C1C3R(const uint8_t* pSrc, IppiRect srcRoi, IppiSize srcSize, int srcStep,
                                uint8_t* pDst, int dstStep, IppiBayerGrid grid, int interpolation) {
  return CfaNearest(pSrc, srcRoi, srcSize, srcStep, pDst, dstStep, grid, interpolation);
}

IppStatus ippiCFAToRGB_16u_C1C3R(const uint16_t* pSrc, IppiRect srcRoi, IppiSize srcSize, int srcStep,
                                 uint16_t* pDst, int dstStep, IppiBayerGrid grid, int interpolation) {
  return CfaNearest(pSrc, srcRoi, srcSize, srcStep, pDst, dstStep, grid, interpolation);
}
