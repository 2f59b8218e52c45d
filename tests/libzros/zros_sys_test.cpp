// Tests of the OS library's files, folders, disk space, processor test, time, adapter lists
// (from an injected interface list), string helpers and huge-page mappings.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PageProbe.h"
#include "libzros.h"

namespace {

// Gives each test a new directory of its own, so tests can reuse names such as "src" and "dst"
// without meeting files left by another test. Everything a test creates should go through Path,
// because TearDown removes only this one tree.
class TempDir : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal. dir_ takes the name only after the call has succeeded.
    char tmpl[] = "/tmp/zros-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  // The unnamed stream is closed at the end of the statement, so the data is in the file before
  // the function returns. An existing file is replaced.
  static void Write(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
  }
  // A missing file also reads as an empty string, so tests that care about the difference ask
  // Exists.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  std::string dir_;
};

// ---------------------------------------------------------------------------------------
// Files

using FileCopy = TempDir;

// The lengths cover an empty file, a single byte, both sides of 1024, and 5000, which is not a
// multiple of 1024.
TEST_F(FileCopy, CopiesWholeFilesOfAnyLength) {
  for (size_t len : {size_t(0), size_t(1), size_t(1023), size_t(1024), size_t(1025), size_t(5000)}) {
    std::string data(len, '\0');
    // Mixes line ends, zero bytes and high bytes, so a copy that translated text or stopped at a
    // zero would differ. For example, i = 1 gives 7 ^ 10 = 13, a carriage return, and i = 38 gives
    // 266 ^ 10 = 256, which the cast cuts to 0.
    for (size_t i = 0; i < len; ++i) data[i] = static_cast<char>((i * 7) ^ (i % 13 == 0 ? '\r' : '\n'));
    Write(Path("src"), data);
    // 9000 bytes is longer than every source, so a tail left from the old content would show in
    // the comparison.
    Write(Path("dst"), std::string(9000, 'x')); // truncated by the copy
    ASSERT_EQ(OS_FsFileCopy(Path("src").c_str(), Path("dst").c_str(), 0), 0) << len;
    EXPECT_EQ(Read(Path("dst")), data) << len;
  }
}

// A last argument of 1 demands that the target already exists: the first call fails and must not
// create it, while the same call succeeds once the file is there. The function returns 0 for
// success and 1 for failure.
TEST_F(FileCopy, MustExistAndMissingFilesFail) {
  Write(Path("src"), "abc");
  EXPECT_EQ(OS_FsFileCopy(Path("src").c_str(), Path("new").c_str(), 1), 1);
  EXPECT_FALSE(Exists(Path("new")));
  EXPECT_EQ(OS_FsFileCopy(Path("src").c_str(), Path("new").c_str(), 0x100), 0); // low byte 0
  EXPECT_EQ(Read(Path("new")), "abc");
  Write(Path("src"), "defg");
  EXPECT_EQ(OS_FsFileCopy(Path("src").c_str(), Path("new").c_str(), 1), 0);
  EXPECT_EQ(Read(Path("new")), "defg");
  // With a missing source the target must not appear either, so a failed copy leaves no empty file
  // behind.
  EXPECT_EQ(OS_FsFileCopy(Path("missing").c_str(), Path("other").c_str(), 0), 1);
  EXPECT_FALSE(Exists(Path("other")));
  EXPECT_EQ(OS_FsFileCopy(Path("src").c_str(), Path("nodir/x").c_str(), 0), 1);
}

