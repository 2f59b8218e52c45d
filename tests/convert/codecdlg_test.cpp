// The codec list: pages of fourteen, arrows, presses and double clicks, accept and reject.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecdlg.h"

namespace {

std::vector<_CODEC_INFO> Codecs(int n) {
  std::vector<_CODEC_INFO> v(size_t(n > 0 ? n : 1));
  for (int i = 0; i < n; ++i) {
    v[size_t(i)].size = 148;
    std::snprintf(v[size_t(i)].name, sizeof v[size_t(i)].name, "codec %c", 'A' + i % 26);
  }
  return v;
}

QString Row(codecdlg& d, int r) { return d.findChild<QTableWidget*>("Table")->item(r, 0)->text(); }
QPushButton* Btn(codecdlg& d, const char* n) { return d.findChild<QPushButton*>(n); }

TEST(CodecDlg, FormAndPagesOfFourteen) {
  auto list = Codecs(30);
  codecdlg d(list.data(), 30, 17, nullptr);
  EXPECT_EQ("Codec selection", d.windowTitle());
  EXPECT_EQ(QSize(360, 410), d.size());
  EXPECT_TRUE(d.windowFlags() & Qt::Tool);
  auto* table = d.findChild<QTableWidget*>("Table");
  ASSERT_NE(nullptr, table);
  EXPECT_EQ(QRect(10, 10, 290, 338), table->geometry());
  EXPECT_EQ(QRect(310, 310, 40, 40), Btn(d, "BtnDn")->geometry());
  EXPECT_EQ(QRect(240, 360, 110, 40), Btn(d, "Exit")->geometry());
  // Selection 17 opens the page from 14: rows "15 - ..." to "28 - ...", the fourth selected.
  EXPECT_EQ(14, d.firstShown());
  EXPECT_EQ("15 - codec O", Row(d, 0));
  EXPECT_EQ("28 - codec B", Row(d, 13));
  ASSERT_EQ(1, table->selectedItems().size());
  EXPECT_EQ(3, table->selectedItems()[0]->row());
  EXPECT_TRUE(Btn(d, "BtnUp")->isEnabled());
  EXPECT_TRUE(Btn(d, "BtnDn")->isEnabled());
  // The last page: two rows filled, twelve empty, no way down.
  QTest::mouseClick(Btn(d, "BtnDn"), Qt::LeftButton);
  EXPECT_EQ(28, d.firstShown());
  EXPECT_EQ("29 - codec C", Row(d, 0));
  EXPECT_EQ("30 - codec D", Row(d, 1));
  EXPECT_EQ("", Row(d, 2));
  EXPECT_FALSE(Btn(d, "BtnDn")->isEnabled());
  // A press on an empty row selects the last codec.
  d.PressCell(9, 0);
  EXPECT_EQ(29, d.selectedItem());
  QTest::mouseClick(Btn(d, "BtnUp"), Qt::LeftButton);
  QTest::mouseClick(Btn(d, "BtnUp"), Qt::LeftButton);
  EXPECT_EQ(0, d.firstShown());
  EXPECT_FALSE(Btn(d, "BtnUp")->isEnabled());
  EXPECT_EQ("01 - codec A", Row(d, 0));
}

// Codec names as the library lists them (at most 31 characters, longer ones cut there) and as
// the panels show them: whole words only, a whole name unchanged.
TEST(CodecDlg, NamesAreShownWhole) {
  struct Case {
    const char* listed;
    const char* shown;
  };
  const Case cases[] = {
      {"libx264 H.264 / AVC / MPEG-4 AV", "libx264 H.264 / AVC"},  // cut inside its last part
      {"GIF (Graphics Interchange Forma", "GIF"},                  // cut inside its brackets
      {"Avid 1:1 10-bit RGB Packer Uncompr", "Avid 1:1 10-bit RGB Packer"},
      {"MJPEG (Intel Quick Sync Video)", "MJPEG (Intel Quick Sync Video)"},  // shorter: whole
      {"Uncompressed 4:2:2 8-bit (2vuy)", "Uncompressed 4:2:2 8-bit (2vuy)"},  // ends its brackets
      {"Uncompressed 4:2:2 10-bit (v210)", "Uncompressed 4:2:2 10-bit"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE"},  // nothing to cut at
      {"Cinepak", "Cinepak"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // As the library stores it: at most 31 characters and a terminating zero.
    char name[128] = {};
    std::snprintf(name, 32, "%s", c.listed);
    EXPECT_EQ(c.shown, replay::CodecShownName(name, sizeof name).toStdString()) << c.listed;
  }
  // A name filling its field without a terminating zero is read within the field.
  char full[8];
  std::memcpy(full, "Cinepak!", 8);
  EXPECT_EQ("Cinepak!", replay::CodecShownName(full, sizeof full).toStdString());

  // The list shows the names so.
  std::vector<_CODEC_INFO> list(2);
  const std::string x264 = "libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10";
  std::memcpy(list[0].name, x264.data(), 31);  // as the library keeps it
  std::memcpy(list[1].name, "Cinepak", 7);
  codecdlg d(list.data(), 2, 0, nullptr);
  EXPECT_EQ("01 - libx264 H.264 / AVC", Row(d, 0).toStdString());
  EXPECT_EQ("02 - Cinepak", Row(d, 1).toStdString());
}

TEST(CodecDlg, SelectAcceptsExitRejects) {
  auto list = Codecs(9);
  {
    codecdlg d(list.data(), 9, 2, nullptr);
    EXPECT_EQ("09 - codec I", Row(d, 8));
    EXPECT_FALSE(Btn(d, "BtnDn")->isEnabled());
    QTimer::singleShot(0, &d, [&] {
      d.PressCell(5, 0);
      QTest::mouseClick(Btn(d, "Select"), Qt::LeftButton);
    });
    EXPECT_EQ(1, d.exec());
    EXPECT_EQ(5, d.selectedItem());
  }
  {
    codecdlg d(list.data(), 9, 2, nullptr);
    QTimer::singleShot(0, &d, [&] { QTest::mouseClick(Btn(d, "Exit"), Qt::LeftButton); });
    EXPECT_EQ(QDialog::Rejected, d.exec());
  }
  {
    codecdlg d(list.data(), 9, 2, nullptr);
    QTimer::singleShot(0, &d, [&] { d.DblClickCell(7, 0); });
    EXPECT_EQ(1, d.exec());
    EXPECT_EQ(7, d.selectedItem());
  }
  // No codecs: nothing to page, a press keeps the index.
  codecdlg empty(list.data(), 0, 0, nullptr);
  EXPECT_FALSE(Btn(empty, "BtnUp")->isEnabled());
  EXPECT_FALSE(Btn(empty, "BtnDn")->isEnabled());
  empty.PressCell(3, 0);
  EXPECT_EQ(0, empty.selectedItem());
}

}  // namespace
