// Frame reader of the old-design P family (types 18-20, 23, 25) through the camera object, bound
// to a copy of the scriptable test plug-in that serves the frames packed by pframe.h. Images are
// compared with the test's own unpacking and arithmetic; the port calls with the plug-in's log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CameraFixture.h"
#include "Decompress.h"
#include "Geometry.h"
#include "ImgImprove.h"
#include "ImgService.h"
#include "Picwell.h"
#include "ParallelRows.h"
#include "PixelHelpers.h"
#include "Rates.h"
#include "TestPluginClient.h"
#include "WPort.h"
#include "framepack.h"
#include "pframe.h"
#include "readp_reference.h"

namespace {

constexpr uint32_t kCamId = 0xA001;

class ReadP : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(plugin.ok()) << plugin.path();
    TP(plugin, TpReset)();
    ImgLoadDriver();
    ASSERT_EQ(port.LoadPortLibrary("ZrPortPGE.dylib"), 1u);
    _ZR_ENUMITEMEX item{};
    item.Item.Size = sizeof(_ZR_ENUMITEM);
    item.Item.CameraID = kCamId;
    ASSERT_EQ(port.Open(&item), 0u);
  }
  void TearDown() override {
    if (cam) Free();
    EXPECT_EQ(port.Close(), 0u);
    TP(plugin, TpReset)();
  }
  void Free() {
    for (uint8_t*& p : cam->m_apNoise) delete[] p, p = nullptr;
    for (uint16_t*& p : cam->m_apCoeff) delete[] p, p = nullptr;
    for (uint8_t*& p : cam->m_apNoisePlus) delete[] p, p = nullptr;
    for (uint16_t*& p : cam->m_apMultiRef) delete[] p, p = nullptr;
    for (float*& p : cam->m_apMultiCoeff) delete[] p, p = nullptr;
    cam->FreeCameraBuffers();
    cam.reset();
  }
  // An old-design P camera with a w x h region of a 256 x 128 sensor: 10-bit grey output in
  // 16-bit containers, no corrections, repairs or finishing asked; work buffers of six bytes per
  // sensor pixel.
  CKvnCamera& Make(CamRecipe r, uint32_t w, uint32_t h, uint64_t workBytes = 0) {
    if (cam) Free();
    TP(plugin, TpClearLog)();
    cam = MakeCamera(r);
    cam->m_pPort = &port;
    // A small sensor keeps the full-sensor calibration frames small.
    _CAMERA_FILE& f = cam->m_CameraFile;
    f.SensorWidth = 256, f.SensorHeight = 128, f.SensorPixels = 256 * 128;
    const uint64_t bytes = workBytes ? workBytes : 6 * Sensor();
    for (uint8_t** b : {&cam->m_pWorkA, &cam->m_pWorkB, &cam->m_pWorkC}) *b = new uint8_t[bytes]();
    cam->m_nWorkBufferBytes = bytes;
    _CAMERA_SETTINGS& s = *cam->Active();
    s.RoiX = s.RoiY = 0, s.RoiWidth = w, s.RoiHeight = h;
    s.Binning = 0, s.Plus = 0, s.ImgFormat = 1, s.PixDepth = 10, s.PixGain = 0, s.Lut = 0, s.CmpRatio = 100;
    s.NoiseRed = s.NoiseDkCol = s.NoiseSens = s.NoiseAuto = s.NoiseApsc = 0;
    s.Gain = 0, s.ExpMode = 0, s.AcqFlags = 0, s.Irig = 0, s.MarkerCfg = 0, s.SyncInCfg = 0;
    s.RotAngle = s.Flip = s.GaussFlt = s.Sharpen = s.DynamicNr = 0, s.CiMode = s.CiThr = 0;
    cam->m_nDarkCols = cam->m_nDarkRows = 0;
    cam->m_bDotCorrection = 0;
    cam->m_nRawOffset = 0;
    cam->m_nCfaPattern = 0;
    ImgInitialize(kCamId, cam->SensorWidth(), cam->SensorHeight(), 0);
    return *cam;
  }
  uint64_t Sensor() const { return uint64_t{cam->SensorWidth()} * cam->SensorHeight(); }
  _CAMERA_SETTINGS& S() { return *cam->Active(); }
  int Read(int exposureIndex = 0, uint32_t flags = 0, uint32_t readBytes = 0, uint64_t dstBytes = 0, int live = 0,
           int preview = 0) {
    return cam->CameraReadData(&cam->m_CameraFile, 0, dst.data(), exposureIndex, live, preview, flags, 5000, readBytes,
                               dstBytes ? dstBytes : dst.size());
  }
  void Serve(const std::vector<uint8_t>& bytes) { TP(plugin, TpSetImage)(bytes.data(), uint32_t(bytes.size())); }
  std::vector<uint32_t> ReadArgs(uint32_t nth = 0) {
    std::vector<uint32_t> a(12, 0);
    TP(plugin, TpGetCallArgs)("PoReadImage", nth, a.data(), 12);
    return a;
  }
  uint32_t Reads() { return TP(plugin, TpCountCalls)("PoReadImage"); }
  void ExpectLocksBalanced() { EXPECT_EQ(TP(plugin, TpGetLockCount)(), TP(plugin, TpGetUnlockCount)()); }
  uint16_t Out16(size_t i) const { return reinterpret_cast<const uint16_t*>(dst.data())[i]; }
  // The corrected raw frame the conversion started from.
  uint16_t Raw16(size_t i) const { return reinterpret_cast<const uint16_t*>(cam->m_pWorkB)[i]; }
  // A noise frame of the whole sensor with every sample v (or v + index % 50 with a ramp).
  uint8_t* NoiseFrame(uint16_t v, bool ramp = false) {
    auto* f = new uint8_t[Sensor() * 2];
    auto* s = reinterpret_cast<uint16_t*>(f);
    for (uint64_t i = 0; i < Sensor(); ++i) s[i] = uint16_t(v + (ramp ? i % 50 : 0));
    return f;
  }
  // The subtraction of a dark sample d from v when the dark columns are not used.
  static uint16_t Subtract(uint16_t v, uint16_t d) {
    if (d >= v) return 0;
    return uint16_t(std::min<uint32_t>((uint32_t(v - d) * 1024) / (1024 - d), 1023));
  }
  // The read-out steps of the frame as the reader computes them.
  uint32_t ReadOut(uint32_t rows) {
    const _CAMERA_FILE& f = cam->m_CameraFile;
    uint32_t ro = ComputeReadOutSteps(f.ExtraRows + rows, f.RowClocks, f.StepClocks);
    if (S().AcqFlags & ZR_ACQ_TWO_EXP) ro *= 2;
    return ro;
  }

  tp::Plugin plugin{"ZrPortPGE"};
  CWPort port;
  std::unique_ptr<CKvnCamera> cam;
  std::vector<uint8_t> dst = std::vector<uint8_t>(1 << 20, 0);
};

// ---------------------------------------------------------------------------
// Raw mode, read lengths, port arguments and results
// ---------------------------------------------------------------------------

