// K family USB port: register transport over vendor requests, bulk frame reads, device
// checks, Open/Close, keep-alive announcements, discovery records and enumeration by bus
// position.
#include "KUsbPort.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "GbitProto.h"
#include "WTrace.h"

using namespace gbit;

namespace {

// Drives one camera over USB by turning each binary command into vendor requests and fetching
// frame data by bulk reads. Open opens the device, checks it, attaches and starts the keep-alive
// thread; Close undoes this in reverse. A command runs from SendCmdAndGetRsp through UsbExchange
// and the register block calls to VendorRequest, while ReadImage sends a command and then lets
// ReadData fetch the bytes. They share one device and interface handle pair, guarded by the
// recursive m_usbLock. A failed transfer drops that pair, and PortIsOK then refuses work until the
// connection flag asks for a reopen.
constexpr uint32_t kModeFlag29 = 1u << 29;
constexpr uint32_t kModeFlag30 = 1u << 30;
constexpr uint32_t kOptionsBit31 = 0x80000000u;
constexpr size_t kSetExpMode = 464, kSetOptions = 724, kSetJpeg = 892;
constexpr int kStatusReplyBytes = 16;
// USB camera IDs are 0x4001 plus the bus position, so positions 0 to 4094 give 0x4001 to 0x4FFF
// and keep 0x4 in the masked digit.
constexpr uint32_t kUsbIdMask = 0xF000, kUsbIdKind = 0x4000;

// Rounds up to a multiple of 512: 1 gives 512, 512 stays 512 and 513 gives 1024.
uint32_t RoundUp512(uint32_t v) { return uint32_t((uint64_t(v) + 511u) & ~uint64_t(511)); }

}  // namespace

uint32_t CKUsbPort::s_nUsbKeepAliveMs = CKUsbPort::kKeepAliveMsUsb;

CKUsbPort::CKUsbPort() = default;

CKUsbPort::~CKUsbPort() {
  // A port destroyed without Close (a failed Open) still stops its thread and gives its
  // device back.
  StopKeepAlive();
  // Taken only after the keep-alive thread has been joined. That thread takes the same lock in its
  // rounds, so joining while holding it could deadlock.
  std::lock_guard<std::recursive_mutex> lk(m_usbLock);
  ReleaseHandles();
}

// The lock is recursive because callers such as VendorRequest and OpenPort already hold it when
// they come here.
void CKUsbPort::ReleaseHandles() {
  std::lock_guard<std::recursive_mutex> lk(m_usbLock);
  DeviceRemoved(&m_hDevice);
  m_hInterface = nullptr;
}

// ---- device access --------------------------------------------------------------------------

int CKUsbPort::OpenPort(uint32_t index) {
  // Replaces the open device but leaves m_nDeviceIndex alone, so a reopen by PortIsOK still goes
  // to the index stored by Open.
  std::lock_guard<std::recursive_mutex> lk(m_usbLock);
  ReleaseHandles();
  m_hDevice = MAC_USBOpen(index, &m_hInterface);
  return m_hDevice ? 1 : 0;
}

void CKUsbPort::ClosePort(USB_DEVICE* device) {
  std::lock_guard<std::recursive_mutex> lk(m_usbLock);
  // The port's own handle has to go through ReleaseHandles so that the interface handle is dropped
  // with it; a foreign handle must not disturb the port's pair.
  if (device && *device == m_hDevice) {
    ReleaseHandles();
    *device = nullptr;
  } else {
    DeviceRemoved(device);
  }
}

// A connection flag other than 0 or 2 fails, as does flag 0 without a device handle; these cases
// and a failed reopen all end in error 1007.
int CKUsbPort::PortIsOK() {
  std::lock_guard<std::recursive_mutex> lk(m_usbLock);
  const uint32_t flag = m_nConnectionFlag.load();
  if (flag == 0) {
    // Handles dropped by a failed operation leave nothing to talk to until a reopen.
    if (m_hDevice) return 1;
  } else if (flag == 2) {
    ReleaseHandles();
    m_hDevice = MAC_USBOpen(m_nDeviceIndex, &m_hInterface);
    if (m_hDevice) {
      // The flag is cleared only after a successful open, so a failed attempt leaves it at 2 and
      // the next call tries again.
      m_nConnectionFlag.store(0);
      return 1;
    }
  }
  m_nErrorCode = 1007;
  return 0;
}

