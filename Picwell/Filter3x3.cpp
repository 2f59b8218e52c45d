// Three-by-three filters: the unfiltered image is copied into the camera slot's working buffer
// and every sample of the caller's image is recomputed from that copy, channel by channel.
#include "Filter3x3.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Picwell.h"
#include "Slots.h"

namespace {

constexpr uint32_t kMax8 = 255;
constexpr uint32_t kMax16 = 1023;  // the 16-bit filters keep ten significant bits

bool IsMeanSelector(const _FLT_3X3* f) {
  return f == IMG_FILTER_MEAN2X2 || f == IMG_FILTER_MEAN5;
}

template <class T>
T Limit(int64_t v, uint32_t maxValue) {
  if (v < 0) return 0;
  if (v > static_cast<int64_t>(maxValue)) return static_cast<T>(maxValue);
  return static_cast<T>(v);
}

// The slot's working buffer as the source copy of an image of the given size, or null when the
// slot has no buffer large enough.
template <class T>
const T* CopyToSlot(uint32_t slot, const T* image, uint32_t width, uint32_t height, uint32_t spp) {
  if (slot >= IMG_SLOT_COUNT || g_pwBGRBuff[slot] == nullptr || image == nullptr) return nullptr;
  if (!picwell::FitsSlot(slot, width, height, uint64_t{spp} * sizeof(T))) return nullptr;
  T* copy = reinterpret_cast<T*>(g_pwBGRBuff[slot]);
  std::memcpy(copy, image, static_cast<size_t>(uint64_t{width} * height * spp * sizeof(T)));
  return copy;
}

// Kernel filter over an interleaved image of spp samples per pixel.
template <class T>
void KernelFilter(uint32_t slot, const _FLT_3X3* f, uint32_t width, uint32_t height, T* image,
                  uint32_t spp, uint32_t maxValue) {
  if (IsMeanSelector(f) || f->divisor == 0) return;
  if (width < 3 || height < 3) return;
  const T* s = CopyToSlot(slot, image, width, height, spp);
  if (s == nullptr) return;
  const size_t row = size_t{width} * spp;
  const int64_t d = f->divisor;
  const int32_t* k = f->coef;
  for (uint32_t r = 1; r + 1 < height; ++r) {
    const T* up = s + (r - 1) * row;
    const T* mid = up + row;
    const T* dn = mid + row;
    T* out = image + r * row;
    for (size_t i = spp; i < row - spp; ++i) {
      const int64_t sum = int64_t{k[0]} * up[i - spp] + int64_t{k[1]} * up[i] + int64_t{k[2]} * up[i + spp] +
                          int64_t{k[3]} * mid[i - spp] + int64_t{k[4]} * mid[i] + int64_t{k[5]} * mid[i + spp] +
                          int64_t{k[6]} * dn[i - spp] + int64_t{k[7]} * dn[i] + int64_t{k[8]} * dn[i + spp];
      out[i] = Limit<T>(sum / d, maxValue);
    }
  }
}

// 2x2 mean of a grey image; lastCols columns at the right keep their values.
template <class T>
void Mean2x2(uint32_t slot, uint32_t width, uint32_t height, T* image, uint32_t lastCols,
             uint32_t maxValue) {
  if (height < 2 || width < lastCols + 1) return;
  const T* s = CopyToSlot(slot, image, width, height, 1);
  if (s == nullptr) return;
  for (uint32_t r = 0; r + 1 < height; ++r) {
    const T* a = s + size_t{r} * width;
    const T* b = a + width;
    T* out = image + size_t{r} * width;
    for (uint32_t c = 0; c + lastCols < width; ++c)
      out[c] = Limit<T>((uint32_t{a[c]} + a[c + 1] + b[c] + b[c + 1]) >> 2, maxValue);
  }
}

// Five-point mean: the diagonal cross at even (row, column), the distance-two cross elsewhere.
template <class T>
void Mean5(uint32_t slot, uint32_t width, uint32_t height, T* image, uint32_t maxValue) {
  if (width < 5 || height < 5) return;
  const T* s = CopyToSlot(slot, image, width, height, 1);
  if (s == nullptr) return;
  const ptrdiff_t w = width;
  for (uint32_t r = 2; r + 2 < height; ++r) {
    for (uint32_t c = 2; c + 2 < width; ++c) {
      const T* p = s + r * w + c;
      uint32_t sum;
      if ((r & 1) == 0 && (c & 1) == 0)
        sum = uint32_t{p[0]} + p[-w - 1] + p[-w + 1] + p[w - 1] + p[w + 1];
      else
        sum = uint32_t{p[0]} + p[-2 * w] + p[2 * w] + p[-2] + p[2];
      image[r * w + c] = Limit<T>(sum / 5, maxValue);
    }
  }
}

template <class T>
void GreyFilter(uint32_t slot, const _FLT_3X3* f, uint32_t width, uint32_t height, T* image,
                uint32_t meanLastCols, uint32_t maxValue) {
  if (f == IMG_FILTER_MEAN2X2)
    Mean2x2(slot, width, height, image, meanLastCols, maxValue);
  else if (f == IMG_FILTER_MEAN5)
    Mean5(slot, width, height, image, maxValue);
  else
    KernelFilter(slot, f, width, height, image, 1, maxValue);
}

enum class Layout { Gray8, Gray16, Bgr24, Quad32 };

// The interface's format table: 0 and 5 grey 8-bit, 1 and 6 grey 16-bit, 2 three 8-bit samples,
// 3, 4, 7 and every other code four 8-bit samples. The 48-bit layout has its own export
// (ImgFilterBGR48) and is never reached through a format code.
Layout LayoutOf(uint32_t fmt) {
  switch (fmt) {
    case IMG_FMT_GRAY8:
    case IMG_FMT_LUMA8:
      return Layout::Gray8;
    case IMG_FMT_GRAY16:
    case IMG_FMT_LUMA16:
      return Layout::Gray16;
    case IMG_FMT_BGR24:
      return Layout::Bgr24;
    default:
      return Layout::Quad32;
  }
}

}  // namespace

