// Flash, user data and ADC-offset memory of the older camera families.
//
// The flash (cameras with the Gigabit Ethernet board only) holds a marker block at 0, a
// header area up to 8191 and, from 8192, a chain of entries of 512-byte blocks: the
// calibration image (kind 1) first, then user-data records (kind 4). FlashChain walks and
// edits that chain over a block device; the camera operations run it over the port, between
// the port lock and an open flash access. The ADC-offset memory holds one offset per sensor
// column; the camera object caches a set per gain and timing case and loads them from here.
// The K and P families keep their flash in another layout (FlashMemoryOperationK and the
// user-data functions of the camera storage).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "PixelHelpers.h"
#include "Rates.h"
#include "WPort.h"
#include "WTrace.h"
#include "ZrCamLegacy.h"
#include "ZrCamera.h"
#include "libzros.h"

namespace {

constexpr uint32_t kLockMs = 10000;
constexpr uint32_t kWaitTimedOut = 3;
constexpr uint32_t kOpenAttempts = 5;
constexpr uint32_t kReadAttempts = 3;
// An exclusive end: a range may finish exactly here, since its last byte still has a 32-bit
// position.
constexpr uint64_t kPositionLimit = uint64_t{1} << 32;

bool In(uint32_t t, uint32_t lo, uint32_t hi) { return t >= lo && t <= hi; }
bool KFamily(uint32_t t) { return In(t, 9, 11) || In(t, 18, 32); }

// Separates a port that stayed in use for the whole wait, where trying again makes sense, from a
// lock that failed otherwise.
ZR_ERROR LockFailure(const CKvnCamera::PortLock& lock) {
  return lock.WaitStatus() == kWaitTimedOut ? ZR_ERROR_BUSY : ZR_ERROR_HARDWARE;
}

// Assembled byte by byte, lowest first, so the stored format depends neither on the host's byte
// order nor on alignment.
uint32_t Get32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void MarkerBlock(uint8_t* block) {
  // Everything behind the seven letters is zero, including the byte after them.
  std::memset(block, 0, kFlashBlock);
  std::memcpy(block, "KVNFLSH", 7);
}

// The camera's flash through its port.
class PortFlash : public FlashBlockDevice {
 public:
  // Needs an existing port, a held port lock and an open flash access; WithFlash provides all
  // three before it creates one.
  explicit PortFlash(CKvnCamera& cam) : m_Cam(cam) {}
  uint32_t ReadBlock(uint32_t position, uint8_t* block) override {
    return m_Cam.m_pPort->ReadFlashMemoryBlocks(position, 1, block);
  }
  uint32_t WriteBlock(uint32_t position, const uint8_t* block) override {
    return m_Cam.m_pPort->WriteFlashMemoryBlocks(position, 1, const_cast<uint8_t*>(block));
  }
  void Pause() override { OS_ThreadSleep(1); }
  void Trace(const char* text) override { CWTrace::Trace(m_Cam.CameraId(), 1, "%s", text); }

 private:
  CKvnCamera& m_Cam;
};

// Bytes of one cached ADC-offset set.
uint32_t AdcSetBytes(const CKvnCamera& c) { return c.m_CameraFile.SensorWidth * (c.Type() == 2 ? 2u : 1u); }

}  // namespace

// ---------------------------------------------------------------------------
// The entry chain
// ---------------------------------------------------------------------------

FlashDescriptor FlashReadDescriptor(const uint8_t* block) {
  // The stored order is kind, block count, length in bytes, id. WriteUserData puts the same four
  // words at offsets 0, 4, 8 and 12, so both places must change together.
  return {Get32(block), Get32(block + 4), Get32(block + 8), Get32(block + 12)};
}

// Any other first word, such as the zero of a cleared block, marks the end of the chain.
bool FlashIsChainKind(uint32_t kind) { return kind >= 1 && kind <= 5; }

void FlashChain::ReadDescriptor(uint32_t position, uint8_t* block) {
  std::memset(block, 0, kFlashBlock);
  m_Dev.ReadBlock(position, block);
  m_Dev.Pause();
  // The second read counts; a failed read leaves a blank descriptor, which ends the chain.
  std::memset(block, 0, kFlashBlock);
  m_Dev.ReadBlock(position, block);
}

