// QKVNCamera: identity, cached state, driver information, typed parameters, the session
// operations (open, configure, record, status) and the display texts.
#include "KVNCamera.h"

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Shorter than kLowLightPeriod, so 30 ms of exposure fits in each 33.3 ms frame. It applies until
// SetLowLight has an exposure of its own to remember.
constexpr uint32_t kDefaultLowLightExposure = 30000000;  // ns
constexpr uint32_t kLowLightPeriod = 33333333;           // ns, 30 fps

}  // namespace

// m_item has no initialiser in the class, so it is zeroed here; the identity getters then answer 0
// instead of reading indeterminate memory before Open.
QKVNCamera::QKVNCamera() { std::memset(&m_item, 0, sizeof m_item); }

// Frees the three buffers the object owns. A buffer that was never allocated is still null, which
// delete[] accepts.
QKVNCamera::~QKVNCamera() {
  delete[] m_raw;
  delete[] m_display;
  delete[] m_motionRef;
}

// ---- Virtual operations ----

uint64_t QKVNCamera::GetStartAddress() { return m_recStart; }
// This class keeps no sections, so both Broc variants answer 0 for any section number; a subclass
// that does keep them overrides these.
uint64_t QKVNCamera::GetStartAddressBroc(int) { return 0; }
int QKVNCamera::GetMaxFramesCount() { return int(GetParam(ZR_PARAM_FRAME_CAP)); }
int QKVNCamera::GetFirstFrameIndex() { return int(GetParam(ZR_PARAM_1ST_FRM_IDX)); }
int QKVNCamera::GetFirstFrameIndexBroc(int) { return 0; }
bool QKVNCamera::isMemoryFull() {
  // The subtraction is signed and 64 bits wide, so a frame count above the capacity gives a
  // negative number and still reads as full. With a capacity of 1000 the memory is full from 981
  // frames on (19 left), but not at 980.
  return int64_t(GetParam(ZR_PARAM_FRAME_CAP)) - int64_t(GetParam(ZR_PARAM_FRAMES)) < 20;
}

// Bytes one frame request of the current settings announces (see InitFrameStructure).
size_t QKVNCamera::RequestBytes() {
  int w = 0, h = 0, depth = 0;
  GetImageInfo(&w, &h, &depth);
  // Bytes per pixel by depth: up to 8 bits take 1, up to 16 take 2, up to 24 take 3, and deeper
  // colour takes 6, three samples of 16 bits.
  const size_t per = depth <= 8 ? 1 : depth <= 16 ? 2 : depth <= 24 ? 3 : 6;
  size_t image = size_t(w) * size_t(h) * per;
  // An exposure pair doubles the image and then doubles the total again. At 1920 x 1080 and 12
  // bits one image is 4,147,200 bytes, and the pair announces 16,588,800, which is 8 bytes per
  // pixel and so more than the usual 6.
  const bool pair = GetParam(ZR_PARAM_EXP_MODE) == 3;
  if (pair) image *= 2;
  return (pair ? 2 : 1) * image;
}

// Brings the settings block up to date, then fits the buffers to it. The driver's result is kept
// in r and returned on both paths, after the buffers have been dealt with. A reallocation
// invalidates pointers obtained earlier from RawBuffer and DisplayBuffer.
ZR_ERROR QKVNCamera::Configure() {
  const ZR_ERROR r = ZrRefreshCameraSettings(m_handle, &m_settings);
  m_pending = false;
  const int pixels = int(GetParam(ZR_PARAM_ROIWIDTH) * GetParam(ZR_PARAM_ROIHEIGHT));
  // The raw buffer holds 6 bytes per ROI pixel, and never less than a frame request of the
  // current settings announces (exposure pairs ask for more).
  const size_t rawBytes = std::max(size_t(pixels) * 6, RequestBytes());
  // Buffers are kept while the pixel count is the same and the raw one is large enough. Going back
  // from exposure pairs at the same ROI therefore leaves the larger raw buffer in place, while
  // another pixel count replaces both.
  if (pixels == m_bufferPixels && rawBytes <= m_rawBytes) return r;
  delete[] m_raw;
  delete[] m_display;
  // The trailing parentheses zero the memory, so a fresh buffer shows black. A size of zero still
  // allocates one byte, which keeps the pointer non-null.
  m_raw = new uint8_t[rawBytes ? rawBytes : 1]();
  // Four bytes per pixel, one each for blue, green, red and alpha.
  m_display = new uint8_t[pixels > 0 ? size_t(pixels) * 4 : 1]();
  m_rawBytes = rawBytes;
  m_bufferPixels = pixels;
  return r;
}

