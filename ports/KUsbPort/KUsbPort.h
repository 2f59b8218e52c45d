// CKUsbPort: the K family camera port over USB 2.0. The binary command set of the gigabit
// families is carried through camera registers written and read with vendor requests
// (command buffer 0x94, command control 0x90, status 0xD0, reply buffer 0xD1); frames arrive
// by bulk reads on pipe 2; a keep-alive thread watches the camera every 500 ms and announces
// connection and recording-state changes. The family commands, the discovery-record rules
// and the open-time capability rules are the K gigabit port's.
#pragma once

#include <cstdint>
#include <mutex>

#include "KGBitPort.h"
#include "zrusbdrv.h"

class CKUsbPort : public CKGBitPort {
 public:
  static constexpr uint32_t kCameraIdBaseUsb = 0x4001;
  static constexpr uint8_t kRegCommand = 0x94, kRegControl = 0x90, kRegStatus = 0xD0, kRegReply = 0xD1;
  static constexpr uint8_t kReqReadBlock = 0xE6, kReqWriteBlock = 0xE5, kReqTrashSize = 0xFF;
  static constexpr uint8_t kControlInit = 1, kControlPosted = 2, kControlConsumed = 4, kStatusReady = 4;
  static constexpr uint32_t kDataPipe = 2;
  static constexpr uint32_t kChunk = 32768;
  static constexpr uint32_t kKeepAliveMsUsb = 500;
  static constexpr uint8_t kCmdStopRead = 18;

  CKUsbPort();
  ~CKUsbPort() override;

  // ---- connection ----------------------------------------------------------------------
  int Open(_ZR_ENUMITEMEX* item) override;
  int Close() override;
  int Enumerate(_ZR_ENUMITEMEX* items, uint32_t* count, uint32_t known) override;
  int GetEnumInfo(_ZR_ENUMITEMEX* record) override { return GetEnumInfo(record, m_nDeviceIndex); }
  int GetEnumInfo(_ZR_ENUMITEMEX* record, uint32_t index);
  // 1 when the device can be used; connection flag 2 reopens it first.
  int PortIsOK();
  int IsHighSpeed();
  int IsCorrectDevice(_ZR_ENUMITEMEX* record);
  int OpenPort(uint32_t index);
  void ClosePort(USB_DEVICE* device);

  // ---- transport -------------------------------------------------------------------------
  int SendCmdAndGetRsp(_CMD_HDR* command, _RSP_HDR* reply, int replyLength, int timeout, int noReply,
                       int force) override;
  // One exchange over the vendor requests; *noAnswer when the camera's reply did not come
  // within the time-out.
  int UsbExchange(_CMD_HDR* command, _RSP_HDR* reply, int replyLength, int timeout, int noReply, bool* noAnswer);
  int ReadRegisterBlock(uint8_t reg, uint8_t* data, int length, int flag) override;
  int WriteRegisterBlock(uint8_t reg, uint8_t* data, int length, int flag) override;
  int GetBufferTrashSize(uint16_t* bytes) override;
  int ReadData(void* buffer, uint32_t length) override;
  int ReadImage(uint32_t addrLow, uint32_t addrHigh, uint32_t frame, uint8_t* buffer, uint32_t size, int mode,
                uint32_t timeout, uint32_t* received) override;

  // ---- addresses through camera information 51-53 -----------------------------------------
  int SetIpAddress(_ZR_ENUMITEMEX* item, uint32_t address, uint32_t mask) override;
  int SetCmdPort(_ZR_ENUMITEMEX* item, uint32_t port) override;
  int SetDefaultGw(_ZR_ENUMITEMEX* item, uint32_t gateway) override;

  // One keep-alive round (the thread runs one every 500 ms).
  void KeepAliveStep();
  // Tests shorten the keep-alive period; the product always uses kKeepAliveMsUsb.
  static void SetUsbKeepAliveIntervalForTest(uint32_t ms) { s_nUsbKeepAliveMs = ms ? ms : kKeepAliveMsUsb; }

  bool DeviceOpen() const { return m_hDevice != nullptr; }
  uint32_t DeviceIndex() const { return m_nDeviceIndex; }
  bool Detached() const { return m_bDetached; }

 private:
  // One vendor request on the open device; exactly size bytes must move. A failure drops
  // the handles and sets error 1002.
  int VendorRequest(uint8_t request, uint16_t index, uint16_t value, uint8_t* data, uint32_t size, bool write);
  // Forgets handles the access layer has already released.
  void ForgetHandles() {
    m_hDevice = nullptr;
    m_hInterface = nullptr;
  }
  // Closes the device and forgets its handles.
  void ReleaseHandles();
  // Runs fn with the device at index opened in place of the port's own, which is restored
  // afterwards. 0 (error 1001) when that device does not open.
  template <class Fn>
  int WithDeviceAt(uint32_t index, Fn fn);
  void UsbKeepAliveThread();
  void StopKeepAlive();
  void AnnounceWord(const char* word);

  static uint32_t s_nUsbKeepAliveMs;

  USB_DEVICE m_hDevice = nullptr;
  USB_INTERFACE m_hInterface = nullptr;
  uint32_t m_nDeviceIndex = 0;
  // Every use of the access layer (command exchanges, bulk reads, reopening) runs under
  // this lock: a failing operation releases the handles, which must not be in use elsewhere.
  std::recursive_mutex m_usbLock;
  std::atomic<bool> m_bDetached{false};
  uint32_t m_nLastState = 0;
  bool m_bKeepAliveRunning = false;
};
