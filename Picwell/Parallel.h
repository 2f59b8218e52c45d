// Conversion threads: one process-wide pool that runs the rows of a conversion step in strips.
// The calling thread takes part; a call that finds the pool busy (another caller converting at
// the same time, or a call from inside a strip) runs its strips itself, so conversions from
// several caller threads stay correct and never wait for each other's strips. Steps split this
// way write only their own rows, so the result is the same for every thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace picwell {

// Threads a conversion may use: n, or the processor's hardware threads when n is 0 (the
// default). Takes effect on the next conversion.
void SetConversionThreads(uint32_t n);
uint32_t ConversionThreads();

// Least work of one strip in pixels (default 65536), below which a step runs on fewer
// threads. Smaller values cut even small frames into many strips (tests use 1).
void SetStripMinimum(uint32_t pixels);
uint32_t StripMinimum();

// Runs fn(ctx, begin, end) over [0, n) in pieces whose bounds are multiples of grain (the last
// one ends at n), at most one piece per thread-share of `cost`: pieces are not made smaller
// than minCost units of cost (cost = n units of work in all). Returns when every piece ran.
using RangeFn = void (*)(void* ctx, int begin, int end);
void ParallelRange(int n, int grain, double cost, double minCost, RangeFn fn, void* ctx);

// The same with a callable fn(begin, end).
template <class Fn>
void ParallelFor(int n, int grain, double cost, double minCost, Fn&& fn) {
  using F = std::remove_reference_t<Fn>;
  ParallelRange(
      n, grain, cost, minCost, [](void* c, int b, int e) { (*static_cast<F*>(c))(b, e); },
      const_cast<void*>(static_cast<const void*>(&fn)));
}

// Rows of a frame of `pixelsPerRow` pixels per row: pieces of whole row pairs, each at least
// StripMinimum() pixels.
template <class Fn>
void ParallelRows(int rows, int pixelsPerRow, Fn&& fn) {
  ParallelFor(rows, 2, static_cast<double>(rows) * pixelsPerRow, StripMinimum(), fn);
}

}  // namespace picwell
