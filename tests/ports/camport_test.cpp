// The port base class CCamPort in-process, over a fake transport that records every
// command and answers from a small scripted camera: register constraints, the parameter
// and BROC maps, the recorded-segment count, the model tables, feature bits, caches, and
// the commands whose payloads the base class builds.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "CamPort.h"

namespace {

// An offset past the end yields 0 instead of reading outside the buffer, so an expected 0 alone
// does not prove that the command was long enough.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t v = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&v, &bytes[offset], 4);
  return v;
}

struct Sent {
  uint8_t code;
  std::vector<uint8_t> bytes;  // the whole command
  uint32_t word(size_t offset) const { return Word(bytes, offset); }
};

// A family with a recording transport. The answer function fills the reply and returns
// the transport result (default: accept with a zeroed reply).
class FakePort : public CCamPort {
 public:
  using Answer = std::function<int(const Sent&, uint8_t* reply, int length)>;

  int Open(_ZR_ENUMITEMEX*) override { return 1; }
  int ReadFlashMemoryBlocks(uint32_t, uint32_t, void*) override { return 1; }
  int GetStatus2(uint32_t* status) override {
    if (status) *status = statusWord;
    return statusOk;
  }
  // Copies Length bytes of the command, because the caller's buffer need not outlive the call. The
  // reply code is filled in before the answer function runs, which lets a test overwrite it.
  int SendCmdAndGetRsp(_CMD_HDR* command, _RSP_HDR* reply, int replyLength, int, int,
                       int) override {
    Sent s{command->Code, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(command),
                                               reinterpret_cast<uint8_t*>(command) + command->Length)};
    sent.push_back(s);
    replyLengths.push_back(replyLength);
    auto* r = reinterpret_cast<uint8_t*>(reply);
    reply->Code = command->Code;
    const int result = answer ? answer(s, r, replyLength) : 1;
    // The caller gets 0 for a lost answer just as for a refusal; the call to NoteAnswerLost is
    // what lets the base class tell the two apart.
    if (result >= 0) return result;
    NoteAnswerLost(true);  // an answer of -1: the camera's answer never came
    return 0;
  }

  // Offsets here and in SetSettingsWord count bytes, not words, and must leave room for four
  // bytes.
  void SetFirmwareWord(size_t offset, uint32_t v) { std::memcpy(&m_abFwInfo[offset], &v, 4); }
  void SetCfw(uint32_t v) { m_nCfwVersion = v; }
  void SetSavePending() { m_nSavePending = 1; }
  void SetSettingsWord(size_t offset, uint32_t v) {
    std::memcpy(&m_abSettingsCache[offset], &v, 4);
  }
  // Zero differs from the 0xFF fill of an unknown cache, so a test can tell from the first byte
  // whether the cache was reset or kept.
  void DirtyCaches() {
    std::memset(m_abSettingsCache, 0, sizeof(m_abSettingsCache));
    std::memset(m_abFilterCache, 0, sizeof(m_abFilterCache));
  }

  std::vector<Sent> sent;
  std::vector<int> replyLengths;
  Answer answer;
  uint32_t statusWord = 0;
  int statusOk = 1;
};

void Put(uint8_t* reply, size_t offset, uint32_t v) { std::memcpy(reply + offset, &v, 4); }

// ---- Register constraints -----------------------------------------------------------------

TEST(CamPortConstraints, ApplyOrAndClearMasks) {
  FakePort port;
  // Each entry is register, clear mask, or mask. The or mask is applied first and the clear mask
  // second: for 728, 0xF0 | 0x03 = 0xF3, and clearing 0x0F gives 0xF0.
  _ZR_REGISTER_CONSTRAINT list[] = {{728, 0x0F, 0x03}, {500, 0x1, 0x1}};
  ASSERT_EQ(port.SetRegisterConstraints(list, 2), 1);
  struct Case {
    uint32_t reg, value, expected;
  };
  const Case kCases[] = {
      {728, 0xF0, 0xF0}, {728, 0xFF, 0xF0}, {728, 0x00, 0x00},
      {500, 0x0, 0x0},   // a bit in both masks ends up 0
      {501, 0xFF, 0xFF}, // no constraint: unchanged
  };
  for (const Case& c : kCases)
    EXPECT_EQ(port.ApplyRegisterConstraint(c.reg, c.value), c.expected) << c.reg << " " << c.value;

  // WriteLongRegister applies the constraint of its own address.
  port.WriteLongRegister(728, 0xFF);
  ASSERT_EQ(port.sent.size(), 1u);
  EXPECT_EQ(port.sent[0].code, 205);
  EXPECT_EQ(port.sent[0].word(4) & 0xFFFF, 16u);
  EXPECT_EQ(port.sent[0].word(8), 728u);
  EXPECT_EQ(port.sent[0].word(12), 0xF0u);

  // A null list only empties the map; values then pass unchanged.
  ASSERT_EQ(port.SetRegisterConstraints(nullptr, 5), 1);
  // The count of 5 passed with the null list is ignored; no entry is read through the null
  // pointer.
  EXPECT_FALSE(port.ConstraintsPresent());
  port.WriteLongRegister(728, 0xFF);
  EXPECT_EQ(port.sent.back().word(12), 0xFFu);
}

