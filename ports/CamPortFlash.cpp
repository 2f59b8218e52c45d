// The memory card of the text-protocol families, driven command by command through a few
// 8-bit camera registers (the family's ReadRegister / WriteRegister / WriteRegisterBlock):
// command frames with their CRC7, card initialisation in MMC (SPI-style) and SD (4-bit bus)
// mode, the card size from its CSD register, 512-byte block writes, and the system-data
// record ("KVNFLSH") in block 0 that holds the camera's name and comment.
//
// Every wait on the card is bounded, every answer is checked: a card that is absent, does
// not leave its idle state, answers with an error or rejects a block makes the operation
// fail; a block is reported written only when the card confirmed it.
#include "CamPort.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "libzros.h"

namespace {

// Camera registers of the card interface.
constexpr uint8_t kRegEnable = 96;  // 1 while the card is open
constexpr uint8_t kRegOut = 97;     // command and data output; 0xFF clocks one idle byte
constexpr uint8_t kRegSdIdle = 98;  // written 0xFF after a command in SD mode
constexpr uint8_t kRegIn = 99;      // response input; SD mode: data output of a block write
constexpr uint8_t kRegLines = 100;  // SD mode: 0 clocks the card, a read gives the data lines

constexpr uint32_t kBlockBytes = 512;
constexpr char kSysTag[8] = "KVNFLSH";
constexpr size_t kSysValue = 8, kSysName = 12, kSysComment = 140;
constexpr size_t kSysNameMax = 127, kSysCommentMax = 371;

// A response byte with its start bit set is no answer (the bus idles high).
bool Answered(uint8_t r1) { return (r1 & 0x80) == 0; }

// CRC-16-CCITT (polynomial 0x1021, initial value 0) over one data line's bits.
uint16_t Crc16Bits(const uint8_t* bits, size_t count) {
  uint16_t crc = 0;
  for (size_t i = 0; i < count; ++i) {
    const bool top = ((crc >> 15) & 1) != (bits[i] & 1);
    crc = uint16_t(crc << 1);
    if (top) crc ^= 0x1021;
  }
  return crc;
}

// Bits [first, first + width) of a CSD register held least significant byte first.
uint32_t CsdBits(const uint8_t csd[16], int first, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) {
    const int bit = first + i;
    v = (v << 1) | ((csd[bit / 8] >> (bit % 8)) & 1u);
  }
  return v;
}

}  // namespace

uint8_t CCamPort::CRC7(uint8_t seed, const uint8_t* bytes, int count) {
  if (count < 1 || !bytes) return uint8_t((seed << 1) + 1);
  uint8_t crc = seed & 0x7F;
  for (int i = 0; i < count; ++i) {
    for (int b = 7; b >= 0; --b) {
      const bool top = ((crc >> 6) & 1) != ((bytes[i] >> b) & 1);
      crc = uint8_t((crc << 1) & 0x7F);
      if (top) crc ^= 0x09;
    }
  }
  return uint8_t((crc << 1) | 1);
}

uint16_t CCamPort::SdLineCrc16(const uint8_t* data, uint32_t bytes, int line) {
  std::vector<uint8_t> bits;
  bits.reserve(size_t(bytes) * 2);
  for (uint32_t i = 0; i < bytes; ++i) {
    bits.push_back((data[i] >> (4 + line)) & 1);  // high nibble first
    bits.push_back((data[i] >> line) & 1);
  }
  return Crc16Bits(bits.data(), bits.size());
}

uint8_t CCamPort::WriteFlashCommand(uint8_t command, uint32_t argument) {
  const bool sd = m_nFlashMode == 1;
  uint8_t frame[9] = {0xFF, uint8_t(0x40 | (command & 0x3F)), uint8_t(argument >> 24), uint8_t(argument >> 16),
                      uint8_t(argument >> 8), uint8_t(argument), 0, 0xFF, 0xFF};
  if (sd || command == 0) frame[6] = CRC7(0, frame + 1, 5);
  const int length = sd ? 7 : 9;
  if (!WriteRegisterBlock(kRegOut, frame, length, 0)) return 0xFF;
  if (sd) WriteRegister(kRegSdIdle, 0xFF);
  uint8_t r = 0xFF;
  if (!ReadRegister(kRegIn, &r)) return 0xFF;
  return r;
}

