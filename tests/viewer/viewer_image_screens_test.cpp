// The viewer's image-adjustment panels on a private Xvfb display: a colour 10-bit recording with
// all three panels beside its image, a mono recording with the image-parameter panel alone, and
// the eight-choice pixel-depth panel on its own.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <cstring>

#include "GuiTest.h"
#include "QImageView.h"
#include "QImageWidget.h"
#include "QLPushLabel.h"
#include "QPushButtonNF.h"
#include "ReplayImageCfg.h"
#include "ReplayPixDepthCfg.h"
#include "ReplayWhiteBalCfg.h"
#include "RawGen.h"
#include "SaveToFile.h"
#include "ViewerFixture.h"

using viewertest::Folder;

namespace {

const QColor kOrange(0xFF, 0x80, 0x00);

bool AnyNear(const QImage& img, const QRect& r, const QColor& c, int tol = 40) {
  const QRect in = r.intersected(img.rect());
  for (int y = in.top(); y <= in.bottom(); ++y)
    for (int x = in.left(); x <= in.right(); ++x) {
      const QColor p = img.pixelColor(x, y);
      if (std::abs(p.red() - c.red()) <= tol && std::abs(p.green() - c.green()) <= tol &&
          std::abs(p.blue() - c.blue()) <= tol)
        return true;
    }
  return false;
}

QRect In(QWidget* top, QWidget* w) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); }

_KCB_TABLE Table(const char* name, double r, double g, double b) {
  _KCB_TABLE t{};
  std::strncpy(t.name, name, sizeof t.name - 1);
  t.m[0] = r;
  t.m[4] = g;
  t.m[8] = b;
  return t;
}

}  // namespace

TEST(ViewerImageScreens, ColourRecordingWithAllPanels) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "colour", 320, 240, 6, 0, true, 10));
  auto w = viewertest::Window(f.q(), 0);
  ASSERT_EQ(w->listedCount, 1);
  // Three tables: an odd count, whose last button needs a row of its own.
  w->colorTables.SetTableCount(3);
  *w->colorTables.GroupTable(0, 0) = Table("Daylight", 1.2, 1.0, 0.8);
  *w->colorTables.GroupTable(0, 1) = Table("Tungsten", 0.7, 1.0, 1.9);
  *w->colorTables.GroupTable(0, 2) = Table("Neon", 1.1, 1.0, 1.3);
  w->OpenRawFile(0);
  ASSERT_EQ(w->openItem, 0);
  w->imageCfgButton->click();
  ASSERT_NE(w->imageCfgPanel, nullptr);
  ASSERT_NE(w->whiteBalPanel, nullptr);
  ASSERT_NE(w->pixDepthPanel, nullptr);
  w->imageCfgPanel->lutButton(1)->button()->click();
  w->whiteBalPanel->tableButton(2)->button()->click();
  const QImage img = zrtest::CaptureWindow(w.get());
  ASSERT_FALSE(img.isNull());
  EXPECT_TRUE(zrtest::SaveScreenshot("colour_all_panels", img));

  const QRect cfg = In(w.get(), w->imageCfgPanel);
  const QRect wb = In(w.get(), w->whiteBalPanel);
  const QRect pd = In(w.get(), w->pixDepthPanel);
  const QRect image = In(w.get(), w->imageView->imageWidget());
  EXPECT_FALSE(cfg.intersects(image));
  EXPECT_FALSE(wb.intersects(image));
  EXPECT_FALSE(pd.intersects(image));
  EXPECT_FALSE(wb.intersects(pd));
  EXPECT_TRUE(img.rect().contains(cfg) && img.rect().contains(wb) && img.rect().contains(pd));
  // Orange values on every row of the image panel; the last table button drawn and checked.
  for (int row = 0; row < 9; ++row)
    EXPECT_TRUE(AnyNear(img, In(w.get(), w->imageCfgPanel->valueLabel(row)), kOrange)) << row;
  const QRect last = In(w.get(), w->whiteBalPanel->tableButton(2));
  EXPECT_TRUE(wb.contains(last));
  EXPECT_TRUE(AnyNear(img, last.adjusted(10, 4, -4, -4), kOrange));  // its checked text
  EXPECT_TRUE(AnyNear(img, In(w.get(), w->whiteBalPanel->valueLabel(0)), QColor(0xCC, 0, 0)));
  EXPECT_GE(zrtest::ColourCount(img.copy(pd)), 6);
  // The arrow that closes the recording lies beside the panels, where a click reaches it, and
  // closes the recording without applying a table.
  ASSERT_TRUE(w->navLeft->isVisible());
  const QRect arrow = In(w.get(), w->navLeft);
  for (const QRect& p : {cfg, wb, pd}) EXPECT_FALSE(arrow.intersects(p));
  EXPECT_TRUE(In(w.get(), w->imageView).contains(arrow));
  EXPECT_EQ(w->childAt(arrow.center()), w->navLeft);
  QSignalSpy tables(w->whiteBalPanel, &replay::WhiteBalCfg::refreshedColorTable);
  QSignalSpy gains(w->whiteBalPanel, &replay::WhiteBalCfg::refreshedWhiteBalance);
  QTest::mouseClick(w->childAt(arrow.center()), Qt::LeftButton);
  EXPECT_EQ(w->openItem, -1);
  EXPECT_EQ(tables.count(), 0);
  EXPECT_EQ(gains.count(), 0);
  // Back on the file page the arrow is in the middle of the view's edge again.
  const QRect view = In(w.get(), w->imageView);
  EXPECT_EQ(w->navLeft->pos(), QPoint(view.left(), view.top() + (view.height() - 40) / 2));
}

