// The console after a recording over the scripted driver, ready to download: one camera or a
// pair opened, armed, triggered and ended (the fake ends recordings on its callback thread),
// the playback layout shown and the playback bar's handles set by the test.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStringList>
#include <memory>

#include "CamLabel.h"
#include "DeckFixture.h"
#include "GuiTest.h"
#include "MainWindow.h"
#include "QPlaybackWnd.h"
#include "QPushButtonNF.h"

namespace decktest {

// A frame as the camera's JPEG encoder delivers it in the raw buffer: its byte count, then
// the bytes (a marker pair around a pattern of the frame's number).
inline std::vector<uint8_t> JpegFrame(int index, size_t bytes) {
  std::vector<uint8_t> f(4 + bytes);
  const uint32_t n = uint32_t(bytes);
  std::memcpy(f.data(), &n, 4);
  for (size_t i = 0; i < bytes; ++i) f[4 + i] = uint8_t(index * 7 + i * 13);
  f[4] = 0xFF;
  f[5] = 0xD8;
  f[4 + bytes - 2] = 0xFF;
  f[4 + bytes - 1] = 0xD9;
  return f;
}

struct Recorded {
  std::unique_ptr<MainWindow> w;
  QString dl;  // the download folder

  // n cameras (1 or 2) listed; prepare(i, camera record) may change the records first.
  template <class Prepare>
  void Open(int n, Prepare prepare) {
    decktest::Cameras(n);
    for (int i = 0; i < n; ++i) prepare(i, fake::S().enumItems[size_t(i)]);
    zrtest::ClearMessages();
    w = std::make_unique<MainWindow>();
    w->ReadGlobalSettings();
    dl = w->downloadFolder();
    QDir(dl).removeRecursively();
    QDir().mkpath(dl);
    w->resize(1016, 729);
    w->EnumerateCameras();
    ASSERT_EQ(n, w->cameraTilesCount());
    if (n == 2) w->cameraTile(1)->button3D()->setChecked(true);
    emit w->cameraTile(0)->clicked();
    ASSERT_EQ(n, w->manager().openCamerasCount());
    ASSERT_TRUE(w->isRunning());
    w->TriggerRecording();
    ASSERT_TRUE(WaitFor([&] { return !w->isRunning(); }, 5000)) << "no recording end";
    fake::Drain();
    QCoreApplication::processEvents();
    w->SwitchLayout(1);
    fake::ClearLog();
    fake::ClearCalls();
  }
  void Open(int n) {
    Open(n, [](int, _ZR_ENUMITEM&) {});
  }
  QPlaybackWnd* Bar() const { return w->findChild<QPlaybackWnd*>(); }
  void Range(int start, int stop) {
    Bar()->setSliderRange(0, w->manager().camera(-1)->CachedFrames() - 1, 0, 100);
    Bar()->setStartStopPosition(start, stop);
  }
  // Folders and files under the download folder, relative, sorted.
  QStringList Tree() const {
    QStringList out;
    Walk(dl, QString(), out);
    out.sort();
    return out;
  }
  static void Walk(const QString& root, const QString& rel, QStringList& out) {
    const QDir d(rel.isEmpty() ? root : root + "/" + rel);
    for (const QString& e : d.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
      const QString r = rel.isEmpty() ? e : rel + "/" + e;
      out << r;
      if (QFileInfo(root + "/" + r).isDir()) Walk(root, r, out);
    }
  }
};

}  // namespace decktest
