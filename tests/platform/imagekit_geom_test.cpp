// Tests of the imaging kit's geometry calls: in-place mirror, integer 2-D filter, resize.
#include "imagekit_geom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace ikgeom;

namespace {

// Checks the mirror, filter and resize calls of the imaging kit by comparing their output with
// slow, plain models or with pixels worked out by hand. Random images come from fixed seeds, so a
// failure repeats with the same data. Filter cases run through CheckAgainstReference, which calls
// the kit and FilterRef on one image and compares every sample, while resize cases at uneven
// factors are compared with ResizeRef. Row padding, sentinel fills and copies of the input reveal
// writes outside the requested area or after a rejected argument. The cap set by SetFilterFormCap
// outlasts the call that sets it, so the test that lowers it has to raise it again.
struct Kind {
  int channels;
  int sampleBytes;
};
// Each entry gives a different pixel size (1, 3, 4, 2 and 6 bytes), so a routine that picks its
// path by pixel size is exercised on each of these.
const Kind kKinds[] = {{1, 1}, {3, 1}, {4, 1}, {1, 2}, {3, 2}};

// Keeps the low byte of each generator draw. The standard fixes the output of mt19937, so a seed
// gives the same bytes on every platform.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// ---- mirror -------------------------------------------------------------------------------

TEST(ImagekitMirror, MatchesPixelMappingForEveryKindAndAxisAndKeepsPadding) {
  const int w = 5, h = 3;
  for (const Kind& k : kKinds) {
    const int pb = k.channels * k.sampleBytes;
    // Six is even, so 16-bit rows still start on a two-byte boundary; for 3 channels of one byte
    // the step is 5 * 3 + 6 = 21.
    const int step = w * pb + 6;  // padding after each row
    for (Axis axis : {Axis::Horizontal, Axis::Vertical, Axis::Both}) {
      const auto orig = Pattern(size_t(step) * h, 7);
      auto img = orig;
      ASSERT_EQ(StsNoErr, Mirror(img.data(), step, {w, h}, k.channels, k.sampleBytes, axis));
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // The axis names the line that stays in place: Vertical swaps left and right, Horizontal
          // swaps top and bottom. With w = 5, column 0 takes from column 4 and column 2 from
          // itself, so the odd sizes also cover the middle row and column.
          const int sx = axis == Axis::Horizontal ? x : w - 1 - x;
          const int sy = axis == Axis::Vertical ? y : h - 1 - y;
          EXPECT_EQ(0, std::memcmp(&img[y * step + x * pb], &orig[sy * step + sx * pb], pb))
              << "channels " << k.channels << " bytes " << k.sampleBytes << " axis " << int(axis);
        }
        // Padding is compared with the same row of the original, not the mirrored one. Swapping
        // whole steps instead of w * pb bytes would carry the random padding along and fail here.
        EXPECT_EQ(0, std::memcmp(&img[y * step + w * pb], &orig[y * step + w * pb], step - w * pb));
      }
    }
  }
}

TEST(ImagekitMirror, RoundTripsAndComposes) {
  // Even sizes have no middle row or column, and the rows are packed without padding, unlike the
  // test above.
  const int w = 4, h = 4, pb = 6, step = w * pb;
  const auto orig = Pattern(size_t(step) * h, 9);
  auto a = orig;
  Mirror_16u_C3IR(reinterpret_cast<uint16_t*>(a.data()), step, {w, h}, Axis::Vertical);
  Mirror_16u_C3IR(reinterpret_cast<uint16_t*>(a.data()), step, {w, h}, Axis::Vertical);
  EXPECT_EQ(orig, a);
  // Left-right then upside-down is the half turn.
  auto b = orig, c = orig;
  Mirror(b.data(), step, {w, h}, 3, 2, Axis::Vertical);
  Mirror(b.data(), step, {w, h}, 3, 2, Axis::Horizontal);
  Mirror(c.data(), step, {w, h}, 3, 2, Axis::Both);
  EXPECT_EQ(b, c);
}

