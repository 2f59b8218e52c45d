// Image-file library: every type written and read back through the ten calls, header fields,
// damaged files, short destinations, the type table and the codec settings.
#include <gtest/gtest.h>

#include <atomic>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sched.h>
#include <tiffio.h>
#include <sys/mount.h>
#include <unistd.h>

#include "Pictara.h"
#include "SmallDisk.h"

#if defined(__SANITIZE_ADDRESS__)
// Allocation hooks of the address sanitizer's runtime.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
// Set only in builds with the address sanitizer. Without it no hook is installed, g_largestAlloc
// stays 0 and the size limit in the forged-sizes test holds trivially.
#define ZR_TRACK_ALLOC 1
#endif

namespace fs = std::filesystem;

namespace {

// Each test keeps its files in a folder of its own, removed by the destructor also when a failed
// ASSERT leaves the test early.
struct TempDir {
  fs::path dir;
  TempDir() {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/imgfile_XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(dir); }
  std::string operator/(const std::string& n) const { return (dir / n).string(); }
};

// Fields that tests compare after reading get distinctive non-zero values. The two CFA fields stay
// 0, and a test that needs them sets them itself. Depths above 16 bits count as colour: 16 gives
// colorType 1, 24 gives 2.
_GFILE_HEADER Header(int w, int h, int bits) {
  _GFILE_HEADER hd{};
  hd.size = 48;
  hd.width = w;
  hd.height = h;
  hd.bitsPerPixel = bits;
  hd.colorType = bits > 16 ? 2 : 1;
  hd.frameRate = 1250.5f;
  hd.cameraType = 22;
  hd.serialNumber = 40312;
  hd.rawCfa = 0;
  hd.cfaPattern = 0;
  hd.source = 1;
  return hd;
}

// A frame whose samples differ from pixel to pixel and from frame to frame, within `bits`.
std::vector<uint8_t> Pattern(int w, int h, int bits, int seed) {
  // Worked for 12 bits: 2 bytes per pixel, one sample of 2 bytes, mask 0xFFF. For 24 bits: 3 bytes
  // per pixel, three samples of 1 byte, mask 0xFF.
  int bpp = GFileBytesPerPixel(bits);
  std::vector<uint8_t> px(size_t(w) * h * bpp);
  int spp = bits > 16 ? 3 : 1, bps = bpp / spp;
  int perSample = bits / spp;
  unsigned mask = perSample >= 16 ? 0xFFFF : (1u << perSample) - 1;
  // The index counts samples, not pixels or bytes. With seed 1 and 8 bits the first values are
  // 101, 138, 175, 212, 249 and then 286 & 255 = 30. Two-byte samples are stored low byte first.
  for (size_t i = 0; i < px.size() / bps; ++i) {
    unsigned v = unsigned(i * 37 + seed * 101 + (i / w) * 11) & mask;
    if (bps == 1) px[i] = uint8_t(v);
    else { px[2 * i] = uint8_t(v); px[2 * i + 1] = uint8_t(v >> 8); }
  }
  return px;
}

// Smooth frame for the lossy codecs.
std::vector<uint8_t> Smooth(int w, int h, int bits, int seed) {
  // Works on bytes: all bytes of a pixel get the same value, so 24-bit frames are grey. Pixel 5 of
  // row 3 with seed 1 is 10 + 3 + 20 = 33. The largest movie frame value here, 32 x 16 with seed
  // 6, is 62 + 15 + 120 = 197, so nothing wraps into a hard edge that a lossy codec would smear.
  int bpp = GFileBytesPerPixel(bits);
  std::vector<uint8_t> px(size_t(w) * h * bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * bpp; ++x) px[size_t(y) * w * bpp + x] = uint8_t((x / bpp) * 2 + y + seed * 20);
  return px;
}

// The loop runs over a, so b must be at least as long.
int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
  return d;
}

struct RoundTrip {
  int type;
  const char* ext;
  int bits;
  bool cameraFields;  // the format keeps the camera fields
};

}  // namespace

// Each case goes through write, header read, pixel read and page count. The pixels must match
// exactly, which is why Pattern with its hard steps can be used instead of Smooth.
TEST(ImageFile, LosslessTypesReadBackBitExactWithTheirHeader) {
  const RoundTrip cases[] = {
      {GFT_TIFF, "tif", 8, true},  {GFT_TIFF, "tif", 12, true}, {GFT_TIFF, "tif", 16, true},
      {GFT_TIFF, "tif", 24, true}, {GFT_TIFF, "tif", 48, true}, {GFT_PNG, "png", 8, true},
      {GFT_PNG, "png", 16, true},  {GFT_PNG, "png", 24, true},  {GFT_PNG, "png", 36, true},
      {GFT_BMP, "bmp", 8, false},  {GFT_BMP, "bmp", 24, false}, {GFT_GLA, "gla", 16, true},
  };
  TempDir tmp;
  // A BMP row is padded to a multiple of 4 bytes: 37 grey pixels take 37 bytes padded to 40, and
  // at 24 bits 111 padded to 112. A reader that forgets the padding shifts each row after the
  // first.
  const int w = 37, h = 11;  // odd width: BMP row padding, TIFF and PNG strides
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.bits));
    // The depth is part of the name, as in f12.tif, so cases of one type do not overwrite each
    // other.
    std::string path = tmp / ("f" + std::to_string(c.bits) + "." + c.ext);
    _GFILE_HEADER hd = Header(w, h, c.bits);
    auto px = Pattern(w, h, c.bits, 1);
    ASSERT_EQ(WriteGFile(path.c_str(), 0, c.type, &hd, nullptr, 0, px.data(), 1), GF_OK);
    _GFILE_HEADER back{};
    ASSERT_EQ(ReadGFileHeader(path.c_str(), c.type, &back), GF_OK);
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.height, h);
    EXPECT_EQ(back.bitsPerPixel, c.bits);
    EXPECT_EQ(back.colorType, c.bits > 16 ? 2 : 1);
    // BMP is the type whose cases skip these checks; its size and depth are still compared above.
    if (c.cameraFields) {
      EXPECT_EQ(back.cameraType, 22u);
      EXPECT_EQ(back.serialNumber, 40312u);
      EXPECT_FLOAT_EQ(back.frameRate, 1250.5f);
      EXPECT_EQ(back.source, 1u);
    }
    // The fill value makes bytes that the reader left untouched show up as a difference in the
    // comparison below.
    std::vector<uint8_t> out(px.size(), 0xEE);
    // Rows without padding: at 24 bits 37 * 11 * 3 = 1221 bytes over 11 rows gives 111 per row.
    const int row = int(px.size() / h);
    ASSERT_EQ(ReadGFilePages(path.c_str(), c.type, 0, 1, row, h, out.data(), nullptr), GF_OK);
    EXPECT_EQ(out, px);
    int pages = 0;
    EXPECT_EQ(GetNumberOfPages(path.c_str(), &pages), GF_OK);
    EXPECT_EQ(pages, 1);
  }
}

