// QKVNCamera rules for resolution, region of interest, digital zoom, the auto-exposure and
// motion-trigger windows, frame rate and exposure. They fit the operator's choices to the
// camera model and write them into the object's settings block only.
#include <algorithm>
#include <cmath>

#include "KVNCamera.h"

namespace {

// Fits requested windows, zoom levels, frame rates and exposures to a camera model and stores them
// as parameters. Model and sub-model choose the fixed resolution list, the offset rounding and the
// alignment step. A free window is written through SetROI, while the auto-exposure and motion
// windows share ValidateWindow, which starts with ValidateROI. Period and exposure limits are read
// back from the settings, so CheckExposure and the longer ComputeMaxRate write trial values, read
// the limit and then restore the old ones, in that order.
struct FixedRes {
  int w, h, kind;
};

// Fixed resolution lists by camera type; each ends with a zero width.
const FixedRes kRes9Hd[] = {{1920, 1080, 0}, {1280, 720, 0}, {0, 0, 0}};
const FixedRes kRes9Sub0[] = {{1504, 1128, 1}, {1280, 1024, 0}, {1024, 1024, 0}, {1024, 720, 0},
                              {800, 600, 0},   {640, 480, 0},   {512, 512, 0},   {0, 0, 0}};
const FixedRes kRes9Other[] = {{1280, 1024, 0}, {1024, 1024, 0}, {1024, 720, 0}, {800, 600, 0},
                               {640, 480, 0},   {512, 512, 0},   {0, 0, 0}};
const FixedRes kRes10Wide[] = {{1024, 1024, 0}, {1024, 720, 0}, {800, 600, 0}, {640, 480, 0},
                               {640, 360, 0},   {512, 512, 0},  {256, 256, 0}, {0, 0, 0}};
const FixedRes kRes10[] = {{1016, 1016, 0}, {1016, 720, 0}, {800, 600, 0}, {640, 480, 0},
                           {640, 360, 0},   {512, 512, 0},  {256, 256, 0}, {0, 0, 0}};
const FixedRes kRes11[] = {{2560, 1920, 1}, {2560, 1440, 1}, {2560, 1080, 1}, {2336, 1728, 0},
                           {1920, 1080, 0}, {1280, 720, 0},  {1024, 720, 0},  {0, 0, 0}};
const FixedRes kRes29Sub[] = {{2560, 1440, 2}, {1920, 1080, 2}, {1280, 720, 2}, {3840, 2160, 0},
                              {2560, 1440, 0}, {1920, 1080, 0}, {1280, 720, 0}, {0, 0, 0}};
const FixedRes kRes21[] = {{1600, 1400, 1}, {1920, 1080, 1}, {1504, 1128, 0}, {1280, 1024, 0},
                           {1024, 720, 0},  {800, 600, 0},   {512, 512, 0},   {0, 0, 0}};
const FixedRes kRes22[] = {{1920, 1080, 0}, {1280, 720, 0}, {640, 360, 0}, {0, 0, 0}};
const FixedRes kRes24[] = {{1600, 1200, 0}, {1280, 960, 0}, {640, 480, 0}, {0, 0, 0}};
const FixedRes kRes26[] = {{2560, 1440, 2}, {1920, 1080, 2}, {1280, 720, 2}, {3840, 2400, 0}, {3840, 2160, 0},
                           {2560, 1440, 0}, {1920, 1080, 0}, {1280, 720, 0}, {0, 0, 0}};
const FixedRes kRes31[] = {{1920, 1296, 0}, {1920, 1080, 0}, {1280, 1024, 0}, {1280, 720, 0},
                           {1024, 1024, 0}, {800, 600, 0},   {640, 360, 0},   {0, 0, 0}};

// Digital zoom factors (percent) and window sizes per zoom index.
const int kZoomFactor[15] = {100, 125, 150, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1200, 1400, 1600};
const int kZoomW22[15] = {1920, 1536, 1280, 960, 640, 480, 384, 320, 274, 240, 214, 192, 160, 138, 120};
const int kZoomH22[15] = {1080, 864, 720, 540, 360, 270, 216, 180, 154, 136, 120, 108, 90, 78, 68};
const int kZoomW[15] = {1600, 1280, 1068, 800, 534, 400, 320, 268, 230, 200, 178, 160, 134, 114, 100};
const int kZoomH[15] = {1200, 960, 800, 600, 400, 300, 240, 200, 172, 150, 134, 120, 100, 86, 76};
const int kHdWidth22[3] = {1920, 1280, 640};
const int kHdWidth[3] = {1600, 1280, 640};

// Holds for non-negative values: with step 16, 1001 becomes 1008 here and 992 in RoundDown. A step
// of zero or less returns the value unchanged, which avoids a division by zero.
int RoundUp(int v, int step) { return step > 0 ? (v + step - 1) / step * step : v; }
int RoundDown(int v, int step) { return step > 0 ? v / step * step : v; }

}  // namespace

