// The QF family port: transport, open and close, the announcement thread, settings in both
// directions, discovery and vendor records, address changes.
#include "QFPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "WTrace.h"
#include "ZrSettings.h"
#include "libzros.h"

namespace {

// Atomic because the announcement thread loads it on each idle pass while SetQueryIntervalForTest
// may store a new value from another thread.
std::atomic<uint32_t> g_queryIntervalMs{10000};

constexpr CTextPort::Family kFamily{text::kQfCommandPort, CQFPort::kCmdTimeout, 5, text::kFailed, false, 0x2001};

// Copies with memcpy in host byte order, so the offset need not be aligned. The caller makes sure
// that off + 2 bytes lie inside the record.
void Put16(uint8_t* p, size_t off, uint16_t v) { std::memcpy(p + off, &v, 2); }

// Model code of "Get Camera Info" -> model word and variant.
struct ModelEntry {
  uint32_t code, word, variant;
};
// Several codes share a model word and differ in the variant: codes 7, 10, 11 and 13 give word 12
// with variants 0, 1, 1 and 2.
constexpr ModelEntry kModels[] = {{7, 12, 0}, {8, 13, 0}, {9, 14, 0}, {10, 12, 1},
                                  {11, 12, 1}, {12, 14, 1}, {13, 12, 2}};
// A code that is not listed gives nullptr, which makes GetVendorInfo fail instead of reporting a
// made-up model.
const ModelEntry* FindModel(uint32_t code) {
  for (const auto& m : kModels)
    if (m.code == code) return &m;
  return nullptr;
}

// Rate code -> frame period in ns (code 0 is computed from the reported rate).
uint32_t PeriodOfRateCode(uint32_t code) {
  static constexpr uint32_t kPeriods[15] = {0,       33333333, 16666666, 8000000, 4000000,
                                            2000000, 1000000,  500000,   333333,  200000,
                                            100000,  50000,    33333,    20000,   10000};
  // A code outside 1 to 14 falls back to the period of code 1, so slot 0 of the table is a filler
  // that keeps the index equal to the code.
  return (code >= 1 && code <= 14) ? kPeriods[code] : 33333333;
}

// Frame rate f -> rate code.
uint32_t RateCodeOf(uint32_t f) {
  // Inclusive upper limits, tested in rising order, and the first that fits wins. For f = 60, 39
  // is too small and 79 fits at index 1, giving code 2 (16666666 ns). Rates above 74999 get code
  // 14.
  static constexpr uint32_t kLimits[13] = {39, 79, 159, 399, 749, 1499, 2499, 3999, 7499, 14999, 24999, 39999, 74999};
  for (uint32_t i = 0; i < 13; ++i)
    if (f <= kLimits[i]) return i + 1;
  return 14;
}

}  // namespace

// One value for the whole class: LinkInit stores the adapter address here and Enumerate hands it
// on to EnumerateFound.
uint32_t CQFPort::m_nEnumIPAdd = 0;

CQFPort::CQFPort() : CTextPort(kFamily) {}

CQFPort::~CQFPort() {
  // The thread runs on this object's members, so it has to be joined before they go. Unlike Close,
  // this path sends the camera no closing commands.
  Teardown();
  delete[] m_pHeader;
}

void CQFPort::LinkInit(uint32_t adapter, uint32_t, const char*) { m_nEnumIPAdd = adapter; }

// Passing 0 restores the 10-second default. A running thread picks up the new value on its next
// idle pass.
void CQFPort::SetQueryIntervalForTest(uint32_t ms) { g_queryIntervalMs = ms ? ms : 10000; }

// ---- Open, close, announcements ----------------------------------------------------------------

