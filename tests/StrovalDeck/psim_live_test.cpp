// The console over the real driver and the P family plug-in against the simulated P camera in
// the camera side of the private network namespace pair, on a private Xvfb display: the
// camera is found and shown as a tile, opening it arms it, the worker brings its live images
// to the screen, every region of the resolution panel shows the camera's scene whether the
// display is decimated (scaled by the camera's resizer) or full, and the exit stops and closes
// it. The screens are written as PNG.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QGuiApplication>
#include <QSettings>
#include <QMessageBox>
#include <QTest>
#include <QMutexLocker>
#include <QPushButton>
#include <QTimer>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "CamLabel.h"
#include "GuiTest.h"
#include "DeckFixture.h"
#include "MainWindow.h"
#include "QImageView.h"
#include "QImageWidget.h"
#include "ImageCfg.h"
#include "KVNLut.h"
#include "LutCfg.h"
#include "PixDepthCfg.h"
#include "QLPushLabel.h"
#include "QPushButtonNF.h"
#include "TouchPad.h"
#include "QRoiControl.h"
#include "psim/PsimBars.h"
#include "psim/PsimProcess.h"
#include "psim/PsimScene.h"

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
  // Refreshes the live thread posted before the change are delivered first: on a busy machine
  // several queue up while this thread works, and counting them would take a frame read
  // before the change for a fresh one.
  QCoreApplication::sendPostedEvents();
  const int from = w.refreshedImages();
  if (!WaitFor([&] { return w.refreshedImages() >= from + 4; }, 20000)) {
    // What the window says and the last lines of the driver's trace tell why the images
    // stopped.
    std::string why = "no fresh image: status \"" + w.statusLabel()->text().toStdString() + "\", running " +
                      std::to_string(w.isRunning()) + ", refreshes " + std::to_string(w.refreshedImages() - from);
    for (const auto& m : zrtest::Messages()) why += "\n  message: " + m.request.text.toStdString();
    QFile trace(w.downloadFolder() + "/sd_trace.txt");
    if (trace.open(QIODevice::ReadOnly)) {
      const QList<QByteArray> lines = trace.readAll().split('\n');
      why += "\n  trace:";
      for (qsizetype i = std::max<qsizetype>(0, lines.size() - 60); i < lines.size(); ++i)
        why += "\n  " + lines[i].toStdString();
    }
    ADD_FAILURE() << why;
    return {};
  }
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

// How far a frame is from the expected picture over the part of it that shows the static top
// half of the scene (the mask, turned like the picture, marks that part).
double StaticDifference(const QImage& expected, const QImage& mask, const QImage& got) {
  if (expected.size() != got.size() || mask.size() != got.size()) return 255;
  double sum = 0;
  int count = 0;
  for (int y = 0; y < got.height(); ++y)
    for (int x = 0; x < got.width(); ++x)
      if (qGray(mask.pixel(x, y)) > 128) {
        sum += std::abs(qGray(expected.pixel(x, y)) - qGray(got.pixel(x, y)));
        ++count;
      }
  return count ? sum / count : 255;
}

// White over the static top half of a frame of the given size, black elsewhere.
QImage StaticMask(QSize size) {
  QImage m(size, QImage::Format_RGB32);
  m.fill(Qt::black);
  for (int y = 0; y < size.height() / 2 - 2; ++y)
    for (int x = 0; x < size.width(); ++x) m.setPixel(x, y, qRgb(255, 255, 255));
  return m;
}

// Energy of the fine detail: the mean absolute Laplacian of the grey levels over the static
// top half, away from the frame's border.
double EdgeEnergy(const QImage& img) {
  double sum = 0;
  int count = 0;
  for (int y = 2; y < img.height() / 2 - 2; ++y)
    for (int x = 2; x < img.width() - 2; ++x) {
      const int c = qGray(img.pixel(x, y));
      const int l = 4 * c - qGray(img.pixel(x - 1, y)) - qGray(img.pixel(x + 1, y)) - qGray(img.pixel(x, y - 1)) -
                    qGray(img.pixel(x, y + 1));
      sum += std::abs(l);
      ++count;
    }
  return count ? sum / count : 0;
}

