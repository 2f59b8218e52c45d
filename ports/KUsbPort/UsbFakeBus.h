// A scripted USB bus for tests of the access layer and the USB port: a table of devices
// (identity, configuration, endpoints), each answering control and bulk transfers through
// handlers the test supplies, with switches for failures at open, configuration and
// interface, and for unplugging. Installed under the layer with zrusb::SetUsbBus (or, in
// the test build of the plug-in, ZrTestUsbSetBus). No hardware is touched.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "zrusbdrv.h"

namespace zrusb {

struct FakeUsbDevice {
  using ControlFn = std::function<int(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                                      uint16_t length, uint32_t* done)>;
  using BulkFn = std::function<int(uint8_t pipe, bool in, uint8_t* data, uint32_t length, uint32_t* done)>;

  UsbIdentity id{kVendor, kProductCamera, 0};
  uint8_t configurations = 1;
  uint8_t configValue = 1;
  uint8_t endpoints = 4;
  uint16_t maxPacket = 512;  // of pipe 1
  int openResult = kSuccess;
  int configResult = kSuccess;
  int interfaceResult = kSuccess;
  // Unplugged: every operation on an opened device fails with kErrNoDevice.
  std::atomic<bool> present{true};
  ControlFn control;  // unset: success, nothing moved
  BulkFn bulk;        // unset: success, nothing moved

  // What happened to the device (read by tests).
  std::atomic<int> opens{0}, closes{0}, interfaceOpens{0}, interfaceCloses{0};
  std::atomic<int> configurationSet{-1};
  bool IsOpen() const { return opens.load() > closes.load(); }
};

class CFakeUsbBus final : public CUsbBus {
 public:
  // Appends a device at the end of the bus order.
  std::shared_ptr<FakeUsbDevice> Add(uint16_t product, uint16_t release = 0, uint16_t vendor = kVendor);
  int Find(uint16_t vendor, uint16_t product, std::vector<std::unique_ptr<CUsbBusDevice>>& out) override;
  // Devices currently open through the layer.
  int OpenDevices() const;

  std::vector<std::shared_ptr<FakeUsbDevice>> devices;
  int findResult = kSuccess;  // a failing bus
  std::atomic<int> finds{0};
};

}  // namespace zrusb
