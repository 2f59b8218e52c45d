// Range filters of the driver: weights, edges, colour planes, borders, depths, and the progress
// callback and abort of the library filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "ImgDenoise.h"

namespace {

template <typename T>
std::vector<T> Flat(int w, int h, int ch, T v) {
  return std::vector<T>(size_t(w) * h * ch, v);
}

template <typename T>
std::vector<T> Noise(int w, int h, int ch, int lo, int hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(lo, hi);
  std::vector<T> v(size_t(w) * h * ch);
  for (T& x : v) x = T(dist(rng));
  return v;
}

// Expected centre of a pixel c whose n neighbours all hold v with weight wk.
int Weighted(int c, int v, int n, int wk) { return (n * wk * v + 8192 * c) / (n * wk + 8192); }

}  // namespace

// The weight of a neighbour d away is floor(8192 exp(-d^2 / sigma)): eight equal neighbours around
// a 3x3 centre give a result that exposes the weight.
TEST(BayerDenoise, NeighbourWeightFollowsTheTable) {
  struct Case {
    int sigma, centre, neighbour, weight;
  } cases[] = {
      {1, 103, 100, 1},     {1, 101, 100, 3013},  {10, 51, 50, 7412}, {40, 20, 24, 5491},
      {40, 112, 100, 223},  {5, 200, 202, 3680},  {20, 5, 0, 2347},   {40, 255, 0, 0},
      {1, 77, 77, 8192},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> src = Flat<uint8_t>(3, 3, 1, uint8_t(c.neighbour));
    src[4] = uint8_t(c.centre);
    std::vector<uint8_t> dst(9, 0xEE);
    BayerDenoise(src.data(), dst.data(), 3, 3, c.sigma, 8, 0);
    EXPECT_EQ(dst[4], Weighted(c.centre, c.neighbour, 8, c.weight)) << "sigma " << c.sigma << " d "
                                                                   << c.centre - c.neighbour;
    for (int i = 0; i < 9; ++i)
      if (i != 4) {
        EXPECT_EQ(dst[i], src[i]);
      }
  }
}

TEST(BayerDenoise, FlatAndStepImagesStayUnchanged) {
  for (int bayer : {0, 1}) {
    const std::vector<uint8_t> flat = Flat<uint8_t>(16, 12, 1, 140);
    std::vector<uint8_t> out(flat.size());
    BayerDenoise(flat.data(), out.data(), 16, 12, 40, 8, bayer);
    EXPECT_EQ(out, flat) << "bayer " << bayer;

    // A vertical step of 150 levels: no weight crosses it with sigma 10.
    std::vector<uint8_t> step(16 * 12);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 16; ++x) step[y * 16 + x] = x < 8 ? 50 : 200;
    BayerDenoise(step.data(), out.data(), 16, 12, 10, 8, bayer);
    EXPECT_EQ(out, step) << "bayer " << bayer;
  }
}

// With the Bayer flag only samples two apart (the same colour-filter plane) are mixed: a mosaic
// whose four planes are flat but differ a little from each other stays as it is, whereas the
// plain 3x3 filter pulls every sample toward the other planes.
TEST(BayerDenoise, BayerFlagMixesOnlyTheSamePlane) {
  const int w = 12, h = 10;
  const uint8_t plane[2][2] = {{100, 104}, {103, 99}};
  std::vector<uint8_t> src(w * h), out(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) src[y * w + x] = plane[y & 1][x & 1];
  BayerDenoise(src.data(), out.data(), w, h, 40, 8, 1);
  EXPECT_EQ(out, src);
  BayerDenoise(src.data(), out.data(), w, h, 40, 8, 0);
  EXPECT_NE(out[5 * w + 5], src[5 * w + 5]);

  // An outlier in the green plane moves toward its own plane, not the red and blue values.
  src[4 * w + 5] = 112;  // plane (0, 1) holds 104
  BayerDenoise(src.data(), out.data(), w, h, 100, 8, 1);
  EXPECT_LT(out[4 * w + 5], 112);
  EXPECT_GE(out[4 * w + 5], 104);
}

