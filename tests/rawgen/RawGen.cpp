// RAW recording generator for tests (see RawGen.h). Everything goes through the driver's
// writers in rawfile.h, so a recording that reads back equal proves writer and reader.
#include "RawGen.h"
#include "RawGenWhole.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Geometry.h"
#include "Rates.h"

namespace rawgen {

namespace {

uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why + (RawFileLastError()[0] ? std::string(": ") + RawFileLastError() : "");
  return false;
}

}  // namespace

namespace {

// The firmware-information block a generated recording stores.
uint8_t FwInfoByte(uint32_t i) { return static_cast<uint8_t>(i * 3); }
// The camera-file option word (vendor record word 7) a generated recording stores.
constexpr uint32_t kVendorOption = 3;

bool KbType(uint32_t t) { return t == 10 || t == 19 || t == 28; }
bool KeType(uint32_t t) { return t == 22 || t == 23; }
bool KfType(uint32_t t) { return t == 24 || t == 25 || t == 32; }
bool KhType(uint32_t t) { return t == 26 || t == 30; }
// Dark (black reference) columns an old-design Ke or Kf camera sends ahead of every row.
constexpr uint32_t kOldKeKfDarkCols = 32;
// Rows of black reference a Kh camera reads ahead of the image.
constexpr uint32_t kKhDarkRows = 8;
// Type 10 of the older design sends 8-bit rows across the whole sensor width with 40 dark
// columns: 34 ahead of the row, 6 after it.
constexpr uint32_t kOldKbDarkColsAhead = 34, kOldKbDarkColsAfter = 6;
bool OldKb(const Recipe& r) { return r.cameraType == 10 && !r.newDesign; }
// Types whose recordings hold the image alone (Ka and Pc classes, sub-model 0).
bool ImageAloneType(uint32_t t) { return t == 9 || t == 11 || t == 18 || t == 20 || t == 27 || t == 29; }

// The camera's super-1024 line mode: firmware word 18 bit 20 of the stored block.
bool Super1024() {
  const uint32_t word18 = uint32_t(FwInfoByte(72)) | uint32_t(FwInfoByte(73)) << 8 |
                          uint32_t(FwInfoByte(74)) << 16 | uint32_t(FwInfoByte(75)) << 24;
  return (word18 >> 20) & 1u;
}

// Type 1 sends whole sensor rows.
bool Type1(const Recipe& r) { return r.cameraType == 1 && !r.newDesign; }
_SENSOR_CONSTANTS Type1Sensor(const Recipe& r) {
  return SensorConstants(1, 0, r.revision, kVendorOption, Super1024() ? 1 : 0, 0);
}
_SENSOR_CONSTANTS OldKbSensor(const Recipe& r) {
  return SensorConstants(10, 0, r.revision, kVendorOption, Super1024() ? 1 : 0, 0);
}
// Type 19 of the old design with an option word of 2 or more (the generator's) sends whole
// sensor rows.
bool OldWide19(const Recipe& r) { return r.cameraType == 19 && !r.newDesign && kVendorOption >= 2; }
_SENSOR_CONSTANTS OldWide19Sensor() { return SensorConstants(19, 0, 0, kVendorOption, Super1024() ? 1 : 0, 0); }
// Revisions 0 and 1 send one row ahead of the image.
bool LeadingRow(const Recipe& r) { return r.revision <= 1; }

// One group of 40 10-bit samples in 50 bytes (out zeroed), as type 1 sends it.
// Revisions 0-1: 25 little-endian words; words 6j to 6j + 5 are a 96-bit stream of samples
// 10j to 10j + 8 (10 bits each) and the low 6 bits of sample 10j + 9, whose high 4 bits are
// nibble j of word 24.
void PackZRaGroup(const uint16_t* px, uint8_t* out) {
  auto set = [out](uint32_t byte, uint32_t bit) { out[byte + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8)); };
  for (uint32_t j = 0; j < 4; ++j) {
    for (uint32_t p = 0; p < 10; ++p) {
      const uint32_t v = px[10 * j + p] & 0x3FF;
      for (uint32_t b = 0; b < (p < 9 ? 10u : 6u); ++b)
        if ((v >> b) & 1) set(12 * j, 10 * p + b);
    }
    const uint32_t high = (px[10 * j + 9] & 0x3FF) >> 6;
    for (uint32_t b = 0; b < 4; ++b)
      if ((high >> b) & 1) set(48, 4 * j + b);
  }
}
// Revision 2 and later: four 12-byte blocks and two trailing bytes. In block j the even
// bytes 0-8 are a 40-bit stream of samples 10j, +2, +4, +6, the odd bytes 1-9 one of samples
// +1, +3, +5, +7; bytes 10 and 11 are the low bytes of samples +8 and +9, whose high 2 bits
// are bits 0-1 and 2-3 of nibble j of bytes 48-49.
void PackZRaCGroup(const uint16_t* px, uint8_t* out) {
  for (uint32_t j = 0; j < 4; ++j) {
    uint8_t* b = out + 12 * j;
    for (uint32_t q = 0; q < 4; ++q)
      for (uint32_t odd = 0; odd < 2; ++odd) {
        const uint32_t v = px[10 * j + 2 * q + odd] & 0x3FF;
        for (uint32_t k = 0; k < 10; ++k) {
          const uint32_t bit = 10 * q + k;
          if ((v >> k) & 1) b[2 * (bit / 8) + odd] |= static_cast<uint8_t>(1u << (bit % 8));
        }
      }
    const uint32_t v8 = px[10 * j + 8] & 0x3FF, v9 = px[10 * j + 9] & 0x3FF;
    b[10] = static_cast<uint8_t>(v8);
    b[11] = static_cast<uint8_t>(v9);
    const uint32_t nibble = (v8 >> 8) | ((v9 >> 8) << 2);
    out[48 + j / 2] |= static_cast<uint8_t>(nibble << (4 * (j & 1)));
  }
}

