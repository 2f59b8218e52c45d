// Frame readers of the older camera families (type 1 ten-bit readers, eight-bit readers) with
// the camera object bound to a copy of the scriptable test plug-in. Packed frames are built by
// an independent packer here; the image library is replaced by a recording stand-in, so the
// samples a reader hands to the conversion are checked exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "CameraFixture.h"
#include "ImgService.h"
#include "PixelHelpers.h"
#include "TestPluginClient.h"
#include "WPort.h"

namespace {

// ---- Recording stand-in of the image library ----
struct ConvertCall {
  // Number of conversions since the last reset. SetUp and Make put it back to 0, so a test that
  // expects calls == 1 after one Make and one Read also proves that the reader converted the frame
  // once.
  int calls = 0;
  uint32_t fmt = 0, algo = 0, bayer = 0, bin = 0, width = 0, height = 0, x = 0, outW = 0, outH = 0, srcBits = 0;
  std::vector<uint16_t> src;  // the samples handed over (8-bit sources widened)
};
// Shared by both converters and by the tests in this program. A conversion replaces what the one
// before it recorded, so a test has to look at it before the next Read.
ConvertCall g_Call;

// Output: the outW x outH window of the source at column x, one sample a pixel.
int StubConvert8(uint32_t, uint32_t fmt, uint32_t algo, uint32_t bayer, uint32_t bin, uint32_t width, uint32_t height,
                 uint32_t x, uint32_t, uint32_t outW, uint32_t outH, const uint8_t* src, uint8_t* dst, uint32_t bits,
                 uint32_t) {
  // The right side is built before the assignment, so the old count is read, raised by one and
  // kept while the other fields are replaced. The empty braces at the end clear src, which the
  // next line fills.
  g_Call = {g_Call.calls + 1, fmt, algo, bayer, bin, width, height, x, outW, outH, bits, {}};
  // The samples are copied because the tests inspect them after the reader has returned, when its
  // buffer may hold something else. The product is formed in 64 bits so that a large width and
  // height can't wrap.
  g_Call.src.assign(src, src + uint64_t{width} * height);
  // The window is clipped to the source on both axes. Output bytes outside it are left as they
  // were, and outW is used as the row stride without padding.
  for (uint32_t r = 0; r < outH && r < height; ++r)
    for (uint32_t c = 0; c < outW && x + c < width; ++c) dst[r * outW + c] = src[uint64_t{r} * width + x + c];
  return 1;
}
// The two sizes ahead of width and height are ignored; the recorded size is the one that describes
// src. Output is written as 16-bit samples whatever fmt says, so the destination needs 2 x outW x
// outH bytes, which is 640 for the 80 x 4 frames used here.
int StubConvert16(uint32_t, uint32_t fmt, uint32_t algo, uint32_t bayer, uint32_t bin, uint32_t, uint32_t,
                  uint32_t width, uint32_t height, uint32_t x, uint32_t, uint32_t outW, uint32_t outH,
                  const uint16_t* src, void* dstv, uint32_t srcBits, uint32_t) {
  g_Call = {g_Call.calls + 1, fmt, algo, bayer, bin, width, height, x, outW, outH, srcBits, {}};
  g_Call.src.assign(src, src + uint64_t{width} * height);
  uint16_t* dst = static_cast<uint16_t*>(dstv);
  for (uint32_t r = 0; r < outH && r < height; ++r)
    for (uint32_t c = 0; c < outW && x + c < width; ++c) dst[r * outW + c] = src[uint64_t{r} * width + x + c];
  return 1;
}
int StubLoadDriver() { return 0; }
void StubUnload() {}
int StubInit(uint32_t, uint32_t, uint32_t, uint32_t) { return 1; }
int StubLut(uint32_t, const uint16_t*, uint32_t) { return 1; }
// The initialiser is positional, so the order has to follow the members of ZR_IMG_SERVICE. The
// table has static lifetime because SetUp hands out its address and TearDown takes it back with a
// null pointer.
const ZR_IMG_SERVICE kStub = {StubLoadDriver, StubUnload, StubInit, StubLut, StubConvert8, StubConvert16};

// ---- Independent packers of the type-1 groups (40 pixels of 10 bits in 50 bytes) ----
void PutBit(std::vector<uint8_t>& b, uint64_t byte, int bit, uint32_t v) {
  // Ones are set and zeros are skipped, so the buffer must start out zeroed. Just the lowest bit
  // of v counts, which lets the packers pass v >> i without a mask.
  if (v & 1) b[byte] |= uint8_t(1u << bit);
}

// ZRa: per block j a 96-bit stream in bytes 12j..12j+11 (six little-endian words): pixels
// 10j..10j+8 at bits 10p, the low 6 bits of 10j+9 at bits 90-95; its high 4 bits in nibble j
// of the 16-bit word at bytes 48-49.
std::vector<uint8_t> PackZRa(const std::vector<uint16_t>& px) {
  // The division drops a partial group, so px should hold a multiple of 40 pixels. Four rows of 80
  // pixels are 320 pixels, or 8 groups, and give 400 bytes.
  std::vector<uint8_t> out(px.size() / 40 * 50, 0);
  for (size_t g = 0; g < px.size() / 40; ++g) {
    const uint16_t* p = &px[40 * g];
    const uint64_t base = 50 * g;
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < 10; ++k) {
        const uint32_t v = p[10 * j + k];
        // Nine whole pixels take 90 bits and leave 6 of the block's 96 for the tenth, so the
        // 12-byte block is filled exactly.
        const int bits = k < 9 ? 10 : 6;
        for (int i = 0; i < bits; ++i) {
          // Bit s of the stream lies in byte s / 8 at position s % 8, lowest bit first. Pixel 3
          // starts at s = 30, which is byte 3, bit 6, so its ten bits spread over bytes 3 and 4.
          const int s = 10 * k + i;
          PutBit(out, base + 12 * j + s / 8, s % 8, v >> i);
        }
      }
      // The upper 4 bits of the tenth pixel go behind the four blocks. For block 3, s runs from 12
      // to 15, which puts them in the upper half of byte 49.
      const uint32_t high = p[10 * j + 9] >> 6;
      for (int i = 0; i < 4; ++i) {
        const int s = 4 * j + i;
        PutBit(out, base + 48 + s / 8, s % 8, high >> i);
      }
    }
  }
  return out;
}

// ZRaC: per 12-byte block the even bytes b0..b8 carry pixels 0, 2, 4, 6 and the odd bytes
// b1..b9 pixels 1, 3, 5, 7 as 40-bit streams; b10, b11 the low bytes of pixels 8, 9; nibble j
// of bytes 48-49 their high 2 bits (bits 0-1 pixel 8, bits 2-3 pixel 9).
std::vector<uint8_t> PackZRaC(const std::vector<uint16_t>& px) {
  std::vector<uint8_t> out(px.size() / 40 * 50, 0);
  for (size_t g = 0; g < px.size() / 40; ++g) {
    const uint16_t* p = &px[40 * g];
    const uint64_t base = 50 * g;
    for (int j = 0; j < 4; ++j) {
      const uint64_t blk = base + 12 * j;
      for (int k = 0; k < 8; ++k) {
        const uint32_t v = p[10 * j + k];
        // Even and odd pixels form two interleaved byte lanes with a 40-bit stream each. Pixel 3
        // has lane 1 and slot 1, so its lowest bit is at s = 10, which is byte 2 x 1 + 1 = 3 of
        // the block, bit 2.
        const int lane = k & 1, slot = k / 2;
        for (int i = 0; i < 10; ++i) {
          const int s = 10 * slot + i;
          PutBit(out, blk + 2 * (s / 8) + lane, s % 8, v >> i);
        }
      }
      out[blk + 10] = uint8_t(p[10 * j + 8] & 0xFF);
      out[blk + 11] = uint8_t(p[10 * j + 9] & 0xFF);
      // Values must stay within 10 bits, or the high part of pixel 8 would run into the bits of
      // pixel 9. In the alternating pattern pixel 8 is 0x155 and pixel 9 is 0x2AA, which gives 1 |
      // (2 << 2) = 9.
      const uint32_t nib = (p[10 * j + 8] >> 8) | ((p[10 * j + 9] >> 8) << 2);
      out[base + 48 + j / 2] |= uint8_t(nib << (4 * (j & 1)));
    }
  }
  return out;
}

// Pixel patterns of the round trips.
struct PatternCase {
  const char* name;
  uint16_t (*at)(size_t i);
};
// Other tests pick the ramp as kPatterns[4], so the order matters. Its step of 37 is odd and
// repeats after 1024 pixels, so the 320 samples of a test frame all differ and a misplaced one
// shows. The walking bit has the period of a 10-pixel block, so pixel k of a block carries bit k
// alone.
const PatternCase kPatterns[] = {
    {"zeros", [](size_t) -> uint16_t { return 0; }},
    {"full scale", [](size_t) -> uint16_t { return 1023; }},
    {"alternating bits", [](size_t i) -> uint16_t { return (i & 1) ? 0x2AA : 0x155; }},
    {"walking bit", [](size_t i) -> uint16_t { return uint16_t(1u << (i % 10)); }},
    {"ramp", [](size_t i) -> uint16_t { return uint16_t((i * 37) % 1024); }},
    {"one", [](size_t) -> uint16_t { return 1; }},
};
std::vector<uint16_t> MakePattern(const PatternCase& c, size_t n) {
  std::vector<uint16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = c.at(i);
  return v;
}

// Size of the three work buffers and of the destination. The refusal test for large frames is
// built around this number, so its frame sizes have to change along with it.
constexpr uint64_t kWorkBytes = 64 * 1024;