TEST_F(ReadP, RawModeReturnsTheBytesAsSentAndCountsThem) {
  struct Case {
    uint32_t flags;
    uint32_t portMode;  // read mode argument the port sees
  } cases[] = {{1, 0}, {0x80000000u, 0}, {0x40000001u, 0x40000000u}, {(1u << 29) | 4, 0}};
  for (const Case& c : cases) {
    Make({.type = 18, .cfw = 80}, 64, 16);
    const uint64_t L = pframe::ReadLength(64 * 16, 80, 18);
    std::vector<uint8_t> frame(L + 700);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 31 + 7);
    Serve(frame);
    std::fill(dst.begin(), dst.end(), 0x5A);
    cam->m_nDownloadBytes = 1000;
    ASSERT_EQ(Read(0, c.flags), 0) << std::hex << c.flags;
    EXPECT_EQ(std::memcmp(dst.data(), frame.data(), L), 0);
    EXPECT_EQ(dst[L], 0x5A) << "nothing past the read length";
    EXPECT_EQ(cam->m_nDownloadBytes, 1000 + L);
    const auto a = ReadArgs();
    EXPECT_EQ(a[3], L);
    EXPECT_EQ(a[4], c.portMode);
    ExpectLocksBalanced();
  }
}

TEST_F(ReadP, BitTwentyNineAloneIsNoRawRequest) {
  Make({.type = 18, .cfw = 80}, 64, 16);
  const auto img = framepack::Pattern(64, 16, 1023);
  Serve(pframe::Stream(img, 80, 18));
  cam->m_nDownloadBytes = 0;
  ASSERT_EQ(Read(0, 1u << 29), 0);
  EXPECT_EQ(cam->m_nDownloadBytes, 0u);
  for (size_t i = 0; i < img.size(); ++i) ASSERT_EQ(Out16(i), img[i]) << i;
}

TEST_F(ReadP, ReadLengthAndPayloadJoiningByFirmware) {
  // 100 x 50 samples: 6250 packed bytes, which 5 blocks of 1260 hold but 5 of 1240 do not.
  struct Case {
    uint32_t type, cfw;
    uint32_t length;
  } cases[] = {{18, 72, 6400}, {18, 73, 6400}, {19, 72, 6400}, {19, 73, 7680}, {20, 73, 6400}, {23, 90, 6400},
               {25, 73, 6400}};
  for (const Case& c : cases) {
    Make({.type = c.type, .cfw = c.cfw}, 100, 50);
    const auto img = framepack::Pattern(100, 50, 1023, c.type);
    Serve(pframe::Stream(img, c.cfw, c.type));
    ASSERT_EQ(Read(), 0) << c.type << " fw " << c.cfw;
    EXPECT_EQ(ReadArgs()[3], c.length) << c.type << " fw " << c.cfw;
    for (uint32_t y = 0; y < 50; ++y)
      for (uint32_t x = 0; x < 100; ++x) {
        // Type 20 repeats rows 2 and 47 at the frame's edges.
        const uint32_t sy = c.type == 20 ? (y == 0 ? 2 : y == 49 ? 47 : y) : y;
        ASSERT_EQ(Out16(y * 100 + x), img[sy * 100 + x]) << c.type << " fw " << c.cfw << " at " << x << "," << y;
      }
  }
}

TEST_F(ReadP, ThousandPackedBytesReadAsOneBlock) {
  for (uint32_t cfw : {72u, 73u}) {
    Make({.type = 18, .cfw = cfw}, 40, 20);  // 800 samples, 1000 bytes
    const auto img = framepack::Pattern(40, 20, 1023, 5);
    Serve(pframe::Stream(img, cfw, 18));
    ASSERT_EQ(Read(), 0);
    EXPECT_EQ(ReadArgs()[3], 1280u);
    for (size_t i = 0; i < img.size(); ++i) ASSERT_EQ(Out16(i), img[i]) << "fw " << cfw << " sample " << i;
  }
}

