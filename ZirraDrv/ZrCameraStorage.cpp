// Camera storage and low-level access of the camera object: erasing camera memory, the burst
// section table, the IRIG time code of the last frame, and the pass-through access to camera
// memory, EEPROM, register constraints and the debug channel.
//
// NOT YET BUILT (marked "pending" below): settings and user data in camera flash, the flash
// operations of the newer types and the camera disk of types 27-32. Until they are built they
// answer as a camera without that storage does: 2 (not supported), nothing sent to the port.
#include <algorithm>
#include <cstring>
#include <vector>

#include "WPort.h"
#include "ZrCamera.h"

namespace {
bool TextProtocol(uint32_t t) { return t >= 12 && t <= 17; }
bool HasDisk(uint32_t t) { return t >= 27 && t <= 32; }
}  // namespace

// ---- Built ----------------------------------------------------------------------------------

ZR_ERROR CKvnCamera::EraseMemory() {
  if (TextProtocol(Type())) {
    if (!m_pPort || m_pPort->EraseMemory() != 0) {
      m_bRecordedData = 0;
      return ZR_ERROR_HARDWARE;
    }
    m_bSettingsStale = 1;
  }
  m_bRecordedData = 0;
  return ZR_ERROR_NONE;
}

ZR_ERROR CKvnCamera::GetBrocParameters(_ZR_BROC_SECTION* sections, uint32_t count) {
  if (!sections || count == 0) return ZR_ERROR_ARGUMENT;
  if (!FwInfoBit(17 * 4, 3)) return ZR_ERROR_NOT_SUPPORTED;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  // Four tables of 256 entries each.
  std::vector<uint32_t> p43(256), p44(256), p1055(256), p42(256);
  struct Table {
    uint32_t id;
    uint32_t* data;
  } tables[] = {{43, p43.data()}, {44, p44.data()}, {1055, p1055.data()}, {42, p42.data()}};
  for (const Table& t : tables)
    if (m_pPort->GetPortBrocParameter(static_cast<ZR_PARAM_ID>(t.id), t.data) != 0) return ZR_ERROR_HARDWARE;
  const _CAMERA_SETTINGS* s = Active();
  const uint32_t shift = s->ExpMode == 3 ? 1 : 0;
  const uint32_t n = std::min<uint32_t>(count, 256);
  for (uint32_t i = 0; i < n; ++i) {
    sections[i].StartLow = p43[i];
    sections[i].StartHigh = p44[i];
    // A burst length of 0 (an unrepaired block) has no frames to count modulo.
    const uint32_t first = (p42[i] >> shift) + 1;
    sections[i].FirstFrame = s->BrocLen ? first % s->BrocLen : first;
    sections[i].Info = p1055[i];
  }
  return ZR_ERROR_NONE;
}

ZR_ERROR CKvnCamera::ReadIRIGBits(uint8_t* dst, uint32_t bytes) {
  if (!dst) return ZR_ERROR_ARGUMENT;
  if (!m_EnumItem.Irig) return ZR_ERROR_NOT_SUPPORTED;
  // The text-protocol families keep ten time-code characters and a 32-bit counter with the
  // last frame (14 bytes); the others the time code of the last frame read. Never more than
  // the caller's bytes are written.
  const uint32_t have = TextProtocol(Type()) ? 14u : static_cast<uint32_t>(sizeof m_abIrigBits);
  if (TextProtocol(Type())) std::memset(dst, 0, bytes);
  std::memcpy(dst, m_abIrigBits, std::min(bytes, have));
  return ZR_ERROR_NONE;
}

ZR_ERROR CKvnCamera::ConfigureWriteToDisk(uint32_t mode, const char* name, const char* data, uint32_t value) {
  if (Type() < 6 || Type() > 8) return ZR_ERROR_NOT_SUPPORTED;
  const size_t len = name ? strnlen(name, 33) : 0;
  if (len < 1 || len > 32) return ZR_ERROR_ARGUMENT;
  if (!m_pPort || m_pPort->ConfigureWriteToDisk(mode, name, data, value) != 0) return ZR_ERROR_ACQUISITION;
  return ZR_ERROR_NONE;
}

ZR_ERROR CKvnCamera::ReadMemory(ZR_MEM_TYPE type, uint32_t addrLow, uint32_t addrHigh, void* data, uint32_t bytes) {
  if (!data) return ZR_ERROR_ARGUMENT;
  if (!m_pPort) return ZR_ERROR_PORT;
  if (type == 2 && bytes >= 5) {
    // A whole frame of image memory, raw, never more than the caller's bytes.
    const int64_t a = static_cast<int64_t>((uint64_t{addrHigh} << 32) | addrLow);
    const ZR_ERROR r = ReadRawImage(a, 0, data, bytes, 0);
    return r;
  }
  return m_pPort->ReadMemory(type, addrLow, addrHigh, data, bytes) == 0 ? ZR_ERROR_NONE : ZR_ERROR_PORT;
}