int CCamPort::ClockInByte(uint8_t* value) {
  *value = 0xFF;
  return WriteRegister(kRegOut, 0xFF) && ReadRegister(kRegIn, value);
}

int CCamPort::WriteFlashSDCommand(uint8_t command, uint32_t argument, uint8_t* response, int longResponse) {
  uint8_t local[17];
  uint8_t* r = response ? response : local;
  r[0] = WriteFlashCommand(command, argument);
  const int n = longResponse ? 16 : 5;
  for (int i = 1; i <= n; ++i)
    if (!ClockInByte(&r[i])) return 0;
  uint8_t idle;
  for (int i = 0; i < 8; ++i)
    if (!ClockInByte(&idle)) return 0;
  return Answered(r[0]) ? 1 : 0;
}

int CCamPort::WriteFlashSDACommand(uint8_t command, uint32_t argument, uint8_t* response, int longResponse) {
  if (!WriteFlashSDCommand(55, m_nFlashRca, nullptr, 0)) return 0;
  return WriteFlashSDCommand(command, argument, response, longResponse);
}

int CCamPort::OpenFlashMemory(uint32_t mode, void* value) {
  m_nFlashMode = mode;
  m_nFlashArg = uint32_t(reinterpret_cast<uintptr_t>(value));
  m_nFlashRca = 0;
  m_bFlashOpen = false;
  m_nFlashBlocks = 0;
  BackupSizeY();
  if (!WriteRegister(kRegEnable, 1)) return 0;
  if (mode != 1) {
    // MMC: wake the card, reset it into its idle state, then wait until it leaves it.
    WriteRegister(kRegOut, 0xFF);
    WriteRegister(kRegEnable, 0);
    OS_ThreadSleep(1);
    WriteRegister(kRegEnable, 1);
    OS_ThreadSleep(1);
    const uint8_t idle = WriteFlashCommand(0, 0);
    OS_ThreadSleep(1);
    if (idle != 0x01) return 0;  // no card, or one that did not reset
    uint8_t r = 0xFF;
    for (int i = 0; i < 16 && r != 0; ++i) r = WriteFlashCommand(1, 0);
    if (r != 0) return 0;
    m_bFlashOpen = true;
    return 1;
  }
  // SD, 4-bit bus.
  uint8_t rsp[17] = {};
  WriteFlashSDCommand(0, 0, rsp, 0);  // the reset has no answer on the SD bus
  bool up = false;
  for (int i = 0; i < 10 && !up; ++i) {
    if (WriteFlashSDACommand(41, 0xFF8000, rsp, 0)) up = (rsp[1] & 0x80) != 0;
    OS_ThreadSleep(1);
  }
  if (!up) return 0;
  if (!WriteFlashSDCommand(2, 0, rsp, 1)) return 0;
  if (!WriteFlashSDCommand(3, 0, rsp, 0)) return 0;
  m_nFlashRca = (uint32_t(rsp[1]) << 24) | (uint32_t(rsp[2]) << 16);
  if (!WriteFlashSDCommand(9, m_nFlashRca, rsp, 1)) return 0;
  for (int i = 0; i < 16; ++i) m_abFlashCsd[i] = rsp[16 - i];
  if (!WriteFlashSDCommand(7, m_nFlashRca, rsp, 0)) return 0;
  if (!WriteFlashSDACommand(6, 2, rsp, 0)) return 0;
  m_bFlashOpen = true;
  return 1;
}

int CCamPort::CloseFlashMemory() {
  if (m_nFlashMode != 1) {
    WriteRegister(kRegOut, 0xFF);
  } else {
    WriteFlashSDCommand(0, 0, nullptr, 0);
  }
  WriteRegister(kRegEnable, 0);
  RestoreSizeY();
  m_bFlashOpen = false;
  return 1;
}

uint64_t CCamPort::CsdCapacityBytes(const uint8_t csd[16]) {
  const uint32_t cSize = CsdBits(csd, 62, 12);
  const uint32_t mult = CsdBits(csd, 47, 3);
  const uint32_t blLen = CsdBits(csd, 80, 4);
  return (uint64_t(cSize) + 1) << (mult + 2 + blLen);
}

