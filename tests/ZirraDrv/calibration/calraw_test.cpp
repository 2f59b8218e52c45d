// A RAW recording opened as a camera: its calibration comes with the recording (the RAW port
// fills the buffers at open), never from this host's calibration file, and a reload of the
// calibration file leaves it as it is.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CalFile.h"
#include "ImgService.h"
#include "RawGen.h"
#include "TempHome.h"
#include "WPort.h"
#include "ZrCamera.h"

namespace {

struct RawCamera {
  std::unique_ptr<CKvnCamera> cam;
  std::unique_ptr<CWPort> port;
  ZR_ERROR open = ZR_ERROR_NOT_FOUND;
  explicit RawCamera(const std::string& folder) {
    const size_t cut = folder.find_last_of('/');
    port = std::make_unique<CWPort>();
    if (!port->LoadPortLibrary("ZrPortRAW.dylib")) return;
    port->LinkInit(0xFFFFFFFFu, 0, folder.substr(0, cut).c_str());
    _ZR_ENUMITEMEX item{};
    std::snprintf(item.Item.Name, sizeof item.Item.Name, "%s", folder.substr(cut + 1).c_str());
    uint32_t count = 1;
    port->Enumerate(&item, &count, 0xFFFFFFFFu);
    if (count != 1) return;
    cam = std::make_unique<CKvnCamera>();
    open = cam->Open(&item, port.get());
  }
  ~RawCamera() {
    if (cam && cam->IsOpen()) cam->Close();
    cam.reset();
  }
};

}  // namespace

TEST(CalibrationRaw, RecordingBringsItsCalibration) {
  TempHome home;
  static const int kit = ImgService().LoadDriver();
  (void)kit;
  const std::string root = rawgen::TempFolder("calraw");
  rawgen::Recipe recipe;
  recipe.cameraType = 22;
  // The record of an old-design camera, whose calibration the host applies; its frames are
  // not read here (the generator writes frames of the new design only).
  recipe.editHeader = [](_RAW_FILE_HEADER& hd) { hd.EnumItem.NewDesign = 0; };
  recipe.depth = 10;
  recipe.width = 64;
  recipe.height = 16;
  recipe.frameCount = 2;
  recipe.serial = 20202020;
  recipe.writeCal = true;
  recipe.folder = root + "/rec";
  rawgen::Recording rec;
  std::string why;
  ASSERT_TRUE(rawgen::Write(recipe, &rec, &why)) << why;
  ASSERT_FALSE(rec.background.empty());
  // A host file of the same serial must not be taken for the recording.
  std::vector<uint16_t> other(64 * 16, 999);
  uint16_t* op[1] = {other.data()};
  ASSERT_EQ(WriteCamCfgFile(recipe.serial, 22, 0, DIR_NOISE, op, 1, 64 * 16 * 2, 16, nullptr), 1);
  {
    RawCamera raw(rec.folder);
    ASSERT_EQ(raw.open, ZR_ERROR_NONE);
    CKvnCamera& cam = *raw.cam;
    ASSERT_NE(cam.m_apNoise[0], nullptr);
    EXPECT_EQ(cam.m_apNoise[1], nullptr) << "one frame for a recording";
    const size_t n = std::min<size_t>(rec.background.size(), size_t(cam.CalNoiseFrameBytes()));
    EXPECT_EQ(std::memcmp(cam.m_apNoise[0], rec.background.data(), n), 0);
    const std::vector<uint8_t> before(cam.m_apNoise[0], cam.m_apNoise[0] + cam.CalNoiseFrameBytes());
    EXPECT_EQ(cam.LoadCalibrationFile(), ZR_ERROR_NONE);
    EXPECT_EQ(std::vector<uint8_t>(cam.m_apNoise[0], cam.m_apNoise[0] + cam.CalNoiseFrameBytes()), before);
  }
  rawgen::RemoveTree(root);
}
