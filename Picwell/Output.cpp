// Output conversion: kernel choice, bit reduction and gain per output format (see Output.h).
#include "Output.h"

#include <algorithm>
#include <cstddef>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "Binning.h"

#if __has_include("polyn.h")
#include "polyn.h"
// Defined only when polyn.h is found. A build without that header still links, but each mode that
// reads no user table then gets the plain ramp in Create10To8BitLUT.
#define PW_HAVE_CURVES 1
#endif

namespace picwell {
namespace {

// x and y count output pixels, so both are scaled by the bin + 1 source pixels that one output
// pixel spans. With bin 1, width 640, x 10 and y 5 the offset is 2 * (5 * 640 + 10) = 6420, which
// is row 20 / 2 = 10, column 20 of the source.
inline size_t WindowStart(uint32_t width, uint32_t x, uint32_t y, uint32_t bin) {
  return static_cast<size_t>(bin + 1) * (static_cast<size_t>(y) * width + x);
}

// First sample of the image in a colour buffer of either layout.
template <class T>
inline const T* ImageStart(const T* buf, uint32_t outW, uint32_t bin, uint32_t hasMargin) {
  // With the margin, rows are W + 4 pixels of three samples, and two whole rows plus two pixels
  // come before the image. For outW 100 and bin 1, W is 200 and the offset is 3 * (2 * 204 + 2) =
  // 1230 samples.
  if (!hasMargin) return buf;
  const size_t W = static_cast<size_t>(bin + 1) * outW;
  return buf + 3 * (2 * (W + 4) + 2);
}
// Counted in pixels, not samples. The 4 must match the W + 4 used by ImageStart, or rows after the
// first would drift sideways.
inline uint32_t ImagePitch(uint32_t outW, uint32_t bin, uint32_t hasMargin) {
  return (bin + 1) * outW + (hasMargin ? 4 : 0);
}

// Grey width of formats 5 and 6: outBits, or a third of it when a colour depth is passed.
inline uint32_t GreyBits(uint32_t outBits) { return outBits > 16 ? outBits / 3 : outBits; }

// Scalar form of the reduction, which also finishes the tails of the vector versions, so all of
// them must agree sample for sample. The limit has to fit D, because the last cast only narrows.
// With shift 2 and limit 255, 1023 gives 255 and 4095 gives 1023, held to 255.
template <class D>
inline void Reduce(const uint16_t* __restrict s, D* __restrict d, size_t n, uint32_t shift, uint16_t lim) {
  for (size_t i = 0; i < n; ++i) {
    const auto v = static_cast<uint16_t>(s[i] >> shift);
    d[i] = static_cast<D>(v > lim ? lim : v);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Every value fits the sample width: s >> shift is below 2^16 (a count of 16 or more gives 0,
// as the 32-bit shift does) and the limit is below the destination's range, so 16-bit lanes
// give the kernels' results. min(a, l) = a - (a -sat l).
inline __m128i Min16(__m128i a, __m128i l) { return _mm_sub_epi16(a, _mm_subs_epu16(a, l)); }

// Handles 16 samples a turn with unaligned loads and stores, so neither pointer needs alignment,
// and leaves up to 15 to Reduce. SSE2 has only a signed 16-bit minimum, hence Min16.
template <class D>
void ReduceSse2(const uint16_t* s, D* d, size_t n, uint32_t shift, uint16_t lim) {
  const __m128i sh = _mm_cvtsi32_si128(static_cast<int>(shift));
  // The cast keeps the bit pattern: a limit of 65535 becomes -1 here but is still read as 65535 by
  // the unsigned subtraction.
  const __m128i l = _mm_set1_epi16(static_cast<short>(lim));
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = Min16(_mm_srl_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), sh), l);
    const __m128i b = Min16(_mm_srl_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8)), sh), l);
    if constexpr (sizeof(D) == 1) {
      // The pack reads its lanes as signed, so 0x8000 and above would turn into 0. Limiting before
      // packing is what keeps bright samples right.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(a, b));  // both below 256
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 8), b);
    }
  }
  Reduce(s + i, d + i, n - i, shift, lim);
}

// The target attribute allows AVX2 here without enabling it for the whole build, so this may be
// called only after HasAvx2 returned true. For n = 55, 32 samples are done here, 16 in ReduceSse2
// and 7 in Reduce.
template <class D>
__attribute__((target("avx2"))) void ReduceAvx2(const uint16_t* s, D* d, size_t n, uint32_t shift, uint16_t lim) {
  const __m128i sh = _mm_cvtsi32_si128(static_cast<int>(shift));
  const __m256i l = _mm256_set1_epi16(static_cast<short>(lim));
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i a =
        _mm256_min_epu16(_mm256_srl_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)), sh), l);
    const __m256i b =
        _mm256_min_epu16(_mm256_srl_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 16)), sh), l);
    if constexpr (sizeof(D) == 1) {
      // The pack works inside each 128-bit half and yields a low, b low, a high, b high. 0xD8
      // selects quarters 0, 2, 1, 3, which restores sample order.
      const __m256i p = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);  // lanes back in order
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), p);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), a);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 16), b);
    }
  }
  ReduceSse2(s + i, d + i, n - i, shift, lim);
}