// Type 21 of the old design reads its sensor out from the centre row outwards: for each band
// of two rows above and two below the centre (nearest first), steps of four groups of 8
// samples, 12 bits each in a little-endian stream of 12 bytes: upper-left, upper-right,
// lower-left, lower-right, the left groups from the left edge and the right ones from the
// right edge towards the centre, four columns each. A group goes column by column, two
// samples a column: above the centre the row nearer it first, below it the farther row
// first. A right-hand group runs through its four columns left to right as well, the order
// the host reads them in (nothing else fixes it).
bool OldKd(const Recipe& r) { return r.cameraType == 21 && !r.newDesign; }
void PackCentreOut(const std::vector<uint16_t>& px, uint32_t W, uint32_t H, std::vector<uint8_t>& out) {
  uint8_t* o = out.data();
  const uint8_t* const end = out.data() + out.size();
  auto group = [&](uint32_t column, uint32_t firstRow, uint32_t secondRow) {
    if (end - o < 12) return;
    uint64_t bits = 0;  // 8 samples of 12 bits: 96 bits, in two halves
    for (uint32_t i = 0; i < 8; ++i) {
      const uint32_t y = (i & 1) ? secondRow : firstRow;
      const uint64_t v = px[size_t(y) * W + column + i / 2] & 0xFFF;
      bits |= v << (12 * (i % 4));
      if (i % 4 == 3) {
        for (uint32_t b = 0; b < 6; ++b) *o++ = static_cast<uint8_t>(bits >> (8 * b));
        bits = 0;
      }
    }
  };
  const uint32_t centre = H / 2;
  for (uint32_t b = 0; b < H / 4; ++b) {
    const uint32_t upNear = centre - 1 - 2 * b, upFar = centre - 2 - 2 * b;
    const uint32_t lowNear = centre + 2 * b, lowFar = centre + 1 + 2 * b;
    for (uint32_t s = 0; s < W / 8; ++s) {
      const uint32_t left = 4 * s, right = W - 4 - 4 * s;
      group(left, upNear, upFar);
      group(right, upNear, upFar);
      group(left, lowFar, lowNear);
      group(right, lowFar, lowNear);
    }
  }
}

}  // namespace

