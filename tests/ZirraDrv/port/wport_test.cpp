// The port proxy CWPort and camera discovery CCamFinder against copies of the test plug-in
// placed under real family names in this program's plug-in folder (PGE, KGE, RAW and QF
// complete; TW lacking its last Po* name).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "CamFinder.h"
#include "TestPluginClient.h"
#include "WPort.h"
#include "WTrace.h"

namespace {

// ---- CWPort -------------------------------------------------------------------------------

template <typename... A>
uint32_t CallMethod(CWPort& port, uint32_t (CWPort::*method)(A...)) {
  // The parameter types are deduced from the member pointer, and each argument is then
  // value-initialised: 0 for a number, null for a pointer. A method taking a non-const reference
  // would not compile here.
  return (port.*method)(A{}...);
}

// The captureless lambda of each row converts to a plain function pointer, so methods with
// different signatures fit in one array and can be called in the same way.
struct Forwarder {
  const char* name;
  uint32_t (*call)(CWPort&);
};
// PO_FUNCTIONS hands over six values per row, of which only the name and the method are used. The
// trailing comma turns each expansion into one array element.
#define FORWARDER_ROW(kind, fwd, name, method, params, args) \
  Forwarder{#name, [](CWPort& p) { return CallMethod(p, &CWPort::method); }},
const Forwarder kForwarders[] = {PO_FUNCTIONS(FORWARDER_ROW)};
#undef FORWARDER_ROW

TEST(WPort, UnboundProxyReturnsOneFromEveryForwarder) {
  CWPort port;
  EXPECT_FALSE(port.IsLoaded());
  // The number is fixed by hand, so adding or dropping a row in PO_FUNCTIONS means changing it
  // here as well. It also keeps the loop below from passing on a shortened table.
  ASSERT_EQ(std::size(kForwarders), 75u);
  for (const Forwarder& f : kForwarders) EXPECT_EQ(f.call(port), 1u) << f.name;
  // Starts at a value that Lock is not expected to report, so the 1 checked below must have been
  // written by the call.
  uint32_t wait = 0xAAAA;
  EXPECT_EQ(port.Lock(10000, &wait), 1u);
  EXPECT_EQ(wait, 1u) << "an unbound lock reports a defined wait status (failed)";
  _ZR_ENUMITEMEX item{};
  EXPECT_EQ(port.Open(&item), 1u);
  EXPECT_EQ(port.PortHandle(), nullptr);
}

TEST(WPort, PluginsWithoutAFileAreNotBound) {
  const char* const kNames[] = {"ZRPORTFLS", "ZRPORTGE", "ZrPortUSB.dylib", "", nullptr};
  for (const char* name : kNames) {
    CWPort port;
    EXPECT_EQ(port.LoadPortLibrary(name), 0u) << (name ? name : "(null)");
    EXPECT_FALSE(port.IsLoaded());
  }
}

TEST(WPort, PluginMissingOneNameIsNotBoundAndClosedAgain) {
  const std::string path = tp::PluginPath("ZrPortTW");
  // If something else already held the library open, the check after the load attempt could not
  // tell whether the proxy had closed its own handle.
  ASSERT_FALSE(tp::Plugin::IsLoaded(path));
  {
    CWPort port;
    EXPECT_EQ(port.LoadPortLibrary("ZrPortTW.dylib"), 0u);
    EXPECT_FALSE(port.IsLoaded());
    EXPECT_FALSE(tp::Plugin::IsLoaded(path)) << "the library was closed again";
    for (const Forwarder& f : kForwarders) EXPECT_EQ(f.call(port), 1u) << f.name;
  }
  // Held open by the test, the partial plug-in shows that nothing was ever called in it,
  // not even by the proxy's destructor.
  tp::Plugin partial("ZrPortTW");
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(partial.sym("PoReadRecordedSegments"), nullptr);
  EXPECT_NE(partial.sym("PoSetPllPhase"), nullptr);
  // Empties the call log, so the count below covers just the next load attempt and the destructor
  // of that proxy, which runs at the closing brace of its block.
  TP(partial, TpReset)();
  { CWPort port; EXPECT_EQ(port.LoadPortLibrary("ZrPortTW.dylib"), 0u); }
  EXPECT_EQ(TP(partial, TpGetLogCount)(), 0u);
}

// The fixture keeps its own handle on the plug-in, so the log and counters can still be read after
// a proxy is destroyed. That state belongs to the loaded library, not to a test, hence the reset
// both before and after.
class WPortBound : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin.ok()) << plugin.path();
    TP(plugin, TpReset)();
  }
  void TearDown() override { TP(plugin, TpReset)(); }
  tp::Plugin plugin{"ZrPortPGE"};
};