TEST_F(ReadP, UnpackedFrameToSixteenAndEightBitOutput) {
  // 8-bit output is compared with the image library's conversion of the test's own unpacking.
  for (uint32_t type : {18u, 20u, 23u, 25u})
    for (uint32_t depth : {10u, 8u}) {
      Make({.type = type, .cfw = 80}, 64, 32);
      S().ImgFormat = depth == 8 ? 0 : 1;
      S().PixDepth = depth;
      std::vector<uint16_t> img(64 * 32);
      for (size_t i = 0; i < img.size(); ++i) img[i] = uint16_t((i * 37 + type) % 1024);
      const auto stream = pframe::Stream(img, 80, type);
      Serve(stream);
      ASSERT_EQ(Read(), 0) << type;
      std::vector<uint16_t> ref = pframe::Unpack(framepack::PackBits(img, 10), img.size());
      if (type == 20) {
        std::copy_n(ref.begin() + 2 * 64, 64, ref.begin());
        std::copy_n(ref.begin() + 29 * 64, 64, ref.begin() + 31 * 64);
      }
      if (depth == 10) {
        for (size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(Out16(i), ref[i]) << type << " sample " << i;
      } else {
        std::vector<uint8_t> want(64 * 32);
        ASSERT_EQ(ImgConvert16(kCamId, 0, 0, 0, 0, 8, 0, 64, 32, 0, 0, 64, 32, ref.data(), want.data(), 10, 0), 1);
        EXPECT_EQ(std::memcmp(dst.data(), want.data(), want.size()), 0) << type;
        EXPECT_EQ(dst[10], ref[10] >> 2) << "the 10-bit sample's top eight bits";
      }
    }
}

// The conversion goes straight into the caller's image when the library writes exactly the
// image's bytes there, else through a work buffer: either way the image is the library's own
// conversion of the raw frame and not one byte past the image is written, also where the
// library's pixels are wider or narrower than the pixel depth sizes the image.
TEST_F(ReadP, ConvertedImageFillsTheDestinationAndNotOneBytePast) {
  struct Case {
    uint32_t format, depth, libraryBytes;
  } cases[] = {{0, 8, 1}, {1, 10, 2}, {1, 16, 2}, {2, 24, 3}, {3, 32, 4}, {5, 8, 1},
               {6, 16, 2}, {7, 48, 6}, {2, 8, 3},  {0, 16, 1}, {7, 24, 6}};
  constexpr uint32_t kW = 64, kH = 32;
  for (const Case& c : cases) {
    Make({.type = 18, .colour = 1, .cfw = 80}, kW, kH);
    S().ImgFormat = c.format, S().PixDepth = c.depth;
    S().Brightness = 25, S().Contrast = 10, S().Hue = 180, S().Saturation = 10, S().GammaWord = 655370;
    S().Wb11 = S().Wb22 = S().Wb33 = 0x10000;
    std::vector<uint16_t> img(kW * kH);
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint16_t((i * 37 + i / kW * 11) % 1024);
    Serve(pframe::Stream(img, 80, 18));
    const uint32_t pixelBytes = c.format == 3 ? 4 : c.depth <= 8 ? 1 : c.depth <= 16 ? 2 : c.depth <= 24 ? 3 : 6;
    const uint64_t n = uint64_t{kW} * kH * pixelBytes;
    std::fill(dst.begin(), dst.end(), 0x77);
    ASSERT_EQ(Read(0, 0, 0, n), 0) << c.format << "/" << c.depth;
    std::vector<uint8_t> want(uint64_t{kW} * kH * 6, 0);
    ASSERT_EQ(ImgConvert16(kCamId, c.format, 0, 0, 0, c.depth, 0, kW, kH, 0, 0, kW, kH,
                           reinterpret_cast<const uint16_t*>(cam->m_pWorkB), want.data(), 10, 0), 1);
    // ARGB: the alpha bytes are not the library's.
    const uint64_t compared = std::min<uint64_t>(n, uint64_t{kW} * kH * c.libraryBytes);
    for (uint64_t i = 0; i < compared; ++i)
      if (c.format != 3 || i % 4 != 0) {
        ASSERT_EQ(dst[i], want[i]) << c.format << "/" << c.depth << " byte " << i;
      }
    for (uint64_t i = n; i < n + 4096; ++i) ASSERT_EQ(dst[i], 0x77) << c.format << "/" << c.depth << " byte " << i;
  }
}

TEST_F(ReadP, CompressedFrameReadsHalfTheLengthAndExpands) {
  Make({.type = 18, .cfw = 72}, 64, 16);
  S().CmpRatio = 50;
  const auto img = framepack::Pattern(64, 16, 1023, 3);
  const auto code = framepack::PackBlocks16(img, 64, 16);
  auto stream = code;
  stream.resize((stream.size() + 1279) / 1280 * 1280, 0);
  Serve(stream);
  ASSERT_EQ(Read(), 0);
  EXPECT_EQ(ReadArgs()[3], pframe::ReadLength(64 * 16, 72, 18, 50));
  EXPECT_EQ(ReadArgs()[3], 1280u);  // 1280 packed bytes at half ratio: 640, one block
  // The codec's own expansion of the bytes read (grey-plane placement as the reader asks).
  std::vector<uint16_t> want(64 * 16, 0);
  std::vector<uint8_t> bytes(stream.begin(), stream.begin() + 1280);
  ZrDecompressStats st{};
  DecompressFrame(want.data(), uint32_t(want.size() * 2), bytes.data(), 1280, 64, &st, 1, 1);
  size_t differ = 0;
  for (size_t i = 0; i < want.size(); ++i) differ += Out16(i) != want[i];
  EXPECT_EQ(differ, 0u);
}

TEST_F(ReadP, ReadFailuresReleaseTheLockAndWriteNothing) {
  struct Case {
    int portResult;
    int expect;
  } cases[] = {{3, 14}, {1, 10}, {5, 10}};
  for (const Case& c : cases) {
    Make({.type = 18, .cfw = 80}, 64, 16);
    TP(plugin, TpSetResult)("PoReadImage", c.portResult);
    std::fill(dst.begin(), dst.end(), 0x33);
    for (uint32_t flags : {0u, 1u}) {
      EXPECT_EQ(Read(0, flags), c.expect) << c.portResult;
      EXPECT_EQ(dst[0], 0x33);
      ExpectLocksBalanced();
    }
    TP(plugin, TpClearResult)("PoReadImage");
  }
  EXPECT_GT(TP(plugin, TpGetLockCount)(), 0u);
}

TEST_F(ReadP, ReadBytesAndAddressByLink) {
  struct Case {
    uint32_t link, plus, readBytes;
    uint32_t third, length;
  } cases[] = {
      {4, 0, 12345, 12345, 0},  // RAW recording: computed length, readBytes passed on
      {1, 0, 0, 0, 0},          // computed length (0)
      {1, 0, 2000, 0, 2000},    // caller's length
      {1, 1, 2000, 0, 1000},    // caller's length shared by the two Plus halves
  };
  for (const Case& c : cases) {
    Make({.type = 18, .cfw = 80, .link = c.link}, 64, 32);
    S().Plus = c.plus;
    Serve(std::vector<uint8_t>(4096, 0));
    ASSERT_EQ(cam->CameraReadData(&cam->m_CameraFile, 0x300000000ull + 0x8000, dst.data(), 0, 1, 1, 0, 777,
                                  c.readBytes, dst.size()),
              0);
    const auto a = ReadArgs();
    const uint64_t addr = (0x300000000ull + 0x8000) / (c.plus + 1);
    EXPECT_EQ(a[0], uint32_t(addr));
    EXPECT_EQ(a[1], uint32_t(addr >> 32));
    EXPECT_EQ(a[2], c.third);
    const uint64_t computed = pframe::ReadLength(64 * 32 / (c.plus + 1), 80, 18);
    EXPECT_EQ(a[3], c.length ? c.length : computed) << c.link << " " << c.readBytes;
    EXPECT_EQ(a[4], 2u) << "live + preview";
    EXPECT_EQ(a[5], 777u);
  }
}

TEST_F(ReadP, LengthsBeyondTheWorkBuffersAreRefusedBeforeReading) {
  // Work buffers of 32 KiB: a 64 x 32 frame fits, a caller's length above them or a region of
  // 160 x 128 samples does not.
  struct Case {
    uint32_t w, h, readBytes;
    int expect;
  } cases[] = {{64, 32, 0, 0}, {64, 32, 32768, 0}, {64, 32, 32769, 2}, {64, 32, 0xFFFFFFFFu, 2}, {160, 128, 0, 2}};
  for (const Case& c : cases) {
    Make({.type = 18, .cfw = 80}, c.w, c.h, 32768);
    Serve(std::vector<uint8_t>(4096, 0));
    EXPECT_EQ(Read(0, 1, c.readBytes), c.expect) << c.w << "x" << c.h << " " << c.readBytes;
    EXPECT_EQ(Reads(), c.expect == 0 ? 1u : 0u);
    ExpectLocksBalanced();
  }
}

TEST_F(ReadP, DestinationOneByteShortGivesBufferTooSmall) {
  for (uint32_t flags : {1u, 0u}) {
    Make({.type = 18, .cfw = 80}, 64, 16);
    Serve(pframe::Stream(framepack::Pattern(64, 16, 1023), 80, 18));
    const uint64_t need = flags ? pframe::ReadLength(64 * 16, 80, 18) : 64 * 16 * 2;
    std::fill(dst.begin(), dst.end(), 0x77);
    EXPECT_EQ(Read(0, flags, 0, need - 1), 13) << flags;
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == 0x77; }));
    EXPECT_EQ(Reads(), 0u);
    EXPECT_EQ(Read(0, flags, 0, need), 0) << flags;
    EXPECT_EQ(dst[need], 0x77);
  }
}

