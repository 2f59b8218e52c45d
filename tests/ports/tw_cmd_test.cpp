// TW port commands against a fake transport: the texts of the settings transfer and the arm
// step, the rate and exposure rules, what the settings read-back and the status query make of
// short, garbled and late replies, the state conversion, the records, and live requests.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "TWPort.h"
#include "ZrSettings.h"

namespace {

// Records every command and answers from a table keyed by command code (data after the echo,
// or a whole reply text), with an optional status per code.
class FakeTW : public CTWPort {
 public:
  // Command texts in the order sent, terminator included. A command is recorded before any
  // scripted failure applies, so refused and unanswered commands appear here too.
  std::vector<std::string> sent;
  // Reply payload by two-character command code. The fake puts address, status and code in front:
  // data["40"] = "05" is answered as "#01014005\r\n". A code with no entry gets a well-formed
  // reply with an empty payload.
  std::map<std::string, std::string> data;
  // Complete reply text by command code, used in place of the built one. Needed for replies whose
  // length or echoed code is wrong, which `data` cannot express.
  std::map<std::string, std::string> whole;
  std::map<std::string, int> status;
  bool silent = false;

  FakeTW() {
    // Address 1 is why the expected commands start with "#01"; the fake's own replies have the
    // same prefix fixed in their format.
    m_nCamAddress = 0x01;
    std::strcpy(m_szCamIp, "127.0.0.1");
  }
  void SetState(uint32_t s) { m_nState = s; }
  void SetColor(uint32_t c) { m_nColor = c; }
  void SetModel(uint32_t m) { m_nModel = m; }
  void SetRows(uint32_t r) { m_nRows = r; }
  void SetBorderByte(size_t off, uint8_t v) { reinterpret_cast<uint8_t*>(&m_Border)[off] = v; }
  void Clear() { sent.clear(); }

