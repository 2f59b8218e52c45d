// The viewer's image adjustment: the three panels on their own (rows, steps, keypad entries,
// reset, look-up-table, white-balance and depth choices, layout), and in the window over the
// real driver with generated recordings, where every change must reach the shown image.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "GuiTest.h"
#include "QImageView.h"
#include "QImageWidget.h"
#include "QLPushLabel.h"
#include "QPushButtonNF.h"
#include "ReplayImageCfg.h"
#include "ReplayPixDepthCfg.h"
#include "ReplayWhiteBalCfg.h"
#include "TouchPad.h"
#include "ViewerFixture.h"

using replay::IMG_CFG;
using replay::ImageCfg;
using replay::PixDepthCfg;
using replay::WhiteBalCfg;
using viewertest::Folder;

namespace {

// Builds a panel record with raw values, as the panels store them. lut is 0 for no table and
// otherwise the table button's index plus one, so 3 checks button 2. The colour flag decides
// whether the panel has nine rows or six.
IMG_CFG Cfg(bool colour, int lut = 0) {
  IMG_CFG c{};
  c.color = colour ? 1 : 0;
  // In row order, these are the values RESET gives. Raw 10 shows as gamma 1.0, 25 as brightness
  // 0.00, 10 as contrast 1.00 and 180 as hue 0, so a fresh record starts from a neutral image.
  const int v[9] = {255, 0, 0, 20, 10, 25, 10, 180, 10};
  for (int i = 0; i < 9; ++i) c.param[i] = v[i];
  c.lut = lut;
  return c;
}

// Types keys on the keypad and answers with result, as the operator would.
void TypeOnKeypad(const QStringList& keys, int result) {
  // The runner is static and stays in place after this helper returns, so the lambda copies keys
  // and result instead of referring to the caller's temporaries. It answers for the dialog without
  // running a modal loop, which would block the test.
  ImageCfg::keypadRunner = [keys, result](TouchPad& pad) {
    for (const QString& k : keys) {
      // Keys are found by object name. A missing key fails the test but doesn't dereference null,
      // so the remaining keys are still clicked.
      auto* b = pad.findChild<QPushButton*>("Btn_" + k);
      EXPECT_NE(b, nullptr) << k.toStdString();
      if (b) b->click();
    }
    return result;
  };
}

// Sends the press to the panel itself at the child's centre, so the panel must find the row from
// the position. geometry() is relative to the parent, so child has to be a direct child of panel.
void PressOn(QWidget* panel, QWidget* child) {
  QTest::mouseClick(panel, Qt::LeftButton, {}, child->geometry().center());
}

// Channel averages on the 0 to 255 scale. all() weighs the three channels equally; it is not a
// perceived luminance.
struct Mean {
  double r = 0, g = 0, b = 0;
  double all() const { return (r + g + b) / 3; }
};

// The image as the view shows it.
QImage Shown(replay::MainWindow& w) {
  // Pending updates are delivered first, so that the grab shows the latest change. The fixed
  // format matters because QImage's comparison also fails on differing formats, and tests compare
  // these grabs for equality.
  QApplication::processEvents();
  return w.imageView->imageWidget()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Averages each channel over the whole image. An empty image gives zeros, which the early return
// keeps from becoming a division by zero.
Mean MeanOf(const QImage& img) {
  Mean m;
  const qint64 n = qint64(img.width()) * img.height();
  if (n == 0) return m;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb p = img.pixel(x, y);
      m.r += qRed(p);
      m.g += qGreen(p);
      m.b += qBlue(p);
    }
  m.r /= double(n);
  m.g /= double(n);
  m.b /= double(n);
  return m;
}

// A recording as the camera stores it: colour ones with the colour output its settings name
// (BGR at 24 bits, or 30-bit colour for deeper samples), so that the driver demosaics them.
bool Recording(const Folder& f, const std::string& rel, bool colour, uint32_t depth) {
  // Mono recordings need no header change and come from the shared fixture writer, with the same
  // 160 by 120 size and eight frames as the colour ones below.
  if (!colour) return viewertest::Raw(f, rel, 160, 120, 8, 0, false, depth);
  rawgen::Recipe r;
  r.cameraType = 9;
  r.folder = f.root + "/" + rel;
  r.width = 160;
  r.height = 120;
  r.frameCount = 8;
  r.colour = true;
  r.depth = depth;
  // Makes the header agree with the samples: depth 8 gives a pixel depth of 24, depth 10 gives 30.
  // depth is captured by value, and the function runs inside rawgen::Write.
  r.editHeader = [depth](_RAW_FILE_HEADER& h) {
    h.CameraFile.Settings.PixDepth = depth == 8 ? 24 : 3 * depth;
    h.CameraFile.Settings.ImgFormat = depth == 8 ? 2 : 7;
  };
  std::string why;
  const bool ok = rawgen::Write(r, nullptr, &why);
  EXPECT_TRUE(ok) << why;
  return ok;
}

// Writes one recording and opens it in a new window. The checks are EXPECT because gtest's ASSERT
// can't be used in a function that returns a value. Callers declare the Folder before the window,
// so the window is destroyed first.
std::unique_ptr<replay::MainWindow> Opened(const Folder& f, bool colour, uint32_t depth) {
  EXPECT_TRUE(Recording(f, "take", colour, depth));
  auto w = viewertest::Window(f.q(), 0);
  EXPECT_EQ(w->listedCount, 1);
  w->OpenRawFile(0);
  EXPECT_EQ(w->openItem, 0);
  return w;
}

}  // namespace

// ---- Row rules ----

