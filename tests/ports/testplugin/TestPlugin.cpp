// The scriptable test plug-in: the fake port family CTestPort behind the shared Po* layer,
// its fake command transport, and the Tp* control functions (see TestPlugin.h).
#include "TestPlugin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CamPort.h"
#include "WTrace.h"
#include "libzros.h"

namespace {

// Script keeps pointers to port objects, so the class name has to be known before the class
// itself, whose methods in turn use Script.
class CTestPort;

// One logged call. args holds the 32-bit arguments in the order the logging method lists them,
// text an optional string, and data a copy of the bytes passed in, cut at TP_MAX_DATA. The copy
// keeps the entry readable after the caller's buffer is gone.
struct LogEntry {
  std::string name;
  std::vector<uint32_t> args;
  std::string text;
  std::vector<uint8_t> data;
};

// Everything a test scripts and observes; shared by all port objects of this copy.
struct Script {
  // Guards the fields below and each port's m_bHoldingLock. It is not recursive, so helpers that
  // lock it themselves (Log, Scripted, LostAnswer, WriteOutputs, WriteOutputData, ModelValue) must
  // be called with it free.
  std::mutex mu;
  // Standing results: one stays in force for each call of that name until TpClearResult or TpReset
  // removes it.
  std::map<std::string, int> results;
  // One-shot results, used up front to back before the standing result of the same name is looked
  // at.
  std::map<std::string, std::deque<int>> queuedResults;
  std::map<std::string, uint32_t> lostAnswers;  // TpQueueLostAnswer: calls still to come
  std::map<std::string, std::deque<std::vector<uint32_t>>> outputs;
  std::map<std::string, std::deque<std::vector<uint8_t>>> outputData;
  uint32_t openError = 0;
  std::vector<_ZR_ENUMITEMEX> cameras;
  // Stays 504 bytes long: it is only refilled, not resized, because GetVendorInfo copies the whole
  // vector into the caller's record.
  std::vector<uint8_t> vendor = std::vector<uint8_t>(504, 0);
  // Stays 128 bytes long, which is the amount command 210 copies into its reply.
  std::vector<uint8_t> fwInfo = std::vector<uint8_t>(128, 0);
  std::map<uint32_t, uint32_t> portParams;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> cameraInfo;
  std::vector<uint32_t> status;
  // Index of the next status word. It may reach status.size(), which means the list is used up and
  // its last word repeats.
  size_t statusPos = 0;
  uint8_t status1 = 0;
  std::map<uint32_t, uint32_t> registers;
  // Highest segment number that command 208 answers for. Numbers start at 1, and the model adds
  // one each time a triggered recording ends.
  uint32_t segments = 0;
  std::vector<uint8_t> image;
  std::vector<LogEntry> log;
  // Port objects that exist right now, kept by the constructor and destructor of CTestPort. These
  // are plain pointers, and the set owns nothing.
  std::set<CTestPort*> live;
  // The port whose Open succeeded most recently, or null when there is none or that port has been
  // destroyed.
  CTestPort* last = nullptr;
  uint32_t locks = 0, lockFailures = 0, unlocks = 0;
  // The camera state machine (TpModel*).
  struct Model {
    bool on = false;
    // state is 1 at rest, 3 after StartGrab, 4 after Trigger, and 8 for saveReads status reads
    // once the recording has ended. busy is 1 from StartGrab until the end or StopGrab.
    uint32_t state = 1, busy = 0;
    // endReads and saveReads measure time in status reads instead of seconds, so a test run gives
    // the same sequence however fast it polls.
    uint32_t endReads = 0, saveReads = 0, latestIndex = 0, preRecorded = 0;
    // countdown holds the reads left in state 4 or 8 and is reloaded on entering either.
    // statusReads counts the reads the model answered.
    uint32_t countdown = 0, statusReads = 0;
    // TpModelHoldLockAtEnd: the not-busy reads after the end that come before the hold, and
    // whether the next unlock keeps the lock.
    bool ended = false;
    uint32_t holdAfterReads = 0;
    bool holdArmed = false;
    // The recording PoStartGrab armed, and the frames its memory holds once it ended.
    uint32_t frames = 0, preTrigger = 0, totalFrames = 0;
  } model;
  std::map<uint32_t, std::vector<uint8_t>> descriptors;

  // The caller must hold mu. live and last are left alone because they describe port objects that
  // still exist; emptying them would make TpGetLiveObjects wrong and hide those ports from
  // TpAnnounce and TpSetPortError.
  void Clear() {
    results.clear();
    queuedResults.clear();
    lostAnswers.clear();
    outputs.clear();
    outputData.clear();
    openError = 0;
    cameras.clear();
    // Filled with zeros instead of cleared, so the fixed length that GetVendorInfo depends on is
    // kept. The same holds for fwInfo.
    std::fill(vendor.begin(), vendor.end(), 0);
    std::fill(fwInfo.begin(), fwInfo.end(), 0);
    portParams.clear();
    cameraInfo.clear();
    status.clear();
    statusPos = 0;
    status1 = 0;
    registers.clear();
    segments = 0;
    image.clear();
    log.clear();
    locks = lockFailures = unlocks = 0;
    // A fresh Model also switches the model off and drops a pending lock hold, so TpModelEnable
    // and TpModelConfigure have to be called again after a reset.
    model = Model{};
    descriptors.clear();
  }