TEST(CamPortConstraints, LaterEntryReplacesAndListIsSortedByRegister) {
  FakePort port;
  // Register 30 appears twice and the entries are out of order, so a count of 3 shows that the
  // later entry replaced the earlier one instead of being added.
  _ZR_REGISTER_CONSTRAINT list[] = {{30, 1, 0}, {10, 2, 0}, {20, 3, 0}, {30, 4, 0}};
  port.SetRegisterConstraints(list, 4);
  uint32_t count = 0;
  // A null output array asks for the number of entries, which is returned through count.
  EXPECT_EQ(port.GetRegisterConstraints(nullptr, &count), 1);
  EXPECT_EQ(count, 3u);
  _ZR_REGISTER_CONSTRAINT out[3] = {};
  // On input count is the capacity of the array, on return the number copied. With 2 of 3 entries
  // requested, the two lowest registers are delivered.
  count = 2;
  EXPECT_EQ(port.GetRegisterConstraints(out, &count), 1);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(out[0].Register, 10u);
  EXPECT_EQ(out[1].Register, 20u);
  EXPECT_EQ(out[2].Register, 0u) << "nothing beyond *count";
  count = 3;
  port.GetRegisterConstraints(out, &count);
  EXPECT_EQ(out[2].Register, 30u);
  EXPECT_EQ(out[2].ClearMask, 4u) << "the later entry for register 30 wins";
}

TEST(CamPortConstraints, SendParameterConstrainsParameters93And63Only) {
  FakePort port;
  // Parameter 93 follows the constraint of register 728: (0xFF | 0x01) without 0xF0 is 0x0F.
  // Parameter 63 follows register 732: 0x01 | 0x80 is 0x81. Parameter 64 passes unchanged.
  _ZR_REGISTER_CONSTRAINT list[] = {{728, 0xF0, 0x01}, {732, 0x00, 0x80}};
  port.SetRegisterConstraints(list, 2);
  port.SendParameter(93, 0xFF);
  port.SendParameter(63, 0x01);
  port.SendParameter(64, 0x01);
  ASSERT_EQ(port.sent.size(), 3u);
  for (const Sent& s : port.sent) EXPECT_EQ(s.code, 7);
  EXPECT_EQ(port.sent[0].word(12), 0x0Fu);
  EXPECT_EQ(port.sent[1].word(12), 0x81u);
  EXPECT_EQ(port.sent[2].word(12), 0x01u);
}

// ---- Parameter maps -----------------------------------------------------------------------

TEST(CamPortParameters, MapsDriverNumbersToCameraNumbers) {
  struct Case {
    ZR_PARAM_ID zr;
    uint32_t cam;
  };
  // Driver numbers 95 and 96 both lead to camera parameter 111, so the map cannot be inverted.
  const Case kCases[] = {{0, 0},     {5, 7},     {6, 5},      {8, 43},    {17, 23},  {28, 31},
                         {33, 100},  {59, 62},   {60, 32},    {89, 83},   {95, 111}, {96, 111},
                         {123, 113}, {1046, 93}, {1060, 63},  {2000, 125}};
  for (const Case& c : kCases) {
    FakePort port;
    // The reply is the requested number plus 1000, so the value checked below proves both that the
    // mapped number was sent and that the result came from offset 8 of the reply.
    port.answer = [](const Sent& s, uint8_t* reply, int) {
      Put(reply, 8, s.word(8) + 1000);
      return 1;
    };
    uint32_t value = 0;
    EXPECT_EQ(port.GetPortParameter(c.zr, &value), 1) << c.zr;
    ASSERT_EQ(port.sent.size(), 1u) << c.zr;
    EXPECT_EQ(port.sent[0].code, 6);
    EXPECT_EQ(port.sent[0].word(8), c.cam) << c.zr;
    EXPECT_EQ(value, c.cam + 1000) << c.zr;
  }
}

