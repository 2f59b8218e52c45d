// Still image formats of the image-file library: TIFF (libtiff), PNG (libpng), JPEG
// (libjpeg-turbo) and BMP (our own). The camera fields travel in the format's text field
// (TIFF description, PNG text chunk, JPEG comment); BMP keeps only the geometry.
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "imf_internal.h"
#include "os_fs.h"

namespace imf {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { if (f) fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

#if defined(__x86_64__) || defined(__i386__)
// Sixteen bytes at a time: five 8-bit or two 16-bit pixels turned, the bytes after them passed
// on unchanged (the next step starts there). Returns the pixels done.
__attribute__((target("ssse3"))) size_t SwapCopySsse3(uint8_t* dst, const uint8_t* src, size_t pixels,
                                                      int bytesPerSample) {
  const size_t px = 3 * size_t(bytesPerSample), step = bytesPerSample == 1 ? 5 : 2;
  const __m128i order = bytesPerSample == 1
                            ? _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15)
                            : _mm_setr_epi8(4, 5, 2, 3, 0, 1, 10, 11, 8, 9, 6, 7, 12, 13, 14, 15);
  size_t x = 0;
  for (; x * px + 16 <= pixels * px; x += step) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * px));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * px), _mm_shuffle_epi8(v, order));
  }
  return x;
}
#endif

// Copies `pixels` pixels of three samples of 1 or 2 bytes from src to dst, turning the first and
// the third sample of each (B G R <-> R G B).
void SwapCopy(uint8_t* dst, const uint8_t* src, size_t pixels, int bytesPerSample) {
  size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) x = SwapCopySsse3(dst, src, pixels, bytesPerSample);
#endif
  const size_t px = 3 * size_t(bytesPerSample);
  for (; x < pixels; ++x) {
    const uint8_t* s = src + x * px;
    uint8_t* d = dst + x * px;
    for (int b = 0; b < bytesPerSample; ++b) {
      const uint8_t first = s[b], mid = s[bytesPerSample + b], last = s[2 * bytesPerSample + b];
      d[b] = last;
      d[bytesPerSample + b] = mid;
      d[2 * bytesPerSample + b] = first;
    }
  }
}

// Takes the bits of a file-side sample layout and the text's depth; the text wins only when it
// keeps the same layout, so a foreign text can never change the size of a frame.
void SetDepth(_GFILE_HEADER& h, int fileBits, const _GFILE_HEADER& fromText, bool haveText) {
  h.bitsPerPixel = fileBits;
  if (haveText && GFileBytesPerPixel(fromText.bitsPerPixel) == GFileBytesPerPixel(fileBits) &&
      (fromText.bitsPerPixel > 16) == (fileBits > 16))
    h.bitsPerPixel = fromText.bitsPerPixel;
}

void CopyCamera(_GFILE_HEADER& h, const _GFILE_HEADER& t) {
  h.frameRate = t.frameRate;
  h.cameraType = t.cameraType;
  h.serialNumber = t.serialNumber;
  h.rawCfa = t.rawCfa;
  h.cfaPattern = t.cfaPattern;
  h.source = t.source;
}

bool StandardDepth(const Geometry& g) {  // 8 or 16 bits per sample
  return g.bytesPerSample == 1 ? (g.bits == 8 * g.samples || g.bits <= 8) : true;
}

struct TiffQuiet {
  TiffQuiet() {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
  }
};
const TiffQuiet g_tiffQuiet;

