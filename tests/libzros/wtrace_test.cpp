// Tests of the trace log: line header and device tags, levels and daily file names, line
// limits, register and packet dumps, the text tables, and concurrent writers (threads of this
// program and a second copy of the trace in a loaded module) that must lose no line.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "WTrace.h"
#include "libzros.h"

namespace {

_OS_SYSTEMTIME Time(int y, int mo, int d, int h, int mi, int s) {
  // The fields not set here stay zero, which is why the expected headers show 000 for the
  // milliseconds.
  _OS_SYSTEMTIME t{};
  t.wYear = static_cast<unsigned short>(y);
  t.wMonth = static_cast<unsigned short>(mo);
  t.wDay = static_cast<unsigned short>(d);
  t.wHour = static_cast<unsigned short>(h);
  t.wMinute = static_cast<unsigned short>(mi);
  t.wSecond = static_cast<unsigned short>(s);
  return t;
}

// A file that does not exist reads as an empty string, so callers that must tell missing from
// empty use Exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Splits only at CR LF. A lone LF stays inside its line, where the concurrent test looks for it,
// and a last piece without an ending is marked: "a\r\nb" gives "a" and "b<unterminated>", so it
// can't pass for a whole line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<unterminated>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The trace settings and the test clock are shared by the whole program, so each test gets its own
// folder and a fixed time, and the teardown puts both settings back.
class TraceFiles : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zrtrace-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    _OS_SYSTEMTIME t = Time(2024, 5, 7, 13, 4, 9);
    OS_TestSetLocalTime(&t);
  }
  void TearDown() override {
    // Tracing goes off before the folder is removed, so no later line is aimed at a path that has
    // gone.
    CWTrace::EnableTrace("", 0);
    OS_TestSetLocalTime(nullptr);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// ---------------------------------------------------------------------------------------
// Header

TEST_F(TraceFiles, HeaderCarriesUtcTimeIdAndDeviceTag) {
  // Only the low 16 bits of the id are printed, and their top digit selects the tag: 0x00017001
  // and 0xABCD7FFF both come out as ETH TW. The ids 0 and 0xFFFFFFFF stand apart with the DRV FN
  // tag, while 0x0123, also with top digit 0, is USB W.
  struct Case {
    unsigned int id;
    const char* expect;
  } cases[] = {
      {0x00000000u, "13:04:09:000 0000 DRV FN "}, {0xFFFFFFFFu, "13:04:09:000 FFFF DRV FN "},
      {0x00000123u, "13:04:09:000 0123 USB  W "}, {0x00001001u, "13:04:09:000 1001 ETH  W "},
      {0x00002001u, "13:04:09:000 2001 ETH QF "}, {0x00003abcu, "13:04:09:000 3ABC CLI  J "},
      {0x00004000u, "13:04:09:000 4000 USB  K "}, {0x00005001u, "13:04:09:000 5001 ETH  K "},
      {0x00006001u, "13:04:09:000 6001 CLI  J "}, {0x00007001u, "13:04:09:000 7001 ETH TW "},
      {0x00017001u, "13:04:09:000 7001 ETH TW "}, {0xABCD7FFFu, "13:04:09:000 7FFF ETH TW "},
      {0x00008001u, "13:04:09:000 8001 UNDEFD "}, {0x00009001u, "13:04:09:000 9001 CLI  J "},
      {0x0000A001u, "13:04:09:000 A001 ETH  P "}, {0x0000B001u, "13:04:09:000 B001 CLI  J "},
      {0x0000C001u, "13:04:09:000 C001 UNDEFD "}, {0x0000D001u, "13:04:09:000 D001 UNDEFD "},
      {0x0000E001u, "13:04:09:000 E001 UNDEFD "}, {0x0000F102u, "13:04:09:000 F102 UNDEFD "},
  };
  for (const Case& c : cases) {
    char out[64];
    // Filled with 'x' so that the terminator must be written by the call and can't be a zero that
    // happened to be there.
    memset(out, 'x', sizeof out);
    CWTrace::FormatHeader(c.id, out, sizeof out);
    EXPECT_STREQ(out, c.expect) << std::hex << c.id;
    // 12 characters of time, 4 of id and 6 of tag, each followed by a blank, make 25. The tests
    // below cut the message out of a line at this offset.
    EXPECT_EQ(strlen(out), 25u);
  }
}

// ---------------------------------------------------------------------------------------
// Levels and files

TEST_F(TraceFiles, LevelZeroWritesNothingWhateverTheForce) {
  std::string path = Path("trace.txt");
  CWTrace::EnableTrace(path.c_str(), 0);
  // The second argument is the force flag. Level 0 must win over it, for plain lines and for
  // register dumps alike.
  CWTrace::Trace(0, 1, "forced %d", 1);
  unsigned short regs[3] = {1, 2, 3};
  CWTrace::TraceRegs(0, 1, regs, 3);
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(CWTrace::EnableFlag(), 0);
  // Switched on and off again.
  CWTrace::EnableTrace(path.c_str(), 1);
  CWTrace::Trace(0, 0, "on");
  CWTrace::EnableTrace(path.c_str(), 0);
  CWTrace::Trace(0, 1, "off");
  // An exact comparison with one line covers both sides: neither the forced line before the
  // switch-on nor the one after the switch-off may appear.
  EXPECT_EQ(Lines(ReadFile(path)), std::vector<std::string>{"13:04:09:000 0000 DRV FN on"});
}

TEST_F(TraceFiles, LevelOneAppendsToThePath) {
  std::string path = Path("trace.txt");
  {
    // The temporary stream is closed at the end of this statement, so the earlier text is on disk
    // before the trace opens the same path.
    std::ofstream(path, std::ios::binary) << "earlier\r\n";
  }
  CWTrace::EnableTrace(path.c_str(), 1);
  EXPECT_STREQ(CWTrace::LogPath(), path.c_str());
  EXPECT_EQ(CWTrace::EnableFlag(), 1);
  CWTrace::Trace(0x2001, 0, "API: ZrOpenCamera = %d", 0);
  CWTrace::Trace(0xFFFFFFFF, 0, "%s", "second");
  // The old content must come first and unchanged, which shows that level 1 appends and uses the
  // given path without a date.
  EXPECT_EQ(ReadFile(path), "earlier\r\n"
                            "13:04:09:000 2001 ETH QF API: ZrOpenCamera = 0\r\n"
                            "13:04:09:000 FFFF DRV FN second\r\n");
}

TEST_F(TraceFiles, DailyFileNames) {
  // A folder with a dot in its name has to exist for the two x.dir cases below, since the trace is
  // expected to write into it.
  ASSERT_EQ(mkdir(Path("x.dir").c_str(), 0755), 0);
  struct Case {
    // The date goes in front of the last extension only, so sd.trace.log becomes
    // sd.trace_2024-05-07.log. Without an extension it goes at the end.
    std::string given, daily;
  } cases[] = {
      {Path("trace.txt"), Path("trace_2024-05-07.txt")},
      {Path("trace"), Path("trace_2024-05-07")},
      {Path("sd.trace.log"), Path("sd.trace_2024-05-07.log")},
      // The dot of a folder name is not an extension: the file stays inside the folder.
      {Path("x.dir/trace"), Path("x.dir/trace_2024-05-07")},
      {Path("x.dir/trace.txt"), Path("x.dir/trace_2024-05-07.txt")},
  };
  for (const Case& c : cases) {
    CWTrace::EnableTrace(c.given.c_str(), 2);
    char name[512];
    CWTrace::GetLogFileName(name, sizeof name);
    EXPECT_EQ(std::string(name), c.daily);
    CWTrace::Trace(0, 0, "daily");
    // The file must hold exactly one line, so every case needs a daily name that no other case
    // produces.
    EXPECT_EQ(ReadFile(c.daily), "13:04:09:000 0000 DRV FN daily\r\n") << c.given;
    // At a daily level the path as given is only a pattern and must not be created itself.
    EXPECT_FALSE(Exists(c.given)) << c.given;
  }
  // Level 3 is daily too, and a new day starts a new file.
  CWTrace::EnableTrace(Path("trace.txt").c_str(), 3);
  _OS_SYSTEMTIME next = Time(2024, 12, 31, 0, 0, 1);
  OS_TestSetLocalTime(&next);
  // The trace is not enabled again after the clock moves, so the daily name has to be worked out
  // when the line is written and not when the path is set.
  CWTrace::Trace(0, 0, "new day");
  EXPECT_EQ(ReadFile(Path("trace_2024-12-31.txt")), "00:00:01:000 0000 DRV FN new day\r\n");
}

TEST_F(TraceFiles, UnwritableFileLosesTheLineSilently) {
  CWTrace::EnableTrace(Path("no/such/dir/trace.txt").c_str(), 1);
  CWTrace::Trace(0, 0, "lost");
  // The first missing folder is checked, which shows that the trace creates no folders on its way
  // to the file.
  EXPECT_FALSE(Exists(Path("no")));
}

TEST_F(TraceFiles, LongPathsAreCut) {
  // The path has 902 characters, far over the 511 that a 512-byte buffer holds with its
  // terminator, and its 300-character extension is too long for the 255 allowed there.
  std::string longPath = "/" + std::string(600, 'p') + "." + std::string(300, 'e');
  CWTrace::EnableTrace(longPath.c_str(), 2);
  EXPECT_EQ(strlen(CWTrace::LogPath()), 511u);
  EXPECT_LT(strlen(CWTrace::m_szLogExt), 256u);
  char name[512];
  CWTrace::GetLogFileName(name, sizeof name);
  // Adding the date to a path that is already at its limit must not push the daily name past the
  // buffer either.
  EXPECT_LE(strlen(name), 511u);
  CWTrace::Trace(0, 0, "nowhere"); // must not crash
}

TEST_F(TraceFiles, LineStaysWithinLimit) {
  std::string path = Path("trace.txt");
  CWTrace::EnableTrace(path.c_str(), 1);
  std::string big(3000, 'm');
  CWTrace::Trace(0, 0, "%s", big.c_str());
  // A line may have 2047 characters in all. The header takes 25 and CR LF takes 2, which leaves
  // 2020 for the message.
  std::string exact(2047 - 25 - 2, 'e'); // just fits
  CWTrace::Trace(0, 0, "%s", exact.c_str());
  CWTrace::Trace(0, 0, "%s", "");
  std::string text = ReadFile(path);
  std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 3u);
  // Lines() drops the CR LF, so 2 is added back. The 3000-character message is cut to 2020 and the
  // line ending is kept, otherwise the next line would run on from it.
  EXPECT_EQ(lines[0].size() + 2, 2047u);
  EXPECT_EQ(lines[0].substr(25), std::string(2020, 'm'));
  EXPECT_EQ(lines[1].substr(25), exact);
  EXPECT_EQ(lines[2], "13:04:09:000 0000 DRV FN ");
  // Two full lines and an empty message, which still costs 25 + 2 = 27 characters.
  EXPECT_EQ(text.size(), 2047u + 2047u + 27u);
}

