// Pixel data helpers (see PixelHelpers.h).
#include "PixelHelpers.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "ImgImprove.h"
#include "ParallelRows.h"
#include "imagekit_geom.h"
#include "libzros.h"

namespace {

// Turns raw camera data into images the rest of the driver can use: it unpacks 10-bit and 12-bit
// samples, cuts the image window out of padded rows, rebuilds split exposures, corrects sensor
// artefacts, converts colour layouts and gathers statistics and time text. The functions work on
// caller buffers, and the one thing remembered between calls is the processor check for AVX2. The
// extraction functions work out a source layout and leave the copying to CopyRows, while the
// unpackers pass through UnpackInChunks to the read-out threads. BuildPlusImage and
// PrepareImagesForEDR are built on Resize, which rescales its source in place, so the order in
// which they fill and reuse their buffers matters.
constexpr uint8_t kBayerTable[4][4] = {
    {1, 2, 0, 1},
    {0, 1, 1, 2},
    {2, 1, 1, 0},
    {1, 0, 2, 1},
};

// Copies rows rows of width pixels from rows of srcRow pixels, starting at (firstRow,
// firstColumn), all counts in pixels of pb bytes.
void CopyRows(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t rows, uint32_t pb,
              uint32_t srcRow, uint32_t firstColumn, uint32_t firstRow) {
  // A layout whose first column would take the copy past the end of its source row starts
  // earlier instead, so that no row reads into the next one (or past the last).
  if (srcRow < width) return;
  // Columns are limited here but rows are not: the caller must supply firstRow + rows source rows.
  // With srcRow = 1032 and width = 1000, a first column of 34 becomes 32.
  if (firstColumn > srcRow - width) firstColumn = srcRow - width;
  const uint64_t srcStride = uint64_t{srcRow} * pb;
  const uint64_t dstStride = uint64_t{width} * pb;
  const uint8_t* const from = src + uint64_t{firstRow} * srcStride + uint64_t{firstColumn} * pb;
  auto copy = [&](uint32_t r0, uint32_t r1) {
    for (uint32_t r = r0; r < r1; ++r) std::memcpy(dst + r * dstStride, from + r * srcStride, dstStride);
  };
  // A frame-sized cut-out is copied by the read-out threads, bands of at least 64 KiB each:
  // one thread's copy falls far short of the memory's speed, and the rows come from images
  // the threads have just written.
  if (dstStride == 0 || uint64_t{rows} * dstStride < (uint64_t{1} << 20)) {
    copy(0, rows);
    return;
  }
  // A row of 4096 bytes gives bands of at least 16 rows. Rows longer than 64 KiB would give 0,
  // hence the lower limit of 1.
  const uint32_t minRows = uint32_t(std::max<uint64_t>(1, (uint64_t{64} << 10) / dstStride));
  ParallelRows(rows, minRows, copy);
}

// The Kb edge repair of each copied row.
void KbEdges(uint8_t* dst, uint32_t width, uint32_t rows, uint32_t format) {
  const uint32_t pb = FormatPixelBytes(format);
  const bool three = format == 2 || format == 7;
  // The repair reads columns 2 and 3 for three-sample pixels and column 2 otherwise, so narrower
  // rows are left as copied.
  if (width < (three ? 4u : 3u)) return;
  for (uint32_t r = 0; r < rows; ++r) {
    uint8_t* row = dst + uint64_t{r} * width * pb;
    auto px = [&](uint32_t i) { return row + uint64_t{i} * pb; };
    if (three) {
      // Taking the pixel two columns further in keeps the column parity, and with it the colour in
      // a mosaic row. Three-sample formats replace two columns at either side, the others one.
      std::memcpy(px(0), px(2), pb);
      std::memcpy(px(1), px(3), pb);
      std::memcpy(px(width - 2), px(width - 4), pb);
      std::memcpy(px(width - 1), px(width - 3), pb);
    } else {
      std::memcpy(px(0), px(2), pb);
      std::memcpy(px(width - 1), px(width - 3), pb);
    }
  }
}

template <typename T>
T Clamp(int64_t v, int64_t lo, int64_t hi) {
  // The comparison is made in 64 bits before narrowing, so a negative or oversized value is
  // limited instead of wrapping in T.
  return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
}

// Depths above 16 count three channels together: 24 gives 8, 30 gives 10, 48 gives 16.
uint32_t ChannelBits(int bits) { return bits > 16 ? uint32_t(bits) / 3 : uint32_t(bits); }

uint64_t RowBytes(int width, int bits) { return uint64_t(width) * BitsPixelBytes(uint32_t(bits)); }

// Four samples from the 8 bytes at in (the group's 5 and 3 of the next).
inline void TenBitWord(const uint8_t* in, uint16_t* out) {
  uint64_t w;
  // memcpy because a group starts at a multiple of 5 bytes and is rarely aligned. Bits 0 to 39
  // belong to this group, and the masks drop the neighbour's bits above them.
  std::memcpy(&w, in, 8);
  out[0] = uint16_t(w & 0x3FF);
  out[1] = uint16_t((w >> 10) & 0x3FF);
  out[2] = uint16_t((w >> 20) & 0x3FF);
  out[3] = uint16_t((w >> 30) & 0x3FF);
}

// Portable form: one little-endian 64-bit word per group; the last group (whose word would
// reach past the data) byte by byte, and every group on big-endian processors.
void UnpackTenBitWords(const uint8_t* in, uint16_t* out, uint64_t groups) {
  if constexpr (std::endian::native != std::endian::little) return UnpackTenBitScalar(in, out, groups);
  uint64_t g = 0;
  // Written as g + 1 < groups rather than g < groups - 1, because the unsigned subtraction would
  // wrap for zero groups.
  for (; g + 1 < groups; ++g) TenBitWord(in + 5 * g, out + 4 * g);
  UnpackTenBitScalar(in + 5 * g, out + 4 * g, groups - g);
}

#if defined(__x86_64__) && defined(__GNUC__)
// 16 samples from 20 bytes: each 128-bit lane takes 10 bytes; a byte shuffle puts the two bytes
// that hold sample i into 16-bit lane i, a multiplication by 2^(6 - shift) drops the bits above
// the sample and a shift right by 6 the bits below it.
__attribute__((target("avx2"))) void UnpackTenBitAvx2(const uint8_t* in, uint16_t* out, uint64_t groups) {
  // Index 5 begins the second 5-byte group of the lane. Sample 1, for example, lies in bits 10 to
  // 19, so it needs bytes 1 and 2.
  const __m256i shuffle = _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 8, 9,  //
                                           0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 8, 9);
  // Sample 1 sits 2 bits up in its 16-bit lane: times 16 moves it to bits 6 to 15 and pushes what
  // lies above out of the lane, and the shift right by 6 leaves the plain 10-bit value.
  const __m256i scale = _mm256_setr_epi16(64, 16, 4, 1, 64, 16, 4, 1, 64, 16, 4, 1, 64, 16, 4, 1);
  // Five remaining groups hold 25 bytes, one short of the 26 a step reads, so the vector loop
  // needs six.
  uint64_t g = 0;
  // Each step reads 26 bytes (16 from byte 10) of the 20 it unpacks: it stops 2 groups early.
  for (; g + 6 <= groups; g += 4) {
    const uint8_t* p = in + 5 * g;
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 10));
    // The byte shuffle works inside 128-bit lanes and can't cross them, so the second 10 bytes are
    // loaded separately into the upper lane.
    __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    v = _mm256_shuffle_epi8(v, shuffle);
    v = _mm256_srli_epi16(_mm256_mullo_epi16(v, scale), 6);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * g), v);
  }
  // The remainder, or the whole input when it has fewer than six groups, goes to the word version,
  // which keeps its own distance from the end.
  UnpackTenBitWords(in + 5 * g, out + 4 * g, groups - g);
}

