// CZrCamera: one-to-one forwarders to the driver's Zr* exports.
#include "ZrCamera.h"

#include <cstring>

// Binds a driver handle, a settings block and a pending flag to the driver's C calls. Open or
// OpenRaw stores the handle that the later instance calls pass on; Close or the destructor gives
// it back. The settings calls work on the block in memory: loading, validating and SetParameter
// mark it pending, while refresh and queue clear the mark. The flag is changed before the driver
// is called, so it follows the calls made and not their results. The constructor zeroes the block
// because the member has no initializer.
CZrCamera::CZrCamera() { std::memset(&m_settings, 0, sizeof m_settings); }

CZrCamera::~CZrCamera() {
  // The result of closing is dropped here; a caller who needs it calls Close first, which leaves
  // m_handle null so that this line does nothing.
  if (m_handle) ZrCloseCamera(m_handle);
  m_handle = nullptr;
}

// Expects that no camera is open in this object, because the new handle simply replaces m_handle.
ZR_ERROR CZrCamera::Open(uint32_t cameraId) {
  ZR_HANDLE h = nullptr;
  ZR_ERROR r = ZrOpenCamera(cameraId, &h);
  // The handle goes into a local first, so a failed open leaves m_handle, the settings and the
  // pending flag as they were.
  if (r != ZR_ERROR_NONE) return r;
  m_handle = h;
  // The constructor left Size at zero, so it is filled in before the driver first receives the
  // block.
  m_settings.Size = ZR_SETTINGS_SIZE;
  m_pending = true;
  // An error from this call comes back with the handle already stored: the camera is then open and
  // still has to be closed. The defaults count as pending because they are only in the block so
  // far.
  return ZrReadDefaultSettings(m_handle, &m_settings);
}

// Unlike Open, this ends with nothing pending, and once the handle is open it returns
// ZR_ERROR_NONE whatever the two settings calls report.
ZR_ERROR CZrCamera::OpenRaw(const char* path) {
  ZR_HANDLE h = nullptr;
  ZR_ERROR r = ZrOpenRawCamera(path, &h);
  if (r != ZR_ERROR_NONE) return r;
  m_handle = h;
  m_settings.Size = ZR_SETTINGS_SIZE;
  // The block is read first so that the refresh that follows works on the values just read and not
  // on the zeroed block.
  ZrReadCameraSettings(m_handle, &m_settings);
  ZrRefreshCameraSettings(m_handle, &m_settings);
  m_pending = false;
  return ZR_ERROR_NONE;
}

ZR_ERROR CZrCamera::Close() {
  // With no camera open this counts as success, so a second Close is harmless.
  if (!m_handle) return ZR_ERROR_NONE;
  ZR_ERROR r = ZrCloseCamera(m_handle);
  // Cleared even when the driver reports an error, so the same handle is not closed again by the
  // destructor.
  m_handle = nullptr;
  return r;
}