// Reads the target, the block before it and the target again; the last read is the one that
// counts. Going one block back cannot underflow, because callers pass positions at least one block
// behind the chain start.
void FlashChain::StepRead(uint32_t position, uint8_t* block) {
  std::memset(block, 0, kFlashBlock);
  m_Dev.ReadBlock(position, block);
  m_Dev.Pause();
  m_Dev.ReadBlock(position - kFlashBlock, block);
  m_Dev.Pause();
  std::memset(block, 0, kFlashBlock);
  m_Dev.ReadBlock(position, block);
}

template <typename Stop>
bool FlashChain::Walk(uint32_t* position, uint8_t* block, Stop stop) {
  // Ends with true either at the entry that stop accepts or at the first block that is no entry,
  // so true does not mean found. Callers look at the descriptor left in block; at the chain end,
  // position is the place for a new entry.
  uint32_t p = kFlashChainStart;
  ReadDescriptor(p, block);
  for (uint32_t entries = 0;; ++entries) {
    const FlashDescriptor d = FlashReadDescriptor(block);
    *position = p;
    if (!FlashIsChainKind(d.Kind) || stop(d)) return true;
    const uint64_t next = uint64_t{p} + uint64_t{d.Blocks} * kFlashBlock;
    // A block count of zero would keep the walk on the same entry forever, and the entry limit
    // ends chains that are too long to be real. The next descriptor also needs a whole block below
    // the position limit.
    if (d.Blocks == 0 || next + kFlashBlock > kPositionLimit || entries + 1 >= kFlashMaxEntries) return false;
    p = static_cast<uint32_t>(next);
    StepRead(p, block);
  }
}

uint32_t FlashChain::Format() {
  uint8_t block[kFlashBlock];
  MarkerBlock(block);
  m_Dev.WriteBlock(0, block);
  // A zero block at the chain start ends the chain at once. Old entries behind it keep their bytes
  // but are no longer reached, the calibration image included.
  std::memset(block, 0, sizeof block);
  return m_Dev.WriteBlock(kFlashChainStart, block) != 0 ? 1 : 0;
}

uint32_t FlashChain::QueryCalibration(uint32_t* present, uint32_t* length) {
  uint8_t block[kFlashBlock];
  // Looking at the first entry is enough, as a calibration image has its place at the start of the
  // chain.
  ReadDescriptor(kFlashChainStart, block);
  const FlashDescriptor d = FlashReadDescriptor(block);
  if (d.Kind == kFlashKindCalibration) {
    *present = 1;
    *length = d.Length;
    return ZR_ERROR_NONE;
  }
  *present = *length = 0;
  return ZR_ERROR_NO_DATA;
}

// A failed block does not stop the loop: the remaining blocks are still written and the result is
// 1. The positions are 32-bit sums, so the caller must check the range first, as
// FlashMemoryOperation does.
uint32_t FlashChain::WriteBlocks(uint32_t position, uint32_t count, const uint8_t* src) {
  uint32_t result = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (m_Dev.WriteBlock(position + i * kFlashBlock, src + size_t{i} * kFlashBlock) != 0) result = 1;
  return result;
}

uint32_t FlashChain::ReadBlocks(uint32_t position, uint32_t count, uint8_t* dst) {
  uint32_t result = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t r = m_Dev.ReadBlock(position + i * kFlashBlock, dst + size_t{i} * kFlashBlock);
    // A blank read is a valid answer for flash that holds no data, so it does not count as an
    // error.
    if (r != 0 && r != kFlashBlankRead) result = 1;
  }
  return result;
}

uint32_t FlashChain::EraseUserData() {
  uint8_t block[kFlashBlock];
  MarkerBlock(block);
  m_Dev.WriteBlock(0, block);
  uint32_t result = 0;
  uint32_t e = kFlashChainStart;
  ReadDescriptor(e, block);
  const uint8_t zero[kFlashBlock] = {};
  for (uint32_t entries = 0; entries < kFlashMaxEntries; ++entries) {
    const FlashDescriptor d = FlashReadDescriptor(block);
    if (!FlashIsChainKind(d.Kind)) break;
    // Zeroing the first block is enough to remove an entry from the chain. The descriptor was
    // copied to d beforehand, so the step to the next entry still works after its block is gone.
    if (d.Kind != kFlashKindCalibration && m_Dev.WriteBlock(e, zero) != 0) result = 1;
    const uint64_t next = uint64_t{e} + uint64_t{d.Blocks} * kFlashBlock;
    if (d.Blocks == 0 || next + kFlashBlock > kPositionLimit) break;
    e = static_cast<uint32_t>(next);
    ReadDescriptor(e, block);
  }
  return result;
}

