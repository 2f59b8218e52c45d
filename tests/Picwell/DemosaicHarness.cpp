// Shared test harness of the demosaic methods (see DemosaicHarness.h).
#include "DemosaicHarness.h"

#include <algorithm>
#include <cmath>

#include "Demosaic.h"
#include "Picwell.h"

namespace pwtest {

// Makes test pictures with known colours, reduces them to raw Bayer frames, converts them back
// through the library and scores the result. A picture from MakePattern or UniformImage goes
// through MosaicRegion, which asks SiteChannel which channel each pixel keeps, then through
// Demosaic8 or Demosaic16, and Psnr compares the outcome with the picture. The same Bayer code
// must be used for mosaic and conversion, or the colours do not match. The order of this table is
// also the order of the PSNR floors in kMethods, so both must be changed together.
const PatternInfo kPatterns[kPatternCount] = {
    {Pattern::ColourBars, "colour bars", true},
    {Pattern::Ramps, "ramps", false},
    {Pattern::ZonePlate, "zone plate", true},
    {Pattern::SlantedEdges, "slanted edges", true},
};

// Floors a little below the values measured when the method went in.
const MethodInfo kMethods[kMethodTableSize] = {
    {0, "bilinear", {23.5, 55.5, 22.3, 28.8}},  // measured 23.82, 56.08, 22.67, 29.11
    {1, "adaptive threshold", {0, 0, 0, 0}},
    {2, "nearest neighbour", {20.0, 49.0, 17.8, 25.6}},  // measured 20.29, 49.49, 18.17, 25.98
    {3, "gradient, Laroche", {0, 0, 0, 0}},
    {4, "gradient, Hamilton", {0, 0, 0, 0}},
    {5, "variable gradients", {0, 0, 0, 0}},
    {6, "smooth hue, Cok", {0, 0, 0, 0}},
    {7, "Kimmel", {0, 0, 0, 0}},
    {8, "pixel grouping", {0, 0, 0, 0}},
};

namespace {
// Rounds to the nearest code value: 0.5 at 8 bits is 127.5 and becomes 128. The result type limits
// bits to 16.
inline uint16_t Level(double v, uint32_t bits) {
  const double maxv = static_cast<double>((1u << bits) - 1);
  return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * maxv));
}
}  // namespace

// Each pattern is computed in the range 0 to 1 and stays between 0.1 and 0.9, so the clamp in
// Level does not flatten any of them.
RgbImage MakePattern(Pattern p, uint32_t w, uint32_t h, uint32_t bits) {
  RgbImage img;
  img.w = w, img.h = h, img.bits = bits;
  img.px.assign(static_cast<size_t>(w) * h * 3, 0);
  // Eight bars: white, yellow, cyan, green, magenta, red, blue, black at 75 % (B, G, R).
  static const double bars[8][3] = {{.75, .75, .75}, {0, .75, .75}, {.75, .75, 0}, {0, .75, 0},
                                    {.75, 0, .75},   {0, 0, .75},   {.75, 0, 0},   {0, 0, 0}};
  const double pi = std::acos(-1.0);
  for (uint32_t r = 0; r < h; ++r) {
    for (uint32_t c = 0; c < w; ++c) {
      double v[3] = {0, 0, 0};
      switch (p) {
        // The width must be above 5 because w - 5 is the divisor. At w = 128 it is 123, so new
        // bars start at columns 16, 31, 47, 62, 77, 93 and 108; from column 123 on the quotient is
        // 8, and the minimum keeps it at the last bar.
        case Pattern::ColourBars: {
          // Bar edges fall on columns of both parities.
          const uint32_t bar = std::min<uint32_t>(7, c * 8 / (w - 5));
          for (int k = 0; k < 3; ++k) v[k] = 0.1 + bars[bar][k];
          break;
        }
        case Pattern::Ramps:
          v[0] = 0.1 + 0.8 * (static_cast<double>(r) + c) / (w + h);
          // The product 0.8 * r is formed first, which makes the division by h a floating-point
          // one.
          v[1] = 0.1 + 0.8 * r / h;
          v[2] = 0.1 + 0.8 * c / w;
          break;
        case Pattern::ZonePlate: {
          const double dx = c - w / 2.0, dy = r - h / 2.0;
          // The phase grows with the square of the distance, so the rings get finer outwards:
          // along a row through the centre it advances by pi * dx / w per pixel, which at the left
          // and right edges is pi / 2, a period of four pixels.
          const double z = 0.5 + 0.4 * std::cos(pi * (dx * dx + dy * dy) / (2.0 * w));
          v[0] = 0.3 + 0.4 * z;
          v[1] = z;
          v[2] = 0.2 + 0.6 * z;
          break;
        }
        case Pattern::SlantedEdges: {
          // A near-vertical and a near-horizontal edge, about 5 degrees off, between four colours.
          const double t = std::tan(5.0 * pi / 180.0);
          // The slope t is about 0.087, so at h = 96 the vertical edge moves about 4 columns to
          // either side of the middle and crosses columns of both parities.
          const bool right = c > w / 2.0 + (r - h / 2.0) * t;
          const bool below = r > h / 2.0 - (c - w / 2.0) * t;
          static const double col[4][3] = {{.2, .7, .8}, {.8, .3, .2}, {.6, .6, .1}, {.1, .2, .7}};
          // Quadrant number: 0 upper left, 1 upper right, 2 lower left, 3 lower right.
          const int q = (right ? 1 : 0) + (below ? 2 : 0);
          for (int k = 0; k < 3; ++k) v[k] = col[q][k];
          break;
        }
      }
      for (uint32_t k = 0; k < 3; ++k) img.at(r, c, k) = Level(v[k], bits);
    }
  }
  return img;
}