// ---- Identity ----

int QKVNCamera::IsHD() const {
  const uint32_t t = m_item.CameraType;
  // These five types are the ones kModels files under the "Strova HD" line. Type 9 belongs to
  // another line and counts as HD only as sub-model 3, which FormatModelString prints with an HD
  // suffix.
  if (t == 22 || t == 23 || t == 24 || t == 25 || t == 32) return 1;
  return (t == 9 && m_item.SubModel == 3) ? 1 : 0;
}

void QKVNCamera::GetControllerFwVersions(int* first, int* second) const {
  if (first) *first = int(m_item.CfwVersion);
  if (second) *second = int(m_item.Cfw2Version);
}

// The caller's buffer must hold as many bytes as the record's Name field. The last byte is always
// overwritten by the terminator, so a name filling the whole field loses its final character.
void QKVNCamera::GetCameraName(char* out) const {
  std::memcpy(out, m_item.Name, sizeof m_item.Name);
  out[sizeof m_item.Name - 1] = '\0';
}

int QKVNCamera::GetExternalRateValue() const {
  // The period is in nanoseconds: 33333333 gives 30 after rounding. Without a measured period the
  // answer is 100, which also avoids dividing by zero.
  if (m_extPeriod <= 0) return 100;
  return int(std::lround(1e9 / m_extPeriod));
}

// ---- Information ----

namespace {
// Queries that need only the first of the driver's two result words go through here. A failed
// query gives 0, which callers cannot tell from a real 0.
uint32_t Info1(QKVNCamera& c, ZR_INFO key) {
  uint32_t v1 = 0, v2 = 0;
  if (c.GetCameraInfo(key, &v1, &v2) != ZR_ERROR_NONE) return 0;
  return v1;
}
}  // namespace

int QKVNCamera::GetSensorPixelDepth() { return int(Info1(*this, ZR_INFO_SNS_PIX_DEPTH)); }
int QKVNCamera::GetLiveBufSize() { return int(Info1(*this, ZR_INFO_LIVE_BUF_SIZE)); }
int QKVNCamera::IsCCCalibrationSupported() { return int(Info1(*this, ZR_INFO_CUR_CAL)); }
int QKVNCamera::IsXDRSupported() { return int(Info1(*this, ZR_INFO_XDR_SUPPORT)); }
int QKVNCamera::IsAsyncHDMIPlaybackSupported() { return int(Info1(*this, ZR_INFO(69))); }

uint64_t QKVNCamera::GetMemorySizeBytes() {
  uint32_t v1 = 0, v2 = 0;
  if (GetCameraInfo(ZR_INFO_MEMORY, &v1, &v2) != ZR_ERROR_NONE) return 0;
  // The size arrives in two halves and must be widened before the shift. A high word of 2 with a
  // low word of 0 means 8 GiB.
  return (uint64_t(v2) << 32) | v1;
}

void QKVNCamera::GetSensorSize(int* w, int* h) {
  // Each dimension is a separate query, so a null pointer skips its query and a failed one stores
  // 0.
  if (w) *w = int(Info1(*this, ZR_INFO_SNS_WIDTH));
  if (h) *h = int(Info1(*this, ZR_INFO_SNS_HEIGHT));
}

// ---- Parameters ----

uint32_t QKVNCamera::GetParam(ZR_PARAM p) {
  uint32_t v = 0;
  // Errors are folded into 0. Code that must tell a failure from a stored 0 calls GetParameter
  // itself, as ReadExtPeriodAndPulseWidth does.
  if (GetParameter(p, &v) != ZR_ERROR_NONE) return 0;
  return v;
}

