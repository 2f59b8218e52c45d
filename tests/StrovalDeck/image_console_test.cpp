// The console's image settings over the scripted driver on the offscreen platform: the IMAGE
// panels and their parameter writes, white balance from a tap on the live image (and a tap
// that fails), the colour tables of colortbl.xml, look-up curves through the curve file, the
// live histogram handed from the worker to the graph, the parameter labels and the rule that
// one panel is open at a time.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "CamLabel.h"
#include "DeckFixture.h"
#include "GuiTest.h"
#include "HistogramDsp.h"
#include "ImageCfg.h"
#include "KVNLut.h"
#include "KvnColorBalance.h"
#include "LutCfg.h"
#include "MainWindow.h"
#include "PixDepthCfg.h"
#include "QCurveWnd.h"
#include "QHistogramWnd.h"
#include "QImageView.h"
#include "QImageWidget.h"
#include "QLPushLabel.h"
#include "QPushButtonNF.h"
#include "QPushLabel.h"
#include "QZoomControl.h"
#include "WhiteBalCfg.h"

using decktest::WaitFor;

namespace {

// Copies the log once and returns what was added after the first `from` lines. The start is
// clamped to the log's size, so a log that has become shorter than the remembered size gives an
// empty result instead of an iterator past the end.
std::vector<std::string> LogSince(size_t from) {
  const auto log = fake::Log();
  return std::vector<std::string>(log.begin() + long(std::min(from, log.size())), log.end());
}

// Keeps just the parameter writes, in the order they were logged, so comparing the whole vector
// checks order, number and values together. Lines of the first camera start with "set "; those of
// another camera start with "cam" and hold " set " further on, as in "cam1 set ...".
std::vector<std::string> SetsSince(size_t from) {
  std::vector<std::string> sets;
  for (const std::string& l : LogSince(from))
    if (l.rfind("set ", 0) == 0 || (l.rfind("cam", 0) == 0 && l.find(" set ") != std::string::npos)) sets.push_back(l);
  return sets;
}

// Builds the exact text of a write by the first camera, "set <number>=<value>". For the second
// camera the pair test puts "cam1 " in front of it.
std::string Set(ZR_PARAM p, uint32_t v) { return "set " + std::to_string(int(p)) + "=" + std::to_string(v); }

// Reads the value the scripted camera holds now, not the log. The index operator adds a missing
// entry as 0, so a parameter that was never written looks the same as one written as 0; where that
// matters, use count() as the pair test does.
uint32_t Param(ZR_PARAM p, int camera = 0) { return fake::S().Cam(camera).params[uint32_t(p)]; }

// Each test starts with one scripted camera, no recorded messages and no curve file. The file is
// removed both before and after, because closing a window writes the User curve and the next test
// would otherwise open its camera with it. Changes to fake::S() that a test wants the console to
// see on opening go before Open().
struct ImageConsole : ::testing::Test {
  void SetUp() override {
    decktest::Cameras(1);
    zrtest::ClearMessages();
    QFile::remove(QKVNLut::FilePath());
  }
  void TearDown() override { QFile::remove(QKVNLut::FilePath()); }