struct TiffCloser {
  void operator()(TIFF* t) const { if (t) TIFFClose(t); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

}  // namespace

// ---- TIFF ----
// Written: 8 or 16 bits a sample in strips, grey or RGB; depths between 8 and 16 bits a sample
// are scaled to the full 16-bit range (the true depth and the "scale=1" mark are in our text),
// so that every reader shows them at their true brightness. Read: strips or tiles, any
// compression libtiff decodes, both byte orders, 1 to 16 bits, grey (either polarity), RGB,
// palette, separate planes, extra (alpha) samples dropped; other colour models through
// libtiff's RGBA reader as 24-bit colour.

namespace {

// Largest strip the writer makes; a row larger than this is a strip of its own.
constexpr size_t kTiffStripBytes = size_t(1) << 20;

int TiffFail(const char* path) {
  remove(path);
  return GF_WRITE_FAILED;
}

}  // namespace

int TiffWrite(const char* path, const _GFILE_HEADER& h, const Geometry& g, const uint8_t* px) {
  if (!StandardDepth(g)) return GF_UNSUPPORTED;
  // libtiff writes through a descriptor opened without following a link planted at path.
  FILE* f = OS_FsOpenNoFollow(path, "w+b");
  const int fd = f ? dup(fileno(f)) : -1;
  if (f) fclose(f);
  if (fd < 0) return GF_CANNOT_OPEN;
  // The file exists now: libtiff failing to start it means its header could not be written.
  Tiff t(TIFFFdOpen(fd, path, "w"));
  if (!t) {
    close(fd);
    return TiffFail(path);
  }
  const int sig = SampleBits(g);
  const bool scaled = g.bytesPerSample == 2 && sig < 16;
  TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, uint32_t(g.width));
  TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, uint32_t(g.height));
  TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, uint16_t(8 * g.bytesPerSample));
  TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, uint16_t(g.samples));
  TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, g.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  // Strips of whole rows up to kTiffStripBytes, written as they stand (no compression): few
  // writes a file, each straight from the frame or from one strip of swapped or scaled rows.
  const uint32_t rowsPerStrip = uint32_t(std::clamp<size_t>(kTiffStripBytes / g.rowBytes, 1, size_t(g.height)));
  TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  std::string text = HeaderToText(h, scaled);
  TIFFSetField(t.get(), TIFFTAG_IMAGEDESCRIPTION, text.c_str());
  const bool asStored = g.samples != 3 && !scaled;
  // Kept by the thread for its next file: a new strip buffer would be cleared and paged in for
  // every file.
  static thread_local std::vector<uint8_t> strip;
  if (!asStored && strip.size() < size_t(rowsPerStrip) * g.rowBytes) strip.resize(size_t(rowsPerStrip) * g.rowBytes);
  uint32_t index = 0;
  for (uint32_t y = 0; y < uint32_t(g.height); y += rowsPerStrip, ++index) {
    const uint32_t rows = std::min(rowsPerStrip, uint32_t(g.height) - y);
    const size_t n = size_t(rows) * g.rowBytes;
    const uint8_t* from = px + size_t(y) * g.rowBytes;
    if (!asStored) {
      if (g.samples == 3)
        SwapCopy(strip.data(), from, size_t(rows) * size_t(g.width), g.bytesPerSample);
      else
        memcpy(strip.data(), from, n);
      if (scaled) ScaleUp(strip.data(), size_t(rows) * size_t(g.width) * g.samples, sig);
      from = strip.data();
    }
    // libtiff only reads the bytes of a raw strip.
    if (TIFFWriteRawStrip(t.get(), index, const_cast<uint8_t*>(from), tmsize_t(n)) != tmsize_t(n)) {
      t.reset();
      return TiffFail(path);
    }
  }
  // The strips and the directory reach the disk here; a full disk shows up now or never.
  const bool ok = TIFFFlush(t.get()) == 1;
  t.reset();
  return ok ? GF_OK : TiffFail(path);
}

namespace {

// What a TIFF holds and how it becomes our layout.
struct TiffLayout {
  uint32_t width = 0, height = 0;
  uint16_t bps = 0, spp = 1, planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_MINISBLACK;
  bool tiled = false, rgba = false, colour = false, scaled = false;
  int outBytes = 1;  // bytes of one output sample
  int sig = 8;       // significant bits of a 16-bit output sample
  uint16_t *mapR = nullptr, *mapG = nullptr, *mapB = nullptr;
};

TIFF* TiffOpenLimited(const char* path) {
  TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
  if (!o) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(o, tmsize_t(kMaxDecoderAlloc));
  TIFF* t = TIFFOpenExt(path, "r", o);
  TIFFOpenOptionsFree(o);
  return t;
}

int TiffOpenRead(const char* path, Tiff& t, _GFILE_HEADER& h, TiffLayout& L) {
  t.reset(TiffOpenLimited(path));
  if (!t) {
    File f(fopen(path, "rb"));
    return f ? GF_DAMAGED : GF_CANNOT_OPEN;
  }
  TIFF* tf = t.get();
  uint16_t format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
  TIFFGetField(tf, TIFFTAG_IMAGEWIDTH, &L.width);
  TIFFGetField(tf, TIFFTAG_IMAGELENGTH, &L.height);
  TIFFGetFieldDefaulted(tf, TIFFTAG_BITSPERSAMPLE, &L.bps);
  TIFFGetFieldDefaulted(tf, TIFFTAG_SAMPLESPERPIXEL, &L.spp);
  TIFFGetFieldDefaulted(tf, TIFFTAG_PLANARCONFIG, &L.planar);
  TIFFGetFieldDefaulted(tf, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tf, TIFFTAG_COMPRESSION, &compression);
  if (!TIFFGetField(tf, TIFFTAG_PHOTOMETRIC, &L.photometric))
    L.photometric = L.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  if (L.width == 0 || L.height == 0) return GF_DAMAGED;
  if (L.width > uint32_t(kMaxSide) || L.height > uint32_t(kMaxSide) ||
      int64_t(L.width) * L.height > kMaxPixels)
    return GF_DAMAGED;
  L.tiled = TIFFIsTiled(tf) != 0;
  if (L.tiled) {
    uint32_t tw = 0, tl = 0;
    TIFFGetField(tf, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tf, TIFFTAG_TILELENGTH, &tl);
    if (tw == 0 || tl == 0 || tw > uint32_t(kMaxSide) || tl > uint32_t(kMaxSide)) return GF_DAMAGED;
  }
  const bool bitsOk = L.bps == 1 || L.bps == 2 || L.bps == 4 || L.bps == 8 || L.bps == 16;
  const bool plain = format == SAMPLEFORMAT_UINT && bitsOk && compression != COMPRESSION_OJPEG &&
                     !(compression == COMPRESSION_JPEG && L.photometric == PHOTOMETRIC_YCBCR);
  if (plain && (L.photometric == PHOTOMETRIC_MINISBLACK || L.photometric == PHOTOMETRIC_MINISWHITE) && L.spp >= 1) {
    L.colour = false;
  } else if (plain && L.photometric == PHOTOMETRIC_RGB && L.spp >= 3) {
    L.colour = true;
  } else if (plain && L.photometric == PHOTOMETRIC_PALETTE && L.spp >= 1 && L.bps <= 8) {
    if (!TIFFGetField(tf, TIFFTAG_COLORMAP, &L.mapR, &L.mapG, &L.mapB)) return GF_DAMAGED;
    L.colour = false;  // a palette of greys stays grey
    for (uint32_t i = 0; i < (1u << L.bps); ++i)
      if ((L.mapR[i] >> 8) != (L.mapG[i] >> 8) || (L.mapR[i] >> 8) != (L.mapB[i] >> 8)) L.colour = true;
  } else {
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tf, message)) return GF_UNSUPPORTED;
    L.rgba = true;
    L.colour = true;
  }
  L.outBytes = !L.rgba && L.bps == 16 && L.photometric != PHOTOMETRIC_PALETTE ? 2 : 1;
  L.sig = 8 * L.outBytes;
  h.width = int(L.width);
  h.height = int(L.height);
  _GFILE_HEADER text{};
  char* desc = nullptr;
  bool scaled = false;
  bool have = TIFFGetField(tf, TIFFTAG_IMAGEDESCRIPTION, &desc) && HeaderFromText(desc, text, &scaled);
  const int spp = L.colour ? 3 : 1;
  SetDepth(h, 8 * L.outBytes * spp, text, have);
  if (have) CopyCamera(h, text);
  if (have && scaled && L.outBytes == 2) {
    Geometry g;
    if (MakeGeometry(h, g)) L.sig = SampleBits(g);
    L.scaled = L.sig < 16;
  }
  return GF_OK;
}

