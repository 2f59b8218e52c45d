// Recorded segments in camera memory: the segment record QKVNAcquisition, the standalone
// list QKVNAcqList, and QKVNCameraM, the camera that divides its memory into consecutive
// recordings and maps logical frames (0 = oldest) to camera frame indexes and addresses.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

#include "KVNCamera.h"

// What the acquisition strip shows of one segment.
struct _ACQ_INFO {
  int frames;
  int preTrigger;
  int rate;      // fps
  int exposure;  // µs
  int roiWidth;
  int roiHeight;
  int pixelDepth;
};
// Seven fields of 4 bytes give 28; adding or widening a field stops the build here.
static_assert(sizeof(_ACQ_INFO) == 28, "_ACQ_INFO is seven 32-bit integers");

// Holds the position of a recording twice over: one start address and first frame index for the
// whole segment, and a pair for each BROC section in two arrays that share the section number as
// index.
class QKVNAcquisition {
 public:
  static constexpr int kBrocSections = 256;
  QKVNAcquisition();

  int length() const { return int(m_settings.Frames); }
  int preTrigger() const { return int(m_settings.PreTrig); }
  int brocLength() const { return int(m_settings.BrocLen); }
  int roiWidth() const { return int(m_settings.RoiWidth); }
  int roiHeight() const { return int(m_settings.RoiHeight); }
  int pixelDepth() const { return int(m_settings.PixDepth); }
  uint32_t exposure() const { return m_settings.ExposureNs; }
  uint32_t period() const { return m_settings.PeriodNs; }
  uint32_t frameSize() const { return m_frameSize; }
  uint64_t startAddress() const { return m_startAddress; }
  // One past the last byte: start 0x1000 with 10 frames of 0x100 bytes gives 0x1A00. The count is
  // widened to 64 bits before the multiplication, since 5000 frames of 1,000,000 bytes already
  // exceed 32 bits.
  uint64_t stopAddress() const { return m_startAddress + uint64_t(uint32_t(length())) * m_frameSize; }
  int firstFrameIndex() const { return m_firstIndex; }
  // A section outside 0 to 255 yields 0, which is also what a section never set holds, so the
  // result alone does not tell the two apart.
  uint64_t startAddressBroc(int i) const { return InBroc(i) ? m_brocStart[i] : 0; }
  int firstFrameIndexBroc(int i) const { return InBroc(i) ? m_brocFirst[i] : 0; }
  bool isSaved() const { return m_saved; }
  // Gives write access to the record's own block. Edits made through it leave m_frameSize as it
  // was, and stopAddress() keeps using that value.
  _ZR_SETTINGS* configuration() { return &m_settings; }

  void updateStartAddress(uint64_t a);
  void updateFirstFrameIndex(int i);
  void updateStartAddressBroc(int i, uint64_t a) {
    if (InBroc(i)) m_brocStart[i] = a;
  }
  void updateFirstFrameIndexBroc(int i, int v) {
    if (InBroc(i)) m_brocFirst[i] = v;
  }
  void setSaved(bool s) { m_saved = s; }
  void updateConfiguration(const _ZR_SETTINGS* s, int frameSize);
  void updateFromConfiguration(const _ZR_SETTINGS* s);
  void GetInfo(_ACQ_INFO* info) const;

 private:
  static bool InBroc(int i) { return i >= 0 && i < kBrocSections; }
  _ZR_SETTINGS m_settings;  // first: the record can be handed to the driver as a settings block
  uint32_t m_frameSize = 0;
  int m_firstIndex = 0;
  int m_brocFirst[kBrocSections] = {};
  uint64_t m_startAddress = 0;
  uint64_t m_brocStart[kBrocSections] = {};
  bool m_saved = false;
};