// Note the parameter order: index comes before value. Data must hold size bytes in either
// direction.
int CKUsbPort::VendorRequest(uint8_t request, uint16_t index, uint16_t value, uint8_t* data, uint32_t size,
                             bool write) {
  std::lock_guard<std::recursive_mutex> lk(m_usbLock);
  // This may reopen the device first. When it fails, the error number is 1007 rather than 1002.
  if (!PortIsOK()) return 0;
  _VENDOR_REQUEST_IN vr{};
  vr.bDirection = write ? 0 : 1;
  vr.bRequestType = 2;
  vr.bRecipient = 0;
  vr.bRequest = request;
  vr.wValue = value;
  vr.wIndex = index;
  uint32_t moved = 0;
  if (DeviceIoControl(m_hDevice, m_hInterface, IOCTL_ZRUSB_VENDOR_REQUEST, &vr, sizeof vr, data, size, &moved,
                      nullptr)) {
    if (moved == size) return 1;
    ReleaseHandles();  // a short transfer leaves the exchange in an unknown state
  } else {
    ForgetHandles();  // the access layer has released them
  }
  m_nErrorCode = 1002;
  return 0;
}

// The register number travels in the request's value field, with bit 7 forced on when flag is 0:
// 0x14 would become 0x94, while the registers named in this class already have the bit. Length is
// limited to 0xFFFF because a USB control transfer has a 16-bit length field.
int CKUsbPort::ReadRegisterBlock(uint8_t reg, uint8_t* data, int length, int flag) {
  if (length < 0 || length > 0xFFFF) return 0;
  const uint16_t value = flag == 0 ? uint16_t(reg | 0x80) : reg;
  if (VendorRequest(kReqReadBlock, 0, value, data, uint32_t(length), false)) return 1;
  CWTrace::Trace(m_nTraceId, 1, "ERR: Read Block (size:%d)", length);
  return 0;
}

int CKUsbPort::WriteRegisterBlock(uint8_t reg, uint8_t* data, int length, int flag) {
  if (length < 0 || length > 0xFFFF) return 0;
  const uint16_t value = flag == 0 ? uint16_t(reg | 0x80) : reg;
  if (VendorRequest(kReqWriteBlock, 0, value, data, uint32_t(length), true)) return 1;
  CWTrace::Trace(m_nTraceId, 1, "ERR: Write Block (size:%d)", length);
  return 0;
}

int CKUsbPort::GetBufferTrashSize(uint16_t* bytes) {
  uint8_t b[2] = {};
  if (!VendorRequest(kReqTrashSize, 0, 0, b, 2, false)) {
    // Replaces the 1002 or 1007 that VendorRequest has just set, so callers see one error number
    // for this query.
    m_nErrorCode = 1004;
    return 0;
  }
  if (bytes) *bytes = GetLE16(b, 0);
  return 1;
}

// Uses the handles directly, without PortIsOK, so a device must have been opened beforehand. A
// wrong pipe layout gives 1005 but leaves the device open for the caller to close.
int CKUsbPort::IsHighSpeed() {
  std::lock_guard<std::recursive_mutex> lk(m_usbLock);
  uint8_t info[kPipeInfoSize] = {};
  uint32_t n = 0;
  if (!DeviceIoControl(m_hDevice, m_hInterface, IOCTL_ZRUSB_PIPE_INFO, nullptr, 0, info, sizeof info, &n, nullptr)) {
    ForgetHandles();
    m_nErrorCode = 1002;
    return 0;
  }
  // Bulk endpoints use 512-byte packets at high speed and at most 64 at full speed, so the packet
  // size tells the two apart.
  if (GetLE32(info, kPipeInfoEndpoints) == 4 && GetLE16(info, kPipeInfoMaxPacket) == 512) {
    m_nErrorCode = 0;
    return 1;
  }
  m_nErrorCode = 1005;
  return 0;
}

