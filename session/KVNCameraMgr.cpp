// QKVNCameraMgr: enumeration with the kept-camera rules, opening all or nothing, the
// console's preparation of each camera, the recording cycle of one camera or a pair, the
// two-camera synchronisation and the image reads and view selection.
#include "KVNCameraMgr.h"

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstring>

namespace {

// StopCameras: pause between two status reads of a stopping camera, and the longest it
// waits for one camera (each read may wait for the port lock itself).
constexpr int kStopPollPauseMs = 2;
constexpr int kStopPolls = 100;
constexpr int kStopWaitMs = 250;

// Recording length camera A's settings get when they ask for fewer than kMinFrames; the
// other cameras of the session receive the same length.
constexpr int kMinFrames = 20;
constexpr int kShortRecordingFrames = 30;

constexpr int kMasterSlaveTimeoutMs = 1000;

}  // namespace

QKVNCameraMgr::QKVNCameraMgr() { std::memset(m_enum, 0, sizeof m_enum); }

QKVNCameraMgr::~QKVNCameraMgr() { CloseCameras(); }

// ---- Enumeration and opening ----

bool QKVNCameraMgr::IsSupported(const _ZR_ENUMITEM& item) {
  if (item.NewDesign) return true;  // the pipeline flag
  // Without the flag, a camera whose address lies in the adapter's subnet and is not the
  // adapter's own (USB cameras carry 0 for both) is one the host cannot use although the
  // subnet should reach it: it is left out. Cameras outside the subnet go on to the type test,
  // so that they are listed and can be given a usable address.
  const uint32_t ip = item.CamIpAddress, adapter = item.AdIpAddress;
  if (((ip ^ adapter) & item.CamNetmask) == 0 && ip != adapter) return false;
  const uint32_t fw1 = item.CfwVersion, fw2 = item.Cfw2Version, sub = item.SubModel;
  switch (item.CameraType) {
    case 9: return (sub == 0 && fw1 >= 89 && fw2 > 108) || sub == 1 || sub == 2 || sub == 3;
    case 10:
    case 11: return fw1 >= 102 && fw2 > 124;
    case 18: return sub > 2 || (fw1 >= 112 && fw2 > 149);
    case 19: return fw1 >= 112 && fw2 > 149;
    case 20: return fw1 >= 116 && fw2 > 152;
    case 21: return fw1 >= 120 && fw2 > 141;
    case 22:
    case 23:
    case 24:
    case 25: return true;
    default: return false;
  }
}

int QKVNCameraMgr::Enumerate(int filter) {
  m_enumCount = 0;
  std::memset(m_nameFlags, 0, sizeof m_nameFlags);
  _ZR_ENUMITEM items[kMaxCameras];
  std::memset(items, 0, sizeof items);
  uint32_t count = kMaxCameras;
  if (CZrCamera::Enumerate(items, &count, uint32_t(filter)) != ZR_ERROR_NONE) return 0;
  count = std::min<uint32_t>(count, kMaxCameras);
  for (uint32_t i = 0; i < count; ++i) {
    if (!IsSupported(items[i])) continue;
    m_enum[m_enumCount] = items[i];
    m_enum[m_enumCount].Name[sizeof items[i].Name - 1] = '\0';
    ++m_enumCount;
  }
  return m_enumCount;
}

_ZR_ENUMITEM* QKVNCameraMgr::enumItem(int i) { return i >= 0 && i < m_enumCount ? &m_enum[i] : nullptr; }

void QKVNCameraMgr::SetOpenFlag(int i, bool on) {
  if (i >= 0 && i < kMaxCameras) m_nameFlags[i] = on ? 1 : 0;
}

ZR_ERROR QKVNCameraMgr::OpenCamera(int i) { return OpenCameras(&i, 1); }

ZR_ERROR QKVNCameraMgr::OpenCameras(int a, int b) {
  const int indexes[2] = {a, b};
  return OpenCameras(indexes, 2);
}