// A test calls Make, adjusts S() and the calibration frames, scripts the port's replies, calls
// Read, and then looks at g_Call, dst and the plug-in's call log. Make has to come first: it
// creates the camera that the other helpers reach through cam, and it resets dst and g_Call. It
// can be called again within one test for a fresh camera on the same open port.
class LegacyRead : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin.ok()) << plugin.path();
    // Scripted replies and counters live in the plug-in and not in the fixture, so they are reset
    // at both ends of a test to keep one test from influencing the next.
    TP(plugin, TpReset)();
    ASSERT_EQ(port.LoadPortLibrary("ZrPortPGE.dylib"), 1u);
    _ZR_ENUMITEMEX item{};
    item.Item.Size = sizeof(_ZR_ENUMITEM);
    item.Item.CameraID = 0xA001;
    ASSERT_EQ(port.Open(&item), 0u);
    ImgServiceSet(&kStub);
    g_Call = {};
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp fails, at a time when there is no camera yet,
    // hence the check of cam. The camera goes before the port is closed because it holds a pointer
    // to the port.
    ImgServiceSet(nullptr);
    if (cam) cam->FreeCameraBuffers();
    cam.reset();
    EXPECT_EQ(port.Close(), 0u);
    TP(plugin, TpReset)();
  }
  // A camera of a W x H sensor reading an roiW x roiH region from (0, 0); grey 16-bit output
  // that is not finished (colour sensor) or finished neutrally (monochrome); no corrections.
  CKvnCamera& Make(const CamRecipe& recipe, uint32_t W, uint32_t H, uint32_t roiW, uint32_t roiH) {
    // The previous camera's buffers are freed before the pointer is replaced. cam can be null even
    // on a later call: the lock test moves its cameras out of the fixture.
    if (cam) cam->FreeCameraBuffers();
    cam = MakeCamera(recipe);
    cam->m_pPort = &port;
    // The buffers are zeroed so that a result can't depend on old memory, and each has the size
    // reported in m_nWorkBufferBytes, which has to stay in step with them.
    for (uint8_t** b : {&cam->m_pWorkA, &cam->m_pWorkB, &cam->m_pWorkC}) *b = new uint8_t[kWorkBytes]();
    cam->m_nWorkBufferBytes = kWorkBytes;
    _CAMERA_FILE& f = cam->m_CameraFile;
    f.SensorWidth = W, f.SensorHeight = H, f.SensorPixels = W * H;
    // These clocks set the read-out time: 4 rows x 10 / 1 = 40 steps. The tests of the overlap
    // choice place their periods around this number.
    f.ExtraRows = 0, f.RowClocks = 10, f.StepClocks = 1;
    _CAMERA_SETTINGS& s = f.Settings;
    s.RoiX = s.RoiY = 0;
    s.RoiWidth = roiW, s.RoiHeight = roiH;
    s.Binning = 0, s.Plus = 0, s.ImgFormat = 0, s.PixDepth = recipe.type == 1 ? 10 : 8, s.PixGain = 0;
    s.NoiseRed = s.NoiseDkCol = s.NoiseSens = s.NoiseAuto = s.NoiseApsc = 0;
    s.Gain = 0, s.AcqFlags = 0, s.TrigFlags = 0, s.ExpMode = 0, s.Irig = 0, s.RotAngle = 0, s.Flip = 0;
    s.DynamicNr = 0, s.Sharpen = 0, s.GaussFlt = 0, s.Lut = 0, s.CiMode = 0, s.CiThr = 0, s.Jpeg = 0;
    s.GammaWord = 0x000A000A, s.KneeWord = 0x00400200;
    s.Brightness = 25, s.Contrast = 10, s.Hue = 180, s.Saturation = 10;
    s.Wb11 = s.Wb22 = s.Wb33 = 0x10000;
    s.Wb12 = s.Wb13 = s.Wb21 = s.Wb23 = s.Wb31 = s.Wb32 = 0;
    s.RecOption = 0;
    // With a read-out of 40 steps the overlap limit is 40 + 60 = 100, so a period of 1000 makes a
    // default camera a non-overlap one. Tests that need overlap frames lower PeriodSteps.
    s.ExposureSteps = 60, s.PeriodSteps = 1000;
    cam->m_bDotCorrection = 0;
    cam->m_nDarkCols = cam->m_nDarkRows = 0;
    cam->m_nBkgGain = 1024;
    cam->m_nCfaPattern = 0;
    cam->m_nRawOffset = 0;
    // The fill marks untouched bytes. Tests find it behind the end of a result, or in the whole
    // buffer after a refused read.
    dst.assign(kWorkBytes, 0xEE);
    g_Call = {};
    // From here on, Args and Calls count from zero, so Args(name, 0) means the first such call
    // made for this camera.
    TP(plugin, TpClearLog)();
    return *cam;
  }
  _CAMERA_SETTINGS& S() { return cam->m_CameraFile.Settings; }
  // A 16-bit calibration frame of the whole sensor, one value (or a pattern) per sample.
  uint16_t* Frame16(uint16_t value) {
    const uint64_t n = cam->m_CameraFile.SensorPixels;
    uint16_t* p = new uint16_t[n];
    std::fill_n(p, n, value);
    return p;
  }
  uint8_t* Frame8(uint8_t value) {
    const uint64_t n = cam->m_CameraFile.SensorPixels;
    uint8_t* p = new uint8_t[n];
    std::fill_n(p, n, value);
    return p;
  }
  // A room of 0 stands for the whole of dst, so an empty destination can't be asked for this way.
  // An exposure index of -1 reads a calibration sample, which is left uncorrected, and the tests
  // pass non-zero flags to get raw mode.
  int Read(int exposureIndex = 0, int live = 0, int preview = 0, uint32_t flags = 0, uint64_t room = 0) {
    return cam->CameraReadData(&cam->m_CameraFile, 0, dst.data(), exposureIndex, live, preview, flags, 5000, 0,
                               room ? room : dst.size());
  }
  // Replies of the next PoReadData calls, in order (the last one repeats).
  void ServeData(const std::vector<uint8_t>& bytes) {
    TP(plugin, TpSetOutputData)("PoReadData", bytes.data(), uint32_t(bytes.size()));
  }
  void ServeDataThen(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
    ServeData(first);
    TP(plugin, TpQueueOutputData)("PoReadData", second.data(), uint32_t(second.size()));
  }
  void ServeImage(const std::vector<uint8_t>& bytes) { TP(plugin, TpSetImage)(bytes.data(), uint32_t(bytes.size())); }
  // The words start at zero, so an expected 0 would also match a word that was not filled in.
  // Checks of non-zero words, or of Calls, are the stronger evidence that a call took place.
  std::vector<uint32_t> Args(const char* name, uint32_t nth = 0) {
    std::vector<uint32_t> a(12, 0);
    TP(plugin, TpGetCallArgs)(name, nth, a.data(), 12);
    return a;
  }
  uint32_t Calls(const char* name) { return TP(plugin, TpCountCalls)(name); }
  void ExpectLocksBalanced() {
    // Without this check, a reader that failed before taking the lock would pass with 0 equal to
    // 0.
    EXPECT_GT(TP(plugin, TpGetLockCount)(), 0u);
    EXPECT_EQ(TP(plugin, TpGetLockCount)(), TP(plugin, TpGetUnlockCount)());
  }
  const uint16_t* Dst16() const { return reinterpret_cast<const uint16_t*>(dst.data()); }

  // Members are destroyed in reverse order: the camera first, then the port it points to, then the
  // plug-in behind the port. Moving these declarations would break that order.
  tp::Plugin plugin{"ZrPortPGE"};
  CWPort port;
  std::unique_ptr<CKvnCamera> cam;
  std::vector<uint8_t> dst;
};

// 80 pixels of 10 bits are 100 bytes a row, a whole number of 50-byte groups, as the packers need.
constexpr uint32_t kW = 80;  // sensor width of the type-1 cameras here: two groups a row

}  // namespace

// ---------------------------------------------------------------------------
// Type 1: unpacking, raw mode, corrections, frame choice
// ---------------------------------------------------------------------------

TEST_F(LegacyRead, ZRaCUnpacksEveryPatternExactly) {
  for (const PatternCase& c : kPatterns) {
    Make({.type = 1, .colour = 1, .revision = 2}, kW, 8, kW, 4);
    S().PixDepth = 16;  // colour below 17 bits: delivered unfinished
    const auto px = MakePattern(c, kW * 4);
    ServeData(PackZRaC(px));
    ASSERT_EQ(Read(), 0) << c.name;
    ASSERT_EQ(g_Call.calls, 1);
    ASSERT_EQ(g_Call.src.size(), px.size());
    for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(g_Call.src[i], px[i]) << c.name << " pixel " << i;
    EXPECT_EQ(g_Call.width, kW);
    EXPECT_EQ(g_Call.height, 4u);
    EXPECT_EQ(g_Call.srcBits, 10u);
    for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(Dst16()[i], px[i]) << c.name << " output " << i;
    // 400 packed bytes are read as 512.
    EXPECT_EQ(Args("PoReadData", 0)[0], 0u);
    // Call 0 is the read that clears stale bytes, with length 0 here, so the frame itself is call
    // 1. Its 80 x 4 x 10 / 8 = 400 bytes are rounded up to the next multiple of 512.
    EXPECT_EQ(Args("PoReadData", 1)[0], 512u);
    EXPECT_EQ(Args("PoPrepareForRead")[0], 0u);
    ExpectLocksBalanced();
    TP(plugin, TpReset)();
  }
}

TEST_F(LegacyRead, ZRaUnpacksEveryPatternAndDropsTheFirstRow) {
  for (const PatternCase& c : kPatterns) {
    for (uint32_t colour : {0u, 1u}) {
      Make({.type = 1, .colour = colour, .revision = 0}, kW, 8, kW, 4);
      const uint32_t rows = 4;
      const auto px = MakePattern(c, kW * rows);
      ServeData(PackZRa(px));
      // A calibration sample is read so that no dark or sensitivity correction can change the
      // values and the unpacked samples can be compared directly.
      ASSERT_EQ(Read(-1), 0) << c.name;
      ASSERT_EQ(g_Call.calls, 1);
      ASSERT_EQ(g_Call.height, rows);
      // Image row k is unpacked row k + 1; the row past the data repeats row rows - 1
      // (monochrome) or rows - 2 (colour); the last 20 pixels of each row are blank.
      for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t x = 0; x < kW; ++x) {
          // With four rows the image takes unpacked rows 1, 2, 3 and then 3 (monochrome) or 2
          // (colour). Row 2 has the same parity as the missing row 4, so the rows of a two-row
          // colour pattern keep alternating.
          const uint32_t from = r + 1 < rows ? r + 1 : (colour ? rows - 2 : rows - 1);
          const uint16_t expect = x >= kW - 20 ? 0 : px[from * kW + x];
          ASSERT_EQ(g_Call.src[r * kW + x], expect) << c.name << " colour " << colour << " row " << r << " x " << x;
        }
      EXPECT_EQ(Args("PoPrepareForRead")[0], 1u);
      EXPECT_EQ(Args("PoStopReading")[0], 1u);
      ExpectLocksBalanced();
      TP(plugin, TpReset)();
    }
  }
}

