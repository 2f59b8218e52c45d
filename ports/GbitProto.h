// Wire formats of the gigabit cameras' binary protocol, shared by the P and K family ports
// and by the simulated camera of the tests: command and reply headers, the vendor record,
// image-stream datagrams (trailer, per-block check bytes), resend requests, the stream
// reassembly bookkeeping of one receive pass, and the binary discovery probe and reply.
//
// Everything on the wire is little-endian except the image-stream trailer word, which is
// big-endian; all access to wire bytes goes through the accessors below.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

static_assert(std::endian::native == std::endian::little,
              "the protocol records are laid out for a little-endian host");

namespace gbit {

// ---- byte-order accessors -------------------------------------------------------------
inline uint16_t GetLE16(const void* p, size_t off) {
  const auto* b = static_cast<const uint8_t*>(p) + off;
  return uint16_t(b[0] | (b[1] << 8));
}
inline uint32_t GetLE32(const void* p, size_t off) {
  const auto* b = static_cast<const uint8_t*>(p) + off;
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline void PutLE16(void* p, size_t off, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p) + off;
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
}
inline void PutLE32(void* p, size_t off, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p) + off;
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
  b[2] = uint8_t(v >> 16);
  b[3] = uint8_t(v >> 24);
}
inline uint32_t GetBE32(const void* p, size_t off) {
  const auto* b = static_cast<const uint8_t*>(p) + off;
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline void PutBE32(void* p, size_t off, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p) + off;
  b[0] = uint8_t(v >> 24);
  b[1] = uint8_t(v >> 16);
  b[2] = uint8_t(v >> 8);
  b[3] = uint8_t(v);
}

}  // namespace gbit

// ---- command and reply headers ----------------------------------------------------------
// The 8-byte headers are the records _CMD_HDR and _RSP_HDR of the port base class; the
// helpers here work on their bytes so that the simulated camera can share them:
//   command: 0 marker (1), 1 zero, 2 flags (| 0x08), 3 code, 4 u16 length, 6 u16 sequence
//   reply:   0 status, 1 detail (bit 1 in status replies: restarted), 3 code, 4 u16 length,
//            6 u16 sequence
namespace gbit {
constexpr size_t kHdrBytes = 8;
constexpr size_t kOffStatus = 0, kOffInfo = 1, kOffFlags = 2, kOffCode = 3, kOffLength = 4,
                 kOffSequence = 6;
}  // namespace gbit

