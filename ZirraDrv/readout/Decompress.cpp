// Block-codec and Ferrel frame expansion (see Decompress.h).
#include "Decompress.h"

#include <cstring>

namespace {

// Little-endian bit reader over a bounded byte range.
struct BitReader {
  const uint8_t* p;
  uint64_t bitPos = 0;
  // Bits come lowest first: from bytes 0x34 0x12, Take(10) gives 0x234 and a following Take(6)
  // gives 4. The reader holds no end pointer, so the length must be checked before it is used, as
  // the Fits tests below do.
  uint32_t Take(unsigned bits) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bits; ++i, ++bitPos)
      v |= uint32_t((p[bitPos >> 3] >> (bitPos & 7)) & 1u) << i;
    return v;
  }
};

// Corner offsets (row, column) of the four sub-blocks of a group.
constexpr uint32_t kSubMono[4][2] = {{0, 0}, {0, 2}, {2, 0}, {2, 2}};
// With colour the samples of a square lie two apart, so these four starts are the phases that
// together fill the 4 x 4 group without overlap.
constexpr uint32_t kSubColour[4][2] = {{0, 0}, {1, 1}, {0, 1}, {1, 0}};

uint32_t SubOffset(uint32_t s, uint32_t pitch, int colour) {
  const uint32_t(*t)[2] = colour ? kSubColour : kSubMono;
  return t[s][0] * pitch + t[s][1];
}

// Column of the group that the sequential group at column k of a two-tap row lands on.
uint32_t Interleave(uint32_t k) { return ((k >> 1) & 12u) | (k & ~28u) | ((k << 2) & 16u); }

// Needs n <= count, since the subtraction is unsigned. The ranges may overlap, hence memmove; the
// entries left keep their order, which is the order their data arrives in.
void DropFront(DECOMP_ADDR_QUEUE* q, uint32_t n) {
  std::memmove(q->items, q->items + n, (q->count - n) * sizeof(q->items[0]));
  q->count -= n;
}
void DropFront(DECOMP_AVG_QUEUE* q, uint32_t n) {
  std::memmove(q->buf, q->buf + n, (q->len - n) * sizeof(q->buf[0]));
  q->len -= n;
}

bool Fits(const uint8_t* data, const uint8_t* end, uint32_t bytes) {
  return data && end && data <= end && uint64_t(end - data) >= bytes;
}

}  // namespace

// Four 10-bit samples take 5 bytes, in the order top left, top right, bottom left, bottom right.
void UnpackSqrBlock(uint16_t* dst, const uint8_t* src, uint32_t pitch, int colour) {
  BitReader br{src};
  const uint32_t step = colour ? 2u : 1u;
  const uint32_t pos[4] = {0, step, step * pitch, step * pitch + step};
  for (uint32_t i = 0; i < 4; ++i) dst[pos[i]] = static_cast<uint16_t>(br.Take(10));
}

void ReadDataInd16(uint16_t** addresses, uint32_t count, const uint8_t* data, uint32_t pitch,
                   int colour) {
  for (uint32_t b = 0; b < count; ++b)
    for (uint32_t s = 0; s < 4; ++s)
      UnpackSqrBlock(addresses[b] + SubOffset(s, pitch, colour), data + 20 * b + 5 * s, pitch, colour);
}

// Unlike the 16-sample form, each address already includes its sub-block offset, so a square is
// unpacked straight to it.
void ReadDataInd4(uint16_t** addresses, uint32_t count, const uint8_t* data, uint32_t pitch,
                  int colour) {
  for (uint32_t b = 0; b < count; ++b) UnpackSqrBlock(addresses[b], data + 5 * b, pitch, colour);
}

// Each entry takes one 10-bit value and spreads it over 2 x 2 samples, or 4 x 4 when kind is set.
// Sixteen entries fill exactly 20 bytes, so a full batch ends on a byte boundary.
void ReadDataAvg(const DECOMP_AVG_DATA* entries, uint32_t count, const uint8_t* data,
                 uint32_t pitch, int colour) {
  BitReader br{data};
  const uint32_t step = colour ? 2u : 1u;
  for (uint32_t e = 0; e < count; ++e) {
    const uint16_t v = static_cast<uint16_t>(br.Take(10));
    const uint32_t n = entries[e].kind ? 4u : 2u;
    for (uint32_t r = 0; r < n; ++r)
      for (uint32_t c = 0; c < n; ++c) entries[e].address[r * step * pitch + c * step] = v;
  }
}

