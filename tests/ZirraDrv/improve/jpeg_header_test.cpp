// JPEG header builder: quality scales, table scaling and zigzag order, the two header layouts
// and their failures, and the real check: a scan encoded by libjpeg with the same tables,
// stripped of its own header and given ours, decodes through the driver's JPEG layer to the
// same image as the original stream.
#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "JpegHeader.h"
#include "zrjpeg.h"

namespace {

constexpr uint8_t kGuard = 0xA5;

int Be16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

// Marker segments of a header: (code, offset of its FF) in order, walking the length fields.
struct Segment {
  uint8_t code;
  int offset;
};
std::vector<Segment> Segments(const uint8_t* h, int length) {
  std::vector<Segment> out;
  int i = 0;
  while (i + 1 < length && h[i] == 0xFF) {
    out.push_back({h[i + 1], i});
    if (h[i + 1] == 0xD8) {
      i += 2;
      continue;
    }
    if (i + 3 >= length) break;
    i += 2 + Be16(h + i + 2);
  }
  EXPECT_EQ(i, length) << "segments do not end at the header's end";
  return out;
}

// The standard zigzag walk, built independently: along the anti-diagonals, alternating.
std::vector<int> ZigzagWalk() {
  std::vector<int> order;
  for (int d = 0; d < 15; ++d) {
    for (int k = 0; k <= d; ++k) {
      const int row = (d % 2 == 0) ? d - k : k;
      const int col = d - row;
      if (row < 8 && col < 8) order.push_back(row * 8 + col);
    }
  }
  return order;
}

TEST(JpegScale, QualityToScale) {
  struct Case {
    int quality, scale;
  } const cases[] = {{1, 5000}, {2, 2500}, {25, 200}, {33, 151}, {50, 100}, {51, 98},
                     {75, 50},  {99, 2},   {100, 1},  {0, 0},    {101, 0},  {-7, 0}};
  for (const Case& c : cases) EXPECT_EQ(JpegQualityToScaleFactor(c.quality), c.scale) << c.quality;
}

TEST(JpegScale, ScaledTables) {
  uint8_t out[64];
  scale_quant_table(defLumQuant, 100, out);
  EXPECT_EQ(0, std::memcmp(out, defLumQuant, 64));
  scale_quant_table(defChromaQuant, 100, out);
  EXPECT_EQ(0, std::memcmp(out, defChromaQuant, 64));
  for (int scale : {0, 1}) {
    scale_quant_table(defLumQuant, scale, out);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], 1) << "scale " << scale << " entry " << i;
  }
  scale_quant_table(defLumQuant, 5000, out);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], 255) << i;
  // Half scale rounds halves up: 16 -> 8, 11 -> 6, 99 -> 50, 61 -> 31.
  scale_quant_table(defLumQuant, 50, out);
  EXPECT_EQ(out[0], 8);
  EXPECT_EQ(out[1], 6);
  EXPECT_EQ(out[7], 31);
  EXPECT_EQ(out[63], 50);
  uint8_t withZero[64];
  std::memcpy(withZero, defLumQuant, 64);
  withZero[5] = 0;
  scale_quant_table(withZero, 5000, out);
  EXPECT_EQ(out[5], 0);
  EXPECT_EQ(out[4], 255);
}

TEST(JpegWriter, ZigzagAndBigEndian) {
  const std::vector<int> walk = ZigzagWalk();
  ASSERT_EQ(walk.size(), 64u);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(zzIndex[k], walk[k]) << "zigzag position " << k;

  uint8_t natural[64];
  for (int i = 0; i < 64; ++i) natural[i] = uint8_t(100 + i);
  uint8_t buf[70];
  std::memset(buf, kGuard, sizeof buf);
  BUFF b{buf, 0, sizeof buf, false};
  write_quant_table(natural, 0x31, &b);  // only the low four bits of the id
  OutInt16(0x1234, &b);
  OutByte(0x56, &b);
  bputc(0x78, &b);
  EXPECT_EQ(b.count, 69u);
  EXPECT_FALSE(b.overflow);
  EXPECT_EQ(buf[0], 0x01);
  for (int k = 0; k < 64; ++k) ASSERT_EQ(buf[1 + k], 100 + walk[k]) << k;
  EXPECT_EQ(buf[65], 0x12);
  EXPECT_EQ(buf[66], 0x34);
  EXPECT_EQ(buf[67], 0x56);
  EXPECT_EQ(buf[68], 0x78);
  EXPECT_EQ(buf[69], kGuard);
}

