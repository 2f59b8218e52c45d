// Entry points of demosaic methods 1 and 3-8 with the library's calling convention: each builds
// the conversion's arguments and runs its method through the demosaic frame.
#include "Demosaic.h"
#include "DemosaicInHouse.h"

namespace picwell {
namespace {

// Turns flat argument lists into one DemosaicCall and hands it to the frame code, which does the
// checking, demosaicing and output conversion. The type of src picks the 8-bit or 16-bit run, and
// the result is 1 on success and 0 on refusal. The frame code steps src by x but takes only the
// colour pattern's row phase from y, so src must already point at the window's first row.
template <class T>
int Entry(const DemosaicMethod& m, uint32_t slot, uint32_t threshold, uint32_t width, uint32_t bayer, uint32_t bin,
          uint32_t fmt, uint32_t lutMode, uint32_t x, uint32_t y, uint32_t outW, uint32_t outH, const T* src,
          uint8_t* dst, uint32_t outBits, uint32_t srcBits) {
  // Value initialisation leaves the cut fields at zero, which makes the run write the whole window
  // rather than a part of it.
  DemosaicCall c{};
  c.slot = slot;
  c.method = m.number;
  // Only the low byte counts: 300 becomes 44.
  c.threshold = threshold & 0xFFu;
  c.width = width;
  // This equals the region height the run computes, for example 2 * 500 = 1000 rows with bin 1, so
  // its height check passes. The run multiplies in 64 bits, so a product that wraps here is
  // refused.
  c.height = (bin + 1) * outH;  // the source height is not passed: only the buffer limit applies
  c.bayer = bayer;
  c.bin = bin;
  c.fmt = fmt;
  c.lutMode = lutMode;
  c.x = x;
  c.y = y;
  c.outW = outW;
  c.outH = outH;
  c.outBits = outBits;
  c.srcBits = srcBits;
  c.src = src;
  c.dst = dst;
  // Passing m itself matters: a lookup by c.method could not tell the two entries numbered 7
  // apart.
  if constexpr (sizeof(T) == 1)
    return RunDemosaic8(m, c) ? 1 : 0;
  else
    return RunDemosaic16(m, c) ? 1 : 0;
}

// The vector form of method 7 as its own table entry.
const DemosaicMethod kKimmelVector = {7, "Kimmel, vector", FrameLayout::Prepared, DemosaicHueKimmelVector,
                                      DemosaicHueKimmelVector};

}  // namespace
}  // namespace picwell

using picwell::Entry;
using picwell::kDemosaicMethods;

int ImageColorDemosaicEx(uint32_t slot, uint32_t threshold, uint32_t width, uint32_t bayer, uint32_t bin,
                         uint32_t fmt, uint32_t x, uint32_t y, uint32_t outW, uint32_t outH, const uint8_t* src,
                         uint8_t* dst) {
  return Entry(kDemosaicMethods[1], slot, threshold, width, bayer, bin, fmt, 0, x, y, outW, outH, src, dst, 8, 8);
}
// srcBits sets the sample ceiling: 12 gives 4095, while 0 or 16 and above give 65535.
int ImageColorDemosaicEx(uint32_t slot, uint32_t threshold, uint32_t width, uint32_t bayer, uint32_t bin,
                         uint32_t fmt, uint32_t lutMode, uint32_t x, uint32_t y, uint32_t outW, uint32_t outH,
                         const uint16_t* src, uint8_t* dst, uint32_t outBits, uint32_t srcBits) {
  return Entry(kDemosaicMethods[1], slot, threshold, width, bayer, bin, fmt, lutMode, x, y, outW, outH, src, dst,
               outBits, srcBits);
}

// Defines an 8-bit and a 16-bit overload, both with threshold 0. The entry is expanded at global
// scope, so it needs a using declaration or a qualified name.
#define PW_DEFINE_METHOD_ENTRY(name, entry)                                                                      \
  int name(uint32_t slot, uint32_t width, uint32_t bayer, uint32_t bin, uint32_t fmt, uint32_t x, uint32_t y,    \
           uint32_t outW, uint32_t outH, const uint8_t* src, uint8_t* dst) {                                     \
    return Entry(entry, slot, 0, width, bayer, bin, fmt, 0, x, y, outW, outH, src, dst, 8, 8);                   \
  }                                                                                                              \
  int name(uint32_t slot, uint32_t width, uint32_t bayer, uint32_t bin, uint32_t fmt, uint32_t lutMode,          \
           uint32_t x, uint32_t y, uint32_t outW, uint32_t outH, const uint16_t* src, uint8_t* dst,               \
           uint32_t outBits, uint32_t srcBits) {                                                                 \
    return Entry(entry, slot, 0, width, bayer, bin, fmt, lutMode, x, y, outW, outH, src, dst, outBits, srcBits); \
  }
// The index selects the table row, so reordering kDemosaicMethods would change which method a name
// runs.
PW_DEFINE_METHOD_ENTRY(ImageColorGradientLaroche, kDemosaicMethods[3])
PW_DEFINE_METHOD_ENTRY(ImageColorGradientHamilton, kDemosaicMethods[4])
PW_DEFINE_METHOD_ENTRY(ImageColorVariableGradients, kDemosaicMethods[5])
PW_DEFINE_METHOD_ENTRY(ImageColorHueCok, kDemosaicMethods[6])
PW_DEFINE_METHOD_ENTRY(ImageColorHueKimmel, kDemosaicMethods[7])
PW_DEFINE_METHOD_ENTRY(vec_ImageColorHueKimmel, picwell::kKimmelVector)
PW_DEFINE_METHOD_ENTRY(ImageColorPixelGrouping, kDemosaicMethods[8])
#undef PW_DEFINE_METHOD_ENTRY
