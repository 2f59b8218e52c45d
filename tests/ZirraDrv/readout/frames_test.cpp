// Frame requests, frame finishing and camera-processed frames of the camera object against
// the scriptable test plug-in: buffer-size checks (64-bit, pairs), grabs and previews that
// cannot deliver, look-up table loading, frames the camera sends read back through the
// reader into 8-bit, 16-bit and B G R buffers, and the finishing of sensor frames into grey,
// B G R and A R G B with rotation, flip and the destination's room.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "Geometry.h"
#include "ImgImprove.h"
#include "ImgService.h"
#include "Picwell.h"
#include "TestPluginClient.h"
#include "PixelHelpers.h"
#include "WPort.h"
#include "Xdr.h"
#include "ZrCamera.h"
#include "ZrFrame.h"

namespace {

_ZR_ENUMITEMEX Item(uint32_t type, uint32_t sub, uint32_t colour) {
  _ZR_ENUMITEMEX item{};
  item.Item.Size = sizeof(_ZR_ENUMITEM);
  item.Item.CameraID = 0xA001;
  item.Item.CameraType = type;
  item.Item.SubModel = sub;
  item.Item.NewDesign = 1;
  item.Item.SensorType = colour;
  item.Item.SerialNumber = 4711;
  item.Item.LinkType = ZR_LINK_ETHERNET;
  item.Item.CfwVersion = 100;
  item.Item.Cfw2Version = 100;
  item.Item.Revision = 2;
  item.InterfaceMajor = 3;
  item.InterfaceMinor = 1;
  return item;
}

// Records the image library's look-up table loads and conversions (then converts for real).
struct ImgSpy {
  static inline int lutCalls = 0;
  static inline uint32_t lutCount = 0;
  static inline int convCalls = 0;
  static inline uint32_t lastW = 0, lastH = 0, lastOutW = 0, lastOutH = 0, lastIsColor = 99;
  static inline bool refuse = false;  // the library refuses every 8-bit conversion
  static int LoadLookupTable(uint32_t id, const uint16_t* t, uint32_t count) {
    ++lutCalls;
    lutCount = count;
    return ImgLoadLookupTable(id, t, count);
  }
  static int Convert8(uint32_t id, uint32_t fmt, uint32_t algo, uint32_t bayer, uint32_t bin, uint32_t w, uint32_t h,
                      uint32_t x, uint32_t y, uint32_t ow, uint32_t oh, const uint8_t* src, uint8_t* dst, uint32_t bits,
                      uint32_t isColor) {
    ++convCalls;
    lastW = w, lastH = h, lastOutW = ow, lastOutH = oh, lastIsColor = isColor;
    if (refuse) return 0;
    return ImgConvert8(id, fmt, algo, bayer, bin, w, h, x, y, ow, oh, src, dst, bits, isColor);
  }
};

class Frames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin.ok()) << plugin.path();
    TP(plugin, TpReset)();
    ImgLoadDriver();
    ZR_IMG_SERVICE s = ImgService();
    s.LoadLookupTable = &ImgSpy::LoadLookupTable;
    s.Convert8 = &ImgSpy::Convert8;
    ImgServiceSet(&s);
    ImgSpy::lutCalls = 0;
    ImgSpy::convCalls = 0;
    ImgSpy::refuse = false;
    ASSERT_EQ(port.LoadPortLibrary("ZrPortPGE.dylib"), 1u);
  }
  void TearDown() override {
    if (cam.IsOpen()) cam.Close();
    ImgServiceSet(nullptr);
    TP(plugin, TpReset)();
  }
  // Opens a camera of the type and sets the active block to a small window.
  void Open(uint32_t type, uint32_t sub, uint32_t colour, uint32_t cfw = 100) {
    _ZR_ENUMITEMEX item = Item(type, sub, colour);
    item.Item.CfwVersion = cfw;
    ASSERT_EQ(cam.Open(&item, &port), ZR_ERROR_NONE);
    _CAMERA_SETTINGS& a = *cam.Active();
    a.RoiX = a.RoiY = 0;
    a.RoiWidth = kW;
    a.RoiHeight = kH;
    a.Binning = 0;
    a.ResizePct = 100;
    a.ImgFormat = 0;
    a.PixDepth = 8;
    a.ExpMode = 0;
    a.Plus = 0;
    a.RotAngle = a.Flip = 0;
    a.GaussFlt = a.Sharpen = a.Lut = 0;
    a.HdRoi = 0;
    a.AcqFlags = 0;
    cam.m_nState = ZR_STATE_IDLE;
  }
  uint32_t Calls(const char* name) { return TP(plugin, TpCountCalls)(name); }

  static constexpr uint32_t kW = 64, kH = 16;
  tp::Plugin plugin{"ZrPortPGE"};
  CWPort port;
  CKvnCamera cam;
};

// ---------------------------------------------------------------------------
// Buffer sizes
// ---------------------------------------------------------------------------

TEST_F(Frames, ImageSizeFollowsFormatAndZoom) {
  Open(9, 0, 0);
  _CAMERA_SETTINGS& a = *cam.Active();
  EXPECT_EQ(cam.ComputeImageSizeInBytes(), kW * kH);
  a.ImgFormat = 2;
  EXPECT_EQ(cam.ComputeImageSizeInBytes(), 3 * kW * kH);
  a.ImgFormat = 0;
  a.ResizePct = 150;
  EXPECT_EQ(cam.ComputeImageSizeInBytes(), ZoomedValue(150, kW) * ZoomedValue(150, kH));
}

