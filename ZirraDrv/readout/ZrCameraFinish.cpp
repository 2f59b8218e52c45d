// Finishing of corrected sensor frames of the newer families: Plus rebuild, conversion into
// the caller's output format (image conversion library), the host's image improvement
// (smoothing, sharpening, tone and colour, the camera's look-up table), the longer road of
// RAW-file cameras (full-size conversion, improvement, resize and cut-out of the recorded
// sensor window), rotation and flip. Also the white-balance matrix, the camera table applied
// on the host, and the merge of an EDR/XDR pair.
//
// Runs under the reader's port and frame locks; it works in the camera's three work buffers
// and checks every size against them and against the caller's destination first.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "CamModels.h"
#include "Geometry.h"
#include "ImgImprove.h"
#include "ImgService.h"
#include "ImgStrips.h"
#include "Picwell.h"
#include "PixelHelpers.h"
#include "WPort.h"
#include "ZrCamera.h"

namespace {

bool In(uint32_t t, uint32_t lo, uint32_t hi) { return t >= lo && t <= hi; }

// Bytes per output pixel of a pixel depth.
uint32_t DepthBytes(uint32_t depth) {
  if (depth <= 8) return 1;
  if (depth <= 16) return 2;
  if (depth <= 24) return 3;
  if (depth == 32) return 4;
  return 6;
}

// Bytes per pixel of the caller's output image: the ARGB formats (3, 4) carry four bytes a
// pixel at colour depth 24; every other format follows its pixel depth.
uint32_t OutputPixelBytes(const _CAMERA_SETTINGS& s) {
  return (s.ImgFormat == 3 || s.ImgFormat == 4) ? 4 : DepthBytes(s.PixDepth);
}

// Depth argument of the improvement, rotation and flip calls for the caller's output image:
// they take their pixel layout from it, and the ARGB formats are four bytes A R G B a pixel
// (depth 32 there), not the three bytes that their colour depth 24 would mean.
uint32_t LayoutBits(const _CAMERA_SETTINGS& s) {
  return (s.ImgFormat == 3 || s.ImgFormat == 4) ? 32 : s.PixDepth;
}

// Rotation in degrees of a ROT_ANGLE value; 0 (no rotation) outside the table.
int RotationDegrees(uint32_t rotAngle) { return rotAngle < 5 ? g_anRotDeg[rotAngle] : 0; }

// Output formats of a colour image and their grey counterpart for a monochrome frame: the
// grey format and whether each grey value is then repeated into B, G, R (3 or 4 bytes, or
// three 16-bit samples). Grey formats map to themselves.
struct GreyPlan {
  uint32_t fmt;       // grey format to convert into (0: 8 bits, 1: 16-bit samples)
  uint32_t channels;  // 0: the grey image is the output; 3: B G R; 4: A R G B
};
GreyPlan GreyPlanOf(uint32_t fmt) {
  switch (fmt) {
    case 2: return {0, 3};
    case 3:
    case 4: return {0, 4};
    case 5: return {0, 0};
    case 6: return {1, 0};
    case 7: return {1, 3};
    default: return {fmt, 0};
  }
}

}  // namespace

// Rotation and flip of the finished image in dst (width x height before rotation).
static void RotateAndFlip(const _CAMERA_SETTINGS& s, uint8_t* dst, uint8_t* work, uint32_t width,
                          uint32_t height) {
  const int bits = int(LayoutBits(s));
  const uint64_t bytes = uint64_t{width} * height * OutputPixelBytes(s);
  const int degrees = RotationDegrees(s.RotAngle);
  if (degrees == 90 || degrees == 180 || degrees == 270) {
    std::memcpy(work, dst, bytes);
    ImageRotate(int(width), int(height), bits, work, dst, degrees);
  }
  if (s.Flip) {
    const bool swap = degrees == 90 || degrees == 270;
    ImageFlip(int(swap ? height : width), int(swap ? width : height), bits, dst, s.Flip & 1, s.Flip & 2);
  }
}

