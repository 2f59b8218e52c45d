// The console's acquisition settings over the scripted two-camera driver on the offscreen
// platform, as the panels and buttons drive them: the rate table and its cap, type 11 in ROI
// mode, half stops and the exposure keypad in every unit, out-of-range values fitted before
// they reach the camera and refused ones shown as the camera holds them, the record length's
// write order on both cameras, the label texts, the motion trigger tried on the live image,
// the sync fall-backs and the master/slave time-out of a pair, and auto exposure.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "AutoExpCfg.h"
#include "CamLabel.h"
#include "DeckFixture.h"
#include "GuiTest.h"
#include "MainWindow.h"
#include "QLPushLabel.h"
#include "QPushButtonNF.h"
#include "QPushLabel.h"
#include "QRoiControl.h"
#include "QRoiFrame.h"
#include "QZoomControl.h"
#include "RecordLen.h"
#include "TouchPad.h"
#include "TriggerCfg.h"

using decktest::WaitFor;

namespace {

// The rate a camera runs at when asked for fps: periods are whole nanoseconds.
int Fps(int fps) { return int(1e9 / uint32_t(1e9 / fps + 0.5) + 0.5); }
// The value part must match the window's markup character by character, since the tests compare
// the whole label text and not only the number.
QString Rate(int fps) { return QString("<p>RATE<br/><font color=#FF8000><font size=2>%1 fps</font></p>").arg(fps); }
QString Exp(const QString& v) { return QString("<p>EXP<br/><font color=#FF8000><font size=2>%1</font></p>").arg(v); }
QString Us(int us) { return Exp(QString("%1 \u00B5s").arg(us)); }

// The "set ID=V" lines of the log for one parameter id, camera prefix included.
std::vector<std::string> Sets(int id) {
  std::vector<std::string> out;
  // The trailing "=" keeps id 1 from matching "set 10=" or "set 17=". The search is for a
  // substring, so lines that begin with "cam1 " are found too.
  const std::string tag = "set " + std::to_string(id) + "=";
  for (const std::string& l : fake::Log())
    if (l.find(tag) != std::string::npos) out.push_back(l);
  return out;
}

// Compares whole lines, so a text without prefix finds the first camera only; the second needs
// "cam1 " in front. A missing line gives npos, the largest size_t, which would also count as
// "later" in an order check.
size_t IndexOf(const std::string& line, size_t from = 0) {
  const auto log = fake::Log();
  for (size_t i = from; i < log.size(); ++i)
    if (log[i] == line) return i;
  return std::string::npos;
}

// Types into the modal keypad that open() brings up. The timer has to be queued first, because
// open() does not return while the keypad is shown; the keypad's own event loop then runs the
// lambda. Key C clears the value on display, so the digits replace it instead of being appended.
void Keypad(const char* digits, std::function<void()> open) {
  QTimer::singleShot(0, [digits] {
    auto* pad = qobject_cast<TouchPad*>(QApplication::activeModalWidget());
    ASSERT_NE(nullptr, pad);
    QTest::keyClick(pad, Qt::Key_C);
    QTest::keyClicks(pad, digits);
    QTest::mouseClick(pad->findChild<QPushButton*>("Btn_OK"), Qt::LeftButton);
  });
  open();
}

// Gives every test two cameras with a 2560 x 1920 sensor limit and the trigger, motion, sync and
// PROP parameters at 0. The settings file is removed first, so units or other choices stored by
// one test do not reach the next. A test may still change the scripted cameras before it calls
// Open(), which is when the window reads them.
struct Acq : ::testing::Test {
  std::unique_ptr<MainWindow> w;
  void SetUp() override {
    QFile::remove(decktest::SettingsFile());
    decktest::Cameras(2);
    zrtest::ClearMessages();
    for (int i = 0; i < 2; ++i) {
      fake::Camera& c = fake::S().Cam(i);
      c.params[ZR_PARAM_MAX_WIDTH] = 2560;
      c.params[ZR_PARAM_MAX_HEIGHT] = 1920;
      c.info[ZR_INFO_ROI_STEP] = {16, 2};
      c.info[ZR_INFO_ROI_MIN] = {32, 8};
      c.params[ZR_PARAM_TRIGIN_CFG] = 0;
      c.params[ZR_PARAM_MT_CFG] = 0;
      c.params[ZR_PARAM_SYNCIN_CFG] = 0;
      c.params[ZR_PARAM_PROP] = 0;
    }
  }
  void TearDown() override {
    // The worker thread uses the window's cameras, so it is ended before the window goes. Tests
    // that open several windows in a loop repeat this pair of calls at the end of each pass.
    if (w) w->worker().ExitThread();
    w.reset();
    // The period hook sits in the fake's global state and outlives the window, so it is cleared
    // here for the next test.
    fake::S().periodMin = nullptr;
  }
  // Opens camera 0 (with camera 1 as the pair's B), then stops the worker so the test drives
  // the window alone; the log starts empty.
  QKVNCameraM* Open(uint32_t type, bool pair = false) {
    for (auto& it : fake::S().enumItems) it.CameraType = type;
    // Record() gives odd ids sensor type 1 and even ids 0. Setting the first camera to 0 makes
    // both alike, a matched pair.
    fake::S().enumItems[0].SensorType = 0;
    w = std::make_unique<MainWindow>();
    w->ReadGlobalSettings();
    w->EnumerateCameras();
    w->resize(1016, 729);
    w->show();
    // The 3D button of the second tile has to be checked before the first tile is clicked, since
    // that click decides whether one camera or two are opened.
    if (pair) w->cameraTile(1)->button3D()->setChecked(true);
    emit w->cameraTile(0)->clicked();
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and this function
    // returns a pointer.
    EXPECT_EQ(pair ? 2 : 1, w->manager().openCamerasCount());
    w->worker().ExitThread();
    fake::ClearLog();
    fake::ClearCalls();
    return w->manager().camera(0);
  }
};

// ---- Rate ----

TEST_F(Acq, RateButtonsStepThroughTheTableUpToTheMaximum) {
  struct Case { int fps; bool up; int maxFps; int want; };
  const Case cases[] = {{29, true, 500000, 30},    {30, false, 500000, 30},   {95, true, 500000, 100},
                        {95, false, 500000, 90},   {1500, true, 500000, 2000}, {350000, false, 500000, 300000},
                        {300000, true, 500000, 300000}, {200, true, 250, 250}, {10, false, 500000, 10}};
  QKVNCameraM* cam = Open(11);
  for (const Case& c : cases) {
    // The fake expresses its limit as a shortest period: 250 fps gives 4000000 ns, 500000 fps
    // gives 2000 ns.
    const uint32_t periodMin = uint32_t(1e9 / c.maxFps + 0.5);
    fake::S().periodMin = [periodMin](const _ZR_SETTINGS*) { return periodMin; };
    cam->SetParameter(ZR_PARAM_PERIOD, uint32_t(1e9 / c.fps + 0.5));
    // One microsecond fits into the shortest period used here, 2857 ns at 350000 fps, so the
    // exposure does not interfere with the rate step.
    cam->SetParameter(ZR_PARAM_EXPOSURE, 1000);
    fake::ClearLog();
    QTest::mouseClick(c.up ? w->rateUpButton() : w->rateDownButton(), Qt::LeftButton);
    // The expected rate goes through the same rounding as the period. For 300000 fps the period is
    // 3333 ns, which reads back as 300030 fps.
    EXPECT_EQ(Fps(c.want), cam->GetRate()) << c.fps << (c.up ? " up" : " down");
    // Only the case at 10 fps comes here. At the lower end the button must not even write the
    // period again, which is why the log was cleared after the setup writes.
    if (c.want == c.fps && !c.up) {
      EXPECT_TRUE(Sets(ZR_PARAM_PERIOD).empty()) << "no step down at " << c.fps;
    } else {
      EXPECT_EQ(Rate(Fps(c.want)), w->rateLabel()->text()) << c.fps;
    }
  }
}

TEST_F(Acq, AShorterPeriodShortensTheExposureBeforeTheCameraIsConfigured) {
  QKVNCameraM* cam = Open(11, true);
  // A limit of 2000 ns is far below the periods used here, so the table step alone decides the new
  // rate.
  fake::S().periodMin = [](const _ZR_SETTINGS*) { return 2000u; };
  cam->SetParameter(ZR_PARAM_PERIOD, 1000000);
  cam->SetParameter(ZR_PARAM_EXPOSURE, 995000);  // above EXPOSURE_MAX 990000
  fake::ClearLog();
  w->EditFpsUp();
  const size_t exposure = IndexOf("set 1=990000");
  const size_t configure = IndexOf("call ZrRefreshCameraSettings");
  // Both lines must be present before their order means anything: with the configure call missing,
  // its index would be npos and the comparison below would pass.
  ASSERT_NE(std::string::npos, exposure);
  ASSERT_NE(std::string::npos, configure);
  EXPECT_LT(exposure, configure);
  // The rate and the correction reach both cameras of the pair.
  EXPECT_NE(std::string::npos, IndexOf("cam1 set 1=990000"));
  // From 1000 fps the next table entry is 1100, and 1e9 / 1100 rounds to 909091 ns. Id 17 is the
  // period in the log and id 1 the exposure.
  EXPECT_NE(std::string::npos, IndexOf("cam1 set 17=909091"));
  EXPECT_NE(std::string::npos, IndexOf("set 17=909091"));
}

TEST_F(Acq, RateKeypadAndARateTheCameraCannotRunAreFitted) {
  QKVNCameraM* cam = Open(11);
  fake::S().periodMin = [](const _ZR_SETTINGS*) { return 1000000u; };  // 1000 fps at most
  cam->SetParameter(ZR_PARAM_PERIOD, 10000000);
  // 5000 fps would need 200000 ns. The camera's shortest period is 1000000 ns, so the rate ends at
  // 1000 fps, and the label shows the fitted rate and not the typed one.
  Keypad("5000", [&] { w->EditFps(); });
  EXPECT_EQ(1000000u, cam->GetParam(ZR_PARAM_PERIOD));
  EXPECT_EQ(Rate(1000), w->rateLabel()->text());
  Keypad("0", [&] { w->EditFps(); });  // ignored
  EXPECT_EQ(1000000u, cam->GetParam(ZR_PARAM_PERIOD));
  // The session rule itself never writes a period below the shortest one.
  cam->SetRate(4000);
  EXPECT_EQ(1000000u, cam->GetParam(ZR_PARAM_PERIOD));
}

TEST_F(Acq, TypeElevenDropsTo300FpsInRoiModeAndGetsItsRateBackCapped) {
  QKVNCameraM* cam = Open(11);
  // Captured by reference, so the test can lower the camera's limit while the region is being
  // edited.
  int maxFps = 100000;
  fake::S().periodMin = [&maxFps](const _ZR_SETTINGS*) { return uint32_t(1e9 / maxFps + 0.5); };
  cam->SetParameter(ZR_PARAM_PERIOD, 2000000);  // 500 fps
  // Entering region mode has to remember the 500 fps before it sets 300, because the camera itself
  // then holds only the lower rate.
  w->EditResolution();
  ASSERT_TRUE(w->isRoiMode());
  EXPECT_EQ(300, cam->GetRate());
  EXPECT_EQ(Rate(300), w->rateLabel()->text());
  EXPECT_EQ(2560u, cam->GetParam(ZR_PARAM_ROIWIDTH));  // whole sensor while editing
  EXPECT_TRUE(w->roiFrame()->isVisibleTo(w.get()));
  EXPECT_TRUE(w->roiControl()->isVisibleTo(w.get()));
  w->ExitRoiMode();
  EXPECT_EQ(500, cam->GetRate());
  EXPECT_EQ(Rate(500), w->rateLabel()->text());
  // A region whose maximum is lower caps the restored rate on leaving.
  w->EditResolution();
  maxFps = 400;
  // The remembered 500 fps is checked against the limit in force on leaving. At 400 fps the
  // shortest period is 2500000 ns, longer than the 2000000 ns being restored.
  w->ExitRoiMode();
  EXPECT_EQ(400, cam->GetRate());
  EXPECT_EQ(Rate(400), w->rateLabel()->text());
}

// ---- Resolution ----

TEST_F(Acq, RegionChoiceShowsItsMaximumRateAndIsAppliedToThePair) {
  QKVNCameraM* cam = Open(11, true);
  fake::S().periodMin = [](const _ZR_SETTINGS* s) { return s->RoiWidth * s->RoiHeight / 10; };
  int w0 = 0, h0 = 0;
  cam->GetROI(nullptr, nullptr, &w0, &h0);
  w->EditResolution();
  // 320 x 240 matches no button of the type-11 list.
  EXPECT_EQ(-1, w->roiControl()->selection());
  EXPECT_EQ("2560 x 1920 (U)", w->roiControl()->resolutionButton(0)->button()->text());
  EXPECT_EQ("1280 x 720", w->roiControl()->resolutionButton(5)->button()->text());
  // The choice updates the selection and the text on the frame. The test looks for the writes to
  // both cameras only after region mode is left, with the log cleared in between.
  emit w->roiControl()->resolutionButton(5)->clicked();
  EXPECT_EQ(5, w->roiControl()->selection());
  EXPECT_EQ(QString("1280x720\n[MAX: %1 fps]").arg(int(1e9 / (1280 * 720 / 10) + 0.5)),
            w->roiFrame()->label()->text());
  fake::ClearLog();
  w->ExitRoiMode();
  EXPECT_FALSE(w->isRoiMode());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(1280u, w->manager().camera(i)->GetParam(ZR_PARAM_ROIWIDTH)) << i;
    EXPECT_EQ(720u, w->manager().camera(i)->GetParam(ZR_PARAM_ROIHEIGHT)) << i;
  }
  EXPECT_NE(std::string::npos, IndexOf("cam1 set 15=1280"));
  EXPECT_EQ("<p>RESOLUTION<br/><font color=#FF8000><font size=2>1280x720</font></p>",
            w->resolutionLabel()->text());
}

