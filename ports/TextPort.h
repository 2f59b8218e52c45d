// CTextPort: what the QF and TW family ports share over the text command protocol. It holds
// the camera's address and IPv4 text, the command semaphore, the link-lost flag and the last
// border record; it runs the transport on text::Exchange with the family's port, time-out
// unit and link-lost result, the command helpers, the link announcements, the discovery loop,
// and fills the parts of the vendor, discovery and settings records both families fill alike.
// Each family class keeps its own commands, its status thread and its frame transfer.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <thread>

#include "Border.h"
#include "CamPort.h"
#include "TextProto.h"

class CTextPort : public CCamPort {
 public:
  static constexpr uint32_t kUnknownFrame = 9999999;
  static constexpr uint32_t kUnknown = 0xFFFFFFFFu;
  static constexpr uint32_t kLinkLostState = 0x11;
  static constexpr uint32_t kErrDisconnected = 2008;

  // How a family's transport and discovery differ.
  struct Family {
    uint16_t port;          // the camera's command port
    int cmdTimeout;         // time-out of Ok, in the family's units
    int unitsPerUs;         // time-out units in a microsecond
    int linkLostResult;     // result of an unforced command while the link is lost
    bool quietTimeout;      // no trace line when every try went unanswered
    uint32_t firstEnumId;   // camera id of the first record discovery adds
  };

  ~CTextPort() override = default;

  int ReadRegister(uint8_t, uint8_t* value) override {
    if (value) *value = 0;
    return 1;
  }
  int WriteRegister(uint8_t, uint8_t) override { return 1; }
  int ReadWriteCameraComment(uint32_t, void*) override { return 0; }
  int GetPortParameter(ZR_PARAM_ID id, uint32_t* value) override;
  int Attach() override;
  int WriteCameraName(const char* name) override;

  virtual int GetEnumInfo(_ZR_ENUMITEMEX* item) = 0;
  int ReadSysDataFromFlash(uint32_t which, uint32_t* value);
  void IPAddressToMACAddress(uint32_t address, uint32_t* low, uint32_t* high);

  // The text transport: 1 success, another positive value the reply's status, the family's
  // link-lost result (error 2008) when the link is lost and force is 0, -1 socket, select or
  // receive failure, -2 time-out, -4 short send. timeout in the family's units, -1 send only.
  // command and reply may be the same buffer. Uses the session's command socket when the
  // port keeps one, else a fresh socket per exchange.
  using CCamPort::SendCmdAndGetRsp;
  virtual int SendCmdAndGetRsp(char* command, char* reply, int replySize, const char* ip, int timeout, int tries,
                               int force);
  // Waits for / releases the command semaphore; 0 taken (also without one).
  int KALock(uint32_t timeoutMs);
  void KAUnLock();

  // Views for the tests.
  uint32_t State() const { return m_nState.load(); }
  bool LinkLost() const { return m_nLinkLost.load() != 0; }
  uint8_t CamAddress() const { return m_nCamAddress; }
  const BORDER_DATA& Border() const { return m_Border; }

 protected:
  explicit CTextPort(const Family& family);

  // The port the transport sends to (the family's unless a test moves it).
  virtual uint16_t ExchangePort() const { return m_Family.port; }
  // Formats a command into buf (text::kBufferSize bytes), sends it and leaves the reply there.
  // Returns the transport result.
  int Cmd(char* buf, int timeout, int force, const char* format, ...) __attribute__((format(printf, 5, 6)));
  // The same with the family's time-out; true only for the result 1.
  bool Ok(char* buf, const char* format, ...) __attribute__((format(printf, 3, 4)));
  static text::Reply ReplyOf(const char* buf);

  // Makes the command semaphore and clears the link-lost and transfer flags (at open, before
  // the status thread starts); false when the semaphore could not be made.
  bool CreateCmdSemaphore();
  void DestroyCmdSemaphore();
  // "Identify" to the camera's IPv4 text: its address byte becomes the port's.
  bool Identify(char* buf);
  // The host's local time and date ("Time", "Date").
  bool SendClock(char* buf);
  // The link is marked lost (state 0x11) or back, and the announcement callback told.
  void MarkLinkLost();
  void MarkLinkBack();

  // Discovery after the family's broadcasts: the cameras that answered on the family's port
  // and are not among the first known items are added after them (never past *count), each
  // prepared by PrepareFound and completed by GetEnumInfo and the ARP table's MAC address.
  int EnumerateFound(_ZR_ENUMITEMEX* items, uint32_t* count, uint32_t known, uint32_t adapter);
  virtual void PrepareFound(_ZR_ENUMITEMEX& record, const _ZR_ENUMITEMEX& found) = 0;
  // The fields of a discovery record both families take alike from the vendor record and the
  // item's address texts.
  void FillEnumRecord(_ZR_ENUMITEMEX* item, const uint8_t* vendor);
  // The vendor record's fields that these cameras leave zero, and its common header.
  static void ClearVendorRecord(uint8_t* record);
  static void FillVendorRecord(uint8_t* record, uint32_t serial, uint32_t colour, uint16_t model, uint16_t field196);

  // A settings block cleared for reading; the colour format from "Get Camera Type"; the
  // image-processing values these cameras do not keep; the block stored as the cache.
  static void StartSettings(struct _ZR_SETTINGS& s);
  bool ReadColourFormat(char* buf, struct _ZR_SETTINGS& s);
  static void SetProcessingDefaults(struct _ZR_SETTINGS& s);
  void CacheSettings(const struct _ZR_SETTINGS* s);

  // The request block at the start of a frame read's buffer.
  struct FrameRequest {
    uint32_t live, frame, flags;
  };
  // false without a buffer or when it is shorter than the block.
  static bool ReadRequest(const void* buffer, uint32_t length, FrameRequest& request);
  // The last frame's border record into out; false when length cannot take it.
  bool CopyBorder(void* out, uint32_t length) const;

  const Family m_Family;
  char m_szCamIp[32] = {};
  uint8_t m_nCamAddress = 0;
  BORDER_DATA m_Border{};
  std::atomic<uint32_t> m_nState{0};
  std::atomic<uint32_t> m_nTransfer{0};
  std::atomic<uint32_t> m_nLinkLost{0};
  void* m_hCmdSem = nullptr;
  int m_nCmdSock = -1;  // the session's command socket; -1: a fresh socket per exchange
  uint32_t m_nAdapter = 0;
  uint32_t m_nFirstFrame = kUnknownFrame;
  std::thread m_Thread;
};
