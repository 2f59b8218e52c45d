// Extended-dynamic-range merge of an EDR or XDR image pair (CXdr).
#include "Xdr.h"

#include <algorithm>

namespace {

// Per-call constants of a merge.
struct MergeShape {
  bool colour;
  uint32_t n;      // bits per channel of the sources
  uint32_t g;      // extra bits of the merged result
  uint32_t top;    // largest merged value, 2^(n+g) - 1
  uint32_t full;   // full scale of one source, 2^n - 1
  uint32_t knee;   // 75 % of full scale: below it the sum is kept
  uint32_t shift;  // right shift to the output depth
  bool byteOut;    // the output has 8 bits per channel or less
  size_t samples;  // samples of one image
};

uint32_t ExtraBits(int ratio) {
  switch (ratio) {
    case 4: return 2;
    case 8: return 3;
    default: return 1;  // ratios 1 and 2 both scale by 2
  }
}

bool MakeShape(uint32_t width, uint32_t height, uint32_t bits, uint32_t outBits, int ratio, MergeShape& m) {
  m.colour = bits > 23;
  m.n = m.colour ? bits / 3 : bits;
  const uint32_t outCh = m.colour ? outBits / 3 : outBits;
  if (width == 0 || height == 0 || m.n == 0 || m.n > 16 || outCh == 0) return false;
  m.g = ExtraBits(ratio);
  m.top = (1u << (m.n + m.g)) - 1;
  m.full = (1u << m.n) - 1;
  m.knee = (75 * m.full) / 100;
  m.shift = m.n + m.g > outCh ? m.n + m.g - outCh : 0;
  m.byteOut = outCh <= 8;
  m.samples = size_t{width} * height * (m.colour ? 3 : 1);
  return true;
}

// Blend weight of a sum at or above the knee. It stops at 1, where the result is the scaled
// image B: a sum above full scale must not push the result below the scaled image, or a
// brighter input would come out darker.
double BlendWeight(uint32_t sum, const MergeShape& m) {
  return std::min(1.0, double(sum - m.knee) / double(m.full - m.knee));
}

// Stores merged sample i in the output form: shifted to the output depth and limited to the
// output sample width.
template <typename D>
inline void Store(D* dst, size_t i, uint32_t v, const MergeShape& m) {
  constexpr uint32_t kMax = sizeof(D) == 1 ? 0xFFu : 0xFFFFu;
  dst[i] = D(std::min(v >> m.shift, kMax));
}

// Visits sample (or pixel) indices 0..count-1 in an order that is safe when dst overlaps a
// source at the same start: 8-bit outputs never outgrow the sources, so forward; 16-bit
// outputs may (from 8-bit sources), so backward, every index read before it is written.
template <typename D, typename F>
inline void Visit(size_t count, F&& f) {
  if (sizeof(D) == 1) {
    for (size_t i = 0; i < count; ++i) f(i);
  } else {
    for (size_t i = count; i-- > 0;) f(i);
  }
}

template <typename S, typename D>
void MergeMono(D* dst, const S* a, const S* b, const MergeShape& m) {
  Visit<D>(m.samples, [&](size_t i) {
    const uint32_t s = uint32_t{a[i]} + b[i];
    uint32_t r = s;
    if (s >= m.knee) {
      const uint32_t scaled = std::min(m.top, uint32_t{b[i]} << m.g);
      const double w = BlendWeight(s, m);
      const double v = (1.0 - w) * s + w * scaled + 0.5;
      r = v <= 0.0 ? 0 : std::min<uint32_t>(m.top, uint32_t(v));
    }
    Store(dst, i, r, m);
  });
}

template <typename S, typename D>
void MergeColour(D* dst, const S* a, const S* b, const MergeShape& m) {
  Visit<D>(m.samples / 3, [&](size_t p) {
    const size_t i = 3 * p;
    uint32_t sb[3], sum[3];
    bool white = ((77u * b[i + 2] + 153u * b[i + 1] + 26u * b[i]) >> (8 - m.g)) > m.top;
    for (int c = 0; c < 3; ++c) {
      sb[c] = uint32_t{b[i + c]} << m.g;
      white = white || sb[c] > m.top;
      sum[c] = uint32_t{a[i + c]} + b[i + c];
    }
    if (white) sb[0] = sb[1] = sb[2] = m.top;
    const uint32_t y = (26 * sum[0] + 153 * sum[1] + 77 * sum[2]) >> 8;
    uint32_t r[3] = {sum[0], sum[1], sum[2]};
    if (y >= m.knee) {
      const double w = BlendWeight(y, m);
      long long v[3];
      for (int c = 0; c < 3; ++c) v[c] = static_cast<long long>((1.0 - w) * sum[c] + w * sb[c] + 0.5);
      if (v[0] < 0 || v[1] < 0 || v[2] < 0) {
        r[0] = r[1] = r[2] = 0;
      } else if (v[0] > m.top || v[1] > m.top || v[2] > m.top) {
        r[0] = r[1] = r[2] = m.top;
      } else {
        for (int c = 0; c < 3; ++c) r[c] = uint32_t(v[c]);
      }
    }
    for (int c = 0; c < 3; ++c) Store(dst, i + c, r[c], m);
  });
}

// A frame the camera merged itself: only its gain, per sample.
template <typename D>
void GainOnly(D* dst, const uint16_t* src, int gainMode, const MergeShape& m) {
  Visit<D>(m.samples, [&](size_t i) {
    uint32_t v = m.g == 1 ? uint32_t{src[i]} >> 1 : src[i];
    switch (gainMode) {
      case 1: v = v * 1474 / 1024; break;
      case 2: v = v * 2; break;
      case 3: v = v * 2896 / 1024; break;
      default: break;
    }
    Store(dst, i, std::min(v, m.top), m);
  });
}

template <typename S, typename D>
void Merge(void* dst, const void* a, const void* b, const MergeShape& m) {
  const S* sa = static_cast<const S*>(a);
  const S* sb = static_cast<const S*>(b);
  D* d = static_cast<D*>(dst);
  if (m.colour)
    MergeColour(d, sa, sb, m);
  else
    MergeMono(d, sa, sb, m);
}

}  // namespace

