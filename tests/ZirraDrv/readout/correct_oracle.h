// The per-pixel forms that the row kernels of the read-out replaced, kept as the reference
// of the tests: the background subtraction and single gain of 16-bit frames as the
// corrections computed them (64-bit integers, one division per sample), the byte-by-byte
// 10-bit unpacking is UnpackTenBitScalar, the dot correction as a plain 3 x 3 scan, and the
// subtraction of 8-bit (with and without dark arrays) and 9-bit frames, the single gain of 8-bit frames and the multi-point
// curves as the corrections worked them a pixel at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "CorrectRows.h"

namespace oracle {

inline int64_t ClampI(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The 64-bit conversion of a double as the processor makes it: truncated, and the lowest value
// for one not a number or out of range (where the C++ conversion is undefined).
inline int64_t ToInt64(double r) {
  return r >= -9.2233720368547758e18 && r < 9.2233720368547758e18 ? int64_t(r) : std::numeric_limits<int64_t>::min();
}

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
      if (p.type21 && p.middleRows) {
        const bool middle = int64_t{y} > int64_t{p.rows} / 2 - 3 && int64_t{y} < int64_t{p.rows} / 2 + 2;
        out = v <= k ? 0 : (v - k) * (middle ? p.middleGain : G) / 4096;
      } else if (p.type21) {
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

inline void SubtractDark8(const SmallDarkPlan& p) {
  for (uint32_t y = 0; y < p.rows; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint64_t i = uint64_t{y} * p.width + x;
      const int64_t k = p.map[p.layout.Row(y) + x];
      const int64_t v = p.img8[i];
      const int64_t k8 = (k >> p.shift8) & 255;
      const int64_t out = (v <= k8) ? 0 : (v - k8) * 256 / (256 - k8);
      p.img8[i] = uint8_t(ClampI(out, 0, 255));
    }
}

// 8-bit frames with dark arrays, as the corrections' general per-pixel loop worked them (the
// levels' ramp in signed 64-bit arithmetic: a second level below the first lowers the ramp).
inline void SubtractDarkArrays8(const SmallDarkPlan& p) {
  const int64_t off = p.darkOffset, width = p.width;
  for (uint32_t y = 0; y < p.rows; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint64_t i = uint64_t{y} * p.width + x;
      const int64_t k = p.map[p.layout.Row(y) + x];
      const int64_t v = p.img8[i];
      const int64_t k8 = (k >> p.shift8) & 255;
      const int64_t kk = p.darkA[y] + k8 + (width > 1 ? (int64_t{p.darkC[y]} - p.darkA[y]) * x / (width - 1) : 0);
      const int64_t den = off + 256 - k8;
      const int64_t out = (v + off <= kk || den <= 0) ? 0 : (v + off - kk) * (off + 256) / den;
      p.img8[i] = uint8_t(ClampI(out, 0, 255));
    }
}

inline void SubtractDarkGain9(const SmallDarkPlan& p) {
  for (uint32_t y = 0; y < p.rows; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint64_t i = uint64_t{y} * p.width + x;
      int64_t k = p.map[p.layout.Row(y) + x];
      const int64_t v = p.img16[i];
      const int64_t g = !p.gain ? 1024 : p.frameMap ? p.gain[i] : p.gain[p.layout.Row(y) + x];
      int64_t out;
      k /= 2;
      if (v >= 511) out = 511;
      else if (v <= k) out = 0;
      else out = (v - k) * 512 / (512 - k) * g / 1024;
      p.img16[i] = uint16_t(ClampI(out, 0, 511));
    }
}

inline void ApplyGain8(const GainPlan& p, uint8_t* img8) {
  for (uint32_t y = 0; y < p.rows; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint64_t i = uint64_t{y} * p.width + x;
      const int64_t g = !p.gain ? 1024 : p.frameMap ? p.gain[i] : p.gain[p.layout.Row(y) + x];
      img8[i] = uint8_t(ClampI(g * int64_t(img8[i]) / 1024, 0, 255));
    }
}

inline void MultiPoint(const MultiPointPlan& p) {
  const bool eight = p.img8 != nullptr;
  const int sh8 = p.shift8;
  auto level = [&](const uint16_t* mapv, uint32_t x, uint32_t y) -> int64_t {
    if (!p.colour) return mapv[0];
    const uint32_t aa = (x + uint32_t(p.bayer) / 2) & 1u, rr = (y + uint32_t(p.bayer)) & 1u;
    static const int kSlot[2][2] = {{1, 2}, {0, 3}};  // [a][r]
    return mapv[kSlot[aa][rr]];
  };
  for (uint32_t y = 0; y < p.rows; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint64_t i = uint64_t{y} * p.width + x;
      const int64_t v = eight ? p.img8[i] : p.img16[i];
      const uint64_t mi = p.layout.Row(y) + x;
      int64_t out;
      if (p.Type21()) {
        const int64_t b0 = p.t21[0][mi], b1 = p.t21[1][mi], b2 = p.t21[2][mi];
        const int64_t L1 = level(p.t21[0], x, y), L2 = level(p.t21[1], x, y), L3 = level(p.t21[2], x, y);
        double r;
        if (v < b0) r = b0 > 0 ? double(v) * L1 / b0 : double(L1);
        else if (v < b1) r = b1 > b0 ? double(v - b0) * (L2 - L1) / (b1 - b0) + L1 : double(L2);
        else r = b2 > b1 ? double(v - b1) * (L3 - L2) / (b2 - b1) + L2 : double(L3);
        out = ToInt64(r + 0.5);
      } else {
        const int64_t b1 = p.T1[mi] >> sh8, b2 = p.T2[mi] >> sh8;
        const int64_t L1 = level(p.T1, x, y) >> sh8, L2 = level(p.T2, x, y) >> sh8;
        double r;
        if (v < b1) r = double(v) * p.s0[mi];
        else if (v < b2) r = double(v - b1) * p.s1[mi] + L1;
        else r = double(v - b2) * p.s2[mi] + L2;
        out = r < 0 ? 0 : ToInt64(r + 0.5);
      }
      out = ClampI(out, 0, p.top);
      if (eight) p.img8[i] = uint8_t(out);
      else p.img16[i] = uint16_t(out);
    }
}

// The digital gain's doubling with one random bit per sample, drawn one sample after another.
template <typename T>
void DoubleRandom(T* img, uint64_t i0, uint64_t i1, uint32_t top, uint32_t* state) {
  uint32_t x = *state;
  for (uint64_t i = i0; i < i1; ++i) {
    x = XorShift32Step(x);
    const int64_t out = 2 * int64_t(img[i]) - int64_t(x & 1u);
    img[i] = T(out < 0 ? 0 : (out > int64_t(top) ? top : out));
  }
  *state = x;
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
