// Threads that suspend themselves and are resumed by others, with wait, forced termination
// and destroy; and non-recursive critical sections.
//
// Each descriptor has its own mutex and condition variable, broadcast on every state change.
// A resume given while the thread runs is kept as one pending wake-up, so a resume that comes
// just before the thread suspends is not lost. Library calls run with cancellation deferred;
// the thread's own code runs with asynchronous cancellation so that a forced termination (the
// last resort after a timed-out wait) can end it anywhere.
#include "os_thread.h"

#include <errno.h>
#include <sched.h>
#include <unistd.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <new>

#include "os_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZR_OS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZR_OS_ASAN 1
#endif
#endif
#ifdef ZR_OS_ASAN
#include <sanitizer/asan_interface.h>
#endif

using zros::HandleKind;
using zros::HandleRef;

struct _OS_THREAD_DESCR {
  char tag[4];
  pthread_t thread;
  unsigned int state;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int waiters;
  OS_THREAD_ENTRY entry;
  void* arg;
  int resumePending; // a resume that came while the thread was running
};

namespace {
const char kThreadTag[4] = {'K', 'V', 'N', 'T'};

pthread_once_t g_keyOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_key;
bool g_keyOk = false;

void CreateKey() {
  int rc = pthread_key_create(&g_key, nullptr);
  if (rc != 0) {
    fprintf(stderr, "%s: error creating thread key: %s (%d)\n", "OS_ThreadCreate",
            rc == EAGAIN ? "too many keys" : "unknown", rc);
    return;
  }
  g_keyOk = true;
}

const char* MutexErrorText(int rc) {
  switch (rc) {
  case EINVAL: return "invalid";
  case EDEADLK: return "deadlock";
  case EPERM: return "no permissions";
  default: return "unknown";
  }
}

void FreeDescriptor(void* h) {
  auto* d = static_cast<OS_THREAD_DESCR*>(h);
  if (pthread_cond_destroy(&d->cond) != 0)
    fprintf(stderr, "%s: Error destroying condition\n", "OS_ThreadDestroy");
  if (pthread_mutex_destroy(&d->mutex) != 0)
    fprintf(stderr, "%s: Error destroying mutex\n", "OS_ThreadDestroy");
  delete d;
}

// Marks the thread finished; runs when the entry returns and when the thread is cancelled.
void FinishedSignal(OS_THREAD_DESCR* d) {
  int rc = pthread_mutex_lock(&d->mutex);
  if (rc != 0) {
    fprintf(stderr, "%s: Error locking thread: %s (%d)\n", "os_ThreadFinishedSignal",
            MutexErrorText(rc), rc);
    return;
  }
  d->state = OS_THREAD_FINISHED;
  pthread_cond_broadcast(&d->cond);
  rc = pthread_mutex_unlock(&d->mutex);
  if (rc != 0)
    fprintf(stderr, "%s: Error unlocking mutex: %s (%d)\n", "os_ThreadFinishedSignal",
            MutexErrorText(rc), rc);
}

// The thread's own reference on its descriptor, dropped last, so the descriptor outlives the
// thread's final touch of it even when it is destroyed meanwhile.
struct OwnRef {
  OS_THREAD_DESCR* d;
  ~OwnRef() { zros::ReleaseCreatorRef(d); }
};
// A forced end unwinds the thread from a signal handler. Under AddressSanitizer the frames it
// cut short leave their stack guard zones marked below the frame being unwound, and the
// clean-up's own calls would run over those marks; they are cleared first. Nothing live lies
// below the current frame.
void ClearCutFrames() {
#ifdef ZR_OS_ASAN
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  size_t size = 0;
  char* here = static_cast<char*>(__builtin_frame_address(0));
  if (pthread_attr_getstack(&attr, &low, &size) == 0 && here > static_cast<char*>(low))
    __asan_unpoison_memory_region(low, static_cast<size_t>(here - static_cast<char*>(low)));
  pthread_attr_destroy(&attr);
#endif
}

struct FinishOnExit {
  OS_THREAD_DESCR* d;
  ~FinishOnExit() {
    ClearCutFrames();
    int ignored;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
    FinishedSignal(d);
  }
};

void* ThreadWrapper(void* p) {
  auto* d = static_cast<OS_THREAD_DESCR*>(p);
  OwnRef own{d};
  if (g_keyOk) {
    int rc = pthread_setspecific(g_key, d);
    if (rc != 0)
      fprintf(stderr,
              "%s: Error setting thread specific data (thread suspend/resume will not work): "
              "%s (%d)\n",
              "os_ThreadWrapper", rc == EINVAL ? "invalid key" : "unknown", rc);
  }
  FinishOnExit finish{d};
  {
    zros::MutexHold hold(&d->mutex);
    while (d->state == OS_THREAD_SUSPENDED) {
      if (pthread_cond_wait(&d->cond, &d->mutex) != 0) {
        fprintf(stderr, "%s: Error waiting on condition\n", "os_ThreadWrapper");
        break;
      }
    }
  }
  int old;
  int rc = pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &old);
  if (rc != 0)
    fprintf(stderr, "%s: Error setting thread cancelation type: %s (%d)\n", "os_ThreadWrapper",
            rc == EINVAL ? "invalid" : "unknown", rc);
  long result = d->entry(d->arg);
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &old);
  return reinterpret_cast<void*>(result);
}

