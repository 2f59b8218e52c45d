// Flash and ADC-offset memory of the older families. The entry chain runs over a byte-array
// flash (layout, padding, rewrites, listing, erase, damaged chains, failing reads); the camera
// operations run against the scriptable test plug-in (lock, flash access and its retries,
// block traffic, refused arguments, ADC writes with read-back, cached sets, reset).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Rates.h"
#include "WriteFixture.h"
#include "ZrCamLegacy.h"

// Records compare and print by their four words.
static bool operator==(const FlashListRecord& a, const FlashListRecord& b)
{
    // std::vector's equality finds this operator by argument-dependent lookup, so it stands
    // outside the anonymous namespace, beside the record type. Without it the list comparisons
    // below would not compile.
    return a.Kind == b.Kind && a.Id == b.Id && a.Blocks == b.Blocks && a.BlockSize == b.BlockSize;
}
// gtest reaches this from its own printing templates when a comparison fails. The attribute keeps
// a compiler quiet that would count the static function as unused.
[[maybe_unused]] static std::ostream& operator<<(std::ostream& o, const FlashListRecord& r)
{
    return o << "{" << r.Kind << ", " << r.Id << ", " << r.Blocks << ", " << r.BlockSize << "}";
}

namespace {

// ---------------------------------------------------------------------------
// A flash of bytes
// ---------------------------------------------------------------------------

class MemFlash : public FlashBlockDevice {
public:
    // The default fill of 0 matters: a zero descriptor ends the chain, so a fresh MemFlash already
    // reads as an empty chain and several tests skip Format. Tests that must tell written zeros
    // from untouched bytes pass another fill.
    explicit MemFlash(uint32_t bytes = 64 * 1024, uint8_t fill = 0) : data(bytes, fill) {}
    uint32_t ReadBlock(uint32_t p, uint8_t* block) override
    {
        // The position is logged before any check, so failed and out-of-range reads count too.
        // Tests on retries and on read order rely on that.
        reads.push_back(p);
        auto f = readFailures.find(p);
        if (f != readFailures.end() && f->second > 0) {
            // The count runs down with each failing read: an entry of 2 gives two failures and
            // then good reads, without the test stepping in.
            --f->second;
            return failStatus;
        }
        if (p + kFlashBlock > data.size())
            return 1;
        std::memcpy(block, &data[p], kFlashBlock);
        // The data is copied before the blank status is returned, so a position in blankStatus
        // still delivers its bytes. The caller has to treat this status as a successful read.
        return blankStatus.count(p) ? kFlashBlankRead : 0;
    }
    uint32_t WriteBlock(uint32_t p, const uint8_t* block) override
    {
        // Logged even if the write then fails, so a test can count attempts. A refused write
        // leaves data unchanged.
        writes.push_back(p);
        if (writeFailures.count(p))
            return 1;
        if (p + kFlashBlock > data.size())
            return 1;
        std::memcpy(&data[p], block, kFlashBlock);
        return 0;
    }
    // The pause goes into the same list as the reads, which lets a test check where it falls
    // between them. ~0 cannot be mistaken for a block position, since those are multiples of 512
    // here.
    void Pause() override { reads.push_back(~0u); }
    void Trace(const char* text) override { traces.emplace_back(text); }

    // Plants a descriptor straight into the bytes, past WriteBlock and its log. The stored word
    // order is kind, blocks, length, id, whereas a FlashListRecord lists kind, id, blocks, block
    // size.
    void Descriptor(uint32_t p, uint32_t kind, uint32_t blocks, uint32_t length, uint32_t id)
    {
        const uint32_t w[4] = {kind, blocks, length, id};
        std::memcpy(&data[p], w, 16);
    }
    FlashDescriptor At(uint32_t p) const { return FlashReadDescriptor(&data[p]); }