// The handle is not checked here or in the forwarders below: with no camera open the driver
// receives a null handle, and its answer is what the caller gets.
ZR_ERROR CZrCamera::Reset() { return ZrReset(m_handle); }
ZR_ERROR CZrCamera::Attach() { return ZrAttach(m_handle); }
ZR_ERROR CZrCamera::Trigger() { return ZrTrigger(m_handle); }
ZR_ERROR CZrCamera::EraseMemory() { return ZrEraseMemory(m_handle); }
ZR_ERROR CZrCamera::EraseDisk() { return ZrEraseDisk(m_handle); }
ZR_ERROR CZrCamera::ReadDefaultSettings() {
  // Set before the driver call, so the block counts as pending even if the read fails.
  m_pending = true;
  return ZrReadDefaultSettings(m_handle, &m_settings);
}
ZR_ERROR CZrCamera::ReadCameraSettings() {
  m_pending = true;
  return ZrReadCameraSettings(m_handle, &m_settings);
}
ZR_ERROR CZrCamera::RefreshCameraSettings() {
  m_pending = false;
  return ZrRefreshCameraSettings(m_handle, &m_settings);
}
ZR_ERROR CZrCamera::ValidateCameraSettings() {
  // Validation hands the driver a writable pointer to the block, so it is treated like a change
  // and the settings must be applied afterwards.
  m_pending = true;
  return ZrValidateCameraSettings(m_handle, &m_settings);
}
ZR_ERROR CZrCamera::QueueCameraSettings(ZR_COMPLETION_CALLBACK callback, uint32_t flags, void* ctx) {
  // Cleared when the settings are queued, not when the callback runs, so SettingsPending says
  // nothing about whether the queued work is complete.
  m_pending = false;
  return ZrQueueCameraSettings(m_handle, &m_settings, callback, flags, ctx);
}
// Leaves m_pending alone: storing the block in flash does not count as applying it.
ZR_ERROR CZrCamera::WriteSettingsToFlash() { return ZrWriteSettingsToFlash(m_handle, &m_settings); }
ZR_ERROR CZrCamera::ReadSettingsFromFlash() {
  m_pending = true;
  return ZrReadSettingsFromFlash(m_handle, &m_settings);
}
// Fills the caller's array and not m_settings, so neither the block nor the pending flag changes.
ZR_ERROR CZrCamera::ReadCameraSettingsFromDisk(_ZR_SETTINGS* array, uint32_t* count) {
  return ZrReadCameraSettingsFromDisk(m_handle, array, count);
}
// Edits the block through the driver, so several parameters can be set in a row and then applied
// with one QueueCameraSettings.
ZR_ERROR CZrCamera::SetParameter(ZR_PARAM p, uint32_t value) {
  m_pending = true;
  return ZrSetParameter(m_handle, &m_settings, p, value);
}
// Passes the same block that SetParameter edits, whether or not it has been applied yet.
ZR_ERROR CZrCamera::GetParameter(ZR_PARAM p, uint32_t* value) {
  return ZrGetParameter(m_handle, &m_settings, p, value);
}
ZR_ERROR CZrCamera::GetParameterAttribute(ZR_PARAM p, ZR_ATTRIBUTE a, uint32_t* value) {
  return ZrGetParameterAttribute(m_handle, &m_settings, p, a, value);
}
ZR_ERROR CZrCamera::GetCameraInfo(ZR_INFO key, uint32_t* value1, uint32_t* value2) {
  return ZrGetCameraInfo(m_handle, key, value1, value2);
}
ZR_ERROR CZrCamera::SetCameraInfo(ZR_INFO key, uint32_t lo, uint32_t hi) {
  return ZrSetCameraInfo(m_handle, key, lo, hi);
}
ZR_ERROR CZrCamera::GetCameraStatus(uint32_t* busy, uint32_t* state, uint32_t* code, uint32_t* playback,
                                    uint32_t* frames) {
  return ZrGetCameraStatus(m_handle, busy, state, code, playback, frames);
}
// Returns a plain uint32_t and not a ZR_ERROR, so the result must not be handled like the status
// of the other calls.
uint32_t CZrCamera::GetHardwareError(char* text, uint32_t wantText) {
  return ZrGetHardwareError(m_handle, text, wantText);
}
ZR_ERROR CZrCamera::MemoryStartGrab(uint32_t addrLo, uint32_t addrHi, uint32_t frames, uint32_t preTrigger,
                                    ZR_COMPLETION_CALLBACK callback, uint32_t flags, void* ctx) {
  return ZrMemoryStartGrab(m_handle, addrLo, addrHi, frames, preTrigger, callback, flags, ctx);
}
ZR_ERROR CZrCamera::MemoryStopGrab(uint32_t* frames) { return ZrMemoryStopGrab(m_handle, frames); }
ZR_ERROR CZrCamera::MemoryReadTriggerPosition(uint32_t* addrLo, uint32_t* addrHi, uint32_t* position,
                                              uint32_t* time) {
  return ZrMemoryReadTriggerPosition(m_handle, addrLo, addrHi, position, time);
}
// No buffer size is passed on, so the caller must provide room for a whole frame.
ZR_ERROR CZrCamera::MemoryReadFrame(uint32_t addrLo, uint32_t addrHi, uint32_t index, void* buffer) {
  return ZrMemoryReadFrame(m_handle, addrLo, addrHi, index, static_cast<uint8_t*>(buffer));
}
ZR_ERROR CZrCamera::MemoryPreview(ZR_FRAME* frame, uint32_t* index) {
  return ZrMemoryPreview(m_handle, frame, index);
}
ZR_ERROR CZrCamera::MemoryDownloadRawFrame(const char* basePath, uint32_t addrLo, uint32_t addrHi,
                                           uint32_t frame, uint32_t seq, uint32_t total) {
  return ZrMemoryDownloadRawFrame(m_handle, basePath, addrLo, addrHi, frame, seq, total);
}
ZR_ERROR CZrCamera::MemoryReadFromDisk(uint32_t segment, uint32_t reserved, uint32_t addrLo, uint32_t addrHi,
                                       uint32_t frames, ZR_PROGRESS_CALLBACK progress, void* ctx) {
  return ZrMemoryReadFromDisk(m_handle, segment, reserved, addrLo, addrHi, frames, progress, ctx);
}
ZR_ERROR CZrCamera::SynchGrab(ZR_FRAME* frame, uint32_t timeoutMs) {
  return ZrSynchGrab(m_handle, frame, timeoutMs);
}
ZR_ERROR CZrCamera::Live(ZR_LIVE on) { return ZrLive(m_handle, on); }
ZR_ERROR CZrCamera::ReadToVideo(uint32_t addrLo, uint32_t addrHi, uint32_t frame) {
  return ZrReadToVideo(m_handle, addrLo, addrHi, frame);
}
ZR_ERROR CZrCamera::VideoPlayback(uint32_t mode, uint32_t addrLo, uint32_t addrHi, uint32_t frames,
                                  uint32_t from, uint32_t to) {
  return ZrVideoPlayback(m_handle, mode, addrLo, addrHi, frames, from, to);
}
// Addresses arrive here as single 64-bit values, while the Memory calls take addrLo and addrHi
// separately; count is the only bound on the array that the driver is given.
ZR_ERROR CZrCamera::GetAddressList(uint32_t first, uint32_t count, uint64_t* addresses) {
  return ZrGetAddressList(m_handle, first, count, addresses);
}
ZR_ERROR CZrCamera::GetBrocParameters(_ZR_BROC_SECTION* sections, uint32_t count) {
  return ZrGetBrocParameters(m_handle, sections, count);
}
ZR_ERROR CZrCamera::ReadBorderData(void* dst, uint32_t bytes) { return ZrReadBorderData(m_handle, dst, bytes); }
ZR_ERROR CZrCamera::ReadIRIGBits(uint8_t* dst, uint32_t bytes) { return ZrReadIRIGBits(m_handle, dst, bytes); }
ZR_ERROR CZrCamera::LoadLookupTable(uint16_t* table, uint32_t entries) {
  return ZrLoadLookupTable(m_handle, table, entries);
}
ZR_ERROR CZrCamera::EnableRawMode(uint32_t on) { return ZrEnableRawMode(m_handle, on); }
ZR_ERROR CZrCamera::EnableResize(uint32_t a, uint32_t b, uint32_t c) { return ZrEnableResize(m_handle, a, b, c); }
ZR_ERROR CZrCamera::EnableDiagnosticTrace(char* path, uint32_t level) {
  return ZrEnableDiagnosticTrace(m_handle, path, level);
}
ZR_ERROR CZrCamera::CalibrateNoiseReduction(uint32_t opcode, ZR_PROGRESS_CALLBACK progress, void* ctx) {
  return ZrCalibrateNoiseReduction(m_handle, opcode, progress, ctx);
}
ZR_ERROR CZrCamera::ConfigureWriteToDisk(uint32_t mode, const char* name, const char* data, uint32_t value) {
  return ZrConfigureWriteToDisk(m_handle, mode, name, data, value);
}
ZR_ERROR CZrCamera::WriteUserDataToFlash(uint32_t area, uint32_t id, uint32_t bytes, void* data) {
  return ZrWriteUserDataToFlash(m_handle, area, id, bytes, data);
}
ZR_ERROR CZrCamera::ReadUserDataFromFlash(uint32_t area, uint32_t id, uint32_t* bytes, void* data) {
  return ZrReadUserDataFromFlash(m_handle, area, id, bytes, data);
}
// The class keeps no copy of callback or ctx, so their lifetime is the caller's concern.
ZR_ERROR CZrCamera::SetAnnouncementCallback(ZR_ANNOUNCEMENT_CALLBACK callback, void* ctx) {
  return ZrSetAnnouncementCallback(m_handle, callback, ctx);
}

// The static calls from here on use no handle or settings block, so they can be made without a
// CZrCamera object.
ZR_ERROR CZrCamera::LoadDriver(uint16_t flags) { return ZrLoadDriver(flags); }
ZR_ERROR CZrCamera::UnloadDriver() { return ZrUnloadDriver(); }
ZR_ERROR CZrCamera::Enumerate(_ZR_ENUMITEM* items, uint32_t* count, uint32_t filter) {
  return ZrEnumCameras(items, count, filter);
}
ZR_ERROR CZrCamera::GetVersion(uint16_t* major, uint16_t* minor, uint16_t* build) {
  return ZrGetVersion(major, minor, build);
}
// Takes its target from arg and not from an object's handle.
ZR_ERROR CZrCamera::PreConfig(void* arg, ZR_PRE_PARAM key, void* p1, void* p2) {
  return ZrPreConfigCamera(arg, key, p1, p2);
}
