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
#include <QMutexLocker>
#include <QPushButton>
#include <QTransform>
#include <cstdlib>
#include <string>

#include "CamLabel.h"
#include "GuiTest.h"
#include "DeckFixture.h"
#include "MainWindow.h"
#include "QImageView.h"
#include "QImageWidget.h"
#include "ImageCfg.h"
#include "PixDepthCfg.h"
#include "QLPushLabel.h"
#include "QPushButtonNF.h"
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

// The live frame as the console last received it, after a few fresh images so that a change
// written to the camera has reached the picture.
QImage FreshFrame(MainWindow& w) {
  const int from = w.refreshedImages();
  if (!WaitFor([&] { return w.refreshedImages() >= from + 4; }, 20000)) return {};
  QMutexLocker lock(&w.windowMutex());
  int width = 0, height = 0;
  w.manager().GetImageSize(&width, &height);
  const uint8_t* p = w.manager().GetImagePointer();
  if (!p || width <= 0 || height <= 0) return {};
  return QImage(p, width, height, width * 4, QImage::Format_RGB32).copy();
}

double MeanGrey(const QImage& img, QRect r = {}) {
  if (r.isNull()) r = img.rect();
  double sum = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) sum += qGray(img.pixel(x, y));
  return sum / double(r.width() * r.height());
}

// The static part of the scene: the grey ramp along the top quarter, dark at the left.
QRect RampMiddle(const QImage& img) { return QRect(img.width() / 2 - 4, img.height() / 16, 8, img.height() / 16); }
QRect RampLeft(const QImage& img) { return QRect(4, img.height() / 16, 16, img.height() / 16); }
QRect RampRight(const QImage& img) { return QRect(img.width() - 20, img.height() / 16, 16, img.height() / 16); }
QRect RampAt(const QImage& img, int eighth) { return QRect(img.width() * eighth / 8 - 4, img.height() / 16, 8, img.height() / 16); }

// A monochrome and a colour sensor: each control must show on either.
class DeckPsimImage : public ::testing::TestWithParam<bool> {};

// Mean grey difference of two frames over a region (the static ramp and bars).
double GreyDifference(const QImage& a, const QImage& b, const QRect& r) {
  if (a.size() != b.size()) return 255;
  double sum = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
  return sum / double(r.width() * r.height());
}

// How far a turned frame is from the unturned one turned by 90 degrees either way, over the
// static top half of the scene.
double TurnDifference(const QImage& base, const QImage& turned) {
  const int band = base.height() / 2;
  const QImage cw = base.transformed(QTransform().rotate(90));
  const QImage ccw = base.transformed(QTransform().rotate(-90));
  return std::min(GreyDifference(cw, turned, QRect(cw.width() - band, 0, band, cw.height())),
                  GreyDifference(ccw, turned, QRect(0, 0, band, ccw.height())));
}