TEST_F(TraceFiles, RegisterDumpLines) {
  std::string path = Path("regs.txt");
  CWTrace::EnableTrace(path.c_str(), 1);
  // 70 registers need three lines at 32 to a line: 32, 32 and 6.
  std::vector<unsigned short> regs(70);
  // Each value shows its index, so a skipped or repeated register is visible: index 1 is 0x1201
  // and prints as 12,01. The two ends are replaced to show the order of the high and low byte.
  for (size_t i = 0; i < regs.size(); ++i) regs[i] = static_cast<unsigned short>(0x1200 + i);
  regs[0] = 0xABCD;
  regs[69] = 0x00FF;
  // A count of zero must not write even an empty "Reg: " line, so the file is not created.
  CWTrace::TraceRegs(0x5001, 0, regs.data(), 0);
  EXPECT_FALSE(Exists(path));
  CWTrace::TraceRegs(0x5001, 0, regs.data(), 70);
  std::vector<std::string> lines = Lines(ReadFile(path));
  ASSERT_EQ(lines.size(), 3u);
  auto count = [](const std::string& line) {
    // n entries of five characters with blanks between take 6n - 1. A line of 32 has 25 + 5 + 191
    // = 221 characters, and (221 - 30 + 1) / 6 gives 32 back.
    return (line.size() - 25 - 5 + 1) / 6; // "Reg: " then "HH,LL" separated by blanks
  };
  EXPECT_EQ(count(lines[0]), 32u);
  EXPECT_EQ(count(lines[1]), 32u);
  EXPECT_EQ(count(lines[2]), 6u);
  EXPECT_EQ(lines[0].substr(0, 25 + 16), "13:04:09:000 5001 ETH  K Reg: AB,CD 12,01");
  // The last line holds indexes 64 to 69: 0x1240 to 0x1244, then the 0x00FF put in the last
  // register.
  EXPECT_EQ(lines[2].substr(25), "Reg: 12,40 12,41 12,42 12,43 12,44 00,FF");
}