int CKUsbPort::IsCorrectDevice(_ZR_ENUMITEMEX* record) {
  std::lock_guard<std::recursive_mutex> lk(m_usbLock);
  // Cleared first, so a failed check leaves both IDs at zero in the record.
  if (record) record->Item.UsbVendorID = record->Item.UsbProductID = 0;
  uint8_t d[kDeviceDescriptorSize] = {};
  uint32_t n = 0;
  if (!DeviceIoControl(m_hDevice, m_hInterface, IOCTL_ZRUSB_DEVICE_DESCRIPTOR, nullptr, 0, d, sizeof d, &n,
                       nullptr)) {
    ForgetHandles();
    m_nErrorCode = 1002;
    return 0;
  }
  // Offsets 8 and 10 are the vendor and product IDs of the standard USB device descriptor. Only
  // the product ID decides; the vendor ID is copied but not compared.
  if (n == kDeviceDescriptorSize && GetLE16(d, 10) == zrusb::kProductCamera) {
    if (record) {
      record->Item.UsbVendorID = GetLE16(d, 8);
      record->Item.UsbProductID = GetLE16(d, 10);
    }
    m_nErrorCode = 0;
    return 1;
  }
  m_nErrorCode = 1006;
  return 0;
}

// ---- command transport ----------------------------------------------------------------------

int CKUsbPort::SendCmdAndGetRsp(_CMD_HDR* command, _RSP_HDR* reply, int replyLength, int timeout, int noReply,
                                int force) {
  NoteAnswerLost(false);
  if (!command || !reply || replyLength < int(kHdrBytes)) return 0;
  // As over the network: a read the camera did not answer in time is asked again; any other
  // command goes out once, and a missing answer is told by the error number.
  const int tries = !noReply && IsRepeatableCommand(command->Code) ? kCommandTries : 1;
  // Each pass goes through UsbExchange, which stamps a new sequence number, so a late reply to an
  // earlier attempt no longer matches and is dropped.
  for (int attempt = 1;; ++attempt) {
    bool noAnswer = false;
    const int r = UsbExchange(command, reply, replyLength, timeout, noReply, &noAnswer);
    // Only a missing answer is repeated. A transport failure or an error status from the camera is
    // returned at once.
    if (!noAnswer) return r;
    if (attempt >= tries) {
      NoteAnswerLost(true);
      // With force set the error number is left alone, so an unanswered keep-alive poll does not
      // overwrite the error of a caller's own command.
      if (!force) m_nErrorCode = kErrorAnswerLost;
      return 0;
    }
    CWTrace::Trace(m_nTraceId, 1, "ERR: No answer, command sent again (%d of %d)", attempt + 1, tries);
  }
}

