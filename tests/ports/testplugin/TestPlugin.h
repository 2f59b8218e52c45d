// The scriptable test plug-in: a port plug-in built from the shared Po* export layer over a
// fake port family (CTestPort, a CCamPort), so that the driver can be exercised without
// hardware. It exports the 75 Po* functions plus the control functions below (Tp*), which
// a test resolves with dlsym on the same library handle.
//
// Placing it. The driver (and any test that links the driver's internals) loads plug-ins
// from "<folder of its own module>/ZirraDrv.framework/Resources/lib<name>". A test gets
// copies of this plug-in under real family names there with, in its .cmake file:
//
//   include(${CMAKE_SOURCE_DIR}/tests/ports/testplugin/TestPlugin.cmake)
//   zr_test(my_test SOURCES ... LIBS ...)
//   zr_test_plugin_place(my_test PLUGINS ZrPortPGE ZrPortRAW [PARTIAL ZrPortTW])
//
// which moves my_test into its own folder build/.../testbin/my_test/ and copies the plug-in
// to testbin/my_test/ZirraDrv.framework/Resources/libZrPortPGE.so ... . PARTIAL copies a
// variant that lacks PoReadRecordedSegments (the last name), for binding failures. Each copy
// is a separate file, so each is loaded separately and keeps its own script and log. To
// script a copy, open the same file: dlopen(path, RTLD_NOW | RTLD_LOCAL) returns the handle
// the driver got (or loads it first; the driver's later open then shares it), and holding
// it keeps the script alive across the driver's unload. tp::Plugin in TestPluginClient.h
// does this.
//
// Behaviour. Every family operation reached through a Po* function first appends a log
// entry (the Po* name, its scalar arguments, a copy of its input data), then returns the
// result scripted for that name with TpSetResult, if any; otherwise it does what a healthy
// camera would: success, with the scripted values written to its outputs. The port lock is
// the real one of CCamPort (created by PoOpen). Register reads and writes, camera
// information, firmware information and recorded segments go through CCamPort's own
// command code over a fake transport, so register constraints apply as in a real plug-in.
#pragma once

#include <stdint.h>

#include "ZrEnumItem.h"
#include "zr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Maximum number of scalar arguments kept per log entry, and data bytes per entry.
#define TP_MAX_ARGS 12
#define TP_MAX_DATA 4096