  // Stands in for the transport, so parsing and sequencing above it run as in the real port. The
  // code is read from characters 3 and 4, after "#" and the two address digits; command "54"
  // carries no address and is recognised by its start.
  int SendCmdAndGetRsp(char* command, char* reply, int size, const char*, int timeout, int, int) override {
    const std::string cmd = command;
    sent.push_back(cmd);
    // A negative timeout reports success and leaves `reply` untouched, so a caller that parses it
    // afterwards sees its own old buffer content.
    if (timeout < 0) return 1;
    if (silent) return -2;
    const std::string code = cmd.rfind("54", 0) == 0 ? "54" : cmd.substr(3, 2);
    const int st = status.count(code) ? status[code] : 1;
    if (whole.count(code))
      std::snprintf(reply, size_t(size), "%s", whole[code].c_str());
    else
      std::snprintf(reply, size_t(size), "#01%02X%s%s\r\n", st, code.c_str(), data[code].c_str());
    // Statuses 1 and 0x11 count as success and come back as 1. Another status is returned as it
    // is, so a scripted 0x20 reaches the port as 32, with the reply text already written.
    return st == 1 || st == 0x11 ? 1 : st;
  }
};

std::vector<std::string> Cr(std::initializer_list<const char*> list) {
  std::vector<std::string> out;
  for (const char* c : list) out.push_back(std::string(c) + "\r\n");
  return out;
}

// Settings that the transfer tests start from. Period and exposure are in nanoseconds here:
// 2000000 is 2 ms, and the exposure of 1 ms fits inside it. With 100 frames and 10 before the
// trigger, the trigger position sent is 100 - 10 - 1 = 89 = 0x59.
_ZR_SETTINGS Baseline() {
  _ZR_SETTINGS s{};
  s.Size = 1024;
  s.RoiWidth = 512;
  s.RoiHeight = 384;
  s.Frames = 100;
  s.PreTrig = 10;
  s.PeriodSteps = 2000000;  // 500 fps
  s.ExposureSteps = 1000000;
  s.VideoMode = 1;
  return s;
}

TEST(TWState, CameraValuesConvert) {
  // Indexed by the camera's value. Values 0 and 1 become states 1 and 2, value 9 becomes 6, and
  // values without a state of their own become 0.
  const uint32_t expected[] = {1, 2, 2, 3, 4, 5, 0, 0, 0, 6, 0, 0};
  for (uint32_t v = 0; v < 12; ++v) EXPECT_EQ(ConvertStatus(v), expected[v]) << v;
  EXPECT_EQ(ConvertStatus(0x11), 0u);
}

TEST(TWState, StatusWordFromEchoedAndLateReplies) {
  struct Case {
    const char* name;
    const char* reply;
    uint32_t stored, status, state;
  } cases[] = {
      {"recording value 4 is busy", "#01014004\r\n", 0, (4u << 16) | 1, 4},
      {"value 9 is stored as 6", "#01014009\r\n", 0, 6u << 16, 6},
      {"value 7 is stored as 0", "#01014007\r\n", 2, 0, 0},
      {"late reply to 0102", "#01010204\r\n", 5, (5u << 16) | 1, 5},
      {"reply too short", "#0101\r\n", 2, (2u << 16) | 1, 2},
      {"garbled value", "#010140Z9\r\n", 3, (3u << 16) | 1, 3},
  };
  // Each case starts from a stored state, because a reply that is short, garbled or echoes another
  // command must leave that state in force and still succeed. The status word is the state in the
  // upper half, plus 1 for busy; in these cases states 2 to 5 are busy, 0 and 6 are not.
  for (const auto& c : cases) {
    FakeTW t;
    t.SetState(c.stored);
    t.whole["40"] = c.reply;
    uint32_t st = 0xDEAD;
    ASSERT_TRUE(t.GetStatus2(&st)) << c.name;
    EXPECT_EQ(st, c.status) << c.name;
    EXPECT_EQ(t.State(), c.state) << c.name;
  }
  // No reply at all is different from an unusable one: the query itself fails instead of falling
  // back on the stored state.
  FakeTW t;
  t.silent = true;
  uint32_t st = 0;
  EXPECT_FALSE(t.GetStatus2(&st));
}

TEST(TWCommands, SimpleOperationsSendTheirTexts) {
  struct Case {
    const char* name;
    int (*run)(FakeTW&);
    std::vector<std::string> expected;
  } cases[] = {
      {"attach", [](FakeTW& t) { return t.Attach(); }, Cr({"#010102"})},
      {"trigger", [](FakeTW& t) { return t.Trigger(); }, Cr({"#011BFF"})},
      {"name", [](FakeTW& t) { return t.WriteCameraName("Hall 2"); }, Cr({"#015201\"Hall 2\""})},
      {"reset", [](FakeTW& t) { return t.Reset(); }, Cr({"#0119", "#0140"})},
      {"erase", [](FakeTW& t) { return t.EraseMemory(); }, Cr({"#015F", "#0140", "#0140"})},
      {"frame capacity", [](FakeTW& t) { uint32_t v; return t.GetPortParameter(ZR_PARAM_ID(41), &v); }, Cr({"#0151"})},
  };
  for (auto& c : cases) {
    FakeTW t;
    // Camera value 0 converts to state 1, which lets reset and erase finish. Erase then sends two
    // state queries; with value 5, in the next test, it stops after one.
    t.data["40"] = "00";
    t.data["51"] = "0010";
    EXPECT_EQ(c.run(t), 1) << c.name;
    EXPECT_EQ(t.sent, c.expected) << c.name;
  }
}

TEST(TWCommands, EraseAndResetStates) {
  FakeTW t;
  t.data["40"] = "05";
  ASSERT_TRUE(t.EraseMemory());
  EXPECT_EQ(t.sent, Cr({"#015F", "#0140"}));
  EXPECT_EQ(t.State(), 5u);
  // The erase command's own failure is not counted; a failing state query is.
  FakeTW u;
  u.status["5F"] = 0x20;
  u.data["40"] = "01";
  EXPECT_TRUE(u.EraseMemory());
  EXPECT_EQ(u.State(), 2u);
  u.status["40"] = 0x20;
  EXPECT_FALSE(u.EraseMemory());
  EXPECT_FALSE(u.Reset());
}

TEST(TWCommands, NumbersFromReplies) {
  FakeTW t;
  uint32_t v = 7;
  // The number is the last eight of the ten digits: 0x3E8 = 1000 fps, returned in thousandths of a
  // frame per second as 1000000.
  t.data["05"] = "00000003E8";  // 1000 fps
  ASSERT_TRUE(t.GetPortParameter(ZR_PARAM_ID(18), &v));
  EXPECT_EQ(v, 1000000u);
  t.data["05"] = "0000000000";
  ASSERT_TRUE(t.GetPortParameter(ZR_PARAM_ID(18), &v));
  EXPECT_EQ(v, 0u);
  t.data["05"] = "0003";  // too short for eight digits
  EXPECT_FALSE(t.GetPortParameter(ZR_PARAM_ID(18), &v));
  t.data["51"] = "0A00";
  ASSERT_TRUE(t.GetPortParameter(ZR_PARAM_ID(41), &v));
  EXPECT_EQ(v, 0x0A00u);
  EXPECT_FALSE(t.GetPortParameter(ZR_PARAM_ID(69), &v));

  // The reply holds two 16-bit hex numbers, and the index is the second minus the first, modulo
  // 65536: 0x0020 - 0x0010 = 0x10, and 0x0003 - 0xFFFE wraps to 5. A short or non-hex reply fails
  // and leaves the caller's 99 in place.
  struct Range {
    const char* reply;
    int ok;
    uint32_t index;
  } ranges[] = {{"00100020", 1, 0x10}, {"FFFE0003", 1, 5}, {"00000000", 1, 0}, {"0010", 0, 99}, {"0010G020", 0, 99}};
  for (const auto& r : ranges) {
    t.data["45"] = r.reply;
    uint32_t index = 99;
    EXPECT_EQ(t.GetLatestFrameIndex(&index), r.ok) << r.reply;
    EXPECT_EQ(index, r.index) << r.reply;
  }

  uint32_t low = 0, high = 0;
  // Item 1 is a size in bytes: 0x64 = 100 frames of 512 x 144 pixels, 73728 bytes each, since code
  // 65 answers 01 for the split frame.
  t.data["51"] = "0064";
  t.data["65"] = "01";
  ASSERT_TRUE(t.ReadCameraInfo(1, &low, &high));
  EXPECT_EQ(low, 100u * 73728u);
  // Model 6 takes its capacity from command 0E instead of 51: 0x0FA0 = 4000 frames of 512 x 384
  // bytes. The 64-bit result is split over `low` and `high`.
  t.SetModel(6);
  t.data["0E"] = "006400000FA0";  // frames 0x64, capacity 0xFA0 at 15
  t.data["65"] = "00";
  ASSERT_TRUE(t.ReadCameraInfo(1, &low, &high));
  EXPECT_EQ(uint64_t(high) << 32 | low, 4000ull * 196608ull);

  uint32_t version = 9, second = 9;
  // The firmware digits are read as decimal, so "17" gives 17 and not 0x17 = 23. When they are
  // missing the version is set to 0, replacing what the caller had.
  t.data["01"] = "0417";  // model 4, firmware "17"
  t.GetControllersVersion(&version, &second);
  EXPECT_EQ(version, 17u);
  EXPECT_EQ(second, 0u);
  t.data["01"] = "04";
  t.GetControllersVersion(&version, &second);
  EXPECT_EQ(version, 0u);
}

TEST(TWSettings, FirstTransferThenOnlyChanges) {
  FakeTW t;
  t.SetState(1);
  _ZR_SETTINGS s = Baseline();
  s.HdmiMode = 1;
  // Nothing is cached in a new port, so each setting is sent. Exposure goes out twice, as 0702 and
  // 0701, in hex microseconds: 1000 = 0x03E8. The bare "#016E" is a query.
  ASSERT_TRUE(t.WriteData2(&s, sizeof s));
  // 500 fps: code 5, p = 2000 us; exposure 1000 us.
  EXPECT_EQ(t.sent, Cr({"#016500", "#010605", "#01070203E8", "#01070103E8", "#0104020059", "#016E", "#016E01", "#011A02",
                        "#016800"}));
  EXPECT_EQ(t.Rows(), 384u);
  t.Clear();
  // Moving to state 2 does not drop the cache. With equal settings only the 6E query remains.
  t.SetState(2);
  ASSERT_TRUE(t.WriteData2(&s, sizeof s));
  EXPECT_EQ(t.sent, Cr({"#016E"}));
}

struct WriteCase {
  const char* name;
  uint32_t model;
  void (*change)(_ZR_SETTINGS&);
  std::vector<std::string> expected;
};

TEST(TWSettings, ChangedFieldsGiveTheirCommands) {
  // Exposure is limited to the period less 20 us: 1.2 ms in a 1 ms period gives 980 = 0x3D4. It is
  // raised to at least 23 us = 0x17. Periods under 500 us use the 2000 fps code 07 and its 480 us
  // limit (0x1E0). In the two slow cases where they differ, the 0701 value stops at 0x410D while
  // 0702 goes higher.
  const WriteCase cases[] = {
      {"1 ms period, 1.2 ms exposure", 4,
       [](_ZR_SETTINGS& s) { s.PeriodSteps = 1000000; s.ExposureSteps = 1200000; },
       Cr({"#010606", "#01070203D4", "#01070103D4", "#016E"})},
      {"1000 fps, 40 us", 4, [](_ZR_SETTINGS& s) { s.PeriodSteps = 1000000; s.ExposureSteps = 40000; },
       Cr({"#010606", "#0107020028", "#0107010028", "#016E"})},
      {"1000 fps, 10 us", 4, [](_ZR_SETTINGS& s) { s.PeriodSteps = 1000000; s.ExposureSteps = 10000; },
       Cr({"#010606", "#0107020017", "#0107010017", "#016E"})},
      {"long exposure at 30 fps", 4,
       [](_ZR_SETTINGS& s) { s.PeriodSteps = 33333333; s.ExposureSteps = 40000000; },
       Cr({"#010601", "#0107027FFB", "#010701410D", "#016E"})},
      {"50 fps, 19 ms, video 1", 4, [](_ZR_SETTINGS& s) { s.PeriodSteps = 20000000; s.ExposureSteps = 19000000; },
       Cr({"#010602", "#0107024105", "#0107014105", "#016E"})},
      {"50 fps, 19 ms, video 0", 4,
       [](_ZR_SETTINGS& s) { s.PeriodSteps = 20000000; s.ExposureSteps = 19000000; s.VideoMode = 0; },
       Cr({"#010602", "#0107024A38", "#010701410D", "#016E", "#016802"})},
      {"2000 fps", 4, [](_ZR_SETTINGS& s) { s.PeriodSteps = 500000; },
       Cr({"#010607", "#01070201E0", "#01070101E0", "#016E"})},
      {"shorter period limits the old exposure", 4, [](_ZR_SETTINGS& s) { s.PeriodSteps = 250000; },
       Cr({"#010607", "#01070201E0", "#01070101E0", "#016E"})},
      {"external sync", 4, [](_ZR_SETTINGS& s) { s.AcqFlags = 1; s.PeriodSteps = 3000000; },
       Cr({"#010600", "#01070203E8", "#01070103E8", "#016E"})},
      {"split frame", 4, [](_ZR_SETTINGS& s) { s.RoiHeight = 144; }, Cr({"#016501", "#016E"})},
      {"binning keeps full frame", 4, [](_ZR_SETTINGS& s) { s.RoiHeight = 192; s.Binning = 1; },
       Cr({"#016E"})},
      {"frames on model 6", 6, [](_ZR_SETTINGS& s) { s.Frames = 0; s.PreTrig = 0; },
       Cr({"#010E0001", "#0104020000", "#016E"})},
      {"frames on model 5", 5, [](_ZR_SETTINGS& s) { s.Frames = 3000; }, Cr({"#0104020BAD", "#016E"})},
      {"pre-trigger past frames", 4, [](_ZR_SETTINGS& s) { s.PreTrig = 500; }, Cr({"#0104020000", "#016E"})},
      {"video output off", 4, [](_ZR_SETTINGS& s) { s.HdmiMode = 0; s.VideoMode = 0; }, Cr({"#016E", "#016802"})},
  };
  // The baseline transfer fills the cache first, so after Clear() the log holds just what the
  // changed fields cause. Exposure is sent again whenever the rate code changes, even if its value
  // is the same, as in the external sync case. A trigger position that would be negative is sent
  // as 0, and a frame count of 0 as 1.
  for (const auto& c : cases) {
    FakeTW t;
    t.SetModel(c.model);
    t.SetState(2);
    _ZR_SETTINGS s = Baseline();
    ASSERT_TRUE(t.WriteData2(&s, sizeof s)) << c.name;
    t.Clear();
    c.change(s);
    ASSERT_TRUE(t.WriteData2(&s, sizeof s)) << c.name;
    EXPECT_EQ(t.sent, c.expected) << c.name;
  }
}

TEST(TWSettings, RefusedCommandsFailAndKeepTheCache) {
  FakeTW t;
  t.SetState(2);
  _ZR_SETTINGS s = Baseline();
  // Command 07 comes after 65 and 06, so the transfer fails partway with two commands already
  // accepted. The cache must not keep those either, or the retry would leave them out.
  t.status["07"] = 0x20;
  EXPECT_FALSE(t.WriteData2(&s, sizeof s));
  t.status.erase("07");
  t.Clear();
  ASSERT_TRUE(t.WriteData2(&s, sizeof s));
  EXPECT_EQ(t.sent.front(), "#016500\r\n");  // nothing was cached: everything again
  // Playback and download states send nothing.
  FakeTW u;
  // State 5 reports success without sending. The size is checked before the state, which is why
  // 100 bytes fail on this same port.
  u.SetState(5);
  EXPECT_TRUE(u.WriteData2(&s, sizeof s));
  EXPECT_TRUE(u.sent.empty());
  EXPECT_FALSE(u.WriteData2(&s, 100));
}

TEST(TWSettings, ArmStep) {
  // A length of 1 selects the arm step instead of a settings block. The words are frame count,
  // pre-trigger count, flags and a mode. Flag 0x40 leaves out the final "#011BFF", and a mode of 4
  // sends nothing.
  struct Case {
    const char* name;
    uint32_t model, state;
    uint32_t w[4];
    std::vector<std::string> expected;
  } cases[] = {
      {"standby, trigger", 4, 1, {100, 10, 0, 0}, Cr({"#0104020059", "#011B01", "#011BFF"})},
      {"model 6, external start", 6, 1, {0, 0, 0x40, 0}, Cr({"#010E0001", "#0104020000", "#011B01"})},
      {"state 2 stops first", 4, 2, {10, 20, 0, 0}, Cr({"#0119", "#0140", "#0104020000", "#011B01", "#011BFF"})},
      {"word 3 = 4", 4, 1, {10, 2, 0, 4}, {}},
  };
  for (const auto& c : cases) {
    FakeTW t;
    t.SetModel(c.model);
    t.SetState(c.state);
    // Answers the state query that follows the stop command "#0119" in the case starting from
    // state 2.
    t.data["40"] = "00";
    uint32_t w[4];
    std::memcpy(w, c.w, sizeof w);
    ASSERT_TRUE(t.WriteData2(w, 1)) << c.name;
    EXPECT_EQ(t.sent, c.expected) << c.name;
    // Arming forgets the first frame number, even in the case that sends no command.
    EXPECT_EQ(t.FirstFrame(), CTWPort::kUnknownFrame) << c.name;
  }
  FakeTW t;
  t.status["04"] = 0x20;
  uint32_t w[4] = {10, 1, 0, 0};
  EXPECT_FALSE(t.WriteData2(w, 1));
}

TEST(TWSettings, ReadBack) {
  // The read-back is the inverse of the transfer: exposure 0x0190 = 400 us becomes 400000 ns, rate
  // code 06 becomes a 1000000 ns period, and trigger position 0x59 = 89 of 100 frames gives 100 -
  // 89 - 1 = 10 pre-trigger frames.
  FakeTW t;
  t.SetColor(1);
  t.data["65"] = "00";
  t.data["48"] = "01";
  t.data["07"] = "020190";   // 400 us
  t.data["06"] = "06";
  t.data["40"] = "04";
  t.data["51"] = "0064";
  t.data["04"] = "020059";   // trigger position 89 of 100
  t.data["WB"] = "L 001000200030";
  t.data["6E"] = "01";
  t.data["68"] = "02";
  _ZR_SETTINGS s;
  // A fill other than zero shows up fields that the read leaves unwritten; zeros could pass for a
  // real result.
  std::memset(&s, 0xAB, sizeof s);
  ASSERT_TRUE(t.ReadFlashMemoryBlocks(0, 0, &s));
  EXPECT_EQ(s.Size, 1024u);
  EXPECT_EQ(s.RoiWidth, 512u);
  EXPECT_EQ(s.RoiHeight, 384u);
  EXPECT_EQ(s.RoiPixels, 512u * 384u);
  EXPECT_EQ(s.MaxHeight, 384u);
  EXPECT_EQ(s.ImgFormat, 2u);
  EXPECT_EQ(s.PixDepth, 24u);
  EXPECT_EQ(s.ExposureNs, 0x190u * 1000);
  EXPECT_EQ(s.PeriodSteps, 1000000u);
  EXPECT_EQ(s.PeriodNs, 1000000u);
  uint32_t st = 0;
  std::memcpy(&st, s.Reserved420, 4);
  EXPECT_EQ(st, 4u);
  EXPECT_EQ(s.Frames, 100u);
  EXPECT_EQ(s.PreTrig, 10u);
  EXPECT_EQ(s.RecMode, 1u);
  EXPECT_EQ(s.AcqFlags, 0x60u);
  EXPECT_EQ(s.TrigFlags, 5u);
  EXPECT_EQ(s.Wb11, 0x0010u << 8);
  EXPECT_EQ(s.Wb22, 0x0020u << 8);
  EXPECT_EQ(s.Wb33, 0x0030u << 8);
  EXPECT_EQ(s.HdmiMode, 1u);
  EXPECT_EQ(s.VideoMode, 0u);
  EXPECT_EQ(s.Sharpen, 2u);
  EXPECT_EQ(s.Hue, 180u);

  // Split frame, external sync, no pre-trigger, a trigger position past the recording.
  t.SetColor(0);
  // Rate code 00 means external sync: it sets AcqFlags to 1 and reports the 30 fps period.
  // Position 0x0100 = 256 lies past the 100 frames, so the pre-trigger count is held at 0 instead
  // of wrapping.
  t.data["65"] = "01";
  t.data["06"] = "00";
  t.data["04"] = "020100";
  ASSERT_TRUE(t.ReadFlashMemoryBlocks(0, 0, &s));
  EXPECT_EQ(s.RoiHeight, 144u);
  EXPECT_EQ(s.PeriodSteps, 33333333u);
  EXPECT_EQ(s.AcqFlags, 1u);
  EXPECT_EQ(s.PreTrig, 0u);
  EXPECT_EQ(s.RecMode, 0u);

  // Exposure and rate may fail; their fields stay 0.
  t.status["07"] = 0x20;
  t.data["06"] = "";
  ASSERT_TRUE(t.ReadFlashMemoryBlocks(0, 0, &s));
  EXPECT_EQ(s.ExposureSteps, 0u);
  EXPECT_EQ(s.PeriodSteps, 0u);
  EXPECT_EQ(s.PeriodNs, 0u);
  t.status.erase("07");

  // Short or garbled replies to the other queries fail the read.
  for (const char* code : {"65", "48", "40", "51", "04", "6E", "68"}) {
    // A new port for each code keeps the failures apart. The copied data still has the empty 06
    // reply, which was accepted just above, so the failure comes from the one garbled code.
    FakeTW u;
    u.data = t.data;
    u.data[code] = "Z";
    EXPECT_FALSE(u.ReadFlashMemoryBlocks(0, 0, &s)) << code;
  }
}

TEST(TWRecords, VendorAndDiscoveryRecords) {
  struct Case {
    const char* model;
    uint16_t word;
    const char* name;
  } cases[] = {{"0412", 15, "Cam_TW15000101"}, {"0512", 16, "Cam_TW16000101"}, {"0612", 17, "Cam_TW17000101"},
               {"0912", 0, "Cam_0000000101"}};
  for (const auto& c : cases) {
    FakeTW t;
    t.data["48"] = "02";
    t.data["01"] = c.model;
    uint8_t v[504];
    // The fill proves that the record is cleared before it is written; byte 64 is then expected to
    // be 0.
    std::memset(v, 0xCC, sizeof v);
    ASSERT_TRUE(t.GetVendorInfo(v));
    uint16_t size, word, exp;
    uint32_t serial;
    // The fields are copied out by byte offset. The minimum exposure at 196 is in units of 100 ns:
    // 230 is the same 23 us that the discovery record gives as 23000 ns.
    std::memcpy(&size, v, 2);
    std::memcpy(&word, v + 20, 2);
    std::memcpy(&exp, v + 196, 2);
    std::memcpy(&serial, v + 8, 4);
    EXPECT_EQ(size, 504);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v + 2), 4), "VINF");
    EXPECT_EQ(word, c.word);
    EXPECT_EQ(exp, 230);
    EXPECT_EQ(serial, 101u);
    EXPECT_EQ(v[12], 0);  // "2" counts as monochrome
    EXPECT_EQ(v[205], 1);
    EXPECT_EQ(v[64], 0);

    _ZR_ENUMITEMEX e{};
    ASSERT_TRUE(t.GetEnumInfo(&e));
    EXPECT_EQ(e.Item.CameraType, c.word);
    EXPECT_EQ(e.Item.SerialNumber, 101u);
    EXPECT_EQ(e.Item.SensorModel, 3u);
    EXPECT_EQ(e.Item.MinExposure, 23000u);
    EXPECT_EQ(e.Item.CfwVersion, 12u);
    EXPECT_STREQ(e.Item.Name, c.name);
  }
  FakeTW t;
  t.data["48"] = "01";
  // The colour query still answers, so it is the refused model query that makes both records fail.
  t.status["01"] = 0x20;
  uint8_t v[504] = {};
  EXPECT_FALSE(t.GetVendorInfo(v));
  _ZR_ENUMITEMEX e{};
  EXPECT_FALSE(t.GetEnumInfo(&e));
}

