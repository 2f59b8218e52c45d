// Calibration files: names per serial, sections written and read back exactly, damaged
// files refused, value packings at the byte level, the combined (pipe) layout round trip
// and its CRC, the geometry converters and the type 21 records.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CalFile.h"

namespace {

// Points the user's Documents folder (the calibration folder) at a fresh directory.
class CalDir : public ::testing::Test {
protected:
  // Gives the running test a home of its own by pointing HOME at a new directory under /tmp, so
  // the calibration functions work on files there and not on the user's. No Documents folder is
  // made here; tests that build paths from Docs() for the converters make it themselves with
  // mkdir.
  void SetUp() override
  {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/calstoreXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_home = tmpl;
    // The old value is copied into a string before setenv runs, because the pointer getenv returns
    // may stop being valid once the environment changes.
    m_oldHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", m_home.c_str(), 1);
  }
  void TearDown() override
  {
    setenv("HOME", m_oldHome.c_str(), 1);
    std::string cmd = "rm -rf '" + m_home + "'";
    (void)!system(cmd.c_str());
  }
  std::string Docs() const { return m_home + "/Documents"; }
  std::string CalFile(uint32_t serial) const
  {
    // The last argument 1 asks for the full path, 0 for the bare file name. The path follows HOME,
    // so it belongs to the directory SetUp made.
    char p[kCalPathBytes];
    CreateFileName(serial, p, sizeof p, 1);
    return p;
  }
  static std::vector<uint8_t> Slurp(const std::string& p)
  {
    // A missing or unreadable file gives an empty vector, not an error, so check the size or the
    // number of parsed sections before indexing the result.
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
  }
  static void Spit(const std::string& p, const std::vector<uint8_t>& d)
  {
    // Truncation matters when a shorter, damaged copy replaces a good file: without it the old
    // tail would stay and the file would not be cut at all.
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
  }
  std::string m_home, m_oldHome;
};

// Reads a little-endian 32-bit value byte by byte, so it needs no alignment. The top byte is
// widened before the shift because a byte of 0x80 or more shifted by 24 would not fit a signed
// int. The caller makes sure that off + 3 lies inside the data.
uint32_t W32(const std::vector<uint8_t>& d, size_t off)
{
  return d[off] | (d[off + 1] << 8) | (d[off + 2] << 16) | (uint32_t(d[off + 3]) << 24);
}

TEST_F(CalDir, FileNamesBySerial)
{
  // Serials below 1000000 get the "qf" form with eight zero-padded digits; from 1000000 on, the
  // number is padded to ten digits and split 2-4-4, so 123456789 becomes 0123456789 and then
  // 01_2345_6789. The first two cases sit on either side of that switch, and 4294967295 is the
  // largest serial 32 bits can hold.
  struct Case {
    uint32_t serial;
    const char* cal;
    const char* cur;
  } cases[] = {
      {999999, "zirra_qf_00999999.dat", "zrcond_qf_00999999.dat"},
      {1000000, "zirra_00_0100_0000.dat", "zrcond_00_0100_0000.dat"},
      {123456789, "zirra_01_2345_6789.dat", "zrcond_01_2345_6789.dat"},
      {4294967295u, "zirra_42_9496_7295.dat", "zrcond_42_9496_7295.dat"},
      {7, "zirra_qf_00000007.dat", "zrcond_qf_00000007.dat"},
  };
  for (const Case& c : cases) {
    char name[kCalPathBytes], full[kCalPathBytes], cur[kCalPathBytes];
    CreateFileName(c.serial, name, sizeof name, 0);
    CreateFileName(c.serial, full, sizeof full, 1);
    CreateCurFileName(c.serial, cur, sizeof cur);
    EXPECT_STREQ(name, c.cal);
    EXPECT_EQ(std::string(full), Docs() + "/" + c.cal);
    EXPECT_EQ(std::string(cur), Docs() + "/" + c.cur);
  }
  char dir[1024];
  EXPECT_EQ(FindCalDirectory(dir, sizeof dir), 0);
  EXPECT_EQ(std::string(dir), Docs());
  // A buffer too small for the path gets nothing rather than a cut path.
  char small[12];
  // Twelve bytes hold 11 characters and the end mark, while the temporary home alone is 19
  // characters long, so the full path cannot fit.
  CreateFileName(123456789, small, sizeof small, 1);
  EXPECT_STREQ(small, "");
}

TEST_F(CalDir, SectionsRoundTripExactly)
{
  const uint32_t serial = 123456789;
  EXPECT_EQ(CamCfgFileExist(serial), 0);
  // Noise frames packed 10-bit, coefficient frames as they are, multi-point floats, ADC sets.
  const uint32_t pixels = 64;
  std::vector<std::vector<uint16_t>> noise(3, std::vector<uint16_t>(pixels)), coeff(2, std::vector<uint16_t>(pixels));
  // The mask keeps values within the 10 bits they are packed to, since higher bits could not come
  // back. The step of 101 per frame makes the frames differ, so that swapped frames would be
  // noticed: frame 1 starts at 101, frame 2 at 202.
  for (uint32_t f = 0; f < 3; ++f)
    for (uint32_t p = 0; p < pixels; ++p) noise[f][p] = uint16_t((p * 37 + f * 101) & 1023);
  for (uint32_t f = 0; f < 2; ++f)
    for (uint32_t p = 0; p < pixels; ++p) coeff[f][p] = uint16_t(1000 + p + 7 * f);
  uint16_t* np[3] = {noise[0].data(), noise[1].data(), noise[2].data()};
  uint16_t* cp[2] = {coeff[0].data(), coeff[1].data()};
  // The item length passed in is the unpacked one, 64 values x 2 = 128 bytes; the 10 says how many
  // bits of each value are stored.
  ASSERT_EQ(WriteCamCfgFile(serial, 19, 1, DIR_NOISE, np, 3, pixels * 2, 10, nullptr), 1);
  ASSERT_EQ(WriteCamCfgFile(serial, 19, 1, DIR_COEFF, cp, 2, pixels * 2, 16, nullptr), 1);
  // Floats are stored as 16-bit numbers in steps of 1/1024, so 0.5, 1.0 and 0.25 come back
  // exactly. 70.0 would need 71680, which is over 65535, and is held at 65535 / 1024, just under
  // 64.
  float fl[4] = {0.5f, 1.0f, 70.0f, 0.25f};
  uint16_t* fp[1] = {reinterpret_cast<uint16_t*>(fl)};
  ASSERT_EQ(WriteCamCfgFile(serial, 19, 1, DIR_MULTI_COEFF, fp, 1, sizeof fl, 16, nullptr), 1);
  uint8_t adc[6] = {1, 2, 3, 4, 5, 6};
  uint8_t* ap[1] = {adc};
  ASSERT_EQ(WriteCamCfgADCOffset(serial, 19, 1, ap, 1, sizeof adc), 1);
  EXPECT_EQ(CamCfgFileExist(serial), 1);

  const auto d = Slurp(CalFile(serial));
  // The 16-byte file header and the first 32-byte section entry must be there before their words
  // are read at fixed offsets.
  ASSERT_GE(d.size(), 16u + 32u);
  EXPECT_EQ(std::memcmp(d.data(), "KVN-CCF\0", 8), 0);
  EXPECT_EQ(W32(d, 8), 19u);
  EXPECT_EQ(W32(d, 12), 1u);
  // First entry: noise, 3 items of 80 bytes (64 values x 10 bits), p1 10.
  EXPECT_EQ(W32(d, 16), 1u);
  // The data length counts packed bytes: 3 items x 80 = 240, not the 384 bytes of the unpacked
  // frames.
  EXPECT_EQ(W32(d, 20), 240u);
  EXPECT_EQ(W32(d, 24), 3u);
  EXPECT_EQ(W32(d, 28), 80u);
  EXPECT_EQ(W32(d, 32), 10u);

  // The fill 0xEEEE lies above the 10-bit range, so a frame the reader skipped cannot pass for
  // noise.
  std::vector<std::vector<uint16_t>> back(5, std::vector<uint16_t>(pixels, 0xEEEE));
  uint16_t* bp[5] = {back[0].data(), back[1].data(), back[2].data(), back[3].data(), back[4].data()};
  ASSERT_EQ(ReadCamCfgFile(serial, 19, DIR_NOISE, bp, 5, pixels * 2, nullptr), 1);
  // Five buffers are asked for and three frames are stored, so the frames repeat from the start:
  // buffer 3 gets frame 0 and buffer 4 gets frame 1.
  for (uint32_t f = 0; f < 5; ++f) EXPECT_EQ(back[f], noise[f % 3]) << "frame " << f;
  ASSERT_EQ(ReadCamCfgFile(serial, 19, DIR_COEFF, bp, 2, pixels * 2, nullptr), 1);
  EXPECT_EQ(back[0], coeff[0]);
  EXPECT_EQ(back[1], coeff[1]);
  float fb[4] = {};
  uint16_t* fbp[1] = {reinterpret_cast<uint16_t*>(fb)};
  ASSERT_EQ(ReadCamCfgFile(serial, 19, DIR_MULTI_COEFF, fbp, 1, sizeof fb, nullptr), 1);
  EXPECT_FLOAT_EQ(fb[0], 0.5f);
  EXPECT_FLOAT_EQ(fb[1], 1.0f);
  EXPECT_FLOAT_EQ(fb[2], 65535.0f / 1024.0f);
  EXPECT_FLOAT_EQ(fb[3], 0.25f);
  // ADC sets: missing ones copy set 0; another set length finds nothing.
  uint8_t s[3][6] = {};
  uint8_t* sp[3] = {s[0], s[1], s[2]};
  ASSERT_EQ(ReadCamCfgADCOffset(serial, 19, sp, 3, 6), 1);
  for (auto& x : s) EXPECT_EQ(std::memcmp(x, adc, 6), 0);
  EXPECT_EQ(ReadCamCfgADCOffset(serial, 19, sp, 3, 5), 0);
  EXPECT_EQ(FindDirectoryID(serial, DIR_ADC_OFFSET), 1);
  EXPECT_EQ(FindDirectoryID(serial, DIR_CUR_BKG), 0);
  EXPECT_EQ(ReadCamCfgFile(serial, 19, DIR_MULTI_REF, bp, 1, pixels * 2, nullptr), 0);
  // back[0] still holds the first coefficient frame from the read further up, which is what shows
  // that the failed read wrote nothing into it.
  EXPECT_EQ(back[0], coeff[0]) << "a missing section leaves the buffers untouched";

  _CCF_DIR dirs[8];
  // Sections are listed in the order they were first written: noise, coefficients, multi-point
  // floats, ADC sets. The last one therefore carries id 3.
  ASSERT_EQ(GetCamCfgFileDirs(serial, dirs, 8), 4);
  EXPECT_EQ(dirs[3].Id, 3u);
  // The result is the number of entries filled in, limited by the array given, and not the number
  // of sections in the file.
  EXPECT_EQ(GetCamCfgFileDirs(serial, dirs, 1), 1);
  _CCF_INFO info;
  GetCamCfgFileInfo(serial, &info);
  EXPECT_EQ(info.Found, 1u);
  EXPECT_EQ(info.NoiseCount, 3u);
  EXPECT_EQ(info.CoeffCount, 2u);
  EXPECT_EQ(info.NoiseBits, 8u);
  EXPECT_EQ(IsValidCamCfgFile(CalFile(serial).c_str(), 0, serial), 1);
}

TEST_F(CalDir, RewritesKeepOtherSections)
{
  const uint32_t serial = 2000001;
  std::vector<uint16_t> a(32, 5), b(32, 9), c(16, 3);
  uint16_t* ap[1] = {a.data()};
  uint16_t* bp[1] = {b.data()};
  ASSERT_EQ(WriteCamCfgFile(serial, 22, 0, DIR_NOISE, ap, 1, 64, 16, nullptr), 1);
  ASSERT_EQ(WriteCamCfgFile(serial, 22, 0, DIR_COEFF, bp, 1, 64, 16, nullptr), 1);
  const auto before = Slurp(CalFile(serial));
  // Same length: in place.
  std::vector<uint16_t> a2(32, 6);
  uint16_t* a2p[1] = {a2.data()};
  ASSERT_EQ(WriteCamCfgFile(serial, 22, 0, DIR_NOISE, a2p, 1, 64, 16, nullptr), 1);
  const auto after = Slurp(CalFile(serial));
  ASSERT_EQ(after.size(), before.size());
  // The second section begins after the header (16), the first entry (32) and its data (32 values
  // x 2 = 64), at byte 112. From there on an in-place rewrite of the first section must leave
  // every byte alone.
  EXPECT_TRUE(std::equal(before.begin() + 16 + 32 + 64, before.end(), after.begin() + 16 + 32 + 64));
  // Another length: the file stays walkable and section 2 survives.
  uint16_t* cp[2] = {c.data(), c.data()};
  // The noise section goes from one item of 64 bytes to two items of 32, so its entry has to
  // change as well as its data, and the coefficient section must still be found when the file is
  // walked.
  ASSERT_EQ(WriteCamCfgFile(serial, 22, 0, DIR_NOISE, cp, 2, 32, 16, nullptr), 1);
  std::vector<uint16_t> r(32, 0);
  uint16_t* rp[1] = {r.data()};
  ASSERT_EQ(ReadCamCfgFile(serial, 22, DIR_COEFF, rp, 1, 64, nullptr), 1);
  EXPECT_EQ(r, b);
  std::vector<uint16_t> r1(16), r2(16);
  uint16_t* r12[2] = {r1.data(), r2.data()};
  ASSERT_EQ(ReadCamCfgFile(serial, 22, DIR_NOISE, r12, 2, 32, nullptr), 1);
  EXPECT_EQ(r1, c);
  EXPECT_EQ(r2, c);
  _CCF_DIR dirs[4];
  // Still two entries: writing a section id that the file already has replaces that section and
  // does not add a second one.
  EXPECT_EQ(GetCamCfgFileDirs(serial, dirs, 4), 2);
}

// A section's last bytes reach the file only when it is flushed or closed: a file that cannot
// take them (the disk full, here a file-size limit) fails the write, whether the file is new,
// the section is rewritten in place or appended.
TEST_F(CalDir, AWriteWhoseLastBytesDoNotReachTheFileFails)
{
  const uint32_t serial = 2000002;
  // Lowers the largest file size this process may write and puts it back when the scope ends.
  // SIGXFSZ is ignored meanwhile because its default action ends the process; when it is ignored,
  // a write past the limit returns an error that the code under test can report.
  struct Limit {
    rlimit old{};
    void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
    Limit() { getrlimit(RLIMIT_FSIZE, &old); }
    void Set(off_t bytes) const
    {
      // Just the soft limit is lowered. The hard limit stays as it was, so the destructor can
      // raise the soft one again without special rights.
      rlimit l = old;
      l.rlim_cur = rlim_t(bytes);
      setrlimit(RLIMIT_FSIZE, &l);
    }
    ~Limit()
    {
      setrlimit(RLIMIT_FSIZE, &old);
      signal(SIGXFSZ, handler);
    }
  };
  std::vector<uint8_t> first(3000, 0x11), second(1000, 0x22), out(3000);
  struct stat st {};
  enum Kind { kNew, kInPlace, kAppend };
  for (const Kind kind : {kNew, kInPlace, kAppend}) {
    SCOPED_TRACE(kind == kNew ? "new file" : kind == kInPlace ? "in place" : "appended");
    // Removes what the previous round left, so that the new-file case has no file to start from
    // and the two others start from one freshly written section.
    std::remove(CalFile(serial).c_str());
    if (kind != kNew) {
      ASSERT_EQ(WriteCamDelays(serial, 22, 0, first.data(), 3000, 1), 1);
    }
    const off_t size = stat(CalFile(serial).c_str(), &st) == 0 ? st.st_size : 0;
    {
      // The inner block ends before the retry below, and with it the limit; otherwise the retry
      // would fail for the same reason.
      Limit limit;
      if (kind == kNew) {
        // 2000 bytes cannot hold the 3000 bytes of data, so part of the section has no place to
        // go.
        limit.Set(2000);
        EXPECT_EQ(WriteCamDelays(serial, 22, 0, first.data(), 3000, 1), 0);
      } else if (kind == kInPlace) {
        // Half the present size falls inside the 3000 bytes being rewritten, so a write in place
        // fails although the file would not have grown.
        limit.Set(size / 2);
        std::vector<uint8_t> other(3000, 0x33);
        EXPECT_EQ(WriteCamDelays(serial, 22, 0, other.data(), 3000, 1), 0);
      } else {
        // The new section needs its 32-byte entry and 1000 bytes of data, and there is room for
        // just 100 more bytes.
        limit.Set(size + 100);
        EXPECT_EQ(WriteCamDelays(serial, 22, 0, second.data(), 1000, 2), 0);
      }
    }
    // The same write with room succeeds and reads back.
    if (kind == kAppend) {
      // The retry has to cope with whatever the failed append left at the end of the file, and the
      // section must then read back whole.
      ASSERT_EQ(WriteCamDelays(serial, 22, 0, second.data(), 1000, 2), 1);
      std::vector<uint8_t> back(1000);
      ASSERT_EQ(ReadCamDelays(serial, 22, back.data(), 1000, 2), 1);
      EXPECT_EQ(back, second);
    } else {
      ASSERT_EQ(WriteCamDelays(serial, 22, 0, first.data(), 3000, 1), 1);
      ASSERT_EQ(ReadCamDelays(serial, 22, out.data(), 3000, 1), 1);
      EXPECT_EQ(out, first);
    }
  }
}

TEST_F(CalDir, SizeTablesAndPerItemLengths)
{
  const uint32_t serial = 3000000;
  std::vector<uint16_t> x(8), y(12), z(4);
  for (int i = 0; i < 8; ++i) x[i] = uint16_t(100 + i);
  for (int i = 0; i < 12; ++i) y[i] = uint16_t(200 + i);
  uint16_t* items[2] = {x.data(), y.data()};
  // Lengths in unpacked bytes, one for each item, which take the place of the common item length
  // of 16 in the call: 8 values and 12 values.
  uint32_t sizes[2] = {16, 24};
  ASSERT_EQ(WriteCamCfgFile(serial, 21, 0, DIR_NOISE, items, 2, 16, 10, sizes), 1);
  std::vector<uint16_t> w(16, 0xFFFF);
  uint16_t* solo[1] = {w.data()};
  ASSERT_EQ(WriteCamCfgFile(serial, 21, 0, DIR_COEFF, solo, 1, 32, 16, nullptr), 1);
  const auto d = Slurp(CalFile(serial));
  // Offset 16 skips the file header. Within the entry p2 is the word at byte 20, and a table of
  // stored item lengths follows the 32-byte entry, so table[0] is at 16 + 32.
  EXPECT_EQ(W32(d, 16 + 20), 2u);                  // p2
  EXPECT_EQ(W32(d, 16 + 32), 10u);                 // table[0] = 16 x 10 / 16
  EXPECT_EQ(W32(d, 16 + 36), 15u);                 // table[1] = 24 x 10 / 16
  // The coefficient section was written second, so its entry lies beyond the first section's size
  // table. A walk that added just the entry and data lengths would land inside the table and miss
  // it.
  EXPECT_EQ(FindDirectoryID(serial, DIR_COEFF), 1); // found behind the table
  std::vector<uint16_t> rx(8), ry(12), rz(8, 0x7777);
  uint16_t* back[3] = {rx.data(), ry.data(), rz.data()};
  // The third buffer asks for 4 bytes though two items are stored, so it receives a repeat of item
  // 0 and needs the length limit checked below.
  uint32_t rsizes[3] = {16, 24, 4};
  ASSERT_EQ(ReadCamCfgFile(serial, 21, DIR_NOISE, back, 3, 16, rsizes), 1);
  EXPECT_EQ(rx, x);
  EXPECT_EQ(ry, y);
  // The repeat of item 0 is limited to the smaller of the two lengths (4 bytes).
  EXPECT_EQ(rz[0], x[0]);
  EXPECT_EQ(rz[1], x[1]);
  EXPECT_EQ(rz[2], 0x7777);
  // Zero items with sizes: entry alone, no table.
  ASSERT_EQ(WriteCamCfgFile(serial, 21, 0, DIR_MULTI_REF, items, 0, 16, 16, sizes), 1);
  _CCF_DIR dirs[4];
  ASSERT_EQ(GetCamCfgFileDirs(serial, dirs, 4), 3);
  EXPECT_EQ(dirs[2].P2, 0u);
  EXPECT_EQ(dirs[2].DataBytes, 0u);
}

TEST_F(CalDir, DamagedFilesAreRefused)
{
  const uint32_t serial = 4000000;
  std::vector<uint16_t> a(64, 77);
  uint16_t* ap[1] = {a.data()};
  ASSERT_EQ(WriteCamCfgFile(serial, 22, 0, DIR_NOISE, ap, 1, 128, 16, nullptr), 1);
  // The undamaged bytes are kept, and the loop damages a fresh copy for each case, so the cases do
  // not add up.
  auto d = Slurp(CalFile(serial));
  std::vector<uint16_t> r(64, 1);
  uint16_t* rp[1] = {r.data()};
  // The offsets count from the entry at byte 16: bytes 4-7 are the data length, 8-11 the item
  // count, 12-15 the item length and 20-23 p2. Setting byte 7 to 0x7F turns a length of 128 into
  // about 2 GB; the count case claims 200 items of 255 bytes where 128 bytes are stored.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"cut in the data", [](std::vector<uint8_t>& x) { x.resize(x.size() - 10); }},
      {"cut in the entry", [](std::vector<uint8_t>& x) { x.resize(16 + 20); }},
      {"data length past the end", [](std::vector<uint8_t>& x) { x[16 + 7] = 0x7F; }},
      {"item count beyond the data", [](std::vector<uint8_t>& x) { x[16 + 8] = 200; x[16 + 12] = 0xFF; }},
      {"size table of 129 entries", [](std::vector<uint8_t>& x) { x[16 + 20] = 129; }},
  };
  for (const Case& c : cases) {
    auto bad = d;
    c.damage(bad);
    Spit(CalFile(serial), bad);
    std::fill(r.begin(), r.end(), 1);
    const int got = ReadCamCfgFile(serial, 22, DIR_NOISE, rp, 1, 128, nullptr);
    // A read that reports success must have left the buffer either untouched or completely right;
    // a mixture of the two fails.
    if (got) { EXPECT_TRUE(r == std::vector<uint16_t>(64, 1) || r == a) << c.what; }
    // For the excessive item count the result itself is left open, since a reader may refuse it or
    // cut the count down. The other kinds of damage must be refused.
    if (std::string(c.what) != "item count beyond the data") { EXPECT_EQ(got, 0) << c.what; }
    // A writer puts a good section in place of a damaged one and the file reads again.
    ASSERT_EQ(WriteCamCfgFile(serial, 22, 0, DIR_COEFF, ap, 1, 128, 16, nullptr), 1) << c.what;
    std::fill(r.begin(), r.end(), 0);
    EXPECT_EQ(ReadCamCfgFile(serial, 22, DIR_COEFF, rp, 1, 128, nullptr), 1) << c.what;
    EXPECT_EQ(r, a) << c.what;
  }
}

