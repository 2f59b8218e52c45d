// The console's recording cycle as the operator sees it, on a private Xvfb display over the
// scripted camera pair: the live layout of the armed pair, the playback layout with its frame
// and recording thumbnails after a recording, and the combined A/B view with its panel.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include "AcquisitionWnd.h"
#include "CamLabel.h"
#include "Config3D.h"
#include "CycleFixture.h"
#include "GuiTest.h"
#include "MainWindow.h"
#include "QImageView.h"
#include "QImageWidget.h"
#include "QPlaybackWnd.h"
#include "QPushButtonNF.h"

using decktest::WaitFor;

namespace {

QImage Shot(QWidget* top, const char* name) {
  EXPECT_EQ(QGuiApplication::platformName(), "xcb");
  const QImage img = zrtest::CaptureWindow(top);
  EXPECT_FALSE(img.isNull()) << name;
  if (img.isNull()) return img;
  EXPECT_GE(zrtest::ColourCount(img), 3) << name << ": nearly blank";
  EXPECT_TRUE(zrtest::SaveScreenshot(name, img)) << name;
  return img;
}

QRect In(QWidget* top, QWidget* w) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); }

TEST(CycleScreens, LivePlaybackAndCombinedViews) {
  cycletest::Prepare(2, true);  // a matched pair: the composition needs equal images
  for (int i = 0; i < 2; ++i) fake::S().Cam(i).endOnTrigger = false;
  zrtest::ClearMessages();
  MainWindow w;
  w.ReadGlobalSettings();
  w.resize(1016, 729);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.EnumerateCameras();
  w.cameraTile(1)->button3D()->setChecked(true);
  emit w.cameraTile(0)->clicked();
  ASSERT_EQ(2, w.manager().openCamerasCount());
  ASSERT_TRUE(WaitFor([&] { return w.refreshedImages() >= 5; }, 5000));

  // Live layout of the armed pair: parameter labels, CAM A/B/AB, trigger and pause.
  const QImage live = Shot(&w, "cycle_live_layout");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(live.rect().contains(In(&w, w.cameraButton(i)))) << i;
  EXPECT_GE(zrtest::ColourCount(live.copy(In(&w, w.triggerButton()))), 4);

  // A recording: the pair ends, playback with its thumbnails.
  w.TriggerRecording();
  fake::EndRecording(0);
  fake::EndRecording(1);
  fake::Drain();
  ASSERT_TRUE(WaitFor([&] { return w.layoutIndex() == 1; }, 5000));
  QTest::qWait(100);
  const QImage pb = Shot(&w, "cycle_playback_layout");
  QPlaybackWnd* bar = w.playbackBar();
  ASSERT_GE(bar->thumbsCount(), 10);
  // The thumbnail row carries the ramps: many grey levels on the bar's track.
  EXPECT_GE(zrtest::ColourCount(pb.copy(In(&w, bar->track())), 64), 16);
  ASSERT_NE(nullptr, w.acquisitionStrip()->thumbnail(0));
  const QRect strip = In(&w, w.acquisitionStrip()->thumbnail(0));
  EXPECT_GE(zrtest::ColourCount(pb.copy(strip)), 6);

  // The combined view, side by side, with its panel left of the image.
  w.EditViewAB();
  ASSERT_NE(nullptr, w.abViewPanel());
  QTest::mouseClick(w.abViewPanel()->button(8), Qt::LeftButton);
  QTest::qWait(100);
  const QImage ab = Shot(&w, "cycle_ab_side_by_side");
  EXPECT_EQ(2, w.manager().GetSelection());
  EXPECT_TRUE(w.abViewPanel()->isVisible());
  int cw = 0, ch = 0;
  w.manager().GetImageSize(&cw, &ch);
  EXPECT_EQ(640, cw);  // two 320-pixel images side by side
  EXPECT_GE(zrtest::ColourCount(ab.copy(In(&w, w.abViewPanel()))), 4);
  zrtest::QueueAnswer(QMessageBox::Yes);
  w.close();
}

}  // namespace
