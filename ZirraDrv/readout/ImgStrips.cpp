// Band-split conversions through the image library (see ImgStrips.h).
#include "ImgStrips.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "ImgService.h"
#include "ParallelRows.h"
#include "Picwell.h"

namespace {

constexpr uint32_t kBands = 16;
constexpr uint32_t kMinBandRows = 32;
// Library ids of the band slots (next to the free-slot mark, never a camera's).
constexpr uint32_t kBandIdBase = 0xFFFFFFE0u;  // + 0 .. kBands - 1, below IMG_FREE_SLOT

// The band slots: one user at a time (another camera meanwhile converts whole).
struct BandSlot {
  const void* buffer = nullptr;  // the library's buffer when registered (a reload frees it)
  uint32_t width = 0, rows = 0;
};
std::mutex g_BandMutex;
std::array<BandSlot, kBands> g_Bands;

// Under g_BandMutex: band k's slot holds a width x rows window; false when it cannot.
bool ReadySlot(uint32_t k, uint32_t width, uint32_t rows) {
  BandSlot& b = g_Bands[k];
  const uint32_t id = kBandIdBase + k;
  const uint32_t slot = ID2Index(id);
  if (slot < IMG_SLOT_COUNT && g_pwBGRBuff[slot] && g_pwBGRBuff[slot] == b.buffer && b.width >= width &&
      b.rows >= rows)
    return true;
  const uint32_t w = std::max(width, b.width), h = std::max(rows, b.rows);
  if (!ImgInitialize(id, w, h, 0)) return false;
  const uint32_t now = ID2Index(id);
  b.buffer = now < IMG_SLOT_COUNT ? g_pwBGRBuff[now] : nullptr;
  b.width = w, b.rows = h;
  return b.buffer != nullptr;
}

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

// convert(id, y, rows, src, dst) converts output rows [y, y + rows) of the window; src is the
// source from raw row (bin + 1) y on (colour) or the whole source (grey, the library offsets).
template <class Sample, class Convert>
int Split(uint32_t id, bool grey, uint32_t method, uint32_t bin, uint32_t width, uint32_t outW, uint32_t outH,
          uint32_t bytes, const Sample* src, uint8_t* dst, Convert convert) {
  if (!LibraryService() || bytes == 0 || bin > 3 || !src || !dst) return -1;
  const uint32_t camSlot = ID2Index(id);
  if (camSlot >= IMG_SLOT_COUNT) return -1;  // the library refuses it whole, as before
  // Two bands a thread (at most kBands): a thread that starts late leaves work to the others.
  const uint32_t threads = ReadoutThreads();
  if (threads <= 1) return -1;
  const uint32_t n = std::min<uint32_t>({2 * threads, kBands, outH / kMinBandRows});
  if (n <= 1) return -1;
  const uint64_t rowBytes = uint64_t{outW} * bytes;
  if (grey) {
    std::vector<int> ok(n, 1);
    ParallelRows(n, 1, [&](uint32_t k0, uint32_t k1) {
      for (uint32_t k = k0; k < k1; ++k) {
        uint32_t o0, o1;
        BandRows(k, n, outH, o0, o1);
        if (o1 > o0) ok[k] = convert(id, o0, o1 - o0, src, dst + o0 * rowBytes);
      }
    });
    return std::all_of(ok.begin(), ok.end(), [](int r) { return r != 0; }) ? 1 : 0;
  }
  if (method != 0) return -1;
  std::unique_lock<std::mutex> lock(g_BandMutex, std::try_to_lock);
  if (!lock.owns_lock()) return -1;
  const uint32_t b = bin + 1;
  const uint32_t extra = (2 + b - 1) / b + 1;  // output rows on either side (one more for the even start)
  const uint32_t per = (outH + n - 1) / n;
  const uint16_t* userLut = g_pwUserLUT[camSlot];
  for (uint32_t k = 0; k < n; ++k) {
    if (!ReadySlot(k, b * outW, b * (per + 2 * extra))) return -1;
    if (userLut && !ImgLoadLookupTable(kBandIdBase + k, userLut, IMG_USER_LUT_ENTRIES)) return -1;
  }
  std::vector<int> ok(n, 1);
  ParallelRows(n, 1, [&](uint32_t k0, uint32_t k1) {
    thread_local std::vector<uint8_t> scratch;
    for (uint32_t k = k0; k < k1; ++k) {
      uint32_t o0, o1;
      BandRows(k, n, outH, o0, o1);
      if (o1 <= o0) continue;
      // Windows start on an even output row, so that each keeps the frame's colour phase.
      const uint32_t a0 = (o0 > extra ? o0 - extra : 0) & ~1u, a1 = std::min(outH, o1 + extra);
      scratch.resize((a1 - a0) * rowBytes);
      // Bytes that the library leaves unwritten (the alpha of A R G B) keep the destination's.
      if (bytes == 4) std::memcpy(scratch.data() + (o0 - a0) * rowBytes, dst + o0 * rowBytes, (o1 - o0) * rowBytes);
      ok[k] = convert(kBandIdBase + k, a0, a1 - a0, src + uint64_t{b} * a0 * width, scratch.data());
      if (ok[k]) std::memcpy(dst + o0 * rowBytes, scratch.data() + (o0 - a0) * rowBytes, (o1 - o0) * rowBytes);
    }
  });
  return std::all_of(ok.begin(), ok.end(), [](int r) { return r != 0; }) ? 1 : 0;
}

}  // namespace

