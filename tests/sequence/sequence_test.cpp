// Image sequences: scanning folders into records, naming the file of a frame, the side file,
// and the reader (open, frames, display pixels, demosaic of raw colour-filter frames).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "KVNFileSequence.h"
#include "Pictara.h"

namespace fs = std::filesystem;

namespace {

// Checks image sequences against files made on disk. A test makes a TempDir, fills it through
// Touch or the page and TIFF writers, and lets Scan turn it into records; these go to FileOf for
// names or to QKVNFileSequence::Open for frames. Scan sets the images folder through a static call
// before it enumerates, so that setting is shared by the whole process. The pixel tests need no
// files: they hand samples straight to ConvertToARGB. The folder and its content go when the
// TempDir leaves its scope, also after a failed ASSERT.
struct TempDir {
  fs::path dir;
  TempDir() {
    // mkdtemp writes the chosen name over the six X in place, so the template must be a writable
    // array.
    char tmpl[] = "/tmp/sequence_XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(dir); }
};

// One byte is enough for still images: the scans that use it expect a record from the file's name,
// not its content.
void Touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p).put('x');
}

// A page file of `pages` frames of 4 x 2 grey 8-bit pixels.
void WritePages(const fs::path& p, int pages, float rate = 25.0f) {
  _GFILE_HEADER h{48, 4, 2, 8, 1, 0, rate, 1, 2, 0, 0, 1};
  uint8_t px[8] = {};
  fs::create_directories(p.parent_path());
  for (int k = 0; k < pages; ++k) {
    // The first pixel tells the page, so a test can see which page ReadFrame fetched.
    px[0] = uint8_t(k);
    ASSERT_EQ(WriteGFile(p.c_str(), k, GFT_QPW, &h, nullptr, 0, px, pages), 0);
  }
}

std::vector<_ZR_IMGITEM> Scan(const fs::path& folder, int max = 128) {
  std::vector<_ZR_IMGITEM> items(size_t(max > 0 ? max : 1));
  QKVNFileSequence::SetImagesFolder(QString::fromStdString(folder.string()));
  int n = QKVNFileSequence::Enumerate(items.data(), max);
  items.resize(size_t(n));
  return items;
}

std::string FileOf(_ZR_IMGITEM& it, int index) {
  char out[kSeqPathMax];
  QKVNFileSequence::CreateFilePath(&it, index, false, out);
  return out;
}

}  // namespace

