// Geometry of one RAW download: how the frames of the active settings lie in camera memory
// and how they are stored in the recording's image files.
#pragma once

#include <cstdint>

enum RAW_GROUP : uint32_t {
  RAW_GROUP_NEW_DESIGN = 0,  // types 9-11, 21, 22, 24, 26; 18-20, 23, 25, 27-32 of the new design
  RAW_GROUP_COMPRESSED = 1,  // types 18-20, 23, 25 of the old design: frames stored compressed
  RAW_GROUP_TEXT = 2,        // types 12-17
  RAW_GROUP_LEGACY = 3       // all others
};

struct RAW_GEOMETRY {
  uint32_t group = RAW_GROUP_LEGACY;
  uint32_t width = 0;             // stored frame width and height
  uint32_t height = 0;
  uint64_t memoryFrameBytes = 0;  // bytes from one frame to the next in camera memory
  uint32_t slotBytes = 0;         // S: one exposure's slot in the image file (multiple of 4096)
  uint32_t frameSize = 0;         // bytes per frame in the file: S, 2 S with two exposures
  uint32_t bufferBytes = 0;       // bytes of each of the eight buffers
  uint32_t pixelDepth = 0;        // Q: bits per stored pixel
  uint32_t lag = 0;               // R: frames a prefetch read lags behind
  bool prefetch = false;          // the camera reads with prefetch
  bool expMode3 = false;          // two exposures per frame
  bool byIndex = false;           // frames are addressed by index, not by byte address
};