// The processor is asked once, and the static keeps the answer for later calls.
bool HasAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

// Callers must already have held limit to the range of D, since the narrowing to 16 bits would
// drop higher bits.
template <class D>
void ReduceAny(const uint16_t* s, D* d, size_t n, uint32_t shift, uint32_t limit) {
  const auto lim = static_cast<uint16_t>(limit);
  // A 32-bit shift by 32 or more is undefined in Reduce. Counts from 16 to 31 already give 0, so
  // the cap changes no result.
  shift = shift > 31 ? 31 : shift;
#if defined(__x86_64__) && defined(__GNUC__)
  if (HasAvx2()) return ReduceAvx2(s, d, n, shift, lim);
  return ReduceSse2(s, d, n, shift, lim);
#else
  Reduce(s, d, n, shift, lim);
#endif
}

}  // namespace

void ReduceSamples16(const uint16_t* s, uint8_t* d, size_t n, uint32_t shift, uint32_t limit) {
  ReduceAny(s, d, n, shift, limit > 0xFFu ? 0xFFu : limit);
}
void ReduceSamples16(const uint16_t* s, uint16_t* d, size_t n, uint32_t shift, uint32_t limit) {
  ReduceAny(s, d, n, shift, limit > 0xFFFFu ? 0xFFFFu : limit);
}