// ---- Script ---------------------------------------------------------------------------------
// Forgets the whole script and the log; the live port objects stay.
ZR_EXPORT void TpReset(void);
// The raw result of the family operation behind poName (as the Po* layer sees it before it
// folds it: non-zero success, 0 failure; PoReadFlashMemoryBlocks 1/129/130...; PoReadImage
// and PoPreReadImage their own code). Applies until TpReset or TpClearResult.
ZR_EXPORT void TpSetResult(const char* poName, int result);
// A result for the next call only; queued results are used up one per call, in order,
// before the one set with TpSetResult (or the healthy default) applies again.
ZR_EXPORT void TpQueueResult(const char* poName, int result);
// The next `calls` calls of a command (PoStartGrab, PoTrigger, PoStopGrab) take effect in the
// camera, but their answers are lost: each reports failure (PoStopGrab writes no count), as a
// command whose reply never came back. Scripted results come first, and such a call does nothing.
ZR_EXPORT void TpQueueLostAnswer(const char* poName, uint32_t calls);
// Forgets both kinds of scripted result of poName.
ZR_EXPORT void TpClearResult(const char* poName);
// Output words of the operations that return numbers through pointers, in argument order:
//   PoGetLatestFrameIndex {index}, PoStopGrab {result}, PoGetTriggerPos {value1, value2},
//   PoGetTotRecFrames {frames}, PoWriteClockSpeed {result},
//   PoPlayBackVideoStatus {frame, playing, paused}, PoOpenFlashMemory {the in/out word; only
//   when scripted, else the word is left as the caller gave it}.
// Unscripted words are 0. TpSetOutput replaces the sequence with one set of words;
// TpQueueOutput appends a set: each call takes the front set, the last set repeats.
ZR_EXPORT void TpSetOutput(const char* poName, const uint32_t* values, uint32_t count);
ZR_EXPORT void TpQueueOutput(const char* poName, const uint32_t* values, uint32_t count);
// Output bytes of the operations that fill a caller's buffer: PoReadFlashMemoryBlocks (the
// scripted bytes are written whole, since the length's unit differs between families),
// PoReadMemory, PoReadData, PoReadADCMemory, PoGetAddressList (count words) and the read
// direction of PoReadWriteEEPROM, PoReadWriteSensorRegs, PoReadWriteCameraComment (256
// bytes); PoFlashOperation (2048-byte block), PoConfigureSteps (the 1608-byte block: the
// camera's answer) and PoDebug only when data is scripted. The
// buffer receives at most its length; the rest of it is zeroed. Same sequence rules.
ZR_EXPORT void TpSetOutputData(const char* poName, const void* data, uint32_t bytes);
ZR_EXPORT void TpQueueOutputData(const char* poName, const void* data, uint32_t bytes);
// Error number a failing PoOpen leaves in its port (TpSetResult("PoOpen", 0) makes it fail).
ZR_EXPORT void TpSetOpenError(uint32_t error);
// Sets the stored error number of every live port (read by PoGetErrorCode).
ZR_EXPORT void TpSetPortError(uint32_t error);
// A camera the fake discovery finds. PoEnumerate appends the added cameras, in order, that
// are not already among the caller's known records (same serial number), up to the capacity.
ZR_EXPORT void TpAddCamera(const _ZR_ENUMITEMEX* item);
// The 504-byte vendor record of PoGetVendorInfo (shorter data is zero-padded).
ZR_EXPORT void TpSetVendorInfo(const void* record, uint32_t bytes);
// The 128-byte firmware information a port reads when it opens (command 210).
ZR_EXPORT void TpSetFwInfo(const void* block, uint32_t bytes);
// Value of PoGetPortParameter(id); ids never set go to CCamPort's default mapping, whose
// camera-parameter reads this fake camera refuses (so the call fails).
ZR_EXPORT void TpSetPortParameter(uint32_t id, uint32_t value);
// Camera-information item of PoReadInfo (command 2).
ZR_EXPORT void TpSetCameraInfo(uint32_t item, uint32_t value1, uint32_t value2);
// Status words PoGetStatus(which = 0) returns one after another; the last one repeats.
ZR_EXPORT void TpScriptStatus(const uint32_t* words, uint32_t count);
// Status byte of PoGetStatus(which != 0).
ZR_EXPORT void TpSetStatus1(uint8_t status);
// Register file of PoReadRegister / PoWriteRegister (unset registers read 0).
ZR_EXPORT void TpSetRegister(uint32_t address, uint32_t value);
ZR_EXPORT uint32_t TpGetRegister(uint32_t address);
// Number of recorded segments the fake camera describes (command 208, segments 1..n).
ZR_EXPORT void TpSetSegments(uint32_t count);
// Image bytes PoReadImage copies (at most the caller's length; *lengthOut gets the count).
ZR_EXPORT void TpSetImage(const void* data, uint32_t bytes);
// Calls the announcement callback of every live port with text.
ZR_EXPORT void TpAnnounce(const char* text);