// Three different channel values make the order visible: a writer that copied memory order would
// put 10 20 30 into the file.
TEST(ImageFile, ColourIsBlueFirstInMemoryAndRedFirstInTheFile) {
  TempDir tmp;
  std::string path = tmp / "c.tif";
  _GFILE_HEADER hd = Header(1, 1, 24);
  const uint8_t px[3] = {10, 20, 30};  // blue, green, red
  ASSERT_EQ(WriteGFile(path.c_str(), 0, GFT_TIFF, &hd, nullptr, 0, px, 1), GF_OK);
  // Uncompressed single strip: the last three bytes of pixel data are R G B somewhere in the
  // file; find the red-first triple.
  FILE* f = fopen(path.c_str(), "rb");
  std::vector<uint8_t> bytes(4096);
  // Shrinks the buffer to what was read, so the search does not run over the zero bytes behind the
  // file's end.
  bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
  fclose(f);
  const uint8_t rgb[3] = {30, 20, 10};
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), rgb, rgb + 3), bytes.end());
}

TEST(ImageFile, TiffSamplesAreWhatLibtiffReadsInEveryRowOfEveryStrip) {
  // Frames larger than one strip, widths that leave pixels after the last whole block of the
  // colour turn: every sample libtiff reads from the file is the frame's, red first, deep
  // samples scaled to 16 bits; and the library reads every strip back to the frame.
  struct Case {
    int w, h, bits;
  };
  // The six large widths are no multiples of 4: 1001 and 997 leave 1 pixel, 998 leaves 2, 999 and
  // 1003 leave 3. The two small frames have rows of only 12 bytes.
  const Case cases[] = {{1001, 700, 8}, {999, 600, 16}, {1003, 500, 12}, {1001, 700, 24},
                        {997, 400, 48}, {998, 300, 36}, {4, 3, 24},      {2, 5, 48}};
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + ", " + std::to_string(c.bits) + " bits");
    const std::string path = tmp / "s.tif";
    _GFILE_HEADER hd = Header(c.w, c.h, c.bits);
    const auto px = Pattern(c.w, c.h, c.bits, 3);
    ASSERT_EQ(WriteGFile(path.c_str(), 0, GFT_TIFF, &hd, nullptr, 0, px.data(), 1), GF_OK);
    // For 36 bits this gives 3 samples of 2 bytes with 12 significant bits each; for 16 bits one
    // sample of 2 bytes, all significant.
    const int spp = c.bits > 16 ? 3 : 1, bps = GFileBytesPerPixel(c.bits) / spp, sig = c.bits / spp;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    ASSERT_TRUE(t);
    // Makes sure the large frames really cross strip borders; the 3 and 5 row frames may fit into
    // one strip.
    if (c.h > 100) {
      EXPECT_GT(TIFFNumberOfStrips(t), 1u);
    }
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
    // The indexing below relies on this tight row layout. At 998 pixels and 36 bits a row is 998 *
    // 3 * 2 = 5988 bytes.
    ASSERT_EQ(row.size(), size_t(c.w) * spp * bps);
    // Differences are counted and checked once after the loops, so a broken frame gives one
    // failure instead of one per sample.
    int wrong = 0;
    for (int y = 0; y < c.h; ++y) {
      ASSERT_GE(TIFFReadScanline(t, row.data(), uint32_t(y), 0), 0);
      for (int x = 0; x < c.w; ++x) {
        // At 24 bits, pixel 1 of row 0 and k = 0 compare file byte 3, its red, with frame byte (1
        // * 3 + 2) = 5, the red in memory. Grey frames have spp = 1, so both positions agree.
        for (int k = 0; k < spp; ++k) {
          // Sample k of the file is sample spp - 1 - k of the frame (B G R in memory).
          const size_t from = ((size_t(y) * c.w + x) * spp + size_t(spp - 1 - k)) * bps;
          const size_t to = (size_t(x) * spp + size_t(k)) * bps;
          unsigned want = px[from], got = row[to];
          if (bps == 2) {
            want |= unsigned(px[from + 1]) << 8;
            got |= unsigned(row[to + 1]) << 8;
            // Scales to 16 bits by repeating the top bits below the value: for 12 bits 0xABC
            // becomes 0xABC0 | 0xA = 0xABCA, and the maximum 0xFFF becomes 0xFFFF. The second
            // shift needs sig to be at least 8.
            if (sig < 16) want = ((want << (16 - sig)) | (want >> (2 * sig - 16))) & 0xFFFF;
          }
          wrong += want != got;
        }
      }
    }
    TIFFClose(t);
    EXPECT_EQ(wrong, 0);
    std::vector<uint8_t> out(px.size(), 0xEE);
    const int bytesPerLine = int(px.size() / size_t(c.h));
    ASSERT_EQ(ReadGFilePages(path.c_str(), GFT_TIFF, 0, 1, bytesPerLine, c.h, out.data(), nullptr), GF_OK);
    EXPECT_EQ(out, px);
  }
}

// One plain image type and two raw types must carry the same two fields. The values 1 and 3 differ
// from the zeros of Header and of a cleared result, so a field that is not stored cannot pass.
TEST(ImageFile, RawCfaFieldsTravelWithTheFile) {
  TempDir tmp;
  for (int type : {GFT_TIFF, GFT_QRW, GFT_TP2}) {
    SCOPED_TRACE(type);
    char ext[128];
    GetExtFromGFileType(type, ext);
    std::string path = tmp / (std::string("r.") + ext);
    _GFILE_HEADER hd = Header(8, 6, 16);
    hd.rawCfa = 1;
    hd.cfaPattern = 3;
    std::vector<uint8_t> px = Pattern(8, 6, 16, 2);
    // This type is given border bytes behind the pixels: 8 * 6 * 2 = 96 pixel bytes come first,
    // then kGFileBorderBytes more, so the writer finds them in the buffer.
    if (type == GFT_TP2) px.resize(px.size() + kGFileBorderBytes, 0x5A);
    ASSERT_EQ(WriteGFile(path.c_str(), 0, type, &hd, nullptr, 0, px.data(), 1), GF_OK);
    _GFILE_HEADER back{};
    ASSERT_EQ(ReadGFileHeader(path.c_str(), type, &back), GF_OK);
    EXPECT_EQ(back.rawCfa, 1u);
    EXPECT_EQ(back.cfaPattern, 3u);
  }
}

