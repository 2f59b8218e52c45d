// Camera storage through the camera object over the test plug-in: settings in flash, user
// data and the flash operations of the newer types, the disk of types 27-32, with the bytes
// the port received, the limits of lengths from the camera and the caller, and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "StorageFixture.h"
#include "ZrAcqSteps.h"

using namespace storage_test;

namespace {

// The two tags stand one after the other at byte 48 of a recorded configuration and mark it as
// one. The quoted text is their order in memory, low byte first.
constexpr uint32_t kTag0 = 0x4B434647;  // "GFCK"
constexpr uint32_t kTag1 = 0x30313039;  // "9010"

// Because 13 is odd, the bytes run through 256 different values before they repeat, so data
// shifted by less than 256 bytes does not compare equal.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13);
  return v;
}

class Storage : public PortFixture {};

// ---- Settings in flash ----------------------------------------------------------------------

TEST_F(Storage, NewerTypesStoreTheirOwnSettings) {
  Open({.type = 27});
  _ZR_SETTINGS s = *cam.Active();
  ASSERT_EQ(cam.WriteSettingsToFlash(&s), ZR_ERROR_NONE);
  ASSERT_EQ(Calls("PoFlashOperation"), 1u);
  // The camera is asked to store the settings it already holds: operation 101 goes out without
  // data.
  EXPECT_EQ(Args("PoFlashOperation"), (std::vector<uint32_t>{101}));
  EXPECT_TRUE(Data("PoFlashOperation").empty());  // the caller's block is not sent
  // The port calls report failure with 0, and the camera object turns that into its own error
  // code.
  TP(plugin, TpSetResult)("PoFlashOperation", 0);
  EXPECT_EQ(cam.WriteSettingsToFlash(&s), ZR_ERROR_PORT);
}

