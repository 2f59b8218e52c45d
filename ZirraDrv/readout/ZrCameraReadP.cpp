// Frame reader of the P family of the old design (types 18, 19, 20, 23 and 25): one frame read by
// address through the port, either handed over as the camera sent it (raw mode, for downloads) or
// turned into an image: joining of the camera's 1280-byte blocks, 10-bit unpacking or block
// decompression, the type 19 dark-column levelling, the type 20 edge rows, dark-frame subtraction
// and sensitivity correction from the calibration buffers, row and dot repairs, digital gain, the
// Plus rebuild, denoising, conversion to the output format and the finishing chain.
// New-design cameras of these types are read by the newer families' reader.
//
// One frame read at a time per camera: the frame lock and the port lock are held from the port
// read to the last byte written. Every length that comes from the settings or the caller is
// computed in 64 bits and checked against the work buffers (2 when it does not fit) and against
// the room at the destination (13, nothing written) before it sizes a read or a copy.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <vector>

#include "CorrectRows.h"
#include "Decompress.h"
#include "Geometry.h"
#include "ImgDenoise.h"
#include "ImgImprove.h"
#include "ImgService.h"
#include "ParallelRows.h"
#include "PixelHelpers.h"
#include "ReadPRows.h"
#include "Rates.h"
#include "WPort.h"
#include "ZrCamera.h"
#include "libzros.h"

namespace {

constexpr uint32_t kPortLockMs = 10000;
constexpr uint32_t kPortTimeout = 3;
constexpr uint32_t kBlock = 1280;             // camera block of firmware 73 and later
constexpr uint32_t kPrefetchBit = 1u << 30;   // asks the port to start the next frame early
constexpr uint32_t kIgnoredBit = 1u << 29;    // meaningful to the newer families' reader only
constexpr uint32_t kTop = 1023;               // largest 10-bit sample

uint64_t RoundUp(uint64_t v, uint64_t unit) { return (v + unit - 1) / unit * unit; }

int64_t Clamp10(int64_t v) { return v < 0 ? 0 : (v > kTop ? kTop : v); }

// Bytes per pixel of the caller's output image, as the newer families' finishing sizes it: the
// ARGB formats carry four bytes a pixel, every other format follows the pixel depth.
uint32_t OutputPixelBytes(const _CAMERA_SETTINGS& s) {
  if (s.ImgFormat == 3 || s.ImgFormat == 4) return 4;
  if (s.PixDepth <= 8) return 1;
  if (s.PixDepth <= 16) return 2;
  if (s.PixDepth <= 24) return 3;
  if (s.PixDepth == 32) return 4;
  return 6;
}

// Bytes per pixel the image library writes for an output format; 0 for the ARGB formats, whose
// alpha bytes it leaves as they were.
uint32_t ConvertedPixelBytes(uint32_t format) {
  switch (format) {
    case 0:
    case 5: return 1;
    case 1:
    case 6: return 2;
    case 2: return 3;
    case 7: return 6;
    default: return 0;
  }
}

// 10-bit samples, 5 bytes for 4, least significant bits first.
void Unpack10(const uint8_t* in, uint16_t* out, uint64_t groups) { UnpackTenBit(in, out, groups); }

// Trimmed mean of six samples of one row: the middle four of the sorted six, which sum to all
// six less the smallest and the largest.
int32_t DarkLevel(const uint16_t* row, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
  const uint32_t s[6] = {row[a], row[b], row[c], row[d], row[e], row[f]};
  uint32_t sum = 0, lo = s[0], hi = s[0];
  for (uint32_t v : s) sum += v, lo = std::min(lo, v), hi = std::max(hi, v);
  return int32_t((sum - lo - hi) >> 2);
}

using RegionMap = PRegionMap;

}  // namespace

