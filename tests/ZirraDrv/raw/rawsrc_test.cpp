// RAW recordings read with an output other than the stored one: the frame source size stays
// the recording's own, and a download (ZrMemoryDownloadRawFrame's road) copies every frame
// byte for byte, whatever output depth or format is active.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ImgService.h"
#include "RawGen.h"
#include "WPort.h"
#include "ZrCamera.h"
#include "rawfile.h"

namespace {

// One recording opened as a virtual camera through the RAW plug-in.
struct RawCamera {
  // The constructor's local pointer owns the port until the open succeeds. After that this object
  // owns it through the raw pointer and the destructor deletes it.
  std::unique_ptr<CKvnCamera> cam;
  CWPort* port = nullptr;
  // Starts as an error, so a constructor that returns early still reads as a failed open.
  ZR_ERROR open = ZR_ERROR_NOT_FOUND;

  // Splits the path at its last slash: "/tmp/r/src_argb" gives the parent "/tmp/r" for the port to
  // search and "src_argb" as the item to find. Exactly one match is required before a camera is
  // created.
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
    if (open == ZR_ERROR_NONE)
      port = p.release();
    else
      cam.reset();
  }
  // Needs a successful open, because cam is null otherwise.
  void UseSettingsOf(const rawgen::Recording& rec) {
    std::memcpy(cam->Active(), &rec.header.CameraFile.Settings, sizeof(_CAMERA_SETTINGS));
  }
  // The camera closes while its port is still alive. Its port pointer is then cleared, since cam
  // itself is destroyed only after this body, when the port is already gone.
  ~RawCamera() {
    if (!cam) return;
    if (cam->IsOpen()) cam->Close();
    cam->m_pPort = nullptr;
    delete port;
  }
  // The offset is multiplied in 64 bits so that large recordings don't wrap. A failed read returns
  // an empty vector, which the caller's size check catches.
  std::vector<uint8_t> Frame(uint32_t k, uint32_t frameSize) {
    std::vector<uint8_t> b(frameSize);
    if (cam->ReadRawImage(static_cast<int64_t>(uint64_t{k} * frameSize), k, b.data(), frameSize, 0) != 0) b.clear();
    return b;
  }
};

struct RawSource : ::testing::Test {
  std::string root;
  void SetUp() override {
    root = rawgen::TempFolder("rawsrc");
    // The static local loads the driver once per process, however many tests run.
    static const int kit = ImgService().LoadDriver();
    (void)kit;
  }
  void TearDown() override { rawgen::RemoveTree(root); }
};

TEST_F(RawSource, TenBitRecordingDownloadsWholeWhateverTheOutput) {
  struct Case {
    const char* name;
    uint32_t format, depth;
  } cases[] = {
      {"grey8", 0, 8},
      {"bgr24", 2, 24},
      {"argb", 3, 24},
      {"grey16", 1, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rawgen::Recipe recipe;
    recipe.cameraType = 10;  // Kb class, new design: the stored frame is the region itself
    recipe.depth = 10;
    recipe.width = 640;  // large enough that 8-bit and 10-bit slots differ after rounding
    recipe.height = 128;
    recipe.colour = true;
    recipe.frameCount = 5;
    recipe.seed = 31;
    recipe.folder = root + "/src_" + c.name;
    rawgen::Recording src;
    std::string why;
    ASSERT_TRUE(rawgen::Write(recipe, &src, &why)) << why;

    RawCamera cam(src.folder);
    ASSERT_EQ(cam.open, ZR_ERROR_NONE);
    cam.UseSettingsOf(src);
    _CAMERA_SETTINGS& a = *cam.cam->Active();
    a.ImgFormat = c.format;
    a.PixDepth = c.depth;
    // The active output must not leak into the source size: bgr24 would need 640 * 128 * 3 =
    // 245760 bytes, yet the stored slot size is expected.
    EXPECT_EQ(cam.cam->ComputeFrameSourceSize(&a), src.slotSize);

    const std::string folder = root + "/dst_" + c.name;
    ASSERT_TRUE(rawgen::MakeFolders(folder));
    const std::string base = folder + "/Image";
    // Copies source frames 1 to 3 of 5. Starting above 0 exposes a mix-up between source index and
    // position in the copy.
    const uint32_t first = 1, count = 3;
    for (uint32_t seq = 0; seq < count; ++seq)
      ASSERT_EQ(cam.cam->FlushMemory(base.c_str(), 0, 0, first + seq, count, seq), ZR_ERROR_NONE) << seq;
    // The download must leave the caller's output selection as it was.
    EXPECT_EQ(a.ImgFormat, c.format);
    EXPECT_EQ(a.PixDepth, c.depth);

    uint32_t hdr = 0, frameSize = 0, frameCount = 0, perSegment = 0, depth = 0, pre = 0;
    ASSERT_TRUE(
        ReadRawXMLFile((folder + "/rawfile.xml").c_str(), hdr, frameSize, frameCount, perSegment, depth, pre));
    EXPECT_EQ(frameCount, count);
    EXPECT_EQ(frameSize, src.slotSize);
    RawCamera copy(folder);
    ASSERT_EQ(copy.open, ZR_ERROR_NONE);
    copy.UseSettingsOf(src);
    for (uint32_t k = 0; k < count; ++k) {
      const std::vector<uint8_t> got = copy.Frame(k, frameSize);
      const std::vector<uint8_t>& want = src.frames[first + k];
      // A slot may be longer than the frame's own bytes, so only those are compared.
      ASSERT_GE(got.size(), want.size()) << "frame " << k;
      EXPECT_EQ(0, std::memcmp(got.data(), want.data(), want.size())) << "frame " << k;
    }
  }
}

}  // namespace