TEST_F(WPortBound, BindsByFileNameAndForwardsResultsUnchanged) {
  // Held by pointer so that the destructor can be run before the last check of the test.
  auto port = std::make_unique<CWPort>();
  ASSERT_EQ(port->LoadPortLibrary("ZrPortPGE.dylib"), 1u);
  EXPECT_TRUE(port->IsLoaded());
  EXPECT_EQ(port->LoadPortLibrary("ZrPortPGE.dylib"), 1u) << "bound once";

  _ZR_ENUMITEMEX item{};
  item.Item.CameraID = 0xA001;
  ASSERT_EQ(port->Open(&item), 0u);
  ASSERT_NE(port->PortHandle(), nullptr);
  EXPECT_EQ(port->PortHandle(), TP(plugin, TpGetLastPort)());

  // Results pass through: folded failures, raw codes, null-handle codes of the plug-in.
  TP(plugin, TpSetResult)("PoReset", 0);
  // The 0 set for PoReset arrives here as 1, whereas the 14 set for PoReadImage below arrives as
  // 14.
  EXPECT_EQ(port->Reset(), 1u);
  TP(plugin, TpSetResult)("PoReadImage", 14);
  uint32_t got = 0;
  EXPECT_EQ(port->ReadImage(1, 2, 3, nullptr, 0, 0, 500, &got), 14u);
  uint32_t args[TP_MAX_ARGS] = {};
  // Eight arguments went in but six numbers are logged, because the two pointers take no slot.
  // That is why 500, the seventh argument, is found at index 5.
  ASSERT_EQ(TP(plugin, TpGetCallArgs)("PoReadImage", 0, args, TP_MAX_ARGS), 6);
  EXPECT_EQ(args[0], 1u);
  EXPECT_EQ(args[5], 500u);
  EXPECT_EQ(port->WriteRegister(0x2D8, 0x13), 0u);
  EXPECT_EQ(TP(plugin, TpGetRegister)(0x2D8), 0x13u);

  // The lock of a held port times out through the proxy with status 3.
  std::atomic<int> stage{0};
  // The lock is taken on a second thread to create real contention. Stage 1 says the lock is held,
  // stage 2 says it may be released; without the wait for 1, the main thread could get the lock
  // first and the timeout would not occur.
  std::thread holder([&] {
    uint32_t w = 0;
    port->Lock(0xFFFFFFFF, &w);
    stage = 1;
    while (stage != 2) std::this_thread::yield();
    port->Unlock();
  });
  while (stage != 1) std::this_thread::yield();
  uint32_t wait = 0;
  EXPECT_EQ(port->Lock(100, &wait), 1u);
  EXPECT_EQ(wait, 3u);
  stage = 2;
  // Joining first guarantees that the holder's Unlock has run, so the next Lock has nobody to wait
  // for.
  holder.join();
  EXPECT_EQ(port->Lock(10000, &wait), 0u);
  EXPECT_EQ(wait, 0u);
  EXPECT_EQ(port->Unlock(), 0u);

  // Closing frees the plug-in's object; the proxy forgets the handle.
  EXPECT_EQ(port->Close(), 0u);
  EXPECT_EQ(port->PortHandle(), nullptr);
  EXPECT_EQ(TP(plugin, TpGetLiveObjects)(), 0u);
  // The result 2 shows that the call still reaches the plug-in after Close: an unbound proxy would
  // have answered 1.
  EXPECT_EQ(port->Trigger(), 2u) << "the plug-in refuses the null handle";

  port.reset();
  EXPECT_EQ(TP(plugin, TpCountCalls)("PoLinkDeinit"), 1u);
}

TEST_F(WPortBound, DestructorDeinitialisesOnceAndNeverClosesThePort) {
  void* handle = nullptr;
  {
    CWPort port;
    ASSERT_EQ(port.LoadPortLibrary("ZrPortPGE.dylib"), 1u);
    _ZR_ENUMITEMEX item{};
    ASSERT_EQ(port.Open(&item), 0u);
    // Saved because the proxy is gone by the time the port has to be closed by hand, and the
    // object in the plug-in outlives it.
    handle = port.PortHandle();
  }
  EXPECT_EQ(TP(plugin, TpCountCalls)("PoLinkDeinit"), 1u);
  EXPECT_EQ(TP(plugin, TpCountCalls)("PoClose"), 0u);
  EXPECT_EQ(TP(plugin, TpGetLiveObjects)(), 1u);
  // The camera object would have closed it first; do that here.
  EXPECT_EQ(plugin.fn<PFN_PoClose>("PoClose")(handle), 0u);
}