// ---- Camera state machine -------------------------------------------------------------------
// A recording camera behind PoGetStatus(which = 0), PoStartGrab, PoTrigger, PoStopGrab,
// PoGetLatestFrameIndex and PoGetTotRecFrames. While it is on, PoGetStatus(0) answers
// (state << 16) | busy instead of the scripted status words, and the calls move it:
//   PoStartGrab          -> state 3 (recording, waiting for the trigger), busy; the frame and
//                           pre-trigger counts it is given are the recording's
//   PoTrigger in state 3 -> state 4 (recording the post-trigger frames), busy; after endReads
//                           further status reads the recording ends: one more recorded segment
//                           (see TpSetSegments), port parameter 1007 = 1, then state 8 (saving
//                           to the camera disk, not busy) for saveReads status reads when
//                           saveReads is non-zero, then state 1, not busy
//   PoStopGrab           -> state 1, not busy (a running recording ends without a segment)
// A recording that ended holds the preRecorded frames recorded before the trigger and every
// post-trigger frame (frames - pre-trigger), at most its frame count: PoGetTotRecFrames reports
// that total, PoGetLatestFrameIndex the configured index, unless output words are scripted for
// them. Scripted results still apply to every call. TpReset turns it off.
ZR_EXPORT void TpModelEnable(int on);
ZR_EXPORT void TpModelConfigure(uint32_t endReads, uint32_t saveReads, uint32_t latestIndex,
                                uint32_t preRecorded);
// A port lock that another caller holds at the recording's end: the unlock after the reads-th
// not-busy status read since the next recording ended takes the lock back at once, and the
// plug-in holds it until a lock attempt fails on it.
ZR_EXPORT void TpModelHoldLockAtEnd(uint32_t reads);
// The camera state now (0 while the model is off), and the status reads so far.
ZR_EXPORT uint32_t TpModelGetState(void);
ZR_EXPORT uint32_t TpModelGetStatusReads(void);
// Descriptor bytes (at most 1024) of recorded segment n (1-based) as command 208 returns
// them; descriptor word 1 always reads n. Unscripted segments read zeros besides word 1.
ZR_EXPORT void TpSetSegmentDescriptor(uint32_t n, const void* data, uint32_t bytes);

// ---- Observation ----------------------------------------------------------------------------
ZR_EXPORT uint32_t TpGetLogCount(void);
ZR_EXPORT void TpClearLog(void);
// Writes the index-th entry as text ("PoStartGrab 1 2 3 4 5 'text'"); 0 past the end.
ZR_EXPORT int TpGetLogLine(uint32_t index, char* out, uint32_t size);
// Number of entries with that Po* name (also "PoLinkInit", "PoLinkDeinit").
ZR_EXPORT uint32_t TpCountCalls(const char* poName);
// The nth (0-based) entry of poName: its scalar arguments into args (at most maxArgs);
// returns how many arguments it has, or -1 when there is no such entry.
ZR_EXPORT int TpGetCallArgs(const char* poName, uint32_t nth, uint32_t* args, uint32_t maxArgs);
// Its text argument (folder, name, path) into out; -1 when there is no such entry.
ZR_EXPORT int TpGetCallText(const char* poName, uint32_t nth, char* out, uint32_t size);
// PoOpenFlashMemory logs {mode, in/out word as given}; PoWriteFlashMemoryBlocks keeps its data
// (length bytes, or 512 when length is 1, one block of the older families).
// Its input data (settings block, steps, constraint list ...); returns the number of bytes
// kept (at most TP_MAX_DATA) and copies at most size of them; -1 when no such entry.
ZR_EXPORT int TpGetCallData(const char* poName, uint32_t nth, void* out, uint32_t size);
// Port objects alive now (opened, or temporary ones that were not freed).
ZR_EXPORT uint32_t TpGetLiveObjects(void);
// Handle of the port most recently opened, or null.
ZR_EXPORT void* TpGetLastPort(void);
// PoLock calls that took the lock / did not, and PoUnlock calls, since TpReset.
ZR_EXPORT uint32_t TpGetLockCount(void);
ZR_EXPORT uint32_t TpGetLockFailures(void);
ZR_EXPORT uint32_t TpGetUnlockCount(void);
// The plug-in's own trace settings, as PoEnablePortLog left them.
ZR_EXPORT int TpGetTraceLevel(void);
ZR_EXPORT int TpGetTracePath(char* out, uint32_t size);

#ifdef __cplusplus
}
#endif
