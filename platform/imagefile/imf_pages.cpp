// Our page container for the raw-data and multi-page types (TP2, GLA, QPW, QRW, QCW):
// "ZRGP" magic, version, the 48-byte image header, page bytes, border bytes, page count,
// then the pages one after another. The count is rewritten after every page, so the file is
// whole after each write. TP2 pages carry the 1024 border bytes after the pixels.
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "imf_internal.h"
#include "os_fs.h"

namespace imf {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { if (f) fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct PagesHead {
  char magic[4];
  uint32_t version;
  _GFILE_HEADER header;
  uint32_t pageBytes;
  uint32_t borderBytes;
  uint32_t pages;
};
static_assert(sizeof(PagesHead) == 68);

int ReadHead(FILE* f, PagesHead& p, Geometry& g) {
  if (fread(&p, 1, sizeof p, f) != sizeof p) return GF_DAMAGED;
  if (memcmp(p.magic, "ZRGP", 4) != 0 || p.version != 1) return GF_DAMAGED;
  if (!MakeGeometry(p.header, g) || p.pageBytes != g.frameBytes ||
      (p.borderBytes != 0 && p.borderBytes != uint32_t(kGFileBorderBytes)))
    return GF_DAMAGED;
  if (fseek(f, 0, SEEK_END) != 0) return GF_DAMAGED;
  long size = ftell(f);
  uint64_t need = sizeof p + uint64_t(p.pages) * (uint64_t(p.pageBytes) + p.borderBytes);
  if (size < 0 || uint64_t(size) < need) return GF_DAMAGED;  // truncated
  return GF_OK;
}

}  // namespace

int PagesWrite(const char* path, int frame, int type, const _GFILE_HEADER& h, const Geometry& g,
               const uint8_t* px) {
  PagesHead p{};
  File f;
  if (frame == 0) {
    f.reset(OS_FsOpenNoFollow(path, "wb"));
    if (!f) return GF_CANNOT_OPEN;
    memcpy(p.magic, "ZRGP", 4);
    p.version = 1;
    p.header = h;
    p.header.size = sizeof(_GFILE_HEADER);
    p.pageBytes = uint32_t(g.frameBytes);
    p.borderBytes = type == GFT_TP2 ? kGFileBorderBytes : 0;
  } else {
    f.reset(OS_FsOpenNoFollow(path, "r+b"));
    if (!f) return GF_CANNOT_OPEN;
    Geometry old;
    if (ReadHead(f.get(), p, old) != GF_OK) return GF_DAMAGED;
    if (old.width != g.width || old.height != g.height || old.bits != g.bits) return GF_BAD_ARGUMENT;
    if (p.pages != uint32_t(frame)) return GF_BAD_ARGUMENT;  // frames come in order
  }
  // The page goes to the disk before the count that makes it part of the file: a write that
  // fails leaves the pages before it whole and counted, and a failed first page no file.
  const size_t page = size_t(p.pageBytes) + p.borderBytes;
  const long whole = long(sizeof p + page * size_t(frame));
  bool ok = (frame > 0 || fwrite(&p, 1, sizeof p, f.get()) == sizeof p) &&
            fseek(f.get(), whole, SEEK_SET) == 0 && fwrite(px, 1, page, f.get()) == page &&
            fflush(f.get()) == 0;
  if (ok) {
    p.pages = uint32_t(frame) + 1;
    ok = fseek(f.get(), 0, SEEK_SET) == 0 && fwrite(&p, 1, sizeof p, f.get()) == sizeof p &&
         fflush(f.get()) == 0;
  }
  if (!ok && frame > 0) {
    clearerr(f.get());
    if (ftruncate(fileno(f.get()), whole) != 0) {}  // best effort: the count already says it
  }
  if (fclose(f.release()) != 0) ok = false;
  if (!ok && frame == 0) remove(path);
  return ok ? GF_OK : GF_WRITE_FAILED;
}

int PagesHeader(const char* path, _GFILE_HEADER& h, uint32_t* pages) {
  File f(fopen(path, "rb"));
  if (!f) return GF_CANNOT_OPEN;
  PagesHead p{};
  Geometry g;
  int r = ReadHead(f.get(), p, g);
  if (r != GF_OK) return r;
  h = p.header;
  if (pages) *pages = p.pages;
  return GF_OK;
}

int PagesRead(const char* path, int page, const Geometry& g, int bytesPerLine, int lines, uint8_t* dst) {
  File f(fopen(path, "rb"));
  if (!f) return GF_CANNOT_OPEN;
  PagesHead p{};
  Geometry fg;
  int r = ReadHead(f.get(), p, fg);
  if (r != GF_OK) return r;
  if (uint32_t(page) >= p.pages) return GF_BAD_ARGUMENT;
  if (size_t(bytesPerLine) < g.rowBytes || lines < g.height) return GF_TOO_SMALL;
  const size_t stride = size_t(p.pageBytes) + p.borderBytes;
  if (fseek(f.get(), long(sizeof p + stride * size_t(page)), SEEK_SET) != 0) return GF_DAMAGED;
  for (int y = 0; y < fg.height; ++y)
    if (fread(dst + size_t(y) * size_t(bytesPerLine), 1, fg.rowBytes, f.get()) != fg.rowBytes) return GF_DAMAGED;
  return GF_OK;
}

}  // namespace imf
