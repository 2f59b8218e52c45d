// Opening and closing a camera object, its status and hardware error queries, reset and
// attach, the announcement callback, the per-camera work buffers, and the status and control
// primitives these use.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/mman.h>

#include "CamModels.h"
#include "ImgService.h"
#include "Rates.h"
#include "WPort.h"
#include "WTrace.h"
#include "ZrCamera.h"
#include "ZrDriver.h"
#include "libzros.h"

namespace {

// Port lock waits: status queries give up early and report a busy camera.
constexpr uint32_t kStatusLockMs = 100;
constexpr uint32_t kLockMs = 10000;
constexpr uint32_t kWaitTimedOut = 3;

// Largest work buffer the driver makes for one camera (bytes); a model table that asks for
// more is refused rather than allocated.
constexpr uint64_t kMaxWorkBufferBytes = uint64_t{1} << 31;

// The vendor record as 16-bit words and bytes.
uint16_t VendorWord(const uint8_t* v, unsigned n) {
  uint16_t w = 0;
  if (2u * n + 2u <= 504u) std::memcpy(&w, v + 2u * n, 2);
  return w;
}
uint32_t VendorU32AtByte(const uint8_t* v, unsigned byte) {
  uint32_t w = 0;
  if (byte + 4u <= 504u) std::memcpy(&w, v + byte, 4);
  return w;
}
// The firmware-information block as 32-bit words.
uint32_t FwWord(const uint8_t* f, unsigned n) {
  uint32_t w = 0;
  if (4u * n + 4u <= 128u) std::memcpy(&w, f + 4u * n, 4);
  return w;
}

bool In(uint32_t t, uint32_t lo, uint32_t hi) { return t >= lo && t <= hi; }
bool AnyOf(uint32_t t, std::initializer_list<uint32_t> list) {
  return std::find(list.begin(), list.end(), t) != list.end();
}

// One row of a clock snapping table: a clock read at or above `from` becomes `nominal`.
struct ClockSnap {
  uint32_t from;
  uint32_t nominal;
};

uint32_t Snap(uint32_t clock, std::initializer_list<ClockSnap> rows) {
  for (const ClockSnap& r : rows)
    if (clock >= r.from) return r.nominal;
  return clock;
}

// The nominal sensor clock of a new-design camera whose firmware gives none.
uint32_t NominalClock(uint32_t type, uint32_t sub, uint32_t clock) {
  if (AnyOf(type, {19, 23, 25, 28, 32}) || ((type == 18 || type == 27) && sub >= 3))
    return Snap(clock, {{100000001, 128571428},
                        {89000001, 90000000},
                        {65000001, 88000000},
                        {55000001, 60000000},
                        {47000001, 50000000},
                        {0, 45000000}});
  if (AnyOf(type, {10, 22, 24}))
    return Snap(clock, {{175000001, 185714286},
                        {162000001, 166666666},
                        {135000001, 157142857},
                        {0, 127272727}});
  if (type == 18 || type == 27) return clock <= 65000000 ? 50000000 : 90000000;
  if (type == 9 && (sub == 0 || sub == 3)) return 90000000;
  if (type == 9 && (sub == 1 || sub == 2)) return clock <= 150000000 ? 104000000 : 176470588;
  if (type == 20) return clock <= 100000000 ? 90000000 : 200000000;
  return clock;
}

// The line word (camera file 1292) and sensor configuration word (1084) of a type.
struct LineWords {
  uint32_t line;
  uint16_t config;
};

LineWords DefaultLineWords(uint32_t type, uint32_t sub, bool newDesign, uint32_t option,
                           uint32_t serial, uint32_t word113, bool tagged, uint32_t taggedValue) {
  auto tag = [&](uint32_t otherwise) { return tagged ? taggedValue : otherwise; };
  if (type == 9 && (sub == 0 || sub == 3)) return {newDesign ? 1075u : 1024u, 0};
  if ((type == 18 || type == 27) && sub <= 2) return {newDesign ? 1095u : 1024u, 0};
  if (AnyOf(type, {1, 3, 5, 6, 2, 7}) || In(type, 12, 17)) return {1024, 0};
  if (type == 4) return {1024, static_cast<uint16_t>(serial == 0x5A01AFE4u ? 290 : 306)};
  if (type == 8) return {option ? 1060u : 1024u, 802};
  if (type == 11) return {tag(1077), 802};
  if (type == 21) return {newDesign && word113 <= 30582 ? 1597u : 1382u, 802};
  if (AnyOf(type, {10, 22, 24}) || (type == 9 && (sub == 1 || sub == 2))) return {tag(1126), 0};
  if (AnyOf(type, {19, 23, 25, 28, 32}) || ((type == 18 || type == 27) && sub >= 3))
    return {tag(newDesign ? 1126u : 1024u), 0};
  if (type == 20 || type == 29) return {tag(option ? 1077u : 1024u), 802};
  if (type == 26 || type == 30) return {tag(1117), 802};
  if (type == 31) return {tag(1123), 802};
  return {1024, 0};
}

// Offset of the dark-column correction in register 712 (0: the type writes none).
uint32_t DarkColumnOffset(uint32_t type, uint32_t sub) {
  if (AnyOf(type, {10, 19, 22, 23, 24, 25, 28, 32}) || (type == 9 && (sub == 1 || sub == 2)) ||
      ((type == 18 || type == 27) && sub >= 3))
    return 192;
  if (AnyOf(type, {26, 30, 31})) return 240;
  if (AnyOf(type, {11, 20, 29})) return 255;
  return 0;
}

// Work frame of a model (the largest source frame the readers handle), before calibration
// mode scaling: width, height and pixel count.
struct WorkSize {
  uint64_t width, height, pixels;
};

WorkSize ModelWorkSize(uint32_t type, uint32_t sub, uint32_t cfw, bool newDesign, bool super1024,
                       uint32_t option, uint32_t w, uint32_t h) {
  auto wh = [](uint64_t a, uint64_t b) { return WorkSize{a, b, a * b}; };
  const uint64_t W = w, H = h;
  if (AnyOf(type, {10, 19, 28}))
    return super1024 ? wh((102 * W + 3264) / 100, 102 * H / 100) : wh(W + 40, H + 8);
  if ((type == 11 || type == 20) && option != 0) return {2560, 1928, 4935680};
  if (type == 29) return {3872, 2168, 8394496};
  if ((type == 9 && (sub == 1 || sub == 2)) || ((type == 18 || type == 27) && sub > 2))
    return wh((102 * W + 3264) / 100, (102 * H + 3264) / 100);
  if (In(type, 22, 25) || type == 32) return wh(W + 1024, H + 1024);
  if (((type == 9 && sub == 0) || ((type == 18 || type == 27) && sub <= 2)) && cfw >= 108)
    return {1504, 1128, 1696512};
  if (type == 21 && newDesign) return {1920, 1080, 2073600};
  if (type == 26 || type == 30) return wh((102 * W + 3264) / 100, (102 * H + 816) / 100);
  if (type == 31) return wh((102 * W + 3264) / 100, 102 * H / 100);
  return wh(W, H);
}

// The local calendar year.
uint16_t LocalYear() {
  _OS_SYSTEMTIME t{};
  OS_GetLocalTime(&t);
  return static_cast<uint16_t>(t.wYear);
}

}  // namespace