TEST_F(LegacyRead, RawModeReturnsThePackedBytesUntouched) {
  // The third case uses the firmware whose data arrive scrambled: raw mode hands those bytes over
  // still scrambled. The result is the full 512 bytes that were read, including the padding behind
  // the 400 bytes of pixels.
  struct Case {
    uint32_t revision, cfw;
    int preview;
  } cases[] = {{0, 10, 0}, {2, 10, 1}, {2, 18, 0}};
  for (const Case& c : cases) {
    Make({.type = 1, .cfw = c.cfw, .revision = c.revision}, kW, 8, kW, 4);
    std::vector<uint8_t> bytes(512);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 3);
    ServeData(bytes);
    const uint64_t before = cam->m_nDownloadBytes;
    ASSERT_EQ(Read(0, 1, c.preview, 1u), 0);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), dst.begin())) << c.revision << " " << c.cfw;
    EXPECT_EQ(dst[512], 0xEE);
    EXPECT_EQ(g_Call.calls, 0);
    EXPECT_EQ(cam->m_nDownloadBytes - before, 512u);
    const auto stop = Args("PoStopReading");
    // Revision 0 stops with a first argument of 1 and a second of 0. Revision 2 stops with 0 and
    // passes the preview flag on, which the second case tells apart from a constant.
    EXPECT_EQ(stop[0], c.revision <= 1 ? 1u : 0u);
    EXPECT_EQ(stop[1], c.revision <= 1 ? 0u : uint32_t(c.preview));
    ExpectLocksBalanced();
    TP(plugin, TpReset)();
  }
}

TEST_F(LegacyRead, ZRaCFirmware18IsDescrambledBeforeUnpacking) {
  Make({.type = 1, .colour = 1, .cfw = 18, .revision = 2}, kW, 8, kW, 4);
  S().PixDepth = 16;
  const auto px = MakePattern(kPatterns[4], kW * 4);
  auto bytes = PackZRaC(px);
  // The packed frame is scrambled as a single run of 400 bytes from position 0, so the reader has
  // to undo it over the whole frame before it unpacks; the ramp would not come out otherwise.
  UnscrambleData(bytes.data(), uint32_t(bytes.size()), 0);  // the key stream is its own inverse
  ServeData(bytes);
  ASSERT_EQ(Read(), 0);
  for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(g_Call.src[i], px[i]) << i;
}

TEST_F(LegacyRead, RotationAndFlipComeLast) {
  // Rotation 2 reverses rows and columns, flip 1 mirrors the columns, flip 2 the rows, and flip 3
  // both. Rotation 2 with flip 3 therefore cancels out, which shows that both steps are carried
  // out. For rotation 2 alone, output (0, 0) comes from row 3, column 79.
  struct Case {
    uint32_t rot, flip;
    size_t (*from)(size_t r, size_t x);  // source index of output (r, x), 4 rows of kW
  } cases[] = {
      {2, 0, [](size_t r, size_t x) { return (3 - r) * kW + (kW - 1 - x); }},
      {0, 1, [](size_t r, size_t x) { return r * kW + (kW - 1 - x); }},
      {0, 2, [](size_t r, size_t x) { return (3 - r) * kW + x; }},
      {2, 3, [](size_t r, size_t x) { return r * kW + x; }},
  };
  for (const Case& c : cases) {
    Make({.type = 1, .colour = 1, .revision = 2}, kW, 8, kW, 4);
    S().PixDepth = 16;
    S().RotAngle = c.rot, S().Flip = c.flip;
    const auto px = MakePattern(kPatterns[4], kW * 4);
    ServeData(PackZRaC(px));
    ASSERT_EQ(Read(), 0);
    for (size_t r = 0; r < 4; ++r)
      for (size_t x = 0; x < kW; ++x)
        ASSERT_EQ(Dst16()[r * kW + x], px[c.from(r, x)]) << c.rot << " " << c.flip << " " << r << " " << x;
  }
}

TEST_F(LegacyRead, TenBitSubtractionRule) {
  // value, dark, sensitivity (Q10), sensitivity switch -> result
  struct Case {
    uint16_t v, d, k;
    uint32_t sens;
    uint16_t expect;
  } cases[] = {
      {100, 100, 1024, 0, 0},    // dark equal to the pixel
      {100, 200, 1024, 0, 0},    // dark above
      {1023, 500, 1024, 0, 1023},  // full scale stays full scale
      {1023, 500, 512, 1, 1023},
      {600, 24, 1024, 0, 589},   // (576 x 1024) / 1000
      {600, 24, 2048, 1, 1023},  // 1178 limited
      {300, 0, 512, 1, 150},
      {300, 0, 512, 0, 300},     // switch off: the sensitivity frame is not used
  };
  Make({.type = 1, .colour = 1, .revision = 2}, kW, 8, kW, 4);
  S().PixDepth = 16;
  S().NoiseRed = 1;
  const size_t n = kW * 4;
  std::vector<uint16_t> px(n, 0);
  cam->m_apNoise[0] = reinterpret_cast<uint8_t*>(Frame16(0));
  cam->m_apCoeff[0] = Frame16(1024);
  // The camera keeps noise frames as byte pointers although type 1 stores 16-bit samples in them.
  // This alias writes into the camera's own frame, so new values take effect at the next Read.
  uint16_t* dark = reinterpret_cast<uint16_t*>(cam->m_apNoise[0]);
  // Pixel i carries case i. All eight are loaded in both passes, but a result is compared just in
  // the pass whose switch setting matches the case.
  for (uint32_t sens : {0u, 1u}) {
    S().NoiseSens = sens;
    for (size_t i = 0; i < std::size(cases); ++i) {
      px[i] = cases[i].v;
      dark[i] = cases[i].d;
      cam->m_apCoeff[0][i] = cases[i].k;
    }
    ServeData(PackZRaC(px));
    ASSERT_EQ(Read(), 0);
    for (size_t i = 0; i < std::size(cases); ++i)
      if (cases[i].sens == sens) { EXPECT_EQ(g_Call.src[i], cases[i].expect) << "case " << i; }
    EXPECT_EQ(cam->m_pDarkInUse, cam->m_apNoise[0]);
    EXPECT_EQ(cam->m_pPSCInUse, cam->m_apCoeff[0]);
    // A calibration sample is not corrected.
    ServeData(PackZRaC(px));
    ASSERT_EQ(Read(-1), 0);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(g_Call.src[i], cases[i].v) << "sample " << i;
  }
}

TEST_F(LegacyRead, ZRaCorrectsImageRowsWithRegionRowsAndAppliesGain) {
  // The expected values fit a factor of about 1.414 for each gain step: 700 x 1.414 gives 989, 500
  // doubles to 1000 at gain 2, and 300 x 2.828 gives 848. 800 at gain 1 would be 1131 and is
  // limited to 1023. Read(-1) is used, so the gain applies to a calibration sample too.
  struct Case {
    uint32_t gain;
    uint16_t in, expect;
  } cases[] = {{1, 700, 989}, {1, 800, 1023}, {2, 500, 1000}, {3, 300, 848}, {0, 700, 700}};
  for (const Case& c : cases) {
    Make({.type = 1, .revision = 0}, kW, 8, kW, 4);
    S().Gain = c.gain;
    std::vector<uint16_t> px(kW * 4, c.in);
    ServeData(PackZRa(px));
    ASSERT_EQ(Read(-1), 0);
    EXPECT_EQ(g_Call.src[0], c.expect) << c.gain << " " << c.in;
    EXPECT_EQ(g_Call.src[kW - 21], c.expect);
    // Column 60 is the first of the 20 blank columns, and column 59, checked just above, is the
    // last with data.
    EXPECT_EQ(g_Call.src[kW - 20], 0);
  }
  // Region rows: with ROIY 2 the image row k takes dark row 2 + k; row 0 of the data is skipped.
  Make({.type = 1, .revision = 0}, kW, 8, kW, 4);
  S().RoiY = 2;
  S().NoiseRed = 1;
  uint16_t* dark = Frame16(0);
  // Dark row r holds 10r and data row r holds 500 + r, so the result tells which two rows were
  // combined. For k = 0 these are data row 1 and dark row 2: (501 - 20) x 1024 / 1004 = 490.
  for (uint32_t r = 0; r < 8; ++r) std::fill_n(dark + r * kW, kW, uint16_t(10 * r));
  cam->m_apNoise[0] = reinterpret_cast<uint8_t*>(dark);
  std::vector<uint16_t> px(kW * 4, 0);
  for (uint32_t r = 0; r < 4; ++r) std::fill_n(px.begin() + r * kW, kW, uint16_t(500 + r));
  ServeData(PackZRa(px));
  ASSERT_EQ(Read(), 0);
  // The last image row is left out because it repeats an earlier one and does not follow this
  // formula.
  for (uint32_t k = 0; k < 3; ++k) {
    const uint32_t v = 500 + k + 1, d = 10 * (2 + k);
    EXPECT_EQ(g_Call.src[k * kW], uint16_t((v - d) * 1024 / (1024 - d))) << k;
  }
  // The pointer in use is not the start of the frame: it is moved ahead by RoiY rows, two here, so
  // that it can be walked along with the image rows.
  EXPECT_EQ(cam->m_pDarkInUse, reinterpret_cast<uint8_t*>(dark + 2 * kW));
}

