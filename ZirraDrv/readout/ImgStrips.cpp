// Band-split conversions through the image library (see ImgStrips.h).
#include "ImgStrips.h"

#include <algorithm>
#include <atomic>

#include "ImgService.h"
#include "ParallelRows.h"
#include "Picwell.h"

namespace {

constexpr uint32_t kBands = 16;
constexpr uint32_t kMinBandRows = 32;

uint32_t OutputBytes16(uint32_t fmt) {
  switch (fmt) {
    case 0: case 5: return 1;
    case 1: case 6: return 2;
    case 2: return 3;
    case 3: case 4: return 4;
    case 7: return 6;
    default: return 0;
  }
}

bool LibraryService() {
  const ZR_IMG_SERVICE& s = ImgService();
  return s.Convert16 == &ImgConvert16 && s.Convert8 == &ImgConvert8;
}

// Bands of output rows [o0, o1) of outH rows, band k of n.
void BandRows(uint32_t k, uint32_t n, uint32_t outH, uint32_t& o0, uint32_t& o1) {
  const uint32_t per = (outH + n - 1) / n;
  o0 = std::min(outH, k * per), o1 = std::min(outH, o0 + per);
}

// convert(id, y, rows, dst) converts output rows [y, y + rows) of the window from the whole
// source (the library offsets).
template <class Convert>
int SplitGrey(uint32_t id, uint32_t outH, uint32_t outW, uint32_t bytes, uint8_t* dst, Convert convert) {
  if (!LibraryService() || bytes == 0 || !dst) return -1;
  if (ID2Index(id) >= IMG_SLOT_COUNT) return -1;  // the library refuses it whole, as before
  // Two bands a thread (at most kBands): a thread that starts late leaves work to the others.
  const uint32_t threads = ReadoutThreads();
  if (threads <= 1) return -1;
  const uint32_t n = std::min<uint32_t>({2 * threads, kBands, outH / kMinBandRows});
  if (n <= 1) return -1;
  const uint64_t rowBytes = uint64_t{outW} * bytes;
  std::atomic<bool> failed{false};
  // Neighbouring bands are converted in one call: their rows follow each other, and a band
  // split gives the image of the whole frame.
  ParallelRows(n, 1, [&](uint32_t k0, uint32_t k1) {
    uint32_t o0, o1, e0, e1;
    BandRows(k0, n, outH, o0, o1);
    BandRows(k1 - 1, n, outH, e0, e1);
    if (e1 > o0 && convert(o0, e1 - o0, dst + o0 * rowBytes) == 0) failed = true;
  });
  return failed ? 0 : 1;
}

}  // namespace

int ConvertInStrips16(uint32_t id, uint32_t fmt, uint32_t algo, uint32_t bayer, uint32_t bin, uint32_t outBits,
                      uint32_t lutMode, uint32_t width, uint32_t height, uint32_t x, uint32_t outW, uint32_t outH,
                      const uint16_t* src, void* dst, uint32_t srcBits) {
  if (fmt != IMG_FMT_GRAY8 && fmt != IMG_FMT_GRAY16) return -1;
  if (!src || bin > 3 || uint64_t{bin + 1} * outH > height) return -1;  // the library refuses it whole
  // The user-table mode (10) without a table of the camera's: refused whole, as before.
  const uint32_t camSlot = ID2Index(id);
  if (lutMode == 10 && (camSlot >= IMG_SLOT_COUNT || !g_pwUserLUT[camSlot])) return -1;
  return SplitGrey(id, outH, outW, OutputBytes16(fmt), static_cast<uint8_t*>(dst),
                   [&](uint32_t y, uint32_t rows, uint8_t* d) {
                     return ImgConvert16(id, fmt, algo, bayer, bin, outBits, lutMode, width, height, x, y, outW, rows,
                                         src, d, srcBits, 0);
                   });
}

int ConvertInStrips8(uint32_t id, uint32_t fmt, uint32_t algo, uint32_t bayer, uint32_t bin, uint32_t width,
                     uint32_t height, uint32_t x, uint32_t outW, uint32_t outH, const uint8_t* src, uint8_t* dst,
                     uint32_t bits) {
  if (fmt != IMG_FMT_GRAY8) return -1;
  if (!src || bin > 3 || uint64_t{bin + 1} * outH > height) return -1;
  return SplitGrey(id, outH, outW, OutputBytes16(fmt), dst, [&](uint32_t y, uint32_t rows, uint8_t* d) {
    return ImgConvert8(id, fmt, algo, bayer, bin, width, height, x, y, outW, rows, src, d, bits, 0);
  });
}