ZR_ERROR QKVNCameraMgr::OpenCameras(const int* indexes, int n) {
  CloseCameras();
  if (!indexes || n <= 0 || n > kMaxCameras) return ZR_ERROR_ARGUMENT;
  ZR_ERROR r = ZR_ERROR_NONE;
  for (int k = 0; k < n; ++k) {
    const int idx = indexes[k];
    if (idx < 0 || idx >= m_enumCount) {
      r = ZR_ERROR_ARGUMENT;
      break;
    }
    auto* cam = new QKVNCameraM;
    r = cam->Open(&m_enum[idx]);
    if (r != ZR_ERROR_NONE) {
      cam->Close();
      delete cam;
      break;
    }
    if (m_nameFlags[idx]) {
      m_enum[idx].Name[sizeof m_enum[idx].Name - 1] = '\0';
      cam->SetCameraName(m_enum[idx].Name);
    }
    m_cameras[m_openCount] = cam;
    m_luts[m_openCount] = new QKVNLut;
    ++m_openCount;
  }
  // All or nothing: a failure closes every camera opened so far.
  if (r != ZR_ERROR_NONE) CloseCameras();
  return r;
}

void QKVNCameraMgr::CloseCameras() {
  for (int i = 0; i < m_openCount; ++i) {
    m_cameras[i]->Close();
    delete m_cameras[i];
    delete m_luts[i];
    m_cameras[i] = nullptr;
    m_luts[i] = nullptr;
  }
  std::memset(m_contexts, 0, sizeof m_contexts);
  m_openCount = 0;
  m_selection = 0;
  m_savedSelection = 0;
}

QKVNCameraM* QKVNCameraMgr::camera(int i) {
  if (i == -1) i = m_selection == kCameraB ? 1 : 0;
  return i >= 0 && i < m_openCount ? m_cameras[i] : nullptr;
}

QKVNLut* QKVNCameraMgr::lut(int i) {
  if (i == -1) i = m_selection == kCameraB ? 1 : 0;
  return i >= 0 && i < m_openCount ? m_luts[i] : nullptr;
}

QKVNCameraM* QKVNCameraMgr::FindCamera(uint32_t ip) {
  for (int i = 0; i < m_openCount; ++i)
    if (m_cameras[i]->GetIPAddress() == ip) return m_cameras[i];
  return nullptr;
}

// ---- Preparation and configuration ----

void QKVNCameraMgr::LoadUserCurve(int i) {
  QKVNCameraM* cam = m_cameras[i];
  QKVNLut* lut = m_luts[i];
  lut->LoadFromFile(cam->GetSerialNumber());
  const uint32_t mode = cam->GetParam(ZR_PARAM_LUT);
  // The table holds up to 4096 entries: a sensor depth the camera did not report (or one
  // beyond 12 bits) loads no user table.
  const int depth = cam->GetSensorPixelDepth();
  if (depth >= 1 && depth <= 12) {
    uint16_t* table = lut->ConvertLut(1, depth, 8);
    if (mode == 1) cam->LoadLookupTable(table, 1u << depth);
  }
  if (mode >= 2) cam->SetParameter(ZR_PARAM_LUT, mode);
}

