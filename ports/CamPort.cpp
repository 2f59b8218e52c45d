// CCamPort: shared state, defaults of the port operations, register constraints, the
// parameter maps, the sensor-model and colour-filter tables, and the commands of the
// binary camera protocol that the base class builds for the P and K families.
#include "CamPort.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CamPortBuffers.h"
#include "WTrace.h"
#include "ZrSettings.h"
#include "libzros.h"

namespace {

// ---- Tables ---------------------------------------------------------------------------------

struct ParamMapEntry {
  // LookupParam searches this number and returns the first match, so an id should have one row.
  // Several ids may share a camera parameter, as 95 and 96 both do with 111.
  ZR_PARAM_ID zr;
  uint32_t cam;
};

// ZR_PARAM_ID -> camera parameter read by GetPortParameter's default.
constexpr ParamMapEntry kPortParamMap[] = {
    {0, 0},      {1, 1},     {2, 2},     {3, 3},     {4, 4},     {5, 7},      {6, 5},
    {7, 6},      {8, 43},    {10, 10},   {11, 17},   {12, 18},   {13, 19},    {14, 20},
    {15, 21},    {16, 22},   {17, 23},   {19, 25},   {20, 13},   {21, 11},    {22, 12},
    {23, 14},    {24, 15},   {25, 8},    {26, 9},    {27, 16},   {28, 31},    {33, 100},
    {34, 41},    {35, 26},   {36, 27},   {37, 56},   {38, 28},   {39, 29},    {40, 30},
    {42, 42},    {43, 44},   {44, 45},   {45, 101},  {46, 49},   {47, 50},    {52, 54},
    {54, 57},    {55, 58},   {56, 59},   {57, 60},   {58, 61},   {59, 62},    {60, 32},
    {61, 33},    {62, 34},   {63, 35},   {64, 36},   {65, 37},   {66, 38},    {67, 39},
    {68, 40},    {69, 55},   {70, 64},   {71, 65},   {72, 66},   {73, 67},    {74, 68},
    {75, 69},    {76, 70},   {77, 72},   {78, 73},   {79, 74},   {80, 75},    {81, 76},
    {82, 77},    {83, 81},   {85, 71},   {86, 78},   {88, 82},   {89, 83},    {91, 109},
    {93, 86},    {94, 97},   {95, 111},  {96, 111},  {97, 112},  {99, 87},    {101, 90},
    {102, 91},   {103, 92},  {104, 98},  {106, 102}, {107, 103}, {112, 46},   {113, 105},
    {114, 108},  {119, 124}, {120, 126}, {123, 113}, {1046, 93}, {1047, 88},  {1048, 89},
    {1052, 52},  {1053, 53}, {1060, 63}, {1061, 84}, {1062, 85}, {1063, 79},  {1064, 80},
    {2000, 125},
};

// ZR_PARAM_ID -> BROC block read by GetPortBrocParameter's default.
constexpr ParamMapEntry kBrocParamMap[] = {{42, 42}, {43, 44}, {44, 45}, {1055, 106}};

// How a camera type's code is chosen: a fixed code, or one of two codes by the variant
// word or the sub-model.
enum class Rule : uint8_t { Fixed, Variant, Sub12, SubIs3, SubAtLeast3 };

// One row of the sensor or colour-filter table. For Fixed rows altCode is 0 and not used. With {9,
// Sub12, 5, 9}, type 9 gives 9 for sub-model 1 or 2 and 5 for other sub-models.
struct TypeRule {
  uint8_t type;
  Rule rule;
  uint8_t code;     // Fixed, or the code when the condition does not hold
  uint8_t altCode;  // the code when it holds
};

// Each type has one row, so row order does not matter. A type without a row, such as 7, yields 0
// from LookupTypeRule, and callers have to treat that as unknown.
constexpr TypeRule kSensorModelTable[] = {
    {1, Rule::Fixed, 1, 0},       {2, Rule::Fixed, 2, 0},       {3, Rule::Fixed, 5, 0},
    {5, Rule::Fixed, 5, 0},       {6, Rule::Fixed, 5, 0},       {4, Rule::Variant, 6, 7},
    {8, Rule::Variant, 6, 7},     {11, Rule::Variant, 6, 7},    {20, Rule::Variant, 6, 7},
    {29, Rule::Variant, 6, 7},    {9, Rule::Sub12, 5, 9},       {10, Rule::Variant, 8, 9},
    {19, Rule::Variant, 8, 9},    {22, Rule::Variant, 8, 9},    {23, Rule::Variant, 8, 9},
    {24, Rule::Variant, 8, 9},    {25, Rule::Variant, 8, 9},    {28, Rule::Variant, 8, 9},
    {32, Rule::Variant, 8, 9},    {12, Rule::Fixed, 4, 0},      {13, Rule::Fixed, 4, 0},
    {14, Rule::Fixed, 4, 0},      {15, Rule::Fixed, 3, 0},      {16, Rule::Fixed, 3, 0},
    {17, Rule::Fixed, 3, 0},      {18, Rule::SubIs3, 5, 9},     {27, Rule::SubIs3, 5, 9},
    {21, Rule::Fixed, 10, 0},     {26, Rule::Fixed, 11, 0},     {30, Rule::Fixed, 11, 0},
    {31, Rule::Fixed, 12, 0},
};

// No row here uses Rule::Variant, which is why DetectBayerPattern can pass 0 as the variant word.
// Types left out, for example 2 or 4, give 0.
constexpr TypeRule kBayerTable[] = {
    {1, Rule::Fixed, 1, 0},  {3, Rule::Fixed, 1, 0},  {5, Rule::Fixed, 1, 0},
    {6, Rule::Fixed, 1, 0},  {7, Rule::Fixed, 3, 0},  {10, Rule::Fixed, 3, 0},
    {12, Rule::Fixed, 3, 0}, {13, Rule::Fixed, 3, 0}, {14, Rule::Fixed, 3, 0},
    {19, Rule::Fixed, 3, 0}, {21, Rule::Fixed, 3, 0}, {22, Rule::Fixed, 3, 0},
    {23, Rule::Fixed, 3, 0}, {24, Rule::Fixed, 3, 0}, {25, Rule::Fixed, 3, 0},
    {28, Rule::Fixed, 3, 0}, {31, Rule::Fixed, 3, 0}, {32, Rule::Fixed, 3, 0},
    {9, Rule::Sub12, 1, 3},  {18, Rule::SubAtLeast3, 1, 3}, {27, Rule::SubAtLeast3, 1, 3},
    {26, Rule::Fixed, 2, 0}, {30, Rule::Fixed, 2, 0},
};

// Finds the row of a camera type and evaluates its condition to pick one of the two codes. SubIs3
// and SubAtLeast3 differ from sub-model 4 upwards: type 18 with sub-model 4 gets sensor code 5,
// the plain one, but filter code 3, the alternative.
template <size_t N>
uint32_t LookupTypeRule(const TypeRule (&table)[N], uint32_t type, uint32_t subModel,
                        uint32_t variant) {
  for (const TypeRule& r : table) {
    if (r.type != type) continue;
    bool alt = false;
    switch (r.rule) {
      case Rule::Fixed: alt = false; break;
      case Rule::Variant: alt = variant != 0; break;
      case Rule::Sub12: alt = subModel == 1 || subModel == 2; break;
      case Rule::SubIs3: alt = subModel == 3; break;
      case Rule::SubAtLeast3: alt = subModel >= 3; break;
    }
    return alt ? r.altCode : r.code;
  }
  return 0;
}

// The result comes back as a bool because 0 is a real camera parameter: id 0 maps to 0. On a miss
// *out is left as it was.
template <size_t N>
bool LookupParam(const ParamMapEntry (&table)[N], ZR_PARAM_ID id, uint32_t* out) {
  for (const ParamMapEntry& e : table) {
    if (e.zr == id) {
      *out = e.cam;
      return true;
    }
  }
  return false;
}

// Line letters (second letter of the product line) in firmware word 4, bits 16-23.
constexpr uint32_t kLinePn = 'N';
constexpr uint32_t kLinePm = 'M';

// Offsets in the settings block that the protocol commands consult.
constexpr size_t kSettingsExpMode = 464;
// Byte offsets into m_abSettingsCache, which WriteData2 fills with a raw copy of _ZR_SETTINGS.
// They must follow that structure's layout, or ReadToVideo tests the wrong words.
constexpr size_t kSettingsCameraOptions = 724;

// Firmware-information offsets.
constexpr size_t kFwWriteChunkWord = 96;
// Both chunk words are read from m_abFwInfo. ReadFwInfoStruct zeroes that array when its command
// fails, and ChunkSize turns a word of 0 into the full chunk.
constexpr size_t kFwReadChunkWord = 100;

// Largest data part of one memory command. The buffers are sized for it: a read answer is 8 + 2048
// = 2056 bytes and a write command 24 + 2048 = 2072, so a larger value needs larger buffers too.
constexpr uint32_t kMaxChunk = 2048;

}  // namespace

// One copy per thread, so a command sent on one thread does not disturb what another thread reads
// about its own last answer.
thread_local bool CCamPort::t_answerLost = false;