// The tests run from narrow to broad: a special sub-model is matched before the line that takes
// the rest of its model, so swapping them would hide the special list.
void QKVNCamera::BuildFixedResolutionList() {
  const int t = GetModel(), sub = GetSubModel();
  const FixedRes* list = nullptr;
  if (t == 9 && sub == 3) list = kRes9Hd;
  else if ((t == 9 && sub == 0) || (t == 18 && sub < 3)) list = kRes9Sub0;
  else if (t == 9 || t == 18 || t == 27) list = kRes9Other;
  else if (t == 10 || t == 19 || t == 28) {
    int sw = 0;
    GetSensorSize(&sw, nullptr);
    list = sw == 1024 ? kRes10Wide : kRes10;
  } else if ((t == 11 || t == 20 || t == 29) && sub == 0) list = kRes11;
  else if (t == 29) list = kRes29Sub;
  else if (t == 21) list = kRes21;
  else if (t == 22 || t == 23) list = kRes22;
  else if (t == 24 || t == 25 || t == 32) list = kRes24;
  else if (t == 26 || t == 30) list = kRes26;
  else if (t == 31) list = kRes31;
  // Cleared before the null test, so a model with no list ends up empty instead of keeping earlier
  // entries.
  m_fixedCount = 0;
  if (!list) return;
  for (int i = 0; i < 32 && list[i].w != 0; ++i) {
    m_fixedW[i] = list[i].w;
    m_fixedH[i] = list[i].h;
    m_fixedKind[i] = list[i].kind;
    m_fixedCount = i + 1;
  }
}

bool QKVNCamera::GetFixedRoi(int i, int* w, int* h, int* kind) const {
  if (i < 0 || i >= m_fixedCount) return false;
  if (w) *w = m_fixedW[i];
  if (h) *h = m_fixedH[i];
  if (kind) *kind = m_fixedKind[i];
  return true;
}