    std::vector<uint8_t> data;
    std::vector<uint32_t> reads, writes;  // ~0 in reads marks a pause
    // Limited by a count, unlike writeFailures, where a position keeps failing until the test
    // replaces the set.
    std::map<uint32_t, int> readFailures; // position -> failing reads left
    std::set<uint32_t> writeFailures;
    std::set<uint32_t> blankStatus;
    uint32_t failStatus = 1;
    std::vector<std::string> traces;
};

// Neighbouring bytes differ by 13, and the i >> 8 term shifts each run of 256, so exchanged or
// repeated blocks show up in a comparison. With seed 1, byte 0 is 1, byte 1 is 14, byte 256 is 2
// and byte 512 is 3.
std::vector<uint8_t> Pattern(uint32_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
    return v;
}

// Returns just the records the chain reported, by cutting the buffer to the count. EXPECT is used
// because gtest's ASSERT macros need a function that returns void.
std::vector<FlashListRecord> List(FlashChain& chain, uint32_t capacity = 16)
{
    std::vector<FlashListRecord> r(capacity);
    uint32_t n = 0;
    EXPECT_EQ(chain.List(r.data(), capacity, &n), 0u);
    r.resize(n);
    return r;
}


TEST(FlashChainTest, FormatQueryAndListOfAnEmptyFlash)
{
    // Starting from 0xFF shows that the zeros checked below were written by Format and were not
    // there before.
    MemFlash f(64 * 1024, 0xFF);
    FlashChain chain(f);
    EXPECT_EQ(chain.Format(), 0u);
    // The length 8 is given on both sides because the marker ends in a zero byte, which a plain C
    // string comparison would drop.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data.data()), 8), std::string("KVNFLSH\0", 8));
    EXPECT_EQ(f.data[8], 0);
    EXPECT_EQ(f.data[511], 0);
    EXPECT_EQ(f.At(8192).Kind, 0u);
    // The leading record covers what lies in front of the chain: 16 blocks of 512 bytes are 8192,
    // the position of the first descriptor. It appears even when the chain is empty.
    EXPECT_EQ(List(chain, 8), (std::vector<FlashListRecord>{{5, 0, 16, 512}}));
    // Preset to 9 so that the checks below prove both outputs are set to 0 although the query
    // returns an error.
    uint32_t present = 9, length = 9;
    EXPECT_EQ(chain.QueryCalibration(&present, &length), uint32_t(ZR_ERROR_NO_DATA));
    EXPECT_EQ(present, 0u);
    EXPECT_EQ(length, 0u);
    // The chain's block failing: 1; the marker's failure does not count.
    f.writeFailures = {8192};
    EXPECT_EQ(chain.Format(), 1u);
    // Replaces the set, so the chain's block can be written again and the marker's block at 0 is
    // now the failing one.
    f.writeFailures = {0};
    EXPECT_EQ(chain.Format(), 0u);
}

TEST(FlashChainTest, UserDataBehindTheCalibrationImage)
{
    MemFlash f;
    FlashChain chain(f);
    f.Descriptor(8192, 1, 2, 1000, 0);  // calibration image of 1000 bytes
    uint32_t present = 0, length = 0;
    EXPECT_EQ(chain.QueryCalibration(&present, &length), 0u);
    EXPECT_EQ(present, 1u);
    EXPECT_EQ(length, 1000u);

    const std::vector<uint8_t> a = Pattern(100, 1);
    ASSERT_EQ(chain.WriteUserData(7, 100, a.data()), 0u);
    // The image at 8192 takes 2 blocks, so the first free position is 8192 + 2 * 512 = 9216. The
    // new record goes there and the image stays as it is.
    const FlashDescriptor d = f.At(9216);
    EXPECT_EQ(d.Kind, 4u);
    EXPECT_EQ(d.Blocks, 1u);
    EXPECT_EQ(d.Length, 100u);
    EXPECT_EQ(d.Id, 7u);
    // The payload starts directly behind the 16 descriptor bytes, in the same block.
    EXPECT_EQ(std::memcmp(&f.data[9216 + 16], a.data(), 100), 0);
    EXPECT_EQ(List(chain), (std::vector<FlashListRecord>{{5, 0, 16, 512}, {1, 0, 2, 512}, {4, 7, 1, 512}}));
    // The capacity cuts the list.
    EXPECT_EQ(List(chain, 2), (std::vector<FlashListRecord>{{5, 0, 16, 512}, {1, 0, 2, 512}}));
    EXPECT_EQ(List(chain, 1), (std::vector<FlashListRecord>{{5, 0, 16, 512}}));
    uint32_t n = 5;
    // A capacity of 0 is an argument error, not an empty list. The one-element array is there to
    // give the call a valid pointer.
    FlashListRecord none[1];
    EXPECT_EQ(chain.List(none, 0, &n), uint32_t(ZR_ERROR_ARGUMENT));
}

TEST(FlashChainTest, RecordSizesBlocksAndPadding)
{
    struct Case {
        uint32_t bytes, blocks;
    };
    // The descriptor's 16 bytes count towards the blocks: 496 + 16 = 512 still fits one, 497 needs
    // a second. 1008 + 16 = 1024 fills two exactly and 1009 needs a third. An empty record still
    // takes one block for its descriptor.
    for (const Case c : {Case{0, 1}, Case{496, 1}, Case{497, 2}, Case{1000, 2}, Case{1008, 2}, Case{1009, 3}}) {
        SCOPED_TRACE(c.bytes);
        // 0xEE differs from the zero padding, so bytes zeroed by the write can be told from bytes
        // it never touched.
        MemFlash f(64 * 1024, 0xEE);
        FlashChain chain(f);
        ASSERT_EQ(chain.Format(), 0u);
        const std::vector<uint8_t> v = Pattern(c.bytes, 3);
        ASSERT_EQ(chain.WriteUserData(9, c.bytes, v.data()), 0u);
        EXPECT_EQ(f.At(8192).Blocks, c.blocks);
        // The count also shows that no end descriptor is written behind the new entry; the write
        // touches the entry's own blocks and nothing else.
        EXPECT_EQ(f.writes.size(), 2u + c.blocks);  // format's two, then the entry's
        // The payload continues block by block; the last block is zero after it.
        std::vector<uint8_t> stored(f.data.begin() + 8192 + 16, f.data.begin() + 8192 + 16 + c.bytes);
        EXPECT_EQ(stored, v);
        if (c.blocks > 1) {
            // Runs from the first byte after the payload to the end of the last block. For 497
            // bytes that is offset 513 up to 1023.
            for (uint32_t i = 16 + c.bytes; i < c.blocks * 512; ++i)
                ASSERT_EQ(f.data[8192 + i], 0) << i;
        }
        EXPECT_EQ(f.data[8192 + c.blocks * 512], 0xEE) << "nothing beyond the entry";
        // Read back whole (length word 0).
        std::vector<uint8_t> back(c.bytes + 8, 0xAA);
        uint32_t len = 0;
        ASSERT_EQ(chain.ReadUserData(9, &len, back.data()), 0u);
        EXPECT_EQ(len, c.bytes);
        EXPECT_TRUE(std::equal(v.begin(), v.end(), back.begin()));
        EXPECT_EQ(back[c.bytes], 0xAA);
    }
}

// The length word is both input and output. 0 asks for the whole record and comes back as the
// stored length; another value limits the copy and is left as the caller set it.
TEST(FlashChainTest, ReadLengthWordRules)
{
    MemFlash f;
    FlashChain chain(f);
    chain.Format();
    const std::vector<uint8_t> v = Pattern(1000, 5);
    chain.WriteUserData(3, 1000, v.data());
    uint32_t len = 0;
    ASSERT_EQ(chain.ReadUserData(3, &len, nullptr), 0u);  // the length only
    EXPECT_EQ(len, 1000u);
    // Larger than the biggest length asked for below, so a copy that runs too far lands inside the
    // buffer, where the 0xAA checks can see it.
    std::vector<uint8_t> out(1200, 0xAA);
    len = 600;  // a part
    ASSERT_EQ(chain.ReadUserData(3, &len, out.data()), 0u);
    EXPECT_EQ(len, 600u);
    EXPECT_TRUE(std::equal(v.begin(), v.begin() + 600, out.begin()));
    EXPECT_EQ(out[600], 0xAA);
    std::fill(out.begin(), out.end(), 0xAA);
    len = 1100;  // more than stored: the stored length, the word unchanged
    ASSERT_EQ(chain.ReadUserData(3, &len, out.data()), 0u);
    EXPECT_EQ(len, 1100u);
    EXPECT_TRUE(std::equal(v.begin(), v.end(), out.begin()));
    EXPECT_EQ(out[1000], 0xAA);
    // The word still holds 1100 from the previous read, so it is reset before the lookup of an id
    // that was never written.
    len = 0;
    EXPECT_EQ(chain.ReadUserData(4, &len, out.data()), uint32_t(ZR_ERROR_NO_DATA));
    EXPECT_EQ(chain.ReadUserData(3, nullptr, out.data()), uint32_t(ZR_ERROR_ARGUMENT));
}

TEST(FlashChainTest, RewritesStayInTheirBlocks)
{
    MemFlash f;
    FlashChain chain(f);
    chain.Format();
    // With the descriptor, 1000 bytes take two blocks, 300 take one and 1100 take three. The last
    // size is the one that cannot go back into the place of record 7.
    const std::vector<uint8_t> a = Pattern(1000, 1), b = Pattern(300, 2), c = Pattern(1000, 3), big = Pattern(1100, 4);
    ASSERT_EQ(chain.WriteUserData(7, 1000, a.data()), 0u);  // 8192, 2 blocks
    ASSERT_EQ(chain.WriteUserData(9, 300, b.data()), 0u);   // 9216
    EXPECT_EQ(f.At(9216).Id, 9u);
    // The same size again: the same blocks, one record.
    ASSERT_EQ(chain.WriteUserData(7, 1000, c.data()), 0u);
    EXPECT_EQ(List(chain), (std::vector<FlashListRecord>{{5, 0, 16, 512}, {4, 7, 2, 512}, {4, 9, 1, 512}}));
    // Larger than its blocks: refused, nothing written, both records intact.
    const std::vector<uint8_t> before = f.data;
    // Both the number of writes and the full contents are kept, because a write of identical bytes
    // would not show in the contents alone.
    const size_t writes = f.writes.size();
    EXPECT_EQ(chain.WriteUserData(7, 1100, big.data()), uint32_t(ZR_ERROR_ARGUMENT));
    EXPECT_EQ(f.writes.size(), writes);
    EXPECT_EQ(f.data, before);
    // Smaller: keeps the two blocks, so record 9 stays reachable.
    ASSERT_EQ(chain.WriteUserData(7, 100, b.data()), 0u);
    // 100 bytes would fit one block, but the block count is also the link to the next entry. A
    // count of 1 would send the walk to 8704, into old payload, instead of to record 9 at 9216.
    EXPECT_EQ(f.At(8192).Blocks, 2u);
    EXPECT_EQ(f.At(8192).Length, 100u);
    std::vector<uint8_t> out(1000);
    uint32_t len = 0;
    ASSERT_EQ(chain.ReadUserData(9, &len, out.data()), 0u);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), out.begin()));
    len = 0;
    ASSERT_EQ(chain.ReadUserData(7, &len, out.data()), 0u);
    EXPECT_EQ(len, 100u);
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + 100, out.begin()));
}

