// Tests of demosaic methods 1 and 3-8: uniform fields to the border for every phase, binning and
// sample width; quality against bilinear on synthetic scenes; exact per-site rules on small
// hand-built frames; the vector and reference forms of method 7; the ten-to-eight-bit path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "Demosaic.h"
#include "DemosaicInHouse.h"
#include "Picwell.h"
#include "demosaic_images.h"
#include "polyn.h"

using namespace picwell;

namespace {

constexpr uint32_t kCam = 0x5EED0016;

class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    ImgLoadDriver();
    ASSERT_EQ(ImgInitialize(kCam, 256, 200), 1);
  }
  void TearDown() override { ImgUnloadDriver(); }
};

// Runs a method through ImgConvert8 with format 2 (B, G, R bytes).
std::vector<uint8_t> Convert8(uint32_t algo, uint32_t bayer, uint32_t bin, uint32_t width, uint32_t height,
                              uint32_t x, uint32_t y, uint32_t outW, uint32_t outH, const std::vector<uint8_t>& src,
                              int* result = nullptr) {
  std::vector<uint8_t> dst(size_t{3} * outW * outH, 0xA5);
  const int rc = ImgConvert8(kCam, 2, algo, bayer, bin, width, height, x, y, outW, outH, src.data(), dst.data(), 8, 0);
  if (result) *result = rc;
  return dst;
}

// Runs a method through ImgConvert16 with format 7 (B, G, R in 16-bit containers, channel bits
// = srcBits, so samples come out unchanged at binning 0).
std::vector<uint16_t> Convert16(uint32_t algo, uint32_t bayer, uint32_t bin, uint32_t width, uint32_t height,
                                uint32_t x, uint32_t y, uint32_t outW, uint32_t outH,
                                const std::vector<uint16_t>& src, uint32_t srcBits) {
  std::vector<uint16_t> dst(size_t{3} * outW * outH, 0xA5A5);
  EXPECT_EQ(ImgConvert16(kCam, 7, algo, bayer, bin, 3 * srcBits, 0, width, height, x, y, outW, outH, src.data(),
                         dst.data(), srcBits, 0),
            1);
  return dst;
}

// A uniform colour field as the source of a region at window (x, y) with block side b: the
// source's first row is the region's first row and y only moves the colour phase.
template <class T>
std::vector<T> UniformSource(const int bgr[3], uint32_t bayer, uint32_t b, uint32_t x, uint32_t y, uint32_t width,
                             uint32_t rows) {
  (void)x;  // the region starts at source column b x, whose phase the source's own column gives
  std::vector<T> s(size_t{width} * rows);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < width; ++c) {
      const uint32_t p = (bayer + b * y + r) & 1u, q = ((bayer >> 1) + c) & 1u;
      s[size_t{r} * width + c] = static_cast<T>(bgr[p == q ? 1 : (p == 0 ? 2 : 0)]);
    }
  return s;
}

const uint32_t kInHouse[] = {1, 3, 4, 5, 6, 7, 8};
const uint32_t kWithBilinear[] = {0, 1, 3, 4, 5, 6, 7, 8};

// ----- uniform fields -----

// Every method keeps a uniform colour field uniform to the border, for every Bayer code,
// window parity and binning; colour ratios are powers of two so the ratio methods are exact.
TEST_F(Library, UniformFieldStaysUniformToTheBorder8) {
  const int bgr[3] = {32, 64, 128};
  for (uint32_t method : kWithBilinear) {
    for (uint32_t bayer = 0; bayer < 4; ++bayer) {
      for (uint32_t bin : {0u, 1u}) {
        for (uint32_t x : {0u, 1u}) {
          for (uint32_t y : {0u, 1u}) {
            const uint32_t b = bin + 1, outW = 11, outH = 7, width = b * (x + outW) + 3;
            const auto src = UniformSource<uint8_t>(bgr, bayer, b, x, y, width, b * outH);
            const auto out = Convert8(IMG_ALGO(method, 200), bayer, bin, width, b * (y + outH), x, y, outW, outH, src);
            for (uint32_t i = 0; i < outW * outH; ++i)
              for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(out[3 * i + ch], std::min(255, bgr[ch] * static_cast<int>(b)))
                    << "method " << method << " bayer " << bayer << " bin " << bin << " x " << x << " y " << y
                    << " pixel " << i % outW << "," << i / outW << " channel " << ch;
          }
        }
      }
    }
  }
}