TEST_F(Frames, GrabRefusesBuffersTooSmallBeforeReading) {
  Open(9, 0, 0);
  std::vector<uint8_t> buffer(4 * kW * kH);
  const int32_t image = int32_t(kW * kH);
  struct Case {
    int32_t bytes;
    uint32_t count;
  } cases[] = {
      {-1, 1},                         // negative room
      {INT32_MIN, 1},
      {image - 1, 1},                  // one byte short
      {image + image / 2, 2},          // a pair with room for 1.5 images
      {INT32_MAX, 0x80000000u},        // count x size overflows 32 bits (wraps to 0)
      {INT32_MAX, 0x00400000u},        // 2^22 x 1024 = 2^32
  };
  for (const Case& c : cases) {
    ZR_FRAME f{buffer.data(), c.bytes, c.count, 77, 77, 77, 77, 77};
    EXPECT_EQ(cam.SynchGrab(&f, 1000), ZR_ERROR_BUFFER_SMALL) << c.bytes << " " << c.count;
    EXPECT_EQ(f.width, 77u) << "outputs stay untouched";
  }
  EXPECT_EQ(Calls("PoReadImage"), 0u);
}

TEST_F(Frames, PairModesRestoreFormatAndCountTheSecondImage) {
  Open(9, 0, 0);
  _CAMERA_SETTINGS& a = *cam.Active();
  a.ExpMode = 2;  // the pair read-out raises format and depth while the request runs
  a.ImgFormat = 0;
  a.PixDepth = 8;
  std::vector<uint8_t> buffer(64 * kW * kH);
  ZR_FRAME f{buffer.data(), int32_t(kW * kH), 2, 0, 0, 0, 0, 0};
  EXPECT_EQ(cam.SynchGrab(&f, 1000), ZR_ERROR_BUFFER_SMALL);
  EXPECT_EQ(a.ImgFormat, 0u);
  EXPECT_EQ(a.PixDepth, 8u);
  // Exposure mode 3: a recorded frame is a pair, so the preview and the read-out need room
  // for two images per frame.
  a.ExpMode = 3;
  uint32_t imageBytes = 0;
  {
    a.ImgFormat = 0;
    a.PixDepth = 8;
    cam.SetWEDRPixelDepth(a.PixDepth);
    imageBytes = cam.ComputeImageSizeInBytes();
    a.ImgFormat = 0;
    a.PixDepth = 8;
  }
  ZR_FRAME p{buffer.data(), int32_t(imageBytes), 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(cam.MemoryPreview(&p, nullptr), ZR_ERROR_BUFFER_SMALL);
  EXPECT_EQ(cam.ReadMemoryFrameInto(0, 0, 3, buffer.data(), imageBytes, 0), ZR_ERROR_BUFFER_SMALL);
  EXPECT_EQ(cam.ReadMemoryFrameInto(0, 0, 3, buffer.data(), 2ull * imageBytes - 1, 0), ZR_ERROR_BUFFER_SMALL);
  EXPECT_EQ(a.ImgFormat, 0u);
  EXPECT_EQ(a.PixDepth, 8u);
  EXPECT_EQ(Calls("PoReadImage"), 0u);
}

// ---------------------------------------------------------------------------
// Requests that cannot deliver
// ---------------------------------------------------------------------------

TEST_F(Frames, GrabStates) {
  Open(9, 0, 0);
  std::vector<uint8_t> buffer(kW * kH);
  ZR_FRAME f{buffer.data(), int32_t(buffer.size()), 1, 0, 0, 0, 0, 0};
  const uint32_t statusBefore = Calls("PoGetStatus");
  EXPECT_EQ(cam.SynchGrab(&f, 99), ZR_ERROR_BUSY);  // no try at all
  EXPECT_EQ(Calls("PoGetStatus"), statusBefore);
  ZR_FRAME none{nullptr, 100, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(cam.SynchGrab(&none, 1000), ZR_ERROR_ARGUMENT);
  ZR_FRAME zero{buffer.data(), 100, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(cam.SynchGrab(&zero, 1000), ZR_ERROR_ARGUMENT);
  cam.m_nState = ZR_STATE_RECORDING;
  EXPECT_EQ(cam.SynchGrab(&f, 1000), ZR_ERROR_NOT_SUPPORTED);
  cam.m_nState = ZR_STATE_IDLE;
  // A camera that stays busy: every try sees the busy bit.
  const uint32_t busy = 1;
  TP(plugin, TpScriptStatus)(&busy, 1);
  EXPECT_EQ(cam.SynchGrab(&f, 300), ZR_ERROR_BUSY);
  EXPECT_EQ(Calls("PoReadImage"), 0u);
}

TEST_F(Frames, PreviewDuringTriggerIsNotASuccess) {
  Open(9, 0, 0);
  std::vector<uint8_t> buffer(kW * kH, 0xAB);
  ZR_FRAME f{buffer.data(), int32_t(buffer.size()), 1, 5, 5, 5, 5, 5};
  uint32_t index = 12345;
  cam.m_bTriggering = 1;
  EXPECT_NE(cam.MemoryPreview(&f, &index), ZR_ERROR_NONE);
  cam.m_bTriggering = 0;
  EXPECT_EQ(index, 12345u);
  EXPECT_EQ(f.error, 5u);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t v) { return v == 0xAB; }));
  EXPECT_EQ(cam.MemoryPreview(nullptr, nullptr), ZR_ERROR_ARGUMENT);
}