// ---- Port-kind table ----------------------------------------------------------------------

TEST(PortKinds, RangesAndMasks) {
  struct Case {
    uint32_t id;
    int kind;  // -1: no kind
  };
  // Both ends of several ranges are probed. Up to 0x7FFF the index equals the top hex digit
  // (0x2001 gives 2). The 0x8000 block has no kind, so later ones move down by one (0x9001 gives
  // 8), and the 0xF000 block is split by its second digit: 0xF0FF gives 11, 0xF100 gives 12.
  const Case kCases[] = {{0x0000, 0},  {0x0FFF, 0},  {0x2001, 2},  {0x5001, 5},  {0x7FFF, 7},
                         {0x8000, -1}, {0x8FFF, -1}, {0x9001, 8},  {0xA001, 9},  {0xF000, 11},
                         {0xF0FF, 11}, {0xF100, 12}, {0xF1FF, 12}, {0xF200, -1}, {0xFFFF, -1}};
  for (const Case& c : kCases) {
    const ZR_PORT_KIND* kind = FindPortKindById(c.id);
    if (c.kind < 0) {
      EXPECT_EQ(kind, nullptr) << std::hex << c.id;
    } else {
      ASSERT_NE(kind, nullptr) << std::hex << c.id;
      EXPECT_EQ(int(kind->index), c.kind);
    }
  }
  // Each entry's index must equal its array position, so that g_PortKinds[11] below really is kind
  // 11.
  for (int i = 0; i < kPortKindCount; ++i) EXPECT_EQ(int(g_PortKinds[i].index), i);
  int grabbers = 0;
  // Each comparison adds 0 or 1. Four kinds share the one bit 0x8, so a filter cannot select them
  // separately.
  for (const ZR_PORT_KIND& k : g_PortKinds) grabbers += k.filterMask == 0x8;
  EXPECT_EQ(grabbers, 4);
  // A zero mask has no bit in common with any filter, not even 0xFFFFFFFF.
  EXPECT_EQ(g_PortKinds[11].filterMask, 0u);
}

// ---- CCamFinder ---------------------------------------------------------------------------

_ZR_ENUMITEMEX Camera(uint32_t id, uint32_t serial) {
  _ZR_ENUMITEMEX item{};
  item.Item.Size = sizeof(_ZR_ENUMITEM);
  item.Item.CameraID = id;
  item.Item.SerialNumber = serial;
  // The serial is padded to ten digits, so 11 gives "Cam_0000000011". Two cameras given the same
  // ID but different serials therefore also differ in name.
  std::snprintf(item.Item.Name, sizeof(item.Item.Name), "Cam_%010u", serial);
  return item;
}

// Holds all four plug-ins open, so the cameras a test adds stay in place until the finder scans,
// and the calls it made can be read afterwards.
class Finder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (tp::Plugin* p : {&pge, &kge, &raw, &qf}) {
      ASSERT_TRUE(p->ok()) << p->path();
      TP(*p, TpReset)();
    }
    // These globals are process-wide. The link test expects exactly these values to arrive in
    // PoLinkInit, and TearDown overwrites them so that they do not reach later tests.
    g_nNetAdIPAdd = 0x0A4D0001;
    g_nCmdPort = 1029;
    std::strcpy(g_szFld, "/data/raw/");
  }
  void TearDown() override {
    for (tp::Plugin* p : {&pge, &kge, &raw, &qf}) TP(*p, TpReset)();
    g_nNetAdIPAdd = 0xFFFFFFFF;
    g_nCmdPort = 0;
    g_szFld[0] = '\0';
    CWTrace::EnableTrace("", 0);
  }
  static void Add(tp::Plugin& p, uint32_t id, uint32_t serial) {
    _ZR_ENUMITEMEX cam = Camera(id, serial);
    TP(p, TpAddCamera)(&cam);
  }
  std::vector<_ZR_ENUMITEM> Listed(CCamFinder& f) {
    std::vector<_ZR_ENUMITEM> out;
    _ZR_ENUMITEM item;
    // No count is consulted: the loop ends at the first index GetEnumItem refuses, so it depends
    // on that call returning 0 just past the end.
    for (int i = 0; f.GetEnumItem(i, &item); ++i) out.push_back(item);
    return out;
  }

  tp::Plugin pge{"ZrPortPGE"}, kge{"ZrPortKGE"}, raw{"ZrPortRAW"}, qf{"ZrPortQF"};
};

