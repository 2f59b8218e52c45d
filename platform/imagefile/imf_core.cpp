// Image-file library: type table, geometry checks, the header text and the ten calls, which
// hand each type to its reader or writer.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imf_internal.h"

namespace imf {
namespace {

// Routes each image-file call to the reader or writer of its type and holds what those share:
// geometry checks, the header text, sample scaling and the current codecs. A call looks its type
// up in kTypes, turns the header into a Geometry through MakeGeometry and then branches to a
// still, page-container or movie function. Reading pages starts with the header, so the pixel
// readers get a geometry that has passed the limits. The chosen codecs last between calls in a
// table guarded by g_codecLock, whose MOV entry is filled on first use.
struct TypeEntry {
  int type;
  const char* ext;
  bool multiFrame, rawCfa, codec;
};
// multiFrame makes WriteGFile check frame and frameCount and pass the frame number on.
constexpr TypeEntry kTypes[] = {
    {GFT_TIFF, "tif", false, false, false}, {GFT_BMP, "bmp", false, false, false},
    {GFT_JPEG, "jpg", false, false, true},  {GFT_PNG, "png", false, false, false},
    {GFT_TP2, "tp2", false, true, false},   {GFT_GLA, "gla", false, true, false},
    {GFT_QPW, "qpw", true, false, false},   {GFT_QRW, "qrw", true, true, false},
    {GFT_AVI, "avi", true, false, false},   {GFT_QCW, "qcw", true, true, false},
    {GFT_MPEG, "mpg", true, false, false},  {GFT_AVI_CODEC, "avi", true, false, true},
    {GFT_MOV, "mov", true, false, true},
};

const TypeEntry* FindType(int type) {
  for (const auto& t : kTypes)
    if (t.type == type) return &t;
  return nullptr;
}

// Current codec per codec-taking type.
std::mutex g_codecLock;
// The order must match the indices CodecSlot returns. Slot 2 counts as not yet chosen while its
// type is 0 and its name is blank, which is what InitMovCodec tests.
_CODEC_INFO g_codec[3] = {
    {148, 0, CodecFourCC('j', 'p', 'e', 'g'), 0, 10000, "Photo - JPEG"},
    {148, 0, CodecFourCC('M', 'J', 'P', 'G'), 0, 10000, "Motion JPEG"},
    {148, 0, 0, 0, 10000, ""},  // MOV: the first codec of its list (see below)
};
int CodecSlot(int type) {
  return type == GFT_JPEG ? 0 : type == GFT_AVI_CODEC ? 1 : type == GFT_MOV ? 2 : -1;
}
// MOV starts with the first codec it lists, a common compressed one (H.264 where FFmpeg has it).
void InitMovCodec() {
  // Runs once per process. The encoder list is fetched before g_codecLock is taken, so the
  // listing's own lock is not held together with it.
  static std::once_flag once;
  std::call_once(once, [] {
    _CODEC_INFO c[1] = {};
    // A capacity of 1 asks for just the first MOV codec; n comes back as 0 when none fits, and the
    // fallback is used.
    int n = 1;
    if (EnumGCompressionCodecs(GFT_MOV, c, &n) != GF_OK || n < 1) c[0] = {148, 0, CodecFourCC('j', 'p', 'e', 'g'), 0, 10000, "Motion JPEG"};
    std::lock_guard<std::mutex> l(g_codecLock);
    if (g_codec[2].codecType == 0 && g_codec[2].name[0] == 0) {
      g_codec[2].codecType = c[0].codecType;
      snprintf(g_codec[2].name, sizeof g_codec[2].name, "%s", c[0].name);
    }
  });
}

_CODEC_INFO CurrentCodec(int type) {
  // Must come before the lock: InitMovCodec takes g_codecLock itself, and locking a std::mutex
  // twice in one thread can deadlock.
  if (type == GFT_MOV) InitMovCodec();
  std::lock_guard<std::mutex> l(g_codecLock);
  int s = CodecSlot(type);
  if (s >= 0) return g_codec[s];
  // Types without a slot have a fixed codec: MPEG-2 for GFT_MPEG, Motion JPEG for the rest.
  if (type == GFT_MPEG) return {148, 0, CodecFourCC('m', 'p', 'g', '2'), 0, 10000, "MPEG-2"};
  return {148, 0, CodecFourCC('M', 'J', 'P', 'G'), 0, 10000, "Motion JPEG"};
}

}  // namespace

bool IsMovieType(int type) {
  return type == GFT_AVI || type == GFT_AVI_CODEC || type == GFT_MPEG || type == GFT_MOV;
}
bool IsPagesType(int type) {
  return type == GFT_TP2 || type == GFT_GLA || type == GFT_QPW || type == GFT_QRW || type == GFT_QCW;
}

// Fills g only when depth, sides and pixel count are within limits; on false it is untouched. A
// 640 x 480 image at 24 bits has 3 samples of 1 byte, rowBytes 1920 and frameBytes 921600; at 48
// bits each sample takes 2 bytes and both sizes double.
bool MakeGeometry(const _GFILE_HEADER& h, Geometry& g) {
  int bpp = GFileBytesPerPixel(h.bitsPerPixel);
  if (bpp == 0 || h.width <= 0 || h.height <= 0 || h.width > kMaxSide || h.height > kMaxSide ||
      int64_t(h.width) * h.height > kMaxPixels)
    return false;
  g.width = h.width;
  g.height = h.height;
  g.bits = h.bitsPerPixel;
  g.samples = h.bitsPerPixel > 16 ? 3 : 1;
  g.bytesPerSample = bpp / g.samples;
  g.rowBytes = size_t(h.width) * bpp;
  g.frameBytes = g.rowBytes * size_t(h.height);
  return true;
}

// Nine significant digits bring a float back exactly. Field names and order must stay in step with
// the scan in HeaderFromText; even the longest values stay well below 200 characters.
std::string HeaderToText(const _GFILE_HEADER& h, bool scaled) {
  char text[200];
  snprintf(text, sizeof text, "ZRGF bits=%d fps=%.9g cam=%u sn=%u cfa=%u pat=%u src=%u%s",
           h.bitsPerPixel, double(h.frameRate), h.cameraType, h.serialNumber, h.rawCfa,
           h.cfaPattern, h.source, scaled ? " scale=1" : "");
  return text;
}

// Changes h only when all seven fields were read, and leaves width and height to the caller.
// scaled may be null.
bool HeaderFromText(const char* text, _GFILE_HEADER& h, bool* scaled) {
  if (!text) return false;
  int bits = 0, n = 0;
  double fps = 0;
  unsigned cam = 0, sn = 0, cfa = 0, pat = 0, src = 0;
  // %n stores how far the scan got but is not counted in the result, hence 7 and not 8.
  if (sscanf(text, "ZRGF bits=%d fps=%lf cam=%u sn=%u cfa=%u pat=%u src=%u%n", &bits, &fps, &cam,
             &sn, &cfa, &pat, &src, &n) != 7)
    return false;
  h.bitsPerPixel = bits;
  h.frameRate = float(fps);
  h.cameraType = cam;
  h.serialNumber = sn;
  h.rawCfa = cfa;
  h.cfaPattern = pat;
  h.source = src;
  // n points just past the src digits, exactly where HeaderToText puts the marker.
  if (scaled) *scaled = strncmp(text + n, " scale=1", 8) == 0;
  return true;
}

// Colour depths are totals over three samples, rounded up: 36 bits give 12 per sample, 40 give 14.
// Grey depths are already per sample.
int SampleBits(const Geometry& g) {
  const int b = g.samples == 3 ? (g.bits + 2) / 3 : g.bits;
  return b > 16 ? 16 : b;
}

// Spreads 9 to 15 bit samples over 16 bits by repeating their top bits in the freed low bits, so 0
// stays 0 and the maximum becomes 65535. At 12 bits up is 4 and down is 8: 0xABC becomes 0xABC0 |
// 0x00A = 0xABCA, and 0xFFF becomes 0xFFFF. Other depths are left as they are.
void ScaleUp(uint8_t* row, size_t samples, int bits) {
  if (bits <= 8 || bits >= 16) return;
  const unsigned mask = (1u << bits) - 1, up = 16 - unsigned(bits), down = unsigned(bits) - up;
  size_t i = 0;
#if defined(__SSE2__)
  // Eight samples at a time; the compiler leaves the loop below scalar at -O2.
  const __m128i m = _mm_set1_epi16(short(mask));
  const __m128i u = _mm_cvtsi32_si128(int(up)), d = _mm_cvtsi32_si128(int(down));
  for (; i + 8 <= samples; i += 8) {
    __m128i* p = reinterpret_cast<__m128i*>(row + 2 * i);
    // Masking drops stray bits above the depth, which the right shift would otherwise mix into the
    // low bits. Unaligned load and store let a row start at any address.
    const __m128i v = _mm_and_si128(_mm_loadu_si128(p), m);
    _mm_storeu_si128(p, _mm_or_si128(_mm_sll_epi16(v, u), _mm_srl_epi16(v, d)));
  }
#endif
  // Finishes the last 0 to 7 samples, or the whole row without SSE2; both loops must keep the same
  // formula.
  for (; i < samples; ++i) {
    uint16_t v;
    memcpy(&v, row + 2 * i, 2);
    const unsigned s = v & mask;
    v = uint16_t((s << up) | (s >> down));
    memcpy(row + 2 * i, &v, 2);
  }
}

// Undoes ScaleUp exactly, since the original bits sit at the top: at 12 bits 0xABCA >> 4 is 0xABC
// again.
void ScaleDown(uint8_t* row, size_t samples, int bits) {
  if (bits <= 8 || bits >= 16) return;
  const unsigned down = 16 - unsigned(bits);
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i d = _mm_cvtsi32_si128(int(down));
  for (; i + 8 <= samples; i += 8) {
    __m128i* p = reinterpret_cast<__m128i*>(row + 2 * i);
    _mm_storeu_si128(p, _mm_srl_epi16(_mm_loadu_si128(p), d));
  }
#endif
  for (; i < samples; ++i) {
    uint16_t v;
    memcpy(&v, row + 2 * i, 2);
    v = uint16_t(v >> down);
    memcpy(row + 2 * i, &v, 2);
  }
}

int CopyToCaller(const Geometry& g, const uint8_t* frame, int bytesPerLine, int lines, uint8_t* dst) {
  // A negative length must be caught before the cast, which would turn it into a huge value that
  // passes. Nothing has been written when this refuses.
  if (bytesPerLine < 0 || size_t(bytesPerLine) < g.rowBytes || lines < g.height) return GF_TOO_SMALL;
  // Only rowBytes of each line are written: with rowBytes 300 and bytesPerLine 304, row 2 starts
  // at byte 608 and the last 4 bytes of every line keep their old content.
  for (int y = 0; y < g.height; ++y)
    memcpy(dst + size_t(y) * size_t(bytesPerLine), frame + size_t(y) * g.rowBytes, g.rowBytes);
  return GF_OK;
}

}  // namespace imf

