// CCamPort: the base of every camera port family in the plug-ins. It holds the state all
// families share (error number, port lock, settings and filter caches, look-up table,
// firmware information, announcement callback, register constraints), declares the
// operations the Po* layer reaches, and gives each a default: not supported (0), a fixed
// success (1), or a command of the binary camera protocol sent through the family's
// transport (SendCmdAndGetRsp). Operations return non-zero for success and 0 for failure;
// the detail stays in the error number.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>

#include "Ports.h"
#include "ZrEnumItem.h"

#pragma pack(push, 1)
// Header of every binary protocol command (8 bytes); the payload follows at offset 8.
struct _CMD_HDR {
  uint8_t Marker;     // 0: 1, set by the transport
  uint8_t Zero;       // 1
  uint8_t Flags;      // 2: the transport ORs in 0x08
  uint8_t Code;       // 3: command code
  uint16_t Length;    // 4: total length, header included
  uint16_t Sequence;  // 6: set by the transport from the port's counter
};
// Header of every reply (8 bytes).
struct _RSP_HDR {
  uint8_t Status;     // 0: 0 success, anything else a refusal
  uint8_t Unused1;
  uint8_t Unused2;
  uint8_t Code;       // 3: echoed command code
  uint16_t Length;    // 4: total reply length
  uint16_t Sequence;  // 6: echoed sequence number
};
#pragma pack(pop)
static_assert(sizeof(_CMD_HDR) == 8 && offsetof(_CMD_HDR, Code) == 3 &&
              offsetof(_CMD_HDR, Length) == 4 && offsetof(_CMD_HDR, Sequence) == 6);
static_assert(sizeof(_RSP_HDR) == 8 && offsetof(_RSP_HDR, Code) == 3 &&
              offsetof(_RSP_HDR, Sequence) == 6);

// Camera parameter numbers (commands 6 and 7) are a number space of their own, distinct
// from the driver's ZR_PARAM_ID; the port maps one onto the other.
enum class CamParam : uint32_t {};
constexpr uint32_t CamParamNo(CamParam p) { return static_cast<uint32_t>(p); }

// ZR_PARAM_ID -> camera parameter of GetPortParameter's default; false when not mapped.
bool MapPortParameter(ZR_PARAM_ID id, CamParam* out);
// ZR_PARAM_ID -> BROC block of GetPortBrocParameter; false when not mapped.
bool MapPortBrocParameter(ZR_PARAM_ID id, uint32_t* block);

class CCamPort {
 public:
  static constexpr uint32_t kSettingsSize = 1024;
  static constexpr uint32_t kLutEntries = 4096;
  static constexpr uint32_t kFilterCacheSize = 36;
  static constexpr uint32_t kFwInfoSize = 128;
  static constexpr uint32_t kSegmentSize = 1024;
  static constexpr int kDefaultTimeout = 3000000;  // transport units (0.2 us on the network)

  CCamPort();
  // Virtual, so that deleting a family object through its base releases what it made.
  virtual ~CCamPort();
  CCamPort(const CCamPort&) = delete;
  CCamPort& operator=(const CCamPort&) = delete;

  // ---- Family operations without a common implementation --------------------------------
  // Opens the camera named by the discovery record; creates the port lock.
  virtual int Open(_ZR_ENUMITEMEX* item) = 0;
  // Stops the family's threads and closes its sockets or device.
  virtual int Close() { return 1; }
  // Appends the cameras found behind the first `known` records (which the caller filled),
  // never past *count records (the capacity on entry); *count receives the new total.
  virtual int Enumerate(_ZR_ENUMITEMEX* items, uint32_t* count, uint32_t known);
  virtual int GetVendorInfo(void* vendorInfo) { return 0; }
  virtual int GetLatestFrameIndex(uint32_t* index) { return 0; }
  // Flash card access. The defaults drive a memory card through the camera registers 96-100
  // (MMC mode, or SD 4-bit mode when mode is 1); families with flash commands of their own
  // override them. WriteFlashMemoryBlocks writes the 512 bytes at data to block `block` of
  // an open card (length is not read); 1 only when the card confirmed the block.
  virtual int OpenFlashMemory(uint32_t mode, void* value);
  virtual int CloseFlashMemory();
  virtual int WriteFlashMemoryBlocks(uint32_t block, uint32_t length, void* data);

