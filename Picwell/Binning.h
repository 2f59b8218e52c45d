// Binning and pixel-format kernels: the last loop of every conversion. Each kernel combines
// blocks of N x N source pixels (the block's sum divided by N, the binning factor), reduces the
// sample width with a gain shift and a limit, and writes one output pixel format:
//   ImageBinning      one sample per pixel in and out (grey or raw mosaic)
//   ImageBGRBinning   B, G, R in; B, G, R out
//   ImageARGBBinning  B, G, R in; four bytes out: byte 1 red, 2 green, 3 blue, byte 0 untouched
//   ImageGrayBinning  B, G, R in; grey out, trunc((0.299 R + 0.587 G) + 0.114 B) in double
// over the sources u8*, u16* and CLutTransform (u16 samples seen through a 1024-entry table)
// and the destinations u8* and u16*. The block size is a template parameter, so every
// combination is its own instance with no format or size tests in the inner loop.
//
// Common arguments: (source, pitch in pixels, srcBits, dst, outW, outH, outBits, shift).
// Every sample is shifted right by c = srcBits - outBits - shift before it is summed; a
// negative c shifts left by -c instead (brightening, limited like any other value). The limit
// is (2^outBits - 1) taken modulo 256 for byte destinations and 65536 for u16 destinations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace picwell {

// d[i] = min(s[i] >> shift, limit) for i < n, as the kernels below compute it for 16-bit
// sources without binning (shift <= 31, limit below 2^8 or 2^16 by destination); built for
// several instruction sets and chosen at run time (Output.cpp).
void ReduceSamples16(const uint16_t* s, uint8_t* d, size_t n, uint32_t shift, uint32_t limit);
void ReduceSamples16(const uint16_t* s, uint16_t* d, size_t n, uint32_t shift, uint32_t limit);

// A u16 source seen through a ten-to-eight-bit table: element i is
// table[min(samples[i] >> shift, 1023)].
struct CLutTransform {
  const uint8_t* table;
  const uint16_t* samples;
  uint32_t shift;
};

namespace binning_detail {

inline uint32_t Load(const uint8_t* s, size_t i) { return s[i]; }
inline uint32_t Load(const uint16_t* s, size_t i) { return s[i]; }
inline uint32_t Load(const CLutTransform& s, size_t i) {
  const uint32_t k = static_cast<uint32_t>(s.samples[i]) >> s.shift;
  return s.table[k > 1023u ? 1023u : k];
}

template <class D>
inline uint32_t Limit(uint32_t outBits) {
  const uint64_t full = outBits >= 32 ? 0xFFFFFFFFull : ((1ull << outBits) - 1);
  return static_cast<uint32_t>(full & (sizeof(D) == 1 ? 0xFFu : 0xFFFFu));
}

// Per-sample bit reduction: right by c (accumulated in 32 bits) or left by -c (in 64 bits).
struct RightShift {
  using Acc = uint32_t;
  uint32_t n;
  Acc operator()(uint32_t v) const { return v >> n; }
};
struct LeftShift {
  using Acc = uint64_t;
  uint32_t n;
  Acc operator()(uint32_t v) const { return static_cast<uint64_t>(v) << n; }
};

template <unsigned N, unsigned Ch, class S, class R>
inline typename R::Acc BlockSum(const S& src, size_t first, size_t rowElems, const R& red) {
  typename R::Acc sum = 0;
  for (unsigned i = 0; i < N; ++i)
    for (unsigned j = 0; j < N; ++j) sum += red(Load(src, first + i * rowElems + j * Ch));
  return sum / N;
}

template <class A>
inline uint32_t Min(A v, uint32_t limit) {
  return v > static_cast<A>(limit) ? limit : static_cast<uint32_t>(v);
}

// Kind selector: how one output pixel is written from the binned values.
enum class Kind { Mono, BGR, ARGB, Gray };

template <unsigned N, Kind K, class S, class D, class R>
void Run(const S& src, uint32_t pitch, D* dst, uint32_t outW, uint32_t outH, uint32_t limit, const R& red) {
  constexpr unsigned Ch = K == Kind::Mono ? 1 : 3;
  const size_t rowElems = static_cast<size_t>(pitch) * Ch;
  if constexpr (N == 1 && (K == Kind::Mono || K == Kind::BGR)) {
    // One source sample per output sample: a straight pass over each row.
    const size_t n = static_cast<size_t>(outW) * Ch;
    if constexpr (std::is_same_v<S, const uint16_t*> && std::is_same_v<R, RightShift>) {
      for (uint32_t Y = 0; Y < outH; ++Y)
        ReduceSamples16(src + static_cast<size_t>(Y) * rowElems, dst + static_cast<size_t>(Y) * n, n, red.n, limit);
      return;
    }
    for (uint32_t Y = 0; Y < outH; ++Y) {
      const size_t first = static_cast<size_t>(Y) * rowElems;
      D* d = dst + static_cast<size_t>(Y) * n;
      for (size_t i = 0; i < n; ++i) d[i] = static_cast<D>(Min(red(Load(src, first + i)), limit));
    }
    return;
  }
  if constexpr (N == 1 && K == Kind::ARGB) {
    for (uint32_t Y = 0; Y < outH; ++Y) {
      const size_t first = static_cast<size_t>(Y) * rowElems;
      D* d = dst + static_cast<size_t>(Y) * outW * 4;
      for (uint32_t X = 0; X < outW; ++X, d += 4) {
        const size_t e = first + static_cast<size_t>(X) * 3;
        const uint32_t vb = Min(red(Load(src, e)), limit);
        const uint32_t vg = Min(red(Load(src, e + 1)), limit);
        const uint32_t vr = Min(red(Load(src, e + 2)), limit);
        d[1] = static_cast<D>(vr), d[2] = static_cast<D>(vg), d[3] = static_cast<D>(vb);
      }
    }
    return;
  }
  for (uint32_t Y = 0; Y < outH; ++Y) {
    const size_t rowFirst = static_cast<size_t>(Y) * N * rowElems;
    if constexpr (K == Kind::Mono) {
      D* d = dst + static_cast<size_t>(Y) * outW;
      for (uint32_t X = 0; X < outW; ++X)
        d[X] = static_cast<D>(Min(BlockSum<N, 1>(src, rowFirst + static_cast<size_t>(X) * N, rowElems, red), limit));
    } else if constexpr (K == Kind::BGR) {
      D* d = dst + static_cast<size_t>(Y) * outW * 3;
      for (uint32_t X = 0; X < outW; ++X, d += 3) {
        const size_t e = rowFirst + static_cast<size_t>(X) * N * 3;
        d[0] = static_cast<D>(Min(BlockSum<N, 3>(src, e + 0, rowElems, red), limit));
        d[1] = static_cast<D>(Min(BlockSum<N, 3>(src, e + 1, rowElems, red), limit));
        d[2] = static_cast<D>(Min(BlockSum<N, 3>(src, e + 2, rowElems, red), limit));
      }
    } else if constexpr (K == Kind::ARGB) {
      D* d = dst + static_cast<size_t>(Y) * outW * 4;
      for (uint32_t X = 0; X < outW; ++X, d += 4) {
        const size_t e = rowFirst + static_cast<size_t>(X) * N * 3;
        d[3] = static_cast<D>(Min(BlockSum<N, 3>(src, e + 0, rowElems, red), limit));
        d[2] = static_cast<D>(Min(BlockSum<N, 3>(src, e + 1, rowElems, red), limit));
        d[1] = static_cast<D>(Min(BlockSum<N, 3>(src, e + 2, rowElems, red), limit));
      }
    } else {
      D* d = dst + static_cast<size_t>(Y) * outW;
      for (uint32_t X = 0; X < outW; ++X) {
        const size_t e = rowFirst + static_cast<size_t>(X) * N * 3;
        const double vb = static_cast<double>(BlockSum<N, 3>(src, e + 0, rowElems, red));
        const double vg = static_cast<double>(BlockSum<N, 3>(src, e + 1, rowElems, red));
        const double vr = static_cast<double>(BlockSum<N, 3>(src, e + 2, rowElems, red));
        const double yv = (0.299 * vr + 0.587 * vg) + 0.114 * vb;
        const uint64_t yi = static_cast<uint64_t>(yv);
        d[X] = static_cast<D>(yi > limit ? limit : yi);
      }
    }
  }
}

template <unsigned N, Kind K, class S, class D>
void Kernel(const S& src, uint32_t pitch, uint32_t srcBits, D* dst, uint32_t outW, uint32_t outH,
            uint32_t outBits, uint32_t shift) {
  static_assert(N >= 1 && N <= 4, "block sizes 1-4");
  if (outW == 0 || outH == 0) return;
  const uint32_t limit = Limit<D>(outBits);
  const int64_t c = static_cast<int64_t>(srcBits) - outBits - shift;
  if (c >= 0)
    Run<N, K>(src, pitch, dst, outW, outH, limit, RightShift{c > 31 ? 31u : static_cast<uint32_t>(c)});
  else
    Run<N, K>(src, pitch, dst, outW, outH, limit, LeftShift{-c > 32 ? 32u : static_cast<uint32_t>(-c)});
}

}  // namespace binning_detail