// One sample of a decoded row: 8 or 16 bits as they are, 1, 2 and 4 bits packed from the top.
inline unsigned TiffSample(const uint8_t* row, size_t i, int bps) {
  if (bps == 8) return row[i];
  if (bps == 16) {
    uint16_t v;
    memcpy(&v, row + 2 * i, 2);
    return v;
  }
  const size_t bit = i * size_t(bps);
  return (row[bit >> 3] >> (8 - bps - int(bit & 7))) & ((1u << bps) - 1);
}

// Puts the samples of `count` pixels of one decoded row into the caller's rows. The row holds
// `stride` samples a pixel starting with sample `first` of the pixel (separate planes: one
// sample, `first` the plane).
void TiffPut(const TiffLayout& L, const uint8_t* src, uint32_t x0, uint32_t y, uint32_t count,
             int stride, int first, int bytesPerLine, uint8_t* dst) {
  const int outSpp = L.colour ? 3 : 1;
  uint8_t* out = dst + size_t(y) * size_t(bytesPerLine) + size_t(x0) * outSpp * L.outBytes;
  if (first == 0 && stride == outSpp && L.bps >= 8 && (!L.scaled || L.sig > 8) &&
      (L.photometric == PHOTOMETRIC_MINISBLACK || L.photometric == PHOTOMETRIC_RGB)) {
    // The common case: whole pixels of 8 or 16 bits, only the colour order to turn and our
    // deep samples to bring back to their depth.
    if (L.colour)
      SwapCopy(out, src, count, L.outBytes);
    else
      memcpy(out, src, size_t(count) * L.outBytes);
    if (L.scaled) ScaleDown(out, size_t(count) * outSpp, L.sig);
    return;
  }
  const unsigned max = (1u << L.bps) - 1;
  const bool palette = L.photometric == PHOTOMETRIC_PALETTE;
  for (uint32_t x = 0; x < count; ++x, out += outSpp * L.outBytes) {
    if (palette) {
      if (first != 0) continue;
      const unsigned i = TiffSample(src, size_t(x) * stride, L.bps);
      if (L.colour) {
        out[0] = uint8_t(L.mapB[i] >> 8);
        out[1] = uint8_t(L.mapG[i] >> 8);
        out[2] = uint8_t(L.mapR[i] >> 8);
      } else {
        out[0] = uint8_t(L.mapR[i] >> 8);
      }
      continue;
    }
    for (int s = first; s < first + stride && s < outSpp; ++s) {
      unsigned v = TiffSample(src, size_t(x) * stride + size_t(s - first), L.bps);
      if (L.photometric == PHOTOMETRIC_MINISWHITE) v = max - v;
      if (L.bps < 8) v = v * 255 / max;
      if (L.scaled) v >>= 16 - L.sig;
      const int channel = L.colour ? 2 - s : 0;  // file R G B to memory B G R
      if (L.outBytes == 1) {
        out[channel] = uint8_t(v);
      } else {
        const uint16_t w = uint16_t(v);
        memcpy(out + 2 * channel, &w, 2);
      }
    }
  }
}

int TiffReadRgba(TIFF* tf, const TiffLayout& L, int bytesPerLine, uint8_t* dst) {
  std::vector<uint32_t> raster(size_t(L.width) * L.height);
  if (!TIFFReadRGBAImageOriented(tf, L.width, L.height, raster.data(), ORIENTATION_TOPLEFT, 0)) return GF_DAMAGED;
  for (uint32_t y = 0; y < L.height; ++y) {
    uint8_t* out = dst + size_t(y) * size_t(bytesPerLine);
    const uint32_t* in = raster.data() + size_t(y) * L.width;
    for (uint32_t x = 0; x < L.width; ++x) {
      out[3 * x] = uint8_t(TIFFGetB(in[x]));
      out[3 * x + 1] = uint8_t(TIFFGetG(in[x]));
      out[3 * x + 2] = uint8_t(TIFFGetR(in[x]));
    }
  }
  return GF_OK;
}

}  // namespace

