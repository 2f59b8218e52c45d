// Extended-dynamic-range merge: two images of one frame (an EDR pair read with an extended
// pixel depth, or an XDR long/short exposure pair) become one image with more bits per sample.
// Where the sum of both images is well below saturation the result is the sum; towards
// saturation it blends over to the scaled-up second image of the pair (image B).
//
// Images are interleaved sample arrays, rows back to back: grey (one sample a pixel) or colour
// (three samples B, G, R a pixel). `bits` and `outBits` are total pixel depths; above 23 the
// image is colour and both are divided by 3 to get bits per channel. Source samples are 8-bit
// for 8 bits per channel or less, else 16-bit. The destination receives the same number of
// samples, 8-bit when the output has 8 bits per channel or less, else 16-bit
// (DestinationBytes). The destination may be the same buffer as either source.
#pragma once

#include <cstddef>
#include <cstdint>

class CXdr {
 public:
  CXdr() = default;
  ~CXdr() = default;

  // Scale ratio of an exposure pair: x = (exposure1 + exposure2) / exposure1; 1 up to 1.2,
  // 2 up to 2.5, 4 up to 4.5, else 8 (also for an exposure1 of 0).
  static int ComputeXRatio(uint32_t exposure1, uint32_t exposure2);

  // Merges image A and image B (ratio 1, 2, 4 or 8; any other value acts as 2) into dst.
  // When a and b are the same buffer of 16-bit samples, the image is a single frame the camera
  // has merged already and only the gain step applies (gainMode 0 none, 1 x1474/1024, 2 x2,
  // 3 x2896/1024). Nothing is written for a null buffer, an empty image or more than 16 bits
  // per channel.
  void BuildImage(void* dst, const void* a, const void* b, uint32_t width, uint32_t height, uint32_t bits,
                  int ratio, uint32_t outBits, int gainMode) const;

  // Exposure form: ratio = ComputeXRatio(exposure1, exposure2), image A = image2 and
  // image B = image1.
  void BuildImage(void* dst, const void* image1, const void* image2, uint32_t width, uint32_t height,
                  uint32_t bits, uint32_t exposure1, uint32_t exposure2, uint32_t outBits, int gainMode) const;

  // Bytes BuildImage writes to dst for this size and these depths (0 when it writes nothing).
  static size_t DestinationBytes(uint32_t width, uint32_t height, uint32_t bits, uint32_t outBits);
};