// 16 samples from 24 bytes: each 128-bit lane takes 12 bytes (four pairs); a byte shuffle puts
// bytes b0 b1 of a pair into the even 16-bit lane and b1 b2 into the odd one, which keep their
// low 12 bits and their high 12 bits.
__attribute__((target("avx2"))) void UnpackTwelveBitAvx2(const uint8_t* in, uint16_t* out, uint64_t groups) {
  const __m256i shuffle = _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11,  //
                                           0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11);
  const __m256i low12 = _mm256_set1_epi16(0x0FFF);
  // Nine remaining pairs hold 27 bytes, one short of the 28 a step reads, so the vector loop needs
  // ten.
  uint64_t g = 0;
  // Each step reads 28 bytes (16 from byte 12) of the 24 it unpacks: it stops 2 pairs early.
  for (; g + 10 <= groups; g += 8) {
    const uint8_t* p = in + 3 * g;
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
    const __m256i v = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), shuffle);
    // The mask 0xAA takes the odd 16-bit lanes from the shifted copy and the even ones from the
    // masked copy. Bytes 34 12 AB (hex) give 0x1234 and 0xAB12 in the lanes, then samples 0x234
    // and 0xAB1.
    const __m256i r = _mm256_blend_epi16(_mm256_and_si256(v, low12), _mm256_srli_epi16(v, 4), 0xAA);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * g), r);
  }
  UnpackTwelveBitScalar(in + 3 * g, out + 2 * g, groups - g);
}

bool HasAvx2() {
  // The static is initialised once, and the language makes that safe when several read-out threads
  // arrive here together.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

void UnpackTenBitBand(const uint8_t* in, uint16_t* out, uint64_t groups) {
#if defined(__x86_64__) && defined(__GNUC__)
  // The AVX2 body is compiled for that instruction set whatever the rest of the build targets, so
  // it may be entered only after this check; on an older processor it would stop with an illegal
  // instruction.
  if (HasAvx2()) return UnpackTenBitAvx2(in, out, groups);
#endif
  UnpackTenBitWords(in, out, groups);
}

void UnpackTwelveBitBand(const uint8_t* in, uint16_t* out, uint64_t groups) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (HasAvx2()) return UnpackTwelveBitAvx2(in, out, groups);
#endif
  UnpackTwelveBitScalar(in, out, groups);
}

// Groups of kBytes bytes into kSamples samples each, in bands of whole chunks of kChunk groups,
// as many as the pool deals out: a thread that starts late then leaves most of its share to the
// others. A band reads only its own bytes.
template <uint64_t kBytes, uint64_t kSamples, uint64_t kChunk>
void UnpackInChunks(const uint8_t* in, uint16_t* out, uint64_t groups,
                    void (*band)(const uint8_t*, uint16_t*, uint64_t)) {
  // Rounded up so that a partial last chunk counts: 20000 groups in chunks of 8192 make 3 chunks.
  const uint64_t chunks = (groups + kChunk - 1) / kChunk;
  // One chunk or none is not worth handing out and runs on the calling thread. A chunk count
  // beyond 32 bits would be cut off by the conversion for ParallelRows, so that case runs here
  // too.
  if (chunks <= 1 || chunks > 0xFFFFFFFFu) return band(in, out, groups);
  ParallelRows(uint32_t(chunks), 1, [&](uint32_t c0, uint32_t c1) {
    // The last chunk ends at the real group count: of 20000 groups it covers 16384 up to 20000, so
    // 3616 groups instead of 8192.
    const uint64_t g0 = uint64_t{c0} * kChunk, g1 = std::min(groups, uint64_t{c1} * kChunk);
    band(in + kBytes * g0, out + kSamples * g0, g1 - g0);
  });
}

}  // namespace

// Sample k of a group starts at bit 10k, least significant bits first. Working byte by byte, it
// reads exactly 5 bytes a group and doesn't depend on the processor's byte order, which is why the
// faster versions finish with it. Bytes FF 03 00 00 00 (hex) give 1023, 0, 0, 0.
void UnpackTenBitScalar(const uint8_t* in, uint16_t* out, uint64_t groups) {
  for (uint64_t g = 0; g < groups; ++g, in += 5, out += 4) {
    out[0] = uint16_t(in[0] | ((in[1] & 3u) << 8));
    out[1] = uint16_t((in[1] >> 2) | ((in[2] & 15u) << 6));
    out[2] = uint16_t((in[2] >> 4) | ((in[3] & 63u) << 4));
    out[3] = uint16_t((in[3] >> 6) | (uint32_t(in[4]) << 2));
  }
}

