// Shared pieces of the interface sweep: buffers that end at a guard page, the recordings of
// every family the sweep opens, calibration files with chosen damage, and the camera of the
// scriptable test plug-in.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "RawGen.h"
#include "ZirraDrv.h"

namespace sweep {

// A buffer of exactly n bytes whose last byte is followed by an inaccessible page, so that any
// write or read past its end stops the process at once.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t n) : m_n(n) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t dataPages = (n + page - 1) / page;
    m_total = (dataPages + 1) * page;
    void* base = mmap(nullptr, m_total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    m_base = static_cast<uint8_t*>(base);
    mprotect(m_base + dataPages * page, page, PROT_NONE);
    m_p = m_base + dataPages * page - n;
    std::memset(m_p, 0xA5, n);
  }
  ~GuardedBuffer() {
    if (m_base) munmap(m_base, m_total);
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  uint8_t* data() const { return m_p; }
  size_t size() const { return m_n; }
  bool ok() const { return m_base != nullptr; }

 private:
  uint8_t* m_base = nullptr;
  uint8_t* m_p = nullptr;
  size_t m_n = 0, m_total = 0;
};

// One recording of the sweep.
struct RecordingKind {
  const char* name;
  uint32_t type;
  uint32_t newDesign;
  uint32_t depth;
  bool colour;
  bool ownCal;  // the recording carries its own calibration file
};

// New design of every class the generator makes, mono and colour, 8/10/12-bit, old-design
// compressed P recordings, with and without their own calibration file.
inline const std::vector<RecordingKind>& Kinds() {
  static const std::vector<RecordingKind> k = {
      {"KaNewMono8Cal", 9, 1, 8, false, true},     {"KaNewColour10", 18, 1, 10, true, false},
      {"KbNewMono10Cal", 10, 1, 10, false, true},  {"PcNewMono12", 11, 1, 12, false, false},
      {"PCompMono8", 19, 0, 8, false, false},      {"PCompColour10Cal", 20, 0, 10, true, true},
      {"KdNewMono12", 21, 1, 12, false, false},    {"KeNewColour8Cal", 22, 1, 8, true, true},
      {"KfNewMono12", 24, 1, 12, false, false},    {"PcNewColour12", 29, 1, 12, true, false},
      {"PNewMono10Cal", 28, 1, 10, false, true},   {"KfNewColour8", 32, 1, 8, true, false},
  };
  return k;
}

inline uint32_t SerialOf(size_t kindIndex) { return 21000000u + uint32_t(kindIndex) * 7u; }

// The folder of the recording of kind i, written on first use below root.
inline std::string RecordingFolder(const std::string& root, size_t i) {
  const RecordingKind& k = Kinds()[i];
  const std::string folder = root + "/rec/" + k.name;
  static std::vector<bool> written(Kinds().size(), false);
  if (!written[i]) {
    rawgen::Recipe r;
    r.folder = folder;
    r.cameraType = k.type;
    r.newDesign = k.newDesign;
    r.depth = k.depth;
    r.colour = k.colour;
    r.width = 64;
    r.height = 16;
    r.frameCount = 4;
    r.writeCal = k.ownCal;
    r.serial = SerialOf(i);
    r.seed = uint32_t(i) + 3;
    if (!rawgen::Write(r, nullptr)) return std::string();
    written[i] = true;
  }
  return folder;
}

// Calibration files in the Documents folder, intact or damaged in one way each.
enum class CalDamage { None, Valid, Truncated, ShorterThanHeader, SectionPastEnd, CountAllOnes };
inline const char* Name(CalDamage d) {
  switch (d) {
    case CalDamage::None: return "no file";
    case CalDamage::Valid: return "valid";
    case CalDamage::Truncated: return "truncated";
    case CalDamage::ShorterThanHeader: return "shorter than its header";
    case CalDamage::SectionPastEnd: return "section longer than the file";
    case CalDamage::CountAllOnes: return "section count 0xFFFFFFFF";
  }
  return "?";
}

}  // namespace sweep
