// Frames that the camera has processed itself (CameraOptions bit 31 on a live camera): the
// image is cut out of the camera's frame (dark columns and guard rows), binned on the host
// when asked, the chroma-subsampled colour preview is expanded, the first and last rows are
// repaired, and the image is rotated and flipped. No host correction or improvement applies.
//
// Runs under the reader's port and frame locks, in the camera's work buffers; the output
// size is checked against the caller's destination and the buffers before anything is
// written.
#include <algorithm>
#include <cstring>

#include "CamModels.h"
#include "Geometry.h"
#include "ImgImprove.h"
#include "ImgService.h"
#include "PixelHelpers.h"
#include "ZrCamera.h"

namespace {

uint32_t DepthBytes(uint32_t depth) {
  if (depth <= 8) return 1;
  if (depth <= 16) return 2;
  if (depth <= 24) return 3;
  if (depth == 32) return 4;
  return 6;
}

// Bytes per pixel of the caller's image: A R G B (formats 3, 4) is four bytes a pixel at
// colour depth 24; every other format follows its pixel depth.
uint32_t OutputPixelBytes(const _CAMERA_SETTINGS& s) {
  return (s.ImgFormat == 3 || s.ImgFormat == 4) ? 4 : DepthBytes(s.PixDepth);
}

// Depth argument of the rotation and flip: they take the pixel layout from it, and depth 32
// is the four-byte A R G B pixel.
int LayoutBits(const _CAMERA_SETTINGS& s) { return (s.ImgFormat == 3 || s.ImgFormat == 4) ? 32 : int(s.PixDepth); }

// Bytes per pixel of the output format for the row repair.
uint32_t RepairBytes(uint32_t format) {
  switch (format) {
    case 0:
    case 5: return 1;
    case 1:
    case 6: return 2;
    case 2: return 3;
    case 3:
    case 4: return 4;
    default: return 6;
  }
}

// Types 9-11 and 18-26.
bool In9to26(uint32_t t) { return (t >= 9 && t <= 11) || (t >= 18 && t <= 26); }

}  // namespace

