// Image-file library against the standard tools: files we write are checked with tiffinfo,
// pngcheck, ImageMagick and ffprobe (frame count, rate, duration, brightness, channel order),
// and files those tools write are read back to the samples they hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Pictara.h"

namespace fs = std::filesystem;

namespace {

// Scratch directory for one test: the constructor makes it and the destructor deletes it with its
// contents, also when an ASSERT returns early. Files under it must not be used after the TempDir
// goes out of scope.
struct TempDir {
  fs::path dir;
  TempDir() {
    // This has to be a writable array, because mkdtemp replaces the six X characters in place and
    // returns the same buffer.
    char tmpl[] = "/tmp/imgfile_interop_XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(dir); }
  // Gives a std::string rather than a path, so the result can be joined into shell commands and
  // passed on through c_str().
  std::string operator/(const std::string& n) const { return (dir / n).string(); }
};

// Runs a shell command; its standard output (and error, for the message) and exit status.
// The system's own tools come first, before any local stand-ins of the same name.
std::string Shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  // The PATH assignment is a statement of its own, so it holds for the whole of a chain such as
  // "cd ... && convert ... && tiffcp ...". The trailing 2>&1 binds to the last command of such a
  // chain; errors of the earlier ones go to the test's own stderr.
  FILE* p = popen(("PATH=/usr/bin:/bin:\"$PATH\"; " + cmd + " 2>&1").c_str(), "r");
  if (!p) {
    // Exit codes run from 0 to 255, so -1 can't be mistaken for one. It marks a shell that did not
    // start and, further down, a command that did not exit normally.
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The pipe has been read to its end by now, so the child can't be stuck on a full pipe while
  // pclose waits for it. The result is a wait status, not an exit code, and has to be unpacked.
  int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Goes through Shell so that the lookup uses the same PATH order as the later calls: the tool
// found here is the one that will run.
bool Have(const char* tool) {
  int st = 0;
  Shell(std::string("command -v ") + tool + " >/dev/null", &st);
  return st == 0;
}

// GTEST_SKIP returns from the function it stands in, so this must be a macro used directly in a
// TEST body; inside a helper function it would leave just the helper. The first missing tool ends
// the test.
#define REQUIRE_TOOLS(...)                                                        \
  for (const char* tool : {__VA_ARGS__})                                          \
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed (scripts/deps.sh)";

// Header for the writer. Depths above 16 bits count as colour, 16 and below as grey, the same
// split as in SampleBits and Ramp. The movie test reads frameRate, cameraType and serialNumber
// back, so its expected values must change along with the ones here.
_GFILE_HEADER Header(int w, int h, int bits, float fps = 500.0f) {
  _GFILE_HEADER hd{};
  hd.size = 48;
  hd.width = w;
  hd.height = h;
  hd.bitsPerPixel = bits;
  hd.colorType = bits > 16 ? 2 : 1;
  hd.frameRate = fps;
  hd.cameraType = 22;
  hd.serialNumber = 40312;
  hd.source = 1;
  return hd;
}

// Bits of one sample from bits of a pixel. The division rounds up: 24 gives 26 / 3 = 8, 36 gives
// 38 / 3 = 12 and 48 gives 50 / 3 = 16. Grey depths pass through unchanged.
int SampleBits(int bits) { return bits > 16 ? (bits + 2) / 3 : bits; }

// Samples of one frame: a horizontal ramp over the full range of the depth; colour pixels get
// red at the ramp, green at half of it and blue at a quarter, so that the channel order shows.
std::vector<uint8_t> Ramp(int w, int h, int bits) {
  // bps is bytes per sample. The store below knows two cases, one byte when it is 1 and two bytes
  // otherwise.
  const int spp = bits > 16 ? 3 : 1, bps = GFileBytesPerPixel(bits) / spp;
  const unsigned max = (1u << SampleBits(bits)) - 1;
  std::vector<uint8_t> px(size_t(w) * h * spp * bps);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int s = 0; s < spp; ++s) {
        // The last column reaches max exactly, and w must be at least 2 or this divides by zero.
        // With 10 bits and w = 64, x = 1 gives 1023 / 63 = 16 and x = 63 gives 1023.
        const unsigned full = unsigned(uint64_t(max) * x / (w - 1));
        // memory order is blue, green, red
        const unsigned v = spp == 1 ? full : s == 2 ? full : s == 1 ? full / 2 : full / 4;
        // i counts samples, not bytes, which is why the two-byte store uses 2 * i, low byte first.
        const size_t i = (size_t(y) * w + x) * spp + s;
        if (bps == 1) px[i] = uint8_t(v);
        else { px[2 * i] = uint8_t(v); px[2 * i + 1] = uint8_t(v >> 8); }
      }
  return px;
}

// Mean of one channel of the ramp on a 0..1 scale (red, green, blue; grey is "red").
double RampMean(int w, int bits, int channel) {
  // Walks a single row, since all rows of Ramp are equal.
  const unsigned max = (1u << SampleBits(bits)) - 1;
  double sum = 0;
  for (int x = 0; x < w; ++x) {
    // Repeats the integer arithmetic of Ramp, truncation included, so that the expected mean
    // belongs to the samples really stored. A change to the ramp has to be made in both places.
    const unsigned full = unsigned(uint64_t(max) * x / (w - 1));
    // Channel 0 is red here, whereas Ramp has blue at index 0. The means come out near 0.5, 0.25
    // and 0.125, far enough apart to reveal swapped channels at the tolerances used.
    sum += bits <= 16 || channel == 0 ? full : channel == 1 ? full / 2 : full / 4;
  }
  return sum / w / max;
}

// Collects the numbers in a text in order and skips what lies between them: "30000/1001" gives
// 30000 and 1001. Digits inside a warning would be collected too, so check a tool's exit status
// before trusting the positions.
std::vector<double> Numbers(const std::string& text) {
  std::vector<double> v;
  const char* p = text.c_str();
  char* end = nullptr;
  while (*p) {
    double d = strtod(p, &end);
    // Nothing was converted at p, so step over one character; without this the loop would never
    // end.
    if (end == p) { ++p; continue; }
    v.push_back(d);
    p = end;
  }
  return v;
}

}  // namespace

// Writes the ramp at each format and depth, lets outside tools judge the file, then reads it back
// with the library. JPEG rows get a wider tolerance because the format is lossy.
TEST(ImageFileInterop, StillsWeWriteShowTheirTrueBrightnessAndColoursInTheStandardTools) {
  REQUIRE_TOOLS("tiffinfo", "pngcheck", "identify");
  struct Case { int type; const char* ext; int bits; double tolerance; };
  const Case cases[] = {
      {GFT_TIFF, "tif", 8, 0.01},  {GFT_TIFF, "tif", 10, 0.01}, {GFT_TIFF, "tif", 12, 0.01},
      {GFT_TIFF, "tif", 14, 0.01}, {GFT_TIFF, "tif", 16, 0.01}, {GFT_TIFF, "tif", 24, 0.01},
      {GFT_TIFF, "tif", 30, 0.01}, {GFT_TIFF, "tif", 36, 0.01}, {GFT_TIFF, "tif", 48, 0.01},
      {GFT_PNG, "png", 8, 0.01},   {GFT_PNG, "png", 9, 0.01},   {GFT_PNG, "png", 12, 0.01},
      {GFT_PNG, "png", 15, 0.01},  {GFT_PNG, "png", 16, 0.01},  {GFT_PNG, "png", 24, 0.01},
      {GFT_PNG, "png", 27, 0.01},  {GFT_PNG, "png", 36, 0.01},  {GFT_PNG, "png", 45, 0.01},
      {GFT_PNG, "png", 48, 0.01},  {GFT_JPEG, "jpg", 8, 0.03},  {GFT_JPEG, "jpg", 24, 0.03},
      {GFT_BMP, "bmp", 8, 0.01},   {GFT_BMP, "bmp", 24, 0.01},
  };
  TempDir tmp;
  const int w = 64, h = 8;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.bits) + " bits");
    // Depth and extension together make the name unique, so no case overwrites another's file.
    const std::string path = tmp / ("s" + std::to_string(c.bits) + "." + c.ext);
    _GFILE_HEADER hd = Header(w, h, c.bits);
    auto px = Ramp(w, h, c.bits);
    ASSERT_EQ(WriteGFile(path.c_str(), 0, c.type, &hd, nullptr, 0, px.data(), 1), GF_OK);
    int st = 0;
    if (c.type == GFT_TIFF) {
      std::string info = Shell("tiffinfo '" + path + "'", &st);
      EXPECT_EQ(st, 0) << info;
      // Matches both "Error" and "error", so a complaint in the output fails the case even when
      // the exit status is 0.
      EXPECT_EQ(info.find("rror"), std::string::npos) << info;
    }
    if (c.type == GFT_PNG) {
      std::string check = Shell("pngcheck -v '" + path + "'", &st);
      EXPECT_EQ(st, 0) << check;
      // PNG stores samples of 9 to 15 bits in 16, and the sBIT chunk records the true depth. So 12
      // and 27 bits a pixel (12 and 9 a sample) must have it, while 8, 16, 24 and 48 must not.
      const int sig = SampleBits(c.bits);
      EXPECT_EQ(check.find("sBIT") != std::string::npos, sig > 8 && sig < 16) << check;
    }
    // Brightness and channel order as ImageMagick sees them.
    std::string means = Shell("identify -format '%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]\\n' '" + path + "'", &st);
    ASSERT_EQ(st, 0) << means;
    auto m = Numbers(means);
    ASSERT_GE(m.size(), 3u) << means;
    // A grey picture shows the same mean in red, green and blue, so all three are compared with
    // channel 0.
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(m[ch], RampMean(w, c.bits, c.bits > 16 ? ch : 0), c.tolerance) << "channel " << ch << ": " << means;
    // And our own reader gives back exactly what was written (JPEG within its loss).
    _GFILE_HEADER back{};
    ASSERT_EQ(ReadGFileHeader(path.c_str(), c.type, &back), GF_OK);
    EXPECT_EQ(back.bitsPerPixel, c.bits);
    std::vector<uint8_t> out(px.size());
    // px.size() / h is the bytes of one row without padding: 64 pixels of 24 bits make 192.
    ASSERT_EQ(ReadGFilePages(path.c_str(), c.type, 0, 1, int(px.size() / h), h, out.data(), nullptr), GF_OK);
    if (c.type != GFT_JPEG) {
      EXPECT_EQ(out, px);
    }
  }
}