TEST(ImageFile, MultiPageContainerKeepsEveryPageAndTheBorderData) {
  TempDir tmp;
  const int w = 9, h = 5, frames = 6;
  for (int type : {GFT_QPW, GFT_QCW}) {
    char ext[128];
    GetExtFromGFileType(type, ext);
    std::string path = tmp / (std::string("m.") + ext);
    _GFILE_HEADER hd = Header(w, h, 16);
    // Pages are written in order from 0, each with its own seed, so a page read from the wrong
    // place differs from the expected one.
    for (int k = 0; k < frames; ++k) {
      auto px = Pattern(w, h, 16, k);
      ASSERT_EQ(WriteGFile(path.c_str(), k, type, &hd, nullptr, 0, px.data(), frames), GF_OK);
    }
    int pages = 0;
    ASSERT_EQ(GetNumberOfPages(path.c_str(), &pages), GF_OK);
    EXPECT_EQ(pages, frames);
    // First, middle and last page, read without reading the ones between.
    for (int k : {0, 3, 5}) {
      std::vector<uint8_t> out(size_t(w) * h * 2);
      ASSERT_EQ(ReadGFilePages(path.c_str(), type, k, 1, w * 2, h, out.data(), nullptr), GF_OK);
      EXPECT_EQ(out, Pattern(w, h, 16, k)) << "page " << k;
    }
    std::vector<uint8_t> out(size_t(w) * h * 2);
    // Page numbers start at 0, so the count itself is the first number past the end.
    EXPECT_NE(ReadGFilePages(path.c_str(), type, frames, 1, w * 2, h, out.data(), nullptr), GF_OK);
  }
  // Frames of a multi-frame file come in order: a skipped frame is refused.
  std::string path = tmp / "skip.qpw";
  _GFILE_HEADER hd = Header(w, h, 8);
  auto px = Pattern(w, h, 8, 0);
  // The file is announced with 3 frames and holds frame 0, so the next one accepted is 1; the call
  // below offers 2.
  ASSERT_EQ(WriteGFile(path.c_str(), 0, GFT_QPW, &hd, nullptr, 0, px.data(), 3), GF_OK);
  EXPECT_NE(WriteGFile(path.c_str(), 2, GFT_QPW, &hd, nullptr, 0, px.data(), 3), GF_OK);
}

TEST(ImageFile, JpegReadsBackWithinATolerance) {
  TempDir tmp;
  // The codec setting is kept by the library between calls. Setting it here keeps the tolerance
  // below independent of what an earlier test chose.
  _CODEC_INFO c{148, 0, CodecFourCC('j', 'p', 'e', 'g'), 0, 9500, "Photo - JPEG"};
  SetGCompressionCodec(GFT_JPEG, &c);
  for (int bits : {8, 24}) {
    std::string path = tmp / ("j" + std::to_string(bits) + ".jpg");
    _GFILE_HEADER hd = Header(32, 16, bits);
    auto px = Smooth(32, 16, bits, 1);
    ASSERT_EQ(WriteGFile(path.c_str(), 0, GFT_JPEG, &hd, nullptr, 0, px.data(), 1), GF_OK);
    _GFILE_HEADER back{};
    ASSERT_EQ(ReadGFileHeader(path.c_str(), GFT_JPEG, &back), GF_OK);
    EXPECT_EQ(back.bitsPerPixel, bits);
    EXPECT_EQ(back.serialNumber, 40312u);
    std::vector<uint8_t> out(px.size());
    ASSERT_EQ(ReadGFilePages(path.c_str(), GFT_JPEG, 0, 1, int(px.size() / 16), 16, out.data(), nullptr), GF_OK);
    // JPEG is lossy, so the largest difference of a byte is limited instead of asking for
    // equality.
    EXPECT_LE(MaxDiff(out, px), 12) << bits;
  }
  // 16-bit samples have no JPEG form.
  _GFILE_HEADER hd = Header(4, 4, 16);
  auto px = Pattern(4, 4, 16, 0);
  EXPECT_EQ(WriteGFile((tmp / "x.jpg").c_str(), 0, GFT_JPEG, &hd, nullptr, 0, px.data(), 1), GF_UNSUPPORTED);
}

// A movie is built by one WriteGFile call per frame, each with the total, and the call for the
// last frame completes it. Only then are pages counted and read.
TEST(ImageFile, MoviesCountTheirFramesAndReadAnyPage) {
  TempDir tmp;
  const int w = 32, h = 16, frames = 7;
  const struct { int type; const char* name; int bits; } cases[] = {
      {GFT_AVI, "a.avi", 8}, {GFT_AVI_CODEC, "b.avi", 24}, {GFT_MOV, "c.mov", 24},
      {GFT_MOV, "d.mov", 16}, {GFT_MPEG, "e.mpg", 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = tmp / c.name;
    _GFILE_HEADER hd = Header(w, h, c.bits);
    for (int k = 0; k < frames; ++k) {
      auto px = Smooth(w, h, c.bits, k);
      ASSERT_EQ(WriteGFile(path.c_str(), k, c.type, &hd, nullptr, 0, px.data(), frames), GF_OK) << k;
    }
    int pages = 0;
    ASSERT_EQ(GetNumberOfPages(path.c_str(), &pages), GF_OK);
    EXPECT_EQ(pages, frames);
    _GFILE_HEADER back{};
    ASSERT_EQ(ReadGFileHeader(path.c_str(), c.type, &back), GF_OK);
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.height, h);
    // The 16-bit grey case comes back as 8 bits and the 24-bit cases stay at 24.
    const int stored = c.bits > 16 ? 24 : 8;  // movies hold 8 bits per sample
    EXPECT_EQ(back.bitsPerPixel, stored);
    if (c.type != GFT_MPEG) {
      EXPECT_EQ(back.serialNumber, 40312u);
    }
    // The 16-bit case stops at the header: its source has two bytes per pixel while the stored
    // movie has one, so the buffers cannot be compared byte by byte.
    if (c.bits == 8 || c.bits == 24) {
      std::vector<uint8_t> out(size_t(w) * h * GFileBytesPerPixel(stored));
      // Page 4 is asked for first, so the reader has to reach a frame in the middle without the
      // caller stepping through those before it.
      ASSERT_EQ(ReadGFilePages(path.c_str(), c.type, 4, 1, int(out.size() / h), h, out.data(), nullptr), GF_OK);
      EXPECT_LE(MaxDiff(out, Smooth(w, h, c.bits, 4)), 24);
      EXPECT_NE(ReadGFilePages(path.c_str(), c.type, frames, 1, int(out.size() / h), h, out.data(), nullptr), GF_OK);
    }
  }
}

