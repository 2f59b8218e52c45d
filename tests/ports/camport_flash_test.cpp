// The memory card driven through the camera registers (CCamPort's flash access), against the
// card emulator of CardEmu.h: command-frame and data-line checksums, initialisation in both
// modes, the card size, block writes and the system-data record, and what absent, stuck,
// refusing and busy cards make of each operation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CamPort.h"
#include "CardEmu.h"
#include "QFPort.h"

namespace {

using cardemu::Card;

// A family whose registers reach the emulated card; block reads come from the card's store
// (each family reads its flash its own way), with a switch for a failing read.
class CardPort : public CCamPort {
 public:
  explicit CardPort(Card& c) : card(c) {}
  int Open(_ZR_ENUMITEMEX*) override { return 1; }
  int ReadRegister(uint8_t reg, uint8_t* v) override {
    ++registerCalls;
    return card.Read(reg, v);
  }
  int WriteRegister(uint8_t reg, uint8_t v) override {
    ++registerCalls;
    return card.Write(reg, v);
  }
  int WriteRegisterBlock(uint8_t reg, uint8_t* d, int n, int) override {
    ++registerCalls;
    return card.WriteBlock(reg, d, n);
  }
  int ReadFlashMemoryBlocks(uint32_t block, uint32_t, void* buffer) override {
    if (failReads) return 0;
    auto it = card.blocks.find(block);
    std::memset(buffer, 0, 512);
    if (it != card.blocks.end()) std::memcpy(buffer, it->second.data(), 512);
    return 1;
  }
  Card& card;
  bool failReads = false;
  int registerCalls = 0;
};

void* Arg(uint32_t v) { return reinterpret_cast<void*>(uintptr_t(v)); }

TEST(CardChecksums, CommandCrc7AndDataLineCrc16) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint8_t sent;
  };
  const Case cases[] = {
      {{0x40, 0, 0, 0, 0}, 0x95},           // go idle
      {{0x48, 0, 0, 0x01, 0xAA}, 0x87},     // interface condition
      {{0x77, 0, 0, 0, 0}, 0x65},           // application command
      {{0x69, 0x40, 0, 0, 0}, 0x77},        // operating condition, high capacity
      {{0x51, 0, 0, 0, 0}, 0x55},           // read block 0
  };
  for (const Case& c : cases) EXPECT_EQ(CCamPort::CRC7(0, c.bytes.data(), 5), c.sent) << std::hex << int(c.bytes[0]);
  EXPECT_EQ(CCamPort::CRC7(3, nullptr, 0), 7) << "no bytes: the seed shifted, end bit set";

  // Line 0 carries bits 4 and 0 of each byte; spread "123456789" over it and the line's CRC
  // is the standard check value of CRC-16 with polynomial 0x1021 and initial value 0.
  const char* text = "123456789";
  std::vector<uint8_t> data;
  for (const char* p = text; *p; ++p)
    for (int b = 7; b >= 1; b -= 2) data.push_back(uint8_t((((*p >> b) & 1) << 4) | ((*p >> (b - 1)) & 1)));
  EXPECT_EQ(CCamPort::SdLineCrc16(data.data(), uint32_t(data.size()), 0), 0x31C3);
  EXPECT_EQ(CCamPort::SdLineCrc16(data.data(), uint32_t(data.size()), 1), 0) << "line 1 carries only zeros";
}

TEST(CardSize, VersionOneRegisterRoundedToAPowerOfTwo) {
  struct Case {
    uint32_t cSize, mult, blLen, megabytes;
  };
  const Case cases[] = {{959, 7, 9, 256}, {3839, 7, 9, 1024}, {1919, 7, 9, 512}, {100, 3, 9, 16}, {4095, 7, 10, 1024}};
  for (Card::Kind kind : {Card::Kind::Mmc, Card::Kind::Sd}) {
    for (const Case& c : cases) {
      Card card;
      card.kind = kind;
      card.SetCsd(c.cSize, c.mult, c.blLen);
      CardPort port(card);
      ASSERT_EQ(1, port.OpenFlashMemory(kind == Card::Kind::Sd ? 1 : 0, Arg(1)));
      uint32_t mb = 7;
      EXPECT_EQ(1, port.ReadFlashMemorySize(&mb));
      EXPECT_EQ(mb, c.megabytes) << c.cSize;
      port.CloseFlashMemory();
      EXPECT_EQ(card.enable, 0) << "closed again";
    }
    Card blank;
    blank.kind = kind;
    std::memset(blank.csd, 0xFF, sizeof blank.csd);
    CardPort port(blank);
    ASSERT_EQ(1, port.OpenFlashMemory(kind == Card::Kind::Sd ? 1 : 0, Arg(1)));
    uint32_t mb = 7;
    EXPECT_EQ(0, port.ReadFlashMemorySize(&mb)) << "an unreadable register";
    EXPECT_EQ(mb, 0u);
  }
}