// A 48-byte file: the header and one entry announcing 4294967295 items of 0 bytes and no data.
// Every reader of either file refuses it at once and leaves the caller's buffers alone.
TEST_F(CalDir, SectionOfZeroByteItemsIsDamaged)
{
  const uint32_t serial = 4100000;
  // The zero fill also supplies the end mark of the signature, the colour word and the entry's
  // data length, so nothing but the fields set below differs from zero.
  std::vector<uint8_t> f(48, 0);
  std::memcpy(f.data(), "KVN-CCF", 7);
  f[8] = 22;
  for (uint32_t id : {uint32_t(DIR_NOISE), uint32_t(DIR_ADC_OFFSET), uint32_t(DIR_CUR_BKG)}) {
    f[16] = uint8_t(id);
    // Multiplying count by item length cannot catch this entry: 4294967295 x 0 = 0, which agrees
    // with the data length of 0. A reader that trusted the count would go round its loop four
    // billion times, so the zero item length has to be refused by itself.
    for (int i = 0; i < 4; ++i) f[16 + 8 + i] = 0xFF;  // item count 4294967295, item bytes 0
    Spit(CalFile(serial), f);
    char cur[kCalPathBytes];
    CreateCurFileName(serial, cur, sizeof cur);
    Spit(cur, f);
    std::vector<uint16_t> r(64, 9);
    uint16_t* rp[4] = {r.data(), r.data(), r.data(), r.data()};
    // The four pointers share one buffer, so a copy made for whichever item would show in r.
    uint8_t* bp[4] = {reinterpret_cast<uint8_t*>(r.data()), reinterpret_cast<uint8_t*>(r.data()),
                      reinterpret_cast<uint8_t*>(r.data()), reinterpret_cast<uint8_t*>(r.data())};
    uint32_t w = 0, h = 0;
    EXPECT_EQ(ReadCamCfgFile(serial, 22, id, rp, 4, 128, nullptr), 0) << id;
    EXPECT_EQ(ReadCamCfgFrame(serial, id, 0, 128, reinterpret_cast<uint8_t*>(r.data())), 0) << id;
    // The length asked for is 0 and so matches the stored item length; the match must not be
    // enough to accept the section.
    EXPECT_EQ(ReadCamCfgADCOffset(serial, 22, bp, 4, 0), 0) << id;
    EXPECT_EQ(ReadCurCfgFile(serial, 22, id, &w, &h, rp, 4, 128), 0) << id;
    EXPECT_EQ(r, std::vector<uint16_t>(64, 9)) << id;
    EXPECT_EQ(FindDirectoryID(serial, id), 1) << "the section is listed, only its items are refused";
  }
  // An item count above what the data bytes hold is cut to the items that are there.
  std::vector<uint16_t> a(64, 77);
  uint16_t* ap[1] = {a.data()};
  ASSERT_EQ(WriteCamCfgFile(serial, 22, 0, DIR_NOISE, ap, 1, 128, 16, nullptr), 1);
  auto d = Slurp(CalFile(serial));
  // The data still holds 128 bytes, which is one item of 128, so the usable count is 1 whatever
  // the entry says.
  for (int i = 0; i < 4; ++i) d[16 + 8 + i] = 0xFF;
  Spit(CalFile(serial), d);
  std::vector<uint16_t> r0(64, 0), r1(64, 0);
  uint16_t* rp[2] = {r0.data(), r1.data()};
  EXPECT_EQ(ReadCamCfgFile(serial, 22, DIR_NOISE, rp, 2, 128, nullptr), 1);
  EXPECT_EQ(r0, a);
  EXPECT_EQ(r1, a) << "the one stored item repeats";
}