using namespace imf;

// Up to 16 bits is one sample, above that three. The 0 for other depths, 32 included, is what
// makes MakeGeometry refuse them.
int GFileBytesPerPixel(int bits) {
  if (bits >= 1 && bits <= 8) return 1;
  if (bits >= 9 && bits <= 16) return 2;
  if (bits >= 17 && bits <= 24) return 3;
  if (bits >= 25 && bits <= 48 && bits != 32) return 6;
  return 0;
}

int WriteGFile(const char* path, int frame, int type, const _GFILE_HEADER* header,
               const _RGBQ* palette, int, const void* pixels, int frameCount) {
  const TypeEntry* t = FindType(type);
  Geometry g;
  if (!path || !header || !pixels || !t) return GF_BAD_ARGUMENT;
  if (!MakeGeometry(*header, g)) return GF_UNSUPPORTED;
  auto px = static_cast<const uint8_t*>(pixels);
  // Single-frame types skip this check, so their frame and frameCount may hold anything.
  if (t->multiFrame && (frame < 0 || frameCount < 1 || frame >= frameCount)) return GF_BAD_ARGUMENT;
  switch (type) {
    case GFT_TIFF: return TiffWrite(path, *header, g, px);
    case GFT_PNG: return PngWrite(path, *header, g, px);
    case GFT_BMP: return BmpWrite(path, *header, g, px, palette);
    case GFT_JPEG: {
      _CODEC_INFO c = CurrentCodec(type);
      // Quality is capped before the cast to int: 12000 is passed on as 10000.
      return JpegWrite(path, *header, g, px, int(c.quality > 10000 ? 10000 : c.quality));
    }
    default: break;
  }
  // Single-frame page types are written as page 0 whatever frame the caller gave.
  if (IsPagesType(type)) return PagesWrite(path, t->multiFrame ? frame : 0, type, *header, g, px);
  _CODEC_INFO c = CurrentCodec(type);
  return MovieWrite(path, frame, type, *header, g, px, frameCount, c.codecType, c.quality);
}