TEST(SequenceNames, SplittingFileNames) {
  // The digit count leaves out the sign: Image-000003 is number -3 with 6 digits. A movie's part
  // number follows a dot and is cut from the prefix with it, as in shot.01, but the lone digit of
  // a.b.7 stays in the prefix.
  const struct { const char* name; const char* prefix; const char* ext; int number, digits, type; } cases[] = {
      {"Image000012.tif", "Image", "tif", 12, 6, 1}, {"Image-000003.tif", "Image", "tif", -3, 6, 1},
      {"shot.01.avi", "shot", "avi", 1, 2, 13},     {"clip.avi", "clip", "avi", 0, 0, 13},
      {"take-5.png", "take", "png", -5, 1, 4},      {"0001.bmp", "", "bmp", 1, 4, 2},
      {"noext", "noext", "", 0, 0, 0},              {"a.b.7.qpw", "a.b.7", "qpw", 0, 0, 11},
  };
  for (const auto& c : cases) {
    char prefix[256], ext[256];
    int number = 99, digits = 99, type = 99;
    QKVNFileSequence::ExtractComponents(c.name, prefix, ext, number, digits, type);
    EXPECT_STREQ(prefix, c.prefix) << c.name;
    EXPECT_STREQ(ext, c.ext) << c.name;
    EXPECT_EQ(number, c.number) << c.name;
    EXPECT_EQ(digits, c.digits) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
}

TEST(SequenceNames, FileOfAFrame) {
  _ZR_IMGITEM it{};
  strcpy(it.folder, "/data/run");
  strcpy(it.prefix, "Image");
  strcpy(it.extension, "tif");
  it.type = 1; it.digits = 6; it.step = 1; it.first = -2;
  // The number is first + index * step: -2 + 14 gives 12 below, and the minus sign stands before
  // the six digits.
  EXPECT_EQ(FileOf(it, 0), "Image-000002.tif");
  EXPECT_EQ(FileOf(it, 2), "Image000000.tif");
  EXPECT_EQ(FileOf(it, 14), "Image000012.tif");
  char full[kSeqPathMax];
  QKVNFileSequence::CreateFilePath(&it, 14, true, full);
  EXPECT_STREQ(full, "/data/run/Image000012.tif");
  it.first = 0; it.step = 2;  // numbers on the sequence's step
  EXPECT_EQ(FileOf(it, 2), "Image000004.tif");
  // For a movie the index picks a part, 1500 / 1000 = 1. The step is still 2 and does not count
  // here.
  it.type = 11; it.digits = 2; it.framesPerFile = 1000; it.first = 0;
  EXPECT_EQ(FileOf(it, 1500), "Image.01.tif");
  it.first = 5;  // a movie whose parts start at 05
  EXPECT_EQ(FileOf(it, 999), "Image.05.tif");
  it.digits = 0;
  EXPECT_EQ(FileOf(it, 3), "Image.tif");
  strcpy(it.prefix, "../../etc/x");  // a record may never name a file outside its folder
  EXPECT_EQ(FileOf(it, 0), "");
}

TEST(SequenceScan, NumberedImagesSingleImagesAndSteps) {
  // frames counts files, while first and last are numbers: the run with a gap has 3 frames and
  // ends at 4. In the y run, y3.tif moves last to 3 but is not among the 2 frames. The step of the
  // w pair, 1000000000 - (-1000000000), still fits an int.
  const struct {
    std::vector<const char*> files;
    int frames, first, last, step, digits;
  } cases[] = {
      {{"a0001.tif", "a0002.tif", "a0003.tif"}, 3, 1, 3, 1, 4},
      {{"x0000.tif", "x0002.tif", "x0004.tif"}, 3, 0, 4, 2, 4},
      {{"y0001.tif", "y0002.tif", "y3.tif"}, 2, 1, 3, 1, 4},
      {{"Image-000002.tif", "Image-000001.tif", "Image000000.tif", "Image000001.tif", "Image000002.tif",
        "Image000003.tif", "Image000004.tif", "Image000005.tif", "Image000006.tif", "Image000007.tif",
        "Image000008.tif", "Image000009.tif"}, 12, -2, 9, 1, 6},
      {{"g0001.png", "g0002.png", "g0004.png"}, 3, 1, 4, 1, 4},  // a gap
      {{"solo0042.bmp"}, 1, 42, 42, 1, 4},
      // Numbers at the ends of the int range: a step that no int holds counts as 1.
      {{"n-2147483648.tif", "n2147483647.tif"}, 2, INT_MIN, INT_MAX, 1, 10},
      {{"w-1000000000.tif", "w1000000000.tif"}, 2, -1000000000, 1000000000, 2000000000, 10},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    for (const char* f : c.files) Touch(tmp.dir / f);
    auto items = Scan(tmp.dir);
    ASSERT_EQ(items.size(), 1u) << c.files[0];
    const auto& it = items[0];
    EXPECT_EQ(it.frames, c.frames) << c.files[0];
    EXPECT_EQ(it.first, c.first) << c.files[0];
    EXPECT_EQ(it.last, c.last) << c.files[0];
    EXPECT_EQ(it.step, c.step) << c.files[0];
    EXPECT_EQ(it.digits, c.digits) << c.files[0];
    EXPECT_EQ(it.framesPerFile, 1);
    EXPECT_STREQ(it.folder, tmp.dir.c_str());
  }
  TempDir tmp;
  for (const char* f : {"a0001.tif", "a0002.tif", "a0003.tif", "b.png", "c.tiff", "d.jpeg", "E.TIF"}) Touch(tmp.dir / f);
  auto items = Scan(tmp.dir);
  ASSERT_EQ(items.size(), 3u);  // .tiff and .jpeg are never listed; filters ignore case
  EXPECT_STREQ(items[0].prefix, "a");
  EXPECT_EQ(items[0].frames, 3);
  EXPECT_STREQ(items[1].prefix, "b");
  EXPECT_EQ(items[1].frames, 1);
  EXPECT_EQ(items[1].digits, 0);
  // E comes after a and b, although a capital sorts before them by byte value: the order expected
  // here ignores case.
  EXPECT_STREQ(items[2].prefix, "E");
  EXPECT_STREQ(items[2].extension, "TIF");
}

TEST(SequenceScan, MoviesInPartsAndSingleMovies) {
  TempDir tmp;
  WritePages(tmp.dir / "m.00.qpw", 10);
  WritePages(tmp.dir / "m.01.qpw", 10);
  WritePages(tmp.dir / "m.02.qpw", 4);
  WritePages(tmp.dir / "m.qpw", 3);  // swallowed by the parts
  WritePages(tmp.dir / "one.qpw", 5);
  WritePages(tmp.dir / "sub" / "late.03.qpw", 6);
  WritePages(tmp.dir / "sub2" / "p.01.qpw", 2);
  WritePages(tmp.dir / "sub2" / "p.02.qpw", 2);
  auto items = Scan(tmp.dir);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_STREQ(items[0].prefix, "m");
  // 10 + 10 + 4 pages; the 3 pages of m.qpw are left out.
  EXPECT_EQ(items[0].frames, 24);
  EXPECT_EQ(items[0].framesPerFile, 10);
  EXPECT_EQ(items[0].first, 0);
  // For parts, last is the last part's number; for the single file below it is the last frame, 5 -
  // 1.
  EXPECT_EQ(items[0].last, 2);
  EXPECT_EQ(FileOf(items[0], 15), "m.01.qpw");
  EXPECT_STREQ(items[1].prefix, "one");
  EXPECT_EQ(items[1].frames, 5);
  EXPECT_EQ(items[1].last, 4);
  EXPECT_STREQ(items[2].subFolder, "sub");
  EXPECT_EQ(items[2].first, 3);
  EXPECT_EQ(items[2].frames, 6);
  EXPECT_EQ(FileOf(items[2], 0), "late.03.qpw");  // a single part names its own file
  EXPECT_EQ(items[3].first, 1);                  // parts that start at 01
  // 3 / 2 = 1 part on from first, so part 02; the reader below finds page 1 there.
  EXPECT_EQ(FileOf(items[3], 3), "p.02.qpw");

  QKVNFileSequence seq;
  ASSERT_EQ(seq.Open(&items[0]), 0);
  ASSERT_EQ(seq.ReadFrame(15), 0);  // page 5 of m.01
  EXPECT_EQ(seq.m_pFrame[0], 5);
  // 23 / 10 gives part 02 and leaves page 3, the last of its four.
  ASSERT_EQ(seq.ReadFrame(23), 0);
  EXPECT_EQ(seq.m_pFrame[0], 3);
  seq.Close();
  ASSERT_EQ(seq.Open(&items[3]), 0);
  ASSERT_EQ(seq.ReadFrame(3), 0);
  EXPECT_EQ(seq.m_pFrame[0], 1);
  seq.Close();
}

namespace {

// A page file whose header claims `pages` pages, each as long as the first one: the file is
// extended (sparse) so that it is as long as the count asks.
void ClaimPages(const fs::path& p, uint32_t pages) {
  WritePages(p, 1);
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  uint32_t pageBytes = 0;
  f.seekg(56);
  f.read(reinterpret_cast<char*>(&pageBytes), 4);
  // A file stream that has just read must seek before it writes, and the page count lies elsewhere
  // than the page length.
  f.seekp(64);
  f.write(reinterpret_cast<const char*>(&pages), 4);
  // The header change must be in the file before its size is set by path.
  f.close();
  // The 64-bit product matters: 0x7FFFFFFF pages of 3 bytes or more exceed 32 bits.
  fs::resize_file(p, 68 + uint64_t(pages) * pageBytes);
}

}  // namespace

TEST(SequenceScan, PartsWhosePageCountsExceedACountStopThere) {
  TempDir tmp;
  ClaimPages(tmp.dir / "big.00.qpw", 0x7FFFFFFF);
  ClaimPages(tmp.dir / "big.01.qpw", 0x7FFFFFFF);
  int pages = 0;
  ASSERT_EQ(GetNumberOfPages((tmp.dir / "big.01.qpw").c_str(), &pages), 0);
  // Shows that a part's own count is accepted in full, so the limit below comes from adding two
  // parts.
  ASSERT_EQ(pages, INT_MAX);
  auto items = Scan(tmp.dir);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].frames, INT_MAX);
  EXPECT_EQ(items[0].framesPerFile, INT_MAX);
  EXPECT_EQ(items[0].first, 0);
  EXPECT_EQ(items[0].last, 1);
}