TEST_F(Frames, PreviewOfTheIndexOnly) {
  Open(9, 0, 0);
  const uint32_t latest = 41;
  TP(plugin, TpSetOutput)("PoGetLatestFrameIndex", &latest, 1);
  uint32_t index = 0;
  EXPECT_EQ(cam.MemoryPreview(nullptr, &index), ZR_ERROR_NONE);
  EXPECT_EQ(index, 41u);
  EXPECT_EQ(Calls("PoReadImage"), 0u);
}

// The latest frame index a preview reports or reads at: one whose answer is lost is asked
// again; one never answered fails the preview instead of reporting (or showing) frame 0.
TEST_F(Frames, PreviewIndexReadsAreAskedAgainAndNeverMadeUp) {
  Open(9, 0, 0);
  const uint32_t latest = 41;
  std::vector<uint8_t> buffer(kW * kH, 0xAB);
  struct Case {
    const char* what;
    bool frame;
    uint32_t failures;  // reads of the index that fail (0: every one)
    ZR_ERROR result;
    uint32_t index;     // what the caller's index holds afterwards
  } cases[] = {
      {"index only, answer lost once", false, 1, ZR_ERROR_NONE, 41},
      {"index only, never answered", false, 0, ZR_ERROR_HARDWARE, 12345},
      {"with the frame, never answered", true, 0, ZR_ERROR_HARDWARE, 12345},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TP(plugin, TpClearResult)("PoGetLatestFrameIndex");
    TP(plugin, TpSetOutput)("PoGetLatestFrameIndex", &latest, 1);
    if (c.failures == 0)
      TP(plugin, TpSetResult)("PoGetLatestFrameIndex", 0);
    else
      TP(plugin, TpQueueResult)("PoGetLatestFrameIndex", 0);
    const uint32_t reads = Calls("PoReadImage");
    ZR_FRAME f{buffer.data(), int32_t(buffer.size()), 1, 5, 5, 5, 5, 5};
    uint32_t index = 12345;
    EXPECT_EQ(cam.MemoryPreview(c.frame ? &f : nullptr, &index), c.result);
    EXPECT_EQ(index, c.index);
    if (c.frame) {
      EXPECT_EQ(f.error, uint32_t(c.result));
      EXPECT_EQ(Calls("PoReadImage"), reads);
    }
  }
}

// ---------------------------------------------------------------------------
// Look-up tables
// ---------------------------------------------------------------------------

TEST_F(Frames, ExpandedTableIsFourTimesLongAndNeverReadPastTheCallersTable) {
  Open(9, 0, 0, 130);
  cam.m_CameraFile.FwInfo18Bit19 = 1;  // the camera's tone table takes 12-bit samples
  cam.Active()->CameraOptions |= ZR_CAMOPT_VALID;
  struct Case {
    uint32_t entries;
  } cases[] = {{1024}, {10}};
  for (const Case& c : cases) {
    TP(plugin, TpClearLog)();
    // Exactly the caller's entries on the heap: a read past them is caught by the sanitizer.
    std::vector<uint16_t> table(c.entries);
    for (uint32_t i = 0; i < c.entries; ++i) table[i] = uint16_t(3 * i + 1);
    EXPECT_EQ(cam.LoadLookupTable(table.data(), c.entries), ZR_ERROR_NONE);
    uint32_t args[2] = {};
    ASSERT_EQ(TP(plugin, TpGetCallArgs)("PoReadWriteLookupTable", 0, args, 2), 2);
    EXPECT_EQ(args[0], 1u);     // write
    EXPECT_EQ(args[1], 4096u);  // entries
    std::vector<uint16_t> sent(2048);
    const int kept = TP(plugin, TpGetCallData)("PoReadWriteLookupTable", 0, sent.data(), 4096);
    ASSERT_GT(kept, 0);
    for (uint32_t i = 0; i < uint32_t(kept) / 2; ++i)
      ASSERT_EQ(sent[i], table[std::min(i / 4, c.entries - 1)]) << "entry " << i << " of " << c.entries;
  }
  EXPECT_EQ(ImgSpy::lutCalls, 0) << "new-design cameras keep the table in the camera only";
}

// A newer controller firmware without the 12-bit tone table keeps the table at the caller's
// width: the port builds the camera's table from its first 1024 entries, and an expanded one
// would compress every curve into a quarter of the levels.
TEST_F(Frames, TableOfATenBitCameraIsWrittenAsGiven) {
  Open(9, 0, 0, 130);
  cam.m_CameraFile.FwInfo18Bit19 = 0;
  cam.Active()->CameraOptions |= ZR_CAMOPT_VALID;
  std::vector<uint16_t> table(1024);
  for (uint32_t i = 0; i < 1024; ++i) table[i] = uint16_t(1023 - i);
  TP(plugin, TpClearLog)();
  EXPECT_EQ(cam.LoadLookupTable(table.data(), 1024), ZR_ERROR_NONE);
  uint32_t args[2] = {};
  ASSERT_EQ(TP(plugin, TpGetCallArgs)("PoReadWriteLookupTable", 0, args, 2), 2);
  EXPECT_EQ(args[1], 1024u);
  std::vector<uint16_t> sent(1024);
  const int kept = TP(plugin, TpGetCallData)("PoReadWriteLookupTable", 0, sent.data(), 2048);
  ASSERT_GT(kept, 0);
  for (uint32_t i = 0; i < uint32_t(kept) / 2; ++i) ASSERT_EQ(sent[i], table[i]) << "entry " << i;

  // A built-in curve likewise: at the sensor's width here, at 12 bits on a 12-bit camera.
  for (const uint32_t twelve : {0u, 1u}) {
    cam.m_CameraFile.FwInfo18Bit19 = twelve;
    cam.Active()->Lut = 2;
    TP(plugin, TpClearLog)();
    cam.CreateLookupTable(cam.Active());
    ASSERT_EQ(TP(plugin, TpGetCallArgs)("PoReadWriteLookupTable", 0, args, 2), 2);
    EXPECT_EQ(args[1], twelve ? 4096u : 1u << std::min<uint32_t>(cam.InfoSnsPixDepth(), 12)) << twelve;
  }
}