TEST_F(ReadP, StatusWordGivesFrameTagAndMarker) {
  struct Case {
    uint32_t markerCfg, cfw2, bytes;
    uint32_t tag, marker;
  } cases[] = {{1, 128, 4096, 0x0234567u, 1}, {1, 127, 4096, 0x0234567u, 0}, {0, 200, 4096, 0x0234567u, 0},
               {1, 128, 19, 0, 0}};
  for (const Case& c : cases) {
    Make({.type = 18, .cfw = 80, .cfw2 = c.cfw2}, 64, 16);
    S().MarkerCfg = c.markerCfg;
    cam->m_nFrameTag = 99, cam->m_bFrameMarker = 99;
    std::vector<uint8_t> frame(c.bytes, 0);
    const uint32_t word = 0x80000000u | 0x3C000000u | 0x0234567u;  // bits 26-29 are not the tag
    if (c.bytes >= 20) std::memcpy(frame.data() + 16, &word, 4);
    Serve(frame);
    ASSERT_EQ(Read(0, 1), 0);
    EXPECT_EQ(cam->m_nFrameTag, c.tag) << c.cfw2 << " " << c.bytes;
    EXPECT_EQ(cam->m_bFrameMarker, c.marker) << c.cfw2 << " " << c.bytes;
  }
}

TEST_F(ReadP, NewDesignCamerasGoToTheNewerReader) {
  Make({.type = 18, .newDesign = 1, .cfw = 80}, 64, 16);
  Serve(framepack::PackBits(framepack::Pattern(64, 16, 1023), 10));
  ASSERT_EQ(Read(), 0);
  EXPECT_EQ(ReadArgs()[3], 4096u);  // that reader's 4096-byte rounding, not 1280-byte blocks
}

TEST_F(ReadP, FrameLockAndPortLockNotHadGiveBusy) {
  Make({.type = 18, .cfw = 80}, 64, 16);
  Serve(pframe::Stream(framepack::Pattern(64, 16, 1023), 80, 18));
  cam->m_nFrameLockMs = 50;
  {
    FrameLockHolder other(*cam);
    EXPECT_EQ(Read(), 11);
  }
  EXPECT_EQ(Reads(), 0u);
  uint32_t wait = 0;
  ASSERT_EQ(port.Lock(0, &wait), 0u);  // this thread holds the port: the read waits and gives up
  EXPECT_EQ(Read(), 11);
  EXPECT_EQ(Reads(), 0u);
  port.Unlock();
  EXPECT_EQ(Read(), 0);
}

// ---------------------------------------------------------------------------
// Dark-frame subtraction and sensitivity correction
// ---------------------------------------------------------------------------

TEST_F(ReadP, DarkFrameIndexOfTypes18And20) {
  // Frame n of the noise slots holds the value 10 (n + 1); a sample of 600 then tells which one
  // the reader subtracted.
  struct Case {
    uint32_t type, gain;
    int overlap;        // period at (1) or one step beyond (0) the read-out + exposure / threshold
    uint32_t twoExp;    // double-exposure bit
    int exposureIndex;  // -1: no correction
    int n;              // expected slot; -1: nothing subtracted
  } cases[] = {
      {18, 0, 0, 0, 0, 0},   {18, 0, 1, 0, 0, 1},  {18, 2, 0, 0, 0, 4},   {18, 2, 1, 0, 0, 5},
      {18, 1, 0, 0, 1, 10},  {18, 1, 1, 0, 1, 11}, {18, 1, 1, 0, -1, -1}, {20, 0, 0, 0, 0, 0},
      {20, 0, 1, 0, 0, 1},   {20, 1, 0, 0, 1, 3},  {20, 1, 0, 1, 0, 2},   {20, 1, 1, 1, 0, 3},
      {23, 3, 1, 0, 0, 0},   {25, 2, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    Make({.type = c.type, .cfw = 80}, 64, 16);
    for (int k = 0; k < 16; ++k) cam->m_apNoise[k] = NoiseFrame(uint16_t(10 * (k + 1)));
    S().NoiseRed = 1;
    S().Gain = c.gain;
    S().AcqFlags = c.twoExp ? ZR_ACQ_TWO_EXP : 0;
    S().ExposureSteps = 50;
    const uint32_t ro = ReadOut(16);
    const uint32_t edge = c.type == 20 ? (c.twoExp ? 4000 : 2000) + ro : ro + 50;
    S().PeriodSteps = c.overlap ? edge : edge + 1;
    Serve(pframe::Stream(std::vector<uint16_t>(64 * 16, 600), 80, c.type));
    ASSERT_EQ(Read(c.exposureIndex), 0);
    const uint16_t want = c.n < 0 ? 600 : Subtract(600, uint16_t(10 * (c.n + 1)));
    EXPECT_EQ(Out16(5 * 64 + 7), want) << "type " << c.type << " gain " << c.gain << " overlap " << c.overlap
                                        << " exposure " << c.exposureIndex;
    if (c.n >= 0) { EXPECT_EQ(cam->m_pDarkInUse, cam->m_apNoise[c.n]); }
  }
}

TEST_F(ReadP, SubtractionAndSensitivityPerPixel) {
  // A ramp in the dark frame checks the region offset; samples at and near the top check that
  // the older readers' "1023 stays 1023" rule does not apply here.
  struct Case {
    uint32_t roiX, roiY;
    uint32_t sens;     // NOISE_SENS with a coefficient of 512 (one half)
    uint16_t sample;
  } cases[] = {{0, 0, 0, 600}, {8, 4, 0, 600}, {8, 4, 1, 600}, {0, 0, 0, 1023}, {0, 0, 0, 20}};
  for (const Case& c : cases) {
    Make({.type = 18, .cfw = 80}, 64, 16);
    const uint32_t W = cam->SensorWidth();
    cam->m_apNoise[0] = NoiseFrame(10, true);
    cam->m_apCoeff[0] = new uint16_t[Sensor()];
    std::fill_n(cam->m_apCoeff[0], Sensor(), 512);
    S().NoiseRed = 1, S().NoiseSens = c.sens;
    S().RoiX = c.roiX, S().RoiY = c.roiY;
    S().ExposureSteps = 10, S().PeriodSteps = ReadOut(16) + 1000;
    Serve(pframe::Stream(std::vector<uint16_t>(64 * 16, c.sample), 80, 18));
    ASSERT_EQ(Read(), 0);
    const auto* d = reinterpret_cast<const uint16_t*>(cam->m_apNoise[0]);
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 64; ++x) {
        const uint16_t dk = d[(c.roiY + y) * W + c.roiX + x];
        uint32_t want = Subtract(c.sample, dk);
        if (c.sens) want = std::min<uint32_t>(1023, want * 512 >> 10);
        ASSERT_EQ(Out16(y * 64 + x), want) << c.roiX << "," << c.roiY << " sens " << c.sens << " at " << x << "," << y;
      }
    if (c.sample == 1023) { EXPECT_LT(Out16(0), 1023); }
  }
}

TEST_F(ReadP, RawOffsetIsAddedAndLimited) {
  struct Case {
    int32_t offset;
    uint16_t sample, want;
  } cases[] = {{100, 500, 600}, {100, 1000, 1023}, {-50, 30, 0}, {-50, 80, 30}};
  for (const Case& c : cases) {
    Make({.type = 18, .cfw = 80}, 64, 16);
    cam->m_nRawOffset = c.offset;
    Serve(pframe::Stream(std::vector<uint16_t>(64 * 16, c.sample), 80, 18));
    ASSERT_EQ(Read(), 0);
    EXPECT_EQ(Out16(100), c.want) << c.offset << " " << c.sample;
  }
}

