// Imaging kit: in-place mirror of an image region about its horizontal axis, vertical axis or
// both, for pixels of 1 to 8 bytes (8/16-bit samples, 1/3/4 channels).
#include "imagekit_geom.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace ikgeom {
namespace {

// An array of N bytes has size N and alignment 1, so p[i] lands on byte i * N of a row at any
// address, and std::swap moves a whole pixel at once.
template <size_t N>
struct Pixel {
  uint8_t b[N];
};

template <size_t N>
void ReverseRow(uint8_t* row, int width) {
  auto* p = reinterpret_cast<Pixel<N>*>(row);
  // With an odd width the indices meet on the middle pixel, which stays where it is.
  for (int l = 0, r = width - 1; l < r; ++l, --r) std::swap(p[l], p[r]);
}

// Exchanges row a with row b reversed (and b with a reversed): one step of a half turn.
template <size_t N>
void SwapReversed(uint8_t* a, uint8_t* b, int width) {
  auto* pa = reinterpret_cast<Pixel<N>*>(a);
  auto* pb = reinterpret_cast<Pixel<N>*>(b);
  for (int x = 0; x < width; ++x) std::swap(pa[x], pb[width - 1 - x]);
}

// Exchanges two rows in chunks through a fixed stack buffer, so no heap memory is needed: 2500
// bytes go as 1024, 1024 and 452. The rows must not overlap, because memcpy copies straight
// between them.
void SwapRows(uint8_t* a, uint8_t* b, size_t bytes) {
  uint8_t tmp[1024];
  while (bytes > 0) {
    size_t n = bytes < sizeof tmp ? bytes : sizeof tmp;
    std::memcpy(tmp, a, n);
    std::memcpy(a, b, n);
    std::memcpy(b, tmp, n);
    a += n;
    b += n;
    bytes -= n;
  }
}

template <size_t N>
void MirrorT(uint8_t* image, ptrdiff_t step, Size roi, Axis axis) {
  const int w = roi.width, h = roi.height;
  switch (axis) {
    case Axis::Horizontal:
      for (int top = 0, bot = h - 1; top < bot; ++top, --bot)
        SwapRows(image + top * step, image + bot * step, size_t(w) * N);
      break;
    case Axis::Vertical:
      for (int y = 0; y < h; ++y) ReverseRow<N>(image + y * step, w);
      break;
    case Axis::Both:
      for (int top = 0, bot = h - 1; top < bot; ++top, --bot)
        SwapReversed<N>(image + top * step, image + bot * step, w);
      // With an odd height the loop stops before the middle row, whose half turn is a reversal
      // within itself. For h = 5 it pairs rows 0/4 and 1/3, then row 2 is reversed here.
      if (h & 1) ReverseRow<N>(image + (h / 2) * step, w);
      break;
  }
}

}  // namespace

Status Mirror(void* image, int step, Size roi, int channels, int sampleBytes, Axis axis) {
  if (image == nullptr) return StsNullPtrErr;
  if (roi.width <= 0 || roi.height <= 0) return StsSizeErr;
  if ((channels != 1 && channels != 3 && channels != 4) || (sampleBytes != 1 && sampleBytes != 2))
    return StsBadArgErr;
  // The switch in MirrorT has no default, so an unknown axis would otherwise leave the image
  // unchanged and still report success.
  if (axis != Axis::Horizontal && axis != Axis::Vertical && axis != Axis::Both) return StsBadArgErr;
  const int pixelBytes = channels * sampleBytes;
  // The product is taken in 64 bits so a large width cannot overflow. A step of at least one row
  // of pixels also keeps rows disjoint, which SwapRows relies on.
  if (step < 0 || int64_t(step) < int64_t(roi.width) * pixelBytes) return StsStepErr;
  auto* p = static_cast<uint8_t*>(image);
  switch (pixelBytes) {
    case 1: MirrorT<1>(p, step, roi, axis); break;
    case 2: MirrorT<2>(p, step, roi, axis); break;
    case 3: MirrorT<3>(p, step, roi, axis); break;
    case 4: MirrorT<4>(p, step, roi, axis); break;
    case 6: MirrorT<6>(p, step, roi, axis); break;
    case 8: MirrorT<8>(p, step, roi, axis); break;
    default: return StsBadArgErr;
  }
  return StsNoErr;
}

}  // namespace ikgeom