void QKVNCamera::GetBatteryStatus(int* charge, int* level) {
  // Both outputs stay -1 when the camera has no battery status or the driver reports all ones.
  int c = -1, l = -1;
  if (IsBatteryStatusSupported()) {
    const uint32_t v = GetParam(ZR_PARAM_BATTERY_STATUS);
    if (v != 0xFFFFFFFFu) {
      l = int(v & 0xFF);
      // The charge bits are masked but not shifted down, so callers compare with 0x100, 0x200 and
      // so on. A status of 0x25A gives level 90 and charge 0x200.
      c = int(v & 0xF00);
    }
  }
  if (charge) *charge = c;
  if (level) *level = l;
}

bool QKVNCamera::ReadExtPeriodAndPulseWidth(int& period, int& width) {
  period = 0;
  width = 0;
  uint32_t p = 0;
  if (GetParameter(ZR_PARAM_EXT_PERIOD, &p) != ZR_ERROR_NONE) return false;
  period = int(p);
  uint32_t w = 0;
  // The pulse width is optional: if its read fails, width stays 0 and the method still succeeds.
  // Only a failed period read returns false.
  if (GetParameter(ZR_PARAM_EXT_PULSE_WIDTH, &w) == ZR_ERROR_NONE) width = int(w);
  return true;
}

// The mode goes to the driver as it is, and modes above 4 also switch IRIG on. The cached copy is
// what IsExternalSync and IsIRIGSync test, so changes of mode should come through here.
void QKVNCamera::SetSyncIn(int mode) {
  SetParameter(ZR_PARAM_SYNCIN_CFG, uint32_t(mode));
  SetParameter(ZR_PARAM_IRIG, mode > 4 ? 1u : 0u);
  m_syncIn = mode;
}

void QKVNCamera::SetAutoExposure(int on) {
  m_autoExposure = on;
  SetParameter(ZR_PARAM_AE_ENABLE, uint32_t(on));
}

// The rectangle has no parameter of its own: it is spread over four, with the size written before
// the position.
void QKVNCamera::SetAutoExposureROI(int x, int y, int w, int h) {
  SetParameter(ZR_PARAM_AE_ROIWIDTH, uint32_t(w));
  SetParameter(ZR_PARAM_AE_ROIHEIGHT, uint32_t(h));
  SetParameter(ZR_PARAM_AE_ROIX, uint32_t(x));
  SetParameter(ZR_PARAM_AE_ROIY, uint32_t(y));
}

void QKVNCamera::GetAutoExposureROI(int* x, int* y, int* w, int* h) {
  if (x) *x = int(GetParam(ZR_PARAM_AE_ROIX));
  if (y) *y = int(GetParam(ZR_PARAM_AE_ROIY));
  if (w) *w = int(GetParam(ZR_PARAM_AE_ROIWIDTH));
  if (h) *h = int(GetParam(ZR_PARAM_AE_ROIHEIGHT));
}

void QKVNCamera::SetMotionTriggerROI(int x, int y, int w, int h) {
  SetParameter(ZR_PARAM_MT_ROIWIDTH, uint32_t(w));
  SetParameter(ZR_PARAM_MT_ROIHEIGHT, uint32_t(h));
  SetParameter(ZR_PARAM_MT_ROIX, uint32_t(x));
  SetParameter(ZR_PARAM_MT_ROIY, uint32_t(y));
}

void QKVNCamera::GetMotionTriggerROI(int* x, int* y, int* w, int* h) {
  if (x) *x = int(GetParam(ZR_PARAM_MT_ROIX));
  if (y) *y = int(GetParam(ZR_PARAM_MT_ROIY));
  if (w) *w = int(GetParam(ZR_PARAM_MT_ROIWIDTH));
  if (h) *h = int(GetParam(ZR_PARAM_MT_ROIHEIGHT));
}