// The same with 12-bit and 16-bit samples: computed samples reach the source's own maximum, not
// 1023, and 16-bit differences are exact.
TEST_F(Library, UniformFieldStaysUniform16AboveTenBits) {
  struct Depth {
    uint32_t bits;
    int bgr[3];
  } depths[] = {{12, {512, 1024, 2048}}, {16, {8192, 16384, 32768}}};
  for (const Depth& d : depths) {
    const int top = (1 << d.bits) - 1;
    for (uint32_t method : kWithBilinear) {
      for (uint32_t bayer = 0; bayer < 4; ++bayer) {
        for (uint32_t bin : {0u, 1u}) {
          const uint32_t b = bin + 1, outW = 13, outH = 6, width = b * outW;
          const auto src = UniformSource<uint16_t>(d.bgr, bayer, b, 0, 0, width, b * outH);
          const auto out =
              Convert16(IMG_ALGO(method, 128), bayer, bin, width, b * outH, 0, 0, outW, outH, src, d.bits);
          for (uint32_t i = 0; i < outW * outH; ++i)
            for (int ch = 0; ch < 3; ++ch)
              ASSERT_EQ(out[3 * i + ch], std::min(top, d.bgr[ch] * static_cast<int>(b)))
                  << "bits " << d.bits << " method " << method << " bayer " << bayer << " bin " << bin << " pixel "
                  << i << " ch " << ch;
        }
      }
    }
  }
}

// Both forms of method 7 directly, with row lengths that leave a tail after the blocks of eight.
TEST_F(Library, KimmelFormsKeepUniformFields) {
  const DemosaicMethod ref = {7, "ref", FrameLayout::Prepared, DemosaicHueKimmelReference, DemosaicHueKimmelReference};
  const DemosaicMethod vec = {7, "vec", FrameLayout::Prepared, DemosaicHueKimmelVector, DemosaicHueKimmelVector};
  const int bgr[3] = {32, 64, 128};
  for (const DemosaicMethod* m : {&ref, &vec}) {
    for (uint32_t outW : {5u, 8u, 9u, 19u}) {
      for (uint32_t bayer = 0; bayer < 4; ++bayer) {
        const uint32_t outH = 6;
        const auto src = UniformSource<uint8_t>(bgr, bayer, 1, 0, 0, outW, outH);
        std::vector<uint8_t> dst(3 * outW * outH);
        DemosaicCall call{};
        call.slot = ID2Index(kCam);
        call.method = 7;
        call.width = outW;
        call.height = outH;
        call.bayer = bayer;
        call.fmt = 2;
        call.outW = outW;
        call.outH = outH;
        call.srcBits = 8;
        call.src = src.data();
        call.dst = dst.data();
        ASSERT_TRUE(RunDemosaic8(*m, call));
        for (uint32_t i = 0; i < outW * outH; ++i)
          for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(dst[3 * i + ch], bgr[ch]) << m->name << " w " << outW << " " << i;
      }
    }
  }
}

// ----- quality -----

struct Scored {
  std::string scene;
  uint32_t method;
  double psnr;
};

double MethodPsnr(uint32_t method, const pwtest::ColourImage& img, uint32_t bayer) {
  const auto src = pwtest::Mosaic8(img, bayer);
  int rc = 0;
  const auto out = Convert8(IMG_ALGO(method, 0), bayer, 0, img.w, img.h, 0, 0, img.w, img.h, src, &rc);
  EXPECT_EQ(rc, 1);
  return pwtest::Psnr(img, out, 4);
}

// PSNR of every method on every scene; the edge-preserving methods beat bilinear on the scenes
// with edges, Hamilton clearly. The table is printed for the record.
TEST_F(Library, QualityAgainstBilinear) {
  std::map<std::string, std::map<uint32_t, double>> table;
  for (const std::string& scene : pwtest::SceneNames()) {
    const auto img = pwtest::MakeScene(scene, 160, 120);
    for (uint32_t method = 0; method <= 8; ++method) table[scene][method] = MethodPsnr(method, img, 0);
  }
  std::printf("PSNR dB (interior, 160x120, Bayer 0)\nmethod");
  for (const std::string& scene : pwtest::SceneNames()) std::printf("  %8s", scene.c_str());
  std::printf("\n");
  for (uint32_t method = 0; method <= 8; ++method) {
    std::printf("%6u", method);
    for (const std::string& scene : pwtest::SceneNames()) std::printf("  %8.2f", table[scene][method]);
    std::printf("\n");
  }
  for (const char* scene : {"edges", "zone"}) {
    const double bilinear = table[scene][0];
    for (uint32_t method : {1u, 3u, 4u, 5u, 7u, 8u})
      EXPECT_GT(table[scene][method], bilinear) << "method " << method << " on " << scene;
    EXPECT_GT(table[scene][4], bilinear + 2.0) << scene;
    EXPECT_LT(table[scene][2], bilinear) << scene;
  }
  // Every method reconstructs the smooth scene well.
  for (uint32_t method = 0; method <= 8; ++method) EXPECT_GT(table["smooth"][method], 30.0) << method;
}