  // ---- Virtual operations with their defaults --------------------------------------------
  virtual int SetIpAddress(_ZR_ENUMITEMEX* item, uint32_t address, uint32_t mask) { return 0; }
  virtual int GetIpAddress(_ZR_ENUMITEMEX* item, uint32_t* address, uint32_t* mask) { return 0; }
  virtual int SetDefaultGw(_ZR_ENUMITEMEX* item, uint32_t gateway) { return 0; }
  virtual int SetCmdPort(_ZR_ENUMITEMEX* item, uint32_t port) { return 0; }
  virtual int ReadRegister(uint8_t reg, uint8_t* value) { return 0; }
  virtual int WriteRegister(uint8_t reg, uint8_t value) { return 0; }
  virtual int WriteRegisterBlock(uint8_t reg, uint8_t* data, int length, int flag) { return 0; }
  virtual int ReadRegisterBlock(uint8_t reg, uint8_t* data, int length, int flag) { return 0; }
  virtual int GetBufferTrashSize(uint16_t* bytes);
  virtual int ReadData(void* buffer, uint32_t length) { return 0; }
  virtual void BackupSizeY() {}
  virtual void RestoreSizeY() {}
  virtual int GetPortParameter(ZR_PARAM_ID id, uint32_t* value);
  virtual int GetPortBrocParameter(ZR_PARAM_ID id, uint32_t* block);
  virtual int EraseMemory() { return 0; }
  virtual int ReadADCMemory(void* buffer, uint32_t length) { return 0; }
  virtual int WriteADCMemory(void* data, uint32_t length) { return 0; }
  virtual int PrepareForRead(int argument) { return 1; }
  virtual int PrepareForRead() { return 1; }
  virtual int StopReading(int a, int b) { return 1; }
  virtual int WriteQB72Register(uint16_t value) { return 1; }
  virtual int GetStatus1(uint8_t* status) { return 0; }
  virtual int GetStatus2(uint32_t* status) { return 0; }
  virtual int WriteData1(void* data, uint32_t length) { return 0; }
  // Settings transfer of the binary-protocol families: sends what changed against the
  // settings cache as camera parameters, then the image filters. 1 on success.
  virtual int WriteData2(void* settings, uint32_t length);
  virtual int SetFrameSize(uint32_t a, uint32_t b) { return 1; }
  // Every family supplies it: 1 on success, otherwise the camera's flash status.
  virtual int ReadFlashMemoryBlocks(uint32_t block, uint32_t length, void* buffer) = 0;
  virtual int SetAnnouncementCallback(ZR_ANNOUNCEMENT_CALLBACK callback, void* context);
  virtual int ReadCameraInfo(uint32_t item, uint32_t* value1, uint32_t* value2);
  virtual int WriteCameraInfo(uint32_t item, uint32_t value1, uint32_t value2);
  // The camera name in the card's system-data record (open with up to 5 attempts, write, close).
  virtual int WriteCameraName(const char* name);
  // Reads the camera's own name (up to 255 characters) into name, which holds 256 bytes.
  virtual int ReadCameraName(char* name);
  virtual int Attach();
  virtual int Detach();
  virtual int GetParameter(int parameter, int& value);
  virtual int GetBrocParameter(int block, uint32_t* out);
  virtual int SetParameter(int parameter, int value);
  virtual int PreReadImage(uint32_t a, uint32_t b, uint32_t c);
  virtual int ReadImage(uint32_t addrLow, uint32_t addrHigh, uint32_t third, uint8_t* buffer,
                        uint32_t length, int mode, uint32_t timeout, uint32_t* lengthOut) {
    return 0;
  }
  virtual int ReadToVideo(uint32_t a, uint32_t b, uint32_t c);
  virtual int StartGrab(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e);
  virtual int StopGrab(uint32_t* result);
  virtual int GetTriggerPos(uint32_t* value1, uint32_t* value2);
  virtual int GetCameraStatus(uint32_t& status);
  virtual int Trigger();
  virtual int Reset();
  virtual int WriteLongRegister(uint32_t address, uint32_t value);
  virtual int ReadLongRegister(uint32_t address, uint32_t* value);
  virtual int OpenGrab(uint32_t count, int mode, int flag) { return 1; }
  virtual int CloseGrab(int mode) { return 1; }
  virtual int WriteDACs(uint32_t* values, uint32_t count) { return 1; }
  virtual int ReadWriteEEPROM(uint32_t write, void* record, uint32_t length) { return 0; }
  virtual int ReadWriteSensorRegs(uint32_t write, void* block, uint32_t length) { return 0; }
  // The camera comment of the card's system-data record; text holds 372 bytes.
  virtual int ReadWriteCameraComment(uint32_t write, void* text);
  virtual int FlashOperation(uint32_t operation, void* block);
  virtual int FlushSensor() { return 0; }
  virtual int SetConnectionFlag(uint32_t flag);
  virtual int GetAddressList(uint32_t first, uint32_t count, uint32_t* list) { return 0; }
  virtual int GetTotRecFrames(uint32_t* frames) { return 0; }
  virtual int ConfigureWriteToDisk(uint32_t mode, const char* name, const char* data,
                                   uint32_t value) {
    return 0;
  }
  virtual int ReadBkgAndPSCBuffers(void* a1, void* a2, void* a3, uint32_t a4, void* b1, void* b2,
                                   void* b3, uint32_t b4) {
    return 0;
  }
  virtual int WriteClockSpeed(uint32_t a, uint32_t b, uint32_t* result);
  virtual int ReadWriteLookupTable(uint32_t write, void* table, uint32_t entries);
  virtual int Debug(uint32_t code, uint32_t length, void* data);
  virtual int ReadFwInfo(void* buffer, uint32_t length);
  virtual int WriteCurrCalib(uint32_t a, uint32_t b, uint32_t c, uint32_t d, void* data);
  virtual int ReadMemory(ZR_MEM_TYPE type, uint32_t low, uint32_t high, void* buffer,
                         uint32_t length);
  virtual int WriteMemory(ZR_MEM_TYPE type, uint32_t low, uint32_t high, void* data,
                          uint32_t length);
  virtual int SetRegisterConstraints(_ZR_REGISTER_CONSTRAINT* list, uint32_t count);
  virtual int GetRegisterConstraints(_ZR_REGISTER_CONSTRAINT* list, uint32_t* count);
  virtual int PlayBackVideo(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                            uint32_t f);
  virtual int PlayBackVideoStatus(uint32_t* frame, uint8_t* x, uint8_t* y);
  virtual int SetPllPhase(uint32_t a, uint32_t b);
  virtual int ConfigureSteps(_PROGSTEPS_DATA* steps);
  virtual int ReadRecordedSegments(uint8_t* buffer, uint32_t* count);
  virtual uint32_t GetErrorCode() { return m_nErrorCode; }
  // The family's transport: sends command, receives at most replyLength bytes into reply.
  // Non-zero when a reply with the command's code and sequence and status 0 arrived.
  virtual int SendCmdAndGetRsp(_CMD_HDR* command, _RSP_HDR* reply, int replyLength, int timeout,
                               int noReply, int force) {
    return 0;
  }
  // Commands whose repetition changes nothing in the camera: reads of parameters, status,
  // information, registers, memory and flash blocks, address lists, segment descriptors. A
  // transport asks one of these again when its answer does not come, kCommandTries times
  // in all, each with the command's own time-out; any other command is sent once, since it
  // may have taken effect although its answer was lost.
  static bool IsRepeatableCommand(uint8_t code);
  static constexpr int kCommandTries = 3;
  // Error number a transport leaves when a command's answer never came (after its tries):
  // the camera may have carried the command out. A refused command leaves the error number
  // as it was, so a caller that reset it before the call tells the two apart.
  static constexpr uint32_t kErrorAnswerLost = 3;
  // Whether the last command this thread sent failed for want of an answer (rather than
  // being refused); the transports record it, the command builders read it.
  static bool LastAnswerLost() { return t_answerLost; }
  // Sends camera parameter 7 with the register constraints of parameters 93 and 63.
  virtual int SendParameter(uint32_t parameter, uint32_t value);
  // SendParameter with up to five attempts; the last result.
  int SendParameterEx(uint32_t parameter, uint32_t value);
  // 1 without sending when value equals cached, else SendParameterEx.
  int CheckAndSendParameter(uint32_t parameter, uint32_t value, uint32_t cached);
  // The image filters of a settings block (tone table, colour matrix, noise tables).
  int SetFilter(const struct _ZR_SETTINGS* settings);
  // Sends the 4096-entry tone table in four commands 28 unless it equals the table the
  // camera last accepted; mask bits 0-2 select the colour channels it applies to. The
  // camera type and depth are not read.
  int SendLookupTable(uint32_t cameraType, uint32_t pixDepth, const uint16_t* table, uint32_t mask);