int CQFPort::Open(_ZR_ENUMITEMEX* item) {
  // The order is item data, socket, semaphore, thread, camera set-up, port lock. An early return
  // leaves what already exists in place; Teardown, called by Close and by the destructor, stops
  // the thread and closes the socket.
  if (!item) return 0;
  m_nAdapter = item->Item.AdIpAddress;
  m_nCameraType = item->Item.CameraType;
  m_nCfwVersion = item->Item.CfwVersion;
  m_nTraceId = item->Item.CameraID;
  // The camera's address is known before the thread starts (the thread uses it).
  std::snprintf(m_szCamIp, sizeof m_szCamIp, "%.31s", item->CamIpText);

  m_nAnnounceSock = socket(AF_INET, SOCK_DGRAM, 0);
  if (m_nAnnounceSock < 0) return 0;
  int one = 1;
  // Both options must be set before bind, since they let several sockets share the one
  // announcement port.
  if (setsockopt(m_nAnnounceSock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      setsockopt(m_nAnnounceSock, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0)
    return 0;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(kAnnouncePort);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(m_nAnnounceSock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return 0;
  ip_mreq mreq{};
  inet_pton(AF_INET, "225.1.1.201", &mreq.imr_multiaddr);
  // m_nAdapter is held in host byte order, hence the conversion. It selects the interface on which
  // the multicast group is joined.
  mreq.imr_interface.s_addr = htonl(m_nAdapter);
  setsockopt(m_nAnnounceSock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq);  // result not needed

  // The command semaphore exists before the thread can query.
  if (!CreateCmdSemaphore()) return 0;
  // Teardown leaves the flag at 1, so it has to be cleared before the start or the new thread
  // would end at once.
  m_nStop = 0;
  m_Thread = std::thread(&CQFPort::AnnouncementsThread, this);

  char b[text::kBufferSize];
  if (!Identify(b)) return 0;
  uint32_t v = 0;
  if (!Ok(b, "#%02X48", m_nCamAddress) || !ReplyOf(b).Hex(7, 2, v)) return 0;
  m_nColor = v == 1 ? 1 : 0;
  if (!Ok(b, "#%02X0102", m_nCamAddress)) return 0;
  if (!Ok(b, "#%02X40", m_nCamAddress) || !ReplyOf(b).Hex(7, 2, v)) return 0;
  m_nState = v;
  // Commands 99 and 19 can change the state, so it is queried again; the choices below depend on
  // the new value.
  if (v == 2 || v == 3) {
    if (!Ok(b, "#%02X99", m_nCamAddress) || !Ok(b, "#%02X19", m_nCamAddress)) return 0;
    if (!Ok(b, "#%02X40", m_nCamAddress) || !ReplyOf(b).Hex(7, 2, v)) return 0;
    m_nState = v;
  }
  // The announcement thread may store a new m_nState at any moment. Working on one copy keeps the
  // two tests below consistent with each other.
  const uint32_t s = m_nState;
  if (s < 4 || s > 6) {
    if (!Ok(b, "#%02X9802", m_nCamAddress) || !Ok(b, "#%02X83010000", m_nCamAddress)) return 0;
  }
  for (const char* f : {"#%02X9E00", "#%02X538000", "#%02X538000SLOW", "#%02X8F1E", "#%02X8700"}) {
    if (!Ok(b, f, m_nCamAddress)) return 0;
  }
  if (!SendClock(b)) return 0;
  if (!Ok(b, "#%02X0D0200000000", m_nCamAddress)) return 0;
  if ((s == 5 || s == 6) &&
      !Ok(b, "#%02X0F302E302C312E302C312E302C312E302C30000000000000000000000000000000", m_nCamAddress))
    return 0;
  if (!Ok(b, "#%02X0C00\"0\"", m_nCamAddress)) return 0;
  if (m_nColor && !Ok(b, "#%02X7103", m_nCamAddress)) return 0;
  if (!Ok(b, "#%02X4700000000000000", m_nCamAddress) || !Ok(b, "#%02X0A0000", m_nCamAddress)) return 0;
  // The camera's own value is read just when none has been configured yet, so a value set earlier
  // through WriteData2 survives a reopening.
  if (m_nNetPerfConfigured == 0) {
    if (!Ok(b, "#%02X89", m_nCamAddress) || !ReplyOf(b).Hex(7, 4, v)) return 0;
    m_nNetPerfConfigured = m_nNetPerf = v;
  }
  if (!CreatePortLock()) return 0;
  return 1;
}

void CQFPort::Teardown() {
  // The order matters: raise the flag, join, then close the socket and destroy the semaphore,
  // because the thread uses both until it ends. The join waits for the current 100 ms select or a
  // query in progress. On a second call, as when the destructor follows Close, the joinable test
  // and the -1 skip the join and the close.
  m_nStop = 1;
  if (m_Thread.joinable()) m_Thread.join();
  if (m_nAnnounceSock >= 0) close(m_nAnnounceSock);
  m_nAnnounceSock = -1;
  DestroyCmdSemaphore();
}

int CQFPort::Close() {
  // Replies are ignored, so closing succeeds even when the camera no longer answers. The commands
  // have to go out before Teardown, which destroys the command semaphore.
  char b[text::kBufferSize];
  const uint32_t s = m_nState;
  if (s == 5 || s == 6) Ok(b, "#%02X86", m_nCamAddress);
  if (s == 2 || s == 3) {
    Ok(b, "#%02X99", m_nCamAddress);
    Ok(b, "#%02X19", m_nCamAddress);
  }
  Teardown();
  return 1;
}

void CQFPort::AnnouncementsThread() {
  // The extra byte leaves room for the terminating zero after a datagram of full length.
  std::vector<char> buf(text::kBufferSize + 1);
  uint32_t last = OS_GetTickCount();
  int misses = 0;
  in_addr camera{};
  inet_pton(AF_INET, m_szCamIp, &camera);
  while (!m_nStop.load()) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(m_nAnnounceSock, &set);
    // select may alter both the set and the timeout, so they are built anew on each pass. The 100
    // ms also limit how long a raised stop flag goes unnoticed.
    timeval tv{0, 100000};
    const int ready = select(m_nAnnounceSock + 1, &set, nullptr, nullptr, &tv);
    if (ready < 0 || m_nStop.load()) return;
    if (ready == 0) {
      // last is the time of the camera's latest datagram or of the latest query, so a camera that
      // keeps announcing is not polled as well.
      if (OS_GetTickCount() - last < g_queryIntervalMs.load()) continue;
      last = OS_GetTickCount();
      char b[text::kBufferSize];
      const int r = Cmd(b, 5000000, 1, "#%02X40", m_nCamAddress);
      uint32_t v = 0;
      if (r == text::kOk) {
        misses = 0;
        if (m_nLinkLost.load()) {
          // The state from this reply is stored before the link is marked as back.
          if (ReplyOf(b).Hex(7, 2, v)) m_nState = v;
          MarkLinkBack();
        }
      } else if (m_nLinkLost.load()) {
        misses = 0;
      } else if (misses < 3) {
        ++misses;
      } else {
        MarkLinkLost();
        misses = 0;
      }
      continue;
    }
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const ssize_t n = recvfrom(m_nAnnounceSock, buf.data(), text::kBufferSize, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n <= 0) return;
    buf[size_t(n)] = '\0';
    // Only our camera's datagrams count as a sign of life; others do not delay its query.
    if (from.sin_addr.s_addr != camera.s_addr) continue;
    last = OS_GetTickCount();
    char sender[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
    char printable[CWTrace::kQFCommandStringSize];
    CWTrace::GetQFCommandString(buf.data(), printable);
    CWTrace::Trace(TraceId(), 1, "ANN: Received announcement from %s on socket %d", sender, m_nAnnounceSock);
    CWTrace::Trace(TraceId(), 1, "ANN: %s", printable);
    const text::Reply r(buf.data(), int(n));
    uint32_t code = 0, v = 0;
    // Code A4 carries the camera state, so the cached state follows the camera without a query.
    if (r.Hex(5, 2, code) && code == 0xA4 && r.Hex(7, 2, v)) m_nState = v;
    // The callback runs on this thread: while it works, no announcements are handled and Teardown
    // has to wait. It must not call Close, which would make the thread join itself. The text is
    // the first nine characters of the datagram followed by the sender in brackets.
    if (m_pfnAnnounce) {
      char out[64];
      std::snprintf(out, sizeof out, "%.9s_[%s]", buf.data(), sender);
      m_pfnAnnounce(m_pAnnounceContext, out);
    }
    misses = 0;
  }
}

// ---- Simple operations -------------------------------------------------------------------------

int CQFPort::Trigger() {
  char b[text::kBufferSize];
  return Ok(b, "#%02X74", m_nCamAddress);
}

int CQFPort::GetStatus2(uint32_t* status) {
  char b[text::kBufferSize];
  uint32_t s = 0;
  if (!Ok(b, "#%02X40", m_nCamAddress) || !ReplyOf(b).Hex(7, 2, s)) return 0;
  m_nState = s;
  // The state goes into the upper 16 bits, and bit 0 is set for states 3 and 4. State 4 gives
  // 0x00040001 and state 5 gives 0x00050000; the internal link-lost value is reported as 7. After
  // a failed query the caller's value stays as it was.
  if (status) *status = ((s == kLinkLostState ? 7u : s) << 16) | ((s == 3 || s == 4) ? 1u : 0u);
  OS_ThreadSleep(1);
  return 1;
}

int CQFPort::GetPortParameter(ZR_PARAM_ID id, uint32_t* value) {
  char b[text::kBufferSize];
  uint32_t v = 0;
  switch (id) {
    case 41:
      // This is the second 32-bit field of the 0E reply; the first, at offset 7, is the frame
      // count that ReadFlashMemoryBlocks reads.
      if (!Ok(b, "#%02X0E", m_nCamAddress) || !ReplyOf(b).Hex(15, 8, v)) return 0;
      if (value) *value = v;
      return 1;
    case 69:
      if (!Ok(b, "#%02X50", m_nCamAddress) || !ReplyOf(b).Hex(7, 2, v)) return 0;
      // The two digits are a signed byte and are sign-extended before the cast: F6 becomes -10,
      // returned as 0xFFFFFFF6.
      if (value) *value = uint32_t(int32_t(int8_t(uint8_t(v))));
      return 1;
    default:
      return CTextPort::GetPortParameter(id, value);
  }
}

int CQFPort::ReadCameraInfo(uint32_t item, uint32_t* low, uint32_t* high) {
  if (item != 1) return CCamPort::ReadCameraInfo(item, low, high);
  char b[text::kBufferSize];
  uint32_t frames = 0, w = 0, h = 0;
  if (!Ok(b, "#%02X0E", m_nCamAddress) || !ReplyOf(b).Hex(15, 8, frames)) return 0;
  if (!Ok(b, "#%02X90", m_nCamAddress) || !ReplyOf(b).Hex(7, 4, w) || !ReplyOf(b).Hex(11, 4, h)) return 0;
  // Counts one byte per pixel and multiplies in 64 bits, as the product soon passes 32 bits: 10000
  // frames of 1504 x 1128 are 16965120000 bytes, giving high = 3 and low = 4080218112.
  const uint64_t bytes = uint64_t(frames) * w * h;
  if (low) *low = uint32_t(bytes);
  if (high) *high = uint32_t(bytes >> 32);
  return 1;
}

int CQFPort::GetLatestFrameIndex(uint32_t* index) {
  char b[text::kBufferSize];
  uint32_t first = 0, last = 0;
  // A failed query, or a last number below the first (no valid range), gives no index: the
  // caller's value stays, and no 0 stands in for the camera's.
  if (!Ok(b, "#%02X45", m_nCamAddress) || !ReplyOf(b).Hex(7, 8, first) || !ReplyOf(b).Hex(15, 8, last)) return 0;
  if (last < first) return 0;
  // The index is relative to the first frame held: first 100 and last 349 give 249.
  if (index) *index = last - first;
  return 1;
}

void CQFPort::GetControllersVersion(uint32_t* version, uint32_t* second) {
  // Both outputs are cleared first, so a failed query reads as version 0. The second value has no
  // source here and stays 0.
  if (version) *version = 0;
  if (second) *second = 0;
  char b[text::kBufferSize];
  uint32_t v = 0;
  if (Ok(b, "#%02X97", m_nCamAddress) && ReplyOf(b).Hex(9, 8, v) && version) *version = v;
}

int CQFPort::EraseMemory() {
  char b[text::kBufferSize];
  const int r = Cmd(b, kEraseTimeout, 0, "#%02X96", m_nCamAddress);
  // Reply codes 0x16 and 0x18 count as success along with kOk.
  return r == text::kOk || r == 0x16 || r == 0x18;
}

int CQFPort::Reset() {
  char b[text::kBufferSize];
  // The results of these four commands are ignored; success depends on the state query that
  // follows.
  Ok(b, "#%02X5FFF", m_nCamAddress);
  Ok(b, "#%02X99", m_nCamAddress);
  Ok(b, "#%02X86", m_nCamAddress);
  Ok(b, "#%02X19", m_nCamAddress);
  uint32_t v = 0;
  if (!Ok(b, "#%02X40", m_nCamAddress) || !ReplyOf(b).Hex(7, 2, v)) return 0;
  m_nState = v;
  return 1;
}

// ---- Address operations ------------------------------------------------------------------------

int CQFPort::SetIpAddress(_ZR_ENUMITEMEX* item, uint32_t address, uint32_t mask) {
  if (!item) return 0;
  // The target address comes from the item, so the call does not rely on Open having set it.
  std::snprintf(m_szCamIp, sizeof m_szCamIp, "%.31s", item->CamIpText);
  char b[text::kBufferSize];
  uint32_t current = 0;
  if (!Identify(b) || !Ok(b, "#%02X0102", m_nCamAddress)) return 0;
  if (!Ok(b, "#%02X4D", m_nCamAddress) || !ReplyOf(b).Hex(7, 8, current)) return 0;
  // Clearing the address clears the mask too, whatever mask the caller passed.
  const uint32_t newMask = address == 0 ? 0 : mask;
  auto setMask = [&] { return Cmd(b, kIpTimeout, 0, "#%02X4E%08X", m_nCamAddress, newMask) == text::kOk; };
  auto setAddress = [&] { return Cmd(b, kIpTimeout, 0, "#%02X4D%08X", m_nCamAddress, address) == text::kOk; };
  // The order depends on whether the camera holds an address now: with one, the mask goes first;
  // without one, the address does. If the first command fails, the second is not sent.
  if (current != 0) {
    if (!setMask() || !setAddress()) return 0;
  } else {
    if (!setAddress() || !setMask()) return 0;
  }
  return Ok(b, "#%02X5F", m_nCamAddress);
}

int CQFPort::GetIpAddress(_ZR_ENUMITEMEX* item, uint32_t* address, uint32_t* mask) {
  if (!item) return 0;
  std::snprintf(m_szCamIp, sizeof m_szCamIp, "%.31s", item->CamIpText);
  char b[text::kBufferSize];
  uint32_t v = 0;
  if (!Identify(b)) return 0;
  // The address is handed out before the mask is queried, so a return of 0 may still have changed
  // *address.
  if (!Ok(b, "#%02X4D", m_nCamAddress) || !ReplyOf(b).Hex(7, 8, v)) return 0;
  if (address) *address = v;
  if (!Ok(b, "#%02X4E", m_nCamAddress) || !ReplyOf(b).Hex(7, 8, v)) return 0;
  if (mask) *mask = v;
  return 1;
}

// ---- Vendor and discovery records --------------------------------------------------------------

int CQFPort::GetVendorInfo(void* vendorInfo) {
  if (!vendorInfo) return 0;
  // The record must reach at least 410 bytes, as the last 16-bit field written here starts at
  // offset 408. On a failed query or an unlisted model the record has been cleared but not filled.
  uint8_t* r = static_cast<uint8_t*>(vendorInfo);
  ClearVendorRecord(r);
  Put16(r, 316, 0);
  char b[text::kBufferSize];
  uint32_t colour = 0, model = 0, serial = 0;
  if (!Ok(b, "#%02X48", m_nCamAddress) || !ReplyOf(b).Hex(7, 2, colour)) return 0;
  if (!Ok(b, "#%02X97", m_nCamAddress) || !ReplyOf(b).Hex(7, 2, model)) return 0;
  const ModelEntry* m = FindModel(model);
  if (!m) return 0;
  if (!Ok(b, "#%02X91", m_nCamAddress) || !ReplyOf(b).Hex(7, 8, serial)) return 0;
  FillVendorRecord(r, serial, colour, uint16_t(m->word), 50);
  Put16(r, 408, uint16_t(m->variant));
  return 1;
}

int CQFPort::GetEnumInfo(_ZR_ENUMITEMEX* item) {
  uint8_t vinf[504] = {};
  if (!GetVendorInfo(vinf)) return 0;
  // Fills the general record first; the assignments below then set the values specific to this
  // family, so they must come after it. item must point to a valid record.
  FillEnumRecord(item, vinf);
  _ZR_ENUMITEM& e = item->Item;
  e.SensorModel = 4;
  e.MinExposure = 5000;
  e.MiscCaps = 0x40;
  e.Cfw2Version = 0;
  e.BayerPattern = 3;
  uint32_t version = 0, second = 0;
  GetControllersVersion(&version, &second);
  e.CfwVersion = version;
  // Kept in the object as well, because SetFrameRateAndExposure chooses its command form by this
  // version.
  m_nCfwVersion = version;
  m_nCfw2Version = second;
  // Default name from the serial number: 12345 gives Cam_0000012345. It stays unless the camera
  // returns a quoted name, which is read into a separate buffer so that a failure cannot damage
  // the default.
  std::snprintf(e.Name, sizeof e.Name, "Cam_%010u", e.SerialNumber);
  char b[text::kBufferSize];
  char name[sizeof e.Name];
  if (Ok(b, "#%02X52", m_nCamAddress) && ReplyOf(b).Quoted(name, sizeof name))
    std::snprintf(e.Name, sizeof e.Name, "%s", name);
  return 1;
}

int CQFPort::Enumerate(_ZR_ENUMITEMEX* items, uint32_t* count, uint32_t known) {
  if (!items || !count) return 0;
  // The broadcast has to precede EnumerateFound, which works on the cameras found.
  text::Broadcast(text::kQfCommandPort);
  return EnumerateFound(items, count, known, m_nEnumIPAdd);
}

void CQFPort::PrepareFound(_ZR_ENUMITEMEX& r, const _ZR_ENUMITEMEX&) {
  r.InterfaceMajor = 1;
  r.InterfaceMinor = 0;
}

// ---- Settings ----------------------------------------------------------------------------------

int CQFPort::ReadFlashMemoryBlocks(uint32_t, uint32_t, void* buffer) {
  if (!buffer) return 0;
  // The block and length arguments are ignored, so the buffer must hold a whole _ZR_SETTINGS. A
  // failed query returns 0 and leaves the block partly filled.
  _ZR_SETTINGS& s = *static_cast<_ZR_SETTINGS*>(buffer);
  StartSettings(s);
  char b[text::kBufferSize];
  uint32_t v = 0, w = 0;
  // Builds a fresh view of b at each use, since every command overwrites the buffer with its own
  // reply.
  auto r = [&] { return ReplyOf(b); };
  if (!Ok(b, "#%02X90", m_nCamAddress) || !r().Hex(7, 4, v) || !r().Hex(11, 4, w)) return 0;
  s.RoiWidth = v;
  s.RoiHeight = w;
  s.RoiPixels = v * w;
  if (!Ok(b, "#%02X9F", m_nCamAddress)) return 0;
  // A reply too short to carry the maximum size is not an error; the size then follows from the
  // camera type.
  if (r().Length() >= 15 && r().Hex(9, 4, v) && r().Hex(13, 4, w)) {
    s.MaxWidth = v;
    s.MaxHeight = w;
  } else if (m_nCameraType == 13) {
    s.MaxWidth = 752, s.MaxHeight = 1128;
  } else if (m_nCameraType == 14) {
    s.MaxWidth = 752, s.MaxHeight = 564;
  } else {
    s.MaxWidth = 1504, s.MaxHeight = 1128;
  }
  if (!ReadColourFormat(b, s)) return 0;
  if (!Ok(b, "#%02X0702", m_nCamAddress) || !r().Hex(9, 4, v)) return 0;
  // The camera counts in microseconds and the settings in nanoseconds: 500 becomes 500000.
  s.ExposureSteps = s.ExposureNs = v * 1000;
  if (!Ok(b, "#%02X06", m_nCamAddress) || !r().Hex(7, 2, v)) return 0;
  // Code 0 means that the reply carries the rate itself: 250 gives 4000000 ns. A rate of 0 gives
  // period 0, which SetFrameRateAndExposure refuses.
  if (v == 0) {
    uint32_t rate = 0;
    if (!r().Hex(9, 8, rate)) return 0;
    const float fr = float(rate);
    s.PeriodNs = rate ? uint32_t(1e9f / fr) : 0;
  } else {
    s.PeriodNs = PeriodOfRateCode(v);
  }
  s.PeriodSteps = s.PeriodNs;
  if (!Ok(b, "#%02X40", m_nCamAddress) || !r().Hex(7, 2, v)) return 0;
  std::memcpy(s.Reserved420, &v, 4);
  if (!Ok(b, "#%02X0E", m_nCamAddress) || !r().Hex(7, 8, v)) return 0;
  s.Frames = v;
  if (!Ok(b, "#%02X04", m_nCamAddress) || !r().Hex(7, 8, v)) return 0;
  // A trigger position past the recording gives no pre-trigger frames.
  s.PreTrig = (s.Frames >= 1 && s.Frames - 1 >= v) ? s.Frames - 1 - v : 0;
  if (!Ok(b, "#%02X9B", m_nCamAddress) || !r().Hex(7, 4, v)) return 0;
  s.BrocLen = v ? v : 1;
  uint32_t edge = 0;
  if (!Ok(b, "#%02X82", m_nCamAddress) || !r().Hex(7, 2, v) || !r().Hex(9, 2, edge)) return 0;
  // Camera codes 2 and 3 are swapped against RecMode; WriteData2 swaps them back, so both places
  // must change together.
  s.RecMode = v == 3 ? 2 : v == 2 ? 3 : v;
  if (v == 1) s.AcqFlags |= 1u;
  if (edge == 2) s.AcqFlags |= 4u;
  if (s.PreTrig >= 2) s.AcqFlags |= 0x60u;
  uint32_t deb = 0;
  if (!Ok(b, "#%02X84", m_nCamAddress) || !r().Hex(7, 2, v) || !r().Hex(9, 8, deb)) return 0;
  // Bit 0 stands for modes 1 and 2 alike, and bit 2 tells mode 2 apart. WriteData2 uses the same
  // two bits to choose the mode digits.
  if (v == 2) s.TrigFlags |= 5u;
  else if (v == 1) s.TrigFlags |= 1u;
  else if (v == 0) s.TrigFlags &= ~1u;
  s.TrigInDeb = deb * 1000;
  if (!Ok(b, "#%02X5D", m_nCamAddress) || !r().Hex(7, 4, v)) return 0;
  s.TrigInDel = v * 1000000;
  if (m_nColor) {
    uint32_t a = 0, c = 0, d = 0;
    if (!Ok(b, "#%02X12", m_nCamAddress) || !r().Hex(7, 8, a) || !r().Hex(15, 8, c) || !r().Hex(23, 8, d)) return 0;
    s.Wb11 = a, s.Wb22 = c, s.Wb33 = d;
  }
  SetProcessingDefaults(s);
  return 1;
}

void CQFPort::SendNetPerf(uint32_t value) {
  char b[text::kBufferSize];
  // The field is four digits wide, so the value must not exceed 65535. The result is ignored and
  // the configured value is left alone.
  Ok(b, "#%02X89%04X%04X0100", m_nCamAddress, value, value);
}

bool CQFPort::SetFrameRateAndExposure(const _ZR_SETTINGS* s) {
  char b[text::kBufferSize];
  // A period of 0 has no frame rate; nothing is sent for it.
  if (s->PeriodSteps == 0) return false;
  // Frames after the trigger, not counting the trigger frame: 1000 frames with 100 before it leave
  // 899. Settings that do not add up give 0 instead of a wrapped number.
  const uint32_t post = s->Frames >= 1 + s->PreTrig ? s->Frames - 1 - s->PreTrig : 0;
  // The rate is rounded to whole frames per second and then lowered to a multiple of 5: a period
  // of 7000000 ns gives 143, then 140.
  uint32_t f = uint32_t(1e9 / double(s->PeriodSteps) + 0.5);
  f -= f % 5;
  // Later firmware takes the rate itself, earlier firmware the code from RateCodeOf. From
  // 0x03060502 on the post-trigger count has eight digits, before that four, so it is cut to 16
  // bits.
  if (m_nCfwVersion > 0x040300FFu) {
    if (!Ok(b, "#%02X0600%08X%08X%08X%08X", m_nCamAddress, f, f, f, post)) return false;
  } else {
    const uint32_t c = RateCodeOf(f);
    const bool ok = m_nCfwVersion >= 0x03060502u
                        ? Ok(b, "#%02X06%02X%02X%02X%08X", m_nCamAddress, c, c, c, post)
                        : Ok(b, "#%02X06%02X%02X%02X%04X", m_nCamAddress, c, c, c, post & 0xFFFF);
    if (!ok) return false;
  }
  uint32_t e;
  // Exposure has to end at least 3000 ns before the period does: with both at 4000000 ns it is cut
  // to 3997000, sent as 3997 us. The sum is formed in 64 bits so that a huge exposure cannot wrap
  // and pass the test.
  if (uint64_t(s->PeriodSteps) >= uint64_t(s->ExposureSteps) + 3000)
    e = s->ExposureSteps;
  else
    e = s->PeriodSteps > 3000 ? s->PeriodSteps - 3000 : 0;
  // The command carries 16 bits of microseconds; longer exposures are held at the limit.
  const uint32_t us = std::min<uint32_t>(e / 1000, 0xFFFF);
  return Ok(b, "#%02X0701%04X", m_nCamAddress, us) && Ok(b, "#%02X0702%04X", m_nCamAddress, us);
}

int CQFPort::WriteData2(void* block, uint32_t length) {
  // The length also selects the operation: 0 does nothing, 1 marks a block of four 32-bit words,
  // and larger values must cover a whole _ZR_SETTINGS.
  if (length == 0) return 1;
  if (!block) return 0;
  char b[text::kBufferSize];
  if (length == 1) {
    const uint32_t* w = static_cast<const uint32_t*>(block);
    // The remembered first frame is dropped before the early return below, so that case forgets it
    // too.
    m_nFirstFrame = kUnknownFrame;
    if (w[3] == 4) return 1;
    const uint32_t frames = w[0] ? w[0] : 1;
    // Signed 64-bit arithmetic lets the result go negative and be held at 0: w[0] = 0 gives -1,
    // sent as 0, while 1000 and 100 give 899.
    const int64_t trig = int64_t(w[0]) - 1 - int64_t(w[1]);
    if (!Ok(b, "#%02X0E%08X", m_nCamAddress, frames)) return 0;
    if (!Ok(b, "#%02X04%08X", m_nCamAddress, uint32_t(trig < 0 ? 0 : trig))) return 0;
    // The cached state is set at once, without waiting for an announcement or a query to report
    // it.
    m_nState = 4;
    Ok(b, "#%02X1B", m_nCamAddress);
    // With bit 0x40 clear the trigger command, the same as in Trigger, follows immediately.
    if (!(w[2] & 0x40u)) Ok(b, "#%02X74", m_nCamAddress);
    return 1;
  }
  if (length < sizeof(_ZR_SETTINGS)) return 0;
  _ZR_SETTINGS* s = static_cast<_ZR_SETTINGS*>(block);
  // The cache holds the last block applied in full, and just the groups that differ from it are
  // sent. It is updated at the very end, so after a failure the next call sends the same changes
  // again.
  const _ZR_SETTINGS* c = reinterpret_cast<const _ZR_SETTINGS*>(SettingsCache());
  if (s->NetPerform != c->NetPerform) {
    // The limit of 65535 keeps the value within its four hex digits.
    const uint32_t v = std::clamp<uint32_t>(s->NetPerform, 100, 65535);
    m_nNetPerfConfigured = v;
    if (!Ok(b, "#%02X89%04X%04X0100", m_nCamAddress, v, v)) return 0;
  }
  // A zero gain blocks the whole group, so the camera keeps its balance. The cap is written back
  // into the caller's block, so the cache later holds the values really sent.
  if (m_nColor && (s->Wb11 != c->Wb11 || s->Wb22 != c->Wb22 || s->Wb33 != c->Wb33) && s->Wb11 && s->Wb22 && s->Wb33) {
    s->Wb11 = std::min<uint32_t>(s->Wb11, 0x3FFC0);
    s->Wb22 = std::min<uint32_t>(s->Wb22, 0x3FFC0);
    s->Wb33 = std::min<uint32_t>(s->Wb33, 0x3FFC0);
    if (!Ok(b, "#%02X12%08X%08X%08X", m_nCamAddress, s->Wb11, s->Wb22, s->Wb33)) return 0;
  }
  const uint32_t st = m_nState;
  // In states 5 and 6 the remaining settings are not sent. The return skips CacheSettings, so they
  // still count as changed on a later call.
  if (st == 5 || st == 6) return 1;
  // The region is given in binned pixels and the camera gets unbinned ones: 640 x 480 with Binning
  // 1 is sent as 1280 x 960.
  const uint32_t w = s->RoiWidth * (s->Binning + 1), h = s->RoiHeight * (s->Binning + 1);
  if (s->RoiWidth != c->RoiWidth || s->RoiHeight != c->RoiHeight || s->Binning != c->Binning) {
    if (!Ok(b, "#%02X90%04X%04X", m_nCamAddress, w & 0xFFFF, h & 0xFFFF)) return 0;
    if (!Ok(b, "#%02X8D00000000%04X%04X%s", m_nCamAddress, w & 0xFFFF, h & 0xFFFF, m_nCameraType == 12 ? "01" : "00"))
      return 0;
  }
  const bool framesChanged = s->Frames != c->Frames || s->PreTrig != c->PreTrig;
  if (framesChanged) {
    const int64_t trig = int64_t(s->Frames) - 1 - int64_t(s->PreTrig);
    if (!Ok(b, "#%02X0E%08X", m_nCamAddress, s->Frames ? s->Frames : 1)) return 0;
    if (!Ok(b, "#%02X04%08X", m_nCamAddress, uint32_t(trig < 0 ? 0 : trig))) return 0;
  }
  // A changed frame count or pre-trigger needs this call even at the same rate, because the rate
  // command also carries the number of post-trigger frames.
  if (framesChanged || s->PeriodSteps != c->PeriodSteps || s->ExposureSteps != c->ExposureSteps) {
    if (!SetFrameRateAndExposure(s)) return 0;
  }
  if (s->RecMode != c->RecMode) {
    bool ok;
    if (s->RecMode > 1) {
      // The reverse of the mapping in ReadFlashMemoryBlocks; modes above 3 are sent as 0. The last
      // two digits give the edge, 02 when bit 2 of AcqFlags is set.
      const uint32_t fn = s->RecMode == 2 ? 3 : s->RecMode == 3 ? 2 : 0;
      ok = Ok(b, "#%02X82%02X%s", m_nCamAddress, fn, (s->AcqFlags & 4u) ? "02" : "01");
    } else if (s->AcqFlags & 1u) {
      ok = Ok(b, (s->AcqFlags & 4u) ? "#%02X820102" : "#%02X820101", m_nCamAddress);
    } else {
      ok = Ok(b, "#%02X820000", m_nCamAddress);
    }
    if (!ok) return 0;
  }
  if (s->RecMode == 2 && s->BrocLen != c->BrocLen && !Ok(b, "#%02X9B%04X", m_nCamAddress, s->BrocLen & 0xFFFF))
    return 0;
  if (s->TrigFlags != c->TrigFlags) {
    // Nanoseconds become microseconds, with a ceiling of 500000: 20000 ns is sent as 20.
    const uint32_t deb = s->TrigInDeb >= 500001000u ? 500000u : s->TrigInDeb / 1000;
    const char* mode = (s->TrigFlags & 1u) ? ((s->TrigFlags & 4u) ? "02" : "01") : "00";
    if (!Ok(b, "#%02X84%s%08X", m_nCamAddress, mode, deb)) return 0;
  }
  if (s->TrigInDel != c->TrigInDel && !Ok(b, "#%02X5D%04X", m_nCamAddress, (s->TrigInDel / 1000000) & 0xFFFF))
    return 0;
  // Reached after every needed command has succeeded, so the cache and the active size match what
  // the camera accepted. The active size is in unbinned pixels.
  CacheSettings(s);
  m_nActiveWidth = w;
  m_nActiveHeight = h;
  m_nDownloadFormat = kUnknown;
  return 1;
}
