// The acquisition panels as the operator sees them, on a private Xvfb display over the
// scripted driver's live image: ROI mode with the resolution panel and the region frame, the
// record-length, trigger (motion frame) and sync-input panels, and auto exposure with its
// window. Each screen is captured from the display server and written as PNG.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>
#include <functional>

#include "AutoExpCfg.h"
#include "CamLabel.h"
#include "DeckFixture.h"
#include "GuiTest.h"
#include "MainWindow.h"
#include "QImageView.h"
#include "QImageWidget.h"
#include "QLPushLabel.h"
#include "QPushButtonNF.h"
#include "QRoiControl.h"
#include "QRoiFrame.h"
#include "RecordLen.h"
#include "TriggerCfg.h"

using decktest::WaitFor;

namespace {

QImage Shot(QWidget* top, const char* name) {
  EXPECT_EQ(QGuiApplication::platformName(), "xcb");
  QTest::qWait(200);
  const QImage img = zrtest::CaptureWindow(top);
  EXPECT_FALSE(img.isNull()) << name;
  if (img.isNull()) return img;
  EXPECT_GE(zrtest::ColourCount(img), 3) << name << ": nearly blank";
  EXPECT_TRUE(zrtest::SaveScreenshot(name, img)) << name;
  return img;
}

// The widget's rectangle in the window's coordinates.
QRect In(QWidget* top, QWidget* w) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); }

struct AcqScreens : ::testing::Test {
  std::unique_ptr<MainWindow> w;
  void SetUp() override {
    decktest::Cameras(2);
    zrtest::ClearMessages();
    for (int i = 0; i < 2; ++i) {
      fake::Camera& c = fake::S().Cam(i);
      c.params[ZR_PARAM_MAX_WIDTH] = 640;
      c.params[ZR_PARAM_MAX_HEIGHT] = 480;
      c.info[ZR_INFO_ROI_STEP] = {16, 2};
      c.info[ZR_INFO_ROI_MIN] = {32, 8};
      c.params[ZR_PARAM_EXT_PERIOD] = 0;
      c.liveFill = 0x70;
    }
    fake::S().periodMin = [](const _ZR_SETTINGS* s) { return s->RoiWidth * s->RoiHeight / 20; };
  }
  void TearDown() override {
    if (w) w->worker().ExitThread();
    w.reset();
    fake::S().periodMin = nullptr;
  }
  void Open(uint32_t type, bool pair = false) {
    for (auto& it : fake::S().enumItems) it.CameraType = type;
    w = std::make_unique<MainWindow>();
    w->ReadGlobalSettings();
    w->EnumerateCameras();
    w->resize(1016, 729);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    if (pair) w->cameraTile(1)->button3D()->setChecked(true);
    emit w->cameraTile(0)->clicked();
    ASSERT_TRUE(WaitFor([&] { return w->refreshedImages() >= 3; }, 5000));
  }
};

TEST_F(AcqScreens, RegionFrameOverTheLiveImage) {
  Open(18);  // a free-ROI camera with CENTER and RESET
  w->EditResolution();
  ASSERT_TRUE(w->isRoiMode());
  ASSERT_TRUE(WaitFor([&] { return w->refreshedImages() >= 6; }, 5000));
  w->roiFrame()->setRoi(320, 240);
  const QImage img = Shot(w.get(), "acq_roi_mode");
  const QRect frame = In(w.get(), w->roiFrame());
  const QRect image = In(w.get(), w->imageView()->imageWidget());
  EXPECT_TRUE(image.contains(frame));
  EXPECT_TRUE(img.rect().contains(In(w.get(), w->roiControl())));
  // The region's label reads its size and maximum rate.
  EXPECT_EQ(QString("320x240\n[MAX: %1 fps]").arg(int(1e9 / (320 * 240 / 20) + 0.5)),
            w->roiFrame()->label()->text());
  // The frame's border is drawn over the grey image, the panel beside it.
  EXPECT_GE(zrtest::ColourCount(img.copy(frame)), 3);
  EXPECT_GE(zrtest::ColourCount(img.copy(In(w.get(), w->roiControl()))), 4);
  w->ExitRoiMode();
  Shot(w.get(), "acq_roi_applied");
}