int QKVNCameraMgr::InitCameras(bool defaults, int datagramIndex, int networkPerformance, int optimize,
                               int displayWidth, int displayHeight) {
  int state = 0;
  uint32_t aFrames = 0, aPreTrigger = 0, aTrigger = 0, aPeriod = 0, aScale = 100;
  for (int i = 0; i < m_openCount; ++i) {
    QKVNCameraM* cam = m_cameras[i];
    // 1-2. Settings, datagram size and network performance.
    if (defaults) cam->ReadDefaultSettings();
    else cam->ReadCameraSettings();
    cam->SetDatagramSize(datagramIndex);
    cam->SetParameter(ZR_PARAM_NET_PERFORM, uint32_t(networkPerformance));
    // 3. Recording and colour-interpolation modes.
    if (cam->GetParam(ZR_PARAM_REC_MODE) == 0 || !cam->IsBrocSupported()) cam->SetParameter(ZR_PARAM_REC_MODE, 1);
    cam->SetParameter(ZR_PARAM_CI_MODE, cam->GetParam(ZR_PARAM_CI_THR) != 255 ? 1u : 0u);
    // 4. Neutral values and 8-bit images for the console.
    cam->SetParameter(ZR_PARAM_PREV_MODE, 0);
    cam->SetParameter(ZR_PARAM_BINNING, 0);
    cam->SetSyncIn(0);
    cam->SetAutoExposure(0);
    cam->SetParameter(ZR_PARAM_AE_SPEED, 7);
    cam->SetParameter(ZR_PARAM_MT_CFG, 0);
    cam->SetParameter(ZR_PARAM_JPEG, 0);
    cam->SetParameter(ZR_PARAM_PROP, 0);
    cam->SwitchTo8Bit();
    // 5. Camera A sets the recording; the others follow it.
    if (i == 0) {
      aFrames = cam->GetParam(ZR_PARAM_FRAMES);
      if (aFrames < uint32_t(kMinFrames)) {
        aFrames = kShortRecordingFrames;
        cam->SetParameter(ZR_PARAM_FRAMES, aFrames);
      }
      aPreTrigger = cam->GetParam(ZR_PARAM_PRE_TRIG);
      aTrigger = cam->GetParam(ZR_PARAM_TRIGIN_CFG);
      aPeriod = cam->GetParam(ZR_PARAM_PERIOD);
      cam->SetOptimalImageZoom(optimize, displayWidth, displayHeight);
      aScale = cam->GetParam(ZR_PARAM_RESIZE_PCT);
    } else {
      cam->SetParameter(ZR_PARAM_FRAMES, aFrames);
      cam->SetParameter(ZR_PARAM_PRE_TRIG, aPreTrigger);
      cam->SetParameter(ZR_PARAM_TRIGIN_CFG, aTrigger);
      cam->SetParameter(ZR_PARAM_RESIZE_PCT, aScale);
      if (cam->GetParam(ZR_PARAM_PERIOD_MIN) < aPeriod) cam->SetParameter(ZR_PARAM_PERIOD, aPeriod);
    }
    // 6. A type-11 camera that is not recording is reset with the set-up flag.
    int busy = 0, st = 0;
    cam->GetStatus(&busy, &st, nullptr);
    if (st != ZR_STATE_RECORDING && st != ZR_STATE_TRIGGERED && cam->GetModel() == 11) {
      cam->SetParameter(ZR_PARAM_CLOCK_LOCK, 1);
      cam->Reset();
    }
    // 7. The user curve of this camera from the curve file.
    LoadUserCurve(i);
    // 8. Apply; a recording the camera holds becomes its first segment.
    cam->Configure();
    if (st == ZR_STATE_FINISHED && !defaults) cam->LoadFromCamera();
    state = st;
  }
  if (m_openCount >= 2) HandImageInfoToView();
  return state;
}

void QKVNCameraMgr::HandImageInfoToView() {
  int w = 0, h = 0, depth = 0;
  m_cameras[0]->GetImageInfo(&w, &h, &depth);
  m_view.SetImageInfo(w, h, depth);
}

void QKVNCameraMgr::ConfigureCameras() {
  for (int i = 0; i < m_openCount; ++i) m_cameras[i]->Configure();
  if (m_openCount >= 2) HandImageInfoToView();
}

ZR_ERROR QKVNCameraMgr::ReapplyCameraSettings(int i) {
  if (i < 0 || i >= m_openCount) return ZR_ERROR_ARGUMENT;
  QKVNCameraM* cam = m_cameras[i];
  // A camera may come back armed with its own settings, and refuses new ones while it records.
  cam->StopCameraRec();
  WaitStopped(cam);
  // Attached again, the camera is known to hold nothing of the block written before: the
  // whole block goes to it, not only what changed since.
  cam->Attach();
  const ZR_ERROR r = cam->Configure();
  // The camera forgot the user table too; the one in use is loaded as the curve holds it now.
  const int depth = cam->GetSensorPixelDepth();
  if (r == ZR_ERROR_NONE && cam->GetParam(ZR_PARAM_LUT) == 1 && depth >= 1 && depth <= 12)
    cam->LoadLookupTable(m_luts[i]->ConvertLut(1, depth, 8), 1u << depth);
  if (m_openCount >= 2) HandImageInfoToView();
  return r;
}

void QKVNCameraMgr::RestoreCameraConfiguration() {
  for (int i = 0; i < m_openCount; ++i) {
    QKVNCameraM* cam = m_cameras[i];
    if (cam->GetLowLight()) {
      cam->SetLowLight(0);
      cam->Configure();
    }
    m_luts[i]->SaveToFile(cam->GetSerialNumber());
  }
}

