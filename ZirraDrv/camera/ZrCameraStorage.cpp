// Camera storage and low-level access of the camera object: the settings block and user data
// in camera flash, raw and spare flash blocks and the calibration area of the newer types, the
// disk of types 27-32 (stored settings, stored acquisition steps, reloading recorded frames),
// erasing the camera memory, the burst section table, the IRIG time code of the last frame,
// and the pass-through access to camera memory, EEPROM, register constraints and the debug
// channel.
//
// Every block access that opened is closed on every path. Lengths and counts that come from
// the camera, a stored record or a caller are checked before they size a copy; failed port
// calls are reported, never turned into success.
#include <algorithm>
#include <cstring>
#include <vector>

#include "WPort.h"
#include "ZrAcqSteps.h"
#include "ZrCamera.h"
#include "libzros.h"

namespace {
bool TextProtocol(uint32_t t) { return t >= 12 && t <= 17; }
bool HasDisk(uint32_t t) { return t >= 27 && t <= 32; }
bool NewerType(uint32_t t) { return (t >= 9 && t <= 11) || (t >= 18 && t <= 32); }

constexpr uint32_t kLockMs = 10000;
constexpr uint32_t kWaitTimedOut = 3;
constexpr uint32_t kCalibrationCaps = 0x200;  // MISC_CAPS bit 9

// Block reads of the flash: 5001 is a corrected status of the camera, not a failure.
constexpr uint32_t kFlashCorrected = ZR_ERROR_FLASH_CORRECTED;
constexpr uint32_t kFlashUncorrected = ZR_ERROR_FLASH_UNCORRECTED;
bool ReadOk(uint32_t r) { return r == 0 || r == kFlashCorrected; }

uint32_t Word(const uint8_t* p, size_t offset) {
  uint32_t v;
  std::memcpy(&v, p + offset, 4);
  return v;
}
void PutWord(uint8_t* p, size_t offset, uint32_t v) { std::memcpy(p + offset, &v, 4); }

ZR_ERROR LockFailure(const CKvnCamera::PortLock& lock) {
  return lock.WaitStatus() == kWaitTimedOut ? ZR_ERROR_BUSY : ZR_ERROR_HARDWARE;
}

// A block access of the camera's flash or disk: PoOpenFlashMemory(command, &parameter) ...
// PoCloseFlashMemory. Closed by the destructor when it opened.
class BlockAccess {
public:
  explicit BlockAccess(CWPort* port) : m_pPort(port) {}
  ~BlockAccess() { Close(); }
  BlockAccess(const BlockAccess&) = delete;
  BlockAccess& operator=(const BlockAccess&) = delete;
  // True when the access opened; Parameter() then holds the camera's answer word.
  bool Open(uint32_t command, uint32_t parameter) {
    m_nParameter = parameter;
    m_bOpen = m_pPort && m_pPort->OpenFlashMemory(command, &m_nParameter) == 0;
    return m_bOpen;
  }
  void Close() {
    if (m_bOpen) m_pPort->CloseFlashMemory();
    m_bOpen = false;
  }
  uint32_t Parameter() const { return m_nParameter; }

private:
  CWPort* m_pPort;
  bool m_bOpen = false;
  uint32_t m_nParameter = 0;
};
}  // namespace

// ---- Memory, burst sections, IRIG and pass-through access ----------------------------------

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

// ---- Settings in camera flash ---------------------------------------------------------------