// The first record stands for the header area, which has no descriptor of its own. When the
// capacity runs out the list simply ends there, so a count equal to the capacity can mean that
// more entries exist.
uint32_t FlashChain::List(FlashListRecord* records, uint32_t capacity, uint32_t* count) {
  if (!records || !count || capacity == 0) return ZR_ERROR_ARGUMENT;
  records[0] = {kFlashKindHeader, 0, kFlashHeaderBlocks, kFlashBlock};
  uint32_t n = 1;
  uint8_t block[kFlashBlock];
  uint32_t e = kFlashChainStart;
  ReadDescriptor(e, block);
  FlashDescriptor d = FlashReadDescriptor(block);
  // The capacity bounds this loop, so it ends even for a chain that leads nowhere.
  while (FlashIsChainKind(d.Kind) && n < capacity) {
    records[n++] = {d.Kind, d.Id, d.Blocks, kFlashBlock};
    const uint64_t next = uint64_t{e} + uint64_t{d.Blocks} * kFlashBlock;
    if (d.Blocks == 0 || next + kFlashBlock > kPositionLimit || n >= capacity) break;
    e = static_cast<uint32_t>(next);
    StepRead(e, block);
    d = FlashReadDescriptor(block);
  }
  *count = n;
  return ZR_ERROR_NONE;
}

// Replaces the record with this id or, if there is none, appends at the end of the chain. Both
// places come from the same walk, and the descriptor in block tells which one it is.
uint32_t FlashChain::WriteUserData(uint32_t id, uint32_t bytes, const uint8_t* data) {
  if (!data && bytes) return ZR_ERROR_ARGUMENT;
  uint8_t block[kFlashBlock];
  uint32_t e = 0;
  if (!Walk(&e, block, [&](const FlashDescriptor& d) { return d.Kind == kFlashKindUserData && d.Id == id; }))
    return ZR_ERROR_HARDWARE;  // a damaged chain: no place is safe to write
  const FlashDescriptor old = FlashReadDescriptor(block);
  const uint64_t need = FlashEntryBlocks(bytes);
  uint64_t blocks = need;
  if (old.Kind == kFlashKindUserData && old.Id == id) {
    // Replaced in place: it may not grow into the entries behind it, and it keeps its old
    // block count so the chain still steps over the whole old entry.
    if (need > old.Blocks) return ZR_ERROR_ARGUMENT;
    blocks = old.Blocks;
  }
  if (uint64_t{e} + blocks * kFlashBlock > kPositionLimit) return ZR_ERROR_ARGUMENT;

  uint32_t result = 0;
  std::memset(block, 0, sizeof block);
  Put32(block, kFlashKindUserData);
  // The block count steers the walk and the byte count gives the data length, so a short record in
  // a larger old entry stays readable.
  Put32(block + 4, static_cast<uint32_t>(blocks));
  Put32(block + 8, bytes);
  Put32(block + 12, id);
  // The first block carries the 16-byte descriptor before its data; the following blocks are data
  // throughout.
  const uint32_t firstPart = std::min(bytes, kFlashPayloadFirst);
  if (firstPart) std::memcpy(block + 16, data, firstPart);
  if (m_Dev.WriteBlock(e, block) != 0) result = 1;
  uint32_t done = firstPart;
  // Stops when the data is used up. Spare blocks of a larger replaced entry keep their old
  // content, which the stored length excludes.
  for (uint64_t i = 1; done < bytes; ++i) {
    const uint32_t n = std::min(bytes - done, kFlashBlock);
    // Cleared each time so that a short last block is padded with zeros instead of the previous
    // block's data.
    std::memset(block, 0, sizeof block);
    std::memcpy(block, data + done, n);
    if (m_Dev.WriteBlock(static_cast<uint32_t>(e + i * kFlashBlock), block) != 0) result = 1;
    done += n;
  }
  return result;
}