// The channel (0 red, 1 green, 2 blue) that dominates the middle of colour bar k (0-7).
int DominantChannel(const QImage& img, int k) {
  const QRgb c = img.pixel(img.width() * (2 * k + 1) / 16, img.height() * 3 / 8);
  const int v[3] = {qRed(c), qGreen(c), qBlue(c)};
  return int(std::max_element(v, v + 3) - v);
}

// How far the green of the columns around the edge between the green and the magenta bar is
// from the green of the bar each column belongs to, away from the band's top and bottom.
double GreenEdgeError(const QImage& img) {
  const int edge = img.width() / 2, top = img.height() / 4 + 4, bottom = img.height() / 2 - 4;
  const int left = qGreen(img.pixel(img.width() * 7 / 16, img.height() * 3 / 8));
  const int right = qGreen(img.pixel(img.width() * 9 / 16, img.height() * 3 / 8));
  double sum = 0;
  int count = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = edge - 3; x < edge + 3; ++x) {
      sum += std::abs(qGreen(img.pixel(x, y)) - (x < edge ? left : right));
      ++count;
    }
  return sum / count;
}

// Digits typed on a panel row's keypad, as the operator taps them, then OK.
void TypeOnKeypad(ImageCfg* panel, int row, const QString& digits) {
  QTimer::singleShot(0, [digits] {
    auto* pad = qobject_cast<TouchPad*>(QApplication::activeModalWidget());
    if (!pad) return;
    QTest::mouseClick(pad->findChild<QPushButton*>("Btn_C"), Qt::LeftButton);
    for (const QChar d : digits) QTest::mouseClick(pad->findChild<QPushButton*>(QString("Btn_") + d), Qt::LeftButton);
    QTest::mouseClick(pad->findChild<QPushButton*>("Btn_OK"), Qt::LeftButton);
  });
  QTest::mouseClick(panel, Qt::LeftButton, {}, panel->valueLabel(row)->geometry().center());
}

