// The TW family port: persistent-socket transport, open and close, the keep-alive thread,
// settings in both directions, discovery and vendor records, address changes and the
// request-per-datagram frame download.
#include "TWPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "WTrace.h"
#include "ZrSettings.h"
#include "libzros.h"

namespace {

// Talks to a TW camera in short text commands, mostly through Ok, which sends one and leaves its
// reply in a local buffer for ReplyOf to parse at fixed offsets. Open sets up the socket, command
// semaphore and keep-alive thread, then brings the camera to a known state; Close undoes this.
// WriteData2 sends settings that differ from the cached block and, with a length of 1, arms a
// recording. ReadData then fetches frames over a separate socket while m_nTransfer holds off the
// keep-alive query. m_nState, m_nRows and m_nFirstFrame carry what was last learned between calls.
std::atomic<uint32_t> g_aliveIntervalMs{5000};
std::atomic<uint16_t> g_cameraPort{text::kTwCommandPort};

constexpr CTextPort::Family kFamily{text::kTwCommandPort, CTWPort::kCmdTimeout, 1, text::kLinkLostTw, true, 0x7001};

// Model value of "Attach to Camera" -> model word of the vendor record.
uint16_t ModelWord(uint32_t model) { return model == 4 ? 15 : model == 5 ? 16 : model == 6 ? 17 : 0; }

// Rate code of "Frame Rate" -> frame period in ns.
uint32_t PeriodOfRateCode(uint32_t code) {
  // Codes 2 to 7 index the table from 0, so code 3 gives 8000000 ns (125 Hz). Codes outside that
  // range, 0 and 1 included, give 33333333 ns, about 30 Hz.
  static constexpr uint32_t kPeriods[] = {16666666, 8000000, 4000000, 2000000, 1000000, 500000};
  return (code >= 2 && code <= 7) ? kPeriods[code - 2] : 33333333;
}

// Frame rate f -> rate code and the shortest period p in microseconds.
struct RateEntry {
  // upTo is the highest rate, inclusive, that an entry serves. WriteData2 picks periodVideo when
  // VideoMode is 1, otherwise period, and uses it only to limit the exposure.
  uint32_t upTo, code, period, periodVideo;
};
// Must stay sorted by upTo, because RateOf takes the first match. The codes mirror
// PeriodOfRateCode: 16666666 ns read for code 2 becomes 60 Hz in WriteData2, falls under 79 and is
// sent as code 2 again.
constexpr RateEntry kRates[] = {{39, 1, 40000, 33333}, {79, 2, 20000, 16666}, {159, 3, 8000, 8000},
                                {399, 4, 4000, 4000},  {749, 5, 2000, 2000},  {1499, 6, 1000, 1000},
                                {0xFFFFFFFFu, 7, 500, 500}};
const RateEntry& RateOf(uint32_t f) {
  for (const auto& r : kRates)
    if (f <= r.upTo) return r;
  return kRates[6];
}

}  // namespace

// Several camera values share a result: 1 and 2 both become 2, and values not listed become 0.
// Code that must tell such values apart needs the raw value from QueryState.
uint32_t ConvertStatus(uint32_t v) {
  switch (v) {
    case 0: return 1;
    case 1: case 2: return 2;
    case 3: return 3;
    case 4: return 4;
    case 5: return 5;
    case 9: return 6;
    default: return 0;
  }
}

uint32_t CTWPort::m_nEnumIPAdd = 0;

CTWPort::CTWPort() : CTextPort(kFamily) {}

// The thread runs a member function of this class, so it has to end before the object's members
// are destroyed. Destroying a std::thread that is still joinable would also terminate the process.
CTWPort::~CTWPort() { Teardown(); }

void CTWPort::LinkInit(uint32_t adapter, uint32_t, const char*) { m_nEnumIPAdd = adapter; }

void CTWPort::SetAliveIntervalForTest(uint32_t ms) { g_aliveIntervalMs = ms ? ms : 5000; }
void CTWPort::SetCameraPortForTest(uint16_t port) { g_cameraPort = port ? port : text::kTwCommandPort; }

uint16_t CTWPort::ExchangePort() const { return g_cameraPort.load(); }

