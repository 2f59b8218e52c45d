// Millisecond ticks from the monotonic microsecond counter, and the UTC date and time.
#include "os_time.h"

#include <atomic>
#include <mutex>
#include <time.h>

#include "os_internal.h"

namespace {
// Serves millisecond ticks from the monotonic clock and the UTC date from the system clock, each
// with a test override kept here. The tick offset is a lone atomic, so readers take no lock. The
// fixed date is a structure with a flag, so g_fixedLock guards both and a reader cannot see a
// half-written date.
std::atomic<unsigned int> g_tickOffset{0};
std::mutex g_fixedLock;
bool g_fixedSet = false;
_OS_SYSTEMTIME g_fixedTime;
} // namespace

extern "C" unsigned int OS_GetTickCount(void) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Summed in 64 bits, because the microseconds would pass 2^32 after about 4295 seconds.
  unsigned long long us = static_cast<unsigned long long>(ts.tv_sec) * 1000000ULL +
                          static_cast<unsigned long long>(ts.tv_nsec / 1000);
  // Kept modulo 2^32 ms so that unsigned differences of two readings are elapsed times.
  return static_cast<unsigned int>(us / 1000ULL) + g_tickOffset.load(std::memory_order_relaxed);
}

extern "C" unsigned int OS_timeGetTime(void) { return OS_GetTickCount(); }

extern "C" void OS_GetLocalTime(_OS_SYSTEMTIME* t) {
  if (!t) return;
  // Declared before the lock guard, so it is destroyed after the mutex has been released.
  zros::DeferCancel defer;
  {
    std::lock_guard<std::mutex> lock(g_fixedLock);
    if (g_fixedSet) {
      *t = g_fixedTime;
      t->wDayOfWeek = 0;
      t->wMilliseconds = 0;
      return;
    }
  }
  time_t now = time(nullptr);
  tm utc{};
  gmtime_r(&now, &utc);
  // tm counts years from 1900 and months from 0: March 2024 arrives as 124 and 2.
  t->wYear = static_cast<unsigned short>(utc.tm_year + 1900);
  t->wMonth = static_cast<unsigned short>(utc.tm_mon + 1);
  t->wDayOfWeek = 0;
  t->wDay = static_cast<unsigned short>(utc.tm_mday);
  t->wHour = static_cast<unsigned short>(utc.tm_hour);
  t->wMinute = static_cast<unsigned short>(utc.tm_min);
  t->wSecond = static_cast<unsigned short>(utc.tm_sec);
  t->wMilliseconds = 0;
}

extern "C" void OS_TestSetLocalTime(const _OS_SYSTEMTIME* t) {
  zros::DeferCancel defer;
  std::lock_guard<std::mutex> lock(g_fixedLock);
  g_fixedSet = t != nullptr;
  if (t) g_fixedTime = *t;
}

extern "C" void OS_TestSetTickOffset(unsigned int offsetMs) {
  g_tickOffset.store(offsetMs, std::memory_order_relaxed);
}
