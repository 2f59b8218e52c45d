// Still image formats of the image-file library: TIFF (libtiff), PNG (libpng), JPEG
// (libjpeg-turbo) and BMP (our own). The camera fields travel in the format's text field
// (TIFF description, PNG text chunk, JPEG comment); BMP keeps only the geometry.
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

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

// Swaps the first and third sample of every pixel of a row (B G R <-> R G B).
void SwapRow(uint8_t* row, int width, int bytesPerSample) {
  const int px = 3 * bytesPerSample;
  for (int x = 0; x < width; ++x) {
    uint8_t* p = row + size_t(x) * px;
    for (int b = 0; b < bytesPerSample; ++b) std::swap(p[b], p[2 * bytesPerSample + b]);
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

int TiffWrite(const char* path, const _GFILE_HEADER& h, const Geometry& g, const uint8_t* px) {
  if (!StandardDepth(g)) return GF_UNSUPPORTED;
  // libtiff writes through a descriptor opened without following a link planted at path.
  FILE* f = OS_FsOpenNoFollow(path, "w+b");
  const int fd = f ? dup(fileno(f)) : -1;
  if (f) fclose(f);
  if (fd < 0) return GF_CANNOT_OPEN;
  Tiff t(TIFFFdOpen(fd, path, "w"));
  if (!t) {
    close(fd);
    return GF_CANNOT_OPEN;
  }
  TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, uint32_t(g.width));
  TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, uint32_t(g.height));
  TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, uint16_t(8 * g.bytesPerSample));
  TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, uint16_t(g.samples));
  TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, g.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, uint32_t(g.height));
  std::string text = HeaderToText(h);
  TIFFSetField(t.get(), TIFFTAG_IMAGEDESCRIPTION, text.c_str());
  std::vector<uint8_t> row(g.rowBytes);
  for (int y = 0; y < g.height; ++y) {
    memcpy(row.data(), px + size_t(y) * g.rowBytes, g.rowBytes);
    if (g.samples == 3) SwapRow(row.data(), g.width, g.bytesPerSample);
    if (TIFFWriteScanline(t.get(), row.data(), uint32_t(y), 0) < 0) return GF_CANNOT_OPEN;
  }
  return GF_OK;
}

namespace {
int TiffOpenRead(const char* path, Tiff& t, _GFILE_HEADER& h) {
  t.reset(TIFFOpen(path, "r"));
  if (!t) {
    File f(fopen(path, "rb"));
    return f ? GF_DAMAGED : GF_CANNOT_OPEN;
  }
  uint32_t w = 0, ht = 0;
  uint16_t bps = 0, spp = 1, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &ht);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_PLANARCONFIG, &planar);
  if ((bps != 8 && bps != 16) || (spp != 1 && spp != 3) || planar != PLANARCONFIG_CONTIG ||
      w == 0 || ht == 0 || w > uint32_t(kMaxSide) || ht > uint32_t(kMaxSide))
    return GF_UNSUPPORTED;
  h.width = int(w);
  h.height = int(ht);
  _GFILE_HEADER text{};
  char* desc = nullptr;
  bool have = TIFFGetField(t.get(), TIFFTAG_IMAGEDESCRIPTION, &desc) && HeaderFromText(desc, text);
  SetDepth(h, bps * spp, text, have);
  if (have) CopyCamera(h, text);
  if (size_t(TIFFScanlineSize(t.get())) != size_t(w) * (bps / 8) * spp) return GF_DAMAGED;
  return GF_OK;
}
}  // namespace

int TiffHeader(const char* path, _GFILE_HEADER& h) {
  Tiff t;
  return TiffOpenRead(path, t, h);
}

int TiffRead(const char* path, const Geometry& g, int bytesPerLine, int lines, uint8_t* dst) {
  Tiff t;
  _GFILE_HEADER h{};
  int r = TiffOpenRead(path, t, h);
  if (r != GF_OK) return r;
  if (h.width != g.width || h.height != g.height) return GF_DAMAGED;
  if (size_t(bytesPerLine) < g.rowBytes || lines < g.height) return GF_TOO_SMALL;
  std::vector<uint8_t> row(g.rowBytes);
  for (int y = 0; y < g.height; ++y) {
    if (TIFFReadScanline(t.get(), row.data(), uint32_t(y), 0) < 0) return GF_DAMAGED;
    if (g.samples == 3) SwapRow(row.data(), g.width, g.bytesPerSample);
    memcpy(dst + size_t(y) * size_t(bytesPerLine), row.data(), g.rowBytes);
  }
  return GF_OK;
}

