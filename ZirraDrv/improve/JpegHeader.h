// JPEG header builder: cameras that compress frames deliver only the entropy-coded scan of a
// baseline JPEG (sequential DCT, Huffman coding). The header built here goes in front of that
// scan (and FF D9 behind it) to make a complete stream.
//
// Two layouts:
//   KCreateHeader  SOI, JFIF APP0, one DQT per table, SOF0 (colour: 2 x 2 luma sampling),
//                  one DHT per table, SOS. 328 bytes for grey, 623 for colour.
//   CreateHeader   SOI, one DQT with all tables, optional DRI, SOF0 (colour: 2 x 1 luma
//                  sampling), one DHT with all tables, SOS. 306 / 589 bytes, + 6 with DRI.
// Quantisation tables are the standard luminance and chrominance tables scaled by a percent;
// Huffman tables are the standard typical tables. Multi-byte fields are big-endian.
#pragma once

#include <cstdint>

// Largest headers, i.e. the room the output buffer must have.
constexpr int kKJpegHeaderBytes = 623;  // KCreateHeader, three components
// Room a caller gives any header of this builder.
constexpr uint32_t kJpegHeaderMaxBytes = 1024;
constexpr int kJpegHeaderBytes = 595;   // CreateHeader, three components and a restart interval

namespace JpegMarker {
constexpr uint8_t ESCAPE = 0xFF;  // precedes every marker code
constexpr uint8_t SOI = 0xD8;
constexpr uint8_t APP0 = 0xE0;
constexpr uint8_t DQT = 0xDB;
constexpr uint8_t DRI = 0xDD;
constexpr uint8_t SOF0 = 0xC0;
constexpr uint8_t DHT = 0xC4;
constexpr uint8_t SOS = 0xDA;
constexpr uint8_t EOI = 0xD9;  // appended by the caller behind the scan
}  // namespace JpegMarker

// Standard quantisation tables in natural (row by row) order.
extern const uint8_t defLumQuant[64];
extern const uint8_t defChromaQuant[64];
// For each zigzag position, the natural index of the coefficient.
extern const uint8_t zzIndex[64];
// Standard Huffman tables: 16 code-length counts, then the symbol values.
extern const uint8_t h_dc0_sym_len[16];
extern const uint8_t h_dc0_sym_val[12];
extern const uint8_t h_ac0_sym_len[16];
extern const uint8_t h_ac0_sym_val[162];
extern const uint8_t h_dc1_sym_len[16];
extern const uint8_t h_dc1_sym_val[12];
extern const uint8_t h_ac1_sym_len[16];
extern const uint8_t h_ac1_sym_val[162];

// Byte writer over a caller's buffer. A byte that does not fit the capacity is dropped and
// sets overflow; count is the number of bytes written.
struct BUFF {
  uint8_t* data;
  uint32_t count;
  uint32_t capacity;
  bool overflow;
};
void bputc(int c, BUFF* b);
void OutByte(int c, BUFF* b);      // same as bputc
void OutInt16(int v, BUFF* b);     // high byte first
// Appends the table id's low four bits, then the 64 entries of table (natural order) in
// zigzag order.
void write_quant_table(const uint8_t* table, int id, BUFF* b);

// out[i] = (table[i] x scale + 50) / 100 limited to 1..255; entries of 0 stay 0.
void scale_quant_table(const uint8_t* table, int scale, uint8_t* out);

// Quantisation scale in percent of a JPEG quality: 1-50 5000 / quality, 51-99 200 - 2 x quality,
// 100 gives 1, anything else 0.
int JpegQualityToScaleFactor(int quality);

// Writes the header of a width x height scan with 1 or 3 components and tables scaled by scale
// percent into out (kKJpegHeaderBytes of room) and its length into *length (when not null).
// 0 done; 1 for a component count other than 1 or 3 (out then holds SOI, APP0 and the first
// DQT marker, 22 bytes, *length untouched) and for a width or height outside 1..65535 or a null
// out (nothing written).
int KCreateHeader(int width, int height, int components, int scale, uint8_t* out, int* length);

// The same for the other layout, with a restart interval (0 = none, else up to 65535) in a DRI
// segment; out needs kJpegHeaderBytes of room. 1 for a bad component count (out then holds SOI
// and the DQT marker, 4 bytes), and, writing nothing, for a width, height or restart interval
// outside its 16-bit field or a null out.
int CreateHeader(int width, int height, int components, int scale, int restartInterval, uint8_t* out,
                 int* length);

// Size of a CreateHeader header: 306 for 1 component, 589 for 3, 0 for any other count; plus 6
// when restart is not 0. Width, height and scale do not change it.
int JpegSize(int width, int height, int components, int scale, int restart);
// Largest CreateHeader header: 595.
int JPEGMaxHeaderLength();
