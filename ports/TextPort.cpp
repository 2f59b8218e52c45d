// The shared part of the QF and TW family ports: transport, command helpers, link
// announcements, discovery and the record fields both families fill alike.
#include "TextPort.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "GEEnum.h"
#include "GEUtils.h"
#include "ZrSettings.h"
#include "libzros.h"

namespace {

// Bounds both the scratch array in EnumerateFound and the count handed to GEEnumerate, so the two
// must stay the same value.
constexpr int kMaxFound = 128;

// Goes through memcpy because the record is a plain byte block with no promised alignment; the
// bytes are taken in host order, as Put16 and Put32 write them.
uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Put16(uint8_t* p, size_t off, uint16_t v) { std::memcpy(p + off, &v, 2); }
void Put32(uint8_t* p, size_t off, uint32_t v) { std::memcpy(p + off, &v, 4); }

}  // namespace

CTextPort::CTextPort(const Family& family) : m_Family(family) { std::memset(&m_Border, 0, sizeof m_Border); }

// The length comes from the terminator, not from the transport, so text after an embedded zero
// does not count. buf must be a full kBufferSize buffer, since the scan may run that far.
text::Reply CTextPort::ReplyOf(const char* buf) { return text::Reply(buf, int(strnlen(buf, text::kBufferSize))); }

// ---- Transport ---------------------------------------------------------------------------------

int CTextPort::SendCmdAndGetRsp(char* command, char* reply, int replySize, const char* ip, int timeout, int tries,
                                int force) {
  // Tested before the semaphore is taken, so a refused command returns at once instead of queuing.
  // A nonzero force skips the test and lets a command out while the link still counts as lost.
  if (m_nLinkLost.load() && !force) {
    SetErrorCode(kErrDisconnected);
    return m_Family.linkLostResult;
  }
  if (m_hCmdSem) OS_SemWait(m_hCmdSem, OS_INFINITE);
  // The command is copied: reply may be the same buffer.
  char cmd[text::kBufferSize];
  std::snprintf(cmd, sizeof cmd, "%s", command);
  // On a kept socket a reply that came after its command's time-out would be taken for the
  // answer to this one: whatever waits on the socket is dropped before sending.
  if (m_nCmdSock >= 0) {
    char junk[256];
    // MSG_DONTWAIT ends the loop once the queue is empty. Each recv removes one whole datagram and
    // discards what does not fit, so junk can be smaller than a reply.
    while (recv(m_nCmdSock, junk, sizeof junk, MSG_DONTWAIT) > 0) {
    }
  }
  // Converts the family's units to microseconds: with 10 units per microsecond, 5000000 becomes
  // 500000. A negative time-out stays -1, which Exchange takes as send only.
  const int64_t us = timeout < 0 ? -1 : int64_t(timeout) / m_Family.unitsPerUs;
  int length = 0;
  int result = text::Exchange(m_nCmdSock, cmd, int(std::strlen(cmd)), reply, replySize, &length, ip, ExchangePort(),
                              us, tries, TraceId(), m_Family.quietTimeout);
  // A send-only command has no reply: reading one with length 0 would give status 0 and replace
  // the kOk of a good send. Otherwise a received reply with status 05 makes the result 5, not kOk.
  if (result == text::kOk && timeout >= 0) result = text::ReplyResult(reply, length);
  if (m_hCmdSem) OS_SemRelease(m_hCmdSem);
  return result;
}

int CTextPort::KALock(uint32_t timeoutMs) { return m_hCmdSem ? OS_SemWait(m_hCmdSem, timeoutMs) : 0; }

void CTextPort::KAUnLock() {
  if (m_hCmdSem) OS_SemRelease(m_hCmdSem);
}

// The reply overwrites the command in buf. After a refused or unanswered call buf can still hold
// the command text, so the result must be checked before buf is parsed.
int CTextPort::Cmd(char* buf, int timeout, int force, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  text::FormatCommand(buf, format, ap);
  va_end(ap);
  return SendCmdAndGetRsp(buf, buf, text::kBufferSize, m_szCamIp, timeout, 1, force);
}

// One try without force, so a lost link refuses the command before anything is sent. A reply with
// a failure status also gives false, which lets callers chain Ok and ReplyOf in one condition.
bool CTextPort::Ok(char* buf, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  text::FormatCommand(buf, format, ap);
  va_end(ap);
  return SendCmdAndGetRsp(buf, buf, text::kBufferSize, m_szCamIp, m_Family.cmdTimeout, 1, 0) == text::kOk;
}

