// The USB access layer: device search by position, open and configuration, and the numbered
// device operations, over the bus of UsbBus().
#include "zrusbdrv.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Turns the port's handle-based calls into operations on whichever bus is installed. Opening
// searches for the raw controller and then for each camera product, carrying one position counter
// through all the searches; the chosen device is opened, configured and, if it is a camera, given
// its interface. The device owns the interface record, which points back to it, and operations
// that need both handles check that link. A failed operation frees the handles it was given, so
// they last until the first failure or until DeviceRemoved.
struct ZrUsbInterface {
  ZrUsbDevice* owner = nullptr;
};

// Deleting this frees the bus device and the interface record together. The owner pointer in the
// record is a back link and owns nothing.
struct ZrUsbDevice {
  std::unique_ptr<zrusb::CUsbBusDevice> dev;
  std::unique_ptr<ZrUsbInterface> iface;  // the opened first interface, cameras only
};

namespace zrusb {

CUsbBus& LibusbBus();  // UsbLibusb.cpp

namespace {
CUsbBus* g_pTestBus = nullptr;
}

CUsbBus& UsbBus() { return g_pTestBus ? *g_pTestBus : LibusbBus(); }
void SetUsbBus(CUsbBus* bus) { g_pTestBus = bus; }

}  // namespace zrusb

using namespace zrusb;

namespace {

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Flushes each time, because some messages have no newline and would otherwise stay in the buffer.
void Say(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
  std::fflush(stdout);
}

// Closes the interface on the bus before freeing its record; the device stays open. The pointer
// passed in is dangling afterwards.
void ReleaseInterface(ZrUsbInterface* iface) {
  if (!iface || !iface->owner) return;
  ZrUsbDevice* d = iface->owner;
  if (d->dev) d->dev->CloseInterface();
  d->iface.reset();  // frees iface
}

void ReleaseDevice(ZrUsbDevice* d) {
  if (!d) return;
  if (d->iface) ReleaseInterface(d->iface.get());
  if (d->dev) d->dev->Close();
  delete d;
}

// A device with a non-zero release number is refused, raw controller or camera alike. WalkDevices
// has counted its position by then.
bool Wanted(const UsbIdentity& id, bool raw) {
  if (id.vendor != kVendor || id.release != 0) return false;
  if (raw) return id.product == kProductRaw;
  for (uint16_t p : kCameraProducts)
    if (id.product == p) return true;
  return false;
}

// Walks one search's devices: each advances the position counter; only the device at the
// wanted position is opened. Returns the opened device or null.
USB_DEVICE WalkDevices(std::vector<std::unique_ptr<CUsbBusDevice>>& found, uint32_t wanted, uint32_t& position,
                       bool raw, USB_INTERFACE* iface) {
  USB_DEVICE result = nullptr;
  for (auto& service : found) {
    // Every listed device takes a position, wanted or not. With one raw controller and two 0x4347
    // cameras, the controller is 0 and the cameras are 1 and 2, so index 2 opens the second
    // camera.
    const uint32_t at = position++;
    if (at != wanted || result) continue;
    const UsbIdentity id = service->Identity();
    // Once the device at the wanted position is rejected, or fails below, the counter has passed
    // the index and no later device takes its place: the open returns null.
    if (!Wanted(id, raw)) {
      Say("found device i didn't want (vendor = %d, product = %d)\n", int(id.vendor), int(id.product));
      continue;
    }
    auto* d = new ZrUsbDevice;
    // Ownership moves to the handle here, so each failure path below has to delete d.
    d->dev = std::move(service);
    if (const int r = d->dev->Open(); r != kSuccess) {
      Say("unable to open device: %08x\n", unsigned(r));
      delete d;
      continue;
    }
    if (ConfigureDevice(d) != 0) {
      Say("unable to configure device: %08x\n", unsigned(kErrGeneral));
      d->dev->Close();
      delete d;
      continue;
    }
    if (!raw) {
      USB_INTERFACE i = FindInterfaces(d);
      if (!i) {
        Say("unable to find interfaces on device: %08x\n", unsigned(kErrGeneral));
        d->dev->Close();
        delete d;
        continue;
      }
      // The caller gets a borrowed pointer; the device keeps the record even when no pointer was
      // asked for.
      if (iface) *iface = i;
    }
    result = d;
  }
  return result;
}

// Null alone may just mean that the position lies beyond this product's devices, so a failing bus
// is reported separately through failed.
USB_DEVICE Search(uint16_t product, uint32_t wanted, uint32_t& position, bool raw, USB_INTERFACE* iface,
                  bool* failed) {
  std::vector<std::unique_ptr<CUsbBusDevice>> found;
  if (UsbBus().Find(kVendor, product, found) != kSuccess) {
    Say("Can't create a USB matching dictionary");
    *failed = true;
    return nullptr;
  }
  return WalkDevices(found, wanted, position, raw, iface);
}

}  // namespace