  // One status read of the model: the word, then the step it makes.
  uint32_t ModelStatus() {
    // The caller must hold mu, since one read both reports the state and changes it.
    ++model.statusReads;
    // Built before the step below, so a read reports the state it found. State 4 with busy 1 gives
    // 0x00040001, even on the read that ends the recording.
    const uint32_t word = (model.state << 16) | model.busy;
    // Tested before the step, so the read that ends the recording does not count. With
    // holdAfterReads 2, the first read reporting not busy lowers it to 1 and the second arms the
    // hold. A value of 0 arms nothing.
    if (model.ended && model.busy == 0 && model.holdAfterReads > 0 && --model.holdAfterReads == 0)
      model.holdArmed = true;
    if (model.state == 4) {
      // With endReads 2, two reads count down to 0 and the third ends the recording. State 4 is
      // therefore reported endReads + 1 times.
      if (model.countdown > 0) {
        --model.countdown;
      } else {
        // Every post-trigger frame, after the frames recorded before the trigger (at most
        // the ring's frame count).
        const uint32_t post = model.frames - std::min(model.preTrigger, model.frames);
        // With frames 100, preTrigger 30 and preRecorded 10, post is 70 and the total 80. With
        // preRecorded 50 the sum is 120 and is cut to 100. The sum is taken in 64 bits so that a
        // large preRecorded cannot wrap.
        model.totalFrames = static_cast<uint32_t>(std::min<uint64_t>(model.frames, uint64_t{model.preRecorded} + post));
        ++segments;
        // Goes into the same map as TpSetPortParameter, so it replaces a value the test set for
        // this id, and GetPortParameter answers 1 from here on.
        portParams[1007] = 1;
        model.busy = 0;
        model.ended = true;
        // State 8 is skipped when saveReads is 0. The next read then already reports state 1.
        model.state = model.saveReads ? 8 : 1;
        model.countdown = model.saveReads;
      }
    } else if (model.state == 8) {
      // With saveReads 2 the first read leaves 1 and the second leaves 0 and moves to state 1.
      // Both reads still report 8, so the state is seen exactly saveReads times.
      if (model.countdown > 0) --model.countdown;
      if (model.countdown == 0) model.state = 1;
    }
    return word;
  }
};

// The one Script instance. Being a local static, it is built on first use, so it is ready even if
// a port function runs during static initialisation elsewhere.
Script& S() {
  static Script script;
  return script;
}

// Builds the whole entry before taking mu, which keeps the byte copy outside the lock. The caller
// must not hold mu, and data must point to at least min(bytes, TP_MAX_DATA) readable bytes. A null
// data or zero bytes records no data.
void Log(const char* name, std::initializer_list<uint32_t> args, const char* text = nullptr,
         const void* data = nullptr, size_t bytes = 0) {
  LogEntry e{name, std::vector<uint32_t>(args), text ? text : "", {}};
  if (data && bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    e.data.assign(p, p + std::min<size_t>(bytes, TP_MAX_DATA));
  }
  std::lock_guard<std::mutex> lock(S().mu);
  S().log.push_back(std::move(e));
}

// A command that takes effect and whose answer is lost: true uses one of TpQueueLostAnswer's.
bool LostAnswer(const char* name) {
  // Uses up one lost answer per call that gets this far. Callers ask only after the scripted
  // result was found absent, so a call that returns a scripted result leaves the count as it was.
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().lostAnswers.find(name);
  if (it == S().lostAnswers.end() || it->second == 0) return false;
  --it->second;
  return true;
}

// Picks the result for one call: the front of the queue if there is one, else the standing result,
// else nothing, which tells the method to behave normally. With 0 queued and 1 standing, the first
// call gets 0 and later ones 1.
std::optional<int> Scripted(const char* name) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto queued = S().queuedResults.find(name);
  if (queued != S().queuedResults.end() && !queued->second.empty()) {
    const int result = queued->second.front();
    queued->second.pop_front();
    return result;
  }
  auto it = S().results.find(name);
  if (it == S().results.end()) return std::nullopt;
  return it->second;
}

// The next scripted values of a queue: the front one, removed while more follow (the last
// one stays and repeats). False when nothing is scripted.
template <typename T>
bool NextOutput(std::map<std::string, std::deque<T>>& queues, const char* name, T* out) {
  // The caller must hold mu, as queues is a reference into Script. out is left unchanged when
  // false is returned.
  auto it = queues.find(name);
  if (it == queues.end() || it->second.empty()) return false;
  *out = it->second.front();
  // For queued values 5 and 7, successive calls give 5, 7, 7, 7.
  if (it->second.size() > 1) it->second.pop_front();
  return true;
}

// Writes the scripted output words of name into the given pointers (0 when none scripted).
void WriteOutputs(const char* name, std::initializer_list<uint32_t*> targets) {
  // Taken out under the lock and written after it, so caller memory is not touched while mu is
  // held. One call uses one queued list of words, however many targets there are.
  std::vector<uint32_t> values;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    NextOutput(S().outputs, name, &values);
  }
  size_t i = 0;
  for (uint32_t* target : targets) {
    // A null target still uses up its position. With words 5 and 6 and a null first target, the
    // second target gets 6, not 5.
    if (target) *target = i < values.size() ? values[i] : 0;
    ++i;
  }
}

// Looks without consuming. Needed where an unscripted call must leave the caller's value
// untouched, because WriteOutputs would set it to 0.
bool HasOutputs(const char* name) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().outputs.find(name);
  return it != S().outputs.end() && !it->second.empty();
}

// The counterpart of HasOutputs for byte blocks: in/out methods ask it first, since
// WriteOutputData zeroes the buffer when nothing is scripted.
bool HasOutputData(const char* name) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().outputData.find(name);
  return it != S().outputData.end() && !it->second.empty();
}

// Copies the scripted output bytes of name into buffer (at most size; the rest zeroed).
void WriteOutputData(const char* name, void* buffer, size_t size) {
  // Returning here also leaves the queue as it is, so a call with no buffer does not use up
  // scripted data.
  if (!buffer || size == 0) return;
  std::vector<uint8_t> data;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    NextOutput(S().outputData, name, &data);
  }
  // If 3 bytes are scripted and size is 8, 3 are copied and 5 zeroed. Bytes beyond size are
  // dropped.
  const size_t n = std::min(size, data.size());
  if (n) std::memcpy(buffer, data.data(), n);
  std::memset(static_cast<uint8_t*>(buffer) + n, 0, size - n);
}

// Finds the nth call of a name, counting from 0. The caller must hold mu and finish with the
// pointer before releasing it, because a new log entry can move the vector's storage. nth drops
// only on entries whose name matches, so other calls in between do not count.
const LogEntry* FindEntry(const char* name, uint32_t nth) {
  for (const LogEntry& e : S().log)
    if (e.name == name && nth-- == 0) return &e;
  return nullptr;
}

// Copies bytes instead of storing through a uint32_t pointer, so base + offset needs no alignment.
// The value is in the host's byte order, as in Get32.
void Put32(void* base, size_t offset, uint32_t v) {
  std::memcpy(static_cast<uint8_t*>(base) + offset, &v, 4);
}
uint32_t Get32(const void* base, size_t offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, 4);
  return v;
}
// Logs a pointer as present or absent. Log arguments are 32 bits wide, and an address would differ
// from run to run.
uint32_t P(const void* p) { return p ? 1u : 0u; }

// Returns from the enclosing method when a result is scripted, so whatever follows it runs only
// for unscripted calls. Each use consumes one queued result, hence at most one use per call. Its
// place in a method decides which effects a scripted failure still has.
#define TP_SCRIPTED(name) \
  if (auto scripted_ = Scripted(name)) return *scripted_

// The fake port family. Every operation logs itself, honours a scripted result, and
// otherwise behaves like a healthy camera.
class CTestPort : public CCamPort {
 public:
  // Registered at construction, not at Open, so a port that was never opened or failed to open
  // still counts as live.
  CTestPort() {
    std::lock_guard<std::mutex> lock(S().mu);
    S().live.insert(this);
  }
  ~CTestPort() override {
    std::lock_guard<std::mutex> lock(S().mu);
    S().live.erase(this);
    // Keeps TpGetLastPort from handing out a pointer to a destroyed object.
    if (S().last == this) S().last = nullptr;
  }

  // Runs the callback on the calling thread. mu must be free here, so that the callback may itself
  // call Po* or Tp* functions that lock it.
  void Announce(const char* text) {
    if (m_pfnAnnounce) m_pfnAnnounce(m_pAnnounceContext, const_cast<char*>(text));
  }