// ---------------------------------------------------------------------------
// Port lock
// ---------------------------------------------------------------------------

CKvnCamera::PortLock::PortLock(CKvnCamera& camera, uint32_t timeoutMs) : m_Camera(camera) {
  if (!camera.m_pPort) return;
  m_nWait = 1;
  m_bHeld = camera.m_pPort->Lock(timeoutMs, &m_nWait) == 0;
  if (m_bHeld) camera.m_PortLockOwner.store(std::this_thread::get_id());
}

CKvnCamera::PortLock::~PortLock() {
  if (!m_bHeld) return;
  m_Camera.m_PortLockOwner.store(std::thread::id());
  m_Camera.m_pPort->Unlock();
}

bool CKvnCamera::PortLockHeldByCaller() const {
  return m_PortLockOwner.load() == std::this_thread::get_id();
}

// ---------------------------------------------------------------------------
// Open
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::Open(_ZR_ENUMITEMEX* item, CWPort* port) {
  if (!item || !port) return ZR_ERROR_ARGUMENT;
  // 1-2. The port: its log goes where the driver's goes.
  port->EnablePortLog(CWTrace::LogPath(), CWTrace::EnableFlag());
  const uint32_t opened = port->Open(item);
  if (opened == 6) return ZR_ERROR_PORT_OPEN;
  if (opened != 0) return ZR_ERROR_HARDWARE;

  // 3-4. Keep the port; start from zeroed records and the identity of the item.
  m_pPort = port;
  std::memset(m_abVendorInfo, 0, sizeof m_abVendorInfo);
  std::memset(&m_DefaultSettings, 0, sizeof m_DefaultSettings);
  std::memset(&m_CameraFile, 0, sizeof m_CameraFile);
  _CAMERA_FILE& f = m_CameraFile;
  f.OpenYear = LocalYear();
  f.LineWord = 1024;
  std::memcpy(&m_EnumItem, &item->Item, sizeof m_EnumItem);
  m_EnumItem.InUse = 0;
  m_nLinkFwVersion = (uint32_t{item->InterfaceMajor} << 16) + item->InterfaceMinor;

  // 5-6. Vendor record and firmware information; a failed read leaves zeros, which select
  // the type defaults below.
  if (port->GetVendorInfo(m_abVendorInfo) != 0) std::memset(m_abVendorInfo, 0, sizeof m_abVendorInfo);
  const uint8_t* v = m_abVendorInfo;
  const uint32_t option = VendorWord(v, 7);
  f.VendorOption = option;
  const uint32_t lineTag = VendorU32AtByte(v, 444);
  const bool lineTagged = (lineTag >> 16) == 0x5555u;
  std::memset(m_abFwInfo, 0, sizeof m_abFwInfo);
  if (port->ReadFwInfo(m_abFwInfo, sizeof m_abFwInfo) != 0) std::memset(m_abFwInfo, 0, sizeof m_abFwInfo);
  const uint8_t* fw = m_abFwInfo;

  const uint32_t type = Type(), sub = SubModel();
  // 7-8. Line mode and calibration mode.
  uint32_t super1024 = (FwWord(fw, 18) >> 20) & 1u;
  if (g_bDisbSuper1024 && AnyOf(type, {10, 19, 28})) super1024 = 0;
  uint32_t calMode = g_bCalibrationMode ? 1u : 0u;
  if (m_EnumItem.MiscCaps & 0x200u) {
    calMode = 1;
    super1024 = 0;
  }
  f.Super1024 = super1024;
  f.CalibrationMode = calMode;
  m_bSuper1024 = super1024;
  m_bHostCal = calMode;
  // Dark rows: the Kh models read 8 rows of black reference ahead of the image (their resized
  // window keeps 12 rows, 8 sensor rows scaled by 15/10, above the image; their sensor reads up
  // to 1608 rows of 1600); the other models none.
  m_nDarkRows = AnyOf(type, {26, 30}) ? 8 : 0;

  // 9-10. The model's constants.
  const _SENSOR_CONSTANTS k =
      SensorConstants(type, sub, Revision(), option, static_cast<int>(super1024), static_cast<int>(calMode));
  f.SensorWidth = k.Width;
  f.SensorHeight = k.Height;
  f.DacCount = k.DacCount;
  f.DacFullScale = k.DacMax;
  f.SensorClock = k.ClockHz;
  f.ExtraRows = k.ExtraRows;
  f.RowClocks = k.RowClocks;
  f.StepClocks = k.Divider;
  f.MinExposureSteps = k.MinSteps;
  f.MaxExposureSteps = k.MaxSteps;
  f.IntReg0 = k.RegWord[0];
  f.IntReg1 = k.RegWord[1];
  f.IntReg2 = k.RegWord[2];
  f.CfaOffset = k.Cfa;
  m_nCfaPattern = k.Cfa;
  f.SensorPixels = k.Width * k.Height;
  const uint16_t vendorCount = VendorWord(v, 8);
  f.VendorCount = vendorCount ? vendorCount : 4;
  for (unsigned i = 0; i < 40; ++i) f.VendorTable[i] = VendorWord(v, 159 + i);

  // 11. The camera's own gain and offset table, when it has one (kept for this camera).
  uint32_t vendorDacs[80];
  for (unsigned i = 0; i < 80; ++i) vendorDacs[i] = VendorWord(v, 12 + i);
  LoadDacDefaults(vendorDacs);

  // 12. Revision 0 reads as 1 except on type 1.
  if (type != 1 && m_EnumItem.Revision == 0) m_EnumItem.Revision = 1;

  // 13-14. Sensor clock.
  if (const uint32_t w92 = VendorWord(v, 92)) {
    f.SensorClock = w92 * 10000u;
    f.ExtraRows = VendorWord(v, 93);
  }
  if (NewDesign()) {
    const uint32_t w7 = FwWord(fw, 7), w8 = FwWord(fw, 8);
    const uint64_t a = w7 >> 16, m = w8 & 0xFFu, d = (w8 >> 8) & 0xFFu;
    const uint64_t derived = (a && m && d) ? a * m * 1000000u / d : 0;
    if (LinkType() >= ZR_LINK_RAW && w7 != 0)
      f.SensorClock = w7;
    else if (derived != 0 && derived <= 0xFFFFFFFFu)
      f.SensorClock = static_cast<uint32_t>(derived);
    else
      f.SensorClock = NominalClock(type, sub, f.SensorClock);
  }

  // 15-16. Timing words the camera states itself; the shortest exposure.
  if (const uint32_t w94 = VendorWord(v, 94)) f.RowClocks = w94;
  if (const uint32_t w97 = VendorWord(v, 97)) f.StepClocks = w97;
  const uint32_t w98 = VendorWord(v, 98);
  f.MinExposureNs = w98 ? w98 * 100u : 1000u;
  f.MinExposureSteps = std::max(f.MinExposureSteps, NS2StepsOptimal(f.SensorClock, f.StepClocks, f.MinExposureNs));
  if (!IsTextProtocolType(type)) f.MinExposureNs -= 1;
  if (VendorWord(v, 99) || VendorWord(v, 100) || VendorWord(v, 101)) {
    f.IntReg0 = VendorWord(v, 99);
    f.IntReg1 = VendorWord(v, 100);
    f.IntReg2 = VendorWord(v, 101);
  }

  // 17. Words kept for the settings write and the read-out.
  f.VendorByte211 = v[211];
  f.PortParam46 = f.PortParam47 = 0;
  f.VendorWord113 = VendorWord(v, 113);
  f.TnrAvailable = (FwWord(fw, 19) >> 5) & 1u;
  f.FwInfo18Bit19 = (FwWord(fw, 18) >> 19) & 1u;
  f.FwInfo19Bit4 = (FwWord(fw, 19) >> 4) & 1u;
  f.TotRecFrames = 0;
  f.LatestFrameIndex = 0xFFFFFFFFu;
  if (FwWord(fw, 0) == 0 && CfwVersion() > 123 && AnyOf(type, {9, 10, 11, 22, 24})) {
    f.FwInfo19Bit4 = 1;
    if (AnyOf(type, {10, 22, 24}) || (type == 9 && (sub == 1 || sub == 2))) f.FwInfo18Bit19 = 1;
  }

  // 18-19. Line word and sensor configuration by type, then the default block.
  const LineWords words = DefaultLineWords(type, sub, NewDesign(), option, m_EnumItem.SerialNumber,
                                           f.VendorWord113, lineTagged, lineTag & 0xFFFFu);
  f.LineWord = words.line;
  f.SensorConfig = words.config;
  BuildDefaultSettings();
  _ZR_SETTINGS& d = m_DefaultSettings;

  // 20. Registers of the newer cameras of the new design.
  const bool calCaps = (m_EnumItem.MiscCaps & 0x200u) != 0;
  if (IsNewerType(type) && NewDesign() && LinkType() != ZR_LINK_NO_PLUGIN && !calCaps) {
    uint32_t recorded = 0;
    // A read whose answer is lost is asked again; one never answered leaves the flag clear
    // (no recording claimed that the camera did not report).
    bool read = false;
    for (uint32_t i = 0; i < kPortReadTries && !read; ++i)
      read = port->GetPortParameter(ZR_PARAM_PORT_RECORDED_DATA, &recorded) == 0;
    if (read) m_bRecordedData = recorded ? 1 : 0;
    const uint32_t darkOffset = DarkColumnOffset(type, sub);
    if (d.NoiseDkCol && darkOffset)
      port->WriteRegister(712, ((f.LineWord << 16) | 0x80000000u) + darkOffset);
    if ((type == 9 && (sub == 0 || sub == 3)) || ((type == 18 || type == 27) && sub <= 2))
      port->WriteRegister(712, (f.LineWord << 16) | 0x80000000u);
    if (type == 21) {
      port->WriteRegister(712, (f.LineWord << 18) | 0x80000000u);
      uint32_t r1024 = 0;
      if (port->ReadRegister(1024, &r1024) == 0) port->WriteRegister(1024, r1024 | 0x2u);
    }
    if (Cfw2Version() > 140 && CfwVersion() <= 121) port->WriteRegister(728, ColourSensor() ? 19 : 3);
  }
  // 21. Memory clock of types 27-32.
  if (In(type, 27, 32)) {
    uint32_t clock = 0, unused = 0;
    port->ReadInfo(34, &clock, &unused);
    if (clock < 0x100000u) clock *= 1000000u;
    f.MemoryClockCode = clock < 0x11800000u ? (165u << 20) : (390u << 20);
  }
  // 22.
  if (type == 11 && NewDesign()) port->WriteRegister(356, 4);

  // 23. Active settings, the queue and the buffers.
  std::memcpy(Active(), &d, sizeof(_ZR_SETTINGS));
  ZR_ERROR r = StartQueueServer();
  if (r == ZR_ERROR_NONE && !AllocCameraBuffers()) r = ZR_ERROR_HARDWARE;
  if (r != ZR_ERROR_NONE) {
    CWTrace::Trace(CameraId(), 0, "Open: no queue or work buffers (%d)", r);
    StopQueueServer();
    FreeCameraBuffers();
    port->Close();
    m_pPort = nullptr;
    m_nState = ZR_STATE_CLOSED;
    return r;
  }
  std::memcpy(Active(), &d, sizeof(_ZR_SETTINGS));

  // 24-25. Reset; the older types are programmed in full.
  CameraReset();
  OS_ThreadSleep(10);
  if (IsOlderType(type)) {
    m_bFullWrite = 1;
    r = static_cast<ZR_ERROR>(CameraWriteSettings(Active()));
    if (r != ZR_ERROR_NONE) {
      StopQueueServer();
      FreeCameraBuffers();
      port->Close();
      m_pPort = nullptr;
      m_nState = ZR_STATE_CLOSED;
      return r;
    }
  }

  // 26. ADC offsets.
  m_bAdcPending = 1;
  m_bNoADCOffsets = 1;
  const bool adcType = AnyOf(type, {2, 3, 6}) || (type == 9 && (sub == 0 || sub == 3)) ||
                       ((type == 18 || type == 27) && sub <= 2);
  if (CfwVersion() > 20 && adcType && m_apADCOffset[0]) {
    const uint32_t bytes = SensorWidth() * (type == 2 ? 2u : 1u);
    bool any = false;
    for (uint32_t i = 0; i < bytes && !any; ++i) any = m_apADCOffset[0][i] != 0;
    if (any) {
      m_bAdcPending = 0;
      m_bNoADCOffsets = 0;
    } else {
      const uint32_t sets = std::min<uint32_t>(ADCOffsetsNr(type), 16);
      for (uint32_t i = 1; i < sets; ++i)
        if (m_apADCOffset[i]) std::memset(m_apADCOffset[i], 0, bytes);
    }
  }

  // 27. Memory, flash, sensor registers.
  CameraMemorySize(m_nMemorySize);
  if (IsNewerType(type)) {
    uint32_t flash = 0, unused = 0;
    if (port->ReadInfo(22, &flash, &unused) == 0) m_nFlashSize = flash;
    port->ReadWriteSensorRegs(0, m_anSensorRegs, sizeof m_anSensorRegs);
    CorrectSyncFirstWait();
    uint32_t block[512] = {};
    bool present = port->FlashOperation(1, block) == 0 && block[0] != 0;
    if (!present) {
      std::memset(block, 0, sizeof block);
      present = port->FlashOperation(1, block) == 0 && block[0] != 0;
    }
    m_bCalInFlash = present ? 1 : 0;
  }

  // A RAW recording answers with the settings it was made with: they become the active
  // settings, their region kept within the sensor as a refresh keeps it, so that frame reads
  // use the recording's region and depth from the start. The depth stays as stored: it
  // describes the samples in the recording.
  if (LinkType() >= ZR_LINK_RAW) {
    _ZR_SETTINGS stored;
    GetSettingsFromCamera(&stored);
    // The stored depth and format stay with the camera object: frame reads unpack the file by
    // them whatever output depth is asked for later.
    m_nRecPixDepth = stored.PixDepth;
    m_nRecImgFormat = stored.ImgFormat;
    m_bRecFormatKnown = 1;
    BoundSizingFields(&stored);
    ReapplyBinning(&stored);
    ValidateRoi(&stored);
    std::memcpy(Active(), &stored, sizeof stored);
    // The per-mode read-out state a settings write leaves (the dark columns of the recorded
    // mode) is set as the first refresh would set it, so that frames read straight after the
    // open are cut out of their rows as the camera sent them. The stored block stays as it is.
    if (IsNewerType(Type())) {
      _CAMERA_SETTINGS scratch;
      std::memcpy(&scratch, &stored, sizeof scratch);
      CameraWriteSettings(&scratch);
    }
  } else {
    m_bRecFormatKnown = 0;
  }

  // 28. Open.
  m_EnumItem.InUse = 1;
  m_nState = m_bRecordedData ? ZR_STATE_FINISHED : ZR_STATE_IDLE;
  m_bSettingsStale = 1;
  return ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Close, buffers
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::Close() {
  StopQueueServer();
  FreeCameraBuffers();
  m_EnumItem.InUse = 0;
  if (m_pPort) m_pPort->Close();
  m_nState = ZR_STATE_CLOSED;
  return ZR_ERROR_NONE;
}

int CKvnCamera::AllocCameraBuffers() {
  // Calibration buffers first; a model whose buffers cannot be had runs without corrections.
  AllocCalibrationBuffers();
  const WorkSize ws = ModelWorkSize(Type(), SubModel(), CfwVersion(), NewDesign(), Super1024(),
                                    VendorOption(), SensorWidth(), SensorHeight());
  uint64_t pixels = m_bHostCal ? 4 * ws.pixels : ws.pixels;
  pixels = (pixels + 4095) / 4096 * 4096;
  const uint64_t bytes = 6 * pixels;
  if (pixels == 0 || bytes > kMaxWorkBufferBytes) return 0;
  FreeWorkBuffers();
  uint8_t** buffers[3] = {&m_pWorkA, &m_pWorkB, &m_pWorkC};
  for (int k = 0; k < 3; ++k) {
    // Each buffer is a mapping of its own: it starts on a page (a frame read from a file lands
    // at the page offset of its place there, pages as recordings store frames, and a copy whose
    // destination lies a few bytes past its source's page offset runs several times slower),
    // and its pages are zero without being written: a buffer sized for the model's largest
    // frame costs only the pages a read-out touches, not a pass over all of it at every open.
    void* const block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
      FreeCameraBuffers();
      return 0;
    }
    m_apWorkBlock[k] = *buffers[k] = static_cast<uint8_t*>(block);
    m_anWorkBlockBytes[k] = bytes;
  }
  m_nWorkBufferBytes = bytes;
  const uint64_t w = m_bHostCal ? 2 * ws.width : ws.width;
  const uint64_t h = m_bHostCal ? 2 * ws.height : ws.height;
  if (w > 0xFFFFFFFFu || h > 0xFFFFFFFFu ||
      !ImgService().Initialize(CameraId(), static_cast<uint32_t>(w), static_cast<uint32_t>(h), 0)) {
    FreeCameraBuffers();
    return 0;
  }
  return 1;
}