// The count is in groups of 5 bytes and 4 samples, so out needs room for 4 * groups values. A
// trailing part of a group is for the caller to handle.
void UnpackTenBit(const uint8_t* in, uint16_t* out, uint64_t groups) {
  UnpackInChunks<5, 4, 8192>(in, out, groups, UnpackTenBitBand);  // 40 KiB of input a chunk
}

void UnpackTwelveBitScalar(const uint8_t* in, uint16_t* out, uint64_t groups) {
  for (uint64_t g = 0; g < groups; ++g, in += 3, out += 2) {
    // The middle byte is shared: its low 4 bits become the top of the first sample, its high 4
    // bits the bottom of the second. Bytes 34 12 AB (hex) give 0x234 and 0xAB1.
    out[0] = uint16_t(in[0] + (in[1] & 15u) * 256u);
    out[1] = uint16_t(in[2] * 16u + in[1] / 16u);
  }
}

void UnpackTwelveBit(const uint8_t* in, uint16_t* out, uint64_t groups) {
  UnpackInChunks<3, 2, 16384>(in, out, groups, UnpackTwelveBitBand);  // 48 KiB of input a chunk
}

// Takes a format number, not a bit depth; BitsPixelBytes is the counterpart for depths. Mixing the
// two up gives a wrong row stride and so a sheared copy.
uint32_t FormatPixelBytes(uint32_t format) {
  switch (format) {
    case 1:
    case 6: return 2;
    case 2: return 3;
    case 7: return 6;
    default: return 1;
  }
}

// Takes the depth of a whole pixel. Above 24 bits three 16-bit samples are assumed, so 30, 36 and
// 48 all take 6 bytes.
uint32_t BitsPixelBytes(uint32_t bits) {
  if (bits <= 8) return 1;
  if (bits <= 16) return 2;
  if (bits <= 24) return 3;
  return 6;
}

uint32_t BayerChannel(uint32_t pattern, uint32_t row, uint32_t column) {
  // Only the parities of row and column matter, and the pattern wraps at 4. Pattern 1 at row 3,
  // column 2 has index 2 and gives channel 1.
  return kBayerTable[pattern & 3u][((row & 1u) << 1) | (column & 1u)];
}

// ---------------------------------------------------------------------------
// Extraction
// ---------------------------------------------------------------------------

void ExtractPipelineImageKd(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t rows, uint32_t bits,
                            uint32_t darkCols) {
  const uint32_t pb = bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 24 ? 3 : 6;
  // The dark columns are taken as split evenly between both sides, so the image starts after half
  // of them.
  CopyRows(src, dst, width, rows, pb, width + darkCols, darkCols / 2, 0);
  // The last column is then overwritten with the one before it, which needs at least two columns.
  if (width < 2) return;
  for (uint32_t r = 0; r < rows; ++r) {
    uint8_t* row = dst + uint64_t{r} * width * pb;
    std::memcpy(row + uint64_t{width - 1} * pb, row + uint64_t{width - 2} * pb, pb);
  }
}

void ExtractPipelineImageKc(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t rows, uint32_t format) {
  // The 32 extra pixels all stand to the left of the image: starting at column 32, the window ends
  // exactly at the end of the source row.
  CopyRows(src, dst, width, rows, FormatPixelBytes(format), width + 32, 32, 0);
}

uint32_t KbSourceRowPixels(uint32_t width, int noMargin, int noPad) {
  // The padding is 8 pixels for a width of 1016 and 32 for others, and the margin adds another 32.
  // Width 1016 with both gives 1056 pixels.
  uint32_t row = width + (noPad ? 0u : (width == 1016 ? 8u : 32u));
  if (!noMargin) row += 32;
  return row;
}

void ExtractPipelineImageKb(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t rows, uint32_t format,
                            int noMargin, int noPad) {
  // Starts two columns past the margin and 8 rows down, so the source must hold rows + 8 rows.
  // When the row has no padding, CopyRows pulls the start back: with the margin from 34 to 32,
  // without it from 2 to 0.
  CopyRows(src, dst, width, rows, FormatPixelBytes(format), KbSourceRowPixels(width, noMargin, noPad),
           noMargin ? 2 : 34, 8);
  KbEdges(dst, width, rows, format);
}

void ExtractPipelineImageKbEx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t rows, uint32_t format,
                              uint32_t extra, uint32_t firstColumn, uint32_t firstRow) {
  CopyRows(src, dst, width, rows, FormatPixelBytes(format), width + extra, firstColumn, firstRow);
  KbEdges(dst, width, rows, format);
}

void ExtractPipelineImageKbSuper(const uint8_t* src, uint8_t* dst, int noShift, uint32_t width, uint32_t rows,
                                 uint32_t format, uint32_t shift, uint32_t extra, uint32_t firstRow, int centred) {
  const uint32_t srcRow = width + extra + (width == 1016 ? 8u : 0u);
  const uint32_t d = centred ? 0u : shift / 100;
  const uint32_t s = noShift ? 0u : shift / 25;
  // Guards the unsigned subtraction when d exceeds extra. With shift = 400, extra = 32 and neither
  // flag set, d is 4, s is 16 and room is 28, so the copy starts at column 20.
  const uint32_t room = extra > d ? extra - d : 0u;
  CopyRows(src, dst, width, rows, FormatPixelBytes(format), srcRow, d + std::min(room, s), firstRow);
}

void ExtractPipelineImageGeneric(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t rows, uint32_t format,
                                 uint32_t extra, uint32_t firstColumn, uint32_t firstRow) {
  CopyRows(src, dst, width, rows, FormatPixelBytes(format), width + extra, firstColumn, firstRow);
}

void ExtractPipelineImageKaS(const uint8_t* src, uint8_t* dst, int fixed, uint32_t width, uint32_t rows,
                             uint32_t format, uint32_t extra, uint32_t firstRow, int centred, uint32_t column) {
  // Unless fixed is set, the start is rounded down to an even column, which keeps the mosaic
  // phase. With extra = 50, column = 11 and centred off it is 11 + 19 = 30; with centred on it is
  // 25, rounded to 24.
  uint32_t first;
  if (fixed)
    first = centred ? 0u : column;
  else
    first = (centred ? extra / 2 : column + (extra > column ? (extra - column) / 2 : 0u)) & ~1u;
  // Stepping back two rows keeps the row parity; a start below 2 is used as it is, since the
  // subtraction would wrap.
  CopyRows(src, dst, width, rows, FormatPixelBytes(format), width + extra, first,
           firstRow >= 2 ? firstRow - 2 : firstRow);
}