// The arguments are references and return the window as fitted. Size is settled before position,
// because the largest offset depends on the rounded width: with a 1920 sensor and step 16, width
// 1001 becomes 1008 and an x of 1000 drops to 912.
ZR_ERROR QKVNCamera::SetROI(int& x, int& y, int& w, int& h) {
  const int maxW = int(GetParam(ZR_PARAM_MAX_WIDTH)), maxH = int(GetParam(ZR_PARAM_MAX_HEIGHT));
  uint32_t ws = 0, hs = 0, minW = 0, minH = 0;
  GetCameraInfo(ZR_INFO_ROI_STEP, &ws, &hs);
  GetCameraInfo(ZR_INFO_ROI_MIN, &minW, &minH);
  const int t = GetModel();
  // On models other than 10 a width of exactly 1016 skips both the minimum and the rounding; a
  // step of 16 would otherwise turn it into 1024.
  if (!(w == 1016 && t != 10)) {
    if (w < int(minW)) w = int(minW);
    else if (w < maxW) w = RoundUp(w, int(ws));
  }
  if (h < 0) h = 0;
  else if (h < maxH) h = RoundUp(h, int(hs));
  // The upper limit is applied before the zero limit: a window larger than the sensor makes the
  // difference negative, and the later test brings the offset back to 0.
  if (x > maxW - w) x = maxW - w;
  if (y > maxH - h) y = maxH - h;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (t == 10 || t == 19 || t == 28) {
    x = RoundDown(x, 32);
    y = RoundDown(y, 8);
  } else if (t == 21) {
    x = std::max(0, (maxW - w) / 2);
    y = std::max(0, (maxH - h) / 2);
  } else {
    x = RoundDown(x, 16);
    y = RoundDown(y, 2);
  }
  // HD_ROI belongs to the HD cameras (type 9 with sub-model 3 among them).
  if (!IsHD()) SetParameter(ZR_PARAM_HD_ROI, 0);
  // Offsets go to zero before the size is written and are set last, so the block never pairs the
  // new size with the old offset, which could reach past the sensor.
  SetParameter(ZR_PARAM_ROIX, 0);
  SetParameter(ZR_PARAM_ROIY, 0);
  SetParameter(ZR_PARAM_ROIWIDTH, uint32_t(w));
  SetParameter(ZR_PARAM_ROIHEIGHT, uint32_t(h));
  SetParameter(ZR_PARAM_ROIX, uint32_t(x));
  return SetParameter(ZR_PARAM_ROIY, uint32_t(y));
}

ZR_ERROR QKVNCamera::SetROI(int& w, int& h) {
  // Centres the size as requested, before SetROI rounds it: width 1000 on a 1920 sensor gives x =
  // 460, which a 16-pixel offset step then lowers to 448.
  int x = (int(GetParam(ZR_PARAM_MAX_WIDTH)) - w) / 2;
  int y = (int(GetParam(ZR_PARAM_MAX_HEIGHT)) - h) / 2;
  return SetROI(x, y, w, h);
}

void QKVNCamera::GetROI(int* x, int* y, int* w, int* h) {
  if (x) *x = int(GetParam(ZR_PARAM_ROIX));
  if (y) *y = int(GetParam(ZR_PARAM_ROIY));
  if (w) *w = int(GetParam(ZR_PARAM_ROIWIDTH));
  if (h) *h = int(GetParam(ZR_PARAM_ROIHEIGHT));
}

void QKVNCamera::SetHDROI(int hdRoi) { SetParameter(ZR_PARAM_HD_ROI, uint32_t(hdRoi)); }

void QKVNCamera::SetHDROI(int hdRoi, int zoom, int roiMode, int x, int y, int w, int h) {
  SetParameter(ZR_PARAM_HD_ROI, uint32_t(hdRoi));
  SetParameter(ZR_PARAM_FREE_ROI, uint32_t(roiMode));
  if (roiMode) {
    // SetROI changes x and y in place, so the fitted offsets, not the requested ones, are stored
    // as the zoom offsets below.
    SetROI(x, y, w, h);
    zoom = 0;
  }
  SetParameter(ZR_PARAM_HD_ZOOM, uint32_t(zoom));
  SetParameter(ZR_PARAM_HD_ZOOM_X, uint32_t(x));
  SetParameter(ZR_PARAM_HD_ZOOM_Y, uint32_t(y));
}

void QKVNCamera::GetDigitalZoomROI(int* x, int* y, int* w, int* h) {
  if (x) *x = int(GetParam(ZR_PARAM_HD_ZOOM_X));
  if (y) *y = int(GetParam(ZR_PARAM_HD_ZOOM_Y));
  const uint32_t zoom = GetParam(ZR_PARAM_HD_ZOOM);
  const int rw = int(GetParam(ZR_PARAM_ROIWIDTH)), rh = int(GetParam(ZR_PARAM_ROIHEIGHT));
  if (zoom == 0 || zoom >= 15 || GetParam(ZR_PARAM_FREE_ROI)) {
    if (w) *w = rw;
    if (h) *h = rh;
    return;
  }
  const int f = kZoomFactor[zoom];
  if (w) *w = ((rw * 100 / f + 1) & ~1) & 0xFFFF;
  if (h) *h = ((rh * 100 / f + 1) & ~1) & 0xFFFF;
}

