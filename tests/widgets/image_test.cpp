// The frame widget, the image view and the zoom column: fit and zoom arithmetic, the mapping
// to frame pixels, drag clamping and scroll indicators, and pinch zoom through test touch
// events.
#include "GuiTest.h"
#include "QImageView.h"
#include "QImageWidget.h"
#include "QZoomControl.h"

#include <gtest/gtest.h>

#include <QPointingDevice>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <vector>

namespace {

// A width x height ARGB frame: left half red, right half blue, a green pixel at (1, 1).
std::vector<uchar> Frame(int w, int h) {
  // The size_t cast comes before the multiplication, so the byte count is not computed in int.
  std::vector<uchar> f(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows follow each other without padding: pixel (2, 1) of an 8-wide frame starts at byte (1
      // * 8 + 2) * 4 = 40.
      uchar* p = &f[(size_t(y) * w + x) * 4];
      const bool left = x < w / 2;
      p[0] = left ? 0 : 255;  // blue
      p[1] = 0;
      p[2] = left ? 255 : 0;  // red
      p[3] = 255;
    }
  return f;
}

// Created on the first call and then shared, because the press, move and release of one gesture
// must come from the same device.
QPointingDevice* TouchScreen() {
  static QPointingDevice* dev = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
  return dev;
}

TEST(ImageWidget, PaintsNothingWithoutAFrame) {
  QImageWidget w;
  w.resize(64, 48);
  const QImage before = w.grab().toImage();
  // Nothing is painted: the grab shows only the (uniform) background.
  EXPECT_TRUE(zrtest::IsBlank(before));
  std::vector<uchar> f = Frame(8, 8);
  w.setImage(f.data(), 8, 8);
  EXPECT_EQ(w.getSize(), QSize(8, 8));
  EXPECT_FALSE(zrtest::IsBlank(w.grab().toImage()));
  // After a frame has been painted, a reset must also stop the painting, not just report an empty
  // size.
  w.resetImage();
  EXPECT_EQ(w.getSize(), QSize(0, 0));
  EXPECT_TRUE(zrtest::IsBlank(w.grab().toImage()));
}

TEST(ImageWidget, ScalesTheFrameAndKeepsItsOwnCopy) {
  QImageWidget w;
  w.resize(320, 240);
  std::vector<uchar> f = Frame(640, 480);
  w.setImage(f.data(), 640, 480);
  // This runs before the first grab, so a widget that kept only the pointer would paint zeros
  // instead of red and blue.
  std::fill(f.begin(), f.end(), 0);  // the caller's buffer is free again
  const QImage img = w.grab().toImage();
  ASSERT_EQ(img.size(), QSize(320, 240));
  // Half scale puts the colour change at x = 160: column 150 shows frame column 300 and 170 shows
  // 340. Staying 10 pixels off the edge keeps smoothing out of the check.
  EXPECT_EQ(QColor(img.pixel(150, 100)), QColor(255, 0, 0));  // left half of the frame
  EXPECT_EQ(QColor(img.pixel(170, 100)), QColor(0, 0, 255));  // right half, at half scale
  w.fitSizeToContent();
  EXPECT_EQ(w.size(), QSize(640, 480));
}

TEST(ImageWidget, TwoFingerDistanceGivesPercentages) {
  QImageWidget w;
  w.resize(400, 300);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QSignalSpy spy(&w, &QImageWidget::multiTouchZoom);
  // The event is sent when the temporary sequence is destroyed at the end of the statement, so
  // both points travel together. Their distance, 100, is the reference for later percentages.
  QTest::touchEvent(&w, TouchScreen()).press(0, QPoint(100, 150)).press(1, QPoint(200, 150));
  QTest::touchEvent(&w, TouchScreen()).move(0, QPoint(75, 150)).move(1, QPoint(225, 150));
  QTest::touchEvent(&w, TouchScreen()).move(0, QPoint(75, 150)).move(1, QPoint(225, 150));  // no change
  QTest::touchEvent(&w, TouchScreen()).move(0, QPoint(100, 150)).move(1, QPoint(200, 150));
  QTest::touchEvent(&w, TouchScreen()).release(0, QPoint(100, 150)).release(1, QPoint(200, 150));
  std::vector<std::pair<int, int>> got;
  for (const auto& args : spy) got.emplace_back(args[0].toInt(), args[1].toInt());
  // A press reports 194 with 0, a move 195 and the release 196. Distances of 150 and 100 over the
  // initial 100 give the percentages; the repeated move adds no entry, and the release repeats the
  // last value.
  const std::vector<std::pair<int, int>> want = {{194, 0}, {195, 150}, {195, 100}, {196, 100}};
  EXPECT_EQ(got, want);
}

// Both fingers start on one spot, so the reference distance is 0 and no ratio can be formed. The
// move is therefore silent and the release reports 0.
TEST(ImageWidget, CoincidentStartPointsEmitNoPercentage) {
  QImageWidget w;
  w.resize(200, 200);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QSignalSpy spy(&w, &QImageWidget::multiTouchZoom);
  QTest::touchEvent(&w, TouchScreen()).press(0, QPoint(50, 50)).press(1, QPoint(50, 50));
  QTest::touchEvent(&w, TouchScreen()).move(0, QPoint(40, 50)).move(1, QPoint(60, 50));
  QTest::touchEvent(&w, TouchScreen()).release(0, QPoint(40, 50)).release(1, QPoint(60, 50));
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(spy[1][0].toInt(), 196);
  EXPECT_EQ(spy[1][1].toInt(), 0);
}

// A view of the given size holding a frame of the given size.
struct ViewFixture {
  QImageView view;
  std::vector<uchar> frame;
  ViewFixture(int vw, int vh, int fw, int fh) : frame(Frame(fw, fh)) {
    view.resize(vw, vh);
    view.setImage(frame.data(), fw, fh);
    view.setImageVisible(true);
  }
};

TEST(ImageView, FitArithmetic) {
  // The width allows 400 / 1000 = 40 % and the height 300 / 500 = 60 %; the smaller wins. The
  // image is then 200 high, which leaves 50 above and below.
  ViewFixture a(400, 300, 1000, 500);
  a.view.fitToWindow();
  EXPECT_EQ(a.view.m_zoom, 40);
  EXPECT_EQ(a.view.imageWidget()->size(), QSize(400, 200));
  EXPECT_EQ(a.view.imageWidget()->pos(), QPoint(0, 50));
  // The height decides: 100 / 3000 is 3.33 %, cut to 3.
  ViewFixture b(150, 100, 4000, 3000);
  b.view.fitToWindow();
  EXPECT_EQ(b.view.m_zoom, 5);  // 3 is raised to 5
  QImageView empty;
  empty.resize(400, 300);
  empty.fitToWindow();
  EXPECT_EQ(empty.m_zoom, 100);
  // Shrunk beside a panel, then back.
  ViewFixture c(1000, 600, 800, 600);
  c.view.setZoom(200);
  // The backup must come before fitTo, which overwrites m_zoom: 544 / 800 gives 68 %, while the
  // height would allow 100 %.
  c.view.backupZoom();
  c.view.fitTo(1000 - 456, 600);
  EXPECT_EQ(c.view.m_zoom, 68);
  c.view.restoreZoom();
  EXPECT_EQ(c.view.m_zoom, 200);
  EXPECT_EQ(c.view.imageWidget()->size(), QSize(1600, 1200));
}

TEST(ImageView, ZoomSizesAndPixelMapping) {
  ViewFixture f(800, 600, 1001, 501);
  f.view.setZoom(100);
  EXPECT_EQ(f.view.imageWidget()->size(), QSize(1001, 501));
  // The odd frame size shows the rounding: 500.5 x 250.5 is cut to 500 x 250, and centring gives
  // (800 - 500) / 2 = 150 and (600 - 250) / 2 = 175.
  f.view.setZoom(50);
  EXPECT_EQ(f.view.imageWidget()->size(), QSize(500, 250));
  const QPoint origin = f.view.imageWidget()->pos();
  EXPECT_EQ(origin, QPoint(150, 175));
  EXPECT_EQ(f.view.mapToImagePixmap(origin + QPoint(100, 10)), QPoint(200, 20));
  // Nothing is clamped: 10 pixels left of the image maps to -20, so a caller must check the range
  // before reading frame pixels.
  EXPECT_EQ(f.view.mapToImagePixmap(origin - QPoint(10, 0)), QPoint(-20, 0));
}

TEST(ImageView, DeferredFitOnTheNextFrame) {
  QImageView view;
  view.resize(400, 300);
  std::vector<uchar> f = Frame(800, 600);
  // The call only notes a mode; the next setImage does the fit, here 400 / 800 = 50 %, and clears
  // the mode.
  view.setAsyncZoom(2);
  view.setImage(f.data(), 800, 600);
  EXPECT_EQ(view.m_zoom, 50);
  EXPECT_EQ(view.imageWidget()->size(), QSize(400, 300));
  // A deliberately wrong size, which would be corrected if the second frame were fitted as well.
  view.imageWidget()->resize(10, 10);
  view.setImage(f.data(), 800, 600);  // mode cleared: no geometry work
  EXPECT_EQ(view.imageWidget()->size(), QSize(32, 32));  // the widget's minimum
  // m_zoom is still 50, so the expected size would follow from a new fit and from the current zoom
  // alike.
  view.setAsyncZoom(1);
  view.setImage(f.data(), 800, 600);
  EXPECT_EQ(view.imageWidget()->size(), QSize(400, 300));
}

TEST(ImageView, DragIsClampedToTheImage) {
  ViewFixture f(800, 600, 2000, 400);
  f.view.setZoom(100);
  f.view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.view));
  QWidget* img = f.view.imageWidget();
  img->move(0, 100);
  QTest::mousePress(img, Qt::LeftButton, {}, QPoint(700, 100));
  EXPECT_TRUE(f.view.horizontalIndicator()->isVisible());
  QTest::mouseMove(img, QPoint(400, 100));
  EXPECT_EQ(img->x(), -300);
  // With the widget at -300, local -300 is -600 in the view, 1300 left of the press at 700. The
  // target of -1300 is stopped at -1200.
  QTest::mouseMove(img, QPoint(400 - 1000 + 300, 100));  // the widget moved: positions are its own
  EXPECT_EQ(img->x(), -1200);                            // 800 - 2000
  QTest::mouseMove(img, QPoint(1000 + 5000, 100));
  EXPECT_EQ(img->x(), 0);
  EXPECT_EQ(img->y(), 100);  // not taller than the view: no vertical move
  QTest::mouseRelease(img, Qt::LeftButton, {}, QPoint(100, 100));
  EXPECT_FALSE(f.view.horizontalIndicator()->isVisible());
}