TEST_F(Frames, TableLoadReportsAPortFailureAndReachesTheLibraryOnOldDesigns) {
  Open(19, 0, 0);
  cam.m_EnumItem.NewDesign = 0;
  std::vector<uint16_t> table(256);
  for (uint32_t i = 0; i < 256; ++i) table[i] = uint16_t(i);
  EXPECT_EQ(cam.LoadLookupTable(table.data(), 256), ZR_ERROR_NONE);
  EXPECT_EQ(ImgSpy::lutCalls, 1);
  EXPECT_EQ(ImgSpy::lutCount, 256u);
  uint32_t args[2] = {};
  ASSERT_EQ(TP(plugin, TpGetCallArgs)("PoReadWriteLookupTable", 0, args, 2), 2);
  EXPECT_EQ(args[1], 256u);
  TP(plugin, TpSetResult)("PoReadWriteLookupTable", 0);
  EXPECT_EQ(cam.LoadLookupTable(table.data(), 256), ZR_ERROR_HARDWARE);
  EXPECT_EQ(cam.LoadLookupTable(nullptr, 256), ZR_ERROR_ARGUMENT);
  EXPECT_EQ(cam.LoadLookupTable(table.data(), 0), ZR_ERROR_ARGUMENT);
}

TEST_F(Frames, HostTableLeavesTheImageWhenThePortFails) {
  Open(9, 0, 0);
  std::vector<uint8_t> image(kW * kH);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i);
  const std::vector<uint8_t> before = image;
  TP(plugin, TpSetResult)("PoReadWriteLookupTable", 0);
  EXPECT_NE(cam.ApplyLookupTableRaw(image.data(), kW, kH, 8), 0);
  EXPECT_EQ(image, before);
  // A 16-bit image deeper than the sensor: the index is kept inside the table.
  TP(plugin, TpClearResult)("PoReadWriteLookupTable");
  std::vector<uint16_t> deep(kW * kH, 0xFFFF);
  EXPECT_EQ(cam.ApplyLookupTableRaw(reinterpret_cast<uint8_t*>(deep.data()), kW, kH, 16), 0);
  uint32_t args[2] = {};
  ASSERT_EQ(TP(plugin, TpGetCallArgs)("PoReadWriteLookupTable", 1, args, 2), 2);
  EXPECT_EQ(args[0], 0u);
  EXPECT_LE(args[1], 4096u);
}

// ---------------------------------------------------------------------------
// Frames the camera has processed, read back through the reader
// ---------------------------------------------------------------------------

class ProcessedFrames : public Frames {
 protected:
  void SetUpCamera(uint32_t format, uint32_t depth) {
    Open(9, 0, 0, 100);  // Ka, CFW_VERSION 67 or later
    _CAMERA_SETTINGS& a = *cam.Active();
    a.CameraOptions |= ZR_CAMOPT_VALID;
    a.ImgFormat = format;
    a.PixDepth = depth;
    a.Jpeg = 0;
    a.PrevMode = 0;
    a.HdmiMode = 0;
  }
  // Grabs one frame from what the camera sends.
  ZR_ERROR Grab(const std::vector<uint8_t>& sent, std::vector<uint8_t>& out) {
    TP(plugin, TpSetImage)(sent.data(), uint32_t(sent.size()));
    ZR_FRAME f{out.data(), int32_t(out.size()), 1, 0, 0, 0, 0, 0};
    const ZR_ERROR r = cam.SynchGrab(&f, 1000);
    EXPECT_EQ(f.error, uint32_t(r));
    EXPECT_EQ(f.width, cam.Active()->RoiWidth);
    EXPECT_EQ(f.height, cam.Active()->RoiHeight);
    return r;
  }
};

TEST_F(ProcessedFrames, GreyAndBgrArriveAsTheCameraSentThem) {
  struct Case {
    uint32_t format, depth, bytesPerPixel;
  } cases[] = {{0, 8, 1}, {2, 24, 3}};
  for (const Case& c : cases) {
    SetUpCamera(c.format, c.depth);
    std::vector<uint8_t> sent(kW * kH * c.bytesPerPixel);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = uint8_t(i * 7 + i / 97);
    std::vector<uint8_t> out(sent.size() + 16, 0xEE);
    ASSERT_EQ(Grab(sent, out), ZR_ERROR_NONE) << c.format;
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), out.begin())) << c.format;
    EXPECT_TRUE(std::all_of(out.begin() + sent.size(), out.end(), [](uint8_t v) { return v == 0xEE; }));
    cam.Close();
  }
}