TEST_F(ReadP, CurrentConditionsBackgroundOnlyForItsOwnSize) {
  struct Case {
    uint32_t width, rows;
    bool applies;
  } cases[] = {{64, 16, true}, {63, 16, false}, {64, 15, false}};
  for (const Case& c : cases) {
    Make({.type = 18, .cfw = 80}, 64, 16);
    cam->m_apCurBkg[0] = new uint8_t[64 * 16 * 2];
    std::fill_n(reinterpret_cast<uint16_t*>(cam->m_apCurBkg[0]), 64 * 16, 30);
    cam->m_nCurBkgWidth = c.width, cam->m_nCurBkgRows = c.rows;
    S().NoiseAuto = 1;
    Serve(pframe::Stream(std::vector<uint16_t>(64 * 16, 500), 80, 18));
    ASSERT_EQ(Read(), 0);
    EXPECT_EQ(Out16(300), c.applies ? Subtract(500, 30) : 500) << c.width << "x" << c.rows;
    EXPECT_EQ(cam->m_pDarkInUse, c.applies ? cam->m_apCurBkg[0] : nullptr);
    delete[] cam->m_apCurBkg[0];
    cam->m_apCurBkg[0] = nullptr;
    cam->m_pDarkInUse = nullptr;
  }
}

TEST_F(ReadP, PlusHalvesAreDuplicatedIntoTheFullHeight) {
  Make({.type = 18, .cfw = 80}, 64, 32);
  S().Plus = 1;
  cam->m_bPlusDuplicate = 1;
  const auto half = framepack::Pattern(64, 16, 1023, 9);
  Serve(pframe::Stream(half, 80, 18));
  ASSERT_EQ(Read(), 0);
  EXPECT_EQ(ReadArgs()[3], pframe::ReadLength(64 * 16, 80, 18));
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(Out16(y * 64 + x), half[(y % 16) * 64 + x]) << x << "," << y;
}

TEST_F(ReadP, PlusModeDarkFramesHalfOrSkippedRows) {
  // Plus half frames start at half the region's row offset and run row by row; without them the
  // full-height frame skips one row after each image row (monochrome type 18).
  for (bool halfFrames : {true, false}) {
    Make({.type = 18, .cfw = 80}, 64, 32);
    const uint32_t W = cam->SensorWidth();
    S().Plus = 1, S().RoiX = 4, S().RoiY = 6;
    S().NoiseRed = 1, S().ExposureSteps = 10, S().PeriodSteps = ReadOut(16) + 1000;
    cam->m_bPlusDuplicate = 1;
    cam->m_apNoise[0] = NoiseFrame(5, true);
    if (halfFrames) cam->m_apNoisePlus[0] = NoiseFrame(20, true);
    Serve(pframe::Stream(std::vector<uint16_t>(64 * 16, 700), 80, 18));
    ASSERT_EQ(Read(), 0);
    const auto* d = reinterpret_cast<const uint16_t*>(halfFrames ? cam->m_apNoisePlus[0] : cam->m_apNoise[0]);
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 64; ++x) {
        const uint64_t i = halfFrames ? uint64_t{6} * W / 2 + 4 + uint64_t{y} * W + x
                                      : uint64_t{6} * W + 4 + uint64_t{2 * y} * W + x;
        const uint16_t want = Subtract(700, d[i]);
        ASSERT_EQ(Out16(y * 64 + x), want) << halfFrames << " at " << x << "," << y;
        ASSERT_EQ(Out16((y + 16) * 64 + x), want) << "the duplicated half";
      }
  }
}

TEST_F(ReadP, MultiPointSensitivityCurve) {
  // Breakpoints A = 300, B = 700 and slopes 1.25, 0.5, 0.25 everywhere, from a zero dark frame;
  // the first four samples of A and B hold the targets of the four colour cells.
  struct Case {
    uint32_t colour;
    uint16_t sample;
  } cases[] = {{0, 101}, {0, 300}, {0, 500}, {0, 699}, {0, 1000}, {1, 500}, {1, 900}, {1, 100}};
  for (const Case& c : cases) {
    Make({.type = 18, .colour = c.colour, .cfw = 80}, 64, 16);
    const uint64_t n = Sensor();
    cam->m_apNoise[0] = NoiseFrame(0);
    cam->m_apMultiRef[0] = new uint16_t[n];
    cam->m_apMultiRef[1] = new uint16_t[n];
    std::fill_n(cam->m_apMultiRef[0], n, 300);
    std::fill_n(cam->m_apMultiRef[1], n, 700);
    const uint16_t tA[4] = {290, 295, 305, 310}, tB[4] = {680, 690, 710, 720};
    std::copy_n(tA, 4, cam->m_apMultiRef[0]);
    std::copy_n(tB, 4, cam->m_apMultiRef[1]);
    const float slope[3] = {1.25f, 0.5f, 0.25f};
    for (int k = 0; k < 3; ++k) {
      cam->m_apMultiCoeff[k] = new float[n];
      std::fill_n(cam->m_apMultiCoeff[k], n, slope[k]);
    }
    cam->m_bMultiPSC = 1;
    S().RoiY = 2;  // the region leaves the target samples out
    S().NoiseRed = 1, S().NoiseSens = 1, S().ExposureSteps = 10, S().PeriodSteps = ReadOut(16) + 1000;
    Serve(pframe::Stream(std::vector<uint16_t>(64 * 16, c.sample), 80, 18));
    ASSERT_EQ(Read(), 0);
    EXPECT_EQ(cam->m_nPSCZone, 0u);
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 64; ++x) {
        // Cell targets: odd row, odd column 3; odd, even 2; even, odd 0; even, even 1.
        const int k = c.colour ? ((y & 1) ? ((x & 1) ? 3 : 2) : ((x & 1) ? 0 : 1)) : 0;
        const float S = c.sample;
        float f;
        if (S < 300) f = S * 1.25f;
        else if (S < 700) f = (S - 300) * 0.5f + tA[k];
        else f = (S - 700) * 0.25f + tB[k];
        const uint16_t want = uint16_t(std::min(1023, int(f + 0.5f)));
        ASSERT_EQ(Raw16(y * 64 + x), want) << "colour " << c.colour << " sample " << c.sample << " at " << x << "," << y;
      }
  }
}