// Without a Documents folder the names are an error and no file is made anywhere else.
TEST_F(CalDir, NoDocumentsFolderNamesNoFile)
{
  Spit(Docs(), {1, 2, 3});  // a plain file where the folder should be
  // The buffers start with "x" so that the test can tell an emptied buffer from one the function
  // did not touch.
  char full[kCalPathBytes] = "x", cur[kCalPathBytes] = "x", name[kCalPathBytes];
  EXPECT_EQ(CreateFileName(123456789, full, sizeof full, 1), -1);
  EXPECT_STREQ(full, "");
  EXPECT_EQ(CreateCurFileName(123456789, cur, sizeof cur), -1);
  EXPECT_STREQ(cur, "");
  EXPECT_EQ(CreateFileName(123456789, name, sizeof name, 0), 0) << "the bare name needs no folder";
  EXPECT_STREQ(name, "zirra_01_2345_6789.dat");
  std::vector<uint16_t> a(64, 77);
  uint16_t* ap[1] = {a.data()};
  EXPECT_EQ(WriteCamCfgFile(123456789, 22, 0, DIR_NOISE, ap, 1, 128, 16, nullptr), 0);
  EXPECT_EQ(WriteCurCfgFile(123456789, 22, DIR_CUR_BKG, 8, 4, 2, ap, 1), 0);
  struct stat st;
  // The root and the working directory are where a file would land if an empty folder name were
  // joined with the bare name, or the bare name were used alone.
  EXPECT_NE(stat("/zirra_01_2345_6789.dat", &st), 0);
  EXPECT_NE(stat("zirra_01_2345_6789.dat", &st), 0);
  EXPECT_NE(stat("/zrcond_01_2345_6789.dat", &st), 0);
  EXPECT_EQ(CamCfgFileExist(123456789), 0);
}