// Region mode switches the camera to the whole sensor while editing, so a second tap without a
// choice has to put the former 320 x 240 back. The size is read before the first tap, and both the
// camera and the label are compared with it.
TEST_F(Acq, TappingResolutionTwiceKeepsTheRegion) {
  QKVNCameraM* cam = Open(11);
  int x = 0, y = 0, rw = 0, rh = 0;
  cam->GetROI(&x, &y, &rw, &rh);
  emit w->resolutionLabel()->clicked();
  EXPECT_TRUE(w->isRoiMode());
  emit w->resolutionLabel()->clicked();
  EXPECT_FALSE(w->isRoiMode());
  int x2 = 0, y2 = 0, w2 = 0, h2 = 0;
  cam->GetROI(&x2, &y2, &w2, &h2);
  EXPECT_EQ(rw, w2);
  EXPECT_EQ(rh, h2);
  EXPECT_EQ(QString("<p>RESOLUTION<br/><font color=#FF8000><font size=2>%1x%2</font></p>").arg(rw).arg(rh),
            w->resolutionLabel()->text());
}

// An HD camera's choice survives entering and leaving ROI mode without a choice: the panel
// shows what the camera had, not what the whole-sensor view reset it to.
TEST_F(Acq, TappingResolutionTwiceKeepsAnHdCamerasChoice) {
  struct Case { uint32_t type, subModel; int hdRoi, zoom; };
  const Case cases[] = {{22, 0, 2, 3}, {22, 0, 1, 0}, {9, 3, 2, 0}};
  for (const Case& k : cases) {
    // Set before Open(), which fills in only the camera type and then lets the window read the
    // list. For type 9 the sub-model is part of what the case tests.
    for (auto& it : fake::S().enumItems) it.SubModel = k.subModel;
    QKVNCameraM* cam = Open(k.type, true);
    // Without this check a type that is not treated as HD could run through the loop without
    // testing the HD choice at all.
    ASSERT_TRUE(cam->IsHD()) << k.type;
    for (int i = 0; i < 2; ++i) {
      // Written to both cameras directly, past the panel, so the panel can know these values only
      // by reading the camera when region mode starts.
      w->manager().camera(i)->SetParameter(ZR_PARAM_HD_ROI, uint32_t(k.hdRoi));
      w->manager().camera(i)->SetParameter(ZR_PARAM_HD_ZOOM, uint32_t(k.zoom));
    }
    emit w->resolutionLabel()->clicked();
    ASSERT_TRUE(w->isRoiMode());
    EXPECT_EQ(k.hdRoi, w->roiControl()->selection()) << k.type;
    if (k.type == 22) {
      EXPECT_EQ(k.zoom, w->roiControl()->dselection());
    }
    emit w->resolutionLabel()->clicked();
    ASSERT_FALSE(w->isRoiMode());
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(uint32_t(k.hdRoi), w->manager().camera(i)->GetParam(ZR_PARAM_HD_ROI)) << k.type << " camera " << i;
      EXPECT_EQ(uint32_t(k.zoom), w->manager().camera(i)->GetParam(ZR_PARAM_HD_ZOOM)) << k.type << " camera " << i;
    }
    w->worker().ExitThread();
    w.reset();
  }
}

