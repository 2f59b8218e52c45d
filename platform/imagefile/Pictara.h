// Image-file library of the viewer: the ten calls through which every image or movie file is
// listed, read and written, with the image header and the file type ids they exchange.
// Stills go through libtiff, libpng and libjpeg-turbo (BMP is our own), the raw-data types
// through our own page container, movies through FFmpeg.
//
// Pixel memory: rows of width pixels; one byte per sample at 8 and 24 bits, two bytes at the
// other depths (up to 16 bits grey, 25..48 bits colour); colour pixels hold three samples in
// the order blue, green, red (the display order of the viewer). Files keep the usual order of
// their format (TIFF, PNG and JPEG store red first). Samples of 9 to 15 bits are kept in the
// low bits of their two bytes in memory and scaled to the full 16-bit range in TIFF and PNG
// files (PNG marks the true depth with sBIT), so that every program shows them as bright as
// they are; reading gives back the values that were written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CodecInfo.h"

// File type ids.
enum : int {
  GFT_TIFF = 1, GFT_BMP = 2, GFT_JPEG = 3, GFT_PNG = 4, GFT_TP2 = 5, GFT_GLA = 6,
  GFT_QPW = 11, GFT_QRW = 12, GFT_AVI = 13, GFT_QCW = 14, GFT_MPEG = 16, GFT_AVI_CODEC = 17,
  GFT_MOV = 20,
};

// Results: 0 success, anything else a failure.
enum : int {
  GF_OK = 0,
  GF_BAD_ARGUMENT = 1,   // null pointer, unknown type, impossible geometry
  GF_CANNOT_OPEN = 2,    // the file is missing or cannot be created
  GF_DAMAGED = 3,        // the file is truncated or not of its type
  GF_UNSUPPORTED = 4,    // pixel depth or frame not possible in this type
  GF_TOO_SMALL = 5,      // the caller's rows or lines cannot hold the image
  GF_CODEC = 6,          // the movie encoder or decoder failed
  GF_WRITE_FAILED = 7,   // the file could not be written whole (disk full, I/O error); removed
};

// Image header of one file (twelve 32-bit fields).
struct _GFILE_HEADER {
  uint32_t size;          // 48
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  int32_t colorType;      // 1 mono, 2 colour (bits above 16)
  int32_t reserved;       // 0
  float frameRate;
  uint32_t cameraType;    // camera type code
  uint32_t serialNumber;
  uint32_t rawCfa;        // non-zero: raw colour-filter samples
  uint32_t cfaPattern;    // 0..3, 0 unless rawCfa
  uint32_t source;        // 0 RAW recording, 1 image sequence
};
static_assert(sizeof(_GFILE_HEADER) == 48);
static_assert(offsetof(_GFILE_HEADER, width) == 4);
static_assert(offsetof(_GFILE_HEADER, height) == 8);
static_assert(offsetof(_GFILE_HEADER, bitsPerPixel) == 12);
static_assert(offsetof(_GFILE_HEADER, colorType) == 16);
static_assert(offsetof(_GFILE_HEADER, reserved) == 20);
static_assert(offsetof(_GFILE_HEADER, frameRate) == 24);
static_assert(offsetof(_GFILE_HEADER, cameraType) == 28);
static_assert(offsetof(_GFILE_HEADER, serialNumber) == 32);
static_assert(offsetof(_GFILE_HEADER, rawCfa) == 36);
static_assert(offsetof(_GFILE_HEADER, cfaPattern) == 40);
static_assert(offsetof(_GFILE_HEADER, source) == 44);

// One palette entry (blue, green, red, reserved).
struct _RGBQ {
  uint8_t blue, green, red, reserved;
};
static_assert(sizeof(_RGBQ) == 4);

// Bytes after the pixels of every TP2 frame (per-frame border data).
inline constexpr int kGFileBorderBytes = 1024;

// Writes one frame. Multi-frame types (11 and up) take one call per frame, 0 .. frameCount-1,
// on one path: frame 0 creates the file, the last frame closes it. A write that cannot finish
// (full disk) answers GF_WRITE_FAILED and leaves no cut file: stills and movies are removed,
// the page container keeps its whole pages, counted. Other types write a whole
// file per call. palette: 256 grey entries or null. TP2 pixels are followed by the border data.
int WriteGFile(const char* path, int frame, int type, const _GFILE_HEADER* header,
               const _RGBQ* palette, int reserved, const void* pixels, int frameCount);
// Reads the header of a file; out is zeroed by the caller.
int ReadGFileHeader(const char* path, int type, _GFILE_HEADER* out);
// Reads pageCount pages from firstPage into dst: lines rows of bytesPerLine bytes per page.
// Refused (GF_TOO_SMALL) when a row of the image does not fit bytesPerLine or the image has
// more rows than lines; nothing beyond bytesPerLine x lines x pageCount bytes is written.
int ReadGFilePages(const char* path, int type, int firstPage, int pageCount, int bytesPerLine,
                   int lines, void* dst, void* reserved);
// Number of frames in the file; count is left as it was when the file cannot be read.
int GetNumberOfPages(const char* path, int* count);
// Type id of a file name's extension (ignoring case); 0 for an unknown one.
int GetGFileTypeFromExt(const char* fileName);
// Extension of a type, without the dot, into a buffer of 128 bytes; empty for an unknown type.
int GetExtFromGFileType(int type, char* ext);
// 0 when the type can be read and written here.
int IsGFileTypeSupported(int type);
// Codecs of a type: count in = capacity, out = entries written.
int EnumGCompressionCodecs(int type, _CODEC_INFO* list, int* count);
// The current codec (type and quality) of a file type, used by later writes.
int GetGCompressionCodec(int type, _CODEC_INFO* out);
int SetGCompressionCodec(int type, const _CODEC_INFO* codec);

// Bytes per pixel of a pixel depth in the layout above; 0 for depths the library cannot hold.
int GFileBytesPerPixel(int bits);
