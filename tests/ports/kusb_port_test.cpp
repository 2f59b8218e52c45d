// The K family USB port object against a simulated camera on the scripted USB bus: the
// vendor-request bytes of register access, the command handshake (polls, stale replies,
// refusals, replies longer than the buffer), Open and its refusals, bulk reads in chunks and
// their failures with the reopen by connection flag 2, frame reads (exact bytes, commands,
// reads without transfer, stale data, byte counts bounded by the buffer), keep-alive
// announcements, enumeration records and the address writes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "KUsbPort.h"
#include "UsbFakeBus.h"
#include "kusb_fake_camera.h"

using namespace zrusb;
using kusbtest::CFakeKCamera;
using kusbtest::FrameBytes;

namespace {

// Reaches the settings cache, which a settings transfer would fill.
struct TestPort : CKUsbPort {
  void SetCacheWord(size_t offset, uint32_t v) { gbit::PutLE32(m_abSettingsCache, offset, v); }
};

// Collects the words the port announces. The callback can run on the keep-alive thread, so it adds
// under the mutex and wakes WaitFor. Tests that read words directly drive the rounds from their
// own thread while the keep-alive thread sleeps.
struct Announcements {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> words;
  static void Callback(void* ctx, char* text) {
    auto* a = static_cast<Announcements*>(ctx);
    std::lock_guard<std::mutex> lk(a->m);
    a->words.push_back(text);
    a->cv.notify_all();
  }
  // The condition is checked before the first wait, so a word announced earlier counts too. After
  // ten seconds without it the result is false, which keeps a missing announcement from hanging
  // the test.
  bool WaitFor(const std::string& w) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, std::chrono::seconds(10), [&] {
      for (auto& x : words)
        if (x == w) return true;
      return false;
    });
  }
};

// Builds the record by which Open and the address writes find a camera: the USB position goes into
// UsbPort and is also added to the base of the camera ID. Type 22 agrees with the simulated
// camera, whose model number 21 is one lower.
_ZR_ENUMITEMEX ItemAt(uint32_t index, uint32_t type = 22) {
  _ZR_ENUMITEMEX e{};
  e.Item.CameraID = CKUsbPort::kCameraIdBaseUsb + index;
  e.Item.UsbPort = index;
  e.Item.CameraType = type;
  e.Item.CfwVersion = 130;
  return e;
}

// One camera at position 0, with the port still closed so that a test can script the camera before
// it opens. Tests normally call OpenPort first and ClearLogs after it, which keeps the traffic of
// opening out of their counts.
struct UsbPort : ::testing::Test {
  CFakeUsbBus bus;
  std::shared_ptr<FakeUsbDevice> dev;
  CFakeKCamera cam;
  TestPort port;

  void SetUp() override {
    SetUsbBus(&bus);
    // The keep-alive thread stays asleep; tests run its rounds themselves.
    CKUsbPort::SetUsbKeepAliveIntervalForTest(600000);
    dev = bus.Add(kProductCamera);
    cam.Attach(*dev);
  }
  void TearDown() override {
    // Closing comes first because it still talks to the camera (a detach command), so the scripted
    // bus must be in place. Tests may have closed the port already; a second Close has to be
    // harmless.
    port.Close();
    CKUsbPort::SetUsbKeepAliveIntervalForTest(0);
    SetUsbBus(nullptr);
  }
  void OpenPort() {
    _ZR_ENUMITEMEX e = ItemAt(0);
    ASSERT_EQ(1, port.Open(&e)) << port.StoredErrorCode();
  }
  std::vector<kusbtest::VendorRequestLog> Requests() {
    // Copies the log under the camera's mutex, since the keep-alive thread may send requests while
    // a test looks at them.
    std::lock_guard<std::mutex> lk(cam.m);
    return cam.requests;
  }
  // Clears the traffic logs only. The script switches, the camera's state and the list of written
  // items stay as they are.
  void ClearLogs() {
    cam.Set([](CFakeKCamera& c) {
      c.requests.clear();
      c.commands.clear();
      c.bulkReads.clear();
      c.statusPolls = 0;
    });
  }
};

