// The colour bars of the simulated P camera's scene (PsimScene.h: white, yellow, cyan, green,
// magenta, red, blue and black across the second quarter of the rows) as an image shows them,
// for the tests that look at a colour picture from the simulator.
#pragma once

#include <QImage>
#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace psim {

struct Bars {
  std::vector<std::array<int, 3>> rgb;  // each bar's mean R, G, B over a patch in its middle
  std::string wrong;                    // empty when every bar shows its own colour
};

// A bar shows its colour when its lit channels stand well above its dark ones, and a grey bar
// when its channels are alike. The image is the scene's region at any scale.
inline Bars MeasureBars(const QImage& img) {
  static const char* const kNames[8] = {"white", "yellow", "cyan", "green", "magenta", "red", "blue", "black"};
  static const int kLit[8] = {7, 6, 3, 2, 5, 4, 1, 0};  // bits R, G, B
  Bars b;
  const int w = img.width(), h = img.height();
  for (int bar = 0; bar < 8; ++bar) {
    const int x0 = bar * w / 8 + w / 32, x1 = (bar + 1) * w / 8 - w / 32;
    const int y0 = h / 4 + h / 32, y1 = h / 2 - h / 32;
    std::array<long, 3> sum{};
    long n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x, ++n) {
        const QRgb c = img.pixel(x, y);
        sum[0] += qRed(c), sum[1] += qGreen(c), sum[2] += qBlue(c);
      }
    std::array<int, 3> m{};
    for (size_t c = 0; c < 3; ++c) m[c] = n ? int(sum[c] / n) : 0;
    b.rgb.push_back(m);
    int litLo = 255, darkHi = 0;
    for (int c = 0; c < 3; ++c) {
      if (kLit[bar] & (4 >> c))
        litLo = std::min(litLo, m[size_t(c)]);
      else
        darkHi = std::max(darkHi, m[size_t(c)]);
    }
    const int hi = std::max({m[0], m[1], m[2]}), lo = std::min({m[0], m[1], m[2]});
    const bool grey = kLit[bar] == 7 || kLit[bar] == 0;
    if (n == 0 || (grey ? hi - lo > 24 : litLo < darkHi + 64))
      b.wrong += std::string(b.wrong.empty() ? "" : ", ") + kNames[bar] + " bar R G B " + std::to_string(m[0]) + " " +
                 std::to_string(m[1]) + " " + std::to_string(m[2]);
  }
  return b;
}

}  // namespace psim
