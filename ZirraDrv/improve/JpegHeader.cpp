// JPEG header builder for the scans of cameras that compress in the camera: standard tables,
// the byte writer and the two header layouts (see JpegHeader.h).
#include "JpegHeader.h"

#include <algorithm>

using namespace JpegMarker;

// clang-format off
const uint8_t defLumQuant[64] = {
    16, 11, 10, 16,  24,  40,  51,  61,
    12, 12, 14, 19,  26,  58,  60,  55,
    14, 13, 16, 24,  40,  57,  69,  56,
    14, 17, 22, 29,  51,  87,  80,  62,
    18, 22, 37, 56,  68, 109, 103,  77,
    24, 35, 55, 64,  81, 104, 113,  92,
    49, 64, 78, 87, 103, 121, 120, 101,
    72, 92, 95, 98, 112, 100, 103,  99};

// Chroma counterpart of defLumQuant, row-major like it. Only three-component headers carry it, as
// table 1, which components 2 and 3 select in FrameHeader.
const uint8_t defChromaQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99,
    18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99,
    47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99};

// Maps a position in zigzag order to its row-major index: entry 2 is 8, so the third value sent is
// the first of the second row. The quantisation tables here are stored row-major and go through
// this map only when written.
const uint8_t zzIndex[64] = {
     0,  1,  8, 16,  9,  2,  3, 10,
    17, 24, 32, 25, 18, 11,  4,  5,
    12, 19, 26, 33, 40, 48, 41, 34,
    27, 20, 13,  6,  7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46,
    53, 60, 61, 54, 47, 55, 62, 63};

