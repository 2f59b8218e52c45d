// Frame readers of camera type 1: CameraReadDataZRa (revision 0-1) and CameraReadDataZRaC
// (revision 2 and later). Both fetch a frame of 10-bit pixels packed 40 to a 50-byte group,
// unpack it in work buffer A, subtract the dark frame and apply the pixel sensitivity, convert
// with ImgConvert16 into work buffer C and finish into dst. Also the pieces the older readers
// share (ZrLegacyRead.h).
//
// The whole read runs under the frame lock and the port lock; a lock not had in time gives 11.
// Every length from the settings is computed in 64 bits and checked against the work buffers
// and against the room at dst before it sizes a read or a copy.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "ImgDenoise.h"
#include "ImgImprove.h"
#include "ImgService.h"
#include "PixelHelpers.h"
#include "Rates.h"
#include "WPort.h"
#include "ZrLegacyRead.h"
#include "libzros.h"

// ---------------------------------------------------------------------------
// Shared pieces
// ---------------------------------------------------------------------------

namespace legacy {

uint32_t OutputPixelBytes(const _CAMERA_SETTINGS& s) {
  if (s.ImgFormat == 3 || s.ImgFormat == 4) return 4;
  if (s.PixDepth <= 8) return 1;
  if (s.PixDepth <= 16) return 2;
  if (s.PixDepth <= 24) return 3;
  if (s.PixDepth == 32) return 4;
  return 6;
}

uint32_t OutputPixelBytes8(const _CAMERA_SETTINGS& s) {
  if (s.ImgFormat == 3 || s.ImgFormat == 4) return 4;
  return s.PixDepth > 16 ? 3 : 1;
}

bool Finished(const CKvnCamera& cam, const _CAMERA_SETTINGS& s) {
  return cam.m_EnumItem.SensorType == 1 ? s.PixDepth >= 17 : s.PixDepth <= 16;
}

uint64_t Room(const CKvnCamera& cam, uint64_t dstBytes) {
  if (dstBytes) return dstBytes;
  return cam.m_nReadDstBytes ? cam.m_nReadDstBytes : ~uint64_t{0};
}

uint64_t ReadOutSteps(const _CAMERA_FILE& file, uint64_t rows) {
  const uint64_t r = std::min<uint64_t>(file.ExtraRows + rows, 0xFFFFFFFFu);
  uint64_t ro = ComputeReadOutSteps(uint32_t(r), file.RowClocks, file.StepClocks);
  if (file.Settings.AcqFlags & ZR_ACQ_TWO_EXP) ro *= 2;
  return ro;
}

bool Overlap(const _CAMERA_FILE& file, uint64_t rows, bool strict) {
  const uint64_t limit = ReadOutSteps(file, rows) + file.Settings.ExposureSteps;
  return strict ? file.Settings.PeriodSteps < limit : file.Settings.PeriodSteps <= limit;
}

void RotateAndFlip(const _CAMERA_SETTINGS& s, uint8_t* dst, uint8_t* work, uint64_t bytes) {
  const int degrees = s.RotAngle < 5 ? g_anRotDeg[s.RotAngle] : 0;
  if (s.RotAngle != 0 && degrees != 0) {
    std::memcpy(work, dst, bytes);
    ImageRotate(int(s.RoiWidth), int(s.RoiHeight), int(s.PixDepth), work, dst, degrees);
  }
  if (s.Flip) {
    const bool swap = s.RotAngle == 1 || s.RotAngle == 3;
    ImageFlip(int(swap ? s.RoiHeight : s.RoiWidth), int(swap ? s.RoiWidth : s.RoiHeight), int(s.PixDepth), dst,
              s.Flip & 1, s.Flip & 2);
  }
}

void Finish8(CKvnCamera& cam, const _CAMERA_SETTINGS& s, uint8_t* dst, const uint32_t wb[9]) {
  const uint64_t len8 = uint64_t{s.RoiWidth} * s.RoiHeight * OutputPixelBytes8(s);
  uint8_t* const B = cam.m_pWorkB;
  uint8_t* const C = cam.m_pWorkC;
  const int w = int(s.RoiWidth), h = int(s.RoiHeight), bits = int(s.PixDepth);
  if (Finished(cam, s)) {
    // Smoothing goes into the destination, or before sharpening into work buffer C.
    const uint8_t* finished = B;
    if (s.GaussFlt) {
      uint8_t* const to = s.Sharpen ? C : dst;
      GaussianFilterInto(B, to, w, h, bits, int(s.GaussFlt));
      finished = to;
    }
    if (s.Sharpen) Sharpen(w, h, bits, int(s.Sharpen), int(s.SharpenThr), finished, dst, 2);
    else if (finished != dst) std::memcpy(dst, B, len8);
    GBCHS(dst, w, h, bits, wb, s.GammaWord, s.KneeWord, int(s.Brightness), int(s.Contrast), int(s.Hue),
          int(s.Saturation));
  } else {
    std::memcpy(dst, B, len8);
  }
  RotateAndFlip(s, dst, B, len8);
}

void ApplyLut(CKvnCamera& cam, const _CAMERA_SETTINGS& s, uint8_t* dst) {
  if (s.Lut && s.ExpMode <= 1) cam.ApplyLookupTable(dst, int(s.RoiWidth), int(s.RoiHeight), int(s.PixDepth));
}

}  // namespace legacy