int CKUsbPort::UsbExchange(_CMD_HDR* command, _RSP_HDR* reply, int replyLength, int timeout, int noReply,
                            bool* noAnswer) {
  // Held for the whole exchange, polling included. Otherwise a keep-alive command could overwrite
  // the command buffer or consume the reply of the command in progress.
  std::lock_guard<std::recursive_mutex> lk(m_usbLock);
  NoteReplyBytes(0);
  // The length comes from the command's own header, so the caller's buffer must really hold that
  // many bytes.
  const uint16_t length = GetLE16(command, kOffLength);
  if (length < kHdrBytes) return 0;
  const uint8_t code = command->Code;
  StampCommand(command, m_wCmdSequence++);
  const uint16_t sequence = GetLE16(command, kOffSequence);

  char text[CWTrace::kCommandStringSize], descr[CWTrace::kCommandDescrSize];
  CWTrace::GetKVNCommandString(command, length, text);
  CWTrace::GetKVNCommandDescr(code, descr);
  CWTrace::Trace(m_nTraceId, 0, "CMD: %s (%s)", text, descr);

  // The command body has to be in its register before the control byte posts it.
  uint8_t posted = kControlPosted;
  if (!WriteRegisterBlock(kRegCommand, reinterpret_cast<uint8_t*>(command), length, 0) ||
      !WriteRegisterBlock(kRegControl, &posted, 1, 0))
    return 0;

  auto* r = reinterpret_cast<uint8_t*>(reply);
  // No reply is read here. The caller gets a zeroed one carrying the code and sequence, which
  // reads as status 0 and counts as received in full.
  if (noReply) {
    std::memset(r, 0, size_t(replyLength));
    r[kOffCode] = code;
    PutLE16(r, kOffSequence, sequence);
    NoteReplyBytes(size_t(replyLength));
    return 1;
  }

  // Polls of the status register: one per thousand time-out units, at least one. The budget
  // covers the replies of other commands that are read and dropped on the way.
  uint32_t polls = std::max<uint32_t>(1, uint32_t(timeout > 0 ? timeout : 0) / 1000u);
  std::vector<uint8_t> scratch;
  for (;;) {
    bool ready = false;
    // A time-out of 5000 allows five polls; 999, zero or a negative value allows one. The time-out
    // therefore limits the number of status reads, not the elapsed time.
    while (polls > 0) {
      --polls;
      uint8_t status = 0;
      // A failed status read returns with noAnswer still false, so SendCmdAndGetRsp does not
      // repeat the command.
      if (!ReadRegisterBlock(kRegStatus, &status, 1, 0)) return 0;
      if (status == kStatusReady) {
        ready = true;
        break;
      }
      sched_yield();
    }
    if (!ready) {
      CWTrace::Trace(m_nTraceId, 1, "ERR: Cmd Time-Out");
      *noAnswer = true;
      return 0;
    }
    uint8_t hdr[kHdrBytes] = {};
    if (!ReadRegisterBlock(kRegReply, hdr, kHdrBytes, 0)) return 0;
    const uint16_t claimed = GetLE16(hdr, kOffLength);
    // A claimed length no longer than the header means there is no body. The field is 16 bits
    // wide, so the rest stays within the limit of ReadRegisterBlock.
    const uint32_t rest = claimed > kHdrBytes ? uint32_t(claimed - kHdrBytes) : 0;
    // Both code and sequence must agree; a reply left over from an earlier command fails this test
    // and is read out only to clear it.
    const bool matches = hdr[kOffCode] == code && GetLE16(hdr, kOffSequence) == sequence;
    size_t kept = kHdrBytes;
    if (matches) {
      // Clearing the buffer first makes the fields beyond a short reply read as zero.
      std::memset(r, 0, size_t(replyLength));
      std::memcpy(r, hdr, kHdrBytes);
      const uint32_t room = uint32_t(replyLength) - uint32_t(kHdrBytes);
      if (rest > 0) {
        // A reply longer than the caller's buffer is read completely and cut to the buffer.
        uint8_t* dst = r + kHdrBytes;
        if (rest > room) {
          scratch.resize(rest);
          dst = scratch.data();
        }
        if (!ReadRegisterBlock(kRegReply, dst, int(rest), 0)) return 0;
        if (rest > room) std::memcpy(r + kHdrBytes, scratch.data(), room);
        kept += std::min(rest, room);
      }
    } else if (rest > 0) {
      scratch.resize(rest);
      if (!ReadRegisterBlock(kRegReply, scratch.data(), int(rest), 0)) return 0;
    }
    // Written for dropped replies too, and only after the body has been read, so that the loop can
    // go on to poll for the next reply.
    uint8_t consumed = kControlConsumed;
    if (!WriteRegisterBlock(kRegControl, &consumed, 1, 0)) return 0;
    if (matches) {
      NoteReplyBytes(kept);
      char rtext[CWTrace::kCommandStringSize];
      CWTrace::GetKVNCommandString(r, int(kept), rtext);
      CWTrace::Trace(m_nTraceId, 0, "RSP: %s", rtext);
      // An error status returns 0 but leaves the reply filled in, which lets ReadImage look at the
      // status afterwards.
      return r[kOffStatus] == 0 ? 1 : 0;
    }
  }
}

// ---- bulk data ------------------------------------------------------------------------------