TEST(ImageFile, TruncatedAndForeignFilesAreRefused) {
  TempDir tmp;
  const int w = 40, h = 30;
  const struct { int type; const char* ext; int bits; } cases[] = {
      {GFT_TIFF, "tif", 16}, {GFT_PNG, "png", 24}, {GFT_JPEG, "jpg", 24},
      {GFT_BMP, "bmp", 24},  {GFT_QPW, "qpw", 16}, {GFT_AVI, "avi", 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    std::string path = tmp / (std::string("t.") + c.ext);
    _GFILE_HEADER hd = Header(w, h, c.bits);
    auto px = Smooth(w, h, c.bits, 0);
    // The single-image types get the same three calls as the movie and the container, and each
    // call has to succeed.
    for (int k = 0; k < 3; ++k)
      ASSERT_EQ(WriteGFile(path.c_str(), k, c.type, &hd, nullptr, 0, px.data(), 3), GF_OK);
    // Keeps the first third, so the signature at the start survives and the reader has to notice
    // the missing rest.
    fs::resize_file(path, fs::file_size(path) / 3);
    // The 64 extra bytes are a guard zone: a reader that writes past the frame changes their fill
    // value.
    std::vector<uint8_t> out(px.size() + 64, 0xEE);
    _GFILE_HEADER back{};
    int header = ReadGFileHeader(path.c_str(), c.type, &back);
    // Damage may be noticed at the header or at the pixels. A header error is carried on as the
    // result, so either stage satisfies the check below.
    int pages = header == GF_OK ? ReadGFilePages(path.c_str(), c.type, 0, 1, int(px.size() / h), h, out.data(), nullptr) : header;
    if (c.type == GFT_AVI && pages == GF_OK) {
      // A cut movie may still hold its first frame; its last one is gone.
      pages = ReadGFilePages(path.c_str(), c.type, 2, 1, int(px.size() / h), h, out.data(), nullptr);
    }
    EXPECT_NE(pages, GF_OK);
    for (size_t i = px.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);  // nothing past the frame
    // The same bytes under a name of another type are refused as well.
    std::string foreign = tmp / (std::string("t_") + c.ext + ".tif");
    fs::copy_file(path, foreign);
    _GFILE_HEADER f{};
    // A TIFF copied to another .tif name is no foreign file, so that case is left out.
    if (c.type != GFT_TIFF) {
      EXPECT_NE(ReadGFileHeader(foreign.c_str(), GFT_TIFF, &f), GF_OK);
    }
  }
  _GFILE_HEADER back{};
  // A missing file has its own code, apart from the codes for damaged content.
  EXPECT_EQ(ReadGFileHeader((tmp / "missing.png").c_str(), GFT_PNG, &back), GF_CANNOT_OPEN);
}

TEST(ImageFile, ShortDestinationRowsOrLinesAreRefused) {
  TempDir tmp;
  std::string path = tmp / "s.png";
  // Ten pixels of 2 bytes make rows of 20 bytes, 80 for the frame.
  _GFILE_HEADER hd = Header(10, 4, 16);
  auto px = Pattern(10, 4, 16, 0);
  ASSERT_EQ(WriteGFile(path.c_str(), 0, GFT_PNG, &hd, nullptr, 0, px.data(), 1), GF_OK);
  std::vector<uint8_t> out(200, 0xEE);
  // One byte per row too few, then one line too few. The buffer itself is large enough, so the
  // refusal has to come from the sizes passed in.
  EXPECT_EQ(ReadGFilePages(path.c_str(), GFT_PNG, 0, 1, 19, 4, out.data(), nullptr), GF_TOO_SMALL);
  EXPECT_EQ(ReadGFilePages(path.c_str(), GFT_PNG, 0, 1, 20, 3, out.data(), nullptr), GF_TOO_SMALL);
  // The refusal must come before anything is copied, not after the first rows.
  for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
  // A wider destination row keeps the image at the start of each row.
  ASSERT_EQ(ReadGFilePages(path.c_str(), GFT_PNG, 0, 1, 24, 4, out.data(), nullptr), GF_OK);
  // Row 1 starts at byte 24 of the destination and byte 20 of the source. Bytes 20 to 23 of the
  // destination lie between the rows and must keep their fill value.
  EXPECT_EQ(0, memcmp(out.data() + 24, px.data() + 20, 20));
  EXPECT_EQ(out[20], 0xEE);
}

TEST(ImageFile, ImpossibleHeadersAreNotWritten) {
  TempDir tmp;
  // Only 64 bytes stand behind these headers, while a 4 x 4 frame at 64 bits would need 128 and
  // the widest case 1048576. The header must therefore be refused before a pixel is read.
  uint8_t px[64] = {};
  const struct { int w, h, bits; } cases[] = {{0, 4, 8}, {4, -1, 8}, {4, 4, 0}, {4, 4, 32}, {4, 4, 64}, {1 << 20, 1, 8}};
  for (const auto& c : cases) {
    _GFILE_HEADER hd = Header(c.w, c.h, c.bits);
    EXPECT_NE(WriteGFile((tmp / "bad.tif").c_str(), 0, GFT_TIFF, &hd, nullptr, 0, px, 1), GF_OK);
  }
  _GFILE_HEADER hd = Header(4, 4, 8);
  EXPECT_EQ(WriteGFile((tmp / "bad.xyz").c_str(), 0, 99, &hd, nullptr, 0, px, 1), GF_BAD_ARGUMENT);
}

TEST(ImageFile, TypeIdsAndExtensions) {
  // The text after the last dot decides, in either case, and only the listed three-letter forms
  // count: a.b.bmp is a BMP while x.tiff and x.jpeg give 0.
  const struct { const char* name; int type; } names[] = {
      {"x.TIF", GFT_TIFF}, {"a.b.bmp", GFT_BMP}, {"a.Jpg", GFT_JPEG}, {"p.png", GFT_PNG},
      {"t.tp2", GFT_TP2},  {"g.gla", GFT_GLA},   {"q.qpw", GFT_QPW},  {"q.QRW", GFT_QRW},
      {"m.avi", GFT_AVI},  {"q.qcw", GFT_QCW},   {"m.mpg", GFT_MPEG}, {"m.mov", GFT_MOV},
      {"x.tiff", 0},       {"x.jpeg", 0},        {"noext", 0},
  };
  for (const auto& n : names) EXPECT_EQ(GetGFileTypeFromExt(n.name), n.type) << n.name;
  // Two types share the extension avi, so going from type to extension and back does not always
  // return the same type: GFT_AVI_CODEC comes back as GFT_AVI.
  const struct { int type; const char* ext; } exts[] = {{GFT_AVI_CODEC, "avi"}, {GFT_MPEG, "mpg"}, {GFT_TIFF, "tif"}, {7, ""}};
  for (const auto& e : exts) {
    // The old text shows that an unknown type must overwrite the buffer with an empty string
    // rather than leave it alone.
    char ext[128] = "junk";
    GetExtFromGFileType(e.type, ext);
    EXPECT_STREQ(ext, e.ext);
  }
  // Zero means supported here; an unknown type gives a non-zero value.
  EXPECT_EQ(IsGFileTypeSupported(GFT_MOV), 0);
  EXPECT_NE(IsGFileTypeSupported(7), 0);
}

TEST(ImageFile, CodecsAreKeptPerTypeAndListed) {
  _CODEC_INFO a{148, 0, CodecFourCC('p', 'n', 'g', ' '), 0, 5000, "PNG"};
  _CODEC_INFO b{148, 0, CodecFourCC('M', 'J', 'P', 'G'), 0, 7000, "Motion JPEG"};
  // Both codecs are set before either is read back. With one shared slot the MOV query would
  // return the second one.
  ASSERT_EQ(SetGCompressionCodec(GFT_MOV, &a), GF_OK);
  ASSERT_EQ(SetGCompressionCodec(GFT_AVI_CODEC, &b), GF_OK);
  _CODEC_INFO out{};
  ASSERT_EQ(GetGCompressionCodec(GFT_MOV, &out), GF_OK);
  EXPECT_EQ(out.codecType, a.codecType);
  EXPECT_EQ(out.quality, 5000u);
  ASSERT_EQ(GetGCompressionCodec(GFT_AVI_CODEC, &out), GF_OK);
  EXPECT_EQ(out.codecType, b.codecType);
  EXPECT_EQ(out.quality, 7000u);
  EXPECT_NE(GetGCompressionCodec(GFT_TIFF, &out), GF_OK);

  for (int type : {GFT_MOV, GFT_AVI_CODEC}) {
    std::vector<_CODEC_INFO> list(128);
    // The count goes in as the room in the list and comes out as the number of entries filled.
    int count = 128;
    ASSERT_EQ(EnumGCompressionCodecs(type, list.data(), &count), GF_OK);
    EXPECT_GT(count, 0);
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(list[i].size, 148u);
      EXPECT_NE(list[i].codecType, 0u);
      EXPECT_GT(strlen(list[i].name), 0u);
    }
    // With room for two the call still succeeds and must not report more than that.
    int two = 2;
    ASSERT_EQ(EnumGCompressionCodecs(type, list.data(), &two), GF_OK);
    EXPECT_LE(two, 2);
  }
  // A movie written with the chosen codec reads back.
  TempDir tmp;
  // Relies on the PNG codec that was set for MOV at the start of the test. With a lossy codec the
  // exact comparison at the end would fail.
  std::string path = tmp / "png.mov";
  _GFILE_HEADER hd = Header(16, 8, 24);
  auto px = Pattern(16, 8, 24, 3);
  for (int k = 0; k < 2; ++k) ASSERT_EQ(WriteGFile(path.c_str(), k, GFT_MOV, &hd, nullptr, 0, px.data(), 2), GF_OK);
  std::vector<uint8_t> back(px.size());
  ASSERT_EQ(ReadGFilePages(path.c_str(), GFT_MOV, 1, 1, 48, 8, back.data(), nullptr), GF_OK);
  EXPECT_EQ(back, px);  // PNG in MOV is lossless
}