TEST(TraceOff, OutDebugWritesNothing) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  CWTrace::OutDebug("debug %d %s", 5, std::string(1000, 'd').c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---------------------------------------------------------------------------------------
// Dumps and texts

std::string KvnDump(const std::vector<unsigned char>& packet) {
  // The 16 extra bytes are room past the size the call may use, and the 'x' fill means the string
  // ends only where the call ends it.
  char out[CWTrace::kCommandStringSize + 16];
  memset(out, 'x', sizeof out);
  CWTrace::GetKVNCommandString(packet.data(), static_cast<int>(packet.size()), out);
  return out;
}

TEST(PacketDump, HeaderAndPayload) {
  // The first four bytes print one by one and the next four as two words with the low byte first:
  // 34 12 reads 1234 and 02 01 reads 0102. A packet shorter than these eight bytes prints as plain
  // hex without blanks.
  std::vector<unsigned char> eight = {0x4B, 0x56, 0x01, 0x0E, 0x34, 0x12, 0x02, 0x01};
  EXPECT_EQ(KvnDump(eight), "4B 56 01 0E 1234 0102");
  std::vector<unsigned char> nine = eight;
  nine.push_back(0xA5);
  EXPECT_EQ(KvnDump(nine), "4B 56 01 0E 1234 0102 A5");
  EXPECT_EQ(KvnDump({0x01, 0x02, 0xAB, 0xCD, 0xEF}), "0102ABCDEF");
  EXPECT_EQ(KvnDump({}), "");

  std::vector<unsigned char> big(8 + 200);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i);
  // The byte at index 3 is the command code. The fill leaves it at 3, one of the codes whose
  // payload is not dumped, so it is replaced by 14.
  big[3] = 14;
  std::string dump = KvnDump(big);
  // The header text is 21 characters, then a blank, then two digits for each payload byte. Only
  // 150 of the 200 payload bytes are dumped, which gives the 300.
  ASSERT_EQ(dump.size(), 21u + 1u + 300u); // the largest dump: 323 bytes with the terminator
  EXPECT_EQ(dump.substr(0, 24), "00 01 02 0E 0504 0706 08");
  EXPECT_EQ(dump.substr(dump.size() - 2), "9D"); // payload byte 149 is packet byte 157
}