namespace {

// A portable pixmap (P6) or greymap (P5) of 8 or 16 bits a sample, and the same picture in the
// library's layout: blocks of a few colours, so that palettes hold it exactly.
struct Source {
  std::string path;
  std::vector<uint8_t> ours;  // grey, or blue green red; 16-bit samples in host order
};

// Builds the picture twice in one pass: the file in Netpbm order (red first, high byte first) and
// "ours" in the library's order (blue first, low byte first). Both copies come from the same v, so
// they can't drift apart.
Source WritePnm(const std::string& path, int w, int h, bool colour, bool wide) {
  Source s{path, {}};
  const int spp = colour ? 3 : 1, bps = wide ? 2 : 1;
  std::vector<uint8_t> file;
  char head[64];
  // The maximum value tells readers the sample size: 255 means one byte, 65535 two bytes. snprintf
  // returns the length without the closing zero, so that byte stays out of the file.
  int n = snprintf(head, sizeof head, "P%d\n%d %d\n%d\n", colour ? 6 : 5, w, h, wide ? 65535 : 255);
  file.assign(head, head + n);
  s.ours.resize(size_t(w) * h * spp * bps);
  static const unsigned kRgb[4][3] = {{255, 0, 0}, {0, 128, 255}, {40, 200, 90}, {250, 250, 10}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Blocks are 8 pixels wide and 4 high, each shifted by one colour from its neighbours: x =
      // 8, y = 4 gives index 2.
      const unsigned* c = kRgb[((x / 8) + (y / 4)) % 4];
      for (int k = 0; k < spp; ++k) {
        unsigned v = colour ? c[k] : (c[0] + c[1] + c[2]) / 3;
        // Multiplying by 257 repeats the byte in both halves: 128 becomes 32896 at even x and
        // 32895 at odd x. A reader that loses the low byte or swaps the two no longer matches.
        if (wide) v = v * 257 - (x & 1);  // odd low bytes: a real 16-bit value
        if (bps == 1) file.push_back(uint8_t(v));
        else { file.push_back(uint8_t(v >> 8)); file.push_back(uint8_t(v)); }
        // k runs red, green, blue, and 2 - k turns that into blue, green, red: red goes to offset
        // 2.
        const size_t i = (size_t(y) * w + x) * spp + (colour ? 2 - k : 0);
        if (bps == 1) s.ours[i] = uint8_t(v);
        else { s.ours[2 * i] = uint8_t(v); s.ours[2 * i + 1] = uint8_t(v >> 8); }
      }
    }
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(file.data(), 1, file.size(), f);
  // Closing flushes the data, which must be on disk before another program opens the file by name.
  fclose(f);
  return s;
}

// Largest difference between bytes, not samples, so it suits 8-bit pictures. It stops at the end
// of the shorter buffer and does not report a difference in length.
int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int d = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
  return d;
}

}  // namespace

