// Public C interface of the ZirraDrv camera driver (the Zr* functions).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result of every Zr* function and of the completion callback.
typedef enum ZR_ERROR {
  ZR_ERROR_NONE = 0,            // success
  ZR_ERROR_PORT = 1,            // port call failed in a pass-through function, or no plug-in loaded
  ZR_ERROR_NOT_SUPPORTED = 2,   // not supported or not allowed now
  ZR_ERROR_RANGE = 3,           // value out of range or invalid key
  ZR_ERROR_SETTINGS_SIZE = 4,   // settings size word is not 1024
  ZR_ERROR_NULL_HANDLE = 5,     // null camera handle
  ZR_ERROR_NOT_FOUND = 6,       // camera not found
  ZR_ERROR_ARGUMENT = 7,        // invalid argument
  ZR_ERROR_READ_ONLY = 8,       // read-only parameter
  ZR_ERROR_IN_USE = 9,          // camera already in use
  ZR_ERROR_HARDWARE = 10,       // port or hardware failure
  ZR_ERROR_BUSY = 11,           // camera busy, or grab gave up
  ZR_ERROR_BUFFER_SMALL = 13,   // frame buffer too small
  ZR_ERROR_TIMEOUT = 14,        // image read timed out
  ZR_ERROR_STATE = 15,          // wrong camera state
  ZR_ERROR_ACQUISITION = 16,    // acquisition failed to open
  ZR_ERROR_ABORTED = 17,        // operation aborted
  ZR_ERROR_NO_DATA = 18,        // no valid data in camera flash or disk
  ZR_ERROR_PORT_OPEN = 19,      // port refused to open
  ZR_ERROR_DISK = 20            // camera disk fault or full
} ZR_ERROR;

// The three callback shapes of the interface.
typedef void (*ZR_ANNOUNCEMENT_CALLBACK)(void* user, char* text);
typedef void (*ZR_COMPLETION_CALLBACK)(void* user, ZR_ERROR result, unsigned int value);
typedef void (*ZR_PROGRESS_CALLBACK)(void* user, unsigned int done, unsigned int total);

#ifdef __cplusplus
}
#endif