TEST_F(LegacyRead, ZRaCChoosesOverlapFramesAtTheTimingEquality) {
  // rows 4: read-out = 4 x 10 / 1 = 40 steps; exposure 60.
  struct Case {
    uint32_t period, acqFlags;
    int live, preview;
    bool overlap;
  } cases[] = {
      {100, 0, 0, 0, true},   // PERIOD = read-out + EXPOSURE
      {101, 0, 0, 0, false},
      {100, 0, 1, 0, false},  // a live grab counts as non-overlap
      {100, 0, 1, 1, true},   // a preview during recording does not
      {140, ZR_ACQ_TWO_EXP, 0, 0, true},  // read-out doubled for a pair
      {141, ZR_ACQ_TWO_EXP, 0, 0, false},
  };
  for (const Case& c : cases) {
    Make({.type = 1, .colour = 1, .revision = 2}, kW, 8, kW, 4);
    S().PixDepth = 16;
    S().NoiseRed = 1, S().NoiseSens = 1, S().Gain = 1;
    S().PeriodSteps = c.period, S().AcqFlags = c.acqFlags;
    for (int i = 0; i < 8; ++i) {
      // Each noise frame has its own value, so the corrected sample shows which one was applied,
      // while the sensitivity frames are all 1024 and leave the sample alone. The choice among
      // those is seen from m_pPSCInUse.
      cam->m_apNoise[i] = reinterpret_cast<uint8_t*>(Frame16(uint16_t(10 * i)));
      cam->m_apCoeff[i] = Frame16(1024);
    }
    ServeData(PackZRaC(std::vector<uint16_t>(kW * 4, 500)));
    ASSERT_EQ(Read(0, c.live, c.preview), 0);
    // These are the indices for GAIN 1 and the first exposure. The overlap case gives (500 - 30) x
    // 1024 / 994 = 484, the other (500 - 20) x 1024 / 1004 = 489. No gain factor appears in the
    // result, unlike with revision 0, where GAIN scales the samples.
    const int noise = c.overlap ? 3 : 2, coeff = c.overlap ? 5 : 1;
    EXPECT_EQ(cam->m_pDarkInUse, cam->m_apNoise[noise]) << c.period << " live " << c.live;
    EXPECT_EQ(cam->m_pPSCInUse, cam->m_apCoeff[coeff]) << c.period << " live " << c.live;
    const uint32_t d = 10 * noise;
    EXPECT_EQ(g_Call.src[0], uint16_t((500 - d) * 1024 / (1024 - d)));
  }
}

TEST_F(LegacyRead, CurrentBackgroundOnlyWhenItsRowsMatch) {
  for (uint32_t bkgRows : {4u, 5u}) {
    Make({.type = 1, .colour = 1, .revision = 2}, kW, 8, kW, 4);
    S().PixDepth = 16;
    S().NoiseAuto = 1;
    cam->m_apCurBkg[0] = reinterpret_cast<uint8_t*>(Frame16(100));
    // The background is accepted when its row count equals the 4 rows read. With 5 rows it is
    // passed over, and since NOISE_RED is off no other frame takes its place: the sample stays 600
    // and does not become 500 x 1024 / 924 = 554.
    cam->m_nCurBkgWidth = kW, cam->m_nCurBkgRows = bkgRows;
    ServeData(PackZRaC(std::vector<uint16_t>(kW * 4, 600)));
    ASSERT_EQ(Read(), 0);
    EXPECT_EQ(g_Call.src[0], bkgRows == 4 ? uint16_t(500 * 1024 / 924) : uint16_t(600)) << bkgRows;
  }
}

TEST_F(LegacyRead, TypeOnePortFailuresReleaseTheLock) {
  struct Case {
    const char* name;
    int result;
    bool queued;  // fail the nth call only
    uint32_t revision;
    int expect;
  } cases[] = {
      {"PoGetBufferTrashSize", 0, false, 0, 10},
      {"PoGetBufferTrashSize", 0, false, 2, 10},
      {"PoReadData", 0, false, 0, 10},
      {"PoReadData", 0, false, 2, 10},
      {"PoWriteData", 0, false, 0, 10},  // memory counters not set
      {"PoWriteData", 0, false, 2, 10},
  };
  for (const Case& c : cases) {
    Make({.type = 1, .revision = c.revision}, kW, 8, kW, 4);
    // The result is set after Make, because the loop ends with a reset that drops it again. The
    // snapshot of dst then proves that a failed transfer leaves the caller's buffer alone, and the
    // lock check that the error path releases the port.
    TP(plugin, TpSetResult)(c.name, c.result);
    std::vector<uint8_t> before = dst;
    EXPECT_EQ(Read(), c.expect) << c.name << " rev " << c.revision;
    EXPECT_EQ(dst, before);
    EXPECT_EQ(g_Call.calls, 0);
    ExpectLocksBalanced();
    TP(plugin, TpReset)();
  }
}

TEST_F(LegacyRead, DestinationOneByteShortWritesNothing) {
  for (uint32_t raw : {0u, 1u}) {
    for (uint32_t revision : {0u, 2u}) {
      Make({.type = 1, .revision = revision}, kW, 8, kW, 4);
      ServeData(PackZRaC(std::vector<uint16_t>(kW * 4, 5)));
      // Raw mode needs the 512 bytes of the rounded transfer, the normal path 80 x 4 samples of
      // two bytes, which is 640. One byte less must be refused before the port is read at all;
      // exactly this size must succeed.
      const uint64_t need = raw ? 512 : uint64_t{kW} * 4 * 2;
      std::vector<uint8_t> before = dst;
      EXPECT_EQ(Read(0, 0, 0, raw, need - 1), 13) << revision << " raw " << raw;
      EXPECT_EQ(dst, before);
      EXPECT_EQ(Calls("PoReadData"), 0u);
      ServeData(PackZRaC(std::vector<uint16_t>(kW * 4, 5)));
      EXPECT_EQ(Read(0, 0, 0, raw, need), 0);
      TP(plugin, TpReset)();
    }
  }
}

TEST_F(LegacyRead, PortLockNotHadGivesBusyWithoutReading) {
  // One camera per reader on the same port, read at once: each waits out its port lock.
  struct Reader {
    uint32_t type, revision;
  } readers[] = {{1, 0}, {1, 2}, {3, 4}, {8, 4}, {12, 4}};
  std::vector<std::unique_ptr<CKvnCamera>> cams;
  for (const Reader& r : readers) {
    Make({.type = r.type, .revision = r.revision}, kW, 8, kW, 4);
    // Moving the camera out leaves cam null, so the next Make does not free the buffers of a
    // camera that is still needed here.
    cams.push_back(std::move(cam));
  }
  uint32_t wait = 0;
  // The test thread holds the port lock while the readers run on threads of their own. They pass
  // 100 where Read passes 5000, so the waiting ends soon.
  ASSERT_EQ(port.Lock(0, &wait), 0u);
  std::vector<int> results(cams.size(), -1);
  std::vector<std::vector<uint8_t>> outs(cams.size(), std::vector<uint8_t>(kWorkBytes, 0xEE));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < cams.size(); ++i)
    threads.emplace_back([&, i] {
      // Thread i writes to results[i] and outs[i] alone, and both vectors have their final size
      // before the first thread starts, so no further locking is needed. i is captured by value
      // because the loop variable moves on.
      results[i] = cams[i]->CameraReadData(&cams[i]->m_CameraFile, 0, outs[i].data(), 0, 0, 0, 0, 100, 0, kWorkBytes);
    });
  // The joins must come before Unlock, or a reader still waiting could get the lock and read.
  for (auto& t : threads) t.join();
  port.Unlock();
  for (size_t i = 0; i < cams.size(); ++i) {
    EXPECT_EQ(results[i], 11) << "type " << readers[i].type;
    EXPECT_TRUE(std::all_of(outs[i].begin(), outs[i].end(), [](uint8_t b) { return b == 0xEE; }));
  }
  EXPECT_EQ(Calls("PoReadData") + Calls("PoReadImage") + Calls("PoGetBufferTrashSize"), 0u);
  // A reader that did not get the lock must not release it. A higher count would mean that one of
  // them had unlocked the port on behalf of the test.
  EXPECT_EQ(TP(plugin, TpGetUnlockCount)(), 1u);  // only the test's own unlock
  // These cameras are no longer in cam, so TearDown would not reach their buffers.
  for (auto& c : cams) c->FreeCameraBuffers();
}

TEST_F(LegacyRead, FramesTooLargeForTheWorkBuffersAreRefused) {
  // 4096 x 9 pixels are 46080 packed bytes, which would fit, but 73728 bytes as 16-bit samples,
  // more than the 65536 of a work buffer. The eight-bit frames of 4096 x 16 equal that size to the
  // byte and are refused as well.
  Make({.type = 1, .revision = 2}, 4096, 9, 4096, 9);
  EXPECT_EQ(Read(), 13);
  Make({.type = 1, .revision = 0}, 4096, 9, 4096, 9);
  EXPECT_EQ(Read(), 13);
  Make({.type = 3}, 4096, 16, 4096, 16);
  EXPECT_EQ(Read(), 13);
  Make({.type = 8}, 4096, 16, 4096, 16);
  EXPECT_EQ(Read(), 13);
  EXPECT_EQ(Calls("PoReadData") + Calls("PoReadImage"), 0u);
}

// ---------------------------------------------------------------------------
// Eight-bit readers: types 2-5
// ---------------------------------------------------------------------------

namespace {
uint32_t g_Random = 0;
// Returns the same number on each call, so the dithered value can be worked out beforehand.
uint32_t FixedRandom(void*) { return g_Random; }
std::vector<uint8_t> Bytes(size_t n, uint8_t (*at)(size_t)) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = at(i);
  return v;
}
}  // namespace

