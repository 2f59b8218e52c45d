// Tests of the OS library's semaphores, events, threads and critical sections: counting,
// time-outs, suspend/resume without lost wake-ups, forced termination and destroyed handles.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "libzros.h"

namespace {

// Whether a thread of this process sleeps in the kernel (state S in its stat line).
bool Sleeping(long tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
  FILE* f = std::fopen(path, "r");
  // A thread that has already ended has no stat file, and that counts as not sleeping.
  if (!f) return false;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  // The program name stands in brackets and may itself contain blanks or a ')', so the search is
  // for the last one. In "12 (a) b) S 1" the state letter is two characters after it.
  const char* paren = read ? std::strrchr(line, ')') : nullptr;
  return paren && paren[1] == ' ' && paren[2] == 'S';
}

// Lower bound of a limited wait: a wait with a limit must not return before it.
unsigned int Elapsed(unsigned int since) { return OS_GetTickCount() - since; }

// ---------------------------------------------------------------------------------------
// Semaphores

TEST(Semaphore, CountsUnitsAndTimesOut) {
  OS_SEM_HANDLE empty = OS_SemCreate(0);
  ASSERT_NE(empty, nullptr);
  // A wait gives 0 when it took a unit, 3 when the limit passed and 1 when the handle is refused.
  // A limit of 0 only tries.
  EXPECT_EQ(OS_SemWait(empty, 0), 3);
  unsigned int start = OS_GetTickCount();
  EXPECT_EQ(OS_SemWait(empty, 80), 3);
  // One unit less than the limit is accepted, because the difference of two rounded tick counts
  // can come out one short.
  EXPECT_GE(Elapsed(start), 79u);
  EXPECT_EQ(OS_SemDestroy(empty), 0);

  OS_SEM_HANDLE two = OS_SemCreate(2);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(OS_SemWait(two, OS_INFINITE), 0);
  EXPECT_EQ(OS_SemWait(two, 0), 0);
  // The two units from the creation are used up by now, so this wait has to run into its limit.
  EXPECT_EQ(OS_SemWait(two, 20), 3);
  EXPECT_EQ(OS_SemRelease(two), 0);
  EXPECT_EQ(OS_SemWait(two, 0), 0);
  EXPECT_EQ(OS_SemDestroy(two), 0);
}

TEST(Semaphore, ReleasesFromOtherThreadsAreNeverLost) {
  OS_SEM_HANDLE sem = OS_SemCreate(0);
  ASSERT_NE(sem, nullptr);
  constexpr int kThreads = 4, kEach = 500;
  std::atomic<int> taken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kThreads; ++i)
    waiters.emplace_back([&, i] {
      for (int n = 0; n < kEach; ++n) {
        // Half wait without limit, half with a limit long enough never to expire here.
        int rc = OS_SemWait(sem, i % 2 ? OS_INFINITE : 60000);
        if (rc == 0) taken.fetch_add(1);
      }
    });
  // Exactly as many units are released as the waiters ask for, 4 * 500 = 2000. One lost release
  // would leave a waiter hanging or make a limited wait expire, and the total would fall short.
  for (int n = 0; n < kThreads * kEach; ++n) ASSERT_EQ(OS_SemRelease(sem), 0);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(taken.load(), kThreads * kEach);
  EXPECT_EQ(OS_SemWait(sem, 0), 3); // nothing left over
  EXPECT_EQ(OS_SemDestroy(sem), 0);
}

TEST(Semaphore, NullAndDestroyedHandlesAreRefused) {
  EXPECT_EQ(OS_SemWait(nullptr, 0), 1);
  EXPECT_EQ(OS_SemRelease(nullptr), 1);
  EXPECT_EQ(OS_SemDestroy(nullptr), 1);
  OS_SEM_HANDLE sem = OS_SemCreate(1);
  ASSERT_NE(sem, nullptr);
  ASSERT_EQ(OS_SemDestroy(sem), 0);
  // The record is freed; these calls must not read it (AddressSanitizer would report it).
  EXPECT_EQ(OS_SemWait(sem, 0), 1);
  EXPECT_EQ(OS_SemRelease(sem), 1);
  EXPECT_EQ(OS_SemDestroy(sem), 1);
  // An address that was never a semaphore must be refused in the same way as a destroyed one.
  int notAHandle = 0;
  EXPECT_EQ(OS_SemRelease(&notAHandle), 1);
}

// ---------------------------------------------------------------------------------------
// Events

