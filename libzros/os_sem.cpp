// Counting semaphores: a count guarded by a mutex, waiters blocked on a condition variable
// whose limited waits run on the monotonic clock.
#include "os_sem.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "os_internal.h"

namespace {
// Keeps a count of free units that waiters take and releasers add to, under the semaphore's mutex.
// OS_SemCreate registers the finished object as a live handle, and each later call holds a
// HandleRef while it works, so an unknown or destroyed handle is refused with 1. OS_SemDestroy
// only retires the handle; FreeSemaphore runs once the last reference is gone.
struct OsSemaphore {
  pthread_cond_t cond;
  pthread_mutex_t mutex;
  unsigned int count;
};

void FreeSemaphore(void* h) {
  auto* s = static_cast<OsSemaphore*>(h);
  if (pthread_mutex_destroy(&s->mutex) != 0) printf("OS_SemDestroy pthread_mutex_destroy error\n");
  pthread_cond_destroy(&s->cond);
  delete s;
}
} // namespace

using zros::HandleKind;
using zros::HandleRef;

extern "C" OS_SEM_HANDLE OS_SemCreate(int initialCount) {
  zros::DeferCancel defer;
  auto* s = new (std::nothrow) OsSemaphore;
  if (!s) {
    printf("OS_SemCreate error\n");
    return nullptr;
  }
  // MakeDeadline reads the monotonic clock, so the condition must time its waits on the same one.
  int rc = zros::InitMonotonicCond(&s->cond);
  if (rc != 0) {
    fprintf(stderr, "OS_SemCreate pthread_cond_init error: %s\n", strerror(rc));
    delete s;
    return nullptr;
  }
  rc = pthread_mutex_init(&s->mutex, nullptr);
  if (rc != 0) {
    fprintf(stderr, "OS_SemCreate pthread_mutex_init error: %s\n", strerror(rc));
    pthread_cond_destroy(&s->cond);
    delete s;
    return nullptr;
  }
  s->count = initialCount > 0 ? static_cast<unsigned int>(initialCount) : 0u;
  // Registered last, so the error paths above can delete an object that no other call can find.
  zros::RegisterHandle(s, HandleKind::Semaphore, FreeSemaphore);
  return s;
}

extern "C" int OS_SemWait(OS_SEM_HANDLE h, unsigned int timeoutMs) {
  zros::DeferCancel defer;
  HandleRef ref(h, HandleKind::Semaphore);
  if (!ref.ok()) {
    printf("OS_SemWait error\n");
    return 1;
  }
  auto* s = static_cast<OsSemaphore*>(h);
  timespec deadline{};
  if (timeoutMs != OS_INFINITE && !zros::MakeDeadline(timeoutMs, &deadline)) {
    fprintf(stderr, "Error getting current time: %s\n", strerror(errno));
    return 1;
  }
  // Declared after ref and so destroyed before it: the mutex is let go before the reference whose
  // loss may free it.
  zros::MutexHold hold(&s->mutex);
  if (hold.lockResult() != 0) printf("OS_SemWait pthread_mutex_lock error\n");
  // A wake-up is no promise of a unit, since another thread may have taken it first, so the count
  // is tested again. With a time-out of 0 a free unit is still taken; otherwise the answer is 3.
  while (s->count == 0) {
    int rc = timeoutMs == OS_INFINITE ? pthread_cond_wait(&s->cond, &s->mutex)
                                      : pthread_cond_timedwait(&s->cond, &s->mutex, &deadline);
    if (rc == ETIMEDOUT) return 3;
    if (rc != 0 && rc != EINTR) printf("OS_SemWait pthread_cond_wait error\n");
  }
  --s->count;
  if (hold.unlock() != 0) printf("OS_SemWait pthread_mutex_unlock error\n");
  return 0;
}

extern "C" int OS_SemRelease(OS_SEM_HANDLE h) {
  zros::DeferCancel defer;
  HandleRef ref(h, HandleKind::Semaphore);
  if (!ref.ok()) {
    printf("OS_SemRelease error\n");
    return 1;
  }
  auto* s = static_cast<OsSemaphore*>(h);
  zros::MutexHold hold(&s->mutex);
  if (hold.lockResult() != 0) printf("OS_SemRelease pthread_mutex_lock error\n");
  ++s->count;
  if (pthread_cond_signal(&s->cond) != 0) printf("OS_SemRelease pthread_cond_signal error\n");
  if (hold.unlock() != 0) printf("OS_SemRelease pthread_mutex_unlock error\n");
  return 0;
}

extern "C" int OS_SemDestroy(OS_SEM_HANDLE h) {
  zros::DeferCancel defer;
  HandleRef ref(h, HandleKind::Semaphore);
  // Of two simultaneous destroys, RetireHandle lets one succeed and the other returns 1.
  if (!ref.ok() || !zros::RetireHandle(h, HandleKind::Semaphore)) {
    printf("OS_SemDestroy error\n");
    return 1;
  }
  // Freed when this call and any other call still using it have left.
  return 0;
}