void CKvnCamera::FreeCameraBuffers() {
  auto freeAll = [](auto& array) {
    for (auto& p : array) {
      delete[] p;
      p = nullptr;
    }
  };
  freeAll(m_apNoise);
  freeAll(m_apNoisePlus);
  freeAll(m_apCoeff);
  freeAll(m_apCurBkg);
  freeAll(m_apADCOffset);
  freeAll(m_apMultiCoeff);
  freeAll(m_apMultiRef);
  freeAll(m_apWork);
  delete[] m_pCurPSC;
  m_pCurPSC = nullptr;
  m_pDarkInUse = nullptr;
  m_pPSCInUse = nullptr;
  m_nCurBkgWidth = m_nCurBkgRows = 0;
  FreeWorkBuffers();
}

void CKvnCamera::FreeWorkBuffers() {
  uint8_t** buffers[3] = {&m_pWorkA, &m_pWorkB, &m_pWorkC};
  for (int k = 0; k < 3; ++k) {
    if (m_apWorkBlock[k])
      munmap(m_apWorkBlock[k], m_anWorkBlockBytes[k]);
    else
      delete[] *buffers[k];
    m_apWorkBlock[k] = *buffers[k] = nullptr;
    m_anWorkBlockBytes[k] = 0;
  }
  m_nWorkBufferBytes = 0;
}