// Cancels an unfinished thread and waits until it is marked finished. Called with the
// descriptor's mutex held.
int CancelLocked(OS_THREAD_DESCR* d) {
  if (d->state == OS_THREAD_FINISHED) return 0;
  if (pthread_equal(d->thread, pthread_self())) return 1; // cannot wait for itself
  int rc = pthread_cancel(d->thread);
  if (rc != 0) {
    fprintf(stderr, "%s: Error canceling thread: %s (%d)\n", "os_ThreadCancel",
            rc == ESRCH ? "bad thread id" : "unknown", rc);
    return 1;
  }
  while (d->state != OS_THREAD_FINISHED) pthread_cond_wait(&d->cond, &d->mutex);
  return 0;
}
} // namespace

extern "C" OS_THREAD_DESCR* OS_ThreadCreate(OS_THREAD_ENTRY entry, void* arg, int startSuspended) {
  if (!entry) return nullptr;
  zros::DeferCancel defer;
  pthread_once(&g_keyOnce, CreateKey);
  auto* d = new (std::nothrow) OS_THREAD_DESCR;
  if (!d) {
    fprintf(stderr, "%s: no memory\n", "OS_ThreadCreate");
    return nullptr;
  }
  memcpy(d->tag, kThreadTag, sizeof d->tag);
  d->state = (startSuspended & 0xFF) != 0 ? OS_THREAD_SUSPENDED : OS_THREAD_RUNNING;
  d->waiters = 0;
  d->entry = entry;
  d->arg = arg;
  d->resumePending = 0;
  if (pthread_mutex_init(&d->mutex, nullptr) != 0) {
    delete d;
    return nullptr;
  }
  if (zros::InitMonotonicCond(&d->cond) != 0) {
    pthread_mutex_destroy(&d->mutex);
    delete d;
    return nullptr;
  }
  // One reference belongs to the thread until its very end.
  zros::RegisterHandle(d, HandleKind::Thread, FreeDescriptor, 1);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc;
  {
    // The new thread may read d->thread only under the mutex.
    zros::MutexHold hold(&d->mutex);
    rc = pthread_create(&d->thread, &attr, ThreadWrapper, d);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    zros::RetireHandle(d, HandleKind::Thread);
    zros::ReleaseCreatorRef(d);
    return nullptr;
  }
  return d;
}

extern "C" int OS_ThreadSuspend(OS_THREAD_DESCR* /*t*/) {
  zros::DeferCancel defer;
  void* self = g_keyOk ? pthread_getspecific(g_key) : nullptr;
  if (!self) return 1;
  HandleRef ref(self, HandleKind::Thread);
  if (!ref.ok()) return 2;
  auto* d = static_cast<OS_THREAD_DESCR*>(self);
  zros::MutexHold hold(&d->mutex);
  if (hold.lockResult() != 0) {
    fprintf(stderr, "%s: Error locking mutex\n", "OS_ThreadSuspend");
    return 1;
  }
  if (d->resumePending) {
    d->resumePending = 0;
    return 0;
  }
  d->state = OS_THREAD_SUSPENDED;
  pthread_cond_broadcast(&d->cond);
  while (d->state != OS_THREAD_RUNNING) {
    int rc = pthread_cond_wait(&d->cond, &d->mutex);
    if (rc != 0 && rc != EINTR) {
      fprintf(stderr, "%s: Error sending signal: %s (%d)\n", "OS_ThreadSuspend",
              rc == ESRCH ? "bad thread" : rc == EINVAL ? "bad signal" : "unknown", rc);
      d->state = OS_THREAD_RUNNING;
      return 1;
    }
  }
  return 0;
}

extern "C" int OS_ThreadResume(OS_THREAD_DESCR* t) {
  zros::DeferCancel defer;
  HandleRef ref(t, HandleKind::Thread);
  if (!ref.ok()) return 2;
  zros::MutexHold hold(&t->mutex);
  if (hold.lockResult() != 0) {
    fprintf(stderr, "%s: Error locking mutex\n", "OS_ThreadResume");
    return 1;
  }
  if (t->state == OS_THREAD_SUSPENDED)
    t->state = OS_THREAD_RUNNING;
  else if (t->state == OS_THREAD_RUNNING)
    t->resumePending = 1;
  pthread_cond_broadcast(&t->cond);
  if (hold.unlock() != 0) {
    fprintf(stderr, "%s: Error unlocking mutex\n", "OS_ThreadResume");
    return 1;
  }
  return 0;
}