TEST(ImagekitMirror, RejectsBadArgumentsWithoutWriting) {
  auto img = Pattern(64, 3);
  const auto orig = img;
  EXPECT_EQ(StsNullPtrErr, Mirror(nullptr, 8, {4, 2}, 1, 1, Axis::Both));
  EXPECT_EQ(StsSizeErr, Mirror(img.data(), 8, {0, 2}, 1, 1, Axis::Both));
  // Four pixels of 3 bytes need 12 bytes, so a step of 11 is one short. Each call here spoils one
  // argument and keeps the rest valid, so the status can be tied to that argument.
  EXPECT_EQ(StsStepErr, Mirror(img.data(), 11, {4, 2}, 3, 1, Axis::Both));
  EXPECT_EQ(StsBadArgErr, Mirror(img.data(), 8, {4, 2}, 2, 1, Axis::Both));
  EXPECT_EQ(orig, img);
}

// ---- filter -------------------------------------------------------------------------------

int64_t RoundDivRef(int64_t s, int64_t d) {
  // nearest, halves away from zero, via floating point for an independent check
  const double q = double(s) / double(d);
  // Negative quotients are negated before the floor and negated back, which makes the rounding
  // symmetric: -5 / 2 = -2.5 becomes -floor(3.0) = -3, where a plain floor(q + 0.5) would give -2.
  return int64_t(q < 0 ? -std::floor(-q + 0.5) : std::floor(q + 0.5));
}

// Straightforward convolution of the region of a (w x h, channels c) image starting at (ox, oy).
template <typename T>
std::vector<T> FilterRef(const std::vector<T>& src, int w, int c, int ox, int oy, Size roi,
                         const std::vector<int32_t>& k, Size ks, Point an, int div) {
  std::vector<T> out(size_t(roi.width) * roi.height * c);
  // Largest sample value of T: 255 for one byte, 65535 for two.
  const int64_t hi = (int64_t(1) << (8 * sizeof(T))) - 1;
  for (int y = 0; y < roi.height; ++y)
    for (int x = 0; x < roi.width; ++x)
      for (int ch = 0; ch < c; ++ch) {
        int64_t s = 0;
        for (int j = 0; j < ks.height; ++j)
          for (int i = 0; i < ks.width; ++i) {
            // The kernel index is subtracted, so the kernel is applied turned by 180 degrees: with
            // anchor 1, weight 0 reads the pixel at x + 1 and weight 2 the one at x - 1. There is
            // no bounds check, so the caller must leave enough pixels around the region.
            const int sx = ox + x + an.x - i, sy = oy + y + an.y - j;
            s += int64_t(k[j * ks.width + i]) * src[(size_t(sy) * w + sx) * c + ch];
          }
        const int64_t q = RoundDivRef(s, div);
        out[(size_t(y) * roi.width + x) * c + ch] = T(q < 0 ? 0 : (q > hi ? hi : q));
      }
  return out;
}

// Needs w > 2 * ks.width and h > 2 * ks.height, or the region is empty. The default 23 x 15 image
// with a 3 x 3 kernel leaves a region of 17 x 9. A failed ASSERT returns from this helper only, so
// the calling test goes on with its next case.
template <typename T>
void CheckAgainstReference(int c, const std::vector<int32_t>& k, Size ks, Point an, int div, uint32_t seed,
                           int w = 23, int h = 15) {
  std::mt19937 rng(seed);
  std::vector<T> src(size_t(w) * h * c);
  for (auto& v : src) v = T(rng());
  // Region that leaves room for the kernel on every side.
  const int ox = ks.width, oy = ks.height;
  const Size roi{w - 2 * ks.width, h - 2 * ks.height};
  // The sentinel fills the whole destination, so a sample written left, right, above or below the
  // region shows up in the comparison.
  std::vector<T> dst(src.size(), T(0x5A));
  const int step = w * c * int(sizeof(T));
  // Both pointers start at the region's first pixel while the step still spans the full image row,
  // so the filter may reach back before s0 for its neighbours.
  const T* s0 = src.data() + (size_t(oy) * w + ox) * c;
  T* d0 = dst.data() + (size_t(oy) * w + ox) * c;
  ASSERT_EQ(StsNoErr, Filter(s0, step, d0, step, roi, c, int(sizeof(T)), k.data(), ks, an, div));
  const auto ref = FilterRef(src, w, c, ox, oy, roi, k, ks, an, div);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < c; ++ch) {
        const T got = dst[(size_t(y) * w + x) * c + ch];
        const bool inside = x >= ox && x < ox + roi.width && y >= oy && y < oy + roi.height;
        // The reference holds only the region, packed, so image coordinates are shifted by (ox,
        // oy) before the lookup; outside the region the sentinel must have survived.
        const T want = inside ? ref[(size_t(y - oy) * roi.width + (x - ox)) * c + ch] : T(0x5A);
        ASSERT_EQ(want, got) << "x " << x << " y " << y << " ch " << ch << " div " << div;
      }
}

