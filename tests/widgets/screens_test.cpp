// One screen per widget as the operator sees it: each is shown as a real window on the Xvfb
// display, captured from the display server and written as PNG into the build folder; the
// captures are checked for their size, for content and for known pixels.
#include "AcquisitionWnd.h"
#include "GuiTest.h"
#include "MessageBoxes.h"
#include "QButtonMenu.h"
#include "QImageView.h"
#include "QImageWidget.h"
#include "QLPushLabel.h"
#include "QPlaybackWnd.h"
#include "QPushButtonEx.h"
#include "QPushButtonNF.h"
#include "QPushLabel.h"
#include "QZoomControl.h"
#include "RecordLen.h"
#include "TouchPad.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStorageInfo>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// A black window of the given size to place widgets on, as the consoles' dark screens are.
std::unique_ptr<QWidget> Screen(int w, int h) {
  // The caller owns the window, and widgets created with it as parent are deleted along with it.
  // The fixed size is what Shot later compares the capture with.
  auto s = std::make_unique<QWidget>();
  s->setFixedSize(w, h);
  QPalette pal = s->palette();
  // The black comes from the palette because a style sheet set here would cascade into the widgets
  // placed on the window.
  pal.setColor(QPalette::Window, Qt::black);
  s->setPalette(pal);
  s->setAutoFillBackground(true);
  return s;
}

// Captures top, writes <name>.png and checks what holds for every screen.
QImage Shot(QWidget* top, const char* name) {
  // Captures come from a real display server, not from the widgets' own rendering.
  EXPECT_EQ(QGuiApplication::platformName(), "xcb");
  const QImage img = zrtest::CaptureWindow(top);
  EXPECT_FALSE(img.isNull()) << name;
  // ASSERT macros need a void function, so a failed capture is returned as a null image. Callers
  // that read pixels must test for that first.
  if (img.isNull()) return img;
  EXPECT_EQ(img.size(), top->size()) << name;
  EXPECT_GE(zrtest::ColourCount(img), 3) << name << ": nearly blank";
  // Saved before the caller checks any pixels, so a failing screen still leaves its picture to
  // look at.
  EXPECT_TRUE(zrtest::SaveScreenshot(name, img)) << name;
  return img;
}

// Compares channel by channel and ignores alpha. With the default of 24, a wanted green of 0x80
// (128) accepts 104 to 152.
bool Near(QRgb c, QColor want, int tol = 24) {
  return std::abs(qRed(c) - want.red()) <= tol && std::abs(qGreen(c) - want.green()) <= tol &&
         std::abs(qBlue(c) - want.blue()) <= tol;
}

// Whether some pixel in r of img is within tol of want.
bool AnyNear(const QImage& img, const QRect& r, QColor want, int tol = 40) {
  // Clipping keeps pixel() inside the image. QRect's bottom and right are inclusive, hence the <=
  // below; an empty clip runs no loop and gives false.
  const QRect clip = r & img.rect();
  for (int y = clip.top(); y <= clip.bottom(); ++y)
    for (int x = clip.left(); x <= clip.right(); ++x)
      if (Near(img.pixel(x, y), want, tol)) return true;
  return false;
}

// The same colour as the #FF8000 in the style sheets below, where it marks checked buttons and
// values.
const QColor kOrange(0xFF, 0x80, 0x00);

// The test card: eight colour bars over the top two thirds, a grey ramp below, a caption.
const QColor kBars[8] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue, Qt::black};