  // Opens camera 0 in a shown window and waits for live images; stopWorker leaves the log to
  // the test alone.
  void Open(MainWindow& w, bool stopWorker = true) {
    // Settings and colour tables are loaded before the camera is opened. The ASSERT macros need a
    // function that returns void, and on failure they leave only Open(), not the test that called
    // it.
    w.ReadGlobalSettings();
    w.InitColorBalanceTables(ZR_BUILD_BIN_DIR);
    w.EnumerateCameras();
    w.resize(1016, 729);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The signal is emitted directly, without a mouse event. The camera count is checked on the
    // next line with no event loop in between, so opening must be complete when the signal
    // returns.
    emit w.cameraTile(0)->clicked();
    ASSERT_EQ(1, w.manager().openCamerasCount());
    ASSERT_TRUE(WaitFor([&] { return w.refreshedImages() >= 2; }, 5000));
    // With the worker running, its driver calls could land between a remembered log size and the
    // comparison. Tests that need fresh frames, such as white balance by tap or the histogram,
    // pass false and stop the worker themselves when they need to.
    if (stopWorker) w.worker().ExitThread();
  }
};

// ---- Image parameters and output ----

TEST_F(ImageConsole, ResetIndexWritesTheNeutralSetAndCfaChoosesInterpolation) {
  // Checks which driver parameters each row index of the image panel stands for. Index -1 writes
  // seven neutral values in a fixed order, and an index with no row writes nothing. Index 7 takes
  // one value but writes two parameters: 255 gives threshold 255 with mode 0, while 128 gives
  // threshold 128 with mode 1.
  MainWindow w;
  Open(w);
  struct Case { int index, value; std::vector<std::string> sets; };
  const Case cases[] = {
      {-1, 0, {Set(ZR_PARAM_GAIN, 0), Set(ZR_PARAM_SHARPEN, 0), Set(ZR_PARAM_GAMMA, 10), Set(ZR_PARAM_BRIGHTNESS, 25),
               Set(ZR_PARAM_CONTRAST, 10), Set(ZR_PARAM_HUE, 180), Set(ZR_PARAM_SATURATION, 10)}},
      {7, 255, {Set(ZR_PARAM_CI_THR, 255), Set(ZR_PARAM_CI_MODE, 0)}},
      {7, 128, {Set(ZR_PARAM_CI_THR, 128), Set(ZR_PARAM_CI_MODE, 1)}},
      {1, 4, {Set(ZR_PARAM_SHARPEN, 4)}},
      {8, 1, {Set(ZR_PARAM_NOISE_DKCOL, 1)}},
      {9, 1, {}},  // no such row
  };
  // However many parameters a choice writes, the settings are refreshed once: the reset makes
  // seven writes and one refresh. A choice that writes nothing must not refresh either, so the
  // call count then stays where it was.
  for (const Case& c : cases) {
    const size_t from = fake::Log().size();
    const size_t configured = fake::CallsOf("ZrRefreshCameraSettings").size();
    w.SelectImgParameter(c.index, c.value);
    EXPECT_EQ(c.sets, SetsSince(from)) << c.index;
    EXPECT_EQ(c.sets.empty() ? configured : configured + 1, fake::CallsOf("ZrRefreshCameraSettings").size()) << c.index;
  }
  size_t from = fake::Log().size();
  w.SelectFlipRotate(3, 1);
  EXPECT_EQ(std::vector<std::string>({Set(ZR_PARAM_FLIP, 3), Set(ZR_PARAM_ROT_ANGLE, 1)}), SetsSince(from));
  from = fake::Log().size();
  w.SelectPixelDepth(2);
  EXPECT_EQ(std::vector<std::string>({Set(ZR_PARAM_PIX_GAIN, 2)}), SetsSince(from));
  // Only the end of the status text is compared; what stands before the depth is left open.
  EXPECT_TRUE(w.statusLabel()->text().endsWith("24 bit (lower) - Live")) << w.statusLabel()->text().toStdString();
  w.close();
}

// Gain and threshold are put into the scripted camera before the window exists, so the panel can
// show 1 and 200 only by reading them from the camera.
TEST_F(ImageConsole, ImagePanelsOpenBesideTheImageAndReadTheCameraAnew) {
  fake::S().params[ZR_PARAM_GAIN] = 1;
  fake::S().params[ZR_PARAM_CI_THR] = 200;
  MainWindow w;
  Open(w);
  w.imageButton()->click();
  ImageCfg* img = w.imageCfg();
  ASSERT_NE(nullptr, img);
  ASSERT_NE(nullptr, w.pixDepthCfg());
  EXPECT_TRUE(img->isVisible());
  EXPECT_TRUE(w.pixDepthCfg()->isVisible());
  EXPECT_TRUE(w.imageButton()->isChecked());
  EXPECT_TRUE(w.isLive());
  EXPECT_TRUE(w.imageView()->isFrameVisible());
  EXPECT_EQ(8, img->rows());  // camera 0 is a colour camera
  EXPECT_EQ(1, img->rawValue(ImageCfg::kGain));
  EXPECT_EQ(200, img->rawValue(ImageCfg::kCFAFilter));
  // The image panel right of the image, the output panel left of it, neither over the image.
  const QImageWidget* frame = w.imageView()->imageWidget();
  // The frame's position is mapped to window coordinates so that it can be compared with the
  // panels' geometry. QRect::right() is left + width - 1, so an image at x 100 and 320 wide ends
  // at 419. The checks allow a panel to share that one border column: the image panel may start at
  // 419 and the output panel may end at 100.
  const QRect image(frame->mapTo(&w, QPoint(0, 0)), frame->size());
  EXPECT_GE(img->x(), image.right() + 1 - 1);
  EXPECT_LE(w.pixDepthCfg()->geometry().right(), image.left());
  EXPECT_TRUE(w.rect().contains(img->geometry()));
  const size_t from = fake::Log().size();
  QTest::mouseClick(img->plusButton(ImageCfg::kGain), Qt::LeftButton);
  // The gain was 1, so one click on plus must give exactly one write, of 2, and no other parameter
  // may be touched.
  EXPECT_EQ(std::vector<std::string>({Set(ZR_PARAM_GAIN, 2)}), SetsSince(from));
  // Closing puts the view back; the next opening shows the camera's new value.
  w.imageButton()->click();
  // Runs the event queue before the pointer is checked, so that closing may finish through posted
  // events.
  QCoreApplication::processEvents();
  EXPECT_EQ(nullptr, w.imageCfg());
  EXPECT_FALSE(w.imageButton()->isChecked());
  EXPECT_FALSE(w.isLive());
  EXPECT_FALSE(w.imageView()->isFrameVisible());
  w.imageButton()->click();
  ASSERT_NE(nullptr, w.imageCfg());
  // The 2 comes from the click above. A panel that kept its values from the first opening would
  // show 1 here.
  EXPECT_EQ(2, w.imageCfg()->rawValue(ImageCfg::kGain));
  w.close();
}

// The camera runs at its shortest period of 1000000 ns, which is 1000 fps. Exposure mode 1 raises
// the shortest period to 2000000 ns, so the console has to write the longer period before it
// refreshes the settings, and the rate label must follow to 500 fps.
TEST_F(ImageConsole, DoubleExposureAtTheHighestRateLowersTheRateFirst) {
  fake::S().settings.PeriodNs = 1000000;  // 1000 fps
  // The shortest period doubles with a double exposure.
  fake::S().periodMin = [](const _ZR_SETTINGS* s) { return s->ExpMode == 1 ? 2000000u : 1000000u; };
  MainWindow w;
  Open(w);
  const size_t from = fake::Log().size();
  w.SelectExpMode(1);
  const std::vector<std::string> log = LogSince(from);
  // Both searches return log.end() when nothing matches, so the two ASSERTs must come before the
  // positions are compared; otherwise a missing refresh would count as a late one and the order
  // check would pass.
  const auto period = std::find(log.begin(), log.end(), Set(ZR_PARAM_PERIOD, 2000000));
  const auto refresh = std::find_if(log.begin(), log.end(),
                                    [](const std::string& l) { return l.find("ZrRefreshCameraSettings") != std::string::npos; });
  ASSERT_NE(log.end(), period);
  ASSERT_NE(log.end(), refresh);
  EXPECT_LT(period - log.begin(), refresh - log.begin());
  EXPECT_EQ("<p>RATE<br/><font color=#FF8000><font size=2>500 fps</font></p>", w.rateLabel()->text());
  fake::S().periodMin = nullptr;
  w.close();
}

// ---- White balance ----

struct WhiteBalance : ImageConsole {
  // The base set-up runs first because it creates the camera whose settings are changed here.
  // FrameBytes has to agree with PixDepth: 24 bits are 3 bytes a pixel, so 320 x 240 pixels take
  // 230400 bytes.
  void SetUp() override {
    ImageConsole::SetUp();
    // A 24-bit colour camera whose live image is blue 0x40, green 0x80, red 0x20.
    fake::S().settings.PixDepth = 24;
    fake::S().settings.FrameBytes = 320 * 240 * 3;
    fake::S().livePattern = {0x40, 0x80, 0x20};
    fake::S().params[ZR_PARAM_HUE] = 200;
    fake::S().params[ZR_PARAM_SATURATION] = 15;
    // The matrix is in 16.16 fixed point, where 65536 is 1.0: the diagonal is 2.0, 1.5 and 1.25.
    // The small values beside it are not zero, so that a test can tell whether they were cleared.
    // The loop below relies on the nine parameter numbers following one another from
    // ZR_PARAM_WB_11 row by row.
    const uint32_t m[9] = {0x20000, 5, 6, 7, 0x18000, 8, 9, 10, 0x14000};
    for (int i = 0; i < 9; ++i) fake::S().params[uint32_t(ZR_PARAM_WB_11 + i)] = m[i];
  }
  // Gives the centre in window coordinates, which is what CalculateWhiteBalance() is called with;
  // a click sent to the image widget itself uses the widget's own coordinates instead.
  static QPoint ImageCentre(MainWindow& w) {
    const QImageWidget* frame = w.imageView()->imageWidget();
    return frame->mapTo(&w, frame->rect().center());
  }
};

// The operator's way: TARGET on, then a tap on the live image; the panel stays open, and a tap
// with TARGET off measures nothing.
TEST_F(WhiteBalance, TargetThenATapOnTheImageMeasuresThere) {
  MainWindow w;
  Open(w, false);
  w.colourButton()->click();
  ASSERT_NE(nullptr, w.whiteBalCfg());
  // Open() returned after at least two images; waiting for four lets the live view go on for a
  // while with the panel open.
  ASSERT_TRUE(WaitFor([&] { return w.refreshedImages() >= 4; }, 5000));
  QWidget* image = w.imageView()->imageWidget();
  // TARGET off: the tap only closes panels, the gains stay.
  QTest::mouseClick(image, Qt::LeftButton, {}, image->rect().center());
  EXPECT_EQ(2u * 65536, Param(ZR_PARAM_WB_11));
  // The first tap is allowed to close the panel, so it is opened again only if it is gone or
  // hidden. Clicking the button without this check would close a panel that is still open.
  if (!w.whiteBalCfg() || !w.whiteBalCfg()->isVisible()) w.colourButton()->click();
  ASSERT_NE(nullptr, w.whiteBalCfg());
  QTest::mouseClick(w.whiteBalCfg()->targetButton()->button(), Qt::LeftButton);
  ASSERT_TRUE(w.whiteBalCfg()->isWHiteBalanceOn());
  QTest::mouseClick(image, Qt::LeftButton, {}, image->rect().center());
  // Each gain brings its channel up to green: red 0x80 / 0x20 = 4.0, green 1.0, blue 0x80 / 0x40 =
  // 2.0, each times 65536. The starting gains were 2.0, 1.5 and 1.25, so none of the three can
  // pass unchanged.
  EXPECT_EQ(4u * 65536, Param(ZR_PARAM_WB_11));
  EXPECT_EQ(65536u, Param(ZR_PARAM_WB_22));
  EXPECT_EQ(2u * 65536, Param(ZR_PARAM_WB_33));
  ASSERT_NE(nullptr, w.whiteBalCfg());
  EXPECT_TRUE(w.whiteBalCfg()->isVisible());
}

TEST_F(WhiteBalance, TapOnTheImageGivesTheGainsAndKeepsHueAndSaturation) {
  MainWindow w;
  Open(w, false);
  w.colourButton()->click();
  ASSERT_NE(nullptr, w.whiteBalCfg());
  EXPECT_EQ(2 * 65536, w.whiteBalCfg()->gain(0));
  ASSERT_TRUE(WaitFor([&] { return w.refreshedImages() >= 4; }, 5000));
  // The worker is stopped before the log size is taken, so the ZrSynchGrab found below belongs to
  // the measurement and not to the live view.
  w.worker().ExitThread();
  const size_t from = fake::Log().size();
  w.CalculateWhiteBalance(ImageCentre(w));
  EXPECT_TRUE(zrtest::Messages().isEmpty());
  EXPECT_EQ(4u * 65536, Param(ZR_PARAM_WB_11));
  EXPECT_EQ(65536u, Param(ZR_PARAM_WB_22));
  EXPECT_EQ(2u * 65536, Param(ZR_PARAM_WB_33));
  EXPECT_EQ(0u, Param(ZR_PARAM_WB_12));  // measured on the unit matrix
  EXPECT_EQ(200u, Param(ZR_PARAM_HUE));
  EXPECT_EQ(15u, Param(ZR_PARAM_SATURATION));
  // The measurement ran on neutral colour processing before the live read.
  const std::vector<std::string> log = LogSince(from);
  // 180 is the neutral hue, and the hue put back at the end is 200, so this search cannot hit the
  // restoring write. Together with the checks above it shows the whole course: neutral processing,
  // grab, then the operator's hue and saturation again.
  const auto neutral = std::find(log.begin(), log.end(), Set(ZR_PARAM_HUE, 180));
  const auto grab = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.find("ZrSynchGrab") != std::string::npos; });
  ASSERT_NE(log.end(), neutral);
  ASSERT_NE(log.end(), grab);
  EXPECT_LT(neutral - log.begin(), grab - log.begin());
  // The open panel must show the measured gains as well, not just the camera.
  EXPECT_EQ(4 * 65536, w.whiteBalCfg()->gain(0));
  EXPECT_EQ(2 * 65536, w.whiteBalCfg()->gain(2));
  w.close();
}