int TiffHeader(const char* path, _GFILE_HEADER& h) {
  Tiff t;
  TiffLayout L;
  return TiffOpenRead(path, t, h, L);
}

int TiffRead(const char* path, const Geometry& g, int bytesPerLine, int lines, uint8_t* dst) {
  Tiff t;
  _GFILE_HEADER h{};
  TiffLayout L;
  int r = TiffOpenRead(path, t, h, L);
  if (r != GF_OK) return r;
  const int outSpp = L.colour ? 3 : 1;
  if (h.width != g.width || h.height != g.height || outSpp != g.samples || L.outBytes != g.bytesPerSample)
    return GF_DAMAGED;
  if (size_t(bytesPerLine) < g.rowBytes || lines < g.height) return GF_TOO_SMALL;
  TIFF* tf = t.get();
  if (L.rgba) return TiffReadRgba(tf, L, bytesPerLine, dst);
  const bool separate = L.planar == PLANARCONFIG_SEPARATE && L.spp > 1;
  const int planes = separate ? (L.photometric == PHOTOMETRIC_PALETTE ? 1 : outSpp) : 1;
  const int stride = separate ? 1 : L.spp;
  if (!L.tiled) {
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(tf)) + 8);
    for (int p = 0; p < planes; ++p)
      for (uint32_t y = 0; y < L.height; ++y) {
        if (TIFFReadScanline(tf, row.data(), y, uint16_t(p)) < 0) return GF_DAMAGED;
        TiffPut(L, row.data(), 0, y, L.width, stride, separate ? p : 0, bytesPerLine, dst);
      }
    return GF_OK;
  }
  uint32_t tw = 0, tl = 0;
  TIFFGetField(tf, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(tf, TIFFTAG_TILELENGTH, &tl);
  const tmsize_t tileBytes = TIFFTileSize(tf), tileRow = TIFFTileRowSize(tf);
  if (tileBytes <= 0 || tileRow <= 0 || size_t(tileBytes) > kMaxDecoderAlloc) return GF_DAMAGED;
  std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
  for (int p = 0; p < planes; ++p)
    for (uint32_t ty = 0; ty < L.height; ty += tl)
      for (uint32_t tx = 0; tx < L.width; tx += tw) {
        if (TIFFReadTile(tf, tile.data(), tx, ty, 0, uint16_t(p)) < 0) return GF_DAMAGED;
        const uint32_t cw = std::min(tw, L.width - tx), ch = std::min(tl, L.height - ty);
        for (uint32_t y = 0; y < ch; ++y)
          TiffPut(L, tile.data() + size_t(y) * size_t(tileRow), tx, ty + y, cw, stride, separate ? p : 0,
                  bytesPerLine, dst);
      }
  return GF_OK;
}

// ---- PNG ----
// Written: 8 or 16 bits a sample, grey or RGB; depths between 8 and 16 bits a sample are scaled
// to the full range and marked with sBIT, as the format asks (and with our mark in the text).
// Read: every colour type and
// depth; palettes become grey (all entries grey) or 24-bit colour, 1 to 4 bits grey becomes 8,
// alpha is dropped, sBIT brings 16-bit samples back to their true depth.