// The three values are stored as given, neither scaled nor clamped to bits.
RgbImage UniformImage(uint32_t w, uint32_t h, uint32_t bits, uint16_t b, uint16_t g, uint16_t r) {
  RgbImage img;
  img.w = w, img.h = h, img.bits = bits;
  img.px.resize(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < img.px.size(); i += 3) img.px[i] = b, img.px[i + 1] = g, img.px[i + 2] = r;
  return img;
}

uint32_t SiteChannel(uint32_t bayer, uint32_t b, uint32_t x, uint32_t y, uint32_t r, uint32_t c) {
  const uint32_t p = (bayer + b * y + r) & 1u;
  const uint32_t q = ((bayer >> 1) + b * x + c) & 1u;
  // Equal row and column parity means green. For bayer 0, b 1 and x = y = 0, the first row reads
  // green, red and the second blue, green.
  if (p == q) return 1;
  return p == 0 ? 2 : 0;
}

// y only shifts the row phase; the frame has no extra rows, so region row r is always frame row r.
std::vector<uint16_t> MosaicRegion(const RgbImage& img, uint32_t bayer, uint32_t bin, uint32_t x, uint32_t y,
                                   uint32_t width, int fill) {
  const uint32_t b = bin + 1;
  // Signed 64-bit, because columns left of the region give a negative c below.
  const int64_t first = static_cast<int64_t>(b) * x;
  std::vector<uint16_t> raw(static_cast<size_t>(width) * img.h);
  for (uint32_t r = 0; r < img.h; ++r)
    for (uint32_t col = 0; col < width; ++col) {
      const int64_t c = static_cast<int64_t>(col) - first;  // region column, may lie outside
      // The added 4 * 2^20 is even, so it makes a negative column positive without changing its
      // parity: -3 becomes 4194301, still odd.
      const uint32_t k = SiteChannel(bayer, b, x, y, r, static_cast<uint32_t>(c + 4 * (int64_t{1} << 20)));
      uint16_t v;
      if (c >= 0 && c < img.w) {
        v = img.at(r, static_cast<uint32_t>(c), k);
      } else if (fill >= 0) {
        v = static_cast<uint16_t>(fill);
      } else {
        // Only the colour comes from the border column; k still belongs to the outside column, so
        // the Bayer alternation runs on without a break.
        const uint32_t cc = c < 0 ? 0 : img.w - 1;
        v = img.at(r, cc, k);
      }
      raw[static_cast<size_t>(r) * width + col] = v;
    }
  return raw;
}

// Keeps only the low eight bits of each sample, so 256 would become 0; meant for 8-bit pictures.
std::vector<uint8_t> To8(const std::vector<uint16_t>& v) { return std::vector<uint8_t>(v.begin(), v.end()); }

double Psnr(const RgbImage& ref, const std::vector<uint16_t>& bgr, uint32_t border) {
  const double maxv = static_cast<double>((1u << ref.bits) - 1);
  double se = 0;
  size_t n = 0;
  // Written as r + border < h because h - border would wrap around in unsigned arithmetic when the
  // border exceeds the height.
  for (uint32_t r = border; r + border < ref.h; ++r)
    for (uint32_t c = border; c + border < ref.w; ++c)
      for (uint32_t k = 0; k < 3; ++k) {
        const double d = static_cast<double>(bgr[(static_cast<size_t>(r) * ref.w + c) * 3 + k]) - ref.at(r, c, k);
        se += d * d;
        ++n;
      }
  // Stands in for an infinite PSNR and avoids dividing by zero. It is also the result when the
  // border leaves no pixels to compare.
  if (se == 0) return 99.0;
  return 10.0 * std::log10(maxv * maxv / (se / static_cast<double>(n)));
}

std::vector<uint16_t> Demosaic8(uint32_t cameraId, uint32_t method, uint32_t bayer, const std::vector<uint16_t>& raw,
                                uint32_t w, uint32_t h) {
  const std::vector<uint8_t> src = To8(raw);
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3, 0);
  if (!ImgConvert8(cameraId, IMG_FMT_BGR24, method, bayer, 0, w, h, 0, 0, w, h, src.data(), out.data(), 8, 0))
    return {};
  // Widened to 16 bits so that the same Psnr serves both sample depths. Check for an empty vector
  // before scoring, since Psnr indexes the result without a size check.
  return std::vector<uint16_t>(out.begin(), out.end());
}

std::vector<uint16_t> Demosaic16(uint32_t cameraId, uint32_t method, uint32_t bayer, const std::vector<uint16_t>& raw,
                                 uint32_t w, uint32_t h, uint32_t srcBits) {
  std::vector<uint16_t> out(static_cast<size_t>(w) * h * 3, 0);
  // The output depth counts all three channels together: 10-bit samples give 30.
  if (!ImgConvert16(cameraId, IMG_FMT_BGR48, method, bayer, 0, 3 * srcBits, 0, w, h, 0, 0, w, h, raw.data(),
                    out.data(), srcBits, 0))
    return {};
  return out;
}

bool MethodAvailable(uint32_t method) {
  const picwell::DemosaicMethod* m = picwell::FindDemosaicMethod(method);
  return m && m->run8 && m->run16;
}

std::string MethodName(uint32_t method) {
  // Uses the method number as the table index, so entry i of kMethods must describe method i.
  return method < kMethodTableSize ? kMethods[method].name : "method " + std::to_string(method);
}

}  // namespace pwtest
