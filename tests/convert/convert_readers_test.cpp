// Conversions of RAW recordings read on several handles at once: every file holds the bytes a
// run on the viewer's reader alone writes, with the viewer's image settings changed from the
// recording's (filters, tone, white balance, demosaic, pixel depth, tone table, raw colour
// output); a frame that cannot be read still ends the run in its turn, and an abort stops it
// after the frames named; the viewer's reader keeps its state.
#include <cstring>
#include <functional>

#include "ConvertFixture.h"
#include "Pictara.h"

namespace {

constexpr int kFrames = 23, kPre = 2;

// A grey 12-bit and a colour 8-bit recording of the same camera type, a long grey one, and one
// of 640 x 480 colour frames (whose buffers are mappings of their own).
struct Readers : ::testing::Test {
  std::string root, downloads;
  rawgen::Recipe grey, colour, longGrey, wide;
  rawgen::Recording greyRec, colourRec, longRec, wideRec;
  std::vector<_ZR_ENUMITEM> items;

  void SetUp() override {
    root = rawgen::TempFolder("readers");
    ASSERT_FALSE(root.empty());
    downloads = root + "/dl";
    ASSERT_EQ(ZR_ERROR_NONE, CZrCamera::LoadDriver(0));
    grey = NeutralRecipe(downloads + "/Grey", kFrames, kPre);
    grey.depth = 12;
    colour = NeutralRecipe(downloads + "/Colour", kFrames, kPre);
    colour.colour = true;
    colour.bayerPattern = 1;
    colour.seed = 7;
    longGrey = NeutralRecipe(downloads + "/Long", 250, kPre);
    wide = NeutralRecipe(downloads + "/Wide", 24, kPre);
    wide.width = 640;
    wide.height = 480;
    wide.colour = true;
    wide.bayerPattern = 1;
    wide.seed = 5;
    std::string why;
    ASSERT_TRUE(rawgen::Write(grey, &greyRec, &why)) << why;
    ASSERT_TRUE(rawgen::Write(colour, &colourRec, &why)) << why;
    ASSERT_TRUE(rawgen::Write(longGrey, &longRec, &why)) << why;
    ASSERT_TRUE(rawgen::Write(wide, &wideRec, &why)) << why;
    items = ListRecordings(downloads);
    ASSERT_EQ(4u, items.size());
  }
  void TearDown() override {
    CZrCamera::UnloadDriver();
    rawgen::RemoveTree(root);
  }
  const _ZR_ENUMITEM& Item(const char* name) const {
    for (const _ZR_ENUMITEM& i : items)
      if (std::strcmp(i.Name, name) == 0) return i;
    return items[0];
  }
  // The recording opened as the viewer opens it.
  void Open(QKVNCamera& cam, const char* name) {
    _ZR_ENUMITEM item = Item(name);
    ASSERT_EQ(ZR_ERROR_NONE, cam.Open(&item));
    ASSERT_EQ(ZR_ERROR_NONE, cam.ReadCameraSettings());
    cam.SetParameter(ZR_PARAM_CI_MODE, 0);
    ASSERT_EQ(ZR_ERROR_NONE, cam.Configure());
  }
  ConvertResult Run(QKVNCamera& cam, const char* name, const SAVE_CFG& cfg, int readers, int writers = 4) {
    ConvertControl ctl;
    ctl.writers = writers;
    ctl.readers = readers;
    return ConvertRawFile(cam, Item(name), QString::fromStdString(downloads), kPre, cfg, ctl);
  }
  fs::path Folder(const char* name) const { return fs::path(downloads) / name; }
};

std::vector<uint8_t> Bytes(const fs::path& path) {
  std::vector<uint8_t> v;
  rawgen::ReadWholeFile(path.string(), &v);
  return v;
}

// The viewer's changes to a recording's image settings, as its panels make them.
void SetAll(QKVNCamera& cam, const std::vector<std::pair<ZR_PARAM, uint32_t>>& values) {
  for (const auto& [id, v] : values) ASSERT_EQ(ZR_ERROR_NONE, cam.SetParameter(id, v)) << int(id);
  ASSERT_EQ(ZR_ERROR_NONE, cam.Configure());
}

// A tone table the viewer loads (reversed 12-bit), which the driver cannot give back.
void LoadReversedTable(QKVNCamera& cam) {
  std::vector<uint16_t> table(4096);
  for (size_t i = 0; i < table.size(); ++i) table[i] = uint16_t(4095 - i);
  ASSERT_EQ(ZR_ERROR_NONE, cam.LoadLookupTable(table.data(), uint32_t(table.size())));
  ASSERT_EQ(ZR_ERROR_NONE, cam.SetParameter(ZR_PARAM_LUT, 1));
  ASSERT_EQ(ZR_ERROR_NONE, cam.Configure());
}

TEST_F(Readers, SeveralReadersWriteTheBytesOfTheViewersReaderAlone) {
  struct Case {
    const char* recording;
    int type;
    int outputDepth;
    std::function<void(QKVNCamera&)> adjust;  // the viewer's changes
    bool showsChanges = true;                 // raw colour-filter data ignores them
  };
  const std::vector<Case> cases = {
      // 12 bits narrowed to 8 with a chosen pixel depth, a filter, gamma, brightness, contrast.
      {"Grey", GFT_TIFF, 8,
       [](QKVNCamera& c) {
         c.SetExtPixDepth(2);
         SetAll(c, {{ZR_PARAM_GAUSS_FLT, 1}, {ZR_PARAM_GAMMA, 14}, {ZR_PARAM_BRIGHTNESS, 31},
                    {ZR_PARAM_CONTRAST, 13}});
       }},
      // The whole 12 bits, sharpened, through a predefined tone table.
      {"Grey", GFT_PNG, 12,
       [](QKVNCamera& c) { SetAll(c, {{ZR_PARAM_SHARPEN, 4}, {ZR_PARAM_SHARPEN_THR, 9}, {ZR_PARAM_LUT, 3}}); }},
      // Colour: white balance, hue and saturation, another demosaic.
      {"Colour", GFT_TIFF, 24,
       [](QKVNCamera& c) {
         SetAll(c, {{ZR_PARAM_WB_11, 0x14000}, {ZR_PARAM_WB_22, 0xF000}, {ZR_PARAM_WB_33, 0x18000},
                    {ZR_PARAM_HUE, 200}, {ZR_PARAM_SATURATION, 14}, {ZR_PARAM_CI_MODE, 2}});
       }},
      {"Colour", GFT_BMP, 24,
       [](QKVNCamera& c) { SetAll(c, {{ZR_PARAM_GAUSS_FLT, 2}, {ZR_PARAM_BRIGHTNESS, 40}, {ZR_PARAM_GAMMA, 8}}); }},
      // Raw colour-filter data: every reader in raw mode.
      {"Colour", GFT_GLA, 8, [](QKVNCamera& c) { SetAll(c, {{ZR_PARAM_WB_11, 0x20000}, {ZR_PARAM_CONTRAST, 3}}); },
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.recording) + " " + std::to_string(c.type) + "/" + std::to_string(c.outputDepth));
    char ext[128];
    GetExtFromGFileType(c.type, ext);
    const std::string one = "One" + std::to_string(n) + "_", many = "Many" + std::to_string(n) + "_",
                      automatic = "Auto" + std::to_string(n) + "_", plain = "Plain" + std::to_string(n) + "_";
    ++n;
    // The recording's own settings, for the check that the changes show in the files.
    {
      QKVNCamera fresh;
      Open(fresh, c.recording);
      SAVE_CFG cfg = Cfg(c.type, -kPre, kFrames - 1 - kPre, plain.c_str());
      cfg.outputDepth = c.outputDepth;
      ASSERT_EQ(CONVERT_DONE, Run(fresh, c.recording, cfg, 1).status);
    }
    QKVNCamera cam;
    Open(cam, c.recording);
    c.adjust(cam);
    const _ZR_SETTINGS before = *cam.Settings();
    const int depthIndex = cam.GetExtPixDepth();
    SAVE_CFG cfg = Cfg(c.type, -kPre, kFrames - 1 - kPre, one.c_str());
    cfg.outputDepth = c.outputDepth;
    const ConvertResult alone = Run(cam, c.recording, cfg, 1);
    ASSERT_EQ(CONVERT_DONE, alone.status) << alone.Text().toStdString();
    EXPECT_EQ(1, alone.readers);
    // Four readers, frame k on reader k mod 4; then as many as the run takes itself.
    std::snprintf(cfg.namePrefix, sizeof cfg.namePrefix, "%s", many.c_str());
    const ConvertResult several = Run(cam, c.recording, cfg, 4);
    ASSERT_EQ(CONVERT_DONE, several.status) << several.Text().toStdString();
    EXPECT_EQ(4, several.readers);
    EXPECT_EQ(kFrames, several.framesWritten);
    std::snprintf(cfg.namePrefix, sizeof cfg.namePrefix, "%s", automatic.c_str());
    const ConvertResult own = Run(cam, c.recording, cfg, 0);
    ASSERT_EQ(CONVERT_DONE, own.status) << own.Text().toStdString();
    EXPECT_EQ(kFrames, own.framesWritten);
    int changed = 0;
    for (int k = -kPre; k < kFrames - kPre; ++k) {
      const auto a = Bytes(Folder(c.recording) / FrameFileName(one.c_str(), k, ext).toStdString());
      const auto b = Bytes(Folder(c.recording) / FrameFileName(many.c_str(), k, ext).toStdString());
      ASSERT_FALSE(a.empty()) << k;
      EXPECT_TRUE(a == b) << "frame " << k;
      EXPECT_TRUE(a == Bytes(Folder(c.recording) / FrameFileName(automatic.c_str(), k, ext).toStdString()))
          << "frame " << k;
      changed += a != Bytes(Folder(c.recording) / FrameFileName(plain.c_str(), k, ext).toStdString());
    }
    // The settings changed the frames, so a reader that missed them would be seen.
    EXPECT_EQ(c.showsChanges ? kFrames : 0, changed);
    // A colour TIFF holds each frame as the viewer's reader reads it into its own raw buffer.
    if (c.type == GFT_TIFF && c.outputDepth == 24) {
      int w = 0, h = 0, d = 0;
      cam.GetImageInfo(&w, &h, &d);
      ASSERT_EQ(24, d);
      std::vector<uint8_t> file(size_t(w) * h * 3);
      for (int k = -kPre; k < kFrames - kPre; ++k) {
        const std::string path = (Folder(c.recording) / FrameFileName(one.c_str(), k, ext).toStdString()).string();
        ASSERT_EQ(0, ReadGFilePages(path.c_str(), GFT_TIFF, 0, 1, w * 3, h, file.data(), nullptr)) << k;
        ASSERT_EQ(ZR_ERROR_NONE, cam.ReadMemory(0, k + kPre)) << k;
        EXPECT_EQ(0, std::memcmp(file.data(), cam.RawBuffer(), file.size())) << "frame " << k;
      }
    }
    // The viewer's reader keeps its settings and still reads as before.
    EXPECT_EQ(0, std::memcmp(&before, cam.Settings(), sizeof before));
    EXPECT_EQ(depthIndex, cam.GetExtPixDepth());
    EXPECT_EQ(ZR_ERROR_NONE, cam.ReadMemory(0, 1));
  }
  for (const char* rec : {"Grey", "Colour"})
    for (auto& e : fs::directory_iterator(Folder(rec))) EXPECT_NE('.', e.path().filename().string()[0]);
}