// Every mode opens a plain file as fopen would; a link as the last component is never
// followed, whatever the mode, and the file it points to stays as it was.
TEST_F(FileCopy, OpenNoFollowRefusesLinksInEveryMode) {
  Write(Path("plain"), "abc");
  Write(Path("victim"), "keep");
  ASSERT_EQ(symlink(Path("victim").c_str(), Path("link").c_str()), 0);
  // The dangling link matters for the creating modes: an open that followed it would create
  // "absent", which is checked after each mode.
  ASSERT_EQ(symlink(Path("absent").c_str(), Path("dangling").c_str()), 0);
  for (const char* mode : {"r", "rb", "r+", "rb+", "w", "wb", "w+", "a", "ab", "a+"}) {
    SCOPED_TRACE(mode);
    for (const char* link : {"link", "dangling"}) {
      // Cleared before each call so that ELOOP can only come from this open and not from the
      // previous round.
      errno = 0;
      EXPECT_EQ(OS_FsOpenNoFollow(Path(link).c_str(), mode), nullptr) << link;
      EXPECT_EQ(errno, ELOOP) << link;
    }
    EXPECT_FALSE(Exists(Path("absent")));
    EXPECT_EQ(Read(Path("victim")), "keep");
    FILE* f = OS_FsOpenNoFollow(Path("plain").c_str(), mode);
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  // "w" truncates, "a" appends, "r" does not create.
  FILE* f = OS_FsOpenNoFollow(Path("plain").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("xy", f);
  fclose(f);
  f = OS_FsOpenNoFollow(Path("plain").c_str(), "a");
  ASSERT_NE(f, nullptr);
  fputs("z", f);
  fclose(f);
  EXPECT_EQ(Read(Path("plain")), "xyz");
  EXPECT_EQ(OS_FsOpenNoFollow(Path("new").c_str(), "r"), nullptr);
  EXPECT_FALSE(Exists(Path("new")));
  // An unknown mode and a null path both give a null stream.
  EXPECT_EQ(OS_FsOpenNoFollow(Path("plain").c_str(), "x"), nullptr);
  EXPECT_EQ(OS_FsOpenNoFollow(nullptr, "r"), nullptr);
}

// A named pipe or a device is no file to read or write: every mode refuses it at once,
// where an open of a pipe would wait for its other end. An open that still waits is released
// through the pipe's other end after 10 s and fails the test instead of hanging it.
TEST_F(FileCopy, OpenNoFollowRefusesPipesAndDevicesAtOnce) {
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  for (const char* mode : {"r", "rb", "r+", "w", "wb", "w+", "a", "a+"}) {
    SCOPED_TRACE(mode);
    // errno belongs to the thread that made the call, so the worker hands it over together with
    // the stream.
    std::promise<std::pair<FILE*, int>> opened;
    std::future<std::pair<FILE*, int>> result = opened.get_future();
    // The lambda captures the promise and the mode by reference. That holds because the thread is
    // joined before this round of the loop ends.
    std::thread t([&] {
      errno = 0;
      FILE* f = OS_FsOpenNoFollow(Path("pipe").c_str(), mode);
      opened.set_value({f, errno});
    });
    const bool waited = result.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
    // On Linux, opening a pipe for both reading and writing does not wait and counts as reader and
    // writer at once, so it releases a blocked open in either direction. Without it the join below
    // would never return.
    if (waited) close(open(Path("pipe").c_str(), O_RDWR | O_NONBLOCK));
    t.join();
    // The pair holds the worker's errno. ENXIO is accepted only for write-only modes, being what a
    // non-blocking write-only open reports when a pipe has no reader: "w" may give ENXIO or
    // EINVAL, while "r" and "w+" must give EINVAL.
    const auto [f, e] = result.get();
    EXPECT_FALSE(waited) << "the open waited for the pipe's other end";
    EXPECT_EQ(f, nullptr);
    if (f) fclose(f);
    // A write-only open finds no reader before it can look at the file.
    EXPECT_TRUE(e == EINVAL || (mode[0] != 'r' && mode[1] != '+' && e == ENXIO)) << strerror(e);
  }
  // Opening /dev/null never waits, so here the refusal must come from the kind of file, reported
  // as EINVAL.
  for (const char* mode : {"r", "w"}) {
    errno = 0;
    EXPECT_EQ(OS_FsOpenNoFollow("/dev/null", mode), nullptr) << mode;
    EXPECT_EQ(errno, EINVAL) << mode;
  }
}

// OS_FsWriteFile returns 1 on success and stores the count through its last argument, while
// OS_FsFileDelete returns 0 on success and 1 when the file is not there.
TEST_F(FileCopy, WriteCountsAndDelete) {
  FILE* f = fopen(Path("w").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  int written = -1;
  EXPECT_EQ(OS_FsWriteFile(f, "hello", 5, &written), 1);
  EXPECT_EQ(written, 5);
  // A write of zero bytes counts as not successful and stores 0. The final content "hello!" shows
  // that its "x" never reached the file.
  EXPECT_EQ(OS_FsWriteFile(f, "x", 0, &written), 0);
  EXPECT_EQ(written, 0);
  // The count is optional: a null pointer is accepted and the write still happens.
  EXPECT_EQ(OS_FsWriteFile(f, "!", 1, nullptr), 1);
  fclose(f);
  EXPECT_EQ(Read(Path("w")), "hello!");
  // Set back to -1 so that the 0 expected below must have been stored by the failing call.
  written = -1;
  EXPECT_EQ(OS_FsWriteFile(nullptr, "x", 1, &written), 0);
  EXPECT_EQ(written, 0);

  EXPECT_EQ(OS_FsFileDelete(Path("w").c_str()), 0);
  EXPECT_FALSE(Exists(Path("w")));
  EXPECT_EQ(OS_FsFileDelete(Path("w").c_str()), 1);
}

// ---------------------------------------------------------------------------------------
// Folders, disk, processor

class Folders : public TempDir {
protected:
  // Points HOME at the temporary directory, so folders are looked up and created there and not in
  // the home of whoever runs the tests. The base SetUp has to run first because it fills dir_.
  void SetUp() override {
    TempDir::SetUp();
    const char* home = getenv("HOME");
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    // hadHome_ keeps an unset HOME apart from an empty one, so TearDown can restore either state.
    savedHome_ = home ? home : "";
    hadHome_ = home != nullptr;
    setenv("HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (hadHome_)
      setenv("HOME", savedHome_.c_str(), 1);
    else
      unsetenv("HOME");
    // Comes last, so HOME no longer names the directory when it is removed.
    TempDir::TearDown();
  }
  std::string savedHome_;
  bool hadHome_ = false;
};

TEST_F(Folders, KindsGiveTheUsersFolders) {
  struct Case {
    int kind;
    const char* leaf;
  } cases[] = {{1, "/Documents"}, {3, "/Documents"}, {2, "/Library"}};
  // HOME starts out empty, so a folder that exists after the call was created by OS_GetDirectory.
  // Kinds 1 and 3 share one folder.
  for (const Case& c : cases) {
    char out[1024];
    ASSERT_EQ(OS_GetDirectory(c.kind, out, sizeof out), 0) << c.kind;
    EXPECT_EQ(std::string(out), dir_ + c.leaf);
    EXPECT_TRUE(Exists(out));
  }
  char out[1024] = "keep";
  // Unknown kinds return -1 and leave the caller's buffer as it was.
  for (int kind : {0, 4, -1, 100}) EXPECT_EQ(OS_GetDirectory(kind, out, sizeof out), -1) << kind;
  EXPECT_STREQ(out, "keep");
  char special[1024];
  // The return values run the other way here: 1 is success and 0 is failure. The call takes no
  // buffer size, so the caller has to provide enough room.
  EXPECT_EQ(SHGetSpecialFolderPath(special, OS_DOMAIN_USER, OS_FOLDER_DOCUMENTS), 1);
  EXPECT_EQ(std::string(special), dir_ + "/Documents");
  EXPECT_EQ(SHGetSpecialFolderPath(special, OS_DOMAIN_USER, 0x12345678u), 0);
}

TEST_F(Folders, SmallBufferIsNeverOverrun) {
  std::string expect = dir_ + "/Documents";
  // The extra bytes reveal a write past the stated size. With a 21-character directory the path
  // has 31 characters: size 31 is refused, size 32 fits the path and its terminator, and buf[32]
  // must still be 'x'.
  std::vector<char> buf(expect.size() + 8, 'x');
  // One byte short of the path and its terminator: refused, buffer untouched.
  EXPECT_EQ(OS_GetDirectory(1, buf.data(), static_cast<int>(expect.size())), -1);
  for (char ch : buf) ASSERT_EQ(ch, 'x');
  EXPECT_EQ(OS_GetDirectory(1, buf.data(), 0), -1);
  // Exactly enough.
  EXPECT_EQ(OS_GetDirectory(1, buf.data(), static_cast<int>(expect.size() + 1)), 0);
  EXPECT_EQ(std::string(buf.data()), expect);
  EXPECT_EQ(buf[expect.size() + 1], 'x');
}

TEST(DiskSpace, UsesTheGivenPath) {
  // Works out the reference figures straight from statvfs; a path that cannot be queried on this
  // machine is skipped in the loop below.
  auto expected = [](const char* path, unsigned long long* total, unsigned long long* avail) {
    struct statvfs v;
    if (statvfs(path, &v) != 0) return false;
    *total = static_cast<unsigned long long>(v.f_blocks) * v.f_frsize;
    *avail = static_cast<unsigned long long>(v.f_bavail) * v.f_frsize;
    return true;
  };
  // Puts a 64-bit size together from two int halves. Each half becomes unsigned first, since a low
  // half with its top bit set would otherwise be sign-extended: low = -1 and high = 0 must give
  // 0xFFFFFFFF, not 64 set bits.
  auto join = [](int low, int high) {
    return (static_cast<unsigned long long>(static_cast<unsigned int>(high)) << 32) |
           static_cast<unsigned int>(low);
  };
  for (const char* path : {"/", "/proc", "/dev/shm"}) {
    unsigned long long total, avail;
    if (!expected(path, &total, &avail)) continue;
    int tl = -1, th = -1, fl = -1, fh = -1;
    ASSERT_EQ(OS_GetDiskFreeSpaceEx(path, &tl, &th, &fl, &fh), 0) << path;
    EXPECT_EQ(join(tl, th), total) << path;
    // Free space moves while other tests write; it stays within the volume.
    EXPECT_LE(join(fl, fh), total) << path;
  }
  // /proc has no blocks: a different volume from "/" gives a different total.
  int tl, th, fl, fh;
  ASSERT_EQ(OS_GetDiskFreeSpaceEx("/proc", &tl, &th, &fl, &fh), 0);
  EXPECT_EQ(join(tl, th), 0u);
  ASSERT_EQ(OS_GetDiskFreeSpaceEx("/", &tl, &th, &fl, &fh), 0);
  EXPECT_GT(join(tl, th), 0u);
  // The outputs still hold the figures of "/" from the call above, so the zeros below show that a
  // failing call clears them.
  EXPECT_EQ(OS_GetDiskFreeSpaceEx("/no/such/volume", &tl, &th, &fl, &fh), 1);
  EXPECT_EQ(join(tl, th), 0u);
  EXPECT_EQ(join(fl, fh), 0u);
}

TEST(Processor, ReportsVectorInstructions) {
#if defined(__x86_64__)
  EXPECT_EQ(OS_IsSSE(), 1); // every x86-64 processor has them
#else
  EXPECT_EQ(OS_IsSSE(), 0);
#endif
}

// ---------------------------------------------------------------------------------------
// Time

TEST(Time, TickDifferencesSurviveTheWrap) {
  // Place the counter just below 2^32 so that the sleep crosses the wrap.
  OS_TestSetTickOffset(0);
  unsigned int now = OS_GetTickCount();
  // Shifts the counter to 0xFFFFFFF5, 11 ticks before the wrap. With now = 1000 the offset is
  // 4294966285, and the two add up to 4294967285. The 40 ms sleep then carries it past zero.
  OS_TestSetTickOffset(0xFFFFFFFFu - now - 10u);
  unsigned int before = OS_GetTickCount();
  OS_ThreadSleep(40);
  // Read through the other clock function on purpose: the difference is only right if both use the
  // same counter and the same offset.
  unsigned int after = OS_timeGetTime();
  // The offset outlives the test, so it is taken back before the checks.
  OS_TestSetTickOffset(0);
  EXPECT_GT(before, 0xFFFFFF00u);
  EXPECT_LT(after, before); // wrapped
  // Unsigned subtraction works modulo 2^32, so the wrap cancels out: from 0xFFFFFFF5 to 29 the
  // difference is 29 + 11 = 40. One tick less is allowed for rounding, and the wide upper limit
  // allows for a busy machine.
  EXPECT_GE(after - before, 39u);
  EXPECT_LT(after - before, 60000u);
}

TEST(Time, LocalTimeIsUtcInWholeSeconds) {
  const char* tz = getenv("TZ");
  std::string savedTz = tz ? tz : "";
  // In POSIX zone strings the sign is reversed, so this zone is 5:30 ahead of UTC. At 12:00 UTC a
  // real local time would read 17:30, so both the hour and the minute would give it away.
  setenv("TZ", "XYZ-5:30", 1); // a zone far from UTC
  tzset();
  for (int attempt = 0; attempt < 3; ++attempt) {
    time_t before = time(nullptr);
    _OS_SYSTEMTIME t;
    // Filled with ones so that every field checked below, the two zeros included, must have been
    // written by the call.
    memset(&t, 0xFF, sizeof t);
    OS_GetLocalTime(&t);
    time_t after = time(nullptr);
    if (before != after) continue; // a second boundary passed: try again
    tm utc;
    gmtime_r(&before, &utc);
    EXPECT_EQ(t.wYear, utc.tm_year + 1900);
    EXPECT_EQ(t.wMonth, utc.tm_mon + 1);
    EXPECT_EQ(t.wDay, utc.tm_mday);
    EXPECT_EQ(t.wHour, utc.tm_hour);
    EXPECT_EQ(t.wMinute, utc.tm_min);
    EXPECT_EQ(t.wSecond, utc.tm_sec);
    // The weekday and the milliseconds are always reported as 0, so callers cannot take them from
    // this structure.
    EXPECT_EQ(t.wDayOfWeek, 0);
    EXPECT_EQ(t.wMilliseconds, 0);
    break;
  }
  if (tz)
    setenv("TZ", savedTz.c_str(), 1);
  else
    unsetenv("TZ");
  // Makes the C library read the restored TZ again; without it later tests could keep the zone set
  // above.
  tzset();
}

// ---------------------------------------------------------------------------------------
// Network adapters, from an injected interface list

std::vector<OS_NET_IF_ENTRY> g_ifs;
// FakeSource reads both lists at the moment it is called, so a test may replace them after SetUp
// and before it asks for adapters.
std::vector<OS_NET_ADDR_ENTRY> g_addrs;

// Reports the full counts even when the arrays are too small, but copies only as many entries as
// fit. A caller can therefore see from the counts that entries were left out.
int FakeSource(OS_NET_IF_ENTRY* ifs, int maxIfs, int* nIfs, OS_NET_ADDR_ENTRY* addrs, int maxAddrs,
               int* nAddrs) {
  *nIfs = static_cast<int>(g_ifs.size());
  *nAddrs = static_cast<int>(g_addrs.size());
  for (int i = 0; i < *nIfs && i < maxIfs; ++i) ifs[i] = g_ifs[i];
  for (int i = 0; i < *nAddrs && i < maxAddrs; ++i) addrs[i] = g_addrs[i];
  return 0;
}

// The entry starts zeroed, and snprintf cuts over-long text and always terminates it.
OS_NET_IF_ENTRY If(const char* name, unsigned int type, unsigned int mtu, const char* hw) {
  OS_NET_IF_ENTRY e{};
  snprintf(e.name, sizeof e.name, "%s", name);
  e.type = type;
  e.mtu = mtu;
  snprintf(e.hwaddr, sizeof e.hwaddr, "%s", hw);
  return e;
}

OS_NET_ADDR_ENTRY Addr(const char* name, int up, const char* ip, const char* mask) {
  OS_NET_ADDR_ENTRY a{};
  snprintf(a.name, sizeof a.name, "%s", name);
  a.up = up;
  a.ipv4 = 1;
  snprintf(a.address, sizeof a.address, "%s", ip);
  snprintf(a.mask, sizeof a.mask, "%s", mask);
  return a;
}

class Adapters : public ::testing::Test {
protected:
  void SetUp() override {
    OS_NetSetSourceForTest(FakeSource);
    // 63 characters: the longest name that fits the name field.
    std::string longName(63, 'n');
    // Filled anew for each test, because the lists are globals and some tests overwrite them. The
    // loopback entry is of another type and must be left out, so three adapters remain.
    g_ifs = {If("lo", OS_IF_TYPE_OTHER, 65536, "00:00:00:00:00:00"),
             If("eth0", OS_IF_TYPE_ETHERNET, 1500, "0a:1b:2c:3d:4e:5f"),
             If("wlan0", OS_IF_TYPE_IEEE80211, 2304, "AA:bb:CC:dd:EE:ff"),
             If(longName.c_str(), OS_IF_TYPE_ETHERNET, 9000, "")};
    g_addrs = {Addr("lo", 1, "127.0.0.1", "255.0.0.0"),
               Addr("eth0", 1, "192.168.1.10", "255.255.255.0"),
               Addr("eth0", 1, "10.1.2.3", "255.255.0.0"),      // the last entry counts
               Addr("eth0", 0, "172.16.0.1", "255.240.0.0"),    // interface down: skipped
               Addr("eth0:1", 1, "192.168.9.9", "255.255.255.0")}; // another name
  }
  void TearDown() override { OS_NetSetSourceForTest(nullptr); }
};

// A buffer that is too small returns 4 and stores the needed size: three records of 248 bytes make
// 744. Calling again with that size returns 0 and fills the records.
TEST_F(Adapters, InfoSizingInTwoRounds) {
  // One record more than is needed, so that the fourth can show a write past the end.
  std::vector<OS_IP_ADAPTER_INFO> buf(4);
  unsigned int size = sizeof(OS_IP_ADAPTER_INFO);
  EXPECT_EQ(OS_NetGetAdaptersInfo(buf.data(), &size), 4);
  EXPECT_EQ(size, 744u);
  // Nothing was written on the first round.
  memset(buf.data(), 0x5A, sizeof(OS_IP_ADAPTER_INFO) * buf.size());
  // One byte short of the three records, which must be refused without filling even the first one.
  size = 743;
  EXPECT_EQ(OS_NetGetAdaptersInfo(buf.data(), &size), 4);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(buf.data())[0], 0x5A);
  size = 744;
  ASSERT_EQ(OS_NetGetAdaptersInfo(buf.data(), &size), 0);

  // The records are chained by pointers into the caller's own buffer, so the chain holds only
  // while that buffer stays where it is.
  EXPECT_EQ(buf[0].Next, &buf[1]);
  EXPECT_EQ(buf[1].Next, &buf[2]);
  EXPECT_EQ(buf[2].Next, nullptr);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&buf[3])[0], 0x5A); // past the three records

  EXPECT_EQ(buf[0].Index, 0u);
  EXPECT_STREQ(buf[0].AdapterName, "eth0");
  EXPECT_STREQ(buf[0].Description, "eth0");
  EXPECT_EQ(buf[0].AddressLength, 6u);
  const unsigned char mac0[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  EXPECT_EQ(memcmp(buf[0].Address, mac0, 6), 0);
  // Of the entries named eth0, the second replaces the first, and the third is passed over because
  // it is down.
  EXPECT_STREQ(buf[0].IpAddress, "10.1.2.3");
  EXPECT_STREQ(buf[0].IpMask, "255.255.0.0");

  // Index counts the adapters reported, not the entries in the source: wlan0 is third in the list
  // but gets 1 because loopback was left out.
  EXPECT_EQ(buf[1].Index, 1u);
  EXPECT_STREQ(buf[1].AdapterName, "wlan0");
  const unsigned char mac1[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(memcmp(buf[1].Address, mac1, 6), 0);
  EXPECT_STREQ(buf[1].IpAddress, ""); // no address configured
  EXPECT_STREQ(buf[1].IpMask, "");

  EXPECT_EQ(buf[2].Index, 2u);
  EXPECT_EQ(strlen(buf[2].AdapterName), 63u);
  // An empty hardware address does not drop the adapter; it is listed with length 0 and zero
  // bytes.
  EXPECT_EQ(buf[2].AddressLength, 0u);
  const unsigned char zero[6] = {};
  EXPECT_EQ(memcmp(buf[2].Address, zero, 6), 0);
  // Zero-filled: the bytes after each text are 0.
  EXPECT_EQ(buf[0].AdapterName[63], 0);
  EXPECT_EQ(buf[0].Description[129], 0);
}

TEST_F(Adapters, AddressesRecordsCarryMtuAndType) {
  unsigned int size = 0;
  // A null buffer with size 0 only asks for the size, three records of 40 bytes. The variable then
  // carries 120 into the second call.
  EXPECT_EQ(OS_GetAdaptersAddresses(nullptr, &size), 4);
  EXPECT_EQ(size, 120u);
  std::vector<OS_IP_ADAPTER_ADDRESSES> buf(3);
  ASSERT_EQ(OS_GetAdaptersAddresses(buf.data(), &size), 0);
  // The types are written as numbers, not as the OS_IF_TYPE names, so the test also pins the
  // values callers see: 6 for Ethernet and 71 for wireless.
  struct Expect {
    unsigned int mtu, type, len;
  } expect[] = {{1500, 6, 6}, {2304, 71, 6}, {9000, 6, 0}};
  for (unsigned int i = 0; i < 3; ++i) {
    EXPECT_EQ(buf[i].IfIndex, i);
    EXPECT_EQ(buf[i].Mtu, expect[i].mtu);
    EXPECT_EQ(buf[i].IfType, expect[i].type);
    EXPECT_EQ(buf[i].PhysicalAddressLength, expect[i].len);
    EXPECT_EQ(buf[i].Next, i < 2 ? &buf[i + 1] : nullptr);
  }
  EXPECT_EQ(buf[1].PhysicalAddress[0], 0xAA);
  EXPECT_EQ(buf[1].PhysicalAddress[5], 0xFF);
}

TEST_F(Adapters, NoEthernetOrWirelessInterface) {
  g_ifs = {If("lo", OS_IF_TYPE_OTHER, 65536, ""), If("tun0", OS_IF_TYPE_OTHER, 1400, "")};
  unsigned int size = 10 * sizeof(OS_IP_ADAPTER_INFO);
  std::vector<OS_IP_ADAPTER_INFO> buf(10);
  // The message goes to standard output, so it is captured around both calls, and the text checked
  // below holds what they printed together.
  testing::internal::CaptureStdout();
  // Having no adapter is told apart from a small buffer: the result is 1 and not 4, and the size
  // becomes 0 however large it was.
  EXPECT_EQ(OS_NetGetAdaptersInfo(buf.data(), &size), 1);
  EXPECT_EQ(size, 0u);
  size = 400;
  EXPECT_EQ(OS_GetAdaptersAddresses(nullptr, &size), 1);
  EXPECT_EQ(size, 0u);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("No Ethernet Interfaces"), std::string::npos);
  EXPECT_EQ(OS_NetGetAdaptersInfo(buf.data(), nullptr), 1);
  EXPECT_EQ(OS_NetPing("10.0.0.1", 100), 1);
}

// The three addresses have a byte too few, the wrong separator and a digit that is not
// hexadecimal. Each adapter is still reported, only with an address length of 0.
TEST_F(Adapters, MalformedHardwareAddressGivesNoAddress) {
  g_ifs = {If("eth0", OS_IF_TYPE_ETHERNET, 1500, "0a:1b:2c:3d:4e"),
           If("eth1", OS_IF_TYPE_ETHERNET, 1500, "0a-1b-2c-3d-4e-5f"),
           If("eth2", OS_IF_TYPE_ETHERNET, 1500, "zz:1b:2c:3d:4e:5f")};
  std::vector<OS_IP_ADAPTER_INFO> buf(3);
  unsigned int size = 3 * sizeof(OS_IP_ADAPTER_INFO);
  ASSERT_EQ(OS_NetGetAdaptersInfo(buf.data(), &size), 0);
  for (const auto& r : buf) EXPECT_EQ(r.AddressLength, 0u) << r.AdapterName;
}

// The offsets follow from the field sizes: 16 + 6 address bytes = 22, + 64 for the name = 86, + 16
// for the IP text = 102, + 16 for the mask = 118. Index at 8 assumes 8-byte pointers.
TEST(AdapterRecords, LayoutOfTheRecords) {
  EXPECT_EQ(offsetof(OS_IP_ADAPTER_INFO, Index), 8u);
  EXPECT_EQ(offsetof(OS_IP_ADAPTER_INFO, Address), 16u);
  EXPECT_EQ(offsetof(OS_IP_ADAPTER_INFO, AdapterName), 22u);
  EXPECT_EQ(offsetof(OS_IP_ADAPTER_INFO, IpAddress), 86u);
  EXPECT_EQ(offsetof(OS_IP_ADAPTER_INFO, IpMask), 102u);
  EXPECT_EQ(offsetof(OS_IP_ADAPTER_INFO, Description), 118u);
  EXPECT_EQ(offsetof(OS_IP_ADAPTER_ADDRESSES, Next), 8u);
  EXPECT_EQ(offsetof(OS_IP_ADAPTER_ADDRESSES, PhysicalAddress), 16u);
  EXPECT_EQ(offsetof(OS_IP_ADAPTER_ADDRESSES, Mtu), 28u);
}

// ---------------------------------------------------------------------------------------
// Windows-style helpers

TEST(Helpers, FopenSReportsFailure) {
  // Starts as a non-null dummy value, so the null below must have been stored by the failing call.
  FILE* f = reinterpret_cast<FILE*>(0x1);
  EXPECT_NE(fopen_s(&f, "/no/such/dir/file", "rb"), 0);
  EXPECT_EQ(f, nullptr);
  EXPECT_NE(fopen_s(nullptr, "/tmp", "rb"), 0);
  EXPECT_EQ(fopen_s(&f, "/proc/self/status", "rb"), 0);
  ASSERT_NE(f, nullptr);
  fclose(f);
}

// The calls are told that the buffer has 8 bytes although it has 12, so the last four show any
// write beyond the limit. "abc" and "defg" fill it exactly, with 7 characters and the terminator.
TEST(Helpers, BoundedCopyAndAppend) {
  char buf[12];
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(strcpy_s(buf, 8, "abc"), 0);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(strcat_s(buf, 8, "defg"), 0);
  EXPECT_STREQ(buf, "abcdefg");
  EXPECT_NE(strcat_s(buf, 8, "h"), 0); // does not fit: cut, terminated, nothing beyond 8
  EXPECT_STREQ(buf, "abcdefg");
  EXPECT_NE(strcpy_s(buf, 8, "0123456789"), 0);
  EXPECT_STREQ(buf, "0123456");
  for (int i = 8; i < 12; ++i) EXPECT_EQ(buf[i], '#');
  // With size 0 there is no room even for a terminator, so nothing may be written and the '0' of
  // the previous copy stays.
  EXPECT_NE(strcpy_s(buf, 0, "x"), 0);
  EXPECT_EQ(buf[0], '0');
}

TEST(Helpers, CaseConversionAndComparison) {
  // The conversion happens in place and returns its argument, so the text has to be a writable
  // array.
  char mac[] = "0a:1b:2c:ff:e0:9d";
  EXPECT_EQ(strupr(mac), mac);
  EXPECT_STREQ(mac, "0A:1B:2C:FF:E0:9D");
  char mixed[] = "RawFile.XML 12";
  EXPECT_STREQ(strlwr(mixed), "rawfile.xml 12");
  // The pair "Z" and "a" tells folded comparison from plain: by character code 'Z' (90) comes
  // before 'a' (97), but with case ignored z comes after a.
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {{"RawFile", "rawfile", 0}, {"ABC", "abd", -1}, {"abd", "ABC", 1},
               {"", "", 0},            {"a", "", 1},        {"Z", "a", 1}};
  for (const Case& c : cases) {
    int r = strcmpi(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since only its sign matters.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
  }
  unsigned char z[8];
  memset(z, 0x77, sizeof z);
  ZeroMemory(z, 5);
  EXPECT_EQ(z[4], 0);
  EXPECT_EQ(z[5], 0x77);
}

} // namespace

// Mappings start on a huge page, take whole huge pages, are zero and writable to their last
// byte, and are gone once given back.
TEST(HugePages, MappingsTakeWholeAlignedHugePagesAndAreGoneOnceGivenBack) {
  // The sizes include one exact huge page, one byte more, which needs a second page, and three
  // bytes less than five pages, which rounds up to five.
  const size_t sizes[] = {1, 4096, (256 << 10) - 1, 256 << 10, 640 * 480 * 3, OS_HUGE_PAGE_BYTES,
                          OS_HUGE_PAGE_BYTES + 1, 5 * OS_HUGE_PAGE_BYTES - 3};
  for (size_t bytes : sizes) {
    const size_t mapped = OS_HugeMappedBytes(bytes);
    EXPECT_GE(mapped, bytes);
    EXPECT_EQ(0u, mapped % OS_HUGE_PAGE_BYTES);
    EXPECT_LT(mapped - bytes, OS_HUGE_PAGE_BYTES) << bytes;
    auto* p = static_cast<uint8_t*>(OS_MapHuge(bytes));
    ASSERT_NE(nullptr, p) << bytes;
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % OS_HUGE_PAGE_BYTES) << bytes;
    EXPECT_TRUE(MappedAll(p, mapped)) << bytes;
    EXPECT_EQ(0, p[0]);
    EXPECT_EQ(0, p[mapped - 1]);
    // Writes the whole rounded length and not just the bytes asked for, because the rest of the
    // last huge page belongs to the mapping too.
    memset(p, 0x5A, mapped);
    EXPECT_EQ(0x5A, p[mapped - 1]);
    // Takes the size that was requested, not the rounded one, so it has to cover the same whole
    // pages as OS_MapHuge did. Afterwards p serves only as an address to probe.
    OS_UnmapHuge(p, bytes);
    EXPECT_TRUE(MappedNone(p, mapped)) << bytes;
  }
  EXPECT_EQ(nullptr, OS_MapHuge(0));
  // This size rounds up to one huge page below the limit of size_t, so adding a further page would
  // wrap to 0. The request must give null instead of a small mapping.
  EXPECT_EQ(nullptr, OS_MapHuge(SIZE_MAX - OS_HUGE_PAGE_BYTES));
}
