// The console's recording cycle, playback and layouts over the scripted two-camera driver on
// the offscreen platform: opening and arming, the announcements, the recording ends arriving
// on the driver's callback thread, playback stepping within the handles, the thumbnails and
// the guards of their event loops, the layouts, the floating A/B view panel and wheel zoom.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cstring>

#include "AcquisitionWnd.h"
#include "CamIPAddress.h"
#include "CamLabel.h"
#include "Config3D.h"
#include "HistogramDsp.h"
#include "ImageCfg.h"
#include "LutCfg.h"
#include "PixDepthCfg.h"
#include "QButtonMenu.h"
#include "QLPushLabel.h"
#include "QRoiControl.h"
#include "QRoiFrame.h"
#include "RecordLen.h"
#include "SaveOpt.h"
#include "TriggerCfg.h"
#include "AutoExpCfg.h"
#include "WhiteBalCfg.h"
#include <functional>
#include "CycleFixture.h"
#include "DeckFixture.h"
#include "GuiTest.h"
#include "MainWindow.h"
#include "MemoryOptDlg.h"
#include "NetAdapters.h"
#include "QImageView.h"
#include "QImageWidget.h"
#include "QPlaybackWnd.h"
#include "QPushButtonNF.h"
#include "QZoomControl.h"

using decktest::WaitFor;

