// The Po* export layer, exercised through the test plug-in loaded the way the driver loads
// a plug-in: handle checks, result folding, the port lock, open/close ownership and the
// functions that work on a temporary family object.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Ports.h"
#include "TestPluginClient.h"

namespace {

// Calls a Po* function with value-initialised arguments (null pointers, zeros).
template <typename... A>
uint32_t CallWith(void* h, uint32_t (*fn)(void*, A...)) {
  // The compiler deduces A from the function pointer's own parameter list, so one template serves
  // all signatures that begin with the handle and return uint32_t. A function of another shape
  // fails to compile here instead of being called with wrong arguments.
  return fn(h, A{}...);
}
template <typename... A>
uint32_t CallNoHandle(uint32_t (*fn)(A...)) {
  return fn(A{}...);
}

// One exported function in a form a loop can use. The signatures differ, but a lambda without
// captures converts to a plain function pointer, so all rows share one type and can stand in a
// constant array.
struct Row {
  const char* name;
  bool handle;
  // Rows with handle false ignore h, so callers may pass null for them.
  uint32_t (*call)(const tp::Plugin& p, void* h);
};

// The name serves three ends: the row's label, the symbol that is looked up, and the PFN_ type it
// is cast to. The tests also use the label as the key for forced results and counted calls, so it
// must stay the exact export name.
#define PO_ROW_H(name) \
  Row{#name, true, [](const tp::Plugin& p, void* h) { return CallWith(h, p.fn<PFN_##name>(#name)); }},
#define PO_ROW_N(name) \
  Row{#name, false, [](const tp::Plugin& p, void*) { return CallNoHandle(p.fn<PFN_##name>(#name)); }},
// The kind column of PO_FUNCTIONS is pasted onto the macro name, giving PO_ROW_H or PO_ROW_N. A
// new kind in that list needs its own row macro before this compiles.
#define PO_ROW(kind, fwd, name, method, params, args) PO_ROW_##kind(name)
const Row kRows[] = {PO_FUNCTIONS(PO_ROW)};
#undef PO_ROW

// Fixture for the tests below. The plug-in's test state is reset on both sides of a test, so
// forced results, logs and counters do not leak from one to the next. Ports opened through Open()
// are remembered and closed in TearDown, even when a failed assertion ended the test early.
class PoInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin.ok()) << plugin.path();
    TP(plugin, TpReset)();
  }
  void TearDown() override {
    // Calls PoClose directly, because Close() erases from the vector this loop is walking. The
    // ports go before the reset, while the plug-in's state still matches them.
    for (void* h : opened) po<PFN_PoClose>("PoClose")(h);
    TP(plugin, TpReset)();
  }
  // F and name are given separately and the compiler cannot compare them; a PFN_ type that does
  // not belong to the name would call the function with the wrong signature.
  template <typename F>
  F po(const char* name) {
    return plugin.fn<F>(name);
  }
  // A failed open is a non-fatal failure and returns null, so a test that goes on uses a null
  // handle. Just a real handle is remembered for TearDown.
  void* Open(uint32_t id = 0xA001) {
    _ZR_ENUMITEMEX item{};
    item.Item.Size = sizeof(_ZR_ENUMITEM);
    item.Item.CameraID = id;
    void* h = nullptr;
    EXPECT_EQ(po<PFN_PoOpen>("PoOpen")(&item, &h), 0u);
    if (h) opened.push_back(h);
    return h;
  }
  // Tests that close a port themselves should use this instead of a bare PoClose, which would
  // leave the handle in the list and have TearDown close it a second time.
  void Close(void* h) {
    EXPECT_EQ(po<PFN_PoClose>("PoClose")(h), 0u);
    std::erase(opened, h);
  }

  tp::Plugin plugin{"ZrPortPGE"};
  std::vector<void*> opened;
};

TEST_F(PoInterface, ExportsAllSeventyFiveNamesAndDllMain) {
  // Fixes the size of the interface. A function added to PO_FUNCTIONS changes this number and, if
  // it takes no handle, also the nine in the next test.
  ASSERT_EQ(std::size(kRows), 75u);
  for (const char* name : kPoFunctionNames) EXPECT_NE(plugin.sym(name), nullptr) << name;
  auto dllMain = plugin.fn<int (*)(void*, uint32_t, void*)>("DllMain");
  ASSERT_NE(dllMain, nullptr);
  // Reason 1 is process attach in the Windows convention, and a result of 1 reports success.
  EXPECT_EQ(dllMain(nullptr, 1, nullptr), 1);
  // Nothing of the plug-in's internals leaves it.
  EXPECT_EQ(plugin.sym("OS_SemCreate"), nullptr);
  EXPECT_EQ(plugin.sym("PortFamilyCreate"), nullptr);
}

