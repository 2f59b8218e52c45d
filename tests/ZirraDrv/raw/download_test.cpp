// RAW download round trips: a generated recording is opened through the RAW plug-in (the
// virtual camera), a range of it is downloaded frame by frame into a new recording, and the
// new recording is reopened the same way and compared frame by frame with the generator's
// bytes. Failures of the target (unwritable folder, full disk) and abandoned downloads must
// leave no recording behind.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ImgService.h"
#include "RawGen.h"
#include "WPort.h"
#include "WTrace.h"
#include "ZrCamera.h"
#include "ZrDownload.h"
#include "rawfile.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// One recording opened as a virtual camera, closed and freed like ZrCloseCamera does.
struct RawCamera {
  std::unique_ptr<CKvnCamera> cam;
  CWPort* port = nullptr;
  ZR_ERROR open = ZR_ERROR_NOT_FOUND;

  explicit RawCamera(const std::string& folder) {
    const size_t cut = folder.find_last_of('/');
    const std::string parent = folder.substr(0, cut), name = folder.substr(cut + 1);
    auto p = std::make_unique<CWPort>();
    if (!p->LoadPortLibrary("ZrPortRAW.dylib")) return;
    p->LinkInit(0xFFFFFFFFu, 0, parent.c_str());
    _ZR_ENUMITEMEX item{};
    std::snprintf(item.Item.Name, sizeof item.Item.Name, "%s", name.c_str());
    uint32_t count = 1;
    p->Enumerate(&item, &count, 0xFFFFFFFFu);
    if (count != 1) return;
    cam = std::make_unique<CKvnCamera>();
    open = cam->Open(&item, p.get());
    if (open == ZR_ERROR_NONE) port = p.release();
    else cam.reset();
  }
  // The recording's own settings as the active block (what reading the settings back from
  // the virtual camera gives).
  void UseSettingsOf(const rawgen::Recording& rec) {
    std::memcpy(cam->Active(), &rec.header.CameraFile.Settings, sizeof(_CAMERA_SETTINGS));
  }
  ~RawCamera() { Close(); }
  void Close() {
    if (!cam) return;
    if (cam->IsOpen()) cam->Close();
    cam->m_pPort = nullptr;
    delete port;
    port = nullptr;
    cam.reset();
  }
  // Frame k of the recording as the virtual camera serves it.
  std::vector<uint8_t> Frame(uint32_t k, uint32_t frameSize) {
    std::vector<uint8_t> b(frameSize);
    if (cam->ReadRawImage(static_cast<int64_t>(uint64_t{k} * frameSize), k, b.data(), frameSize, 0) != 0) b.clear();
    return b;
  }
};

struct Fixture : ::testing::Test {
  std::string root;
  void SetUp() override {
    root = rawgen::TempFolder("download");
    static const int kit = ImgService().LoadDriver();  // the image library, as the driver loads it
    (void)kit;
  }
  void TearDown() override { rawgen::RemoveTree(root); }

  // A Kb-class camera of the new design unless the recipe names another type: its stored
  // frame is the region itself.
  rawgen::Recording Make(rawgen::Recipe recipe, const char* name) {
    if (recipe.cameraType == rawgen::Recipe{}.cameraType) recipe.cameraType = 10;
    recipe.folder = root + "/" + name;
    rawgen::Recording rec;
    std::string why;
    EXPECT_TRUE(rawgen::Write(recipe, &rec, &why)) << why;
    return rec;
  }

  // Downloads frames first .. first+count-1 of an open camera into <root>/<name>/Image.
  ZR_ERROR Download(CKvnCamera& cam, const std::string& base, uint32_t first, uint32_t count,
                    uint32_t* failedAt = nullptr, uint32_t wrap = 0) {
    for (uint32_t seq = 0; seq < count; ++seq) {
      const uint32_t frame = wrap ? (first + seq) % wrap : first + seq;
      const ZR_ERROR r = cam.FlushMemory(base.c_str(), 0, 0, frame, count, seq);
      if (r != ZR_ERROR_NONE) {
        if (failedAt) *failedAt = seq;
        return r;
      }
    }
    return ZR_ERROR_NONE;
  }