// Tells whether sending a command a second time is harmless. The list holds reads and leaves out
// their writing partners: 2 but not 3, 6 but not 7, 204 but not 205, 213 but not 214. A code that
// is not listed counts as not repeatable, so a new read command has to be added here.
bool CCamPort::IsRepeatableCommand(uint8_t code) {
  // Get Info, Get Parameter, Read Flash memory, Get Trigger Position, Get Status, Get
  // Hardware Error Code, Get N Address List, Get Video Playback Status, Get BROC
  // configuration, Get Info Structure, Get ADC, Get Sensor Registers, Get Register, Get
  // recording Segment, Get Firmware Info, Read Memory Block.
  static constexpr uint8_t kRepeatable[] = {2, 6, 13, 14, 21, 24, 26, 33, 34, 192, 195, 197, 204, 208, 210, 213};
  return std::find(std::begin(kRepeatable), std::end(kRepeatable), code) != std::end(kRepeatable);
}

// Returns false for an id without a row and then leaves *out alone. The pointer must not be null,
// since a hit writes through it unchecked.
bool MapPortParameter(ZR_PARAM_ID id, CamParam* out) {
  uint32_t cam = 0;
  if (!LookupParam(kPortParamMap, id, &cam)) return false;
  *out = static_cast<CamParam>(cam);
  return true;
}

bool MapPortBrocParameter(ZR_PARAM_ID id, uint32_t* block) {
  return LookupParam(kBrocParamMap, id, block);
}

// ---- Construction ---------------------------------------------------------------------------

CCamPort::CCamPort() {
  // Fills the cache with 0xFFFFFFFF words, the marker for "not known". Ordinary settings differ
  // from it, so the first WriteData2 sees them as changed, and a cached period with this value
  // makes it ask the camera.
  std::memset(m_abSettingsCache, 0xFF, sizeof(m_abSettingsCache));
  // Identity table: entry i holds i, so a caller that reads the table before writing one gets a
  // pass-through curve.
  for (uint32_t i = 0; i < kLutEntries; ++i) m_awLut[i] = static_cast<uint16_t>(i);
  std::memset(m_abFilterCache, 0xFF, sizeof(m_abFilterCache));
  std::fill(std::begin(m_awLutCache), std::end(m_awLutCache), uint16_t(0xFFFF));
}

// The semaphore is destroyed here, so no thread may still hold or wait for the port lock when the
// object goes away.
CCamPort::~CCamPort() {
  m_mapConstraints.clear();
  m_nConstraintsPresent = 0;
  if (m_hPortSem) {
    OS_SemDestroy(m_hPortSem);
    m_hPortSem = nullptr;
  }
}

// Can be called again: an existing semaphore is kept. Until a call has succeeded, Lock does not
// wait and Unlock releases nothing. The creation itself is not guarded, so it belongs before the
// port is shared between threads.
bool CCamPort::CreatePortLock() {
  if (!m_hPortSem) m_hPortSem = OS_SemCreate(1);
  return m_hPortSem != nullptr;
}

// Forgets what the camera is believed to hold, so the next WriteData2 compares against the unknown
// marker and sends the settings again. Attach and ConfigureSteps use it when the camera's state
// may have moved on.
void CCamPort::ResetSettingsCache() {
  std::memset(m_abSettingsCache, 0xFF, sizeof(m_abSettingsCache));
}

// ---- Port lock ------------------------------------------------------------------------------

int CCamPort::Lock(uint32_t timeoutMs) {
  // Without a semaphore the wait is skipped and 0 is reported.
  const int result = m_hPortSem ? OS_SemWait(m_hPortSem, timeoutMs) : 0;
  // The hook runs whatever the wait returned, so an override must look at the result before it
  // assumes that the port is held.
  OnPortLock(timeoutMs, result);
  return result;
}

// The semaphore is released before the hook runs, so OnPortUnlock must not touch state that relies
// on the lock.
void CCamPort::Unlock() {
  if (m_hPortSem) OS_SemRelease(m_hPortSem);
  OnPortUnlock();
}

// ---- Simple defaults ------------------------------------------------------------------------

int CCamPort::Enumerate(_ZR_ENUMITEMEX* items, uint32_t* count, uint32_t known) {
  // A family that does not discover anything keeps the caller's records.
  if (count && known <= *count) *count = known;
  return 0;
}

int CCamPort::GetBufferTrashSize(uint16_t* bytes) {
  if (bytes) *bytes = 0;
  return 1;
}

int CCamPort::SetAnnouncementCallback(ZR_ANNOUNCEMENT_CALLBACK callback, void* context) {
  m_pfnAnnounce = callback;
  m_pAnnounceContext = context;
  return 1;
}

// The flag is stored atomically, so other threads can read it without taking the port lock.
int CCamPort::SetConnectionFlag(uint32_t flag) {
  m_nConnectionFlag.store(flag);
  return 1;
}

// Sends nothing. The three words wait here until ReadToVideo adds them to its command, which it
// does only in one exposure mode. A second call replaces them.
int CCamPort::PreReadImage(uint32_t a, uint32_t b, uint32_t c) {
  m_anPreRead[0] = a;
  m_anPreRead[1] = b;
  m_anPreRead[2] = c;
  return 0;
}

// Serves the copy that ReadFwInfoStruct stored and does not ask the camera. A longer request is
// cut to kFwInfoSize, and the rest of the caller's buffer stays as it was.
int CCamPort::ReadFwInfo(void* buffer, uint32_t length) {
  if (buffer) std::memcpy(buffer, m_abFwInfo, std::min<uint32_t>(length, kFwInfoSize));
  return 1;
}

// Works on the port's own table in memory, and no command goes out. A nonzero write copies from
// the caller, 0 copies to the caller. Entries beyond kLutEntries are ignored.
int CCamPort::ReadWriteLookupTable(uint32_t write, void* table, uint32_t entries) {
  const uint32_t n = std::min(entries, kLutEntries);
  // A null table is accepted only when there is nothing to copy.
  if (!table) return n == 0 ? 1 : 0;
  if (write)
    std::memcpy(m_awLut, table, n * sizeof(uint16_t));
  else
    std::memcpy(table, m_awLut, n * sizeof(uint16_t));
  return 1;
}

void CCamPort::OutDebug(const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);
}

// 0 is the answer for a code that has no mapping.
uint32_t CCamPort::ConvertHwErrorCode(uint32_t cameraCode) {
  switch (cameraCode) {
    case 10000: return 4;
    case 10001: return 5;
    default: return 0;
  }
}

// ---- Register constraints -------------------------------------------------------------------

int CCamPort::SetRegisterConstraints(_ZR_REGISTER_CONSTRAINT* list, uint32_t count) {
  // The new list replaces the old one as a whole, and a null or empty list removes all
  // constraints. If a register occurs twice, its last entry wins.
  m_mapConstraints.clear();
  if (list) {
    for (uint32_t i = 0; i < count; ++i)
      m_mapConstraints[list[i].Register] = Masks{list[i].ClearMask, list[i].SetMask};
  }
  // Lets WriteLongRegister skip the lookup when there are no constraints. It must be updated
  // whenever the map changes.
  m_nConstraintsPresent = m_mapConstraints.empty() ? 0 : 1;
  return 1;
}

// Used in two steps: a null list asks for the number of constraints, then a call with a list fills
// it.
int CCamPort::GetRegisterConstraints(_ZR_REGISTER_CONSTRAINT* list, uint32_t* count) {
  if (!count) return 0;
  if (!list) {
    *count = static_cast<uint32_t>(m_mapConstraints.size());
    return 1;
  }
  // On entry *count is the list's capacity, on return the number of records written. A list that
  // is too short is filled as far as it goes and the call still returns 1.
  uint32_t n = 0;
  for (auto it = m_mapConstraints.begin(); it != m_mapConstraints.end() && n < *count; ++it, ++n)
    list[n] = _ZR_REGISTER_CONSTRAINT{it->first, it->second.clear, it->second.set};
  *count = n;
  return 1;
}

uint32_t CCamPort::ApplyRegisterConstraint(uint32_t reg, uint32_t value) const {
  auto it = m_mapConstraints.find(reg);
  if (it == m_mapConstraints.end()) return value;
  // Set bits go in first and clear bits come out last, so a bit named in both masks ends up 0.
  // Value 0x0F with set 0x30 and clear 0x11 becomes 0x3F, then 0x2E.
  return (value | it->second.set) & ~it->second.clear;
}

// ---- Tables ---------------------------------------------------------------------------------

uint32_t CCamPort::DetectSensorModel(uint32_t type, uint32_t subModel, uint32_t variant) {
  // Type 4, for example, gives 6 when the variant word is 0 and 7 otherwise. An unlisted type
  // gives 0.
  return LookupTypeRule(kSensorModelTable, type, subModel, variant);
}

uint32_t CCamPort::DetectBayerPattern(uint32_t type, uint32_t subModel) {
  return LookupTypeRule(kBayerTable, type, subModel, 0);
}

// Translates the id and reads the camera parameter, so id 17 reads parameter 23. An id without a
// mapping returns 0 and sends nothing.
int CCamPort::GetPortParameter(ZR_PARAM_ID id, uint32_t* value) {
  // This id has no single camera parameter behind it. The number is found by asking for the
  // recorded segments one after another.
  if (id == 1007) return CountRecordedSegments(value);
  CamParam cam;
  if (!MapPortParameter(id, &cam)) return 0;
  int v = 0;
  // A read that failed leaves the caller's value as it was: no 0 stands in for the camera's.
  const int r = GetParameter(static_cast<int>(CamParamNo(cam)), v);
  if (r && value) *value = static_cast<uint32_t>(v);
  return r;
}