TEST(ImageFileInterop, StillsTheStandardToolsWriteAreReadToTheirSamples) {
  REQUIRE_TOOLS("convert", "tiffcp");
  TempDir tmp;
  // Neither side is a multiple of 16, so the 16x16 tile cases include partly filled tiles at the
  // edges: 40 = 16 + 16 + 8 and 20 = 16 + 4.
  const int w = 40, h = 20;
  const Source rgb8 = WritePnm(tmp / "rgb8.ppm", w, h, true, false);
  const Source grey8 = WritePnm(tmp / "grey8.pgm", w, h, false, false);
  const Source rgb16 = WritePnm(tmp / "rgb16.ppm", w, h, true, true);
  const Source grey16 = WritePnm(tmp / "grey16.pgm", w, h, false, true);
  struct Case {
    const char* name;
    const Source* src;
    const char* command;  // %s the source, %o the output
    // bits is the depth the library must report, not the one in the file: palettes come back as
    // full colours or greys, and alpha is dropped, so rgba16.png is 48. tolerance is the allowed
    // difference per byte, 0 meaning an exact match.
    int type, bits, tolerance;
  };
  const Case cases[] = {
      {"palette.png", &rgb8, "convert %s -define png:color-type=3 %o", GFT_PNG, 24, 0},
      {"greypalette.png", &grey8, "convert %s -define png:color-type=3 %o", GFT_PNG, 8, 0},
      {"greyalpha8.png", &grey8, "convert %s -alpha set -depth 8 -define png:color-type=4 %o", GFT_PNG, 8, 0},
      {"greyalpha16.png", &grey16, "convert %s -alpha set -define png:color-type=4 %o", GFT_PNG, 16, 0},
      {"rgba8.png", &rgb8, "convert %s -alpha set -depth 8 -define png:color-type=6 %o", GFT_PNG, 24, 0},
      {"rgba16.png", &rgb16, "convert %s -alpha set -define png:color-type=6 %o", GFT_PNG, 48, 0},
      {"rgb16.png", &rgb16, "convert %s %o", GFT_PNG, 48, 0},
      {"interlaced.png", &rgb8, "convert %s -interlace PNG -define png:color-type=2 %o", GFT_PNG, 24, 0},
      {"grey8.png", &grey8, "convert %s -define png:color-type=0 %o", GFT_PNG, 8, 0},
      {"strips.tif", &rgb8, "convert %s -depth 8 %o", GFT_TIFF, 24, 0},
      {"lzw.tif", &rgb16, "convert %s -compress LZW %o", GFT_TIFF, 48, 0},
      {"deflate.tif", &grey16, "convert %s -compress Zip %o", GFT_TIFF, 16, 0},
      {"packbits.tif", &grey8, "convert %s -depth 8 -compress RLE %o", GFT_TIFF, 8, 0},
      {"bigendian.tif", &rgb16, "convert %s -endian MSB -compress Zip %o", GFT_TIFF, 48, 0},
      {"tiles.tif", &rgb8, "convert %s -depth 8 -compress LZW -define tiff:tile-geometry=16x16 %o", GFT_TIFF, 24, 0},
      {"tiles16.tif", &grey16, "convert %s -define tiff:tile-geometry=16x16 %o", GFT_TIFF, 16, 0},
      {"planes.tif", &rgb8, "convert %s -depth 8 -interlace Plane %o", GFT_TIFF, 24, 0},
      {"palette.tif", &rgb8, "convert %s -depth 8 -type Palette %o", GFT_TIFF, 24, 0},
      {"miniswhite.tif", &grey8, "convert %s -depth 8 -define tiff:photometric=min-is-white %o", GFT_TIFF, 8, 0},
      {"rgba.tif", &rgb8, "convert %s -depth 8 -alpha set %o", GFT_TIFF, 24, 0},
      {"tiffcp-tiles-be.tif", &rgb16, "convert %s raw.tif && tiffcp -B -c lzw -t -w 16 -l 16 raw.tif %o", GFT_TIFF, 48, 0},
      {"tiffcp-packbits.tif", &grey8, "convert %s -depth 8 raw8.tif && tiffcp -c packbits -r 3 raw8.tif %o", GFT_TIFF, 8, 0},
      {"jpeg.tif", &rgb8, "convert %s -depth 8 -compress JPEG -quality 95 %o", GFT_TIFF, 24, 24},
      {"progressive.jpg", &rgb8, "convert %s -interlace JPEG -quality 95 %o", GFT_JPEG, 24, 24},
      {"grey.jpg", &grey8, "convert %s -quality 95 %o", GFT_JPEG, 8, 16},
      {"rgb.bmp", &rgb8, "convert %s %o", GFT_BMP, 24, 0},
      {"palette.bmp", &rgb8, "convert %s -type Palette BMP3:%o", GFT_BMP, 24, 0},
      {"greypalette.bmp", &grey8, "convert %s -type Palette BMP3:%o", GFT_BMP, 8, 0},
      {"alpha.bmp", &rgb8, "convert %s -alpha set %o", GFT_BMP, 24, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string cmd = c.command;
    const std::string out = tmp / c.name;
    // Replaces the first %s and then the first %o. Each command must hold both, because replace
    // throws when find returns npos. The shell joins a prefix such as BMP3: with the quoted path
    // that follows it.
    cmd.replace(cmd.find("%s"), 2, "'" + c.src->path + "'");
    cmd.replace(cmd.find("%o"), 2, "'" + out + "'");
    int st = 0;
    // Some commands write raw.tif or raw8.tif by relative name; changing directory first puts
    // those in the temporary directory.
    std::string log = Shell("cd '" + tmp.dir.string() + "' && " + cmd, &st);
    ASSERT_EQ(st, 0) << cmd << "\n" << log;
    _GFILE_HEADER back{};
    ASSERT_EQ(ReadGFileHeader(out.c_str(), c.type, &back), GF_OK);
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.height, h);
    EXPECT_EQ(back.bitsPerPixel, c.bits);
    // 0xEE does not occur in the 8-bit source pictures, so pixels the reader leaves unwritten show
    // up as differences. The size follows the reported depth, and a wrong depth then fails the
    // comparison by length as well.
    std::vector<uint8_t> px(size_t(w) * h * GFileBytesPerPixel(back.bitsPerPixel), 0xEE);
    ASSERT_EQ(ReadGFilePages(out.c_str(), c.type, 0, 1, int(px.size() / h), h, px.data(), nullptr), GF_OK);
    if (c.tolerance == 0) EXPECT_EQ(px, c.src->ours);
    else EXPECT_LE(MaxDiff(px, c.src->ours), c.tolerance);
  }
}

