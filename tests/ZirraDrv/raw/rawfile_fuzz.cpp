// libFuzzer target for the RAW readers: the input is written once as each side file and as
// an image file, then every reader runs over it. Readers must stay inside their buffers and
// give up on anything malformed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "rawfile.h"

namespace {
std::string Scratch() {
  static std::string dir;
  if (dir.empty()) {
    char t[] = "/tmp/zr_rawfuzz_XXXXXX";
    dir = mkdtemp(t) ? t : "/tmp";
  }
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Scratch() + "/input";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  char img[64], cal[64];
  ReadRawXMLFile(path.c_str(), img, cal, sizeof img);
  uint32_t a, b, c, d, e, g;
  ReadRawXMLFile(path.c_str(), a, b, c, d, e, g);
  ReadRawStatsXMLFile(path.c_str(), a, b, c, d, e, g);
  uint16_t lut[300];
  ReadRawLUTXMLFile(path.c_str(), lut, 300);

  char value[16];
  std::string line(reinterpret_cast<const char*>(data), size);
  ExtractXMLString(line.c_str(), value, sizeof value);

  if (FILE* in = std::fopen(path.c_str(), "rb")) {
    _RAW_FILE_HEADER header;
    uint64_t length = 0;
    if (ReadRawFileHeader(in, header, &length)) RawVersionIndex(header.Version);
    std::fclose(in);
  }
  uint8_t part[512];
  const RAW_CAL_READ parts[] = {{part, sizeof part}, {part, 100}};
  ReadRawCalFile(path.c_str(), parts, 2);
  return 0;
}