TEST(FlashChainTest, RewriteUpToTheOldEntrysLastByte)
{
    // A record of 1000 bytes holds two blocks: 1008 payload bytes fit them, 1009 do not.
    for (auto [bytes, result] : {std::pair{1008u, 0u}, std::pair{1009u, uint32_t(ZR_ERROR_ARGUMENT)}}) {
        SCOPED_TRACE(bytes);
        MemFlash f;
        FlashChain chain(f);
        chain.Format();
        const std::vector<uint8_t> a = Pattern(1000, 1), b = Pattern(bytes, 2);
        ASSERT_EQ(chain.WriteUserData(7, 1000, a.data()), 0u);
        // This record at 9216 acts as a sentinel. 16 + 1008 bytes from 8192 end at 9215, so one
        // byte more would run into its descriptor.
        ASSERT_EQ(chain.WriteUserData(8, 10, a.data()), 0u);  // right behind it
        const size_t writes = f.writes.size();
        EXPECT_EQ(chain.WriteUserData(7, bytes, b.data()), result);
        if (result != 0) {
            // The size is checked before the first block goes out, so a refused rewrite cannot
            // leave the old record half replaced.
            EXPECT_EQ(f.writes.size(), writes);
        }
        EXPECT_EQ(f.At(9216).Id, 8u);
        EXPECT_EQ(f.At(9216).Length, 10u);
    }
}

TEST(FlashChainTest, EraseKeepsOnlyTheCalibrationImage)
{
    MemFlash f;
    FlashChain chain(f);
    // Erase has to step over this entry by its kind and carry on behind it, so the image comes
    // first in the chain.
    f.Descriptor(8192, 1, 2, 1000, 0);
    const std::vector<uint8_t> v = Pattern(600, 1);
    chain.WriteUserData(7, 600, v.data());  // 9216, 2 blocks
    chain.WriteUserData(9, 100, v.data());  // 10240
    // Four records: the leading area, the calibration image and the two user records.
    ASSERT_EQ(List(chain).size(), 4u);
    // Damages the marker so that its rewriting by the erase can be seen.
    f.data[0] = 'X';
    EXPECT_EQ(chain.EraseUserData(), 0u);
    EXPECT_EQ(f.data[0], 'K');  // marker written again
    // Both user descriptors are cleared, not just the first. Ending the chain at 9216 would
    // already hide the second, but its descriptor would remain in the flash.
    EXPECT_EQ(f.At(9216).Kind, 0u);
    EXPECT_EQ(f.At(10240).Kind, 0u);
    EXPECT_EQ(f.At(8192).Kind, 1u);
    uint32_t present = 0, length = 0;
    EXPECT_EQ(chain.QueryCalibration(&present, &length), 0u);
    EXPECT_EQ(length, 1000u);
    uint32_t len = 0;
    EXPECT_EQ(chain.ReadUserData(9, &len, nullptr), uint32_t(ZR_ERROR_NO_DATA));
    EXPECT_EQ(List(chain), (std::vector<FlashListRecord>{{5, 0, 16, 512}, {1, 0, 2, 512}}));
    // A failing descriptor write is reported.
    chain.WriteUserData(7, 100, v.data());
    // 9216 holds the descriptor of the record just written, so the erase fails exactly where it
    // has to clear it.
    f.writeFailures = {9216};
    EXPECT_EQ(chain.EraseUserData(), 1u);
}