// Every possible code byte is tried with one payload byte, 0xEE, so a code added to or dropped
// from the header-only set fails here. The list has to change together with that set.
TEST(PacketDump, LongPayloadCodesDumpTheHeaderOnly) {
  std::vector<int> longCodes = {3, 20, 21, 25, 26, 28, 34, 206, 208, 210, 212, 213, 214};
  for (int c = 192; c <= 200; ++c) longCodes.push_back(c);
  std::set<int> isLong(longCodes.begin(), longCodes.end());
  for (int code = 0; code < 256; ++code) {
    std::vector<unsigned char> p = {1, 2, 3, static_cast<unsigned char>(code), 4, 0, 5, 0, 0xEE};
    std::string dump = KvnDump(p);
    char head[32];
    snprintf(head, sizeof head, "01 02 03 %02X 0004 0005", code);
    EXPECT_EQ(dump, isLong.count(code) ? std::string(head) : std::string(head) + " EE") << code;
  }
}

std::string KvnName(int code) {
  char out[CWTrace::kCommandDescrSize];
  CWTrace::GetKVNCommandDescr(code, out);
  return out;
}
std::string QfName(int code) {
  char out[CWTrace::kCommandDescrSize];
  CWTrace::GetQFCommandDescr(code, out);
  return out;
}
// The text an unnamed code gets.
std::string Unnamed(int code) {
  char out[32];
  // The width of two is a minimum. A negative code prints as an unsigned number, so -5 gives
  // "Command FFFFFFFB".
  snprintf(out, sizeof out, "Command %02X", static_cast<unsigned int>(code));
  return out;
}
std::string HwError(int number) {
  char out[CWTrace::kHardwareErrorSize];
  // An unknown number is expected to give an empty text. With the 'x' fill that passes only if the
  // call writes the terminator itself.
  memset(out, 'x', sizeof out);
  CWTrace::GetHardwareErrorString(number, out);
  return out;
}

