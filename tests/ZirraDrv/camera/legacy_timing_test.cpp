// Registers of the older families and frame addresses against the scriptable test plug-in:
// the memory-counter words per type (read-out and recording, ring and double-exposure
// counts), the exposure counter around ADC transfers, the timing and Jc registers, the
// border block, the address lists of the P and newer families (computed and port lists,
// rings, limits, failures) and the type-21 background index.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Geometry.h"
#include "Rates.h"
#include "WriteFixture.h"
#include "ZrCamLegacy.h"

namespace {

using Words = std::vector<uint16_t>;

// Fixture for the register tests. It reads back what the camera object sent through the plug-in's
// call log, so a test sees exact register words and their grouping into writes, not only return
// codes.
class Legacy : public BoundCamera {
protected:
    // Every register word sent with PoWriteData since the last TpClearLog, block by block.
    std::vector<Words> Blocks()
    {
        // One entry per PoWriteData call, oldest first, so the size of the result is the number of
        // separate writes. The bytes are reinterpreted as 16-bit words in host byte order, and an
        // odd last byte would be dropped by the division by 2.
        std::vector<Words> out;
        for (uint32_t i = 0; i < Calls("PoWriteData"); ++i) {
            const std::vector<uint8_t> d = DataOf("PoWriteData", i);
            Words w(d.size() / 2);
            std::memcpy(w.data(), d.data(), w.size() * 2);
            out.push_back(w);
        }
        return out;
    }
    // Binds an old-design camera in a known state. The row count is fixed at 100 with binning and
    // Plus at 0, so one frame is 100 x sensor width bytes, the unit in which the expected counts
    // below are worked out. The log is cleared last, which keeps writes made while binding out of
    // Blocks().
    std::unique_ptr<CKvnCamera> Older(uint32_t type, uint32_t revision = 4, uint32_t cfw = 100, uint32_t cfw2 = 100)
    {
        auto cam = Bound({.type = type, .newDesign = 0, .cfw = cfw, .cfw2 = cfw2, .revision = revision});
        _CAMERA_SETTINGS& a = *cam->Active();
        a.Binning = 0;
        a.Plus = 0;
        a.AcqFlags = 0;
        a.RoiHeight = 100;
        TP(plugin, TpClearLog)();
        return cam;
    }
};

// Words of registers reg.. with value LSB first.
Words Regs(uint32_t reg, uint64_t value, unsigned n)
{
    // A register word carries the register number in the high byte and one data byte in the low
    // byte. Regs(0x20, 0x7FF, 4) therefore gives 0x20FF, 0x2107, 0x2200, 0x2300. Bytes of the
    // value beyond n are cut off silently.
    Words w;
    for (unsigned i = 0; i < n; ++i)
        w.push_back(static_cast<uint16_t>(((reg + i) << 8) | ((value >> (8 * i)) & 0xFF)));
    return w;
}
// Joins groups into one block, for registers that must arrive in a single PoWriteData call. Groups
// expected as separate writes stay separate Words instead.
Words Cat(std::initializer_list<Words> parts)
{
    Words out;
    for (const Words& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---------------------------------------------------------------------------
// Memory counters
// ---------------------------------------------------------------------------

TEST_F(Legacy, MemoryCounterWordsPerTypeAndMode)
{
    // One call of CameraSetMemoryCounters and the single block it must produce. Expected blocks
    // start with the mode word (0x1A..), followed by the start at 0x1C; an end at 0x20 and a count
    // at 0x24 appear only in the recording cases.
    struct Case {
        const char* name;
        uint32_t type, revision, cfw, cfw2;
        uint32_t acqFlags;
        int record;
        int64_t start;  // byte address
        int64_t frames; // end = start + frames x frame bytes (-1: no end)
        int count;
        Words expected;  // built from the frame bytes r below where needed
    };
    // frames counts frames of 100 rows x sensor width bytes (binning 0, Plus 0).
    const Case kCases[] = {
        {"type 2 read-out at 1 MiB", 2, 4, 100, 100, 0, 0, 1048576, -1, -1,
         {0x1A10, 0x1C00, 0x1D00, 0x1E08, 0x1F00}},
        {"type 4 start rounds to 147-blocks of 148", 4, 4, 100, 100, 0, 0, 16 * 147, -1, -1,
         Cat({{0x1A10}, Regs(0x1C, 148, 4)})},
        {"type 1 rev 1 start word spreads bit 11 to 14", 1, 1, 100, 100, 0, 0, 20480, -1, -1,
         Cat({{0x1807, 0x191F, 0x1A10}, Regs(0x1C, 0x4000, 4)})},
        {"type 1 rev 1 recording with end and count", 1, 1, 100, 100, 0, 1, 20480, 0, 5,
         Cat({{0x1807, 0x191F, 0x1A12}, Regs(0x1C, 0x4000, 4), Regs(0x20, 0x7FF, 4), Regs(0x24, 4, 3)})},
        {"type 1 rev 2 divides by 10", 1, 2, 100, 100, 0, 0, 10240, -1, -1,
         Cat({{0x1A10}, Regs(0x1C, 1024 >> 10 << 13, 4)})},
        {"type 3 recording of 100 frames", 3, 4, 100, 100, 0, 1, 0, 100, 7,
         Cat({{0x1A13}, Regs(0x1C, 0, 4), Regs(0x20, 99, 3), Regs(0x24, 99, 3)})},
        {"type 3 double exposure halves the frames", 3, 4, 100, 100, ZR_ACQ_TWO_EXP, 1, 0, 100, 7,
         Cat({{0x1A13}, Regs(0x1C, 0, 4), Regs(0x20, 49, 3), Regs(0x24, 49, 3)})},
        {"type 3 ring counts the frames after the trigger", 3, 4, 100, 100, ZR_ACQ_CIRCULAR, 1, 0, 100, 7,
         Cat({{0x1A13}, Regs(0x1C, 0, 4), Regs(0x20, 99, 3), Regs(0x24, 6, 3)})},
        {"type 3 ring without a count", 3, 4, 100, 100, ZR_ACQ_CIRCULAR, 1, 0, 100, -1,
         Cat({{0x1A13}, Regs(0x1C, 0, 4), Regs(0x20, 99, 3), Regs(0x24, 0, 3)})},
        {"type 2 new firmware ring count 2", 2, 4, 52, 5, ZR_ACQ_CIRCULAR, 1, 0, 10, 2,
         Cat({{0x1A13}, Regs(0x1C, 0, 4), Regs(0x20, 9, 3), Regs(0x24, 0, 3)})},
        {"type 2 new firmware ring count 10", 2, 4, 52, 5, ZR_ACQ_CIRCULAR, 1, 0, 10, 10,
         Cat({{0x1A13}, Regs(0x1C, 0, 4), Regs(0x20, 9, 3), Regs(0x24, 7, 3)})},
        {"type 2 older second firmware ring count 10", 2, 4, 52, 4, ZR_ACQ_CIRCULAR, 1, 0, 10, 10,
         Cat({{0x1A13}, Regs(0x1C, 0, 4), Regs(0x20, 9, 3), Regs(0x24, 9, 3)})},
    };
    // Each case gets a newly bound camera with an emptied log, so block 0 belongs to that case
    // alone and no setting leaks from the case before.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto cam = Older(c.type, c.revision, c.cfw, c.cfw2);
        cam->Active()->AcqFlags = c.acqFlags;
        const int64_t rb = int64_t{100} * cam->SensorWidth();
        // A negative frame count becomes end = -1, which leaves out the end and count registers.
        // That differs from 0 frames, where end equals start and both registers are still written.
        const int64_t end = c.frames < 0 ? -1 : c.start + c.frames * rb;
        ASSERT_EQ(cam->CameraSetMemoryCounters(c.record, c.start, end, c.count), ZR_ERROR_NONE);
        const std::vector<Words> blocks = Blocks();
        ASSERT_EQ(blocks.size(), 1u) << "one write";
        EXPECT_EQ(blocks[0], c.expected);
    }
}

TEST_F(Legacy, MemoryCountersOfPlusAndBinningDivideFrameBytes)
{
    // Plus halves the frame bytes, so the same range holds twice the frames; binning 1
    // doubles them.
    auto cam = Older(3);
    // Ten frames at binning 0 and Plus 0. With Plus the range holds 20 frames, so the registers
    // read 19; with binning 1 it holds 5, so they read 4. The count argument is -1 and no ring is
    // set, so the register at 0x24 repeats the one at 0x20.
    const int64_t rb = int64_t{100} * cam->SensorWidth();
    cam->Active()->Plus = 1;
    ASSERT_EQ(cam->CameraSetMemoryCounters(1, 0, 10 * rb, -1), ZR_ERROR_NONE);
    EXPECT_EQ(Blocks().at(0), Cat({{0x1A13}, Regs(0x1C, 0, 4), Regs(0x20, 19, 3), Regs(0x24, 19, 3)}));
    // Blocks().at(0) is the oldest write in the log, so the first call has to be cleared away
    // before the second is checked.
    TP(plugin, TpClearLog)();
    cam->Active()->Plus = 0;
    cam->Active()->Binning = 1;
    ASSERT_EQ(cam->CameraSetMemoryCounters(1, 0, 10 * rb, -1), ZR_ERROR_NONE);
    EXPECT_EQ(Blocks().at(0), Cat({{0x1A13}, Regs(0x1C, 0, 4), Regs(0x20, 4, 3), Regs(0x24, 4, 3)}));
}

// The same counters reached through CameraRecord, which takes frames and pre-trigger frames
// instead of an address range and then starts the recording.
TEST_F(Legacy, RecordingStartDividesByPlusAndPairsBeforeTheCounters)
{
    // The expected counters follow from frames and pre. A ring with 10 frames and 4 before the
    // trigger leaves 6 after it, sent as 5. With double exposure both are halved first: 10 / 2 - 1
    // = 4 and 6 / 2 - 1 = 2. The start is 3200 / 16 = 200, or 100 with Plus, while the frame count
    // stays 9 in both. Zero frames send neither an end nor a count.
    struct Case {
        const char* name;
        uint32_t plus, acqFlags;
        uint32_t frames, pre;
        Words counters;
    };
    // Type 3, 100 rows: start address 3200 / (Plus + 1) in 16-byte units.
    const Case kCases[] = {
        {"plain", 0, 0, 10, 4, Cat({{0x1A13}, Regs(0x1C, 200, 4), Regs(0x20, 9, 3), Regs(0x24, 9, 3)})},
        {"Plus halves the start", 1, 0, 10, 4, Cat({{0x1A13}, Regs(0x1C, 100, 4), Regs(0x20, 9, 3), Regs(0x24, 9, 3)})},
        {"ring counts the frames after the trigger", 0, ZR_ACQ_CIRCULAR, 10, 4,
         Cat({{0x1A13}, Regs(0x1C, 200, 4), Regs(0x20, 9, 3), Regs(0x24, 5, 3)})},
        {"double exposure pairs frames and count", 0, ZR_ACQ_CIRCULAR | ZR_ACQ_TWO_EXP, 10, 4,
         Cat({{0x1A13}, Regs(0x1C, 200, 4), Regs(0x20, 4, 3), Regs(0x24, 2, 3)})},
        {"single frame: start only", 0, 0, 0, 0, Cat({{0x1A13}, Regs(0x1C, 200, 4)})},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto cam = Older(3);
        _CAMERA_SETTINGS& a = *cam->Active();
        a.Plus = c.plus;
        a.AcqFlags = c.acqFlags;
        ASSERT_EQ(cam->CameraRecord(&cam->m_CameraFile, 3200, c.frames, c.pre, 0), ZR_ERROR_NONE);
        const std::vector<Words> b = Blocks();
        // The DAC check may write first; then the counters and the start words.
        ASSERT_GE(b.size(), 3u);
        // Indexed from the end because the number of earlier writes may vary. The order matters:
        // the counters must be in place before register 1 receives the low byte of the acquisition
        // flags, and register 0 is written as 0 last.
        EXPECT_EQ(b[b.size() - 3], c.counters);
        EXPECT_EQ(b[b.size() - 2], (Words{uint16_t(0x100 | (a.AcqFlags & 0xFF))}));
        EXPECT_EQ(b.back(), (Words{0x0000}));
    }
}

// Covers a failing write, an impossible frame size, and camera types for which the call succeeds
// without doing anything.
TEST_F(Legacy, MemoryCountersFailuresAndTypesWithoutThem)
{
    auto cam = Older(3);
    // A plug-in result of 0 stands for a failed transfer and must surface as a hardware error. It
    // is cleared again so that the next check cannot fail for the same reason.
    TP(plugin, TpSetResult)("PoWriteData", 0);
    EXPECT_EQ(cam->CameraSetMemoryCounters(0, 0, -1, -1), ZR_ERROR_HARDWARE);
    TP(plugin, TpClearResult)("PoWriteData");
    // A frame of no rows cannot divide a range: refused before anything is sent.
    TP(plugin, TpClearLog)();
    // With no rows the frame size is 0 and the range 0..1000 cannot be turned into frames. The
    // empty log shows that the check comes before the write, so the camera is not left with half a
    // set of registers.
    cam->Active()->RoiHeight = 0;
    EXPECT_EQ(cam->CameraSetMemoryCounters(1, 0, 1000, 3), ZR_ERROR_ARGUMENT);
    EXPECT_EQ(Calls("PoWriteData"), 0u);
    // For these types the call is a successful no-op, so callers can make it without testing the
    // type first. The arguments would mean a real recording on type 3.
    for (uint32_t type : {9u, 12u, 19u, 21u}) {
        SCOPED_TRACE(type);
        auto other = Bound({.type = type});
        TP(plugin, TpClearLog)();
        EXPECT_EQ(other->CameraSetMemoryCounters(1, 0, 1000, 3), ZR_ERROR_NONE);
        EXPECT_EQ(Calls("PoWriteData"), 0u);
    }
}

TEST_F(Legacy, ExposureRegisterAroundAdcTransfers)
{
    // Period and exposure are in steps. The expected list is empty where nothing may be written at
    // all.
    struct Case {
        uint32_t type;
        int transfer;
        uint32_t period, exposure;
        std::vector<Words> expected;
    };
    // Without a transfer, register 4 holds period - exposure - 2: 1000 - 500 - 2 = 498 and 1000 -
    // 996 - 2 = 2. An exposure of 998 would give 0, and 3 is sent instead. With a transfer, types
    // 1 and 5 send period - 100 whatever the exposure, so a period of 50 wraps to the 32-bit form
    // of -50. The counters at address 0 and the two start words then follow as writes of their
    // own. Types 2 and 6 write nothing in the cases given.
    const Case kCases[] = {
        {3, 0, 1000, 998, {Regs(0x04, 3, 4)}},
        {3, 0, 1000, 500, {Regs(0x04, 498, 4)}},
        {3, 0, 1000, 996, {Regs(0x04, 2, 4)}},
        {1, 1, 1000, 500, {Regs(0x04, 900, 4), Cat({{0x1A13}, Regs(0x1C, 0, 4)}), {0x0100}, {0x0000}}},
        {5, 1, 50, 10, {Regs(0x04, uint32_t(-50), 4), Cat({{0x1A13}, Regs(0x1C, 0, 4)}), {0x0100}, {0x0000}}},
        {2, 1, 1000, 500, {}},
        {6, 0, 1000, 500, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " transfer " << c.transfer);
        auto cam = Older(c.type);
        // The two inputs come from different places: the period from the value last programmed,
        // held by the camera object, and the exposure from the active settings. Both must be set
        // before the call.
        cam->m_nProgrammedPeriod = c.period;
        cam->Active()->ExposureSteps = c.exposure;
        WriteExposureRegister(*cam, c.transfer);
        EXPECT_EQ(Blocks(), c.expected);
    }
}

// The timing words fill registers 0x54 to 0x5D, with sets chosen by type, second firmware and the
// option word.
TEST_F(Legacy, TimingRegistersOfTypes4And8AndJcSet)
{
    auto cam4 = Older(4);
    ASSERT_EQ(cam4->CameraSetTimingRegs(), ZR_ERROR_NONE);
    const Words t4 = {0x5403, 0x5508, 0x563F, 0x5708, 0x5801, 0x5900, 0x5AF8, 0x5B01, 0x5C03, 0x5D00};
    ASSERT_FALSE(Blocks().empty());
    EXPECT_EQ(Blocks()[0], t4);

    // Type 8 with a model option word: timing words, then (after the sensor register) the Jc set.
    auto cam8 = Bound({.type = 8, .newDesign = 0, .cfw2 = 20, .option = 1});
    // Bound, unlike Older, is not followed by a clear inside the fixture, so the log is emptied
    // here to count only the writes of CameraSetTimingRegs.
    TP(plugin, TpClearLog)();
    ASSERT_EQ(cam8->CameraSetTimingRegs(), ZR_ERROR_NONE);
    const std::vector<Words> b = Blocks();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0], (Words{0x5403, 0x5508, 0x56FF, 0x5708, 0x5881, 0x590F, 0x5A00, 0x5B00, 0x5C01, 0x5D00}));
    // The Jc set is 12 registers from 0x54 to 0x5F. It overlaps the timing words of the first
    // block, so the order of the two writes decides which values remain in 0x54 to 0x5D.
    Words jc;
    for (unsigned i = 0; i < 12; ++i)
        jc.push_back(static_cast<uint16_t>(((0x54 + i) << 8) | g_abJcRegisters[i]));
    EXPECT_EQ(b[1], jc);
    EXPECT_EQ(jc[1], 0x5564);  // register 0x55 = 100
    // The sensor register has its own plug-in call, which is why it does not show up among the
    // PoWriteData blocks.
    EXPECT_EQ(Calls("PoWriteQB72Register"), 1u);