// ---------------------------------------------------------------------------
// Resize
// ---------------------------------------------------------------------------

int Resize(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int bits, uint8_t* src, uint8_t* dst) {
  // Returns 0 when done and -1 for bad arguments or a refused resize. The source isn't const:
  // 16-bit samples with fewer than 16 used bits are rescaled in place and stay that way, so
  // callers must treat src as used up.
  if (!src || !dst || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0 || bits <= 0) return -1;
  const int channels = bits > 16 ? 3 : 1;
  const int sampleBytes = (bits <= 8 || (bits > 16 && bits <= 24)) ? 1 : 2;
  const uint32_t cb = ChannelBits(bits);
  // Samples are raised to the full 16-bit range for the interpolation. At 12 bits the shift is 4:
  // 4095 becomes 65520, and since no 16-bit result shifted back can exceed 4095, cubic overshoot
  // can't leave the 12-bit range.
  const int shift = sampleBytes == 2 && cb < 16 ? 16 - int(cb) : 0;
  const uint64_t srcSamples = uint64_t(srcWidth) * srcHeight * channels;
  const uint64_t dstSamples = uint64_t(dstWidth) * dstHeight * channels;
  uint16_t* s16 = reinterpret_cast<uint16_t*>(src);
  uint16_t* d16 = reinterpret_cast<uint16_t*>(dst);
  if (shift)
    for (uint64_t i = 0; i < srcSamples; ++i) s16[i] = static_cast<uint16_t>(s16[i] << shift);
  const int srcStep = srcWidth * channels * sampleBytes;
  const int dstStep = dstWidth * channels * sampleBytes;
  const ikgeom::Status st = ikgeom::Resize(src, {srcWidth, srcHeight}, srcStep, {0, 0, srcWidth, srcHeight}, dst,
                                           dstStep, {dstWidth, dstHeight}, double(dstWidth) / srcWidth,
                                           double(dstHeight) / srcHeight, channels, sampleBytes,
                                           ikgeom::Interp::Cubic);
  if (st != ikgeom::StsNoErr) return -1;
  if (shift)
    for (uint64_t i = 0; i < dstSamples; ++i) d16[i] = static_cast<uint16_t>(d16[i] >> shift);
  return 0;
}

// ---------------------------------------------------------------------------
// Plus and EDR
// ---------------------------------------------------------------------------

void BuildPlusImage(uint8_t* image, uint8_t* work, uint8_t* temp, int width, int rows, int bits, int plus,
                    int edr) {
  // The input rows stand in the first rows / 2 rows of image, and the result fills the whole of
  // it. work and temp must each hold a full image too, and the three must not overlap.
  if (!image || !work || !temp || width <= 0 || rows <= 0) return;
  const uint64_t rb = uint64_t(width) * (bits > 8 ? 2 : 1);
  auto row = [rb](uint8_t* p, int r) { return p + uint64_t(r) * rb; };
  if (plus) {
    // Despite its name this is a quarter of the output rows, because the packed input is split
    // once more into its even and odd rows.
    const int half = rows / 4;
    if (half < 1) return;
    for (int r = 0; r < half; ++r) std::memcpy(row(temp, r), row(image, 2 * r), rb);
    Resize(width, half, width, rows, bits, temp, work);
    // The odd rows have to be taken out before the next Resize overwrites image.
    for (int r = 0; r < half; ++r) std::memcpy(row(temp, r), row(image, 2 * r + 1), rb);
    Resize(width, half, width, rows, bits, temp, image);
    std::memcpy(temp, image, rb * rows);
    // Output row r comes from the enlarged even rows and row r + 1 from row r of the enlarged odd
    // rows. Row 5, for example, is row 4 of the odd enlargement, saved in temp because image is
    // being rewritten.
    for (int r = 0; r + 1 < rows; r += 2) {
      std::memcpy(row(image, r), row(work, r), rb);
      std::memcpy(row(image, r + 1), row(temp, r), rb);
    }
    return;
  }
  const int half = rows / 2;
  if (half < 1) return;
  if (edr) {
    Resize(width, half, width, rows, bits, image, work);
    int kept = 0;
    // One row in four of the enlargement is dropped and the rest stretched back to full height:
    // for 8 rows, rows 1 and 5 go and the remaining 6 become 8 again.
    for (int r = 0; r < rows; ++r)
      if (r % 4 != 1) std::memcpy(row(temp, kept++), row(work, r), rb);
    if (kept > 0) Resize(width, kept, width, rows, bits, temp, image);
    return;
  }
  // Resize needs its source apart from its destination, so the input half is moved to work first.
  std::memcpy(work, image, rb * half);
  Resize(width, half, width, rows, bits, work, image);
}