// Stores the converted state in m_nState but hands the camera's raw value back through state.
// Camera value 9, for example, gives m_nState 6 and *state 9. On failure both keep their old
// values.
bool CTWPort::QueryState(char* b, uint32_t* state) {
  uint32_t v = 0;
  if (!Ok(b, "#%02X40", m_nCamAddress) || !ReplyOf(b).Hex(7, 2, v)) return false;
  m_nState = ConvertStatus(v);
  if (state) *state = v;
  return true;
}

// ---- Open, close, keep-alive -------------------------------------------------------------------

int CTWPort::Open(_ZR_ENUMITEMEX* item) {
  if (!item) return 0;
  m_nAdapter = item->Item.AdIpAddress;
  m_nTraceId = item->Item.CameraID;
  m_nCmdSock = socket(AF_INET, SOCK_DGRAM, 0);
  if (m_nCmdSock < 0) return 0;
  std::snprintf(m_szCamIp, sizeof m_szCamIp, "%.31s", item->CamIpText);
  if (!CreateCmdSemaphore()) return 0;
  {
    std::lock_guard<std::mutex> g(m_StopMutex);
    // Teardown leaves the flag set, so without this reset the thread of a reopened port would end
    // at once.
    m_bStop = false;
  }
  m_Thread = std::thread(&CTWPort::KeepAliveThread, this);

  char b[text::kBufferSize];
  uint32_t v = 0;
  if (!Identify(b)) return 0;
  if (!Ok(b, "#%02X48", m_nCamAddress) || !ReplyOf(b).Hex(7, 2, v)) return 0;
  if (v == 1) m_nColor = 1;
  if (!Ok(b, "#%02X0102", m_nCamAddress) || !ReplyOf(b).Hex(7, 2, v)) return 0;
  m_nModel = v;
  if (!QueryState(b, &v)) return 0;
  // These are raw values; both convert to state 2. The state is read again after the command, so
  // the following tests work on what the camera reports now and not on what was assumed.
  if (v == 1 || v == 2) {
    m_nState = 2;
    Ok(b, "#%02X19", m_nCamAddress);
    if (!QueryState(b)) return 0;
  }
  if (m_nState == 3) {
    Ok(b, "#%02X19", m_nCamAddress);
    if (!QueryState(b)) return 0;
  }
  if (m_nState < 4 && !Ok(b, "#%02X5D0000", m_nCamAddress)) return 0;
  if (!Ok(b, "#%02X536000", m_nCamAddress)) return 0;
  if (!SendClock(b)) return 0;
  if (!Ok(b, "#%02X0C00", m_nCamAddress)) return 0;
  if (!CreatePortLock()) return 0;
  return 1;
}

// The order matters: the thread sends through the command semaphore and socket, so both may go
// only after the join. Setting the flag under the mutex keeps the wake-up from being lost between
// the thread's test and its wait. A second run, from the destructor after Close, finds no joinable
// thread and a socket of -1.
void CTWPort::Teardown() {
  {
    std::lock_guard<std::mutex> g(m_StopMutex);
    m_bStop = true;
  }
  m_StopCv.notify_all();
  // The thread's query is bounded by its 5 s time-out, so it is joined rather than killed
  // (killing it could leave the command semaphore taken).
  if (m_Thread.joinable()) m_Thread.join();
  DestroyCmdSemaphore();
  if (m_nCmdSock >= 0) close(m_nCmdSock);
  m_nCmdSock = -1;
}

int CTWPort::Close() {
  Teardown();
  return 1;
}

void CTWPort::KeepAliveThread() {
  for (;;) {
    {
      std::unique_lock<std::mutex> g(m_StopMutex);
      // Sleeps one interval but wakes early on a stop; the predicate guards against spurious
      // wake-ups. Since the wait comes first, the first query goes out a full interval after Open.
      if (m_StopCv.wait_for(g, std::chrono::milliseconds(g_aliveIntervalMs.load()), [this] { return m_bStop; }))
        return;
    }
    // A download in progress skips this round's query; the next chance comes one interval later.
    if (m_nTransfer.load()) continue;
    char b[text::kBufferSize];
    const int r = Cmd(b, kAliveTimeout, 1, "#%02X40", m_nCamAddress);
    // Acts only on a change of link state, so a long outage is marked once. m_nState is refreshed
    // here only when the link returns; ordinary successful polls leave it as it was.
    if (r == text::kOk && m_nLinkLost.load()) {
      uint32_t v = 0;
      if (ReplyOf(b).Hex(7, 2, v)) m_nState = ConvertStatus(v);
      MarkLinkBack();
    } else if (r != text::kOk && !m_nLinkLost.load()) {
      MarkLinkLost();
    }
  }
}