std::string Refusal(const Recipe& r) {
  const uint32_t t = r.cameraType;
  if (r.depth != 8 && r.depth != 10 && r.depth != 12) return "depth must be 8, 10 or 12";
  if (r.width == 0 || r.height == 0) return "empty image";
  if (r.roiX && !OldKb(r)) return "only type 10 of the old design is generated at a region's column";
  if (OldWide19(r)) {
    const _SENSOR_CONSTANTS k = OldWide19Sensor();
    if (r.width > k.Width || r.height > k.Height) return "type 19: the image is larger than the sensor";
  }
  if (RawIsCompressed(t, r.newDesign)) {
    // Compressed frame records of 10-bit samples, for 8- or 10-bit output.
    if (r.depth > 10) return "type " + std::to_string(t) + " of the old design sends 10-bit samples";
    return std::string();
  }
  if (whole::Handles(r)) return whole::Refusal(r);
  if (t == 1) {
    if (r.newDesign) return "type 1 has no new design";
    if (r.depth != 10) return "type 1 sends 10-bit samples";
    const _SENSOR_CONSTANTS k = Type1Sensor(r);
    if (r.width > k.Width || r.height > k.Height) return "type 1: the image is larger than the sensor";
    return std::string();
  }
  if (!r.newDesign && (t == 9 || t == 11)) {
    if (r.depth != 10) return "type " + std::to_string(t) + " of the old design sends 10-bit samples";
    return std::string();
  }
  if (OldKb(r)) {
    if (r.depth != 8) return "type 10 of the old design sends 8-bit samples";
    const _SENSOR_CONSTANTS k = OldKbSensor(r);
    if (uint64_t(r.roiX) + r.width > k.Width || r.height > k.Height)
      return "type 10: the image is larger than the sensor";
    return std::string();
  }
  if (!r.newDesign && (t == 22 || t == 24)) {
    if (r.depth != 10) return "type " + std::to_string(t) + " of the old design sends 10-bit samples";
    return std::string();
  }
  if (!r.newDesign && t == 21) {
    if (r.depth != 12) return "type 21 of the old design sends 12-bit samples";
    uint32_t minW = 0, minH = 0, stepW = 0, stepH = 0;
    ROIParameters(21, &minW, &minH, &stepW, &stepH);
    if (r.width < minW || r.height < minH || r.width % stepW || r.height % stepH)
      return "type 21 sends images of " + std::to_string(stepW) + " x " + std::to_string(stepH) + " steps, at least " +
             std::to_string(minW) + " x " + std::to_string(minH);
    const Window win = SourceWindow(r);
    const _SENSOR_CONSTANTS k = SensorConstants(21, 0, r.revision, kVendorOption, 0, 0);
    if (win.width > k.Width || win.height > k.Height) return "type 21: the image is larger than the sensor";
    return std::string();
  }
  if (!r.newDesign)
    return "type " + std::to_string(t) + " of the old design: its frames are not generated";
  if (t == 21) {
    if (r.depth == 10) return "type 21 sends 8-bit samples or 12-bit pairs";
    uint32_t rw = 0, rh = 0;
    KdResizedToRealSize(1, 0, r.width, r.height, rw, rh);
    if (rw < r.width || rh != r.height) return "type 21 sends a scaled real window for this size";
    return std::string();
  }
  if (t == 31 || KhType(t)) return std::string();
  if (ImageAloneType(t) || KbType(t) || KeType(t) || KfType(t)) return std::string();
  return "type " + std::to_string(t) + ": its frames are not generated";
}