TEST(FlashChainTest, DescriptorAndStepReadPatterns)
{
    MemFlash f;
    FlashChain chain(f);
    chain.Format();
    const std::vector<uint8_t> v = Pattern(600, 1);
    chain.WriteUserData(7, 600, v.data());  // 8192, 2 blocks; next at 9216
    // Drops the reads made by the write, so the expected list holds those of a single walk.
    f.reads.clear();
    List(chain);
    const uint32_t P = ~0u;
    // The first descriptor is read twice with a pause between. The step to the next entry reads
    // 9216, then 8704 in front of it, then 9216 again, with a pause between each. No further read
    // follows, so the last one also supplies the descriptor that ends the chain.
    EXPECT_EQ(f.reads, (std::vector<uint32_t>{8192, P, 8192, 9216, P, 8704, P, 9216}));
}

TEST(FlashChainTest, DamagedChainsEndTheWalk)
{
    MemFlash f;
    FlashChain chain(f);
    // With 0 blocks the next entry would be this one again and the walk would never end. The entry
    // is still listed, and the walk stops there.
    f.Descriptor(8192, 4, 0, 100, 3);  // a block count of 0
    EXPECT_EQ(List(chain), (std::vector<FlashListRecord>{{5, 0, 16, 512}, {4, 3, 0, 512}}));
    const std::vector<uint8_t> v = Pattern(10, 1);
    // A write needs the end of the chain to find free space. A walk cut short by damage does not
    // give one, so the write is refused instead of landing at a guessed position.
    EXPECT_EQ(chain.WriteUserData(8, 10, v.data()), uint32_t(ZR_ERROR_HARDWARE));
    uint32_t len = 0;
    EXPECT_EQ(chain.ReadUserData(8, &len, nullptr), uint32_t(ZR_ERROR_NO_DATA));
    // The record itself with a block count that cannot hold its length.
    EXPECT_EQ(chain.ReadUserData(3, &len, nullptr), uint32_t(ZR_ERROR_HARDWARE));
    // The damaged entry is cleared like a good one, so erasing makes the flash usable again.
    EXPECT_EQ(chain.EraseUserData(), 0u);
    EXPECT_EQ(f.At(8192).Kind, 0u);
    // A chain of entries that point to themselves beyond the position range stops as well.
    f.Descriptor(8192, 4, 0x7FFFFFF, 10, 1);
    // 0x7FFFFFF blocks of 512 bytes are 68719476224 bytes, far more than a 32-bit position can
    // hold. The two records are the leading area and this entry.
    EXPECT_EQ(List(chain).size(), 2u);
}

TEST(FlashChainTest, BlocksThatCannotBeReadAndBlankBlocks)
{
    MemFlash f;
    FlashChain chain(f);
    chain.Format();
    std::vector<uint8_t> v(1000, 0);  // a record of zeros reads back as zeros
    // The non-zero byte lies in the first block. The second block holds payload bytes 496 to 999,
    // all zero, so it shows that a block of zeros is not taken for a failed read.
    v[0] = 1;
    ASSERT_EQ(chain.WriteUserData(7, 1000, v.data()), 0u);
    std::vector<uint8_t> out(1000, 0xAA);
    uint32_t len = 0;
    ASSERT_EQ(chain.ReadUserData(7, &len, out.data()), 0u);
    EXPECT_EQ(out, v);
    // Each failed attempt leaves a trace, so an empty list means that the zero block was accepted
    // at the first try.
    EXPECT_TRUE(f.traces.empty());
    // Two failed reads of the second block, then a good one.
    f.readFailures[8704] = 2;
    std::fill(out.begin(), out.end(), 0xAA);
    len = 0;
    ASSERT_EQ(chain.ReadUserData(7, &len, out.data()), 0u);
    EXPECT_EQ(out, v);
    EXPECT_EQ(f.traces, (std::vector<std::string>{"ERR: ReadFlashMemoryBlock (Address:8704 Attempt 1)",
                                                  "ERR: ReadFlashMemoryBlock (Address:8704 Attempt 2)"}));
    // Three failed reads: 10.
    f.traces.clear();
    // Three failures use up the counter, so a fourth attempt would succeed. The error therefore
    // proves that the reader gives up after three.
    f.readFailures[8704] = 3;
    len = 0;
    EXPECT_EQ(chain.ReadUserData(7, &len, out.data()), uint32_t(ZR_ERROR_HARDWARE));
    EXPECT_EQ(f.traces.size(), 3u);
}

// These calls take a plain position and a block count and ignore the chain, so no Format is needed
// before them.
TEST(FlashChainTest, BlockWritesAndReadsOfRanges)
{
    MemFlash f;
    FlashChain chain(f);
    const std::vector<uint8_t> v = Pattern(3 * 512, 9);
    EXPECT_EQ(chain.WriteBlocks(4096, 3, v.data()), 0u);
    EXPECT_EQ(f.writes, (std::vector<uint32_t>{4096, 4608, 5120}));
    std::vector<uint8_t> back(3 * 512);
    EXPECT_EQ(chain.ReadBlocks(4096, 3, back.data()), 0u);
    EXPECT_EQ(back, v);
    // A blank-flash status is not a failure; any other is, and every block is still tried.
    f.blankStatus = {4608};
    EXPECT_EQ(chain.ReadBlocks(4096, 3, back.data()), 0u);
    // The first block fails once, and the count of three reads below shows that the rest of the
    // range is still attempted.
    f.readFailures[4096] = 1;
    f.reads.clear();
    EXPECT_EQ(chain.ReadBlocks(4096, 3, back.data()), 1u);
    EXPECT_EQ(f.reads.size(), 3u);
    f.writeFailures = {4608};
    f.writes.clear();
    EXPECT_EQ(chain.WriteBlocks(4096, 3, v.data()), 1u);
    EXPECT_EQ(f.writes.size(), 3u);
}