// ---- Simple operations -------------------------------------------------------------------------

int CTWPort::Trigger() {
  char b[text::kBufferSize];
  return Ok(b, "#%02X1BFF", m_nCamAddress);
}

int CTWPort::GetStatus2(uint32_t* status) {
  char b[text::kBufferSize];
  if (!Ok(b, "#%02X40", m_nCamAddress)) return 0;
  const text::Reply r = ReplyOf(b);
  uint32_t v = 0;
  // A reply that does not echo this query belongs to an earlier command: report busy.
  if (r.Length() < 7 || std::memcmp(b + 3, "0140", 4) != 0 || !r.Hex(7, 2, v)) {
    if (status) *status = (m_nState.load() << 16) | 1u;
  } else {
    const uint32_t s = ConvertStatus(v);
    m_nState = s;
    // Packs the state from bit 16 up and the busy flag in bit 0. Camera value 3 gives 0x00030001,
    // while value 9 converts to state 6 and gives 0x00060000.
    if (status) *status = (s << 16) | ((s == 3 || s == 4) ? 1u : 0u);
  }
  OS_ThreadSleep(40);
  return 1;
}

int CTWPort::GetPortParameter(ZR_PARAM_ID id, uint32_t* value) {
  char b[text::kBufferSize];
  uint32_t v = 0;
  switch (id) {
    case 41:
      if (!Ok(b, "#%02X51", m_nCamAddress) || !ReplyOf(b).Hex(7, 4, v)) return 0;
      if (value) *value = v;
      return 1;
    default:
      return CTextPort::GetPortParameter(id, value);
  }
}

int CTWPort::ReadCameraInfo(uint32_t item, uint32_t* low, uint32_t* high) {
  if (item != 1) return CCamPort::ReadCameraInfo(item, low, high);
  char b[text::kBufferSize];
  uint32_t frames = 0, split = 0;
  if (m_nModel == 6) {
    if (!Ok(b, "#%02X0E", m_nCamAddress) || !ReplyOf(b).Hex(15, 4, frames)) return 0;
  } else if (!Ok(b, "#%02X51", m_nCamAddress) || !ReplyOf(b).Hex(7, 4, frames)) {
    return 0;
  }
  if (!Ok(b, "#%02X65", m_nCamAddress) || !ReplyOf(b).Hex(7, 2, split)) return 0;
  // A frame is 144 or 384 rows of 512 bytes. The product needs 64 bits: 32768 full frames make
  // 0x180000000 bytes, returned as low 0x80000000 and high 1.
  const uint64_t bytes = uint64_t(frames) * (split ? 73728u : 196608u);
  if (low) *low = uint32_t(bytes);
  if (high) *high = uint32_t(bytes >> 32);
  return 1;
}

int CTWPort::GetLatestFrameIndex(uint32_t* index) {
  // A failed query leaves the caller's value: no 0 stands in for the camera's index.
  char b[text::kBufferSize];
  uint32_t first = 0, last = 0;
  if (!Ok(b, "#%02X45", m_nCamAddress) || !ReplyOf(b).Hex(7, 4, first) || !ReplyOf(b).Hex(11, 4, last)) return 0;
  // Both indices are signed 16-bit numbers, so they are sign-extended before subtracting. First
  // 0xFFFE (-2) and last 5 give 7.
  if (index) *index = uint32_t(int32_t(int16_t(uint16_t(last))) - int32_t(int16_t(uint16_t(first))));
  return 1;
}

void CTWPort::GetControllersVersion(uint32_t* version, uint32_t* second) {
  if (version) *version = 0;
  if (second) *second = 0;
  char b[text::kBufferSize];
  uint32_t v = 0;
  // Model and version come in the same reply, the model at offset 7 and the version as decimal
  // digits at offset 9. A failed query leaves the version 0, and second stays 0 in either case.
  if (Ok(b, "#%02X0102", m_nCamAddress) && ReplyOf(b).Dec2(9, v) && version) *version = v;
}