TEST(TWRecords, AddressChange) {
  FakeTW t;
  // The reply to "54" supplies the address for the commands that follow, hence their "#2A" prefix.
  // The mask goes out before the new IP address.
  t.data["54"] = "2A";
  _ZR_ENUMITEMEX e{};
  std::strcpy(e.CamIpText, "127.0.0.1");
  ASSERT_TRUE(t.SetIpAddress(&e, 0x0A4D0005, 0xFFFFFF00));
  EXPECT_EQ(t.sent, Cr({"54", "#2A0102", "#2A4EFFFFFF00", "#2A4D0A4D0005"}));
  t.Clear();
  // An IP address of 0 also forces the mask to 0, whatever mask the caller passes.
  ASSERT_TRUE(t.SetIpAddress(&e, 0, 0xFFFFFF00));
  EXPECT_EQ(t.sent[2], "#2A4E00000000\r\n");
  t.data["54"] = "";
  EXPECT_FALSE(t.SetIpAddress(&e, 1, 1));
}

TEST(TWFrames, LiveAndBorderRequests) {
  FakeTW t;
  t.SetColor(1);
  std::vector<uint8_t> buf(4096, 0);
  // The request travels in the first twelve bytes of the buffer that receives the answer. It has
  // to be written again before each call, because the answer overwrites it.
  uint32_t req[3] = {1, 0, 0};
  std::memcpy(buf.data(), req, sizeof req);
  // A live image request fills exactly the given length with 128, mid-grey; byte 2000 must stay as
  // it was.
  ASSERT_TRUE(t.ReadData(buf.data(), 2000));
  EXPECT_EQ(buf[0], 128);
  EXPECT_EQ(buf[1999], 128);
  EXPECT_EQ(buf[2000], 0);
  req[2] = 2;
  std::memcpy(buf.data(), req, sizeof req);
  ASSERT_TRUE(t.ReadData(buf.data(), 1024));
  uint16_t w = 0;
  // The width field of the border block starts at odd offset 289, so it is copied instead of read
  // through a pointer.
  std::memcpy(&w, buf.data() + 289, 2);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(buf[8], 1);
  EXPECT_EQ(buf[0], 0);
  // A recorded-frame border request gives the stored border.
  t.SetBorderByte(100, 0x5A);
  req[0] = 0;
  std::memcpy(buf.data(), req, sizeof req);
  ASSERT_TRUE(t.ReadData(buf.data(), 1024));
  EXPECT_EQ(buf[100], 0x5A);
  std::memcpy(buf.data(), req, sizeof req);
  // A border request needs room for 1024 bytes. None of the requests in this test, refused or not,
  // sends a command to the camera.
  EXPECT_FALSE(t.ReadData(buf.data(), 1000));
  EXPECT_TRUE(t.sent.empty());
}

