// The planar run of the in-house demosaic methods: the planes in the working buffer and the
// output of whole rows (see DemosaicPlanar.h).
#include "DemosaicPlanar.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "DemosaicKernels.h"
#include "Output.h"
#include "Parallel.h"
#include "Slots.h"

namespace picwell {
namespace {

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
      T* m = p.m + r * p.pitch;
      FormMeasuredRow(f, k, r, false, m);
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

}  // namespace

void ConvertOutputRow(const DemosaicCall& call, const uint8_t* rows, int o) {
  uint8_t* d = static_cast<uint8_t*>(call.dst) + static_cast<size_t>(o) * call.outW * OutputPixelBytes<uint8_t>(call.fmt);
  ConvertToOutputFormat8(rows, call.outW, 1, d, call.fmt, call.bin, 0);
}
void ConvertOutputRow(const DemosaicCall& call, const uint16_t* rows, int o) {
  uint8_t* d = static_cast<uint8_t*>(call.dst) + static_cast<size_t>(o) * call.outW * OutputPixelBytes<uint16_t>(call.fmt);
  ConvertToOutputFormat16(rows, call.outW, 1, call.srcBits, d, call.fmt, call.lutMode, g_pwUserLUT[call.slot], call.bin,
                          call.outBits, 0);
}

namespace {

// Output rows o0..o1 - 1: fn(r, out) forms each region row, which goes to the destination
// directly or through the output conversion (rows: scratch of the strip).
template <class T, class Fn>
void EmitStrip(const DemosaicFrame<T>& f, Fn&& fn, int o0, int o1, std::vector<T>& rows) {
  const DemosaicCall& call = *f.call;
  const int W = static_cast<int>(f.W), b = static_cast<int>(f.b);
  const RowOutput ro = RowOutputOf<T>(call, f.b, false);
  if (!ro.direct) rows.resize(3 * static_cast<size_t>(W) * b);
  for (int o = o0; o < o1; ++o) {
    for (int i = 0; i < b; ++i) {
      const int r = o * b + i;
      fn(r, RowTarget(call, ro, r, i, W, rows.data()));
    }
    if (!ro.direct) ConvertOutputRow(call, rows.data(), o);
  }
}

template <class T, class Fn>
void Emit(const DemosaicFrame<T>& f, Fn fn, void* ctx) {
  ParallelFor(static_cast<int>(f.call->outH), 1, static_cast<double>(f.W) * f.H, StripMinimum(), [&](int o0, int o1) {
    std::vector<T> rows;
    EmitStrip(f, [&](int r, T* out) { fn(ctx, r, out); }, o0, o1, rows);
  });
}

// Methods 3, 4 and 6 run their passes together in strips of rows small enough to stay in the
// cache: the strip's measured rows with two rows more each side than its greens, its greens with
// one row more each side than its output rows, then its output rows. Rows at the frame's top
// and bottom repeat the region at a distance of two, as the planes' margin does.
bool FusedRun(uint32_t method) { return method == 3 || method == 4 || method == 6; }

template <class T>
void FusedStrips(const DemosaicFrame<T>& f, const PlanarRowKernels<T>& wide, const NarrowRowKernels16& narrow) {
  const DemosaicCall& call = *f.call;
  const int W = static_cast<int>(f.W), H = static_cast<int>(f.H), b = static_cast<int>(f.b);
  const uint32_t M = f.maxValue;
  // 16-bit B, G, R words whose output conversion only limits are written in place too, then
  // limited, as 8-bit B, G, R is.
  const RowOutput ro = RowOutputOf<T>(call, f.b, true);
  const bool direct = ro.direct;
  const uint16_t wordLimit = ro.wordLimit;
  const ptrdiff_t pitch = W + 4;
  const size_t rowBytes = static_cast<size_t>(pitch) * sizeof(T);
  // Output rows per strip: both strip planes within about 256 KiB.
  const int regionRows = static_cast<int>(std::clamp<size_t>((size_t{256} << 10) / (2 * rowBytes), 16, 64));
  const int perStrip = std::max(1, regionRows / b);
  const DemosaicKernelSet& ks = Kernels();
  ParallelFor(static_cast<int>(call.outH), 1, static_cast<double>(f.W) * f.H, StripMinimum(), [&](int o0, int o1) {
    const size_t planeRows = static_cast<size_t>(perStrip) * b + 6;
    std::vector<T> mBuf(planeRows * pitch), gBuf(planeRows * pitch);
    std::vector<T> rows(direct ? 0 : 3 * static_cast<size_t>(W) * b);
    constexpr uint32_t kUnscanned = ~0u;
    std::vector<uint32_t> bits;
    T* const mL = mBuf.data() + 2;
    T* const gL = gBuf.data() + 2;
    for (int s0 = o0; s0 < o1; s0 += perStrip) {
      const int s1 = std::min(o1, s0 + perStrip);
      const int r0 = s0 * b, r1 = s1 * b;
      // Local row 0 is region row lo; the kernels see local rows with the phase moved along.
      const int lo = std::max(r0 - 3, -2), hi = std::min(r1 + 3, H + 2);
      const uint32_t p0 = f.p0 + static_cast<uint32_t>(lo);
      // The bits of source rows max(lo - 1, 0) .. min(hi, H - 1), each scanned once.
      const int b0 = std::max(lo - 1, 0);
      bits.assign(static_cast<size_t>(std::min(hi + 1, H) - b0), kUnscanned);
      auto sourceBits = [&](int rr) {
        uint32_t& v = bits[static_cast<size_t>(rr - b0)];
        if (v == kUnscanned)
          v = ks.rowBits16(reinterpret_cast<const uint16_t*>(f.src + static_cast<ptrdiff_t>(rr) * f.srcPitch), W);
        return v;
      };
      auto mRow = [&](int r) { return mL + (r - lo) * pitch; };
      auto gRow = [&](int r) { return gL + (r - lo) * pitch; };
      for (int r = lo; r < hi; ++r) {
        const int rr = r < 0 ? r + 2 : (r >= H ? r - 2 : r);
        T* m = mRow(r);
        bool narrow = false;  // rows below 2^13 take the 16-bit-lane form
        if constexpr (sizeof(T) == 2)
          narrow = rr != 0 && rr != H - 1 &&
                   ((sourceBits(rr - 1) | sourceBits(rr) | sourceBits(rr + 1)) >> 13) == 0;
        FormMeasuredRow(f, ks, rr, narrow, m);
        RowMargins(m, W);
        std::memcpy(gRow(r) - 2, m - 2, rowBytes);
      }
      // 16-bit strips whose every source sample lies below 2^narrow.bits take the method's
      // 16-bit-lane kernels.
      // B, G, R words written in place need no limit where every source sample, and so every
      // value the strip forms (limited to M or a mean of samples), lies within the limit.
      const PlanarRowKernels<T>* kp = &wide;
      bool limit = direct;
      if constexpr (sizeof(T) == 2) {
        uint32_t all = 0;
        for (int rr = b0; rr < std::min(hi + 1, H); ++rr) all |= sourceBits(rr);
        if (narrow.bits != 0 && (all >> narrow.bits) == 0) kp = &narrow.k;
        if (wordLimit >= M && all <= wordLimit) limit = false;
      }
      const PlanarRowKernels<T>& k = *kp;
      const int g0 = std::max(r0 - 1, 0), g1 = std::min(r1 + 1, H);
      for (int r = g0; r < g1; ++r) {
        k.green(mL, gL, pitch, W, p0, f.q0, r - lo, M);
        RowMargins(gRow(r), W);
      }
      if (r0 == 0) std::memcpy(gRow(-1) - 2, gRow(1) - 2, rowBytes);
      if (r1 == H) std::memcpy(gRow(H) - 2, gRow(H - 2) - 2, rowBytes);
      for (int o = s0; o < s1; ++o) {
        for (int i = 0; i < b; ++i) {
          const int r = o * b + i;
          T* out = RowTarget(call, ro, r, i, W, rows.data());
          k.out(mL, gL, pitch, W, p0, f.q0, r - lo, M, out);
          if constexpr (sizeof(T) == 2)
            if (limit) ks.limitRow16(out, 3 * static_cast<size_t>(W), wordLimit);
        }
        if (!direct) ConvertOutputRow(call, rows.data(), o);
      }
    }
  });
}

// Region row r of the measured plane split by column parity into d0, d1 (elements -1 and up;
// m: scratch of W + 4 samples from column -2).
template <class T>
void SplitRow(const DemosaicFrame<T>& f, const DemosaicKernelSet& k, int r, T* m, T* d0, T* d1) {
  const int W = static_cast<int>(f.W);
  FormMeasuredRow(f, k, r, false, m);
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
  if (k.green && FusedRun(method)) {
    FusedStrips(f, k, ks.narrow16[method]);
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

void EmitRows(const DemosaicFrame<uint8_t>& f, RowFn8 fn, void* ctx) { Emit(f, fn, ctx); }
void EmitRows(const DemosaicFrame<uint16_t>& f, RowFn16 fn, void* ctx) { Emit(f, fn, ctx); }

}  // namespace picwell