  // ---- Non-virtual members ---------------------------------------------------------------
  // Port lock: 0 acquired (also when the port has none), 1 failed, 3 timed out.
  int Lock(uint32_t timeoutMs);
  void Unlock();
  void ResetErrorCode() { m_nErrorCode = 0; }
  uint32_t StoredErrorCode() const { return m_nErrorCode; }
  void SetErrorCode(uint32_t code) { m_nErrorCode = code; }
  static uint32_t ConvertHwErrorCode(uint32_t cameraCode);
  uint32_t ApplyRegisterConstraint(uint32_t reg, uint32_t value) const;
  static uint32_t DetectSensorModel(uint32_t type, uint32_t subModel, uint32_t variant);
  static uint32_t DetectBayerPattern(uint32_t type, uint32_t subModel);
  int ReadFwInfoStruct();
  void ReadMiscCapabilities(_ZR_ENUMITEM* item, uint32_t modelWord, uint32_t extra);
  void OutDebug(const char* format, ...);
  int FlushWindowsMessages() { return 1; }
  void ComputerMemory(uint32_t* a, uint32_t* b) {}
  // ---- Memory card behind the camera registers ----
  // CRC7 of the command frame bytes, shifted left with the end bit set.
  static uint8_t CRC7(uint8_t seed, const uint8_t* bytes, int count);
  // CRC-16-CCITT of data line `line` (0-3) of a block sent nibble by nibble, high nibble first.
  static uint16_t SdLineCrc16(const uint8_t* data, uint32_t bytes, int line);
  // Capacity in bytes of a version-1 CSD register held least significant byte first.
  static uint64_t CsdCapacityBytes(const uint8_t csd[16]);
  // Sends one command frame; the response byte (0xFF when the card did not answer).
  uint8_t WriteFlashCommand(uint8_t command, uint32_t argument);
  // SD command: response[0] the response byte, then 5 bytes (16 when longResponse) clocked
  // in, then 8 idle bytes. 1 when the card answered.
  int WriteFlashSDCommand(uint8_t command, uint32_t argument, uint8_t* response, int longResponse);
  // SD application command (command 55 with the card address first).
  int WriteFlashSDACommand(uint8_t command, uint32_t argument, uint8_t* response, int longResponse);
  // Card capacity rounded up to a power of two between 16 and 1024 MB; only for a card this
  // class opened, 0 with *megabytes 0 otherwise.
  int ReadFlashMemorySize(uint32_t* megabytes);
  // System-data record in block 0: kind 0 the 32-bit value, 1 the name, 2 the comment,
  // copied into output (outputBytes of room). 1 when block 0 carries the record.
  int ReadSysDataFromFlash(uint32_t kind, void* output, uint32_t outputBytes);
  // Updates one field of the record (a block 0 without the record starts a fresh one); a
  // block 0 that cannot be read is left alone and the result is 0.
  int WriteSysDataToFlash(uint32_t kind, const void* value);
  // The camera name from the card into the discovery record's name field.
  int ReadName(_ZR_ENUMITEM* item);

