// Region-of-interest and resize geometry of the newer camera classes.
//
// Many newer cameras read a larger "real" window in sensor pixels and scale it inside
// the camera to the "resized" image the caller sees; some offer predefined regions
// (HD_ROI index) and a digital zoom (HD_ZOOM). Every part of the driver that programs
// registers, sizes buffers, corrects frames or places the auto-exposure and motion
// windows uses these functions, so they agree on one arithmetic.
//
// Free functions over explicit inputs; the camera object forwards to them. All are
// pure except the zoom alignment, one process-wide value set before cameras open.
// Sizes and positions are unsigned 32-bit; products are formed in 64 bits.
// Which class a camera belongs to: ClassifyModel (CamModels.h). In calibration mode
// the callers use the block's own ROI (no resize mapping); GeoMapping at the end of
// this file applies that rule for any class.
//
// Defined results where a lookup has no answer:
//  - KdROIIndex / KdROIIndexEx return kKdNoROI (0xFFFFFFFF) for a window outside the
//    predefined list; KdROIIndexEx then writes offset 0 and extra width 0.
//    KdROIIndexExOrFull gives the full-sensor index 0 instead, for callers that index
//    tables with the result.
//  - The auto-window scalings leave the window unchanged for an index outside the
//    family's predefined range or for an empty (0-sized) ROI, instead of dividing by 0.
//  - Zoom indices above 14 count as zoom 0 (100 %) where a zoom factor is needed.
//  - Centring of a window wider or taller than the sensor gives position 0.
//  - Deltas (how much the camera's output exceeds the request) are never negative.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "CamModels.h"

// Zoom factors in percent for HD_ZOOM 0-14.
extern const uint32_t g_anHDZoom[15];
constexpr uint32_t kHDZoomCount = 15;
// Zoom factor of an HD_ZOOM index; indices above 14 give 100.
uint32_t HDZoomPct(uint32_t zoom);

// (v + k) rounded down to a multiple of the power of two n.
constexpr uint32_t RoundDownAdd(uint64_t v, uint32_t k, uint32_t n)
{
    return static_cast<uint32_t>((v + k) & ~uint64_t{n - 1});
}

// ---------------------------------------------------------------------------
// Zoom
// ---------------------------------------------------------------------------

// Replaces the zoom alignment (4 at load; 16 for calibration set-ups). Refused (result
// 0, value kept) unless n is a nonzero power of two.
int SetZoomAlignment(uint32_t n);
uint32_t GetZoomAlignment();

// v scaled by pct percent, rounded up to the zoom alignment; v itself at 100 %.
uint32_t ZoomedValue(uint32_t pct, uint32_t v);
void ZoomAdjustDelta(uint32_t pct, uint32_t base, uint32_t start, uint32_t& delta, uint32_t& length);
void ZoomAdjustDeltaAndOffsets(uint32_t pct, uint32_t base, uint32_t start, uint32_t& delta, uint32_t& length,
                               uint32_t& off1, uint32_t& off2);

// Zone of the ratio a / b (0: above 2.00 ... 4: 1.05 or less); 0 when off is nonzero.
uint32_t PbZoneIndex(uint32_t a, uint32_t b, uint32_t off);

// ---------------------------------------------------------------------------
// Ka (sensor 1280 x 1024, predefined regions 0-2)
// ---------------------------------------------------------------------------

struct PredefinedSize {
    uint32_t Index;
    uint32_t Width, Height;
};

extern const PredefinedSize g_aKaRealSizes[];    // 0-2
extern const PredefinedSize g_aKaResizedSizes[]; // 0-2

void KaIndexToRealSize(uint32_t index, uint32_t& w, uint32_t& h);
void KaIndexToRealROI(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h);
void KaIndexToResizedROI(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h);
void KaIndexToRealAutoROI(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h);

// ---------------------------------------------------------------------------
// KaS (real = resized x 101/128, rows offset 100, 42 dark columns)
// ---------------------------------------------------------------------------

void KaSResizedToRealSize(uint32_t w, uint32_t h, uint32_t& rw, uint32_t& rh);
void KaSResizedToRealROI(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t& rx, uint32_t& ry, uint32_t& rw,
                         uint32_t& rh);
void KaSResizedToRealAutoROI(uint32_t roiX, uint32_t roiY, uint32_t w, uint32_t h, uint32_t& x, uint32_t& y,
                             uint32_t& aw, uint32_t& ah);
void KaSRealToResizedROI(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t fixW, uint32_t fixH, uint32_t& ox,
                         uint32_t& oy, uint32_t& ow, uint32_t& oh);
