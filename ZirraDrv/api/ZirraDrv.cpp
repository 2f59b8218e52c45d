// The driver's exported C interface: loading and unloading the driver, discovery, the
// pre-open settings, opening and closing cameras, and the camera exports built on the shared
// frame (ZrExportFrame.h).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "CamFinder.h"
#include "Geometry.h"
#include "ImgService.h"
#include "Rates.h"
#include "WPort.h"
#include "WTrace.h"
#include "ZirraDrv.h"
#include "ZrCamera.h"
#include "ZrDriver.h"
#include "ZrExportFrame.h"
#include "libzros.h"

// The driver's module handle, kept by its entry for the discovery object.
void* g_hInstDLL = nullptr;

namespace {

// The module entry: on process attach it keeps the module handle.
int DllMain(void* module, uint32_t reason, void*) {
  if (reason == 1) g_hInstDLL = module;
  return 1;
}

__attribute__((constructor)) void DriverAttach() { DllMain(reinterpret_cast<void*>(&DriverAttach), 1, nullptr); }

uint32_t U32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The maker's MAC prefix (upper case, as sought in the camera's MAC text) that selects the
// K gigabit plug-in for an address change by MAC.
constexpr const char kMakerMacPrefix[] = "00-50-C2-6E-A";
static_assert(sizeof(kMakerMacPrefix) - 1 == 13, "five bytes' worth of prefix text");

// Closes a camera object, forgets it as open and frees it with its port proxy.
ZR_ERROR DestroyCamera(CKvnCamera* cam) {
  const ZR_ERROR r = cam->IsOpen() ? cam->Close() : ZR_ERROR_NONE;
  g_CamFinder.RemoveOpenCamera(cam);
  CWPort* port = cam->m_pPort;
  cam->m_pPort = nullptr;
  delete port;
  delete cam;
  return r;
}

// Opens a camera object over a bound port; on failure both are gone.
ZR_ERROR OpenOver(_ZR_ENUMITEMEX* item, std::unique_ptr<CWPort> port, ZR_HANDLE* handle) {
  auto cam = std::make_unique<CKvnCamera>();
  const ZR_ERROR r = cam->Open(item, port.get());
  if (r != ZR_ERROR_NONE) {
    cam->m_pPort = nullptr;
    return r;  // the port proxy's destructor unbinds the plug-in
  }
  port.release();  // owned by the camera from here on
  g_CamFinder.AddOpenCamera(cam.get(), item);
  *handle = cam.release();
  return ZR_ERROR_NONE;
}

// Parses "XX-XX-XX-XX-XX-XX" into the low word (octets 2-5) and high word (octets 0-1).
bool ParseMac(const char* text, uint32_t& low, uint32_t& high) {
  unsigned o[6];
  char end = 0;
  if (std::sscanf(text, "%2x-%2x-%2x-%2x-%2x-%2x%c", &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &end) != 6)
    return false;
  low = (o[2] << 24) | (o[3] << 16) | (o[4] << 8) | o[5];
  high = (o[0] << 8) | o[1];
  return true;
}