template <unsigned N, class S, class D>
void ImageBinning(S src, uint32_t pitch, uint32_t srcBits, D* dst, uint32_t outW, uint32_t outH, uint32_t outBits,
                  uint32_t shift) {
  binning_detail::Kernel<N, binning_detail::Kind::Mono>(src, pitch, srcBits, dst, outW, outH, outBits, shift);
}
template <unsigned N, class S, class D>
void ImageBGRBinning(S src, uint32_t pitch, uint32_t srcBits, D* dst, uint32_t outW, uint32_t outH,
                     uint32_t outBits, uint32_t shift) {
  binning_detail::Kernel<N, binning_detail::Kind::BGR>(src, pitch, srcBits, dst, outW, outH, outBits, shift);
}
template <unsigned N, class S>
void ImageARGBBinning(S src, uint32_t pitch, uint32_t srcBits, uint8_t* dst, uint32_t outW, uint32_t outH,
                      uint32_t outBits, uint32_t shift) {
  binning_detail::Kernel<N, binning_detail::Kind::ARGB>(src, pitch, srcBits, dst, outW, outH, outBits, shift);
}
template <unsigned N, class S, class D>
void ImageGrayBinning(S src, uint32_t pitch, uint32_t srcBits, D* dst, uint32_t outW, uint32_t outH,
                      uint32_t outBits, uint32_t shift) {
  binning_detail::Kernel<N, binning_detail::Kind::Gray>(src, pitch, srcBits, dst, outW, outH, outBits, shift);
}

// Runs the member of a kind with block size bin + 1; bin above 3 writes nothing and returns
// false.
#define PW_BINNING_DISPATCH(kernel, bin, ...)   \
  ((bin) == 0   ? (kernel<1>(__VA_ARGS__), true) \
   : (bin) == 1 ? (kernel<2>(__VA_ARGS__), true) \
   : (bin) == 2 ? (kernel<3>(__VA_ARGS__), true) \
   : (bin) == 3 ? (kernel<4>(__VA_ARGS__), true) \
                : false)

}  // namespace picwell