// ---- vendor record ------------------------------------------------------------------------
// 504 bytes read with code 192 and written with code 193; only the named fields mean
// anything to the host.
struct _VENDOR_INFO {
  uint16_t wSize;            // 0: 504
  char szTag[4];             // 2: "VINF"
  uint8_t res6[2];
  uint32_t dwSerial;         // 8
  uint8_t bColor;            // 12
  uint8_t res13;
  uint16_t wSensorVariant;   // 14
  uint16_t wSensorParam2;    // 16: 0 means 4
  uint16_t wRevision;        // 18
  uint16_t wModel;           // 20: camera type code minus 1
  uint16_t wFwVersion;       // 22: 0 is read as 2
  uint16_t wTables[80];      // 24: four tables of 20 values
  uint16_t wSensorClock;     // 184: x 10000 Hz
  uint8_t res186[10];
  uint16_t wMinExposure;     // 196: x 100 ns, 0 is read as 1000
  uint8_t res198[6];
  uint8_t bIrig;             // 204
  uint8_t bGigabit;          // 205
  uint8_t res206[4];
  uint8_t bPlus;             // 210
  uint8_t res211;
  uint16_t wCtrlFw;          // 212: controller firmware version
  uint16_t wCtrlFw2;         // 214: second firmware version
  uint32_t dwMacLow;         // 216: octets 2-5
  uint32_t dwMacHigh;        // 220: octets 0-1
  uint8_t res224[92];
  uint16_t wEdrVariant;      // 316
  uint8_t res318[80];
  uint16_t wLight;           // 398
  uint8_t res400[8];
  uint16_t wSubModel;        // 408
  uint8_t res410[42];
  uint16_t wModelWord;       // 452: model word for the feature bits
  uint8_t res454[50];
};
static_assert(sizeof(_VENDOR_INFO) == 504);
static_assert(offsetof(_VENDOR_INFO, szTag) == 2 && offsetof(_VENDOR_INFO, dwSerial) == 8 &&
              offsetof(_VENDOR_INFO, bColor) == 12 && offsetof(_VENDOR_INFO, wSensorVariant) == 14 &&
              offsetof(_VENDOR_INFO, wSensorParam2) == 16 && offsetof(_VENDOR_INFO, wRevision) == 18 &&
              offsetof(_VENDOR_INFO, wModel) == 20 && offsetof(_VENDOR_INFO, wFwVersion) == 22 &&
              offsetof(_VENDOR_INFO, wTables) == 24 && offsetof(_VENDOR_INFO, wSensorClock) == 184 &&
              offsetof(_VENDOR_INFO, wMinExposure) == 196 && offsetof(_VENDOR_INFO, bIrig) == 204 &&
              offsetof(_VENDOR_INFO, bGigabit) == 205 && offsetof(_VENDOR_INFO, bPlus) == 210 &&
              offsetof(_VENDOR_INFO, wCtrlFw) == 212 && offsetof(_VENDOR_INFO, wCtrlFw2) == 214 &&
              offsetof(_VENDOR_INFO, dwMacLow) == 216 && offsetof(_VENDOR_INFO, dwMacHigh) == 220 &&
              offsetof(_VENDOR_INFO, wEdrVariant) == 316 && offsetof(_VENDOR_INFO, wLight) == 398 &&
              offsetof(_VENDOR_INFO, wSubModel) == 408 && offsetof(_VENDOR_INFO, wModelWord) == 452);