void QKVNCamera::ConvertDigitalZoomROI(int zoomIndex, int* w, int* h) const {
  if (zoomIndex < 0 || zoomIndex >= 15) return;
  const bool t22 = GetModel() == 22 || GetModel() == 23;
  if (w) *w = (t22 ? kZoomW22 : kZoomW)[zoomIndex];
  if (h) *h = (t22 ? kZoomH22 : kZoomH)[zoomIndex];
}

// Uses the width ratio for both axes, so the aspect is kept. Multiplying first keeps precision,
// but the division truncates: on models 22 and 23, 100 taken from space 0 to space 2 becomes 33,
// and converting back gives 99.
void QKVNCamera::ConvertDigitalZoomROI(int to, int from, int* x, int* y, int* w, int* h) const {
  if (to == from || to < 0 || to > 2 || from < 0 || from > 2) return;
  const int* T = (GetModel() == 22 || GetModel() == 23) ? kHdWidth22 : kHdWidth;
  for (int* v : {x, y, w, h})
    if (v) *v = *v * T[to] / T[from];
}

// Each count equals the number of entries with a nonzero kind in the list BuildFixedResolutionList
// picks for the same model, so the two must be changed together.
int QKVNCamera::GetExtendedRoiCount() const {
  const int t = GetModel(), sub = GetSubModel();
  if ((t == 9 && sub == 0) || (t == 18 && sub < 3)) return 1;
  if (t == 11 || t == 20) return 3;
  if (t == 21) return 2;
  if (t == 26 || t == 29 || t == 30) return 3;
  return 0;
}

void QKVNCamera::GetExtendedROISize(int index, int* x, int* y, int* w, int* h) {
  if (index < 2) return;
  const int t = GetModel(), sub = GetSubModel();
  const int maxW = int(GetParam(ZR_PARAM_MAX_WIDTH)), maxH = int(GetParam(ZR_PARAM_MAX_HEIGHT));
  int ew, eh, ex, ey;
  if ((t == 9 && sub == 0) || (t == 18 && sub <= 2)) {
    ew = maxW, eh = 960, ex = 0, ey = (maxH - 960) / 2;
  } else if (t == 21) {
    ew = maxW, eh = index == 2 ? 1128 : 848, ex = 0, ey = (maxH - eh) / 2;
  } else if (t == 11 || t == 20 || (t == 29 && sub == 0)) {
    ew = 2304, eh = index == 3 ? 1296 : index == 4 ? 972 : 1728;
    ex = (maxW - 2304) / 2, ey = (maxH - eh) / 2;
  } else if (t == 26 || t == 30 || (t == 29 && sub > 0)) {
    ew = maxW, eh = maxH, ex = 0, ey = 0;
  } else {
    return;
  }
  if (x) *x = ex;
  if (y) *y = ey;
  if (w) *w = ew;
  if (h) *h = eh;
}

// An offset outside the image restarts at 0, and a size of zero or less becomes a centred
// half-size window: maxW 1920 gives w = 960 and x = 480.
void QKVNCamera::ValidateROI(int& x, int& y, int& w, int& h, int maxW, int maxH) {
  if (x >= maxW || x < 0) x = 0;
  if (w <= 0) {
    w = maxW / 2;
    x = maxW / 4;
  } else if (w > maxW) {
    w = maxW;
  }
  x = std::min(x, maxW - w);
  if (y >= maxH || y < 0) y = 0;
  if (h <= 0) {
    h = maxH / 2;
    y = maxH / 4;
  } else if (h > maxH) {
    h = maxH;
  }
  y = std::min(y, maxH - h);
  y &= ~1;
  h &= ~1;
}

int QKVNCamera::AlignmentStep() const {
  const int t = GetModel(), sub = GetSubModel();
  if (t == 11 || t == 20 || t == 29 || (t == 9 && (sub == 0 || sub == 3))) return 16;
  return 32;
}