int CKUsbPort::ReadData(void* buffer, uint32_t length) {
  std::lock_guard<std::recursive_mutex> lk(m_usbLock);
  if (!PortIsOK()) return 0;
  m_nErrorCode = 0;
  if (!buffer && length) return 0;
  // Makes KeepAliveStep skip its round while a frame is read, instead of waiting for the lock.
  m_bReadInProgress = true;
  auto* dst = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  while (total < length) {
    // A length of 100000 takes three chunks of 32768 and a last one of 1696. A short read is no
    // error: the loop goes on from the bytes received.
    const uint32_t chunk = std::min(length - total, kChunk);
    const uint32_t pipe = kDataPipe;
    uint32_t got = 0;
    const int ok = DeviceIoControl(m_hDevice, m_hInterface, IOCTL_ZRUSB_BULK_READ, &pipe, sizeof pipe, dst + total,
                                   chunk, &got, nullptr);
    // A successful call that moves no bytes counts as a failure, since the loop would otherwise
    // never end.
    if (!ok || got == 0) {
      CWTrace::Trace(m_nTraceId, 1, "ERR: ReadData (%d bytes) = %d", int(chunk), int(got));
      m_nErrorCode = 1004;
      // A successful call with no data leaves the handles open, so they are closed here; a failed
      // call has already had them released by the access layer.
      if (ok)
        ReleaseHandles();
      else
        ForgetHandles();
      m_bReadInProgress = false;
      return 0;
    }
    total += std::min(got, chunk);
  }
  m_bReadInProgress = false;
  return (m_nErrorCode == 0 && total == length) ? 1 : 0;
}

// Returns 0 on success, unlike the other transport calls: 1 is a failure and 3 reports camera
// status 7 on a live read. On failure *received stays 0.
int CKUsbPort::ReadImage(uint32_t addrLow, uint32_t addrHigh, uint32_t frame, uint8_t* buffer, uint32_t size,
                         int mode, uint32_t /*timeout*/, uint32_t* received) {
  const bool extended = ExtendedSize();
  if (received) *received = 0;

  // Stale data from an earlier read goes to a scratch buffer, never past the caller's.
  uint16_t trash = 0;
  // Must come before the read command, or leftover bytes in the pipe would be taken for the start
  // of the new frame.
  if (GetBufferTrashSize(&trash) && trash) {
    std::vector<uint8_t> scratch(trash);
    ReadData(scratch.data(), trash);
  }

  const uint32_t umode = uint32_t(mode);
  const uint32_t value = umode & ~(kModeFlag29 | kModeFlag30);
  // Modes 0, 1 and 2 map to themselves, 3 and 4 to 0, 5 to 1 and 6 to 2. Kind 0 reads from memory
  // and other kinds read live; values from 3 upwards send the command without a bulk transfer.
  const uint32_t kind = value >= 4 ? value - 4 : (value == 3 ? 0 : value);
  const bool live = kind != 0;
  const uint32_t jpeg = CacheWord(kSetJpeg);
  const bool videoOut = m_nCap2 && CacheWord(kSetExpMode) == 3 && (CacheWord(kSetOptions) & kOptionsBit31);
  const bool transfer = value < 3 && !(live && videoOut);
  // Checked before the read command goes out, so the camera is not left with a transfer that
  // nobody fetches.
  if (transfer && (!buffer || size == 0)) return 1;

  uint32_t sizeField = 0;
  // For a size of 1000, JPEG sends 500 on a colour camera and 1500 on a monochrome one; without
  // JPEG the size goes out unchanged. Cameras without the extended size get 0.
  if (extended) sizeField = jpeg ? (m_nColor ? size / 2 : uint32_t(uint64_t(size) * 3 / 2)) : size;

  std::vector<uint8_t> rsp(12, 0);
  if (live) {
    uint8_t cmd[20];
    InitCommand(cmd, kCmdReadLive, 20);
    PutLE16(cmd, 10, 0);
    PutLE32(cmd, 12, kind > 1 ? 1 : 0);
    PutLE32(cmd, 16, sizeField);
    if (!SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd), reinterpret_cast<_RSP_HDR*>(rsp.data()), 12, kTimeout,
                          0, 0))
      return rsp[kOffStatus] == 7 ? 3 : 1;
  } else {
    uint8_t cmd[44];
    InitCommand(cmd, kCmdReadMemory, 44);
    // The two mode flags swap places in the command word: flag 29 becomes bit 1 and flag 30
    // becomes bit 0.
    PutLE16(cmd, 8, uint16_t(((umode & kModeFlag29) ? 2 : 0) | ((umode & kModeFlag30) ? 1 : 0)));
    PutLE16(cmd, 10, 0);
    PutLE32(cmd, 12, addrLow);
    PutLE32(cmd, 16, addrHigh);
    PutLE32(cmd, 20, frame);
    PutLE32(cmd, 24, sizeField);
    if (videoOut) {
      PutLE32(cmd, 32, m_anPreRead[0]);
      PutLE32(cmd, 36, m_anPreRead[1]);
      PutLE32(cmd, 40, m_anPreRead[2]);
    }
    if (!SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd), reinterpret_cast<_RSP_HDR*>(rsp.data()), 12, kTimeout,
                          0, 0))
      return 1;
  }

  uint32_t bytes = size;
  const uint32_t reported = GetLE32(rsp.data(), 8);
  // The camera's byte count never exceeds the caller's buffer.
  if (jpeg && reported) bytes = std::min(RoundUp512(reported), size);

  if (transfer) {
    if (!ReadData(buffer, bytes)) return 1;
    std::vector<uint8_t> stop;
    uint8_t cmd[8];
    // The read counts as successful only once the camera has acknowledged this stop command.
    InitCommand(cmd, kCmdStopRead, 8);
    uint8_t r[8] = {};
    if (!SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd), reinterpret_cast<_RSP_HDR*>(r), 8, kTimeout, 0, 0))
      return 1;
  }
  if (received) *received = bytes;
  return 0;
}