TEST(CamPortParameters, UnmappedNumbersSendNothingAndFailedReadsLeaveTheValue) {
  // A number without a mapping fails before any command is built, and the caller's 77 survives.
  for (ZR_PARAM_ID id : {9u, 18u, 29u, 1001u, 1105u, 1999u}) {
    FakePort port;
    uint32_t value = 77;
    EXPECT_EQ(port.GetPortParameter(id, &value), 0) << id;
    EXPECT_TRUE(port.sent.empty()) << id;
    EXPECT_EQ(value, 77u) << id;
  }
  FakePort port;
  port.answer = [](const Sent&, uint8_t*, int) { return 0; };
  uint32_t value = 77;
  EXPECT_EQ(port.GetPortParameter(1, &value), 0);
  EXPECT_EQ(value, 77u) << "no 0 stands in for the camera's answer";
}

TEST(CamPortParameters, Parameter1007CountsRecordedSegments) {
  FakePort port;
  // Segments 1..5 exist; segment 3 answers with another number and does not count.
  port.answer = [](const Sent& s, uint8_t* reply, int length) {
    // The requested segment number travels at offset 8 of the command; the answer repeats it at
    // offset 16, and a segment counts only if the two agree.
    const uint32_t n = s.word(8);
    if (n > 5) return 0;
    // A reply buffer shorter than 1036 bytes is refused, which would make the count come out as 0
    // and fail the test.
    if (length < 1036) return 0;
    Put(reply, 16, n == 3 ? 9 : n);
    return 1;
  };
  uint32_t value = 0;
  EXPECT_EQ(port.GetPortParameter(1007, &value), 1);
  // Segments 1, 2, 4 and 5 count. The mismatch at 3 does not end the loop; the refusal of 6 does,
  // hence six commands.
  EXPECT_EQ(value, 4u);
  EXPECT_EQ(port.sent.size(), 6u) << "stops at the first failed command";
  for (const Sent& s : port.sent) EXPECT_EQ(s.code, 208);

  FakePort none;
  none.answer = [](const Sent&, uint8_t*, int) { return 0; };
  // A refusal of the very first segment is a known result: the call returns 0 but still overwrites
  // the earlier 4 with a count of 0. A lost answer, in contrast, leaves the value alone.
  EXPECT_EQ(none.GetPortParameter(1007, &value), 0);
  EXPECT_EQ(value, 0u);
}

// A segment whose answer never came leaves the count and the list unknown: no shorter count
// or list is handed on as the camera's; a refusal still ends them.
TEST(CamPortParameters, LostSegmentAnswerFailsCountAndList) {
  // Builds an answer function that loses segment lostAt and refuses numbers above 5. The number is
  // captured by value because the inner function outlives this call; 0 means nothing is lost, as
  // numbering starts at 1.
  auto segments = [](uint32_t lostAt) {
    return [lostAt](const Sent& s, uint8_t* reply, int) {
      const uint32_t n = s.word(8);
      // Tested before the upper limit so that segment 6 can be lost too. All five segments have
      // then been read, but the end of the list is unconfirmed and the count must still fail.
      if (n == lostAt) return -1;
      if (n > 5) return 0;
      Put(reply, 16, n);
      return 1;
    };
  };
  for (uint32_t lostAt : {1u, 3u, 6u}) {
    SCOPED_TRACE(lostAt);
    FakePort port;
    port.answer = segments(lostAt);
    uint32_t value = 77;
    EXPECT_EQ(port.GetPortParameter(1007, &value), 0);
    EXPECT_EQ(value, 77u);
    std::vector<uint8_t> list(64 * 1024);
    uint32_t count = 64;
    // The list follows the same rule as the count, so a partly read list is reported as a failure.
    EXPECT_EQ(port.ReadRecordedSegments(list.data(), &count), 0);
  }
  FakePort port;
  port.answer = segments(0);
  uint32_t value = 77;
  EXPECT_EQ(port.GetPortParameter(1007, &value), 1);
  EXPECT_EQ(value, 5u);
}

TEST(CamPortCommands, ClockSpeedFailsWhenItsResultIsNotRead) {
  // The clock command itself is accepted in both rounds; what fails is the following command 2,
  // once by a lost answer and once by a refusal.
  for (int infoAnswer : {-1, 0}) {
    FakePort port;
    port.answer = [infoAnswer](const Sent& s, uint8_t* reply, int) {
      if (s.code != 2) return 1;
      // 120 is placed in the reply even when the command fails. A method that ignored the result
      // would hand it on, and the check for 9 would catch that.
      Put(reply, 8, 120);
      return infoAnswer;
    };
    uint32_t result = 9;
    EXPECT_EQ(port.WriteClockSpeed(1, 2, &result), 0) << infoAnswer;
    EXPECT_EQ(result, 9u);
  }
  FakePort port;
  port.answer = [](const Sent& s, uint8_t* reply, int) {
    if (s.code == 2) Put(reply, 8, 120);
    return 1;
  };
  uint32_t result = 9;
  EXPECT_EQ(port.WriteClockSpeed(1, 2, &result), 1);
  EXPECT_EQ(result, 120u);
}