// ---- Session state -----------------------------------------------------------------------------

bool CTextPort::CreateCmdSemaphore() {
  m_hCmdSem = OS_SemCreate(1);
  if (!m_hCmdSem) return false;
  m_nTransfer = 0;
  m_nLinkLost = 0;
  return true;
}

void CTextPort::DestroyCmdSemaphore() {
  if (m_hCmdSem) OS_SemDestroy(m_hCmdSem);
  // Cleared so that later lock, unlock and send calls skip the semaphore and a second call does
  // nothing.
  m_hCmdSem = nullptr;
}

// This command carries no address, so it works before m_nCamAddress is known. The commands built
// with "#%02X" depend on the byte stored here. Data digits "0A" give address 10, and a failure
// keeps the old address.
bool CTextPort::Identify(char* b) {
  uint32_t v = 0;
  if (!Ok(b, "54\r\n") || !ReplyOf(b).Hex(7, 2, v)) return false;
  m_nCamAddress = uint8_t(v);
  return true;
}

bool CTextPort::SendClock(char* b) {
  _OS_SYSTEMTIME t{};
  OS_GetLocalTime(&t);
  // The camera gets the year as two digits: 2024 is sent as 24, and a clock set before 2000 as 00.
  const int year = t.wYear < 2000 ? 0 : t.wYear - 2000;
  // The date goes out only after the time was accepted. For address 1, 14:05:09 is sent as
  // "#0108140509".
  return Ok(b, "#%02X08%02d%02d%02d", m_nCamAddress, t.wHour, t.wMinute, t.wSecond) &&
         Ok(b, "#%02X09%02d%02d%02d", m_nCamAddress, t.wMonth, t.wDay, year);
}

void CTextPort::MarkLinkLost() {
  m_nState = kLinkLostState;
  // Set before the callback runs, so an unforced command from a listener is refused at once rather
  // than left to time out.
  m_nLinkLost = 1;
  if (m_pfnAnnounce) {
    char b[text::kBufferSize];
    // Laid out like a reply: status 01 at 3, code A4 at 5, data 11 at 7, then the camera's address
    // text. The buffer lives on this stack, so a listener must copy what it wants to keep.
    std::snprintf(b, sizeof b, "#%02X01A411_[%s]", m_nCamAddress, m_szCamIp);
    m_pfnAnnounce(m_pAnnounceContext, b);
  }
}

// Only the flag is cleared here; m_nState keeps its value, so the caller has to move it on from
// kLinkLostState.
void CTextPort::MarkLinkBack() {
  // The link is back before it is announced: a listener may send a command at once.
  m_nLinkLost = 0;
  if (m_pfnAnnounce) {
    char b[text::kBufferSize];
    std::snprintf(b, sizeof b, "#%02X01A800_[%s]", m_nCamAddress, m_szCamIp);
    m_pfnAnnounce(m_pAnnounceContext, b);
  }
}

// ---- Simple operations -------------------------------------------------------------------------

int CTextPort::Attach() {
  char b[text::kBufferSize];
  return Ok(b, "#%02X0102", m_nCamAddress);
}

int CTextPort::WriteCameraName(const char* name) {
  if (!name) return 0;
  char b[text::kBufferSize];
  // The name is cut so that the command fits its buffer.
  return Ok(b, "#%02X52%02X\"%.1000s\"", m_nCamAddress, m_nCamAddress, name);
}

int CTextPort::GetPortParameter(ZR_PARAM_ID id, uint32_t* value) {
  if (id != 18) return 0;
  char b[text::kBufferSize];
  uint32_t v = 0;
  if (!Ok(b, "#%02X05", m_nCamAddress) || !ReplyOf(b).Hex(9, 8, v)) return 0;
  // Turns a rate into a period by dividing a thousand million by it: digits 02FAF080 are 50000000
  // and give 20. A zero rate gives 0 instead of a division by zero.
  if (value) *value = v ? uint32_t(1000000000u / v) : 0;
  return 1;
}

int CTextPort::ReadSysDataFromFlash(uint32_t which, uint32_t* value) {
  // Only the camera's answer is written; a failed read leaves the value.
  if (which != 0) return 0;
  char b[text::kBufferSize];
  uint32_t v = 0;
  if (!Ok(b, "#%02X4D", m_nCamAddress) || !ReplyOf(b).Hex(7, 8, v)) return 0;
  if (value) *value = v;
  return 1;
}

