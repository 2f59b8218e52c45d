// Gigabit protocol helpers: vendor tag, block check bytes, resend requests, the bookkeeping
// of one image-stream receive pass, and the binary discovery reply.
#include "GbitProto.h"

#include <algorithm>
#include <cctype>

namespace gbit {

// Compares exactly four characters because the tag has no terminator; "vinf" passes too.
bool VendorTagValid(const _VENDOR_INFO& v) {
  static const char kTag[4] = {'V', 'I', 'N', 'F'};
  for (int i = 0; i < 4; ++i)
    if (std::toupper(static_cast<unsigned char>(v.szTag[i])) != kTag[i]) return false;
  return true;
}

namespace {

// The 20 sums of a block's data bytes j, j + 20, ... in 8 bits, in one pass over the block.
// The block is added up in runs of four sums' width (80 bytes, whole vector registers), whose
// lanes are folded onto the 20 sums at the end; sums modulo 256 do not depend on the order.
void BlockSums(const uint8_t* block, uint8_t sums[kChkBytes]) {
  constexpr uint32_t kRun = 4 * kChkBytes;
  // 1260 / 80 gives 15 full runs, which cover 1200 bytes.
  constexpr uint32_t kRuns = kChkData / kRun;
  uint8_t lanes[kRun] = {};
  for (uint32_t r = 0; r < kRuns; ++r)
    for (uint32_t x = 0; x < kRun; ++x) lanes[x] = uint8_t(lanes[x] + block[r * kRun + x]);
  // 20 divides 80, so lane x holds only bytes whose offset modulo 20 is x % 20; four lanes make up
  // each sum.
  for (uint32_t j = 0; j < kChkBytes; ++j)
    sums[j] = uint8_t(lanes[j] + lanes[j + kChkBytes] + lanes[j + 2 * kChkBytes] + lanes[j + 3 * kChkBytes]);
  // Adds the 60 bytes the runs leave over, as three rows of 20.
  for (uint32_t i = kRuns * kRun; i < kChkData; i += kChkBytes)
    for (uint32_t j = 0; j < kChkBytes; ++j) sums[j] = uint8_t(sums[j] + block[i + j]);
}

}  // namespace

bool CheckChksum(const uint8_t* block) {
  uint8_t sums[kChkBytes];
  BlockSums(block, sums);
  return std::memcmp(sums, block + kChkData, kChkBytes) == 0;
}

// Overwrites the last 20 bytes of the 1280-byte block, so the data must be final before the call.
void FillChksum(uint8_t* block) {
  uint8_t sums[kChkBytes];
  BlockSums(block, sums);
  std::memcpy(block + kChkData, sums, kChkBytes);
}

// A partial block at the end is not counted: 3000 bytes give 2 blocks, and the last 440 bytes go
// unchecked.
uint32_t ChksumBlockCount(uint32_t size) {
  if (size < kChkBlock) return 0;
  if (size < 2 * kChkBlock) return 1;
  return size / kChkBlock;
}

uint32_t CheckImage(const uint8_t* buffer, uint32_t size, uint16_t* list, uint32_t capacity) {
  uint32_t n = 0;
  const uint32_t blocks = ChksumBlockCount(size);
  auto append = [&](uint32_t p) {
    // Once the list is full, further numbers are dropped silently.
    if (n < capacity) list[n++] = uint16_t(p);
  };
  for (uint32_t b = 0; b < blocks; ++b) {
    if (CheckChksum(buffer + uint64_t(b) * kChkBlock)) continue;
    // Blocks of 1280 bytes do not line up with payloads of 1440, so a bad block asks for the
    // packet holding its first byte and the one after it.
    const uint32_t p = uint32_t(uint64_t(b) * kChkBlock / kNormalPayload);
    // Blocks are visited in rising order, so looking at the last two entries is enough to avoid
    // duplicates. If blocks 0, 1 and 2 fail, block 0 lists 0 and 1, block 1 adds nothing, and
    // block 2 starts in packet 1 and adds only 2.
    if (n >= 2 && list[n - 2] == p && list[n - 1] == p + 1) continue;
    if (n >= 1 && list[n - 1] == p) {
      append(p + 1);
      continue;
    }
    append(p);
    append(p + 1);
  }
  return n;
}

// cmd must hold 1296 bytes: a 16-byte head and 640 entries of 2 bytes. The length stays the same
// for fewer entries, with the unused ones zero. Marker and sequence number are left to
// StampCommand.
uint16_t BuildResend(uint8_t* cmd, const uint16_t* entries, uint32_t n, bool last) {
  n = std::min(n, kResendMax);
  InitCommand(cmd, kCmdResend, uint16_t(kResendCmdLen));
  PutLE32(cmd, 8, n);
  PutLE32(cmd, 12, last ? 1 : 0);
  for (uint32_t i = 0; i < n; ++i) PutLE16(cmd, 16 + 2 * i, entries[i]);
  return uint16_t(kResendCmdLen);
}

// 1500 gives 640, 640 and 220. The result is never empty: 0 gives a single chunk of 0.
std::vector<uint32_t> ResendChunks(uint32_t n) {
  std::vector<uint32_t> out;
  while (n > kResendMax) {
    out.push_back(kResendMax);
    n -= kResendMax;
  }
  out.push_back(n);
  return out;
}

// buffer and expected are kept as pointers and must outlive the pass, and d must exceed 8. An
// empty list ends the pass at once, and Finish then reports kInOrder.
CStreamPass::CStreamPass(uint8_t* buffer, uint32_t size, uint32_t d, const uint16_t* expected,
                         uint32_t count)
    : buffer_(buffer), size_(size), payload_(d - kTrailerBytes), expected_(expected), count_(count) {
  if (count_ == 0) {
    ended_ = true;
    end_ = kStreamEnd;
  }
}

bool CStreamPass::OnDatagram(const uint8_t* dgram, uint32_t len) {
  if (ended_) return true;
  if (len <= kTrailerBytes) return false;  // carries no data: not a stream datagram
  const uint32_t word = TrailerWord(dgram, len);
  lastTrailer_ = word;
  const uint32_t n = TrailerPacket(word);
  ++received_;

  // Place the data; nothing is written outside the frame buffer.
  const uint64_t at = uint64_t(n) * payload_;
  // The offset is 64 bits wide because packet number times payload can exceed 32 bits. Data is
  // placed before the order check, so even an unexpected packet's bytes land in the frame.
  if (at < size_) {
    const uint64_t bytes = std::min<uint64_t>({uint64_t(len - kTrailerBytes), payload_, size_ - at});
    std::memcpy(buffer_ + at, dgram, size_t(bytes));
  }

  // pos_ is below count_ while the pass is open. With 0 to 4 expected, packet 3 after packet 0
  // puts 1 and 2 on the missing list and moves the position to 4. If packet 1 then arrives, the
  // search from there fails, 4 is listed too and the pass ends as kUnexpected.
  if (expected_[pos_] != n) {
    outOfOrder_ = true;
    uint32_t j = pos_;
    while (j < count_ && expected_[j] != n) missing_.push_back(expected_[j++]);
    pos_ = j;
    if (j == count_) {  // not expected at all: everything after the position is missing
      ended_ = true;
      end_ = kUnexpected;
      return true;
    }
  }
  ++pos_;
  if (TrailerIsLast(word) || received_ >= count_ || pos_ >= count_) {
    // Whatever the list still expected after the last packet was not received.
    if (pos_ < count_) {
      outOfOrder_ = true;
      while (pos_ < count_) missing_.push_back(expected_[pos_++]);
    }
    ended_ = true;
    end_ = kStreamEnd;
  }
  return ended_;
}

void CStreamPass::OnTimeout() {
  if (ended_) return;
  ended_ = true;
  end_ = kTimedOut;
  // With nothing received the missing list stays empty, and Finish reports kNothing instead of a
  // list to ask for.
  if (received_ == 0) return;
  outOfOrder_ = true;
  while (pos_ < count_) missing_.push_back(expected_[pos_++]);
}

CStreamPass::Result CStreamPass::Finish(bool dropTrailingZero) {
  if (received_ == 0 && count_ > 0) return kNothing;
  if (!outOfOrder_ || missing_.empty()) return kInOrder;
  // {5, 6, 0} becomes {5, 6}, but a lone {0} is kept.
  if (dropTrailingZero && missing_.size() > 1 && missing_.back() == 0) missing_.pop_back();
  return kOutOfOrder;
}

void BuildEnumProbe(uint8_t probe[8]) {
  InitCommand(probe, kCmdEnumerate, 8);
  StampCommand(probe, 0);
}

bool EnumModeAcceptsType(int mode, uint32_t type) {
  if (mode == 0) return type == 9 || type == 10 || type == 11 || type == 21 || type == 26;
  if (mode == 1) return type == 18 || type == 19 || type == 20 || (type >= 27 && type <= 32);
  return false;
}

// The branches test the type as it came in, so a remapped type is not mapped again. Within a
// branch the higher limits come first, and 11 must precede the test for 8 and up: type 19 with 9
// becomes 25 with 2, with 11 it becomes 18 with 4.
void RemapTypeBySubModel(uint32_t& type, uint32_t& s) {
  if (type == 28) {
    if (s >= 4) { type = 32; s -= 3; }
  } else if (type == 19) {
    if (s == 4) { type = 18; s = 3; }
    else if (s == 11) { type = 18; s = 4; }
    else if (s >= 8) { type = 25; s -= 7; }
    else if (s >= 5) { type = 23; s -= 4; }
  } else if (type == 10) {
    if (s >= 10) { type = 24; s -= 9; }
    else if (s >= 7) { type = 22; s -= 6; }
    else if (s >= 5) { type = 9; s -= 4; }
  }
}

bool ParseEnumReply(const uint8_t* d, size_t len, int mode, EnumReply& out) {
  if (len < kEnumReplyMin || d[0] != 0) return false;
  out.type = GetLE32(d, kEnumRspType);
  // The mode is checked against the reported type, before remapping, so out.type may end as one
  // the mode itself does not list, such as 22 from 10.
  if (!EnumModeAcceptsType(mode, out.type)) return false;
  out.color = GetLE32(d, kEnumRspColor);
  out.serial = GetLE32(d, kEnumRspSerial);
  out.ctrlFw = GetLE32(d, kEnumRspCtrlFw);
  out.ctrlFw2 = GetLE32(d, kEnumRspCtrlFw2);
  out.revision = GetLE32(d, kEnumRspRevision);
  out.macHigh = GetLE32(d, kEnumRspMacHigh);
  out.macLow = GetLE32(d, kEnumRspMacLow);
  out.mask = GetLE32(d, kEnumRspMask);
  out.subModel = 0;
  const uint32_t w = GetLE32(d, kEnumRspSubModel);
  // The sub-model sits in the upper 16 bits; when they are 0 it stays 0 and the type is kept. A
  // word of 0x00070000 with type 10 gives type 22, sub-model 1.
  if (w >= 65536) {
    out.subModel = w >> 16;
    RemapTypeBySubModel(out.type, out.subModel);
  }
  return true;
}

}  // namespace gbit