using namespace legacy;

namespace {

constexpr uint32_t kReadTimeoutMs = 5000;

// ZRa group: four 96-bit little-endian streams of six words; pixel 10j+9 takes its low 6 bits
// from stream bits 90-95 and its high 4 bits from nibble j of word 24.
void UnpackZRaGroup(const uint8_t* in, uint16_t out[40]) {
  auto word = [in](int i) { return uint32_t(in[2 * i]) | (uint32_t(in[2 * i + 1]) << 8); };
  const uint32_t top = word(24);
  for (int j = 0; j < 4; ++j) {
    uint64_t lo = 0;  // stream bits 0-63
    for (int i = 3; i >= 0; --i) lo = (lo << 16) | word(6 * j + i);
    const uint32_t hi = word(6 * j + 4) | (word(6 * j + 5) << 16);  // stream bits 64-95
    for (int p = 0; p < 9; ++p) {
      const int pos = 10 * p;
      uint32_t v;
      if (pos + 10 <= 64) v = uint32_t(lo >> pos);
      else if (pos >= 64) v = hi >> (pos - 64);
      else v = uint32_t(lo >> pos) | (hi << (64 - pos));
      out[10 * j + p] = uint16_t(v & 0x3FF);
    }
    out[10 * j + 9] = uint16_t(((hi >> 26) & 0x3F) | (((top >> (4 * j)) & 0xF) << 6));
  }
}

// ZRaC group: per 12-byte block two 40-bit streams of the even and odd bytes (pixels 0, 2, 4,
// 6 and 1, 3, 5, 7), then the low bytes of pixels 8 and 9; their high 2 bits are in nibble j
// of bytes 48-49.
void UnpackZRaCGroup(const uint8_t* in, uint16_t out[40]) {
  for (int j = 0; j < 4; ++j) {
    const uint8_t* b = in + 12 * j;
    uint64_t even = 0, odd = 0;
    for (int i = 4; i >= 0; --i) {
      even = (even << 8) | b[2 * i];
      odd = (odd << 8) | b[2 * i + 1];
    }
    for (int p = 0; p < 4; ++p) {
      out[10 * j + 2 * p] = uint16_t((even >> (10 * p)) & 0x3FF);
      out[10 * j + 2 * p + 1] = uint16_t((odd >> (10 * p)) & 0x3FF);
    }
    const uint32_t nib = (in[48 + j / 2] >> (4 * (j & 1))) & 0xF;
    out[10 * j + 8] = uint16_t(b[10] | ((nib & 3) << 8));
    out[10 * j + 9] = uint16_t(b[11] | ((nib >> 2) << 8));
  }
}

// Unpacks groups from in to out (16-bit pixels), group by group. The packed data may lie in the
// same buffer behind the output; scratch takes a copy first when the output would reach input
// not yet unpacked.
void UnpackGroups(const uint8_t* in, uint8_t* out, uint8_t* scratch, uint64_t groups, bool zrac) {
  if (groups == 0) return;
  const uint64_t gap = in >= out ? uint64_t(in - out) : 0;
  // Output of group k ends at 80 (k + 1); input of group k + 1 starts at gap + 50 (k + 1).
  if (in < out || 30 * (groups - 1) > gap) {
    std::memcpy(scratch, in, 50 * groups);
    in = scratch;
  }
  uint16_t px[40];
  for (uint64_t g = 0; g < groups; ++g) {
    if (zrac) UnpackZRaCGroup(in + 50 * g, px);
    else UnpackZRaGroup(in + 50 * g, px);
    std::memcpy(out + 80 * g, px, sizeof px);
  }
}

// Reads a packed frame into data and returns the milliseconds its transfer took. A RAW
// recording serves it by address from its slot (the RAW port has no memory stream); a camera
// streams it from its memory after the port's stale bytes are discarded, the counters set
// `counterWrites` times and the stream prepared with `prepare`.
ZR_ERROR ReadPackedZRaFrame(CKvnCamera& cam, uint64_t address, uint8_t* data, uint64_t packed, uint64_t cap,
                            int counterWrites, int prepare, int mode, uint32_t* ms) {
  if (cam.LinkType() >= ZR_LINK_RAW) {
    if (packed > 0xFFFFFFFFu) return ZR_ERROR_BUFFER_SMALL;
    uint32_t received = 0;
    const uint32_t t0 = OS_GetTickCount();
    if (cam.m_pPort->ReadImage(uint32_t(address), uint32_t(address >> 32), 0, data, uint32_t(packed), mode,
                               kReadTimeoutMs, &received) != 0)
      return ZR_ERROR_HARDWARE;
    *ms = uint32_t(OS_GetTickCount() - t0);
    return ZR_ERROR_NONE;
  }
  uint16_t t = 0;
  if (cam.m_pPort->GetBufferTrashSize(&t) != 0) return ZR_ERROR_HARDWARE;
  for (int i = 0; i < counterWrites; ++i) {
    const ZR_ERROR r = cam.CameraSetMemoryCounters(0, int64_t(address), -1, -1);
    if (r != ZR_ERROR_NONE) return r;
  }
  cam.m_pPort->PrepareForRead(prepare, 0);
  const uint32_t stale = (uint32_t(t) + 511) & 0x1FE00u;
  if (stale > cap) return ZR_ERROR_BUFFER_SMALL;
  if (cam.m_pPort->ReadData(cam.m_pWorkA, stale, 0) != 0) return ZR_ERROR_HARDWARE;
  const uint32_t t0 = OS_GetTickCount();
  if (cam.m_pPort->ReadData(data, uint32_t(packed), 0) != 0) return ZR_ERROR_HARDWARE;
  *ms = uint32_t(OS_GetTickCount() - t0);
  return ZR_ERROR_NONE;
}

// The ten-bit finishing chain from the converted image in work buffer C into dst.
void Finish10(CKvnCamera& cam, const _CAMERA_SETTINGS& s, uint8_t* dst, uint64_t n) {
  uint8_t* const B = cam.m_pWorkB;
  uint8_t* const C = cam.m_pWorkC;
  const int w = int(s.RoiWidth), h = int(s.RoiHeight), bits = int(s.PixDepth);
  if (Finished(cam, s)) {
    // Noise reduction writes its whole image into the destination, or before sharpening into
    // work buffer B; sharpening reads the image where it is.
    const uint8_t* finished = C;
    if (s.DynamicNr) {
      uint8_t* const to = s.Sharpen ? B : dst;
      Denoise(C, to, w, h, 2, int(s.DynamicNr), bits);
      finished = to;
    }
    if (s.Sharpen) Sharpen(w, h, bits, int(s.Sharpen), int(s.SharpenThr), finished, dst, 2);
    else if (finished != dst) std::memcpy(dst, C, n);
    uint32_t wb[9];
    cam.MakeWhiteBalanceMatrix(wb);
    GBCHS(dst, w, h, bits, wb, s.GammaWord, s.KneeWord, int(s.Brightness), int(s.Contrast), int(s.Hue),
          int(s.Saturation));
  } else {
    std::memcpy(dst, C, n);
  }
  RotateAndFlip(s, dst, B, n);
}

// Dark and sensitivity frames of one ten-bit correction (16-bit samples, region start).
struct Frames10 {
  const uint16_t* dark = nullptr;
  const uint16_t* psc = nullptr;
  bool sens = false;
};

// Corrects count pixels of img with the frames from their first sample.
void Correct10(uint16_t* img, uint64_t count, const Frames10& f) {
  const bool sens = f.sens && f.psc;
  for (uint64_t i = 0; i < count; ++i)
    img[i] = Subtract10(img[i], f.dark[i], sens ? f.psc[i] : 1024, sens);
}

}  // namespace