TEST(CamPortParameters, BrocMapReadsItsBlocks) {
  // Apart from 42, the driver number is not the block number: 43 reads block 44, and 44 reads
  // block 45.
  const std::pair<ZR_PARAM_ID, uint32_t> kCases[] = {{42, 42}, {43, 44}, {44, 45}, {1055, 106}};
  for (auto [zr, block] : kCases) {
    FakePort port;
    port.answer = [](const Sent&, uint8_t* reply, int length) {
      // 1032 bytes are 8 of header and 256 words of 4 bytes. Marking the first and the last word
      // shows that the whole table is copied from the right place.
      EXPECT_EQ(length, 1032);
      Put(reply, 8, 0x11);
      Put(reply, 8 + 1020, 0x22);
      return 1;
    };
    uint32_t out[256] = {};
    EXPECT_EQ(port.GetPortBrocParameter(zr, out), 1);
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(port.sent[0].code, 34);
    EXPECT_EQ(port.sent[0].word(8), block);
    EXPECT_EQ(out[0], 0x11u);
    EXPECT_EQ(out[255], 0x22u);
  }
  FakePort port;
  uint32_t out[256];
  EXPECT_EQ(port.GetPortBrocParameter(41, out), 0);
  EXPECT_TRUE(port.sent.empty());
}

// ---- Model tables -------------------------------------------------------------------------