USB_DEVICE MAC_USBOpen(uint32_t index, USB_INTERFACE* iface) {
  if (iface) *iface = nullptr;
  uint32_t position = 0;
  bool failed = false;
  if (USB_DEVICE d = Search(kProductRaw, index, position, true, nullptr, &failed)) return d;
  for (uint16_t product : kCameraProducts) {
    // A bus that failed in the previous search is not asked for further products.
    if (failed) return nullptr;
    if (USB_DEVICE d = Search(product, index, position, false, iface, &failed)) return d;
  }
  return nullptr;
}

// Looks up the value of the configuration at index 0, since SetConfiguration takes that value and
// not the index. A device that reports no configurations is an error.
int ConfigureDevice(USB_DEVICE device) {
  if (!device || !device->dev) return -1;
  uint8_t count = 0;
  if (device->dev->ConfigurationCount(&count) != kSuccess || count == 0) return -1;
  uint8_t value = 0;
  if (const int r = device->dev->ConfigurationValue(0, &value); r != kSuccess) {
    Say("\tunable to get config descriptor for index %d (err = %08x)\n", 0, unsigned(r));
    return -1;
  }
  if (const int r = device->dev->SetConfiguration(value); r != kSuccess) {
    Say("\tunable to set configuration to value %d (err=%08x)\n", int(value), unsigned(r));
    return -1;
  }
  return 0;
}

// The returned record belongs to the device and must not be freed by the caller. A second
// successful call replaces it, and pointers to the earlier record become invalid.
USB_INTERFACE FindInterfaces(USB_DEVICE device) {
  if (!device || !device->dev) return nullptr;
  if (const int r = device->dev->OpenFirstInterface(); r != kSuccess) {
    Say("unable to open interface (%08x)\n", unsigned(r));
    return nullptr;
  }
  device->iface = std::make_unique<ZrUsbInterface>();
  device->iface->owner = device;
  return device->iface.get();
}

int USBRequest(USB_DEVICE device, uint8_t request, uint16_t value, uint16_t index, uint16_t length, void* data,
               uint8_t direction, uint32_t* done) {
  if (!device || !device->dev) return kErrNotOpen;
  uint32_t moved = 0;
  const uint8_t type = direction ? 0xC0 : 0x40;
  const int r = device->dev->Control(type, request, value, index, static_cast<uint8_t*>(data), length, &moved,
                                     kControlTimeoutMs);
  // The count is passed on even when the request failed, so the result has to be checked first.
  if (done) *done = moved;
  return r;
}

void DeviceRemoved(USB_DEVICE* device) {
  if (!device || !*device) return;
  ReleaseDevice(*device);
  *device = nullptr;
}

void dump(const void* data, uint32_t size, int read) {
  Say(read ? "\nRead %d bytes" : "\nWrite %d bytes", int(size));
  const auto* b = static_cast<const uint8_t*>(data);
  // The heading gives the full size while the bytes stop at 256. A null pointer prints the heading
  // alone.
  const uint32_t n = size < 256 ? size : 256;
  for (uint32_t i = 0; i < n && b; ++i) {
    if (i % 16 == 0) Say("\n");
    Say("%02X ", b[i]);
  }
  Say("\n");
}