  int Open(_ZR_ENUMITEMEX* item) override {
    Log("PoOpen", {item ? item->Item.CameraID : 0u});
    // Done before the scripted failure is checked, so it runs for a failing open as well.
    CreatePortLock();
    // Only a scripted 0 changes anything: it sets the error code and leaves last alone. Any other
    // scripted value falls through to the normal open, which returns 1.
    if (auto r = Scripted("PoOpen"); r && *r == 0) {
      std::lock_guard<std::mutex> lock(S().mu);
      m_nErrorCode = S().openError;
      return 0;
    }
    // Without an item the open still succeeds, and the identity fields keep the values they had.
    if (item) {
      m_item = *item;
      m_nCameraType = item->Item.CameraType;
      m_nCfwVersion = item->Item.CfwVersion;
      m_nCfw2Version = item->Item.Cfw2Version;
      m_nColor = item->Item.SensorType;
      m_nTraceId = item->Item.CameraID;
    }
    // Has to run before mu is taken: protocol commands are answered by SendCmdAndGetRsp, which
    // locks the same mutex.
    ReadFwInfoStruct();
    std::lock_guard<std::mutex> lock(S().mu);
    S().last = this;
    return 1;
  }
  int Close() override {
    Log("PoClose", {});
    TP_SCRIPTED("PoClose");
    return 1;
  }
  // The first known entries of items are already filled by the caller. Scripted cameras are added
  // behind them until count's incoming capacity is reached, and count returns the total. With
  // capacity 4, known 1 and two scripted cameras, one of them the known one, count becomes 2.
  int Enumerate(_ZR_ENUMITEMEX* items, uint32_t* count, uint32_t known) override {
    Log("PoEnumerate", {count ? *count : 0u, known});
    if (!count || !items) return 0;
    const uint32_t capacity = *count;
    uint32_t n = std::min(known, capacity);
    // Fixes the range compared for duplicates to the caller's own entries. Two scripted cameras
    // with equal serial numbers are therefore both listed.
    const uint32_t first = n;
    std::lock_guard<std::mutex> lock(S().mu);
    for (const _ZR_ENUMITEMEX& camera : S().cameras) {
      if (n >= capacity) break;
      bool listed = false;
      for (uint32_t i = 0; i < first && !listed; ++i)
        listed = items[i].Item.SerialNumber == camera.Item.SerialNumber;
      if (!listed) items[n++] = camera;
    }
    *count = n;
    return 1;
  }
  uint32_t GetErrorCode() override {
    Log("PoGetErrorCode", {});
    return m_nErrorCode;
  }
  int GetVendorInfo(void* vendorInfo) override {
    Log("PoGetVendorInfo", {P(vendorInfo)});
    TP_SCRIPTED("PoGetVendorInfo");
    if (!vendorInfo) return 0;
    std::lock_guard<std::mutex> lock(S().mu);
    // The caller's record must have room for all 504 bytes.
    std::memcpy(vendorInfo, S().vendor.data(), S().vendor.size());
    return 1;
  }
  int GetLatestFrameIndex(uint32_t* index) override {
    Log("PoGetLatestFrameIndex", {});
    TP_SCRIPTED("PoGetLatestFrameIndex");
    // Order of precedence: scripted result, scripted output words, model, zero. ModelValue steps
    // aside when words are scripted, and WriteOutputs then supplies them.
    if (ModelValue(&Script::Model::latestIndex, "PoGetLatestFrameIndex", index)) return 1;
    WriteOutputs("PoGetLatestFrameIndex", {index});
    return 1;
  }
  int OpenFlashMemory(uint32_t mode, void* value) override {
    // Read before anything can overwrite it, so the log shows the word the caller passed in and
    // not the answer.
    uint32_t in = 0;
    if (value) std::memcpy(&in, value, 4);
    Log("PoOpenFlashMemory", {mode, in});
    TP_SCRIPTED("PoOpenFlashMemory");
    // The in/out word answers with the scripted word (a stored length); unscripted, untouched.
    if (value && HasOutputs("PoOpenFlashMemory")) WriteOutputs("PoOpenFlashMemory", {static_cast<uint32_t*>(value)});
    return 1;
  }
  int CloseFlashMemory() override {
    Log("PoCloseFlashMemory", {});
    TP_SCRIPTED("PoCloseFlashMemory");
    return 1;
  }
  int WriteFlashMemoryBlocks(uint32_t block, uint32_t length, void* data) override {
    // The data: length bytes, or one 512-byte block when length counts blocks (1).
    Log("PoWriteFlashMemoryBlocks", {block, length}, nullptr, data, length == 1 ? 512 : length);
    TP_SCRIPTED("PoWriteFlashMemoryBlocks");
    return 1;
  }
  int ReadFlashMemoryBlocks(uint32_t block, uint32_t length, void* buffer) override {
    Log("PoReadFlashMemoryBlocks", {block, length});
    TP_SCRIPTED("PoReadFlashMemoryBlocks");
    // The length's unit differs between families, so the scripted block is written whole.
    if (buffer) {
      std::vector<uint8_t> data;
      {
        std::lock_guard<std::mutex> lock(S().mu);
        NextOutput(S().outputData, "PoReadFlashMemoryBlocks", &data);
      }
      // buffer must be able to hold the whole scripted block, whatever length says. With nothing
      // scripted it stays untouched, unlike in WriteOutputData, which would zero it.
      if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
    }
    return 1;
  }
  int SetIpAddress(_ZR_ENUMITEMEX* item, uint32_t address, uint32_t mask) override {
    Log("PoSetIpAddress", {address, mask});
    TP_SCRIPTED("PoSetIpAddress");
    return 1;
  }
  int GetIpAddress(_ZR_ENUMITEMEX* item, uint32_t* address, uint32_t* mask) override {
    Log("PoGetIpAddress", {});
    TP_SCRIPTED("PoGetIpAddress");
    if (address) *address = item ? item->Item.CamIpAddress : 0;
    if (mask) *mask = item ? item->Item.CamNetmask : 0;
    return 1;
  }
  int SetDefaultGw(_ZR_ENUMITEMEX* item, uint32_t gateway) override {
    Log("PoSetDefaultGw", {gateway});
    TP_SCRIPTED("PoSetDefaultGw");
    return 1;
  }
  int SetCmdPort(_ZR_ENUMITEMEX* item, uint32_t port) override {
    Log("PoSetCmdPort", {port});
    TP_SCRIPTED("PoSetCmdPort");
    return 1;
  }
  int GetBufferTrashSize(uint16_t* bytes) override {
    Log("PoGetBufferTrashSize", {});
    TP_SCRIPTED("PoGetBufferTrashSize");
    return CCamPort::GetBufferTrashSize(bytes);
  }
  int ReadData(void* buffer, uint32_t length) override {
    Log("PoReadData", {length});
    TP_SCRIPTED("PoReadData");
    WriteOutputData("PoReadData", buffer, length);
    return 1;
  }
  int GetPortParameter(ZR_PARAM_ID id, uint32_t* value) override {
    Log("PoGetPortParameter", {id});
    TP_SCRIPTED("PoGetPortParameter");
    {
      // The lock ends with this block, before the base class is called, because the base may send
      // a command that locks mu again.
      std::lock_guard<std::mutex> lock(S().mu);
      auto it = S().portParams.find(id);
      if (it != S().portParams.end()) {
        if (value) *value = it->second;
        return 1;
      }
    }
    return CCamPort::GetPortParameter(id, value);
  }
  int GetPortBrocParameter(ZR_PARAM_ID id, uint32_t* block) override {
    Log("PoGetPortBrocParameter", {id});
    TP_SCRIPTED("PoGetPortBrocParameter");
    return CCamPort::GetPortBrocParameter(id, block);
  }
  int EraseMemory() override {
    Log("PoEraseMemory", {});
    TP_SCRIPTED("PoEraseMemory");
    return 1;
  }
  int ReadADCMemory(void* buffer, uint32_t length) override {
    Log("PoReadADCMemory", {length});
    TP_SCRIPTED("PoReadADCMemory");
    WriteOutputData("PoReadADCMemory", buffer, length);
    return 1;
  }
  int WriteADCMemory(void* data, uint32_t length) override {
    Log("PoWriteADCMemory", {length}, nullptr, data, length);
    TP_SCRIPTED("PoWriteADCMemory");
    return 1;
  }
  int PrepareForRead(int argument) override {
    Log("PoPrepareForRead", {1u, uint32_t(argument)});
    TP_SCRIPTED("PoPrepareForRead");
    return 1;
  }
  int PrepareForRead() override {
    Log("PoPrepareForRead", {0u, 0u});
    TP_SCRIPTED("PoPrepareForRead");
    return 1;
  }
  int StopReading(int a, int b) override {
    Log("PoStopReading", {uint32_t(a), uint32_t(b)});
    TP_SCRIPTED("PoStopReading");
    return 1;
  }
  int WriteQB72Register(uint16_t value) override {
    Log("PoWriteQB72Register", {value});
    TP_SCRIPTED("PoWriteQB72Register");
    return 1;
  }
  int GetStatus1(uint8_t* status) override {
    // Shares its log name, and with it scripted results and call counts, with GetStatus2. The
    // first argument tells them apart: 1 here, 0 there.
    Log("PoGetStatus", {1u});
    TP_SCRIPTED("PoGetStatus");
    std::lock_guard<std::mutex> lock(S().mu);
    if (status) *status = S().status1;
    return 1;
  }
  int GetStatus2(uint32_t* status) override {
    Log("PoGetStatus", {0u});
    uint32_t word = 0;
    {
      std::lock_guard<std::mutex> lock(S().mu);
      Script& s = S();
      // The model, when on, takes the place of the status list, and the list's position does not
      // move meanwhile.
      if (s.model.on) {
        word = s.ModelStatus();
      } else if (!s.status.empty()) {
        // For the words A, B the position runs 0, 1, 2 and the answers are A, B, B. The min keeps
        // the index on the last word once the list is used up.
        word = s.status[std::min(s.statusPos, s.status.size() - 1)];
        if (s.statusPos < s.status.size()) ++s.statusPos;
      }
    }
    if (status) *status = word;
    // Comes last on purpose of order: a scripted failure still delivers the word and still
    // advances the model or the list, so a failed read counts as a read.
    TP_SCRIPTED("PoGetStatus");
    return 1;
  }
  int WriteData1(void* data, uint32_t length) override {
    Log("PoWriteData", {1u, length}, nullptr, data, length);
    TP_SCRIPTED("PoWriteData");
    return 1;
  }
  int WriteData2(void* settings, uint32_t length) override {
    // Logged under the same name as WriteData1, with 0 instead of 1 as first argument. A result
    // scripted for PoWriteData applies to both.
    Log("PoWriteData", {0u, length}, nullptr, settings, length);
    TP_SCRIPTED("PoWriteData");
    return 1;
  }
  int SetFrameSize(uint32_t a, uint32_t b) override {
    Log("PoSetFrameSize", {a, b});
    TP_SCRIPTED("PoSetFrameSize");
    return 1;
  }
  int SetAnnouncementCallback(ZR_ANNOUNCEMENT_CALLBACK callback, void* context) override {
    Log("PoSetAnnouncementCallback", {P(reinterpret_cast<void*>(callback))});
    TP_SCRIPTED("PoSetAnnouncementCallback");
    return CCamPort::SetAnnouncementCallback(callback, context);
  }
  int ReadCameraInfo(uint32_t item, uint32_t* value1, uint32_t* value2) override {
    Log("PoReadInfo", {item});
    TP_SCRIPTED("PoReadInfo");
    return CCamPort::ReadCameraInfo(item, value1, value2);
  }
  int WriteCameraName(const char* name) override {
    Log("PoWriteCameraName", {}, name);
    TP_SCRIPTED("PoWriteCameraName");
    return 1;
  }
  int Attach() override {
    Log("PoAttach", {});
    TP_SCRIPTED("PoAttach");
    return 1;
  }
  int PreReadImage(uint32_t a, uint32_t b, uint32_t c) override {
    Log("PoPreReadImage", {a, b, c});
    // The base class sees the arguments even when a result is scripted, and its own return value
    // is ignored. The unscripted result is 0, not the 1 that Trigger or StartGrab gives.
    CCamPort::PreReadImage(a, b, c);
    TP_SCRIPTED("PoPreReadImage");
    return 0;
  }
  int ReadImage(uint32_t addrLow, uint32_t addrHigh, uint32_t third, uint8_t* buffer,
                uint32_t length, int mode, uint32_t timeout, uint32_t* lengthOut) override {
    Log("PoReadImage", {addrLow, addrHigh, third, length, uint32_t(mode), timeout});
    TP_SCRIPTED("PoReadImage");
    std::lock_guard<std::mutex> lock(S().mu);
    // The addresses are only logged: each read starts at the first byte of the scripted image. A
    // request for 100 bytes of a 60-byte image copies 60, reports 60 in lengthOut and leaves the
    // other 40 as they were.
    const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(S().image.size()));
    if (buffer && n) std::memcpy(buffer, S().image.data(), n);
    if (lengthOut) *lengthOut = n;
    return 0;
  }
  int ReadToVideo(uint32_t a, uint32_t b, uint32_t c) override {
    Log("PoReadToVideo", {a, b, c});
    TP_SCRIPTED("PoReadToVideo");
    return 1;
  }
  int StartGrab(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) override {
    Log("PoStartGrab", {a, b, c, d, e});
    TP_SCRIPTED("PoStartGrab");
    {
      std::lock_guard<std::mutex> lock(S().mu);
      if (S().model.on) {
        // A scripted result has already returned above, so it leaves the model as it was. c
        // becomes the frame count and d the pre-trigger share, from which ModelStatus later works
        // out totalFrames.
        S().model.state = 3;
        S().model.busy = 1;
        S().model.frames = c;
        S().model.preTrigger = d;
        S().model.totalFrames = 0;
      }
    }
    // Asked after the model has changed: the caller sees a failure although the recording is
    // running. A scripted 0 is the other kind of failure, where nothing has started.
    return LostAnswer("PoStartGrab") ? 0 : 1;
  }
  int StopGrab(uint32_t* result) override {
    Log("PoStopGrab", {});
    TP_SCRIPTED("PoStopGrab");
    // Decided once and kept, since each call of LostAnswer uses one up. A lost answer also leaves
    // result unwritten and the scripted words in their queue.
    const bool lost = LostAnswer("PoStopGrab");
    if (!lost) WriteOutputs("PoStopGrab", {result});
    {
      std::lock_guard<std::mutex> lock(S().mu);
      if (S().model.on) {
        // Goes straight to rest. No segment is added and totalFrames is not computed, as that
        // happens only when ModelStatus ends a triggered recording.
        S().model.state = 1;
        S().model.busy = 0;
      }
    }
    return lost ? 0 : 1;
  }
  int GetTriggerPos(uint32_t* value1, uint32_t* value2) override {
    Log("PoGetTriggerPos", {});
    TP_SCRIPTED("PoGetTriggerPos");
    WriteOutputs("PoGetTriggerPos", {value1, value2});
    return 1;
  }
  int Trigger() override {
    Log("PoTrigger", {});
    TP_SCRIPTED("PoTrigger");
    {
      std::lock_guard<std::mutex> lock(S().mu);
      // A trigger counts only while state 3 is active. In any other state the call still returns 1
      // but the model does not move, so a second trigger cannot restart the countdown.
      if (S().model.on && S().model.state == 3) {
        S().model.state = 4;
        S().model.countdown = S().model.endReads;
      }
    }
    return LostAnswer("PoTrigger") ? 0 : 1;
  }
  int Reset() override {
    Log("PoReset", {});
    TP_SCRIPTED("PoReset");
    return 1;
  }
  int WriteLongRegister(uint32_t address, uint32_t value) override {
    Log("PoWriteRegister", {address, value});
    TP_SCRIPTED("PoWriteRegister");
    return CCamPort::WriteLongRegister(address, value);
  }
  int ReadLongRegister(uint32_t address, uint32_t* value) override {
    Log("PoReadRegister", {address});
    TP_SCRIPTED("PoReadRegister");
    return CCamPort::ReadLongRegister(address, value);
  }
  int OpenGrab(uint32_t count, int mode, int flag) override {
    Log("PoOpenGrab", {count, uint32_t(mode), uint32_t(flag)});
    TP_SCRIPTED("PoOpenGrab");
    return 1;
  }
  int CloseGrab(int mode) override {
    Log("PoCloseGrab", {uint32_t(mode)});
    TP_SCRIPTED("PoCloseGrab");
    return 1;
  }
  int WriteDACs(uint32_t* values, uint32_t count) override {
    // Widened before multiplying, because a count of 0x40000000 times 4 would wrap to 0 in 32
    // bits.
    Log("PoWriteDACs", {count}, nullptr, values, values ? size_t(count) * 4 : 0);
    TP_SCRIPTED("PoWriteDACs");
    return 1;
  }
  int ReadWriteEEPROM(uint32_t write, void* record, uint32_t length) override {
    // The record is captured only when writing. On a read it is an output buffer whose content
    // means nothing yet.
    Log("PoReadWriteEEPROM", {write, length}, nullptr, write ? record : nullptr, length);
    TP_SCRIPTED("PoReadWriteEEPROM");
    if (!write) WriteOutputData("PoReadWriteEEPROM", record, length);
    return 1;
  }
  int ReadWriteSensorRegs(uint32_t write, void* block, uint32_t length) override {
    Log("PoReadWriteSensorRegs", {write, length}, nullptr, write ? block : nullptr, length);
    TP_SCRIPTED("PoReadWriteSensorRegs");
    if (!write) WriteOutputData("PoReadWriteSensorRegs", block, length);
    return 1;
  }
  int ReadWriteCameraComment(uint32_t write, void* text) override {
    Log("PoReadWriteCameraComment", {write},
        write && text ? static_cast<const char*>(text) : nullptr);
    TP_SCRIPTED("PoReadWriteCameraComment");
    // On a read, text must have room for 256 bytes: the scripted bytes come first and the rest is
    // zeroed.
    if (!write) WriteOutputData("PoReadWriteCameraComment", text, 256);
    return 1;
  }
  int FlashOperation(uint32_t operation, void* block) override {
    Log("PoFlashOperation", {operation}, nullptr, block, block ? 2048 : 0);
    TP_SCRIPTED("PoFlashOperation");
    // block goes both ways: its 2048 bytes are logged as input and replaced only if an answer is
    // scripted. Otherwise the caller finds its own content again.
    if (HasOutputData("PoFlashOperation")) WriteOutputData("PoFlashOperation", block, 2048);
    return 1;
  }
  int FlushSensor() override {
    Log("PoFlushSensor", {});
    TP_SCRIPTED("PoFlushSensor");
    return 1;
  }
  int SetConnectionFlag(uint32_t flag) override {
    Log("PoSetConnectionFlag", {flag});
    TP_SCRIPTED("PoSetConnectionFlag");
    return CCamPort::SetConnectionFlag(flag);
  }
  int GetAddressList(uint32_t first, uint32_t count, uint32_t* list) override {
    Log("PoGetAddressList", {first, count});
    TP_SCRIPTED("PoGetAddressList");
    // A null list gives size 0, which makes WriteOutputData return without using up scripted data.
    WriteOutputData("PoGetAddressList", list, list ? size_t(count) * 4 : 0);
    return 1;
  }
  int GetTotRecFrames(uint32_t* frames) override {
    Log("PoGetTotRecFrames", {});
    TP_SCRIPTED("PoGetTotRecFrames");
    // Reports 0 from StartGrab until the model's recording ends, then the total that ModelStatus
    // computed. Scripted words take precedence.
    if (ModelValue(&Script::Model::totalFrames, "PoGetTotRecFrames", frames)) return 1;
    WriteOutputs("PoGetTotRecFrames", {frames});
    return 1;
  }
  int ConfigureWriteToDisk(uint32_t mode, const char* name, const char* data,
                           uint32_t value) override {
    Log("PoConfigureWriteToDisk", {mode, value}, name);
    TP_SCRIPTED("PoConfigureWriteToDisk");
    return 1;
  }
  int ReadBkgAndPSCBuffers(void* a1, void* a2, void* a3, uint32_t a4, void* b1, void* b2,
                           void* b3, uint32_t b4) override {
    Log("PoReadBkgAndPSCBuffers", {a4, b4});
    TP_SCRIPTED("PoReadBkgAndPSCBuffers");
    return 1;
  }
  int WriteClockSpeed(uint32_t a, uint32_t b, uint32_t* result) override {
    Log("PoWriteClockSpeed", {a, b});
    TP_SCRIPTED("PoWriteClockSpeed");
    WriteOutputs("PoWriteClockSpeed", {result});
    return 1;
  }
  int ReadWriteLookupTable(uint32_t write, void* table, uint32_t entries) override {
    // Entries are 2 bytes each. The cap at kLutEntries limits how much of the table is read for
    // the log when the caller passes a larger count.
    Log("PoReadWriteLookupTable", {write, entries}, nullptr, write ? table : nullptr,
        size_t(std::min(entries, kLutEntries)) * 2);
    TP_SCRIPTED("PoReadWriteLookupTable");
    return CCamPort::ReadWriteLookupTable(write, table, entries);
  }
  int Debug(uint32_t code, uint32_t length, void* data) override {
    Log("PoDebug", {code, length}, nullptr, data, length);
    TP_SCRIPTED("PoDebug");
    if (HasOutputData("PoDebug")) WriteOutputData("PoDebug", data, length);
    return 1;
  }
  int ReadFwInfo(void* buffer, uint32_t length) override {
    Log("PoReadFwInfo", {length});
    TP_SCRIPTED("PoReadFwInfo");
    return CCamPort::ReadFwInfo(buffer, length);
  }
  int WriteCurrCalib(uint32_t a, uint32_t b, uint32_t c, uint32_t d, void* data) override {
    Log("PoWriteCurrCalib", {a, b, c, d}, nullptr, data, data ? 1536 : 0);
    TP_SCRIPTED("PoWriteCurrCalib");
    return 1;
  }
  int ReadMemory(ZR_MEM_TYPE type, uint32_t low, uint32_t high, void* buffer,
                 uint32_t length) override {
    Log("PoReadMemory", {type, low, high, length});
    TP_SCRIPTED("PoReadMemory");
    WriteOutputData("PoReadMemory", buffer, length);
    return 1;
  }
  int WriteMemory(ZR_MEM_TYPE type, uint32_t low, uint32_t high, void* data,
                  uint32_t length) override {
    Log("PoWriteMemory", {type, low, high, length}, nullptr, data, length);
    TP_SCRIPTED("PoWriteMemory");
    return 1;
  }
  int SetRegisterConstraints(_ZR_REGISTER_CONSTRAINT* list, uint32_t count) override {
    Log("PoSetRegisterConstraints", {count}, nullptr, list,
        list ? size_t(count) * sizeof(_ZR_REGISTER_CONSTRAINT) : 0);
    TP_SCRIPTED("PoSetRegisterConstraints");
    return CCamPort::SetRegisterConstraints(list, count);
  }
  int GetRegisterConstraints(_ZR_REGISTER_CONSTRAINT* list, uint32_t* count) override {
    Log("PoGetRegisterConstraints", {count ? *count : 0u});
    TP_SCRIPTED("PoGetRegisterConstraints");
    return CCamPort::GetRegisterConstraints(list, count);
  }
  int PlayBackVideo(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                    uint32_t f) override {
    Log("PoPlayBackVideo", {a, b, c, d, e, f});
    TP_SCRIPTED("PoPlayBackVideo");
    return 1;
  }
  int PlayBackVideoStatus(uint32_t* frame, uint8_t* x, uint8_t* y) override {
    Log("PoPlayBackVideoStatus", {});
    TP_SCRIPTED("PoPlayBackVideoStatus");
    // The scripted words are 32 bits wide while x and y are single bytes, so words two and three
    // go through locals and keep their low 8 bits.
    uint32_t playing = 0, paused = 0;
    WriteOutputs("PoPlayBackVideoStatus", {frame, &playing, &paused});
    if (x) *x = static_cast<uint8_t>(playing);
    if (y) *y = static_cast<uint8_t>(paused);
    return 1;
  }
  int SetPllPhase(uint32_t a, uint32_t b) override {
    Log("PoSetPllPhase", {a, b});
    TP_SCRIPTED("PoSetPllPhase");
    return 1;
  }
  int ConfigureSteps(_PROGSTEPS_DATA* steps) override {
    Log("PoConfigureSteps", {}, nullptr, steps, steps ? sizeof(_PROGSTEPS_DATA) : 0);
    TP_SCRIPTED("PoConfigureSteps");
    // A scripted answer replaces the block, as the camera's answer does.
    if (steps && HasOutputData("PoConfigureSteps"))
      WriteOutputData("PoConfigureSteps", steps, sizeof(_PROGSTEPS_DATA));
    return 1;
  }
  int ReadRecordedSegments(uint8_t* buffer, uint32_t* count) override {
    Log("PoReadRecordedSegments", {count ? *count : 0u});
    TP_SCRIPTED("PoReadRecordedSegments");
    return CCamPort::ReadRecordedSegments(buffer, count);
  }

  // The fake camera behind CCamPort's protocol commands.
  int SendCmdAndGetRsp(_CMD_HDR* command, _RSP_HDR* reply, int replyLength, int timeout,
                       int noReply, int force) override {
    // 8 bytes is the header that the code below fills in. Replies carry their payload from byte 8
    // on.
    if (!command || !reply || replyLength < 8) return 0;
    // Payload words are read only if the command's own Length covers them: 12 bytes for the first,
    // 16 for the second. A shorter command counts as carrying zeros.
    const uint32_t w0 = command->Length >= 12 ? Get32(command, 8) : 0;
    const uint32_t w1 = command->Length >= 16 ? Get32(command, 12) : 0;
    // Zeroed first, so whatever a case leaves unset reads as 0. Camera information for an
    // unscripted item, for example, is a successful reply with two zero values.
    std::memset(reply, 0, replyLength);
    reply->Code = command->Code;
    reply->Length = static_cast<uint16_t>(replyLength);
    reply->Sequence = command->Sequence;
    // Held for the whole command, so nothing below may call a helper that locks mu.
    std::lock_guard<std::mutex> lock(S().mu);
    Script& s = S();
    switch (command->Code) {
      case 2: {  // camera information
        auto it = s.cameraInfo.find(w0);
        if (it != s.cameraInfo.end() && replyLength >= 16) {
          Put32(reply, 8, it->second.first);
          Put32(reply, 12, it->second.second);
        }
        return 1;
      }
      case 6:  // camera parameters are not simulated
        return 0;
      case 204:
        // A register that was never written reads as 0, because the map creates it with that
        // value.
        if (replyLength >= 12) Put32(reply, 8, s.registers[w0]);
        return 1;
      case 205:
        s.registers[w0] = w1;
        return 1;
      case 208: {  // recorded segment n: descriptor at reply byte 12, its word 1 = n
        // Segment numbers start at 1, so with 2 segments 1 and 2 are answered and 0 and 3 fail.
        // The length check makes room for the 12 bytes in front plus a descriptor of up to 1024.
        if (w0 == 0 || w0 > s.segments || replyLength < 1036) return 0;
        auto it = s.descriptors.find(w0);
        if (it != s.descriptors.end())
          std::memcpy(reinterpret_cast<uint8_t*>(reply) + 12, it->second.data(), it->second.size());
        // Written after the descriptor is copied, so the number at reply byte 16 is right whatever
        // the test put there.
        Put32(reply, 16, w0);
        return 1;
      }
      case 210:
        // 136 is the 8-byte header plus the 128 bytes copied.
        if (replyLength >= 136) std::memcpy(reinterpret_cast<uint8_t*>(reply) + 8, s.fwInfo.data(), 128);
        return 1;
      default:
        return 1;
    }
  }

 protected:
  void OnPortLock(uint32_t timeoutMs, int result) override {
    // Logs before locking, since Log takes mu itself. A result of 0 means the lock was obtained;
    // anything else counts as a failure.
    Log("PoLock", {timeoutMs, uint32_t(result)});
    std::lock_guard<std::mutex> lock(S().mu);
    if (result == 0)
      ++S().locks;
    else
      ++S().lockFailures;
    // A hold ends with the first lock attempt it made fail.
    if (result != 0 && m_bHoldingLock) {
      // Clearing the flag together with the release gives exactly one release per hold, so the
      // attempt after the failed one can succeed.
      m_bHoldingLock = false;
      OS_SemRelease(m_hPortSem);
    }
  }
  // The model's value of a number, when the model is on and no output words are scripted.
  static bool ModelValue(uint32_t Script::Model::*field, const char* name, uint32_t* out) {
    // field is a pointer to a Model member, which lets one function serve both latestIndex and
    // totalFrames. True means the call is answered, even when out is null.
    std::lock_guard<std::mutex> lock(S().mu);
    if (!S().model.on) return false;
    auto it = S().outputs.find(name);
    if (it != S().outputs.end() && !it->second.empty()) return false;
    if (out) *out = S().model.*field;
    return true;
  }
  void OnPortUnlock() override {
    Log("PoUnlock", {});
    std::lock_guard<std::mutex> lock(S().mu);
    ++S().unlocks;
    // Taken back at once on the unlocking thread, so no other caller can have it first.
    if (S().model.holdArmed && m_hPortSem && OS_SemWait(m_hPortSem, 0) == 0) {
      // Disarmed once taken, so one arming causes one hold. OnPortLock gives the semaphore back.
      S().model.holdArmed = false;
      m_bHoldingLock = true;
    }
  }

 private:
  _ZR_ENUMITEMEX m_item{};
  // Kept in the port and not in Script, so TpReset does not forget a semaphore this port still has
  // to release.
  bool m_bHoldingLock = false;  // guarded by S().mu
};