// ---- Exposure ----

TEST_F(Acq, HalfStops) {
  // A half stop multiplies or divides by the square root of two and rounds to whole microseconds:
  // 100 goes to 141 or 71, and 13 goes down to 9. From 1 the product 1.41 would round back to 1,
  // yet the step must still reach 2. From 800 the result 1131 is cut to 990, the fixture's
  // EXPOSURE_MAX.
  struct Case { int us; bool up; int want; };
  const Case cases[] = {{1, true, 2}, {8, true, 11}, {100, true, 141}, {800, true, 990},
                        {9, false, 6}, {5, false, 4}, {1, false, 1}, {100, false, 71}, {13, false, 9}};
  QKVNCameraM* cam = Open(11);
  fake::S().enumItems[0].MinExposure = 0;
  for (const Case& c : cases) {
    cam->SetParameter(ZR_PARAM_EXPOSURE, uint32_t(c.us * 1000));
    QTest::mouseClick(c.up ? w->exposureUpButton() : w->exposureDownButton(), Qt::LeftButton);
    EXPECT_EQ(uint32_t(std::max(c.want * 1000, c.us == 1 ? 1000 : 1500)), cam->GetParam(ZR_PARAM_EXPOSURE))
        << c.us << (c.up ? " up" : " down");
    // Only the step down from 1 leaves the value where it was, so that case alone skips the label.
    if (c.want != c.us) {
      EXPECT_EQ(Us(c.want), w->expValueLabel()->text()) << c.us;
    }
  }
}

// A step up and a step down give the exposure back, through the buttons.
TEST_F(Acq, HalfStopUpThenDownGivesTheExposureBack) {
  QKVNCameraM* cam = Open(11);
  fake::S().enumItems[0].MinExposure = 0;
  // Rounding must cancel out over the two steps: 7 goes to 9.9, so 10, and back to 7.07, so 7. The
  // largest value, 699, rises to 989; anything cut at 990 could lose its way back.
  for (const int us : {2, 7, 8, 11, 100, 141, 250, 353, 500, 699}) {  // steps up stay below EXPOSURE_MAX
    cam->SetParameter(ZR_PARAM_EXPOSURE, uint32_t(us * 1000));
    QTest::mouseClick(w->exposureUpButton(), Qt::LeftButton);
    // Proves that the first click moved the exposure. If neither button did anything, the
    // comparison after the second click would pass as well.
    ASSERT_GT(cam->GetParam(ZR_PARAM_EXPOSURE), uint32_t(us * 1000)) << us;
    QTest::mouseClick(w->exposureDownButton(), Qt::LeftButton);
    EXPECT_EQ(uint32_t(us * 1000), cam->GetParam(ZR_PARAM_EXPOSURE)) << us;
    EXPECT_EQ(Us(us), w->expValueLabel()->text()) << us;
  }
}

// With view A selected only the first camera is stepped, which leaves the pair at 141 and 100
// microseconds. With both selected one value goes to both cameras.
TEST_F(Acq, ExposureWritesFollowTheViewSelection) {
  QKVNCameraM* a = Open(11, true);
  QKVNCameraM* b = w->manager().camera(1);
  a->SetParameter(ZR_PARAM_EXPOSURE, 100000);
  b->SetParameter(ZR_PARAM_EXPOSURE, 100000);
  w->manager().SelectCamera(QKVNCameraMgr::kCameraA);
  w->EditExposureUp();
  EXPECT_EQ(141000u, a->GetParam(ZR_PARAM_EXPOSURE));
  EXPECT_EQ(100000u, b->GetParam(ZR_PARAM_EXPOSURE));
  w->manager().SelectCamera(QKVNCameraMgr::kBoth);
  w->EditExposureDown();
  EXPECT_EQ(100000u, a->GetParam(ZR_PARAM_EXPOSURE));
  // B is already at 100 and stays there, because it receives the value stepped down from A's 141.
  // A half stop of its own would have put it at 71.
  EXPECT_EQ(100000u, b->GetParam(ZR_PARAM_EXPOSURE));
}