TEST(Event, AutoResetLetsOneWaitThroughPerSet) {
  OS_EVENT_HANDLE ev = OS_EventCreate(0, 0);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(OS_EventWait(ev, 0), 3);
  EXPECT_EQ(OS_EventSet(ev), 0);
  // Two sets in a row are counted and not merged: each lets one wait through, so the third wait
  // below times out.
  EXPECT_EQ(OS_EventSet(ev), 0);
  EXPECT_EQ(OS_EventWait(ev, 0), 0);
  EXPECT_EQ(OS_EventWait(ev, 0), 0);
  EXPECT_EQ(OS_EventWait(ev, 30), 3);
  EXPECT_EQ(OS_EventReset(ev), 1); // not signalled
  EXPECT_EQ(OS_EventDestroy(ev), 0);

  // The second argument is the starting state. 0x101 has the low byte 1 and starts signalled,
  // while 0x100 further down has the low byte 0 and does not.
  OS_EVENT_HANDLE initiallySet = OS_EventCreate(0, 0x101); // only the low byte counts
  ASSERT_NE(initiallySet, nullptr);
  EXPECT_EQ(OS_EventWait(initiallySet, 0), 0);
  EXPECT_EQ(OS_EventWait(initiallySet, 0), 3);
  EXPECT_EQ(OS_EventDestroy(initiallySet), 0);
  OS_EVENT_HANDLE highByteOnly = OS_EventCreate(0, 0x100);
  ASSERT_NE(highByteOnly, nullptr);
  EXPECT_EQ(OS_EventWait(highByteOnly, 0), 3);
  EXPECT_EQ(OS_EventDestroy(highByteOnly), 0);
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
  OS_EVENT_HANDLE ev = OS_EventCreate(1, 0);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(OS_EventSet(ev), 0);
  // A wait does not use up a manual event, so any number of them pass until the reset. Contrast
  // this with the auto event, where each wait takes one set.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(OS_EventWait(ev, 0), 0) << "wait " << i;
  EXPECT_EQ(OS_EventReset(ev), 0);
  EXPECT_EQ(OS_EventWait(ev, 0), 3);
  EXPECT_EQ(OS_EventReset(ev), 1);
  EXPECT_EQ(OS_EventDestroy(ev), 0);
}

TEST(Event, SetWakesLimitedAndUnlimitedWaiters) {
  OS_EVENT_HANDLE ev = OS_EventCreate(0, 0);
  ASSERT_NE(ev, nullptr);
  std::atomic<int> woken{0};
  std::thread a([&] { woken += OS_EventWait(ev, OS_INFINITE) == 0; });
  std::thread b([&] { woken += OS_EventWait(ev, 60000) == 0; });
  // The sleep makes it likely that both threads already wait, but the result does not depend on
  // it: sets are counted, so a late waiter still finds its own.
  OS_ThreadSleep(20);
  EXPECT_EQ(OS_EventSet(ev), 0);
  EXPECT_EQ(OS_EventSet(ev), 0);
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
  EXPECT_EQ(OS_EventDestroy(ev), 0);
}

TEST(Event, NullHandleDoesNothingAndDestroyedHandleGivesTwo) {
  EXPECT_EQ(OS_EventSet(nullptr), 0);
  EXPECT_EQ(OS_EventReset(nullptr), 0);
  // A null event passes as success, unlike a null semaphore, which gives 1. If this call did wait,
  // the test would hang here.
  EXPECT_EQ(OS_EventWait(nullptr, OS_INFINITE), 0); // returns at once
  EXPECT_EQ(OS_EventDestroy(nullptr), 0);

  OS_EVENT_HANDLE ev = OS_EventCreate(1, 1);
  ASSERT_NE(ev, nullptr);
  ASSERT_EQ(OS_EventDestroy(ev), 0);
  // A destroyed event gives 2, which keeps it apart from 1, the answer of a reset that found
  // nothing signalled.
  EXPECT_EQ(OS_EventSet(ev), 2);
  EXPECT_EQ(OS_EventReset(ev), 2);
  EXPECT_EQ(OS_EventWait(ev, 0), 2);
  EXPECT_EQ(OS_EventDestroy(ev), 2);
  long notAnEvent[4] = {};
  EXPECT_EQ(OS_EventSet(notAnEvent), 2);
  // A semaphore is not an event.
  OS_SEM_HANDLE sem = OS_SemCreate(1);
  EXPECT_EQ(OS_EventWait(sem, 0), 2);
  EXPECT_EQ(OS_SemWait(sem, 0), 0); // and was not touched
  OS_SemDestroy(sem);
}