// The same scene through every Bayer code gives the same quality within a small margin: the
// colour phase is read correctly by every method.
TEST_F(Library, QualityDoesNotDependOnTheBayerCode) {
  const auto img = pwtest::MakeScene("edges", 96, 72);
  for (uint32_t method : kInHouse) {
    const double p0 = MethodPsnr(method, img, 0);
    for (uint32_t bayer = 1; bayer < 4; ++bayer)
      EXPECT_NEAR(MethodPsnr(method, img, bayer), p0, 3.0) << "method " << method << " bayer " << bayer;
  }
}

// ----- the two forms of method 7 -----

// The vector form agrees with the reference form within its single precision and approximate
// reciprocal square roots: no 8-bit sample differs by more than 3 (10-bit: 12), at most 8% of
// the samples differ at all, at most 0.5% by more than one step of the 8-bit range, and the mean
// difference stays below 0.1 of that step.
TEST_F(Library, KimmelVectorAgreesWithReference) {
  const DemosaicMethod ref = {7, "ref", FrameLayout::Prepared, DemosaicHueKimmelReference, DemosaicHueKimmelReference};
  const DemosaicMethod vec = {7, "vec", FrameLayout::Prepared, DemosaicHueKimmelVector, DemosaicHueKimmelVector};
  for (const std::string& scene : pwtest::SceneNames()) {
    for (int bits : {8, 10}) {
      const auto img = pwtest::MakeScene(scene, 157, 64);  // 157: a tail after the blocks of eight
      const uint32_t w = static_cast<uint32_t>(img.w), h = static_cast<uint32_t>(img.h);
      std::vector<uint16_t> a(3 * w * h), b(3 * w * h);
      const auto src8 = pwtest::Mosaic8(img, 1);
      const auto src16 = pwtest::Mosaic16(img, 1, 4);
      for (int form = 0; form < 2; ++form) {
        DemosaicCall call{};
        call.slot = ID2Index(kCam);
        call.method = 7;
        call.width = w;
        call.height = h;
        call.bayer = 1;
        call.outW = w;
        call.outH = h;
        std::vector<uint16_t>& out = form == 0 ? a : b;
        if (bits == 8) {
          std::vector<uint8_t> dst(3 * w * h);
          call.fmt = 2;
          call.srcBits = 8;
          call.src = src8.data();
          call.dst = dst.data();
          ASSERT_TRUE(RunDemosaic8(form == 0 ? ref : vec, call));
          std::copy(dst.begin(), dst.end(), out.begin());
        } else {
          call.fmt = 7;
          call.outBits = 30;
          call.srcBits = 10;
          call.src = src16.data();
          call.dst = out.data();
          ASSERT_TRUE(RunDemosaic16(form == 0 ? ref : vec, call));
        }
      }
      const int scale = bits == 8 ? 1 : 4;
      int maxDiff = 0;
      size_t differ = 0, beyondOne = 0;
      double sum = 0;
      for (size_t i = 0; i < a.size(); ++i) {
        const int d = std::abs(int{a[i]} - int{b[i]});
        maxDiff = std::max(maxDiff, d);
        differ += d != 0;
        beyondOne += d > scale;
        sum += d;
      }
      std::printf("Kimmel vector vs reference, %s, %d-bit: max %d, differing %.3f%%, mean %.4f\n", scene.c_str(),
                  bits, maxDiff, 100.0 * differ / a.size(), sum / a.size());
      EXPECT_LE(maxDiff, 3 * scale) << scene << " " << bits;
      EXPECT_LE(static_cast<double>(differ) / a.size(), 0.08) << scene << " " << bits;
      EXPECT_LE(static_cast<double>(beyondOne) / a.size(), 0.005) << scene << " " << bits;
      EXPECT_LT(sum / a.size(), 0.1 * scale) << scene << " " << bits;
    }
  }
}