// ---------------------------------------------------------------------------
// Camera operations through the port
// ---------------------------------------------------------------------------

class OldFlash : public BoundCamera {
protected:
    // Builds a bound camera and clears the plug-in's log afterwards, so the traffic of binding
    // does not count in the checks. A test that makes several cameras therefore starts each with
    // an empty log.
    std::unique_ptr<CKvnCamera> Camera(uint32_t type, uint32_t cfw = 50, uint32_t giga = 1)
    {
        auto cam = Bound({.type = type, .newDesign = 0, .cfw = cfw, .giga = giga, .link = 0});
        TP(plugin, TpClearLog)();
        return cam;
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> out;
        for (const LogEntry& e : Log())
            out.push_back(e.name);
        return out;
    }
    // Arguments of the nth call of that name, counted from 0. A negative count from the plug-in
    // becomes an empty vector, so the comparison in the test fails instead of resize receiving a
    // huge number.
    std::vector<uint32_t> Args(const char* name, uint32_t nth = 0)
    {
        std::vector<uint32_t> a(TP_MAX_ARGS);
        const int n = TP(plugin, TpGetCallArgs)(name, nth, a.data(), TP_MAX_ARGS);
        a.resize(n < 0 ? 0 : n);
        return a;
    }
    void QueueBlock(std::vector<uint8_t> block)
    {
        // Short blocks are padded with zeros to 512 bytes, so what is queued is a full flash
        // block.
        block.resize(512);
        TP(plugin, TpQueueOutputData)("PoReadFlashMemoryBlocks", block.data(), 512);
    }
    // Same word order as MemFlash::Descriptor, but as a whole block for the plug-in to return.
    static std::vector<uint8_t> Desc(uint32_t kind, uint32_t blocks, uint32_t length, uint32_t id)
    {
        std::vector<uint8_t> b(512, 0);
        const uint32_t w[4] = {kind, blocks, length, id};
        std::memcpy(b.data(), w, 16);
        return b;
    }
};

TEST_F(OldFlash, FormatRunsInsideLockAndFlashAccess)
{
    auto cam = Camera(3);
    ASSERT_EQ(cam->FlashMemoryOperation(0, 0, 0, 0, 0), ZR_ERROR_NONE);
    // The lock is the outermost step: the flash is opened after it and closed before it is
    // released. The two writes are the marker at 0 and the empty chain at 8192.
    EXPECT_EQ(Names(), (std::vector<std::string>{"PoLock", "PoOpenFlashMemory", "PoWriteFlashMemoryBlocks",
                                                 "PoWriteFlashMemoryBlocks", "PoCloseFlashMemory", "PoUnlock"}));
    EXPECT_EQ(Args("PoOpenFlashMemory"), (std::vector<uint32_t>{1, 1}));  // CFW above 41; param 1
    EXPECT_EQ(Args("PoWriteFlashMemoryBlocks", 0), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(Args("PoWriteFlashMemoryBlocks", 1), (std::vector<uint32_t>{8192, 1}));
    const std::vector<uint8_t> marker = DataOf("PoWriteFlashMemoryBlocks", 0);
    ASSERT_EQ(marker.size(), 512u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(marker.data()), 8), std::string("KVNFLSH\0", 8));
    EXPECT_EQ(DataOf("PoWriteFlashMemoryBlocks", 1), std::vector<uint8_t>(512, 0));
}

TEST_F(OldFlash, FlashAccessCommandAndRetries)
{
    struct Case {
        uint32_t type, cfw;
        std::vector<uint32_t> args;
    };
    // The first argument changes between firmware 41 and 42, the second with the type: 1 for type
    // 3, 0 for type 4.
    for (const Case& c : {Case{3, 42, {1, 1}}, Case{3, 41, {0, 1}}, Case{4, 50, {1, 0}}}) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " cfw " << c.cfw);
        auto cam = Camera(c.type, c.cfw);
        EXPECT_EQ(cam->OpenFlashMemory(), 1);
        EXPECT_EQ(Args("PoOpenFlashMemory"), c.args);
    }
    // Five failed attempts: 10, the lock released, no close.
    auto cam = Camera(3);
    // The port's calls report failure as 0, the reverse of FlashBlockDevice, where 0 is success.
    TP(plugin, TpSetResult)("PoOpenFlashMemory", 0);
    uint32_t present = 9, length = 9;
    EXPECT_EQ(cam->FlashMemoryOperation(1, uintptr_t(&present), uintptr_t(&length), 0, 0), ZR_ERROR_HARDWARE);
    EXPECT_EQ(Calls("PoOpenFlashMemory"), 5u);
    EXPECT_EQ(Calls("PoCloseFlashMemory"), 0u);
    EXPECT_EQ(Calls("PoUnlock"), 1u);
    // The outputs keep their 9 because the chain was never asked. This differs from a query that
    // runs and finds no image, which sets both to 0.
    EXPECT_EQ(present, 9u);
    // Four failures, then open.
    TP(plugin, TpClearResult)("PoOpenFlashMemory");
    // Queued results are used up one per call, so the fifth attempt gets the plug-in's normal
    // answer and is the last one allowed.
    for (int i = 0; i < 4; ++i)
        TP(plugin, TpQueueResult)("PoOpenFlashMemory", 0);
    TP(plugin, TpClearLog)();
    EXPECT_EQ(cam->OpenFlashMemory(), 1);
    EXPECT_EQ(Calls("PoOpenFlashMemory"), 5u);
    // Types that need no access, and the newer families.
    auto qf = Camera(14);
    EXPECT_EQ(qf->OpenFlashMemory(), 1);
    auto k = Camera(19);
    EXPECT_EQ(k->OpenFlashMemory(), 0);
    EXPECT_EQ(TP(plugin, TpGetLogCount)(), 0u);
}