void KaSResizedToResizedDelta(uint32_t w, uint32_t h, int withoutDark, uint32_t& dw, uint32_t& dh);
uint32_t KaSDarkCols();

// ---------------------------------------------------------------------------
// Kb (deltas only)
// ---------------------------------------------------------------------------

void KbResizedToResizedDelta(uint32_t w, uint32_t h, int withoutDark, uint32_t& dw, uint32_t& dh);
void KbRealToRealDelta(uint32_t w, uint32_t h, int withoutDark, uint32_t& a, uint32_t& b, uint32_t& c,
                       uint32_t& d);

// ---------------------------------------------------------------------------
// Kd (type 21, sensor 1504 x 1128)
// ---------------------------------------------------------------------------

constexpr uint32_t kKdNoROI = 0xFFFFFFFFu;

extern const PredefinedSize g_aKdNewSizes[]; // new design, indices 0-11 (triples)
extern const unsigned g_nKdNewSizes;
extern const PredefinedSize g_aKdOldSizes[]; // old design, indices 0-10
extern const unsigned g_nKdOldSizes;
// Order in which the smallest holding predefined region is searched.
extern const uint32_t g_anKdNewFitOrder[]; // 9, 6, 3
extern const unsigned g_nKdNewFitOrder;
extern const uint32_t g_anKdOldFitOrder[]; // 10, 9, ..., 1
extern const unsigned g_nKdOldFitOrder;

struct KdCalBuffClass {
    uint32_t Width, Height;
    uint32_t Bytes; // 2 x Width x Height
};
extern const KdCalBuffClass g_aKdCalBuffClasses[];
extern const unsigned g_nKdCalBuffClasses;

// Predefined size of an index (unknown indices: the full sensor).
void KdPredefinedSize(int newDesign, uint32_t index, uint32_t& w, uint32_t& h);
void KdSelectROI(int newDesign, uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h);
uint32_t KdROIIndex(int newDesign, uint32_t w, uint32_t h);
uint32_t KdROIIndexFit(int newDesign, uint32_t w, uint32_t h);
int KdIsPredefinedROI(uint32_t w, uint32_t h);
void KdResizedToRealSize(int newDesign, int calMode, uint32_t w, uint32_t h, uint32_t& rw, uint32_t& rh);
void KdResizedToRealROI(int newDesign, int calMode, uint32_t w, uint32_t h, uint32_t& x, uint32_t& y, uint32_t& rw,
                        uint32_t& rh);
void KdRealToResizedROI(uint32_t rw, uint32_t rh, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h);
void KdResizedToRealAutoROI(uint32_t w, uint32_t h, uint32_t& x, uint32_t& y, uint32_t& aw, uint32_t& ah);
// Smallest predefined region holding w x h, the frame's pixel offset inside it and
// the region's extra width; kKdNoROI (offset, extraWidth = 0) beyond the sensor.
uint32_t KdROIIndexEx(int newDesign, int calMode, uint32_t w, uint32_t h, uint32_t& offset, uint32_t& extraWidth);
// KdROIIndexEx, with windows beyond the sensor given the full-sensor index 0.
uint32_t KdROIIndexExOrFull(int newDesign, int calMode, uint32_t w, uint32_t h, uint32_t& offset,
                            uint32_t& extraWidth);
// Bytes of a 16-bit frame of the predefined region's real size in calibration mode.
uint32_t KdROISize(int newDesign, uint32_t index);
// Entries KdInitROISizeArray writes: 3 x 36 (new design) or 3 x 33 (old).
uint32_t KdROISizeArrayLength(int newDesign);
// Fills three copies of the per-index sizes (3 entries per predefined index); returns
// 0 and writes nothing when sizes is shorter than KdROISizeArrayLength.
int KdInitROISizeArray(int newDesign, std::span<uint32_t> sizes);
void KdOldIndexToRealSize(uint32_t index, uint32_t& w, uint32_t& h);
// Bytes of a 16-bit calibration buffer for a real window; 0 beyond the sensor.
uint32_t KdRealCalBuffSize(uint32_t w, uint32_t h);
// Gains of the two background row groups around the middle of a 16-bit frame of rows
// rows of n pixels. Frames of fewer than 8 rows, and row groups at or above full scale,
// give the neutral gain 4096.
void KdBackgroundGains(const uint16_t* frame, uint32_t n, uint32_t rows, uint32_t& g1, uint32_t& g2);

// ---------------------------------------------------------------------------
// Ke and Kf (real window of at most 1024 pixels, HD_ROI 0-2, HD_ZOOM 0-14)
// ---------------------------------------------------------------------------

