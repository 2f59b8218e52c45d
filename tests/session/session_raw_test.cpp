// The session objects over the real driver: RAW recordings made by the generator are found
// by enumeration, opened as cameras, read into the raw buffer and shown in the display
// buffer, and downloaded frame by frame into new RAW recordings that reopen with the same
// pixels.
#include <gtest/gtest.h>

#include <QDir>
#include <cstring>
#include <string>
#include <vector>

#include "KVNCamera.h"
#include "KVNCameraM.h"
#include "RawGen.h"
#include "ZirraDrv.h"

namespace {

constexpr uint32_t kW = 64, kH = 16, kFrames = 5;

struct SessionRaw : ::testing::Test {
  std::string root;
  rawgen::Recipe recipe;
  rawgen::Recording rec;
  _ZR_ENUMITEM item{};

  void SetUp() override {
    root = rawgen::TempFolder("session_raw");
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(ZR_ERROR_NONE, CZrCamera::LoadDriver(0));
    recipe.cameraType = 9;
    recipe.width = kW;
    recipe.height = kH;
    recipe.frameCount = kFrames;
    recipe.folder = root + "/rec/Cam";
    recipe.editHeader = [](_RAW_FILE_HEADER& hd) {
      _CAMERA_SETTINGS& s = hd.CameraFile.Settings;
      s.Wb11 = s.Wb22 = s.Wb33 = 0x10000;
      s.Brightness = 25;
      s.Contrast = 10;
      s.Hue = 180;
      s.Saturation = 10;
      s.GammaWord = 655370;
      s.KneeWord = 0x400200;
      s.ResizePct = 100;
      s.GaussFlt = 0;
      s.Sharpen = 0;
    };
    std::string why;
    ASSERT_TRUE(rawgen::Write(recipe, &rec, &why)) << why;
    QKVNCamera::SetImagesFolder(QString::fromStdString(root + "/rec"));
    _ZR_ENUMITEM items[8] = {};
    uint32_t count = 8;
    ASSERT_EQ(ZR_ERROR_NONE, CZrCamera::Enumerate(items, &count, 0x10000));
    ASSERT_EQ(1u, count);
    item = items[0];
  }
  void TearDown() override {
    CZrCamera::UnloadDriver();
    rawgen::RemoveTree(root);
  }

