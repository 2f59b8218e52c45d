// Tests of CRawPort, the RAW virtual camera, in-process over generated recordings: the
// folder scan (nesting, capacity, known names, folders that are not recordings, link loops),
// single look-up, open and every frame read back for each variant, segment addressing and a
// failed segment switch, memory-size bands, answers from the stored settings, firmware and
// vendor records, the look-up table and sensor registers, the calibration file, and a table
// of truncated and crafted recordings that must fail cleanly.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "GbitProto.h"
#include "RawGen.h"
#include "RawPort.h"
#include "rawfile.h"

namespace {

// The root folder is static in CRawPort and shared by all ports of the process, so each test sets
// its own temporary folder and TearDown calls LinkInit again before the folder is deleted.
struct RawPortTest : ::testing::Test {
  std::string root;
  void SetUp() override {
    root = rawgen::TempFolder("rawport");
    ASSERT_FALSE(root.empty());
    CRawPort::LinkInit(0, 0, root.c_str());
  }
  void TearDown() override {
    CRawPort::LinkInit(0, 0, nullptr);
    rawgen::RemoveTree(root);
  }
  // The recipe is taken by value because its folder is overwritten here. A failed write is
  // recorded with EXPECT, so the test carries on with whatever the generator filled in.
  rawgen::Recording Make(const std::string& name, rawgen::Recipe recipe = {}) {
    recipe.folder = root + "/" + name;
    rawgen::Recording rec;
    std::string error;
    EXPECT_TRUE(rawgen::Write(recipe, &rec, &error)) << error;
    return rec;
  }
  // Everything but the name stays zero, and snprintf cuts a name that is too long for the field,
  // keeping its terminator.
  static _ZR_ENUMITEMEX Named(const std::string& name) {
    _ZR_ENUMITEMEX item{};
    std::snprintf(item.Item.Name, sizeof item.Item.Name, "%s", name.c_str());
    return item;
  }
  // Looks a recording up by name and opens it, as the driver does.
  bool Open(CRawPort& port, const std::string& name) {
    _ZR_ENUMITEMEX item = Named(name);
    uint32_t count = 1;
    port.Enumerate(&item, &count, CRawPort::kKnownSingle);
    // After a failed look-up the item is rebuilt from the name, and the open is still attempted.
    // That way a refused recording also leaves its error number in the port, which the corruption
    // tests check.
    if (count != 1) item = Named(name);
    return port.Open(&item) != 0;
  }
  // Replaces the first occurrence only, and the new text may differ in length. A failed ASSERT
  // leaves this helper, not the test that called it, so the test goes on with the file unedited
  // but is marked as failed.
  static void Edit(const std::string& path, const std::string& from, const std::string& to) {
    std::vector<uint8_t> b;
    ASSERT_TRUE(rawgen::ReadWholeFile(path, &b));
    std::string t(b.begin(), b.end());
    const size_t at = t.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    t.replace(at, from.size(), to);
    ASSERT_TRUE(rawgen::WriteWholeFile(path, std::vector<uint8_t>(t.begin(), t.end())));
  }
};

// ---- scan and look-up -------------------------------------------------------------------------

TEST_F(RawPortTest, ScanListsNestedRecordingsOnlyOnce) {
  // The four recordings lie one to four folders deep; "day" holds both a recording and a further
  // folder, and the path to rec4 passes through folders without any recording.
  Make("rec1");
  Make("day/rec2");
  Make("day/deep/rec3");
  Make("empty/nothing/here/rec4");
  // A recording whose image file is missing is neither listed nor descended into.
  rawgen::Recording broken = Make("broken");
  // A complete recording inside the broken one. If the scan went into "broken" after rejecting it,
  // the count below would be 5 instead of 4.
  Make("broken/inner");
  ASSERT_EQ(0, unlink((broken.basePath + ".raw").c_str()));
  // A link back up the tree is not followed.
  ASSERT_EQ(0, symlink(root.c_str(), (root + "/day/loop").c_str()));
  // A loose file is not a folder.
  ASSERT_TRUE(rawgen::WriteWholeFile(root + "/file.raw", {1, 2, 3}));

  // Room for 16 where 4 are expected, so that wrongly listed extras show up in the count instead
  // of being cut off.
  std::vector<_ZR_ENUMITEMEX> items(16);
  uint32_t count = items.size();
  CRawPort port;
  EXPECT_EQ(0, port.Enumerate(items.data(), &count, 0));
  ASSERT_EQ(count, 4u);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) {
    const _ZR_ENUMITEM& it = items[i].Item;
    names.push_back(it.Name);
    // Camera numbers follow the position in the list, starting at 0xF101.
    EXPECT_EQ(it.CameraID, 0xF101u + i);
    EXPECT_EQ(it.LinkType, 4u);
    EXPECT_EQ(it.FwVersion, 4u);
    EXPECT_EQ(it.InUse, 0u);
    EXPECT_EQ(it.CameraType, 22u);
    EXPECT_EQ(it.SerialNumber, 4711u);
    EXPECT_EQ(items[i].InterfaceMajor, 1);
    EXPECT_EQ(items[i].InterfaceMinor, 0);
  }
  // Sorted first, because the order in which a directory returns its entries is not defined.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"day/deep/rec3", "day/rec2", "empty/nothing/here/rec4", "rec1"}));

  // Known records stay in front; a known name in another case is not listed twice.
  items.assign(16, {});
  // The last argument of the next Enumerate, 1, is the number of records already filled in at the
  // front, while the count still carries the full capacity of 16. The result of 4 is this known
  // record plus the three others, and it keeps the spelling it was given.
  items[0] = Named("DAY/REC2");
  count = items.size();
  port.Enumerate(items.data(), &count, 1);
  EXPECT_EQ(count, 4u);
  EXPECT_STREQ(items[0].Item.Name, "DAY/REC2");
  // Starts at 1 because the known record stays as it was. Numbering still goes by position, so the
  // first new entry has 0xF102.
  for (uint32_t i = 1; i < count; ++i) {
    EXPECT_STRCASENE(items[i].Item.Name, "day/rec2");
    EXPECT_EQ(items[i].Item.CameraID, 0xF101u + i);
  }
}