struct GeoRatio {
    uint32_t Num, Den;
};

struct HdFamily {
    const char* Name;
    uint32_t ResizedWidth[3], ResizedHeight[3]; // by HD_ROI 0-2
    uint32_t Mul[3];                            // M by HD_ROI 0, 1, other
    uint32_t FullWidth, FullHeight;             // real size of a full frame
    uint32_t FirstRow;                          // first real row
    GeoRatio CentreScale[3];                       // zoom centre scale by HD_ROI 0-2
    uint32_t RealWidth[15], RealHeight[15];     // by HD_ZOOM 0-14
    uint32_t RowRound;                          // row rounding of ResizedToRealSize
};

extern const HdFamily g_KeFamily;
extern const HdFamily g_KfFamily;

uint32_t HdFindMul(const HdFamily& f, uint32_t index);
void HdIndexToRealSize(const HdFamily& f, uint32_t index, uint32_t zoom, uint32_t& w, uint32_t& h);
void HdIndexToRealROI(const HdFamily& f, uint32_t index, uint32_t zoom, uint32_t zoomX, uint32_t zoomY, uint32_t& x,
                      uint32_t& y, uint32_t& w, uint32_t& h);
void HdIndexToResizedSize(const HdFamily& f, uint32_t index, uint32_t& w, uint32_t& h);
void HdIndexToResizedROI(const HdFamily& f, uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h);
void HdIndexToResizedSizeMax(const HdFamily& f, uint32_t index, uint32_t zoom, uint32_t& zw, uint32_t& zh,
                             uint32_t& w, uint32_t& h);
void HdIndexToResizedDelta(const HdFamily& f, uint32_t index, uint32_t zoom, uint32_t& dw, uint32_t& dh,
                           uint16_t& hw, uint16_t& hh);
void HdResizedToRealSize(const HdFamily& f, uint32_t index, uint32_t w, uint32_t h, uint32_t& rw, uint32_t& rh);
void HdResizedToRealROI(const HdFamily& f, uint32_t index, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                        uint32_t& rx, uint32_t& ry, uint32_t& rw, uint32_t& rh);
void HdRealToResizedROI(const HdFamily& f, uint32_t index, uint32_t rx, uint32_t ry, uint32_t rw, uint32_t rh,
                        uint32_t fixW, uint32_t fixH, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h);
void HdResizedToRealAutoROI(const HdFamily& f, uint32_t index, uint32_t zoom, uint32_t zoomX, uint32_t zoomY,
                            uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h);
void HdResizedToRealAutoROIx(const HdFamily& f, uint32_t index, uint32_t roiX, uint32_t roiY, uint32_t w, uint32_t h,
                             uint32_t& x, uint32_t& y, uint32_t& aw, uint32_t& ah);
void HdResizedToResizedDelta(const HdFamily& f, uint32_t index, uint32_t w, uint32_t h, uint32_t& dw, uint32_t& dh,
                             uint16_t& hw, uint16_t& hh);