TEST_F(ProcessedFrames, SixteenBitFramesAreUnpackedFromTenBits) {
  SetUpCamera(1, 10);
  std::vector<uint16_t> samples(kW * kH);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t((i * 37) & 1023);
  std::vector<uint8_t> sent(samples.size() * 5 / 4);
  for (size_t g = 0; g < samples.size() / 4; ++g) {
    uint64_t bits = 0;
    for (int k = 0; k < 4; ++k) bits |= uint64_t(samples[4 * g + k]) << (10 * k);
    for (int k = 0; k < 5; ++k) sent[5 * g + k] = uint8_t(bits >> (8 * k));
  }
  std::vector<uint8_t> out(samples.size() * 2);
  ASSERT_EQ(Grab(sent, out), ZR_ERROR_NONE);
  std::vector<uint16_t> got(samples.size());
  std::memcpy(got.data(), out.data(), out.size());
  EXPECT_EQ(got, samples);
}

TEST_F(ProcessedFrames, RotationWithFlipAndAnAngleOutsideTheTable) {
  SetUpCamera(0, 8);
  std::vector<uint8_t> sent(kW * kH);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = uint8_t(i);
  _CAMERA_SETTINGS& a = *cam.Active();
  a.RotAngle = 1;
  a.Flip = 1;
  std::vector<uint8_t> out(sent.size());
  ASSERT_EQ(Grab(sent, out), ZR_ERROR_NONE);
  std::vector<uint8_t> expect(sent.size());
  ImageRotate(kW, kH, 8, sent.data(), expect.data(), 90);
  ImageFlip(kH, kW, 8, expect.data(), 1, 0);  // mirrored across its new width
  EXPECT_EQ(out, expect);
  a.RotAngle = 9;  // beyond the rotation table: no rotation
  a.Flip = 0;
  ASSERT_EQ(Grab(sent, out), ZR_ERROR_NONE);
  EXPECT_EQ(out, sent);
}

TEST_F(ProcessedFrames, BinnedColourIsBinnedNotDemosaiced) {
  SetUpCamera(2, 24);
  _CAMERA_SETTINGS& a = *cam.Active();
  a.Binning = 1;
  a.RoiWidth = kW / 2;
  a.RoiHeight = kH / 2;
  std::vector<uint8_t> sent(kW * kH * 3, 90);
  std::vector<uint8_t> out((kW / 2) * (kH / 2) * 3);
  ImgSpy::convCalls = 0;
  ASSERT_EQ(Grab(sent, out), ZR_ERROR_NONE) ;
  ASSERT_GE(ImgSpy::convCalls, 1);
  EXPECT_EQ(ImgSpy::lastIsColor, 1u);
  EXPECT_EQ(ImgSpy::lastOutW, kW / 2);
  EXPECT_EQ(ImgSpy::lastOutH, kH / 2);
}

// Packs 10-bit samples four to five bytes, as the camera sends them.
std::vector<uint8_t> Pack10(const std::vector<uint16_t>& samples) {
  std::vector<uint8_t> sent(samples.size() * 5 / 4);
  for (size_t g = 0; g < samples.size() / 4; ++g) {
    uint64_t bits = 0;
    for (int k = 0; k < 4; ++k) bits |= uint64_t(samples[4 * g + k]) << (10 * k);
    for (int k = 0; k < 5; ++k) sent[5 * g + k] = uint8_t(bits >> (8 * k));
  }
  return sent;
}

// A R G B frames in the camera's processed form: four bytes a pixel through the cut-out,
// the room check, rotation and flip.
TEST_F(ProcessedFrames, ArgbIsSizedRotatedAndFlippedAsFourBytePixels) {
  SetUpCamera(3, 24);
  _CAMERA_SETTINGS& a = *cam.Active();
  ASSERT_EQ(&a, &cam.m_CameraFile.Settings);
  const size_t bytes = size_t(kW) * kH * 4;
  std::vector<uint8_t> frame(bytes);
  for (size_t i = 0; i < bytes; ++i) frame[i] = uint8_t(i * 5 + i / 251);
  CKvnCamera::ReadoutFrame f{};
  f.W = f.SrcWidth = kW;
  f.H = f.SrcHeight = kH;
  auto run = [&](std::vector<uint8_t>& out, uint64_t room) {
    std::memcpy(cam.m_pWorkA, frame.data(), bytes);
    cam.m_nReadDstBytes = room;
    const int r = cam.CameraProcessedFrame(&cam.m_CameraFile, out.data(), f);
    cam.m_nReadDstBytes = 0;
    return r;
  };
  struct Case {
    uint32_t rot, flip, degrees;
  } cases[] = {{0, 0, 0}, {1, 0, 90}, {2, 1, 180}, {3, 2, 270}, {0, 3, 0}};
  for (const Case& c : cases) {
    a.RotAngle = c.rot;
    a.Flip = c.flip;
    std::vector<uint8_t> out(bytes + 16, 0xEE);
    ASSERT_EQ(run(out, bytes), ZR_ERROR_NONE) << c.rot << " " << c.flip;
    std::vector<uint8_t> expect(frame);
    const bool swap = c.degrees == 90 || c.degrees == 270;
    if (c.degrees) ImageRotate(kW, kH, 32, frame.data(), expect.data(), int(c.degrees));
    if (c.flip) ImageFlip(swap ? kH : kW, swap ? kW : kH, 32, expect.data(), c.flip & 1, c.flip & 2);
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), out.begin())) << c.rot << " " << c.flip;
    EXPECT_TRUE(std::all_of(out.begin() + bytes, out.end(), [](uint8_t v) { return v == 0xEE; }));
  }
  // The room of three bytes a pixel is not enough.
  std::vector<uint8_t> small(bytes, 0xEE);
  EXPECT_EQ(run(small, bytes - 1), ZR_ERROR_BUFFER_SMALL);
  EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t v) { return v == 0xEE; }));
}