// ---- PNG ----

namespace {
void PngError(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }
void PngWarning(png_structp, png_const_charp) {}

// Reads the PNG header and, when rows is not null, the whole image into rows (rowBytes each).
int PngLoad(const char* path, _GFILE_HEADER& h, std::vector<uint8_t>* image) {
  File f(fopen(path, "rb"));
  if (!f) return GF_CANNOT_OPEN;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!png) return GF_DAMAGED;
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;  // declared before setjmp; only filled afterwards
  volatile int result = GF_DAMAGED;  // set on both sides of the error jump
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f.get());
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), ht = png_get_image_height(png, info);
    int depth = png_get_bit_depth(png, info), ct = png_get_color_type(png, info);
    int spp = ct == PNG_COLOR_TYPE_GRAY ? 1 : ct == PNG_COLOR_TYPE_RGB ? 3 : 0;
    if (spp == 0 || (depth != 8 && depth != 16) || png_get_interlace_type(png, info) != PNG_INTERLACE_NONE ||
        w == 0 || ht == 0 || w > png_uint_32(kMaxSide) || ht > png_uint_32(kMaxSide)) {
      result = GF_UNSUPPORTED;
    } else {
      h.width = int(w);
      h.height = int(ht);
      _GFILE_HEADER text{};
      bool have = false;
      png_textp texts = nullptr;
      int nt = png_get_text(png, info, &texts, nullptr);
      for (int i = 0; i < nt; ++i)
        if (strcmp(texts[i].key, "ZRGF") == 0) have = HeaderFromText(texts[i].text, text);
      SetDepth(h, depth * spp, text, have);
      if (have) CopyCamera(h, text);
      result = GF_OK;
      if (image) {
        if (depth == 16) png_set_swap(png);
        if (spp == 3) png_set_bgr(png);
        png_read_update_info(png, info);
        size_t rb = size_t(w) * spp * (depth / 8);
        if (png_get_rowbytes(png, info) != rb) {
          result = GF_DAMAGED;
        } else {
          image->assign(rb * ht, 0);
          rows.resize(ht);
          for (png_uint_32 y = 0; y < ht; ++y) rows[y] = image->data() + rb * y;
          png_read_image(png, rows.data());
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
  if (!png) return GF_CANNOT_OPEN;
  png_infop info = png_create_info_struct(png);
  std::string text = HeaderToText(h);
  volatile int result = GF_CANNOT_OPEN;  // set on both sides of the error jump
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f.get());
    png_set_IHDR(png, info, uint32_t(g.width), uint32_t(g.height), 8 * g.bytesPerSample,
                 g.samples == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    t.key = const_cast<char*>("ZRGF");
    t.text = text.data();
    png_set_text(png, info, &t, 1);
    png_write_info(png, info);
    if (g.bytesPerSample == 2) png_set_swap(png);
    if (g.samples == 3) png_set_bgr(png);
    for (int y = 0; y < g.height; ++y) png_write_row(png, px + size_t(y) * g.rowBytes);
    png_write_end(png, nullptr);
    result = GF_OK;
  }
  png_destroy_write_struct(&png, info ? &info : nullptr);
  return result;
}

int PngHeader(const char* path, _GFILE_HEADER& h) { return PngLoad(path, h, nullptr); }

int PngRead(const char* path, const Geometry& g, int bytesPerLine, int lines, uint8_t* dst) {
  _GFILE_HEADER h{};
  std::vector<uint8_t> image;
  int r = PngLoad(path, h, &image);
  if (r != GF_OK) return r;
  if (h.width != g.width || h.height != g.height || image.size() != g.frameBytes) return GF_DAMAGED;
  return CopyToCaller(g, image.data(), bytesPerLine, lines, dst);
}

// ---- JPEG ----

namespace {
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};
void JpegExit(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
void JpegSilent(j_common_ptr) {}

int JpegLoad(const char* path, _GFILE_HEADER& h, std::vector<uint8_t>* image) {
  File f(fopen(path, "rb"));
  if (!f) return GF_CANNOT_OPEN;
  jpeg_decompress_struct d{};
  JpegError err{};
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegExit;
  err.mgr.output_message = JpegSilent;
  std::vector<uint8_t>* out = image;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return GF_DAMAGED;
  }
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, f.get());
  jpeg_save_markers(&d, JPEG_COM, 0xFFFF);
  jpeg_read_header(&d, TRUE);
  int spp = d.num_components == 1 ? 1 : 3;
  if (d.image_width == 0 || d.image_height == 0 || d.image_width > JDIMENSION(kMaxSide) ||
      d.image_height > JDIMENSION(kMaxSide)) {
    jpeg_destroy_decompress(&d);
    return GF_UNSUPPORTED;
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
  if (out) {
    d.out_color_space = spp == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    size_t rb = size_t(d.output_width) * spp;
    if (int(d.output_components) != spp) longjmp(err.jump, 1);
    out->assign(rb * d.output_height, 0);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = out->data() + rb * d.output_scanline;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
  }
  jpeg_destroy_decompress(&d);
  return GF_OK;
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
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    return GF_CANNOT_OPEN;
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
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return GF_OK;
}

int JpegHeader(const char* path, _GFILE_HEADER& h) { return JpegLoad(path, h, nullptr); }

int JpegRead(const char* path, const Geometry& g, int bytesPerLine, int lines, uint8_t* dst) {
  _GFILE_HEADER h{};
  std::vector<uint8_t> image;
  int r = JpegLoad(path, h, &image);
  if (r != GF_OK) return r;
  if (h.width != g.width || h.height != g.height || image.size() != g.frameBytes) return GF_DAMAGED;
  return CopyToCaller(g, image.data(), bytesPerLine, lines, dst);
}

// ---- BMP: 8-bit with a palette or 24-bit, bottom-up rows padded to 4 bytes ----

namespace {
void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
uint32_t Get16(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8); }
uint32_t Get32(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

struct BmpInfo {
  int width = 0, height = 0, bits = 0;
  bool bottomUp = true;
  uint32_t dataOffset = 0;
  size_t stride = 0;
};

int BmpParse(FILE* f, BmpInfo& b) {
  uint8_t hd[54];
  if (fread(hd, 1, sizeof hd, f) != sizeof hd) return GF_DAMAGED;
  if (hd[0] != 'B' || hd[1] != 'M' || Get32(hd + 14) < 40) return GF_DAMAGED;
  int32_t w = int32_t(Get32(hd + 18)), ht = int32_t(Get32(hd + 22));
  uint32_t bits = Get16(hd + 28), comp = Get32(hd + 30);
  if (comp != 0 || (bits != 8 && bits != 24)) return GF_UNSUPPORTED;
  b.bottomUp = ht > 0;
  if (ht == INT32_MIN) return GF_DAMAGED;  // no positive height
  if (ht < 0) ht = -ht;
  if (w <= 0 || ht <= 0 || w > kMaxSide || ht > kMaxSide) return GF_DAMAGED;
  b.width = w;
  b.height = ht;
  b.bits = int(bits);
  b.dataOffset = Get32(hd + 10);
  b.stride = (size_t(w) * (bits / 8) + 3) & ~size_t(3);
  if (fseek(f, 0, SEEK_END) != 0) return GF_DAMAGED;
  long size = ftell(f);
  if (size < 0 || uint64_t(b.dataOffset) + uint64_t(b.stride) * uint64_t(ht) > uint64_t(size)) return GF_DAMAGED;
  return GF_OK;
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
  return ok ? GF_OK : GF_CANNOT_OPEN;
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
    memcpy(dst + size_t(y) * size_t(bytesPerLine), row.data(), g.rowBytes);
  }
  return GF_OK;
}

}  // namespace imf