  std::string Target(const char* name) {
    const std::string folder = root + "/" + name;
    rawgen::MakeFolders(folder);
    return folder + "/Image";
  }

  // The downloaded recording reopened and compared with the source's frames first.. .
  void ExpectSameFrames(const std::string& targetFolder, const rawgen::Recording& src, uint32_t first,
                        uint32_t count, bool withStats = true) {
    uint32_t hdr = 0, frameSize = 0, frameCount = 0, perSegment = 0, depth = 0, pre = 0;
    ASSERT_TRUE(ReadRawXMLFile((targetFolder + "/rawfile.xml").c_str(), hdr, frameSize, frameCount, perSegment,
                               depth, pre));
    EXPECT_EQ(frameCount, count);
    EXPECT_EQ(frameSize, src.slotSize);
    EXPECT_EQ(hdr, kRawHeaderSize);
    // Every file "rawfile.xml" names is there.
    char img[256] = {}, cal[256] = {};
    ASSERT_TRUE(ReadRawXMLFile((targetFolder + "/rawfile.xml").c_str(), img, cal, int(sizeof img)));
    EXPECT_TRUE(Exists(targetFolder + "/" + img)) << img;
    EXPECT_TRUE(Exists(targetFolder + "/" + cal)) << cal;
    // The statistics count at least the frames' bytes, and no part of the time is longer
    // than the whole.
    uint32_t start = 0, total = 0, network = 0, disk = 0, lo = 0, hi = 0;
    if (withStats) {
      ASSERT_TRUE(ReadRawStatsXMLFile((targetFolder + "/rawstats.xml").c_str(), start, total, network, disk, lo, hi));
      EXPECT_GE((uint64_t{hi} << 32) | lo, uint64_t{count} * frameSize);
      EXPECT_LE(network, total);
    }
    RawCamera copy(targetFolder);
    ASSERT_EQ(copy.open, ZR_ERROR_NONE);
    copy.UseSettingsOf(src);
    for (uint32_t k = 0; k < count; ++k) {
      const std::vector<uint8_t> got = copy.Frame(k, frameSize);
      ASSERT_GE(got.size(), src.frames[first + k].size()) << "frame " << k;
      EXPECT_EQ(0, std::memcmp(got.data(), src.frames[first + k].data(), src.frames[first + k].size()))
          << "frame " << k << " differs from source frame " << first + k;
    }
  }
};