    // Type 8 of early second firmware, no option word: its own words and no Jc set.
    auto cam8e = Bound({.type = 8, .newDesign = 0, .cfw2 = 10});
    TP(plugin, TpClearLog)();
    cam8e->CameraSetTimingRegs();
    // A single block means the Jc set was left out. The fourth word is register 0x57, which holds
    // 0x0F here against 0x08 in the set for second firmware 20.
    ASSERT_EQ(Blocks().size(), 1u);
    EXPECT_EQ(Blocks()[0][3], 0x570F);

    // Type 6 from second firmware 18: the row-clock register; before it nothing.
    auto cam6 = Older(6, 4, 100, 18);
    cam6->m_CameraFile.RowClocks = 0x105;
    ASSERT_EQ(cam6->CameraSetTimingRegs(), ZR_ERROR_NONE);
    EXPECT_EQ(Blocks(), (std::vector<Words>{{0x4802}}));
    auto cam6e = Older(6, 4, 100, 17);
    cam6e->CameraSetTimingRegs();
    auto cam3 = Older(3);
    cam3->CameraSetTimingRegs();
    EXPECT_EQ(Calls("PoWriteData"), 0u);
}

// ReadBorderData copies from the camera object's own 1024-byte block. A request is either served
// in full or refused with the caller's buffer untouched.
TEST_F(Legacy, BorderBlockOfQfAndTwTypes)
{
    auto qf = Bound({.type = 14});
    // The pattern i * 7 modulo 256 differs between neighbouring bytes, so a shifted copy would
    // show. The buffer is one byte longer than the block, and its last byte guards against writing
    // past the requested size.
    for (unsigned i = 0; i < 1024; ++i)
        qf->m_abBorder[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> out(1025, 0xEE);
    ASSERT_EQ(qf->ReadBorderData(out.data(), 1024), ZR_ERROR_NONE);
    EXPECT_EQ(std::memcmp(out.data(), qf->m_abBorder, 1024), 0);
    EXPECT_EQ(out[1024], 0xEE);
    // Refilled with the marker so that a refused call which had copied something would be noticed.
    // A size of 1025 is one more than the block holds.
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(qf->ReadBorderData(out.data(), 1025), ZR_ERROR_ARGUMENT);
    EXPECT_EQ(qf->ReadBorderData(nullptr, 4), ZR_ERROR_ARGUMENT);
    EXPECT_EQ(out[0], 0xEE);
    auto other = Bound({.type = 2, .newDesign = 0});
    EXPECT_EQ(other->ReadBorderData(out.data(), 16), ZR_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(out[0], 0xEE);
}

// ---------------------------------------------------------------------------
// Address lists
// ---------------------------------------------------------------------------

class AddressList : public BoundCamera {
protected:
    // The settings block receives only Plus and the start address. Recording mode, frame count and
    // first index are placed in the plug-in, so a test can tell whether the camera object fetched
    // them from the port. The log is cleared last to drop the calls made while binding.
    void Camera(uint32_t type, uint32_t newDesign, uint32_t recMode, uint32_t frames, uint32_t first,
                uint32_t plus = 0)
    {
        cam = Bound({.type = type, .newDesign = newDesign});
        _CAMERA_SETTINGS& a = *cam->Active();
        a.Plus = plus;
        a.StartAddrLo = 0x1000;
        a.StartAddrHi = 1;
        TP(plugin, TpSetPortParameter)(ZR_PARAM_REC_MODE, recMode);
        TP(plugin, TpSetPortParameter)(ZR_PARAM_FRAMES, frames);
        TP(plugin, TpSetPortParameter)(ZR_PARAM_1ST_FRM_IDX, first);
        TP(plugin, TpClearLog)();
    }
    void PortBlocks(std::vector<uint32_t> blocks)
    {
        // The plug-in answers with 32-bit block numbers, not byte addresses. The size is given in
        // bytes, hence the factor 4.
        TP(plugin, TpSetOutputData)("PoGetAddressList", blocks.data(), uint32_t(blocks.size() * 4));
    }
    std::unique_ptr<CKvnCamera> cam;
    // StartAddrHi = 1 and StartAddrLo = 0x1000 joined into 64 bits. The value lies above 4 GiB, so
    // arithmetic cut to 32 bits would fail the comparison.
    static constexpr uint64_t kStart = 0x100001000ull;
};

TEST_F(AddressList, ComputedListOfNewDesignCameras)
{
    // count is the room the caller offers, and order lists the frames expected in it. For a ring
    // order can be shorter than count, because each frame is listed once.
    struct Case {
        const char* name;
        uint32_t recMode, frames, first;
        int noWrap;
        uint32_t count;
        std::vector<uint32_t> order;  // frame numbers
    };
    // With 5 frames and first index 2 the ring is 2, 3, 4, 0, 1, even if the caller has room for
    // 8. An index of 5, equal to the frame count, wraps to 0, while 6 is no valid position and
    // gives the plain order. A set noWrap flag or a recording mode of 0 also gives the plain
    // order, cut to count.
    const Case kCases[] = {
        {"ring from the oldest frame", 1, 5, 2, 0, 8, {2, 3, 4, 0, 1}},
        {"first index at the frame count", 1, 5, 5, 0, 5, {0, 1, 2, 3, 4}},
        {"first index beyond the frames: plain list", 1, 5, 6, 0, 3, {0, 1, 2}},
        {"no wrap for grabs", 1, 5, 2, 1, 3, {0, 1, 2}},
        {"no ring", 0, 5, 2, 0, 4, {0, 1, 2, 3}},
    };
    for (uint32_t type : {19u, 28u}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << "type " << type << ": " << c.name);
            Camera(type, 1, c.recMode, c.frames, c.first);
            const uint64_t z = cam->ComputeFrameSourceSize(cam->Active());
            ASSERT_GT(z, 0u);
            // Ten marked entries exceed the largest count used, so the entry after the expected
            // list exists in every case and must still hold the marker.
            std::vector<uint64_t> out(10, 0xAB);
            ASSERT_EQ(cam->GetAddressList(99, c.count, out.data(), c.noWrap), ZR_ERROR_NONE);
            for (size_t k = 0; k < c.order.size(); ++k)
                EXPECT_EQ(out[k], kStart + c.order[k] * z) << k;
            EXPECT_EQ(out[c.order.size()], 0xABu) << "nothing beyond the list";
            // The camera's values were taken; the port's list is not asked for.
            EXPECT_EQ(cam->Active()->RecMode, c.recMode);
            EXPECT_EQ(cam->Active()->Frames, c.frames);
            EXPECT_EQ(cam->Active()->FirstFrameIdx, c.first);
            EXPECT_EQ(Calls("PoGetAddressList"), 0u);
            // Equal counts show that each lock taken on the port was released again.
            EXPECT_EQ(TP(plugin, TpGetLockCount)(), TP(plugin, TpGetUnlockCount)());
        }
    }
}

