// Millisecond ticks and the date and time (coordinated universal time).
#pragma once
#include "os_types.h"

OS_EXTERN_C_BEGIN

typedef struct _OS_SYSTEMTIME {
  unsigned short wYear;
  unsigned short wMonth;        // 1-12
  unsigned short wDayOfWeek;    // always 0
  unsigned short wDay;          // 1-31
  unsigned short wHour;
  unsigned short wMinute;
  unsigned short wSecond;
  unsigned short wMilliseconds; // always 0
} _OS_SYSTEMTIME;

// Milliseconds since an arbitrary start; wraps at 2^32, so the unsigned difference of two
// readings is the elapsed time. The two are the same.
unsigned int OS_GetTickCount(void);
unsigned int OS_timeGetTime(void);
// The current date and time in UTC, whole seconds; day of week and milliseconds are 0.
void OS_GetLocalTime(_OS_SYSTEMTIME* t);

// Test hooks: OS_TestSetLocalTime fixes the time OS_GetLocalTime reports (null: the real
// clock again); OS_TestSetTickOffset adds an offset to every tick reading.
void OS_TestSetLocalTime(const _OS_SYSTEMTIME* t);
void OS_TestSetTickOffset(unsigned int offsetMs);

OS_EXTERN_C_END