// The Ke* and Kf* names the driver uses: the functions above bound to one family.
#define ZR_HD_FAMILY_OPS(P, F)                                                                                      \
    inline uint32_t Find##P##Mul(uint32_t i) { return HdFindMul(F, i); }                                            \
    inline void P##IndexToRealSize(uint32_t i, uint32_t z, uint32_t& w, uint32_t& h)                                \
    {                                                                                                               \
        HdIndexToRealSize(F, i, z, w, h);                                                                           \
    }                                                                                                               \
    inline void P##IndexToRealROI(uint32_t i, uint32_t z, uint32_t zx, uint32_t zy, uint32_t& x, uint32_t& y,       \
                                  uint32_t& w, uint32_t& h)                                                         \
    {                                                                                                               \
        HdIndexToRealROI(F, i, z, zx, zy, x, y, w, h);                                                              \
    }                                                                                                               \
    inline void P##IndexToResizedSize(uint32_t i, uint32_t& w, uint32_t& h) { HdIndexToResizedSize(F, i, w, h); }   \
    inline void P##IndexToResizedROI(uint32_t i, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h)                \
    {                                                                                                               \
        HdIndexToResizedROI(F, i, x, y, w, h);                                                                      \
    }                                                                                                               \
    inline void P##IndexToResizedSizeMax(uint32_t i, uint32_t z, uint32_t& zw, uint32_t& zh, uint32_t& w,           \
                                         uint32_t& h)                                                               \
    {                                                                                                               \
        HdIndexToResizedSizeMax(F, i, z, zw, zh, w, h);                                                             \
    }                                                                                                               \
    inline void P##IndexToResizedDelta(uint32_t i, uint32_t z, uint32_t& dw, uint32_t& dh, uint16_t& hw,            \
                                       uint16_t& hh)                                                                \
    {                                                                                                               \
        HdIndexToResizedDelta(F, i, z, dw, dh, hw, hh);                                                             \
    }                                                                                                               \
    inline void P##ResizedToRealSize(uint32_t i, uint32_t w, uint32_t h, uint32_t& rw, uint32_t& rh)                \
    {                                                                                                               \
        HdResizedToRealSize(F, i, w, h, rw, rh);                                                                    \
    }                                                                                                               \
    inline void P##ResizedToRealROI(uint32_t i, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t& rx,       \
                                    uint32_t& ry, uint32_t& rw, uint32_t& rh)                                       \
    {                                                                                                               \
        HdResizedToRealROI(F, i, x, y, w, h, rx, ry, rw, rh);                                                       \
    }                                                                                                               \
    inline void P##RealToResizedROI(uint32_t i, uint32_t rx, uint32_t ry, uint32_t rw, uint32_t rh, uint32_t fw,    \
                                    uint32_t fh, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h)                \
    {                                                                                                               \
        HdRealToResizedROI(F, i, rx, ry, rw, rh, fw, fh, x, y, w, h);                                               \
    }                                                                                                               \
    inline void P##ResizedToRealAutoROI(uint32_t i, uint32_t z, uint32_t zx, uint32_t zy, uint32_t& x, uint32_t& y, \
                                        uint32_t& w, uint32_t& h)                                                   \
    {                                                                                                               \
        HdResizedToRealAutoROI(F, i, z, zx, zy, x, y, w, h);                                                        \
    }                                                                                                               \
    inline void P##ResizedToRealAutoROIx(uint32_t i, uint32_t rx, uint32_t ry, uint32_t w, uint32_t h, uint32_t& x, \
                                         uint32_t& y, uint32_t& aw, uint32_t& ah)                                   \
    {                                                                                                               \
        HdResizedToRealAutoROIx(F, i, rx, ry, w, h, x, y, aw, ah);                                                  \
    }                                                                                                               \
    inline void P##ResizedToResizedDelta(uint32_t i, uint32_t w, uint32_t h, uint32_t& dw, uint32_t& dh,            \
                                         uint16_t& hw, uint16_t& hh)                                                \
    {                                                                                                               \
        HdResizedToResizedDelta(F, i, w, h, dw, dh, hw, hh);                                                        \
    }

ZR_HD_FAMILY_OPS(Ke, g_KeFamily)
ZR_HD_FAMILY_OPS(Kf, g_KfFamily)
#undef ZR_HD_FAMILY_OPS

// ---------------------------------------------------------------------------
// Pc (sensor 2336 x 1728, predefined regions 0-4)
// ---------------------------------------------------------------------------

extern const PredefinedSize g_aPcRealSizes[];    // 0-4
extern const PredefinedSize g_aPcResizedSizes[]; // 0-4

void PcIndexToRealSize(uint32_t index, uint32_t& w, uint32_t& h);
void PcIndexToRealROI(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h);
void PcIndexToResizedROI(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h);
void PcIndexToRealAutoROI(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h);

// ---------------------------------------------------------------------------
// Uc (real = resized x 69/120, rows offset 240, 57 dark columns) and the 4K regions
// ---------------------------------------------------------------------------

extern const PredefinedSize g_a4KResizedSizes[]; // 0-4

void UcResizedToRealSize(uint32_t w, uint32_t h, uint32_t& rw, uint32_t& rh);
void UcResizedToRealROI(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t& rx, uint32_t& ry, uint32_t& rw,
                        uint32_t& rh);
void UcResizedToRealAutoROI(uint32_t roiX, uint32_t roiY, uint32_t w, uint32_t h, uint32_t& x, uint32_t& y,
                            uint32_t& aw, uint32_t& ah);
void UcRealToResizedROI(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t fixW, uint32_t fixH, uint32_t& ox,
                        uint32_t& oy, uint32_t& ow, uint32_t& oh);
void UcRealToResizedAutoROI(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t maxW, uint32_t maxH,
                            uint32_t& ox, uint32_t& oy, uint32_t& ow, uint32_t& oh);
void UcResizedToResizedDelta(uint32_t w, uint32_t h, int withoutDark, uint32_t& dw, uint32_t& dh);
uint32_t UcDarkCols();
void UcIndexToRealSize(uint32_t index, uint32_t& w, uint32_t& h);
void UcIndexToRealROI(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h);
void IndexToResizedROI4K(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h);
void UcIndexToRealAutoROI(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h);

