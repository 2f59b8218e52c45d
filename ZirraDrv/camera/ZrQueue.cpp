// The request queue of a camera: the server thread, adding, dropping and serving requests,
// and the end of the queue when the camera closes.
//
// The server thread starts suspended and is woken by OS_ThreadResume after every add; a
// resume that arrives while it is still serving is kept, so a request added between "queue
// empty" and the next suspend is served at once. The queue lock guards the list only: a
// request is served and its completion callback called outside it, so a callback may queue
// or stop again without waiting on the lock.
#include <cstring>

#include "WTrace.h"
#include "ZrCamera.h"
#include "ZrQueue.h"
#include "libzros.h"

namespace {

OS_THREAD_DESCR* Thread(void* h) { return static_cast<OS_THREAD_DESCR*>(h); }

_ZR_QUEUE_NODE*& Head(void*& p) { return reinterpret_cast<_ZR_QUEUE_NODE*&>(p); }

// The queue lock for one scope, waited for kQueueLockMs. It is held only for list
// operations; Held() is false when the wait failed or timed out, and the caller then does
// not touch the list.
class QueueLock {
 public:
  explicit QueueLock(void* sem) : m_sem(sem) { m_held = sem && OS_SemWait(sem, kQueueLockMs) == 0; }
  ~QueueLock() {
    if (m_held) OS_SemRelease(m_sem);
  }
  bool Held() const { return m_held; }

 private:
  void* m_sem;
  bool m_held;
};

bool Stopping(const volatile uint32_t& flag) { return __atomic_load_n(&flag, __ATOMIC_ACQUIRE) != 0; }

}  // namespace

ZR_ERROR CKvnCamera::StartQueueServer() {
  if (m_hQueueThread) return ZR_ERROR_NONE;
  m_hQueueSem = OS_SemCreate(1);
  if (!m_hQueueSem) return ZR_ERROR_HARDWARE;
  __atomic_store_n(&m_bQueueStop, 0u, __ATOMIC_RELEASE);
  m_pQueueHead = m_pQueueTail = nullptr;
  m_hQueueThread = OS_ThreadCreate(&CKvnCamera::QueueServerFunc, this, 1);
  if (!m_hQueueThread) {
    OS_SemDestroy(m_hQueueSem);
    m_hQueueSem = nullptr;
    return ZR_ERROR_HARDWARE;
  }
  return ZR_ERROR_NONE;
}

void CKvnCamera::StopQueueServer() {
  __atomic_store_n(&m_bQueueStop, 1u, __ATOMIC_RELEASE);
  if (m_hQueueThread) {
    // The server ends at its next look at the stop flag; it is never forced, since a
    // forced end could leave the port or the queue lock held.
    OS_ThreadResume(Thread(m_hQueueThread));
    while (OS_ThreadWait(Thread(m_hQueueThread), 1500) == 3)
      CWTrace::Trace(CameraId(), 0, "Queue server still busy, waiting for it to end");
    OS_ThreadDestroy(Thread(m_hQueueThread));
    m_hQueueThread = nullptr;
  }
  // Requests nobody served any more end as aborted, so their callers are not left waiting.
  _ZR_QUEUE_NODE* node = nullptr;
  for (bool taken = false; !taken && m_hQueueSem;) {
    QueueLock lock(m_hQueueSem);
    if (!(taken = lock.Held())) {
      CWTrace::Trace(CameraId(), 0, "Queue lock still held, waiting to drop the requests");
      continue;
    }
    node = Head(m_pQueueHead);
    m_pQueueHead = m_pQueueTail = nullptr;
  }
  while (node) {
    _ZR_QUEUE_NODE* next = node->Next;
    if (node->Callback && QueueCallsBack(node->Flags, ZR_ERROR_ABORTED))
      node->Callback(node->Context, ZR_ERROR_ABORTED, node->Flags);
    delete node;
    node = next;
  }
  if (m_hQueueSem) {
    OS_SemDestroy(m_hQueueSem);
    m_hQueueSem = nullptr;
  }
}