TEST(ReplayImageRows, KeypadEntriesAndShownValues) {
  // entry is in the units the operator sees, raw is the stored integer and shown is the text made
  // from it. For brightness, -0.237 is cut to -0.23 and stored as (-0.23 + 0.25) * 100 = 2. For
  // hue, 45 is stored as 45 + 180 = 225. Entries outside a row's range land on its nearest bound,
  // as gamma 0.1 does on 0.5.
  struct Case {
    int row;
    double entry;
    int raw;
    const char* shown;
  } cases[] = {
      {0, 300, 255, "255"},      {0, 254, 254, "254"},     {1, 17, 16, "16"},      {2, 0.55, 5, "0.5"},
      {2, 1.7, 10, "1.0"},       {3, 200, 128, "128"},     {4, 0.1, 5, "0.5"},     {4, 1.3, 13, "1.3"},
      {5, -0.237, 2, "-0.23"},   {5, 0.3, 50, "0.25"},     {5, -0.1, 15, "-0.10"}, {5, 0.0, 25, "0.00"},
      // The contrast steps that plain truncation of binary products loses.
      {6, 0.6, 2, "0.60"},       {6, 0.7, 4, "0.70"},      {6, 1.15, 13, "1.15"},  {6, 0.2, 0, "0.50"},
      {7, -200, 0, "-180"},      {7, 45, 225, "45"},       {8, 1.5, 15, "1.5"},    {8, 0.29, 2, "0.2"},
  };
  for (const Case& c : cases) {
    const int raw = replay::ImageRowEntryToRaw(c.row, c.entry);
    EXPECT_EQ(raw, c.raw) << "row " << c.row << " entry " << c.entry;
    // The text is made from the raw value just computed, not from the entry, so a clamped or cut
    // entry must also appear clamped or cut to the operator.
    EXPECT_EQ(replay::ImageRowShown(c.row, raw), c.shown) << "row " << c.row;
  }
  EXPECT_EQ(replay::ImageRowText(4, 10), "<p>GAMMA<br/><font color=#FF8000><font size=2>1.0</font></p>");
}

// ---- The image-parameter panel ----

