// The planar run of the in-house demosaic methods. The working buffer holds one plane of
// measured samples (what PrepareBGRBuffer stores in each site's own colour, margin repeating the
// region at a distance of two) and, for the methods with a green pass, one plane of complete
// greens. Passes go over region rows in strips on the conversion threads with the site kinds
// resolved once per row and column parity, and the last pass forms whole B, G, R rows that go
// straight to the destination (8-bit B, G, R at full size) or through the output conversion one
// output row at a time.
//
// The per-site arithmetic of every method is one set of functions over a stencil type
// (DemosaicSiteMath.h): the buffer Stencil of the frame functions or the planes' stencil of the
// row kernels (DemosaicKernels.h), so both forms compute the same values by construction.
// Method 8 runs instead on its measured and green planes split by column parity, a block of rows
// at a time in buffers of each strip's own (the rows stay in the cache), with lane forms of its
// arithmetic (DemosaicKernels.inc) that give the frame function's integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Demosaic.h"
#include "DemosaicKernels.h"
#include "Output.h"
#include "Parallel.h"

namespace picwell {

// Region row r of measured samples (each site's own colour, the interior greens smoothed from
// the rows above and below) into m[0 .. W); narrow: a 16-bit row whose three source rows lie
// below 2^13, which takes the 16-bit-lane form.
template <class T>
void FormMeasuredRow(const DemosaicFrame<T>& f, const DemosaicKernelSet& k, int r, bool narrow, T* m) {
  const int W = static_cast<int>(f.W), H = static_cast<int>(f.H);
  const T* s = f.src + static_cast<ptrdiff_t>(r) * f.srcPitch;
  const bool smooth = r != 0 && r != H - 1;
  const int gpar = ((f.q0 ^ f.RowPhase(r)) & 1u) == 0 ? 0 : 1;
  if constexpr (sizeof(T) == 1)
    k.measuredRow8(s, s - f.srcPitch, s + f.srcPitch, W, smooth, gpar, m);
  else
    k.measuredRow16(s, s - f.srcPitch, s + f.srcPitch, W, smooth, gpar, narrow, m);
}
// Columns -2, -1, W, W + 1 of a row repeat columns 0, 1, W - 2, W - 1.
template <class T>
void RowMargins(T* row, int W) {
  row[-2] = row[0];
  row[-1] = row[1];
  row[W] = row[W - 2];
  row[W + 1] = row[W - 1];
}

template <class T>
struct Planes {
  T* m;             // measured plane, region pixel (0, 0)
  T* g;             // green plane (the measured plane when a method has no green pass)
  ptrdiff_t pitch;  // W + 4
};

// Output of whole region rows: rowFn(r, out) writes region row r as W pixels B, G, R. Runs
// in strips of output rows on the conversion threads and converts to the call's format.
using RowFn8 = void (*)(void* ctx, int r, uint8_t* out);
using RowFn16 = void (*)(void* ctx, int r, uint16_t* out);
void EmitRows(const DemosaicFrame<uint8_t>& f, RowFn8 fn, void* ctx);
void EmitRows(const DemosaicFrame<uint16_t>& f, RowFn16 fn, void* ctx);

template <class T, class Fn>
void EmitRowsWith(const DemosaicFrame<T>& f, Fn&& fn) {
  using F = std::remove_reference_t<Fn>;
  EmitRows(f, [](void* c, int r, T* out) { (*static_cast<F*>(c))(r, out); },
           const_cast<void*>(static_cast<const void*>(&fn)));
}

// Whether the call's output format can take the planar run's rows (formats with an output
// conversion; others go the frame-function way).
template <class T>
bool PlanarOutputAvailable(uint32_t fmt) {
  switch (fmt) {
    case 2: case 3: case 4: case 5: return true;
    case 6: case 7: return sizeof(T) == 2;
    default: return false;
  }
}

// Bytes per output pixel of a format that the output conversion produces, 0 for none.
template <class T>
uint32_t OutputPixelBytes(uint32_t fmt) {
  switch (fmt) {
    case 2: return 3;
    case 3:
    case 4: return 4;
    case 5: return 1;
    case 6: return sizeof(T) == 2 ? 2 : 0;
    case 7: return sizeof(T) == 2 ? 6 : 0;
    default: return 0;
  }
}

// How the rows of a call reach the destination: formed in place for 8-bit B, G, R at full size
// and, where the run allows it (words), for 16-bit B, G, R words at full size whose output
// conversion only limits the samples (no shift, no gain): then to wordLimit. Otherwise each
// output row goes through the output conversion.
struct RowOutput {
  bool direct = false;
  bool words = false;
  uint16_t wordLimit = 0xFFFF;
};
template <class T>
RowOutput RowOutputOf(const DemosaicCall& call, uint32_t b, bool words) {
  RowOutput o;
  if (b != 1) return o;
  if constexpr (sizeof(T) == 1) {
    o.direct = call.fmt == 2;
  } else {
    const uint32_t wordBits = call.outBits / 3;
    const uint32_t gain = IsLookupMode(call.lutMode) ? 0 : call.lutMode;
    o.words = words && call.fmt == 7 && static_cast<uint64_t>(wordBits) + gain == call.srcBits;
    o.direct = o.words;
    o.wordLimit = static_cast<uint16_t>(wordBits >= 16 ? 0xFFFFu : (1u << wordBits) - 1);
  }
  return o;
}
// Where region row r, the i-th of its output row, is formed: in the destination, or in rows
// (the strip's scratch of b rows of W pixels).
template <class T>
T* RowTarget(const DemosaicCall& call, const RowOutput& o, int r, int i, int W, T* rows) {
  if (o.direct) return reinterpret_cast<T*>(static_cast<uint8_t*>(call.dst) + static_cast<size_t>(r) * W * 3 * sizeof(T));
  return rows + 3 * static_cast<size_t>(W) * i;
}
// Output row o of the call from the b region rows in rows, through the output conversion.
void ConvertOutputRow(const DemosaicCall& call, const uint8_t* rows, int o);
void ConvertOutputRow(const DemosaicCall& call, const uint16_t* rows, int o);

// Whether the method has a planar run, and the run: planes, green pass, last pass into the
// destination (the frame's region must be at least 2 x 2, the format PlanarOutputAvailable).
bool HasPlanarRun(uint32_t method);
bool RunPlanar(DemosaicFrame<uint8_t>& f, uint32_t method);
bool RunPlanar(DemosaicFrame<uint16_t>& f, uint32_t method);

}  // namespace picwell
