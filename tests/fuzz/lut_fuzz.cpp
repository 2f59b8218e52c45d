// The user curve file "lut_tbl.xml" in the home folder: the input is the file. The curve of
// this camera is loaded, every curve is turned into tables of several depths (the loaded
// points drive the spline), the curve is saved over the damaged file (which the writer reads
// to keep the other cameras' curves) and loaded again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "FuzzSupport.h"
#include "KVNLut.h"

namespace {

constexpr uint32_t kSerial = 4711;

std::string Home() {
  static const std::string home = [] {
    const std::string h = zrfuzz::Scratch() + "/home";
    mkdir(h.c_str(), 0755);
    setenv("HOME", h.c_str(), 1);
    return h;
  }();
  return home;
}

void Exercise(QKVNLut& lut) {
  for (int i = 0; i < 7; ++i)
    for (const auto& d : {std::pair{10, 8}, std::pair{12, 12}, std::pair{8, 16}, std::pair{16, 10}})
      lut.ConvertLut(i, d.first, d.second);
}

}  // namespace

void ZrFuzzSeeds() {
  Home();
  const std::string path = QKVNLut::FilePath().toStdString();
  std::remove(path.c_str());
  QKVNLut lut;
  _LUT_TABLE t{{0, 10, 30, 60, 90, 100}, {0, 20, 45, 70, 95, 100}};
  lut.SetUserLUT(&t);
  lut.SaveToFile(kSerial);
  zrfuzz::SeedFile("one_camera", path);
  _LUT_TABLE u{{0, 5, 25, 50, 75, 100}, {100, 80, 60, 40, 20, 0}};
  lut.SetUserLUT(&u);
  lut.SaveToFile(99);
  zrfuzz::SeedFile("two_cameras", path);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Home();
  const std::string path = QKVNLut::FilePath().toStdString();
  zrfuzz::WriteFile(path, data, size);
  QKVNLut lut;
  lut.LoadFromFile(kSerial);
  Exercise(lut);
  lut.SaveToFile(kSerial);
  QKVNLut again;
  again.LoadFromFile(kSerial);
  Exercise(again);
  return 0;
}