// With flag 0 the port sets bit 0x80 in the register number, so 0x51 goes out as 0xD1 and 0x14 as
// 0x94; with flag 1 the number is sent unchanged. The simulated camera ignores that bit when it
// picks a register, so only the logged value can show the difference.
TEST_F(UsbPort, RegisterAccessBytes) {
  OpenPort();
  struct Case {
    const char* name;
    int (*op)(CKUsbPort&, uint8_t*);
    uint8_t type, request;
    uint16_t value, length;
  } cases[] = {
      {"read 0xD0", [](CKUsbPort& p, uint8_t* b) { return p.ReadRegisterBlock(0xD0, b, 1, 0); }, 0xC0, 0xE6, 0xD0, 1},
      {"read 0x51 flag 0", [](CKUsbPort& p, uint8_t* b) { return p.ReadRegisterBlock(0x51, b, 8, 0); }, 0xC0, 0xE6,
       0xD1, 8},
      {"read flag 1", [](CKUsbPort& p, uint8_t* b) { return p.ReadRegisterBlock(0x51, b, 3, 1); }, 0xC0, 0xE6, 0x51,
       3},
      {"write 0x90", [](CKUsbPort& p, uint8_t* b) { return p.WriteRegisterBlock(0x90, b, 1, 0); }, 0x40, 0xE5, 0x90,
       1},
      {"write 0x14", [](CKUsbPort& p, uint8_t* b) { return p.WriteRegisterBlock(0x14, b, 12, 0); }, 0x40, 0xE5, 0x94,
       12},
      {"trash size", [](CKUsbPort& p, uint8_t*) {
         uint16_t n = 1;
         return p.GetBufferTrashSize(&n);
       }, 0xC0, 0xFF, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLogs();
    uint8_t buf[16] = {};
    EXPECT_EQ(1, c.op(port, buf));
    auto r = Requests();
    // One register access must be exactly one vendor request, with no retry and no extra poll.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, c.type);
    EXPECT_EQ(r[0].request, c.request);
    EXPECT_EQ(r[0].value, c.value);
    EXPECT_EQ(r[0].index, 0);
    EXPECT_EQ(r[0].length, c.length);
  }
}

// The reply is 16 bytes, an 8-byte header and two 32-bit words. The port reads the header first to
// learn the total length, then the remaining 8 bytes, and writes 4 to 0x90 last, because that
// makes the camera drop the reply.
TEST_F(UsbPort, CommandHandshakeInOrder) {
  OpenPort();
  ClearLogs();
  cam.Set([](CFakeKCamera& c) { c.pollsBeforeReady = 3; });
  uint32_t v1 = 0, v2 = 0;
  ASSERT_EQ(1, port.ReadCameraInfo(51, &v1, &v2));
  EXPECT_EQ(v1, 0xC0A80A05u);
  EXPECT_EQ(v2, 0xFFFFFF00u);
  auto r = Requests();
  // 0x94 command, 0x90 = 2, four polls of 0xD0 (three not ready), header, rest, 0x90 = 4.
  ASSERT_EQ(r.size(), 9u);
  EXPECT_EQ(r[0].value, 0x94);
  // Eight header bytes and the 32-bit item number; the length field at offset 4 counts the header
  // as well.
  ASSERT_EQ(r[0].data.size(), 12u);
  EXPECT_EQ(r[0].data[0], 1);           // marker
  EXPECT_EQ(r[0].data[2] & 0x08, 0x08);  // transport flag
  EXPECT_EQ(r[0].data[3], 2);           // camera information
  EXPECT_EQ(gbit::GetLE16(r[0].data.data(), 4), 12);
  EXPECT_EQ(gbit::GetLE32(r[0].data.data(), 8), 51u);
  EXPECT_EQ(r[1].value, 0x90);
  EXPECT_EQ(r[1].data, std::vector<uint8_t>{2});
  for (int k = 2; k < 6; ++k) EXPECT_EQ(r[k].value, 0xD0) << k;
  EXPECT_EQ(r[6].value, 0xD1);
  EXPECT_EQ(r[6].length, 8);
  EXPECT_EQ(r[7].value, 0xD1);
  EXPECT_EQ(r[7].length, 8);
  EXPECT_EQ(r[8].value, 0x90);
  EXPECT_EQ(r[8].data, std::vector<uint8_t>{4});

  // The sequence number advances with every command.
  ClearLogs();
  ASSERT_EQ(1, port.ReadCameraInfo(51, &v1, &v2));
  auto r2 = Requests();
  // The cast keeps the expected value within 16 bits, so the check also holds when the number
  // wraps from 0xFFFF to 0.
  EXPECT_EQ(gbit::GetLE16(r2[0].data.data(), 6), uint16_t(gbit::GetLE16(r[0].data.data(), 6) + 1));
}

// The budget is one poll for each 1000 of the time-out and at least one: 5000 gives 5 polls, and
// 999 still gives 1. A status query spends that budget once per try, so its total is multiplied by
// kCommandTries.
TEST_F(UsbPort, PollBudgetFollowsTheTimeOut) {
  OpenPort();
  cam.Set([](CFakeKCamera& c) { c.neverReady = true; });
  struct Case {
    int timeout;
    uint32_t polls;
  } cases[] = {{8000000, 8000}, {5000, 5}, {999, 1}};
  // A command that may take effect is sent once; a read is asked again within its tries,
  // each with the whole budget; both leave the error number of a lost answer.
  for (uint8_t code : {gbit::kCmdTrigger, gbit::kCmdGetStatus}) {
    const uint32_t tries = code == gbit::kCmdTrigger ? 1 : uint32_t(CCamPort::kCommandTries);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.timeout);
      SCOPED_TRACE(int(code));
      ClearLogs();
      // The error number is stored in the port, so without the reset a later case could pass on
      // the number left by an earlier one.
      port.ResetErrorCode();
      uint8_t cmd[8];
      gbit::InitCommand(cmd, code, 8);
      uint8_t rsp[16] = {};
      EXPECT_EQ(0, port.SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd), reinterpret_cast<_RSP_HDR*>(rsp), 16,
                                         c.timeout, 0, 0));
      EXPECT_EQ(CCamPort::kErrorAnswerLost, port.StoredErrorCode());
      std::lock_guard<std::mutex> lk(cam.m);
      EXPECT_EQ(cam.statusPolls, c.polls * tries);
    }
  }
}

