// RAW recordings through the whole driver: the driver library loads libZrPortRAW from its
// Resources folder, lists the recordings of the RAW folder (filter 0x10000), opens them by
// camera ID and by path, as the viewer does, and answers with the stored information and the
// firmware block the plug-in rebuilt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "RawGen.h"
#include "ZirraDrv.h"
#include "ZrCameraApi.h"

namespace {

// Runs the driver's public calls against recordings generated on disk. For each test the fixture
// writes three recordings into a fresh folder, loads the driver and points it at that folder; the
// tests then list, open, query and close them through the API alone. Handles are closed within the
// test that opened them, and the driver is unloaded before the folder is deleted.
constexpr uint32_t kRawFilter = 0x10000;

struct RawDriver : ::testing::Test {
  std::string root;
  std::vector<rawgen::Recording> recs;
  void SetUp() override {
    root = rawgen::TempFolder("rawdrv");
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(ZR_ERROR_NONE, ZrLoadDriver(0));
    // The variants differ in depth, colour, segmentation and camera type. Five frames at two per
    // segment leave a last segment of one frame, and the slash in "old/compressed" puts that
    // recording one folder deeper, so listing has to descend.
    const struct {
      const char* name;
      uint32_t depth;
      bool colour;
      uint32_t frames, perSegment, type, newDesign;
    } variants[] = {{"mono8", 8, false, 4, 0, 22, 1},
                    {"bayer12", 12, true, 5, 2, 22, 1},
                    {"old/compressed", 8, false, 6, 4, 19, 0}};
    for (const auto& v : variants) {
      rawgen::Recipe recipe;
      recipe.folder = root + "/" + v.name;
      recipe.depth = v.depth;
      recipe.colour = v.colour;
      recipe.frameCount = v.frames;
      recipe.framesPerSegment = v.perSegment;
      recipe.cameraType = v.type;
      recipe.newDesign = v.newDesign;
      recipe.preTrigger = 1;
      rawgen::Recording rec;
      std::string error;
      ASSERT_TRUE(rawgen::Write(recipe, &rec, &error)) << error;
      recs.push_back(std::move(rec));
    }
    // Needs the loaded driver, and comes after the recordings are written so that the folder is
    // complete when the driver learns of it.
    ASSERT_EQ(ZR_ERROR_NONE, ZrPreConfigCamera(nullptr, ZR_PRE_RAW_FOLDER,
                                               const_cast<char*>(root.c_str()), nullptr));
  }
  // Also runs when an assertion in SetUp fails, so a partly built tree is removed too.
  void TearDown() override {
    ZrUnloadDriver();
    rawgen::RemoveTree(root);
  }
};

TEST_F(RawDriver, RecordingsAreListedAndOpenByIdAndByPath) {
  std::vector<_ZR_ENUMITEM> items(16);
  // Goes in as the capacity of the array and comes back as the number of recordings found.
  uint32_t count = items.size();
  ASSERT_EQ(ZR_ERROR_NONE, ZrEnumCameras(items.data(), &count, kRawFilter));
  ASSERT_EQ(count, 3u);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) {
    names.push_back(items[i].Name);
    EXPECT_EQ(items[i].LinkType, 4u);
    EXPECT_GE(items[i].CameraID, 0xF100u);
    EXPECT_LE(items[i].CameraID, 0xF1FFu);
    // SetUp sets no serial number, so this has to match what rawgen writes by default.
    EXPECT_EQ(items[i].SerialNumber, 4711u);
  }
  // Sorted so that the test does not depend on the order of enumeration.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bayer12", "mono8", "old/compressed"}));

  for (uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(items[i].Name);
    ZR_HANDLE h = nullptr;
    ASSERT_EQ(ZR_ERROR_NONE, ZrOpenCamera(items[i].CameraID, &h));
    ASSERT_NE(h, nullptr);
    ZR_HANDLE again = nullptr;
    // A recording can be open only once at a time; the second open must fail while h is still
    // held.
    EXPECT_EQ(ZR_ERROR_IN_USE, ZrOpenCamera(items[i].CameraID, &again));
    EXPECT_EQ(ZR_ERROR_NONE, ZrCloseCamera(h));
  }

