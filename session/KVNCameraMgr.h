// QKVNCameraMgr: the touch console's single owner of cameras. It keeps the cameras the
// console may use from the last enumeration, opens one camera or a synchronised pair
// (camera A and camera B) with a user look-up-curve object each, prepares their settings,
// arms, triggers and stops them together, keeps the two-camera synchronisation mode, reads
// live and recorded images from one camera or both, and selects what the screen shows:
// camera A, camera B or both composed by the 3D view.
#pragma once

#include <cstdint>

#include "KVNCamera3DView.h"
#include "KVNCameraM.h"
#include "KVNLut.h"

// A callback context: the driver hands its address back to the callback, which reads the
// caller's user pointer and the camera the call is about.
struct ZR_CALLBACK_CONTEXT {
  void* user;
  QKVNCamera* camera;
};

class QKVNCameraMgr {
 public:
  static constexpr int kMaxCameras = 32;
  // Two-camera synchronisation modes; 3 and up: both from a common external source, with
  // SYNCIN_CFG = mode - 2 on both cameras.
  enum { kSyncInternal = 0, kSyncAMaster = 1, kSyncBMaster = 2, kSyncExternal = 3 };
  // Selections.
  enum { kCameraA = 0, kCameraB = 1, kBoth = 2 };

  QKVNCameraMgr();
  ~QKVNCameraMgr();
  QKVNCameraMgr(const QKVNCameraMgr&) = delete;
  QKVNCameraMgr& operator=(const QKVNCameraMgr&) = delete;

  // ---- Enumeration and opening ----
  int Enumerate(int filter);
  int enumCount() const { return m_enumCount; }
  _ZR_ENUMITEM* enumItem(int i);
  // Whether a record keeps the kept-camera rules (pipeline flag, subnet, type and firmware).
  static bool IsSupported(const _ZR_ENUMITEM& item);
  void SetOpenFlag(int i, bool on);
  ZR_ERROR OpenCamera(int i);
  ZR_ERROR OpenCameras(int a, int b);
  ZR_ERROR OpenCameras(const int* indexes, int n);
  void CloseCameras();
  int openCamerasCount() const { return m_openCount; }
  QKVNCameraM* camera(int i);
  QKVNLut* lut(int i);
  QKVNCameraM* FindCamera(uint32_t ip);

  // ---- Preparation and configuration ----
  int InitCameras(bool defaults, int datagramIndex, int networkPerformance, int optimize, int displayWidth,
                  int displayHeight);
  void ConfigureCameras();
  // Writes the settings block (and the user look-up table in use) of open camera i to the
  // camera again, after it stopped whatever it was doing: for a camera that restarted and came
  // back with its power-up settings. Returns the result of writing the block.
  ZR_ERROR ReapplyCameraSettings(int i);
  void RestoreCameraConfiguration();
  void ResetCameras();
  void SetCameraDiagnosticTrace(char* path, int level);

  // ---- Settings fan-out (every open camera, in opening order; results not collected) ----
  void SetCameraParameter(ZR_PARAM p, int value);
  void SetCameraROI(int& x, int& y, int& w, int& h);
  void SetCameraHDROI(int hdRoi);
  void SetCameraHDROI(int mode, int zoom, int roiOn, int x, int y, int w, int h);
  void SetCameraDatagramSize(int index);
  void SetCameraVideoOutput(int v);
  void SetCameraHDMIMode(int m);
  void SetCameraRate(int fps);
  void SetCameraParameterFromSelection(ZR_PARAM p, int value);
  void SetCameraOptimalZoom(int enable, int w, int h);

  // ---- Recording ----
  ZR_ERROR ArmCameras(ZR_COMPLETION_CALLBACK callback, int flags, void* user);
  void TriggerCameras();
  void StopCameras();
  void InitCameraAcquisitionVars(bool fromCamera);
  void FormatCameraMemory();
  void AddCameraSegment();
  void SetCameraAnnouncementCallback(ZR_ANNOUNCEMENT_CALLBACK callback, void* user);
  // Context record i: 0-31 announcements of camera i, 32-63 recording end of camera i - 32.
  const ZR_CALLBACK_CONTEXT* callbackContext(int i) const;

  // ---- Two cameras ----
  void SetMultiCameraSyncIn(int mode);
  int GetMultiCameraSyncIn() const { return m_syncIn; }
  int TestCameraMasterSlave(int mode);
  bool MasterSlaveCameraLive(int master, int slave, int timeoutMs);

  // ---- Images and view ----
  ZR_ERROR ReadCameraLive(bool live, int timeoutMs);
  ZR_ERROR ReadCameraImage(int frame);
  void RefreshCameraQImageBuffer();
  uint8_t* GetImagePointer();
  void GetImageSize(int* w, int* h);
  void SelectCamera(int selection) { m_selection = selection; }
  int GetSelection() const { return m_selection; }
  bool IsMultiCameraView() const { return m_selection == kBoth; }
  void DisableMultiCameraView();
  void RestoreMultiCameraView();
  void SetViewMode(int mode) { m_view.Set3DMode(mode); }
  int GetViewMode() const { return m_view.Get3DMode(); }
  QKVNCamera3DView& view() { return m_view; }

 private:
  void HandImageInfoToView();
  void LoadUserCurve(int i);
  void WaitStopped(QKVNCamera* cam);

  QKVNCamera3DView m_view;
  QKVNCameraM* m_cameras[kMaxCameras] = {};
  QKVNLut* m_luts[kMaxCameras] = {};
  int m_openCount = 0;
  int m_selection = 0;
  int m_savedSelection = 0;
  ZR_CALLBACK_CONTEXT m_contexts[2 * kMaxCameras] = {};
  _ZR_ENUMITEM m_enum[kMaxCameras];
  uint8_t m_nameFlags[kMaxCameras] = {};
  int m_enumCount = 0;
  int m_syncIn = 0;
};
