// Shared test harness of the demosaic methods: synthetic colour images (colour bars, ramps, a
// zone plate, slanted edges), their mosaic for every Bayer code in the library's own phase
// convention, conversion through the public Img* interface, and PSNR against the original.
// The method table below lists every method with its PSNR floors; a method that is not in the
// build yet is skipped by the tests that use the table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pwtest {

// Colour image, three samples per pixel in the order B, G, R, `bits` significant bits.
struct RgbImage {
  uint32_t w = 0, h = 0, bits = 8;
  std::vector<uint16_t> px;
  uint16_t& at(uint32_t r, uint32_t c, uint32_t k) { return px[(static_cast<size_t>(r) * w + c) * 3 + k]; }
  uint16_t at(uint32_t r, uint32_t c, uint32_t k) const { return px[(static_cast<size_t>(r) * w + c) * 3 + k]; }
};

enum class Pattern { ColourBars, Ramps, ZonePlate, SlantedEdges };
struct PatternInfo {
  Pattern pattern;
  const char* name;
  bool edgeRich;  // strong edges or fine detail, where better methods beat bilinear
};
constexpr int kPatternCount = 4;
extern const PatternInfo kPatterns[kPatternCount];

RgbImage MakePattern(Pattern p, uint32_t w, uint32_t h, uint32_t bits);
RgbImage UniformImage(uint32_t w, uint32_t h, uint32_t bits, uint16_t b, uint16_t g, uint16_t r);

// Channel (0 blue, 1 green, 2 red) measured at region pixel (r, c) for a conversion with these
// arguments: the library's phase rule (row phase bayer + b y + r, column phase bayer / 2 +
// b x + c).
uint32_t SiteChannel(uint32_t bayer, uint32_t b, uint32_t x, uint32_t y, uint32_t r, uint32_t c);

// Source frame for a conversion of `img` (the region, W x H) with (bayer, bin, x, y): `width`
// samples per row (at least b x + W), H rows; region pixel (r, c) sits at column b x + c and
// holds the channel its site measures. Columns outside the region carry the mosaic on with the
// nearest region column's colours, or hold `fill` when it is 0 or more.
std::vector<uint16_t> MosaicRegion(const RgbImage& img, uint32_t bayer, uint32_t bin, uint32_t x, uint32_t y,
                                   uint32_t width, int fill = -1);
std::vector<uint8_t> To8(const std::vector<uint16_t>& v);

// PSNR in dB of a B, G, R result (three samples per pixel, w x h) against the reference,
// leaving `border` pixels out on every side; maxValue = 2^bits - 1 of the reference.
double Psnr(const RgbImage& ref, const std::vector<uint16_t>& bgr, uint32_t border);

// Conversion through ImgConvert8 / ImgConvert16 (format 2, or 7 with outBits 3 srcBits) of a
// raw frame at full resolution; returns the B, G, R result as u16 samples, or an empty vector
// when the call was refused.
std::vector<uint16_t> Demosaic8(uint32_t cameraId, uint32_t method, uint32_t bayer, const std::vector<uint16_t>& raw,
                                uint32_t w, uint32_t h);
std::vector<uint16_t> Demosaic16(uint32_t cameraId, uint32_t method, uint32_t bayer, const std::vector<uint16_t>& raw,
                                 uint32_t w, uint32_t h, uint32_t srcBits);

// The method table. psnrFloor8 is per pattern (kPatterns order), for 8-bit images of
// kPsnrWidth x kPsnrHeight, averaged over the four Bayer codes; 0 = not recorded yet.
struct MethodInfo {
  uint32_t method;
  const char* name;
  double psnrFloor8[kPatternCount];
};
constexpr int kMethodTableSize = 9;
extern const MethodInfo kMethods[kMethodTableSize];
constexpr uint32_t kPsnrWidth = 128, kPsnrHeight = 96, kPsnrBorder = 4;

// Whether the build has the method (both overloads).
bool MethodAvailable(uint32_t method);

std::string MethodName(uint32_t method);

}  // namespace pwtest
