// A colour recording of the simulated P camera in the viewer: the simulator answers in the
// private network namespace pair; the session layer opens it over the driver and the P family
// plug-in, records a short sequence and downloads it as RAW the way the console does; the
// viewer then lists the download folder, opens the recording through the RAW plug-in and shows
// the scene's colour bars in their colours, on a private Xvfb display.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QSettings>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "GuiTest.h"
#include "KVNCameraM.h"
#include "KVNCameraMgr.h"
#include "QImageView.h"
#include "QImageWidget.h"
#include "ViewerFixture.h"
#include "psim/PsimBars.h"
#include "psim/PsimProcess.h"

namespace {

constexpr int kFrames = 12, kPre = 2;

void Ended(void* user, ZR_ERROR, unsigned int) {
  static_cast<std::atomic<bool>*>(static_cast<ZR_CALLBACK_CONTEXT*>(user)->user)->store(true);
}

template <class Pred>
bool WaitFor(Pred pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Records kFrames frames on the simulated camera and downloads them all as one RAW recording
// into the class-wide download folder, as the console's save does.
void RecordAndDownload(const QString& folder) {
  ASSERT_EQ(ZR_ERROR_NONE, CZrCamera::LoadDriver(0));
  {
    QKVNCamera::SetImagesFolder(folder);
    QKVNCameraMgr mgr;
    ASSERT_EQ(1, mgr.Enumerate(0xB0));
    ASSERT_EQ(ZR_ERROR_NONE, mgr.OpenCamera(0));
    mgr.InitCameras(false, -1, 2500, 0, 1008, 512);
    QKVNCameraM* cam = mgr.camera(-1);
    ASSERT_NE(nullptr, cam);
    ASSERT_EQ(1, cam->IsColor());
    cam->SetParameter(ZR_PARAM_FRAMES, kFrames);
    cam->SetParameter(ZR_PARAM_PRE_TRIG, kPre);
    cam->SetParameter(ZR_PARAM_NOISE_RED, 0);
    mgr.ConfigureCameras();
    mgr.AddCameraSegment();
    std::atomic<bool> ended{false};
    ASSERT_EQ(ZR_ERROR_NONE, mgr.ArmCameras(&Ended, 1, &ended));
    QTest::qWait(100);  // the frames before the trigger
    mgr.TriggerCameras();
    ASSERT_TRUE(WaitFor([&] { return ended.load(); }, 15000)) << "no recording end";
    mgr.InitCameraAcquisitionVars(true);
    ASSERT_EQ(kFrames, cam->CachedFrames());
    cam->SwitchToMaxBit();
    ASSERT_EQ(ZR_ERROR_NONE, cam->Configure());
    QString name;
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(ZR_ERROR_NONE, cam->DownloadImage(i, i, kFrames, false, false, name)) << i;
    cam->SwitchTo8Bit();
    cam->Configure();
    mgr.CloseCameras();
  }
  CZrCamera::UnloadDriver();
}

TEST(ViewerPsim, AColourRecordingDownloadedFromTheCameraShowsItsColours) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  QSettings("KVN", "HX").clear();
  viewertest::Folder f;
  {
    psim::CSimProcess sim;
    ASSERT_TRUE(sim.Start({"--bind", std::getenv("ZR_CAM_IP"), "--serial", "7654326", "--type", "18", "--ctrlfw", "130",
                           "--linkfw", "150", "--fps", "400", "--name", "ColourCam", "--roi", "320x240",
                           "--memory-mb", "64", "--large", "1", "--color", "1"}));
    ASSERT_NO_FATAL_FAILURE(RecordAndDownload(f.q()));
    sim.Stop();
  }

  auto w = viewertest::Window(f.q(), 0);
  ASSERT_EQ(1, w->listedCount);
  w->OpenRawFile(0);
  ASSERT_EQ(0, w->openItem);
  ASSERT_EQ(1, w->reader.IsColor());
  QTest::qWait(100);
  const QImage shown = w->imageView->imageWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_GE(shown.width(), 160);
  const psim::Bars bars = psim::MeasureBars(shown);
  EXPECT_EQ("", bars.wrong);
  EXPECT_TRUE(zrtest::SaveScreenshot("psim_colour_recording", zrtest::CaptureWindow(w.get())));
}

}  // namespace