// Scales a finished image (sw x sh pixels in the caller's layout) into dst (dw x dh). Grey,
// B G R and 16-bit layouts go through the library resize; A R G B is scaled as its three
// colour bytes, each alpha taken from the nearest source pixel. False when it cannot scale.
static bool ScaleFinished(const _CAMERA_SETTINGS& s, uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst,
                          uint32_t dw, uint32_t dh) {
  if (s.ImgFormat != 3 && s.ImgFormat != 4)
    return Resize(int(sw), int(sh), int(dw), int(dh), int(s.PixDepth), src, dst) == 0;
  const uint64_t sn = uint64_t{sw} * sh, dn = uint64_t{dw} * dh;
  std::vector<uint8_t> in(sn * 3), out(dn * 3);
  for (uint64_t i = 0; i < sn; ++i) std::memcpy(&in[3 * i], src + 4 * i + 1, 3);
  if (Resize(int(sw), int(sh), int(dw), int(dh), 24, in.data(), out.data()) != 0) return false;
  for (uint32_t y = 0; y < dh; ++y)
    for (uint32_t x = 0; x < dw; ++x) {
      const uint64_t d = uint64_t{y} * dw + x;
      const uint64_t n = uint64_t{y * uint64_t{sh} / dh} * sw + x * uint64_t{sw} / dw;
      dst[4 * d] = src[4 * n];
      std::memcpy(dst + 4 * d + 1, &out[3 * d], 3);
    }
  return true;
}

// Set while the finishing of a zoomed RAW-file frame runs at the recorded size.
static thread_local bool t_bFinishUnzoomed = false;

void CKvnCamera::MakeWhiteBalanceMatrix(uint32_t out[9]) {
  const _CAMERA_SETTINGS& s = *Active();
  const uint32_t m[9] = {s.Wb11, s.Wb12, s.Wb13, s.Wb21, s.Wb22, s.Wb23, s.Wb31, s.Wb32, s.Wb33};
  std::memcpy(out, m, sizeof m);
  if (In(Type(), 15, 17)) CorrectWhiteBalanceMatrix(out);
}

int CKvnCamera::ApplyLookupTableRaw(uint8_t* image, int width, int height, int bits) {
  if (!image || width <= 0 || height <= 0 || bits <= 0) return 0;
  if (!m_pPort) return 1;
  const _CAMERA_SETTINGS& a = *Active();
  uint32_t s = InfoSnsPixDepth();
  if (m_CameraFile.FwInfo18Bit19 && (a.CameraOptions & ZR_CAMOPT_VALID)) s = 12;
  s = std::min<uint32_t>(s, 12);  // the table holds at most 4096 entries
  const uint32_t entries = 1u << s;
  uint16_t table[4096];
  {
    PortLock lock(*this, 10000);
    if (!lock.Held()) return lock.WaitStatus() == 3 ? ZR_ERROR_BUSY : ZR_ERROR_HARDWARE;
    const uint32_t r = m_pPort->ReadWriteLUT(0, table, entries);
    if (r != 0) return int(r);
  }
  // Four-byte pixels carry 8-bit channels after an alpha byte, which stays.
  const bool argb = bits == 32;
  const uint32_t c = argb ? 8 : bits > 16 ? uint32_t(bits) / 3 : uint32_t(bits);
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  const uint64_t samples = argb ? pixels * 4 : bits > 16 ? pixels * 3 : pixels;
  const uint32_t maximum = (1u << std::min<uint32_t>(c, 16)) - 1;
  // Channel depth above the sensor depth: the index is scaled down, never past the table.
  auto map = [&](uint32_t v) -> uint32_t {
    uint32_t idx = c <= s ? v << (s - c) : v >> (c - s);
    idx = std::min(idx, entries - 1);
    return std::min<uint32_t>(table[idx], maximum);
  };
  if (c == 8) {
    for (uint64_t i = 0; i < samples; ++i)
      if (!argb || (i & 3) != 0) image[i] = uint8_t(map(image[i]));
  } else {
    uint16_t* p = reinterpret_cast<uint16_t*>(image);
    for (uint64_t i = 0; i < samples; ++i) p[i] = uint16_t(map(p[i]));
  }
  return 0;
}

