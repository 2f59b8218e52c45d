// Driver-wide pre-open flags, the plug-in choice for opening and reconfiguring cameras, and
// the RAW recording path rule (see ZrDriver.h).
#include "ZrDriver.h"

#include <cstring>

#include "CamFinder.h"

// The single discovery object of the driver.
CCamFinder g_CamFinder;

uint32_t g_bDisbSuper1024 = 0;
uint32_t g_bCalibrationMode = 0;

namespace {

bool In(uint32_t t, uint32_t lo, uint32_t hi) { return t >= lo && t <= hi; }

// Camera types served by the K family plug-ins and by the P family plug-in.
bool KFamily(uint32_t t) { return In(t, 9, 11) || t == 21 || t == 22 || t == 24 || t == 26; }
bool PFamily(uint32_t t) { return In(t, 18, 20) || t == 23 || t == 25 || In(t, 27, 32); }

}  // namespace

const char* OpenPluginName(uint32_t linkType, uint32_t cameraType, uint32_t grabberKind) {
  if (linkType >= ZR_LINK_RAW) return "ZrPortRAW.dylib";
  if (linkType == ZR_LINK_NO_PLUGIN) return "ZRPORTFLS";
  const uint32_t t = cameraType;
  if (In(t, 6, 8)) {
    switch (grabberKind) {
      case 4: return "ZRPORTBF";
      case 3: return "ZRPORTEP";
      case 1: return "ZRPORTNI";
      default: return "ZRPORTCL";
    }
  }
  if (KFamily(t)) return linkType == ZR_LINK_USB ? "ZrPortKUSB.dylib" : "ZrPortKGE.dylib";
  if (In(t, 12, 14)) return "ZrPortQF.dylib";
  if (In(t, 15, 17)) return "ZrPortTW.dylib";
  if (PFamily(t)) return "ZrPortPGE.dylib";
  return linkType == ZR_LINK_USB ? "ZrPortUSB.dylib" : "ZRPORTGE";
}

const char* PreConfigPluginName(uint32_t linkType, uint32_t cameraType) {
  const uint32_t t = cameraType;
  if (KFamily(t)) return linkType == ZR_LINK_ETHERNET ? "ZrPortKGE.dylib" : "ZrPortKUSB.dylib";
  if (In(t, 12, 14)) return "ZrPortQF.dylib";
  if (In(t, 15, 17)) return "ZrPortTW.dylib";
  if (PFamily(t)) return "ZrPortPGE.dylib";
  return "ZRPORTGE";
}

bool SplitRawPath(const char* path, char* folder, size_t folderSize, char* name, size_t nameSize) {
  if (!path || !folder || !name || folderSize == 0 || nameSize == 0) return false;
  folder[0] = 0;
  name[0] = 0;
  const size_t length = std::strlen(path);
  if (length == 0 || length >= folderSize) return false;
  char text[1024];
  if (length >= sizeof text) return false;
  std::memcpy(text, path, length + 1);

  size_t end = length;
  auto isSep = [](char c) { return c == '/' || c == '\\'; };
  if (isSep(text[end - 1])) {
    text[--end] = 0;
  } else if (const char* file = std::strstr(text, "rawfile.xml")) {
    // The side file of the recording: keep the folder that holds it. A path that starts
    // with the file name names the current folder's recording, which has no name here.
    end = static_cast<size_t>(file - text);
    if (end > 0 && isSep(text[end - 1])) --end;
    text[end] = 0;
  }
  if (end == 0) return false;

  // The last backslash is the separator when there is one, else the last '/'. Without one the
  // whole text is the folder and the name stays empty (the plug-in then finds nothing).
  char* sep = std::strrchr(text, '\\');
  if (!sep) sep = std::strrchr(text, '/');
  if (sep) {
    const char* leaf = sep + 1;
    const size_t leafLength = std::strlen(leaf);
    if (leafLength >= nameSize) return false;
    std::memcpy(name, leaf, leafLength + 1);
    *sep = 0;
  }
  std::memcpy(folder, text, std::strlen(text) + 1);
  return true;
}