TEST_F(WhiteBalance, ATapTheCameraCannotUseKeepsTheUnitMatrixAndSaysSo) {
  MainWindow w;
  Open(w);
  w.EditWhiteBalance();
  ASSERT_NE(nullptr, w.whiteBalCfg());
  // Right of the image, where no white reference can be measured.
  const QRect view = w.imageView()->geometry();
  // The point lies two pixels inside the right edge of the image view, at half its height, and is
  // given in window coordinates.
  w.CalculateWhiteBalance(QPoint(view.right() - 2, view.center().y()));
  const uint32_t identity[9] = {65536, 0, 0, 0, 65536, 0, 0, 0, 65536};
  // A failed measurement does not bring back the old matrix of 2.0, 1.5 and 1.25: it leaves 65536
  // at indexes 0, 4 and 8 and 0 elsewhere. Hue and saturation do return to the operator's values.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(identity[i], Param(ZR_PARAM(ZR_PARAM_WB_11 + i))) << i;
  EXPECT_EQ(200u, Param(ZR_PARAM_HUE));
  EXPECT_EQ(15u, Param(ZR_PARAM_SATURATION));
  ASSERT_EQ(1, zrtest::Messages().size());
  EXPECT_EQ(2, zrtest::Messages()[0].request.kind);
  EXPECT_EQ("The white balance cannot be measured at this point. The colour gains are set to 1.0.",
            zrtest::Messages()[0].request.text);
  // The panel has to agree with the message and show 1.0 for all three colours.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(65536, w.whiteBalCfg()->gain(c)) << c;
  w.close();
}