ZR_ERROR CKvnCamera::WriteMemory(ZR_MEM_TYPE type, uint32_t addrLow, uint32_t addrHigh, void* data, uint32_t bytes) {
  if (!data) return ZR_ERROR_ARGUMENT;
  if (!m_pPort) return ZR_ERROR_PORT;
  return m_pPort->WriteMemory(type, addrLow, addrHigh, data, bytes) == 0 ? ZR_ERROR_NONE : ZR_ERROR_PORT;
}

ZR_ERROR CKvnCamera::GetRegisterConstraints(_ZR_REGISTER_CONSTRAINT* table, uint32_t* count) {
  if (!table || !count || !m_pPort) return ZR_ERROR_PORT;
  return m_pPort->GetRegisterConstraints(table, count) == 0 ? ZR_ERROR_NONE : ZR_ERROR_PORT;
}

ZR_ERROR CKvnCamera::SetRegisterConstraints(_ZR_REGISTER_CONSTRAINT* table, uint32_t count) {
  if ((count && !table) || !m_pPort) return ZR_ERROR_PORT;
  return m_pPort->SetRegisterConstraints(table, count) == 0 ? ZR_ERROR_NONE : ZR_ERROR_PORT;
}

ZR_ERROR CKvnCamera::Debug(uint32_t code, uint32_t length, void* data) {
  if ((length && !data) || !m_pPort) return ZR_ERROR_PORT;
  return m_pPort->Debug(code, length, data) == 0 ? ZR_ERROR_NONE : ZR_ERROR_PORT;
}

ZR_ERROR CKvnCamera::ReadWriteEEPROM(uint32_t op, void* data, uint32_t bytes) {
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  PortLock lock(*this, 10000);
  if (!lock.Held()) return ZR_ERROR_BUSY;
  return m_pPort->ReadWriteEEPROM(op, data, bytes) == 0 ? ZR_ERROR_NONE : ZR_ERROR_HARDWARE;
}

// ---- Pending: camera flash and camera disk --------------------------------------------------

ZR_ERROR CKvnCamera::WriteSettingsToFlash(_ZR_SETTINGS*) {
  if (TextProtocol(Type())) return ZR_ERROR_NONE;  // nothing is stored on these families
  return ZR_ERROR_NOT_SUPPORTED;  // pending
}
ZR_ERROR CKvnCamera::WriteUserDataToFlashK(uint32_t, uint32_t, uint32_t, void*) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::ReadUserDataFromFlashK(uint32_t, uint32_t, uint32_t*, void*) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::FlashMemoryOperationK(uint32_t, uintptr_t, uintptr_t, uintptr_t, uint32_t) {
  return ZR_ERROR_NOT_SUPPORTED;
}
ZR_ERROR CKvnCamera::ConfigureSataDisk(uint32_t, void*, ZR_PROGRESS_CALLBACK, void*) {
  return ZR_ERROR_NOT_SUPPORTED;  // pending (types 27-32 only in any case)
}
ZR_ERROR CKvnCamera::EraseDisk() { return HasDisk(Type()) ? ConfigureSataDisk(8, nullptr, nullptr, nullptr) : ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::GetSettingsArrayFromDisk(_ZR_SETTINGS* array, uint32_t* count) {
  if (!array || !count) return ZR_ERROR_ARGUMENT;
  return ZR_ERROR_NOT_SUPPORTED;  // pending
}
ZR_ERROR CKvnCamera::ReadMemoryFromDisk(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, ZR_PROGRESS_CALLBACK, void*) {
  return ZR_ERROR_NOT_SUPPORTED;  // pending
}

// ---- Pending: calibration-code services these exports reach --------------------------------
// The driver's calibration and older-family code is not built yet; its operations answer as a
// camera without calibration storage does: 2, nothing read or written. The calibration code
// replaces these bodies.
ZR_ERROR CKvnCamera::LoadCalibrationBuffer(uint32_t, uint32_t, uint32_t, int, int, void*) {
  return ZR_ERROR_NOT_SUPPORTED;
}
ZR_ERROR CKvnCamera::LoadCalibrationFile() { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CopyFileFromFlash(ZR_PROGRESS_CALLBACK, void*) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::AbortNoiseReductionOperation() { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::PixelSensitivityCorrection(ZR_PROGRESS_CALLBACK, void*) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CopyFileToFlash(ZR_PROGRESS_CALLBACK, void*) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::CalibrateNoiseReduction(ZR_PROGRESS_CALLBACK, void*) { return ZR_ERROR_NOT_SUPPORTED; }
