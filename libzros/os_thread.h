// Threads that can suspend themselves and be resumed, and critical sections.
//
// Closing a worker: set its stop flag (or its stop event), OS_ThreadResume it, OS_ThreadWait
// with a short limit, OS_ThreadTerminate only when that timed out, then OS_ThreadDestroy.
// OS_ThreadClose does these steps after the caller has set the stop flag.
#pragma once
#include <pthread.h>
#include "os_types.h"

OS_EXTERN_C_BEGIN

typedef struct _OS_THREAD_DESCR OS_THREAD_DESCR;
typedef long (*OS_THREAD_ENTRY)(void* arg);

// Thread states.
#define OS_THREAD_RUNNING 0
#define OS_THREAD_SUSPENDED 1
#define OS_THREAD_FINISHED 2

// Starts a thread running entry(arg); with the low byte of startSuspended set it waits for
// the first OS_ThreadResume before entering entry. Null on failure.
OS_THREAD_DESCR* OS_ThreadCreate(OS_THREAD_ENTRY entry, void* arg, int startSuspended);
// Suspends the calling thread (t is not consulted) until it is resumed. A resume that came
// while the thread was running is kept, so the next suspend returns at once.
// 0 resumed; 1 the caller is not a thread of OS_ThreadCreate; 2 its descriptor is invalid.
int OS_ThreadSuspend(OS_THREAD_DESCR* t);
// 0, 2 bad handle, 1 mutex failure. A finished thread stays finished.
int OS_ThreadResume(OS_THREAD_DESCR* t);
// Waits until the thread has finished: 0 finished, 3 time-out, 1 error, 2 bad handle.
int OS_ThreadWait(OS_THREAD_DESCR* t, unsigned int timeoutMs);
// Forces an unfinished thread to end (last resort: whatever it held stays held) and waits
// until it is marked finished. 0, 1 failure, 2 bad handle. The descriptor stays valid.
int OS_ThreadTerminate(OS_THREAD_DESCR* t);
// Terminates the thread when it has not finished, waits until no OS_ThreadWait caller is
// left and frees the descriptor. 0, 1, 2 bad handle.
int OS_ThreadDestroy(OS_THREAD_DESCR* t);
// Resume, wait up to waitMs, terminate on time-out, destroy. The caller sets the thread's
// stop flag first. Returns the destroy result (0 on success); 2 for a bad handle.
int OS_ThreadClose(OS_THREAD_DESCR* t, unsigned int waitMs);
// Sleeps ms milliseconds (continues after signals); 0, or 1 on failure.
int OS_ThreadSleep(unsigned int ms);
// The state of a live thread (0 running, 1 suspended, 2 finished), -1 for a bad handle.
int OS_ThreadGetState(OS_THREAD_DESCR* t);
// Processors the calling process may run on (its affinity mask), at least 1: what a pool of
// workers should be sized by, where a process kept to fewer cores than the machine has
// gains nothing from more threads.
unsigned int OS_UsableProcessors(void);

// Critical sections: a non-recursive mutex embedded by the caller. Each returns the
// system call's result (0 success).
int OS_InitializeCriticalSection(pthread_mutex_t* cs);
int OS_EnterCriticalSection(pthread_mutex_t* cs);
int OS_LeaveCriticalSection(pthread_mutex_t* cs);
int OS_DeleteCriticalSection(pthread_mutex_t* cs);

OS_EXTERN_C_END
