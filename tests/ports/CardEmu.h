// A memory card behind the camera registers 96-100, for tests of the register-driven card
// access: an MMC card in SPI-style mode (R1 bytes, the 0xFE data token, data-response tokens
// and busy bytes) or an SD card on the 4-bit bus (native responses, the CSD register, a
// relative card address, per-line CRC16 of block writes and the CRC-status bits), with
// switches for an absent card, one that never leaves its idle state, one that rejects data
// and one that stays busy.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "CamPort.h"

namespace cardemu {

class Card {
 public:
  enum class Kind { Mmc, Sd };
  Kind kind = Kind::Mmc;
  bool present = true;
  int idleRounds = 2;        // operating-condition polls before the card is ready
  bool rejectData = false;   // answers a block with a CRC error
  int busyCycles = 3;        // busy bytes (MMC) or busy clocks (SD) after a block
  bool busyForever = false;
  uint8_t csd[16] = {};      // least significant byte first
  uint8_t rca[2] = {0x12, 0x34};
  std::map<uint32_t, std::vector<uint8_t>> blocks;
  int enable = 0;
  int commands = 0;          // command frames seen
  std::vector<uint8_t> cmdLog;

  // A version-1 CSD of the given fields.
  void SetCsd(uint32_t cSize, uint32_t mult, uint32_t blLen) {
    std::memset(csd, 0, sizeof csd);
    Put(62, 12, cSize);
    Put(47, 3, mult);
    Put(80, 4, blLen);
  }

  int Write(uint8_t reg, uint8_t v) {
    if (reg == 96) enable = v;
    if (reg == 97 && v == 0xFF) Clock();
    if (reg == 100 && v == 0) ++m_line;
    return 1;
  }
  int Read(uint8_t reg, uint8_t* v) {
    if (reg == 99) *v = present ? m_cur : 0xFF;
    else if (reg == 100) *v = uint8_t(0xFE | LineBit());
    else *v = 0;
    return 1;
  }
  int WriteBlock(uint8_t reg, const uint8_t* d, int n) {
    if (!present) return 1;
    if (reg == 97 && n >= 7 && d[0] == 0xFF && (d[1] & 0xC0) == 0x40) return Command(d);
    if (reg == 97 && n == 517 && d[0] == 0xFF && d[1] == 0xFE) return MmcData(d + 2);
    if (reg == 99 && n == 521 && kind == Kind::Sd) return SdData(d);
    return 1;
  }

 private:
  uint8_t m_cur = 0xFF;
  std::deque<uint8_t> m_out;
  bool m_appCmd = false;
  int m_idleLeft = -1;
  int64_t m_pendingWrite = -1;
  std::vector<uint8_t> m_lineSeq;
  int m_line = 0;

  void Put(int first, int width, uint32_t v) {
    for (int i = 0; i < width; ++i) {
      const int bit = first + i;
      if ((v >> i) & 1) csd[bit / 8] |= uint8_t(1u << (bit % 8));
    }
  }
  void Clock() {
    if (m_out.empty()) {
      m_cur = 0xFF;
    } else {
      m_cur = m_out.front();
      m_out.pop_front();
    }
  }
  int LineBit() const {
    if (m_line < 0 || size_t(m_line) >= m_lineSeq.size()) return busyForever && !m_lineSeq.empty() ? 0 : 1;
    return m_lineSeq[size_t(m_line)];
  }
  void Respond(uint8_t first, std::initializer_list<uint8_t> rest = {}) {
    m_out.clear();
    m_cur = first;
    for (uint8_t b : rest) m_out.push_back(b);
  }
  void Respond(uint8_t first, const std::vector<uint8_t>& rest) {
    m_out.assign(rest.begin(), rest.end());
    m_cur = first;
  }
  std::vector<uint8_t> CsdMsbFirst() const {
    std::vector<uint8_t> v;
    for (int i = 15; i >= 0; --i) v.push_back(csd[i]);
    return v;
  }

