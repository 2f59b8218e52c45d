// The viewer's rules without a window: install paths, texts, geometry, the drag zones, the
// information rows and the checks that confine a deletion to the folder of its item.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <filesystem>
#include <fstream>

#include "ReplayRules.h"

namespace fs = std::filesystem;
using namespace replay;

namespace {

// Checks the functions of ReplayRules.h by their results alone: literal inputs for texts, sizes
// and zones, and real files for deletion and search. The file tests build a tree with Touch and
// symbolic links inside a Tmp, hand its path to a rule and then look at both the answer and the
// disk. Tmp owns that tree: the constructor makes a uniquely named folder and the destructor
// removes it, so the tests share no files.
struct Tmp {
  fs::path dir;
  Tmp() {
    char t[] = "/tmp/viewer_rules_XXXXXX";
    // mkdtemp writes the unique name into the array it is given, so the template must be a
    // writable local array and not a string literal.
    dir = mkdtemp(t);
  }
  // remove_all deletes a symbolic link itself and does not follow it, so links inside the tree
  // cost their targets nothing.
  ~Tmp() { fs::remove_all(dir); }
  // An empty rel is handled apart because dir / "" would end in a slash and differ from the plain
  // folder path.
  QString q(const std::string& rel = "") const { return QString::fromStdString((rel.empty() ? dir : dir / rel).string()); }
};

// Creates missing parent folders first, since ofstream does not. The stream is a temporary, so the
// single byte is written and the file closed before the next statement looks at it.
void Touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p).put('x');
}

}  // namespace

TEST(ViewerRules, InstallPaths) {
  EXPECT_EQ(VidcatalogPath("/opt/zr/bin"), "/opt/zr/bin/Vidcatalog");
  // /opt/zr/bin gets Resources as a sibling, but /bin and the slashless bin have no named parent
  // to use, so Resources goes below them.
  const struct { const char* in; const char* out; } res[] = {
      {"/opt/zr/bin", "/opt/zr/Resources"}, {"/bin", "/bin/Resources"}, {"bin", "bin/Resources"}};
  for (const auto& c : res) EXPECT_EQ(ResourcesFolder(c.in), c.out) << c.in;
}

TEST(ViewerRules, TileAndTitleTexts) {
  // A tile text has two lines in either case: without a folder the second line is a single blank.
  EXPECT_EQ(RawTileText("take1"), "take1\n ");
  EXPECT_EQ(RawTileText("day1\\take1"), "day1\ntake1");
  // The split is at the last separator, so a/b stays together on the first line; the case above
  // shows a backslash accepted as a separator.
  EXPECT_EQ(RawTileText("a/b/take1"), "a/b\ntake1");
  // The braces zero the record, so subFolder is an empty text until it is filled further down.
  _ZR_IMGITEM it{};
  strcpy(it.prefix, "Image");
  strcpy(it.extension, "tif");
  EXPECT_EQ(SequenceTileText(it), "Image.tif\n ");
  EXPECT_EQ(SequenceTitle(it, 640, 480, 8), "Image.tif - 640 x 480  - 8 bit");
  strcpy(it.subFolder, "day1");
  EXPECT_EQ(SequenceTileText(it), "day1\nImage.tif");
  EXPECT_EQ(SequenceTitle(it, 640, 480, 12), "day1/Image.tif - 640 x 480  - 12 bit");
  EXPECT_EQ(RawTitle("day1\\cam", "Model X", 1280, 1024, 8), "day1/cam (Model X) - 1280 x 1024  - 8 bit");
  // PageText takes a zero-based first item and the number of items on the page: 24 and 6 give 24 +
  // 1 = 25 up to 24 + 6 = 30.
  EXPECT_EQ(PageText(0, 24, 30), "Items 1 to 24 of 30");
  EXPECT_EQ(PageText(24, 6, 30), "Items 25 to 30 of 30");
}

TEST(ViewerRules, FittingAndSpeeds) {
  // The longer side sets the scale: 1024 * 128 / 1280 = 102.4, cut to 102. In the next case the
  // height leads, and 100 * 128 / 400 = 32.
  EXPECT_EQ(FitInto(1280, 1024, 128), QSize(128, 102));
  EXPECT_EQ(FitInto(100, 400, 128), QSize(32, 128));
  // A frame without a size must yield an empty result, as there is no ratio to divide by.
  EXPECT_TRUE(FitInto(0, 0, 128).isEmpty());
  // The argument is a position in this list, not a step: index 3 means 8 frames at a time.
  const int steps[] = {1, 2, 4, 8, 12, 16, 20};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(SpeedStep(i), steps[i]);
  EXPECT_EQ(SpeedIcon(0), ":/res/pb_speed_01x.png");
  EXPECT_EQ(SpeedIcon(6), ":/res/pb_speed_20x.png");
}