// Runs the keypad in microseconds (0), degrees (1) and fractions of a second (2). The camera's
// value is compared in nanoseconds and the label in the chosen unit, since the two can differ
// after fitting: 1500 ns is shown as 1 microsecond.
TEST_F(Acq, ExposureKeypadInEveryUnitWithTheCameraLimits) {
  struct Case { int units; const char* typed; uint32_t wantNs; QString label; };
  // Degrees are taken from the longest exposure, 990000 ns for 360, so 180 gives 495000 and 400 is
  // first brought down to 360. For fractions the smallest entry follows from the same limit: 1e9 /
  // 990000 is 1010, so 99 becomes 1/1010 s.
  const Case cases[] = {
      {0, "500", 500000, Us(500)},
      {0, "5000", 990000, Us(990)},  // above EXPOSURE_MAX
      {0, "1", 1500, Us(1)},         // below the camera's shortest exposure (1500 ns)
      {1, "400", 990000, Exp(QString("360%1").arg(QChar(0xB0)))},
      {1, "0", 2000, Exp(QString("0%1").arg(QChar(0xB0)))},
      {1, "180", 495000, Exp(QString("180%1").arg(QChar(0xB0)))},
      {2, "2000", 500000, Exp("1/2000 s")},
      {2, "99", 990000, Exp("1/1010 s")},  // below 1/maximum: the minimum entry
  };
  for (const Case& c : cases) {
    // The temporary object writes the unit to the settings file when it is destroyed at the end of
    // this statement, before Open() makes the window read its settings.
    QSettings("KVN", "HX").setValue("Settings/ExposureUnits", c.units);
    QKVNCameraM* cam = Open(11);
    Keypad(c.typed, [&] { w->EditExposure(); });
    EXPECT_EQ(c.wantNs, cam->GetParam(ZR_PARAM_EXPOSURE)) << c.units << " " << c.typed;
    EXPECT_EQ(c.label, w->expValueLabel()->text()) << c.units << " " << c.typed;
    w->worker().ExitThread();
    w.reset();
  }
}

TEST_F(Acq, ARefusedExposureShowsWhatTheCameraKeeps) {
  QKVNCameraM* cam = Open(11);
  cam->SetParameter(ZR_PARAM_EXPOSURE, 8000);
  // The camera now accepts nothing below 7500 ns, so the present 8000 is valid but a step down is
  // not. The label must therefore come from the value read back and not from the value requested.
  fake::S().Cam(0).ranges[ZR_PARAM_EXPOSURE] = {7500, 990000};
  w->EditExposureDown();  // 7 us: refused by the camera
  EXPECT_EQ(8000u, cam->GetParam(ZR_PARAM_EXPOSURE));
  EXPECT_EQ(Us(8), w->expValueLabel()->text());
}

// Low light sets 30 ms, which cannot fit the 1 ms period of the fixture's 1000 fps, so the rate
// goes to 30 fps with a period of about 33 ms. While it is on, the rate and auto exposure controls
// are disabled, because using them would break that combination. Switching it off returns the
// earlier 500000 ns.
TEST_F(Acq, LowLightTakesTheRateControls) {
  QKVNCameraM* cam = Open(11);
  w->lowLightButton()->click();
  EXPECT_EQ(30000000u, cam->GetParam(ZR_PARAM_EXPOSURE));
  EXPECT_TRUE(w->lowLightButton()->isChecked());
  EXPECT_FALSE(w->rateUpButton()->isEnabled());
  EXPECT_FALSE(w->rateLabel()->isEnabled());
  EXPECT_FALSE(w->autoExposureButton()->isEnabled());
  EXPECT_EQ(Rate(30), w->rateLabel()->text());
  w->lowLightButton()->click();
  EXPECT_EQ(500000u, cam->GetParam(ZR_PARAM_EXPOSURE));
  EXPECT_TRUE(w->rateUpButton()->isEnabled());
  EXPECT_FALSE(w->lowLightButton()->isChecked());
}

// ---- Record length ----

TEST_F(Acq, RecordLengthIsWrittenInOrderOnBothCameras) {
  struct Case { uint32_t prop; uint32_t wantProp; };
  for (Case c : {Case{2, 2}, Case{5, 5}, Case{1, 0}, Case{3, 0}, Case{4, 0}}) {
    fake::S().Cam(0).params[ZR_PARAM_PROP] = c.prop;
    fake::S().Cam(1).params[ZR_PARAM_PROP] = c.prop;
    QKVNCameraM* cam = Open(11, true);
    cam->SetParameter(ZR_PARAM_PROP, c.prop);
    emit w->bufferLabel()->clicked();
    ASSERT_NE(nullptr, w->recordLenPanel());
    EXPECT_TRUE(w->recordLenPanel()->isVisible());
    EXPECT_EQ("BUFFER", w->bufferLabel()->text());
    // Cleared after the panel is open, so the first match found for each line belongs to the
    // length change and not to the opening.
    fake::ClearLog();
    w->recordLenPanel()->OnPlus1();
    const int frames = w->recordLenPanel()->config().nFrames;
    // The empty prefix stands for the first camera. The order is checked within each camera;
    // nothing is asked about how the writes of the two are interleaved.
    for (const std::string prefix : {"", "cam1 "}) {
      std::vector<size_t> at;
      const std::string f = std::to_string(frames);
      // With the fixture's 100 frames one step gives 110, so the series starts with "set 38=110"
      // and goes on with the 10 frames before the trigger.
      for (const std::string& l : {"set 38=" + f, std::string("set 39=10"), std::string("set 40=0"), "set 112=" + f,
                                   std::string("set 6=1"),
                                   "set 85=" + std::to_string(c.wantProp)})
        at.push_back(IndexOf(prefix + l));
      // Each line must be found first: a missing last line would give npos, and the list would
      // still count as sorted.
      for (size_t i = 0; i < at.size(); ++i) ASSERT_NE(std::string::npos, at[i]) << prefix << i << " prop " << c.prop;
      EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << prefix;
      EXPECT_LT(at.back(), IndexOf("call ZrRefreshCameraSettings", at.back()));
    }
    w->worker().ExitThread();
    w.reset();
  }
}

