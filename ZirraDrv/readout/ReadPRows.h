// Row kernels of the old-design P reader (ZrCameraReadP.cpp) on its 10-bit working image: the
// dark-column levelling of a type 19 row, and the sensor corrections of a frame (dark-frame
// subtraction with or without the kept dark-column levels, the single gain or the multi-point
// sensitivity curve). A plan describes one frame; CorrectPRows works on the rows [y0, y1), so
// rows can be split across threads and every row comes out the same with any split.
#pragma once

#include <cstdint>

// A full-sensor calibration frame seen through the frame's region: the sample index of image
// pixel (x, y), with the rows the Plus read-out skipped left out.
struct PRegionMap {
  uint64_t offset = 0;  // first sample of the region
  uint64_t pitch = 0;   // samples of one frame row
  int skip = 0;         // 0 none, 1 one frame row after each image row, 2 two after each pair
  uint64_t FrameRow(uint32_t y) const {
    if (skip == 1) return 2ull * y;
    if (skip == 2) return (uint64_t{y} / 2) * 4 + (y & 1u);
    return y;
  }
  uint64_t Index(uint32_t x, uint32_t y) const { return offset + FrameRow(y) * pitch + x; }
  // True when every pixel of a width x rows image lies within a frame of `samples` samples.
  bool Fits(uint32_t width, uint32_t rows, uint64_t samples) const {
    return rows == 0 || width == 0 || Index(width - 1, rows - 1) < samples;
  }
};

struct PCorrectPlan {
  uint16_t* img = nullptr;  // working image, width x rows samples
  uint32_t width = 0, rows = 0;
  // Samples to correct when they lie elsewhere (null: img, worked in place): those of image row
  // y start at src + y x srcPitch + srcColumn (the camera rows of a type 19 frame, dark columns
  // included). Their rows must not overlap img.
  const uint16_t* src = nullptr;
  uint64_t srcPitch = 0;
  uint32_t srcColumn = 0;
  const uint16_t* dark = nullptr;  // dark frame, null: none
  PRegionMap darkMap;
  // Dark-column form (NoiseDkCol): v' = v + pedestal - (d + level(x)), limited to 0..1023,
  // level(x) = L + x (R - L) / (width - 1) of the row's kept levels (null: 0). Else the
  // rescaling v' = (v - d) x 1024 / (1024 - d).
  bool darkColumns = false;
  const int32_t* levelL = nullptr;
  const int32_t* levelR = nullptr;
  int32_t pedestal = 0;
  // Single gain (Q10) of coef when sens.
  const uint16_t* coef = nullptr;
  PRegionMap coefMap;
  bool sens = false;
  // Multi-point curve (replaces the single gain when refA is set): breakpoints refA/refB and
  // slopes c0-c2 on the full-sensor map `full`; the targets are the first samples of refA and
  // refB (one per colour cell of the Bayer phase `bayer` on a colour sensor).
  const uint16_t* refA = nullptr;
  const uint16_t* refB = nullptr;
  const float* c0 = nullptr;
  const float* c1 = nullptr;
  const float* c2 = nullptr;
  PRegionMap full;
  bool colour = false;
  uint32_t bayer = 0;
  // Digital gain after every correction (0: none): v' = v x scale / 1024 limited to 1023.
  uint32_t scale = 0;
};

void CorrectPRows(const PCorrectPlan& p, uint32_t y0, uint32_t y1);

// Type 19 dark-column levelling of one row of width samples: out[i] = v - ref limited to
// 0..1023 with v = src[i] + 256 and ref = L + i (R - L) / (width - 1). out may overlap src when
// it starts at or before it (the reader levels its rows in place).
void LevelPRow(const uint16_t* src, uint16_t* out, uint32_t width, int32_t L, int32_t R);