TEST_F(Fixture, RoundTripsFullPartialAndSegmentedRecordings) {
  struct Case {
    const char* name;
    uint32_t depth, frames, perSegment, first, count;
    bool colour;
    uint32_t type = 10;  // of the new design; the text-protocol types (12-17) have none
  } cases[] = {
      {"full8", 8, 6, 0, 0, 6, false},
      {"partial12", 12, 10, 0, 3, 5, true},
      {"segments", 8, 9, 4, 0, 9, false},      // source in three segment files
      {"segtail", 8, 9, 4, 5, 4, false},       // a range that starts in the second segment
      {"single", 12, 4, 0, 2, 1, false},       // one frame: set-up and finish in one call
      // Text-protocol frames: the image and its border record in a slot of whole 4096 bytes.
      {"text", 8, 6, 0, 0, 6, false, 12},
      {"textcolour", 8, 6, 0, 1, 5, true, 13},
      {"textsegments", 8, 9, 4, 0, 9, false, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rawgen::Recipe recipe;
    if (c.type != 10) {
      recipe.cameraType = c.type, recipe.newDesign = 0;
      // An image of whole 4096-byte blocks: its border record takes one block more.
      recipe.width = 320, recipe.height = 256;
    }
    recipe.depth = c.depth;
    recipe.colour = c.colour;
    recipe.frameCount = c.frames;
    recipe.framesPerSegment = c.perSegment;
    recipe.seed = c.frames * 7 + c.depth;
    const rawgen::Recording src = Make(recipe, (std::string("src_") + c.name).c_str());
    RawCamera cam(src.folder);
    ASSERT_EQ(cam.open, ZR_ERROR_NONE);
    cam.UseSettingsOf(src);
    const std::string base = Target((std::string("dst_") + c.name).c_str());
    ASSERT_EQ(Download(*cam.cam, base, c.first, c.count), ZR_ERROR_NONE);
    EXPECT_FALSE(cam.cam->m_pRawDownload) << "the finished download keeps no state";
    ExpectSameFrames(root + "/dst_" + c.name, src, c.first, c.count);
  }
}

// A call that does not bring the download's next frame (one skipped, one brought again, the
// last one early) is refused and changes nothing: the download carried on in order holds
// every frame once, in its place.
TEST_F(Fixture, FramesOutOfOrderAreRefusedAndTheDownloadGoesOn) {
  rawgen::Recipe recipe;
  recipe.frameCount = 6;
  const rawgen::Recording src = Make(recipe, "src");
  RawCamera cam(src.folder);
  ASSERT_EQ(cam.open, ZR_ERROR_NONE);
  cam.UseSettingsOf(src);
  struct Case {
    const char* name;
    uint32_t after;  // frames brought in order before the stray call
    uint32_t stray;  // seq of the stray call
  } cases[] = {
      {"skipped", 2, 3},
      {"again", 3, 2},
      {"last early", 1, 5},
  };
  const uint32_t count = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = Target((std::string("dst_") + c.name).c_str());
    for (uint32_t seq = 0; seq < c.after; ++seq)
      ASSERT_EQ(cam.cam->FlushMemory(base.c_str(), 0, 0, seq, count, seq), ZR_ERROR_NONE) << "seq " << seq;
    EXPECT_EQ(cam.cam->FlushMemory(base.c_str(), 0, 0, c.stray, count, c.stray), ZR_ERROR_STATE);
    ASSERT_TRUE(cam.cam->m_pRawDownload) << "the download is still set up";
    for (uint32_t seq = c.after; seq < count; ++seq)
      ASSERT_EQ(cam.cam->FlushMemory(base.c_str(), 0, 0, seq, count, seq), ZR_ERROR_NONE) << "seq " << seq;
    EXPECT_FALSE(cam.cam->m_pRawDownload);
    struct stat st;
    ASSERT_EQ(0, stat((base + ".raw").c_str(), &st));
    EXPECT_EQ(uint64_t(st.st_size), kRawHeaderSize + uint64_t{count} * src.slotSize);
    ExpectSameFrames(root + "/dst_" + c.name, src, 0, count);
  }
}