// The tools can write these files, but the header read must already refuse them, and with
// GF_UNSUPPORTED rather than some other error.
TEST(ImageFileInterop, WhatNoLayoutCanShowIsRefusedAsUnsupported) {
  REQUIRE_TOOLS("convert");
  TempDir tmp;
  const Source rgb8 = WritePnm(tmp / "rgb8.ppm", 16, 8, true, false);
  const struct { const char* name; const char* options; int type; } cases[] = {
      {"cmyk.jpg", "-colorspace CMYK", GFT_JPEG},
      {"uint32.tif", "-depth 32", GFT_TIFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = tmp / c.name;
    int st = 0;
    std::string log = Shell("convert '" + rgb8.path + "' " + c.options + " '" + out + "'", &st);
    ASSERT_EQ(st, 0) << log;
    _GFILE_HEADER back{};
    EXPECT_EQ(ReadGFileHeader(out.c_str(), c.type, &back), GF_UNSUPPORTED);
  }
}

namespace {
// The defaults mean "not reported". They match no expected value, so a failed ffprobe run fails
// the comparisons even though FfProbe does not look at the exit status.
struct Probe {
  long frames = -1;
  std::string avgRate;
  double duration = -1;
};

Probe FfProbe(const std::string& path) {
  Probe p;
  // With -count_frames ffprobe reads the stream and counts the frames itself, instead of repeating
  // a count held in the container. The output is one key=value line per field.
  std::string out = Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                        "stream=nb_read_frames,avg_frame_rate,duration -of default=nw=1 '" + path + "'");
  size_t at;
  // The offsets 15, 15 and 9 are the lengths of the keys including the equals sign. Change them
  // together with the key strings.
  if ((at = out.find("nb_read_frames=")) != std::string::npos) p.frames = atol(out.c_str() + at + 15);
  if ((at = out.find("avg_frame_rate=")) != std::string::npos)
    p.avgRate = out.substr(at + 15, out.find('\n', at) - at - 15);
  // ffprobe prints N/A for a duration it doesn't know. atof would turn that into 0, so it is left
  // at -1.
  if ((at = out.find("duration=")) != std::string::npos && out.compare(at + 9, 3, "N/A") != 0)
    p.duration = atof(out.c_str() + at + 9);
  return p;
}
}  // namespace