TEST_F(OldFlash, CamerasWithoutFlashAndRefusedArguments)
{
    uint32_t present = 0, length = 0;
    // Type 3 has flash when giga is 1, as the other tests show, and none when it is 0.
    for (auto [type, giga] : {std::pair{3u, 0u}, std::pair{14u, 1u}, std::pair{16u, 0u}}) {
        SCOPED_TRACE(type);
        auto cam = Camera(type, 50, giga);
        EXPECT_EQ(cam->FlashMemoryOperation(0, 0, 0, 0, 0), ZR_ERROR_NOT_SUPPORTED);
        EXPECT_EQ(cam->FlashMemoryOperation(1, uintptr_t(&present), uintptr_t(&length), 0, 0), ZR_ERROR_NOT_SUPPORTED);
        uint8_t d[4] = {};
        EXPECT_EQ(cam->WriteUserDataToFlash(0, 1, 4, d), ZR_ERROR_NOT_SUPPORTED);
        uint32_t n = 0;
        EXPECT_EQ(cam->ReadUserDataFromFlash(0, 1, &n, d), ZR_ERROR_NOT_SUPPORTED);
        // The refusal comes before the lock is taken: not a single call reaches the plug-in.
        EXPECT_EQ(TP(plugin, TpGetLogCount)(), 0u);
    }
    auto cam = Camera(3);
    EXPECT_EQ(cam->FlashMemoryOperation(1, 0, uintptr_t(&length), 0, 0), ZR_ERROR_ARGUMENT);
    EXPECT_EQ(cam->FlashMemoryOperation(5, 0, 0, 0, 0), ZR_ERROR_ARGUMENT);
    EXPECT_EQ(cam->FlashMemoryOperation(2, 0, 4, 0, 0), ZR_ERROR_ARGUMENT);  // no source
    uint8_t buf[1024];
    // Two blocks from 0xFFFFFE00 would end at 0x100000200. A single block would end exactly at 4
    // GiB, so it is the second one that goes too far.
    EXPECT_EQ(cam->FlashMemoryOperation(3, 0xFFFFFE00u, 2, uintptr_t(buf), 0), ZR_ERROR_ARGUMENT);  // past 4 GiB
    EXPECT_EQ(cam->WriteUserDataToFlash(0, 1, 4, nullptr), ZR_ERROR_ARGUMENT);
    EXPECT_EQ(cam->ReadUserDataFromFlash(0, 1, nullptr, buf), ZR_ERROR_ARGUMENT);
    uint32_t zero = 0;
    EXPECT_EQ(cam->FlashMemoryOperation(5, uintptr_t(buf), uintptr_t(&zero), 0, 0), ZR_ERROR_ARGUMENT);
    // Pointer and range errors are found before the lock. A capacity of 0 is refused by the chain
    // itself, which runs after the flash was opened, so this path must still release everything.
    EXPECT_EQ(Calls("PoOpenFlashMemory"), 1u);  // only the list of capacity 0 opened the flash
    EXPECT_EQ(Calls("PoUnlock"), 1u);
    // An unknown operation opens and closes the access and does nothing else.
    TP(plugin, TpClearLog)();
    EXPECT_EQ(cam->FlashMemoryOperation(9, 0, 0, 0, 0), ZR_ERROR_NONE);
    EXPECT_EQ(Names(), (std::vector<std::string>{"PoLock", "PoOpenFlashMemory", "PoCloseFlashMemory", "PoUnlock"}));
}

TEST_F(OldFlash, QueryAndBlockOperationsThroughThePort)
{
    auto cam = Camera(5);
    // Descriptor read: the block twice.
    QueueBlock(Desc(1, 3, 1200, 0));
    uint32_t present = 0, length = 0;
    ASSERT_EQ(cam->FlashMemoryOperation(1, uintptr_t(&present), uintptr_t(&length), 0, 0), ZR_ERROR_NONE);
    EXPECT_EQ(present, 1u);
    EXPECT_EQ(length, 1200u);
    EXPECT_EQ(Calls("PoReadFlashMemoryBlocks"), 2u);
    // Call 1 is the second read, and it goes to the same position as the first.
    EXPECT_EQ(Args("PoReadFlashMemoryBlocks", 1), (std::vector<uint32_t>{8192, 1}));

    // Block writes of a range.
    TP(plugin, TpClearLog)();
    const std::vector<uint8_t> v = Pattern(1024, 4);
    ASSERT_EQ(cam->FlashMemoryOperation(2, 512 * 20, 2, uintptr_t(v.data()), 0), ZR_ERROR_NONE);
    // A range is sent as single-block calls. Block 20 goes out in call 0, so call 1 carries block
    // 21 with a count of 1.
    EXPECT_EQ(Args("PoWriteFlashMemoryBlocks", 1), (std::vector<uint32_t>{512 * 21, 1}));
    EXPECT_EQ(DataOf("PoWriteFlashMemoryBlocks", 1), std::vector<uint8_t>(v.begin() + 512, v.end()));
    TP(plugin, TpQueueResult)("PoWriteFlashMemoryBlocks", 0);
    EXPECT_EQ(cam->FlashMemoryOperation(2, 512 * 20, 2, uintptr_t(v.data()), 0), ZR_ERROR_PORT);
    // Block reads: a blank-flash status (129 from the family) is not a failure.
    std::vector<uint8_t> back(1024);
    // Queued once, so it applies to the first of the two blocks; the second gets the plug-in's
    // normal answer.
    TP(plugin, TpQueueResult)("PoReadFlashMemoryBlocks", 129);
    EXPECT_EQ(cam->FlashMemoryOperation(3, 0, 2, uintptr_t(back.data()), 0), ZR_ERROR_NONE);
    TP(plugin, TpQueueResult)("PoReadFlashMemoryBlocks", 0);
    EXPECT_EQ(cam->FlashMemoryOperation(3, 0, 2, uintptr_t(back.data()), 0), ZR_ERROR_PORT);
}

