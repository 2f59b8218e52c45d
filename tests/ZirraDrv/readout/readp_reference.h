// The per-pixel forms of the old-design P reader's sensor corrections that its row kernels
// (ReadPRows.h) replaced, kept as the reference of the tests: 64-bit integers, one division per
// sample, the map index worked out for every pixel.
#pragma once

#include <algorithm>
#include <cstdint>

#include "ReadPRows.h"

namespace reference {

inline int64_t Clamp10(int64_t v) { return v < 0 ? 0 : (v > 1023 ? 1023 : v); }

inline void CorrectP(const PCorrectPlan& p) {
  constexpr int64_t kTop = 1023;
  static const int kTarget[2][2] = {{1, 0}, {2, 3}};  // [row parity][column parity]
  const uint64_t X = p.width;
  const bool multi = p.refA != nullptr;
  for (uint32_t y = 0; y < p.rows; ++y) {
    uint16_t* out = p.img + uint64_t{y} * X;
    const int32_t Lk = p.levelL ? p.levelL[y] : 0;
    const int32_t Rk = p.levelR ? p.levelR[y] : 0;
    for (uint32_t x = 0; x < p.width; ++x) {
      const int64_t d = p.dark ? p.dark[p.darkMap.Index(x, y)] : 0;
      const int64_t v = out[x];
      int64_t S;
      if (p.darkColumns) {
        const int64_t ref = d + Lk + (X > 1 ? int64_t(x) * (Rk - Lk) / int64_t(X - 1) : 0);
        const int64_t value = v + p.pedestal;
        S = ref < value ? std::min<int64_t>(value - ref, kTop) : 0;
      } else {
        S = (d >= v || d >= 1024) ? 0 : ((v - d) * 1024) / (1024 - d);
      }
      if (multi) {
        const uint64_t i = p.full.Index(x, y);
        const int64_t A = p.refA[i], Bv = p.refB[i];
        float f;
        if (S < A) {
          f = float(S) * p.c0[i];
        } else {
          int k = 0;
          if (p.colour) k = kTarget[(y + (p.bayer & 1u)) & 1u][(x + ((p.bayer >> 1) & 1u)) & 1u];
          f = S < Bv ? float(S - A) * p.c1[i] + float(p.refA[k]) : float(S - Bv) * p.c2[i] + float(p.refB[k]);
        }
        // The rounded value as a 64-bit integer; 0 where it has none (2^63 and more, not a number).
        const float g = f + 0.5f;
        S = f <= 0.0f || !(g < 9.2233720e18f) ? 0 : Clamp10(int64_t(g));
      } else if (p.sens && p.coef) {
        S = std::min<int64_t>(kTop, (S * p.coef[p.coefMap.Index(x, y)]) >> 10);
      }
      out[x] = uint16_t(std::min<int64_t>(S, kTop));
    }
  }
}

inline void LevelPRow(const uint16_t* src, uint16_t* out, uint32_t width, int32_t L, int32_t R) {
  const uint64_t X = width;
  for (uint64_t i = 0; i < X; ++i) {
    const int64_t v = int64_t(src[i]) + 256;
    const int64_t ref = L + (X > 1 ? int64_t(i) * (R - L) / int64_t(X - 1) : 0);
    out[i] = uint16_t(ref < v ? std::min<int64_t>(v - ref, 1023) : 0);
  }
}

// Type 19 digital gain of gain step 1 and the global offset, as the reader applied them.
inline void GainStepOne(uint16_t* img, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) img[i] = uint16_t(std::min<uint32_t>(uint32_t(img[i]) * 1474 >> 10, 1023));
}
inline void Offset(uint16_t* img, uint64_t n, int64_t offset) {
  for (uint64_t i = 0; i < n; ++i) img[i] = uint16_t(Clamp10(int64_t(img[i]) + offset));
}

}  // namespace reference
