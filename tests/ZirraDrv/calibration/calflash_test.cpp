// Calibration file copies between the host and the camera's flash, through the scriptable
// test plug-in: the older families' descriptor chain (block positions and contents, marker
// block, blank and missing images, abort), and the K family's 2048-byte image transfer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CalFile.h"
#include "WriteFixture.h"

namespace {

// All but the last test drive a camera object's CopyFileToFlash and CopyFileFromFlash against a
// plug-in that logs the calls it receives and hands out queued answers, then check both that log
// and the calibration file on the host. The fixture gives each test its own HOME, so that
// WriteCal, ReadCal and the camera's copy meet at one file, named after kSerial. A read test
// queues its blocks beforehand, in the order the copy will ask for them. The last test leaves the
// flash aside and loads a written file into the camera's buffers.
constexpr uint32_t kSerial = 123456789;

class CalFlash : public BoundCamera {
protected:
  void SetUp() override
  {
    BoundCamera::SetUp();
    char tmpl[] = "/tmp/calflashXXXXXX";
    // mkdtemp replaces the XXXXXX in place, which is why the template is a writable array and not
    // a pointer to a literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_home = tmpl;
    m_oldHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", m_home.c_str(), 1);
    // WriteCal opens an ofstream, which creates a file but not a missing folder, so the folder has
    // to exist before the first write.
    mkdir((m_home + "/Documents").c_str(), 0755);
  }
  void TearDown() override
  {
    setenv("HOME", m_oldHome.c_str(), 1);
    (void)!system(("rm -rf '" + m_home + "'").c_str());
    BoundCamera::TearDown();
  }
  std::unique_ptr<CKvnCamera> Camera(uint32_t type, uint32_t giga = 1, uint32_t cfw = 50)
  {
    auto cam = Bound({.type = type, .newDesign = 0, .cfw = cfw, .giga = giga, .link = 0});
    // Has to be the serial that CalPath uses; otherwise the camera would look for another file
    // than the one the test wrote.
    cam->m_EnumItem.SerialNumber = kSerial;
    // Drops whatever binding the camera logged, so that the call indexes given to Args and DataOf
    // count from the test's own first call.
    TP(plugin, TpClearLog)();
    return cam;
  }
  std::string CalPath()
  {
    char p[kCalPathBytes];
    CreateFileName(kSerial, p, sizeof p, 1);
    return p;
  }
  std::vector<uint8_t> Content(size_t n)
  {
    std::vector<uint8_t> d(n);
    // 7 is odd, so the pattern runs through all 256 byte values before it repeats: byte 0 is 3,
    // byte 36 is 255, byte 37 wraps to 6. Data shifted by a few bytes, such as a header counted
    // wrongly, therefore fails the comparison.
    for (size_t i = 0; i < n; ++i) d[i] = uint8_t(i * 7 + 3);
    return d;
  }
  void WriteCal(const std::vector<uint8_t>& d)
  {
    std::ofstream f(CalPath(), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
  }
  // A file that does not exist reads as an empty vector and raises no error, so comparing with
  // non-empty content also proves that the file is there.
  std::vector<uint8_t> ReadCal()
  {
    std::ifstream f(CalPath(), std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
  }
  bool Exists(const std::string& p)
  {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }
  std::vector<uint32_t> Args(const char* name, uint32_t nth)
  {
    std::vector<uint32_t> a(TP_MAX_ARGS);
    const int n = TP(plugin, TpGetCallArgs)(name, nth, a.data(), TP_MAX_ARGS);
    // Cuts the buffer to the number of arguments reported. A negative result gives an empty
    // vector, which fails the caller's comparison instead of passing zeros off as arguments.
    a.resize(n < 0 ? 0 : n);
    return a;
  }
  // Takes the block by value because it is resized here: shorter data is padded with zeros, and an
  // empty vector becomes a block of zeros.
  void QueueBlock(std::vector<uint8_t> block, uint32_t size = 512)
  {
    block.resize(size);
    TP(plugin, TpQueueOutputData)("PoReadFlashMemoryBlocks", block.data(), size);
  }
  std::string m_home, m_oldHome;
};

struct Progress {
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  // Static, so that it fits a plain function pointer; the object arrives through the user argument
  // and must outlive the copy call.
  static void Fn(void* user, uint32_t step, uint32_t total)
  {
    static_cast<Progress*>(user)->calls.emplace_back(step, total);
  }
};

TEST_F(CalFlash, OlderFamilyImageLayoutAndReadBack)
{
  struct Case {
    size_t bytes;
    // Data blocks expected, the descriptor included. The descriptor block has 16 bytes of header
    // and room for 496 bytes of the file; each further block takes 512. So 1000 bytes leave 504
    // for one more block (2), 1100 leave 604 for two more (3), and 496 against 497 is the edge
    // where a second block becomes necessary.
    uint32_t blocks;
  } cases[] = {{1000, 2}, {1100, 3}, {496, 1}, {497, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto file = Content(c.bytes);
    WriteCal(file);
    auto cam = Camera(3);
    Progress pr;
    ASSERT_EQ(cam->CopyFileToFlash(&Progress::Fn, &pr), ZR_ERROR_NONE);
    // Marker at 0 (the plug-in's block 0 reads blank), descriptor at 8192, data from 8704.
    const uint32_t writes = TP(plugin, TpCountCalls)("PoWriteFlashMemoryBlocks");
    // The extra write is the marker block, which is not part of the descriptor's block count.
    ASSERT_EQ(writes, 1 + c.blocks);
    EXPECT_EQ(Args("PoWriteFlashMemoryBlocks", 0), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(DataOf("PoWriteFlashMemoryBlocks", 0)[0], 'K');
    EXPECT_EQ(Args("PoWriteFlashMemoryBlocks", 1), (std::vector<uint32_t>{8192, 1}));
    const auto desc = DataOf("PoWriteFlashMemoryBlocks", 1);
    ASSERT_EQ(desc.size(), 512u);
    uint32_t w[4];
    std::memcpy(w, desc.data(), 16);
    EXPECT_EQ(w[0], 1u);
    EXPECT_EQ(w[1], c.blocks);
    EXPECT_EQ(w[2], c.bytes);
    EXPECT_EQ(w[3], 0u);
    std::vector<uint8_t> image(desc.begin() + 16, desc.begin() + 16 + std::min<size_t>(496, c.bytes));
    std::vector<std::vector<uint8_t>> dataBlocks;
    for (uint32_t k = 1; k < c.blocks; ++k) {
      // Here the arguments are a byte address and a number of blocks. Data block k = 1 goes to
      // 8704, k = 2 to 9216, each in a call of its own.
      EXPECT_EQ(Args("PoWriteFlashMemoryBlocks", 1 + k), (std::vector<uint32_t>{8704 + 512 * (k - 1), 1}));
      const auto b = DataOf("PoWriteFlashMemoryBlocks", 1 + k);
      dataBlocks.push_back(b);
      // Takes only what is still missing from the file, so the padding of the last block stays
      // out: with 1100 bytes, 496 + 512 leave 92 to take from the third block.
      image.insert(image.end(), b.begin(), b.begin() + std::min<size_t>(512, c.bytes - image.size()));
    }
    EXPECT_EQ(image, file);
    // One report per block of the image; the marker write is not reported.
    ASSERT_EQ(pr.calls.size(), c.blocks);
    EXPECT_EQ(pr.calls.back(), std::make_pair(c.blocks, c.blocks));

    // Back again: block 0, the descriptor, then the data blocks.
    std::remove(CalPath().c_str());
    TP(plugin, TpClearLog)();
    QueueBlock({});
    QueueBlock(desc);
    for (const auto& b : dataBlocks) QueueBlock(b);
    ASSERT_EQ(cam->CopyFileFromFlash(nullptr, nullptr), ZR_ERROR_NONE);
    EXPECT_EQ(ReadCal(), file);
    EXPECT_FALSE(Exists(CalPath() + ".tmp"));
    TP(plugin, TpReset)();
  }
}

TEST_F(CalFlash, OlderFamilyRefusals)
{
  const auto file = Content(1100);
  // No gigabit board: 2 before anything is opened.
  auto none = Camera(3, 0);
  EXPECT_EQ(none->CopyFileToFlash(nullptr, nullptr), ZR_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(none->CopyFileFromFlash(nullptr, nullptr), ZR_ERROR_NOT_SUPPORTED);
  // The count is zero because Camera cleared the log, so even an open of the flash would show up
  // here.
  EXPECT_EQ(TP(plugin, TpGetLogCount)(), 0u);
  // No calibration file to send: 1.
  auto cam = Camera(3);
  // Has to run before WriteCal below, while the folder holds no calibration file yet.
  EXPECT_EQ(cam->CopyFileToFlash(nullptr, nullptr), ZR_ERROR_PORT);

  WriteCal(file);
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> blocks;
    ZR_ERROR result;
  };
  std::vector<uint8_t> blank(512, 0xFF), data(512, 0x11);
  // The 0x22 filler after the 16 header bytes doubles as the first 496 bytes of the image, which
  // is how the last check of this test tells descriptor data from block data.
  auto desc = [](uint32_t kind, uint32_t blocks, uint32_t len) {
    std::vector<uint8_t> b(512, 0x22);
    const uint32_t w[4] = {kind, blocks, len, 0};
    std::memcpy(b.data(), w, 16);
    return b;
  };
  // Every case starts with a zero block for the read of block 0. An image of 1100 bytes takes 3
  // blocks, so a count of 200 contradicts it. The length 0xFFFFFFF0 is chosen near the 32-bit
  // limit: adding the 16 header bytes in 32 bits would wrap to 0.
  const Case cases[] = {
      {"formatted flash without image", {{}, desc(0, 3, 1100)}, ZR_ERROR_NO_DATA},
      {"block count not matching the length", {{}, desc(1, 200, 1100)}, ZR_ERROR_NO_DATA},
      {"length beyond any image", {{}, desc(1, 3, 0xFFFFFFF0u)}, ZR_ERROR_NO_DATA},
      {"blank block three times", {{}, desc(1, 3, 1100), blank, blank, blank}, ZR_ERROR_ABORTED},
  };
  for (const Case& c : cases) {
    // Answers left over from one case must not be served to the next.
    TP(plugin, TpReset)();
    for (const auto& b : c.blocks) QueueBlock(b);
    EXPECT_EQ(cam->CopyFileFromFlash(nullptr, nullptr), c.result) << c.what;
    EXPECT_EQ(ReadCal(), file) << c.what << ": the host file stays";
    EXPECT_FALSE(Exists(CalPath() + ".tmp")) << c.what;
  }
  // A blank block read twice and then good is taken.
  TP(plugin, TpReset)();
  // 600 bytes are 496 from the descriptor and 104 from the one data block, so that block is asked
  // for three times and byte 496 is the first one it supplies.
  for (const auto& b : {std::vector<uint8_t>{}, desc(1, 2, 600), blank, blank, data}) QueueBlock(b);
  EXPECT_EQ(cam->CopyFileFromFlash(nullptr, nullptr), ZR_ERROR_NONE);
  auto got = ReadCal();
  ASSERT_EQ(got.size(), 600u);
  EXPECT_EQ(got[0], 0x22);
  EXPECT_EQ(got[496], 0x11);
}

TEST_F(CalFlash, AbortStopsAfterTheBlockInProgress)
{
  // 4000 bytes make 8 blocks (496, then 3504 in seven blocks), so stopping at the second report
  // leaves six unsent and cannot be mistaken for a normal end.
  WriteCal(Content(4000));
  auto cam = Camera(3);
  struct Ctx {
    CKvnCamera* cam;
    uint32_t calls = 0;
  } ctx{cam.get()};
  // Captures nothing, so that it converts to the plain callback pointer; camera and counter travel
  // in ctx. The abort flag is raised from inside the report, while the copy is still running.
  auto fn = [](void* u, uint32_t, uint32_t) {
    auto* c = static_cast<Ctx*>(u);
    if (++c->calls == 2) c->cam->m_bAbortCal = 1;
  };
  EXPECT_EQ(cam->CopyFileToFlash(fn, &ctx), ZR_ERROR_ABORTED);
  EXPECT_EQ(ctx.calls, 2u);
  // The flash must be closed on the abort path too, and only once.
  EXPECT_EQ(TP(plugin, TpCountCalls)("PoCloseFlashMemory"), 1u);
}

TEST_F(CalFlash, KFamilyImageInBlocksOf2048)
{
  // Type 9 of sub-model 0 with older firmware: no geometry or packing step.
  const auto file = Content(4097);
  WriteCal(file);
  auto cam = Camera(9, 1, 100);
  ASSERT_EQ(cam->CopyFileToFlash(nullptr, nullptr), ZR_ERROR_NONE);
  EXPECT_EQ(Args("PoOpenFlashMemory", 0), (std::vector<uint32_t>{0xFFFF0001u, 4097}));
  ASSERT_EQ(TP(plugin, TpCountCalls)("PoWriteFlashMemoryBlocks"), 3u);
  std::vector<uint8_t> sent;
  for (uint32_t i = 0; i < 3; ++i) {
    // Unlike the older families, the arguments here are a block index and a size in bytes.
    EXPECT_EQ(Args("PoWriteFlashMemoryBlocks", i), (std::vector<uint32_t>{i, 2048}));
    const auto b = DataOf("PoWriteFlashMemoryBlocks", i);
    ASSERT_EQ(b.size(), 2048u);
    sent.insert(sent.end(), b.begin(), b.end());
  }
  // Removes the 2047 bytes that fill up the third block; their content is not checked.
  sent.resize(4097);
  EXPECT_EQ(sent, file);

  // Back: the camera reports the length, blocks follow.
  std::remove(CalPath().c_str());
  TP(plugin, TpClearLog)();
  const uint32_t len = 4097;
  TP(plugin, TpSetOutput)("PoOpenFlashMemory", &len, 1);
  // The last round passes one byte and QueueBlock pads it, so the copy has to cut the file by the
  // reported length, not by whole blocks.
  for (uint32_t i = 0; i < 3; ++i)
    QueueBlock(std::vector<uint8_t>(file.begin() + 2048 * i, file.begin() + std::min<size_t>(4097, 2048 * (i + 1))),
               2048);
  ASSERT_EQ(cam->CopyFileFromFlash(nullptr, nullptr), ZR_ERROR_NONE);
  EXPECT_EQ(ReadCal(), file);
  EXPECT_FALSE(Exists(CalPath() + ".tmp"));

  // No image in the camera: 1, and the host file stays.
  const uint32_t zero = 0;
  TP(plugin, TpSetOutput)("PoOpenFlashMemory", &zero, 1);
  EXPECT_EQ(cam->CopyFileFromFlash(nullptr, nullptr), ZR_ERROR_PORT);
  EXPECT_EQ(ReadCal(), file);
}

// A block transfer that fails half-way is reported (1) and never costs the host its previous
// calibration file: the new file replaces it only when complete.
TEST_F(CalFlash, TransferFailingHalfWayKeepsThePreviousFile)
{
  const auto file = Content(5000);
  auto desc = [](uint32_t blocks, uint32_t len) {
    std::vector<uint8_t> b(512, 0x22);
    const uint32_t w[4] = {1, blocks, len, 0};
    std::memcpy(b.data(), w, 16);
    return b;
  };
  // The failure is scripted from the progress report of block failAfter, so the blocks before
  // it go through as a healthy camera gives them.
  struct Inject {
    tp::Plugin* plugin;
    const char* po;
    uint32_t failAfter, reports = 0;
    static void Fn(void* u, uint32_t, uint32_t)
    {
      auto* i = static_cast<Inject*>(u);
      // Compared with ==, so the failure is queued once, for the next transfer only. If the copy
      // carried on after it, the later transfers would succeed and raise the count checked below.
      if (++i->reports == i->failAfter) TP((*i->plugin), TpQueueResult)(i->po, 0);
    }
  };
  struct Case {
    const char* what;
    uint32_t type;
    bool toCamera;
    uint32_t failAfter;   // progress report after which the next block transfer fails
    uint32_t transfers;   // block transfers made in all (the failing one included)
  } cases[] = {
      {"older family, reading the second data block", 3, false, 2, 4},
      {"older family, reading the first data block", 3, false, 1, 3},
      {"older family, writing the second data block", 3, true, 2, 4},
      {"K family, reading the second block", 9, false, 1, 2},
      {"K family, writing the second block", 9, true, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteCal(file);
    auto cam = Camera(c.type, 1, c.type == 9 ? 100 : 50);
    // Clears the previous case's calls and leftover answers; the transfer and close counts below
    // assume a start from zero.
    TP(plugin, TpReset)();
    const char* po = c.toCamera ? "PoWriteFlashMemoryBlocks" : "PoReadFlashMemoryBlocks";
    if (!c.toCamera) {
      if (c.type == 3) {
        // A length of 2000 gives 4 blocks: 496 bytes in the descriptor and 1504 in three data
        // blocks, so both failing reads lie inside a consistent image.
        for (const auto& b : {std::vector<uint8_t>{}, desc(4, 2000), std::vector<uint8_t>(512, 0x11),
                              std::vector<uint8_t>(512, 0x12), std::vector<uint8_t>(512, 0x13)})
          QueueBlock(b);
      } else {
        // Three blocks of 2048, so the failing second one is not the last. Their contents are not
        // scripted, because the copy never completes.
        const uint32_t len = 5000;
        TP(plugin, TpSetOutput)("PoOpenFlashMemory", &len, 1);
      }
    }
    Inject inj{&plugin, po, c.failAfter};
    const ZR_ERROR r = c.toCamera ? cam->CopyFileToFlash(&Inject::Fn, &inj) : cam->CopyFileFromFlash(&Inject::Fn, &inj);
    EXPECT_EQ(r, ZR_ERROR_PORT);
    EXPECT_EQ(TP(plugin, TpCountCalls)(po), c.transfers) << "nothing transferred after the failure";
    EXPECT_EQ(ReadCal(), file) << "the host file stays";
    EXPECT_FALSE(Exists(CalPath() + ".tmp"));
    EXPECT_FALSE(Exists(CalPath() + ".new"));
    EXPECT_EQ(TP(plugin, TpCountCalls)("PoCloseFlashMemory"), 1u);
  }
  // A K-family image that cannot be converted back leaves the host file as it was too.
  WriteCal(file);
  auto kd = Bound({.type = 28, .newDesign = 1, .cfw = 147, .giga = 1, .link = 0});
  kd->m_EnumItem.SerialNumber = kSerial;
  TP(plugin, TpReset)();
  std::vector<uint8_t> junk(2048, 0);
  std::memcpy(junk.data(), "KVN-CCF", 7);
  // The words are id, total bytes, item count, bytes per item and bits. Header, entry and data
  // fill the block exactly (16 + 32 + 2000 = 2048), so the transfer itself succeeds. But 2000
  // bytes hold only 205 pixels of 78 bits, so the conversion has to fail.
  const uint32_t entry[8] = {15, 2000, 1, 2000, 78, 0, 0, 0};  // a packed section cut short
  std::memcpy(junk.data() + 16, entry, sizeof entry);
  const uint32_t len = 2048;
  TP(plugin, TpSetOutput)("PoOpenFlashMemory", &len, 1);
  QueueBlock(junk, 2048);
  EXPECT_EQ(kd->CopyFileFromFlash(nullptr, nullptr), ZR_ERROR_PORT);
  EXPECT_EQ(ReadCal(), file);
  EXPECT_FALSE(Exists(CalPath() + ".new"));
  EXPECT_FALSE(Exists(CalPath() + ".tmp.tmp"));
}

// A new-design type 28 camera holding its own calibration (firmware 147): the host file is
// converted to the 1024 x 1024 camera geometry, packed, sent; reading it back gives the host
// file again, and no temporary file is left.
TEST_F(CalFlash, KFamilyGeometryAndPackingBothWays)
{
  const uint32_t inW = 1016, inH = 1016, px = inW * inH;
  // Appends a word low byte first: 28 becomes 1C 00 00 00.
  auto put = [](std::vector<uint8_t>& f, uint32_t v) {
    for (int i = 0; i < 4; ++i) f.push_back(uint8_t(v >> (8 * i)));
  };
  // Eight bytes for the seven-character tag and its zero; the two words that follow complete the
  // 16-byte file header.
  std::vector<uint8_t> host(8, 0);
  std::memcpy(host.data(), "KVN-CCF", 7);
  put(host, 28);
  put(host, 1);
  // Appends one section: an entry of eight words, then count items. value(k, p) gives the sample
  // of pixel p in item k. With p1 equal to 10 the samples are packed to ten bits, so they must
  // stay below 1024; otherwise they go in as 16-bit words.
  auto section = [&](uint32_t id, uint32_t count, uint32_t item, uint32_t p1, auto value) {
    for (uint32_t w : {id, count * item, count, item, p1, 0u, 0u, 0u}) put(host, w);
    for (uint32_t k = 0; k < count; ++k) {
      std::vector<uint16_t> v(px);
      for (uint32_t p = 0; p < px; ++p) v[p] = value(k, p);
      if (p1 == 10) {
        std::vector<uint8_t> b(item + 8, 0);
        CompressShortParamBuff(v.data(), reinterpret_cast<uint16_t*>(b.data()), int(px), 10);
        host.insert(host.end(), b.begin(), b.begin() + item);
      } else {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(v.data());
        host.insert(host.end(), b, b + item);
      }
    }
  };
  // Bytes of one packed frame: 1016 pixels of 10 bits are 1270 bytes a row, 1290320 in all.
  const uint32_t t10 = inH * (inW * 10 / 8);
  section(1, 1, t10, 10, [](uint32_t, uint32_t p) { return uint16_t(p % 1021); });
  section(6, 2, t10, 10, [](uint32_t k, uint32_t p) { return uint16_t((p * 3 + k * 100) % 1024); });
  section(7, 3, px * 2, 16, [](uint32_t k, uint32_t p) { return uint16_t(1024 + (p + k) % 3000); });
  WriteCal(host);

  auto cam = Bound({.type = 28, .newDesign = 1, .cfw = 147, .giga = 1, .link = 0});
  cam->m_EnumItem.SerialNumber = kSerial;
  cam->m_bHostCal = 0;
  TP(plugin, TpClearLog)();
  ASSERT_EQ(cam->CopyFileToFlash(nullptr, nullptr), ZR_ERROR_NONE);
  const auto open = Args("PoOpenFlashMemory", 0);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0], 0xFFFF0001u);
  const uint32_t len = open[1];
  // Header, then the packed multi-point section: 1024 x 1024 pixels of 78 bits.
  const uint32_t rec = (78u * 1024 * 1024 + 7) / 8;
  EXPECT_EQ(len, 16 + 32 + rec + 32 + 4 + 32 + 16);
  // The packed record is 10223616 bytes, exactly 4992 blocks; the other 132 bytes of the image
  // need one more, so 4993.
  const uint32_t blocks = (len + 2047) / 2048;
  ASSERT_EQ(TP(plugin, TpCountCalls)("PoWriteFlashMemoryBlocks"), blocks);
  const auto first = DataOf("PoWriteFlashMemoryBlocks", 0);
  ASSERT_EQ(first.size(), 2048u);
  // Byte 16 follows the file header and is the low byte of the first section's id, here the packed
  // section.
  EXPECT_EQ(first[16], 15);
  EXPECT_FALSE(Exists(CalPath() + ".tmp"));
  EXPECT_FALSE(Exists(CalPath() + ".tmp.tmp"));
  EXPECT_EQ(ReadCal(), host) << "the host file is not changed by the copy";

  // The camera's image is the plug-in's record of what was sent.
  std::vector<std::vector<uint8_t>> sent;
  // Copied out before the plug-in is reset below, since these blocks are then queued as the
  // camera's answers.
  for (uint32_t i = 0; i < blocks; ++i) sent.push_back(DataOf("PoWriteFlashMemoryBlocks", i));
  std::remove(CalPath().c_str());
  TP(plugin, TpReset)();
  TP(plugin, TpSetOutput)("PoOpenFlashMemory", &len, 1);
  for (const auto& b : sent) QueueBlock(b, 2048);
  ASSERT_EQ(cam->CopyFileFromFlash(nullptr, nullptr), ZR_ERROR_NONE);
  EXPECT_TRUE(ReadCal() == host);
  EXPECT_FALSE(Exists(CalPath() + ".tmp"));
  EXPECT_FALSE(Exists(CalPath() + ".tmp.tmp"));
}

// A written calibration file reloads into the camera's buffers exactly: stored frames in
// their slots, the stored ones repeated over the remaining slots.
TEST_F(CalFlash, CalibrationFileReloadsIntoTheBuffers)
{
  auto cam = Camera(4);
  ASSERT_EQ(cam->AllocCalibrationBuffers(), 1);
  // Different units: F counts bytes, N counts 16-bit elements, hence the 2 * N wherever
  // coefficient bytes are meant.
  const uint64_t F = cam->CalNoiseFrameBytes(), N = cam->CalCoeffFrameElements();
  ASSERT_GT(F, 0u);
  ASSERT_NE(cam->m_apNoise[7], nullptr);
  ASSERT_NE(cam->m_apCoeff[1], nullptr);
  // Each frame starts at another value (0, 17, 34), so a frame loaded into the wrong slot is
  // noticed.
  std::vector<std::vector<uint8_t>> noise(3, std::vector<uint8_t>(F));
  for (uint32_t f = 0; f < 3; ++f)
    for (uint64_t i = 0; i < F; ++i) noise[f][i] = uint8_t(i * 5 + f * 17);
  std::vector<std::vector<uint16_t>> coeff(2, std::vector<uint16_t>(N));
  for (uint32_t f = 0; f < 2; ++f)
    for (uint64_t i = 0; i < N; ++i) coeff[f][i] = uint16_t(900 + (i + f * 3) % 300);
  uint16_t* np[3] = {reinterpret_cast<uint16_t*>(noise[0].data()), reinterpret_cast<uint16_t*>(noise[1].data()),
                     reinterpret_cast<uint16_t*>(noise[2].data())};
  uint16_t* cp[2] = {coeff[0].data(), coeff[1].data()};
  ASSERT_EQ(WriteCamCfgFile(kSerial, 4, 0, DIR_NOISE, np, 3, uint32_t(F), 0, nullptr), 1);
  // Writes to the same file as the call before and must leave its noise section in place, as the
  // load below expects both.
  ASSERT_EQ(WriteCamCfgFile(kSerial, 4, 0, DIR_COEFF, cp, 2, uint32_t(2 * N), 16, nullptr), 1);
  ASSERT_EQ(cam->LoadCalibrationFile(), ZR_ERROR_NONE);
  // Three stored frames over eight slots: 0, 1, 2, 0, 1, 2, 0, 1.
  for (uint32_t i = 0; i < 8; ++i)
    EXPECT_EQ(std::memcmp(cam->m_apNoise[i], noise[i % 3].data(), F), 0) << "noise slot " << i;
  for (uint32_t i = 0; i < 2; ++i)
    EXPECT_EQ(std::memcmp(cam->m_apCoeff[i], coeff[i].data(), 2 * N), 0) << "coefficient slot " << i;
  // Without a file the buffers return to their presets.
  std::remove(CalPath().c_str());
  ASSERT_EQ(cam->LoadCalibrationFile(), ZR_ERROR_NONE);
  // The last element is checked so that a preset filling only part of the buffer would fail; 1024
  // is unit gain.
  EXPECT_EQ(cam->m_apNoise[5][F - 1], 0);
  EXPECT_EQ(cam->m_apCoeff[1][N - 1], 1024);
  cam->FreeCameraBuffers();
}

} // namespace