TEST(ImagekitFilter, AgreesWithPlainConvolutionAndWritesOnlyTheRegion) {
  // The weights add up to 24, so divisor 24 keeps brightness and the smaller divisors push bright
  // areas into the upper limit.
  const std::vector<int32_t> smooth = {1, 1, 1, 1, 16, 1, 1, 1, 1};
  // The negative weights can make a sum fall below zero, which has to be limited to 0.
  const std::vector<int32_t> laplace = {0, -1, 0, -1, 5, -1, 0, -1, 0};
  // An asymmetric kernel: a filter that forgot to turn it would still pass with the two symmetric
  // ones above.
  const std::vector<int32_t> skew = {1, 2, 0, 0, 3, 0, 0, 0, 7};
  // Two samples of 65535 times 40000 give 5,242,800,000, more than 32 bits hold, so the sum needs
  // a wider type.
  const std::vector<int32_t> big = {40000, 1, 40000};
  for (int div : {1, 2, 3, 9, 24, 25, 70000}) {
    CheckAgainstReference<uint8_t>(1, smooth, {3, 3}, {1, 1}, div, 1);
    CheckAgainstReference<uint8_t>(3, skew, {3, 3}, {1, 1}, div, 2);
    CheckAgainstReference<uint8_t>(4, laplace, {3, 3}, {1, 1}, div, 3);
    CheckAgainstReference<uint16_t>(1, smooth, {3, 3}, {1, 1}, div, 4);
    CheckAgainstReference<uint16_t>(3, laplace, {3, 3}, {1, 1}, div, 5);
    CheckAgainstReference<uint16_t>(1, big, {3, 1}, {0, 0}, div, 6);
  }
  // Kernels larger than 3 x 3 take the row-accumulating path, with each way of dividing.
  std::vector<int32_t> box5(25, 1);
  // Raises the total from 25 to 27, so divisor 27 keeps brightness. With divisor 1 << 23 even the
  // largest 16-bit sum, 27 * 65535 = 1,769,445, is below half the divisor and every result must be
  // 0.
  box5[12] = 3;
  for (int div : {1, 9, 27, 1 << 23}) {
    CheckAgainstReference<uint8_t>(1, box5, {5, 5}, {2, 2}, div, 7);
    // The off-centre anchor reads 3 rows below but only 1 above, so a mix-up of the x and y
    // anchors or of the directions shows.
    CheckAgainstReference<uint8_t>(3, box5, {5, 5}, {1, 3}, div, 8);
    CheckAgainstReference<uint16_t>(1, box5, {5, 5}, {2, 2}, div, 9);
  }
}