bool CKvnCamera::GenerateWEDRImage(uint8_t* first, uint8_t* second, uint32_t width, uint32_t height,
                                   uint32_t bytes, uint8_t* dst, uint32_t outBits, uint64_t room) {
  _CAMERA_SETTINGS& a = *Active();
  const bool processed = (a.CameraOptions & ZR_CAMOPT_VALID) != 0 && LinkType() < ZR_LINK_RAW;
  uint8_t* const w2 = m_pWorkB;
  uint8_t* const w3 = m_pWorkC;
  if (!first || !dst || width == 0 || height == 0) return false;
  if (a.ExpMode != 2 && a.ExpMode != 3) return false;
  // A camera that merges EDR pairs itself has delivered the merged frame already.
  if (a.ExpMode == 2 && m_CameraFile.FwInfo18Bit19 && processed) return true;
  if (!w2 || !w3 || bytes == 0 || bytes > m_nWorkBufferBytes) return false;
  const uint64_t pixels = uint64_t{width} * height;

  if (a.ExpMode == 2) {
    // EDR: one frame holds both exposures row by row; split them, then merge by the ratio.
    const uint32_t bits = a.PixDepth;
    if (outBits < 24) {
      if (CXdr::DestinationBytes(width, height, bits, outBits) > room) return false;
      if (!PrepareImagesForEDR(first, w2, w3, int(width), int(height), int(bits), int(bits), ColourSensor() ? 1 : 0,
                               1))
        return false;
      m_Xdr.BuildImage(dst, w2, w3, width, height, bits, int(a.XdrRatio), outBits, 0);
      return true;
    }
    // Colour output: both exposures are demosaiced to three 16-bit channels first, the first
    // one into the caller's buffer (which then needs room for it) and the second into work
    // buffer 2.
    const uint64_t colourBytes = pixels * 6;
    if (colourBytes > room || colourBytes > m_nWorkBufferBytes) return false;
    if (CXdr::DestinationBytes(width, height, 30, outBits) > room) return false;
    if (!PrepareImagesForEDR(first, w2, w3, int(width), int(height), 10, 10, 1, 1)) return false;
    const uint32_t id = CameraId();
    auto demosaic = [&](const uint8_t* src, uint8_t* to) {
      return ImgService().Convert16(id, 7, a.CiMode, m_nCfaPattern, 0, 30, 0, width, height, 0, 0, width, height,
                                    reinterpret_cast<const uint16_t*>(src), to, 10, 0) != 0;
    };
    if (!demosaic(w2, first) || !demosaic(w3, w2)) return false;
    m_Xdr.BuildImage(dst, first, w2, width, height, 30, int(a.XdrRatio), outBits, 0);
    return true;
  }

  // XDR: a long and a short exposure, merged by the ratio of their exposure times.
  const uint32_t e2 = ComputeSecondExposure(&a);
  if (FwInfoBit(76, 4) && processed) {
    // The camera merged the pair: only the gain step applies to its single frame.
    const uint32_t bits = outBits < 24 ? 10u : 30u;
    if (CXdr::DestinationBytes(width, height, bits, outBits) > room) return false;
    if (CXdr::DestinationBytes(width, height, bits, bits) > bytes) return false;  // the frame holds the samples
    std::memcpy(w3, first, bytes);
    m_Xdr.BuildImage(dst, w3, w3, width, height, bits, a.ExposureNs, e2, outBits, int(a.Gain));
    return true;
  }
  if (!second) return false;
  const uint32_t bits = a.PixDepth;
  if (CXdr::DestinationBytes(width, height, bits, outBits) > room) return false;
  if (CXdr::DestinationBytes(width, height, bits, bits) > bytes) return false;
  std::memcpy(w2, first, bytes);
  std::memcpy(w3, second, bytes);
  m_Xdr.BuildImage(dst, w2, w3, width, height, bits, a.ExposureNs, e2, outBits, 0);
  return true;
}

// ---------------------------------------------------------------------------
// Sensor frames
// ---------------------------------------------------------------------------

