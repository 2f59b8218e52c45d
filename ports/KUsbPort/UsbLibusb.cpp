// The USB bus over libusb-1.0: device list filtered by vendor and product, open, the first
// configuration, the first interface (a kernel driver bound to it is detached), and bulk and
// control transfers with their time-outs. Pipe k is the k-th endpoint of the first interface.
#include <libusb-1.0/libusb.h>

#include <mutex>

#include "zrusbdrv.h"

namespace zrusb {
namespace {

// Puts libusb behind the bus interface of the access layer. A search wraps each matching device in
// an object that holds its own reference and is handed over unopened. On that object the calls
// build on each other: opening yields the handle that configuration and control transfers need,
// and claiming the first interface fills the endpoint table that the pipe calls index. Failures
// from libusb are translated to the layer's results on the way out, with codes that have no
// counterpart becoming the general error.
int Map(int r) {
  switch (r) {
    case LIBUSB_SUCCESS: return kSuccess;
    case LIBUSB_ERROR_NO_DEVICE: return kErrNoDevice;
    case LIBUSB_ERROR_TIMEOUT: return kErrTimeout;
    default: return kErrGeneral;
  }
}

class CLibusbDevice final : public CUsbBusDevice {
 public:
  // The extra reference keeps the device alive after Find has freed its list; the destructor gives
  // it back once the handle is closed.
  CLibusbDevice(libusb_device* dev, const libusb_device_descriptor& d) : m_dev(libusb_ref_device(dev)), m_desc(d) {}
  ~CLibusbDevice() override {
    Close();
    libusb_unref_device(m_dev);
  }
  UsbIdentity Identity() const override { return {m_desc.idVendor, m_desc.idProduct, m_desc.bcdDevice}; }
  int Open() override {
    if (m_h) return kSuccess;
    return Map(libusb_open(m_dev, &m_h));
  }
  // The interface is released first because that needs the open handle. Clearing the handle lets
  // Close run again, as the destructor does after an explicit Close.
  void Close() override {
    CloseInterface();
    if (m_h) libusb_close(m_h);
    m_h = nullptr;
  }
  int ConfigurationCount(uint8_t* count) override {
    *count = m_desc.bNumConfigurations;
    return kSuccess;
  }
  int ConfigurationValue(uint8_t index, uint8_t* value) override {
    libusb_config_descriptor* c = nullptr;
    if (const int r = libusb_get_config_descriptor(m_dev, index, &c); r != 0) return Map(r);
    *value = c->bConfigurationValue;
    libusb_free_config_descriptor(c);
    return kSuccess;
  }
  int SetConfiguration(uint8_t value) override {
    if (!m_h) return kErrNotOpen;
    int current = -1;
    // Setting the active configuration again would reset the device's endpoints.
    if (libusb_get_configuration(m_h, &current) == 0 && current == value) return kSuccess;
    return Map(libusb_set_configuration(m_h, value));
  }
  int OpenFirstInterface() override {
    if (!m_h) return kErrNotOpen;
    libusb_config_descriptor* c = nullptr;
    // Reads the active configuration, so SetConfiguration has to come first; an unconfigured
    // device fails here.
    if (const int r = libusb_get_active_config_descriptor(m_dev, &c); r != 0) return Map(r);
    if (c->bNumInterfaces == 0 || c->interface[0].num_altsetting == 0) {
      libusb_free_config_descriptor(c);
      return kErrGeneral;
    }
    const libusb_interface_descriptor& alt = c->interface[0].altsetting[0];
    m_iface = alt.bInterfaceNumber;
    // Addresses and packet sizes are copied out because the descriptor is freed before the first
    // transfer. Only alternate setting 0 is considered.
    m_endpoints.clear();
    for (uint8_t i = 0; i < alt.bNumEndpoints; ++i)
      m_endpoints.push_back({alt.endpoint[i].bEndpointAddress, alt.endpoint[i].wMaxPacketSize});
    libusb_free_config_descriptor(c);
    // Has to precede the claim, which is when libusb detaches the kernel driver. The result is
    // ignored, since platforms without this feature return an error that does not prevent
    // claiming.
    libusb_set_auto_detach_kernel_driver(m_h, 1);
    if (const int r = libusb_claim_interface(m_h, m_iface); r != 0) return Map(r);
    m_claimed = true;
    return kSuccess;
  }
  void CloseInterface() override {
    if (m_h && m_claimed) libusb_release_interface(m_h, m_iface);
    m_claimed = false;
  }
  int EndpointCount(uint8_t* count) override {
    if (!m_claimed) return kErrNotOpen;
    *count = uint8_t(m_endpoints.size());
    return kSuccess;
  }
  int PipeMaxPacket(uint8_t pipe, uint16_t* size) override {
    if (!m_claimed || pipe == 0 || pipe > m_endpoints.size()) return kErrGeneral;
    *size = m_endpoints[pipe - 1].maxPacket;
    return kSuccess;
  }
  int Bulk(uint8_t pipe, bool in, uint8_t* data, uint32_t length, uint32_t* done, uint32_t timeoutMs) override {
    *done = 0;
    // libusb takes the length as an int, so anything above 0x7FFFFFFF would turn negative in the
    // cast below.
    if (!m_claimed || pipe == 0 || pipe > m_endpoints.size() || length > 0x7FFFFFFF) return kErrGeneral;
    uint8_t ep = m_endpoints[pipe - 1].address;
    // The direction is part of the endpoint address: a pipe at 0x81 accepts reads only, one at
    // 0x02 writes only.
    if (bool(ep & LIBUSB_ENDPOINT_IN) != in) return kErrGeneral;
    int moved = 0;
    // A transfer that times out may still have moved bytes, so the count is passed on whatever the
    // result.
    const int r = libusb_bulk_transfer(m_h, ep, data, int(length), &moved, timeoutMs);
    *done = moved > 0 ? uint32_t(moved) : 0;
    return Map(r);
  }
  int Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
              uint32_t* done, uint32_t timeoutMs) override {
    *done = 0;
    if (!m_h) return kErrNotOpen;
    const int r = libusb_control_transfer(m_h, type, request, value, index, data, length, timeoutMs);
    // A result of zero or more is the byte count, not a status.
    if (r < 0) return Map(r);
    *done = uint32_t(r);
    return kSuccess;
  }