int CTWPort::EraseMemory() {
  char b[text::kBufferSize];
  // The command's own result is ignored; success depends on the state queries that follow it.
  Ok(b, "#%02X5F", m_nCamAddress);
  uint32_t v = 0;
  if (!QueryState(b, &v)) return 0;
  if (v == 0) {
    m_nState = 1;
    if (!QueryState(b)) return 0;
  }
  return 1;
}

int CTWPort::Reset() {
  char b[text::kBufferSize];
  Ok(b, "#%02X19", m_nCamAddress);
  return QueryState(b) ? 1 : 0;
}

// ---- Address operations ------------------------------------------------------------------------

int CTWPort::SetIpAddress(_ZR_ENUMITEMEX* item, uint32_t address, uint32_t mask) {
  if (!item) return 0;
  std::snprintf(m_szCamIp, sizeof m_szCamIp, "%.31s", item->CamIpText);
  // A temporary object has no session socket: the command goes out on one of its own.
  char b[text::kBufferSize];
  if (!Identify(b) || !Ok(b, "#%02X0102", m_nCamAddress)) return 0;
  // The mask goes first and the address last, because m_szCamIp still holds the old address
  // afterwards. An address of 0 is sent with a mask of 0, whatever the caller passed.
  if (!Ok(b, "#%02X4E%08X", m_nCamAddress, address == 0 ? 0u : mask)) return 0;
  return Ok(b, "#%02X4D%08X", m_nCamAddress, address);
}

// ---- Vendor and discovery records --------------------------------------------------------------

int CTWPort::GetVendorInfo(void* vendorInfo) {
  if (!vendorInfo) return 0;
  uint8_t* r = static_cast<uint8_t*>(vendorInfo);
  char b[text::kBufferSize];
  uint32_t colour = 0, model = 0;
  // Colour and model are asked from the camera and not taken from m_nColor and m_nModel, which
  // Open fills, so this works on an object that was never opened. Both queries come before the
  // record is cleared, so a failure leaves the caller's record untouched.
  if (!Ok(b, "#%02X48", m_nCamAddress) || !ReplyOf(b).Hex(7, 2, colour)) return 0;
  if (!Ok(b, "#%02X0102", m_nCamAddress) || !ReplyOf(b).Hex(7, 2, model)) return 0;
  ClearVendorRecord(r);
  FillVendorRecord(r, uint32_t(m_nCamAddress) * 101u, colour, ModelWord(model), 230);
  return 1;
}

int CTWPort::GetEnumInfo(_ZR_ENUMITEMEX* item) {
  if (!item) return 0;
  uint8_t vinf[504] = {};
  if (!GetVendorInfo(vinf)) return 0;
  FillEnumRecord(item, vinf);
  _ZR_ENUMITEM& e = item->Item;
  e.SensorModel = 3;
  uint32_t version = 0, second = 0;
  GetControllersVersion(&version, &second);
  e.CfwVersion = version;
  e.Cfw2Version = 0;
  m_nCfwVersion = version;
  m_nCfw2Version = 0;
  e.MinExposure = 23000;
  e.MiscCaps = 0;
  e.BayerPattern = 0;
  // Model word 0 stands for a model ModelWord does not know, and such a camera is named by its
  // number alone. In the other branch, a type that is neither 15 nor 16 is named TW17.
  if (e.CameraType == 0) {
    std::snprintf(e.Name, sizeof e.Name, "Cam_%010u", e.SerialNumber);
  } else {
    const char* model = e.CameraType == 15 ? "TW15" : e.CameraType == 16 ? "TW16" : "TW17";
    std::snprintf(e.Name, sizeof e.Name, "Cam_%s%06u", model, e.SerialNumber);
  }
  return 1;
}

int CTWPort::Enumerate(_ZR_ENUMITEMEX* items, uint32_t* count, uint32_t known) {
  if (!items || !count) return 0;
  text::Broadcast(text::kTwCommandPort);
  text::BroadcastCmd("0102", m_nEnumIPAdd);
  return EnumerateFound(items, count, known, m_nEnumIPAdd);
}

