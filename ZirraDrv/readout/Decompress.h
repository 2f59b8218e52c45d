// Expansion of the two compressed camera frame forms: the block codec of the older P-family
// cameras (DecompressFrame) and the centre-out read-out of the Ferrel sensor
// (FerrelDecompress). Plain functions over caller buffers; nothing is allocated and no state
// is kept between calls.
//
// Both are bounded on both sides: no output sample outside the given output size is written
// and no input byte at or beyond the given source length is read.
#pragma once

#include <cstdint>

// Statistics record callers pass; the codec does not fill it.
struct ZrDecompressStats {
  uint32_t Blocks16;
  uint32_t Squares;
  uint32_t Averages;
  uint32_t Reserved;
};

// Pending 16-sample blocks (capacity 4) and squares (capacity 16): output addresses.
struct DECOMP_ADDR_QUEUE {
  uint16_t* items[16];
  uint32_t count;
  uint32_t capacity;
};

struct DECOMP_AVG_DATA {
  uint32_t kind;      // 0: flat 2 x 2 square, 1: flat 4 x 4 square
  uint16_t* address;  // its first output sample
};

// Pending flat squares, capacity 64.
struct DECOMP_AVG_QUEUE {
  DECOMP_AVG_DATA buf[64];
  uint32_t len;
};

constexpr uint32_t kDecompBlockQueue = 4;
constexpr uint32_t kDecompSquareQueue = 16;
constexpr uint32_t kDecompAvgQueue = 64;

// Expands one block-coded frame into dst (dstBytes bytes, rows of rowPitch samples, dark
// columns included). colourFlag places each square's samples 2 apart (one Bayer plane);
// mode 2 is the interleaved two-tap stream of camera type 19, else 1. Output samples no code
// reaches keep their value. Returns the number of input bytes consumed.
int DecompressFrame(uint16_t* dst, uint32_t dstBytes, const uint8_t* src, uint32_t srcLen,
                    uint32_t rowPitch, ZrDecompressStats* stats, int colourFlag, uint32_t mode);

// Releases the full batches of the queues from data (advanced past each batch read); a batch
// that would reach dataEnd is not read. deferAverages carries the mode-2 deferral between
// calls.
void ProcessDecompQueues(uint32_t mode, DECOMP_ADDR_QUEUE* blocks16, DECOMP_ADDR_QUEUE* squares,
                         DECOMP_AVG_QUEUE* averages, const uint8_t*& data, const uint8_t* dataEnd,
                         uint32_t rowPitch, int colourFlag, int& deferAverages);

// count 16-sample blocks of 20 bytes each: four squares at the group's sub-block positions.
void ReadDataInd16(uint16_t** addresses, uint32_t count, const uint8_t* data, uint32_t rowPitch,
                   int colourFlag);
// count squares of 5 bytes each.
void ReadDataInd4(uint16_t** addresses, uint32_t count, const uint8_t* data, uint32_t rowPitch,
                  int colourFlag);
// count 10-bit values from a bit stream, each filling its entry's flat square.
void ReadDataAvg(const DECOMP_AVG_DATA* entries, uint32_t count, const uint8_t* data,
                 uint32_t rowPitch, int colourFlag);
// Four 10-bit samples (5 bytes, least significant bits first) to a 2 x 2 square.
void UnpackSqrBlock(uint16_t* dst, const uint8_t* src, uint32_t rowPitch, int colourFlag);

// Rebuilds a Ferrel frame (width x height, bits 8, 9, 10 or 12) into dst: bytes for 8 bits,
// u16 samples otherwise. Reads at most srcLen bytes: when the stream ends early the rest of
// the image keeps its value. Returns the number of samples written (0 for an unsupported
// depth or size).
int FerrelDecompress(uint8_t* dst, const uint8_t* src, int srcLen, int width, int height, int bits);
// One group of 8 samples (bits bytes) to dst + offsets[i] samples.
void FerrelDecompressQuad(uint8_t* dst, const uint8_t* src, uint32_t bits, const int* offsets);