TEST_F(Finder, FilterSelectsKindsInIndexOrder) {
  // The cameras are added in a different order from their kinds' indexes (9, 12, 5, 2), so the
  // sorted ID lists expected below cannot come from insertion order.
  Add(pge, 0xA001, 11);
  Add(pge, 0xA002, 12);
  Add(raw, 0xF101, 21);
  Add(kge, 0x5001, 31);
  Add(qf, 0x2001, 41);
  CCamFinder finder;
  struct Case {
    uint32_t filter;
    std::vector<uint32_t> ids;
  };
  const Case kCases[] = {
      {0x80, {0xA001, 0xA002}},
      {0x10000 | 0x80, {0xA001, 0xA002, 0xF101}},
      {0x20 | 0x4, {0x2001, 0x5001}},
      {0x8, {}},  // frame-grabber kinds: no plug-in
      {0x1 | 0x2 | 0x10, {}},  // no plug-in for these either
      {0xFFFFFFFF, {0x2001, 0x5001, 0xA001, 0xA002, 0xF101}},
      {0, {}},  // selects nothing and empties the list
  };
  // One finder runs all the cases in turn, so each scan has to replace the list of the one before.
  // The final filter 0 follows the fullest scan, which makes a leftover entry visible.
  for (const Case& c : kCases) {
    EXPECT_EQ(finder.EnumCameras(c.filter), c.ids.size()) << std::hex << c.filter;
    std::vector<uint32_t> ids;
    for (const _ZR_ENUMITEM& item : Listed(finder)) ids.push_back(item.CameraID);
    EXPECT_EQ(ids, c.ids) << std::hex << c.filter;
    EXPECT_EQ(finder.GetEnumCamerasCount(), int(c.ids.size()));
  }
  EXPECT_FALSE(finder.Port(11).IsLoaded()) << "ZRPORTFLS is never selected";
}

TEST_F(Finder, BindsLazilyAndSetsUpEachKindsLink) {
  CWTrace::EnableTrace("/tmp/zr-finder-test/trace.txt", 1);
  CCamFinder finder;
  EXPECT_FALSE(finder.Port(9).IsLoaded());
  finder.EnumCameras(0x80);
  EXPECT_TRUE(finder.Port(9).IsLoaded());
  EXPECT_FALSE(finder.Port(12).IsLoaded()) << "a kind is bound when a scan first selects it";
  finder.EnumCameras(0x80 | 0x10000);
  EXPECT_TRUE(finder.Port(12).IsLoaded());

  // Kinds with a network or folder link get the link settings before every scan ...
  EXPECT_EQ(TP(pge, TpCountCalls)("PoLinkInit"), 2u);
  // The log keeps numbers and text apart: PoLinkInit shows two numeric arguments here, and its
  // folder is fetched separately with TpGetCallText.
  uint32_t args[TP_MAX_ARGS] = {};
  ASSERT_EQ(TP(raw, TpGetCallArgs)("PoLinkInit", 0, args, TP_MAX_ARGS), 2);
  EXPECT_EQ(args[0], 0x0A4D0001u);
  EXPECT_EQ(args[1], 1029u);
  char text[1024] = {};
  TP(raw, TpGetCallText)("PoLinkInit", 0, text, sizeof(text));
  EXPECT_STREQ(text, "/data/raw/");
  // ... and every kind gets the driver's trace settings.
  EXPECT_EQ(TP(pge, TpGetTraceLevel)(), 1);
  char path[512] = {};
  TP(raw, TpGetTracePath)(path, sizeof(path));
  EXPECT_STREQ(path, "/tmp/zr-finder-test/trace.txt");
  // Enumeration asks with the full capacity and no known records.
  ASSERT_EQ(TP(pge, TpGetCallArgs)("PoEnumerate", 0, args, TP_MAX_ARGS), 2);
  EXPECT_EQ(args[0], 128u);
  EXPECT_EQ(args[1], 0u);
}