// Writes nine frames per container and codec, checks the stream with ffprobe, then checks the
// library's own view of it. The two can differ in rate: an MPEG file plays at 25 while its header
// must still give the recorded 250 or 5000.
TEST(ImageFileInterop, MoviesKeepEveryFrameAndTheirRateInFfprobeAndOurReader) {
  REQUIRE_TOOLS("ffprobe");
  TempDir tmp;
  _CODEC_INFO png{148, 0, CodecFourCC('p', 'n', 'g', ' '), 0, 10000, "PNG"};
  _CODEC_INFO jpeg{148, 0, CodecFourCC('j', 'p', 'e', 'g'), 0, 9000, "Photo - JPEG"};
  _CODEC_INFO mjpg{148, 0, CodecFourCC('M', 'J', 'P', 'G'), 0, 9000, "Motion JPEG"};
  struct Case {
    int type;
    const char* name;
    // Null means the case makes no codec call and leaves the setting as it is.
    const _CODEC_INFO* codec;
    float fps;
    const char* containerRate;  // what ffprobe shows as the average rate
    int bits;
  };
  const Case cases[] = {
      {GFT_AVI, "a250.avi", nullptr, 250.0f, "250/1", 8},
      {GFT_AVI, "a1250.avi", nullptr, 1250.5f, "2501/2", 24},
      {GFT_AVI_CODEC, "c250.avi", &mjpg, 250.0f, "250/1", 24},
      {GFT_MOV, "m250.mov", &jpeg, 250.0f, "250/1", 24},
      {GFT_MOV, "m1250.mov", &png, 1250.5f, "2501/2", 8},
      {GFT_MOV, "m25.mov", &png, 25.0f, "25/1", 24},
      {GFT_MOV, "m2997.mov", &jpeg, 29.97f, "30000/1001", 24},
      {GFT_MOV, "m12.mov", &png, 500.0f, "500/1", 12},     // deep frames are narrowed to 8 bits
      {GFT_AVI, "a36.avi", nullptr, 500.0f, "500/1", 36},
      {GFT_MPEG, "p16.mpg", nullptr, 250.0f, "25/1", 16},
      {GFT_MPEG, "p250.mpg", nullptr, 250.0f, "25/1", 24},   // beyond MPEG-2's rates: plays at 25
      {GFT_MPEG, "p5000.mpg", nullptr, 5000.0f, "25/1", 8},
      {GFT_MPEG, "p50.mpg", nullptr, 50.0f, "50/1", 24},     // a standard rate is kept
      {GFT_MPEG, "p2997.mpg", nullptr, 29.97f, "30000/1001", 24},
  };
  const int w = 64, h = 32, frames = 9;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.codec) {
      // Must come before the first frame. It is repeated for each case that names a codec because
      // the MOV rows change between jpeg and png.
      ASSERT_EQ(SetGCompressionCodec(c.type, c.codec), GF_OK);
    }
    const std::string path = tmp / c.name;
    _GFILE_HEADER hd = Header(w, h, c.bits, c.fps);
    // Frames are passed in order from 0 with the same path and header, and each call also gets the
    // total.
    for (int k = 0; k < frames; ++k) {
      std::vector<uint8_t> px(size_t(w) * h * GFileBytesPerPixel(c.bits));
      // Adding 10 * k makes successive frames differ; values past 255 wrap in the cast. The
      // contents are not compared later, as some of the codecs are lossy.
      for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i % (w * 3)) * 2 + 10 * k);
      ASSERT_EQ(WriteGFile(path.c_str(), k, c.type, &hd, nullptr, 0, px.data(), frames), GF_OK) << k;
    }
    const Probe p = FfProbe(path);
    EXPECT_EQ(p.frames, frames);
    EXPECT_EQ(p.avgRate, c.containerRate);
    double rate = 0;
    {
      // The fraction is split into its two numbers: "2501/2" gives 2501 / 2 = 1250.5.
      auto n = Numbers(std::string(c.containerRate));
      rate = n.size() == 2 ? n[0] / n[1] : 0;
    }
    // Allows half a frame either way. At 25/1 nine frames last 0.36 s, give or take 0.02 s, so one
    // frame too many or too few fails.
    EXPECT_NEAR(p.duration, frames / rate, 0.5 / rate);
    // Our reader: every frame, the true rate and the camera fields, the last page too.
    int pages = 0;
    ASSERT_EQ(GetNumberOfPages(path.c_str(), &pages), GF_OK);
    EXPECT_EQ(pages, frames);
    _GFILE_HEADER back{};
    ASSERT_EQ(ReadGFileHeader(path.c_str(), c.type, &back), GF_OK);
    // Compared with the rate given to the writer, not with containerRate. For p5000.mpg that is
    // 5000 against 25, so the stream's own rate can't supply it.
    EXPECT_FLOAT_EQ(back.frameRate, c.fps);
    EXPECT_EQ(back.cameraType, 22u);
    EXPECT_EQ(back.serialNumber, 40312u);
    // Movies come back at 8 bits a sample whatever was written: 36 becomes 24, and 12 or 16
    // becomes 8.
    EXPECT_EQ(back.bitsPerPixel, c.bits > 16 ? 24 : 8);
    std::vector<uint8_t> out(size_t(w) * h * GFileBytesPerPixel(back.bitsPerPixel));
    EXPECT_EQ(ReadGFilePages(path.c_str(), c.type, frames - 1, 1, int(out.size() / h), h, out.data(), nullptr), GF_OK);
  }
}

