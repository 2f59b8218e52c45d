// Replies of the binary protocol as the P family port (or, with ZR_FUZZ_K, the K family port)
// reads them. The port's transport is replaced by one that answers each command with the next
// chunk of the input (code and sequence made to match the command unless the chunk's first
// byte asks otherwise); the input starts with the operations to run: the family's commands
// (status, frame index, recorded frames, registers, flash, address list, ADC memory, sensor
// registers, EEPROM, vendor record, discovery record, hardware error) and the base class's
// (camera information, parameters, name, status, trigger position, firmware information,
// memory, long registers, look-up table, register constraints, recorded segments).
//
// Seeds come from a dry run whose transport answers every command with a full, accepted reply
// (and a tagged vendor record) and records it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "GbitProto.h"

#if ZR_FUZZ_K
#include "KGBitPort.h"
using Base = CKGBitPort;
#else
#include "PGBitPort.h"
using Base = CPGBitPort;
#endif

namespace {

class FuzzPort : public Base {
 public:
  zrfuzz::Input* input = nullptr;
  zrfuzz::Builder* record = nullptr;
  int exchanges = 0;

  int SendCmdAndGetRsp(_CMD_HDR* command, _RSP_HDR* reply, int replyLength, int, int noReply, int) override {
    NoteReplyBytes(0);
    if (!command || !reply || replyLength < int(gbit::kHdrBytes) || ++exchanges > 64) return 0;
    auto* cmd = reinterpret_cast<uint8_t*>(command);
    auto* r = reinterpret_cast<uint8_t*>(reply);
    gbit::StampCommand(command, uint16_t(exchanges));
    std::memset(r, 0, size_t(replyLength));
    if (noReply) {
      r[gbit::kOffCode] = cmd[gbit::kOffCode];
      std::memcpy(r + gbit::kOffSequence, cmd + gbit::kOffSequence, 2);
      NoteReplyBytes(size_t(replyLength));
      return 1;
    }
    std::vector<uint8_t> chunk;
    if (record) {
      // A full accepted reply; flag byte 0 keeps the matching code and sequence.
      chunk.assign(size_t(replyLength) + 1, 0);
      for (size_t i = gbit::kHdrBytes + 1; i < chunk.size(); ++i) chunk[i] = uint8_t(i * 3 + exchanges);
      uint8_t* body = chunk.data() + 1;
      body[gbit::kOffStatus] = 0;
      gbit::PutLE16(body, gbit::kOffLength, uint16_t(replyLength));
      if (cmd[gbit::kOffCode] == gbit::kCmdGetVendor && replyLength >= int(8 + sizeof(_VENDOR_INFO))) {
        gbit::PutLE16(body, 8, 504);
        std::memcpy(body + 10, "VINF", 4);
      }
      record->Chunk(chunk);
    } else {
      if (!input || input->Empty()) return 0;
      chunk = input->Chunk();
    }
    if (chunk.empty()) return 0;
    const uint8_t flag = chunk[0];
    const size_t n = std::min(chunk.size() - 1, size_t(replyLength));
    std::memcpy(r, chunk.data() + 1, n);
    if ((flag & 1) == 0) {
      r[gbit::kOffCode] = cmd[gbit::kOffCode];
      std::memcpy(r + gbit::kOffSequence, cmd + gbit::kOffSequence, 2);
    }
    NoteReplyBytes(n);
    // The same acceptance as the real transport: the whole header and as much as it claims.
    const size_t claimed = std::min<size_t>(gbit::GetLE16(r, gbit::kOffLength), size_t(replyLength));
    if (n < gbit::kHdrBytes || n < claimed) return 0;
    return gbit::ReplyAccepted(command, reply, n) ? 1 : 0;
  }
};

constexpr int kOps = 24;

void RunOp(FuzzPort& port, uint8_t op) {
  uint32_t a = 0, b = 0;
  std::vector<uint8_t> buf(65536);
  switch (op % kOps) {
    case 0: port.GetErrorCode(); break;
    case 1: port.GetStatus2(&a); break;
    case 2: port.GetLatestFrameIndex(&a); break;
    case 3: port.GetTotRecFrames(&a); break;
    case 4: {
      uint8_t v = 0;
      port.ReadRegister(uint8_t(op), &v);
      break;
    }
    case 5:
      port.OpenFlashMemory(op & 1, &a);
      port.ReadFlashMemoryBlocks(op / 32, 1 + op % 3, buf.data());
      port.CloseFlashMemory();
      break;
    case 6: {
      std::vector<uint32_t> list(1200);
      port.GetAddressList(op, 1 + op * 4u, list.data());
      break;
    }
    case 7: port.ReadADCMemory(buf.data(), 64u * (op % 21)); break;
    case 8: port.ReadWriteSensorRegs(0, buf.data(), 256); break;
    case 9: port.ReadWriteEEPROM(0, buf.data(), 16u * (op % 33)); break;
    case 10: port.GetVendorInfo(buf.data()); break;
    case 11: {
      _ZR_ENUMITEMEX item{};
      port.GetEnumInfo(&item);
      break;
    }
    case 12:
      for (uint32_t item : {12u, 15u, 25u, 30u, 51u, uint32_t(op)}) port.ReadCameraInfo(item, &a, &b);
      break;
    case 13: {
      int v = 0;
      port.GetParameter(op, v);
      port.GetBrocParameter(op % 8, reinterpret_cast<uint32_t*>(buf.data()));
      break;
    }
    case 14: {
      char name[256] = {};
      port.ReadCameraName(name);
      break;
    }
    case 15:
      port.GetCameraStatus(a);
      port.GetTriggerPos(&a, &b);
      break;
    case 16: port.ReadFwInfo(buf.data(), 128); break;
    case 17: port.ReadMemory(op % 4, 0, 0, buf.data(), 16u * (op % 64)); break;
    case 18: port.ReadLongRegister(op, &a); break;
    case 19: port.ReadWriteLookupTable(0, buf.data(), 1024); break;
    case 20: {
      _ZR_REGISTER_CONSTRAINT list[64];
      uint32_t count = 64;
      port.GetRegisterConstraints(list, &count);
      break;
    }
    case 21: {
      uint32_t count = 64;
      port.ReadRecordedSegments(buf.data(), &count);
      break;
    }
    case 22: port.StopGrab(&a); break;
    case 23: {
      uint16_t trash = 0;
      port.GetBufferTrashSize(&trash);
      port.GetPortParameter(op, &a);
      break;
    }
  }
}

}  // namespace

void ZrFuzzSeeds() { zrfuzz::SeedPortOps<FuzzPort>(kOps, RunOp); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zrfuzz::FuzzPortOps<FuzzPort>(data, size, RunOp);
}