// Switching on saves the normal exposure and period; switching off puts them back and keeps the
// exposure then in use for the next time. Use on and off in turn, because each switch on saves
// whatever is set at that moment.
ZR_ERROR QKVNCamera::SetLowLight(int on) {
  m_lowLight = on;
  if (on) {
    m_savedExposure = GetParam(ZR_PARAM_EXPOSURE);
    m_savedPeriod = GetParam(ZR_PARAM_PERIOD);
    if (m_lowLightExposure == 0) m_lowLightExposure = kDefaultLowLightExposure;
    // The period goes first, so the frame time is already 33.3 ms when the long exposure is
    // written.
    SetParameter(ZR_PARAM_PERIOD, kLowLightPeriod);
    return SetParameter(ZR_PARAM_EXPOSURE, m_lowLightExposure);
  }
  // This must be read before the restore below replaces it. If the user moved the low-light
  // exposure from 30 ms to 20 ms, the next switch on starts at 20 ms.
  m_lowLightExposure = GetParam(ZR_PARAM_EXPOSURE);
  ZR_ERROR r = ZR_ERROR_NONE;
  // Zero means nothing was saved, and that value is then left as the camera has it. When both are
  // written, r holds the result of the exposure write.
  if (m_savedPeriod) r = SetParameter(ZR_PARAM_PERIOD, m_savedPeriod);
  if (m_savedExposure) r = SetParameter(ZR_PARAM_EXPOSURE, m_savedExposure);
  // Clearing the saved pair makes a second switch off write neither parameter.
  m_savedPeriod = 0;
  m_savedExposure = 0;
  return r;
}

void QKVNCamera::SetVideoOutput(int v) {
  SetParameter(ZR_PARAM_HDMI_MODE, uint32_t(v));
  m_videoOutput = v > 2;
}

int QKVNCamera::GetVideoOutput() {
  const int v = int(GetParam(ZR_PARAM_HDMI_MODE));
  // Reading also refreshes the cached flag, so IsVideoOutput follows a mode that was loaded with
  // the settings and not set through SetVideoOutput.
  m_videoOutput = v > 2;
  return v;
}

void QKVNCamera::SetHDMIMode(int m) {
  // One mode number is spread over two parameters. Modes 0 and 1 share video mode 0 and differ
  // only in the overlay; from 2 on the video mode is m - 1 with the overlay off, so 3 is stored as
  // video mode 2.
  SetParameter(ZR_PARAM_VIDEO_MODE, m < 2 ? 0u : uint32_t(m - 1));
  SetParameter(ZR_PARAM_HDMI_OVERLAY, m == 1 ? 1u : 0u);
}

int QKVNCamera::GetHDMIMode() {
  const uint32_t v = GetParam(ZR_PARAM_VIDEO_MODE);
  // Undoes the mapping of SetHDMIMode: a stored video mode of 2 gives 3 back. For video mode 0 the
  // overlay flag itself is the answer, 0 or 1.
  if (v > 0) return int(v + 1);
  return int(GetParam(ZR_PARAM_HDMI_OVERLAY));
}

void QKVNCamera::SwitchToMaxBit() {
  const bool t21 = GetModel() == 21;
  if (IsColor()) {
    SetParameter(ZR_PARAM_IMG_FORMAT, 7);
    // Colour depths count three channels: 30 is 3 x 10 bits and 36 is 3 x 12. Type 21 gets 12 bits
    // per sample, the other types 10.
    SetParameter(ZR_PARAM_PIX_DEPTH, t21 ? 36 : 30);
  } else {
    SetParameter(ZR_PARAM_IMG_FORMAT, 1);
    SetParameter(ZR_PARAM_PIX_DEPTH, t21 ? 12 : 10);
  }
}

void QKVNCamera::SwitchTo8Bit() {
  if (IsColor()) {
    SetParameter(ZR_PARAM_IMG_FORMAT, 2);
    SetParameter(ZR_PARAM_PIX_DEPTH, 24);
  } else {
    SetParameter(ZR_PARAM_IMG_FORMAT, 0);
    SetParameter(ZR_PARAM_PIX_DEPTH, 8);
  }
  const uint32_t lut = GetParam(ZR_PARAM_LUT);
  // A table index of 2 or more is written again with the same value once the new depth is in
  // place; 0 and 1 are left alone.
  if (lut >= 2) SetParameter(ZR_PARAM_LUT, lut);
}