TEST_F(Acq, BufferTextsAndClosingThePanel) {
  QKVNCameraM* cam = Open(11);
  struct Case { int frames, pre, brocOn, broc, rate; const char* text; };
  // Times are frames divided by the rate: 100 frames at 100 fps last 1.000 s, and 50 before the
  // trigger 0.500 s. With BROC on, the brackets hold the 20-frame segment, 0.200 s, and its 5
  // frames before the trigger, 0.050 s. A rate of 0 must give zeros and not a division by zero.
  const Case cases[] = {
      {100, 50, 0, 0, 100, "<p>BUFFER<br/><font color=#FF8000><font size=2>TIME:1.000s TR:0.500s</font></p>"},
      {100, 5, 1, 20, 100,
       "<p>BUFFER (BROC)<br/><font color=#FF8000><font size=2>TIME:1.000s (0.200s - 0.050s)</font></p>"},
      {1000, 1, 0, 0, 3000, "<p>BUFFER<br/><font color=#FF8000><font size=2>TIME:0.333s TR:0.000s</font></p>"},
      {100, 50, 0, 0, 0, "<p>BUFFER<br/><font color=#FF8000><font size=2>TIME:0.000s TR:0.000s</font></p>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.text, w->BufferText(c.frames, c.pre, c.brocOn, c.broc, c.rate).toStdString());
  // Closing redraws BUFFER from the panel's values and the rate as it is now.
  cam->SetParameter(ZR_PARAM_FRAMES, 100);
  cam->SetParameter(ZR_PARAM_PRE_TRIG, 50);
  cam->SetParameter(ZR_PARAM_PERIOD, 10000000);  // 100 fps
  w->EditRecordLen();
  w->RefreshRateDisplay(200);  // the rate changes while the panel is open
  EXPECT_EQ("BUFFER", w->bufferLabel()->text());
  // At 200 fps the 100 frames last 0.500 s and the 50 before the trigger 0.250 s. The 100 fps
  // written to the camera earlier would have given 1.000 s and 0.500 s.
  w->EditRecordLen();  // tapped again: closes
  EXPECT_FALSE(w->recordLenPanel()->isVisible());
  EXPECT_EQ("<p>BUFFER<br/><font color=#FF8000><font size=2>TIME:0.500s TR:0.250s</font></p>",
            w->bufferLabel()->text().toStdString());
}

TEST_F(Acq, ThePairsSmallerMemoryBoundsTheLength) {
  QKVNCameraM* a = Open(11, true);
  QKVNCameraM* b = w->manager().camera(1);
  RECBUF_CFG cfg{};
  w->FillRecBufData(&cfg);
  // Both cameras record the same number of frames, so the smaller capacity is the limit offered in
  // the panel.
  EXPECT_EQ(std::min(a->GetMaxFramesCount(), b->GetMaxFramesCount()), cfg.nMaximum);
  EXPECT_EQ(2, cfg.nMinimum);
  EXPECT_GT(cfg.nMaximum, 0);
  // A length above the capacity is brought down on both cameras.
  a->SetParameter(ZR_PARAM_FRAMES, uint32_t(cfg.nMaximum + 500));
  // The frames before the trigger are above the capacity as well, so both values end at the
  // capacity. Only the first camera is given the long values, yet the second must be brought to
  // the same result.
  a->SetParameter(ZR_PARAM_PRE_TRIG, uint32_t(cfg.nMaximum + 400));
  w->CheckBuffer();
  EXPECT_EQ(uint32_t(cfg.nMaximum), a->GetParam(ZR_PARAM_FRAMES));
  EXPECT_EQ(uint32_t(cfg.nMaximum), b->GetParam(ZR_PARAM_FRAMES));
  EXPECT_EQ(uint32_t(cfg.nMaximum), b->GetParam(ZR_PARAM_PRE_TRIG));
  // A camera that cannot tell its memory leaves the length as it is.
  fake::S().Cam(0).info[ZR_INFO_MEMORY] = {0, 0};
  fake::S().Cam(1).info[ZR_INFO_MEMORY] = {0, 0};
  // With the memory size at 0 the capacity cannot be worked out. CheckBuffer() must read that as
  // unknown and not as room for no frames, which would cut the 300.
  a->SetParameter(ZR_PARAM_FRAMES, 300);
  w->CheckBuffer();
  EXPECT_EQ(300u, a->GetParam(ZR_PARAM_FRAMES));
}

// A new region cuts the length to what the memory holds at that region, not at the one before:
// the frame size of the settings being applied decides.
TEST_F(Acq, ANewRegionCutsTheLengthToItsOwnCapacity) {
  QKVNCameraM* cam = Open(18);
  const uint32_t big = 2621440;  // 1280 x 1024, two bytes a pixel
  cam->SetParameter(ZR_PARAM_FRAME_SIZE, big);
  cam->Configure();
  const int capacityBefore = cam->GetMaxFramesCount();
  // The cases below multiply and divide this capacity, so it has to be well above the tolerance of
  // one frame used in the comparison.
  ASSERT_GT(capacityBefore, 10);
  struct Case { int frames; uint32_t frameSize; int wantFrames; };  // want -1: the new capacity
  // The region applied makes frames a quarter or twice as large.
  const Case cases[] = {{capacityBefore * 3, big / 4, capacityBefore * 3},
                        {capacityBefore * 5, big / 4, -1},
                        {capacityBefore, big * 2, -1}};
  for (const Case& c : cases) {
    // Each pass starts again from the large frames, because the previous pass left the camera with
    // its own frame size and length.
    cam->SetParameter(ZR_PARAM_FRAME_SIZE, big);
    cam->SetParameter(ZR_PARAM_FRAMES, uint32_t(c.frames));
    cam->Configure();
    w->EditResolution();
    ASSERT_TRUE(w->isRoiMode());
    cam->SetParameter(ZR_PARAM_FRAME_SIZE, c.frameSize);  // what the chosen region gives
    w->ExitRoiMode();
    const int capacity = cam->GetMaxFramesCount();
    const int want = c.wantFrames < 0 ? capacity : c.wantFrames;
    // Capacity goes inversely with the frame size. One frame of difference is allowed because both
    // capacities are whole numbers.
    EXPECT_NEAR(double(capacityBefore) * big / c.frameSize, capacity, 1) << c.frameSize;
    EXPECT_EQ(uint32_t(want), cam->GetParam(ZR_PARAM_FRAMES)) << c.frames << " frames of " << c.frameSize;
    // The panel has to offer the same new limit, or the user could pick a length that the camera
    // has no room for.
    RECBUF_CFG cfg{};
    w->FillRecBufData(&cfg);
    EXPECT_EQ(capacity, cfg.nMaximum);
  }
}

TEST_F(Acq, ACameraWithoutKnownCapacityKeepsTheLengthItIsGiven) {
  // The camera reports neither its frame capacity nor its memory size.
  fake::S().Cam(0).params[ZR_PARAM_FRAME_CAP] = 0;
  fake::S().Cam(0).info[ZR_INFO_MEMORY] = {0, 0};
  QKVNCameraM* cam = Open(11);
  // The new segment keeps the length and the frames before the trigger.
  EXPECT_EQ(100u, cam->GetParam(ZR_PARAM_FRAMES));
  EXPECT_EQ(10u, cam->GetParam(ZR_PARAM_PRE_TRIG));
  // What the fake was given when the segment started, checked apart from the parameters so that a
  // length cut only on the way to the driver is noticed.
  EXPECT_EQ(100u, fake::S().startFrames);
  EXPECT_EQ(10u, fake::S().startPreTrigger);
  emit w->bufferLabel()->clicked();
  RecordLen* panel = w->recordLenPanel();
  ASSERT_NE(nullptr, panel);
  panel->OnPlus1();
  // One step adds 10 frames to the fixture's 100. An unknown capacity must not act as an upper
  // limit of 0 here.
  EXPECT_EQ(110, panel->config().nFrames);
  EXPECT_EQ(110u, cam->GetParam(ZR_PARAM_FRAMES));
  Keypad("500", [&] {
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(90, 24));  // the LENGTH value
  });
  EXPECT_EQ(500, panel->config().nFrames);
  EXPECT_EQ(500u, cam->GetParam(ZR_PARAM_FRAMES));
  Keypad("1", [&] { QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(90, 24)); });
  EXPECT_EQ(2, panel->config().nFrames);  // the minimum still holds
}

TEST_F(Acq, BufferShowsTheLengthTheNewSegmentWasCutTo) {
  // Room for 50 frames only: the segment of the opening is cut to 50 frames, 50 before the
  // trigger, and BUFFER says so.
  fake::S().Cam(0).params[ZR_PARAM_FRAME_CAP] = 50;
  // More frames before the trigger than the segment can hold, so this value has to be cut together
  // with the length of 100.
  fake::S().Cam(0).settings.PreTrig = 80;
  QKVNCameraM* cam = Open(11);
  EXPECT_EQ(50u, cam->GetParam(ZR_PARAM_FRAMES));
  EXPECT_EQ(50u, cam->GetParam(ZR_PARAM_PRE_TRIG));
  // The expected text is built by the window's own BufferText(), whose format has its own test.
  // What counts here is that it is fed the cut values: 50 frames at 1000 fps are 0.050 s, not the
  // 0.100 s of the original length.
  EXPECT_EQ(w->BufferText(50, 50, 0, 0, cam->GetRate()).toStdString(), w->bufferLabel()->text().toStdString());
}

// ---- Trigger ----

