// Imaging kit: integer 2-D filter with a divisor over a region, 8/16-bit samples, 1/3/4
// channels. Sums are exact; the quotient is rounded to nearest with halves away from zero and
// saturated to the sample range (see imagekit_geom.h).
//
// Kernels with no negative weight whose sums stay small (every smoothing kernel) take the fast
// path: rows are accumulated tap by tap in 32-bit chunks, and the rounded division is a
// multiplication by a 2^32 reciprocal, exact for every sum that can occur (checked up front).
// Other kernels go through the plain 64-bit path.
#include "imagekit_geom.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace ikgeom {
namespace {

constexpr int kMaxFastTaps = 49;  // up to 7 x 7 kernels on the fast path
constexpr int kChunk = 1024;      // samples accumulated at a time on the fast path

int64_t RoundDiv(int64_t sum, int64_t div) {
  return sum >= 0 ? (sum + div / 2) / div : -((-sum + div / 2) / div);
}

template <typename T>
T Saturate(int64_t v) {
  constexpr int64_t hi = std::numeric_limits<T>::max();
  return T(v < 0 ? 0 : (v > hi ? hi : v));
}

struct Tap {
  ptrdiff_t offset;  // bytes from the current sample's address in the source
  int32_t weight;
};

// Fast path: non-negative weights, every sum below 2^31.
template <typename T>
void FilterFast(const uint8_t* src, ptrdiff_t srcStep, uint8_t* dst, ptrdiff_t dstStep, Size roi,
                int channels, const Tap* taps, int nTaps, int divisor, bool exactReciprocal) {
  const int samples = roi.width * channels;
  const int64_t half = divisor / 2;
  const uint64_t recip = ((uint64_t(1) << 32) + uint64_t(divisor) - 1) / uint64_t(divisor);
  uint32_t acc[kChunk];
  for (int y = 0; y < roi.height; ++y) {
    const uint8_t* srow = src + y * srcStep;
    T* drow = reinterpret_cast<T*>(dst + y * dstStep);
    for (int s0 = 0; s0 < samples; s0 += kChunk) {
      const int n = std::min(kChunk, samples - s0);
      std::fill(acc, acc + n, uint32_t(half));
      for (int t = 0; t < nTaps; ++t) {
        const T* p = reinterpret_cast<const T*>(srow + taps[t].offset) + s0;
        const uint32_t w = uint32_t(taps[t].weight);
        for (int i = 0; i < n; ++i) acc[i] += w * p[i];
      }
      T* d = drow + s0;
      if (exactReciprocal) {
        for (int i = 0; i < n; ++i) d[i] = Saturate<T>(int64_t((uint64_t(acc[i]) * recip) >> 32));
      } else {
        for (int i = 0; i < n; ++i) d[i] = Saturate<T>(int64_t(acc[i] / uint32_t(divisor)));
      }
    }
  }
}

// General path: any weights, 64-bit sums.
template <typename T>
void FilterGeneral(const uint8_t* src, ptrdiff_t srcStep, uint8_t* dst, ptrdiff_t dstStep, Size roi,
                   int channels, const int32_t* kernel, Size ks, Point anchor, int divisor) {
  const int samples = roi.width * channels;
  for (int y = 0; y < roi.height; ++y) {
    T* drow = reinterpret_cast<T*>(dst + y * dstStep);
    for (int s = 0; s < samples; ++s) {
      int64_t sum = 0;
      for (int j = 0; j < ks.height; ++j) {
        const uint8_t* row = src + (ptrdiff_t(y) + anchor.y - j) * srcStep;
        const T* p = reinterpret_cast<const T*>(row);
        for (int i = 0; i < ks.width; ++i) {
          const int32_t w = kernel[j * ks.width + i];
          if (w != 0) sum += int64_t(w) * p[s + ptrdiff_t(anchor.x - i) * channels];
        }
      }
      drow[s] = Saturate<T>(RoundDiv(sum, divisor));
    }
  }
}

template <typename T>
Status FilterT(const uint8_t* src, ptrdiff_t srcStep, uint8_t* dst, ptrdiff_t dstStep, Size roi,
               int channels, const int32_t* kernel, Size ks, Point anchor, int divisor) {
  constexpr int64_t maxSample = std::numeric_limits<T>::max();
  Tap taps[kMaxFastTaps];
  int nTaps = 0;
  bool fast = int64_t(ks.width) * ks.height <= kMaxFastTaps;
  int64_t weightSum = 0;
  for (int j = 0; fast && j < ks.height; ++j) {
    for (int i = 0; i < ks.width; ++i) {
      const int32_t w = kernel[j * ks.width + i];
      if (w < 0) {
        fast = false;
        break;
      }
      if (w == 0) continue;
      weightSum += w;
      taps[nTaps++] = {(ptrdiff_t(anchor.y) - j) * srcStep + ptrdiff_t(anchor.x - i) * channels * ptrdiff_t(sizeof(T)), w};
    }
  }
  const int64_t maxAcc = maxSample * weightSum + divisor / 2;
  if (fast && maxAcc < (int64_t(1) << 31)) {
    const bool exact = maxAcc * int64_t(divisor) <= (int64_t(1) << 32);
    FilterFast<T>(src, srcStep, dst, dstStep, roi, channels, taps, nTaps, divisor, exact);
  } else {
    FilterGeneral<T>(src, srcStep, dst, dstStep, roi, channels, kernel, ks, anchor, divisor);
  }
  return StsNoErr;
}

}  // namespace

Status Filter(const void* src, int srcStep, void* dst, int dstStep, Size dstRoi, int channels,
              int sampleBytes, const int32_t* kernel, Size kernelSize, Point anchor, int divisor) {
  if (src == nullptr || dst == nullptr || kernel == nullptr) return StsNullPtrErr;
  if (dstRoi.width <= 0 || dstRoi.height <= 0 || kernelSize.width <= 0 || kernelSize.height <= 0)
    return StsSizeErr;
  if ((channels != 1 && channels != 3 && channels != 4) || (sampleBytes != 1 && sampleBytes != 2))
    return StsBadArgErr;
  if (anchor.x < 0 || anchor.y < 0 || anchor.x >= kernelSize.width || anchor.y >= kernelSize.height)
    return StsAnchorErr;
  if (divisor <= 0) return StsDivisorErr;
  const int64_t rowBytes = int64_t(dstRoi.width) * channels * sampleBytes;
  if (srcStep < rowBytes || dstStep < rowBytes || srcStep % sampleBytes != 0 || dstStep % sampleBytes != 0)
    return StsStepErr;
  auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  if (sampleBytes == 1) return FilterT<uint8_t>(s, srcStep, d, dstStep, dstRoi, channels, kernel, kernelSize, anchor, divisor);
  return FilterT<uint16_t>(s, srcStep, d, dstStep, dstRoi, channels, kernel, kernelSize, anchor, divisor);
}

}  // namespace ikgeom