  // By path, as the viewer opens a folder it was given.
  ZR_HANDLE h = nullptr;
  ASSERT_EQ(ZR_ERROR_NONE, ZrOpenRawCamera((root + "/mono8").c_str(), &h));
  EXPECT_EQ(ZR_ERROR_NONE, ZrCloseCamera(h));
  h = nullptr;
  ASSERT_EQ(ZR_ERROR_NONE, ZrOpenRawCamera((root + "/bayer12/rawfile.xml").c_str(), &h));
  EXPECT_EQ(ZR_ERROR_NONE, ZrCloseCamera(h));
  // Cleared so that the check below shows a failed open leaves no handle behind.
  h = nullptr;
  EXPECT_NE(ZR_ERROR_NONE, ZrOpenRawCamera((root + "/missing").c_str(), &h));
  EXPECT_EQ(h, nullptr);
}

TEST_F(RawDriver, CraftedRecordingIsNotListedOrOpened) {
  // The image name points outside the recording: refused by the plug-in's reader.
  std::vector<uint8_t> xml;
  ASSERT_TRUE(rawgen::ReadWholeFile(root + "/mono8/rawfile.xml", &xml));
  std::string t(xml.begin(), xml.end());
  // 9 is the length of "Image.raw". The new name leads to another recording in the same root, so
  // the refusal has to come from the path leaving its own folder.
  t.replace(t.find("Image.raw"), 9, "../bayer12/Image.00.raw");
  ASSERT_TRUE(rawgen::WriteWholeFile(root + "/mono8/rawfile.xml", std::vector<uint8_t>(t.begin(), t.end())));
  std::vector<_ZR_ENUMITEM> items(16);
  uint32_t count = items.size();
  ASSERT_EQ(ZR_ERROR_NONE, ZrEnumCameras(items.data(), &count, kRawFilter));
  // One refused recording must not spoil the listing: the other two remain.
  EXPECT_EQ(count, 2u);
  for (uint32_t i = 0; i < count; ++i) EXPECT_STRNE(items[i].Name, "mono8");
  ZR_HANDLE h = nullptr;
  EXPECT_NE(ZR_ERROR_NONE, ZrOpenRawCamera((root + "/mono8").c_str(), &h));
  EXPECT_EQ(h, nullptr);
}

TEST_F(RawDriver, OpenedRecordingAnswersFromWhatWasStored) {
  ZR_HANDLE h = nullptr;
  // The colour recording is used because its sensor type of 1 is checked below.
  ASSERT_EQ(ZR_ERROR_NONE, ZrOpenRawCamera((root + "/bayer12").c_str(), &h));
  uint32_t v1 = 0, v2 = 0;
  ASSERT_EQ(ZR_ERROR_NONE, ZrGetCameraInfo(h, ZR_INFO_SERIAL, &v1, &v2));
  EXPECT_EQ(v1, 4711u);
  ASSERT_EQ(ZR_ERROR_NONE, ZrGetCameraInfo(h, ZR_INFO_LINK, &v1, &v2));
  EXPECT_EQ(v1, 4u);
  ASSERT_EQ(ZR_ERROR_NONE, ZrGetCameraInfo(h, ZR_INFO_SNS_TYPE, &v1, &v2));
  EXPECT_EQ(v1, 1u) << "colour sensor";
  ASSERT_EQ(ZR_ERROR_NONE, ZrGetCameraInfo(h, ZR_INFO_FW_VERSION, &v1, &v2));
  EXPECT_EQ(v1, 4u) << "the recording's format version index";

  uint8_t fw[128] = {};
  ASSERT_EQ(ZR_ERROR_NONE, ZrReadFwInfo(h, fw, sizeof fw));
  uint32_t w0, w32;
  // Copied out because a byte array gives no alignment guarantee for 32-bit reads.
  std::memcpy(&w0, fw, 4);
  std::memcpy(&w32, fw + 32, 4);
  // The first word equals the size of the block that was asked for.
  EXPECT_EQ(w0, 128u);
  EXPECT_EQ(w32, 0x101u);

  EXPECT_EQ(ZR_ERROR_NONE, ZrCloseCamera(h));
}

}  // namespace
