// The region frame over the simulated P camera's live image: the console over the real driver
// and the P family plug-in, against the simulator in the camera side of the private network
// namespace pair, on a private Xvfb display. Opening the camera, then RESOLUTION, shows the
// whole sensor with the region frame and the resolution panel; leaving applies the region.
// Leaving the armed camera without stopping it says nothing more than the question.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMessageBox>
#include <QTest>
#include <cstdlib>

#include "CamLabel.h"
#include "GuiTest.h"
#include "DeckFixture.h"
#include "MainWindow.h"
#include "QImageView.h"
#include "QImageWidget.h"
#include "QLPushLabel.h"
#include "QPushButtonNF.h"
#include "QRoiControl.h"
#include "QRoiFrame.h"
#include "psim/PsimProcess.h"

using decktest::WaitFor;

namespace {


QRect In(QWidget* top, QWidget* w) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); }

TEST(DeckPsimAcq, RegionFrameOverTheLiveImageOfTheSimulatedCamera) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  psim::CSimProcess sim;
  ASSERT_TRUE(sim.Start({"--bind", std::getenv("ZR_CAM_IP"), "--serial", "7654322", "--type", "18", "--ctrlfw",
                         "130", "--linkfw", "150", "--fps", "200", "--name", "RoiCam", "--roi", "640x480",
                         "--frames", "64", "--large", "1"}));
  zrtest::ClearMessages();
  {
    MainWindow w;
    w.ReadGlobalSettings();
    w.resize(1016, 729);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.EnumerateCameras();
    ASSERT_EQ(1, w.cameraTilesCount());
    emit w.cameraTile(0)->clicked();
    ASSERT_EQ(1, w.manager().openCamerasCount()) << "open failed";
    ASSERT_TRUE(WaitFor([&] { return w.refreshedImages() >= 5; }, 20000)) << w.refreshedImages();

    w.EditResolution();
    ASSERT_TRUE(w.isRoiMode());
    const int before = w.refreshedImages();
    ASSERT_TRUE(WaitFor([&] { return w.refreshedImages() >= before + 5; }, 20000));
    QTest::qWait(300);
    const QImage img = zrtest::CaptureWindow(&w);
    ASSERT_FALSE(img.isNull());
    EXPECT_TRUE(zrtest::SaveScreenshot("psim_roi_mode", img));
    const QRect image = In(&w, w.imageView()->imageWidget());
    const QRect frame = In(&w, w.roiFrame());
    EXPECT_TRUE(w.roiFrame()->isVisible());
    EXPECT_TRUE(image.contains(frame)) << "frame inside the live image";
    EXPECT_TRUE(w.roiControl()->isVisible());
    EXPECT_TRUE(w.roiFrame()->label()->text().contains("[MAX: ")) << w.roiFrame()->label()->text().toStdString();
    // The live image under the frame is a picture, not one flat colour.
    EXPECT_GE(zrtest::ColourCount(img.copy(image.adjusted(4, 4, -4, -4)), 16), 8);

    // A 640 x 480 choice, applied on leaving, becomes the camera's region.
    int chosen = -1;
    for (int i = 0; i < w.roiControl()->resolutionCount(); ++i)
      if (w.roiControl()->resolutionButton(i)->button()->text() == "640 x 480") chosen = i;
    ASSERT_GE(chosen, 0);
    emit w.roiControl()->resolutionButton(chosen)->clicked();
    QTest::qWait(200);
    EXPECT_TRUE(zrtest::SaveScreenshot("psim_roi_640", zrtest::CaptureWindow(&w)));
    w.ExitRoiMode();
    int rw = 0, rh = 0;
    w.manager().camera(0)->GetROI(nullptr, nullptr, &rw, &rh);
    EXPECT_EQ(640, rw);
    EXPECT_EQ(480, rh);
    // The camera's 1 GB memory holds far more than 100 frames of 640 x 480: the recording keeps
    // its length.
    EXPECT_EQ(100u, w.manager().camera(0)->GetParam(ZR_PARAM_FRAMES));
    EXPECT_EQ("<p>RESOLUTION<br/><font color=#FF8000><font size=2>640x480</font></p>",
              w.resolutionLabel()->text().toStdString());
    ASSERT_TRUE(WaitFor([&] { return w.refreshedImages() >= before + 15; }, 20000));
    EXPECT_TRUE(zrtest::SaveScreenshot("psim_roi_applied", zrtest::CaptureWindow(&w)));
    zrtest::QueueAnswer(QMessageBox::Yes);
    w.close();
  }
  sim.Stop();
}

// Leaving the armed camera with "<" and answering No keeps it armed and says nothing more:
// nothing failed. Opening it again finds it armed.
TEST(DeckPsimAcq, LeavingTheArmedCameraWithoutStoppingItIsQuiet) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  psim::CSimProcess sim;
  ASSERT_TRUE(sim.Start({"--bind", std::getenv("ZR_CAM_IP"), "--serial", "7654324", "--type", "18", "--ctrlfw",
                         "130", "--linkfw", "150", "--fps", "200", "--name", "LeaveCam", "--roi", "640x480",
                         "--frames", "64", "--large", "1"}));
  zrtest::ClearMessages();
  {
    MainWindow w;
    w.ReadGlobalSettings();
    w.resize(1016, 729);
    w.EnumerateCameras();
    ASSERT_EQ(1, w.cameraTilesCount());
    emit w.cameraTile(0)->clicked();
    ASSERT_EQ(1, w.manager().openCamerasCount()) << "open failed";
    ASSERT_TRUE(w.isRunning());
    ASSERT_TRUE(WaitFor([&] { return w.refreshedImages() >= 5; }, 20000)) << w.refreshedImages();

    zrtest::QueueAnswer(QMessageBox::No);
    w.GotoLeft();
    ASSERT_EQ(0, w.manager().openCamerasCount());
    // A report of the closed camera that is still on its way must not come up either.
    QTest::qWait(500);
    QCoreApplication::processEvents();
    ASSERT_EQ(1, zrtest::Messages().size()) << zrtest::Messages().back().request.text.toStdString();
    EXPECT_EQ("The camera is armed. Stop the camera before exit?", zrtest::Messages()[0].request.text);
    EXPECT_FALSE(w.isRunning());
    EXPECT_EQ(1, w.cameraTilesCount());
    EXPECT_TRUE(zrtest::SaveScreenshot("psim_left_armed", zrtest::CaptureWindow(&w)));

    zrtest::ClearMessages();
    w.EnumerateCameras();
    ASSERT_EQ(1, w.cameraTilesCount());
    emit w.cameraTile(0)->clicked();
    ASSERT_EQ(1, w.manager().openCamerasCount()) << "open again failed";
    EXPECT_TRUE(w.isRunning());
    EXPECT_TRUE(w.statusLabel()->text().endsWith("Armed")) << w.statusLabel()->text().toStdString();
    for (const auto& m : zrtest::Messages())
      EXPECT_EQ(std::string::npos, m.request.text.toStdString().find("failed")) << m.request.text.toStdString();
    zrtest::QueueAnswer(QMessageBox::Yes);
    w.close();
  }
  sim.Stop();
}

}  // namespace
