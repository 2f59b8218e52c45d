// Ut_* helpers: address texts both ways, the XML value, date-time texts, the grey palette,
// folder tests and the folder deletion that stays inside its tree.
#include "Utils.h"

#include "SessionUtil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

// Table rows and hand-built inputs pin down what the Ut_* helpers return, including the value left
// in an output argument when a call fails. Output variables and buffers are often filled with a
// marker first, so a helper that forgets to write is caught. The MAC lookup gets its own adapter
// list and does not depend on the network cards of the machine. Each folder test works in its own
// QTemporaryDir, where Touch creates the files, so the tests share no state and can run in any
// order.
struct IpCase {
  const char* text;
  int result;
  unsigned int ip;
};

TEST(UtAddresses, StringToIPAddressTable) {
  const IpCase cases[] = {
      {"192.168.0.10]", 1, 0xC0A8000A},  // announcement text closes the address with ']'
      {"192.168.0.10", 1, 0xC0A8000A},
      {"192.168.0.10]_more", 1, 0xC0A8000A},
      {"1.2.3.4.5", 1, 0x01020304},       // text after the fourth number is ignored
      {"0.0.0.0", 1, 0},
      {"255.255.255.255", 1, 0xFFFFFFFF},
      {"10.0.0", 0, 0},
      {"256.1.1.1", 0, 0},
      {"-1.0.0.0", 0, 0},
      {"1..2.3", 0, 0},
      {"1.2.x.4", 0, 0},
      {"1.2.3.4x", 0, 0},
      {"99999999999999999999.1.1.1", 0, 0},
      {"", 0, 0},
  };
  for (const IpCase& c : cases) {
    // The copy gives the helper a writable buffer instead of a string literal.
    std::string text = c.text;
    // The marker 12345 is no row's expected address, so an ip left unwritten fails the row.
    int ip = 12345;
    EXPECT_EQ(Ut_StringToIPAddress(text.data(), &ip), c.result) << c.text;
    EXPECT_EQ(static_cast<unsigned int>(ip), c.ip) << c.text;
  }
}

TEST(UtAddresses, OverlongTextIsRefused) {
  // The text is 307 characters long and starts with a valid address, yet the call must return 0
  // and overwrite the 7 in ip with 0.
  std::string text = "1.2.3.4" + std::string(300, ' ');
  int ip = 7;
  EXPECT_EQ(Ut_StringToIPAddress(text.data(), &ip), 0);
  EXPECT_EQ(ip, 0);
}

TEST(UtAddresses, AddressTexts) {
  // Eighteen bytes fit the longest text here: a MAC takes 17 characters plus the terminator, an
  // IPv4 address at most 15 plus the terminator.
  char buf[18];
  Ut_IPAddressToString(0xC0A8000A, buf);
  EXPECT_STREQ(buf, "192.168.0.10");
  Ut_IPAddressToString(0xFFFFFFFF, buf);
  EXPECT_STREQ(buf, "255.255.255.255");
  // The second argument carries the first two bytes of the MAC and the first argument the last
  // four, so 0x1122 is printed ahead of 0x33445566.
  Ut_MACAddressToString(0x33445566, 0x1122, buf);
  EXPECT_STREQ(buf, "11-22-33-44-55-66");
  Ut_MACAddressToString(0xAABBCCDD, 0xFFFF0A0B, buf);  // only the low 16 bits of the high word
  EXPECT_STREQ(buf, "0A-0B-AA-BB-CC-DD");
}