// Five recordings meet a capacity of three. The array has a fourth item filled with 0xA5 as a
// guard, and any byte changed in it means a write past the capacity. A capacity of 0 must give 0
// as well.
TEST_F(RawPortTest, ScanNeverWritesPastTheCapacity) {
  for (const char* n : {"a/r1", "a/r2", "b/r3", "b/c/r4", "r5"}) Make(n);
  std::vector<_ZR_ENUMITEMEX> items(4);
  std::memset(&items[3], 0xA5, sizeof items[3]);
  uint32_t count = 3;
  CRawPort port;
  port.Enumerate(items.data(), &count, 0);
  EXPECT_EQ(count, 3u);
  for (size_t i = 0; i < sizeof items[3]; ++i)
    ASSERT_EQ(reinterpret_cast<const uint8_t*>(&items[3])[i], 0xA5) << i;
  count = 0;
  port.Enumerate(items.data(), &count, 0);
  EXPECT_EQ(count, 0u);
}

TEST_F(RawPortTest, SingleLookUpByNameAndRefusedNames) {
  Make("day/rec2");
  CRawPort port;
  _ZR_ENUMITEMEX item = Named("day/rec2");
  uint32_t count = 1;
  port.Enumerate(&item, &count, CRawPort::kKnownSingle);
  ASSERT_EQ(count, 1u);
  // A single look-up gives 0xF102, although a scan would number this lone recording 0xF101, so the
  // number does not tell a recording's place in the list.
  EXPECT_EQ(item.Item.CameraID, 0xF102u);
  EXPECT_STREQ(item.Item.Name, "day/rec2");
  EXPECT_EQ(item.Item.LinkType, 4u);
  EXPECT_EQ(item.InterfaceMajor, 1);

  // A recording outside the root, reached with "..", or by an absolute name, is not found.
  const std::string outside = rawgen::TempFolder("rawport_out");
  rawgen::Recipe recipe;
  recipe.folder = outside + "/rec";
  // A real, complete recording is written outside the root, so the refusals below come from the
  // form of the name and not from absent files.
  ASSERT_TRUE(rawgen::Write(recipe, nullptr));
  // Builds "../", the last part of the outside folder and "/rec". It reaches the recording as long
  // as both temporary folders have the same parent.
  const std::string up = "../" + outside.substr(outside.rfind('/') + 1) + "/rec";
  for (const std::string& name : {std::string("missing"), up, outside + "/rec", std::string("day\\rec2")}) {
    SCOPED_TRACE(name);
    item = Named(name);
    count = 1;
    port.Enumerate(&item, &count, CRawPort::kKnownSingle);
    EXPECT_EQ(count, 0u);
    // The item is rebuilt and a new port used, so the open depends on the name alone and the 4001
    // is its own error number.
    item = Named(name);
    CRawPort p2;
    EXPECT_EQ(p2.Open(&item), 0);
    EXPECT_EQ(p2.GetErrorCode(), 4001u);
  }
  rawgen::RemoveTree(outside);
}

// ---- frames -------------------------------------------------------------------------------------

struct Variant {
  // Also the folder of the recording and the suffix of the test name, so it must be unique and
  // made of letters, digits and underscores.
  const char* name;
  uint32_t depth;
  bool colour;
  // A perSegment of 0 means a single image file.
  uint32_t frames, perSegment, preTrigger, type, newDesign;
};
// The segmented rows end in a short file: 11 frames by 4 give 4, 4 and 3, 9 by 2 end with one
// frame, and 7 by 3 give 3, 3 and 1. The compressed rows are those with newDesign 0.
const Variant kVariants[] = {
    {"mono8", 8, false, 5, 0, 0, 22, 1},         {"mono12", 12, false, 5, 0, 2, 21, 1},
    {"bayer8", 8, true, 4, 0, 1, 24, 1},         {"bayer12", 12, true, 4, 0, 3, 22, 1},
    {"segments", 8, false, 11, 4, 5, 22, 1},     {"segments12", 12, true, 9, 2, 4, 32, 1},
    {"compressed", 8, false, 6, 0, 0, 19, 0},    {"compressed_segments", 10, false, 7, 3, 2, 18, 0},
};

// Joins the fixture with a parameter, so that each row of kVariants runs as a test of its own with
// its own root folder.
class RawPortVariants : public RawPortTest, public ::testing::WithParamInterface<Variant> {};

// Writes the recording a row describes, checks what the port reports about it against the
// generator's record, and then reads every frame twice, comparing bytes, length and current
// segment.
TEST_P(RawPortVariants, EveryFrameReadsBackEqual) {
  const Variant& v = GetParam();
  rawgen::Recipe recipe;
  recipe.depth = v.depth;
  recipe.colour = v.colour;
  recipe.frameCount = v.frames;
  recipe.framesPerSegment = v.perSegment;
  recipe.preTrigger = v.preTrigger;
  recipe.cameraType = v.type;
  recipe.newDesign = v.newDesign;
  const rawgen::Recording rec = Make(v.name, recipe);
  CRawPort port;
  ASSERT_TRUE(Open(port, v.name));
  // Whether a recording is compressed or split is taken from the generator's result, not repeated
  // as a column in the table.
  EXPECT_EQ(port.Compressed(), rec.compressed);
  EXPECT_EQ(port.Segmented(), rec.split);
  EXPECT_EQ(port.CameraFile().Settings.Frames, v.frames);
  EXPECT_EQ(port.CameraFile().Settings.PreTrig, v.preTrigger);
  uint32_t frames = 0;
  ASSERT_TRUE(port.GetTotRecFrames(&frames));
  EXPECT_EQ(frames, v.frames);

  // Forwards, then backwards so that every segment switch is taken both ways.
  std::vector<uint32_t> order;
  for (uint32_t k = 0; k < v.frames; ++k) order.push_back(k);
  // The test comes before the decrement, so the body sees frames - 1 down to 0 and the unsigned
  // counter ends the loop correctly at zero.
  for (uint32_t k = v.frames; k-- > 0;) order.push_back(k);
  for (uint32_t k : order) {
    SCOPED_TRACE("frame " + std::to_string(k));
    const auto& frame = rec.frames[k];
    // The slot stride is fixed even where stored frames differ in length. The product is made in
    // 64 bits, then split into the two address halves.
    const uint64_t address = uint64_t(k) * rec.slotSize;
    // Sixteen spare bytes of 0xEE follow the frame; the first of them is checked below to catch a
    // read that writes too far.
    std::vector<uint8_t> got(frame.size() + 16, 0xEE);
    uint32_t received = 99;
    ASSERT_EQ(0, port.ReadImage(static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32), k,
                                got.data(), frame.size(), 0, 0, &received));
    EXPECT_EQ(received, frame.size());
    EXPECT_EQ(0, std::memcmp(got.data(), frame.data(), frame.size()));
    EXPECT_EQ(got[frame.size()], 0xEE);
    // The guard also keeps the division away from rows whose perSegment is 0. With 4 frames per
    // segment, frame 10 must come from segment 2.
    if (rec.split) {
      EXPECT_EQ(port.CurrentSegment(), int32_t(k / v.perSegment));
    }
  }
  port.Close();
}