namespace gbit {

// Command codes the gigabit families build themselves (the base class builds the rest).
enum : uint8_t {
  kCmdEnumerate = 1, kCmdGetInfo = 2, kCmdSetInfo = 3, kCmdAttach = 4, kCmdDetach = 5,
  kCmdGetParameter = 6, kCmdSetParameter = 7, kCmdReadLive = 9, kCmdReadMemory = 10,
  kCmdStartGrab = 11, kCmdStopGrab = 12, kCmdTriggerPos = 13, kCmdGetStatus = 14,
  kCmdTrigger = 15, kCmdReset = 16, kCmdFlashOpen = 19, kCmdFlashWrite = 20,
  kCmdFlashRead = 21, kCmdFlashClose = 22, kCmdSetIp = 23, kCmdHwError = 24,
  kCmdAddressList = 26, kCmdSetGateway = 31, kCmdGetVendor = 192, kCmdSetVendor = 193,
  kCmdSetDac = 194, kCmdGetAdc = 195, kCmdSetAdc = 196, kCmdGetSensorRegs = 197,
  kCmdSetSensorRegs = 198, kCmdResend = 200, kCmdFlushSensor = 203, kCmdGetRegister = 204,
  kCmdSetRegister = 205, kCmdSaveConfig = 207, kCmdGetSegment = 208, kCmdFwInfo = 210,
};

constexpr uint32_t kProtocolMarker = 1;
constexpr uint8_t kTransportFlag = 0x08;
constexpr uint32_t kVendorTag = 0x464E4956;  // "VINF" read little-endian

// Zeroes len bytes of buf and writes the code and the length into its header.
inline void InitCommand(void* buf, uint8_t code, uint16_t len) {
  std::memset(buf, 0, len);
  static_cast<uint8_t*>(buf)[kOffCode] = code;
  PutLE16(buf, kOffLength, len);
}

// Stamps a command for sending: marker 1, flag 0x08, the given sequence number.
inline void StampCommand(void* cmd, uint16_t sequence) {
  auto* b = static_cast<uint8_t*>(cmd);
  b[0] = kProtocolMarker;
  b[2] |= kTransportFlag;
  PutLE16(cmd, 6, sequence);
}

// A reply answers a command when code and sequence match; it is accepted when, in addition,
// its status is 0. A reply shorter than its header never matches.
inline bool ReplyMatches(const void* cmd, const void* rsp, size_t rspLen) {
  if (rspLen < kHdrBytes) return false;
  const auto* c = static_cast<const uint8_t*>(cmd);
  const auto* r = static_cast<const uint8_t*>(rsp);
  return c[3] == r[3] && GetLE16(cmd, 6) == GetLE16(rsp, 6);
}
inline bool ReplyAccepted(const void* cmd, const void* rsp, size_t rspLen) {
  return ReplyMatches(cmd, rsp, rspLen) && static_cast<const uint8_t*>(rsp)[0] == 0;
}

// True when the vendor record carries its tag (compared without regard to case).
bool VendorTagValid(const _VENDOR_INFO& v);

// ---- image stream -------------------------------------------------------------------------
constexpr uint32_t kDefaultDatagram = 1448;  // bytes per datagram in normal mode
constexpr uint32_t kTrailerBytes = 8;
constexpr uint32_t kMaxDatagram = 65507;     // largest UDP payload over IPv4
constexpr uint32_t kMaxPackets = 29000;      // length of the expected-packet list
constexpr uint32_t kResendMax = 640;         // entries per resend command
constexpr uint32_t kResendCmdLen = 1296;
constexpr uint32_t kChkBlock = 1280;         // checksum block: 1260 data + 20 check bytes
constexpr uint32_t kChkData = 1260;
constexpr uint32_t kChkBytes = 20;
constexpr uint32_t kNormalPayload = 1440;    // frame bytes per normal datagram
constexpr uint32_t kLastPacketMark = 0x80000000u;
constexpr uint32_t kPacketNumberMask = 0x03FFFFFFu;
constexpr uint32_t kLiveDataPortBase = 1572;
constexpr uint32_t kMemDataPortBase = 1573;

// The datagram size to use for a configured value: a size that cannot carry data (8 or
// less), an unset cache word (all ones) or more than a UDP datagram holds gives 1448.
inline uint32_t EffectiveDatagramSize(uint32_t configured) {
  if (configured <= kTrailerBytes || configured > kMaxDatagram) return kDefaultDatagram;
  return configured;
}

// Number of datagrams that carry size bytes with datagrams of d bytes (d already valid).
inline uint32_t PacketCount(uint32_t size, uint32_t d) {
  const uint64_t per = d - kTrailerBytes;
  return uint32_t((uint64_t(size) + per - 1) / per);
}

// Trailer: 8 bytes after the data; the last 4 hold the packet number (bits 0-25) and, on the
// frame's last packet, binary 10 in bits 30-31. The first 4 are free for the camera's use.
inline void PutTrailer(void* t, uint32_t packet, bool last, uint32_t tag = 0) {
  PutBE32(t, 0, tag);
  PutBE32(t, 4, (packet & kPacketNumberMask) | (last ? kLastPacketMark : 0));
}
inline uint32_t TrailerWord(const void* dgram, size_t len) { return GetBE32(dgram, len - 4); }
inline uint32_t TrailerPacket(uint32_t word) { return word & kPacketNumberMask; }
inline bool TrailerIsLast(uint32_t word) { return (word >> 30) == 2; }

// Check bytes: byte j of the 20 at the end of a 1280-byte block is the low 8 bits of the sum
// of the block's bytes j, j + 20, ..., j + 1240.
bool CheckChksum(const uint8_t* block);
void FillChksum(uint8_t* block);
// Number of whole blocks checked in a frame of size bytes (one for a frame of 1280-2559).
uint32_t ChksumBlockCount(uint32_t size);
// Lists in list (capacity entries) the packets to ask for again for every block that fails
// its check, and returns the list's length.
uint32_t CheckImage(const uint8_t* buffer, uint32_t size, uint16_t* list, uint32_t capacity);

// Builds one resend command (1296 bytes) for up to 640 entries; returns its length.
uint16_t BuildResend(uint8_t* cmd, const uint16_t* entries, uint32_t n, bool last);
// Splits a missing list into resend chunk sizes: 640 each while more than 640 remain, then
// the rest (the last one flagged).
std::vector<uint32_t> ResendChunks(uint32_t n);

// One receive pass of the image stream: datagrams are fed in the order they arrive; the
// pass keeps the position in the expected list and collects the numbers that were skipped.
class CStreamPass {
 public:
  enum Result : uint32_t { kInOrder = 0, kNothing = 3, kOutOfOrder = 2001 };