TEST(CommandNames, BinaryProtocol) {
  // The codes are decimal here but print in hex when they have no name: 35 gives "Command 23" and
  // 206 gives "Command CE".
  struct Case {
    int code;
    const char* name;
  } cases[] = {{1, "Enumerate"},
               {8, "Command 08"},
               {17, "Command 11"},
               {24, "Get Hardware Error Code"},
               {25, "Set Contr/Bright/Gamma/Hue/Sat Matrix"},
               {34, "Get BROC configuration"},
               {35, "Command 23"},
               {206, "Command CE"},
               {208, "Get recording Segment"},
               {215, "Set PLL Phase"},
               {216, "Command D8"},
               {0, "Command 00"}};
  for (const Case& c : cases) EXPECT_EQ(KvnName(c.code), c.name) << c.code;
  int named = 0;
  // Counts the codes whose text differs from the fallback, with some outside the byte range on
  // both sides. Naming one more command changes this total.
  for (int code = -5; code < 300; ++code) named += KvnName(code) != Unnamed(code);
  EXPECT_EQ(named, 55);
}

TEST(CommandNames, TextProtocol) {
  struct Case {
    int code;
    const char* name;
  } cases[] = {{0x01, "Attach to Camera"},
               {0x02, "Command 02"},
               {0x5A, "Delete file(s)"},
               {0x83, "Configre Strobe Output"},
               {0x89, "Download Rate Limit (Network Performance)"},
               {0x9F, "Get Sensor Size"},
               {0xA0, "Command A0"}};
  for (const Case& c : cases) EXPECT_EQ(QfName(c.code), c.name) << c.code;
  int named = 0;
  size_t longest = 0;
  for (int code = 0; code < 256; ++code) {
    std::string n = QfName(code);
    if (n != Unnamed(code)) ++named;
    longest = std::max(longest, n.size());
  }
  EXPECT_EQ(named, 90);
  // The longest name is the one for 0x89, with 41 characters. A longer one would have to be
  // checked against the size of the description buffer.
  EXPECT_EQ(longest, 41u);
}