namespace {
// Flash entry chain of the older types with the gigabit board: 512-byte blocks by byte
// position from 8192, each entry a 16-byte header {kind, blocks, data bytes, id} and data.
constexpr uint32_t kChainStart = 8192;
constexpr uint32_t kChainBlock = 512;
constexpr uint32_t kChainHeader = 16;
constexpr uint32_t kChainFirstData = kChainBlock - kChainHeader;  // 496
constexpr uint32_t kKindSettings = 2;
constexpr uint32_t kSettingsBlocks = 3;
constexpr uint32_t kMaxChainEntries = 65536;
bool SkippedKind(uint32_t kind) { return kind == 1 || kind == 3 || kind == 4 || kind == 5; }

// The entry header at a position, read twice 1 ms apart (the second read counts).
bool ReadChainHeader(CWPort* port, uint32_t pos, uint8_t (&block)[kChainBlock]) {
  std::memset(block, 0, sizeof block);
  port->ReadFlashMemoryBlocks(pos, 1, block);
  OS_ThreadSleep(1);
  std::memset(block, 0, sizeof block);
  return ReadOk(port->ReadFlashMemoryBlocks(pos, 1, block));
}

enum class ChainEnd { Found, End, Failed };

// Walks the chain from its start past the skipped kinds. Found: pos is an entry of kind
// `want`; End: pos is the first entry outside the chain; Failed: a read failed, or the chain
// is broken (an entry of no blocks, or one that runs past the 32-bit positions).
ChainEnd WalkChain(CWPort* port, uint32_t want, uint32_t& pos, uint8_t (&header)[kChainBlock]) {
  pos = kChainStart;
  for (uint32_t n = 0; n < kMaxChainEntries; ++n) {
    if (!ReadChainHeader(port, pos, header)) return ChainEnd::Failed;
    const uint32_t kind = Word(header, 0), blocks = Word(header, 4);
    if (kind == want) return ChainEnd::Found;
    if (!SkippedKind(kind)) return ChainEnd::End;
    const uint64_t next = uint64_t{pos} + uint64_t{blocks} * kChainBlock;
    if (blocks == 0 || next > 0xFFFFFFFFu - 3 * kChainBlock) return ChainEnd::Failed;
    pos = static_cast<uint32_t>(next);
  }
  return ChainEnd::Failed;
}
}  // namespace

ZR_ERROR CKvnCamera::WriteSettingsToFlash(_ZR_SETTINGS* settings) {
  if (!settings) return ZR_ERROR_ARGUMENT;
  const uint32_t type = Type();
  // The newer cameras store their current settings themselves; the caller's block is not sent.
  if (NewerType(type)) {
    if (!m_pPort || m_pPort->FlashOperation(101, nullptr) != 0) return ZR_ERROR_PORT;
    return ZR_ERROR_NONE;
  }
  if (TextProtocol(type)) return ZR_ERROR_NONE;  // nothing is stored on these families
  if (!GigaEthernet()) return ZR_ERROR_NOT_SUPPORTED;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  // Nothing to write when the flash already holds the same block.
  _ZR_SETTINGS stored{};
  stored.Size = ZR_SETTINGS_SIZE;
  if (ReadSettingsFromFlash(&stored) == ZR_ERROR_NONE && std::memcmp(&stored, settings, sizeof stored) == 0)
    return ZR_ERROR_NONE;

  PortLock lock(*this, kLockMs);
  if (!lock.Held()) return LockFailure(lock);
  if (!OpenFlashMemory()) return ZR_ERROR_HARDWARE;
  struct Closer {
    CWPort* port;
    ~Closer() { port->CloseFlashMemory(); }
  } closer{m_pPort};

  // The first entry that is not skipped: an existing settings entry or the end of the chain.
  uint8_t header[kChainBlock];
  uint32_t pos = 0;
  if (WalkChain(m_pPort, kKindSettings, pos, header) == ChainEnd::Failed) return ZR_ERROR_HARDWARE;
  const uint8_t* src = reinterpret_cast<const uint8_t*>(settings);
  uint8_t blocks[kSettingsBlocks][kChainBlock] = {};
  const uint32_t head[4] = {kKindSettings, kSettingsBlocks, ZR_SETTINGS_SIZE, 0};
  std::memcpy(blocks[0], head, sizeof head);
  std::memcpy(blocks[0] + kChainHeader, src, kChainFirstData);
  std::memcpy(blocks[1], src + kChainFirstData, kChainBlock);
  std::memcpy(blocks[2], src + kChainFirstData + kChainBlock, ZR_SETTINGS_SIZE - kChainFirstData - kChainBlock);
  for (uint32_t i = 0; i < kSettingsBlocks; ++i)
    if (m_pPort->WriteFlashMemoryBlocks(pos + i * kChainBlock, 1, blocks[i]) != 0) return ZR_ERROR_HARDWARE;
  return ZR_ERROR_NONE;
}