// The seed starts at 20 on every call, so each form cap is tested on the same sequence of images.
void CheckRingKernels() {
  struct Ring {
    int32_t around, centre;
  };
  // Includes the plain box, a ring of zeros and a zero centre, the edge cases of this shape.
  const Ring rings[] = {{1, 1}, {1, 2}, {1, 4}, {1, 10}, {1, 16}, {2, 3}, {0, 5}, {3, 0}, {7, 200}};
  uint32_t seed = 20;
  for (const Ring& r : rings) {
    std::vector<int32_t> k(9, r.around);
    k[4] = r.centre;
    // The sum of all nine weights, which keeps brightness: {7, 200} gives 256. The lower limit of
    // 1 keeps the divisor valid should a ring be added whose weights sum to zero or less.
    const int gauss = std::max(1, 8 * r.around + r.centre);
    for (int div : {gauss, 1, 7, 24})
      for (int width : {9, 37, 150}) {  // rows narrower than a vector, and ones with remainders
        SCOPED_TRACE(testing::Message() << "ring " << r.around << "/" << r.centre << " width " << width);
        for (int c : {1, 3, 4}) {
          CheckAgainstReference<uint8_t>(c, k, {3, 3}, {1, 1}, div, seed++, width, 9);
          CheckAgainstReference<uint16_t>(c, k, {3, 3}, {1, 1}, div, seed++, width, 9);
        }
      }
  }
  // Almost a ring: one outer weight differs, wherever it is.
  for (int at : {0, 1, 2, 3, 5, 6, 7, 8}) {
    std::vector<int32_t> k(9, 1);
    k[4] = 4;
    // The weights now add up to 7 + 2 + 4 = 13, the divisor used below. Position 4 is left out of
    // the loop because changing the centre would still leave a ring.
    k[size_t(at)] = 2;
    SCOPED_TRACE(testing::Message() << "weight 2 at " << at);
    CheckAgainstReference<uint8_t>(3, k, {3, 3}, {1, 1}, 13, seed++, 150, 9);
    CheckAgainstReference<uint16_t>(1, k, {3, 3}, {1, 1}, 13, seed++, 150, 9);
  }
}

// 3 x 3 kernels with one weight around the centre (the smoothing kernels, and others of that
// shape) take a path of their own, in each of its forms: rows wide enough for every vector step
// and its remainder.
TEST(ImagekitFilter, RingKernelsAgreeWithPlainConvolution) {
  for (int cap : {0, 1, 2}) {
    SetFilterFormCap(cap);
    SCOPED_TRACE(testing::Message() << "forms up to " << cap);
    CheckRingKernels();
  }
  // Later tests in this process would otherwise depend on the last cap tried. Failed assertions in
  // the helpers return only from those helpers, so this line is still reached.
  SetFilterFormCap(2);
}

TEST(ImagekitFilter, RoundsHalvesAwayFromZero) {
  // 1 x 1 kernel, divisor 2: v / 2 rounds .5 up.
  std::vector<uint8_t> src = {0, 1, 2, 3, 254, 255}, dst(6);
  const int32_t one = 1;
  // 255 / 2 = 127.5 must give 128, and 3 / 2 = 1.5 must give 2.
  ASSERT_EQ(StsNoErr, Filter_8u_C1R(src.data(), 6, dst.data(), 6, {6, 1}, &one, {1, 1}, {0, 0}, 2));
  EXPECT_EQ((std::vector<uint8_t>{0, 1, 1, 2, 127, 128}), dst);
  // Divisor 24: a sum of 12 gives 1, a sum of 11 gives 0.
  std::vector<uint8_t> s2 = {12, 11}, d2(2);
  const int32_t k1 = 1;
  Filter_8u_C1R(s2.data(), 2, d2.data(), 2, {2, 1}, &k1, {1, 1}, {0, 0}, 24);
  EXPECT_EQ((std::vector<uint8_t>{1, 0}), d2);
}