int PrepareImagesForEDR(uint8_t* image, uint8_t* first, uint8_t* second, int width, int rows, int bits,
                        int targetBits, int plus, int edr) {
  // Returns 1 when done and 0 for bad arguments or failed memory. With edr set and at least two
  // rows, first ends up with exposure one, while second and image both hold exposure two.
  if (!image || !first || !second || width <= 0 || rows <= 0) return 0;
  const uint64_t rb = RowBytes(width, bits);
  auto row = [rb](uint8_t* p, int r) { return p + uint64_t(r) * rb; };
  if (!edr) {
    if (bits >= targetBits) return 1;
    const uint64_t samples = uint64_t(width) * rows * (bits > 16 ? 3 : 1);
    const int shift = targetBits - bits;
    // The input is copied aside because the output is written into image itself, and 8-bit samples
    // double in size there. image must therefore have room for 16-bit samples.
    std::memcpy(first, image, rb * rows);
    uint16_t* out = reinterpret_cast<uint16_t*>(image);
    if (ChannelBits(bits) <= 8) {
      for (uint64_t i = samples; i-- > 0;) out[i] = static_cast<uint16_t>(first[i] << shift);
    } else {
      const uint16_t* in = reinterpret_cast<const uint16_t*>(first);
      for (uint64_t i = 0; i < samples; ++i) out[i] = static_cast<uint16_t>(in[i] << shift);
    }
    return 1;
  }
  const int half = rows / 2;
  if (half < 1) return 1;
  if (!plus) {
    // In this layout the exposures alternate row by row: even rows are exposure one, odd rows
    // exposure two.
    for (int r = 0; r < half; ++r) std::memcpy(row(second, r), row(image, 2 * r), rb);
    CorrectImageDots(second, first, width, half, 0, bits);
    Resize(width, half, width, rows, bits, second, first);
    // Read before image is handed over as a buffer in the next two calls; afterwards the odd rows
    // are gone.
    for (int r = 0; r < half; ++r) std::memcpy(row(second, r), row(image, 2 * r + 1), rb);
    CorrectImageDots(second, image, width, half, 0, bits);
    Resize(width, half, width, rows, bits, second, image);
    std::memcpy(second, image, rb * rows);
    return 1;
  }
  // Allocated before a buffer is touched, so a failure returns with the image unchanged.
  std::unique_ptr<uint8_t[]> temp(new (std::nothrow) uint8_t[rb * rows]);
  if (!temp) return 0;
  // Rows 0-1 of every four belong to exposure one, rows 2-3 to exposure two; each exposure's
  // rows form the Plus layout of BuildPlusImage in the first half of its buffer.
  int n1 = 0, n2 = 0;
  // Rows 0, 1, 4, 5 go to first and 2, 3, 6, 7 to second. The limit of half matters when the row
  // count is no multiple of 4: of 6 rows, four belong to exposure one but three are kept.
  for (int r = 0; r < rows; ++r) {
    if ((r & 3) < 2) {
      if (n1 < half) std::memcpy(row(first, n1++), row(image, r), rb);
    } else if (n2 < half) {
      std::memcpy(row(second, n2++), row(image, r), rb);
    }
  }
  // image serves as the work buffer from here on, which is possible because its rows have already
  // been dealt out.
  BuildPlusImage(first, image, temp.get(), width, rows, bits, 1, 1);
  BuildPlusImage(second, image, temp.get(), width, rows, bits, 1, 1);
  // Exposure two starts two sensor rows lower.
  if (rows > 2) std::memmove(row(second, 2), second, rb * (rows - 2));
  // The move down left rows 0 and 1 of second in place, so the top two rows appear twice in the
  // result.
  std::memcpy(image, second, rb * rows);
  return 1;
}

// ---------------------------------------------------------------------------
// Sensor artefacts
// ---------------------------------------------------------------------------

void RemoveTailEffect(uint16_t* image, uint16_t* work, uint32_t width, uint32_t rows, const uint32_t* coefficients,
                      int count) {
  if (!image || !work || !coefficients || count <= 0) return;
  // When all coefficients are zero the function returns before touching either buffer.
  bool any = false;
  for (int i = 0; i < count; ++i) any = any || coefficients[i] != 0;
  if (!any) return;
  const uint64_t n = uint64_t{width} * rows;
  // Neighbours are read from this copy. Reading them from image would feed corrected values into
  // later corrections along the row.
  std::memcpy(work, image, n * 2);
  if (width < 10) return;
  // The unsigned table entries are taken as signed numbers, and an index past count acts as zero,
  // so a short table leaves the later cases uncorrected.
  auto coef = [&](uint32_t i) -> int64_t { return i < uint32_t(count) ? int32_t(coefficients[i]) : 0; };
  auto fix = [&](uint32_t x, uint32_t y, uint32_t bx, uint32_t base, uint32_t p) {
    const int64_t a = work[uint64_t{y} * width + x];
    const int64_t b = work[uint64_t{y} * width + bx];
    if (a == 0) return;
    // A block of coefficients starts at 0 (upper left), 10 (upper right), 20 (lower left) or 30
    // (lower right). Inside it, p adds 4, an odd row adds 1, and a brighter neighbour adds 2. The
    // highest index used is 37.
    const uint32_t idx = base + 4 * p + (y & 1u);
    int64_t v = a;
    // The coefficient is in units of 1/1024 and a positive one widens the difference to the
    // neighbour. With a = 1000, b = 600 and coefficient 102, 40800 >> 10 is 39 and the sample
    // becomes 1039.
    if (b < a) v = a + ((coef(idx) * (a - b)) >> 10);
    else if (b > a) v = a - ((coef(idx + 2) * (b - a)) >> 10);
    image[uint64_t{y} * width + x] = Clamp<uint16_t>(v, 0, 4095);
  };
  for (uint32_t y = 0; y < rows; ++y) {
    const bool upper = y < rows / 2;
    // The left half compares with the pixel 4 columns to the left, the right half with the one 4
    // to the right. The outer 4 columns on both sides have no such neighbour and keep their
    // values.
    for (uint32_t x = 4; x < width / 2; ++x) fix(x, y, x - 4, upper ? 0 : 20, (x - 4) & 1u);
    for (uint32_t x = width - 5; x >= width / 2 && x + 4 < width; --x) {
      fix(x, y, x + 4, upper ? 10 : 30, (width - 5 - x) & 1u);
      if (x == 0) break;
    }
  }
}

