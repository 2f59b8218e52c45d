// The viewer's screens on a private Xvfb display: a file page with thumbnails of RAW
// recordings, and a recording in playback.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>

#include "GuiTest.h"
#include "QPlaybackWnd.h"
#include "QPushLabel.h"
#include "ViewerFixture.h"

using viewertest::Folder;

TEST(ViewerScreens, FilePageAndPlayback) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  Folder f;
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(viewertest::Raw(f, QString("take%1").arg(i + 1).toStdString(), 160 + 16 * i, 120, 40, 10, i % 2 == 1));
  auto w = viewertest::Window(f.q(), 0);
  ASSERT_EQ(w->listedCount, 8);
  const QImage page = zrtest::CaptureWindow(w.get());
  ASSERT_FALSE(page.isNull());
  EXPECT_EQ(page.size(), w->size());
  EXPECT_GE(zrtest::ColourCount(page), 16);
  EXPECT_TRUE(zrtest::SaveScreenshot("file_page", page));
  // The first thumbnail is drawn where its label lies.
  const QRect t(w->thumbLabels[0]->mapTo(w.get(), QPoint(0, 0)), w->thumbLabels[0]->size());
  EXPECT_GE(zrtest::ColourCount(page.copy(t.adjusted(4, 4, -4, -4))), 8);

  w->OpenRawFile(1);
  ASSERT_EQ(w->openItem, 1);
  w->speedIndex = 1;
  w->OnPlaybackForward();
  QTest::qWait(300);
  w->OnPlaybackStop();
  EXPECT_GT(w->currentFrame, 0);
  const QImage play = zrtest::CaptureWindow(w.get());
  ASSERT_FALSE(play.isNull());
  EXPECT_GE(zrtest::ColourCount(play), 16);
  EXPECT_TRUE(zrtest::SaveScreenshot("playback", play));
}
