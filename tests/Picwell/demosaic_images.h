// Synthetic colour images, their Bayer mosaics and PSNR, for the demosaic method tests and
// benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pwtest {

// A colour image, three samples per pixel in the order B, G, R.
struct ColourImage {
  int w = 0, h = 0;
  std::vector<int> bgr;
  int& At(int r, int c, int ch) { return bgr[3 * (r * w + c) + ch]; }
  int At(int r, int c, int ch) const { return bgr[3 * (r * w + c) + ch]; }
};

// Test scenes of 8-bit range: "smooth" (slow colour gradients), "edges" (sharp-edged shapes
// and stripes in several orientations), "zone" (a chirped colour zone plate).
ColourImage MakeScene(const std::string& name, int w, int h);
const std::vector<std::string>& SceneNames();

// Measured channel of frame pixel (r, c) for a Bayer code: 0 blue, 1 green, 2 red.
int MeasuredChannel(uint32_t bayer, int r, int c);

// Bayer mosaic of an image, scaled by a factor (1 for 8-bit, 4 for 10-bit ...).
std::vector<uint8_t> Mosaic8(const ColourImage& img, uint32_t bayer);
std::vector<uint16_t> Mosaic16(const ColourImage& img, uint32_t bayer, int scale);

// PSNR in dB over all three channels, leaving out `border` pixels at every side; peak 255.
double Psnr(const ColourImage& ref, const std::vector<uint8_t>& bgr, int border);

}  // namespace pwtest