namespace {

size_t CountCalls(const std::string& name) { return fake::CallsOf(name).size(); }

// A recording start logged with these flags ("start <address> <frames> <pre> flags <n>").
bool Armed(const std::string& tag, int frames, int pre, int flags) {
  // The console also asks for the end of a failed recording.
  const std::string tail =
      " " + std::to_string(frames) + " " + std::to_string(pre) + " flags " + std::to_string(flags | 2);
  for (const auto& l : fake::Log())
    if (l.rfind(tag + "start ", 0) == 0 && l.size() > tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0)
      return true;
  return false;
}

// The driver call that reads logical frame i of the selected camera's current recording.
std::string ReadOf(MainWindow& w, int i) {
  int index = 0;
  uint64_t address = 0;
  w.manager().camera(-1)->MapFrame(i, &index, &address);
  return "ZrMemoryReadFrame@" + std::to_string(address) + "#" + std::to_string(index);
}

QString Status(MainWindow& w) { return w.statusLabel()->text(); }

struct Cycle : ::testing::Test {
  std::unique_ptr<MainWindow> w;
  void SetUp() override {
    cycletest::Prepare(2);
    zrtest::ClearMessages();
  }
  void TearDown() override {
    if (w) {
      zrtest::QueueAnswer(QMessageBox::Yes);
      w->close();
      w.reset();
    }
    fake::Drain();
  }
  // Opens camera 1 alone, or the pair, and waits for the first live images.
  void Open(bool pair) {
    w = std::make_unique<MainWindow>();
    w->ReadGlobalSettings();
    w->resize(1016, 729);
    w->EnumerateCameras();
    ASSERT_EQ(2, w->cameraTilesCount());
    if (pair) w->cameraTile(1)->button3D()->setChecked(true);
    emit w->cameraTile(0)->clicked();
    ASSERT_EQ(pair ? 2 : 1, w->manager().openCamerasCount());
  }
  // Records on every open camera and waits for the playback layout.
  void Record() {
    w->TriggerRecording();
    for (int i = 0; i < w->manager().openCamerasCount(); ++i) fake::EndRecording(i);
    fake::Drain();
    ASSERT_TRUE(WaitFor([&] { return w->layoutIndex() == 1; }, 5000));
  }
};

// ---- Opening, arming, recording ----

// A recording the driver reports as failed (its camera lost or restarted): a message, nothing
// played back, downloaded or marked saved, also with the download after each recording on;
// one failed camera of a pair fails the pair's recording.
TEST_F(Cycle, AFailedRecordingIsNeitherPlayedBackNorSaved) {
  QSettings("KVN", "HX").setValue("Settings/AutoDownloadOption", 1);
  struct Restore {
    ~Restore() { QSettings("KVN", "HX").setValue("Settings/AutoDownloadOption", 0); }
  } restore;
  for (int i = 0; i < 2; ++i) fake::S().Cam(i).endOnTrigger = false;
  Open(true);
  zrtest::ClearMessages();
  w->TriggerRecording();
  fake::EndRecording(0);
  fake::EndRecording(1, ZR_ERROR_STATE);
  fake::Drain();
  ASSERT_TRUE(WaitFor([&] { return !w->isRunning(); }, 5000));
  ASSERT_EQ(1, zrtest::Messages().size());
  EXPECT_EQ("The recording failed: the camera stopped answering or restarted while it recorded. Nothing was "
            "recorded.",
            zrtest::Messages()[0].request.text);
  EXPECT_TRUE(Status(*w).endsWith("Idle"));
  EXPECT_EQ(0, w->layoutIndex());
  EXPECT_TRUE(fake::CallsOf("ZrMemoryDownloadRawFrame").empty());
  for (int c = 0; c < 2; ++c) {
    QKVNCameraM* cam = w->manager().camera(c);
    EXPECT_FALSE(cam->IsSegmentSaved(cam->CurrentSegment())) << c;
  }
}


TEST_F(Cycle, PairRecordsAndSwitchesToPlaybackOnceAfterTheSecondEnd) {
  for (int i = 0; i < 2; ++i) fake::S().Cam(i).endOnTrigger = false;
  Open(true);
  EXPECT_TRUE(Status(*w).endsWith("Armed"));
  EXPECT_EQ(0, w->layoutIndex());
  // Both cameras armed with the normal flags, after they were opened.
  EXPECT_EQ((std::vector<int>{0, 1}), fake::CallsOf("ZrMemoryStartGrab"));
  EXPECT_TRUE(Armed("", 100, 10, 1));
  EXPECT_TRUE(Armed("cam1 ", 100, 10, 1));
  const auto calls = fake::Calls();
  auto at = [&](int cam, const char* name) {
    return std::find_if(calls.begin(), calls.end(), [&](auto& c) { return c.first == cam && c.second == name; });
  };
  ASSERT_NE(calls.end(), at(1, "ZrOpenCamera"));
  EXPECT_LT(at(1, "ZrOpenCamera"), at(0, "ZrMemoryStartGrab"));

  // Trigger: both cameras, in opening order.
  fake::ClearCalls();
  w->TriggerRecording();
  EXPECT_EQ((std::vector<int>{0, 1}), fake::CallsOf("ZrTrigger"));

  // The post-trigger announcement (circular recording) shows on the status line.
  fake::Announce(0, "POSTTRIG");
  fake::Drain();
  ASSERT_TRUE(WaitFor([&] { return Status(*w).endsWith("Recording Post-Trigger"); }, 2000)) << Status(*w).toStdString();

  // The recording ends are emitted on the driver's callback thread and handled on the GUI thread.
  std::atomic<int> offGui{0}, onGui{0};
  QThread* gui = QThread::currentThread();
  QObject::connect(
      w.get(), &MainWindow::recordEnd, w.get(),
      [&](void*) { (QThread::currentThread() == gui ? onGui : offGui)++; }, Qt::DirectConnection);
  fake::EndRecording(0);
  fake::Drain();
  EXPECT_EQ(1, offGui.load());
  EXPECT_EQ(0, onGui.load());
  QCoreApplication::processEvents();
  // One camera of two: still armed, its values re-read.
  EXPECT_TRUE(w->isRunning());
  EXPECT_EQ(0, w->layoutIndex());
  // A second report of the same camera is not the pair's end.
  emit w->recordEnd(w->manager().camera(0));
  QCoreApplication::processEvents();
  EXPECT_TRUE(w->isRunning());
  EXPECT_EQ(0, w->layoutIndex());

  fake::EndRecording(1);
  fake::Drain();
  EXPECT_EQ(0, w->layoutIndex());  // queued: nothing before the GUI thread runs
  ASSERT_TRUE(WaitFor([&] { return w->layoutIndex() == 1; }, 5000));
  EXPECT_FALSE(w->isRunning());
  EXPECT_FALSE(w->worker().isRunning());
  EXPECT_EQ(0, w->frameIndex());
  EXPECT_TRUE(Status(*w).endsWith("Image 1 of 100 (Pos: -10 Time: -0.010 s)")) << Status(*w).toStdString();
  EXPECT_GE(w->playbackBar()->thumbsCount(), 1);
  EXPECT_EQ(1, w->acquisitionStrip()->thumbsCount());
  EXPECT_NE(nullptr, w->acquisitionStrip()->thumbnail(0));

  // A stray late report changes nothing: no second switch, no frame read.
  fake::ClearCalls();
  emit w->recordEnd(w->manager().camera(1));
  QCoreApplication::processEvents();
  EXPECT_EQ(0u, CountCalls("ZrMemoryReadFrame"));
  for (const auto& c : fake::Calls()) EXPECT_EQ(std::string::npos, c.second.find("ZrMemoryReadFrame")) << c.second;
  EXPECT_EQ(1, w->layoutIndex());
}

TEST_F(Cycle, CamerasFoundRecordingAreArmedWithoutWaiting) {
  struct Case {
    uint32_t state;
    int flags;
  };
  for (const Case& k : {Case{ZR_STATE_IDLE, 1}, Case{ZR_STATE_RECORDING, 5}, Case{ZR_STATE_TRIGGERED, 5}}) {
    cycletest::Prepare(2);
    fake::S().state = k.state;
    Open(false);
    EXPECT_TRUE(Armed("", 100, 10, k.flags)) << k.state;
    EXPECT_FALSE(Armed("", 100, 10, 6 - k.flags)) << k.state;
    zrtest::QueueAnswer(QMessageBox::Yes);
    w->close();
    w.reset();
  }
}

TEST_F(Cycle, TabletAdapterScalesTowardsTheSmallDisplay) {
  deck::SetAdapterSource([] {
    std::vector<_TV_ADAPTER> v(1);
    std::snprintf(v[0].name, sizeof v[0].name, "wlan0");
    v[0].ipAddress = 0x0A000001;
    v[0].reducedLive = 1;
    return v;
  });
  for (auto& r : fake::S().enumItems) {
    r.AdIpAddress = 0x0A000001;
    r.AdNetmask = 0xFFFFFF00;
    r.CamIpAddress = 0x0A000010 + r.CameraID;
    r.CamNetmask = 0xFFFFFF00;
    r.NewDesign = 1;
  }
  QSettings("KVN", "HX").setValue("Settings/OptimizeForTablet", 0);
  Open(false);
  deck::SetAdapterSource(nullptr);
  EXPECT_EQ(1, QSettings("KVN", "HX").value("Settings/OptimizeForTablet").toInt());
  EXPECT_EQ(1, w->optimizeForTablet());
}

TEST_F(Cycle, AnnouncementsFollowTheRecordingMode) {
  fake::S().settings.RecMode = 2;  // burst: the post-trigger phase is not shown
  fake::S().enumItems[0].MiscCaps |= 0x20;
  fake::S().endOnTrigger = false;
  Open(false);
  const QString armed = Status(*w);
  fake::Announce(0, "POSTTRIG");
  fake::Announce(0, "SOMETHING");
  fake::Drain();
  QCoreApplication::processEvents();
  EXPECT_EQ(armed, Status(*w));

  fake::Announce(0, "DISKSAVE");
  fake::Drain();
  ASSERT_TRUE(WaitFor([&] { return Status(*w).endsWith("Saving to Disk..."); }, 2000));

  // Control taken by another computer while armed: stopped, warned, then taken back.
  zrtest::ClearMessages();
  fake::Announce(0, "DETACHED");
  fake::Drain();
  ASSERT_TRUE(WaitFor([&] { return Status(*w).endsWith("Detached"); }, 2000)) << Status(*w).toStdString();
  EXPECT_FALSE(w->isRunning());
  EXPECT_FALSE(w->worker().isRunning());
  ASSERT_EQ(1, zrtest::Messages().size());
  EXPECT_TRUE(zrtest::Messages()[0].request.text.startsWith("The control of the camera has been taken"));
  // Further announcements are ignored while detached.
  fake::Announce(0, "RESTORED");
  fake::Drain();
  QCoreApplication::processEvents();
  EXPECT_TRUE(Status(*w).endsWith("Detached"));
  fake::ClearCalls();
  fake::ClearLog();
  w->StopRestartCamera();
  EXPECT_EQ(1u, CountCalls("ZrMemoryStartGrab"));
  EXPECT_TRUE(Armed("", 100, 10, 1));
  EXPECT_TRUE(Status(*w).endsWith("Armed"));
  EXPECT_TRUE(w->isRunning());
  EXPECT_TRUE(w->triggerButton()->isEnabled());
}

TEST_F(Cycle, CircularTriggerDisablesTheTriggerButtonAndDisconnectIsReported) {
  fake::S().settings.RecMode = 1;
  fake::S().endOnTrigger = false;
  Open(false);
  w->TriggerRecording();
  EXPECT_FALSE(w->triggerButton()->isEnabled());
  fake::Announce(0, "DISCONNE");
  fake::Drain();
  ASSERT_TRUE(WaitFor([&] { return Status(*w).endsWith("Disconnected"); }, 2000));
  // A disconnected camera only reports it. The preview loop goes on asking for images
  // meanwhile, so its calls are the only ones allowed.
  fake::ClearCalls();
  w->StopRestartCamera();
  auto calls = fake::Calls();
  std::erase_if(calls, [](auto& c) { return c.second == "ZrMemoryPreview"; });
  EXPECT_TRUE(calls.empty()) << calls.front().second;
  EXPECT_TRUE(w->isRunning());
  fake::Announce(0, "RESTORED");
  fake::Drain();
  ASSERT_TRUE(WaitFor([&] { return Status(*w).endsWith("Armed"); }, 2000));
}

TEST_F(Cycle, ProposedAddressIsNeverTheSubnetOrBroadcastNumber) {
  struct Case {
    uint32_t serial, adapter;
    const char* want;
  };
  for (const Case& k : {Case{256, 0x0A000005, "10.0.0.1"}, Case{255, 0x0A000005, "10.0.0.254"},
                        Case{255, 0x0A0000FE, "10.0.0.1"}, Case{300, 0x0A00002C, "10.0.0.45"}}) {
    _ZR_ENUMITEM r = decktest::Record(1);
    r.LinkType = ZR_LINK_ETHERNET;
    r.SerialNumber = k.serial;
    r.CamIpAddress = 0xC0A80105;
    r.CamNetmask = 0xFFFFFF00;
    r.AdIpAddress = k.adapter;
    r.AdNetmask = 0xFFFFFF00;
    fake::S().enumItems = {r};
    MainWindow win;
    win.ReadGlobalSettings();
    win.EnumerateCameras();
    QString proposed;
    QTimer::singleShot(0, [&] {
      auto* dlg = qobject_cast<CamIPAddress*>(QApplication::activeModalWidget());
      ASSERT_NE(nullptr, dlg);
      proposed = dlg->addressEdit()->text();
      QTest::mouseClick(dlg->cancelButton(), Qt::LeftButton);
    });
    win.EditIPAddress(0);
    EXPECT_EQ(k.want, proposed) << k.serial << " " << k.adapter;
  }
}

// A window whose download is scripted: the end of a recording with the download option on.
// The auto download takes the whole segment through the driver; the fake's RAW download writes
// each frame's number (saved) or answers a disk fault on the first frame (not saved).
TEST_F(Cycle, DownloadAfterRecordingRearmsOnlyWhenSaved) {
  QSettings("KVN", "HX").setValue("Settings/AutoDownloadOption", 1);
  for (bool saved : {true, false}) {
    cycletest::Prepare(2);
    int calls = 0;
    uint32_t frames = 0;
    fake::S().onRawDownload = [&](int, const std::string& base, uint32_t frame, uint32_t seq, uint32_t total) {
      ++calls;
      frames = total;
      if (!saved) return ZR_ERROR_DISK;
      QFile f(QString::fromStdString(base) + ".raw");
      if (!f.open(seq == 0 ? QIODevice::WriteOnly : QIODevice::Append)) return ZR_ERROR_DISK;
      f.write(QByteArray::number(frame) + "\n");
      return ZR_ERROR_NONE;
    };
    w = std::make_unique<MainWindow>();
    w->ReadGlobalSettings();
    QDir().mkpath(w->downloadFolder());
    w->EnumerateCameras();
    emit w->cameraTile(0)->clicked();
    fake::ClearCalls();
    zrtest::ClearMessages();
    w->TriggerRecording();
    fake::Drain();
    ASSERT_TRUE(WaitFor([&] { return calls >= 1 && !w->isDownloading(); }, 5000)) << saved;
    if (saved) {
      // The whole segment was written, and the same segment is armed again at once, with the
      // live preview.
      EXPECT_EQ(uint32_t(w->manager().camera(0)->CachedFrames()), frames);
      EXPECT_EQ(0, w->layoutIndex());
      EXPECT_TRUE(w->isRunning());
      EXPECT_TRUE(w->worker().isRunning());
      EXPECT_TRUE(Status(*w).endsWith("Armed"));
      EXPECT_EQ(1u, CountCalls("ZrMemoryStartGrab"));
      EXPECT_EQ(1, w->manager().camera(0)->SegmentsCount());
    } else {
      // A download that failed leaves the recording in playback, nothing armed over it.
      EXPECT_EQ(1, calls);
      EXPECT_FALSE(zrtest::Messages().empty());
      EXPECT_EQ(1, w->layoutIndex());
      EXPECT_FALSE(w->isRunning());
      EXPECT_EQ(0u, CountCalls("ZrMemoryStartGrab"));
    }
    zrtest::QueueAnswer(QMessageBox::Yes);
    w->close();
    w.reset();
    fake::S().onRawDownload = nullptr;
  }
  QSettings("KVN", "HX").setValue("Settings/AutoDownloadOption", 0);
}

// ---- Playback ----

TEST_F(Cycle, SpeedTwentyStopsAtTheStopHandle) {
  Open(false);
  Record();
  QPlaybackWnd* bar = w->playbackBar();
  bar->setStartStopPosition(10, 80);
  for (int i = 0; i < 6; ++i) QTest::mouseClick(w->playbackButton(8), Qt::LeftButton);
  EXPECT_EQ(6, w->playSpeedIndex());
  w->SliderMoving(75);
  EXPECT_EQ(75, w->frameIndex());
  fake::ClearCalls();
  w->OnPlaybackNextFrame();
  EXPECT_EQ(80, w->frameIndex());  // the step past the stop handle lands on it
  EXPECT_TRUE(Status(*w).endsWith("Image 81 of 100 (Pos: 70 Time: 0.070 s)")) << Status(*w).toStdString();
  EXPECT_EQ(1u, CountCalls(ReadOf(*w, 80)));
  w->OnPlaybackNextFrame();
  EXPECT_EQ(80, w->frameIndex());
  EXPECT_EQ(1u, CountCalls(ReadOf(*w, 80)));  // the end: nothing more is read

  // Backwards the start handle bounds it the same way.
  w->SliderMoving(15);
  w->OnPlaybackPreviousFrame();
  EXPECT_EQ(10, w->frameIndex());
  EXPECT_FALSE(w->PreviousFrame());

  // Loop: from the stop handle the next step is the start handle, and back.
  QTest::mouseClick(w->playbackButton(0), Qt::LeftButton);
  ASSERT_TRUE(w->playLoop());
  EXPECT_TRUE(w->playbackButton(0)->isChecked());
  w->OnPlaybackLastFrame();
  EXPECT_EQ(80, w->frameIndex());
  w->OnPlaybackNextFrame();
  EXPECT_EQ(10, w->frameIndex());
  w->OnPlaybackPreviousFrame();
  EXPECT_EQ(80, w->frameIndex());
  // Loop, 5 before the stop handle at step 20: past the end wraps to the start.
  w->SliderMoving(75);
  w->OnPlaybackNextFrame();
  EXPECT_EQ(10, w->frameIndex());
  QTest::mouseClick(w->playbackButton(0), Qt::LeftButton);
  EXPECT_FALSE(w->playLoop());

  // The worker runs forward to the stop handle and ends there with both buttons unchecked.
  w->OnPlaybackFirstFrame();
  EXPECT_EQ(10, w->frameIndex());
  QTest::mouseClick(w->playbackButton(5), Qt::LeftButton);
  EXPECT_TRUE(w->playbackButton(5)->isChecked());
  EXPECT_TRUE(w->worker().isRunning());
  ASSERT_TRUE(WaitFor([&] { return !w->worker().isRunning(); }, 5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(80, w->frameIndex());
  EXPECT_FALSE(w->playbackButton(5)->isChecked());
  EXPECT_FALSE(w->playbackButton(3)->isChecked());
  EXPECT_EQ(80, bar->sliderPosition());
  EXPECT_TRUE(Status(*w).contains("Image 81 of 100")) << Status(*w).toStdString();

  // Rewind, and a second tap stops it.
  QTest::mouseClick(w->playbackButton(3), Qt::LeftButton);
  EXPECT_TRUE(w->worker().isRunning());
  QTest::mouseClick(w->playbackButton(3), Qt::LeftButton);
  EXPECT_FALSE(w->worker().isRunning());
  EXPECT_FALSE(w->playbackButton(3)->isChecked());

  // The speed icon wraps back to a single frame.
  QTest::mouseClick(w->playbackButton(8), Qt::LeftButton);
  EXPECT_EQ(0, w->playSpeedIndex());
}

TEST_F(Cycle, HandlesDraggedOnTheBarBoundThePlayback) {
  Open(false);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  Record();
  QPlaybackWnd* bar = w->playbackBar();
  ASSERT_EQ(99, bar->stopPosition());
  // The operator drags the stop handle a third of the way to the left, and the start handle
  // a little to the right.
  auto drag = [&](QWidget* handle, int dx) {
    const QPoint from = handle->geometry().center();
    QTest::mousePress(bar, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(dx, 0)), bar->mapToGlobal(QPointF(from + QPoint(dx, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, from + QPoint(dx, 0));
  };
  drag(bar->stopHandle(), -bar->track()->width() / 3);
  const int stop = bar->stopPosition();
  EXPECT_GT(stop, 50);
  EXPECT_LT(stop, 80);
  w->OnPlaybackLastFrame();
  EXPECT_EQ(stop, w->frameIndex());
  drag(bar->startHandle(), bar->track()->width() / 10);
  const int start = bar->startPosition();
  EXPECT_GT(start, 0);
  EXPECT_LT(start, 20);
  // The cursor is outside the new range at first: the run starts inside it and ends on the
  // stop handle.
  w->OnPlaybackFirstFrame();
  EXPECT_EQ(start, w->frameIndex());
  for (int i = 0; i < 4; ++i) QTest::mouseClick(w->playbackButton(8), Qt::LeftButton);  // step 12
  QTest::mouseClick(w->playbackButton(5), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !w->worker().isRunning(); }, 5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(stop, w->frameIndex());
  EXPECT_EQ(stop, bar->sliderPosition());
}

TEST_F(Cycle, BurstAndUnreadableFramesInThePositionText) {
  fake::S().settings.RecMode = 2;
  fake::S().settings.BrocLen = 10;
  fake::S().enumItems[0].MiscCaps |= 0x20;
  fake::S().settings.PreTrig = 3;
  fake::S().broc.assign(10, _ZR_BROC_SECTION{});
  Open(false);
  Record();
  w->RefreshIndexAndTime(25);
  EXPECT_TRUE(Status(*w).endsWith("Image 26 of 100 (BROC: 3 - Pos: 2 - Time: 0.002 s)")) << Status(*w).toStdString();
  // A frame the driver cannot read still moves the position.
  fake::S().readFailures = 1;
  w->OnPlaybackNextFrame();
  EXPECT_EQ(1, w->frameIndex());
  EXPECT_TRUE(Status(*w).contains("Image 2 of 100"));
  // With IRIG sync the frame's time code follows.
  const char code[] = "KVN-----26-045-12:34:56.789012";
  std::memcpy(fake::S().irig, code, sizeof code);
  w->manager().camera(0)->SetSyncIn(5);
  w->manager().camera(0)->InitAcquisitionVars(false);
  w->OnPlaybackNextFrame();
  EXPECT_TRUE(Status(*w).contains("Image 3 of 100 (BROC: 1 - Pos: -1 - Time: -0.001 s) - IRIG: 2/14/2026 "))
      << Status(*w).toStdString();
}

TEST_F(Cycle, ThumbnailsFillTheTrackAndReadEachFrameOnce) {
  Open(false);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  Record();
  QPlaybackWnd* bar = w->playbackBar();
  const int trackW = bar->track()->width();
  ASSERT_GT(trackW, 52);
  fake::ClearCalls();
  w->CreateThumbnails(false);
  const int n = std::min(48, (trackW + 1) / 52);
  ASSERT_EQ(n, bar->thumbsCount());
  for (int i = 0; i < n; ++i) {
    ASSERT_NE(nullptr, bar->thumb(i)) << i;
    EXPECT_EQ(QSize(52, 52), bar->thumb(i)->size());
    EXPECT_FALSE(bar->thumb(i)->pixmap().isNull());
  }
  // Thumbnail i shows frame i x (100 / n), each read once.
  std::vector<std::string> reads, want;
  for (const auto& c : fake::Calls())
    if (c.second.rfind("ZrMemoryReadFrame", 0) == 0) reads.push_back(c.second);
  for (int i = 0; i < n; ++i) want.push_back(ReadOf(*w, i * (100 / n)));
  EXPECT_EQ(want, reads);
  // The thumbnails differ: frames carry their index in their grey level.
  EXPECT_NE(bar->thumb(0)->pixmap().toImage().pixel(26, 26), bar->thumb(n - 1)->pixmap().toImage().pixel(26, 26));
  // The strip holds the recording with the memory line.
  EXPECT_EQ(1, w->acquisitionStrip()->thumbsCount());
  EXPECT_TRUE(w->acquisitionStrip()->infoLabel()->text().contains("Available Camera Memory"));
}

TEST_F(Cycle, ThumbnailLoopRefusesASecondRunAndDefersAClose) {
  Open(false);
  Record();
  int nestedThumbs = -1;
  bool openDuringLoop = false;
  int closesSeen = 0;
  QTimer::singleShot(0, w.get(), [&] {
    // Inside the first run's event processing: a second run and a close.
    EXPECT_TRUE(w->playbackBusy());
    const int before = w->playbackBar()->thumbsCount();
    w->CreateThumbnails(false);
    nestedThumbs = w->playbackBar()->thumbsCount() - before;
    w->close();
    ++closesSeen;
    openDuringLoop = w->manager().openCamerasCount() == 1;
  });
  w->CreateThumbnails(false);
  EXPECT_EQ(1, closesSeen);
  EXPECT_EQ(0, nestedThumbs);
  EXPECT_TRUE(openDuringLoop);
  // The close comes once the loop is done.
  ASSERT_TRUE(WaitFor([&] { return w->manager().openCamerasCount() == 0; }, 3000));
  EXPECT_EQ(1u, CountCalls("ZrCloseCamera"));
  w.reset();
}

TEST_F(Cycle, SliderDropsMovesWhileAFrameIsRead) {
  Open(false);
  Record();
  int nested = -1;
  QTimer::singleShot(0, w.get(), [&] {
    w->SliderMoving(50);  // arrives during the first move's event processing
    nested = w->frameIndex();
  });
  w->SliderMoving(30);
  EXPECT_EQ(30, w->frameIndex());
  EXPECT_NE(50, nested);
  EXPECT_TRUE(Status(*w).contains("Image 31 of 100"));
}

TEST_F(Cycle, SegmentsDeleteSelectAndReturnToLive) {
  Open(false);
  Record();
  // Back to live: a new segment is armed, the right arrow leads to the recordings.
  w->GotoLeft();
  EXPECT_EQ(0, w->layoutIndex());
  EXPECT_TRUE(w->isRunning());
  EXPECT_TRUE(Status(*w).endsWith("Armed"));
  EXPECT_EQ(2, w->manager().camera(0)->SegmentsCount());
  EXPECT_FALSE(w->navigationRight()->isHidden());
  Record();
  ASSERT_EQ(2, w->acquisitionStrip()->thumbsCount());
  EXPECT_EQ(1, w->manager().camera(0)->CurrentSegment());
  // Selecting the first recording from the strip, then deleting it: the second one, shown,
  // stays current and selected.
  w->SwitchToAcquisition(0, true);
  EXPECT_EQ(0, w->manager().camera(0)->CurrentSegment());
  EXPECT_EQ(0, w->acquisitionStrip()->selectedThumb());
  w->SwitchToAcquisition(1, true);
  ASSERT_TRUE(w->DeleteAcquisition(0));
  EXPECT_EQ(1, w->acquisitionStrip()->thumbsCount());
  EXPECT_EQ(0, w->manager().camera(0)->CurrentSegment());
  EXPECT_EQ(0, w->acquisitionStrip()->selectedThumb());
  EXPECT_FALSE(w->DeleteAcquisition(5));
  // The strip's information button shows the recording's values.
  QString info;
  QTimer::singleShot(0, [&] {
    if (QWidget* dlg = QApplication::activeModalWidget()) {
      if (auto* t = dlg->findChild<QTableWidget*>())
        for (int r = 0; r < t->rowCount(); ++r)
          for (int c = 0; c < t->columnCount(); ++c)
            if (t->item(r, c)) info += t->item(r, c)->text() + "\n";
      dlg->close();
    }
  });
  w->acquisitionStrip()->infoButton(0)->click();
  EXPECT_TRUE(info.contains("320 x 240")) << info.toStdString();
  EXPECT_TRUE(info.contains("1000 fps")) << info.toStdString();
  // Erase all, answered No, changes nothing; Yes arms a fresh segment in the live layout.
  zrtest::QueueAnswer(QMessageBox::No);
  w->ImgsDeleteAll();
  EXPECT_EQ(1, w->layoutIndex());
  EXPECT_EQ(1, w->acquisitionStrip()->thumbsCount());
  fake::ClearCalls();
  zrtest::QueueAnswer(QMessageBox::Yes);
  w->ImgsDeleteAll();
  EXPECT_EQ(0, w->layoutIndex());
  EXPECT_EQ(0, w->acquisitionStrip()->thumbsCount());
  EXPECT_EQ(1, w->manager().camera(0)->SegmentsCount());
  EXPECT_EQ(1u, CountCalls("ZrMemoryStartGrab"));
  EXPECT_TRUE(Status(*w).endsWith("Armed"));
  EXPECT_TRUE(w->navigationRight()->isHidden());
}

TEST_F(Cycle, LeavingPlaybackWithAFullMemoryAsksFirst) {
  // A recording that fills the camera memory (its frames beyond the scripted ones read as
  // failures, which playback tolerates).
  fake::S().params[ZR_PARAM_FRAME_CAP] = 12790;
  fake::S().settings.Frames = 12790;
  Open(false);
  Record();
  ASSERT_TRUE(w->manager().camera(0)->isMemoryFull());
  auto answer = [](bool format) {
    QTimer::singleShot(0, [format] {
      if (auto* dlg = qobject_cast<MemoryOptDlg*>(QApplication::activeModalWidget()))
        (format ? dlg->option1() : dlg->option2())->click();
    });
  };
  // Keeping the recordings stays in playback, nothing armed.
  fake::ClearCalls();
  answer(false);
  w->GotoLeft();
  EXPECT_EQ(1, w->layoutIndex());
  EXPECT_FALSE(w->isRunning());
  EXPECT_EQ(0u, CountCalls("ZrMemoryStartGrab"));
  // (The arrow during a running download: the download tests.)
  // Formatting forgets the recordings and arms a new one in the live layout.
  answer(true);
  w->GotoLeft();
  EXPECT_EQ(0, w->layoutIndex());
  EXPECT_TRUE(w->isRunning());
  EXPECT_EQ(1, w->manager().camera(0)->SegmentsCount());
  EXPECT_EQ(0, w->acquisitionStrip()->thumbsCount());
  EXPECT_EQ(1u, CountCalls("ZrMemoryStartGrab"));
  EXPECT_TRUE(Status(*w).endsWith("Armed"));
}

TEST_F(Cycle, DropsThatAreNotOursAreRefused) {
  Open(false);
  Record();
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  QMimeData data;
  QByteArray payload;
  {
    QDataStream ds(&payload, QIODevice::WriteOnly);
    ds << qint32(0);
  }
  ASSERT_EQ(4, payload.size());
  EXPECT_EQ(QByteArray("\0\0\0\0", 4), payload);
  data.setData("application/kvn-stroval-deck", payload);
  // A drag that did not start in this window is refused.
  const QPoint trash = w->trashButton()->mapTo(w.get(), w->trashButton()->rect().center());
  QDragEnterEvent foreign(trash, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.get(), &foreign);
  EXPECT_FALSE(foreign.isAccepted());
  QMimeData other;
  other.setText("x");
  QDropEvent plain(trash, Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.get(), &plain);
  EXPECT_FALSE(plain.isAccepted());

  // A drag that ends without a target (the offscreen platform ends it at once) puts the
  // thumbnail back and deletes nothing.
  emit w->acquisitionStrip()->acquisitionPressed(0, 5, 5);
  EXPECT_EQ(1, w->manager().camera(0)->SegmentsCount());
  EXPECT_FALSE(w->acquisitionStrip()->infoButton(0)->isHidden());
  EXPECT_FALSE(w->acquisitionStrip()->thumbnail(0)->isHidden());
}

// ---- Layouts and views ----

TEST_F(Cycle, LayoutsShowTheirControls) {
  Open(false);
  // One camera: no camera buttons and no enumerate button.
  EXPECT_TRUE(w->enumerateButton()->isHidden());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(w->cameraButton(i)->isHidden()) << i;
  EXPECT_FALSE(w->triggerButton()->isHidden());
  EXPECT_TRUE(w->playbackBar()->isHidden());
  Record();
  EXPECT_FALSE(w->navigationLeft()->isHidden());
  EXPECT_TRUE(w->navigationRight()->isHidden());
  EXPECT_TRUE(w->triggerButton()->isHidden());
  EXPECT_FALSE(w->playbackBar()->isHidden());
  EXPECT_FALSE(w->acquisitionStrip()->isHidden());
  for (int i : {0, 1, 2, 3, 4, 5, 6, 8}) EXPECT_FALSE(w->playbackButton(i)->isHidden()) << i;
  EXPECT_TRUE(w->playbackButton(7)->isHidden());  // the last-image button is never shown
  // Keys step while stopped in playback.
  QTest::keyClick(w.get(), Qt::Key_Right);
  EXPECT_EQ(1, w->frameIndex());
  QTest::keyClick(w.get(), Qt::Key_Left);
  EXPECT_EQ(0, w->frameIndex());
  // Camera B with one camera open only changes the buttons.
  w->SelectViewB();
  EXPECT_TRUE(w->cameraButton(1)->isChecked());
  EXPECT_FALSE(w->cameraButton(0)->isChecked());
  EXPECT_EQ(0, w->manager().GetSelection());
  w->EditViewAB();
  EXPECT_EQ(nullptr, w->abViewPanel());
}

TEST_F(Cycle, PairViewsAndTheABPanel) {
  Open(true);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  EXPECT_FALSE(w->enumerateButton()->isHidden());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(w->cameraButton(i)->isHidden()) << i;
  EXPECT_TRUE(w->cameraButton(0)->isChecked());
  w->SelectViewB();
  EXPECT_EQ(1, w->manager().GetSelection());
  EXPECT_TRUE(Status(*w).startsWith("Cam2"));
  EXPECT_TRUE(Status(*w).endsWith("Armed"));

  w->EditViewAB();
  Config3D* panel = w->abViewPanel();
  ASSERT_NE(nullptr, panel);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(2, w->manager().GetSelection());
  EXPECT_TRUE(Status(*w).startsWith("Multi Camera (3D) - "));
  EXPECT_TRUE(w->cameraButton(2)->isChecked());
  EXPECT_FALSE(w->cameraButton(1)->isChecked());
  EXPECT_TRUE(w->imageView()->isFrameVisible());
  // Left of the image at the top, 4 pixels higher, never left of the view.
  int x = 0, y = 0;
  w->ComputeAnchorPoint(0, panel->size(), x, y);
  EXPECT_EQ(QPoint(x, y - 4), panel->pos());
  EXPECT_GE(panel->x(), w->imageView()->x());
  QSignalSpy spy(panel, &Config3D::refresh3DView);
  QTest::mouseClick(panel->button(8), Qt::LeftButton);
  ASSERT_EQ(1, spy.count());
  EXPECT_EQ(8, w->manager().GetViewMode());
  // The panel follows a resize.
  w->resize(1200, 800);
  QCoreApplication::processEvents();
  w->ComputeAnchorPoint(0, panel->size(), x, y);
  EXPECT_EQ(QPoint(x, y - 4), panel->pos());
  // A press elsewhere on the window closes it too.
  QTest::mouseClick(w.get(), Qt::LeftButton, {}, QPoint(w->width() - 10, w->imageView()->y() + 10));
  EXPECT_FALSE(panel->isVisible());
  EXPECT_FALSE(w->imageView()->isFrameVisible());
  w->EditViewAB();
  ASSERT_TRUE(panel->isVisible());
  EXPECT_TRUE(panel->button(8)->isChecked());
  // A second tap closes the panel; the combined view stays and the frame goes.
  w->EditViewAB();
  EXPECT_FALSE(panel->isVisible());
  EXPECT_FALSE(w->imageView()->isFrameVisible());
  EXPECT_EQ(2, w->manager().GetSelection());
  w->SelectViewA();
  EXPECT_EQ(0, w->manager().GetSelection());
  EXPECT_TRUE(Status(*w).startsWith("Cam1"));
}

TEST_F(Cycle, AnchorRuleAndWheelZoomLimits) {
  Open(false);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  ASSERT_TRUE(WaitFor([&] { return w->refreshedImages() >= 2; }, 5000));
  const QRect view = w->imageView()->geometry();
  QWidget* iw = w->imageView()->imageWidget();
  const QRect image(iw->mapTo(w.get(), QPoint(0, 0)), iw->size());
  int x = 0, y = 0;
  // Wider than the room left of the image: starts at the view's left edge.
  w->ComputeAnchorPoint(0, QSize(2000, 100), x, y);
  EXPECT_EQ(view.left(), x);
  // Right of the image, kept inside the view.
  w->ComputeAnchorPoint(2, QSize(2000, 100), x, y);
  EXPECT_EQ(view.right() + 1 - 2000, x);
  w->ComputeAnchorPoint(3, QSize(50, 100), x, y);
  EXPECT_EQ(std::min(view.bottom(), image.bottom()) + 1 - 100, y);
  EXPECT_EQ(std::min(image.right() + 1, view.right() + 1 - 50), x);

  QImageView* v = w->imageView();
  auto wheel = [&](int dy) {
    QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w.get(), &e);
  };
  v->setZoom(499);
  wheel(120);
  EXPECT_EQ(500, v->m_zoom);
  wheel(120);
  EXPECT_EQ(500, v->m_zoom);
  v->setZoom(51);
  wheel(-120);
  EXPECT_EQ(50, v->m_zoom);
  wheel(-120);
  EXPECT_EQ(50, v->m_zoom);
}

// Each real floating panel, open on its own, follows resizes of the window: the side panels by
// the anchor rule (4 pixels higher), the histogram centred directly above the bottom panel.
// With a side panel open the image keeps the room made for it; with none it is fitted again.
TEST_F(Cycle, EveryFloatingPanelFollowsAResize) {
  Open(true);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  ASSERT_TRUE(WaitFor([&] { return w->refreshedImages() >= 2; }, 5000));
  struct Panel { std::function<QWidget*()> get; int kind; };
  struct Case { const char* name; std::function<void()> toggle; std::vector<Panel> panels; };
  MainWindow* m = w.get();
  const Case cases[] = {
      {"region", [m] { m->EditResolution(); }, {{[m] { return (QWidget*)m->roiControl(); }, 0}}},
      {"image", [m] { m->EditImageParameters(); },
       {{[m] { return (QWidget*)m->imageCfg(); }, 2}, {[m] { return (QWidget*)m->pixDepthCfg(); }, 0}}},
      {"white balance", [m] { m->EditWhiteBalance(); }, {{[m] { return (QWidget*)m->whiteBalCfg(); }, 2}}},
      {"look-up table", [m] { m->EditLookupTable(); }, {{[m] { return (QWidget*)m->lutCfg(); }, 2}}},
      {"sync-in", [m] { m->EditSyncIn(); }, {{[m] { return (QWidget*)m->syncInPanel(); }, 2}}},
      {"trigger", [m] { m->EditTriggerIn(); }, {{[m] { return (QWidget*)m->triggerPanel(); }, 2}}},
      {"record length", [m] { m->EditRecordLen(); }, {{[m] { return (QWidget*)m->recordLenPanel(); }, 2}}},
      {"auto exposure", [m] { m->EditExposureAuto(); }, {{[m] { return (QWidget*)m->autoExposurePanel(); }, 0}}},
      {"A/B view", [m] { m->EditViewAB(); }, {{[m] { return (QWidget*)m->abViewPanel(); }, 0}}},
      {"histogram", [m] { m->EditHistogram(); },
       {{[m] { return (QWidget*)m->histogramDsp(); }, MainWindow::kAboveBottomPanel}}},
  };
  QWidget* bottom = w->findChild<QWidget*>("bottomPanel");
  auto expected = [&](QWidget* p, int kind) {
    if (kind == MainWindow::kAboveBottomPanel) {
      const QRect strip = bottom->geometry();
      return QPoint(strip.x() + (strip.width() - p->width()) / 2, strip.top() - p->height());
    }
    int x = 0, y = 0;
    w->ComputeAnchorPoint(kind, p->size(), x, y);
    return QPoint(x, y - 4);
  };
  for (const Case& c : cases) {
    w->resize(1016, 729);
    QCoreApplication::processEvents();
    c.toggle();
    bool side = false;
    for (const Panel& p : c.panels) {
      ASSERT_NE(nullptr, p.get()) << c.name;
      ASSERT_TRUE(p.get()->isVisible()) << c.name;
      side = side || p.kind != MainWindow::kAboveBottomPanel;
    }
    const int zoom = w->imageView()->m_zoom;
    for (const QSize size : {QSize(1320, 880), QSize(1100, 760)}) {
      w->resize(size);
      QCoreApplication::processEvents();
      ASSERT_EQ(size, w->size());
      for (const Panel& p : c.panels) EXPECT_EQ(expected(p.get(), p.kind), p.get()->pos()) << c.name << " " << size.width();
      if (side) {
        EXPECT_EQ(zoom, w->imageView()->m_zoom) << c.name << ": the image keeps the room beside it";
      }
    }
    c.toggle();
    for (const Panel& p : c.panels) EXPECT_TRUE(!p.get() || !p.get()->isVisible()) << c.name << " stays open";
    QCoreApplication::processEvents();  // panels deleted when they close go
  }
  // No side panel open: a resize fits the image to the whole view again.
  w->resize(1300, 860);
  QCoreApplication::processEvents();
  const int fitted = w->imageView()->m_zoom;
  w->imageView()->fitToWindow();
  EXPECT_EQ(fitted, w->imageView()->m_zoom);
}

TEST_F(Cycle, SystemMenuClosesTheOpenPanelFirst) {
  Open(false);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  w->EditRecordLen();
  ASSERT_TRUE(w->recordLenPanel()->isVisible());
  w->EditSystem();
  EXPECT_FALSE(w->recordLenPanel()->isVisible());
  ASSERT_NE(nullptr, w->systemMenu());
  EXPECT_TRUE(w->systemMenu()->isVisible());
  w->EditSystem();
  EXPECT_FALSE(w->systemMenu()->isVisible());
  w->EditResolution();
  ASSERT_TRUE(w->isRoiMode());
  w->EditSystem();
  EXPECT_FALSE(w->isRoiMode()) << "the region editing ends under the menu";
  EXPECT_FALSE(w->roiControl()->isVisible());
  EXPECT_TRUE(w->systemMenu()->isVisible());
}

TEST_F(Cycle, RecordingEndAndPlaybackCloseTheHistogram) {
  Open(false);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  w->EditHistogram();
  ASSERT_TRUE(w->histogramDsp()->isVisible());
  Record();
  EXPECT_FALSE(w->histogramDsp()->isVisible());
  EXPECT_FALSE(w->histogramButton()->isChecked());
  w->GotoLeft();  // live view for a new recording
  ASSERT_EQ(0, w->layoutIndex());
  w->EditHistogram();
  ASSERT_TRUE(w->histogramDsp()->isVisible());
  w->GotoRight();
  ASSERT_EQ(1, w->layoutIndex());
  EXPECT_FALSE(w->histogramDsp()->isVisible());
  EXPECT_FALSE(w->histogramButton()->isChecked());
}

// Erasing the memory and leaving playback for a new recording both switch a motion trigger
// off on every camera before arming.
TEST_F(Cycle, NewRecordingSwitchesTheMotionTriggerOff) {
  for (const bool eraseAll : {true, false}) {
    Open(true);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    w->EditTriggerIn();
    emit w->triggerPanel()->triggerButton(4)->clicked();  // motion
    QTest::mouseClick(w->triggerPanel()->applyButton(), Qt::LeftButton);
    for (int i = 0; i < 2; ++i) ASSERT_NE(0u, w->manager().camera(i)->GetParam(ZR_PARAM_MT_CFG)) << i;
    Record();
    fake::ClearLog();
    if (eraseAll) {
      zrtest::QueueAnswer(QMessageBox::Yes);
      w->ImgsDeleteAll();
    } else {
      w->GotoLeft();
    }
    ASSERT_EQ(0, w->layoutIndex());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(0u, w->manager().camera(i)->GetParam(ZR_PARAM_MT_CFG)) << eraseAll << i;
    EXPECT_NE(0u, fake::LogCount("cam1 set 70=0"));
    EXPECT_FALSE(w->triggerLabel()->text().contains("Motion")) << w->triggerLabel()->text().toStdString();
    EXPECT_TRUE(w->isRunning());
    zrtest::QueueAnswer(QMessageBox::Yes);
    w->close();
    w.reset();
    cycletest::Prepare(2);
  }
}

TEST_F(Cycle, SaveClosesTheOpenPanelFirst) {
  QSettings("KVN", "HX").setValue("Settings/AcqNameOption", 1);  // the save panel asks for a name
  Open(true);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  Record();
  w->EditViewAB();
  ASSERT_TRUE(w->abViewPanel()->isVisible());
  w->SaveImages();
  EXPECT_FALSE(w->abViewPanel()->isVisible());
  ASSERT_NE(nullptr, w->saveOptions());
  EXPECT_TRUE(w->saveOptions()->isVisible());
  QSettings("KVN", "HX").setValue("Settings/AcqNameOption", 0);
}

// Leaving the cameras puts every acquisition panel away and ends the region editing; the
// next opening starts with its own region controls and nothing open.
TEST_F(Cycle, LeavingTheCamerasPutsTheirPanelsAway) {
  Open(true);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  MainWindow* m = w.get();
  struct Case { const char* name; std::function<void()> open; std::function<QWidget*()> panel; };
  const Case cases[] = {
      {"region", [m] { m->EditResolution(); }, [m] { return (QWidget*)m->roiControl(); }},
      {"record length", [m] { m->EditRecordLen(); }, [m] { return (QWidget*)m->recordLenPanel(); }},
      {"trigger", [m] { m->EditTriggerIn(); }, [m] { return (QWidget*)m->triggerPanel(); }},
      {"sync-in", [m] { m->EditSyncIn(); }, [m] { return (QWidget*)m->syncInPanel(); }},
      {"auto exposure", [m] { m->EditExposureAuto(); }, [m] { return (QWidget*)m->autoExposurePanel(); }},
      {"A/B view", [m] { m->EditViewAB(); }, [m] { return (QWidget*)m->abViewPanel(); }},
  };
  for (const Case& c : cases) {
    c.open();
    QWidget* p = c.panel();
    ASSERT_NE(nullptr, p) << c.name;
    ASSERT_TRUE(p->isVisible()) << c.name;
    zrtest::QueueAnswer(QMessageBox::Yes);
    w->GotoLeft();
    ASSERT_EQ(0, w->manager().openCamerasCount()) << c.name;
    EXPECT_FALSE(p->isVisible()) << c.name << " stays over the tiles";
    EXPECT_FALSE(w->isRoiMode()) << c.name;
    for (QWidget* f : {(QWidget*)w->roiFrame(), (QWidget*)w->aeFrame(), (QWidget*)w->mtFrame()})
      EXPECT_TRUE(!f || !f->isVisible()) << c.name;
    EXPECT_FALSE(w->imageView()->isFrameVisible()) << c.name;
    w->cameraTile(1)->button3D()->setChecked(true);
    emit w->cameraTile(0)->clicked();
    ASSERT_EQ(2, w->manager().openCamerasCount());
  }
}

// The region controls belong to the opening, not to the first RESOLUTION tap.
TEST_F(Cycle, OpeningBuildsTheRegionControls) {
  Open(false);
  ASSERT_NE(nullptr, w->roiControl());
  ASSERT_NE(nullptr, w->roiFrame());
  EXPECT_EQ(w->imageView()->imageWidget(), w->roiFrame()->parentWidget());
  EXPECT_EQ(15, w->roiControl()->magnificationCount());  // type 22
  EXPECT_FALSE(w->roiControl()->resolutionButton(0)->button()->text().isEmpty());
  EXPECT_FALSE(w->isRoiMode());
  EXPECT_TRUE(w->roiControl()->isHidden());
}

// Armed after leaving and opening a camera again: the button offers the pause, not the play.
TEST_F(Cycle, PauseButtonShowsPauseWhileArmedAfterAReopen) {
  auto image = [](const QIcon& icon) { return icon.pixmap(QSize(60, 60)).toImage(); };
  const QImage pause = image(QIcon(":/res/pause.png"));
  const QImage play = image(QIcon(":/res/pb_fwd.png"));
  ASSERT_FALSE(pause.isNull());
  ASSERT_NE(pause, play);
  Open(false);
  EXPECT_EQ(pause, image(w->pauseButton()->icon()));
  zrtest::QueueAnswer(QMessageBox::Yes);
  w->GotoLeft();
  ASSERT_EQ(0, w->manager().openCamerasCount());
  EXPECT_EQ(play, image(w->pauseButton()->icon()));
  emit w->cameraTile(0)->clicked();
  ASSERT_TRUE(w->isRunning());
  ASSERT_FALSE(w->isLive());
  EXPECT_EQ(pause, image(w->pauseButton()->icon())) << "armed, yet the play icon";
  w->StopRestartCamera();
  EXPECT_EQ(play, image(w->pauseButton()->icon()));
  w->StopRestartCamera();
  EXPECT_EQ(pause, image(w->pauseButton()->icon()));
}

TEST_F(Cycle, KeptRecordingGoesStraightToPlayback) {
  // The camera comes with a full memory holding a recording; the operator keeps it.
  fake::S().Cam(0).info[ZR_INFO_MEMORY] = {1000u << 20, 0};
  cycletest::KeepRecordingInCamera(0);
  zrtest::QueueAnswer(QMessageBox::Ok);
  w = std::make_unique<MainWindow>();
  w->ReadGlobalSettings();
  w->resize(1016, 729);
  w->EnumerateCameras();
  if (!cycletest::OpenKeepingMemory(*w)) GTEST_SKIP() << "the scripted camera reports no kept recording";
  EXPECT_EQ(1, w->layoutIndex());
  EXPECT_FALSE(w->isRunning());
  EXPECT_EQ(0u, CountCalls("ZrMemoryStartGrab"));
  EXPECT_EQ(1, w->acquisitionStrip()->thumbsCount());
}

// ---- The A/B view panel ----

TEST(Config3DPanel, ButtonsAreExclusiveAndSignal) {
  Config3D panel(3);
  EXPECT_EQ(QSize(88, 444), panel.size());
  EXPECT_EQ("Side by Side\nB-A", panel.button(9)->text());
  EXPECT_EQ(QRect(4, 4 + 44 * 9, 80, 40), panel.button(9)->geometry());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(i == 3, panel.button(i)->isChecked()) << i;
  QSignalSpy refresh(&panel, &Config3D::refresh3DView);
  QSignalSpy restore(&panel, &Config3D::restore3DView);
  QTest::mouseClick(panel.button(3), Qt::LeftButton);  // already checked: again, stays checked
  ASSERT_EQ(1, refresh.count());
  EXPECT_EQ(3, refresh[0][0].toInt());
  EXPECT_TRUE(panel.button(3)->isChecked());
  QTest::mouseClick(panel.button(6), Qt::LeftButton);
  EXPECT_EQ(6, panel.mode());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(i == 6, panel.button(i)->isChecked()) << i;
  panel.Select3DButton(12);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(panel.button(i)->isChecked()) << i;
  EXPECT_EQ(2, refresh.count());
  panel.Hide();
  panel.Hide();
  EXPECT_EQ(2, restore.count());
}

}  // namespace


