// The in-house demosaic methods beyond bilinear: 1 adaptive threshold, 3 and 4 gradient
// (Laroche, Hamilton), 5 variable gradients, 6 smooth hue (Cok), 7 Kimmel (reference and vector
// forms), 8 pixel grouping; each as a frame function for the method table and as an entry point
// with the library's calling convention.
#pragma once

#include <cstdint>

#include "Demosaic.h"

namespace picwell {

bool DemosaicAdaptiveThreshold(DemosaicFrame<uint8_t>& f);
bool DemosaicAdaptiveThreshold(DemosaicFrame<uint16_t>& f);
// Method 1 straight to the call's destination (regions of at least 2 x 2, formats
// PlanarOutputAvailable takes); the same result.
bool DemosaicAdaptiveThresholdPlanar(DemosaicFrame<uint8_t>& f);
bool DemosaicAdaptiveThresholdPlanar(DemosaicFrame<uint16_t>& f);
bool DemosaicGradientLaroche(DemosaicFrame<uint8_t>& f);
bool DemosaicGradientLaroche(DemosaicFrame<uint16_t>& f);
bool DemosaicGradientHamilton(DemosaicFrame<uint8_t>& f);
bool DemosaicGradientHamilton(DemosaicFrame<uint16_t>& f);
bool DemosaicVariableGradients(DemosaicFrame<uint8_t>& f);
bool DemosaicVariableGradients(DemosaicFrame<uint16_t>& f);
bool DemosaicHueCok(DemosaicFrame<uint8_t>& f);
bool DemosaicHueCok(DemosaicFrame<uint16_t>& f);
// Kimmel: picks the vector form when the processor offers SSE, else the reference form.
bool DemosaicHueKimmel(DemosaicFrame<uint8_t>& f);
bool DemosaicHueKimmel(DemosaicFrame<uint16_t>& f);
// The two forms directly (double precision one site at a time; four sites per step in single
// precision with approximate reciprocal square roots).
bool DemosaicHueKimmelReference(DemosaicFrame<uint8_t>& f);
bool DemosaicHueKimmelReference(DemosaicFrame<uint16_t>& f);
bool DemosaicHueKimmelVector(DemosaicFrame<uint8_t>& f);
bool DemosaicHueKimmelVector(DemosaicFrame<uint16_t>& f);
// When fn is the vector form, or the table's function choosing it: the vector form's result
// straight to the call's destination (regions of at least 2 x 2, formats
// PlanarOutputAvailable takes, forms with the row kernels); false (nothing written) otherwise.
bool DemosaicHueKimmelDirect(DemosaicFrame<uint8_t>& f, DemosaicFn8 fn);
bool DemosaicHueKimmelDirect(DemosaicFrame<uint16_t>& f, DemosaicFn16 fn);
// Whether the vector form can run on this processor (asked on every call).
int OS_IsSSE();
bool DemosaicPixelGrouping(DemosaicFrame<uint8_t>& f);
bool DemosaicPixelGrouping(DemosaicFrame<uint16_t>& f);

// Per-site steps of the methods, exposed for tests.
// Pixel grouping: colour at the site from a neighbour pair along the green values.
int32_t HueTransit(int32_t l1, int32_t l2, int32_t l3, int32_t v1, int32_t v3);
// Variable gradients: bit d set for each selected direction of the gradients in the order
// N, E, S, W, NE, SE, NW, SW (threshold 1.5 Min + 0.5 (Max - Min), truncated; ties selected).
uint32_t VngSelection(const int32_t grad[8]);

}  // namespace picwell

// Entry points with the library's calling convention (see Demosaic.h); method 1 takes its
// threshold second. 1 when converted, 0 when refused.
int ImageColorDemosaicEx(uint32_t slot, uint32_t threshold, uint32_t width, uint32_t bayer, uint32_t bin,
                         uint32_t fmt, uint32_t x, uint32_t y, uint32_t outW, uint32_t outH, const uint8_t* src,
                         uint8_t* dst);
int ImageColorDemosaicEx(uint32_t slot, uint32_t threshold, uint32_t width, uint32_t bayer, uint32_t bin,
                         uint32_t fmt, uint32_t lutMode, uint32_t x, uint32_t y, uint32_t outW, uint32_t outH,
                         const uint16_t* src, uint8_t* dst, uint32_t outBits, uint32_t srcBits);
#define PW_DECLARE_METHOD_ENTRY(name)                                                                          \
  int name(uint32_t slot, uint32_t width, uint32_t bayer, uint32_t bin, uint32_t fmt, uint32_t x, uint32_t y,  \
           uint32_t outW, uint32_t outH, const uint8_t* src, uint8_t* dst);                                    \
  int name(uint32_t slot, uint32_t width, uint32_t bayer, uint32_t bin, uint32_t fmt, uint32_t lutMode,        \
           uint32_t x, uint32_t y, uint32_t outW, uint32_t outH, const uint16_t* src, uint8_t* dst,             \
           uint32_t outBits, uint32_t srcBits);
PW_DECLARE_METHOD_ENTRY(ImageColorGradientLaroche)
PW_DECLARE_METHOD_ENTRY(ImageColorGradientHamilton)
PW_DECLARE_METHOD_ENTRY(ImageColorVariableGradients)
PW_DECLARE_METHOD_ENTRY(ImageColorHueCok)
PW_DECLARE_METHOD_ENTRY(ImageColorHueKimmel)
PW_DECLARE_METHOD_ENTRY(vec_ImageColorHueKimmel)
PW_DECLARE_METHOD_ENTRY(ImageColorPixelGrouping)
#undef PW_DECLARE_METHOD_ENTRY