TEST(CommandNames, HardwareErrors) {
  // The texts are compared character for character, so a change of wording in the table has to be
  // made here too. The last cases lie just outside each group of numbers and must give an empty
  // text.
  struct Case {
    int number;
    const char* text;
  } cases[] = {
      {0, "Successfull Operation."},
      {1, "Generic Error."},
      {2, "The port is invalid."},
      {3, "Timeout error."},
      {4, "Unable to read data from camera EEPROM."},
      {5, "Unable to initialize the HDMI output."},
      {1001, "USB - Cannot open device driver."},
      {1002, "USB - 'DeviceIoControl' call failed."},
      {1003, "USB - 'Send Data' operation failed."},
      {1004, "USB - 'Receive Data' operation failed."},
      {1005, "USB - The device is not High-Speed USB."},
      {1006, "USB - The device is not a valid High-Speed USB camera."},
      {1007, "USB - The device is diconnected from the USB port."},
      {2001, "GE - Image segment out of order."},
      {2002, "GE - Error on read."},
      {2003, "GE - Error on select."},
      {2004, "GE - Error on opening socket."},
      {2005, "GE - Error on setting socket options."},
      {2006, "GE - Error on binding to port."},
      {2007, "GE - Error on sending command."},
      {2008, "GE - The device is disconnected."},
      {2009, "GE - Error on connecting procedure."},
      {2010, "GE - The camera is connected to a 10/100 Mbps device."},
      {3001, "CL - Unable to open CameraLink serial port."},
      {3002, "CL - Unable to write to CameraLink serial port."},
      {3003, "CL - Unable to read from CameraLink serial port."},
      {3004, "CL - Write To Disk Data Buffer Overrun."},
      {4001, "CL - Unable to open Virtual Camera."},
      {4002, "CL - Unable to read data from Virtual Camera."},
      {10000, "K Hw Error: can not read EEPROM."},
      {6, ""}, {1000, ""}, {1008, ""}, {2011, ""}, {5001, ""}, {-1, ""}, {10001, ""},
  };
  size_t longest = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(HwError(c.number), c.text) << c.number;
    longest = std::max(longest, strlen(c.text));
  }
  // The 54 characters are those of the text for 1006, the longest listed. The terminator comes on
  // top of that.
  EXPECT_EQ(longest, 54u);
}

TEST(CommandNames, TextCommandCopy) {
  char out[CWTrace::kQFCommandStringSize];
  // CR and LF each become a blank, so the length stays at 9 and the command can't break the trace
  // line it is printed in.
  EXPECT_EQ(CWTrace::GetQFCommandString("#01A411\r\n", out), 9);
  EXPECT_STREQ(out, "#01A411  ");
  EXPECT_EQ(CWTrace::GetQFCommandString("", out), 0);
  EXPECT_STREQ(out, "");
  std::string longCmd(400, 'c');
  // Index 299 is the last character kept when 400 are cut to 300, so this checks the replacement
  // right at the limit.
  longCmd[299] = '\n';
  EXPECT_EQ(CWTrace::GetQFCommandString(longCmd.c_str(), out), 300);
  EXPECT_EQ(std::string(out), std::string(299, 'c') + " ");
}

// ---------------------------------------------------------------------------------------
// Concurrent writers

TEST_F(TraceFiles, ConcurrentWritersLoseNoLine) {
  std::string path = Path("shared.txt");
  CWTrace::EnableTrace(path.c_str(), 1);
  OS_LibSetBaseFolder(ZROS_TESTMOD_BASE);
  void* mod = OS_LibOpen("zros_testmod.so");
  // The base folder is a shared setting that is needed only for the open, so it is put back before
  // any assertion can leave the test.
  OS_LibSetBaseFolder(nullptr);
  ASSERT_NE(mod, nullptr);
  using ModTrace = void (*)(const char*, int, const char*, int);
  auto modTrace = reinterpret_cast<ModTrace>(OS_LibGetSymbol(mod, "ZrTestModTrace"));
  ASSERT_NE(modTrace, nullptr);

  constexpr int kThreads = 6, kLines = 400;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      // Thread number and line number together make each message unique, which lets the check
      // below name the exact line that is lost.
      for (int n = 0; n < kLines; ++n) CWTrace::Trace(0x2000 + t, 0, "T%d %d %s", t, n, "payload");
    });
  // The module's own copy of the trace writes the same file at the same time.
  std::thread plugin([&] { modTrace(path.c_str(), 1, "M", kLines); });
  for (auto& w : writers) w.join();
  plugin.join();
  // The module may be unloaded only after its thread has been joined, because that thread runs
  // code that lies inside the module.
  OS_LibClose(mod);

  std::vector<std::string> lines = Lines(ReadFile(path));
  // 6 * 400 lines from this program and 400 from the module make 2800. Together with the 2800
  // different messages looked up below, this also rules out a line written twice.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines + kLines));
  std::set<std::string> seen;
  for (const std::string& line : lines) {
    // A line feed left inside a line means that two writers were mixed within one line ending.
    ASSERT_EQ(line.find('\n'), std::string::npos) << line;
    ASSERT_GE(line.size(), 27u) << line;
    // The module's copy reads the real clock, this program's copy the fixed time.
    ASSERT_TRUE(line[2] == ':' && line[5] == ':' && line[8] == ':' && line.substr(9, 4) == "000 ")
        << line;
    // The header is cut off because the two copies of the trace use different clocks. Only the
    // message identifies a line.
    seen.insert(line.substr(25));
  }
  for (int t = 0; t < kThreads; ++t)
    for (int n = 0; n < kLines; ++n)
      EXPECT_EQ(seen.count("T" + std::to_string(t) + " " + std::to_string(n) + " payload"), 1u);
  for (int n = 0; n < kLines; ++n) EXPECT_EQ(seen.count("M " + std::to_string(n)), 1u);
}