void ProcessDecompQueues(uint32_t mode, DECOMP_ADDR_QUEUE* blocks16, DECOMP_ADDR_QUEUE* squares,
                         DECOMP_AVG_QUEUE* averages, const uint8_t*& data, const uint8_t* dataEnd,
                         uint32_t pitch, int colour, int& defer) {
  // A batch of any kind has the same size: mode blocks of 20 bytes, 4 x mode squares of 5, or 16 x
  // mode averages of 10 bits.
  const uint32_t batch = 20 * mode;
  // An averages batch held back by the previous call comes first in the data, ahead of this call's
  // blocks and squares.
  if (defer && averages->len >= 16 * mode && Fits(data, dataEnd, batch)) {
    ReadDataAvg(averages->buf, 16 * mode, data, pitch, colour);
    data += batch;
    DropFront(averages, 16 * mode);
  }
  // Must be worked out before the blocks and squares below are drained, because it depends on all
  // three queues holding a full batch at once. The averages then wait for the next call.
  defer = mode == 2 && blocks16->count >= mode && squares->count >= 4 * mode &&
          averages->len >= 16 * mode;
  if (blocks16->count >= mode && Fits(data, dataEnd, batch)) {
    ReadDataInd16(blocks16->items, mode, data, pitch, colour);
    data += batch;
    DropFront(blocks16, mode);
  }
  if (squares->count >= 4 * mode && Fits(data, dataEnd, batch)) {
    ReadDataInd4(squares->items, 4 * mode, data, pitch, colour);
    data += batch;
    DropFront(squares, 4 * mode);
  }
  if (!defer && averages->len >= 16 * mode && Fits(data, dataEnd, batch)) {
    ReadDataAvg(averages->buf, 16 * mode, data, pitch, colour);
    data += batch;
    DropFront(averages, 16 * mode);
  }
}

// Sections of 2-bit codes alternate with sample data. Codes only queue destination addresses;
// ProcessDecompQueues fills them once a full batch has gathered, and the tail takes the remainder.
// Returns the source bytes passed, or 0 for rejected arguments.
int DecompressFrame(uint16_t* dst, uint32_t dstBytes, const uint8_t* src, uint32_t srcLen,
                    uint32_t pitch, ZrDecompressStats* /*stats*/, int colour, uint32_t mode) {
  if (!dst || !src || pitch == 0 || (mode != 1 && mode != 2)) return 0;
  const uint64_t outSamples = dstBytes / 2;
  const uint8_t* const srcEnd = src + srcLen;
  const uint32_t section = 20 * mode;
  const uint32_t codes = 80 * mode;

  DECOMP_ADDR_QUEUE blocks{};
  blocks.capacity = kDecompBlockQueue;
  DECOMP_ADDR_QUEUE squares{};
  squares.capacity = kDecompSquareQueue;
  DECOMP_AVG_QUEUE avgs{};
  int defer = 0;

  // Whether a square at sample index a, reaching `reach` rows and samples on, lies inside.
  auto inside = [&](uint64_t a, uint32_t reach) { return a + uint64_t{reach} * pitch + reach < outSamples; };

  uint64_t group = 0;            // sequential group pointer (sample index)
  uint64_t rowStart = 0;         // first sample of the band's first row
  uint64_t bandEnd = pitch;      // end of the band's first row
  uint32_t s = 0;                // sub-block position within the group
  uint64_t groupsSeen = 0;
  const uint8_t* chunk = src;
  const uint8_t* data = src;
  bool sectionUsedUp = false;

  auto nextGroup = [&]() {
    s = 0;
    group += 4;
    ++groupsSeen;
    if (group >= bandEnd) {
      // A band is four rows high: with pitch 1280 the first ends at 1280 and the next starts at
      // 1280 + 3840 = 5120, row 4.
      rowStart = bandEnd + 3ull * pitch;
      group = rowStart;
      bandEnd = rowStart + pitch;
    }
  };

  while (group < outSamples && Fits(chunk, srcEnd, section)) {
    data = chunk + section;
    BitReader br{chunk};
    sectionUsedUp = true;
    for (uint32_t i = 0; i < codes; ++i) {
      // Queues are drained only at the start of a group, in mode 2 of every second group, and
      // before its code is read. Moving this call would change which data each batch is read from.
      if (s == 0 && (mode == 1 || (groupsSeen & 1u) == 0))
        ProcessDecompQueues(mode, &blocks, &squares, &avgs, data, srcEnd, pitch, colour, defer);
      if (group >= outSamples) {
        sectionUsedUp = false;
        break;
      }
      const uint32_t code = br.Take(2);
      uint64_t target = group;
      // Sequential groups at columns 0, 4, 8, 12 land on 0, 16, 4, 20, a permutation within each
      // 32 columns.
      if (mode == 2) target = rowStart + Interleave(static_cast<uint32_t>(group - rowStart));
      switch (code) {
        case 0:
          // The bounds test here and in the other cases is what allows the read functions to write
          // through queued addresses unchecked.
          if (inside(target, 3) && blocks.count < blocks.capacity) blocks.items[blocks.count++] = dst + target;
          nextGroup();
          break;
        // Codes 1 and 2 share s, so squares and averages can mix within a group; the fourth one
        // completes it.
        case 1: {
          const uint64_t a = target + SubOffset(s, pitch, colour);
          if (inside(a, colour ? 2 : 1) && squares.count < squares.capacity)
            squares.items[squares.count++] = dst + a;
          if (++s == 4) nextGroup();
          break;
        }
        case 2: {
          const uint64_t a = target + SubOffset(s, pitch, colour);
          if (avgs.len < kDecompAvgQueue && inside(a, colour ? 2 : 1)) avgs.buf[avgs.len++] = {0, dst + a};
          if (++s == 4) nextGroup();
          break;
        }
        default:
          // In colour the 4 x 4 samples lie two apart and reach beyond the group, to row and
          // column 6, hence the wider test.
          if (avgs.len < kDecompAvgQueue && inside(target, colour ? 7 : 3)) avgs.buf[avgs.len++] = {1, dst + target};
          nextGroup();
          break;
      }
    }
    // The batches read during this section have moved data on, and the next code section starts
    // where they ended.
    chunk = data;
  }

  // Tail: the queues still holding data.
  if (sectionUsedUp) data += section;
  if (data < srcEnd) ProcessDecompQueues(mode, &blocks, &squares, &avgs, data, srcEnd, pitch, colour, defer);
  const uint8_t* slotBlocks = data;
  // The three slots keep fixed places, even when the queue of an earlier one is empty.
  const uint8_t* slotSquares = data + section;
  const uint8_t* slotAvgs = data + 2 * section;
  if (blocks.count && Fits(slotBlocks, srcEnd, 20 * blocks.count))
    ReadDataInd16(blocks.items, blocks.count, slotBlocks, pitch, colour);
  if (squares.count && Fits(slotSquares, srcEnd, 5 * squares.count))
    ReadDataInd4(squares.items, squares.count, slotSquares, pitch, colour);
  // Rounded up to whole bytes: 3 averages are 30 bits, so 4 bytes.
  if (avgs.len && Fits(slotAvgs, srcEnd, (10 * avgs.len + 7) / 8))
    ReadDataAvg(avgs.buf, avgs.len, slotAvgs, pitch, colour);
  // The tail's slots are not counted, and the step over a section can pass the end, hence the
  // limit.
  return static_cast<int>((data > srcEnd ? srcEnd : data) - src);
}