// ---------------------------------------------------------------------------------------
// Threads

struct Counter {
  std::atomic<int> entered{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> cleanExit{false};
};

long CountAndReturn(void* arg) {
  static_cast<Counter*>(arg)->entered.fetch_add(1);
  return 7;
}

TEST(Thread, StartedSuspendedRunsOnlyAfterResume) {
  Counter c;
  OS_THREAD_DESCR* t = OS_ThreadCreate(CountAndReturn, &c, 1);
  ASSERT_NE(t, nullptr);
  // A result of 3 means the thread had not finished within the limit. Together with the count of 0
  // it shows that the function was not entered before the resume.
  EXPECT_EQ(OS_ThreadWait(t, 150), 3);
  EXPECT_EQ(c.entered.load(), 0);
  EXPECT_EQ(OS_ThreadGetState(t), OS_THREAD_SUSPENDED);
  EXPECT_EQ(OS_ThreadResume(t), 0);
  EXPECT_EQ(OS_ThreadWait(t, 10000), 0);
  EXPECT_EQ(c.entered.load(), 1);
  // Finished: waits return at once whatever the limit; a resume leaves it finished.
  EXPECT_EQ(OS_ThreadWait(t, 0), 0);
  EXPECT_EQ(OS_ThreadResume(t), 0);
  EXPECT_EQ(OS_ThreadGetState(t), OS_THREAD_FINISHED);
  EXPECT_EQ(OS_ThreadWait(t, OS_INFINITE), 0);
  EXPECT_EQ(OS_ThreadDestroy(t), 0);
  // Still 1 after the second resume, so resuming a finished thread does not run its function
  // again.
  EXPECT_EQ(c.entered.load(), 1);
}

TEST(Thread, SuspendOutsideLibraryThreadFails) {
  // The calling thread was not created by the library, so there is nothing it could suspend and
  // the call fails at once.
  EXPECT_EQ(OS_ThreadSuspend(nullptr), 1);
}

struct Handshake {
  // 1 means that the worker is running, 2 that the resume has already been given.
  std::atomic<int> phase{0};
  std::atomic<int> suspendResult{-1};
};

long SuspendAfterResume(void* arg) {
  auto* h = static_cast<Handshake*>(arg);
  h->phase = 1;
  // Spins instead of blocking, so the thread is really running and not suspended when the resume
  // reaches it.
  while (h->phase.load() != 2) {
  }
  h->suspendResult = OS_ThreadSuspend(nullptr);
  return 0;
}

TEST(Thread, ResumeJustBeforeSuspendIsNotLost) {
  // The resume lands while the thread is still running, before it suspends itself.
  for (int round = 0; round < 200; ++round) {
    Handshake h;
    OS_THREAD_DESCR* t = OS_ThreadCreate(SuspendAfterResume, &h, 0);
    ASSERT_NE(t, nullptr);
    while (h.phase.load() != 1) {
    }
    ASSERT_EQ(OS_ThreadResume(t), 0);
    // The phase changes only after the resume has returned, which forces the order resume, then
    // suspend. The suspend must use up the remembered resume and return 0 at once, otherwise the
    // wait below runs to its limit.
    h.phase = 2;
    ASSERT_EQ(OS_ThreadWait(t, 20000), 0) << "round " << round << ": the resume was lost";
    EXPECT_EQ(h.suspendResult.load(), 0);
    ASSERT_EQ(OS_ThreadDestroy(t), 0);
  }
}

// A worker in the pattern of the driver's queue server: check for work, suspend when none.
struct Queue {
  // Work is open while served is less than posted. The test raises only posted and the worker only
  // served.
  std::atomic<int> posted{0};
  std::atomic<int> served{0};
  std::atomic<bool> stop{false};
  OS_EVENT_HANDLE done = nullptr;
};

long ServeQueue(void* arg) {
  auto* q = static_cast<Queue*>(arg);
  while (!q->stop.load()) {
    if (q->served.load() < q->posted.load()) {
      q->served.fetch_add(1);
      OS_EventSet(q->done);
    } else {
      // A request may be posted and resumed between the check above and this call. The remembered
      // resume makes the suspend return, so the loop looks again and finds the work.
      OS_ThreadSuspend(nullptr);
    }
  }
  return 0;
}

TEST(Thread, QueueServerNeverMissesAWakeUp) {
  Queue q;
  q.done = OS_EventCreate(0, 0);
  ASSERT_NE(q.done, nullptr);
  OS_THREAD_DESCR* t = OS_ThreadCreate(ServeQueue, &q, 0);
  ASSERT_NE(t, nullptr);
  for (int n = 0; n < 3000; ++n) {
    q.posted.fetch_add(1);
    ASSERT_EQ(OS_ThreadResume(t), 0);
    // The next request is posted only after this one is reported, so the worker keeps running dry
    // and goes through the narrow moment before the suspend again and again.
    ASSERT_EQ(OS_EventWait(q.done, 20000), 0) << "request " << n << " not served";
  }
  EXPECT_EQ(q.served.load(), 3000);
  // Set before the close, because the worker looks at the flag only when it comes round its loop.
  q.stop = true;
  EXPECT_EQ(OS_ThreadClose(t, 5000), 0);
  // The worker sets this event, so it may be destroyed only after the thread has been closed.
  OS_EventDestroy(q.done);
}

long StopOnFlag(void* arg) {
  auto* c = static_cast<Counter*>(arg);
  c->entered = 1;
  while (!c->stop.load()) OS_ThreadSleep(5); // short waits, so the flag is seen soon
  // Reached only by leaving the loop through the flag. A forced end leaves it false, which is how
  // the tests tell the two apart.
  c->cleanExit = true;
  return 0;
}

TEST(Thread, CloseStopsAWorkerByItsFlag) {
  Counter c;
  OS_THREAD_DESCR* t = OS_ThreadCreate(StopOnFlag, &c, 0);
  ASSERT_NE(t, nullptr);
  while (c.entered.load() == 0) OS_ThreadSleep(1);
  c.stop = true;
  EXPECT_EQ(OS_ThreadClose(t, 10000), 0);
  EXPECT_TRUE(c.cleanExit.load()); // ended by itself, not terminated
  // The close also gives up the descriptor, so it is unknown from here on and needs no destroy.
  EXPECT_EQ(OS_ThreadResume(t), 2);
}

long BlockOnSemaphore(void* arg) {
  OS_SemWait(arg, OS_INFINITE);
  return 0;
}

long Spin(void* arg) {
  auto* c = static_cast<Counter*>(arg);
  c->entered = 1;
  // Volatile keeps the counting in the loop, so the thread stays busy in its own code without a
  // library call in which it could be ended.
  volatile unsigned long n = 0;
  while (!c->stop.load(std::memory_order_relaxed)) n = n + 1;
  c->cleanExit = true;
  return 0;
}

TEST(Thread, TerminateEndsBlockedAndBusyThreads) {
  // Blocked inside a library wait: the semaphore stays usable afterwards.
  OS_SEM_HANDLE sem = OS_SemCreate(0);
  ASSERT_NE(sem, nullptr);
  OS_THREAD_DESCR* blocked = OS_ThreadCreate(BlockOnSemaphore, sem, 0);
  ASSERT_NE(blocked, nullptr);
  // Running into the limit shows that the thread has not finished: it is blocked on the empty
  // semaphore when it is terminated.
  EXPECT_EQ(OS_ThreadWait(blocked, 50), 3);
  EXPECT_EQ(OS_ThreadTerminate(blocked), 0);
  EXPECT_EQ(OS_ThreadGetState(blocked), OS_THREAD_FINISHED);
  EXPECT_EQ(OS_ThreadWait(blocked, 0), 0);
  EXPECT_EQ(OS_ThreadTerminate(blocked), 0); // already finished
  // If the ended thread had left a lock held or were still counted as a waiter, this unit could be
  // lost and the next wait would fail.
  EXPECT_EQ(OS_SemRelease(sem), 0);
  EXPECT_EQ(OS_SemWait(sem, 1000), 0);
  EXPECT_EQ(OS_ThreadDestroy(blocked), 0);
  EXPECT_EQ(OS_SemDestroy(sem), 0);

  // Suspended: terminate, then destroy.
  Counter idle;
  OS_THREAD_DESCR* suspended = OS_ThreadCreate(CountAndReturn, &idle, 1);
  ASSERT_NE(suspended, nullptr);
  EXPECT_EQ(OS_ThreadDestroy(suspended), 0); // terminates it first
  EXPECT_EQ(idle.entered.load(), 0);

  // Busy in its own code: ended by the forced termination, not by its flag.
  Counter busy;
  OS_THREAD_DESCR* spinning = OS_ThreadCreate(Spin, &busy, 0);
  ASSERT_NE(spinning, nullptr);
  while (busy.entered.load() == 0) OS_ThreadSleep(1);
  EXPECT_EQ(OS_ThreadWait(spinning, 30), 3);
  EXPECT_EQ(OS_ThreadTerminate(spinning), 0);
  EXPECT_EQ(OS_ThreadWait(spinning, 0), 0);
  // The stop flag was never set, so a true value here would mean that the loop had ended in some
  // other way than by force.
  EXPECT_FALSE(busy.cleanExit.load());
  EXPECT_EQ(OS_ThreadDestroy(spinning), 0);
}

TEST(Thread, DestroyWakesWaitersFirst) {
  Counter c;
  OS_THREAD_DESCR* t = OS_ThreadCreate(StopOnFlag, &c, 0);
  ASSERT_NE(t, nullptr);
  std::atomic<int> waitResults{0};
  // Zero means that the waiter has not started yet. The destroy below is held back until all three
  // have stored their id.
  std::atomic<long> tids[3] = {{0}, {0}, {0}};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&, i] {
      // The kernel's thread id is needed because the folders under /proc/self/task are named after
      // it.
      tids[i] = static_cast<long>(syscall(SYS_gettid));
      waitResults += OS_ThreadWait(t, OS_INFINITE) == 0;
    });
  // Destroy only once every waiter sleeps inside its wait (seen twice in a row), however
  // slowly a busy machine schedules them.
  for (int seen = 0; seen < 2;) {
    OS_ThreadSleep(10);
    bool all = true;
    for (auto& tid : tids) all = all && tid.load() != 0 && Sleeping(tid.load());
    // One waiter found awake starts the count again, since a thread may also sleep for a moment
    // before it gets into its wait.
    seen = all ? seen + 1 : 0;
  }
  // The worker's stop flag is never set, so the destroy has to end it by force. The waiters must
  // be woken with 0 and not find the descriptor gone, which would give 2.
  EXPECT_EQ(OS_ThreadDestroy(t), 0);
  for (auto& w : waiters) w.join();
  EXPECT_EQ(waitResults.load(), 3);
}