// On entry *bytes is the buffer size. Without a buffer the call only reports the record's length;
// with a size of 0 the whole record is copied, so the buffer must then be large enough for it.
uint32_t FlashChain::ReadUserData(uint32_t id, uint32_t* bytes, uint8_t* data) {
  if (!bytes) return ZR_ERROR_ARGUMENT;
  uint8_t block[kFlashBlock];
  uint32_t e = 0;
  // The result of the walk is not needed: the descriptor test below covers a record that was
  // found, a chain end and a walk cut short.
  Walk(&e, block, [&](const FlashDescriptor& d) { return d.Kind == kFlashKindUserData && d.Id == id; });
  const FlashDescriptor d = FlashReadDescriptor(block);
  if (d.Kind != kFlashKindUserData || d.Id != id) return ZR_ERROR_NO_DATA;
  // A record whose length does not fit its blocks (or the position range) cannot be read.
  if (d.Blocks == 0 || FlashEntryBlocks(d.Length) > d.Blocks ||
      uint64_t{e} + uint64_t{d.Blocks} * kFlashBlock > kPositionLimit)
    return ZR_ERROR_HARDWARE;
  if (!data) {
    *bytes = d.Length;
    return ZR_ERROR_NONE;
  }
  uint32_t n = *bytes;
  if (n == 0) {
    n = d.Length;
    *bytes = d.Length;
  } else if (n >= d.Length) {
    n = d.Length;
  }
  uint32_t done = std::min(n, kFlashPayloadFirst);
  std::memcpy(data, block + 16, done);
  // Runs over all blocks of the entry. Once n bytes are copied, k is 0 and nothing more is stored,
  // but a later block that cannot be read still fails the call.
  for (uint32_t i = 1; i < d.Blocks; ++i) {
    const uint32_t p = e + i * kFlashBlock;
    bool good = false;
    for (uint32_t attempt = 1; attempt <= kReadAttempts && !good; ++attempt) {
      // Each attempt starts from zeros, so nothing of a failed attempt gets into the data.
      std::memset(block, 0, sizeof block);
      const uint32_t r = m_Dev.ReadBlock(p, block);
      good = r == 0 || r == kFlashBlankRead;
      if (!good) {
        char text[96];
        std::snprintf(text, sizeof text, "ERR: ReadFlashMemoryBlock (Address:%d Attempt %d)", static_cast<int>(p),
                      static_cast<int>(attempt));
        m_Dev.Trace(text);
      }
    }
    if (!good) return ZR_ERROR_HARDWARE;
    const uint32_t k = std::min(n - done, kFlashBlock);
    std::memcpy(data + done, block, k);
    done += k;
  }
  return ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Flash operations of the camera
// ---------------------------------------------------------------------------

int CKvnCamera::OpenFlashMemory() {
  // Returns 1 for success and 0 for failure, unlike the port calls. Types 12 to 17 report success
  // without any access; WithFlash turns those types away before it gets here.
  const uint32_t type = Type();
  if (In(type, 12, 17)) return 1;
  if (KFamily(type) || !m_pPort) return 0;
  const uint32_t command = CfwVersion() > 41 ? 1 : 0;
  for (uint32_t attempt = 0; attempt < kOpenAttempts; ++attempt) {
    // Set anew for each attempt because the port call receives its address and may change it.
    uint32_t param = type == 4 ? 0 : 1;
    if (m_pPort->OpenFlashMemory(command, &param) == 0) return 1;
    OS_ThreadSleep(1);
  }
  return 0;
}

namespace {

// Port lock, open flash access, the operation, close and unlock.
template <typename Op>
ZR_ERROR WithFlash(CKvnCamera& cam, Op op) {
  const uint32_t type = cam.Type();
  if (!cam.GigaEthernet() || In(type, 12, 17)) return ZR_ERROR_NOT_SUPPORTED;
  if (!cam.m_pPort) return ZR_ERROR_HARDWARE;
  // The lock is released when the function returns, which is after the flash access is closed; the
  // early returns below release it too.
  CKvnCamera::PortLock lock(cam, kLockMs);
  if (!lock.Held()) return LockFailure(lock);
  if (!cam.OpenFlashMemory()) return ZR_ERROR_HARDWARE;
  PortFlash dev(cam);
  FlashChain chain(dev);
  const uint32_t r = op(chain);
  cam.m_pPort->CloseFlashMemory();
  return static_cast<ZR_ERROR>(r);
}

}  // namespace

// The meaning of a, count and b depends on op. For 2 and 3 they are position, block count and
// buffer; for 1 and 5, a and count are both pointers; 0 and 4 use none of them. The value argument
// matters to the K layout alone.
ZR_ERROR CKvnCamera::FlashMemoryOperation(uint32_t op, uintptr_t a, uintptr_t count, uintptr_t b, uint32_t value) {
  if (KFamily(Type())) return FlashMemoryOperationK(op, a, count, b, value);
  // Arguments that the operation would follow.
  switch (op) {
    case 1:
    case 5:
      if (!a || !count) return ZR_ERROR_ARGUMENT;
      break;
    case 2:
    case 3:
      // Zero blocks need no buffer. Otherwise the range may just reach the position limit: from
      // 8192, at most 8388592 blocks fit.
      if (count > 0 && (!b || a + uint64_t{count} * kFlashBlock > kPositionLimit)) return ZR_ERROR_ARGUMENT;
      break;
    default:
      break;
  }
  return WithFlash(*this, [&](FlashChain& chain) -> uint32_t {
    switch (op) {
      case 0: return chain.Format();
      case 1: return chain.QueryCalibration(reinterpret_cast<uint32_t*>(a), reinterpret_cast<uint32_t*>(count));
      case 2:
        return chain.WriteBlocks(static_cast<uint32_t>(a), static_cast<uint32_t>(count),
                                 reinterpret_cast<const uint8_t*>(b));
      case 3:
        return chain.ReadBlocks(static_cast<uint32_t>(a), static_cast<uint32_t>(count), reinterpret_cast<uint8_t*>(b));
      case 4: return chain.EraseUserData();
      case 5: {
        uint32_t* words = reinterpret_cast<uint32_t*>(count);
        // The word is read as the capacity before List stores the number of records in it.
        return chain.List(reinterpret_cast<FlashListRecord*>(a), *words, words);
      }
      default: return ZR_ERROR_NONE;
    }
  });
}

// The area is used by the K layout alone; here a record is identified by its id.
ZR_ERROR CKvnCamera::WriteUserDataToFlash(uint32_t area, uint32_t id, uint32_t bytes, void* data) {
  if (KFamily(Type())) return WriteUserDataToFlashK(area, id, bytes, data);
  if (!data && bytes) return ZR_ERROR_ARGUMENT;
  return WithFlash(*this, [&](FlashChain& chain) {
    return chain.WriteUserData(id, bytes, static_cast<const uint8_t*>(data));
  });
}

ZR_ERROR CKvnCamera::ReadUserDataFromFlash(uint32_t area, uint32_t id, uint32_t* bytes, void* data) {
  if (KFamily(Type())) return ReadUserDataFromFlashK(area, id, bytes, data);
  if (!bytes) return ZR_ERROR_ARGUMENT;
  return WithFlash(*this, [&](FlashChain& chain) { return chain.ReadUserData(id, bytes, static_cast<uint8_t*>(data)); });
}

// ---------------------------------------------------------------------------
// ADC-offset memory
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::ReadWriteADCMemory(int write, void* data, uint32_t bytes, int index) {
  const uint32_t type = Type(), sub = SubModel();
  if (In(type, 12, 17)) return ZR_ERROR_NOT_SUPPORTED;
  if (index == -1 && m_bNoADCOffsets) return ZR_ERROR_NONE;
  if (!data && bytes) return ZR_ERROR_ARGUMENT;
  uint8_t* buffer = static_cast<uint8_t*>(data);
  // An all-zero set is never sent.
  if (write && index == -1 && Checksum(buffer, bytes) == 0) return ZR_ERROR_NONE;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  // This type is written directly, without the exposure register and without reading back.
  if (type == 21 && write) return m_pPort->WriteADCMemory(buffer, bytes) != 0 ? ZR_ERROR_HARDWARE : ZR_ERROR_NONE;
  const bool adcType = type == 2 || type == 3 || type == 6 || (type == 9 && (sub == 0 || sub == 3)) ||
                       ((type == 18 || type == 27) && sub <= 2);
  // Models that keep no offsets here report success with nothing transferred.
  if ((NewDesign() && !m_bHostCal) || CfwVersion() <= 20 || !adcType) return ZR_ERROR_NONE;

  // The cached set of a case at the current gain.
  uint8_t* cached = nullptr;
  if (index >= 0) {
    const uint32_t k = type == 2 ? 3 : 2, gain = Active()->Gain;
    // Type 2 has three timing cases per gain, the others two. Gain 2 and index 1 give slot 7 for
    // type 2 and slot 5 otherwise, the same numbering the DAC checks use when they load a set.
    const uint32_t slot = static_cast<uint32_t>(index) + k * gain;
    const uint32_t sets = std::min<uint32_t>(ADCOffsetsNr(type), sizeof m_apADCOffset / sizeof m_apADCOffset[0]);
    if (static_cast<uint32_t>(index) >= k || gain > 3 || slot >= sets || !m_apADCOffset[slot] ||
        bytes > AdcSetBytes(*this) || !buffer)
      return ZR_ERROR_ARGUMENT;
    cached = m_apADCOffset[slot];
  }

  uint32_t r = 0;
  bool verified = true;
  if (write) {
    // Set to 1 for the duration of the memory access and back to 0 at the end, so no return may be
    // added between the two.
    WriteExposureRegister(*this, 1);
    if (cached) std::memcpy(cached, buffer, bytes);
    r = m_pPort->WriteADCMemory(buffer, bytes);
    if (LinkType() == 0) {
      std::vector<uint8_t> scratch(bytes);
      verified = false;
      // Each round reads the memory back and compares it; after a mismatch the set is written
      // again before the next round.
      for (uint32_t attempt = 1; attempt <= kReadAttempts; ++attempt) {
        r = m_pPort->ReadADCMemory(scratch.data(), bytes);
        // Traced on each attempt, successful ones included; a value of 0 means that the read
        // worked.
        CWTrace::Trace(CameraId(), 1, "ERR: WriteADCMemory (Attempt %d) = %d", static_cast<int>(attempt),
                       static_cast<int>(r));
        if (r == 0 && std::equal(scratch.begin(), scratch.end(), buffer)) {
          verified = true;
          break;
        }
        r = m_pPort->WriteADCMemory(buffer, bytes);
      }
    }
  } else {
    if (LinkType() == 1 && type != 18 && type != 27) return ZR_ERROR_NONE;
    if (cached) {
      std::memcpy(buffer, cached, bytes);
      return ZR_ERROR_NONE;
    }
    WriteExposureRegister(*this, 1);
    std::vector<uint8_t> scratch(bytes);
    // This first read only serves as a comparison. The data is accepted once two reads in a row
    // agree, so it takes at least two reads and at most four.
    r = m_pPort->ReadADCMemory(scratch.data(), bytes);
    verified = false;
    for (uint32_t attempt = 1; attempt <= kReadAttempts; ++attempt) {
      r = m_pPort->ReadADCMemory(buffer, bytes);
      CWTrace::Trace(CameraId(), 1, "ERR: ReadADCMemory (Attempt %d) = %d", static_cast<int>(attempt),
                     static_cast<int>(r));
      if (r == 0 && std::equal(scratch.begin(), scratch.end(), buffer)) {
        verified = true;
        break;
      }
      // The newest read becomes the one to compare with, so a single bad first read does not spoil
      // all attempts.
      if (bytes) std::memcpy(scratch.data(), buffer, bytes);
    }
  }
  WriteExposureRegister(*this, 0);
  // Memory that never read back the same is reported as a failure.
  return (r != 0 || !verified) ? ZR_ERROR_HARDWARE : ZR_ERROR_NONE;
}

// Brings the cached sets back to what the camera holds after a reset: set 0 is read from it and
// copied to the other sets.
ZR_ERROR CKvnCamera::ResetADCMemory() {
  const uint32_t sets = std::min<uint32_t>(ADCOffsetsNr(Type()), sizeof m_apADCOffset / sizeof m_apADCOffset[0]);
  Reset();
  OS_ThreadSleep(100);
  if (sets > 0 && m_apADCOffset[0]) {
    const uint32_t bytes = AdcSetBytes(*this);
    // Index -1 is essential, because index 0 would be answered from the cache and never reach the
    // camera.
    ReadWriteADCMemory(0, m_apADCOffset[0], bytes, -1);
    for (uint32_t i = 1; i < sets; ++i)
      if (m_apADCOffset[i]) std::memcpy(m_apADCOffset[i], m_apADCOffset[0], bytes);
  }
  return ZR_ERROR_NONE;
}
