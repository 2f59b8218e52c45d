// Demosaic method 0 (bilinear, in the working buffer with its margin), method 2 (nearest
// neighbour through the imaging kit) and the kit's AHD demosaic, 8-bit and 16-bit.
#include <atomic>
#include <vector>

#include "Demosaic.h"
#include "DemosaicKernels.h"
#include "DemosaicPlanar.h"
#include "Output.h"
#include "Parallel.h"
#include "Slots.h"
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

// Method 2 from the source straight into the destination. The kit's rule gives both pixels of
// a 2 x 2 cell's row the same three samples: the row's own colour and green from the row, the
// other colour from the cell's other row. Each region row is formed cell by cell from its row
// and partner row (the kit's partners: the other row of the cell, at an odd last row the one
// above; the other column of the cell, at the source's odd last column the one to the left).
template <class T>
struct NearestRowArgs {
  const DemosaicFrame<T>* f;
  int j0;  // source column of region column 0
  T lim;   // limit of every sample written
};

template <class T>
void NearestRow(const NearestRowArgs<T>& a, int r, T* out) {
  const DemosaicFrame<T>& f = *a.f;
  const int W = static_cast<int>(f.W), H = static_cast<int>(f.H);
  const int width = static_cast<int>(f.call->width);
  const int rp = (r ^ 1) < H ? (r ^ 1) : r - 1;
  const T* own = f.src + static_cast<ptrdiff_t>(r) * f.srcPitch;
  const T* part = f.src + static_cast<ptrdiff_t>(rp) * f.srcPitch;
  const uint32_t p = f.RowPhase(r);
  const int xChan = p == 0 ? static_cast<int>(kRed) : static_cast<int>(kBlue);
  // Cell position (source column parity) of the row's red or blue sites.
  const int xPos = static_cast<int>((static_cast<uint32_t>(a.j0) + 1u + p + f.q0) & 1u);
  // One pixel from the region columns of its cell's own colour and green.
  auto pixel = [&](int cx, int cg, T* o) {
    auto L = [&](T v) -> T { return v > a.lim ? a.lim : v; };
    o[xChan] = L(own[cx]), o[1] = L(own[cg]), o[2 - xChan] = L(part[cg]);
  };
  int c = 0;
  if (a.j0 & 1) {
    // Region column 0 closes the cell that starts one column to its left.
    if (xPos == 1) pixel(0, -1, out); else pixel(-1, 0, out);
    c = 1;
  }
  const int cells = (W - c) / 2;
  const DemosaicKernelSet& k = Kernels();
  if constexpr (sizeof(T) == 1)
    k.nearestCells8(own + c, part + c, cells, xPos, xChan, out + 3 * c);
  else
    k.nearestCells16(own + c, part + c, cells, xPos, xChan, a.lim, out + 3 * c);
  c += 2 * cells;
  if (c < W) {
    // The last column starts a cell: its partner is the next source column, or the one to the
    // left at the source's odd end.
    const int cp = a.j0 + c + 1 < width ? c + 1 : c - 1;
    if (xPos == 0) pixel(c, cp, out + 3 * c); else pixel(cp, c, out + 3 * c);
  }
}

template <class T>
bool NearestDirect(DemosaicFrame<T>& f) {
  const DemosaicCall& call = *f.call;
  if (f.W < 2 || f.H < 2 || !PlanarOutputAvailable<T>(call.fmt)) return false;
  const int W = static_cast<int>(f.W), b = static_cast<int>(f.b);
  NearestRowArgs<T> a{&f, static_cast<int>(f.b * call.x), static_cast<T>(~T{0})};
  // 16-bit B, G, R words whose output conversion only limits are written in place, limited as
  // they are formed.
  const RowOutput ro = RowOutputOf<T>(call, f.b, true);
  if (ro.words) a.lim = static_cast<T>(ro.wordLimit);
  ParallelFor(static_cast<int>(call.outH), 1, static_cast<double>(f.W) * f.H, StripMinimum(), [&](int o0, int o1) {
    std::vector<T> rows(ro.direct ? 0 : 3 * static_cast<size_t>(W) * b);
    for (int o = o0; o < o1; ++o) {
      for (int i = 0; i < b; ++i) {
        const int r = o * b + i;
        NearestRow(a, r, RowTarget(call, ro, r, i, W, rows.data()));
      }
      if (!ro.direct) ConvertOutputRow(call, rows.data(), o);
    }
  });
  return true;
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
bool DemosaicNearestDirect(DemosaicFrame<uint8_t>& f) { return NearestDirect(f); }
bool DemosaicNearestDirect(DemosaicFrame<uint16_t>& f) { return NearestDirect(f); }
bool DemosaicAHD(DemosaicFrame<uint8_t>& f) { return Ahd(f); }
bool DemosaicAHD(DemosaicFrame<uint16_t>& f) { return Ahd(f); }

}  // namespace picwell