// ----- exact per-site rules on hand-built frames -----

// A W x H frame over a buffer of its own: every pixel, margin included, is filled by a function
// of (row, column, site) with its measured sample and 0 elsewhere, as the preparation leaves it.
template <class T>
struct HandFrame {
  std::vector<T> mem;
  DemosaicFrame<T> f{};
  HandFrame(int W, int H, uint32_t p0, uint32_t q0, uint32_t maxValue,
            const std::function<int(int r, int c, Site s)>& value) {
    mem.assign(3 * static_cast<size_t>(W + 4) * (H + 4), 0);
    f.buf = mem.data();
    f.bufBytes = mem.size() * sizeof(T);
    f.W = W;
    f.H = H;
    f.b = 1;
    f.p0 = p0;
    f.q0 = q0;
    f.maxValue = maxValue;
    f.srcBits = sizeof(T) == 1 ? 8 : 10;
    f.stride = 3 * static_cast<size_t>(W + 4);
    f.origin = f.buf + 2 * f.stride + 6;
    for (int r = -2; r < H + 2; ++r)
      for (int c = -2; c < W + 2; ++c) {
        const Site s = f.SiteAt(r, c);
        f.Px(r, c)[MeasuredChannel(s)] = static_cast<T>(value(r, c, s));
      }
  }
  int At(int r, int c, Channel ch) const { return f.Px(r, c)[ch]; }
};

// Phases with a red site at region (0, 0), so red sites lie at (even, even).
constexpr uint32_t kRedP0 = 0, kRedQ0 = 1;

TEST(GradientLaroche, GreenDirectionAndTie) {
  // Red site at (2, 2): reds along the row and the column decide the direction.
  struct Case {
    int rowRed, colRed;  // reds at (2, 0)/(2, 4) and (0, 2)/(4, 2)
    int green;
  } cases[] = {
      {100, 60, (10 + 20) >> 1},            // dH < dV: the row pair
      {60, 100, (30 + 41) >> 1},            // dH > dV: the column pair
      {70, 70, (10 + 20 + 30 + 41) >> 2},   // tie: all four
  };
  for (const Case& k : cases) {
    HandFrame<uint8_t> h(5, 5, kRedP0, kRedQ0, 255, [&](int r, int c, Site s) {
      if (s == Site::Red) {
        if (r == 2 && c == 2) return 100;
        if (r == 2) return k.rowRed;
        if (c == 2) return k.colRed;
        return 100;
      }
      if (r == 2 && c == 1) return 10;
      if (r == 2 && c == 3) return 20;
      if (r == 1 && c == 2) return 30;
      if (r == 3 && c == 2) return 41;
      return 50;
    });
    ASSERT_TRUE(DemosaicGradientLaroche(h.f));
    EXPECT_EQ(h.At(2, 2, kGreen), k.green) << k.rowRed << " " << k.colRed;
  }
}

TEST(GradientLaroche, NegativeDifferencesUseTheFloor) {
  // Greens all 100, so the greens of pass 1 are 100 too; the green site (2, 1) on a red row
  // takes red from its row pair: (99 - 100) + (98 - 100) = -3, halved with the floor: -2.
  HandFrame<uint8_t> h(6, 6, kRedP0, kRedQ0, 255, [](int r, int c, Site s) {
    if (s == Site::Red) return (r == 2 && c == 0) ? 99 : (r == 2 && c == 2) ? 98 : 100;
    return 100;
  });
  ASSERT_TRUE(DemosaicGradientLaroche(h.f));
  EXPECT_EQ(h.At(2, 1, kRed), 98);
}

TEST(GradientHamilton, SecondDifferenceCorrection) {
  // Red site X0 = 100, X(0, +-2) = 90, X(+-2, 0) = 40, G(0, +-1) = 50, G(+-1, 0) = 60:
  // dH = 20 < dV = 120, green 50 + 20 / 4 = 55.
  HandFrame<uint8_t> h(5, 5, kRedP0, kRedQ0, 255, [](int r, int c, Site s) {
    if (s == Site::Red) {
      if (r == 2 && c == 2) return 100;
      if (r == 2) return 90;
      if (c == 2) return 40;
      return 70;
    }
    if (r == 2) return 50;
    if (c == 2) return 60;
    return 55;
  });
  ASSERT_TRUE(DemosaicGradientHamilton(h.f));
  EXPECT_EQ(h.At(2, 2, kGreen), 55);
}