// Widths should divide by 8 and heights by 3, or the integer divisions leave black gaps. At 640 x
// 480 a bar is 80 wide and 320 high.
QImage TestCard(int w, int h) {
  QImage card(w, h, QImage::Format_ARGB32);
  card.fill(Qt::black);
  QPainter p(&card);
  for (int i = 0; i < 8; ++i) p.fillRect(QRect(i * w / 8, 0, w / 8, h * 2 / 3), kBars[i]);
  for (int x = 0; x < w; ++x) {
    // Dividing by w - 1 lets the ramp reach both ends: column 0 gives 0 and column 639 of 640
    // gives 255. A width of 1 would divide by zero.
    const int g = x * 255 / (w - 1);
    p.fillRect(QRect(x, h * 2 / 3, 1, h / 3), QColor(g, g, g));
  }
  p.setPen(QPen(Qt::white, 2));
  p.drawRect(QRect(1, 1, w - 2, h - 2));
  QFont f("Arial");
  f.setPixelSize(h / 12);
  f.setBold(true);
  p.setFont(f);
  // A mostly opaque black band keeps the white caption readable over the bars. At 640 x 480 it
  // covers x 160 to 479 and y 260 to 319, so bar colours must be sampled above it.
  p.fillRect(QRect(w / 4, h * 2 / 3 - h / 8, w / 2, h / 8), QColor(0, 0, 0, 200));
  p.drawText(QRect(w / 4, h * 2 / 3 - h / 8, w / 2, h / 8), Qt::AlignCenter, QString("TEST %1 x %2").arg(w).arg(h));
  return card;
}

// The checked rule changes only the text colour; border, font and gradient carry over from the
// first rule.
const char* kMenuStyle =
    "QPushButton { color: #a0a0a0; font: bold 14px; border: 1px solid #444444; border-radius: 4px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #303030, stop:1 #000000); }"
    "QPushButton:checked { color: #FF8000; }";

TEST(Screens, TouchPad) {
  // Over the console's window, whose background style (black, the first of its four) the
  // keypad takes on as its child.
  QWidget console;
  console.setStyleSheet("background-color: #000000; font-size:13px; font-weight:normal;");
  // Declared after its parent, the pad is destroyed first and removes itself from the console,
  // which therefore does not try to delete it.
  TouchPad pad(QString::fromUtf8("Exposure (µs)"), 1000, 1, 100000, false, &console);
  const QImage img = Shot(&pad, "touchpad");
  ASSERT_FALSE(img.isNull());
  EXPECT_TRUE(AnyNear(img, QRect(10, 10, 200, 30), kOrange));  // the value in orange
  EXPECT_TRUE(AnyNear(img, QRect(80, 150, 60, 40), QColor(0xee, 0xee, 0xee), 20));  // a bright digit
  // The rectangle is one pixel high and the tolerance small, so just the border row itself can
  // satisfy this.
  EXPECT_TRUE(AnyNear(img, QRect(0, 0, 220, 1), QColor(0x44, 0x44, 0x44), 6));  // the 1-pixel border
}

// LENGTH with long capacities: each first line ends with its ")" inside the value's frame.
TEST(Screens, RecordLengthCapacities) {
  auto screen = Screen(380, 100);
  int x = 4;
  for (const int capacity : {44688, 12345678}) {
    RECBUF_CFG cfg{};
    cfg.nFrames = 100;
    cfg.nRate = 100;
    cfg.nMinimum = 2;
    cfg.nMaximum = cfg.nMaximumCopy = capacity;
    auto* p = new RecordLen(&cfg, screen.get());
    p->move(x, 4);
    // The two widgets stand at x = 4 and x = 192, side by side in the 380-pixel window.
    x += 188;
  }
  // Beyond the general checks in Shot nothing is asserted: whether the text fits its frame has to
  // be judged from the PNG.
  Shot(screen.get(), "record_length_capacities");
}

TEST(Screens, ViewerTouchPad) {
  // This is the pad from the replay namespace, a different class from the one above. Without a
  // parent it takes no style from a console.
  replay::TouchPad pad("Gamma", 1.25, 0.1, 4.0, false);
  const QImage img = Shot(&pad, "touchpad_viewer");
  ASSERT_FALSE(img.isNull());
  EXPECT_TRUE(Near(img.pixel(100, 45), Qt::black, 8));  // black between the value and the keys
  EXPECT_TRUE(AnyNear(img, QRect(10, 10, 200, 30), kOrange));
}

