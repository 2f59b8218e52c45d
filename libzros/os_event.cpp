// Events over a counting semaphore: set adds a unit, an auto-reset wait takes one, a
// manual-reset wait gives it back at once.
#include "os_event.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "os_internal.h"
#include "os_sem.h"

namespace {
// Builds events from a counting semaphore owned by a heap record whose address is the handle.
// Creation registers the record, and each later call takes a HandleRef before reading it, so a
// retired handle is refused while calls already inside keep the record allocated. Set, reset and
// wait then become a semaphore release, try-wait and timed wait. Destroying only retires the
// handle.
const char kEventTag[4] = {'K', 'V', 'N', 'E'};

struct OsEvent {
  char tag[4];
  OS_SEM_HANDLE sem;
  int manualReset;
};

// Runs as the registry's deleter. A failed semaphore destroy is only reported, and the record is
// deleted regardless.
void FreeEvent(void* h) {
  auto* e = static_cast<OsEvent*>(h);
  if (OS_SemDestroy(e->sem) != 0) fprintf(stderr, "Error destroying semaphore\n");
  delete e;
}
} // namespace

using zros::HandleKind;
using zros::HandleRef;

extern "C" OS_EVENT_HANDLE OS_EventCreate(int manualReset, int initialState) {
  zros::DeferCancel defer;
  auto* e = new (std::nothrow) OsEvent;
  if (!e) {
    fprintf(stderr, "No memory for event creation\n");
    return nullptr;
  }
  // Only the low byte counts: 0x100 starts with 0 units, 0x101 with 1.
  e->sem = OS_SemCreate((initialState & 0xFF) != 0 ? 1 : 0);
  if (!e->sem) {
    fprintf(stderr, "Error creating semaphore: %s\n", strerror(errno));
    delete e;
    return nullptr;
  }
  memcpy(e->tag, kEventTag, sizeof e->tag);
  e->manualReset = manualReset;
  // Registered last, so no call can reach a half-built record; the failure paths above can
  // therefore simply delete it.
  zros::RegisterHandle(e, HandleKind::Event, FreeEvent);
  return e;
}

extern "C" int OS_EventSet(OS_EVENT_HANDLE h) {
  if (!h) return 0;
  zros::DeferCancel defer;
  // Declared after defer and so destroyed before it: the reference is dropped before a pending
  // cancellation can act.
  HandleRef ref(h, HandleKind::Event);
  if (!ref.ok()) {
    fprintf(stderr, "OS_EventSet error\n");
    return 2;
  }
  auto* e = static_cast<OsEvent*>(h);
  if (OS_SemRelease(e->sem) != 0) {
    fprintf(stderr, "Error releasing semaphore\nOS_EventSet error\n");
    return 1;
  }
  return 0;
}

extern "C" int OS_EventReset(OS_EVENT_HANDLE h) {
  if (!h) return 0;
  zros::DeferCancel defer;
  HandleRef ref(h, HandleKind::Event);
  if (!ref.ok()) {
    fprintf(stderr, "OS_EventReset error\n");
    return 2;
  }
  auto* e = static_cast<OsEvent*>(h);
  // Takes a single unit, so after two sets one reset leaves the event signalled.
  if (OS_SemWait(e->sem, 0) != 0) {
    fprintf(stderr, "Error try-waiting on semaphore\nOS_EventReset error\n");
    return 1;
  }
  return 0;
}

extern "C" int OS_EventWait(OS_EVENT_HANDLE h, unsigned int timeoutMs) {
  if (!h) return 0;
  zros::DeferCancel defer;
  HandleRef ref(h, HandleKind::Event);
  if (!ref.ok()) {
    fprintf(stderr, "OS_EventWait error\n");
    return 2;
  }
  auto* e = static_cast<OsEvent*>(h);
  int rc = OS_SemWait(e->sem, timeoutMs);
  if (rc == 3) return 3;
  if (rc != 0) {
    fprintf(stderr, "Error getting current time\nOS_EventWait error\n");
    return 1;
  }
  if (e->manualReset && OS_SemRelease(e->sem) != 0)
    fprintf(stderr, "OS_EventWait OS_SemRelease error\n");
  return 0;
}

extern "C" int OS_EventDestroy(OS_EVENT_HANDLE h) {
  if (!h) return 0;
  zros::DeferCancel defer;
  HandleRef ref(h, HandleKind::Event);
  if (!ref.ok() || !zros::RetireHandle(h, HandleKind::Event)) {
    fprintf(stderr, "OS_EventDestroy error\n");
    return 2;
  }
  // The handle is already retired, but ref still keeps the record allocated for this write.
  memset(static_cast<OsEvent*>(h)->tag, 0, sizeof(OsEvent::tag));
  // Freed, with its semaphore, when the last call using it has left.
  return 0;
}