// ---------------------------------------------------------------------------------------
// A worker ended by force while it traces and uses a semaphore leaves both usable.

// The worker's own code runs with asynchronous cancellation, so it may be ended at any of its
// instructions: its count uses the compiler's atomic operations, which are instructions in
// place, rather than std::atomic's members, which unoptimised builds call as functions that may
// not be unwound out of.
struct BusyTracer {
  OS_SEM_HANDLE sem;
  int rounds = 0;
  int Rounds() { return __atomic_load_n(&rounds, __ATOMIC_SEQ_CST); }
};

// Never returns, so it can only be ended from outside. Each round gives one unit and takes it back
// without blocking, and the forced end may fall before, inside or after any of the three calls.
long TraceForever(void* arg) {
  auto* b = static_cast<BusyTracer*>(arg);
  for (;;) {
    OS_SemRelease(b->sem);
    OS_SemWait(b->sem, 0);
    CWTrace::Trace(0x1001, 0, "busy %d", __atomic_load_n(&b->rounds, __ATOMIC_SEQ_CST));
    __atomic_fetch_add(&b->rounds, 1, __ATOMIC_SEQ_CST);
  }
  return 0;
}

TEST_F(TraceFiles, ForcedEndWhileTracingLeavesLocksFree) {
  std::string path = Path("busy.txt");
  CWTrace::EnableTrace(path.c_str(), 1);
  for (int round = 0; round < 10; ++round) {
    // The record is on this round's stack and the worker uses it to the end, so the thread must be
    // terminated and destroyed before the scope closes.
    BusyTracer b;
    b.sem = OS_SemCreate(0);
    ASSERT_NE(b.sem, nullptr);
    OS_THREAD_DESCR* t = OS_ThreadCreate(TraceForever, &b, 0);
    ASSERT_NE(t, nullptr);
    while (b.Rounds() < 20 + round * 7) OS_ThreadSleep(1);
    // The number of rounds waited for grows from 20 to 83 over the loop, so the end falls at
    // different points of the worker's work.
    ASSERT_EQ(OS_ThreadTerminate(t), 0);
    ASSERT_EQ(OS_ThreadDestroy(t), 0);
    // Neither the semaphore nor the trace state was left locked.
    EXPECT_EQ(OS_SemRelease(b.sem), 0);
    // The worker may have been ended with a unit still in the semaphore or without one. The
    // release above guarantees at least one, so this wait succeeds in both cases unless a lock was
    // left held.
    EXPECT_EQ(OS_SemWait(b.sem, 1000), 0);
    EXPECT_EQ(OS_SemDestroy(b.sem), 0);
    CWTrace::EnableTrace(path.c_str(), 1);
    CWTrace::Trace(0, 0, "after %d", round);
  }
  std::string text = ReadFile(path);
  // The line of the last round is enough: it is reached only if no earlier round got stuck.
  EXPECT_NE(text.find("DRV FN after 9\r\n"), std::string::npos);
}

} // namespace
