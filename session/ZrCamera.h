// CZrCamera: one open camera over the driver's C interface. It holds the driver's handle and
// one settings block, and forwards every method to one Zr* export, returning its result.
#pragma once

#include <cstdint>

#include "ZirraDrv.h"

// Lets a caller run one camera as an object: open it, edit its settings, apply them, then record
// and read frames. Open or OpenRaw supplies the handle, and the instance calls use it until Close
// or the destructor releases it. The settings calls share one block and its pending flag, and an
// edit stays in that block until it is refreshed or queued. The Memory calls use only the handle
// and their arguments, so they neither apply pending settings nor change them.
class CZrCamera {
 public:
  CZrCamera();
  // Closes a camera that is still open, without reporting the result.
  ~CZrCamera();
  // A copy would hold the same handle, and both destructors would close it.
  CZrCamera(const CZrCamera&) = delete;
  CZrCamera& operator=(const CZrCamera&) = delete;

  // Loads the default settings and leaves them pending, so they still have to be applied.
  ZR_ERROR Open(uint32_t cameraId);
  // Reads and refreshes the settings itself, so nothing is pending afterwards.
  ZR_ERROR OpenRaw(const char* path);
  ZR_ERROR Close();
  ZR_ERROR Reset();
  ZR_ERROR Attach();
  ZR_ERROR Trigger();
  ZR_ERROR EraseMemory();
  ZR_ERROR EraseDisk();

  ZR_ERROR ReadDefaultSettings();
  ZR_ERROR ReadCameraSettings();
  ZR_ERROR RefreshCameraSettings();
  ZR_ERROR ValidateCameraSettings();
  // The block is passed by address and stays the object's own; callback and ctx go to the driver
  // unchanged.
  ZR_ERROR QueueCameraSettings(ZR_COMPLETION_CALLBACK callback, uint32_t flags, void* ctx);
  ZR_ERROR WriteSettingsToFlash();
  ZR_ERROR ReadSettingsFromFlash();
  ZR_ERROR ReadCameraSettingsFromDisk(_ZR_SETTINGS* array, uint32_t* count);
  ZR_ERROR SetParameter(ZR_PARAM p, uint32_t value);
  ZR_ERROR GetParameter(ZR_PARAM p, uint32_t* value);
  ZR_ERROR GetParameterAttribute(ZR_PARAM p, ZR_ATTRIBUTE a, uint32_t* value);
  ZR_ERROR GetCameraInfo(ZR_INFO key, uint32_t* value1, uint32_t* value2);
  ZR_ERROR SetCameraInfo(ZR_INFO key, uint32_t lo, uint32_t hi);
  ZR_ERROR GetCameraStatus(uint32_t* busy, uint32_t* state, uint32_t* code, uint32_t* playback,
                           uint32_t* frames);
  uint32_t GetHardwareError(char* text, uint32_t wantText);

  ZR_ERROR MemoryStartGrab(uint32_t addrLo, uint32_t addrHi, uint32_t frames, uint32_t preTrigger,
                           ZR_COMPLETION_CALLBACK callback, uint32_t flags, void* ctx);
  ZR_ERROR MemoryStopGrab(uint32_t* frames);
  ZR_ERROR MemoryReadTriggerPosition(uint32_t* addrLo, uint32_t* addrHi, uint32_t* position, uint32_t* time);
  ZR_ERROR MemoryReadFrame(uint32_t addrLo, uint32_t addrHi, uint32_t index, void* buffer);
  ZR_ERROR MemoryPreview(ZR_FRAME* frame, uint32_t* index);
  ZR_ERROR MemoryDownloadRawFrame(const char* basePath, uint32_t addrLo, uint32_t addrHi, uint32_t frame,
                                  uint32_t seq, uint32_t total);
  ZR_ERROR MemoryReadFromDisk(uint32_t segment, uint32_t reserved, uint32_t addrLo, uint32_t addrHi,
                              uint32_t frames, ZR_PROGRESS_CALLBACK progress, void* ctx);
  ZR_ERROR SynchGrab(ZR_FRAME* frame, uint32_t timeoutMs);
  ZR_ERROR Live(ZR_LIVE on);
  ZR_ERROR ReadToVideo(uint32_t addrLo, uint32_t addrHi, uint32_t frame);
  ZR_ERROR VideoPlayback(uint32_t mode, uint32_t addrLo, uint32_t addrHi, uint32_t frames, uint32_t from,
                         uint32_t to);
  ZR_ERROR GetAddressList(uint32_t first, uint32_t count, uint64_t* addresses);
  ZR_ERROR GetBrocParameters(_ZR_BROC_SECTION* sections, uint32_t count);
  ZR_ERROR ReadBorderData(void* dst, uint32_t bytes);
  ZR_ERROR ReadIRIGBits(uint8_t* dst, uint32_t bytes);
  ZR_ERROR LoadLookupTable(uint16_t* table, uint32_t entries);
  ZR_ERROR EnableRawMode(uint32_t on);
  ZR_ERROR EnableResize(uint32_t a, uint32_t b, uint32_t c);
  ZR_ERROR EnableDiagnosticTrace(char* path, uint32_t level);
  ZR_ERROR CalibrateNoiseReduction(uint32_t opcode, ZR_PROGRESS_CALLBACK progress, void* ctx);
  ZR_ERROR ConfigureWriteToDisk(uint32_t mode, const char* name, const char* data, uint32_t value);
  ZR_ERROR WriteUserDataToFlash(uint32_t area, uint32_t id, uint32_t bytes, void* data);
  ZR_ERROR ReadUserDataFromFlash(uint32_t area, uint32_t id, uint32_t* bytes, void* data);
  ZR_ERROR SetAnnouncementCallback(ZR_ANNOUNCEMENT_CALLBACK callback, void* ctx);

  static ZR_ERROR LoadDriver(uint16_t flags);
  static ZR_ERROR UnloadDriver();
  static ZR_ERROR Enumerate(_ZR_ENUMITEM* items, uint32_t* count, uint32_t filter);
  static ZR_ERROR GetVersion(uint16_t* major, uint16_t* minor, uint16_t* build);
  static ZR_ERROR PreConfig(void* arg, ZR_PRE_PARAM key, void* p1, void* p2);

  // Null when no camera is open. The object keeps ownership: closing this handle outside would
  // lead to a second close by Close or the destructor.
  ZR_HANDLE Handle() const { return m_handle; }
  // Writes through this pointer bypass the pending flag, so SettingsPending does not report them;
  // SetParameter does set it.
  _ZR_SETTINGS* Settings() { return &m_settings; }
  const _ZR_SETTINGS* Settings() const { return &m_settings; }
  // True while the settings block holds values the handle has not been given: set by the calls
  // here that change or reload the block, cleared by those that apply it (refresh, queue).
  bool SettingsPending() const { return m_pending; }

 protected:
  // Null means no camera is open; Close and the destructor depend on that.
  ZR_HANDLE m_handle = nullptr;
  // Has no initializer: the constructor zeroes it, and Open or OpenRaw fills in Size. It survives
  // Close with its last values.
  _ZR_SETTINGS m_settings;
  // Starts false because the zeroed block has not been loaded or changed yet.
  bool m_pending = false;
};