namespace {

using zrtest::SmallDisk;

// Noise does not compress: every writer needs its full size on the disk.
std::vector<uint8_t> Noise(size_t n, unsigned seed) {
  // The bytes depend only on the seed, so a test can make the same page again for comparison. Bits
  // 16 to 23 are used because the low bits of such a generator repeat quickly. Seed 1 gives
  // 1103527590, whose first byte is 198.
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = uint8_t(seed >> 16);
  }
  return v;
}

}  // namespace

// Tells three failures apart: a folder that does not exist, a disk that fills up while writing,
// and a disk with no room from the start. The first part needs no mount and runs even where the
// rest is skipped.
TEST(ImageFile, WritersThatCannotWriteTheWholeFileFailAndLeaveNoCutFile) {
  TempDir tmp;
  // An unwritable folder: nothing is created and the failure says so.
  {
    const std::string missing = tmp / "no/such/folder/x.";
    _GFILE_HEADER hd = Header(16, 8, 24);
    auto px = Pattern(16, 8, 24, 0);
    for (int type : {GFT_TIFF, GFT_PNG, GFT_JPEG, GFT_BMP, GFT_QPW, GFT_AVI, GFT_MOV, GFT_MPEG}) {
      char ext[128];
      GetExtFromGFileType(type, ext);
      EXPECT_EQ(WriteGFile((missing + ext).c_str(), 0, type, &hd, nullptr, 0, px.data(), 2), GF_CANNOT_OPEN) << ext;
    }
  }
  // Lies inside tmp and is declared after it, so it is destroyed first, before tmp removes its
  // folder.
  SmallDisk disk(tmp / "disk", 512 * 1024);
  if (disk.dir.empty()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  // In bytes: 160 * 120 * 3 = 57600 and 160 * 120 * 2 = 38400, against 24 * 1024 = 24576 left
  // free.
  const int w = 160, h = 120;  // 57 KB at 24 bits, 38 KB at 16: more than is left
  disk.FillLeaving(24 * 1024);
  const struct { int type; int bits; int frames; } cases[] = {
      {GFT_TIFF, 24, 1}, {GFT_TIFF, 12, 1}, {GFT_PNG, 24, 1}, {GFT_PNG, 16, 1}, {GFT_JPEG, 24, 1},
      {GFT_BMP, 24, 1},  {GFT_GLA, 16, 1},  {GFT_AVI, 24, 8}, {GFT_MOV, 24, 8}, {GFT_MPEG, 24, 8},
  };
  // PNG is lossless, so the noise keeps its size in the MOV case, and JPEG gets the highest
  // quality used in these tests. Low quality could shrink the frames until they fit.
  _CODEC_INFO png{148, 0, CodecFourCC('p', 'n', 'g', ' '), 0, 10000, "PNG"};
  _CODEC_INFO jpeg{148, 0, CodecFourCC('j', 'p', 'e', 'g'), 0, 10000, "Photo - JPEG"};
  ASSERT_EQ(SetGCompressionCodec(GFT_MOV, &png), GF_OK);
  ASSERT_EQ(SetGCompressionCodec(GFT_JPEG, &jpeg), GF_OK);
  for (const auto& c : cases) {
    char ext[128];
    GetExtFromGFileType(c.type, ext);
    SCOPED_TRACE(std::string(ext) + " " + std::to_string(c.bits));
    const std::string path = disk.dir + "/full." + ext;
    _GFILE_HEADER hd = Header(w, h, c.bits);
    int r = GF_OK;
    // Movies may take some frames before the disk is full, so the loop stops at the first failure.
    // An error that shows up only on completing the file has to be returned by the last call.
    for (int k = 0; k < c.frames && r == GF_OK; ++k) {
      auto px = Noise(size_t(w) * h * GFileBytesPerPixel(c.bits), unsigned(k + 1));
      r = WriteGFile(path.c_str(), k, c.type, &hd, nullptr, 0, px.data(), c.frames);
    }
    EXPECT_EQ(r, GF_WRITE_FAILED);
    // The removal also matters for the next case, which needs the space back to start from the
    // same free room.
    EXPECT_FALSE(fs::exists(path));
  }
  // A multi-page file that fills the disk keeps its whole pages, counted, and nothing else.
  const std::string path = disk.dir + "/pages.qpw";
  // Two pages need 68 + 20000 = 20068 bytes and fit into 24576; a third would need 30068.
  _GFILE_HEADER hd = Header(100, 100, 8);  // 10 KB a page: two fit
  int r = GF_OK, written = 0;
  for (int k = 0; k < 5 && r == GF_OK; ++k) {
    auto px = Noise(100 * 100, unsigned(k + 7));
    r = WriteGFile(path.c_str(), k, GFT_QPW, &hd, nullptr, 0, px.data(), 5);
    if (r == GF_OK) ++written;
  }
  EXPECT_EQ(r, GF_WRITE_FAILED);
  ASSERT_GT(written, 0);
  int pages = 0;
  ASSERT_EQ(GetNumberOfPages(path.c_str(), &pages), GF_OK);
  EXPECT_EQ(pages, written);
  std::vector<uint8_t> out(100 * 100);
  ASSERT_EQ(ReadGFilePages(path.c_str(), GFT_QPW, written - 1, 1, 100, 100, out.data(), nullptr), GF_OK);
  // Page k was made with seed k + 7, so with two pages written the last one is made again with
  // seed 8.
  EXPECT_EQ(out, Noise(100 * 100, unsigned(written - 1 + 7)));
  // The exact size shows that the part of the failed page already on the disk was cut off again:
  // two pages leave 20068 bytes.
  EXPECT_EQ(fs::file_size(path), 68u + size_t(written) * 100 * 100);

  // No room at all: even the first bytes of a file cannot be written. That is a full disk as
  // well, never a folder that cannot be written, and no file is left.
  disk.FillLeaving(0);
  _GFILE_HEADER small = Header(16, 8, 24);
  auto px = Noise(16 * 8 * 3, 3);
  // The frame is only 16 * 8 * 3 = 384 bytes and the total is 1, so the first call is also the one
  // that completes a movie and must report the failure.
  for (int type : {GFT_TIFF, GFT_PNG, GFT_JPEG, GFT_BMP, GFT_GLA, GFT_AVI, GFT_MOV, GFT_MPEG}) {
    char ext[128];
    GetExtFromGFileType(type, ext);
    SCOPED_TRACE(ext);
    const std::string none = disk.dir + "/none." + ext;
    EXPECT_EQ(WriteGFile(none.c_str(), 0, type, &small, nullptr, 0, px.data(), 1), GF_WRITE_FAILED);
    EXPECT_FALSE(fs::exists(none));
  }
}

namespace {

// Largest single allocation while `g_trackAlloc` is set (address-sanitizer builds only).
std::atomic<bool> g_trackAlloc{false};
std::atomic<size_t> g_largestAlloc{0};
#ifdef ZR_TRACK_ALLOC
// Runs inside the allocator for each allocation of the process. It must not allocate itself, since
// that would enter the hook again.
void OnMalloc(const volatile void*, size_t n) {
  if (!g_trackAlloc) return;
  size_t cur = g_largestAlloc;
  // A failed exchange reloads cur, so a larger value from another thread is kept. With n = 500 and
  // cur = 300, a concurrent 700 makes the exchange fail, cur becomes 700 and the loop ends.
  while (n > cur && !g_largestAlloc.compare_exchange_weak(cur, n)) {}
}
// The installer takes hooks in pairs; freeing does not change the largest size.
void OnFree(const volatile void*) {}
#endif

// Highest byte first, as PNG wants it: 13 becomes 00 00 00 0D.
void Put32Be(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(char(v >> (8 * i)));
}
// Lowest byte first, for the II byte order of TinyTiff: 8 becomes 08 00 00 00.
void Put32Le(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
}

// PNG chunk with a correct CRC (zlib's polynomial, computed here).
std::string PngChunk(const char* type, const std::string& data) {
  // The checksum covers the type and the data but not the length, so these two are joined first
  // and the length is put in front afterwards.
  std::string body = std::string(type, 4) + data;
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : body) {
    crc ^= c;
    // 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch. After the final inversion an empty IEND chunk gets AE 42 60 82.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  std::string out;
  Put32Be(out, uint32_t(data.size()));
  out += body;
  Put32Be(out, crc ^ 0xFFFFFFFFu);
  return out;
}

std::string PngHead(uint32_t w, uint32_t h, int depth, int colourType) {
  std::string ihdr;
  Put32Be(ihdr, w);
  Put32Be(ihdr, h);
  // Depth and colour type are followed by compression, filter and interlace, all 0. With the two
  // sizes that makes the 13 bytes of an IHDR chunk, so the whole head is 8 + 12 + 13 = 33 bytes.
  ihdr += {char(depth), char(colourType), 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr);
}

// Little-endian TIFF of one grey 8-bit strip with the given fields and `data` after the IFD.
std::string TinyTiff(uint32_t w, uint32_t h, uint16_t compression, uint32_t stripBytes, const std::string& data) {
  const uint16_t n = 9;
  // Header 8, entry count 2, nine entries of 12 bytes and the link of 4 put the data at byte 122.
  // Adding an entry means changing n, and the offset follows.
  const uint32_t dataAt = 8 + 2 + 12 * n + 4;
  const struct { uint16_t tag, type; uint32_t value; } e[n] = {
      {256, 4, w}, {257, 4, h}, {258, 3, 8}, {259, 3, compression}, {262, 3, 1},
      {273, 4, dataAt}, {277, 3, 1}, {278, 4, h}, {279, 4, stripBytes},
  };
  // The length is given because the last byte of the signature is zero and would otherwise be
  // dropped.
  std::string s("II*\0", 4);
  Put32Le(s, 8);
  s += {char(n), 0};
  // Each entry is tag, type, count and value in 2 + 2 + 4 + 4 bytes, in ascending tag order as
  // TIFF asks. Short values may be written as 32 bits because in little-endian order they then sit
  // in the first two bytes of the field.
  for (const auto& x : e) {
    s += {char(x.tag), char(x.tag >> 8), char(x.type), 0};
    Put32Le(s, 1);
    Put32Le(s, x.value);
  }
  // A link of 0 ends the list of directories, so the file has one page.
  Put32Le(s, 0);
  return s + data;
}

}  // namespace

TEST(ImageFile, ForgedSizesAreRefusedAsDamagedWithoutHugeAllocations) {
#ifdef ZR_TRACK_ALLOC
  // Static, so the hooks are installed once even when the test is repeated in one process.
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  ASSERT_TRUE(hooked);
#endif
  // A 55-byte PNG whose text chunk claims 1.9 GB.
  std::string text = PngHead(1, 1, 8, 0);
  Put32Be(text, 0x71C71C71u);
  text += "tEXtComment\0ab";
  // The head takes 33 bytes, the length 4 and the chunk text 11, together 48; resize fills up to
  // 55 with zeros.
  text.resize(55);
  // Jpeg start of frame claiming 60000 x 60000 grey.
  std::string jpeg("\xFF\xD8\xFF\xC0\x00\x0B\x08\xEA\x60\xEA\x60\x01\x01\x11\x00\xFF\xD9", 17);
  // In huge.tif the sizes agree with each other, 30000 * 30000 = 900000000, and only the file's
  // real length contradicts them. The two strip files have a believable 64 x 64 header, one with
  // LZW and one uncompressed, and claim almost 2 GB for a strip of 2 bytes.
  const struct { const char* name; int type; std::string bytes; bool readPixels; } cases[] = {
      {"text.png", GFT_PNG, text, false},
      {"wide.png", GFT_PNG, PngHead(100000, 100000, 16, 6) + PngChunk("IEND", ""), false},
      {"huge.tif", GFT_TIFF, TinyTiff(30000, 30000, 1, 900000000u, "xx"), false},
      {"strip.tif", GFT_TIFF, TinyTiff(64, 64, 5, 0x7FFFFFF0u, "\x80\x01"), true},
      {"strip-raw.tif", GFT_TIFF, TinyTiff(64, 64, 1, 0x7FFFFFF0u, "\x80\x01"), true},
      {"huge.jpg", GFT_JPEG, jpeg, false},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp / c.name;
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    fclose(f);
    // Reset per case and switched on only after the file is written, so the test's own preparation
    // is not counted.
    g_largestAlloc = 0;
    g_trackAlloc = true;
    _GFILE_HEADER back{};
    int r = ReadGFileHeader(path.c_str(), c.type, &back);
    if (c.readPixels) {
      // The header alone is plausible and must be accepted. The damage has to be found when the
      // pixels are read.
      EXPECT_EQ(r, GF_OK);
      std::vector<uint8_t> out(64 * 64);
      r = ReadGFilePages(path.c_str(), c.type, 0, 1, 64, 64, out.data(), nullptr);
    }
    g_trackAlloc = false;
    EXPECT_EQ(r, GF_DAMAGED);
    // 64 << 20 is 64 MB, far below the claimed sizes. A reader that allocates what the file
    // claims, before comparing it with the file's length, goes over this limit.
    EXPECT_LT(g_largestAlloc.load(), size_t(64) << 20);
  }
}

TEST(ImageFile, DeepTiffsOfTheEarlierRawLayoutStillReadAsTheyWereWritten) {
  // Before deep samples were scaled, 9..15-bit samples were stored as they are, without the
  // scale mark in the camera text; such files keep reading back to their values.
  TempDir tmp;
  const std::string path = tmp / "old12.tif";
  const int w = 7, h = 3;
  auto px = Pattern(w, h, 12, 4);
  // Written with libtiff directly, because the library's own writer scales such samples.
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_TRUE(t);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
  // The tag says 16 bits per sample, so the true depth of 12 can only come from the description
  // text set below. The header check relies on that.
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
  TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "ZRGF bits=12 fps=500 cam=22 sn=40312 cfa=0 pat=0 src=1");
  // Rows are 7 * 2 = 14 bytes.
  for (int y = 0; y < h; ++y) TIFFWriteScanline(t, px.data() + size_t(y) * w * 2, uint32_t(y), 0);
  TIFFClose(t);
  _GFILE_HEADER back{};
  ASSERT_EQ(ReadGFileHeader(path.c_str(), GFT_TIFF, &back), GF_OK);
  EXPECT_EQ(back.bitsPerPixel, 12);
  std::vector<uint8_t> out(px.size());
  ASSERT_EQ(ReadGFilePages(path.c_str(), GFT_TIFF, 0, 1, w * 2, h, out.data(), nullptr), GF_OK);
  EXPECT_EQ(out, px);
  // Written now, the same frame is scaled in the file and still reads back to its values.
  _GFILE_HEADER hd = Header(w, h, 12);
  ASSERT_EQ(WriteGFile(path.c_str(), 0, GFT_TIFF, &hd, nullptr, 0, px.data(), 1), GF_OK);
  t = TIFFOpen(path.c_str(), "r");
  ASSERT_TRUE(t);
  std::vector<uint16_t> raw(w);
  ASSERT_GE(TIFFReadScanline(t, raw.data(), 0, 0), 0);
  TIFFClose(t);
  uint16_t first;
  // Takes sample 1 of the frame. Pattern with seed 4 makes it 37 + 404 = 441, and the file must
  // then hold (441 << 4) | (441 >> 8) = 7056 + 1 = 7057.
  memcpy(&first, px.data() + 2, 2);
  EXPECT_EQ(raw[1], uint16_t((first << 4) | (first >> 8)));
  ASSERT_EQ(ReadGFilePages(path.c_str(), GFT_TIFF, 0, 1, w * 2, h, out.data(), nullptr), GF_OK);
  EXPECT_EQ(out, px);
}