TEST_F(PoInterface, NullHandleGivesTwoAndTouchesNothing) {
  int handleFunctions = 0;
  for (const Row& row : kRows) {
    if (!row.handle) continue;
    ++handleFunctions;
    // Cleared for each row, so that a logged call is blamed on the function that made it.
    TP(plugin, TpClearLog)();
    // 2 sets a missing handle apart from 1, the usual result of an operation that failed.
    EXPECT_EQ(row.call(plugin, nullptr), 2u) << row.name;
    EXPECT_EQ(TP(plugin, TpGetLogCount)(), 0u) << row.name;
  }
  EXPECT_EQ(handleFunctions, 75 - 9);  // nine functions take no handle
  EXPECT_EQ(TP(plugin, TpGetLiveObjects)(), 0u);
}

// How each function turns the family operation's raw result into its own.
enum class Fold { Generic, PassThrough, FlashStatus, AlwaysZero, Other };

// A name without an entry counts as Generic, so a new export is tested under that rule until it is
// listed here.
Fold FoldOf(const std::string& name) {
  static const std::map<std::string, Fold> kSpecial = {
      {"PoPreReadImage", Fold::PassThrough}, {"PoReadImage", Fold::PassThrough},
      {"PoReadFlashMemoryBlocks", Fold::FlashStatus},
      {"PoLinkInit", Fold::AlwaysZero},      {"PoLinkDeinit", Fold::AlwaysZero},
      {"PoEnumerate", Fold::AlwaysZero},     {"PoClose", Fold::AlwaysZero},
      {"PoEnablePortLog", Fold::AlwaysZero},
      // Own tests below: open, error code, lock, and the flash size of the base class.
      {"PoOpen", Fold::Other},               {"PoResetErrorCode", Fold::Other},
      {"PoGetErrorCode", Fold::Other},       {"PoLock", Fold::Other},
      {"PoUnlock", Fold::Other},             {"PoReadFlashMemorySize", Fold::Other},
  };
  auto it = kSpecial.find(name);
  return it == kSpecial.end() ? Fold::Generic : it->second;
}

TEST_F(PoInterface, FoldsEveryOperationResult) {
  struct Case {
    int raw;
    uint32_t generic, passThrough, flash;
  };
  // Columns: raw result, then the expected value under each rule. Generic takes any non-zero raw
  // value as success, so 7 gives 0 and 0 gives 1. PassThrough hands the raw value on. FlashStatus
  // accepts just 1 as success, turns 129 into 5001 and 130 into 5002, and makes the rest 1, so a 2
  // that Generic counts as success is a failure there.
  const Case kCases[] = {
      {1, 0, 1, 0}, {0, 1, 0, 1}, {7, 0, 7, 1}, {129, 0, 129, 5001}, {130, 0, 130, 5002}, {2, 0, 2, 1},
  };
  for (const Row& row : kRows) {
    const Fold fold = FoldOf(row.name);
    if (fold == Fold::Other) continue;
    for (const Case& c : kCases) {
      // Each call gets a fresh port, so that PoClose's destruction is covered too.
      void* h = row.handle ? Open() : nullptr;
      TP(plugin, TpSetResult)(row.name, c.raw);
      TP(plugin, TpClearLog)();
      // Taken after Open(), so the port itself is included: PoClose must bring the number down by
      // one, and the other functions must leave it as it was.
      const uint32_t live = TP(plugin, TpGetLiveObjects)();
      const uint32_t got = row.call(plugin, h);
      const uint32_t want = fold == Fold::Generic       ? c.generic
                            : fold == Fold::PassThrough ? c.passThrough
                            : fold == Fold::FlashStatus ? c.flash
                                                        : 0u;
      EXPECT_EQ(got, want) << row.name << " with raw result " << c.raw;
      // The call reached the family operation of the same name (the trace switch is the
      // plug-in's own, not the family's) ...
      if (std::string(row.name) != "PoEnablePortLog") {
        EXPECT_GE(TP(plugin, TpCountCalls)(row.name), 1u) << row.name;
      }
      TP(plugin, TpClearResult)(row.name);
      if (std::string(row.name) == "PoClose") {
        // The row's call has already closed this port, whatever raw result was forced, so the
        // handle is taken off the list by hand to keep TearDown from closing it again.
        std::erase(opened, h);
        EXPECT_EQ(TP(plugin, TpGetLiveObjects)(), live - 1) << "PoClose frees the port";
      } else {
        // ... and a temporary family object did not outlive it.
        EXPECT_EQ(TP(plugin, TpGetLiveObjects)(), live) << row.name;
        if (h) Close(h);
      }
    }
  }
}