TEST_F(Acq, TriggerLabelTexts) {
  struct Case { uint32_t trig, mt; const char* name; };
  for (Case c : {Case{0, 0, "Edge-high"}, Case{1, 0, "Edge-low"}, Case{2, 0, "Switch-C"}, Case{3, 0, "Gate-high"},
                 Case{5, 0, "Disabled"}, Case{0, 2, "Motion"}}) {
    QKVNCameraM* cam = Open(11);
    cam->SetParameter(ZR_PARAM_TRIGIN_CFG, c.trig);
    cam->SetParameter(ZR_PARAM_MT_CFG, c.mt);
    EXPECT_EQ(QString("<p>TRIGGER<br/><font color=#FF8000><font size=2>%1</font></p>").arg(c.name),
              w->CurrentTriggerText());
    w->worker().ExitThread();
    w.reset();
  }
}

TEST_F(Acq, MotionNotAppliedLeavesTheCamerasTrigger) {
  QKVNCameraM* cam = Open(11);
  cam->SetParameter(ZR_PARAM_TRIGIN_CFG, 2);
  fake::ClearLog();
  emit w->triggerLabel()->clicked();
  ASSERT_NE(nullptr, w->triggerPanel());
  EXPECT_EQ("TRIGGER", w->triggerLabel()->text());
  // The fifth button only starts the trial on the live image. The camera is to be written by
  // APPLY, so both lists of writes must still be empty after the panel is closed with the label.
  emit w->triggerPanel()->triggerButton(4)->clicked();
  EXPECT_TRUE(w->isMotionTest());
  EXPECT_TRUE(w->mtFrame()->isVisibleTo(w.get()));
  emit w->triggerLabel()->clicked();  // closes without APPLY
  EXPECT_FALSE(w->triggerPanel()->isVisible());
  EXPECT_FALSE(w->isMotionTest());
  EXPECT_TRUE(Sets(ZR_PARAM_TRIGIN_CFG).empty());
  EXPECT_TRUE(Sets(ZR_PARAM_MT_CFG).empty());
  EXPECT_EQ("<p>TRIGGER<br/><font color=#FF8000><font size=2>Switch-C</font></p>", w->triggerLabel()->text());
}

TEST_F(Acq, TriggerChoiceAndMotionApplyReachBothCameras) {
  Open(11, true);
  w->EditTriggerIn();
  fake::ClearLog();
  emit w->triggerPanel()->triggerButton(1)->clicked();  // Edge-low
  EXPECT_NE(std::string::npos, IndexOf("set 10=1"));
  EXPECT_NE(std::string::npos, IndexOf("cam1 set 10=1"));
  // Choosing an ordinary trigger also writes 0 to id 70, the motion setting. Left on, it would
  // keep overriding the trigger just chosen.
  EXPECT_NE(std::string::npos, IndexOf("cam1 set 70=0"));
  emit w->triggerPanel()->triggerButton(4)->clicked();
  QTest::mouseClick(w->triggerPanel()->modeButton(2), Qt::LeftButton);
  fake::ClearLog();
  QTest::mouseClick(w->triggerPanel()->applyButton(), Qt::LeftButton);
  // The window's size is written before its position.
  const std::vector<std::string> width = Sets(ZR_PARAM_MT_ROIWIDTH), x = Sets(ZR_PARAM_MT_ROIX);
  // Sets() collects the lines of both cameras, so a count of one means that the window goes to
  // only one of them. The motion setting and id 71 below go to both.
  ASSERT_EQ(1u, width.size());
  ASSERT_EQ(1u, x.size());
  EXPECT_LT(IndexOf(width[0]), IndexOf(x[0]));
  // The mode button's index counts from 0 while the camera's value 0 means off, so button 2 is
  // written as 3.
  EXPECT_NE(std::string::npos, IndexOf("set 70=3"));
  EXPECT_NE(std::string::npos, IndexOf("cam1 set 70=3"));
  EXPECT_NE(std::string::npos, IndexOf("cam1 set 71=5"));
  EXPECT_FALSE(w->triggerPanel()->isVisible());
  EXPECT_EQ("<p>TRIGGER<br/><font color=#FF8000><font size=2>Motion</font></p>", w->triggerLabel()->text());
}

// Steps the trial through a reference image and brighter and darker ones. The worker is stopped,
// so each new fill value reaches the trigger check only through Preview() followed by
// RefreshImage().
TEST_F(Acq, MotionFrameTurnsGreenOnABrighterImage) {
  fake::S().Cam(0).liveFill = 100;
  Open(11);
  w->SwitchToLiveMode(true);
  ASSERT_TRUE(w->Preview());
  w->RefreshImage();
  w->EditTriggerIn();
  emit w->triggerPanel()->triggerButton(4)->clicked();
  QTest::mouseClick(w->triggerPanel()->modeButton(1), Qt::LeftButton);  // average increase
  while (w->triggerPanel()->level() < 6) w->triggerPanel()->OnReferencePlus();  // threshold 30
  int mode = 0, thr = 0;
  w->triggerPanel()->ReadMotionTriggerParameters(&mode, &thr);
  ASSERT_EQ(30, thr);
  // The same image: red.
  ASSERT_TRUE(w->Preview());
  w->RefreshImage();
  EXPECT_TRUE(w->mtFrame()->styleSheet().contains("rgba(255,0,0,64)")) << w->mtFrame()->styleSheet().toStdString();
  EXPECT_EQ(5, w->triggerPanel()->levelBar()->value());  // no change: the lowest level
  // 30 % brighter: the trigger would fire, the frame is green and the bar shows the level.
  fake::S().Cam(0).liveFill = 130;
  ASSERT_TRUE(w->Preview());
  w->RefreshImage();
  EXPECT_TRUE(w->mtFrame()->styleSheet().contains("rgba(0,255,0,64)")) << w->mtFrame()->styleSheet().toStdString();
  EXPECT_EQ(30, w->triggerPanel()->levelBar()->value());
  EXPECT_TRUE(w->triggerPanel()->levelBar()->styleSheet().contains("#00AA00"));
  // Darker again: red.
  fake::S().Cam(0).liveFill = 90;
  ASSERT_TRUE(w->Preview());
  w->RefreshImage();
  EXPECT_TRUE(w->mtFrame()->styleSheet().contains("rgba(255,0,0,64)"));
  // A new reference (RESET) follows the current image.
  fake::S().Cam(0).liveFill = 130;
  ASSERT_TRUE(w->Preview());
  w->RefreshImage();
  // The reset turns the frame red at once. The next image has the same fill of 130, which no
  // longer counts as brighter because it is compared with the new reference and not with 100.
  emit w->triggerPanel()->triggerMTReset();
  EXPECT_TRUE(w->mtFrame()->styleSheet().contains("rgba(255,0,0,64)"));
  ASSERT_TRUE(w->Preview());
  w->RefreshImage();
  EXPECT_TRUE(w->mtFrame()->styleSheet().contains("rgba(255,0,0,64)"));
}

// ---- Sync ----

