// The download's screens on a private Xvfb display over the scripted driver: the playback
// layout with the save panel open (name field and the three modes), and a download in
// progress with its bar and "Abort" button in the status line.
#include <QGuiApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include "DownloadFixture.h"
#include "SaveOpt.h"

namespace {

struct DownloadScreens : ::testing::Test, decktest::Recorded {
  void SetUp() override { QSettings("KVN", "HX").clear(); }
  void TearDown() override { w.reset(); }
};

TEST_F(DownloadScreens, SavePanelAndDownloadInProgress) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  QSettings("KVN", "HX").setValue("Settings/AcqNameOption", 1);
  QSettings("KVN", "HX").setValue("Settings/AcqName", "Shot 1");
  ASSERT_NO_FATAL_FAILURE(Open(1, [](int, _ZR_ENUMITEM& r) { r.MiscCaps |= 1u << 6; }));
  fake::S().info[ZR_INFO(69)] = {1, 0};
  Range(10, 49);
  (void)zrtest::CaptureWindow(w.get());
  w->saveButton()->click();
  SaveOpt* panel = w->saveOptions();
  ASSERT_NE(nullptr, panel);
  ASSERT_TRUE(panel->isVisible());
  // A busy display server may show the new panel a little later: captured until it is drawn.
  const QRect r(panel->mapTo(w.get(), QPoint(0, 0)), panel->size());
  EXPECT_EQ(QSize(384, 100), r.size());
  QImage img;
  for (int i = 0; i < 20; ++i) {
    img = zrtest::CaptureWindow(w.get());
    if (!img.isNull() && zrtest::ColourCount(img.copy(r)) >= 6) break;
    QTest::qWait(100);
  }
  ASSERT_FALSE(img.isNull());
  EXPECT_TRUE(zrtest::SaveScreenshot("save_panel", img));
  EXPECT_TRUE(img.rect().contains(r));
  EXPECT_GE(zrtest::ColourCount(img.copy(r)), 6);

  // A RAW download of 40 frames, captured halfway.
  panel->hide();
  // The bar sits in the status line over the image; it is drawn (not one flat colour). The
  // capture is taken halfway and, should the display server not have drawn it yet, again.
  QProgressBar* bar = w->downloadProgress();
  QImage during;
  auto drawn = [&] {
    const QRect b(bar->mapTo(w.get(), QPoint(0, 0)), bar->size());
    return !during.isNull() && zrtest::ColourCount(during.copy(b), 8) >= 3;
  };
  fake::S().onRawDownload = [&](int, const std::string&, uint32_t, uint32_t seq, uint32_t) {
    if (seq >= 20 && seq < 36 && !drawn()) QTimer::singleShot(0, [&] { during = zrtest::CaptureWindow(w.get()); });
    return ZR_ERROR_NONE;
  };
  ASSERT_TRUE(w->DoImgsDownload(0, false));
  ASSERT_FALSE(during.isNull());
  EXPECT_TRUE(zrtest::SaveScreenshot("download_progress", during));
  EXPECT_TRUE(drawn());
  EXPECT_FALSE(bar->isVisible());
  // Afterwards the status line shows the playback position again.
  EXPECT_TRUE(w->statusLabel()->text().contains("Image ")) << w->statusLabel()->text().toStdString();
  const QImage after = zrtest::CaptureWindow(w.get());
  ASSERT_FALSE(after.isNull());
  EXPECT_TRUE(zrtest::SaveScreenshot("download_done", after));
}

}  // namespace