// By itself a run takes one reader per two writers and per 100 frames, up to 4, the further
// ones opened while the first reads and each reading the next frame none has started: every
// file holds the bytes of a run on one reader. A tone table the viewer loaded cannot be read
// back from the driver, and a setting changed since the reader's block was last applied is not
// what its handle reads with: such a reader reads alone, as a run on one writer or into a movie
// does.
TEST_F(Readers, ALoadedToneTableOrOneWriterKeepsTheViewersReaderAlone) {
  {
    QKVNCamera cam;
    Open(cam, "Long");
    const ConvertResult two = Run(cam, "Long", Cfg(GFT_TIFF, -kPre, 247, "Two"), 0, 8);
    EXPECT_EQ(CONVERT_DONE, two.status);
    EXPECT_EQ(2, two.readers);
    EXPECT_EQ(1, Run(cam, "Long", Cfg(GFT_TIFF, -kPre, 96, "One"), 0, 8).readers);
    EXPECT_EQ(2, Run(cam, "Long", Cfg(GFT_TIFF, -kPre, 247, "Four"), 0, 4).readers);
    EXPECT_EQ(1, Run(cam, "Long", Cfg(GFT_TIFF, -kPre, 247, "Few"), 0, 3).readers);
    EXPECT_EQ(1, Run(cam, "Long", Cfg(GFT_TIFF, -kPre, 247, "Alone"), 0, 1).readers);
    for (const char* prefix : {"Two", "Four"})
      for (int k = -kPre; k < 248; ++k)
        ASSERT_EQ(Bytes(Folder("Long") / FrameFileName(prefix, k, "tif").toStdString()),
                  Bytes(Folder("Long") / FrameFileName("Alone", k, "tif").toStdString()))
            << prefix << " " << k;
    // A further reader that cannot be opened in the reader's state leaves the run to the first.
    LoadReversedTable(cam);
    const ConvertResult tabled = Run(cam, "Long", Cfg(GFT_TIFF, -kPre, 247, "Tabled"), 0, 8);
    EXPECT_EQ(CONVERT_DONE, tabled.status);
    EXPECT_EQ(250, tabled.framesWritten);
    EXPECT_EQ(1, tabled.readers);
  }
  QKVNCamera cam;
  Open(cam, "Grey");
  EXPECT_EQ(3, Run(cam, "Grey", Cfg(GFT_TIFF, 0, 5, "Three"), 3).readers);
  cam.SetExtPixDepth(1);
  EXPECT_EQ(1, Run(cam, "Grey", Cfg(GFT_TIFF, 0, 5, "Pending"), 3).readers);
  ASSERT_EQ(ZR_ERROR_NONE, cam.Configure());
  EXPECT_EQ(3, Run(cam, "Grey", Cfg(GFT_TIFF, 0, 5, "Applied"), 3).readers);
  EXPECT_EQ(1, Run(cam, "Grey", Cfg(GFT_TIFF, 0, 5, "Single"), 4, 1).readers);
  EXPECT_EQ(1, Run(cam, "Grey", Cfg(GFT_AVI, 0, 5, "Movie"), 4).readers);
  LoadReversedTable(cam);
  const ConvertResult r = Run(cam, "Grey", Cfg(GFT_TIFF, 0, 5, "Table"), 4);
  EXPECT_EQ(CONVERT_DONE, r.status);
  EXPECT_EQ(1, r.readers);
}

