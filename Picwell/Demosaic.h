// The shared frame of the demosaic methods: the arguments of one conversion, the region and its
// colour phase, the camera slot's working buffer with its two-pixel margin, the per-method
// function signature and the table of methods 0-8.
//
// How a conversion on the demosaic path runs (RunDemosaic, DemosaicFrame.cpp):
//   1. the region is checked: first raw column b*x, W = b*outW columns, H = b*outH rows must lie
//      inside the declared source (b*x + W <= width, H <= height), and the slot's buffer must
//      hold (W + 4) x (H + 4) pixels of three samples; otherwise the call is refused (0);
//   2. layout Prepared: PrepareBGRBuffer fills the buffer (measured samples, smoothed greens,
//      margin replicated at a distance of two); OwnMargin / Packed: nothing is prepared;
//   3. the method's function runs on the frame; false refuses the call (nothing written);
//   4. the output conversion reads the buffer (with margin for Prepared and OwnMargin, packed
//      for Packed) into the destination.
// Regions of at least 2 x 2 in the formats with an output conversion take faster routes with
// the same result: methods 0 and 2 go from the source straight to the destination row by row
// (DemosaicKernels.h), methods 1, 3-6 and 8 take their planar run (DemosaicPlanar.h). Steps 2-4
// go over strips of rows on the conversion threads (Parallel.h).
//
// Contract of a method function (DemosaicFn8 / DemosaicFn16):
//   - works in f.buf; region pixel (r, c) is f.Px(r, c) (three samples B, G, R); for the margin
//     layouts r may run from -2 to H + 1 and c from -2 to W + 1;
//   - reads the source only through f.src / f.S(r, c) inside the region (H rows, W columns)
//     (method 2 hands the source to the imaging kit, which may also read the cell partner
//     column just beside the region, inside the declared width);
//   - stores every computed sample truncated toward zero and limited to 0..f.maxValue
//     (255 for 8-bit sources, 2^srcBits - 1 for 16-bit ones; use LimitSample);
//   - keeps the frame's border as good as its interior: after a pass that completes a colour on
//     the region's sites, and before a later pass reads that colour at neighbours up to two
//     pixels away, call ReplicateMargin(f) so margin sites carry the completed colours too (a
//     uniform field then stays uniform up to the border); region pixels farther than the
//     stencil from the border are not affected by this;
//   - allocates only where its own description says so and returns false if that fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace picwell {

// Samples of one working-buffer pixel. The type is unsigned: offsets like kGreen - 3 must be
// formed in a signed type (ptrdiff_t) before they index a pixel.
enum Channel : uint32_t { kBlue = 0, kGreen = 1, kRed = 2 };

constexpr uint32_t kMargin = 2;       // pixels of margin on every side of the region
constexpr uint32_t kMethodCount = 9;  // methods 0-8

// Site kind of a region pixel.
enum class Site : uint8_t {
  GreenOnRedRow,   // p = 0, q = 0
  Red,             // p = 0, q = 1
  Blue,            // p = 1, q = 0
  GreenOnBlueRow,  // p = 1, q = 1
};
constexpr Site SiteOf(uint32_t p, uint32_t q) {
  return p == 0 ? (q == 0 ? Site::GreenOnRedRow : Site::Red) : (q == 0 ? Site::Blue : Site::GreenOnBlueRow);
}
// The one channel a site measures.
constexpr Channel MeasuredChannel(Site s) {
  return s == Site::Red ? kRed : s == Site::Blue ? kBlue : kGreen;
}
// Row phase p and column phase q of region pixel (0, 0): region rows with p = 0 hold red and
// green sites, p = 1 green and blue; columns likewise with q (q = 1 red, q = 0 blue).
constexpr uint32_t RowPhase0(uint32_t bayer, uint32_t b, uint32_t y) { return (bayer + b * y) & 1u; }
constexpr uint32_t ColPhase0(uint32_t bayer, uint32_t b, uint32_t x) { return ((bayer >> 1) + b * x) & 1u; }
// Site of region pixel (r, c) for a conversion with these arguments.
constexpr Site SiteKind(uint32_t bayer, uint32_t b, uint32_t x, uint32_t y, int r, int c) {
  return SiteOf((RowPhase0(bayer, b, y) + static_cast<uint32_t>(r)) & 1u,
                (ColPhase0(bayer, b, x) + static_cast<uint32_t>(c)) & 1u);
}

// Stores a computed sample: truncated value v limited to 0..maxValue.
template <class T>
inline T LimitSample(int64_t v, uint32_t maxValue) {
  if (v < 0) return 0;
  if (v > static_cast<int64_t>(maxValue)) return static_cast<T>(maxValue);
  return static_cast<T>(v);
}

