// The console's image-settings panels as the operator sees them, on a private Xvfb display
// over the scripted driver: the IMAGE and output panels, the white-balance panel with the
// colour tables, the LUT panel with the User curve, the live histogram, and the white-balance
// and output panels in their fullest forms (an odd number of tables, eight depth choices with
// the video outputs). Each is captured from the display server and written as PNG.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QTest>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CamLabel.h"
#include "DeckFixture.h"
#include "GuiTest.h"
#include "HistogramDsp.h"
#include "ImageCfg.h"
#include "LutCfg.h"
#include "MainWindow.h"
#include "PixDepthCfg.h"
#include "QCurveWnd.h"
#include "QHistogramWnd.h"
#include "QLPushLabel.h"
#include "QPushButtonNF.h"
#include "WhiteBalCfg.h"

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

// The part of a window capture a child covers; it shows drawn controls, not the background.
void ExpectDrawn(const QImage& img, QWidget* top, QWidget* child, const char* what) {
  ASSERT_NE(nullptr, child) << what;
  const QRect r(child->mapTo(top, QPoint(0, 0)), child->size());
  EXPECT_TRUE(img.rect().contains(r)) << what;
  EXPECT_GE(zrtest::ColourCount(img.copy(r)), 8) << what;
}

struct ImageScreens : ::testing::Test {
  void SetUp() override {
    decktest::Cameras(1);
    zrtest::ClearMessages();
    // A colour camera with a coloured live image.
    fake::S().settings.PixDepth = 24;
    fake::S().settings.FrameBytes = 320 * 240 * 3;
    fake::S().livePattern = {0x30, 0x90, 0xC0, 0x40, 0xA0, 0xB0};
    const struct { ZR_PARAM p; uint32_t v; } values[] = {
        {ZR_PARAM_GAIN, 1},      {ZR_PARAM_SHARPEN, 3},    {ZR_PARAM_GAMMA, 12},   {ZR_PARAM_BRIGHTNESS, 30},
        {ZR_PARAM_CONTRAST, 12}, {ZR_PARAM_HUE, 170},      {ZR_PARAM_SATURATION, 11}, {ZR_PARAM_CI_THR, 128},
        {ZR_PARAM_WB_11, 0x13333}, {ZR_PARAM_WB_22, 0x10000}, {ZR_PARAM_WB_33, 0xE666}};
    for (const auto& v : values) fake::S().params[uint32_t(v.p)] = v.v;
  }
  void Open(MainWindow& w) {
    w.ReadGlobalSettings();
    w.InitColorBalanceTables(ZR_BUILD_BIN_DIR);
    w.EnumerateCameras();
    w.resize(1016, 729);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    emit w.cameraTile(0)->clicked();
    ASSERT_TRUE(WaitFor([&] { return w.refreshedImages() >= 3; }, 5000));
  }
};

TEST_F(ImageScreens, ImageAndOutputPanels) {
  MainWindow w;
  Open(w);
  w.EditImageParameters();
  ASSERT_TRUE(WaitFor([&] { return w.refreshedImages() >= 6; }, 5000));
  const QImage img = Shot(&w, "image_panels");
  ExpectDrawn(img, &w, w.imageCfg(), "image panel");
  ExpectDrawn(img, &w, w.pixDepthCfg(), "output panel");
  // The panels do not cover each other.
  EXPECT_FALSE(w.imageCfg()->geometry().intersects(w.pixDepthCfg()->geometry()));
  w.close();
}

TEST_F(ImageScreens, WhiteBalancePanelWithTheColourTables) {
  MainWindow w;
  Open(w);
  w.EditWhiteBalance();
  ASSERT_NE(nullptr, w.whiteBalCfg());
  ASSERT_GT(w.whiteBalCfg()->tableCount(), 0);
  QTest::mouseClick(w.whiteBalCfg()->tableButton(1)->button(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return w.refreshedImages() >= 6; }, 5000));
  const QImage img = Shot(&w, "white_balance_panel");
  ExpectDrawn(img, &w, w.whiteBalCfg(), "white-balance panel");
  w.close();
}