int CKvnCamera::CameraProcessedFrame(_CAMERA_FILE* file, void* dstv, ReadoutFrame& f) {
  if (!file || !dstv) return ZR_ERROR_ARGUMENT;
  _CAMERA_SETTINGS& s = file->Settings;
  const _CAMERA_SETTINGS& a = *Active();
  uint8_t* const dst = static_cast<uint8_t*>(dstv);
  const uint32_t t = Type(), sub = SubModel();
  const ModelClass cls = ClassifyModel(t, sub);
  const bool cal = CalibrationMode();
  const uint32_t id = CameraId();
  uint8_t* const w1 = m_pWorkA;
  uint8_t* const w2 = m_pWorkB;
  uint8_t* const w3 = m_pWorkC;
  if (!w1 || !w2 || !w3) return ZR_ERROR_NOT_SUPPORTED;
  auto fits = [&](uint64_t bytes) { return bytes <= m_nWorkBufferBytes; };

  const uint32_t pct = s.ResizePct;
  const uint32_t ow = ZoomedValue(pct, s.RoiWidth), oh = ZoomedValue(pct, s.RoiHeight);
  const uint64_t S = uint64_t{ow} * oh * OutputPixelBytes(s);
  // The extraction helpers write by the format's pixel size; the larger of the two counts.
  const uint64_t written = std::max<uint64_t>(S, uint64_t{ow} * oh * FormatPixelBytes(s.ImgFormat));
  const uint64_t room = m_nReadDstBytes ? m_nReadDstBytes : ~uint64_t{0};
  if (written > room) return ZR_ERROR_BUFFER_SMALL;
  if (!fits(written)) return ZR_ERROR_NOT_SUPPORTED;

  const bool preview = f.FromGrab && s.PrevMode == 1 && ColourSensor() && s.ImgFormat >= 2;
  const bool unpacked = f.Jpeg || (s.ImgFormat != 0 && s.ImgFormat != 2 && !preview);
  const uint8_t* frame = (unpacked || !f.Packed) ? w1 : w2;
  uint8_t* other = frame == w1 ? w2 : w1;  // the work buffer that does not hold the frame
  const uint32_t dx = f.Dx, dy = f.Dy, ox = f.Off1, oy = f.Off2;
  const uint32_t srcW = f.RowWidth ? f.RowWidth : (f.SrcWidth ? f.SrcWidth : f.W);
  const uint32_t srcH = f.SrcHeight ? f.SrcHeight : f.H;
  const uint32_t darkCols = m_nDarkCols, darkRows = m_nDarkRows;
  const uint32_t noDk = s.NoiseDkCol;
  const uint32_t fmt = s.ImgFormat;
  const uint32_t bpp = FormatPixelBytes(fmt);

  if (s.Binning) {
    // 1. Binned frames: cut out at the unbinned size, then bin and format (the source is
    // already colour: no demosaic).
    const uint32_t B = s.Binning + 1;
    const uint32_t bw = B * ow, bh = B * oh;
    const uint32_t bayer = CorrectBayerOffset(m_nCfaPattern, s.Plus, s.RoiX, s.RoiY);
    const bool cutFirst = !a.Jpeg && (cls == ModelClass::KaS || cls == ModelClass::Kb || cls == ModelClass::Kd ||
                                      cls == ModelClass::Kh || cls == ModelClass::Uc);
    const bool sixteen = fmt == 1 || fmt == 7;
    const uint8_t* source = frame;
    uint32_t W = srcW, H = srcH, x0 = t == 21 && srcW > ow ? (srcW - ow) / 2 : 0;
    if (!fits(uint64_t{bw} * bh * std::max<uint32_t>(bpp, 6))) return ZR_ERROR_NOT_SUPPORTED;
    if (cutFirst) {
      const uint32_t dc = noDk ? 0 : (cls == ModelClass::Kh ? KhDarkCols() : UcDarkCols()) * pct / 100;
      switch (cls) {
        case ModelClass::KaS:
          ExtractPipelineImageKaS(frame, w3, int(s.RoiX * B), bw, bh, fmt, dx, dy, int(noDk), KaSDarkCols());
          break;
        case ModelClass::Kb:
          if (!Super1024() || cal)
            ExtractPipelineImageKb(frame, w3, bw, bh, fmt, int(noDk), 0);
          else
            ExtractPipelineImageKbSuper(frame, w3, int(s.RoiX * B), bw, bh, fmt, 100, dx, dy, int(noDk));
          break;
        case ModelClass::Kd: ExtractPipelineImageKd(frame, w3, bw, bh, s.PixDepth, dx); break;
        case ModelClass::Kh: ExtractPipelineImageGeneric(frame, w3, bw, bh, fmt, dx, dc, dy); break;
        default: ExtractPipelineImageGeneric(frame, w3, bw, bh, fmt, dx, dc, 0); break;
      }
      // The conversion takes the cut-out's own size.
      source = w3;
      W = bw;
      H = bh;
      x0 = 0;
    }
    const uint32_t srcBits = sixteen ? ((t == 21 && !cutFirst) ? 12 : 10) : 8;
    const int converted =
        sixteen ? ImgService().Convert16(id, fmt, s.CiMode, bayer, s.Binning, s.PixDepth, s.PixGain, W, H, x0, 0, ow,
                                         oh, reinterpret_cast<const uint16_t*>(source), other, srcBits, 1)
                : ImgService().Convert8(id, fmt, s.CiMode, bayer, s.Binning, W, H, x0, 0, ow, oh, source, other,
                                        srcBits, 1);
    if (!converted) return ZR_ERROR_NOT_SUPPORTED;  // refused: the work buffer holds no image
    std::memcpy(dst, other, S);
  } else {
    if (preview) {
      // 2. Colour preview: expand the chroma-subsampled frame, then cut out.
      const uint32_t expBytes = (s.PixDepth > 16 ? s.PixDepth / 3 : s.PixDepth) % 8 == 0 ? 3 : 6;
      auto expand = [&](uint32_t ew, uint32_t eh) {
        if (!fits(uint64_t{ew} * eh * expBytes)) return false;
        ChromaSubToRGB(frame, w3, int(ew), int(eh), int(s.PixDepth));
        return true;
      };
      bool ok = true;
      switch (cls) {
        case ModelClass::Ka: ChromaSubToRGB(frame, dst, int(ow), int(oh), int(s.PixDepth)); break;
        case ModelClass::Kb:
        case ModelClass::KaS:
          if (Super1024() && !cal) {
            if ((ok = expand(ow + dx, oh + dy)))
              ExtractPipelineImageKbSuper(w3, dst, int(s.RoiX), ow, oh, fmt, 100, dx, dy, int(noDk));
          } else {
            const uint32_t ew = noDk ? ow + darkCols - 32 : ow + darkCols;
            if ((ok = expand(ew, oh + darkRows)))
              ExtractPipelineImageKb(w3, dst, ow, oh, fmt, int(noDk), cls == ModelClass::KaS ? 1 : 0);
          }
          break;
        case ModelClass::Ke:
        case ModelClass::Kf:
          if ((ok = expand(ow + dx, oh + dy))) ExtractPipelineImageGeneric(w3, dst, ow, oh, fmt, dx, ox, oy);
          break;
        case ModelClass::Pc:
        case ModelClass::Uc:
          if (cls == ModelClass::Pc && VendorOption() != 0 && noDk == 0) {
            if ((ok = expand(darkCols + ow, oh))) ExtractPipelineImageKc(w3, dst, ow, oh, fmt);
          } else if (cls == ModelClass::Pc || sub == 0) {
            if (s.HdRoi >= 2) {
              if ((ok = expand(ow, oh + 8))) std::memcpy(dst, w3 + uint64_t{4 * pct / 100} * ow * expBytes, S);
            } else {
              ChromaSubToRGB(frame, dst, int(ow), int(oh), int(s.PixDepth));
            }
          } else {
            if ((ok = expand(ow + dx, oh + 4))) ExtractPipelineImageGeneric(w3, dst, ow, oh, fmt, dx, 0, 4);
          }
          break;
        case ModelClass::Kd:
          if ((ok = expand(ow + (KdIsPredefinedROI(ow, oh) ? 0 : 32), oh)))
            ExtractPipelineImageKd(w3, dst, ow, oh, s.PixDepth, dx);
          break;
        case ModelClass::Kh:
        case ModelClass::Ue:
          if ((ok = expand(ow + dx, oh + dy))) ExtractPipelineImageGeneric(w3, dst, ow, oh, fmt, dx, 0, dy);
          break;
        default: std::memcpy(dst, frame, S); break;
      }
      if (!ok) return ZR_ERROR_NOT_SUPPORTED;
    } else if (f.Jpeg) {
      // 3. A decoded JPEG frame is already the image.
      std::memcpy(dst, frame, S);
    } else {
      // 3. Cut-out into dst by class.
      const uint32_t dcRaw = cls == ModelClass::Kh ? KhDarkCols()
                             : cls == ModelClass::Uc ? UcDarkCols()
                             : cls == ModelClass::Ue ? UeDarkCols()
                                                     : 0;
      const uint32_t dc = (noDk ? 0 : cal ? 32 : dcRaw) * pct / 100;
      const uint32_t cdx = cal ? 32 : dx;
      switch (cls) {
        case ModelClass::KaS:
          if (!cal)
            ExtractPipelineImageKaS(frame, dst, int(s.RoiX), ow, oh, fmt, dx, dy, int(noDk),
                                    KaSDarkCols() * pct / 100);
          else
            ExtractPipelineImageKb(frame, dst, ow, oh, fmt, int(noDk), 1);
          break;
        case ModelClass::Kb:
          if (!Super1024() || cal)
            ExtractPipelineImageKbEx(frame, dst, ow, oh, fmt, dx, ox * pct / 100, oy * pct / 100);
          else
            ExtractPipelineImageKbSuper(frame, dst, int(s.RoiX), ow, oh, fmt, pct, dx, dy, int(noDk));
          break;
        case ModelClass::Pc:
        case ModelClass::Uc:
          if (cls == ModelClass::Pc && VendorOption() != 0 && noDk == 0) {
            ExtractPipelineImageKc(frame, dst, ow, oh, fmt);
          } else if (cls == ModelClass::Pc || sub == 0) {
            const uint64_t skip = a.HdRoi >= 2 ? uint64_t{4 * pct / 100} * ow * bpp : 0;
            if (!fits(skip + S)) return ZR_ERROR_NOT_SUPPORTED;
            std::memcpy(dst, frame + skip, S);
          } else {
            ExtractPipelineImageGeneric(frame, dst, ow, oh, fmt, cdx, dc, cal ? 0 : 4);
          }
          break;
        case ModelClass::Kd: ExtractPipelineImageKd(frame, dst, ow, oh, s.PixDepth, dx); break;
        case ModelClass::Ke:
        case ModelClass::Kf:
          if (!cal)
            ExtractPipelineImageGeneric(frame, dst, ow, oh, fmt, dx, ox, oy);
          else
            ExtractPipelineImageKb(frame, dst, ow, oh, fmt, int(noDk), 1);
          break;
        case ModelClass::Kh:
          ExtractPipelineImageGeneric(frame, dst, ow, oh, fmt, cdx, dc, cal ? pct * darkRows / 100 : dy);
          break;
        case ModelClass::Ue: ExtractPipelineImageGeneric(frame, dst, ow, oh, fmt, cdx, dc, 0); break;
        default: std::memcpy(dst, frame, S); break;  // Ka: the frame is the image
      }
    }

    // 4. First- and last-row repair.
    const uint64_t rowBytes = oh ? S / oh : 0;
    const bool irig = m_EnumItem.Irig && a.Irig;
    if ((t == 11 || t == 20) && a.HdRoi < 2 && oh >= 4) {
      if (s.Plus) {
        if (!fits(S)) return ZR_ERROR_NOT_SUPPORTED;
        std::memcpy(w1, dst + 4 * rowBytes, S - 4 * rowBytes);
        Resize(int(s.RoiWidth), int(s.RoiHeight) - 12, int(s.RoiWidth), int(s.RoiHeight), int(s.PixDepth), w1,
               dst);
      } else {
        const uint32_t first = (irig || a.AeEnable) ? 2 : 1;
        std::memcpy(dst, dst + first * rowBytes, first * rowBytes);
        const uint32_t k = VendorOption() != 0 ? 2 : 1;
        std::memcpy(dst + (oh - k) * rowBytes, dst + (oh - 2 * k) * rowBytes, k * rowBytes);
      }
    } else if ((In9to26(t) && (!(t == 11 || t == 20) || a.HdRoi >= 2)) && a.ResizePct == 100 &&
               ((irig || a.AeEnable) || (t == 18 && CfwVersion() <= 121 && s.NoiseRed)) && oh >= 5) {
      const uint32_t pb = RepairBytes(fmt);
      const uint64_t rowLen = uint64_t{ow} * pb;
      auto fix = [&](uint32_t pixels) {
        const uint64_t n = uint64_t{std::min(pixels, ow)} * pb;
        if (s.Plus) {
          for (int r = 3; r >= 0; --r) std::memcpy(dst + r * rowLen, dst + (r + 1) * rowLen, n);
        } else {
          std::memcpy(dst + rowLen, dst + 2 * rowLen, n);
          std::memcpy(dst, dst + rowLen, n);
        }
      };
      fix(32);
      uint32_t p = 0;
      if (t == 18 && CfwVersion() <= 121 && s.NoiseRed)
        p = ow;
      else if (((t == 18 || t == 27) && sub <= 2) || t == 20 || t == 29)
        p = s.NoiseRed ? (s.RoiX >= 100 ? 0 : 132 - s.RoiX) : 0;
      if (p) fix(p);
    }
  }

  // 5. Rotation and flip.
  const int degrees = s.RotAngle < 5 ? g_anRotDeg[s.RotAngle] : 0;
  if (degrees == 90 || degrees == 180 || degrees == 270) {
    std::memcpy(w1, dst, S);
    ImageRotate(int(ow), int(oh), LayoutBits(s), w1, dst, degrees);
  }
  if (s.Flip) {
    const bool swap = s.RotAngle == 1 || s.RotAngle == 3;
    ImageFlip(int(swap ? oh : ow), int(swap ? ow : oh), LayoutBits(s), dst, s.Flip & 1, s.Flip & 2);
  }
  return ZR_ERROR_NONE;
}