// The arguments of one conversion on the demosaic path, as ImgConvert8/ImgConvert16 got them.
struct DemosaicCall {
  uint32_t slot;
  uint32_t method;     // algo & 0xFF
  uint32_t threshold;  // (algo >> 8) & 0xFF, method 1
  uint32_t width;      // source row pitch in samples
  uint32_t height;     // source rows
  uint32_t bayer;
  uint32_t bin;        // 0-3; b = bin + 1
  uint32_t fmt;
  uint32_t lutMode;    // 16-bit only
  uint32_t x, y;       // window origin in output pixels
  uint32_t outW, outH;
  uint32_t outBits;    // 16-bit only
  uint32_t srcBits;    // 8 for 8-bit sources
  const void* src;     // source frame: its first row is the region's first row
  void* dst;
  // cutW x cutH output pixels from (cutX, cutY) of the window alone go to dst, in rows of cutW
  // pixels (cutW 0: the whole window).
  uint32_t cutX = 0, cutY = 0, cutW = 0, cutH = 0;
};

// Layout of the working buffer that a method leaves for the output conversion.
enum class FrameLayout : uint8_t {
  Prepared,   // PrepareBGRBuffer runs first; margin layout (pitch W + 4)
  OwnMargin,  // the method writes the margin layout itself
  Packed,     // the method writes W x H pixels without margin (pitch W)
};

// The working frame a method runs on.
template <class T>
struct DemosaicFrame {
  const DemosaicCall* call;
  T* buf;            // the slot's working buffer, first sample
  size_t bufBytes;   // its size
  uint32_t W, H;     // region size in pixels
  uint32_t b;        // block side bin + 1
  uint32_t p0, q0;   // row and column phase of region pixel (0, 0)
  uint32_t maxValue; // limit of computed samples
  uint32_t srcBits;  // 8 for 8-bit sources
  uint32_t threshold;
  const T* src;      // region pixel (0, 0) in the source: call->src + b * x
  uint32_t srcPitch; // samples between source rows
  T* origin;         // buffer pixel of region (0, 0)
  size_t stride;     // samples between buffer rows: 3 (W + 4) with margin, 3 W packed

  T* Px(int r, int c) const {
    return origin + static_cast<ptrdiff_t>(r) * static_cast<ptrdiff_t>(stride) + 3 * static_cast<ptrdiff_t>(c);
  }
  // Source sample of region pixel (r, c), 0 <= r < H, 0 <= c < W.
  T S(int r, int c) const { return src[static_cast<ptrdiff_t>(r) * srcPitch + c]; }
  uint32_t RowPhase(int r) const { return (p0 + static_cast<uint32_t>(r)) & 1u; }
  uint32_t ColPhase(int c) const { return (q0 + static_cast<uint32_t>(c)) & 1u; }
  Site SiteAt(int r, int c) const { return SiteOf(RowPhase(r), ColPhase(c)); }
};

// A method's interpolation step; false refuses the conversion (for example no memory).
using DemosaicFn8 = bool (*)(DemosaicFrame<uint8_t>& f);
using DemosaicFn16 = bool (*)(DemosaicFrame<uint16_t>& f);

// One entry of the method table. A null function means the method is not available in this
// build: a conversion with it is refused (0).
// planar: the method also has a planar run (DemosaicPlanar.h), which writes the destination
// itself and is taken for regions of at least 2 x 2 in the formats it can write; the result is
// the same as run8 / run16 with the layout's steps.
struct DemosaicMethod {
  uint32_t number;
  const char* name;
  FrameLayout layout;
  DemosaicFn8 run8;
  DemosaicFn16 run16;
  bool planar = false;
};

// The table of methods 0-8 (DemosaicMethods.cpp) and its lookup; null above 8.
extern const DemosaicMethod kDemosaicMethods[kMethodCount];
const DemosaicMethod* FindDemosaicMethod(uint32_t method);

// Runs a conversion on the demosaic path (steps 1-4 above). Returns false when refused.
bool RunDemosaic8(const DemosaicCall& call);
bool RunDemosaic16(const DemosaicCall& call);
// The same with a given method entry (call.method is not looked at).
bool RunDemosaic8(const DemosaicMethod& m, const DemosaicCall& call);
bool RunDemosaic16(const DemosaicMethod& m, const DemosaicCall& call);

