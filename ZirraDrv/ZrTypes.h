// Types of the driver's C interface shared by every part of it: the result code, the
// callback shapes, the camera handle and the pre-configuration keys.
#pragma once

#include <stdint.h>

#include "ZrEnumItem.h"
#include "ZrParams.h"
#include "ZrSettings.h"

#ifdef __cplusplus
extern "C" {
#endif

// Result of every Zr* function and of the completion callback.
typedef enum ZR_ERROR ZR_ENUM_WORD {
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
  ZR_ERROR_DISK = 20,           // camera disk fault or full
  // Camera flash status of a raw block read of the newer types (ZrFlashMemoryOperation 8).
  ZR_ERROR_FLASH_CORRECTED = 5001,   // the block was read with corrected bit errors
  ZR_ERROR_FLASH_UNCORRECTED = 5002  // the block holds errors the camera could not correct
} ZR_ERROR;

// The three callback shapes of the interface.
typedef void (*ZR_ANNOUNCEMENT_CALLBACK)(void* user, char* text);
typedef void (*ZR_COMPLETION_CALLBACK)(void* user, ZR_ERROR result, unsigned int value);
typedef void (*ZR_PROGRESS_CALLBACK)(void* user, unsigned int done, unsigned int total);

// A camera handle: the driver's object for one open camera or RAW recording, from
// ZrOpenCamera or ZrOpenRawCamera until ZrCloseCamera.
typedef void* ZR_HANDLE;

// The notification callback: the caller's context and ten values describing the current
// acquisition, raised by the calibration code.
typedef void (*ZR_NOTIFICATION_CALLBACK_EX)(void* user, unsigned int v0, unsigned int v1, unsigned int v2,
                                            unsigned int v3, unsigned int v4, unsigned int v5,
                                            unsigned int v6, unsigned int v7, unsigned int v8,
                                            unsigned int v9);

// Keys of ZrPreConfigCamera. 32-bit values travel in the pointer arguments.
typedef uint32_t ZR_PRE_PARAM;
enum {
  ZR_PRE_CAM_IPADDRESS = 0,    // target camera ID; value1 address; value2 netmask
  ZR_PRE_ADAPTER_IPADDRESS = 1, // value1 host adapter address (0xFFFFFFFF any)
  ZR_PRE_MAC_IPADDRESS = 2,    // target camera MAC text; value1 address; value2 adapter MAC text
  ZR_PRE_CAM_CMDPORT = 3,      // target camera ID; value1 UDP command port
  ZR_PRE_CMDPORT = 4,          // value1 UDP command port for later bindings (not 0)
  ZR_PRE_QF_GET_IPADDRESS = 5, // target QF camera address; value1 u32* address; value2 u32* mask
  ZR_PRE_RAW_FOLDER = 6,       // value1 root folder of RAW recordings (char*)
  ZR_PRE_CAM_GATEWAY = 7,      // target camera ID; value1 default gateway
  ZR_PRE_DISABLE_SUPER1024 = 8 // value1 flag
};

#ifdef __cplusplus
}
#endif