// The dot repair after the corrections of a type 18 frame (dark frame, single gain or curve),
// whether it follows the corrections' blocks of rows on one thread or runs on the whole frame
// after them: the image is what the steps one after the other give, grey and colour, frames of
// a few blocks of rows with a part block at the end, and a frame too small to repair.
TEST_F(ReadP, DotRepairAfterTheCorrectionsGivesTheStepByStepImage) {
  struct Case {
    uint32_t colour, multi, threads, w, h;
  } cases[] = {{0, 0, 1, 67, 48}, {1, 0, 1, 67, 45}, {0, 1, 1, 64, 37}, {1, 1, 1, 67, 48},
               {1, 1, 4, 67, 48}, {0, 0, 3, 64, 45}, {1, 1, 1, 40, 4},  {0, 1, 1, 40, 17}};
  for (const Case& c : cases) {
    SetReadoutThreads(c.threads);
    Make({.type = 18, .colour = c.colour, .cfw = 80}, c.w, c.h);
    const uint32_t W = cam->SensorWidth();
    const uint64_t n = Sensor();
    cam->m_bDotCorrection = 1;
    cam->m_nCfaPattern = 1;
    S().RoiX = 5, S().RoiY = 3;
    S().NoiseRed = 1, S().NoiseSens = 1, S().ExposureSteps = 10, S().PeriodSteps = ReadOut(c.h) + 1000;
    auto ramp16 = [&](uint32_t base, uint32_t spread, uint32_t mul) {
      auto* f = new uint16_t[n];
      for (uint64_t i = 0; i < n; ++i) f[i] = uint16_t(base + (i * mul + i / W * 7) % spread);
      return f;
    };
    cam->m_apNoise[0] = reinterpret_cast<uint8_t*>(ramp16(10, 30, 7));
    cam->m_apCoeff[0] = ramp16(900, 250, 13);
    if (c.multi) {
      cam->m_bMultiPSC = 1;
      for (int k = 0; k < 2; ++k) cam->m_apMultiRef[k] = ramp16(k ? 600 : 250, 60, 11);
      for (int k = 0; k < 3; ++k) {
        cam->m_apMultiCoeff[k] = new float[n];
        for (uint64_t i = 0; i < n; ++i) cam->m_apMultiCoeff[k][i] = 0.7f + 0.1f * float(k) + float((i * 5) % 97) / 200.0f;
      }
    }
    // Level samples with hot and cold pixels among them.
    std::vector<uint16_t> want(size_t(c.w) * c.h);
    for (size_t i = 0; i < want.size(); ++i)
      want[i] = uint16_t(i % 11 == 3 ? 1000 - i % 13 : i % 17 == 5 ? 15 + i % 7 : 400 + (i * 37) % 40);
    Serve(pframe::Stream(want, 80, 18));
    ASSERT_EQ(Read(), 0);

    PCorrectPlan p;
    p.img = want.data(), p.width = c.w, p.rows = c.h;
    PRegionMap full;
    full.offset = uint64_t{3} * W + 5, full.pitch = W;
    p.dark = reinterpret_cast<const uint16_t*>(cam->m_apNoise[0]), p.darkMap = full;
    p.coef = cam->m_apCoeff[0], p.coefMap = full, p.sens = true;
    if (c.multi) {
      p.refA = cam->m_apMultiRef[0], p.refB = cam->m_apMultiRef[1];
      p.c0 = cam->m_apMultiCoeff[0], p.c1 = cam->m_apMultiCoeff[1], p.c2 = cam->m_apMultiCoeff[2];
      p.full = full, p.colour = c.colour, p.bayer = cam->CorrectBayerOffset(1, 0, 5, 3);
    }
    reference::CorrectP(p);
    std::vector<uint16_t> work(want.size());
    CorrectImageDots(want.data(), work.data(), int(c.w), int(c.h), int(c.colour), 10);
    const std::string at = "colour " + std::to_string(c.colour) + " multi " + std::to_string(c.multi) + " threads " +
                           std::to_string(c.threads) + " " + std::to_string(c.w) + " x " + std::to_string(c.h);
    for (uint32_t y = 0; y < c.h; ++y)
      for (uint32_t x = 0; x < c.w; ++x)
        ASSERT_EQ(Raw16(size_t(y) * c.w + x), want[size_t(y) * c.w + x]) << at << " at " << x << "," << y;
  }
  SetReadoutThreads(0);
}

// ---------------------------------------------------------------------------
// Type 19: dark reference columns
// ---------------------------------------------------------------------------

// Type 19 rows of 40 dark-column samples around the image (34 ahead, 6 behind).
class ReadP19 : public ReadP {
protected:
  static constexpr uint32_t kX = 64, kRows = 16, kDark = 40, kRowW = kX + kDark;
  void MakeFrame() {
    frame.assign(size_t(kRowW) * kRows, 0);
    for (uint32_t y = 0; y < kRows; ++y)
      for (uint32_t i = 0; i < kRowW; ++i) {
        uint16_t v;
        if (i < 34) v = uint16_t(40 + (i * 5 + y * 3) % 23);                 // left references
        else if (i < 34 + kX) v = uint16_t(100 + ((i - 34) * 11 + y * 17) % 700);  // image
        else v = uint16_t(60 + (i * 7 + y) % 19);                            // right references
        frame[y * kRowW + i] = v;
      }
  }
  // The row the reader takes its samples from: rows 0 and 1 repeat rows 2 and 3.
  const uint16_t* SourceRow(uint32_t y) const { return frame.data() + size_t(y < 2 ? y + 2 : y) * kRowW; }
  int Left(uint32_t y) const {
    const uint16_t* r = SourceRow(y);
    return pframe::Trimmed6({r[12], r[13], r[14], r[15], r[32], r[33]});
  }
  int Right(uint32_t y) const {
    const uint16_t* r = SourceRow(y) + kRowW - 6;
    return pframe::Trimmed6({r[0], r[1], r[2], r[3], r[4], r[5]});
  }
  // Pixel 0 repeats pixel 2 and pixel X - 1 repeats pixel X - 3.
  static uint32_t Edge(uint32_t x) { return x == 0 ? 2 : x == kX - 1 ? kX - 3 : x; }
  void Prepare() {
    Make({.type = 19, .cfw = 80}, kX, kRows);
    cam->m_nDarkCols = kDark;
    MakeFrame();
    Serve(pframe::Stream(frame, 80, 19));
  }
  std::vector<uint16_t> frame;
};

TEST_F(ReadP19, WithoutDarkColumnLevellingTheImageIsCopied) {
  Prepare();
  ASSERT_EQ(Read(), 0);
  for (uint32_t y = 0; y < kRows; ++y)
    for (uint32_t x = 0; x < kX; ++x)
      ASSERT_EQ(Out16(y * kX + x), SourceRow(y)[2 + Edge(x)]) << x << "," << y;  // from sample 2
}

TEST_F(ReadP19, LevellingAgainstTheReferenceColumns) {
  Prepare();
  S().NoiseDkCol = 1;
  ASSERT_EQ(Read(), 0);
  for (uint32_t y = 0; y < kRows; ++y) {
    const int L = Left(y), R = Right(y);
    for (uint32_t x = 0; x < kX; ++x) {
      const uint32_t i = Edge(x);
      const int value = SourceRow(y)[34 + i] + 256;
      const int ref = L + int(i) * (R - L) / int(kX - 1);
      const int want = ref < value ? std::min(value - ref, 1023) : 0;
      ASSERT_EQ(Out16(y * kX + x), want) << x << "," << y;
    }
  }
}