TEST(UtAddresses, MacLookupIgnoresCaseAndSeparator) {
  QList<ut::Adapter> adapters;
  adapters.append({"", {QHostAddress("10.9.9.9")}});                         // no hardware address
  adapters.append({"00:1b:21:aa:bb:cc", {QHostAddress("fe80::1")}});          // no IPv4 entry
  adapters.append({"00:1b:21:aa:bb:cc", {QHostAddress("fe80::2"), QHostAddress("192.168.5.7"),
                                         QHostAddress("192.168.5.8")}});
  adapters.append({"11:22:33:44:55:66", {QHostAddress("10.0.0.1")}});
  const char* forms[] = {"00:1B:21:AA:BB:CC", "00-1B-21-AA-BB-CC", "00-1b-21-aa-bb-cc", "00:1b:21:aa:bb:cc"};
  for (const char* mac : forms) {
    int ip = 0;
    EXPECT_TRUE(ut::IPAddressFromMacAddress(adapters, mac, &ip)) << mac;
    EXPECT_EQ(static_cast<unsigned int>(ip), 0xC0A80507u) << mac;
  }
  // The text the console writes for a MAC finds the adapter as well.
  char text[18];
  Ut_MACAddressToString(0x33445566, 0x1122, text);
  int ip = 0;
  EXPECT_TRUE(ut::IPAddressFromMacAddress(adapters, text, &ip));
  EXPECT_EQ(static_cast<unsigned int>(ip), 0x0A000001u);
  // A text that matches no adapter must return false and replace the 99 with 0.
  ip = 99;
  EXPECT_FALSE(ut::IPAddressFromMacAddress(adapters, "*ALL*", &ip));
  EXPECT_EQ(ip, 0);
}

TEST(UtText, ExtractXMLStringTable) {
  // A missing closing tag makes the rest of the line the value, an inner element stays in the
  // value as text, and blanks inside the element are kept. A line without an element gives an
  // empty text.
  const std::pair<const char*, const char*> cases[] = {
      {"<Fps>30</Fps>", "30"},
      {"<Fps>30", "30"},
      {"<A>1<B>2</B></A>", "1<B>2</B>"},
      {"  <Name> a b </Name>", " a b "},
      {"no element here", ""},
      {"", ""},
  };
  for (const auto& [line, want] : cases) {
    std::string in = line;
    // The buffer is as long as the line plus a terminator, and the 'x' filling makes a missing
    // terminator visible. For the empty line there is room for the terminator alone.
    std::vector<char> out(in.size() + 1, 'x');
    Ut_ExtractXMLString(in.data(), out.data());
    EXPECT_STREQ(out.data(), want) << line;
  }
}

TEST(UtTime, TextsAndTimeOfDay) {
  EXPECT_EQ(zrsession::FormatDateTimeString(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))),
            "2024-03-05 14.07.09");
  EXPECT_EQ(ut::TimeOfDayMS(QTime(0, 0, 1, 500)), 1500);
  // The last millisecond of a day is 24 * 3600 * 1000 - 1.
  EXPECT_EQ(ut::TimeOfDayMS(QTime(23, 59, 59, 999)), 86399999);
  QString now;
  Ut_CreateDateTimeString(now);
  // The current time cannot be predicted, so only the format is checked, by parsing the text back.
  EXPECT_TRUE(QDateTime::fromString(now, "yyyy-MM-dd hh.mm.ss").isValid()) << now.toStdString();
  int y, mo, d, h, mi, s;
  Ut_GetDateTime(y, mo, d, h, mi, s);
  EXPECT_GE(mo, 1);
  EXPECT_LE(mo, 12);
  EXPECT_LE(h, 23);
}

TEST(UtTime, SleepWaitsAtLeastTheTime) {
  QElapsedTimer t;
  t.start();
  Ut_Sleep(30);
  EXPECT_GE(t.elapsed(), 30);
  // Restarting drops the first 30 ms from the measurement; zero and negative times must then
  // return without a noticeable wait.
  t.restart();
  Ut_Sleep(0);
  Ut_Sleep(-5);
  EXPECT_LT(t.elapsed(), 30);
}

TEST(UtPalette, UnityPalette) {
  // The marker 9 shows which entries were written. With 300 entries, index 256 and the first entry
  // beyond the count of 257 can both be inspected.
  std::vector<_RGBQ> pal(300, _RGBQ{9, 9, 9, 9});
  // A count of 0 must write nothing, so entry 0 still holds the marker.
  Ut_SetUnityPalette(pal.data(), 0);
  EXPECT_EQ(pal[0].rgbRed, 9);
  Ut_SetUnityPalette(pal.data(), 257);
  EXPECT_EQ(pal[0].rgbBlue, 0);
  EXPECT_EQ(pal[200].rgbRed, 200);
  EXPECT_EQ(pal[200].rgbGreen, 200);
  EXPECT_EQ(pal[200].rgbBlue, 200);
  EXPECT_EQ(pal[200].rgbReserved, 1);
  EXPECT_EQ(pal[256].rgbRed, 0);  // low 8 bits of the index
  EXPECT_EQ(pal[257].rgbRed, 9);  // beyond the count: untouched
}