// The caller's block must hold 1024 bytes, because GetBrocParameter copies that much into it. Ids
// outside the small BROC map return 0 without a command.
int CCamPort::GetPortBrocParameter(ZR_PARAM_ID id, uint32_t* block) {
  uint32_t broc = 0;
  if (!MapPortBrocParameter(id, &broc)) return 0;
  return GetBrocParameter(static_cast<int>(broc), block);
}

// ---- Firmware information and feature bits --------------------------------------------------

uint32_t CCamPort::FwWord(size_t offset) const { return Get32(&m_abFwInfo[offset]); }

// Fetches the firmware block into m_abFwInfo. The feature tests, the chunk sizes of ReadMemory and
// WriteMemory and the JPEG gate of WriteData2 read that copy, so this has to run before them.
int CCamPort::ReadFwInfoStruct() {
  CmdBuffer cmd(210, 8);
  RspBuffer rsp(2056);
  if (!SendCmdAndGetRsp(cmd.Header(), rsp.Header(), rsp.Size(), kDefaultTimeout, 0, 0)) {
    // Zeroing makes features read as absent after a failure, instead of leaving the bits of an
    // earlier read in place.
    std::memset(m_abFwInfo, 0, sizeof(m_abFwInfo));
    return 0;
  }
  // The answer carries 2048 bytes after its 8-byte header, so kFwInfoSize must not exceed 2048.
  std::memcpy(m_abFwInfo, rsp.At(8), kFwInfoSize);
  return 1;
}

void CCamPort::ReadMiscCapabilities(_ZR_ENUMITEM* item, uint32_t modelWord, uint32_t extra) {
  // Cleared first, so a failed firmware read leaves no capabilities. In that case Fw3Version and
  // Edr are not touched.
  item->MiscCaps = 0;
  if (!ReadFwInfoStruct()) return;
  // The top byte of word 4 is the family letter and the next byte the line letter. Together they
  // choose at most one of the base capability bits, and the feature bits are added below.
  const uint32_t w4 = FwWord(4);
  const uint32_t family = w4 >> 24;
  const uint32_t line = (w4 >> 16) & 0xFF;
  uint32_t caps = 0;
  if (family == 'E') {
    caps |= 1u << 9;
  } else if (family == 'U') {
    caps |= 1u << 11;
  } else if (family == 'P' && line == kLinePn) {
    caps |= 1u << 3;
  } else if (family == 'P' && line == kLinePm) {
    // Only a second byte of 0x5A makes the low bits of modelWord count, and the lowest set bit
    // wins. 0x5A03 therefore gives capability bit 1, 0x5A02 gives bit 2, and 0x5A00 falls back to
    // bit 0.
    if (((modelWord >> 8) & 0xFF) != 0x5A)
      caps |= 1u << 0;
    else if (modelWord & 1)
      caps |= 1u << 1;
    else if (modelWord & 2)
      caps |= 1u << 2;
    else if (modelWord & 4)
      caps |= 1u << 13;
    else
      caps |= 1u << 0;
  }
  // The same firmware bit decides in SetFilter whether the second noise table is sent.
  if (m_abFwInfo[73] & 0x01) caps |= 1u << 4;
  if (m_abFwInfo[68] & 0x08) caps |= 1u << 5;
  // The same firmware bit opens Gate::Jpeg in WriteData2.
  if (m_abFwInfo[77] & 0x08) caps |= 1u << 6;
  if (FwWord(60) & (1u << 7)) caps |= 1u << 12;
  if (FwWord(60) & (1u << 8)) caps |= 1u << 7;
  if (m_abFwInfo[64] & 0x40) caps |= 1u << 8;
  if (extra) caps |= 1u << 10;
  item->MiscCaps = caps;
  item->Fw3Version = FwWord(80);
  // Edr is withdrawn only when word 0 is nonzero, that is when the firmware block has content
  // there, and the feature bit is clear. It is never switched on here.
  if (FwWord(0) != 0 && !(m_abFwInfo[74] & 0x08)) item->Edr = 0;
}

// ---- Binary protocol commands ---------------------------------------------------------------

int CCamPort::Command(uint8_t code, uint16_t length, const uint32_t* words, size_t wordCount,
                      uint8_t* reply, int replyLength, int timeout) {
  // Common path of the short commands: an 8-byte header, then 32-bit words in the order given. The
  // reply buffer stays with the caller, who reads the answer from offset 8 on.
  CmdBuffer cmd(code, length);
  // A word is written only if it fits in the stated length. With length 12 only the first word
  // goes in, since a second would end at byte 16.
  for (size_t i = 0; i < wordCount && 8 + 4 * (i + 1) <= length; ++i) cmd.Put32(8 + 4 * i, words[i]);
  // Cleared before sending, so that LastAnswerLost describes this command and not an earlier one.
  // ReadSegment depends on it.
  NoteAnswerLost(false);
  return SendCmdAndGetRsp(cmd.Header(), reinterpret_cast<_RSP_HDR*>(reply), replyLength, timeout,
                          0, 0);
}

// Both output pointers may be null, and on failure neither target is written.
int CCamPort::ReadCameraInfo(uint32_t item, uint32_t* value1, uint32_t* value2) {
  RspBuffer rsp(16);
  const uint32_t w[] = {item};
  if (!Command(2, 12, w, 1, (uint8_t*)rsp.Header(), rsp.Size())) return 0;
  if (value1) *value1 = rsp.Get32(8);
  if (value2) *value2 = rsp.Get32(12);
  return 1;
}

// The name buffer needs 256 bytes: up to 255 characters and the terminator.
int CCamPort::ReadCameraName(char* name) {
  RspBuffer rsp(264);
  const uint32_t w[] = {50};
  if (!Command(2, 12, w, 1, (uint8_t*)rsp.Header(), rsp.Size())) return 0;
  if (name) {
    const char* src = reinterpret_cast<const char*>(rsp.At(8));
    // The length is bounded because the answer need not end in a zero byte. The data part is 264 -
    // 8 = 256 bytes.
    size_t n = strnlen(src, 255);
    std::memcpy(name, src, n);
    name[n] = '\0';
  }
  return 1;
}

int CCamPort::WriteCameraInfo(uint32_t item, uint32_t value1, uint32_t value2) {
  RspBuffer rsp(8);
  const uint32_t w[] = {item, value1, value2};
  return Command(3, 20, w, 3, (uint8_t*)rsp.Header(), rsp.Size(), 5000000) ? 1 : 0;
}

int CCamPort::Attach() {
  RspBuffer rsp(8);
  if (!Command(4, 8, nullptr, 0, (uint8_t*)rsp.Header(), rsp.Size())) {
    // The answer's status is examined even though the command failed, because status 9 gets an
    // error code of its own. Other failures leave m_nErrorCode as it was.
    if (rsp.Header()->Status == 9) m_nErrorCode = 2010;
    return 0;
  }
  uint32_t status = 0;
  // The caches survive only when the status could be read and its upper half is 3 or 4. 0x00030000
  // keeps them. 0x00050000 or a failed read resets them, so the next WriteData2 sends the settings
  // again.
  const bool keep = GetStatus2(&status) && ((status >> 16) == 3 || (status >> 16) == 4);
  if (!keep) {
    ResetSettingsCache();
    std::memset(m_abFilterCache, 0xFF, sizeof(m_abFilterCache));
  }
  return 1;
}

int CCamPort::Detach() {
  RspBuffer rsp(8);
  return Command(5, 8, nullptr, 0, (uint8_t*)rsp.Header(), rsp.Size()) ? 1 : 0;
}

// The value is written only on success. GetPortParameter builds on this to leave its caller's
// value alone after a failed read.
int CCamPort::GetParameter(int parameter, int& value) {
  RspBuffer rsp(12);
  const uint32_t w[] = {static_cast<uint32_t>(parameter)};
  if (!Command(6, 12, w, 1, (uint8_t*)rsp.Header(), rsp.Size())) return 0;
  value = static_cast<int>(rsp.Get32(8));
  return 1;
}

// A non-null out must have room for the 1024 bytes that follow the header.
int CCamPort::GetBrocParameter(int block, uint32_t* out) {
  RspBuffer rsp(1032);
  const uint32_t w[] = {static_cast<uint32_t>(block)};
  if (!Command(34, 12, w, 1, (uint8_t*)rsp.Header(), rsp.Size())) return 0;
  if (out) std::memcpy(out, rsp.At(8), 1024);
  return 1;
}

// Sends the value as given. The register constraints are applied in SendParameter, not here.
int CCamPort::SetParameter(int parameter, int value) {
  RspBuffer rsp(8);
  const uint32_t w[] = {static_cast<uint32_t>(parameter), static_cast<uint32_t>(value)};
  return Command(7, 16, w, 2, (uint8_t*)rsp.Header(), rsp.Size()) ? 1 : 0;
}

