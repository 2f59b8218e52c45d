// The planar run of the in-house demosaic methods: the planes in the working buffer and the
// output of whole rows (see DemosaicPlanar.h).
#include "DemosaicPlanar.h"

#include <cstring>
#include <vector>

#include "DemosaicKernels.h"
#include "Output.h"
#include "Parallel.h"
#include "Slots.h"

namespace picwell {
namespace {

template <class T>
void RowMargins(T* row, int W) {
  row[-2] = row[0];
  row[-1] = row[1];
  row[W] = row[W - 2];
  row[W + 1] = row[W - 1];
}

// Rows -2, -1, H, H + 1 of a plane repeat rows 0, 1, H - 2, H - 1 (margin columns included).
template <class T>
void RowsMargin(T* plane, ptrdiff_t pitch, int W, int H) {
  const size_t bytes = static_cast<size_t>(W + 4) * sizeof(T);
  auto row = [&](int r) { return plane + r * pitch - 2; };
  std::memcpy(row(-2), row(0), bytes);
  std::memcpy(row(-1), row(1), bytes);
  std::memcpy(row(H), row(H - 2), bytes);
  std::memcpy(row(H + 1), row(H - 1), bytes);
}

// Rows -2, -1, H, H + 1 of a half plane repeat rows 0, 1, H - 2, H - 1 (from element -1).
template <class T>
void HalfRowsMargin(T* half, ptrdiff_t hp, int H) {
  const size_t bytes = static_cast<size_t>(hp - 1) * sizeof(T);
  auto row = [&](int r) { return half + r * hp - 1; };
  std::memcpy(row(-2), row(0), bytes);
  std::memcpy(row(-1), row(1), bytes);
  std::memcpy(row(H), row(H - 2), bytes);
  std::memcpy(row(H + 1), row(H - 1), bytes);
}

template <class T>
void Build(const DemosaicFrame<T>& f, bool green, Planes<T>& p) {
  const int W = static_cast<int>(f.W), H = static_cast<int>(f.H);
  p.pitch = W + 4;
  const size_t planeSize = static_cast<size_t>(W + 4) * (H + 4);
  p.m = f.buf + 2 * p.pitch + 2;
  p.g = green ? p.m + planeSize : p.m;
  const DemosaicKernelSet& k = Kernels();
  ParallelRows(H, W, [&](int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      const T* s = f.src + static_cast<ptrdiff_t>(r) * f.srcPitch;
      T* m = p.m + r * p.pitch;
      const bool smooth = r != 0 && r != H - 1;
      const int gpar = ((f.q0 ^ f.RowPhase(r)) & 1u) == 0 ? 0 : 1;
      if constexpr (sizeof(T) == 1)
        k.measuredRow8(s, s - f.srcPitch, s + f.srcPitch, W, smooth, gpar, m);
      else
        k.measuredRow16(s, s - f.srcPitch, s + f.srcPitch, W, smooth, gpar, false, m);
      RowMargins(m, W);
      if (green) std::memcpy(p.g + r * p.pitch - 2, m - 2, static_cast<size_t>(W + 4) * sizeof(T));
    }
  });
  RowsMargin(p.m, p.pitch, W, H);
  if (green) RowsMargin(p.g, p.pitch, W, H);
}

template <class T>
void GreenMargin(const DemosaicFrame<T>& f, const Planes<T>& p) {
  const int W = static_cast<int>(f.W), H = static_cast<int>(f.H);
  for (int r = 0; r < H; ++r) RowMargins(p.g + r * p.pitch, W);
  RowsMargin(p.g, p.pitch, W, H);
}

template <class T>
uint32_t PixelBytes(uint32_t fmt) {
  switch (fmt) {
    case 2: return 3;
    case 3: case 4: return 4;
    case 5: return 1;
    case 6: return 2;
    default: return 6;
  }
}

// Output rows o0..o1 - 1: fn(r, out) forms each region row, which goes to the destination
// directly or through the output conversion (rows: scratch of the strip).
template <class T, class Fn>
void EmitStrip(const DemosaicFrame<T>& f, Fn&& fn, int o0, int o1, std::vector<T>& rows) {
  const DemosaicCall& call = *f.call;
  const int W = static_cast<int>(f.W), b = static_cast<int>(f.b);
  const bool direct = sizeof(T) == 1 && call.fmt == 2 && b == 1;
  const uint32_t bpp = PixelBytes<T>(call.fmt);
  auto* dst = static_cast<uint8_t*>(call.dst);
  if (!direct) rows.resize(3 * static_cast<size_t>(W) * b);
  for (int o = o0; o < o1; ++o) {
    for (int i = 0; i < b; ++i) {
      const int r = o * b + i;
      T* out = direct ? reinterpret_cast<T*>(dst + static_cast<size_t>(r) * W * 3)
                      : rows.data() + 3 * static_cast<size_t>(W) * i;
      fn(r, out);
    }
    if (direct) continue;
    uint8_t* d = dst + static_cast<size_t>(o) * call.outW * bpp;
    if constexpr (sizeof(T) == 1)
      ConvertToOutputFormat8(rows.data(), call.outW, 1, d, call.fmt, call.bin, 0);
    else
      ConvertToOutputFormat16(rows.data(), call.outW, 1, call.srcBits, d, call.fmt, call.lutMode,
                              g_pwUserLUT[call.slot], call.bin, call.outBits, 0);
  }
}

template <class T, class Fn>
void Emit(const DemosaicFrame<T>& f, Fn fn, void* ctx) {
  ParallelFor(static_cast<int>(f.call->outH), 1, static_cast<double>(f.W) * f.H, StripMinimum(), [&](int o0, int o1) {
    std::vector<T> rows;
    EmitStrip(f, [&](int r, T* out) { fn(ctx, r, out); }, o0, o1, rows);
  });
}

// Region row r of the measured plane split by column parity into d0, d1 (elements -1 and up;
// m: scratch of W + 4 samples from column -2).
template <class T>
void SplitRow(const DemosaicFrame<T>& f, const DemosaicKernelSet& k, int r, T* m, T* d0, T* d1) {
  const int W = static_cast<int>(f.W), H = static_cast<int>(f.H);
  const T* s = f.src + static_cast<ptrdiff_t>(r) * f.srcPitch;
  const bool smooth = r != 0 && r != H - 1;
  const int gpar = ((f.q0 ^ f.RowPhase(r)) & 1u) == 0 ? 0 : 1;
  if constexpr (sizeof(T) == 1)
    k.measuredRow8(s, s - f.srcPitch, s + f.srcPitch, W, smooth, gpar, m);
  else
    k.measuredRow16(s, s - f.srcPitch, s + f.srcPitch, W, smooth, gpar, false, m);
  RowMargins(m, W);
  // Whole pairs of columns from column -2, then an odd last column without its pair.
  const int pairs = (W >> 1) + 2;
  const T* pm = m - 2;
  T* p0 = d0 - 1;
  T* p1 = d1 - 1;
  for (int i = 0; i < pairs; ++i) {
    p0[i] = pm[2 * i];
    p1[i] = pm[2 * i + 1];
  }
  if (W & 1) {
    d0[(W + 1) >> 1] = m[W + 1];
    d1[(W + 1) >> 1] = 0;
  }
}

// Halves of the measured plane in the working buffer.
template <class T>
SplitHalves<T> Split(const DemosaicFrame<T>& f) {
  const int W = static_cast<int>(f.W), H = static_cast<int>(f.H);
  const ptrdiff_t hp = (W + 5) / 2 + 2;
  const size_t half = static_cast<size_t>(H + 4) * hp;
  T* m0 = f.buf + 2 * hp + 1;
  T* m1 = m0 + half;
  const DemosaicKernelSet& k = Kernels();
  ParallelRows(H, W, [&](int r0, int r1) {
    std::vector<T> row(static_cast<size_t>(W) + 4);
    for (int r = r0; r < r1; ++r) SplitRow(f, k, r, row.data() + 2, m0 + r * hp, m1 + r * hp);
  });
  HalfRowsMargin(m0, hp, H);
  HalfRowsMargin(m1, hp, H);
  return SplitHalves<T>{m0, m1, hp};
}

// Method 8 on the split planes, in blocks of rows that stay in the cache: for each block of a
// strip, the measured halves of its rows and two more on each side (rows beyond the region
// repeat rows 0, 1, H - 2, H - 1), the green halves of its rows and one more on each side, then
// the output rows. Each strip works in buffers of its own.
constexpr int kGroupBlockRows = 64;

template <class T>
bool GroupRun(DemosaicFrame<T>& f) {
  const DemosaicKernelSet& ks = Kernels();
  const GroupRowKernels<T>& k = [&]() -> const GroupRowKernels<T>& {
    if constexpr (sizeof(T) == 1) return ks.group8;
    else return ks.group16;
  }();
  if (!k.out) return false;
  const int W = static_cast<int>(f.W), H = static_cast<int>(f.H), b = static_cast<int>(f.b);
  const ptrdiff_t hp = (W + 5) / 2 + 2;
  const uint32_t M = f.maxValue;
  const int blockOut = kGroupBlockRows / b > 0 ? kGroupBlockRows / b : 1;
  auto repeat = [H](int j) {
    while (j < 0) j += 2;
    while (j >= H) j -= 2;
    return j;
  };
  ParallelFor(static_cast<int>(f.call->outH), 1, static_cast<double>(W) * H, StripMinimum(), [&](int o0, int o1) {
    const size_t halfRows = static_cast<size_t>(blockOut) * b + 6;
    std::vector<T> buf(4 * halfRows * hp + 1);
    std::vector<T> row(static_cast<size_t>(W) + 4), rows;
    T* m0 = buf.data() + 1;
    T* m1 = m0 + halfRows * hp;
    T* g0 = m1 + halfRows * hp;
    T* g1 = g0 + halfRows * hp;
    const SplitHalves<T> hm{m0, m1, hp}, hg{g0, g1, hp};
    for (int q = o0; q < o1; q += blockOut) {
      const int q1 = q + blockOut < o1 ? q + blockOut : o1;
      const int b0 = q * b, b1 = q1 * b;
      // Local row t holds region row j0 + t; the kernels see the phases of local row 0.
      const int j0 = b0 - 3, n = b1 - b0 + 6;
      const uint32_t pL = f.p0 + static_cast<uint32_t>(j0);
      uint32_t bits = 0;
      for (int t = 0; t < n; ++t) {
        SplitRow(f, ks, repeat(j0 + t), row.data() + 2, m0 + t * hp, m1 + t * hp);
        if constexpr (sizeof(T) == 2)
          bits |= ks.rowBits16(m0 + t * hp, (W + 1) / 2) | ks.rowBits16(m1 + t * hp, W / 2);
      }
      const int gBegin = b0 - 1 > 0 ? b0 - 1 : 0, gEnd = b1 + 1 < H ? b1 + 1 : H;
      const auto green = bits < 4096 ? k.greenNarrow : k.green;
      for (int j = gBegin; j < gEnd; ++j) green(hm, g0, g1, W, pL, f.q0, j - j0, M);
      for (int j : {b0 - 1, b1}) {
        if (j >= 0 && j < H) continue;
        const size_t bytes = static_cast<size_t>(hp - 1) * sizeof(T);
        std::memcpy(g0 + (j - j0) * hp - 1, g0 + (repeat(j) - j0) * hp - 1, bytes);
        std::memcpy(g1 + (j - j0) * hp - 1, g1 + (repeat(j) - j0) * hp - 1, bytes);
      }
      // 16-bit rows take the narrow form when every measured sample and the limit of the
      // greens are below 2^12 (the greens, limited to it, are then too).
      const bool narrow = sizeof(T) == 2 && M < 4096 && bits < 4096;
      const auto out = narrow ? k.outNarrow : k.out;
      EmitStrip(f, [&](int r, T* o) { out(hm, hg, W, pL, f.q0, r - j0, M, o); }, q, q1, rows);
    }
  });
  return true;
}

template <class T>
bool Planar(DemosaicFrame<T>& f, uint32_t method) {
  if (method >= kPlanarMethods) return false;
  const DemosaicKernelSet& ks = Kernels();
  const PlanarRowKernels<T>& k = [&]() -> const PlanarRowKernels<T>& {
    if constexpr (sizeof(T) == 1) return ks.planar8[method];
    else return ks.planar16[method];
  }();
  if (!k.out) return false;
  if (method == 8 && GroupRun(f)) return true;
  const int W = static_cast<int>(f.W), H = static_cast<int>(f.H);
  const uint32_t M = f.maxValue;
  const SplitRowKernels<T>& sk = [&]() -> const SplitRowKernels<T>& {
    if constexpr (sizeof(T) == 1) return ks.split8[method];
    else return ks.split16[method];
  }();
  // Methods with a split form (method 5): the measured halves, then the rows.
  if (sk.out) {
    const SplitHalves<T> h = Split(f);
    EmitRowsWith(f, [&](int r, T* out) { sk.out(h, W, f.p0, f.q0, r, M, out); });
    return true;
  }
  Planes<T> p;
  Build(f, k.green != nullptr, p);
  if (k.green) {
    ParallelRows(H, W, [&](int r0, int r1) {
      for (int r = r0; r < r1; ++r) k.green(p.m, p.g, p.pitch, W, f.p0, f.q0, r, M);
    });
    GreenMargin(f, p);
  }
  EmitRowsWith(f, [&](int r, T* out) { k.out(p.m, p.g, p.pitch, W, f.p0, f.q0, r, M, out); });
  return true;
}

}  // namespace

bool HasPlanarRun(uint32_t method) { return method < kPlanarMethods && Kernels().planar8[method].out; }
bool RunPlanar(DemosaicFrame<uint8_t>& f, uint32_t method) { return Planar(f, method); }
bool RunPlanar(DemosaicFrame<uint16_t>& f, uint32_t method) { return Planar(f, method); }

void BuildPlanes(const DemosaicFrame<uint8_t>& f, bool green, Planes<uint8_t>& p) { Build(f, green, p); }
void BuildPlanes(const DemosaicFrame<uint16_t>& f, bool green, Planes<uint16_t>& p) { Build(f, green, p); }
void FillGreenMargin(const DemosaicFrame<uint8_t>& f, const Planes<uint8_t>& p) { GreenMargin(f, p); }
void FillGreenMargin(const DemosaicFrame<uint16_t>& f, const Planes<uint16_t>& p) { GreenMargin(f, p); }
void EmitRows(const DemosaicFrame<uint8_t>& f, RowFn8 fn, void* ctx) { Emit(f, fn, ctx); }
void EmitRows(const DemosaicFrame<uint16_t>& f, RowFn16 fn, void* ctx) { Emit(f, fn, ctx); }

}  // namespace picwell