// The outputs are written only when the lookup succeeds, so callers set their own defaults first,
// as EnumerateFound does with zeros.
void CTextPort::IPAddressToMACAddress(uint32_t address, uint32_t* low, uint32_t* high) {
  uint32_t a = address, h = 0, l = 0;
  if (MACAddressFromIPAddress(a, h, l)) {
    if (low) *low = l;
    if (high) *high = h;
  }
}

// ---- Vendor and discovery records --------------------------------------------------------------

void CTextPort::ClearVendorRecord(uint8_t* r) {
  // None of these offsets overlaps a field of FillVendorRecord, so the two may run in either
  // order. Bytes that neither writes keep the caller's contents.
  for (size_t off : {14, 16, 22, 24, 64, 104, 144, 184, 186, 188, 190, 192, 198, 200, 202, 206, 208}) Put16(r, off, 0);
  // A single byte, because a 16-bit write here would also clear byte 205, which FillVendorRecord
  // sets to 1.
  r[204] = 0;
}

void CTextPort::FillVendorRecord(uint8_t* r, uint32_t serial, uint32_t colour, uint16_t model, uint16_t field196) {
  Put16(r, 0, 504);
  std::memcpy(r + 2, "VINF", 4);
  Put32(r, 8, serial);
  // Colour value 2 is stored as 0. FillEnumRecord later reports SensorType 1 only when this byte
  // is 1.
  r[12] = uint8_t(colour == 2 ? 0 : colour);
  Put16(r, 18, 4);
  Put16(r, 20, model);
  Put16(r, 196, field196);
  r[205] = 1;
}

void CTextPort::FillEnumRecord(_ZR_ENUMITEMEX* item, const uint8_t* vinf) {
  _ZR_ENUMITEM& e = item->Item;
  e.Size = 356;
  e.CameraType = uint16_t(vinf[20] | (vinf[21] << 8));
  e.SensorType = vinf[12] == 1 ? 1 : 0;
  e.SerialNumber = Get32(vinf + 8);
  e.Revision = 4;
  e.FwVersion = 2;
  e.InUse = 0;
  e.LinkType = ZR_LINK_ETHERNET;
  e.Irig = 0;
  // The serial number alone decides: 2999999999 gives 0 and 3000000000 gives 1.
  e.Intensified = e.SerialNumber > 2999999999u ? 1 : 0;
  e.SensorClock = 0;
  e.SubModel = 0;
  e.Edr = 0;
  // The MTU is looked up for the adapter of the discovery record, before its text is read.
  uint32_t mtu = 1500;
  FindAdapterMTU(e.AdIpAddress, &mtu);
  e.AdapterMtu = mtu;
  e.FeatureFlag = e.NewDesign = e.Light = e.Plus = 0;
  e.Gigabit = 1;
  e.UsbPort = 0;
  MACStringToNumber(item->CamMacText, &e.CamMacLow, &e.CamMacHigh);
  MACStringToNumber(item->AdMacText, &e.AdMacLow, &e.AdMacHigh);
  IPStringToNumber(item->AdIpText, &e.AdIpAddress);
  IPStringToNumber(item->AdMaskText, &e.AdNetmask);
}