TEST(ImageView, NarrowButTallImageScrollsVertically) {
  ViewFixture f(800, 600, 400, 1000);
  f.view.setZoom(100);
  f.view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.view));
  QWidget* img = f.view.imageWidget();
  EXPECT_EQ(img->pos(), QPoint(200, -200));
  QTest::mousePress(img, Qt::LeftButton, {}, QPoint(100, 500));
  EXPECT_TRUE(f.view.verticalIndicator()->isVisible());
  EXPECT_FALSE(f.view.horizontalIndicator()->isVisible());
  // The mouse goes 50 right and 50 down, but only y follows: the 400-pixel width fits the view and
  // has nothing to scroll.
  QTest::mouseMove(img, QPoint(150, 550));
  EXPECT_EQ(img->pos(), QPoint(200, -150));
  QTest::mouseRelease(img, Qt::LeftButton, {}, QPoint(150, 550));
}

TEST(ImageView, OverlayStopsTheDrag) {
  ViewFixture f(800, 600, 2000, 400);
  f.view.setZoom(100);
  f.view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.view));
  f.view.showFrame();
  EXPECT_TRUE(f.view.isFrameVisible());
  EXPECT_EQ(f.view.overlay()->geometry(), f.view.imageWidget()->geometry());
  const QPoint before = f.view.imageWidget()->pos();
  // The image is wider than the view and could be dragged, so an unchanged position shows that the
  // overlay keeps these events from it.
  QTest::mousePress(f.view.overlay(), Qt::LeftButton, {}, QPoint(300, 100));
  QTest::mouseMove(f.view.overlay(), QPoint(100, 100));
  QTest::mouseRelease(f.view.overlay(), Qt::LeftButton, {}, QPoint(100, 100));
  EXPECT_EQ(f.view.imageWidget()->pos(), before);
  f.view.hideFrame();
  EXPECT_FALSE(f.view.isFrameVisible());
}