// The calibration file takes the background and sensitivity frames in use as far as they go:
// a frame of the Plus set is half a background, and a reader leaves the pointers at the first
// row it corrected. The rest of each section is zeros.
TEST_F(Fixture, CalibrationFileTakesNoMoreThanTheFramesInUseHold) {
  rawgen::Recipe recipe;
  // An old-design Ka camera, whose recordings carry the calibration file.
  recipe.cameraType = 9;
  recipe.editHeader = [](_RAW_FILE_HEADER& hd) { hd.EnumItem.NewDesign = 0; };
  recipe.depth = 10;
  recipe.width = 64;
  recipe.height = 16;
  recipe.frameCount = 2;
  recipe.writeCal = true;
  recipe.folder = root + "/src";
  rawgen::Recording src;
  std::string why;
  ASSERT_TRUE(rawgen::Write(recipe, &src, &why)) << why;
  RawCamera cam(src.folder);
  ASSERT_EQ(cam.open, ZR_ERROR_NONE);
  cam.UseSettingsOf(src);
  CKvnCamera& c = *cam.cam;
  c.Active()->Plus = 0;
  ASSERT_TRUE(c.m_apNoise[0]);
  ASSERT_TRUE(c.m_apNoisePlus[0]);
  ASSERT_TRUE(c.m_apCoeff[0]);
  const uint64_t F = c.CalNoiseFrameBytes(), E = c.CalCoeffFrameElements();
  const uint64_t px = c.m_CameraFile.SensorPixels, bkg = 2 * px;
  ASSERT_LE(bkg, F);
  for (uint64_t i = 0; i < F; ++i) c.m_apNoise[0][i] = uint8_t(i % 251 + 1);
  for (uint64_t i = 0; i < F / 2; ++i) c.m_apNoisePlus[0][i] = uint8_t(i % 241 + 1);
  for (uint64_t i = 0; i < E; ++i) c.m_apCoeff[0][i] = uint16_t(i % 1000 + 24);
  const uint64_t row = c.SensorWidth();
  struct Case {
    const char* name;
    const uint8_t* dark;
    uint64_t darkLeft;  // bytes of its frame from there on
    const uint16_t* psc;
    uint64_t pscLeft;
  } cases[] = {
      {"whole frames", c.m_apNoise[0], F, c.m_apCoeff[0], 2 * E},
      {"Plus set frame", c.m_apNoisePlus[0], F / 2, c.m_apCoeff[0], 2 * E},
      {"from row 4", c.m_apNoise[0] + 8 * row, F - 8 * row, c.m_apCoeff[0] + 4 * row, 2 * (E - 4 * row)},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c.m_pDarkInUse = const_cast<uint8_t*>(k.dark);
    c.m_pPSCInUse = const_cast<uint16_t*>(k.psc);
    const std::string name = "cal" + std::to_string(n++);
    const std::string base = Target(name.c_str());
    ASSERT_EQ(Download(c, base, 0, 2), ZR_ERROR_NONE);
    std::vector<uint8_t> file;
    ASSERT_TRUE(rawgen::ReadWholeFile(base + ".cal", &file));
    const uint64_t bkgPadded = RawCalImageBytes(bkg);
    ASSERT_EQ(file.size(), bkgPadded + RawCalTableBytes(px, 2));
    auto expectSection = [&](uint64_t at, uint64_t bytes, const uint8_t* from, uint64_t left, const char* what) {
      const uint64_t taken = std::min(bytes, left);
      EXPECT_EQ(0, std::memcmp(file.data() + at, from, size_t(taken))) << what;
      const uint64_t nonZero = uint64_t(std::count_if(file.begin() + ptrdiff_t(at + taken),
                                                      file.begin() + ptrdiff_t(at + bytes), [](uint8_t b) { return b; }));
      EXPECT_EQ(nonZero, 0u) << what << ": past its frame";
    };
    expectSection(0, bkg, k.dark, k.darkLeft, "background");
    expectSection(bkgPadded, 2 * px, reinterpret_cast<const uint8_t*>(k.psc), k.pscLeft, "sensitivity");
  }
}

// A download into the folder of an earlier one replaces it: the image file holds only the new
// frames and the side files describe them; one that fails at its first frame leaves neither.
TEST_F(Fixture, ADownloadOverAnEarlierRecordingReplacesIt) {
  rawgen::Recipe recipe;
  recipe.frameCount = 12;
  const rawgen::Recording src = Make(recipe, "src");
  RawCamera cam(src.folder);
  ASSERT_EQ(cam.open, ZR_ERROR_NONE);
  cam.UseSettingsOf(src);
  const std::string base = Target("dst");
  ASSERT_EQ(Download(*cam.cam, base, 0, 12), ZR_ERROR_NONE);
  ASSERT_EQ(Download(*cam.cam, base, 7, 3), ZR_ERROR_NONE);
  struct stat st;
  ASSERT_EQ(0, stat((base + ".raw").c_str(), &st));
  EXPECT_EQ(uint64_t(st.st_size), kRawHeaderSize + 3ull * src.slotSize);
  ExpectSameFrames(root + "/dst", src, 7, 3);
  uint32_t start = 0, total = 0, network = 0, disk = 0, lo = 0, hi = 0;
  ASSERT_TRUE(ReadRawStatsXMLFile((root + "/dst/rawstats.xml").c_str(), start, total, network, disk, lo, hi));
  EXPECT_LT((uint64_t{hi} << 32) | lo, 12ull * src.slotSize) << "the statistics are the new download's";

  ASSERT_EQ(0, truncate((src.folder + "/Image.raw").c_str(), off_t(kRawHeaderSize)));
  EXPECT_NE(Download(*cam.cam, base, 0, 4), ZR_ERROR_NONE);
  EXPECT_FALSE(Exists(base + ".raw"));
  EXPECT_FALSE(Exists(root + "/dst/rawfile.xml"));
  EXPECT_FALSE(Exists(root + "/dst/rawstats.xml"));
}