// Cuts the text to fit and terminates it: "PoOpen" with size 5 becomes "PoOp". A null out or size
// 0 writes nothing.
void CopyText(const std::string& text, char* out, uint32_t size) {
  if (!out || size == 0) return;
  const size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

// ---- The family hooks of the shared Po* layer ------------------------------------------------

CCamPort* PortFamilyCreate() { return new CTestPort(); }

void PortFamilyLinkInit(uint32_t adapterIp, uint32_t cmdPort, const char* folder) {
  Log("PoLinkInit", {adapterIp, cmdPort}, folder);
}

void PortFamilyLinkDeinit() { Log("PoLinkDeinit", {}); }

// ---- Control functions -----------------------------------------------------------------------

extern "C" {

// Keeps existing ports alive and registered; only what was scripted, counted and logged is
// dropped.
void TpReset(void) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().Clear();
}

// Replaces an earlier standing result of the same name. Results still queued for it are used
// first.
void TpSetResult(const char* poName, int result) {
  if (!poName) return;
  std::lock_guard<std::mutex> lock(S().mu);
  S().results[poName] = result;
}

void TpQueueResult(const char* poName, int result) {
  if (!poName) return;
  std::lock_guard<std::mutex> lock(S().mu);
  S().queuedResults[poName].push_back(result);
}

// Adds to calls still outstanding. Only PoStartGrab, PoStopGrab and PoTrigger look at this count;
// for other names it has no effect.
void TpQueueLostAnswer(const char* poName, uint32_t calls) {
  if (!poName) return;
  std::lock_guard<std::mutex> lock(S().mu);
  S().lostAnswers[poName] += calls;
}

// Drops everything queued for the name and leaves one entry, which then repeats. Null values store
// an empty list, which still counts as scripted: the targets get 0 and the model's value is not
// used.
void TpSetOutput(const char* poName, const uint32_t* values, uint32_t count) {
  if (!poName) return;
  std::lock_guard<std::mutex> lock(S().mu);
  auto& queue = S().outputs[poName];
  queue.clear();
  queue.emplace_back(values, values ? values + count : values);
}

// Appends without clearing, so an entry set earlier with TpSetOutput is delivered first.
void TpQueueOutput(const char* poName, const uint32_t* values, uint32_t count) {
  if (!poName) return;
  std::lock_guard<std::mutex> lock(S().mu);
  S().outputs[poName].emplace_back(values, values ? values + count : values);
}

void TpSetOutputData(const char* poName, const void* data, uint32_t bytes) {
  if (!poName) return;
  const auto* p = static_cast<const uint8_t*>(data);
  std::lock_guard<std::mutex> lock(S().mu);
  auto& queue = S().outputData[poName];
  queue.clear();
  queue.emplace_back(p, p ? p + bytes : p);
}

void TpQueueOutputData(const char* poName, const void* data, uint32_t bytes) {
  if (!poName) return;
  const auto* p = static_cast<const uint8_t*>(data);
  std::lock_guard<std::mutex> lock(S().mu);
  S().outputData[poName].emplace_back(p, p ? p + bytes : p);
}

// Removes standing and queued results only. Output words, output data and lost answers for the
// name stay.
void TpClearResult(const char* poName) {
  if (!poName) return;
  std::lock_guard<std::mutex> lock(S().mu);
  S().results.erase(poName);
  S().queuedResults.erase(poName);
}

void TpSetOpenError(uint32_t error) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().openError = error;
}