// The outer row and column (two with the Bayer flag) stay a copy of the source; the interior is
// filtered. Images too small for an interior are only copied.
TEST(BayerDenoise, BorderIsACopyOfTheSource) {
  const int w = 9, h = 7;
  const std::vector<uint8_t> src = Noise<uint8_t>(w, h, 1, 90, 110, 1);
  for (int bayer : {0, 1}) {
    const int b = bayer ? 2 : 1;
    std::vector<uint8_t> out(src.size(), 0);
    BayerDenoise(src.data(), out.data(), w, h, 400, 8, bayer);
    bool interiorChanged = false;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool inside = y >= b && y < h - b && x >= b && x < w - b;
        if (!inside) EXPECT_EQ(out[y * w + x], src[y * w + x]) << x << "," << y << " bayer " << bayer;
        else interiorChanged |= out[y * w + x] != src[y * w + x];
      }
    EXPECT_TRUE(interiorChanged) << "bayer " << bayer;
  }
  for (auto [sw, sh, bayer] : {std::tuple{2, 5, 0}, {5, 2, 0}, {4, 9, 1}, {9, 4, 1}}) {
    const std::vector<uint8_t> small = Noise<uint8_t>(sw, sh, 1, 0, 255, 2);
    std::vector<uint8_t> out(small.size(), 0);
    BayerDenoise(small.data(), out.data(), sw, sh, 40, 8, bayer);
    EXPECT_EQ(out, small) << sw << "x" << sh;
  }
}

// 16-bit samples: differences shifted by (bits - 8); a flat 15-bit frame stays flat, which needs
// sums wider than 32 signed bits; samples deeper than stated take the end weight.
TEST(BayerDenoise, SixteenBitSamples) {
  std::vector<uint16_t> src = Flat<uint16_t>(3, 3, 1, 400), out(9);
  src[4] = 412;  // (412 - 400) >> 2 = 3: weight 1 with sigma 1
  BayerDenoise(src.data(), out.data(), 3, 3, 1, 10, 0);
  EXPECT_EQ(out[4], Weighted(412, 400, 8, 1));

  for (int bayer : {0, 1}) {
    const std::vector<uint16_t> top = Flat<uint16_t>(8, 8, 1, 32767);
    std::vector<uint16_t> o(top.size());
    BayerDenoise(top.data(), o.data(), 8, 8, 40, 15, bayer);
    EXPECT_EQ(o, top) << "bayer " << bayer;
  }

  // 12-bit values handed over as 10-bit: the difference of 4095 >> 2 lies beyond the table.
  std::vector<uint16_t> deep = Flat<uint16_t>(3, 3, 1, 0);
  deep[4] = 4095;
  BayerDenoise(deep.data(), out.data(), 3, 3, 10, 10, 0);
  EXPECT_EQ(out[4], 4095);
}

TEST(Denoise, OutlierMovesTowardItsNeighbours) {
  struct Case {
    int bits, sigma, centre, neighbour, weight;
  } cases[] = {
      {8, 1, 103, 100, 1},     {8, 40, 112, 100, 223},  {8, 10, 49, 50, 7412},
      {10, 1, 412, 400, 1},    {16, 1, 1000, 1256, 3013}, {12, 20, 100, 180, 2347},
  };
  for (const Case& c : cases) {
    if (c.bits <= 8) {
      std::vector<uint8_t> src = Flat<uint8_t>(5, 5, 1, uint8_t(c.neighbour)), out(25);
      src[12] = uint8_t(c.centre);
      Denoise(src.data(), out.data(), 5, 5, 2, c.sigma, c.bits);
      EXPECT_EQ(out[12], Weighted(c.centre, c.neighbour, 24, c.weight)) << c.bits << " bits";
    } else {
      std::vector<uint16_t> src = Flat<uint16_t>(5, 5, 1, uint16_t(c.neighbour)), out(25);
      src[12] = uint16_t(c.centre);
      Denoise(src.data(), out.data(), 5, 5, 2, c.sigma, c.bits);
      EXPECT_EQ(out[12], Weighted(c.centre, c.neighbour, 24, c.weight)) << c.bits << " bits";
    }
  }
}