// The parent folder must exist, since opening a file does not create it. ASSERT_TRUE returns from
// this helper only, so the calling test carries on after a failure. The QFile destructor closes
// the file and writes out the byte.
void Touch(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write("x");
}

TEST(UtFolders, FolderContainsFile) {
  QTemporaryDir tmp;
  const QString d = tmp.path();
  QDir().mkpath(d + "/sub.raw");
  Touch(d + "/.hidden.raw");
  // This check has to come before take.raw is created, while the folder holds only things that
  // must not count.
  EXPECT_FALSE(Ut_FolderContainsFile(d, "*.raw"));  // neither folders nor hidden files count
  Touch(d + "/take.raw");
  EXPECT_TRUE(Ut_FolderContainsFile(d, "*.raw"));
  EXPECT_FALSE(Ut_FolderContainsFile(d, "*.xml"));
  EXPECT_FALSE(Ut_FolderContainsFile(d + "/missing", "*"));
}

TEST(UtFolders, DeleteFolderRemovesTheTree) {
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/rec";
  QDir().mkpath(root + "/a/b");
  Touch(root + "/f1.raw");
  Touch(root + "/a/f2.raw");
  Touch(root + "/a/b/f3.raw");
  EXPECT_TRUE(Ut_DeleteFolder(root));
  EXPECT_FALSE(QFileInfo::exists(root));
}

// Deletion is not all or nothing: f1.raw is gone even though the call returns false. A folder that
// does not exist gives false too.
TEST(UtFolders, DeleteFolderReportsWhatItLeft) {
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/rec";
  QDir().mkpath(root + "/a");
  Touch(root + "/f1.raw");
  Touch(root + "/a/.hidden");  // never listed, so its folder and the tree stay
  EXPECT_FALSE(Ut_DeleteFolder(root));
  EXPECT_TRUE(QFileInfo::exists(root + "/a/.hidden"));
  EXPECT_FALSE(QFileInfo::exists(root + "/f1.raw"));
  EXPECT_FALSE(Ut_DeleteFolder(tmp.path() + "/missing"));
}

TEST(UtFolders, DeleteFolderNeverFollowsLinksOut) {
  QTemporaryDir tmp;
  const QString outside = tmp.path() + "/outside";
  QDir().mkpath(outside + "/deep");
  Touch(outside + "/keep.raw");
  Touch(outside + "/deep/keep2.raw");
  const QString root = tmp.path() + "/rec";
  QDir().mkpath(root + "/sub");
  Touch(root + "/f.raw");
  // Without the links the later checks would pass without testing anything, so a failed link ends
  // the test here.
  ASSERT_TRUE(QFile::link(outside, root + "/linkdir"));
  ASSERT_TRUE(QFile::link(outside + "/keep.raw", root + "/sub/linkfile.raw"));
  EXPECT_TRUE(Ut_DeleteFolder(root));
  EXPECT_FALSE(QFileInfo::exists(root));
  // The links vanish with the tree, while the file and the folder they point to must survive.
  EXPECT_TRUE(QFileInfo::exists(outside + "/keep.raw"));
  EXPECT_TRUE(QFileInfo::exists(outside + "/deep/keep2.raw"));

  // A link given as the folder is removed itself; its target stays whole.
  ASSERT_TRUE(QFile::link(outside, tmp.path() + "/alias"));
  EXPECT_TRUE(Ut_DeleteFolder(tmp.path() + "/alias"));
  // isSymLink looks at the link itself, not at the folder it points to.
  EXPECT_FALSE(QFileInfo(tmp.path() + "/alias").isSymLink());
  EXPECT_TRUE(QFileInfo::exists(outside + "/deep/keep2.raw"));
}

}  // namespace