INSTANTIATE_TEST_SUITE_P(Generated, RawPortVariants, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RawPortTest, SegmentAddressingAndFailedSwitch) {
  // Hand-made: frame size 1000, 10 frames per segment, three segment files with distinct bytes.
  const std::string dir = root + "/seg";
  // Built by hand so that every byte is known in advance. The file header stands in the first
  // segment only; the other two start directly with frame data.
  ASSERT_TRUE(rawgen::MakeFolders(dir));
  _RAW_FILE_HEADER h;
  _ZR_ENUMITEM item{};
  item.CameraType = 22;
  item.NewDesign = 1;
  _CAMERA_FILE cf{};
  BuildRawFileHeader(h, item, cf, 0, 0, 0, nullptr, nullptr);
  for (int s = 0; s < 3; ++s) {
    std::vector<uint8_t> b;
    if (s == 0) b.assign(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + sizeof h);
    // The bytes lie in 0 to 76, 80 to 156 and 160 to 236 for the three segments, so a single byte
    // tells which file it came from.
    for (int i = 0; i < 10000; ++i) b.push_back(static_cast<uint8_t>(s * 80 + i % 77));
    char name[64];
    std::snprintf(name, sizeof name, "/Image.%02d.raw", s);
    ASSERT_TRUE(rawgen::WriteWholeFile(dir + name, b));
  }
  // Declares a 4096-byte header and 30 frames of 1000 bytes, 10 to a segment, so one segment
  // covers 10000 address bytes.
  ASSERT_EQ(1, InitRawXMLFile((dir + "/Image").c_str(), 4096, 1000, 30, 10, 8, 0));

  CRawPort port;
  ASSERT_TRUE(Open(port, "seg"));
  ASSERT_TRUE(port.Segmented());
  uint8_t got[4];
  // 25000 divided by 10000 is segment 2 with 5000 left over. 5000 % 77 is 72, so the first byte
  // must be 160 + 72 = 232.
  ASSERT_EQ(0, port.ReadImage(25000, 0, 0, got, 4, 0, 0, nullptr));
  EXPECT_EQ(port.CurrentSegment(), 2);
  EXPECT_EQ(got[0], 2 * 80 + 5000 % 77);
  // Going back to segment 0, offset 3000 must be counted from the end of the header; 3000 % 77
  // gives 74.
  ASSERT_EQ(0, port.ReadImage(3000, 0, 0, got, 4, 0, 0, nullptr));
  EXPECT_EQ(port.CurrentSegment(), 0);
  EXPECT_EQ(got[0], 3000 % 77);

  // A missing segment file: 4002 returned, no file open, the stored error number unchanged.
  ASSERT_EQ(0, unlink((dir + "/Image.01.raw").c_str()));
  // Starts at 7 to prove that a failed read writes a count of 0. Address 12000 lies in segment 1,
  // so the read has to leave the open segment 0.
  uint32_t received = 7;
  EXPECT_EQ(4002, port.ReadImage(12000, 0, 0, got, 4, 0, 0, &received));
  EXPECT_EQ(received, 0u);
  EXPECT_EQ(port.CurrentSegment(), -1);
  // Unlike the short read further down, a failed switch is reported through the return value
  // alone.
  EXPECT_EQ(port.GetErrorCode(), 0u);
  // The next read of any segment reopens a file.
  ASSERT_EQ(0, port.ReadImage(3000, 0, 0, got, 4, 0, 0, nullptr));
  EXPECT_EQ(port.CurrentSegment(), 0);
  // A read past the end of a segment file is short: 4002 stored and returned.
  EXPECT_EQ(4002, port.ReadImage(9998, 0, 0, got, 4, 0, 0, nullptr));
  EXPECT_EQ(port.GetErrorCode(), 4002u);
}

// The root given again while a recording reads (a further reader of the same recording being
// opened) never shows the reading one a root half written: every segment switch finds its file.
TEST_F(RawPortTest, SegmentSwitchesWhileTheSameRootIsGivenAgain) {
  // Twelve frames by 3 make four segments; frame 0 is in the first and frame 11 in the last.
  rawgen::Recipe recipe;
  recipe.frameCount = 12;
  recipe.framesPerSegment = 3;
  const rawgen::Recording rec = Make("segs", recipe);
  ASSERT_TRUE(rec.split);
  CRawPort port;
  ASSERT_TRUE(Open(port, "segs"));
  // Ends the loop of the second thread. It is atomic because both threads use it without a lock.
  std::atomic<bool> done{false};
  std::thread again([&] {
    while (!done) CRawPort::LinkInit(0, 0, root.c_str());
  });
  // Failures are counted instead of asserted inside the loop: an ASSERT would return while the
  // thread is still joinable, and destroying such a thread ends the process.
  int failed = 0;
  for (uint32_t round = 0; round < 400; ++round) {
    // The first and the last segment in turn: every read switches files.
    const uint32_t k = round % 2 ? 0 : 11;
    const auto& frame = rec.frames[k];
    std::vector<uint8_t> got(frame.size());
    const uint64_t address = uint64_t(k) * rec.slotSize;
    // A read that succeeds with bytes of another frame counts as a failure too.
    if (port.ReadImage(uint32_t(address), uint32_t(address >> 32), k, got.data(), uint32_t(frame.size()), 0, 0,
                       nullptr) != 0 ||
        got != frame)
      ++failed;
  }
  done = true;
  again.join();
  EXPECT_EQ(failed, 0);
  // However often the root was given, it ends in a single added slash.
  EXPECT_STREQ(CRawPort::RootFolder(), (root + "/").c_str());
}