TEST(ReplayImageCfg, MonoAndColourRowsAndLayout) {
  // The panels are stack objects with a parent. They are declared after host and so destroyed
  // before it; the other order would make host delete them a second time.
  QWidget host;
  IMG_CFG mono = Cfg(false);
  ImageCfg m(&mono, &host);
  // Six rows of 44 after a margin of 4 put RESET at 268. Three table rows follow at 312, 356 and
  // 400, and the last ends at 440, which with the bottom margin makes 444.
  EXPECT_EQ(m.size(), QSize(176, 444));
  for (int row = 0; row < 9; ++row) {
    // A mono panel leaves out rows 0, 7 and 8, the CFA filter, hue and saturation. Row numbers
    // keep their meaning, so the accessors return null for these rows instead of moving the others
    // up.
    const bool present = row >= 1 && row <= 6;
    EXPECT_EQ(m.minusButton(row) != nullptr, present) << row;
    EXPECT_EQ(m.valueLabel(row) != nullptr, present) << row;
    EXPECT_EQ(m.plusButton(row) != nullptr, present) << row;
  }
  // Rows stacked from y = 4 in steps of 44: ANTI-ALIAS first, CONTRAST sixth.
  EXPECT_EQ(m.minusButton(1)->geometry(), QRect(4, 4, 40, 40));
  // Row 6 sits in the sixth slot, index 5, because the absent row 0 takes no space in the mono
  // layout.
  EXPECT_EQ(m.valueLabel(6)->geometry(), QRect(44, 4 + 5 * 44, 88, 40));
  EXPECT_EQ(m.plusButton(6)->geometry(), QRect(132, 4 + 5 * 44, 40, 40));
  EXPECT_EQ(m.resetButton()->geometry(), QRect(4, 268, 168, 40));
  EXPECT_EQ(m.lutButton(0)->geometry(), QRect(4, 312, 82, 40));
  EXPECT_EQ(m.lutButton(5)->geometry(), QRect(90, 400, 82, 40));
  // QRect::bottom() is the last row of pixels inside the rectangle, here 439, so it is compared
  // with height() - 1 and not with height().
  EXPECT_LE(m.lutButton(5)->geometry().bottom(), m.height() - 1);
  EXPECT_EQ(m.minusButton(1)->text(), QString(QChar(0x2013)));
  EXPECT_EQ(m.valueLabel(1)->text(), "<p>ANTI-ALIAS<br/><font color=#FF8000><font size=2>0</font></p>");

  IMG_CFG colour = Cfg(true, 3);
  ImageCfg c(&colour, &host);
  // Three more rows than mono add 3 * 44 = 132 pixels: 444 becomes 576, and the last table button
  // moves from y 400 to 532.
  EXPECT_EQ(c.size(), QSize(176, 576));
  for (int row = 0; row < 9; ++row) EXPECT_NE(c.valueLabel(row), nullptr) << row;
  EXPECT_EQ(c.valueLabel(0)->geometry().y(), 4);
  EXPECT_EQ(c.valueLabel(8)->geometry().y(), 4 + 8 * 44);
  EXPECT_EQ(c.lutButton(5)->geometry(), QRect(90, 532, 82, 40));
  EXPECT_EQ(c.valueLabel(7)->text(), "<p>HUE<br/><font color=#FF8000><font size=2>0</font></p>");
  // The record's table (LUT B = 3) starts checked, alone.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(c.lutButton(i)->button()->isChecked(), i == 2) << i;
  const char* names[6] = {"User", "LUT A", "LUT B", "LUT C", "LUT D", "LUT E"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(c.lutButton(i)->button()->text(), names[i]);
}

TEST(ReplayImageCfg, StepsStopAtTheRowBounds) {
  QWidget host;
  IMG_CFG cfg = Cfg(true);
  // Gamma and sharpening start one step from a bound, so the first click must move the value and
  // the second must do nothing. Contrast starts beyond its range, where a plus must be ignored
  // too.
  cfg.param[replay::kRowGamma] = 6;
  cfg.param[replay::kRowSharpen] = 9;
  cfg.param[replay::kRowContrast] = 30;  // stored outside the row's range
  ImageCfg p(&cfg, &host);
  QSignalSpy spy(&p, &ImageCfg::refreshedImgParam);
  p.minusButton(replay::kRowGamma)->click();
  p.minusButton(replay::kRowGamma)->click();  // at 0.5 already
  p.plusButton(replay::kRowSharpen)->click();
  p.plusButton(replay::kRowSharpen)->click();  // at 1.0 already
  p.plusButton(replay::kRowCfaFilter)->click();  // at 255 already
  p.minusButton(replay::kRowHue)->click();
  p.plusButton(replay::kRowContrast)->click();
  // Seven clicks give three signals, because a click that can't change the value emits nothing.
  // Each signal carries the row and its new raw value, such as row 4 (gamma) with 5, shown as 0.5.
  ASSERT_EQ(spy.count(), 3);
  EXPECT_EQ(spy[0], QList<QVariant>({4, 5}));
  EXPECT_EQ(spy[1], QList<QVariant>({2, 10}));
  EXPECT_EQ(spy[2], QList<QVariant>({7, 179}));
  EXPECT_TRUE(p.valueLabel(replay::kRowGamma)->text().contains(">0.5<"));
  EXPECT_TRUE(p.valueLabel(replay::kRowSharpen)->text().contains(">1.0<"));
  EXPECT_TRUE(p.valueLabel(replay::kRowHue)->text().contains(">-1<"));
}

TEST(ReplayImageCfg, KeypadEntriesOnTheValueLabels) {
  QWidget host;
  IMG_CFG cfg = Cfg(true);
  ImageCfg p(&cfg, &host);
  QSignalSpy spy(&p, &ImageCfg::refreshedImgParam);
  // The keys amount to 1.5, which the saturation row stores in tenths as 15.
  TypeOnKeypad({"C", "1", "PT", "5"}, QDialog::Accepted);
  PressOn(&p, p.valueLabel(replay::kRowSaturation));
  // The sign key comes last and turns the number typed so far negative. The resulting -0.237 is
  // cut to -0.23 and stored as 2.
  TypeOnKeypad({"C", "PT", "2", "3", "7", "PM"}, QDialog::Accepted);
  // A press on the label itself reaches the panel.
  QTest::mouseClick(p.valueLabel(replay::kRowBrightness), Qt::LeftButton);
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(spy[0], QList<QVariant>({8, 15}));
  EXPECT_EQ(spy[1], QList<QVariant>({5, 2}));
  EXPECT_TRUE(p.valueLabel(replay::kRowBrightness)->text().contains(">-0.23<"));
  // A keypad closed without OK, and a press beside the labels, change nothing.
  TypeOnKeypad({"C", "9"}, QDialog::Rejected);
  PressOn(&p, p.valueLabel(replay::kRowHue));
  // The point lies in the 4-pixel margin outside all labels, so no row is found and no keypad
  // result is taken.
  QTest::mouseClick(&p, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(spy.count(), 2);
  EXPECT_EQ(p.config().param[replay::kRowHue], 180);
  // The runner is shared by all image panels, so it is set back to opening the pad modally.
  // Otherwise later tests in this process would still get the rejected answer.
  ImageCfg::keypadRunner = [](TouchPad& pad) { return pad.exec(); };
}

TEST(ReplayImageCfg, ResetAndLookUpTables) {
  QWidget host;
  IMG_CFG cfg = Cfg(true, 3);
  // Each value differs from its reset value, so a row that RESET skipped would be caught by the
  // loop below.
  const int changed[9] = {100, 3, 4, 50, 15, 40, 5, 90, 18};
  for (int i = 0; i < 9; ++i) cfg.param[i] = changed[i];
  ImageCfg p(&cfg, &host);
  QSignalSpy rows(&p, &ImageCfg::refreshedImgParam);
  QSignalSpy luts(&p, &ImageCfg::refreshedLut);
  p.resetButton()->click();
  ASSERT_EQ(rows.count(), 1);
  // RESET reports all nine rows with a single signal. Row -1 stands for the whole set, so a
  // receiver must not use it as an index into param.
  EXPECT_EQ(rows[0], QList<QVariant>({-1, 0}));
  const int reset[9] = {255, 0, 0, 20, 10, 25, 10, 180, 10};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(p.config().param[i], reset[i]) << i;
  EXPECT_EQ(p.config().lut, 3);  // the table stays
  EXPECT_TRUE(p.lutButton(2)->button()->isChecked());
  EXPECT_EQ(luts.count(), 0);

  // The signal carries the button index plus one, or 0 when a click unchecks the active table.
  // These three clicks therefore report 0, 1 and 6, and the last one leaves LUT E as the sole
  // checked button.
  p.lutButton(2)->button()->click();  // the checked LUT B: off
  p.lutButton(0)->button()->click();  // User
  p.lutButton(5)->button()->click();  // LUT E
  ASSERT_EQ(luts.count(), 3);
  EXPECT_EQ(luts[0][0].toInt(), 0);
  EXPECT_EQ(luts[1][0].toInt(), 1);
  EXPECT_EQ(luts[2][0].toInt(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p.lutButton(i)->button()->isChecked(), i == 5) << i;
  // Hide is the panel's own method, not QWidget::hide: besides hiding the panel, it emits
  // restoreImgParam once.
  QSignalSpy restore(&p, &ImageCfg::restoreImgParam);
  p.show();
  p.Hide();
  EXPECT_FALSE(p.isVisible());
  EXPECT_EQ(restore.count(), 1);
}

// ---- The white-balance panel ----

namespace {
// Entries are row by row, with the red, green and blue gains at 0, 4 and 8. The entries off the
// diagonal differ from their mirrored partners, -0.1 against 0.0 for example, so a transposed copy
// would be noticed.
_KCB_TABLE Table(const char* name, double r, double g, double b) {
  _KCB_TABLE t{};
  // The record starts zeroed and the copy stops one byte early, so a name of full length still
  // ends with a terminator.
  std::strncpy(t.name, name, sizeof t.name - 1);
  const double m[9] = {r, -0.1, 0.05, 0.0, g, 0.0, 0.02, -0.25, b};
  std::memcpy(t.m, m, sizeof m);
  return t;
}
}  // namespace

TEST(ReplayWhiteBalCfg, LayoutStepsTablesAndReset) {
  QWidget host;
  _KCB_TABLE tables[3] = {Table("Daylight", 1.2, 1.0, 0.8), Table("Tungsten", 0.7, 1.0, 1.9),
                          Table("Fluorescent", 1.1, 1.0, 1.3)};
  // Gains are fixed point, with 65536 standing for 1.0. Red and blue start less than one step of
  // 0.1 inside the bounds 4.0 and 0.5, so the first click crosses the bound and the second must be
  // refused.
  int gains[3] = {int(3.95 * 65536), 65536, int(0.55 * 65536)};
  WhiteBalCfg p(gains, tables, 3, &host);
  // An odd count gets a row for its last table: nothing is cut off at the bottom.
  EXPECT_EQ(p.size(), QSize(176, 2 * 44 + 228));
  // Tables fill two columns, at x 4 and 90. The height is 228 plus 44 for each started pair: three
  // tables take two rows, 228 + 88 = 316.
  EXPECT_EQ(p.tableButton(0)->geometry(), QRect(4, 228, 82, 40));
  EXPECT_EQ(p.tableButton(1)->geometry(), QRect(90, 228, 82, 40));
  EXPECT_EQ(p.tableButton(2)->geometry(), QRect(4, 272, 82, 40));
  EXPECT_LE(p.tableButton(2)->geometry().bottom(), p.height() - 1);
  EXPECT_EQ(p.targetButton()->geometry(), QRect(4, 4, 168, 40));
  EXPECT_EQ(p.resetButton()->geometry(), QRect(4, 180, 168, 40));
  EXPECT_EQ(p.valueLabel(1)->geometry(), QRect(44, 92, 88, 40));
  EXPECT_EQ(p.plusButton(2)->geometry(), QRect(132, 136, 40, 40));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(p.tableButton(i)->button()->isChecked());
  EXPECT_EQ(p.tableButton(2)->button()->text(), "Fluorescent");

  QSignalSpy wb(&p, &WhiteBalCfg::refreshedWhiteBalance);
  p.plusButton(0)->click();  // 3.95 -> 4.05
  p.plusButton(0)->click();  // above 4.0: nothing
  p.minusButton(2)->click();  // 0.55 -> 0.45
  p.minusButton(2)->click();  // below 0.5: nothing
  // Four clicks give two signals. The bound is checked against the gain before the step, so 3.95
  // may still go to 4.05, and a stored gain can lie up to one step outside 0.5 to 4.0.
  ASSERT_EQ(wb.count(), 2);
  EXPECT_EQ(wb[0][0].toInt(), int((3.95 * 65536 / 65536.0 + 0.1) * 65536));
  EXPECT_NEAR(wb[0][0].toInt() / 65536.0, 4.05, 1e-4);
  EXPECT_NEAR(wb[1][2].toInt() / 65536.0, 0.45, 1e-4);
  // The shown gain is cut to one decimal, not rounded: 4.05 appears as 4.0, and 0.4499 as 0.4.
  EXPECT_EQ(p.valueLabel(0)->text(), "<p>RED<br/><font size=2>4.0</p>");
  EXPECT_EQ(p.valueLabel(2)->text(), "<p>BLUE<br/><font size=2>0.4</font></p>");  // 0.4499...

  QSignalSpy table(&p, &WhiteBalCfg::refreshedColorTable);
  p.tableButton(0)->button()->click();
  ASSERT_EQ(table.count(), 1);
  // The conversion to fixed point cuts toward zero, for negative entries too: -0.1 * 65536 =
  // -6553.6 becomes -6553. Rounding in the panel would miss these values by one.
  const int want[9] = {int(1.2 * 65536), int(-0.1 * 65536), int(0.05 * 65536), 0, 65536, 0,
                       int(0.02 * 65536), int(-0.25 * 65536), int(0.8 * 65536)};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(table[0][i].toInt(), want[i]) << i;
  EXPECT_EQ(wb.count(), 2);  // a table redraws the gains without refreshedWhiteBalance
  EXPECT_TRUE(p.valueLabel(0)->text().contains("1.2"));
  EXPECT_TRUE(p.valueLabel(1)->text().contains("1.0"));
  EXPECT_TRUE(p.valueLabel(2)->text().contains("0.8"));
  EXPECT_TRUE(p.tableButton(0)->button()->isChecked());

  QSignalSpy reset(&p, &WhiteBalCfg::resetWhiteBalance);
  p.resetButton()->click();
  EXPECT_EQ(reset.count(), 1);
  EXPECT_EQ(wb.count(), 2);
  // Reset sets the gains to 1.0 and unchecks the table, since the gains no longer come from it. It
  // is announced by resetWhiteBalance alone, so the count of refreshedWhiteBalance signals stays
  // at two.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(p.gain(c), 65536);
  EXPECT_FALSE(p.tableButton(0)->button()->isChecked());
}

TEST(ReplayWhiteBalCfg, TargetCursorEndsWithHideAndWithTheDeletedPanel) {
  QWidget host;
  int gains[3] = {65536, 65536, 65536};
  {
    // The inner scope lets the panel be destroyed while host lives on. A null table pointer is
    // acceptable with a count of 0, and the panel then has its base height of 228 with no table
    // rows.
    WhiteBalCfg p(gains, nullptr, 0, &host);
    EXPECT_EQ(p.height(), 228);
    p.targetButton()->button()->click();
    EXPECT_TRUE(p.isWHiteBalanceOn());
    EXPECT_EQ(p.targetButton()->button()->text(), "TARGET ON");
    // The override cursor belongs to the whole application, not to the panel, so the panel has to
    // take it back itself. One left behind would stay over all windows.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
    QSignalSpy restore(&p, &WhiteBalCfg::restoreWhiteBalance);
    // Hide ends target mode completely: the flag, the button text and the cursor go back together,
    // and restoreWhiteBalance is emitted once.
    p.Hide();
    EXPECT_FALSE(p.isWHiteBalanceOn());
    EXPECT_EQ(p.targetButton()->button()->text(), "TARGET OFF");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(restore.count(), 1);
    // Target mode is switched on again and left on, so that the destructor has a cursor to remove.
    // The check after the scope depends on this click.
    p.targetButton()->button()->click();
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// ---- The pixel-depth panel ----

TEST(ReplayPixDepthCfg, ChoicesLayoutAndSelection) {
  QWidget host;
  // The first three fields are the colour flag, the number of choices and the selected choice.
  // This is a mono panel with six choices and the last one, 10 bit, checked.
  replay::_PD_CFG six{0, 6, 5, 0, 0, 0, 0, 0};
  PixDepthCfg m(&six, &host);
  // Three buttons of width 53 fit a row, at x 4, 61 and 118. The height is 44 a row plus 8: six
  // choices take two rows and 96 pixels, eight take three rows and 140.
  EXPECT_EQ(m.size(), QSize(176, 96));
  EXPECT_EQ(m.count(), 6);
  // An index at or past the count gives null, so callers must compare with count() before using a
  // button.
  EXPECT_EQ(m.depthButton(6), nullptr);
  EXPECT_EQ(m.depthButton(0)->geometry(), QRect(4, 4, 53, 40));
  EXPECT_EQ(m.depthButton(2)->geometry(), QRect(118, 4, 53, 40));
  EXPECT_EQ(m.depthButton(4)->geometry(), QRect(61, 48, 53, 40));
  EXPECT_EQ(m.depthButton(0)->button()->text(), "8 bit\nUpper");
  EXPECT_EQ(m.depthButton(5)->button()->text(), "10 bit");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.depthButton(i)->button()->isChecked(), i == 5);

  replay::_PD_CFG eight{1, 8, 0, 0, 0, 0, 0, 0};
  PixDepthCfg c(&eight, &host);
  EXPECT_EQ(c.size(), QSize(176, 140));
  EXPECT_EQ(c.depthButton(6)->geometry(), QRect(4, 92, 53, 40));
  EXPECT_EQ(c.depthButton(7)->geometry(), QRect(61, 92, 53, 40));
  EXPECT_LE(c.depthButton(7)->geometry().bottom(), c.height() - 1);
  EXPECT_EQ(c.depthButton(1)->button()->text(), "24 bit\nMiddle");
  EXPECT_EQ(c.depthButton(7)->button()->text(), "36 bit");

  QSignalSpy spy(&c, &PixDepthCfg::pixelDepthSelect);
  c.depthButton(3)->button()->click();
  // SelectPDButton moves the check mark without emitting a signal or changing depth(). After the
  // click on 3 and this call, depth() is still 3 while button 6 is the checked one.
  c.SelectPDButton(6);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy[0][0].toInt(), 3);
  EXPECT_EQ(c.depth(), 3);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c.depthButton(i)->button()->isChecked(), i == 6) << i;
}

// ---- In the window ----

TEST(ReplayImageWindow, MonoRecordingGetsSixRowsAndNoColourOrDepthPanel) {
  Folder f;
  auto w = Opened(f, false, 8);
  EXPECT_TRUE(w->imageCfgButton->isEnabled());
  EXPECT_TRUE(w->imageCfgButton->isVisible());
  // Opening the panel narrows the image and so changes the zoom. The value is kept here to check
  // that closing the panel restores it.
  const int zoom = w->imageView->m_zoom;
  w->imageCfgButton->click();
  ASSERT_NE(w->imageCfgPanel, nullptr);
  EXPECT_TRUE(w->imageCfgPanel->isVisible());
  EXPECT_EQ(w->imageCfgPanel->height(), 444);
  EXPECT_EQ(w->imageCfgPanel->valueLabel(0), nullptr);
  EXPECT_EQ(w->imageCfgPanel->valueLabel(7), nullptr);
  EXPECT_NE(w->imageCfgPanel->valueLabel(6), nullptr);
  EXPECT_EQ(w->whiteBalPanel, nullptr);
  EXPECT_EQ(w->pixDepthPanel, nullptr);
  // The panel mirrors the recording's settings.
  EXPECT_EQ(w->imageCfgPanel->config().param[replay::kRowGamma], int(w->reader.GetParam(ZR_PARAM_GAMMA)));
  EXPECT_EQ(w->imageCfgPanel->config().lut, int(w->reader.GetParam(ZR_PARAM_LUT)));
  // Right of the narrowed image, inside the view.
  const QRect view = w->imageView->geometry();
  const QRect image(w->imageView->mapTo(w.get(), w->imageView->imageWidget()->pos()),
                    w->imageView->imageWidget()->size());
  // 352 is twice the panel width of 176: the image gives up room on both sides, even for a mono
  // recording whose left side has no panel.
  EXPECT_LE(image.width(), view.width() - 352);
  EXPECT_GE(w->imageCfgPanel->x(), image.right() + 1 - 1);
  EXPECT_LE(w->imageCfgPanel->geometry().right(), view.right());
  // The image button again: hidden, and the zoom of before is back.
  w->imageCfgButton->click();
  EXPECT_FALSE(w->imageCfgPanel->isVisible());
  EXPECT_EQ(w->imageView->m_zoom, zoom);
  // A press on the panel's own background keeps it; a press in the window closes it.
  w->imageCfgButton->click();
  EXPECT_TRUE(w->imageCfgPanel->isVisible());
  // The point lies in the margin between the panel's edge and its first button, so the panel
  // itself gets the press and must not pass it on to the window, which would close it.
  QTest::mouseClick(w->imageCfgPanel, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_TRUE(w->imageCfgPanel->isVisible());
  QTest::mouseClick(w.get(), Qt::LeftButton, {}, w->topBar->geometry().center());
  EXPECT_FALSE(w->imageCfgPanel->isVisible());
  // Closing the recording deletes the panels.
  w->GotoLeft();
  // Panels belong to one open recording. Their pointers must be null after it closes, so that the
  // next recording gets panels that fit its own colour and depth.
  EXPECT_EQ(w->openItem, -1);
  EXPECT_EQ(w->imageCfgPanel, nullptr);
}

TEST(ReplayImageWindow, ColourDeepRecordingGetsAllThreePanels) {
  Folder f;
  auto w = Opened(f, true, 10);
  w->imageCfgButton->click();
  ASSERT_NE(w->imageCfgPanel, nullptr);
  ASSERT_NE(w->whiteBalPanel, nullptr);
  ASSERT_NE(w->pixDepthPanel, nullptr);
  EXPECT_EQ(w->imageCfgPanel->height(), 576);
  // The panel offers as many choices as the reader reports for this recording, and starts on the
  // reader's current one.
  EXPECT_EQ(w->pixDepthPanel->count(), w->reader.GetMaxExtPixDepth(0, 0));
  EXPECT_EQ(w->pixDepthPanel->depth(), w->reader.GetExtPixDepth());
  EXPECT_EQ(w->whiteBalPanel->gain(0), int(w->reader.GetParam(ZR_PARAM_WB_11)));
  // The casts give the list a single element type; three different panel pointers would not deduce
  // a common one.
  for (QWidget* p : {static_cast<QWidget*>(w->imageCfgPanel), static_cast<QWidget*>(w->whiteBalPanel),
                     static_cast<QWidget*>(w->pixDepthPanel)})
    EXPECT_TRUE(p->isVisible());
  // Depth and white-balance panels left of the image, not overlapping each other.
  const QRect image(w->imageView->mapTo(w.get(), w->imageView->imageWidget()->pos()),
                    w->imageView->imageWidget()->size());
  EXPECT_LE(w->pixDepthPanel->geometry().right(), image.left());
  EXPECT_LE(w->whiteBalPanel->geometry().right(), image.left());
  EXPECT_FALSE(w->pixDepthPanel->geometry().intersects(w->whiteBalPanel->geometry()));
  w->imageCfgButton->click();
  for (QWidget* p : {static_cast<QWidget*>(w->imageCfgPanel), static_cast<QWidget*>(w->whiteBalPanel),
                     static_cast<QWidget*>(w->pixDepthPanel)})
    EXPECT_FALSE(p->isVisible());
}

TEST(ReplayImageWindow, EveryParameterChangesTheShownImageAndResetBringsItBack) {
  Folder f;
  auto w = Opened(f, true, 8);
  w->imageCfgButton->click();
  ImageCfg* p = w->imageCfgPanel;
  ASSERT_NE(p, nullptr);
  // The recording's own settings may differ from the reset values, so the base image is taken
  // after a RESET. Otherwise the later comparisons with base would fail although RESET works.
  p->resetButton()->click();
  const QImage base = Shown(*w);
  const Mean m0 = MeanOf(base);
  // The mean must lie away from black and white. An image that is already clipped could not get
  // visibly darker or brighter in the steps below.
  ASSERT_GT(m0.all(), 10);
  ASSERT_LT(m0.all(), 245);

  // Brightness up and down moves the mean the same way.
  for (int i = 0; i < 10; ++i) p->plusButton(replay::kRowBrightness)->click();
  // Ten steps from the reset value 25 give 35, shown as 0.10. The twenty steps down that follow
  // end at 15, shown as -0.10, so both sides of neutral are covered.
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_BRIGHTNESS), 35u);
  EXPECT_GT(MeanOf(Shown(*w)).all(), m0.all() + 3);
  for (int i = 0; i < 20; ++i) p->minusButton(replay::kRowBrightness)->click();
  EXPECT_LT(MeanOf(Shown(*w)).all(), m0.all() - 3);
  p->resetButton()->click();
  // The images must be equal pixel for pixel. Rendering starts from the stored frame each time, so
  // earlier adjustments must leave no trace.
  EXPECT_EQ(Shown(*w), base);

  // Every other row: a change shows, RESET undoes it (and writes the reset values).
  struct Step {
    int row;
    int clicks;  // + for plus, - for minus
  } steps[] = {{replay::kRowAntiAlias, 4}, {replay::kRowSharpen, 10}, {replay::kRowGamma, 8},
               {replay::kRowContrast, 8},  {replay::kRowHue, 60},     {replay::kRowSaturation, -10}};
  // Each round ends with a RESET back to base, so a difference is caused by its own row alone. The
  // sign of clicks picks the button: -10 takes saturation from 10 down to 0.
  for (const Step& s : steps) {
    QPushButton* b = s.clicks > 0 ? p->plusButton(s.row) : p->minusButton(s.row);
    for (int i = 0; i < std::abs(s.clicks); ++i) b->click();
    EXPECT_NE(Shown(*w), base) << "row " << s.row;
    p->resetButton()->click();
    EXPECT_EQ(Shown(*w), base) << "row " << s.row;
  }
  // These values stand in the same order as ids, which follows the panel's rows. Reading them from
  // the reader shows that RESET reached the driver's parameters and not just the labels.
  const uint32_t resetValues[] = {255, 0, 0, 20, 10, 25, 10, 180, 10};
  const ZR_PARAM ids[] = {ZR_PARAM_CI_THR,    ZR_PARAM_GAUSS_FLT, ZR_PARAM_SHARPEN, ZR_PARAM_SHARPEN_THR,
                          ZR_PARAM_GAMMA,     ZR_PARAM_BRIGHTNESS, ZR_PARAM_CONTRAST, ZR_PARAM_HUE,
                          ZR_PARAM_SATURATION};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(w->reader.GetParam(ids[i]), resetValues[i]) << i;
  // The interpolation mode has no row of its own. It follows the CFA filter row, and the reset
  // value 255 there means mode 0.
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_CI_MODE), 0u);
}