TEST_F(Acq, ExternalSyncWithoutASignalFallsBackToInternal) {
  struct Case { uint32_t extPeriod; int choice; uint32_t wantSync; bool rateEnabled; const char* label; };
  for (Case c : {Case{0, 1, 0, true, "Internal"}, Case{5000, 1, 1, false, "Ext Edge-high"},
                 Case{0, 5, 5, true, "Ext IRIG/GPS"}, Case{5000, 4, 4, false, "Ext Pulse-low"}}) {
    fake::S().Cam(0).params[ZR_PARAM_EXT_PERIOD] = c.extPeriod;
    QKVNCameraM* cam = Open(11);
    emit w->syncInLabel()->clicked();
    ASSERT_NE(nullptr, w->syncInPanel());
    emit w->syncInPanel()->button(c.choice)->clicked();
    EXPECT_EQ(c.wantSync, cam->GetParam(ZR_PARAM_SYNCIN_CFG)) << c.choice;
    EXPECT_EQ(c.rateEnabled, w->rateUpButton()->isEnabled()) << c.choice;
    // The panel's selection must follow the fall-back too, or it would show a source that the
    // camera is not using.
    EXPECT_EQ(int(c.wantSync), w->syncInPanel()->current());
    // The second tap closes the panel, and closing it is what puts the source's name back into the
    // label.
    emit w->syncInLabel()->clicked();
    EXPECT_EQ(QString("<p>SYNC-IN<br/><font color=#FF8000><font size=2>%1</font></p>").arg(c.label),
              w->syncInLabel()->text());
    w->worker().ExitThread();
    w.reset();
  }
}

TEST_F(Acq, AFailedMasterSlaveTestTimesOutToInternal) {
  // Only the second camera fails to become ready, so the time-out has to undo the setting on the
  // first one as well.
  fake::S().Cam(1).neverReady = true;
  QKVNCameraM* a = Open(11, true);
  QKVNCameraM* b = w->manager().camera(1);
  w->EditSyncIn();
  emit w->syncInPanel()->button(1)->clicked();  // A master / B slave
  ASSERT_EQ(1, zrtest::Messages().size());
  EXPECT_EQ("Master/Slave time out. The cameras are not properly connected. Please make sure that the 'Master' "
            "camera Sync Out is connected to the 'Slave' camera Sync In.",
            zrtest::Messages()[0].request.text);
  EXPECT_EQ(0, w->syncInPanel()->current());
  EXPECT_EQ(0u, a->GetParam(ZR_PARAM_SYNCIN_CFG));
  EXPECT_EQ(0u, b->GetParam(ZR_PARAM_SYNCIN_CFG));
  EXPECT_EQ(0, w->manager().GetMultiCameraSyncIn());
  // Open() had stopped the worker, so a running one here was started again by the sync change. The
  // failure path must end with it running, or the live view would stand still after the message.
  EXPECT_TRUE(w->worker().isRunning());
  EXPECT_EQ(20, w->worker().period());
  w->EditSyncIn();
  EXPECT_EQ("<p>SYNC-IN<br/><font color=#FF8000><font size=2>A/B Internal</font></p>", w->syncInLabel()->text());
}

TEST_F(Acq, APairOnACommonExternalSource) {
  for (int i = 0; i < 2; ++i) fake::S().Cam(i).params[ZR_PARAM_EXT_PERIOD] = 4000;
  QKVNCameraM* a = Open(11, true);
  w->EditSyncIn();
  emit w->syncInPanel()->button(4)->clicked();  // A/B Ext Edge-low
  // In a pair's list the button index is not the camera's value: button 4 stands for edge-low and
  // writes 2. For a single camera, button 4 writes 4.
  EXPECT_EQ(2u, a->GetParam(ZR_PARAM_SYNCIN_CFG));
  EXPECT_EQ(2u, w->manager().camera(1)->GetParam(ZR_PARAM_SYNCIN_CFG));
  w->EditSyncIn();
  EXPECT_EQ("<p>SYNC-IN<br/><font color=#FF8000><font size=2>A/B Ext Edge-low</font></p>", w->syncInLabel()->text());
}

// ---- Auto exposure ----

TEST_F(Acq, AutoExposureReferenceFromTheCameraOrTheImage) {
  struct Case { uint8_t fill; uint32_t luma; uint32_t want; };
  // A brightness reported by the camera wins over the image, 77 against a fill of 100. When it
  // reports 0 the image's average is used, and a black image gives 1, so the reference is at least
  // 1.
  for (Case c : {Case{100, 0, 100}, Case{100, 77, 77}, Case{0, 0, 1}}) {
    fake::S().Cam(0).liveFill = c.fill;
    fake::S().Cam(0).params[ZR_PARAM_AE_LUMA] = c.luma;
    QKVNCameraM* cam = Open(11);
    w->SwitchToLiveMode(true);
    // Fetches a live image before the panel opens, because the cases without a reported value take
    // their reference from it.
    ASSERT_TRUE(w->Preview());
    w->autoExposureButton()->click();
    ASSERT_NE(nullptr, w->autoExposurePanel());
    EXPECT_TRUE(w->autoExposurePanel()->isVisible());
    EXPECT_TRUE(w->aeFrame()->isVisibleTo(w.get()));
    QTest::mouseClick(w->autoExposurePanel()->applyButton(), Qt::LeftButton);
    EXPECT_EQ(c.want, cam->GetParam(ZR_PARAM_AE_REFERENCE)) << int(c.fill) << " " << c.luma;
    EXPECT_EQ(1u, cam->GetParam(ZR_PARAM_AE_ENABLE));
    EXPECT_FALSE(w->expValueLabel()->isEnabled());
    EXPECT_FALSE(w->exposureUpButton()->isEnabled());
    EXPECT_FALSE(w->autoExposurePanel()->isVisible());
    // Pressed again while on: off, manual controls back, EXP from the camera.
    w->autoExposureButton()->click();
    EXPECT_EQ(0u, cam->GetParam(ZR_PARAM_AE_ENABLE));
    EXPECT_TRUE(w->expValueLabel()->isEnabled());
    EXPECT_TRUE(w->exposureDownButton()->isEnabled());
    EXPECT_FALSE(w->autoExposureButton()->isChecked());
    // The exposure is read from the camera again, still the fixture's 500000 ns, rather than kept
    // from what the label showed before.
    EXPECT_EQ(Us(500), w->expValueLabel()->text());
    w->worker().ExitThread();
    w.reset();
  }
}

// Goes from one control to the next without closing any by hand. Each opening has to end the one
// before it, including its side effects: the auto exposure button is released and region mode is
// left.
TEST_F(Acq, OpeningAnotherPanelClosesTheOpenOne) {
  Open(11);
  w->autoExposureButton()->click();
  ASSERT_TRUE(w->autoExposurePanel()->isVisible());
  w->EditTriggerIn();
  EXPECT_FALSE(w->autoExposurePanel()->isVisible());
  EXPECT_FALSE(w->autoExposureButton()->isChecked());
  EXPECT_TRUE(w->triggerPanel()->isVisible());
  w->EditRecordLen();
  EXPECT_FALSE(w->triggerPanel()->isVisible());
  EXPECT_TRUE(w->recordLenPanel()->isVisible());
  w->EditResolution();
  EXPECT_FALSE(w->recordLenPanel()->isVisible());
  EXPECT_TRUE(w->isRoiMode());
  w->EditSyncIn();
  EXPECT_FALSE(w->isRoiMode());
  EXPECT_TRUE(w->syncInPanel()->isVisible());
}


// ---- HD cameras and frame drags ----