TEST(ImageFile, AMovieLeftBeforeItsLastFrameIsFinalisedWhenRead) {
  // An aborted conversion stops calling before its last frame: reading the movie finalises it
  // with the frames it got, and a late frame of that run is refused rather than appended.
  TempDir tmp;
  const int w = 32, h = 16;
  for (int type : {GFT_AVI, GFT_MOV, GFT_MPEG}) {
    char ext[128];
    GetExtFromGFileType(type, ext);
    SCOPED_TRACE(ext);
    const std::string path = tmp / (std::string("aborted.") + ext);
    _GFILE_HEADER hd = Header(w, h, 24);
    // Three of ten announced frames, so the call that would complete the movie never comes.
    for (int k = 0; k < 3; ++k) {
      auto px = Smooth(w, h, 24, k);
      ASSERT_EQ(WriteGFile(path.c_str(), k, type, &hd, nullptr, 0, px.data(), 10), GF_OK);
    }
    int pages = 0;
    // This read is what ends the run. From here on the file counts as complete with three frames.
    ASSERT_EQ(GetNumberOfPages(path.c_str(), &pages), GF_OK);
    EXPECT_EQ(pages, 3);
    std::vector<uint8_t> out(size_t(w) * h * 3);
    EXPECT_EQ(ReadGFilePages(path.c_str(), type, 2, 1, w * 3, h, out.data(), nullptr), GF_OK);
    auto px = Smooth(w, h, 24, 3);
    // Frame 3 would have been the next in order, so it is refused because the run has ended and
    // not because a frame was skipped. The count below shows that the file did not change.
    EXPECT_NE(WriteGFile(path.c_str(), 3, type, &hd, nullptr, 0, px.data(), 10), GF_OK);
    ASSERT_EQ(GetNumberOfPages(path.c_str(), &pages), GF_OK);
    EXPECT_EQ(pages, 3);
  }
}

