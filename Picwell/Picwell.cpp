// The Img* interface of libPicwell: slot table, life cycle calls and the dispatch of the two
// conversion entry points to the grey paths, the ready-colour path and the demosaic methods.
#include "Picwell.h"

#include <cstdlib>
#include <cstring>

#include "Demosaic.h"
#include "Output.h"
#include "Slots.h"
#include "imagekit.h"

extern "C" {
// Static storage starts these ids at 0, which is not IMG_FREE_SLOT, so until ImgLoadDriver has
// marked the slots free, NewIndex finds none to claim.
ZR_EXPORT uint32_t g_anIDs[IMG_SLOT_COUNT];
ZR_EXPORT uint16_t* g_pwBGRBuff[IMG_SLOT_COUNT];
ZR_EXPORT uint16_t* g_pwUserLUT[IMG_SLOT_COUNT];
}

namespace picwell {
namespace {

// Size in bytes of the working buffer in the same slot of g_pwBGRBuff. It must change together
// with that pointer, because the exported pointer carries no length.
size_t g_anBuffBytes[IMG_SLOT_COUNT];

// Releases both tables of each slot and clears the pointers, so a repeated call only frees null,
// which does nothing. Camera ids are left alone; ImgLoadDriver resets those itself.
void FreeSlotMemory() {
  for (uint32_t i = 0; i < IMG_SLOT_COUNT; ++i) {
    std::free(g_pwBGRBuff[i]);
    std::free(g_pwUserLUT[i]);
    g_pwBGRBuff[i] = nullptr;
    g_pwUserLUT[i] = nullptr;
    g_anBuffBytes[i] = 0;
  }
}

// The window of a grey or demosaic path, (bin + 1)(x, y) onwards for (bin + 1)(outW, outH)
// raw pixels, lies inside the declared width x height source.
bool WindowInside(uint32_t width, uint32_t height, uint32_t bin, uint32_t x, uint32_t y, uint32_t outW,
                      uint32_t outH) {
  // The sums and products are 64-bit, so large x or outW values cannot wrap and pass the test.
  // With bin 1, x 10 and outW 100, the window ends at raw column 2 * 110 = 220, so width must be
  // at least 220.
  const uint64_t b = bin + 1;
  return b * (static_cast<uint64_t>(x) + outW) <= width && b * (static_cast<uint64_t>(y) + outH) <= height;
}

// Packs the arguments of a demosaic conversion into one record. The fields not set here, the cut
// window among them, keep what the empty initialiser gives them; ImgConvert16Cut fills in the cut
// afterwards.
DemosaicCall MakeCall(uint32_t slot, uint32_t algo, uint32_t width, uint32_t height, uint32_t bayer, uint32_t bin,
                      uint32_t fmt, uint32_t lutMode, uint32_t x, uint32_t y, uint32_t outW, uint32_t outH,
                      uint32_t outBits, uint32_t srcBits, const void* src, void* dst) {
  DemosaicCall c{};
  c.slot = slot;
  // The method word is split here: 0x1401 gives method 1 and threshold 0x14 = 20. Bits 16 and up
  // are dropped.
  c.method = algo & 0xFFu;
  c.threshold = (algo >> 8) & 0xFFu;
  c.width = width;
  c.height = height;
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
  return c;
}

}  // namespace

// Gives 0 both for a slot out of range and for one without a buffer, so a caller needs only this
// one size check.
size_t SlotBufferBytes(uint32_t slot) {
  return slot < IMG_SLOT_COUNT && g_pwBGRBuff[slot] ? g_anBuffBytes[slot] : 0;
}

}  // namespace picwell

using namespace picwell;