// The camera queues two replies whose sequence number is 100 too low ahead of the real one. The
// port must read each to its end and acknowledge it, since the camera serves the front reply until
// 4 is written to 0x90.
TEST_F(UsbPort, RepliesOfOtherCommandsAreReadAndDropped) {
  OpenPort();
  cam.Set([](CFakeKCamera& c) { c.staleRepliesBefore = 2; });
  ClearLogs();
  uint32_t v1 = 0, v2 = 0;
  ASSERT_EQ(1, port.ReadCameraInfo(52, &v1, &v2));
  EXPECT_EQ(v1, 1028u);
  // Each dropped reply: header, its 24 bytes, and the consumed mark.
  size_t restReads = 0, consumed = 0;
  for (auto& q : Requests()) {
    if (q.value == 0xD1 && q.length == 24) ++restReads;
    if (q.value == 0x90 && q.data == std::vector<uint8_t>{4}) ++consumed;
  }
  EXPECT_EQ(restReads, 2u);
  // Two dropped replies and the real one.
  EXPECT_EQ(consumed, 3u);
}

// A nonzero reply status makes the information read fail. The second half shows that the receive
// buffer limits what is stored but not what is read from the camera.
TEST_F(UsbPort, RefusedAndOversizedReplies) {
  OpenPort();
  cam.Set([](CFakeKCamera& c) { c.refuse[gbit::kCmdGetInfo] = 3; });
  uint32_t v1 = 0, v2 = 0;
  EXPECT_EQ(0, port.ReadCameraInfo(51, &v1, &v2));

  // A reply longer than the buffer is read completely, cut to the buffer, and the next
  // exchange still works.
  cam.Set([](CFakeKCamera& c) {
    c.refuse.clear();
    // The reply grows to 316 bytes: 8 of header, 8 of data and 300 of padding. The port has room
    // for 16 and must read the other 300 without storing them.
    c.replyPadding = 300;
  });
  uint8_t cmd[12];
  gbit::InitCommand(cmd, gbit::kCmdGetInfo, 12);
  gbit::PutLE32(cmd, 8, 51);
  std::vector<uint8_t> rsp(16 + 8, 0x11);  // 16 bytes of room, 8 guard bytes
  ASSERT_EQ(1, port.SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd), reinterpret_cast<_RSP_HDR*>(rsp.data()), 16,
                                     8000000, 0, 0));
  EXPECT_EQ(gbit::GetLE32(rsp.data(), 8), 0xC0A80A05u);
  // The guard bytes must keep 0x11; the camera pads with 0xAB, so an overrun would be visible
  // here.
  for (size_t k = 16; k < rsp.size(); ++k) EXPECT_EQ(rsp[k], 0x11) << k;
  cam.Set([](CFakeKCamera& c) { c.replyPadding = 0; });
  // Would fail if padding from the previous reply were still waiting to be read.
  EXPECT_EQ(1, port.ReadCameraInfo(53, &v1, &v2));
  EXPECT_EQ(v1, 0xC0A80A01u);
}

TEST_F(UsbPort, OpenSetsUpAndReadsTheCamera) {
  // Set before the open, because Open reads these items. The camera reports firmware 131 while the
  // record handed to Open says 130.
  cam.Set([](CFakeKCamera& c) {
    c.info[15] = {0x8000, 0};
    c.info[12] = {131, 0};
  });
  OpenPort();
  EXPECT_TRUE(port.DeviceOpen());
  auto r = Requests();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0].value, 0x90);  // 1 written to the control register first
  EXPECT_EQ(r[0].data, std::vector<uint8_t>{1});
  const auto codes = cam.CommandCodes();
  ASSERT_GE(codes.size(), 2u);
  // The attach command comes before all other commands, and detach is the last one on Close.
  EXPECT_EQ(codes[0], gbit::kCmdAttach);
  // Without firmware information, type 22 with firmware 131 gets both flags.
  EXPECT_EQ(port.Capability1(), 1u);
  EXPECT_EQ(port.Capability2(), 1u);
  port.Close();
  EXPECT_FALSE(dev->IsOpen());
  EXPECT_EQ(cam.CommandCodes().back(), gbit::kCmdDetach);
}