TEST_F(RawPortTest, MemorySizeBands) {
  Make("m");
  const std::string xml = root + "/m/rawfile.xml";
  // A size exactly on a boundary belongs to the band above it: 0x3FFFFFFF bytes give 1 GiB, but
  // 0x40000000 give 2 GiB. Two frames of 0x80000000 make 4 GiB and so 8; in 32 bits that product
  // would wrap to 0. Nearly 128 GiB still gives 64 GiB, the largest value in the table.
  struct Case {
    uint32_t frameSize, frameCount;
    uint64_t memory;
  } const cases[] = {
      {0x40000001u, 1, 2ull << 30}, {0x40000000u, 1, 2ull << 30}, {0x3FFFFFFFu, 1, 1ull << 30},
      {0x80000000u, 2, 8ull << 30}, {0xFFFFFFFFu, 32, 64ull << 30}, {0xFFFFFFFFu, 4, 16ull << 30},
      {4096, 0, 1ull << 30},  // no count: the file's frame bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frameSize) + " x " + std::to_string(c.frameCount));
    // Rewrites the side file but leaves the small image file alone. The open must therefore accept
    // declared sizes far beyond the data, and the answer must come from the declared numbers
    // unless the count is 0.
    ASSERT_EQ(1, InitRawXMLFile((root + "/m/Image").c_str(), 4096, c.frameSize, c.frameCount,
                                c.frameCount, 8, 0));
    CRawPort port;
    ASSERT_TRUE(Open(port, "m"));
    uint32_t lo = 0, hi = 0;
    ASSERT_TRUE(port.ReadCameraInfo(1, &lo, &hi));
    EXPECT_EQ((uint64_t(hi) << 32) | lo, c.memory);
  }
  // A header with no frame data and no count: 16 GiB.
  std::vector<uint8_t> b;
  ASSERT_TRUE(rawgen::ReadWholeFile(root + "/m/Image.raw", &b));
  // Keeps exactly the 4096-byte header. With neither a count nor frame bytes to go by, the answer
  // is 16 GiB rather than the lowest band.
  b.resize(4096);
  ASSERT_TRUE(rawgen::WriteWholeFile(root + "/m/Image.raw", b));
  ASSERT_EQ(1, InitRawXMLFile((root + "/m/Image").c_str(), 4096, 0, 0, 0, 8, 0));
  CRawPort port;
  ASSERT_TRUE(Open(port, "m"));
  EXPECT_EQ(port.MemorySize(), 16ull << 30);
  uint32_t flash = 0;
  // The high half may be null for an item that fits one word. Item 2 is refused.
  ASSERT_TRUE(port.ReadCameraInfo(22, &flash, nullptr));
  EXPECT_EQ(flash, 128u);
  EXPECT_FALSE(port.ReadCameraInfo(2, &flash, nullptr));
}

// ---- answers from the stored recording ----------------------------------------------------------

TEST_F(RawPortTest, ParametersAnswerFromTheStoredSettings) {
  rawgen::Recipe recipe;
  // Fills the first 1024 bytes of the settings with words of 0x10000 plus their own offset, so a
  // returned value names the place it was read from. Fields that need a special value are set
  // after the fill, or it would overwrite them.
  recipe.editHeader = [](_RAW_FILE_HEADER& h) {
    uint8_t* s = reinterpret_cast<uint8_t*>(&h.CameraFile.Settings);
    for (uint32_t off = 0; off < 1024; off += 4) {
      const uint32_t v = 0x10000 + off;
      std::memcpy(s + off, &v, 4);
    }
    h.CameraFile.Settings.HdmiMode = 5;
    // The upper halves, 0x1234 and 0xABCD, must be dropped. Parameter 111 joins the low half of
    // Flip, shifted up by 16, with the low half of RotAngle: 0x00010090.
    h.CameraFile.Settings.RotAngle = 0x12340090;
    h.CameraFile.Settings.Flip = 0xABCD0001;
    h.CameraFile.Settings.Signature = 0;  // no shifted tail
  };
  recipe.frameCount = 3;
  recipe.preTrigger = 1;
  Make("p", recipe);
  CRawPort port;
  ASSERT_TRUE(Open(port, "p"));
  // A value of 0x10000 + 392 means the word at offset 392. Small values cannot be the fill: 3 and
  // 1 for parameters 28 and 29 match the recipe's frame count and pre-trigger, and 5 for 41 is the
  // HdmiMode set above.
  struct Case {
    int parameter;
    int value;
  } const cases[] = {
      {0, 0x10000 + 392}, {1, 0x10000 + 4},   {2, 0x10000 + 32},  {21, 0x10000 + 24},
      {23, 0x10000 + 388}, {28, 3},           {29, 1},            {42, 0x10000 + 536},
      {43, 0x10000 + 36}, {71, 0x10000 + 784}, {97, 0x10000 + 812}, {113, 0x10000 + 940},
      {16, 0},            {41, 5},            {26, 0},            {49, 0},
      {55, 0},            {84, 1},            {85, 1},            {111, 0x00010090},
  };
  for (const Case& c : cases) {
    int value = -1;
    EXPECT_TRUE(port.GetParameter(c.parameter, value)) << c.parameter;
    EXPECT_EQ(value, c.value) << c.parameter;
  }
  // Planted after the successful calls and before the failing ones, because a successful call can
  // reset the number, as GetLatestFrameIndex does below.
  port.SetErrorCode(77);
  // Besides gaps in the numbering, the list tries values out of range at both ends, 500 and -1.
  for (int missing : {24, 47, 48, 51, 54, 78, 114, 500, -1}) {
    int value = -1;
    EXPECT_FALSE(port.GetParameter(missing, value)) << missing;
  }
  EXPECT_EQ(port.GetErrorCode(), 77u) << "failures keep the error number";
  uint32_t index = 0;
  ASSERT_TRUE(port.GetLatestFrameIndex(&index));
  // The same stored word that parameter 42 returned above.
  EXPECT_EQ(index, 0x10000u + 536);
  EXPECT_EQ(port.GetErrorCode(), 0u);
}