void TpSetPortError(uint32_t error) {
  std::lock_guard<std::mutex> lock(S().mu);
  // Reaches ports that exist now, opened or not; one created later does not get this code.
  for (CTestPort* port : S().live) port->SetErrorCode(error);
}

void TpAddCamera(const _ZR_ENUMITEMEX* item) {
  if (!item) return;
  std::lock_guard<std::mutex> lock(S().mu);
  S().cameras.push_back(*item);
}

void TpSetVendorInfo(const void* record, uint32_t bytes) {
  std::lock_guard<std::mutex> lock(S().mu);
  // Zeroed first so that a short record leaves no bytes of the previous one behind. Input beyond
  // 504 bytes is ignored.
  std::fill(S().vendor.begin(), S().vendor.end(), 0);
  if (record) std::memcpy(S().vendor.data(), record, std::min<size_t>(bytes, S().vendor.size()));
}

void TpSetFwInfo(const void* block, uint32_t bytes) {
  std::lock_guard<std::mutex> lock(S().mu);
  std::fill(S().fwInfo.begin(), S().fwInfo.end(), 0);
  if (block) std::memcpy(S().fwInfo.data(), block, std::min<size_t>(bytes, S().fwInfo.size()));
}

void TpSetPortParameter(uint32_t id, uint32_t value) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().portParams[id] = value;
}

