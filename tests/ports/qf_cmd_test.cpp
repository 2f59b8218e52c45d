// QF port commands against a fake transport: the exact texts of the settings transfer and
// the arm step, what the settings read-back makes of short and odd replies, status words,
// erase results, vendor records, the reads that need no traffic, and which frame stream
// (sent over 127.0.0.1) leaves its border record with the port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "QFPort.h"
#include "ZrSettings.h"

namespace {

// Records every command and answers from a table keyed by command code: reply data after
// the echoed code, and an optional status.
class FakeQF : public CQFPort {
 public:
  // Texts are kept whole, CR LF included, and also when the fake then gives no answer, so a test
  // can check what was asked of a silent camera.
  std::vector<std::string> sent;
  std::map<std::string, std::string> data;
  std::map<std::string, int> status;
  // When set, commands that wait for a reply get -2 and the reply buffer is left alone; commands
  // with a negative timeout still succeed.
  bool silent = false;

  FakeQF() {
    m_nCamAddress = 0x01;
    std::strcpy(m_szCamIp, "10.77.0.2");
  }
  void SetState(uint32_t s) { m_nState = s; }
  void SetColor(uint32_t c) { m_nColor = c; }
  void SetType(uint32_t t) { m_nCameraType = t; }
  void SetFirmware(uint32_t v) { m_nCfwVersion = v; }
  void Clear() { sent.clear(); }