void QKVNCameraMgr::ResetCameras() {
  for (int i = 0; i < m_openCount; ++i) m_cameras[i]->Reset();
}

void QKVNCameraMgr::SetCameraDiagnosticTrace(char* path, int level) {
  if (m_openCount == 0) {
    CZrCamera none;  // no handle: the driver-wide trace
    none.EnableDiagnosticTrace(path, uint32_t(level));
    return;
  }
  for (int i = 0; i < m_openCount; ++i) m_cameras[i]->EnableDiagnosticTrace(path, uint32_t(level));
}

// ---- Settings fan-out ----

void QKVNCameraMgr::SetCameraParameter(ZR_PARAM p, int value) {
  for (int i = 0; i < m_openCount; ++i) m_cameras[i]->SetParameter(p, uint32_t(value));
}

void QKVNCameraMgr::SetCameraROI(int& x, int& y, int& w, int& h) {
  for (int i = 0; i < m_openCount; ++i) m_cameras[i]->SetROI(x, y, w, h);
}

void QKVNCameraMgr::SetCameraHDROI(int hdRoi) {
  for (int i = 0; i < m_openCount; ++i) m_cameras[i]->SetHDROI(hdRoi);
}

void QKVNCameraMgr::SetCameraHDROI(int mode, int zoom, int roiOn, int x, int y, int w, int h) {
  for (int i = 0; i < m_openCount; ++i) m_cameras[i]->SetHDROI(mode, zoom, roiOn, x, y, w, h);
}

void QKVNCameraMgr::SetCameraDatagramSize(int index) {
  for (int i = 0; i < m_openCount; ++i) m_cameras[i]->SetDatagramSize(index);
}

void QKVNCameraMgr::SetCameraVideoOutput(int v) {
  for (int i = 0; i < m_openCount; ++i) m_cameras[i]->SetVideoOutput(v);
}

void QKVNCameraMgr::SetCameraHDMIMode(int m) {
  for (int i = 0; i < m_openCount; ++i) m_cameras[i]->SetHDMIMode(m);
}

void QKVNCameraMgr::SetCameraRate(int fps) {
  for (int i = 0; i < m_openCount; ++i) m_cameras[i]->SetRate(fps);
}

void QKVNCameraMgr::SetCameraParameterFromSelection(ZR_PARAM p, int value) {
  if (m_selection == kBoth) {
    SetCameraParameter(p, value);
    return;
  }
  if (QKVNCameraM* cam = camera(m_selection == kCameraB ? 1 : 0)) cam->SetParameter(p, uint32_t(value));
}

void QKVNCameraMgr::SetCameraOptimalZoom(int enable, int w, int h) {
  if (m_openCount == 0) return;
  m_cameras[0]->SetOptimalImageZoom(enable, w, h);
  const uint32_t scale = m_cameras[0]->GetParam(ZR_PARAM_RESIZE_PCT);
  for (int i = 1; i < m_openCount; ++i) m_cameras[i]->SetParameter(ZR_PARAM_RESIZE_PCT, scale);
}

// ---- Recording ----

ZR_ERROR QKVNCameraMgr::ArmCameras(ZR_COMPLETION_CALLBACK callback, int flags, void* user) {
  if (m_openCount == 0) return ZR_ERROR_NULL_HANDLE;
  // Every camera is armed; the first failure is the result, so that a camera that did not
  // arm is never reported as recording.
  ZR_ERROR first = ZR_ERROR_NONE;
  for (int i = 0; i < m_openCount; ++i) {
    QKVNCameraM* cam = m_cameras[i];
    ZR_CALLBACK_CONTEXT* ctx = &m_contexts[kMaxCameras + i];
    ctx->user = user;
    ctx->camera = cam;
    const ZR_ERROR r = cam->StartCameraRec(cam->GetStartAddress(), int(cam->GetParam(ZR_PARAM_FRAMES)),
                                           int(cam->GetParam(ZR_PARAM_PRE_TRIG)), callback, flags, ctx);
    if (r != ZR_ERROR_NONE && first == ZR_ERROR_NONE) first = r;
  }
  return first;
}