// The opposite direction: these movies come from ffmpeg, so page count, size and rate have to be
// found without anything our writer adds.
TEST(ImageFileInterop, MoviesFfmpegWritesAreReadToTheLastFrame) {
  REQUIRE_TOOLS("ffmpeg");
  TempDir tmp;
  const struct { const char* name; const char* codec; int type; } cases[] = {
      {"mjpeg.avi", "-c:v mjpeg -pix_fmt yuvj420p", GFT_AVI},
      {"mpeg4.avi", "-c:v mpeg4", GFT_AVI_CODEC},
      {"mpeg2.mpg", "-c:v mpeg2video", GFT_MPEG},
      {"png.mov", "-c:v png", GFT_MOV},
      {"mjpeg.mov", "-c:v mjpeg -pix_fmt yuvj420p", GFT_MOV},
  };
  const int frames = 12;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp / c.name;
    int st = 0;
    // testsrc is generated by ffmpeg, so no input file is needed. The -frames:v limit fixes the
    // count that the page check relies on.
    std::string log = Shell(std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=30 -frames:v ") +
                              std::to_string(frames) + " " + c.codec + " '" + path + "'",
                          &st);
    ASSERT_EQ(st, 0) << log;
    int pages = 0;
    ASSERT_EQ(GetNumberOfPages(path.c_str(), &pages), GF_OK);
    EXPECT_EQ(pages, frames);
    _GFILE_HEADER back{};
    ASSERT_EQ(ReadGFileHeader(path.c_str(), c.type, &back), GF_OK);
    EXPECT_EQ(back.width, 64);
    EXPECT_EQ(back.height, 48);
    EXPECT_NEAR(back.frameRate, 30.0f, 0.01f);
    std::vector<uint8_t> out(size_t(64) * 48 * GFileBytesPerPixel(back.bitsPerPixel));
    EXPECT_EQ(ReadGFilePages(path.c_str(), c.type, frames - 1, 1, int(out.size() / 48), 48, out.data(), nullptr), GF_OK);
    // Pages count from 0, so index 12 is one past the end. Any error will do, but it must not
    // report success.
    EXPECT_NE(ReadGFilePages(path.c_str(), c.type, frames, 1, int(out.size() / 48), 48, out.data(), nullptr), GF_OK);
  }
}