int CCamPort::ReadCardRegister() {
  if (m_nFlashMode == 1) return 1;  // the copy taken at open
  const uint8_t r1 = WriteFlashCommand(9, 0);
  if (r1 != 0) return 0;
  uint8_t b = 0xFF;
  bool token = false;
  for (int i = 0; i < 8 && !token; ++i) {
    if (!WriteRegister(kRegOut, 0xFF)) return 0;
    OS_ThreadSleep(1);
    if (!ReadRegister(kRegIn, &b)) return 0;
    token = b == 0xFE;
  }
  if (!token) return 0;  // the card sent no register
  for (int i = 15; i >= 0; --i) {
    if (!WriteRegister(kRegOut, 0xFF)) return 0;
    OS_ThreadSleep(1);
    if (!ReadRegister(kRegIn, &m_abFlashCsd[i])) return 0;
  }
  uint8_t crc;
  ClockInByte(&crc);
  ClockInByte(&crc);
  return 1;
}

int CCamPort::ReadFlashMemorySize(uint32_t* megabytes) {
  if (!megabytes) return 0;
  *megabytes = 0;
  // Only a card this class opened is asked; families with their own flash commands never
  // reach the card registers from here.
  if (!m_bFlashOpen || !ReadCardRegister()) return 0;
  if (std::all_of(m_abFlashCsd, m_abFlashCsd + 16, [](uint8_t b) { return b == 0xFF; })) return 0;
  const uint64_t bytes = CsdCapacityBytes(m_abFlashCsd);
  m_nFlashBlocks = bytes / kBlockBytes;
  const uint64_t mb = bytes >> 20;
  uint32_t v = 16;
  for (uint32_t limit : {512u, 256u, 128u, 64u, 32u, 16u}) {
    if (mb > limit) {
      v = limit * 2;
      break;
    }
  }
  *megabytes = v;
  return 1;
}

int CCamPort::WriteFlashMemoryBlocks(uint32_t block, uint32_t length, void* data) {
  if (!data || !m_bFlashOpen) return 0;
  if (m_nFlashBlocks == 0) {
    uint32_t mb;
    if (!ReadFlashMemorySize(&mb)) return 0;
  }
  if (uint64_t(block) >= m_nFlashBlocks) return 0;  // past the card
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (m_nFlashMode != 1) {
    if (WriteFlashCommand(24, block) != 0) return 0;
    std::vector<uint8_t> frame(517, 0);
    frame[0] = 0xFF;
    frame[1] = 0xFE;
    std::memcpy(frame.data() + 2, bytes, kBlockBytes);
    frame[516] = 0xFF;
    if (!WriteRegisterBlock(kRegOut, frame.data(), int(frame.size()), 0)) return 0;
    uint8_t token = 0xFF;
    if (!ReadRegister(kRegIn, &token)) return 0;
    if ((token & 0x1F) != 0x05) return 0;  // the card did not accept the data
    uint8_t b = 0;
    for (int i = 0; i < 1000 && b == 0; ++i)
      if (!ClockInByte(&b)) return 0;
    return b != 0 ? 1 : 0;
  }
  uint8_t rsp[17];
  if (!WriteFlashSDCommand(24, block, rsp, 0)) return 0;
  std::vector<uint8_t> frame(521, 0);
  frame[0] = 0xF0;
  std::memcpy(frame.data() + 1, bytes, kBlockBytes);
  uint16_t crc[4];
  for (int line = 0; line < 4; ++line) crc[line] = SdLineCrc16(bytes, kBlockBytes, line);
  for (int j = 0; j < 16; ++j) {
    uint8_t nibble = 0;
    for (int line = 0; line < 4; ++line) nibble |= uint8_t(((crc[line] >> (15 - j)) & 1) << line);
    frame[1 + kBlockBytes + j / 2] |= (j % 2 == 0) ? uint8_t(nibble << 4) : nibble;
  }
  if (!WriteRegisterBlock(kRegIn, frame.data(), int(frame.size()), 0)) return 0;
  auto line0 = [&](uint8_t* bit) {
    uint8_t v = 0xFF;
    if (!ReadRegister(kRegLines, &v)) return false;
    *bit = v & 1;
    return true;
  };
  uint8_t bit = 1;
  int i = 0;
  for (; i < 1000; ++i) {
    if (!WriteRegister(kRegLines, 0) || !line0(&bit)) return 0;
    if (bit == 0) break;
  }
  if (bit != 0) return 0;  // no status from the card
  uint32_t status = 0;
  for (int k = 0; k < 3; ++k) {
    if (!WriteRegister(kRegLines, 0) || !line0(&bit)) return 0;
    status = (status << 1) | bit;
  }
  if (!WriteRegister(kRegLines, 0)) return 0;
  if (status != 0x2) return 0;  // 010: data accepted
  for (i = 0; i < 2000; ++i) {
    if (!line0(&bit)) return 0;
    if (bit) return 1;
    if (!WriteRegister(kRegLines, 0)) return 0;
  }
  return 0;  // still busy
}