TEST_F(Storage, TypesWithoutSettingsFlash) {
  struct Case {
    uint32_t type, gigabit;
    ZR_ERROR write, read;
  } cases[] = {
      {13, 0, ZR_ERROR_NONE, ZR_ERROR_NOT_SUPPORTED},  // text protocol: nothing written
      {4, 0, ZR_ERROR_NOT_SUPPORTED, ZR_ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Each case has a fresh camera that is never opened; it gets just the fields set here, and the
    // port is attached by hand.
    CKvnCamera other;
    other.m_EnumItem.CameraType = c.type;
    other.m_EnumItem.Gigabit = c.gigabit;
    other.m_EnumItem.LinkType = ZR_LINK_ETHERNET;
    other.m_pPort = &port;
    _ZR_SETTINGS s{};
    s.Size = ZR_SETTINGS_SIZE;
    EXPECT_EQ(other.WriteSettingsToFlash(&s), c.write);
    EXPECT_EQ(other.ReadSettingsFromFlash(&s), c.read);
    // The port belongs to the fixture, so it is detached before this camera goes out of scope.
    other.m_pPort = nullptr;
  }
  // The log was not cleared between the cases, so this covers the reads and writes of both types.
  EXPECT_EQ(TP(plugin, TpGetLogCount)(), 0u);
}

TEST_F(Storage, NewerTypesReadTheirSettingsFromTheCamera) {
  Open({.type = 27});
  // One recorded configuration gives the block; none gives 4.
  std::vector<uint8_t> desc(1024, 0);
  const uint32_t words[] = {kTag0, kTag1};
  // The tags at byte 48 are what makes the descriptor count as a recorded configuration; the rest
  // of it stays zero.
  std::memcpy(desc.data() + 48, words, sizeof words);
  TP(plugin, TpSetSegmentDescriptor)(1, desc.data(), 1024);
  TP(plugin, TpSetSegments)(1);
  _ZR_SETTINGS s{};
  s.Size = ZR_SETTINGS_SIZE;
  EXPECT_EQ(cam.ReadSettingsFromFlash(&s), ZR_ERROR_NONE);
  EXPECT_EQ(s.Size, ZR_SETTINGS_SIZE);
  // With no segment there is no configuration to take the block from, although the descriptor set
  // above is still in place.
  TP(plugin, TpSetSegments)(0);
  EXPECT_EQ(cam.ReadSettingsFromFlash(&s), ZR_ERROR_SETTINGS_SIZE);
}

// The flash entry chain of the older types: one 512-byte block per read, by byte position.
class OlderFlash : public PortFixture {
 protected:
  // Opens the port itself instead of going through the camera's Open, then copies the item and
  // sets InUse by hand. The log is cleared last so that call indexes in the tests start with the
  // flash accesses.
  void SetUp() override {
    PortFixture::SetUp();
    _ZR_ENUMITEMEX item = Item({.type = 4, .cfw = 50, .gigabit = 1, .newDesign = 0});
    ASSERT_EQ(port.Open(&item), 0u);
    other.m_EnumItem = item.Item;
    other.m_EnumItem.InUse = 1;
    other.m_pPort = &port;
    TP(plugin, TpClearLog)();
  }
  // The camera lets go of the port before the port is closed, and the base class cleans up last.
  void TearDown() override {
    other.m_pPort = nullptr;
    port.Close();
    PortFixture::TearDown();
  }
  // Builds the first block of a flash entry: four words with kind, length in blocks, length in
  // bytes and 0. The entry's data starts behind them at byte 16, and the block count includes this
  // first block.
  static std::vector<uint8_t> Header(uint32_t kind, uint32_t blocks, uint32_t bytes) {
    std::vector<uint8_t> b(512, 0);
    const uint32_t h[4] = {kind, blocks, bytes, 0};
    std::memcpy(b.data(), h, sizeof h);
    return b;
  }
  // Each header is read twice; the queued blocks answer the reads in order.
  void QueueHeader(const std::vector<uint8_t>& block) {
    // Headers alone are queued twice. The following blocks of an entry are read once, so a test
    // that needs them queues them itself.
    TP(plugin, TpQueueOutputData)("PoReadFlashMemoryBlocks", block.data(), 512);
    TP(plugin, TpQueueOutputData)("PoReadFlashMemoryBlocks", block.data(), 512);
  }
  CKvnCamera other;
};

TEST_F(OlderFlash, SettingsGoAfterTheSkippedEntries) {
  // Calibration (kind 1, 5 blocks) at 8192, user data (kind 4, 2 blocks) at 10752, the end.
  const std::vector<uint8_t> end = Header(0, 0, 0);
  // Writing walks the chain twice, so the same headers have to be queued for both walks. With one
  // set, the second walk would not find the entries it needs.
  for (int pass = 0; pass < 2; ++pass) {  // the comparison read, then the write
    QueueHeader(Header(1, 5, 2000));
    QueueHeader(Header(4, 2, 600));
    QueueHeader(end);
  }
  const std::vector<uint8_t> src = Pattern(1024, 1);
  _ZR_SETTINGS s;
  std::memcpy(&s, src.data(), sizeof s);
  ASSERT_EQ(other.WriteSettingsToFlash(&s), ZR_ERROR_NONE);
  // The 16 header bytes and 1024 settings bytes make 1040, which takes three blocks of 512.
  ASSERT_EQ(Calls("PoWriteFlashMemoryBlocks"), 3u);
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(Args("PoWriteFlashMemoryBlocks", i), (std::vector<uint32_t>{11776 + 512 * i, 1}));
  const std::vector<uint8_t> b0 = Data("PoWriteFlashMemoryBlocks", 0), b1 = Data("PoWriteFlashMemoryBlocks", 1),
                             b2 = Data("PoWriteFlashMemoryBlocks", 2);
  ASSERT_EQ(b0.size(), 512u);
  // The new header names kind 2, three blocks and 1024 bytes, the same form Header() builds for
  // the tests that read.
  EXPECT_EQ((std::vector<uint32_t>{W32(b0, 0), W32(b0, 4), W32(b0, 8), W32(b0, 12)}),
            (std::vector<uint32_t>{2, 3, 1024, 0}));
  // The settings are split around the header: 496 bytes share the first block with it, 512 fill
  // the second, and the last 16 open the third.
  EXPECT_TRUE(std::equal(src.begin(), src.begin() + 496, b0.begin() + 16));
  EXPECT_TRUE(std::equal(src.begin() + 496, src.begin() + 1008, b1.begin()));
  EXPECT_TRUE(std::equal(src.begin() + 1008, src.end(), b2.begin()));
  // The rest of the last block is sent as zeros, not as whatever the buffer held before.
  EXPECT_TRUE(std::all_of(b2.begin() + 16, b2.end(), [](uint8_t v) { return v == 0; }));
  ExpectAccessesClosed();
}

TEST_F(OlderFlash, SettingsReadBackFromTheirEntry) {
  const std::vector<uint8_t> src = Pattern(1024, 9);
  // The stored form is the one the write test checks: 496 bytes behind the header, then 512, then
  // 16 in the last block.
  std::vector<uint8_t> head = Header(2, 3, 1024);
  std::memcpy(head.data() + 16, src.data(), 496);
  QueueHeader(Header(1, 5, 2000));
  QueueHeader(head);
  TP(plugin, TpQueueOutputData)("PoReadFlashMemoryBlocks", src.data() + 496, 512);
  std::vector<uint8_t> last(512, 0);
  std::memcpy(last.data(), src.data() + 1008, 16);
  TP(plugin, TpQueueOutputData)("PoReadFlashMemoryBlocks", last.data(), 512);
  _ZR_SETTINGS s{};
  ASSERT_EQ(other.ReadSettingsFromFlash(&s), ZR_ERROR_NONE);
  // The expected values are read through the struct from the same pattern, so the test does not
  // depend on where a field lies.
  _ZR_SETTINGS expect;
  std::memcpy(&expect, src.data(), sizeof expect);
  EXPECT_EQ(s.Wb11, expect.Wb11);
  EXPECT_EQ(s.Frames, expect.Frames);
  EXPECT_EQ(s.KneeWord, expect.KneeWord);  // from the third block
  // These fields are expected with set values and not with those of the stored pattern, unlike the
  // three above.
  EXPECT_EQ(s.Jpeg, 0u);
  EXPECT_EQ(s.Level120, 90u);
  EXPECT_EQ(s.ResizePct, 100u);
  EXPECT_EQ(s.Signature, ZR_SETTINGS_SIGNATURE);
  // A successful read also makes the settings the active ones of the camera, not just a copy for
  // the caller.
  EXPECT_EQ(other.Active()->Wb11, expect.Wb11);
  EXPECT_EQ(other.Active()->CmpRatio, expect.CmpRatio);
  // Reads 0 to 3 are the two headers, each read twice. Read 4 is the settings entry's second
  // block, 512 bytes behind its header at 10752.
  EXPECT_EQ(Args("PoReadFlashMemoryBlocks", 4), (std::vector<uint32_t>{10752 + 512, 1}));
  ExpectAccessesClosed();
}

// An entry's block count is what moves the walk forward. A count of 0 would leave it at the same
// header again and again, so it is reported as an error of its own and not as missing settings.
TEST_F(OlderFlash, ChainWithoutSettingsOrBroken) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> headers;
    ZR_ERROR read;
  } cases[] = {
      {"ends without a settings entry", {Header(1, 5, 2000), Header(7, 1, 0)}, ZR_ERROR_NO_DATA},
      {"an entry of no blocks", {Header(4, 0, 10)}, ZR_ERROR_HARDWARE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset drops answers left over from the case before, which would otherwise be read as the
    // first headers of this one.
    TP(plugin, TpReset)();
    for (const auto& h : c.headers) QueueHeader(h);
    _ZR_SETTINGS s{};
    EXPECT_EQ(other.ReadSettingsFromFlash(&s), c.read);
    ExpectAccessesClosed();
  }
}

// ---- User data of the newer types -----------------------------------------------------------