// A standalone table of segment records (owned).
class QKVNAcqList {
 public:
  static constexpr int kMax = 128;
  ~QKVNAcqList() { RemoveAll(); }
  bool Add(QKVNAcquisition* a);
  bool Add(uint64_t start, const _ZR_SETTINGS* s, int frameSize, int firstIndex);
  void setCurrentAcquisition(int i) {
    if (i >= 0 && i < m_count) m_current = i;
  }
  // Only emptiness is tested here, so whatever changes m_count must also keep m_current below it.
  QKVNAcquisition* CurrentAcquisition() { return m_count ? m_items[m_current] : nullptr; }
  QKVNAcquisition* Acquisition(int i) { return i >= 0 && i < m_count ? m_items[i] : nullptr; }
  int CurrentAcquisitionIndex() const { return m_current; }
  int Count() const { return m_count; }
  bool Remove(int i);
  void RemoveAll();

 private:
  QKVNAcquisition* m_items[kMax] = {};
  int m_count = 0;
  int m_current = 0;
};

class QKVNCameraM : public QKVNCamera {
 public:
  static constexpr int kMaxSegments = 128;
  QKVNCameraM() = default;
  ~QKVNCameraM() override;

  // ArmCameras passes this result to StartCameraRec, so it decides where the next recording goes;
  // the master/slave test shot passes 0 instead, whatever segment is current.
  uint64_t GetStartAddress() override;
  uint64_t GetStartAddressBroc(int section) override;
  int GetMaxFramesCount() override;
  int GetFirstFrameIndex() override;
  int GetFirstFrameIndexBroc(int section) override;
  bool isMemoryFull() override;
  ZR_ERROR Configure() override;

  int AddNewSegment();
  bool DeleteSegment(int i);
  void FormatMemory();
  int SegmentsCount() const { return m_count; }
  // Also 0 while there are no segments; Segment(0) then returns null.
  int CurrentSegment() const { return m_current; }
  QKVNAcquisition* Segment(int i) { return i >= 0 && i < m_count ? m_segments[i] : nullptr; }
  ZR_ERROR SetCurrentSegment(int i);
  void SetFirstFrameIndex(int index);
  void SetBrocSection(int section, uint64_t address, int firstIndex);
  bool AreSegmentsSaved() const;
  bool IsSegmentSaved(int i) const;
  void SetCurrentSegmentSaved(bool saved);
  bool GetSegmentInfo(int i, _ACQ_INFO* info) const;
  void GetFreeMemory(int& freeMiB, int& totalMiB);
  // InitCameras calls this after Configure(), and only if the camera reported a finished recording
  // beforehand and default settings were not requested.
  bool LoadFromCamera();
  ZR_ERROR InitAcquisitionVars(bool fromCamera);
  // Camera frame index and address of logical frame i (0 = oldest) of the current recording.
  void MapFrame(int i, int* index, uint64_t* address);
  // With both cameras in view, ReadCameraImage asks camera A for the frame first and leaves B
  // unread if A fails.
  ZR_ERROR ReadImage(int frame);
  ZR_ERROR DownloadImage(int frame, int seq, int total, bool useCameraName, bool jpeg, QString& folder);

  // The cached getters return members without asking the driver, so they are only as recent as the
  // last update.
  int CachedFrames() const { return m_frames; }
  int CachedFirstIndex() const { return m_firstIndex; }
  int BrocLength() const { return m_brocLength; }
  int CachedPreTrigger() const { return m_preTrigger; }
  int CachedRate() const { return m_rate; }
  int CachedSyncIn() const { return m_syncInCfg; }

 private:
  // Entries in use must fill 0 to m_count - 1 without gaps, because Segment() checks the index
  // against m_count alone.
  QKVNAcquisition* m_segments[kMaxSegments] = {};
  int m_count = 0;
  int m_current = 0;
  int m_frames = 0;
  int m_preTrigger = 0;
  int m_firstIndex = 0;
  int m_brocSection = 0;
  int m_brocLength = 0;
  int m_rate = 0;
  int m_syncInCfg = 0;
};
