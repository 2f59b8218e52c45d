// Codec list tool: the list file from a given compressor list and from the installed encoders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "Vidcatalog.h"

namespace fs = std::filesystem;

namespace {

// A file that can't be opened gives an empty string, so a missing list file fails a comparison
// here rather than throwing.
std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

VidCodecName Named(uint32_t type, const char* name) {
  VidCodecName c{};
  c.cType = type;
  // The name is stored with its length in the first byte: "None" becomes 4, 'N', 'o', 'n', 'e'.
  // The zeroed record supplies the bytes after it.
  c.typeName[0] = uint8_t(strlen(name));
  memcpy(c.typeName + 1, name, strlen(name));
  return c;
}

int g_fakeCount = 0;
// The first two entries are fixed and the rest carry their own index as type, so a count of 3
// gives the types -1, 'jpeg' and 2. A count below 2 still gives two entries.
bool Fake(std::vector<VidCodecName>& list) {
  list.clear();
  list.push_back(Named(0xFFFFFFFFu, "None"));  // prints as a signed number
  list.push_back(Named(CodecFourCC('j', 'p', 'e', 'g'), "Photo - JPEG"));
  for (int i = 2; i < g_fakeCount; ++i) list.push_back(Named(uint32_t(i), ("Codec " + std::to_string(i)).c_str()));
  return true;
}
bool Broken(std::vector<VidCodecName>&) { return false; }

struct Prefs {
  fs::path dir;
  Prefs() {
    char tmpl[] = "/tmp/vidcat_XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  ~Prefs() {
    // The source is a global setting, so it has to be put back: the installed-encoder test sets
    // none of its own and would otherwise read the fake list.
    SetCodecSource(nullptr);
    fs::remove_all(dir);
  }
  fs::path file() const { return dir / "sr_vidcatalog.txt"; }
};

}  // namespace

TEST(Vidcatalog, ListFileFromAGivenCompressorList) {
  Prefs prefs;
  g_fakeCount = 130;
  SetCodecSource(Fake);
  EXPECT_EQ(VidcatalogMain(), 0);
  std::string text = ReadAll(prefs.file());
  // The entry offered as "None" is expected under the name RAW. These three lines are also the
  // whole file once the fake count is 3.
  std::string expectStart = "-1, RAW\r\n" + std::to_string(int32_t(CodecFourCC('j', 'p', 'e', 'g'))) + ", Photo - JPEG\r\n2, Codec 2\r\n";
  EXPECT_EQ(text.substr(0, expectStart.size()), expectStart);
  size_t lines = 0;
  for (char ch : text) lines += ch == '\n';
  EXPECT_EQ(lines, 128u);  // only the first 128 compressors
  // Type and index agree from 2 on, so the 128th entry is type 127 and "Codec 128" is the first
  // one dropped.
  EXPECT_NE(text.find("127, Codec 127\r\n"), std::string::npos);
  EXPECT_EQ(text.find("Codec 128"), std::string::npos);

  // A second run replaces the file.
  g_fakeCount = 3;
  EXPECT_EQ(VidcatalogMain(), 0);
  EXPECT_EQ(ReadAll(prefs.file()), expectStart);
}

TEST(Vidcatalog, RecordsAndCountThroughTheMovieCall) {
  Prefs prefs;
  g_fakeCount = 5;
  SetCodecSource(Fake);
  std::vector<_CODEC_INFO> rec(4);
  // The count goes in as the room in the records and comes back as the number filled: five
  // compressors are offered, four fit.
  int count = 4;
  std::string path = prefs.file().string();
  EXPECT_EQ(EnumMOVCodecs(rec.data(), &count, path.data()), 1);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(rec[0].size, 148u);
  EXPECT_STREQ(rec[0].name, "RAW");
  EXPECT_EQ(rec[1].codecType, CodecFourCC('j', 'p', 'e', 'g'));
  EXPECT_EQ(rec[1].quality, 10000u);
  EXPECT_EQ(rec[1].reserved1, 0u);

  // A list that cannot be read gives no records and no file.
  fs::remove(prefs.file());
  SetCodecSource(Broken);
  // Set to 4 again so that the 0 checked below must come from the failed call.
  count = 4;
  EnumMOVCodecs(rec.data(), &count, path.data());
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(fs::exists(prefs.file()));
}

TEST(Vidcatalog, MissingPreferencesFolderWritesNothing) {
  Prefs prefs;
  fs::path gone = prefs.dir / "absent";
  setenv("XDG_CONFIG_HOME", gone.c_str(), 1);
  EXPECT_EQ(VidcatalogMain(), 0);
  EXPECT_FALSE(fs::exists(gone));
}

TEST(Vidcatalog, InstalledEncodersGiveOneLinePerCompressor) {
  Prefs prefs;
  EXPECT_EQ(VidcatalogMain(), 0);
  std::string text = ReadAll(prefs.file());
  ASSERT_FALSE(text.empty());
  const std::regex line("-?[0-9]+, [^\r\n]{1,31}");
  size_t at = 0, n = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
    EXPECT_TRUE(std::regex_match(text.substr(at, end - at), line)) << text.substr(at, end - at);
    // Stepping over both end characters brings the position exactly to the text's size after a
    // complete last line, which ends the loop.
    at = end + 2;
    ++n;
  }
  EXPECT_LE(n, 128u);
  // The Motion JPEG encoder is part of every FFmpeg build.
  EXPECT_NE(text.find(std::to_string(int32_t(CodecFourCC('j', 'p', 'e', 'g'))) + ", "), std::string::npos);
}