// The way a turned frame went from the unturned one: 90 (clockwise on screen) or -90.
int TurnOf(const QImage& base, const QImage& turned) {
  const int band = base.height() / 2;
  const QImage cw = base.transformed(QTransform().rotate(90));
  const QImage ccw = base.transformed(QTransform().rotate(-90));
  return GreyDifference(cw, turned, QRect(cw.width() - band, 0, band, cw.height())) <
                 GreyDifference(ccw, turned, QRect(0, 0, band, ccw.height()))
             ? 90
             : -90;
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

    // Each further flip and turn against the unturned frame transformed here: the static top
    // half must land where the transform puts it. Three quarter turns go the way the one
    // quarter turn went, whichever way that is.
    const QTransform half = QTransform().rotate(180), three = QTransform().rotate(-TurnOf(base, turned));
    const struct {
      const char* name;
      int flip, rotation;
      QImage expected, mask;
    } turns[] = {
        {"upside down", 2, 0, base.mirrored(false, true), StaticMask(base.size()).mirrored(false, true)},
        {"both flips", 3, 0, base.mirrored(true, true), StaticMask(base.size()).mirrored(true, true)},
        {"rotation 180", 0, 2, base.transformed(half), StaticMask(base.size()).transformed(half)},
        {"rotation 270", 0, 3, base.transformed(three), StaticMask(base.size()).transformed(three)},
    };
    // The panel's flip toggles and rotation button, pressed until it shows the wanted state.
    PixDepthCfg* out = w.pixDepthCfg();
    const auto turnTo = [&](int flip, int rotation) {
      for (int axis = 0; axis < 2; ++axis)
        if ((out->config().nFlip ^ flip) & (1 << axis)) emit out->flipButton(axis)->clicked();
      for (int i = 0; i < 4 && out->config().nRotate != rotation; ++i) emit out->rotateButton()->clicked();
      return out->config().nFlip == flip && out->config().nRotate == rotation;
    };
    for (const auto& t : turns) {
      ASSERT_TRUE(turnTo(t.flip, t.rotation)) << t.name;
      const QImage got = FreshFrame(w);
      EXPECT_EQ(t.expected.size(), got.size()) << t.name;
      EXPECT_LT(StaticDifference(t.expected, t.mask, got), 4) << t.name;
      if (t.rotation == 3) {
        EXPECT_TRUE(zrtest::SaveScreenshot(colour ? "psim_rot270_colour" : "psim_rot270", zrtest::CaptureWindow(&w)));
      }
    }
    ASSERT_TRUE(turnTo(0, 0));
    ASSERT_EQ(base.size(), FreshFrame(w).size());

    // The 8-bit choices take the upper, middle or lower eight of the ten bits: the middle ones
    // double the ramp's dark levels, the lower ones make them four times as bright (each up to
    // white).
    for (const int depth : {1, 2}) {
      emit out->depthButton(depth)->clicked();
      const QImage shifted = FreshFrame(w);
      for (int e = 1; e < 4; ++e) {
        const double in = MeanGrey(base, RampAt(base, e));
        EXPECT_NEAR(std::min(255.0, in * (1 << depth)), MeanGrey(shifted, RampAt(shifted, e)), 4)
            << "depth choice " << depth << " at level " << in;
      }
    }
    emit out->depthButton(0)->clicked();
    EXPECT_NEAR(baseMid, MeanGrey(FreshFrame(w), RampMiddle(base)), 6) << "upper eight bits again";

    // SHARPEN raises the fine detail across the drawn edges and leaves flat levels alone.
    TypeOnKeypad(img, ImageCfg::kSharpen, "0");
    ASSERT_EQ(0, img->rawValue(ImageCfg::kSharpen));
    const QImage soft = FreshFrame(w);
    TypeOnKeypad(img, ImageCfg::kSharpen, "1");
    ASSERT_EQ(10, img->rawValue(ImageCfg::kSharpen));
    const QImage sharp = FreshFrame(w);
    EXPECT_TRUE(zrtest::SaveScreenshot(colour ? "psim_sharpen_colour" : "psim_sharpen", zrtest::CaptureWindow(&w)));
    TypeOnKeypad(img, ImageCfg::kSharpen, "0");
    EXPECT_GT(EdgeEnergy(sharp), EdgeEnergy(soft) * 1.3) << "sharpen: " << EdgeEnergy(sharp) << " against "
                                                          << EdgeEnergy(soft);
    EXPECT_NEAR(MeanGrey(soft, RampMiddle(soft)), MeanGrey(sharp, RampMiddle(sharp)), 4) << "sharpen";

    if (colour) {
      // HUE turned by 120 degrees moves each primary bar to another primary; greys stay.
      const int primaries[3] = {5, 3, 6};  // the red, green and blue bars
      for (int i = 0; i < 3; ++i) ASSERT_EQ(i, DominantChannel(base, primaries[i])) << "bar " << primaries[i];
      TypeOnKeypad(img, ImageCfg::kHue, "120");
      ASSERT_EQ(300, img->rawValue(ImageCfg::kHue));
      const QImage hued = FreshFrame(w);
      EXPECT_TRUE(zrtest::SaveScreenshot("psim_hue120_colour", zrtest::CaptureWindow(&w)));
      int moved[3];
      for (int i = 0; i < 3; ++i) {
        moved[i] = DominantChannel(hued, primaries[i]);
        EXPECT_NE(i, moved[i]) << "hue: bar " << primaries[i];
      }
      EXPECT_TRUE(moved[0] != moved[1] && moved[1] != moved[2] && moved[0] != moved[2]) << "hue: not a rotation";
      EXPECT_NEAR(baseMid, MeanGrey(hued, RampMiddle(hued)), 6) << "hue: grey";
      TypeOnKeypad(img, ImageCfg::kHue, "0");
      ASSERT_EQ(180, img->rawValue(ImageCfg::kHue));

      // CFA FILTER 255 switches the camera's colour interpolation off: its plain mean of the
      // neighbours smears green across the vertical edge between the green and the magenta
      // bar, where the interpolation along the edges keeps it sharp.
      const int cfa = img->rawValue(ImageCfg::kCFAFilter);
      TypeOnKeypad(img, ImageCfg::kCFAFilter, "255");
      ASSERT_EQ(255, img->rawValue(ImageCfg::kCFAFilter));
      const QImage plain = FreshFrame(w);
      EXPECT_TRUE(zrtest::SaveScreenshot("psim_cfa_off_colour", zrtest::CaptureWindow(&w)));
      TypeOnKeypad(img, ImageCfg::kCFAFilter, "64");
      ASSERT_EQ(64, img->rawValue(ImageCfg::kCFAFilter));
      const QImage interpolated = FreshFrame(w);
      TypeOnKeypad(img, ImageCfg::kCFAFilter, QString::number(cfa));
      EXPECT_GT(GreenEdgeError(plain), 3) << "interpolation off";
      EXPECT_LT(GreenEdgeError(interpolated), 1) << "interpolation on";
    }

    // LUT: the user table and each built-in curve map the ramp's levels as the panel's own
    // curve of that choice says.
    w.EditLookupTable();
    ASSERT_NE(nullptr, w.lutCfg());
    for (int k = 1; k <= 6; ++k) {
      emit w.lutCfg()->lutButton(k)->clicked();
      ASSERT_EQ(k, w.lutCfg()->selection());
      const QImage toned = FreshFrame(w);
      const uint16_t* curve = w.manager().lut(-1)->ConvertLut(k, 8, 8);
      for (int e = 1; e < 8; ++e) {
        const int in = int(MeanGrey(base, RampAt(base, e)));
        EXPECT_NEAR(curve[in], MeanGrey(toned, RampAt(toned, e)), 3) << "lut " << k << " at level " << in;
      }
      if (k == 6) {
        EXPECT_TRUE(zrtest::SaveScreenshot(colour ? "psim_lut6_colour" : "psim_lut6", zrtest::CaptureWindow(&w)));
      }
    }
    emit w.lutCfg()->lutButton(LutCfg::kNone)->clicked();
    EXPECT_NEAR(baseMid, MeanGrey(FreshFrame(w), RampMiddle(base)), 6) << "lut off";
    w.EditLookupTable();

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

// The static top half of the scene (grey ramp and colour bars) as a camera with a region of
// w x h sees it, at 8 bits a channel: grey on a monochrome sensor.
QImage SceneTop(int w, int h, bool colour) {
  QImage img(w, h / 2, QImage::Format_RGB32);
  uint16_t rgb[3];
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w; ++x) {
      psim::SceneRgb(uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h), 0, rgb);
      if (!colour) rgb[0] = rgb[1] = rgb[2] = psim::Luma(rgb);
      img.setPixel(x, y, qRgb(rgb[0] >> 2, rgb[1] >> 2, rgb[2] >> 2));
    }
  return img;
}

