// Public C interface of every port plug-in: the 75 Po* functions that the driver binds by
// name when it loads a plug-in, in their fixed binding order.
//
// The list PO_FUNCTIONS is the only place the names and signatures are written. It
// generates the prototypes below, the pointer typedefs (PFN_PoXxx), the driver's binding
// loop and forwarders (CWPort) and the test plug-in's checks. Each entry is
//   X(kind, forwarder, name, method, (parameters), (arguments))
// kind H: the port handle comes first (void* h, then the parameters); kind N: no handle.
// forwarder AUTO: CWPort's forwarder is generated; OWN: CWPort writes its own.
// method: the CWPort method that forwards to the function.
//
// Results: 0 success, 1 failure or not supported, 2 null port handle (PoPreReadImage and
// PoReadImage pass on the port's own code; PoOpen returns the port's error number).
#pragma once

#include <stdint.h>

#include "ZirraDrv.h"
#include "ZrEnumItem.h"
#include "zr_export.h"

// A camera parameter number of the driver interface (0-125, 1001-1105, 2000). The port maps
// it to its own camera parameter numbers internally.
typedef uint32_t ZR_PARAM_ID;

// The position of an entry is part of the interface, since the name table below follows it, so
// moving one changes the index of others. The argument list must repeat the parameter names in the
// same order, because a generated forwarder passes them on. The method usually equals the name
// without Po, but PoReadWriteLookupTable maps to ReadWriteLUT. Open, Close and Lock are the
// entries marked OWN. A new entry also needs a definition in Ports.cpp and a higher
// PO_FUNCTION_COUNT.
#define PO_FUNCTIONS(X)                                                                            \
  X(N, AUTO, PoLinkInit, LinkInit, (uint32_t adapterIp, uint32_t cmdPort, const char* folder),     \
    (adapterIp, cmdPort, folder))                                                                   \
  X(N, AUTO, PoLinkDeinit, LinkDeinit, (), ())                                                     \
  X(N, AUTO, PoEnumerate, Enumerate, (_ZR_ENUMITEMEX * items, uint32_t* count, uint32_t known),    \
    (items, count, known))                                                                          \
  X(N, OWN, PoOpen, Open, (_ZR_ENUMITEMEX * item, void** handle), (item, handle))                  \
  X(H, OWN, PoClose, Close, (), ())                                                               \
  X(H, AUTO, PoResetErrorCode, ResetErrorCode, (), ())                                             \
  X(H, AUTO, PoGetErrorCode, GetErrorCode, (uint32_t* code), (code))                               \
  X(H, OWN, PoLock, Lock, (uint32_t timeoutMs, uint32_t* waitResult), (timeoutMs, waitResult))     \
  X(H, AUTO, PoUnlock, Unlock, (), ())                                                             \
  X(H, AUTO, PoReset, Reset, (), ())                                                               \
  X(H, AUTO, PoGetVendorInfo, GetVendorInfo, (void* vendorInfo), (vendorInfo))                     \
  X(H, AUTO, PoGetLatestFrameIndex, GetLatestFrameIndex, (uint32_t* index), (index))               \
  X(H, AUTO, PoWriteData, WriteData, (int which, void* data, uint32_t length),                     \
    (which, data, length))                                                                          \
  X(H, AUTO, PoPrepareForRead, PrepareForRead, (int useArgument, int argument),                    \
    (useArgument, argument))                                                                        \
  X(H, AUTO, PoReadData, ReadData, (void* buffer, uint32_t length, int flag),                      \
    (buffer, length, flag))                                                                         \
  X(H, AUTO, PoStopReading, StopReading, (int a, int b), (a, b))                                   \
  X(H, AUTO, PoReadADCMemory, ReadADCMemory, (void* buffer, uint32_t length), (buffer, length))    \
  X(H, AUTO, PoWriteADCMemory, WriteADCMemory, (void* data, uint32_t length), (data, length))      \
  X(H, AUTO, PoGetBufferTrashSize, GetBufferTrashSize, (uint16_t * bytes), (bytes))                \
  X(H, AUTO, PoGetStatus, GetStatus, (int which, uint32_t* status), (which, status))               \
  X(H, AUTO, PoTrigger, Trigger, (), ())                                                           \
  X(H, AUTO, PoSetFrameSize, SetFrameSize, (uint32_t a, uint32_t b), (a, b))                       \
  X(H, AUTO, PoOpenFlashMemory, OpenFlashMemory, (uint32_t mode, void* value), (mode, value))      \
  X(H, AUTO, PoCloseFlashMemory, CloseFlashMemory, (), ())                                         \
  X(H, AUTO, PoReadFlashMemorySize, ReadFlashMemorySize, (uint32_t * megabytes), (megabytes))      \
  X(H, AUTO, PoReadFlashMemoryBlocks, ReadFlashMemoryBlocks,                                       \
    (uint32_t block, uint32_t length, void* buffer), (block, length, buffer))                      \
  X(H, AUTO, PoWriteFlashMemoryBlocks, WriteFlashMemoryBlocks,                                     \
    (uint32_t block, uint32_t length, void* data), (block, length, data))                          \
  X(N, AUTO, PoSetIpAddress, SetIpAddress, (_ZR_ENUMITEMEX * item, uint32_t address, uint32_t mask), \
    (item, address, mask))                                                                          \
  X(N, AUTO, PoGetIpAddress, GetIpAddress,                                                         \
    (_ZR_ENUMITEMEX * item, uint32_t* address, uint32_t* mask), (item, address, mask))             \
  X(N, AUTO, PoSetCmdPort, SetCmdPort, (_ZR_ENUMITEMEX * item, uint32_t port), (item, port))       \
  X(H, AUTO, PoWriteQB72Register, WriteQB72Register, (uint32_t value), (value))                    \
  X(H, AUTO, PoWriteCameraName, WriteCameraName, (const char* name), (name))                       \
  X(N, AUTO, PoEnablePortLog, EnablePortLog, (const char* path, int level), (path, level))         \
  X(H, AUTO, PoSetAnnouncementCallback, SetAnnouncementCallback,                                   \
    (ZR_ANNOUNCEMENT_CALLBACK callback, void* context), (callback, context))                       \
  X(H, AUTO, PoGetPortParameter, GetPortParameter, (ZR_PARAM_ID id, uint32_t* value), (id, value)) \
  X(H, AUTO, PoEraseMemory, EraseMemory, (), ())                                                   \
  X(H, AUTO, PoReadInfo, ReadInfo, (uint32_t item, uint32_t* value1, uint32_t* value2),            \
    (item, value1, value2))                                                                         \
  X(H, AUTO, PoPreReadImage, PreReadImage, (uint32_t addrLow, uint32_t addrHigh, uint32_t third),  \
    (addrLow, addrHigh, third))                                                                     \
  X(H, AUTO, PoReadImage, ReadImage,                                                               \
    (uint32_t addrLow, uint32_t addrHigh, uint32_t third, uint8_t* buffer, uint32_t length,        \
     int mode, uint32_t timeout, uint32_t* lengthOut),                                             \
    (addrLow, addrHigh, third, buffer, length, mode, timeout, lengthOut))                          \
  X(H, AUTO, PoStartGrab, StartGrab, (uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e), \
    (a, b, c, d, e))                                                                                \
  X(H, AUTO, PoStopGrab, StopGrab, (uint32_t * result), (result))                                  \
  X(H, AUTO, PoGetTriggerPos, GetTriggerPos, (uint32_t * value1, uint32_t* value2), (value1, value2)) \
  X(H, AUTO, PoOpenGrab, OpenGrab, (uint32_t count, int mode, int flag), (count, mode, flag))      \
  X(H, AUTO, PoCloseGrab, CloseGrab, (int mode), (mode))                                           \
  X(H, AUTO, PoWriteDACs, WriteDACs, (uint32_t * values, uint32_t count), (values, count))         \
  X(H, AUTO, PoReadWriteEEPROM, ReadWriteEEPROM, (uint32_t write, void* record, uint32_t length),  \
    (write, record, length))                                                                        \
  X(H, AUTO, PoReadWriteSensorRegs, ReadWriteSensorRegs,                                           \
    (uint32_t write, void* block, uint32_t length), (write, block, length))                        \
  X(H, AUTO, PoReadWriteCameraComment, ReadWriteCameraComment, (uint32_t write, void* text),       \
    (write, text))                                                                                  \
  X(H, AUTO, PoFlashOperation, FlashOperation, (uint32_t operation, void* block), (operation, block)) \
  X(H, AUTO, PoFlushSensor, FlushSensor, (), ())                                                   \
  X(H, AUTO, PoSetConnectionFlag, SetConnectionFlag, (uint32_t flag), (flag))                      \
  X(H, AUTO, PoAttach, Attach, (), ())                                                             \
  X(H, AUTO, PoGetAddressList, GetAddressList, (uint32_t first, uint32_t count, uint32_t* list),   \
    (first, count, list))                                                                           \
  X(H, AUTO, PoGetTotRecFrames, GetTotRecFrames, (uint32_t * frames), (frames))                    \
  X(H, AUTO, PoConfigureWriteToDisk, ConfigureWriteToDisk,                                         \
    (uint32_t mode, const char* name, const char* data, uint32_t value), (mode, name, data, value)) \
  X(H, AUTO, PoReadRegister, ReadRegister, (uint32_t address, uint32_t* value), (address, value))  \
  X(H, AUTO, PoWriteRegister, WriteRegister, (uint32_t address, uint32_t value), (address, value)) \
  X(H, AUTO, PoReadToVideo, ReadToVideo, (uint32_t a, uint32_t b, uint32_t c), (a, b, c))          \
  X(H, AUTO, PoReadBkgAndPSCBuffers, ReadBkgAndPSCBuffers,                                         \
    (void* a1, void* a2, void* a3, uint32_t a4, void* b1, void* b2, void* b3, uint32_t b4),        \
    (a1, a2, a3, a4, b1, b2, b3, b4))                                                              \
  X(N, AUTO, PoSetDefaultGw, SetDefaultGw, (_ZR_ENUMITEMEX * item, uint32_t gateway), (item, gateway)) \
  X(H, AUTO, PoWriteClockSpeed, WriteClockSpeed, (uint32_t a, uint32_t b, uint32_t* result),       \
    (a, b, result))                                                                                 \
  X(H, AUTO, PoReadWriteLookupTable, ReadWriteLUT, (uint32_t write, void* table, uint32_t entries), \
    (write, table, entries))                                                                        \
  X(H, AUTO, PoDebug, Debug, (uint32_t code, uint32_t length, void* data), (code, length, data))   \
  X(H, AUTO, PoReadFwInfo, ReadFwInfo, (void* buffer, uint32_t length), (buffer, length))          \
  X(H, AUTO, PoWriteCurrCalib, WriteCurrCalib,                                                     \
    (uint32_t index, uint32_t count, uint32_t c, uint32_t flag, void* data),                       \
    (index, count, c, flag, data))                                                                  \
  X(H, AUTO, PoReadMemory, ReadMemory,                                                             \
    (ZR_MEM_TYPE type, uint32_t addrLow, uint32_t addrHigh, void* buffer, uint32_t length),        \
    (type, addrLow, addrHigh, buffer, length))                                                      \
  X(H, AUTO, PoWriteMemory, WriteMemory,                                                           \
    (ZR_MEM_TYPE type, uint32_t addrLow, uint32_t addrHigh, void* data, uint32_t length),          \
    (type, addrLow, addrHigh, data, length))                                                        \
  X(H, AUTO, PoSetRegisterConstraints, SetRegisterConstraints,                                     \
    (_ZR_REGISTER_CONSTRAINT * list, uint32_t count), (list, count))                               \
  X(H, AUTO, PoGetRegisterConstraints, GetRegisterConstraints,                                     \
    (_ZR_REGISTER_CONSTRAINT * list, uint32_t* count), (list, count))                              \
  X(H, AUTO, PoGetPortBrocParameter, GetPortBrocParameter, (ZR_PARAM_ID id, void* block), (id, block)) \
  X(H, AUTO, PoPlayBackVideo, PlayBackVideo,                                                       \
    (uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f), (a, b, c, d, e, f))  \
  X(H, AUTO, PoPlayBackVideoStatus, PlayBackVideoStatus,                                           \
    (uint32_t * frame, uint8_t* playing, uint8_t* paused), (frame, playing, paused))               \
  X(H, AUTO, PoSetPllPhase, SetPllPhase, (uint32_t a, uint32_t b), (a, b))                         \
  X(H, AUTO, PoConfigureSteps, ConfigureSteps, (_PROGSTEPS_DATA * steps), (steps))                 \
  X(H, AUTO, PoReadRecordedSegments, ReadRecordedSegments, (uint8_t * buffer, uint32_t* count),    \
    (buffer, count))