TEST(ViewerRules, StatusTexts) {
  // The image number counts from one, while the position is the frame minus the pre-trigger count:
  // 0 - 100 = -100, and -100 / 500 = -0.200 s.
  EXPECT_EQ(StatusText("t", 0, 1000, 100, 500, false, 1), "t - Image 1 of 1000 (Pos: -100 Time: -0.200 s)");
  // A rate of 0 drops the time instead of dividing by it; the position is still 5 - 2 = 3.
  EXPECT_EQ(StatusText("t", 5, 10, 2, 0, false, 1), "t - Image 6 of 10 (Pos: 3)");
  // BROC: sections of 50 frames; frame 120 is frame 20 of section 2.
  EXPECT_EQ(StatusText("t", 120, 200, 10, 1000, true, 50), "t - Image 121 of 200 (BROC:2 Pos: 10 Time: 0.010 s)");
  // With sections but no rate, the image number itself is taken within the section: 120 % 50 = 20,
  // shown as 21, and the section number is left out.
  EXPECT_EQ(StatusText("t", 120, 200, 10, 0, true, 50), "t - Image 21 of 200 (Pos: 10)");
  // A section length of 0 reads as one section.
  EXPECT_EQ(StatusText("t", 7, 20, 0, 100, true, 0), "t - Image 8 of 20 (BROC:0 Pos: 7 Time: 0.070 s)");
}

TEST(ViewerRules, DragZones) {
  // A QRect built from two points includes both, so 92 to 107 is 16 pixels: 8 before the point and
  // 7 after it.
  EXPECT_EQ(DeadZone(QPoint(100, 50)), QRect(QPoint(92, 42), QPoint(107, 57)));
  const QRect bin(900, 700, 64, 64);
  const QRect zone = DropZone(bin);
  EXPECT_EQ(zone.size(), QSize(128, 128));
  EXPECT_EQ(zone.center(), bin.center());
  // Doubling 64 to 128 adds 32 pixels on each side, so the zone starts at 900 - 32 = 868. 30
  // pixels out is inside, 34 is not.
  EXPECT_TRUE(zone.contains(bin.left() - 30, bin.top() - 30));
  EXPECT_FALSE(zone.contains(bin.left() - 34, bin.center().y()));
}

TEST(ViewerRules, InformationRows) {
  _ACQ_INFO raw{};
  strcpy(raw.name, "day1/cam");
  strcpy(raw.model, "Model");
  raw.raw = 1;
  raw.frames = 1000;
  raw.preTrigger = 100;
  // Equal rates show as one value in the rate row. They also give the times: 1000 / 500 = 2 s and
  // 100 / 500 = 0.2 s.
  raw.frameRate = raw.playbackFrameRate = 500;
  raw.exposure = 1000000 / 1000;
  raw.width = 1280;
  raw.height = 1024;
  raw.pixelDepth = 8;
  EXPECT_EQ(InfoValues(raw), QStringList({"day1/cam", "Model", "2 s (1000 images)", "0.2 s (100 images)",
                                          "1280 x 1024", "8 bit", "500 fps", "1000 \u00B5s"}));
  EXPECT_EQ(InfoLabels(true)[1], "Camera Model");
  EXPECT_EQ(InfoLabels(false)[1], "File Type");
  EXPECT_EQ(DurationText(1234, 1000), "1.23 s (1234 images)");
  // Times keep three significant digits, so 1.234 becomes 1.23 and 100000 / 50 = 2000 turns into
  // exponent form.
  EXPECT_EQ(DurationText(100000, 50), "2e+03 s (100000 images)");
  _ACQ_INFO seq{};
  seq.frames = 12;
  seq.playbackFrameRate = 25;
  QStringList v = InfoValues(seq);
  // No recording rate is set, so the row shows the bare count; the playback rate is not used to
  // work out a time.
  EXPECT_EQ(v[2], "12 images");
  EXPECT_EQ(v[6], "25 fps");
  EXPECT_EQ(v[7], "N/A");
  seq.frameRate = 500;
  EXPECT_EQ(InfoValues(seq)[6], "500 fps (Playback: 25 fps)");
  // A RAW record without a rate shows N/A even though its playback rate is still 500.
  raw.frameRate = 0;
  raw.exposure = 0;
  v = InfoValues(raw);
  EXPECT_EQ(v[6], "N/A");
  EXPECT_EQ(v[7], "N/A");
  EXPECT_EQ(FileTypeToString(17, "x"), "AVI");
  // An unknown type code falls back to the text passed with it.
  EXPECT_EQ(FileTypeToString(99, "name.xyz"), "name.xyz");
}

