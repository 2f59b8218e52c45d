// Frame read-out of the newer camera families: the dispatch by family, the source window and
// depth by model class, the port read, time code and marker, the raw-download copy, the
// unpacking of the packed and compressed forms and the camera JPEG frames. Sensor frames then
// go to the corrections (ZrCameraCorrect.cpp) and the finishing stage; camera-processed frames
// to their own stage.
//
// One frame read at a time per camera: the frame lock and the port lock are both held from
// the port read to the end of the pixel processing. Every length that comes from the
// settings or the port is checked against the work buffers before it sizes a read or a copy.
#include <algorithm>
#include <cstring>

#include "CamModels.h"
#include "Decompress.h"
#include "Geometry.h"
#include "PixelHelpers.h"
#include "JpegHeader.h"
#include "WPort.h"
#include "ZrCamera.h"
#include "libzros.h"
#include "zrjpeg.h"

namespace {

constexpr uint32_t kPortLockMs = 10000;
constexpr uint32_t kPortTimeout = 3;
constexpr uint32_t kPortBits = (1u << 29) | (1u << 30);

uint64_t RoundUp(uint64_t v, uint64_t unit) { return (v + unit - 1) / unit * unit; }

// Packed length of m samples of D bits.
uint64_t PackedBytes(uint64_t m, uint32_t d) {
  if (d == 9) return m * 9 / 8;
  if (d == 10) return m * 5 / 4;
  return m * 3 / 2;
}

uint32_t ChannelDepth(uint32_t pixDepth) { return pixDepth > 16 ? pixDepth / 3 : pixDepth; }

// 10-bit samples, 5 bytes for 4, least significant bits first.
void Unpack10(const uint8_t* in, uint16_t* out, uint64_t groups) { UnpackTenBit(in, out, groups); }
// 9-bit samples, 9 bytes for 8, least significant bits first.
void Unpack9(const uint8_t* in, uint16_t* out, uint64_t groups) {
  for (uint64_t g = 0; g < groups; ++g, in += 9, out += 8) {
    uint64_t bits = 0;
    std::memcpy(&bits, in, 8);
    const uint64_t top = in[8];
    for (int i = 0; i < 8; ++i) {
      const int pos = 9 * i;
      uint64_t v = bits >> pos;
      if (pos + 9 > 64) v |= top << (64 - pos);
      out[i] = uint16_t(v & 0x1FF);
    }
  }
}
// 12-bit pairs: b0 b1 b2 give b0 + (b1 & 15) x 256 and b2 x 16 + b1 / 16.
void Unpack12(const uint8_t* in, uint16_t* out, uint64_t groups) { UnpackTwelveBit(in, out, groups); }

}  // namespace

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------

int CKvnCamera::CameraReadData(_CAMERA_FILE* file, uint64_t address, void* dst, int pairIndex, int fromGrab,
                               int modeAdd, uint32_t flags, uint32_t timeoutMs, uint32_t extra,
                               uint64_t dstBytes) {
  const uint32_t t = Type();
  const uint32_t f2 = flags & ~(1u << 29);
  if (t == 1)
    return Revision() <= 1 ? CameraReadDataZRa(file, address, dst, pairIndex, fromGrab, f2, dstBytes)
                           : CameraReadDataZRaC(file, address, dst, pairIndex, fromGrab, modeAdd, f2, dstBytes);
  if (t >= 6 && t <= 8) return CameraReadDataJ(file, address, dst, pairIndex, fromGrab, modeAdd, f2, timeoutMs, dstBytes);
  if ((t >= 9 && t <= 11) || t == 21 || t == 22 || t == 24 || (t >= 26 && t <= 32))
    return CameraReadDataK(file, address, dst, pairIndex, fromGrab, modeAdd, flags, timeoutMs, dstBytes);
  if (t >= 12 && t <= 17) return CameraReadDataQF(file, address, dst, fromGrab, f2, dstBytes);
  if ((t >= 18 && t <= 20) || t == 23 || t == 25)
    return CameraReadDataP(file, address, dst, pairIndex, fromGrab, modeAdd, flags, timeoutMs, extra, dstBytes);
  return CameraReadDataOthers(file, address, dst, pairIndex, fromGrab, modeAdd, f2, dstBytes);
}