TEST(Screens, ImageViewAtHalfSize) {
  auto screen = Screen(800, 600);
  auto* view = new QImageView(screen.get());
  view->setGeometry(0, 0, 800, 600);
  QImage card = TestCard(640, 480);
  // Only width and height are passed, so rows must be packed without padding. A 32-bit format
  // gives that: 640 * 4 bytes per row.
  view->setImage(card.bits(), 640, 480);
  view->setZoom(50);
  view->setImageVisible(true);
  const QImage img = Shot(screen.get(), "imageview_50");
  ASSERT_FALSE(img.isNull());
  // Half size is 320 x 240, centred in 800 x 600: (800 - 320) / 2 = 240 and (600 - 240) / 2 = 180.
  ASSERT_EQ(view->imageWidget()->geometry(), QRect(240, 180, 320, 240));
  // The middle of every bar lands at half its frame position.
  for (int i = 0; i < 8; ++i) {
    // Row 100 lies inside the bars and above the caption. For bar 0, frame point (40, 100) appears
    // at (240 + 20, 180 + 50) = (260, 230), and mapping that back must give (40, 100). Even
    // coordinates keep the halving exact.
    const QPoint frame(i * 80 + 40, 100);
    const QPoint at = QPoint(240, 180) + frame / 2;
    EXPECT_TRUE(Near(img.pixel(at), kBars[i], 4)) << "bar " << i;
    EXPECT_EQ(view->mapToImagePixmap(at), frame);
  }
  EXPECT_TRUE(Near(img.pixel(20, 20), Qt::black, 4));  // outside the image
}

TEST(Screens, ZoomColumn) {
  // The column is 72 x 312, so this leaves a margin of 8 on each side.
  auto screen = Screen(88, 328);
  auto* zoom = new QZoomControl(screen.get());
  zoom->move(8, 8);
  zoom->setZoomSelection(6);
  zoom->setZoomFitLabel(37);
  const QImage img = Shot(screen.get(), "zoomcontrol");
  ASSERT_FALSE(img.isNull());
  // The column's offset of 8 plus its inner margin of 4 gives 12; button 6 then starts at 12 + 44
  // * 6 = 276.
  EXPECT_TRUE(AnyNear(img, QRect(12, 12 + 44 * 6, 64, 40), kOrange));  // the 50 % choice
  // An unselected button must show no orange. The rectangle is inset by 2 pixels to stay off the
  // edges, and the tolerance is tighter than for the positive check.
  EXPECT_FALSE(AnyNear(img, QRect(14, 14 + 44 * 2, 60, 36), kOrange, 30));
}

TEST(Screens, SystemMenu) {
  auto screen = Screen(140, 248);
  auto* menu = new QButtonMenu(Qt::Vertical, screen.get());
  menu->move(12, 12);
  // The buttons must exist before setText can address them by index.
  menu->setButtons(5, 108, 40, 4, false, kMenuStyle);
  const char* texts[] = {"Options...", "Stroval Replay", "About...", "Advanced...", "Exit"};
  for (int i = 0; i < 5; ++i) menu->setText(i, texts[i]);
  menu->setStyleSheet("QLabel { background: #181818; border: 1px solid #444444; }");
  menu->Show();
  const QImage img = Shot(screen.get(), "buttonmenu");
  ASSERT_FALSE(img.isNull());
  // One 108-pixel column with a 4-pixel margin on both sides is 116 wide; five 40-pixel buttons
  // with six gaps of 4 are 224 high.
  EXPECT_EQ(menu->size(), QSize(116, 224));
}

