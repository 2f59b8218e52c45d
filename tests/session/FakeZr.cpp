// Scripted Zr* interface for the session-layer tests: one camera or a pair, with a callback
// thread of its own for recording ends and announcements.
#include "FakeZr.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Guards the camera states and callbacks that the callback thread shares with the caller.
std::mutex g_mu;
// Guards the call logs, which a caller's worker thread (a live preview) may add to while
// another thread calls too.
std::mutex g_logMu;

// The fake's callback thread: runs queued jobs in order.
class Worker {
 public:
  // Stopping doesn't discard work: Run leaves its loop once the queue is empty, so jobs posted
  // before the stop still run and the join waits for them. m_stop is set under m_mu so that Run
  // can't miss it between testing its condition and going to sleep.
  ~Worker() {
    {
      std::lock_guard<std::mutex> l(m_mu);
      m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }
  // The thread starts with the first job, so a test that posts nothing runs without one. Run needs
  // m_mu before it can look at the queue, so it waits until this function has queued the job and
  // counted it.
  void Post(std::function<void()> job) {
    std::lock_guard<std::mutex> l(m_mu);
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    m_jobs.push_back(std::move(job));
    ++m_posted;
    m_cv.notify_all();
  }
  // Compares counts instead of testing for an empty queue, because a job leaves the queue before
  // it runs. Jobs posted during the wait raise m_posted and are waited for too. A job must not
  // call this: it is counted as done after it returns, so it would wait for itself.
  void Drain() {
    std::unique_lock<std::mutex> l(m_mu);
    m_cv.wait(l, [this] { return m_done == m_posted; });
  }

 private:
  // m_mu is held except while a job runs, so a job may post further jobs.
  void Run() {
    std::unique_lock<std::mutex> l(m_mu);
    for (;;) {
      m_cv.wait(l, [this] { return m_stop || !m_jobs.empty(); });
      // The wait ended with nothing queued, so it was the stop that ended it.
      if (m_jobs.empty()) return;
      auto job = std::move(m_jobs.front());
      m_jobs.pop_front();
      l.unlock();
      job();
      l.lock();
      // Counted after the job has returned, so that Drain returns once the job's effects are
      // complete. Drain and this loop sleep on the same condition variable, hence notify_all.
      ++m_done;
      m_cv.notify_all();
    }
  }
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_jobs;
  uint64_t m_posted = 0, m_done = 0;
  bool m_stop = false;
  std::thread m_thread;
};

// Built on first use and destroyed at program exit, where the destructor finishes the queue and
// joins the thread.
Worker& TheWorker() {
  static Worker w;
  return w;
}

// Camera 0 gets handle 0x1000, camera 1 0x1010, camera 2 0x1020. The base keeps camera 0's handle
// from being null, which the calls treat as no camera.
constexpr uintptr_t kHandleBase = 0x1000, kHandleStep = 0x10;

}  // namespace