// Frames of 640 x 480 B G R pixels go through buffers that are mappings of their own, which
// later runs take again: runs on eight writers, one after the other, write the bytes of a run on
// one, every frame its own.
TEST_F(Readers, LargeFramesKeepTheirBytesRunAfterRun) {
  QKVNCamera cam;
  Open(cam, "Wide");
  auto cfg = [](const char* prefix) {
    SAVE_CFG c = Cfg(GFT_TIFF, -kPre, 21, prefix);
    c.outputDepth = 24;
    return c;
  };
  ASSERT_EQ(CONVERT_DONE, Run(cam, "Wide", cfg("One"), 1, 1).status);
  for (const char* prefix : {"Eight", "Again"})
    ASSERT_EQ(CONVERT_DONE, Run(cam, "Wide", cfg(prefix), 0, 8).status) << prefix;
  std::vector<uint8_t> previous;
  for (int k = -kPre; k < 22; ++k) {
    const std::vector<uint8_t> one = Bytes(Folder("Wide") / FrameFileName("One", k, "tif").toStdString());
    ASSERT_GT(one.size(), size_t(640 * 480 * 3)) << k;
    EXPECT_NE(previous, one) << k;
    for (const char* prefix : {"Eight", "Again"})
      ASSERT_EQ(one, Bytes(Folder("Wide") / FrameFileName(prefix, k, "tif").toStdString())) << prefix << " " << k;
    previous = one;
  }
}

