// The frame every camera export of the driver shares, and the list of the exports built on it.
//
// A camera export checks, in this order: a null handle (5), null required pointers (7), the
// size word of every settings block (4), then its own argument check; it calls one camera
// operation and writes one trace line with the camera's ID (-1 for a null handle) and the
// result. Each export is one row of ZR_CAMERA_EXPORTS:
//
//   X(name, (parameters after the handle), (required pointers), (settings blocks),
//     own check (0 = pass, else its code), operation on `cam`, trace format or nullptr,
//     (trace values before the result))
//
// The operation and the trace values are evaluated after the checks; the trace values also
// for a failed check, so they must not dereference a pointer the checks refuse.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "WTrace.h"
#include "ZirraDrv.h"
#include "ZrCamera.h"
#include "zr_export.h"

namespace zrapi {

inline CKvnCamera* Camera(ZR_HANDLE h) { return static_cast<CKvnCamera*>(h); }

// The camera ID a line about this handle carries.
inline uint32_t TraceId(ZR_HANDLE h) { return h ? Camera(h)->CameraId() : ZR_TRACE_DRIVER_ID; }

inline ZR_ERROR CheckPointers(std::initializer_list<const void*> pointers) {
  for (const void* p : pointers)
    if (!p) return ZR_ERROR_ARGUMENT;
  return ZR_ERROR_NONE;
}

inline ZR_ERROR CheckSettings(std::initializer_list<const _ZR_SETTINGS*> blocks) {
  for (const _ZR_SETTINGS* s : blocks)
    if (s && s->Size != ZR_SETTINGS_SIZE) return ZR_ERROR_SETTINGS_SIZE;
  return ZR_ERROR_NONE;
}

// One trace line "<format>" with the values and the result; nothing for a null format.
template <typename... Values>
inline void Trace(ZR_HANDLE h, const char* format, Values... values) {
  if (format) CWTrace::Trace(TraceId(h), 0, format, values...);
}

}  // namespace zrapi

#define ZR_API_UNPAREN(...) __VA_ARGS__
#define ZR_API_PARAMS(...) ZR_HANDLE camera __VA_OPT__(, ) __VA_ARGS__
#define ZR_API_VALUES(...) __VA_ARGS__ __VA_OPT__(, )

// Defines one camera export from its row.
#define ZR_DEFINE_CAMERA_EXPORT(name, params, pointers, blocks, check, call, trace, values) \
  extern "C" ZR_EXPORT ZR_ERROR name(ZR_API_PARAMS params) {                            \
    ZR_ERROR result = ZR_ERROR_NONE;                                                     \
    if (!camera)                                                                         \
      result = ZR_ERROR_NULL_HANDLE;                                                     \
    else if ((result = zrapi::CheckPointers({ZR_API_UNPAREN pointers})) == 0 &&          \
             (result = zrapi::CheckSettings({ZR_API_UNPAREN blocks})) == 0 &&            \
             (result = static_cast<ZR_ERROR>(check)) == 0) {                             \
      CKvnCamera* cam = zrapi::Camera(camera);                                           \
      (void)cam;                                                                         \
      result = static_cast<ZR_ERROR>(call);                                              \
    }                                                                                    \
    zrapi::Trace(camera, trace, ZR_API_VALUES values static_cast<int>(result));          \
    return result;                                                                       \
  }

// The camera exports that follow the frame without additions.
#define ZR_CAMERA_EXPORTS(X)                                                                  \
  X(ZrAttach, (), (), (), 0, cam->Attach(), "API: ZrAttach = %d", ())                         \
  X(ZrReset, (), (), (), 0, cam->Reset(), "API: ZrReset = %d", ())                            \
  X(ZrSetAnnouncementCallback, (ZR_ANNOUNCEMENT_CALLBACK callback, void* user), (), (), 0,     \
    cam->SetAnnouncementCallback(callback, user), "API: ZrSetAnnouncementCallback = %d", ())