extern "C" {

ZR_EXPORT void ImgFilterGray8(uint32_t slot, const _FLT_3X3* filter, uint32_t width, uint32_t height,
                              uint8_t* image) {
  GreyFilter(slot, filter, width, height, image, 1, kMax8);
}

ZR_EXPORT void ImgFilterGray16(uint32_t slot, const _FLT_3X3* filter, uint32_t width,
                               uint32_t height, uint16_t* image) {
  GreyFilter(slot, filter, width, height, image, 3, kMax16);
}

ZR_EXPORT void ImgFilterRGB3(uint32_t slot, const _FLT_3X3* filter, uint32_t width, uint32_t height,
                             uint8_t* image) {
  KernelFilter(slot, filter, width, height, image, 3, kMax8);
}

ZR_EXPORT void ImgFilterRGB4(uint32_t slot, const _FLT_3X3* filter, uint32_t width, uint32_t height,
                             uint8_t* image) {
  KernelFilter(slot, filter, width, height, image, 4, kMax8);
}

ZR_EXPORT void ImgFilterBGR48(uint32_t slot, const _FLT_3X3* filter, uint32_t width,
                              uint32_t height, uint16_t* image) {
  KernelFilter(slot, filter, width, height, image, 3, kMax16);
}

ZR_EXPORT int ImgFilter(uint32_t cameraId, const _FLT_3X3* filter, uint32_t fmt, uint32_t width,
                        uint32_t height, void* image) {
  const uint32_t slot = ID2Index(cameraId);
  if (slot >= IMG_SLOT_COUNT || g_pwBGRBuff[slot] == nullptr || image == nullptr) return 0;
  const Layout layout = LayoutOf(fmt);
  const bool grey = layout == Layout::Gray8 || layout == Layout::Gray16;
  if (IsMeanSelector(filter) && !grey) return 0;
  if (!IsMeanSelector(filter) && filter->divisor == 0) return 0;
  static constexpr uint32_t kBytesPerPixel[] = {1, 2, 3, 4};
  if (!picwell::FitsSlot(slot, width, height, kBytesPerPixel[static_cast<int>(layout)])) return 0;
  switch (layout) {
    case Layout::Gray8:
      ImgFilterGray8(slot, filter, width, height, static_cast<uint8_t*>(image));
      break;
    case Layout::Gray16:
      ImgFilterGray16(slot, filter, width, height, static_cast<uint16_t*>(image));
      break;
    case Layout::Bgr24:
      ImgFilterRGB3(slot, filter, width, height, static_cast<uint8_t*>(image));
      break;
    case Layout::Quad32:
      ImgFilterRGB4(slot, filter, width, height, static_cast<uint8_t*>(image));
      break;
  }
  return 1;
}

}  // extern "C"