int CTextPort::EnumerateFound(_ZR_ENUMITEMEX* items, uint32_t* count, uint32_t known, uint32_t adapter) {
  const uint32_t capacity = *count;
  // Keeps the duplicate search below inside the caller's array when known is larger than the
  // capacity.
  if (known > capacity) known = capacity;
  std::vector<_ZR_ENUMITEMEX> found(kMaxFound);
  std::memset(found.data(), 0, found.size() * sizeof(_ZR_ENUMITEMEX));
  uint32_t n = kMaxFound;
  GEEnumerate(found.data(), &n, GE_ENUM_TEXT, m_Family.port, adapter);
  const uint32_t savedTrace = m_nTraceId;
  uint32_t k = known;
  for (uint32_t i = 0; i < n && i < uint32_t(kMaxFound); ++i) {
    const _ZR_ENUMITEMEX& f = found[i];
    bool present = false;
    for (uint32_t j = 0; j < known; ++j)
      if (items[j].Item.CamIpAddress == f.Item.CamIpAddress) present = true;
    if (present) continue;
    // Never past the caller's capacity.
    if (k >= capacity) break;
    _ZR_ENUMITEMEX& r = items[k];
    std::memset(&r, 0, sizeof r);
    // Ids follow the position in the list: with two known items, the first added record gets
    // firstEnumId + 2.
    r.Item.CameraID = m_Family.firstEnumId + k;
    // Trace lines for this camera go out under its new id; the previous trace id is put back after
    // the loop.
    m_nTraceId = r.Item.CameraID;
    r.Item.Size = 356;
    GECopyDiscoveredLink(r, f, m_Family.port);
    PrepareFound(r, f);
    // Cmd and Ok send to the address and IPv4 text held in the port, so both must be set before
    // GetEnumInfo queries the camera. They are not restored: afterwards they name the last camera
    // added.
    m_nCamAddress = f.CamAddress;
    std::snprintf(m_szCamIp, sizeof m_szCamIp, "%.31s", f.CamIpText);
    // The result is not used, so a camera that fails to answer here still stays in the list.
    GetEnumInfo(&r);
    // GetEnumInfo parses the (still empty) camera MAC text; the ARP table gives it.
    uint32_t low = 0, high = 0;
    IPAddressToMACAddress(r.Item.CamIpAddress, &low, &high);
    r.Item.CamMacLow = low;
    r.Item.CamMacHigh = high;
    // high holds the first two bytes and low the last four: 0x0011 and 0x22334455 print as
    // 00-11-22-33-44-55. Without an ARP entry the text is all zeros.
    std::snprintf(r.CamMacText, sizeof r.CamMacText, "%02X-%02X-%02X-%02X-%02X-%02X", (high >> 8) & 0xFF, high & 0xFF,
                  low >> 24, (low >> 16) & 0xFF, (low >> 8) & 0xFF, low & 0xFF);
    ++k;
  }
  *count = k;
  m_nTraceId = savedTrace;
  return 1;
}

// ---- Settings ----------------------------------------------------------------------------------

void CTextPort::StartSettings(_ZR_SETTINGS& s) {
  // Wipes the whole block, so this has to run before any other function fills fields.
  std::memset(&s, 0, sizeof s);
  s.Size = 1024;
}

bool CTextPort::ReadColourFormat(char* b, _ZR_SETTINGS& s) {
  uint32_t v = 0;
  if (!Ok(b, "#%02X48", m_nCamAddress) || !ReplyOf(b).Hex(7, 2, v)) return false;
  // Type 1 gives format 2 at 24 bits per pixel, anything else format 0 at 8 bits. The two fields
  // must change together.
  s.ImgFormat = v == 1 ? 2 : 0;
  s.PixDepth = v == 1 ? 24 : 8;
  return true;
}

void CTextPort::SetProcessingDefaults(_ZR_SETTINGS& s) {
  s.DynamicNr2 = 0, s.DynamicNr = 0, s.GaussFlt = 0, s.Sharpen = 2, s.SharpenThr = 25;
  s.CiMode = 1, s.CiThr = 64, s.GammaWord = 10, s.Brightness = 25, s.Contrast = 10, s.Hue = 180, s.Saturation = 10;
}

void CTextPort::CacheSettings(const _ZR_SETTINGS* s) {
  // Copies the smaller of the two sizes, so neither the settings structure nor the cache is
  // overrun if one of them changes.
  std::memcpy(m_abSettingsCache, s, sizeof(_ZR_SETTINGS) < kSettingsSize ? sizeof(_ZR_SETTINGS) : kSettingsSize);
}

// ---- Frame requests ----------------------------------------------------------------------------

bool CTextPort::ReadRequest(const void* buffer, uint32_t length, FrameRequest& request) {
  // Twelve bytes are the three 32-bit words live, frame and flags, in that order. They are copied
  // out because the buffer may not be aligned.
  if (!buffer || length < 12) return false;
  uint32_t words[3];
  std::memcpy(words, buffer, sizeof words);
  request = {words[0], words[1], words[2]};
  return true;
}

bool CTextPort::CopyBorder(void* out, uint32_t length) const {
  // A longer buffer is accepted, but only the size of the record is written. out must not be null.
  if (length < sizeof(BORDER_DATA)) return false;
  std::memcpy(out, &m_Border, sizeof(BORDER_DATA));
  return true;
}