TEST(GradientHamilton, NegativeValuesTruncateTowardZeroAndClamp) {
  // A dark red site between bright ones: the corrected green goes below 0 and is stored as 0;
  // a bright one above 255 is stored as 255.
  for (int centre : {0, 255}) {
    HandFrame<uint8_t> h(5, 5, kRedP0, kRedQ0, 255, [&](int r, int c, Site s) {
      if (s == Site::Red) return (r == 2 && c == 2) ? centre : 255 - centre;
      return centre == 0 ? 10 : 245;
    });
    ASSERT_TRUE(DemosaicGradientHamilton(h.f));
    EXPECT_EQ(h.At(2, 2, kGreen), centre) << centre;
  }
}

TEST(VariableGradients, Selection) {
  const int32_t g[8] = {80, 10, 20, 30, 40, 50, 60, 70};  // N E S W NE SE NW SW
  // Min 10, Max 80, T = 15 + 35 = 50: E, S, W, NE, SE (a gradient equal to T is selected).
  EXPECT_EQ(VngSelection(g), (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5));
  const int32_t flat[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(VngSelection(flat), 0xFFu);
  const int32_t one[8] = {3, 100, 100, 100, 100, 100, 100, 100};  // T = 4 + 48 = 53: only N
  EXPECT_EQ(VngSelection(one), 1u);
  const int32_t odd[8] = {5, 6, 7, 8, 9, 10, 11, 12};  // T = trunc(7.5 + 3.5) = 11
  EXPECT_EQ(VngSelection(odd), 0x7Fu);
}

TEST(VariableGradients, DivisionTruncatesTowardZero) {
  // Green site (2, 2) on a red row, 8-bit: greens, blues and reds 100 except the red of its left
  // neighbour, 95. Gradients: N = S = |5| / 2 = 2, E = W = NE = SE = 5, NW = SW = 0; T =
  // trunc(0 + 2.5) = 2 selects N, S, NW and SW. Red contributions 98, 98, 97, 97 against greens
  // of 100: (390 - 400) / 4 = -2.5 adds -2 (truncated toward zero, not -3).
  HandFrame<uint8_t> h(5, 5, 0, 0, 255, [](int r, int c, Site s) {
    if (s == Site::Red) return (r == 2 && c == 1) ? 95 : 100;
    return 100;
  });
  ASSERT_TRUE(DemosaicVariableGradients(h.f));
  EXPECT_EQ(h.At(2, 2, kRed), 98);
  EXPECT_EQ(h.At(2, 2, kBlue), 100);
}

TEST(HueCok, RatiosAndZeroGreen) {
  // Greens 64: red at the green site (2, 1) of a red row is 64 (10/64 + 21/64) / 2 = 15.5 -> 15.
  HandFrame<uint8_t> h(6, 6, kRedP0, kRedQ0, 255, [](int r, int c, Site s) {
    if (s == Site::Red) return (r == 2 && c == 0) ? 10 : (r == 2 && c == 2) ? 21 : 40;
    return s == Site::Blue ? 30 : 64;
  });
  ASSERT_TRUE(DemosaicHueCok(h.f));
  EXPECT_EQ(h.At(2, 1, kRed), 15);
  // A field whose greens are all 0 gives 0 for every computed colour.
  HandFrame<uint8_t> z(6, 6, kRedP0, kRedQ0, 255, [](int, int, Site s) { return s == Site::Red || s == Site::Blue ? 90 : 0; });
  ASSERT_TRUE(DemosaicHueCok(z.f));
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) {
      const Site s = z.f.SiteAt(r, c);
      if (s != Site::Red) {
        ASSERT_EQ(z.At(r, c, kRed), 0);
      }
      if (s != Site::Blue) {
        ASSERT_EQ(z.At(r, c, kBlue), 0);
      }
    }
}