TEST_F(Finder, ScanIsLimitedToTheWorkArray) {
  // Two more than the limit of 128. The last ID is 0xA001 + 129 = 0xA082, still within the range
  // of this kind, so only the capacity can cut the list.
  for (uint32_t i = 0; i < 130; ++i) Add(pge, 0xA001 + i, 100 + i);
  CCamFinder finder;
  EXPECT_EQ(finder.EnumCameras(0x80), 128u);
}

TEST_F(Finder, LookupsCopyTheRecords) {
  Add(pge, 0xA001, 11);
  Add(pge, 0xA002, 12);
  CCamFinder finder;
  finder.EnumCameras(0x80);
  _ZR_ENUMITEMEX ex;
  // The fill pattern exposes fields that were not copied: InterfaceMajor is 0 in the source
  // record, so it would still read 0xEEEEEEEE if the copy stopped early.
  std::memset(&ex, 0xEE, sizeof(ex));
  ASSERT_EQ(finder.FindEnumItem(0xA002, &ex), 1);
  EXPECT_EQ(ex.Item.SerialNumber, 12u);
  EXPECT_EQ(ex.InterfaceMajor, 0u) << "all 1004 bytes are copied";
  EXPECT_EQ(finder.FindEnumItem(0xA003, &ex), 0);

  _ZR_ENUMITEM item;
  std::memset(&item, 0xEE, sizeof(item));
  // Two cameras are listed at indexes 0 and 1, so 2 is the first index past the end.
  EXPECT_EQ(finder.GetEnumItem(2, &item), 0);
  EXPECT_EQ(finder.GetEnumItem(-1, &item), 0);
  EXPECT_EQ(item.Size, 0xEEEEEEEEu) << "nothing written past the end";
}

TEST_F(Finder, OpenCameraIsListedInUseAndAClashingNewCameraIsRenumbered) {
  struct Case {
    tp::Plugin* plugin;
    uint32_t filter, openId, expectedNewId;
  };
  const Case kCases[] = {
      {&pge, 0x80, 0xA001, 0xA002},
      // RAW recordings stay in their own range (not 0xF001 of the FLS kind).
      {&raw, 0x10000, 0xF101, 0xF102},
  };
  for (const Case& c : kCases) {
    // Clears the cameras and the log of the plug-in, so that call 0 read below belongs to this
    // case.
    TP(*c.plugin, TpReset)();
    Add(*c.plugin, c.openId, 1);       // the open camera, found again
    Add(*c.plugin, c.openId, 2);       // a new camera the plug-in numbered the same
    CCamFinder finder;
    _ZR_ENUMITEMEX open = Camera(c.openId, 1);
    // A made-up address that works only as a key: the finder may store and compare it but must not
    // dereference it.
    auto* camera = reinterpret_cast<CKvnCamera*>(0x1000);
    finder.AddOpenCamera(camera, &open);
    ASSERT_EQ(finder.EnumCameras(c.filter), 2u);
    const auto listed = Listed(finder);
    EXPECT_EQ(listed[0].CameraID, c.openId);
    EXPECT_EQ(listed[0].SerialNumber, 1u);
    EXPECT_EQ(listed[0].InUse, 1u);
    EXPECT_EQ(listed[1].CameraID, c.expectedNewId);
    EXPECT_EQ(listed[1].SerialNumber, 2u);
    EXPECT_EQ(listed[1].InUse, 0u);
    uint32_t args[TP_MAX_ARGS] = {};
    TP(*c.plugin, TpGetCallArgs)("PoEnumerate", 0, args, TP_MAX_ARGS);
    EXPECT_EQ(args[1], 1u) << "the open camera was handed over as known";

    // Closed again, the camera is listed as free.
    finder.RemoveOpenCamera(camera);
    // InUse is set during a scan, so the list is built again before the flag is read.
    finder.EnumCameras(c.filter);
    EXPECT_EQ(Listed(finder)[0].InUse, 0u);
  }
}

TEST_F(Finder, InitializeEmptiesBothLists) {
  Add(pge, 0xA001, 1);
  CCamFinder finder;
  _ZR_ENUMITEMEX open = Camera(0xA001, 1);
  finder.AddOpenCamera(reinterpret_cast<CKvnCamera*>(0x1000), &open);
  // Both lists are first shown to hold an entry; otherwise the zero counts after Initialize would
  // prove nothing.
  ASSERT_EQ(finder.EnumCameras(0x80), 1u);
  ASSERT_EQ(finder.GetOpenCamerasCount(), 1);
  finder.Initialize(nullptr);
  EXPECT_EQ(finder.GetEnumCamerasCount(), 0);
  EXPECT_EQ(finder.GetOpenCamerasCount(), 0);
}