// ---- connection -----------------------------------------------------------------------------

int CKUsbPort::Open(_ZR_ENUMITEMEX* item) {
  if (!item) return 0;
  m_nErrorCode = 0;
  m_nDeviceIndex = item->Item.UsbPort;
  m_nTraceId = item->Item.CameraID;
  m_nCfwVersion = item->Item.CfwVersion;
  m_nCfw2Version = item->Item.Cfw2Version;
  {
    std::lock_guard<std::recursive_mutex> lk(m_usbLock);
    ReleaseHandles();
    m_hDevice = MAC_USBOpen(m_nDeviceIndex, &m_hInterface);
    if (!m_hDevice) {
      m_nErrorCode = 1001;
      return 0;
    }
    if (!IsHighSpeed() || !IsCorrectDevice(nullptr)) {
      // Saved because Close may run commands that change the error number.
      const uint32_t e = m_nErrorCode;
      Close();
      m_nErrorCode = e;
      return 0;
    }
  }
  uint8_t init = kControlInit;
  if (!WriteRegisterBlock(kRegControl, &init, 1, 0) || !Attach()) {
    const uint32_t e = m_nErrorCode;
    Close();
    m_nErrorCode = e;
    return 0;
  }
  // Set only after Attach succeeded; Close uses it to decide whether a Detach is due.
  m_bAttached = true;

  CreatePortLock();
  m_bLinkLost = false;
  m_bDetached = false;
  m_bReadInProgress = false;
  m_nLastState = 0;
  {
    std::lock_guard<std::mutex> lk(m_kaMutex);
    m_bKaSignalled = false;
  }
  // The link state above is reset before the thread starts reading it. A port must be closed
  // before it is opened again, since assigning to a std::thread that is still joinable terminates
  // the program.
  m_thKeepAlive = std::thread(&CKUsbPort::UsbKeepAliveThread, this);
  m_bKeepAliveRunning = true;
  m_bOpen = true;

  uint32_t w1 = 0, w2 = 0;
  if (ReadCameraInfo(15, &w1, &w2)) m_nCamInfo15 = w1;  // bit 15: large-datagram mode
  if (ReadCameraInfo(25, &w1, &w2)) m_nWork1 = w1;
  // The version read from the camera replaces the one in the enumeration record, which stays in
  // use when the read fails.
  if (ReadCameraInfo(12, &w1, &w2)) m_nCfwVersion = w1;
  m_nColor = item->Item.SensorType == 1 ? 1 : 0;
  m_nCameraType = item->Item.CameraType;
  m_nSubModel = item->Item.SubModel;
  // Comes after version, type and sub-model are stored, because the fallback derives the
  // capabilities from them.
  if (ReadFwInfoStruct() && FwWord(0) != 0) {
    m_nCap1 = (FwWord(72) >> 19) & 1;
    m_nCap2 = (FwWord(76) >> 4) & 1;
  } else {
    CapabilityFallback(m_nCfwVersion, m_nCameraType, m_nSubModel, m_nCap1, m_nCap2);
  }
  return 1;
}