// Each case has its own bus, camera and port, so nothing carries over from one refusal to the
// next. A link or device problem stores an error number; a camera that answers and refuses the
// attach leaves it at 0. In every case a device that was already opened must be closed again.
TEST_F(UsbPort, OpenRefusals) {
  struct Case {
    const char* name;
    void (*script)(CFakeUsbBus&, FakeUsbDevice&, CFakeKCamera&);
    uint32_t error;
  } cases[] = {
      {"no device", [](CFakeUsbBus& b, FakeUsbDevice&, CFakeKCamera&) { b.devices.clear(); }, 1001},
      {"full-speed pipes", [](CFakeUsbBus&, FakeUsbDevice& d, CFakeKCamera&) { d.maxPacket = 64; }, 1005},
      {"two endpoints", [](CFakeUsbBus&, FakeUsbDevice& d, CFakeKCamera&) { d.endpoints = 2; }, 1005},
      {"other camera product", [](CFakeUsbBus&, FakeUsbDevice& d, CFakeKCamera&) { d.id.product = 0x4390; }, 1006},
      {"attach refused", [](CFakeUsbBus&, FakeUsbDevice&, CFakeKCamera& c) { c.refuse[gbit::kCmdAttach] = 1; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeUsbBus b;
    SetUsbBus(&b);
    auto d = b.Add(kProductCamera);
    CFakeKCamera k;
    k.Attach(*d);
    c.script(b, *d, k);
    CKUsbPort p;
    _ZR_ENUMITEMEX e = ItemAt(0);
    EXPECT_EQ(0, p.Open(&e));
    EXPECT_EQ(p.StoredErrorCode(), c.error);
    EXPECT_FALSE(p.DeviceOpen());
    EXPECT_EQ(b.OpenDevices(), 0);
  }
  // The buses of the loop are gone by now, so the global must point to the fixture's bus again
  // before TearDown uses it.
  SetUsbBus(&bus);
}

TEST_F(UsbPort, ReadDataInChunksOf32K) {
  OpenPort();
  cam.Set([](CFakeKCamera& c) { c.frameSize = 100000; });
  std::vector<uint8_t> buf(100000);
  uint32_t got = 0;
  ClearLogs();
  ASSERT_EQ(0, port.ReadImage(0, 0, 0, buf.data(), 100000, 0, 0, &got));
  std::lock_guard<std::mutex> lk(cam.m);
  // Three full chunks make 98304 bytes, which leaves 1696 for the last read.
  EXPECT_EQ(cam.bulkReads, (std::vector<uint32_t>{32768, 32768, 32768, 1696}));
}

// The camera hands out at most 1500 bytes per read. The port must move its position by the bytes
// received and ask for the rest: 5000, then 3500, 2000 and 500.
TEST_F(UsbPort, ShortBulkReadsAdvanceByWhatArrived) {
  OpenPort();
  cam.Set([](CFakeKCamera& c) {
    c.frameSize = 5000;
    c.bulkLimit = 1500;
  });
  std::vector<uint8_t> buf(5000);
  uint32_t got = 0;
  ASSERT_EQ(0, port.ReadImage(0, 0, 9, buf.data(), 5000, 0, 0, &got));
  EXPECT_EQ(buf, FrameBytes(5000, 9));
  std::lock_guard<std::mutex> lk(cam.m);
  EXPECT_EQ(cam.bulkReads, (std::vector<uint32_t>{5000, 3500, 2000, 500}));
}

// Runs two kinds of failure: a read that returns an error, and one that reports success with zero
// bytes. The second must count as a failure too, since a loop that advances by what arrived would
// never finish.
TEST_F(UsbPort, FailedBulkReadDropsTheDeviceUntilFlagTwoReopensIt) {
  OpenPort();
  for (bool nothing : {false, true}) {
    SCOPED_TRACE(nothing ? "delivers nothing" : "fails");
    cam.Set([&](CFakeKCamera& c) {
      c.frameSize = 4096;
      // 0 makes the first bulk read fail already, and -1 switches that failure off so that the
      // second pass tests only the empty read.
      c.failBulkAfter = nothing ? -1 : 0;
      c.bulkDeliversNothing = nothing;
    });
    std::vector<uint8_t> buf(4096);
    uint32_t got = 0;
    EXPECT_EQ(1, port.ReadImage(0, 0, 0, buf.data(), 4096, 0, 0, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(port.DeviceOpen());
    EXPECT_FALSE(dev->IsOpen());
    // Every command fails now, with the disconnected error.
    uint32_t v1 = 0, v2 = 0;
    EXPECT_EQ(0, port.ReadCameraInfo(51, &v1, &v2));
    EXPECT_EQ(port.StoredErrorCode(), 1007u);
    EXPECT_EQ(0, port.PortIsOK());
    cam.Set([](CFakeKCamera& c) {
      c.failBulkAfter = -1;
      c.bulkDeliversNothing = false;
    });
    port.SetConnectionFlag(2);
    EXPECT_EQ(1, port.ReadCameraInfo(51, &v1, &v2));
    // Flag 2 is used up by the successful reopen, so a later loss of the device needs a new
    // request.
    EXPECT_EQ(port.ConnectionFlag(), 0u);
    EXPECT_TRUE(dev->IsOpen());
  }
}

// Flag 2 cannot help while the device is absent. Flag 1 does not reopen it even after it has come
// back, so the port stays disconnected.
TEST_F(UsbPort, FlagTwoWithoutTheDeviceStaysDisconnected) {
  OpenPort();
  port.SetConnectionFlag(2);
  dev->present = false;
  EXPECT_EQ(0, port.PortIsOK());
  EXPECT_EQ(port.StoredErrorCode(), 1007u);
  port.SetConnectionFlag(1);
  dev->present = true;
  EXPECT_EQ(0, port.PortIsOK());
}

// A recorded read is two commands: the 44-byte read command, then the stop command once the data
// has arrived. The camera takes the frame number from offset 20 to build its data, so the byte
// comparison also proves that number 7 got through.
TEST_F(UsbPort, RecordedFrameExactBytesAndCommands) {
  OpenPort();
  cam.Set([](CFakeKCamera& c) { c.frameSize = 70000; });
  ClearLogs();
  std::vector<uint8_t> buf(70000);
  uint32_t got = 0;
  const int mode = 1 << 29;  // recorded, first flag
  // The first two arguments go out unchanged as 32-bit words at offsets 12 and 16, followed by the
  // frame number.
  ASSERT_EQ(0, port.ReadImage(0x1000, 0x2, 7, buf.data(), 70000, mode, 0, &got));
  EXPECT_EQ(got, 70000u);
  EXPECT_EQ(buf, FrameBytes(70000, 7));
  std::vector<std::vector<uint8_t>> cmds;
  {
    std::lock_guard<std::mutex> lk(cam.m);
    cmds = cam.commands;
  }
  ASSERT_EQ(cmds.size(), 2u);
  const auto& c = cmds[0];
  ASSERT_EQ(c.size(), 44u);
  EXPECT_EQ(c[3], gbit::kCmdReadMemory);
  EXPECT_EQ(gbit::GetLE16(c.data(), 8), 2);   // flags
  EXPECT_EQ(gbit::GetLE16(c.data(), 10), 0);  // no data port
  EXPECT_EQ(gbit::GetLE32(c.data(), 12), 0x1000u);
  EXPECT_EQ(gbit::GetLE32(c.data(), 16), 2u);
  EXPECT_EQ(gbit::GetLE32(c.data(), 20), 7u);
  EXPECT_EQ(gbit::GetLE32(c.data(), 24), 0u);  // no size field outside extended-size mode
  EXPECT_EQ(cmds[1][3], CKUsbPort::kCmdStopRead);
  EXPECT_EQ(cmds[1].size(), 8u);
}

// Modes 0 to 2 fetch the data and close with a stop command. Modes 3 to 6 send the read command
// alone, touch no bulk pipe and still report the full byte count, so a nonzero count does not
// prove that the buffer was filled.
TEST_F(UsbPort, ReadModes) {
  struct Case {
    int mode;
    uint8_t code;
    uint32_t liveWord;
    bool transfer;
  } cases[] = {
      {0, gbit::kCmdReadMemory, 0, true}, {1, gbit::kCmdReadLive, 0, true}, {2, gbit::kCmdReadLive, 1, true},
      {3, gbit::kCmdReadMemory, 0, false}, {4, gbit::kCmdReadMemory, 0, false}, {5, gbit::kCmdReadLive, 0, false},
      {6, gbit::kCmdReadLive, 1, false},
  };
  OpenPort();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    cam.Set([](CFakeKCamera& k) { k.frameSize = 2048; });
    ClearLogs();
    std::vector<uint8_t> buf(2048);
    uint32_t got = 0;
    ASSERT_EQ(0, port.ReadImage(0, 0, 0, buf.data(), 2048, c.mode, 0, &got));
    EXPECT_EQ(got, 2048u);
    std::vector<std::vector<uint8_t>> cmds;
    std::vector<uint32_t> bulk;
    {
      std::lock_guard<std::mutex> lk(cam.m);
      cmds = cam.commands;
      bulk = cam.bulkReads;
    }
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds[0][3], c.code);
    if (c.code == gbit::kCmdReadLive) {
      EXPECT_EQ(cmds[0].size(), 20u);
      EXPECT_EQ(gbit::GetLE32(cmds[0].data(), 12), c.liveWord);
    }
    EXPECT_EQ(!bulk.empty(), c.transfer);
    EXPECT_EQ(cmds.size(), c.transfer ? 2u : 1u);
    if (c.transfer) {
      EXPECT_EQ(buf, FrameBytes(2048, 0));
    }
    // What the camera queued for a read without transfer stays behind; drain it.
    cam.Set([](CFakeKCamera& k) { k.trashBytes = 0; });
    // The camera queues its 2048 bytes whether or not the port fetches them. Left there, they
    // would count as stale data in the next pass.
    if (!c.transfer) {
      std::vector<uint8_t> drain(2048);
      port.ReadData(drain.data(), 2048);
    }
  }
}

// The same status can give different results: 7 on a live read returns 3, but on a recorded read
// it returns 1. A refused stop command fails the whole read although the frame has already been
// transferred.
TEST_F(UsbPort, FrameCommandFailures) {
  OpenPort();
  struct Case {
    int mode;
    uint8_t code, status;
    int result;
  } cases[] = {{1, gbit::kCmdReadLive, 7, 3}, {1, gbit::kCmdReadLive, 2, 1}, {0, gbit::kCmdReadMemory, 7, 1},
               {0, CKUsbPort::kCmdStopRead, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.code) << "/" << int(c.status));
    cam.Set([&](CFakeKCamera& k) {
      k.refuse.clear();
      k.refuse[c.code] = c.status;
      k.frameSize = 1024;
    });
    std::vector<uint8_t> buf(1024);
    // Starts at 5 to show that a failed read resets the count to 0.
    uint32_t got = 5;
    EXPECT_EQ(c.result, port.ReadImage(0, 0, 0, buf.data(), 1024, c.mode, 0, &got));
    EXPECT_EQ(got, 0u);
  }
  // A data read with no buffer sends nothing.
  cam.Set([](CFakeKCamera& k) { k.refuse.clear(); });
  ClearLogs();
  uint32_t got = 0;
  EXPECT_EQ(1, port.ReadImage(0, 0, 0, nullptr, 1024, 0, 0, &got));
  EXPECT_TRUE(cam.CommandCodes().empty());
}

// The port has to ask for the stale size and empty the pipe before the frame is read. Otherwise
// the 100-byte buffer would receive stale 0xEE bytes, or the 3000 bytes would run past its end.
TEST_F(UsbPort, StaleDataNeverLandsPastTheBuffer) {
  OpenPort();
  // 3000 stale bytes before a 100-byte frame: they go to a scratch buffer.
  cam.Set([](CFakeKCamera& c) {
    c.trashBytes = 3000;
    c.frameSize = 100;
  });
  std::vector<uint8_t> buf(100);
  uint32_t got = 0;
  ASSERT_EQ(0, port.ReadImage(0, 0, 4, buf.data(), 100, 0, 0, &got));
  EXPECT_EQ(buf, FrameBytes(100, 4));
}

TEST_F(UsbPort, JpegByteCountRoundedAndBoundedByTheBuffer) {
  OpenPort();
  // With this word of the settings cache set, the byte count in the frame reply decides how much
  // is read, not the size the caller asked for.
  port.SetCacheWord(892, 1);
  struct Case {
    // A reported 1000 is raised to 1024, and 1024 stays as it is. A count of 0 falls back to the
    // buffer size of 4096, and 100000 is cut to it.
    uint32_t reported, expected;
  } cases[] = {{1000, 1024}, {1024, 1024}, {0, 4096}, {100000, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    cam.Set([&](CFakeKCamera& k) {
      k.jpegCount = c.reported;
      // The pipe holds exactly the expected amount, so a port that asks for more runs it dry and
      // the read fails.
      k.frameSize = c.expected;
    });
    std::vector<uint8_t> buf(4096);
    uint32_t got = 0;
    ASSERT_EQ(0, port.ReadImage(0, 0, 1, buf.data(), 4096, 0, 0, &got));
    EXPECT_EQ(got, c.expected);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + c.expected, FrameBytes(c.expected, 1).begin()));
  }
}