void QKVNCamera::SetDatagramSize(int index) {
  // -1 asks for the largest size the adapter's MTU can take. An MTU of 4000 stops at index 1,
  // since 2920 fits and 4360 does not; 9000 reaches index 5, the last. Below 2920 it stays at
  // index 0.
  if (index == -1) {
    static const uint32_t kSizes[6] = {1448, 2920, 4360, 5800, 7240, 8680};
    const uint32_t max = m_item.AdapterMtu;
    index = 0;
    if (max > 2919) {
      while (index < 5 && kSizes[index + 1] <= max) ++index;
    }
  }
  // The parameter takes the index into the size list, not a number of bytes.
  SetParameter(ZR_PARAM_DGR_SIZE, uint32_t(index));
}

ZR_ERROR QKVNCamera::ReadDefaultSettings() {
  uint32_t dnr = 0, dnr2 = 0, gauss = 0, sharpThr = 20;
  // Four noise and sharpening values outlive the reset: they are taken from the camera's present
  // settings before the defaults overwrite the same block. If this read fails, the starting values
  // above are used, zeros and a threshold of 20.
  if (ZrReadCameraSettings(m_handle, &m_settings) == ZR_ERROR_NONE) {
    dnr = GetParam(ZR_PARAM_DYNAMIC_NR);
    dnr2 = GetParam(ZR_PARAM_DYNAMIC_NR2);
    gauss = GetParam(ZR_PARAM_GAUSS_FLT);
    sharpThr = GetParam(ZR_PARAM_SHARPEN_THR);
  }
  const ZR_ERROR r = ZrReadDefaultSettings(m_handle, &m_settings);
  // Marks the block as changed even when the read fails; Configure clears the mark after its
  // refresh.
  m_pending = true;
  if (r != ZR_ERROR_NONE) return r;
  SetParameter(ZR_PARAM_DYNAMIC_NR, dnr);
  SetParameter(ZR_PARAM_DYNAMIC_NR2, dnr2);
  SetParameter(ZR_PARAM_GAUSS_FLT, gauss);
  SetParameter(ZR_PARAM_SHARPEN_THR, sharpThr);
  return ZR_ERROR_NONE;
}

ZR_ERROR QKVNCamera::SetCameraName(const char* name) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(name);
  // The interface carries two 32-bit words, so the text's address travels in halves and the text
  // must stay valid during the call. Widening to 64 bits before the shift keeps it defined where
  // pointers have only 32 bits.
  return SetCameraInfo(ZR_INFO_CAMERA_NAME, uint32_t(p & 0xFFFFFFFFu), uint32_t(uint64_t(p) >> 32));
}

// ---- Session ----

ZR_ERROR QKVNCamera::Open(_ZR_ENUMITEM* record) {
  // The record must not be null. The class name is spelled out because this Open hides the base
  // one.
  const ZR_ERROR r = CZrCamera::Open(record->CameraID);
  m_open = r == ZR_ERROR_NONE ? 1 : 0;
  // The record is copied whole, so the caller may release its own. This happens even when opening
  // failed, leaving the identity getters usable.
  std::memcpy(&m_item, record, sizeof m_item);
  BuildFixedResolutionList();
  // Recording memory begins right behind the live buffer. The cast through uint32_t stops a size
  // of 2 GiB or more, negative as an int, from filling the upper half with ones.
  m_recStart = uint64_t(uint32_t(GetLiveBufSize()));
  m_extPixDepth = -1;
  return r;
}

ZR_ERROR QKVNCamera::Close() {
  // Only the open flag and the driver session end here; the frame buffers stay until the next
  // Configure or the destructor.
  m_open = 0;
  return CZrCamera::Close();
}

ZR_ERROR QKVNCamera::GetStatus(int* busy, int* state, int* playback) {
  uint32_t b = 0, s = 0, p = 0;
  // The playback state is requested only when the caller passes a pointer for it.
  const ZR_ERROR r = GetCameraStatus(&b, &s, nullptr, playback ? &p : nullptr, nullptr);
  if (busy) *busy = int(b);
  if (state) *state = int(s);
  if (playback) *playback = int(p);
  return r;
}

int QKVNCamera::WaitCameraReady(int timeoutMs) {
  // A monotonic clock: the wait ends after timeoutMs whatever the time of day does.
  QElapsedTimer timer;
  timer.start();
  // Polls about once a millisecond and blocks the calling thread meanwhile. A timeout of 0 or less
  // returns 0 without asking for the status.
  while (timer.elapsed() < timeoutMs) {
    QThread::msleep(1);
    int busy = 1, state = 0;
    GetStatus(&busy, &state, nullptr);
    if (busy == 0) return 1;
  }
  return 0;
}