ZR_ERROR CKvnCamera::EnterFrameRead(std::unique_lock<std::recursive_timed_mutex>& frameLock) {
  frameLock = std::unique_lock<std::recursive_timed_mutex>(m_FrameLock, std::defer_lock);
  if (!frameLock.try_lock_for(std::chrono::milliseconds(m_nFrameLockMs))) return ZR_ERROR_BUSY;
  if (!m_pWorkA || !m_pWorkB || !m_pWorkC || !m_pPort) return ZR_ERROR_HARDWARE;
  return ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Reader of the newer families
// ---------------------------------------------------------------------------

int CKvnCamera::CameraReadDataK(_CAMERA_FILE* file, uint64_t address, void* dst, int pairIndex, int fromGrab,
                                int modeAdd, uint32_t flags, uint32_t timeoutMs, uint64_t dstBytes) {
  if (!file) return ZR_ERROR_ARGUMENT;
  std::unique_lock<std::recursive_timed_mutex> frameLock;
  if (const ZR_ERROR e = EnterFrameRead(frameLock)) return e;

  if (dstBytes) m_nReadDstBytes = dstBytes;
  const _CAMERA_SETTINGS& req = file->Settings;
  const _CAMERA_SETTINGS& act = m_CameraFile.Settings;
  const uint32_t t = Type(), sub = SubModel();
  const ModelClass cls = ClassifyModel(t, sub);
  const uint32_t link = LinkType();
  const bool rawFile = link > 2;
  const bool opt31 = (act.CameraOptions & ZR_CAMOPT_VALID) != 0;
  const bool calMode = CalibrationMode();
  const bool miscCal = (m_EnumItem.MiscCaps >> 9) & 1u;
  const uint32_t dark = m_nDarkCols, darkRows = m_nDarkRows;
  const uint32_t plusDiv = act.Plus + 1;
  const uint64_t cap = m_nWorkBufferBytes;

  ReadoutFrame f;
  f.PairIndex = pairIndex, f.FromGrab = fromGrab, f.ModeAdd = modeAdd;
  // 1. Output size and address.
  f.W = (req.Binning + 1) * req.RoiWidth;
  f.H = (req.Binning + 1) * req.RoiHeight / plusDiv;
  if (link < 3 || !opt31) address /= plusDiv;

  PortLock portLock(*this, kPortLockMs);
  if (!portLock.Held()) return ZR_ERROR_BUSY;

  // 2. Port bits and the raw-download request.
  const uint32_t portBits = flags & kPortBits;
  f.Raw = flags & ~kPortBits;
  const bool raw = f.Raw != 0;

  // 3. Source window and depth by class.
  const bool kbStyle = cls == ModelClass::Kb || cls == ModelClass::KaS || cls == ModelClass::Ke || cls == ModelClass::Kf;
  bool x12 = link < 3 && !raw && m_CameraFile.FwInfo19Bit4 && act.ExpMode == 3 && opt31;
  if (kbStyle && link < 3 && !raw && m_CameraFile.FwInfo18Bit19 && act.ExpMode == 2) x12 = true;
  const uint32_t W = f.W, H = f.H;
  uint32_t sw = W, sh = H, D = 10, packed = 1;
  uint32_t dx = 0, dy = 0, off1 = 0, off2 = 0;
  uint32_t w = W, h = H;
  switch (cls) {
    case ModelClass::Ka:
      if (CfwVersion() < 67) {
        D = ChannelDepth(req.PixDepth);
        packed = (req.ImgFormat == 1 || req.ImgFormat == 7) ? 1 : 0;
      }
      if (rawFile && ((t == 9 && sub == 3) || act.HdRoi == 2)) {
        KaIndexToRealSize(req.HdRoi, w, h);
        sw = w, sh = h;
      }
      break;
    case ModelClass::Pc:
      if (rawFile && act.HdRoi >= 2) {
        PcIndexToRealSize(req.HdRoi, w, h);
        sw = dark + w, sh = darkRows + h;
      } else if (act.HdRoi >= 2) {
        sw = W, sh = H + 8;
      } else {
        sw = (!opt31 || act.NoiseDkCol == 0) ? dark + W : W;
      }
      break;
    case ModelClass::Uc:
      if (rawFile) {
        if (act.HdRoi < 2) UcResizedToRealSize(W, H, w, h);
        else UcIndexToRealSize(req.HdRoi, w, h);
        sw = dark + w, sh = h;
      } else if (calMode) {
        sw = (req.NoiseDkCol == 0 || !opt31) ? dark + W : W;
      } else if (sub == 0) {
        if (act.HdRoi >= 2) sh = H + 8;
      } else {
        UcResizedToResizedDelta(W, H, req.NoiseDkCol, dx, dy);
        sw = W + dx, sh = H + 4;
      }
      break;
    case ModelClass::Kd:
      D = 12;
      if (rawFile || calMode || !NewDesign()) {
        KdResizedToRealSize(NewDesign(), calMode && !rawFile, W, H, sw, sh);
      } else {
        uint32_t e = KdIsPredefinedROI(W, H) ? 0 : 32, ey = 0;
        ZoomAdjustDelta(req.ResizePct, W, H, e, ey);
        sw = W + e, dx = e;
      }
      break;
    case ModelClass::Kh:
      if (rawFile) {
        // The real window with its dark rows is scaled up to the camera's resized window (the
        // deltas), out of which the image is cut below the scaled dark rows.
        if (act.HdRoi < 2) KhResizedToRealSize(W, H, w, h);
        else KhIndexToRealSize(req.HdRoi, w, h);
        sw = dark + w, sh = darkRows + h;
        KhResizedToResizedDelta(W, H, req.NoiseDkCol, dx, dy);
        ZoomAdjustDelta(req.ResizePct, W, H, dx, dy);
      } else if (calMode) {
        sw = dark + W, sh = darkRows / plusDiv + H;
      } else {
        KhResizedToResizedDelta(W, H, req.NoiseDkCol, dx, dy);
        sw = W + dx, sh = H + dy;
        ZoomAdjustDelta(req.ResizePct, W, H, dx, dy);
      }
      break;
    case ModelClass::Ue:
      if (rawFile) {
        // The real window is scaled up to the camera's resized window (the deltas), out of
        // which the image is cut.
        UeResizedToRealSize(W, H, w, h);
        sw = dark + w, sh = darkRows + h;
        UeResizedToResizedDelta(W, H, req.NoiseDkCol, dx, dy);
        ZoomAdjustDelta(req.ResizePct, W, H, dx, dy);
      } else if (calMode) {
        sw = dark + W;
      } else {
        UeResizedToResizedDelta(W, H, req.NoiseDkCol, dx, dy);
        sw = W + dx, sh = H + dy;
        ZoomAdjustDelta(req.ResizePct, W, H, dx, dy);
      }
      break;
    case ModelClass::Kb: {
      const uint32_t w0 = VendorOption() > 1 ? SensorWidth() : W;
      const uint32_t oldW = dark + w0, oldH = darkRows / plusDiv + H;
      if (!NewDesign()) {
        D = 8, packed = 0;
        sw = oldW, sh = oldH;
      } else if (rawFile) {
        sw = miscCal ? oldW : dark + W;
        sh = miscCal ? oldH : darkRows + H;
      } else if (calMode) {
        sw = oldW, sh = oldH;
      } else if (Super1024()) {
        const uint32_t wr = W == 1016 ? 1024 : W;
        KbResizedToResizedDelta(wr, H, req.NoiseDkCol, dx, dy);
        ZoomAdjustDelta(req.ResizePct, wr, H, dx, dy);
        sw = wr + dx, sh = H + dy;
      } else {
        uint32_t a = 0, b = 0, c = 0, d = 0;
        KbRealToRealDelta(W, H, req.NoiseDkCol, a, b, c, d);
        dx = a, dy = b, off1 = c, off2 = d;
        sw = oldW, sh = oldH;
      }
      break;
    }
    case ModelClass::KaS:
    case ModelClass::Ke:
    case ModelClass::Kf: {
      uint16_t o1 = 0, o2 = 0;
      if (cls == ModelClass::KaS) {
        KaSResizedToResizedDelta(W, H, req.NoiseDkCol, dx, dy);
      } else if (cls == ModelClass::Ke) {
        if (req.FreeRoi == 0) KeIndexToResizedDelta(req.HdRoi, req.HdZoom, dx, dy, o1, o2);
        else KeResizedToResizedDelta(req.HdRoi, W, H, dx, dy, o1, o2);
      } else {
        if (req.FreeRoi == 0) KfIndexToResizedDelta(req.HdRoi, req.HdZoom, dx, dy, o1, o2);
        else KfResizedToResizedDelta(req.HdRoi, W, H, dx, dy, o1, o2);
      }
      off1 = o1, off2 = o2;
      sw = W + dx, sh = H + dy;
      if (cls == ModelClass::KaS) ZoomAdjustDelta(req.ResizePct, W, H, dx, dy);
      else ZoomAdjustDeltaAndOffsets(req.ResizePct, W, H, dx, dy, off1, off2);
      if (rawFile) {
        if ((cls == ModelClass::Ke && m_EnumItem.FwVersion > 1) || cls == ModelClass::Kf) {
          // A camera of the older design sends its dark columns ahead of every row of the
          // window (the corrections take its black reference from them and strip them).
          sw = (NewDesign() ? 0 : dark) + W + dx, sh = H + dy;
        } else {
          if (cls == ModelClass::KaS) KaSResizedToRealSize(W, H, w, h);
          else if (req.FreeRoi == 0) KeIndexToRealSize(req.HdRoi, req.HdZoom, w, h);
          else KeResizedToRealSize(req.HdRoi, W, H, w, h);
          sw = dark + w, sh = darkRows + h;
        }
      } else if (calMode) {
        sw = dark + W, sh = darkRows / plusDiv + H;
      }
      break;
    }
    default:
      return ZR_ERROR_NOT_SUPPORTED;
  }
  if (x12) D = 12;
  f.RowWidth = sw;
  // The corrections strip the dark columns of a calibration camera's recording; a recording of
  // the new design skips them, so its rows stay whole and the finishing cuts the image out.
  if (rawFile && req.NoiseDkCol && sw > 32 && kbStyle && (miscCal || !NewDesign())) f.RowWidth = sw - 32;
  // A recording's samples are unpacked by the depth and format it was made with (kept at
  // open, m_bRecFormatKnown); the requested depth and format only shape the output, after the
  // conversion.
  const bool recSamples = rawFile && NewDesign() && !miscCal;
  const uint32_t recFormat = (recSamples && m_bRecFormatKnown) ? m_nRecImgFormat : req.ImgFormat;
  const uint32_t recDepth = (recSamples && m_bRecFormatKnown) ? m_nRecPixDepth : req.PixDepth;
  if (recSamples) {
    packed = (recFormat == 1 || recFormat == 7) ? 1 : 0;
    D = ChannelDepth(recDepth);
    if (t == 21 && D > 8) D = 12;
    if (D == 9) D = 10;
    if (D == 11) D = 12;
  }
  f.SrcWidth = sw, f.SrcHeight = sh, f.Depth = D, f.Packed = packed;
  f.Dx = dx, f.Dy = dy, f.Off1 = off1, f.Off2 = off2;

  // Every working image is 16-bit samples of the source window; three channels for the
  // camera's colour output. Refuse windows the work buffers cannot hold.
  const uint64_t m = uint64_t{sw} * sh;
  if (m == 0) return ZR_ERROR_RANGE;
  if (m * 2 > cap) return ZR_ERROR_BUFFER_SMALL;

  // 4. Read length and buffer.
  const bool colourPreview = req.PrevMode == 1 && opt31 && fromGrab && ColourSensor() && req.ImgFormat >= 2 &&
                             req.Binning == 0;
  uint64_t L = colourPreview ? m : (packed ? PackedBytes(m, D) : m);
  uint8_t* const readBuf = packed ? m_pWorkB : m_pWorkA;

  // 5. Port read mode.
  uint32_t mode = uint32_t(modeAdd + fromGrab);
  if (Revision() < 7) {
    if (act.HdmiMode == 2 && mode == 0) mode = 3;
  } else if (act.HdmiMode == 2) {
    mode += 4;
  }
  const uint32_t addrLo = uint32_t(address), addrHi = uint32_t(address >> 32);
  uint32_t received = 0;

  // 6. Reduced preview transfer: half width and half height, one byte per sample.
  if (fromGrab && req.PrevMode == 1 && !opt31) {
    if (L > cap) return ZR_ERROR_BUFFER_SMALL;
    const uint64_t Lp = RoundUp((L + 3) / 4, 512);
    if (Lp > cap) return ZR_ERROR_BUFFER_SMALL;
    std::memset(readBuf, 0, L);
    const uint32_t r = m_pPort->ReadImage(addrLo, addrHi, 0, readBuf, uint32_t(Lp), int(portBits | mode),
                                          timeoutMs, &received);
    if (r != 0) return r == kPortTimeout ? ZR_ERROR_TIMEOUT : ZR_ERROR_HARDWARE;
    if (mode > 2) return ZR_ERROR_NONE;
    f.ReadLength = Lp, f.Received = received;
    if (raw && !rawFile) {
      if (dstBytes && Lp > dstBytes) return ZR_ERROR_BUFFER_SMALL;
      std::memcpy(dst, readBuf, Lp);
      return ZR_ERROR_NONE;
    }
    if (!raw) {
      // Double the half-size 8-bit image into 16-bit samples in work buffer 1.
      const uint32_t hw = sw / 2, hh = sh / 2;
      const int shift = (D == 9 || D == 27) ? 1 : 2;
      uint8_t* half = m_pWorkC;
      std::memcpy(half, readBuf, uint64_t{hw} * hh);
      uint16_t* img = reinterpret_cast<uint16_t*>(m_pWorkA);
      auto hv = [&](uint32_t x, uint32_t y) -> uint32_t { return half[uint64_t{y} * hw + x]; };
      for (uint32_t y = 0; y < sh; ++y)
        for (uint32_t x = 0; x < sw; ++x) {
          uint32_t v;
          if (ColourSensor()) {
            // Colour pairs repeated; row pairs at 4k, 4k+1, interpolated rows between.
            const uint32_t px = std::min(hw ? hw - 1 : 0, (x / 4) * 2 + (x & 1));
            const uint32_t k = y / 4, rr = y & 1;
            const uint32_t ya = std::min(hh ? hh - 1 : 0, 2 * k + rr);
            if ((y & 3) < 2) {
              v = hv(px, ya);
            } else {
              const uint32_t yb = 2 * (k + 1) + rr;
              v = yb < hh ? (hv(px, ya) + hv(px, yb)) / 2 : hv(px, ya);
            }
          } else {
            // Odd rows interpolate along the row; even rows average the odd rows around them.
            auto oddRow = [&](uint32_t yy) -> uint32_t {
              const uint32_t hy = std::min(hh ? hh - 1 : 0, yy / 2);
              const uint32_t i = x / 2;
              if (i >= hw) return hw ? hv(hw - 1, hy) : 0;
              if ((x & 1) == 0 || i + 1 >= hw) return hv(i, hy);
              return (hv(i, hy) + hv(i + 1, hy)) / 2;
            };
            if (y & 1) v = oddRow(y);
            else if (y == 0) v = oddRow(1);
            else v = y + 1 < sh ? (oddRow(y - 1) + oddRow(y + 1)) / 2 : oddRow(y - 1);
          }
          img[uint64_t{y} * sw + x] = uint16_t(v << (packed ? shift : 0));
        }
      f.Depth = packed ? D : 8;
      if (!packed) {
        // Unpacked 8-bit frames stay bytes in the working image.
        for (uint64_t i = 0; i < m; ++i) m_pWorkA[i] = uint8_t(img[i]);
      }
    }
    CorrectSensorFrame(file, f);
    m_LastFrame = f;
    return CameraFinishFrame(file, dst, f);
  }

  // 7. Normal transfer: length of the camera's output.
  if (opt31) {
    if (colourPreview) L = L * 3 / 2;
    else if (!rawFile) {
      if (req.ImgFormat == 0) L = L * 8 / 10;
      else if (req.ImgFormat == 7) L = L * 3;
      else if (req.ImgFormat == 2) L = L * 24 / 10;
    }
    if (req.Plus) L *= 2;
  }
  if (raw && !calMode) {
    uint32_t rw = act.RoiWidth * (act.Binning + 1), rh = act.RoiHeight * (act.Binning + 1);
    bool recompute = true;
    if (cls == ModelClass::KaS) {
      KaSResizedToRealSize(rw, rh, rw, rh);
      rh += darkRows;
    } else if (cls == ModelClass::Ka && ((t == 9 && sub == 3) || act.HdRoi == 2)) {
      KaIndexToRealSize(req.HdRoi, rw, rh);
    } else if (cls == ModelClass::Kb && Super1024()) {
      if (rw == 1016) rw = 1024;
      rh += darkRows;
    } else if (cls == ModelClass::Kd) {
      KdResizedToRealSize(1, 0, rw, rh, rw, rh);
    } else if (cls == ModelClass::Kh) {
      if (act.HdRoi < 2) KhResizedToRealSize(rw, rh, rw, rh);
      else KhIndexToRealSize(req.HdRoi, rw, rh);
      rh += darkRows;
    } else if ((cls == ModelClass::Pc || (cls == ModelClass::Uc && sub == 0)) && act.HdRoi >= 2) {
      PcIndexToRealSize(req.HdRoi, rw, rh);
    } else if (cls == ModelClass::Uc) {
      if (act.HdRoi < 2) UcResizedToRealSize(rw, rh, rw, rh);
      else UcIndexToRealSize(req.HdRoi, rw, rh);
    } else if (cls == ModelClass::Ue) {
      UeResizedToRealSize(rw, rh, rw, rh);
    } else {
      recompute = false;
    }
    if (recompute) {
      L = uint64_t{rw + dark} * rh;
      if (req.ImgFormat == 1) L = t == 21 ? L * 3 / 2 : L * 5 / 4;
    }
  }
  if (act.ResizePct != 100 && act.ResizePct != 0) L = L * uint64_t(act.ResizePct + 2) * (act.ResizePct + 2) / 10000;
  const uint64_t unit = ((rawFile && m_EnumItem.FwVersion == 0) || act.Jpeg) ? 512 : 4096;
  L = RoundUp(L, unit);
  if (L == 0 || L > cap || L > 0xFFFFFFFFu) return ZR_ERROR_BUFFER_SMALL;

  const uint32_t t0 = raw ? OS_GetTickCount() : 0;
  const uint32_t r = m_pPort->ReadImage(addrLo, addrHi, 0, readBuf, uint32_t(L), int(portBits | mode), timeoutMs,
                                        &received);
  // 8. Read failure.
  if (r != 0) return r == kPortTimeout ? ZR_ERROR_TIMEOUT : ZR_ERROR_HARDWARE;
  if (raw) {
    m_nDownloadMs += uint32_t(OS_GetTickCount() - t0);
    m_nDownloadBytes += L;
  }
  if (mode > 2) return ZR_ERROR_NONE;
  f.ReadLength = L;
  f.Received = std::min<uint64_t>(received, L);  // a port cannot report more than it was given

  // 9. Time code and marker.
  bool decode = link > 2;
  if (m_EnumItem.Irig) decode = act.Irig || link > 2;
  if (!decode && m_EnumItem.Irig) std::memset(m_szIrigText, 0, sizeof m_szIrigText);
  if (decode && L >= 15) {
    const int dayFromMonth = ((FwInfoByte(60) >> 7) & 1u) && req.SyncInCfg == 6;
    ExtractIRIGBits(readBuf, m_szIrigText, sizeof m_szIrigText, int(SensorRegWord(18)), int(ClockHz()),
                    t == 21 ? 10000 : 20000, m_CameraFile.OpenYear, dayFromMonth);
  }
  if (L >= 20) {
    uint32_t word = 0;
    std::memcpy(&word, readBuf + 16, 4);
    m_nFrameWord = word & 0x03FFFFFFu;
    m_nMarkerValue = (act.MarkerCfg && Cfw2Version() >= 128) ? (word >> 31) : 0;
  }
  if (raw && (opt31 || miscCal)) {
    if (dstBytes && L > dstBytes) return ZR_ERROR_BUFFER_SMALL;
    std::memcpy(dst, readBuf, L);
    return ZR_ERROR_NONE;
  }

  // 10. Unpacking, 11. JPEG frames.
  uint16_t* img = reinterpret_cast<uint16_t*>(m_pWorkA);
  const bool jpeg = act.Jpeg && opt31 && ((FwInfoByte(4 * 19 + 1) >> 3) & 1u) && !raw;
  if (jpeg) {
    int scale = CfwVersion() < 150 ? 20 : JpegQualityToScaleFactor(int(act.Level120));
    const uint32_t JW = act.JpegGeometry[2], JH = act.JpegGeometry[3];
    int headerLength = 0;
    if (KCreateHeader(int(JW), int(JH), 3, scale, m_pWorkC, &headerLength) != 0 || headerLength <= 0 ||
        uint64_t(headerLength) > kJpegHeaderMaxBytes)
      return ZR_ERROR_HARDWARE;
    const uint64_t data = f.Received ? f.Received : L;
    const uint64_t total = uint64_t(headerLength) + data + 2;
    m_nJpegRatio = f.Received ? uint32_t(std::min<uint64_t>(100ull * W * H * 3 / f.Received, 0xFFFFFFFFu)) : 0;
    if (total > cap) return ZR_ERROR_BUFFER_SMALL;
    std::memcpy(m_pWorkC + headerLength, readBuf, data);
    m_pWorkC[headerLength + data] = 0xFF;
    m_pWorkC[headerLength + data + 1] = 0xD9;
    if (act.Jpeg == 2) {
      if (dstBytes && total + 4 > dstBytes) return ZR_ERROR_BUFFER_SMALL;
      const uint32_t t32 = uint32_t(total);
      std::memcpy(dst, &t32, 4);
      std::memcpy(static_cast<uint8_t*>(dst) + 4, m_pWorkC, total);
      return ZR_ERROR_NONE;
    }
    if (uint64_t{JW} * JH * 3 * 2 > cap) return ZR_ERROR_BUFFER_SMALL;
    if (ReadJPGFileData(m_pWorkC, uint32_t(total), JW * 3, JH, m_pWorkA) != kJpgOk) return ZR_ERROR_HARDWARE;
    uint32_t cw = JW;
    if (JW == 1024 && req.RoiWidth == 1016) {
      std::memcpy(m_pWorkC, m_pWorkA, uint64_t{JW} * JH * 3);
      ExtractPipelineImageKbEx(m_pWorkC, m_pWorkA, 1016, JH, 2, 8, 2, 0);
      cw = 1016;
    }
    uint64_t n = uint64_t{cw} * JH * 3;
    if (req.ImgFormat <= 1) {
      for (uint64_t i = 0; i < uint64_t{cw} * JH; ++i) m_pWorkA[i] = m_pWorkA[3 * i];
      n = uint64_t{cw} * JH;
    }
    if (req.PixDepth >= 9 && req.PixDepth <= 12) {
      const uint64_t k = uint64_t{cw} * JH;
      for (uint64_t i = k; i-- > 0;) img[i] = uint16_t(m_pWorkA[i] << (req.PixDepth - 8));
    } else if (req.PixDepth == 27 || req.PixDepth == 30 || req.PixDepth == 33 || req.PixDepth == 36) {
      for (uint64_t i = n; i-- > 0;) img[i] = uint16_t(m_pWorkA[i] << ((req.PixDepth - 24) / 3));
    }
    f.Jpeg = 1;
    f.ImgWidth = cw, f.ImgHeight = JH;
    m_LastFrame = f;
    return CameraProcessedFrame(file, dst, f);
  }

  const uint32_t srcFormat = recSamples ? recFormat : req.ImgFormat;  // m_bRecFormatKnown: stored format
  const bool unpack = !raw && (!opt31 || (srcFormat != 0 && srcFormat != 2 && !colourPreview));
  if (unpack && packed) {
    // Samples are formed from the bytes actually read, never past the read length.
    if (t == 21 || x12) {
      // A new-design camera is switched to plain 12-bit pairs at open, so its recordings hold
      // them; older ones send the centre-out form.
      if (x12 || m_bRaw12Mode || (rawFile && NewDesign())) {
        const uint64_t groups = std::min<uint64_t>(L / 3, cap / 4);
        Unpack12(readBuf, img, groups);
        const uint32_t d = ChannelDepth(req.PixDepth) > 12 ? 12 : ChannelDepth(req.PixDepth);
        const uint32_t pd = req.PixDepth;
        if (!rawFile && (pd == 9 || pd == 10 || pd == 11 || pd == 27 || pd == 30 || pd == 33) && opt31 &&
            act.ExpMode != 3) {
          const uint64_t k = (2 * L / 3) & ~uint64_t{7};
          const uint32_t top = (1u << d) - 1;
          for (uint64_t i = 0; i < std::min<uint64_t>(k, groups * 2); ++i)
            img[i] = uint16_t(std::min<uint32_t>(img[i] >> (12 - d), top));
        }
      } else {
        FerrelDecompress(m_pWorkA, readBuf, int(L), int(sw), int(sh), int(D));
      }
    } else if (rawFile && D == 12) {
      // A 12-bit recording stores its samples as pairs in 3 bytes (the read length above is
      // m x 3 / 2); the 10-bit form would misread them and run past the frame.
      Unpack12(readBuf, img, std::min<uint64_t>(L / 3, cap / 4));
    } else if ((D == 9 || D == 27) && !opt31) {
      Unpack9(readBuf, img, std::min<uint64_t>(L / 9, cap / 16));
    } else {
      const uint64_t groups = std::min<uint64_t>(L / 5, cap / 8);
      Unpack10(readBuf, img, groups);
      if ((req.PixDepth == 9 || req.PixDepth == 27) && opt31) {
        const uint64_t k = std::min<uint64_t>((4 * L / 5) & ~uint64_t{7}, groups * 4);
        for (uint64_t i = 0; i < k; ++i) img[i] = req.PixGain == 0 ? uint16_t(img[i] >> 1) : std::min<uint16_t>(img[i], 511);
      }
    }
  }

  // 12. Branch.
  m_LastFrame = f;
  if (opt31 && link != ZR_LINK_RAW) return CameraProcessedFrame(file, dst, f);
  if (raw && !rawFile) {
    if (dstBytes && L > dstBytes) return ZR_ERROR_BUFFER_SMALL;
    std::memcpy(dst, readBuf, L);
    return ZR_ERROR_NONE;
  }
  if (!packed && readBuf != m_pWorkA) std::memcpy(m_pWorkA, readBuf, m);
  CorrectSensorFrame(file, f);
  m_LastFrame = f;
  return CameraFinishFrame(file, dst, f);
}
