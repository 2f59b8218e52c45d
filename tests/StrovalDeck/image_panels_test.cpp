// The console's image-settings panels on their own, on the offscreen platform: the IMAGE rows
// and keypad entries, the white-balance steps, tables and TARGET cursor, the output panel's
// choices and layout, the histogram graph's drawing and the curve editor's dragging.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <vector>

#include "GuiTest.h"
#include "HistogramDsp.h"
#include "ImageCfg.h"
#include "KVNLut.h"
#include "LutCfg.h"
#include "PixDepthCfg.h"
#include "QCurveWnd.h"
#include "QHistogramWnd.h"
#include "QLPushLabel.h"
#include "QPushButtonNF.h"
#include "QPushLabel.h"
#include "TouchPad.h"
#include "WhiteBalCfg.h"

namespace {

IMG_CFG Image(int colour, int expToggle, int dcsToggle) {
  return IMG_CFG{colour, 1, 5, 10, 25, 10, 180, 10, 128, 0, expToggle, 0, dcsToggle};
}

QString Plain(const QLabel* l) {
  QTextDocument d;
  d.setHtml(l->text());
  return d.toPlainText().replace('\n', ' ');
}

// Visible children of a panel that are row buttons, in panel coordinates.
std::vector<QRect> ButtonRects(QWidget* panel) {
  std::vector<QRect> r;
  for (QWidget* c : panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (!c->isHidden() && (qobject_cast<QLPushLabel*>(c) || qobject_cast<QPushButton*>(c))) r.push_back(c->geometry());
  return r;
}

void ExpectNoOverlapInside(QWidget* panel) {
  const std::vector<QRect> r = ButtonRects(panel);
  ASSERT_FALSE(r.empty());
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_TRUE(panel->rect().contains(r[i])) << "clipped: " << r[i].x() << "," << r[i].y();
    for (size_t j = i + 1; j < r.size(); ++j)
      EXPECT_FALSE(r[i].intersects(r[j])) << r[i].x() << "," << r[i].y() << " / " << r[j].x() << "," << r[j].y();
  }
}

// ---- IMAGE panel ----

TEST(ImagePanel, RowsHeightAndTogglesByCameraKind) {
  struct Case { int colour, exp, dcs, rows, height, expY, dcsY; };
  const Case cases[] = {{1, 1, 1, 8, 460, 376, 420}, {0, 1, 1, 5, 328, 244, 288}, {1, 0, 1, 8, 400, -1, 356},
                        {1, 1, 0, 8, 416, 376, -1},  {0, 0, 0, 5, 224, -1, -1}};
  for (const Case& c : cases) {
    IMG_CFG cfg = Image(c.colour, c.exp, c.dcs);
    ImageCfg p(&cfg, nullptr);
    EXPECT_EQ(c.rows, p.rows());
    EXPECT_EQ(QSize(180, c.height), p.size()) << c.colour << c.exp << c.dcs;
    EXPECT_EQ(c.expY, p.expModeButton() ? p.expModeButton()->y() : -1);
    EXPECT_EQ(c.dcsY, p.darkColumnsButton() ? p.darkColumnsButton()->y() : -1);
    EXPECT_EQ(QRect(44, 4 + 44 * (c.rows - 1), 92, 40), p.valueLabel(c.rows - 1)->geometry());
    ExpectNoOverlapInside(&p);
  }
}

TEST(ImagePanel, ValueTextsOfEveryRow) {
  IMG_CFG cfg{1, 2, 7, 15, 10, 4, 200, 15, 255, 0, 1, 0, 1};
  ImageCfg p(&cfg, nullptr);
  const char* expected[8] = {"GAIN 2.00", "SHARPEN 0.7", "GAMMA 1.5", "BRIGHTNESS -0.15", "CONTRAST 0.70",
                             "HUE 20", "SATURATION 1.5", "CFA FILTER 255"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(QString(expected[i]), Plain(p.valueLabel(i))) << i;
  EXPECT_EQ("<p>GAMMA<br/><font color=#FF8000><font size=2>1.5</font></p>", p.valueLabel(ImageCfg::kGamma)->text());
}

TEST(ImagePanel, StepsStopAtTheRowBounds) {
  IMG_CFG cfg = Image(1, 1, 1);
  ImageCfg p(&cfg, nullptr);
  QSignalSpy spy(&p, &ImageCfg::refreshedImgParam);
  QTest::mouseClick(p.plusButton(ImageCfg::kGain), Qt::LeftButton);
  ASSERT_EQ(1, spy.count());
  EXPECT_EQ(QList<QVariant>({0, 2}), spy.takeFirst());
  // The gain names go on to 4.00, the panel stops at 2.00.
  QTest::mouseClick(p.plusButton(ImageCfg::kGain), Qt::LeftButton);
  EXPECT_EQ(0, spy.count());
  EXPECT_EQ("GAIN 2.00", Plain(p.valueLabel(ImageCfg::kGain)));
  for (int i = 0; i < 12; ++i) QTest::mouseClick(p.minusButton(ImageCfg::kGamma), Qt::LeftButton);
  EXPECT_EQ(5, p.rawValue(ImageCfg::kGamma));
  EXPECT_EQ(5, spy.count());  // 10 down to 5
  EXPECT_EQ(QList<QVariant>({2, 5}), spy.last());
}

TEST(ImagePanel, KeypadEntriesBecomeRawValues) {
  struct Case { int row; double entry; int raw; };
  const Case cases[] = {{ImageCfg::kBrightness, 0.3, 50}, {ImageCfg::kBrightness, -0.1, 15},
                        {ImageCfg::kBrightness, -0.237, 2}, {ImageCfg::kSaturation, 1.5, 15},
                        {ImageCfg::kHue, -200, 0},          {ImageCfg::kHue, 45, 225},
                        {ImageCfg::kSharpen, 0.35, 3},      {ImageCfg::kGamma, 0.2, 5},
                        {ImageCfg::kGamma, 2.5, 20},        {ImageCfg::kCFAFilter, 300, 255},
                        // binary rounding would lose a step: (0.6 - 0.5) x 20 is 1.999...
                        {ImageCfg::kContrast, 0.6, 2},      {ImageCfg::kContrast, 0.7, 4},
                        {ImageCfg::kContrast, 1.15, 13},    {ImageCfg::kContrast, 9, 20}};
  for (const Case& c : cases) EXPECT_EQ(c.raw, ImageCfg::EntryToRaw(c.row, c.entry)) << c.row << " " << c.entry;
}

TEST(ImagePanel, TappingAValueOpensTheKeypadAndOKApplies) {
  QWidget parent;
  IMG_CFG cfg = Image(1, 1, 1);
  auto* p = new ImageCfg(&cfg, &parent);
  QSignalSpy spy(p, &ImageCfg::refreshedImgParam);
  QString title;
  QTimer::singleShot(0, [&] {
    auto* pad = qobject_cast<TouchPad*>(QApplication::activeModalWidget());
    ASSERT_NE(nullptr, pad);
    title = pad->windowTitle();
    for (const char* key : {"Btn_C", "Btn_1", "Btn_PT", "Btn_5", "Btn_OK"})
      QTest::mouseClick(pad->findChild<QPushButton*>(key), Qt::LeftButton);
  });
  QTest::mouseClick(p, Qt::LeftButton, {}, p->valueLabel(ImageCfg::kSaturation)->geometry().center());
  EXPECT_EQ("SATURATION", title);
  ASSERT_EQ(1, spy.count());
  EXPECT_EQ(QList<QVariant>({6, 15}), spy.first());
  EXPECT_EQ("SATURATION 1.5", Plain(p->valueLabel(ImageCfg::kSaturation)));
  // Cancel changes nothing; GAIN has no keypad.
  QTimer::singleShot(0, [] {
    if (auto* pad = qobject_cast<TouchPad*>(QApplication::activeModalWidget())) pad->reject();
  });
  QTest::mouseClick(p, Qt::LeftButton, {}, p->valueLabel(ImageCfg::kHue)->geometry().center());
  QTest::mouseClick(p, Qt::LeftButton, {}, p->valueLabel(ImageCfg::kGain)->geometry().center());
  EXPECT_EQ(1, spy.count());
}

TEST(ImagePanel, ResetAndToggles) {
  IMG_CFG cfg{1, 2, 7, 15, 10, 4, 200, 15, 255, 1, 1, 0, 1};
  ImageCfg p(&cfg, nullptr);
  QSignalSpy params(&p, &ImageCfg::refreshedImgParam);
  QSignalSpy modes(&p, &ImageCfg::refreshedExpMode);
  p.ResetConfiguration();
  ASSERT_EQ(1, params.count());
  EXPECT_EQ(QList<QVariant>({-1, 0}), params.takeFirst());
  EXPECT_EQ("GAIN 1.00", Plain(p.valueLabel(ImageCfg::kGain)));
  EXPECT_EQ("HUE 0", Plain(p.valueLabel(ImageCfg::kHue)));
  EXPECT_EQ("CFA FILTER 255", Plain(p.valueLabel(ImageCfg::kCFAFilter)));  // not part of the reset
  EXPECT_TRUE(Plain(p.expModeButton()).contains("DOUBLE"));
  QTest::mouseClick(p.expModeButton(), Qt::LeftButton);
  QTest::mouseClick(p.darkColumnsButton(), Qt::LeftButton);
  ASSERT_EQ(1, modes.count());
  EXPECT_EQ(0, modes.first().first().toInt());
  EXPECT_EQ("<p>EXPOSURE<br/><font color=#FF8000>SINGLE</font> / <font color=#606060>Double</font></p>",
            p.expModeButton()->text());
  ASSERT_EQ(1, params.count());
  EXPECT_EQ(QList<QVariant>({8, 1}), params.first());
  EXPECT_EQ("<p>Dark Columns<br/><font color=#606060>Off</font> / <font color=#FF8000>ON</font></p>",
            p.darkColumnsButton()->text());
  QSignalSpy restore(&p, &ImageCfg::restoreImgParam);
  p.Hide();
  EXPECT_EQ(1, restore.count());
  EXPECT_TRUE(p.isHidden());
}

// ---- White-balance panel ----

std::vector<_KCB_TABLE> Tables(int n) {
  std::vector<_KCB_TABLE> t(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::snprintf(t[size_t(i)].name, sizeof t[0].name, "Table %d", i + 1);
    const double m[9] = {1.2, 0.1, -0.1, 0, 1.0, 0, 0.05, 0, 0.8};
    std::memcpy(t[size_t(i)].m, m, sizeof m);
  }
  return t;
}

TEST(WhiteBalancePanel, GainStepsStopAtTheirLimits) {
  int gains[3] = {int(3.95 * 65536), 0x10000, int(0.55 * 65536)};
  WhiteBalCfg p(gains, nullptr, 0, 0, nullptr);
  QSignalSpy spy(&p, &WhiteBalCfg::refreshedWhiteBalance);
  QTest::mouseClick(p.plusButton(0), Qt::LeftButton);
  ASSERT_EQ(1, spy.count());
  EXPECT_EQ(int(4.05 * 65536), p.gain(0));
  EXPECT_EQ("RED 4.0", Plain(p.valueLabel(0)).left(7));
  QTest::mouseClick(p.plusButton(0), Qt::LeftButton);
  EXPECT_EQ(1, spy.count());
  QTest::mouseClick(p.minusButton(2), Qt::LeftButton);  // 0.55 -> 0.45
  QTest::mouseClick(p.minusButton(2), Qt::LeftButton);  // below 0.5: no step
  EXPECT_EQ(2, spy.count());
  EXPECT_NEAR(0.45, p.gain(2) / 65536.0, 1e-4);
  EXPECT_EQ(QList<QVariant>({p.gain(0), 0x10000, p.gain(2)}), spy.last());
}

TEST(WhiteBalancePanel, TableButtonGivesItsMatrixAndNumber) {
  std::vector<_KCB_TABLE> t = Tables(3);
  int gains[3] = {0x10000, 0x10000, 0x10000};
  WhiteBalCfg p(gains, t.data(), 3, 2, nullptr);
  EXPECT_TRUE(p.tableButton(1)->button()->isChecked());
  EXPECT_EQ("Table 1", p.tableButton(0)->button()->text());
  QSignalSpy table(&p, &WhiteBalCfg::refreshedColorTable);
  QSignalSpy gainsSpy(&p, &WhiteBalCfg::refreshedWhiteBalance);
  QTest::mouseClick(p.tableButton(2)->button(), Qt::LeftButton);
  ASSERT_EQ(1, table.count());
  const QList<QVariant> a = table.first();
  EXPECT_EQ(3, a[0].toInt());  // counted from 1
  EXPECT_EQ(int(1.2 * 65536), a[1].toInt());
  EXPECT_EQ(int(-0.1 * 65536), a[3].toInt());
  EXPECT_EQ(65536, a[5].toInt());
  EXPECT_EQ(int(0.8 * 65536), a[9].toInt());
  EXPECT_EQ(0, gainsSpy.count());
  EXPECT_EQ("RED 1.2", Plain(p.valueLabel(0)));
  EXPECT_EQ("GREEN 1.0", Plain(p.valueLabel(1)));
  EXPECT_EQ("BLUE 0.8", Plain(p.valueLabel(2)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(i == 2, p.tableButton(i)->button()->isChecked()) << i;
  QSignalSpy reset(&p, &WhiteBalCfg::resetWhiteBalance);
  QTest::mouseClick(p.resetButton(), Qt::LeftButton);
  EXPECT_EQ(1, reset.count());
  EXPECT_EQ(0, gainsSpy.count());
  EXPECT_EQ("RED 1.0", Plain(p.valueLabel(0)));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(p.tableButton(i)->button()->isChecked()) << i;
}

TEST(WhiteBalancePanel, OddTableCountsLayOutWithoutClipping) {
  for (int n : {0, 1, 2, 3, 5, 10}) {
    std::vector<_KCB_TABLE> t = Tables(std::max(n, 1));
    int gains[3] = {0x10000, 0x10000, 0x10000};
    WhiteBalCfg p(gains, t.data(), n, 0, nullptr);
    EXPECT_EQ((n + 1) / 2 * 44 + 224, p.height()) << n;
    ExpectNoOverlapInside(&p);
    if (n > 0) {
      EXPECT_EQ(QRect(n % 2 ? 4 : 92, 224 + 44 * ((n - 1) / 2), 84, 40), p.tableButton(n - 1)->geometry());
    }
  }
}

TEST(WhiteBalancePanel, TargetModeOwnsTheCrossCursorUntilItEnds) {
  int gains[3] = {0x10000, 0x10000, 0x10000};
  {
    WhiteBalCfg p(gains, nullptr, 0, 0, nullptr);
    QTest::mouseClick(p.targetButton()->button(), Qt::LeftButton);
    EXPECT_TRUE(p.isWHiteBalanceOn());
    EXPECT_EQ("TARGET ON", p.targetButton()->button()->text());
    ASSERT_NE(nullptr, QApplication::overrideCursor());
    EXPECT_EQ(Qt::CrossCursor, QApplication::overrideCursor()->shape());
    QSignalSpy restore(&p, &WhiteBalCfg::restoreWhiteBalance);
    p.Hide();
    EXPECT_EQ(1, restore.count());
    EXPECT_FALSE(p.isWHiteBalanceOn());
    EXPECT_EQ(nullptr, QApplication::overrideCursor());
    EXPECT_EQ("TARGET OFF", p.targetButton()->button()->text());
  }
  {
    // Deleted while TARGET is on: the cursor still comes back.
    WhiteBalCfg p(gains, nullptr, 0, 0, nullptr);
    p.ToggleWhiteBalance();
    ASSERT_NE(nullptr, QApplication::overrideCursor());
  }
  EXPECT_EQ(nullptr, QApplication::overrideCursor());
}

// ---- Output panel ----

_PD_CFG Output(int count, int video) { return _PD_CFG{0, count, 1, video, 1, 2, 0, 0}; }

TEST(OutputPanel, DepthChoicesShownAndSelected) {
  _PD_CFG cfg = Output(5, 0);
  PixDepthCfg p(&cfg, nullptr);
  EXPECT_EQ(QSize(228, 196), p.size());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(i < 5, !p.depthButton(i)->isHidden()) << i;
  EXPECT_EQ("8 bit\nmiddle", p.depthButton(1)->button()->text());
  EXPECT_TRUE(p.depthButton(1)->button()->isChecked());
  QSignalSpy spy(&p, &PixDepthCfg::pixelDepthSelect);
  QTest::mouseClick(p.depthButton(3)->button(), Qt::LeftButton);
  ASSERT_EQ(1, spy.count());
  EXPECT_EQ(3, spy.first().first().toInt());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(i == 3, p.depthButton(i)->button()->isChecked()) << i;
  _PD_CFG colour = Output(8, 0);
  colour.nColor = 1;
  PixDepthCfg c(&colour, nullptr);
  EXPECT_EQ("36 bit", c.depthButton(7)->button()->text());
}

TEST(OutputPanel, FlipRotationAndVideoOutputs) {
  _PD_CFG cfg = Output(6, 1);
  PixDepthCfg p(&cfg, nullptr);
  QSignalSpy flips(&p, &PixDepthCfg::flipRotateSelect);
  QTest::mouseClick(p.flipButton(1)->button(), Qt::LeftButton);
  QTest::mouseClick(p.flipButton(0)->button(), Qt::LeftButton);
  EXPECT_EQ(QList<QVariant>({3, 0}), flips.last());
  for (int i = 1; i <= 4; ++i) {
    QTest::mouseClick(p.rotateButton()->button(), Qt::LeftButton);
    EXPECT_EQ(i % 4, flips.last()[1].toInt());
  }
  EXPECT_EQ(QString::fromUtf8("ROT\nNone"), p.rotateButton()->button()->text());
  EXPECT_FALSE(p.rotateButton()->button()->isChecked());
  EXPECT_EQ(6, flips.count());

  QSignalSpy outs(&p, &PixDepthCfg::videoOutSelect);
  struct Step { bool hdmi; int before, after; };
  // Output 1 (both) -> PC off -> 3 (HDMI only); HDMI tap on 3 keeps 3; PC on -> 1; HDMI off -> 0;
  // PC tap on 0 keeps 0.
  const Step steps[] = {{false, 1, 3}, {true, 3, 3}, {false, 3, 1}, {true, 1, 0}, {false, 0, 0}, {true, 0, 1}};
  for (const Step& s : steps) {
    EXPECT_EQ(s.before, p.config().nVideoOut);
    QTest::mouseClick((s.hdmi ? p.hdmiButton() : p.pcButton())->button(), Qt::LeftButton);
    EXPECT_EQ(s.after, outs.last().first().toInt());
    EXPECT_EQ(s.after < 2, p.pcButton()->button()->isChecked());
    EXPECT_EQ(s.after > 0, p.hdmiButton()->button()->isChecked());
    EXPECT_EQ(s.after > 0, !p.hdmiModeButton(0)->isHidden());
  }
  QSignalSpy modes(&p, &PixDepthCfg::hdmiSelect);
  QTest::mouseClick(p.hdmiModeButton(4)->button(), Qt::LeftButton);
  EXPECT_EQ(4, modes.first().first().toInt());
  EXPECT_EQ("1080p\n24Hz", p.hdmiModeButton(4)->button()->text());
}

TEST(OutputPanel, EveryDepthCountLaysOutWithoutOverlap) {
  for (int video : {0, 1})
    for (int n = 1; n <= 8; ++n) {
      _PD_CFG cfg = Output(n, video);
      PixDepthCfg p(&cfg, nullptr);
      SCOPED_TRACE(testing::Message() << "depths " << n << " video " << video);
      ExpectNoOverlapInside(&p);
      // The Part's rows where the depth buttons leave room for them.
      if (n <= 6) {
        EXPECT_EQ(108, p.flipButton(0)->y());
      }
      EXPECT_EQ(n <= 6 ? (video ? 384 : 196) : (video ? 412 : 224), p.height());
    }
}

// ---- Histogram ----

TEST(HistogramGraph, OneBinDrawsOneColumnOfTheCurveColour) {
  QHistogramWnd g(155, 5, 3, QColor(208, 208, 208, 192));
  g.resize(256, 144);
  std::vector<int> values(256), counts(256, 0);
  for (int i = 0; i < 256; ++i) values[size_t(i)] = i;
  counts[100] = 5000;
  const int* curves[1] = {counts.data()};
  g.setValues(values.data(), curves, 5000, 256, 1);
  const QImage img = g.grab().toImage();
  ASSERT_EQ(QSize(256, 144), img.size());
  const int left = 40, right = 256 - 25, top = 24, bottom = 144 - 30;
  const int x = left + 100 * (right - left + 1) / 255;
  const QColor orange(255, 128, 0);
  for (int y = top + 1; y < bottom; ++y) EXPECT_EQ(orange, img.pixelColor(x, y)) << y;
  // Nothing else in the graph has the curve's colour.
  int others = 0;
  for (int yy = 0; yy < img.height(); ++yy)
    for (int xx = 0; xx < img.width(); ++xx)
      if (xx != x && img.pixelColor(xx, yy) == orange) ++others;
  EXPECT_EQ(0, others);
  EXPECT_EQ(1, zrtest::ColourCount(img.copy(x, top + 1, 1, bottom - top - 1)));
}

TEST(HistogramGraph, LabelsAndColoursOfTheCurves) {
  QHistogramWnd g(155, 5, 3, QColor(208, 208, 208, 192));
  g.resize(256, 144);
  std::vector<int> values(4), a(4), b(4), c(4);
  for (int i = 0; i < 4; ++i) {
    values[size_t(i)] = 10 * i;
    a[size_t(i)] = 100 + i;
    b[size_t(i)] = 300;
    c[size_t(i)] = 500;
  }
  const int* one[1] = {a.data()};
  g.setValues(values.data(), one, 1000, 4, 1);
  EXPECT_EQ(0, g.xMinimum());
  EXPECT_EQ(30, g.xMaximum());
  // Style 155 takes the range from the data: 100..103 of 1000 pixels.
  EXPECT_EQ("0.10", g.yLabel(0));
  EXPECT_EQ("0.10", g.yLabel(1));
  EXPECT_EQ("0.10", g.yLabel(2));
  EXPECT_EQ(QColor(255, 128, 0), g.curveColour(0));
  const int* three[3] = {a.data(), b.data(), c.data()};
  g.setValues(values.data(), three, 1000, 4, 3);
  EXPECT_EQ("0.30", g.yLabel(1));  // (100 + (500 - 100) / 2) / 1000
  EXPECT_EQ("0.50", g.yLabel(2));
  EXPECT_EQ(QColor(0, 128, 204), g.curveColour(0));
  EXPECT_EQ(QColor(0, 204, 0), g.curveColour(1));
  EXPECT_EQ(QColor(204, 0, 0), g.curveColour(2));
  g.setGridStyle(1 + 2 + 16 + 128);  // the y range is 0..pixel total
  EXPECT_EQ("0.00", g.yLabel(0));
  EXPECT_EQ("1.00", g.yLabel(2));
}

TEST(HistogramGraph, FlatRangesAndOverlongInputDrawSafely) {
  QHistogramWnd g(155, 5, 3, Qt::white);
  g.resize(256, 144);
  int value = 7, count = 0;
  const int* curve[1] = {&count};
  g.setValues(&value, curve, 0, 1, 1);  // one x value, no pixels, every count equal
  EXPECT_FALSE(zrtest::IsBlank(g.grab().toImage()));
  EXPECT_EQ("0.00", g.yLabel(1));
  std::vector<int> many(2000, 1);
  const int* big[5] = {many.data(), many.data(), many.data(), many.data(), many.data()};
  g.setValues(many.data(), big, 10, 2000, 5);  // cut to 1024 values and 4 curves
  EXPECT_EQ(1024, g.valueCount());
  EXPECT_EQ(4, g.curveCount());
  g.setGridTicks(1, 1);
  EXPECT_FALSE(g.grab().toImage().isNull());
}

TEST(HistogramPanel, ChoicesForColourOnly) {
  HistogramDsp mono(false, nullptr);
  EXPECT_EQ(QSize(264, 152), mono.size());
  EXPECT_EQ(nullptr, mono.choiceButton(0));
  EXPECT_EQ(HistogramDsp::kLuma, mono.selection());
  HistogramDsp colour(true, nullptr);
  EXPECT_EQ(QSize(264, 196), colour.size());
  EXPECT_EQ(QRect(4, 4, 256, 144), colour.graph()->geometry());
  EXPECT_TRUE(colour.choiceButton(0)->button()->isChecked());
  QTest::mouseClick(colour.choiceButton(2)->button(), Qt::LeftButton);
  EXPECT_EQ(HistogramDsp::kYUV, colour.selection());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(i == 2, colour.choiceButton(i)->button()->isChecked()) << i;
  EXPECT_EQ(QRect(176, 152, 82, 40), colour.choiceButton(2)->geometry());
}

// ---- Curve editor and LUT panel ----

void Drag(QCurveWnd* w, QPoint from, QPoint to) {
  QTest::mousePress(w, Qt::LeftButton, {}, from);
  QMouseEvent move(QEvent::MouseMove, QPointF(to), w->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(w, &move);
  QTest::mouseRelease(w, Qt::LeftButton, {}, to);
}

TEST(CurveEditor, APointStopsAtItsNeighbours) {
  QCurveWnd w(5, 5, Qt::gray);
  w.resize(220, 220);
  const int x[6] = {0, 20, 40, 60, 80, 100}, y[6] = {0, 20, 40, 60, 80, 100};
  w.SetCurvePointsAndValues(x, y, 6, nullptr, 0);
  QSignalSpy spy(&w, &QCurveWnd::pointChanged);
  // Point 2 dragged far left stops on point 1; dragged far right stops on point 3.
  Drag(&w, w.handleCentre(2), QPoint(0, w.handleCentre(2).y()));
  ASSERT_GE(spy.count(), 1);
  EXPECT_EQ(2, spy.last()[0].toInt());
  EXPECT_EQ(20, spy.last()[1].toInt());
  EXPECT_EQ(20, w.pointX(2));
  Drag(&w, w.handleCentre(2), QPoint(219, 0));
  EXPECT_EQ(60, w.pointX(2));
  EXPECT_EQ(100, w.pointY(2));  // and to the top of the frame
  // The last point stops at the right edge of the frame, the first at the left and bottom.
  Drag(&w, w.handleCentre(0), QPoint(-50, 400));
  EXPECT_EQ(0, w.pointX(0));
  EXPECT_EQ(0, w.pointY(0));
  for (int i = 0; i + 1 < 6; ++i) EXPECT_LE(w.pointX(i), w.pointX(i + 1)) << i;
}

TEST(CurveEditor, DisabledHandlesDoNotMoveAndPointsAreCapped) {
  QCurveWnd w(5, 5, Qt::gray);
  w.resize(220, 220);
  const int x[8] = {0, 20, 40, 60, 80, 100, 100, 100}, y[8] = {0, 10, 20, 30, 40, 50, 60, 70};
  std::vector<uint16_t> table(300, 7);
  w.SetCurvePointsAndValues(x, y, 8, table.data(), 300);
  EXPECT_EQ(6, w.pointCount());
  EXPECT_EQ(256, w.entryCount());
  w.Enable(false);
  QSignalSpy spy(&w, &QCurveWnd::pointChanged);
  Drag(&w, w.handleCentre(3), QPoint(100, 30));
  EXPECT_EQ(0, spy.count());
  EXPECT_EQ(60, w.pointX(3));
}

TEST(LutPanel, CurvesButtonsAndUserEditing) {
  QKVNLut lut;
  LutCfg p(2, &lut, nullptr);
  EXPECT_EQ(QSize(228, 448), p.size());
  EXPECT_EQ(QRect(4, 180, 220, 220), p.curve()->geometry());
  EXPECT_EQ(QRect(4, 136, 108, 40), p.lutButton(LutCfg::kUser)->geometry());
  EXPECT_EQ(QRect(116, 4, 108, 40), p.lutButton(2)->geometry());
  EXPECT_EQ("LUT A", p.lutButton(2)->button()->text());
  // LUT A: its points, fixed handles.
  EXPECT_FALSE(p.curve()->isHandleEnabled());
  EXPECT_EQ(12, p.curve()->pointX(1));
  EXPECT_EQ(24, p.curve()->pointY(1));
  QSignalSpy spy(&p, &LutCfg::selectLutIdx);
  QTest::mouseClick(p.lutButton(LutCfg::kUser)->button(), Qt::LeftButton);
  ASSERT_EQ(1, spy.count());
  EXPECT_EQ(1, spy.takeFirst().first().toInt());
  EXPECT_TRUE(p.curve()->isHandleEnabled());
  for (int i = 0; i < 7; ++i) EXPECT_EQ(i == 1, p.lutButton(i)->button()->isChecked()) << i;
  // Dragging a point edits the User curve and asks for it again.
  Drag(p.curve(), p.curve()->handleCentre(3), p.curve()->handleCentre(3) + QPoint(0, -40));
  ASSERT_GE(spy.count(), 1);
  EXPECT_EQ(1, spy.last().first().toInt());
  EXPECT_GT(lut.GetLut(1)->y[3], 60);
  EXPECT_EQ(lut.GetLut(1)->y[3], p.curve()->pointY(3));
  // RESET while LUT C is shown: the stored User points go back, nothing is emitted.
  QTest::mouseClick(p.lutButton(4)->button(), Qt::LeftButton);
  spy.clear();
  QTest::mouseClick(p.resetButton(), Qt::LeftButton);
  EXPECT_EQ(0, spy.count());
  EXPECT_EQ(60, lut.GetLut(1)->y[3]);
  QTest::mouseClick(p.lutButton(LutCfg::kUser)->button(), Qt::LeftButton);
  EXPECT_EQ(60, p.curve()->pointY(3));
  QSignalSpy restore(&p, &LutCfg::lutCfgRestore);
  p.Hide();
  EXPECT_EQ(1, restore.count());
}

}  // namespace
