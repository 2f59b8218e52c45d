// Replies of the text command protocol as the QF port (ZR_FUZZ_QF) or the TW port reads them.
// The port's transport is replaced by one that answers each command with the next chunk of
// the input; the input starts with the list of operations to run (reads of the vendor record,
// settings, status, frame index, port parameters, camera information, addresses, versions
// and flash system data). Every reply field is read only as far as the reply reaches.
//
// Seeds come from a dry run whose transport makes a well-formed reply to every command (its
// address, status 01, the command's code and a run of hex digits) and records it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TextProto.h"
#include "ZrSettings.h"

#if ZR_FUZZ_QF
#include "QFPort.h"
using Base = CQFPort;
#else
#include "TWPort.h"
using Base = CTWPort;
#endif

namespace {

class FuzzPort : public Base {
 public:
  zrfuzz::Input* input = nullptr;    // fuzz run: replies from here
  zrfuzz::Builder* record = nullptr; // seed run: made replies go here
  int exchanges = 0;

  int SendCmdAndGetRsp(char* command, char* reply, int replySize, const char* ip, int timeout, int tries,
                       int force) override {
    if (replySize <= 0 || ++exchanges > 64) return text::kTimeout;
    std::string r;
    if (record) {
      const std::string cmd(command);
      r = "#" + cmd.substr(1, 2) + "01" + (cmd.size() >= 5 ? cmd.substr(3, 2) : std::string("00"));
      for (int i = 0; i < 12; ++i) r += "0123456789ABCDEF"[(i * 7 + exchanges) & 15];
      r += "\"Cam\"\r\n";
      record->Chunk(r);
    } else {
      if (!input || input->Empty()) return text::kTimeout;
      const std::vector<uint8_t> chunk = input->Chunk();
      r.assign(chunk.begin(), chunk.end());
    }
    if (timeout < 0) return text::kOk;
    const int n = int(std::min<size_t>(r.size(), size_t(replySize - 1)));
    std::memcpy(reply, r.data(), size_t(n));
    reply[n] = 0;
    if (n == 0) return text::kTimeout;
    return text::ReplyResult(reply, n);
  }
};

constexpr int kOps = 12;

void RunOp(FuzzPort& port, uint8_t op) {
  uint32_t a = 0, b = 0;
  switch (op % kOps) {
    case 0: {
      uint8_t vinf[4096] = {};
      port.GetVendorInfo(vinf);
      break;
    }
    case 1: {
      _ZR_ENUMITEMEX item{};
      port.GetEnumInfo(&item);
      break;
    }
    case 2: {
      auto s = std::make_unique<_ZR_SETTINGS>();
      port.ReadFlashMemoryBlocks(0, 1, s.get());
      break;
    }
    case 3:
      port.GetStatus2(&a);
      break;
    case 4:
      port.GetLatestFrameIndex(&a);
      break;
    case 5:
      for (ZR_PARAM_ID id : {18u, 41u, 69u, 1064u, uint32_t(op)}) port.GetPortParameter(id, &a);
      break;
    case 6:
      for (uint32_t item : {12u, 15u, 25u, 51u, uint32_t(op)}) port.ReadCameraInfo(item, &a, &b);
      break;
    case 7: {
      _ZR_ENUMITEMEX item{};
#if ZR_FUZZ_QF
      port.GetIpAddress(&item, &a, &b);
#else
      (void)item;
      port.Attach();
#endif
      break;
    }
    case 8:
      port.GetControllersVersion(&a, &b);
      break;
    case 9:
      for (uint32_t which = 0; which < 4; ++which) port.ReadSysDataFromFlash(which, &a);
      break;
    case 10:
      port.IPAddressToMACAddress(0xC0A80005u, &a, &b);
      break;
    case 11: {
      uint8_t reg = 0;
      port.ReadRegister(uint8_t(op), &reg);
      break;
    }
  }
}

}  // namespace

void ZrFuzzSeeds() { zrfuzz::SeedPortOps<FuzzPort>(kOps, RunOp); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zrfuzz::FuzzPortOps<FuzzPort>(data, size, RunOp);
}