TEST(ReplayImageWindow, CfaFilterSwitchesColourInterpolation) {
  Folder f;
  auto w = Opened(f, true, 8);
  w->imageCfgButton->click();
  ImageCfg* p = w->imageCfgPanel;
  p->resetButton()->click();
  const QImage off = Shown(*w);
  // One step below 255 is enough to switch: 255 means off with mode 0, while 254 is a threshold
  // with mode 1. Threshold and mode must change together, in both directions.
  p->minusButton(replay::kRowCfaFilter)->click();
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_CI_THR), 254u);
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_CI_MODE), 1u);
  p->plusButton(replay::kRowCfaFilter)->click();
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_CI_THR), 255u);
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_CI_MODE), 0u);
  EXPECT_EQ(Shown(*w), off);
}

TEST(ReplayImageWindow, LookUpTablesReachTheImage) {
  Folder f;
  auto w = Opened(f, false, 8);
  // An inverting user curve.
  _LUT_TABLE inv{{0, 20, 40, 60, 80, 100}, {100, 80, 60, 40, 20, 0}};
  // The curve pairs 0 with 100, 20 with 80 and so on, so dark becomes bright. It is set before the
  // User button is clicked, because that click loads the curve.
  w->lut.SetUserLUT(&inv);
  w->imageCfgButton->click();
  ImageCfg* p = w->imageCfgPanel;
  // The recording may arrive with a table active. Table n belongs to button n - 1, and a click on
  // the checked button switches it off, so the plain image is measured without a table.
  if (w->reader.GetParam(ZR_PARAM_LUT) != 0) p->lutButton(int(w->reader.GetParam(ZR_PARAM_LUT)) - 1)->button()->click();
  ASSERT_EQ(w->reader.GetParam(ZR_PARAM_LUT), 0u);
  const Mean plain = MeanOf(Shown(*w));
  p->lutButton(0)->button()->click();  // User: the converted curve is loaded before the frame is shown
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_LUT), 1u);
  const Mean inverted = MeanOf(Shown(*w));
  // Inverting maps a mean of 100 to about 155. The tolerance of 12 levels leaves room for the
  // curve not being an exact inversion at each level.
  EXPECT_NEAR(inverted.all(), 255 - plain.all(), 12);
  p->lutButton(2)->button()->click();  // LUT B
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_LUT), 3u);
  const QImage b = Shown(*w);
  EXPECT_NE(MeanOf(b).all(), plain.all());
  p->lutButton(2)->button()->click();  // the checked LUT B again: none
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_LUT), 0u);
  EXPECT_NEAR(MeanOf(Shown(*w)).all(), plain.all(), 0.01);
  // RESET leaves the table alone.
  p->lutButton(3)->button()->click();
  p->resetButton()->click();
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_LUT), 4u);
}

