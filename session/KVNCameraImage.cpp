// QKVNCamera image path: frame requests and reads into the raw buffer, conversion into the
// 32-bit display buffer (bytes B, G, R, A), histograms, averages, white-balance gains and
// the software motion trigger.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "KVNCamera.h"

namespace {

// The weights add up to 11 tenths, so full white gives (3*255 + 7*255 + 255) / 10 = 280. Keep the
// result in more than a byte.
inline int DisplayLuma(const uint8_t* p) { return (3 * p[2] + 7 * p[1] + p[0]) / 10; }
// The weights add up to 1024, so the shift by 10 keeps the input range: three samples of 4095 give
// 4095 again.
inline int RawLuma(int b, int g, int r) { return (82 * b + 727 * g + 215 * r) >> 10; }
// A negative shift count is undefined in C++, so a count of zero or less returns the value
// unchanged.
inline int Shr(int v, int s) { return s > 0 ? v >> s : v; }
// The index counts 16-bit words, not bytes. memcpy reads the word without demanding an aligned
// pointer.
inline uint16_t Word(const uint8_t* p, size_t i) {
  uint16_t v;
  std::memcpy(&v, p + 2 * i, 2);
  return v;
}

}  // namespace

// The resized width and height are swapped for rotation values 1 and 3, so callers get the size of
// the image as it lies in the buffer. A null pointer skips that value.
void QKVNCamera::GetImageInfo(int* w, int* h, int* depth) {
  int iw = int(GetParam(ZR_PARAM_RESIZE_WIDTH));
  int ih = int(GetParam(ZR_PARAM_RESIZE_HEIGHT));
  const uint32_t rot = GetParam(ZR_PARAM_ROT_ANGLE);
  if (rot == 1 || rot == 3) std::swap(iw, ih);
  if (w) *w = iw;
  if (h) *h = ih;
  if (depth) *depth = int(GetParam(ZR_PARAM_PIX_DEPTH));
}

int QKVNCamera::GetImageSizePels() {
  int w = 0, h = 0;
  GetImageInfo(&w, &h, nullptr);
  return w * h;
}

void QKVNCamera::InitFrameStructure(ZR_FRAME& frame) {
  std::memset(&frame, 0, sizeof frame);
  frame.buffer = m_raw;
  // Exposure mode 3 delivers two frames per grab, and the frame count has to say so.
  const bool pair = GetParam(ZR_PARAM_EXP_MODE) == 3;
  frame.frameCount = pair ? 2 : 1;
  // Never announce more room than the raw buffer has: the driver answers 13 instead.
  const size_t bytes = RequestBytes();
  // The field is a signed 32-bit number, so the size is also capped at 0x7FFFFFFF; a larger one
  // would turn negative.
  frame.bufferBytes = int32_t(std::min<size_t>(std::min(bytes, m_rawBytes), 0x7FFFFFFF));
}

// The read functions call this after a transfer to pick up values that can differ from frame to
// frame. Sync modes 1 to 4 refresh the external period, and modes from 5 up refresh the IRIG bits,
// which are cleared first so that no earlier frame's bits remain.
void QKVNCamera::ReadChangingValues() {
  if (m_autoExposure) m_autoExposureValue = GetParam(ZR_PARAM_AE_EXPOSURE);
  if (m_syncIn >= 1 && m_syncIn <= 4) m_extPeriod = int(GetParam(ZR_PARAM_EXT_PERIOD));
  if (m_syncIn >= 5) {
    std::memset(m_irig, 0, sizeof m_irig);
    ReadIRIGBits(m_irig, sizeof m_irig);
  }
}

ZR_ERROR QKVNCamera::ReadLiveImage(int timeoutMs) {
  // With video output on, the function returns here, so neither m_raw nor the changing values are
  // refreshed.
  if (m_videoOutput) return ReadToVideo(0, 0, 0xFFFFFFFFu);
  ZR_FRAME frame;
  InitFrameStructure(frame);
  const ZR_ERROR r = SynchGrab(&frame, uint32_t(timeoutMs));
  ReadChangingValues();
  return r;
}

ZR_ERROR QKVNCamera::LiveWhileRec() {
  ZR_FRAME frame;
  InitFrameStructure(frame);
  const ZR_ERROR r = MemoryPreview(&frame, nullptr);
  // In video-output mode the preview result is dropped and success is reported; m_recStarted stays
  // set for a later call.
  if (m_videoOutput) return ZR_ERROR_NONE;
  ReadChangingValues();
  // The flag is consumed here: one call returns 1 in place of the preview result, and the
  // following calls return the driver's result again.
  if (m_recStarted) {
    m_recStarted = 0;
    return ZR_ERROR(1);
  }
  return r;
}