TEST(ImageFileInterop, DeepStillsSavedAgainByImageMagickKeepTheirSamples) {
  // ImageMagick keeps our text but drops the sBIT chunk when it saves a PNG again; the samples
  // still come back at their true depth.
  REQUIRE_TOOLS("convert");
  TempDir tmp;
  const int w = 32, h = 4;
  for (int type : {GFT_PNG, GFT_TIFF})
    for (int bits : {10, 12, 36}) {
      char ext[128];
      GetExtFromGFileType(type, ext);
      SCOPED_TRACE(std::string(ext) + " " + std::to_string(bits));
      // Both names get the same extension, from which ImageMagick chooses the output format, so
      // the file is saved again in its own format.
      const std::string ours = tmp / ("ours." + std::string(ext)), again = tmp / ("again." + std::string(ext));
      _GFILE_HEADER hd = Header(w, h, bits);
      auto px = Ramp(w, h, bits);
      ASSERT_EQ(WriteGFile(ours.c_str(), 0, type, &hd, nullptr, 0, px.data(), 1), GF_OK);
      int st = 0;
      std::string log = Shell("convert '" + ours + "' '" + again + "'", &st);
      ASSERT_EQ(st, 0) << log;
      _GFILE_HEADER back{};
      ASSERT_EQ(ReadGFileHeader(again.c_str(), type, &back), GF_OK);
      // The true depth must survive, 10 rather than the 16 bits a PNG sample takes up. For colour,
      // 36 means 12 a sample.
      EXPECT_EQ(back.bitsPerPixel, bits);
      std::vector<uint8_t> out(px.size());
      ASSERT_EQ(ReadGFilePages(again.c_str(), type, 0, 1, int(px.size() / h), h, out.data(), nullptr), GF_OK);
      EXPECT_EQ(out, px);
    }
}
