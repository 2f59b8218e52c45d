// The scripted USB bus: device proxies that forward to the test's device records.
#include "UsbFakeBus.h"

namespace zrusb {
namespace {

// Simulates a USB bus in memory, so that code using the bus interface can run without hardware.
// Add creates a device record, and Find wraps matching present records in new proxies that answer
// from the record's preset results and handlers. The record is shared, so a test can change it or
// read its counters while a proxy is in use, but the open flags belong to the proxy. Open must
// come before control requests, and OpenFirstInterface before pipe calls.
class CFakeDevice final : public CUsbBusDevice {
 public:
  explicit CFakeDevice(std::shared_ptr<FakeUsbDevice> d) : m_d(std::move(d)) {}
  ~CFakeDevice() override { Close(); }
  UsbIdentity Identity() const override { return m_d->id; }
  int Open() override {
    // Opening twice succeeds but is counted once, so opens and closes stay in balance.
    if (m_open) return kSuccess;
    if (!m_d->present) return kErrNoDevice;
    if (m_d->openResult != kSuccess) return m_d->openResult;
    m_open = true;
    ++m_d->opens;
    return kSuccess;
  }
  void Close() override {
    // The interface goes first, and presence is not checked, so closing is still counted after the
    // device has been unplugged.
    CloseInterface();
    if (!m_open) return;
    m_open = false;
    ++m_d->closes;
  }
  int ConfigurationCount(uint8_t* count) override {
    *count = m_d->configurations;
    return kSuccess;
  }
  int ConfigurationValue(uint8_t index, uint8_t* value) override {
    if (index >= m_d->configurations) return kErrGeneral;
    *value = m_d->configValue;
    return kSuccess;
  }
  int SetConfiguration(uint8_t value) override {
    if (int r = Usable(); r != kSuccess) return r;
    if (m_d->configResult != kSuccess) return m_d->configResult;
    m_d->configurationSet = value;
    return kSuccess;
  }
  int OpenFirstInterface() override {
    if (int r = Usable(); r != kSuccess) return r;
    if (m_d->interfaceResult != kSuccess) return m_d->interfaceResult;
    m_iface = true;
    ++m_d->interfaceOpens;
    return kSuccess;
  }
  void CloseInterface() override {
    if (!m_iface) return;
    m_iface = false;
    ++m_d->interfaceCloses;
  }
  int EndpointCount(uint8_t* count) override {
    if (int r = Usable(true); r != kSuccess) return r;
    *count = m_d->endpoints;
    return kSuccess;
  }
  int PipeMaxPacket(uint8_t pipe, uint16_t* size) override {
    if (int r = Usable(true); r != kSuccess) return r;
    // Pipes are numbered from 1: with four endpoints, 1 to 4 are valid.
    if (pipe == 0 || pipe > m_d->endpoints) return kErrGeneral;
    *size = m_d->maxPacket;
    return kSuccess;
  }
  int Bulk(uint8_t pipe, bool in, uint8_t* data, uint32_t length, uint32_t* done, uint32_t) override {
    *done = 0;
    if (int r = Usable(true); r != kSuccess) return r;
    if (pipe == 0 || pipe > m_d->endpoints) return kErrGeneral;
    // Without a handler the transfer succeeds with zero bytes.
    if (!m_d->bulk) return kSuccess;
    const int r = m_d->bulk(pipe, in, data, length, done);
    // Keeps a handler from reporting more bytes than were asked for.
    if (*done > length) *done = length;
    return r;
  }
  int Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
              uint32_t* done, uint32_t) override {
    *done = 0;
    if (int r = Usable(); r != kSuccess) return r;
    if (!m_d->control) return kSuccess;
    const int r = m_d->control(type, request, value, index, data, length, done);
    if (*done > length) *done = length;
    return r;
  }

 private:
  int Usable(bool needInterface = false) const {
    // A closed proxy reports not open even when its device is also gone.
    if (!m_open) return kErrNotOpen;
    if (!m_d->present) return kErrNoDevice;
    if (needInterface && !m_iface) return kErrNotOpen;
    return kSuccess;
  }
  std::shared_ptr<FakeUsbDevice> m_d;
  bool m_open = false;
  bool m_iface = false;
};

}  // namespace

std::shared_ptr<FakeUsbDevice> CFakeUsbBus::Add(uint16_t product, uint16_t release, uint16_t vendor) {
  auto d = std::make_shared<FakeUsbDevice>();
  d->id = {vendor, product, release};
  devices.push_back(d);
  return d;
}

// Appends to out without clearing it, and counts the call even when a preset error is returned.
int CFakeUsbBus::Find(uint16_t vendor, uint16_t product, std::vector<std::unique_ptr<CUsbBusDevice>>& out) {
  ++finds;
  if (findResult != kSuccess) return findResult;
  for (auto& d : devices)
    if (d->present && d->id.vendor == vendor && d->id.product == product)
      out.push_back(std::make_unique<CFakeDevice>(d));
  return kSuccess;
}

int CFakeUsbBus::OpenDevices() const {
  int n = 0;
  for (auto& d : devices) n += d->IsOpen() ? 1 : 0;
  return n;
}

}  // namespace zrusb