TEST(ImageView, ScrollIndicatorGeometry) {
  ViewFixture f(800, 600, 1000, 400);
  f.view.setZoom(100);
  f.view.imageWidget()->move(-100, 100);
  // The overhang is 1000 - 800 = 200, so the bar is 800 - 200 = 600 long. With 100 of the 200
  // scrolled away, it starts halfway along the 200 left over.
  f.view.ResizeScroolBars();
  EXPECT_EQ(f.view.horizontalIndicator()->geometry(), QRect(100, 593, 600, 6));
  ViewFixture g(800, 600, 2000, 400);
  g.view.setZoom(100);
  g.view.imageWidget()->move(-600, 100);
  // The overhang of 1200 exceeds the view, so the length is held at 32. Half is scrolled away,
  // which puts the bar at (800 - 32) / 2 = 384.
  g.view.ResizeScroolBars();
  EXPECT_EQ(g.view.horizontalIndicator()->geometry(), QRect(384, 593, 32, 6));
  ViewFixture h(800, 600, 400, 1000);
  h.view.setZoom(100);
  h.view.imageWidget()->move(200, -200);
  h.view.ResizeScroolBars();
  EXPECT_EQ(h.view.verticalIndicator()->geometry(), QRect(793, 200, 6, 200));
}

TEST(ImageView, PinchPreviewsThenZooms) {
  ViewFixture f(800, 600, 400, 300);
  f.view.setZoom(100);
  f.view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.view));
  QWidget* img = f.view.imageWidget();
  ASSERT_EQ(img->size(), QSize(400, 300));
  QTest::touchEvent(img, TouchScreen()).press(0, QPoint(100, 150)).press(1, QPoint(200, 150));
  // The finger distance doubles from 100 to 200. The preview also recentres the widget, from (200,
  // 150) to (0, 0).
  QTest::touchEvent(img, TouchScreen()).move(0, QPoint(50, 150)).move(1, QPoint(250, 150));
  EXPECT_EQ(img->size(), QSize(800, 600));  // preview at 200 %
  EXPECT_EQ(f.view.m_zoom, 100);            // zoom itself unchanged
  EXPECT_EQ(img->pos(), QPoint(0, 0));
  // Only the distance counts, so the widget's move under the fingers does not matter. The release
  // turns the preview into the zoom: 100 * 200 / 100.
  QTest::touchEvent(img, TouchScreen()).release(0, QPoint(50, 150)).release(1, QPoint(250, 150));
  EXPECT_EQ(f.view.m_zoom, 200);
  EXPECT_EQ(img->size(), QSize(800, 600));
}