TEST_F(ReadP19, DarkFrameOfTheZoneWithTheKeptLevels) {
  Prepare();
  S().NoiseDkCol = 1, S().NoiseRed = 1;
  S().ExposureSteps = 10;
  const uint32_t ro = ReadOut(kRows / 2);
  S().PeriodSteps = ro * 3 / 2;  // 150 x read-out: zone 2
  const uint32_t z = PbZoneIndex(S().PeriodSteps, ro, 0);
  ASSERT_EQ(z, 2u);
  for (int k = 0; k < 5; ++k) cam->m_apNoise[k] = NoiseFrame(uint16_t(5 * (k + 1)));
  ASSERT_EQ(Read(), 0);
  EXPECT_EQ(cam->m_nPSCZone, z);
  EXPECT_EQ(cam->m_pDarkInUse, cam->m_apNoise[z]);
  const int d = int(5 * (z + 1));
  for (uint32_t y = 0; y < kRows; ++y) {
    const int L = Left(y), R = Right(y);
    for (uint32_t x = 0; x < kX; ++x) {
      const int value = SourceRow(y)[34 + Edge(x)] + 256;
      const int ref = d + L + int(x) * (R - L) / int(kX - 1);
      const int want = ref < value ? std::min(value - ref, 1023) : 0;
      ASSERT_EQ(Out16(y * kX + x), want) << x << "," << y;
    }
  }
}

TEST_F(ReadP19, DigitalGainOfGainStepOne) {
  Prepare();
  S().Gain = 1;
  ASSERT_EQ(Read(), 0);
  for (uint32_t y = 0; y < kRows; ++y)
    for (uint32_t x = 0; x < kX; ++x) {
      const uint32_t v = SourceRow(y)[2 + Edge(x)];
      ASSERT_EQ(Out16(y * kX + x), std::min<uint32_t>(v * 1474 >> 10, 1023)) << x << "," << y;
    }
}

// Gain step 2 doubles each sample less one random bit, drawn in sample order from the
// generator's state: walking the generator back from the state the read left gives every
// sample's bit, also when the frame's rows were split across threads.
TEST_F(ReadP19, DigitalGainOfGainStepTwoDrawsTheBitsInSampleOrder) {
  constexpr uint32_t kW = 64, kH = 128;
  auto undoLeft = [](uint32_t y, int s) {
    uint32_t x = y;
    for (int i = 0; i < 32 / s + 1; ++i) x = y ^ (x << s);
    return x;
  };
  auto undoRight = [](uint32_t y, int s) {
    uint32_t x = y;
    for (int i = 0; i < 32 / s + 1; ++i) x = y ^ (x >> s);
    return x;
  };
  for (uint32_t threads : {1u, 4u}) {
    SetReadoutThreads(threads);
    Make({.type = 19, .cfw = 80}, kW, kH);
    S().Gain = 2;
    std::vector<uint16_t> img(size_t(kW) * kH);
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint16_t(i % 3 == 0 ? 1023 - i % 7 : 1 + (i * 37) % 600);
    Serve(pframe::Stream(img, 80, 19));
    ASSERT_EQ(Read(), 0);
    uint32_t state = cam->m_nRandomState;
    for (size_t i = img.size(); i-- > 0;) {
      const int want = std::clamp(2 * int(img[i]) - int(state & 1u), 0, 1023);
      ASSERT_EQ(Out16(i), want) << "threads " << threads << " sample " << i;
      state = undoLeft(undoRight(undoLeft(state, 5), 17), 13);
    }
    EXPECT_EQ(state & 1u, 1u) << "the seed is odd";
  }
  SetReadoutThreads(0);
}