void TpSetCameraInfo(uint32_t item, uint32_t value1, uint32_t value2) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().cameraInfo[item] = {value1, value2};
}

// Restarts from the first word. Null words leave an empty list, for which GetStatus2 reports 0.
void TpScriptStatus(const uint32_t* words, uint32_t count) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().status.assign(words, words ? words + count : words);
  S().statusPos = 0;
}

void TpSetStatus1(uint8_t status) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().status1 = status;
}

void TpSetRegister(uint32_t address, uint32_t value) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().registers[address] = value;
}

uint32_t TpGetRegister(uint32_t address) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().registers.find(address);
  // Looks up without creating an entry, so asking for an unknown register does not change the map.
  return it == S().registers.end() ? 0 : it->second;
}

// Sets the starting count; recordings the model ends are added on top. With 2 set here, the next
// one becomes segment 3.
void TpSetSegments(uint32_t count) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().segments = count;
}

void TpSetImage(const void* data, uint32_t bytes) {
  std::lock_guard<std::mutex> lock(S().mu);
  const auto* p = static_cast<const uint8_t*>(data);
  S().image.assign(p, p ? p + bytes : p);
}

void TpAnnounce(const char* text) {
  std::vector<CTestPort*> ports;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // The set is copied so that callbacks run with mu free. Ports must not be destroyed while the
    // loop below runs, as the copy does not keep them alive.
    ports.assign(S().live.begin(), S().live.end());
  }
  for (CTestPort* port : ports) port->Announce(text ? text : "");
}

