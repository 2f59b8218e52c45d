// zrusbdrv: the USB access layer of the K family USB port. MAC_USBOpen finds the n-th
// device of the vendor's controller on the bus (the bare controller first, then the
// cameras) and opens it; DeviceIoControl performs one numbered operation on an open device
// (pipe information, device descriptor, bulk read and write, vendor request, firmware
// download); DeviceRemoved closes it. Every failure prints one line on standard output.
//
// The layer reaches the bus through CUsbBus: libusb on this machine, or a bus a test
// installs with SetUsbBus (a scripted bus, see UsbFakeBus.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zrusb {

constexpr uint16_t kVendor = 0x04B4;
constexpr uint16_t kProductRaw = 0x4341;  // the controller without camera firmware
constexpr uint16_t kProductCamera = 0x4347;
// Camera products in the order MAC_USBOpen searches them.
constexpr uint16_t kCameraProducts[] = {0x4347, 0x4392, 0x4390, 0x4391};

// Bus results: 0 success, anything else a failure (printed in hex).
constexpr int kSuccess = 0;
constexpr int kErrGeneral = int(0xE00002BC);
constexpr int kErrNoDevice = int(0xE00002C0);
constexpr int kErrTimeout = int(0xE00002D6);
constexpr int kErrNotOpen = int(0xE00002CD);

// Time-outs of single transfers: no transfer waits for ever.
constexpr uint32_t kControlTimeoutMs = 1000;
constexpr uint32_t kBulkTimeoutMs = 5000;

struct UsbIdentity {
  uint16_t vendor = 0;
  uint16_t product = 0;
  uint16_t release = 0;  // bcdDevice
};

// One device of the bus. Pipes are numbered from 1: pipe k is the k-th endpoint of the
// first interface.
class CUsbBusDevice {
 public:
  virtual ~CUsbBusDevice() = default;
  virtual UsbIdentity Identity() const = 0;
  virtual int Open() = 0;
  virtual void Close() = 0;
  virtual int ConfigurationCount(uint8_t* count) = 0;
  virtual int ConfigurationValue(uint8_t index, uint8_t* value) = 0;
  virtual int SetConfiguration(uint8_t value) = 0;
  virtual int OpenFirstInterface() = 0;
  virtual void CloseInterface() = 0;
  virtual int EndpointCount(uint8_t* count) = 0;
  virtual int PipeMaxPacket(uint8_t pipe, uint16_t* size) = 0;
  // Bulk transfer on a pipe; *done receives the bytes moved.
  virtual int Bulk(uint8_t pipe, bool in, uint8_t* data, uint32_t length, uint32_t* done, uint32_t timeoutMs) = 0;
  // Control transfer on the default pipe; the direction is bit 7 of type.
  virtual int Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                      uint16_t length, uint32_t* done, uint32_t timeoutMs) = 0;
};

class CUsbBus {
 public:
  virtual ~CUsbBus() = default;
  // Lists the devices of the bus whose vendor and product match; 0 or a failure (no bus).
  virtual int Find(uint16_t vendor, uint16_t product, std::vector<std::unique_ptr<CUsbBusDevice>>& out) = 0;
};

// The bus the layer uses: the one set with SetUsbBus, else libusb.
CUsbBus& UsbBus();
// Test hook: replaces the bus (nullptr restores libusb). The caller keeps ownership.
void SetUsbBus(CUsbBus* bus);

}  // namespace zrusb

// Handles of the layer: an opened device and its opened first interface.
struct ZrUsbDevice;
struct ZrUsbInterface;
typedef ZrUsbDevice* USB_DEVICE;
typedef ZrUsbInterface* USB_INTERFACE;

// Operation codes of DeviceIoControl.
enum : uint32_t {
  IOCTL_ZRUSB_PIPE_INFO = 0x800,
  IOCTL_ZRUSB_DEVICE_DESCRIPTOR = 0x801,
  IOCTL_ZRUSB_BULK_READ = 0x813,
  IOCTL_ZRUSB_BULK_WRITE = 0x814,
  IOCTL_ZRUSB_VENDOR_REQUEST = 0x816,
  IOCTL_ZRUSB_FIRMWARE_DOWNLOAD = 0x81B,
};

#pragma pack(push, 1)
// Input of the vendor request (0x816).
struct _VENDOR_REQUEST_IN {
  uint8_t bDirection;  // non-zero: device to host (type 0xC0); zero: host to device (0x40)
  uint8_t bRequestType;
  uint8_t bRecipient;
  uint8_t bReserved;
  uint8_t bRequest;
  uint8_t bPad;
  uint16_t wValue;
  uint16_t wIndex;
};
#pragma pack(pop)
static_assert(sizeof(_VENDOR_REQUEST_IN) == 10 && offsetof(_VENDOR_REQUEST_IN, bRequest) == 4 &&
              offsetof(_VENDOR_REQUEST_IN, wValue) == 6 && offsetof(_VENDOR_REQUEST_IN, wIndex) == 8);

// Record of the pipe information (0x800): endpoint count at 16, pipe 1's packet size at 24.
constexpr uint32_t kPipeInfoSize = 1024;
constexpr size_t kPipeInfoEndpoints = 16, kPipeInfoMaxPacket = 24;
constexpr uint32_t kDeviceDescriptorSize = 18;

// Opens the device at position index (raw controllers first, then cameras); cameras also
// get their first interface in *iface (raw controllers: null). Null when there is none.
USB_DEVICE MAC_USBOpen(uint32_t index, USB_INTERFACE* iface);
// One operation; 1 success, 0 failure. On failure both given handles have been closed and
// released: the caller must drop them. The last argument is not used.
int DeviceIoControl(USB_DEVICE device, USB_INTERFACE iface, uint32_t code, const void* input, uint32_t inputLength,
                    void* output, uint32_t outputLength, uint32_t* reported, void* overlapped);
// Closes and releases the device (and its interface) and sets *device to null.
void DeviceRemoved(USB_DEVICE* device);
// A vendor device request (type 0xC0 for a non-zero direction, else 0x40); the bus result.
int USBRequest(USB_DEVICE device, uint8_t request, uint16_t value, uint16_t index, uint16_t length, void* data,
               uint8_t direction, uint32_t* done = nullptr);
// Sets the device's first configuration; 0 or -1.
int ConfigureDevice(USB_DEVICE device);
// Opens the device's first interface; null when it cannot.
USB_INTERFACE FindInterfaces(USB_DEVICE device);
// Prints up to 256 bytes in hex, 16 a line.
void dump(const void* data, uint32_t size, int read);