namespace fake {
// The one state shared by the tests and the Zr* functions. It takes no lock itself; callers hold
// g_mu for camera state and callbacks, or g_logMu for the logs.
State& S() {
  static State s;
  return s;
}
// Drains first, so that no callback queued by one test runs against the state of the next. The
// assignment then drops added cameras, scripted results, hooks and logs together.
void Reset() {
  TheWorker().Drain();
  std::lock_guard<std::mutex> l(g_mu);
  S() = State();
}
// The size after the push is the index, since camera 0 is not in the vector: the first camera
// added is 1. Growing the vector can move its elements, so references from Cam(1) and up must be
// fetched again after a further call.
int AddCamera(uint32_t id) {
  Camera c;
  c.knownId = id;
  S().more.push_back(c);
  return int(S().more.size());
}
ZR_HANDLE HandleOf(int i) { return reinterpret_cast<ZR_HANDLE>(kHandleBase + kHandleStep * uintptr_t(i)); }
// Turns a handle back into an index only if it is one HandleOf could have made for an existing
// camera. With two cameras 0x1010 gives 1, 0x1008 fails the step test, 0x1020 is past Count() and
// null lies below the base; these last three give -1.
int IndexOf(ZR_HANDLE h) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if (v < kHandleBase || (v - kHandleBase) % kHandleStep) return -1;
  const int i = int((v - kHandleBase) / kHandleStep);
  return i < S().Count() ? i : -1;
}
// Names are compared whole. A call recorded with its arguments, as ZrMemoryReadFrame does, is
// found only by that full text. Calls recorded without a camera appear as -1.
std::vector<int> CallsOf(const std::string& name) {
  std::lock_guard<std::mutex> l(g_logMu);
  std::vector<int> out;
  for (const auto& c : S().calls)
    if (c.second == name) out.push_back(c.first);
  return out;
}
std::vector<std::pair<int, std::string>> Calls() {
  std::lock_guard<std::mutex> l(g_logMu);
  return S().calls;
}
std::vector<std::string> Log() {
  std::lock_guard<std::mutex> l(g_logMu);
  return S().log;
}
// Counts whole-line matches, so "call ZrTrigger" does not count the line "cam1 call ZrTrigger".
size_t LogCount(const std::string& line) {
  std::lock_guard<std::mutex> l(g_logMu);
  return size_t(std::count(S().log.begin(), S().log.end(), line));
}
// Clears the text lines alone; the list behind Calls() and CallsOf() is separate and keeps its
// entries.
void ClearLog() {
  std::lock_guard<std::mutex> l(g_logMu);
  S().log.clear();
}
void ClearCalls() {
  std::lock_guard<std::mutex> l(g_logMu);
  S().calls.clear();
}
// The callback is looked up when the job runs, not when it is posted, so a camera closed in
// between gets no announcement.
void Announce(int camera, const std::string& text) {
  TheWorker().Post([camera, text] {
    ZR_ANNOUNCEMENT_CALLBACK cb;
    void* ctx;
    {
      std::lock_guard<std::mutex> l(g_mu);
      cb = S().Cam(camera).announce;
      ctx = S().Cam(camera).announceCtx;
    }
    // The callback gets a terminated buffer of its own that lives just until it returns. It is
    // called with g_mu released, because it may call Zr* functions that lock g_mu, and std::mutex
    // can't be locked twice by one thread.
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    if (cb) cb(ctx, copy.data());
  });
}
// Posts the end of a recording. State and completion are taken under g_mu when the job runs, and
// the completion is called after the lock is released, so it may start the next recording.
void EndRecording(int camera, ZR_ERROR result) {
  TheWorker().Post([camera, result] {
    ZR_COMPLETION_CALLBACK cb = nullptr;
    void* ctx = nullptr;
    uint32_t flags = 0;
    {
      std::lock_guard<std::mutex> l(g_mu);
      Camera& c = S().Cam(camera);
      // A recording that was stopped, reset or already ended is left alone. Two ends queued for
      // one recording therefore give one completion.
      if (c.state != ZR_STATE_RECORDING && c.state != ZR_STATE_TRIGGERED) return;
      c.state = result == ZR_ERROR_NONE ? ZR_STATE_FINISHED : ZR_STATE_IDLE;
      cb = c.done;
      ctx = c.doneCtx;
      flags = c.doneFlags;
      // Cleared before the call, not after it, so that a completion which starts a new recording
      // doesn't lose the callback it has just registered.
      c.done = nullptr;
    }
    // The completion is called only if the flags given at the start ask for this outcome. With
    // just ZR_QUEUE_CALLBACK_ON_FAILURE set, a recording ending with ZR_ERROR_NONE changes the
    // state and calls nobody.
    const bool call = (flags & (result != ZR_ERROR_NONE ? ZR_QUEUE_CALLBACK_ON_FAILURE : ZR_QUEUE_CALLBACK_ON_SUCCESS));
    if (cb && call) cb(ctx, result, flags);
  });
}
void Drain() { TheWorker().Drain(); }
}  // namespace fake

using fake::S;