ZR_ERROR CKvnCamera::ReadSettingsFromFlash(_ZR_SETTINGS* settings) {
  if (!settings) return ZR_ERROR_ARGUMENT;
  const uint32_t type = Type();
  if (LinkType() >= ZR_LINK_RAW) {
    GetSettingsFromCamera(settings);
    return ZR_ERROR_NONE;
  }
  const bool pFamily = type == 18 || type == 19 || type == 20 || type == 23 || type == 25;
  if (pFamily && !NewDesign()) {
    GetSettingsFromCamera(settings);
    return ZR_ERROR_NONE;
  }
  if (NewerType(type)) {
    uint32_t count = 1;
    GetSettingsArrayFromCamera(settings, &count);
    return count == 1 ? ZR_ERROR_NONE : ZR_ERROR_SETTINGS_SIZE;
  }
  if (!GigaEthernet()) return ZR_ERROR_NOT_SUPPORTED;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  {
    PortLock lock(*this, kLockMs);
    if (!lock.Held()) return LockFailure(lock);
    if (TextProtocol(type)) {
      if (m_pPort->ReadFlashMemoryBlocks(0, ZR_SETTINGS_SIZE, settings) != 0) return ZR_ERROR_HARDWARE;
    } else {
      if (!OpenFlashMemory()) return ZR_ERROR_HARDWARE;
      struct Closer {
        CWPort* port;
        ~Closer() { port->CloseFlashMemory(); }
      } closer{m_pPort};
      uint8_t header[kChainBlock];
      uint32_t pos = 0;
      switch (WalkChain(m_pPort, kKindSettings, pos, header)) {
        case ChainEnd::Found: break;
        case ChainEnd::End: return ZR_ERROR_NO_DATA;
        case ChainEnd::Failed: return ZR_ERROR_HARDWARE;
      }
      // The stored bytes beyond the header block, at most the rest of one settings block.
      uint8_t image[ZR_SETTINGS_SIZE] = {};
      std::memcpy(image, header + kChainHeader, kChainFirstData);
      const uint32_t stored = Word(header, 8);
      uint32_t rest = std::min<uint32_t>(stored > kChainFirstData ? stored - kChainFirstData : 0,
                                         ZR_SETTINGS_SIZE - kChainFirstData);
      for (uint32_t off = kChainFirstData, p = pos + kChainBlock; rest > 0; p += kChainBlock) {
        uint8_t block[kChainBlock] = {};
        if (!ReadOk(m_pPort->ReadFlashMemoryBlocks(p, 1, block))) return ZR_ERROR_HARDWARE;
        const uint32_t n = std::min(rest, kChainBlock);
        std::memcpy(image + off, block, n);
        off += n;
        rest -= n;
      }
      std::memcpy(settings, image, sizeof image);
    }
  }
  // The active settings take the stored fields the camera cannot report itself.
  _CAMERA_SETTINGS* a = Active();
  for (uint32_t _CAMERA_SETTINGS::*f :
       {&_CAMERA_SETTINGS::VideoMode, &_CAMERA_SETTINGS::Wb11, &_CAMERA_SETTINGS::Wb22, &_CAMERA_SETTINGS::Wb33,
        &_CAMERA_SETTINGS::Frames, &_CAMERA_SETTINGS::PreTrig, &_CAMERA_SETTINGS::HdmiMode, &_CAMERA_SETTINGS::Wb12,
        &_CAMERA_SETTINGS::Wb13, &_CAMERA_SETTINGS::Wb21, &_CAMERA_SETTINGS::Wb23, &_CAMERA_SETTINGS::Wb31,
        &_CAMERA_SETTINGS::Wb32, &_CAMERA_SETTINGS::CmpRatio})
    a->*f = settings->*f;
  for (_CAMERA_SETTINGS* s : {a, static_cast<_CAMERA_SETTINGS*>(settings)}) {
    s->Jpeg = 0;
    s->Level120 = 90;
    s->Signature = ZR_SETTINGS_SIGNATURE;
  }
  settings->ResizePct = 100;
  return ZR_ERROR_NONE;
}

// ---- Flash of the newer types ---------------------------------------------------------------

namespace {
constexpr uint32_t kFlashBlock = 2048;
constexpr uint32_t kSpareBytes = 64;
constexpr uint32_t kCalAreaStart = 0xE0000;
constexpr uint32_t kCalAreaEnd = 0x100000;  // one past the calibration area
constexpr uint32_t kUserDataWrite = 1, kUserDataRead = 0;
constexpr uint32_t kUserArea1Write = 8193, kUserArea1Read = 8192;
constexpr uint32_t kCalWrite = 0xFFFE0001, kCalRead = 0xFFFE0000;
constexpr uint32_t kRawRead = 0x55AA0000, kRawWrite = 0x55AA0001, kSpareRead = 0xDDAA0000;
uint32_t Blocks(uint64_t bytes) { return static_cast<uint32_t>((bytes + kFlashBlock - 1) / kFlashBlock); }
}  // namespace