void CTWPort::PrepareFound(_ZR_ENUMITEMEX& r, const _ZR_ENUMITEMEX& f) {
  r.Item.LinkType = ZR_LINK_ETHERNET;
  // Type 15 is entered here without asking the camera for its model.
  r.Item.CameraType = 15;
  r.CamAddress = f.CamAddress;
}

// ---- Settings ----------------------------------------------------------------------------------

int CTWPort::ReadFlashMemoryBlocks(uint32_t, uint32_t, void* buffer) {
  if (!buffer) return 0;
  _ZR_SETTINGS& s = *static_cast<_ZR_SETTINGS*>(buffer);
  StartSettings(s);
  char b[text::kBufferSize];
  uint32_t v = 0;
  auto r = [&] { return ReplyOf(b); };
  if (!Ok(b, "#%02X65", m_nCamAddress) || !r().Hex(7, 2, v)) return 0;
  const uint32_t rows = v ? 144 : 384;
  s.RoiX = s.RoiY = s.Binning = 0;
  s.RoiWidth = kRowBytes;
  s.RoiHeight = rows;
  s.RoiPixels = kRowBytes * rows;
  s.MaxWidth = kRowBytes;
  s.MaxHeight = 384;
  if (!ReadColourFormat(b, s)) return 0;
  if (Ok(b, "#%02X0702", m_nCamAddress) && r().Hex(9, 4, v)) s.ExposureSteps = s.ExposureNs = v * 1000;
  if (Ok(b, "#%02X06", m_nCamAddress) && r().Hex(7, 2, v)) {
    s.PeriodSteps = PeriodOfRateCode(v);
    // Rate code 0 is what WriteData2 sends when bit 0 of AcqFlags is set, so the bit is restored
    // here. The period then reads 33333333 ns, as the code carries no rate.
    if (v == 0) s.AcqFlags |= 1u;
  }
  s.PeriodNs = s.PeriodSteps;
  if (!QueryState(b)) return 0;
  const uint32_t st = m_nState.load();
  std::memcpy(s.Reserved420, &st, 4);
  if (!Ok(b, m_nModel == 6 ? "#%02X0E" : "#%02X51", m_nCamAddress) || !r().Hex(7, 4, v)) return 0;
  s.Frames = v;
  if (!Ok(b, "#%02X0402", m_nCamAddress) || !r().Hex(9, 4, v)) return 0;
  // A trigger position past the recording gives no pre-trigger frames.
  s.PreTrig = s.Frames >= 1 + v ? s.Frames - v - 1 : 0;
  s.RecMode = 0;
  if (s.PreTrig >= 2) {
    s.RecMode = 1;
    s.AcqFlags |= 0x60u;
  }
  s.BrocLen = 1;
  s.TrigFlags |= 5u;
  if (m_nColor) {
    uint32_t a = 0, c = 0, d = 0;
    if (!Ok(b, "#%02XWBL", m_nCamAddress) || !r().Hex(9, 4, a) || !r().Hex(13, 4, c) || !r().Hex(17, 4, d)) return 0;
    s.Wb11 = a << 8, s.Wb22 = c << 8, s.Wb33 = d << 8;
  }
  if (!Ok(b, "#%02X6E", m_nCamAddress) || !r().Hex(7, 2, v)) return 0;
  s.HdmiMode = v == 1 ? 1 : 0;
  if (!Ok(b, "#%02X68", m_nCamAddress) || !r().Hex(7, 2, v)) return 0;
  s.VideoMode = v != 2 ? 1 : 0;
  SetProcessingDefaults(s);
  return 1;
}