ZR_ERROR QKVNCamera::StartCameraRec(uint64_t address, int frames, int preTrigger, ZR_COMPLETION_CALLBACK callback,
                                    int flags, void* ctx) {
  m_recStarted = 1;
  // The driver takes the address as two 32-bit words: 0x123456780 goes out as low 0x23456780 and
  // high 1.
  return MemoryStartGrab(uint32_t(address & 0xFFFFFFFFu), uint32_t(address >> 32), uint32_t(frames),
                         uint32_t(preTrigger), callback, uint32_t(flags), ctx);
}

void QKVNCamera::StopCameraRec() {
  uint32_t frames = 0;
  // The driver hands back a frame count here, which is not passed on.
  MemoryStopGrab(&frames);
}

ZR_ERROR QKVNCamera::ReadTriggerPosition(int* position, int* time) {
  uint32_t lo = 0, hi = 0, pos = 0, t = 0;
  const ZR_ERROR r = MemoryReadTriggerPosition(&lo, &hi, &pos, &t);
  // The outputs change only on success, so a caller's earlier values survive a failure. The
  // address words lo and hi are read but not returned.
  if (r == ZR_ERROR_NONE) {
    if (position) *position = int(pos);
    if (time) *time = int(t);
  }
  return r;
}

ZR_ERROR QKVNCamera::ReadBrocAddressesAndIndexes(uint64_t* addresses, int* firstIndexes, int count) {
  // The driver fills at most 256 sections; a larger count is cut to what the arrays hold.
  if (count <= 0) return ZR_ERROR_ARGUMENT;
  if (count > 256) count = 256;
  _ZR_BROC_SECTION sections[256];
  std::memset(sections, 0, sizeof sections);
  const ZR_ERROR r = GetBrocParameters(sections, uint32_t(count));
  if (r != ZR_ERROR_NONE) return r;
  for (int i = 0; i < count; ++i) {
    // Both arrays need room for count entries. When the request was cut to 256, entries beyond
    // that are left untouched.
    addresses[i] = (uint64_t(sections[i].StartHigh) << 32) | sections[i].StartLow;
    firstIndexes[i] = int(sections[i].FirstFrame);
  }
  return r;
}

ZR_ERROR QKVNCamera::CCCalibration(int type, ZR_PROGRESS_CALLBACK progress, void* ctx) {
  // Maps the caller's type to the driver's operation code: 0 to 5, 1 to 3 and 2 to 4. The range
  // check below guards the index.
  static const uint32_t kOpcodes[3] = {5, 3, 4};
  if (type < 0 || type > 2) return ZR_ERROR_ARGUMENT;
  return CalibrateNoiseReduction(kOpcodes[type], progress, ctx);
}

// ---- Texts ----

int QKVNCamera::ConvertAnnouncementString(const char* text, int& event, int& ip) {
  // The position in this table is the event number, so the order must not change. All words have
  // eight letters, which is what puts the separator at text[8] below.
  static const char* const kWords[8] = {"DISCONNE", "DETACHED", "RESTORED", "REBOOTED",
                                        "PRE_TRIG", "POSTTRIG", "DISKSAVE", "IDLEMODE"};
  event = 0;
  ip = 0;
  if (!text) return 0;
  int found = -1;
  for (int i = 0; i < 8 && found < 0; ++i)
    if (std::strstr(text, kWords[i])) found = i;
  if (found < 0) return 0;
  event = found;
  // The length test comes first so that text[10] exists. A text without an address still returns
  // 1, with ip left at 0.
  if (std::strlen(text) > 10 && text[8] == '_') {
    // Dotted IPv4 address from text[10], ended by ']' or the end of the text.
    const char* p = text + 10;
    uint32_t value = 0;
    int parts = 0;
    while (parts < 4) {
      char* end = nullptr;
      const long n = std::strtol(p, &end, 10);
      if (end == p || n < 0 || n > 255) break;
      // The first part ends up in the top byte: parts 10, 0, 0 and 5 give 0x0A000005. A first part
      // of 128 or more makes the int negative.
      value = (value << 8) | uint32_t(n);
      ++parts;
      if (parts < 4) {
        if (*end != '.') break;
        p = end + 1;
      }
    }
    if (parts == 4) ip = int(value);
  }
  return 1;
}

