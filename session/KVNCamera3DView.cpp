// Two-camera composition: the ten modes over the raw layouts of the camera image path
// (1, 2, 3 or 6 bytes per pixel) and the conversion of the result for the screen.
#include "KVNCamera3DView.h"

#include <algorithm>
#include <cstring>

namespace {

int BytesPerPixel(int depth) { return depth <= 8 ? 1 : depth <= 16 ? 2 : depth <= 24 ? 3 : 6; }

// Bits of one channel's sample: colour depths carry three channels.
int ChannelBits(int depth) { return depth > 16 ? depth / 3 : depth; }

// first / 2 + second / 4 clamped to top, over n samples of type T.
template <typename T>
void Blend(T* out, const T* first, const T* second, size_t n, uint32_t top) {
  for (size_t i = 0; i < n; ++i) out[i] = T(std::min<uint32_t>(top, first[i] / 2u + second[i] / 4u));
}

// Red from the first image, blue and green from the second, per pixel of three samples
// (memory order blue, green, red).
template <typename T>
void Anaglyph(T* out, const T* first, const T* second, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    out[3 * i] = second[3 * i];
    out[3 * i + 1] = second[3 * i + 1];
    out[3 * i + 2] = first[3 * i + 2];
  }
}

// Every other pixel of a row: n pixels of p bytes from pixels 0, 2, 4 ...
void EveryOtherPixel(uint8_t* out, const uint8_t* row, int n, int p) {
  for (int i = 0; i < n; ++i) std::memcpy(out + size_t(i) * p, row + size_t(2 * i) * p, size_t(p));
}

}  // namespace

QKVNCamera3DView::~QKVNCamera3DView() {
  delete[] m_raw;
  delete[] m_display;
}

void QKVNCamera3DView::AllocMemory(int pixels) {
  if (pixels < 0) pixels = 0;
  if (pixels == m_pixels && m_raw) return;
  delete[] m_raw;
  delete[] m_display;
  const size_t n = size_t(pixels);
  m_raw = new uint8_t[n ? n * 12 : 1]();
  m_display = new uint8_t[n ? n * 8 : 1]();
  m_pixels = pixels;
}

void QKVNCamera3DView::SetImageInfo(int w, int h, int depth) {
  m_width = std::max(0, w);
  m_height = std::max(0, h);
  m_depth = depth;
  AllocMemory(m_width * m_height);
}

void QKVNCamera3DView::GetImageInfo(int* w, int* h) const {
  int cw = m_width, ch = m_height;
  if (m_realSize && (m_mode == 8 || m_mode == 9)) cw *= 2;
  if (m_realSize && (m_mode == 6 || m_mode == 7)) ch *= 2;
  if (w) *w = cw;
  if (h) *h = ch;
}

size_t QKVNCamera3DView::ImageBytes() const {
  return size_t(m_width) * size_t(m_height) * size_t(BytesPerPixel(m_depth));
}