ZR_ERROR CKvnCamera::WriteUserDataToFlashK(uint32_t area, uint32_t id, uint32_t bytes, void* data) {
  if (bytes && !data) return ZR_ERROR_ARGUMENT;
  if (!m_pPort) return ZR_ERROR_PORT;
  BlockAccess access(m_pPort);
  if (!access.Open((id << 16) | (area == 1 ? kUserArea1Write : kUserDataWrite), bytes)) {
    m_pPort->CloseFlashMemory();
    return ZR_ERROR_PORT;
  }
  // Whole blocks; the last one is zero-padded so that nothing past the caller's bytes is read.
  const uint8_t* src = static_cast<const uint8_t*>(data);
  const uint32_t first = area == 1 ? id : 0;
  for (uint32_t i = 0, n = Blocks(bytes); i < n; ++i) {
    uint8_t block[kFlashBlock] = {};
    const uint64_t off = uint64_t{i} * kFlashBlock;
    std::memcpy(block, src + off, static_cast<size_t>(std::min<uint64_t>(kFlashBlock, bytes - off)));
    if (m_pPort->WriteFlashMemoryBlocks(first + i, kFlashBlock, block) != 0) return ZR_ERROR_PORT;
  }
  return ZR_ERROR_NONE;
}

ZR_ERROR CKvnCamera::ReadUserDataFromFlashK(uint32_t area, uint32_t id, uint32_t* bytes, void* data) {
  if (!bytes) return ZR_ERROR_ARGUMENT;
  if (!m_pPort) return ZR_ERROR_PORT;
  BlockAccess access(m_pPort);
  // The block access answers with the stored length.
  if (!access.Open((id << 16) | (area == 1 ? kUserArea1Read : kUserDataRead), 0)) return ZR_ERROR_PORT;
  uint32_t length = access.Parameter();
  if (length == 0) {
    if (area != 1) return ZR_ERROR_PORT;
    length = *bytes;
  }
  // With data, *bytes is the room there: a longer record is refused and its length reported.
  if (data && length > *bytes) {
    *bytes = length;
    return ZR_ERROR_BUFFER_SMALL;
  }
  *bytes = length;
  if (!data) return ZR_ERROR_NONE;
  uint8_t* dst = static_cast<uint8_t*>(data);
  const uint32_t first = area == 1 ? id : 0;
  for (uint32_t i = 0, n = Blocks(length); i < n; ++i) {
    uint8_t block[kFlashBlock] = {};
    if (!ReadOk(m_pPort->ReadFlashMemoryBlocks(first + i, kFlashBlock, block))) return ZR_ERROR_PORT;
    const uint64_t off = uint64_t{i} * kFlashBlock;
    std::memcpy(dst + off, block, static_cast<size_t>(std::min<uint64_t>(kFlashBlock, length - off)));
  }
  return ZR_ERROR_NONE;
}

uint32_t CKvnCamera::FlashRawRead(uint32_t block, uint32_t count, void* data) {
  if (count && !data) return ZR_ERROR_ARGUMENT;
  BlockAccess access(m_pPort);
  if (!access.Open(kRawRead, 0)) return ZR_ERROR_PORT;
  // Any other failure outranks an uncorrectable status, which outranks a corrected one.
  uint32_t result = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t r = m_pPort->ReadFlashMemoryBlocks(block + i, kFlashBlock, static_cast<uint8_t*>(data) + uint64_t{i} * kFlashBlock);
    if (r == 0) continue;
    if (r == kFlashCorrected) {
      if (result == 0) result = kFlashCorrected;
    } else if (r == kFlashUncorrected) {
      if (result != ZR_ERROR_PORT) result = kFlashUncorrected;
    } else {
      result = ZR_ERROR_PORT;
    }
  }
  return result;
}

uint32_t CKvnCamera::FlashRawWrite(uint32_t block, uint32_t count, void* data) {
  if (count && !data) return ZR_ERROR_ARGUMENT;
  BlockAccess access(m_pPort);
  if (!access.Open(kRawWrite, 0)) return ZR_ERROR_PORT;
  uint32_t result = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (m_pPort->WriteFlashMemoryBlocks(block + i, kFlashBlock, static_cast<uint8_t*>(data) + uint64_t{i} * kFlashBlock) != 0)
      result = ZR_ERROR_PORT;
  return result;
}

