// The console over the real driver and the P family plug-in against the simulated P camera in
// the camera side of the private network namespace pair, on a private Xvfb display: the
// camera is found and shown as a tile, opening it arms it, the worker brings its live images
// to the screen, and the exit stops and closes it. The screens are written as PNG.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QMessageBox>
#include <QTest>
#include <cstdlib>
#include <string>

#include "CamLabel.h"
#include "GuiTest.h"
#include "DeckFixture.h"
#include "MainWindow.h"
#include "QImageView.h"
#include "QImageWidget.h"
#include "psim/PsimProcess.h"

using decktest::WaitFor;

namespace {


TEST(DeckPsim, FindsOpensAndShowsLiveImagesOfTheSimulatedCamera) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  psim::CSimProcess sim;
  ASSERT_TRUE(sim.Start({"--bind", std::getenv("ZR_CAM_IP"), "--serial", "7654321", "--type", "18", "--ctrlfw",
                         "130", "--linkfw", "150", "--fps", "200", "--name", "DeckCam", "--roi", "640x480",
                         "--frames", "64", "--large", "1"}));
  zrtest::ClearMessages();
  QSettings("KVN", "HX").setValue("Settings/Trace", 1);
  QString folder;
  {
    MainWindow w;
    w.ReadGlobalSettings();
    folder = w.downloadFolder();
    w.resize(1016, 729);
    w.EnumerateCameras();
    ASSERT_EQ(1, w.cameraTilesCount());
    const QImage tiles = zrtest::CaptureWindow(&w);
    EXPECT_TRUE(zrtest::SaveScreenshot("psim_tiles", tiles));
    EXPECT_TRUE(w.cameraTile(0)->textLabel()->text().contains("DeckCam"));

    emit w.cameraTile(0)->clicked();
    ASSERT_EQ(1, w.manager().openCamerasCount()) << "open failed";
    EXPECT_TRUE(w.isRunning());
    EXPECT_TRUE(w.statusLabel()->text().endsWith("Armed")) << w.statusLabel()->text().toStdString();
    ASSERT_TRUE(WaitFor([&] { return w.refreshedImages() >= 10; }, 20000)) << w.refreshedImages();
    QTest::qWait(300);
    const QImage live = zrtest::CaptureWindow(&w);
    ASSERT_FALSE(live.isNull());
    EXPECT_TRUE(zrtest::SaveScreenshot("psim_live", live));
    // The image area holds a picture, not one flat colour.
    QWidget* frame = w.imageView()->imageWidget();
    const QRect r(frame->mapTo(&w, QPoint(0, 0)), frame->size());
    ASSERT_GT(r.width(), 100);
    EXPECT_GE(zrtest::ColourCount(live.copy(r.adjusted(4, 4, -4, -4)), 16), 8);

    // Exit with the armed camera: the question, Yes stops the camera, then it is closed.
    zrtest::QueueAnswer(QMessageBox::Yes);
    w.close();
    ASSERT_EQ(1, zrtest::Messages().size());
    EXPECT_EQ("The camera is armed. Stop the camera before exit?", zrtest::Messages()[0].request.text);
    EXPECT_EQ(0, w.manager().openCamerasCount());
  }
  sim.Stop();
  // With the trace on, the driver wrote its trace into the download folder.
  EXPECT_GT(QFileInfo(folder + "/sd_trace.txt").size(), 0) << folder.toStdString();
}

}  // namespace