TEST_F(LegacyRead, Type2RowPairsAreSeparated) {
  // Link 0 and a gigabit board: no row rotations and no dither.
  Make({.type = 2, .cfw = 13, .giga = 1, .link = 0}, 32, 8, 32, 4);
  // The bytes are 0 to 127, so each names its own position. Two received rows form 64 interleaved
  // bytes: for the second pair, bytes 64, 66, 68 and so on go to image row 2, and 65, 67, 69 and
  // so on to row 3.
  const auto data = Bytes(32 * 4, [](size_t i) { return uint8_t(i); });
  ServeData(data);
  ASSERT_EQ(Read(), 0);
  ASSERT_EQ(g_Call.height, 4u);
  for (uint32_t k = 0; k < 2; ++k)
    for (uint32_t i = 0; i < 32; ++i) {
      EXPECT_EQ(g_Call.src[(2 * k) * 32 + i], data[2 * k * 32 + 2 * i]) << k << " " << i;
      EXPECT_EQ(g_Call.src[(2 * k + 1) * 32 + i], data[2 * k * 32 + 2 * i + 1]) << k << " " << i;
    }
  // Firmware 12 keeps the rows as they came.
  Make({.type = 2, .cfw = 12, .giga = 1, .link = 0}, 32, 8, 32, 4);
  ServeData(data);
  ASSERT_EQ(Read(), 0);
  for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(g_Call.src[i], data[i]);
  EXPECT_EQ(Args("PoStopReading")[0], 0u);
  ExpectLocksBalanced();
}

TEST_F(LegacyRead, Type4RowBlocksAreReordered) {
  // Row "B0 B1" of two 16-byte blocks: firmware 43 gives B0[0-7] B1[0-7] B0[8-15] B1[8-15],
  // firmware 42 gives B0[0-7] B1[0-7] B1[8-15] and eight zero bytes.
  for (uint32_t cfw : {42u, 43u}) {
    Make({.type = 4, .cfw = cfw, .link = 0}, 32, 8, 32, 2);
    // The values run from 1 to 32 and leave out 0, so the zero bytes that firmware 42 puts at the
    // end of a row can't be mistaken for data.
    const auto data = Bytes(32 * 2, [](size_t i) { return uint8_t(i % 32 + 1); });
    ServeData(data);
    ASSERT_EQ(Read(), 0);
    std::vector<uint8_t> expect;
    auto take = [&](int from, int n) {
      for (int i = 0; i < n; ++i) expect.push_back(uint8_t(from + i + 1));
    };
    // Firmware 43 should give 1-8, 17-24, 9-16, 25-32. Firmware 42 gives 1-8, 17-24, 25-32 and
    // then zeros, so the values 9-16 are lost from the row.
    take(0, 8), take(16, 8);
    if (cfw >= 43) take(8, 8), take(24, 8);
    else take(24, 8), expect.insert(expect.end(), 8, 0);
    for (uint32_t r = 0; r < 2; ++r)
      for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(g_Call.src[r * 32 + i], expect[i]) << cfw << " " << i;
  }
}

TEST_F(LegacyRead, Byte128IsDitheredWithoutGigabitBoard) {
  // The random number modulo 6 is subtracted from the byte: 5 gives 123, 6 gives 128 again, and 11
  // gives 123. The neighbours 127 and 129 show that 128 alone is treated this way.
  struct Case {
    uint32_t giga, random;
    uint8_t expect;
  } cases[] = {{0, 0, 128}, {0, 3, 125}, {0, 5, 123}, {0, 6, 128}, {0, 11, 123}, {1, 3, 128}};
  for (const Case& c : cases) {
    Make({.type = 5, .giga = c.giga, .link = 0}, 32, 8, 32, 2);
    g_Random = c.random;
    cam->SetReadoutRandom(FixedRandom, nullptr);
    std::vector<uint8_t> data(64, 128);
    data[1] = 127, data[2] = 129;
    ServeData(data);
    ASSERT_EQ(Read(), 0);
    EXPECT_EQ(g_Call.src[0], c.expect) << c.giga << " " << c.random;
    EXPECT_EQ(g_Call.src[1], 127);
    EXPECT_EQ(g_Call.src[2], 129);
  }
}

TEST_F(LegacyRead, Type3SkipsTheFirstRowAndRepeatsOne) {
  // Link 1 firmware 41: the whole frame is first turned right by two bytes.
  for (uint32_t pair : {0u, 1u}) {
    Make({.type = 3, .cfw = 41, .giga = 1, .link = 1}, 32, 8, 32, 4);
    S().AcqFlags = pair ? ZR_ACQ_TWO_EXP : 0;
    // The values reach 128, the one that is dithered without a gigabit board. The camera is made
    // with giga = 1 so that this byte comes through unchanged.
    const auto data = Bytes(32 * 4, [](size_t i) { return uint8_t(i + 1); });
    ServeData(data);
    ASSERT_EQ(Read(), 0);
    std::vector<uint8_t> turned(data.size());
    for (size_t i = 0; i < data.size(); ++i) turned[(i + 2) % data.size()] = data[i];
    ASSERT_EQ(g_Call.height, 4u);
    for (uint32_t r = 0; r < 3; ++r)
      for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(g_Call.src[r * 32 + i], turned[(r + 1) * 32 + i]);
    // Image rows 0 to 2 are rows 1 to 3 of the turned frame. The last image row is filled with the
    // skipped row 0 for a single exposure, and with row 3 once more for a pair.
    const uint32_t from = pair ? 3 : 0;
    for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(g_Call.src[3 * 32 + i], turned[from * 32 + i]) << pair;
  }
}

TEST_F(LegacyRead, EightBitSubtractionRule) {
  // Same order as in the ten-bit rule, with 256 in place of 1024 for the rescaling: 80 x 256 / 236
  // = 86.8 is cut to 86, and sensitivity 2048 doubles that to 172. Doubling before the cut would
  // give 173.
  struct Case {
    uint8_t v, d;
    uint16_t k;
    uint32_t sens;
    uint8_t expect;
  } cases[] = {
      {20, 20, 1024, 0, 0}, {20, 30, 1024, 0, 0}, {255, 100, 1024, 0, 255}, {255, 100, 512, 1, 255},
      {100, 20, 1024, 0, 86},  // 80 x 256 / 236
      {100, 20, 2048, 1, 172}, {200, 0, 2048, 1, 255}, {100, 0, 512, 0, 100},
  };
  Make({.type = 5, .giga = 1, .link = 0}, 32, 8, 32, 2);
  S().NoiseRed = 1;
  S().PeriodSteps = 1000;  // non-overlap: noise 0, coefficient 0
  cam->m_apNoise[0] = Frame8(0);
  cam->m_apCoeff[0] = Frame16(1024);
  std::vector<uint8_t> data(64, 0);
  for (uint32_t sens : {0u, 1u}) {
    S().NoiseSens = sens;
    for (size_t i = 0; i < std::size(cases); ++i) {
      data[i] = cases[i].v;
      cam->m_apNoise[0][i] = cases[i].d;
      cam->m_apCoeff[0][i] = cases[i].k;
    }
    ServeData(data);
    ASSERT_EQ(Read(), 0);
    for (size_t i = 0; i < std::size(cases); ++i)
      if (cases[i].sens == sens) { EXPECT_EQ(g_Call.src[i], cases[i].expect) << "case " << i; }
  }
  ServeData(data);
  ASSERT_EQ(Read(-1), 0);  // calibration sample
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(g_Call.src[i], cases[i].v);
}

TEST_F(LegacyRead, EightBitFrameChoicePerType) {
  // rows 4: read-out 40 steps, exposure 60; GAIN 1.
  struct Case {
    uint32_t type, period;
    int exposureIndex, live;
    int noise, coeff;
  } cases[] = {
      {4, 100, 0, 0, 2, 0},   // type 4: PERIOD < read-out + EXPOSURE is needed for the overlap frames
      {4, 99, 0, 0, 3, 1},
      {4, 1000, 1, 0, 3, 1},  // second exposure
      {3, 100, 0, 0, 3, 1},   // types 3 and 5: the equality uses the overlap frames
      {5, 100, 0, 0, 3, 1},
      {5, 101, 0, 0, 2, 0},
      {5, 100, 0, 1, 2, 0},   // live exception
      {5, 1000, 1, 0, 10, 1},
      {2, 100, 0, 1, 3, 0},   // type 2 live read: 3 x GAIN, coefficient 0
      {2, 101, 0, 0, 4, 1},   // PERIOD above read-out + EXPOSURE
      {2, 100, 0, 0, 5, 2},
      {2, 1000, 1, 0, 16, 2},
  };
  for (const Case& c : cases) {
    Make({.type = c.type, .cfw = 10, .giga = 1, .link = 0}, 32, 8, 32, 4);
    S().NoiseRed = 1, S().NoiseSens = 1, S().Gain = 1, S().PeriodSteps = c.period;
    for (int i = 0; i < 20; ++i) {
      // Twenty frames cover the highest index in the table, 16. The test compares pointers, so the
      // choice of frame is checked apart from the arithmetic.
      cam->m_apNoise[i] = Frame8(uint8_t(i));
      cam->m_apCoeff[i] = Frame16(1024);
    }
    ServeData(std::vector<uint8_t>(32 * 4, 100));
    ASSERT_EQ(Read(c.exposureIndex, c.live), 0);
    EXPECT_EQ(cam->m_pDarkInUse, cam->m_apNoise[c.noise]) << "type " << c.type << " period " << c.period;
    EXPECT_EQ(cam->m_pPSCInUse, cam->m_apCoeff[c.coeff]) << "type " << c.type << " period " << c.period;
  }
  // Current-conditions background of a type-2 live read: frame exposureIndex.
  Make({.type = 2, .cfw = 10, .giga = 1, .link = 0}, 32, 8, 32, 4);
  S().NoiseAuto = 1;
  for (int i = 0; i < 6; ++i) cam->m_apCurBkg[i] = Frame8(uint8_t(i));
  cam->m_nCurBkgWidth = 32, cam->m_nCurBkgRows = 4;
  ServeData(std::vector<uint8_t>(32 * 4, 100));
  ASSERT_EQ(Read(1, 1), 0);
  EXPECT_EQ(cam->m_pDarkInUse, cam->m_apCurBkg[1]);
}