Window SourceWindow(const Recipe& recipe) {
  if (whole::Handles(recipe)) return whole::SourceWindow(recipe);
  Window w{recipe.width, recipe.height, 0, 0, false, 0};
  const uint32_t t = recipe.cameraType;
  if (Type1(recipe)) {
    w.width = Type1Sensor(recipe).Width;
    w.y = LeadingRow(recipe) ? 1 : 0;
    return w;
  }
  if (OldKb(recipe)) {
    // Whole sensor rows between their dark columns, the image from sensor column RoiX; no
    // dark rows.
    w.darkCols = kOldKbDarkColsAhead;
    w.darkColsAfter = kOldKbDarkColsAfter;
    w.width = w.darkCols + OldKbSensor(recipe).Width + w.darkColsAfter;
    w.x = w.darkCols + recipe.roiX;
    return w;
  }
  if (OldWide19(recipe)) {
    // Whole sensor rows, the image from their first column; no dark columns or rows (the
    // host has none in its settings for this camera).
    w.width = OldWide19Sensor().Width;
    return w;
  }
  if (KbType(t) && recipe.newDesign) {
    // The dark columns the camera reads before every row (its super-1024 mode: firmware
    // word 18 bit 20; the sensor is 1016 wide with a non-zero option word).
    const bool super1024 = Super1024();
    const uint32_t sensorWidth = kVendorOption ? 1016 : 1024;
    w.darkCols = super1024 ? 32 : recipe.width == sensorWidth ? 40 : 64;
    w.width = recipe.width + w.darkCols;
    w.x = w.darkCols;
    return w;
  }
  if (t == 21) {
    uint32_t rw = 0, rh = 0;
    KdResizedToRealSize(recipe.newDesign, 0, recipe.width, recipe.height, rw, rh);
    if (rw < recipe.width || rh != recipe.height) return w;  // refused
    w.width = rw;
    w.x = (rw - recipe.width) / 2;
    return w;
  }
  if (t == 31 && recipe.newDesign) {
    UeResizedToRealSize(recipe.width, recipe.height, w.width, w.height);
    w.scaled = true;
    return w;
  }
  if (KhType(t) && recipe.newDesign) {
    KhResizedToRealSize(recipe.width, recipe.height, w.width, w.height);
    w.darkRows = kKhDarkRows;
    w.height += w.darkRows;
    w.scaled = true;
    return w;
  }
  const bool ke = KeType(t), kf = KfType(t);
  if (!(ke || kf)) return w;
  uint32_t pw = 0, ph = 0, dx = 0, dy = 0;
  uint16_t ox = 0, oy = 0;
  if (ke) KeIndexToResizedSize(recipe.hdRoi, pw, ph);
  else KfIndexToResizedSize(recipe.hdRoi, pw, ph);
  w.freeRoi = recipe.width != pw || recipe.height != ph;
  if (w.freeRoi) {
    if (ke) KeResizedToResizedDelta(recipe.hdRoi, recipe.width, recipe.height, dx, dy, ox, oy);
    else KfResizedToResizedDelta(recipe.hdRoi, recipe.width, recipe.height, dx, dy, ox, oy);
  } else {
    if (ke) KeIndexToResizedDelta(recipe.hdRoi, 0, dx, dy, ox, oy);
    else KfIndexToResizedDelta(recipe.hdRoi, 0, dx, dy, ox, oy);
  }
  // The older design corrects no dark columns in the camera: its black reference columns come
  // ahead of every row of the window. Its P models (23, 25) send the image itself behind
  // them, as their memory holds it.
  const uint32_t dark = recipe.newDesign ? 0 : kOldKeKfDarkCols;
  if (RawIsCompressed(t, recipe.newDesign)) return {dark + recipe.width, recipe.height, dark, 0, w.freeRoi, dark};
  return {dark + recipe.width + dx, recipe.height + dy, dark + ox, oy, w.freeRoi, dark};
}

namespace {

// The old-design P cameras (types 18-20, 23 and 25, whose recordings hold compressed frame
// records) send 10-bit samples whatever the output depth, as a little-endian stream in blocks
// of 1280 bytes whose first 1240 (type 19) or 1260 bytes carry it; a frame takes whole blocks,
// as in the camera's memory. The settings they store name no compression (ratio 100), the
// only ratio but on type 18's smaller models.
bool PBlocked(const Recipe& r) { return RawIsCompressed(r.cameraType, r.newDesign); }
constexpr uint32_t kPBlock = 1280;
uint32_t PPayload(const Recipe& r) { return r.cameraType == 19 ? 1240 : 1260; }

}  // namespace

Recipe SampleRecipe(const Recipe& recipe) {
  Recipe r = recipe;
  if (PBlocked(r)) r.depth = 10;
  return r;
}

uint32_t FrameBytes(const Recipe& recipe) {
  if (whole::Handles(recipe)) return whole::FrameBytes(recipe);
  const Window win = SourceWindow(recipe);
  const uint64_t pixels = uint64_t(win.width) * win.height;
  if (PBlocked(recipe)) {
    const uint64_t stream = (pixels * 10 + 7) / 8;
    return static_cast<uint32_t>((stream + PPayload(recipe) - 1) / PPayload(recipe) * kPBlock);
  }
  if (Type1(recipe)) return static_cast<uint32_t>(pixels / 40 * 50);
  if (recipe.depth == 10) return static_cast<uint32_t>((pixels * 5 + 3) / 4);
  return static_cast<uint32_t>(recipe.depth > 8 ? (pixels * 3 + 1) / 2 : pixels);
}