TEST_F(Acq, AnHdResolutionsMaximumRateIsThatResolutionsOwn) {
  QKVNCameraM* cam = Open(22);
  // Each resolution gets its own period, so the result shows which one was used: resolution 2
  // gives 3 ms, 333 fps, and resolution 1 gives 2 ms, 500 fps. Using the camera's own choice, 0,
  // would give 1000 fps.
  fake::S().periodMin = [](const _ZR_SETTINGS* s) { return 1000000u * (s->HdRoi + 1); };
  cam->SetParameter(ZR_PARAM_HD_ROI, 0);
  EXPECT_EQ(333, cam->ComputeMaxRate(0, 0, 2, 0, 0));
  EXPECT_EQ(500, cam->ComputeMaxRate(0, 0, 1, 3, 0));
  EXPECT_EQ(0u, cam->GetParam(ZR_PARAM_HD_ROI));  // the camera's own choice is kept
}

TEST_F(Acq, DynamicMagnificationIsAppliedToThePair) {
  QKVNCameraM* cam = Open(22, true);
  w->EditResolution();
  ASSERT_TRUE(w->isRoiMode());
  EXPECT_EQ(15, w->roiControl()->magnificationCount());
  EXPECT_EQ("1.25X", w->roiControl()->magnificationButton(1)->button()->text());
  // The camera is given the button's index and not the factor on its face, so the fourth button is
  // written as 3 to both cameras.
  emit w->roiControl()->magnificationButton(3)->clicked();
  EXPECT_EQ(3, w->roiControl()->dselection());
  fake::ClearLog();
  w->ExitRoiMode();
  EXPECT_EQ(3u, cam->GetParam(ZR_PARAM_HD_ZOOM));
  EXPECT_EQ(3u, w->manager().camera(1)->GetParam(ZR_PARAM_HD_ZOOM));
  EXPECT_NE(std::string::npos, IndexOf("cam1 set 101=3"));
}

// Sends a whole drag to the frame: press, four moves, release. The events go directly to the
// widget, so positions far outside it still arrive there. The left button is reported as held
// during the moves and no longer held at the release, as Qt does for a real mouse.
void Drag(QWidget* frame, QPoint from, QPoint by) {
  const QPoint g = frame->mapToGlobal(from);
  QMouseEvent press(QEvent::MouseButtonPress, from, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(frame, &press);
  for (int i = 1; i <= 4; ++i) {
    // Quarter steps, rounded to whole pixels; for 37 across they are 9, 19, 28 and 37. The last
    // one is exact, so the release adds no further movement.
    const QPoint step = from + by * i / 4;
    QMouseEvent move(QEvent::MouseMove, step, frame->mapToGlobal(from) + by * i / 4, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(frame, &move);
  }
  QMouseEvent release(QEvent::MouseButtonRelease, from + by, g + by, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(frame, &release);
}

TEST_F(Acq, DraggedWindowsAreFittedToTheRegion) {
  Open(11);
  w->SwitchToLiveMode(true);
  ASSERT_TRUE(w->Preview());
  w->RefreshImage();
  QApplication::processEvents();
  w->EditExposureAuto();
  QRoiFrame* ae = w->aeFrame();
  // The frame must have been laid out over the image first. On a tiny frame the centre and the
  // corner would be too close together to tell a move from a resize.
  ASSERT_GT(ae->width(), 60) << "the frame is drawn at the image's scale";
  int x0 = 0, y0 = 0, w0 = 0, h0 = 0;
  ae->getRoi(&x0, &y0, &w0, &h0);
  Drag(ae, QPoint(ae->width() / 2, ae->height() / 2), QPoint(37, 23));  // a move
  int x = 0, y = 0, fw = 0, fh = 0;
  ae->getRoi(&x, &y, &fw, &fh);
  EXPECT_GT(x, x0);
  // A move must leave the size alone and put the window on an even column, whatever pixel the drag
  // ended on.
  EXPECT_EQ(0, x % 2);
  EXPECT_EQ(w0, fw);
  EXPECT_TRUE(w->autoExposurePanel()->isVisible()) << "dragging its frame keeps the panel";
  // Four pixels inside the lower right corner takes hold of the resize area. The huge distance
  // checks the limit: the window has to end within the recorded region of 320 x 240.
  Drag(ae, QPoint(ae->width() - 4, ae->height() - 4), QPoint(5000, 5000));  // a resize far out
  ae->getRoi(&x, &y, &fw, &fh);
  EXPECT_LE(x + fw, 320);
  EXPECT_LE(y + fh, 240);
  // The motion frame: a drag ends with the window fitted and a new reference (red).
  w->EditTriggerIn();
  emit w->triggerPanel()->triggerButton(4)->clicked();
  QRoiFrame* mt = w->mtFrame();
  // The same limit on the other side: a move far up and left must stop at 0, 0 and not give
  // negative positions.
  Drag(mt, QPoint(mt->width() / 2, mt->height() / 2), QPoint(-3000, -3000));
  mt->getRoi(&x, &y, &fw, &fh);
  EXPECT_EQ(0, x);
  EXPECT_EQ(0, y);
  EXPECT_TRUE(mt->styleSheet().contains("rgba(255,0,0,64)"));
  EXPECT_TRUE(w->triggerPanel()->isVisible());
}


// A press on the region frame (region mode on) starts its drag and closes the other floating
// controls, but not the region editing itself.
TEST_F(Acq, APressOnTheRegionFrameClosesTheOtherFloatingControls) {
  Open(11);
  w->EditResolution();
  ASSERT_TRUE(w->isRoiMode());
  QRoiFrame* f = w->roiFrame();
  ASSERT_TRUE(f->isVisible());
  // Shown by hand so that there is a floating control for the press to close.
  w->zoomControl()->show();
  Drag(f, QPoint(f->width() / 2, f->height() / 2), QPoint(8, 6));
  EXPECT_FALSE(w->zoomControl()->isVisible());
  EXPECT_TRUE(w->isRoiMode());
  EXPECT_TRUE(w->roiControl()->isVisible());
  EXPECT_TRUE(f->isVisible());
}

TEST_F(Acq, ANewSessionRebuildsItsPanels) {
  Open(11);
  w->EditSyncIn();
  EXPECT_EQ("Internal", w->syncInPanel()->button(0)->button()->text());
  w->EditSyncIn();
  // Leaves region mode open on purpose, so that leaving the session has to end it. Otherwise the
  // next EditResolution() would only close the old editing.
  w->EditResolution();  // still editing when the session ends
  ASSERT_TRUE(w->isRoiMode());
  // Queued before GotoLeft(), because the question it answers is asked during that call.
  zrtest::QueueAnswer(QMessageBox::No);
  w->GotoLeft();
  ASSERT_EQ(0, w->manager().openCamerasCount());
  w->cameraTile(1)->button3D()->setChecked(true);
  emit w->cameraTile(0)->clicked();
  ASSERT_EQ(2, w->manager().openCamerasCount());
  // The second session was opened without the fixture's Open(), so its worker has to be stopped
  // here as well.
  w->worker().ExitThread();
  w->EditSyncIn();
  // The panel built for the single camera listed "Internal". The pair needs its own list, so the
  // old panel must not be used again.
  EXPECT_EQ("A/B Internal", w->syncInPanel()->button(0)->button()->text());
  EXPECT_EQ("A Master / B Slave", w->syncInPanel()->button(1)->button()->text());
  w->EditResolution();
  EXPECT_TRUE(w->isRoiMode()) << "a new editing, not the end of the old one";
  // The full sensor width shows that region mode was really entered on the new session's camera
  // and is not just a flag left from before.
  EXPECT_EQ(2560u, w->manager().camera(0)->GetParam(ZR_PARAM_ROIWIDTH));
}

}  // namespace