int CTWPort::WriteData2(void* block, uint32_t length) {
  if (length == 0) return 1;
  if (!block) return 0;
  char b[text::kBufferSize];
  // A length of 1 selects the arming form and is not a byte count: block must hold four 32-bit
  // words. The first is the frame count, the second the pre-trigger count; bit 0x40 of the third
  // holds back the immediate trigger, and a fourth word of 4 ends the call before anything is
  // armed.
  if (length == 1) {
    const uint32_t* w = static_cast<const uint32_t*>(block);
    // Forgets the first frame's index, so the next download asks the camera for that of the new
    // recording.
    m_nFirstFrame = kUnknownFrame;
    if (m_nState == 2) {
      Ok(b, "#%02X19", m_nCamAddress);
      if (!QueryState(b)) return 0;
    }
    if (w[3] == 4) return 1;
    if (m_nModel == 6 && !Ok(b, "#%02X0E%04X", m_nCamAddress, (w[0] ? w[0] : 1) & 0xFFFF)) return 0;
    // Signed 64-bit arithmetic lets a pre-trigger count at or above the frame count go negative
    // and be sent as 0. 100 frames with 20 before the trigger give 79, sent as 004F.
    const int64_t trig = int64_t(w[0]) - 1 - int64_t(w[1]);
    if (!Ok(b, "#%02X0402%04X", m_nCamAddress, uint32_t(trig < 0 ? 0 : trig) & 0xFFFF)) return 0;
    m_nState = 4;
    Cmd(b, kArmTimeout, 0, "#%02X1B01", m_nCamAddress);
    if (!(w[2] & 0x40u)) Ok(b, "#%02X1BFF", m_nCamAddress);
    return 1;
  }
  if (length < sizeof(_ZR_SETTINGS)) return 0;
  const _ZR_SETTINGS* s = static_cast<const _ZR_SETTINGS*>(block);
  const _ZR_SETTINGS* c = reinterpret_cast<const _ZR_SETTINGS*>(SettingsCache());
  const uint32_t st = m_nState;
  // In these states the block is accepted but neither sent nor cached, so a later call still sees
  // its differences and sends them.
  if (st == 5 || st == 6) return 1;

  // Counts sensor rows before binning: Binning 1 with a height of 192 gives 384, the full frame.
  // Fewer than 384 selects the 144-row format.
  const uint32_t rows = (s->Binning + 1) * s->RoiHeight;
  m_nRows = rows < 384 ? 144 : 384;
  if (rows != (c->Binning + 1) * c->RoiHeight && !Ok(b, "#%02X65%02d", m_nCamAddress, rows < 384 ? 1 : 0)) return 0;

  // A period of 0 has no frame rate: the slowest code is taken for it.
  uint32_t p = 0;
  const bool rateChanged = s->AcqFlags != c->AcqFlags || s->PeriodSteps != c->PeriodSteps;
  if (s->AcqFlags & 1u) {
    p = s->PeriodSteps / 1000;
    if (rateChanged && !Ok(b, "#%02X0600", m_nCamAddress)) return 0;
  } else {
    uint32_t f = s->PeriodSteps ? uint32_t(1e9 / double(s->PeriodSteps) + 0.5) : 0;
    // Rounds down to a multiple of 5 Hz before the table lookup, so 62 Hz is treated as 60.
    f -= f % 5;
    const RateEntry& e = RateOf(f);
    p = s->VideoMode == 1 ? e.periodVideo : e.period;
    if (rateChanged && !Ok(b, "#%02X06%02d", m_nCamAddress, e.code)) return 0;
  }
  // The exposure is limited by the period, so a new period sends it again.
  if (s->ExposureSteps != c->ExposureSteps || rateChanged) {
    uint32_t e = s->ExposureSteps / 1000;
    // Works in microseconds and keeps the exposure 17 below the period; the test on p prevents
    // unsigned wrap-around. With p at 20000, a wish of 20000 becomes 19983, is rounded down to
    // 19980 and sent as 4E0C. The clamp comes last, so 23 is sent even where the period leaves
    // less room. The second command gets the same value capped at 16653.
    e = std::min(e, p > 17 ? p - 17 : 0u);
    e -= e % 5;
    e = std::clamp<uint32_t>(e, 23, 32763);
    if (!Ok(b, "#%02X0702%04X", m_nCamAddress, e)) return 0;
    if (!Ok(b, "#%02X0701%04X", m_nCamAddress, std::min<uint32_t>(e, 16653))) return 0;
  }
  if (m_nModel == 6 && s->Frames != c->Frames &&
      !Ok(b, "#%02X0E%04X", m_nCamAddress, (s->Frames ? s->Frames : 1) & 0xFFFF))
    return 0;
  if (s->Frames != c->Frames || s->PreTrig != c->PreTrig) {
    const int64_t trig = int64_t(s->Frames) - 1 - int64_t(s->PreTrig);
    if (!Ok(b, "#%02X0402%04X", m_nCamAddress, uint32_t(trig < 0 ? 0 : trig) & 0xFFFF)) return 0;
  }
  if (!Ok(b, "#%02X6E", m_nCamAddress)) return 0;
  // In state 1 a mode of 1 is sent again even if the cached block already has it.
  if (s->HdmiMode != c->HdmiMode || (m_nState == 1 && s->HdmiMode == 1)) {
    if (!Ok(b, "#%02X6E%02X", m_nCamAddress, s->HdmiMode & 0xFF)) return 0;
    if (s->HdmiMode == 1)
      Ok(b, "#%02X1A02", m_nCamAddress);
    else
      Ok(b, "#%02X19", m_nCamAddress);
  }
  if (s->VideoMode != c->VideoMode && !Ok(b, "#%02X68%02d", m_nCamAddress, s->VideoMode == 0 ? 2 : 0)) return 0;
  // Cached only after the commands checked above have succeeded. An early return keeps the old
  // block, so the next call compares against it and sends the differences again.
  CacheSettings(s);
  return 1;
}

