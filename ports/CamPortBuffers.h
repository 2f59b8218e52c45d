// Byte buffers of the binary protocol shared by the port base class's sources: a command being
// built (zeroed, its header's code and length set) and a fixed-size zeroed reply.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CamPort.h"

namespace {

inline uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A command being built: zeroed bytes of the command's total length.
class CmdBuffer {
 public:
  CmdBuffer(uint8_t code, uint16_t length) : m_bytes(std::max<uint16_t>(length, 8), 0) {
    auto* hdr = reinterpret_cast<_CMD_HDR*>(m_bytes.data());
    hdr->Code = code;
    hdr->Length = length;
  }
  void Put32(size_t offset, uint32_t v) { std::memcpy(&m_bytes[offset], &v, 4); }
  void PutBytes(size_t offset, const void* data, size_t n) {
    if (data && n) std::memcpy(&m_bytes[offset], data, n);
  }
  _CMD_HDR* Header() { return reinterpret_cast<_CMD_HDR*>(m_bytes.data()); }

 private:
  std::vector<uint8_t> m_bytes;
};

// A reply buffer of a fixed size, zeroed.
class RspBuffer {
 public:
  explicit RspBuffer(size_t size) : m_bytes(std::max<size_t>(size, 8), 0) {}
  _RSP_HDR* Header() { return reinterpret_cast<_RSP_HDR*>(m_bytes.data()); }
  int Size() const { return static_cast<int>(m_bytes.size()); }
  uint32_t Get32(size_t offset) const { return ::Get32(&m_bytes[offset]); }
  const uint8_t* At(size_t offset) const { return &m_bytes[offset]; }

 private:
  std::vector<uint8_t> m_bytes;
};

}  // namespace
