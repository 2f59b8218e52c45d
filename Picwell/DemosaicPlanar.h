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
#include "Parallel.h"

namespace picwell {

template <class T>
struct Planes {
  T* m;             // measured plane, region pixel (0, 0)
  T* g;             // green plane (the measured plane when a method has no green pass)
  ptrdiff_t pitch;  // W + 4
};

// Fills the measured plane (and, with green, a copy of it as the green plane) in the slot's
// working buffer. Needs a region of at least 2 x 2.
void BuildPlanes(const DemosaicFrame<uint8_t>& f, bool green, Planes<uint8_t>& p);
void BuildPlanes(const DemosaicFrame<uint16_t>& f, bool green, Planes<uint16_t>& p);
// Repeats the green plane's region into its margin at a distance of two.
void FillGreenMargin(const DemosaicFrame<uint8_t>& f, const Planes<uint8_t>& p);
void FillGreenMargin(const DemosaicFrame<uint16_t>& f, const Planes<uint16_t>& p);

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

// Whether the method has a planar run, and the run: planes, green pass, last pass into the
// destination (the frame's region must be at least 2 x 2, the format PlanarOutputAvailable).
bool HasPlanarRun(uint32_t method);
bool RunPlanar(DemosaicFrame<uint8_t>& f, uint32_t method);
bool RunPlanar(DemosaicFrame<uint16_t>& f, uint32_t method);

}  // namespace picwell
