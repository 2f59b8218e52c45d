// The demosaic frame: region checks, the working buffer with its two-pixel margin
// (PrepareBGRBuffer, ReplicateMargin), the run of one method and its output conversion, and
// the methods' entry points with the library's calling convention.
#include <algorithm>
#include <atomic>
#include <cstring>

#include <vector>

#include "Demosaic.h"
#include "DemosaicInHouse.h"
#include "DemosaicKernels.h"
#include "DemosaicPlanar.h"
#include "Output.h"
#include "Parallel.h"
#include "Slots.h"

namespace picwell {
namespace {

template <class T>
constexpr uint32_t MaxValue(uint32_t srcBits) {
  if constexpr (sizeof(T) == 1) return 255;
  return (srcBits == 0 || srcBits >= 16) ? 0xFFFFu : ((1u << srcBits) - 1);
}

// Margin pixel (r, c) repeats region pixel (Map(r), Map(c)): at a distance of two, clamped to
// the region when it is narrower or lower than two pixels.
inline int MapIndex(int i, int n) {
  int m = i < 0 ? i + 2 : (i >= n ? i - 2 : i);
  return m < 0 ? 0 : (m >= n ? n - 1 : m);
}

// One margin pixel from its region pixel. Same site kind: the whole pixel. Another kind (only
// in regions narrower or lower than two pixels): the measured sample goes into the target
// site's own colour; with `whole` the other two samples come from the region pixel as well.
template <class T>
inline void MarginPixel(const DemosaicFrame<T>& f, int r, int c, bool whole) {
  const int mr = MapIndex(r, static_cast<int>(f.H));
  const int mc = MapIndex(c, static_cast<int>(f.W));
  const T* s = f.Px(mr, mc);
  T* d = f.Px(r, c);
  const Site ss = f.SiteAt(mr, mc), ds = f.SiteAt(r, c);
  if (ss == ds) {
    d[0] = s[0], d[1] = s[1], d[2] = s[2];
    return;
  }
  const Channel sc = MeasuredChannel(ss), dc = MeasuredChannel(ds);
  if (whole) {
    for (int k = 0; k < 3; ++k)
      if (k != static_cast<int>(dc)) d[k] = s[k];
  } else {
    d[0] = d[1] = d[2] = 0;
    d[dc] = s[sc];
  }
}

template <class T>
void FillMargin(const DemosaicFrame<T>& f, bool whole) {
  const int W = static_cast<int>(f.W), H = static_cast<int>(f.H);
  if (W == 0 || H == 0) return;
  if (W >= 2 && H >= 2) {
    // Columns of every region row, then whole rows with their margin columns.
    for (int r = 0; r < H; ++r) {
      std::memcpy(f.Px(r, -2), f.Px(r, 0), 6 * sizeof(T));
      std::memcpy(f.Px(r, W), f.Px(r, W - 2), 6 * sizeof(T));
    }
    const size_t rowBytes = 3 * static_cast<size_t>(W + 4) * sizeof(T);
    std::memcpy(f.Px(-1, -2), f.Px(1, -2), rowBytes);
    std::memcpy(f.Px(-2, -2), f.Px(0, -2), rowBytes);
    std::memcpy(f.Px(H, -2), f.Px(H - 2, -2), rowBytes);
    std::memcpy(f.Px(H + 1, -2), f.Px(H - 1, -2), rowBytes);
    return;
  }
  for (int r = 0; r < H; ++r)
    for (int c : {-2, -1, W, W + 1}) MarginPixel(f, r, c, whole);
  for (int r : {-2, -1, H, H + 1})
    for (int c = -2; c < W + 2; ++c) MarginPixel(f, r, c, whole);
}

template <class T>
DemosaicFrame<T> MarginFrame(uint32_t width, uint32_t bayer, uint32_t bin, uint32_t x, uint32_t y, uint32_t outW,
                             uint32_t outH, const T* src, T* buf) {
  DemosaicFrame<T> f{};
  f.b = bin + 1;
  f.W = f.b * outW;
  f.H = f.b * outH;
  f.p0 = RowPhase0(bayer, f.b, y);
  f.q0 = ColPhase0(bayer, f.b, x);
  f.src = src + static_cast<size_t>(f.b) * x;
  f.srcPitch = width;
  f.buf = buf;
  f.stride = 3 * (static_cast<size_t>(f.W) + 4);
  f.origin = buf + kMargin * f.stride + 3 * kMargin;
  return f;
}

// One region row of measured samples: sites alternate between green and the row's own colour
// (kOwn: red on red rows, blue on blue rows); GreenEven says whether even columns are green;
// Smooth is false on the region's first and last rows.
template <class T, int kOwn, bool GreenEven, bool Smooth>
void PrepareRow(T* d, const T* s, const T* up, const T* dn, int W) {
  auto green = [&](int c, bool interior) {
    uint32_t g = s[c];
    if (Smooth && interior) g = (4 * g + up[c - 1] + up[c + 1] + dn[c - 1] + dn[c + 1]) >> 3;
    T* p = d + 3 * static_cast<ptrdiff_t>(c);
    p[0] = 0, p[1] = static_cast<T>(g), p[2] = 0;
  };
  auto own = [&](int c) {
    T* p = d + 3 * static_cast<ptrdiff_t>(c);
    p[0] = 0, p[1] = 0, p[2] = 0;
    p[kOwn] = s[c];
  };
  if (GreenEven) green(0, false); else own(0);
  if (W == 1) return;
  int c = 1;
  for (; c + 1 < W - 1; c += 2) {
    if (GreenEven) own(c), green(c + 1, true);
    else green(c, true), own(c + 1);
  }
  if (c < W - 1) {
    if (GreenEven) own(c); else green(c, true);
    ++c;
  }
  // Last column: a border pixel.
  if (((W - 1) & 1) == (GreenEven ? 0 : 1)) green(W - 1, false); else own(W - 1);
}

// Measured samples of region rows r0..r1-1 (interior greens smoothed from the source).
template <class T>
void PrepareRows(const DemosaicFrame<T>& f, int r0, int r1) {
  const int W = static_cast<int>(f.W), H = static_cast<int>(f.H);
  if (W == 0) return;
  for (int r = r0; r < r1; ++r) {
    const T* s = f.src + static_cast<ptrdiff_t>(r) * f.srcPitch;
    const T* up = s - f.srcPitch;
    const T* dn = s + f.srcPitch;
    T* d = f.Px(r, 0);
    const uint32_t p = f.RowPhase(r);
    // Column c is green when its column phase equals the row phase.
    const bool greenEven = ((f.q0 ^ p) & 1u) == 0;
    const bool smooth = r != 0 && r != H - 1;
    const int sel = (p == 0 ? 4 : 0) + (greenEven ? 2 : 0) + (smooth ? 1 : 0);
    switch (sel) {
      case 0: PrepareRow<T, 0, false, false>(d, s, up, dn, W); break;
      case 1: PrepareRow<T, 0, false, true>(d, s, up, dn, W); break;
      case 2: PrepareRow<T, 0, true, false>(d, s, up, dn, W); break;
      case 3: PrepareRow<T, 0, true, true>(d, s, up, dn, W); break;
      case 4: PrepareRow<T, 2, false, false>(d, s, up, dn, W); break;
      case 5: PrepareRow<T, 2, false, true>(d, s, up, dn, W); break;
      case 6: PrepareRow<T, 2, true, false>(d, s, up, dn, W); break;
      default: PrepareRow<T, 2, true, true>(d, s, up, dn, W); break;
    }
  }
}

template <class T>
void Prepare(const DemosaicFrame<T>& f) {
  ParallelRows(static_cast<int>(f.H), static_cast<int>(f.W), [&](int r0, int r1) { PrepareRows(f, r0, r1); });
  FillMargin(f, false);
}

template <class T>
bool Output(const DemosaicFrame<T>& f, const T* buf, uint32_t outH, uint8_t* dst, bool margin) {
  const DemosaicCall& c = *f.call;
  if constexpr (sizeof(T) == 1) {
    return ConvertToOutputFormat8(buf, c.outW, outH, dst, c.fmt, c.bin, margin ? 1 : 0);
  } else {
    return ConvertToOutputFormat16(buf, c.outW, outH, c.srcBits, dst, c.fmt, c.lutMode, g_pwUserLUT[c.slot], c.bin,
                                   c.outBits, margin ? 1 : 0);
  }
}

// How 16-bit samples at full size reach 8-bit B, G, R without a table: each sample v of a row
// becomes min(v >> shift, limit), as ConvertToOutputFormat16 reduces it. The bilinear strips
// then write such rows straight into the destination when their samples are narrow.
struct Reduce8 {
  bool on = false;
  uint32_t shift = 0, limit = 0;
};
inline Reduce8 Reduce8Of(const DemosaicCall& call, uint32_t b) {
  Reduce8 r;
  if (b != 1 || call.fmt != 2 || IsLookupMode(call.lutMode)) return r;
  const uint32_t bits = call.outBits / 3;
  const int64_t c = static_cast<int64_t>(call.srcBits) - bits - call.lutMode;
  if (c < 0) return r;  // brightening: the wider loop of the output conversion
  const uint64_t full = bits >= 32 ? 0xFFFFFFFFull : ((1ull << bits) - 1);
  r.on = true;
  r.shift = c > 31 ? 31u : static_cast<uint32_t>(c);
  r.limit = static_cast<uint32_t>(full & 0xFFu);
  return r;
}

// Method 0 from the source straight into the destination, in strips of whole output rows on the
// conversion threads. Each region row is formed from three rows of measured samples (those
// PrepareBGRBuffer would store, the margin repeating rows and columns at a distance of two) by
// the same sums as DemosaicBilinear; 8-bit B, G, R at full size is written in place, as is 8-bit
// B, G, R of narrow 16-bit rows (the kernel reducing each sample as the output conversion
// would); every other row goes through the output conversion one output row at a time.
template <class T>
void BilinearStrip(const DemosaicFrame<T>& f, int out0, int out1, std::atomic<bool>* cutRefused = nullptr) {
  const int W = static_cast<int>(f.W), H = static_cast<int>(f.H), b = static_cast<int>(f.b);
  const DemosaicCall& call = *f.call;
  const DemosaicKernelSet& k = Kernels();
  // 16-bit B, G, R words whose output conversion only limits are written in place too, then
  // limited.
  const RowOutput ro = RowOutputOf<T>(call, f.b, true);
  const bool direct = ro.direct;
  [[maybe_unused]] const Reduce8 to8 = k.bilinearRow16To8 ? Reduce8Of(call, f.b) : Reduce8{};
  const size_t mw = static_cast<size_t>(W) + 2;
  // Three measured rows (columns -1..W) and, unless direct, b region rows of B, G, R.
  std::vector<T> scratch(3 * mw + (direct ? 0 : 3 * static_cast<size_t>(W) * b));
  T* ring[3] = {scratch.data() + 1, scratch.data() + mw + 1, scratch.data() + 2 * mw + 1};
  int ringRow[3] = {-1, -1, -1};
  bool ringNarrow[3] = {false, false, false};  // every sample of the slot's row below 2^13
  // Bits of each source row ORed together, each row scanned once (it is read by three
  // measured rows).
  uint32_t bits[4] = {};
  int bitsRow[4] = {-1, -1, -1, -1};
  [[maybe_unused]] auto rowBits = [&](int q) {
    if (bitsRow[q & 3] != q) {
      bitsRow[q & 3] = q;
      bits[q & 3] = k.rowBits16(reinterpret_cast<const uint16_t*>(f.src + static_cast<ptrdiff_t>(q) * f.srcPitch), W);
    }
    return bits[q & 3];
  };
  // Measured row of region row q (0..H-1), kept in ring slot q % 3.
  auto measured = [&](int q) -> const T* {
    T* m = ring[q % 3];
    if (ringRow[q % 3] == q) return m;
    ringRow[q % 3] = q;
    if constexpr (sizeof(T) == 2) {
      const bool smooth = q != 0 && q != H - 1;
      const uint32_t b = smooth ? rowBits(q - 1) | rowBits(q) | rowBits(q + 1) : rowBits(q);
      ringNarrow[q % 3] = b < (1u << 13);
    }
    FormMeasuredRow(f, k, q, ringNarrow[q % 3], m);
    return m;
  };
  T* rows = scratch.data() + 3 * mw;
  for (int o = out0; o < out1; ++o) {
    bool written = false;  // the output row went straight into the destination
    for (int i = 0; i < b; ++i) {
      const int r = o * b + i;
      // Margin rows repeat the region at a distance of two.
      const int ru = r == 0 ? 1 : r - 1, rd = r == H - 1 ? H - 2 : r + 1;
      const T* mu = measured(ru);
      const T* md = measured(rd);
      const T* m0 = measured(r);
      const bool redRow = f.RowPhase(r) == 0;
      const int gpar = ((f.q0 ^ f.RowPhase(r)) & 1u) == 0 ? 0 : 1;
      T* out = RowTarget(call, ro, r, i, W, rows);
      if constexpr (sizeof(T) == 1)
        k.bilinearRow8(mu, m0, md, W, redRow, gpar, out);
      else {
        const bool narrow = ringNarrow[ru % 3] && ringNarrow[r % 3] && ringNarrow[rd % 3];
        if (call.cutW) {
          // The cut's columns of the row, from the same measured rows: the kernel starts at
          // column cutX and takes the green columns' parity relative to it.
          if (!narrow || !to8.on) {
            cutRefused->store(true, std::memory_order_relaxed);
            return;
          }
          const size_t cutRow = static_cast<size_t>(o - static_cast<int>(call.cutY));
          uint8_t* d = static_cast<uint8_t*>(call.dst) + cutRow * call.cutW * 3;
          const int cx = static_cast<int>(call.cutX);
          k.bilinearRow16To8(mu + cx, m0 + cx, md + cx, static_cast<int>(call.cutW), redRow, gpar ^ (cx & 1),
                             f.maxValue, to8.shift, to8.limit, d);
          written = true;
          continue;
        }
        if (narrow && to8.on) {
          uint8_t* d = static_cast<uint8_t*>(call.dst) + static_cast<size_t>(o) * call.outW * 3;
          k.bilinearRow16To8(mu, m0, md, W, redRow, gpar, f.maxValue, to8.shift, to8.limit, d);
          written = true;  // b == 1: this was the output row's only region row
          continue;
        }
        k.bilinearRow16(mu, m0, md, W, redRow, gpar, f.maxValue, narrow, out);
        if (direct) k.limitRow16(reinterpret_cast<uint16_t*>(out), 3 * static_cast<size_t>(W), ro.wordLimit);
      }
    }
    if (!direct && !written) ConvertOutputRow(call, rows, o);
  }
}

template <class T>
void BilinearDirect(const DemosaicFrame<T>& f) {
  ParallelFor(static_cast<int>(f.call->outH), 1, static_cast<double>(f.W) * f.H,
              StripMinimum(), [&](int o0, int o1) { BilinearStrip(f, o0, o1); });
}

// The cut of the window (call.cutW set) by method 0's strips, which write its rows of 8-bit
// B, G, R straight into the destination: false, the destination partly written, where a row
// is not narrow or the output is not reduced so.
template <class T>
bool BilinearCut(const DemosaicFrame<T>& f) {
  if constexpr (sizeof(T) == 1) {
    return false;
  } else {
    const DemosaicCall& call = *f.call;
    if (!Kernels().bilinearRow16To8 || !Reduce8Of(call, f.b).on) return false;
    std::atomic<bool> refused{false};
    const int y0 = static_cast<int>(call.cutY);
    ParallelFor(static_cast<int>(call.cutH), 1, static_cast<double>(call.cutW) * call.cutH, StripMinimum(),
                [&](int o0, int o1) { BilinearStrip(f, y0 + o0, y0 + o1, &refused); });
    return !refused.load();
  }
}

template <class T>
bool Run(const DemosaicMethod& m, const DemosaicCall& call, bool checkHeight);

// The whole window converted into a buffer of its own, then the cut copied out of it.
template <class T>
bool RunAndCut(const DemosaicMethod& m, const DemosaicCall& call, bool checkHeight) {
  const uint32_t bpp = OutputPixelBytes<T>(call.fmt);
  if (bpp == 0) return false;
  std::vector<uint8_t> whole(static_cast<size_t>(call.outW) * call.outH * bpp);
  DemosaicCall c = call;
  c.cutW = c.cutH = c.cutX = c.cutY = 0;
  c.dst = whole.data();
  if (!Run<T>(m, c, checkHeight)) return false;
  const size_t row = static_cast<size_t>(call.cutW) * bpp;
  for (uint32_t y = 0; y < call.cutH; ++y)
    std::memcpy(static_cast<uint8_t*>(call.dst) + y * row,
                whole.data() + (static_cast<size_t>(call.cutY + y) * call.outW + call.cutX) * bpp, row);
  return true;
}

template <class T>
bool Run(const DemosaicMethod& m, const DemosaicCall& call, bool checkHeight) {
  using Fn = bool (*)(DemosaicFrame<T>&);
  Fn fn;
  if constexpr (sizeof(T) == 1) fn = m.run8; else fn = m.run16;
  if (!fn || call.bin > 3 || !call.src || !call.dst) return false;
  if (call.cutW && (call.cutH == 0 || uint64_t{call.cutX} + call.cutW > call.outW ||
                    uint64_t{call.cutY} + call.cutH > call.outH))
    return false;
  const uint32_t slot = call.slot;
  const size_t bytes = SlotBufferBytes(slot);
  if (bytes == 0) return false;
  const uint64_t b = call.bin + 1;
  const uint64_t W = b * call.outW, H = b * call.outH;
  // The region lies inside the declared source, and the buffer holds it with its margin.
  if (b * call.x + W > call.width) return false;
  if (checkHeight && H > call.height) return false;
  // Tested by division: W and H may each come near 2^34, and their product would wrap.
  if (H + 4 > bytes / ((W + 4) * 3 * sizeof(T))) return false;

  T* buf = reinterpret_cast<T*>(g_pwBGRBuff[slot]);
  DemosaicFrame<T> f = MarginFrame<T>(call.width, call.bayer, call.bin, call.x, call.y, call.outW, call.outH,
                                      static_cast<const T*>(call.src), buf);
  f.call = &call;
  f.bufBytes = bytes;
  f.maxValue = MaxValue<T>(call.srcBits);
  f.srcBits = sizeof(T) == 1 ? 8 : call.srcBits;
  f.threshold = call.threshold;
  const bool margin = m.layout != FrameLayout::Packed;
  if (!margin) {
    f.stride = 3 * static_cast<size_t>(f.W);
    f.origin = buf;
  }
  // Method 0 on regions of two or more pixels each way runs in strips of rows.
  const bool strips = m.layout == FrameLayout::Prepared && fn == static_cast<Fn>(&DemosaicBilinear) &&
                      OutputPixelBytes<T>(call.fmt) != 0 &&
                      f.W >= 2 && f.H >= 2;
  if (call.cutW) {
    if (strips && BilinearCut(f)) return true;
    return RunAndCut<T>(m, call, checkHeight);
  }
  if (strips) {
    BilinearDirect(f);
    return true;
  }
  if (fn == static_cast<Fn>(&DemosaicNearest) && DemosaicNearestDirect(f)) return true;
  if (m.number == 7 && DemosaicHueKimmelDirect(f, fn)) return true;
  if (m.planar && f.W >= 2 && f.H >= 2 && PlanarOutputAvailable<T>(call.fmt)) {
    if (m.number == 1) return DemosaicAdaptiveThresholdPlanar(f);
    if (RunPlanar(f, m.number)) return true;
  }
  if (m.layout == FrameLayout::Prepared) Prepare(f);
  if (!fn(f)) return false;
  const uint32_t bpp = OutputPixelBytes<T>(call.fmt);
  if (bpp == 0) return Output(f, buf, call.outH, static_cast<uint8_t*>(call.dst), margin);
  // Strips of whole output rows on the conversion threads.
  auto* dst = static_cast<uint8_t*>(call.dst);
  const size_t rowPitch = margin ? f.stride : 3 * static_cast<size_t>(f.W);
  ParallelRows(static_cast<int>(call.outH), static_cast<int>(f.W * f.b), [&](int o0, int o1) {
    const size_t r0 = static_cast<size_t>(o0) * f.b;
    Output(f, buf + r0 * rowPitch, static_cast<uint32_t>(o1 - o0), dst + static_cast<size_t>(o0) * call.outW * bpp,
           margin);
  });
  return true;
}

template <class T>
int EntryPoint(const DemosaicMethod& m, uint32_t slot, uint32_t width, uint32_t bayer, uint32_t bin, uint32_t fmt,
               uint32_t lutMode, uint32_t x, uint32_t y, uint32_t outW, uint32_t outH, const T* src, uint8_t* dst,
               uint32_t outBits, uint32_t srcBits) {
  DemosaicCall c{};
  c.slot = slot;
  c.method = m.number;
  c.width = width;
  c.height = 0;
  c.bayer = bayer;
  c.bin = bin;
  c.fmt = fmt;
  c.lutMode = lutMode;
  c.x = x;
  c.y = y;
  c.outW = outW;
  c.outH = outH;
  c.outBits = outBits;
  c.srcBits = srcBits;
  c.src = src;
  c.dst = dst;
  return Run<T>(m, c, false) ? 1 : 0;
}

const DemosaicMethod kAHD = {~0u, "AHD", FrameLayout::Packed, DemosaicAHD, DemosaicAHD};

}  // namespace

void PrepareBGRBuffer(uint32_t width, uint32_t bayer, uint32_t bin, uint32_t x, uint32_t y, uint32_t outW,
                      uint32_t outH, const uint8_t* src, uint8_t* buf) {
  Prepare(MarginFrame(width, bayer, bin, x, y, outW, outH, src, buf));
}
void PrepareBGRBuffer(uint32_t width, uint32_t bayer, uint32_t bin, uint32_t x, uint32_t y, uint32_t outW,
                      uint32_t outH, const uint16_t* src, uint16_t* buf) {
  Prepare(MarginFrame(width, bayer, bin, x, y, outW, outH, src, buf));
}

void ReplicateMargin(DemosaicFrame<uint8_t>& f) { FillMargin(f, true); }
void ReplicateMargin(DemosaicFrame<uint16_t>& f) { FillMargin(f, true); }

uint32_t KVN2IPPBayerOffset(uint32_t bayer) {
  switch (bayer) {
    case 1: return 1;
    case 2: return 0;
    case 3: return 3;
    default: return 2;
  }
}

bool RunDemosaic8(const DemosaicMethod& m, const DemosaicCall& call) { return Run<uint8_t>(m, call, true); }
bool RunDemosaic16(const DemosaicMethod& m, const DemosaicCall& call) { return Run<uint16_t>(m, call, true); }

bool RunDemosaic8(const DemosaicCall& call) {
  const DemosaicMethod* m = FindDemosaicMethod(call.method);
  return m && RunDemosaic8(*m, call);
}
bool RunDemosaic16(const DemosaicCall& call) {
  const DemosaicMethod* m = FindDemosaicMethod(call.method);
  return m && RunDemosaic16(*m, call);
}

}  // namespace picwell