// Can be called repeatedly, since a thread already joined is skipped. It must not run on the
// keep-alive thread, so an announcement callback may not close the port.
void CKUsbPort::StopKeepAlive() {
  {
    // Setting the flag under the mutex keeps the thread from missing the wake-up between its test
    // and its wait.
    std::lock_guard<std::mutex> lk(m_kaMutex);
    m_bKaSignalled = true;
  }
  m_kaEvent.notify_all();
  if (m_thKeepAlive.joinable()) m_thKeepAlive.join();
  m_bKeepAliveRunning = false;
}

// The order matters: the thread stops first, and Detach runs while the handles are still open.
int CKUsbPort::Close() {
  StopKeepAlive();
  if (m_bAttached) Detach();
  m_bAttached = false;
  ReleaseHandles();
  m_bOpen = false;
  return 1;
}

void CKUsbPort::AnnounceWord(const char* word) {
  if (!m_pfnAnnounce) return;
  // The text lives on this stack frame, so a callback that wants to keep it must copy it.
  char text[16];
  std::snprintf(text, sizeof text, "%s", word);
  m_pfnAnnounce(m_pAnnounceContext, text);
}

void CKUsbPort::KeepAliveStep() {
  if (m_bReadInProgress) return;
  if (!PortIsOK()) {
    // A loss is announced once; later rounds stay silent until a status answer clears m_bLinkLost.
    if (!m_bLinkLost) AnnounceWord("DISCONNE");
    m_bLinkLost = true;
    return;
  }
  std::vector<uint8_t> rsp(kStatusReplyBytes, 0);
  uint8_t cmd[8];
  InitCommand(cmd, kCmdGetStatus, 8);
  if (!SendCmdAndGetRsp(reinterpret_cast<_CMD_HDR*>(cmd), reinterpret_cast<_RSP_HDR*>(rsp.data()),
                        kStatusReplyBytes, kTimeout, 0, 1) ||
      !ReplyHas(kStatusReplyBytes))
    return;
  const uint8_t info = rsp[kOffInfo];
  // Reached only with a complete status reply, so a reopened device that does not answer yet still
  // counts as lost.
  if (m_bLinkLost) {
    m_bLinkLost = false;
    AnnounceWord((info & 0x02) ? "REBOOTED" : "RESTORED");
  } else if (info & (0x04 | 0x10)) {
    // DETACHED is announced once and again only after a round has seen both bits clear.
    if (!m_bDetached) {
      m_bDetached = true;
      AnnounceWord("DETACHED");
    }
  } else {
    m_bDetached = false;
  }
  const uint32_t state = GetLE32(rsp.data(), 12);
  if (m_pfnAnnounce) {
    const uint32_t was = m_nLastState;
    // The sequence 1, 3, 4, 1 announces PRE_TRIG, POSTTRIG and IDLEMODE. The first round after
    // Open announces no state change, as the last state starts at 0.
    if (was == 1 && state == 3)
      AnnounceWord("PRE_TRIG");
    else if ((was == 1 || was == 3) && state == 4)
      AnnounceWord("POSTTRIG");
    else if ((was == 3 || was == 4) && state == 1)
      AnnounceWord("IDLEMODE");
  }
  m_nLastState = state;
}

void CKUsbPort::UsbKeepAliveThread() {
  std::unique_lock<std::mutex> lk(m_kaMutex);
  for (;;) {
    if (m_kaEvent.wait_for(lk, std::chrono::milliseconds(s_nUsbKeepAliveMs), [this] { return m_bKaSignalled; }))
      return;
    // Released during the round so that StopKeepAlive can set its flag meanwhile; the next wait
    // then returns at once.
    lk.unlock();
    KeepAliveStep();
    lk.lock();
  }
}

// ---- discovery ------------------------------------------------------------------------------

template <class Fn>
int CKUsbPort::WithDeviceAt(uint32_t index, Fn fn) {
  // Held until the port's own handles are back, so the keep-alive thread cannot use the borrowed
  // device.
  std::lock_guard<std::recursive_mutex> lk(m_usbLock);
  USB_DEVICE keptDevice = m_hDevice;
  USB_INTERFACE keptIface = m_hInterface;
  const uint32_t keptIndex = m_nDeviceIndex;
  m_hInterface = nullptr;
  m_hDevice = MAC_USBOpen(index, &m_hInterface);
  int result = 0;
  if (!m_hDevice) {
    m_nErrorCode = 1001;
  } else {
    m_nDeviceIndex = index;
    result = fn();
    // Must precede the restore below, or the port's own device would be closed instead of the
    // borrowed one.
    ReleaseHandles();
  }
  m_hDevice = keptDevice;
  m_hInterface = keptIface;
  m_nDeviceIndex = keptIndex;
  return result;
}

