// A scripted stand-in for the driver's Zr* interface: one camera or more (a synchronised
// pair), each with its parameters in the caller's settings block (the words the session
// layer reads directly) or in a table, information keys, recorded frames, a camera state
// and scripted failures set by the test. Recording ends and announcements are delivered on
// the fake's own callback thread, as the driver does. Every call is logged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ZirraDrv.h"

namespace fake {

// One simulated camera.
struct Camera {
  uint32_t knownId = 1;                                      // the ID ZrOpenCamera accepts
  std::map<uint32_t, uint32_t> params;                       // values not kept in the block
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> ranges;  // id -> min, max
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> info;    // key -> value1, value2
  // Recorded frames: ZrMemoryReadFrame copies frame[index] into the buffer; readFailures
  // reads fail (with readFailureCode, 14 unless set) first.
  std::vector<std::vector<uint8_t>> frames;
  int readFailures = 0;
  int readFailureCode = 14;
  uint8_t irig[128] = {};
  uint32_t triggerPosition = 0;
  std::vector<_ZR_BROC_SECTION> broc;
  int refreshResult = 0;
  // ZrCalibrateNoiseReduction: its result and the progress steps it reports first.
  int calibrateResult = 0;
  int calibrateSteps = 0;
  // With hasSettings, ZrReadDefaultSettings and ZrReadCameraSettings fill the caller's block
  // with settings (else they leave it as it is).
  bool hasSettings = false;
  _ZR_SETTINGS settings = {};

  // Scripted results of single calls (0 = success).
  int openResult = 0;
  int startResult = 0;
  int triggerResult = 0;
  int grabResult = 0;     // ZrSynchGrab
  int previewResult = 0;  // ZrMemoryPreview
  int nameResult = 0;     // ZrSetCameraInfo with ZR_INFO_CAMERA_NAME (the name not taken)
  uint8_t liveFill = 0;   // byte a live grab or preview writes into the whole buffer
  std::vector<uint8_t> livePattern;  // when set, repeated over the buffer instead of liveFill
  int liveDelayMs = 0;    // how long a live grab or preview waits for its image

  // Camera state as ZrGetCameraStatus reports it (ZR_STATE_*), and the busy flag: busyPolls
  // status reads report busy before the camera is ready; neverReady keeps it busy for ever;
  // statusDelayMs is how long each status read takes (a port lock held elsewhere).
  uint32_t state = ZR_STATE_IDLE;
  int busyPolls = 0;
  bool neverReady = false;
  int statusDelayMs = 0;
  int statusCalls = 0;
  // A trigger ends the recording on the callback thread (state 5, completion called).
  bool endOnTrigger = true;

  // Settings block kept in flash (ZrReadSettingsFromFlash answers 18 without one).
  bool flashValid = false;
  _ZR_SETTINGS flash = {};

  // Set by the calls.
  bool open = false;
  ZR_COMPLETION_CALLBACK done = nullptr;
  void* doneCtx = nullptr;
  uint32_t doneFlags = 0;
  uint64_t startAddress = 0;
  uint32_t startFrames = 0, startPreTrigger = 0;
  ZR_ANNOUNCEMENT_CALLBACK announce = nullptr;
  void* announceCtx = nullptr;
  std::vector<uint16_t> lut;  // last table loaded
  std::string name;           // last name written
  // HDMI playback: the last ZrVideoPlayback arguments (mode, address low, address high,
  // frames, first, last) and the playback position ZrGetCameraStatus reports.
  uint32_t playbackArgs[6] = {};
  uint32_t playbackPosition = 0;
};

// Camera 0 is the state itself (the single-camera tests use its fields directly); further
// cameras are added with AddCamera and reached with Cam(i).
struct State : Camera {
  std::vector<Camera> more;
  std::function<uint32_t(const _ZR_SETTINGS*)> periodMin;  // PERIOD_MIN for the block
  std::vector<std::string> log;  // "set ID=V", "call Name", ...; camera i > 0: "cam<i> " first
  std::vector<std::pair<int, std::string>> calls;  // camera index and export name, in call order
  std::vector<_ZR_ENUMITEM> enumItems;             // what ZrEnumCameras finds
  int enumResult = 0;
  std::string tracePath;  // last ZrEnableDiagnosticTrace
  std::vector<int> traceCameras;  // camera index per trace call (-1: no handle)
  // When set, ZrMemoryDownloadRawFrame (after its log line) returns what this gives for
  // (camera index, base path, frame, seq, total); otherwise it succeeds without writing.
  std::function<ZR_ERROR(int, const std::string&, uint32_t, uint32_t, uint32_t)> onRawDownload;
  // Result of a camera address change (ZrPreConfigCamera with ZR_PRE_CAM_IPADDRESS).
  int addressResult = 0;
  // When set, called after each progress step of a calibration run (on the caller's thread).
  std::function<void(int step)> onCalibrateStep;

  Camera& Cam(int i) { return i == 0 ? *this : more[size_t(i - 1)]; }
  int Count() const { return 1 + int(more.size()); }
};

State& S();
void Reset();
// Adds a camera with the given ID; returns its index.
int AddCamera(uint32_t id);
// The handle the fake gives camera i.
ZR_HANDLE HandleOf(int i);
// Index of the camera behind a handle, -1 for none.
int IndexOf(ZR_HANDLE h);
// Camera indexes, in call order, of every call of the named export.
std::vector<int> CallsOf(const std::string& name);
// A copy of every call so far (camera index, export name), in call order, and their removal;
// both safe while a program thread (a preview loop) goes on calling.
std::vector<std::pair<int, std::string>> Calls();
void ClearCalls();
// The same for the log, and how often a line is in it.
std::vector<std::string> Log();
size_t LogCount(const std::string& line);
void ClearLog();
// Delivers an announcement text to camera i's callback on the callback thread.
void Announce(int camera, const std::string& text);
// Ends camera i's recording on the callback thread (state 5, completion called).
void EndRecording(int camera, ZR_ERROR result = ZR_ERROR_NONE);
// Waits until the callback thread has delivered everything queued so far.
void Drain();

}  // namespace fake