// ---------------------------------------------------------------------------
// ZRa: type 1, revision 0 and 1
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::CameraReadDataZRa(_CAMERA_FILE* file, uint64_t address, void* dstv, int exposureIndex,
                                       int live, uint32_t flags, uint64_t dstBytes) {
  if (!file || !dstv) return ZR_ERROR_ARGUMENT;
  std::unique_lock<std::recursive_timed_mutex> frameLock;
  if (const ZR_ERROR e = EnterFrameRead(frameLock)) return e;
  uint8_t* const dst = static_cast<uint8_t*>(dstv);
  const _CAMERA_SETTINGS& s = file->Settings;
  const uint64_t cap = m_nWorkBufferBytes;
  const uint64_t room = Room(*this, dstBytes);
  const bool raw = flags != 0;

  const uint64_t W = file->SensorWidth, N = file->SensorPixels;
  const uint64_t rows = uint64_t{s.RoiHeight} * (s.Binning + 1);
  const uint64_t pixels = rows * W;
  const uint64_t groups = pixels / 40;
  const uint64_t packed = RoundUp(50 * groups, 512);
  // The packed frame ends at byte 2N; the unpacked image (one row more) starts at 0.
  const uint64_t at = 2 * N >= 50 * groups ? 2 * N - 50 * groups : 0;
  const uint64_t n = uint64_t{s.RoiWidth} * s.RoiHeight * OutputPixelBytes(s);
  if (at + packed > cap || (rows + 1) * W * 2 > cap || n > cap) return ZR_ERROR_BUFFER_SMALL;
  if (raw ? packed > room : n > room) return ZR_ERROR_BUFFER_SMALL;

  const uint32_t bayer = CorrectBayerOffset(m_nCfaPattern, 0, s.RoiX, s.RoiY);
  PortLock lock(*this, kPortLockMs);
  if (!lock.Held()) return ZR_ERROR_BUSY;

  uint8_t* const data = m_pWorkA + at;
  uint32_t ms = 0;
  if (const ZR_ERROR r = ReadPackedZRaFrame(*this, address, data, packed, cap, 2, 1, live, &ms)) return r;

  if (raw) {
    m_nDownloadMs += ms;
    m_nDownloadBytes += packed;
    std::memcpy(dst, data, packed);
    m_pPort->StopReading(1, 0);
    return ZR_ERROR_NONE;
  }

  uint16_t* const buf = reinterpret_cast<uint16_t*>(m_pWorkA);
  if (pixels >= 40) UnpackGroups(data, m_pWorkA, m_pWorkB, groups, false);
  uint16_t* const img = buf + W;  // row 0 is not part of the image

  // Dark subtraction and pixel sensitivity from row 1 on, with the frames' region rows.
  const bool curBkg = s.NoiseAuto && m_nCurBkgRows == rows && m_apCurBkg[0] &&
                      uint64_t{m_nCurBkgWidth} * m_nCurBkgRows >= pixels;
  bool sensUsed = false;
  if (exposureIndex != -1 && (s.NoiseRed || curBkg) && pixels != W) {
    const uint64_t count = std::max<uint64_t>(1, (rows - 1) * W);
    const uint64_t region = uint64_t{s.RoiY} * (s.Binning + 1) * W;
    const bool inSensor = region + count <= N;
    Frames10 f;
    if (curBkg) f.dark = reinterpret_cast<const uint16_t*>(m_apCurBkg[0]);
    else if (m_apNoise[0] && inSensor) f.dark = reinterpret_cast<const uint16_t*>(m_apNoise[0]) + region;
    f.sens = s.NoiseSens || s.NoiseApsc;
    const uint16_t* psc = s.NoiseApsc ? m_pCurPSC : m_apCoeff[0];
    if (psc && inSensor) f.psc = psc + region;
    if (f.dark) {
      m_pDarkInUse = reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(f.dark));
      m_pPSCInUse = const_cast<uint16_t*>(f.psc);
      Correct10(img, count, f);
      sensUsed = f.sens && f.psc;
    }
  }

  // The row past the data repeats the last row (colour: the one before, keeping the Bayer
  // phase); the last 20 pixels of every image row are blanked.
  if (rows >= 2) {
    const uint64_t from = ColourSensor() ? rows - 2 : rows - 1;
    std::memcpy(buf + rows * W, buf + from * W, W * 2);
  }
  for (uint64_t r = 0; r < rows; ++r) {
    uint16_t* row = img + r * W;
    const uint64_t b = std::min<uint64_t>(20, W);
    std::fill(row + (W - b), row + W, uint16_t{0});
  }
  if (m_bDotCorrection && sensUsed)
    CorrectImageDots(img, m_pWorkB, int(W), int(rows), m_EnumItem.SensorType != 0 ? 1 : 0, 10);

  // Digital gain.
  if (s.Gain) {
    const uint32_t gain = s.Gain == 1 ? 1448 : s.Gain == 2 ? 2048 : 2896;
    for (uint64_t i = 0; i < rows * W; ++i) {
      const uint32_t v = (uint32_t(img[i]) * gain) >> 10;
      img[i] = uint16_t(v >= 1024 ? 1023 : v);
    }
  }

  ImgService().Convert16(CameraId(), s.ImgFormat, s.CiThr * 256 + s.CiMode, bayer, s.Binning, s.PixDepth,
                         s.PixGain, uint32_t(W), uint32_t(rows), s.RoiX, 0, s.RoiWidth, s.RoiHeight, img,
                         m_pWorkC, 10, 0);
  Finish10(*this, s, dst, n);
  m_pPort->StopReading(1, 0);
  return ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// ZRaC: type 1, revision 2 and later
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::CameraReadDataZRaC(_CAMERA_FILE* file, uint64_t address, void* dstv, int exposureIndex,
                                        int live, int preview, uint32_t flags, uint64_t dstBytes) {
  if (!file || !dstv) return ZR_ERROR_ARGUMENT;
  std::unique_lock<std::recursive_timed_mutex> frameLock;
  if (const ZR_ERROR e = EnterFrameRead(frameLock)) return e;
  uint8_t* const dst = static_cast<uint8_t*>(dstv);
  const _CAMERA_SETTINGS& s = file->Settings;
  const uint64_t cap = m_nWorkBufferBytes;
  const uint64_t room = Room(*this, dstBytes);
  const bool raw = flags != 0;

  const uint64_t W = file->SensorWidth, N = file->SensorPixels;
  const uint64_t rows = uint64_t{s.RoiHeight} * (s.Binning + 1);
  const uint64_t pixels = rows * W;
  const uint64_t groups = pixels / 40;
  const uint64_t packed = RoundUp(50 * groups, 512);
  // The read ends exactly at byte 2N (at 0 for a sensor smaller than the read).
  const uint64_t at = 2 * N >= packed ? 2 * N - packed : 0;
  const uint64_t n = uint64_t{s.RoiWidth} * s.RoiHeight * OutputPixelBytes(s);
  if (at + packed > cap || pixels * 2 > cap || 50 * groups > cap || n > cap) return ZR_ERROR_BUFFER_SMALL;
  if (raw ? packed > room : n > room) return ZR_ERROR_BUFFER_SMALL;

  const uint32_t bayer = CorrectBayerOffset(m_nCfaPattern, 0, s.RoiX, s.RoiY);
  PortLock lock(*this, kPortLockMs);
  if (!lock.Held()) return ZR_ERROR_BUSY;

  uint8_t* const data = m_pWorkA + at;
  uint32_t ms = 0;
  if (const ZR_ERROR r = ReadPackedZRaFrame(*this, address, data, packed, cap, 1, 0, live + preview, &ms)) return r;

  if (raw) {
    m_nDownloadMs += ms;
    m_nDownloadBytes += packed;
    std::memcpy(dst, data, packed);
    m_pPort->StopReading(0, preview);
    return ZR_ERROR_NONE;
  }

  if (CfwVersion() == 18) UnscrambleData(data, uint32_t(50 * groups), 0);
  uint16_t* const img = reinterpret_cast<uint16_t*>(m_pWorkA);
  if (pixels >= 40) UnpackGroups(data, m_pWorkA, m_pWorkB, groups, true);

  const bool curBkg = s.NoiseAuto && m_nCurBkgRows == rows && m_apCurBkg[0] &&
                      uint64_t{m_nCurBkgWidth} * m_nCurBkgRows >= pixels;
  if (exposureIndex != -1 && (s.NoiseRed || curBkg)) {
    const uint64_t region = uint64_t{s.RoiY} * (s.Binning + 1) * W;
    const bool inSensor = region + pixels <= N;
    const bool overlap = !(live == 1 && preview == 0) && Overlap(*file, rows);
    Frames10 f;
    if (curBkg) {
      f.dark = reinterpret_cast<const uint16_t*>(m_apCurBkg[0]);
      if (m_pCurPSC && inSensor) f.psc = m_pCurPSC + region;
      f.sens = s.NoiseApsc != 0;
    } else {
      const int64_t g = s.Gain;
      const uint8_t* d = Slot(m_apNoise, overlap ? 2 * g + 1 : 2 * g);
      const uint16_t* k = Slot(m_apCoeff, overlap ? g + 4 : g);
      if (d && inSensor) f.dark = reinterpret_cast<const uint16_t*>(d) + region;
      if (k && inSensor) f.psc = k + region;
      f.sens = s.NoiseSens != 0;
    }
    if (f.dark) {
      m_pDarkInUse = reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(f.dark));
      m_pPSCInUse = const_cast<uint16_t*>(f.psc);
      Correct10(img, pixels, f);
    }
  }

  ImgService().Convert16(CameraId(), s.ImgFormat, s.CiThr * 256 + s.CiMode, bayer, s.Binning, s.PixDepth,
                         s.PixGain, uint32_t(W), uint32_t(rows), s.RoiX, 0, s.RoiWidth, s.RoiHeight, img,
                         m_pWorkC, 10, 0);
  Finish10(*this, s, dst, n);
  m_pPort->StopReading(0, preview);
  return ZR_ERROR_NONE;
}