TEST_F(Storage, UserDataWriteSendsWholeBlocks) {
  Open({.type = 27});
  struct Case {
    // The id goes into the upper half of the mode word. The lower half is 8193 for area 1 and 1
    // for area 2; the read test expects 8192 and 0, so the lowest bit marks a write. Area 1 counts
    // its blocks from the id, area 2 from 0.
    uint32_t area, id, bytes, mode, firstBlock, blocks;
  } cases[] = {
      {1, 3, 2048, (3u << 16) | 8193, 3, 1},
      {1, 3, 2049, (3u << 16) | 8193, 3, 2},
      {2, 5, 100, (5u << 16) | 1, 0, 1},
      {2, 5, 0, (5u << 16) | 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TP(plugin, TpClearLog)();
    const std::vector<uint8_t> src = Pattern(c.bytes, 7);
    ASSERT_EQ(cam.WriteUserDataToFlashK(c.area, c.id, c.bytes, const_cast<uint8_t*>(src.data())), ZR_ERROR_NONE);
    // The open gets the exact byte count, while the blocks are sent whole. For 2049 bytes that is
    // 2049 here and two transfers of 2048.
    EXPECT_EQ(Args("PoOpenFlashMemory"), (std::vector<uint32_t>{c.mode, c.bytes}));
    // A length of 0 still opens and closes the access, but sends no block.
    ASSERT_EQ(Calls("PoWriteFlashMemoryBlocks"), c.blocks);
    for (uint32_t i = 0; i < c.blocks; ++i) {
      EXPECT_EQ(Args("PoWriteFlashMemoryBlocks", i), (std::vector<uint32_t>{c.firstBlock + i, 2048}));
      const std::vector<uint8_t> d = Data("PoWriteFlashMemoryBlocks", i);
      ASSERT_EQ(d.size(), 2048u);
      // The last block may be partly used: for 2049 bytes, block 1 has one byte of data and 2047
      // zeros. The subtraction cannot go below zero, because i stays under the number of blocks
      // the length needs.
      const size_t n = std::min<size_t>(2048, c.bytes - i * 2048);
      EXPECT_TRUE(std::equal(src.begin() + i * 2048, src.begin() + i * 2048 + n, d.begin()));
      EXPECT_TRUE(std::all_of(d.begin() + n, d.end(), [](uint8_t v) { return v == 0; }));
    }
    ExpectAccessesClosed();
  }
}

TEST_F(Storage, UserDataWriteFailures) {
  Open({.type = 27});
  const std::vector<uint8_t> src = Pattern(5000, 3);
  void* data = const_cast<uint8_t*>(src.data());
  // A block write that fails is reported; the access is closed.
  TP(plugin, TpQueueResult)("PoWriteFlashMemoryBlocks", 1);
  // 5000 bytes need three blocks. The first is accepted and the second fails; the count of 2 below
  // shows that the third is not tried.
  TP(plugin, TpQueueResult)("PoWriteFlashMemoryBlocks", 0);
  EXPECT_EQ(cam.WriteUserDataToFlashK(2, 1, 5000, data), ZR_ERROR_PORT);
  EXPECT_EQ(Calls("PoWriteFlashMemoryBlocks"), 2u);
  ExpectAccessesClosed();
  // The access does not open: closed anyway, nothing written.
  TP(plugin, TpClearLog)();
  TP(plugin, TpSetResult)("PoOpenFlashMemory", 0);
  EXPECT_EQ(cam.WriteUserDataToFlashK(2, 1, 5000, data), ZR_ERROR_PORT);
  EXPECT_EQ(Calls("PoWriteFlashMemoryBlocks"), 0u);
  EXPECT_EQ(Calls("PoCloseFlashMemory"), 1u);
  // The port is still set to fail its open, so the argument error shows that the null pointer is
  // noticed before the access is opened.
  EXPECT_EQ(cam.WriteUserDataToFlashK(2, 1, 10, nullptr), ZR_ERROR_ARGUMENT);
}

TEST_F(Storage, UserDataReadHonoursTheCallersRoom) {
  Open({.type = 27});
  const std::vector<uint8_t> stored = Pattern(4096, 5);
  struct Case {
    const char* name;
    // Here stored is the length the camera reports when the access opens, with 0 for none, and
    // room is what the caller passes in as the size of its buffer.
    uint32_t area, stored, room;
    bool withData;
    ZR_ERROR result;
    // The value of bytes after the call is the stored length even when the room is too small, so a
    // caller can learn the size, get a larger buffer and call again.
    uint32_t bytesAfter, reads;
  } cases[] = {
      {"length only", 2, 3000, 0, false, ZR_ERROR_NONE, 3000, 0},
      {"room equals the record", 2, 3000, 3000, true, ZR_ERROR_NONE, 3000, 2},
      {"room one short", 2, 3000, 2999, true, ZR_ERROR_BUFFER_SMALL, 3000, 0},
      {"room not given", 2, 3000, 0, true, ZR_ERROR_BUFFER_SMALL, 3000, 0},
      {"area 1 without a length takes the caller's", 1, 0, 2048, true, ZR_ERROR_NONE, 2048, 1},
      {"other area without a length", 2, 0, 2048, true, ZR_ERROR_PORT, 2048, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TP(plugin, TpReset)();
    const uint32_t word[1] = {c.stored};
    // The length comes back as the first output word of the open, before any block is read, so a
    // buffer that is too small is refused without a transfer.
    TP(plugin, TpSetOutput)("PoOpenFlashMemory", word, 1);
    // Both blocks are queued in each case, whether or not it reads them; the reset at the top of
    // the loop drops what is left.
    for (uint32_t off = 0; off < 4096; off += 2048)
      TP(plugin, TpQueueOutputData)("PoReadFlashMemoryBlocks", stored.data() + off, 2048);
    // The 16 bytes past the room are a guard, and the fill also shows whether a refused call has
    // touched the buffer.
    std::vector<uint8_t> dst(c.room + 16, 0xEE);
    uint32_t bytes = c.room;
    EXPECT_EQ(cam.ReadUserDataFromFlashK(c.area, 4, &bytes, c.withData ? dst.data() : nullptr), c.result);
    EXPECT_EQ(bytes, c.bytesAfter);
    EXPECT_EQ(Calls("PoReadFlashMemoryBlocks"), c.reads);
    EXPECT_EQ(Args("PoOpenFlashMemory")[0], (4u << 16) | (c.area == 1 ? 8192u : 0u));
    if (c.result == ZR_ERROR_NONE && c.withData) {
      const uint32_t n = c.bytesAfter;
      EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + n, dst.begin()));
      // 3000 bytes arrive as two blocks, 4096 bytes in all. The 1096 bytes behind the record must
      // not reach the caller's buffer.
      EXPECT_TRUE(std::all_of(dst.begin() + n, dst.end(), [](uint8_t v) { return v == 0xEE; }));
      if (c.area == 1) {
        EXPECT_EQ(Args("PoReadFlashMemoryBlocks")[0], 4u);  // blocks from the id
      }
    } else {
      EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 0xEE; }));
    }
    ExpectAccessesClosed();
  }
  // A failed block read is reported.
  TP(plugin, TpReset)();
  const uint32_t word[1] = {3000};
  TP(plugin, TpSetOutput)("PoOpenFlashMemory", word, 1);
  TP(plugin, TpQueueResult)("PoReadFlashMemoryBlocks", 1);
  // The first block is read and the second fails, so the error must be reported although part of
  // the data has already arrived.
  TP(plugin, TpQueueResult)("PoReadFlashMemoryBlocks", 0);
  std::vector<uint8_t> dst(3000);
  uint32_t bytes = 3000;
  EXPECT_EQ(cam.ReadUserDataFromFlashK(2, 4, &bytes, dst.data()), ZR_ERROR_PORT);
  ExpectAccessesClosed();
}