TEST_F(OldFlash, UserDataRecordThroughThePort)
{
    auto cam = Camera(3);
    // The chain: calibration image of two blocks, then the end.
    QueueBlock(Desc(1, 2, 1000, 0));
    // The first descriptor is read twice, so it is queued twice. The third block answers the step
    // to 9216, where the chain ends.
    QueueBlock(Desc(1, 2, 1000, 0));
    QueueBlock(Desc(0, 0, 0, 0));
    std::vector<uint8_t> v = Pattern(700, 8);
    ASSERT_EQ(cam->WriteUserDataToFlash(0, 7, 700, v.data()), ZR_ERROR_NONE);
    std::vector<uint32_t> at;
    for (const LogEntry& e : Log({"PoWriteFlashMemoryBlocks"}))
        at.push_back(e.args.at(0));
    // 700 + 16 bytes need two blocks, placed behind the image at 8192 + 1024 = 9216 and at 9728.
    EXPECT_EQ(at, (std::vector<uint32_t>{9216, 9728}));
    const std::vector<uint8_t> first = DataOf("PoWriteFlashMemoryBlocks", 0);
    ASSERT_EQ(first.size(), 512u);
    const FlashDescriptor d = FlashReadDescriptor(first.data());
    EXPECT_EQ(d.Kind, 4u);
    EXPECT_EQ(d.Blocks, 2u);
    EXPECT_EQ(d.Length, 700u);
    EXPECT_EQ(d.Id, 7u);
    EXPECT_TRUE(std::equal(v.begin(), v.begin() + 496, first.begin() + 16));
    const std::vector<uint8_t> second = DataOf("PoWriteFlashMemoryBlocks", 1);
    EXPECT_TRUE(std::equal(v.begin() + 496, v.end(), second.begin()));
    // The first block holds 512 - 16 = 496 payload bytes and the second the other 204, so offset
    // 204 is the first byte of padding.
    EXPECT_EQ(second[204], 0);
    EXPECT_EQ(Calls("PoCloseFlashMemory"), 1u);
    EXPECT_EQ(Calls("PoUnlock"), 1u);
    // A failed block write is reported.
    TP(plugin, TpQueueResult)("PoWriteFlashMemoryBlocks", 0);
    EXPECT_EQ(cam->WriteUserDataToFlash(0, 7, 700, v.data()), ZR_ERROR_PORT);
}

// ---------------------------------------------------------------------------
// ADC-offset memory
// ---------------------------------------------------------------------------

class Adc : public OldFlash {
protected:
    // Gives the camera one cached set per case, owned by the fixture, and each filled with its own
    // value: set 0 with 0x10, set 5 with 0x15. Type 2 uses two bytes per pixel of width, the other
    // types one.
    std::unique_ptr<CKvnCamera> AdcCamera(uint32_t type, uint32_t link = 0, uint32_t cfw = 50)
    {
        auto cam = Bound({.type = type, .newDesign = 0, .cfw = cfw, .link = link});
        const uint32_t bytes = cam->SensorWidth() * (type == 2 ? 2 : 1);
        for (uint32_t i = 0; i < ADCOffsetsNr(type); ++i) {
            sets.emplace_back(bytes, static_cast<uint8_t>(0x10 + i));
            // The pointer stays valid while sets grows, because moving a vector keeps its heap
            // buffer. A second camera in the same test appends its sets, so the index in sets
            // matches the camera's index for the first camera alone.
            cam->m_apADCOffset[i] = sets.back().data();
        }
        cam->m_nProgrammedPeriod = 1000;
        cam->Active()->ExposureSteps = 500;
        // With this flag set a write sends nothing and still reports success, so it has to be
        // cleared for the write tests.
        cam->m_bNoADCOffsets = 0;
        TP(plugin, TpClearLog)();
        return cam;
    }
    std::vector<std::vector<uint8_t>> sets;
};

TEST_F(Adc, WriteWithReadBack)
{
    auto cam = AdcCamera(3);
    const uint32_t n = cam->SensorWidth();
    std::vector<uint8_t> v = Pattern(n, 1);
    // Set, not queued: all later reads return these bytes until the test changes them.
    TP(plugin, TpSetOutputData)("PoReadADCMemory", v.data(), n);  // reads back what was written
    ASSERT_EQ(cam->ReadWriteADCMemory(1, v.data(), n, -1), ZR_ERROR_NONE);
    EXPECT_EQ(Calls("PoWriteADCMemory"), 1u);
    EXPECT_EQ(Calls("PoReadADCMemory"), 1u);
    EXPECT_EQ(DataOf("PoWriteADCMemory"), v);
    // The exposure counter is parked before and restored after (type 3).
    EXPECT_GE(Calls("PoWriteData"), 5u);
    // Index 1 also replaces the cached set of that case at the current gain.
    cam->Active()->Gain = 2;
    ASSERT_EQ(cam->ReadWriteADCMemory(1, v.data(), n, 1), ZR_ERROR_NONE);
    // Gain 2 with index 1 is set 5 on this type. Set 4 next to it must keep its fill of 0x10 + 4 =
    // 0x14.
    EXPECT_EQ(sets[5], v);
    EXPECT_EQ(sets[4][0], 0x14);
    // A read-back that never matches: written four times, then reported as a failure.
    TP(plugin, TpClearLog)();
    std::vector<uint8_t> other = Pattern(n, 2);
    TP(plugin, TpSetOutputData)("PoReadADCMemory", other.data(), n);
    EXPECT_EQ(cam->ReadWriteADCMemory(1, v.data(), n, -1), ZR_ERROR_HARDWARE);
    // One write, then another after each of three read-backs that differ: 1 + 3 = 4. The fourth
    // write is not read back, hence three reads.
    EXPECT_EQ(Calls("PoWriteADCMemory"), 4u);
    EXPECT_EQ(Calls("PoReadADCMemory"), 3u);
    // A failing write.
    TP(plugin, TpSetOutputData)("PoReadADCMemory", v.data(), n);
    TP(plugin, TpSetResult)("PoWriteADCMemory", 0);
    TP(plugin, TpSetResult)("PoReadADCMemory", 0);
    EXPECT_EQ(cam->ReadWriteADCMemory(1, v.data(), n, -1), ZR_ERROR_HARDWARE);
}