// ---------------------------------------------------------------------------
// Status
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::GetStatus(uint32_t* busy, uint32_t* state, uint32_t* errorCode, uint32_t* playback,
                               uint32_t* propBlocks) {
  if (!busy || !state) return ZR_ERROR_ARGUMENT;
  *busy = 0;
  *state = 0;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  PortLock lock(*this, kStatusLockMs);
  if (!lock.Held()) {
    if (lock.WaitStatus() == kWaitTimedOut) {
      *busy = 1;
      return ZR_ERROR_NONE;
    }
    return ZR_ERROR_HARDWARE;
  }

  uint32_t status = 0;
  const ZR_ERROR r = CameraStatus(status);
  if (r != ZR_ERROR_NONE) {
    const uint32_t code = GetHardwareErrorCode();
    if (errorCode) *errorCode = code;
    if (code == 1007 || code == 2008) {
      *state = ZR_STATE_DISCONNECTED;
      m_nState = ZR_STATE_DISCONNECTED;
      return ZR_ERROR_NONE;
    }
    return r;
  }

  *busy = status & 1u;
  const uint32_t type = Type();
  if (IsOlderType(type)) {
    if (m_nState == ZR_STATE_DISCONNECTED) m_nState = ZR_STATE_IDLE;
    *state = m_nState;
    return ZR_ERROR_NONE;
  }

  // The other words are read before any output is written: one that is not read fails the
  // query (10) instead of handing out a value the camera never gave.
  uint32_t code = 0, frame = 0, blocks = 0;
  if (errorCode && (status >> 16) != 8) {
    uint32_t word = 0;
    if (ReadPortWord(ZR_PARAM_PORT_WORD_1064, &word) != ZR_ERROR_NONE) return ZR_ERROR_HARDWARE;
    const uint32_t low = word & 0xFFu;
    code = low == 1 ? 20 : low;
  }
  if (playback) {
    bool playing = false;
    if ((AnyOf(type, {9, 10, 11, 21, 22, 24, 26})) && CfwVersion() >= 136) {
      uint32_t at = 0;
      uint8_t running = 0, second = 0;
      if (m_pPort->PlayBackVideoStatus(&at, &running, &second) == 0 && running) {
        status = second == 0 ? 0x90000u : 0xA0000u;
        frame = at;
        playing = true;
      }
    }
    if (!playing && ReadPortWord(ZR_PARAM_PORT_WORD_1063, &frame) != ZR_ERROR_NONE) return ZR_ERROR_HARDWARE;
  }
  if (propBlocks) {
    if (Active()->PropWrBlk) {
      blocks = Active()->PropWrBlk;
    } else {
      uint32_t first = 0, second = 0;
      bool read = false;
      for (uint32_t i = 0; i < kPortReadTries && !read; ++i) read = m_pPort->ReadInfo(27, &first, &second) == 0;
      if (!read) return ZR_ERROR_HARDWARE;
      blocks = first / 4;
    }
  }
  if (errorCode) *errorCode = code;
  if (playback) *playback = frame;
  if (propBlocks) *propBlocks = blocks;
  uint32_t s = status >> 16;
  if (m_bWatchPending) {
    // A recording this object started runs until its watch has seen the camera hold it: a
    // camera that is free again (finished, or restarted and empty) is reported as the watch
    // last knew it.
    if (s == ZR_STATE_RECORDING || s == ZR_STATE_TRIGGERED || s == ZR_STATE_SAVING) {
      m_nState = s;
    } else {
      s = m_nState;
      if (s != ZR_STATE_RECORDING && s != ZR_STATE_TRIGGERED && s != ZR_STATE_SAVING) s = ZR_STATE_RECORDING;
    }
    *state = s;
    return ZR_ERROR_NONE;
  }
  if (m_bRecordingLost && (s == ZR_STATE_FINISHED || s == ZR_STATE_IDLE)) {
    // The recording the caller started is not in the camera: what it holds, if anything, is
    // another one.
    s = ZR_STATE_IDLE;
  }
  m_nState = s;
  if (s == ZR_STATE_IDLE && m_bRecordedData) s = ZR_STATE_FINISHED;
  *state = s;
  return ZR_ERROR_NONE;
}

