// CTWPort: the port family class of the TW cameras (types 15-17) in libZrPortTW. It drives a
// camera with the text commands on UDP port 1025 over one command socket kept open for the
// session, polls its state from a keep-alive thread every 5 s, converts the driver's settings
// block to and from the camera's command set, fills the discovery and vendor records and
// downloads recorded frames with one request per datagram ("DLF").
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "TextPort.h"

// Camera state value -> the family's state.
uint32_t ConvertStatus(uint32_t cameraValue);

class CTWPort : public CTextPort {
 public:
  static constexpr int kCmdTimeout = 8000000;   // microseconds
  static constexpr int kAliveTimeout = 5000000;
  static constexpr int kArmTimeout = 15000000;
  static constexpr uint32_t kRowBytes = 512;
  static constexpr uint32_t kDatagram = 24576;
  static constexpr int kRecvBuffer = 786432;
  static constexpr int kDownloadAttempts = 6;

  CTWPort();
  ~CTWPort() override;

  static void LinkInit(uint32_t adapter, uint32_t cmdPort, const char* folder);
  static void LinkDeinit() {}

  int Open(_ZR_ENUMITEMEX* item) override;
  int Close() override;
  int Enumerate(_ZR_ENUMITEMEX* items, uint32_t* count, uint32_t known) override;
  int GetVendorInfo(void* vendorInfo) override;
  int GetLatestFrameIndex(uint32_t* index) override;
  int SetIpAddress(_ZR_ENUMITEMEX* item, uint32_t address, uint32_t mask) override;
  int ReadData(void* buffer, uint32_t length) override;
  int GetPortParameter(ZR_PARAM_ID id, uint32_t* value) override;
  int EraseMemory() override;
  int GetStatus2(uint32_t* status) override;
  int WriteData2(void* block, uint32_t length) override;
  int ReadFlashMemoryBlocks(uint32_t block, uint32_t length, void* buffer) override;
  int ReadCameraInfo(uint32_t item, uint32_t* low, uint32_t* high) override;
  int Trigger() override;
  int Reset() override;

  int GetEnumInfo(_ZR_ENUMITEMEX* item) override;
  void GetControllersVersion(uint32_t* version, uint32_t* second);

  // One download of the frame (0 done, -2 nothing or too little came, -5 no memory, other
  // negative values socket failures); rows x 512 bytes are written to buffer.
  int MyReadData(void* buffer, uint32_t length, uint8_t address, const char* ip, uint32_t live, uint32_t frame,
                 uint32_t rows);
  // The request-per-datagram exchange into work (capacity bytes); 1 complete with the border.
  int ImageFunction(uint8_t* work, uint32_t capacity, uint32_t expected, int64_t firstTimeoutUs, const char* ip,
                    uint32_t frame, uint8_t address);

  // Views for the tests.
  uint32_t Rows() const { return m_nRows; }
  uint32_t Model() const { return m_nModel; }
  uint32_t FirstFrame() const { return m_nFirstFrame; }
  // Keep-alive interval (tests shorten it; 0 restores 5000 ms) and the camera's UDP port.
  static void SetAliveIntervalForTest(uint32_t ms);
  static void SetCameraPortForTest(uint16_t port);

 protected:
  uint16_t ExchangePort() const override;
  void PrepareFound(_ZR_ENUMITEMEX& record, const _ZR_ENUMITEMEX& found) override;
  // "Get Camera State": stores and returns through state the converted value.
  bool QueryState(char* buf, uint32_t* state = nullptr);
  void KeepAliveThread();
  void Teardown();

  static uint32_t m_nEnumIPAdd;

  uint32_t m_nModel = 0;
  uint32_t m_nRows = kUnknown;
  std::mutex m_StopMutex;
  std::condition_variable m_StopCv;
  bool m_bStop = false;
};