int ConvertInStrips16(uint32_t id, uint32_t fmt, uint32_t algo, uint32_t bayer, uint32_t bin, uint32_t outBits,
                      uint32_t lutMode, uint32_t width, uint32_t height, uint32_t x, uint32_t outW, uint32_t outH,
                      const uint16_t* src, void* dst, uint32_t srcBits) {
  const bool grey = fmt == IMG_FMT_GRAY8 || fmt == IMG_FMT_GRAY16;
  const uint32_t b = bin + 1;
  if (uint64_t{b} * outH > height) return -1;  // the library refuses it whole
  // The user-table mode (10) without a table of the camera's: refused whole, as before.
  const uint32_t camSlot = ID2Index(id);
  if (lutMode == 10 && (camSlot >= IMG_SLOT_COUNT || !g_pwUserLUT[camSlot])) return -1;
  return Split(id, grey, algo & 0xFFu, bin, width, outW, outH, OutputBytes16(fmt), src, static_cast<uint8_t*>(dst),
               [&](uint32_t cid, uint32_t y, uint32_t rows, const uint16_t* s, uint8_t* d) {
                 if (grey)
                   return ImgConvert16(cid, fmt, algo, bayer, bin, outBits, lutMode, width, height, x, y, outW, rows, s,
                                       d, srcBits, 0);
                 return ImgConvert16(cid, fmt, algo, bayer, bin, outBits, lutMode, width, height - b * y, x, 0, outW,
                                     rows, s, d, srcBits, 0);
               });
}

int ConvertInStrips8(uint32_t id, uint32_t fmt, uint32_t algo, uint32_t bayer, uint32_t bin, uint32_t width,
                     uint32_t height, uint32_t x, uint32_t outW, uint32_t outH, const uint8_t* src, uint8_t* dst,
                     uint32_t bits) {
  const bool grey = fmt == IMG_FMT_GRAY8;
  const uint32_t b = bin + 1;
  if (fmt == IMG_FMT_GRAY16 || fmt > IMG_FMT_LUMA8 || uint64_t{b} * outH > height) return -1;
  return Split(id, grey, algo & 0xFFu, bin, width, outW, outH, OutputBytes16(fmt), src, dst,
               [&](uint32_t cid, uint32_t y, uint32_t rows, const uint8_t* s, uint8_t* d) {
                 if (grey) return ImgConvert8(cid, fmt, algo, bayer, bin, width, height, x, y, outW, rows, s, d, bits, 0);
                 return ImgConvert8(cid, fmt, algo, bayer, bin, width, height - b * y, x, 0, outW, rows, s, d, bits, 0);
               });
}