// Converts to sensor columns, aligns there and converts back, with magnification in units of
// 1/10000. With magnification 5000, maxW 960 and step 16, x = 101 and w = 205 are 202 and 410
// columns, aligned to 208 and 416, and return as 104 and 208.
void QKVNCamera::ValidateWindow(int& x, int& y, int& w, int& h, int maxW, int maxH, int minSteps) {
  ValidateROI(x, y, w, h, maxW, maxH);
  int64_t m = GetParam(ZR_PARAM_MAGNIFICATION);
  if (m <= 0) m = 10000;  // no magnification known: displayed pixels are sensor columns
  const int64_t e = AlignmentStep();
  const int64_t W = int64_t(maxW) * 10000 / m;
  const int64_t sx = (int64_t(x) * 10000 / m + e / 2) / e * e;
  int64_t width = int64_t(w) * 10000 / m;
  // A width at or beyond W skips the rounding and is only capped below, so full width need not be
  // a multiple of the step.
  if (width < minSteps * e) width = minSteps * e;
  else if (width < W) width = (width + e / 2) / e * e;
  if (width == 0) width = e;
  if (width > W) width = W;
  const int64_t px = sx + width > W ? W - width : sx;
  x = int(m * px / 10000) & ~1;
  w = int(m * width / 10000) & ~1;
}

void QKVNCamera::ValidateMT(int& x, int& y, int& w, int& h, int maxW, int maxH) {
  ValidateWindow(x, y, w, h, maxW, maxH, 8);
}

void QKVNCamera::ValidateAE(int& x, int& y, int& w, int& h, int maxW, int maxH) {
  ValidateWindow(x, y, w, h, maxW, maxH, 1);
}

namespace {
// Rounds to the nearest whole rate: 16666667 ns gives 60. A zero period, or one with the top bit
// set, counts as unknown and yields the fallback.
int RateOf(uint32_t periodNs, int fallback) {
  if (int32_t(periodNs) <= 0) return fallback;
  return int(1e9 / double(periodNs) + 0.5);
}
}  // namespace

int QKVNCamera::GetRate() { return RateOf(GetParam(ZR_PARAM_PERIOD), 100); }

void QKVNCamera::SetRate(int fps) {
  if (fps <= 0) return;
  uint32_t period = uint32_t(1e9 / fps + 0.5);
  // A rate above what the settings allow is brought down to the shortest period they allow,
  // so the camera never receives a period it would refuse.
  uint32_t periodMin = 0;
  // If the minimum cannot be read or is not positive, the requested period is written unchanged.
  // With a minimum of 40000000 ns, a request for 30 fps (33333333 ns) is stored as 40000000, which
  // is 25 fps.
  if (GetParameter(ZR_PARAM_PERIOD_MIN, &periodMin) == ZR_ERROR_NONE && int32_t(periodMin) > 0 &&
      period < periodMin)
    period = periodMin;
  SetParameter(ZR_PARAM_PERIOD, period);
}

int QKVNCamera::FitExposure(int ns) {
  // Between the camera's shortest exposure (discovery record) and the longest the period
  // allows; a maximum the driver cannot tell leaves the upper side to the camera.
  const int minimum = std::max(1, int(m_item.MinExposure));
  const int maximum = int(GetParam(ZR_PARAM_EXPOSURE_MAX));
  if (maximum > 0 && ns > maximum) ns = maximum;
  // When the two limits contradict each other the maximum wins: minimum 100 and maximum 80 turn 90
  // into 80.
  if (ns < minimum) ns = maximum > 0 ? std::min(minimum, maximum) : minimum;
  return ns;
}

int QKVNCamera::ComputeMaxRate() { return RateOf(GetParam(ZR_PARAM_PERIOD_MIN), 10); }

// Returns true when fps was replaced. With a maximum of 60, both 75 and 0 become 60, while 30
// stays and gives false.
bool QKVNCamera::CheckRate(int& fps) {
  const int max = ComputeMaxRate();
  if (fps != 0 && max >= fps) return false;
  fps = max;
  return true;
}