  // Frame k as the display buffer shows an 8-bit grey frame: B = G = R = sample, A = 255.
  static void ExpectDisplayed(const uint8_t* display, const std::vector<uint8_t>& frame, uint32_t k) {
    for (size_t i = 0; i < frame.size(); ++i) {
      const uint8_t* p = display + 4 * i;
      if (p[0] != frame[i] || p[1] != frame[i] || p[2] != frame[i] || p[3] != 255) {
        ADD_FAILURE() << "frame " << k << " pixel " << i << ": " << int(p[0]) << "," << int(p[1]) << ","
                      << int(p[2]) << "," << int(p[3]) << " for " << int(frame[i]);
        return;
      }
    }
  }
};

TEST_F(SessionRaw, RecordingOpensAsACameraWithItsParameters) {
  QKVNCameraM cam;
  ASSERT_EQ(ZR_ERROR_NONE, cam.Open(&item));
  EXPECT_EQ(1, cam.IsOpen());
  EXPECT_EQ(9, cam.GetModel());
  EXPECT_EQ(recipe.serial, cam.GetSerialNumber());
  EXPECT_EQ(ZR_SETTINGS_SIZE, cam.Settings()->Size);
  // The recording's stored settings, read back through the wrapper.
  ASSERT_EQ(ZR_ERROR_NONE, cam.ReadCameraSettings());
  EXPECT_EQ(kW, cam.GetParam(ZR_PARAM_ROIWIDTH));
  EXPECT_EQ(kH, cam.GetParam(ZR_PARAM_ROIHEIGHT));
  EXPECT_EQ(8u, cam.GetParam(ZR_PARAM_PIX_DEPTH));
  int w = 0, h = 0, depth = 0;
  cam.GetImageInfo(&w, &h, &depth);
  EXPECT_EQ(int(kW), w);
  EXPECT_EQ(int(kH), h);
  EXPECT_EQ(8, depth);
  char name[128];
  cam.GetCameraName(name);
  EXPECT_STREQ("Cam", name);
  EXPECT_EQ(ZR_ERROR_NONE, cam.Close());
  EXPECT_EQ(0, cam.IsOpen());
  EXPECT_EQ(nullptr, cam.Handle());
}

TEST_F(SessionRaw, FramesReachTheDisplayBufferAsRecorded) {
  QKVNCameraM cam;
  ASSERT_EQ(ZR_ERROR_NONE, cam.Open(&item));
  ASSERT_EQ(ZR_ERROR_NONE, cam.ReadCameraSettings());
  ASSERT_EQ(ZR_ERROR_NONE, cam.Configure());
  ASSERT_EQ(int(kW * kH), cam.BufferPixels());
  cam.InitAcquisitionVars(false);
  for (uint32_t k : {3u, 0u, 4u, 1u}) {
    ASSERT_EQ(ZR_ERROR_NONE, cam.ReadMemory(cam.GetStartAddress(), int(k))) << k;
    ASSERT_EQ(0, std::memcmp(cam.RawBuffer(), rec.frames[k].data(), rec.frames[k].size())) << "raw frame " << k;
    cam.RefreshQImageBuffer();
    ExpectDisplayed(cam.DisplayBuffer(), rec.frames[k], k);
  }
  // The histogram of the raw frame counts every pixel once.
  _HISTO_TBL t;
  cam.Histogram(1, 0, &t);
  EXPECT_EQ(256, t.bins);
  int total = 0;
  for (int j = 0; j < t.bins; ++j) total += t.count[j];
  EXPECT_EQ(int(kW * kH), total);
}

// A frame read into a buffer of the caller's holds the recorded frame, bytes past the frame
// request zeroed; the raw buffer keeps the frame read before, and a buffer too small for a
// request is refused untouched.
TEST_F(SessionRaw, FramesReadIntoTheCallersBufferAsRecorded) {
  QKVNCameraM cam;
  ASSERT_EQ(ZR_ERROR_NONE, cam.Open(&item));
  ASSERT_EQ(ZR_ERROR_NONE, cam.ReadCameraSettings());
  ASSERT_EQ(ZR_ERROR_NONE, cam.Configure());
  cam.InitAcquisitionVars(false);
  ASSERT_EQ(ZR_ERROR_NONE, cam.ReadMemory(cam.GetStartAddress(), 2));
  const std::vector<uint8_t> raw(cam.RawBuffer(), cam.RawBuffer() + rec.frames[2].size());
  ASSERT_EQ(raw, rec.frames[2]);
  const size_t bytes = size_t(kW) * kH;
  for (uint32_t k : {3u, 0u}) {
    std::vector<uint8_t> buf(bytes + 5, 0xEE);
    ASSERT_EQ(ZR_ERROR_NONE, cam.ReadMemoryInto(cam.GetStartAddress(), int(k), buf.data(), buf.size())) << k;
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + bytes), rec.frames[k]) << k;
    EXPECT_EQ(std::vector<uint8_t>(5, 0), std::vector<uint8_t>(buf.begin() + bytes, buf.end()));
    EXPECT_EQ(raw, std::vector<uint8_t>(cam.RawBuffer(), cam.RawBuffer() + raw.size()));
  }
  std::vector<uint8_t> small(bytes - 1, 0xEE);
  EXPECT_EQ(ZR_ERROR_BUFFER_SMALL, cam.ReadMemoryInto(cam.GetStartAddress(), 1, small.data(), small.size()));
  EXPECT_EQ(std::vector<uint8_t>(bytes - 1, 0xEE), small);
  EXPECT_EQ(ZR_ERROR_BUFFER_SMALL, cam.ReadMemoryInto(cam.GetStartAddress(), 1, nullptr, bytes));
}