TEST(Screens, PlaybackBar) {
  auto screen = Screen(1040, 96);
  auto* bar = new QPlaybackWnd(true, screen.get());
  bar->setGeometry(0, 8, 1040, 80);
  bar->show();
  // Lets pending show, resize and layout events run before positions are set and the track's width
  // is read.
  QTest::qWait(10);
  bar->setSliderRange(0, 999, 250, 1000);
  bar->setStartStopPosition(100, 800);
  bar->setSliderPosition(400);
  // A row of thumbnails in the track, as the playback layout builds it.
  auto* row = new QHBoxLayout(bar->track());
  row->setContentsMargins(1, 1, 1, 1);
  row->setSpacing(0);
  // As many whole 52-pixel tiles as the track holds; the row has no spacing between them.
  const int count = (bar->track()->width() + 1) / 52;
  bar->setThumbsCount(count);
  // 52 x 39 keeps the card's 4:3 shape; drawn 6 pixels down, it sits about midway in the 52-pixel
  // tile.
  QImage card = TestCard(640, 480).scaled(52, 39);
  for (int i = 0; i < count; ++i) {
    auto* t = new QLabel(bar->track());
    t->setFixedSize(52, 52);
    t->setStyleSheet("QLabel {background: transparent; border: 1px solid gray; border-radius: 1px; }");
    QImage tile(52, 52, QImage::Format_ARGB32);
    tile.fill(Qt::transparent);
    QPainter p(&tile);
    p.drawImage(0, 6, card);
    // The strip grows from tile to tile: tile 0 gets width 0 and draws nothing, and later ones
    // approach the full 52.
    p.fillRect(QRect(0, 6, i * 52 / count, 3), kOrange);  // progress through the recording
    // Painting must be finished before the tile is converted to a pixmap.
    p.end();
    t->setPixmap(QPixmap::fromImage(tile));
    row->addWidget(t, 1);
    bar->addThumb(i, t);
  }
  // Puts the knob above its siblings, since the checks below read pixels from it.
  bar->knob()->raise();
  const QImage img = Shot(screen.get(), "playbackbar");
  ASSERT_FALSE(img.isNull());
  // The knob's geometry is relative to the bar, while the capture covers the whole window, so the
  // bar's position is added.
  const QRect knob = bar->knob()->geometry().translated(bar->pos());
  EXPECT_TRUE(Near(img.pixel(knob.center().x(), knob.top() + 48), QColor(0xe0, 0xe0, 0xe0), 6));
  EXPECT_TRUE(Near(img.pixel(knob.center().x(), knob.top() + 16), QColor(0x20, 0x20, 0x20), 6));
  const QRect marker = bar->triggerMarker()->geometry().translated(bar->pos());
  EXPECT_TRUE(Near(img.pixel(marker.center()), QColor(0xCC, 0x80, 0x00), 6));
  // The range starts at 0 with the trigger at 250, so the first frame is -250; at 1000 frames per
  // second that is -0.25 s. The start mark at 100 does not alter this text.
  EXPECT_EQ(bar->startText()->text(), "-250 (-0.25 s)");
}

TEST(Screens, ViewerPlaybackBar) {
  auto screen = Screen(800, 96);
  auto* bar = new replay::QPlaybackWnd(screen.get());
  bar->setGeometry(0, 8, 800, 80);
  bar->show();
  QTest::qWait(10);
  bar->setSliderRange(0, 99, 20, 30);
  bar->setStartStopPosition(0, 99);
  bar->setSliderPosition(20);
  const QImage img = Shot(screen.get(), "playbackbar_viewer");
  ASSERT_FALSE(img.isNull());
  // Thin, antialiased text may contain hardly any pure orange, hence the wide tolerance.
  EXPECT_TRUE(AnyNear(img, bar->stopText()->geometry().translated(bar->pos()), kOrange, 60));
}

