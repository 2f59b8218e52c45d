// Scripted Zr* interface for the session-layer rules tests.
#include "FakeZr.h"

#include <algorithm>
#include <cstring>

namespace fake {
State& S() {
  static State s;
  return s;
}
void Reset() { S() = State(); }
}  // namespace fake

using fake::S;

namespace {

ZR_HANDLE const kHandle = reinterpret_cast<ZR_HANDLE>(uintptr_t(0x1000));

// Block words that the session layer also reads directly.
uint32_t* Field(_ZR_SETTINGS* s, uint32_t id) {
  switch (id) {
    case ZR_PARAM_FRAMES: return &s->Frames;
    case ZR_PARAM_PRE_TRIG: return &s->PreTrig;
    case ZR_PARAM_BROC_LEN: return &s->BrocLen;
    case ZR_PARAM_REC_MODE: return &s->RecMode;
    case ZR_PARAM_ROIX: return &s->RoiX;
    case ZR_PARAM_ROIY: return &s->RoiY;
    case ZR_PARAM_ROIWIDTH: return &s->RoiWidth;
    case ZR_PARAM_ROIHEIGHT: return &s->RoiHeight;
    case ZR_PARAM_PIX_DEPTH: return &s->PixDepth;
    case ZR_PARAM_PERIOD: return &s->PeriodNs;
    case ZR_PARAM_EXPOSURE: return &s->ExposureNs;
    case ZR_PARAM_FRAME_SIZE: return &s->FrameBytes;
    case ZR_PARAM_1ST_FRM_IDX: return &s->FirstFrameIdx;
    case ZR_PARAM_HD_ROI: return &s->HdRoi;
    case ZR_PARAM_HD_ZOOM: return &s->HdZoom;
    case ZR_PARAM_FREE_ROI: return &s->FreeRoi;
    case ZR_PARAM_EXP_MODE: return &s->ExpMode;
    case ZR_PARAM_RESIZE_PCT: return &s->ResizePct;
    default: return nullptr;
  }
}

ZR_ERROR Logged(const char* name, ZR_ERROR r = ZR_ERROR_NONE) {
  S().log.push_back(std::string("call ") + name);
  return r;
}

}  // namespace