TEST_F(ProcessedFrames, RefusedConversionOfABinnedFrameIsAnError) {
  SetUpCamera(2, 24);
  _CAMERA_SETTINGS& a = *cam.Active();
  a.Binning = 1;
  a.RoiWidth = kW / 2;
  a.RoiHeight = kH / 2;
  std::vector<uint8_t> sent(kW * kH * 3, 90);
  std::vector<uint8_t> out((kW / 2) * (kH / 2) * 3, 0xEE);
  ImgSpy::refuse = true;
  EXPECT_EQ(Grab(sent, out), ZR_ERROR_NOT_SUPPORTED);
}

// A pair read in exposure mode 2 or 3 from a camera that does not merge it is merged on the
// host into the first image at the requested depth, by a grab and by the preview of the live
// frame alike.
TEST_F(ProcessedFrames, PairsTheCameraDidNotMergeAreMerged) {
  struct Case {
    uint32_t expMode, frames;
    bool preview;
  } cases[] = {{3, 2, false}, {2, 1, false}, {2, 1, true}};
  for (const Case& c : cases) {
    SetUpCamera(0, 8);
    _CAMERA_SETTINGS& a = *cam.Active();
    a.ExpMode = c.expMode;
    a.ExposureNs = 4000000;
    a.XdrRatio = 4;
    cam.m_CameraFile.FwInfo18Bit19 = 0;
    // The pair is read at the sensor's depth: 10 bits sent packed.
    std::vector<uint16_t> samples(kW * kH);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t((i * 37 + (i / kW) * 11) & 1023);
    const std::vector<uint8_t> sent = Pack10(samples);
    TP(plugin, TpSetImage)(sent.data(), uint32_t(sent.size()));
    const size_t image = samples.size() * 2;
    std::vector<uint8_t> out(image * c.frames + 16, 0xEE);
    ZR_FRAME fr{out.data(), int32_t(image * c.frames), c.frames, 0, 0, 0, 0, 0};
    ASSERT_EQ(c.preview ? cam.MemoryPreview(&fr, nullptr) : cam.SynchGrab(&fr, 1000), ZR_ERROR_NONE)
        << c.expMode << " " << c.preview;
    EXPECT_EQ(fr.error, 0u);
    EXPECT_EQ(fr.pixelDepth, 8u);
    EXPECT_EQ(a.ImgFormat, 0u);
    EXPECT_EQ(a.PixDepth, 8u);

    std::vector<uint8_t> expect(kW * kH);
    std::vector<uint16_t> first(samples), second(samples);
    if (c.expMode == 3) {
      CXdr().BuildImage(expect.data(), first.data(), second.data(), kW, kH, 10, a.ExposureNs,
                        cam.ComputeSecondExposure(&a), 8, 0);
    } else {
      std::vector<uint16_t> e1(samples.size()), e2(samples.size());
      PrepareImagesForEDR(reinterpret_cast<uint8_t*>(first.data()), reinterpret_cast<uint8_t*>(e1.data()),
                          reinterpret_cast<uint8_t*>(e2.data()), kW, kH, 10, 10, 0, 1);
      CXdr().BuildImage(expect.data(), e1.data(), e2.data(), kW, kH, 10, 4, 8, 0);
    }
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), out.begin())) << c.expMode << " " << c.preview;
    EXPECT_TRUE(std::any_of(expect.begin(), expect.end(), [](uint8_t v) { return v != 0; }));
    EXPECT_TRUE(std::all_of(out.end() - 16, out.end(), [](uint8_t v) { return v == 0xEE; }));
    cam.Close();
  }
}

TEST_F(ProcessedFrames, MergeRefusesARoomTooSmallAndPairsLargerThanTheWorkBuffers) {
  SetUpCamera(0, 8);
  _CAMERA_SETTINGS& a = *cam.Active();
  a.ExpMode = 3;
  a.PixDepth = 10;
  a.ImgFormat = 1;
  a.ExposureNs = 1000000;
  const uint32_t image = kW * kH * 2;
  std::vector<uint8_t> pair(2 * image, 0x11);
  const size_t merged = CXdr::DestinationBytes(kW, kH, 10, 8);
  ASSERT_EQ(merged, size_t(kW) * kH);
  EXPECT_FALSE(cam.GenerateWEDRImage(pair.data(), pair.data() + image, kW, kH, image, pair.data(), 8, merged - 1));
  EXPECT_TRUE(std::all_of(pair.begin(), pair.end(), [](uint8_t v) { return v == 0x11; }));
  EXPECT_FALSE(cam.GenerateWEDRImage(pair.data(), pair.data() + image, kW, kH,
                                     uint32_t(cam.m_nWorkBufferBytes + 1), pair.data(), 8, pair.size()));
  EXPECT_TRUE(std::all_of(pair.begin(), pair.end(), [](uint8_t v) { return v == 0x11; }));
  EXPECT_TRUE(cam.GenerateWEDRImage(pair.data(), pair.data() + image, kW, kH, image, pair.data(), 8, merged));
}