// Keys 0, 3 and 7: the plug-in of an enumerated camera that is not open, bound for one call.
ZR_ERROR PreConfigEnumerated(uint32_t key, uint32_t cameraId, void* value1, void* value2, bool& found) {
  _ZR_ENUMITEMEX item{};
  found = g_CamFinder.FindEnumItem(cameraId, &item) != 0;
  if (!found) return ZR_ERROR_NOT_FOUND;
  if (g_CamFinder.GetOpenCamera(0, cameraId, cameraId)) return ZR_ERROR_IN_USE;
  const uint32_t type = item.Item.CameraType;
  const bool newer = (type >= 9 && type <= 11) || (type >= 18 && type <= 32);
  if (item.Item.LinkType != ZR_LINK_ETHERNET && !newer) return ZR_ERROR_NOT_SUPPORTED;
  CWPort port;
  port.LoadPortLibrary(PreConfigPluginName(item.Item.LinkType, type));
  port.LinkInit(g_nNetAdIPAdd, g_nCmdPort, g_szFld);
  uint32_t r = 0;
  switch (key) {
    case ZR_PRE_CAM_IPADDRESS: r = port.SetIpAddress(&item, U32(value1), U32(value2)); break;
    case ZR_PRE_CAM_CMDPORT: r = port.SetCmdPort(&item, U32(value1)); break;
    default:
      if (item.Item.CfwVersion >= 100) r = port.SetDefaultGw(&item, U32(value1));
      break;
  }
  return r == 0 ? ZR_ERROR_NONE : ZR_ERROR_HARDWARE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Driver
// ---------------------------------------------------------------------------

extern "C" ZR_EXPORT ZR_ERROR ZrLoadDriver(uint16_t flags) {
  const int kit = ImgService().LoadDriver();
  InitStaticLibraries();
  g_CamFinder.m_nFlags = flags == 0 ? 1u : 0u;
  g_CamFinder.Initialize(g_hInstDLL);
  // The image library could not start: frames could not be converted, so say so.
  return kit == 0 ? ZR_ERROR_NONE : ZR_ERROR_HARDWARE;
}

extern "C" ZR_EXPORT ZR_ERROR ZrUnloadDriver(void) {
  // Cameras still open are closed first: their queue threads and buffers must not outlive
  // the discovery lists and the image library's slots.
  while (CKvnCamera* cam = g_CamFinder.GetOpenCamera(0, 0, 0xFFFFFFFFu)) {
    const uint32_t id = cam->CameraId();
    const ZR_ERROR r = DestroyCamera(cam);
    CWTrace::Trace(id, 0, "API: ZrUnloadDriver closed an open camera = %d", static_cast<int>(r));
  }
  g_CamFinder.Uninitialize();
  // The discovery plug-ins are unbound now, from the last kind to the first, while they are
  // still intact: at process exit they are finalised before the driver, so the discovery
  // object's own destructor must find nothing bound any more.
  for (int kind = kPortKindCount - 1; kind >= 0; --kind) {
    CWPort* port = &g_CamFinder.Port(kind);
    std::destroy_at(port);
    std::construct_at(port);
  }
  ImgService().UnloadDriver();
  return ZR_ERROR_NONE;
}

extern "C" ZR_EXPORT ZR_ERROR ZrPreLoadDriver(uint32_t key, uint32_t value) {
  switch (key) {
    case 0:
      g_CamFinder.m_nFlags = value;
      return ZR_ERROR_NONE;
    case 1:
      g_bCalibrationMode = value;
      if (value) SetZoomAlignment(16);
      return ZR_ERROR_NONE;
    default:
      return ZR_ERROR_RANGE;
  }
}

extern "C" ZR_EXPORT ZR_ERROR ZrGetVersion(uint16_t* major, uint16_t* minor, uint16_t* build) {
  if (major && minor) GetThisFileVersion(major, minor);
  if (build) *build = 0;
  return ZR_ERROR_NONE;
}

extern "C" ZR_EXPORT ZR_ERROR ZrEnableDiagnosticTrace(ZR_HANDLE camera, const char* logPath, uint32_t level) {
  CWTrace::EnableTrace(logPath, static_cast<int>(level));
  if (camera) zrapi::Camera(camera)->EnableDiagnosticTrace(logPath, static_cast<int>(level));
  return ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Discovery and opening
// ---------------------------------------------------------------------------

extern "C" ZR_EXPORT ZR_ERROR ZrEnumCameras(_ZR_ENUMITEM* items, uint32_t* count, uint32_t filter) {
  if (!items || !count || *count == 0) return ZR_ERROR_ARGUMENT;
  const uint32_t found = g_CamFinder.EnumCameras(filter);
  if (found < *count) *count = found;
  for (uint32_t i = 0; i < *count; ++i) g_CamFinder.GetEnumItem(static_cast<int>(i), &items[i]);
  CWTrace::Trace(ZR_TRACE_DRIVER_ID, 0, "API: ZrEnumCameras (Flt:%08X) found %d cameras = %d", filter,
                 static_cast<int>(*count), 0);
  return ZR_ERROR_NONE;
}

extern "C" ZR_EXPORT ZR_ERROR ZrOpenCamera(uint32_t cameraId, ZR_HANDLE* camera) {
  ZR_ERROR r = ZR_ERROR_NONE;
  _ZR_ENUMITEMEX item{};
  if (!camera) {
    r = ZR_ERROR_ARGUMENT;
  } else if (!g_CamFinder.FindEnumItem(cameraId, &item)) {
    r = ZR_ERROR_NOT_FOUND;
  } else if (g_CamFinder.GetOpenCamera(0, cameraId, cameraId)) {
    // Open now, whatever the discovery record said when it was listed.
    r = ZR_ERROR_IN_USE;
  } else {
    auto port = std::make_unique<CWPort>();
    port->LoadPortLibrary(OpenPluginName(item.Item.LinkType, item.Item.CameraType, item.Item.GrabberKind));
    port->LinkInit(g_nNetAdIPAdd, g_nCmdPort, g_szFld);
    r = OpenOver(&item, std::move(port), camera);
  }
  CWTrace::Trace(cameraId, 0, "API: ZrOpenCamera = %d", static_cast<int>(r));
  return r;
}

extern "C" ZR_EXPORT ZR_ERROR ZrOpenRawCamera(const char* path, ZR_HANDLE* camera) {
  ZR_ERROR r = ZR_ERROR_NONE;
  if (!camera || !path || std::strlen(path) >= sizeof g_szFld) {
    r = ZR_ERROR_ARGUMENT;
  } else {
    char saved[sizeof g_szFld];
    std::memcpy(saved, g_szFld, sizeof saved);
    _ZR_ENUMITEMEX item{};
    char folder[sizeof g_szFld];
    if (!SplitRawPath(path, folder, sizeof folder, item.Item.Name, sizeof item.Item.Name)) {
      r = ZR_ERROR_NOT_FOUND;
    } else {
      std::memcpy(g_szFld, folder, sizeof g_szFld);
      auto port = std::make_unique<CWPort>();
      port->LoadPortLibrary("ZrPortRAW.dylib");
      port->LinkInit(g_nNetAdIPAdd, g_nCmdPort, g_szFld);
      uint32_t count = 1;
      port->Enumerate(&item, &count, 0xFFFFFFFFu);
      if (count != 1) {
        r = ZR_ERROR_NOT_FOUND;
      } else {
        // A recording open already gets an ID of its own for this handle: the image library
        // keeps its working buffers and tables per camera ID.
        item.Item.CameraID = g_CamFinder.IdForOpen(item);
        r = item.Item.CameraID == kNoCameraId ? ZR_ERROR_IN_USE : OpenOver(&item, std::move(port), camera);
      }
    }
    std::memcpy(g_szFld, saved, sizeof g_szFld);
  }
  CWTrace::Trace(ZR_TRACE_DRIVER_ID, 0, "API: ZrOpenRawCamera = %d", static_cast<int>(r));
  return r;
}

extern "C" ZR_EXPORT ZR_ERROR ZrCloseCamera(ZR_HANDLE camera) {
  if (!camera) {
    zrapi::Trace(camera, "API: ZrCloseCamera = %d", static_cast<int>(ZR_ERROR_NULL_HANDLE));
    return ZR_ERROR_NULL_HANDLE;
  }
  const uint32_t id = zrapi::Camera(camera)->CameraId();
  const ZR_ERROR r = DestroyCamera(zrapi::Camera(camera));
  CWTrace::Trace(id, 0, "API: ZrCloseCamera = %d", static_cast<int>(r));
  return r;
}

extern "C" ZR_EXPORT ZR_ERROR ZrPreConfigCamera(void* target, ZR_PRE_PARAM key, void* value1, void* value2) {
  ZR_ERROR r = ZR_ERROR_NONE;
  uint32_t traceId = ZR_TRACE_DRIVER_ID;
  switch (key) {
    case ZR_PRE_CAM_IPADDRESS:
    case ZR_PRE_CAM_CMDPORT:
    case ZR_PRE_CAM_GATEWAY: {
      bool found = false;
      r = PreConfigEnumerated(key, U32(target), value1, value2, found);
      if (found) traceId = U32(target);
      break;
    }
    case ZR_PRE_ADAPTER_IPADDRESS:
      g_nNetAdIPAdd = U32(value1);
      break;
    case ZR_PRE_MAC_IPADDRESS: {
      const char* camMac = static_cast<const char*>(target);
      const char* adMac = static_cast<const char*>(value2);
      _ZR_ENUMITEMEX item{};
      if (!camMac) {
        r = ZR_ERROR_ARGUMENT;
        break;
      }
      std::snprintf(item.CamMacText, sizeof item.CamMacText, "%s", camMac);
      if (adMac) std::snprintf(item.AdMacText, sizeof item.AdMacText, "%s", adMac);
      item.Item.LinkType = ZR_LINK_ETHERNET;
      char upper[sizeof item.CamMacText];
      std::memcpy(upper, item.CamMacText, sizeof upper);
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      CWPort port;
      if (std::strstr(upper, kMakerMacPrefix)) {
        port.LoadPortLibrary("ZrPortKGE.dylib");
        uint32_t low = 0, high = 0;
        if (ParseMac(upper, low, high)) {
          item.Item.AdMacLow = low;
          item.Item.AdMacHigh = high;
        }
      } else {
        port.LoadPortLibrary("ZRPORTGE");
      }
      port.LinkInit(g_nNetAdIPAdd, g_nCmdPort, g_szFld);
      r = port.SetIpAddress(&item, U32(value1), 0) == 0 ? ZR_ERROR_NONE : ZR_ERROR_HARDWARE;
      break;
    }
    case ZR_PRE_CMDPORT:
      if (U32(value1) == 0)
        r = ZR_ERROR_RANGE;
      else
        g_nCmdPort = U32(value1);
      break;
    case ZR_PRE_QF_GET_IPADDRESS: {
      // The plug-in writes the address and mask through value1 and value2.
      if (!value1 || !value2) {
        r = ZR_ERROR_ARGUMENT;
        break;
      }
      const uint32_t ip = U32(target);
      _ZR_ENUMITEMEX item{};
      std::snprintf(item.CamIpText, sizeof item.CamIpText, "%d.%d.%d.%d", static_cast<int>(ip >> 24),
                    static_cast<int>((ip >> 16) & 0xFF), static_cast<int>((ip >> 8) & 0xFF),
                    static_cast<int>(ip & 0xFF));
      CWPort port;
      port.LoadPortLibrary("ZrPortQF.dylib");
      port.LinkInit(g_nNetAdIPAdd, g_nCmdPort, g_szFld);
      r = port.GetIpAddress(&item, static_cast<uint32_t*>(value1), static_cast<uint32_t*>(value2)) == 0
              ? ZR_ERROR_NONE
              : ZR_ERROR_HARDWARE;
      break;
    }
    case ZR_PRE_RAW_FOLDER: {
      const char* folder = static_cast<const char*>(value1);
      if (!folder || std::strlen(folder) >= sizeof g_szFld)
        r = ZR_ERROR_RANGE;
      else
        std::memcpy(g_szFld, folder, std::strlen(folder) + 1);
      break;
    }
    case ZR_PRE_DISABLE_SUPER1024:
      g_bDisbSuper1024 = U32(value1);
      break;
    default:
      r = ZR_ERROR_RANGE;
      break;
  }
  CWTrace::Trace(traceId, 0, "API: ZrPreConfigCamera (key %d) = %d", static_cast<int>(key), static_cast<int>(r));
  return r;
}

// ---------------------------------------------------------------------------
// Camera exports
// ---------------------------------------------------------------------------

ZR_CAMERA_EXPORTS(ZR_DEFINE_CAMERA_EXPORT)

extern "C" ZR_EXPORT ZR_ERROR ZrSetNotificationCallbackEx(ZR_HANDLE camera, ZR_NOTIFICATION_CALLBACK_EX callback,
                                                          void* user) {
  if (!camera) return ZR_ERROR_NULL_HANDLE;
  CKvnCamera* cam = zrapi::Camera(camera);
  // The calibration code raises it with the ten values of the public shape.
  return cam->SetNotificationCallbackEx(callback, user);
}
