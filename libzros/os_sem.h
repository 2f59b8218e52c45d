// Counting semaphores over a mutex and a condition variable; count 1 makes a lock.
#pragma once
#include "os_types.h"

OS_EXTERN_C_BEGIN

// Handles are opaque pointers.
typedef void* OS_SEM_HANDLE;

OS_SEM_HANDLE OS_SemCreate(int initialCount);
// Takes one unit, waiting at most timeoutMs (OS_INFINITE: no limit).
// 0 taken, 3 time-out, 1 null or unknown handle or clock failure.
int OS_SemWait(OS_SEM_HANDLE sem, unsigned int timeoutMs);
// Adds one unit and wakes one waiter; 0, or 1 for a null or unknown handle.
int OS_SemRelease(OS_SEM_HANDLE sem);
// 0, or 1 for a null or unknown handle.
int OS_SemDestroy(OS_SEM_HANDLE sem);

OS_EXTERN_C_END