namespace {

// Cameras that send a scaled real window (types 26, 30 and 31).
bool ScaledType(const Recipe& r) { return r.newDesign && (r.cameraType == 31 || KhType(r.cameraType)); }

// Level above the ramp of the colour-filter site at column x, row y. A scaled window is the
// mosaic of three colour planes, its two green sites alike (the host interpolates the colours
// before it scales, so the planes are what reads back); the green sites are (0, 1) and (1, 0)
// of the cell for patterns 1 and 2, (0, 0) and (1, 1) for patterns 0 and 3. Other windows
// give each of the four sites of the cell its own level.
uint64_t SiteLevel(const Recipe& r, int64_t x, int64_t y) {
  if (!ScaledType(r)) return uint64_t((((y + (r.bayerPattern >> 1)) & 1) * 2 + ((x + r.bayerPattern) & 1)) * 50);
  const bool oddRow = y & 1, oddColumn = x & 1;
  const bool green = (r.bayerPattern == 1 || r.bayerPattern == 2) ? oddRow != oddColumn : oddRow == oddColumn;
  return green ? 75 : oddRow ? 150 : 0;
}

}  // namespace

uint16_t SceneSample(const Recipe& recipe, uint32_t k, int64_t x, int64_t y) {
  const uint32_t mask = (1u << recipe.depth) - 1;
  uint64_t v = uint64_t(x * 7 + y * 13) + k * 29 + recipe.seed * 101;
  if (recipe.depth == 8) v = (v & 0xFFF) >> 4;
  if (recipe.colour) v += SiteLevel(recipe, x, y);
  return static_cast<uint16_t>(v & mask);
}

uint16_t SceneSampleAt(const Recipe& recipe, uint32_t k, double x, double y) {
  const double base = x * 7 + y * 13 + double(k) * 29 + double(recipe.seed) * 101;
  uint64_t v = uint64_t(std::floor(base < 0 ? 0 : base));
  if (recipe.depth == 8) v = (v & 0xFFF) >> 4;
  return static_cast<uint16_t>(v & ((1u << recipe.depth) - 1));
}

uint16_t DarkLevel(const Recipe& recipe) { return static_cast<uint16_t>(1u << (recipe.depth - 4)); }

namespace {

// Real pixel (c, r) of a scaled window below its dark rows: the scene at the centre of that
// pixel in image coordinates, (1.5 c + 0.25, 1.5 r + 0.25); on a colour sensor the plane of
// the pixel's own filter site.
uint16_t ScaledSample(const Recipe& recipe, uint32_t k, uint32_t c, uint32_t r) {
  uint64_t v = SceneSampleAt(recipe, k, 1.5 * c + 0.25, 1.5 * r + 0.25);
  if (recipe.colour) v += SiteLevel(recipe, c, r);
  return static_cast<uint16_t>(v & ((1u << recipe.depth) - 1));
}

}  // namespace

std::vector<uint16_t> FrameSamples(const Recipe& recipe, uint32_t k) {
  const Window win = SourceWindow(recipe);
  std::vector<uint16_t> s(size_t(win.width) * win.height);
  for (uint32_t y = 0; y < win.height; ++y)
    for (uint32_t x = 0; x < win.width; ++x)
      s[size_t(y) * win.width + x] =
          y < win.darkRows ? DarkLevel(recipe)
          : win.scaled     ? ScaledSample(recipe, k, x, y - win.darkRows)
          : x < win.darkCols || x + win.darkColsAfter >= win.width
              ? DarkLevel(recipe)
              : SceneSample(recipe, k, int64_t(x) - win.x, int64_t(y) - win.y);
  return s;
}

std::vector<uint16_t> ImageSamples(const Recipe& recipe, uint32_t k) {
  std::vector<uint16_t> s(size_t(recipe.width) * recipe.height);
  for (uint32_t y = 0; y < recipe.height; ++y)
    for (uint32_t x = 0; x < recipe.width; ++x) s[size_t(y) * recipe.width + x] = SceneSample(recipe, k, x, y);
  return s;
}