ZR_ERROR QKVNCamera::ReadMemory(uint64_t address, int frame) {
  // The driver takes the 64-bit address as two halves: 0x123456789 becomes lo 0x23456789 and hi
  // 0x1.
  const uint32_t lo = uint32_t(address & 0xFFFFFFFFu), hi = uint32_t(address >> 32);
  if (m_videoOutput) return ReadToVideo(lo, hi, uint32_t(frame));
  // The driver writes one frame of the current settings: refuse a read it would not fit.
  if (!m_raw || RequestBytes() > m_rawBytes) return ZR_ERROR_BUFFER_SMALL;
  const ZR_ERROR r = MemoryReadFrame(lo, hi, uint32_t(frame), m_raw);
  ReadChangingValues();
  return r;
}

// Reads into the caller's buffer instead of m_raw, so the display path keeps its frame.
// Video-output mode is refused because ReadMemory sends the frame to the video output there, not
// to a buffer.
ZR_ERROR QKVNCamera::ReadMemoryInto(uint64_t address, int frame, uint8_t* buffer, size_t bytes) {
  if (m_videoOutput) return ZR_ERROR_NOT_SUPPORTED;
  const size_t request = RequestBytes();
  if (!buffer || request > bytes) return ZR_ERROR_BUFFER_SMALL;
  // Clears the part of the buffer behind the frame. The size check above keeps the subtraction
  // from wrapping round.
  std::memset(buffer + request, 0, bytes - request);
  const ZR_ERROR r = MemoryReadFrame(uint32_t(address & 0xFFFFFFFFu), uint32_t(address >> 32), uint32_t(frame), buffer);
  ReadChangingValues();
  return r;
}

// Reads one frame into m_raw and reduces its samples to dstDepth. count is in samples, so a colour
// pixel counts three times, and out needs one byte per sample for depths 8 and 24 but two bytes
// for the others.
ZR_ERROR QKVNCamera::ReadMemoryAndConvert(uint64_t address, int frame, uint8_t* out, int srcDepth, int dstDepth,
                                          int count) {
  if (!m_raw || RequestBytes() > m_rawBytes) return ZR_ERROR_BUFFER_SMALL;
  const ZR_ERROR r = MemoryReadFrame(uint32_t(address & 0xFFFFFFFFu), uint32_t(address >> 32), uint32_t(frame), m_raw);
  if (r != ZR_ERROR_NONE) return r;
  // Samples as the driver stored them: bytes for 8-bit and 24-bit output, 16-bit words above.
  const bool bytes = srcDepth <= 8 || (srcDepth > 16 && srcDepth <= 24);
  // The count is limited to the samples m_raw can hold, so a large count cannot read past its end.
  const size_t capacity = bytes ? m_rawBytes : m_rawBytes / 2;
  if (count < 0) count = 0;
  const size_t n = std::min<size_t>(size_t(count), capacity);
  // Colour depths cover three channels, so the difference is divided by 3: 36 to 24 bits gives 12
  // / 3 = 4 per sample.
  int shift = srcDepth - dstDepth;
  if (srcDepth > 16) shift /= 3;
  const int ext = GetExtPixDepth();
  auto sample = [&](size_t i) -> int { return bytes ? m_raw[i] : Word(m_raw, i); };
  if (dstDepth == 8 || dstDepth == 24) {
    // Index 1 or 2 from GetExtPixDepth shifts one or two bits less, which doubles or quadruples
    // the brightness. From 12 to 8 bits with index 2 the shift is 2: a sample of 1000 gives 250,
    // and 2000 gives 500, which is clipped to 255 instead of wrapping.
    const int s = std::max(0, ext == 1 ? shift - 1 : ext == 2 ? shift - 2 : shift);
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(std::min(255, Shr(sample(i), s)));
  } else if (dstDepth == 9 || dstDepth == 27) {
    // For 9-bit output index 4 is the one with a gain bit, and the clip lies at 511.
    const int s = std::max(0, ext == 4 ? shift - 1 : shift);
    for (size_t i = 0; i < n; ++i) {
      const uint16_t v = uint16_t(std::min(511, Shr(sample(i), s)));
      std::memcpy(out + 2 * i, &v, 2);
    }
  } else {
    // Other depths get no gain and no clip. A target deeper than the source makes the shift 0, so
    // the samples are copied unchanged.
    const int s = std::max(0, shift);
    for (size_t i = 0; i < n; ++i) {
      const uint16_t v = uint16_t(Shr(sample(i), s));
      std::memcpy(out + 2 * i, &v, 2);
    }
  }
  return ZR_ERROR_NONE;
}

