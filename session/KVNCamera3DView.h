// QKVNCamera3DView: composes the raw frames of a synchronised camera pair (camera A and
// camera B, same size and depth) into one raw image for stereo viewing - interlaced,
// anaglyph, superposed, one over the other or side by side - and converts it for the screen.
#pragma once

#include <cstddef>
#include <cstdint>

class QKVNCamera3DView {
 public:
  // Modes; odd modes are the even ones with A and B exchanged.
  enum { kInterlaced = 0, kAnaglyph = 2, kSuperposed = 4, kOverUnder = 6, kSideBySide = 8, kModes = 10 };

  QKVNCamera3DView() = default;
  ~QKVNCamera3DView();
  QKVNCamera3DView(const QKVNCamera3DView&) = delete;
  QKVNCamera3DView& operator=(const QKVNCamera3DView&) = delete;

  // Size and depth of one camera image; sizes both buffers for it.
  void SetImageInfo(int w, int h, int depth);
  // Size of the composed image.
  void GetImageInfo(int* w, int* h) const;
  int GetDepth() const { return m_depth; }
  void Set3DMode(int mode) { m_mode = mode; }
  int Get3DMode() const { return m_mode; }
  void SetRealSizeFlag(bool on) { m_realSize = on; }
  bool GetRealSizeFlag() const { return m_realSize; }
  // Bytes of one camera image at the current size and depth.
  size_t ImageBytes() const;
  void ComposeImages(const uint8_t* rawA, const uint8_t* rawB);
  void RefreshQImageBuffer();
  void ConvertToARGB(void* dst, const void* src, int w, int h, int depth) const;
  void AllocMemory(int pixels);

  uint8_t* RawBuffer() { return m_raw; }
  uint8_t* DisplayBuffer() { return m_display; }

 private:
  uint8_t* m_raw = nullptr;      // 12 bytes per pixel of one image: two images of up to 6
  uint8_t* m_display = nullptr;  // 8 bytes per pixel: two ARGB images
  uint8_t m_alpha = 255;
  int m_width = 0, m_height = 0, m_depth = 0;
  int m_mode = 0;
  int m_pixels = 0;
  bool m_realSize = true;
};