  int Command(const uint8_t* d) {
    ++commands;
    const uint8_t cmd = d[1] & 0x3F;
    const uint32_t arg = (uint32_t(d[2]) << 24) | (uint32_t(d[3]) << 16) | (uint32_t(d[4]) << 8) | d[5];
    cmdLog.push_back(cmd);
    const bool crcOk = CCamPort::CRC7(0, d + 1, 5) == d[6];
    if (kind == Kind::Mmc) {
      if (cmd == 0 && !crcOk) return Respond(0x09), 1;  // idle with a CRC error
      switch (cmd) {
        case 0: m_idleLeft = idleRounds; Respond(0x01); break;
        case 1:
          if (m_idleLeft < 0) { Respond(0x05); break; }  // not reset first: illegal command
          if (idleRounds < 0 || m_idleLeft > 0) {
            if (m_idleLeft > 0) --m_idleLeft;
            Respond(0x01);
          } else {
            Respond(0x00);
          }
          break;
        case 9: {
          std::vector<uint8_t> rest = {0xFF, 0xFE};
          for (uint8_t b : CsdMsbFirst()) rest.push_back(b);
          rest.push_back(0x00);
          rest.push_back(0x00);
          Respond(0x00, rest);
          break;
        }
        case 24: m_pendingWrite = arg; Respond(0x00); break;
        default: Respond(0x04);  // illegal command
      }
      return 1;
    }
    // SD: a frame with a bad CRC gets no answer; so does the reset.
    if (!crcOk || cmd == 0) {
      if (cmd == 0) m_idleLeft = idleRounds;
      m_appCmd = false;
      Respond(0xFF);
      return 1;
    }
    const bool app = m_appCmd;
    m_appCmd = false;
    const uint8_t status = cmd;  // start and transmission bits 0, then the command index
    if (app && cmd == 41) {
      const bool ready = idleRounds >= 0 && m_idleLeft <= 0;
      if (m_idleLeft > 0) --m_idleLeft;
      Respond(0x3F, {uint8_t(ready ? 0x80 : 0x00), 0xFF, 0x80, 0x00, 0xFF});
      return 1;
    }
    switch (cmd) {
      case 55: m_appCmd = true; Respond(status, {0, 0, 1, 0x20, 0xFF}); break;
      case 2: Respond(0x3F, std::vector<uint8_t>(16, 0x5A)); break;
      case 3: Respond(status, {rca[0], rca[1], 0x05, 0x00, 0xFF}); break;
      case 9:
        if (arg != ((uint32_t(rca[0]) << 24) | (uint32_t(rca[1]) << 16))) { Respond(0xFF); break; }
        Respond(0x3F, CsdMsbFirst());
        break;
      case 7:
      case 6: Respond(status, {0, 0, 9, 0, 0xFF}); break;
      case 24: m_pendingWrite = arg; Respond(status, {0, 0, 9, 0, 0xFF}); break;
      default: Respond(0xFF);
    }
    return 1;
  }

  int MmcData(const uint8_t* data) {
    if (m_pendingWrite < 0) return 1;
    const bool ok = !rejectData;
    if (ok) blocks[uint32_t(m_pendingWrite)] = std::vector<uint8_t>(data, data + 512);
    m_pendingWrite = -1;
    std::vector<uint8_t> rest;
    const int busy = busyForever ? 5000 : busyCycles;
    for (int i = 0; i < busy; ++i) rest.push_back(0x00);
    Respond(ok ? 0xE5 : 0xEB, rest);
    return 1;
  }

  int SdData(const uint8_t* frame) {
    if (m_pendingWrite < 0 || frame[0] != 0xF0) return 1;
    const uint8_t* data = frame + 1;
    bool crcOk = true;
    for (int line = 0; line < 4; ++line) {
      uint16_t sent = 0;
      for (int j = 0; j < 16; ++j) {
        const uint8_t byte = frame[513 + j / 2];
        const uint8_t nibble = (j % 2 == 0) ? uint8_t(byte >> 4) : uint8_t(byte & 0xF);
        sent = uint16_t((sent << 1) | ((nibble >> line) & 1));
      }
      crcOk &= sent == CCamPort::SdLineCrc16(data, 512, line);
    }
    const bool ok = crcOk && !rejectData;
    if (ok) blocks[uint32_t(m_pendingWrite)] = std::vector<uint8_t>(data, data + 512);
    m_pendingWrite = -1;
    m_lineSeq = {1, 1, 0};
    const std::vector<uint8_t> status = ok ? std::vector<uint8_t>{0, 1, 0} : std::vector<uint8_t>{1, 0, 1};
    m_lineSeq.insert(m_lineSeq.end(), status.begin(), status.end());
    for (int i = 0; i < busyCycles; ++i) m_lineSeq.push_back(0);
    if (!busyForever) m_lineSeq.push_back(1);
    m_line = -1;
    return 1;
  }
};

}  // namespace cardemu