TEST(Denoise, FlatAndStepImagesStayUnchanged) {
  struct Case {
    int bits, channels;
  } cases[] = {{8, 1}, {16, 1}, {24, 3}, {48, 3}};
  for (const Case& c : cases) {
    const int w = 14, h = 11;
    if (c.bits == 8 || c.bits == 24) {
      std::vector<uint8_t> step(size_t(w) * h * c.channels);
      for (size_t i = 0; i < step.size(); ++i) step[i] = (i / c.channels) % w < 7 ? 30 : 220;
      std::vector<uint8_t> out(step.size());
      Denoise(step.data(), out.data(), w, h, 2, 10, c.bits);
      EXPECT_EQ(out, step) << c.bits;
    } else {
      const std::vector<uint16_t> flat = Flat<uint16_t>(w, h, c.channels, 65535);
      std::vector<uint16_t> out(flat.size());
      Denoise(flat.data(), out.data(), w, h, 2, 40, c.bits);
      EXPECT_EQ(out, flat) << c.bits;
      std::vector<uint16_t> step(flat.size());
      for (size_t i = 0; i < step.size(); ++i) step[i] = (i / c.channels) % w < 7 ? 1000 : 60000;
      Denoise(step.data(), out.data(), w, h, 2, 10, c.bits);
      EXPECT_EQ(out, step) << c.bits;
    }
  }
}

TEST(Denoise, BorderStaysACopyAndSmallImagesAreOnlyCopied) {
  const int w = 10, h = 9;
  const std::vector<uint8_t> src = Noise<uint8_t>(w, h, 1, 80, 120, 3);
  for (int border : {2, 3}) {
    std::vector<uint8_t> out(src.size(), 0);
    Denoise(src.data(), out.data(), w, h, border, 400, 8);
    bool interiorChanged = false;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool inside = y >= border && y <= h - 1 - border && x >= border && x <= w - 1 - border;
        if (!inside) EXPECT_EQ(out[y * w + x], src[y * w + x]) << x << "," << y;
        else interiorChanged |= out[y * w + x] != src[y * w + x];
      }
    EXPECT_TRUE(interiorChanged);
  }
  // Not larger than twice the border: a copy. A border below 2 still keeps the window inside.
  for (auto [sw, sh, border] : {std::tuple{4, 4, 2}, {4, 9, 2}, {9, 6, 3}, {4, 4, 0}}) {
    const std::vector<uint8_t> small = Noise<uint8_t>(sw, sh, 1, 0, 255, 4);
    std::vector<uint8_t> out(small.size(), 0);
    Denoise(small.data(), out.data(), sw, sh, border, 40, 8);
    EXPECT_EQ(out, small) << sw << "x" << sh << " border " << border;
  }
  const std::vector<uint8_t> img = Noise<uint8_t>(6, 6, 1, 0, 255, 5);
  std::vector<uint8_t> zero(img.size()), two(img.size());
  Denoise(img.data(), zero.data(), 6, 6, 0, 400, 8);
  Denoise(img.data(), two.data(), 6, 6, 2, 400, 8);
  EXPECT_EQ(zero, two);
}

// Colour neighbours are weighed by their luminance 77 R + 154 G + 25 B: neighbours of the same
// luminance count fully in every channel, however far apart their channels are.
TEST(Denoise, ColourWeighsAllChannelsByLuminance) {
  const int w = 5, h = 5;
  std::vector<uint8_t> src(w * h * 3);
  for (int i = 0; i < w * h; ++i) {
    src[3 * i + 0] = 177;  // B
    src[3 * i + 1] = 100;  // G
    src[3 * i + 2] = 75;   // R: 77 x 75 + 154 x 100 + 25 x 177 = 25600
  }
  uint8_t* c = &src[3 * 12];
  c[0] = c[1] = c[2] = 100;  // grey 100: 256 x 100 = 25600
  std::vector<uint8_t> out(src.size());
  Denoise(src.data(), out.data(), w, h, 2, 10, 24);
  EXPECT_EQ(out[3 * 12 + 0], (24 * 177 + 100) / 25);
  EXPECT_EQ(out[3 * 12 + 1], 100);
  EXPECT_EQ(out[3 * 12 + 2], (24 * 75 + 100) / 25);

  // A neighbour of a different luminance weighs little in every channel, though its green matches.
  for (int i = 0; i < w * h; ++i) {
    src[3 * i + 0] = 40;
    src[3 * i + 1] = 100;
    src[3 * i + 2] = 230;
  }
  c[0] = c[1] = c[2] = 100;
  Denoise(src.data(), out.data(), w, h, 2, 10, 24);
  EXPECT_EQ(out[3 * 12 + 0], 100);
  EXPECT_EQ(out[3 * 12 + 2], 100);
}