TEST_F(UsbPort, KeepAliveAnnouncesStatesAndConnection) {
  OpenPort();
  Announcements a;
  port.SetAnnouncementCallback(&Announcements::Callback, &a);
  // Six rounds give five words: state 1 in the first round is silent, as the port starts out idle.
  // After that each change is announced, 3 as PRE_TRIG, 4 as POSTTRIG and 1 as IDLEMODE.
  for (uint32_t s : {1u, 3u, 4u, 1u, 4u, 1u}) {
    cam.Set([&](CFakeKCamera& c) { c.state = s; });
    port.KeepAliveStep();
  }
  EXPECT_EQ(a.words, (std::vector<std::string>{"PRE_TRIG", "POSTTRIG", "IDLEMODE", "POSTTRIG", "IDLEMODE"}));

  a.words.clear();
  // Three of the next four rounds see a nonzero status byte, but only two words may come out. The
  // round with 0 in between must clear the detached state.
  cam.Set([](CFakeKCamera& c) { c.statusInfo = 0x04; });
  port.KeepAliveStep();
  port.KeepAliveStep();
  cam.Set([](CFakeKCamera& c) { c.statusInfo = 0x00; });
  port.KeepAliveStep();
  EXPECT_FALSE(port.Detached());
  cam.Set([](CFakeKCamera& c) { c.statusInfo = 0x10; });
  port.KeepAliveStep();
  EXPECT_EQ(a.words, (std::vector<std::string>{"DETACHED", "DETACHED"}));

  // Unplugged: one DISCONNE however many rounds; back through flag 2: RESTORED or REBOOTED.
  for (uint8_t info : {uint8_t(0x00), uint8_t(0x02)}) {
    a.words.clear();
    dev->present = false;
    port.KeepAliveStep();  // the status exchange fails and drops the device
    port.KeepAliveStep();
    port.KeepAliveStep();
    EXPECT_EQ(a.words, std::vector<std::string>{"DISCONNE"});
    dev->present = true;
    // The first status reply after the reopen decides the word: with bit 0x02 set the camera
    // counts as REBOOTED, otherwise as RESTORED.
    cam.Set([&](CFakeKCamera& c) { c.statusInfo = info; });
    port.SetConnectionFlag(2);
    port.KeepAliveStep();
    EXPECT_EQ(a.words, (std::vector<std::string>{"DISCONNE", info ? "REBOOTED" : "RESTORED"}));
  }
}