TEST_F(CalDir, CurrentConditionsFile)
{
  const uint32_t serial = 5000000;
  std::vector<uint16_t> bkg(4 * 3, 11), psc(4 * 3, 1024);
  uint16_t* bp[1] = {bkg.data()};
  uint16_t* pp[1] = {psc.data()};
  // 4 x 3 pixels of 2 bytes make an item of 24 bytes, which is the buffer length the reads below
  // pass in.
  ASSERT_EQ(WriteCurCfgFile(serial, 26, DIR_CUR_BKG, 4, 3, 2, bp, 1), 1);
  ASSERT_EQ(WriteCurCfgFile(serial, 26, DIR_CUR_PSC, 4, 3, 2, pp, 1), 1);
  EXPECT_EQ(CamCurFileExist(serial), 1);
  std::vector<uint16_t> r(12, 0);
  uint16_t* rp[1] = {r.data()};
  uint32_t w = 0, h = 0;
  EXPECT_EQ(ReadCurCfgFile(serial, 27, DIR_CUR_BKG, &w, &h, rp, 1, 24), 0) << "another camera type";
  ASSERT_EQ(ReadCurCfgFile(serial, 26, DIR_CUR_PSC, &w, &h, rp, 1, 24), 1);
  EXPECT_EQ(w, 4u);
  EXPECT_EQ(h, 3u);
  EXPECT_EQ(r, psc);
  r.assign(12, 0x5A5A);
  // The stored item has 24 bytes and the buffers are declared as 20. The read must fail as a whole
  // and not fill the part that would fit.
  EXPECT_EQ(ReadCurCfgFile(serial, 26, DIR_CUR_PSC, &w, &h, rp, 1, 20), 0) << "items longer than the buffers";
  EXPECT_EQ(r, std::vector<uint16_t>(12, 0x5A5A)) << "nothing read into a short buffer";
  // Another geometry starts the file anew with the new section only.
  std::vector<uint16_t> big(6 * 3, 12);
  uint16_t* gp[1] = {big.data()};
  ASSERT_EQ(WriteCurCfgFile(serial, 26, DIR_CUR_BKG, 6, 3, 2, gp, 1), 1);
  // The PSC frame belonged to the 4 x 3 geometry, so it must be gone once a 6 x 3 section has been
  // written.
  EXPECT_EQ(ReadCurCfgFile(serial, 26, DIR_CUR_PSC, &w, &h, rp, 1, 24), 0);
  std::vector<uint16_t> rb(18, 0);
  uint16_t* rbp[1] = {rb.data()};
  ASSERT_EQ(ReadCurCfgFile(serial, 26, DIR_CUR_BKG, &w, &h, rbp, 1, 36), 1);
  EXPECT_EQ(rb, big);
}