TEST(JpegWriter, CapacityIsNeverPassed) {
  uint8_t buf[4];
  std::memset(buf, kGuard, sizeof buf);
  BUFF b{buf, 0, 3, false};
  OutInt16(0x0102, &b);
  OutInt16(0x0304, &b);
  bputc(0x05, &b);
  EXPECT_EQ(b.count, 3u);
  EXPECT_TRUE(b.overflow);
  EXPECT_EQ(buf[2], 0x03);
  EXPECT_EQ(buf[3], kGuard);
}

// Segment layouts of both builders (offsets of each marker) and their lengths.
TEST(JpegHeader, Layouts) {
  struct Case {
    bool k;
    int components, restart, length;
    std::vector<Segment> segments;
  } const cases[] = {
      {true, 1, 0, 328, {{0xD8, 0}, {0xE0, 2}, {0xDB, 20}, {0xC0, 89}, {0xC4, 102}, {0xC4, 135}, {0xDA, 318}}},
      {true, 3, 0, 623,
       {{0xD8, 0}, {0xE0, 2}, {0xDB, 20}, {0xDB, 89}, {0xC0, 158}, {0xC4, 177}, {0xC4, 210}, {0xC4, 393},
        {0xC4, 426}, {0xDA, 609}}},
      {false, 1, 0, 306, {{0xD8, 0}, {0xDB, 2}, {0xC0, 71}, {0xC4, 84}, {0xDA, 296}}},
      {false, 3, 0, 589, {{0xD8, 0}, {0xDB, 2}, {0xC0, 136}, {0xC4, 155}, {0xDA, 575}}},
      {false, 1, 8, 312, {{0xD8, 0}, {0xDB, 2}, {0xDD, 71}, {0xC0, 77}, {0xC4, 90}, {0xDA, 302}}},
      {false, 3, 8, 595, {{0xD8, 0}, {0xDB, 2}, {0xDD, 136}, {0xC0, 142}, {0xC4, 161}, {0xDA, 581}}},
  };
  for (const Case& c : cases) {
    // Exactly the room the builder needs, so that any write past it is caught.
    std::vector<uint8_t> out(size_t(c.k ? kKJpegHeaderBytes : kJpegHeaderBytes));
    int length = -1;
    const int r = c.k ? KCreateHeader(640, 480, c.components, 100, out.data(), &length)
                      : CreateHeader(640, 480, c.components, 100, c.restart, out.data(), &length);
    const std::string what = std::string(c.k ? "K" : "plain") + " N=" + std::to_string(c.components) +
                             " restart " + std::to_string(c.restart);
    ASSERT_EQ(r, 0) << what;
    ASSERT_EQ(length, c.length) << what;
    const std::vector<Segment> seg = Segments(out.data(), length);
    ASSERT_EQ(seg.size(), c.segments.size()) << what;
    for (size_t i = 0; i < seg.size(); ++i) {
      EXPECT_EQ(seg[i].code, c.segments[i].code) << what << " segment " << i;
      EXPECT_EQ(seg[i].offset, c.segments[i].offset) << what << " segment " << i;
    }
    if (!c.k) {
      EXPECT_EQ(length, JpegSize(640, 480, c.components, 100, c.restart));
    }
    EXPECT_LE(length, c.k ? kKJpegHeaderBytes : JPEGMaxHeaderLength()) << what;
  }
}