TEST_F(RawPortTest, HeaderVersionRulesAndFirmwareInformation) {
  // Current version with the settings signature two words late: the tail is rotated back.
  rawgen::Recipe recipe;
  recipe.editHeader = [](_RAW_FILE_HEADER& h) {
    uint8_t* s = reinterpret_cast<uint8_t*>(&h.CameraFile.Settings);
    // Each word from 784 to 928 holds its own offset, so its value shows where it stood before the
    // rotation. The signature then replaces the word at 928, two words after its proper place at
    // 920.
    for (uint32_t off = 784; off <= 928; off += 4) {
      const uint32_t v = off;
      std::memcpy(s + off, &v, 4);
    }
    const uint32_t sig = ZR_SETTINGS_SIGNATURE;
    std::memcpy(s + 928, &sig, 4);
    h.CameraFile.Super1024 = 1;
    h.CameraFile.FwInfo19Bit4 = 1;
  };
  Make("v4", recipe);
  CRawPort port;
  ASSERT_TRUE(Open(port, "v4"));
  const _CAMERA_SETTINGS& s = port.CameraFile().Settings;
  // Each word now comes from 8 bytes further on: Prop, at 784, holds 792 and GaussFlt, at 812,
  // holds 820. The two words pushed off the front, 784 and 788, reappear behind the signature in
  // the two ExpLimit fields.
  EXPECT_EQ(s.Prop, 792u);
  EXPECT_EQ(s.Signature, ZR_SETTINGS_SIGNATURE);
  EXPECT_EQ(s.ExpLimitLo, 784u);
  EXPECT_EQ(s.ExpLimitHi, 788u);
  EXPECT_EQ(s.GaussFlt, 812u + 8);
  uint8_t fw[128];
  ASSERT_TRUE(port.ReadFwInfo(fw, sizeof fw));
  EXPECT_EQ(gbit::GetLE32(fw, 0), 128u);
  EXPECT_EQ(gbit::GetLE32(fw, 28), 90000000u);
  EXPECT_EQ(gbit::GetLE32(fw, 32), 0x101u);
  // The generated block holds three times the index in each byte, so byte 10 is 30.
  EXPECT_EQ(fw[10], 30) << "firmware information taken from the header";
  EXPECT_EQ(fw[74] & 0x18, 0x10 | ((74 * 3) & 0x08));
  // 76 * 3 is 0xE4, which lacks bit 0x10, so that bit must have come from the flags set in the
  // header, while the neighbouring bit 0x20 is kept from the block.
  EXPECT_EQ(fw[76] & 0x30, 0x10 | ((76 * 3) & 0x20));

  // Version "1.00.01": no firmware block from the header, no rotation, GaussFlt cleared.
  rawgen::Recipe old = recipe;
  // Eight bytes include the terminating zero. The copied recipe keeps the same header edit, so the
  // version is the one difference between the recordings.
  std::memcpy(old.version, "1.00.01", 8);
  Make("v1", old);
  CRawPort p1;
  ASSERT_TRUE(Open(p1, "v1"));
  // 784 is the word's own offset, which shows that nothing was moved.
  EXPECT_EQ(p1.CameraFile().Settings.Prop, 784u);
  EXPECT_EQ(p1.CameraFile().Settings.GaussFlt, 0u);
  ASSERT_TRUE(p1.ReadFwInfo(fw, sizeof fw));
  // The record still has its length of 128, but byte 10 is 0 where the header's block would have
  // given 30.
  EXPECT_EQ(fw[10], 0);
  EXPECT_EQ(gbit::GetLE32(fw, 0), 128u);
  // "1.00.03" keeps GaussFlt.
  std::memcpy(old.version, "1.00.03", 8);
  Make("v3", old);
  CRawPort p3;
  ASSERT_TRUE(Open(p3, "v3"));
  // 812, not 820: the value is kept and not rotated either.
  EXPECT_EQ(p3.CameraFile().Settings.GaussFlt, 812u);
}

TEST_F(RawPortTest, VendorRecordFromTheCameraFile) {
  rawgen::Recipe recipe;
  recipe.colour = true;
  recipe.editHeader = [](_RAW_FILE_HEADER& h) {
    // Values above 16 bits show that the record takes the low half: 0x10000 + i arrives as i, and
    // 0x12345 as 0x2345.
    for (int i = 0; i < 40; ++i) h.CameraFile.VendorTable[i] = 0x10000 + i;
    h.CameraFile.IntReg1 = 0x777;
    h.CameraFile.VendorWord113 = 0x12345;
  };
  Make("vend", recipe);
  CRawPort port;
  ASSERT_TRUE(Open(port, "vend"));
  // Filled with 0xCC so that bytes the call does not write can be recognised afterwards.
  std::vector<uint8_t> v(504, 0xCC);
  ASSERT_TRUE(port.GetVendorInfo(v.data()));
  EXPECT_EQ(gbit::GetLE16(v.data(), 0), 504);
  EXPECT_EQ(0, std::memcmp(v.data() + 2, "VINF", 4));
  EXPECT_EQ(gbit::GetLE32(v.data(), 8), 4711u);
  EXPECT_EQ(v[12], 1);
  EXPECT_EQ(gbit::GetLE16(v.data(), 14), 3);
  EXPECT_EQ(gbit::GetLE16(v.data(), 16), 4);
  EXPECT_EQ(gbit::GetLE16(v.data(), 184), 9000);
  EXPECT_EQ(gbit::GetLE16(v.data(), 186), 2);
  EXPECT_EQ(gbit::GetLE16(v.data(), 188), 300);
  EXPECT_EQ(gbit::GetLE16(v.data(), 196), 15);
  EXPECT_EQ(gbit::GetLE16(v.data(), 200), 0x777);
  EXPECT_EQ(gbit::GetLE16(v.data(), 226), 0x2345);
  EXPECT_EQ(gbit::GetLE16(v.data(), 318), 0);
  // Entry 39 lies at 318 + 78 = 396 and ends before 398, so byte 400 must still hold the fill.
  EXPECT_EQ(gbit::GetLE16(v.data(), 318 + 2 * 39), 39);
  EXPECT_EQ(v[6], 0xCC) << "fields not named are left alone";
  EXPECT_EQ(v[400], 0xCC);
}