TEST(CamPortTables, SensorModelCodes) {
  struct Case {
    uint32_t type, sub, variant, code;
  };
  // The sub type or variant decides where a type has several sensors: type 4 gives 6, or 7 with
  // variant 1; type 18 gives 9 with sub type 3 and 5 with sub type 4. Types 0, 7 and 33 have no
  // code and give 0.
  const Case kCases[] = {
      {1, 0, 0, 1},  {2, 0, 0, 2},  {3, 0, 0, 5},   {6, 0, 0, 5},   {4, 0, 0, 6},  {4, 0, 1, 7},
      {29, 0, 5, 7}, {9, 2, 0, 9},  {9, 1, 0, 9},   {9, 3, 0, 5},   {9, 0, 1, 5},  {10, 0, 0, 8},
      {32, 0, 1, 9}, {12, 0, 0, 4}, {17, 0, 0, 3},  {18, 3, 0, 9},  {18, 4, 0, 5}, {27, 2, 0, 5},
      {21, 0, 0, 10}, {26, 0, 0, 11}, {30, 0, 0, 11}, {31, 0, 0, 12}, {0, 0, 0, 0}, {7, 0, 0, 0},
      {33, 0, 0, 0},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(CCamPort::DetectSensorModel(c.type, c.sub, c.variant), c.code)
        << c.type << "/" << c.sub << "/" << c.variant;
}

TEST(CamPortTables, BayerPatternCodes) {
  struct Case {
    uint32_t type, sub, code;
  };
  // This table is independent of the sensor model codes: type 7 has pattern 3 but no model code,
  // while type 2 has model code 2 but no pattern. For type 9 the sub type decides, with 1 and 2
  // giving 3, and 0 and 3 giving 1.
  const Case kCases[] = {{1, 0, 1},  {6, 0, 1},  {7, 0, 3},  {10, 0, 3}, {31, 0, 3}, {9, 1, 3},
                         {9, 2, 3},  {9, 3, 1},  {9, 0, 1},  {18, 2, 1}, {18, 3, 3}, {27, 7, 3},
                         {26, 0, 2}, {30, 0, 2}, {2, 0, 0},  {11, 0, 0}, {33, 0, 0}};
  for (const Case& c : kCases)
    EXPECT_EQ(CCamPort::DetectBayerPattern(c.type, c.sub), c.code) << c.type << "/" << c.sub;
}

TEST(CamPortTables, HardwareErrorConversion) {
  // 10000 and 10001 have a counterpart; the neighbouring 10002 and plain 0 both become 0.
  EXPECT_EQ(CCamPort::ConvertHwErrorCode(10000), 4u);
  EXPECT_EQ(CCamPort::ConvertHwErrorCode(10001), 5u);
  EXPECT_EQ(CCamPort::ConvertHwErrorCode(10002), 0u);
  EXPECT_EQ(CCamPort::ConvertHwErrorCode(0), 0u);
}

// ---- Firmware information and feature bits ------------------------------------------------

struct FwSetup {
  // The members are not in offset order, and the case table below fills them by position, such as
  // {0, 0, 0x08} for byte 68. A new member belongs at the end, or the existing cases would
  // silently set other bytes.
  uint32_t word4 = 0;
  uint8_t byte64 = 0, byte68 = 0, byte73 = 0, byte74 = 0, byte77 = 0;
  uint32_t word60 = 0, word80 = 0, word0 = 0;
};

// A port whose camera answers the firmware-information command with the given block.
void AnswerFirmware(FakePort& port, const FwSetup& fw) {
  // The setup is copied into the answer function, so changing it afterwards has no effect until
  // AnswerFirmware is called again.
  port.answer = [fw](const Sent& s, uint8_t* reply, int length) {
    EXPECT_EQ(s.code, 210);
    EXPECT_EQ(length, 2056);
    // The information block starts after 8 header bytes; the offsets in the member names count
    // from there.
    uint8_t* b = reply + 8;
    std::memcpy(b + 0, &fw.word0, 4);
    std::memcpy(b + 4, &fw.word4, 4);
    std::memcpy(b + 60, &fw.word60, 4);
    b[64] = fw.byte64;
    b[68] = fw.byte68;
    b[73] = fw.byte73;
    b[74] = fw.byte74;
    b[77] = fw.byte77;
    std::memcpy(b + 80, &fw.word80, 4);
    return 1;
  };
}

// Puts the family letter in the top byte and the line letter in the one below: Letters('P', 'M')
// is 0x504D0000.
uint32_t Letters(char family, char line) { return (uint32_t(family) << 24) | (uint32_t(line) << 16); }

TEST(CamPortCapabilities, FeatureBitsFromFirmwareInformation) {
  struct Case {
    const char* what;
    FwSetup fw;
    uint32_t model, extra, bits;
  };
  // For the Pm line the low model bits count only when the next byte is 0x5A, so 0x1201 falls back
  // to bit 0 despite its low bit. The lowest set bit wins: 0x5A06 has bits 1 and 2 set and yields
  // 1u << 2, not 1u << 13.
  const Case kCases[] = {
      {"E family", {Letters('E', 'X')}, 0, 0, 1u << 9},
      {"U family", {Letters('U', 'X')}, 0, 0, 1u << 11},
      {"Pn line", {Letters('P', 'N')}, 0, 0, 1u << 3},
      {"Pm line, other model", {Letters('P', 'M')}, 0x1201, 0, 1u << 0},
      {"Pm line, model bit 0", {Letters('P', 'M')}, 0x5A01, 0, 1u << 1},
      {"Pm line, model bit 1", {Letters('P', 'M')}, 0x5A06, 0, 1u << 2},
      {"Pm line, model bit 2", {Letters('P', 'M')}, 0x5A04, 0, 1u << 13},
      {"Pm line, no model bit", {Letters('P', 'M')}, 0x5A00, 0, 1u << 0},
      {"other letters", {Letters('K', 'M')}, 0, 0, 0},
      {"second noise reduction", {0, 0, 0, 0x01}, 0, 0, 1u << 4},
      {"BROC", {0, 0, 0x08}, 0, 0, 1u << 5},
      {"JPEG", {0, 0, 0, 0, 0, 0x08}, 0, 0, 1u << 6},
      {"battery", {0, 0x40}, 0, 0, 1u << 8},
      {"word 60 bits 7 and 8", {0, 0, 0, 0, 0, 0, 0x180}, 0, 0, (1u << 12) | (1u << 7)},
      {"extra", {}, 0, 1, 1u << 10},
  };
  for (const Case& c : kCases) {
    FakePort port;
    AnswerFirmware(port, c.fw);
    _ZR_ENUMITEM item{};
    // Starting with all bits set shows that the method assigns the result instead of adding bits
    // to what was there.
    item.MiscCaps = 0xFFFFFFFF;
    port.ReadMiscCapabilities(&item, c.model, c.extra);
    EXPECT_EQ(item.MiscCaps, c.bits) << c.what;
  }
}

TEST(CamPortCapabilities, FirmwareWordsReachTheDiscoveryRecord) {
  FakePort port;
  FwSetup fw;
  // A word 0 of 1 makes the block count as valid, which is the condition for touching Edr.
  fw.word0 = 1;
  fw.word80 = 0x1234;
  AnswerFirmware(port, fw);
  _ZR_ENUMITEM item{};
  item.Edr = 1;
  port.ReadMiscCapabilities(&item, 0, 0);
  EXPECT_EQ(item.Fw3Version, 0x1234u);
  EXPECT_EQ(item.Edr, 0u) << "valid block without byte 74 bit 3 clears EDR";

  FakePort keeps;
  // Bit 3 of byte 74 now confirms the feature. The assignment must come before AnswerFirmware,
  // which copies the setup.
  fw.byte74 = 0x08;
  AnswerFirmware(keeps, fw);
  item.Edr = 1;
  keeps.ReadMiscCapabilities(&item, 0, 0);
  EXPECT_EQ(item.Edr, 1u);
}

TEST(CamPortCapabilities, FailedFirmwareReadLeavesNoFeatures) {
  FakePort port;
  // Leaves old content in the block, so the comparison with zeros at the end shows that a failed
  // read wipes it.
  port.SetFirmwareWord(0, 0xDEAD);
  port.answer = [](const Sent&, uint8_t*, int) { return 0; };
  _ZR_ENUMITEM item{};
  item.MiscCaps = 0xFFFFFFFF;
  item.Edr = 1;
  // With a successful read the extra argument of 1 would set bit 10 by itself; after a failed one
  // not even that bit is reported, and Edr keeps its value because no valid block arrived.
  port.ReadMiscCapabilities(&item, 0x5A01, 1);
  EXPECT_EQ(item.MiscCaps, 0u);
  EXPECT_EQ(item.Edr, 1u);
  uint8_t zero[128] = {};
  EXPECT_EQ(std::memcmp(port.FwInfo(), zero, 128), 0) << "the block is zeroed on failure";
}

TEST(CamPortCapabilities, ReadFwInfoCopiesAtMost128Bytes) {
  FakePort port;
  // Word 124 is the last one inside the 128 bytes. Its low byte 0x04 comes first in little-endian
  // order, and the 0xEE behind it shows where copying stops.
  port.SetFirmwareWord(124, 0x01020304);
  uint8_t buffer[200];
  std::memset(buffer, 0xEE, sizeof(buffer));
  EXPECT_EQ(port.ReadFwInfo(buffer, 200), 1);
  EXPECT_EQ(buffer[124], 0x04);
  EXPECT_EQ(buffer[128], 0xEE);
}

// ---- State and caches ---------------------------------------------------------------------

TEST(CamPortState, ConstructionDefaults) {
  FakePort port;
  // 0xFF in every byte stands for unknown, while the lookup table starts as an identity, with each
  // entry equal to its index.
  for (uint32_t i = 0; i < CCamPort::kSettingsSize; ++i) ASSERT_EQ(port.SettingsCache()[i], 0xFF);
  for (uint32_t i = 0; i < CCamPort::kFilterCacheSize; ++i) ASSERT_EQ(port.FilterCache()[i], 0xFF);
  for (uint32_t i = 0; i < CCamPort::kLutEntries; ++i) ASSERT_EQ(port.LookupTable()[i], i);
  EXPECT_EQ(port.StoredErrorCode(), 0u);
  EXPECT_EQ(port.Lock(100), 0) << "a port without a lock counts as acquired";
}

TEST(CamPortState, AttachKeepsCachesOnlyWhileRecording) {
  struct Case {
    uint32_t state;
    int statusOk;
    bool keeps;
  };
  // States 3 and 4 keep the caches, 1 and 5 reset them. The last case has state 3 but a failed
  // status read, and a state that could not be read counts as not recording.
  for (const Case c : {Case{3, 1, true}, Case{4, 1, true}, Case{1, 1, false}, Case{5, 1, false},
                       Case{3, 0, false}}) {
    FakePort port;
    port.DirtyCaches();
    // The state sits in the upper half of the status word, so state 3 is 0x30000.
    port.statusWord = c.state << 16;
    port.statusOk = c.statusOk;
    EXPECT_EQ(port.Attach(), 1);
    EXPECT_EQ(port.sent.at(0).code, 4);
    EXPECT_EQ(port.SettingsCache()[0], c.keeps ? 0x00 : 0xFF) << c.state;
    EXPECT_EQ(port.FilterCache()[0], c.keeps ? 0x00 : 0xFF) << c.state;
  }
  FakePort refused;
  refused.answer = [](const Sent&, uint8_t* reply, int) {
    // With 9 in the first reply byte, the refused Attach leaves 2010 as the stored error.
    reply[0] = 9;
    return 0;
  };
  EXPECT_EQ(refused.Attach(), 0);
  EXPECT_EQ(refused.StoredErrorCode(), 2010u);
}

TEST(CamPortState, LookupTableCopiesAtMost4096Entries) {
  FakePort port;
  // 904 entries more than the table holds. Both directions still return 1 and silently stop after
  // index 4095, so entry 4096 of the output keeps its 0xAAAA.
  std::vector<uint16_t> table(5000, 7);
  EXPECT_EQ(port.ReadWriteLookupTable(1, table.data(), 5000), 1);
  EXPECT_EQ(port.LookupTable()[4095], 7);
  std::vector<uint16_t> out(5000, 0xAAAA);
  EXPECT_EQ(port.ReadWriteLookupTable(0, out.data(), 5000), 1);
  EXPECT_EQ(out[4095], 7);
  EXPECT_EQ(out[4096], 0xAAAA);
}

// ---- Commands built by the base class -----------------------------------------------------

TEST(CamPortCommands, MemoryTransfersGoInChunks) {
  struct Case {
    uint32_t chunkWord;
    std::vector<uint32_t> chunks;
  };
  // The firmware word is doubled to get the chunk size in bytes, with 2048 as the upper limit and
  // as the value used for 0: 1000 gives 2000, while 4096 would give 8192 and is cut to 2048. The
  // last chunk carries the rest, 5000 - 2 * 2048 = 904.
  const Case kCases[] = {{0, {2048, 2048, 904}}, {1000, {2000, 2000, 1000}}, {4096, {2048, 2048, 904}}};
  for (const Case& c : kCases) {
    FakePort port;
    port.SetFirmwareWord(96, c.chunkWord);
    std::vector<uint8_t> data(5000, 0x3C);
    // The start lies 2048 bytes below 4 GiB. With chunks of 2048 the second one begins at low word
    // 0 and high word 1; with chunks of 2000 the second begins at 0xFFFFFFD0 and the third is the
    // first with a high word of 1.
    EXPECT_EQ(port.WriteMemory(2, 0xFFFFF800u, 0, data.data(), 5000), 1);
    ASSERT_EQ(port.sent.size(), c.chunks.size());
    uint64_t address = 0xFFFFF800u;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      const Sent& s = port.sent[i];
      EXPECT_EQ(s.code, 214);
      // The command keeps its full size of 24 bytes plus 2048 even for a short chunk; the length
      // at offset 20 tells how much of it is data.
      EXPECT_EQ(s.bytes.size(), 2072u);
      EXPECT_EQ(s.word(8), 2u);
      EXPECT_EQ(s.word(12), uint32_t(address));
      EXPECT_EQ(s.word(16), uint32_t(address >> 32)) << "the address carries into the high word";
      EXPECT_EQ(s.word(20), c.chunks[i]);
      address += c.chunks[i];
    }
  }
  FakePort reader;
  // Reading takes its chunk size from word 100, separate from word 96 used for writing.
  reader.SetFirmwareWord(100, 1000);
  int n = 0;
  reader.answer = [&n](const Sent& s, uint8_t* reply, int) {
    // Fills each chunk with its own number, so the bytes at 0, 2000 and 4999 show that the chunks
    // 1, 2 and 3 landed one behind the other.
    std::memset(reply + 8, ++n, s.word(20));
    return 1;
  };
  std::vector<uint8_t> buffer(5000, 0);
  EXPECT_EQ(reader.ReadMemory(0, 0, 0, buffer.data(), 5000), 1);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[2000], 2);
  EXPECT_EQ(buffer[4999], 3);
  EXPECT_EQ(reader.ReadMemory(0, 0, 0, buffer.data(), 0), 1);
  EXPECT_EQ(reader.sent.size(), 3u) << "a length of 0 sends nothing";
}