TEST(DenoiseMono, FlatStaysAndOutlierIsPulledIn) {
  for (int bits : {8, 12}) {
    const int w = 9, h = 9;
    if (bits == 8) {
      std::vector<uint8_t> src = Flat<uint8_t>(w, h, 1, 60), out(w * h);
      EXPECT_EQ(DenoiseMono(src.data(), out.data(), w, h, bits, 2, 100), 0);
      EXPECT_EQ(out, src);
      src[4 * w + 4] = 66;  // weight 65536 e^-0.36 = 45722 for the 24 neighbours, 65536 centre
      DenoiseMono(src.data(), out.data(), w, h, bits, 2, 100);
      EXPECT_EQ(out[4 * w + 4], (24 * 45722 * 60 + 65536 * 66) / (24 * 45722 + 65536));
    } else {
      std::vector<uint16_t> src = Flat<uint16_t>(w, h, 1, 4000), out(w * h);
      src[4 * w + 4] = 4095;
      DenoiseMono(src.data(), out.data(), w, h, bits, 1, 100000);
      EXPECT_LT(out[4 * w + 4], 4095);
      EXPECT_GT(out[4 * w + 4], 4000);
    }
  }
}

// The 4096-entry tables hold 12 bits: deeper images are only copied, by every library filter.
TEST(DenoiseLibrary, MoreThanTwelveBitsAreOnlyCopied) {
  std::vector<uint16_t> mono = Noise<uint16_t>(8, 8, 1, 0, 8191, 6), out(mono.size(), 0);
  DenoiseMono(mono.data(), out.data(), 8, 8, 13, 1, 1000000);
  EXPECT_EQ(out, mono);
  std::vector<uint16_t> rgb = Noise<uint16_t>(8, 8, 3, 0, 8191, 7), orgb(rgb.size(), 0);
  DenoiseYUV(rgb.data(), orgb.data(), 8, 8, 39, 1, 1000000, 1, 1000000);
  EXPECT_EQ(orgb, rgb);
  std::vector<uint16_t> f0 = Flat<uint16_t>(4, 4, 1, 9), f1 = Flat<uint16_t>(4, 4, 1, 3000), ok(16, 7);
  const void* frames[3] = {f1.data(), f0.data(), f1.data()};
  NoiseKiller(ok.data(), frames, 4, 4, 13, 1, 1000);
  EXPECT_EQ(ok, Flat<uint16_t>(4, 4, 1, 7));  // not written
  NoiseKiller(ok.data(), frames, 4, 4, 12, 1, 1000);
  EXPECT_EQ(ok, Flat<uint16_t>(4, 4, 1, 9));  // the frames 2991 levels off weigh nothing
}

TEST(DenoiseYUV, FlatColourStaysAndChromaOutlierIsPulledIn) {
  const int w = 7, h = 7;
  std::vector<uint8_t> src(w * h * 3);
  for (int i = 0; i < w * h; ++i) {
    src[3 * i + 0] = 60;   // B
    src[3 * i + 1] = 120;  // G
    src[3 * i + 2] = 180;  // R
  }
  std::vector<uint8_t> out(src.size());
  DenoiseYUV(src.data(), out.data(), w, h, 24, 1, 400, 2, 400);
  // Red and blue come back exactly; green passes the integer luma round trip (120 -> 118).
  for (size_t i = 0; i < src.size(); ++i) EXPECT_NEAR(out[i], src[i], 2) << i;
  EXPECT_EQ(out[3 * (3 * w + 3) + 2], 180);
  EXPECT_EQ(out[3 * (3 * w + 3) + 0], 60);

  uint8_t* c = &src[3 * (3 * w + 3)];
  c[2] = 200;  // a redder centre
  DenoiseYUV(src.data(), out.data(), w, h, 24, 1, 400, 2, 4000);
  const uint8_t* o = &out[3 * (3 * w + 3)];
  EXPECT_LT(o[2], 200);
  EXPECT_GT(o[2], 170);
  // Pixels nearer an edge than the window radius are a copy.
  EXPECT_EQ(out[0], src[0]);
  EXPECT_EQ(out[3 * (1 * w + 1) + 2], src[3 * (1 * w + 1) + 2]);

  // Grey images are not for this filter: copied.
  std::vector<uint8_t> grey = Noise<uint8_t>(w, h, 1, 0, 255, 8), og(grey.size(), 0);
  DenoiseYUV(grey.data(), og.data(), w, h, 8, 1, 400, 2, 400);
  EXPECT_EQ(og, grey);
}