TEST(CardBlocks, WrittenBlocksAndTheSystemRecordRoundTrip) {
  for (Card::Kind kind : {Card::Kind::Mmc, Card::Kind::Sd}) {
    SCOPED_TRACE(kind == Card::Kind::Sd ? "SD" : "MMC");
    Card card;
    card.kind = kind;
    card.SetCsd(959, 7, 9);
    CardPort port(card);
    const uint32_t mode = kind == Card::Kind::Sd ? 1 : 0;
    ASSERT_EQ(1, port.OpenFlashMemory(mode, Arg(1)));
    std::vector<uint8_t> data(512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
    ASSERT_EQ(1, port.WriteFlashMemoryBlocks(5, 1, data.data()));
    EXPECT_EQ(card.blocks[5], data);

    // The name and the comment live side by side in block 0.
    const std::string longName(200, 'N');
    ASSERT_EQ(1, port.WriteSysDataToFlash(1, longName.c_str()));
    ASSERT_EQ(1, port.WriteSysDataToFlash(2, "a comment"));
    const uint32_t value = 0xC0FFEE;
    ASSERT_EQ(1, port.WriteSysDataToFlash(0, &value));
    EXPECT_EQ(0, std::memcmp(card.blocks[0].data(), "KVNFLSH", 8));
    char name[128], comment[372];
    uint32_t got = 0;
    ASSERT_EQ(1, port.ReadSysDataFromFlash(1, name, sizeof name));
    EXPECT_EQ(std::string(name), longName.substr(0, 127)) << "cut to its field";
    ASSERT_EQ(1, port.ReadSysDataFromFlash(2, comment, sizeof comment));
    EXPECT_STREQ(comment, "a comment");
    ASSERT_EQ(1, port.ReadSysDataFromFlash(0, &got, sizeof got));
    EXPECT_EQ(got, value);
    char tiny[4];
    ASSERT_EQ(1, port.ReadSysDataFromFlash(1, tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "NNN") << "never more than the caller's room";
    port.CloseFlashMemory();

    // The default name and comment operations open and close the card themselves.
    ASSERT_EQ(1, port.WriteCameraName("Bench camera"));
    char text[372] = "x";
    ASSERT_EQ(1, port.ReadWriteCameraComment(0, text));
    EXPECT_STREQ(text, "a comment");
    _ZR_ENUMITEM item{};
    item.CfwVersion = mode ? 50 : 30;
    item.CameraType = 12;
    ASSERT_EQ(1, port.ReadName(&item));
    EXPECT_STREQ(item.Name, "Bench camera");
    EXPECT_EQ(card.enable, 0);
  }
}

TEST(CardBlocks, ABlockZeroWithoutTheRecordStartsAFreshOne) {
  Card card;
  card.SetCsd(959, 7, 9);
  card.blocks[0] = std::vector<uint8_t>(512, 0xAB);
  CardPort port(card);
  ASSERT_EQ(1, port.OpenFlashMemory(0, Arg(1)));
  char name[128] = "x";
  EXPECT_EQ(0, port.ReadSysDataFromFlash(1, name, sizeof name));
  EXPECT_STREQ(name, "") << "no record reads as empty";
  ASSERT_EQ(1, port.WriteSysDataToFlash(1, "cam"));
  EXPECT_EQ(card.blocks[0][200], 0) << "the rest of the old block is cleared";
  // A block 0 that cannot be read is never replaced by a fresh record.
  port.failReads = true;
  const std::vector<uint8_t> before = card.blocks[0];
  EXPECT_EQ(0, port.WriteSysDataToFlash(2, "lost?"));
  EXPECT_EQ(card.blocks[0], before);
}

TEST(CardFaults, EveryFailingCardFailsItsOperation) {
  struct Case {
    const char* what;
    void (*setup)(Card&);
    bool opens, writes, stored;
  };
  const Case cases[] = {
      {"absent", [](Card& c) { c.present = false; }, false, false, false},
      {"never leaves its idle state", [](Card& c) { c.idleRounds = -1; }, false, false, false},
      {"slow to get ready", [](Card& c) { c.idleRounds = 8; }, true, true, true},
      {"rejects the data", [](Card& c) { c.rejectData = true; }, true, false, false},
      // It took the data but never reports the write finished: not reported written.
      {"stays busy", [](Card& c) { c.busyForever = true; }, true, false, true},
  };
  for (Card::Kind kind : {Card::Kind::Mmc, Card::Kind::Sd}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind == Card::Kind::Sd ? "SD " : "MMC ") + c.what);
      Card card;
      card.kind = kind;
      card.SetCsd(959, 7, 9);
      c.setup(card);
      CardPort port(card);
      EXPECT_EQ(c.opens ? 1 : 0, port.OpenFlashMemory(kind == Card::Kind::Sd ? 1 : 0, Arg(1)));
      std::vector<uint8_t> data(512, 0x42);
      EXPECT_EQ(c.writes ? 1 : 0, port.WriteFlashMemoryBlocks(3, 1, data.data()));
      EXPECT_EQ(card.blocks.count(3), c.stored ? 1u : 0u);
      uint32_t mb = 9;
      if (!c.opens) {
        EXPECT_EQ(0, port.ReadFlashMemorySize(&mb));
        EXPECT_EQ(mb, 0u);
      }
    }
  }
}