  // A negative timeout means no reply is awaited: the command is recorded and 1 returned with the
  // buffer untouched. That check comes before the silent one.
  int SendCmdAndGetRsp(char* command, char* reply, int size, const char*, int timeout, int, int) override {
    const std::string cmd = command;
    sent.push_back(cmd);
    if (timeout < 0) return 1;
    if (silent) return -2;
    // The code follows "#" and the two address digits, so "#019005E00468" gives "90". A command
    // starting with "54" has no such prefix and is keyed by its first two characters.
    const std::string code = cmd.rfind("54", 0) == 0 ? "54" : cmd.substr(3, 2);
    const int st = status.count(code) ? status[code] : 1;
    // With data "05E00468" for code 90 the reply is "#01019005E00468": address, status, echoed
    // code, data. A code missing from the table gets an empty data part.
    std::snprintf(reply, size_t(size), "#01%02X%s%s\r\n", st, code.c_str(), data[code].c_str());
    // Status 0x11 counts as success like 1. Other statuses come back as they are, which lets a
    // caller such as EraseMemory accept 0x16 or 0x18 itself.
    return st == 1 || st == 0x11 ? 1 : st;
  }
};

// Periods and exposures are in nanoseconds here: 2000000 is 2 ms. Fields not set below, such as
// binning, white balance and AcqFlags, stay zero because of the empty initialiser.
_ZR_SETTINGS Baseline() {
  _ZR_SETTINGS s{};
  s.Size = 1024;
  s.NetPerform = 2000;
  s.RoiWidth = 1504;
  s.RoiHeight = 1128;
  s.Frames = 100;
  s.PreTrig = 10;
  s.PeriodSteps = 2000000;   // 500 fps
  s.ExposureSteps = 1000000;
  s.RecMode = 0;
  s.TrigFlags = 0;
  s.TrigInDeb = 20000;
  s.TrigInDel = 0;
  return s;
}

std::vector<std::string> Cr(std::initializer_list<const char*> list) {
  std::vector<std::string> out;
  for (const char* c : list) out.push_back(std::string(c) + "\r\n");
  return out;
}

TEST(QFSettings, FirstTransferSendsEverythingThenOnlyChanges) {
  FakeQF q;
  q.SetFirmware(0x03060600);
  _ZR_SETTINGS s = Baseline();
  ASSERT_TRUE(q.WriteData2(&s, sizeof s));
  // Traced values: 2000 is 07D0, 1504 x 1128 is 05E0 and 0468, 100 frames is 64. The trigger
  // position is 100 - 1 - 10 = 89 (59), the exposure 1000 us (03E8), the debounce 20000 ns becomes
  // 20 us (14).
  EXPECT_EQ(q.sent, Cr({"#018907D007D00100", "#019005E00468", "#018D0000000005E0046800", "#010E00000064",
                        "#010400000059", "#0106050505" "00000059", "#0107010" "3E8", "#0107020" "3E8",
                        "#01820000", "#01840000000014", "#015D0000"}));
  q.Clear();
  ASSERT_TRUE(q.WriteData2(&s, sizeof s));
  EXPECT_TRUE(q.sent.empty());
}

struct WriteCase {
  const char* name;
  uint32_t firmware;
  // Applied to settings the port has already taken, so the expected list holds just the commands
  // the change causes.
  void (*change)(_ZR_SETTINGS&);
  std::vector<std::string> expected;
};

TEST(QFSettings, ChangedFieldsGiveTheirCommands) {
  // Limits shown: network performance 50 goes out as 100 (0064) and 70000 as FFFF; an exposure of
  // 19999 us in a 20000 us period becomes 19997 (4E1D), and 100000 us becomes FFFF. Debounce stops
  // at 500000 us (07A120). Command 06 carries both rate and trigger position, so a new pre-trigger
  // resends it, and the exposure commands follow it.
  const WriteCase cases[] = {
      {"netperf below range", 0x03060600, [](_ZR_SETTINGS& s) { s.NetPerform = 50; }, Cr({"#018900640064" "0100"})},
      {"netperf above range", 0x03060600, [](_ZR_SETTINGS& s) { s.NetPerform = 70000; }, Cr({"#0189FFFFFFFF0100"})},
      {"1 ms on new firmware", 0x04030100, [](_ZR_SETTINGS& s) { s.PeriodSteps = 1000000; s.ExposureSteps = 500000; },
       Cr({"#010600000003E8000003E8000003E800000059", "#01070101F4", "#01070201F4"})},
      {"1 ms, eight-digit count", 0x03060502, [](_ZR_SETTINGS& s) { s.PeriodSteps = 1000000; s.ExposureSteps = 500000; },
       Cr({"#010606060600000059", "#01070101F4", "#01070201F4"})},
      {"1 ms, four-digit count", 0x03060501, [](_ZR_SETTINGS& s) { s.PeriodSteps = 1000000; s.ExposureSteps = 500000; },
       Cr({"#01060606060059", "#01070101F4", "#01070201F4"})},
      {"exposure 19 of 20 ms", 0x03060600, [](_ZR_SETTINGS& s) { s.PeriodSteps = 20000000; s.ExposureSteps = 19000000; },
       Cr({"#010602020200000059", "#0107014A38", "#0107024A38"})},
      {"exposure near the period", 0x03060600,
       [](_ZR_SETTINGS& s) { s.PeriodSteps = 20000000; s.ExposureSteps = 19999000; },
       Cr({"#010602020200000059", "#0107014E1D", "#0107024E1D"})},
      {"exposure past 16 bits", 0x03060600,
       [](_ZR_SETTINGS& s) { s.PeriodSteps = 200000000; s.ExposureSteps = 100000000; },
       Cr({"#010601010100000059", "#010701FFFF", "#010702FFFF"})},
      {"pre-trigger past frames", 0x03060600, [](_ZR_SETTINGS& s) { s.PreTrig = 500; },
       Cr({"#010E00000064", "#010400000000", "#010605050500000000", "#010701" "03E8", "#010702" "03E8"})},
      {"binning", 0x03060600, [](_ZR_SETTINGS& s) { s.RoiWidth = 320; s.RoiHeight = 240; s.Binning = 1; },
       Cr({"#01900280" "01E0", "#018D00000000028001E000"})},
      {"record mode 2 with edge", 0x03060600, [](_ZR_SETTINGS& s) { s.RecMode = 2; s.AcqFlags = 4; s.BrocLen = 7; },
       Cr({"#01820302", "#019B0007"})},
      {"record mode 1 with bits 0 and 2", 0x03060600, [](_ZR_SETTINGS& s) { s.RecMode = 1; s.AcqFlags = 5; },
       Cr({"#01820102"})},
      {"trigger input", 0x03060600, [](_ZR_SETTINGS& s) { s.TrigFlags = 5; s.TrigInDeb = 600000000; },
       Cr({"#01840200" "07A120"})},
      {"trigger delay", 0x03060600, [](_ZR_SETTINGS& s) { s.TrigInDel = 3000000; }, Cr({"#015D0003"})},
  };
  for (const auto& c : cases) {
    // A fresh port for each case: the port remembers what it last sent, so a shared one would
    // carry one case's change into the next.
    FakeQF q;
    q.SetFirmware(c.firmware);
    _ZR_SETTINGS s = Baseline();
    ASSERT_TRUE(q.WriteData2(&s, sizeof s)) << c.name;
    // Drops the baseline's commands, leaving the second transfer to be compared alone.
    q.Clear();
    c.change(s);
    ASSERT_TRUE(q.WriteData2(&s, sizeof s)) << c.name;
    EXPECT_EQ(q.sent, c.expected) << c.name;
  }
}

TEST(QFSettings, DownloadOrPlaybackSendsOnlyNetworkAndWhiteBalance) {
  FakeQF q;
  q.SetColor(1);
  q.SetState(5);
  _ZR_SETTINGS s = Baseline();
  s.Wb11 = 0x50000;
  s.Wb22 = 0x10000;
  s.Wb33 = 0x20000;
  ASSERT_TRUE(q.WriteData2(&s, sizeof s));
  EXPECT_EQ(q.sent, Cr({"#018907D007D00100", "#0112" "0003FFC0" "00010000" "00020000"}));
  EXPECT_EQ(s.Wb11, 0x3FFC0u);  // the clamp shows in the caller's block
  // The cache was not updated: once the state allows it, everything goes out.
  q.SetState(0);
  q.Clear();
  ASSERT_TRUE(q.WriteData2(&s, sizeof s));
  // The eleven commands of a first transfer plus white balance, which is sent here because the
  // colour flag is set.
  EXPECT_EQ(q.sent.size(), 12u);
}

TEST(QFSettings, FailuresLeaveTheCache) {
  FakeQF q;
  _ZR_SETTINGS s = Baseline();
  s.PeriodSteps = 0;
  EXPECT_FALSE(q.WriteData2(&s, sizeof s));  // no frame rate for a zero period
  // The camera now refuses the image size command. The transfer must stop there, which the check
  // on the last recorded text shows.
  q.status["90"] = 2;
  s = Baseline();
  q.Clear();
  EXPECT_FALSE(q.WriteData2(&s, sizeof s));
  EXPECT_EQ(q.sent.back(), "#019005E00468\r\n");
  q.status.erase("90");
  q.Clear();
  ASSERT_TRUE(q.WriteData2(&s, sizeof s));
  // Eleven again, including the network command that had succeeded before the refusal: a transfer
  // cut short is not remembered in part.
  EXPECT_EQ(q.sent.size(), 11u);
  EXPECT_FALSE(q.WriteData2(&s, 100));
}

TEST(QFSettings, ArmForRecording) {
  FakeQF q;
  // A length of 1 selects the arm step, although four words are read: frames, pre-trigger, flags
  // and mode. Here the trigger position is 10 - 1 - 3 = 6.
  uint32_t w[4] = {10, 3, 0, 0};
  ASSERT_TRUE(q.WriteData2(w, 1));
  EXPECT_EQ(q.sent, Cr({"#010E0000000A", "#010400000006", "#011B", "#0174"}));
  EXPECT_EQ(q.State(), 4u);
  q.Clear();
  // Zero frames are raised to 1, and a pre-trigger of 5 does not fit in that, so the position is
  // 0. Flag 0x40 leaves out the final "#0174".
  uint32_t noRecord[4] = {0, 5, 0x40, 0};
  ASSERT_TRUE(q.WriteData2(noRecord, 1));
  EXPECT_EQ(q.sent, Cr({"#010E00000001", "#010400000000", "#011B"}));
  q.Clear();
  // Mode 4 in the last word succeeds without traffic.
  uint32_t mode4[4] = {10, 3, 0, 4};
  ASSERT_TRUE(q.WriteData2(mode4, 1));
  EXPECT_TRUE(q.sent.empty());
  q.status["0E"] = 3;
  EXPECT_FALSE(q.WriteData2(w, 1));
}

TEST(QFSettings, ReadBackFromTheCamera) {
  FakeQF q;
  q.SetType(14);
  // Replies are hex without the echoed code. "0E" holds the frame count 0x64 (100) and then the
  // first frame number; "04" gives position 0xC8 (200), beyond those 100 frames. Exposure 03E8 is
  // 1000 us, read back as 1000000 ns.
  q.data = {{"90", "05E00468"}, {"9F", "00"}, {"48", "02"}, {"07", "0203E8"}, {"06", "0A"}, {"40", "04"},
            {"0E", "00000064000003E8"}, {"04", "000000C8"}, {"9B", "0000"}, {"82", "0302"},
            {"84", "0200000014"}, {"5D", "0003"}};
  // Left uninitialised on purpose of the checks below: the values they expect have to come from
  // the call.
  _ZR_SETTINGS s;
  ASSERT_TRUE(q.ReadFlashMemoryBlocks(0, 0, &s));
  EXPECT_EQ(s.RoiWidth, 1504u);
  EXPECT_EQ(s.RoiPixels, 1504u * 1128u);
  EXPECT_EQ(s.MaxWidth, 752u);  // short sensor-size reply on type 14
  EXPECT_EQ(s.MaxHeight, 564u);
  EXPECT_EQ(s.PixDepth, 8u);
  EXPECT_EQ(s.ExposureNs, 1000000u);
  EXPECT_EQ(s.PeriodNs, 100000u);
  EXPECT_EQ(s.Reserved420[0], 4);
  EXPECT_EQ(s.Frames, 100u);
  EXPECT_EQ(s.PreTrig, 0u);  // trigger position past the recording
  EXPECT_EQ(s.BrocLen, 1u);
  EXPECT_EQ(s.RecMode, 2u);
  EXPECT_EQ(s.AcqFlags, 4u);
  EXPECT_EQ(s.TrigFlags, 5u);
  EXPECT_EQ(s.TrigInDeb, 20000u);
  EXPECT_EQ(s.TrigInDel, 3000000u);
  EXPECT_EQ(s.Hue, 180u);

  // After the leading 00 comes the rate, 0x1F4 = 500, so the period is 1000000000 / 500 = 2000000
  // ns.
  q.data["06"] = "00000001F4";  // rate given in frames per second
  ASSERT_TRUE(q.ReadFlashMemoryBlocks(0, 0, &s));
  EXPECT_EQ(s.PeriodNs, 2000000u);
  q.data["84"] = "02";  // debounce digits missing
  EXPECT_FALSE(q.ReadFlashMemoryBlocks(0, 0, &s));
}

TEST(QFQueries, StatusWordsAndShortReplies) {
  FakeQF q;
  struct {
    const char* state;
    uint32_t status;
  } cases[] = {{"11", 7u << 16}, {"03", (3u << 16) | 1}, {"04", (4u << 16) | 1}, {"05", 5u << 16}};
  for (const auto& c : cases) {
    q.data["40"] = c.state;
    uint32_t st = 0;
    ASSERT_TRUE(q.GetStatus2(&st));
    EXPECT_EQ(st, c.status) << c.state;
  }
  q.data["40"] = "";
  uint32_t st = 0;
  EXPECT_FALSE(q.GetStatus2(&st));

  // First and last frame numbers, 1000 and 1015; the index counts from the first, giving 15.
  q.data["45"] = "000003E8000003F7";
  uint32_t index = 99;
  ASSERT_TRUE(q.GetLatestFrameIndex(&index));
  EXPECT_EQ(index, 15u);
  // A reply without a range, or with a last number below the first, gives no index.
  for (const char* reply : {"000003E8", "000003F7000003E8"}) {
    q.data["45"] = reply;
    EXPECT_FALSE(q.GetLatestFrameIndex(&index)) << reply;
    EXPECT_EQ(index, 15u) << reply;
  }
  // On failure the output keeps the value the caller put there, here 7.
  uint32_t address = 7;
  q.silent = true;
  EXPECT_FALSE(q.ReadSysDataFromFlash(0, &address));
  EXPECT_EQ(address, 7u);
  q.silent = false;

  uint32_t v = 0;
  // 0x1388 is 5000 frames per second, so the parameter is 1000000000 / 5000 = 200000 ns. A rate of
  // zero, tried next, must give 0 and not a division by zero.
  q.data["05"] = "0000001388";
  ASSERT_TRUE(q.GetPortParameter(18, &v));
  EXPECT_EQ(v, 200000u);
  q.data["05"] = "0000000000";
  ASSERT_TRUE(q.GetPortParameter(18, &v));
  EXPECT_EQ(v, 0u);
  // One byte read as signed: F6 is -10 and is sign-extended to 32 bits.
  q.data["50"] = "F6";
  ASSERT_TRUE(q.GetPortParameter(69, &v));
  EXPECT_EQ(int32_t(v), -10);
  EXPECT_FALSE(q.GetPortParameter(17, &v));

  // The size uses the second number of the "0E" reply, 0x400 = 1024 frames, not the first, and
  // multiplies it by the pixels of a frame. The result is split into two 32-bit halves.
  q.data["0E"] = "0000006400000400";
  q.data["90"] = "05E00468";
  uint32_t lo = 0, hi = 0;
  ASSERT_TRUE(q.ReadCameraInfo(1, &lo, &hi));
  EXPECT_EQ((uint64_t(hi) << 32) | lo, 1024ull * 1504 * 1128);
}

TEST(QFQueries, EraseAcceptsItsExtraStatuses) {
  // The fake turns 0x11 into 1 but hands 0x16 and 0x18 through, so those two test EraseMemory's
  // own acceptance.
  for (auto [st, ok] : {std::pair{1, true}, {0x11, true}, {0x16, true}, {0x18, true}, {2, false}}) {
    FakeQF q;
    q.status["96"] = st;
    EXPECT_EQ(q.EraseMemory() != 0, ok) << st;
  }
}

TEST(QFQueries, VendorRecordByModelCode) {
  struct {
    const char* model;
    bool ok;
    uint16_t word, variant;
  } cases[] = {{"07", true, 12, 0}, {"08", true, 13, 0}, {"0C", true, 14, 1}, {"0D", true, 12, 2}, {"05", false, 0, 0}};
  for (const auto& c : cases) {
    FakeQF q;
    // "97" answers with the model code followed by the firmware version; "91" is the serial
    // number, 0x24BAB = 150443.
    q.data = {{"48", "02"}, {"97", std::string(c.model) + "03060600"}, {"91", "00024BAB"}};
    uint8_t rec[504];
    // A fill pattern makes bytes that the call does not write recognisable, as the check on byte
    // 100 needs.
    std::memset(rec, 0xAA, sizeof rec);
    ASSERT_EQ(q.GetVendorInfo(rec) != 0, c.ok) << c.model;
    if (!c.ok) continue;
    uint16_t w, var, size;
    uint32_t serial;
    std::memcpy(&w, rec + 20, 2);
    std::memcpy(&var, rec + 408, 2);
    std::memcpy(&size, rec, 2);
    std::memcpy(&serial, rec + 8, 4);
    EXPECT_EQ(w, c.word);
    EXPECT_EQ(var, c.variant);
    EXPECT_EQ(size, 504);
    EXPECT_EQ(0, std::memcmp(rec + 2, "VINF", 4));
    EXPECT_EQ(serial, 150443u);
    EXPECT_EQ(rec[12], 0);     // colour value 2 counts as 0
    EXPECT_EQ(rec[100], 0xAA);  // untouched
  }
}

TEST(QFReads, BorderAndBusyLiveNeedNoTraffic) {
  FakeQF q;
  std::vector<uint8_t> buf(2048, 0x55);
  // The request (live flag, frame, flags) sits at the start of the buffer and the answer
  // overwrites it. Flag 2 asks for the border record, still zero because no frame has been read.
  uint32_t req[3] = {0, 0, 2};
  std::memcpy(buf.data(), req, sizeof req);
  ASSERT_TRUE(q.ReadData(buf.data(), uint32_t(buf.size())));
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(buf[i], 0) << i;
  EXPECT_EQ(buf[1024], 0x55);
  q.SetState(6);
  uint32_t live[3] = {1, 0, 0};
  std::memcpy(buf.data(), live, sizeof live);
  ASSERT_TRUE(q.ReadData(buf.data(), uint32_t(buf.size())));
  for (uint8_t b : buf) ASSERT_EQ(b, 0);
  EXPECT_TRUE(q.sent.empty());
  // A request block that does not fit the buffer is refused.
  EXPECT_FALSE(q.ReadData(buf.data(), 8));
}

// A camera on 127.0.0.1 that answers each recorded-frame request with the next stream of its
// script, sent to the listening port the request names: a border datagram whose frame number
// counts the streams sent, one data segment, and the size datagram.
class StreamQF : public CQFPort {
 public:
  enum Stream { kWhole, kNoBorder, kLostSegment };
  std::vector<Stream> script;
  // Doubles as the frame number in the border datagram, so a stored record tells which stream it
  // came from.
  uint16_t streams = 0;

