// CRawPort: the RAW virtual camera of libZrPortRAW. It serves RAW recordings on disk as
// cameras: enumeration scans a root folder for recordings, Open reads a recording's side
// files and header, frames come from its image file or segment files, camera parameters are
// answered from the settings stored in the header, and the command transport is a stub that
// sends nothing. No threads, no port semaphore (so the base class's port lock is a no-op).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "CamPort.h"
#include "ZrSettings.h"

class CRawPort : public CCamPort {
 public:
  static constexpr uint32_t kErrOpen = 4001;  // "CL - Unable to open Virtual Camera."
  static constexpr uint32_t kErrRead = 4002;  // "CL - Unable to read data from Virtual Camera."
  static constexpr uint32_t kIdScanBase = 0xF101;
  static constexpr uint32_t kIdSingle = 0xF102;
  static constexpr uint32_t kKnownSingle = 0xFFFFFFFFu;
  static constexpr int kNameSize = 1024;
  // Sub-folder levels a scan descends below the root at most.
  static constexpr int kMaxScanDepth = 16;

  CRawPort();
  ~CRawPort() override;

  // Root folder of the recordings (process-wide). Null empties it; otherwise it is copied
  // and given a trailing '/'. A folder too long to hold leaves the root empty.
  static void LinkInit(uint32_t adapterIp, uint32_t cmdPort, const char* folder);
  static void LinkDeinit() {}
  static const char* RootFolder() { return m_szFld; }

  int Enumerate(_ZR_ENUMITEMEX* items, uint32_t* count, uint32_t known) override;
  int Open(_ZR_ENUMITEMEX* item) override;
  int Close() override;
  int GetVendorInfo(void* vendorInfo) override;
  int GetLatestFrameIndex(uint32_t* index) override;
  int OpenFlashMemory(uint32_t mode, void* value) override { return 1; }
  int CloseFlashMemory() override { return 1; }
  // A recording has no flash: block writes are accepted and kept nowhere.
  int WriteFlashMemoryBlocks(uint32_t block, uint32_t length, void* data) override { return 1; }

  int GetBufferTrashSize(uint16_t* bytes) override;
  int ReadData(void* buffer, uint32_t length) override;
  int GetStatus2(uint32_t* status) override;
  // The one-byte status the older type-1 cameras answer with: a recording is never busy.
  int GetStatus1(uint8_t* status) override;
  int ReadFlashMemoryBlocks(uint32_t block, uint32_t length, void* buffer) override { return 1; }
  int ReadCameraInfo(uint32_t item, uint32_t* value1, uint32_t* value2) override;
  int WriteCameraName(const char* name) override { return 1; }
  // A recording takes no settings: a settings block sent to it is accepted and kept nowhere,
  // as every command sent to it is.
  int WriteData2(void* settings, uint32_t length) override { return 1; }
  int GetParameter(int parameter, int& value) override;
  int ReadImage(uint32_t addrLow, uint32_t addrHigh, uint32_t frame, uint8_t* buffer,
                uint32_t length, int mode, uint32_t timeout, uint32_t* lengthOut) override;
  int ReadWriteSensorRegs(uint32_t write, void* block, uint32_t length) override;
  int ReadWriteCameraComment(uint32_t write, void* text) override { return 1; }
  int FlashOperation(uint32_t operation, void* block) override { return 1; }
  int GetTotRecFrames(uint32_t* frames) override;
  int ReadBkgAndPSCBuffers(void* a1, void* a2, void* a3, uint32_t a4, void* b1, void* b2,
                           void* b3, uint32_t b4) override;
  int ReadWriteLookupTable(uint32_t write, void* table, uint32_t entries) override;
  int SendCmdAndGetRsp(_CMD_HDR* command, _RSP_HDR* reply, int replyLength, int timeout,
                       int noReply, int force) override {
    return 1;
  }

  // Scan steps (public for the tests).
  uint32_t EnumerateRecursively(const char* folder, const char* relative, _ZR_ENUMITEMEX* list,
                                uint32_t capacity, uint32_t start, int depth = 0);
  int EnumerateSingle(const char* root, const char* name, _ZR_ENUMITEMEX* item);
  // Fills the record from the header of the image file at path; name goes to its name field.
  int GetEnumInfo(_ZR_ENUMITEM* record, const char* imagePath, const char* name);

  // Views for the tests.
  const _CAMERA_FILE& CameraFile() const { return m_CameraFile; }
  uint64_t MemorySize() const { return m_nMemorySize; }
  int32_t CurrentSegment() const { return m_nCurSegment; }
  bool Segmented() const { return m_bSegmented; }
  bool Compressed() const { return m_bCompressed; }

 private:
  uint32_t Word(size_t offset) const;
  void SetWord(size_t offset, uint32_t value);
  void CheckWrongAlignments();
  // Walks the length words of a compressed file from start: at most count records, each
  // inside the file and below 4 GiB. Leaves the valid entry count in m_nAddrValid.
  void FillAddressList(uint64_t start, uint32_t count);
  bool RecordingPath(char* out, size_t size, const char* file) const;
  bool SwitchSegment(uint32_t segment);
  bool ReadAt(uint8_t* buffer, uint32_t length, uint64_t offset);
  void CloseFile();

  static char m_szFld[1024];

  _ZR_ENUMITEM m_Item{};
  _CAMERA_FILE m_CameraFile{};
  uint8_t m_abSensorRegs[256] = {};
  FILE* m_pFile = nullptr;
  uint64_t m_nFileLength = 0;  // length of the open file
  uint64_t m_nDataStart = 0;
  uint64_t m_nMemorySize = 0;
  uint32_t m_nFlashSize = 0;
  uint32_t m_nHeaderOffset = 0;
  uint32_t m_nFrameSize = 0;
  uint32_t m_nFrameCount = 0;
  uint32_t m_nFramesPerSegment = 0;
  std::vector<uint32_t> m_AddrList;  // compressed recordings: frame data offsets
  uint32_t m_nAddrValid = 0;
  int32_t m_nCurSegment = -1;
  bool m_bSegmented = false;
  bool m_bCompressed = false;
  bool m_bLutPresent = false;
  char m_szImgFile[kNameSize] = {};
  char m_szCalFile[kNameSize] = {};
};
