// CPGBitPort: the P family gigabit camera port. It carries the binary protocol commands of
// the base class over UDP to the camera's command port 1029 (with a per-adapter broadcast
// path for address changes and cameras without a valid address), keeps the connection
// (attach, announcement listener on 225.1.1.201:10506, keep-alive with DISCONNE/RESTORED/
// REBOOTED), sends the family's own commands, fills the discovery records, and receives
// frames over the image stream with packet resend (PGBitStream.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "CamPort.h"
#include "GbitProto.h"

class CPGBitPort : public CCamPort {
 public:
  static constexpr uint16_t kCmdPort = 1029;
  static constexpr uint16_t kAnnouncePort = 10506;
  static constexpr const char* kAnnounceGroup = "225.1.1.201";
  // Transport time-outs, in units of 0.2 microseconds.
  static constexpr int kTimeout = 8000000;           // 1.6 s: the family's commands
  static constexpr int kKeepAliveTimeout = 12000000; // 2.4 s: the keep-alive status
  static constexpr int kAddressTimeout = 5000000;    // 1.0 s: address and gateway
  static constexpr uint32_t kKeepAliveMs = 10000;
  static constexpr uint32_t kMaxEnum = 128;
  static constexpr uint32_t kCameraIdBase = 0xA001;
  // Receive passes of one frame read before it gives up (loss and checksum passes together).
  static constexpr uint32_t kMaxStreamPasses = 32;
  // Resend passes of one attempt that may get nothing back (the request or every answer
  // lost) and still ask for the same packets again; one more starts the next attempt.
  static constexpr uint32_t kMaxEmptyResendPasses = 3;

  CPGBitPort();
  ~CPGBitPort() override;

  // Adapter to enumerate on (0: all adapters).
  static uint32_t m_nEnumIPAdd;
  static void LinkInit(uint32_t adapterIp, uint32_t cmdPort, const char* folder) { m_nEnumIPAdd = adapterIp; }
  static void LinkDeinit() {}
  // Tests shorten the keep-alive period; the product always uses kKeepAliveMs.
  static void SetKeepAliveIntervalForTest(uint32_t ms) { s_nKeepAliveMs = ms ? ms : kKeepAliveMs; }

  // ---- connection ----------------------------------------------------------------------
  int Open(_ZR_ENUMITEMEX* item) override;
  int Close() override;
  int Enumerate(_ZR_ENUMITEMEX* items, uint32_t* count, uint32_t known) override;
  virtual int GetEnumInfo(_ZR_ENUMITEMEX* record);
  // 0 no valid reply, 1 answered, 2 answered after a restart.
  int CheckStatus();
  void CheckConnection();

  // ---- transport -------------------------------------------------------------------------
  int SendCmdAndGetRsp(_CMD_HDR* command, _RSP_HDR* reply, int replyLength, int timeout, int noReply,
                       int force) override;
  int SendCmdAndGetRspBroadcast(_CMD_HDR* command, _RSP_HDR* reply, int replyLength, int timeout, int noReply);

  // ---- family commands -----------------------------------------------------------------
  uint32_t GetErrorCode() override;
  int GetStatus2(uint32_t* status) override;
  int GetLatestFrameIndex(uint32_t* index) override;
  int GetTotRecFrames(uint32_t* frames) override;
  int ReadRegister(uint8_t reg, uint8_t* value) override;
  int WriteRegister(uint8_t reg, uint8_t value) override;
  int OpenFlashMemory(uint32_t mode, void* value) override;
  int CloseFlashMemory() override;
  int ReadFlashMemoryBlocks(uint32_t block, uint32_t length, void* buffer) override;
  int WriteFlashMemoryBlocks(uint32_t block, uint32_t length, void* data) override;
  int FlushSensor() override;
  int OpenGrab(uint32_t count, int mode, int flag) override;
  int CloseGrab(int mode) override;
  int GetAddressList(uint32_t first, uint32_t count, uint32_t* list) override;
  int ReadADCMemory(void* buffer, uint32_t length) override;
  int WriteADCMemory(void* data, uint32_t length) override;
  int WriteDACs(uint32_t* values, uint32_t count) override;
  int ReadWriteCameraComment(uint32_t write, void* text) override;
  int WriteCameraName(const char* name) override;
  int ReadWriteSensorRegs(uint32_t write, void* block, uint32_t length) override;
  int ReadWriteEEPROM(uint32_t write, void* record, uint32_t length) override;
  int GetVendorInfo(void* record) override;
  int SetIpAddress(_ZR_ENUMITEMEX* item, uint32_t address, uint32_t mask) override;
  int SetDefaultGw(_ZR_ENUMITEMEX* item, uint32_t gateway) override;