// Entry i counts the codes of i + 1 bits. The sixteen counts must add up to the length of the
// value list beside them, here 12, because a reader takes the number of values from the counts.
const uint8_t h_dc0_sym_len[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t h_dc0_sym_val[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t h_dc1_sym_len[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t h_dc1_sym_val[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// The counts add up to 162, of which 0x7d = 125 codes have the full 16 bits.
const uint8_t h_ac0_sym_len[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
// Each value packs a run of zero coefficients in the high nibble and the bit size of the next
// coefficient in the low one. The order assigns the codes, shortest first, so it must not be
// rearranged.
const uint8_t h_ac0_sym_val[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};

const uint8_t h_ac1_sym_len[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t h_ac1_sym_val[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};
// clang-format on

// ---------------------------------------------------------------------------
// Byte writer
// ---------------------------------------------------------------------------

void bputc(int c, BUFF* b) {
  if (!b) return;
  // A byte that does not fit is dropped and count stays put, so the flag remains set and later
  // bytes are dropped as well. Callers can therefore write a whole header unchecked and test
  // overflow once at the end, in Finish.
  if (!b->data || b->count >= b->capacity) {
    b->overflow = true;
    return;
  }
  b->data[b->count++] = uint8_t(c);
}

void OutByte(int c, BUFF* b) { bputc(c, b); }

// High byte first, as JPEG wants its 16-bit fields: 1080 (0x0438) goes out as 04 38.
void OutInt16(int v, BUFF* b) {
  bputc((v >> 8) & 0xFF, b);
  bputc(v & 0xFF, b);
}

void write_quant_table(const uint8_t* table, int id, BUFF* b) {
  // The mask keeps the high nibble 0, which declares 8-bit table entries. With the 64 values the
  // table takes 65 bytes, the figure used in the DQT lengths.
  bputc(id & 0x0F, b);
  for (int k = 0; k < 64; ++k) bputc(table[zzIndex[k]], b);
}

// ---------------------------------------------------------------------------
// Scales
// ---------------------------------------------------------------------------

void scale_quant_table(const uint8_t* table, int scale, uint8_t* out) {
  for (int i = 0; i < 64; ++i) {
    // A zero entry stays zero; the clamp below would otherwise raise it to 1.
    if (table[i] == 0) {
      out[i] = 0;
      continue;
    }
    // scale is a percentage and the 50 rounds to nearest: 16 at scale 50 gives 850 / 100 = 8. The
    // product is formed in 64 bits so that a large scale cannot overflow before the clamp to
    // 1-255.
    const long long v = (static_cast<long long>(table[i]) * scale + 50) / 100;
    out[i] = uint8_t(std::clamp<long long>(v, 1, 255));
  }
}

// Quality 1 gives 5000, 50 gives 100 (tables unchanged), 75 gives 50 and 99 gives 2. Quality 100
// is set apart because the linear formula would reach 0, the value returned for a quality out of
// range.
int JpegQualityToScaleFactor(int quality) {
  if (quality >= 1 && quality <= 50) return 5000 / quality;
  if (quality >= 51 && quality <= 99) return 200 - 2 * quality;
  if (quality == 100) return 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Headers
// ---------------------------------------------------------------------------

namespace {

constexpr int kMaxField = 0xFFFF;

// Sizes and the restart interval travel as 16-bit fields; a larger value would lose its high bits
// in OutInt16. lo is 1 for sizes and 0 for the interval, where 0 means none.
bool FitsField(int v, int lo) { return v >= lo && v <= kMaxField; }

void Marker(uint8_t code, BUFF* b) {
  bputc(ESCAPE, b);
  bputc(code, b);
}

// Scales into a local copy, so the shared standard table stays as it is.
void ScaledTable(const uint8_t* table, int id, int scale, BUFF* b) {
  uint8_t scaled[64];
  scale_quant_table(table, scale, scaled);
  write_quant_table(scaled, id, b);
}

// The high nibble of id is the class (0 DC, 1 AC), the low one the table number. valueCount must
// equal the sum of counts; the table takes 17 + valueCount bytes.
void HuffTable(int id, const uint8_t* counts, const uint8_t* values, int valueCount, BUFF* b) {
  bputc(id, b);
  for (int i = 0; i < 16; ++i) bputc(counts[i], b);
  for (int i = 0; i < valueCount; ++i) bputc(values[i], b);
}
constexpr int kDcTableBytes = 1 + 16 + 12;
constexpr int kAcTableBytes = 1 + 16 + 162;

void HuffLum(BUFF* b) {
  HuffTable(0x00, h_dc0_sym_len, h_dc0_sym_val, 12, b);
  HuffTable(0x10, h_ac0_sym_len, h_ac0_sym_val, 162, b);
}
void HuffChroma(BUFF* b) {
  HuffTable(0x01, h_dc1_sym_len, h_dc1_sym_val, 12, b);
  HuffTable(0x11, h_ac1_sym_len, h_ac1_sym_val, 162, b);
}

// SOF0 with component 1 sampled lumaSampling and the others 1 x 1 on table 1.
void FrameHeader(int width, int height, int n, int lumaSampling, BUFF* b) {
  Marker(SOF0, b);
  // Segment lengths include their own two bytes but not the marker: 11 for grey, 17 for colour.
  OutInt16(3 * n + 8, b);
  bputc(8, b);
  // Height comes before width in this segment.
  OutInt16(height, b);
  OutInt16(width, b);
  bputc(n, b);
  // Component number, sampling factors, quantisation table. A lone component is always written as
  // 1 x 1, whatever lumaSampling says.
  bputc(1, b), bputc(n == 3 ? lumaSampling : 0x11, b), bputc(0, b);
  if (n == 3) {
    bputc(2, b), bputc(0x11, b), bputc(1, b);
    bputc(3, b), bputc(0x11, b), bputc(1, b);
  }
}

void ScanHeader(int n, BUFF* b) {
  Marker(SOS, b);
  OutInt16(2 * n + 6, b);
  bputc(n, b);
  bputc(1, b), bputc(0x00, b);
  if (n == 3) {
    // 0x11 selects DC table 1 and AC table 1, the ones written with ids 0x01 and 0x11. The
    // component numbers must match those in FrameHeader.
    bputc(2, b), bputc(0x11, b);
    bputc(3, b), bputc(0x11, b);
  }
  // Coefficients 0 to 63 in a single pass, as a baseline scan requires.
  bputc(0, b), bputc(63, b), bputc(0x00, b);
}

// The count written, or -1 when the layout outgrew its room (never for these layouts).
int Finish(const BUFF& b) { return b.overflow ? -1 : int(b.count); }

}  // namespace

int KCreateHeader(int width, int height, int components, int scale, uint8_t* out, int* length) {
  if (!out || !FitsField(width, 1) || !FitsField(height, 1)) return 1;
  // The writer is bounded by this constant and not by the caller's real size, so out must have
  // room for kKJpegHeaderBytes.
  BUFF b{out, 0, uint32_t(kKJpegHeaderBytes), false};
  Marker(SOI, &b);
  Marker(APP0, &b);
  OutInt16(16, &b);
  for (uint8_t c : {0x4A, 0x46, 0x49, 0x46, 0x00}) bputc(c, &b);  // "JFIF"
  bputc(1, &b), bputc(1, &b);                                      // version 1.1
  bputc(1, &b);                                                    // dots per inch
  OutInt16(72, &b), OutInt16(72, &b);
  bputc(0, &b), bputc(0, &b);  // no thumbnail
  Marker(DQT, &b);
  // By now the first 22 bytes are in out; a failing call can leave a partial header there, but
  // never touches length.
  if (components != 1 && components != 3) return 1;
  const int n = components;
  const int tables = n == 3 ? 2 : 1;
  OutInt16(2 + 65, &b);
  ScaledTable(defLumQuant, 0, scale, &b);
  if (n == 3) {
    Marker(DQT, &b);
    OutInt16(2 + 65, &b);
    ScaledTable(defChromaQuant, 1, scale, &b);
  }
  // 0x22 halves the chroma in both directions, while CreateHeader's 0x21 halves it only
  // horizontally.
  FrameHeader(width, height, n, 0x22, &b);
  // One DHT segment per table.
  struct Table { int id; const uint8_t* counts; const uint8_t* values; int valueCount; };
  const Table huff[4] = {{0x00, h_dc0_sym_len, h_dc0_sym_val, 12},
                         {0x10, h_ac0_sym_len, h_ac0_sym_val, 162},
                         {0x01, h_dc1_sym_len, h_dc1_sym_val, 12},
                         {0x11, h_ac1_sym_len, h_ac1_sym_val, 162}};
  // The luma pair comes first in huff, so a grey header stops after two entries.
  for (int t = 0; t < 2 * tables; ++t) {
    Marker(DHT, &b);
    OutInt16(2 + 1 + 16 + huff[t].valueCount, &b);
    HuffTable(huff[t].id, huff[t].counts, huff[t].values, huff[t].valueCount, &b);
  }
  ScanHeader(n, &b);
  const int total = Finish(b);
  if (total < 0) return 1;
  // The header ends with the scan header, so the compressed data belongs at out + total.
  if (length) *length = total;
  return 0;
}

int CreateHeader(int width, int height, int components, int scale, int restartInterval, uint8_t* out,
                 int* length) {
  if (!out || !FitsField(width, 1) || !FitsField(height, 1) || !FitsField(restartInterval, 0)) return 1;
  BUFF b{out, 0, uint32_t(kJpegHeaderBytes), false};
  Marker(SOI, &b);
  Marker(DQT, &b);
  if (components != 1 && components != 3) return 1;
  const int n = components;
  const int tables = n == 3 ? 2 : 1;
  // One segment holds all the tables here: length 67 for grey, 132 for colour.
  OutInt16(2 + 65 * tables, &b);
  ScaledTable(defLumQuant, 0, scale, &b);
  if (n == 3) ScaledTable(defChromaQuant, 1, scale, &b);
  if (restartInterval != 0) {
    Marker(DRI, &b);
    OutInt16(4, &b);
    OutInt16(restartInterval, &b);
  }
  FrameHeader(width, height, n, 0x21, &b);
  Marker(DHT, &b);
  // The tables take 29 + 179 = 208 bytes per pair, giving 210 for grey and 418 for colour.
  OutInt16(2 + (kDcTableBytes + kAcTableBytes) * tables, &b);
  HuffLum(&b);
  if (n == 3) HuffChroma(&b);
  ScanHeader(n, &b);
  const int total = Finish(b);
  if (total < 0) return 1;
  if (length) *length = total;
  return 0;
}

int JpegSize(int width, int height, int components, int scale, int restart) {
  (void)width, (void)height, (void)scale;
  // Byte totals of CreateHeader's layout, grey 2 + 69 + 13 + 212 + 10 = 306 and colour 2 + 134 +
  // 19 + 420 + 14 = 589; the restart segment adds 6. Any change to that layout must be repeated
  // here. KCreateHeader's output is longer.
  const int base = components == 1 ? 306 : components == 3 ? 589 : 0;
  return base + (restart != 0 ? 6 : 0);
}

// The bound CreateHeader writes under, hence the buffer size to give it; KCreateHeader has its own
// constant.
int JPEGMaxHeaderLength() { return kJpegHeaderBytes; }