TEST(ImageView, PinchNeverLeavesAZeroZoom) {
  ViewFixture f(800, 600, 400, 300);
  f.view.setZoom(10);
  // These are the values the image widget emits for a pinch. 3 % of zoom 10 would truncate to 0,
  // so the lower limit of 5 must apply here as it does when fitting.
  f.view.ProcessMultiTouchZoom(194, 0);
  f.view.ProcessMultiTouchZoom(195, 3);
  f.view.ProcessMultiTouchZoom(196, 3);
  EXPECT_EQ(f.view.m_zoom, 5);
  // The mapping scales by 100 / zoom, here 20, which would be undefined at zoom 0.
  EXPECT_EQ(f.view.mapToImagePixmap(f.view.imageWidget()->pos() + QPoint(10, 10)), QPoint(200, 200));
  f.view.ProcessMultiTouchZoom(196, 0);  // an end without a pinch changes nothing
  EXPECT_EQ(f.view.m_zoom, 5);
}

TEST(ImageView, OneFingerTouchDragsLikeTheMouse) {
  ViewFixture f(800, 600, 2000, 400);
  f.view.setZoom(100);
  f.view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.view));
  QWidget* img = f.view.imageWidget();
  img->move(0, 100);
  QTest::touchEvent(img, TouchScreen()).press(0, QPoint(700, 100));
  QTest::touchEvent(img, TouchScreen()).move(0, QPoint(400, 100));
  EXPECT_EQ(img->x(), -300);
  // The widget now stands at -300, so local 700 is 400 in the view, where the last move ended.
  QTest::touchEvent(img, TouchScreen()).release(0, QPoint(700, 100));
  EXPECT_FALSE(f.view.horizontalIndicator()->isVisible());
}

TEST(ZoomControl, ButtonsSignalsAndFitLabel) {
  QZoomControl z;
  // Seven buttons at a pitch of 44 plus the top margin: 4 + 7 * 44 = 312; across, 64 + 2 * 4 = 72.
  EXPECT_EQ(z.size(), QSize(72, 312));
  const char* texts[] = {"Fit", "500%", "400%", "300%", "200%", "100%", "50%"};
  const int values[] = {-1, 500, 400, 300, 200, 100, 50};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(z.button(i)->text(), texts[i]);
    EXPECT_EQ(z.button(i)->geometry(), QRect(4, 4 + 44 * i, 64, 40));
    EXPECT_EQ(z.button(i)->isChecked(), i == 0);
  }
  EXPECT_TRUE(z.isFitToWindow());
  z.show();
  QSignalSpy spy(&z, &QZoomControl::imageZoom);
  // Runs from the last button up, so that each press, the first included, changes the selection,
  // which starts at Fit.
  for (int i = 6; i >= 0; --i) {
    QTest::mousePress(z.button(i), Qt::LeftButton);
    ASSERT_EQ(spy.count(), 7 - i);
    EXPECT_EQ(spy.last()[0].toInt(), values[i]);  // sent on press
    QTest::mouseRelease(z.button(i), Qt::LeftButton);
    for (int j = 0; j < 7; ++j) EXPECT_EQ(z.button(j)->isChecked(), j == i) << i << " " << j;
  }
  z.setZoomSelection(3);
  EXPECT_FALSE(z.isFitToWindow());
  EXPECT_TRUE(z.button(3)->isChecked());
  // Indices run from 0 to 6; 7 is ignored and leaves the selection and the checked button alone.
  z.setZoomSelection(7);
  EXPECT_EQ(z.selection(), 3);
  EXPECT_TRUE(z.button(3)->isChecked());
  EXPECT_EQ(spy.count(), 7);  // no signal from setZoomSelection
  z.setZoomFitLabel(37);
  EXPECT_EQ(z.button(0)->text(), "FIT\n37%");
}

}  // namespace
