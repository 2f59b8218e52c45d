// Internals shared by the modules of the OS library: the registry of live handles, the
// monotonic deadlines of limited waits and the cancellation-safe sections of library calls.
#pragma once
#include <pthread.h>
#include <time.h>

namespace zros {

enum class HandleKind { Semaphore, Thread, Event };

// Live handles of this copy of the library. Every call checks its handle here before it
// touches the handle's memory, so a destroyed handle is refused without reading freed memory.
// A handle is freed (by its deleter) only when it has been retired and the last call that
// uses it has left.
using HandleDeleter = void (*)(void* h);
// Registers a new handle; initialRefs references are held by the creator (0 or 1).
void RegisterHandle(void* h, HandleKind kind, HandleDeleter deleter, int initialRefs = 0);
// Marks a handle as destroyed: later calls are refused; it is freed when no call uses it.
// False when it was not live. Call while holding a HandleRef on it.
bool RetireHandle(const void* h, HandleKind kind);
// Drops a handle that never went into use (creation failed after registering).
void ReleaseCreatorRef(void* h);

// A reference held for the duration of one call.
class HandleRef {
public:
  HandleRef(const void* h, HandleKind kind);
  ~HandleRef();
  HandleRef(const HandleRef&) = delete;
  HandleRef& operator=(const HandleRef&) = delete;
  bool ok() const { return ok_; }

private:
  const void* h_;
  bool ok_;
};

// Deadline timeoutMs from now on the monotonic clock; false when the clock fails.
bool MakeDeadline(unsigned int timeoutMs, timespec* deadline);
// Initialises a condition variable that measures deadlines on the monotonic clock.
int InitMonotonicCond(pthread_cond_t* cond);

// Inside library calls cancellation is deferred, so a forced termination can only end the
// thread at a blocking wait, where the guards below release what the call holds.
class DeferCancel {
public:
  DeferCancel() { pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &old_); }
  // Restoring asynchronous cancellation acts on a cancellation that came meanwhile, which
  // unwinds from here; hence not noexcept.
  ~DeferCancel() noexcept(false) {
    int ignored;
    pthread_setcanceltype(old_, &ignored);
  }
  DeferCancel(const DeferCancel&) = delete;
  DeferCancel& operator=(const DeferCancel&) = delete;

private:
  int old_ = PTHREAD_CANCEL_DEFERRED;
};

// Holds a locked mutex and unlocks it on scope exit, also when a cancellation unwinds
// from a condition wait (which re-acquires the mutex first).
class MutexHold {
public:
  explicit MutexHold(pthread_mutex_t* m) : m_(m), rc_(pthread_mutex_lock(m)) {}
  ~MutexHold() {
    if (rc_ == 0) pthread_mutex_unlock(m_);
  }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;
  int lockResult() const { return rc_; }
  // Unlocks early; returns the system call's result.
  int unlock() {
    if (rc_ != 0) return 0;
    rc_ = -1;
    return pthread_mutex_unlock(m_);
  }

private:
  pthread_mutex_t* m_;
  int rc_;
};

} // namespace zros