TEST_F(WhiteBalance, ColourTablesOfTheSensorGroupFromColortbl) {
  fake::S().enumItems[0].SensorModel = 8;  // group 1
  // A second reader of the same colour tables supplies the expected names and coefficients, so the
  // test does not depend on what the tables contain, only on there being at least two.
  QKvnColorBalance file;
  ASSERT_TRUE(file.LoadFromFile(QString(ZR_BUILD_BIN_DIR) + "/../Resources"));
  ASSERT_GE(file.GetTableCount(), 2);
  file.SelectSensor(1);
  MainWindow w;
  Open(w);
  w.EditWhiteBalance();
  WhiteBalCfg* p = w.whiteBalCfg();
  ASSERT_NE(nullptr, p);
  ASSERT_EQ(file.GetTableCount(), p->tableCount());
  for (int i = 0; i < p->tableCount(); ++i)
    EXPECT_EQ(QString::fromLatin1(file.GetTable(i)->name), p->tableButton(i)->button()->text()) << i;
  EXPECT_TRUE(QRect(QPoint(0, 0), p->size()).contains(p->tableButton(p->tableCount() - 1)->geometry()));
  QTest::mouseClick(p->tableButton(1)->button(), Qt::LeftButton);
  const double* m = file.GetTable(1)->m;
  // The coefficient is scaled to 16.16 and cut off, not rounded, so 1.5 becomes 98304. It goes
  // through int first because converting a negative double straight to an unsigned type is
  // undefined; as an int, -0.25 becomes -16384 and then keeps its two's complement bits.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(uint32_t(int(m[i] * 65536)), Param(ZR_PARAM(ZR_PARAM_WB_11 + i))) << i;
  // The camera counts tables from 1 and uses 0 for none, so button 1 is table 2, and RESET below
  // gives 0.
  EXPECT_EQ(2, w.manager().camera(0)->GetColorBalanceTable());
  // RESET: no table, unit matrix.
  QTest::mouseClick(p->resetButton(), Qt::LeftButton);
  EXPECT_EQ(0, w.manager().camera(0)->GetColorBalanceTable());
  EXPECT_EQ(65536u, Param(ZR_PARAM_WB_11));
  EXPECT_EQ(0u, Param(ZR_PARAM_WB_12));
  // Reopened, the panel checks the camera's table.
  QTest::mouseClick(p->tableButton(0)->button(), Qt::LeftButton);
  // The call toggles the panel: this one closes it, the next one builds it anew. The checked
  // button must then come from the table number kept by the camera.
  w.EditWhiteBalance();
  QCoreApplication::processEvents();
  EXPECT_EQ(nullptr, w.whiteBalCfg());
  w.EditWhiteBalance();
  ASSERT_NE(nullptr, w.whiteBalCfg());
  EXPECT_TRUE(w.whiteBalCfg()->tableButton(0)->button()->isChecked());
  w.close();
}