// ---------------------------------------------------------------------------
// Packings
// ---------------------------------------------------------------------------

TEST(CalPacking, ValuePackingsAtTheByteLevel)
{
  uint16_t v10[4] = {1, 2, 3, 1023};
  uint8_t b10[6] = {};
  CompressShortParamBuff(v10, reinterpret_cast<uint16_t*>(b10), 4, 10);
  // Values are packed from the lowest bit up. 1 fills bits 0-9, 2 starts at bit 10 (2 << 2 =
  // 0x08), 3 starts at bit 20 (3 << 4 = 0x30), and 1023 starts at bit 30, giving the top two bits
  // of byte 3 (0xC0) and all of byte 4.
  const uint8_t e10[5] = {0x01, 0x08, 0x30, 0xC0, 0xFF};
  EXPECT_EQ(std::memcmp(b10, e10, 5), 0);
  uint16_t v12[2] = {0xABC, 0x123};
  uint8_t b12[4] = {};
  CompressShortParamBuff(v12, reinterpret_cast<uint16_t*>(b12), 2, 12);
  // The low byte of 0xABC comes first. The second byte shares its halves: A from the first value
  // below, 3 from the second value above. The rest of 0x123 is 0x12.
  const uint8_t e12[3] = {0xBC, 0x3A, 0x12};
  EXPECT_EQ(std::memcmp(b12, e12, 3), 0);
  uint16_t back[4] = {};
  DecompressShortParamBuff(reinterpret_cast<uint16_t*>(b10), back, 4, 10);
  EXPECT_EQ(std::memcmp(back, v10, sizeof v10), 0);
  // Fields at odd positions keep their neighbours.
  struct Case {
    uint32_t pos, bits, value;
  } cases[] = {{4, 4, 0xA}, {10, 12, 0xABC}, {3, 16, 0xBEEF}, {7, 1, 1}, {0, 32, 0xDEADBEEF}, {5, 27, 0x5A5A5A5}};
  for (const Case& c : cases) {
    uint8_t buf[8];
    std::memset(buf, 0x55, sizeof buf);
    // The background alternates ones and zeros, so neighbouring bits that were wrongly cleared or
    // wrongly set both show up.
    SetBits(buf, c.pos, c.value, c.bits);
    EXPECT_EQ(GetBits(buf, c.pos, c.bits), c.value) << c.pos << "/" << c.bits;
    // Checks the bits below the field against the background pattern. A field at position 0 has
    // none and is skipped.
    if (c.pos >= 1) { EXPECT_EQ(GetBits(buf, 0, c.pos), 0x55555555u & ((1u << c.pos) - 1)); }
    const uint32_t end = c.pos + c.bits;
    // Checks up to eight bits above the field, limited to what is left of the 64-bit buffer,
    // against the same bits of an untouched pattern.
    EXPECT_EQ(GetBits(buf, end, 64 - end > 8 ? 8 : 64 - end), GetBits((const uint8_t*)"\x55\x55\x55\x55\x55\x55\x55\x55", end, 64 - end > 8 ? 8 : 64 - end));
  }
  EXPECT_EQ(FloatToQ10(0.5f), 512);
  EXPECT_EQ(FloatToQ10(70.0f), 65535);
  // 64.0 x 1024 = 65536 is the first value that no longer fits 16 bits and is held at 65535.
  // 63.999 gives 65534.976, whose fraction is dropped, so it is stored as 65534.
  EXPECT_EQ(FloatToQ10(64.0f), 65535);
  EXPECT_EQ(FloatToQ10(63.999f), uint16_t(63.999f * 1024));
}

// Bitwise CRC-32/MPEG-2 over bytes, as a reference.
uint32_t RefCrc(uint32_t crc, const uint8_t* p, size_t n)
{
  // Works from the top bit down, with no bit reversal and no final inversion. The running value
  // goes in and comes out unchanged, so a CRC can be continued from an earlier result, as the test
  // below does with the ninth byte.
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint32_t(p[i]) << 24;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

TEST(CalPacking, CrcIsMpeg2OverBigEndianWords)
{
  // The CRC takes the top byte of each word first, so 0x31323334 counts as "1234" whatever order
  // the machine keeps its bytes in.
  const uint32_t words[2] = {0x31323334, 0x35363738}; // "12345678"
  EXPECT_EQ(ComputeCRC32(0xFFFFFFFFu, words, 2), RefCrc(0xFFFFFFFFu, (const uint8_t*)"12345678", 8));
  // Check value of "123456789" continued with the ninth byte by the reference.
  EXPECT_EQ(RefCrc(ComputeCRC32(0xFFFFFFFFu, words, 2), (const uint8_t*)"9", 1), 0x0376E6E7u);
}

// ---------------------------------------------------------------------------
// Files for the converters
// ---------------------------------------------------------------------------

struct Sect {
  // One section for MakeFile. The numbers go into the entry as given and are not compared with the
  // data, so a test can also describe a section that does not add up. Just the data length is
  // taken from the data itself.
  uint32_t id, count, itemBytes, p1, p2;
  std::vector<uint32_t> table;
  std::vector<uint8_t> data;
};

// Lays a calibration file out by hand, without the library's writer, so the converters are tested
// against bytes fixed here: header, then for each section an entry of eight words, a size table if
// there is one, and the data.
std::vector<uint8_t> MakeFile(uint32_t type, uint32_t colour, const std::vector<Sect>& sects)
{
  std::vector<uint8_t> f(16, 0);
  std::memcpy(f.data(), "KVN-CCF", 7);
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) f.push_back(uint8_t(v >> (8 * i)));
  };
  // Cuts the buffer back to the 8 signature bytes; type and colour are then appended and bring the
  // header to its 16 bytes.
  f.resize(8);
  put(type);
  put(colour);
  for (const Sect& s : sects) {
    put(s.id);
    put(uint32_t(s.data.size()));
    put(s.count);
    put(s.itemBytes);
    put(s.p1);
    put(s.p2);
    put(0);
    put(0);
    // The table takes 128 words (512 bytes) however few items there are; the unused places are 0.
    if (s.p2 && s.id != 4 && s.id != 5) // current-conditions sections carry rows in p2
      for (uint32_t i = 0; i < 128; ++i) put(i < s.table.size() ? s.table[i] : 0);
    f.insert(f.end(), s.data.begin(), s.data.end());
  }
  return f;
}

