// The picture of the simulated P camera, shared by the simulator and the tests that look at
// what arrived: a scene that moves from frame to frame (a grey ramp, colour bars, a disc and a
// square that travel, the frame number drawn in), seen by a monochrome sensor or through the
// colour filters of a colour sensor, with what the camera applies itself: the exposure as
// brightness, the gain, and on its own processed output the colour made of the filtered
// samples as it was asked, the colour matrix, the sharpening and the tone table it received. Samples are 10 bits, as the sensor reads them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

namespace psim {

constexpr uint32_t kTop10 = 1023;

// What shapes a frame besides its number.
struct Look {
  uint32_t width = 0, height = 0;  // the region read
  uint32_t roiX = 0, roiY = 0;     // its place on the sensor (the colour filters' phase)
  bool colour = false;
  uint32_t darkCols = 0;           // sensor columns read ahead of each row (old design)
  uint32_t brightness = 256;       // exposure as brightness, 1/256
  uint32_t gain = 0;               // camera gain mode 0-3
  const uint16_t* table = nullptr; // tone table (10-bit entries), nullptr: none
  const int32_t* matrix = nullptr; // colour matrix in 1/256, rows R, G, B; nullptr: identity
  uint32_t demosaic = 1;           // colour from the filters: 0 bilinear, 1 along the edges, 2 nearest
  uint32_t sharpen = 0;            // sharpening amount 0-10 (0 off)
  uint32_t sharpenThr = 0;         // Laplacian level below which nothing is sharpened
  uint32_t outWidth = 0, outHeight = 0;  // the resizer's output size of the processed image; 0: the region's
};

// Brightness of an exposure within its period: half the period is the scene's own level.
inline uint32_t BrightnessOf(uint32_t exposure, uint32_t period) {
  if (period == 0 || exposure == 0) return 256;
  return uint32_t(std::clamp<uint64_t>(uint64_t(exposure) * 512 / period, 4, 1024));
}

// Gain modes multiply by 1, 1.44, 2 and 2.83 (in 1/1024).
inline uint32_t GainFactor(uint32_t mode) {
  static const uint32_t k[4] = {1024, 1474, 2048, 2896};
  return k[mode & 3];
}

namespace detail {

// 5 x 7 digits, one row a byte, bit 4 the left column.
inline bool DigitPixel(uint32_t digit, uint32_t col, uint32_t row) {
  static const uint8_t kFont[10][7] = {
      {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
      {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
      {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
      {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
      {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}};
  return (kFont[digit % 10][row] >> (4 - col)) & 1u;
}

}  // namespace detail

// Where the frame number stands: its digit cells, scale and the box around it.
struct NumberBox {
  uint32_t x0, y0, scale, digits;
  uint32_t Width() const { return (digits * 6 + 1) * scale; }
  uint32_t Height() const { return 9 * scale; }
};
inline NumberBox NumberBoxOf(uint32_t width, uint32_t height) {
  const uint32_t s = std::max<uint32_t>(1, std::min(width / 64, height / 24));
  return {2 * s, height > 11 * s ? height - 11 * s : 0, s, 6};
}

// The scene's colour at image pixel (x, y) of frame n, 10 bits a channel.
inline void SceneRgb(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t n, uint16_t rgb[3]) {
  auto set = [&](uint32_t r, uint32_t g, uint32_t b) {
    rgb[0] = uint16_t(r), rgb[1] = uint16_t(g), rgb[2] = uint16_t(b);
  };
  const NumberBox box = NumberBoxOf(w, h);
  if (x >= box.x0 && y >= box.y0 && x < box.x0 + box.Width() && y < box.y0 + box.Height()) {
    // The frame number, six digits, white on black.
    const uint32_t cx = (x - box.x0) / box.scale, cy = (y - box.y0) / box.scale;
    const uint32_t cell = cx / 6, col = cx % 6;
    bool on = false;
    if (cy >= 1 && cy <= 7 && col >= 1 && cell < box.digits) {
      uint32_t v = n;
      for (uint32_t k = cell + 1; k < box.digits; ++k) v /= 10;
      on = detail::DigitPixel(v % 10, col - 1, cy - 1);
    }
    const uint32_t v = on ? 1000 : 24;
    set(v, v, v);
    return;
  }
  if (y < h / 4) {  // grey ramp
    const uint32_t v = 32 + (w > 1 ? x * 960 / (w - 1) : 0);
    set(v, v, v);
    return;
  }
  if (y < h / 2) {  // colour bars: white, yellow, cyan, green, magenta, red, blue, black
    static const uint8_t kBars[8] = {7, 6, 3, 2, 5, 4, 1, 0};  // bits R, G, B
    const uint32_t bar = kBars[std::min<uint32_t>(7, x * 8 / std::max<uint32_t>(w, 1))];
    set(bar & 4 ? 800 : 40, bar & 2 ? 800 : 40, bar & 1 ? 800 : 40);
    return;
  }
  // Below: a disc travelling to the right and a square travelling down, on a mid grey.
  const int64_t r = std::max<int64_t>(2, h / 10);
  const int64_t dx = int64_t(x) - int64_t((uint64_t(n) * 4) % std::max<uint32_t>(w, 1));
  const int64_t dy = int64_t(y) - int64_t(h * 5 / 8);
  if (dx * dx + dy * dy <= r * r) {
    set(900, 420, 120);
    return;
  }
  const uint32_t side = std::max<uint32_t>(2, h / 8);
  const uint32_t span = std::max<uint32_t>(1, h / 2 - side);
  const uint32_t sy = h / 2 + (n * 2) % span, sx = w * 3 / 4;
  if (x >= sx && x < sx + side && y >= sy && y < sy + side) {
    set(160, 320, 920);
    return;
  }
  set(300, 300, 300);
}

// Exposure and gain on a 10-bit level.
inline uint16_t Exposed(const Look& l, uint32_t v) {
  const uint64_t e = uint64_t(v) * l.brightness / 256 * GainFactor(l.gain) / 1024;
  return uint16_t(std::min<uint64_t>(e, kTop10));
}

inline uint16_t Luma(const uint16_t rgb[3]) { return uint16_t((299u * rgb[0] + 587u * rgb[1] + 114u * rgb[2]) / 1000); }

// The sensor's samples of frame n: one a pixel, (dark columns + width) a row, the dark
// columns at a low level; a colour sensor's pixel measures the colour of its filter (blue and
// green on even sensor rows, green and red on odd ones).
inline std::vector<uint16_t> SensorSamples(const Look& l, uint32_t n) {
  const uint32_t row = l.darkCols + l.width;
  std::vector<uint16_t> out(size_t(row) * l.height, 16);
  uint16_t rgb[3];
  for (uint32_t y = 0; y < l.height; ++y)
    for (uint32_t x = 0; x < l.width; ++x) {
      SceneRgb(x, y, l.width, l.height, n, rgb);
      uint16_t v;
      if (!l.colour) {
        v = Luma(rgb);
      } else {
        const bool oddRow = ((y + l.roiY) & 1) != 0, oddCol = ((x + l.roiX) & 1) != 0;
        v = oddRow != oddCol ? rgb[1] : rgb[oddRow ? 0 : 2];
      }
      out[size_t(y) * row + l.darkCols + x] = Exposed(l, v);
    }
  return out;
}

// The colour a colour sensor's camera makes of its filtered samples (SensorSamples without
// dark columns): R, G, B a pixel. Bilinear takes the mean of the nearest samples of each
// colour; along the edges takes green from the row or the column pair, whichever changes less,
// and red and blue from their differences to green; nearest takes each colour from the pixel's
// own 2 x 2 filter cell. Rows and columns beyond the image mirror the ones inside.
inline std::vector<uint16_t> Demosaic(const Look& l, const std::vector<uint16_t>& raw) {
  const int w = int(l.width), h = int(l.height);
  std::vector<uint16_t> out(size_t(w) * h * 3);
  if (w < 3 || h < 3) return out;
  // The samples and the greens with two mirrored rows and columns around them.
  constexpr int m = 2;
  const int pw = w + 2 * m;
  const auto mirror = [](int v, int n) { return v < 0 ? -v : (v >= n ? 2 * (n - 1) - v : v); };
  std::vector<int32_t> in(size_t(pw) * (h + 2 * m)), g(in.size());
  for (int y = -m; y < h + m; ++y)
    for (int x = -m; x < w + m; ++x)
      in[size_t(y + m) * pw + (x + m)] = raw[size_t(mirror(y, h)) * w + mirror(x, w)];
  const int32_t* const I = in.data() + m * pw + m;  // I[y * pw + x], x and y from -2
  int32_t* const G = g.data() + m * pw + m;
  const uint32_t px = l.roiX & 1, py = l.roiY & 1;
  const auto put = [&](size_t i, int c, int64_t v) { out[3 * i + c] = uint16_t(v < 0 ? 0 : v > kTop10 ? kTop10 : v); };
  if (l.demosaic == 2) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int cx = ((uint32_t(x) + px) & 1) ? x - 1 : x, cy = ((uint32_t(y) + py) & 1) ? y - 1 : y;  // blue
        const size_t i = size_t(y) * w + x;
        put(i, 0, I[(cy + 1) * pw + cx + 1]);
        put(i, 1, I[cy * pw + cx + 1]);
        put(i, 2, I[cy * pw + cx]);
      }
    return out;
  }
  const bool along = l.demosaic == 1;
  // Green everywhere first (the mirrored border too, for the differences below).
  for (int y = -1; y < h + 1; ++y)
    for (int x = -1; x < w + 1; ++x) {
      const int32_t* p = I + y * pw + x;
      int32_t v = *p;
      if ((((uint32_t(y) + py) ^ (uint32_t(x) + px)) & 1) == 0) {  // a red or blue site
        const int32_t row = p[-1] + p[1], col = p[-pw] + p[pw];
        v = (row + col) / 4;
        if (along && x >= 1 && y >= 1 && x < w - 1 && y < h - 1) {
          const int32_t gh = std::abs(p[-1] - p[1]) + std::abs(2 * p[0] - p[-2] - p[2]);
          const int32_t gv = std::abs(p[-pw] - p[pw]) + std::abs(2 * p[0] - p[-2 * pw] - p[2 * pw]);
          if (gh < gv) v = row / 2;
          else if (gv < gh) v = col / 2;
        }
      }
      G[y * pw + x] = v;
    }
  // A missing colour from two or four neighbours that carry it: their mean, or (along the
  // edges) the pixel's green plus their mean difference to green.
  for (int y = 0; y < h; ++y) {
    const bool redRow = ((uint32_t(y) + py) & 1) != 0;
    for (int x = 0; x < w; ++x) {
      const int o = y * pw + x;
      const int32_t* p = I + o;
      const int32_t* q = G + o;
      const size_t i = size_t(y) * w + x;
      const auto pair = [&](int d) {
        return along ? q[0] + (p[-d] - q[-d] + p[d] - q[d]) / 2 : (p[-d] + p[d]) / 2;
      };
      put(i, 1, q[0]);
      if (((uint32_t(y) + py) ^ (uint32_t(x) + px)) & 1) {  // green site
        put(i, 0, redRow ? pair(1) : pair(pw));
        put(i, 2, redRow ? pair(pw) : pair(1));
      } else {
        const int a = -pw - 1, b = -pw + 1, c = pw - 1, d = pw + 1;
        const int32_t diagonal = along ? q[0] + (p[a] - q[a] + p[b] - q[b] + p[c] - q[c] + p[d] - q[d]) / 4
                                       : (p[a] + p[b] + p[c] + p[d]) / 4;
        put(i, 0, redRow ? p[0] : diagonal);
        put(i, 2, redRow ? diagonal : p[0]);
      }
    }
  }
  return out;
}

// The camera's own processed pixel before its tone table from the exposed R, G, B: the colour
// matrix; grey (one sample) when asked.
inline void MixedPixel(const Look& l, const uint16_t exposed[3], bool grey, uint16_t out[3]) {
  const int64_t in[3] = {exposed[0], exposed[1], exposed[2]};
  uint16_t mixed[3];
  for (int i = 0; i < 3; ++i) {
    int64_t v = in[i];
    if (l.matrix) v = (l.matrix[3 * i] * in[0] + l.matrix[3 * i + 1] * in[1] + l.matrix[3 * i + 2] * in[2]) / 256;
    mixed[i] = uint16_t(std::clamp<int64_t>(v, 0, kTop10));
  }
  if (grey) {
    out[0] = out[1] = out[2] = Luma(mixed);
    return;
  }
  for (int i = 0; i < 3; ++i) out[i] = mixed[i];
}

// The camera's sharpening of its processed image (c channels a pixel, 10-bit samples): where
// the 3 x 3 Laplacian of the brightness (the grey, or (R + 2G + B) / 4) exceeds the threshold,
// every channel moves by the excess over it, a quarter of it times the amount's strength
// (0 to 2 in steps of 1/4), away from the neighbours; the border rows and columns stay.
inline void SharpenImage(const Look& l, uint32_t c, std::vector<uint16_t>& s) {
  static const int32_t kStrength[8] = {0, 32, 64, 96, 128, 160, 192, 256};  // in 1/128
  const int32_t strength = kStrength[std::min<uint32_t>(l.sharpen, 10) * 7 / 10];
  if (strength == 0 || l.width < 3 || l.height < 3) return;
  const int w = int(l.width), h = int(l.height), thr = int(l.sharpenThr);
  std::vector<int32_t> lum(size_t(w) * h);
  const uint16_t* const src = s.data();
  for (size_t i = 0; i < lum.size(); ++i)
    lum[i] = c == 1 ? src[i] : (src[3 * i + 2] + 2 * src[3 * i + 1] + src[3 * i]) / 4;
  // Each pixel's move first, from the brightness before any move.
  std::vector<int32_t> move(lum.size(), 0);
  for (int y = 1; y + 1 < h; ++y) {
    const int32_t* a = lum.data() + size_t(y - 1) * w;
    const int32_t* b = a + w;
    const int32_t* d = b + w;
    for (int x = 1; x + 1 < w; ++x) {
      const int32_t around = a[x - 1] + a[x] + a[x + 1] + b[x - 1] + b[x + 1] + d[x - 1] + d[x] + d[x + 1];
      const int32_t lap = 8 * b[x] - around;
      const int32_t excess = std::abs(lap) - thr;
      if (excess > 0) move[size_t(y) * w + x] = ((excess >> 2) * strength / 128) * (lap < 0 ? -1 : 1);
    }
  }
  uint16_t* const dst = s.data();
  for (size_t i = 0; i < move.size(); ++i)
    if (move[i])
      for (uint32_t k = 0; k < c; ++k) {
        const int32_t v = dst[i * c + k] + move[i];
        dst[i * c + k] = uint16_t(v < 0 ? 0 : v > int32_t(kTop10) ? kTop10 : v);
      }
}

// 10-bit samples packed 4 in 5 bytes, least significant bits first.
inline std::vector<uint8_t> Pack10(const std::vector<uint16_t>& s) {
  std::vector<uint8_t> out((s.size() * 10 + 7) / 8, 0);
  for (size_t i = 0; i < s.size(); ++i) {
    const uint64_t bit = uint64_t(i) * 10;
    const uint32_t v = uint32_t(s[i] & kTop10) << (bit % 8);
    out[bit / 8] |= uint8_t(v);
    out[bit / 8 + 1] |= uint8_t(v >> 8);
    if (bit / 8 + 2 < out.size()) out[bit / 8 + 2] |= uint8_t(v >> 16);
  }
  return out;
}

inline std::vector<uint16_t> Unpack10(const uint8_t* p, size_t bytes, size_t count) {
  std::vector<uint16_t> out(count, 0);
  for (size_t i = 0; i < count; ++i) {
    const uint64_t bit = uint64_t(i) * 10;
    if (bit / 8 + 1 >= bytes) break;
    const uint32_t v = p[bit / 8] | (uint32_t(p[bit / 8 + 1]) << 8);
    out[i] = uint16_t((v >> (bit % 8)) & kTop10);
  }
  return out;
}

// The camera's resizer: its processed image (c samples a pixel) scaled from the region to the
// output size, each output pixel taking the region pixel under its centre.
inline void ResizeImage(const Look& l, uint32_t c, std::vector<uint16_t>& s) {
  const uint32_t ow = l.outWidth, oh = l.outHeight, w = l.width, h = l.height;
  if (ow == 0 || oh == 0 || w == 0 || h == 0 || (ow == w && oh == h)) return;
  std::vector<uint16_t> out(size_t(ow) * oh * c);
  for (uint32_t y = 0; y < oh; ++y) {
    const size_t sy = std::min<uint64_t>(h - 1, (uint64_t(2) * y + 1) * h / (uint64_t(2) * oh));
    for (uint32_t x = 0; x < ow; ++x) {
      const size_t sx = std::min<uint64_t>(w - 1, (uint64_t(2) * x + 1) * w / (uint64_t(2) * ow));
      for (uint32_t k = 0; k < c; ++k) out[(size_t(y) * ow + x) * c + k] = s[(sy * w + sx) * c + k];
    }
  }
  s.swap(out);
}

// The camera's processed output of frame n by image format: 0 grey bytes, 1 grey 10-bit
// packed, 2 B, G, R bytes, 7 B, G, R 10-bit packed. A colour sensor's camera makes colour of
// its filtered samples first; it sharpens before its tone table, and its resizer scales the
// result to the output size last.
inline std::vector<uint8_t> ProcessedFrame(const Look& l, uint32_t n, uint32_t format) {
  const bool grey = !l.colour || format == 0 || format == 1;
  const bool greyOut = format == 0 || format == 1;
  const uint32_t c = grey ? 1 : 3;
  const size_t px = size_t(l.width) * l.height;
  std::vector<uint16_t> s(c * px);
  std::vector<uint16_t> rgb;
  if (l.colour) {
    Look flat = l;
    flat.darkCols = 0;
    rgb = Demosaic(flat, SensorSamples(flat, n));
  }
  uint16_t scene[3], p[3];
  for (uint32_t y = 0; y < l.height; ++y)
    for (uint32_t x = 0; x < l.width; ++x) {
      const size_t i = size_t(y) * l.width + x;
      if (!l.colour) {
        SceneRgb(x, y, l.width, l.height, n, scene);
        s[i] = Exposed(l, Luma(scene));
        continue;
      }
      MixedPixel(l, &rgb[3 * i], grey, p);
      if (grey) {
        s[i] = p[0];
      } else {
        s[3 * i] = p[2], s[3 * i + 1] = p[1], s[3 * i + 2] = p[0];
      }
    }
  SharpenImage(l, c, s);
  for (uint16_t& v : s) v = l.table ? std::min<uint16_t>(l.table[v], kTop10) : v;
  ResizeImage(l, c, s);
  const size_t outPx = s.size() / c;
  if (!greyOut && c == 1) {  // a monochrome sensor's colour output: grey in all three
    std::vector<uint16_t> bgr(3 * outPx);
    for (size_t i = 0; i < outPx; ++i) bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = s[i];
    s.swap(bgr);
  }
  if (format == 1 || format == 7) return Pack10(s);
  std::vector<uint8_t> out(s.size());
  for (size_t i = 0; i < s.size(); ++i) out[i] = uint8_t(s[i] >> 2);
  return out;
}

}  // namespace psim
