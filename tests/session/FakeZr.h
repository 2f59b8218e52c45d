// A scripted stand-in for the driver's Zr* interface: parameters live in the caller's
// settings block (the words the session layer reads directly) or in a table, information
// keys and recorded frames are set by the test, and calls are logged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ZirraDrv.h"

namespace fake {

struct State {
  uint32_t knownId = 1;
  std::map<uint32_t, uint32_t> params;                      // values not kept in the block
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> ranges;  // id -> min, max
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> info;    // key -> value1, value2
  std::function<uint32_t(const _ZR_SETTINGS*)> periodMin;    // PERIOD_MIN for the block
  std::vector<std::string> log;                              // "set ID=V", "call Name"
  // Recorded frames: ZrMemoryReadFrame copies frame[index] into the buffer; readFailures
  // reads fail (14) first.
  std::vector<std::vector<uint8_t>> frames;
  int readFailures = 0;
  uint8_t irig[128] = {};
  uint32_t triggerPosition = 0;
  std::vector<_ZR_BROC_SECTION> broc;
  int refreshResult = 0;
};

State& S();
void Reset();

}  // namespace fake
