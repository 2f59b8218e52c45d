// The per-pixel forms that the row kernels of the read-out replaced, kept as the reference
// of the tests: the background subtraction and single gain of 16-bit frames as the
// corrections computed them (64-bit integers, one division per sample), the byte-by-byte
// 10-bit unpacking is UnpackTenBitScalar, and the dot correction as a plain 3 x 3 scan.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CorrectRows.h"

namespace oracle {

inline int64_t ClampI(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline void SubtractDark(const DarkSubtractPlan& p) {
  const int64_t F = int64_t{1} << p.depth, M = F - 1, G = p.gain, off = p.darkOffset;
  const bool withDarkArrays = p.WithDarkArrays();
  const uint32_t width = p.width;
  for (uint32_t y = 0; y < p.rows; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint64_t i = uint64_t{y} * p.width + x;
      const int64_t k = p.map[p.layout.Row(y) + x];
      const int64_t v = p.img[i];
      int64_t out;
      if (p.type21) {
        out = v <= k ? 0 : (v - k) * G / 1024;
      } else if (!withDarkArrays) {
        if (v <= k) out = 0;
        else out = G <= 1024 ? (v - k) * F / (F - k > 0 ? F - k : 1) : (v - k) * G / 1024;
      } else {
        const int64_t c = int64_t(x) + p.column0;
        const bool odd = c & 1;
        const int64_t lo = odd ? p.darkB[y] : p.darkA[y], hi = odd ? p.darkD[y] : p.darkC[y];
        const int64_t kk = k + lo + (width > 1 ? (hi - lo) * c / int64_t(width - 1) : 0);
        const int64_t u = v + off;
        if (u <= kk) out = 0;
        else out = G <= 1024 ? u - kk : std::min<int64_t>((u - kk) * G / 1024, M);
      }
      p.img[i] = uint16_t(ClampI(out, 0, M));
    }
}

inline void ApplyGain(const GainPlan& p) {
  for (uint32_t y = 0; y < p.rows; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint64_t i = uint64_t{y} * p.width + x;
      const int64_t g = !p.gain ? 1024 : p.frameMap ? p.gain[i] : p.gain[p.layout.Row(y) + x];
      p.img[i] = uint16_t(ClampI(g * int64_t(p.img[i]) / 1024, 0, p.top));
    }
}

template <typename T>
void Dots(T* img, T* work, int W, int H, int dist) {
  std::memcpy(work, img, size_t(W) * H * sizeof(T));
  const ptrdiff_t w = W;
  const ptrdiff_t off[8] = {-dist * w - dist, -dist * w, -dist * w + dist, -dist,
                            dist,             dist * w - dist, dist * w, dist * w + dist};
  for (int y = dist; y < H - dist; ++y) {
    for (int x = dist; x < W - dist; ++x) {
      const T* p = work + y * w + x;
      T mn = p[off[0]], mx = p[off[0]];
      for (int k = 1; k < 8; ++k) {
        mn = std::min(mn, p[off[k]]);
        mx = std::max(mx, p[off[k]]);
      }
      if (*p < mn) img[y * w + x] = mn;
      else if (*p > mx) img[y * w + x] = mx;
    }
  }
}

}  // namespace oracle