TEST(ViewerImageScreens, MonoRecordingWithTheImagePanel) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "mono", 320, 240, 6, 0, false, 8));
  auto w = viewertest::Window(f.q(), 0);
  w->OpenRawFile(0);
  ASSERT_EQ(w->openItem, 0);
  w->imageCfgButton->click();
  ASSERT_NE(w->imageCfgPanel, nullptr);
  EXPECT_EQ(w->whiteBalPanel, nullptr);
  EXPECT_EQ(w->pixDepthPanel, nullptr);
  const QImage img = zrtest::CaptureWindow(w.get());
  ASSERT_FALSE(img.isNull());
  EXPECT_TRUE(zrtest::SaveScreenshot("mono_image_panel", img));
  for (int row = 1; row <= 6; ++row)
    EXPECT_TRUE(AnyNear(img, In(w.get(), w->imageCfgPanel->valueLabel(row)), kOrange)) << row;
  EXPECT_FALSE(In(w.get(), w->imageCfgPanel).intersects(In(w.get(), w->imageView->imageWidget())));
}

TEST(ViewerImageScreens, EightDepthChoices) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  QWidget top;
  top.setStyleSheet("background-color: #000000;");
  top.resize(196, 160);
  replay::_PD_CFG cfg{1, 8, 6, 0, 0, 0, 0, 0};
  auto* p = new replay::PixDepthCfg(&cfg, &top);
  p->move(10, 10);
  const QImage img = zrtest::CaptureWindow(&top);
  ASSERT_FALSE(img.isNull());
  EXPECT_TRUE(zrtest::SaveScreenshot("pixel_depth_eight", img));
  // Eight buttons side by side and below each other without overlap, all inside the panel.
  for (int i = 0; i < 8; ++i) {
    const QRect r = In(&top, p->depthButton(i));
    EXPECT_TRUE(In(&top, p).contains(r)) << i;
    for (int j = i + 1; j < 8; ++j) EXPECT_FALSE(r.intersects(In(&top, p->depthButton(j)))) << i << " " << j;
  }
  EXPECT_TRUE(AnyNear(img, In(&top, p->depthButton(6)).adjusted(10, 4, -4, -4), kOrange));
}

// A colour recording of 12 bits a sample offers all eight depths, up to 36 bits, beside its
// image, and the save panel's OUT reaches the 36 bits.
TEST(ViewerImageScreens, TwelveBitRecordingOffersItsDepths) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  Folder f;
  rawgen::Recipe r;
  r.folder = f.root + "/deep";
  r.cameraType = 22;
  r.colour = true;
  r.depth = 12;
  r.width = 320;
  r.height = 240;
  r.frameCount = 3;
  std::string why;
  ASSERT_TRUE(rawgen::Write(r, nullptr, &why)) << why;
  auto w = viewertest::Window(f.q(), 0);
  ASSERT_EQ(w->listedCount, 1);
  w->OpenRawFile(0);
  ASSERT_EQ(w->openItem, 0);
  w->imageCfgButton->click();
  ASSERT_NE(w->pixDepthPanel, nullptr);
  ASSERT_EQ(w->pixDepthPanel->count(), 8);
  QTest::qWait(50);
  const QImage img = zrtest::CaptureWindow(w.get());
  ASSERT_FALSE(img.isNull());
  EXPECT_TRUE(zrtest::SaveScreenshot("twelve_bit_panels", img));
  EXPECT_EQ(w->pixDepthPanel->depthButton(7)->button()->text(), "36 bit");
  // The selected choice is the recording's whole depth.
  EXPECT_TRUE(AnyNear(img, In(w.get(), w->pixDepthPanel->depthButton(7)->button()), kOrange));
  w->imageCfgButton->click();
  w->convertButton->click();
  ASSERT_NE(w->savePanel, nullptr);
  QTest::qWait(50);
  const QImage save = zrtest::CaptureWindow(w.get());
  EXPECT_TRUE(zrtest::SaveScreenshot("twelve_bit_save_panel", save));
  auto* out = w->savePanel->findChild<QLabel*>("OutVal");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->text().contains("36 BIT")) << out->text().toStdString();
}