TEST(SequenceScan, DepthLimitsAndEmptyFolders) {
  TempDir tmp;
  Touch(tmp.dir / "a.tif");
  Touch(tmp.dir / "b.tif");
  Touch(tmp.dir / "day1" / "c0001.tif");
  Touch(tmp.dir / "day1" / "a" / "deep.tif");
  auto items = Scan(tmp.dir);
  // deep.tif lies two folders down and is not found; day1 is one down and is.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_STREQ(items[2].prefix, "c");
  EXPECT_STREQ(items[2].subFolder, "day1");
  EXPECT_EQ(Scan(tmp.dir, 1).size(), 1u);
  TempDir empty;
  EXPECT_EQ(Scan(empty.dir).size(), 0u);
  EXPECT_EQ(Scan(empty.dir / "missing").size(), 0u);
}

TEST(SequenceSideFile, WrittenByteForByteAndReadBack) {
  TempDir tmp;
  QString folder = QString::fromStdString(tmp.dir.string());
  QKVNFileSequence::WriteRateAndExposure(folder, "Image", 5000, 198);
  std::ifstream f(tmp.dir / "Image.xml", std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(s.str(), "<Configuration>\n  <Fps>5000</Fps>\n  <Exposure>198</Exposure>\n</Configuration>\n");

  // Another root element gives no values, nor does an Fps after the root is closed. A value that
  // is no number reads as 0, and a missing end tag does not spoil the exposure before it.
  const struct { const char* text; int fps, exposure; } cases[] = {
      {"<Configuration>\n  <Fps>5000</Fps>\n  <Exposure>198</Exposure>\n</Configuration>\n", 5000, 198},
      {"<Config>\n  <Fps>5000</Fps>\n  <Exposure>198</Exposure>\n</Config>\n", 0, 0},
      {"<Configuration>\n  <Fps>300</Fps>\n</Configuration>\n", 300, 0},
      {"<Configuration>\n  <Fps>abc</Fps>\n  <Exposure>7</Exposure>\n", 0, 7},
      {"<Configuration>\n</Configuration>\n  <Fps>9</Fps>\n", 0, 0},
  };
  for (const auto& c : cases) {
    // The temporary stream closes at the end of this statement, so the reader finds the whole
    // text.
    std::ofstream(tmp.dir / "Image.xml", std::ios::binary | std::ios::trunc) << c.text;
    QKVNFileSequence seq;
    // The record is filled by hand: the side file is found from folder and prefix, without Open.
    strcpy(seq.m_item.folder, tmp.dir.c_str());
    strcpy(seq.m_item.prefix, "Image");
    strcpy(seq.m_item.extension, "tif");
    seq.ReadRateAndExposure();
    EXPECT_EQ(seq.GetAcqFrameRate(), c.fps) << c.text;
    EXPECT_EQ(seq.GetAcqExposure(), c.exposure) << c.text;
  }
}

// A second run's side file is a new file: the earlier one is not cut and written again in place
// (which on ext4 also writes it out to the disk at once), so a hard link to it keeps the
// earlier values while the side file has the new ones.
TEST(SequenceSideFile, EarlierSideFileIsReplacedNotRewritten) {
  TempDir tmp;
  const QString folder = QString::fromStdString(tmp.dir.string());
  QKVNFileSequence::WriteRateAndExposure(folder, "Image", 5000, 198);
  fs::create_hard_link(tmp.dir / "Image.xml", tmp.dir / "kept.xml");
  QKVNFileSequence::WriteRateAndExposure(folder, "Image", 250, 7);
  auto text = [&](const char* name) {
    std::ifstream f(tmp.dir / name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  EXPECT_EQ(text("Image.xml"), "<Configuration>\n  <Fps>250</Fps>\n  <Exposure>7</Exposure>\n</Configuration>\n");
  EXPECT_EQ(text("kept.xml"), "<Configuration>\n  <Fps>5000</Fps>\n  <Exposure>198</Exposure>\n</Configuration>\n");
  // A count of 1 shows that Image.xml is a file of its own; writing in place would leave both
  // names on one file and a count of 2.
  EXPECT_EQ(fs::hard_link_count(tmp.dir / "Image.xml"), 1u);
}

// A link planted under the name of the side file or of an image file that is written does
// not make the write go to the file it points to: the write fails and that file stays as it was.
TEST(SequenceSideFile, PlantedLinksAreNotFollowed) {
  TempDir tmp;
  const fs::path victim = tmp.dir / "victim";
  std::ofstream(victim, std::ios::binary) << "keep";
  fs::create_symlink(victim, tmp.dir / "Image.xml");
  // This call reports nothing, so only the victim's text at the end can show that the link was not
  // followed.
  QKVNFileSequence::WriteRateAndExposure(QString::fromStdString(tmp.dir.string()), "Image", 5000, 198);
  _GFILE_HEADER h{48, 6, 5, 8, 1, 0, 25.0f, 22, 777, 0, 0, 1};
  std::vector<uint8_t> px(30 + kGFileBorderBytes, 9);
  for (const char* name : {"Img0000.tif", "Img0000.png", "Img0000.bmp", "Img0000.jpg", "Img.00.qrw", "Img.avi",
                           "Img.mov"}) {
    SCOPED_TRACE(name);
    fs::create_symlink(victim, tmp.dir / name);
    EXPECT_NE(WriteGFile((tmp.dir / name).c_str(), 0, GetGFileTypeFromExt(name), &h, nullptr, 0, px.data(), 1), 0);
  }
  std::ifstream f(victim, std::ios::binary);
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_EQ(text.str(), "keep");
}

namespace {
// Writes n numbered 12-bit TIFF frames Img0000.tif ...; sample value = 16 * frame + x.
void WriteTiffRun(const fs::path& dir, int n, int bits = 12) {
  _GFILE_HEADER h{48, 6, 5, bits, 1, 0, 2000.7f, 22, 777, 0, 0, 1};
  for (int k = 0; k < n; ++k) {
    std::vector<uint16_t> px(30);
    // Neighbouring columns and frames differ by 16, one display level after the low four bits go:
    // frame 4, column 2 holds 64 + 32 + 256 = 352, shown as 22.
    for (int i = 0; i < 30; ++i) px[size_t(i)] = uint16_t(16 * k + (i % 6) * 16 + 0x100);
    char name[64];
    snprintf(name, sizeof name, "Img%04d.tif", k);
    ASSERT_EQ(WriteGFile((dir / name).c_str(), 0, GFT_TIFF, &h, nullptr, 0, px.data(), 1), 0);
  }
}
}  // namespace

TEST(SequenceReader, NumberedTiffRunFrameByFrame) {
  TempDir tmp;
  WriteTiffRun(tmp.dir, 10);
  // The side file's 500 differs from the 2000.7 in the TIFF header, so the two rate getters cannot
  // be mixed up unnoticed.
  QKVNFileSequence::WriteRateAndExposure(QString::fromStdString(tmp.dir.string()), "Img", 500, 100);
  auto items = Scan(tmp.dir);
  ASSERT_EQ(items.size(), 1u);
  QKVNFileSequence seq;
  ASSERT_EQ(seq.Open(&items[0]), 0);
  EXPECT_EQ(seq.m_nOpen, 1u);
  int w, h, bits;
  seq.GetImageInfo(&w, &h, &bits);
  EXPECT_EQ(w, 6);
  EXPECT_EQ(h, 5);
  EXPECT_EQ(bits, 12);
  EXPECT_EQ(seq.m_nBufferSize, 60u);
  EXPECT_EQ(seq.GetFrames(), 10);
  EXPECT_EQ(seq.GetFrameRate(), 2000);
  EXPECT_EQ(seq.GetSerialNumber(), 777u);
  EXPECT_EQ(seq.GetModel(), 22u);
  EXPECT_EQ(seq.GetAcqFrameRate(), 500);
  EXPECT_EQ(seq.GetAcqExposure(), 100);
  EXPECT_EQ(seq.IsColor(), 0);
  // Code 4 is an index outside the record's 10 frames; a file that cannot be used gives 3 further
  // down.
  EXPECT_EQ(seq.ReadFrame(10), 4);
  EXPECT_EQ(seq.ReadFrame(-1), 4);
  for (int k : {0, 4, 9}) {
    ASSERT_EQ(seq.ReadFrame(k), 0);
    seq.RefreshQImageBuffer();
    for (int x = 0; x < 6; ++x) {
      const uint8_t* p = seq.m_pDisplay + 4 * x;
      uint8_t v = uint8_t((16 * k + x * 16 + 0x100) >> 4);
      EXPECT_EQ(p[0], v);
      EXPECT_EQ(p[1], v);
      EXPECT_EQ(p[2], v);
      EXPECT_EQ(p[3], 255);
    }
  }
  std::vector<uint8_t> out(30);
  ASSERT_EQ(seq.ReadFrameAndConvert(9, out.data(), 12, 8, 30), 0);
  EXPECT_EQ(out[1], uint8_t((16 * 9 + 16 + 0x100) >> 4));
  // A missing file in the middle fails that frame only.
  fs::remove(tmp.dir / "Img0005.tif");
  EXPECT_EQ(seq.ReadFrame(5), 3);
  EXPECT_EQ(seq.ReadFrameAndConvert(5, out.data(), 12, 8, 30), 3);
  EXPECT_EQ(seq.ReadFrame(6), 0);
  // A file of another size or depth is no frame of this sequence, even where it would fit the
  // buffer: fewer rows, fewer columns, another depth of the same sample size, 8 bits.
  for (const auto& [w, h, bits] : {std::tuple{6, 4, 12}, {5, 5, 12}, {6, 5, 10}, {6, 5, 8}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h << ", " << bits << " bits");
    _GFILE_HEADER other{48, w, h, bits, 1, 0, 2000.7f, 22, 777, 0, 0, 1};
    std::vector<uint16_t> px(size_t(w * h), 0x0FFF);
    // Writing to the same name each round replaces frame 7, so the open sequence meets the new
    // file at its next read.
    ASSERT_EQ(WriteGFile((tmp.dir / "Img0007.tif").c_str(), 0, GFT_TIFF, &other, nullptr, 0, px.data(), 1), 0);
    EXPECT_EQ(seq.ReadFrame(7), 3);
    EXPECT_EQ(seq.ReadFrameAndConvert(7, out.data(), 12, 8, 30), 3);
  }
  seq.Close();
  EXPECT_EQ(seq.m_nOpen, 0u);
  EXPECT_EQ(seq.m_pFrame, nullptr);
  // The first file deleted: the sequence cannot open.
  fs::remove(tmp.dir / "Img0000.tif");
  // Open needs the first frame's file and gives 2 without it; the frame count still comes from the
  // record.
  EXPECT_EQ(seq.Open(&items[0]), 2);
  EXPECT_EQ(seq.m_nOpen, 0u);
  EXPECT_EQ(seq.GetFrames(), 10);
}

// The header's frame rate comes from disk: a value that is no frame rate opens as unknown (0).
TEST(SequenceReader, AFrameRateThatIsNoRateOpensAsUnknown) {
  // A float that is NaN, infinite or above INT_MAX, as 3.0e9, has no defined conversion to int, so
  // such rates must be sorted out before it; -40 would convert but is no rate.
  struct Case {
    float rate;
    int expected;
  } cases[] = {{25.0f, 25}, {1.0e6f, 1000000}, {std::nanf(""), 0}, {HUGE_VALF, 0}, {3.0e9f, 0}, {-40.0f, 0}};
  for (const Case& c : cases) {
    TempDir tmp;
    WritePages(tmp.dir / "rate.qpw", 2, c.rate);
    auto items = Scan(tmp.dir);
    ASSERT_EQ(items.size(), 1u) << c.rate;
    QKVNFileSequence seq;
    ASSERT_EQ(seq.Open(&items[0]), 0) << c.rate;
    EXPECT_EQ(seq.GetFrameRate(), c.expected) << c.rate;
    ASSERT_EQ(seq.ReadFrame(1), 0) << c.rate;
    seq.Close();
  }
}

TEST(SequenceReader, RecordsThatLeaveTheirFolderAreRefused) {
  TempDir tmp;
  WriteTiffRun(tmp.dir, 1);
  auto items = Scan(tmp.dir);
  ASSERT_EQ(items.size(), 1u);
  _ZR_IMGITEM bad = items[0];
  // The record was good until this change, so the refusal can only come from the prefix.
  strcpy(bad.prefix, "../x");
  QKVNFileSequence seq;
  EXPECT_EQ(seq.Open(&bad), 2);
}

TEST(SequenceReader, DisplayPixelsByDepth) {
  QKVNFileSequence seq;
  // At 48 bits the high byte of each 16-bit sample is kept: 0x1234 becomes 0x12.
  const uint16_t s48[6] = {0x1234, 0xABCD, 0xFF00, 0x0100, 0x0200, 0x0300};
  const uint8_t s24[6] = {1, 2, 3, 4, 5, 6};
  const uint8_t s32[8] = {9, 8, 7, 0, 6, 5, 4, 0};
  uint8_t out[8];
  seq.ConvertToARGB(out, const_cast<uint16_t*>(s48), 2, 1, 48);
  const uint8_t e48[8] = {0x12, 0xAB, 0xFF, 255, 0x01, 0x02, 0x03, 255};
  EXPECT_EQ(0, memcmp(out, e48, 8));
  seq.ConvertToARGB(out, const_cast<uint8_t*>(s24), 2, 1, 24);
  const uint8_t e24[8] = {1, 2, 3, 255, 4, 5, 6, 255};
  EXPECT_EQ(0, memcmp(out, e24, 8));
  seq.ConvertToARGB(out, const_cast<uint8_t*>(s32), 2, 1, 32);  // reads 4 bytes per pixel only
  const uint8_t e32[8] = {9, 8, 7, 255, 6, 5, 4, 255};
  EXPECT_EQ(0, memcmp(out, e32, 8));

  const struct { bool raw; int bits; int color; } colour[] = {
      {true, 8, 0}, {true, 48, 0}, {false, 24, 1}, {false, 48, 1}, {false, 8, 0}, {false, 16, 0}};
  for (const auto& c : colour) {
    seq.m_bRawCfa = c.raw;
    seq.m_nPixDepth = c.bits;
    EXPECT_EQ(seq.IsColor(), c.color) << c.bits;
  }
  // A first number below zero gives that many pre-trigger frames, here 2, and recording mode 1.
  seq.m_item.first = -2;
  EXPECT_EQ(seq.GetPreTrigger(), 2);
  EXPECT_EQ(seq.GetRecMode(), 1);
  seq.m_item.first = 0;
  EXPECT_EQ(seq.GetPreTrigger(), 0);
  EXPECT_EQ(seq.GetRecMode(), 0);
}

TEST(SequenceReader, RawCfaFramesAreDemosaicedInsideATwoPixelBorder) {
  // Inside the two-pixel border, 6 x 6 leaves a 2 x 2 middle, which meets each cell position once
  // for each pattern.
  const int w = 6, h = 6;
  std::vector<uint16_t> raw(size_t(w * h));
  // 7 and 64 share no factor, so the 36 samples all differ and a wrong neighbour is likely to
  // show. The low byte is zero, so the high byte carries the whole value.
  for (int i = 0; i < w * h; ++i) raw[size_t(i)] = uint16_t((i * 7 % 64) << 8);  // 16-bit samples
  auto grey = [&](int x, int y) { return int(raw[size_t(y * w + x)] >> 8); };
  for (int pattern = 0; pattern < 4; ++pattern) {
    QKVNFileSequence seq;
    seq.m_bRawCfa = true;
    seq.m_nCfaPattern = uint32_t(pattern);
    std::vector<uint8_t> out(size_t(w * h * 4));
    seq.ConvertToARGB(out.data(), raw.data(), w, h, 48);  // raw depth 48 reads as 16 per sample
    auto px = [&](int x, int y, int k) { return int(out[size_t((y * w + x) * 4 + k)]); };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        EXPECT_EQ(px(x, y, 3), 255);
        bool border = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
        if (border) {
          for (int k = 0; k < 3; ++k) EXPECT_EQ(px(x, y, k), grey(x, y)) << pattern << " " << x << "," << y;
          continue;
        }
        // Bit 0 of the pattern shifts the cell by a row, bit 1 by a column. At x = 2, y = 2
        // pattern 1 gives r = 1, c = 0, so the pixel's own sample is channel 0; pattern 2 makes it
        // channel 2.
        const int r = (pattern + y) % 2, c = (pattern / 2 + x) % 2;
        int L = grey(x - 1, y), R = grey(x + 1, y), U = grey(x, y - 1), D = grey(x, y + 1);
        // The four are added before one division; averaging pairs first would round down twice and
        // could differ.
        int diag = (grey(x - 1, y - 1) + grey(x + 1, y - 1) + grey(x - 1, y + 1) + grey(x + 1, y + 1)) / 4;
        int cross = (L + R + U + D) / 4, own = grey(x, y);
        int e0, e1, e2;
        // Where r equals c the own sample is the middle channel, and the outer two come from the
        // left-right and the upper-lower pair. Elsewhere it is an outer channel and the other two
        // average four neighbours.
        if (r == 1 && c == 1) { e0 = (L + R) / 2; e1 = own; e2 = (U + D) / 2; }
        else if (r == 1) { e0 = own; e1 = cross; e2 = diag; }
        else if (c == 1) { e0 = diag; e1 = cross; e2 = own; }
        else { e0 = (U + D) / 2; e1 = own; e2 = (L + R) / 2; }
        EXPECT_EQ(px(x, y, 0), e0) << pattern << " " << x << "," << y;
        EXPECT_EQ(px(x, y, 1), e1) << pattern << " " << x << "," << y;
        EXPECT_EQ(px(x, y, 2), e2) << pattern << " " << x << "," << y;
      }
  }
  // Only four rows: the frame stays grey.
  QKVNFileSequence seq;
  // Two border rows above and two below use up all four, so no row is left to interpolate.
  seq.m_bRawCfa = true;
  std::vector<uint8_t> out(size_t(w * 4 * 4));
  seq.ConvertToARGB(out.data(), raw.data(), w, 4, 16);
  for (int i = 0; i < w * 4; ++i) {
    EXPECT_EQ(out[size_t(i * 4)], out[size_t(i * 4 + 1)]);
    EXPECT_EQ(out[size_t(i * 4)], out[size_t(i * 4 + 2)]);
  }
}