// Sections of a file: id -> (entry words, data).
struct Parsed {
  uint32_t id;
  // The entry's words in file order: id, data length in bytes, item count, item length, p1, p2 and
  // two words MakeFile sets to 0.
  uint32_t w[8];
  std::vector<uint32_t> table;
  std::vector<uint8_t> data;
};
// Walks the sections from byte 16 without looking at the header. It stops without a message at an
// entry or data that runs past the end, so the tests check the number of sections first.
std::vector<Parsed> ParseFile(const std::vector<uint8_t>& f)
{
  std::vector<Parsed> out;
  size_t pos = 16;
  while (pos + 32 <= f.size()) {
    Parsed p;
    for (int i = 0; i < 8; ++i) p.w[i] = W32(f, pos + 4 * i);
    p.id = p.w[0];
    pos += 32;
    // Must follow the same rule as MakeFile for when a table is present; otherwise the walk would
    // take table words for data.
    if (p.w[5] && p.id != 4 && p.id != 5) {
      for (int i = 0; i < 128; ++i) p.table.push_back(W32(f, pos + 4 * i));
      pos += 512;
    }
    if (pos + p.w[1] > f.size()) break;
    p.data.assign(f.begin() + long(pos), f.begin() + long(pos + p.w[1]));
    pos += p.w[1];
    out.push_back(p);
  }
  return out;
}

std::vector<uint8_t> Pack10(const std::vector<uint16_t>& v)
{
  // The 8 spare bytes give the packer, which writes 16-bit words, room past the last full byte;
  // the result is then cut to its real length, 8 values to 10 bytes. Counts divisible by four fill
  // whole bytes, so nothing is lost in the cut.
  std::vector<uint8_t> b(v.size() * 10 / 8 + 8, 0);
  CompressShortParamBuff(v.data(), reinterpret_cast<uint16_t*>(b.data()), int(v.size()), 10);
  b.resize(v.size() * 10 / 8);
  return b;
}
std::vector<uint8_t> Bytes16(const std::vector<uint16_t>& v)
{
  std::vector<uint8_t> b(v.size() * 2);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

TEST_F(CalDir, PipeLayoutRoundTrip)
{
  // 8 pixels a frame, two frames, multi-point: noise (10-bit), references 2 per frame,
  // parameters 3 per frame; a factory block passes unchanged.
  const uint32_t px = 8, frames = 2;
  std::vector<uint8_t> noise, ref, par;
  std::vector<uint16_t> vals;
  for (uint32_t f = 0; f < frames; ++f) {
    std::vector<uint16_t> n(px);
    for (uint32_t p = 0; p < px; ++p) n[p] = uint16_t((f * 200 + p * 13) & 1023);
    auto b = Pack10(n);
    noise.insert(noise.end(), b.begin(), b.end());
  }
  // Reference frame r starts at 10 x (r + 1), so the two references of the first noise frame are
  // 10 and 20 at pixel 0 and can be told apart in the packed record.
  for (uint32_t r = 0; r < 2 * frames; ++r) {
    std::vector<uint16_t> n(px);
    for (uint32_t p = 0; p < px; ++p) n[p] = uint16_t(10 * (r + 1) + p);
    auto b = Pack10(n);
    ref.insert(ref.end(), b.begin(), b.end());
  }
  for (uint32_t r = 0; r < 3 * frames; ++r) {
    std::vector<uint16_t> n(px);
    for (uint32_t p = 0; p < px; ++p) n[p] = uint16_t(1024 + r * 50 + p);
    auto b = Bytes16(n);
    par.insert(par.end(), b.begin(), b.end());
  }
  const std::vector<uint8_t> factory = {9, 8, 7, 6, 5};
  auto host = MakeFile(22, 1, {{12, 1, 5, 0, 0, {}, factory},
                               {1, frames, 10, 10, 0, {}, noise},
                               {6, 2 * frames, 10, 10, 0, {}, ref},
                               {7, 3 * frames, 16, 16, 0, {}, par}});
  const std::string src = Docs() + "/host.dat", mid = Docs() + "/pipe.dat", dst = Docs() + "/back.dat";
  mkdir(Docs().c_str(), 0755);
  Spit(src, host);
  ASSERT_EQ(IsCombinedCalibFormat(src.c_str()), 0);
  ASSERT_EQ(PackPipeCalibration(src.c_str(), mid.c_str(), 10, DDR_CAL_FMT_0), 1);
  ASSERT_EQ(IsCombinedCalibFormat(mid.c_str()), 1);
  auto ps = ParseFile(Slurp(mid));
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ(ps[0].id, 12u);
  EXPECT_EQ(ps[0].data, factory);
  EXPECT_EQ(ps[1].id, 15u);
  // One noise value, two references and three parameters for each pixel: 10 + 2 x 10 + 3 x 16 = 78
  // bits. Eight pixels take 624 bits, which is exactly 78 bytes.
  EXPECT_EQ(ps[1].w[4], 78u);                 // bits per pixel
  EXPECT_EQ(ps[1].w[3], (78u * px + 7) / 8);  // record bytes
  EXPECT_EQ(ps[1].w[2], frames);
  // Pixel 0 of frame 0: noise 0, references 10 and 20, parameters 1024, 1074, 1124.
  const uint8_t* rec = ps[1].data.data();
  // The fields of a pixel follow each other without gaps, so each offset is the sum of the widths
  // before it; the next pixel starts at bit 78, inside a byte for other counts of bits.
  EXPECT_EQ(GetBits(rec, 0, 10), 0u);
  EXPECT_EQ(GetBits(rec, 10, 10), 10u);
  EXPECT_EQ(GetBits(rec, 20, 10), 20u);
  EXPECT_EQ(GetBits(rec, 30, 16), 1024u);
  EXPECT_EQ(GetBits(rec, 46, 16), 1074u);
  EXPECT_EQ(GetBits(rec, 62, 16), 1124u);
  EXPECT_EQ(GetBits(rec, 78, 10), 13u); // pixel 1 noise
  EXPECT_EQ(ps[2].id, 21u);
  // Section 21 holds the CRC values, one for each combined frame.
  EXPECT_EQ(ps[2].w[2], frames);
  // Section 18, colour order P0, P3, P1, P2 of the first level's two references.
  ASSERT_EQ(ps[3].id, 18u);
  ASSERT_EQ(ps[3].data.size(), 32u);
  const uint16_t* y = reinterpret_cast<const uint16_t*>(ps[3].data.data());
  // At pixel p the first two references are 10 + p and 20 + p. Taking pixels 0, 3, 1, 2 in turn
  // gives the pairs 10/20, 13/23, 11/21 and 12/22.
  const uint16_t expectY[8] = {10, 20, 13, 23, 11, 21, 12, 22};
  EXPECT_EQ(std::memcmp(y, expectY, sizeof expectY), 0);

  ASSERT_EQ(UnpackPipeCalibration(mid.c_str(), dst.c_str(), 10), 1);
  auto bs = ParseFile(Slurp(dst));
  // Sections 18 and 21 were added by the packing and are left out again, so the four sections of
  // the host file come back with their data unchanged.
  ASSERT_EQ(bs.size(), 4u);
  EXPECT_EQ(bs[0].id, 12u);
  EXPECT_EQ(bs[1].id, 1u);
  EXPECT_EQ(bs[1].data, noise);
  EXPECT_EQ(bs[2].id, 6u);
  EXPECT_EQ(bs[2].data, ref);
  EXPECT_EQ(bs[3].id, 7u);
  EXPECT_EQ(bs[3].data, par);
}

// A combined section whose count and record size promise more records than its data holds is
// refused before anything is unpacked: the file does not grow to what the counts would make.
TEST_F(CalDir, PipeSectionOfMissingRecordsUnpacksToNothing)
{
  mkdir(Docs().c_str(), 0755);
  struct Case {
    uint32_t id, bits;
  } cases[] = {{14, 26}, {15, 78}};
  // The entry promises 4096 x 4096 bytes, or 16 MiB, and the file holds 4 KiB. The output file may
  // exist after the refusal, but it has to stay below 64 KiB.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // One 4096-byte record in the data; the entry counts 4096 of them.
    auto pipe = MakeFile(22, 1, {{c.id, 4096, 4096, c.bits, 0, {}, std::vector<uint8_t>(4096, 0x5A)}});
    const std::string src = Docs() + "/short.pipe", dst = Docs() + "/short.out";
    Spit(src, pipe);
    EXPECT_EQ(UnpackPipeCalibration(src.c_str(), dst.c_str(), 10), 0);
    struct stat st {};
    ASSERT_EQ(stat(dst.c_str(), &st), 0);
    EXPECT_LT(st.st_size, 64 * 1024);
  }
}

