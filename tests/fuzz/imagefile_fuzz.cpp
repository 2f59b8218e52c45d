// Image-file readers of the viewer: the input's first byte picks a file type of this target's
// group (ZR_FUZZ_IMAGE_GROUP: 0 stills TIFF, BMP, JPEG, PNG; 1 page containers; 2 movies),
// the rest is the file. Its header, page count and pages are read into a buffer sized from
// the header (bounded) and into buffers that are too small, which the readers must refuse.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Pictara.h"

#ifndef ZR_FUZZ_IMAGE_GROUP
#define ZR_FUZZ_IMAGE_GROUP 0
#endif

namespace {

#if ZR_FUZZ_IMAGE_GROUP == 0
const int kTypes[] = {GFT_TIFF, GFT_BMP, GFT_JPEG, GFT_PNG};
#elif ZR_FUZZ_IMAGE_GROUP == 1
const int kTypes[] = {GFT_TP2, GFT_GLA, GFT_QPW, GFT_QRW, GFT_QCW};
#else
const int kTypes[] = {GFT_AVI, GFT_MPEG, GFT_MOV, GFT_AVI_CODEC};
#endif
constexpr int kTypeCount = int(sizeof kTypes / sizeof kTypes[0]);
constexpr size_t kMaxBuffer = size_t(16) << 20;

std::string PathFor(int type) {
  char ext[128] = {};
  GetExtFromGFileType(type, ext);
  return zrfuzz::Scratch() + "/input." + (ext[0] ? ext : "bin");
}

}  // namespace

void ZrFuzzSeeds() {
  for (int t = 0; t < kTypeCount; ++t) {
    const int type = kTypes[t];
    if (IsGFileTypeSupported(type) != 0) continue;
    for (int bits : {8, 16, 24, 48}) {
      _GFILE_HEADER h{};
      h.size = sizeof h;
      h.width = 8;
      h.height = 6;
      h.bitsPerPixel = bits;
      h.colorType = bits > 16 ? 2 : 1;
      h.frameRate = 25;
      const int bpp = GFileBytesPerPixel(bits);
      if (bpp == 0) continue;
      std::vector<uint8_t> px(size_t(8) * 6 * size_t(bpp) + kGFileBorderBytes);
      for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 5);
      const std::string path = PathFor(type);
      std::remove(path.c_str());
      const int frames = type >= GFT_QPW || type == GFT_TP2 ? 3 : 1;
      bool ok = true;
      for (int f = 0; f < frames && ok; ++f) ok = WriteGFile(path.c_str(), f, type, &h, nullptr, 0, px.data(), frames) == 0;
      if (!ok) continue;
      std::vector<uint8_t> bytes;
      if (!zrfuzz::ReadFile(path, bytes) || bytes.size() > 200000) continue;
      bytes.insert(bytes.begin(), uint8_t(t));
      zrfuzz::Seed("type" + std::to_string(type) + "_" + std::to_string(bits), bytes);
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int type = kTypes[data[0] % kTypeCount];
  const std::string path = PathFor(type);
  zrfuzz::WriteFile(path, data + 1, size - 1);

  _GFILE_HEADER h{};
  if (ReadGFileHeader(path.c_str(), type, &h) != GF_OK) return 0;
  int pages = 0;
  GetNumberOfPages(path.c_str(), &pages);
  const int bpp = GFileBytesPerPixel(h.bitsPerPixel);
  if (h.width <= 0 || h.height <= 0 || bpp <= 0) return 0;
  const uint64_t row = uint64_t(h.width) * uint64_t(bpp);
  const uint64_t bytes = row * uint64_t(h.height) + kGFileBorderBytes;
  if (row <= 0x7FFFFFFF && bytes <= kMaxBuffer) {
    std::vector<uint8_t> dst(size_t(bytes) * 2);
    ReadGFilePages(path.c_str(), type, 0, 1, int(row), h.height, dst.data(), nullptr);
    if (pages > 1) ReadGFilePages(path.c_str(), type, pages - 1, 1, int(row), h.height, dst.data(), nullptr);
    ReadGFilePages(path.c_str(), type, pages, 1, int(row), h.height, dst.data(), nullptr);  // past the end
  }
  // Rows and lines that cannot hold the image are refused without writing past them.
  std::vector<uint8_t> small(64);
  ReadGFilePages(path.c_str(), type, 0, 1, 8, 8, small.data(), nullptr);
  ReadGFilePages(path.c_str(), type, 0, 1, 0, 0, small.data(), nullptr);
  return 0;
}