// Fills 1024 entries, one per ten-bit value. User mode with a null userLUT falls through to the
// curve branch instead of failing.
void Create10To8BitLUT(uint8_t* table, uint32_t mode, const uint16_t* userLUT,
                                             uint32_t shift) {
  if (mode == kUserLutMode && userLUT) {
    for (uint32_t i = 0; i < 1024; ++i) {
      // The user table is indexed at the source depth, up to entry 4095. With shift 2, i = 1023
      // reads entry 4092; with shift 4, every i from 256 on reads entry 4095.
      const uint64_t k = static_cast<uint64_t>(i) << std::min<uint32_t>(shift, 12);
      const uint16_t v = userLUT[k > 4095 ? 4095 : k];
      table[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
    return;
  }
  // Unknown curves: the upper eight of the ten bits.
  uint16_t curve[1024];
  for (uint32_t i = 0; i < 1024; ++i) curve[i] = static_cast<uint16_t>(i >> 2);
#ifdef PW_HAVE_CURVES
  // Modes are one above the curve numbers. Testing mode >= 1 first keeps the unsigned mode - 1
  // from wrapping at mode 0; modes outside the range keep the ramp set above.
  if (mode >= 1 && mode - 1 >= static_cast<uint32_t>(kLutCurveFirst) && mode - 1 <= static_cast<uint32_t>(kLutCurveLast))
    GeneratePredefinedLut(static_cast<int>(mode - 1), 10, 8, curve);
#endif
  for (uint32_t i = 0; i < 1024; ++i) table[i] = static_cast<uint8_t>(curve[i] > 255 ? 255 : curve[i]);
}

bool Image8BitGrayScale(const uint8_t* src, uint32_t width, uint32_t, uint32_t, uint8_t* dst, uint32_t x,
                        uint32_t y, uint32_t outW, uint32_t outH, uint32_t bin) {
  const uint8_t* s = src + WindowStart(width, x, y, bin);
  return PW_BINNING_DISPATCH(ImageBinning, bin, s, width, 8, dst, outW, outH, 8, 0);
}

bool Image8BitGrayScale(const uint16_t* src, uint32_t width, uint32_t, uint32_t srcBits, uint8_t* dst, uint32_t x,
                        uint32_t y, uint32_t outW, uint32_t outH, uint32_t bin, uint32_t lutMode,
                        const uint16_t* userLUT) {
  const uint16_t* s = src + WindowStart(width, x, y, bin);
  if (!IsLookupMode(lutMode)) return PW_BINNING_DISPATCH(ImageBinning, bin, s, width, srcBits, dst, outW, outH, 8, lutMode);
  uint8_t table[1024];
  // A 12-bit source gives shift 2, so 4095 falls on entry 1023; ten bits or fewer give 0. The
  // table and the transform must get the same shift.
  const uint32_t shift = srcBits > 10 ? srcBits - 10 : 0;
  Create10To8BitLUT(table, lutMode, userLUT, shift);
  const CLutTransform t{table, s, shift};
  return PW_BINNING_DISPATCH(ImageBinning, bin, t, width, 8, dst, outW, outH, 8, 0);
}

bool Image16BitGrayScale(const uint16_t* src, uint32_t width, uint32_t, uint32_t srcBits, uint16_t* dst, uint32_t x,
                         uint32_t y, uint32_t outW, uint32_t outH, uint32_t outBits, uint32_t bin, uint32_t lutMode) {
  const uint16_t* s = src + WindowStart(width, x, y, bin);
  // Here lutMode is only a switch: with outBits 9 any non-zero mode gives gain 1, and with any
  // other depth the gain is 0.
  const uint32_t gain = (outBits == 9 && lutMode != 0) ? 1 : 0;
  return PW_BINNING_DISPATCH(ImageBinning, bin, s, width, srcBits, dst, outW, outH, outBits, gain);
}

bool ConvertToOutputFormat8(const uint8_t* buf, uint32_t outW, uint32_t outH, uint8_t* dst, uint32_t fmt,
                            uint32_t bin, uint32_t hasMargin) {
  const uint8_t* s = ImageStart(buf, outW, bin, hasMargin);
  const uint32_t pitch = ImagePitch(outW, bin, hasMargin);
  switch (fmt) {
    case 2: return PW_BINNING_DISPATCH(ImageBGRBinning, bin, s, pitch, 8, dst, outW, outH, 8, 0);
    case 3:
    case 4: return PW_BINNING_DISPATCH(ImageARGBBinning, bin, s, pitch, 8, dst, outW, outH, 8, 0);
    case 5: return PW_BINNING_DISPATCH(ImageGrayBinning, bin, s, pitch, 8, dst, outW, outH, 8, 0);
    default: return false;
  }
}

bool ConvertToOutputFormat16(const uint16_t* buf, uint32_t outW, uint32_t outH, uint32_t srcBits, uint8_t* dst,
                             uint32_t fmt, uint32_t lutMode, const uint16_t* userLUT, uint32_t bin, uint32_t outBits,
                             uint32_t hasMargin) {
  // Refused before the start and pitch are worked out from bin.
  if (bin > 3) return false;
  const uint16_t* s = ImageStart(buf, outW, bin, hasMargin);
  const uint32_t pitch = ImagePitch(outW, bin, hasMargin);
  // For colour, outBits is the sum of three channels: 24 gives 8 bits each, 30 gives 10.
  const uint32_t c = outBits / 3;
  auto* dst16 = reinterpret_cast<uint16_t*>(dst);
  if (fmt == 6 || fmt == 7) {
    // No table exists for 16-bit outputs: the look-up modes take gain 0.
    const uint32_t gain = IsLookupMode(lutMode) ? 0 : lutMode;
    if (fmt == 6) return PW_BINNING_DISPATCH(ImageGrayBinning, bin, s, pitch, srcBits, dst16, outW, outH, GreyBits(outBits), gain);
    return PW_BINNING_DISPATCH(ImageBGRBinning, bin, s, pitch, srcBits, dst16, outW, outH, c, gain);
  }
  // Leaves only formats 2 to 5, so the default cases below stand for 3 and 4.
  if (fmt < 2 || fmt > 5) return false;
  if (!IsLookupMode(lutMode)) {
    switch (fmt) {
      case 2: return PW_BINNING_DISPATCH(ImageBGRBinning, bin, s, pitch, srcBits, dst, outW, outH, c, lutMode);
      case 5: return PW_BINNING_DISPATCH(ImageGrayBinning, bin, s, pitch, srcBits, dst, outW, outH, GreyBits(outBits), lutMode);
      default: return PW_BINNING_DISPATCH(ImageARGBBinning, bin, s, pitch, srcBits, dst, outW, outH, c, lutMode);
    }
  }
  uint8_t table[1024];
  const uint32_t shift = srcBits > 10 ? srcBits - 10 : 0;
  Create10To8BitLUT(table, lutMode, userLUT, shift);
  // Table entries are already eight bits wide, so the calls below pass 8 for both depths and gain
  // 0, and outBits has no effect on this path.
  const CLutTransform t{table, s, shift};
  switch (fmt) {
    case 2: return PW_BINNING_DISPATCH(ImageBGRBinning, bin, t, pitch, 8, dst, outW, outH, 8, 0);
    case 5: return PW_BINNING_DISPATCH(ImageGrayBinning, bin, t, pitch, 8, dst, outW, outH, 8, 0);
    default: return PW_BINNING_DISPATCH(ImageARGBBinning, bin, t, pitch, 8, dst, outW, outH, 8, 0);
  }
}

}  // namespace picwell