uint32_t CKvnCamera::FlashSpareRead(uint32_t block, uint32_t count, void* data) {
  if (count && !data) return ZR_ERROR_ARGUMENT;
  BlockAccess access(m_pPort);
  if (!access.Open(kSpareRead, 0)) return ZR_ERROR_PORT;
  for (uint32_t i = 0; i < count; ++i)
    if (m_pPort->ReadFlashMemoryBlocks(block + i, kSpareBytes, static_cast<uint8_t*>(data) + uint64_t{i} * kSpareBytes) != 0)
      return ZR_ERROR_PORT;
  return ZR_ERROR_NONE;
}

ZR_ERROR CKvnCamera::FlashMemoryOperationK(uint32_t op, uintptr_t a, uintptr_t b, uintptr_t c, uint32_t d) {
  if (!m_pPort) return ZR_ERROR_PORT;
  PortLock lock(*this, kLockMs);
  if (!lock.Held()) return LockFailure(lock);
  uint8_t block[kFlashBlock] = {};  // the operation's parameter block P
  auto Flash = [&](uint32_t code) { return m_pPort->FlashOperation(code, block) == 0 ? ZR_ERROR_NONE : ZR_ERROR_PORT; };
  switch (op) {
    case 0:
      PutWord(block, 0, static_cast<uint32_t>(a));
      return Flash(0);
    case 1: {
      uint32_t* present = reinterpret_cast<uint32_t*>(a);
      uint32_t* size = reinterpret_cast<uint32_t*>(b);
      if (!present || !size) return ZR_ERROR_ARGUMENT;
      if (Flash(1) != ZR_ERROR_NONE) return ZR_ERROR_PORT;
      *present = Word(block, 0);
      *size = Word(block, 4);
      return ZR_ERROR_NONE;
    }
    case 2:
    case 3: {
      // The calibration area: every block of the transfer lies inside it.
      const uint64_t end = uint64_t{a} + uint64_t{b} * kFlashBlock;
      if (a < kCalAreaStart || a >= kCalAreaEnd || end > kCalAreaEnd) return ZR_ERROR_PORT;
      uint8_t* buffer = reinterpret_cast<uint8_t*>(c);
      if (b && !buffer) return ZR_ERROR_ARGUMENT;
      const uint32_t count = static_cast<uint32_t>(b);
      const uint32_t first = static_cast<uint32_t>((a - kCalAreaStart) >> 11);
      BlockAccess access(m_pPort);
      if (!access.Open(op == 2 ? kCalWrite : kCalRead, count << 11)) return ZR_ERROR_PORT;
      ZR_ERROR result = ZR_ERROR_NONE;
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t* p = buffer + uint64_t{i} * kFlashBlock;
        if (op == 2 ? m_pPort->WriteFlashMemoryBlocks(first + i, kFlashBlock, p) != 0
                    : !ReadOk(m_pPort->ReadFlashMemoryBlocks(first + i, kFlashBlock, p)))
          result = ZR_ERROR_PORT;
      }
      return result;
    }
    case 4: return Flash(4);
    case 5: {
      uint32_t* out = reinterpret_cast<uint32_t*>(a);
      uint32_t* count = reinterpret_cast<uint32_t*>(b);
      if (!out || !count) return ZR_ERROR_ARGUMENT;
      uint32_t areas[3][4] = {{5, 0, 64, kFlashBlock}, {2, 0, 64, kFlashBlock}, {1, 0, 0, kFlashBlock}};
      uint32_t n = 2;
      if (Flash(1) == ZR_ERROR_NONE && Word(block, 0) != 0) {
        areas[2][2] = Word(block, 4) >> 11;
        n = 3;
      }
      std::memcpy(out, areas, sizeof(areas[0]) * n);
      *count = n;
      return ZR_ERROR_NONE;
    }
    case 7:
      block[0] = static_cast<uint8_t>(a);
      return Flash(7);
    case 8: return static_cast<ZR_ERROR>(FlashRawRead(static_cast<uint32_t>(a), static_cast<uint32_t>(b), reinterpret_cast<void*>(c)));
    case 9: return static_cast<ZR_ERROR>(FlashRawWrite(static_cast<uint32_t>(a), static_cast<uint32_t>(b), reinterpret_cast<void*>(c)));
    case 10: return static_cast<ZR_ERROR>(FlashSpareRead(static_cast<uint32_t>(a), static_cast<uint32_t>(b), reinterpret_cast<void*>(c)));
    default: {  // 6 and above 10: the four values as the parameter block
      const uint32_t p[4] = {static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c), d};
      std::memcpy(block, p, sizeof p);
      return Flash(op);
    }
  }
}