int ReadGFileHeader(const char* path, int type, _GFILE_HEADER* out) {
  if (!path || !out || !FindType(type)) return GF_BAD_ARGUMENT;
  // Readers fill this local copy, so out stays unchanged on every failure.
  _GFILE_HEADER h{};
  uint32_t pages = 0;
  int r;
  switch (type) {
    case GFT_TIFF: r = TiffHeader(path, h); break;
    case GFT_PNG: r = PngHeader(path, h); break;
    case GFT_BMP: r = BmpHeader(path, h); break;
    case GFT_JPEG: r = JpegHeader(path, h); break;
    default: r = IsPagesType(type) ? PagesHeader(path, h, &pages) : MovieHeader(path, h, &pages);
  }
  if (r != GF_OK) return r;
  Geometry g;
  // Sizes or depths outside the limits, coming from the file, count as damage and not as a bad
  // argument.
  if (!MakeGeometry(h, g)) return GF_DAMAGED;
  h.size = sizeof(_GFILE_HEADER);
  h.colorType = g.samples == 3 ? 2 : 1;
  *out = h;
  return GF_OK;
}

int ReadGFilePages(const char* path, int type, int firstPage, int pageCount, int bytesPerLine,
                   int lines, void* dst, void*) {
  if (!path || !dst || !FindType(type) || firstPage < 0 || pageCount < 1 || bytesPerLine <= 0 || lines <= 0)
    return GF_BAD_ARGUMENT;
  _GFILE_HEADER h{};
  int r = ReadGFileHeader(path, type, &h);
  if (r != GF_OK) return r;
  Geometry g;
  // Cannot fail here: ReadGFileHeader has already passed these same fields through MakeGeometry.
  MakeGeometry(h, g);
  auto out = static_cast<uint8_t*>(dst);
  const size_t pageStride = size_t(bytesPerLine) * size_t(lines);
  // Stops at the first failing page, and pages already copied stay in dst. Stills have page 0
  // only, so asking for two pages of a PNG fills the first and then answers GF_BAD_ARGUMENT.
  for (int p = 0; p < pageCount; ++p) {
    uint8_t* d = out + pageStride * size_t(p);
    int page = firstPage + p;
    switch (type) {
      case GFT_TIFF: r = page ? GF_BAD_ARGUMENT : TiffRead(path, g, bytesPerLine, lines, d); break;
      case GFT_PNG: r = page ? GF_BAD_ARGUMENT : PngRead(path, g, bytesPerLine, lines, d); break;
      case GFT_BMP: r = page ? GF_BAD_ARGUMENT : BmpRead(path, g, bytesPerLine, lines, d); break;
      case GFT_JPEG: r = page ? GF_BAD_ARGUMENT : JpegRead(path, g, bytesPerLine, lines, d); break;
      default:
        r = IsPagesType(type) ? PagesRead(path, page, g, bytesPerLine, lines, d)
                              : MovieRead(path, page, g, bytesPerLine, lines, d);
    }
    if (r != GF_OK) return r;
  }
  return GF_OK;
}