TEST(JpegHeader, FieldsOfTheKLayout) {
  std::vector<uint8_t> out(kKJpegHeaderBytes);
  int length = 0;
  ASSERT_EQ(KCreateHeader(640, 480, 3, 100, out.data(), &length), 0);
  ASSERT_EQ(length, 623);
  const uint8_t app0[] = {0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00,
                          0x01, 0x01, 0x01, 0x00, 0x48, 0x00, 0x48, 0x00, 0x00};
  EXPECT_EQ(0, std::memcmp(out.data() + 2, app0, sizeof app0));
  // Height before width; luma 2 x 2, chroma on table 1.
  const uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x03,
                         0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
  EXPECT_EQ(0, std::memcmp(out.data() + 158, sof, sizeof sof));
  const uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
  EXPECT_EQ(0, std::memcmp(out.data() + 609, sos, sizeof sos));
  // DQT: table 0 then the luminance table in zigzag order; table 1 the chrominance table.
  EXPECT_EQ(out[24], 0x00);
  EXPECT_EQ(out[93], 0x01);
  for (int k = 0; k < 64; ++k) {
    ASSERT_EQ(out[25 + k], defLumQuant[zzIndex[k]]) << k;
    ASSERT_EQ(out[94 + k], defChromaQuant[zzIndex[k]]) << k;
  }
  // DHT classes and ids in order DC0, AC0, DC1, AC1.
  EXPECT_EQ(out[181], 0x00);
  EXPECT_EQ(out[214], 0x10);
  EXPECT_EQ(out[397], 0x01);
  EXPECT_EQ(out[430], 0x11);
}

TEST(JpegHeader, FieldsOfThePlainLayout) {
  std::vector<uint8_t> out(kJpegHeaderBytes);
  int length = 0;
  ASSERT_EQ(CreateHeader(640, 480, 3, 100, 8, out.data(), &length), 0);
  ASSERT_EQ(length, 595);
  const uint8_t dri[] = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x08};
  EXPECT_EQ(0, std::memcmp(out.data() + 136, dri, sizeof dri));
  const uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x03,
                         0x01, 0x21, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
  EXPECT_EQ(0, std::memcmp(out.data() + 142, sof, sizeof sof));
  EXPECT_EQ(Be16(out.data() + 4), 132);  // one DQT with both tables
  EXPECT_EQ(out[6], 0x00);
  EXPECT_EQ(out[71], 0x01);
  EXPECT_EQ(Be16(out.data() + 163), 418);  // one DHT with all four tables
  // Grey: one component, 1 x 1.
  ASSERT_EQ(CreateHeader(65535, 1, 1, 100, 0, out.data(), &length), 0);
  const uint8_t sofGrey[] = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x01, 0xFF, 0xFF, 0x01, 0x01, 0x11, 0x00};
  EXPECT_EQ(0, std::memcmp(out.data() + 71, sofGrey, sizeof sofGrey));
}

TEST(JpegHeader, BadComponentCount) {
  for (bool k : {true, false}) {
    for (int n : {0, 2, 4, -1}) {
      uint8_t out[700];
      std::memset(out, kGuard, sizeof out);
      int length = 12345;
      const int r = k ? KCreateHeader(64, 64, n, 100, out, &length) : CreateHeader(64, 64, n, 100, 0, out, &length);
      EXPECT_EQ(r, 1);
      EXPECT_EQ(length, 12345);
      const int written = k ? 22 : 4;
      EXPECT_EQ(out[written - 2], 0xFF);
      EXPECT_EQ(out[written - 1], 0xDB);
      for (int i = written; i < int(sizeof out); ++i) ASSERT_EQ(out[i], kGuard) << (k ? "K " : "plain ") << n;
    }
  }
}

