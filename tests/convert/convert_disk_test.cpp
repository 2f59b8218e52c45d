// Conversions into a full file system: a small tmpfs mounted in a private mount namespace of
// this process (root only; skipped otherwise). The run must end with its error, never as done.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "ConvertFixture.h"
#include "KVNFileSequence.h"
#include "Pictara.h"
#include "SmallDisk.h"
#include "RawBatch.h"

namespace {

using zrtest::SmallDisk;

TEST(ConvertDisk, AFullDiskStopsSingleAndBatchConversionsWithAnError) {
  const std::string root = rawgen::TempFolder("convert_disk");
  ASSERT_FALSE(root.empty());
  {
    SmallDisk disk(root + "/disk", 1024 * 1024);
    if (disk.dir.empty()) {
      rawgen::RemoveTree(root);
      GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    }
    const std::string downloads = disk.dir + "/dl";
    rawgen::Recipe recipe = NeutralRecipe(downloads + "/Rec", 40, 0);
    recipe.width = 256;
    recipe.height = 64;
    rawgen::Recording rec;
    std::string why;
    ASSERT_TRUE(rawgen::Write(recipe, &rec, &why)) << why;
    ASSERT_EQ(ZR_ERROR_NONE, CZrCamera::LoadDriver(0));
    auto items = ListRecordings(downloads);
    ASSERT_EQ(1u, items.size());
    for (int type : {GFT_TIFF, GFT_PNG, GFT_QPW, GFT_MOV}) {
      SCOPED_TRACE(type);
      // Room for a few 16 KB frames, not for 40; a movie of the smooth scene takes far less
      // a frame, so it gets little more than its header.
      disk.FillLeaving(type == GFT_MOV ? 4 * 1024 : 48 * 1024);
      QKVNCamera cam;
      ASSERT_EQ(ZR_ERROR_NONE, cam.Open(&items[0]));
      cam.ReadCameraSettings();
      cam.Configure();
      ConvertControl ctl;
      ConvertResult r =
          ConvertRawFile(cam, items[0], QString::fromStdString(downloads), 0, Cfg(type, 0, 39, "Full"), ctl);
      cam.Close();
      EXPECT_EQ(CONVERT_FAILED, r.status);
      EXPECT_EQ(kMsgRawFailed, r.message);
      EXPECT_TRUE(r.detail.contains("full")) << r.detail.toStdString();
      EXPECT_LT(r.framesWritten, 40);
      // What was written is whole: every frame file left reads back.
      for (const auto& f : FilesIn(fs::path(downloads) / "Rec")) {
        if (f.rfind("Full", 0) != 0 || f == "Full.xml") continue;
        const std::string p = downloads + "/Rec/" + f;
        int pages = 0;
        GetNumberOfPages(p.c_str(), &pages);
        EXPECT_GE(pages, 1) << f;
        fs::remove(p);
      }
    }
    RawBatchOptions opt;
    opt.cfg = Cfg(GFT_TIFF, 0, 0, "Full");
    opt.folder = QString::fromStdString(disk.dir + "/batch");
    RawBatchRun run(opt);
    RawBatchResult r = run.Run(items, [](int) { return true; });
    EXPECT_EQ(CONVERT_FAILED, r.status);
    EXPECT_FALSE(r.information);
    CZrCamera::UnloadDriver();
  }
  rawgen::RemoveTree(root);
}

// The rate-and-exposure side file on a disk with no room: none is left, since a cut one would
// refuse the next conversion with that prefix as a file that is not a side file.
TEST(ConvertDisk, ASideFileThatCannotBeWrittenWholeIsNotLeft) {
  const std::string root = rawgen::TempFolder("convert_side");
  ASSERT_FALSE(root.empty());
  {
    SmallDisk disk(root + "/disk", 256 * 1024);
    if (disk.dir.empty()) {
      rawgen::RemoveTree(root);
      GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    }
    const QString folder = QString::fromStdString(disk.dir);
    QKVNFileSequence::WriteRateAndExposure(folder, "Roomy", 2000, 150);
    QFile roomy(folder + "/Roomy.xml");
    ASSERT_TRUE(roomy.open(QIODevice::ReadOnly | QIODevice::Text));
    EXPECT_TRUE(roomy.readAll().contains("<Fps>2000</Fps>"));
    disk.FillLeaving(0);
    QKVNFileSequence::WriteRateAndExposure(folder, "Full", 2000, 150);
    EXPECT_FALSE(QFileInfo::exists(folder + "/Full.xml"));
  }
  rawgen::RemoveTree(root);
}

// A movie run that stops early is closed with the frames it holds; when the disk has no room
// left for the movie's end, the library removes the movie, and the run must say that no frame
// was kept, whether it was aborted or stopped at a frame that could not be read.
TEST(ConvertDisk, AMovieWhoseEndFindsTheDiskFullKeepsNoFrames) {
  const std::string root = rawgen::TempFolder("convert_movie_full");
  ASSERT_FALSE(root.empty());
  {
    SmallDisk disk(root + "/disk", 1024 * 1024);
    if (disk.dir.empty()) {
      rawgen::RemoveTree(root);
      GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    }
    const _GFILE_HEADER hd{48, 64, 48, 8, 1, 0, 25.0f, 9, 1, 0, 0, 0};
    std::vector<uint8_t> px(64 * 48);
    for (const bool abort : {true, false}) {
      SCOPED_TRACE(abort ? "aborted" : "unreadable frame");
      const std::string movie = disk.dir + "/Clip.avi";
      std::filesystem::remove(movie);
      std::filesystem::remove(disk.dir + "/filler");
      FrameLoop loop;
      loop.type = GFT_AVI;
      loop.count = 10;
      loop.base = QString::fromStdString(disk.dir + "/Clip");
      loop.ext = "avi";
      loop.header = &hd;
      loop.frameBytes = px.size();
      loop.read = [&](int number) {
        for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(7 * number + i);
        FrameRead fr;
        fr.failed = !abort && number == 3;
        fr.pixels = fr.failed ? nullptr : px.data();
        return fr;
      };
      ConvertControl ctl;
      ctl.progress = [&](int v, int) {
        if (v != 3) return;
        disk.FillLeaving(0);
        if (abort) ctl.RequestAbort();
      };
      ctl.confirmAbort = [] { return true; };
      const ConvertResult r = RunFrameLoop(loop, ctl);
      EXPECT_EQ(abort ? CONVERT_ABORTED : CONVERT_FAILED, r.status);
      EXPECT_EQ(0, r.framesWritten);
      EXPECT_TRUE(r.detail.contains("0 of 10 frames have been written.")) << r.detail.toStdString();
      EXPECT_FALSE(std::filesystem::exists(movie));
    }
  }
  rawgen::RemoveTree(root);
}

}  // namespace