TEST_F(ImageScreens, LookUpTablePanelWithTheUserCurve) {
  MainWindow w;
  Open(w);
  w.EditLookupTable();
  ASSERT_NE(nullptr, w.lutCfg());
  QTest::mouseClick(w.lutCfg()->lutButton(LutCfg::kUser)->button(), Qt::LeftButton);
  QCurveWnd* c = w.lutCfg()->curve();
  const QPoint from = c->handleCentre(2);
  QTest::mousePress(c, Qt::LeftButton, {}, from);
  QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(0, -50)), c->mapToGlobal(QPointF(from + QPoint(0, -50))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(c, &move);
  QTest::mouseRelease(c, Qt::LeftButton, {}, from + QPoint(0, -50));
  ASSERT_TRUE(WaitFor([&] { return w.refreshedImages() >= 6; }, 5000));
  const QImage img = Shot(&w, "lut_panel");
  ExpectDrawn(img, &w, w.lutCfg(), "LUT panel");
  // The curve is drawn in orange and the handles in red.
  const QImage curve = img.copy(QRect(c->mapTo(&w, QPoint(0, 0)), c->size()));
  bool orange = false, red = false;
  for (int y = 0; y < curve.height(); ++y)
    for (int x = 0; x < curve.width(); ++x) {
      orange = orange || curve.pixelColor(x, y) == QColor(255, 128, 0);
      red = red || curve.pixelColor(x, y) == QColor(255, 0, 0);
    }
  EXPECT_TRUE(orange);
  EXPECT_TRUE(red);
  w.close();
}

TEST_F(ImageScreens, LiveHistogramInRGB) {
  MainWindow w;
  Open(w);
  w.EditHistogram();
  ASSERT_NE(nullptr, w.histogramDsp());
  QTest::mouseClick(w.histogramDsp()->choiceButton(HistogramDsp::kRGB)->button(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return w.histogramDsp()->graph()->curveCount() == 3; }, 5000));
  ASSERT_TRUE(WaitFor([&] { return w.refreshedImages() >= 8; }, 5000));
  const QImage img = Shot(&w, "histogram_panel");
  ExpectDrawn(img, &w, w.histogramDsp(), "histogram panel");
  w.close();
}

TEST_F(ImageScreens, FullestWhiteBalanceAndOutputPanels) {
  QWidget top;
  top.setStyleSheet("background-color: #181818; font-size:13px;");
  top.resize(500, 520);
  std::vector<_KCB_TABLE> tables(5);
  const char* names[5] = {"Daylight", "Tungsten", "Fluorescent", "Cloudy", "LED"};
  for (int i = 0; i < 5; ++i) {
    std::snprintf(tables[size_t(i)].name, sizeof tables[0].name, "%s", names[i]);
    const double m[9] = {1.0 + 0.1 * i, 0, 0, 0, 1, 0, 0, 0, 1.0 - 0.05 * i};
    std::memcpy(tables[size_t(i)].m, m, sizeof m);
  }
  int gains[3] = {0x13333, 0x10000, 0xCCCC};
  auto* wb = new WhiteBalCfg(gains, tables.data(), 5, 5, &top);
  wb->move(8, 8);
  _PD_CFG pd{1, 8, 7, 1, 1, 2, 1, 1};
  auto* out = new PixDepthCfg(&pd, &top);
  out->move(200, 8);
  const QImage img = Shot(&top, "fullest_wb_and_output");
  ExpectDrawn(img, &top, wb, "white-balance panel");
  ExpectDrawn(img, &top, out, "output panel");
  // The fifth table (odd count) and the lowest HDMI mode lie fully inside their panels.
  ExpectDrawn(img, &top, wb->tableButton(4), "fifth table");
  EXPECT_TRUE(wb->rect().contains(wb->tableButton(4)->geometry()));
  ExpectDrawn(img, &top, out->hdmiModeButton(5), "last HDMI mode");
  EXPECT_FALSE(out->depthButton(6)->geometry().intersects(out->flipButton(0)->geometry()));
}

}  // namespace