int GetNumberOfPages(const char* path, int* count) {
  if (!path || !count) return GF_BAD_ARGUMENT;
  int type = GetGFileTypeFromExt(path);
  const TypeEntry* t = FindType(type);
  if (!t) return GF_BAD_ARGUMENT;
  _GFILE_HEADER h{};
  // Stills keep this 1; for them the header is read only to prove that the file is readable.
  uint32_t pages = 1;
  int r;
  if (IsPagesType(type)) r = PagesHeader(path, h, &pages);
  else if (IsMovieType(type)) r = MovieHeader(path, h, &pages);
  else r = ReadGFileHeader(path, type, &h);
  if (r != GF_OK) return r;
  *count = int(pages > 0x7FFFFFFF ? 0x7FFFFFFF : pages);
  return GF_OK;
}

int GetGFileTypeFromExt(const char* fileName) {
  if (!fileName) return 0;
  // Takes the last dot, so "scan.v2.TIF" is a TIFF. Only the spellings in kTypes match: "jpeg" and
  // "tiff" give 0.
  const char* dot = strrchr(fileName, '.');
  if (!dot) return 0;
  for (const auto& t : kTypes)  // "avi" finds 13 first: a plain AVI name
    if (strcasecmp(dot + 1, t.ext) == 0) return t.type;
  return 0;
}