void QKVNCamera3DView::ComposeImages(const uint8_t* rawA, const uint8_t* rawB) {
  if (!rawA || !rawB || !m_raw || m_width <= 0 || m_height <= 0 || m_mode < 0 || m_mode >= kModes) return;
  const bool swap = (m_mode & 1) != 0;
  const uint8_t* first = swap ? rawB : rawA;
  const uint8_t* second = swap ? rawA : rawB;
  const int w = m_width, h = m_height, p = BytesPerPixel(m_depth);
  const size_t row = size_t(w) * size_t(p), n = row * size_t(h);
  uint8_t* out = m_raw;
  switch (m_mode & ~1) {
    case kInterlaced:
      for (int y = 0; y < h; ++y) std::memcpy(out + row * y, ((y & 1) ? second : first) + row * y, row);
      break;
    case kAnaglyph:
      if (m_depth <= 8) {
        Blend(out, first, second, n, 255);
      } else if (m_depth <= 16) {
        // Mono samples blended at the image's own depth.
        Blend(reinterpret_cast<uint16_t*>(out), reinterpret_cast<const uint16_t*>(first),
              reinterpret_cast<const uint16_t*>(second), n / 2, (1u << m_depth) - 1);
      } else if (m_depth <= 24) {
        Anaglyph(out, first, second, size_t(w) * h);
      } else {
        Anaglyph(reinterpret_cast<uint16_t*>(out), reinterpret_cast<const uint16_t*>(first),
                 reinterpret_cast<const uint16_t*>(second), size_t(w) * h);
      }
      break;
    case kSuperposed:
      if (p == 1 || p == 3) {
        Blend(out, first, second, n, 255);
      } else {
        Blend(reinterpret_cast<uint16_t*>(out), reinterpret_cast<const uint16_t*>(first),
              reinterpret_cast<const uint16_t*>(second), n / 2, (1u << ChannelBits(m_depth)) - 1);
      }
      break;
    case kOverUnder:
      if (m_realSize) {
        std::memcpy(out, first, n);
        std::memcpy(out + n, second, n);
      } else {
        // Rows 0, 2, 4 ... of each image, the first on top; an odd last row stays black.
        const int half = h / 2;
        for (int y = 0; y < half; ++y) {
          std::memcpy(out + row * y, first + row * (2 * y), row);
          std::memcpy(out + row * (half + y), second + row * (2 * y), row);
        }
        if (2 * half < h) std::memset(out + row * (2 * half), 0, row * size_t(h - 2 * half));
      }
      break;
    case kSideBySide:
      if (m_realSize) {
        for (int y = 0; y < h; ++y) {
          std::memcpy(out + 2 * row * y, first + row * y, row);
          std::memcpy(out + 2 * row * y + row, second + row * y, row);
        }
      } else {
        // Pixels 0, 2, 4 ... of each row, the first image on the left; an odd last column
        // stays black.
        const int half = w / 2;
        for (int y = 0; y < h; ++y) {
          uint8_t* o = out + row * y;
          EveryOtherPixel(o, first + row * y, half, p);
          EveryOtherPixel(o + size_t(half) * p, second + row * y, half, p);
          if (2 * half < w) std::memset(o + size_t(2 * half) * p, 0, size_t(w - 2 * half) * p);
        }
      }
      break;
  }
}

void QKVNCamera3DView::ConvertToARGB(void* dst, const void* src, int w, int h, int depth) const {
  auto* d = static_cast<uint8_t*>(dst);
  const size_t pixels = size_t(std::max(0, w)) * size_t(std::max(0, h));
  auto clamp8 = [](uint32_t v) { return uint8_t(std::min<uint32_t>(255, v)); };
  if (depth <= 8) {
    const auto* s = static_cast<const uint8_t*>(src);
    for (size_t i = 0; i < pixels; ++i, d += 4) {
      d[0] = d[1] = d[2] = s[i];
      d[3] = m_alpha;
    }
  } else if (depth <= 16) {
    const auto* s = static_cast<const uint16_t*>(src);
    const int shift = depth - 8;
    for (size_t i = 0; i < pixels; ++i, d += 4) {
      d[0] = d[1] = d[2] = clamp8(uint32_t(s[i]) >> shift);
      d[3] = m_alpha;
    }
  } else if (depth <= 24) {
    const auto* s = static_cast<const uint8_t*>(src);
    for (size_t i = 0; i < pixels; ++i, d += 4, s += 3) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = m_alpha;
    }
  } else {
    const auto* s = static_cast<const uint16_t*>(src);
    const int shift = std::max(0, depth / 3 - 8);
    for (size_t i = 0; i < pixels; ++i, d += 4, s += 3) {
      d[0] = clamp8(uint32_t(s[0]) >> shift);
      d[1] = clamp8(uint32_t(s[1]) >> shift);
      d[2] = clamp8(uint32_t(s[2]) >> shift);
      d[3] = m_alpha;
    }
  }
}

void QKVNCamera3DView::RefreshQImageBuffer() {
  if (!m_raw || !m_display) return;
  int w = 0, h = 0;
  GetImageInfo(&w, &h);
  ConvertToARGB(m_display, m_raw, w, h, m_depth);
}