TEST(HueKimmel, ReferenceWeightsAndRatios) {
  // 7 x 7 frame, greens 64 everywhere (so every green of pass 1 is exactly 64), reds 100 and
  // blues 50 except a few around (2, 2). Expected values evaluated separately in double
  // precision from the weight tables (diagonal constant 0.3535533845424652, pass 2 as
  // G x numerator / denominator, pass 3 as numerator x G / denominator), then truncated.
  HandFrame<uint8_t> h(7, 7, kRedP0, kRedQ0, 255, [](int r, int c, Site s) {
    if (s == Site::Red) {
      if (r == 2 && c == 2) return 120;
      if (r == 0 && c == 0) return 90;
      if (r == 0 && c == 4) return 130;
      if (r == 4 && c == 4) return 60;
      return 100;
    }
    if (s == Site::Blue) {
      if (r == 1 && c == 1) return 40;
      if (r == 1 && c == 3) return 80;
      if (r == 3 && c == 1) return 20;
      return 50;
    }
    return 64;
  });
  ASSERT_TRUE(DemosaicHueKimmelReference(h.f));
  EXPECT_EQ(h.At(2, 2, kGreen), 64);
  EXPECT_EQ(h.At(2, 2, kBlue), 46);  // 46.304
  EXPECT_EQ(h.At(2, 3, kRed), 107);  // 107.280
  EXPECT_EQ(h.At(2, 3, kBlue), 51);  // 51.006
}

TEST(PixelGrouping, HueTransit) {
  EXPECT_EQ(HueTransit(10, 20, 40, 100, 40), 80);  // strictly between: 100 + (-60 * 10) / 30
  EXPECT_EQ(HueTransit(10, 40, 40, 100, 40), 77);  // at an end: (280 + 80 - 50) / 4 = 77.5
  EXPECT_EQ(HueTransit(40, 20, 10, 40, 100), 80);  // descending
  EXPECT_EQ(HueTransit(10, 25, 40, 0, 7), 3);      // 7 * 15 / 30 = 3.5 truncated
  EXPECT_EQ(HueTransit(0, 5, 0, 0, 0), 2);         // outside: 10 / 4 = 2.5 truncated
  // Products beyond 32 bits: 65535 * 40000 must not wrap.
  EXPECT_EQ(HueTransit(0, 40000, 65535, 0, 65535), 40000);
}

TEST(PixelGrouping, GreenDirectionOrderAndLimit) {
  // Red site (2, 2) with C = Gn = Gs = 255 and every other red and green 0: all four
  // gradients are 510, north wins the tie, sum 3*255 + 255 + 255 - 0 = 1275, 318 stored as 255.
  HandFrame<uint8_t> h(5, 5, kRedP0, kRedQ0, 255, [](int r, int c, Site s) {
    if (s == Site::Red) return (r == 2 && c == 2) ? 255 : 0;
    if ((r == 1 || r == 3) && c == 2) return 255;
    return 0;
  });
  ASSERT_TRUE(DemosaicPixelGrouping(h.f));
  EXPECT_EQ(h.At(2, 2, kGreen), 255);
  // East before south and west: the east gradient equals the smallest, north is larger.
  HandFrame<uint8_t> e(5, 5, kRedP0, kRedQ0, 255, [](int r, int c, Site s) {
    if (s == Site::Red) return (r == 0 && c == 2) ? 90 : 100;
    if (r == 2 && c == 3) return 80;  // Ge
    if (r == 2 && c == 1) return 60;  // Gw
    return 70;
  });
  ASSERT_TRUE(DemosaicPixelGrouping(e.f));
  // dN = 0 + 20 = 20, dE = 20, dS = 0, dW = 20: south wins; sum 3*70 + 70 + 100 - 100 = 280 -> 70.
  EXPECT_EQ(e.At(2, 2, kGreen), 70);
}

