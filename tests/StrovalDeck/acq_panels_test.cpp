// The acquisition panels on their own, on the offscreen platform: the region frame's screen
// scale, drags kept inside the image with even sensor values and the 8-pixel floor; the
// resolution panel's layout, selection and mutually exclusive toggles; the record-length
// steppers and keypad limits; the trigger panel's tables, level bar and signals; the sync
// panel's texts; the auto-exposure panel's signals.
#include <gtest/gtest.h>

#include <cmath>

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include "AutoExpCfg.h"
#include "GuiTest.h"
#include "QLPushLabel.h"
#include "QPushButtonNF.h"
#include "QPushLabel.h"
#include "QRoiControl.h"
#include "QRoiFrame.h"
#include "RecordLen.h"
#include "TouchPad.h"
#include "TriggerCfg.h"

namespace {

// ---- Region frame ----

struct Frame : ::testing::Test {
  // Declared before the frame pointer and kept by value: the frame is its child, so the parent
  // deletes it when the fixture is destroyed and no test needs a delete.
  QWidget parent;
  QRoiFrame* f = nullptr;
  void SetUp() override {
    parent.resize(400, 300);
    f = new QRoiFrame(&parent);
    // The scale is parts per 10000, the smaller of 400 * 10000 / 1280 and 300 * 10000 / 1024, so
    // the whole sensor fits in the parent on both axes.
    f->setRoi(100, 100, 640, 480, 1280, 1024);  // scale min(3125, 2929) = 2929
  }
  // Reads the region back in sensor pixels, as x, y, width, height, so that one comparison covers
  // all four values; geometry() gives the same region in screen pixels.
  std::array<int, 4> Roi() const {
    std::array<int, 4> r{};
    f->getRoi(&r[0], &r[1], &r[2], &r[3]);
    return r;
  }
};

TEST_F(Frame, PlacementUsesTheScreenScale) {
  EXPECT_EQ(2929, f->ComputeZoom());
  // Each sensor value is multiplied by 2929 / 10000 and cut to a whole pixel: 100 gives 29, 640
  // gives 187 and 480 gives 140.
  EXPECT_EQ(QRect(29, 29, 187, 140), f->geometry());
  EXPECT_EQ("640x480", f->label()->text());
  // The two-argument form centres the region on the sensor, whatever its earlier position: (1280 -
  // 200) / 2 = 540 and (1024 - 100) / 2 = 462.
  f->setRoi(200, 100);
  EXPECT_EQ((std::array<int, 4>{540, 462, 200, 100}), Roi());
  f->resetRoi();
  EXPECT_EQ((std::array<int, 4>{0, 0, 1280, 1024}), Roi());
}

TEST_F(Frame, ANewFrameWithoutASensorSizeDoesNotDivideByZero) {
  // Lives on the stack although it has a parent. It is destroyed first and takes itself off the
  // parent's child list, so it is not deleted twice.
  QRoiFrame fresh(&parent);
  EXPECT_EQ(0, fresh.ComputeZoom());
  fresh.resetRoi();
  fresh.setRoi(100, 50);
  fresh.offsetRoi(10, 10);
  // With a scale of 0 a screen distance has no sensor equivalent, so the drag and the resize must
  // leave the width of 100 as it was set.
  fresh.resizeRoi(-100, -100);
  int x = -1, y = -1, w = -1, h = -1;
  fresh.getRoi(&x, &y, &w, &h);
  EXPECT_EQ(100, w);
}

TEST_F(Frame, DragsStayInsideTheImageWithEvenSensorValues) {
  struct Step { int dx, dy; };
  // The steps are screen pixels and add up: the first two push the frame into opposite corners,
  // then small odd distances move it off the edge, where converting to sensor pixels could give
  // odd values.
  for (Step s : {Step{5000, 5000}, Step{-5000, -5000}, Step{33, 17}, Step{-7, 3}}) {
    f->offsetRoi(s.dx, s.dy);
    EXPECT_GE(f->x(), 0);
    EXPECT_GE(f->y(), 0);
    // QRect::right() is the last pixel inside the rectangle, x + width - 1, so the limit is the
    // parent's width less one. The same holds for bottom() below.
    EXPECT_LE(f->geometry().right(), parent.width() - 1);
    EXPECT_LE(f->geometry().bottom(), parent.height() - 1);
    const auto r = Roi();
    EXPECT_EQ(0, r[0] % 2) << s.dx;
    EXPECT_EQ(0, r[1] % 2) << s.dx;
    EXPECT_LE(r[0] + r[2], 1280);
    EXPECT_LE(r[1] + r[3], 1024);
    EXPECT_EQ(640, r[2]);  // a move keeps the size
  }
  f->offsetRoi(5000, 5000);
  // Against the far corner the position must be exact, not merely in range: 1280 - 640 = 640 and
  // 1024 - 480 = 544. Rounding through the screen scale must not leave a gap at the sensor's edge.
  EXPECT_EQ((std::array<int, 4>{640, 544, 640, 480}), Roi());
}

TEST_F(Frame, ResizeHasAnEightPixelFloorAndStaysOnTheSensor) {
  f->resizeRoi(-1000, -1000);
  // The floor is in screen pixels. At this scale 8 of them cover about 27 sensor pixels, so the
  // sensor checks below are looser than this one.
  EXPECT_EQ(QSize(8, 8), f->size());
  auto r = Roi();
  EXPECT_GE(r[2], 8);
  EXPECT_GE(r[3], 8);
  EXPECT_EQ(0, r[2] % 2);
  // Grows again from the 8-pixel frame, with the top left corner still where it was, so the limit
  // is on position plus size and not on size alone.
  f->resizeRoi(5000, 5000);
  r = Roi();
  EXPECT_LE(f->geometry().right(), parent.width() - 1);
  EXPECT_LE(r[0] + r[2], 1280);
  EXPECT_LE(r[1] + r[3], 1024);
  EXPECT_EQ(0, r[2] % 2);
}

// frameStatus takes a point in the parent's coordinates and answers 1 for a resize, 2 for a move
// and 0 for neither.
TEST_F(Frame, StatusByCornerAndPermissions) {
  const QPoint corner = f->geometry().bottomRight() - QPoint(2, 2);
  const QPoint middle = f->geometry().center();
  EXPECT_EQ(1, f->frameStatus(corner));
  EXPECT_EQ(2, f->frameStatus(middle));
  f->enableResize(false);
  // The corner is still part of the frame, so without the resize permission it falls back to a
  // move and does not go dead.
  EXPECT_EQ(2, f->frameStatus(corner));
  f->enableMove(false);
  EXPECT_EQ(0, f->frameStatus(middle));
  EXPECT_TRUE(f->isThis(f));
  // The label covers part of the frame, so a hit on it has to count as a hit on the frame.
  EXPECT_TRUE(f->isThis(f->label()));
  EXPECT_FALSE(f->isThis(&parent));
}

// The frame can't work out the rate itself. It emits the size, and the label gets its second line
// only when the owner answers through updateLabelFps.
TEST_F(Frame, MaximumRateLabelAsksTheOwner) {
  QSignalSpy ask(f, &QRoiFrame::calculateMaxFrameRate);
  f->enableMaxFps(true);
  f->setRoi(0, 0, 320, 240);
  // Switching the option on and setting the region must together ask once; a second request would
  // mean the switch asks as well.
  ASSERT_EQ(1, ask.count());
  EXPECT_EQ(320, ask[0][0].toInt());
  EXPECT_EQ(240, ask[0][1].toInt());
  f->updateLabelFps(320, 240, 2500);
  EXPECT_EQ("320x240\n[MAX: 2500 fps]", f->label()->text());
}

// ---- Resolution panel ----

_RES_CFG Cfg(int mode, int res, int mag, int jpeg, int decimated = 0, int jpegOn = 0, int z2r = 0) {
  // The structure's order differs from the parameters': the decimated and zoom flags come second
  // and third. Both are plain integers, so a swapped pair would compile unnoticed.
  return _RES_CFG{mode, decimated, z2r, res, mag, jpeg, jpegOn};
}

TEST(RoiControl, LayoutByMode) {
  struct Case { _RES_CFG cfg; QSize size; int firstY; };
  // Rows are 44 pixels apart. In mode 0 five resolutions and the two buttons below them make 68 +
  // 7 * 44 - 4 = 372, and a JPEG row on top shifts everything by 44. In mode 2 the 15
  // magnifications stand three to a row, which gives the 5 in 5 + 3.
  const Case cases[] = {{Cfg(0, 5, 0, 0), {136, 372}, 68},
                        {Cfg(0, 5, 0, 1), {136, 416}, 112},
                        {Cfg(1, 3, 0, 0), {136, 196}, 68},
                        {Cfg(2, 3, 15, 0), {136, (5 + 3) * 44 + 128}, 68}};
  for (const Case& c : cases) {
    QRoiControl p(nullptr);
    p.init(&c.cfg);
    EXPECT_EQ(c.size, p.size()) << c.cfg.nMode;
    EXPECT_EQ(c.firstY, p.resolutionButton(0)->y()) << c.cfg.nMode;
    // The panel is never shown here, so isVisible() would be false for every child. isVisibleTo()
    // tells whether the child would appear if the panel were shown.
    EXPECT_EQ(c.cfg.nJpegSupported != 0, p.jpegToggle()->isVisibleTo(&p));
    if (c.cfg.nMode == 0) {
      EXPECT_EQ(c.firstY + 5 * 44, p.centerButton()->y());
      EXPECT_EQ(c.firstY + 6 * 44, p.resetButton()->y());
      EXPECT_TRUE(p.centerButton()->isVisibleTo(&p));
    } else {
      EXPECT_FALSE(p.centerButton()->isVisibleTo(&p));
    }
  }
  // Counts beyond the button arrays are cut to them.
  QRoiControl big(nullptr);
  const _RES_CFG huge = Cfg(2, 99, 99, 0);
  big.init(&huge);
  EXPECT_EQ(32, big.resolutionCount());
  EXPECT_EQ(32, big.magnificationCount());
}

TEST(RoiControl, SelectionByValueAndSignals) {
  QRoiControl p(nullptr);
  const _RES_CFG cfg = Cfg(0, 3, 0, 0);
  p.init(&cfg);
  p.setValue(0, 1280, 1024);
  p.setValue(1, 640, 480);
  p.setValue(2, 640, 480);
  p.setSelectionByVal(640, 480);
  // Buttons 1 and 2 hold the same size, and the last match wins.
  EXPECT_EQ(2, p.selection());
  EXPECT_TRUE(p.resolutionButton(2)->button()->isChecked());
  EXPECT_FALSE(p.resolutionButton(1)->button()->isChecked());
  // A size that no button holds must clear the selection and uncheck all buttons, or the panel
  // would go on showing a resolution that is not in use.
  p.setSelectionByVal(100, 100);
  EXPECT_EQ(-1, p.selection());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(p.resolutionButton(i)->button()->isChecked()) << i;
  QSignalSpy roi(&p, &QRoiControl::imageRoi);
  QTest::mouseClick(p.resolutionButton(1)->button(), Qt::LeftButton);
  ASSERT_EQ(1, roi.count());
  EXPECT_EQ(1, roi[0][0].toInt());
  EXPECT_EQ(-1, p.selection());  // the receiver selects
  int a = 0, b = 0;
  p.getValue(0, &a, &b);
  EXPECT_EQ(1280, a);
  p.setValue(7, 1, 1);  // no such button: ignored
}

TEST(RoiControl, DisplayAndJpegExcludeEachOther) {
  QRoiControl p(nullptr);
  const _RES_CFG cfg = Cfg(0, 2, 0, 1, /*decimated*/ 1, 0);
  p.init(&cfg);
  EXPECT_EQ("<p>Display<br/><font color=#606060>Full</font> / <font color=#FF8000>DECIMATED</font></p>",
            p.displayToggle()->text());
  QSignalSpy jpg(&p, &QRoiControl::imageJPG);
  QSignalSpy opt(&p, &QRoiControl::imageOptimize);
  // The signal is emitted directly in place of a click, which tests the panel's connection without
  // depending on where the label lies.
  emit p.jpegToggle()->clicked();
  ASSERT_EQ(1, jpg.count());
  EXPECT_EQ(1, jpg[0][0].toInt());
  EXPECT_FALSE(p.isDecimated());
  EXPECT_EQ("<p>Display<br/><font color=#FF8000>FULL</font> / <font color=#606060>Decimated</font></p>",
            p.displayToggle()->text());
  EXPECT_EQ("<p>JPEG Encode<br/><font color=#606060>Off</font> / <font color=#FF8000>ON</font></p>",
            p.jpegToggle()->text());
  emit p.displayToggle()->clicked();
  // A count of one after both clicks shows that the JPEG toggle turned decimation off without
  // emitting imageOptimize. The receiver of imageJPG has to know that the display has changed too.
  ASSERT_EQ(1, opt.count());
  EXPECT_EQ(1, opt[0][0].toInt());
  EXPECT_FALSE(p.isJpegOn());
  EXPECT_EQ("<p>JPEG Encode<br/><font color=#FF8000>OFF</font> / <font color=#606060>On</font></p>",
            p.jpegToggle()->text());
}

TEST(RoiControl, ZoomToRoiHidesTheMagnifications) {
  QRoiControl p(nullptr);
  const _RES_CFG cfg = Cfg(2, 3, 15, 0, 0, 0, /*z2r*/ 1);
  p.init(&cfg);
  EXPECT_FALSE(p.magnificationButton(0)->isVisibleTo(&p));
  // The label reads the other way round from the flag: with zoom to region on, dynamic
  // magnification is OFF. The click below therefore sends 0.
  EXPECT_EQ("<p>Dynamic Mag<br/><font color=#FF8000>OFF</font> / <font color=#606060>On</font></p>",
            p.zoomToRoiToggle()->text());
  QSignalSpy z(&p, &QRoiControl::imageZ2R);
  emit p.zoomToRoiToggle()->clicked();
  EXPECT_EQ(0, z[0][0].toInt());
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(p.magnificationButton(i)->isVisibleTo(&p)) << i;
  // Button 5 is column 2, row 1 of the three-column grid: x = 4 + 2 * 44 = 92, and y = 68 + 3 * 44
  // for the resolutions, 64 for the gap and 44 for one row, 308 in all.
  EXPECT_EQ(QPoint(4 + 2 * 44, 68 + 3 * 44 + 64 + 44), p.magnificationButton(5)->pos());
  QSignalSpy mag(&p, &QRoiControl::imageDynMag);
  emit p.magnificationButton(4)->clicked();
  EXPECT_EQ(4, mag[0][0].toInt());
}

// ---- Record-length panel ----

RECBUF_CFG Rec(int frames, int pre, int broc, int brocLen, int supported = 1) {
  // Zeroes every field first, so one that is not set below can't carry a random value into the
  // panel. The limits are 2 to 1000 frames, and the rate of 100 makes seconds easy to read from
  // frames.
  RECBUF_CFG c{};
  c.bBrocSupported = uint8_t(supported);
  c.nFrames = frames;
  c.nPreTrigger = pre;
  c.bBrocOn = uint8_t(broc);
  c.nBrocLength = brocLen;
  c.nRate = 100;
  c.nMinimum = 2;
  c.nMaximum = 1000;
  c.nMaximumCopy = 1000;
  c.nSaveMode = 2;
  return c;
}

// Each case starts a fresh panel, calls one handler and reads the result from the single signal it
// must send. The rule behind the table is that the pre-trigger never passes the length, nor the
// burst while BROC is on, after a step that could break it.
TEST(RecordLenPanel, SteppersKeepTheLimits) {
  enum Btn { LenMinus, LenPlus, TrgPlus, TrgMinus, Broc, BrocPlus, BrocMinus };
  struct Case { RECBUF_CFG in; Btn b; int frames, pre, brocOn, brocLen; };
  const Case cases[] = {
      {Rec(5, 4, 0, 0), LenMinus, 2, 2, 0, 0},       // floor at the minimum, pre-trigger follows
      {Rec(995, 4, 0, 0), LenPlus, 1000, 4, 0, 0},   // cap at the capacity
      {Rec(100, 95, 0, 0), TrgPlus, 100, 100, 0, 0}, // BROC off: up to the length
      {Rec(100, 45, 1, 50), TrgPlus, 100, 50, 1, 50},  // BROC on: up to the burst
      {Rec(100, 5, 0, 0), TrgMinus, 100, 0, 0, 0},
      {Rec(100, 90, 0, 300), Broc, 100, 90, 1, 100},  // burst cut to the length, then pre to it... 90 <= 100
      {Rec(100, 90, 0, 30), Broc, 100, 30, 1, 30},
      {Rec(100, 90, 1, 30), Broc, 100, 90, 0, 30},
      {Rec(100, 10, 1, 98), BrocPlus, 100, 10, 1, 100},
      {Rec(100, 10, 1, 6), BrocMinus, 100, 2, 1, 2},
  };
  for (const Case& c : cases) {
    // The panel takes its starting values as they are: the case with 90 frames before the trigger
    // and a burst of 30 still has its 90 once BROC is switched off.
    RecordLen p(&c.in, nullptr);
    QSignalSpy sel(&p, &RecordLen::recordLenSelect);
    switch (c.b) {
      case LenMinus: p.OnMinus1(); break;
      case LenPlus: p.OnPlus1(); break;
      case TrgPlus: p.OnPlus2(); break;
      case TrgMinus: p.OnMinus2(); break;
      case Broc: p.OnBrc(); break;
      case BrocPlus: p.OnBrcPlus(); break;
      case BrocMinus: p.OnBrcMinus(); break;
    }
    ASSERT_EQ(1, sel.count()) << int(c.b);
    EXPECT_EQ(c.frames, sel[0][0].toInt()) << int(c.b);
    EXPECT_EQ(c.pre, sel[0][1].toInt()) << int(c.b);
    EXPECT_EQ(c.brocOn, sel[0][2].toInt()) << int(c.b);
    EXPECT_EQ(c.brocLen, sel[0][3].toInt()) << int(c.b);
    EXPECT_EQ(2, sel[0][4].toInt()) << "save mode passes through";
  }
}

// The room a rich-text label's lines need, laid out in the label's own font, unwrapped.
QSize RichTextNeed(QLabel* l) {
  // A style sheet's font reaches the label only when it is polished, and the measurement would
  // otherwise use the default font.
  l->ensurePolished();
  QTextDocument doc;
  doc.setDefaultFont(l->font());
  // A text document has a margin of its own by default, which would be added to the need.
  doc.setDocumentMargin(0);
  doc.setHtml(l->text());
  // A width of -1 turns wrapping off, so idealWidth() is that of the longest line as written.
  // Fractions are rounded up, since half a pixel missing still cuts a glyph.
  doc.setTextWidth(-1);
  int high = 0;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    if (b.layout()) high += int(std::ceil(b.layout()->boundingRect().height()));
  return QSize(int(std::ceil(doc.idealWidth())), high);
}

// LENGTH shows its capacity, frames and seconds whole, however long the capacity's number is.
TEST(RecordLenPanel, LengthShowsItsWholeText) {
  for (const int capacity : {1000, 44688, 999999, 12345678}) {
    // Half the capacity makes the frame count and the seconds long as well: 12345678 gives 6172839
    // frames and 61728.390s at rate 100.
    RECBUF_CFG cfg = Rec(capacity / 2, 50, 0, 0);
    cfg.nMaximum = cfg.nMaximumCopy = capacity;
    RecordLen p(&cfg, nullptr);
    p.show();
    QLabel* l = p.lengthLabel();
    EXPECT_TRUE(l->text().contains(QString("(%1)").arg(capacity))) << l->text().toStdString();
    const QSize need = RichTextNeed(l);
    EXPECT_LE(need.width(), l->contentsRect().width()) << capacity;
    EXPECT_LE(need.height(), l->contentsRect().height()) << capacity;
  }
}

TEST(RecordLenPanel, TextsRateAndRestore) {
  const RECBUF_CFG cfg = Rec(100, 50, 1, 20);
  RecordLen p(&cfg, nullptr);
  EXPECT_EQ(QSize(180, 180), p.size());
  EXPECT_EQ("<p>LENGTH <font color=#FF8000><font size=2>(1000)<br/>100 (1.000s)</font></p>", p.lengthLabel()->text());
  EXPECT_EQ("<p>TRIGGER<br/><font color=#FF8000><font size=2>50 (0.500s)</font></p>", p.triggerLabel()->text());
  EXPECT_EQ("<p>BROC LENGTH<br/><font color=#FF8000><font size=2>20 (0.200s)</font></p>", p.brocLengthLabel()->text());
  QSignalSpy sel(&p, &RecordLen::recordLenSelect);
  // A new rate changes the seconds, not the frames: 50 / 200 = 0.250. No selection is emitted,
  // because nothing in the record setup has changed.
  p.SyncRateValue(200);
  EXPECT_EQ(0, sel.count());
  EXPECT_EQ("<p>TRIGGER<br/><font color=#FF8000><font size=2>50 (0.250s)</font></p>", p.triggerLabel()->text());
  p.SyncRateValue(0);  // unknown rate: no division
  EXPECT_EQ("<p>TRIGGER<br/><font color=#FF8000><font size=2>50 (0.000s)</font></p>", p.triggerLabel()->text());
  QSignalSpy restore(&p, &RecordLen::recordLenRestore);
  p.show();
  // Hide() with a capital does more than QWidget::hide(): it also emits recordLenRestore. The
  // fifth argument is 0 here, where recordLenSelect carries the save mode of 2.
  p.Hide();
  EXPECT_FALSE(p.isVisible());
  ASSERT_EQ(1, restore.count());
  EXPECT_EQ(0, restore[0][4].toInt());
  const RECBUF_CFG plain = Rec(100, 50, 0, 0, 0);
  RecordLen q(&plain, nullptr);
  // Without BROC support the two lower rows are left out, 2 * 44 = 88 pixels less, and the toggle
  // is not created. Callers must expect a null pointer.
  EXPECT_EQ(QSize(180, 92), q.size());
  EXPECT_EQ(nullptr, q.brocToggle());
}

// Enters a number through the keypad that opens on a label click. The label must be a direct child
// of top, because its geometry is used as a position in top.
void TypeOnKeypad(QWidget* top, QLabel* label, const char* digits) {
  // The timer must be set before the click. The keypad is modal and runs its own event loop, so
  // the click does not return until OK is pressed, and this function runs inside that loop. It
  // keeps only the pointer to the digits, which therefore have to outlive the call; string
  // literals do.
  QTimer::singleShot(0, [digits] {
    auto* pad = qobject_cast<TouchPad*>(QApplication::activeModalWidget());
    ASSERT_NE(nullptr, pad);
    // Clears the number the keypad opened with, so that the digits are not appended to it.
    QTest::keyClick(pad, Qt::Key_C);
    QTest::keyClicks(pad, digits);
    QTest::mouseClick(pad->findChild<QPushButton*>("Btn_OK"), Qt::LeftButton);
  });
  QTest::mouseClick(top, Qt::LeftButton, {}, label->geometry().center());
}

TEST(RecordLenPanel, KeypadEntriesAreClamped) {
  {
    const RECBUF_CFG cfg = Rec(100, 50, 0, 0);
    RecordLen p(&cfg, nullptr);
    TypeOnKeypad(&p, p.lengthLabel(), "40");
    EXPECT_EQ(40, p.config().nFrames);
    // Shortening the record to 40 pulls the 50 frames before the trigger down with it.
    EXPECT_EQ(40, p.config().nPreTrigger);
    TypeOnKeypad(&p, p.lengthLabel(), "99999");
    EXPECT_EQ(1000, p.config().nFrames);
    TypeOnKeypad(&p, p.triggerLabel(), "5000");
    // With BROC off the trigger is limited by the length, which the entry before has raised to
    // 1000.
    EXPECT_EQ(1000, p.config().nPreTrigger);
  }
  {
    // A burst of 0 frames would record nothing: it is taken as the minimum, and the frames
    // before the trigger stay within the burst.
    const RECBUF_CFG cfg = Rec(100, 50, 1, 60);
    RecordLen p(&cfg, nullptr);
    p.show();
    TypeOnKeypad(&p, p.brocLengthLabel(), "0");
    EXPECT_EQ(2, p.config().nBrocLength);
    EXPECT_EQ(2, p.config().nPreTrigger);
    TypeOnKeypad(&p, p.triggerLabel(), "80");
    EXPECT_EQ(2, p.config().nPreTrigger);
  }
}

// ---- Trigger and sync panels ----

TEST(TriggerPanel, OpensFromTheCameraValues) {
  struct Case { int code, mt, threshold, choice, mode, level; const char* levelText; };
  const Case cases[] = {{0, 0, 100, 0, 0, 14, "0.70"}, {3, 3, 8, 0, 2, 1, "0.05"}, {5, 0, 400, 3, 0, 20, "1.00"},
                        {6, 4, 45, 4, 3, 8, "0.40"},   {2, 1, 0, 2, 0, 1, "0.05"}};
  for (const Case& c : cases) {
    TriggerCfg p(c.code, c.mt, c.threshold, nullptr);
    EXPECT_EQ(QSize(180, 376), p.size());
    EXPECT_EQ(c.choice, p.choice()) << c.code;
    EXPECT_EQ(c.mode, p.mode()) << c.code;
    EXPECT_EQ(c.level, p.level()) << c.threshold;
    EXPECT_EQ(QString("<p>Level<br/><font color=#FF8000><font size=2>%1</font></p>").arg(c.levelText),
              p.levelLabel()->text());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(i == c.choice, p.triggerButton(i)->button()->isChecked()) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(i == c.mode, p.modeButton(i)->isChecked()) << i;
    // Only choice 4, the motion trigger, has settings to apply.
    EXPECT_EQ(c.choice == 4, p.applyButton()->isVisibleTo(&p));
  }
  TriggerCfg p(3, 0, 0, nullptr);
  EXPECT_EQ("Edge-high", p.triggerButton(0)->button()->text());
  EXPECT_EQ("Disabled", p.triggerButton(3)->button()->text());
}

TEST(TriggerPanel, LevelBarAndSignals) {
  TriggerCfg p(0, 0, 40, nullptr);  // level 8
  ASSERT_EQ(8, p.level());
  p.SetCurrentThreshold(45);
  // The bar moves in whole levels of 5 percent. A threshold of 45 falls in level 8, giving 40,
  // which reaches the set level and turns the bar green; 38 falls in level 7, giving 35, and turns
  // it red.
  EXPECT_EQ(40, p.levelBar()->value());
  EXPECT_TRUE(p.levelBar()->styleSheet().contains("#00AA00"));
  p.SetCurrentThreshold(38);
  EXPECT_EQ(35, p.levelBar()->value());
  EXPECT_TRUE(p.levelBar()->styleSheet().contains("#AA0000"));
  // The marker stands at the set level, not at the current value: 8 * 172 * 5 / 100 is 68 in whole
  // numbers, less 6, so it is 62 pixels right of the bar's left edge.
  EXPECT_EQ(p.levelBar()->x() + 8 * 172 * 5 / 100 - 6, p.marker()->x());

  QSignalSpy sel(&p, &TriggerCfg::triggerSelect);
  emit p.triggerButton(4)->clicked();
  ASSERT_EQ(1, sel.count());
  // The signal carries the camera's code, 6 for button 4, not the button's position.
  EXPECT_EQ(6, sel[0][0].toInt());
  EXPECT_TRUE(p.isMotionTriggerSelected());
  EXPECT_TRUE(p.applyButton()->isVisibleTo(&p));
  emit p.triggerButton(3)->clicked();
  EXPECT_EQ(5, sel[1][0].toInt());
  EXPECT_FALSE(p.applyButton()->isVisibleTo(&p));
  // Back to the motion trigger, so that the apply button is there for the clicks below and Hide()
  // at the end reports code 6.
  emit p.triggerButton(4)->clicked();

  QTest::mouseClick(p.modeButton(1), Qt::LeftButton);
  EXPECT_EQ(1, p.mode());
  for (int i = 0; i < 6; ++i) QTest::mouseClick(p.levelPlus(), Qt::LeftButton);
  EXPECT_EQ(14, p.level());
  QSignalSpy apply(&p, &TriggerCfg::triggerMTApply);
  QTest::mouseClick(p.applyButton(), Qt::LeftButton);
  ASSERT_EQ(1, apply.count());
  EXPECT_EQ(1, apply[0][0].toInt());
  // The level goes out as a camera threshold: six steps from 8 reach 14, which stands for 100, the
  // same pair the opening table uses in the other direction.
  EXPECT_EQ(100, apply[0][1].toInt());
  for (int i = 0; i < 10; ++i) p.OnReferencePlus();
  EXPECT_EQ(20, p.level());
  for (int i = 0; i < 30; ++i) p.OnReferenceMinus();
  EXPECT_EQ(1, p.level());
  QSignalSpy reset(&p, &TriggerCfg::triggerMTReset), center(&p, &TriggerCfg::triggerMTCenter);
  QTest::mouseClick(p.resetButton(), Qt::LeftButton);
  QTest::mouseClick(p.centerButton(), Qt::LeftButton);
  EXPECT_EQ(1, reset.count());
  EXPECT_EQ(1, center.count());
  QSignalSpy restore(&p, &TriggerCfg::triggerRestore);
  p.Hide();
  ASSERT_EQ(1, restore.count());
  EXPECT_EQ(6, restore[0][0].toInt());
}

TEST(TriggerPanel, LevelKeypadIsClamped) {
  TriggerCfg p(6, 1, 5, nullptr);
  p.show();
  TypeOnKeypad(&p, p.levelLabel(), "75");
  // The entry is read as a level and not as hundredths: 75 hundredths would be level 15, but 75
  // levels are cut to 20.
  EXPECT_EQ(20, p.level());
  TypeOnKeypad(&p, p.levelLabel(), "0");
  EXPECT_EQ(1, p.level());
}

TEST(SyncPanel, TextsForOneCameraAndAPair) {
  // The first argument is the number of cameras, the second the selected button. The same position
  // has another meaning for a pair: 1 is an external edge for one camera and A as master for two.
  SyncInCfg one(1, 2, nullptr);
  EXPECT_EQ(QSize(156, 312), one.size());
  const char* single[7] = {"Internal", "Ext Edge-high", "Ext Edge-low", "Ext Pulse-high", "Ext Pulse-low",
                           "Ext IRIG/GPS", "Int IRIG/GPS"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(single[i], one.button(i)->button()->text()) << i;
  EXPECT_TRUE(one.button(2)->button()->isChecked());
  SyncInCfg pair(2, 0, nullptr);
  const char* both[7] = {"A/B Internal", "A Master / B Slave", "B Master / A Slave", "A/B Ext Edge-high",
                         "A/B Ext Edge-low", "A/B Ext Pulse-high", "A/B Ext Pulse-low"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(both[i], pair.button(i)->button()->text()) << i;
  QSignalSpy sel(&pair, &SyncInCfg::syncInSelect), restore(&pair, &SyncInCfg::syncInRestore);
  emit pair.button(5)->clicked();
  EXPECT_EQ(5, sel[0][0].toInt());
  // Unlike the resolution panel, this one moves its own selection on a click and does not wait for
  // the receiver.
  EXPECT_TRUE(pair.button(5)->button()->isChecked());
  EXPECT_FALSE(pair.button(0)->button()->isChecked());
  pair.SelectSyncIn(0);  // no signal
  EXPECT_EQ(1, sel.count());
  pair.Hide();
  // The restore signal carries the selection at the time of hiding, here the 0 set without a
  // signal, not the 5 last sent out.
  EXPECT_EQ(0, restore[0][0].toInt());
}

TEST(AutoExposurePanel, EachButtonItsSignalAndHideRestores) {
  AutoExpCfg p(nullptr);
  EXPECT_EQ(QSize(116, 136), p.size());
  QSignalSpy apply(&p, &AutoExpCfg::aeApply), reset(&p, &AutoExpCfg::aeResetFrame),
      center(&p, &AutoExpCfg::aeCenterFrame), restore(&p, &AutoExpCfg::aeRestore);
  QTest::mouseClick(p.applyButton(), Qt::LeftButton);
  QTest::mouseClick(p.resetButton(), Qt::LeftButton);
  QTest::mouseClick(p.centerButton(), Qt::LeftButton);
  EXPECT_EQ(1, apply.count());
  EXPECT_EQ(1, reset.count());
  EXPECT_EQ(1, center.count());
  p.show();
  // Plain hide() sends nothing, so the owner can take the panel away without a restore; only
  // Hide() asks for one.
  p.hide();
  EXPECT_EQ(0, restore.count());
  p.show();
  p.Hide();
  EXPECT_EQ(1, restore.count());
}

}  // namespace