// Parameters 93 and 63 set the same words as registers 728 and 732, so those registers'
// constraints are applied here too. The settings cache keeps the value from before the masking.
// The result is passed on as it comes, with 0 meaning failure.
int CCamPort::SendParameter(uint32_t parameter, uint32_t value) {
  if (parameter == 93) value = ApplyRegisterConstraint(728, value);
  if (parameter == 63) value = ApplyRegisterConstraint(732, value);
  RspBuffer rsp(8);
  const uint32_t w[] = {parameter, value};
  return Command(7, 16, w, 2, (uint8_t*)rsp.Header(), rsp.Size());
}

int CCamPort::ReadToVideo(uint32_t a, uint32_t b, uint32_t c) {
  // The words from PreReadImage go out only when the cached exposure mode is 3 and bit 31 of the
  // camera options is set. The test uses the cache, so it follows the last transferred settings.
  // After a cache reset the mode reads 0xFFFFFFFF and zeros are sent.
  const bool withTriple = Get32(&m_abSettingsCache[kSettingsExpMode]) == 3 &&
                          (Get32(&m_abSettingsCache[kSettingsCameraOptions]) & 0x80000000u);
  const uint32_t w[] = {a,
                        b,
                        c,
                        withTriple ? m_anPreRead[0] : 0,
                        withTriple ? m_anPreRead[1] : 0,
                        withTriple ? m_anPreRead[2] : 0};
  RspBuffer rsp(8);
  return Command(30, 32, w, 6, (uint8_t*)rsp.Header(), rsp.Size()) ? 1 : 0;
}

int CCamPort::StartGrab(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  // WriteData2 leaves this flag behind. The save command goes out before recording starts, and its
  // answer decides nothing: the flag is cleared and the grab is started in either case.
  if (m_nSavePending) {
    RspBuffer save(8);
    const uint32_t zero[] = {0};
    Command(207, 12, zero, 1, (uint8_t*)save.Header(), save.Size());
    m_nSavePending = 0;
  }
  // Firmware versions 146 to 148 get this argument one higher, so 10 is sent as 11.
  if (m_nCfwVersion >= 146 && m_nCfwVersion <= 148) d += 1;
  const uint32_t w[] = {a, b, c, d, e};
  RspBuffer rsp(8);
  return Command(11, 28, w, 5, (uint8_t*)rsp.Header(), rsp.Size()) ? 1 : 0;
}

int CCamPort::StopGrab(uint32_t* result) {
  RspBuffer rsp(12);
  if (!Command(12, 8, nullptr, 0, (uint8_t*)rsp.Header(), rsp.Size())) return 0;
  if (result) *result = rsp.Get32(8);
  return 1;
}

// The two values sit at offsets 8 and 16. The word between them is not handed out.
int CCamPort::GetTriggerPos(uint32_t* value1, uint32_t* value2) {
  RspBuffer rsp(20);
  if (!Command(13, 8, nullptr, 0, (uint8_t*)rsp.Header(), rsp.Size())) return 0;
  if (value1) *value1 = rsp.Get32(8);
  if (value2) *value2 = rsp.Get32(16);
  return 1;
}

// The status is the second word of the answer. The first one is ignored.
int CCamPort::GetCameraStatus(uint32_t& status) {
  RspBuffer rsp(16);
  if (!Command(14, 8, nullptr, 0, (uint8_t*)rsp.Header(), rsp.Size())) return 0;
  status = rsp.Get32(12);
  return 1;
}

int CCamPort::Trigger() {
  RspBuffer rsp(8);
  return Command(15, 8, nullptr, 0, (uint8_t*)rsp.Header(), rsp.Size()) ? 1 : 0;
}

int CCamPort::Reset() {
  RspBuffer rsp(8);
  return Command(16, 8, nullptr, 0, (uint8_t*)rsp.Header(), rsp.Size()) ? 1 : 0;
}

int CCamPort::PlayBackVideo(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                            uint32_t f) {
  // The last word repeats e, except that it becomes 1 when e and f are both 0. With e = 0 and f =
  // 5 it is 0, with e = 3 it is 3.
  const uint32_t w[] = {a, b, c, d, e, f, (e || f) ? e : 1u};
  RspBuffer rsp(8);
  return Command(32, 36, w, 7, (uint8_t*)rsp.Header(), rsp.Size()) ? 1 : 0;
}

int CCamPort::PlayBackVideoStatus(uint32_t* frame, uint8_t* x, uint8_t* y) {
  RspBuffer rsp(40);
  if (!Command(33, 8, nullptr, 0, (uint8_t*)rsp.Header(), rsp.Size())) return 0;
  if (frame) *frame = rsp.Get32(32);
  if (x) *x = *rsp.At(36);
  if (y) *y = *rsp.At(37);
  return 1;
}

// Operation 101 is the save that StartGrab would otherwise do, sent as command 207 without using
// the block. Here the pending flag is cleared only after the camera has accepted it, so a failed
// save is tried again at the next grab.
int CCamPort::FlashOperation(uint32_t operation, void* block) {
  if (operation == 101) {
    RspBuffer rsp(8);
    const uint32_t zero[] = {0};
    if (!Command(207, 12, zero, 1, (uint8_t*)rsp.Header(), rsp.Size())) return 0;
    m_nSavePending = 0;
    return 1;
  }
  // Other operations carry a full 2048-byte block after the operation word: 8 + 4 + 2048 = 2060.
  // The answer has the same layout.
  CmdBuffer cmd(199, 2060);
  cmd.Put32(8, operation);
  cmd.PutBytes(12, block, 2048);
  RspBuffer rsp(2060);
  if (!SendCmdAndGetRsp(cmd.Header(), rsp.Header(), rsp.Size(), kDefaultTimeout, 0, 0)) return 0;
  // The block is overwritten with the camera's answer, so it must be writable and 2048 bytes long
  // even for an operation that only sends data.
  if (block) std::memcpy(block, rsp.At(12), 2048);
  return 1;
}

int CCamPort::Debug(uint32_t code, uint32_t length, void* data) {
  // The limit follows from the buffers: 20 + 1024 = 1044 bytes for the command and 16 + 1024 =
  // 1040 for the answer.
  if (length > 1024 || (length && !data)) return 0;
  CmdBuffer cmd(202, 1044);
  cmd.Put32(8, code);
  cmd.PutBytes(20, data, length);
  RspBuffer rsp(1040);
  if (!SendCmdAndGetRsp(cmd.Header(), rsp.Header(), rsp.Size(), kDefaultTimeout, 0, 0)) return 0;
  // The same memory serves as input and output. For code 1536 the answer's data starts right after
  // the header, for other codes 8 bytes later.
  if (length) std::memcpy(data, rsp.At(code == 1536 ? 8 : 16), length);
  return 1;
}

int CCamPort::ReadLongRegister(uint32_t address, uint32_t* value) {
  RspBuffer rsp(12);
  const uint32_t w[] = {address};
  if (!Command(204, 12, w, 1, (uint8_t*)rsp.Header(), rsp.Size())) return 0;
  if (value) *value = rsp.Get32(8);
  return 1;
}

int CCamPort::WriteLongRegister(uint32_t address, uint32_t value) {
  // The masked value is what reaches the camera, so reading the register back can show something
  // other than the caller's value.
  if (m_nConstraintsPresent) value = ApplyRegisterConstraint(address, value);
  const uint32_t w[] = {address, value};
  RspBuffer rsp(8);
  return Command(205, 16, w, 2, (uint8_t*)rsp.Header(), rsp.Size()) ? 1 : 0;
}

// Has two separate results. The return value says that the camera answered, and *matches says that
// the answer describes segment n. After a failure *lost tells a missing answer from a refusal.
// matches must not be null, the other two pointers may be.
bool CCamPort::ReadSegment(uint32_t n, uint8_t* descriptor, bool* matches, bool* lost) {
  RspBuffer rsp(1036);
  const uint32_t w[] = {n, 0};
  if (lost) *lost = false;
  if (!Command(208, 16, w, 2, (uint8_t*)rsp.Header(), rsp.Size())) {
    if (lost) *lost = LastAnswerLost();
    return false;
  }
  *matches = rsp.Header()->Status == 0 && rsp.Get32(16) == n;
  // The descriptor is copied only on a match, so an answer for another segment leaves the caller's
  // slot free for the next one.
  if (*matches && descriptor) std::memcpy(descriptor, rsp.At(12), kSegmentSize);
  return true;
}

// On entry *count is the number of segments to ask for, on return the number stored. The buffer
// must hold that many records of kSegmentSize bytes, up to 64. After a lost answer *count is
// unchanged. With no segments it becomes 0 and the call also returns 0.
int CCamPort::ReadRecordedSegments(uint8_t* buffer, uint32_t* count) {
  if (!count) return 0;
  const uint32_t asked = std::min<uint32_t>(*count, 64);
  uint32_t appended = 0;
  for (uint32_t n = 1; n <= asked; ++n) {
    bool matches = false, lost = false;
    // The camera refuses the first segment it does not hold: the list ends there. A
    // segment whose answer never came leaves the list unknown, and no shorter list stands
    // in for it.
    if (!ReadSegment(n, buffer ? buffer + appended * kSegmentSize : nullptr, &matches, &lost)) {
      if (lost) return 0;
      break;
    }
    // Slots advance only on a match, so the list has no gaps. If segments 1 and 3 match and 2 does
    // not, segment 3 lands in the second slot and the count is 2.
    if (matches) ++appended;
  }
  *count = appended;
  return appended > 0 ? 1 : 0;
}