TEST_F(AcqScreens, RecordLengthPanel) {
  Open(11);
  w->EditRecordLen();
  ASSERT_TRUE(w->recordLenPanel()->isVisible());
  const QImage img = Shot(w.get(), "acq_record_length");
  EXPECT_GE(zrtest::ColourCount(img.copy(In(w.get(), w->recordLenPanel()))), 4);
  w->EditRecordLen();
  Shot(w.get(), "acq_buffer_label");
}

TEST_F(AcqScreens, TriggerPanelWithTheMotionFrame) {
  Open(11);
  w->EditTriggerIn();
  emit w->triggerPanel()->triggerButton(4)->clicked();
  fake::S().Cam(0).liveFill = 0xB0;  // brighter: the frame turns green
  ASSERT_TRUE(WaitFor([&] { return w->mtFrame()->styleSheet().contains("rgba(0,255,0,64)"); }, 5000));
  const QImage img = Shot(w.get(), "acq_trigger_motion");
  EXPECT_GE(zrtest::ColourCount(img.copy(In(w.get(), w->triggerPanel()))), 4);
  const QRect frame = In(w.get(), w->mtFrame());
  const QColor inside = img.pixelColor(frame.center() + QPoint(frame.width() / 4, 0));
  EXPECT_GT(inside.green(), inside.red()) << "green tint over the grey image";
  emit w->triggerPanel()->triggerButton(1)->clicked();
  Shot(w.get(), "acq_trigger_edge");
}

TEST_F(AcqScreens, SyncPanelOfAPair) {
  Open(11, true);
  w->EditSyncIn();
  ASSERT_TRUE(w->syncInPanel()->isVisible());
  const QImage img = Shot(w.get(), "acq_sync_pair");
  EXPECT_GE(zrtest::ColourCount(img.copy(In(w.get(), w->syncInPanel()))), 4);
}

TEST_F(AcqScreens, AutoExposurePanelAndWindow) {
  Open(11);
  w->EditExposureAuto();
  ASSERT_TRUE(w->autoExposurePanel()->isVisible());
  const QImage img = Shot(w.get(), "acq_auto_exposure");
  EXPECT_TRUE(In(w.get(), w->imageView()->imageWidget()).contains(In(w.get(), w->aeFrame())));
  EXPECT_GE(zrtest::ColourCount(img.copy(In(w.get(), w->autoExposurePanel()))), 4);
}

// A bigger window: the open panel stays beside the image, which keeps the room made for it.
TEST_F(AcqScreens, PanelsFollowTheWindowWhenItGrows) {
  Open(18);
  struct Case { const char* shot; void (MainWindow::*toggle)(); std::function<QWidget*()> panel; bool left; };
  MainWindow* m = w.get();
  const Case cases[] = {
      {"acq_roi_mode_resized", &MainWindow::EditResolution, [m] { return (QWidget*)m->roiControl(); }, true},
      {"acq_record_length_resized", &MainWindow::EditRecordLen, [m] { return (QWidget*)m->recordLenPanel(); }, false},
  };
  for (const Case& c : cases) {
    w->resize(1016, 729);
    ASSERT_TRUE(WaitFor([&] { return w->size() == QSize(1016, 729); }, 5000));
    (w.get()->*c.toggle)();
    QWidget* p = c.panel();
    ASSERT_TRUE(p && p->isVisible()) << c.shot;
    w->resize(1280, 860);
    ASSERT_TRUE(WaitFor([&] { return w->size() == QSize(1280, 860); }, 5000)) << c.shot;
    const QImage img = Shot(w.get(), c.shot);
    const QRect panel = In(w.get(), p);
    const QRect image = In(w.get(), w->imageView()->imageWidget());
    EXPECT_TRUE(img.rect().contains(panel)) << c.shot;
    EXPECT_FALSE(panel.intersects(image)) << c.shot << ": the panel covers the image";
    // On its side of the image, at the height the anchor rule gives, 4 pixels higher.
    int ax = 0, ay = 0;
    w->ComputeAnchorPoint(c.left ? 0 : 2, p->size(), ax, ay);
    EXPECT_EQ(ay - 4, panel.top()) << c.shot;
    if (c.left) {
      EXPECT_EQ(image.left(), panel.right() + 1) << c.shot;
    } else {
      EXPECT_EQ(image.right() + 1, panel.left()) << c.shot;
    }
    EXPECT_GE(zrtest::ColourCount(img.copy(panel)), 4) << c.shot;
    (w.get()->*c.toggle)();
  }
}

}  // namespace