namespace {

// Holds g_logMu for the push alone. The Zr* functions log outside g_mu, so the two locks are not
// nested, and new code should keep it that way.
void PushLog(std::string line) {
  std::lock_guard<std::mutex> l(g_logMu);
  S().log.push_back(std::move(line));
}
void PushCall(std::pair<int, std::string> call) {
  std::lock_guard<std::mutex> l(g_logMu);
  S().calls.push_back(std::move(call));
}

// Null for a handle that belongs to no camera, which most calls answer with ZR_ERROR_NULL_HANDLE.
// The pointer holds until AddCamera or Reset changes the camera list.
fake::Camera* CamOf(ZR_HANDLE h) {
  const int i = fake::IndexOf(h);
  return i < 0 ? nullptr : &S().Cam(i);
}

// Block words that the session layer also reads directly.
uint32_t* Field(_ZR_SETTINGS* s, uint32_t id) {
  // Maps a parameter ID to its word in the caller's block. Null sends the value to the camera's
  // params table instead. ZrSetParameter and ZrGetParameter share this mapping, so a value is read
  // back from the place it was written to.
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

// Camera 0 and unknown handles get no prefix, so single-camera tests can match plain lines such as
// "call ZrTrigger".
std::string Tag(ZR_HANDLE h) {
  const int i = fake::IndexOf(h);
  return i > 0 ? "cam" + std::to_string(i) + " " : std::string();
}

void Log(ZR_HANDLE h, const std::string& text) { PushLog(Tag(h) + text); }

// For calls without a camera: adds a text line and a call entry with index -1. The result is
// passed through so that a function can log and return in one statement.
ZR_ERROR Logged(const char* name, ZR_ERROR r = ZR_ERROR_NONE) {
  PushLog(std::string("call ") + name);
  PushCall({-1, name});
  return r;
}

// The same for a call with a handle; one that matches no camera is recorded as -1.
ZR_ERROR Logged(ZR_HANDLE h, const char* name, ZR_ERROR r = ZR_ERROR_NONE) {
  Log(h, std::string("call ") + name);
  PushCall({fake::IndexOf(h), name});
  return r;
}

// A live grab or a preview: the scripted result, or the camera's fill byte in the whole buffer.
ZR_ERROR LiveFrame(ZR_HANDLE h, ZR_FRAME* frame, const char* name, bool preview) {
  fake::Camera* c = CamOf(h);
  if (!c) return ZR_ERROR_NULL_HANDLE;
  // Logged before the delay and the scripted result, so failed attempts count as calls too.
  Logged(h, name);
  // No lock is held during the sleep, so other threads can go on calling and logging. A scripted
  // failure takes this time as well.
  if (c->liveDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c->liveDelayMs));
  // Grabs and previews have separate results, so a test can fail one while the other works. On
  // failure the buffer stays as it was.
  if (const int r = preview ? c->previewResult : c->grabResult) return ZR_ERROR(r);
  // A missing frame or buffer, or a size of zero, still succeeds; there is just nothing to fill.
  if (frame && frame->buffer && frame->bufferBytes > 0) {
    auto* out = static_cast<uint8_t*>(frame->buffer);
    // The pattern restarts at its own length: {1, 2, 3} over 8 bytes gives 1 2 3 1 2 3 1 2. The
    // empty case must be split off, as the modulo would divide by zero.
    if (c->livePattern.empty())
      std::memset(out, c->liveFill, size_t(frame->bufferBytes));
    else
      for (size_t i = 0; i < size_t(frame->bufferBytes); ++i) out[i] = c->livePattern[i % c->livePattern.size()];
  }
  return ZR_ERROR_NONE;
}

}  // namespace

