// Recorded segments: segment records, the standalone list and the segment-keeping camera.
#include "KVNCameraM.h"

#include <algorithm>
#include <cstring>

// ---- QKVNAcquisition ----

QKVNAcquisition::QKVNAcquisition() { std::memset(&m_settings, 0, sizeof m_settings); }

// The address is held twice, whole and as two halves in the settings record; both must change
// together because SetCurrentSegment hands the record back to the camera.
void QKVNAcquisition::updateStartAddress(uint64_t a) {
  m_startAddress = a;
  m_settings.StartAddrLo = uint32_t(a & 0xFFFFFFFFu);
  m_settings.StartAddrHi = uint32_t(a >> 32);
}

void QKVNAcquisition::updateFirstFrameIndex(int i) {
  m_firstIndex = i;
  m_settings.FirstFrameIdx = uint32_t(i);
}

// Replaces the whole record, including its address and first-index fields, but not m_startAddress
// or m_firstIndex. Call it before updateStartAddress and updateFirstFrameIndex, or their values in
// the record are lost.
void QKVNAcquisition::updateConfiguration(const _ZR_SETTINGS* s, int frameSize) {
  std::memcpy(&m_settings, s, sizeof m_settings);
  m_frameSize = uint32_t(frameSize);
}

void QKVNAcquisition::updateFromConfiguration(const _ZR_SETTINGS* s) {
  std::memcpy(&m_settings, s, sizeof m_settings);
  m_frameSize = s->FrameBytes;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  m_startAddress = (uint64_t(s->StartAddrHi) << 32) | s->StartAddrLo;
  m_firstIndex = int(s->FirstFrameIdx);
}

void QKVNAcquisition::GetInfo(_ACQ_INFO* info) const {
  info->frames = int(m_settings.Frames);
  info->preTrigger = int(m_settings.PreTrig);
  // The period is in nanoseconds: 1000000 gives 1000 frames per second, and 3000000 is cut to 333.
  // A period of zero reports rate 0 instead of dividing by it.
  info->rate = m_settings.PeriodNs ? int(1000000000u / m_settings.PeriodNs) : 0;
  info->exposure = int(m_settings.ExposureNs / 1000);
  info->roiWidth = int(m_settings.RoiWidth);
  info->roiHeight = int(m_settings.RoiHeight);
  info->pixelDepth = int(m_settings.PixDepth);
}

// ---- QKVNAcqList ----

bool QKVNAcqList::Add(QKVNAcquisition* a) {
  // On success the list owns the record and deletes it later; on refusal it stays with the caller.
  // The added record becomes the current one.
  if (!a || m_count >= kMax) return false;
  m_items[m_count] = a;
  m_current = m_count++;
  return true;
}

bool QKVNAcqList::Add(uint64_t start, const _ZR_SETTINGS* s, int frameSize, int firstIndex) {
  // Checked before the allocation, so the final Add has room and the new record cannot be left
  // without an owner.
  if (m_count >= kMax) return false;
  auto* a = new QKVNAcquisition;
  a->updateConfiguration(s, frameSize);
  a->updateStartAddress(start);
  a->updateFirstFrameIndex(firstIndex);
  return Add(a);
}

namespace {
// Removes entry i of a table of owned records; the current index keeps naming the same
// record when an earlier one goes, and moves to the one before when the current goes last.
template <typename T>
bool RemoveEntry(T** items, int& count, int& current, int i) {
  if (i < 0 || i >= count) return false;
  delete items[i];
  for (int k = i; k + 1 < count; ++k) items[k] = items[k + 1];
  items[--count] = nullptr;
  // Removing the current record when others follow leaves the index as it is, so it then names the
  // next record. With four records and current 2, removing 0 gives 1, and removing 2 keeps 2.
  if (count == 0) current = 0;
  else if (i < current || current >= count) --current;
  return true;
}
}  // namespace

bool QKVNAcqList::Remove(int i) { return RemoveEntry(m_items, m_count, m_current, i); }

void QKVNAcqList::RemoveAll() {
  for (int i = 0; i < m_count; ++i) {
    delete m_items[i];
    m_items[i] = nullptr;
  }
  m_count = 0;
  m_current = 0;
}

// ---- QKVNCameraM ----

QKVNCameraM::~QKVNCameraM() { FormatMemory(); }

