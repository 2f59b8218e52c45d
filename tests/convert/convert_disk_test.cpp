// Conversions into a full file system: a small tmpfs mounted in a private mount namespace of
// this process (root only; skipped otherwise). The run must end with its error, never as done.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "ConvertFixture.h"
#include "Pictara.h"
#include "RawBatch.h"

namespace {

struct SmallDisk {
  std::string dir;
  SmallDisk(const std::string& where, size_t bytes) {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return;
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    fs::create_directories(where);
    const std::string opts = "size=" + std::to_string(bytes);
    if (mount("tmpfs", where.c_str(), "tmpfs", 0, opts.c_str()) == 0) dir = where;
  }
  ~SmallDisk() {
    if (!dir.empty()) umount2(dir.c_str(), MNT_DETACH);
  }
  void FillLeaving(size_t keep) const {
    const std::string filler = dir + "/filler";
    FILE* f = fopen(filler.c_str(), "wb");
    std::vector<uint8_t> block(4096, 0x55);
    while (fwrite(block.data(), 1, block.size(), f) == block.size()) {}
    fclose(f);
    fs::resize_file(filler, fs::file_size(filler) > keep ? fs::file_size(filler) - keep : 0);
  }
};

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
    disk.FillLeaving(48 * 1024);  // room for a few 16 KB frames, not for 40

    for (int type : {GFT_TIFF, GFT_PNG, GFT_QPW, GFT_MOV}) {
      SCOPED_TRACE(type);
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

}  // namespace