// ---- Disk of types 27-32 --------------------------------------------------------------------

namespace {
constexpr uint32_t kDiskLoad = 0x5000;        // disk -> camera configuration area / memory
constexpr uint32_t kDiskConfig = 0x2000;      // the configuration area
constexpr uint32_t kDiskErase = 0x4000;
constexpr uint32_t kDiskHeaderAddr = 8192;
constexpr uint32_t kDiskHeaderBytes = 1024;
constexpr uint32_t kDiskImageBytes = 8192;
constexpr uint32_t kRecordBlocks = 192;
constexpr uint32_t kRecordWaitMs = 1500;
constexpr uint32_t kEraseBlocks = 2048;
constexpr uint32_t kEraseWaitMs = 2000;
constexpr uint32_t kReloadStallMs = 2000;     // a reload whose counter stands still this long fails
constexpr uint32_t kTransferCounter = 1063;   // port parameter: blocks / units done
constexpr uint32_t kDiskStateWord = 86;       // port parameter reported by the disk query
constexpr uint32_t kMaxDiskRecord = 0x3FFFF;  // highest record index of a 32-bit parameter
constexpr uint32_t kOldSteps = 20, kOldStepBytes = 44;

bool Tagged(const uint8_t* p, size_t offset, const char* tag) { return std::memcmp(p + offset, tag, 4) == 0; }
}  // namespace