TEST_F(AddressList, PortListOfOldDesignPCameras)
{
    // order gives indices into the port's list, and firstAfter is the FirstFrameIdx that the call
    // must leave in the active settings.
    struct Case {
        const char* name;
        uint32_t type, recMode, frames, first, plus;
        int noWrap;
        uint32_t count;
        std::vector<uint32_t> blocks;  // the port's list
        std::vector<uint32_t> order;   // indices into it
        uint32_t firstAfter;
    };
    const std::vector<uint32_t> six = {10, 20, 30, 40, 50, 60};
    // The ring has Frames + 1 slots, here 6, and starts at first + 2 modulo 6: first 4 gives 0 and
    // first 1 gives 3. That slot is also stored as the new first index. In the plain cases the
    // port's order is kept and the index stays as read, even when it lies beyond the frames, as
    // with 7.
    const Case kCases[] = {
        {"ring starting two ahead, wrapping to 0", 19, 1, 5, 4, 0, 0, 6, six, {0, 1, 2, 3, 4, 5}, 0},
        {"ring starting at 3", 18, 1, 5, 1, 0, 0, 6, six, {3, 4, 5, 0, 1, 2}, 3},
        {"ring with Plus doubles the block bytes", 23, 1, 5, 1, 1, 0, 8, six, {3, 4, 5, 0, 1, 2}, 3},
        {"no wrap", 20, 1, 5, 1, 0, 1, 4, six, {0, 1, 2, 3}, 1},
        {"no ring", 25, 0, 5, 1, 0, 0, 3, six, {0, 1, 2}, 1},
        {"first index beyond the frames", 19, 1, 5, 7, 0, 0, 2, six, {0, 1}, 7},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Camera(c.type, 0, c.recMode, c.frames, c.first, c.plus);
        PortBlocks(c.blocks);
        // Taken after binding, so that the increase of exactly one lock and one unlock is due to
        // GetAddressList alone.
        const uint32_t locks = TP(plugin, TpGetLockCount)(), unlocks = TP(plugin, TpGetUnlockCount)();
        std::vector<uint64_t> out(10, 0xAB);
        ASSERT_EQ(cam->GetAddressList(16256, c.count, out.data(), c.noWrap), ZR_ERROR_NONE);
        // A block is 1280 bytes, doubled with Plus. In the Plus case the first entry is block 40,
        // so the address is 40 x 2560 = 102400.
        const uint64_t unit = (c.plus + 1) * 1280ull;
        for (size_t k = 0; k < c.order.size(); ++k)
            EXPECT_EQ(out[k], c.blocks[c.order[k]] * unit) << k;
        EXPECT_EQ(out[c.order.size()], 0xABu);
        EXPECT_EQ(cam->Active()->FirstFrameIdx, c.firstAfter);
        ASSERT_EQ(Calls("PoGetAddressList"), 1u);
        std::vector<uint32_t> args(4);
        ASSERT_EQ(TP(plugin, TpGetCallArgs)("PoGetAddressList", 0, args.data(), 4), 2);
        EXPECT_EQ(args[0], 16256u);
        // The caller's count is passed on unchanged, even when it is 8 and the ring has only 6
        // slots.
        EXPECT_EQ(args[1], c.count);
        EXPECT_EQ(TP(plugin, TpGetLockCount)(), locks + 1);
        EXPECT_EQ(TP(plugin, TpGetUnlockCount)(), unlocks + 1);
    }
}