int DeviceIoControl(USB_DEVICE device, USB_INTERFACE iface, uint32_t code, const void* input, uint32_t inputLength,
                    void* output, uint32_t outputLength, uint32_t* reported, void* /*overlapped*/) {
  if (reported) *reported = 0;
  // Becomes true only at the end of a successful case. Each early break, including one for a short
  // buffer or an unknown code, reaches the release of both handles at the bottom.
  bool ok = false;
  auto* out = static_cast<uint8_t*>(output);
  // Both handles must belong together: an interface is only used with its own device.
  const bool both = device && device->dev && iface && iface->owner == device;
  switch (code) {
    case IOCTL_ZRUSB_PIPE_INFO: {
      // The least output is 26 bytes, the end of the packet size field. A buffer of 100 bytes gets
      // the first 100 bytes of the record, and 100 is reported.
      if (!both || !out || outputLength < kPipeInfoMaxPacket + 2) break;
      uint8_t endpoints = 0;
      if (const int r = device->dev->EndpointCount(&endpoints); r != kSuccess) {
        Say("unable to get number of endpoints (%08x)\n", unsigned(r));
        break;
      }
      uint16_t mps = 0;
      if (const int r = device->dev->PipeMaxPacket(1, &mps); r != kSuccess) {
        Say("unable to get pipe properties (%08x)\n", unsigned(r));
        break;
      }
      const uint32_t n = outputLength < kPipeInfoSize ? outputLength : kPipeInfoSize;
      std::memset(out, 0, n);
      const uint32_t e = endpoints;
      std::memcpy(out + kPipeInfoEndpoints, &e, 4);
      std::memcpy(out + kPipeInfoMaxPacket, &mps, 2);
      if (reported) *reported = n;
      ok = true;
      break;
    }
    case IOCTL_ZRUSB_DEVICE_DESCRIPTOR: {
      if (!both || !out || outputLength < kDeviceDescriptorSize) break;
      const UsbIdentity id = device->dev->Identity();
      // Only the vendor at 8 and the product at 10 are filled in; the other bytes of the
      // descriptor read as zero.
      std::memset(out, 0, kDeviceDescriptorSize);
      std::memcpy(out + 8, &id.vendor, 2);
      std::memcpy(out + 10, &id.product, 2);
      if (reported) *reported = kDeviceDescriptorSize;
      ok = true;
      break;
    }
    case IOCTL_ZRUSB_BULK_READ:
    case IOCTL_ZRUSB_BULK_WRITE: {
      const bool in = code == IOCTL_ZRUSB_BULK_READ;
      if (!both || !input || inputLength < 4 || (!out && outputLength)) break;
      uint32_t pipe = 0;
      std::memcpy(&pipe, input, 4);
      // The caller counts pipes from 0 and the bus from 1. 254 becomes pipe 255, the largest that
      // fits a byte; 255 would wrap to 0.
      if (pipe > 254) break;
      uint32_t done = 0;
      const int r = device->dev->Bulk(uint8_t(pipe + 1), in, out, outputLength, &done, kBulkTimeoutMs);
      if (r != kSuccess) {
        Say(in ? "unable to do bulk read (%08x)\n" : "unable to do bulk write (%08x)\n", unsigned(r));
        break;
      }
      // Both directions report what moved: a short write is not a whole one.
      if (done > outputLength) done = outputLength;
      if (reported) *reported = done;
      ok = true;
      break;
    }
    case IOCTL_ZRUSB_VENDOR_REQUEST: {
      // No interface is required here or for the firmware download, so both also work on a raw
      // controller, which has none.
      if (!device || !device->dev || !input || inputLength < sizeof(_VENDOR_REQUEST_IN)) break;
      // A control transfer has a 16-bit length: 0x10000 would be cut to 0 by the cast below.
      if (outputLength > 0xFFFF || (!out && outputLength)) break;
      _VENDOR_REQUEST_IN vr;
      std::memcpy(&vr, input, sizeof vr);
      uint32_t done = 0;
      const int r =
          USBRequest(device, vr.bRequest, vr.wValue, vr.wIndex, uint16_t(outputLength), out, vr.bDirection, &done);
      if (r != kSuccess) {
        Say("USBRequest error: %08x\n", unsigned(r));
        break;
      }
      if (reported) *reported = done;
      ok = true;
      break;
    }
    case IOCTL_ZRUSB_FIRMWARE_DOWNLOAD: {
      if (!device || !device->dev || !input || inputLength < 2) break;
      if (outputLength > 0xFFFF || (!out && outputLength)) break;
      uint16_t address = 0;
      std::memcpy(&address, input, 2);
      uint32_t done = 0;
      // The output buffer is the source here: its bytes go to the device, and the address from the
      // input travels in the value field.
      const int r = device->dev->Control(0x40, 0xA0, address, 0, out, uint16_t(outputLength), &done,
                                         kControlTimeoutMs);
      if (r != kSuccess) {
        Say("USBRequest download returned err 0x%x!\n", unsigned(r));
        break;
      }
      if (reported) *reported = done;
      ok = true;
      break;
    }
    default:
      Say("unknown iocontrol");
      break;
  }
  if (ok) return 1;
  // A failed operation gives both handles back; the caller drops them.
  if (iface && (!device || iface->owner != device)) ReleaseInterface(iface);
  // This also frees the device's own interface, which is why the line above releases only one that
  // belongs elsewhere.
  if (device) ReleaseDevice(device);
  return 0;
}