TEST_F(Fixture, PreTriggerOfPartialCircularDownloads) {
  rawgen::Recipe recipe;
  recipe.frameCount = 10;
  recipe.preTrigger = 4;
  const rawgen::Recording src = Make(recipe, "src");
  RawCamera cam(src.folder);
  ASSERT_EQ(cam.open, ZR_ERROR_NONE);
  cam.UseSettingsOf(src);
  _CAMERA_SETTINGS* s = cam.cam->Active();
  // The new-design group takes the first frame index from the camera (3 in this recording),
  // so the trigger frame is (4 + 3) mod 10 = 7.
  uint32_t firstIdx = 0;
  ASSERT_EQ(cam.cam->ReadPortWord(42, &firstIdx), ZR_ERROR_NONE);
  ASSERT_EQ(firstIdx, 3u);
  struct Case {
    uint32_t frames, preTrig, firstIdx, first, count, expected;
  } cases[] = {
      {10, 4, 0, 7, 3, 0},   // trigger frame first in the range
      {10, 4, 0, 5, 3, 2},   // trigger frame last in the range
      {10, 4, 0, 0, 3, 0},   // trigger outside the range
      {10, 4, 0, 9, 9, 8},   // a range that wraps round the circular memory
      {10, 4, 0, 0, 10, 4},  // the whole recording: its own pre-trigger count
      {0, 4, 0, 1, 3, 0},    // no frame count: no position, no division by zero
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    s->RecMode = 1;
    s->Frames = c.frames;
    s->PreTrig = c.preTrig;
    s->FirstFrameIdx = c.firstIdx;
    const std::string name = "pre" + std::to_string(n++);
    const std::string base = Target(name.c_str());
    ASSERT_EQ(Download(*cam.cam, base, c.first, c.count, nullptr, 10), ZR_ERROR_NONE);
    uint32_t hdr, size, count, per, depth, pre = 12345;
    ASSERT_TRUE(ReadRawXMLFile((root + "/" + name + "/rawfile.xml").c_str(), hdr, size, count, per, depth, pre));
    EXPECT_EQ(pre, c.expected);
  }
}

TEST_F(Fixture, UnwritableTargetFailsAndLeavesNothing) {
  const rawgen::Recording src = Make(rawgen::Recipe{}, "src");
  RawCamera cam(src.folder);
  ASSERT_EQ(cam.open, ZR_ERROR_NONE);
  cam.UseSettingsOf(src);
  // A folder that does not exist and a "folder" that is a plain file are refused arguments;
  // a folder the download may not write into is a disk fault.
  rawgen::WriteWholeFile(root + "/plainfile", {1, 2, 3});
  const std::string locked = root + "/locked";
  ASSERT_TRUE(rawgen::MakeFolders(locked));
  chmod(locked.c_str(), 0555);
  const bool root_user = geteuid() == 0;  // root writes into a read-only folder all the same
  struct Case {
    std::string base;
    ZR_ERROR want;
  };
  std::vector<Case> cases = {{root + "/missing/Image", ZR_ERROR_ARGUMENT},
                             {root + "/plainfile/Image", ZR_ERROR_ARGUMENT}};
  if (!root_user) cases.push_back({locked + "/Image", ZR_ERROR_DISK});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(cam.cam->FlushMemory(c.base.c_str(), 0, 0, 0, 6, 0), c.want);
    EXPECT_FALSE(cam.cam->m_pRawDownload);
    // Later frames of that download are refused: it was never set up.
    EXPECT_EQ(cam.cam->FlushMemory(c.base.c_str(), 0, 0, 1, 6, 1), ZR_ERROR_STATE);
  }
  chmod(locked.c_str(), 0755);
}

