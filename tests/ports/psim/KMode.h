// K family mode of the simulated gigabit camera, shared by the simulator and the tests that
// check what arrived. A K camera listens on command port 1028 (or the one given with
// --cmd-port), answers the K camera-information items (12 controller firmware, 25 sensor
// variant, 30 PIV, 52 command port, 53 gateway), has no firmware information, and streams
// frames without check bytes: every whole 1280-byte block of a K frame fails the P family's
// block check, so a host that checked them would never accept the frame.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "GbitProto.h"
#include "PsimFrame.h"

namespace psim_k {

struct State {
  bool on = false;
  bool portGiven = false;
  uint16_t cmdPort = 1029;
  uint32_t gateway = 0x0A4D00FE;
};
inline State& K() {
  static State s;
  return s;
}
inline bool On() { return K().on; }
inline uint16_t CmdPort() { return K().cmdPort; }

// Command-line options of the K mode: --kmode 1, --cmd-port N. True when k was one of them.
inline bool Option(const std::string& k, const std::string& v) {
  if (k == "--kmode") {
    K().on = std::stoul(v) != 0;
    if (K().on && !K().portGiven) K().cmdPort = 1028;
    return true;
  }
  if (k == "--cmd-port") {
    K().cmdPort = uint16_t(std::stoul(v));
    K().portGiven = true;
    return true;
  }
  return false;
}

// The K camera-information items; false for any other item (or outside the K mode).
inline bool InfoWord(uint32_t item, uint32_t which, uint32_t ctrlFw, uint32_t* out) {
  if (!On()) return false;
  switch (item) {
    case 12: *out = which == 0 ? ctrlFw : 0; return true;
    case 25: *out = which == 0 ? 3 : 0; return true;
    case 30: *out = 0; return true;
    case 52: *out = which == 0 ? CmdPort() : 0; return true;
    case 53: *out = which == 0 ? K().gateway : 0; return true;
    default: return false;
  }
}

// A K frame: the P frame of the seed with the first check byte of every whole block wrong.
inline std::vector<uint8_t> MakeFrame(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> f = psim::MakeFrame(size, seed);
  const uint32_t blocks = gbit::ChksumBlockCount(size);
  for (uint32_t b = 0; b < blocks; ++b) f[size_t(b) * gbit::kChkBlock + gbit::kChkData] ^= 0xFF;
  return f;
}

// The frame a simulator streams for seed in its current mode.
inline std::vector<uint8_t> ServedFrame(uint32_t size, uint32_t seed) {
  return On() ? MakeFrame(size, seed) : psim::MakeFrame(size, seed);
}

// True when buf is exactly the K frame of the seed in its first four bytes.
inline bool FrameIntact(const uint8_t* buf, uint32_t size, uint32_t* seedOut = nullptr) {
  if (size < 4) return false;
  const uint32_t seed = gbit::GetLE32(buf, 0);
  if (seedOut) *seedOut = seed;
  const std::vector<uint8_t> ref = MakeFrame(size, seed);
  return std::memcmp(ref.data(), buf, size) == 0;
}

}  // namespace psim_k
