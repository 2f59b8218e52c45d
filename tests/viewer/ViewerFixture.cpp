/*
 * Sets up what the viewer's tests work on: a temporary folder that lives as long as its Folder
 * object, recordings and image files put into it, and a window that lists it. The writers return
 * false at the first failed write. Window stores folder and filter in the settings before it
 * builds the window.
 */
#include "ViewerFixture.h"

#include <QDir>
#include <QSettings>
#include <vector>

#include "Pictara.h"

namespace viewertest {

Folder::Folder() { root = rawgen::TempFolder("viewer"); }
Folder::~Folder() { rawgen::RemoveTree(root); }

bool Raw(const Folder& f, const std::string& rel, uint32_t w, uint32_t h, uint32_t frames, uint32_t preTrigger,
         bool colour, uint32_t depth) {
  rawgen::Recipe r;
  r.cameraType = 9;
  r.folder = f.root + "/" + rel;
  r.width = w;
  r.height = h;
  r.frameCount = frames;
  r.preTrigger = preTrigger;
  r.colour = colour;
  r.depth = depth;
  // Names of equal length give the same seed: "take1" and "take2" both use 5.
  r.seed = uint32_t(rel.size());
  std::string why;
  return rawgen::Write(r, nullptr, &why);
}

bool TiffRun(const QString& folder, const QString& prefix, int n, int w, int h, float rate) {
  QDir().mkpath(folder);
  _GFILE_HEADER hd{48, w, h, 8, 1, 0, rate, 22, 777, 0, 0, 1};
  std::vector<uint8_t> px(size_t(w * h));
  for (int k = 0; k < n; ++k) {
    // A ramp of 4 per column, 8 brighter in each frame: column 31 of frame 5 holds 124 + 40 = 164.
    for (int i = 0; i < w * h; ++i) px[size_t(i)] = uint8_t((i % w) * 4 + k * 8);
    const QString p = QString("%1/%2%3.tif").arg(folder, prefix).arg(k, 6, 10, QChar('0'));
    if (WriteGFile(p.toLocal8Bit().constData(), 0, GFT_TIFF, &hd, nullptr, 0, px.data(), 1) != 0) return false;
  }
  return true;
}

bool PageFile(const QString& path, int pages) {
  _GFILE_HEADER hd{48, 4, 2, 8, 1, 0, 25.0f, 1, 2, 0, 0, 1};
  uint8_t px[8] = {};
  for (int k = 0; k < pages; ++k) {
    px[0] = uint8_t(k);
    if (WriteGFile(path.toLocal8Bit().constData(), k, GFT_QPW, &hd, nullptr, 0, px, pages) != 0) return false;
  }
  return true;
}

std::unique_ptr<replay::MainWindow> Window(const QString& folder, int filter) {
  {
    QSettings s("KVN", "HX");
    s.setValue("Settings/DownloadFolder", folder);
    s.setValue("Settings/FileFilter", filter);
  }
  auto w = std::make_unique<replay::MainWindow>();
  w->resize(1040, 808);
  w->show();
  w->ShowMainWindow();
  return w;
}

}  // namespace viewertest