int CKvnCamera::CameraFinishFrame(_CAMERA_FILE* file, void* dstv, ReadoutFrame& f) {
  if (!file || !dstv) return ZR_ERROR_ARGUMENT;
  _CAMERA_SETTINGS& s = file->Settings;
  const _CAMERA_SETTINGS& a = *Active();
  uint8_t* const dst = static_cast<uint8_t*>(dstv);
  const uint32_t t = Type(), sub = SubModel();
  const ModelClass cls = ClassifyModel(t, sub);
  const bool colour = ColourSensor();
  const bool raw = LinkType() >= ZR_LINK_RAW;
  const uint32_t D = f.Depth ? f.Depth : 8;
  bool wide = f.Packed != 0;  // 16-bit working samples
  uint32_t sb = wide ? 2 : 1;
  uint32_t W = f.ImgWidth ? f.ImgWidth : (f.RowWidth ? f.RowWidth : f.W);
  uint32_t H = f.ImgHeight ? f.ImgHeight : f.H;
  const uint32_t id = CameraId();
  const uint64_t room = m_nReadDstBytes ? m_nReadDstBytes : ~uint64_t{0};
  uint8_t* const w1 = m_pWorkA;
  uint8_t* const w2 = m_pWorkB;
  uint8_t* const w3 = m_pWorkC;
  if (!w1 || !w2 || !w3) return ZR_ERROR_NOT_SUPPORTED;
  auto fits = [&](uint64_t bytes) { return bytes <= m_nWorkBufferBytes; };

  // A RAW file holds frames at the recorded size and has no camera resizer: a zoom other than
  // 100 % finishes the frame at that size, then scales it to the zoomed size the image size
  // announces (the rotated image with its sides swapped).
  if (raw && s.ResizePct != 100 && s.ResizePct != 0 && !t_bFinishUnzoomed) {
    const uint32_t pbytes = OutputPixelBytes(s);
    const uint32_t uh = (m_bPlusCal && a.Plus) ? s.RoiHeight / 2 : s.RoiHeight;
    const uint64_t unzoomed = uint64_t{s.RoiWidth} * uh * pbytes;
    const int degrees = RotationDegrees(s.RotAngle);
    const bool swap = degrees == 90 || degrees == 270;
    const uint32_t zw = ZoomedValue(s.ResizePct, s.RoiWidth), zh = ZoomedValue(s.ResizePct, uh);
    const uint32_t sw = swap ? uh : s.RoiWidth, sh = swap ? s.RoiWidth : uh;
    const uint32_t dw = swap ? zh : zw, dh = swap ? zw : zh;
    if (uint64_t{dw} * dh * pbytes > room) return ZR_ERROR_BUFFER_SMALL;
    if (unzoomed == 0 || dw == 0 || dh == 0) return ZR_ERROR_NOT_SUPPORTED;
    std::vector<uint8_t> full;
    try {
      full.resize(unzoomed);
    } catch (const std::bad_alloc&) {
      return ZR_ERROR_NOT_SUPPORTED;
    }
    const uint64_t savedRoom = m_nReadDstBytes;
    m_nReadDstBytes = unzoomed;
    t_bFinishUnzoomed = true;
    const int r = CameraFinishFrame(file, full.data(), f);
    t_bFinishUnzoomed = false;
    m_nReadDstBytes = savedRoom;
    if (r != ZR_ERROR_NONE) return r;
    return ScaleFinished(s, full.data(), sw, sh, dst, dw, dh) ? ZR_ERROR_NONE : ZR_ERROR_NOT_SUPPORTED;
  }

  const uint32_t bayer = CorrectBayerOffset(m_nCfaPattern, a.Plus, s.RoiX, s.RoiY);
  uint32_t wb[9];
  MakeWhiteBalanceMatrix(wb);

  // 1. Plus rebuild.
  if (a.Plus && !m_bPlusCal) {
    const uint64_t half = uint64_t{W} * H * sb;
    if (!fits(2 * half)) return ZR_ERROR_NOT_SUPPORTED;
    if (m_bPlusDuplicate) {
      std::memmove(w1 + half, w1, half);
    } else if (!raw || !(a.CameraOptions & ZR_CAMOPT_VALID)) {
      const int edrFlag = (cls == ModelClass::KaS || cls == ModelClass::Kb || cls == ModelClass::Ke ||
                           cls == ModelClass::Kf)
                              ? 1
                              : 0;
      BuildPlusImage(w1, w2, w3, int(W), int(2 * H), int(D), colour ? 1 : 0, edrFlag);
    }
    H *= 2;
  }

  // 8-bit samples asked for a 16-bit output (grey 16, B G R 48): the 8-bit conversion has no
  // such output, so the samples are widened in place to 16-bit words of the same value.
  const uint32_t outFmt = colour ? s.ImgFormat : GreyPlanOf(s.ImgFormat).fmt;
  if (!wide && (outFmt == 1 || outFmt == 6 || outFmt == 7)) {
    const uint64_t n = uint64_t{W} * H;
    if (!fits(2 * n)) return ZR_ERROR_NOT_SUPPORTED;
    uint16_t* w16 = reinterpret_cast<uint16_t*>(w1);
    for (uint64_t i = n; i-- > 0;) w16[i] = w1[i];
    wide = true;
    sb = 2;
  }

  // 2. Conversion parameters.
  const uint32_t algo = s.CiThr * 256 + s.CiMode;
  uint32_t lutMode = 0;
  if (s.ExpMode <= 1) {
    lutMode = s.PixGain;
    if (raw && NewDesign()) lutMode = ((s.PixDepth == 9 || s.PixDepth == 27) && s.PixGain != 0) ? 1 : 0;
  }
  const bool improve = colour ? s.PixDepth > 16 : s.PixDepth <= 16;
  const uint32_t b = OutputPixelBytes(s);
  const uint32_t outH = (m_bPlusCal && a.Plus) ? s.RoiHeight / 2 : s.RoiHeight;
  auto convertAs = [&](uint32_t fmt, uint32_t depth, uint32_t bin, uint32_t sw, uint32_t sh, uint32_t x0,
                       uint32_t ow, uint32_t oh, const uint8_t* src, uint8_t* to) {
    // Bands of rows across the read-out threads where the library gives the same image so.
    if (wide) {
      const int r = ConvertInStrips16(id, fmt, algo, bayer, bin, depth, lutMode, sw, sh, x0, ow, oh,
                                      reinterpret_cast<const uint16_t*>(src), to, D);
      if (r >= 0) return r;
      return ImgService().Convert16(id, fmt, algo, bayer, bin, depth, lutMode, sw, sh, x0, 0, ow, oh,
                                    reinterpret_cast<const uint16_t*>(src), to, D, 0);
    }
    const int r = ConvertInStrips8(id, fmt, algo, bayer, bin, sw, sh, x0, ow, oh, src, to, D);
    if (r >= 0) return r;
    return ImgService().Convert8(id, fmt, algo, bayer, bin, sw, sh, x0, 0, ow, oh, src, to, D, 0);
  };
  // A monochrome frame has no mosaic to interpolate: a colour output is its grey image with
  // every value repeated in B, G and R (alpha set opaque), made in work buffer 3, which no
  // conversion reads or writes, or in work buffer 2 where the output goes to work buffer 3 (the
  // RAW cameras' road, whose source is in work buffer 1).
  auto convert = [&](uint32_t fmt, uint32_t depth, uint32_t bin, uint32_t sw, uint32_t sh, uint32_t x0,
                     uint32_t ow, uint32_t oh, const uint8_t* src, uint8_t* to) {
    if (colour) return convertAs(fmt, depth, bin, sw, sh, x0, ow, oh, src, to);
    const GreyPlan g = GreyPlanOf(fmt);
    const uint32_t greyDepth = depth > 16 ? depth / 3 : depth;
    if (g.channels == 0) return convertAs(g.fmt, greyDepth, bin, sw, sh, x0, ow, oh, src, to);
    const uint64_t n = uint64_t{ow} * oh;
    if (!fits(n * 2)) return 0;
    uint8_t* const grey = to == w3 ? w2 : w3;
    const int r = convertAs(g.fmt, greyDepth, bin, sw, sh, x0, ow, oh, src, grey);
    if (!r) return r;
    if (g.fmt == 1) RepeatGrey3(reinterpret_cast<const uint16_t*>(grey), reinterpret_cast<uint16_t*>(to), n);
    else if (g.channels == 3) RepeatGrey3(grey, to, n);
    else RepeatGreyArgb(grey, to, n);
    return r;
  };
  uint32_t finalW = s.RoiWidth, finalH = outH;

  // 3. Pixel-sensitivity calibration of type 21: the whole frame, no improvement.
  if (t == 21 && m_bCalAcquire) {
    const uint64_t bytes = uint64_t{W} * H * b;
    if (bytes > room) return ZR_ERROR_BUFFER_SMALL;
    if (!fits(bytes)) return ZR_ERROR_NOT_SUPPORTED;
    if (!ImgService().Convert16(id, s.ImgFormat, algo, bayer, s.Binning, s.PixDepth, lutMode, W, H, 0, 0, W, H,
                                reinterpret_cast<const uint16_t*>(w1), dst, D, 0))
      return ZR_ERROR_NOT_SUPPORTED;  // the library refused the conversion: nothing was delivered
    RotateAndFlip(s, dst, w2, W, H);
    return ZR_ERROR_NONE;
  }

  // 4. RAW-file cameras of the classes recorded with their sensor window. Type 21 of the old
  // design records the window its camera sends live, the image centred in it: it takes the
  // plain conversion with that centred offset, so the filters see the image alone.
  const bool calCamera = (m_EnumItem.MiscCaps >> 9) & 1u;
  const uint32_t hd = a.HdRoi;
  const bool longRoad =
      raw && !calCamera &&
      (cls == ModelClass::KaS || cls == ModelClass::Ke || cls == ModelClass::Kf || cls == ModelClass::Kh ||
       cls == ModelClass::Ue || (cls == ModelClass::Uc && sub > 0) || (cls == ModelClass::Kb && NewDesign()) ||
       (cls == ModelClass::Kd && NewDesign()) || ((t == 11 || t == 20) && NewDesign() && hd > 1) ||
       (cls == ModelClass::Uc && sub == 0 && hd > 1) || (t == 9 && sub == 3) ||
       (cls == ModelClass::Ka && !(t == 9 && sub == 3) && hd == 2));
  if (longRoad) {
    const uint32_t bin = s.Binning, B = bin + 1;
    const uint32_t rw = s.RoiWidth * B, rh = s.RoiHeight * B;  // window of the unbinned image
    // A R G B output goes through this road as B G R (the resize and the cut-outs know three-
    // byte pixels only) and takes its four-byte form at the end.
    const bool argbRoad = !bin && (s.ImgFormat == 3 || s.ImgFormat == 4);
    const uint32_t roadFmt = argbRoad ? 2 : s.ImgFormat;
    const uint32_t depth = bin ? D : s.PixDepth;
    const uint32_t ibits = bin ? D : argbRoad ? s.PixDepth : LayoutBits(s);  // layout for the improvement calls
    const uint32_t fmt = bin ? (wide ? 1 : 0) : roadFmt;
    const uint32_t pb = bin ? sb : argbRoad ? 3 : b;
    const uint32_t dx = f.Dx, dy = f.Dy;
    // Largest image of the road: the full window converted, the resize target, the colour
    // intermediate of CheckAndResize.
    const uint64_t full = uint64_t{W} * H * std::max<uint32_t>(pb, 6);
    const uint64_t target = (uint64_t{rw} + dx + 8) * (uint64_t{rh} + dy + 8) * std::max<uint32_t>(pb, 6);
    if (!fits(full) || !fits(target)) return ZR_ERROR_NOT_SUPPORTED;
    if (uint64_t{s.RoiWidth} * s.RoiHeight * b > room) return ZR_ERROR_BUFFER_SMALL;

    // The image the road goes on from is in work buffer 3; without smoothing or sharpening the
    // conversion writes it there, which it would otherwise reach by a copy (work buffer 2 is
    // written again before it is read; the colour outputs of a monochrome frame make their grey
    // image there).
    const bool filters = improve && (s.GaussFlt || s.Sharpen);
    const bool intoW3 = bin == 0 && !filters;
    // The newer Ke and Kf cut the image out of the converted window (below). Where nothing but
    // tone and colour (pixel by pixel) comes between, the library converts the window and
    // stores the cut-out alone in the destination: no window image is written and copied.
    const bool keKfCut = (cls == ModelClass::Ke && m_EnumItem.FwVersion >= 2) || cls == ModelClass::Kf;
    const int64_t cutX0 = int64_t(W) - int64_t(rw) - int64_t(dx) + int64_t(f.Off1);
    const bool cutInConversion = keKfCut && intoW3 && colour && wide && roadFmt == IMG_FMT_BGR24 && cutX0 >= 0 &&
                                 uint64_t(cutX0) + rw <= W && uint64_t{f.Off2} + rh <= H &&
                                 ImgService().Convert16 == &ImgConvert16;
    uint8_t* const road = cutInConversion ? dst : w3;  // the image tone and colour work on
    const uint32_t roadW = cutInConversion ? rw : W, roadH = cutInConversion ? rh : H;
    if (cutInConversion) {
      if (!ImgConvert16Cut(id, roadFmt, algo, bayer, 0, s.PixDepth, lutMode, W, H, 0, 0, W, H, uint32_t(cutX0),
                           f.Off2, rw, rh, reinterpret_cast<const uint16_t*>(w1), dst, D))
        return ZR_ERROR_NOT_SUPPORTED;
    } else if (bin == 0) {
      if (!convert(roadFmt, s.PixDepth, 0, W, H, 0, W, H, w1, intoW3 ? w3 : w2)) return ZR_ERROR_NOT_SUPPORTED;
    } else
      std::memcpy(w2, w1, uint64_t{W} * H * sb);
    if (improve) {
      // Smoothing alone goes from work buffer 2 straight into 3 (the road reads 2 again only
      // after writing it); before sharpening, which reads 2 and writes 3, it stays in 2.
      if (s.GaussFlt && !s.Sharpen) {
        GaussianFilterInto(w2, w3, int(W), int(H), int(ibits), int(s.GaussFlt));
      } else if (s.GaussFlt) {
        std::memcpy(w3, w2, uint64_t{W} * H * pb);
        GaussianFilter(w3, w2, int(W), int(H), int(ibits), int(s.GaussFlt));
      }
      const bool keKf = cls == ModelClass::Ke || cls == ModelClass::Kf;
      if (s.Sharpen)
        Sharpen(int(W), int(H), int(ibits), int(s.Sharpen), int(keKf ? s.SharpenThr / 4 : s.SharpenThr), w2, w3,
                keKf ? 0 : 2);
      else if (!intoW3 && !s.GaussFlt)
        std::memcpy(w3, w2, uint64_t{W} * H * pb);
      GBCHS(road, int(roadW), int(roadH), int(ibits), wb, s.GammaWord, s.KneeWord, int(s.Brightness),
            int(s.Contrast), int(s.Hue), int(s.Saturation));
      if (s.Lut) ApplyLookupTableRaw(road, int(roadW), int(roadH), int(ibits));
    } else if (!intoW3) {
      std::memcpy(w3, w2, uint64_t{W} * H * pb);
    }
    // Resize and cut-out by class; with binning the cut-out (unconverted samples of the
    // enlarged window) goes to work buffer 1, which the source no longer needs.
    uint8_t* cut = bin ? w1 : dst;
    const int rawBayer = (colour && depth < 24) ? 1 : 0;
    auto resize = [&](uint32_t tw, uint32_t th) {
      CheckAndResize(rawBayer, int(W), int(H), int(tw), int(th), int(depth), int(bayer), w3, w2);
    };
    const uint32_t noDk = s.NoiseDkCol;
    switch (cls) {
      case ModelClass::KaS:
        resize(rw + dx, rh + dy);
        ExtractPipelineImageKaS(w2, cut, int(s.RoiX), rw, rh, fmt, dx, dy, int(noDk), KaSDarkCols());
        break;
      case ModelClass::Uc:
        if (sub > 0) {
          resize(rw + dx, rh + 4 + dy);
          ExtractPipelineImageGeneric(w2, cut, rw, rh, fmt, dx, noDk ? 0 : UcDarkCols(), 4);
        } else {
          resize(rw, rh);
          std::memcpy(cut, w2, uint64_t{rw} * rh * pb);
        }
        break;
      case ModelClass::Ke:
      case ModelClass::Kf:
        if (cls == ModelClass::Ke && m_EnumItem.FwVersion < 2) {
          resize(rw + dx, rh + dy);
          ExtractPipelineImageGeneric(w2, cut, rw, rh, fmt, dx, f.Off1, f.Off2);
        } else {
          // The corrections may have stripped leading columns (the dark columns of the older
          // design and the first columns of the window): rows are W wide, and the window
          // starts at W - (rw + dx) in them.
          const int64_t x0 = cutX0;
          if (x0 < 0 || uint64_t(x0) + rw > W || uint64_t{f.Off2} + rh > H) return ZR_ERROR_NOT_SUPPORTED;
          if (!cutInConversion) ExtractPipelineImageGeneric(w3, cut, rw, rh, fmt, W - rw, uint32_t(x0), f.Off2);
        }
        break;
      case ModelClass::Kb:
        // The recording holds the rows as the camera read them: its dark columns first, its
        // dark rows on top, the image after them at the recorded size (the camera resizes
        // nothing here), whatever its super-1024 mode; the edges are repaired as the camera's
        // own cut-out repairs them.
        if (W >= rw + m_nDarkCols && H >= rh + m_nDarkRows) {
          ExtractPipelineImageKbEx(w3, cut, rw, rh, fmt, W - rw, m_nDarkCols, m_nDarkRows);
        } else if (!Super1024()) {
          ExtractPipelineImageKb(w3, cut, rw, rh, fmt, int(noDk), 0);
        } else {
          resize(rw + dx + (rw == 1016 ? 8 : 0), rh + dy);
          ExtractPipelineImageKbSuper(w2, cut, int(s.RoiX), rw, rh, fmt, 100, dx, dy, int(noDk));
        }
        break;
      case ModelClass::Kd:
        // The real window is the image with extra columns on both sides (it is centred on the
        // sensor): the image is its centre. Only a window smaller than the image (a scaled
        // real window) is resized.
        if (W >= rw && H >= rh) {
          ExtractPipelineImageGeneric(w3, cut, rw, rh, fmt, W - rw, (W - rw) / 2, (H - rh) / 2);
        } else {
          resize(rw, rh);
          std::memcpy(cut, w2, uint64_t{rw} * rh * pb);
        }
        break;
      case ModelClass::Kh:
        resize(rw + dx, rh + dy);
        ExtractPipelineImageGeneric(w2, cut, rw, rh, fmt, dx, noDk ? 0 : KhDarkCols(), dy);
        break;
      case ModelClass::Ue:
        resize(rw + dx, rh + dy);
        ExtractPipelineImageGeneric(w2, cut, rw, rh, fmt, dx, noDk ? 0 : UeDarkCols(), 0);
        break;
      default:
        if (t == 20) {
          resize(rw, rh + 8);
          std::memcpy(cut, w2 + uint64_t{4} * rw * pb, uint64_t{rw} * rh * pb);
        } else {
          resize(rw, rh);
          std::memcpy(cut, w2, uint64_t{rw} * rh * pb);
        }
        break;
    }
    if (bin) {
      std::memcpy(w2, cut, uint64_t{rw} * rh * sb);
      if (!convert(s.ImgFormat, s.PixDepth, bin, rw, rh, 0, s.RoiWidth, s.RoiHeight, w2, dst))
        return ZR_ERROR_NOT_SUPPORTED;
    }
    if (argbRoad) {
      // B G R to A R G B in place, from the last pixel back (alpha opaque).
      for (uint64_t i = uint64_t{rw} * rh; i-- > 0;) {
        const uint8_t bl = dst[3 * i], gr = dst[3 * i + 1], rd = dst[3 * i + 2];
        dst[4 * i] = 0xFF, dst[4 * i + 1] = rd, dst[4 * i + 2] = gr, dst[4 * i + 3] = bl;
      }
    }
    finalW = s.RoiWidth;
    finalH = s.RoiHeight;
  } else {
    // 5. Plain conversion.
    const uint64_t out = uint64_t{s.RoiWidth} * outH * b;
    if (out > room) return ZR_ERROR_BUFFER_SMALL;
    if (!fits(out) || !fits(uint64_t{W} * H * sb)) return ZR_ERROR_NOT_SUPPORTED;
    uint32_t x0 = 0;
    if (t == 21) {
      // The image lies in the middle of the real window, whose extra columns are not binned;
      // the library takes the offset in output pixels.
      const uint32_t B = s.Binning + 1, iw = s.RoiWidth * B;
      x0 = W > iw ? (W - iw) / 2 / B : 0;
    } else if (cls == ModelClass::Kb && VendorOption() >= 2 && !NewDesign())
      x0 = s.RoiX;
    // Without smoothing or sharpening the converted image goes straight to the destination,
    // which it would otherwise reach by a copy; not A R G B, whose alpha bytes the library
    // leaves as they are (they come from the work buffer).
    const bool smooth = s.GaussFlt && improve;
    const bool sharpen = (improve || CalibrationMode()) && s.Sharpen;
    const bool argb = s.ImgFormat == 3 || s.ImgFormat == 4;
    uint8_t* const converted = smooth || sharpen || argb ? w2 : dst;
    if (!convert(s.ImgFormat, s.PixDepth, s.Binning, W, H, x0, s.RoiWidth, outH, w1, converted))
      return ZR_ERROR_NOT_SUPPORTED;  // refused by the library
    // 6. Smoothing, into the destination or, before sharpening, into work buffer 3.
    const uint8_t* finished = w2;
    if (smooth) {
      uint8_t* const to = sharpen ? w3 : dst;
      GaussianFilterInto(w2, to, int(s.RoiWidth), int(outH), int(LayoutBits(s)), int(s.GaussFlt));
      finished = to;
    }
    // 7. Sharpening, tone and colour, the camera's table.
    if (improve || CalibrationMode()) {
      if (sharpen)
        Sharpen(int(s.RoiWidth), int(outH), int(LayoutBits(s)), int(s.Sharpen), int(s.SharpenThr), finished, dst, 2);
      else if (converted != dst && finished != dst)
        std::memcpy(dst, w2, out);
      GBCHS(dst, int(s.RoiWidth), int(outH), int(LayoutBits(s)), wb, s.GammaWord, s.KneeWord, int(s.Brightness),
            int(s.Contrast), int(s.Hue), int(s.Saturation));
      if (s.Lut) ApplyLookupTableRaw(dst, int(s.RoiWidth), int(outH), int(LayoutBits(s)));
    } else if (converted != dst) {
      std::memcpy(dst, w2, out);
    }
  }

  // 8. Rotation and flip.
  RotateAndFlip(s, dst, w2, finalW, finalH);
  return ZR_ERROR_NONE;
}