// Asks for segments 1 to 63 without copying descriptors and stops at the first refusal. With none
// found, *value is set to 0 and the call returns 0, while a lost answer leaves *value as it was.
int CCamPort::CountRecordedSegments(uint32_t* value) {
  uint32_t counted = 0;
  for (uint32_t n = 1; n <= 63; ++n) {
    bool matches = false, lost = false;
    if (!ReadSegment(n, nullptr, &matches, &lost)) {
      if (lost) return 0;  // a count cut short by a lost answer is no count
      break;
    }
    if (matches) ++counted;
  }
  if (value) *value = counted;
  return counted > 0 ? 1 : 0;
}

// The words do not go out in argument order: b follows the 1536 data bytes, at 20 + 1536 = 1556,
// while c and d come before them.
int CCamPort::WriteCurrCalib(uint32_t a, uint32_t b, uint32_t c, uint32_t d, void* data) {
  CmdBuffer cmd(212, 1560);
  cmd.Put32(8, a);
  cmd.Put32(12, c);
  cmd.Put32(16, d);
  cmd.PutBytes(20, data, 1536);
  cmd.Put32(1556, b);
  RspBuffer rsp(8);
  return SendCmdAndGetRsp(cmd.Header(), rsp.Header(), rsp.Size(), kDefaultTimeout, 0, 0) ? 1 : 0;
}

namespace {
// 2048 rounded down to a multiple of the camera's chunk word; a word of 0, or one larger
// than a chunk can be, leaves 2048.
uint32_t ChunkSize(uint32_t word) {
  // A word of 512 gives 2048, and 600 gives 3 * 600 = 1800. A word of 4096 is over the limit and
  // gives 2048. The 0 test also keeps the division below valid.
  if (word == 0 || word > kMaxChunk) return kMaxChunk;
  return (kMaxChunk / word) * word;
}
}  // namespace

int CCamPort::ReadMemory(ZR_MEM_TYPE type, uint32_t low, uint32_t high, void* buffer,
                         uint32_t length) {
  if (length && !buffer) return 0;
  // The firmware block should have been read before. Its word decides how the transfer is cut up.
  const uint32_t chunk = ChunkSize(FwWord(kFwReadChunkWord));
  // The halves are joined so that a transfer can cross a 4 GiB border: after a 2048-byte chunk at
  // low word 0xFFFFF800 the next one starts with low word 0 and the high word raised by 1.
  uint64_t address = (uint64_t(high) << 32) | low;
  auto* out = static_cast<uint8_t*>(buffer);
  // 5000 bytes with a chunk of 2048 go as 2048, 2048 and 904. Length 0 sends nothing and succeeds.
  // If a chunk fails, the buffer already holds the earlier ones.
  for (uint32_t done = 0; done < length;) {
    const uint32_t n = std::min(length - done, chunk);
    const uint32_t w[] = {type, uint32_t(address), uint32_t(address >> 32), n};
    RspBuffer rsp(2056);
    if (!Command(213, 24, w, 4, (uint8_t*)rsp.Header(), rsp.Size())) return 0;
    std::memcpy(out + done, rsp.At(8), n);
    done += n;
    address += n;
  }
  return 1;
}

int CCamPort::WriteMemory(ZR_MEM_TYPE type, uint32_t low, uint32_t high, void* data,
                          uint32_t length) {
  if (length && !data) return 0;
  const uint32_t chunk = ChunkSize(FwWord(kFwWriteChunkWord));
  uint64_t address = (uint64_t(high) << 32) | low;
  const auto* in = static_cast<const uint8_t*>(data);
  // A failure part-way returns 0 while the earlier chunks stay written in the camera.
  for (uint32_t done = 0; done < length;) {
    const uint32_t n = std::min(length - done, chunk);
    // The command has its full length even for a short last chunk, and the count at offset 20
    // tells the camera how much of the data part is meant.
    CmdBuffer cmd(214, 2072);
    cmd.Put32(8, type);
    cmd.Put32(12, uint32_t(address));
    cmd.Put32(16, uint32_t(address >> 32));
    cmd.Put32(20, n);
    cmd.PutBytes(24, in + done, n);
    RspBuffer rsp(8);
    if (!SendCmdAndGetRsp(cmd.Header(), rsp.Header(), rsp.Size(), kDefaultTimeout, 0, 0))
      return 0;
    done += n;
    address += n;
  }
  return 1;
}

int CCamPort::SetPllPhase(uint32_t a, uint32_t b) {
  const uint32_t w[] = {a, b};
  RspBuffer rsp(8);
  return Command(215, 16, w, 2, (uint8_t*)rsp.Header(), rsp.Size()) ? 1 : 0;
}

int CCamPort::ConfigureSteps(_PROGSTEPS_DATA* steps) {
  if (!steps) return 0;
  CmdBuffer cmd(216, 1616);
  cmd.PutBytes(8, steps, sizeof(_PROGSTEPS_DATA));
  // Taken out before the command, because the answer may be copied over the structure that holds
  // it.
  const uint8_t options = reinterpret_cast<const uint8_t*>(steps)[6];
  RspBuffer rsp(1616);
  if (!SendCmdAndGetRsp(cmd.Header(), rsp.Header(), rsp.Size(), 8000000, 0, 0)) return 0;
  if (options & 0x01) std::memcpy(steps, rsp.At(8), sizeof(_PROGSTEPS_DATA));
  // With this option bit the cached settings no longer count as the camera's, so the next
  // WriteData2 has to send them again.
  if (options & 0x08) ResetSettingsCache();
  return 1;
}

// Sends the two clock parameters in order and then reads info item 5 into the result. If the
// second parameter is refused, the first one has already taken effect.
int CCamPort::WriteClockSpeed(uint32_t a, uint32_t b, uint32_t* result) {
  if (!SendParameter(84, a) || !SendParameter(85, b)) return 0;
  uint32_t scratch = 0;
  // The clocks are set; the result word is the camera's answer, or the call fails.
  return ReadCameraInfo(5, result, &scratch) ? 1 : 0;
}

// ---- Settings transfer ----------------------------------------------------------------------
// WriteData2 sends what changed between a settings block and the settings cache, one camera
// parameter at a time, in the camera's order, then the exposure and period and the image
// filters. The first refused parameter ends the transfer with the cache untouched, so the
// next transfer repeats everything not yet confirmed.