// ---------------------------------------------------------------------------
// Kh and Ue (real = resized x 10/15, no row offset, 50 dark columns)
// ---------------------------------------------------------------------------

enum class BackHeightRule : uint8_t {
    Kh, // ((rh x 15 + 120) / 10 + 1) rounded down to even
    Ue, // (rh / 8) x 12
};

struct TenFifteenFamily {
    const char* Name;
    uint32_t MaxWidth, MaxHeight; // largest resized size
    BackHeightRule BackHeight;
    uint32_t DarkCols;
};

extern const TenFifteenFamily g_KhFamily;
extern const TenFifteenFamily g_UeFamily;

void TfResizedToRealSize(uint32_t w, uint32_t h, uint32_t& rw, uint32_t& rh);
void TfResizedToRealROI(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t& rx, uint32_t& ry, uint32_t& rw,
                        uint32_t& rh);
void TfResizedToRealAutoROI(uint32_t w, uint32_t h, uint32_t& x, uint32_t& y, uint32_t& aw, uint32_t& ah);
void TfRealToResizedROI(const TenFifteenFamily& f, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t fixW,
                        uint32_t fixH, uint32_t& ox, uint32_t& oy, uint32_t& ow, uint32_t& oh);
void TfResizedToResizedDelta(const TenFifteenFamily& f, uint32_t w, uint32_t h, int withoutDark, uint32_t& dw,
                             uint32_t& dh);

#define ZR_TF_FAMILY_OPS(P, F)                                                                                     \
    inline void P##ResizedToRealSize(uint32_t w, uint32_t h, uint32_t& rw, uint32_t& rh)                           \
    {                                                                                                              \
        TfResizedToRealSize(w, h, rw, rh);                                                                         \
    }                                                                                                              \
    inline void P##ResizedToRealROI(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t& rx, uint32_t& ry,    \
                                    uint32_t& rw, uint32_t& rh)                                                    \
    {                                                                                                              \
        TfResizedToRealROI(x, y, w, h, rx, ry, rw, rh);                                                            \
    }                                                                                                              \
    inline void P##ResizedToRealAutoROI(uint32_t, uint32_t, uint32_t w, uint32_t h, uint32_t& x, uint32_t& y,      \
                                        uint32_t& aw, uint32_t& ah)                                                \
    {                                                                                                              \
        TfResizedToRealAutoROI(w, h, x, y, aw, ah);                                                                \
    }                                                                                                              \
    inline void P##RealToResizedROI(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t fw, uint32_t fh,      \
                                    uint32_t& ox, uint32_t& oy, uint32_t& ow, uint32_t& oh)                        \
    {                                                                                                              \
        TfRealToResizedROI(F, x, y, w, h, fw, fh, ox, oy, ow, oh);                                                 \
    }                                                                                                              \
    inline void P##ResizedToResizedDelta(uint32_t w, uint32_t h, int wd, uint32_t& dw, uint32_t& dh)               \
    {                                                                                                              \
        TfResizedToResizedDelta(F, w, h, wd, dw, dh);                                                              \
    }                                                                                                              \
    inline uint32_t P##DarkCols() { return F.DarkCols; }

ZR_TF_FAMILY_OPS(Kh, g_KhFamily)
ZR_TF_FAMILY_OPS(Ue, g_UeFamily)
#undef ZR_TF_FAMILY_OPS

void KhIndexToRealSize(uint32_t index, uint32_t& w, uint32_t& h);
void KhIndexToRealROI(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h);
void KhIndexToRealAutoROI(uint32_t index, uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h);

// ---------------------------------------------------------------------------
// Free-ROI mapping by model class
// ---------------------------------------------------------------------------

// What the free-ROI operations of a class need besides the ROI itself.
struct GeoContext {
    ModelClass Class;
    int CalMode;    // calibration mode: no resize mapping at all
    int NewDesign;  // Kd only
    uint32_t HdRoi; // Ke, Kf only: HD_ROI index
};

// Whether the class maps a free ROI between resized and real pixels (KaS, Kd, Ke, Kf,
// Uc, Kh, Ue) in this context; never in calibration mode.
bool GeoMapsFreeROI(const GeoContext& c);
// The camera's real ROI size for a caller's ROI; the ROI itself when not mapped.
void GeoResizedToRealSize(const GeoContext& c, uint32_t w, uint32_t h, uint32_t& rw, uint32_t& rh);
// Dark columns of the class's frames (0 in calibration mode and for classes without).
uint32_t GeoDarkCols(const GeoContext& c);