TEST_F(AddressList, RingsLargerThanTheCallersListAreRefused)
{
    // Port list: the ring needs Frames + 1 entries.
    Camera(19, 0, 1, 5, 1);
    PortBlocks({1, 2, 3, 4, 5, 6});
    std::vector<uint64_t> out(6, 0xAB);
    EXPECT_EQ(cam->GetAddressList(0, 5, out.data(), 0), ZR_ERROR_BUFFER_SMALL);
    EXPECT_EQ(out, std::vector<uint64_t>(6, 0xAB));
    EXPECT_EQ(cam->Active()->FirstFrameIdx, 1u);
    EXPECT_EQ(TP(plugin, TpGetLockCount)(), TP(plugin, TpGetUnlockCount)());
    // Computed ring: Frames entries.
    Camera(19, 1, 1, 5, 1);
    EXPECT_EQ(cam->GetAddressList(0, 4, out.data(), 0), ZR_ERROR_BUFFER_SMALL);
    EXPECT_EQ(out, std::vector<uint64_t>(6, 0xAB));
    EXPECT_EQ(cam->GetAddressList(0, 5, out.data(), 0), ZR_ERROR_NONE);
}

// Covers a failed port call, bad arguments, and types that have no address list.
TEST_F(AddressList, FailuresAndOtherTypes)
{
    Camera(19, 0, 1, 5, 1);
    TP(plugin, TpSetResult)("PoGetAddressList", 0);
    std::vector<uint64_t> out(8, 0xAB);
    EXPECT_EQ(cam->GetAddressList(0, 8, out.data(), 0), ZR_ERROR_HARDWARE);
    EXPECT_EQ(out, std::vector<uint64_t>(8, 0xAB));
    EXPECT_EQ(TP(plugin, TpGetLockCount)(), 1u);
    EXPECT_EQ(TP(plugin, TpGetUnlockCount)(), 1u);
    // The list is requested before the ring parameters, so when it fails they are not read at all.
    // The lock is released on this path too.
    EXPECT_EQ(Calls("PoGetPortParameter"), 0u);
    // The port call is still set to fail, so an argument error instead of a hardware error shows
    // that the arguments are checked first. The count limit is 1 << 24 = 16777216 entries, and one
    // more is refused.
    EXPECT_EQ(cam->GetAddressList(0, 8, nullptr, 0), ZR_ERROR_ARGUMENT);
    EXPECT_EQ(cam->GetAddressList(0, (1u << 24) + 1, out.data(), 1), ZR_ERROR_ARGUMENT);
    for (uint32_t type : {2u, 9u, 11u, 14u, 21u, 22u, 24u, 26u}) {
        SCOPED_TRACE(type);
        auto other = Bound({.type = type});
        TP(plugin, TpClearLog)();
        EXPECT_EQ(other->GetAddressList(0, 8, out.data(), 0), ZR_ERROR_NOT_SUPPORTED);
        // An empty log means the type is rejected before any plug-in call, and so before a lock is
        // taken.
        EXPECT_EQ(TP(plugin, TpGetLogCount)(), 0u);
    }
    EXPECT_EQ(out, std::vector<uint64_t>(8, 0xAB));
}