// ---- Flash operations of the newer types ----------------------------------------------------

TEST_F(Storage, CalibrationAreaStaysInsideItsRange) {
  // The area runs from 0xE0000 up to 0x100000, which is 64 blocks of 2048 bytes. Both the start
  // address and the end of the transfer have to lie in it.
  Open({.type = 27});
  std::vector<uint8_t> buf(4 * 2048, 0x42);
  const uintptr_t data = reinterpret_cast<uintptr_t>(buf.data());
  struct Case {
    uint32_t op;
    uintptr_t address, blocks;
    ZR_ERROR result;
    uint32_t firstBlock;
  } cases[] = {
      {2, 0xDFFFF, 1, ZR_ERROR_PORT, 0},
      {3, 0x100000, 1, ZR_ERROR_PORT, 0},
      {2, 0xFF800, 1, ZR_ERROR_NONE, 63},   // the last block
      {2, 0xFF800, 2, ZR_ERROR_PORT, 0},    // would run past the area
      {3, 0xE0000, 4, ZR_ERROR_NONE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address * 10 + c.blocks);
    TP(plugin, TpClearLog)();
    EXPECT_EQ(cam.FlashMemoryOperationK(c.op, c.address, c.blocks, data, 0), c.result);
    if (c.result != ZR_ERROR_NONE) {
      // An address or length out of range is refused before the access is opened, so a write
      // cannot be left half done.
      EXPECT_EQ(Calls("PoOpenFlashMemory"), 0u);
      continue;
    }
    // The lowest bit of the mode tells the write from the read. The second argument is the length
    // in bytes: four blocks give 4 << 11 = 8192.
    EXPECT_EQ(Args("PoOpenFlashMemory"),
              (std::vector<uint32_t>{c.op == 2 ? 0xFFFE0001u : 0xFFFE0000u, static_cast<uint32_t>(c.blocks << 11)}));
    const char* transfer = c.op == 2 ? "PoWriteFlashMemoryBlocks" : "PoReadFlashMemoryBlocks";
    EXPECT_EQ(Calls(transfer), c.blocks);
    EXPECT_EQ(Args(transfer, 0), (std::vector<uint32_t>{c.firstBlock, 2048}));
    ExpectAccessesClosed();
  }
  // A read that reports a corrected status is no failure; another status is.
  TP(plugin, TpQueueResult)("PoReadFlashMemoryBlocks", 129);
  EXPECT_EQ(cam.FlashMemoryOperationK(3, 0xE0000, 1, data, 0), ZR_ERROR_NONE);
  TP(plugin, TpQueueResult)("PoReadFlashMemoryBlocks", 130);
  EXPECT_EQ(cam.FlashMemoryOperationK(3, 0xE0000, 1, data, 0), ZR_ERROR_PORT);
}

TEST_F(Storage, RawReadResultsByPrecedence) {
  Open({.type = 27});
  std::vector<uint8_t> buf(3 * 2048);
  const uintptr_t data = reinterpret_cast<uintptr_t>(buf.data());
  // The outcome does not depend on the order of the statuses: 1 for a plain failure comes before
  // 5002 for 130, that before 5001 for 129, and 0 is left when all three reads return 1.
  struct Case {
    int r0, r1, r2;
    uint32_t result;
  } cases[] = {
      {1, 1, 1, 0},
      {1, 129, 1, 5001},
      {130, 129, 1, 5002},
      {129, 130, 129, 5002},
      {129, 0, 130, 1},  // a plain failure outranks both statuses
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    TP(plugin, TpReset)();
    for (int r : {c.r0, c.r1, c.r2}) TP(plugin, TpQueueResult)("PoReadFlashMemoryBlocks", r);
    // The result is compared as a number, because 5001 and 5002 are given back through the same
    // return value as the error codes.
    EXPECT_EQ(static_cast<uint32_t>(cam.FlashMemoryOperationK(8, 10, 3, data, 0)), c.result);
    EXPECT_EQ(Args("PoOpenFlashMemory")[0], 0x55AA0000u);
    // All three blocks are read even after a failure, so the result can name the worst of them.
    EXPECT_EQ(Calls("PoReadFlashMemoryBlocks"), 3u);
    // Raw operations take the address as a block number: the third block from 10 is 12.
    EXPECT_EQ(Args("PoReadFlashMemoryBlocks", 2), (std::vector<uint32_t>{12, 2048}));
    ExpectAccessesClosed();
  }
  // Spare areas: 64 bytes a block; the first failure ends the read.
  TP(plugin, TpReset)();
  TP(plugin, TpQueueResult)("PoReadFlashMemoryBlocks", 1);
  TP(plugin, TpQueueResult)("PoReadFlashMemoryBlocks", 0);
  // Operation 10 stops at the second of three blocks, unlike operation 8, which reads on to the
  // end.
  EXPECT_EQ(cam.FlashMemoryOperationK(10, 4, 3, data, 0), ZR_ERROR_PORT);
  EXPECT_EQ(Args("PoOpenFlashMemory")[0], 0xDDAA0000u);
  EXPECT_EQ(Calls("PoReadFlashMemoryBlocks"), 2u);
  // The spare area of block 4 is asked for by the same block number, but with 64 bytes in place of
  // 2048.
  EXPECT_EQ(Args("PoReadFlashMemoryBlocks", 0), (std::vector<uint32_t>{4, 64}));
  ExpectAccessesClosed();
  // Raw write: the access of its own, every block written.
  TP(plugin, TpReset)();
  EXPECT_EQ(cam.FlashMemoryOperationK(9, 7, 2, data, 0), ZR_ERROR_NONE);
  // The mode is that of the raw read with the lowest bit set for writing.
  EXPECT_EQ(Args("PoOpenFlashMemory")[0], 0x55AA0001u);
  EXPECT_EQ(Calls("PoWriteFlashMemoryBlocks"), 2u);
}