void RemoveKbShutterLine(uint8_t* image, uint32_t width, uint32_t height, int bits, int line, int* direction,
                         int rowsOnly) {
  if (!image || !direction || width == 0 || line <= 3) return;
  if (rowsOnly && *direction < 0) return;
  // Rows line - 4 ... line + 7 are measured: all of them must be inside the image.
  if (uint64_t(line) + 7 >= height) return;
  const bool wide = bits > 8;
  const int maxV = wide ? 1023 : 255;
  auto at = [&](uint32_t r, uint32_t x) -> int {
    return wide ? reinterpret_cast<uint16_t*>(image)[uint64_t{r} * width + x] : image[uint64_t{r} * width + x];
  };
  auto put = [&](uint32_t r, uint32_t x, int v) {
    v = std::clamp(v, 0, maxV);
    if (wide) reinterpret_cast<uint16_t*>(image)[uint64_t{r} * width + x] = uint16_t(v);
    else image[uint64_t{r} * width + x] = uint8_t(v);
  };
  // The means are taken before any row changes, so the later corrections still compare with the
  // measured rows.
  int64_t mean[12];
  for (int i = 0; i < 12; ++i) {
    int64_t s = 0;
    for (uint32_t x = 0; x < width; ++x) s += at(uint32_t(line - 4 + i), x);
    mean[i] = s / width;
  }
  auto m = [&](int r) { return mean[r - (line - 4)]; };
  auto addRow = [&](int r, int64_t d) {
    for (uint32_t x = 0; x < width; ++x) put(uint32_t(r), x, int(at(uint32_t(r), x) + d));
  };
  // Rows line and line + 1 are compared with the average of the rows 4 above and 4 below, which
  // have the same row parity. A negative direction raises rows that are too dark, zero lowers rows
  // that are too bright. A mean of 90 between 100 and 104 is raised by 12.
  for (int k = 0; k < 2; ++k) {
    const int64_t f = m(line + k);
    const int64_t g = (m(line + 4 + k) + m(line - 4 + k)) / 2;
    if ((*direction < 0 && f < g) || (*direction == 0 && f > g)) addRow(line + k, g - f);
  }
  // The following two rows get the same comparison, but are only ever lowered.
  if (!rowsOnly) {
    for (int k = 0; k < 2; ++k) {
      const int64_t h = m(line + 2 + k);
      const int64_t l = (m(line + 6 + k) + m(line - 2 + k)) / 2;
      if (l < h) addRow(line + 2 + k, l - h);
    }
  }
}

void KdPostFiltering(uint16_t* image, uint16_t* work, uint32_t width, uint32_t height, int horizontalOnly) {
  if (!image || !work || width < 3 || height == 0) return;
  std::memcpy(work, image, uint64_t{width} * height * 2);
  auto w = [&](uint32_t x, uint32_t y) -> uint32_t { return work[uint64_t{y} * width + x]; };
  auto put = [&](uint32_t x, uint32_t y, uint32_t sum) {
    // 0x6000 is 6 * 4096, the first sum whose sixth no longer fits 12 bits; 24575 / 6 still gives
    // 4095.
    image[uint64_t{y} * width + x] = static_cast<uint16_t>(sum >= 0x6000 ? 4095 : std::min<uint32_t>(sum / 6, 4095));
  };
  // The weights 1, 4, 1 and 2, 1, 1, 1, 1 both add up to 6, so flat areas keep their value. The
  // horizontal form reaches two columns away to stay on the same column parity. Border pixels
  // without full neighbours remain as they were.
  if (horizontalOnly) {
    if (width < 5) return;
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 2; x + 2 < width; ++x) put(x, y, w(x - 2, y) + 4 * w(x, y) + w(x + 2, y));
    return;
  }
  for (uint32_t y = 1; y + 1 < height; ++y)
    for (uint32_t x = 1; x + 1 < width; ++x)
      put(x, y, 2 * w(x, y) + w(x - 1, y - 1) + w(x + 1, y - 1) + w(x - 1, y + 1) + w(x + 1, y + 1));
}

// ---------------------------------------------------------------------------
// Colour
// ---------------------------------------------------------------------------

void RGBToBayer(int width, int height, int bits, int pattern, const uint8_t* rgb, uint8_t* bayer) {
  if (!rgb || !bayer || width <= 0 || height <= 0) return;
  // Depths above 24 bits mean 16-bit samples in both buffers, up to 24 bits bytes.
  const bool wide = bits > 24;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint64_t i = uint64_t(y) * width + x;
      const uint32_t c = BayerChannel(uint32_t(pattern), uint32_t(y), uint32_t(x));
      if (wide)
        reinterpret_cast<uint16_t*>(bayer)[i] = reinterpret_cast<const uint16_t*>(rgb)[3 * i + c];
      else
        bayer[i] = rgb[3 * i + c];
    }
}

void ChromaSubToRGB(const uint8_t* src, uint8_t* dst, int width, int height, int bits) {
  if (!src || !dst || width <= 0 || height <= 0) return;
  const uint64_t w = uint64_t(width);
  // Two image rows share 3 * width bytes: the even row takes 2 * width with luma and chroma, the
  // odd row width bytes of luma alone. For width 4, rows 0 to 3 start at 0, 8, 12 and 20.
  auto rowOffset = [&](int y) { return uint64_t(y / 2) * 3 * w + ((y & 1) ? 2 * w : 0); };
  auto luma = [&](int x, int y) -> int {
    const uint8_t* r = src + rowOffset(y);
    if (y & 1) return r[x];
    // In an even row, 4 bytes carry two pixels: first luma, cb, cr, second luma.
    return r[4 * uint64_t(x / 2) + ((x & 1) ? 3 : 0)];
  };
  // Chroma carried by even columns of even rows.
  auto direct = [&](int x, int y, int& cb, int& cr) {
    const uint8_t* r = src + rowOffset(y) + 4 * uint64_t(x / 2);
    cb = r[1];
    cr = r[2];
  };
  auto evenRow = [&](int x, int y, int& cb, int& cr) {
    // Odd columns have no chroma of their own and take the average of both neighbours, or the left
    // one alone at the right edge.
    if ((x & 1) == 0) return direct(x, y, cb, cr);
    int b1, r1;
    direct(x - 1, y, b1, r1);
    if (x + 1 < width) {
      int b2, r2;
      direct(x + 1, y, b2, r2);
      cb = (b1 + b2) / 2;
      cr = (r1 + r2) / 2;
    } else {
      cb = b1;
      cr = r1;
    }
  };
  const uint32_t cbits = ChannelBits(bits);
  const bool bytes = cbits % 8 == 0;
  // Brings 8-bit results up to deeper channels: 30 bits means 10 a channel, so the values are
  // shifted left by 2 and stored as 16-bit samples.
  const int up = int(cbits % 8);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int cb = 0, cr = 0;
      if ((y & 1) == 0) {
        evenRow(x, y, cb, cr);
      } else {
        // Odd rows borrow chroma from the rows above and below: two samples for an even column, up
        // to four for an odd one. Neighbours outside the image are left out of the average, but
        // the row above exists for any odd row.
        const bool below = y + 1 < height;
        int sb = 0, sr = 0, n = 0;
        if ((x & 1) == 0) {
          for (int yy : {y - 1, y + 1}) {
            if (yy == y + 1 && !below) continue;
            int b, r;
            direct(x, yy, b, r);
            sb += b, sr += r, ++n;
          }
        } else {
          for (int yy : {y - 1, y + 1})
            for (int xx : {x - 1, x + 1}) {
              if ((yy == y + 1 && !below) || xx >= width) continue;
              int b, r;
              direct(xx, yy, b, r);
              sb += b, sr += r, ++n;
            }
        }
        if (n) cb = sb / n, cr = sr / n;
      }
      // Fixed-point conversion in units of 1/1024, so 1436 stands for about 1.402. 138624 is (731
      // + 352) * 128 and 183808 is 1436 * 128, which remove the chroma offset of 128; 261120 is
      // 255 * 1024. Neutral chroma of 128 gives all three channels the luma value.
      const int64_t Y = int64_t(luma(x, y)) * 1024;
      const int64_t B = std::clamp<int64_t>(Y + 1815 * (cb - 128), 0, 261120) / 1024;
      const int64_t G = std::clamp<int64_t>(Y - 731 * cr - 352 * cb + 138624, 0, 261120) / 1024;
      const int64_t R = std::clamp<int64_t>(Y + 1436 * cr - 183808, 0, 261120) / 1024;
      const uint64_t o = 3 * (uint64_t(y) * w + x);
      if (bytes) {
        dst[o] = uint8_t(B), dst[o + 1] = uint8_t(G), dst[o + 2] = uint8_t(R);
      } else {
        uint16_t* d = reinterpret_cast<uint16_t*>(dst);
        d[o] = uint16_t(B << up), d[o + 1] = uint16_t(G << up), d[o + 2] = uint16_t(R << up);
      }
    }
}