uint64_t QKVNCameraM::GetStartAddress() {
  return m_count ? m_segments[m_current]->startAddress() : QKVNCamera::GetStartAddress();
}

// Unlike GetStartAddress, the section queries have no camera value to fall back on and answer 0
// without a segment.
uint64_t QKVNCameraM::GetStartAddressBroc(int section) {
  return m_count ? m_segments[m_current]->startAddressBroc(section) : 0;
}

int QKVNCameraM::GetFirstFrameIndex() {
  return m_count ? m_segments[m_current]->firstFrameIndex() : QKVNCamera::GetFirstFrameIndex();
}

int QKVNCameraM::GetFirstFrameIndexBroc(int section) {
  return m_count ? m_segments[m_current]->firstFrameIndexBroc(section) : 0;
}

int QKVNCameraM::GetMaxFramesCount() {
  if (!m_count) return QKVNCamera::GetMaxFramesCount();
  const QKVNAcquisition* s = m_segments[m_current];
  // A segment may extend to the start of the next one, or to the end of memory if it is the last.
  // This relies on the table being in address order, which AddNewSegment keeps by appending behind
  // the last segment.
  const uint64_t end = m_current + 1 < m_count ? m_segments[m_current + 1]->startAddress() : GetMemorySizeBytes();
  // Prevents a division by zero and an unsigned difference that would wrap to a huge count.
  if (s->frameSize() == 0 || end <= s->startAddress()) return 0;
  return int((end - s->startAddress()) / s->frameSize());
}

bool QKVNCameraM::isMemoryFull() {
  if (!m_count) return QKVNCamera::isMemoryFull();
  // A full segment table takes no further recording: arming would record over the current one.
  if (m_count >= kMaxSegments) return true;
  const QKVNAcquisition* s = m_segments[m_count - 1];
  const uint64_t mem = GetMemorySizeBytes();
  if (s->frameSize() == 0 || mem <= s->startAddress()) return true;
  // Looks at the last segment, not the current one, because new recordings go behind it. Memory
  // counts as full when fewer than 20 frames would fit: room for 1000 with a length of 985 leaves
  // 15.
  return int64_t((mem - s->startAddress()) / s->frameSize()) - s->length() < 20;
}

ZR_ERROR QKVNCameraM::Configure() {
  const ZR_ERROR r = QKVNCamera::Configure();
  // The current segment's record follows the camera settings whatever the base call returned. The
  // frame size is read afterwards, so it belongs to the settings just applied.
  if (m_count) m_segments[m_current]->updateConfiguration(&m_settings, int(GetParam(ZR_PARAM_FRAME_SIZE)));
  return r;
}

// Appends a segment for the next recording, shortening it if memory is short, and returns the
// number of segments. A refused call returns the unchanged count, so compare it with the count
// before.
int QKVNCameraM::AddNewSegment() {
  // The table holds 128 recordings; a further one is refused (the count stays).
  if (m_count >= kMaxSegments) return m_count;
  const uint32_t frameSize = GetParam(ZR_PARAM_FRAME_SIZE);
  uint64_t start;
  int64_t room;
  if (m_count) {
    const QKVNAcquisition* last = m_segments[m_count - 1];
    // The new recording starts where the last segment stops, whichever segment is current.
    start = last->stopAddress();
    const uint64_t mem = GetMemorySizeBytes();
    room = (frameSize && mem > start) ? int64_t((mem - start) / frameSize) : 0;
  } else {
    start = QKVNCamera::GetStartAddress();
    room = GetParam(ZR_PARAM_FRAME_CAP);
  }
  const int frames = int(GetParam(ZR_PARAM_FRAMES));
  // No room known (a camera that reports no capacity or memory size) keeps the length as it
  // is: a recording is never cut to nothing.
  if (room > 0 && room < frames) {
    SetParameter(ZR_PARAM_FRAMES, uint32_t(room));
    // The pre-trigger part cannot exceed the recording: with room for 600, a request of 1000
    // frames and 800 before the trigger becomes 600 and 600.
    SetParameter(ZR_PARAM_PRE_TRIG, uint32_t(std::min<int64_t>(room, GetParam(ZR_PARAM_PRE_TRIG))));
    // The base version is called on purpose: the override would write the shortened settings into
    // the record of the segment that is still current.
    QKVNCamera::Configure();
  }
  auto* seg = new QKVNAcquisition;
  // The configuration goes in first because it overwrites the address and index fields set by the
  // next two calls.
  seg->updateConfiguration(&m_settings, int(GetParam(ZR_PARAM_FRAME_SIZE)));
  seg->updateStartAddress(start);
  seg->updateFirstFrameIndex(int(GetParam(ZR_PARAM_1ST_FRM_IDX)));
  m_segments[m_count] = seg;
  m_current = m_count++;
  return m_count;
}