using picwell::EntryPoint;
using picwell::kDemosaicMethods;

int ImageColorBilinear(uint32_t slot, uint32_t width, uint32_t bayer, uint32_t bin, uint32_t fmt, uint32_t x,
                       uint32_t y, uint32_t outW, uint32_t outH, const uint8_t* src, uint8_t* dst) {
  return EntryPoint(kDemosaicMethods[0], slot, width, bayer, bin, fmt, 0, x, y, outW, outH, src, dst, 8, 8);
}
int ImageColorBilinear(uint32_t slot, uint32_t width, uint32_t bayer, uint32_t bin, uint32_t fmt, uint32_t lutMode,
                       uint32_t x, uint32_t y, uint32_t outW, uint32_t outH, const uint16_t* src, uint8_t* dst,
                       uint32_t outBits, uint32_t srcBits) {
  return EntryPoint(kDemosaicMethods[0], slot, width, bayer, bin, fmt, lutMode, x, y, outW, outH, src, dst, outBits,
                    srcBits);
}
int ImageColorNearNeighbor(uint32_t slot, uint32_t width, uint32_t bayer, uint32_t bin, uint32_t fmt, uint32_t x,
                           uint32_t y, uint32_t outW, uint32_t outH, const uint8_t* src, uint8_t* dst) {
  return EntryPoint(kDemosaicMethods[2], slot, width, bayer, bin, fmt, 0, x, y, outW, outH, src, dst, 8, 8);
}
int ImageColorNearNeighbor(uint32_t slot, uint32_t width, uint32_t bayer, uint32_t bin, uint32_t fmt,
                           uint32_t lutMode, uint32_t x, uint32_t y, uint32_t outW, uint32_t outH,
                           const uint16_t* src, uint8_t* dst, uint32_t outBits, uint32_t srcBits) {
  return EntryPoint(kDemosaicMethods[2], slot, width, bayer, bin, fmt, lutMode, x, y, outW, outH, src, dst, outBits,
                    srcBits);
}
int ImageColorDemosaicAHD(uint32_t slot, uint32_t width, uint32_t bayer, uint32_t bin, uint32_t fmt, uint32_t x,
                          uint32_t y, uint32_t outW, uint32_t outH, const uint8_t* src, uint8_t* dst) {
  return EntryPoint(picwell::kAHD, slot, width, bayer, bin, fmt, 0, x, y, outW, outH, src, dst, 8, 8);
}
int ImageColorDemosaicAHD(uint32_t slot, uint32_t width, uint32_t bayer, uint32_t bin, uint32_t fmt,
                          uint32_t lutMode, uint32_t x, uint32_t y, uint32_t outW, uint32_t outH,
                          const uint16_t* src, uint8_t* dst, uint32_t outBits, uint32_t srcBits) {
  return EntryPoint(picwell::kAHD, slot, width, bayer, bin, fmt, lutMode, x, y, outW, outH, src, dst, outBits,
                    srcBits);
}