namespace {

// Groups refer to settings by byte offset, so one loop can compare and send different fields. The
// fields are read as 32-bit words.
#define ZR_SET(f) static_cast<uint16_t>(offsetof(_ZR_SETTINGS, f))
// Ends a group's field list. The nine Wb fields fill the array completely and have no terminator,
// which is why FieldCount also stops at 9.
constexpr uint16_t kNone = 0xFFFF;

bool InSet(uint32_t t, std::initializer_list<uint32_t> list) {
  return std::find(list.begin(), list.end(), t) != list.end();
}
bool InRange(uint32_t t, uint32_t lo, uint32_t hi) { return t >= lo && t <= hi; }

// Which camera types a group of the transfer applies to.
enum class Gate : uint8_t { All, Hdmi, ReqRoi, Overlay, Prop, PrevMode, Compression, HdZoom, Jpeg };

// Range limits are inclusive. PrevMode needs a firmware version as well: type 18 is shut out at
// 107 and let in at 108.
bool GateOpen(Gate g, uint32_t t, uint32_t cfw, bool jpeg) {
  switch (g) {
    case Gate::All: return true;
    case Gate::Hdmi: return InRange(t, 9, 11) || InRange(t, 15, 17) || InSet(t, {21, 22, 24, 26});
    case Gate::ReqRoi: return InRange(t, 9, 11) || InRange(t, 18, 32);
    case Gate::Overlay: return InRange(t, 9, 11) || InSet(t, {21, 22, 24, 26});
    case Gate::Prop: return InRange(t, 9, 11) || InSet(t, {21, 22, 24, 26}) || InRange(t, 27, 32);
    case Gate::PrevMode: return (InRange(t, 9, 11) || InRange(t, 18, 32)) && cfw >= 108;
    case Gate::Compression: return InSet(t, {18, 19, 20, 23, 25});
    case Gate::HdZoom: return InRange(t, 22, 25) || t == 32;
    case Gate::Jpeg: return jpeg;
  }
  return false;
}

// How a group's fields go out.
enum class Send : uint8_t {
  Each,       // every changed field on its own
  All,        // any field changed: every field of the group
  NetPerf,    // network performance, also kept by the port
  ExpMode,    // exposure mode with the XDR ratio
  Roi,        // region and binning, scaled by the binning
  SharpThr,   // sharpening threshold, also into register 748
  Motion,     // motion trigger: its window and threshold only while it is on
  AutoExp,    // auto exposure: its window, reference and speed only while it is on
  StartAddr,  // start address: both words when the low word changed
  Pair,       // two 16-bit halves compared and sent as one value (high, low)
};

// field[i] goes out as param[i], so the two lists must stay in step. In a Pair group two
// neighbouring fields share one entry: fields 2p and 2p + 1 go out as param[p].
struct SettingsGroup {
  Send send;
  Gate gate;
  uint16_t field[9];
  uint8_t param[9];
};

// The transfer's groups in the order the camera takes them.
constexpr SettingsGroup kSettingsGroups[] = {
    {Send::NetPerf, Gate::All, {ZR_SET(NetPerform), kNone}, {26}},
    {Send::Each, Gate::All, {ZR_SET(DgrSize), kNone}, {70}},
    {Send::Each, Gate::All, {ZR_SET(Gain), kNone}, {0}},
    {Send::Each, Gate::All, {ZR_SET(ImgFormat), kNone}, {2}},
    {Send::Each, Gate::All, {ZR_SET(PixDepth), kNone}, {3}},
    {Send::Each, Gate::All, {ZR_SET(ReqPixDepth), kNone}, {96}},
    {Send::Each, Gate::All, {ZR_SET(PixGain), kNone}, {4}},
    {Send::Each, Gate::All, {ZR_SET(RecMode), kNone}, {5}},
    {Send::ExpMode, Gate::All, {ZR_SET(ExpMode), ZR_SET(XdrRatio), kNone}, {6, 54}},
    {Send::Each, Gate::All, {ZR_SET(SyncInCfg), ZR_SET(SyncInDeb), ZR_SET(SyncInDel), kNone}, {7, 8, 9}},
    {Send::Each, Gate::All, {ZR_SET(TrigInCfg), ZR_SET(TrigInDeb), ZR_SET(TrigInDel), kNone}, {10, 11, 12}},
    {Send::Each,
     Gate::All,
     {ZR_SET(SyncOutCfg), ZR_SET(SyncOutAlign), ZR_SET(SyncOutWid), ZR_SET(SyncOutDel), kNone},
     {13, 82, 14, 15}},
    {Send::Roi,
     Gate::All,
     {ZR_SET(RoiX), ZR_SET(RoiY), ZR_SET(RoiWidth), ZR_SET(RoiHeight), ZR_SET(Binning), kNone},
     {19, 20, 21, 22, 43}},
    {Send::Each, Gate::All, {ZR_SET(Irig), kNone}, {25}},
    {Send::Each, Gate::Hdmi, {ZR_SET(HdmiMode), ZR_SET(VideoMode), kNone}, {16, 41}},
    {Send::All, Gate::ReqRoi, {ZR_SET(ReqRoiWidth), ZR_SET(ReqRoiHeight), kNone}, {88, 89}},
    {Send::Each, Gate::Overlay, {ZR_SET(HdmiOverlay), ZR_SET(PropWrBlk), kNone}, {87, 78}},
    {Send::Each, Gate::Prop, {ZR_SET(Prop), kNone}, {71}},
    {Send::Each, Gate::PrevMode, {ZR_SET(PrevMode), kNone}, {31}},
    {Send::Each, Gate::Compression, {ZR_SET(CmpRatio), ZR_SET(CmpQuant), kNone}, {48, 51}},
    {Send::Each,
     Gate::All,
     {ZR_SET(Plus), ZR_SET(Frames), ZR_SET(PreTrig), ZR_SET(BrocLen), ZR_SET(Frames2), ZR_SET(MarkerCfg), kNone},
     {27, 28, 29, 30, 46, 83}},
    {Send::Each,
     Gate::All,
     {ZR_SET(Wb11), ZR_SET(Wb12), ZR_SET(Wb13), ZR_SET(Wb21), ZR_SET(Wb22), ZR_SET(Wb23), ZR_SET(Wb31),
      ZR_SET(Wb32), ZR_SET(Wb33)},
     {32, 33, 34, 35, 36, 37, 38, 39, 40}},
    {Send::Each,
     Gate::All,
     {ZR_SET(DynamicNr), ZR_SET(DynamicNr2), ZR_SET(GaussFlt), ZR_SET(GammaWord), ZR_SET(KneeWord),
      ZR_SET(Sharpen), kNone},
     {57, 102, 97, 56, 113, 58}},
    {Send::Each,
     Gate::All,
     {ZR_SET(Brightness), ZR_SET(Contrast), ZR_SET(Hue), ZR_SET(Saturation), kNone},
     {59, 60, 61, 62}},
    {Send::SharpThr, Gate::All, {ZR_SET(SharpenThr), kNone}, {98}},
    {Send::Motion,
     Gate::All,
     {ZR_SET(MtCfg), ZR_SET(MtRoiX), ZR_SET(MtRoiY), ZR_SET(MtRoiWidth), ZR_SET(MtRoiHeight), ZR_SET(MtThreshold),
      kNone},
     {64, 66, 67, 68, 69, 65}},
    {Send::AutoExp,
     Gate::All,
     {ZR_SET(AeEnable), ZR_SET(AeRoiX), ZR_SET(AeRoiY), ZR_SET(AeRoiWidth), ZR_SET(AeRoiHeight),
      ZR_SET(AeReference), ZR_SET(AeSpeed), kNone},
     {72, 73, 74, 75, 76, 77, 81}},
    {Send::StartAddr, Gate::All, {ZR_SET(StartAddrLo), ZR_SET(StartAddrHi), kNone}, {44, 45}},
    {Send::Each, Gate::All, {ZR_SET(HdRoi), kNone}, {86}},
    {Send::Each,
     Gate::HdZoom,
     {ZR_SET(HdZoom), ZR_SET(HdZoomX), ZR_SET(HdZoomY), ZR_SET(FreeRoi), kNone},
     {90, 91, 92, 108}},
    {Send::Each, Gate::All, {ZR_SET(NoiseAuto), ZR_SET(NoiseApsc), ZR_SET(CiThr), kNone}, {100, 101, 109}},
    {Send::Each, Gate::Jpeg, {ZR_SET(Jpeg), ZR_SET(Level120), kNone}, {103, 126}},
    // JpegGeometry: words 3:2 as parameter 104, words 1:0 as parameter 110.
    {Send::Pair,
     Gate::Jpeg,
     {uint16_t(ZR_SET(JpegGeometry) + 12), uint16_t(ZR_SET(JpegGeometry) + 8), uint16_t(ZR_SET(JpegGeometry) + 4),
      ZR_SET(JpegGeometry), kNone},
     {104, 110}},
    {Send::Pair, Gate::All, {ZR_SET(Flip), ZR_SET(RotAngle), kNone}, {111}},
    {Send::Each, Gate::All, {ZR_SET(Lut), kNone}, {112}},
};

size_t FieldCount(const SettingsGroup& g) {
  size_t n = 0;
  while (n < 9 && g.field[n] != kNone) ++n;
  return n;
}

// Saturation, then a hue rotation about the grey axis (16.16, the 3x3 part row by row).
void HueSaturationMatrix(float hue, float saturation, uint32_t out[9]) {
  using M = float[4][4];
  auto ident = [](M m) {
    std::memset(m, 0, sizeof(M));
    for (int i = 0; i < 4; ++i) m[i][i] = 1.0f;
  };
  // The product is built in a temporary, because m is both an input and the target. Each call
  // appends a step to the right of those already in m, so the order of the calls matters.
  auto mult = [](const M a, M m) {  // m = m x a
    M t;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) t[y][x] = m[y][0] * a[0][x] + m[y][1] * a[1][x] + m[y][2] * a[2][x] + m[y][3] * a[3][x];
    std::memcpy(m, t, sizeof t);
  };
  // Takes the sine and cosine instead of an angle, which lets the fixed tilts use exact ratios.
  // The axes are 0, 1 and 2, and the two others follow cyclically: axis 2 turns 0 towards 1.
  auto rot = [&](M m, int axis, float rs, float rc) {
    M t;
    std::memset(t, 0, sizeof t);
    t[3][3] = 1.0f;
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    t[axis][axis] = 1.0f;
    t[a][a] = rc;
    t[b][b] = rc;
    t[a][b] = rs;
    t[b][a] = -rs;
    mult(t, m);
  };
  // The weights add up to 1, so a change of saturation leaves a grey pixel grey.
  constexpr float kR = 0.3086f, kG = 0.6094f, kB = 0.0820f;
  constexpr float kInvSqrt2 = 0.70710677f, kInvSqrt3 = 0.57735026f, kSqrt2By3 = 0.8164966f;
  M m;
  ident(m);
  // Saturation 1 makes this 0 and the matrix below the identity. Saturation 0 makes the three
  // outputs the same weighted sum, a grey picture.
  const float a = 1.0f - saturation;
  M sm;
  std::memset(sm, 0, sizeof sm);
  sm[3][3] = 1.0f;
  sm[0][0] = a * kR + saturation; sm[0][1] = a * kR; sm[0][2] = a * kR;
  sm[1][0] = a * kG; sm[1][1] = a * kG + saturation; sm[1][2] = a * kG;
  sm[2][0] = a * kB; sm[2][1] = a * kB; sm[2][2] = a * kB + saturation;
  mult(sm, m);
  // The first two rotations tilt the grey diagonal onto axis 2. The hue turn then leaves grey
  // alone, and the last two rotations undo the tilt in reverse order.
  rot(m, 0, kInvSqrt2, kInvSqrt2);
  rot(m, 1, -kInvSqrt3, kSqrt2By3);
  const double rad = double(hue) * 3.14159265358979323846 / 180.0;
  rot(m, 2, float(std::sin(rad)), float(std::cos(rad)));
  rot(m, 1, kInvSqrt3, kSqrt2By3);
  rot(m, 0, -kInvSqrt2, kInvSqrt2);
  // 1.0 becomes 65536 and -0.5 becomes 0xFFFF8000. The cast goes through int32_t because
  // converting a negative float straight to an unsigned type is undefined.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) out[3 * y + x] = static_cast<uint32_t>(static_cast<int32_t>(m[y][x] * 65536.0f));
}