int CKUsbPort::GetEnumInfo(_ZR_ENUMITEMEX* record, uint32_t index) {
  if (!record) return 0;
  if (!IsHighSpeed() || !IsCorrectDevice(record)) return 0;
  // Kept aside because the base class call works on the same record; they are written back
  // afterwards.
  const uint32_t vid = record->Item.UsbVendorID, pid = record->Item.UsbProductID;
  if (!CKGBitPort::GetEnumInfo(record)) return 0;
  _ZR_ENUMITEM& e = record->Item;
  // Bus position 2 gets camera ID 0x4003.
  e.CameraID = kCameraIdBaseUsb + index;
  e.LinkType = ZR_LINK_USB;
  e.UsbVendorID = vid;
  e.UsbProductID = pid;
  e.UsbPort = index;
  uint32_t w1 = 0, w2 = 0;
  e.CamIpAddress = e.CamNetmask = 0;
  if (ReadCameraInfo(51, &w1, &w2)) {
    e.CamIpAddress = w1;
    e.CamNetmask = w2;
  }
  // No network adapter stands between host and camera.
  e.AdapterMtu = 0;
  e.AdMacLow = e.AdMacHigh = 0;
  e.AdIpAddress = e.AdNetmask = 0;
  return 1;
}

// On entry *count is the capacity of items, whose first known entries are already filled in; on
// return it is the total.
int CKUsbPort::Enumerate(_ZR_ENUMITEMEX* items, uint32_t* count, uint32_t known) {
  if (!items || !count) return 0;
  const uint32_t capacity = *count;
  if (known > capacity) return 0;
  uint32_t n = known;
  // Capacity also bounds the positions probed: with room for 8 and 3 known, positions 0 to 7 are
  // tried until the array is full.
  for (uint32_t index = 0; index < capacity && n < capacity; ++index) {
    bool present = false;
    // A position already listed as a USB camera is not opened again.
    for (uint32_t k = 0; k < known && !present; ++k)
      present = (items[k].Item.CameraID & kUsbIdMask) == kUsbIdKind && items[k].Item.UsbPort == index;
    if (present) continue;
    WithDeviceAt(index, [&] {
      _ZR_ENUMITEMEX& rec = items[n];
      std::memset(&rec, 0, sizeof rec);
      if (!GetEnumInfo(&rec, index)) {
        std::memset(&rec, 0, sizeof rec);
        return 0;
      }
      // A camera already listed through another link has the same serial number and is not added
      // twice. The cleared slot is reused for the next position.
      for (uint32_t k = 0; k < known; ++k)
        if (items[k].Item.SerialNumber == rec.Item.SerialNumber) {
          std::memset(&rec, 0, sizeof rec);
          return 0;
        }
      rec.InterfaceMajor = 2;
      rec.InterfaceMinor = 0;
      ++n;
      return 1;
    });
  }
  *count = n;
  return 1;
}

// ---- addresses --------------------------------------------------------------------------------

int CKUsbPort::SetIpAddress(_ZR_ENUMITEMEX* item, uint32_t address, uint32_t mask) {
  if (!item) return 0;
  // Subtracting the base recovers the bus position, so ID 0x4003 opens position 2. GetEnumInfo
  // reads this same entry 51 back.
  return WithDeviceAt(item->Item.CameraID - kCameraIdBaseUsb, [&] { return WriteCameraInfo(51, address, mask); });
}

int CKUsbPort::SetCmdPort(_ZR_ENUMITEMEX* item, uint32_t port) {
  if (!item) return 0;
  return WithDeviceAt(item->Item.CameraID - kCameraIdBaseUsb, [&] { return WriteCameraInfo(52, port, 0); });
}

int CKUsbPort::SetDefaultGw(_ZR_ENUMITEMEX* item, uint32_t gateway) {
  if (!item) return 0;
  return WithDeviceAt(item->Item.CameraID - kCameraIdBaseUsb, [&] { return WriteCameraInfo(53, gateway, 0); });
}