// Puts the state back to rest whether switching on or off. The values from TpModelConfigure, the
// read count and the last totalFrames are kept.
void TpModelEnable(int on) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().model.on = on != 0;
  S().model.state = 1;
  S().model.busy = 0;
  S().model.countdown = 0;
}

// endReads is picked up at Trigger and saveReads and preRecorded when the recording ends, so a
// call in between affects only the later ones. latestIndex shows at once.
void TpModelConfigure(uint32_t endReads, uint32_t saveReads, uint32_t latestIndex, uint32_t preRecorded) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().model.endReads = endReads;
  S().model.saveReads = saveReads;
  S().model.latestIndex = latestIndex;
  S().model.preRecorded = preRecorded;
}

// Clearing ended makes the count start with the next recording that ends, not with one already
// over. Passing 0 cancels a hold that has not been taken yet.
void TpModelHoldLockAtEnd(uint32_t reads) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().model.ended = false;
  S().model.holdAfterReads = reads;
  S().model.holdArmed = false;
}

uint32_t TpModelGetState(void) {
  std::lock_guard<std::mutex> lock(S().mu);
  // 0 stands for a model that is off; it is not one of the states the model itself takes.
  return S().model.on ? S().model.state : 0;
}

uint32_t TpModelGetStatusReads(void) {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().model.statusReads;
}