void QKVNCameraMgr::TriggerCameras() {
  // A master and B slave in the composite view: the slave waits for the master's frames,
  // so it is triggered first.
  if (m_selection == kBoth && m_syncIn == kSyncAMaster && m_openCount >= 2) {
    m_cameras[1]->Trigger();
    m_cameras[0]->Trigger();
    return;
  }
  for (int i = 0; i < m_openCount; ++i) m_cameras[i]->Trigger();
}

void QKVNCameraMgr::WaitStopped(QKVNCamera* cam) {
  // Short pauses between the reads and a bounded wait: a camera that never stops cannot
  // hold the caller (each read may itself wait for the port lock).
  QElapsedTimer timer;
  timer.start();
  for (int k = 0; k < kStopPolls; ++k) {
    int busy = 1, state = 0;
    cam->GetStatus(&busy, &state, nullptr);
    if (busy == 0 || timer.elapsed() >= kStopWaitMs) return;
    QThread::msleep(kStopPollPauseMs);
  }
}

void QKVNCameraMgr::StopCameras() {
  for (int i = 0; i < m_openCount; ++i)
    if (!m_cameras[i]->IsDetached()) m_cameras[i]->StopCameraRec();
  for (int i = 0; i < m_openCount; ++i)
    if (!m_cameras[i]->IsDetached()) WaitStopped(m_cameras[i]);
}

void QKVNCameraMgr::InitCameraAcquisitionVars(bool fromCamera) {
  for (int i = 0; i < m_openCount; ++i) m_cameras[i]->InitAcquisitionVars(fromCamera);
}

void QKVNCameraMgr::FormatCameraMemory() {
  for (int i = 0; i < m_openCount; ++i) m_cameras[i]->FormatMemory();
}

void QKVNCameraMgr::AddCameraSegment() {
  for (int i = 0; i < m_openCount; ++i) m_cameras[i]->AddNewSegment();
}

void QKVNCameraMgr::SetCameraAnnouncementCallback(ZR_ANNOUNCEMENT_CALLBACK callback, void* user) {
  for (int i = 0; i < m_openCount; ++i) {
    ZR_CALLBACK_CONTEXT* ctx = &m_contexts[i];
    ctx->user = user;
    ctx->camera = m_cameras[i];
    m_cameras[i]->SetAnnouncementCallback(callback, ctx);
  }
}

const ZR_CALLBACK_CONTEXT* QKVNCameraMgr::callbackContext(int i) const {
  return i >= 0 && i < 2 * kMaxCameras ? &m_contexts[i] : nullptr;
}

// ---- Two cameras ----

void QKVNCameraMgr::SetMultiCameraSyncIn(int mode) {
  m_syncIn = mode;
  uint32_t a = 0, b = 0;
  if (mode == kSyncAMaster) b = 1;
  else if (mode == kSyncBMaster) a = 1;
  else if (mode >= kSyncExternal) a = b = uint32_t(mode - 2);
  if (m_openCount >= 1) m_cameras[0]->SetParameter(ZR_PARAM_SYNCIN_CFG, a);
  if (m_openCount >= 2) m_cameras[1]->SetParameter(ZR_PARAM_SYNCIN_CFG, b);
}

bool QKVNCameraMgr::MasterSlaveCameraLive(int master, int slave, int timeoutMs) {
  QKVNCameraM* m = camera(master);
  QKVNCameraM* s = camera(slave);
  if (!m || !s || m == s) return false;
  // One synchronised shot of both cameras into the start of their memory.
  s->StartCameraRec(0, 4, 2, nullptr, 0, nullptr);
  m->StartCameraRec(0, 4, 2, nullptr, 0, nullptr);
  s->Trigger();
  bool ok = s->WaitCameraReady(timeoutMs) != 0;
  if (ok) {
    m->Trigger();
    ok = m->WaitCameraReady(timeoutMs) != 0;
  }
  m->StopCameraRec();
  s->StopCameraRec();
  s->ReadMemory(0, 2);
  m->ReadMemory(0, 2);
  return ok;
}