// Drops the record and makes no camera call. If the last segment goes, the next recording starts
// at the end of the one before; if a middle one goes, its space counts towards the segment before
// it.
bool QKVNCameraM::DeleteSegment(int i) { return RemoveEntry(m_segments, m_count, m_current, i); }

// Frees the records without a camera call. The next segment then starts at the base class's start
// address again. The destructor uses it too.
void QKVNCameraM::FormatMemory() {
  for (int i = 0; i < m_count; ++i) {
    delete m_segments[i];
    m_segments[i] = nullptr;
  }
  m_count = 0;
  m_current = 0;
}

ZR_ERROR QKVNCameraM::SetCurrentSegment(int i) {
  if (!m_count) return ZR_ERROR_STATE;
  // An index out of range keeps the current segment, whose settings are then applied again.
  if (i >= 0 && i < m_count) m_current = i;
  std::memcpy(&m_settings, m_segments[m_current]->configuration(), sizeof m_settings);
  // Uses the base version because the settings have just come from the record and need not be
  // written back to it.
  return QKVNCamera::Configure();
}

void QKVNCameraM::SetFirstFrameIndex(int index) {
  m_firstIndex = index;
  if (m_count) m_segments[m_current]->updateFirstFrameIndex(index);
}

// Stores the section in the current segment. The section number is not checked here;
// InitAcquisitionVars keeps it below kBrocSections.
void QKVNCameraM::SetBrocSection(int section, uint64_t address, int firstIndex) {
  if (!m_count) return;
  m_segments[m_current]->updateStartAddressBroc(section, address);
  m_segments[m_current]->updateFirstFrameIndexBroc(section, firstIndex);
}

// An empty table counts as saved.
bool QKVNCameraM::AreSegmentsSaved() const {
  for (int i = 0; i < m_count; ++i)
    if (!m_segments[i]->isSaved()) return false;
  return true;
}

bool QKVNCameraM::IsSegmentSaved(int i) const { return i >= 0 && i < m_count && m_segments[i]->isSaved(); }

void QKVNCameraM::SetCurrentSegmentSaved(bool saved) {
  if (m_count) m_segments[m_current]->setSaved(saved);
}

bool QKVNCameraM::GetSegmentInfo(int i, _ACQ_INFO* info) const {
  if (i < 0 || i >= m_count || !info) return false;
  m_segments[i]->GetInfo(info);
  return true;
}

void QKVNCameraM::GetFreeMemory(int& freeMiB, int& totalMiB) {
  const uint64_t mem = GetMemorySizeBytes();
  if (m_count) {
    // Free memory is counted from the end of the last segment. With 8 GiB of memory and a stop
    // address at 3 GiB, the total is 8192 MiB and 5120 are free.
    const uint64_t used = m_segments[m_count - 1]->stopAddress();
    totalMiB = int(mem >> 20);
    freeMiB = int((mem > used ? mem - used : 0) >> 20);
  } else {
    const uint64_t start = QKVNCamera::GetStartAddress();
    // Without segments both values are the memory behind the base start address, so the total is
    // smaller than the full size if that address is not 0.
    totalMiB = freeMiB = int((mem > start ? mem - start : 0) >> 20);
  }
}

bool QKVNCameraM::LoadFromCamera() {
  _ZR_SETTINGS kept;
  // The flash read goes through m_settings, so the live settings are set aside and put back at the
  // end, whether or not a segment was added.
  std::memcpy(&kept, &m_settings, sizeof kept);
  bool added = false;
  if (m_count < kMaxSegments && ReadSettingsFromFlash() == ZR_ERROR_NONE) {
    auto* seg = new QKVNAcquisition;
    seg->updateFromConfiguration(&m_settings);
    m_segments[m_count] = seg;
    m_current = m_count++;
    added = true;
  }
  std::memcpy(&m_settings, &kept, sizeof kept);
  return added;
}