TEST(ReplayImageWindow, PixelDepthChoosesTheShownBits) {
  Folder f;
  auto w = Opened(f, false, 10);
  w->imageCfgButton->click();
  ASSERT_NE(w->pixDepthPanel, nullptr);
  PixDepthCfg* d = w->pixDepthPanel;
  // The upper choice shows the top eight of the ten bits: a sample of 200 appears as 50, and the
  // largest, 1023, as 255.
  d->depthButton(0)->button()->click();  // 8 bit upper
  EXPECT_EQ(w->reader.GetExtPixDepth(), 0);
  const Mean upper = MeanOf(Shown(*w));
  d->depthButton(2)->button()->click();  // 8 bit lower: four times brighter, clipped
  EXPECT_EQ(w->reader.GetExtPixDepth(), 2);
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_PIX_GAIN), 2u);
  const Mean lower = MeanOf(Shown(*w));
  // The factor is 1.5 and not 4 because samples above 255 clip in the lower choice. A sample of
  // 200 goes from 50 to 200, but one of 800 goes from 200 to 255.
  EXPECT_GT(lower.all(), upper.all() * 1.5);
  d->depthButton(0)->button()->click();
  EXPECT_NEAR(MeanOf(Shown(*w)).all(), upper.all(), 0.01);
}