void QKVNCamera::FormatSerialNumber(int serial, char* out) {
  const uint32_t s = uint32_t(serial);
  // Ten digits in groups of 2, 4 and 4: 1234567890 becomes "12-3456-7890". The unsigned copy keeps
  // serials above 2^31 correct, and out must hold 16 bytes.
  std::snprintf(out, 16, "%02u-%04u-%04u", s / 100000000u, (s / 10000u) % 10000u, s % 10000u);
}

namespace {

// Display designation table: product-line words and the model words of each family.
const char* const kLineWords[3] = {"Strova", "Strova Pro", "Strova HD"};
// Indexed by type - 12, so the order is fixed.
const char* const kFixedModels[6] = {"Q1", "Q2", "Q3", "T1", "T2", "T3"};  // types 12-17

struct ModelWord {
  uint32_t type;
  int line;            // index into kLineWords
  const char* family;  // family letters
  int number;          // model number
};
const ModelWord kModels[] = {
    {1, 0, "M", 1},   {2, 0, "M", 2},   {3, 0, "M", 3},   {4, 0, "M", 4},   {5, 0, "M", 5},
    {6, 0, "G", 6},   {8, 0, "G", 8},   {9, 1, "K", 1},   {10, 1, "K", 2},  {11, 1, "K", 3},
    {18, 1, "P", 1},  {19, 1, "P", 2},  {20, 1, "P", 3},  {21, 1, "K", 4},  {22, 2, "K", 5},
    {23, 2, "P", 5},  {24, 2, "K", 6},  {25, 2, "P", 6},  {26, 1, "K", 7},  {27, 1, "U", 1},
    {28, 1, "U", 2},  {29, 1, "U", 3},  {30, 1, "U", 4},  {31, 1, "U", 5},  {32, 2, "U", 6},
};

// Returns an entry of the static table, or null for types without a row, such as 7 or the fixed
// models 12 to 17.
const ModelWord* FindModel(uint32_t type) {
  for (const ModelWord& m : kModels)
    if (m.type == type) return &m;
  return nullptr;
}

}  // namespace

int QKVNCamera::FormatModelString(int type, int subModel, int features, char* out, int withLine) {
  // An unlisted type leaves the model empty and the line at 0. out must have room for 128 bytes.
  char model[64] = "";
  int line = 0;
  const uint32_t f = uint32_t(features);
  if (type >= 12 && type <= 17) {
    std::snprintf(model, sizeof model, "%s", kFixedModels[type - 12]);
  } else if (const ModelWord* m = FindModel(uint32_t(type))) {
    line = m->line;
    if (type < 6 || type == 6 || type == 8) {
      std::snprintf(model, sizeof model, "%s%d", m->family, m->number);
    } else if (type == 9 || type == 10 || type == 11 || type == 21 || type == 22 || type == 24 || type == 26) {
      // Type 9 gives its sub-models words of their own: 1 and 2 become "K1-1" and "K1-2", 3
      // becomes "K1 HD", and higher ones "K1 C".
      if (type == 9 && subModel >= 1) {
        if (subModel == 1 || subModel == 2)
          std::snprintf(model, sizeof model, "%s%d-%d", m->family, m->number, subModel);
        else if (subModel == 3)
          std::snprintf(model, sizeof model, "%s%d HD", m->family, m->number);
        else
          std::snprintf(model, sizeof model, "%s%d C", m->family, m->number);
      } else if (subModel >= 1) {
        std::snprintf(model, sizeof model, "%s%d-%d", m->family, m->number, subModel);
      } else {
        std::snprintf(model, sizeof model, "%s%d", m->family, m->number);
      }
    } else if (type == 18 || type == 19 || type == 20 || type == 23 || type == 25) {
      // The first set bit in this order decides the letters, and without any the family letter
      // stays. Type 19 with bits 1 and 2 set and sub-model 0 prints "PX2".
      static const struct { int bit; const char* letters; } kBits[5] = {
          {0, "PL"}, {1, "PX"}, {2, "PM"}, {3, "PS"}, {13, "PE"}};
      const char* fam = m->family;
      for (const auto& b : kBits)
        if (f & (1u << b.bit)) {
          fam = b.letters;
          break;
        }
      if (type == 20 && subModel == 3)
        std::snprintf(model, sizeof model, "%s%d HD", fam, m->number);
      else if (subModel >= 1)
        std::snprintf(model, sizeof model, "%s%d-%d", fam, m->number, subModel);
      else
        std::snprintf(model, sizeof model, "%s%d", fam, m->number);
    } else {  // 27-32
      // Bit 9 takes precedence over bit 11. Type 29 with bit 9 set and sub-model 1 prints "UX3
      // 4K".
      const char* fam = (f & (1u << 9)) ? "UX" : (f & (1u << 11)) ? "UL" : m->family;
      if (type == 29 && subModel >= 1)
        std::snprintf(model, sizeof model, "%s%d 4K", fam, m->number);
      else if (subModel >= 1)
        std::snprintf(model, sizeof model, "%s%d-%d", fam, m->number, subModel);
      else
        std::snprintf(model, sizeof model, "%s%d", fam, m->number);
    }
  }
  if (withLine) return std::snprintf(out, 128, "%s %s", kLineWords[line], model);
  return std::snprintf(out, 128, "%s", model);
}