namespace {
void PngError(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }
void PngWarning(png_structp, png_const_charp) {}

// Every allocation of the decoder passes here. libpng sizes the buffer of a chunk from the
// chunk's stated length; its own chunk limit is not applied to every chunk in all versions, so
// nothing larger than one chunk's limit is allocated at all (rows and tables are far smaller).
constexpr png_alloc_size_t kMaxPngChunk = png_alloc_size_t(8) << 20;
png_voidp PngMalloc(png_structp, png_alloc_size_t n) { return n <= kMaxPngChunk ? malloc(size_t(n)) : nullptr; }
void PngFree(png_structp, png_voidp p) { free(p); }

// Our text chunk when it comes after the image data, where programs that save the file again
// put their text: a walk over the chunk headers from the given offset (8: the first chunk);
// empty when not found.
std::string PngLateText(FILE* f, long from) {
  uint8_t head[8];
  if (fseek(f, from, SEEK_SET) != 0) return {};
  for (int chunks = 0; chunks < 10000 && fread(head, 1, 8, f) == 8; ++chunks) {
    const uint32_t length = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    if (memcmp(head + 4, "IEND", 4) == 0 || length > 0x7FFFFFFFu) break;
    if (memcmp(head + 4, "tEXt", 4) == 0 && length > 5 && length < 4096) {
      std::string data(length, '\0');
      if (fread(data.data(), 1, length, f) != length) break;
      if (data.compare(0, 5, std::string("ZRGF\0", 5)) == 0) return data.substr(5);
      if (fseek(f, 4, SEEK_CUR) != 0) break;
    } else if (fseek(f, long(length) + 4, SEEK_CUR) != 0) {
      break;
    }
  }
  return {};
}

// Reads the PNG header and, when dst is not null, the image into the caller's rows.
int PngLoad(const char* path, _GFILE_HEADER& h, const Geometry* g, int bytesPerLine, int lines, uint8_t* dst) {
  File f(fopen(path, "rb"));
  if (!f) return GF_CANNOT_OPEN;
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning, nullptr,
                                             PngMalloc, PngFree);
  if (!png) return GF_DAMAGED;
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> rowBuffer, image;  // declared before setjmp; only filled afterwards
  std::vector<png_bytep> rows;
  volatile int result = GF_DAMAGED;  // set on both sides of the error jump
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    // A forged chunk length or image size is refused instead of allocated.
    png_set_user_limits(png, png_uint_32(kMaxSide), png_uint_32(kMaxSide));
    png_set_chunk_malloc_max(png, kMaxPngChunk);
    png_set_chunk_cache_max(png, 1000);
    png_init_io(png, f.get());
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), ht = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info), ct = png_get_color_type(png, info);
    bool colour = (ct & PNG_COLOR_MASK_COLOR) != 0;
    if (ct == PNG_COLOR_TYPE_PALETTE) {
      png_colorp pal = nullptr;
      int n = 0;
      if (!png_get_PLTE(png, info, &pal, &n)) png_error(png, "no palette");
      colour = false;
      for (int i = 0; i < n; ++i)
        if (pal[i].red != pal[i].green || pal[i].red != pal[i].blue) colour = true;
    }
    const bool wide = depth == 16;
    int sig = wide ? 16 : 8;
    png_color_8p sbit = nullptr;
    if (wide && png_get_sBIT(png, info, &sbit) && sbit) {
      int s = colour ? std::max({int(sbit->red), int(sbit->green), int(sbit->blue)}) : int(sbit->gray);
      if (s > 8 && s < 16) sig = s;
    }
    if (w == 0 || ht == 0 || int64_t(w) * ht > kMaxPixels) {
      result = GF_DAMAGED;
    } else {
      const int spp = colour ? 3 : 1;
      h.width = int(w);
      h.height = int(ht);
      _GFILE_HEADER text{};
      bool have = false;
      png_textp texts = nullptr;
      int nt = png_get_text(png, info, &texts, nullptr);
      bool scaledText = false;
      for (int i = 0; i < nt; ++i)
        if (strcmp(texts[i].key, "ZRGF") == 0) have = HeaderFromText(texts[i].text, text, &scaledText);
      if (!have) {  // a second handle: libpng reads on from the first one
        File late(fopen(path, "rb"));
        const std::string t = late ? PngLateText(late.get(), 8) : std::string();
        if (!t.empty()) have = HeaderFromText(t.c_str(), text, &scaledText);
      }
      // Our mark stands in for an sBIT that a program saving the file again left out.
      if (wide && sig == 16 && have && scaledText) {
        _GFILE_HEADER th = text;
        th.width = th.height = 1;
        Geometry tg;
        if (MakeGeometry(th, tg) && tg.bytesPerSample == 2 && tg.samples == spp) sig = SampleBits(tg);
      }
      SetDepth(h, (wide ? sig : 8) * spp, text, have);
      if (have) CopyCamera(h, text);
      result = GF_OK;
      if (dst) {
        const int outBytes = wide ? 2 : 1;
        if (int(w) != g->width || int(ht) != g->height || spp != g->samples || outBytes != g->bytesPerSample) {
          result = GF_DAMAGED;
        } else if (size_t(bytesPerLine) < g->rowBytes || lines < g->height) {
          result = GF_TOO_SMALL;
        } else {
          if (ct == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
          if (ct == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
          if (ct & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
          if (wide) png_set_swap(png);
          const int passes = png_set_interlace_handling(png);
          png_read_update_info(png, info);
          const int channels = png_get_channels(png, info);
          const size_t rb = png_get_rowbytes(png, info);
          if (png_get_bit_depth(png, info) != (wide ? 16 : 8) || channels < spp || rb < size_t(w) * channels * outBytes)
            png_error(png, "unexpected layout");
          // Interlaced images come in passes over the whole image; others a row at a time.
          if (passes > 1) {
            image.resize(rb * ht);
            rows.resize(ht);
            for (png_uint_32 y = 0; y < ht; ++y) rows[y] = image.data() + rb * y;
            png_read_image(png, rows.data());
          } else {
            rowBuffer.resize(rb);
          }
          for (png_uint_32 y = 0; y < ht; ++y) {
            uint8_t* in = rowBuffer.data();
            if (passes > 1) in = rows[y];
            else png_read_row(png, in, nullptr);
            uint8_t* out = dst + size_t(y) * size_t(bytesPerLine);
            for (png_uint_32 x = 0; x < w; ++x) {
              const uint8_t* p = in + size_t(x) * channels * outBytes;
              uint8_t* o = out + size_t(x) * spp * outBytes;
              if (spp == 1) {
                memcpy(o, p, size_t(outBytes));  // grey, or the first of a grey palette's RGB
              } else {
                memcpy(o, p + 2 * outBytes, size_t(outBytes));
                memcpy(o + outBytes, p + outBytes, size_t(outBytes));
                memcpy(o + 2 * outBytes, p, size_t(outBytes));
              }
            }
            if (wide && sig < 16) ScaleDown(out, size_t(w) * spp, sig);
          }
          png_read_end(png, nullptr);
        }
      }
    }
  } else {
    result = GF_DAMAGED;
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  return result;
}
}  // namespace

int PngWrite(const char* path, const _GFILE_HEADER& h, const Geometry& g, const uint8_t* px) {
  if (!StandardDepth(g)) return GF_UNSUPPORTED;
  File f(OS_FsOpenNoFollow(path, "wb"));
  if (!f) return GF_CANNOT_OPEN;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!png) {
    f.reset();
    remove(path);
    return GF_CANNOT_OPEN;
  }
  png_infop info = png_create_info_struct(png);
  const int sig = SampleBits(g);
  const bool scaled = g.bytesPerSample == 2 && sig < 16;
  std::string text = HeaderToText(h, scaled);
  std::vector<uint8_t> row(g.rowBytes);
  volatile int result = GF_WRITE_FAILED;  // set on both sides of the error jump
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f.get());
    png_set_IHDR(png, info, uint32_t(g.width), uint32_t(g.height), 8 * g.bytesPerSample,
                 g.samples == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (scaled) {
      png_color_8 bits{};
      bits.red = bits.green = bits.blue = bits.gray = png_byte(sig);
      png_set_sBIT(png, info, &bits);
    }
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    t.key = const_cast<char*>("ZRGF");
    t.text = text.data();
    png_set_text(png, info, &t, 1);
    png_write_info(png, info);
    if (g.bytesPerSample == 2) png_set_swap(png);
    if (g.samples == 3) png_set_bgr(png);
    for (int y = 0; y < g.height; ++y) {
      memcpy(row.data(), px + size_t(y) * g.rowBytes, g.rowBytes);
      if (scaled) ScaleUp(row.data(), size_t(g.width) * g.samples, sig);
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    result = GF_OK;
  }
  png_destroy_write_struct(&png, info ? &info : nullptr);
  // The last bytes leave the stream buffer only here.
  if (fflush(f.get()) != 0 || ferror(f.get())) result = GF_WRITE_FAILED;
  if (fclose(f.release()) != 0) result = GF_WRITE_FAILED;
  if (result != GF_OK) remove(path);
  return result;
}