TEST_F(RawPortTest, LookupTableSensorRegistersAndStubs) {
  const rawgen::Recording rec = Make("lut");
  rawgen::Recipe noLut;
  // Gives a recording without a table, for the second half of the test.
  noLut.writeLut = false;
  Make("nolut", noLut);

  CRawPort port;
  ASSERT_TRUE(Open(port, "lut"));
  std::vector<uint16_t> t(4096);
  ASSERT_TRUE(port.ReadWriteLookupTable(0, t.data(), 4096));
  EXPECT_EQ(t, rec.lut);
  // Larger than the 256 register bytes: the request for 300 succeeds but is cut, and byte 256
  // keeps its 0xEE.
  uint8_t regs[300];
  std::memset(regs, 0xEE, sizeof regs);
  ASSERT_TRUE(port.ReadWriteSensorRegs(0, regs, sizeof regs));
  EXPECT_EQ(0, std::memcmp(regs, rec.header.SensorRegs, 256));
  EXPECT_EQ(regs[256], 0xEE);
  uint8_t mine[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  // The first argument selects writing with 1 and reading with 0. Written registers stay in the
  // port, so the shorter read that follows returns the new fourth byte, 6.
  ASSERT_TRUE(port.ReadWriteSensorRegs(1, mine, 8));
  ASSERT_TRUE(port.ReadWriteSensorRegs(0, regs, 4));
  EXPECT_EQ(regs[3], 6);
  uint32_t status = 0;
  EXPECT_TRUE(port.GetStatus2(&status));
  EXPECT_EQ(status, 0x10000u);
  uint16_t trash = 9;
  EXPECT_TRUE(port.GetBufferTrashSize(&trash));
  EXPECT_EQ(trash, 0);
  EXPECT_TRUE(port.Trigger()) << "commands succeed without a camera";
  EXPECT_EQ(port.Lock(100), 0) << "no port semaphore";

  CRawPort bare;
  ASSERT_TRUE(Open(bare, "nolut"));
  EXPECT_FALSE(bare.ReadWriteLookupTable(0, t.data(), 16)) << "no table yet";
  // A write of 5000 entries to a table of 4096 is accepted and creates the table the recording
  // lacked.
  std::vector<uint16_t> w(5000, 321);
  ASSERT_TRUE(bare.ReadWriteLookupTable(1, w.data(), 5000));
  // Cleared because it still holds the other recording's table; the last entry, 321, must come
  // from the read.
  std::fill(t.begin(), t.end(), 0);
  ASSERT_TRUE(bare.ReadWriteLookupTable(0, t.data(), 4096));
  EXPECT_EQ(t[4095], 321);
}

TEST_F(RawPortTest, CalibrationBuffersAndShortCalibrationFile) {
  rawgen::Recipe recipe;
  recipe.writeCal = true;
  const rawgen::Recording rec = Make("cal", recipe);
  CRawPort port;
  ASSERT_TRUE(Open(port, "cal"));
  // The request uses the padded section sizes, while the comparisons stop at the generated data.
  // The psc elements are two bytes wide, hence the doubled length.
  std::vector<uint8_t> a(rec.backgroundPadded), d(rec.pscPadded);
  ASSERT_TRUE(port.ReadBkgAndPSCBuffers(a.data(), nullptr, nullptr, a.size(), d.data(), nullptr,
                                        nullptr, d.size()));
  EXPECT_EQ(0, std::memcmp(a.data(), rec.background.data(), rec.background.size()));
  EXPECT_EQ(0, std::memcmp(d.data(), rec.psc.data(), rec.psc.size() * 2));

  // Five tables asked of a file that holds two sections: short, so a failure.
  std::vector<uint8_t> b(d.size()), c(d.size()), e(2 * d.size()), f(2 * d.size()), dd(2 * d.size());
  EXPECT_FALSE(port.ReadBkgAndPSCBuffers(a.data(), b.data(), c.data(), a.size(), dd.data(),
                                         e.data(), f.data(), d.size()));
  EXPECT_EQ(port.GetErrorCode(), 4002u);
  // Truncated file, then none at all.
  std::vector<uint8_t> file;
  ASSERT_TRUE(rawgen::ReadWholeFile(rec.basePath + ".cal", &file));
  // One missing byte at the end is enough: a section that cannot be filled completely is a
  // failure.
  file.resize(file.size() - 1);
  ASSERT_TRUE(rawgen::WriteWholeFile(rec.basePath + ".cal", file));
  EXPECT_FALSE(port.ReadBkgAndPSCBuffers(a.data(), nullptr, nullptr, a.size(), d.data(), nullptr,
                                         nullptr, d.size()));
  ASSERT_EQ(0, unlink((rec.basePath + ".cal").c_str()));
  EXPECT_FALSE(port.ReadBkgAndPSCBuffers(a.data(), nullptr, nullptr, a.size(), nullptr, nullptr,
                                         nullptr, 0));
}

// The files of a recording are opened without following a link: a recording whose side file,
// image file or calibration file is a link to a file outside its folder does not read it.
TEST_F(RawPortTest, LinksInARecordingAreNotFollowed) {
  rawgen::Recipe recipe;
  recipe.writeCal = true;
  const rawgen::Recording good = Make("good", recipe);
  // Cuts the folder and its slash off the base path, leaving the bare name of the calibration
  // file.
  const std::string calName = good.basePath.substr(good.folder.size() + 1) + ".cal";
  for (const std::string& file : {std::string("rawfile.xml"), good.imageFileName, calName}) {
    SCOPED_TRACE(file);
    const rawgen::Recording rec = Make("linked", recipe);
    // The target keeps its valid content, so nothing but the link can make the call fail. It stays
    // under the root, and removing the recording's folder does not touch it.
    const std::string outside = root + "/outside_" + file;
    // The real file moves out of the folder and a link to it takes its place.
    ASSERT_EQ(0, rename((rec.folder + "/" + file).c_str(), outside.c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), (rec.folder + "/" + file).c_str()));
    CRawPort port;
    // The side file and the image file are needed by the open, which must fail. A linked
    // calibration file goes unnoticed until the tables are asked for, so there the open succeeds
    // and the read fails.
    if (file == calName) {
      ASSERT_TRUE(Open(port, "linked"));
      std::vector<uint8_t> a(rec.backgroundPadded), d(rec.pscPadded);
      EXPECT_FALSE(port.ReadBkgAndPSCBuffers(a.data(), nullptr, nullptr, a.size(), d.data(), nullptr, nullptr,
                                             d.size()));
    } else {
      EXPECT_FALSE(Open(port, "linked"));
    }
    // The next round makes "linked" again, and no link may be left in it for the generator to
    // write through.
    rawgen::RemoveTree(rec.folder);
  }
  // The same files as plain files open.
  CRawPort port;
  EXPECT_TRUE(Open(port, "good"));
}