TEST(Thread, DestroyedOrForeignDescriptorGivesTwo) {
  Counter c;
  OS_THREAD_DESCR* t = OS_ThreadCreate(CountAndReturn, &c, 0);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(OS_ThreadWait(t, 10000), 0);
  ASSERT_EQ(OS_ThreadDestroy(t), 0);
  // Freed memory is not read (AddressSanitizer would report it).
  EXPECT_EQ(OS_ThreadResume(t), 2);
  EXPECT_EQ(OS_ThreadWait(t, 0), 2);
  EXPECT_EQ(OS_ThreadTerminate(t), 2);
  EXPECT_EQ(OS_ThreadDestroy(t), 2);
  EXPECT_EQ(OS_ThreadClose(t, 0), 2);

  long fake[16] = {0x544E564B}; // even a record that starts with the tag letters
  auto* foreign = reinterpret_cast<OS_THREAD_DESCR*>(fake);
  EXPECT_EQ(OS_ThreadResume(foreign), 2);
  EXPECT_EQ(OS_ThreadWait(foreign, 0), 2);
  EXPECT_EQ(OS_ThreadDestroy(foreign), 2);
  EXPECT_EQ(OS_ThreadResume(nullptr), 2);
  // Without a function to run no thread is created, and the caller gets null instead of a
  // descriptor.
  EXPECT_EQ(OS_ThreadCreate(nullptr, nullptr, 0), nullptr);
}

TEST(Thread, SleepWaitsAtLeastTheTimeGiven) {
  unsigned int start = OS_GetTickCount();
  EXPECT_EQ(OS_ThreadSleep(40), 0);
  // One unit of slack for the rounding of the tick count, as in the semaphore test.
  EXPECT_GE(Elapsed(start), 39u);
  EXPECT_EQ(OS_ThreadSleep(0), 0);
}

TEST(CriticalSection, SerialisesThreads) {
  pthread_mutex_t cs;
  ASSERT_EQ(OS_InitializeCriticalSection(&cs), 0);
  long total = 0;
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&] {
      for (int n = 0; n < 20000; ++n) {
        OS_EnterCriticalSection(&cs);
        // A plain variable on purpose: only the critical section protects it. If two threads were
        // inside together, additions would be lost and the total would stay below 4 * 20000 =
        // 80000.
        total = total + 1;
        OS_LeaveCriticalSection(&cs);
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(total, 80000);
  EXPECT_EQ(OS_DeleteCriticalSection(&cs), 0);
}

} // namespace