TEST(ReplayImageWindow, WhiteBalanceGainsTablesAndReset) {
  Folder f;
  auto w = Opened(f, true, 8);
  // Two tables in the recording's sensor group.
  const int group = 0;
  // The tables are in place before the image button builds the panel, which therefore offers two
  // of them.
  w->colorTables.SetTableCount(2);
  *w->colorTables.GroupTable(group, 0) = Table("Warm", 1.5, 1.0, 0.6);
  *w->colorTables.GroupTable(group, 1) = Table("Cold", 0.6, 1.0, 1.6);
  w->imageCfgButton->click();
  ASSERT_NE(w->whiteBalPanel, nullptr);
  EXPECT_EQ(w->pixDepthPanel, nullptr);  // 24-bit colour: no depth choice
  WhiteBalCfg* p = w->whiteBalPanel;
  ASSERT_EQ(p->tableCount(), 2);
  p->resetButton()->click();
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_WB_11), 0x10000u);
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_WB_12), 0u);

  const QImage base = Shown(*w);
  for (int i = 0; i < 5; ++i) p->plusButton(0)->click();
  // Five steps of 0.1 lead from 1.0 to 1.5. Each step may be cut to a whole fixed-point number, so
  // the sum is compared with a tolerance instead of exactly.
  EXPECT_NEAR(w->reader.GetParam(ZR_PARAM_WB_11) / 65536.0, 1.5, 0.01);
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_WB_22), 0x10000u);
  EXPECT_NE(Shown(*w), base);

  p->tableButton(1)->button()->click();  // Cold: the nine entries
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_WB_11), uint32_t(int(0.6 * 65536)));
  // Negative entries are stored as the two's complement of the fixed-point value: -6553 becomes
  // 4294960743. The cast goes through int because converting a negative double straight to an
  // unsigned type is undefined.
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_WB_12), uint32_t(int(-0.1 * 65536)));
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_WB_32), uint32_t(int(-0.25 * 65536)));
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_WB_33), uint32_t(int(1.6 * 65536)));
  EXPECT_NE(Shown(*w), base);

  p->resetButton()->click();
  for (ZR_PARAM id : {ZR_PARAM_WB_11, ZR_PARAM_WB_22, ZR_PARAM_WB_33})
    EXPECT_EQ(w->reader.GetParam(id), 0x10000u);
  // Checking the entries off the diagonal matters here because the Cold table set several of them.
  // With just the gains reset, the image would keep a mix between channels.
  for (ZR_PARAM id : {ZR_PARAM_WB_12, ZR_PARAM_WB_13, ZR_PARAM_WB_21, ZR_PARAM_WB_23, ZR_PARAM_WB_31, ZR_PARAM_WB_32})
    EXPECT_EQ(w->reader.GetParam(id), 0u);
  EXPECT_EQ(Shown(*w), base);
}