extern "C" {

ZR_ERROR ZrLoadDriver(uint16_t) { return Logged("ZrLoadDriver"); }
ZR_ERROR ZrUnloadDriver(void) { return Logged("ZrUnloadDriver"); }
ZR_ERROR ZrGetVersion(uint16_t*, uint16_t*, uint16_t*) { return ZR_ERROR_NONE; }
// Leaves no line in either log; tests look at tracePath and traceCameras. A null path is stored as
// an empty string.
ZR_ERROR ZrEnableDiagnosticTrace(ZR_HANDLE h, const char* path, uint32_t) {
  S().tracePath = path ? path : "";
  S().traceCameras.push_back(h ? fake::IndexOf(h) : -1);
  return ZR_ERROR_NONE;
}
// count is the capacity of items on entry and the number of items written on return. A scripted
// failure sets it to 0.
ZR_ERROR ZrEnumCameras(_ZR_ENUMITEM* items, uint32_t* count, uint32_t filter) {
  if (!items || !count || *count == 0) return ZR_ERROR_ARGUMENT;
  PushLog("enum " + std::to_string(filter));
  if (S().enumResult) {
    *count = 0;
    return ZR_ERROR(S().enumResult);
  }
  // Held to the smaller of the two: room for 4 with 6 cameras scripted writes 4, room for 10 with
  // 2 scripted writes 2.
  const uint32_t n = std::min<uint32_t>(*count, uint32_t(S().enumItems.size()));
  for (uint32_t i = 0; i < n; ++i) items[i] = S().enumItems[i];
  *count = n;
  return ZR_ERROR_NONE;
}
// The meaning of v1 and v2 depends on the key: v1 points to text for the raw folder, while for an
// address both carry 32-bit numbers in the pointer values themselves. Other keys succeed without a
// trace.
ZR_ERROR ZrPreConfigCamera(void*, ZR_PRE_PARAM key, void* v1, void* v2) {
  if (key == ZR_PRE_RAW_FOLDER) PushLog(std::string("folder ") + static_cast<const char*>(v1));
  if (key == ZR_PRE_CAM_IPADDRESS) {
    PushLog("address " + std::to_string(uint32_t(uintptr_t(v1))) + " " + std::to_string(uint32_t(uintptr_t(v2))));
    return ZR_ERROR(S().addressResult);
  }
  return ZR_ERROR_NONE;
}
// Looks the camera up by ID; if two share one, the lower index wins. The attempt is logged before
// the scripted result is checked, and on failure neither the open flag nor the handle is written.
ZR_ERROR ZrOpenCamera(uint32_t id, ZR_HANDLE* h) {
  for (int i = 0; i < S().Count(); ++i) {
    fake::Camera& c = S().Cam(i);
    if (c.knownId != id) continue;
    PushCall({i, "ZrOpenCamera"});
    // Builds the prefix from the index, in the form Tag gives for a handle.
    PushLog((i ? "cam" + std::to_string(i) + " " : std::string()) + "call ZrOpenCamera");
    if (c.openResult) return ZR_ERROR(c.openResult);
    c.open = true;
    *h = fake::HandleOf(i);
    return ZR_ERROR_NONE;
  }
  // No camera has this ID, so the attempt is recorded under -1.
  return Logged("ZrOpenCamera", ZR_ERROR_NOT_FOUND);
}
// Hands out camera 0 whatever the path is, and records the call under -1.
ZR_ERROR ZrOpenRawCamera(const char*, ZR_HANDLE* h) {
  *h = fake::HandleOf(0);
  return Logged("ZrOpenRawCamera");
}
ZR_ERROR ZrCloseCamera(ZR_HANDLE h) {
  fake::Camera* c = CamOf(h);
  if (!c) return ZR_ERROR_NULL_HANDLE;
  {
    // The callbacks are cleared under g_mu, where the queued jobs read them, so a job that runs
    // after this finds nobody to call.
    std::lock_guard<std::mutex> l(g_mu);
    c->open = false;
    c->done = nullptr;
    c->announce = nullptr;
  }
  return Logged(h, "ZrCloseCamera");
}
ZR_ERROR ZrAttach(ZR_HANDLE) { return ZR_ERROR_NONE; }
// Setting the state to idle also disarms a queued EndRecording, which acts only on a recording or
// triggered camera. The stored completion stays.
ZR_ERROR ZrReset(ZR_HANDLE h) {
  if (fake::Camera* c = CamOf(h)) {
    std::lock_guard<std::mutex> l(g_mu);
    c->state = ZR_STATE_IDLE;
  }
  return Logged(h, "ZrReset");
}
ZR_ERROR ZrSetAnnouncementCallback(ZR_HANDLE h, ZR_ANNOUNCEMENT_CALLBACK cb, void* ctx) {
  fake::Camera* c = CamOf(h);
  if (!c) return ZR_ERROR_NULL_HANDLE;
  {
    std::lock_guard<std::mutex> l(g_mu);
    c->announce = cb;
    c->announceCtx = ctx;
  }
  return Logged(h, "ZrSetAnnouncementCallback");
}
ZR_ERROR ZrTrigger(ZR_HANDLE h) {
  fake::Camera* c = CamOf(h);
  if (!c) return ZR_ERROR_NULL_HANDLE;
  Logged(h, "ZrTrigger");
  // A scripted failure leaves the recording running as it was.
  if (c->triggerResult) return ZR_ERROR(c->triggerResult);
  bool end = false;
  {
    std::lock_guard<std::mutex> l(g_mu);
    // A trigger in another state succeeds without effect. With endOnTrigger false the camera stays
    // triggered until the test calls EndRecording.
    if (c->state == ZR_STATE_RECORDING) {
      c->state = ZR_STATE_TRIGGERED;
      end = c->endOnTrigger;
    }
  }
  // This only queues the end, so the caller may still read ZR_STATE_TRIGGERED afterwards. A test
  // that needs the completion delivered must call Drain.
  if (end) fake::EndRecording(fake::IndexOf(h));
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrEraseMemory(ZR_HANDLE) { return ZR_ERROR_NONE; }
ZR_ERROR ZrEraseDisk(ZR_HANDLE) { return ZR_ERROR_NOT_SUPPORTED; }

// The copy replaces the caller's whole block, including words set earlier through ZrSetParameter.
// Without hasSettings the block is untouched and the call still succeeds.
ZR_ERROR ZrReadDefaultSettings(ZR_HANDLE h, _ZR_SETTINGS* s) {
  if (!h) return ZR_ERROR_NULL_HANDLE;
  fake::Camera* c = CamOf(h);
  if (c && c->hasSettings && s) *s = c->settings;
  return Logged(h, "ZrReadDefaultSettings");
}
ZR_ERROR ZrReadCameraSettings(ZR_HANDLE h, _ZR_SETTINGS* s) {
  if (!h) return ZR_ERROR_NULL_HANDLE;
  fake::Camera* c = CamOf(h);
  if (c && c->hasSettings && s) *s = c->settings;
  // Goes to the call list only; the text log gets no line for it.
  PushCall({fake::IndexOf(h), "ZrReadCameraSettings"});
  return ZR_ERROR_NONE;
}
// Returns the scripted result and leaves the caller's block alone.
ZR_ERROR ZrRefreshCameraSettings(ZR_HANDLE h, _ZR_SETTINGS*) {
  fake::Camera* c = CamOf(h);
  if (!c) return ZR_ERROR_NULL_HANDLE;
  return Logged(h, "ZrRefreshCameraSettings", ZR_ERROR(c->refreshResult));
}
ZR_ERROR ZrValidateCameraSettings(ZR_HANDLE, _ZR_SETTINGS*) { return ZR_ERROR_NONE; }
ZR_ERROR ZrQueueCameraSettings(ZR_HANDLE, _ZR_SETTINGS*, ZR_COMPLETION_CALLBACK, uint32_t, void*) {
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrWriteSettingsToFlash(ZR_HANDLE, _ZR_SETTINGS*) { return ZR_ERROR_NONE; }
// The flash block is separate from settings, so a test can give the two different contents. With
// no valid flash the caller's block is not written.
ZR_ERROR ZrReadSettingsFromFlash(ZR_HANDLE h, _ZR_SETTINGS* s) {
  fake::Camera* c = CamOf(h);
  if (!c) return ZR_ERROR_NULL_HANDLE;
  Logged(h, "ZrReadSettingsFromFlash");
  if (!c->flashValid) return ZR_ERROR_NO_DATA;
  *s = c->flash;
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrReadCameraSettingsFromDisk(ZR_HANDLE, _ZR_SETTINGS*, uint32_t*) { return ZR_ERROR_NOT_SUPPORTED; }

ZR_ERROR ZrSetParameter(ZR_HANDLE h, _ZR_SETTINGS* s, ZR_PARAM p, uint32_t v) {
  fake::Camera* c = CamOf(h);
  if (!c) return ZR_ERROR_NULL_HANDLE;
  auto range = c->ranges.find(uint32_t(p));
  // Both bounds are allowed: with {10, 100}, 10 and 100 pass while 9 and 101 are refused. A
  // refused value is neither stored nor logged. A parameter without a range takes any value.
  if (range != c->ranges.end() && (v < range->second.first || v > range->second.second)) return ZR_ERROR_RANGE;
  Log(h, "set " + std::to_string(int(p)) + "=" + std::to_string(v));
  // A block word changes only in the caller's block, while the rest are stored in the camera,
  // whichever block is passed.
  if (uint32_t* f = Field(s, uint32_t(p))) *f = v;
  else c->params[uint32_t(p)] = v;
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrGetParameter(ZR_HANDLE h, _ZR_SETTINGS* s, ZR_PARAM p, uint32_t* v) {
  fake::Camera* c = CamOf(h);
  if (!c) return ZR_ERROR_NULL_HANDLE;
  if (!v) return ZR_ERROR_ARGUMENT;
  // Computed values come before stored ones. Without a periodMin function the request falls
  // through to the params table.
  if (p == ZR_PARAM_PERIOD_MIN && S().periodMin) {
    *v = S().periodMin(s);
    return ZR_ERROR_NONE;
  }
  if (p == ZR_PARAM_RESIZE_WIDTH || p == ZR_PARAM_RESIZE_HEIGHT) {
    // A percentage of 0 counts as 100, so an untouched block reports its full size. The division
    // rounds down: a width of 1001 at 33 gives 33033 / 100 = 330.
    const uint32_t pct = s->ResizePct ? s->ResizePct : 100;
    *v = (p == ZR_PARAM_RESIZE_WIDTH ? s->RoiWidth : s->RoiHeight) * pct / 100;
    return ZR_ERROR_NONE;
  }
  if (uint32_t* f = Field(s, uint32_t(p))) {
    *v = *f;
    return ZR_ERROR_NONE;
  }
  auto it = c->params.find(uint32_t(p));
  // A parameter neither in the block nor set before is reported as unsupported, and *v is left
  // alone.
  if (it == c->params.end()) return ZR_ERROR_NOT_SUPPORTED;
  *v = it->second;
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrGetParameterAttribute(ZR_HANDLE, _ZR_SETTINGS*, ZR_PARAM, ZR_ATTRIBUTE, uint32_t*) {
  return ZR_ERROR_NOT_SUPPORTED;
}
// v2 is zeroed before the lookup, so it reads 0 even for an unsupported key, while v1 is written
// only on success.
ZR_ERROR ZrGetCameraInfo(ZR_HANDLE h, ZR_INFO key, uint32_t* v1, uint32_t* v2) {
  fake::Camera* c = CamOf(h);
  if (!c) return ZR_ERROR_NULL_HANDLE;
  *v2 = 0;
  auto it = c->info.find(uint32_t(key));
  if (it == c->info.end()) return ZR_ERROR_NOT_SUPPORTED;
  *v1 = it->second.first;
  *v2 = it->second.second;
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrSetCameraInfo(ZR_HANDLE h, ZR_INFO key, uint32_t lo, uint32_t hi) {
  fake::Camera* c = CamOf(h);
  if (!c) return ZR_ERROR_NULL_HANDLE;
  // The name's address arrives as two 32-bit halves: hi 0x1 and lo 0x20 make 0x100000020. hi is
  // widened first because shifting a 32-bit value by 32 is undefined.
  const auto* text = reinterpret_cast<const char*>(uintptr_t((uint64_t(hi) << 32) | lo));
  if (!text) return ZR_ERROR_ARGUMENT;
  if (key != ZR_INFO_CAMERA_NAME) return ZR_ERROR_NOT_SUPPORTED;
  // Logged before the scripted result, so a refused name shows in the log although c->name keeps
  // its old value.
  Log(h, std::string("name ") + text);
  if (c->nameResult) return ZR_ERROR(c->nameResult);
  c->name = text;
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrGetCameraStatus(ZR_HANDLE h, uint32_t* busy, uint32_t* state, uint32_t*, uint32_t* playback, uint32_t*) {
  fake::Camera* c = CamOf(h);
  if (!c) return ZR_ERROR_NULL_HANDLE;
  int delay = 0;
  {
    // The callback thread changes the state under the same lock, so state, position and busy flag
    // belong to one moment.
    std::lock_guard<std::mutex> l(g_mu);
    ++c->statusCalls;
    delay = c->statusDelayMs;
    *state = c->state;
    if (playback) *playback = c->playbackPosition;
    // neverReady wins and uses up no polls. Otherwise busyPolls counts down: with 2, the first two
    // reads report busy and the third reports ready.
    if (c->neverReady) *busy = 1;
    else if (c->busyPolls > 0) {
      --c->busyPolls;
      *busy = 1;
    } else {
      *busy = 0;
    }
  }
  PushCall({fake::IndexOf(h), "ZrGetCameraStatus"});
  // Sleeps after g_mu is released, so a slow status read doesn't hold up the callback thread. The
  // values returned are those from before the wait.
  if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  return ZR_ERROR_NONE;
}
uint32_t ZrGetHardwareError(ZR_HANDLE, char*, uint32_t) { return 0; }
ZR_ERROR ZrGetBrocParameters(ZR_HANDLE h, _ZR_BROC_SECTION* sections, uint32_t count) {
  fake::Camera* c = CamOf(h);
  if (!c) return ZR_ERROR_NULL_HANDLE;
  Log(h, "broc " + std::to_string(count));
  // Stops at the shorter of the request and the scripted list; entries beyond that are not
  // written.
  for (uint32_t i = 0; i < count && i < c->broc.size(); ++i) sections[i] = c->broc[i];
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrGetAddressList(ZR_HANDLE, uint32_t, uint32_t, uint64_t*) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR ZrReadBorderData(ZR_HANDLE, void*, uint32_t) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR ZrReadIRIGBits(ZR_HANDLE h, uint8_t* dst, uint32_t bytes) {
  fake::Camera* c = CamOf(h);
  if (!c) return ZR_ERROR_NULL_HANDLE;
  // 128 is the size of the irig array. A larger request gets 128 bytes and the rest of dst stays
  // as it was.
  std::memcpy(dst, c->irig, std::min<uint32_t>(bytes, 128));
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrEnableRawMode(ZR_HANDLE, uint32_t) { return ZR_ERROR_NONE; }
ZR_ERROR ZrEnableResize(ZR_HANDLE, uint32_t, uint32_t, uint32_t) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR ZrMemoryDownloadRawFrame(ZR_HANDLE h, const char* base, uint32_t, uint32_t, uint32_t frame, uint32_t seq,
                                  uint32_t total) {
  Log(h, std::string("download ") + base + " " + std::to_string(frame) + " " + std::to_string(seq) + "/" +
             std::to_string(total));
  if (fake::S().onRawDownload) return fake::S().onRawDownload(fake::IndexOf(h), base, frame, seq, total);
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
ZR_ERROR ZrCalibrateNoiseReduction(ZR_HANDLE h, uint32_t opcode, ZR_PROGRESS_CALLBACK progress, void* ctx) {
  Log(h, "calibrate " + std::to_string(opcode));
  fake::Camera* c = CamOf(h);
  if (!c) return ZR_ERROR_NULL_HANDLE;
  // The run reports its steps on the caller's thread, as the driver does.
  for (int i = 1; progress && i <= c->calibrateSteps; ++i) {
    // With 3 steps the callback gets (1, 3), (2, 3), (3, 3). Without one the loop doesn't run, so
    // onCalibrateStep is not called either. The steps are reported even when the scripted result
    // is a failure.
    progress(ctx, uint32_t(i), uint32_t(c->calibrateSteps));
    if (fake::S().onCalibrateStep) fake::S().onCalibrateStep(i);
  }
  return ZR_ERROR(c->calibrateResult);
}
ZR_ERROR ZrSynchGrab(ZR_HANDLE h, ZR_FRAME* frame, uint32_t) { return LiveFrame(h, frame, "ZrSynchGrab", false); }
ZR_ERROR ZrMemoryPreview(ZR_HANDLE h, ZR_FRAME* frame, uint32_t*) {
  return LiveFrame(h, frame, "ZrMemoryPreview", true);
}
ZR_ERROR ZrMemoryReadFrame(ZR_HANDLE h, uint32_t lo, uint32_t hi, uint32_t index, uint8_t* buffer) {
  fake::Camera* c = CamOf(h);
  if (!c) return ZR_ERROR_NULL_HANDLE;
  Log(h, "read " + std::to_string(index));
  // Address and index are part of the recorded name, so tests can check where a read went: lo 0,
  // hi 1, index 7 gives "ZrMemoryReadFrame@4294967296#7".
  PushCall({fake::IndexOf(h), "ZrMemoryReadFrame@" + std::to_string((uint64_t(hi) << 32) | lo) + "#" +
                                             std::to_string(index)});
  // Checked before the index, so each failing read uses one up whatever frame it asks for. With 2,
  // the third read is the first to reach the frames.
  if (c->readFailures > 0) {
    --c->readFailures;
    return ZR_ERROR(c->readFailureCode);
  }
  if (index >= c->frames.size()) return ZR_ERROR_RANGE;
  // Copies the stored frame at its full size, so the caller's buffer must be at least that large.
  std::memcpy(buffer, c->frames[index].data(), c->frames[index].size());
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrReadToVideo(ZR_HANDLE h, uint32_t, uint32_t, uint32_t) { return Logged(h, "ZrReadToVideo"); }
ZR_ERROR ZrVideoPlayback(ZR_HANDLE h, uint32_t mode, uint32_t lo, uint32_t hi, uint32_t frames, uint32_t first,
                         uint32_t last) {
  if (fake::Camera* c = CamOf(h)) {
    const uint32_t args[6] = {mode, lo, hi, frames, first, last};
    std::copy(args, args + 6, c->playbackArgs);
  }
  // The mode is part of the logged name, so CallsOf can tell the two apart; any nonzero mode is
  // logged as 1.
  return Logged(h, mode ? "ZrVideoPlayback 1" : "ZrVideoPlayback 0");
}
ZR_ERROR ZrLoadLookupTable(ZR_HANDLE h, uint16_t* table, uint32_t entries) {
  fake::Camera* c = CamOf(h);
  if (!c) return ZR_ERROR_NULL_HANDLE;
  if (!table || !entries) return ZR_ERROR_ARGUMENT;
  c->lut.assign(table, table + entries);
  Log(h, "lut " + std::to_string(entries));
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrMemoryStartGrab(ZR_HANDLE h, uint32_t lo, uint32_t hi, uint32_t frames, uint32_t preTrigger,
                           ZR_COMPLETION_CALLBACK cb, uint32_t flags, void* ctx) {
  fake::Camera* c = CamOf(h);
  if (!c) return ZR_ERROR_NULL_HANDLE;
  // Two lines are logged, the bare call and then its arguments, both before g_mu is taken and
  // before a failure can return.
  Logged(h, "ZrMemoryStartGrab");
  Log(h, "start " + std::to_string((uint64_t(hi) << 32) | lo) + " " + std::to_string(frames) + " " +
             std::to_string(preTrigger) + " flags " + std::to_string(flags));
  if (c->startResult) return ZR_ERROR(c->startResult);
  // The pre-trigger part may fill the whole recording: 100 of 100 frames is accepted, 101 of 100
  // is refused. A refused start keeps the former state and callback.
  if (frames < preTrigger) return ZR_ERROR_ARGUMENT;
  std::lock_guard<std::mutex> l(g_mu);
  c->state = ZR_STATE_RECORDING;
  // Kept until EndRecording takes it, or until a stop or close clears it.
  c->done = cb;
  c->doneCtx = ctx;
  c->doneFlags = flags;
  c->startAddress = (uint64_t(hi) << 32) | lo;
  c->startFrames = frames;
  c->startPreTrigger = preTrigger;
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrMemoryStopGrab(ZR_HANDLE h, uint32_t* frames) {
  fake::Camera* c = CamOf(h);
  if (!c) return ZR_ERROR_NULL_HANDLE;
  Logged(h, "ZrMemoryStopGrab");
  std::lock_guard<std::mutex> l(g_mu);
  // Reports the frame count asked for at the start, not a count of frames taken.
  if (frames) *frames = c->startFrames;
  // A stopped recording makes no completion call: the callback is gone, and the idle state makes
  // an end already queued do nothing.
  c->done = nullptr;
  c->state = ZR_STATE_IDLE;
  return ZR_ERROR_NONE;
}
ZR_ERROR ZrLive(ZR_HANDLE, ZR_LIVE) { return ZR_ERROR_NONE; }
ZR_ERROR ZrMemoryReadTriggerPosition(ZR_HANDLE h, uint32_t*, uint32_t*, uint32_t* position, uint32_t*) {
  fake::Camera* c = CamOf(h);
  if (!c) return ZR_ERROR_NULL_HANDLE;
  *position = c->triggerPosition;
  return ZR_ERROR_NONE;
}

}  // extern "C"