// Fills the working buffer in the margin layout: every region site gets its measured sample
// (interior greens smoothed with their four diagonal neighbours from the source:
// (4 v + diagonals) / 8; border greens keep v), the two other samples 0; the margin repeats the
// region at a distance of two (region column -2 repeats 0, -1 repeats 1, W repeats W - 2,
// W + 1 repeats W - 1, rows likewise), so the colour layout carries on into it. A region
// narrower or lower than two pixels repeats its nearest pixel's measured sample into the
// margin site's own colour instead.
void PrepareBGRBuffer(uint32_t width, uint32_t bayer, uint32_t bin, uint32_t x, uint32_t y, uint32_t outW,
                      uint32_t outH, const uint8_t* src, uint8_t* buf);
void PrepareBGRBuffer(uint32_t width, uint32_t bayer, uint32_t bin, uint32_t x, uint32_t y, uint32_t outW,
                      uint32_t outH, const uint16_t* src, uint16_t* buf);

// Copies whole region pixels into the margin again at a distance of two (see PrepareBGRBuffer),
// so that margin sites carry every colour completed so far. Margin layouts only.
void ReplicateMargin(DemosaicFrame<uint8_t>& f);
void ReplicateMargin(DemosaicFrame<uint16_t>& f);

// Imaging-kit grid of a Bayer code, red and blue exchanged so the kit's first output sample of
// each pixel is blue: 1 -> 1, 2 -> 0, 3 -> 3, 0 and every other value -> 2.
uint32_t KVN2IPPBayerOffset(uint32_t bayer);

// Methods of this file's frame: 0 bilinear, 2 nearest neighbour (imaging kit), and the kit's
// AHD demosaic (no method number selects it).
bool DemosaicBilinear(DemosaicFrame<uint8_t>& f);
bool DemosaicBilinear(DemosaicFrame<uint16_t>& f);
// Method 0 on region rows r0..r1-1 of the prepared buffer only (the result is the same as one
// pass).
void DemosaicBilinearRows(DemosaicFrame<uint8_t>& f, int r0, int r1);
void DemosaicBilinearRows(DemosaicFrame<uint16_t>& f, int r0, int r1);
bool DemosaicNearest(DemosaicFrame<uint8_t>& f);
bool DemosaicNearest(DemosaicFrame<uint16_t>& f);
// Method 2 from the source straight into the call's destination, with the same result, for
// regions of at least 2 x 2 in the formats PlanarOutputAvailable takes; false (nothing
// written) otherwise.
bool DemosaicNearestDirect(DemosaicFrame<uint8_t>& f);
bool DemosaicNearestDirect(DemosaicFrame<uint16_t>& f);
bool DemosaicAHD(DemosaicFrame<uint8_t>& f);
bool DemosaicAHD(DemosaicFrame<uint16_t>& f);

}  // namespace picwell

// Entry points of the methods with the library's calling convention: 8-bit (slot, width, bayer,
// bin, fmt, x, y, outW, outH, src, dst); 16-bit (slot, width, bayer, bin, fmt, lutMode, x, y,
// outW, outH, src, dst, outBits, srcBits). The height of the source is not passed, so only the
// working-buffer limit is checked. 1 when converted, 0 when refused.
int ImageColorBilinear(uint32_t slot, uint32_t width, uint32_t bayer, uint32_t bin, uint32_t fmt, uint32_t x,
                       uint32_t y, uint32_t outW, uint32_t outH, const uint8_t* src, uint8_t* dst);
int ImageColorBilinear(uint32_t slot, uint32_t width, uint32_t bayer, uint32_t bin, uint32_t fmt,
                       uint32_t lutMode, uint32_t x, uint32_t y, uint32_t outW, uint32_t outH,
                       const uint16_t* src, uint8_t* dst, uint32_t outBits, uint32_t srcBits);
int ImageColorNearNeighbor(uint32_t slot, uint32_t width, uint32_t bayer, uint32_t bin, uint32_t fmt, uint32_t x,
                           uint32_t y, uint32_t outW, uint32_t outH, const uint8_t* src, uint8_t* dst);
int ImageColorNearNeighbor(uint32_t slot, uint32_t width, uint32_t bayer, uint32_t bin, uint32_t fmt,
                           uint32_t lutMode, uint32_t x, uint32_t y, uint32_t outW, uint32_t outH,
                           const uint16_t* src, uint8_t* dst, uint32_t outBits, uint32_t srcBits);
int ImageColorDemosaicAHD(uint32_t slot, uint32_t width, uint32_t bayer, uint32_t bin, uint32_t fmt, uint32_t x,
                          uint32_t y, uint32_t outW, uint32_t outH, const uint8_t* src, uint8_t* dst);
int ImageColorDemosaicAHD(uint32_t slot, uint32_t width, uint32_t bayer, uint32_t bin, uint32_t fmt,
                          uint32_t lutMode, uint32_t x, uint32_t y, uint32_t outW, uint32_t outH,
                          const uint16_t* src, uint8_t* dst, uint32_t outBits, uint32_t srcBits);