// A named pipe in place of a recording's side file or image file makes neither the scan nor
// the open wait for the pipe's other end: the scan leaves that recording out and the open
// fails. A call that still waits is let through the pipe after 10 s and fails the test.
TEST_F(RawPortTest, NamedPipesInARecordingFailAtOnce) {
  const rawgen::Recording good = Make("good");
  for (const std::string& file : {std::string("rawfile.xml"), good.imageFileName}) {
    SCOPED_TRACE(file);
    const rawgen::Recording rec = Make("piped");
    const std::string pipe = rec.folder + "/" + file;
    ASSERT_EQ(0, unlink(pipe.c_str()));
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    // Runs the call on its own thread and polls for up to 1000 times 10 ms. It returns true if the
    // call came back by itself. The thread is joined in either case, so the references the call
    // holds stay valid.
    auto released = [&](const std::function<void()>& call) {
      std::atomic<bool> done{false};
      std::thread t([&] {
        call();
        done = true;
      });
      for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Noted before the loop below, which ends with done set whether or not the call had been
      // waiting.
      const bool waited = !done;
      // Each open that waits is let through, however many the call makes.
      while (!done) {
        // Opened for reading and writing, a pipe has both ends on Linux, so this open does not
        // wait and it wakes an open that does.
        close(open(pipe.c_str(), O_RDWR | O_NONBLOCK));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      t.join();
      return !waited;
    };
    std::vector<_ZR_ENUMITEMEX> items(8);
    uint32_t count = items.size();
    CRawPort scan;
    EXPECT_TRUE(released([&] { scan.Enumerate(items.data(), &count, 0); })) << "the scan waited for the pipe";
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) names.push_back(items[i].Item.Name);
    EXPECT_EQ(names, std::vector<std::string>{"good"});
    CRawPort port;
    // Starts as true so that the check below depends on the open having really returned a failure.
    bool opened = true;
    EXPECT_TRUE(released([&] { opened = Open(port, "piped"); })) << "the open waited for the pipe";
    EXPECT_FALSE(opened);
    rawgen::RemoveTree(rec.folder);
  }
  CRawPort port;
  EXPECT_TRUE(Open(port, "good"));
}

// ---- truncated and crafted recordings ------------------------------------------------------------

struct Corruption {
  // Also the source of the test name, so it must stay unique after the conversion at the end of
  // the file.
  const char* what;
  // Selects camera type 19 with newDesign 0 for the recording that is then damaged.
  bool compressed;
  // Mutates the recording (folder, base path); returns false on a set-up failure.
  void (*apply)(const rawgen::Recording& rec, const std::string& root);
  // The expected result of the open. A refused recording must leave error 4001.
  bool opens;
  // Frames that must still read (the rest must give 4002); -1: all.
  int readable;
};

// Taking the smaller of the two sizes means the file is never made longer. A failed ASSERT in
// these helpers marks the test as failed but does not stop it.
void Truncate(const std::string& path, size_t keep) {
  std::vector<uint8_t> b;
  ASSERT_TRUE(rawgen::ReadWholeFile(path, &b));
  b.resize(std::min(keep, b.size()));
  ASSERT_TRUE(rawgen::WriteWholeFile(path, b));
}
// Overwrites four bytes in place and keeps the file size; the range check keeps the write inside
// the loaded bytes.
void Poke32(const std::string& path, size_t at, uint32_t v) {
  std::vector<uint8_t> b;
  ASSERT_TRUE(rawgen::ReadWholeFile(path, &b));
  ASSERT_LE(at + 4, b.size());
  std::memcpy(b.data() + at, &v, 4);
  ASSERT_TRUE(rawgen::WriteWholeFile(path, b));
}
// Low word first, matching the little-endian layout of a 64-bit field.
void Poke64(const std::string& path, size_t at, uint64_t v) {
  Poke32(path, at, static_cast<uint32_t>(v));
  Poke32(path, at + 4, static_cast<uint32_t>(v >> 32));
}
void Xml(const rawgen::Recording& rec, const std::string& from, const std::string& to) {
  RawPortTest::Edit(rec.folder + "/rawfile.xml", from, to);
}