// ---------------------------------------------------------------------------
// Histograms and sums
// ---------------------------------------------------------------------------

void HistogramColor(const uint8_t* image, uint32_t width, uint32_t height, uint32_t* h00, uint32_t* h01,
                    uint32_t* h10, uint32_t* h11, uint32_t bins, int clear) {
  if (!image || !h00 || !h01 || !h10 || !h11 || bins == 0) return;
  uint32_t* h[4] = {h00, h01, h10, h11};
  // Without clear the counts are added to what is there, so several images can share one
  // histogram.
  if (clear)
    for (uint32_t* p : h) std::fill(p, p + bins, 0u);
  const uint16_t* w16 = reinterpret_cast<const uint16_t*>(image);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint64_t i = uint64_t{y} * width + x;
      // The bin count also selects the sample size: 256 means bytes, any other number 16-bit
      // samples. Values beyond the table are counted in the last bin.
      const uint32_t v = bins == 256 ? image[i] : w16[i];
      ++h[((y & 1u) << 1) | (x & 1u)][std::min(v, bins - 1)];
    }
}

void Histogram(const uint8_t* image, uint32_t count, uint32_t* hist, uint32_t bins, int clear) {
  if (!image || !hist || bins == 0) return;
  if (clear) std::fill(hist, hist + bins, 0u);
  const uint16_t* w16 = reinterpret_cast<const uint16_t*>(image);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t v = bins == 256 ? image[i] : w16[i];
    ++hist[std::min(v, bins - 1)];
  }
}

// The sum wraps modulo 2^32, and null data gives 0.
uint32_t Checksum(const uint8_t* data, uint32_t len) {
  uint32_t s = 0;
  for (uint32_t i = 0; data && i < len; ++i) s += data[i];
  return s;
}

// Returns the plain sum, not divided by count. It wraps modulo 2^32: 65537 samples of 65535 are
// the most that fit at full scale.
uint32_t AverageValue(const uint16_t* values, uint32_t count) {
  uint32_t s = 0;
  for (uint32_t i = 0; values && i < count; ++i) s += values[i];
  return s;
}

// Gives four undivided sums, picked by row and column parity; null values give zeros.
void AverageValuesColor(const uint16_t* values, uint32_t width, uint32_t height, uint32_t& s00, uint32_t& s01,
                        uint32_t& s10, uint32_t& s11) {
  uint32_t s[4] = {0, 0, 0, 0};
  for (uint32_t y = 0; values && y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) s[((y & 1u) << 1) | (x & 1u)] += values[uint64_t{y} * width + x];
  s00 = s[0], s01 = s[1], s10 = s[2], s11 = s[3];
}

// Returns 1 if value was already in range. Otherwise value is moved to the nearer limit and 0
// tells the caller that it changed.
int ValidateRange(uint32_t& value, uint32_t min, uint32_t max) {
  if (value < min) {
    value = min;
    return 0;
  }
  if (value > max) {
    value = max;
    return 0;
  }
  return 1;
}

int ValidateValue(uint32_t& value, uint32_t expected) {
  if (value == expected) return 1;
  value = expected;
  return 0;
}

// ---------------------------------------------------------------------------
// IRIG
// ---------------------------------------------------------------------------