TEST_F(UsbPort, KeepAliveThreadNoticesAnUnpluggedCamera) {
  // Set before the port is opened, so that the thread works with the short interval from the
  // start.
  CKUsbPort::SetUsbKeepAliveIntervalForTest(20);
  OpenPort();
  Announcements a;
  port.SetAnnouncementCallback(&Announcements::Callback, &a);
  dev->present = false;
  EXPECT_TRUE(a.WaitFor("DISCONNE"));
  // The thread calls back into the local object a, so it has to end before a goes out of scope;
  // TearDown would be too late.
  port.Close();  // ends the thread
}

// Puts the bare controller at position 0 and the cameras at 1 and 2. It does not call the base
// SetUp, which would add a camera first and shift the positions; the inherited TearDown still
// fits.
struct UsbBusOfThree : UsbPort {
  std::shared_ptr<FakeUsbDevice> raw, second;
  CFakeKCamera cam2;
  void SetUp() override {
    SetUsbBus(&bus);
    CKUsbPort::SetUsbKeepAliveIntervalForTest(600000);
    raw = bus.Add(kProductRaw);
    dev = bus.Add(kProductCamera);
    second = bus.Add(kProductCamera);
    cam.Attach(*dev);
    cam2.Attach(*second);
    cam2.serial = 9999;
    cam2.model = 9;  // type 10
    cam2.subModel = 8;
    cam2.info[51] = {0x0A000002, 0xFF000000};
    cam2.info[52] = {2000, 0};
    cam2.info[53] = {0x0A000001, 0};
  }
};