TEST_F(ProcessedFrames, XdrRatioFollowsTheExposurePair) {
  SetUpCamera(0, 8);
  _CAMERA_SETTINGS& a = *cam.Active();
  a.ExpMode = 3;
  a.ExposureNs = 2000000;
  a.XdrRatio = 0;
  cam.ComputeWEDRRatio(&a);
  EXPECT_EQ(int(a.XdrRatio), CXdr::ComputeXRatio(a.ExposureNs, cam.ComputeSecondExposure(&a)));
  EXPECT_NE(a.XdrRatio, 0u);
}

// ---------------------------------------------------------------------------
// Finishing of corrected sensor frames
// ---------------------------------------------------------------------------

class Finishing : public Frames {
 protected:
  void SetUpCamera(uint32_t colour) {
    Open(9, 0, colour, 100);
    cam.Active()->CameraOptions &= ~ZR_CAMOPT_VALID;
    f = CKvnCamera::ReadoutFrame{};
    f.W = kW;
    f.H = kH;
    f.SrcWidth = kW;
    f.SrcHeight = kH;
    f.ImgWidth = kW;
    f.ImgHeight = kH;
  }
  // Puts a working image in work buffer 1: 8-bit samples, or 16-bit samples of depth bits.
  void Working(uint32_t bits) {
    f.Depth = bits;
    f.Packed = bits > 8;
    for (uint32_t i = 0; i < kW * kH; ++i) {
      const uint32_t v = (i * 13 + (i / kW) * 5) & ((1u << bits) - 1);
      if (bits > 8)
        reinterpret_cast<uint16_t*>(cam.m_pWorkA)[i] = uint16_t(v);
      else
        cam.m_pWorkA[i] = uint8_t(v);
    }
    source.assign(cam.m_pWorkA, cam.m_pWorkA + kW * kH * (bits > 8 ? 2 : 1));
  }
  // Neutral tone and colour words: unit gammas, mid brightness, contrast, hue and saturation,
  // the unit colour matrix. The improvement chain then changes nothing visible.
  void NeutralTones() {
    _CAMERA_SETTINGS& a = *cam.Active();
    a.GammaWord = (10u << 16) | 10u;
    a.Brightness = 25;
    a.Contrast = 10;
    a.Hue = 180;
    a.Saturation = 10;
    a.Wb11 = a.Wb22 = a.Wb33 = 0x10000;
    a.Wb12 = a.Wb13 = a.Wb21 = a.Wb23 = a.Wb31 = a.Wb32 = 0;
  }
  int Finish(std::vector<uint8_t>& dst, uint64_t room) {
    cam.m_nReadDstBytes = room;
    const int r = cam.CameraFinishFrame(&cam.m_CameraFile, dst.data(), f);
    cam.m_nReadDstBytes = 0;
    return r;
  }
  CKvnCamera::ReadoutFrame f;
  std::vector<uint8_t> source;
};

TEST_F(Finishing, GreyBgrAndArgbOutputs) {
  struct Case {
    uint32_t colour, bits, format, depth, bytesPerPixel;
  } cases[] = {
      {0, 8, 0, 8, 1},     // grey from 8-bit samples
      {1, 8, 2, 24, 3},    // B G R from an 8-bit Bayer frame
      {1, 10, 3, 32, 4},   // A R G B from a 10-bit Bayer frame
      {0, 10, 1, 10, 2},   // 16-bit grey from 10-bit samples
  };
  for (const Case& c : cases) {
    SetUpCamera(c.colour);
    _CAMERA_SETTINGS& a = *cam.Active();
    a.ImgFormat = c.format;
    a.PixDepth = c.depth;
    a.PixGain = 0;
    Working(c.bits);
    const uint32_t bayer = cam.CorrectBayerOffset(cam.m_nCfaPattern, 0, 0, 0);
    const uint32_t algo = a.CiThr * 256 + a.CiMode;
    const size_t bytes = size_t(kW) * kH * c.bytesPerPixel;
    std::vector<uint8_t> expect(bytes);
    if (c.bits > 8)
      ImgConvert16(cam.CameraId(), c.format, algo, bayer, 0, c.depth, 0, kW, kH, 0, 0, kW, kH,
                   reinterpret_cast<const uint16_t*>(source.data()), expect.data(), c.bits, 0);
    else
      ImgConvert8(cam.CameraId(), c.format, algo, bayer, 0, kW, kH, 0, 0, kW, kH, source.data(), expect.data(),
                  c.bits, 0);
    NeutralTones();
    std::vector<uint8_t> out(bytes + 8, 0xEE);
    ASSERT_EQ(Finish(out, bytes), ZR_ERROR_NONE) << c.format;
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), out.begin())) << "format " << c.format;
    EXPECT_TRUE(std::all_of(out.begin() + bytes, out.end(), [](uint8_t v) { return v == 0xEE; }));
    // One byte less room: refused, nothing written.
    std::vector<uint8_t> small(bytes, 0xEE);
    Working(c.bits);
    EXPECT_EQ(Finish(small, bytes - 1), ZR_ERROR_BUFFER_SMALL) << c.format;
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t v) { return v == 0xEE; }));
    cam.Close();
  }
}