// Correlation of one channel (0 red, 1 green, 2 blue, 3 grey) of a frame's static top half with
// the scene's, the scene scaled to the frame's size; a band at the edges and around the edge
// between the ramp and the bars is left out. Exposure and gain move the levels, not this.
double SceneCorrelation(const QImage& frame, int regionW, int regionH, bool colour, int channel) {
  if (frame.width() < 16 || frame.height() < 16) return 0;
  const QImage scene = SceneTop(regionW, regionH, colour)
                           .scaled(frame.width(), frame.height() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const auto level = [channel](QRgb c) {
    return channel == 0 ? qRed(c) : channel == 1 ? qGreen(c) : channel == 2 ? qBlue(c) : qGray(c);
  };
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  int n = 0;
  const int band = frame.height() / 4;
  for (int y = 2; y < frame.height() / 2 - 3; ++y) {
    if (std::abs(y - band) < 3) continue;
    for (int x = 3; x < frame.width() - 3; ++x) {
      const double a = level(scene.pixel(x, y)), b = level(frame.pixel(x, y));
      sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
      ++n;
    }
  }
  const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  return va > 0 && vb > 0 ? (sab - sa * sb / n) / std::sqrt(va * vb) : 0;
}

// Every region of the resolution panel, with the display decimated and full, shows the scene:
// the frame is the region, or the region scaled to fit the live size, and its ramp and bars are
// where the camera's scene puts them. So is the whole sensor that the panel shows behind its
// frame.
TEST_P(DeckPsimImage, EveryRegionShowsTheSceneDecimatedAndFull) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  const bool colour = GetParam();
  psim::CSimProcess sim;
  ASSERT_TRUE(sim.Start({"--bind", std::getenv("ZR_CAM_IP"), "--serial", "7654323", "--type", "18", "--ctrlfw",
                         "130", "--linkfw", "150", "--fps", "200", "--name", "RoiCam", "--roi", "640x480",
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
    ASSERT_EQ(1, w.optimizeForTablet()) << "the display starts decimated";
    QKVNCameraM* cam = w.manager().camera(-1);
    const auto shows = [&](const QImage& frame, int rw, int rh, const std::string& what) {
      const int channels[2][3] = {{3, 3, 3}, {0, 1, 2}};
      for (const int c : channels[colour]) {
        const double r = SceneCorrelation(frame, rw, rh, colour, c);
        EXPECT_GT(r, 0.9) << what << " channel " << c;
        if (r <= 0.9) return false;
      }
      return true;
    };
    for (const bool decimated : {true, false}) {
      w.EditResolution();
      ASSERT_NE(nullptr, w.roiControl());
      if (w.roiControl()->isDecimated() != decimated) emit w.roiControl()->displayToggle()->clicked();
      ASSERT_EQ(decimated, w.roiControl()->isDecimated());
      const int count = w.roiControl()->resolutionCount();
      ASSERT_GE(count, 4);
      for (int i = 0; i < count; ++i) {
        if (i > 0) w.EditResolution();
        // Behind the panel the whole sensor, at the last region's scale when decimated.
        if (decimated || i == 0) {
          const QImage sensor = FreshFrame(w);
          int sw = 0, sh = 0;
          cam->GetROI(nullptr, nullptr, &sw, &sh);
          const std::string what = "whole sensor " + std::to_string(sw) + "x" + std::to_string(sh) + " shown as " +
                                   std::to_string(sensor.width()) + "x" + std::to_string(sensor.height());
          if (!shows(sensor, sw, sh, what) || (decimated && i == count - 1)) {
            EXPECT_TRUE(zrtest::SaveScreenshot(QString("psim_region_sensor_%1%2").arg(decimated ? "dec" : "full")
                                                   .arg(colour ? "_colour" : ""),
                                               zrtest::CaptureWindow(&w)));
          }
        }
        emit w.roiControl()->resolutionButton(i)->clicked();
        w.EditResolution();  // the second tap applies the choice
        int rw = 0, rh = 0;
        cam->GetROI(nullptr, nullptr, &rw, &rh);
        const QImage frame = FreshFrame(w);
        const std::string what = std::string(decimated ? "decimated " : "full ") + std::to_string(rw) + "x" +
                                 std::to_string(rh) + " shown as " + std::to_string(frame.width()) + "x" +
                                 std::to_string(frame.height());
        if (decimated) {
          EXPECT_LE(frame.width(), 1008) << what;
          EXPECT_LE(frame.height(), 512) << what;
          EXPECT_NEAR(double(frame.width()) / frame.height(), double(rw) / rh, 0.05) << what;
        } else {
          EXPECT_EQ(QSize(rw, rh), frame.size()) << what;
        }
        if (!shows(frame, rw, rh, what) || rw == 800 || rw == 1280) {
          const QString name = QString("psim_region_%1x%2_%3%4").arg(rw).arg(rh).arg(decimated ? "dec" : "full")
                                   .arg(colour ? "_colour" : "");
          EXPECT_TRUE(zrtest::SaveScreenshot(name, zrtest::CaptureWindow(&w)));
        }
      }
    }
    zrtest::QueueAnswer(QMessageBox::Yes);
    w.close();
  }
  sim.Stop();
}

// A recording at a region larger than the live size plays back as the scene, scaled down
// like the live image.
TEST_P(DeckPsimImage, ADecimatedRecordingPlaysBackTheScene) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  const bool colour = GetParam();
  psim::CSimProcess sim;
  ASSERT_TRUE(sim.Start({"--bind", std::getenv("ZR_CAM_IP"), "--serial", "7654328", "--type", "18", "--ctrlfw",
                         "130", "--linkfw", "150", "--fps", "400", "--name", "PlayCam", "--roi", "800x600",
                         "--memory-mb", "64", "--large", "1", "--color", std::string(colour ? "1" : "0")}));
  zrtest::ClearMessages();
  {
    MainWindow w;
    w.ReadGlobalSettings();
    w.resize(1016, 729);
    w.EnumerateCameras();
    ASSERT_EQ(1, w.cameraTilesCount());
    emit w.cameraTile(0)->clicked();
    ASSERT_EQ(1, w.manager().openCamerasCount()) << "open failed";
    QKVNCameraM* cam = w.manager().camera(-1);
    w.StopRestartCamera();
    cam->SetParameter(ZR_PARAM_FRAMES, 16);
    cam->SetParameter(ZR_PARAM_PRE_TRIG, 4);
    cam->SetParameter(ZR_PARAM_NOISE_RED, 0);
    w.ConfigureCamera();
    w.StopRestartCamera();
    ASSERT_TRUE(w.isRunning());
    QTest::qWait(100);
    w.TriggerRecording();
    ASSERT_TRUE(WaitFor([&] { return !w.isRunning(); }, 15000)) << "no recording end";
    ASSERT_EQ(1, w.layoutIndex()) << "not played back";
    w.ReadFrame(8, true);
    QImage frame;
    {
      QMutexLocker lock(&w.windowMutex());
      int width = 0, height = 0;
      w.manager().GetImageSize(&width, &height);
      const uint8_t* p = w.manager().GetImagePointer();
      ASSERT_TRUE(p && width > 0 && height > 0);
      frame = QImage(p, width, height, width * 4, QImage::Format_RGB32).copy();
    }
    EXPECT_LE(frame.width(), 1008);
    EXPECT_LE(frame.height(), 512);
    for (const int c : colour ? std::vector<int>{0, 1, 2} : std::vector<int>{3})
      EXPECT_GT(SceneCorrelation(frame, 800, 600, colour, c), 0.9) << "channel " << c;
    EXPECT_TRUE(zrtest::SaveScreenshot(colour ? "psim_playback_800x600_colour" : "psim_playback_800x600",
                                       zrtest::CaptureWindow(&w)));
    w.close();
  }
  sim.Stop();
}

INSTANTIATE_TEST_SUITE_P(Sensors, DeckPsimImage, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Colour" : "Mono"; });

// A camera switched off and on again comes back with its power-up settings: here the whole
// 320 x 240 region where the operator chose a smaller one. An armed camera's recording is lost
// with it: the console says the recording failed, whether it learns so from the recording's
// end or from the camera's word that it restarted, and when the operator arms again the camera
// first gets the operator's settings. In live view the console gives them to the camera as
// soon as it says it restarted. Either way the live image that follows is the scene at the
// operator's region, not the camera's frames decoded with settings it no longer has.
enum class Restarted { WhileRecording, WhileArmed, InLiveView };
struct RestartCase {
  const char* name;
  Restarted when;
};
void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class DeckPsimRestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(DeckPsimRestart, ARestartedCameraGetsTheOperatorsSettingsBeforeItIsArmedOrShownAgain) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  const Restarted when = GetParam().when;
  // 20 frames a second and 600 frames: a recording runs on for half a minute after the trigger.
  const std::vector<std::string> args = {"--bind", std::getenv("ZR_CAM_IP"), "--serial", "7654327", "--type", "18",
                                         "--ctrlfw", "130", "--linkfw", "150", "--fps", "20", "--name", "RestartCam",
                                         "--roi", "320x240", "--large", "1", "--color", "1"};
  psim::CSimProcess sim;
  ASSERT_TRUE(sim.Start(args));
  zrtest::ClearMessages();
  {
    MainWindow w;
    w.ReadGlobalSettings();
    w.resize(1016, 729);
    w.EnumerateCameras();
    ASSERT_EQ(1, w.cameraTilesCount());
    emit w.cameraTile(0)->clicked();
    ASSERT_EQ(1, w.manager().openCamerasCount()) << "open failed";
    QKVNCameraM* cam = w.manager().camera(-1);
    w.StopRestartCamera();
    ASSERT_FALSE(w.isRunning());
    int width = 192, height = 144;
    cam->SetROI(width, height);
    cam->SetParameter(ZR_PARAM_FRAMES, 600);
    cam->SetParameter(ZR_PARAM_PRE_TRIG, 4);
    w.ConfigureCamera();
    cam->GetROI(nullptr, nullptr, &width, &height);
    ASSERT_LT(width, 320);
    ASSERT_LT(height, 240);
    w.StopRestartCamera();
    ASSERT_TRUE(w.isRunning());
    ASSERT_FALSE(sim.WaitLine("ARMED frames=600", 10000).empty());
    if (when == Restarted::InLiveView) {
      w.SwitchToLiveMode(true);
      ASSERT_TRUE(w.isLive());
    }
    const QImage before = FreshFrame(w);
    ASSERT_EQ(QSize(width, height), before.size());
    ASSERT_EQ("", psim::MeasureBars(before).wrong) << "before the restart";

    if (when == Restarted::WhileRecording) w.TriggerRecording();
    sim.Kill();
    ASSERT_TRUE(sim.Start(args));
    if (when != Restarted::WhileRecording) {
      ASSERT_TRUE(sim.Send("announce REBOOTED"));
    }
    if (when != Restarted::InLiveView) {
      ASSERT_TRUE(WaitFor([&] { return !w.isRunning(); }, 60000)) << "no recording end";
      ASSERT_EQ(1, zrtest::Messages().size());
      EXPECT_EQ("The recording failed: the camera stopped answering or restarted while it recorded. Nothing was "
                "recorded.",
                zrtest::Messages()[0].request.text);
      EXPECT_TRUE(w.statusLabel()->text().endsWith("Idle")) << w.statusLabel()->text().toStdString();
      zrtest::ClearMessages();
      // A late word of the restart changes nothing more.
      QTest::qWait(300);
      EXPECT_FALSE(w.isRunning());
      w.StopRestartCamera();
      ASSERT_TRUE(w.isRunning());
      ASSERT_FALSE(sim.WaitLine("ARMED frames=600", 20000).empty()) << "not armed again";
    } else {
      // The window handles the camera's word on its own thread's events, which run meanwhile;
      // frames taken before it came are decoded with settings the camera had lost.
      ASSERT_TRUE(WaitFor([&] { return psim::MeasureBars(FreshFrame(w)).wrong.empty(); }, 20000))
          << "the live image stays wrong";
    }
    const QImage after = FreshFrame(w);
    ASSERT_EQ(QSize(width, height), after.size());
    EXPECT_EQ("", psim::MeasureBars(after).wrong) << "after the restart";
    EXPECT_LT(MeanGrey(after, RampLeft(after)) + 60, MeanGrey(after, RampRight(after))) << "no ramp";
    EXPECT_TRUE(w.statusLabel()->text().endsWith(when == Restarted::InLiveView ? "Live" : "Armed"))
        << w.statusLabel()->text().toStdString();
    EXPECT_TRUE(zrtest::Messages().empty()) << zrtest::Messages()[0].request.text.toStdString();
    EXPECT_TRUE(zrtest::SaveScreenshot(QString("psim_restart_") + GetParam().name, zrtest::CaptureWindow(&w)));
    zrtest::QueueAnswer(QMessageBox::Yes);
    w.close();
  }
  sim.Stop();
}

INSTANTIATE_TEST_SUITE_P(Restart, DeckPsimRestart,
                         ::testing::Values(RestartCase{"WhileRecording", Restarted::WhileRecording},
                                           RestartCase{"WhileArmed", Restarted::WhileArmed},
                                           RestartCase{"InLiveView", Restarted::InLiveView}),
                         [](const testing::TestParamInfo<RestartCase>& i) { return std::string(i.param.name); });

}  // namespace