TEST(CamPortCommands, PayloadRules) {
  {
    FakePort port;
    // One byte above the limit; the refusal must come before anything is sent.
    std::vector<uint8_t> data(1025);
    EXPECT_EQ(port.Debug(5, 1025, data.data()), 0);
    EXPECT_TRUE(port.sent.empty()) << "Debug refuses more than 1024 bytes";
  }
  {
    FakePort port;
    // The fake accepts every segment, so no refusal ends the loop and the limit alone stops it at
    // 64.
    uint32_t count = 100;
    port.ReadRecordedSegments(nullptr, &count);
    EXPECT_EQ(port.sent.size(), 64u) << "at most 64 segments are asked for";
  }
  {
    FakePort port;
    // A fifth argument of 0 is replaced by 1 in the command, while 5 goes out as it is.
    port.PlayBackVideo(1, 2, 3, 4, 0, 0);
    port.PlayBackVideo(1, 2, 3, 4, 5, 0);
    EXPECT_EQ(port.sent[0].word(32), 1u);
    EXPECT_EQ(port.sent[1].word(32), 5u);
  }
  // The fourth argument, 4, is sent as 5 with firmware number 147 and unchanged with 149. The
  // fifth argument lands at offset 24 either way.
  for (auto [cfw, expected] : {std::pair{147u, 5u}, std::pair{149u, 4u}}) {
    FakePort port;
    port.SetCfw(cfw);
    port.StartGrab(1, 2, 3, 4, 9);
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(port.sent[0].word(20), expected) << cfw;
    EXPECT_EQ(port.sent[0].word(24), 9u);
  }
  {
    FakePort port;
    port.SetSavePending();
    // Refuses the save command 207 alone. The pending save goes out before the grab command 11,
    // and its failure neither stops the grab nor leaves the save pending for another try.
    port.answer = [](const Sent& s, uint8_t*, int) { return s.code == 207 ? 0 : 1; };
    EXPECT_EQ(port.StartGrab(0, 0, 0, 0, 0), 1);
    ASSERT_EQ(port.sent.size(), 2u);
    EXPECT_EQ(port.sent[0].code, 207);
    EXPECT_EQ(port.sent[1].code, 11);
    EXPECT_EQ(port.SavePending(), 0u) << "cleared whatever the save result";
  }
}

