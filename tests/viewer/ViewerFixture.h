// Recordings for the viewer's tests: RAW recordings from the generator and image sequences
// written through the image-file library, in a fresh folder that the window lists.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "MainWindow.h"
#include "RawGen.h"

namespace viewertest {

struct Folder {
  std::string root;
  Folder();
  ~Folder();
  QString q(const std::string& rel = "") const { return QString::fromStdString(rel.empty() ? root : root + "/" + rel); }
};

// A RAW recording in root/rel with the generator's defaults changed by the arguments.
bool Raw(const Folder& f, const std::string& rel, uint32_t w, uint32_t h, uint32_t frames, uint32_t preTrigger = 0,
         bool colour = false, uint32_t depth = 8);
// n numbered 8-bit grey TIFF frames prefix000000.tif ... in folder.
bool TiffRun(const QString& folder, const QString& prefix, int n, int w = 32, int h = 24, float rate = 25.0f);
// A page file of `pages` frames.
bool PageFile(const QString& path, int pages);

// The window listing folder with the filter, built the way the program shows it.
std::unique_ptr<replay::MainWindow> Window(const QString& folder, int filter);

}  // namespace viewertest
