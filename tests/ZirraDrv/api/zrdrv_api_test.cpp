// The driver's C interface as an application uses it: libZirraDrv.so (a copy beside this
// program) with copies of the test plug-in under the real plug-in names in its Resources
// folder. Covers loading, discovery, opening and closing, the pre-open settings, the order
// of the export checks and their trace lines, announcements, and unloading with a camera
// still open.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "TestPluginClient.h"
#include "ZirraDrv.h"

namespace {

// Uses the driver through its exported C functions and checks both ends: return codes and trace
// lines at the front, the call logs of four test plug-ins at the back. A test usually describes a
// camera, hands it to the P family plug-in, has the driver scan for it and then opens it by its
// ID; the scan has to come first, because opening works from what was found. Each test starts with
// reset plug-ins, a loaded driver and no trace file, and ends with an unload that must leave no
// plug-in object alive.
constexpr uint32_t kPgeFilter = 0x80;

// The trace file of this run; lines are read back to check the export texts.
std::string TracePath() { return "/tmp/zrdrv_api_test_" + std::to_string(getpid()) + ".txt"; }

// Opened as binary so that the line ends arrive as written; the '\r' is then cut off by hand, as
// the messages are compared whole. Before the first line is written there is no file, and the list
// is empty.
std::vector<std::string> TraceLines() {
  std::vector<std::string> lines;
  std::ifstream in(TracePath(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Message part of a line: after the header "hh:mm:ss:000 IIII TAGTAG ".
std::string Message(const std::string& line) { return line.size() > 25 ? line.substr(25) : ""; }
// The time takes 12 characters and a space follows, so the ID stands at positions 13 to 16. A line
// too short to hold it gives an empty string.
std::string SourceId(const std::string& line) { return line.size() > 17 ? line.substr(13, 4) : ""; }

// Describes a camera for the fake discovery. Camera(0xA001, 19, 1, 100) is type 19 on link 1 with
// serial number 100 and the name "cam-100". Design and firmware are set to fixed values, which
// tests change afterwards where the driver's behaviour depends on them, for example to firmware 99
// or 112.
_ZR_ENUMITEMEX Camera(uint32_t id, uint32_t type, uint32_t link, uint32_t serial, uint32_t grabber = 0) {
  _ZR_ENUMITEMEX item{};
  item.Item.Size = sizeof(_ZR_ENUMITEM);
  item.Item.CameraID = id;
  item.Item.CameraType = type;
  item.Item.LinkType = link;
  item.Item.SerialNumber = serial;
  item.Item.NewDesign = 1;
  item.Item.CfwVersion = 130;
  item.Item.Revision = 2;
  item.Item.GrabberKind = grabber;
  std::snprintf(item.Item.Name, sizeof item.Item.Name, "cam-%u", serial);
  return item;
}

class DriverApi : public ::testing::Test {
 protected:
  // The plug-ins are reset before the driver is loaded, so their logs hold only what this test
  // causes. The old trace file goes before tracing is switched on.
  void SetUp() override {
    for (tp::Plugin* p : {&pge, &qf, &raw, &kge}) {
      ASSERT_TRUE(p->ok()) << p->path();
      TP(*p, TpReset)();
    }
    std::remove(TracePath().c_str());
    ASSERT_EQ(ZrLoadDriver(1), ZR_ERROR_NONE);
    ASSERT_EQ(ZrEnableDiagnosticTrace(nullptr, TracePath().c_str(), 1), ZR_ERROR_NONE);
  }
  // Runs after tests that left a camera open as well, so the unload has to close it; the live
  // objects are counted only after that. Tracing is switched off before its file is deleted.
  void TearDown() override {
    EXPECT_EQ(ZrUnloadDriver(), ZR_ERROR_NONE);
    ZrEnableDiagnosticTrace(nullptr, "", 0);
    std::remove(TracePath().c_str());
    for (tp::Plugin* p : {&pge, &qf, &raw, &kge}) EXPECT_EQ(TP(*p, TpGetLiveObjects)(), 0u) << p->path();
  }
  // Lists the cameras the P family plug-in's fake discovery was given.
  uint32_t Enumerate(std::vector<_ZR_ENUMITEM>& items) {
    // The count goes in as the capacity and comes back as the number of entries filled, and the
    // list is cut to that number.
    items.assign(8, _ZR_ENUMITEM{});
    uint32_t count = 8;
    EXPECT_EQ(ZrEnumCameras(items.data(), &count, kPgeFilter), ZR_ERROR_NONE);
    items.resize(count);
    return count;
  }
  // The text of the newest line without time, ID and tag, or an empty string when nothing has been
  // traced.
  std::string LastMessage() {
    const auto lines = TraceLines();
    return lines.empty() ? "" : Message(lines.back());
  }

  // Each name has a call log and scripted results of its own. This is what lets a test tell which
  // plug-in the driver picked, or make one fail while the others go on working.
  tp::Plugin pge{"ZrPortPGE"}, qf{"ZrPortQF"}, raw{"ZrPortRAW"}, kge{"ZrPortKGE"};
};

TEST_F(DriverApi, VersionAndPreLoad) {
  // Starting the build number at 9 makes the later 0 proof that it was written. Each output
  // pointer may be null, and the others are still filled.
  uint16_t major = 0, minor = 0, build = 9;
  EXPECT_EQ(ZrGetVersion(&major, &minor, nullptr), ZR_ERROR_NONE);
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 12);
  EXPECT_EQ(ZrGetVersion(nullptr, nullptr, &build), ZR_ERROR_NONE);
  EXPECT_EQ(build, 0);
  EXPECT_EQ(ZrPreLoadDriver(0, 5), ZR_ERROR_NONE);
  // The first argument is the key: 0 is accepted even with the value 5, while key 2 is out of
  // range.
  EXPECT_EQ(ZrPreLoadDriver(2, 1), ZR_ERROR_RANGE);
  // Neither writes a trace line.
  EXPECT_TRUE(TraceLines().empty());
}

TEST_F(DriverApi, ChecksComeInOrderAndEachExportTracesItsResult) {
  _ZR_ENUMITEM items[2];
  uint32_t zero = 0;
  ZR_HANDLE h = nullptr;
  // The lambdas capture nothing and so convert to plain function pointers. The count, items and
  // handle they need are passed in as arguments instead, which also lets the table be static.
  struct Case {
    const char* what;
    ZR_ERROR (*call)(uint32_t*, _ZR_ENUMITEM*, ZR_HANDLE*);
    ZR_ERROR result;
    const char* trace;  // null: no line
  };
  static const Case cases[] = {
      {"attach null", [](uint32_t*, _ZR_ENUMITEM*, ZR_HANDLE*) { return ZrAttach(nullptr); }, ZR_ERROR_NULL_HANDLE,
       "API: ZrAttach = 5"},
      {"reset null", [](uint32_t*, _ZR_ENUMITEM*, ZR_HANDLE*) { return ZrReset(nullptr); }, ZR_ERROR_NULL_HANDLE,
       "API: ZrReset = 5"},
      {"announce null",
       [](uint32_t*, _ZR_ENUMITEM*, ZR_HANDLE*) { return ZrSetAnnouncementCallback(nullptr, nullptr, nullptr); },
       ZR_ERROR_NULL_HANDLE, "API: ZrSetAnnouncementCallback = 5"},
      {"close null", [](uint32_t*, _ZR_ENUMITEM*, ZR_HANDLE*) { return ZrCloseCamera(nullptr); },
       ZR_ERROR_NULL_HANDLE, "API: ZrCloseCamera = 5"},
      {"notify null",
       [](uint32_t*, _ZR_ENUMITEM*, ZR_HANDLE*) { return ZrSetNotificationCallbackEx(nullptr, nullptr, nullptr); },
       ZR_ERROR_NULL_HANDLE, nullptr},
      {"enum null items", [](uint32_t* n, _ZR_ENUMITEM*, ZR_HANDLE*) { return ZrEnumCameras(nullptr, n, 0x80); },
       ZR_ERROR_ARGUMENT, nullptr},
      {"enum count 0", [](uint32_t* n, _ZR_ENUMITEM* it, ZR_HANDLE*) { return ZrEnumCameras(it, n, 0x80); },
       ZR_ERROR_ARGUMENT, nullptr},
      {"open null handle", [](uint32_t*, _ZR_ENUMITEM*, ZR_HANDLE*) { return ZrOpenCamera(0xA001, nullptr); },
       ZR_ERROR_ARGUMENT, "API: ZrOpenCamera = 7"},
      {"open unknown", [](uint32_t*, _ZR_ENUMITEM*, ZR_HANDLE* h) { return ZrOpenCamera(0xA0FF, h); },
       ZR_ERROR_NOT_FOUND, "API: ZrOpenCamera = 6"},
      {"raw null path", [](uint32_t*, _ZR_ENUMITEM*, ZR_HANDLE* h) { return ZrOpenRawCamera(nullptr, h); },
       ZR_ERROR_ARGUMENT, "API: ZrOpenRawCamera = 7"},
      {"raw side file only", [](uint32_t*, _ZR_ENUMITEM*, ZR_HANDLE* h) { return ZrOpenRawCamera("rawfile.xml", h); },
       ZR_ERROR_NOT_FOUND, "API: ZrOpenRawCamera = 6"},
      {"preconfig key 9",
       [](uint32_t*, _ZR_ENUMITEM*, ZR_HANDLE*) { return ZrPreConfigCamera(nullptr, 9, nullptr, nullptr); },
       ZR_ERROR_RANGE, "API: ZrPreConfigCamera (key 9) = 3"},
      {"preconfig port 0",
       [](uint32_t*, _ZR_ENUMITEM*, ZR_HANDLE*) { return ZrPreConfigCamera(nullptr, 4, nullptr, nullptr); },
       ZR_ERROR_RANGE, "API: ZrPreConfigCamera (key 4) = 3"},
      {"preconfig folder null",
       [](uint32_t*, _ZR_ENUMITEM*, ZR_HANDLE*) { return ZrPreConfigCamera(nullptr, 6, nullptr, nullptr); },
       ZR_ERROR_RANGE, "API: ZrPreConfigCamera (key 6) = 3"},
      {"preconfig unknown camera",
       [](uint32_t*, _ZR_ENUMITEM*, ZR_HANDLE*) {
         // With key 0 the first argument is a camera ID carried in a pointer, not an address to
         // read from.
         return ZrPreConfigCamera(reinterpret_cast<void*>(uintptr_t{0xA0FF}), 0, nullptr, nullptr);
       },
       ZR_ERROR_NOT_FOUND, "API: ZrPreConfigCamera (key 0) = 6"},
      {"preconfig QF read null",
       [](uint32_t*, _ZR_ENUMITEM*, ZR_HANDLE*) { return ZrPreConfigCamera(nullptr, 5, nullptr, nullptr); },
       ZR_ERROR_ARGUMENT, "API: ZrPreConfigCamera (key 5) = 7"},
  };
  for (const Case& c : cases) {
    // Counting around each call shows that an export writes exactly one line, or none where the
    // table has null.
    const size_t before = TraceLines().size();
    EXPECT_EQ(c.call(&zero, items, &h), c.result) << c.what;
    const auto lines = TraceLines();
    if (!c.trace) {
      EXPECT_EQ(lines.size(), before) << c.what;
      continue;
    }
    ASSERT_EQ(lines.size(), before + 1) << c.what;
    EXPECT_EQ(Message(lines.back()), c.trace) << c.what;
    // The two ZrOpenCamera cases show the ID they were asked for, even though no camera was
    // opened. The others show FFFF, including the pre-configuration that names camera A0FF. The
    // conversion to std::string makes this a comparison of text and not of pointers.
    EXPECT_EQ(SourceId(lines.back()), c.what == std::string("open null handle") ? "A001"
                                      : c.what == std::string("open unknown")   ? "A0FF"
                                                                                : "FFFF")
        << c.what;
  }
  EXPECT_EQ(TP(pge, TpCountCalls)("PoEnumerate"), 0u);  // nothing above scanned
}

TEST_F(DriverApi, EnumerateCopiesAtMostTheCapacity) {
  for (uint32_t i = 0; i < 3; ++i) {
    _ZR_ENUMITEMEX cam = Camera(0xA001 + i, 19, 1, 100 + i);
    TP(pge, TpAddCamera)(&cam);
  }
  // One element more than the capacity given to the driver, and all zeros, so a write past the
  // capacity would show as a serial number in items[2].
  _ZR_ENUMITEM items[3] = {};
  uint32_t count = 2;
  EXPECT_EQ(ZrEnumCameras(items, &count, kPgeFilter), ZR_ERROR_NONE);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(items[0].SerialNumber, 100u);
  EXPECT_EQ(items[1].SerialNumber, 101u);
  EXPECT_EQ(items[2].SerialNumber, 0u);
  // The trace reports the 2 cameras that were copied, not the 3 that the plug-in listed.
  EXPECT_EQ(LastMessage(), "API: ZrEnumCameras (Flt:00000080) found 2 cameras = 0");
}

TEST_F(DriverApi, OpenCloseAndOpenAgain) {
  _ZR_ENUMITEMEX cam = Camera(0xA001, 19, 1, 100);
  TP(pge, TpAddCamera)(&cam);
  std::vector<_ZR_ENUMITEM> items;
  ASSERT_EQ(Enumerate(items), 1u);

  ZR_HANDLE h = nullptr;
  ASSERT_EQ(ZrOpenCamera(0xA001, &h), ZR_ERROR_NONE);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(LastMessage(), "API: ZrOpenCamera = 0");
  EXPECT_EQ(SourceId(TraceLines().back()), "A001");
  EXPECT_EQ(TP(pge, TpGetLiveObjects)(), 1u);
  // Opening it again, with no new scan in between: in use.
  ZR_HANDLE second = nullptr;
  // The list from the scan dates from before the first open, so the refusal has to come from the
  // driver's own record of open cameras.
  EXPECT_EQ(ZrOpenCamera(0xA001, &second), ZR_ERROR_IN_USE);
  EXPECT_EQ(second, nullptr);
  // A rescan lists it as in use; still refused.
  ASSERT_EQ(Enumerate(items), 1u);
  EXPECT_EQ(items[0].InUse, 1u);
  EXPECT_EQ(ZrOpenCamera(0xA001, &second), ZR_ERROR_IN_USE);

  EXPECT_EQ(ZrAttach(h), ZR_ERROR_NONE);
  EXPECT_EQ(LastMessage(), "API: ZrAttach = 0");
  // Which result the reset gives is left open; the trace only has to show the same number that the
  // caller got.
  const ZR_ERROR reset = ZrReset(h);
  EXPECT_EQ(LastMessage(), "API: ZrReset = " + std::to_string(reset));

  EXPECT_EQ(ZrCloseCamera(h), ZR_ERROR_NONE);
  EXPECT_EQ(LastMessage(), "API: ZrCloseCamera = 0");
  EXPECT_EQ(TP(pge, TpGetLiveObjects)(), 0u);
  // The last scan still says "in use"; the camera is closed, so it opens again.
  ASSERT_EQ(ZrOpenCamera(0xA001, &h), ZR_ERROR_NONE);
  // Two successful opens make two calls. The refused attempts in between were turned away without
  // reaching the plug-in.
  EXPECT_EQ(TP(pge, TpCountCalls)("PoOpen"), 2u);
  EXPECT_EQ(ZrCloseCamera(h), ZR_ERROR_NONE);
}

TEST_F(DriverApi, PluginChosenByLinkAndType) {
  // All listed through the P family's discovery, each opened through its own plug-in.
  _ZR_ENUMITEMEX cams[] = {Camera(0xA001, 12, 1, 1), Camera(0xA002, 9, 1, 2), Camera(0xA003, 19, 4, 3),
                           Camera(0xA004, 7, 1, 4, 3), Camera(0xA005, 19, 1, 5)};
  for (auto& c : cams) TP(pge, TpAddCamera)(&c);
  std::vector<_ZR_ENUMITEM> items;
  ASSERT_EQ(Enumerate(items), 5u);
  // The link can outweigh the type: 0xA003 and 0xA005 are both type 19, but link 4 sends the first
  // to the RAW plug-in while the second goes to the P family. 0xA004 has type 7 with grabber kind
  // 3 and needs a plug-in that is not there.
  struct Case {
    uint32_t id;
    tp::Plugin* plugin;
    ZR_ERROR result;
  } cases[] = {{0xA001, &qf, ZR_ERROR_NONE},
               {0xA002, &kge, ZR_ERROR_NONE},
               {0xA003, &raw, ZR_ERROR_NONE},
               {0xA004, nullptr, ZR_ERROR_HARDWARE},  // "ZRPORTEP": no such plug-in
               {0xA005, &pge, ZR_ERROR_NONE}};
  for (const Case& c : cases) {
    // Cleared for each camera, so that the counts below belong to this one open. With a null
    // plug-in in the table no pointer matches, and all four must show no PoOpen at all.
    for (tp::Plugin* p : {&pge, &qf, &raw, &kge}) TP(*p, TpClearLog)();
    ZR_HANDLE h = nullptr;
    EXPECT_EQ(ZrOpenCamera(c.id, &h), c.result) << std::hex << c.id;
    for (tp::Plugin* p : {&pge, &qf, &raw, &kge})
      EXPECT_EQ(TP(*p, TpCountCalls)("PoOpen"), p == c.plugin ? 1u : 0u) << std::hex << c.id << " " << p->path();
    if (c.result == ZR_ERROR_NONE) {
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(ZrCloseCamera(h), ZR_ERROR_NONE);
    } else {
      EXPECT_EQ(h, nullptr);
    }
  }
}

TEST_F(DriverApi, RefusedOpenGives19AndKeepsNothing) {
  _ZR_ENUMITEMEX cam = Camera(0xA001, 19, 1, 100);
  TP(pge, TpAddCamera)(&cam);
  std::vector<_ZR_ENUMITEM> items;
  ASSERT_EQ(Enumerate(items), 1u);
  // A result of 0 makes the plug-in's open fail, here with error 6. The application gets the
  // driver's own ZR_ERROR_PORT_OPEN, 19, and not the plug-in's number.
  TP(pge, TpSetResult)("PoOpen", 0);
  TP(pge, TpSetOpenError)(6);
  ZR_HANDLE h = nullptr;
  EXPECT_EQ(ZrOpenCamera(0xA001, &h), ZR_ERROR_PORT_OPEN);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(LastMessage(), "API: ZrOpenCamera = 19");
  // Not kept as open: it opens once the plug-in lets it.
  TP(pge, TpClearResult)("PoOpen");
  ASSERT_EQ(ZrOpenCamera(0xA001, &h), ZR_ERROR_NONE);
  EXPECT_EQ(ZrCloseCamera(h), ZR_ERROR_NONE);
}

TEST_F(DriverApi, AnnouncementTextsReachTheApplication) {
  // Finds its object through the context pointer, since a C callback has no other way to reach it.
  // The text is copied into a string, so it need not stay valid after the call. The object has to
  // outlive the registration, and the camera is closed while it is still in scope.
  struct Seen {
    std::mutex mu;
    std::vector<std::string> texts;
    static void Callback(void* ctx, char* text) {
      auto* self = static_cast<Seen*>(ctx);
      std::lock_guard<std::mutex> g(self->mu);
      self->texts.emplace_back(text);
    }
  } seen;
  _ZR_ENUMITEMEX cam = Camera(0xA001, 19, 1, 100);
  TP(pge, TpAddCamera)(&cam);
  std::vector<_ZR_ENUMITEM> items;
  ASSERT_EQ(Enumerate(items), 1u);
  ZR_HANDLE h = nullptr;
  ASSERT_EQ(ZrOpenCamera(0xA001, &h), ZR_ERROR_NONE);
  EXPECT_EQ(ZrSetAnnouncementCallback(h, &Seen::Callback, &seen), ZR_ERROR_NONE);
  EXPECT_EQ(LastMessage(), "API: ZrSetAnnouncementCallback = 0");
  for (const char* text : {"DISCONNE_[10.77.0.2]", "RESTORED_[10.77.0.2]", "REBOOTED_[10.77.0.2]"})
    TP(pge, TpAnnounce)(text);
  // Checked straight after the loop without waiting, so the texts must have been delivered by the
  // time TpAnnounce returns.
  ASSERT_EQ(seen.texts.size(), 3u);
  EXPECT_EQ(seen.texts[0], "DISCONNE_[10.77.0.2]");
  EXPECT_EQ(seen.texts[2], "REBOOTED_[10.77.0.2]");
  // Makes the plug-in refuse the registration, which the driver must report as ZR_ERROR_HARDWARE,
  // 10, instead of hiding it.
  TP(pge, TpSetResult)("PoSetAnnouncementCallback", 0);
  EXPECT_EQ(ZrSetAnnouncementCallback(h, &Seen::Callback, &seen), ZR_ERROR_HARDWARE);
  EXPECT_EQ(LastMessage(), "API: ZrSetAnnouncementCallback = 10");
  EXPECT_EQ(ZrSetNotificationCallbackEx(h, nullptr, nullptr), ZR_ERROR_NONE);
  EXPECT_EQ(ZrCloseCamera(h), ZR_ERROR_NONE);
}

// The notification callback of the public shape gets the ten values of each calibration
// point: exposure and period in microseconds, frames announced, the point, the region.
TEST_F(DriverApi, NotificationCallbackGetsTheTenValuesOfEachPoint) {
  // Stores the values of each call as one row in the order they came, so v[0] to v[9] below are
  // the callback's own parameters.
  struct Seen {
    std::vector<std::vector<unsigned>> calls;
    int* ctxSeen = nullptr;
    static void Callback(void* ctx, unsigned v0, unsigned v1, unsigned v2, unsigned v3, unsigned v4, unsigned v5,
                         unsigned v6, unsigned v7, unsigned v8, unsigned v9) {
      static_cast<Seen*>(ctx)->calls.push_back({v0, v1, v2, v3, v4, v5, v6, v7, v8, v9});
    }
  } seen;
  ZR_NOTIFICATION_CALLBACK_EX callback = &Seen::Callback;
  // A Ka camera of the older design from firmware 112: one gain, two dark-frame points.
  _ZR_ENUMITEMEX cam = Camera(0xA001, 9, 1, 100);
  cam.Item.NewDesign = 0;
  cam.Item.CfwVersion = 112;
  TP(pge, TpAddCamera)(&cam);
  std::vector<_ZR_ENUMITEM> items;
  ASSERT_EQ(Enumerate(items), 1u);
  ZR_HANDLE h = nullptr;
  ASSERT_EQ(ZrOpenCamera(0xA001, &h), ZR_ERROR_NONE);
  // Asked of the camera so that the expected region follows its real sensor size instead of a
  // fixed number.
  uint32_t w = 0, ht = 0, unused = 0;
  ASSERT_EQ(ZrGetCameraInfo(h, ZR_INFO_SNS_WIDTH, &w, &unused), ZR_ERROR_NONE);
  ASSERT_EQ(ZrGetCameraInfo(h, ZR_INFO_SNS_HEIGHT, &ht, &unused), ZR_ERROR_NONE);
  EXPECT_EQ(ZrSetNotificationCallbackEx(h, callback, &seen), ZR_ERROR_NONE);
  EXPECT_EQ(ZrCalibrateNoiseReduction(h, 0, nullptr, nullptr), ZR_ERROR_NONE);
  // Has to stop the test on failure, because the loop below indexes both entries.
  ASSERT_EQ(seen.calls.size(), 2u);
  const unsigned periods[2] = {2000, 1000};
  for (unsigned i = 0; i < 2; ++i) {
    const auto& v = seen.calls[i];
    EXPECT_NEAR(double(v[0]), 900, 2) << "exposure, point " << i;
    EXPECT_NEAR(double(v[1]), periods[i], 2) << "period, point " << i;
    EXPECT_EQ(v[2], 0u) << "gain 0, pixel gain 0, one exposure";
    EXPECT_EQ(v[3], 48u) << "frames of the recording";
    // The point number sits in the upper 16 bits: 0 for the first point, 65536 for the second.
    EXPECT_EQ(v[4], i << 16) << "noise operation, point " << i;
    EXPECT_EQ(v[5], 0u);
    // Height in the upper 16 bits and width in the lower: 1280 wide by 1024 high would be 67108864
    // + 1280 = 67110144.
    EXPECT_EQ(v[6], (ht << 16) + w) << "the whole sensor";
    // The OR is zero only if all three values are.
    EXPECT_EQ(v[7] | v[8] | v[9], 0u);
  }
  // Switched off: the next run notifies nothing.
  EXPECT_EQ(ZrSetNotificationCallbackEx(h, nullptr, nullptr), ZR_ERROR_NONE);
  EXPECT_EQ(ZrCalibrateNoiseReduction(h, 0, nullptr, nullptr), ZR_ERROR_NONE);
  EXPECT_EQ(seen.calls.size(), 2u);
  EXPECT_EQ(ZrCloseCamera(h), ZR_ERROR_NONE);
}

TEST_F(DriverApi, RawRecordingKeepsThePathCaseAndTheFolderSetting) {
  char root[] = "/Data/Root";
  // Set before any recording is opened, so the end of the test can show that opening recordings by
  // path did not replace it.
  ASSERT_EQ(ZrPreConfigCamera(nullptr, 6, root, nullptr), ZR_ERROR_NONE);
  // Three spellings of one recording: the folder, the folder with a slash, and a file inside it.
  // In each case the plug-in must be bound to the parent, "/Rec/Shots", with upper and lower case
  // kept.
  const char* paths[] = {"/Rec/Shots/Run1", "/Rec/Shots/Run1/", "/Rec/Shots/Run1/rawfile.xml"};
  for (const char* path : paths) {
    // With the log cleared, index 0 in the queries below is the first call made for this path.
    TP(raw, TpClearLog)();
    ZR_HANDLE h = nullptr;
    ASSERT_EQ(ZrOpenRawCamera(path, &h), ZR_ERROR_NONE) << path;
    EXPECT_EQ(LastMessage(), "API: ZrOpenRawCamera = 0");
    char folder[1024] = "";
    ASSERT_GE(TP(raw, TpGetCallText)("PoLinkInit", 0, folder, sizeof folder), 0);
    EXPECT_STREQ(folder, "/Rec/Shots") << path;
    uint32_t args[2] = {};
    ASSERT_GE(TP(raw, TpGetCallArgs)("PoEnumerate", 0, args, 2), 2);
    EXPECT_EQ(args[0], 1u);
    EXPECT_EQ(args[1], 0xFFFFFFFFu);
    EXPECT_EQ(ZrCloseCamera(h), ZR_ERROR_NONE);
  }
  // The folder setting is back: the next binding gets the configured root.
  _ZR_ENUMITEMEX cam = Camera(0xA001, 19, 1, 100);
  TP(pge, TpAddCamera)(&cam);
  TP(pge, TpClearLog)();
  std::vector<_ZR_ENUMITEM> items;
  ASSERT_EQ(Enumerate(items), 1u);
  char folder[1024] = "";
  ASSERT_GE(TP(pge, TpGetCallText)("PoLinkInit", 0, folder, sizeof folder), 0);
  EXPECT_STREQ(folder, "/Data/Root");
}

TEST_F(DriverApi, PreConfigureCamerasThatAreNotOpen) {
  _ZR_ENUMITEMEX cams[] = {Camera(0xA001, 19, 1, 100), Camera(0xA002, 19, 1, 101)};
  // Firmware 99 instead of 130, for the gateway check below.
  cams[1].Item.CfwVersion = 99;
  for (auto& c : cams) TP(pge, TpAddCamera)(&c);
  std::vector<_ZR_ENUMITEM> items;
  ASSERT_EQ(Enumerate(items), 2u);
  // The export takes pointers but reads IDs, ports and address words from them as plain numbers,
  // which this cast provides. Key 2 differs: its first and last arguments are text.
  auto arg = [](uintptr_t v) { return reinterpret_cast<void*>(v); };
  EXPECT_EQ(ZrPreConfigCamera(arg(0xA001), 0, arg(0x0A4D0003), arg(0xFFFFFF00)), ZR_ERROR_NONE);
  EXPECT_EQ(TP(pge, TpCountCalls)("PoSetIpAddress"), 1u);
  EXPECT_EQ(LastMessage(), "API: ZrPreConfigCamera (key 0) = 0");
  EXPECT_EQ(SourceId(TraceLines().back()), "A001");
  EXPECT_EQ(ZrPreConfigCamera(arg(0xA001), 3, arg(5001), nullptr), ZR_ERROR_NONE);
  EXPECT_EQ(TP(pge, TpCountCalls)("PoSetCmdPort"), 1u);
  EXPECT_EQ(ZrPreConfigCamera(arg(0xA001), 7, arg(0x0A4D0001), nullptr), ZR_ERROR_NONE);
  // Reported as a success although nothing is sent: the count below stays at 1, from the camera
  // with firmware 130.
  EXPECT_EQ(ZrPreConfigCamera(arg(0xA002), 7, arg(0x0A4D0001), nullptr), ZR_ERROR_NONE);  // firmware 99
  EXPECT_EQ(TP(pge, TpCountCalls)("PoSetDefaultGw"), 1u);
  TP(pge, TpSetResult)("PoSetIpAddress", 0);
  EXPECT_EQ(ZrPreConfigCamera(arg(0xA001), 0, arg(1), arg(2)), ZR_ERROR_HARDWARE);
  // An open camera is not reconfigured.
  ZR_HANDLE h = nullptr;
  ASSERT_EQ(ZrOpenCamera(0xA002, &h), ZR_ERROR_NONE);
  // The same key and value succeeded above on a camera that was not open, so being open is what
  // causes the refusal.
  EXPECT_EQ(ZrPreConfigCamera(arg(0xA002), 3, arg(5001), nullptr), ZR_ERROR_IN_USE);
  EXPECT_EQ(ZrCloseCamera(h), ZR_ERROR_NONE);
  // A command port of 0 keeps the old one.
  EXPECT_EQ(ZrPreConfigCamera(nullptr, 4, arg(6000), nullptr), ZR_ERROR_NONE);
  EXPECT_EQ(ZrPreConfigCamera(nullptr, 4, arg(0), nullptr), ZR_ERROR_RANGE);
  // The log is cleared so that the scan's own PoLinkInit is call 0. Its second argument is the
  // command port, and it must still be 6000 after the 0 was refused.
  TP(pge, TpClearLog)();
  ASSERT_EQ(Enumerate(items), 2u);
  uint32_t args[3] = {};
  ASSERT_GE(TP(pge, TpGetCallArgs)("PoLinkInit", 0, args, 3), 2);
  EXPECT_EQ(args[1], 6000u);
  // A folder that does not fit is refused.
  std::string longPath(1024, 'a');
  EXPECT_EQ(ZrPreConfigCamera(nullptr, 6, longPath.data(), nullptr), ZR_ERROR_RANGE);
  // The K family by MAC: the maker's prefix binds the K gigabit plug-in.
  char mac[] = "00-50-c2-6e-a1-02";
  char adapter[] = "00:11:22:33:44:55";
  // Camera and adapter addresses may use different separators, dashes in one and colons in the
  // other. The failure scripted for PoSetIpAddress above belongs to the P family plug-in and does
  // not affect this one.
  EXPECT_EQ(ZrPreConfigCamera(mac, 2, arg(0x0A4D0009), adapter), ZR_ERROR_NONE);
  ASSERT_EQ(TP(kge, TpCountCalls)("PoSetIpAddress"), 1u);
  char other[] = "11-22-33-44-55-66";
  // A prefix that belongs to no known maker leaves no plug-in to ask, which is reported as
  // ZR_ERROR_HARDWARE.
  EXPECT_EQ(ZrPreConfigCamera(other, 2, arg(0x0A4D0009), adapter), ZR_ERROR_HARDWARE);
  ZrPreConfigCamera(nullptr, 4, arg(0), nullptr);
}

TEST_F(DriverApi, UnloadClosesCamerasStillOpen) {
  _ZR_ENUMITEMEX cams[] = {Camera(0xA001, 19, 1, 100), Camera(0xA002, 20, 1, 101)};
  for (auto& c : cams) TP(pge, TpAddCamera)(&c);
  std::vector<_ZR_ENUMITEM> items;
  ASSERT_EQ(Enumerate(items), 2u);
  ZR_HANDLE a = nullptr, b = nullptr;
  ASSERT_EQ(ZrOpenCamera(0xA001, &a), ZR_ERROR_NONE);
  ASSERT_EQ(ZrOpenCamera(0xA002, &b), ZR_ERROR_NONE);
  EXPECT_EQ(TP(pge, TpGetLiveObjects)(), 2u);
  // Both handles are dead after this call and must not be used or closed; the first variable is
  // filled again by a new open below.
  EXPECT_EQ(ZrUnloadDriver(), ZR_ERROR_NONE);
  EXPECT_EQ(TP(pge, TpGetLiveObjects)(), 0u);
  EXPECT_EQ(TP(pge, TpCountCalls)("PoClose"), 2u);
  // The driver loads again and the cameras are found and opened anew.
  ASSERT_EQ(ZrLoadDriver(1), ZR_ERROR_NONE);
  ASSERT_EQ(Enumerate(items), 2u);
  // The cameras were open when the driver went, yet the new scan lists this one as free, so the
  // record of open cameras does not survive an unload.
  EXPECT_EQ(items[0].InUse, 0u);
  ASSERT_EQ(ZrOpenCamera(0xA001, &a), ZR_ERROR_NONE);
  // TearDown unloads with this one still open.
}

}  // namespace