  // Marks every field of the settings and filter caches unknown, so the next settings
  // transfer sends everything.
  void ResetSettingsCache();
  // Creates the port lock (count 1); the families call it when they open the camera.
  // The lock is destroyed with the object.
  bool CreatePortLock();

  // Read-only views for the families' threads and the tests.
  uint32_t TraceId() const { return m_nTraceId; }
  uint32_t ConnectionFlag() const { return m_nConnectionFlag.load(); }
  const uint8_t* FwInfo() const { return m_abFwInfo; }
  const uint8_t* SettingsCache() const { return m_abSettingsCache; }
  const uint8_t* FilterCache() const { return m_abFilterCache; }
  const uint16_t* LookupTable() const { return m_awLut; }
  uint32_t SavePending() const { return m_nSavePending; }
  bool ConstraintsPresent() const { return m_nConstraintsPresent != 0; }

 protected:
  // Sends one command: code, total length, payload words at offset 8 (the rest zero), and a
  // reply buffer of replyLength bytes (at least 8). Returns the transport's result.
  int Command(uint8_t code, uint16_t length, const uint32_t* words, size_t wordCount,
              uint8_t* reply, int replyLength, int timeout = kDefaultTimeout);
  // Counts the recorded segments 1..63 the camera describes (ZR_PARAM 1007).
  int CountRecordedSegments(uint32_t* value);
  // Fetches segment n's 1024-byte descriptor (command 208); false when refused or when its
  // answer never came (*lost then true).
  bool ReadSegment(uint32_t n, uint8_t* descriptor, bool* matches, bool* lost = nullptr);
  uint32_t FwWord(size_t offset) const;
  // One byte clocked in from the card (0xFF written to the output register, input read).
  int ClockInByte(uint8_t* value);
  // The card's CSD register into m_abFlashCsd (MMC: command 9; SD: taken at open).
  int ReadCardRegister();
  // OpenFlashMemory with the stored mode and argument, up to 5 attempts.
  int OpenFlashWithRetries();
  // The new design's tone table and colour matrix (GBCHS, commands 27 and 28); 0 when the
  // camera refused one.
  int SendToneAndColour(const struct _ZR_SETTINGS* settings);
  // The new design's camera-option words of a settings transfer; 0 when one was refused.
  int WriteOptionWords(struct _ZR_SETTINGS* settings);
  // Transports: the outcome of the command this thread just sent (see LastAnswerLost).
  static void NoteAnswerLost(bool lost) { t_answerLost = lost; }
  static thread_local bool t_answerLost;
  // Called after every Lock (with its result) and Unlock, for the families' bookkeeping.
  virtual void OnPortLock(uint32_t timeoutMs, int result) {}
  virtual void OnPortUnlock() {}