void ExtractIRIGBits(const uint8_t* code, char* text, int textLen, int offset, int rate, int correction,
                     uint16_t year, int dayFromMonth) {
  if (!text || textLen <= 0) return;
  // Cleared before code is checked, so a null code leaves an empty string.
  std::memset(text, 0, size_t(textLen));
  if (!code) return;
  // Anything but a decimal digit counts as 0, so damaged characters can't produce wild numbers in
  // the time fields.
  auto digit = [&](int i) -> int { return code[i] >= '0' && code[i] <= '9' ? code[i] - '0' : 0; };
  auto two = [&](int i) { return digit(i) * 10 + digit(i + 1); };
  char yy[8] = {char(code[9]), char(code[10]), 0};
  int fullYear = 2000 + two(9);
  // A coded year of 00 is replaced by the caller's year, if that is after 2000.
  if (code[9] == '0' && code[10] == '0' && year > 2000) {
    std::snprintf(yy, sizeof yy, "%02d", (year - 2000) % 100);
    fullYear = year;
  }
  const bool leap = fullYear % 4 == 0;
  char day[8];
  if (dayFromMonth) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const uint8_t mc = code[8];
    // The month is a single character, 1 to 9 and then A to C for 10 to 12; others count as
    // January. Day 05 of month 3 in a leap year gives 5 + 31 + 29 = 65.
    int month = mc >= '1' && mc <= '9' ? mc - '0' : (mc >= 'A' && mc <= 'C') ? mc - 'A' + 10 : 1;
    int doy = two(6);
    for (int m = 1; m < month; ++m) doy += kDays[m - 1] + (m == 2 && leap ? 1 : 0);
    std::snprintf(day, sizeof day, "%03d", doy % 1000);
  } else {
    day[0] = char(code[6]), day[1] = char(code[7]), day[2] = char(code[8]), day[3] = 0;
  }
  const int secs = two(0) * 3600 + two(2) * 60 + two(4) + 2;
  uint32_t counter = 0;
  // The four counter bytes follow the text at offset 11, so code must hold at least 15 bytes. They
  // are read in the processor's byte order.
  std::memcpy(&counter, code + 11, 4);
  int64_t us = 0;
  if (rate > 0 && correction < rate) {
    // A rate just above the correction (a camera clock or a recording's stored clock) makes
    // ticks nearly counter x rate: the microseconds are taken from whole seconds and the
    // remainder so that the product never leaves 64 bits.
    const int64_t ticks = int64_t(counter) * rate / (int64_t(rate) - correction) + offset;
    // Zero or negative ticks leave the fraction at 0. At a rate of 2000000, 500000 ticks give
    // 250000 microseconds, printed as 250:000.
    if (ticks > 0) us = ticks / rate * 1000000 + ticks % rate * 1000000 / rate;
  }
  std::snprintf(text, size_t(textLen), "KVN01 20%s %s %02d:%02d:%02d:%03d:%03d", yy, day, secs / 3600,
                (secs / 60) % 60, secs % 60, int((us / 1000) % 1000000), int(us % 1000));
}

// ---------------------------------------------------------------------------
// Scrambling of the older families' data: XOR with the low byte of a 15-bit LFSR
// (x^15 + x^14 + 1), one step per byte pair.
// ---------------------------------------------------------------------------

namespace {
constexpr uint16_t kScramblerStart = 0x5A3C;
uint16_t LfsrStep(uint16_t r) {
  // The new low bit is the XOR of bits 14 and 13. From 0x5A3C these are 1 and 0, so the next state
  // is 0x3479. The start value must not be zero, since zero would repeat forever.
  const uint16_t bit = uint16_t(((r >> 14) ^ (r >> 13)) & 1u);
  return uint16_t(((r << 1) | bit) & 0x7FFF);
}
}  // namespace

// XOR undoes itself, so a second call with the same offset restores the data. An odd last byte is
// left as it is.
void UnscrambleData(uint8_t* data, uint32_t len, uint32_t offset) {
  if (!data || len < 2) return;
  uint16_t r = kScramblerStart;
  // offset is the byte position of data in the whole stream; advancing one step per two bytes lets
  // a later piece be processed alone. It should be even, or the pairs no longer line up.
  for (uint32_t i = 0; i < offset / 2; ++i) r = LfsrStep(r);
  for (uint32_t p = 0; p < len / 2; ++p) {
    const uint8_t k = uint8_t(r & 0xFF);
    data[2 * p] ^= k;
    data[2 * p + 1] ^= k;
    r = LfsrStep(r);
  }
}

// ---------------------------------------------------------------------------
// Time and diagnostics
// ---------------------------------------------------------------------------

uint32_t msTime() { return OS_timeGetTime(); }
// The unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 is 32.
int msTimeDiff(uint32_t start) { return int(OS_timeGetTime() - start); }

int SaveRawDataForTest(const char* path, const uint8_t* data, int width, int height, int bits) {
  if (!path || !data || width <= 0 || height <= 0) return -1;
  FILE* f = OS_FsOpenNoFollow(path, "wb");
  if (!f) return -1;
  uint8_t head[12] = {'K', 'V', 'N', '-', 'Q', 'R', 'W', 0, 0, 0, 0, 0};
  uint8_t desc[276] = {};
  // The first word repeats the size of the descriptor block, 276 bytes, so its array and this
  // number must change together.
  const uint32_t words[5] = {276, 1, uint32_t(width), uint32_t(height), uint32_t(bits)};
  std::memcpy(desc, words, sizeof words);
  const uint64_t samples = uint64_t(width) * height * (bits > 16 ? 3 : 1);
  const uint64_t sampleBytes = (bits <= 8 || (bits > 16 && bits <= 24)) ? 1 : 2;
  const bool ok = std::fwrite(head, 1, sizeof head, f) == sizeof head &&
                  std::fwrite(desc, 1, sizeof desc, f) == sizeof desc &&
                  std::fwrite(data, 1, samples * sampleBytes, f) == samples * sampleBytes;
  // fclose stands first so that the file is closed even after a short write, and an error while
  // flushing counts as a failure too.
  return (std::fclose(f) == 0 && ok) ? 0 : -1;
}

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__APPLE__) && !defined(__clang__)
// Builds the function once per listed instruction set and lets the program pick the fitting one at
// load time; elsewhere the macro is empty and the plain loop remains.
#define PH_CLONES __attribute__((target_clones("avx2", "sse4.1", "default")))
#else
#define PH_CLONES
#endif

// The buffers must not overlap, as __restrict promises the compiler, so a grey image can't be
// expanded in place. out needs 3 * n samples.
PH_CLONES void RepeatGrey3(const uint8_t* __restrict grey, uint8_t* __restrict out, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t g = grey[i];
    out[3 * i] = g, out[3 * i + 1] = g, out[3 * i + 2] = g;
  }
}

PH_CLONES void RepeatGrey3(const uint16_t* __restrict grey, uint16_t* __restrict out, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    const uint16_t g = grey[i];
    out[3 * i] = g, out[3 * i + 1] = g, out[3 * i + 2] = g;
  }
}

// The opaque alpha byte comes first in memory, followed by three copies of the grey value; out
// needs 4 * n bytes.
PH_CLONES void RepeatGreyArgb(const uint8_t* __restrict grey, uint8_t* __restrict out, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t g = grey[i];
    out[4 * i] = 0xFF, out[4 * i + 1] = g, out[4 * i + 2] = g, out[4 * i + 3] = g;
  }
}
