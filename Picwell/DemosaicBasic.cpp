// Demosaic method 0 (bilinear, in the working buffer with its margin), method 2 (nearest
// neighbour through the imaging kit) and the kit's AHD demosaic, 8-bit and 16-bit.
#include <atomic>

#include "Demosaic.h"
#include "Parallel.h"
#include "imagekit.h"

namespace picwell {
namespace {

// Bilinear interpolation of one region row whose sites alternate First, Second, First, ...
// Only measured samples are read, so the buffer is completed in place.
template <class T, bool RedRow, bool FirstIsGreen>
void BilinearRow(T* px, int W, ptrdiff_t stride, uint32_t maxValue) {
  auto lim = [&](uint32_t v) -> T {
    if constexpr (sizeof(T) == 1) {
      return static_cast<T>(v);
    } else {
      return static_cast<T>(v > maxValue ? maxValue : v);
    }
  };
  // The colour measured at the row's red or blue sites, and the other one.
  constexpr ptrdiff_t kOwn = RedRow ? 2 : 0;
  constexpr ptrdiff_t kOther = RedRow ? 0 : 2;
  constexpr ptrdiff_t kG = 1;
  auto green = [&](T* p) {
    // Own colour from left and right, the other from above and below.
    p[kOwn] = lim((static_cast<uint32_t>(p[kOwn - 3]) + p[kOwn + 3]) >> 1);
    p[kOther] = lim((static_cast<uint32_t>(p[kOther - stride]) + p[kOther + stride]) >> 1);
  };
  auto colour = [&](T* p) {
    p[kG] = lim((static_cast<uint32_t>(p[kG - 3]) + p[kG + 3] + p[kG - stride] + p[kG + stride]) >> 2);
    p[kOther] = lim((static_cast<uint32_t>(p[kOther - stride - 3]) + p[kOther - stride + 3] + p[kOther + stride - 3] +
                     p[kOther + stride + 3]) >> 2);
  };
  int c = 0;
  for (; c + 1 < W; c += 2, px += 6) {
    if constexpr (FirstIsGreen) {
      green(px);
      colour(px + 3);
    } else {
      colour(px);
      green(px + 3);
    }
  }
  if (c < W) {
    if constexpr (FirstIsGreen) green(px); else colour(px);
  }
}

template <class T>
void BilinearRows(DemosaicFrame<T>& f, int r0, int r1) {
  const int W = static_cast<int>(f.W);
  const ptrdiff_t stride = static_cast<ptrdiff_t>(f.stride);
  for (int r = r0; r < r1; ++r) {
    T* px = f.Px(r, 0);
    const bool redRow = f.RowPhase(r) == 0;
    // Column 0 is green when its column phase equals the row phase.
    const bool firstGreen = f.ColPhase(0) == f.RowPhase(r);
    if (redRow) {
      if (firstGreen) BilinearRow<T, true, true>(px, W, stride, f.maxValue);
      else BilinearRow<T, true, false>(px, W, stride, f.maxValue);
    } else {
      if (firstGreen) BilinearRow<T, false, true>(px, W, stride, f.maxValue);
      else BilinearRow<T, false, false>(px, W, stride, f.maxValue);
    }
  }
}

template <class T>
bool Bilinear(DemosaicFrame<T>& f) {
  BilinearRows(f, 0, static_cast<int>(f.H));
  return true;
}

// Arguments of the kit's colour-filter-array calls for the frame. The source's first row is the
// region's first row, so the region of interest starts at row 0 and the row phase there
// includes b y; the region starts at column b x of the source row, whose column 0 has the
// column phase of the Bayer code.
struct KitArgs {
  IppiRect roi;
  IppiSize size;
  IppiBayerGrid grid;
};
template <class T>
KitArgs MakeKitArgs(const DemosaicFrame<T>& f) {
  const DemosaicCall& c = *f.call;
  const uint32_t code = (c.bayer & 3u) ^ ((f.b * c.y) & 1u);
  KitArgs a;
  a.roi = IppiRect{static_cast<int>(f.b * c.x), 0, static_cast<int>(f.W), static_cast<int>(f.H)};
  a.size = IppiSize{static_cast<int>(c.width), static_cast<int>(f.H)};
  a.grid = static_cast<IppiBayerGrid>(KVN2IPPBayerOffset(code));
  return a;
}

// The kit forms each row from that row and its cell partner alone, so strips of rows of the
// region (same frame size and grid) give the rows of one whole call.
template <class T>
bool Nearest(DemosaicFrame<T>& f) {
  if (f.W == 0 || f.H == 0) return true;
  const KitArgs a = MakeKitArgs(f);
  const T* src = static_cast<const T*>(f.call->src);
  const int srcStep = static_cast<int>(f.call->width * sizeof(T));
  const int dstStep = static_cast<int>(3 * f.W * sizeof(T));
  std::atomic<bool> ok{true};
  ParallelRows(static_cast<int>(f.H), static_cast<int>(f.W), [&](int r0, int r1) {
    IppiRect roi = a.roi;
    roi.y = r0;
    roi.height = r1 - r0;
    T* dst = f.buf + static_cast<size_t>(r0) * 3 * f.W;
    IppStatus st;
    if constexpr (sizeof(T) == 1)
      st = ippiCFAToRGB_8u_C1C3R(src, roi, a.size, srcStep, dst, dstStep, a.grid, 0);
    else
      st = ippiCFAToRGB_16u_C1C3R(src, roi, a.size, srcStep, dst, dstStep, a.grid, 0);
    if (st != ippStsNoErr) ok.store(false);
  });
  return ok.load();
}

template <class T>
bool Ahd(DemosaicFrame<T>& f) {
  if (f.W == 0 || f.H == 0) return true;
  const KitArgs a = MakeKitArgs(f);
  const T* src = static_cast<const T*>(f.call->src);
  const int srcStep = static_cast<int>(f.call->width * sizeof(T));
  const int dstStep = static_cast<int>(3 * f.W * sizeof(T));
  IppStatus st;
  if constexpr (sizeof(T) == 1)
    st = ippiDemosaicAHD_8u_C1C3R(src, a.roi, a.size, srcStep, f.buf, dstStep, a.grid, nullptr, 0);
  else
    st = ippiDemosaicAHD_16u_C1C3R(src, a.roi, a.size, srcStep, f.buf, dstStep, a.grid, nullptr, 0);
  if (st != ippStsNoErr) return false;
  if constexpr (sizeof(T) == 2) {
    // Interpolated samples stay within the source's own range.
    const size_t n = 3 * static_cast<size_t>(f.W) * f.H;
    for (size_t i = 0; i < n; ++i)
      if (f.buf[i] > f.maxValue) f.buf[i] = static_cast<T>(f.maxValue);
  }
  return true;
}

}  // namespace

void DemosaicBilinearRows(DemosaicFrame<uint8_t>& f, int r0, int r1) { BilinearRows(f, r0, r1); }
void DemosaicBilinearRows(DemosaicFrame<uint16_t>& f, int r0, int r1) { BilinearRows(f, r0, r1); }
bool DemosaicBilinear(DemosaicFrame<uint8_t>& f) { return Bilinear(f); }
bool DemosaicBilinear(DemosaicFrame<uint16_t>& f) { return Bilinear(f); }
bool DemosaicNearest(DemosaicFrame<uint8_t>& f) { return Nearest(f); }
bool DemosaicNearest(DemosaicFrame<uint16_t>& f) { return Nearest(f); }
bool DemosaicAHD(DemosaicFrame<uint8_t>& f) { return Ahd(f); }
bool DemosaicAHD(DemosaicFrame<uint16_t>& f) { return Ahd(f); }

}  // namespace picwell