TEST_F(LegacyRead, IrigBitsOfTypes3To5) {
  Make({.type = 3, .cfw = 50, .giga = 1, .link = 0}, 32, 8, 32, 4);
  cam->m_EnumItem.Irig = 1;
  S().TrigFlags = ZR_TRIG_IRIG;
  std::vector<uint8_t> data(32 * 4, 0);
  const uint8_t odd[7] = {0x01, 0x80, 0xFF, 0x00, 0x55, 0xAA, 0x3C};
  const uint8_t even[7] = {0x02, 0x40, 0x0F, 0xF0, 0x11, 0x22, 0x03};
  // The time bits sit in bytes 16 to 29 of the first data row. Odd bytes hold bits 0-49 and even
  // bytes bits 50-99, lowest bit first. Seven bytes carry 56 bits, of which the last six are not
  // reported. Output bit 15, for instance, is the top bit of odd[1] = 0x80, so it is 1.
  for (int i = 0; i < 7; ++i) data[17 + 2 * i] = odd[i], data[16 + 2 * i] = even[i];
  ServeData(data);
  ASSERT_EQ(Read(), 0);
  uint8_t bits[100] = {};
  ASSERT_EQ(cam->ReadIRIGBits(bits, sizeof bits), 0);
  for (int b = 0; b < 50; ++b) {
    EXPECT_EQ(bits[b], (odd[b / 8] >> (b % 8)) & 1) << b;
    EXPECT_EQ(bits[50 + b], (even[b / 8] >> (b % 8)) & 1) << b;
  }
}

TEST_F(LegacyRead, GenericReaderRawModeAndRecordingLink) {
  Make({.type = 5, .giga = 1, .link = 0}, 32, 8, 32, 4);
  const auto data = Bytes(128, [](size_t i) { return uint8_t(i * 3); });
  ServeData(data);
  // Flag value 4 asks for raw mode here just as 1 does in other tests. Unlike the type 1 readers,
  // this one delivers the frame's own 128 bytes without padding, so byte 128 keeps its fill.
  ASSERT_EQ(Read(0, 1, 1, 4u), 0);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), dst.begin()));
  EXPECT_EQ(dst[128], 0xEE);
  EXPECT_EQ(Args("PoStopReading")[1], 1u);
  // A RAW recording: one image read of the frame rounded up to 512 bytes at address / (PLUS + 1),
  // and its NOISE_AUTO / NOISE_APSC stand for NOISE_RED / NOISE_SENS.
  Make({.type = 5, .giga = 1, .link = 4}, 32, 8, 32, 4);
  S().NoiseAuto = 1, S().NoiseApsc = 1, S().NoiseRed = 0;
  cam->m_apNoise[0] = Frame8(10);
  ServeImage(std::vector<uint8_t>(512, 110));
  // The address is above 32 bits so that both halves are seen: the low word 6 arrives in argument
  // 0 and the high word 1 in argument 1. PLUS is 0, so the address is divided by 1.
  ASSERT_EQ(cam->CameraReadData(&cam->m_CameraFile, 0x100000000ull + 6, dst.data(), 0, 1, 0, 0, 5000, 0, dst.size()), 0);
  const auto a = Args("PoReadImage");
  EXPECT_EQ(a[0], 6u);
  EXPECT_EQ(a[1], 1u);
  EXPECT_EQ(a[3], 512u);
  EXPECT_EQ(a[4], 1u);  // live + preview
  EXPECT_EQ(Calls("PoReadData"), 0u);
  // The read changes the camera's settings: the switches of the recording are written over
  // NOISE_RED and NOISE_SENS. With the dark frame at 10 the sample becomes (110 - 10) x 256 / 246
  // = 104.
  EXPECT_EQ(S().NoiseRed, 1u);
  EXPECT_EQ(S().NoiseSens, 1u);
  EXPECT_EQ(g_Call.src[0], uint8_t(100 * 256 / 246));
}

TEST_F(LegacyRead, GenericReaderFailures) {
  struct Case {
    const char* name;
    uint32_t link;
    int expect;
  } cases[] = {
      {"PoGetBufferTrashSize", 0, 10}, {"PoReadData", 0, 10}, {"PoWriteData", 0, 10}, {"PoReadImage", 4, 10},
  };
  for (const Case& c : cases) {
    Make({.type = 3, .link = c.link}, 32, 8, 32, 4);
    // PoReadImage reports failure with a non-zero result and the other calls with 0. The name is
    // compared as a std::string because two const char pointers would be compared by address.
    TP(plugin, TpSetResult)(c.name, c.name == std::string("PoReadImage") ? 1 : 0);
    const auto before = dst;
    EXPECT_EQ(Read(), c.expect) << c.name;
    EXPECT_EQ(dst, before);
    ExpectLocksBalanced();
    TP(plugin, TpReset)();
  }
  Make({.type = 3, .link = 0}, 32, 8, 32, 4);
  EXPECT_EQ(Read(0, 0, 0, 1u, 127), 13);
  EXPECT_EQ(Read(0, 0, 0, 0, 32 * 4 - 1), 13);
  EXPECT_EQ(Calls("PoReadData"), 0u);
}

// ---------------------------------------------------------------------------
// Eight-bit readers: frame-grabber types 6-8
// ---------------------------------------------------------------------------

TEST_F(LegacyRead, FrameGrabberReadsByFrameNumber) {
  Make({.type = 6, .link = 1}, 32, 8, 32, 4);
  ServeImage(std::vector<uint8_t>(128, 7));
  // The first argument is 0x700000009, of which the low word, 9, is passed on as the frame number;
  // argument 0 and 1, the address words in the recording test, stay 0.
  ASSERT_EQ(cam->CameraReadData(&cam->m_CameraFile, 0x700000009ull, dst.data(), 0, 1, 1, 0, 1234, 0, dst.size()), 0);
  const auto a = Args("PoReadImage");
  EXPECT_EQ(a[0], 0u);
  EXPECT_EQ(a[1], 0u);
  EXPECT_EQ(a[2], 9u);    // frame number
  EXPECT_EQ(a[3], 128u);  // W x rows
  EXPECT_EQ(a[4], 2u);    // live + preview
  EXPECT_EQ(a[5], 1234u);
  EXPECT_EQ(Calls("PoStopReading"), 0u);
  struct Case {
    int result, expect;
  } cases[] = {{3, 14}, {1, 10}, {2, 10}};
  for (const Case& c : cases) {
    // The result is queued for one call, so the raw read after the loop succeeds again. Result 3
    // has an error code of its own, 14, while 1 and 2 are reported as a general port failure, 10.
    TP(plugin, TpQueueResult)("PoReadImage", c.result);
    const auto before = dst;
    EXPECT_EQ(Read(), c.expect) << c.result;
    EXPECT_EQ(dst, before);
  }
  ExpectLocksBalanced();
  // Raw mode counts the read and copies it.
  const uint64_t bytes = cam->m_nDownloadBytes;
  ASSERT_EQ(Read(0, 0, 0, 1u), 0);
  EXPECT_EQ(cam->m_nDownloadBytes - bytes, 128u);
  EXPECT_TRUE(std::all_of(dst.begin(), dst.begin() + 128, [](uint8_t b) { return b == 7; }));
  EXPECT_EQ(dst[128], 0xEE);
}

TEST_F(LegacyRead, FrameGrabberDarkColumns) {
  // Type 8 rows: 24 dark bytes (two groups of 12), then the 32 image bytes.
  auto frame = [](uint8_t darkA, uint8_t darkB) {
    // A row is 24 + 32 = 56 bytes, so four rows are 224. The two dark groups get different values
    // to show which one ends up on which side.
    std::vector<uint8_t> v;
    for (int r = 0; r < 4; ++r) {
      v.insert(v.end(), 12, darkA);
      v.insert(v.end(), 12, darkB);
      for (int i = 0; i < 32; ++i) v.push_back(uint8_t(100 + i));
    }
    return v;
  };
  // NOISE_DKCOL clear: the dark bytes show in the first and last 12 columns.
  Make({.type = 8, .cfw2 = 20, .link = 1}, 32, 8, 32, 4);
  cam->m_nDarkCols = 24;
  ServeImage(frame(5, 9));
  ASSERT_EQ(Read(), 0);
  EXPECT_EQ(Args("PoReadImage")[3], 56u * 4);
  for (int r = 0; r < 4; ++r)
    for (int i = 0; i < 32; ++i) {
      const uint8_t expect = i < 12 ? 5 : i >= 20 ? 9 : uint8_t(100 + i);
      ASSERT_EQ(g_Call.src[r * 32 + i], expect) << r << " " << i;
    }
  // NOISE_DKCOL set, no correction: each row is levelled by its dark columns (pedestal 48).
  struct Case {
    uint8_t a, b;
  } cases[] = {{20, 20}, {10, 41}};
  for (const Case& c : cases) {
    Make({.type = 8, .cfw2 = 20, .link = 1}, 32, 8, 32, 4);
    cam->m_nDarkCols = 24;
    S().NoiseDkCol = 1;
    ServeImage(frame(c.a, c.b));
    ASSERT_EQ(Read(), 0);
    for (int i = 0; i < 32; ++i) {
      // The dark level runs in a straight line from the left group to the right one, in whole
      // numbers. For 10 and 41 it rises by 1 a column, just like the image ramp, so each column
      // becomes 100 + 48 - 10 = 138. For 20 and 20 the ramp stays and starts at 128.
      const int dark = c.a + i * (c.b - c.a) / 31;
      const int v = 100 + i + 48;
      ASSERT_EQ(g_Call.src[i], uint8_t(std::min(v - dark, 255))) << int(c.a) << " " << i;
    }
  }
}

