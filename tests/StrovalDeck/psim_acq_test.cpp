// The region frame over the simulated P camera's live image: the console over the real driver
// and the P family plug-in, against the simulator in the camera side of the private network
// namespace pair, on a private Xvfb display. Opening the camera, then RESOLUTION, shows the
// whole sensor with the region frame and the resolution panel; leaving applies the region.
// Leaving the armed camera without stopping it says nothing more than the question. An HD
// camera (K family) beside a P camera gets its tile and keeps its resolution when RESOLUTION
// is tapped twice.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMessageBox>
#include <QTest>
#include <QMutexLocker>
#include <cstdlib>
#include <string>
#include <vector>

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

// An HD camera (type 22, a K family camera, which answers discovery as type 10 with sub-model
// 7) beside a P camera: both get a tile, and on the HD camera RESOLUTION tapped twice without a
// choice keeps its resolution, magnification and region.
TEST(DeckPsimAcq, AnHDCameraBesideAPCameraKeepsItsResolutionWhenNothingIsChosen) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  const std::string add = std::string("ip -n ") + psim::CamNamespace() + " addr add 10.77.0.3/24 dev " +
                          std::getenv("ZR_CAM_IF") + " 2>/dev/null";
  ASSERT_EQ(0, std::system((add + " || ip -n " + psim::CamNamespace() + " addr show | grep -q 10.77.0.3").c_str()));
  psim::CSimProcess p, hd;
  ASSERT_TRUE(p.Start({"--bind", std::getenv("ZR_CAM_IP"), "--serial", "7654325", "--type", "18", "--ctrlfw", "130",
                       "--linkfw", "150", "--fps", "200", "--name", "PCam", "--roi", "640x480", "--large", "1"}));
  ASSERT_TRUE(hd.Start({"--bind", "10.77.0.3", "--serial", "7654326", "--kmode", "1", "--type", "10", "--submodel",
                        "7", "--ctrlfw", "130", "--linkfw", "150", "--fps", "200", "--name", "HdCam", "--large",
                        "1", "--mac-low", "7654326"}));
  zrtest::ClearMessages();
  {
    MainWindow w;
    w.ReadGlobalSettings();
    w.resize(1016, 729);
    w.EnumerateCameras();
    ASSERT_EQ(2, w.cameraTilesCount());
    int tile = -1;
    for (int i = 0; i < 2; ++i)
      if (w.cameraTile(i)->textLabel()->text().contains("HdCam")) tile = i;
    ASSERT_GE(tile, 0) << "no tile for the HD camera";
    EXPECT_TRUE(zrtest::SaveScreenshot("psim_hd_tiles", zrtest::CaptureWindow(&w)));
    emit w.cameraTile(tile)->clicked();
    ASSERT_EQ(1, w.manager().openCamerasCount()) << "open failed";
    QKVNCameraM* cam = w.manager().camera(0);
    ASSERT_EQ(22, cam->GetModel());
    ASSERT_TRUE(cam->IsHD());
    const auto state = [&] {
      int x = 0, y = 0, rw = 0, rh = 0;
      cam->GetROI(&x, &y, &rw, &rh);
      return std::vector<uint32_t>{cam->GetParam(ZR_PARAM_HD_ROI), cam->GetParam(ZR_PARAM_HD_ZOOM),
                                   cam->GetParam(ZR_PARAM_FREE_ROI), uint32_t(x), uint32_t(y), uint32_t(rw),
                                   uint32_t(rh)};
    };
    // From each resolution the camera starts with: RESOLUTION twice, nothing chosen.
    for (const int hdRoi : {0, 1, 2}) {
      {
        QMutexLocker lock(&w.windowMutex());
        w.manager().SetCameraHDROI(hdRoi);
        w.manager().ConfigureCameras();
      }
      const std::vector<uint32_t> before = state();
      const QString label = w.ResolutionText(int(before[5]), int(before[6]));
      emit w.resolutionLabel()->clicked();
      ASSERT_TRUE(w.isRoiMode());
      EXPECT_EQ(hdRoi, w.roiControl()->selection());
      if (hdRoi == 1) {
        EXPECT_TRUE(zrtest::SaveScreenshot("psim_hd_roi_mode", zrtest::CaptureWindow(&w)));
      }
      emit w.resolutionLabel()->clicked();
      ASSERT_FALSE(w.isRoiMode());
      EXPECT_EQ(before, state()) << "resolution " << hdRoi;
      EXPECT_EQ(label.toStdString(), w.resolutionLabel()->text().toStdString());
    }
    zrtest::QueueAnswer(QMessageBox::Yes);
    w.close();
  }
  hd.Stop();
  p.Stop();
}


}  // namespace