  // buffer/size: the frame; d: datagram size; expected/count: the packets this pass waits for.
  CStreamPass(uint8_t* buffer, uint32_t size, uint32_t d, const uint16_t* expected, uint32_t count);

  // Takes one datagram; returns true when the pass has ended.
  bool OnDatagram(const uint8_t* dgram, uint32_t len);
  // The wait for the next datagram timed out; the pass ends.
  void OnTimeout();

  // How a pass ended: the stream reached its end (the last packet, or as many datagrams as
  // expected), a packet came that the list does not hold further on (the camera may still be
  // sending), or the wait for the next datagram ran out.
  enum End : uint8_t { kOpen, kStreamEnd, kUnexpected, kTimedOut };

  bool Ended() const { return ended_; }
  End EndedBy() const { return end_; }
  uint32_t Received() const { return received_; }
  uint32_t Position() const { return pos_; }
  uint32_t LastTrailer() const { return lastTrailer_; }
  bool Late() const { return received_ > 0; }
  // Result of the ended pass: kInOrder, kOutOfOrder (Missing() lists what to ask for again)
  // or kNothing. dropTrailingZero: a list of more than one number that ends with 0 loses
  // that 0 (the P family's rule); otherwise the list stays as collected.
  Result Finish(bool dropTrailingZero = true);
  const std::vector<uint16_t>& Missing() const { return missing_; }

 private:
  uint8_t* buffer_;
  uint32_t size_;
  uint32_t payload_;
  const uint16_t* expected_;
  uint32_t count_;
  uint32_t pos_ = 0;
  uint32_t received_ = 0;
  uint32_t lastTrailer_ = 0;
  bool outOfOrder_ = false;
  bool ended_ = false;
  End end_ = kOpen;
  std::vector<uint16_t> missing_;
};

// The quiet time that ends a wait on the stream, derived from its pace (the mean spacing of
// its datagrams, 0 when not known yet): factor spacings, at least floorUs, at most capUs; an
// unknown pace waits the whole capUs.
inline uint32_t QuietGapUs(uint64_t paceNs, uint32_t factor, uint32_t floorUs, uint32_t capUs) {
  if (paceNs == 0) return capUs;
  const uint64_t us = paceNs * factor / 1000;
  if (us < floorUs) return floorUs < capUs ? floorUs : capUs;
  return us < capUs ? uint32_t(us) : capUs;
}

// ---- binary discovery ---------------------------------------------------------------------
// The probe is a bare command header: 01 00 08 01 08 00 00 00.
void BuildEnumProbe(uint8_t probe[8]);

// Reply fields (reply offsets). A reply shorter than kEnumReplyMin is not read.
enum : uint32_t {
  kEnumRspType = 8, kEnumRspColor = 12, kEnumRspSerial = 16, kEnumRspCtrlFw = 20,
  kEnumRspCtrlFw2 = 24, kEnumRspSubModel = 28, kEnumRspRevision = 32, kEnumRspMacHigh = 36,
  kEnumRspMacLow = 40, kEnumRspMask = 48, kEnumReplyMin = 52,
};

struct EnumReply {
  uint32_t type, color, serial, ctrlFw, ctrlFw2, subModel, revision, macHigh, macLow, mask;
};

// Camera types a discovery mode accepts: mode 0 the K family, mode 1 the P family.
bool EnumModeAcceptsType(int mode, uint32_t type);
// Remaps a camera type by its sub-model (the variants that report a base type).
void RemapTypeBySubModel(uint32_t& type, uint32_t& subModel);
// Parses a binary discovery reply; false for one that is too short, refused (status not 0)
// or of a type the mode does not accept.
bool ParseEnumReply(const uint8_t* d, size_t len, int mode, EnumReply& out);

}  // namespace gbit