// ---- Frame download ----------------------------------------------------------------------------

int CTWPort::ReadData(void* buffer, uint32_t length) {
  if (length == 0) return 1;
  FrameRequest request;
  if (!ReadRequest(buffer, length, request)) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const uint32_t live = request.live, frame = request.frame, flags = request.flags;
  if (live != 0) {
    // This family delivers no live frames: a grey frame, or a border of a 512-pixel row.
    if (!(flags & 2u)) {
      std::memset(out, 128, length);
    } else {
      if (length < sizeof(BORDER_DATA)) return 0;
      std::memset(out, 0, sizeof(BORDER_DATA));
      const uint16_t width = 512;
      // Offset 289 is odd, so the 16-bit width is copied bytewise instead of being stored through
      // a misaligned pointer.
      std::memcpy(out + 289, &width, 2);
      if (m_nColor) out[8] = 1;
    }
    return 1;
  }
  if (flags & 2u) return CopyBorder(out, length) ? 1 : 0;
  char b[text::kBufferSize];
  // The row count is unknown until WriteData2 has set it or a first download asks for it here;
  // later downloads reuse it.
  if (m_nRows == kUnknown) {
    uint32_t v = 0;
    if (!Ok(b, "#%02X65", m_nCamAddress) || !ReplyOf(b).Hex(7, 2, v)) return 0;
    m_nRows = v ? 144 : 384;
  }
  // The frame is written whole; a smaller buffer cannot take it.
  if (length < m_nRows * kRowBytes) return 0;
  m_nTransfer = 1;
  int r = 0;
  for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
    if (attempt > 0) Ok(b, "#%02X19", m_nCamAddress);
    r = MyReadData(buffer, length, m_nCamAddress, m_szCamIp, live, frame, m_nRows);
    // Only -2 is tried again, at most six attempts in all, with a command sent before each repeat.
    // MyReadData turns any failure of the exchange, socket errors included, into -2, while -5 ends
    // the loop at once.
    if (r != -2) break;
  }
  if (r == -2) CWTrace::Trace(TraceId(), 0, "ERR: ReadData Cannot receive image...");
  if (r != 0) {
    m_nTransfer = 0;
    return 0;
  }
  // Converts m_Border in place, so it must run exactly once for each border received; a second
  // pass would swap the bytes back.
  ChangeBorderEndianess(&m_Border);
  m_nTransfer = 0;
  return 1;
}