TEST(ReplayImageWindow, WhiteReferencePickedOnTheImage) {
  Folder f;
  auto w = Opened(f, true, 8);
  w->imageCfgButton->click();
  WhiteBalCfg* p = w->whiteBalPanel;
  ASSERT_NE(p, nullptr);
  // The operator's hue and saturation, which the pick must give back.
  w->imageCfgPanel->resetButton()->click();
  // Hue becomes 183 and saturation 9, both unlike the 180 and 10 used for measuring. If the pick
  // did not put them back, the checks after it would show it.
  for (int i = 0; i < 3; ++i) w->imageCfgPanel->plusButton(replay::kRowHue)->click();
  w->imageCfgPanel->minusButton(replay::kRowSaturation)->click();
  p->targetButton()->button()->click();
  ASSERT_TRUE(p->isWHiteBalanceOn());

  QImageWidget* iw = w->imageView->imageWidget();
  const QPoint centre = iw->mapTo(w.get(), QPoint(iw->width() / 2, iw->height() / 2));
  zrtest::ClearMessages();
  // The press goes to the window, not to the image widget, so the window has to map the position
  // to a frame pixel itself.
  QTest::mouseClick(w.get(), Qt::LeftButton, {}, centre);
  EXPECT_TRUE(zrtest::Messages().isEmpty());
  // The pick leaves the panels open (HideWidgets(1)).
  EXPECT_TRUE(w->imageCfgPanel->isVisible());
  EXPECT_TRUE(p->isVisible());
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_HUE), 183u);
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_SATURATION), 9u);
  const uint32_t got[3] = {w->reader.GetParam(ZR_PARAM_WB_11), w->reader.GetParam(ZR_PARAM_WB_22),
                           w->reader.GetParam(ZR_PARAM_WB_33)};
  // The gains measured on the neutral image (unit diagonal, hue 180, saturation 10) at the
  // frame pixel under the press; the brightest channel keeps 1.0.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(p->gain(c), int(got[c])) << c;
  EXPECT_EQ(std::min({got[0], got[1], got[2]}), 0x10000u);
  // Repeats the measurement by hand. The neutral parameters are configured and the frame is
  // rendered again before WhiteBalance is asked, as gains measured on an image that is already
  // corrected would come out different.
  for (ZR_PARAM id : {ZR_PARAM_WB_11, ZR_PARAM_WB_22, ZR_PARAM_WB_33}) w->reader.SetParameter(id, 0x10000);
  w->reader.SetParameter(ZR_PARAM_HUE, 180);
  w->reader.SetParameter(ZR_PARAM_SATURATION, 10);
  w->reader.Configure();
  w->reader.ReadMemory(0, w->currentFrame);
  w->reader.RefreshQImageBuffer();
  // The press must map to the middle of the 160 by 120 frame, (80, 60), whatever the zoom. Two
  // pixels are allowed for rounding in the scaling.
  const QPoint px = w->imageView->mapToImagePixmap(w->imageView->mapFrom(w.get(), centre));
  EXPECT_NEAR(px.x(), 80, 2);
  EXPECT_NEAR(px.y(), 60, 2);
  int want[3] = {0, 0, 0};
  ASSERT_EQ(w->reader.WhiteBalance(px.x(), px.y(), want), 1);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(int(got[c]), want[c]) << c;
  // Back to what the pick left, for the steps below.
  for (int c = 0; c < 3; ++c) w->reader.SetParameter(ZR_PARAM(ZR_PARAM_WB_11 + 4 * c), got[c]);
  // Hue and saturation go back to the operator's values, and the Configure below applies them
  // together with the gains, because the failing pick that follows must keep them.
  w->reader.SetParameter(ZR_PARAM_HUE, 183);
  w->reader.SetParameter(ZR_PARAM_SATURATION, 9);
  w->reader.Configure();

  // A pick at the image's edge cannot measure: unit gains, hue and saturation kept, a message.
  for (int i = 0; i < 5; ++i) p->plusButton(0)->click();
  // Two pixels inside the edge still counts as a press on the image, but is too close to the
  // border for a measurement. The steps on red just before move its gain off 1.0, so finding unit
  // gains afterwards means they were written.
  const QPoint corner = iw->mapTo(w.get(), QPoint(iw->width() - 2, iw->height() - 2));
  QTest::mouseClick(w.get(), Qt::LeftButton, {}, corner);
  for (ZR_PARAM id : {ZR_PARAM_WB_11, ZR_PARAM_WB_22, ZR_PARAM_WB_33})
    EXPECT_EQ(w->reader.GetParam(id), 0x10000u);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(p->gain(c), 65536);
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_HUE), 183u);
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_SATURATION), 9u);
  // The size is asserted before the first entry is read, since indexing an empty list would abort
  // the whole test program.
  ASSERT_EQ(zrtest::Messages().size(), 1);
  EXPECT_TRUE(zrtest::Messages()[0].request.text.startsWith("White balance failed"));
  EXPECT_EQ(zrtest::Messages()[0].request.kind, zrui::kMessageWarning);

  // Without TARGET a press on the image closes the panels and measures nothing.
  p->targetButton()->button()->click();
  ASSERT_FALSE(p->isWHiteBalanceOn());
  QTest::mouseClick(w.get(), Qt::LeftButton, {}, centre);
  EXPECT_FALSE(w->imageCfgPanel->isVisible());
  EXPECT_FALSE(p->isVisible());
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_WB_11), 0x10000u);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(ReplayImageWindow, ValuesLiveInTheRecordingsSettingsOnly) {
  Folder f;
  auto w = Opened(f, true, 8);
  const uint32_t gamma = w->reader.GetParam(ZR_PARAM_GAMMA);
  w->imageCfgButton->click();
  w->imageCfgPanel->plusButton(replay::kRowGamma)->click();
  // The change reaches the reader at once, with no separate step to apply it.
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_GAMMA), gamma + 1);
  // Hidden and shown again: the same panel with the value in place.
  ImageCfg* first = w->imageCfgPanel;
  w->imageCfgButton->click();
  w->imageCfgButton->click();
  // Hiding keeps the panel object. The same pointer and the changed gamma show that it was neither
  // rebuilt nor loaded again from the recording.
  EXPECT_EQ(w->imageCfgPanel, first);
  EXPECT_EQ(w->imageCfgPanel->config().param[replay::kRowGamma], int(gamma + 1));
  // Closed and opened again: the recording's own value; nothing was written anywhere.
  w->GotoLeft();
  w->OpenRawFile(0);
  ASSERT_EQ(w->openItem, 0);
  // Opening the recording again reads its stored settings, so the extra gamma step is gone. Had
  // the change been written to the recording, gamma + 1 would appear here.
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_GAMMA), gamma);
  w->imageCfgButton->click();
  ASSERT_NE(w->imageCfgPanel, nullptr);
  EXPECT_NE(w->imageCfgPanel, first);
  EXPECT_EQ(w->imageCfgPanel->config().param[replay::kRowGamma], int(gamma));
}