// The two intact rows are controls: they show that the recipe itself opens and reads in full, so a
// failure in another row comes from its damage. The edits rely on the recipe's four frames, as in
// "<FrameCount>4<" and frame index 3.
const Corruption kCorruptions[] = {
    {"intact", false, [](const rawgen::Recording&, const std::string&) {}, true, -1},
    {"intact compressed", true, [](const rawgen::Recording&, const std::string&) {}, true, -1},
    {"image name climbs out of the folder", false,
     [](const rawgen::Recording& r, const std::string&) { Xml(r, "Image.raw", "../good/Image.raw"); }, false, 0},
    {"image name is absolute", false,
     [](const rawgen::Recording& r, const std::string& root) { Xml(r, "Image.raw", root + "/good/Image.raw"); },
     false, 0},
    {"calibration name climbs out", false,
     [](const rawgen::Recording& r, const std::string&) { Xml(r, "Image.cal", "../../etc/passwd"); }, false, 0},
    {"no rawfile.xml", false,
     [](const rawgen::Recording& r, const std::string&) { unlink((r.folder + "/rawfile.xml").c_str()); }, false, 0},
    {"wrong signature", false,
     [](const rawgen::Recording& r, const std::string&) { Xml(r, "V 2.00", "V 3.00"); }, false, 0},
    {"rawfile.xml is one huge line", false,
     [](const rawgen::Recording& r, const std::string&) {
       // 3 MiB without a line end, to test a reader that goes line by line.
       rawgen::WriteWholeFile(r.folder + "/rawfile.xml", std::vector<uint8_t>(3 << 20, 'x'));
     },
     false, 0},
    {"no image file", false,
     [](const rawgen::Recording& r, const std::string&) { unlink((r.basePath + ".raw").c_str()); }, false, 0},
    {"image file shorter than its header", false,
     [](const rawgen::Recording& r, const std::string&) { Truncate(r.basePath + ".raw", 100); }, false, 0},
    {"image file empty", false,
     [](const rawgen::Recording& r, const std::string&) { Truncate(r.basePath + ".raw", 0); }, false, 0},
    {"data offset past the file", false,
     [](const rawgen::Recording& r, const std::string&) { Poke64(r.basePath + ".raw", 3096, 1ull << 40); }, false, 0},
    {"data offset at the file's end", false,
     [](const rawgen::Recording& r, const std::string&) {
       // An offset equal to the file size leaves no frame bytes but is still accepted by the open,
       // whereas the row above, far past the end, is refused. Every read then gives 4002.
       std::vector<uint8_t> b;
       rawgen::ReadWholeFile(r.basePath + ".raw", &b);
       Poke64(r.basePath + ".raw", 3096, b.size());
     },
     true, 0},
    {"last frame cut short", false,
     [](const rawgen::Recording& r, const std::string&) {
       // Takes one byte from frame 3; frames 0 to 2 are whole and must still read.
       Truncate(r.basePath + ".raw", r.frameOffsets[3] + r.frames[3].size() - 1);
     },
     true, 3},
    {"huge frame count, small file", false,
     [](const rawgen::Recording& r, const std::string&) { Xml(r, "<FrameCount>4<", "<FrameCount>2147483647<"); },
     true, 4},
    {"compressed: huge frame count", true,
     [](const rawgen::Recording& r, const std::string&) { Xml(r, "<FrameCount>4<", "<FrameCount>-1<"); }, true, 4},
    {"compressed: length word past the file", true,
     [](const rawgen::Recording& r, const std::string&) { Poke32(r.basePath + ".raw", r.frameOffsets[2] - 4, 0xFFFFFFF0u); },
     true, 2},
    {"compressed: length word reaching 4 GiB", true,
     [](const rawgen::Recording& r, const std::string&) { Poke32(r.basePath + ".raw", r.frameOffsets[1] - 4, 0xFFFFFFFFu); },
     true, 1},
    {"compressed: file cut inside a record", true,
     [](const rawgen::Recording& r, const std::string&) { Truncate(r.basePath + ".raw", r.frameOffsets[3] + 10); },
     true, 3},
    {"segmented without a segment name", false,
     [](const rawgen::Recording& r, const std::string&) {
       // With two frames per segment, frames 0 and 1 come from the file already named, while 2 and
       // 3 need a second segment, which "Image.raw" has no number to lead to.
       Xml(r, "<FramesPerSegment>4<", "<FramesPerSegment>2<");
     },
     true, 2},
    {"segmented with a two-letter image name", false,
     [](const rawgen::Recording& r, const std::string&) {
       // "ab" is too short to carry a segment number. At one frame per segment, just frame 0 can
       // be read.
       rename((r.basePath + ".raw").c_str(), (r.folder + "/ab").c_str());
       Xml(r, "Image.raw", "ab");
       Xml(r, "<FramesPerSegment>4<", "<FramesPerSegment>1<");
     },
     true, 1},
};

class RawPortCorruptions : public RawPortTest, public ::testing::WithParamInterface<Corruption> {};

// Damages a fresh recording as the row says, then checks the open, each of the four frames, and a
// scan of the root that holds the damaged recording.
TEST_P(RawPortCorruptions, FailCleanly) {
  const Corruption& c = GetParam();
  // Must exist before the damage is done: some rows point the image name at this recording, so the
  // target is real and the refusal is due to the name. The scan at the end also looks for it.
  Make("good");
  rawgen::Recipe recipe;
  recipe.frameCount = 4;
  if (c.compressed) {
    recipe.cameraType = 19;
    recipe.newDesign = 0;
  }
  const rawgen::Recording rec = Make("bad", recipe);
  c.apply(rec, root);

  CRawPort port;
  const bool opened = Open(port, "bad");
  ASSERT_EQ(opened, c.opens) << RawFileLastError();
  if (!opened) {
    EXPECT_EQ(port.GetErrorCode(), 4001u);
  } else {
    // Four frames are tried whatever count the side file now declares, since the generator wrote
    // no more.
    for (uint32_t k = 0; k < 4; ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      const auto& frame = rec.frames[k];
      std::vector<uint8_t> got(frame.size());
      const uint64_t address = uint64_t(k) * rec.slotSize;
      const int r = port.ReadImage(static_cast<uint32_t>(address), 0, k, got.data(), got.size(), 0, 0, nullptr);
      // With readable at 3, frames 0 to 2 must match and frame 3 must give 4002; a negative value
      // expects all four.
      if (c.readable < 0 || int(k) < c.readable) {
        ASSERT_EQ(r, 0);
        EXPECT_EQ(got, frame);
      } else {
        EXPECT_EQ(r, 4002);
      }
    }
  }
  // The scan survives the recording too and lists the good one.
  std::vector<_ZR_ENUMITEMEX> items(8);
  uint32_t count = items.size();
  port.Enumerate(items.data(), &count, 0);
  bool good = false;
  // Looks for the good recording alone, because whether the damaged one is listed depends on the
  // row.
  for (uint32_t i = 0; i < count; ++i) good |= std::strcmp(items[i].Item.Name, "good") == 0;
  EXPECT_TRUE(good);
}

INSTANTIATE_TEST_SUITE_P(Table, RawPortCorruptions, ::testing::ValuesIn(kCorruptions),
                         [](const auto& info) {
                           // Test names may hold letters, digits and underscores, so anything else
                           // becomes an underscore: "no image file" turns into "no_image_file".
                           // The cast is needed because isalnum is undefined for negative char
                           // values.
                           std::string n;
                           for (const char* p = info.param.what; *p; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

}  // namespace
