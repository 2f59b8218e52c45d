// RAW recordings as the RAW port reads them: the input is a recording's files ("rawfile.xml",
// the image file it names, the calibration file, "rawlut.xml", "rawstats.xml"), each a chunk,
// written into a recording folder. Every side-file reader runs over its file, then the RAW
// port enumerates the root, opens the recording and reads frames, calibration buffers, the
// look-up table and the sensor registers out of it. Readers must stay inside their buffers,
// refuse what is malformed and never leave the recording's folder.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "RawPort.h"
#include "rawfile.h"

namespace {

// A small recording written with the driver's own writers: 4 frames of 4096 bytes.
void WriteRecording(const std::string& folder, bool withLut, bool split) {
  const std::string base = folder + "/Image";
  _ZR_ENUMITEM item{};
  item.CameraType = 10;
  item.SerialNumber = 4711;
  _CAMERA_FILE cf{};
  auto header = std::make_unique<_RAW_FILE_HEADER>();
  BuildRawFileHeader(*header, item, cf, 100, 200, 0, nullptr, nullptr);
  CRawImageWriter w;
  const uint32_t frames = 4, per = split ? 2 : 4;
  w.Create(base.c_str(), *header, 4096, frames, per);
  std::vector<uint8_t> frame(4096);
  for (uint32_t k = 0; k < frames; ++k) {
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7 + k);
    w.WriteFrame(frame.data(), uint32_t(frame.size()));
  }
  w.Close();
  InitRawXMLFile(base.c_str(), kRawHeaderSize, 4096, frames, per, 10, 1);
  if (withLut) {
    std::vector<uint16_t> lut(1024);
    for (size_t i = 0; i < lut.size(); ++i) lut[i] = uint16_t(i / 4);
    InitRawLUTXMLFile(base.c_str(), lut.data(), int(lut.size()));
  }
  InitRawStatsXMLFile(base.c_str(), 1, 2, 3, 4, 5, 6);
  std::vector<uint8_t> cal(512, 3);
  const RAW_CAL_SECTION sections[] = {{cal.data(), cal.size(), 4096}};
  WriteRawCalFile(base.c_str(), sections, 1);
}

const char* const kFiles[] = {"rawfile.xml", "Image.raw", "Image.cal", "rawlut.xml", "rawstats.xml",
                              "Image.00.raw", "Image.01.raw"};

}  // namespace

void ZrFuzzSeeds() {
  for (int v = 0; v < 3; ++v) {
    const std::string folder = zrfuzz::FreshFolder("seedrec");
    WriteRecording(folder, v != 1, v == 2);
    zrfuzz::Builder b;
    for (const char* f : kFiles) {
      std::vector<uint8_t> bytes;
      zrfuzz::ReadFile(folder + "/" + f, bytes);
      if (bytes.size() > 60000) bytes.resize(60000);
      b.Chunk(bytes);
    }
    zrfuzz::Seed("recording" + std::to_string(v), b.Bytes());
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = zrfuzz::Scratch() + "/root";
  zrfuzz::FreshFolder("root");
  const std::string folder = root + "/rec";
  zrfuzz::FreshFolder("root/rec");
  zrfuzz::Input in(data, size);
  for (const char* f : kFiles) {
    const std::vector<uint8_t> bytes = in.Chunk();
    if (!bytes.empty()) zrfuzz::WriteFile(folder + "/" + f, bytes.data(), bytes.size());
  }
  const std::string xml = folder + "/rawfile.xml";

  // The side-file readers on their own.
  char img[64], cal[64];
  ReadRawXMLFile(xml.c_str(), img, cal, sizeof img);
  uint32_t a, b, c, d, e, g;
  ReadRawXMLFile(xml.c_str(), a, b, c, d, e, g);
  ReadRawStatsXMLFile((folder + "/rawstats.xml").c_str(), a, b, c, d, e, g);
  uint16_t lut[300];
  ReadRawLUTXMLFile((folder + "/rawlut.xml").c_str(), lut, 300);
  std::vector<uint8_t> first;
  zrfuzz::ReadFile(xml, first);
  first.push_back(0);
  char value[16];
  ExtractXMLString(reinterpret_cast<const char*>(first.data()), value, sizeof value);
  if (FILE* f = std::fopen((folder + "/Image.raw").c_str(), "rb")) {
    auto header = std::make_unique<_RAW_FILE_HEADER>();
    uint64_t length = 0;
    if (ReadRawFileHeader(f, *header, &length)) RawVersionIndex(header->Version);
    std::fclose(f);
  }
  uint8_t part[512];
  const RAW_CAL_READ parts[] = {{part, sizeof part}, {part, 100}};
  ReadRawCalFile((folder + "/Image.cal").c_str(), parts, 2);

  // The recording through the RAW port.
  CRawPort::LinkInit(0, 0, root.c_str());
  auto port = std::make_unique<CRawPort>();
  _ZR_ENUMITEMEX items[4] = {};
  uint32_t count = 4;
  port->Enumerate(items, &count, 0xFFFFFFFFu);
  _ZR_ENUMITEMEX item{};
  std::snprintf(item.Item.Name, sizeof item.Item.Name, "rec");
  if (port->Open(&item)) {
    uint32_t frames = 0, status = 0, v1 = 0, v2 = 0;
    port->GetTotRecFrames(&frames);
    port->GetStatus2(&status);
    port->ReadCameraInfo(15, &v1, &v2);
    std::vector<uint8_t> frame(1 << 16);
    for (uint32_t k = 0; k < 3; ++k) {
      uint32_t got = 0;
      port->ReadImage(k * 4096, 0, k, frame.data(), uint32_t(frame.size()), 0, 100, &got);
    }
    std::vector<uint8_t> regs(256);
    port->ReadWriteSensorRegs(0, regs.data(), uint32_t(regs.size()));
    std::vector<uint16_t> table(4096);
    port->ReadWriteLookupTable(0, table.data(), uint32_t(table.size()));
    std::vector<uint8_t> b1(1 << 16), b2(1 << 16);
    port->ReadBkgAndPSCBuffers(b1.data(), nullptr, nullptr, uint32_t(b1.size()), b2.data(), nullptr, nullptr,
                               uint32_t(b2.size()));
    port->Close();
  }
  return 0;
}