// A link planted in the target folder under the name of a file the download creates must not
// make the download write through it: the file it points to, outside the folder, stays as it was.
TEST_F(Fixture, PlantedLinksAreNotFollowed) {
  const rawgen::Recording src = Make(rawgen::Recipe{}, "src");
  RawCamera cam(src.folder);
  ASSERT_EQ(cam.open, ZR_ERROR_NONE);
  cam.UseSettingsOf(src);
  const std::vector<uint8_t> precious = {'k', 'e', 'e', 'p'};
  for (const char* planted : {"rawfile.xml", "Image.raw", "rawstats.xml"}) {
    SCOPED_TRACE(planted);
    const std::string victim = root + "/victim_" + planted;
    rawgen::WriteWholeFile(victim, precious);
    const std::string target = Target(("t_" + std::string(planted)).c_str());
    const std::string folder = target.substr(0, target.size() - 6);
    ASSERT_EQ(symlink(victim.c_str(), (folder + "/" + planted).c_str()), 0);
    const ZR_ERROR r = Download(*cam.cam, target, 0, 3);
    EXPECT_EQ(r, ZR_ERROR_DISK);
    std::vector<uint8_t> now;
    ASSERT_TRUE(rawgen::ReadWholeFile(victim, &now));
    EXPECT_EQ(now, precious);
    EXPECT_FALSE(cam.cam->m_pRawDownload);
  }
}

TEST_F(Fixture, AFullDiskKeepsTheFramesOnDiskAsAShorterRecording) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  rawgen::Recipe recipe;
  recipe.width = 256;
  recipe.height = 64;  // 16 KiB frames
  recipe.frameCount = 24;
  const rawgen::Recording src = Make(recipe, "src");
  const std::string small = root + "/small";
  ASSERT_TRUE(rawgen::MakeFolders(small));
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=160k") != 0) GTEST_SKIP() << "no tmpfs mount here";
  struct Unmount {
    std::string p;
    ~Unmount() { umount2(p.c_str(), MNT_DETACH); }
  } unmount{small};
  rawgen::MakeFolders(small + "/rec");
  RawCamera cam(src.folder);
  ASSERT_EQ(cam.open, ZR_ERROR_NONE);
  cam.UseSettingsOf(src);
  uint32_t failedAt = 0;
  const ZR_ERROR r = Download(*cam.cam, small + "/rec/Image", 0, recipe.frameCount, &failedAt);
  EXPECT_EQ(r, ZR_ERROR_DISK);  // told apart from a camera fault
  EXPECT_LT(failedAt, recipe.frameCount);
  EXPECT_FALSE(cam.cam->m_pRawDownload);
  // What reached the disk is a recording of its own: its side files name exactly those
  // frames, each the source's, and it opens again.
  uint32_t hdr = 0, frameSize = 0, kept = 0, perSegment = 0, depth = 0, pre = 0;
  ASSERT_TRUE(ReadRawXMLFile((small + "/rec/rawfile.xml").c_str(), hdr, frameSize, kept, perSegment, depth, pre));
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, failedAt);
  EXPECT_EQ(perSegment, kept);
  struct stat st;
  ASSERT_EQ(0, stat((small + "/rec/Image.raw").c_str(), &st));
  EXPECT_EQ(uint64_t(st.st_size), kRawHeaderSize + uint64_t{kept} * frameSize);
  ExpectSameFrames(small + "/rec", src, 0, kept, false);

  // A disk without room for one frame keeps nothing.
  rawgen::MakeFolders(small + "/none");
  {
    FILE* f = std::fopen((small + "/fill").c_str(), "wb");
    ASSERT_NE(nullptr, f);
    static const char block[4096] = {};
    while (std::fwrite(block, 1, sizeof block, f) == sizeof block && std::fflush(f) == 0) {}
    std::fclose(f);
    std::remove((small + "/fill").c_str());
    f = std::fopen((small + "/fill").c_str(), "wb");
    // Leave less than a frame free.
    uint64_t left = uint64_t(160 * 1024) - 24 * 1024 - 8 * 1024;
    while (left >= sizeof block && std::fwrite(block, 1, sizeof block, f) == sizeof block) left -= sizeof block;
    std::fclose(f);
  }
  const ZR_ERROR none = Download(*cam.cam, small + "/none/Image", 0, recipe.frameCount, &failedAt);
  EXPECT_NE(none, ZR_ERROR_NONE);
  EXPECT_FALSE(Exists(small + "/none/Image.raw"));
  EXPECT_FALSE(Exists(small + "/none/rawfile.xml"));
}