TEST_F(CalDir, PipeCrcCoversWholeGroups)
{
  // Format 1 packs two pixels a group: a 5-pixel frame's CRC covers pixels 0-3 only, so
  // changing pixel 4 keeps it, changing pixel 3 does not.
  mkdir(Docs().c_str(), 0755);
  // Packs a one-frame file with the given values at pixels 3 and 4 and returns the CRC of the
  // frame, so that two calls differ in nothing but these pixels and the format.
  auto crcOf = [&](uint16_t p3, uint16_t p4, _DDR_CAL_FMT fmt) {
    std::vector<uint16_t> n = {1, 2, 3, p3, p4, 0, 0, 0};
    std::vector<uint16_t> c = {1024, 1024, 1024, 1024, 1024};
    auto noise = Pack10(n);
    // Eight values were packed to get whole bytes. Five need 50 bits, so 7 bytes are kept; the
    // spare bits come from the zero padding.
    noise.resize(7); // 5 pixels x 10 bits, rounded up
    auto host = MakeFile(19, 0, {{1, 1, 7, 10, 0, {}, noise}, {2, 1, 10, 16, 0, {}, Bytes16(c)}});
    // pixels = 7 x 8 / 10 = 5
    const std::string src = Docs() + "/c.dat", dst = Docs() + "/c.out";
    Spit(src, host);
    EXPECT_EQ(PackPipeCalibration(src.c_str(), dst.c_str(), 10, fmt), 1);
    auto ps = ParseFile(Slurp(dst));
    for (auto& p : ps)
      if (p.id == 21 && p.data.size() == 4) return W32(p.data, 0);
    // Reports the missing section and still returns a number, so that the comparisons below can
    // run.
    ADD_FAILURE() << "no CRC";
    return 0u;
  };
  EXPECT_EQ(crcOf(4, 5, DDR_CAL_FMT_1), crcOf(4, 9, DDR_CAL_FMT_1));
  EXPECT_NE(crcOf(4, 5, DDR_CAL_FMT_1), crcOf(8, 5, DDR_CAL_FMT_1));
  // The CRC must have moved from its start value; otherwise the equal results above could come
  // from a CRC that covered no pixels.
  EXPECT_NE(crcOf(4, 5, DDR_CAL_FMT_1), kDdrCrcInit);
  // Format 0: three pixels a group, pixels 3 and 4 are outside.
  EXPECT_EQ(crcOf(4, 5, DDR_CAL_FMT_0), crcOf(8, 9, DDR_CAL_FMT_0));
}

// ---------------------------------------------------------------------------
// Geometry and type 21
// ---------------------------------------------------------------------------

TEST_F(CalDir, GeometryRoundTrip)
{
  mkdir(Docs().c_str(), 0755);
  // Host 8 x 4 frames, camera geometry padL 4, padR 4, padT 2, padB 2 -> 16 x 8.
  const int inW = 8, inH = 4, pl = 4, pr = 4, pt = 2, pb = 2;
  std::vector<uint16_t> n(inW * inH), r0(inW * inH), c(inW * inH);
  for (int i = 0; i < inW * inH; ++i) {
    n[i] = uint16_t(i * 7 % 1024);
    r0[i] = uint16_t(500 + i);
    c[i] = uint16_t(900 + i);
  }
  // A packed row has 8 x 10 / 8 = 10 bytes, so a host frame of 4 rows has 40.
  const uint32_t t10 = inH * (inW * 10 / 8);
  auto host = MakeFile(28, 1, {{1, 1, t10, 10, 0, {}, Pack10(n)},
                               {6, 1, t10, 10, 0, {}, Pack10(r0)},
                               {7, 1, uint32_t(inW * inH * 2), 16, 0, {}, Bytes16(c)},
                               {20, 1, 3, 0, 0, {}, {1, 2, 3}}});
  const std::string src = Docs() + "/g.dat", mid = Docs() + "/g.cam", dst = Docs() + "/g.back";
  Spit(src, host);
  ASSERT_EQ(Cvt_ResIn_to_ResOut(src.c_str(), mid.c_str(), inW, inH, pl, pr, pt, pb), 1);
  auto ms = ParseFile(Slurp(mid));
  ASSERT_EQ(ms.size(), 4u);
  const int outW = 16, outH = 8;
  EXPECT_EQ(ms[0].w[3], uint32_t(outW * 10 / 8 * outH));
  std::vector<uint16_t> cam(outW * outH);
  DecompressShortParamBuff(reinterpret_cast<uint16_t*>(ms[0].data.data()), cam.data(), outW * outH, 10);
  for (int y = 0; y < outH; ++y)
    for (int x = 0; x < outW; ++x) {
      // For noise the whole border is 0, and the picture sits at column 4, row 2. Camera pixel (5,
      // 3) therefore holds host pixel (1, 1), which is n[9] = 63.
      const bool inside = y >= pt && y < pt + inH && x >= pl && x < pl + inW;
      EXPECT_EQ(cam[y * outW + x], inside ? n[(y - pt) * inW + (x - pl)] : 0) << x << "," << y;
    }
  // Reference frame: first row carries its first four values at columns 0-3, repeated
  // over the top pad rows.
  DecompressShortParamBuff(reinterpret_cast<uint16_t*>(ms[1].data.data()), cam.data(), outW * outH, 10);
  // Rows 0 and 1 are the top pad. Row 2 is the first picture row, whose left pad columns carry the
  // same four values.
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(cam[j], r0[j]);
    EXPECT_EQ(cam[outW + j], r0[j]);
    EXPECT_EQ(cam[2 * outW + j], r0[j]);
  }
  // Camera row 3 less the two pad rows is host row 1, so its first picture column holds r0[8] =
  // 508.
  EXPECT_EQ(cam[3 * outW + pl], r0[inW]);
  // Parameters: 16-bit, top pad rows 1024.
  const uint16_t* pc = reinterpret_cast<const uint16_t*>(ms[2].data.data());
  EXPECT_EQ(pc[0], 1024);
  EXPECT_EQ(pc[pt * outW + pl], c[0]);
  // The left pad of a picture row is 0 for parameters, unlike the top pad, which holds 1024.
  EXPECT_EQ(pc[pt * outW], 0);
  EXPECT_EQ(ms[3].id, 20u);

  ASSERT_EQ(Cvt_ResOut_to_ResIn(mid.c_str(), dst.c_str(), inW, inH, pl, pr, pt, pb), 1);
  // The whole file is compared, so headers, entries and the section the converters pass through
  // must also return byte for byte.
  EXPECT_EQ(Slurp(dst), host);

  // Current-conditions sections: p1/p2 become the camera frame size; top rows 0 for the
  // background, 1024 for the PSC frame; there is no way back for them.
  auto cur = MakeFile(28, 0, {{4, 1, uint32_t(inW * inH * 2), uint32_t(inW), uint32_t(inH), {}, Bytes16(c)},
                              {5, 1, uint32_t(inW * inH * 2), uint32_t(inW), uint32_t(inH), {}, Bytes16(c)}});
  Spit(src, cur);
  ASSERT_EQ(Cvt_ResIn_to_ResOut(src.c_str(), mid.c_str(), inW, inH, pl, pr, pt, pb), 1);
  auto cs = ParseFile(Slurp(mid));
  ASSERT_EQ(cs.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    // In these two sections p1 and p2 are the width and height of the frame. They must grow from 8
    // x 4 to 16 x 8 along with the data.
    EXPECT_EQ(cs[k].w[4], uint32_t(outW));
    EXPECT_EQ(cs[k].w[5], uint32_t(outH));
    EXPECT_EQ(cs[k].w[3], uint32_t(outW * outH * 2));
    const uint16_t* v = reinterpret_cast<const uint16_t*>(cs[k].data.data());
    EXPECT_EQ(v[0], k == 0 ? 0 : 1024);
    EXPECT_EQ(v[(pt + inH) * outW], k == 0 ? 0 : 1024); // bottom pad
    EXPECT_EQ(v[pt * outW + pl + 1], c[1]);
  }
  // The file holds nothing but sections 4 and 5, and the conversion back to host geometry refuses
  // it.
  EXPECT_EQ(Cvt_ResOut_to_ResIn(mid.c_str(), dst.c_str(), inW, inH, pl, pr, pt, pb), 0);

  // A coefficient section (id 2) has no camera geometry: refused.
  auto bad = MakeFile(28, 1, {{2, 1, uint32_t(inW * inH * 2), 16, 0, {}, Bytes16(c)}});
  Spit(src, bad);
  EXPECT_EQ(Cvt_ResIn_to_ResOut(src.c_str(), mid.c_str(), inW, inH, pl, pr, pt, pb), 0);
  // A frame of the wrong size: refused.
  auto wrong = MakeFile(28, 1, {{1, 1, t10 - 5, 10, 0, {}, std::vector<uint8_t>(t10 - 5)}});
  Spit(src, wrong);
  EXPECT_EQ(Cvt_ResIn_to_ResOut(src.c_str(), mid.c_str(), inW, inH, pl, pr, pt, pb), 0);
}