TEST_F(Storage, FlashOperationParameterBlocks) {
  Open({.type = 27});
  // Query (op 1) and the area list (op 5) from the camera's calibration answer.
  std::vector<uint8_t> answer(2048, 0);
  // The answer starts with a flag that calibration data is present, followed by its size in bytes.
  const uint32_t cal[2] = {1, 0x40000};
  std::memcpy(answer.data(), cal, sizeof cal);
  TP(plugin, TpSetOutputData)("PoFlashOperation", answer.data(), 2048);
  uint32_t present = 0, size = 0;
  // For this operation the address and block arguments carry pointers to the two results, passed
  // as integers.
  ASSERT_EQ(cam.FlashMemoryOperationK(1, reinterpret_cast<uintptr_t>(&present), reinterpret_cast<uintptr_t>(&size), 0, 0),
            ZR_ERROR_NONE);
  EXPECT_EQ(present, 1u);
  EXPECT_EQ(size, 0x40000u);
  uint32_t areas[12] = {}, count = 0;
  ASSERT_EQ(cam.FlashMemoryOperationK(5, reinterpret_cast<uintptr_t>(areas), reinterpret_cast<uintptr_t>(&count), 0, 0),
            ZR_ERROR_NONE);
  EXPECT_EQ(count, 3u);
  // Each area takes four words, the last two being the number of blocks and the block size. The
  // third entry is derived from the camera's answer: 0x40000 / 2048 = 128 blocks.
  EXPECT_EQ(std::vector<uint32_t>(areas, areas + 12),
            (std::vector<uint32_t>{5, 0, 64, 2048, 2, 0, 64, 2048, 1, 0, 128, 2048}));
  const uint32_t none[2] = {0, 0};
  std::memcpy(answer.data(), none, sizeof none);
  TP(plugin, TpSetOutputData)("PoFlashOperation", answer.data(), 2048);
  // Clearing the array first lets the check of word 8 show that no third entry is written when the
  // camera reports no calibration data.
  std::memset(areas, 0, sizeof areas);
  ASSERT_EQ(cam.FlashMemoryOperationK(5, reinterpret_cast<uintptr_t>(areas), reinterpret_cast<uintptr_t>(&count), 0, 0),
            ZR_ERROR_NONE);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(areas[8], 0u);

  // The parameter block each operation sends.
  TP(plugin, TpReset)();
  // The four arguments are a different selection for each operation: 6 and 12 send them all, 0
  // sends the first, 7 its lowest byte, and 4 sends none even though values are passed.
  struct Case {
    uint32_t op;
    uintptr_t a, b, c;
    uint32_t d;
    std::vector<uint32_t> words;  // first words of the block
  } cases[] = {
      {0, 0x77, 1, 2, 3, {0x77, 0, 0, 0}},
      {4, 9, 9, 9, 9, {0, 0, 0, 0}},
      {6, 11, 12, 13, 14, {11, 12, 13, 14}},
      {7, 0x1FF, 5, 5, 5, {0xFF, 0, 0, 0}},  // only the first byte
      {12, 1, 2, 3, 4, {1, 2, 3, 4}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.op);
    ASSERT_EQ(cam.FlashMemoryOperationK(c.op, c.a, c.b, c.c, c.d), ZR_ERROR_NONE);
    // After the reset each case makes one PoFlashOperation call, so the case number is also the
    // index in the log.
    EXPECT_EQ(Args("PoFlashOperation", static_cast<uint32_t>(i)), (std::vector<uint32_t>{c.op}));
    const std::vector<uint8_t> p = Data("PoFlashOperation", static_cast<uint32_t>(i));
    // The block has its full 2048 bytes whatever number of words the operation uses.
    ASSERT_EQ(p.size(), 2048u);
    EXPECT_EQ((std::vector<uint32_t>{W32(p, 0), W32(p, 4), W32(p, 8), W32(p, 12)}), c.words);
  }
  TP(plugin, TpSetResult)("PoFlashOperation", 0);
  EXPECT_EQ(cam.FlashMemoryOperationK(6, 1, 2, 3, 4), ZR_ERROR_PORT);
  EXPECT_EQ(cam.FlashMemoryOperationK(1, reinterpret_cast<uintptr_t>(&present), reinterpret_cast<uintptr_t>(&size), 0, 0),
            ZR_ERROR_PORT);
  // Each lock taken on the port has been given back, also on the paths that ended in an error.
  EXPECT_EQ(TP(plugin, TpGetLockCount)(), TP(plugin, TpGetUnlockCount)());
}

// ---- Disk of types 27-32 --------------------------------------------------------------------

class Disk : public PortFixture {
 protected:
  // Answers of the configuration area: the disk header, then the 8192-byte image.
  // (fresh: forget the answers still queued, the last of which would otherwise come first)
  void QueueRecord(bool formatted, const std::vector<uint8_t>& image, bool fresh = false) {
    // A header without the mark stands for a disk that is not formatted. Its answer comes first,
    // because the header is read before the image.
    std::vector<uint8_t> header(1024, 0);
    if (formatted) std::memcpy(header.data(), "ERPK", 4);
    (fresh ? TP(plugin, TpSetOutputData) : TP(plugin, TpQueueOutputData))("PoReadMemory", header.data(), 1024);
    TP(plugin, TpQueueOutputData)("PoReadMemory", image.data(), static_cast<uint32_t>(image.size()));
  }
  // Builds an image with one tagged settings record at byte 48. The tags are its words 0 and 1, so
  // the gain lies at byte 56, and a test can tell the records apart by it.
  static std::vector<uint8_t> SettingsImage(uint32_t gain) {
    std::vector<uint8_t> img(8192, 0);
    const uint32_t words[3] = {kTag0, kTag1, gain};  // word 2 of the record: Gain
    std::memcpy(img.data() + 48, words, sizeof words);
    return img;
  }
};

