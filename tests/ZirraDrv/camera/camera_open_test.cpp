// The camera object against the scriptable test plug-in: open and close, the identity and
// constants open builds, status, reset, announcements and the request-queue frame; and the
// pure rules of the driver functions (plug-in choice, RAW recording paths).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ImgService.h"
#include "Picwell.h"
#include "TestPluginClient.h"
#include "WPort.h"
#include "ZrCamera.h"
#include "ZrDriver.h"
#include "ZrQueue.h"

namespace {

// ---------------------------------------------------------------------------
// Plug-in choice and RAW paths
// ---------------------------------------------------------------------------

TEST(DriverRules, PluginChoiceForOpening) {
  // For link 1 and type 7 the grabber number makes the choice: 4 gives ZRPORTBF and 3 gives
  // ZRPORTEP. The type alone isn't enough elsewhere either, since type 9 goes to the USB plug-in
  // on link 0 and to the GE one on link 1, and type 19 changes plug-in between links 3 and 4.
  struct Case {
    uint32_t link, type, grabber;
    const char* plugin;
  } cases[] = {
      {1, 7, 4, "ZRPORTBF"},          {1, 7, 3, "ZRPORTEP"},         {0, 6, 1, "ZRPORTNI"},
      {2, 8, 0, "ZRPORTCL"},          {0, 9, 0, "ZrPortKUSB.dylib"}, {1, 9, 0, "ZrPortKGE.dylib"},
      {2, 26, 0, "ZrPortKGE.dylib"},  {0, 21, 0, "ZrPortKUSB.dylib"}, {1, 12, 0, "ZrPortQF.dylib"},
      {0, 14, 0, "ZrPortQF.dylib"},   {1, 15, 0, "ZrPortTW.dylib"},  {1, 17, 0, "ZrPortTW.dylib"},
      {1, 18, 0, "ZrPortPGE.dylib"},  {0, 23, 0, "ZrPortPGE.dylib"}, {1, 32, 0, "ZrPortPGE.dylib"},
      {0, 1, 0, "ZrPortUSB.dylib"},   {1, 5, 0, "ZRPORTGE"},         {2, 33, 0, "ZRPORTGE"},
      {3, 19, 0, "ZRPORTFLS"},        {4, 19, 0, "ZrPortRAW.dylib"}, {7, 1, 0, "ZrPortRAW.dylib"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(OpenPluginName(c.link, c.type, c.grabber), c.plugin)
        << "link " << c.link << " type " << c.type << " grabber " << c.grabber;
}

TEST(DriverRules, PluginChoiceForReconfiguring) {
  // Link 2 reaches the K family through USB here, unlike opening.
  struct Case {
    // There is no grabber column because PreConfigPluginName decides from link and type alone. Row
    // {2, 10} is the one that differs from opening, where link 2 with type 26 of the same family
    // gives ZrPortKGE.dylib.
    uint32_t link, type;
    const char* plugin;
  } cases[] = {{1, 9, "ZrPortKGE.dylib"},  {2, 10, "ZrPortKUSB.dylib"}, {0, 24, "ZrPortKUSB.dylib"},
               {1, 13, "ZrPortQF.dylib"},  {1, 16, "ZrPortTW.dylib"},   {1, 29, "ZrPortPGE.dylib"},
               {1, 3, "ZRPORTGE"}};
  for (const Case& c : cases) EXPECT_STREQ(PreConfigPluginName(c.link, c.type), c.plugin) << c.type;
}

TEST(DriverRules, RawRecordingPaths) {
  // The last path component becomes the name and the part before it the folder, after a trailing
  // separator or a closing rawfile.xml is dropped. Both slash styles count as separators. A path
  // with a single component comes back as the folder with an empty name, as "Run3" shows, while a
  // bare rawfile.xml or an empty path is refused.
  struct Case {
    const char* path;
    bool ok;
    const char* folder;
    const char* name;
  } cases[] = {
      {"/data/Shots/Run1", true, "/data/Shots", "Run1"},
      {"/data/Shots/Run1/", true, "/data/Shots", "Run1"},
      {"/data/Shots/Run1/rawfile.xml", true, "/data/Shots", "Run1"},
      {"C:\\Data\\Run2\\", true, "C:\\Data", "Run2"},
      {"C:\\Data\\Run2\\rawfile.xml", true, "C:\\Data", "Run2"},
      {"Run3", true, "Run3", ""},
      {"rawfile.xml", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    // The buffers start as "x" so that the empty name expected for "Run3" has to be written by the
    // call. A buffer left untouched would fail the comparison.
    char folder[1024] = "x", name[128] = "x";
    EXPECT_EQ(SplitRawPath(c.path, folder, sizeof folder, name, sizeof name), c.ok) << c.path;
    // A refused path promises nothing about the two buffers, so their contents are not compared.
    if (!c.ok) continue;
    EXPECT_STREQ(folder, c.folder) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
  }
  // A name longer than the record's name field is refused, not cut.
  std::string longName = "/data/" + std::string(200, 'a');
  // The folder part "/data" fits easily, so the 200 characters against a 128-byte name buffer are
  // the sole reason for refusal here.
  char folder[1024], name[128];
  EXPECT_FALSE(SplitRawPath(longName.c_str(), folder, sizeof folder, name, sizeof name));
}

// ---------------------------------------------------------------------------
// The camera object over the test plug-in
// ---------------------------------------------------------------------------

// Image-library stand-in that records the registrations and can refuse them.
struct ImgRecorder {
  // The service table takes a plain function pointer with no context argument, so the recorder's
  // state has to be static. It therefore outlives each test, and SetUp clears the counter and the
  // refusal switch before the next one.
  static inline std::atomic<int> initCalls{0};
  static inline std::atomic<int> refuse{0};
  static inline uint32_t lastId = 0, lastW = 0, lastH = 0;
  static int Initialize(uint32_t id, uint32_t w, uint32_t h, uint32_t) {
    ++initCalls;
    lastId = id;
    lastW = w;
    lastH = h;
    // The image library reports success as 1 and failure as 0, so a set refuse flag becomes a
    // failed initialisation. The call is counted and its arguments are stored in both cases.
    return refuse ? 0 : 1;
  }
};

// Builds the enumeration record handed to Open. Several tests depend on these constants: CameraID
// 0xA001 must arrive at the image library, and interface 3.1 must come out packed in
// m_nLinkFwVersion. Fields not set here are zero.
_ZR_ENUMITEMEX Item(uint32_t type, uint32_t sub = 0, uint32_t newDesign = 1) {
  _ZR_ENUMITEMEX item{};
  item.Item.Size = sizeof(_ZR_ENUMITEM);
  item.Item.CameraID = 0xA001;
  item.Item.CameraType = type;
  item.Item.SubModel = sub;
  item.Item.NewDesign = newDesign;
  item.Item.SerialNumber = 4711;
  item.Item.LinkType = ZR_LINK_ETHERNET;
  item.Item.CfwVersion = 130;
  item.Item.Cfw2Version = 100;
  item.Item.Revision = 2;
  item.InterfaceMajor = 3;
  item.InterfaceMinor = 1;
  return item;
}

// The index counts 16-bit words, so word 92 lands in bytes 184 and 185. There is no bounds check:
// the vector must already hold at least 2 * word + 2 bytes, which the 504-byte vendor blocks do
// for the words used here.
void PutU16(std::vector<uint8_t>& v, unsigned word, uint16_t value) { std::memcpy(&v[2 * word], &value, 2); }

class CameraObject : public ::testing::Test {
 protected:
  // The plug-in is reset before the port loads it, so each test starts from default answers. The
  // image service is copied and just its Initialize entry replaced, which leaves the other entries
  // as they were.
  void SetUp() override {
    ASSERT_TRUE(plugin.ok()) << plugin.path();
    TP(plugin, TpReset)();
    ZR_IMG_SERVICE s = ImgService();
    s.Initialize = &ImgRecorder::Initialize;
    ImgServiceSet(&s);
    ImgRecorder::initCalls = 0;
    ImgRecorder::refuse = 0;
    ASSERT_EQ(port.LoadPortLibrary("ZrPortPGE.dylib"), 1u);
  }
  // The camera is closed before the live objects are counted, because an open camera holds one
  // plug-in object. The plug-in reset comes last so that it can't hide a leak from that count.
  void TearDown() override {
    if (cam.IsOpen()) {
      EXPECT_EQ(cam.Close(), ZR_ERROR_NONE);
    }
    EXPECT_EQ(TP(plugin, TpGetLiveObjects)(), 0u);
    ImgServiceSet(nullptr);
    TP(plugin, TpReset)();
  }
  uint32_t Calls(const char* name) { return TP(plugin, TpCountCalls)(name); }
  // Value written by the nth PoWriteRegister to address, or -1 when none.
  int64_t RegisterWrite(uint32_t address, uint32_t nth = 0) {
    for (uint32_t i = 0, seen = 0;; ++i) {
      uint32_t args[2];
      if (TP(plugin, TpGetCallArgs)("PoWriteRegister", i, args, 2) < 0) return -1;
      if (args[0] == address && seen++ == nth) return args[1];
    }
  }

  // Declaration order matters: members are destroyed in reverse, so the camera goes first, then
  // the port it points to, then the plug-in behind both.
  tp::Plugin plugin{"ZrPortPGE"};
  CWPort port;
  CKvnCamera cam;
};

TEST_F(CameraObject, OpenBuildsTheCameraAndCloseReleasesIt) {
  _ZR_ENUMITEMEX item = Item(19);
  ASSERT_EQ(cam.Open(&item, &port), ZR_ERROR_NONE);
  EXPECT_TRUE(cam.IsOpen());
  EXPECT_EQ(cam.m_nState, ZR_STATE_IDLE);
  EXPECT_EQ(cam.m_pPort, &port);
  EXPECT_EQ(cam.m_nLinkFwVersion, (3u << 16) + 1u);
  EXPECT_EQ(cam.m_CameraFile.SensorPixels, cam.SensorWidth() * cam.SensorHeight());
  EXPECT_EQ(cam.m_CameraFile.VendorCount, 4u);  // vendor word 8 is 0
  EXPECT_EQ(cam.m_CameraFile.MinExposureNs, 999u);  // 1000 ns, lowered by 1
  EXPECT_EQ(cam.m_CameraFile.LatestFrameIndex, 0xFFFFFFFFu);
  EXPECT_EQ(cam.Active()->Size, ZR_SETTINGS_SIZE);
  EXPECT_EQ(std::memcmp(cam.Active(), &cam.m_DefaultSettings, sizeof(_ZR_SETTINGS)), 0);
  // The queue server and the three work buffers, and the image library's slot.
  EXPECT_NE(cam.m_hQueueThread, nullptr);
  ASSERT_NE(cam.m_pWorkA, nullptr);
  EXPECT_NE(cam.m_pWorkB, nullptr);
  EXPECT_NE(cam.m_pWorkC, nullptr);
  // The buffer size is a multiple of 24576 bytes and holds at least six bytes for each sensor
  // pixel. Code that changes the rounding must keep both properties.
  EXPECT_EQ(cam.m_nWorkBufferBytes % (6 * 4096), 0u);
  EXPECT_GE(cam.m_nWorkBufferBytes, 6ull * cam.SensorWidth() * cam.SensorHeight());
  EXPECT_EQ(ImgRecorder::initCalls, 1);
  EXPECT_EQ(ImgRecorder::lastId, 0xA001u);
  EXPECT_EQ(Calls("PoOpen"), 1u);
  // One live object in the plug-in stands for the open camera. The same count must be back to 0
  // after Close.
  EXPECT_EQ(TP(plugin, TpGetLiveObjects)(), 1u);

  EXPECT_EQ(cam.Close(), ZR_ERROR_NONE);
  EXPECT_FALSE(cam.IsOpen());
  EXPECT_EQ(cam.m_nState, ZR_STATE_CLOSED);
  EXPECT_EQ(cam.m_hQueueThread, nullptr);
  EXPECT_EQ(cam.m_hQueueSem, nullptr);
  EXPECT_EQ(cam.m_pWorkA, nullptr);
  EXPECT_EQ(Calls("PoClose"), 1u);
  EXPECT_EQ(TP(plugin, TpGetLiveObjects)(), 0u);

  // The same object opens again.
  ASSERT_EQ(cam.Open(&item, &port), ZR_ERROR_NONE);
  // The second Open must start a new queue thread, because Close ended the first one and cleared
  // its handle. PoOpen now counts 2 since the plug-in was not reset in between.
  EXPECT_NE(cam.m_hQueueThread, nullptr);
  EXPECT_EQ(Calls("PoOpen"), 2u);
}

TEST_F(CameraObject, RefusedOpenLeavesNothing) {
  struct Case {
    // Open error 6 has its own result, ZR_ERROR_PORT_OPEN. The others tried, including 0 for a
    // failure without a code, become the general hardware error.
    uint32_t error;
    ZR_ERROR result;
  } cases[] = {{6, ZR_ERROR_PORT_OPEN}, {3, ZR_ERROR_HARDWARE}, {0, ZR_ERROR_HARDWARE}};
  for (const Case& c : cases) {
    TP(plugin, TpSetResult)("PoOpen", 0);
    TP(plugin, TpSetOpenError)(c.error);
    _ZR_ENUMITEMEX item = Item(19);
    EXPECT_EQ(cam.Open(&item, &port), c.result) << c.error;
    EXPECT_FALSE(cam.IsOpen());
    EXPECT_EQ(cam.m_pPort, nullptr);
    EXPECT_EQ(cam.m_hQueueThread, nullptr);
    EXPECT_EQ(cam.m_pWorkA, nullptr);
    // The counters run over all three passes, so 0 here and for PoGetVendorInfo means that no
    // refused open got past PoOpen to read the camera or start the image library.
    EXPECT_EQ(ImgRecorder::initCalls, 0);
    EXPECT_EQ(Calls("PoGetVendorInfo"), 0u);
  }
}

TEST_F(CameraObject, RefusedImageLibraryFailsTheOpen) {
  ImgRecorder::refuse = 1;
  _ZR_ENUMITEMEX item = Item(19);
  EXPECT_EQ(cam.Open(&item, &port), ZR_ERROR_HARDWARE);
  EXPECT_FALSE(cam.IsOpen());
  EXPECT_EQ(cam.m_hQueueThread, nullptr);
  EXPECT_EQ(cam.m_pWorkA, nullptr);
  // The image library refuses after the port is already open, so Open has to undo its own work.
  // One PoClose and no live object show that the port was given back, and the checks above show
  // the same for the queue thread and the buffers.
  EXPECT_EQ(Calls("PoClose"), 1u);
  EXPECT_EQ(TP(plugin, TpGetLiveObjects)(), 0u);
}

TEST_F(CameraObject, SensorClockOfNewDesignCamerasWithoutFirmwareClock) {
  struct Case {
    uint32_t type, sub;
    uint16_t vendorClock;  // vendor word 92, x 10 kHz; 0 keeps the model's clock
    // The expected clock is a rate near the requested one, not the request itself. Vendor value
    // 17000 asks for 170000000 Hz and gives 166666666, while 18000 asks for 180000000 and gives
    // 185714286, so the result can fall on either side. Type 18 asking for 70000000 still gets
    // 90000000.
    uint32_t expected;
  } cases[] = {
      {9, 0, 0, 90000000},      {10, 0, 17000, 166666666}, {10, 0, 18000, 185714286},
      {10, 0, 12000, 127272727}, {20, 0, 15000, 200000000}, {20, 0, 9000, 90000000},
      {19, 0, 9500, 90000000},  {18, 1, 7000, 90000000},   {9, 2, 16000, 176470588},
  };
  for (const Case& c : cases) {
    TP(plugin, TpReset)();
    std::vector<uint8_t> vendor(504, 0);
    PutU16(vendor, 92, c.vendorClock);
    TP(plugin, TpSetVendorInfo)(vendor.data(), 504);
    _ZR_ENUMITEMEX item = Item(c.type, c.sub);
    ASSERT_EQ(cam.Open(&item, &port), ZR_ERROR_NONE) << c.type;
    EXPECT_EQ(cam.ClockHz(), c.expected) << "type " << c.type << " sub " << c.sub;
    cam.Close();
  }
  // The firmware's own clock wins: A x M x 1000000 / D from words 7 and 8.
  TP(plugin, TpReset)();
  uint32_t fw[32] = {};
  // With A = 100 in the upper half of word 7, M = 3 in the low byte of word 8 and D = 2 in the
  // byte above it, the clock is 100 x 3 x 1000000 / 2 = 150000000 Hz.
  fw[0] = 1;
  fw[7] = 100u << 16;
  fw[8] = (2u << 8) | 3u;  // D = 2, M = 3
  TP(plugin, TpSetFwInfo)(fw, sizeof fw);
  _ZR_ENUMITEMEX item = Item(19);
  ASSERT_EQ(cam.Open(&item, &port), ZR_ERROR_NONE);
  EXPECT_EQ(cam.ClockHz(), 150000000u);
}

TEST_F(CameraObject, LineWordAndDarkColumnRegister) {
  // Type 19 of the new design, vendor word 7 = 2 (dark-column correction on) and a tagged
  // line value at vendor byte 444.
  std::vector<uint8_t> vendor(504, 0);
  PutU16(vendor, 7, 2);
  // The upper half 0x5555 is the tag that marks the value as present, and the lower half 0x0460 is
  // the line word the camera must take.
  const uint32_t tagged = 0x55550460u;
  std::memcpy(&vendor[444], &tagged, 4);
  TP(plugin, TpSetVendorInfo)(vendor.data(), 504);
  _ZR_ENUMITEMEX item = Item(19);
  ASSERT_EQ(cam.Open(&item, &port), ZR_ERROR_NONE);
  EXPECT_EQ(cam.m_CameraFile.LineWord, 0x460u);
  // The line word sits in the upper half with the top bit set and 192 added below: 0x04600000,
  // then 0x84600000, then 0x846000C0. The comparison is made in 64 bits because this value is too
  // large for a signed 32-bit integer.
  EXPECT_EQ(RegisterWrite(712), int64_t{((0x460u << 16) | 0x80000000u) + 192});
  cam.Close();

  // Without dark columns no register 712, and the type's own line word.
  TP(plugin, TpReset)();
  PutU16(vendor, 7, 1);
  std::memset(&vendor[444], 0, 4);
  TP(plugin, TpSetVendorInfo)(vendor.data(), 504);
  ASSERT_EQ(cam.Open(&item, &port), ZR_ERROR_NONE);
  EXPECT_EQ(cam.m_CameraFile.LineWord, 1126u);
  EXPECT_EQ(RegisterWrite(712), -1);
}

TEST_F(CameraObject, RecordedDataAtOpenGivesFinishedState) {
  // The parameter is set before Open because the state is decided there: with recorded data
  // reported by the port, the camera starts as finished instead of idle.
  TP(plugin, TpSetPortParameter)(ZR_PARAM_PORT_RECORDED_DATA, 1);
  _ZR_ENUMITEMEX item = Item(19);
  ASSERT_EQ(cam.Open(&item, &port), ZR_ERROR_NONE);
  EXPECT_EQ(cam.m_nState, ZR_STATE_FINISHED);
  EXPECT_EQ(cam.m_bRecordedData, 1u);
}

TEST_F(CameraObject, StatusWhileAnotherThreadHoldsThePortLock) {
  _ZR_ENUMITEMEX item = Item(19);
  ASSERT_EQ(cam.Open(&item, &port), ZR_ERROR_NONE);
  std::mutex mu;
  std::condition_variable cv;
  bool locked = false, release = false;
  std::thread holder([&] {
    // The port lock is declared before the mutex guard, so at the end of the thread the mutex is
    // freed first and the port lock after it. While the thread waits on the condition, the mutex
    // is free but the port lock stays held.
    CKvnCamera::PortLock lock(cam, 10000);
    std::unique_lock<std::mutex> g(mu);
    locked = lock.Held();
    cv.notify_all();
    cv.wait(g, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> g(mu);
    cv.wait(g, [&] { return locked; });
  }
  // Both start at 9 so that the expected 1 and 0 must come from the call. A port locked elsewhere
  // is reported as busy with state 0 and no error, not as a failure.
  uint32_t busy = 9, state = 9;
  EXPECT_EQ(cam.GetStatus(&busy, &state, nullptr, nullptr, nullptr), ZR_ERROR_NONE);
  EXPECT_EQ(busy, 1u);
  EXPECT_EQ(state, 0u);

  // Reset and attach do not release a lock another thread holds.
  const uint32_t unlocks = TP(plugin, TpGetUnlockCount)();
  TP(plugin, TpSetResult)("PoReset", 0);  // ends the reset before it writes settings
  EXPECT_EQ(cam.Reset(), ZR_ERROR_HARDWARE);
  cam.Attach();
  EXPECT_EQ(TP(plugin, TpGetUnlockCount)(), unlocks);
  EXPECT_EQ(cam.GetStatus(&busy, &state, nullptr, nullptr, nullptr), ZR_ERROR_NONE);
  EXPECT_EQ(busy, 1u);
  {
    // The flag changes under the mutex so that the holder can't miss it between testing it and
    // going to sleep.
    std::lock_guard<std::mutex> g(mu);
    release = true;
  }
  cv.notify_all();
  holder.join();
  EXPECT_EQ(TP(plugin, TpGetUnlockCount)(), unlocks + 1);
}

TEST_F(CameraObject, StatusWords) {
  _ZR_ENUMITEMEX item = Item(19);
  ASSERT_EQ(cam.Open(&item, &port), ZR_ERROR_NONE);
  // Newer types: the state is the upper half of the status word, busy is bit 0.
  const uint32_t words[] = {0x00030001u, 0x00010000u};
  TP(plugin, TpScriptStatus)(words, 2);
  TP(plugin, TpSetPortParameter)(ZR_PARAM_PORT_WORD_1064, 1);
  TP(plugin, TpSetPortParameter)(ZR_PARAM_PORT_WORD_1063, 42);
  uint32_t busy = 0, state = 0, error = 7, playback = 0, blocks = 0;
  EXPECT_EQ(cam.GetStatus(&busy, &state, &error, &playback, nullptr), ZR_ERROR_NONE);
  EXPECT_EQ(busy, 1u);
  EXPECT_EQ(state, ZR_STATE_RECORDING);
  EXPECT_EQ(error, 20u);  // disk error 1 reads as 20
  EXPECT_EQ(playback, 42u);
  cam.m_bRecordedData = 1;
  cam.Active()->PropWrBlk = 12;
  EXPECT_EQ(cam.GetStatus(&busy, &state, nullptr, nullptr, &blocks), ZR_ERROR_NONE);
  EXPECT_EQ(busy, 0u);
  EXPECT_EQ(state, ZR_STATE_FINISHED);  // idle with recorded data
  EXPECT_EQ(blocks, 12u);

  // A failed status read with hardware error 2008: disconnected, result 0.
  TP(plugin, TpSetResult)("PoGetStatus", 0);
  TP(plugin, TpSetPortError)(2008);
  EXPECT_EQ(cam.GetStatus(&busy, &state, &error, nullptr, nullptr), ZR_ERROR_NONE);
  EXPECT_EQ(state, ZR_STATE_DISCONNECTED);
  EXPECT_EQ(error, 2008u);
  EXPECT_EQ(cam.m_nState, ZR_STATE_DISCONNECTED);
  // Any other hardware error is returned as the failure.
  TP(plugin, TpSetPortError)(2001);
  EXPECT_EQ(cam.GetStatus(&busy, &state, &error, nullptr, nullptr), ZR_ERROR_HARDWARE);
  EXPECT_EQ(state, 0u);
  // The busy pointer is required, unlike the error, playback and block pointers, which the calls
  // above leave null.
  EXPECT_EQ(cam.GetStatus(nullptr, &state, nullptr, nullptr, nullptr), ZR_ERROR_ARGUMENT);
}

TEST_F(CameraObject, AnnouncementsReachTheCallback) {
  struct Seen {
    std::mutex mu;
    std::vector<std::string> texts;
    static void Callback(void* ctx, char* text) {
      auto* self = static_cast<Seen*>(ctx);
      std::lock_guard<std::mutex> g(self->mu);
      self->texts.emplace_back(text);
    }
  } seen;
  _ZR_ENUMITEMEX item = Item(19);
  ASSERT_EQ(cam.Open(&item, &port), ZR_ERROR_NONE);
  EXPECT_EQ(cam.SetAnnouncementCallback(&Seen::Callback, &seen), ZR_ERROR_NONE);
  EXPECT_EQ(Calls("PoSetAnnouncementCallback"), 1u);
  // The plug-in's own announcement and the driver's formatted one.
  TP(plugin, TpAnnounce)("DISCONNE_[10.77.0.2]");
  // The address is printed from its highest byte down: 0xC0A8000A splits into C0, A8, 00 and 0A,
  // which gives 192.168.0.10.
  cam.SendAnnouncement("DISKSAVE", 0xC0A8000Au);
  cam.SendAnnouncement("RESTORED", 0xFFFFFFFFu);
  ASSERT_EQ(seen.texts.size(), 3u);
  EXPECT_EQ(seen.texts[0], "DISCONNE_[10.77.0.2]");
  EXPECT_EQ(seen.texts[1], "DISKSAVE_[192.168.0.10]");
  EXPECT_EQ(seen.texts[2], "RESTORED_[255.255.255.255]");

  // A plug-in that refuses the callback: 10, and the old callback stays.
  TP(plugin, TpSetResult)("PoSetAnnouncementCallback", 0);
  EXPECT_EQ(cam.SetAnnouncementCallback(nullptr, nullptr), ZR_ERROR_HARDWARE);
  // The stored pointer may change only after the plug-in accepts the new callback. Otherwise the
  // driver and the plug-in would announce to different places.
  EXPECT_EQ(cam.m_pfnAnnounce, &Seen::Callback);
  CKvnCamera unbound;
  EXPECT_EQ(unbound.SetAnnouncementCallback(&Seen::Callback, &seen), ZR_ERROR_HARDWARE);
  unbound.SendAnnouncement("DISKSAVE", 1);  // no callback: nothing happens
}

TEST_F(CameraObject, HardwareErrorCode) {
  _ZR_ENUMITEMEX item = Item(19);
  ASSERT_EQ(cam.Open(&item, &port), ZR_ERROR_NONE);
  TP(plugin, TpSetPortError)(2001);
  EXPECT_EQ(cam.GetHardwareErrorCode(), 2001u);
  EXPECT_EQ(Calls("PoReset"), 0u);
  TP(plugin, TpSetPortError)(3004);  // the frame grabber's error resets the port
  EXPECT_EQ(cam.GetHardwareErrorCode(), 3004u);
  EXPECT_EQ(Calls("PoReset"), 1u);
  CKvnCamera unbound;
  EXPECT_EQ(unbound.GetHardwareErrorCode(), 0u);
}

TEST_F(CameraObject, ResetAndAttach) {
  _ZR_ENUMITEMEX item = Item(19);
  ASSERT_EQ(cam.Open(&item, &port), ZR_ERROR_NONE);
  // The state is set by hand so that the return to idle is visible. It happens even when PoReset
  // fails, as the second call shows.
  cam.m_nState = ZR_STATE_FINISHED;
  cam.Reset();
  EXPECT_EQ(cam.m_nState, ZR_STATE_IDLE);
  EXPECT_EQ(cam.m_bFullWrite, 1u);
  TP(plugin, TpSetResult)("PoReset", 0);
  EXPECT_EQ(cam.Reset(), ZR_ERROR_HARDWARE);
  EXPECT_EQ(cam.m_nState, ZR_STATE_IDLE);

  EXPECT_EQ(cam.Attach(), ZR_ERROR_NONE);
  EXPECT_EQ(Calls("PoAttach"), 1u);
  TP(plugin, TpSetResult)("PoAttach", 0);
  EXPECT_EQ(cam.Attach(), ZR_ERROR_HARDWARE);
  // No unlock without a lock held by this thread.
  EXPECT_EQ(Calls("PoUnlock"), TP(plugin, TpGetLockCount)());

  CKvnCamera older;
  // This object was never opened and has no port. The type alone must lead to the not-supported
  // result.
  older.m_EnumItem.CameraType = 5;
  EXPECT_EQ(older.Attach(), ZR_ERROR_NOT_SUPPORTED);
}

// ---------------------------------------------------------------------------
// Request-queue frame
// ---------------------------------------------------------------------------

struct Completions {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<ZR_ERROR, uint32_t>> seen;
  std::atomic<bool> holdFirst{false};
  std::atomic<bool> inFirst{false};
  std::atomic<bool> releaseFirst{false};
  static void Callback(void* ctx, ZR_ERROR result, unsigned int flags) {
    auto* self = static_cast<Completions*>(ctx);
    // The exchange disarms the switch as it reads it, so one callback at most is held and later
    // ones pass straight through.
    if (self->holdFirst.exchange(false)) {
      self->inFirst = true;
      while (!self->releaseFirst) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The mutex is taken after the hold has ended, so a parked callback never blocks a test thread
    // that reads the results.
    std::lock_guard<std::mutex> g(self->mu);
    self->seen.emplace_back(result, flags);
    self->cv.notify_all();
  }
  // Returns the real number of completions instead of a yes or no. A timeout after 20 seconds thus
  // shows up as a count below n in the caller's comparison.
  size_t WaitFor(size_t n) {
    std::unique_lock<std::mutex> g(mu);
    cv.wait_for(g, std::chrono::seconds(20), [&] { return seen.size() >= n; });
    return seen.size();
  }
};

TEST_F(CameraObject, QueueServesEveryRequestAddedInARow) {
  _ZR_ENUMITEMEX item = Item(19);
  ASSERT_EQ(cam.Open(&item, &port), ZR_ERROR_NONE);
  Completions done;
  constexpr uint32_t kRequests = 200;
  // The low two flag bits ask for a callback on success and on failure, and the request's index
  // sits above bit 8. The last request carries 3 | (199 << 8) = 50947, and the flags must come
  // back unchanged for the order check.
  for (uint32_t i = 0; i < kRequests; ++i)
    ASSERT_EQ(cam.QueueAdd(QUEUE_WATCH, nullptr, &Completions::Callback, 3 | (i << 8), &done), ZR_ERROR_NONE);
  ASSERT_EQ(done.WaitFor(kRequests), kRequests);
  for (uint32_t i = 0; i < kRequests; ++i) EXPECT_EQ(done.seen[i].second >> 8, i);  // in order
  // Flags decide whether a result calls back: a request that asks only for the other kind
  // of result is served silently.
  const ZR_ERROR result = done.seen[0].first;
  Completions quiet;
  const uint32_t otherKind = result == ZR_ERROR_NONE ? kQueueCallOnFailure : kQueueCallOnSuccess;
  ASSERT_EQ(cam.QueueAdd(QUEUE_WATCH, nullptr, &Completions::Callback, otherKind, &quiet), ZR_ERROR_NONE);
  // This request is queued behind the silent one. Since requests are served in order, its callback
  // proves that the silent one has already been handled when quiet.seen is checked.
  ASSERT_EQ(cam.QueueAdd(QUEUE_WATCH, nullptr, &Completions::Callback, 3, &done), ZR_ERROR_NONE);
  EXPECT_EQ(done.WaitFor(kRequests + 1), kRequests + 1);
  EXPECT_TRUE(quiet.seen.empty());
  EXPECT_EQ(cam.QueueAdd(7, nullptr, nullptr, 0, nullptr), ZR_ERROR_ARGUMENT);
}

TEST_F(CameraObject, CloseCompletesQueuedRequestsAsAborted) {
  _ZR_ENUMITEMEX item = Item(19);
  ASSERT_EQ(cam.Open(&item, &port), ZR_ERROR_NONE);
  Completions done;
  done.holdFirst = true;
  // The first request's callback holds the server until close has begun.
  ASSERT_EQ(cam.QueueAdd(QUEUE_WATCH, nullptr, &Completions::Callback, 3, &done), ZR_ERROR_NONE);
  while (!done.inFirst) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(cam.QueueAdd(QUEUE_WATCH, nullptr, &Completions::Callback, 3, &done), ZR_ERROR_NONE);
  ASSERT_EQ(cam.QueueAdd(QUEUE_WATCH, nullptr, &Completions::Callback, 2, &done), ZR_ERROR_NONE);
  ASSERT_EQ(cam.QueueAdd(QUEUE_WATCH, nullptr, &Completions::Callback, 1, &done), ZR_ERROR_NONE);  // success only
  // Close runs on a second thread because this one still has to release the held callback, and the
  // server can't finish before that.
  std::thread closer([&] { EXPECT_EQ(cam.Close(), ZR_ERROR_NONE); });
  // The callback is released only after the stop flag is visible. Released earlier, the server
  // could serve the waiting requests normally instead of aborting them.
  while (!__atomic_load_n(&cam.m_bQueueStop, __ATOMIC_ACQUIRE))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  done.releaseFirst = true;
  closer.join();
  // Four requests were added but three call back: an abort counts as a failure, so the one with
  // flag 1 ends silently.
  ASSERT_EQ(done.seen.size(), 3u);
  EXPECT_NE(done.seen[0].first, ZR_ERROR_ABORTED);  // served before the close
  EXPECT_EQ(done.seen[1].first, ZR_ERROR_ABORTED);
  EXPECT_EQ(done.seen[2].first, ZR_ERROR_ABORTED);
  EXPECT_EQ(done.seen[2].second, 2u);
  EXPECT_EQ(cam.QueueAdd(QUEUE_WATCH, nullptr, nullptr, 0, nullptr), ZR_ERROR_HARDWARE);
}

TEST_F(CameraObject, AbortDropsQueuedRequestsWithoutCallingBack) {
  _ZR_ENUMITEMEX item = Item(19);
  ASSERT_EQ(cam.Open(&item, &port), ZR_ERROR_NONE);
  Completions done;
  done.holdFirst = true;
  ASSERT_EQ(cam.QueueAdd(QUEUE_WATCH, nullptr, &Completions::Callback, 3, &done), ZR_ERROR_NONE);
  while (!done.inFirst) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(cam.QueueAdd(QUEUE_WATCH, nullptr, &Completions::Callback, 3, &done), ZR_ERROR_NONE);
  // The server is still parked in the first callback, so all three later requests are waiting and
  // are dropped here. The first is already being served and keeps its completion.
  cam.QueueAbort();
  done.releaseFirst = true;
  EXPECT_EQ(done.WaitFor(1), 1u);
  EXPECT_EQ(cam.Close(), ZR_ERROR_NONE);
  // Counted after Close, because a request left in the queue would have been completed there as
  // aborted and, with flags 3, would have added an entry.
  EXPECT_EQ(done.seen.size(), 1u);
}

}  // namespace