// The older design's tone table and 3x3 colour matrix (16.16, row by row).
void OlderColorFilter(uint32_t brightness, uint32_t contrast, uint32_t gammaWord, uint32_t kneeWord, uint32_t hue,
                      uint32_t saturation, uint32_t matrix[9], uint8_t table[256]) {
  // The gamma values are in tenths, the first in the low half and the second in the high half.
  // 0x000F0014 gives g1 = 2.0 and g2 = 1.5. A half of 0 counts as 1.0.
  const uint32_t lo = gammaWord & 0xFFFF;
  const double g1 = (lo ? lo : 10) * 0.1;
  const double g2 = (gammaWord < 65536 ? 10 : (gammaWord >> 16)) * 0.1;
  // The knee points are in quarter steps of the table index. 0x00C80320 gives kneeHigh = 800 / 4 =
  // 200 and kneeLow = 200 / 4 = 50.
  const double kneeHigh = (kneeWord & 0xFFFF) / 4.0, kneeLow = (kneeWord >> 16) / 4.0;
  // Neutral settings take a shortcut to an exact identity table, free of rounding.
  if (contrast == 10 && brightness == 25 && g1 == 1.0 && g2 == 1.0) {
    for (int i = 0; i < 256; ++i) table[i] = uint8_t(i);
  } else {
    // Contrast 10 is a factor of 1.0 and brightness 25 an offset of 0. Brightness 50 adds 25 *
    // 0.01 * 256 = 64 steps, and contrast turns about the middle value 128.
    const double c = contrast * 0.05 + 0.5, b = (double(brightness) - 25) * 0.01 * 256;
    for (int i = 0; i < 256; ++i) {
      double y = (i - 128 + b) * c + 128;
      // A value of 0 or less skips the gamma step, since a negative base with a fractional
      // exponent gives no number. It is clamped to 0 below.
      if (y > 0) {
        double gamma;
        // The input index chooses the gamma: g2 below the low knee, g1 from the high knee on, and
        // a straight blend between. With knees 50 and 200, g2 = 1.5 and g1 = 2.0, index 125 gets
        // 1.75. The blend is reached only when the knees differ, so its division is by a positive
        // number.
        if (i < kneeLow) gamma = g2;
        else if (i >= kneeHigh) gamma = g1;
        else gamma = (i - kneeLow) * (g1 - g2) / (kneeHigh - kneeLow) + g2;
        if (gamma != 1.0) y = 255 * std::pow(y / 255, 1 / gamma);
      }
      // Clamped before the cast, because converting a floating-point value outside the byte range
      // is undefined.
      table[i] = y < 0 ? 0 : (y > 255 ? 255 : uint8_t(y));
    }
  }
  // Indices 0, 4 and 8 are the diagonal. The identity is final for hue 180 and saturation 10, the
  // neutral values.
  for (int i = 0; i < 9; ++i) matrix[i] = (i % 4 == 0) ? 0x10000u : 0;
  if (hue == 180 && saturation == 10) return;
  // The hue is converted before 180 is subtracted, as an unsigned subtraction would wrap for hues
  // below 180. A saturation of 20 becomes the factor 2.0.
  HueSaturationMatrix(float(double(hue) - 180), float(saturation) / 10.0f, matrix);
}

}  // namespace

// Tries up to five times with a trace line and a short sleep after each failure, and returns 0
// when the fifth has failed too. Repeating is possible because each attempt sets the same value
// again.
int CCamPort::SendParameterEx(uint32_t parameter, uint32_t value) {
  int r = 0;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    if ((r = SendParameter(parameter, value)) != 0) return r;
    CWTrace::Trace(m_nTraceId, 1, "ERR: Send Param(%d,%d) Attempt:%d", int(parameter), int(value), attempt);
    OS_ThreadSleep(1);
  }
  return r;
}

// A value equal to the cached one counts as success and causes no traffic.
int CCamPort::CheckAndSendParameter(uint32_t parameter, uint32_t value, uint32_t cached) {
  return value == cached ? 1 : SendParameterEx(parameter, value);
}

// The block is not only read: Size and the camera-option words can be rewritten in it, so it must
// be writable. A null or short block is refused before anything is sent.
int CCamPort::WriteData2(void* settings, uint32_t length) {
  if (!settings || length < kSettingsSize) return 0;
  uint8_t* blk = static_cast<uint8_t*>(settings);
  auto* s = static_cast<_ZR_SETTINGS*>(settings);
  // A block that describes what the camera already holds is only taken into the cache.
  if (s->Size == 0xFFFFFFFFu) {
    // The marker is replaced before the copy, so that it does not end up in the cache. This path
    // sends nothing and sets no pending save.
    s->Size = kSettingsSize;
    std::memcpy(m_abSettingsCache, blk, kSettingsSize);
    return 1;
  }
  const uint8_t* cache = m_abSettingsCache;
  auto nv = [&](uint16_t off) { return ::Get32(blk + off); };
  auto changed = [&](uint16_t off) { return ::Get32(blk + off) != ::Get32(cache + off); };
  const uint32_t type = m_nCameraType;
  const bool jpeg = (m_abFwInfo[77] >> 3) & 1;

  for (const SettingsGroup& g : kSettingsGroups) {
    if (!GateOpen(g.gate, type, m_nCfwVersion, jpeg)) continue;
    const size_t n = FieldCount(g);
    bool any = false;
    for (size_t i = 0; i < n; ++i) any |= changed(g.field[i]);
    auto send = [&](size_t i, uint32_t v) { return SendParameterEx(g.param[i], v) != 0; };
    switch (g.send) {
      case Send::Each:
        for (size_t i = 0; i < n; ++i)
          if (changed(g.field[i]) && !send(i, nv(g.field[i]))) return 0;
        break;
      case Send::All:
        if (any)
          for (size_t i = 0; i < n; ++i)
            if (!send(i, nv(g.field[i]))) return 0;
        break;
      case Send::NetPerf:
        if (any && !send(0, s->NetPerform)) return 0;
        // The port's copies are set even when the camera already had the value, so they agree with
        // the block after this group.
        m_nNetPerfConfigured = m_nNetPerf = s->NetPerform;
        break;
      case Send::ExpMode:
        if (any) {
          // Mode 3 is not sent as such: the camera gets mode 1 with ratio 256. Other modes go out
          // as they are, with the block's own ratio. One depends on the other, so both are sent if
          // either changed.
          const bool xdr = s->ExpMode == 3;
          if (!send(0, xdr ? 1 : s->ExpMode) || !send(1, xdr ? 256 : s->XdrRatio)) return 0;
        }
        break;
      case Send::Roi:
        if (any) {
          // The block's region is in binned pixels and the camera's in unbinned ones. With Binning
          // 1 the factor is 2, so a width of 640 goes out as 1280. A change of binning alone
          // alters the four products, which is why the group is sent whole.
          const uint32_t k = s->Binning + 1;
          const uint32_t v[] = {k * s->RoiX, k * s->RoiY, k * s->RoiWidth, k * s->RoiHeight, s->Binning};
          for (size_t i = 0; i < 5; ++i)
            if (!send(i, v[i])) return 0;
        }
        break;
      case Send::SharpThr:
        if (any) {
          if (!send(0, s->SharpenThr)) return 0;
          // These types take the register value in steps 16 times finer: a threshold of 10 is
          // written as 160.
          const bool x16 = InRange(type, 22, 25) || type == 32;
          WriteLongRegister(748, x16 ? s->SharpenThr * 16 : s->SharpenThr);  // result not checked
        }
        break;
      case Send::Motion:
      case Send::AutoExp: {
        // Field 0 switches the function; the window (Motion: 4 fields, AutoExp: 4) goes as a
        // group, the remaining fields one by one, all only while it is on.
        if (changed(g.field[0]) && !send(0, nv(g.field[0]))) return 0;
        // With the function off, its window and the remaining fields are not sent. The switch
        // itself has already gone out above.
        if (nv(g.field[0]) == 0) break;
        bool window = false;
        for (size_t i = 1; i <= 4; ++i) window |= changed(g.field[i]);
        if (window)
          for (size_t i = 1; i <= 4; ++i)
            if (!send(i, nv(g.field[i]))) return 0;
        for (size_t i = 5; i < n; ++i)
          if (changed(g.field[i]) && !send(i, nv(g.field[i]))) return 0;
        break;
      }
      case Send::StartAddr:
        // The two words form one 64-bit address: a change of either sends both, so a start
        // above 4 GiB that differs only in its high word reaches the camera.
        if (any && (!send(0, s->StartAddrLo) || !send(1, s->StartAddrHi))) return 0;
        break;
      case Send::Pair:
        // The geometry group has four fields and makes two passes, with parameters 104 and 110.
        // The flip group makes one.
        for (size_t p = 0; 2 * p + 1 < n; ++p) {
          const uint16_t hi = g.field[2 * p], lo = g.field[2 * p + 1];
          // The first field is the upper half: 1920 and 1080 become 0x07800438. The cached halves
          // are joined in the same way, so one changed half is enough to send the pair.
          const uint32_t v = nv(hi) * 65536u + nv(lo);
          const uint32_t c = ::Get32(cache + hi) * 65536u + ::Get32(cache + lo);
          if (v != c && !send(p, v)) return 0;
        }
        break;
    }
  }

  // This has to come before the block is copied into the cache, because it adjusts two words in
  // the block and the cache must hold the adjusted ones.
  if (!WriteOptionWords(s)) return 0;

  // Exposure and period, in the order that keeps the exposure within the period.
  uint32_t period = ::Get32(cache + ZR_SET(PeriodSteps));
  // After a cache reset the period is not known, so the camera is asked: port id 17 is parameter
  // 23, the one written below. If that read fails too, the marker stays and counts as a very long
  // period.
  if (period == 0xFFFFFFFFu) {
    uint32_t v = 0;
    if (GetPortParameter(17, &v)) {
      period = v;
      // Kept at once, so a transfer that fails further on does not have to ask again.
      std::memcpy(m_abSettingsCache + ZR_SET(PeriodSteps), &v, 4);
    }
  }
  // The comparison is with the period now in force. Going from 1000 to 500 with exposure 400, the
  // exposure is shortened first. Going from 1000 to 2000 with exposure 1500, the period is
  // lengthened first. Both are sent even when unchanged.
  if (s->ExposureSteps < period) {
    if (!SendParameterEx(1, s->ExposureSteps) || !SendParameterEx(23, s->PeriodSteps)) return 0;
  } else {
    if (!SendParameterEx(23, s->PeriodSteps) || !SendParameterEx(1, s->ExposureSteps)) return 0;
  }

  // Must run before the copy below, since SetFilter compares the noise settings with the old
  // cache.
  const int filter = SetFilter(s);
  std::memcpy(m_abSettingsCache, blk, kSettingsSize);
  // Makes the next StartGrab send the save command first, unless FlashOperation 101 has done it by
  // then.
  m_nSavePending = 1;
  return filter;
}