TEST_F(LegacyRead, FrameGrabberBackgroundGainAndOffset) {
  // A background gain other than 1024 takes the place of the 256 / (256 - d) rescaling. The offset
  // is added before the dark value is taken off, and the sum is limited to 0..255 first: 100 - 120
  // becomes 0, and 100 + 200 becomes 255, which then counts as full scale.
  struct Case {
    uint32_t bkgGain;
    int32_t offset;
    uint8_t v, d, expect;
  } cases[] = {
      {1536, 0, 100, 20, 120},  // 80 x 1536 >> 10
      {1024, 0, 100, 20, 86},   // the plain rescaling
      {1024, 30, 100, 20, 119}, // (130 - 20) x 256 / 236
      {1024, -120, 100, 0, 0},  // offset limited at 0
      {1024, 200, 100, 0, 255}, // and at 255
  };
  for (const Case& c : cases) {
    Make({.type = 6, .link = 1}, 32, 8, 32, 4);
    S().NoiseRed = 1;
    cam->m_nBkgGain = c.bkgGain;
    cam->m_nRawOffset = c.offset;
    cam->m_apNoise[0] = Frame8(c.d);
    ServeImage(std::vector<uint8_t>(128, c.v));
    ASSERT_EQ(Read(), 0);
    EXPECT_EQ(g_Call.src[5], c.expect) << c.bkgGain << " " << c.offset;
  }
  // Type 8 without dark columns repeats row 2 as row 0.
  Make({.type = 8, .cfw2 = 20, .link = 1}, 32, 8, 32, 4);
  // Row r is filled with r + 1, so the expected 3 at the start names row 2 as the source, and the
  // 2 in the next row shows that row 1 stays where it was.
  ServeImage(Bytes(128, [](size_t i) { return uint8_t(i / 32 + 1); }));
  ASSERT_EQ(Read(), 0);
  EXPECT_EQ(g_Call.src[0], 3);
  EXPECT_EQ(g_Call.src[32], 2);
}

// ---------------------------------------------------------------------------
// Eight-bit readers: text-protocol types 12-17
// ---------------------------------------------------------------------------

namespace {
// Builds the 1024-byte block that follows a frame. Byte 8 tells grey (0) from colour (1), and the
// width at bytes 289-290 is how the reader notices a half-width frame. It lies at an odd offset,
// hence the memcpy. The counting bytes from 300 on make a shifted copy show up in comparisons.
std::vector<uint8_t> Border(uint8_t sensorType, uint16_t width, uint8_t phase = 0) {
  std::vector<uint8_t> b(1024, 0);
  b[8] = sensorType;
  b[230] = phase;
  std::memcpy(&b[289], &width, 2);
  for (int i = 300; i < 1024; ++i) b[i] = uint8_t(i);
  return b;
}
}  // namespace

TEST_F(LegacyRead, QFHostBinningAndGrey) {
  // Four pixels are summed and halved: 10 + 20 + 30 + 40 = 100 gives 50, 800 / 2 is limited to
  // 255, and a sum of 1 is cut to 0.
  struct Case {
    uint8_t px[4];
    uint8_t expect;
  } cases[] = {{{200, 200, 200, 200}, 255}, {{10, 20, 30, 40}, 50}, {{0, 0, 0, 1}, 0}};
  for (const Case& c : cases) {
    Make({.type = 12, .link = 1}, 32, 8, 1, 1);
    S().Binning = 1;  // 2 x 2 region
    ServeDataThen(std::vector<uint8_t>(c.px, c.px + 4), Border(0, 2));
    ASSERT_EQ(Read(), 0);
    EXPECT_EQ(dst[0], c.expect);
    EXPECT_EQ(Args("PoReadData", 0)[0], 16u);  // four bytes a pixel are asked for
    EXPECT_EQ(Args("PoReadData", 1)[0], 1024u);
  }
  // A colour frame (B, G, R) becomes grey: 0.587 G + 0.299 R + 0.114 B.
  Make({.type = 12, .link = 1}, 32, 8, 2, 1);
  ServeDataThen({0, 255, 0, 10, 20, 30}, Border(1, 2));
  ASSERT_EQ(Read(), 0);
  // Green alone gives 255 x 0.587 = 149.7, cut to 149 and not rounded. The second pixel is 11.74 +
  // 8.97 + 1.14 = 21.85 and becomes 21.
  EXPECT_EQ(dst[0], 149);
  EXPECT_EQ(dst[1], uint8_t(20 * 0.587 + 30 * 0.299 + 10 * 0.114));
  // Colour kept as B, G, R for image format 2.
  Make({.type = 12, .link = 1}, 32, 8, 2, 1);
  S().ImgFormat = 2, S().PixDepth = 24;
  ServeDataThen({1, 2, 3, 4, 5, 6}, Border(1, 2));
  ASSERT_EQ(Read(), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dst[i], i + 1);
  ExpectLocksBalanced();
}

TEST_F(LegacyRead, QFHalfWidthFramesAreUpsampled) {
  // X = 4, Y = 4 received as two rows of two pixels.
  Make({.type = 13, .link = 1}, 32, 8, 4, 4);
  ServeDataThen({10, 30, 50, 90}, Border(0, 2));
  ASSERT_EQ(Read(), 0);
  // Within a row the gap is filled with the mean, (10 + 30) / 2 = 20, and the last pixel is
  // repeated. Downwards, rows 0 and 1 both show the first received row, row 2 is the mean of the
  // two, (10 + 50) / 2 = 30, and row 3 is the second.
  const uint8_t expect[4][4] = {{10, 20, 30, 30}, {10, 20, 30, 30}, {30, 45, 60, 60}, {50, 70, 90, 90}};
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst[r * 4 + x], expect[r][x]) << r << " " << x;
}

TEST_F(LegacyRead, QFFullFramePathAndBorderBlock) {
  // Types 15 and 17 hand over Bayer code 0 whatever the phase byte holds here. Types 12 and 14
  // reach the converter in this test with RecOption set, and take the code from the phase: 2 gives
  // 1 and 0 gives 3.
  struct Case {
    uint32_t type, q;
    int live;
    uint8_t phase;
    uint32_t bayer;
  } cases[] = {{15, 0, 1, 2, 0}, {17, 0, 0, 1, 0}, {12, 1, 0, 2, 1}, {14, 1, 0, 0, 3}};
  for (const Case& c : cases) {
    Make({.type = c.type, .link = 1}, 32, 8, 4, 2);
    S().RecOption = c.q;
    ServeDataThen(std::vector<uint8_t>(8, 42), Border(0, 4, c.phase));
    ASSERT_EQ(Read(0, c.live), 0);
    ASSERT_EQ(g_Call.calls, 1) << c.type;
    EXPECT_EQ(g_Call.bayer, c.bayer) << c.type;
    EXPECT_EQ(Args("PoReadData", 0)[0], 8u);
    uint8_t border[1024];
    ASSERT_EQ(cam->ReadBorderData(border, sizeof border), 0);
    EXPECT_EQ(std::vector<uint8_t>(border, border + 1024), Border(0, 4, c.phase));
  }
  // Raw mode: the frame's bytes followed by the border block.
  Make({.type = 15, .link = 1}, 32, 8, 4, 2);
  ServeDataThen(std::vector<uint8_t>(8, 42), Border(0, 4));
  ASSERT_EQ(Read(0, 0, 0, 1u), 0);
  EXPECT_TRUE(std::all_of(dst.begin(), dst.begin() + 8, [](uint8_t b) { return b == 42; }));
  EXPECT_TRUE(std::equal(dst.begin() + 8, dst.begin() + 8 + 1024, Border(0, 4).begin()));
  EXPECT_EQ(dst[8 + 1024], 0xEE);
  // A RAW recording: one image read of frame and border, rounded up to 512 bytes.
  Make({.type = 15, .link = 4}, 32, 8, 4, 2);
  // Frame and border are 8 + 1024 = 1032 bytes, which rounds up to 1536. Both come out of one
  // read, so the border must be found directly behind the frame.
  std::vector<uint8_t> rec(8, 42);
  const auto b = Border(0, 4, 3);
  rec.insert(rec.end(), b.begin(), b.end());
  ServeImage(rec);
  ASSERT_EQ(Read(), 0);
  EXPECT_EQ(Args("PoReadImage")[3], 1536u);
  EXPECT_EQ(std::vector<uint8_t>(cam->m_abBorder, cam->m_abBorder + 1024), b);
  EXPECT_EQ(Calls("PoReadData"), 0u);
}

TEST_F(LegacyRead, QFJpegReplyLengthIsBounded) {
  // The reply starts with its length in four bytes, which are delivered too, so 20 announced bytes
  // need a destination of 24. The 64-byte transfer has room for 60 behind the length; 61 is a bad
  // reply (10), not a short destination (13). With 0xFFFFFFFF, adding 4 in 32 bits would wrap to 3
  // and look small, so the bound must hold without that wrap.
  struct Case {
    uint32_t announced;
    uint64_t room;
    int expect;
  } cases[] = {{20, 24, 0}, {20, 23, 13}, {60, 1000, 0}, {61, 1000, 10}, {0xFFFFFFFFu, 1000, 10}};
  for (const Case& c : cases) {
    Make({.type = 12, .link = 1}, 32, 8, 4, 4);  // reply of 4 x 16 = 64 bytes
    S().Jpeg = 2;
    std::vector<uint8_t> reply(64, 0xAB);
    std::memcpy(reply.data(), &c.announced, 4);
    ServeData(reply);
    const auto before = dst;
    EXPECT_EQ(Read(0, 1, 0, 0, c.room), c.expect) << c.announced;
    if (c.expect == 0) {
      EXPECT_TRUE(std::equal(reply.begin(), reply.begin() + c.announced + 4, dst.begin()));
      EXPECT_EQ(dst[c.announced + 4], 0xEE);
      EXPECT_EQ(Args("PoReadData")[0], 64u);
    } else {
      EXPECT_EQ(dst, before);
    }
    ExpectLocksBalanced();
    TP(plugin, TpReset)();
  }
}

TEST_F(LegacyRead, QFReadFailures) {
  for (uint32_t nth : {0u, 1u}) {
    Make({.type = 12, .link = 1}, 32, 8, 4, 4);
    ServeDataThen(std::vector<uint8_t>(64, 1), Border(0, 4));
    // The results are used up in order. For nth = 1 a success goes in front, so the frame arrives
    // and the border read fails. Even then dst must stay untouched, which means nothing is
    // delivered until both reads are done.
    if (nth == 1) TP(plugin, TpQueueResult)("PoReadData", 1);
    TP(plugin, TpQueueResult)("PoReadData", 0);
    const auto before = dst;
    EXPECT_EQ(Read(), 10) << nth;
    EXPECT_EQ(dst, before);
    ExpectLocksBalanced();
    TP(plugin, TpReset)();
  }
}