// Writes 4 bytes per pixel to dst, which must hold w * h of them. extra is the number of gain
// bits; it acts on the 16-bit sample layouts, while 8-bit and 24-bit data are copied as they are.
void QKVNCamera::ConvertToARGB(void* dstv, const void* srcv, int w, int h, int depth, int extra) const {
  uint8_t* dst = static_cast<uint8_t*>(dstv);
  const uint8_t* src = static_cast<const uint8_t*>(srcv);
  const size_t n = size_t(std::max(0, w)) * size_t(std::max(0, h));
  const uint8_t a = m_alpha;
  if (depth <= 8) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t g = src[i];
      dst[4 * i] = dst[4 * i + 1] = dst[4 * i + 2] = g;
      dst[4 * i + 3] = a;
    }
  } else if (depth <= 16) {
    // Keeps the top 8 bits, less the gain bits. At depth 12 the shift is 4 and 4095 becomes 255;
    // with extra 1 it is 3, so 2048 gives 256 and is clipped.
    const int s = std::max(0, depth - extra - 8);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t g = uint8_t(std::min(255, Shr(Word(src, i), s)));
      dst[4 * i] = dst[4 * i + 1] = dst[4 * i + 2] = g;
      dst[4 * i + 3] = a;
    }
  } else if (depth <= 24) {
    for (size_t i = 0; i < n; ++i) {
      dst[4 * i] = src[3 * i];
      dst[4 * i + 1] = src[3 * i + 1];
      dst[4 * i + 2] = src[3 * i + 2];
      dst[4 * i + 3] = a;
    }
  } else {
    // The depth covers three channels, so 36 bits means 12 per sample and a shift of 4 without
    // gain.
    const int s = std::max(0, depth / 3 - extra - 8);
    for (size_t i = 0; i < n; ++i) {
      for (int c = 0; c < 3; ++c) dst[4 * i + c] = uint8_t(std::min(255, Shr(Word(src, 3 * i + c), s)));
      dst[4 * i + 3] = a;
    }
  }
}

void QKVNCamera::RefreshQImageBuffer() {
  if (!m_raw || !m_display) return;
  int w = 0, h = 0, depth = 0;
  GetImageInfo(&w, &h, &depth);
  if (w <= 0 || h <= 0) return;
  // The buffers were sized for the ROI: convert only the rows that fit.
  if (int64_t(w) * h > m_bufferPixels) h = m_bufferPixels / w;
  int extra = 0;
  if (depth != 8 && depth != 24) {
    const int ext = GetExtPixDepth();
    // Translates the index into gain bits: 1 and 4 stand for one bit, 2 for two bits, the rest for
    // none. ConvertToARGB ignores the value at depths 8 and 24, so the lookup is skipped there.
    extra = (ext == 1 || ext == 4) ? 1 : ext == 2 ? 2 : 0;
  }
  ConvertToARGB(m_display, m_raw, w, h, depth, extra);
}

// Folds depth and gain into one index: 0 to 2 for 8 bits per channel with gain 0 to 2, 3 and 4 for
// 9 bits with gain 0 and 1, and bits minus 5 above that. Depth 12 and depth 36 both give 7.
int QKVNCamera::GetExtPixDepth() {
  // A stored index wins over the camera parameters until it is -1 again, so a change of depth or
  // gain made elsewhere does not show before that.
  if (m_extPixDepth != -1) return m_extPixDepth;
  const int depth = int(GetParam(ZR_PARAM_PIX_DEPTH));
  const int gain = int(GetParam(ZR_PARAM_PIX_GAIN));
  int idx;
  if (depth == 8 || depth == 24) idx = gain;
  else if (depth == 9 || depth == 27) idx = gain + 3;
  else if (depth <= 24) idx = depth - 5;
  else idx = depth / 3 - 5;
  m_extPixDepth = idx;
  return idx;
}