TEST_F(SessionRaw, RangeDownloadsIntoANewRecordingFrameByFrame) {
  QKVNCameraM cam;
  ASSERT_EQ(ZR_ERROR_NONE, cam.Open(&item));
  ASSERT_EQ(ZR_ERROR_NONE, cam.ReadCameraSettings());
  ASSERT_EQ(ZR_ERROR_NONE, cam.Configure());
  cam.InitAcquisitionVars(false);
  // Logical frames count from the recording's oldest frame.
  const uint32_t first = cam.GetParam(ZR_PARAM_1ST_FRM_IDX), frames = cam.GetParam(ZR_PARAM_FRAMES);
  ASSERT_EQ(kFrames, frames);
  const std::string dl = root + "/dl";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dl)));
  QKVNCamera::SetImagesFolder(QString::fromStdString(dl));
  // Frames 1..3 of the recording, then the same range again under the same name.
  for (int pass = 0; pass < 2; ++pass) {
    QString name = "copy";
    for (int seq = 0; seq < 3; ++seq)
      ASSERT_EQ(ZR_ERROR_NONE, cam.DownloadImage(seq + 1, seq, 3, false, false, name)) << pass << "/" << seq;
  }
  EXPECT_EQ(QString::fromStdString(dl + "/copy(1)/Image"), cam.CurrentDownloadPath());
  ASSERT_EQ(ZR_ERROR_NONE, cam.Close());

  for (const char* folder : {"/copy", "/copy(1)"}) {
    CZrCamera copy;
    ASSERT_EQ(ZR_ERROR_NONE, copy.OpenRaw((dl + folder).c_str())) << folder;
    EXPECT_EQ(ZR_SETTINGS_SIZE, copy.Settings()->Size);
    std::vector<uint8_t> buf(kW * kH + 64);
    for (uint32_t k = 0; k < 3; ++k) {
      ASSERT_EQ(ZR_ERROR_NONE, copy.MemoryReadFrame(0, 0, k, buf.data())) << folder << " " << k;
      const uint32_t j = (first + k + 1) % frames;  // logical frame k + 1 of the recording
      EXPECT_EQ(0, std::memcmp(buf.data(), rec.frames[j].data(), kW * kH)) << folder << " frame " << k;

    }
    EXPECT_EQ(ZR_ERROR_NONE, copy.Close());
  }
}

TEST_F(SessionRaw, WrapperStatesAndFailedOpens) {
  // Never opened: Close does nothing, parameter reads meet the driver's null-handle answer.
  CZrCamera closed;
  EXPECT_EQ(ZR_ERROR_NONE, closed.Close());
  std::memset(closed.Settings(), 0xAB, sizeof(_ZR_SETTINGS));
  uint32_t v = 77;
  EXPECT_EQ(ZR_ERROR_NULL_HANDLE, closed.GetParameter(ZR_PARAM_ROIWIDTH, &v));
  EXPECT_EQ(77u, v);
  EXPECT_EQ(0xABABABABu, closed.Settings()->Size);
  // An unknown camera: 6, no handle, but the record is kept for the identity getters.
  _ZR_ENUMITEM unknown = item;
  unknown.CameraID = 0x7FFF0000;
  QKVNCamera cam;
  EXPECT_EQ(ZR_ERROR_NOT_FOUND, cam.Open(&unknown));
  EXPECT_EQ(0, cam.IsOpen());
  EXPECT_EQ(nullptr, cam.Handle());
  EXPECT_EQ(9, cam.GetModel());
  EXPECT_EQ(recipe.serial, cam.GetSerialNumber());
  // A folder that is no recording does not open.
  CZrCamera raw;
  EXPECT_NE(ZR_ERROR_NONE, raw.OpenRaw((root + "/nothing").c_str()));
  EXPECT_EQ(nullptr, raw.Handle());
}

}  // namespace
