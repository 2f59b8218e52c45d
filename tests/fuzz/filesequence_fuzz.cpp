// Image sequences of the viewer: the input names files (and gives their bytes) in an images
// folder with one level of sub-folders. The folder tree is scanned for sequences, every name
// is taken apart, and every sequence found has its frame paths built, its side file read and
// its first frames opened and read.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "FuzzSupport.h"
#include "KVNFileSequence.h"
#include "Pictara.h"

namespace {

// Seeds name real sequences: numbered stills, a page container in parts, a side file.
std::vector<std::pair<std::string, std::vector<uint8_t>>> SeedFiles(const std::string& dir) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  _GFILE_HEADER h{};
  h.size = sizeof h;
  h.width = 4;
  h.height = 3;
  h.bitsPerPixel = 8;
  h.colorType = 1;
  std::vector<uint8_t> px(4 * 3 + kGFileBorderBytes, 7);
  for (const char* name : {"shot_0001.bmp", "shot_0002.bmp", "shot_0003.bmp", "sub/run-07.tif", "sub/run-08.tif"}) {
    const std::string path = dir + "/" + name;
    mkdir((dir + "/sub").c_str(), 0755);
    const int type = GetGFileTypeFromExt(name);
    WriteGFile(path.c_str(), 0, type, &h, nullptr, 0, px.data(), 1);
    std::vector<uint8_t> bytes;
    zrfuzz::ReadFile(path, bytes);
    files.emplace_back(name, bytes);
  }
  const std::string pages = dir + "/rec.00.qrw";
  h.bitsPerPixel = 10;
  std::vector<uint16_t> px16(4 * 3, 300);
  for (int f = 0; f < 2; ++f) WriteGFile(pages.c_str(), f, GFT_QRW, &h, nullptr, 0, px16.data(), 2);
  std::vector<uint8_t> bytes;
  zrfuzz::ReadFile(pages, bytes);
  files.emplace_back("rec.00.qrw", bytes);
  QKVNFileSequence::WriteRateAndExposure(QString::fromStdString(dir), "shot_", 1000, 50);
  zrfuzz::ReadFile(dir + "/shot_.xml", bytes);
  files.emplace_back("shot_.xml", bytes);
  return files;
}

}  // namespace

void ZrFuzzSeeds() {
  const std::string dir = zrfuzz::FreshFolder("seqseed");
  zrfuzz::Builder b;
  for (const auto& f : SeedFiles(dir)) b.Chunk(f.first).Chunk(f.second);
  zrfuzz::Seed("sequences", b.Bytes());
  zrfuzz::Builder names;
  for (const char* n : {"a1.bmp", "a2.bmp", "a10.bmp", "b.0001.png", "b.0003.png", "c.jpg", "x.01.tp2", "x.02.tp2",
                        "movie.avi", "noext", ".hidden.bmp", "sub/d-5.tif", "sub/d-4.tif"})
    names.Chunk(std::string(n)).Chunk(std::string());
  zrfuzz::Seed("names", names.Bytes());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = zrfuzz::FreshFolder("images");
  mkdir((dir + "/sub").c_str(), 0755);
  mkdir((dir + "/sub2").c_str(), 0755);
  zrfuzz::Input in(data, size);
  for (int i = 0; i < 24 && !in.Empty(); ++i) {
    std::vector<uint8_t> n = in.Chunk();
    const std::vector<uint8_t> bytes = in.Chunk();
    std::string name(n.begin(), n.end());
    char prefix[256], ext[256];
    int number = 0, digits = 0, type = 0;
    QKVNFileSequence::ExtractComponents(name.c_str(), prefix, ext, number, digits, type);
    // Files go into the images folder or one of its sub-folders, nowhere else.
    const size_t slash = name.find('/');
    std::string folder = dir;
    if (slash != std::string::npos) {
      folder += (name.compare(0, slash, "sub") == 0) ? "/sub" : "/sub2";
      name = name.substr(slash + 1);
    }
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
        name.find('\0') != std::string::npos || name.size() > 200)
      continue;
    zrfuzz::WriteFile(folder + "/" + name, bytes.data(), bytes.size());
  }
  QKVNFileSequence::SetImagesFolder(QString::fromStdString(dir));
  static _ZR_IMGITEM items[16];
  std::memset(items, 0, sizeof items);
  const int found = QKVNFileSequence::Enumerate(items, 16);
  for (int i = 0; i < found && i < 16; ++i) {
    char path[kSeqPathMax];
    for (int k : {0, 1, items[i].frames - 1, items[i].frames, -1})
      QKVNFileSequence::CreateFilePath(&items[i], k, true, path);
    QKVNFileSequence seq;
    if (seq.Open(&items[i]) == 0) {
      seq.ReadRateAndExposure();
      for (int k = 0; k < 2 && k < seq.GetFrames(); ++k) seq.ReadFrame(k);
      seq.Close();
    }
  }
  return 0;
}