int PngHeader(const char* path, _GFILE_HEADER& h) { return PngLoad(path, h, nullptr, 0, 0, nullptr); }

int PngRead(const char* path, const Geometry& g, int bytesPerLine, int lines, uint8_t* dst) {
  _GFILE_HEADER h{};
  return PngLoad(path, h, &g, bytesPerLine, lines, dst);
}

// ---- JPEG ----
// Baseline and progressive, grey or colour (YCbCr, RGB); CMYK and 12-bit JPEG are refused as
// unsupported. The decoder's memory and the number of progressive scans are bounded.

namespace {
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};
void JpegExit(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
void JpegSilent(j_common_ptr) {}

// A progressive file of endless scans costs endless time: refuse more than a sane number.
constexpr int kMaxJpegScans = 1000;
void JpegProgress(j_common_ptr c) {
  if (c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kMaxJpegScans)
    longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
}

int JpegLoad(const char* path, _GFILE_HEADER& h, const Geometry* g, int bytesPerLine, int lines, uint8_t* dst) {
  File f(fopen(path, "rb"));
  if (!f) return GF_CANNOT_OPEN;
  jpeg_decompress_struct d{};
  JpegError err{};
  jpeg_progress_mgr progress{};
  progress.progress_monitor = JpegProgress;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegExit;
  err.mgr.output_message = JpegSilent;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return GF_DAMAGED;
  }
  jpeg_create_decompress(&d);
  d.mem->max_memory_to_use = long(kMaxDecoderAlloc);
  d.progress = &progress;
  jpeg_stdio_src(&d, f.get());
  jpeg_save_markers(&d, JPEG_COM, 0xFFFF);
  jpeg_read_header(&d, TRUE);
  const bool grey = d.jpeg_color_space == JCS_GRAYSCALE;
  const bool colour = d.jpeg_color_space == JCS_YCbCr || d.jpeg_color_space == JCS_RGB;
  if (!grey && !colour) {  // CMYK, YCCK and unknown models
    jpeg_destroy_decompress(&d);
    return GF_UNSUPPORTED;
  }
  const int spp = grey ? 1 : 3;
  if (d.image_width == 0 || d.image_height == 0 || d.image_width > JDIMENSION(kMaxSide) ||
      d.image_height > JDIMENSION(kMaxSide) || int64_t(d.image_width) * d.image_height > kMaxPixels) {
    jpeg_destroy_decompress(&d);
    return GF_DAMAGED;
  }
  h.width = int(d.image_width);
  h.height = int(d.image_height);
  h.bitsPerPixel = 8 * spp;
  for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next) {
    if (m->marker != JPEG_COM) continue;
    std::string text(reinterpret_cast<const char*>(m->data), m->data_length);
    _GFILE_HEADER t{};
    if (HeaderFromText(text.c_str(), t)) {
      SetDepth(h, 8 * spp, t, true);
      CopyCamera(h, t);
    }
  }
  int result = GF_OK;
  if (dst) {
    if (h.width != g->width || h.height != g->height || spp != g->samples || g->bytesPerSample != 1) {
      result = GF_DAMAGED;
    } else if (size_t(bytesPerLine) < g->rowBytes || lines < g->height) {
      result = GF_TOO_SMALL;
    } else {
      d.out_color_space = spp == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
      jpeg_start_decompress(&d);
      if (int(d.output_components) != spp || d.output_width != JDIMENSION(g->width) ||
          d.output_height != JDIMENSION(g->height))
        longjmp(err.jump, 1);
      while (d.output_scanline < d.output_height) {
        JSAMPROW row = dst + size_t(bytesPerLine) * d.output_scanline;
        jpeg_read_scanlines(&d, &row, 1);
      }
      jpeg_finish_decompress(&d);
    }
  }
  jpeg_destroy_decompress(&d);
  return result;
}
}  // namespace