ZR_ERROR CKvnCamera::ConfigureSataDisk(uint32_t op, void* record, ZR_PROGRESS_CALLBACK progress, void* ctx) {
  if (!HasDisk(Type())) return ZR_ERROR_NOT_SUPPORTED;
  m_pfnDiskProgress = progress;
  m_pDiskProgressCtx = ctx;
  if (op >= 1 && op <= 7 && !record) return ZR_ERROR_ARGUMENT;
  if (op == 0 || op > 8) return ZR_ERROR_NONE;
  uint8_t* rec = static_cast<uint8_t*>(record);

  if (op == 1) {
    const bool cal = (m_EnumItem.MiscCaps & kCalibrationCaps) != 0;
    const uint64_t words[5] = {0, 0x5000000, (uint64_t{m_EnumItem.MemoryHigh} << 32) | m_EnumItem.MemoryLow,
                               cal ? uint64_t{0x1EF0000} : uint64_t{ComputeLiveBufSize()},
                               cal ? uint64_t{0x1FC000000} : m_nMemorySize};
    std::memcpy(rec, words, sizeof words);
    return ZR_ERROR_NONE;
  }
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  uint32_t frameSize = 0;
  if (op == 5) std::memcpy(&frameSize, rec + 20, 4);
  PortLock lock(*this, kLockMs);
  if (!lock.Held()) return LockFailure(lock);

  auto Counter = [&](uint32_t& v) { return m_pPort->GetPortParameter(kTransferCounter, &v) == 0; };
  // Starts the camera's transfer of n blocks or units: a block write without data (an empty
  // but valid buffer, since ports refuse a null one); 0 when the camera took it.
  auto StartTransfer = [&](uint32_t n) {
    static const uint8_t kNoData[4] = {};
    return m_pPort->WriteFlashMemoryBlocks(n, 0, const_cast<uint8_t*>(kNoData));
  };
  // Waits until the transfer counter exceeds count: 0, 10 when it cannot be read, 14 when
  // limitMs passed first.
  auto WaitFor = [&](uint32_t count, uint32_t limitMs) -> ZR_ERROR {
    const uint32_t start = OS_GetTickCount();
    OS_ThreadSleep(10);
    for (;;) {
      uint32_t v = 0;
      if (!Counter(v)) return ZR_ERROR_HARDWARE;
      if (v > count) return ZR_ERROR_NONE;
      if (OS_GetTickCount() - start >= limitMs) return ZR_ERROR_TIMEOUT;
      OS_ThreadSleep(10);
    }
  };

  switch (op) {
    case 2:
    case 3:
    case 4:
    case 7: {
      // Bring the stored record into the configuration area, then read it there.
      {
        BlockAccess load(m_pPort);
        const uint64_t index = reinterpret_cast<uintptr_t>(ctx);
        if (op == 7 && index > kMaxDiskRecord) return ZR_ERROR_ARGUMENT;
        const uint32_t parameter = op == 7 ? static_cast<uint32_t>(index) * 0x4000 + 0x3000 : 0;
        if (!load.Open(kDiskLoad, parameter)) return ZR_ERROR_HARDWARE;
        if (StartTransfer(kRecordBlocks) != 0) return ZR_ERROR_HARDWARE;
        const ZR_ERROR w = WaitFor(kRecordBlocks - 1, kRecordWaitMs);
        if (w != ZR_ERROR_NONE) return w;
      }
      std::vector<uint8_t> image(kDiskImageBytes);
      {
        BlockAccess config(m_pPort);
        if (!config.Open(kDiskConfig, 0)) return ZR_ERROR_HARDWARE;
        uint8_t header[kDiskHeaderBytes] = {};
        if (m_pPort->ReadMemory(ZR_MEM_CONFIG, kDiskHeaderAddr, 0, header, sizeof header) != 0) return ZR_ERROR_HARDWARE;
        const bool formatted = Tagged(header, 0, "ERPK") || Tagged(header, 4, "2030");
        if (!formatted && op != 7) return ZR_ERROR_NO_DATA;
        const uint32_t addr = op == 2 ? 0xE000 : op == 4 ? 0x12000 : 0;
        if (m_pPort->ReadMemory(ZR_MEM_CONFIG, addr, 0, image.data(), kDiskImageBytes) != 0) return ZR_ERROR_HARDWARE;
      }
      const uint8_t* img = image.data();
      switch (op) {
        case 7:
          if (!Tagged(img, 48, "GFCK") || !Tagged(img, 52, "9010")) return ZR_ERROR_NO_DATA;
          return ConvertConfigStruct(img + 48, reinterpret_cast<_CAMERA_SETTINGS*>(rec));
        case 3: return ConvertConfigStruct(img, reinterpret_cast<_CAMERA_SETTINGS*>(rec));
        case 2: {
          const uint32_t tag = Word(img, 0);
          if ((tag >> 16) != 0x1234) return ZR_ERROR_NO_DATA;
          _PROGSTEPS_DATA steps;
          if ((tag & 0xFF) == 1) {
            _PROGSTEPS_DATA_V1 old;
            std::memcpy(&old, img, sizeof old);
            OldStepsToNewSteps(&steps, &old);
          } else if ((tag & 0xFF) == 2) {
            std::memcpy(&steps, img, sizeof steps);
          } else {
            return ZR_ERROR_NO_DATA;
          }
          ConvertStepStruct(&steps, reinterpret_cast<_ACQSTEP_CFG*>(rec));
          return ZR_ERROR_NONE;
        }
        default: {  // 4: {20, the 20 steps}, each step's word 10 doubled
          PutWord(rec, 0, kOldSteps);
          std::memcpy(rec + 4, img, kOldSteps * kOldStepBytes);
          for (uint32_t n = 0; n < kOldSteps; ++n) {
            const size_t at = 4 + n * kOldStepBytes + 40;
            PutWord(rec, at, Word(rec, at) * 2);
          }
          return ZR_ERROR_NONE;
        }
      }
    }
    case 5: {
      // Reload recorded frames from the disk into camera memory.
      uint32_t segment = 0, frames = 0;
      uint64_t address = 0;
      std::memcpy(&segment, rec, 4);
      std::memcpy(&address, rec + 8, 8);
      std::memcpy(&frames, rec + 16, 4);
      const uint64_t bytes = uint64_t{frames} * frameSize;
      const uint32_t units = static_cast<uint32_t>(std::min<uint64_t>(((bytes + 0x3FFF) >> 10) & ~uint64_t{15}, 0xFFFFFFF0u));
      BlockAccess load(m_pPort);
      if (!load.Open(((segment << 5) & 0xFFFF0000u) + kDiskLoad, static_cast<uint32_t>(address >> 10)))
        return ZR_ERROR_HARDWARE;
      if (StartTransfer(units) != 0) return ZR_ERROR_HARDWARE;
      uint32_t done = 0, last = 0, since = OS_GetTickCount();
      while (done < units) {
        OS_ThreadSleep(10);
        if (!Counter(done)) return ZR_ERROR_HARDWARE;
        if (progress) progress(ctx, std::min(done, units), units);
        if (done != last) {
          last = done;
          since = OS_GetTickCount();
        } else if (OS_GetTickCount() - since >= kReloadStallMs) {
          return ZR_ERROR_TIMEOUT;
        }
      }
      OS_ThreadSleep(100);
      if (progress) progress(ctx, units, units);
      return ZR_ERROR_NONE;
    }
    case 6: {
      // Query the disk: an empty steps block asks for the camera's answer.
      _PROGSTEPS_DATA query{};
      query.Version = CfwVersion() > 150 ? ZR_PROGSTEPS_V2 : ZR_PROGSTEPS_V1;
      query.Control = 0x10000;
      if (m_pPort->ConfigureSteps(&query) != 0) return ZR_ERROR_HARDWARE;
      uint32_t status = 0, state = 0, done = 0;
      if (CameraStatus(status) != ZR_ERROR_NONE) return ZR_ERROR_HARDWARE;
      if (m_pPort->GetPortParameter(kDiskStateWord, &state) != 0 || !Counter(done)) return ZR_ERROR_HARDWARE;
      const uint32_t second = query.Control;
      const uint32_t low = second & 0xFF;
      PutWord(rec, 0, low == 255 ? 0xFFFFFFFFu : low);
      PutWord(rec, 4, second >= 0xFF000000u ? 0xFFFFFFFFu : second >> 24);
      PutWord(rec, 8, status & 1);
      PutWord(rec, 12, status >> 16);
      PutWord(rec, 16, done);
      PutWord(rec, 20, state);
      return ZR_ERROR_NONE;
    }
    default: {  // 8: erase the disk
      BlockAccess erase(m_pPort);
      if (!erase.Open(kDiskErase, 0x3000)) return ZR_ERROR_HARDWARE;
      if (StartTransfer(kEraseBlocks) != 0) return ZR_ERROR_HARDWARE;
      return WaitFor(kEraseBlocks - 1, kEraseWaitMs);
    }
  }
}

