// A K family USB camera on the scripted USB bus: the register handshake of the command
// transport (command buffer 0x94, control 0x90, status 0xD0, reply buffer 0xD1 through vendor
// requests 0xE5/0xE6), the stale-data size request 0xFF, frame data on bulk pipe 2 (bus pipe
// 3), and replies of the binary protocol for the commands the port sends. Switches script
// slow or stale replies, refusals, failing transfers and state sequences.
#pragma once

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "GbitProto.h"
#include "UsbFakeBus.h"

namespace kusbtest {

using namespace gbit;

// The frame bytes the camera serves for frame number n (and for live frames, n = 0).
inline std::vector<uint8_t> FrameBytes(uint32_t size, uint32_t n) {
  std::vector<uint8_t> f(size);
  for (uint32_t i = 0; i < size; ++i) f[i] = uint8_t((i * 131u + n * 17u + (i >> 8)) & 0xFF);
  return f;
}

struct VendorRequestLog {
  uint8_t type, request;
  uint16_t value, index, length;
  std::vector<uint8_t> data;  // host-to-device data
};

class CFakeKCamera {
 public:
  // Camera state.
  uint32_t serial = 4711;
  uint16_t model = 21;  // camera type 22
  uint8_t color = 0;
  uint16_t ctrlFw = 130, ctrlFw2 = 125;
  uint16_t subModel = 0;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> info = {
      {12, {130, 0}}, {15, {0, 0}}, {25, {0, 0}}, {30, {0, 0}}, {51, {0xC0A80A05, 0xFFFFFF00}},
      {52, {1028, 0}}, {53, {0xC0A80A01, 0}}};
  std::string name = "UsbCam";
  uint32_t state = 1;          // status reply u32 at 12
  uint8_t statusInfo = 0;      // status reply byte 1
  uint16_t trashBytes = 0;     // stale bytes put on the pipe before the next frame
  uint32_t jpegCount = 0;      // frame replies' u32 at 8
  uint32_t frameSize = 0;      // bytes a frame command puts on the bulk pipe (0: the size field or 4096)

  // Scripting.
  uint32_t pollsBeforeReady = 0;   // status reads that answer 0 before 4
  bool neverReady = false;
  uint32_t staleRepliesBefore = 0; // replies with another sequence queued before the next real one
  std::map<uint8_t, uint8_t> refuse;  // command code -> reply status
  uint32_t replyPadding = 0;       // extra bytes announced and served after each reply
  int failBulkAfter = -1;          // bulk reads that succeed before every later one fails
  bool bulkDeliversNothing = false;
  uint32_t bulkLimit = 0;          // at most this many bytes per bulk read (0: as asked)

  // What the camera saw.
  std::vector<VendorRequestLog> requests;
  std::vector<std::vector<uint8_t>> commands;
  std::vector<uint32_t> bulkReads;  // lengths asked
  uint32_t statusPolls = 0;
  std::vector<uint32_t> setInfo;    // items written by command 3 (item, w1, w2 triples)

  void Attach(zrusb::FakeUsbDevice& dev) {
    dev.control = [this](uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                         uint16_t length, uint32_t* done) {
      std::lock_guard<std::mutex> lk(m);
      return Control(type, request, value, index, data, length, done);
    };
    dev.bulk = [this](uint8_t pipe, bool in, uint8_t* data, uint32_t length, uint32_t* done) {
      std::lock_guard<std::mutex> lk(m);
      return Bulk(pipe, in, data, length, done);
    };
  }

  std::vector<uint8_t> CommandCodes() {
    std::lock_guard<std::mutex> lk(m);
    std::vector<uint8_t> codes;
    for (auto& c : commands) codes.push_back(c[3]);
    return codes;
  }
  void Set(std::function<void(CFakeKCamera&)> f) {
    std::lock_guard<std::mutex> lk(m);
    f(*this);
  }

  std::mutex m;

 private:
  std::vector<uint8_t> cmdBuf;
  std::deque<std::vector<uint8_t>> replies;  // the front one is being read
  size_t replyPos = 0;
  uint32_t pollsLeft = 0;
  std::deque<uint8_t> bulkQueue;
  int bulkOk = 0;

  int Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
              uint32_t* done) {
    VendorRequestLog log{type, request, value, index, length, {}};
    if (!(type & 0x80) && data) log.data.assign(data, data + length);
    requests.push_back(log);
    if (request == 0xFF && (type & 0x80)) {
      // Stale bytes: the scripted ones and whatever an earlier frame left on the pipe.
      for (uint32_t i = 0; i < trashBytes; ++i) bulkQueue.push_front(0xEE);
      trashBytes = 0;
      if (length >= 2) PutLE16(data, 0, uint16_t(std::min<size_t>(bulkQueue.size(), 0xFFFF)));
      *done = length < 2 ? length : 2;
      return zrusb::kSuccess;
    }
    const uint8_t reg = uint8_t(value & 0x7F);
    if (request == 0xE5 && !(type & 0x80)) {
      if (reg == (0x94 & 0x7F)) {
        cmdBuf.assign(data, data + length);
      } else if (reg == (0x90 & 0x7F) && length >= 1) {
        if (data[0] == 2) Post();
        if (data[0] == 4 && !replies.empty()) {
          replies.pop_front();
          replyPos = 0;
          pollsLeft = pollsBeforeReady;
        }
      }
      *done = length;
      return zrusb::kSuccess;
    }
    if (request == 0xE6 && (type & 0x80)) {
      std::memset(data, 0, length);
      if (reg == (0xD0 & 0x7F)) {
        ++statusPolls;
        uint8_t s = 0;
        if (!replies.empty() && !neverReady) {
          if (pollsLeft > 0)
            --pollsLeft;
          else
            s = 4;
        }
        if (length) data[0] = s;
      } else if (reg == (0xD1 & 0x7F) && !replies.empty()) {
        const auto& r = replies.front();
        for (uint16_t i = 0; i < length && replyPos < r.size(); ++i) data[i] = r[replyPos++];
      }
      *done = length;
      return zrusb::kSuccess;
    }
    *done = 0;
    return zrusb::kErrGeneral;
  }