// Each record combines the USB position, the vendor reply and the information items: 51 gives
// address and netmask, 52 the command port and 53 the LinkWord. Fields that describe a network
// adapter stay 0 on USB.
TEST_F(UsbBusOfThree, EnumerationRecords) {
  std::vector<_ZR_ENUMITEMEX> items(8);
  uint32_t count = 8;
  ASSERT_EQ(1, port.Enumerate(items.data(), &count, 0));
  ASSERT_EQ(count, 2u);  // the bare controller at position 0 is no camera
  const _ZR_ENUMITEM& a = items[0].Item;
  const _ZR_ENUMITEM& b = items[1].Item;
  EXPECT_EQ(a.CameraID, 0x4002u);
  EXPECT_EQ(a.UsbPort, 1u);
  EXPECT_EQ(a.SerialNumber, 4711u);
  EXPECT_EQ(a.CameraType, 22u);
  EXPECT_EQ(b.CameraID, 0x4003u);
  EXPECT_EQ(b.UsbPort, 2u);
  EXPECT_EQ(b.SerialNumber, 9999u);
  EXPECT_EQ(b.CameraType, 22u);  // type 10 sub-model 8 is type 22 sub-model 2
  EXPECT_EQ(b.SubModel, 2u);
  EXPECT_EQ(b.LinkType, uint32_t(ZR_LINK_USB));
  EXPECT_EQ(b.UsbVendorID, 0x04B4u);
  EXPECT_EQ(b.UsbProductID, 0x4347u);
  EXPECT_EQ(b.CamIpAddress, 0x0A000002u);
  EXPECT_EQ(b.CamNetmask, 0xFF000000u);
  EXPECT_EQ(b.CmdPort, 2000u);
  EXPECT_EQ(b.LinkWord, 0x0A000001u);
  EXPECT_EQ(b.AdapterMtu, 0u);
  EXPECT_EQ(b.AdMacLow, 0u);
  EXPECT_EQ(b.AdIpAddress, 0u);
  EXPECT_EQ(items[1].InterfaceMajor, 2);
  EXPECT_EQ(items[1].InterfaceMinor, 0);
  EXPECT_STREQ(b.Name, "UsbCam");
  // Enumeration leaves no device open.
  EXPECT_EQ(bus.OpenDevices(), 0);
}