TEST(NoiseKiller, TemporalMeanOfCloseFrames) {
  const int w = 4, h = 3;
  std::vector<uint8_t> a = Flat<uint8_t>(w, h, 1, 100), b = Flat<uint8_t>(w, h, 1, 102),
                       c = Flat<uint8_t>(w, h, 1, 103), far = Flat<uint8_t>(w, h, 1, 200), out(w * h, 0);
  const void* one[1] = {b.data()};
  NoiseKiller(out.data(), one, w, h, 8, 0, 10);
  EXPECT_EQ(out, b);  // centre 0: frame 0 itself

  const void* three[3] = {a.data(), b.data(), c.data()};
  NoiseKiller(out.data(), three, w, h, 8, 1, 1000000);
  EXPECT_EQ(out, Flat<uint8_t>(w, h, 1, 101));  // nearly the plain mean 101.67, truncated

  const void* outlier[3] = {a.data(), b.data(), far.data()};
  NoiseKiller(out.data(), outlier, w, h, 8, 1, 100);
  EXPECT_EQ(out[0], 101);  // (100 e^-0.04 + 102) / (e^-0.04 + 1), the far frame weighs e^-96

  // Colour: three samples a pixel, each filtered on its own.
  std::vector<uint8_t> c0(w * h * 3), c1(w * h * 3), oc(w * h * 3);
  for (int i = 0; i < w * h; ++i) {
    c0[3 * i] = 10, c0[3 * i + 1] = 20, c0[3 * i + 2] = 30;
    c1[3 * i] = 10, c1[3 * i + 1] = 220, c1[3 * i + 2] = 30;
  }
  const void* col[3] = {c1.data(), c0.data(), c1.data()};
  NoiseKiller(oc.data(), col, w, h, 24, 1, 100);
  EXPECT_EQ(oc, c0);
}

// ---- progress and abort ---------------------------------------------------------------------

namespace {

struct Progress {
  std::vector<std::pair<int, int>> calls;
  int abortAt = -1;
  int result = 0;
};

int Record(void* user, int done, int total) {
  auto* p = static_cast<Progress*>(user);
  p->calls.push_back({done, total});
  if (done == p->abortAt) ImgProcessAbort();
  return done == 0 ? p->result : 0;
}

struct CallbackGuard {
  ~CallbackGuard() { SetImgProcessingCallback(nullptr, nullptr); }
};

}  // namespace

TEST(DenoiseProgress, ReportsEveryInteriorPixelThenTheEnd) {
  CallbackGuard guard;
  Progress p;
  p.result = 42;
  SetImgProcessingCallback(Record, &p);
  const int w = 7, h = 6, r = 1;
  const std::vector<uint8_t> src = Noise<uint8_t>(w, h, 1, 0, 255, 9);
  std::vector<uint8_t> out(src.size());
  EXPECT_EQ(DenoiseMono(src.data(), out.data(), w, h, 8, r, 400), 42);
  const int interior = (w - 2 * r) * (h - 2 * r);
  ASSERT_EQ(p.calls.size(), size_t(interior + 1));
  for (int i = 0; i < interior; ++i) EXPECT_EQ(p.calls[i], std::make_pair(i + 1, interior));
  EXPECT_EQ(p.calls.back(), std::make_pair(0, interior));

  // DenoiseYUV reports the same way over its window's interior.
  p.calls.clear();
  const std::vector<uint8_t> rgb = Noise<uint8_t>(w, h, 3, 0, 255, 10);
  std::vector<uint8_t> orgb(rgb.size());
  EXPECT_EQ(DenoiseYUV(rgb.data(), orgb.data(), w, h, 24, 1, 400, 2, 400), 42);
  ASSERT_EQ(p.calls.size(), size_t((w - 4) * (h - 4) + 1));
  EXPECT_EQ(p.calls.back(), std::make_pair(0, (w - 4) * (h - 4)));

  // DoCallback reaches the stored pair; without one it returns 0 and calls nothing.
  p.calls.clear();
  EXPECT_EQ(DoCallback(0, 5), 42);
  EXPECT_EQ(p.calls.size(), 1u);
  SetImgProcessingCallback(nullptr, nullptr);
  EXPECT_EQ(DoCallback(0, 5), 0);
  EXPECT_EQ(DenoiseMono(src.data(), out.data(), w, h, 8, r, 400), 0);
}