TEST_F(LegacyRead, EthernetRowRotationsBySerialAndVariant) {
  auto right1 = [](const std::vector<uint8_t>& row) {
    std::vector<uint8_t> o(row.size());
    // Adding size - 1 before the modulo gives the index i - 1 without going below zero in unsigned
    // arithmetic; the last byte comes round to the front.
    for (size_t i = 0; i < row.size(); ++i) o[i] = row[(i + row.size() - 1) % row.size()];
    return o;
  };
  auto left1 = [](const std::vector<uint8_t>& row) {
    std::vector<uint8_t> o(row.size());
    for (size_t i = 0; i < row.size(); ++i) o[i] = row[(i + 1) % row.size()];
    return o;
  };
  // The turning depends on the serial number or on the variant: the first two cases reach the same
  // rule by one each. The fourth field of a type 3 case stays 0, where the serial alone decides.
  struct Case {
    uint32_t type, cfw, serial, variant;
    const char* rule;  // per data row: '=' kept, 'r' turned right, 'l' turned left
    bool copyTop;      // rows 0 and 1 become rows 2 and 3
  } cases[] = {
      {2, 10, 1, 1, "==rr", true},           {2, 10, 2404060155u, 0, "==rr", true},
      {2, 10, 2405060164u, 0, "rrrr", true}, {2, 10, 7, 2, "rrrr", true},
      {2, 10, 7, 0, "====", true},           {3, 42, 1303060044u, 0, "llll", false},
      {3, 42, 7, 0, "====", false},
  };
  for (const Case& c : cases) {
    Make({.type = c.type, .cfw = c.cfw, .giga = 1, .link = 1}, 32, 8, 32, 4);
    cam->m_EnumItem.SerialNumber = c.serial;
    cam->m_CameraFile.VendorByte211 = uint16_t(c.variant);
    const auto data = Bytes(32 * 4, [](size_t i) { return uint8_t(i + 1); });
    ServeData(data);
    ASSERT_EQ(Read(), 0);
    std::vector<std::vector<uint8_t>> rows;
    for (int r = 0; r < 4; ++r) {
      std::vector<uint8_t> row(data.begin() + 32 * r, data.begin() + 32 * (r + 1));
      rows.push_back(c.rule[r] == 'r' ? right1(row) : c.rule[r] == 'l' ? left1(row) : row);
    }
    // Done after the turning, so the top rows receive rows 2 and 3 in their turned form. With the
    // rule "==rr" the whole image therefore ends up turned, although two received rows were not.
    if (c.copyTop) rows[0] = rows[2], rows[1] = rows[3];
    // Type 3 images start at the second data row and repeat the first one last.
    const int first = c.type == 3 ? 1 : 0;
    for (int r = 0; r < 4; ++r) {
      const auto& expect = rows[c.type == 3 ? (r + first) % 4 : r];
      for (int i = 0; i < 32; ++i)
        ASSERT_EQ(g_Call.src[r * 32 + i], expect[i]) << "type " << c.type << " serial " << c.serial << " row " << r;
    }
  }
}

TEST_F(LegacyRead, QFHostBinningFactors) {
  // The sum of a block is divided by the factor: nine samples of 10 give 90 / 3 = 30, and 255 x 3
  // = 765 is where the limit begins. In a half-width frame one sample stands for four, so the
  // scale stays the same: one sample of 100 gives 400 / 2 = 200, and 10 + 20 + 30 + 40 at factor 4
  // gives 400 / 4 = 100.
  struct Case {
    uint32_t binning, roi;
    uint16_t borderWidth;  // half width when 2 x borderWidth = X
    std::vector<uint8_t> received;
    uint8_t expect;
  } cases[] = {
      {2, 1, 3, std::vector<uint8_t>(9, 10), 30},
      {2, 1, 3, std::vector<uint8_t>(9, 100), 255},  // 900 at or above 765
      {3, 1, 4, std::vector<uint8_t>(16, 10), 40},
      {3, 1, 4, std::vector<uint8_t>(16, 64), 255},  // 1024 at or above 1020
      {1, 1, 1, {100}, 200},                         // half width: doubled
      {1, 1, 1, {200}, 255},
      {3, 1, 2, {10, 20, 30, 40}, 100},              // half width: 2 x 2 sums
      {3, 1, 2, {100, 100, 100, 100}, 255},
  };
  for (const Case& c : cases) {
    Make({.type = 14, .link = 1}, 32, 8, c.roi, c.roi);
    S().Binning = c.binning;
    ServeDataThen(c.received, Border(0, c.borderWidth));
    ASSERT_EQ(Read(), 0);
    EXPECT_EQ(dst[0], c.expect) << "binning " << c.binning << " value " << int(c.received[0]);
  }
}

TEST_F(LegacyRead, FrameGrabberDarkColumnCorrectionAndPlusDuplicate) {
  // Dark columns with correction: pedestal 48, reference = dark frame + interpolated level.
  Make({.type = 8, .cfw2 = 20, .link = 1}, 32, 8, 32, 4);
  cam->m_nDarkCols = 24;
  S().NoiseDkCol = 1, S().NoiseRed = 1;
  cam->m_apNoise[0] = Frame8(5);
  std::vector<uint8_t> v;
  for (int r = 0; r < 4; ++r) {
    v.insert(v.end(), 24, 20);
    for (int i = 0; i < 32; ++i) v.push_back(uint8_t(100 + i));
  }
  ServeImage(v);
  ASSERT_EQ(Read(), 0);
  // Column 0 gives 100 + 48 - 20 - 5 = 123. The difference is not stretched by 256 / (256 - d)
  // here, unlike in the correction without dark columns.
  for (int i = 0; i < 32; ++i) ASSERT_EQ(g_Call.src[32 + i], uint8_t(100 + i + 48 - 20 - 5)) << i;
  EXPECT_EQ(cam->m_pDarkInUse, cam->m_apNoise[0]);
  // Plus mode with duplication: half the rows are read and the frame is appended to itself.
  Make({.type = 6, .link = 1}, 32, 8, 32, 4);
  cam->Active()->Plus = 1;
  cam->m_bPlusDuplicate = 1;
  // Two rows of 32 bytes are served for a region of four, so rows 2 and 3 of the converted frame
  // can come from nowhere but the copy.
  ServeImage(Bytes(64, [](size_t i) { return uint8_t(i); }));
  ASSERT_EQ(Read(), 0);
  EXPECT_EQ(Args("PoReadImage")[3], 64u);
  ASSERT_EQ(g_Call.height, 4u);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(g_Call.src[64 + i], g_Call.src[i]);
  // The generic reader rebuilds a Plus frame to full height.
  Make({.type = 5, .giga = 1, .link = 0}, 32, 8, 32, 4);
  cam->Active()->Plus = 1;
  ServeData(std::vector<uint8_t>(64, 50));
  ASSERT_EQ(Read(), 0);
  EXPECT_EQ(Args("PoReadData", 1)[0], 64u);  // after the stale-byte read
  EXPECT_EQ(g_Call.height, 4u);
}

TEST_F(LegacyRead, ZRaSensitivityFromCurrentConditionsFrame) {
  Make({.type = 1, .revision = 0}, kW, 8, kW, 4);
  S().RoiY = 1;
  S().NoiseRed = 1, S().NoiseApsc = 1;
  cam->m_apNoise[0] = reinterpret_cast<uint8_t*>(Frame16(0));
  cam->m_apCoeff[0] = Frame16(1024);
  // 400 x 1536 / 1024 = 600, while the regular frame of 1024 would have left 400, so the value
  // shows which of the two was applied. The pointer in use is one row into the frame because RoiY
  // is 1.
  cam->m_pCurPSC = Frame16(1536);
  ServeData(PackZRa(std::vector<uint16_t>(kW * 4, 400)));
  ASSERT_EQ(Read(), 0);
  EXPECT_EQ(g_Call.src[0], 600);
  EXPECT_EQ(cam->m_pPSCInUse, cam->m_pCurPSC + kW);
}

TEST_F(LegacyRead, LookupTableMapsTheEightBitImageInItsOwnBytes) {
  // The eight-bit readers deliver one byte a sample (three a pixel above 16 bits); the camera's
  // table (entries by channel depth) maps those bytes in place, never past the image.
  struct Case {
    uint32_t depth, format, pixelBytes, entries;
  } cases[] = {{8, 0, 1, 256}, {24, 2, 3, 256}, {20, 2, 3, 64}, {7, 0, 1, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    Make({.type = 2, .cfw = 12, .giga = 1, .link = 0}, 32, 8, 32, 4);
    S().PixDepth = c.depth, S().ImgFormat = c.format, S().Lut = 1;
    std::vector<uint16_t> table(4096);
    for (uint32_t i = 0; i < table.size(); ++i) table[i] = uint16_t((i * 7 + 3) % c.entries);
    ASSERT_EQ(port.ReadWriteLUT(1, table.data(), uint32_t(table.size())), 0u);
    ServeData(Bytes(32 * 4, [](size_t i) { return uint8_t(i * 5 + 1); }));
    const uint64_t n = 32 * 4 * c.pixelBytes;
    // A new vector replaces the large one so that no spare capacity lies behind the image. The
    // next Make brings dst back to its full size.
    dst = std::vector<uint8_t>(n, 0xEE);  // exactly the image: a write past it is caught by the sanitizer
    ASSERT_EQ(Read(0, 0, 0, 0, n), 0);
    const uint8_t* image = cam->m_pWorkB;  // the image before the table, as copied to dst
    for (uint64_t i = 0; i < n; ++i) {
      // Image bytes can be larger than a short table, so the index is limited to its last entry.
      // With 64 entries a byte of 200 uses entry 63, which holds (63 x 7 + 3) % 64 = 60.
      const uint32_t v = std::min<uint32_t>(image[i], c.entries - 1);
      ASSERT_EQ(dst[i], std::min<uint32_t>(table[v], c.entries - 1)) << "byte " << i;
    }
    ExpectLocksBalanced();
  }
}