TEST_F(Adc, WritesThatSendNothing)
{
    struct Case {
        const char* name;
        uint32_t type, link, cfw;
        bool zeros, noOffsets;
    };
    // Each row differs from a working write (type 3, link 0, firmware 50, non-zero data) in one
    // respect, so the row's name is the sole cause of the missing traffic.
    const Case kCases[] = {
        {"all-zero set", 3, 0, 50, true, false},
        {"no offsets loaded", 3, 0, 50, false, true},
        {"firmware 20", 3, 0, 20, false, false},
        {"type without ADC memory", 5, 0, 50, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto cam = AdcCamera(c.type, c.link, c.cfw);
        cam->m_bNoADCOffsets = c.noOffsets;
        std::vector<uint8_t> v(cam->SensorWidth(), c.zeros ? 0 : 3);
        EXPECT_EQ(cam->ReadWriteADCMemory(1, v.data(), uint32_t(v.size()), -1), ZR_ERROR_NONE);
        EXPECT_EQ(TP(plugin, TpGetLogCount)(), 0u);
    }
    auto qf = AdcCamera(13);
    uint8_t b[4] = {1};
    // Type 13 answers with an error, while type 5 above reports success without sending. A caller
    // cannot conclude from success that the camera was written.
    EXPECT_EQ(qf->ReadWriteADCMemory(1, b, 4, -1), ZR_ERROR_NOT_SUPPORTED);
    // Type 21 writes at once.
    auto kd = Bound({.type = 21});
    kd->m_bNoADCOffsets = 0;
    TP(plugin, TpClearLog)();
    EXPECT_EQ(kd->ReadWriteADCMemory(1, b, 4, -1), ZR_ERROR_NONE);
    EXPECT_EQ(Calls("PoWriteADCMemory"), 1u);
    TP(plugin, TpSetResult)("PoWriteADCMemory", 0);
    // A failed write is reported on this type as well, with the same error as on type 3.
    EXPECT_EQ(kd->ReadWriteADCMemory(1, b, 4, -1), ZR_ERROR_HARDWARE);
}

TEST_F(Adc, ReadsOfCachedSetsAndOfTheCamera)
{
    auto cam = AdcCamera(2);
    const uint32_t n = 2 * cam->SensorWidth();
    cam->Active()->Gain = 2;
    std::vector<uint8_t> out(n, 0);
    ASSERT_EQ(cam->ReadWriteADCMemory(0, out.data(), n, 1), ZR_ERROR_NONE);
    // Type 2 keeps gain 2, index 1 in set 7, where type 3 has set 5, so the set number depends on
    // the type and not just on gain and index.
    EXPECT_EQ(out, sets[7]);
    EXPECT_EQ(TP(plugin, TpGetLogCount)(), 0u);
    // Sets outside the gain's cases, too many bytes, no buffer: refused without traffic.
    EXPECT_EQ(cam->ReadWriteADCMemory(0, out.data(), n, 3), ZR_ERROR_ARGUMENT);
    // One byte more than the set holds is refused and not cut down to fit.
    EXPECT_EQ(cam->ReadWriteADCMemory(0, out.data(), n + 1, 0), ZR_ERROR_ARGUMENT);
    EXPECT_EQ(cam->ReadWriteADCMemory(1, nullptr, n, 0), ZR_ERROR_ARGUMENT);
    // The gain itself can be out of range: with gain 4 even index 0 has no set.
    cam->Active()->Gain = 4;
    EXPECT_EQ(cam->ReadWriteADCMemory(0, out.data(), n, 0), ZR_ERROR_ARGUMENT);
    EXPECT_EQ(TP(plugin, TpGetLogCount)(), 0u);
    // From the camera: reads until two agree.
    cam->Active()->Gain = 0;
    const std::vector<uint8_t> v = Pattern(n, 6);
    TP(plugin, TpSetOutputData)("PoReadADCMemory", v.data(), n);
    ASSERT_EQ(cam->ReadWriteADCMemory(0, out.data(), n, -1), ZR_ERROR_NONE);
    EXPECT_EQ(out, v);
    // The plug-in returns the same bytes each time, so the first two reads already agree and no
    // third is made.
    EXPECT_EQ(Calls("PoReadADCMemory"), 2u);
    // A camera on link 1 (not type 18 or 27): nothing read.
    auto linked = AdcCamera(3, 1);
    std::vector<uint8_t> keep(linked->SensorWidth(), 0x5A);
    EXPECT_EQ(linked->ReadWriteADCMemory(0, keep.data(), uint32_t(keep.size()), -1), ZR_ERROR_NONE);
    // The call reports success but leaves the buffer alone, which the 0x5A fill makes visible.
    EXPECT_EQ(keep, std::vector<uint8_t>(keep.size(), 0x5A));
    EXPECT_EQ(TP(plugin, TpGetLogCount)(), 0u);
}

TEST_F(Adc, ResetFillsEveryCachedSetFromTheCamera)
{
    auto cam = AdcCamera(3);
    const uint32_t n = cam->SensorWidth();
    const std::vector<uint8_t> v = Pattern(n, 11);
    TP(plugin, TpSetOutputData)("PoReadADCMemory", v.data(), n);
    EXPECT_EQ(cam->ResetADCMemory(), ZR_ERROR_NONE);
    EXPECT_EQ(Calls("PoReset"), 1u);
    // The sets started with different fills, so finding the pattern in each proves that the reset
    // replaced them all, not just those of the current gain.
    for (size_t i = 0; i < sets.size(); ++i)
        EXPECT_EQ(sets[i], v) << i;
}

} // namespace