TEST(CamPortCommands, ReadToVideoAddsThePreReadTripleOnlyInDoubleExposureWithOptionBit31) {
  FakePort port;
  // Returns 0, yet the triple 7, 8, 9 is remembered and turns up in a later ReadToVideo. In the
  // first one it is held back, because the settings cache is still filled with 0xFF and the word
  // at 464 is therefore not 3.
  EXPECT_EQ(port.PreReadImage(7, 8, 9), 0);
  port.ReadToVideo(1, 2, 3);
  EXPECT_EQ(port.sent.back().word(20), 0u);
  // Word 464 has to be 3 and word 724 needs bit 31 before the triple is placed at offsets 20 to 28
  // of the command.
  port.SetSettingsWord(464, 3);
  port.SetSettingsWord(724, 0x80000000u);
  port.ReadToVideo(1, 2, 3);
  EXPECT_EQ(port.sent.back().word(20), 7u);
  EXPECT_EQ(port.sent.back().word(28), 9u);
}

TEST(CamPortCommands, ConfigureStepsCopiesBackAndResetsTheSettingsCache) {
  FakePort port;
  port.DirtyCaches();
  port.answer = [](const Sent&, uint8_t* reply, int length) {
    // 8 header bytes plus the 1608 bytes of step data.
    EXPECT_EQ(length, 1616);
    std::memset(reply + 8, 0x77, 1608);
    return 1;
  };
  _PROGSTEPS_DATA steps{};
  steps.Version = ZR_PROGSTEPS_V2;
  // With 0x09 in byte 6 the camera's data is copied back and the settings cache is reset. The
  // second half leaves this byte 0, and then neither happens.
  reinterpret_cast<uint8_t*>(&steps)[6] = 0x09;
  EXPECT_EQ(port.ConfigureSteps(&steps), 1);
  EXPECT_EQ(port.sent[0].code, 216);
  EXPECT_EQ(port.sent[0].word(8), ZR_PROGSTEPS_V2);
  // The result of the last step lies far into the structure, so this value shows that the copy
  // does not stop after the first steps.
  EXPECT_EQ(steps.Steps[19].Result, 0x77777777u);
  EXPECT_EQ(port.SettingsCache()[0], 0xFF);

  FakePort plain;
  plain.DirtyCaches();
  _PROGSTEPS_DATA keep{};
  keep.Version = ZR_PROGSTEPS_V2;
  EXPECT_EQ(plain.ConfigureSteps(&keep), 1);
  EXPECT_EQ(keep.Version, ZR_PROGSTEPS_V2);
  EXPECT_EQ(plain.SettingsCache()[0], 0x00);
}

TEST(CamPortCommands, FailedReadsLeaveOutputsAlone) {
  FakePort port;
  port.answer = [](const Sent&, uint8_t*, int) { return 0; };
  // The starting values here and below are nonzero, so an output overwritten with 0 on failure
  // would be noticed.
  int value = 55;
  EXPECT_EQ(port.GetParameter(1, value), 0);
  EXPECT_EQ(value, 55);
  uint32_t a = 1, b = 2;
  // Both outputs must stay as they were; a failed read may not update one of them.
  EXPECT_EQ(port.ReadCameraInfo(5, &a, &b), 0);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  uint32_t reg = 9;
  EXPECT_EQ(port.ReadLongRegister(4, &reg), 0);
  EXPECT_EQ(reg, 9u) << "no 0 stands in for the camera's answer";
}

}  // namespace