// Written by hand instead of being computed from the list, which makes it an independent check: an
// entry added or dropped by accident no longer matches this number and stops a C++ build at the
// assertion below. Raise or lower it only together with a deliberate change of the interface.
#define PO_FUNCTION_COUNT 75

// Helpers that turn a list entry's parenthesised lists into code.
#define PO_UNPAREN(...) __VA_ARGS__
// Puts the handle in front of the listed parameters. __VA_OPT__ emits the comma only when there
// are parameters: (uint32_t flag) becomes void* h, uint32_t flag, while the empty list of PoClose
// becomes just void* h. A plain comma would leave void* h, with nothing after it, which does not
// compile. The compiler's preprocessor must support __VA_OPT__, which is standard from C++20.
#define PO_PARAMS_H(...) void* h __VA_OPT__(, ) __VA_ARGS__
// Leaves the list as it is, for functions that work without an open port. The empty list of
// PoLinkDeinit stays empty, which in C++ declares a function without parameters. It exists so that
// both kinds can be expanded through the same PO_PARAMS call.
#define PO_PARAMS_N(...) __VA_ARGS__
// Chooses the helper by pasting the kind onto its name. params arrives with its own parentheses,
// and these become the helper's call parentheses, so none are written here. PO_PARAMS(H, (uint32_t
// flag)) turns into PO_PARAMS_H (uint32_t flag) and then void* h, uint32_t flag. A kind other than
// H or N names no helper and fails to compile. No header included earlier may define a macro
// called H or N, because the kind would be replaced before it is pasted.
#define PO_PARAMS(kind, params) PO_PARAMS_##kind params