namespace {

// A failed query gives an empty list, so callers that use the first entry have to check the size
// before.
std::vector<_CODEC_INFO> Codecs(int type) {
  std::vector<_CODEC_INFO> list(128);
  int count = 128;
  if (EnumGCompressionCodecs(type, list.data(), &count) != GF_OK) count = 0;
  list.resize(size_t(count));
  return list;
}

// Collects the whole file before searching, so a text that lies across two reads of 65536 bytes is
// still found. A file that cannot be opened counts as not holding it.
bool FileHolds(const std::string& path, const char* text) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string bytes;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  fclose(f);
  return bytes.find(text) != std::string::npos;
}

// A smooth grey scene with fine texture, moving a little from frame to frame.
std::vector<uint8_t> Scene(int w, int h, int k) {
  // Stays below 256 for the sizes used: at 96 x 64 and k = 5 the peak is at most 40 + 156 + 39 +
  // 12 = 247. A wrap would add hard edges and spoil the average difference measured later.
  std::vector<uint8_t> v(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      v[size_t(y) * w + x] = uint8_t(40 + (x + k) * 150 / w + y * 40 / h + ((x * 7 + y * 13 + k) % 5) * 3);
  return v;
}

}  // namespace

TEST(ImageFile, MovieCodecListsNameEachEncoderOnceAndStartWithACommonOne) {
  for (int type : {GFT_MOV, GFT_AVI_CODEC}) {
    SCOPED_TRACE(type);
    const auto list = Codecs(type);
    // Stops the test on a short list, so taking mov[0] further down is always within bounds.
    ASSERT_GT(list.size(), 1u);
    for (size_t i = 0; i < list.size(); ++i)
      for (size_t j = i + 1; j < list.size(); ++j) {
        EXPECT_NE(list[i].codecType, list[j].codecType) << list[i].name;
        EXPECT_STRNE(list[i].name, list[j].name);
      }
    // Encoders that need a device are not offered.
    for (const auto& c : list) EXPECT_EQ(nullptr, strstr(c.name, "Quick Sync")) << c.name;
  }
  // MOV starts with H.264 (Motion JPEG where FFmpeg has no H.264 encoder), a number that names
  // no codec (the settings' default) writes it, and the highest quality is near lossless.
  const auto mov = Codecs(GFT_MOV);
  EXPECT_TRUE(mov[0].codecType == CodecFourCC('a', 'v', 'c', '1') || mov[0].codecType == CodecFourCC('j', 'p', 'e', 'g'))
      << mov[0].name;
  // Codec number 1 stands for no codec, and quality 10000 is the highest used here. The setting
  // must be accepted, and the choice of the default shows only in the file written below.
  _CODEC_INFO c{148, 0, 1, 0, 10000, ""};
  ASSERT_EQ(GF_OK, SetGCompressionCodec(GFT_MOV, &c));
  TempDir tmp;
  const std::string path = tmp / "default.mov";
  constexpr int kW = 96, kH = 64, kN = 6;
  const _GFILE_HEADER hd = Header(kW, kH, 8);
  for (int k = 0; k < kN; ++k)
    ASSERT_EQ(GF_OK, WriteGFile(path.c_str(), k, GFT_MOV, &hd, nullptr, 0, Scene(kW, kH, k).data(), kN));
  // The code holds its first character in the top byte, so avc1 is unpacked from the highest byte
  // down. The closing 0 makes it a text for FileHolds.
  const char fourcc[5] = {char(mov[0].codecType >> 24), char(mov[0].codecType >> 16), char(mov[0].codecType >> 8),
                          char(mov[0].codecType), 0};
  EXPECT_TRUE(FileHolds(path, fourcc));
  double diff = 0;
  std::vector<uint8_t> back(size_t(kW) * kH);
  for (int k = 0; k < kN; ++k) {
    ASSERT_EQ(GF_OK, ReadGFilePages(path.c_str(), GFT_MOV, k, 1, kW, kH, back.data(), nullptr));
    const auto src = Scene(kW, kH, k);
    for (size_t i = 0; i < back.size(); ++i) diff += std::abs(int(back[i]) - int(src[i]));
  }
  // The mean over 96 * 64 * 6 = 36864 samples, so single samples may be off by more as long as the
  // average stays below one grey level.
  EXPECT_LT(diff / (double(kW) * kH * kN), 1.0);
  // Odd sides, which 4:2:0 cannot hold, are written too.
  const std::string odd = tmp / "odd.mov";
  const _GFILE_HEADER ho = Header(7, 5, 8);
  const auto small = Scene(7, 5, 0);
  // The rows are 7 bytes and the frame 35. The padding an encoder needs for odd sides must not
  // show in the size or the pixels read back.
  for (int k = 0; k < 2; ++k) ASSERT_EQ(GF_OK, WriteGFile(odd.c_str(), k, GFT_MOV, &ho, nullptr, 0, small.data(), 2));
  std::vector<uint8_t> oddBack(35);
  ASSERT_EQ(GF_OK, ReadGFilePages(odd.c_str(), GFT_MOV, 1, 1, 7, 5, oddBack.data(), nullptr));
  for (size_t i = 0; i < oddBack.size(); ++i) EXPECT_NEAR(int(small[i]), int(oddBack[i]), 3) << i;
}