// The camera-option words of the new design, adjusted in the block, then sent when changed.
int CCamPort::WriteOptionWords(_ZR_SETTINGS* s) {
  // Bit 15 marks the new design. Other cameras have no such words to set, so the call succeeds
  // with nothing sent. SetFilter makes the same test.
  if (!((m_nCamInfo15 >> 15) & 1)) return 1;
  // Work is done on copies. The bits not named below keep the caller's values while bit 31 is set.
  uint32_t opt = s->CameraOptions, aux = s->AuxMode;
  auto set = [](uint32_t& w, int bit, bool on) { w = on ? (w | (1u << bit)) : (w & ~(1u << bit)); };
  if (opt & 0x80000000u) {
    set(opt, 0, s->NoiseRed != 0);
    set(opt, 1, s->NoiseSens != 0);
    set(opt, 11, s->Plus != 0);
    // Bit 23 of the options and bit 8 of the auxiliary word follow the exposure mode. In mode 2
    // without raw output, bit 8 depends on the pixel depth: 12 sets it, 8 and 24 clear it, 36 sets
    // it.
    if (m_nCap1 || m_nCap2) {
      if (s->ExpMode == 3) {
        set(aux, 8, true);
        set(aux, 14, true);
        set(opt, 23, false);
      } else if (s->ExpMode == 2 && s->EdrRawMode != 0) {
        set(aux, 8, false);
        set(opt, 23, false);
      } else if (s->ExpMode == 2) {
        set(opt, 23, true);
        set(aux, 8, (s->PixDepth >= 9 && s->PixDepth <= 16) || s->PixDepth > 24);
      } else {
        set(opt, 23, false);
        set(aux, 8, false);
      }
    }
    if (m_nColor) {
      set(opt, 10, false);
      set(opt, 26, true);
      set(opt, 25, s->ImgFormat == 0 || s->ImgFormat == 2);
      // Formats 0 and 1 take this path. Format 1 sets bits 20 and 24 but clears 25, while format 2
      // does the opposite. Auxiliary bit 15 also needs option bit 19 from the caller.
      const bool rgb = s->ImgFormat == 0 || s->ImgFormat == 1;
      set(opt, 20, rgb);
      set(opt, 24, rgb);
      set(aux, 15, rgb && (opt & (1u << 19)));
      set(aux, 26, true);
    } else {
      // Without colour these four bits are fixed, and only bit 25 follows the image format.
      for (int bit : {10, 20, 24, 26}) set(opt, bit, true);
      set(opt, 25, s->ImgFormat == 0);
      set(aux, 15, false);
      set(aux, 26, true);
    }
  } else {
    // With bit 31 clear only bit 12 of the caller's word survives, and the fixed bits are added.
    // 0x00001003 becomes 0x05101400.
    opt = (opt & (1u << 12)) | (1u << 10) | (1u << 20) | (1u << 24) | (1u << 26);
    set(aux, 26, false);
  }
  // Comes after both branches, because the second one rebuilds the word and would drop the bit.
  if ((FwWord(4) >> 24) == 'E') set(opt, 30, true);
  // Written back before sending, so the cache later receives the adjusted words. With the
  // unadjusted ones there, the comparison below could find a difference on each transfer.
  s->CameraOptions = opt;
  s->AuxMode = aux;
  // Bit 31 is removed from what is sent, but it takes part in the comparison, so switching it
  // alone also sends the parameter.
  if (opt != ::Get32(m_abSettingsCache + ZR_SET(CameraOptions)) && !SendParameterEx(63, opt & ~0x80000000u))
    return 0;
  if (aux != ::Get32(m_abSettingsCache + ZR_SET(AuxMode)) && !SendParameterEx(93, aux)) return 0;
  return 1;
}

int CCamPort::SetFilter(const _ZR_SETTINGS* s) {
  if (!((m_nCamInfo15 >> 15) & 1)) {
    // Older design: matrix and 8-bit table in command 25, whose answer is not needed.
    uint32_t matrix[9];
    uint8_t table[256];
    OlderColorFilter(s->Brightness, s->Contrast, s->GammaWord, s->KneeWord, s->Hue, s->Saturation, matrix, table);
    // The layout is 8 header bytes, 9 * 4 = 36 matrix bytes up to offset 44 and 256 table bytes,
    // 300 in total.
    CmdBuffer cmd(25, 300);
    for (int i = 0; i < 9; ++i) cmd.Put32(8 + 4 * i, matrix[i]);
    cmd.PutBytes(44, table, sizeof table);
    RspBuffer rsp(8);
    SendCmdAndGetRsp(cmd.Header(), rsp.Header(), rsp.Size(), kDefaultTimeout, 0, 0);
    return 1;
  }
  // The new design computes tone table and colour matrix itself when the camera processes
  // its frames (CameraOptions bit 31).
  if ((s->CameraOptions & 0x80000000u) && !SendToneAndColour(s)) return 0;
  // Noise-filter tables (command 29): temporal noise, then the second noise reduction. A
  // strength beyond what a byte holds gives 255.
  auto noiseBytes = [](uint32_t strength, uint8_t out[15]) {
    // Entry k is the square root of -strength * ln((k + 1) / 16), so the entries fall as k grows.
    // For strength 10 the first is 5.27, stored as 5, and the last 0.80, stored as 0. Strength 0
    // gives a table of zeros.
    for (int k = 0; k < 15; ++k) {
      const double v = std::sqrt(-double(strength) * std::log((k + 1) * 0.0625));
      out[k] = v >= 255 ? 255 : uint8_t(v);
    }
  };
  auto sendNoise = [&](uint32_t selector, uint32_t strength) {
    // The selector is at offset 8 and the 15 table bytes start at offset 12. Selector 0 is the
    // temporal filter, 1 the second noise reduction.
    CmdBuffer cmd(29, 28);
    cmd.Put32(8, selector);
    uint8_t b[15];
    noiseBytes(strength, b);
    cmd.PutBytes(12, b, sizeof b);
    RspBuffer rsp(8);
    return SendCmdAndGetRsp(cmd.Header(), rsp.Header(), rsp.Size(), kDefaultTimeout, 0, 0);
  };
  // Sent only when the strength differs from the cache. A failure is traced, and the method goes
  // on to the second table.
  if (s->DynamicNr != ::Get32(m_abSettingsCache + ZR_SET(DynamicNr)) && !sendNoise(0, s->DynamicNr))
    CWTrace::Trace(m_nTraceId, 1, "ERR: Send TNK cmd");
  // The second table needs both the firmware feature bit and a changed strength. Without either
  // the filters count as done.
  if (!(m_abFwInfo[73] & 1) || s->DynamicNr2 == ::Get32(m_abSettingsCache + ZR_SET(DynamicNr2))) return 1;
  // Cameras without colour get ten times the strength, so 5 is used as 50. Unlike the first table,
  // this one decides the return value.
  const int r = sendNoise(1, m_nColor ? s->DynamicNr2 : s->DynamicNr2 * 10);
  if (!r) CWTrace::Trace(m_nTraceId, 1, "ERR: Send DNR cmd");
  return r;
}