// Pointer types, one per function: PFN_PoLinkInit ...
#define PO_TYPEDEF(kind, fwd, name, method, params, args) \
  typedef uint32_t (*PFN_##name)(PO_PARAMS(kind, params));
// Runs the list once and yields one typedef for each entry. PoClose gives typedef uint32_t
// (*PFN_PoClose)(void* h); and PoLinkDeinit gives the same form with an empty parameter list. An
// address looked up by name carries no type, so code that binds a plug-in at run time needs these
// to call it with the right signature. Driver and plug-in must therefore be built from the same
// list: a changed signature is not noticed when a name is looked up.
PO_FUNCTIONS(PO_TYPEDEF)
#undef PO_TYPEDEF

#ifdef __cplusplus
extern "C" {
#endif

// Forwarder, method and arguments are ignored here; only kind, name and parameters shape a
// prototype. Every function returns uint32_t, so the list has no column for a result type, and a
// function with another result, such as DllMain, has to be declared separately.
#define PO_DECLARE(kind, fwd, name, method, params, args) \
  ZR_EXPORT uint32_t name(PO_PARAMS(kind, params));
// These prototypes sit inside the extern "C" block, so the functions carry C linkage without C++
// name mangling and can be found under their plain names. Ports.cpp includes this header, so a
// definition there whose parameters differ from its entry is rejected by the compiler, as C
// linkage allows no overloads. An entry without any definition passes the compiler and shows up
// only when something refers to it or binds it.
PO_FUNCTIONS(PO_DECLARE)
#undef PO_DECLARE

// The plug-in's module entry; records nothing and returns 1.
ZR_EXPORT int DllMain(void* module, uint32_t reason, void* reserved);

#ifdef __cplusplus
}

// The 75 names in binding order, for the driver's binding and the tests.
#define PO_NAME_STRING(kind, fwd, name, method, params, args) #name,
// The # operator turns each name into a string, so the table cannot drift from the prototypes.
// Indexes follow the list from 0: "PoLinkInit" is 0, "PoOpen" is 3 and "PoReadRecordedSegments" is
// 74. The comma left after the last string is allowed in an initialiser. Being inline, the table
// is one object shared by all sources that include the header. DllMain is not an entry and so does
// not appear.
inline constexpr const char* kPoFunctionNames[] = {PO_FUNCTIONS(PO_NAME_STRING)};
#undef PO_NAME_STRING
// Divides the table's size by that of one pointer: with 8-byte pointers 600 / 8 is 75, and one
// more entry gives 608 / 8, or 76, and stops the build. It checks the number only; two swapped
// entries or a renamed function still pass, so order and spelling need care by hand. Like the
// table, it is seen only by C++ sources.
static_assert(sizeof(kPoFunctionNames) / sizeof(kPoFunctionNames[0]) == PO_FUNCTION_COUNT,
              "the plug-in interface has 75 functions");
#endif