extern "C" {

ZR_ERROR ZrLoadDriver(uint16_t) { return Logged("ZrLoadDriver"); }
ZR_ERROR ZrUnloadDriver(void) { return Logged("ZrUnloadDriver"); }
ZR_ERROR ZrGetVersion(uint16_t*, uint16_t*, uint16_t*) { return ZR_ERROR_NONE; }
ZR_ERROR ZrEnableDiagnosticTrace(ZR_HANDLE, const char*, uint32_t) { return ZR_ERROR_NONE; }
ZR_ERROR ZrEnumCameras(_ZR_ENUMITEM*, uint32_t* count, uint32_t) {
  *count = 0;
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrPreConfigCamera(void*, ZR_PRE_PARAM key, void* v1, void*) {
  if (key == ZR_PRE_RAW_FOLDER) S().log.push_back(std::string("folder ") + static_cast<const char*>(v1));
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrOpenCamera(uint32_t id, ZR_HANDLE* h) {
  if (id != S().knownId) return Logged("ZrOpenCamera", ZR_ERROR_NOT_FOUND);
  *h = kHandle;
  return Logged("ZrOpenCamera");
}
ZR_ERROR ZrOpenRawCamera(const char*, ZR_HANDLE* h) {
  *h = kHandle;
  return Logged("ZrOpenRawCamera");
}
ZR_ERROR ZrCloseCamera(ZR_HANDLE h) { return h ? Logged("ZrCloseCamera") : ZR_ERROR_NULL_HANDLE; }
ZR_ERROR ZrAttach(ZR_HANDLE) { return ZR_ERROR_NONE; }
ZR_ERROR ZrReset(ZR_HANDLE) { return ZR_ERROR_NONE; }
ZR_ERROR ZrSetAnnouncementCallback(ZR_HANDLE, ZR_ANNOUNCEMENT_CALLBACK, void*) { return ZR_ERROR_NONE; }
ZR_ERROR ZrTrigger(ZR_HANDLE) { return Logged("ZrTrigger"); }
ZR_ERROR ZrEraseMemory(ZR_HANDLE) { return ZR_ERROR_NONE; }
ZR_ERROR ZrEraseDisk(ZR_HANDLE) { return ZR_ERROR_NOT_SUPPORTED; }

ZR_ERROR ZrReadDefaultSettings(ZR_HANDLE h, _ZR_SETTINGS* s) {
  if (!h) return ZR_ERROR_NULL_HANDLE;
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrReadCameraSettings(ZR_HANDLE h, _ZR_SETTINGS*) { return h ? ZR_ERROR_NONE : ZR_ERROR_NULL_HANDLE; }
ZR_ERROR ZrRefreshCameraSettings(ZR_HANDLE h, _ZR_SETTINGS*) {
  if (!h) return ZR_ERROR_NULL_HANDLE;
  return Logged("ZrRefreshCameraSettings", ZR_ERROR(S().refreshResult));
}
ZR_ERROR ZrValidateCameraSettings(ZR_HANDLE, _ZR_SETTINGS*) { return ZR_ERROR_NONE; }
ZR_ERROR ZrQueueCameraSettings(ZR_HANDLE, _ZR_SETTINGS*, ZR_COMPLETION_CALLBACK, uint32_t, void*) {
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrWriteSettingsToFlash(ZR_HANDLE, _ZR_SETTINGS*) { return ZR_ERROR_NONE; }
ZR_ERROR ZrReadSettingsFromFlash(ZR_HANDLE, _ZR_SETTINGS*) { return ZR_ERROR_NO_DATA; }
ZR_ERROR ZrReadCameraSettingsFromDisk(ZR_HANDLE, _ZR_SETTINGS*, uint32_t*) { return ZR_ERROR_NOT_SUPPORTED; }

ZR_ERROR ZrSetParameter(ZR_HANDLE h, _ZR_SETTINGS* s, ZR_PARAM p, uint32_t v) {
  if (!h) return ZR_ERROR_NULL_HANDLE;
  auto range = S().ranges.find(uint32_t(p));
  if (range != S().ranges.end() && (v < range->second.first || v > range->second.second)) return ZR_ERROR_RANGE;
  S().log.push_back("set " + std::to_string(int(p)) + "=" + std::to_string(v));
  if (uint32_t* f = Field(s, uint32_t(p))) *f = v;
  else S().params[uint32_t(p)] = v;
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrGetParameter(ZR_HANDLE h, _ZR_SETTINGS* s, ZR_PARAM p, uint32_t* v) {
  if (!h) return ZR_ERROR_NULL_HANDLE;
  if (!v) return ZR_ERROR_ARGUMENT;
  if (p == ZR_PARAM_PERIOD_MIN && S().periodMin) {
    *v = S().periodMin(s);
    return ZR_ERROR_NONE;
  }
  if (p == ZR_PARAM_RESIZE_WIDTH || p == ZR_PARAM_RESIZE_HEIGHT) {
    const uint32_t pct = s->ResizePct ? s->ResizePct : 100;
    *v = (p == ZR_PARAM_RESIZE_WIDTH ? s->RoiWidth : s->RoiHeight) * pct / 100;
    return ZR_ERROR_NONE;
  }
  if (uint32_t* f = Field(s, uint32_t(p))) {
    *v = *f;
    return ZR_ERROR_NONE;
  }
  auto it = S().params.find(uint32_t(p));
  if (it == S().params.end()) return ZR_ERROR_NOT_SUPPORTED;
  *v = it->second;
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrGetParameterAttribute(ZR_HANDLE, _ZR_SETTINGS*, ZR_PARAM, ZR_ATTRIBUTE, uint32_t*) {
  return ZR_ERROR_NOT_SUPPORTED;
}
ZR_ERROR ZrGetCameraInfo(ZR_HANDLE h, ZR_INFO key, uint32_t* v1, uint32_t* v2) {
  if (!h) return ZR_ERROR_NULL_HANDLE;
  *v2 = 0;
  auto it = S().info.find(uint32_t(key));
  if (it == S().info.end()) return ZR_ERROR_NOT_SUPPORTED;
  *v1 = it->second.first;
  *v2 = it->second.second;
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrSetCameraInfo(ZR_HANDLE, ZR_INFO, uint32_t, uint32_t) { return ZR_ERROR_NONE; }
ZR_ERROR ZrGetCameraStatus(ZR_HANDLE, uint32_t* busy, uint32_t* state, uint32_t*, uint32_t*, uint32_t*) {
  *busy = 0;
  *state = 1;
  return ZR_ERROR_NONE;
}
uint32_t ZrGetHardwareError(ZR_HANDLE, char*, uint32_t) { return 0; }
ZR_ERROR ZrGetBrocParameters(ZR_HANDLE, _ZR_BROC_SECTION* sections, uint32_t count) {
  S().log.push_back("broc " + std::to_string(count));
  for (uint32_t i = 0; i < count && i < S().broc.size(); ++i) sections[i] = S().broc[i];
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrGetAddressList(ZR_HANDLE, uint32_t, uint32_t, uint64_t*) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR ZrReadBorderData(ZR_HANDLE, void*, uint32_t) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR ZrReadIRIGBits(ZR_HANDLE, uint8_t* dst, uint32_t bytes) {
  std::memcpy(dst, S().irig, std::min<uint32_t>(bytes, 128));
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrEnableRawMode(ZR_HANDLE, uint32_t) { return ZR_ERROR_NONE; }
ZR_ERROR ZrEnableResize(ZR_HANDLE, uint32_t, uint32_t, uint32_t) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR ZrMemoryDownloadRawFrame(ZR_HANDLE, const char* base, uint32_t, uint32_t, uint32_t frame, uint32_t seq,
                                  uint32_t total) {
  S().log.push_back(std::string("download ") + base + " " + std::to_string(frame) + " " + std::to_string(seq) + "/" +
                    std::to_string(total));
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrMemoryReadFromDisk(ZR_HANDLE, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, ZR_PROGRESS_CALLBACK,
                              void*) {
  return ZR_ERROR_NOT_SUPPORTED;
}
ZR_ERROR ZrConfigureWriteToDisk(ZR_HANDLE, uint32_t, const char*, const char*, uint32_t) {
  return ZR_ERROR_NOT_SUPPORTED;
}
ZR_ERROR ZrWriteUserDataToFlash(ZR_HANDLE, uint32_t, uint32_t, uint32_t, void*) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR ZrReadUserDataFromFlash(ZR_HANDLE, uint32_t, uint32_t, uint32_t*, void*) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR ZrCalibrateNoiseReduction(ZR_HANDLE, uint32_t opcode, ZR_PROGRESS_CALLBACK, void*) {
  S().log.push_back("calibrate " + std::to_string(opcode));
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrSynchGrab(ZR_HANDLE, ZR_FRAME*, uint32_t) { return Logged("ZrSynchGrab"); }
ZR_ERROR ZrMemoryPreview(ZR_HANDLE, ZR_FRAME*, uint32_t*) { return ZR_ERROR_NONE; }
ZR_ERROR ZrMemoryReadFrame(ZR_HANDLE, uint32_t, uint32_t, uint32_t index, uint8_t* buffer) {
  S().log.push_back("read " + std::to_string(index));
  if (S().readFailures > 0) {
    --S().readFailures;
    return ZR_ERROR_TIMEOUT;
  }
  if (index >= S().frames.size()) return ZR_ERROR_RANGE;
  std::memcpy(buffer, S().frames[index].data(), S().frames[index].size());
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrReadToVideo(ZR_HANDLE, uint32_t, uint32_t, uint32_t) { return Logged("ZrReadToVideo"); }
ZR_ERROR ZrVideoPlayback(ZR_HANDLE, uint32_t mode, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  return Logged(mode ? "ZrVideoPlayback 1" : "ZrVideoPlayback 0");
}
ZR_ERROR ZrLoadLookupTable(ZR_HANDLE, uint16_t*, uint32_t) { return ZR_ERROR_NONE; }
ZR_ERROR ZrMemoryStartGrab(ZR_HANDLE, uint32_t, uint32_t, uint32_t, uint32_t, ZR_COMPLETION_CALLBACK, uint32_t,
                           void*) {
  return Logged("ZrMemoryStartGrab");
}
ZR_ERROR ZrMemoryStopGrab(ZR_HANDLE, uint32_t*) { return ZR_ERROR_NONE; }
ZR_ERROR ZrLive(ZR_HANDLE, ZR_LIVE) { return ZR_ERROR_NONE; }
ZR_ERROR ZrMemoryReadTriggerPosition(ZR_HANDLE, uint32_t*, uint32_t*, uint32_t* position, uint32_t*) {
  *position = S().triggerPosition;
  return ZR_ERROR_NONE;
}

}  // extern "C"