extern "C" {

ZR_EXPORT int InitIPPStaticLibraries(void) { return ippStaticInit(); }

// Linear search. The result for an unknown camera is one past the last valid index, so callers
// must compare it with IMG_SLOT_COUNT before indexing a table.
ZR_EXPORT uint32_t ID2Index(uint32_t cameraId) {
  uint32_t i = 0;
  while (i < IMG_SLOT_COUNT && g_anIDs[i] != cameraId) ++i;
  return i;
}

ZR_EXPORT int NewIndex(uint32_t cameraId) {
  // Looking for the camera first keeps it from taking a second slot when it is initialised again.
  const uint32_t known = ID2Index(cameraId);
  if (known < IMG_SLOT_COUNT) return static_cast<int>(known);
  for (uint32_t i = 0; i < IMG_SLOT_COUNT; ++i) {
    if (g_anIDs[i] == IMG_FREE_SLOT) {
      g_anIDs[i] = cameraId;
      return static_cast<int>(i);
    }
  }
  return -1;
}

ZR_EXPORT int ImgLoadDriver(void) {
  // A second load without an unload would otherwise lose what the first one allocated.
  FreeSlotMemory();
  for (uint32_t i = 0; i < IMG_SLOT_COUNT; ++i) g_anIDs[i] = IMG_FREE_SLOT;
  return InitIPPStaticLibraries();
}

ZR_EXPORT void ImgUnloadDriver(void) { FreeSlotMemory(); }

ZR_EXPORT int ImgInitialize(uint32_t cameraId, uint32_t width, uint32_t height, uint32_t) {
  if (cameraId == IMG_FREE_SLOT) return 0;
  const int slot = NewIndex(cameraId);
  if (slot < 0) return 0;
  // The old buffer goes before the new one is requested, so the two never exist together. If a
  // later step fails, the camera keeps its slot but has no buffer and a recorded size of 0.
  std::free(g_pwBGRBuff[slot]);
  g_pwBGRBuff[slot] = nullptr;
  g_anBuffBytes[slot] = 0;
  const uint64_t bytes = WorkingBufferBytes(width, height);
  // Matters where size_t is 32 bits: the cast below would otherwise cut the size down and allocate
  // too little.
  if (bytes > SIZE_MAX) return 0;
  void* p = std::malloc(static_cast<size_t>(bytes));
  if (!p) return 0;
  g_pwBGRBuff[slot] = static_cast<uint16_t*>(p);
  g_anBuffBytes[slot] = static_cast<size_t>(bytes);
  return 1;
}

ZR_EXPORT int ImgLoadLookupTable(uint32_t cameraId, const uint16_t* table, uint32_t count) {
  const uint32_t slot = ID2Index(cameraId);
  if (slot >= IMG_SLOT_COUNT) return 0;
  // A null table is accepted with count 0; the call then only makes sure that the camera has a
  // table.
  if (!table && count > 0) return 0;
  if (!g_pwUserLUT[slot]) {
    g_pwUserLUT[slot] = static_cast<uint16_t*>(std::calloc(IMG_USER_LUT_ENTRIES, sizeof(uint16_t)));
    if (!g_pwUserLUT[slot]) return 0;
  }
  // A shorter table replaces only the first entries: with count 1024, entries 1024 to 4095 keep
  // their earlier values, or zero in a new table.
  const uint32_t n = count < IMG_USER_LUT_ENTRIES ? count : IMG_USER_LUT_ENTRIES;
  if (n) std::memcpy(g_pwUserLUT[slot], table, n * sizeof(uint16_t));
  return 1;
}

ZR_EXPORT int ImgConvert8(uint32_t cameraId, uint32_t fmt, uint32_t algo, uint32_t bayer, uint32_t bin, uint32_t width,
                          uint32_t height, uint32_t x, uint32_t y, uint32_t outW, uint32_t outH, const uint8_t* src,
                          uint8_t* dst, uint32_t bits, uint32_t isColor) {
  const uint32_t slot = ID2Index(cameraId);
  if (slot >= IMG_SLOT_COUNT || !src || !dst || bin > 3) return 0;
  if (fmt == IMG_FMT_GRAY8) {
    if (!WindowInside(width, height, bin, x, y, outW, outH)) return 0;
    return Image8BitGrayScale(src, width, height, bits, dst, x, y, outW, outH, bin) ? 1 : 0;
  }
  // Grey in 16-bit containers needs 16-bit sources; there is no 8-bit B G R 16 output either.
  if (fmt == IMG_FMT_GRAY16 || fmt == IMG_FMT_LUMA16 || fmt >= IMG_FMT_BGR48) return 0;
  // Packed colour is read from its first pixel, so width, height, x and y play no part and the
  // window test comes only after this branch.
  if (isColor) return ConvertToOutputFormat8(src, outW, outH, dst, fmt, bin, 0) ? 1 : 0;
  if (!WindowInside(width, height, bin, x, y, outW, outH)) return 0;
  // Eight-bit samples use no tone curve: lutMode is 0, and source and output widths are both 8.
  const DemosaicCall call = MakeCall(slot, algo, width, height, bayer, bin, fmt, 0, x, y, outW, outH, 8, 8, src, dst);
  return RunDemosaic8(call) ? 1 : 0;
}

ZR_EXPORT int ImgConvert16(uint32_t cameraId, uint32_t fmt, uint32_t algo, uint32_t bayer, uint32_t bin,
                           uint32_t outBits, uint32_t lutMode, uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                           uint32_t outW, uint32_t outH, const uint16_t* src, void* dst, uint32_t srcBits,
                           uint32_t isColor) {
  const uint32_t slot = ID2Index(cameraId);
  if (slot >= IMG_SLOT_COUNT || !src || !dst || bin > 3 || fmt > IMG_FMT_BGR48) return 0;
  // Null until ImgLoadLookupTable has run for this camera. Conversions that do not need the user
  // table go ahead with the null pointer.
  const uint16_t* userLUT = g_pwUserLUT[slot];
  // The user table is read only by the 8-bit outputs of the look-up path.
  const bool needsUserLut = lutMode == kUserLutMode && fmt != IMG_FMT_GRAY16 && fmt != IMG_FMT_LUMA16 &&
                            fmt != IMG_FMT_BGR48;
  if (needsUserLut && !userLUT) return 0;
  if (fmt == IMG_FMT_GRAY8 || fmt == IMG_FMT_GRAY16) {
    if (!WindowInside(width, height, bin, x, y, outW, outH)) return 0;
    // Both grey paths take the raw window straight from src, without a DemosaicCall or the method
    // word.
    const bool done =
        fmt == IMG_FMT_GRAY8
            ? Image8BitGrayScale(src, width, height, srcBits, static_cast<uint8_t*>(dst), x, y, outW, outH, bin,
                                 lutMode, userLUT)
            : Image16BitGrayScale(src, width, height, srcBits, static_cast<uint16_t*>(dst), x, y, outW, outH,
                                  outBits, bin, lutMode);
    return done ? 1 : 0;
  }
  if (isColor)
    return ConvertToOutputFormat16(src, outW, outH, srcBits, static_cast<uint8_t*>(dst), fmt, lutMode, userLUT, bin,
                                   outBits, 0)
               ? 1
               : 0;
  if (!WindowInside(width, height, bin, x, y, outW, outH)) return 0;
  const DemosaicCall call =
      MakeCall(slot, algo, width, height, bayer, bin, fmt, lutMode, x, y, outW, outH, outBits, srcBits, src, dst);
  return RunDemosaic16(call) ? 1 : 0;
}

ZR_EXPORT int ImgConvert16Cut(uint32_t cameraId, uint32_t fmt, uint32_t algo, uint32_t bayer, uint32_t bin,
                              uint32_t outBits, uint32_t lutMode, uint32_t width, uint32_t height, uint32_t x,
                              uint32_t y, uint32_t outW, uint32_t outH, uint32_t cutX, uint32_t cutY, uint32_t cutW,
                              uint32_t cutH, const uint16_t* src, void* dst, uint32_t srcBits) {
  const uint32_t slot = ID2Index(cameraId);
  if (slot >= IMG_SLOT_COUNT || !src || !dst || bin > 3) return 0;
  if (fmt != IMG_FMT_BGR24 && fmt != IMG_FMT_BGR48) return 0;
  // The sums are 64-bit because a 32-bit one could wrap: cutX 0xFFFFFFFF with cutW 2 would give 1
  // and seem to fit.
  if (cutW == 0 || cutH == 0 || uint64_t{cutX} + cutW > outW || uint64_t{cutY} + cutH > outH) return 0;
  // Of the two formats accepted here only BGR24 can use the user table, hence the shorter test
  // than in ImgConvert16.
  if (lutMode == kUserLutMode && fmt != IMG_FMT_BGR48 && !g_pwUserLUT[slot]) return 0;
  // The whole window must lie inside the source, even when the cut keeps only a small part of it.
  if (!WindowInside(width, height, bin, x, y, outW, outH)) return 0;
  DemosaicCall call =
      MakeCall(slot, algo, width, height, bayer, bin, fmt, lutMode, x, y, outW, outH, outBits, srcBits, src, dst);
  // The cut is given in output pixels relative to the window, not to the frame: with x 10 and cutX
  // 5, the first stored column is output column 15 of the frame.
  call.cutX = cutX, call.cutY = cutY, call.cutW = cutW, call.cutH = cutH;
  return RunDemosaic16(call) ? 1 : 0;
}

}  // extern "C"