bool QKVNCamera::CheckExposure(int& exposure, int period) {
  // The longest exposure is read with the trial period in place, and the saved period is written
  // back before either return. A period of 0 asks about the current one.
  const uint32_t saved = GetParam(ZR_PARAM_PERIOD);
  SetParameter(ZR_PARAM_PERIOD, period ? uint32_t(period) : saved);
  const int max = int(GetParam(ZR_PARAM_EXPOSURE_MAX));
  SetParameter(ZR_PARAM_PERIOD, saved);
  if (exposure != 0 && max >= exposure) return false;
  exposure = max;
  return true;
}

int QKVNCamera::ComputeMaxRate(int w, int h, int hdRoi, int zoom, int roiMode) {
  int sx = int(GetParam(ZR_PARAM_ROIX)), sy = int(GetParam(ZR_PARAM_ROIY));
  int sw = int(GetParam(ZR_PARAM_ROIWIDTH)), sh = int(GetParam(ZR_PARAM_ROIHEIGHT));
  uint32_t periodMin = 0;
  if (IsHD()) {
    const uint32_t savedHd = GetParam(ZR_PARAM_HD_ROI), savedZoom = GetParam(ZR_PARAM_HD_ZOOM);
    const uint32_t saved114 = GetParam(ZR_PARAM_FREE_ROI);
    if (roiMode) {
      SetParameter(ZR_PARAM_HD_ROI, uint32_t(hdRoi));
      SetParameter(ZR_PARAM_FREE_ROI, uint32_t(roiMode));
      SetParameter(ZR_PARAM_HD_ZOOM, 0);
      int x = 0, y = 0;
      SetROI(x, y, w, h);
      // Must be read before the lines below put the old settings back; afterwards it would no
      // longer describe the trial setup.
      periodMin = GetParam(ZR_PARAM_PERIOD_MIN);
      SetParameter(ZR_PARAM_HD_ZOOM, savedZoom);
      SetParameter(ZR_PARAM_HD_ROI, savedHd);
    } else {
      // The fixed resolution asked about is selected for the reading too, so the rate is
      // that of resolution hdRoi at the magnification, not of the current one.
      SetParameter(ZR_PARAM_HD_ROI, uint32_t(hdRoi));
      SetParameter(ZR_PARAM_FREE_ROI, 0);
      SetParameter(ZR_PARAM_HD_ZOOM, uint32_t(zoom));
      periodMin = GetParam(ZR_PARAM_PERIOD_MIN);
      SetParameter(ZR_PARAM_HD_ZOOM, savedZoom);
      SetParameter(ZR_PARAM_HD_ROI, savedHd);
    }
    SetParameter(ZR_PARAM_FREE_ROI, saved114);
  } else {
    int x = 0, y = 0;
    SetROI(x, y, w, h);
    periodMin = GetParam(ZR_PARAM_PERIOD_MIN);
  }
  // Restores the window last, once the HD settings are back, and uses SetROI again so that size
  // and offsets are written in its order.
  SetROI(sx, sy, sw, sh);
  return RateOf(periodMin, 10);
}

void QKVNCamera::SetOptimalImageZoom(int enable, int displayW, int displayH) {
  const int rw = int(GetParam(ZR_PARAM_ROIWIDTH)), rh = int(GetParam(ZR_PARAM_ROIHEIGHT));
  int s = 100;
  if (enable && rw > 0 && rh > 0) {
    // The smaller ratio makes both sides fit: 1920x1080 on a 1000x700 display gives 52 and 64, so
    // 52 is used. The result is even and stays between 36 and 100.
    s = std::min(displayW * 100 / rw, displayH * 100 / rh);
    if (s > 100) s = 100;
    else if (s < 36) s = 36;
    else s &= ~1;
  }
  SetParameter(ZR_PARAM_RESIZE_PCT, uint32_t(s));
}