// Smoothing, sharpening and both on the converted image: the library's conversion, then the
// smoothing of a copy of it, then the sharpening, with neutral tones; grey, B G R and A R G B.
TEST_F(Finishing, SmoothingAndSharpeningFollowTheConversion) {
  struct Case {
    uint32_t colour, bits, format, depth, bytesPerPixel;
  } cases[] = {{0, 8, 0, 8, 1}, {1, 8, 2, 24, 3}, {1, 10, 2, 24, 3}, {1, 10, 3, 32, 4}, {0, 10, 1, 10, 2}};
  for (const Case& c : cases)
    for (auto [gauss, sharpen] : {std::pair{8, 0}, std::pair{0, 6}, std::pair{12, 6}}) {
      SCOPED_TRACE(testing::Message() << "format " << c.format << " bits " << c.bits << " smoothing " << gauss
                                      << " sharpening " << sharpen);
      SetUpCamera(c.colour);
      _CAMERA_SETTINGS& a = *cam.Active();
      a.ImgFormat = c.format;
      a.PixDepth = c.depth;
      a.PixGain = 0;
      NeutralTones();
      Working(c.bits);
      const size_t bytes = size_t(kW) * kH * c.bytesPerPixel;
      std::vector<uint8_t> plain(bytes);
      ASSERT_EQ(Finish(plain, bytes), ZR_ERROR_NONE);
      const int layout = int(c.format == 3 || c.format == 4 ? 32 : c.depth);
      std::vector<uint8_t> expect = plain, smoothed = plain;
      if (gauss) GaussianFilter(plain.data(), smoothed.data(), int(kW), int(kH), layout, gauss);
      if (sharpen) Sharpen(int(kW), int(kH), layout, sharpen, 0, smoothed.data(), expect.data(), 2);
      else expect = smoothed;
      a.GaussFlt = uint32_t(gauss);
      a.Sharpen = uint32_t(sharpen);
      a.SharpenThr = 0;
      Working(c.bits);
      std::vector<uint8_t> out(bytes + 8, 0xEE);
      ASSERT_EQ(Finish(out, bytes), ZR_ERROR_NONE);
      EXPECT_TRUE(std::equal(expect.begin(), expect.end(), out.begin()));
      EXPECT_NE(expect, plain);
      EXPECT_TRUE(std::all_of(out.begin() + bytes, out.end(), [](uint8_t v) { return v == 0xEE; }));
      cam.Close();
    }
}

TEST_F(Finishing, ConversionTheLibraryRefusesIsAnError) {
  SetUpCamera(1);
  _CAMERA_SETTINGS& a = *cam.Active();
  a.ImgFormat = 2;
  a.PixDepth = 24;
  Working(8);
  const size_t bytes = size_t(kW) * kH * 3;
  std::vector<uint8_t> out(bytes, 0xEE);
  ImgSpy::refuse = true;
  EXPECT_EQ(Finish(out, bytes), ZR_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xEE; }));
}

TEST_F(Finishing, RawBayerOutputGetsNoImprovement) {
  SetUpCamera(1);
  _CAMERA_SETTINGS& a = *cam.Active();
  a.ImgFormat = 0;
  a.PixDepth = 8;
  Working(8);
  std::vector<uint8_t> plain(kW * kH);
  ASSERT_EQ(Finish(plain, plain.size()), ZR_ERROR_NONE);
  a.GaussFlt = 8;
  a.Sharpen = 10;
  a.SharpenThr = 0;
  a.Brightness = 50;
  a.Contrast = 20;
  a.Lut = 3;
  const uint32_t before = Calls("PoReadWriteLookupTable");
  Working(8);
  std::vector<uint8_t> improved(kW * kH);
  ASSERT_EQ(Finish(improved, improved.size()), ZR_ERROR_NONE);
  EXPECT_EQ(improved, plain);
  EXPECT_EQ(Calls("PoReadWriteLookupTable"), before);
}

TEST_F(Finishing, RotationFlipAndHalfHeightPlusFrames) {
  SetUpCamera(0);
  _CAMERA_SETTINGS& a = *cam.Active();
  a.ImgFormat = 2;  // B G R from a monochrome sensor: no improvement at 24 bits
  a.PixDepth = 24;
  Working(8);
  const size_t bytes = size_t(kW) * kH * 3;
  std::vector<uint8_t> plain(bytes);
  ASSERT_EQ(Finish(plain, bytes), ZR_ERROR_NONE);
  a.RotAngle = 3;
  a.Flip = 2;
  Working(8);
  std::vector<uint8_t> out(bytes);
  ASSERT_EQ(Finish(out, bytes), ZR_ERROR_NONE);
  std::vector<uint8_t> expect(bytes);
  ImageRotate(kW, kH, 24, plain.data(), expect.data(), 270);
  ImageFlip(kH, kW, 24, expect.data(), 0, 1);  // along its new height
  EXPECT_EQ(out, expect);
  // Plus rebuild skipped: the half-height image is delivered as it is.
  a.RotAngle = a.Flip = 0;
  a.Plus = 1;
  cam.m_bPlusCal = 1;
  f.H = f.ImgHeight = kH / 2;
  Working(8);
  std::vector<uint8_t> half(bytes / 2 + 8, 0xEE);
  ASSERT_EQ(Finish(half, bytes / 2), ZR_ERROR_NONE);
  EXPECT_TRUE(std::all_of(half.begin() + bytes / 2, half.end(), [](uint8_t v) { return v == 0xEE; }));
}

}  // namespace
