// The border record of the QF and TW families and its XML description: the input gives the
// frame number to read, the XML file and a 1024-byte record as the camera sends it (big-endian)
// with an 8-bit image. The XML reader fills a record, the record is turned to host order, its
// IRIG time and date are taken out (numbers and text), and the TP2 white balance runs over
// the image with the record's geometry, which must fit the image.
#include <cstdint>
#include <cstring>
#include <memory>
#include <algorithm>
#include <string>
#include <vector>

#include "Border.h"
#include "FuzzSupport.h"

void ZrFuzzSeeds() {
  const std::string xml =
      "<BorderData>\n<Frame>\n<FrameRate>75</FrameRate>\n<Width>8</Width>\n<Height>4</Height>\n</Frame>\n"
      "<Frame>\n<FrameRate>500</FrameRate>\n<IrigDays>7</IrigDays>\n<IrigHours>5</IrigHours>\n"
      "<Date>12/25/09</Date>\n<Time>23:58:01</Time>\n<HubPresent>false</HubPresent>\n"
      "<IrigPresent>TRUE</IrigPresent>\n<SensorType>Color</SensorType>\n<RecordMode>Trigger2</RecordMode>\n"
      "<Format>JPEG</Format>\n<WhiteBalanceRed>1.25</WhiteBalanceRed>\n<CameraName>cam</CameraName>\n"
      "<Exposure>100</Exposure>\n</Frame>\n</BorderData>\n";
  BORDER_DATA b;
  SetDefaultBorder(&b, 0);
  FillHestrelFields(&b, 14);
  b.Width = 8;
  b.Height = 4;
  b.SensorType = 1;
  b.IrigPresent = 1;
  ChangeBorderEndianess(&b);  // camera order
  std::vector<uint8_t> image(32, 100);
  for (uint8_t frame : {0, 1}) {
    zrfuzz::Builder in;
    in.U8(frame).Chunk(xml).Raw(&b, sizeof b).Raw(image.data(), image.size());
    zrfuzz::Seed("border" + std::to_string(frame), in.Bytes());
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const int frame = in.U8() % 4;
  const std::vector<uint8_t> xml = in.Chunk();
  const std::string path = zrfuzz::Scratch() + "/border.xml";
  zrfuzz::WriteFile(path, xml.data(), xml.size());
  BORDER_DATA fromXml;
  ReadBorderDataFromXml(path.c_str(), frame, &fromXml, int(sizeof fromXml));
  char text[64];
  int h, m, s, ms, us, year, day;
  ExtractIRIGTime(&fromXml, h, m, s, ms, us);
  ExtractIRIGDate(&fromXml, year, day);
  ExtractIRIGTime(&fromXml, text, sizeof text);
  ExtractIRIGDate(&fromXml, text, 5);

  std::vector<uint8_t> rest = in.Rest();
  BORDER_DATA camera{};
  if (!rest.empty()) std::memcpy(&camera, rest.data(), std::min(rest.size(), sizeof camera));
  std::vector<uint8_t> image(rest.size() > sizeof camera ? rest.begin() + sizeof camera : rest.end(), rest.end());
  BORDER_DATA host = camera;
  ChangeBorderEndianess(&host);
  ExtractIRIGTime(&host, h, m, s, ms, us);
  ExtractIRIGDate(&host, year, day);
  ExtractIRIGTime(&host, text, sizeof text);
  ExtractIRIGDate(&host, text, sizeof text);
  // The image exactly as long as the data gives it, so that a byte past it is seen.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[image.size() + 1]);
  if (!image.empty()) std::memcpy(exact.get(), image.data(), image.size());
  CorrectTP2Data(exact.get(), image.size(), &camera);
  char value[32];
  std::string line(xml.begin(), xml.end());
  ExtractDataFromXMLString(line.c_str(), value, sizeof value);
  return 0;
}