int QKVNCamera::FormatModelString(char* out, int withLine) const {
  return FormatModelString(int(m_item.CameraType), int(m_item.SubModel), int(m_item.MiscCaps), out, withLine);
}

ZR_ERROR QKVNCamera::SetCameraIPAddress(uint32_t cameraId, int ip, int mask) {
  // The addresses are values carried in pointer arguments, not pointers to data. Going through
  // uint32_t first prevents sign extension on 64-bit systems when the top bit is set.
  return ZrPreConfigCamera(reinterpret_cast<void*>(uintptr_t(cameraId)), ZR_PRE_CAM_IPADDRESS,
                           reinterpret_cast<void*>(uintptr_t(uint32_t(ip))),
                           reinterpret_cast<void*>(uintptr_t(uint32_t(mask))));
}

ZR_ERROR QKVNCamera::SetNetworkAdapterIPAddress(int ip) {
  return ZrPreConfigCamera(nullptr, ZR_PRE_ADAPTER_IPADDRESS, reinterpret_cast<void*>(uintptr_t(uint32_t(ip))),
                           nullptr);
}

void QKVNCamera::GetIRIGString(char* out) const {
  out[0] = '\0';
  // Without the "KVN" tag at the start of the block the result is an empty string.
  if (std::memcmp(m_irig, "KVN", 3) != 0) return;
  // Any character that is not a digit counts as 0, so a damaged field cannot produce a wild
  // number.
  auto digit = [&](int i) { return (m_irig[i] >= '0' && m_irig[i] <= '9') ? m_irig[i] - '0' : 0; };
  const int year = 2000 + digit(8) * 10 + digit(9);
  int day = digit(11) * 100 + digit(12) * 10 + digit(13);
  // The camera sends the day of the year; 0 is taken as January 1.
  if (day == 0) day = 1;
  int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The test by 4 is enough because the year lies between 2000 and 2099, and 2000 is itself a leap
  // year.
  if (year % 4 == 0) lengths[1] = 29;
  // Day digits come from the camera (up to 999): the walk stops at December.
  int month = 0;
  // Takes off whole months until the day fits. Day 60 becomes 29 after January: February 29 in
  // 2024, but March 1 in 2023.
  while (month < 11 && day > lengths[month]) {
    day -= lengths[month];
    ++month;
  }
  char time[17];
  std::memcpy(time, m_irig + 15, 16);
  time[16] = '\0';
  // The indexes count from the start of the block, hence the - 15. The dots fall at 2, 5, 8 and
  // 12, leaving groups of 2, 2, 2, 3 and 3 characters.
  for (int i : {17, 20, 23, 27}) time[i - 15] = '.';
  // month counts from 0 and is printed from 1, in month/day/year order. out must hold 64 bytes.
  std::snprintf(out, 64, "IRIG: %d%c%d%c%d %s", month + 1, '/', day, '/', year, time);
}
