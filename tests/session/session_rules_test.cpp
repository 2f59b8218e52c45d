// Session-layer rules over a scripted driver: region-of-interest fitting, windows, rates
// and scales, low light, datagram sizes, frame requests and buffers, the display
// conversion and measurements, recorded segments and frame mapping, downloads and the texts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <string>

#include "FakeZr.h"
#include "KVNCamera.h"
#include "KVNCameraM.h"

namespace {

// Held in 64 bits to match the 64-bit start addresses it is compared with. The casts to uint32_t
// below lose nothing, since the largest size used is 1000 MiB, below 4 GiB.
constexpr uint64_t MiB = 1ull << 20;

// The scripted driver's state is reached through fake::S(). A test sets the answers it wants
// there, calls the camera, then reads the settings back or looks at the ordered log of driver
// calls. The camera starts unopened, so a test that needs an open one calls OpenType first.
struct Rules : ::testing::Test {
  QKVNCameraM cam;
  _ZR_ENUMITEM item{};

  // The scripted state outlives a single test, so answers and log entries left by an earlier one
  // have to go first.
  void SetUp() override { fake::Reset(); }

  // The driver's answers are in place before Open, and the maximum image size is set on the opened
  // camera. The 64 MiB live buffer and 1000 MiB memory are the base of the segment arithmetic
  // further down. A failed ASSERT here leaves only this helper, not the calling test.
  void OpenType(uint32_t type, uint32_t sub = 0, uint32_t maxW = 1280, uint32_t maxH = 1024) {
    fake::S().info[ZR_INFO_ROI_MIN] = {32, 8};
    fake::S().info[ZR_INFO_ROI_STEP] = {32, 8};
    fake::S().info[ZR_INFO_LIVE_BUF_SIZE] = {uint32_t(64 * MiB), 0};
    fake::S().info[ZR_INFO_MEMORY] = {uint32_t(1000 * MiB), 0};
    item.CameraID = 1;
    item.CameraType = type;
    item.SubModel = sub;
    std::strcpy(item.Name, "Cam1");
    ASSERT_EQ(ZR_ERROR_NONE, cam.Open(&item));
    cam.SetParameter(ZR_PARAM_MAX_WIDTH, maxW);
    cam.SetParameter(ZR_PARAM_MAX_HEIGHT, maxH);
    cam.SetParameter(ZR_PARAM_RESIZE_PCT, 100);
  }
  std::vector<std::string> Tail(size_t n) const {
    const auto& log = fake::S().log;
    return std::vector<std::string>(log.end() - long(std::min(n, log.size())), log.end());
  }
};

// Sizes go up to the next step and positions down. On type 9, width 70 becomes 96 and height 33
// becomes 40, while x 100 becomes 96 and y 101 becomes 100. Type 21 ignores the position asked
// for: (1280 - 640) / 2 = 320 and (1024 - 480) / 2 = 272. In the last case 1200 + 256 passes 1280,
// so x falls back to 1280 - 256 = 1024, and y to 1024 - 64 = 960.
TEST_F(Rules, RegionOfInterestFitsTheModel) {
  struct Case {
    uint32_t type;
    int x, y, w, h;
    int ex, ey, ew, eh;
  } cases[] = {
      {9, 100, 101, 70, 33, 96, 100, 96, 40},    // steps 32 x 8, x to 16, y to 2
      {9, 0, 0, 20, 8, 0, 0, 32, 8},             // minimum width
      {9, 0, 0, 1016, 16, 0, 0, 1016, 16},       // 1016 kept off type 10
      {10, 40, 9, 1016, 16, 32, 8, 1024, 16},    // type 10: stepped, x to 32, y to 8
      {21, 0, 0, 640, 480, 320, 272, 640, 480},  // type 21: centred
      {9, 1200, 1000, 256, 64, 1024, 960, 256, 64},
  };
  for (const Case& c : cases) {
    // A fresh log and a fresh camera for each case, so that no setting of the case before can
    // influence the fit or the log entries compared at the end.
    fake::Reset();
    QKVNCamera one;
    fake::S().info[ZR_INFO_ROI_MIN] = {32, 8};
    fake::S().info[ZR_INFO_ROI_STEP] = {32, 8};
    _ZR_ENUMITEM rec{};
    rec.CameraID = 1;
    rec.CameraType = c.type;
    ASSERT_EQ(ZR_ERROR_NONE, one.Open(&rec));
    one.SetParameter(ZR_PARAM_MAX_WIDTH, 1280);
    one.SetParameter(ZR_PARAM_MAX_HEIGHT, 1024);
    // SetROI takes its arguments by reference and writes the fitted values back, hence the copies
    // of the const case.
    int x = c.x, y = c.y, w = c.w, h = c.h;
    EXPECT_EQ(ZR_ERROR_NONE, one.SetROI(x, y, w, h));
    EXPECT_EQ(c.ex, x) << c.type << " " << c.w;
    EXPECT_EQ(c.ey, y) << c.type << " " << c.w;
    EXPECT_EQ(c.ew, w) << c.type << " " << c.w;
    EXPECT_EQ(c.eh, h) << c.type << " " << c.w;
    // Position cleared first, then the size, then the position.
    const auto& log = fake::S().log;
    // The six parameter writes must be the last entries in the log. With the position at 0 first,
    // a new size fits whatever the old position was; an old x of 1024, for example, would leave
    // room for only 256 of 1280 columns.
    const std::vector<std::string> tail(log.end() - 6, log.end());
    const std::vector<std::string> want = {"set 13=0", "set 14=0", "set 15=" + std::to_string(w),
                                           "set 16=" + std::to_string(h), "set 13=" + std::to_string(x),
                                           "set 14=" + std::to_string(y)};
    EXPECT_EQ(want, tail);
  }
}

TEST_F(Rules, WindowsInsideTheImage) {
  OpenType(10);
  int x = 0, y = 0, w = 0, h = 0;
  // An empty window becomes half the image in each direction, centred: 640 / 2 = 320 wide at (640
  // - 320) / 2 = 160, and 240 high at 120.
  QKVNCamera::ValidateROI(x, y, w, h, 640, 480);
  EXPECT_EQ(160, x);
  EXPECT_EQ(120, y);
  EXPECT_EQ(320, w);
  EXPECT_EQ(240, h);
  cam.SetParameter(ZR_PARAM_MAGNIFICATION, 10000);
  // The window is rewritten in place by each call, so it is set again before the next one.
  x = 0, y = 0, w = 40, h = 40;
  cam.ValidateMT(x, y, w, h, 1280, 1024);
  EXPECT_EQ(256, w);  // eight steps of 32
  x = 0, y = 0, w = 40, h = 40;
  // The same request of 40 ends at a single step of 32 here, so the eight-step minimum of
  // ValidateMT does not hold for this window.
  cam.ValidateAE(x, y, w, h, 1280, 1024);
  EXPECT_EQ(32, w);
  // A window at the right edge moves left to stay inside.
  x = 1270, y = 0, w = 300, h = 40;
  // Left alone, 1270 + 300 would reach 1570. Only the right bound is checked, not the exact
  // position chosen.
  cam.ValidateMT(x, y, w, h, 1280, 1024);
  EXPECT_LE(x + w, 1280);
  // No magnification known: taken as unity, no division by zero.
  cam.SetParameter(ZR_PARAM_MAGNIFICATION, 0);
  x = 0, y = 0, w = 40, h = 40;
  cam.ValidateAE(x, y, w, h, 1280, 1024);
  EXPECT_EQ(32, w);
}

// A rate is 1e9 over the period in nanoseconds, rounded: 3333333 gives 300. A period of 0 has no
// rate and reads as 100. So does 0x80000000, which is over two seconds and would otherwise come to
// less than half a frame per second.
TEST_F(Rules, RatesExposureAndLiveScale) {
  OpenType(22, 0, 1920, 1080);
  struct RateCase {
    uint32_t period;
    int fps;
  } rates[] = {{3333333, 300}, {0, 100}, {1000000000, 1}, {0x80000000u, 100}};
  for (const RateCase& c : rates) {
    cam.SetParameter(ZR_PARAM_PERIOD, c.period);
    EXPECT_EQ(c.fps, cam.GetRate()) << c.period;
  }
  // 1e9 / 250 = 4000000 ns. The rate of 0 that follows has no period, so the one already set must
  // survive it.
  cam.SetRate(250);
  EXPECT_EQ(4000000u, cam.GetParam(ZR_PARAM_PERIOD));
  cam.SetRate(0);
  EXPECT_EQ(4000000u, cam.GetParam(ZR_PARAM_PERIOD));
  // The shortest period depends on the settings handed to the driver, so the limit follows the ROI
  // set just below.
  fake::S().periodMin = [](const _ZR_SETTINGS* s) { return s->RoiWidth * s->RoiHeight * 2u; };
  int w = 640, h = 360;
  cam.SetROI(w, h);
  // CheckRate returns true only when it had to lower the rate, and it writes the allowed rate back
  // into its argument. 1e9 / 460800 is 2170.1, so 1000 passes and 5000 is cut to 2170.
  int fps = 1000;
  EXPECT_FALSE(cam.CheckRate(fps));  // 640 x 360 x 2 ns = 460.8 us: 2170 fps allowed
  fps = 5000;
  EXPECT_TRUE(cam.CheckRate(fps));
  EXPECT_EQ(2170, fps);
  // Live scale: display over ROI, between 36 and 100, even.
  struct Zoom {
    int enable, rw, rh, scale;
  } zooms[] = {{1, 2560, 1600, 36}, {1, 1024, 512, 78}, {0, 1024, 512, 100}, {1, 400, 300, 100}, {1, 0, 0, 100}};
  // The smaller of the two ratios counts. For 1024 x 512 in 800 x 600 they are 78 and 117, giving
  // 78. For 2560 x 1600 the width gives 31, which is raised to 36. 400 x 300 would give 200 and is
  // held to 100, and an ROI of 0 x 0 gives 100 instead of a division by zero.
  for (const Zoom& z : zooms) {
    cam.SetParameter(ZR_PARAM_ROIWIDTH, uint32_t(z.rw));
    cam.SetParameter(ZR_PARAM_ROIHEIGHT, uint32_t(z.rh));
    cam.SetOptimalImageZoom(z.enable, 800, 600);
    EXPECT_EQ(uint32_t(z.scale), cam.GetParam(ZR_PARAM_RESIZE_PCT)) << z.rw;
  }
}

// ComputeMaxRate answers for an ROI that is not the current one, so whatever it changes to ask the
// driver has to be put back. Both kinds of camera that report IsHD are tried: type 22, and type 9
// with sub-model 3.
TEST_F(Rules, MaxRateOfAnotherRoiLeavesTheSettingsAsTheyWere) {
  for (uint32_t sub : {0u, 3u}) {
    fake::Reset();
    QKVNCamera hd;
    fake::S().info[ZR_INFO_ROI_MIN] = {32, 8};
    fake::S().info[ZR_INFO_ROI_STEP] = {32, 8};
    _ZR_ENUMITEM rec{};
    rec.CameraID = 1;
    rec.CameraType = sub == 3 ? 9 : 22;
    rec.SubModel = sub;
    ASSERT_EQ(ZR_ERROR_NONE, hd.Open(&rec));
    ASSERT_EQ(1, hd.IsHD());
    hd.SetParameter(ZR_PARAM_MAX_WIDTH, 1920);
    hd.SetParameter(ZR_PARAM_MAX_HEIGHT, 1080);
    // The HD ROI, zoom and position are given values other than zero, so that a field cleared and
    // not restored would show in the comparison.
    hd.SetParameter(ZR_PARAM_HD_ROI, 1);
    hd.SetParameter(ZR_PARAM_HD_ZOOM, 4);
    hd.SetParameter(ZR_PARAM_FREE_ROI, 0);
    int x = 320, y = 180, w = 1280, h = 720;
    hd.SetROI(x, y, w, h);
    fake::S().periodMin = [](const _ZR_SETTINGS* s) { return s->RoiWidth * s->RoiHeight; };
    _ZR_SETTINGS before;
    // Copied as raw bytes because the check below is a memcmp over the whole structure; a plain
    // assignment need not carry padding bytes over.
    std::memcpy(&before, hd.Settings(), sizeof before);
    // The height of 350 is fitted to the step of 8 and becomes 352. The period is then 640 x 352 =
    // 225280 ns and the rate 4438.9, rounded to 4439.
    EXPECT_EQ(int(1e9 / (640.0 * 352) + 0.5), hd.ComputeMaxRate(640, 350, 2, 0, 1));
    EXPECT_EQ(0, std::memcmp(&before, hd.Settings(), sizeof before)) << "sub-model " << sub;
  }
}

// The list of fixed sizes depends on the type and, within a type, on the sub-model: type 9 has
// seven entries, but only two with sub-model 3.
TEST_F(Rules, FixedListsAndDigitalZoom) {
  struct Fixed {
    uint32_t type, sub;
    int count, w0, h0, kind0;
  } lists[] = {{22, 0, 3, 1920, 1080, 0}, {24, 0, 3, 1600, 1200, 0}, {9, 0, 7, 1504, 1128, 1},
               {9, 3, 2, 1920, 1080, 0},  {29, 1, 7, 2560, 1440, 2}, {26, 0, 8, 2560, 1440, 2},
               {7, 0, 0, 0, 0, 0}};
  for (const Fixed& f : lists) {
    fake::Reset();
    QKVNCamera one;
    _ZR_ENUMITEM rec{};
    rec.CameraID = 1;
    rec.CameraType = f.type;
    rec.SubModel = f.sub;
    one.Open(&rec);
    EXPECT_EQ(f.count, one.GetFixedRoiCount()) << f.type;
    int w = -1, h = -1, kind = -1;
    // Index 0 is valid exactly when the list has entries; type 7 has none and must report false.
    EXPECT_EQ(f.count > 0, one.GetFixedRoi(0, &w, &h, &kind)) << f.type;
    if (f.count) {
      EXPECT_EQ(f.w0, w);
      EXPECT_EQ(f.h0, h);
      EXPECT_EQ(f.kind0, kind);
    }
    // The count itself is the first index past the end.
    EXPECT_FALSE(one.GetFixedRoi(f.count, &w, &h, &kind)) << f.type;
  }
  OpenType(22, 0, 1920, 1080);
  int w = 1920, h = 1080;
  cam.SetROI(w, h);
  cam.SetParameter(ZR_PARAM_HD_ZOOM, 3);  // 200 %
  cam.SetParameter(ZR_PARAM_HD_ZOOM_X, 480);
  cam.SetParameter(ZR_PARAM_HD_ZOOM_Y, 270);
  int x = 0, y = 0;
  // The zoom window is the ROI divided by the zoom factor, placed at the stored zoom position.
  // Height goes the same way as width: 1080 x 100 / 200 + 1 = 541, and clearing bit 0 gives 540.
  cam.GetDigitalZoomROI(&x, &y, &w, &h);
  EXPECT_EQ(480, x);
  EXPECT_EQ(270, y);
  EXPECT_EQ(960, w);  // 1920 x 100 / 200 + 1, bit 0 cleared
  EXPECT_EQ(540, h);
  cam.SetParameter(ZR_PARAM_FREE_ROI, 1);
  // With FREE_ROI set, the zoom of 200 % left in the settings no longer counts and the full width
  // comes back.
  cam.GetDigitalZoomROI(&x, &y, &w, &h);
  EXPECT_EQ(1920, w);
  cam.ConvertDigitalZoomROI(4, &w, &h);
  EXPECT_EQ(640, w);
  EXPECT_EQ(360, h);
  x = 300, y = 150, w = 960, h = 540;
  // All four values scale by 640 / 1920, one third: 300 to 100, 150 to 50, 960 to 320 and 540 to
  // 180.
  cam.ConvertDigitalZoomROI(2, 0, &x, &y, &w, &h);  // 1920-wide frame to 640-wide
  EXPECT_EQ(100, x);
  EXPECT_EQ(50, y);
  EXPECT_EQ(320, w);
  EXPECT_EQ(180, h);
  EXPECT_EQ(0, cam.GetExtendedRoiCount());
}

// SetLowLight swaps between two sets of exposure and period. Entering keeps the normal pair of 1
// ms and 2 ms and starts with 30 ms and 33.3 ms. Leaving keeps the low-light exposure in use, here
// changed to 20 ms, and restores the normal pair, so the next entry finds 20 ms again.
TEST_F(Rules, LowLightAndDatagramSizes) {
  OpenType(22);
  cam.SetParameter(ZR_PARAM_EXPOSURE, 1000000);
  cam.SetParameter(ZR_PARAM_PERIOD, 2000000);
  cam.SetLowLight(1);
  EXPECT_EQ(30000000u, cam.GetParam(ZR_PARAM_EXPOSURE));
  EXPECT_EQ(33333333u, cam.GetParam(ZR_PARAM_PERIOD));
  cam.SetParameter(ZR_PARAM_EXPOSURE, 20000000);  // the operator's low-light exposure
  cam.SetLowLight(0);
  EXPECT_EQ(1000000u, cam.GetParam(ZR_PARAM_EXPOSURE));
  EXPECT_EQ(2000000u, cam.GetParam(ZR_PARAM_PERIOD));
  cam.SetLowLight(1);
  EXPECT_EQ(20000000u, cam.GetParam(ZR_PARAM_EXPOSURE));

  struct Dgr {
    uint32_t mtu;
    uint32_t index;
  } dgrs[] = {{1448, 0}, {2919, 0}, {2920, 1}, {4359, 1}, {4360, 2}, {8679, 4}, {8680, 5}, {65000, 5}};
  // With -1 the index is chosen from the adapter's MTU. The boundaries tested lie at 1480 plus
  // multiples of 1440: 2920 is one, 4360 two and 8680 five, and one byte less gives the index
  // below. Small MTUs stay at 0 and large ones at 5.
  for (const Dgr& d : dgrs) {
    cam.GetInfo()->AdapterMtu = d.mtu;
    cam.SetDatagramSize(-1);
    EXPECT_EQ(d.index, cam.GetParam(ZR_PARAM_DGR_SIZE)) << d.mtu;
  }
}

TEST_F(Rules, FrameRequestsNeverAnnounceMoreThanTheBuffer) {
  OpenType(22);
  struct Case {
    uint32_t depth, expMode;
    uint32_t frames;
    int32_t bytes;
  } cases[] = {{8, 0, 1, 10000}, {8, 3, 2, 40000}, {16, 0, 1, 20000}, {24, 3, 2, 120000}, {30, 3, 2, 240000}};
  // At 100 x 100 a single frame takes 10000 bytes at depth 8, 20000 at 16 and, by the table, 30000
  // at 24 and 60000 at 30. Exposure mode 3 asks for two frames and four times the single-frame
  // bytes, so depth 24 gives 120000.
  for (const Case& c : cases) {
    cam.SetParameter(ZR_PARAM_ROIWIDTH, 100);
    cam.SetParameter(ZR_PARAM_ROIHEIGHT, 100);
    cam.SetParameter(ZR_PARAM_PIX_DEPTH, c.depth);
    cam.SetParameter(ZR_PARAM_EXP_MODE, c.expMode);
    // Configure sizes the buffers from the current settings, so it has to follow the parameter
    // changes and come before the request is filled in.
    cam.Configure();
    ZR_FRAME f;
    cam.InitFrameStructure(f);
    EXPECT_EQ(c.frames, f.frameCount) << c.depth;
    EXPECT_EQ(c.bytes, f.bufferBytes) << c.depth;
    EXPECT_LE(size_t(f.bufferBytes), cam.RawBufferBytes()) << c.depth;
    EXPECT_EQ(cam.RawBuffer(), f.buffer);
  }
  // Settings changed after the buffers were sized: the request is held to the buffer and a
  // recorded-frame read that would not fit is refused.
  cam.SetParameter(ZR_PARAM_ROIWIDTH, 400);
  ZR_FRAME f;
  // Depth 30 and exposure mode 3 are still set from the last case. At four times the width the
  // same arithmetic would ask for 960000 bytes.
  cam.InitFrameStructure(f);
  EXPECT_LE(size_t(f.bufferBytes), cam.RawBufferBytes());
  EXPECT_EQ(ZR_ERROR_BUFFER_SMALL, cam.ReadMemory(0, 0));
  // An unchanged ROI keeps the buffers; a new one zero-fills new ones even when refused.
  cam.SetParameter(ZR_PARAM_ROIWIDTH, 100);
  cam.SetParameter(ZR_PARAM_EXP_MODE, 0);
  cam.SetParameter(ZR_PARAM_PIX_DEPTH, 8);
  cam.Configure();
  uint8_t* raw = cam.RawBuffer();
  cam.Configure();
  EXPECT_EQ(raw, cam.RawBuffer());
  // A mark in the old display buffer: without it, a buffer that was kept and not cleared could
  // still pass the zero check below.
  cam.DisplayBuffer()[5] = 9;
  fake::S().refreshResult = ZR_ERROR_RANGE;
  cam.SetParameter(ZR_PARAM_ROIWIDTH, 64);
  // The driver's refusal is returned to the caller, yet the buffers already have the new size of
  // 64 x 100.
  EXPECT_EQ(ZR_ERROR_RANGE, cam.Configure());
  EXPECT_EQ(64 * 100, cam.BufferPixels());
  for (int i = 0; i < 64 * 100 * 4; ++i) ASSERT_EQ(0, cam.DisplayBuffer()[i]);
}

// Samples are shifted down to 8 bits, and the second number takes that many bits off the shift,
// brightening the picture. Depth 12 shifts by 4, so 64 shows as 4; with 2 it shifts by 2 and shows
// 16, and 4095 becomes 1023 and is held at 255. Colour depths count three channels: 30 means 10
// bits each, so with 1 the shift is 1 and 200 shows as 100.
TEST_F(Rules, DisplayConversionByDepthAndIndex) {
  QKVNCamera c;
  struct Case {
    int depth, extra;
    uint16_t sample;
    uint8_t shown;
  } cases[] = {{12, 0, 4095, 255}, {12, 0, 64, 4}, {12, 2, 64, 16}, {12, 2, 1020, 255}, {12, 2, 4095, 255},
               {9, 2, 300, 255},   {10, 0, 1023, 255}, {36, 0, 4095, 255}, {30, 1, 200, 100}};
  for (const Case& k : cases) {
    // Three equal samples serve both kinds of depth: a colour pixel reads all three, a grey one
    // needs only the first.
    uint16_t src[3] = {k.sample, k.sample, k.sample};
    uint8_t dst[4] = {};
    c.ConvertToARGB(dst, src, 1, 1, k.depth, k.extra);
    EXPECT_EQ(k.shown, dst[0]) << k.depth << "/" << k.extra << "/" << k.sample;
    EXPECT_EQ(k.shown, dst[2]);
    EXPECT_EQ(255, dst[3]);
  }
  // Colour at 8 bits per channel is copied in the same byte order, with only the alpha byte added.
  const uint8_t bgr[3] = {10, 20, 30};
  uint8_t dst[4];
  c.ConvertToARGB(dst, bgr, 1, 1, 24, 0);
  EXPECT_EQ(10, dst[0]);
  EXPECT_EQ(20, dst[1]);
  EXPECT_EQ(30, dst[2]);
  EXPECT_EQ(255, dst[3]);
}

TEST_F(Rules, HistogramsCountEverySampleInRange) {
  // 12-bit samples in 1024 bins; a sample above the depth lands in the top bin.
  uint16_t samples[4] = {0, 4, 4095, 65535};
  _HISTO_TBL t;
  // Four sample values share a bin: 4 goes to bin 1, which starts at value 4, and 4095 goes to bin
  // 1023. 65535 would land far past the table and is held to bin 1023 as well, which makes the
  // count there 2.
  QKVNCamera::Histogram(reinterpret_cast<uint8_t*>(samples), 4, 1, 12, 1, 0, &t);
  EXPECT_EQ(1024, t.bins);
  EXPECT_EQ(4, t.pixels);
  EXPECT_EQ(4, t.value[1]);
  EXPECT_EQ(2, t.count[0] + t.count[1]);
  EXPECT_EQ(2, t.count[1023]);
  // 27-bit colour (9 per channel), one luma table: no negative shift.
  uint16_t colour[3] = {511, 511, 511};
  // Nine bits give only 512 bins, so scaling to 1024 would need a shift of 9 - 10. The luma
  // weights 82, 727 and 215 add up to 1024, so a white pixel of 511 stays at 511, the last bin.
  QKVNCamera::Histogram(reinterpret_cast<uint8_t*>(colour), 1, 1, 27, 1, 0, &t);
  EXPECT_EQ(512, t.bins);
  EXPECT_EQ(1, t.count[(82 * 511 + 727 * 511 + 215 * 511) >> 10]);
  int mean[3];
  double dev[3];
  const uint8_t grey[4] = {10, 20, 30, 40};
  // The squared distances from 25 are 225, 25, 25 and 225. Their sum divided by the four samples
  // is 125, with root 11.1803; dividing by three would give 12.91.
  QKVNCamera::Average(grey, 2, 2, 8, 1, mean, dev);
  EXPECT_EQ(25, mean[0]);
  EXPECT_NEAR(11.1803, dev[0], 1e-3);
}

// The gains bring red and blue up to green in 16.16 fixed point, in the order red, green, blue:
// 200 / 100 gives 2 x 65536 = 131072, green stays at 65536, and 200 / 50 gives 262144.
TEST_F(Rules, MeasurementsOnTheDisplayBuffer) {
  OpenType(22);
  cam.SetParameter(ZR_PARAM_ROIWIDTH, 64);
  cam.SetParameter(ZR_PARAM_ROIHEIGHT, 32);
  cam.SetParameter(ZR_PARAM_PIX_DEPTH, 24);
  cam.Configure();
  uint8_t* d = cam.DisplayBuffer();
  for (int i = 0; i < 64 * 32; ++i) {
    d[4 * i] = 50;       // blue
    d[4 * i + 1] = 200;  // green
    d[4 * i + 2] = 100;  // red
    d[4 * i + 3] = 255;
  }
  int gains[3] = {};
  ASSERT_EQ(1, cam.WhiteBalance(20, 16, gains));
  EXPECT_EQ(131072, gains[0]);
  EXPECT_EQ(65536, gains[1]);
  EXPECT_EQ(262144, gains[2]);
  double rgb[3];
  EXPECT_EQ(1, cam.GetAverageValuesFromARGB(5, 8, 16, rgb));  // x raised to 8: block from column 0
  EXPECT_EQ(0, cam.GetAverageValuesFromARGB(64 - 8, 16, 16, rgb));
  for (int i = 0; i < 64 * 32; ++i) d[4 * i] = 0;  // no blue: no finite gain
  EXPECT_EQ(0, cam.WhiteBalance(20, 16, gains));
  // Windows outside the image are refused rather than read.
  EXPECT_EQ(0, cam.ReadAverageValueFromARGB(60, 0, 16, 16, 64, 32));
  // Rows 30 to 45 would pass the height of 32, just as columns 60 to 75 pass the width of 64 in
  // the call before.
  EXPECT_EQ(0, cam.ReadAverageValueFromARGB(0, 30, 16, 16, 64, 32));
}

// The level is the absolute difference from the reference and is reported even when the mode does
// not fire. Mode 2 fires on a brighter picture and mode 3 on a darker one, while modes 1 and 4
// both fire at 130. A difference equal to the threshold of 30 is enough. An unknown mode such as 9
// gives 0 for both.
TEST_F(Rules, MotionTriggerAgainstItsReference) {
  OpenType(22);
  cam.SetParameter(ZR_PARAM_ROIWIDTH, 32);
  cam.SetParameter(ZR_PARAM_ROIHEIGHT, 16);
  cam.SetParameter(ZR_PARAM_PIX_DEPTH, 8);
  cam.Configure();
  auto fill = [&](uint8_t v) {
    for (int i = 0; i < 32 * 16; ++i) std::memset(cam.DisplayBuffer() + 4 * i, v, 3);
  };
  fill(100);
  // The reference is taken from the display buffer as it is now, so the buffer must be filled
  // first, and later checks must use the same window size.
  cam.ComputeMotionTriggerReference(4, 4, 8, 8);
  struct Case {
    uint8_t now;
    int mode;
    int fires, level;
  } cases[] = {{100, 1, 0, 0}, {100, 2, 0, 0}, {100, 3, 0, 0}, {100, 4, 0, 0}, {130, 1, 1, 30},
               {130, 2, 1, 30}, {130, 3, 0, 30}, {130, 4, 1, 30}, {70, 3, 1, 30}, {70, 2, 0, 30}, {130, 9, 0, 0}};
  for (const Case& c : cases) {
    fill(c.now);
    // Starts at a value no difference can have, so the check also proves that the level was
    // written.
    int level = -1;
    EXPECT_EQ(c.fires, cam.GetMotionTriggerCondition(c.mode, 30, 4, 4, 8, 8, level)) << int(c.now) << " " << c.mode;
    EXPECT_EQ(c.level, level) << int(c.now) << " " << c.mode;
  }
  int level = -1;
  // The reference holds 8 x 8 values, so a window of 8 x 4 cannot be compared with it. The call
  // answers 0 and leaves the level alone.
  EXPECT_EQ(0, cam.GetMotionTriggerCondition(1, 30, 4, 4, 8, 4, level));  // another window size
  EXPECT_EQ(-1, level);
  EXPECT_EQ(0, cam.GetMotionTriggerCondition(1, 30, 28, 4, 8, 8, level));  // off the image
  // Colour lumas reach 280: kept whole in the reference, so an unchanged white scene is 0.
  item.SensorType = 1;
  QKVNCamera colour;
  ASSERT_EQ(ZR_ERROR_NONE, colour.Open(&item));
  colour.SetParameter(ZR_PARAM_ROIWIDTH, 32);
  colour.SetParameter(ZR_PARAM_ROIHEIGHT, 16);
  colour.Configure();
  std::memset(colour.DisplayBuffer(), 255, 32 * 16 * 4);
  colour.ComputeMotionTriggerReference(0, 0, 8, 8);
  // A threshold of 1 makes the smallest error fire. Stored in a single byte, a luma of 280 would
  // come back as 24 or 255 and the unchanged scene would look like motion.
  EXPECT_EQ(0, colour.GetMotionTriggerCondition(4, 1, 0, 0, 8, 8, level));
  EXPECT_EQ(0, level);
}

// Recordings lie one after the other behind the 64 MiB live buffer. Before the first one, the free
// room is the frame capacity times the frame size, 234 x 4 = 936 MiB. The first recording takes
// 100 x 4 = 400 MiB, so the next starts at 464 and 1000 - 464 = 536 MiB remain.
TEST_F(Rules, SegmentsShareTheMemory) {
  OpenType(22);
  cam.SetParameter(ZR_PARAM_FRAMES, 100);
  cam.SetParameter(ZR_PARAM_PRE_TRIG, 10);
  cam.SetParameter(ZR_PARAM_FRAME_SIZE, uint32_t(4 * MiB));
  cam.SetParameter(ZR_PARAM_FRAME_CAP, 234);
  int freeMiB = 0, total = 0;
  cam.GetFreeMemory(freeMiB, total);
  EXPECT_EQ(936, freeMiB);
  EXPECT_EQ(936, total);
  ASSERT_EQ(1, cam.AddNewSegment());
  EXPECT_EQ(64 * MiB, cam.GetStartAddress());
  cam.GetFreeMemory(freeMiB, total);
  EXPECT_EQ(536, freeMiB);
  EXPECT_EQ(1000, total);
  // The next recording starts after the first; with room for 50 frames only, FRAMES and
  // PRE_TRIG are cut and the settings written.
  cam.SetParameter(ZR_PARAM_FRAMES, 80);
  cam.SetParameter(ZR_PARAM_PRE_TRIG, 60);
  // The division rounds down, so 50 frames fit with 36 bytes to spare and a 51st does not.
  // Rounding up would leave room for only 49.
  cam.SetParameter(ZR_PARAM_FRAME_SIZE, uint32_t(536 * MiB / 50));
  // Cleared so that the refresh call searched for below can only come from the second
  // AddNewSegment.
  fake::S().log.clear();
  ASSERT_EQ(2, cam.AddNewSegment());
  EXPECT_EQ(464 * MiB, cam.GetStartAddress());
  // AddNewSegment returns the new number of segments, while Segment counts from 0, so the second
  // recording is Segment(1).
  EXPECT_EQ(50, cam.Segment(1)->length());
  EXPECT_EQ(50, cam.Segment(1)->preTrigger());
  EXPECT_EQ(uint32_t(464 * MiB), cam.Segment(1)->configuration()->StartAddrLo);
  EXPECT_NE(fake::S().log.end(), std::find(fake::S().log.begin(), fake::S().log.end(), "call ZrRefreshCameraSettings"));
  // The second recording fills the memory; the first one's room ends where the second starts.
  EXPECT_TRUE(cam.isMemoryFull());
  EXPECT_EQ(50, cam.GetMaxFramesCount());
  ASSERT_EQ(ZR_ERROR_NONE, cam.SetCurrentSegment(0));
  EXPECT_EQ(100, cam.GetMaxFramesCount());
  EXPECT_EQ(100u, cam.GetParam(ZR_PARAM_FRAMES));  // the segment's settings are the camera's again
  ASSERT_EQ(ZR_ERROR_NONE, cam.SetCurrentSegment(1));
  _ACQ_INFO info;
  // A period of 0 in the stored configuration must give a rate of 0, not a division by zero.
  cam.Segment(1)->configuration()->PeriodNs = 0;
  ASSERT_TRUE(cam.GetSegmentInfo(1, &info));
  EXPECT_EQ(0, info.rate);
  EXPECT_FALSE(cam.GetSegmentInfo(2, &info));
}

TEST_F(Rules, ASegmentOfACameraWithoutKnownCapacityKeepsItsLength) {
  // A camera that reports no frame capacity (first segment) or no memory size (later ones):
  // the length and the frames before the trigger are recorded as set.
  OpenType(22);
  cam.SetParameter(ZR_PARAM_FRAMES, 100);
  cam.SetParameter(ZR_PARAM_PRE_TRIG, 30);
  cam.SetParameter(ZR_PARAM_FRAME_SIZE, uint32_t(MiB));
  cam.SetParameter(ZR_PARAM_FRAME_CAP, 0);
  fake::S().info[ZR_INFO_MEMORY] = {0, 0};
  for (int n = 1; n <= 2; ++n) {
    ASSERT_EQ(n, cam.AddNewSegment());
    // A capacity or memory size of 0 means unknown here, not that there is no room; cutting to it
    // would leave a recording of no frames.
    EXPECT_EQ(100, cam.Segment(n - 1)->length()) << n;
    EXPECT_EQ(30, cam.Segment(n - 1)->preTrigger()) << n;
    EXPECT_EQ(100u, cam.GetParam(ZR_PARAM_FRAMES));
    EXPECT_EQ(30u, cam.GetParam(ZR_PARAM_PRE_TRIG));
  }
}

// A recording is a ring, so its oldest frame can have any camera index. Logical frames count from
// that oldest frame and wrap at the recording's length.
TEST_F(Rules, LogicalFramesMapToCameraIndexes) {
  OpenType(22);
  cam.SetParameter(ZR_PARAM_REC_MODE, 1);
  cam.SetParameter(ZR_PARAM_FRAMES, 100);
  cam.SetParameter(ZR_PARAM_PRE_TRIG, 10);
  cam.SetParameter(ZR_PARAM_FRAME_SIZE, 4096);
  cam.SetParameter(ZR_PARAM_FRAME_CAP, 1000);
  cam.AddNewSegment();
  fake::S().triggerPosition = 3;
  ASSERT_EQ(ZR_ERROR_NONE, cam.InitAcquisitionVars(true));
  // The trigger sits at index 3 with 10 frames before it: 3 - 10 = -7, and adding the 100 frames
  // of the ring gives 93. The segment and its stored configuration must hold the same index.
  EXPECT_EQ(93, cam.CachedFirstIndex());
  EXPECT_EQ(93, cam.Segment(0)->firstFrameIndex());
  EXPECT_EQ(93u, cam.Segment(0)->configuration()->FirstFrameIdx);
  cam.SetFirstFrameIndex(90);
  int index = 0;
  uint64_t address = 0;
  struct Plain {
    int logical, index;
  } plain[] = {{0, 90}, {9, 99}, {10, 0}, {15, 5}, {99, 89}};
  // From 90, logical frame 9 is index 99 and frame 10 wraps to 0; the last one, 99, gives 189 -
  // 100 = 89, just before the oldest.
  for (const Plain& p : plain) {
    cam.MapFrame(p.logical, &index, &address);
    EXPECT_EQ(p.index, index) << p.logical;
    EXPECT_EQ(64 * MiB, address);
  }
  // BROC: sections of 10 frames, each with its own address and oldest frame.
  cam.SetParameter(ZR_PARAM_REC_MODE, 2);
  cam.SetParameter(ZR_PARAM_BROC_LEN, 10);
  // Ten sections for 100 frames at 10 each. Section s lies at 1000 + 100 x s, with its oldest
  // frame at 3 x s modulo 10.
  for (uint32_t s = 0; s < 10; ++s)
    fake::S().broc.push_back({uint32_t(1000 + s * 100), 0, (s * 3) % 10, 0});
  ASSERT_EQ(ZR_ERROR_NONE, cam.InitAcquisitionVars(true));
  // 25 / 10 selects section 2 with offset 5. That section starts at 1200 and its oldest frame is
  // 6, so the index wraps within the section to 1.
  cam.MapFrame(25, &index, &address);
  EXPECT_EQ(1200u, address);
  EXPECT_EQ((6 + 5) % 10, index);
  cam.MapFrame(3, &index, &address);
  EXPECT_EQ(1000u, address);
  EXPECT_EQ(3, index);
  // More sections than a segment holds: the read is held to 256.
  cam.SetParameter(ZR_PARAM_FRAMES, 5000);
  cam.SetParameter(ZR_PARAM_BROC_LEN, 1);
  // 5000 frames in sections of one would make 5000 sections. The log shows the number actually
  // asked of the driver.
  ASSERT_EQ(ZR_ERROR_NONE, cam.InitAcquisitionVars(true));
  EXPECT_EQ("broc 256", fake::S().log.back());
}

TEST_F(Rules, DeletingSegmentsKeepsTheCurrentRecording) {
  OpenType(22);
  cam.SetParameter(ZR_PARAM_FRAMES, 10);
  cam.SetParameter(ZR_PARAM_FRAME_SIZE, 4096);
  cam.SetParameter(ZR_PARAM_FRAME_CAP, 1000);
  // Formatting first drops the earlier recordings, so the same settings place the new three at the
  // same addresses; the comparisons with second and third below rely on it.
  auto three = [&] {
    cam.FormatMemory();
    for (int i = 0; i < 3; ++i) cam.AddNewSegment();
  };
  three();
  const uint64_t second = cam.Segment(1)->startAddress(), third = cam.Segment(2)->startAddress();
  ASSERT_TRUE(cam.DeleteSegment(2));  // the current last one: the one before becomes current
  EXPECT_EQ(1, cam.CurrentSegment());
  three();
  ASSERT_EQ(ZR_ERROR_NONE, cam.SetCurrentSegment(1));
  // Later segments move down one place, so the current number must drop from 1 to 0 to keep
  // meaning the same recording. The start address proves it.
  ASSERT_TRUE(cam.DeleteSegment(0));  // an earlier one: the same recording stays current
  EXPECT_EQ(0, cam.CurrentSegment());
  EXPECT_EQ(second, cam.GetStartAddress());
  EXPECT_EQ(third, cam.Segment(1)->startAddress());
  EXPECT_FALSE(cam.DeleteSegment(5));
  cam.FormatMemory();
  // Two more than the table holds: the count stops at 128 and the last segment, 127, is current.
  // Marking the current one saved therefore leaves the other 127 unsaved, and AreSegmentsSaved
  // stays false.
  for (int i = 0; i < 130; ++i) cam.AddNewSegment();
  EXPECT_EQ(128, cam.SegmentsCount());
  EXPECT_FALSE(cam.IsSegmentSaved(0));
  cam.SetCurrentSegmentSaved(true);
  EXPECT_TRUE(cam.IsSegmentSaved(127));
  EXPECT_FALSE(cam.AreSegmentsSaved());
}

// Even 128 recordings of 10 frames at 4096 bytes take only 5 MiB, so it is the number of segments
// that makes the memory full here, not their size.
TEST_F(Rules, AFullSegmentTableIsAFullMemory) {
  // Room for many more frames, but no further segment: the next arming would record over a
  // kept recording, so the memory counts as full.
  OpenType(22);
  cam.SetParameter(ZR_PARAM_FRAMES, 10);
  cam.SetParameter(ZR_PARAM_FRAME_SIZE, 4096);
  cam.SetParameter(ZR_PARAM_FRAME_CAP, 100000);
  for (int i = 0; i < 127; ++i) cam.AddNewSegment();
  ASSERT_EQ(127, cam.SegmentsCount());
  EXPECT_FALSE(cam.isMemoryFull());
  cam.AddNewSegment();
  ASSERT_EQ(128, cam.SegmentsCount());
  EXPECT_TRUE(cam.isMemoryFull());
}

// Adds a temporary download folder, removed with the fixture, and an open camera with buffers for
// a 16 x 16 frame at 8 bits.
struct Downloads : Rules {
  QTemporaryDir dir;
  QString root;
  void SetUp() override {
    // Has to come first: it resets the scripted driver and would wipe the answers that OpenType
    // puts there.
    Rules::SetUp();
    root = dir.path();
    OpenType(22);
    cam.SetParameter(ZR_PARAM_ROIWIDTH, 16);
    cam.SetParameter(ZR_PARAM_ROIHEIGHT, 16);
    cam.SetParameter(ZR_PARAM_PIX_DEPTH, 8);
    cam.Configure();
    // Kept last, as the folder test expects this call to be the latest entry in the driver's log.
    QKVNCamera::SetImagesFolder(root);
  }
  // A frame as the camera delivers it: a 4-byte count in the machine's byte order, then that many
  // data bytes. The data is a simple pattern starting at seed, which lets the written files be
  // told apart.
  static std::vector<uint8_t> Jpeg(uint32_t bytes, uint8_t seed) {
    std::vector<uint8_t> f(4 + bytes);
    std::memcpy(f.data(), &bytes, 4);
    for (uint32_t i = 0; i < bytes; ++i) f[4 + i] = uint8_t(seed + i);
    return f;
  }
};

TEST_F(Downloads, FoldersTakeTheNextFreeSuffixAndStayInside) {
  EXPECT_EQ("folder " + root.toStdString(), fake::S().log.back());
  // An empty name with the flag set stands for the camera's name, Cam1. That folder now exists, so
  // the download must go to Cam1(1).
  QDir().mkpath(root + "/Cam1");
  QString name;
  ASSERT_EQ(ZR_ERROR_NONE, cam.DownloadRawImage(0, 7, 0, 2, true, name));
  EXPECT_EQ(root + "/Cam1(1)/Image", cam.CurrentDownloadPath());
  // The folder is chosen at the first image of a download. Image 1 of 2 has to stay there and not
  // move on to Cam1(2), although Cam1(1) is now in use.
  ASSERT_EQ(ZR_ERROR_NONE, cam.DownloadRawImage(0, 8, 1, 2, true, name));
  EXPECT_EQ("download " + (root + "/Cam1(1)/Image").toStdString() + " 8 1/2", fake::S().log.back());
  // Every suffix taken: refused instead of writing over the last one.
  QDir().mkpath(root + "/X");
  for (int n = 1; n <= 255; ++n) QDir().mkpath(root + QString("/X(%1)").arg(n));
  name = "X";
  EXPECT_EQ(ZR_ERROR_PORT, cam.DownloadRawImage(0, 0, 0, 1, false, name));
  // Freeing the highest suffix shows that 255 itself may still be used and that the refusal above
  // came only from the lack of a free one.
  QDir(root + "/X(255)").removeRecursively();
  ASSERT_EQ(ZR_ERROR_NONE, cam.DownloadRawImage(0, 0, 0, 1, false, name));
  EXPECT_EQ(root + "/X(255)/Image", cam.CurrentDownloadPath());
  // Names with separators stay one level below the download folder.
  for (const char* bad : {"../evil", "/tmp/abs", "a/../../b"}) {
    name = bad;
    ASSERT_EQ(ZR_ERROR_NONE, cam.DownloadRawImage(0, 0, 0, 1, false, name)) << bad;
    // Going up twice from the Image path, past the recording's own folder, must end exactly at the
    // download folder.
    EXPECT_EQ(root, QFileInfo(QFileInfo(cam.CurrentDownloadPath()).path()).path()) << bad;
  }
  name = "..";
  // A bare parent reference leaves no usable folder name, so it is refused with the same code as a
  // missing free suffix.
  EXPECT_EQ(ZR_ERROR_PORT, cam.DownloadRawImage(0, 0, 0, 1, false, name));
  // No name: the date and time.
  name.clear();
  ASSERT_EQ(ZR_ERROR_NONE, cam.DownloadRawImage(0, 0, 0, 1, false, name));
  EXPECT_TRUE(QRegularExpression("/\\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d/Image$")
                  .match(cam.CurrentDownloadPath())
                  .hasMatch())
      << cam.CurrentDownloadPath().toStdString();
}

TEST_F(Downloads, JpegFramesAreWrittenByPosition) {
  fake::S().frames = {Jpeg(10, 1), Jpeg(20, 2), Jpeg(30, 3), Jpeg(40, 4), Jpeg(50, 5), Jpeg(60, 6)};
  QString name = "jpg";
  // All five failures fall on the first image, which must then succeed on its sixth attempt.
  fake::S().readFailures = 5;  // five failed reads, then a good one
  // Camera indexes run 5, 4, 3 while positions run 0, 1, 2, so a file numbered by camera index
  // would be noticed.
  for (int seq = 0; seq < 3; ++seq) ASSERT_EQ(ZR_ERROR_NONE, cam.DownloadJpegImage(0, 5 - seq, seq, 3, false, name));
  for (int seq = 0; seq < 3; ++seq) {
    QFile f(root + QString("/jpg/Image%1.jpg").arg(seq, 6, 10, QChar('0')));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << seq;
    const QByteArray data = f.readAll();
    const std::vector<uint8_t>& src = fake::S().frames[size_t(5 - seq)];
    // The 4-byte count in front of the frame is not part of the image and must not reach the file.
    ASSERT_EQ(int(src.size() - 4), data.size());
    EXPECT_EQ(0, std::memcmp(data.constData(), src.data() + 4, src.size() - 4));
  }
  // Six failures: the read's code, no file.
  fake::S().readFailures = 6;
  name = "fail";
  EXPECT_EQ(ZR_ERROR_TIMEOUT, cam.DownloadJpegImage(0, 0, 0, 1, false, name));
  EXPECT_FALSE(QFile::exists(root + "/fail/Image000000.jpg"));
  // A byte count beyond the buffer is refused, not read past it.
  std::vector<uint8_t> bad = Jpeg(8, 0);
  // Still positive as a signed 32-bit number, so a test for negative counts would not catch it; it
  // has to be compared with the buffer size.
  const uint32_t huge = 0x7FFFFFF0;
  std::memcpy(bad.data(), &huge, 4);
  fake::S().frames = {bad};
  name = "bad";
  EXPECT_EQ(ZR_ERROR_BUFFER_SMALL, cam.DownloadJpegImage(0, 0, 0, 1, false, name));
  // A frame that comes without JPEG data (byte count 0) is no image: the download fails and
  // leaves no empty file behind for a saved frame.
  fake::S().frames = {Jpeg(0, 0)};
  name = "empty";
  EXPECT_EQ(ZR_ERROR_HARDWARE, cam.DownloadJpegImage(0, 0, 0, 1, false, name));
  EXPECT_FALSE(QFile::exists(root + "/empty/Image000000.jpg"));
  cam.StartDownloadToHDMI(0, 10, 2, 5);
  EXPECT_EQ("call ZrVideoPlayback 1", fake::S().log.back());
  cam.StopDownloadToHDMI();
  EXPECT_EQ("call ZrVideoPlayback 0", fake::S().log.back());
}

// The camera no longer holds the recording (the driver refuses its frames with 15): the images
// written before stay and the download's result says so (15); a download that had written none
// has kept nothing (18).
TEST_F(Downloads, AJpegDownloadOfALostRecordingSaysWhetherImagesWereKept) {
  fake::S().frames = {Jpeg(10, 1), Jpeg(20, 2), Jpeg(30, 3)};
  fake::S().readFailureCode = ZR_ERROR_STATE;
  QString name = "lost";
  for (int seq = 0; seq < 2; ++seq) ASSERT_EQ(ZR_ERROR_NONE, cam.DownloadJpegImage(0, seq, seq, 3, false, name));
  // Six failures use up all attempts for this image, so the download ends with the third one
  // missing.
  fake::S().readFailures = 6;
  EXPECT_EQ(ZR_ERROR_STATE, cam.DownloadJpegImage(0, 2, 2, 3, false, name));
  EXPECT_EQ((QStringList{"Image000000.jpg", "Image000001.jpg"}), QDir(root + "/lost").entryList(QDir::Files, QDir::Name));
  // The failed download above consumed its failures, so they are set again for the next one.
  fake::S().readFailures = 6;
  name = "none";
  EXPECT_EQ(ZR_ERROR_NO_DATA, cam.DownloadJpegImage(0, 0, 0, 3, false, name));
  EXPECT_EQ(QStringList(), QDir(root + "/none").entryList(QDir::Files));
}

TEST_F(Rules, TextsAndAnnouncements) {
  struct Ann {
    const char* text;
    int ret, event, ip;
  } anns[] = {{"DETACHED_[10.0.0.5]", 1, 1, 0x0A000005},
              {"DISKSAVE_[192.168.1.20]", 1, 6, int(0xC0A80114u)},
              {"IDLEMODE", 1, 7, 0},
              {"HELLO_[10.0.0.5]", 0, 0, 0},
              {"DISCONNE_[300.1.1.1]", 1, 0, 0}};
  for (const Ann& a : anns) {
    int event = 9, ip = 9;
    EXPECT_EQ(a.ret, QKVNCamera::ConvertAnnouncementString(a.text, event, ip)) << a.text;
    EXPECT_EQ(a.event, event) << a.text;
    EXPECT_EQ(a.ip, ip) << a.text;
  }
  char out[64];
  struct Serial {
    int serial;
    const char* text;
  } serials[] = {{123456789, "01-2345-6789"}, {42, "00-0000-0042"}, {-1, "42-9496-7295"}};
  // The number is read as unsigned, padded to ten digits and split 2-4-4, so -1 is 4294967295 and
  // prints as 42-9496-7295.
  for (const Serial& s : serials) {
    QKVNCamera::FormatSerialNumber(s.serial, out);
    EXPECT_STREQ(s.text, out);
  }
  // IRIG time: the block read in IRIG sync mode, months walked from the day of the year.
  OpenType(22);
  cam.Configure();
  struct Irig {
    const char* year;
    const char* day;
    const char* text;
  } irigs[] = {{"12", "060", "IRIG: 2/29/2012 12.34.56.789.012"},
               {"13", "060", "IRIG: 3/1/2013 12.34.56.789.012"},
               {"13", "000", "IRIG: 1/1/2013 12.34.56.789.012"},
               {"13", "999", "IRIG: 12/665/2013 12.34.56.789.012"}};
  // Day 60 is 31 + 29 in the leap year 2012, February 29, but one day past February in 2013, March
  // 1. Day 0 counts as the first. Day 999 stays in December once the 334 days before it are taken
  // off, leaving 665.
  for (const Irig& g : irigs) {
    std::memset(fake::S().irig, 0, 128);
    // The mark at the start of the block says that it holds a time; the year, day and time follow
    // at offsets 8, 11 and 15.
    std::memcpy(fake::S().irig, "KVN", 3);
    std::memcpy(fake::S().irig + 8, g.year, 2);
    std::memcpy(fake::S().irig + 11, g.day, 3);
    std::memcpy(fake::S().irig + 15, "12:34:56:789:012", 16);
    // Sync mode must be set before the live read, because the time block is fetched along with
    // that read and GetIRIGString only formats what it brought.
    cam.SetSyncIn(5);
    cam.ReadLiveImage(100);
    char text[64];
    cam.GetIRIGString(text);
    EXPECT_STREQ(g.text, text);
  }
  // A block without the mark must give an empty text, not the time left over from the read before.
  std::memset(fake::S().irig, 0, 128);
  cam.ReadLiveImage(100);
  cam.GetIRIGString(out);
  EXPECT_STREQ("", out);
  EXPECT_EQ(ZR_ERROR_ARGUMENT, cam.CCCalibration(3, nullptr, nullptr));
  // The wrapper's own numbering is translated: its 1 reaches the driver as 3, as the log shows,
  // while its 3 is refused above.
  EXPECT_EQ(ZR_ERROR_NONE, cam.CCCalibration(1, nullptr, nullptr));
  EXPECT_EQ("calibrate 3", fake::S().log.back());
}

TEST_F(Rules, FirstPreviewAfterArmingReportsNoImage) {
  OpenType(22);
  cam.Configure();
  cam.StartCameraRec(64 * MiB, 100, 10, nullptr, 1, nullptr);
  // Arming sets a one-time state that this call uses up, so the second call, with nothing in
  // between, already returns 0.
  EXPECT_EQ(1, cam.LiveWhileRec());
  EXPECT_EQ(0, cam.LiveWhileRec());
}

}  // namespace