TEST(AdaptiveThreshold, GreenSmoothingBands) {
  // Green site at the centre with measured value C and diagonal greens d; threshold 200 gives
  // T1 200, T2 150, T3 100, T4 50. A = (2C + d + d) / 4 (floors per term).
  struct Case {
    int C, d, green;
  } cases[] = {
      {100, 100, 100},  // range 0: A
      {100, 90, 95},    // range 10 <= T4: A = 95
      {100, 40, 77},    // range 60 in (T4, T3]: A/2 + A/4 + C/4 = 35 + 17 + 25
      {200, 80, 170},   // range 120 in (T3, T2]: C/2 + A/2 = 100 + 70
      {200, 20, 177},   // range 180 in (T2, T1]: C/4 + C/2 + A/4 = 50 + 100 + 27
      {250, 10, 250},   // range 240 > T1: C
  };
  for (const Case& k : cases) {
    // 9 x 9 frame, Bayer 0: (4, 4) is a green site on a red row.
    const int n = 9;
    std::vector<uint8_t> src(n * n);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) {
        const int ch = pwtest::MeasuredChannel(0, r, c);
        src[r * n + c] = static_cast<uint8_t>(ch != 1 ? 50 : (r == 4 && c == 4) ? k.C : k.d);
      }
    ImgLoadDriver();
    ASSERT_EQ(ImgInitialize(kCam, 64, 64), 1);
    const auto out = Convert8(IMG_ALGO(1, 200), 0, 0, n, n, 0, 0, n, n, src);
    EXPECT_EQ(out[3 * (4 * n + 4) + 1], k.green) << k.C << " " << k.d;
    // Threshold 0 keeps every measured green.
    const auto keep = Convert8(IMG_ALGO(1, 0), 0, 0, n, n, 0, 0, n, n, src);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c)
        if (pwtest::MeasuredChannel(0, r, c) == 1) {
          ASSERT_EQ(keep[3 * (r * n + c) + 1], src[r * n + c]);
        }
    ImgUnloadDriver();
  }
}

TEST(AdaptiveThreshold, SixteenBitThresholdScalesWithTheSourceRange) {
  // srcBits 10, threshold 255: T1 = 1023, so a range of 1000 still smooths (band T2..T1).
  ImgLoadDriver();
  ASSERT_EQ(ImgInitialize(kCam, 64, 64), 1);
  const int n = 9;
  std::vector<uint16_t> src(n * n);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      src[r * n + c] =
          static_cast<uint16_t>(pwtest::MeasuredChannel(0, r, c) != 1 ? 500 : (r == 4 && c == 4) ? 1020 : 20);
  const auto out = Convert16(IMG_ALGO(1, 255), 0, 0, n, n, 0, 0, n, n, src, 10);
  // A = (2040 + 20 + 20) / 4 = 520; range 1000 in (767, 1023]: 255 + 510 + 130 = 895.
  EXPECT_EQ(out[3 * (4 * n + 4) + 1], 895);
  ImgUnloadDriver();
}

// Odd sizes, single rows and columns, and every method: conversions stay inside every buffer
// (checked by the address sanitizer in the test build) and fill every output pixel.
TEST_F(Library, SmallAndOddRegions) {
  const auto img = pwtest::MakeScene("edges", 40, 30);
  const auto src = pwtest::Mosaic8(img, 2);
  for (uint32_t method : kInHouse) {
    for (auto [w, h] : {std::pair{1u, 1u}, {1u, 9u}, {9u, 1u}, {2u, 2u}, {3u, 5u}, {17u, 3u}}) {
      int rc = 0;
      const auto out = Convert8(IMG_ALGO(method, 60), 2, 0, 40, 30, 1, 0, w, h, src, &rc);
      EXPECT_EQ(rc, 1) << method << " " << w << "x" << h;
      EXPECT_EQ(out.size(), 3 * w * h);
    }
    // An empty region writes nothing.
    std::vector<uint8_t> dst(12, 0x5A);
    EXPECT_EQ(ImgConvert8(kCam, 2, method, 0, 0, 40, 30, 0, 0, 0, 3, src.data(), dst.data(), 8, 0), 1);
    for (uint8_t v : dst) EXPECT_EQ(v, 0x5A);
  }
}

// The entry points with the library's calling convention reach the same results as the
// conversion interface.
TEST_F(Library, EntryPointsMatchTheInterface) {
  const auto img = pwtest::MakeScene("zone", 48, 32);
  const auto src = pwtest::Mosaic8(img, 3);
  const uint32_t slot = ID2Index(kCam);
  using Fn8 = int (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                      const uint8_t*, uint8_t*);
  const std::pair<uint32_t, Fn8> entries[] = {
      {3, ImageColorGradientLaroche}, {4, ImageColorGradientHamilton}, {5, ImageColorVariableGradients},
      {6, ImageColorHueCok},          {7, ImageColorHueKimmel},        {8, ImageColorPixelGrouping},
  };
  for (const auto& [method, fn] : entries) {
    const auto want = Convert8(method, 3, 1, 48, 32, 0, 0, 24, 16, src);
    std::vector<uint8_t> got(want.size());
    ASSERT_EQ(fn(slot, 48, 3, 1, 2, 0, 0, 24, 16, src.data(), got.data()), 1);
    EXPECT_EQ(got, want) << method;
  }
  const auto want1 = Convert8(IMG_ALGO(1, 77), 3, 0, 48, 32, 0, 0, 48, 32, src);
  std::vector<uint8_t> got1(want1.size());
  ASSERT_EQ(ImageColorDemosaicEx(slot, 77, 48, 3, 0, 2, 0, 0, 48, 32, src.data(), got1.data()), 1);
  EXPECT_EQ(got1, want1);
}

