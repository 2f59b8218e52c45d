// Imaging kit, core and colour-filter-array part: processor dispatch set-up, colour-filter-array
// interpolation (nearest neighbour) and adaptive-homogeneity-directed (AHD) demosaic, for 8-bit
// and 16-bit samples.
//
// Our own routines in place of the vendor performance primitives the image library was written
// against; the call shapes and names follow those calls so the library reads the same.
//
// Common rules:
// - steps are in bytes; the region of interest lies inside the declared source image, or the
//   call returns ippStsSizeErr and writes nothing;
// - the destination receives the region only: roi.height rows of roi.width pixels of three
//   samples, in the order red, green, blue of the grid passed (a caller that wants B, G, R
//   passes the grid of its layout with red and blue exchanged);
// - the functions keep no state and may run on any thread.
#pragma once

#include <cstdint>

typedef int IppStatus;

enum : IppStatus {
  ippStsNoErr = 0,
  ippStsBadArgErr = -5,   // unknown grid
  ippStsSizeErr = -6,     // empty image, or a region outside the image
  ippStsNullPtrErr = -8,  // a null buffer
  ippStsNoMemErr = -9,    // work memory could not be had (AHD only)
  ippStsStepErr = -14,    // a step shorter than one row
};

struct IppiSize {
  int width;
  int height;
};

struct IppiRect {
  int x;
  int y;
  int width;
  int height;
};

// Colour layout of the 2 x 2 block at the image origin (row 0 left, right / row 1 left, right).
enum IppiBayerGrid : int {
  ippiBayerBGGR = 0,  // blue, green / green, red
  ippiBayerRGGB = 1,  // red, green / green, blue
  ippiBayerGBRG = 2,  // green, blue / red, green
  ippiBayerGRBG = 3,  // green, red / blue, green
};

// Processor dispatch set-up. Our routines are plain C++ chosen at compile time, so this only
// records that the kit was started; always ippStsNoErr.
IppStatus ippStaticInit();
// 1 once ippStaticInit has run in this process.
int ikitStarted();

// Colour-filter-array interpolation, nearest neighbour: every pixel of the region takes the
// missing colours from the 2 x 2 cell of the grid that holds it (cells aligned to the image
// origin); where the image ends inside a cell, the neighbouring row or column inside the image
// takes the cell's place. Green comes from the pixel's own row. interpolation must be 0.
IppStatus ippiCFAToRGB_8u_C1C3R(const uint8_t* pSrc, IppiRect srcRoi, IppiSize srcSize, int srcStep,
                                uint8_t* pDst, int dstStep, IppiBayerGrid grid, int interpolation);
IppStatus ippiCFAToRGB_16u_C1C3R(const uint16_t* pSrc, IppiRect srcRoi, IppiSize srcSize, int srcStep,
                                 uint16_t* pDst, int dstStep, IppiBayerGrid grid, int interpolation);

// Adaptive-homogeneity-directed demosaic: green interpolated along rows and along columns
// (with a second-difference correction from the site's own colour), red and blue from colour
// differences, and per pixel the direction whose result is more homogeneous in a 3 x 3
// neighbourhood (luminance and colour-difference tolerances) is kept. pTmp/tmpStep are
// accepted for the shape of the call; the routine takes its own work memory.
IppStatus ippiDemosaicAHD_8u_C1C3R(const uint8_t* pSrc, IppiRect srcRoi, IppiSize srcSize, int srcStep,
                                   uint8_t* pDst, int dstStep, IppiBayerGrid grid, uint8_t* pTmp,
                                   int tmpStep);
IppStatus ippiDemosaicAHD_16u_C1C3R(const uint16_t* pSrc, IppiRect srcRoi, IppiSize srcSize, int srcStep,
                                    uint16_t* pDst, int dstStep, IppiBayerGrid grid, uint16_t* pTmp,
                                    int tmpStep);
