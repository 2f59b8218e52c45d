// Look-up curves (tables and the curve file), colour-balance tables (the colour-table file)
// and the parameter and information name tables.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "ItemNames.h"
#include "KVNLut.h"
#include "KvnColorBalance.h"

namespace {

// Binary mode keeps line ends as they are in the file, since the tests compare whole files byte
// for byte. A missing file reads as an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
// Replaces the file's contents. The stream closes on return, so the text is on disk before the
// class under test opens it.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// ---- Name tables ----

TEST(NameTables, NamesByIdAndTheGaps) {
  // Mixes known IDs with gaps, IDs just past the end of each table, and -1, which closes both
  // tables and must not be found as an entry.
  struct Case {
    bool param;
    int id;
    const char* name;  // nullptr: not in the table
  } cases[] = {
      {true, 0, "GAIN"},   {true, 29, nullptr},          {true, 42, "1ST_FRM_IDX"}, {true, 107, "JPEG"},
      {true, 108, nullptr}, {true, -1, nullptr},         {false, 46, "NEW_DESIGN"}, {false, 69, nullptr},
      {false, 66, "JPEG_SUPPORT"}, {false, 205, "GE_CAM_NETMASK"}, {false, 206, nullptr}, {false, 102, "USB_PORT"},
  };
  for (const Case& c : cases) {
    char out[128];
    // The marker shows that a failed lookup leaves the caller's buffer alone.
    std::strcpy(out, "untouched");
    const bool ok = c.param ? ParamToString(c.id, out) : InfoToString(c.id, out);
    EXPECT_EQ(c.name != nullptr, ok) << c.id;
    EXPECT_STREQ(c.name ? c.name : "untouched", out) << c.id;
  }
  int params = 0, infos = 0;
  // Both tables end at an entry with ID -1. The totals catch a lost or extra entry that the spot
  // checks above would pass over.
  for (const _ITEM_STR* e = ParamTable(); e->id != -1; ++e) ++params;
  for (const _ITEM_STR* e = InfoTable(); e->id != -1; ++e) ++infos;
  EXPECT_EQ(107, params);
  EXPECT_EQ(76, infos);
}

// ---- Look-up curves ----

TEST(LutTables, BuiltInCurvesAndShifts) {
  QKVNLut lut;
  uint16_t* t = lut.ConvertLut(0, 12, 8);
  // Curve 0 from 12 to 8 bits drops four bits: 4095 >> 4 = 255, 16 >> 4 = 1 and 15 >> 4 = 0.
  EXPECT_EQ(255, t[4095]);
  EXPECT_EQ(1, t[16]);
  EXPECT_EQ(0, t[15]);
  // Index 1 is the User curve, which maps each value to itself until SetUserLUT or LoadFromFile
  // changes it.
  t = lut.ConvertLut(1, 8, 8);
  for (int k = 0; k < 256; ++k) ASSERT_EQ(k, t[k]) << "user identity at " << k;
  // The entries sit on both sides of the bends. Curve 2 doubles up to 31 (31 to 62), then adds 32
  // (32 to 64, 191 to 223), then flattens to end at 255.
  struct Case {
    int index, entry, value;
  } cases[] = {{2, 31, 62},  {2, 32, 64},  {2, 191, 223}, {2, 192, 224}, {2, 255, 255}, {3, 47, 94},
               {3, 48, 96},  {3, 160, 208}, {4, 15, 60},  {4, 16, 64},   {4, 128, 192}, {5, 63, 31},
               {5, 64, 32},  {5, 255, 254}};
  for (const Case& c : cases) EXPECT_EQ(c.value, lut.ConvertLut(c.index, 8, 8)[c.entry]) << c.index << "/" << c.entry;
  // Colour depths are per channel: 24 in and out is the 8-bit table.
  EXPECT_EQ(62, lut.ConvertLut(2, 24, 24)[31]);
}

// Covers a spline through well-spaced points, one through points that share an x, and bit depths
// that are refused.
TEST(LutTables, SplineCurvesStayInRangeAndDegenerateCurvesDoNotBreak) {
  QKVNLut lut;
  // LUT E: a smooth rising curve through its points, within 0..top at 12 to 8 bits.
  uint16_t* t = lut.ConvertLut(6, 12, 8);
  EXPECT_EQ(0, t[0]);
  EXPECT_NEAR(255, t[4095], 1);
  // Entry 1638 should be near 0.40 * 255 = 102. The tolerance is wider than at the ends, as the
  // curve only has to pass close by.
  EXPECT_NEAR(0.40 * 255, t[int(0.40 * 4096)], 3);
  for (int i = 0; i < 4096; ++i) ASSERT_LE(t[i], 255) << i;
  // Two points on one x (the editor allows it): a finite table, clamped, monotone here.
  _LUT_TABLE user = {{0, 30, 30, 60, 80, 100}, {0, 10, 70, 75, 90, 100}};
  // The points (30, 10) and (30, 70) make a vertical step, where a slope would divide by zero.
  lut.SetUserLUT(&user);
  t = lut.ConvertLut(1, 10, 8);
  for (int i = 0; i < 1024; ++i) ASSERT_LE(t[i], 255) << i;
  // Points that only rise must give a table that doesn't fall, so a spline swinging back near the
  // step would fail here.
  for (int i = 1; i < 1024; ++i) ASSERT_GE(t[i], t[i - 1]) << i;
  EXPECT_NEAR(255, t[1023], 1);
  // Depths the table cannot hold leave it as it was.
  const uint16_t before = t[5];
  // 16 bits in and 10 bits out are each refused. t still points at the table from the 10 to 8 bit
  // conversion, so an unchanged entry shows that it was not rewritten.
  lut.ConvertLut(1, 16, 8);
  lut.ConvertLut(1, 8, 10);
  EXPECT_EQ(before, t[5]);
}

// The system is 2x + y + z = 5, 4x - 6y = -2, -2x + 7y + 2z = 9, with the solution 1, 1, 2.
// LUDecomp must come first: LUSolve works on its factors and row index, and puts the answer in b.
TEST(LutTables, LuDecompositionSolvesAndReportsSingularRows) {
  double a[9] = {2, 1, 1, 4, -6, 0, -2, 7, 2};
  double b[3] = {5, -2, 9};
  int index[3], flag = 0;
  ASSERT_TRUE(QKVNLut::LUDecomp(a, 3, index, &flag));
  EXPECT_EQ(0, flag);
  QKVNLut::LUSolve(a, 3, index, b);
  EXPECT_NEAR(1, b[0], 1e-9);
  EXPECT_NEAR(1, b[1], 1e-9);
  EXPECT_NEAR(2, b[2], 1e-9);
  // The second row is all zeros, so there is no unique solution and the decomposition must say so.
  double zero[4] = {1, 2, 0, 0};
  EXPECT_FALSE(QKVNLut::LUDecomp(zero, 2, index, &flag));
  // 0.2 appears twice in x with different y values, so no spline fits and the failure has to reach
  // the caller.
  double x[6] = {0, 0.2, 0.2, 0.6, 0.8, 1}, y[6] = {0, 0.2, 0.4, 0.6, 0.8, 1}, c[20];
  EXPECT_FALSE(QKVNLut::Resolve5thOrderSpline(x, y, c));
}

// Points HOME at a temporary directory, because the curve file is kept under HOME. Each test thus
// starts without a file and leaves the user's own one alone.
struct LutFile : ::testing::Test {
  QTemporaryDir home;
  QByteArray oldHome;
  std::string path;
  void SetUp() override {
    oldHome = qgetenv("HOME");
    // Must come before the first save or load of a test, or the real home directory would be used.
    qputenv("HOME", home.path().toLocal8Bit());
    path = home.path().toStdString() + "/lut_tbl.xml";
  }
  // The environment belongs to the whole process, so the old value is put back for the tests that
  // follow.
  void TearDown() override { qputenv("HOME", oldHome); }
  // Builds one table exactly as SaveToFile writes it, indentation included. Input and expected
  // text both come from here, so a comparison shows only what the save changed.
  static std::string Table(unsigned serial, const char* items) {
    return "  <LutTable>\n    <LutSerialNumber>" + std::to_string(serial) + "</LutSerialNumber>\n" + items +
           "  </LutTable>\n";
  }
};

// Differs from kCurveItems in all six points, so a table that was replaced can't be mistaken for
// one left alone.
constexpr const char* kIdentityItems =
    "    <LutMatrixItem>0,0</LutMatrixItem>\n    <LutMatrixItem>20,20</LutMatrixItem>\n"
    "    <LutMatrixItem>40,40</LutMatrixItem>\n    <LutMatrixItem>60,60</LutMatrixItem>\n"
    "    <LutMatrixItem>80,80</LutMatrixItem>\n    <LutMatrixItem>100,100</LutMatrixItem>\n";
constexpr const char* kCurveItems =
    "    <LutMatrixItem>0,5</LutMatrixItem>\n    <LutMatrixItem>10,30</LutMatrixItem>\n"
    "    <LutMatrixItem>30,50</LutMatrixItem>\n    <LutMatrixItem>50,70</LutMatrixItem>\n"
    "    <LutMatrixItem>70,85</LutMatrixItem>\n    <LutMatrixItem>100,95</LutMatrixItem>\n";

// Goes through the three outcomes of a save in turn: no file yet, a serial already present, and a
// serial not yet in the file.
TEST_F(LutFile, NewFileSaveReplaceAndAppend) {
  QKVNLut lut;
  // The same points as kCurveItems, as x values and then y values.
  _LUT_TABLE curve = {{0, 10, 30, 50, 70, 100}, {5, 30, 50, 70, 85, 95}};
  lut.SetUserLUT(&curve);
  ASSERT_TRUE(lut.SaveToFile(111));
  EXPECT_EQ("<LutTableFile>\n" + Table(111, kCurveItems) + "</LutTableFile>\n", ReadText(path));
  // A file with 111 and 222: only 111's points change; a new serial goes before the end.
  WriteText(path, "<LutTableFile>\n" + Table(111, kIdentityItems) + Table(222, kIdentityItems) + "</LutTableFile>\n");
  ASSERT_TRUE(lut.SaveToFile(111));
  EXPECT_EQ("<LutTableFile>\n" + Table(111, kCurveItems) + Table(222, kIdentityItems) + "</LutTableFile>\n",
            ReadText(path));
  // Works on the file left by the save before, so it also shows that the tables for 111 and 222
  // survive an append.
  ASSERT_TRUE(lut.SaveToFile(333));
  EXPECT_EQ("<LutTableFile>\n" + Table(111, kCurveItems) + Table(222, kIdentityItems) + Table(333, kCurveItems) +
                "</LutTableFile>\n",
            ReadText(path));
  // No temporary file may be left beside the curve file after the saves.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path + ".tmp")));
}

TEST_F(LutFile, ShortTableKeepsItsClosingLine) {
  // A table with two points only: saving over it must not eat the lines after it.
  WriteText(path, "<LutTableFile>\n" +
                      Table(111, "    <LutMatrixItem>0,0</LutMatrixItem>\n    <LutMatrixItem>100,100</LutMatrixItem>\n") +
                      Table(222, kIdentityItems) + "</LutTableFile>\n");
  QKVNLut lut;
  _LUT_TABLE curve = {{0, 10, 30, 50, 70, 100}, {5, 30, 50, 70, 85, 95}};
  lut.SetUserLUT(&curve);
  // The two points grow to six, while the closing line and the table for 222 must come through
  // unchanged.
  ASSERT_TRUE(lut.SaveToFile(111));
  EXPECT_EQ("<LutTableFile>\n" + Table(111, kCurveItems) + Table(222, kIdentityItems) + "</LutTableFile>\n",
            ReadText(path));
}

// 111 is the second table, so the reader has to pass over 222's points to reach it.
TEST_F(LutFile, LoadFindsTheSerialAndRefusesOtherFiles) {
  WriteText(path, "<LutTableFile>\n" + Table(222, kIdentityItems) + Table(111, kCurveItems) + "</LutTableFile>\n");
  QKVNLut lut;
  ASSERT_TRUE(lut.LoadFromFile(111));
  const _LUT_TABLE* u = lut.GetLut(1);
  const int xs[6] = {0, 10, 30, 50, 70, 100}, ys[6] = {5, 30, 50, 70, 85, 95};
  for (int j = 0; j < 6; ++j) {
    EXPECT_EQ(xs[j], u->x[j]);
    EXPECT_EQ(ys[j], u->y[j]);
  }
  // An absent serial: true, the User curve unchanged.
  QKVNLut other;
  // A fresh object, so that x[1] == 20 can only be the default curve and not something loaded
  // above.
  ASSERT_TRUE(other.LoadFromFile(999));
  EXPECT_EQ(20, other.GetLut(1)->x[1]);
  // Points out of the percent range are held to it.
  WriteText(path, "<LutTableFile>\n" +
                      Table(5, "    <LutMatrixItem>-40,7000000</LutMatrixItem>\n") + "</LutTableFile>\n");
  // One point is enough for a load to succeed: -40 becomes 0 and 7000000 becomes 100.
  ASSERT_TRUE(other.LoadFromFile(5));
  EXPECT_EQ(0, other.GetLut(1)->x[0]);
  EXPECT_EQ(100, other.GetLut(1)->y[0]);
  WriteText(path, "<?xml version=\"1.0\"?>\n<LutTableFile>\n</LutTableFile>\n");
  // A different first line makes the load fail, even with the expected tag on the next one.
  EXPECT_FALSE(other.LoadFromFile(5));
  QFile::remove(QString::fromStdString(path));
  EXPECT_FALSE(other.LoadFromFile(5));
}

// ---- Colour-balance tables ----

struct ColorFile : ::testing::Test {
  QTemporaryDir dir;
  std::string path() const { return dir.path().toStdString() + "/colortbl.xml"; }
};

// Fills four groups of two tables, checks the start of the file as text, then reads it back into a
// second object so that nothing can be left over from the first.
TEST_F(ColorFile, SaveAndLoadRoundTrip) {
  QKvnColorBalance cb;
  cb.SetTableCount(2);
  for (int g = 0; g < 4; ++g)
    for (int t = 0; t < 2; ++t) {
      _KCB_TABLE* tbl = cb.GroupTable(g, t);
      std::snprintf(tbl->name, sizeof tbl->name, "Light %d-%d", g, t);
      // The same element differs between all eight tables, so swapped groups or tables show up.
      // Group 1, table 1, element 2 is 1 + 0.5 + 0.25 - 1 = 0.75. The first value is -1, which
      // tests the sign as well.
      for (int e = 0; e < 9; ++e) tbl->m[e] = g + t * 0.5 + e * 0.125 - 1;
    }
  ASSERT_TRUE(cb.SaveToFile(dir.path()));
  const std::string text = ReadText(path());
  // Position 0 means the file begins with this text; the rest is left to the reload below.
  EXPECT_EQ(0u, text.find("<ColorTableFile>\n  <ColorTableCount>2</ColorTableCount>\n  <TarnelTables>\n"
                          "    <ColorTable>\n      <ColorTableName>Light 0-0</ColorTableName>\n"
                          "      <ColorMatrixItem>-1.000000</ColorMatrixItem>\n"));
  QKvnColorBalance back;
  ASSERT_TRUE(back.LoadFromFile(dir.path()));
  EXPECT_EQ(2, back.GetTableCount());
  for (int g = 0; g < 4; ++g) {
    // GetTable answers for the selected group, so the selection has to come before the
    // comparisons.
    back.SelectSensor(g);
    for (int t = 0; t < 2; ++t) {
      ASSERT_NE(nullptr, back.GetTable(t));
      EXPECT_STREQ(cb.GroupTable(g, t)->name, back.GetTable(t)->name);
      for (int e = 0; e < 9; ++e) EXPECT_NEAR(cb.GroupTable(g, t)->m[e], back.GetTable(t)->m[e], 1e-6);
    }
    // Index 2 is one past the count, where a null pointer is expected instead of an unused table.
    EXPECT_EQ(nullptr, back.GetTable(2));
  }
}

// First checks how the first line and the count are read, then one larger text with names, matrix
// items and tables beyond what is kept.
TEST_F(ColorFile, ReaderRulesAndDamagedFiles) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    int count;
  } cases[] = {
      {"first line", "<?xml?>\n<ColorTableFile>\n  <ColorTableCount>1</ColorTableCount>\n", false, 0},
      {"count 0 stops", "<ColorTableFile>\n<ColorTableCount>0</ColorTableCount>\n<TarnelTables>\n<ColorTable>\n"
                        "<ColorTableName>x</ColorTableName>\n</ColorTable>\n", true, 0},
      // A count beyond what a group holds is held to ten.
      {"count capped", "<ColorTableFile>\n<ColorTableCount>100000</ColorTableCount>\n</ColorTableFile>\n", true, 10},
      {"negative count", "<ColorTableFile>\n<ColorTableCount>-3</ColorTableCount>\n</ColorTableFile>\n", true, 0},
  };
  for (const Case& c : cases) {
    WriteText(path(), c.text);
    // A new object for each case, so that a count from the case before can't hide a failed load.
    QKvnColorBalance cb;
    EXPECT_EQ(c.ok, cb.LoadFromFile(dir.path())) << c.name;
    EXPECT_EQ(c.count, cb.GetTableCount()) << c.name;
    // The index equal to the count is the first one out of range: 0 for an empty group, 10 for the
    // capped one.
    EXPECT_EQ(nullptr, cb.GetTable(c.count)) << c.name;
  }
  // Group selection, an empty name, a long name, the tenth matrix item and more tables than fit.
  std::string text = "<ColorTableFile>\n<ColorTableCount>2</ColorTableCount>\n<TarnelTables>\n<ColorTable>\n"
                     "<ColorTableName>T</ColorTableName>\n</ColorTable>\n</TarnelTables>\n<CaspelTables>\n"
                     "<ColorTable>\n<ColorTableName></ColorTableName>\n";
  // Writes 1.5 to 10.5. A matrix holds nine values, so m[8] must be 9.5 and the 10.5 must be
  // dropped.
  for (int e = 0; e < 10; ++e) text += "<ColorMatrixItem>" + std::to_string(e + 1) + ".5</ColorMatrixItem>\n";
  text += "</ColorTable>\n";
  // With a count of 2 and the unnamed table already in place, only the first of these twelve fits,
  // the one named with the letter a.
  for (int t = 0; t < 12; ++t)
    text += "<ColorTable>\n<ColorTableName>" + std::string(200, char('a' + t)) + "</ColorTableName>\n</ColorTable>\n";
  text += "</CaspelTables>\n</ColorTableFile>\n";
  WriteText(path(), text);
  QKvnColorBalance cb;
  ASSERT_TRUE(cb.LoadFromFile(dir.path()));
  ASSERT_NE(nullptr, cb.GetTable(0));  // group 0 before any selection
  EXPECT_STREQ("T", cb.GetTable(0)->name);
  // Group 2 is the one read from CaspelTables; its tables must not have landed in group 0, checked
  // just above.
  cb.SelectSensor(2);
  const _KCB_TABLE* t = cb.GetTable(0);
  ASSERT_NE(nullptr, t);
  // An empty name is a valid one: the table still takes its place and keeps its matrix.
  EXPECT_STREQ("", t->name);
  EXPECT_DOUBLE_EQ(9.5, t->m[8]);
  ASSERT_NE(nullptr, cb.GetTable(1));
  EXPECT_EQ(std::string(127, 'a'), cb.GetTable(1)->name);  // names are cut to 127 characters
  EXPECT_EQ(nullptr, cb.GetTable(2));
  QKvnColorBalance missing;
  // A directory without the file makes the load fail.
  EXPECT_FALSE(missing.LoadFromFile(dir.path() + "/none"));
}

}  // namespace