ZR_ERROR CKvnCamera::QueueAdd(uint32_t type, void* data, ZR_COMPLETION_CALLBACK callback,
                              uint32_t flags, void* ctx) {
  if (type != QUEUE_SETTINGS && type != QUEUE_WATCH && type != QUEUE_FRAME) return ZR_ERROR_ARGUMENT;
  if (!m_hQueueThread || !m_hQueueSem || Stopping(m_bQueueStop)) return ZR_ERROR_HARDWARE;
  auto* node = new _ZR_QUEUE_NODE{type, data, callback, flags, ctx, nullptr, false, false};
  {
    QueueLock lock(m_hQueueSem);
    if (!lock.Held()) {
      delete node;
      CWTrace::Trace(CameraId(), 0, "QueueAdd: queue lock not obtained");
      return ZR_ERROR_BUSY;
    }
    if (m_pQueueTail)
      static_cast<_ZR_QUEUE_NODE*>(m_pQueueTail)->Next = node;
    else
      m_pQueueHead = node;
    m_pQueueTail = node;
  }
  OS_ThreadResume(Thread(m_hQueueThread));
  return ZR_ERROR_NONE;
}

void CKvnCamera::QueueAbort() {
  QueueLock lock(m_hQueueSem);
  if (!lock.Held()) {
    CWTrace::Trace(CameraId(), 0, "QueueAbort: queue lock not obtained, requests kept");
    return;
  }
  _ZR_QUEUE_NODE* keep = nullptr;
  for (_ZR_QUEUE_NODE* node = Head(m_pQueueHead); node;) {
    _ZR_QUEUE_NODE* next = node->Next;
    if (node->InService) {
      // The server finishes it and then drops it without a callback.
      node->Dropped = true;
      node->Next = nullptr;
      keep = node;
    } else {
      delete node;
    }
    node = next;
  }
  m_pQueueHead = m_pQueueTail = keep;
}

int CKvnCamera::QueueServe() {
  _ZR_QUEUE_NODE* node = nullptr;
  {
    QueueLock lock(m_hQueueSem);
    if (!lock.Held()) {
      // Look again later; the list is not read without the lock.
      OS_ThreadSleep(5);
      return 1;
    }
    node = Head(m_pQueueHead);
    if (!node) return 0;
    node->InService = true;
  }

  bool again = false;
  const ZR_ERROR result = QueueServeNode(node->Type, node->Data, &again);

  bool remain = false;
  bool finished = false;
  for (bool taken = false; !taken;) {
    // The node in service must be finished under the lock, however long that takes.
    QueueLock lock(m_hQueueSem);
    if (!(taken = lock.Held())) continue;
    node->InService = false;
    if (node->Dropped || !again) {
      // The node is the head: the server serves only the head, and dropping keeps the one
      // in service.
      m_pQueueHead = node->Next;
      if (!m_pQueueHead) m_pQueueTail = nullptr;
      finished = true;
    }
    remain = m_pQueueHead != nullptr;
  }
  if (!finished) return 1;
  // The flag is cleared before the caller hears of the end: a caller told "done" finds the
  // camera free, and a recording the callback starts keeps its own flag.
  m_bRecording = 0;
  if (!node->Dropped && node->Callback && QueueCallsBack(node->Flags, result))
    node->Callback(node->Context, result, node->Flags);
  delete node;
  return remain ? 1 : 0;
}

long CKvnCamera::QueueServerFunc(void* camera) {
  auto* self = static_cast<CKvnCamera*>(camera);
  while (!Stopping(self->m_bQueueStop)) {
    if (self->QueueServe() == 0 && !Stopping(self->m_bQueueStop))
      OS_ThreadSuspend(Thread(self->m_hQueueThread));
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The work of each request kind
// ---------------------------------------------------------------------------
// Applying a settings block is served here; the recording watch and the one-frame grab by
// the recording control (ZrCameraRecord.cpp).
ZR_ERROR CKvnCamera::QueueServeNode(uint32_t type, void* data, bool* again) {
  *again = false;
  switch (type) {
    case QUEUE_SETTINGS:
      OS_ThreadSleep(10);
      return RefreshSettings(static_cast<_ZR_SETTINGS*>(data));
    case QUEUE_WATCH:
      return ServeRecordingWatch(data == RecordingWatchTag(), again);
    case QUEUE_FRAME:
      return ServeFrameGrab(static_cast<ZR_FRAME*>(data), again);
    default:
      return ZR_ERROR_NONE;
  }
}
