// The per-pixel form of the sensor corrections' dark-column stage that its row kernels
// (DarkColumnRows.h) replaced, kept as the reference of the tests: every sample read and written
// through the general accessors into a scratch image, the levels' ramp in 64-bit integers with a
// division per sample, the scratch image copied back at the end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <vector>

#include "DarkColumnRows.h"
#include "Rates.h"

namespace reference {

// Works one row at a time: it averages nothing across rows, but takes dark samples at the columns
// p.form selects and turns them into a left and a right level, for even and for odd columns. Each
// image sample then loses the level interpolated between those two and gains p.offset. The edge
// rows and edge columns are reworked last, because they start from samples already written for
// that row.
inline void StripDarkColumns(const DarkColumnPlan& p) {
  const bool eight = p.eight;
  const uint32_t sw = p.sw, iw = p.iw, ih = p.ih, skipTop = p.skipTop, c0 = p.c0;
  const uint32_t pb = eight ? 1u : 2u;
  uint8_t* const img8 = p.img;
  std::vector<uint8_t> scratchBytes(uint64_t{iw} * ih * pb);
  uint8_t* const scratch = scratchBytes.data();
  auto ClampI = [](int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); };
  auto get = [&](const uint8_t* base, uint32_t stride, uint32_t x, uint32_t y) -> int64_t {
    const uint64_t i = uint64_t{y} * stride + x;
    // The index counts samples, not bytes, so strides are in samples at either depth.
    return eight ? base[i] : reinterpret_cast<const uint16_t*>(base)[i];
  };
  auto set = [&](uint8_t* base, uint32_t stride, uint32_t x, uint32_t y, int64_t v) {
    const uint64_t i = uint64_t{y} * stride + x;
    // Limiting before the cast makes 300 end as 255 instead of wrapping to 44.
    if (eight) base[i] = uint8_t(ClampI(v, 0, 255));
    else reinterpret_cast<uint16_t*>(base)[i] = uint16_t(ClampI(v, 0, 65535));
  };
  const uint32_t fullWidth = iw;
  auto darkAt = [&](int64_t d1, int64_t d2, uint32_t x) -> int64_t {
    // With five columns and levels 40 and 50, x = 2 gives 40 + 2 * 10 / 4 = 45. A single column
    // takes d1, which avoids dividing by zero.
    return fullWidth > 1 ? d1 + int64_t(x) * (d2 - d1) / int64_t(fullWidth - 1) : d1;
  };
  auto sample = [&](uint32_t x, uint32_t y) { return get(img8, sw, x, y + skipTop); };
  for (uint32_t y = 0; y < ih; ++y) {
    const uint32_t srcRow = y + skipTop;
    int64_t d1e = 0, d1o = 0, d2e = 0, d2o = 0;
    auto span6 = [&](std::initializer_list<uint32_t> idx) {
      uint16_t s[6];
      int k = 0;
      for (uint32_t i : idx) s[k++] = uint16_t(get(img8, sw, std::min(i, sw - 1), srcRow));
      return int64_t(ComputeDarkColumnVal(std::span<const uint16_t, 6>(s, 6)));
    };
    auto span10 = [&](uint32_t first) {
      uint16_t s[10];
      for (uint32_t k = 0; k < 10; ++k) s[k] = uint16_t(get(img8, sw, std::min(first + k, sw - 1), srcRow));
      return int64_t(ComputeDarkColumnVal(std::span<const uint16_t, 10>(s, 10)));
    };
    auto span12 = [&](uint32_t first, int64_t& e, int64_t& o) {
      uint16_t s[12];
      for (uint32_t k = 0; k < 12; ++k) s[k] = uint16_t(get(img8, sw, std::min(first + k, sw - 1), srcRow));
      int a = 0, b = 0;
      ComputeDarkColumnVal(std::span<const uint16_t, 12>(s, 12), a, b);
      e = a, o = b;
    };
    switch (p.form) {
      case DarkColumnPlan::kTwelve:
        span12(0, d1e, d1o);
        span12(12, d2e, d2o);
        break;
      case DarkColumnPlan::kTen:
        d1e = d1o = span10(2), d2e = d2o = span10(16);
        break;
      case DarkColumnPlan::kSixOneNine:
        d1e = d1o = span6({1, 2, 3, 4, 5, 6}), d2e = d2o = span6({9, 10, 11, 12, 13, 14});
        break;
      case DarkColumnPlan::kEightBit:
        d1e = d1o = span6({12, 13, 14, 15, 32, 33});
        // In a row narrower than six samples these unsigned differences wrap to huge values, which
        // span6 limits to the last column.
        d2e = d2o = span6({sw - 6, sw - 5, sw - 4, sw - 3, sw - 2, sw - 1});
        break;
      case DarkColumnPlan::kSixZeroEight:
        d1e = d1o = span6({0, 1, 2, 3, 4, 5});
        d2e = d2o = span6({8, 9, 10, 11, 12, 13});
        break;
    }
    const int64_t offset = p.offset, top = p.top;
    // Only darkA is tested, so a caller that sets it must supply all four arrays, with ih entries
    // each.
    if (p.darkA) {
      p.darkA[y] = int32_t(d1e), p.darkB[y] = int32_t(d1o);
      p.darkC[y] = int32_t(d2e), p.darkD[y] = int32_t(d2o);
    }
    for (uint32_t x = 0; x < iw; ++x) {
      int64_t v = sample(c0 + x, y);
      if (p.apply) {
        // Parity counts from the first image column, not from the camera's column c0 + x.
        const bool odd = x & 1u;
        v = v + offset - darkAt(odd ? d1o : d1e, odd ? d2o : d2e, x);
        if (p.form == DarkColumnPlan::kTwelve && v <= 0) v = 0;
        v = ClampI(v, 0, top);
      }
      set(scratch, iw, x, y, v);
    }
    // Adding to y avoids wrapping ih - 2 in a one-row image; up to four rows, every row qualifies.
    if (p.meanEdgeRows && (y < 2 || y + 2 >= ih)) {
      const int64_t mean = (get(img8, sw, 12, srcRow) + get(img8, sw, 13, srcRow)) / 2;
      for (uint32_t x = 0; x < iw; ++x) set(scratch, iw, x, y, ClampI(get(scratch, iw, x, y) - mean, 0, 255));
    }
    // Order matters at width three: a, b, c becomes c, b, c.
    if (p.edgeColumns && iw >= 3) {
      set(scratch, iw, 0, y, get(scratch, iw, 2, y));
      set(scratch, iw, iw - 1, y, get(scratch, iw, iw - 3, y));
    }
  }
  // Rows end up iw samples apart instead of sw. Copying earlier would overwrite dark columns that
  // later rows still need.
  std::memcpy(img8, scratch, uint64_t{iw} * ih * pb);
}

}  // namespace reference
