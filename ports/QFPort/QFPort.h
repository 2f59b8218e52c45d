// CQFPort: the port family class of the QF cameras (types 12-14) in libZrPortQF. It drives a
// camera with the text commands on UDP port 1027, watches its multicast announcements and
// polls its state on a thread of its own, converts the driver's settings block to and from
// the camera's command set, fills the discovery and vendor records and receives frames as
// a datagram stream (ReadData, in QFStream.cpp).
#pragma once

#include <atomic>
#include <cstdint>

#include "TextPort.h"

class CQFPort : public CTextPort {
 public:
  static constexpr int kCmdTimeout = 6000000;     // 1.2 s in 0.2 us units
  static constexpr int kEraseTimeout = 20000000;  // 4 s
  static constexpr int kIpTimeout = 5000000;      // 1 s
  static constexpr uint16_t kAnnouncePort = 10505;
  static constexpr uint32_t kRecvBuffer = 6786048;
  static constexpr uint32_t kHeaderBuffer = 8192;

  CQFPort();
  ~CQFPort() override;

  static void LinkInit(uint32_t adapter, uint32_t cmdPort, const char* folder);
  static void LinkDeinit() {}

  int Open(_ZR_ENUMITEMEX* item) override;
  int Close() override;
  int Enumerate(_ZR_ENUMITEMEX* items, uint32_t* count, uint32_t known) override;
  int GetVendorInfo(void* vendorInfo) override;
  int GetLatestFrameIndex(uint32_t* index) override;
  int SetIpAddress(_ZR_ENUMITEMEX* item, uint32_t address, uint32_t mask) override;
  int GetIpAddress(_ZR_ENUMITEMEX* item, uint32_t* address, uint32_t* mask) override;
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

  // The frame stream of one attempt (see QFStream.cpp). ImageFunction: 1 complete (the port's
  // border record then holds this stream's, in camera order), -1 socket failure, -2 time-out,
  // -3 complete but out of order or without its border datagram.
  int MyReadData(void* buffer, uint32_t* length, uint8_t address, const char* ip, uint32_t live, uint32_t frame,
                 uint32_t attempt);
  int ImageFunction(int sock, uint8_t* buffer, uint32_t capacity, uint32_t* size, int64_t firstTimeoutUs);

  // Views for the tests.
  uint32_t NetPerf() const { return m_nNetPerf; }
  uint32_t NetPerfConfigured() const { return m_nNetPerfConfigured; }
  // Interval of the announcement thread's status query and its miss limit (tests shorten it).
  static void SetQueryIntervalForTest(uint32_t ms);

 protected:
  void PrepareFound(_ZR_ENUMITEMEX& record, const _ZR_ENUMITEMEX& found) override;
  void AnnouncementsThread();
  void Teardown();
  bool SetFrameRateAndExposure(const struct _ZR_SETTINGS* s);
  void RaiseNetPerf();
  void LowerNetPerf();
  void SendNetPerf(uint32_t value);

  static uint32_t m_nEnumIPAdd;

  int m_nAnnounceSock = -1;
  std::atomic<uint32_t> m_nStop{0};
  uint16_t m_nLiveCounter = 0;
  uint32_t m_nDownloadFormat = kUnknown;
  uint32_t m_nActiveWidth = kUnknown;
  uint32_t m_nActiveHeight = kUnknown;
  uint8_t* m_pHeader = nullptr;
  uint8_t m_bRawMapping = 0;
};