TEST(ImageFile, AMovieCodecThatCannotWriteTheContainerSaysSo) {
  TempDir tmp;
  const _GFILE_HEADER hd = Header(64, 48, 24);
  const auto px = Pattern(64, 48, 24, 5);
  // VP9 is not for MOV: a codec failure, not a full disk, and no file.
  _CODEC_INFO vp9{148, 0, CodecFourCC('v', 'p', '0', '9'), 0, 10000, "VP9"};
  // The setting itself is accepted. Whether the codec fits the container is found out at the first
  // frame, so the error comes from WriteGFile.
  ASSERT_EQ(GF_OK, SetGCompressionCodec(GFT_MOV, &vp9));
  const std::string path = tmp / "vp9.mov";
  EXPECT_EQ(GF_CODEC, WriteGFile(path.c_str(), 0, GFT_MOV, &hd, nullptr, 0, px.data(), 2));
  EXPECT_FALSE(fs::exists(path));
  // Every codec the list offers writes a movie that reads back, or fails as a codec.
  for (const auto& c : Codecs(GFT_MOV)) {
    SCOPED_TRACE(c.name);
    // x265 keeps an allocation of its own until the process ends, which the leak checker of
    // the sanitized build reports; H.264 stands for the rate-factor encoders here.
    if (strncmp(c.name, "libx265", 7) == 0) continue;
    ASSERT_EQ(GF_OK, SetGCompressionCodec(GFT_MOV, &c));
    // All codecs reuse this path. Writing page 0 starts the movie anew, so the page count of 2
    // below belongs to the codec being tried.
    const std::string p = tmp / "each.mov";
    int r = GF_OK;
    for (int k = 0; k < 2 && r == GF_OK; ++k) r = WriteGFile(p.c_str(), k, GFT_MOV, &hd, nullptr, 0, px.data(), 2);
    // An encoder may refuse this size or pixel form, but then it has to report a codec error;
    // another code, such as a write failure, fails the test.
    EXPECT_TRUE(r == GF_OK || r == GF_CODEC) << r;
    if (r == GF_OK) {
      int pages = 0;
      EXPECT_EQ(GF_OK, GetNumberOfPages(p.c_str(), &pages));
      EXPECT_EQ(2, pages);
    }
  }
}