uint32_t CKvnCamera::GetHardwareErrorCode() {
  if (!m_pPort) return 0;
  uint32_t code = 0;
  m_pPort->GetErrorCode(&code);
  if (code == 3004) m_pPort->Reset();
  return code;
}

// ---------------------------------------------------------------------------
// Reset, attach
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::Reset() {
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  // A lock is released here only when this thread holds it; another thread's lock stays.
  if (PortLockHeldByCaller()) {
    m_PortLockOwner.store(std::thread::id());
    m_pPort->Unlock();
  }
  ZR_ERROR r = ZR_ERROR_NONE;
  if (m_pPort->Reset() != 0) {
    r = ZR_ERROR_HARDWARE;
  } else {
    OS_ThreadSleep(10);
    r = CameraReset();
    if (r == ZR_ERROR_NONE) {
      if (Type() == 11 && VendorOption()) m_nLastClockSpeed = 100;
      m_bFullWrite = 1;
      r = static_cast<ZR_ERROR>(CameraWriteSettings(Active()));
      m_nIrigPeriodProgrammed = 0;
    }
  }
  m_nState = ZR_STATE_IDLE;
  return r;
}

ZR_ERROR CKvnCamera::Attach() {
  if (!In(Type(), 9, 32)) return ZR_ERROR_NOT_SUPPORTED;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  if (PortLockHeldByCaller()) {
    m_PortLockOwner.store(std::thread::id());
    m_pPort->Unlock();
  }
  if (m_pPort->Attach() != 0) return ZR_ERROR_HARDWARE;
  if (IsTextProtocolType(Type())) return ReadSettingsFromFlash(Active());
  // The camera's settings become the active block: bounded in every field that sizes a frame
  // and in its region, as any block that becomes active.
  GetSettingsFromCamera(Active());
  BoundSizingFields(Active());
  ReapplyBinning(Active());
  ValidateRoi(Active());
  return ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Announcements, trace
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::SetAnnouncementCallback(ZR_ANNOUNCEMENT_CALLBACK callback, void* ctx) {
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  if (m_pPort->SetAnnouncementCallback(callback, ctx) != 0) return ZR_ERROR_HARDWARE;
  m_pfnAnnounce = callback;
  m_pAnnounceUser = ctx;
  return ZR_ERROR_NONE;
}

void CKvnCamera::SendAnnouncement(const char* word, uint32_t ipAddress) {
  if (!m_pfnAnnounce || !word) return;
  char text[64];
  std::snprintf(text, sizeof text, "%s_[%d.%d.%d.%d]", word, static_cast<int>(ipAddress >> 24),
                static_cast<int>((ipAddress >> 16) & 0xFF), static_cast<int>((ipAddress >> 8) & 0xFF),
                static_cast<int>(ipAddress & 0xFF));
  m_pfnAnnounce(m_pAnnounceUser, text);
}

void CKvnCamera::EnableDiagnosticTrace(const char* path, int level) {
  if (m_pPort) m_pPort->EnablePortLog(path, level);
}

// ---------------------------------------------------------------------------
// Status and control primitives
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::CameraStatus(uint32_t& status) {
  status = 0;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  const int which = (Type() == 1 && Revision() < 2) ? 1 : 0;
  // A status whose answer is lost is asked again; a failed read leaves status 0.
  for (uint32_t i = 0; i < kPortReadTries; ++i) {
    uint32_t word = 0;
    if (m_pPort->GetStatus(which, &word) == 0) {
      status = word;
      return ZR_ERROR_NONE;
    }
  }
  return ZR_ERROR_HARDWARE;
}

ZR_ERROR CKvnCamera::CameraReset() {
  if (In(Type(), 9, 32)) return ZR_ERROR_NONE;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  // The older families: reset pulse on the control word. Their timing registers follow with
  // the calibration code of those families, which has no delivered plug-in.
  const int which = (Type() == 1 && Revision() < 2) ? 1 : 0;
  for (uint16_t word : {uint16_t{0xFE01}, uint16_t{0xFE00}}) {
    if (IsOlderType(Type())) CWTrace::TraceRegs(CameraId(), 0, &word, 1);
    if (m_pPort->WriteData(which, &word, sizeof word) != 0) return ZR_ERROR_HARDWARE;
    OS_ThreadSleep(1);
  }
  return ZR_ERROR_NONE;
}

ZR_ERROR CKvnCamera::CameraMemorySize(uint64_t& size) {
  const uint32_t type = Type();
  if (In(type, 6, 32)) {
    PortLock lock(*this, kLockMs);
    if (!lock.Held()) return lock.WaitStatus() == kWaitTimedOut ? ZR_ERROR_BUSY : ZR_ERROR_HARDWARE;
    uint32_t low = 0, high = 0;
    if (m_pPort->ReadInfo(1, &low, &high) != 0) return ZR_ERROR_HARDWARE;
    size = (uint64_t{high} << 32) | low;
    return ZR_ERROR_NONE;
  }
  if (LinkType() > ZR_LINK_GRABBER) {
    size = uint64_t{1} << 32;
    return ZR_ERROR_NONE;
  }
  // The memory probe of the older families on their own links needs their frame readers,
  // which are not delivered: the size stays unknown.
  return ZR_ERROR_NOT_SUPPORTED;
}
