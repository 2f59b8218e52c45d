// The driver's calls into the image conversion library, through one table of entry points.
// The table is the library's own functions; a test may put a recording stand-in in their
// place (ImgServiceSet) to see what the driver asks and to make calls fail.
//
// Results follow the library: 1 done, 0 refused (ImgLoadDriver: the imaging kit's status,
// 0 = ok). The driver passes a refusal on to its caller instead of treating it as done.
#pragma once

#include <cstdint>

struct ZR_IMG_SERVICE {
  int (*LoadDriver)();
  void (*UnloadDriver)();
  int (*Initialize)(uint32_t cameraId, uint32_t width, uint32_t height, uint32_t reserved);
  int (*LoadLookupTable)(uint32_t cameraId, const uint16_t* table, uint32_t count);
  int (*Convert8)(uint32_t cameraId, uint32_t fmt, uint32_t algo, uint32_t bayer, uint32_t bin,
                  uint32_t width, uint32_t height, uint32_t x, uint32_t y, uint32_t outW,
                  uint32_t outH, const uint8_t* src, uint8_t* dst, uint32_t bits, uint32_t isColor);
  int (*Convert16)(uint32_t cameraId, uint32_t fmt, uint32_t algo, uint32_t bayer, uint32_t bin,
                   uint32_t outBits, uint32_t lutMode, uint32_t width, uint32_t height, uint32_t x,
                   uint32_t y, uint32_t outW, uint32_t outH, const uint16_t* src, void* dst,
                   uint32_t srcBits, uint32_t isColor);
};

// The entry points in use.
const ZR_IMG_SERVICE& ImgService();
// Replaces the entry points (copied); null restores the library's own.
void ImgServiceSet(const ZR_IMG_SERVICE* service);