// The count is the capacity on entry and the total number of records on return, known ones
// included. A camera is skipped if its USB position or its serial number is already listed.
TEST_F(UsbBusOfThree, EnumerationKeepsKnownRecordsAndTheCapacity) {
  struct Case {
    const char* name;
    uint32_t capacity;
    std::vector<_ZR_ENUMITEMEX> known;
    std::vector<uint32_t> serialsAdded;
  };
  _ZR_ENUMITEMEX knownUsb = ItemAt(1);  // position 1 already listed
  knownUsb.Item.SerialNumber = 1;
  _ZR_ENUMITEMEX network{};  // a gigabit camera: its record says nothing about USB positions
  // UsbPort is 1 here as well, but the camera ID is not a USB one, so the camera at position 1
  // must still be added.
  network.Item.CameraID = 0x5001;
  network.Item.UsbPort = 1;
  network.Item.SerialNumber = 2;
  _ZR_ENUMITEMEX sameSerial{};
  sameSerial.Item.CameraID = 0x5002;
  sameSerial.Item.SerialNumber = 9999;
  const Case cases[] = {
      // Positions are tried up to the capacity on entry (exclusive): 0 and 1 here.
      {"capacity two", 2, {}, {4711}},
      {"capacity two, one known", 2, {network}, {4711}},
      {"known position", 8, {knownUsb}, {9999}},
      {"network record", 8, {network}, {4711, 9999}},
      {"known serial", 8, {sameSerial}, {4711}},
      {"full", 1, {network}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<_ZR_ENUMITEMEX> items(c.capacity + 1);  // one record past the capacity
    std::copy(c.known.begin(), c.known.end(), items.begin());
    // The record past the capacity is filled with 0x77, so a write beyond the list shows up in the
    // final loop.
    std::memset(&items[c.capacity], 0x77, sizeof(_ZR_ENUMITEMEX));
    uint32_t count = c.capacity;
    port.Enumerate(items.data(), &count, uint32_t(c.known.size()));
    // Stops the test on a wrong count, because the loop below uses it to index the records.
    ASSERT_EQ(count, c.known.size() + c.serialsAdded.size());
    for (size_t k = 0; k < c.serialsAdded.size(); ++k)
      EXPECT_EQ(items[c.known.size() + k].Item.SerialNumber, c.serialsAdded[k]);
    const auto* past = reinterpret_cast<const uint8_t*>(&items[c.capacity]);
    for (size_t k = 0; k < sizeof(_ZR_ENUMITEMEX); ++k) ASSERT_EQ(past[k], 0x77) << "written past the capacity";
  }
}

// On a closed port each write opens the device named by the record, sends one item and closes the
// device again. The camera logs item and two words each time, and the port number and gateway
// travel with a second word of 0.
TEST_F(UsbBusOfThree, AddressWritesReachTheCameraAtTheRecordsPosition) {
  _ZR_ENUMITEMEX e = ItemAt(2);
  ASSERT_EQ(1, port.SetIpAddress(&e, 0x0A000009, 0xFFFF0000));
  ASSERT_EQ(1, port.SetCmdPort(&e, 3000));
  ASSERT_EQ(1, port.SetDefaultGw(&e, 0x0A0000FE));
  {
    std::lock_guard<std::mutex> lk(cam2.m);
    EXPECT_EQ(cam2.setInfo, (std::vector<uint32_t>{51, 0x0A000009, 0xFFFF0000, 52, 3000, 0, 53, 0x0A0000FE, 0}));
  }
  EXPECT_EQ(bus.OpenDevices(), 0);
  // Nothing is at position 7, so the write fails with 1001, the same number Open stores when there
  // is no device.
  _ZR_ENUMITEMEX missing = ItemAt(7);
  EXPECT_EQ(0, port.SetIpAddress(&missing, 1, 2));
  EXPECT_EQ(port.StoredErrorCode(), 1001u);
}

// The port is open on position 1 while the record names position 2. The write must use a temporary
// connection to the second camera and leave the port's own device open.
TEST_F(UsbBusOfThree, AddressWriteOnAnOpenPortKeepsItsDevice) {
  _ZR_ENUMITEMEX mine = ItemAt(1);
  ASSERT_EQ(1, port.Open(&mine));
  _ZR_ENUMITEMEX other = ItemAt(2);
  ASSERT_EQ(1, port.SetCmdPort(&other, 4000));
  EXPECT_TRUE(dev->IsOpen());
  EXPECT_FALSE(second->IsOpen());
  uint32_t v1 = 0, v2 = 0;
  ASSERT_EQ(1, port.ReadCameraInfo(52, &v1, &v2));
  // A write that had gone to the port's own camera would make this read return 4000.
  EXPECT_EQ(v1, 1028u) << "the port still talks to its own camera";
}

}  // namespace