  StreamQF() {
    m_nCamAddress = 0x5B;  // listening ports 1497 and up
    std::strcpy(m_szCamIp, "127.0.0.1");
    m_nAdapter = 0x7F000001;
  }
  int SendCmdAndGetRsp(char* command, char* reply, int size, const char*, int timeout, int, int) override {
    const std::string cmd = command;
    const std::string code = cmd.substr(3, 2);
    if (code == "88") {
      // The port is the last four hex digits, 05D9 for 1497. The datagrams are sent before this
      // call returns, so the caller must have its listening socket bound before it sends the
      // command.
      SendStream(uint16_t(std::stoul(cmd.substr(cmd.size() - 4), nullptr, 16)));
      return 1;
    }
    if (timeout < 0) return 1;
    const std::string data = code == "90" ? "02000010" : code == "45" ? "00000000" : "";
    std::snprintf(reply, size_t(size), "#5B01%s%s\r\n", code.c_str(), data.c_str());
    return 1;
  }
  // The port's border record as ZrReadBorderData receives it.
  BORDER_DATA ReadBorder() {
    std::vector<uint8_t> buf(sizeof(BORDER_DATA));
    const uint32_t req[3] = {0, 0, 2};
    std::memcpy(buf.data(), req, sizeof req);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(ReadData(buf.data(), uint32_t(buf.size())), 1);
    BORDER_DATA b;
    std::memcpy(&b, buf.data(), sizeof b);
    return b;
  }
  int ReadRawFrame(uint32_t frame) {
    std::vector<uint8_t> buf(kSegment);
    const uint32_t req[3] = {0, frame, 1};
    std::memcpy(buf.data(), req, sizeof req);
    return ReadData(buf.data(), uint32_t(buf.size()));
  }