TEST(CardFaults, BlocksPastTheCardAreRefusedBeforeAnyTransfer) {
  Card card;
  card.SetCsd(959, 7, 9);  // 240 MB: 491520 blocks
  CardPort port(card);
  ASSERT_EQ(1, port.OpenFlashMemory(0, Arg(1)));
  uint32_t mb;
  ASSERT_EQ(1, port.ReadFlashMemorySize(&mb));
  const int commands = card.commands;
  std::vector<uint8_t> data(512, 1);
  EXPECT_EQ(0, port.WriteFlashMemoryBlocks(491520, 1, data.data()));
  EXPECT_EQ(0, port.WriteFlashMemoryBlocks(0xFFFFFFFFu, 1, data.data()));
  EXPECT_EQ(0, port.WriteFlashMemoryBlocks(1, 1, nullptr));
  EXPECT_EQ(card.commands, commands) << "nothing was sent to the card";
  EXPECT_EQ(1, port.WriteFlashMemoryBlocks(491519, 1, data.data()));
}

TEST(CardFaults, NoCardAccessWithoutAnOpenCard) {
  Card card;
  card.SetCsd(959, 7, 9);
  CardPort port(card);
  uint32_t mb = 5;
  std::vector<uint8_t> data(512, 1);
  EXPECT_EQ(0, port.ReadFlashMemorySize(&mb));
  EXPECT_EQ(0, port.WriteFlashMemoryBlocks(0, 1, data.data()));
  EXPECT_EQ(port.registerCalls, 0);
  EXPECT_EQ(mb, 0u);
}

// The QF cameras give their plug-in no register access: their card is unreachable, so the
// card operations fail instead of reporting a made-up card.
TEST(CardFaults, TextProtocolCamerasWithoutRegistersHaveNoCard) {
  CQFPort port;
  EXPECT_EQ(0, port.OpenFlashMemory(0, Arg(1)));
  EXPECT_EQ(0, port.OpenFlashMemory(1, Arg(1)));
  uint32_t mb = 5;
  EXPECT_EQ(0, port.ReadFlashMemorySize(&mb));
  EXPECT_EQ(mb, 0u);
  std::vector<uint8_t> data(512, 1);
  EXPECT_EQ(0, port.WriteFlashMemoryBlocks(0, 1, data.data()));
}

}  // namespace