TEST_F(Fixture, ACameraThatStopsAnsweringKeepsTheFramesAlreadyRead) {
  rawgen::Recipe recipe;
  recipe.frameCount = 12;
  const rawgen::Recording src = Make(recipe, "src");
  RawCamera cam(src.folder);
  ASSERT_EQ(cam.open, ZR_ERROR_NONE);
  cam.UseSettingsOf(src);
  const std::string base = Target("dst");
  ZR_ERROR r = ZR_ERROR_NONE;
  uint32_t seq = 0;
  for (; seq < recipe.frameCount && r == ZR_ERROR_NONE; ++seq) {
    if (seq == 5) {
      // The source goes away under the download: every further read fails.
      ASSERT_EQ(0, truncate((src.folder + "/Image.raw").c_str(), off_t(kRawHeaderSize)));
    }
    r = cam.cam->FlushMemory(base.c_str(), 0, 0, seq, recipe.frameCount, seq);
  }
  ASSERT_NE(r, ZR_ERROR_NONE);
  EXPECT_EQ(6u, seq);  // the call for frame 5 failed
  EXPECT_FALSE(cam.cam->m_pRawDownload);
  ExpectSameFrames(root + "/dst", src, 0, 5);
}

TEST_F(Fixture, AbandonedDownloadsAreRemovedOnRestartAndOnClose) {
  const rawgen::Recording src = Make(rawgen::Recipe{}, "src");
  {
    RawCamera cam(src.folder);
    ASSERT_EQ(cam.open, ZR_ERROR_NONE);
    cam.UseSettingsOf(src);
    const std::string a = Target("a");
    for (uint32_t seq = 0; seq < 3; ++seq) ASSERT_EQ(cam.cam->FlushMemory(a.c_str(), 0, 0, seq, 6, seq), 0);
    EXPECT_TRUE(Exists(root + "/a/rawfile.xml"));
    // A new download replaces the unfinished one, whose files go.
    const std::string b = Target("b");
    ASSERT_EQ(Download(*cam.cam, b, 0, 6), ZR_ERROR_NONE);
    EXPECT_FALSE(Exists(root + "/a/rawfile.xml"));
    EXPECT_FALSE(Exists(root + "/a/Image.raw"));
    ExpectSameFrames(root + "/b", src, 0, 6);
    // Left half-way, then the camera is closed: writer, buffers and files go with it.
    const std::string c = Target("c");
    for (uint32_t seq = 0; seq < 4; ++seq) ASSERT_EQ(cam.cam->FlushMemory(c.c_str(), 0, 0, seq, 6, seq), 0);
    // A frame of another download, or out of range, is refused and changes nothing.
    EXPECT_EQ(cam.cam->FlushMemory(b.c_str(), 0, 0, 4, 6, 4), ZR_ERROR_STATE);
    EXPECT_EQ(cam.cam->FlushMemory(c.c_str(), 0, 0, 6, 6, 6), ZR_ERROR_ARGUMENT);
    EXPECT_EQ(cam.cam->FlushMemory(c.c_str(), 0, 0, 0, 0, 0), ZR_ERROR_ARGUMENT);
    EXPECT_TRUE(cam.cam->m_pRawDownload);
  }
  EXPECT_FALSE(Exists(root + "/c/rawfile.xml"));
  EXPECT_FALSE(Exists(root + "/c/Image.raw"));
  EXPECT_TRUE(Exists(root + "/b/rawfile.xml"));
}

TEST_F(Fixture, GeometryOfTheVirtualCameraMatchesItsRecording) {
  rawgen::Recipe recipe;
  recipe.depth = 12;
  const rawgen::Recording src = Make(recipe, "src");
  RawCamera cam(src.folder);
  ASSERT_EQ(cam.open, ZR_ERROR_NONE);
  cam.UseSettingsOf(src);
  RAW_GEOMETRY g;
  cam.cam->ComputeRawDownloadGeometry(0, g);
  EXPECT_EQ(g.slotBytes, src.slotSize);
  EXPECT_EQ(g.memoryFrameBytes, src.slotSize);
  EXPECT_EQ(g.frameSize, src.slotSize);
  EXPECT_EQ(g.slotBytes % 4096, 0u);
  EXPECT_GE(g.bufferBytes, g.slotBytes);
  EXPECT_EQ(g.lag, 0u) << "a recording serves the frame asked for";
}

}  // namespace