ZR_ERROR CKvnCamera::CameraReadDataP(_CAMERA_FILE* file, uint64_t address, void* dstv, int exposureIndex, int live,
                                     int preview, uint32_t flags, uint32_t timeoutMs, uint32_t readBytes,
                                     uint64_t dstBytes) {
  if (NewDesign())
    return static_cast<ZR_ERROR>(
        CameraReadDataK(file, address, dstv, exposureIndex, live, preview, flags, timeoutMs, dstBytes));
  if (!file || !dstv) return ZR_ERROR_ARGUMENT;
  std::unique_lock<std::recursive_timed_mutex> frameLock;
  if (const ZR_ERROR e = EnterFrameRead(frameLock)) return e;
  if (dstBytes) m_nReadDstBytes = dstBytes;
  const uint64_t room = m_nReadDstBytes ? m_nReadDstBytes : ~uint64_t{0};
  uint8_t* const dst = static_cast<uint8_t*>(dstv);

  const _CAMERA_SETTINGS& req = file->Settings;
  const _CAMERA_SETTINGS& act = m_CameraFile.Settings;
  const uint32_t t = Type();
  const bool colour = ColourSensor();
  const bool rawLink = LinkType() >= ZR_LINK_RAW;
  const uint64_t cap = m_nWorkBufferBytes;
  const uint32_t p = act.Plus + 1;  // Plus divisor of the active settings
  const uint32_t B = req.Binning + 1;
  const uint32_t W = file->SensorWidth ? file->SensorWidth : SensorWidth();
  const uint64_t N = file->SensorPixels ? file->SensorPixels : uint64_t{W} * SensorHeight();
  const uint32_t dark = m_nDarkCols;
  const uint32_t darkRows = m_nDarkRows;
  const bool wide19 = t == 19 && VendorOption() >= 2;  // whole sensor rows, dark rows ahead
  const uint32_t payload = t == 19 ? 1240 : 1260;

  // Raw mode: any flag but bit 29 (bit 30 is the port's prefetch request, as for the newer
  // families, and goes to the port with the read mode).
  const bool raw = (flags & ~(kIgnoredBit | kPrefetchBit)) != 0;
  const uint32_t mode = uint32_t(live + preview) | (flags & kPrefetchBit);

  // 1-2. Geometry, packed size and read length, all in 64 bits.
  const uint64_t X = wide19 ? W : uint64_t{req.RoiWidth} * B;
  uint64_t rows = uint64_t{req.RoiHeight} * B / p;
  const uint64_t rowW = dark + X;  // samples of one camera row
  uint64_t P = wide19 ? (darkRows / p + rows) * rowW : rowW * rows;
  if (X == 0 || rows == 0 || X > 0xFFFFFFFFu || rows > 0xFFFFFFFFu) return ZR_ERROR_NOT_SUPPORTED;
  if (2 * P > cap || 2 * P > 0xFFFFFFFFu) return ZR_ERROR_NOT_SUPPORTED;
  const uint64_t s = ((10 * P + 7) >> 3) * req.CmpRatio / 100;
  const uint64_t L = CfwVersion() >= 73 ? (s + payload - 1) / payload * kBlock : RoundUp(s, kBlock);
  uint64_t length = L;
  uint32_t third = 0;
  if (rawLink) third = readBytes;
  else if (readBytes) length = readBytes / p;
  if (length == 0 || length > cap || L > cap) return ZR_ERROR_NOT_SUPPORTED;

  // The output image and what the stages after the read need of the work buffers.
  const uint32_t outW = req.RoiWidth;
  const uint32_t outH = (m_bPlusCal && act.Plus) ? req.RoiHeight / 2 : req.RoiHeight;
  const uint64_t n = uint64_t{outW} * outH * OutputPixelBytes(req);
  const bool plusRebuild = act.Plus && !m_bPlusCal;
  const bool dark19 = t == 19 && dark != 0;
  const uint64_t skipRows = dark19 && darkRows ? 8 / p : 0;
  if (raw) {
    if (length > room) return ZR_ERROR_BUFFER_SMALL;
  } else {
    if (n > room) return ZR_ERROR_BUFFER_SMALL;
    if (n > cap) return ZR_ERROR_NOT_SUPPORTED;
    if (2 * X * rows * (plusRebuild ? 2 : 1) > cap) return ZR_ERROR_NOT_SUPPORTED;
    // The dark-column rows are read from a copy of the unpacked data; the left levels and the
    // image may reach 34 samples past the row's own samples.
    if (dark19 && 2 * ((skipRows + rows) * rowW + 34) > cap) return ZR_ERROR_NOT_SUPPORTED;
  }

  PortLock portLock(*this, kPortLockMs);
  if (!portLock.Held()) return ZR_ERROR_BUSY;

  // 3. The read.
  const uint64_t a = address / p;
  uint32_t received = 0;
  const uint32_t t0 = OS_GetTickCount();
  const uint32_t r = m_pPort->ReadImage(uint32_t(a), uint32_t(a >> 32), third, m_pWorkA, uint32_t(length), int(mode),
                                        timeoutMs, &received);
  if (r != 0) return r == kPortTimeout ? ZR_ERROR_TIMEOUT : ZR_ERROR_HARDWARE;
  if (raw) {
    m_nDownloadMs += uint32_t(OS_GetTickCount() - t0);
    m_nDownloadBytes += length;
  }
  const uint64_t arrived = std::min<uint64_t>(received, length);

  // 4. IRIG time text.
  if (m_EnumItem.Irig && req.Irig && length >= 15)
    ExtractIRIGBits(m_pWorkA, m_szIrigText, int(sizeof m_szIrigText), int(SensorRegWord(18)), int(file->SensorClock),
                    20000, m_CameraFile.OpenYear, 0);

  // 5. Frame status word.
  if (arrived >= 20) {
    uint32_t word = 0;
    std::memcpy(&word, m_pWorkA + 16, 4);
    m_nFrameTag = word & 0x03FFFFFFu;
    m_bFrameMarker = (act.MarkerCfg && Cfw2Version() >= 128) ? (word >> 31) : 0;
  } else {
    m_nFrameTag = 0;
    m_bFrameMarker = 0;
  }

  // 6. Raw mode: the bytes as the camera sent them.
  if (raw) {
    std::memcpy(dst, m_pWorkA, length);
    return ZR_ERROR_NONE;
  }

  // 7. Payload joining: the stream is the first `payload` bytes of each block.
  const bool blocked = CfwVersion() > 72;
  const uint64_t blocks = length / kBlock;
  const uint64_t valid = blocked ? blocks * payload : std::min(L, length);

  // Calibration gate inputs. Type 19 frames with dark columns whose levels are kept for the
  // corrections, with nothing else working on the image before them: the corrections read the
  // image samples from the camera rows (step 10). The dot repair runs on type 19 frames (after
  // the shutter-line repair, when there is a line) unless the exposure mode is 2.
  const bool curBkg = req.NoiseAuto && m_nCurBkgRows == rows && m_nCurBkgWidth == X;
  const bool correct = exposureIndex != -1 && (req.NoiseRed || curBkg);
  const bool keep = dark19 && req.NoiseDkCol && (req.NoiseRed || curBkg);
  const bool fromCameraRows = keep && correct && m_nRawOffset == 0;
  const bool dots19 = t == 19 && m_bDotCorrection && req.ExpMode != 2;

  // 8. Samples in m_pWorkB, the image's buffer. Where the corrections read the camera rows,
  // these lie in m_pWorkB and the corrections write the image to m_pWorkC when the dot repair
  // follows (it then writes the image from there back into m_pWorkB); else the camera rows lie
  // in m_pWorkC and the corrections write m_pWorkB. A payload holds whole 5-byte groups, so a
  // frame that is not compressed is unpacked block by block, which joins the payloads on the
  // way; a compressed one is joined in place first (each block moves down).
  uint16_t* const img = reinterpret_cast<uint16_t*>(m_pWorkB);
  uint16_t* const work = reinterpret_cast<uint16_t*>(m_pWorkC);
  const bool repairFromWork = fromCameraRows && dots19;
  uint16_t* const samples = fromCameraRows && !repairFromWork ? work : img;
  uint16_t* const corrected = repairFromWork ? work : img;  // the corrections' image
  const uint64_t groups = std::min(valid / 5, cap / 8);
  if (req.CmpRatio < 100) {
    if (blocked)
      for (uint64_t b = 1; b < blocks; ++b) std::memmove(m_pWorkA + b * payload, m_pWorkA + b * kBlock, payload);
    ZrDecompressStats stats{};
    DecompressFrame(samples, uint32_t(2 * P), m_pWorkA, uint32_t(valid), uint32_t(rowW), &stats, 1, t == 19 ? 2 : 1);
  } else if (blocked) {
    const uint64_t perBlock = payload / 5;
    ParallelRows(uint32_t(blocks), 64, [&](uint32_t b0, uint32_t b1) {
      for (uint64_t b = b0; b < b1 && b * perBlock < groups; ++b)
        UnpackTenBit(m_pWorkA + b * kBlock, samples + 4 * b * perBlock, std::min(perBlock, groups - b * perBlock));
    });
  } else {
    Unpack10(m_pWorkA, samples, groups);
  }

  // 9. Read-out time and the colour-filter phase.
  const bool twoExp = (req.AcqFlags & ZR_ACQ_TWO_EXP) != 0;
  uint32_t ro = ComputeReadOutSteps(file->ExtraRows + uint32_t(t == 19 ? rows / 2 : rows), file->RowClocks,
                                    file->StepClocks);
  if (twoExp) ro *= 2;
  const uint32_t bayer = CorrectBayerOffset(m_nCfaPattern, act.Plus, req.RoiX, req.RoiY);

  // 10. Type 19 dark columns: levelling against the dark reference columns of each row. Where
  // the corrections read the image samples from the camera rows, only the levels are taken
  // here, and the edge samples are repeated in the camera rows once every row's levels are
  // taken. Else the rows are worked in place: image row y is written below camera row y, over
  // camera rows that are already done, so each row's levels are taken before its image
  // samples move.
  int line = 0;
  std::vector<int32_t> levelL, levelR;  // per-row levels kept for the subtraction
  int32_t pedestal = 0;
  uint16_t* const srcRows = samples + skipRows * rowW;
  if (dark19) {
    const uint64_t rowBytes = rowW * 2;
    if (darkRows) {
      if (act.Plus && rows >= 4) {
        std::memcpy(srcRows + (rows - 2) * rowW, srcRows + (rows - 4) * rowW, rowBytes);
        std::memcpy(srcRows + (rows - 1) * rowW, srcRows + (rows - 3) * rowW, rowBytes);
      }
    } else if (rows >= 4) {
      std::memcpy(srcRows, srcRows + 2 * rowW, 2 * rowBytes);
    }
    ComputePbShutterLinePosition(srcRows, uint32_t(rowW), uint32_t(rows), line);
    if (keep) {
      levelL.resize(rows);
      levelR.resize(rows);
      pedestal = 256;
    }
    const uint32_t from = VendorOption() < 2 ? 2 : 34;
    for (uint64_t y = 0; y < rows; ++y) {
      const uint16_t* row = srcRows + y * rowW;
      uint16_t* out = img + y * X;
      const int32_t Lv = DarkLevel(row, 12, 13, 14, 15, 32, 33);
      const uint64_t e = rowW >= 6 ? rowW - 6 : 0;
      const int32_t Rv = DarkLevel(row, uint32_t(e), uint32_t(e + 1), uint32_t(e + 2), uint32_t(e + 3),
                                   uint32_t(e + 4), uint32_t(e + 5));
      if (!req.NoiseDkCol) {
        std::memmove(out, row + from, X * 2);
      } else if (keep) {
        levelL[y] = Lv, levelR[y] = Rv;
        if (!fromCameraRows) std::memmove(out, row + 34, X * 2);
      } else {
        LevelPRow(row + 34, out, uint32_t(X), Lv, Rv);
      }
      if (X >= 3 && !fromCameraRows) {
        out[0] = out[2];
        out[X - 1] = out[X - 3];
      }
    }
    if (fromCameraRows && X >= 3)
      for (uint64_t y = 0; y < rows; ++y) {
        uint16_t* const row = srcRows + y * rowW + 34;
        row[0] = row[2];
        row[X - 1] = row[X - 3];
      }
    P = X * rows;
  } else if (dark != 0) {
    // The other types' dark columns (32 ahead of every row on the Ke and Kf models) take no
    // part in the image: every stage after this one works on rows of the image alone, so the
    // rows move down over the dark columns, each to a place before its own.
    for (uint64_t y = 0; y < rows; ++y) std::memmove(img + y * X, img + y * rowW + dark, X * 2);
    P = X * rows;
  }

  // 11. Type 20 edge rows and row repair.
  if (t == 20) {
    if (rows >= 3) {
      std::memcpy(img, img + 2 * X, X * 2);
      std::memcpy(img + (rows - 1) * X, img + (rows - 3) * X, X * 2);
    }
    if (m_bDotCorrection) CameraRemoveKPcRow(img, uint32_t(X), uint32_t(rows), colour ? 1 : 0);
  }

  // 12. Global offset.
  if (m_nRawOffset) OffsetSamples(img, 0, P, m_nRawOffset, kTop);

  // 13. Dark-frame subtraction, sensitivity correction and repairs. Type 19 digital gain of
  // gain step 1 is applied by the last of them that works each sample (step 14 otherwise).
  const bool gainOne = t == 19 && req.Gain == 1;
  bool gainDone = false;
  if (correct) {
    uint32_t period = 0, exposure = 0;
    CameraGetRealPeriodAndExposure(period, exposure);
    uint64_t nIdx = 0, cIdx = 0;
    uint32_t z = 0;
    if (!rawLink) {
      if (t == 18) {
        const uint64_t o = uint64_t{ro} + exposure >= period ? 1 : 0;
        nIdx = 2ull * req.Gain + o + (exposureIndex == 1 ? 8 : 0);
        cIdx = exposureIndex == 1 ? 1 : o;
      } else if (t == 19) {
        z = PbZoneIndex(period, ro, NewDesign() ? 1 : 0);
        nIdx = z;
      } else if (t == 20) {
        const uint64_t o = ((twoExp ? 4000ull : 2000ull) + ro >= period || exposureIndex == 1) ? 1 : 0;
        nIdx = cIdx = 2ull * req.Gain + o;
      }
    }
    const uint32_t Xi = uint32_t(X), rowsi = uint32_t(rows);
    // Full-sensor frames: region offset, the rows the Plus read-out skipped.
    RegionMap full;
    full.offset = uint64_t{B} * req.RoiY * W + (wide19 ? 0 : uint64_t{B} * req.RoiX);
    full.pitch = W;
    if (act.Plus) full.skip = (colour || t == 19) ? 2 : 1;
    RegionMap contiguous;  // current-conditions frames: exactly the rows read
    contiguous.pitch = X;

    // Dark frame.
    const uint16_t* darkFrame = nullptr;
    RegionMap darkMap;
    uint64_t darkSamples = 0;
    if (curBkg) {
      if (exposureIndex >= 0 && exposureIndex < int(std::size(m_apCurBkg)))
        darkFrame = reinterpret_cast<const uint16_t*>(m_apCurBkg[exposureIndex]);
      darkMap = contiguous;
      darkSamples = X * rows;
    } else if (act.Plus && m_apNoisePlus[0]) {
      if (nIdx < std::size(m_apNoisePlus)) darkFrame = reinterpret_cast<const uint16_t*>(m_apNoisePlus[nIdx]);
      darkMap.offset = uint64_t{B} * req.RoiY * W / 2 + uint64_t{B} * req.RoiX;
      darkMap.pitch = W;
      darkSamples = N / 2;
    } else {
      if (nIdx < std::size(m_apNoise)) darkFrame = reinterpret_cast<const uint16_t*>(m_apNoise[nIdx]);
      darkMap = full;
      darkSamples = N;
    }
    if (darkFrame && !darkMap.Fits(Xi, rowsi, darkSamples)) darkFrame = nullptr;
    m_pDarkInUse = reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(darkFrame));

    // Sensitivity frame and switch.
    const uint16_t* coef = nullptr;
    RegionMap coefMap;
    uint64_t coefSamples = 0;
    bool sens = false;
    if (req.NoiseApsc) {
      coef = m_pCurPSC;
      coefMap = contiguous;
      coefSamples = N;
      sens = true;
    } else {
      if (cIdx < std::size(m_apCoeff)) coef = m_apCoeff[cIdx];
      coefMap = full;
      coefSamples = N;
      sens = req.NoiseSens != 0;
    }
    if (coef && !coefMap.Fits(Xi, rowsi, coefSamples)) coef = nullptr;
    m_pPSCInUse = const_cast<uint16_t*>(coef);

    // Multi-point sensitivity curve of zone z.
    const uint16_t *refA = nullptr, *refB = nullptr;
    const float *c0 = nullptr, *c1 = nullptr, *c2 = nullptr;
    if (m_bMultiPSC && m_apMultiRef[0] && req.NoiseSens && 3 * z + 2 < std::size(m_apMultiCoeff) &&
        2 * z + 1 < std::size(m_apMultiRef) && full.Fits(Xi, rowsi, N)) {
      refA = m_apMultiRef[2 * z], refB = m_apMultiRef[2 * z + 1];
      c0 = m_apMultiCoeff[3 * z], c1 = m_apMultiCoeff[3 * z + 1], c2 = m_apMultiCoeff[3 * z + 2];
      if (!refA || !refB || !c0 || !c1 || !c2) refA = refB = nullptr;
    }
    const bool multi = refA != nullptr;
    m_nPSCZone = z;
    const bool lineRepair = t == 19 && m_bDotCorrection && line;
    PCorrectPlan plan;
    plan.img = corrected, plan.width = Xi, plan.rows = rowsi;
    if (fromCameraRows) plan.src = srcRows, plan.srcPitch = rowW, plan.srcColumn = 34;
    if (gainOne && !dots19 && !lineRepair) plan.scale = 1474, gainDone = true;
    plan.dark = darkFrame, plan.darkMap = darkMap;
    plan.darkColumns = req.NoiseDkCol != 0;
    if (!levelL.empty()) plan.levelL = levelL.data(), plan.levelR = levelR.data();
    plan.pedestal = pedestal;
    plan.coef = coef, plan.coefMap = coefMap, plan.sens = sens;
    if (multi) {
      plan.refA = refA, plan.refB = refB, plan.c0 = c0, plan.c1 = c1, plan.c2 = c2;
      plan.full = full, plan.colour = colour, plan.bayer = bayer;
    }
    // Every sample depends only on itself and the maps: bands of rows on the read-out threads.
    // Where one band takes the whole frame and nothing comes between the corrections and the
    // dot repair (no shutter line), the repair follows the corrections' blocks of rows: a row
    // is repaired once the rows below it that it reads are corrected, while they are still in
    // cache. In place, the uncorrected rows it reads are kept in a few rows of its own.
    const bool dotsInto = m_bDotCorrection && t == 19 && line == 0 && repairFromWork;
    const bool dotsInPlace =
        m_bDotCorrection && m_pWorkC && !repairFromWork && (t == 19 ? line == 0 && dots19 && !gainOne : sens);
    DotsInOrder16 dots(dotsInPlace ? img : nullptr, int(Xi), int(rowsi), colour ? 1 : 0);
    bool dotsDone = false;
    ParallelRows(rowsi, 16, [&](uint32_t y0, uint32_t y1) {
      if ((!dotsInto && !dotsInPlace) || y0 != 0 || y1 != rowsi) return CorrectPRows(plan, y0, y1);
      static constexpr uint32_t kBlockRows = 16;
      const uint32_t d = colour ? 2 : 1;
      uint32_t repaired = 0;  // image rows the repair from the work buffer has written
      for (uint32_t y = 0; y < rowsi; y += kBlockRows) {
        const uint32_t e = std::min(rowsi, y + kBlockRows);
        CorrectPRows(plan, y, e);
        if (dotsInPlace) {
          dots.Ready(e);
        } else {
          const uint32_t upto = e == rowsi ? rowsi : e - std::min(e, d);
          CorrectImageDotsIntoRows(work, img, int(Xi), int(rowsi), colour ? 1 : 0, gainOne ? 1474 : 0, kTop, repaired,
                                   upto);
          repaired = std::max(repaired, upto);
        }
      }
      dotsDone = dotsInPlace ? dots.Done() : true;
    });

    if (m_bDotCorrection) {
      if (t == 19) {
        if (line) RemovePbShutterLine(corrected, Xi, rowsi, line);
        if (repairFromWork) {
          if (!dotsDone) CorrectImageDotsInto(work, img, int(Xi), int(rowsi), colour ? 1 : 0, gainOne ? 1474 : 0, kTop);
          gainDone = gainOne;
        } else if (dots19 && gainOne) {
          CorrectImageDotsScaled(img, work, int(Xi), int(rowsi), colour ? 1 : 0, 1474, kTop);
          gainDone = true;
        } else if (dots19 && !dotsDone) {
          CorrectImageDots(img, m_pWorkC, int(Xi), int(rowsi), colour ? 1 : 0, 10);
        }
      } else if (sens && !dotsDone) {
        CorrectImageDots(img, m_pWorkC, int(Xi), int(rowsi), colour ? 1 : 0, 10);
      }
    }
  }

  // 14. Type 19 digital gain.
  if (gainOne && !gainDone) {
    ParallelRows(uint32_t(rows), 16, [&](uint32_t y0, uint32_t y1) { ScaleSamples(img, y0 * X, y1 * X, 1474, kTop); });
  } else if (t == 19 && req.Gain >= 2) {
    using namespace std::chrono;
    m_nRandomState = uint32_t(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) | 1u;
    if (m_pfnRandom) {
      for (uint64_t i = 0; i < X * rows; ++i) img[i] = uint16_t(Clamp10(2 * int64_t(img[i]) - (ReadoutRandom() & 1u)));
    } else {
      // One random bit per sample in order: each band of rows starts from the generator's
      // state at its first sample, so the frame gets the bits of the serial draw.
      const uint32_t state0 = m_nRandomState;
      ParallelRows(uint32_t(rows), 16, [&](uint32_t y0, uint32_t y1) {
        uint32_t x = XorShift32Jump(state0, y0 * X);
        DoubleWithRandomBit(img, y0 * X, y1 * X, kTop, &x);
      });
      m_nRandomState = XorShift32Jump(state0, X * rows);
    }
  }

  // 15. Plus rebuild of the full-height picture.
  if (plusRebuild) {
    if (m_bPlusDuplicate)
      std::memcpy(img + X * rows, img, X * rows * 2);
    else
      BuildPlusImage(m_pWorkB, m_pWorkC, m_pWorkA, int(X), int(2 * rows), 10, colour ? 1 : 0, t == 19 ? 1 : 0);
    rows *= 2;
  }

  // 16. Denoising of the raw frame.
  if (req.DynamicNr) {
    std::memcpy(m_pWorkC, m_pWorkB, X * rows * 2);
    BayerDenoise(m_pWorkC, m_pWorkB, int(X), int(rows), int(req.DynamicNr), 10, colour ? 1 : 0);
  }

  // 17-18. Conversion, straight into the caller's image when nothing works between the two and
  // the library writes exactly the n bytes of the image; else into m_pWorkC.
  const bool improve = colour ? req.PixDepth >= 17 : req.PixDepth <= 16;
  const bool filters = improve && (req.GaussFlt || req.Sharpen);
  uint8_t* const converted = !filters && ConvertedPixelBytes(req.ImgFormat) == OutputPixelBytes(req) ? dst : m_pWorkC;
  uint32_t lutMode = 0;
  if (req.ExpMode != 2 && req.ExpMode != 3) lutMode = req.Lut == 0 ? req.PixGain : req.Lut == 1 ? 10 : req.Lut + 1;
  const uint32_t algo = req.CiThr * 256 + req.CiMode;
  const uint32_t x0 = wide19 ? req.RoiX : 0;
  if (!ImgService().Convert16(CameraId(), req.ImgFormat, algo, bayer, req.Binning, req.PixDepth, lutMode, uint32_t(X),
                              uint32_t(rows), x0, 0, outW, outH, img, converted, 10, 0))
    return ZR_ERROR_NOT_SUPPORTED;

  // 19-20. Finishing, rotation and flip.
  if (filters) {
    if (req.GaussFlt) {
      std::memcpy(m_pWorkB, m_pWorkC, n);
      GaussianFilter(m_pWorkB, m_pWorkC, int(outW), int(outH), int(req.PixDepth), int(req.GaussFlt));
    }
    if (req.Sharpen)
      Sharpen(int(outW), int(outH), int(req.PixDepth), int(req.Sharpen), int(req.SharpenThr), m_pWorkC, dst, 2);
    else
      std::memcpy(dst, m_pWorkC, n);
  } else if (converted != dst) {
    std::memcpy(dst, m_pWorkC, n);
  }
  if (improve) {
    uint32_t wb[9];
    MakeWhiteBalanceMatrix(wb);
    GBCHS(dst, int(outW), int(outH), int(req.PixDepth), wb, req.GammaWord, req.KneeWord, int(req.Brightness),
          int(req.Contrast), int(req.Hue), int(req.Saturation));
  }
  const int degrees = req.RotAngle < std::size(g_anRotDeg) ? g_anRotDeg[req.RotAngle] : 0;
  if (req.RotAngle && degrees) {
    std::memcpy(m_pWorkC, dst, n);
    ImageRotate(int(outW), int(outH), int(req.PixDepth), m_pWorkC, dst, degrees);
  }
  if (req.Flip) {
    const bool swap = req.RotAngle == 1 || req.RotAngle == 3;
    ImageFlip(int(swap ? outH : outW), int(swap ? outW : outH), int(req.PixDepth), dst, req.Flip & 1, req.Flip & 2);
  }
  return ZR_ERROR_NONE;
}
