#include "CycleFixture.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "CamLabel.h"
#include "MainWindow.h"
#include "MemoryOptDlg.h"

namespace cycletest {

void Prepare(int n, bool mono) {
  decktest::Cameras(n);
  if (mono)
    for (auto& r : fake::S().enumItems) r.SensorType = 0;
  for (int c = 0; c < n; ++c) {
    fake::Camera& cam = fake::S().Cam(c);
    // Colour cameras (odd IDs) store 24-bit pixels, mono ones 8-bit.
    const int bpp = fake::S().enumItems[size_t(c)].SensorType ? 3 : 1;
    cam.frames.assign(100, std::vector<uint8_t>(size_t(320 * 240 * bpp)));
    for (int f = 0; f < 100; ++f)
      for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
          for (int k = 0; k < bpp; ++k)
            cam.frames[size_t(f)][size_t((y * 320 + x) * bpp + k)] =
                uint8_t((x / 2 + f * 2 + c * 96 + (y / 60) * 8 + k * 40) & 0xFF);
  }
}

void KeepRecordingInCamera(int i) {
  fake::Camera& cam = fake::S().Cam(i);
  cam.state = ZR_STATE_FINISHED;
  cam.flashValid = true;
  cam.flash = cam.settings;
  // 1000 MiB of 76800-byte frames: a recording of all but a few frames leaves the memory full.
  cam.flash.Frames = uint32_t((1000ull << 20) / 76800 - 5);
}

bool OpenKeepingMemory(MainWindow& w) {
  bool shown = false;
  QTimer::singleShot(200, [&] {
    if (auto* dlg = qobject_cast<MemoryOptDlg*>(QApplication::activeModalWidget())) {
      shown = true;
      dlg->option2()->click();
    }
  });
  emit w.cameraTile(0)->clicked();
  return shown;
}

}  // namespace cycletest