TEST(DenoiseProgress, AbortLeavesTheSourceAndAStaleFlagDoesNot) {
  CallbackGuard guard;
  Progress p;
  p.abortAt = 5;
  SetImgProcessingCallback(Record, &p);
  const int w = 9, h = 9;
  const std::vector<uint8_t> src = Noise<uint8_t>(w, h, 1, 0, 255, 11);
  std::vector<uint8_t> out(src.size(), 0);
  DenoiseMono(src.data(), out.data(), w, h, 8, 1, 100000);
  EXPECT_EQ(out, src);
  ASSERT_EQ(p.calls.size(), 6u);  // five pixels, then the end report
  EXPECT_EQ(p.calls.back(), std::make_pair(0, 49));

  std::vector<uint8_t> rgb = Noise<uint8_t>(w, h, 3, 0, 255, 12), orgb(rgb.size(), 0);
  p.calls.clear();
  DenoiseYUV(rgb.data(), orgb.data(), w, h, 24, 1, 100000, 1, 100000);
  EXPECT_EQ(orgb, rgb);
  EXPECT_EQ(p.calls.size(), 6u);

  // An abort requested between runs is cleared when the next filter starts.
  p.abortAt = -1;
  p.calls.clear();
  ImgProcessAbort();
  DenoiseMono(src.data(), out.data(), w, h, 8, 1, 100000);
  EXPECT_NE(out, src);
  EXPECT_EQ(p.calls.size(), 50u);
}

// An abort from another thread stops a running filter; the destination is the source again. The
// callback holds the filter at pixel 1000 until the other thread has asked for the abort.
TEST(DenoiseProgress, AbortFromAnotherThread) {
  CallbackGuard guard;
  struct Handshake {
    std::atomic<int> reached{0};
    std::atomic<int> asked{0};
    int calls = 0;
  } hs;
  SetImgProcessingCallback(
      [](void* user, int done, int) {
        auto* h = static_cast<Handshake*>(user);
        ++h->calls;
        if (done == 1000) {
          h->reached.store(1);
          while (h->asked.load() == 0) std::this_thread::yield();
        }
        return 0;
      },
      &hs);
  const int w = 200, h = 200;
  const std::vector<uint8_t> src = Noise<uint8_t>(w, h, 1, 0, 255, 13);
  std::vector<uint8_t> out(src.size(), 0);
  std::thread stopper([&] {
    while (hs.reached.load() == 0) std::this_thread::yield();
    ImgProcessAbort();
    hs.asked.store(1);
  });
  DenoiseMono(src.data(), out.data(), w, h, 8, 3, 1000);
  stopper.join();
  EXPECT_EQ(out, src);
  EXPECT_EQ(hs.calls, 1001);
}

// Full-range 16-bit samples against a plain reading of the filter in 64-bit integers: sums far
// beyond 32 bits (25 x 65535 x 8192) must still give the exact quotients.
TEST(Denoise, SixteenBitQuotientsAreExact) {
  const int w = 23, h = 17, bits = 16, sigma = 40;
  const std::vector<uint16_t> src = Noise<uint16_t>(w, h, 1, 0, 65535, 14);
  std::vector<uint16_t> out(src.size());
  Denoise(src.data(), out.data(), w, h, 2, sigma, bits);
  auto weight = [&](int d) {
    d = std::clamp(d >> (bits - 8), -255, 255);
    return int64_t(std::floor(8192.0f * std::exp(-float(d) * float(d) / float(sigma))));
  };
  for (int y = 2; y < h - 2; ++y)
    for (int x = 2; x < w - 2; ++x) {
      const int c = src[y * w + x];
      int64_t sum = 8192LL * c, ws = 8192;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          if (dx == 0 && dy == 0) continue;
          const int n = src[(y + dy) * w + x + dx];
          sum += weight(c - n) * n;
          ws += weight(c - n);
        }
      ASSERT_EQ(out[y * w + x], sum / ws) << x << "," << y;
    }
}
