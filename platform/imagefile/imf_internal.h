// Internal pieces of the image-file library: pixel geometry, the header text that carries the
// camera fields inside each format, and the per-format readers and writers.
#pragma once

#include <cstdint>
#include <string>

#include "Pictara.h"

namespace imf {

// Geometry of one frame in the library's pixel layout.
struct Geometry {
  int width = 0, height = 0, bits = 0;
  int samples = 0;          // 1 grey, 3 colour
  int bytesPerSample = 0;   // 1 or 2
  size_t rowBytes = 0;
  size_t frameBytes = 0;
};

// Largest side and pixel count accepted from a caller or a file; keep every size product far
// from overflow and a forged header from asking for gigabytes.
inline constexpr int kMaxSide = 1 << 15;
inline constexpr int64_t kMaxPixels = int64_t(1) << 28;
// Largest single buffer a decoder library may allocate for one file (strips, chunks, tables).
inline constexpr size_t kMaxDecoderAlloc = size_t(256) << 20;

// Fills g from a header; false for an impossible width, height or depth.
bool MakeGeometry(const _GFILE_HEADER& h, Geometry& g);

// Camera fields of a header as one line of text, and back (false when the text is not ours).
// scaled: the 16-bit samples of a shallower depth are scaled to the full 16-bit range.
std::string HeaderToText(const _GFILE_HEADER& h, bool scaled = false);
bool HeaderFromText(const char* text, _GFILE_HEADER& h, bool* scaled = nullptr);

// Significant bits of one sample of g (9..15 are stored in 16-bit samples).
int SampleBits(const Geometry& g);
// 16-bit samples of `bits` significant bits to the full 16-bit range (the high bits repeated
// into the low ones) and back; nothing happens at 8 bits or less and at 16.
void ScaleUp(uint8_t* row, size_t samples, int bits);
void ScaleDown(uint8_t* row, size_t samples, int bits);

// Copies one decoded frame of g into the caller's rows, refusing rows or lines that are short.
int CopyToCaller(const Geometry& g, const uint8_t* frame, int bytesPerLine, int lines, uint8_t* dst);

// Still formats: one frame per file.
int TiffWrite(const char* path, const _GFILE_HEADER& h, const Geometry& g, const uint8_t* px);
int TiffHeader(const char* path, _GFILE_HEADER& h);
int TiffRead(const char* path, const Geometry& g, int bytesPerLine, int lines, uint8_t* dst);
int PngWrite(const char* path, const _GFILE_HEADER& h, const Geometry& g, const uint8_t* px);
int PngHeader(const char* path, _GFILE_HEADER& h);
int PngRead(const char* path, const Geometry& g, int bytesPerLine, int lines, uint8_t* dst);
int JpegWrite(const char* path, const _GFILE_HEADER& h, const Geometry& g, const uint8_t* px, int quality);
int JpegHeader(const char* path, _GFILE_HEADER& h);
int JpegRead(const char* path, const Geometry& g, int bytesPerLine, int lines, uint8_t* dst);
int BmpWrite(const char* path, const _GFILE_HEADER& h, const Geometry& g, const uint8_t* px,
             const _RGBQ* palette);
int BmpHeader(const char* path, _GFILE_HEADER& h);
int BmpRead(const char* path, const Geometry& g, int bytesPerLine, int lines, uint8_t* dst);

// Our page container (TP2, GLA, QPW, QRW, QCW): a header and whole frames one after another.
int PagesWrite(const char* path, int frame, int type, const _GFILE_HEADER& h, const Geometry& g,
               const uint8_t* px);
int PagesHeader(const char* path, _GFILE_HEADER& h, uint32_t* pages);
int PagesRead(const char* path, int page, const Geometry& g, int bytesPerLine, int lines, uint8_t* dst);

// Movies through FFmpeg (AVI, MPEG, MOV).
int MovieWrite(const char* path, int frame, int type, const _GFILE_HEADER& h, const Geometry& g,
               const uint8_t* px, int frameCount, uint32_t codecType, uint32_t quality);
int MovieHeader(const char* path, _GFILE_HEADER& h, uint32_t* pages);
int MovieRead(const char* path, int page, const Geometry& g, int bytesPerLine, int lines, uint8_t* dst);

// Video encoders that can be named by a four-character code in the movie containers.
struct EncoderEntry {
  uint32_t fourcc;
  char name[64];
  bool inAvi, inMov;
};
int ListEncoders(EncoderEntry* out, int capacity);

bool IsMovieType(int type);
bool IsPagesType(int type);

}  // namespace imf