TEST_P(DeckPsimImage, EachImageControlChangesTheLiveFrame) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  const bool colour = GetParam();
  psim::CSimProcess sim;
  ASSERT_TRUE(sim.Start({"--bind", std::getenv("ZR_CAM_IP"), "--serial", "7654322", "--type", "18", "--ctrlfw",
                         "130", "--linkfw", "150", "--fps", "200", "--name", "ImgCam", "--roi", "640x480",
                         "--frames", "64", "--large", "1", "--color", std::string(colour ? "1" : "0")}));
  zrtest::ClearMessages();
  {
    MainWindow w;
    w.ReadGlobalSettings();
    w.resize(1016, 729);
    w.EnumerateCameras();
    ASSERT_EQ(1, w.cameraTilesCount());
    emit w.cameraTile(0)->clicked();
    ASSERT_EQ(1, w.manager().openCamerasCount()) << "open failed";
    ASSERT_TRUE(WaitFor([&] { return w.refreshedImages() >= 5; }, 20000)) << w.refreshedImages();

    // The IMAGE button opens both panels; their signals carry the operator's choices.
    w.EditImageParameters();
    ASSERT_NE(nullptr, w.imageCfg());
    ASSERT_NE(nullptr, w.pixDepthCfg());
    const QImage base = FreshFrame(w);
    ASSERT_EQ(QSize(640, 480), base.size());
    const double baseMean = MeanGrey(base), baseMid = MeanGrey(base, RampMiddle(base));
    ASSERT_LT(MeanGrey(base, RampLeft(base)) + 60, MeanGrey(base, RampRight(base))) << "no ramp to measure";

    // GAIN raises the picture's mean.
    emit w.imageCfg()->refreshedImgParam(ImageCfg::kGain, 2);
    const QImage gained = FreshFrame(w);
    EXPECT_GT(MeanGrey(gained), baseMean + 15) << "gain";
    emit w.imageCfg()->refreshedImgParam(ImageCfg::kGain, 0);

    // GAMMA below 1.0 darkens the ramp's mid-grey, above 1.0 brightens it: set with the
    // panel's - and + buttons as the operator does.
    ImageCfg* img = w.imageCfg();
    const auto gammaTo = [&](int raw) {
      for (int i = 0; i < 40 && img->rawValue(ImageCfg::kGamma) != raw; ++i)
        (img->rawValue(ImageCfg::kGamma) > raw ? img->minusButton(ImageCfg::kGamma) : img->plusButton(ImageCfg::kGamma))
            ->click();
      return img->rawValue(ImageCfg::kGamma) == raw;
    };
    ASSERT_TRUE(gammaTo(5));
    EXPECT_TRUE(img->valueLabel(ImageCfg::kGamma)->text().contains(">0.5<"));
    const double midLow = MeanGrey(FreshFrame(w), RampMiddle(base));
    ASSERT_TRUE(gammaTo(20));
    EXPECT_TRUE(img->valueLabel(ImageCfg::kGamma)->text().contains(">2.0<"));
    const double midHigh = MeanGrey(FreshFrame(w), RampMiddle(base));
    ASSERT_TRUE(gammaTo(10));
    EXPECT_LT(midLow, baseMid - 15) << "gamma 0.5: " << midLow << " against " << baseMid;
    EXPECT_GT(midHigh, baseMid + 15) << "gamma 2.0: " << midHigh << " against " << baseMid;
    const double midBack = MeanGrey(FreshFrame(w), RampMiddle(base));
    EXPECT_NEAR(baseMid, midBack, 6) << "gamma 1.0 again";

    // BRIGHTNESS lifts the ramp's mid-grey; CONTRAST spreads its ends apart.
    emit w.imageCfg()->refreshedImgParam(ImageCfg::kBrightness, 40);
    const double midBright = MeanGrey(FreshFrame(w), RampMiddle(base));
    emit w.imageCfg()->refreshedImgParam(ImageCfg::kBrightness, 25);
    EXPECT_GT(midBright, baseMid + 15) << "brightness";
    const auto spread = [](const QImage& img) { return MeanGrey(img, RampAt(img, 5)) - MeanGrey(img, RampAt(img, 3)); };
    const double baseSpread = spread(base);
    emit w.imageCfg()->refreshedImgParam(ImageCfg::kContrast, 20);
    const QImage contrasted = FreshFrame(w);
    emit w.imageCfg()->refreshedImgParam(ImageCfg::kContrast, 10);
    EXPECT_GT(spread(contrasted), baseSpread * 1.2) << "contrast: " << spread(contrasted) << " against " << baseSpread;

    if (colour) {
      // SATURATION 0 takes the colour out of the yellow bar.
      const QPoint bar(120, base.height() * 3 / 8);
      const auto chroma = [&](const QImage& img) {
        const QRgb c = img.pixel(bar);
        return std::abs(qRed(c) - qBlue(c));
      };
      ASSERT_GT(chroma(base), 60) << "no yellow bar";
      emit w.imageCfg()->refreshedImgParam(ImageCfg::kSaturation, 0);
      const QImage grey = FreshFrame(w);
      emit w.imageCfg()->refreshedImgParam(ImageCfg::kSaturation, 10);
      EXPECT_LT(chroma(grey), 20) << "saturation";
    }

    // ROT 90 turns the frame: width and height exchange and the picture turns with them.
    emit w.pixDepthCfg()->rotateButton()->clicked();
    const QImage turned = FreshFrame(w);
    EXPECT_EQ(QSize(480, 640), turned.size()) << "rotation";
    EXPECT_LT(TurnDifference(base, turned), 4) << "rotation: the picture did not turn";
    EXPECT_TRUE(zrtest::SaveScreenshot(colour ? "psim_rot90_colour" : "psim_rot90", zrtest::CaptureWindow(&w)));
    for (int i = 0; i < 3; ++i) emit w.pixDepthCfg()->rotateButton()->clicked();
    EXPECT_EQ(QSize(640, 480), FreshFrame(w).size());

    // A left-right flip mirrors the picture: the ramp's dark end goes to the right.
    emit w.pixDepthCfg()->flipRotateSelect(1, 0);
    const QImage flipped = FreshFrame(w);
    emit w.pixDepthCfg()->flipRotateSelect(0, 0);
    ASSERT_EQ(base.size(), flipped.size());
    EXPECT_NEAR(MeanGrey(base, RampLeft(base)), MeanGrey(flipped, RampRight(flipped)), 8) << "flip";
    EXPECT_NEAR(MeanGrey(base, RampRight(base)), MeanGrey(flipped, RampLeft(flipped)), 8) << "flip";

    // A shorter exposure darkens the picture.
    w.exposureDownButton()->click();
    w.exposureDownButton()->click();
    EXPECT_LT(MeanGrey(FreshFrame(w)), baseMean - 15) << "exposure";

    const QImage shot = zrtest::CaptureWindow(&w);
    EXPECT_TRUE(zrtest::SaveScreenshot(colour ? "psim_image_controls_colour" : "psim_image_controls", shot));
    zrtest::QueueAnswer(QMessageBox::Yes);
    w.close();
  }
  sim.Stop();
}

INSTANTIATE_TEST_SUITE_P(Sensors, DeckPsimImage, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Colour" : "Mono"; });

}  // namespace