// Sizes and intervals that do not fit their 16-bit fields are refused with nothing written.
TEST(JpegHeader, FieldsOutOfRangeAreRefused) {
  struct Case {
    int width, height, restart;
  } const cases[] = {{65536, 480, 0}, {640, 65536, 0}, {0, 480, 0},     {640, 0, 0},
                     {-1, 480, 0},    {640, -480, 0},  {640, 480, 65536}, {640, 480, -1}};
  for (const Case& c : cases) {
    uint8_t out[700];
    std::memset(out, kGuard, sizeof out);
    int length = 7;
    EXPECT_EQ(CreateHeader(c.width, c.height, 3, 100, c.restart, out, &length), 1);
    if (c.restart == 0) {
      EXPECT_EQ(KCreateHeader(c.width, c.height, 3, 100, out, &length), 1);
    }
    EXPECT_EQ(length, 7);
    for (uint8_t v : out) ASSERT_EQ(v, kGuard) << c.width << "x" << c.height << " restart " << c.restart;
  }
  int length = 0;
  EXPECT_EQ(KCreateHeader(640, 480, 3, 100, nullptr, &length), 1);
  EXPECT_EQ(CreateHeader(640, 480, 3, 100, 0, nullptr, &length), 1);
  std::vector<uint8_t> out(kJpegHeaderBytes);
  EXPECT_EQ(CreateHeader(65535, 65535, 3, 100, 65535, out.data(), &length), 0);
  EXPECT_EQ(length, 595);
}

TEST(JpegHeader, Sizes) {
  struct Case {
    int components, restart, size;
  } const cases[] = {{1, 0, 306}, {3, 0, 589}, {1, 1, 312}, {3, 5, 595}, {2, 0, 0}, {2, 1, 6}, {0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(JpegSize(640, 480, c.components, 100, c.restart), c.size) << c.components;
    EXPECT_EQ(JpegSize(1, 7, c.components, 5000, c.restart), c.size) << c.components;
  }
  EXPECT_EQ(JPEGMaxHeaderLength(), 595);
}

// ---------------------------------------------------------------------------
// Round trip through libjpeg's encoder and the driver's decoder
// ---------------------------------------------------------------------------

// Baseline stream of a width x height image (B G R pixels or grey) with the standard tables at
// quality, luma sampling h x v, restart interval in MCUs.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& pixels, int width, int height, int components, int quality,
                            int h, int v, int restart) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.optimize_coding = FALSE;
  cinfo.restart_interval = (unsigned int)(restart);
  if (components == 3) {
    cinfo.comp_info[0].h_samp_factor = h;
    cinfo.comp_info[0].v_samp_factor = v;
  }
  jpeg_start_compress(&cinfo, TRUE);
  const int stride = width * components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + size_t(cinfo.next_scanline) * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> out(mem, mem + size);
  jpeg_destroy_compress(&cinfo);
  std::free(mem);
  return out;
}

// The entropy-coded data of a stream: after the SOS segment, before the final FF D9.
std::vector<uint8_t> ScanData(const std::vector<uint8_t>& s) {
  size_t i = 2;
  while (i + 4 <= s.size()) {
    EXPECT_EQ(s[i], 0xFF);
    const uint8_t code = s[i + 1];
    const size_t len = size_t(Be16(&s[i + 2]));
    i += 2 + len;
    if (code == 0xDA) break;
  }
  EXPECT_GE(s.size(), i + 2);
  EXPECT_EQ(s[s.size() - 2], 0xFF);
  EXPECT_EQ(s[s.size() - 1], 0xD9);
  return std::vector<uint8_t>(s.begin() + std::ptrdiff_t(i), s.end() - 2);
}

std::vector<uint8_t> Bytes(const std::vector<uint8_t>& s, size_t from, size_t to) {
  return std::vector<uint8_t>(s.begin() + std::ptrdiff_t(from), s.begin() + std::ptrdiff_t(to));
}

// Every quantisation and Huffman table of a stream's header, by kind and id: DQT tables as
// "Q<id>", DHT tables as "H<class/id byte>", each with its bytes after the id.
std::map<std::string, std::vector<uint8_t>> Tables(const std::vector<uint8_t>& s) {
  std::map<std::string, std::vector<uint8_t>> out;
  size_t i = 2;
  while (i + 4 <= s.size()) {
    const uint8_t code = s[i + 1];
    const size_t len = size_t(Be16(&s[i + 2]));
    const size_t end = std::min(s.size(), i + 2 + len);
    size_t j = i + 4;
    if (code == 0xDB) {
      while (j + 65 <= end) {
        out["Q" + std::to_string(s[j] & 0x0F)] = Bytes(s, j + 1, j + 65);
        j += 65;
      }
    } else if (code == 0xC4) {
      while (j + 17 <= end) {
        size_t n = 0;
        for (int k = 1; k <= 16; ++k) n += s[j + size_t(k)];
        const size_t stop = std::min(end, j + 17 + n);
        out["H" + std::to_string(s[j])] = Bytes(s, j + 1, stop);
        j += 17 + n;
      }
    }
    i += 2 + len;
    if (code == 0xDA) break;
  }
  return out;
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& stream, int width, int height, int* result) {
  std::vector<uint8_t> out(size_t(width) * height * 3, 0);
  *result = ReadJPGFileData(stream.data(), uint32_t(stream.size()), uint32_t(width * 3), uint32_t(height), out.data());
  return out;
}