  // ---- image stream (PGBitStream.cpp, on the steps of GbitStream.cpp) ------------------
  // Bits 29 and 30 of a read's mode: flags of the recorded-frame command.
  static constexpr uint32_t kReadFlag29 = 1u << 29;
  static constexpr uint32_t kReadFlag30 = 1u << 30;
  int ReadImage(uint32_t addrLow, uint32_t addrHigh, uint32_t frame, uint8_t* buffer, uint32_t size, int mode,
                uint32_t timeout, uint32_t* received) override;
  // One receive pass: 0 all expected packets arrived, 2001 some are missing (the list then
  // holds them), 3 nothing arrived, 2002/2003 socket failures.
  uint32_t ImageFunction(int sock, uint8_t* buffer, uint32_t size, std::vector<uint16_t>& expected, uint32_t d);

  // Views for tests.
  bool LinkLost() const { return m_bLinkLost.load(); }
  const char* CameraAddress() const { return m_szCamIP; }
  uint8_t DataPortIndex() const { return m_bDataIdx; }
  uint32_t NetPerf() const { return m_nNetPerf; }
  // Counters of the image stream since Open: resend requests, packets asked for again,
  // checksum rounds, frames read, frames given up, receive passes ended by a time-out.
  struct StreamCounters {
    uint64_t lossPasses = 0, resentPackets = 0, checksumRounds = 0, frames = 0, failures = 0, passTimeouts = 0;
  };
  StreamCounters Counters() const { return m_counters; }

 protected:
  // The data socket of one image read on dataPort (0, or 2004-2006 as the error number). Its
  // receive buffer is at least 524288 bytes and, where the system allows, large enough to
  // queue a whole frame of packets datagrams of d bytes.
  int OpenDataSocket(uint16_t dataPort, int& sock, uint32_t packets = 0, uint32_t d = gbit::kDefaultDatagram);
  // Throws away what the data socket already holds, without waiting: datagrams that arrive
  // before a frame command is sent belong to an earlier frame.
  void DiscardQueued(int sock, uint32_t d);
  // A transport records how many reply bytes it received; the commands read no further.
  static void NoteReplyBytes(size_t n);

  // Family hooks (the K family port shares this class): the camera's command port, the
  // discovery mode and camera-ID base of Enumerate, the broadcast path's failure traces, and
  // whether a receive pass drops a trailing 0 from its missing list.
  virtual uint16_t CommandPort() const { return kCmdPort; }
  virtual int EnumMode() const;
  virtual uint32_t CameraIdBase() const { return kCameraIdBase; }
  virtual bool TracesBroadcastFailures() const { return false; }
  virtual bool DropsTrailingZero() const { return true; }

  // Open's link set-up once the camera is attached: command socket, announcement socket and
  // thread, port lock, keep-alive thread. False (error number 0, detached) when a socket fails.
  bool OpenLink();
  // The discovery-record fields every gigabit family fills alike from the vendor record and
  // camera information 15 and 51; v receives the vendor record. 0 when it cannot be read.
  int EnumInfoCommon(_ZR_ENUMITEMEX* record, _VENDOR_INFO& v);
  // The record's name: "Cam_%010u" of the serial, replaced by the camera's stored name.
  void EnumInfoName(_ZR_ENUMITEMEX* record);

  // ---- steps of an image read that both gigabit families take (GbitStream.cpp) ---------
  // The frame command of one read: live (9) or recorded (10) on dataPort; liveWord is the
  // live command's word at 12, sizeWord its size field, mode the read's mode (its bits 29
  // and 30 become the recorded-frame command's flags), preRead adds the three pre-read words.
  struct FrameCommand {
    bool live = false;
    uint16_t dataPort = 0;
    uint32_t liveWord = 0;
    uint32_t mode = 0;
    uint32_t addrLow = 0, addrHigh = 0, frame = 0;
    uint32_t sizeWord = 0;
    bool preRead = false;
  };
  // Sends it; rsp receives the 12-byte reply. The transport's result (0: no valid reply).
  int SendFrameCommand(const FrameCommand& command, std::vector<uint8_t>& rsp);
  // A read's data socket, datagram size (d) and the one its drains read with, its receive
  // passes so far, and whether the camera was asked to slow down (parameter 63).
  struct StreamRead {
    int sock = -1;
    uint32_t d = gbit::kDefaultDatagram;
    uint32_t drainD = gbit::kDefaultDatagram;
    uint32_t passes = 0;
    bool param63Changed = false;
  };
  // The start of a read: nothing received and no error yet; after a read that never ended,
  // the data ports move on.
  void BeginRead(uint32_t* received);
  // An attempt's start: what the data socket already holds is thrown away (it came before
  // the command) and the frame command sent. False when no valid reply came, result then the
  // read's (3 for a refused live frame, else 2007); else reported is the camera's byte count.
  bool StartAttempt(StreamRead& read, const FrameCommand& command, uint32_t& reported, uint32_t& result);
  // An attempt's first receive pass, with packets 0 to packets - 1 expected.
  uint32_t FirstPass(StreamRead& read, uint8_t* buffer, uint32_t size, std::vector<uint16_t>& expected,
                     uint32_t packets);
  // False (error number 1) without a buffer or size, or when the frame takes more packets
  // than the expected-packet list holds.
  bool CanStream(const uint8_t* buffer, uint32_t size, uint32_t packets);
  // The resend passes of one attempt while packets are missing (result 2001), at most
  // kMaxStreamPasses passes of the read: drain, slow the camera (parameter 63, with
  // slowDown), raise the network performance, ask for the missing packets and take them.
  // Returns the last pass's result.
  uint32_t ResendPasses(StreamRead& read, uint8_t* buffer, uint32_t size, std::vector<uint16_t>& expected,
                        uint32_t result, bool slowDown, uint32_t& emptyResends);
  // An attempt's end: parameter 63 back to the kept options when it was changed.
  void EndAttempt(StreamRead& read, uint32_t keptOptions);
  // One step back towards the configured network performance (once per read).
  void LowerNetPerf();
  // A read's end: late copies drained after a lossy read, the socket closed, the result kept
  // as the error number and counted; *received the byte count when it succeeded.
  int EndRead(StreamRead& read, uint32_t result, uint32_t byteCount, uint32_t* received);