extern "C" int OS_ThreadWait(OS_THREAD_DESCR* t, unsigned int timeoutMs) {
  zros::DeferCancel defer;
  HandleRef ref(t, HandleKind::Thread);
  if (!ref.ok()) return 2;
  timespec deadline{};
  if (timeoutMs != OS_INFINITE && !zros::MakeDeadline(timeoutMs, &deadline)) return 1;
  zros::MutexHold hold(&t->mutex);
  if (hold.lockResult() != 0) {
    fprintf(stderr, "%s: Error locking mutex: %s (%d)\n", "OS_ThreadWait",
            MutexErrorText(hold.lockResult()), hold.lockResult());
    return 1;
  }
  int result = 0;
  while (t->state != OS_THREAD_FINISHED) {
    ++t->waiters;
    int rc = timeoutMs == OS_INFINITE ? pthread_cond_wait(&t->cond, &t->mutex)
                                      : pthread_cond_timedwait(&t->cond, &t->mutex, &deadline);
    --t->waiters;
    if (t->waiters == 0) pthread_cond_broadcast(&t->cond);
    if (rc == ETIMEDOUT) {
      result = t->state == OS_THREAD_FINISHED ? 0 : 3;
      break;
    }
    if (rc != 0 && rc != EINTR) {
      result = 1;
      break;
    }
  }
  if (hold.unlock() != 0) {
    fprintf(stderr, "%s: Error unlocking mutex\n", "OS_ThreadWait");
    return 1;
  }
  return result;
}

extern "C" int OS_ThreadTerminate(OS_THREAD_DESCR* t) {
  zros::DeferCancel defer;
  HandleRef ref(t, HandleKind::Thread);
  if (!ref.ok()) return 2;
  zros::MutexHold hold(&t->mutex);
  if (hold.lockResult() != 0) {
    fprintf(stderr, "%s: Error locking mutex\n", "os_ThreadCancel");
    return 1;
  }
  return CancelLocked(t);
}

extern "C" int OS_ThreadDestroy(OS_THREAD_DESCR* t) {
  zros::DeferCancel defer;
  HandleRef ref(t, HandleKind::Thread);
  if (!ref.ok()) return 2;
  {
    zros::MutexHold hold(&t->mutex);
    if (hold.lockResult() != 0) {
      fprintf(stderr, "%s: Error locking/unlocking mutex\n", "OS_ThreadDestroy");
      return 1;
    }
    int rc = CancelLocked(t);
    if (rc != 0) return rc;
    while (t->waiters > 0) pthread_cond_wait(&t->cond, &t->mutex);
  }
  if (!zros::RetireHandle(t, HandleKind::Thread)) return 2; // destroyed meanwhile
  memset(t->tag, 0, sizeof t->tag);
  // Freed when the thread itself and every call still using the descriptor have left.
  return 0;
}

extern "C" int OS_ThreadClose(OS_THREAD_DESCR* t, unsigned int waitMs) {
  if (OS_ThreadResume(t) == 2) return 2;
  if (OS_ThreadWait(t, waitMs) == 3) OS_ThreadTerminate(t);
  return OS_ThreadDestroy(t);
}

extern "C" int OS_ThreadGetState(OS_THREAD_DESCR* t) {
  zros::DeferCancel defer;
  HandleRef ref(t, HandleKind::Thread);
  if (!ref.ok()) return -1;
  zros::MutexHold hold(&t->mutex);
  return static_cast<int>(t->state);
}

extern "C" int OS_ThreadSleep(unsigned int ms) {
  timespec req;
  req.tv_sec = ms / 1000;
  req.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  timespec rem;
  while (nanosleep(&req, &rem) != 0) {
    if (errno != EINTR) {
      fprintf(stderr, "OS_ThreadSleep: error in nanosleep: %s\n", strerror(errno));
      return 1;
    }
    req = rem;
  }
  return 0;
}

extern "C" int OS_InitializeCriticalSection(pthread_mutex_t* cs) {
  return pthread_mutex_init(cs, nullptr);
}
extern "C" int OS_EnterCriticalSection(pthread_mutex_t* cs) { return pthread_mutex_lock(cs); }
extern "C" int OS_LeaveCriticalSection(pthread_mutex_t* cs) { return pthread_mutex_unlock(cs); }
extern "C" int OS_DeleteCriticalSection(pthread_mutex_t* cs) { return pthread_mutex_destroy(cs); }

extern "C" unsigned int OS_UsableProcessors(void) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned int>(n);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned int>(online) : 1u;
}