// Offsets count samples, not bytes: above 8 bits dst is written as 16-bit samples.
void FerrelDecompressQuad(uint8_t* dst, const uint8_t* src, uint32_t bits, const int* offsets) {
  if (bits <= 8) {
    for (int i = 0; i < 8; ++i) dst[offsets[i]] = src[i];
    return;
  }
  uint16_t* out = reinterpret_cast<uint16_t*>(dst);
  BitReader br{src};
  for (int i = 0; i < 8; ++i) out[offsets[i]] = static_cast<uint16_t>(br.Take(bits));
}

// Fills the frame from the middle row outward and returns the samples written. dst must hold width
// x height samples. Height 6 gives one band, leaving rows 0 and 5 untouched.
int FerrelDecompress(uint8_t* dst, const uint8_t* src, int srcLen, int width, int height, int bits) {
  if (!dst || !src || srcLen <= 0 || width < 8 || height < 4) return 0;
  if (bits != 8 && bits != 9 && bits != 10 && bits != 12) return 0;
  const int groupBytes = bits;  // 8 samples of `bits` bits
  const int cRow = height / 2, cCol = width / 2;
  (void)cCol;
  const uint8_t* p = src;
  const uint8_t* const end = src + srcLen;
  int written = 0;
  for (int b = 0; b < height / 4; ++b) {
    // For height 8, b = 0 takes rows 3, 2 and 4, 5, then b = 1 takes 1, 0 and 6, 7.
    const int uNear = cRow - 1 - 2 * b, uFar = cRow - 2 - 2 * b;
    const int lNear = cRow + 2 * b, lFar = cRow + 1 + 2 * b;
    for (int s = 0; s < width / 8; ++s) {
      // Left groups run inward from column 0 and right ones from the far edge: for width 16,
      // columns 0 and 12, then 4 and 8.
      const int leftCol = 4 * s, rightCol = width - 4 - 4 * s;
      // Upper quadrants: the row nearer the centre first; lower: the farther row first.
      const int rows[4][2] = {{uNear, uFar}, {uNear, uFar}, {lFar, lNear}, {lFar, lNear}};
      const int cols[4] = {leftCol, rightCol, leftCol, rightCol};
      for (int q = 0; q < 4; ++q) {
        // Short input ends the frame at a whole group; what was written before stays.
        if (end - p < groupBytes) return written;
        int offsets[8];
        // Samples alternate between the two rows: i = 0 and 1 share the first column, i = 2 and 3
        // the next.
        for (int i = 0; i < 8; ++i) offsets[i] = rows[q][i & 1] * width + cols[q] + (i >> 1);
        FerrelDecompressQuad(dst, p, static_cast<uint32_t>(bits), offsets);
        p += groupBytes;
        written += 8;
      }
    }
  }
  return written;
}