  // Fields, in order.
  uint32_t m_nErrorCode = 0;
  void* m_hPortSem = nullptr;
  uint32_t m_nFlashMode = 0;
  uint32_t m_nCfwVersion = 0;
  uint32_t m_nCfw2Version = 0;
  uint32_t m_nCamInfo15 = 0;
  uint32_t m_nFlashArg = 1;
  uint32_t m_nFlashRca = 0;
  uint8_t m_abFlashCsd[16] = {};
  bool m_bFlashOpen = false;      // a card opened through the registers
  uint64_t m_nFlashBlocks = 0;    // its size in 512-byte blocks, once known
  uint32_t m_nNetPerfConfigured = 0;
  uint32_t m_nNetPerf = 0;
  std::atomic<uint32_t> m_nConnectionFlag{0};
  uint32_t m_nColor = 0;
  uint8_t m_abSettingsCache[kSettingsSize];
  uint32_t m_nSavePending = 0;
  uint32_t m_nCameraType = 0;
  uint32_t m_nWork1 = 0;
  uint32_t m_nWork2 = 0;
  uint16_t m_awLut[kLutEntries];
  uint8_t m_abFilterCache[kFilterCacheSize];
  uint16_t m_awLutCache[kLutEntries];
  uint32_t m_nLutCacheMask = 0xFFFFFFFFu;  // channels (mask bits 0-2) of the cached table; none yet
  uint32_t m_nCap1 = 0;
  uint32_t m_nCap2 = 0;
  uint32_t m_anPreRead[3] = {};
  uint8_t m_abFwInfo[kFwInfoSize] = {};
  ZR_ANNOUNCEMENT_CALLBACK m_pfnAnnounce = nullptr;
  void* m_pAnnounceContext = nullptr;
  uint16_t m_wCmdSequence = 0;
  uint32_t m_nTraceId = 0;
  uint32_t m_nConstraintsPresent = 0;
  struct Masks {
    uint32_t clear;
    uint32_t set;
  };
  std::map<uint32_t, Masks> m_mapConstraints;
};

// Supplied once by every plug-in (its family source): the shared Po* layer creates the
// family object and runs the family's link set-up through these.
CCamPort* PortFamilyCreate();
void PortFamilyLinkInit(uint32_t adapterIp, uint32_t cmdPort, const char* folder);
void PortFamilyLinkDeinit();