TEST(ViewerRules, RawDeletionStaysInsideTheListedFolder) {
  Tmp t;
  Touch(t.dir / "list/good/rawfile.xml");
  Touch(t.dir / "list/plain/data.bin");
  Touch(t.dir / "list/outer/rawfile.xml");
  Touch(t.dir / "list/outer/inner/rawfile.xml");
  Touch(t.dir / "elsewhere/rawfile.xml");
  fs::create_directory_symlink(t.dir / "elsewhere", t.dir / "list/linked");
  fs::create_directories(t.dir / "list/sub");
  fs::create_directory_symlink(t.dir / "elsewhere", t.dir / "list/sub/deep");
  const std::string longName(127, 'a');
  // outer/inner may go although its parent is a recording too; nesting blocks just the outer
  // folder, whose deletion would take inner along.
  const struct { std::string name; bool ok; } cases[] = {
      {"good", true},          {"plain", false},       {"outer", false},  // holds another recording
      {"outer/inner", true},   {"linked", false},      {"sub/deep", false}, {"../elsewhere", false},
      {"good/..", false},      {"/tmp", false},        {"", false},        {longName, false},
      {"missing", false},      {"good\\..\\outer", false},
  };
  for (const auto& c : cases) {
    QString why;
    const QString path = RawFolderToDelete(t.q("list"), c.name.c_str(), &why);
    EXPECT_EQ(!path.isEmpty(), c.ok) << c.name << ": " << why.toStdString();
    if (c.ok) {
      // The returned path is canonical, so the expected one is resolved the same way before the
      // comparison.
      EXPECT_EQ(path, QDir(t.q("list/" + c.name)).canonicalPath());
    }
  }
}

// The recordings that the driver did not list: found where it looks for recordings, never
// inside one, never twice, at most as many as there is room for.
TEST(ViewerRules, UnreadableRecordingsAreFoundWhereTheDriverLooks) {
  Tmp t;
  Touch(t.dir / "listed/rawfile.xml");
  Touch(t.dir / "listed/Image.raw");
  Touch(t.dir / "noimage/rawfile.xml");
  Touch(t.dir / "day/take/rawfile.xml");
  Touch(t.dir / "day/take/Image.raw");
  Touch(t.dir / "day/take/inner/rawfile.xml");  // inside a recording: not looked at
  Touch(t.dir / "plain/notes.txt");
  fs::create_directories(t.dir / "linked");
  fs::create_directory_symlink(t.dir / "day", t.dir / "linked/day");  // links are not followed
  // The capitals are deliberate: the folder on disk is "listed", and it is missing from the result
  // only if names are compared without regard to case.
  const QStringList listed = {"LISTED"};
  QStringList names;
  QStringList whys;
  for (const UnreadableRecording& u : UnreadableRecordings(t.q(), listed, 10)) {
    names << u.name;
    whys << u.why;
  }
  // The order of the search is not part of the rule, so the names are sorted before they are
  // compared.
  names.sort();
  EXPECT_EQ(names, QStringList({"day/take", "noimage"}));
  for (const UnreadableRecording& u : UnreadableRecordings(t.q(), listed, 10))
    EXPECT_EQ(u.why, u.name == "noimage" ? "It has no image file." : "Its file rawfile.xml is damaged.") << u.name.toStdString();
  // Two recordings qualify, so a single result shows that the limit cuts the search short.
  EXPECT_EQ(UnreadableRecordings(t.q(), listed, 1).size(), 1);
  EXPECT_TRUE(UnreadableRecordings(t.q(), listed, 0).isEmpty());
  EXPECT_TRUE(UnreadableRecordings(t.q("missing"), listed, 10).isEmpty());
}

TEST(ViewerRules, SequenceFilesByKind) {
  _ZR_IMGITEM parts{};
  parts.type = 11;
  parts.frames = 24;
  parts.framesPerFile = 10;
  parts.first = 0;
  parts.last = 2;
  parts.step = 1;
  parts.digits = 2;
  strcpy(parts.folder, "/x");
  strcpy(parts.prefix, "m");
  strcpy(parts.extension, "qpw");
  EXPECT_EQ(SequenceFilesToDelete(parts), QStringList({"m.00.qpw", "m.01.qpw", "m.02.qpw"}));
  _ZR_IMGITEM one = parts;
  // One file holds the whole movie and digits is 0, so the name carries no part number, although
  // first and last still say 0 to 2.
  one.frames = one.framesPerFile = 7;
  one.digits = 0;
  EXPECT_EQ(SequenceFilesToDelete(one), QStringList({"m.qpw"}));
  _ZR_IMGITEM run{};
  run.type = 1;
  run.frames = 3;
  run.framesPerFile = 1;
  run.first = -1;
  run.step = 1;
  run.digits = 4;
  strcpy(run.folder, "/x");
  strcpy(run.prefix, "a");
  strcpy(run.extension, "tif");
  // The minus sign comes on top of the four digits. last is still 0 here, so the three names
  // follow from frames, counting up from -1.
  EXPECT_EQ(SequenceFilesToDelete(run), QStringList({"a-0001.tif", "a0000.tif", "a0001.tif"}));
  // A prefix that names another folder is refused.
  _ZR_IMGITEM bad = run;
  strcpy(bad.prefix, "../a");
  EXPECT_TRUE(SequenceFilesToDelete(bad).isEmpty());
}