// Reverses the gain part of GetExtPixDepth: index 2 sets gain 2, index 4 sets gain 1, and 5 and
// above set 0. The pixel depth is not touched and has to be set separately. Passing -1 sets gain 0
// and makes the next GetExtPixDepth compute the index afresh.
void QKVNCamera::SetExtPixDepth(int index) {
  m_extPixDepth = index;
  const uint32_t gain = index <= 2 ? uint32_t(std::max(0, index)) : index <= 4 ? uint32_t(index - 3) : 0u;
  SetParameter(ZR_PARAM_PIX_GAIN, gain);
}

int QKVNCamera::GetMaxExtPixDepth(int a, int b) const {
  if (GetModel() == 21) return 8;
  // This pair must be tested before the next line, which would answer 7 for it.
  if (a == 2 && b == 4) return 8;
  if (a == 2 || a == 3) return 7;
  return 6;
}

void QKVNCamera::Histogram(const uint8_t* data, int w, int h, int depth, int tables, int yuv, _HISTO_TBL* tbl) {
  if (!data || !tbl || tables <= 0) return;
  const int c = depth > 16 ? depth / 3 : depth;
  // At most 1024 bins are used. Deeper samples are shifted down to 10 bits: 12-bit data has shift
  // 2, so 4095 falls in bin 1023 and bin 1 carries the value 4.
  const int bins = c <= 10 ? (1 << std::max(0, c)) : 1024;
  const int shift = c > 10 ? c - 10 : 0;
  const size_t n = size_t(std::max(0, w)) * size_t(std::max(0, h));
  for (int t = 0; t < tables; ++t) {
    tbl[t].bins = bins;
    tbl[t].pixels = int(n);
    // All 1024 entries are written, so a table reused from a deeper image keeps no old counts
    // behind its last bin.
    for (int j = 0; j < 1024; ++j) {
      tbl[t].value[j] = j < bins ? (j << shift) : 0;
      tbl[t].count[j] = 0;
    }
  }
  // Samples above the depth (a damaged recording) count in the top bin.
  auto bump = [&](int t, int v) { ++tbl[t].count[std::clamp(v, 0, bins - 1)]; };
  if (depth <= 8) {
    for (size_t i = 0; i < n; ++i) bump(0, data[i]);
  } else if (depth <= 16) {
    for (size_t i = 0; i < n; ++i) bump(0, Shr(Word(data, i), shift));
  } else if (depth <= 24) {
    for (size_t i = 0; i < n; ++i) {
      const int b = data[3 * i], g = data[3 * i + 1], r = data[3 * i + 2];
      // With fewer than three tables a colour pixel is counted once, by its luma, in table 0.
      if (tables < 3) {
        bump(0, RawLuma(b, g, r));
      } else if (yuv) {
        // Integer YCbCr in the limited video range, in the table order Cr, Cb, Y. White (255, 255,
        // 255) gives 128, 128 and (56228 >> 8) + 16 = 235; black gives a Y of 16.
        bump(0, ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        bump(1, ((112 * b - 74 * g - 38 * r + 128) >> 8) + 128);
        bump(2, ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
      } else {
        bump(0, b);
        bump(1, g);
        bump(2, r);
      }
    }
  } else {
    // Above 24 bits yuv has no effect: three tables receive B, G and R.
    for (size_t i = 0; i < n; ++i) {
      const int b = Word(data, 3 * i), g = Word(data, 3 * i + 1), r = Word(data, 3 * i + 2);
      if (tables < 3) {
        bump(0, Shr(RawLuma(b, g, r), shift));
      } else {
        bump(0, Shr(b, shift));
        bump(1, Shr(g, shift));
        bump(2, Shr(r, shift));
      }
    }
  }
}

// Counts the frame now in m_raw, limited to the rows the buffers were sized for. If there is no
// buffer or image size, tbl is left unwritten.
void QKVNCamera::Histogram(int tables, int yuv, _HISTO_TBL* tbl) {
  int w = 0, h = 0, depth = 0;
  GetImageInfo(&w, &h, &depth);
  if (!m_raw || w <= 0 || h <= 0) return;
  if (int64_t(w) * h > m_bufferPixels) h = m_bufferPixels / w;
  Histogram(m_raw, w, h, depth, tables, yuv, tbl);
}

// Empty input returns without writing mean or deviation, so callers should set them beforehand.
// Either pointer may be null.
void QKVNCamera::Average(const uint8_t* data, int w, int h, int depth, int channels, int* mean, double* deviation) {
  const size_t n = size_t(std::max(0, w)) * size_t(std::max(0, h));
  if (!data || n == 0) return;
  auto stats = [&](auto get, int out) {
    double sum = 0, sq = 0;
    for (size_t i = 0; i < n; ++i) {
      const double v = get(i);
      sum += v;
      sq += v * v;
    }
    const double m = sum / double(n);
    if (mean) mean[out] = int(m);
    // The variance is the mean of the squares less the square of the mean: samples 2 and 4 give 20
    // / 2 - 9 = 1. Rounding can push it just below zero, and the max keeps sqrt from returning
    // NaN.
    if (deviation) deviation[out] = std::sqrt(std::max(0.0, sq / double(n) - m * m));
  };
  if (depth <= 8) {
    stats([&](size_t i) { return double(data[i]); }, 0);
  } else if (depth <= 16) {
    stats([&](size_t i) { return double(Word(data, i)); }, 0);
  } else if (depth <= 24) {
    // One channel fills entry 0 with luma; any other count fills three entries in the order B, G,
    // R, so the arrays need room for three.
    if (channels == 1)
      stats([&](size_t i) { return double(RawLuma(data[3 * i], data[3 * i + 1], data[3 * i + 2])); }, 0);
    else
      for (int c = 0; c < 3; ++c) stats([&](size_t i) { return double(data[3 * i + c]); }, c);
  } else {
    if (channels == 1)
      stats([&](size_t i) {
        return double(RawLuma(Word(data, 3 * i), Word(data, 3 * i + 1), Word(data, 3 * i + 2)));
      }, 0);
    else
      for (int c = 0; c < 3; ++c) stats([&](size_t i) { return double(Word(data, 3 * i + c)); }, c);
  }
}

bool QKVNCamera::WindowInImage(int x, int y, int w, int h) const {
  int iw = 0, ih = 0;
  const_cast<QKVNCamera*>(this)->GetImageInfo(&iw, &ih, nullptr);
  if (!m_display || x < 0 || y < 0 || w <= 0 || h <= 0) return false;
  // The sums are made in 64 bits so that a large offset cannot overflow and pass the test.
  if (int64_t(x) + w > iw || int64_t(y) + h > ih) return false;
  // The whole image must fit the buffers, not just the window, because RefreshQImageBuffer leaves
  // out rows that do not fit.
  return int64_t(iw) * ih <= m_bufferPixels;
}

int QKVNCamera::GetAverageValuesFromARGB(int x, int y, int size, double* rgb) {
  // Cleared first, so a failed call leaves zeros.
  rgb[0] = rgb[1] = rgb[2] = 0;
  int iw = 0, ih = 0;
  GetImageInfo(&iw, &ih, nullptr);
  if (size <= 0) return 0;
  const int half = size / 2;
  // A centre too near the left or top edge is moved inwards, while one too near the right or
  // bottom is refused. With size 16 and width 640, x = 3 becomes 8, and x = 632 returns 0.
  x = std::max(x, half);
  y = std::max(y, half);
  if (x >= iw - half || y >= ih - half) return 0;
  if (!WindowInImage(x - half, y - half, size, size)) return 0;
  double r = 0, g = 0, b = 0;
  for (int j = 0; j < size; ++j)
    for (int i = 0; i < size; ++i) {
      const uint8_t* p = m_display + 4 * (size_t(y - half + j) * iw + (x - half + i));
      b += p[0];
      g += p[1];
      r += p[2];
    }
  const double n = double(size) * size;
  // The display bytes lie as B, G, R, but the result is ordered R, G, B.
  rgb[0] = r / n;
  rgb[1] = g / n;
  rgb[2] = b / n;
  return 1;
}

// Measures a 16 by 16 square of the display buffer, so RefreshQImageBuffer must have converted the
// frame first. On failure gains is not written.
int QKVNCamera::WhiteBalance(int x, int y, int* gains) {
  double rgb[3];
  if (!GetAverageValuesFromARGB(x, y, 16, rgb)) return 0;
  // A channel without light has no finite gain: the measurement fails.
  if (rgb[0] <= 0 || rgb[1] <= 0 || rgb[2] <= 0) return 0;
  const double m = std::max({rgb[0], rgb[1], rgb[2]});
  // Gains are fixed point with 65536 as 1.0, relative to the brightest channel. Averages of 100,
  // 200 and 50 give 131072, 65536 and 262144.
  for (int i = 0; i < 3; ++i) gains[i] = int(m / rgb[i] * 65536.0);
  return 1;
}

// Scales a window in displayed pixels by the live scale (parameter 108) to even values.
bool QKVNCamera::ScaleWindow(int& x, int& y, int& w, int& h) {
  const int scale = int(GetParam(ZR_PARAM_RESIZE_PCT));
  // At 0 or 100 percent the window is passed through as it is, odd values included.
  if (scale != 100 && scale != 0) {
    // Clearing the lowest bit rounds down to even: 103 at 50 percent gives 51, then 50. A very
    // small width or height can become 0, which the callers' window checks refuse.
    x = (x * scale / 100) & ~1;
    y = (y * scale / 100) & ~1;
    w = (w * scale / 100) & ~1;
    h = (h * scale / 100) & ~1;
  }
  return true;
}

// Grey pixels hold the same value in B, G and R, so one byte is enough. The index is not checked
// here; callers test their window first.
int QKVNCamera::PixelLuma(int index) const {
  const uint8_t* p = m_display + 4 * size_t(index);
  return IsColor() ? DisplayLuma(p) : p[0];
}

int QKVNCamera::ReadAverageValueFromARGB(int x, int y, int w, int h, int imageWidth, int imageHeight) {
  ScaleWindow(x, y, w, h);
  if (!m_display || x < 0 || y < 0 || w <= 0 || h <= 0 || imageWidth <= 0) return 0;
  // Rows are found with the caller's imageWidth, so the last row of the window is checked against
  // the pixels the buffer holds.
  if (int64_t(x) + w > imageWidth || (int64_t(y) + h) * imageWidth > m_bufferPixels) return 0;
  int64_t sum = 0;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) sum += PixelLuma((y + j) * imageWidth + x + i);
  return int(sum / (int64_t(w) * h));
}

// Stores the luma of each window pixel and their sum, which GetMotionTriggerCondition compares
// later frames with. A window outside the image leaves the former reference in place.
void QKVNCamera::ComputeMotionTriggerReference(int x, int y, int w, int h) {
  ScaleWindow(x, y, w, h);
  if (!WindowInImage(x, y, w, h)) return;
  int iw = 0;
  GetImageInfo(&iw, nullptr, nullptr);
  const int pixels = w * h;
  // The array is reused while the pixel count stays the same, which avoids an allocation for each
  // new reference.
  if (pixels != m_motionPixels || !m_motionRef) {
    delete[] m_motionRef;
    m_motionRef = new uint16_t[size_t(pixels)]();
    m_motionPixels = pixels;
  }
  m_motionSum = 0;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const int v = PixelLuma((y + j) * iw + x + i);
      m_motionRef[j * w + i] = uint16_t(v);
      m_motionSum += uint64_t(v);
    }
}