int CXdr::ComputeXRatio(uint32_t exposure1, uint32_t exposure2) {
  const double x = (double(exposure1) + double(exposure2)) / double(exposure1);  // +inf for 0
  if (x <= 1.2) return 1;
  if (x <= 2.5) return 2;
  if (x <= 4.5) return 4;
  return 8;
}

void CXdr::BuildImage(void* dst, const void* a, const void* b, uint32_t width, uint32_t height, uint32_t bits,
                      int ratio, uint32_t outBits, int gainMode) const {
  MergeShape m;
  if (!dst || !a || !b || !MakeShape(width, height, bits, outBits, ratio, m)) return;
  const bool wide = m.n > 8;
  if (a == b && wide) {
    if (m.byteOut)
      GainOnly(static_cast<uint8_t*>(dst), static_cast<const uint16_t*>(a), gainMode, m);
    else
      GainOnly(static_cast<uint16_t*>(dst), static_cast<const uint16_t*>(a), gainMode, m);
    return;
  }
  if (wide) {
    if (m.byteOut)
      Merge<uint16_t, uint8_t>(dst, a, b, m);
    else
      Merge<uint16_t, uint16_t>(dst, a, b, m);
  } else {
    if (m.byteOut)
      Merge<uint8_t, uint8_t>(dst, a, b, m);
    else
      Merge<uint8_t, uint16_t>(dst, a, b, m);
  }
}

void CXdr::BuildImage(void* dst, const void* image1, const void* image2, uint32_t width, uint32_t height,
                      uint32_t bits, uint32_t exposure1, uint32_t exposure2, uint32_t outBits,
                      int gainMode) const {
  BuildImage(dst, image2, image1, width, height, bits, ComputeXRatio(exposure1, exposure2), outBits, gainMode);
}

size_t CXdr::DestinationBytes(uint32_t width, uint32_t height, uint32_t bits, uint32_t outBits) {
  MergeShape m;
  if (!MakeShape(width, height, bits, outBits, 1, m)) return 0;
  return m.samples * (m.byteOut ? 1 : 2);
}