int GetExtFromGFileType(int type, char* ext) {
  if (!ext) return GF_BAD_ARGUMENT;
  const TypeEntry* t = FindType(type);
  ext[0] = 0;
  if (!t) return GF_BAD_ARGUMENT;
  snprintf(ext, 128, "%s", t->ext);
  return GF_OK;
}

int IsGFileTypeSupported(int type) { return FindType(type) ? 0 : 1; }

int EnumGCompressionCodecs(int type, _CODEC_INFO* list, int* count) {
  if (!list || !count || *count < 0) return GF_BAD_ARGUMENT;
  int capacity = *count, n = 0;
  *count = 0;
  if (type == GFT_JPEG) {
    if (capacity > 0) list[n++] = {148, 0, CodecFourCC('j', 'p', 'e', 'g'), 0, 10000, "Photo - JPEG"};
  } else if (type == GFT_AVI_CODEC || type == GFT_MOV) {
    // The static array is shared by all callers, so the lock must cover both filling it and
    // copying from it.
    static EncoderEntry enc[256];
    static std::mutex lock;
    std::lock_guard<std::mutex> l(lock);
    int m = ListEncoders(enc, 256);
    // Stops without an error when the caller's list is full, so a returned count equal to the
    // capacity may mean there are more.
    for (int i = 0; i < m && n < capacity; ++i) {
      if (!(type == GFT_MOV ? enc[i].inMov : enc[i].inAvi)) continue;
      _CODEC_INFO c{148, 0, enc[i].fourcc, 0, 10000, {}};
      snprintf(c.name, sizeof c.name, "%s", enc[i].name);
      list[n++] = c;
    }
  } else {
    return FindType(type) ? GF_UNSUPPORTED : GF_BAD_ARGUMENT;
  }
  *count = n;
  return GF_OK;
}

int GetGCompressionCodec(int type, _CODEC_INFO* out) {
  if (!out || CodecSlot(type) < 0) return GF_BAD_ARGUMENT;
  *out = CurrentCodec(type);
  return GF_OK;
}

int SetGCompressionCodec(int type, const _CODEC_INFO* codec) {
  int s = CodecSlot(type);
  if (!codec || s < 0) return GF_BAD_ARGUMENT;
  // Called before the lock for the same reason as in CurrentCodec, and before the store so that
  // the one-time default is settled first.
  if (type == GFT_MOV) InitMovCodec();
  std::lock_guard<std::mutex> l(g_codecLock);
  g_codec[s] = *codec;
  g_codec[s].size = sizeof(_CODEC_INFO);
  // The caller's name may fill all 128 bytes; the last one is overwritten so that later readers
  // find an end.
  g_codec[s].name[sizeof g_codec[s].name - 1] = 0;
  return GF_OK;
}
