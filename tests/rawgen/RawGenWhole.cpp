// Frames of the older 8-bit camera families as they send them (see RawGenWhole.h).
#include "RawGenWhole.h"

#include <algorithm>
#include <cstring>

#include "Rates.h"

namespace rawgen::whole {

namespace {

// Lays out scene samples as the frame bytes of an older 8-bit camera and fits the recording's
// header to its sensor. Refusal checks a recipe against the model's limits. SourceWindow gives the
// sample grid from which both FrameBytes and PackFrame take their sizes, so a change to it moves
// the buffer size and the packing together. PackFrame then orders the bytes by camera type and,
// for the text types, ends them with the border record. No state is kept between calls.
constexpr uint32_t kBorderBytes = 1024;
// The camera-file option word a generated recording stores (RawGen.cpp's).
constexpr uint32_t kVendorOption = 3;

bool RowsType(uint32_t t) { return t >= 2 && t <= 8; }
bool TextType(uint32_t t) { return t >= 12 && t <= 17; }
bool FixedPhase(uint32_t t) { return RowsType(t) || (t >= 15 && t <= 17); }

// The generator's cell phase p puts the scene's lowest site (blue) at column p & 1, row p >> 1;
// the driver's colour conversion codes name the phase by another order.
constexpr uint32_t kCodeOfPattern[4] = {1, 3, 0, 2};
// The inverse of kCodeOfPattern: pattern 1 has code 3, and entry 3 here is 1. Change the two
// together.
constexpr uint32_t kPatternOfCode[4] = {2, 0, 3, 1};

_SENSOR_CONSTANTS Sensor(const Recipe& r) { return SensorConstants(r.cameraType, 0, r.revision, kVendorOption, 0, 0); }

// Goes byte by byte, low byte first, because fields of the border record start at odd offsets such
// as 231.
void PutU16(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* at, uint32_t v) {
  PutU16(at, v);
  PutU16(at + 2, v >> 16);
}

// The border record a text-protocol camera sends with a frame, in host byte order.
void PutBorder(const Recipe& r, uint8_t* b) {
  std::memcpy(b, "KVN_BD1", 8);
  b[8] = r.colour ? 1 : 2;
  b[10] = 1;
  b[13] = 1;
  b[230] = static_cast<uint8_t>((kCodeOfPattern[r.bayerPattern & 3] + 1) % 4);  // read as (byte + 3) mod 4
  PutU32(b + 231, r.serial);
  PutU16(b + 235, r.width);
  PutU16(b + 237, r.height);
  // Sixteen bytes are one row of three 4-byte entries plus one entry, so these writes hit the
  // diagonal at 244, 260 and 276; the rest keeps PackFrame's zeros.
  for (uint32_t i = 0; i < 3; ++i) PutU32(b + 244 + 16 * i, 0x10000);  // unit colour matrix
  b[288] = 1;                                                          // raw 8-bit samples
  PutU16(b + 289, r.width);
  PutU16(b + 291, r.height);
  for (uint32_t i = 0; i < 256; ++i) PutU16(b + 303 + 2 * i, i * 257);  // identity tone table
  std::memcpy(b + 1020, "EoBD", 4);
}

}  // namespace

bool Handles(const Recipe& recipe) { return RowsType(recipe.cameraType) || TextType(recipe.cameraType); }

uint32_t ModelBayerPattern(uint32_t cameraType) {
  if (cameraType >= 15 && cameraType <= 17) return kPatternOfCode[0];
  const bool fixed = RowsType(cameraType) || cameraType == 10;
  return fixed ? kPatternOfCode[SensorConstants(cameraType, 0, 0, kVendorOption, 0, 0).Cfa & 3] : 0;
}

// An empty string accepts the recipe; otherwise the text names the first rule it breaks.
std::string Refusal(const Recipe& r) {
  const uint32_t t = r.cameraType;
  const std::string name = "type " + std::to_string(t);
  if (r.newDesign) return name + " has no new design";
  if (r.depth != 8) return name + " sends 8-bit samples";
  const _SENSOR_CONSTANTS k = Sensor(r);
  if (r.width > k.Width || r.height > k.Height) return name + ": the image is larger than the sensor";
  uint32_t minW = 0, minH = 0, stepW = 0, stepH = 0;
  ROIParameters(t, &minW, &minH, &stepW, &stepH);
  if (r.width < minW || r.height < minH || r.width % stepW || r.height % stepH)
    return name + " sends images of " + std::to_string(stepW) + " x " + std::to_string(stepH) + " steps, at least " +
           std::to_string(minW) + " x " + std::to_string(minH);
  if (r.colour && FixedPhase(t) && r.bayerPattern != ModelBayerPattern(t))
    return name + ": its sensor has Bayer pattern " + std::to_string(ModelBayerPattern(t));
  return std::string();
}

// Only the width grows to the sensor's; a cropped height stays as the recipe has it.
Window SourceWindow(const Recipe& r) {
  Window w{r.width, r.height, 0, 0, false, 0};
  if (RowsType(r.cameraType)) w.width = Sensor(r).Width;
  return w;
}

uint32_t FrameBytes(const Recipe& r) {
  const Window w = whole::SourceWindow(r);
  return w.width * w.height + (TextType(r.cameraType) ? kBorderBytes : 0);
}

std::vector<uint8_t> PackFrame(const Recipe& r, const std::vector<uint16_t>& samples) {
  const Window win = whole::SourceWindow(r);
  const uint32_t W = win.width, H = win.height, t = r.cameraType;
  std::vector<uint8_t> out(whole::FrameBytes(r), 0);
  auto at = [&](uint32_t x, uint32_t y) { return static_cast<uint8_t>(samples[size_t(y) * W + x]); };
  for (uint32_t y = 0; y < H; ++y) {
    uint8_t* row = &out[size_t(y) * W];
    // Both rows of the pair are written from here, 2 * W bytes, and the extra ++y skips the
    // second. With an odd height, as 5, the last row has no partner and is copied plainly.
    if (t == 2 && (y & 1) == 0 && y + 1 < H) {
      // A row pair, its two rows byte by byte.
      for (uint32_t x = 0; x < W; ++x) {
        row[2 * x] = at(x, y);
        row[2 * x + 1] = at(x, y + 1);
      }
      ++y;
    } else if (t == 3) {
      // With four rows the stored order is 3, 0, 1, 2.
      const uint32_t from = y == 0 ? H - 1 : y - 1;
      for (uint32_t x = 0; x < W; ++x) row[x] = at(x, from);
    } else if (t == 4) {
      const uint32_t half = W / 2;
      // For W = 32, block 0 holds samples 0-7 and 16-23, block 1 holds 8-15 and 24-31.
      for (uint32_t b = 0; b < W / 16; ++b)
        for (uint32_t i = 0; i < 8; ++i) {
          row[16 * b + i] = at(8 * b + i, y);
          row[16 * b + 8 + i] = at(half + 8 * b + i, y);
        }
    } else {
      for (uint32_t x = 0; x < W; ++x) row[x] = at(x, y);
    }
  }
  if (TextType(t)) PutBorder(r, &out[size_t(W) * H]);
  return out;
}

void EditHeader(const Recipe& r, _RAW_FILE_HEADER& header) {
  const _SENSOR_CONSTANTS k = Sensor(r);
  _CAMERA_FILE& cf = header.CameraFile;
  cf.SensorWidth = k.Width;
  cf.SensorHeight = k.Height;
  cf.SensorPixels = k.Width * k.Height;
  cf.ExtraRows = k.ExtraRows;
  cf.RowClocks = k.RowClocks;
  if (r.cameraType <= 5) header.EnumItem.Gigabit = 1;
  _CAMERA_SETTINGS& s = cf.Settings;
  const uint32_t readOut = ComputeReadOutSteps(r.height + k.ExtraRows, k.RowClocks, k.Divider);
  // A period that is already longer stays. With 5000 exposure steps and a read-out of 2000, it
  // becomes at least 8000.
  s.PeriodSteps = std::max(s.PeriodSteps, s.ExposureSteps + readOut + 1000);
}

}  // namespace rawgen::whole