 private:
  static constexpr uint32_t kSegment = 4096;
  // Writes the low bytes of v in network order, high byte first: 512 in two bytes becomes 02 00.
  static void Put(std::vector<uint8_t>& d, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) d[at + size_t(i)] = uint8_t(v >> (8 * (bytes - 1 - i)));
  }
  void SendStream(uint16_t port) {
    const Stream kind = script.empty() ? kWhole : script.front();
    if (!script.empty()) script.erase(script.begin());
    ++streams;
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto send = [&](const std::vector<uint8_t>& d) {
      sendto(s, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    if (kind != kNoBorder) {
      std::vector<uint8_t> border(8 + sizeof(BORDER_DATA) + 4, 0);
      Put(border, 8 + 30, streams, 2);  // frame number
      Put(border, 8 + 289, 512, 2);     // width
      Put(border, 8 + 291, 16, 2);      // height
      send(border);
    }
    // The last segment is number 2 when segment 1 was lost, else the only one.
    std::vector<uint8_t> data(kSegment + 8, 0x55);
    // The trailer's top bit marks the last segment and the low bits give its number. Numbered 2
    // with no segment 1 before it, the stream is seen to be incomplete.
    Put(data, kSegment + 4, 0x80000000u | (kind == kLostSegment ? 2u : 1u), 4);
    send(data);
    std::vector<uint8_t> frameSize(8, 0);
    Put(frameSize, 0, kSegment, 4);
    Put(frameSize, 4, 0x40000000u, 4);
    send(frameSize);
    close(s);
  }
};

TEST(QFReads, BorderRecordOnlyFromACompleteStreamThatCarriedIt) {
  using S = StreamQF::Stream;
  struct Case {
    const char* what;
    std::vector<S> streams;  // of the second frame
    int result;
    uint16_t frameNumber;  // in the border record afterwards
  };
  // Six is the port's number of attempts, so these scripts spoil each one and the read has to
  // fail.
  const std::vector<S> noBorder(6, S::kNoBorder), lostSegment(6, S::kLostSegment);
  for (const Case& c : {Case{"border lost once", {S::kNoBorder, S::kWhole}, 1, 3},
                        Case{"border lost in every attempt", noBorder, 0, 1},
                        Case{"a segment lost after every border", lostSegment, 0, 1}}) {
    SCOPED_TRACE(c.what);
    StreamQF q;
    // A whole first stream leaves a border record with frame number 1. Failed reads must keep it;
    // in the first case stream 2 has no border and stream 3 replaces the record.
    ASSERT_EQ(q.ReadRawFrame(0), 1);
    q.script = c.streams;
    EXPECT_EQ(q.ReadRawFrame(1), c.result);
    EXPECT_EQ(q.streams, 1 + c.streams.size()) << "every attempt asked for its stream";
    const BORDER_DATA b = q.ReadBorder();
    // Copied to locals because EXPECT_EQ takes references, which cannot bind to packed fields.
    const uint16_t frameNumber = b.FrameNumber, width = b.Width2, height = b.Height2;
    EXPECT_EQ(frameNumber, c.frameNumber);
    EXPECT_EQ(width, 512) << "the record is in host order";
    EXPECT_EQ(height, 16);
  }
}

// The real transport of a port whose link was marked lost fails at once with 2008.
class LostQF : public CQFPort {
 public:
  LostQF() { m_nLinkLost = 1; }
};

TEST(QFTransport, LinkLostFailsUnforcedCommands) {
  LostQF q;
  char b[64] = "#0140\r\n";
  // The command fails without a camera or an opened port, since the lost flag alone decides it.
  EXPECT_EQ(q.SendCmdAndGetRsp(b, b, sizeof b, "127.0.0.1", 500000, 1, 0), -1);
  EXPECT_EQ(q.StoredErrorCode(), 2008u);
}

}  // namespace