TEST(ReplayImageWindow, ChangesDuringPlaybackLeaveTheRenderingToPlayback) {
  Folder f;
  auto w = Opened(f, false, 8);
  w->imageCfgButton->click();
  w->imageCfgPanel->resetButton()->click();
  w->speedIndex = 0;
  w->OnPlaybackForward();
  // Asserted because the rest of the test has a point only while the playback thread runs;
  // otherwise the clicks would take the ordinary path for a still image.
  ASSERT_TRUE(w->playbackThread.isRunning());
  for (int i = 0; i < 10; ++i) w->imageCfgPanel->plusButton(replay::kRowBrightness)->click();
  EXPECT_EQ(w->reader.GetParam(ZR_PARAM_BRIGHTNESS), 35u);
  // qWait keeps the event loop running, so playback can render and show further frames with the
  // new brightness before it is stopped.
  QTest::qWait(200);
  // Playback is stopped before the comparison, so that currentFrame and the shown image no longer
  // change between the two grabs.
  w->OnPlaybackStop();
  // The frames shown by playback carry the new brightness: the frame now shown equals a fresh
  // render of it.
  const QImage shown = Shown(*w);
  // The frame is rendered again with the current parameters, copied to the image buffer and then
  // shown, in that order. A frame shown by playback with the old brightness would differ from this
  // one.
  w->reader.ReadMemory(0, w->currentFrame);
  w->reader.RefreshQImageBuffer();
  w->RefreshImage();
  EXPECT_EQ(Shown(*w), shown);
}