  // A settings-cache word; a word never sent (all ones) reads as 0.
  uint32_t CacheWord(size_t offset) const;
  bool SendResend(const uint16_t* list, uint32_t n);
  void RaiseNetPerf();
  // Reads and discards stream datagrams (of at most d bytes) until the network is quiet: for
  // a quiet time derived from the stream's pace; only what is queued while every pass of the
  // read has seen its stream's end.
  void Drain(int sock, uint32_t d = gbit::kDefaultDatagram);
  void Announce(const char* word);
  void AnnouncementThread();
  void KeepAliveThread();
  void KeepAliveRound();
  // One status check with its announcements and link-lost changes.
  void StatusRound();
  void StopThreads();
  // One command/reply exchange of the unicast transport: accepted, refused by the camera
  // (its reply left in the buffer), no answer within the time-out (or a damaged one), or a
  // socket failure.
  enum class Exchange { kAccepted, kRefused, kNoAnswer, kFailed };
  Exchange ExchangeOnce(_CMD_HDR* command, _RSP_HDR* reply, int replyLength, int timeout, int noReply);
  // Family command helper: sends code with length and payload words; reply of replyLength.
  int FamilyCommand(uint8_t code, uint16_t length, const uint32_t* words, size_t n, std::vector<uint8_t>& reply,
                    int replyLength, int timeout = kTimeout);
  // True when the last reply received on this thread held at least bytes bytes.
  static bool ReplyHas(size_t bytes);

  static uint32_t s_nKeepAliveMs;

  int m_sockAnn = -1;
  std::atomic<bool> m_bAnnStop{false};
  char m_szCamIP[32] = "0.0.0.0";
  uint32_t m_nCamIP = 0;
  uint8_t m_bDataIdx = 1;
  int m_sockCmd = -1;
  std::thread m_thKeepAlive;
  std::thread m_thAnnounce;
  std::mutex m_kaMutex;
  std::condition_variable m_kaEvent;
  bool m_bKaSignalled = false;
  std::atomic<bool> m_bReadInProgress{false};
  std::atomic<bool> m_bLinkLost{false};
  std::mutex m_cmdSem;  // one command/reply exchange at a time
  uint32_t m_nLinkFw = 0;
  uint32_t m_nAdIP = 0;
  uint32_t m_nAdMask = 0;
  bool m_bOpen = false;
  bool m_bAttached = false;
  StreamCounters m_counters;
  // Mean spacing of the stream's datagrams as the last receive passes measured it (0: not
  // measured yet) and its pauses; they set the quiet times of the waits.
  uint64_t m_nStreamPaceNs = 0;
  // The longest silence between two datagrams of a stream seen lately (a sender's pause).
  uint64_t m_nStreamStallNs = 0;
  // A pass of the current read ended before its stream's end: what it asked for again may
  // come twice, and a copy may still be on its way after a later pass has ended.
  bool m_bStrayCopies = false;
  // How long the camera took to answer resend requests (0: not seen yet; a slower answer
  // counts at once, faster ones only slowly), and when the last request went out (the next
  // pass waits for its answer).
  uint64_t m_nResendLatencyNs = 0;
  std::chrono::steady_clock::time_point m_tResendSent{};
  bool m_bResendPending = false;
};