// ---- Look-up curves ----

void Drag(QCurveWnd* c, QPoint from, QPoint to) {
  QTest::mousePress(c, Qt::LeftButton, {}, from);
  // The move event is built by hand because QTest::mouseMove() takes no button. For a move, Qt
  // reports NoButton as the causing button and the held ones separately, so the left button goes
  // into the second argument. sendEvent() delivers it at once, before the release below.
  QMouseEvent move(QEvent::MouseMove, QPointF(to), c->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(c, &move);
  QTest::mouseRelease(c, Qt::LeftButton, {}, to);
}

// The first window lives in its own block and is destroyed before the second is built, so the
// curve can reach the second session only through the file.
TEST_F(ImageConsole, UserCurveIsLoadedIntoTheCameraSavedAndReadBack) {
  const uint32_t serial = fake::S().enumItems[0].SerialNumber;
  int dragged = 0;
  {
    MainWindow w;
    Open(w);
    w.lutButton()->click();
    LutCfg* p = w.lutCfg();
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(w.lutButton()->isChecked());
    QTest::mouseClick(p->lutButton(LutCfg::kUser)->button(), Qt::LeftButton);
    EXPECT_EQ(1u, Param(ZR_PARAM_LUT));
    // An 8-bit sensor has 2^8 = 256 input values, and the table has one entry for each.
    ASSERT_EQ(256u, fake::S().lut.size());  // 8-bit sensor
    EXPECT_EQ(200, fake::S().lut[200]);     // the default User curve is straight
    // Widget coordinates grow downwards, so moving the handle up by 60 pixels raises its value. On
    // the straight curve point 2 is at 40,40, hence the check for more than 40. The exact result
    // depends on the height of the graph and is therefore read back instead of being fixed here.
    Drag(p->curve(), p->curve()->handleCentre(2), p->curve()->handleCentre(2) + QPoint(0, -60));
    dragged = w.manager().lut(0)->GetLut(1)->y[2];
    EXPECT_GT(dragged, 40);
    QKVNLut expected;
    // A copy of the default User table; only point 2 is changed before it is handed back through
    // SetUserLUT(). Converting it gives the table the camera should have received after the drag.
    _LUT_TABLE t = *expected.GetLut(1);
    t.y[2] = dragged;
    expected.SetUserLUT(&t);
    const uint16_t* table = expected.ConvertLut(1, 8, 8);
    EXPECT_EQ(std::vector<uint16_t>(table, table + 256), fake::S().lut);
    w.close();
  }
  // Closing wrote the User points under the camera's serial number.
  QFile f(QKVNLut::FilePath());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromLatin1(f.readAll());
  EXPECT_TRUE(text.startsWith("<LutTableFile>\n  <LutTable>\n")) << text.toStdString();
  EXPECT_TRUE(text.contains(QString("    <LutSerialNumber>%1</LutSerialNumber>\n").arg(serial)));
  EXPECT_TRUE(text.contains(QString("    <LutMatrixItem>40,%1</LutMatrixItem>\n").arg(dragged))) << text.toStdString();
  f.close();
  // The next session of this camera starts with that curve, in the camera and on the panel.
  fake::S().lut.clear();
  MainWindow again;
  Open(again);
  EXPECT_EQ(dragged, again.manager().lut(0)->GetLut(1)->y[2]);
  // The camera's table was emptied after the first session, so 256 entries here prove that opening
  // the camera loaded the curve without the panel being used.
  EXPECT_EQ(256u, fake::S().lut.size());
  again.EditLookupTable();
  ASSERT_NE(nullptr, again.lutCfg());
  EXPECT_TRUE(again.lutCfg()->lutButton(LutCfg::kUser)->button()->isChecked());
  EXPECT_EQ(dragged, again.lutCfg()->curve()->pointY(2));
  again.close();
}

TEST_F(ImageConsole, ASecondCurveChoiceWhileOneIsAppliedIsDropped) {
  MainWindow w;
  Open(w);
  const size_t from = fake::Log().size();
  // The queued call waits in the event queue until events are processed. The direct call for curve
  // 1 follows at once, and curve 3 must arrive while that one is being applied and be dropped. If
  // it ran only in processEvents() below, the log would also hold a write of 3.
  QMetaObject::invokeMethod(&w, "SelectLookupTable", Qt::QueuedConnection, Q_ARG(int, 3));
  w.SelectLookupTable(1);
  QCoreApplication::processEvents();
  EXPECT_EQ(std::vector<std::string>({Set(ZR_PARAM_LUT, 1)}), SetsSince(from));
  // Free again afterwards.
  w.SelectLookupTable(4);
  // The refusal must end with the call that caused it, or no further curve could be chosen.
  EXPECT_EQ(4u, Param(ZR_PARAM_LUT));
  w.close();
}

// ---- Histogram ----

TEST_F(ImageConsole, LiveHistogramReachesTheGraphOneBinOneColumn) {
  MainWindow w;
  Open(w, false);
  w.histogramButton()->click();
  HistogramDsp* h = w.histogramDsp();
  ASSERT_NE(nullptr, h);
  EXPECT_TRUE(h->isVisible());
  EXPECT_TRUE(w.histogramButton()->isChecked());
  const QWidget* bottom = w.findChild<QWidget*>("bottomPanel");
  // QRect::bottom() is the last row inside the panel, so + 1 makes the histogram end directly
  // above the bottom panel, with neither gap nor overlap.
  EXPECT_EQ(bottom->y(), h->geometry().bottom() + 1);
  EXPECT_EQ(bottom->x() + (bottom->width() - h->width()) / 2, h->x());
  QHistogramWnd* g = h->graph();
  ASSERT_TRUE(WaitFor([&] { return g->valueCount() == 256; }, 5000));
  EXPECT_EQ(1, g->curveCount());
  // Each pixel of the frame is counted once: 320 x 240 = 76800.
  EXPECT_EQ(320 * 240, g->pixelTotal());
  // Every live pixel is 0x60: one orange column at that value.
  w.worker().ExitThread();
  QCoreApplication::processEvents();
  const QImage img = g->grab().toImage();
  // These margins repeat the plot area of the graph widget: 40 left, 25 right, 24 top and 30
  // bottom. If the widget's layout changes, they have to change with it.
  const int left = 40, right = g->width() - 25, top = 24, bottom2 = g->height() - 30;
  // Maps value 0x60 (96) of 0 to 255 to a column. With a plot 256 columns wide, 96 * 256 / 255 is
  // 96 in integer arithmetic, so the bar stands at x = 40 + 96 = 136.
  const int x = left + 0x60 * (right - left + 1) / 255;
  int orangeColumns = 0;
  for (int xx = 0; xx < img.width(); ++xx) {
    bool orange = false;
    // One orange pixel is enough to count a column, so a bar that spills into its neighbour even
    // at a single height would make the count 2.
    for (int y = top; y < bottom2; ++y) orange = orange || img.pixelColor(xx, y) == QColor(255, 128, 0);
    if (orange) ++orangeColumns;
  }
  EXPECT_EQ(1, orangeColumns);
  EXPECT_EQ(QColor(255, 128, 0), img.pixelColor(x, (top + bottom2) / 2));
  // RGB from the next frame on: three curves.
  w.worker().StartThread(false, true, 20);
  QTest::mouseClick(h->choiceButton(HistogramDsp::kRGB)->button(), Qt::LeftButton);
  // The choice does not redraw the old data as three curves; they come with a later frame, so the
  // worker has to be running again and the test waits.
  ASSERT_TRUE(WaitFor([&] { return g->curveCount() == 3; }, 5000));
  // Hidden, the worker stops measuring.
  w.histogramButton()->click();
  EXPECT_FALSE(h->isVisible());
  EXPECT_FALSE(w.histogramButton()->isChecked());
  w.close();
}

// ---- Advanced settings ----

TEST_F(ImageConsole, AdvancedSettingsWriteTheSecondNoiseReductionOnlyWhereSupported) {
  // The scripted cameras are set up anew on each pass, so the capability bit is added to a fresh
  // camera. Without bit 4 of MiscCaps the second argument, 3, must not be written at all, while
  // the other three writes keep their order.
  for (bool dnr2 : {false, true}) {
    decktest::Cameras(1);
    if (dnr2) fake::S().enumItems[0].MiscCaps |= 1u << 4;
    MainWindow w;
    Open(w);
    const size_t from = fake::Log().size();
    w.SelectAdvancedCfg(2, 3, 1, 40);
    std::vector<std::string> expected = {Set(ZR_PARAM_DYNAMIC_NR, 2)};
    if (dnr2) expected.push_back(Set(ZR_PARAM_DYNAMIC_NR2, 3));
    expected.push_back(Set(ZR_PARAM_GAUSS_FLT, 1));
    expected.push_back(Set(ZR_PARAM_SHARPEN_THR, 40));
    EXPECT_EQ(expected, SetsSince(from)) << dnr2;
    // Opening the dialog closes the open panel first.
    w.EditLookupTable();
    ASSERT_NE(nullptr, w.lutCfg());
    w.EditAdvanced();
    QCoreApplication::processEvents();
    EXPECT_EQ(nullptr, w.lutCfg());
    EXPECT_NE(nullptr, w.advancedDialog());
    w.EditAdvanced();
    QCoreApplication::processEvents();
    w.close();
  }
}

// ---- A synchronised pair ----

TEST_F(ImageConsole, PairColourChangesReachTheCurrentCameraOnlyAndParametersTheSelection) {
  // This test opens its cameras itself because Open() expects exactly one. The 3D button of the
  // second tile has to be checked before the first tile is clicked; that click then opens both.
  decktest::Cameras(2);
  MainWindow w;
  w.ReadGlobalSettings();
  w.EnumerateCameras();
  w.cameraTile(1)->button3D()->setChecked(true);
  emit w.cameraTile(0)->clicked();
  ASSERT_EQ(2, w.manager().openCamerasCount());
  ASSERT_TRUE(WaitFor([&] { return w.refreshedImages() >= 2; }, 5000));
  w.worker().ExitThread();
  EXPECT_EQ("<p>SYNC-IN<br/><font color=#FF8000><font size=2>A/B Internal</font></p>",
            w.parameterLabel(4)->text().toStdString());
  size_t from = fake::Log().size();
  w.SelectColorTable(2, 0x11000, 1, 2, 3, 0x10000, 4, 5, 6, 0xE000);
  w.SelectWhiteBalance(0x12000, 0x10000, 0xF000);
  w.ResetWhiteBalance();
  // Lines of the second camera carry "cam1", so no colour write may contain it. The count below
  // makes sure the loop did not pass on an empty list.
  for (const std::string& l : SetsSince(from)) EXPECT_EQ(std::string::npos, l.find("cam1")) << l;
  EXPECT_EQ(21u, SetsSince(from).size());  // 9 + 3 + 9, all on camera A
  // Uses count() and not Param(), which would create the entry and return 0. The second camera
  // must never have been given this parameter.
  EXPECT_EQ(0u, fake::S().Cam(1).params.count(uint32_t(ZR_PARAM_WB_11)));
  // Image parameters follow CAM A / CAM B / CAM AB.
  from = fake::Log().size();
  w.SelectImgParameter(ImageCfg::kGamma, 12);
  EXPECT_EQ(std::vector<std::string>({Set(ZR_PARAM_GAMMA, 12)}), SetsSince(from));
  w.manager().SelectCamera(QKVNCameraMgr::kBoth);
  from = fake::Log().size();
  w.SelectImgParameter(ImageCfg::kGamma, 14);
  // With both cameras selected the same value goes to each, the first camera before the second.
  EXPECT_EQ(std::vector<std::string>({Set(ZR_PARAM_GAMMA, 14), "cam1 " + Set(ZR_PARAM_GAMMA, 14)}), SetsSince(from));
  w.manager().SelectCamera(QKVNCameraMgr::kCameraA);
  w.close();
}

// ---- Labels and panel coordination ----

TEST_F(ImageConsole, ParameterLabelTexts) {
  // Opening a camera starts it on internal sync.
  struct Case { uint32_t recMode, trig; const char* buffer; const char* trigger; const char* syncIn; };
  const Case cases[] = {
      {0, 2, "<p>BUFFER<br/><font color=#FF8000><font size=2>TIME:0.100s TR:0.010s</font></p>", "Switch-C",
       "Internal"},
      {2, 6, "<p>BUFFER (BROC)<br/><font color=#FF8000><font size=2>TIME:0.100s (0.050s - 0.010s)</font></p>",
       "Motion", "Internal"},
  };
  // Each pass sets up the camera and a new window. In the second case the capability bit and
  // record mode 2 together give the BROC text, where a BrocLen of 50 appears as 0.050s.
  for (const Case& c : cases) {
    decktest::Cameras(1);
    fake::S().enumItems[0].MiscCaps |= 1u << 5;  // BROC recording
    fake::S().settings.RecMode = c.recMode;
    fake::S().settings.BrocLen = 50;
    fake::S().params[ZR_PARAM_TRIGIN_CFG] = c.trig;
    MainWindow w;
    Open(w);
    EXPECT_EQ("<p>RATE<br/><font color=#FF8000><font size=2>1000 fps</font></p>", w.rateLabel()->text().toStdString());
    EXPECT_EQ("<p>RESOLUTION<br/><font color=#FF8000><font size=2>320x240</font></p>", w.parameterLabel(2)->text().toStdString());
    EXPECT_EQ(std::string(c.buffer), w.parameterLabel(3)->text().toStdString());
    EXPECT_EQ(QString("<p>SYNC-IN<br/><font color=#FF8000><font size=2>%1</font></p>").arg(c.syncIn).toStdString(),
              w.parameterLabel(4)->text().toStdString());
    EXPECT_EQ(QString("<p>TRIGGER<br/><font color=#FF8000><font size=2>%1</font></p>").arg(c.trigger).toStdString(),
              w.parameterLabel(5)->text().toStdString());
    EXPECT_TRUE(w.colourButton()->isEnabled());
    // Back to the camera tiles: plain titles, no panel left.
    w.EditLookupTable();
    // A panel is left open on purpose here: going back to the tiles must close it, clear its
    // button and take the values out of all six labels.
    w.GotoLeft();
    QCoreApplication::processEvents();
    const char* plain[6] = {"EXP", "FPS", "RESOLUTION", "BUFFER", "SYNC-IN", "TRIGGER"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(plain[i], w.parameterLabel(i)->text()) << i;
    EXPECT_EQ(nullptr, w.lutCfg());
    EXPECT_FALSE(w.lutButton()->isChecked());
  }
}

// Sensor type 0 is a monochrome camera: colour balance is disabled, and the image panel shows 5
// rows instead of the 8 of a colour camera.
TEST_F(ImageConsole, MonoCameraKeepsColourBalanceDisabled) {
  fake::S().enumItems[0].SensorType = 0;
  MainWindow w;
  Open(w);
  EXPECT_FALSE(w.colourButton()->isEnabled());
  EXPECT_TRUE(w.imageButton()->isEnabled());
  w.EditImageParameters();
  ASSERT_NE(nullptr, w.imageCfg());
  EXPECT_EQ(5, w.imageCfg()->rows());
  EXPECT_EQ("8 bit\nupper", w.pixDepthCfg()->depthButton(0)->button()->text());
  w.close();
}

// Walks through the panels in one window, since the rule concerns what opening one does to those
// already open. The event queue is run before each check that a panel is gone.
TEST_F(ImageConsole, OnePanelAtATime) {
  MainWindow w;
  Open(w);
  w.EditLookupTable();
  ASSERT_TRUE(w.lutCfg() && w.lutCfg()->isVisible());
  // IMAGE closes the LUT panel first.
  w.EditImageParameters();
  QCoreApplication::processEvents();
  EXPECT_EQ(nullptr, w.lutCfg());
  EXPECT_FALSE(w.lutButton()->isChecked());
  ASSERT_NE(nullptr, w.imageCfg());
  EXPECT_TRUE(w.imageCfg()->isVisible());
  EXPECT_TRUE(w.isLive());
  // COLOR BALANCE closes the IMAGE panels; a white-reference tap keeps it open.
  w.EditWhiteBalance();
  QCoreApplication::processEvents();
  EXPECT_EQ(nullptr, w.imageCfg());
  EXPECT_EQ(nullptr, w.pixDepthCfg());
  ASSERT_NE(nullptr, w.whiteBalCfg());
  w.HideWidgets(4);
  EXPECT_TRUE(w.whiteBalCfg()->isVisible());
  // The zoom selector, too, closes the side panel before it shows.
  w.EditZoom();
  QCoreApplication::processEvents();
  EXPECT_EQ(nullptr, w.whiteBalCfg());
  EXPECT_FALSE(w.colourButton()->isChecked());
  EXPECT_FALSE(w.isLive());
  QWidget* zoom = w.findChild<QZoomControl*>();
  ASSERT_NE(nullptr, zoom);
  EXPECT_TRUE(zoom->isVisible());
  const QWidget* bottom = w.findChild<QWidget*>("bottomPanel");
  EXPECT_LT(zoom->geometry().bottom(), bottom->y());
  // Any panel opening hides the selector.
  w.EditHistogram();
  w.EditLookupTable();
  // The pointer found above is still used here, so the selector must be hidden and not deleted.
  EXPECT_FALSE(zoom->isVisible());
  EXPECT_TRUE(w.histogramDsp()->isVisible());  // the histogram is not a side panel
  w.close();
}

}  // namespace