// Prepares the values MapFrame works with, so it must run before frames of a segment are read.
// Without fromCamera the stored first index is used; otherwise the positions are read from the
// camera and stored in the segment.
ZR_ERROR QKVNCameraM::InitAcquisitionVars(bool fromCamera) {
  const uint32_t recMode = GetParam(ZR_PARAM_REC_MODE);
  m_frames = int(GetParam(ZR_PARAM_FRAMES));
  m_preTrigger = int(GetParam(ZR_PARAM_PRE_TRIG));
  m_rate = GetRate();
  m_syncInCfg = int(GetParam(ZR_PARAM_SYNCIN_CFG));
  m_brocSection = 0;
  m_brocLength = recMode == 1 ? 0 : int(GetParam(ZR_PARAM_BROC_LEN));
  if (!fromCamera) {
    m_firstIndex = GetFirstFrameIndex();
    return ZR_ERROR_NONE;
  }
  if (recMode == 2 && m_brocLength > 0) {
    // Sections of BROC_LEN frames, at most as many as a segment records.
    const int n = std::clamp(m_frames / m_brocLength, 1, QKVNAcquisition::kBrocSections);
    // Frames beyond the last whole section are dropped: 1050 frames in sections of 100 become 1000
    // if that many sections are allowed.
    m_frames = n * m_brocLength;
    uint64_t addresses[QKVNAcquisition::kBrocSections];
    int firsts[QKVNAcquisition::kBrocSections];
    const ZR_ERROR r = ReadBrocAddressesAndIndexes(addresses, firsts, n);
    if (r != ZR_ERROR_NONE) return r;
    for (int i = 0; i < n; ++i) SetBrocSection(i, addresses[i], firsts[i]);
    // Matches m_brocSection, which was set to 0 above; MapFrame relies on the two belonging
    // together.
    m_firstIndex = firsts[0];
    return ZR_ERROR_NONE;
  }
  int position = 0, time = 0;
  if (ReadTriggerPosition(&position, &time) == ZR_ERROR_NONE) {
    // The frames form a ring, so the first one may lie behind the trigger. With 1000 frames, 200
    // before the trigger and position 50, 50 - 200 + 1000 gives 850.
    int first = position - m_preTrigger;
    if (position < m_preTrigger) first += m_frames;
    SetFirstFrameIndex(first);
  }
  return ZR_ERROR_NONE;
}

// Turns a frame number counted from the start of the recording into its place in memory and the
// address to read from. i must lie between 0 and m_frames - 1, since the single subtraction below
// handles one wrap.
void QKVNCameraM::MapFrame(int i, int* index, uint64_t* address) {
  if (m_brocLength <= 0) {
    // With 1000 frames and first index 850, frame 200 gives 1050 and wraps to 50.
    int k = m_firstIndex + i;
    if (k >= m_frames) k -= m_frames;
    *index = k;
    *address = GetStartAddress();
    return;
  }
  const int L = m_brocLength;
  const int s = i / L;
  // m_firstIndex belongs to the section used last, so it is fetched again when the section
  // changes, in either direction.
  if (s != m_brocSection) {
    m_brocSection = s;
    m_firstIndex = GetFirstFrameIndexBroc(s);
  }
  *address = GetStartAddressBroc(s);
  // Each section is a ring of its own. With L = 100, frame 250 is number 50 of section 2; a first
  // index of 70 gives 120, which wraps to 20.
  int k = m_firstIndex + (i - s * L);
  if (k >= L) k -= L;
  *index = k;
}

ZR_ERROR QKVNCameraM::ReadImage(int frame) {
  int index = 0;
  uint64_t address = 0;
  MapFrame(frame, &index, &address);
  return ReadMemory(address, index);
}

// The mapped index selects the frame in memory, while seq counts the saved images. A download must
// begin with seq 0, because that call creates its folder.
ZR_ERROR QKVNCameraM::DownloadImage(int frame, int seq, int total, bool useCameraName, bool jpeg, QString& folder) {
  int index = 0;
  uint64_t address = 0;
  MapFrame(frame, &index, &address);
  if (jpeg) return DownloadJpegImage(address, index, seq, total, useCameraName, folder);
  return DownloadRawImage(address, index, seq, total, useCameraName, folder);
}
