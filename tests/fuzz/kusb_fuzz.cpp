// Replies of the K family USB port: a scripted bus carries one camera whose every device-to-
// host transfer (vendor requests: status, reply buffer, stale-data size; bulk frame data)
// takes its bytes from the input, and whose configuration and endpoint counts come from it
// too. The port opens the camera (its discovery record and camera information), lists the
// bus and runs the commands named at the input's start, then reads a frame. The command
// reply's code and sequence are made to match the command unless the input asks otherwise.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "GbitProto.h"
#include "KUsbPort.h"
#include "UsbFakeBus.h"

namespace {

struct Feed {
  const uint8_t* p = nullptr;
  size_t left = 0;
  bool record = false;         // seed run: make ready, matching replies and record them
  std::vector<uint8_t> made;   // seed run: the bytes served
  uint8_t code = 0;            // of the last command posted
  uint8_t sequence[2] = {};
  size_t pendingReply = 0;     // seed run: the reply body still to serve

  // Serves n bytes; false when the input is used up (the transfer then fails).
  bool Take(uint8_t* out, size_t n) {
    if (record) {
      for (size_t i = 0; i < n; ++i) out[i] = uint8_t(made.size() * 7 + i);
      made.insert(made.end(), out, out + n);
      return true;
    }
    if (left < n) return false;
    std::memcpy(out, p, n);
    p += n;
    left -= n;
    return true;
  }
  void Put(const uint8_t* data, size_t n) {
    if (record) made.insert(made.end(), data, data + n);
  }
};

Feed g_feed;

int Control(uint8_t type, uint8_t request, uint16_t value, uint16_t, uint8_t* data, uint16_t length, uint32_t* done) {
  const uint8_t reg = uint8_t(value & 0x7F);
  *done = 0;
  if (!(type & 0x80)) {  // host to device: a posted command is remembered
    if (request == 0xE5 && reg == (0x94 & 0x7F) && length >= gbit::kHdrBytes) {
      g_feed.code = data[gbit::kOffCode];
      std::memcpy(g_feed.sequence, data + gbit::kOffSequence, 2);
    }
    *done = length;
    return zrusb::kSuccess;
  }
  if (g_feed.record) {
    std::memset(data, 0, length);
    if (request == 0xE6 && reg == (0xD0 & 0x7F)) {
      data[0] = 4;  // ready
    } else if (request == 0xE6 && reg == (0xD1 & 0x7F) && length == gbit::kHdrBytes) {
      data[gbit::kOffCode] = g_feed.code;
      std::memcpy(data + gbit::kOffSequence, g_feed.sequence, 2);
      gbit::PutLE16(data, gbit::kOffLength, 264);
      g_feed.made.push_back(0);  // flag: keep matching
    } else {
      for (uint16_t i = 0; i < length; ++i) data[i] = uint8_t(i * 5 + g_feed.made.size());
      if (request == 0xE6 && reg == (0xD1 & 0x7F) && length >= 6) std::memcpy(data + 2, "VINF", 4);
    }
    g_feed.Put(data, length);
    *done = length;
    return zrusb::kSuccess;
  }
  uint8_t flag = 0;
  const bool header = request == 0xE6 && reg == (0xD1 & 0x7F) && length == gbit::kHdrBytes;
  if (header && !g_feed.Take(&flag, 1)) return zrusb::kErrGeneral;
  if (!g_feed.Take(data, length)) return zrusb::kErrGeneral;
  if (header && (flag & 1) == 0) {
    data[gbit::kOffCode] = g_feed.code;
    std::memcpy(data + gbit::kOffSequence, g_feed.sequence, 2);
  }
  *done = length;
  return zrusb::kSuccess;
}

int Bulk(uint8_t, bool in, uint8_t* data, uint32_t length, uint32_t* done) {
  *done = 0;
  if (!in) {
    *done = length;
    return zrusb::kSuccess;
  }
  const uint32_t n = std::min<uint32_t>(length, 4096);
  if (!g_feed.Take(data, n)) return zrusb::kErrGeneral;
  *done = n;
  return zrusb::kSuccess;
}

void RunOnce(const uint8_t* head, size_t headSize) {
  zrfuzz::Input h(head, headSize);
  zrusb::CFakeUsbBus bus;
  auto dev = bus.Add(zrusb::kProductCamera);
  dev->configurations = h.U8() % 4;
  dev->configValue = h.U8();
  dev->endpoints = h.U8() % 9;
  dev->maxPacket = h.U16();
  dev->control = Control;
  dev->bulk = Bulk;
  zrusb::SetUsbBus(&bus);
  CKUsbPort::SetUsbKeepAliveIntervalForTest(3600000);
  {
    CKUsbPort port;
    _ZR_ENUMITEMEX items[2] = {};
    uint32_t count = 2;
    port.Enumerate(items, &count, 0xFFFFFFFFu);
    _ZR_ENUMITEMEX e{};
    e.Item.CameraID = CKUsbPort::kCameraIdBaseUsb;
    e.Item.UsbPort = 0;
    e.Item.CameraType = 22;
    e.Item.CfwVersion = 130;
    if (port.Open(&e)) {
      const uint8_t n = h.U8() % 8;
      std::vector<uint8_t> buf(65536);
      for (uint8_t i = 0; i < n; ++i) {
        const uint8_t op = h.U8();
        uint32_t a = 0, b = 0;
        switch (op % 8) {
          case 0: port.GetStatus2(&a); break;
          case 1: port.GetVendorInfo(buf.data()); break;
          case 2: for (uint32_t item : {12u, 15u, 25u, 51u}) port.ReadCameraInfo(item, &a, &b); break;
          case 3: port.ReadWriteEEPROM(0, buf.data(), 16u * (op % 33)); break;
          case 4: {
            uint16_t trash = 0;
            port.GetBufferTrashSize(&trash);
            break;
          }
          case 5: port.ReadData(buf.data(), 1024u * (op % 64)); break;
          case 6: {
            uint32_t got = 0;
            port.ReadImage(0, 0, op, buf.data(), 4096u * (op % 16), 0, 100, &got);
            break;
          }
          case 7: port.KeepAliveStep(); break;
        }
      }
      port.Close();
    }
  }
  zrusb::SetUsbBus(nullptr);
  CKUsbPort::SetUsbKeepAliveIntervalForTest(0);
}

constexpr size_t kHead = 14;

}  // namespace

void ZrFuzzSeeds() {
  for (int op = 0; op < 8; ++op) {
    const uint8_t head[kHead] = {1, 1, 4, 0, 2, 2, uint8_t(op), uint8_t(op + 8)};
    g_feed = Feed{};
    g_feed.record = true;
    RunOnce(head, kHead);
    zrfuzz::Builder in;
    in.Raw(head, kHead).Raw(g_feed.made.data(), g_feed.made.size());
    zrfuzz::Seed("op" + std::to_string(op), in.Bytes());
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHead) return 0;
  g_feed = Feed{};
  g_feed.p = data + kHead;
  g_feed.left = size - kHead;
  RunOnce(data, kHead);
  return 0;
}