// ----- ten-to-eight-bit look-up path -----

TEST_F(Library, LookupPathThroughPredefinedCurves) {
  // lutMode 3 (curve 2), 10-bit grey samples 0-1023, format 0: each output is curve 2 at the
  // sample for 10-bit input and 8-bit output.
  std::vector<uint16_t> curve(1024);
  GeneratePredefinedLut(2, 10, 8, curve.data());
  std::vector<uint16_t> src(1024);
  for (int i = 0; i < 1024; ++i) src[i] = static_cast<uint16_t>(i);
  std::vector<uint8_t> dst(1024);
  ASSERT_EQ(ImgConvert16(kCam, 0, 0, 0, 0, 8, 3, 1024, 1, 0, 0, 1024, 1, src.data(), dst.data(), 10, 0), 1);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(dst[i], curve[i] & 0xFF) << i;

  // lutMode 4 (curve 3) with format 5: the table applies to B, G and R before the luma.
  std::vector<uint16_t> c3(1024);
  GeneratePredefinedLut(3, 10, 8, c3.data());
  const uint16_t bgr[3] = {100, 500, 900};
  std::vector<uint8_t> luma(1);
  ASSERT_EQ(ImgConvert16(kCam, 5, 0, 0, 0, 8, 4, 1, 1, 0, 0, 1, 1, bgr, luma.data(), 10, 1), 1);
  EXPECT_EQ(luma[0], static_cast<uint8_t>(0.299 * c3[900] + 0.587 * c3[500] + 0.114 * c3[100]));

  // A mode that names no curve (8, 9, 11 and up) keeps the upper eight of the ten bits.
  const uint16_t grey[3] = {1023, 400, 3};
  std::vector<uint8_t> id(3);
  for (uint32_t mode : {8u, 9u, 11u, 255u}) {
    ASSERT_EQ(ImgConvert16(kCam, 0, 0, 0, 0, 8, mode, 3, 1, 0, 0, 3, 1, grey, id.data(), 10, 0), 1);
    EXPECT_EQ(id, (std::vector<uint8_t>{255, 100, 0})) << mode;
  }

  // Binning above 3: nothing is written.
  std::vector<uint8_t> none(4, 0x77);
  ImgConvert16(kCam, 0, 0, 0, 4, 8, 3, 4, 1, 0, 0, 1, 1, src.data(), none.data(), 10, 0);
  for (uint8_t v : none) EXPECT_EQ(v, 0x77);
}

TEST_F(Library, LookupPathThroughTheUserTable) {
  // srcBits 12: table entry i comes from user entry 4 i; entries above 255 are limited to 255.
  std::vector<uint16_t> user(4096);
  for (int i = 0; i < 4096; ++i) user[i] = static_cast<uint16_t>(i % 4 == 0 ? (i / 4) % 256 : 999);
  user[4 * 7] = 300;
  ASSERT_EQ(ImgLoadLookupTable(kCam, user.data(), 4096), 1);
  const uint16_t samples[4] = {4 * 5, 4 * 7, 4 * 7 + 3, 4095};
  std::vector<uint8_t> dst(4);
  ASSERT_EQ(ImgConvert16(kCam, 0, 0, 0, 0, 8, 10, 4, 1, 0, 0, 4, 1, samples, dst.data(), 12, 0), 1);
  EXPECT_EQ(dst[0], 5);
  EXPECT_EQ(dst[1], 255);  // 300 saturates instead of wrapping to 44
  EXPECT_EQ(dst[2], 255);  // same table entry (upper ten bits)
  EXPECT_EQ(dst[3], 255 - 0);  // entry 1023 <- user 4092 = 1023 % 256 = 255
  // Sixteen-bit samples never read past the 4096-entry user table.
  const uint16_t wide[2] = {0xFFFF, 0x8000};
  ASSERT_EQ(ImgConvert16(kCam, 0, 0, 0, 0, 8, 10, 2, 1, 0, 0, 2, 1, wide, dst.data(), 16, 0), 1);
}

}  // namespace