 private:
  struct Endpoint {
    uint8_t address;
    uint16_t maxPacket;
  };
  libusb_device* m_dev;
  libusb_device_descriptor m_desc;
  libusb_device_handle* m_h = nullptr;
  int m_iface = 0;
  bool m_claimed = false;
  std::vector<Endpoint> m_endpoints;
};

class CLibusbBus final : public CUsbBus {
 public:
  ~CLibusbBus() override {
    if (m_ctx) libusb_exit(m_ctx);
  }
  int Find(uint16_t vendor, uint16_t product, std::vector<std::unique_ptr<CUsbBusDevice>>& out) override {
    {
      std::lock_guard<std::mutex> lk(m_init);
      // The context is created by the first search, under the lock so that two searches cannot
      // both create it. After a failure it stays null and the next search tries again.
      if (!m_ctx && libusb_init(&m_ctx) != 0) {
        m_ctx = nullptr;
        return kErrGeneral;
      }
    }
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(m_ctx, &list);
    if (n < 0) return Map(int(n));
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor d{};
      // A device whose descriptor cannot be read is left out; the search itself goes on.
      if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
      if (d.idVendor == vendor && d.idProduct == product) out.push_back(std::make_unique<CLibusbDevice>(list[i], d));
    }
    // The 1 drops the list's reference on each device; the matches survive through their own.
    libusb_free_device_list(list, 1);
    return kSuccess;
  }

 private:
  std::mutex m_init;
  libusb_context* m_ctx = nullptr;
};

}  // namespace

CUsbBus& LibusbBus() {
  static CLibusbBus bus;
  return bus;
}

}  // namespace zrusb