ZR_ERROR CKvnCamera::EraseDisk() {
  return HasDisk(Type()) ? ConfigureSataDisk(8, nullptr, nullptr, nullptr) : ZR_ERROR_NOT_SUPPORTED;
}

ZR_ERROR CKvnCamera::GetSettingsArrayFromDisk(_ZR_SETTINGS* array, uint32_t* count) {
  if (!array || !count) return ZR_ERROR_ARGUMENT;
  if (!HasDisk(Type())) return ZR_ERROR_NOT_SUPPORTED;
  // Records 0 .. capacity - 1; a record without the settings tags is skipped, a failed
  // transfer ends the reading with its code.
  const uint32_t capacity = std::min(*count, kMaxDiskRecord + 1);
  uint32_t k = 0;
  for (uint32_t n = 0; n < capacity; ++n) {
    const ZR_ERROR r = ConfigureSataDisk(7, &array[k], nullptr, reinterpret_cast<void*>(uintptr_t{n}));
    if (r == ZR_ERROR_NONE) {
      ++k;
    } else if (r != ZR_ERROR_NO_DATA) {
      *count = k;
      return r;
    }
  }
  *count = k;
  return ZR_ERROR_NONE;
}

ZR_ERROR CKvnCamera::ReadMemoryFromDisk(uint32_t segment, uint32_t, uint32_t addrLow, uint32_t addrHigh, uint32_t frames,
                                        ZR_PROGRESS_CALLBACK progress, void* ctx) {
  if (!HasDisk(Type())) return ZR_ERROR_NOT_SUPPORTED;
  uint8_t rec[24] = {};
  const uint64_t address = (uint64_t{addrHigh} << 32) | addrLow;
  const uint32_t frameSize = ComputeFrameSourceSize(Active());
  std::memcpy(rec, &segment, 4);
  std::memcpy(rec + 8, &address, 8);
  std::memcpy(rec + 16, &frames, 4);
  std::memcpy(rec + 20, &frameSize, 4);
  return ConfigureSataDisk(5, rec, progress, ctx);
}

