// The request queue of one camera: the node record and the request kinds. The queue is
// served by one thread per open camera (CKvnCamera::QueueServerFunc); the list is guarded
// by the camera's queue lock, a semaphore of count 1.
#pragma once

#include <cstdint>

#include "ZirraDrv.h"

// Request kinds.
enum QUEUE_TYPE : uint32_t {
  QUEUE_SETTINGS = 0,  // apply a settings block (data: the caller's _ZR_SETTINGS)
  QUEUE_WATCH = 2,     // watch the recording until it ends / wait until the camera is free
  QUEUE_FRAME = 4      // grab one frame (data: the caller's ZR_FRAME)
};

// Flag bits of a request (the caller's flags word).
constexpr uint32_t kQueueCallOnSuccess = 0x1;
constexpr uint32_t kQueueCallOnFailure = 0x2;

struct _ZR_QUEUE_NODE {
  uint32_t Type;                    // QUEUE_TYPE
  void* Data;                       // the caller's block, not copied
  ZR_COMPLETION_CALLBACK Callback;  // may be null
  uint32_t Flags;
  void* Context;
  _ZR_QUEUE_NODE* Next;
  bool InService;                   // the server works on it outside the queue lock
  bool Dropped;                     // dropped by QueueAbort while in service
};

// The data word of the watch that a recording start queues. A watch without it (the one in
// front of a frame grab) only waits until the camera is free and marks nothing as recorded.
inline char g_cRecordingWatchTag = 0;
inline void* RecordingWatchTag() { return &g_cRecordingWatchTag; }

// Wait limit of the queue lock (ms). A wait that times out fails the operation: the list is
// never touched without the lock.
constexpr uint32_t kQueueLockMs = 10000;

// True when a request with these flags calls back for this result.
inline bool QueueCallsBack(uint32_t flags, ZR_ERROR result) {
  return (flags & (result != ZR_ERROR_NONE ? kQueueCallOnFailure : kQueueCallOnSuccess)) != 0;
}