TEST(Screens, AcquisitionStrip) {
  // A fixed 250 GB makes the info text independent of the machine's disk. The cast is needed
  // because 250 << 30 does not fit an int. The source is static and outlives the strip, so the
  // last line of the test puts the real query back.
  AcquisitionWnd::setFreeSpaceSource([](const QString&) { return qint64(250) << 30; });
  auto screen = Screen(720, 64);
  auto* strip = new AcquisitionWnd(screen.get());
  strip->setGeometry(8, 8, 704, 48);
  strip->setThumbsCount(3);
  const int status[3] = {1, 0, 0};
  for (int i = 0; i < 3; ++i) {
    auto* t = new QLabel;
    t->setPixmap(QPixmap::fromImage(TestCard(640, 480).scaled(40, 30)));
    t->setAlignment(Qt::AlignCenter);
    strip->setThumb(i, t, status[i]);
  }
  strip->selectThumb(1);
  QString folder = "/";
  strip->setGeneralInfo(6144, 16384, folder);
  const QImage img = Shot(screen.get(), "acquisitionstrip");
  ASSERT_FALSE(img.isNull());
  const QPoint at(8, 8);
  // Thumbs are 48 pixels apart: the first one's coloured edge is at x = 4 in the strip and the
  // second one's at 4 + 48 = 52.
  EXPECT_TRUE(AnyNear(img, QRect(at + QPoint(4, 20), QSize(1, 8)), QColor(0, 192, 0), 40));   // saved: green
  EXPECT_TRUE(AnyNear(img, QRect(at + QPoint(52, 20), QSize(2, 8)), QColor(255, 0, 0), 40));  // selected, unsaved
  // 6144 / 1024 gives 6.000 GB. The share of 16384 is 37.5 %, shown as 37.00: the fraction is
  // dropped before formatting.
  EXPECT_TRUE(strip->infoLabel()->text().contains("6.000 GB (37.00%)"));
  EXPECT_TRUE(strip->infoLabel()->text().contains("250.00 GB"));
  AcquisitionWnd::setFreeSpaceSource([](const QString& f) { return QStorageInfo(f).bytesAvailable(); });
}

TEST(Screens, LabelsAndButtons) {
  auto screen = Screen(360, 250);
  const char* strip = "QLabel { background: #202020; border: none; }";
  const char* stripOn = "QLabel { background: #FF8000; border: none; }";
  const char* button =
      "QPushButton { color: #a0a0a0; text-align: left; padding-left: 8px; font: 14px; border: 1px solid #333333;"
      " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #303030, stop:1 #000000); }"
      "QPushButton:checked { color: #FF8000; }";
  const char* rows[] = {"Normal", "Burst", "BROC"};
  for (int i = 0; i < 3; ++i) {
    auto* r = new QLPushLabel(rows[i], screen.get());
    r->setGeometry(10, 10 + 44 * i, 200, 40);
    // The arguments are the strip's unchecked style, its checked style and the button's own style.
    r->SetCheckable(strip, stripOn, button);
    r->SetChecked(i == 1);
  }
  auto* value = new QPushLabel(screen.get());
  value->setGeometry(220, 10, 130, 60);
  value->setStyleSheet("QLabel { color: #a0a0a0; font: 14px; background: #101010; border: 1px solid #333333; }");
  value->setAlignment(Qt::AlignCenter);
  value->setText(QString::fromUtf8("<p>EXPOSURE<br/><font color=#FF8000><font size=2>1000 µs</font></p>"));
  const char* plain =
      "QPushButton { color: #a0a0a0; font: bold 13px; border: 1px solid #444444; border-radius: 4px;"
      " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #303030, stop:1 #000000); }";
  auto* nf = new QPushButtonNF("Trigger", screen.get());
  nf->setGeometry(220, 80, 130, 40);
  nf->setStyleSheet(plain);
  auto* ex = new QPushButtonEx(screen.get());
  ex->setGeometry(220, 130, 130, 40);
  ex->setText(QString::fromUtf8("Delete all\n(double tap)"));
  ex->setStyleSheet(plain);
  const QImage img = Shot(screen.get(), "labels_buttons");
  ASSERT_FALSE(img.isNull());
  // x = 13 is 3 pixels into the row, on the strip; the second row starts at 10 + 44 = 54, and 20
  // more is its middle.
  EXPECT_TRUE(Near(img.pixel(13, 54 + 20), kOrange, 4));  // checked row's strip
  EXPECT_TRUE(Near(img.pixel(13, 10 + 20), QColor(0x20, 0x20, 0x20), 4));
  EXPECT_TRUE(AnyNear(img, QRect(220, 10, 130, 60), kOrange));  // the value line
}