// The image file cut short: the frames before the first lost one are named, in order and
// each with its own pixels, and none after it, wherever the lost frame falls among four
// readers, and with the readers that join while the first reads.
TEST_F(Readers, AFrameThatCannotBeReadEndsTheRunInItsTurn) {
  const fs::path file = fs::path(greyRec.folder) / greyRec.imageFileName;
  const uint64_t size = fs::file_size(file);
  for (const auto& [lost, readers] : std::vector<std::pair<int, int>>{{9, 4}, {14, 4}, {12, 0}}) {
    SCOPED_TRACE(std::to_string(lost) + "/" + std::to_string(readers));
    // The driver reads whole slots: cut inside frame `lost`.
    fs::resize_file(file, greyRec.frameOffsets[size_t(lost)] + greyRec.slotSize / 2);
    QKVNCamera cam;
    Open(cam, "Grey");
    const std::string prefix = "Cut" + std::to_string(lost) + "_" + std::to_string(readers) + "_";
    const ConvertResult r = Run(cam, "Grey", Cfg(GFT_TIFF, -kPre, kFrames - 1 - kPre, prefix.c_str(), true), readers);
    if (readers) {
      EXPECT_EQ(readers, r.readers);
    }
    EXPECT_EQ(CONVERT_FAILED, r.status);
    EXPECT_EQ(lost, r.framesWritten);
    EXPECT_TRUE(r.detail.startsWith(QString("Frame %1 cannot be read").arg(lost - kPre))) << r.detail.toStdString();
    std::vector<std::string> names;
    for (int i = 0; i < lost; ++i) names.push_back(FrameFileName(prefix.c_str(), i, "tif").toStdString());
    std::vector<std::string> found;
    for (const std::string& f : FilesIn(Folder("Grey")))
      if (f.rfind(prefix, 0) == 0 && f.size() > 4 && f.compare(f.size() - 4, 4, ".tif") == 0) found.push_back(f);
    EXPECT_EQ(names, found);
    // Each named file holds its own frame: the same bytes as a run on one reader.
    const std::string ref = "Ref" + std::to_string(lost) + "_" + std::to_string(readers) + "_";
    ASSERT_EQ(lost, Run(cam, "Grey", Cfg(GFT_TIFF, -kPre, kFrames - 1 - kPre, ref.c_str(), true), 1).framesWritten);
    for (int i = 0; i < lost; ++i)
      EXPECT_EQ(Bytes(Folder("Grey") / FrameFileName(ref.c_str(), i, "tif").toStdString()),
                Bytes(Folder("Grey") / FrameFileName(prefix.c_str(), i, "tif").toStdString()))
          << i;
    fs::resize_file(file, size);
  }
  for (auto& e : fs::directory_iterator(Folder("Grey"))) EXPECT_NE('.', e.path().filename().string()[0]);
}