// ---------------------------------------------------------------------------
// Background index of type 21
// ---------------------------------------------------------------------------

TEST_F(Legacy, BackgroundIndexByWindowAndFrameRate)
{
    struct Case {
        uint32_t newDesign, hostCal, w, h, binning;
    };
    const Case kCases[] = {{0, 0, 1000, 1000, 0}, {0, 0, 1504, 1128, 0}, {0, 1, 512, 512, 0},
                           {0, 0, 320, 240, 1},   {1, 0, 1280, 1024, 0}, {1, 0, 700, 500, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " new design " << c.newDesign);
        auto cam = Bound({.type = 21, .newDesign = c.newDesign});
        cam->m_bHostCal = c.hostCal;
        _CAMERA_SETTINGS& a = *cam->Active();
        a.Binning = c.binning;
        a.RoiWidth = c.w;
        a.RoiHeight = c.h;
        // The window class and its offsets are those of the smallest predefined window.
        uint32_t wantOff = 0, wantExtra = 0;
        // The window is scaled back to sensor pixels before the lookup. With binning 1, a 320 x
        // 240 frame is looked up as 640 x 480.
        const uint32_t b = c.binning + 1;
        const uint32_t cls = KdROIIndexEx(c.newDesign, c.hostCal, c.w * b, c.h * b, wantOff, wantExtra);
        ASSERT_NE(cls, kKdNoROI);
        const uint32_t minNs = cam->ComputeMinPeriod(&a, 0);
        ASSERT_GT(minNs, 0u);
        // M is the highest whole frame rate the settings allow. The division rounds down, so a
        // period computed back from M is not shorter than the minimum period.
        const int32_t M = int32_t(1000000000u / minNs);
        const uint32_t clock = cam->ClockHz(), div = cam->StepClocks();
        // Turns a rate into a period in steps, as the settings hold it, and asks for the index.
        // The offsets start at 99 so that a call which fails to write them is noticed; they depend
        // on the window only and must be the same at each rate.
        auto index = [&](int32_t rate) {
            uint32_t off = 99, extra = 99;
            const uint32_t steps = NS2Steps(clock, div, 1000000000u / uint32_t(rate));
            const uint32_t i = cam->ComputeBackgroundIndex(steps, 0, off, extra);
            EXPECT_EQ(off, wantOff);
            EXPECT_EQ(extra, wantExtra);
            return i;
        };
        // The classes are three indices apart. On top of that the new design adds 6, 3 or 0 from
        // the fastest band down, and the old design 2, 1 or 0.
        const uint32_t base = 3 * cls;
        if (c.newDesign) {
            EXPECT_EQ(index(M), base + 6);
            EXPECT_EQ(index(M * 87 / 100), base + 3);
            EXPECT_EQ(index(M * 3 / 4), base);
        } else {
            EXPECT_EQ(index(M), base + 2);
            // On the old design the middle band lies between 80 percent of M and M - 50, and the
            // probe is its midpoint: for M = 1000 that is (950 + 800) / 2 = 875. For slow cameras
            // the band vanishes, as with M = 200 where 150 is below 160, so the check is skipped.
            // The margin of 4 absorbs integer rounding.
            if (M - 50 > M * 8 / 10 + 4) {
                EXPECT_EQ(index((M - 50 + M * 8 / 10) / 2), base + 1);
            }
            EXPECT_EQ(index(M * 3 / 4), base);
        }
    }
}

TEST_F(Legacy, BackgroundIndexOfAFrameBeyondTheSensor)
{
    // No predefined window holds it: the full-sensor class, no offsets.
    for (uint32_t nd : {0u, 1u}) {
        auto cam = Bound({.type = 21, .newDesign = nd});
        _CAMERA_SETTINGS& a = *cam->Active();
        a.Binning = 0;
        a.RoiWidth = 2000;
        a.RoiHeight = 1200;
        uint32_t off = 7, extra = 7;
        // The full-sensor class is 0, so only the band part of the index remains: at most 6 on the
        // new design and 2 on the old. The default period is not tied to a band here, hence an
        // upper bound and not an exact value.
        EXPECT_LE(cam->ComputeBackgroundIndex(a.PeriodSteps, 0, off, extra), nd ? 6u : 2u);
        EXPECT_EQ(off, 0u);
        EXPECT_EQ(extra, 0u);
    }
}

} // namespace