TEST(JpegRoundTrip, OurHeaderDecodesTheScan) {
  struct Case {
    bool k;
    int components, quality, restart, width, height;
  } const cases[] = {
      {true, 3, 50, 0, 48, 32},  // 4:2:0, the camera's JPEG frames
      {true, 3, 90, 0, 37, 23},  // partial blocks at the right and bottom
      {true, 1, 75, 0, 40, 24},
      {true, 3, 1, 0, 32, 16},   // every entry limited to 255
      {false, 3, 50, 0, 48, 32},  // 4:2:2, the QF plug-in's frames
      {false, 3, 100, 3, 50, 18}, // restart markers every 3 MCUs
      {false, 1, 30, 4, 41, 17},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.k ? "K" : "plain") + " N=" + std::to_string(c.components) + " q" +
                             std::to_string(c.quality) + " restart " + std::to_string(c.restart);
    // Gradients with a grey checkerboard of 4 x 4 squares, so every table is exercised.
    std::vector<uint8_t> pixels(size_t(c.width) * c.height * c.components);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        for (int ch = 0; ch < c.components; ++ch)
          pixels[(size_t(y) * c.width + x) * c.components + ch] =
              uint8_t(30 + x * 2 + y * 2 + ch * 30 + ((x / 4 + y / 4) % 2) * 20);

    const int h = 2, v = c.k ? 2 : 1;
    const std::vector<uint8_t> original = Encode(pixels, c.width, c.height, c.components, c.quality, h, v, c.restart);
    const std::vector<uint8_t> scan = ScanData(original);
    ASSERT_FALSE(scan.empty()) << what;

    std::vector<uint8_t> ours(static_cast<size_t>(kKJpegHeaderBytes));
    int length = 0;
    const int scale = JpegQualityToScaleFactor(c.quality);
    const int r = c.k ? KCreateHeader(c.width, c.height, c.components, scale, ours.data(), &length)
                      : CreateHeader(c.width, c.height, c.components, scale, c.restart, ours.data(), &length);
    ASSERT_EQ(r, 0) << what;
    ours.resize(size_t(length));
    // libjpeg's own copy of the standard tables, scaled by its own rule, is ours byte for byte.
    EXPECT_EQ(Tables(ours), Tables(original)) << what;
    EXPECT_EQ(Tables(ours).size(), c.components == 3 ? 6u : 3u) << what;
    ours.insert(ours.end(), scan.begin(), scan.end());
    ours.push_back(0xFF);
    ours.push_back(0xD9);

    int rOriginal = -1, rOurs = -1;
    const std::vector<uint8_t> fromOriginal = Decode(original, c.width, c.height, &rOriginal);
    const std::vector<uint8_t> fromOurs = Decode(ours, c.width, c.height, &rOurs);
    ASSERT_EQ(rOriginal, kJpgOk) << what;
    ASSERT_EQ(rOurs, kJpgOk) << what;
    EXPECT_EQ(fromOurs, fromOriginal) << what;

    // And the decoded image is the picture that went in (lossy, so only close).
    double err = 0;
    for (int i = 0; i < c.width * c.height; ++i)
      for (int ch = 0; ch < c.components; ++ch)
        err += std::abs(int(fromOurs[size_t(i) * 3 + ch]) - int(pixels[size_t(i) * c.components + ch]));
    err /= double(c.width) * c.height * c.components;
    EXPECT_LT(err, c.quality >= 30 ? 12.0 : 40.0) << what;
  }
}

}  // namespace