TEST(Screens, MessageBox) {
  zrui::MessageRequest req{"Stroval Replay", "Unable to open RAW file", zrui::kMessageError, QMessageBox::Ok,
                           QMessageBox::Ok};
  // The box has no parent to delete it, so the unique_ptr does.
  std::unique_ptr<QMessageBox> box(zrui::BuildMessageBox(nullptr, req, zrui::kReplayMessageStyle));
  // Shown without exec(), which would block here until somebody answered the box.
  box->setModal(false);
  box->show();
  QTest::qWait(10);
  // sizeHint is read after the event loop has run, so the style and layout are in effect; fixing
  // the size gives Shot a stable one to compare.
  box->setFixedSize(box->sizeHint());
  const QImage img = Shot(box.get(), "messagebox");
  ASSERT_FALSE(img.isNull());
  // The whole capture is searched, so the check does not depend on where the icon is laid out.
  EXPECT_TRUE(AnyNear(img, img.rect(), QColor(220, 40, 40), 20));  // the error icon
  // Two pixels in from the left, the sample may fall on the black background or on the grey
  // border; both are accepted.
  EXPECT_TRUE(Near(img.pixel(2, img.height() / 2), Qt::black, 10) ||
              Near(img.pixel(2, img.height() / 2), QColor(0x44, 0x44, 0x44), 10));
}

TEST(Screens, AllImages) {
  QStringList names;
  // Without the Subdirectories flag only files directly in :/res are listed.
  QDirIterator it(":/res", QDir::Files);
  while (it.hasNext()) names << it.next();
  // Sorting gives each picture a stable place on the sheet from run to run.
  names.sort();
  ASSERT_GE(names.size(), 70);
  const int cols = 10, cell = 100;
  // Rounds up so that a partly filled last row gets its space: 71 images need (71 + 9) / 10 = 8
  // rows.
  const int rows = (int(names.size()) + cols - 1) / cols;
  QImage sheet(cols * cell, rows * cell, QImage::Format_RGB32);
  sheet.fill(QColor(16, 16, 16));
  QPainter p(&sheet);
  QFont f("Arial");
  f.setPixelSize(11);
  p.setFont(f);
  for (int i = 0; i < names.size(); ++i) {
    // Fills the sheet row by row: image 23 goes to column 3 of row 2, at (300, 200).
    const QRect c((i % cols) * cell, (i / cols) * cell, cell, cell);
    QPixmap pm(names[i]);
    // An expectation, not an assertion, so one unreadable image leaves its cell without a picture
    // and the rest are still drawn.
    EXPECT_FALSE(pm.isNull()) << names[i].toStdString();
    // Large images are shrunk to fit 92 x 76; smaller ones keep their own size and are not
    // enlarged.
    const QPixmap fit = pm.width() > cell - 8 || pm.height() > cell - 24
                            ? pm.scaled(cell - 8, cell - 24, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                            : pm;
    // Centred in the upper 80 pixels of the cell, which leaves the lower 20 for the file name.
    p.drawPixmap(c.x() + (cell - fit.width()) / 2, c.y() + (cell - 20 - fit.height()) / 2, fit);
    p.setPen(QColor(150, 150, 150));
    p.drawText(QRect(c.x(), c.bottom() - 18, cell, 16), Qt::AlignCenter, QFileInfo(names[i]).fileName());
  }
  p.end();
  auto screen = Screen(sheet.width(), sheet.height());
  auto* label = new QLabel(screen.get());
  label->setPixmap(QPixmap::fromImage(sheet));
  label->setGeometry(0, 0, sheet.width(), sheet.height());
  Shot(screen.get(), "resources");
}

}  // namespace