int JpegWrite(const char* path, const _GFILE_HEADER& h, const Geometry& g, const uint8_t* px, int quality) {
  if (g.bytesPerSample != 1) return GF_UNSUPPORTED;
  File f(OS_FsOpenNoFollow(path, "wb"));
  if (!f) return GF_CANNOT_OPEN;
  jpeg_compress_struct c{};
  JpegError err{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegExit;
  err.mgr.output_message = JpegSilent;
  std::string text = HeaderToText(h);
  if (setjmp(err.jump)) {  // a write error of the output buffer lands here too
    jpeg_destroy_compress(&c);
    f.reset();
    remove(path);
    return GF_WRITE_FAILED;
  }
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f.get());
  c.image_width = JDIMENSION(g.width);
  c.image_height = JDIMENSION(g.height);
  c.input_components = g.samples;
  c.in_color_space = g.samples == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  int q = quality / 100;
  jpeg_set_quality(&c, q < 1 ? 1 : q > 100 ? 100 : q, TRUE);
  jpeg_start_compress(&c, TRUE);
  jpeg_write_marker(&c, JPEG_COM, reinterpret_cast<const JOCTET*>(text.data()), unsigned(text.size()));
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(px + g.rowBytes * c.next_scanline);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);  // flushes the stream and checks it
  jpeg_destroy_compress(&c);
  if (fclose(f.release()) != 0) {
    remove(path);
    return GF_WRITE_FAILED;
  }
  return GF_OK;
}

int JpegHeader(const char* path, _GFILE_HEADER& h) { return JpegLoad(path, h, nullptr, 0, 0, nullptr); }

int JpegRead(const char* path, const Geometry& g, int bytesPerLine, int lines, uint8_t* dst) {
  _GFILE_HEADER h{};
  return JpegLoad(path, h, &g, bytesPerLine, lines, dst);
}

// ---- BMP: written 8-bit with a palette or 24-bit, bottom-up rows padded to 4 bytes; read
// also 1 and 4 bits with a palette, colour palettes (as 24-bit) and 32 bits (alpha dropped) ----

namespace {
void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
uint32_t Get16(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8); }
uint32_t Get32(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

struct BmpInfo {
  int width = 0, height = 0;
  int fileBits = 0;  // bits a pixel in the file: 1, 4, 8 (palette), 24, 32
  int bits = 0;      // our depth: 8 grey or 24 colour
  bool bottomUp = true;
  uint32_t dataOffset = 0;
  size_t stride = 0;
  uint8_t palette[256][4] = {};  // blue, green, red, unused
  int shift[3] = {0, 8, 16};     // 32 bits: blue, green, red positions
};

int BmpParse(FILE* f, BmpInfo& b) {
  uint8_t hd[54];
  if (fread(hd, 1, sizeof hd, f) != sizeof hd) return GF_DAMAGED;
  const uint32_t headerSize = Get32(hd + 14);
  if (hd[0] != 'B' || hd[1] != 'M' || headerSize < 40 || headerSize > 1024) return GF_DAMAGED;
  int32_t w = int32_t(Get32(hd + 18)), ht = int32_t(Get32(hd + 22));
  uint32_t bits = Get16(hd + 28), comp = Get32(hd + 30), used = Get32(hd + 46);
  const bool paletted = bits == 1 || bits == 4 || bits == 8;
  if (!(paletted || bits == 24 || bits == 32) || !(comp == 0 || (comp == 3 && bits == 32))) return GF_UNSUPPORTED;
  b.bottomUp = ht > 0;
  if (ht == INT32_MIN) return GF_DAMAGED;  // no positive height
  if (ht < 0) ht = -ht;
  if (w <= 0 || ht <= 0 || w > kMaxSide || ht > kMaxSide || int64_t(w) * ht > kMaxPixels) return GF_DAMAGED;
  b.width = w;
  b.height = ht;
  b.fileBits = int(bits);
  b.bits = bits == 8 ? 8 : 24;
  b.dataOffset = Get32(hd + 10);
  b.stride = ((size_t(w) * bits + 31) / 32) * 4;
  if (comp == 3) {  // colour masks: after a 40-byte header, else inside the longer header
    uint8_t m[12];
    if (fseek(f, 14 + 40, SEEK_SET) != 0 || fread(m, 1, 12, f) != 12) return GF_DAMAGED;
    const uint32_t masks[3] = {Get32(m + 8), Get32(m + 4), Get32(m)};  // blue, green, red
    for (int c = 0; c < 3; ++c) {
      int at = 0;
      while (at < 32 && !((masks[c] >> at) & 1)) ++at;
      if (at > 24 || (masks[c] >> at) != 0xFF) return GF_UNSUPPORTED;  // 8 bits a colour only
      b.shift[c] = at;
    }
  }
  if (paletted) {
    const uint32_t n = used == 0 || used > (1u << bits) ? (1u << bits) : used;
    if (fseek(f, long(14 + headerSize), SEEK_SET) != 0 || fread(b.palette, 4, n, f) != n) return GF_DAMAGED;
    bool grey = true;
    for (uint32_t i = 0; i < n; ++i)
      if (b.palette[i][0] != b.palette[i][1] || b.palette[i][0] != b.palette[i][2]) grey = false;
    b.bits = grey ? 8 : 24;
  }
  if (fseek(f, 0, SEEK_END) != 0) return GF_DAMAGED;
  long size = ftell(f);
  if (size < 0 || uint64_t(b.dataOffset) + uint64_t(b.stride) * uint64_t(ht) > uint64_t(size)) return GF_DAMAGED;
  return GF_OK;
}

// One file row to our layout: palette indices to grey or blue-green-red, 32 bits to 24.
void BmpRow(const BmpInfo& b, const uint8_t* in, uint8_t* out) {
  if (b.fileBits == 24) {
    memcpy(out, in, size_t(b.width) * 3);
    return;
  }
  for (int x = 0; x < b.width; ++x) {
    if (b.fileBits == 32) {
      const uint32_t v = Get32(in + 4 * size_t(x));
      for (int c = 0; c < 3; ++c) out[3 * x + c] = uint8_t(v >> b.shift[c]);
      continue;
    }
    const size_t bit = size_t(x) * b.fileBits;
    const unsigned i = (in[bit >> 3] >> (8 - b.fileBits - int(bit & 7))) & ((1u << b.fileBits) - 1);
    if (b.bits == 8) out[x] = b.palette[i][0];
    else memcpy(out + 3 * size_t(x), b.palette[i], 3);
  }
}
}  // namespace

