// Common definitions of the OS library: result codes and the "no limit" time-out.
#pragma once

#ifdef __cplusplus
#define OS_EXTERN_C_BEGIN extern "C" {
#define OS_EXTERN_C_END }
#else
#define OS_EXTERN_C_BEGIN
#define OS_EXTERN_C_END
#endif

// Results of the handle-based calls.
#define OS_OK 0
#define OS_ERROR 1
#define OS_BAD_HANDLE 2   // not a live handle of this kind (never created, or destroyed)
#define OS_TIMEOUT 3
#define OS_BUFFER_SMALL 4 // adapter queries: the caller's buffer is too small

// Time-outs are milliseconds; this one waits without limit.
#define OS_INFINITE 0xFFFFFFFFu