  int Bulk(uint8_t pipe, bool in, uint8_t* data, uint32_t length, uint32_t* done) {
    *done = 0;
    if (pipe != 3 || !in) return zrusb::kErrGeneral;
    bulkReads.push_back(length);
    if (failBulkAfter >= 0 && bulkOk >= failBulkAfter) return zrusb::kErrGeneral;
    ++bulkOk;
    if (bulkDeliversNothing) return zrusb::kSuccess;
    uint32_t n = std::min<uint32_t>(length, uint32_t(bulkQueue.size()));
    if (bulkLimit) n = std::min(n, bulkLimit);
    if (n == 0) return zrusb::kErrTimeout;  // nothing to send: the transfer times out
    for (uint32_t i = 0; i < n; ++i) {
      data[i] = bulkQueue.front();
      bulkQueue.pop_front();
    }
    *done = n;
    return zrusb::kSuccess;
  }

  std::vector<uint8_t> Reply(uint8_t code, uint16_t seq, uint8_t status, std::vector<uint8_t> body) {
    std::vector<uint8_t> r(8 + body.size() + replyPadding, 0xAB);
    r[0] = status;
    r[1] = code == kCmdGetStatus ? statusInfo : 0;
    r[2] = 0;
    r[3] = code;
    PutLE16(r.data(), 4, uint16_t(r.size()));
    PutLE16(r.data(), 6, seq);
    if (!body.empty()) std::memcpy(r.data() + 8, body.data(), body.size());
    return r;
  }

  void Post() {
    const std::vector<uint8_t> c = cmdBuf;
    commands.push_back(c);
    if (c.size() < 8) return;
    const uint8_t code = c[3];
    const uint16_t seq = GetLE16(c.data(), 6);
    for (; staleRepliesBefore > 0; --staleRepliesBefore)
      replies.push_back(Reply(code, uint16_t(seq - 100), 0, std::vector<uint8_t>(24, 0x55)));
    std::vector<uint8_t> body;
    uint8_t status = 0;
    auto word = [&](uint32_t v) {
      const size_t at = body.size();
      body.resize(at + 4);
      PutLE32(body.data(), at, v);
    };
    switch (code) {
      case kCmdGetInfo: {
        const uint32_t item = c.size() >= 12 ? GetLE32(c.data(), 8) : 0;
        if (item == 50) {
          body.assign(256, 0);
          std::memcpy(body.data(), name.data(), std::min<size_t>(name.size(), 255));
        } else if (auto it = info.find(item); it != info.end()) {
          word(it->second.first);
          word(it->second.second);
        } else {
          status = 1;
        }
        break;
      }
      case kCmdSetInfo:
        if (c.size() >= 20) {
          setInfo.push_back(GetLE32(c.data(), 8));
          setInfo.push_back(GetLE32(c.data(), 12));
          setInfo.push_back(GetLE32(c.data(), 16));
          info[GetLE32(c.data(), 8)] = {GetLE32(c.data(), 12), GetLE32(c.data(), 16)};
        }
        break;
      case kCmdGetStatus:
        word(0);
        word(state);
        break;
      case kCmdGetVendor: {
        _VENDOR_INFO v{};
        v.wSize = sizeof v;
        std::memcpy(v.szTag, "VINF", 4);
        v.dwSerial = serial;
        v.bColor = color;
        v.wModel = model;
        v.wCtrlFw = ctrlFw;
        v.wCtrlFw2 = ctrlFw2;
        v.wSubModel = subModel;
        body.resize(sizeof v);
        std::memcpy(body.data(), &v, sizeof v);
        break;
      }
      case kCmdFwInfo:
        status = 1;  // no firmware information
        break;
      case kCmdReadLive:
      case kCmdReadMemory: {
        const uint32_t frame = code == kCmdReadMemory && c.size() >= 24 ? GetLE32(c.data(), 20) : 0;
        uint32_t bytes = frameSize;
        if (bytes == 0) bytes = 4096;
        if (refuse.count(code) == 0) {
          const auto f = FrameBytes(bytes, frame);
          bulkQueue.insert(bulkQueue.end(), f.begin(), f.end());
        }
        word(jpegCount);
        break;
      }
      default:
        break;
    }
    if (auto it = refuse.find(code); it != refuse.end()) status = it->second;
    replies.push_back(Reply(code, seq, status, body));
    if (replies.size() == 1 || replyPos == 0) pollsLeft = pollsBeforeReady;
  }
};

}  // namespace kusbtest