int CCamPort::ReadSysDataFromFlash(uint32_t kind, void* output, uint32_t outputBytes) {
  if (!output || outputBytes == 0) return 0;
  uint8_t block[kBlockBytes] = {};
  const bool tagged = ReadFlashMemoryBlocks(0, 1, block) == 1 && std::memcmp(block, kSysTag, 8) == 0;
  if (kind == 0) {
    uint32_t v = 0;
    if (tagged) std::memcpy(&v, block + kSysValue, 4);
    std::memcpy(output, &v, std::min<uint32_t>(4, outputBytes));
    return tagged ? 1 : 0;
  }
  char* out = static_cast<char*>(output);
  out[0] = '\0';
  if (kind != 1 && kind != 2) return 0;
  if (!tagged) return 0;
  const size_t at = kind == 1 ? kSysName : kSysComment;
  const size_t field = kind == 1 ? kSysNameMax : kSysCommentMax;
  const size_t n = std::min({strnlen(reinterpret_cast<const char*>(block + at), field), size_t(outputBytes) - 1});
  std::memcpy(out, block + at, n);
  out[n] = '\0';
  return 1;
}

int CCamPort::WriteSysDataToFlash(uint32_t kind, const void* value) {
  if (!value || kind > 2) return 0;
  uint8_t block[kBlockBytes] = {};
  // A block that cannot be read is never replaced: that would lose the name and comment.
  if (ReadFlashMemoryBlocks(0, 1, block) != 1) return 0;
  if (std::memcmp(block, kSysTag, 8) != 0) {
    std::memset(block, 0, sizeof block);
    std::memcpy(block, kSysTag, 8);
  }
  if (kind == 0) {
    std::memcpy(block + kSysValue, value, 4);
  } else {
    const size_t at = kind == 1 ? kSysName : kSysComment;
    const size_t field = kind == 1 ? kSysNameMax : kSysCommentMax;
    const char* text = static_cast<const char*>(value);
    const size_t n = strnlen(text, field);
    std::memset(block + at, 0, field + 1);
    std::memcpy(block + at, text, n);
  }
  return WriteFlashMemoryBlocks(0, 1, block);
}

int CCamPort::OpenFlashWithRetries() {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (OpenFlashMemory(m_nFlashMode, reinterpret_cast<void*>(uintptr_t(m_nFlashArg)))) return 1;
    OS_ThreadSleep(1);
  }
  return 0;
}

int CCamPort::WriteCameraName(const char* name) {
  if (!name || !OpenFlashWithRetries()) return 0;
  const int r = WriteSysDataToFlash(1, name);
  CloseFlashMemory();
  return r;
}

int CCamPort::ReadWriteCameraComment(uint32_t write, void* text) {
  if (!text || !OpenFlashWithRetries()) return 0;
  const int r = write ? WriteSysDataToFlash(2, text) : ReadSysDataFromFlash(2, text, kSysCommentMax + 1);
  CloseFlashMemory();
  return r;
}

int CCamPort::ReadName(_ZR_ENUMITEM* item) {
  if (!item) return 0;
  m_nFlashMode = item->CfwVersion > 41 ? 1 : 0;
  m_nFlashArg = item->CameraType == 4 ? 0 : 1;
  SetFrameSize(128, 128);
  if (!OpenFlashWithRetries()) return 0;
  char name[kSysNameMax + 1];
  const int r = ReadSysDataFromFlash(1, name, sizeof name);
  if (r) {
    static_assert(sizeof item->Name >= sizeof name, "the record holds the whole name");
    std::memcpy(item->Name, name, std::strlen(name) + 1);
  }
  CloseFlashMemory();
  return r;
}