// The corrections of type 19 with the kept dark-column levels read the image samples from the
// camera rows and may apply the digital gain of gain step 1 on the way: the image must be what
// the steps one after the other give (the rows copied from sample 34 with their edge samples
// repeated, the per-pixel corrections, the dot repair, the gain), grey and colour, with the
// single gain and with the multi-point curve, the dot repair on and off, gain steps 0-2, an odd
// width at a region's offset, Plus rows, one read-out thread and several; and where the
// corrections do not read the camera rows (a global offset, no exposure index).
TEST_F(ReadP19, CorrectionsFromTheCameraRowsGiveTheStepByStepImage) {
  constexpr uint32_t kW = 67, kH = 48;  // image rows of the frame read
  struct Case {
    uint32_t colour, multi, dots, gain, threads, plus;
    int32_t offset;
    int exposureIndex;
  } cases[] = {
      {0, 0, 0, 0, 1, 0, 0, 0},  {0, 0, 1, 1, 1, 0, 0, 0},  {0, 1, 1, 1, 4, 0, 0, 0},  {1, 1, 1, 1, 4, 0, 0, 0},
      {1, 1, 0, 1, 1, 0, 0, 0},  {1, 1, 1, 0, 4, 0, 0, 0},  {1, 0, 1, 1, 3, 0, 0, 0},  {1, 1, 1, 2, 4, 0, 0, 0},
      {0, 1, 0, 2, 1, 0, 0, 0},  {1, 1, 1, 1, 4, 1, 0, 0},  {0, 1, 1, 1, 1, 1, 0, 0},  {1, 1, 1, 1, 4, 0, 30, 0},
      {0, 0, 1, 1, 1, 0, -20, 0}, {1, 1, 1, 1, 4, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SetReadoutThreads(c.threads);
    Make({.type = 19, .colour = c.colour, .cfw = 80}, kW, kH * (c.plus + 1));
    const uint32_t W = cam->SensorWidth(), rowW = kW + kDark;
    const uint64_t n = Sensor();
    cam->m_nDarkCols = kDark;
    cam->m_bDotCorrection = c.dots;
    cam->m_nRawOffset = c.offset;
    cam->m_bPlusDuplicate = 1;
    cam->m_nCfaPattern = 1;
    S().Plus = c.plus, S().RoiX = 9, S().RoiY = 6;
    S().NoiseDkCol = 1, S().NoiseRed = 1, S().NoiseSens = 1, S().Gain = c.gain;
    S().ExposureSteps = 10;
    S().PeriodSteps = ReadOut(kH / 2) * 3 / 2;  // zone 2, no shutter line in the frame
    // Calibration frames with texture, a separate copy in every slot.
    auto ramp16 = [&](uint32_t base, uint32_t spread, uint32_t mul) {
      auto* f = new uint16_t[n];
      for (uint64_t i = 0; i < n; ++i) f[i] = uint16_t(base + (i * mul + i / W * 7) % spread);
      return f;
    };
    auto slope = [&](float base, uint32_t mul) {
      auto* f = new float[n];
      for (uint64_t i = 0; i < n; ++i) f[i] = base + float((i * mul) % 97) / 200.0f;
      return f;
    };
    for (int k = 0; k < 5; ++k) cam->m_apNoise[k] = reinterpret_cast<uint8_t*>(ramp16(10, 30, 7));
    for (int k = 0; k < 2; ++k) cam->m_apCoeff[k] = ramp16(900, 250, 13);
    if (c.multi) {
      cam->m_bMultiPSC = 1;
      for (size_t k = 0; k < std::size(cam->m_apMultiRef); ++k) cam->m_apMultiRef[k] = ramp16(k % 2 ? 600 : 250, 60, 11);
      for (size_t k = 0; k < std::size(cam->m_apMultiCoeff); ++k) cam->m_apMultiCoeff[k] = slope(0.7f + 0.1f * float(k % 3), 5 + uint32_t(k));
    }
    // Camera rows: dark levels that differ from row to row ahead of and behind the image.
    frame.assign(size_t(rowW) * kH, 0);
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t i = 0; i < rowW; ++i)
        frame[size_t(y) * rowW + i] = uint16_t(i < 34 ? 30 + (i * 5 + y * 3) % 29
                                               : i < 34 + kW ? 60 + ((i - 34) * 37 + y * 53) % 960
                                                             : 40 + (i * 7 + y * 11) % 41);
    Serve(pframe::Stream(frame, 80, 19));
    ASSERT_EQ(Read(c.exposureIndex), 0);

    // The steps one after the other. Rows 0 and 1 repeat rows 2 and 3.
    auto source = [&](uint32_t y) { return frame.data() + size_t(y < 2 ? y + 2 : y) * rowW; };
    std::vector<uint16_t> want(size_t(kW) * kH);
    std::vector<int32_t> L(kH), R(kH);
    for (uint32_t y = 0; y < kH; ++y) {
      const uint16_t* r = source(y);
      L[y] = pframe::Trimmed6({r[12], r[13], r[14], r[15], r[32], r[33]});
      R[y] = pframe::Trimmed6({r[rowW - 6], r[rowW - 5], r[rowW - 4], r[rowW - 3], r[rowW - 2], r[rowW - 1]});
      for (uint32_t x = 0; x < kW; ++x) {
        const uint32_t from = x == 0 ? 2 : x == kW - 1 ? kW - 3 : x;
        want[size_t(y) * kW + x] = r[34 + from];
      }
    }
    if (c.offset) reference::Offset(want.data(), want.size(), c.offset);
    const bool correct = c.exposureIndex != -1;
    if (correct) {
      const uint32_t z = PbZoneIndex(S().PeriodSteps, ReadOut(kH / 2), 0);
      ASSERT_EQ(z, 2u);
      PCorrectPlan p;
      p.img = want.data(), p.width = kW, p.rows = kH;
      PRegionMap full;
      full.offset = uint64_t{6} * W + 9, full.pitch = W, full.skip = c.plus ? 2 : 0;
      p.dark = reinterpret_cast<const uint16_t*>(cam->m_apNoise[z]), p.darkMap = full;
      p.darkColumns = true, p.levelL = L.data(), p.levelR = R.data(), p.pedestal = 256;
      p.coef = cam->m_apCoeff[0], p.coefMap = full, p.sens = true;
      if (c.multi) {
        p.refA = cam->m_apMultiRef[2 * z], p.refB = cam->m_apMultiRef[2 * z + 1];
        p.c0 = cam->m_apMultiCoeff[3 * z], p.c1 = cam->m_apMultiCoeff[3 * z + 1], p.c2 = cam->m_apMultiCoeff[3 * z + 2];
        p.full = full, p.colour = c.colour, p.bayer = cam->CorrectBayerOffset(1, c.plus, 9, 6);
      }
      reference::CorrectP(p);
      if (c.dots) {
        std::vector<uint16_t> work(want.size());
        CorrectImageDots(want.data(), work.data(), int(kW), int(kH), int(c.colour), 10);
      }
    }
    if (c.gain == 1) reference::GainStepOne(want.data(), want.size());
    const std::string at = "colour " + std::to_string(c.colour) + " multi " + std::to_string(c.multi) + " dots " +
                           std::to_string(c.dots) + " gain " + std::to_string(c.gain) + " threads " +
                           std::to_string(c.threads) + " plus " + std::to_string(c.plus) + " offset " +
                           std::to_string(c.offset) + " exposure " + std::to_string(c.exposureIndex);
    if (c.gain == 2) {
      // Each sample doubled less its random bit, drawn in sample order (see the test above).
      auto undo = [](uint32_t v, int s, bool left) {
        uint32_t x = v;
        for (int i = 0; i < 32 / s + 1; ++i) x = v ^ (left ? x << s : x >> s);
        return x;
      };
      uint32_t state = cam->m_nRandomState;
      for (size_t i = want.size(); i-- > 0;) {
        want[i] = uint16_t(std::clamp(2 * int(want[i]) - int(state & 1u), 0, 1023));
        state = undo(undo(undo(state, 5, true), 17, false), 13, true);
      }
    }
    for (uint32_t y = 0; y < kH * (c.plus + 1); ++y)
      for (uint32_t x = 0; x < kW; ++x)
        ASSERT_EQ(Out16(size_t(y) * kW + x), want[size_t(y % kH) * kW + x]) << at << " at " << x << "," << y;
  }
  SetReadoutThreads(0);
}

TEST_F(ReadP19, WholeSensorRowsWithDarkRowsAhead) {
  // Vendor option 2: the camera sends whole sensor rows (256 + 40 samples) with 8 dark rows
  // ahead; the image is taken from sample 34 and the region's columns are cut out in conversion.
  Make({.type = 19, .cfw = 80, .option = 2}, kX, kRows);
  const uint32_t W = cam->SensorWidth(), rowW = W + kDark, rows = 8 + kRows;
  cam->m_nDarkCols = kDark, cam->m_nDarkRows = 8;
  S().RoiX = 16;
  std::vector<uint16_t> data(size_t(rowW) * rows);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint16_t((i * 13 + i / rowW * 7) % 1024);
  Serve(pframe::Stream(data, 80, 19));
  ASSERT_EQ(Read(), 0);
  EXPECT_EQ(ReadArgs()[3], pframe::ReadLength(data.size(), 80, 19));
  for (uint32_t y = 0; y < kRows; ++y)
    for (uint32_t x = 0; x < kX; ++x) {
      const uint32_t col = 16 + x;  // never an edge column of the 256-sample rows here
      ASSERT_EQ(Out16(y * kX + x), data[size_t(8 + y) * rowW + 34 + col]) << x << "," << y;
    }
}

TEST_F(ReadP, IrigTextOnlyWhenTheCameraAndTheSettingAskForIt) {
  struct Case {
    uint32_t camera, setting;
    bool decoded;
  } cases[] = {{1, 1, true}, {1, 0, false}, {0, 1, false}};
  for (const Case& c : cases) {
    Make({.type = 18, .cfw = 80}, 64, 16);
    cam->m_EnumItem.Irig = c.camera;
    S().Irig = c.setting;
    std::strcpy(cam->m_szIrigText, "untouched");
    std::vector<uint8_t> frame(4096, 0);
    framepack::StampHeader(frame, "12345678901", 4321, 0);
    Serve(frame);
    ASSERT_EQ(Read(0, 1), 0);
    char want[128] = "untouched";
    if (c.decoded)
      ExtractIRIGBits(frame.data(), want, sizeof want, int(cam->SensorRegWord(18)), int(cam->ClockHz()), 20000,
                      cam->m_CameraFile.OpenYear, 0);
    EXPECT_STREQ(cam->m_szIrigText, want) << c.camera << " " << c.setting;
    if (c.decoded) { EXPECT_STRNE(want, "untouched"); }
  }
}

}  // namespace