TEST_F(Finder, OpenCamerasOfOtherKindsAreNotHandedOver) {
  Add(pge, 0xA001, 1);
  CCamFinder finder;
  // This ID lies in the 0xF100 range while the scan selects only the 0xA000 kind, so the expected
  // count of known records is 0 although a camera is open.
  _ZR_ENUMITEMEX rawOpen = Camera(0xF101, 9);
  finder.AddOpenCamera(reinterpret_cast<CKvnCamera*>(0x10), &rawOpen);
  EXPECT_EQ(finder.EnumCameras(0x80), 1u);
  uint32_t args[TP_MAX_ARGS] = {};
  TP(pge, TpGetCallArgs)("PoEnumerate", 0, args, TP_MAX_ARGS);
  EXPECT_EQ(args[1], 0u);
}

TEST(FindNewCameraID, StaysInsideTheKindsRangeAndNeverDuplicates) {
  CCamFinder finder;
  std::vector<_ZR_ENUMITEMEX> items;
  // Takes 254 IDs and leaves 0xF1FF. 0xF100 is never taken either, yet the full-range check below
  // expects no ID, so the first number of the range is not given out.
  for (uint32_t id = 0xF101; id <= 0xF1FE; ++id) items.push_back(Camera(id, id));
  EXPECT_EQ(finder.FindNewCameraID(items.data(), uint32_t(items.size())), 0xF1FFu);
  items.push_back(Camera(0xF1FF, 1));
  EXPECT_EQ(finder.FindNewCameraID(items.data(), uint32_t(items.size())), kNoCameraId)
      << "a full range gives no ID rather than a taken one";

  // Duplicates are normal input, since a clash is the reason for asking. With 0xA001 and 0xA003
  // taken the gap 0xA002 is expected; once 0xA002 and 0xA003 are taken, it is 0xA001.
  std::vector<_ZR_ENUMITEMEX> pge = {Camera(0xA001, 1), Camera(0xA003, 2), Camera(0xA001, 3)};
  EXPECT_EQ(finder.FindNewCameraID(pge.data(), 3), 0xA002u);
  pge[0] = Camera(0xA002, 1);
  pge[2] = Camera(0xA002, 1);
  EXPECT_EQ(finder.FindNewCameraID(pge.data(), 3), 0xA001u);
}

TEST(CamFinderLists, OpenListQueries) {
  CCamFinder finder;
  auto* a = reinterpret_cast<CKvnCamera*>(0x10);
  auto* b = reinterpret_cast<CKvnCamera*>(0x20);
  auto* c = reinterpret_cast<CKvnCamera*>(0x30);
  // One ID from the 0x0000 range and two from the 0x4000 range, which the two counters below must
  // tell apart.
  _ZR_ENUMITEMEX ia = Camera(0x0005, 1), ib = Camera(0x4001, 2), ic = Camera(0x4002, 3);
  finder.AddOpenCamera(a, &ia);
  finder.AddOpenCamera(b, &ib);
  finder.AddOpenCamera(c, &ic);
  int usb = 0, kusb = 0;
  finder.GetOpenUSBCamerasCount(usb, kusb);
  EXPECT_EQ(usb, 1);
  EXPECT_EQ(kusb, 2);
  // The index counts only cameras whose ID lies within the given bounds: b is second in the open
  // list but number 0 here.
  EXPECT_EQ(finder.GetOpenCamera(0, 0x4000, 0x4FFF), b);
  EXPECT_EQ(finder.GetOpenCamera(1, 0x4000, 0x4FFF), c);
  EXPECT_EQ(finder.GetOpenCamera(5, 0x4000, 0x4FFF), c) << "the last one when fewer exist";
  EXPECT_EQ(finder.GetOpenCamera(0, 0xA000, 0xAFFF), nullptr);
  finder.RemoveOpenCamera(b);
  // Removing a camera that is no longer listed must change nothing: three were added and the count
  // stays at 2, not 1.
  finder.RemoveOpenCamera(b);
  EXPECT_EQ(finder.GetOpenCamerasCount(), 2);
  finder.Uninitialize();
  EXPECT_EQ(finder.GetOpenCamerasCount(), 0);
}

}  // namespace