// An abort after frame 7 leaves frames 0 .. 6 and nothing else; progress comes in frame order.
TEST_F(Readers, AbortStopsAfterTheFramesNamed) {
  QKVNCamera cam;
  Open(cam, "Colour");
  ConvertControl ctl;
  ctl.writers = 4;
  ctl.readers = 4;
  std::vector<int> seen;
  ctl.progress = [&](int v, int) {
    seen.push_back(v);
    if (v == 7) ctl.RequestAbort();
  };
  const ConvertResult r =
      ConvertRawFile(cam, Item("Colour"), QString::fromStdString(downloads), kPre, Cfg(GFT_TIFF, 0, 19, "Stop", true), ctl);
  EXPECT_EQ(CONVERT_ABORTED, r.status);
  EXPECT_EQ(4, r.readers);
  EXPECT_EQ(7, r.framesWritten);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}), seen);
  std::vector<std::string> names;
  for (int i = 0; i < 7; ++i) names.push_back(FrameFileName("Stop", i, "tif").toStdString());
  std::vector<std::string> found;
  for (const std::string& f : FilesIn(Folder("Colour")))
    if (f.rfind("Stop", 0) == 0 && f.size() > 4 && f.compare(f.size() - 4, 4, ".tif") == 0) found.push_back(f);
  EXPECT_EQ(names, found);
  for (auto& e : fs::directory_iterator(Folder("Colour"))) EXPECT_NE('.', e.path().filename().string()[0]);
}

}  // namespace