TEST_F(PoInterface, ArgumentsReachTheRightOperation) {
  void* h = Open();
  uint32_t args[TP_MAX_ARGS] = {};

  // Only the low 16 bits of the value reach the port.
  EXPECT_EQ(po<PFN_PoWriteQB72Register>("PoWriteQB72Register")(h, 65537), 0u);
  // 65537 is 0x10001, so the cut to 16 bits leaves 1. The helper returns how many arguments were
  // recorded; its second parameter picks the call, counted from 0.
  ASSERT_EQ(TP(plugin, TpGetCallArgs)("PoWriteQB72Register", 0, args, TP_MAX_ARGS), 1);
  EXPECT_EQ(args[0], 1u);

  // which != 0 is the first write operation, which == 0 the settings transfer.
  uint8_t block[1024];
  std::memset(block, 0x5A, sizeof(block));
  // The selector arrives as a flag: the 3 given here is recorded as 1.
  po<PFN_PoWriteData>("PoWriteData")(h, 3, block, 16);
  po<PFN_PoWriteData>("PoWriteData")(h, 0, block, 1024);
  ASSERT_EQ(TP(plugin, TpGetCallArgs)("PoWriteData", 0, args, TP_MAX_ARGS), 2);
  EXPECT_EQ(args[0], 1u);
  EXPECT_EQ(args[1], 16u);
  ASSERT_EQ(TP(plugin, TpGetCallArgs)("PoWriteData", 1, args, TP_MAX_ARGS), 2);
  EXPECT_EQ(args[0], 0u);
  uint8_t copy[1024] = {};
  EXPECT_EQ(TP(plugin, TpGetCallData)("PoWriteData", 1, copy, sizeof(copy)), 1024);
  EXPECT_EQ(std::memcmp(copy, block, sizeof(copy)), 0);

  // The argument of PrepareForRead is passed only when asked for.
  po<PFN_PoPrepareForRead>("PoPrepareForRead")(h, 1, 7);
  po<PFN_PoPrepareForRead>("PoPrepareForRead")(h, 0, 9);
  TP(plugin, TpGetCallArgs)("PoPrepareForRead", 0, args, TP_MAX_ARGS);
  EXPECT_EQ(args[0], 1u);
  EXPECT_EQ(args[1], 7u);
  TP(plugin, TpGetCallArgs)("PoPrepareForRead", 1, args, TP_MAX_ARGS);
  EXPECT_EQ(args[0], 0u);
  EXPECT_EQ(args[1], 0u);

  // Five different values, so that two swapped arguments would show.
  EXPECT_EQ(po<PFN_PoStartGrab>("PoStartGrab")(h, 1, 2, 3, 4, 5), 0u);
  ASSERT_EQ(TP(plugin, TpGetCallArgs)("PoStartGrab", 0, args, TP_MAX_ARGS), 5);
  EXPECT_EQ(std::vector<uint32_t>(args, args + 5), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST_F(PoInterface, StatusIsWrittenAlsoWhenTheOperationFails) {
  void* h = Open();
  auto getStatus = po<PFN_PoGetStatus>("PoGetStatus");
  // which != 0: a one-byte status, zero-extended, written even on failure.
  TP(plugin, TpSetStatus1)(0);
  TP(plugin, TpSetResult)("PoGetStatus", 0);
  // Preset to all ones, so that a zero afterwards proves that the whole word was written and not
  // just its low byte.
  uint32_t status = 0xFFFFFFFF;
  EXPECT_EQ(getStatus(h, 1, &status), 1u);
  EXPECT_EQ(status, 0u);
  TP(plugin, TpClearResult)("PoGetStatus");
  // 0xA5 has its top bit set; a sign-extended byte would come back as 0xFFFFFFA5.
  TP(plugin, TpSetStatus1)(0xA5);
  EXPECT_EQ(getStatus(h, 1, &status), 0u);
  EXPECT_EQ(status, 0xA5u);
  // which == 0: the family's full status word.
  const uint32_t words[] = {0x00010000, 0x00030000};
  TP(plugin, TpScriptStatus)(words, 2);
  EXPECT_EQ(getStatus(h, 0, &status), 0u);
  EXPECT_EQ(status, 0x00010000u);
  EXPECT_EQ(getStatus(h, 0, &status), 0u);
  EXPECT_EQ(status, 0x00030000u);
}

TEST_F(PoInterface, ErrorCodeIsAlwaysWrittenAndCanBeReset) {
  void* h = Open();
  TP(plugin, TpSetPortError)(2005);
  uint32_t code = 0;
  // The return value says that the code could be fetched, not that the port is free of errors, so
  // it is 0 even while the code is 2005.
  EXPECT_EQ(po<PFN_PoGetErrorCode>("PoGetErrorCode")(h, &code), 0u);
  EXPECT_EQ(code, 2005u);
  EXPECT_EQ(po<PFN_PoResetErrorCode>("PoResetErrorCode")(h), 0u);
  EXPECT_EQ(po<PFN_PoGetErrorCode>("PoGetErrorCode")(h, &code), 0u);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(po<PFN_PoGetErrorCode>("PoGetErrorCode")(h, nullptr), 0u);
}

TEST_F(PoInterface, FailedOpenReturnsTheErrorNumberAndLeavesNoObject) {
  auto open = po<PFN_PoOpen>("PoOpen");
  _ZR_ENUMITEMEX item{};
  item.Item.CameraID = 0xA001;
  // A marker that is compared but not dereferenced.
  void* const sentinel = reinterpret_cast<void*>(0x1234);
  struct Case {
    uint32_t stored, expected;
  };
  // A stored error number is returned as it is. With none stored the result is 1, since returning
  // the 0 would report a failed open as success.
  for (const Case c : {Case{2004, 2004}, Case{0, 1}}) {
    TP(plugin, TpSetResult)("PoOpen", 0);
    TP(plugin, TpSetOpenError)(c.stored);
    void* h = sentinel;
    EXPECT_EQ(open(&item, &h), c.expected);
    EXPECT_EQ(h, sentinel) << "the handle stays unchanged";
    EXPECT_EQ(TP(plugin, TpGetLiveObjects)(), 0u) << "the object does not survive";
  }
  // A later open works as before.
  TP(plugin, TpClearResult)("PoOpen");
  void* h = Open();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h, TP(plugin, TpGetLastPort)());
  EXPECT_EQ(TP(plugin, TpGetLiveObjects)(), 1u);
  Close(h);
  EXPECT_EQ(TP(plugin, TpGetLiveObjects)(), 0u);
  // Without a place for the handle nothing is created.
  EXPECT_EQ(open(&item, nullptr), 1u);
  EXPECT_EQ(TP(plugin, TpGetLiveObjects)(), 0u);
}

TEST_F(PoInterface, LockTimesOutWithWaitStatusThreeAndIsNotRecursive) {
  void* h = Open();
  auto lock = po<PFN_PoLock>("PoLock");
  auto unlock = po<PFN_PoUnlock>("PoUnlock");
  // Neither of the two statuses expected below, so an unwritten value would be noticed.
  uint32_t wait = 99;
  EXPECT_EQ(lock(h, 0xFFFFFFFF, &wait), 0u);
  EXPECT_EQ(wait, 0u);
  // The same thread waits like any other.
  EXPECT_EQ(lock(h, 100, &wait), 1u);
  EXPECT_EQ(wait, 3u);
  EXPECT_EQ(lock(h, 100, nullptr), 1u) << "a time-out is reported without a status pointer";
  EXPECT_EQ(unlock(h), 0u);

  // Held by another thread: time-out; free again once that thread releases it.
  std::atomic<int> stage{0};
  // The stage variable orders the two threads: 1 means the holder has the lock, 2 tells it to let
  // go. The main thread tries the lock in between, and so must meet it held.
  std::thread holder([&] {
    uint32_t w = 0;
    lock(h, 0xFFFFFFFF, &w);
    stage = 1;
    while (stage != 2) std::this_thread::yield();
    unlock(h);
  });
  while (stage != 1) std::this_thread::yield();
  wait = 0;
  EXPECT_EQ(lock(h, 100, &wait), 1u);
  EXPECT_EQ(wait, 3u);
  stage = 2;
  // Joining first makes sure the unlock has happened before the lock is taken again.
  holder.join();
  EXPECT_EQ(lock(h, 0xFFFFFFFF, &wait), 0u);
  EXPECT_EQ(wait, 0u);
  EXPECT_EQ(unlock(h), 0u);
  // Six attempts in all. Three succeeded: the first, the holder's and the last. Three timed out:
  // two on the owning thread and one against the holder.
  EXPECT_EQ(TP(plugin, TpGetLockCount)(), 3u);
  EXPECT_EQ(TP(plugin, TpGetLockFailures)(), 3u);
  EXPECT_EQ(TP(plugin, TpGetUnlockCount)(), 3u);
}

TEST_F(PoInterface, EnumerateKeepsKnownRecordsAndHonoursTheCapacity) {
  for (uint32_t serial = 1; serial <= 4; ++serial) {
    _ZR_ENUMITEMEX cam{};
    cam.Item.Size = sizeof(_ZR_ENUMITEM);
    cam.Item.CameraID = 0xA000 + serial;
    cam.Item.SerialNumber = serial;
    TP(plugin, TpAddCamera)(&cam);
  }
  auto enumerate = po<PFN_PoEnumerate>("PoEnumerate");
  std::vector<_ZR_ENUMITEMEX> items(8);
  items[0].Item.SerialNumber = 2;  // already known: camera 2 is open
  items[0].Item.InUse = 1;
  // In and out: the room in the array on entry, the number of records on return. Camera 2 keeps
  // slot 0, cameras 1 and 3 fill slots 1 and 2, and camera 4 finds no room.
  uint32_t count = 3;  // capacity
  EXPECT_EQ(enumerate(items.data(), &count, 1), 0u);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(items[0].Item.InUse, 1u);
  EXPECT_EQ(items[1].Item.SerialNumber, 1u);
  EXPECT_EQ(items[2].Item.SerialNumber, 3u);
  EXPECT_EQ(items[3].Item.SerialNumber, 0u) << "nothing written past the capacity";
  EXPECT_EQ(enumerate(items.data(), nullptr, 0), 0u) << "always 0";
  EXPECT_EQ(TP(plugin, TpGetLiveObjects)(), 0u);
}

TEST_F(PoInterface, EnablePortLogSetsThePluginsOwnTrace) {
  auto enable = po<PFN_PoEnablePortLog>("PoEnablePortLog");
  EXPECT_EQ(enable("/tmp/zr-po-test/trace.txt", 2), 0u);
  // No port is open here; the trace belongs to the plug-in as a whole, which is why the call takes
  // no handle.
  EXPECT_EQ(TP(plugin, TpGetTraceLevel)(), 2);
  char path[512] = {};
  TP(plugin, TpGetTracePath)(path, sizeof(path));
  EXPECT_STREQ(path, "/tmp/zr-po-test/trace.txt");
  EXPECT_EQ(enable("", 0), 0u);
  EXPECT_EQ(TP(plugin, TpGetTraceLevel)(), 0);
}

TEST_F(PoInterface, RegisterWritesPassThroughTheConstraints) {
  void* h = Open();
  _ZR_REGISTER_CONSTRAINT list[] = {{728, 0x0F, 0x03}, {732, 0, 0x100}};
  EXPECT_EQ(po<PFN_PoSetRegisterConstraints>("PoSetRegisterConstraints")(h, list, 2), 0u);
  auto write = po<PFN_PoWriteRegister>("PoWriteRegister");
  auto read = po<PFN_PoReadRegister>("PoReadRegister");
  EXPECT_EQ(write(h, 728, 0xFF), 0u);
  // 0xFF loses the bits of 0x0F and becomes 0xF0; the entry's 0x03 does not bring any of them
  // back.
  EXPECT_EQ(TP(plugin, TpGetRegister)(728), 0xF0u);
  // Register 100 is not in the list, so its value passes unchanged.
  EXPECT_EQ(write(h, 100, 0xFF), 0u);
  EXPECT_EQ(TP(plugin, TpGetRegister)(100), 0xFFu);
  TP(plugin, TpSetRegister)(44, 0xCAFE);
  uint32_t value = 0;
  EXPECT_EQ(read(h, 44, &value), 0u);
  EXPECT_EQ(value, 0xCAFEu);
  uint32_t count = 0;
  // With a null list the call still reports how many constraints are set.
  EXPECT_EQ(po<PFN_PoGetRegisterConstraints>("PoGetRegisterConstraints")(h, nullptr, &count), 0u);
  EXPECT_EQ(count, 2u);
  // An empty list switches the constraints off.
  EXPECT_EQ(po<PFN_PoSetRegisterConstraints>("PoSetRegisterConstraints")(h, nullptr, 0), 0u);
  EXPECT_EQ(write(h, 728, 0xFF), 0u);
  EXPECT_EQ(TP(plugin, TpGetRegister)(728), 0xFFu);
}

TEST_F(PoInterface, FirmwareInformationReadAtOpenIsCutTo128Bytes) {
  uint8_t fw[128];
  for (int i = 0; i < 128; ++i) fw[i] = static_cast<uint8_t>(i + 1);
  // Must come before Open(), because the port takes its copy of the information while opening.
  TP(plugin, TpSetFwInfo)(fw, sizeof(fw));
  void* h = Open();
  uint8_t buffer[200];
  std::memset(buffer, 0xEE, sizeof(buffer));
  // Asks for 200 bytes and gets 128. The rest of the buffer keeps its 0xEE, unlike PoReadMemory
  // below, which zeroes the remainder.
  EXPECT_EQ(po<PFN_PoReadFwInfo>("PoReadFwInfo")(h, buffer, 200), 0u);
  EXPECT_EQ(std::memcmp(buffer, fw, 128), 0);
  EXPECT_EQ(buffer[128], 0xEE);
}

TEST_F(PoInterface, OutputsAndQueuedResultsReachTheCaller) {
  void* h = Open();
  auto latest = po<PFN_PoGetLatestFrameIndex>("PoGetLatestFrameIndex");
  const uint32_t first[] = {10}, second[] = {11};
  TP(plugin, TpQueueOutput)("PoGetLatestFrameIndex", first, 1);
  TP(plugin, TpQueueOutput)("PoGetLatestFrameIndex", second, 1);
  uint32_t index = 0;
  EXPECT_EQ(latest(h, &index), 0u);
  EXPECT_EQ(index, 10u);
  EXPECT_EQ(latest(h, &index), 0u);
  EXPECT_EQ(index, 11u);
  EXPECT_EQ(latest(h, &index), 0u);
  EXPECT_EQ(index, 11u) << "the last set repeats";

  const uint32_t pos[] = {7, 9};
  // One set of two values fills the two output pointers in order.
  TP(plugin, TpSetOutput)("PoGetTriggerPos", pos, 2);
  uint32_t a = 0, b = 0;
  EXPECT_EQ(po<PFN_PoGetTriggerPos>("PoGetTriggerPos")(h, &a, &b), 0u);
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(b, 9u);

  // One failure, then the healthy default again.
  TP(plugin, TpQueueResult)("PoTrigger", 0);
  auto trigger = po<PFN_PoTrigger>("PoTrigger");
  // The queued failure is used up by this call, so nothing has to be cleared before the next, as
  // it must be after TpSetResult.
  EXPECT_EQ(trigger(h), 1u);
  EXPECT_EQ(trigger(h), 0u);

  const uint8_t bytes[] = {1, 2, 3};
  TP(plugin, TpSetOutputData)("PoReadMemory", bytes, 3);
  uint8_t buffer[6];
  std::memset(buffer, 0xEE, sizeof(buffer));
  // Three bytes are provided and five requested from a buffer of six: bytes 0 to 2 hold the data,
  // 3 and 4 become zero, and 5 must stay untouched.
  EXPECT_EQ(po<PFN_PoReadMemory>("PoReadMemory")(h, 2, 0, 0, buffer, 5), 0u);
  EXPECT_EQ(buffer[2], 3);
  EXPECT_EQ(buffer[4], 0) << "the rest of the caller's length is zeroed";
  EXPECT_EQ(buffer[5], 0xEE) << "nothing past it";
}

}  // namespace