TEST(ImagekitFilter, AppliesTheKernelMirroredAboutItsAnchor) {
  // Only the top-left weight set: with anchor (1, 1) it takes the pixel below right.
  const int32_t k[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  uint8_t src[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, dst = 0;
  // src + 4 is the middle pixel, 5. Weight (0, 0) reads one column right and one row down of it,
  // which is src[8] = 9; an unturned kernel would give 1.
  ASSERT_EQ(StsNoErr, Filter_8u_C1R(src + 4, 3, &dst, 3, {1, 1}, k, {3, 3}, {1, 1}, 1));
  EXPECT_EQ(9, dst);
}

TEST(ImagekitFilter, SaturatesToTheSampleRange) {
  const int32_t k[3] = {1, 1, 1};
  uint16_t src[3] = {65535, 65535, 65535}, dst = 0;
  // The sum is 3 * 65535 = 196605, which would wrap if it were merely cut to 16 bits. The step is
  // in bytes: 6 for three samples.
  Filter_16u_C1R(src + 1, 6, &dst, 6, {1, 1}, k, {3, 1}, {1, 0}, 1);
  EXPECT_EQ(65535, dst);
  const int32_t neg[3] = {-1, -1, -1};
  uint8_t s8[3] = {9, 9, 9}, d8 = 77;
  // The sum is -27; starting d8 at 77 proves that the 0 was written.
  Filter_8u_C1R(s8 + 1, 3, &d8, 3, {1, 1}, neg, {3, 1}, {1, 0}, 1);
  EXPECT_EQ(0, d8);
}

TEST(ImagekitFilter, RejectsBadArgumentsWithoutWriting) {
  uint8_t src[16] = {}, dst[16];
  std::memset(dst, 0x33, sizeof dst);
  const int32_t k[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  // src + 5 is pixel (1, 1) of a 4 x 4 image, so the 2 x 2 region has the one-pixel border a 3 x 3
  // kernel needs, and only the divisor is wrong.
  EXPECT_EQ(StsDivisorErr, Filter_8u_C1R(src + 5, 4, dst + 5, 4, {2, 2}, k, {3, 3}, {1, 1}, 0));
  EXPECT_EQ(StsAnchorErr, Filter_8u_C1R(src + 5, 4, dst + 5, 4, {2, 2}, k, {3, 3}, {3, 1}, 9));
  EXPECT_EQ(StsSizeErr, Filter_8u_C1R(src + 5, 4, dst + 5, 4, {0, 2}, k, {3, 3}, {1, 1}, 9));
  EXPECT_EQ(StsNullPtrErr, Filter_8u_C1R(src + 5, 4, dst + 5, 4, {2, 2}, nullptr, {3, 3}, {1, 1}, 9));
  EXPECT_EQ(StsStepErr, Filter(src + 5, 4, dst + 5, 4, {2, 2}, 3, 1, k, {3, 3}, {1, 1}, 9));
  for (uint8_t b : dst) EXPECT_EQ(0x33, b);
}

// ---- resize -------------------------------------------------------------------------------

TEST(ImagekitResize, UnitFactorCopiesForEveryInterpolation) {
  const int w = 7, h = 5;
  for (const Kind& k : kKinds) {
    const int pb = k.channels * k.sampleBytes;
    const auto src = Pattern(size_t(w) * h * pb, 11);
    for (Interp in : {Interp::Nearest, Interp::Linear, Interp::Cubic}) {
      std::vector<uint8_t> dst(src.size());
      // At factor 1 each destination centre falls exactly on a source pixel, where the linear and
      // cubic weights of the neighbours are zero, so even these must copy exactly.
      ASSERT_EQ(StsNoErr, Resize(src.data(), {w, h}, w * pb, {0, 0, w, h}, dst.data(), w * pb, {w, h}, 1.0,
                                 1.0, k.channels, k.sampleBytes, in));
      EXPECT_EQ(src, dst) << "interp " << int(in) << " channels " << k.channels;
    }
  }
}

TEST(ImagekitResize, NearestDoublingRepeatsEachPixel) {
  const uint8_t src[6] = {1, 2, 3, 4, 5, 6};  // 3 x 2
  uint8_t dst[24];
  ASSERT_EQ(StsNoErr, Resize_8u_C1R(src, {3, 2}, 3, {0, 0, 3, 2}, dst, 6, {6, 4}, 2.0, 2.0, Interp::Nearest));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(src[(y / 2) * 3 + x / 2], dst[y * 6 + x]);
}

TEST(ImagekitResize, LinearHalvingAveragesPairsRoundingHalvesUp) {
  // Pixel centres: destination pixel d samples source 2d + 0.5, the mean of 2d and 2d + 1.
  const uint16_t src[8] = {10, 11, 100, 200, 0, 1, 65535, 65535};
  uint16_t dst[4];
  ASSERT_EQ(StsNoErr, Resize_16u_C1R(src, {8, 1}, 16, {0, 0, 8, 1}, dst, 8, {4, 1}, 0.5, 1.0, Interp::Linear));
  // The mean of 10 and 11 is 10.5 and goes up to 11. The last pair adds up to 131070, which must
  // not be cut to 16 bits before halving.
  EXPECT_EQ(11, dst[0]);
  EXPECT_EQ(150, dst[1]);
  EXPECT_EQ(1, dst[2]);
  EXPECT_EQ(65535, dst[3]);
}

TEST(ImagekitResize, FlatImagesStayFlatAndCubicOvershootSaturates) {
  // A flat colour image stays flat at any factor.
  std::vector<uint8_t> flat(size_t(9) * 6 * 3);
  // Channels hold 40, 41 and 42, so mixing neighbouring channels would show even in a flat image.
  for (size_t i = 0; i < flat.size(); ++i) flat[i] = uint8_t(40 + i % 3);
  std::vector<uint8_t> out(size_t(14) * 4 * 3);
  ASSERT_EQ(StsNoErr, Resize_8u_C3R(flat.data(), {9, 6}, 27, {0, 0, 9, 6}, out.data(), 42, {14, 4}, 14.0 / 9,
                                    4.0 / 6, Interp::Cubic));
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(40 + i % 3, out[i]) << i;
  // A hard step: cubic rings below 0 and above 255 next to it; the results are limited, not wrapped.
  uint8_t step[8] = {0, 0, 0, 0, 255, 255, 255, 255}, up[32];
  ASSERT_EQ(StsNoErr, Resize_8u_C1R(step, {8, 1}, 8, {0, 0, 8, 1}, up, 32, {32, 1}, 4.0, 1.0, Interp::Cubic));
  // By the cubic formula in ResizeRef, x = 11 samples at 2.375 and gives the first 255 pixel a
  // weight of about -0.044, so the raw value is near -11 and must be limited to 0.
  for (int x = 0; x < 12; ++x) EXPECT_EQ(0, up[x]) << x;
  for (int x = 20; x < 32; ++x) EXPECT_EQ(255, up[x]) << x;
  for (int x = 12; x < 20; ++x) EXPECT_LE(up[x], up[x + 1]) << x;
}

TEST(ImagekitResize, ReadsOnlyInsideTheSourceRectangle) {
  // 6 x 6 image with a border of 255 around a 4 x 4 interior of 7.
  uint8_t src[36];
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) src[y * 6 + x] = (x == 0 || y == 0 || x == 5 || y == 5) ? 255 : 7;
  uint8_t dst[49];
  // Destination pixel 0 samples at 0.5 / 1.75 - 0.5 = -0.21 within the rectangle, so the cubic
  // taps reach past its edge. They must repeat the edge pixel 7; taking in the 255 border would
  // change the result.
  ASSERT_EQ(StsNoErr, Resize_8u_C1R(src, {6, 6}, 6, {1, 1, 4, 4}, dst, 7, {7, 7}, 7.0 / 4, 7.0 / 4, Interp::Cubic));
  for (uint8_t v : dst) EXPECT_EQ(7, v);
}

// Direct double-precision evaluation of one destination sample, for comparison.
double ResizeRef(const std::vector<uint16_t>& src, int w, int h, int c, int ch, int dx, int dy, double xf,
                 double yf, Interp in) {
  // Coordinates outside the image repeat the nearest edge pixel.
  auto at = [&](int x, int y) {
    x = std::min(std::max(x, 0), w - 1);
    y = std::min(std::max(y, 0), h - 1);
    return double(src[(size_t(y) * w + x) * c + ch]);
  };
  // Maps pixel centres rather than corners: at factor 0.5, destination 1 samples 1.5 / 0.5 - 0.5 =
  // 2.5, midway between source pixels 2 and 3.
  const double fx = (dx + 0.5) / xf - 0.5, fy = (dy + 0.5) / yf - 0.5;
  if (in == Interp::Nearest) return at(int(std::floor(fx + 0.5)), int(std::floor(fy + 0.5)));
  // Floor matters for negative positions: -0.21 becomes pixel -1 with fraction 0.79, where a plain
  // cast would give pixel 0 and a negative fraction.
  const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
  const double tx = fx - ix, ty = fy - iy;
  if (in == Interp::Linear)
    return (1 - ty) * ((1 - tx) * at(ix, iy) + tx * at(ix + 1, iy)) + ty * ((1 - tx) * at(ix, iy + 1) + tx * at(ix + 1, iy + 1));
  // Cubic weight by distance: 1 at 0, 0 at 1 and from 2 on, negative in between. Halfway between
  // pixels the four weights are -0.0625, 0.5625, 0.5625 and -0.0625, which add up to 1.
  auto k = [](double d) {
    d = std::fabs(d);
    return d < 1 ? (1.5 * d - 2.5) * d * d + 1 : d < 2 ? ((-0.5 * d + 2.5) * d - 4) * d + 2 : 0.0;
  };
  double v = 0;
  for (int j = -1; j <= 2; ++j)
    for (int i = -1; i <= 2; ++i) v += k(tx - i) * k(ty - j) * at(ix + i, iy + j);
  return v;
}

TEST(ImagekitResize, AgreesWithDirectEvaluationAtOtherFactors) {
  const int w = 13, h = 9, c = 3;
  std::mt19937 rng(21);
  std::vector<uint16_t> src(size_t(w) * h * c);
  for (auto& v : src) v = uint16_t(rng() % 60000 + 1000);  // away from the limits
  struct Case {
    int dw, dh;
  };
  // Enlarges both sides, shrinks both, then keeps the width or the height at factor 1 while the
  // other side changes.
  for (Case k : {Case{20, 14}, Case{7, 4}, Case{13, 5}, Case{31, 9}}) {
    const double xf = double(k.dw) / w, yf = double(k.dh) / h;
    for (Interp in : {Interp::Nearest, Interp::Linear, Interp::Cubic}) {
      std::vector<uint16_t> dst(size_t(k.dw) * k.dh * c);
      ASSERT_EQ(StsNoErr, Resize_16u_C3R(src.data(), {w, h}, w * c * 2, {0, 0, w, h}, dst.data(), k.dw * c * 2,
                                         {k.dw, k.dh}, xf, yf, in));
      for (int y = 0; y < k.dh; ++y)
        for (int x = 0; x < k.dw; ++x)
          for (int ch = 0; ch < c; ++ch) {
            // Cubic can still overshoot the range, so the reference is limited too. It is not
            // rounded, so up to half of the tolerance below is used by the rounding of the result.
            const double want = std::clamp(ResizeRef(src, w, h, c, ch, x, y, xf, yf, in), 0.0, 65535.0);
            // single-precision sums: within one step of the exact value
            ASSERT_NEAR(want, dst[(size_t(y) * k.dw + x) * c + ch], 1.0)
                << k.dw << "x" << k.dh << " interp " << int(in) << " at " << x << "," << y;
          }
    }
  }
}

TEST(ImagekitResize, RejectsBadArguments) {
  uint8_t src[4] = {}, dst[4] = {9, 9, 9, 9};
  EXPECT_EQ(StsResizeFactorErr, Resize_8u_C1R(src, {2, 2}, 2, {0, 0, 2, 2}, dst, 2, {2, 2}, 0.0, 1.0, Interp::Linear));
  // NaN compares false with everything, so a plain "factor <= 0" check would let it through.
  EXPECT_EQ(StsResizeFactorErr, Resize_8u_C1R(src, {2, 2}, 2, {0, 0, 2, 2}, dst, 2, {2, 2}, NAN, 1.0, Interp::Linear));
  EXPECT_EQ(StsInterpolationErr, Resize(src, {2, 2}, 2, {0, 0, 2, 2}, dst, 2, {2, 2}, 1, 1, 1, 1, Interp(7)));
  EXPECT_EQ(StsStepErr, Resize_8u_C1R(src, {2, 2}, 1, {0, 0, 2, 2}, dst, 2, {2, 2}, 1.0, 1.0, Interp::Linear));
  // The rectangle starts at (5, 5), wholly outside the 2 x 2 image, so nothing is left to read.
  EXPECT_EQ(StsSizeErr, Resize_8u_C1R(src, {2, 2}, 2, {5, 5, 2, 2}, dst, 2, {2, 2}, 1.0, 1.0, Interp::Linear));
  for (uint8_t b : dst) EXPECT_EQ(9, b);
}

}  // namespace
