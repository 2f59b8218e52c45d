// The console's screens as the operator sees them, on a private Xvfb display over the scripted
// driver: the window with camera tiles, the window showing a live image, the system menu,
// every dialog and the boxes. Each is captured from the display server and written as PNG.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "AdvancedCfgDlg.h"
#include "CamIPAddress.h"
#include "CamInfoDlg.h"
#include "CamLabel.h"
#include "ConfigDlg.h"
#include "DeckFixture.h"
#include "GuiTest.h"
#include "InfoDlg.h"
#include "MainWindow.h"
#include "MemoryOptDlg.h"
#include "MessageBoxes.h"
#include "NetAdapters.h"
#include "QButtonMenu.h"
#include "QImageView.h"
#include "QImageWidget.h"

using decktest::WaitFor;

namespace {

// Each test brings widgets into a known state over the fake driver and hands the top one to Shot,
// which captures it, saves the picture under the given name and returns it for pixel checks. A
// null capture is recorded as a failure and returned at once, before anything is counted or saved.
// SetUp gives every test two cameras and an empty message list. Questions that open during a call
// need their answer queued beforehand, and state set in the fake driver or the adapter source
// outlives a dialog, so tests undo their hooks.
QImage Shot(QWidget* top, const char* name) {
  EXPECT_EQ(QGuiApplication::platformName(), "xcb");
  const QImage img = zrtest::CaptureWindow(top);
  EXPECT_FALSE(img.isNull()) << name;
  if (img.isNull()) return img;
  EXPECT_GE(zrtest::ColourCount(img), 3) << name << ": nearly blank";
  EXPECT_TRUE(zrtest::SaveScreenshot(name, img)) << name;
  return img;
}

struct Screens : ::testing::Test {
  void SetUp() override {
    decktest::Cameras(2);
    zrtest::ClearMessages();
  }
};

TEST_F(Screens, MainWindowWithCameraTiles) {
  MainWindow w;
  w.ReadGlobalSettings();
  w.EnumerateCameras();
  w.resize(1016, 729);
  const QImage img = Shot(&w, "main_tiles");
  ASSERT_EQ(2, w.cameraTilesCount());
  // Both tiles are on screen with their text.
  for (int i = 0; i < 2; ++i) {
    // The capture is in window coordinates, so the tile's origin is mapped from its own space to
    // the window before cropping.
    const QRect r(w.cameraTile(i)->mapTo(&w, QPoint(0, 0)), w.cameraTile(i)->size());
    EXPECT_TRUE(img.rect().contains(r)) << i;
    EXPECT_GE(zrtest::ColourCount(img.copy(r)), 8) << i;
  }
  // The system menu over the bottom bar.
  w.EditSystem();
  ASSERT_TRUE(w.systemMenu()->isVisible());
  const QImage menu = Shot(&w, "main_system_menu");
  // QRect::bottom() is the last row inside the menu, so one free row must lie between menu and
  // panel: with the panel at y 700, bottom() is 698 and both sides give 699.
  EXPECT_EQ(w.systemMenu()->geometry().bottom() + 1, w.findChild<QWidget*>("bottomPanel")->y() - 1);
  // A second call closes the menu again, so EditSystem works as a toggle.
  w.EditSystem();
  EXPECT_FALSE(w.systemMenu()->isVisible());
}

TEST_F(Screens, MainWindowShowsLiveImages) {
  MainWindow w;
  w.ReadGlobalSettings();
  w.EnumerateCameras();
  w.resize(1016, 729);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  emit w.cameraTile(0)->clicked();
  // Capturing earlier could catch the view before a frame was drawn; five refreshes prove that
  // images keep arriving.
  ASSERT_TRUE(WaitFor([&] { return w.refreshedImages() >= 5; }, 5000));
  const QImage img = Shot(&w, "main_live");
  // The frame widget shows the camera's grey live image (fill 0x60).
  QWidget* frame = w.imageView()->imageWidget();
  ASSERT_NE(nullptr, frame);
  const QPoint c = frame->mapTo(&w, QPoint(frame->width() / 2, frame->height() / 2));
  const QRgb px = img.pixel(c);
  // 0x60 is 96, so 90 to 102 passes.
  EXPECT_NEAR(0x60, qRed(px), 6);
  EXPECT_NEAR(0x60, qGreen(px), 6);
  EXPECT_TRUE(w.statusLabel()->text().endsWith("Armed"));
  // Must precede close(), which asks about the armed camera and needs the answer waiting.
  zrtest::QueueAnswer(QMessageBox::Yes);
  w.close();
}

TEST_F(Screens, Dialogs) {
  // One made-up adapter replaces the host's own, so the dialog looks the same on any machine. The
  // source is global and is reset once the options dialogs are done.
  deck::SetAdapterSource([] {
    std::vector<_TV_ADAPTER> v(1);
    std::snprintf(v[0].name, sizeof v[0].name, "enp3s0");
    return v;
  });
  _CONFIG cfg{-1, 2500, 0, 0, 0, 0, 0};
  {
    ConfigDlg dlg(&cfg, "/home/operator/KVN/Download", "*ALL*");
    Shot(&dlg, "dialog_options");
  }
  {
    // Browse...: the folder chooser, its folder names in light text on the dark ground.
    const QString root = zrtest::TestHome() + "/chooser";
    for (const char* d : {"/Download", "/Recordings", "/Tests"}) ASSERT_TRUE(QDir().mkpath(root + d));
    ConfigDlg dlg(&cfg, root, "*ALL*");
    dlg.show();
    bool seen = false;
    // Armed before the click because the chooser runs its own event loop inside mouseClick; the
    // timer fires in that loop, while the captured locals are still alive.
    QTimer::singleShot(0, [&] {
      auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!chooser) return;
      seen = true;
      QAbstractItemView* list = chooser->findChild<QAbstractItemView*>("listView");
      // The file system model fills in the background, so the rows are awaited before the capture.
      if (list) QTRY_VERIFY_WITH_TIMEOUT(list->model()->rowCount(list->rootIndex()) >= 3, 5000);
      QTest::qWait(200);
      const QImage img = Shot(chooser, "dialog_options_browse");
      int checked = 0;
      // Without a list view the loop never runs, and the check on the number of rows examined
      // fails.
      for (int r = 0; list && r < list->model()->rowCount(list->rootIndex()); ++r) {
        const QModelIndex at = list->model()->index(r, 0, list->rootIndex());
        // A selected row is drawn in highlight colours, which the light-on-dark test does not
        // describe. Of three folders, one selected still leaves the two required below.
        if (list->selectionModel()->isSelected(at)) continue;
        QRect cell = list->visualRect(at).adjusted(24, 0, 0, 0);  // the name, not its icon
        // visualRect() is relative to the viewport, hence the mapping; clipping to the image keeps
        // pixelColor() in range for rows partly out of view.
        cell = QRect(list->viewport()->mapTo(chooser, cell.topLeft()), cell.size()).intersected(img.rect());
        int light = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
          for (int x = cell.left(); x <= cell.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // The condition adds 0 or 1. A grey of 200 counts, since its lightness is 200 and its
            // saturation 0; a ground of 40 does not.
            light += c.lightness() > 140 && c.hslSaturation() < 40;
          }
        EXPECT_GE(light, 10) << at.data().toString().toStdString();
        ++checked;
      }
      EXPECT_GE(checked, 2);
      // Ends the chooser's loop, which lets mouseClick return.
      chooser->reject();
    });
    QTest::mouseClick(dlg.browseButton(), Qt::LeftButton);
    EXPECT_TRUE(seen);
  }
  deck::SetAdapterSource(nullptr);
  _ZR_ENUMITEM r = decktest::Record(1, 18);
  r.LinkType = ZR_LINK_ETHERNET;
  r.NewDesign = 1;
  r.CamIpAddress = 0x0A4D0002;
  r.CamNetmask = 0xFFFFFF00;
  r.CamMacHigh = 0x0011;
  r.CamMacLow = 0x22334455;
  {
    CamInfoDlg dlg(&r, false);
    Shot(&dlg, "dialog_camera_info");
  }
  {
    CamLabel tile(&r, true);
    Shot(&tile, "camera_tile");
  }
  {
    MemoryOptDlg dlg(true);
    Shot(&dlg, "dialog_memory_full");
  }
  {
    _ACQ_INFO info{1234, 100, 1000, 990, 1280, 1024, 8};
    InfoDlg dlg(&info);
    Shot(&dlg, "dialog_sequence_info");
  }
  {
    CamIPAddress dlg(0x0A4D0002, 0x0A4D0030, 0xFFFFFF00);
    Shot(&dlg, "dialog_camera_address");
  }
  {
    MainWindow w;
    w.ReadGlobalSettings();
    w.EnumerateCameras();
    // Set before the click and EditAdvanced(), so the dialog is built with these values in place.
    fake::S().info[ZR_INFO_CUR_CAL] = {1, 0};
    fake::S().params[ZR_PARAM_NOISE_RED] = 1;
    emit w.cameraTile(0)->clicked();
    w.EditAdvanced();
    ASSERT_NE(nullptr, w.advancedDialog());
    Shot(w.advancedDialog(), "dialog_advanced");
    // During a calibration run: its buttons off, the progress bar running.
    fake::S().calibrateSteps = 4;
    bool shot = false;
    // Step 2 of 4 catches the run midway, and the flag limits it to one capture. The hook runs
    // inside StartCCBkgCalibration(), so the result can be checked right after that call.
    fake::S().onCalibrateStep = [&](int step) {
      if (step != 2 || shot) return;
      shot = true;
      Shot(w.advancedDialog(), "dialog_advanced_calibrating");
      EXPECT_FALSE(w.advancedDialog()->acquireBkgButton()->isEnabled());
    };
    zrtest::QueueAnswer(QMessageBox::Yes);
    w.advancedDialog()->StartCCBkgCalibration();
    // The hook refers to a local flag and must not outlive this block.
    fake::S().onCalibrateStep = nullptr;
    EXPECT_TRUE(shot);
    QMessageBox* about = w.BuildAboutBox();
    Shot(about, "box_about");
    delete about;
    zrtest::QueueAnswer(QMessageBox::Yes);
    w.close();
  }
  zrui::MessageRequest req{"Stroval Deck", "The camera is armed. Stop the camera before exit?", zrui::kMessageQuestion,
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No};
  // Built but not executed, so no answer is queued; with no parent, the test has to delete it.
  QMessageBox* box = zrui::BuildMessageBox(nullptr, req, zrui::kDeckMessageStyle);
  Shot(box, "box_exit_question");
  delete box;
}

}  // namespace
