// Events over a counting semaphore: signalled while the count is above 0 (not capped at 1).
#pragma once
#include "os_types.h"

OS_EXTERN_C_BEGIN

typedef void* OS_EVENT_HANDLE;

// A new event, signalled once when the low byte of initialState is set. Null on failure.
OS_EVENT_HANDLE OS_EventCreate(int manualReset, int initialState);
// Adds one unit: 0, 1 failure, 2 bad handle.
int OS_EventSet(OS_EVENT_HANDLE ev);
// Takes one unit without waiting: 0 there was one, 1 not signalled, 2 bad handle.
int OS_EventReset(OS_EVENT_HANDLE ev);
// Takes one unit waiting at most timeoutMs; a manual-reset event gives it back at once.
// 0 signalled, 3 time-out, 1 clock failure, 2 bad handle.
int OS_EventWait(OS_EVENT_HANDLE ev, unsigned int timeoutMs);
// 0, 1 failure, 2 bad handle.
int OS_EventDestroy(OS_EVENT_HANDLE ev);
// Every call given a null handle does nothing and returns 0.

OS_EXTERN_C_END