TEST_F(Disk, OnlyTypesWithADisk) {
  Open({.type = 19});
  uint8_t rec[64] = {};
  EXPECT_EQ(cam.ConfigureSataDisk(1, rec, nullptr, nullptr), ZR_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(cam.EraseDisk(), ZR_ERROR_NOT_SUPPORTED);
  _ZR_SETTINGS s[2];
  uint32_t count = 2;
  EXPECT_EQ(cam.GetSettingsArrayFromDisk(s, &count), ZR_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(cam.ReadMemoryFromDisk(0, 0, 0, 0, 10, nullptr, nullptr), ZR_ERROR_NOT_SUPPORTED);
  // The type is checked before anything else reaches the port, for each of the four calls.
  EXPECT_EQ(TP(plugin, TpGetLogCount)(), 0u);
}

TEST_F(Disk, EraseOpensTheEraseAccessAndWaitsForTheCounter) {
  Open({.type = 27});
  // The counter already stands at the value the erase is started with, so the wait ends without a
  // delay.
  TP(plugin, TpSetPortParameter)(1063, 2048);
  ASSERT_EQ(cam.EraseDisk(), ZR_ERROR_NONE);
  EXPECT_EQ(Args("PoOpenFlashMemory"), (std::vector<uint32_t>{0x4000, 0x3000}));
  EXPECT_EQ(Args("PoWriteFlashMemoryBlocks"), (std::vector<uint32_t>{2048, 0}));
  ExpectAccessesClosed();
  // The access does not open: reported, nothing started.
  TP(plugin, TpClearLog)();
  TP(plugin, TpSetResult)("PoOpenFlashMemory", 0);
  EXPECT_EQ(cam.EraseDisk(), ZR_ERROR_HARDWARE);
  // The erase begins with the block write, so without an open access nothing on the disk is
  // changed.
  EXPECT_EQ(Calls("PoWriteFlashMemoryBlocks"), 0u);
}

TEST_F(Disk, EraseThatNeverCompletesTimesOut) {
  Open({.type = 27});
  // One below the 2048 that the erase waits for is not enough, and the wait has to give up by
  // itself. The access must be closed on this way out too.
  TP(plugin, TpSetPortParameter)(1063, 2047);  // never more than 2047
  EXPECT_EQ(cam.EraseDisk(), ZR_ERROR_TIMEOUT);
  ExpectAccessesClosed();
}

TEST_F(Disk, SettingsArrayCountsTheTaggedRecords) {
  Open({.type = 27});
  // Each record is loaded with a count of 192, checked below, so a counter that stands at 192 ends
  // every wait at once.
  TP(plugin, TpSetPortParameter)(1063, 192);
  const std::vector<uint8_t> plain(8192, 0);
  // Records 1 and 3 carry the tags, records 0 and 2 do not. An untagged record is passed over and
  // does not end the search.
  QueueRecord(true, plain);
  QueueRecord(true, SettingsImage(1));
  QueueRecord(true, plain);
  QueueRecord(true, SettingsImage(3));
  _ZR_SETTINGS array[4];
  std::memset(array, 0xEE, sizeof array);
  uint32_t count = 4;
  ASSERT_EQ(cam.GetSettingsArrayFromDisk(array, &count), ZR_ERROR_NONE);
  // The found records are packed at the front of the array: record 1 goes to entry 0 and record 3
  // to entry 1. On return count is the number found, not the capacity passed in.
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(array[0].Gain, 1u);
  EXPECT_EQ(array[1].Gain, 3u);
  EXPECT_EQ(array[0].Size, ZR_SETTINGS_SIZE);
  EXPECT_EQ(array[2].Size, 0xEEEEEEEEu);  // untouched
  // Records 0-3 were brought in with their own parameter, each read from the configuration area.
  for (uint32_t n = 0; n < 4; ++n) {
    // Each record opens two accesses, one to load it from the disk and one to read the
    // configuration area, so its opens have the indexes 2n and 2n + 1. The parameter grows by
    // 0x4000 a record: record 3 gives 0xF000.
    EXPECT_EQ(Args("PoOpenFlashMemory", 2 * n), (std::vector<uint32_t>{0x5000, n * 0x4000 + 0x3000}));
    EXPECT_EQ(Args("PoOpenFlashMemory", 2 * n + 1), (std::vector<uint32_t>{0x2000, 0}));
    EXPECT_EQ(Args("PoWriteFlashMemoryBlocks", n), (std::vector<uint32_t>{192, 0}));
    // The disk header is read from 8192 and checked first; the image with the settings follows
    // from 0.
    EXPECT_EQ(Args("PoReadMemory", 2 * n), (std::vector<uint32_t>{0, 8192, 0, 1024}));
    EXPECT_EQ(Args("PoReadMemory", 2 * n + 1), (std::vector<uint32_t>{0, 0, 0, 8192}));
  }
  ExpectAccessesClosed();
}

TEST_F(Disk, SettingsArrayNeverPastTheCallersCapacity) {
  Open({.type = 27});
  TP(plugin, TpSetPortParameter)(1063, 192);
  // All four records are tagged, so the capacity of 2 is what ends the reading. The third array
  // entry is the guard behind that capacity.
  for (uint32_t n = 0; n < 4; ++n) QueueRecord(true, SettingsImage(n));
  _ZR_SETTINGS array[3];
  std::memset(array, 0xEE, sizeof array);
  uint32_t count = 2;
  ASSERT_EQ(cam.GetSettingsArrayFromDisk(array, &count), ZR_ERROR_NONE);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(array[2].Size, 0xEEEEEEEEu);
  // The reading stops as soon as the array is full; no further record is loaded just to be
  // dropped.
  EXPECT_EQ(Calls("PoWriteFlashMemoryBlocks"), 2u);
  // A transfer that fails ends the reading with the records read so far.
  TP(plugin, TpClearLog)();
  // Two good opens complete the first record, and the third, which would load the second record,
  // fails. The memory answers still queued from above supply the record that is counted.
  TP(plugin, TpQueueResult)("PoOpenFlashMemory", 1);
  TP(plugin, TpQueueResult)("PoOpenFlashMemory", 1);
  TP(plugin, TpQueueResult)("PoOpenFlashMemory", 0);
  count = 3;
  EXPECT_EQ(cam.GetSettingsArrayFromDisk(array, &count), ZR_ERROR_HARDWARE);
  // Despite the error, count tells how many entries at the front of the array are valid.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(Calls("PoCloseFlashMemory"), Calls("PoOpenFlashMemory") - 1);  // all but the one that failed
}

TEST_F(Disk, StoredStepsOfBothLayouts) {
  Open({.type = 27});
  TP(plugin, TpSetPortParameter)(1063, 192);
  // Version 1 at 0xE000: 20 steps of 44 bytes from byte 8.
  std::vector<uint8_t> v1(8192, 0);
  // The first word has the tag 0x1234 in its upper half and the version in its lower half. The
  // second has the number of steps from bit 8 up.
  const uint32_t head[2] = {0x12340001, 2u << 8};
  std::memcpy(v1.data(), head, sizeof head);
  for (uint32_t n = 0; n < 2; ++n) {
    uint32_t step[11] = {};
    step[1] = 0x100 + n;         // StepWord1
    step[5] = Pair(8, 4);
    step[6] = Pair(256, 128);
    step[10] = 40 + n;           // the camera's value
    // Steps follow each other without gaps: step 0 starts at byte 8 and step 1 at byte 52.
    std::memcpy(v1.data() + 8 + 44 * n, step, sizeof step);
  }
  QueueRecord(true, v1);
  _ACQSTEP_CFG list{};
  ASSERT_EQ(cam.ConfigureSataDisk(2, &list, nullptr, nullptr), ZR_ERROR_NONE);
  // Call 0 was the disk header, so call 1 is the steps image, read from 0xE000 of the
  // configuration area.
  EXPECT_EQ(Args("PoReadMemory", 1), (std::vector<uint32_t>{0, 0xE000, 0, 8192}));
  EXPECT_EQ(list.Count, 2u);
  EXPECT_EQ(list.Steps[1].StepWord1, 0x101u);
  // Word 10 of the stored step, 40 + 1 for the second one, comes back as the result and is not
  // computed anew.
  EXPECT_EQ(list.Steps[1].StepResult, 41u);
  // Words 5 and 6 of the stored step each pack two values, which the list gives as separate
  // fields: position 8, 4 and size 256, 128.
  EXPECT_EQ((std::vector<uint32_t>{list.Steps[0].RoiX, list.Steps[0].RoiY, list.Steps[0].RoiWidth, list.Steps[0].RoiHeight}),
            (std::vector<uint32_t>{8, 4, 256, 128}));

  // Version 2 as stored.
  std::vector<uint8_t> v2(8192, 0);
  _PROGSTEPS_DATA block{};
  block.Version = ZR_PROGSTEPS_V2;
  block.Control = 1u << 8;
  block.Steps[0].Word2 = 0xBEEF;
  std::memcpy(v2.data(), &block, sizeof block);
  // The answers of the version 1 record must be dropped first, or this call would be given one of
  // them as its header.
  QueueRecord(true, v2, true);
  ASSERT_EQ(cam.ConfigureSataDisk(2, &list, nullptr, nullptr), ZR_ERROR_NONE);
  EXPECT_EQ(list.Count, 1u);
  EXPECT_EQ(list.Steps[0].StepWord2, 0xBEEFu);

  // Untagged, of another version, or on a disk that is not formatted: 18.
  struct Case {
    bool formatted;
    uint32_t tag;
  } bad[] = {{true, 0x56780002}, {true, 0x12340003}, {false, 0x12340002}};
  // The three cases each break one condition: a wrong upper half of the tag, an unknown version,
  // and a valid tag on a disk without the mark. They give the same error.
  for (const Case& c : bad) {
    SCOPED_TRACE(c.tag);
    std::vector<uint8_t> img(8192, 0);
    std::memcpy(img.data(), &c.tag, 4);
    QueueRecord(c.formatted, img, true);
    EXPECT_EQ(cam.ConfigureSataDisk(2, &list, nullptr, nullptr), ZR_ERROR_NO_DATA);
  }
  ExpectAccessesClosed();
}

TEST_F(Disk, OlderStepsDoubleTheirWordTen) {
  Open({.type = 28});
  TP(plugin, TpSetPortParameter)(1063, 192);
  std::vector<uint8_t> img(8192, 0);
  // A step has 11 words, so words 9 and 10 lie at its bytes 36 and 40. The values differ from step
  // to step, so a mix-up of steps would show.
  for (uint32_t n = 0; n < 20; ++n) {
    const uint32_t w[2] = {n + 1, 1000 + n};  // words 9 and 10
    std::memcpy(img.data() + 44 * n + 36, w, sizeof w);
  }
  QueueRecord(true, img);
  // The record is a count word and 20 steps of 44 bytes, 884 bytes in all. The 16 bytes behind it
  // are a guard.
  std::vector<uint8_t> rec(4 + 880 + 16, 0xEE);
  ASSERT_EQ(cam.ConfigureSataDisk(4, rec.data(), nullptr, nullptr), ZR_ERROR_NONE);
  EXPECT_EQ(Args("PoReadMemory", 1), (std::vector<uint32_t>{0, 0x12000, 0, 8192}));
  // The image holds no count of its own; this layout gives 20 steps each time.
  EXPECT_EQ(W32(rec, 0), 20u);
  for (uint32_t n = 0; n < 20; ++n) {
    EXPECT_EQ(W32(rec, 4 + 44 * n + 36), n + 1);
    // Word 10 of the first step is stored as 1000 and returned as 2000, while word 9 is passed on
    // as it is.
    EXPECT_EQ(W32(rec, 4 + 44 * n + 40), 2 * (1000 + n));
  }
  EXPECT_EQ(rec[884], 0xEE);  // nothing past the 884-byte record
}

TEST_F(Disk, ReloadReportsProgressToTheEnd) {
  Open({.type = 27});
  cam.Active()->RoiWidth = 512;
  cam.Active()->RoiHeight = 512;
  const uint32_t frameSize = cam.ComputeFrameSourceSize(cam.Active());
  // The length of ten frames is rounded up to 16384 bytes and counted in units of 1024. For
  // example, 2621440 bytes give 2560 units and one byte more gives 2576. The product is made in 64
  // bits so that it cannot overflow.
  const uint64_t units = ((uint64_t{10} * frameSize + 0x3FFF) >> 10) & ~uint64_t{15};
  ASSERT_GT(units, 0u);
  // The counter already shows the whole transfer as done, so the wait can end and the progress
  // reach its total.
  TP(plugin, TpSetPortParameter)(1063, static_cast<uint32_t>(units));
  struct Progress {
    std::vector<std::pair<uint32_t, uint32_t>> calls;
    // The driver takes a plain function pointer, so the object that collects the calls travels in
    // the context argument.
    static void Fn(void* ctx, unsigned done, unsigned total) {
      static_cast<Progress*>(ctx)->calls.emplace_back(done, total);
    }
  } progress;
  // Segment 0x30000, address 0x12345678 << 10.
  const uint64_t address = uint64_t{0x12345678} << 10;
  // The address goes in as two halves of 32 bits: 0x48D159E000 is split into 0xD159E000 and 0x48.
  ASSERT_EQ(cam.ReadMemoryFromDisk(0x30000, 99, static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32),
                                   10, &Progress::Fn, &progress),
            ZR_ERROR_NONE);
  // The port gets the segment offset multiplied by 32, 0x30000 becoming 0x600000, added to the
  // mode 0x5000. The address is sent in units of 1024 bytes, which gives 0x12345678 again.
  EXPECT_EQ(Args("PoOpenFlashMemory"), (std::vector<uint32_t>{0x600000 + 0x5000, 0x12345678}));
  EXPECT_EQ(Args("PoWriteFlashMemoryBlocks"), (std::vector<uint32_t>{static_cast<uint32_t>(units), 0}));
  ASSERT_FALSE(progress.calls.empty());
  // The last report must have done equal to total, since a caller may take that as the sign of
  // completion.
  EXPECT_EQ(progress.calls.back(), (std::pair<uint32_t, uint32_t>(units, units)));
  ExpectAccessesClosed();
  // The access does not open: reported.
  TP(plugin, TpSetResult)("PoOpenFlashMemory", 0);
  EXPECT_EQ(cam.ReadMemoryFromDisk(0, 0, 0, 0, 10, nullptr, nullptr), ZR_ERROR_HARDWARE);
}

TEST_F(Disk, DescribeAndQuery) {
  // The camera is opened from an item made here, because the memory size has to be in it before
  // the open.
  _ZR_ENUMITEMEX item = Item({.type = 27});
  item.Item.MemoryLow = 0x40000000;
  item.Item.MemoryHigh = 0x2;
  ASSERT_EQ(cam.Open(&item, &port), ZR_ERROR_NONE);
  TP(plugin, TpClearLog)();
  uint64_t d[5] = {};
  ASSERT_EQ(cam.ConfigureSataDisk(1, d, nullptr, nullptr), ZR_ERROR_NONE);
  EXPECT_EQ(d[0], 0u);
  EXPECT_EQ(d[1], 0x5000000u);
  // The two halves of the memory size are joined to one 64-bit value, 0x2 and 0x40000000 giving
  // 0x240000000.
  EXPECT_EQ(d[2], 0x240000000u);
  EXPECT_EQ(d[3], cam.ComputeLiveBufSize());
  EXPECT_EQ(d[4], cam.m_nMemorySize);
  // The description is made from what the camera object already knows, without asking the camera.
  EXPECT_EQ(TP(plugin, TpGetLogCount)(), 0u);

  // Query: the answer's second word, the status, the counters.
  _PROGSTEPS_DATA answer{};
  answer.Version = ZR_PROGSTEPS_V2;
  // The top byte, 3, and the lowest byte, 7, of this word are returned as separate values, the
  // lowest first.
  answer.Control = 0x03000007;
  TP(plugin, TpSetOutputData)("PoConfigureSteps", &answer, sizeof answer);
  // The status word is split in halves: the lower one gives 1 as the third result, the upper one 6
  // as the fourth.
  const uint32_t status[1] = {(6u << 16) | 1};
  TP(plugin, TpScriptStatus)(status, 1);
  TP(plugin, TpSetPortParameter)(86, 0x55);
  TP(plugin, TpSetPortParameter)(1063, 0x66);
  uint32_t r[6] = {};
  ASSERT_EQ(cam.ConfigureSataDisk(6, r, nullptr, nullptr), ZR_ERROR_NONE);
  // The last two results are port parameters, with 1063 in front of 86.
  EXPECT_EQ(std::vector<uint32_t>(r, r + 6), (std::vector<uint32_t>{7, 3, 1, 6, 0x66, 0x55}));
  const std::vector<uint8_t> sent = Data("PoConfigureSteps");
  EXPECT_EQ(W32(sent, 0), ZR_PROGSTEPS_V2);  // firmware above 150
  EXPECT_EQ(W32(sent, 4), 0x10000u);
  // A byte of 0xFF stands for no value and is widened to 0xFFFFFFFF, not returned as 255.
  answer.Control = 0xFF0000FF;
  TP(plugin, TpSetOutputData)("PoConfigureSteps", &answer, sizeof answer);
  ASSERT_EQ(cam.ConfigureSataDisk(6, r, nullptr, nullptr), ZR_ERROR_NONE);
  EXPECT_EQ(r[0], 0xFFFFFFFFu);
  EXPECT_EQ(r[1], 0xFFFFFFFFu);
  TP(plugin, TpSetResult)("PoConfigureSteps", 0);
  EXPECT_EQ(cam.ConfigureSataDisk(6, r, nullptr, nullptr), ZR_ERROR_HARDWARE);
  // The port is still set to fail, but the missing record is reported as an argument error and not
  // as a hardware one.
  EXPECT_EQ(cam.ConfigureSataDisk(3, nullptr, nullptr, nullptr), ZR_ERROR_ARGUMENT);
}

}  // namespace