TEST(CalKd, RecordFields)
{
  uint32_t rec[5];
  // g = h gives D = 0; T0 = 512, g = 256 gives A = 2048.
  build_160bit_pack(100, 0x8005, 7, 200, 3, 0x8001, 256, 256, 300, 512, 600, 700, rec);
  uint8_t b[20];
  std::memcpy(b, rec, 20);
  EXPECT_EQ(GetBits(b, 0, 12), 100u);
  // The input 0x8005 has its sign in the top bit and the size 5 below it; the record keeps the
  // value in two's complement, so -5 becomes 0xFFFB.
  EXPECT_EQ(GetBits(b, 12, 16), 0xFFFBu); // -5
  EXPECT_EQ(GetBits(b, 28, 16), 7u);
  EXPECT_EQ(GetBits(b, 72, 16), 0xFFFFu); // -1
  EXPECT_EQ(GetBits(b, 112, 16), 2048u);
  EXPECT_EQ(GetBits(b, 128, 16), 0u);
  // 102400 / 44 is 2327.27, and the fraction is dropped: 2327.
  EXPECT_EQ(GetBits(b, 144, 16), 100u * 1024 / 44 + 0); // (700-600)*1024/(300-256)
  // Q(-3, 1): -3072 stored as -3071.
  build_160bit_pack(0, 0, 0, 0, 0, 0, 10, 11, 11, 10, 7, 7, rec);
  std::memcpy(b, rec, 20);
  // -3 x 1024 would be 0xF400; the expected 0xF401 is one step closer to zero.
  EXPECT_EQ(GetBits(b, 128, 16), 0xF401u);
  uint16_t v[9];
  // These points give slopes without a remainder: 512 x 1024 / 256 = 2048 for the first and the
  // same for the two steps after it. The extraction can then recover 256, 512 and 768 exactly, and
  // the signed inputs return in their sign-bit form.
  build_160bit_pack(100, 0x8005, 7, 200, 3, 0x8001, 256, 512, 768, 512, 1024, 1536, rec);
  extract_160bit_pack(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], 512, 1024, 1536, rec);
  const uint16_t expect[9] = {100, 0x8005, 7, 200, 3, 0x8001, 256, 512, 768};
  EXPECT_EQ(std::memcmp(v, expect, sizeof v), 0);
}

TEST_F(CalDir, KdFileRoundTrip)
{
  mkdir(Docs().c_str(), 0755);
  // One ROI set of 4 x 2 pixels (n = 1), colour; nine frames B0.0..B2.2.
  const uint32_t W = 4, H = 2, P = W * H;
  std::vector<std::vector<uint16_t>> f(9, std::vector<uint16_t>(P));
  for (uint32_t p = 0; p < P; ++p) {
    f[0][p] = uint16_t(50 + p);
    // Odd pixels get negative values in the sign-bit form, for example 0x8003 for -3 at pixel 3,
    // so both signs pass through the conversion.
    f[1][p] = uint16_t(p % 2 ? 0x8000 + p : p);
    f[2][p] = 3;
    f[3][p] = uint16_t(60 + p);
    f[4][p] = 1;
    f[5][p] = 0x8002;
    f[6][p] = 256;
    f[7][p] = 512;
    f[8][p] = 768;
  }
  // Point values in the first four values of B2.x (colour): T0 = 512, T1 = 1024, T2 = 1536 for all.
  for (int q = 0; q < 4; ++q) {
    // These overwrite pixels 0-3 of the last three frames, which serve both as point values and as
    // pixel data. There the slope is 1 (512 / 512), while pixels 4-7 have slope 2 (512 / 256);
    // both divide without a remainder.
    f[6][q] = 512;
    f[7][q] = 1024;
    f[8][q] = 1536;
  }
  std::vector<uint8_t> data;
  std::vector<uint32_t> table;
  for (int b = 0; b < 3; ++b)
    for (int j = 0; j < 3; ++j) {
      auto bytes = Bytes16(f[b * 3 + j]);
      data.insert(data.end(), bytes.begin(), bytes.end());
      table.push_back(uint32_t(bytes.size()));
    }
  // The nine frames are nine items of 16 bytes, and p2 = 9 announces their size table.
  auto host = MakeFile(21, 1, {{1, 9, 2 * P, 16, 9, table, data}, {13, 1, 2, 0, 0, {}, {4, 4}}});
  const std::string src = Docs() + "/kd.dat", mid = Docs() + "/kd.cam", dst = Docs() + "/kd.back";
  Spit(src, host);
  const uint32_t widths[1] = {W}, heights[1] = {H};
  ASSERT_EQ(Cvt_Kd(src.c_str(), mid.c_str(), 1, widths, heights), 1);
  auto ms = ParseFile(Slurp(mid));
  ASSERT_EQ(ms.size(), 3u);
  EXPECT_EQ(ms[0].id, 13u);
  EXPECT_EQ(ms[1].id, 18u);
  EXPECT_EQ(ms[1].w[1], 48u);
  EXPECT_EQ(ms[2].id, 19u);
  // A 160-bit record is 20 bytes for each pixel, so the 8 pixels of the one ROI take 160 bytes.
  EXPECT_EQ(ms[2].table[0], 20 * P);
  ASSERT_EQ(IsCombinedCalibFormat(mid.c_str()), 1);
  ASSERT_EQ(Cvt_Kd_Rev(mid.c_str(), dst.c_str(), 1, widths, heights), 1);
  auto bs = ParseFile(Slurp(dst));
  ASSERT_EQ(bs.size(), 2u);
  // The way back writes section 13 first, while the host file had it last, so the sections are
  // compared one at a time and not as whole files.
  EXPECT_EQ(bs[0].id, 13u);
  ASSERT_EQ(bs[1].id, 1u);
  ASSERT_EQ(bs[1].data.size(), data.size());
  // Pixels whose slopes divide exactly come back whole: every frame of every pixel here.
  EXPECT_EQ(bs[1].data, data);
}

} // namespace