int BmpWrite(const char* path, const _GFILE_HEADER&, const Geometry& g, const uint8_t* px, const _RGBQ* palette) {
  if (g.bytesPerSample != 1) return GF_UNSUPPORTED;
  const uint32_t bits = g.samples == 3 ? 24 : 8;
  const size_t stride = (size_t(g.width) * (bits / 8) + 3) & ~size_t(3);
  const uint32_t paletteBytes = bits == 8 ? 1024 : 0;
  const uint32_t offset = 54 + paletteBytes;
  File f(OS_FsOpenNoFollow(path, "wb"));
  if (!f) return GF_CANNOT_OPEN;
  uint8_t hd[54] = {'B', 'M'};
  Put32(hd + 2, uint32_t(offset + stride * size_t(g.height)));
  Put32(hd + 10, offset);
  Put32(hd + 14, 40);
  Put32(hd + 18, uint32_t(g.width));
  Put32(hd + 22, uint32_t(g.height));
  Put16(hd + 26, 1);
  Put16(hd + 28, bits);
  Put32(hd + 34, uint32_t(stride * size_t(g.height)));
  Put32(hd + 46, bits == 8 ? 256 : 0);
  bool ok = fwrite(hd, 1, sizeof hd, f.get()) == sizeof hd;
  if (bits == 8) {
    uint8_t pal[1024];
    for (int i = 0; i < 256; ++i) {
      _RGBQ q = palette ? palette[i] : _RGBQ{uint8_t(i), uint8_t(i), uint8_t(i), 0};
      pal[4 * i] = q.blue; pal[4 * i + 1] = q.green; pal[4 * i + 2] = q.red; pal[4 * i + 3] = 0;
    }
    ok = ok && fwrite(pal, 1, sizeof pal, f.get()) == sizeof pal;
  }
  std::vector<uint8_t> row(stride, 0);
  for (int y = g.height - 1; ok && y >= 0; --y) {
    memcpy(row.data(), px + size_t(y) * g.rowBytes, g.rowBytes);
    ok = fwrite(row.data(), 1, stride, f.get()) == stride;
  }
  ok = fflush(f.get()) == 0 && ok;
  if (fclose(f.release()) != 0) ok = false;
  if (ok) return GF_OK;
  remove(path);
  return GF_WRITE_FAILED;
}

int BmpHeader(const char* path, _GFILE_HEADER& h) {
  File f(fopen(path, "rb"));
  if (!f) return GF_CANNOT_OPEN;
  BmpInfo b;
  int r = BmpParse(f.get(), b);
  if (r != GF_OK) return r;
  h.width = b.width;
  h.height = b.height;
  h.bitsPerPixel = b.bits;
  return GF_OK;
}

int BmpRead(const char* path, const Geometry& g, int bytesPerLine, int lines, uint8_t* dst) {
  File f(fopen(path, "rb"));
  if (!f) return GF_CANNOT_OPEN;
  BmpInfo b;
  int r = BmpParse(f.get(), b);
  if (r != GF_OK) return r;
  if (b.width != g.width || b.height != g.height || b.bits != g.bits) return GF_DAMAGED;
  if (size_t(bytesPerLine) < g.rowBytes || lines < g.height) return GF_TOO_SMALL;
  std::vector<uint8_t> row(b.stride);
  if (fseek(f.get(), long(b.dataOffset), SEEK_SET) != 0) return GF_DAMAGED;
  for (int i = 0; i < b.height; ++i) {
    if (fread(row.data(), 1, b.stride, f.get()) != b.stride) return GF_DAMAGED;
    int y = b.bottomUp ? b.height - 1 - i : i;
    BmpRow(b, row.data(), dst + size_t(y) * size_t(bytesPerLine));
  }
  return GF_OK;
}

}  // namespace imf
