// Shared by the conversion tests: RAW recordings made by the generator in a download folder,
// listed and opened through the driver's RAW plug-in, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Convert.h"
#include "KVNCamera.h"
#include "RawGen.h"

namespace fs = std::filesystem;

inline rawgen::Recipe NeutralRecipe(const std::string& folder, uint32_t frames, uint32_t pre) {
  rawgen::Recipe r;
  r.cameraType = 9;
  r.width = 64;
  r.height = 16;
  r.frameCount = frames;
  r.preTrigger = pre;
  r.folder = folder;
  r.editHeader = [](_RAW_FILE_HEADER& hd) {
    _CAMERA_SETTINGS& s = hd.CameraFile.Settings;
    s.Wb11 = s.Wb22 = s.Wb33 = 0x10000;
    s.Brightness = 25;
    s.Contrast = 10;
    s.Hue = 180;
    s.Saturation = 10;
    s.GammaWord = 655370;
    s.KneeWord = 0x400200;
    s.ResizePct = 100;
    s.GaussFlt = 0;
    s.Sharpen = 0;
  };
  return r;
}

// Recordings listed from the download folder, in the driver's order.
inline std::vector<_ZR_ENUMITEM> ListRecordings(const std::string& downloads) {
  QKVNCamera::SetImagesFolder(QString::fromStdString(downloads));
  _ZR_ENUMITEM items[16] = {};
  uint32_t count = 16;
  if (CZrCamera::Enumerate(items, &count, 0x10000) != ZR_ERROR_NONE) return {};
  return std::vector<_ZR_ENUMITEM>(items, items + count);
}

inline SAVE_CFG Cfg(int type, int start, int stop, const char* prefix = "Image", bool reset = false) {
  SAVE_CFG c{};
  c.rawSource = 1;
  std::snprintf(c.namePrefix, sizeof c.namePrefix, "%s", prefix);
  c.fileType = type;
  c.start = start;
  c.stop = stop;
  c.resetIndexes = reset ? 1 : 0;
  c.fps = 25.0;
  c.outputDepth = 8;
  return c;
}

// Names of the plain files in a folder, sorted.
inline std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> v;
  if (!fs::is_directory(dir)) return v;
  for (auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

// Output of a shell command (stderr dropped) and its exit status.
inline std::string Shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  const int rc = pclose(p);
  if (status) *status = rc;
  return out;
}