std::vector<uint8_t> PackFrame(const Recipe& recipe, const std::vector<uint16_t>& samples) {
  if (whole::Handles(recipe)) return whole::PackFrame(recipe, samples);
  std::vector<uint8_t> out(FrameBytes(recipe), 0);
  if (Type1(recipe)) {
    for (size_t g = 0; g + 40 <= samples.size() && 50 * g / 40 + 50 <= out.size(); g += 40)
      (LeadingRow(recipe) ? PackZRaGroup : PackZRaCGroup)(&samples[g], &out[g / 40 * 50]);
    return out;
  }
  if (OldKd(recipe)) {
    const Window win = SourceWindow(recipe);
    PackCentreOut(samples, win.width, win.height, out);
    return out;
  }
  if (recipe.depth <= 8) {
    for (size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<uint8_t>(samples[i]);
    return out;
  }
  if (recipe.depth == 10) {
    // Four 10-bit samples in five bytes, least significant bits first.
    for (size_t i = 0; i < samples.size(); ++i) {
      const uint64_t bit = uint64_t(i) * 10;
      const uint32_t v = samples[i] & 0x3FF;
      for (uint32_t b = 0; b < 10; ++b)
        if ((v >> b) & 1) out[(bit + b) / 8] |= static_cast<uint8_t>(1u << ((bit + b) % 8));
    }
    return out;
  }
  // Two 12-bit samples in three bytes, least significant bits first.
  for (size_t i = 0, o = 0; i < samples.size(); i += 2, o += 3) {
    const uint16_t a = samples[i] & 0xFFF;
    const uint16_t b = i + 1 < samples.size() ? samples[i + 1] & 0xFFF : 0;
    out[o] = static_cast<uint8_t>(a);
    out[o + 1] = static_cast<uint8_t>((a >> 8) | ((b & 0xF) << 4));
    if (o + 2 < out.size()) out[o + 2] = static_cast<uint8_t>(b >> 4);
  }
  return out;
}

std::vector<uint8_t> CompressedFrame(const Recipe& recipe, uint32_t k) {
  const Recipe ten = SampleRecipe(recipe);
  const std::vector<uint16_t> samples = FrameSamples(ten, k);
  // The stream: four samples in five bytes, least significant bits first.
  std::vector<uint8_t> stream((samples.size() * 10 + 7) / 8 + 5, 0);
  for (size_t i = 0; i < samples.size(); i += 4) {
    uint64_t group = 0;
    for (size_t j = 0; j < 4 && i + j < samples.size(); ++j) group |= uint64_t(samples[i + j] & 0x3FF) << (10 * j);
    for (size_t b = 0; b < 5; ++b) stream[i / 4 * 5 + b] = static_cast<uint8_t>(group >> (8 * b));
  }
  stream.resize((samples.size() * 10 + 7) / 8);
  std::vector<uint8_t> out(FrameBytes(recipe), 0);
  const uint32_t payload = PPayload(recipe);
  for (size_t at = 0, block = 0; at < stream.size(); at += payload, ++block)
    std::memcpy(&out[block * kPBlock], &stream[at], std::min<size_t>(payload, stream.size() - at));
  return out;
}

bool Write(const Recipe& recipe, Recording* out, std::string* error) {
  if (const std::string why = Refusal(recipe); !why.empty()) {
    if (error) *error = why;
    return false;
  }
  Recording rec;
  rec.folder = recipe.folder;
  rec.basePath = recipe.folder + "/" + recipe.baseName;
  rec.compressed = RawIsCompressed(recipe.cameraType, recipe.newDesign);
  rec.split = recipe.framesPerSegment != 0 && recipe.framesPerSegment < recipe.frameCount;
  rec.window = SourceWindow(recipe);
  rec.frameBytes = FrameBytes(recipe);
  if (!MakeFolders(recipe.folder)) return Fail(error, "cannot create " + recipe.folder);

  for (uint32_t k = 0; k < recipe.frameCount; ++k)
    rec.frames.push_back(rec.compressed ? CompressedFrame(recipe, k)
                                        : PackFrame(recipe, FrameSamples(recipe, k)));
  uint32_t largest = 0;
  for (const auto& f : rec.frames) largest = std::max<uint32_t>(largest, f.size());
  rec.slotSize = rec.compressed ? RawCompressedSlotSize(largest)
                                : (rec.frameBytes + kRawSlotUnit - 1) / kRawSlotUnit * kRawSlotUnit;

  // The records the camera object would store.
  _ZR_ENUMITEM item{};
  item.Size = sizeof item;
  item.CameraID = 0x5001;
  item.CameraType = recipe.cameraType;
  item.SensorType = recipe.colour ? 1 : 0;
  item.SerialNumber = recipe.serial;
  item.FwVersion = 7;
  item.CfwVersion = 130;
  item.Cfw2Version = 121;
  item.LinkType = ZR_LINK_ETHERNET;
  item.NewDesign = recipe.newDesign;
  item.BayerPattern = recipe.bayerPattern;
  item.Revision = recipe.revision;
  std::snprintf(item.Name, sizeof item.Name, "Camera %u", recipe.serial);

  _CAMERA_FILE cf{};
  _CAMERA_SETTINGS& s = cf.Settings;
  s.Size = ZR_SETTINGS_SIZE;
  s.RoiWidth = s.MaxWidth = recipe.width;
  s.RoiX = recipe.roiX;
  s.RoiHeight = s.MaxHeight = recipe.height;
  s.RoiPixels = recipe.width * recipe.height;
  // The output a camera stores: grey samples for a monochrome sensor, colour for a Bayer one
  // (B G R at 24 bits, 30-bit colour for deeper samples).
  s.PixDepth = !recipe.colour ? recipe.depth : recipe.depth > 8 ? 3 * recipe.depth : 24;
  s.ImgFormat = !recipe.colour ? (recipe.depth > 8 ? 1 : 0) : recipe.depth > 8 ? 7 : 2;
  s.Frames = recipe.frameCount;
  s.PreTrig = recipe.preTrigger;
  s.Gain = 2;
  s.HdmiMode = 1;
  s.FirstFrameIdx = 3;
  s.GaussFlt = 1;
  s.ResizePct = 100;
  // The neutral tone and colour words a camera stores with its settings (unit colour matrix,
  // both gammas 1.0, brightness 25, contrast 10, hue 180, saturation 10). Zero words would be
  // a recording made at saturation 0, which the driver rightly reads back grey, at hue 0
  // (colours turned half-way round), brightness 0 and contrast 0.
  s.Wb11 = s.Wb22 = s.Wb33 = 0x10000;
  s.GammaWord = 0x000A000A;
  s.KneeWord = 0x00400200;
  s.Brightness = 25;
  s.Contrast = 10;
  s.Hue = 180;
  s.Saturation = 10;
  s.CmpRatio = 100;
  s.HdRoi = recipe.hdRoi;
  s.FreeRoi = rec.window.freeRoi ? 1 : 0;
  // A camera that sends a scaled window leaves its dark columns out of the image.
  s.NoiseDkCol = rec.window.scaled ? 1 : 0;
  s.Signature = ZR_SETTINGS_SIGNATURE;
  cf.SensorWidth = recipe.width;
  cf.SensorHeight = recipe.height;
  if (OldKb(recipe) || OldWide19(recipe)) {
    // Its frames hold whole sensor rows: the recording names the sensor.
    const _SENSOR_CONSTANTS k = OldKb(recipe) ? OldKbSensor(recipe) : OldWide19Sensor();
    cf.SensorWidth = k.Width;
    cf.SensorHeight = k.Height;
  }
  cf.SensorPixels = cf.SensorWidth * cf.SensorHeight;
  cf.VendorCount = 4;
  cf.SensorClock = 90000000;
  cf.ExtraRows = 2;
  cf.RowClocks = 300;
  cf.MinExposureNs = 1500;
  cf.VendorOption = kVendorOption;
  uint8_t regs[kRawSensorRegsSize], fw[kRawFwInfoSize];
  for (uint32_t i = 0; i < sizeof regs; ++i) regs[i] = static_cast<uint8_t>(i ^ 0x5A);
  for (uint32_t i = 0; i < sizeof fw; ++i) fw[i] = FwInfoByte(i);
  constexpr uint32_t kExposureSteps = 1000;
  uint32_t periodSteps = 2000;
  if (OldKd(recipe)) {
    // The Kd sensor's row time (register word 4), and a period that leaves its read-out free
    // of the exposure: the frames hold no shutter line, which the host would otherwise look
    // for and repair in the two rows that the timing puts it on.
    constexpr uint32_t kKdRowTime = 380;
    for (uint32_t b = 0; b < 4; ++b) regs[16 + b] = static_cast<uint8_t>(kKdRowTime >> (8 * b));
    const _SENSOR_CONSTANTS k = SensorConstants(21, 0, recipe.revision, kVendorOption, 0, 0);
    const uint32_t rowClocks = std::max(kKdRowTime + rec.window.width / 8 - 188, 28u);
    const uint32_t readOut =
        ComputeReadOutSteps(rec.window.height / 4 + std::max<uint32_t>(k.ExtraRows, cf.ExtraRows), rowClocks,
                            std::max<uint32_t>(k.Divider, 1));
    periodSteps = std::max(periodSteps, kExposureSteps + readOut + 1000);
  }

  BuildRawFileHeader(rec.header, item, cf, kExposureSteps, periodSteps, 0, regs, fw);
  std::memcpy(rec.header.Version, recipe.version, sizeof rec.header.Version);
  if (whole::Handles(recipe)) whole::EditHeader(recipe, rec.header);
  if (recipe.editHeader) recipe.editHeader(rec.header);

  CRawImageWriter writer;
  if (!writer.Create(rec.basePath.c_str(), rec.header, rec.slotSize, recipe.frameCount,
                     recipe.framesPerSegment))
    return Fail(error, "image file");
  uint64_t at = rec.header.DataOffset;
  for (uint32_t k = 0; k < recipe.frameCount; ++k) {
    if (rec.split && k > 0 && k % recipe.framesPerSegment == 0) at = 0;
    const auto& f = rec.frames[k];
    const bool ok = rec.compressed ? writer.WriteCompressedFrame(f.data(), f.size())
                                   : writer.WriteFrame(f.data(), f.size());
    if (!ok) return Fail(error, "frame " + std::to_string(k));
    rec.frameOffsets.push_back(rec.compressed ? at + 4 : at);
    at += rec.compressed ? RawCompressedSlotSize(f.size()) : rec.slotSize;
  }
  if (!writer.Close()) return Fail(error, "image file close");

  char name[1100];
  FormatRawImageFileName(name, sizeof name, recipe.baseName.c_str(), rec.split, 0);
  rec.imageFileName = name;

  if (!InitRawXMLFile(rec.basePath.c_str(), kRawHeaderSize, rec.slotSize, recipe.frameCount,
                      recipe.framesPerSegment ? recipe.framesPerSegment : recipe.frameCount,
                      recipe.depth, recipe.preTrigger))
    return Fail(error, "rawfile.xml");
  if (recipe.writeLut) {
    rec.lut.resize(4096);
    for (uint32_t i = 0; i < rec.lut.size(); ++i) rec.lut[i] = static_cast<uint16_t>((i * 16 + recipe.seed) & 0xFFFF);
    if (!InitRawLUTXMLFile(rec.basePath.c_str(), rec.lut.data(), static_cast<int>(rec.lut.size())))
      return Fail(error, "rawlut.xml");
  }
  if (!InitRawStatsXMLFile(rec.basePath.c_str(), 100, 2000, 1500, 400, 123456, 0))
    return Fail(error, "rawstats.xml");

  if (recipe.writeCal) {
    const uint64_t pixels = uint64_t(recipe.width) * recipe.height;
    rec.background.resize(pixels * 2);
    for (size_t i = 0; i < rec.background.size(); ++i) rec.background[i] = static_cast<uint8_t>(Mix(i + 17));
    rec.psc.resize(pixels);
    for (size_t i = 0; i < rec.psc.size(); ++i) rec.psc[i] = static_cast<uint16_t>(Mix(i + 99));
    rec.backgroundPadded = RawCalImageBytes(rec.background.size());
    rec.pscPadded = RawCalTableBytes(rec.psc.size(), 2);
    const RAW_CAL_SECTION sections[] = {
        {rec.background.data(), rec.background.size(), rec.backgroundPadded},
        {rec.psc.data(), rec.psc.size() * 2, rec.pscPadded}};
    if (!WriteRawCalFile(rec.basePath.c_str(), sections, 2)) return Fail(error, "calibration file");
  }
  if (out) *out = std::move(rec);
  return true;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool MakeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::string TempFolder(const char* tag) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/zr_" + tag + "_XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back(0);
  return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

void RemoveTree(const std::string& path) {
  if (path.empty()) return;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        RemoveTree(path + "/" + e->d_name);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace rawgen