int QKVNCamera::GetMotionTriggerCondition(int mode, int thr, int x, int y, int w, int h, int& level) {
  ScaleWindow(x, y, w, h);
  // The reference stores no position or shape, and this test compares the pixel count, so pass the
  // same window as for ComputeMotionTriggerReference. level is not written on this return.
  if (!m_motionRef || w * h != m_motionPixels || !WindowInImage(x, y, w, h)) return 0;
  int iw = 0;
  GetImageInfo(&iw, nullptr, nullptr);
  uint64_t sum = 0, diffSum = 0;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const int v = PixelLuma((y + j) * iw + x + i);
      sum += uint64_t(v);
      diffSum += uint64_t(std::abs(v - int(m_motionRef[j * w + i])));
    }
  level = 0;
  const int64_t R = int64_t(m_motionSum);
  // A completely black reference has no percentage to compare with, and the divisions below would
  // be by zero.
  if (R == 0) return 0;
  // The threshold is a percentage of the reference sum. With R = 20000 and thr = 10, t is 2000; a
  // new sum of 23000 gives level 15 and triggers modes 1 and 2, but not 3, which wants a darker
  // image.
  const int64_t t = R * thr / 100;
  const int64_t s = int64_t(sum);
  const int64_t d = s > R ? s - R : R - s;
  switch (mode) {
    case 1: level = int(d * 100 / R); return d >= t ? 1 : 0;
    case 2: level = int(d * 100 / R); return s - R >= t ? 1 : 0;
    case 3: level = int(d * 100 / R); return R - s >= t ? 1 : 0;
    // Adds up the change of each pixel, so it also sees motion that leaves the total as it was:
    // two pixels swapping 10 and 50 give d = 0 but diffSum = 80.
    case 4: level = int(int64_t(diffSum) * 100 / R); return int64_t(diffSum) >= t ? 1 : 0;
    default: return 0;
  }
}
