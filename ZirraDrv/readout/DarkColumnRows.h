// The dark-column stage of the newer families' sensor corrections (ZrCameraCorrect.cpp) as row
// kernels: each camera row's black reference levels are taken from its dark columns (kept per
// row for the background subtraction when asked), and the row is moved to the start of the
// working image without them, the levels subtracted along the row where asked, the first and
// last columns and the edge rows repaired as the camera's own cut-out repairs them.
//
// The image is worked in place: image row y goes to y x iw samples, which never lies after the
// camera row it comes from, and every value a row needs is read before the row is written.
#pragma once

#include <cstdint>

struct DarkColumnPlan {
  uint8_t* img = nullptr;  // sh camera rows of sw samples; on return ih image rows of iw
  bool eight = false;      // 8-bit samples, else 16-bit
  uint32_t sw = 0, sh = 0;
  uint32_t skipTop = 0;    // camera rows ahead of the image's first row
  uint32_t c0 = 0;         // first image column of a camera row
  uint32_t iw = 0, ih = 0; // image: ih = sh - skipTop rows, c0 + iw <= sw
  // Where a row's levels come from (the dark columns of each camera layout):
  enum Form : uint8_t {
    kTwelve,    // the two 12-sample spans from columns 0 and 12, even and odd columns apart
    kTen,       // the 10-sample spans from columns 2 and 16
    kSixOneNine,// the 6-sample spans from columns 1 and 9
    kEightBit,  // columns 12-15, 32, 33 and the row's last six
    kSixZeroEight  // the 6-sample spans from columns 0 and 8
  };
  Form form = kSixZeroEight;
  int32_t offset = 0;      // added to every sample where the levels are subtracted
  bool apply = false;      // v' = v + offset - level(x) limited to 0..top
  int32_t top = 1023;
  // Levels kept per image row (A/C the first and second span's even columns, B/D odd ones).
  int32_t* darkA = nullptr;
  int32_t* darkB = nullptr;
  int32_t* darkC = nullptr;
  int32_t* darkD = nullptr;
  // 8-bit rows 0, 1, ih - 2 and ih - 1 less the mean of camera columns 12 and 13, limited to 0.
  bool meanEdgeRows = false;
  // Column 0 from column 2 and column iw - 1 from column iw - 3 (iw >= 3).
  bool edgeColumns = false;
};

// level(x) = first + x (second - first) / (iw - 1), truncated toward zero, with the even
// columns' levels for even x and the odd ones' for odd x.
void StripDarkColumnRows(const DarkColumnPlan& p);
