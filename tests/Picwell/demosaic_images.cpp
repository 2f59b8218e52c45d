// Synthetic scenes, mosaics and PSNR for the demosaic tests and benchmarks.
#include "demosaic_images.h"

#include <algorithm>
#include <cmath>

namespace pwtest {
namespace {

// Draws colour scenes, samples them into Bayer mosaics and scores a demosaiced result against the
// scene. MakeScene sends each pixel through Clamp8 and Fill, so its samples stay within 0 to 255,
// as Mosaic8 needs. Both mosaic functions keep the one channel that MeasuredChannel names for a
// pixel, so the conversion under test must be given the same Bayer code. Psnr then compares its
// output with the full scene.
int Clamp8(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); }

void Fill(ColourImage& img, int r, int c, int b, int g, int rd) {
  img.At(r, c, 0) = b;
  img.At(r, c, 1) = g;
  img.At(r, c, 2) = rd;
}

}  // namespace

const std::vector<std::string>& SceneNames() {
  static const std::vector<std::string> names = {"smooth", "edges", "zone"};
  return names;
}

// An unknown name raises no error: it draws the zone plate.
ColourImage MakeScene(const std::string& name, int w, int h) {
  ColourImage img;
  img.w = w;
  img.h = h;
  img.bgr.assign(static_cast<size_t>(3) * w * h, 0);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const double u = static_cast<double>(c) / w, v = static_cast<double>(r) / h;
      if (name == "smooth") {
        Fill(img, r, c, Clamp8(200 - 150 * (u + v) / 2), Clamp8(60 + 120 * v + 30 * std::sin(6 * u)),
             Clamp8(40 + 170 * u));
      } else if (name == "edges") {
        // Sharp-edged shapes in every orientation (broad diagonal bands, a vertical and a
        // horizontal bar, a disk, a slanted edge) in a brightness pattern, tinted by a slowly
        // changing hue so that the channels are correlated as in natural scenes.
        int l = ((r + 2 * c) / 23) % 2 == 0 ? 60 : 170;
        // This and the shapes below overwrite l in turn, so where they overlap the last match
        // wins.
        if (c > w / 5 && c < w / 5 + 11) l = 235;
        if (r > h * 2 / 3 && r < h * 2 / 3 + 9) l = 25;
        const double dx = c - w * 0.7, dy = r - h * 0.35;
        if (dx * dx + dy * dy < (h * 0.22) * (h * 0.22)) l = 120;
        if (r < h / 6 && 5 * c > 3 * r + w / 2) l = 250;
        // All channels derive from one brightness l, which ties them together. Even l = 250 gives
        // green 237, so no shape is clipped.
        Fill(img, r, c, Clamp8(l * (0.55 + 0.3 * v) + 10), Clamp8(l * 0.9 + 12), Clamp8(l * (0.85 - 0.3 * u) + 20));
      } else {  // zone plate with a slow hue drift
        const double x = c - w / 2.0, y = r - h / 2.0;
        // The factor does not depend on the size: at distance d the phase advances about 0.005 * d
        // radians per pixel, so larger scenes have finer rings at their edges.
        const double s = 0.5 + 0.5 * std::cos((x * x + y * y) * 0.0025);
        // Near the right edge red can approach 30 + 180 * 1.3 = 264, which Clamp8 cuts to 255.
        Fill(img, r, c, Clamp8(30 + 180 * s * (1 - u)), Clamp8(20 + 200 * s), Clamp8(30 + 180 * s * (0.3 + u)));
      }
    }
  }
  return img;
}

int MeasuredChannel(uint32_t bayer, int r, int c) {
  // Only parities matter. For bayer 1, pixel (0, 0) has row parity 1 and column parity 0, which
  // gives blue.
  const int p = static_cast<int>((bayer + static_cast<uint32_t>(r)) & 1u);
  const int q = static_cast<int>(((bayer >> 1) + static_cast<uint32_t>(c)) & 1u);
  if (p == q) return 1;
  return p == 0 ? 2 : 0;
}

std::vector<uint8_t> Mosaic8(const ColourImage& img, uint32_t bayer) {
  std::vector<uint8_t> m(static_cast<size_t>(img.w) * img.h);
  for (int r = 0; r < img.h; ++r)
    for (int c = 0; c < img.w; ++c)
      m[static_cast<size_t>(r) * img.w + c] = static_cast<uint8_t>(img.At(r, c, MeasuredChannel(bayer, r, c)));
  return m;
}

// Samples are multiplied, not stretched to full range: 255 with scale 4 becomes 1020. A scale
// above 257 would overflow 16 bits.
std::vector<uint16_t> Mosaic16(const ColourImage& img, uint32_t bayer, int scale) {
  std::vector<uint16_t> m(static_cast<size_t>(img.w) * img.h);
  for (int r = 0; r < img.h; ++r)
    for (int c = 0; c < img.w; ++c)
      m[static_cast<size_t>(r) * img.w + c] =
          static_cast<uint16_t>(img.At(r, c, MeasuredChannel(bayer, r, c)) * scale);
  return m;
}

double Psnr(const ColourImage& ref, const std::vector<uint8_t>& bgr, int border) {
  double se = 0;
  size_t n = 0;
  for (int r = border; r < ref.h - border; ++r)
    for (int c = border; c < ref.w - border; ++c)
      for (int ch = 0; ch < 3; ++ch) {
        const double d = ref.At(r, c, ch) - bgr[3 * (static_cast<size_t>(r) * ref.w + c) + ch];
        se += d * d;
        ++n;
      }
  // Equal images would divide by zero below, so they score a fixed 99; so does a border that
  // leaves no pixels.
  if (se == 0) return 99.0;
  // A mean squared error of 1 gives about 48.1 dB.
  return 10.0 * std::log10(255.0 * 255.0 / (se / n));
}

}  // namespace pwtest