int CTWPort::MyReadData(void* buffer, uint32_t length, uint8_t address, const char* ip, uint32_t, uint32_t frame,
                        uint32_t rows) {
  if (length == 0) return 0;
  const uint32_t frameBytes = rows * kRowBytes;
  if (!buffer || rows % 2 != 0 || length < frameBytes) return -5;
  // The 4096 bytes beyond the frame leave room for a last datagram that runs past its end; the
  // unscrambling below never reads them.
  std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[size_t(frameBytes) + 4096]());
  if (!work) return -5;
  if (m_nFirstFrame == kUnknownFrame) {
    char b[text::kBufferSize];
    uint32_t v = 0;
    if (Ok(b, "#%02X45", address) && ReplyOf(b).Hex(7, 4, v)) m_nFirstFrame = v;
  }
  // The camera sends the frame's bytes and then its border; the frame is rows x 512 bytes.
  const int r = ImageFunction(work.get(), frameBytes + 4096, frameBytes, 5000000, ip, m_nFirstFrame + frame, address);
  if (r != 1) return -2;
  // Two rows at a time, their pixels interleaved in pairs.
  uint8_t* out = static_cast<uint8_t*>(buffer);
  for (uint32_t pair = 0; pair < rows / 2; ++pair) {
    const uint8_t* src = work.get() + size_t(pair) * 1024;
    uint8_t* a = out + size_t(2 * pair) * kRowBytes;
    uint8_t* c = a + kRowBytes;
    // Each group of four source bytes holds two pixels of the upper row and then two of the lower.
    // For k = 1, source bytes 4 and 5 go to columns 2 and 3 of the upper row, bytes 6 and 7 to the
    // same columns of the lower one.
    for (uint32_t k = 0; k < 256; ++k) {
      a[2 * k] = src[4 * k];
      a[2 * k + 1] = src[4 * k + 1];
      c[2 * k] = src[4 * k + 2];
      c[2 * k + 1] = src[4 * k + 3];
    }
  }
  return 0;
}

// Each request brings one datagram, and the next is asked for only after the last has been stored.
// Once expected bytes are in, the following datagram is taken as the border and ends the exchange.
// A 384-row frame of 196608 bytes in datagrams of 24576 takes eight for the image and a ninth for
// the border.
int CTWPort::ImageFunction(uint8_t* work, uint32_t capacity, uint32_t expected, int64_t firstTimeoutUs,
                           const char* ip, uint32_t frame, uint8_t address) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(g_cameraPort.load());
  if (!ip || inet_pton(AF_INET, ip, &to.sin_addr) != 1) return -1;
  const int sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) return -1;
  // Closes the socket on each return below, the error paths included.
  struct Closer {
    int s;
    ~Closer() { close(s); }
  } closer{sock};
  int size = kRecvBuffer;
  if (setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) return -1;
  char req[64];
  int n = std::snprintf(req, sizeof req, "#%02XDLF %u U", address, frame);
  if (sendto(sock, req, size_t(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != n) return -4;
  uint32_t total = 0;
  int64_t timeout = firstTimeoutUs;
  std::vector<uint8_t> datagram(kDatagram);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
  for (;;) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(sock, &set);
    // Datagrams of other senders do not extend the wait.
    const int64_t left = std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count());
    timeval tv{time_t(left / 1000000), suseconds_t(left % 1000000)};
    const int ready = select(sock + 1, &set, nullptr, nullptr, &tv);
    if (ready < 0) {
      CWTrace::Trace(TraceId(), 0, "ERR: ImageFunction select = %d", ready);
      return -1;
    }
    if (ready == 0) {
      CWTrace::Trace(TraceId(), 0, "ERR: ImageFunction select timeout %d", int(timeout));
      return -2;
    }
    // Decided before receiving: the datagram that completes the image is still image data, and
    // only the one after it is the border.
    const bool border = total >= expected;
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const ssize_t got = recvfrom(sock, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
    // Only the camera's datagrams are frame data; another sender's, an empty one too, is
    // passed over.
    if (got >= 0 && from.sin_addr.s_addr != to.sin_addr.s_addr) continue;
    if (got <= 0) {
      CWTrace::Trace(TraceId(), 0, "ERR: ImageFunction recvfrom = %d", int(got));
      return -1;
    }
    // The first datagram may take firstTimeoutUs, but each later one must come within 100 ms of
    // the one before.
    timeout = 100000;
    deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
    if (border) {
      // A short border record leaves nothing of the previous frame's (already converted) one.
      std::memset(&m_Border, 0, sizeof m_Border);
      std::memcpy(&m_Border, datagram.data(), std::min<size_t>(size_t(got), sizeof(BORDER_DATA)));
      return 1;
    }
    // Bytes beyond the work buffer are dropped, so total never exceeds capacity.
    const uint32_t space = capacity > total ? capacity - total : 0;
    const uint32_t take = std::min<uint32_t>(uint32_t(got), space);
    std::memcpy(work + total, datagram.data(), take);
    total += take;
    // Without a frame number the request asks for the next part of the frame already under way.
    n = std::snprintf(req, sizeof req, "#%02XDLF U", address);
    if (sendto(sock, req, size_t(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != n) return -4;
  }
}