TEST(ViewerRules, MoviePartsNeverNameMoreFilesThanTheirParts) {
  // Page counts come from the files: a damaged header can claim any number of frames.
  const struct { int frames, framesPerFile, first, last; QStringList names; } cases[] = {
      {24, 10, 0, 2, {"m.00.qpw", "m.01.qpw", "m.02.qpw"}},
      {7, 7, 5, 5, {"m.05.qpw"}},                                  // a lone part
      {2000000000, 1000000000, 0, 1, {"m.00.qpw", "m.01.qpw"}},    // large but whole
      {2147483647, 2, 0, 1, {}},                                   // far more than two parts hold
      {5001, 1, 0, 1, {}},
      {30, 10, 3, 1, {}},                                          // no part numbers at all
  };
  // The claimed frames must fit the numbered parts. Parts 0 to 1 of 1000000000 frames hold exactly
  // 2000000000, which passes; two parts of 2 hold 4, nowhere near 2147483647.
  for (const auto& c : cases) {
    _ZR_IMGITEM parts{};
    parts.type = 11;
    parts.frames = c.frames;
    parts.framesPerFile = c.framesPerFile;
    parts.first = c.first;
    parts.last = c.last;
    parts.step = 1;
    parts.digits = 2;
    strcpy(parts.folder, "/x");
    strcpy(parts.prefix, "m");
    strcpy(parts.extension, "qpw");
    QString why;
    EXPECT_EQ(SequenceFilesToDelete(parts, &why), c.names) << c.frames << "/" << c.framesPerFile;
    // A refusal must come with a reason, not just an empty list.
    if (c.names.isEmpty()) {
      EXPECT_FALSE(why.isEmpty()) << c.frames;
    }
  }
}

TEST(ViewerRules, SequenceDeletionChecksEveryFileFirst) {
  Tmp t;
  // a0001.tif is left out on purpose: the gap lies between two files that exist, so deleting while
  // checking would already have removed a0000.tif.
  for (const char* n : {"a0000.tif", "a0002.tif"}) Touch(t.dir / n);
  _ZR_IMGITEM run{};
  run.type = 1;
  run.frames = 3;
  run.framesPerFile = 1;
  run.step = 1;
  run.digits = 4;
  strcpy(run.folder, t.dir.c_str());
  strcpy(run.prefix, "a");
  strcpy(run.extension, "tif");
  QString why;
  EXPECT_FALSE(DeleteSequenceFiles(run, t.q(), &why));
  EXPECT_TRUE(why.contains("a0001.tif")) << why.toStdString();
  EXPECT_TRUE(fs::exists(t.dir / "a0000.tif"));
  // The run is now complete, so the next refusal can come only from the folder check.
  Touch(t.dir / "a0001.tif");
  // Another listed folder: the record's folder is not inside it.
  EXPECT_FALSE(DeleteSequenceFiles(run, t.q("other"), &why));
  EXPECT_TRUE(fs::exists(t.dir / "a0000.tif"));
  EXPECT_TRUE(DeleteSequenceFiles(run, t.q(), &why));
  EXPECT_FALSE(fs::exists(t.dir / "a0000.tif"));
  EXPECT_FALSE(fs::exists(t.dir / "a0002.tif"));
}

TEST(ViewerRules, SequenceInALinkedSubFolderIsNotDeleted) {
  Tmp t;
  Touch(t.dir / "outside/b.png");
  fs::create_directories(t.dir / "list");
  fs::create_directory_symlink(t.dir / "outside", t.dir / "list/day1");
  _ZR_IMGITEM one{};
  one.type = 4;
  one.frames = one.framesPerFile = 1;
  one.step = 1;
  // The file itself exists and its path reads as inside the list; only the link in the middle
  // leads out of it.
  strcpy(one.folder, (t.dir / "list/day1").c_str());
  strcpy(one.subFolder, "day1");
  strcpy(one.prefix, "b");
  strcpy(one.extension, "png");
  QString why;
  EXPECT_FALSE(DeleteSequenceFiles(one, t.q("list"), &why));
  EXPECT_TRUE(why.contains("symbolic link")) << why.toStdString();
  EXPECT_TRUE(fs::exists(t.dir / "outside/b.png"));
}