int QKVNCameraMgr::TestCameraMasterSlave(int mode) {
  if ((mode != kSyncAMaster && mode != kSyncBMaster) || m_openCount < 2) return 0;
  const int master = mode == kSyncAMaster ? 0 : 1, slave = 1 - master;
  QKVNCameraM* m = m_cameras[master];
  QKVNCameraM* s = m_cameras[slave];
  s->SetParameter(ZR_PARAM_SYNCIN_CFG, 1);
  s->Configure();
  m->SetParameter(ZR_PARAM_SYNCIN_CFG, 0);
  m->Configure();
  if (!MasterSlaveCameraLive(master, slave, kMasterSlaveTimeoutMs)) {
    m->SetParameter(ZR_PARAM_SYNCIN_CFG, 0);
    m->Configure();
    s->SetParameter(ZR_PARAM_SYNCIN_CFG, 0);
    s->Configure();
    mode = 0;
  }
  m_syncIn = mode;
  return mode;
}

// ---- Images and view ----

ZR_ERROR QKVNCameraMgr::ReadCameraLive(bool live, int timeoutMs) {
  const bool pairSync = m_syncIn == kSyncAMaster || m_syncIn == kSyncBMaster;
  if (m_openCount < 2 || (m_selection != kBoth && !pairSync)) {
    QKVNCameraM* cam = camera(-1);
    if (!cam) return ZR_ERROR_NULL_HANDLE;
    return live ? cam->ReadLiveImage(timeoutMs) : cam->LiveWhileRec();
  }
  if (live && pairSync) {
    const bool ok = m_syncIn == kSyncAMaster ? MasterSlaveCameraLive(0, 1, timeoutMs)
                                             : MasterSlaveCameraLive(1, 0, timeoutMs);
    return ok ? ZR_ERROR_NONE : ZR_ERROR_TIMEOUT;
  }
  QKVNCameraM* a = m_cameras[0];
  QKVNCameraM* b = m_cameras[1];
  const ZR_ERROR ra = live ? a->ReadLiveImage(timeoutMs) : a->LiveWhileRec();
  const ZR_ERROR rb = live ? b->ReadLiveImage(timeoutMs) : b->LiveWhileRec();
  return (ra != ZR_ERROR_NONE && rb != ZR_ERROR_NONE) ? ra : ZR_ERROR_NONE;
}

ZR_ERROR QKVNCameraMgr::ReadCameraImage(int frame) {
  // The first failure is reported, so that a frame that was not read is never shown as read.
  if (m_selection == kBoth && m_openCount >= 2) {
    const ZR_ERROR r = m_cameras[0]->ReadImage(frame);
    if (r != ZR_ERROR_NONE) return r;
    return m_cameras[1]->ReadImage(frame);
  }
  QKVNCameraM* cam = camera(-1);
  if (!cam) return ZR_ERROR_NULL_HANDLE;
  return cam->ReadImage(frame);
}

void QKVNCameraMgr::RefreshCameraQImageBuffer() {
  if (m_selection == kBoth && m_openCount >= 2) {
    // Both raw buffers must hold one image of the size the view composes.
    const size_t need = m_view.ImageBytes();
    QKVNCameraM* a = m_cameras[0];
    QKVNCameraM* b = m_cameras[1];
    if (a->RawBuffer() && b->RawBuffer() && a->RawBufferBytes() >= need && b->RawBufferBytes() >= need)
      m_view.ComposeImages(a->RawBuffer(), b->RawBuffer());
    m_view.RefreshQImageBuffer();
    return;
  }
  if (QKVNCameraM* cam = camera(-1)) cam->RefreshQImageBuffer();
}

uint8_t* QKVNCameraMgr::GetImagePointer() {
  if (m_selection == kBoth && m_openCount >= 2) return m_view.DisplayBuffer();
  QKVNCameraM* cam = camera(-1);
  return cam ? cam->DisplayBuffer() : nullptr;
}

void QKVNCameraMgr::GetImageSize(int* w, int* h) {
  if (m_selection == kBoth && m_openCount >= 2) {
    m_view.GetImageInfo(w, h);
    return;
  }
  if (QKVNCameraM* cam = camera(-1)) {
    cam->GetImageInfo(w, h, nullptr);
    return;
  }
  if (w) *w = 0;
  if (h) *h = 0;
}

void QKVNCameraMgr::DisableMultiCameraView() {
  m_savedSelection = m_selection;
  if (m_selection == kBoth) m_selection = kCameraA;
}

void QKVNCameraMgr::RestoreMultiCameraView() { m_selection = m_savedSelection; }