void TpSetSegmentDescriptor(uint32_t n, const void* data, uint32_t bytes) {
  std::lock_guard<std::mutex> lock(S().mu);
  const auto* p = static_cast<const uint8_t*>(data);
  // Cut at 1024 bytes because command 208 copies the whole vector behind 12 bytes and checks only
  // for a reply of 1036. The descriptor is served once n is within the segment count.
  std::vector<uint8_t> d(p, p ? p + std::min<uint32_t>(bytes, 1024) : p);
  S().descriptors[n] = std::move(d);
}

uint32_t TpGetLogCount(void) {
  std::lock_guard<std::mutex> lock(S().mu);
  return static_cast<uint32_t>(S().log.size());
}

void TpClearLog(void) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().log.clear();
}

// Makes a line such as "PoWriteRegister 16 5", with a non-empty text added in quotes. Captured
// data is not shown; TpGetCallData returns it. The result is 0 only for an index past the end, and
// a line cut to size still gives 1.
int TpGetLogLine(uint32_t index, char* out, uint32_t size) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (index >= S().log.size()) return 0;
  const LogEntry& e = S().log[index];
  std::string line = e.name;
  for (uint32_t a : e.args) line += " " + std::to_string(a);
  if (!e.text.empty()) line += " '" + e.text + "'";
  CopyText(line, out, size);
  return 1;
}

// Methods that share a log name are counted together, for example both forms of PoGetStatus.
uint32_t TpCountCalls(const char* poName) {
  if (!poName) return 0;
  std::lock_guard<std::mutex> lock(S().mu);
  return static_cast<uint32_t>(std::count_if(S().log.begin(), S().log.end(),
                                             [&](const LogEntry& e) { return e.name == poName; }));
}

int TpGetCallArgs(const char* poName, uint32_t nth, uint32_t* args, uint32_t maxArgs) {
  if (!poName) return -1;
  std::lock_guard<std::mutex> lock(S().mu);
  const LogEntry* e = FindEntry(poName, nth);
  if (!e) return -1;
  for (uint32_t i = 0; args && i < maxArgs && i < e->args.size(); ++i) args[i] = e->args[i];
  // Returns how many arguments were logged, which may be more than maxArgs, so a call with null
  // args can ask for the number first. -1 means there was no such call, while 0 means a call
  // without arguments.
  return static_cast<int>(e->args.size());
}

int TpGetCallText(const char* poName, uint32_t nth, char* out, uint32_t size) {
  if (!poName) return -1;
  std::lock_guard<std::mutex> lock(S().mu);
  const LogEntry* e = FindEntry(poName, nth);
  if (!e) return -1;
  CopyText(e->text, out, size);
  // The full length without the terminator, so a result of size or more tells the caller that the
  // text was cut.
  return static_cast<int>(e->text.size());
}

int TpGetCallData(const char* poName, uint32_t nth, void* out, uint32_t size) {
  if (!poName) return -1;
  std::lock_guard<std::mutex> lock(S().mu);
  const LogEntry* e = FindEntry(poName, nth);
  if (!e) return -1;
  // Copies no more than fits, but the return value below is the full captured length, itself
  // limited by TP_MAX_DATA when the call was logged.
  if (out && !e->data.empty()) std::memcpy(out, e->data.data(), std::min<size_t>(size, e->data.size()));
  return static_cast<int>(e->data.size());
}

uint32_t TpGetLiveObjects(void) {
  std::lock_guard<std::mutex> lock(S().mu);
  return static_cast<uint32_t>(S().live.size());
}

// The pointer is valid only as long as the port is; the caller gains no ownership.
void* TpGetLastPort(void) {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().last;
}

uint32_t TpGetLockCount(void) {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().locks;
}

uint32_t TpGetLockFailures(void) {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().lockFailures;
}

uint32_t TpGetUnlockCount(void) {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().unlocks;
}

int TpGetTraceLevel(void) { return CWTrace::EnableFlag(); }

int TpGetTracePath(char* out, uint32_t size) {
  CopyText(CWTrace::LogPath(), out, size);
  return 1;
}

}  // extern "C"
