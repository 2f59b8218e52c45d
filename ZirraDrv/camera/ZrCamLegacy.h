// Helpers of the older camera families' register, DAC, flash and ADC-memory code that are
// shared between its source files (ZrCameraTiming.cpp, ZrCameraDacOld.cpp,
// ZrCameraFlashOld.cpp) and reachable from tests.
//
// The flash of the older families is a chain of entries of 512-byte blocks starting at byte
// 8192 (see FlashChain below). Its walk and layout are written once over a block device
// interface, so the camera operations run it over the port and tests over a byte array.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZirraDrv.h"

class CKvnCamera;

// ---------------------------------------------------------------------------
// Registers of the older families (ZrCameraTiming.cpp)
// ---------------------------------------------------------------------------

// The exposure counter around an ADC-memory transfer (types 1, 3, 4, 5; others nothing):
// transfer 1 before it (counter = programmed period - 100, memory counters parked, pulse on
// the control word, 10 ms pause), 0 after it (the counter of the programmed exposure).
void WriteExposureRegister(CKvnCamera& cam, int transfer);
// The twelve Jc registers 0x54-0x5F of type 8 with a model option word; always 0.
ZR_ERROR CameraSetJcRegisters(CKvnCamera& cam);
// The five timing words of types 4 and 8 (others all 0) into cam.m_anTimingRegs.
void LoadTimingRegs(CKvnCamera& cam);

// Jc register values, registers 0x54 to 0x5F in order.
extern const uint8_t g_abJcRegisters[12];

// ---------------------------------------------------------------------------
// DAC checks (ZrCameraDacOld.cpp)
// ---------------------------------------------------------------------------

// Period-ratio tables of the Pb and Kb checks (0 ends the threshold lists).
extern const uint32_t g_anVrefPb[5];     // per mille by Pb zone 0-4
extern const uint32_t g_anTblPerKb[14];  // old design: thresholds of period/read-out x 10
extern const uint32_t g_anTblVrfKb[14];  // old design: per mille
extern const uint32_t g_anTblPerKbx[13]; // new design: thresholds of period/read-out x 100
extern const uint32_t g_anTblVrfKbx[13]; // new design: percent

// Slots of CKvnCamera::m_anLastDacWords that hold the DAC words last sent. The settings
// write fills slots 0-6 after every DAC write; slot 7 (word 0) only the checks fill.
enum LastDacSlot : unsigned {
  kLastDac2 = 1,      // word 2 (Ka, ZRce)
  kLastDac8 = 2,      // word 8 (Pb, Kb)
  kLastDac12 = 3,     // word 12 (Pc, Kc)
  kLastDacClamp = 5,  // word 6 (ZRa) or 7 (ZRb)
  kLastDac13 = 6,     // word 13 (ZRb)
  kLastDac0 = 7,      // word 0 (Pb, Kb)
};

// ---------------------------------------------------------------------------
// Flash chain of the older families (ZrCameraFlashOld.cpp)
// ---------------------------------------------------------------------------

constexpr uint32_t kFlashBlock = 512;
constexpr uint32_t kFlashChainStart = 8192;
constexpr uint32_t kFlashHeaderBlocks = 16;   // blocks 0 .. 8191
constexpr uint32_t kFlashPayloadFirst = 496;  // payload bytes in an entry's first block
constexpr uint32_t kFlashBlankRead = 5001;    // block read status that is not a failure

enum FlashKind : uint32_t {
  kFlashKindCalibration = 1,
  kFlashKindUserData = 4,
  kFlashKindHeader = 5,
};

// First 16 bytes of an entry's first block (little-endian words).
struct FlashDescriptor {
  uint32_t Kind;
  uint32_t Blocks;  // block count of the entry, the first block included
  uint32_t Length;  // payload bytes
  uint32_t Id;
};
static_assert(sizeof(FlashDescriptor) == 16, "flash descriptor is 16 bytes");
static_assert(offsetof(FlashDescriptor, Blocks) == 4 && offsetof(FlashDescriptor, Length) == 8 &&
                  offsetof(FlashDescriptor, Id) == 12,
              "flash descriptor layout");

// Record of the listing: {kind, id, block count, block size 512}.
struct FlashListRecord {
  uint32_t Kind;
  uint32_t Id;
  uint32_t Blocks;
  uint32_t BlockSize;
};
static_assert(sizeof(FlashListRecord) == 16, "flash list record is 16 bytes");

// Blocks of an entry with a payload of `bytes` bytes.
constexpr uint64_t FlashEntryBlocks(uint64_t bytes) { return (bytes + 16 + kFlashBlock - 1) / kFlashBlock; }

// One 512-byte block at a byte position; 0 success, else the port's status.
class FlashBlockDevice {
 public:
  virtual ~FlashBlockDevice() = default;
  virtual uint32_t ReadBlock(uint32_t position, uint8_t* block) = 0;
  virtual uint32_t WriteBlock(uint32_t position, const uint8_t* block) = 0;
  // The short pause between the reads of a descriptor.
  virtual void Pause() {}
  // A trace line of the chain operations (the camera writes it to its trace).
  virtual void Trace(const char* /*text*/) {}
};

// Operations on the chain. Results are driver codes: 0 done, 1 a block write failed,
// 7 a request the chain cannot hold, 10 a record could not be read, 18 not found.
//
// The walk ends at the first descriptor whose kind is not 1-5, at a descriptor with a block
// count of 0, at a step that would leave the 32-bit position range, or after
// kFlashMaxEntries entries, so a damaged chain never loops or runs off the flash.
constexpr uint32_t kFlashMaxEntries = 65536;
class FlashChain {
 public:
  explicit FlashChain(FlashBlockDevice& dev) : m_Dev(dev) {}

  uint32_t Format();
  // Present word 1 and the image length, or both 0 and 18.
  uint32_t QueryCalibration(uint32_t* present, uint32_t* length);
  uint32_t WriteBlocks(uint32_t position, uint32_t count, const uint8_t* src);
  uint32_t ReadBlocks(uint32_t position, uint32_t count, uint8_t* dst);
  uint32_t EraseUserData();
  // capacity records at most; *count receives the number written. 7 for capacity 0.
  uint32_t List(FlashListRecord* records, uint32_t capacity, uint32_t* count);
  // Stores a user-data record. An existing record of the id is replaced in place and keeps
  // its block count; one that would need more blocks than it has is refused (7), since it
  // would overwrite the entries behind it. Block write failures give 1.
  uint32_t WriteUserData(uint32_t id, uint32_t bytes, const uint8_t* data);
  // *bytes: with data null receives the stored length; else the wanted length (0 = all).
  // A block whose read fails three times gives 10 (one trace line per failed attempt).
  uint32_t ReadUserData(uint32_t id, uint32_t* bytes, uint8_t* data);

 private:
  // Descriptor read at position (read, pause, read again) / step read from the entry that
  // ends at position (read, pause, read the last block of the entry left, pause, read).
  void ReadDescriptor(uint32_t position, uint8_t* block);
  void StepRead(uint32_t position, uint8_t* block);
  // Walks from 8192 to the first descriptor that ends the chain or for which stop() holds;
  // *position and block get that descriptor; false when the walk was cut short.
  template <typename Stop>
  bool Walk(uint32_t* position, uint8_t* block, Stop stop);

  FlashBlockDevice& m_Dev;
};

FlashDescriptor FlashReadDescriptor(const uint8_t* block);
bool FlashIsChainKind(uint32_t kind);