TEST(TWFrames, BufferSmallerThanTheFrameIsRefused) {
  FakeTW t;
  t.data["65"] = "00";  // 384 rows
  // 73728 bytes hold a split frame of 512 x 144 but not 384 rows, which need 196608. The port
  // learns the row count from the camera first, then refuses before it asks for image data.
  std::vector<uint8_t> buf(73728, 0);
  uint32_t req[3] = {0, 0, 0};
  std::memcpy(buf.data(), req, sizeof req);
  EXPECT_FALSE(t.ReadData(buf.data(), uint32_t(buf.size())));
  EXPECT_EQ(t.Rows(), 384u);
  EXPECT_EQ(t.sent, Cr({"#0165"}));
  FakeTW u;
  u.data["65"] = "X";
  EXPECT_FALSE(u.ReadData(buf.data(), uint32_t(buf.size())));
}

TEST(TWLink, UnforcedCommandsFailWhileTheLinkIsLost) {
  // Derives from CTWPort directly because FakeTW replaces SendCmdAndGetRsp, the very function
  // under test here.
  struct Lost : CTWPort {
    void Lose() { m_nLinkLost = 1; }
  } t;
  t.Lose();
  char b[text::kBufferSize] = "#0140\r\n";
  // The last argument, 0, makes the command unforced. The call returns 0 and leaves error 2008 in
  // the port. Command and reply share one buffer.
  EXPECT_EQ(t.SendCmdAndGetRsp(b, b, sizeof b, "127.0.0.1", 1000, 1, 0), 0);
  EXPECT_EQ(t.GetErrorCode(), 2008u);
}

}  // namespace
