// The old-design P reader's row kernels (ReadPRows.h) against the per-pixel forms they replaced
// (readp_reference.h), bit for bit on random frames: every combination of dark frame, dark-column
// levels, single gain and multi-point curve, grey and colour with each Bayer phase, regions
// inside a larger map (offset, pitch, the Plus row skips), odd widths and single rows, edge
// samples (0, 1023, above 10 bits, a dark level at or above the sample), and frames split into
// bands of rows as the read-out threads split them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CorrectRows.h"
#include "ParallelRows.h"
#include "ReadPRows.h"
#include "readp_reference.h"

namespace {

uint16_t Sample(std::mt19937& rng) {
  static const uint16_t kEdge[] = {0, 1, 2, 511, 1022, 1023, 1024, 1500, 65535};
  return rng() % 6 == 0 ? kEdge[rng() % 9] : uint16_t(rng() % 1024);
}

uint16_t DarkLevel(std::mt19937& rng) {
  static const uint16_t kEdge[] = {0, 1, 1022, 1023, 1024, 1025, 4000, 65535};
  return rng() % 8 == 0 ? kEdge[rng() % 8] : uint16_t(rng() % 96);
}

struct Maps {
  std::vector<uint16_t> dark, coef, refA, refB;
  std::vector<float> c0, c1, c2;
  Maps(std::mt19937& rng, size_t n) : dark(n), coef(n), refA(n), refB(n), c0(n), c1(n), c2(n) {
    static const uint16_t kGain[] = {0, 1, 1023, 1024, 1025, 4096, 65535};
    std::uniform_real_distribution<float> slope(-0.5f, 3.0f);
    for (size_t i = 0; i < n; ++i) {
      dark[i] = DarkLevel(rng);
      coef[i] = rng() % 5 == 0 ? kGain[rng() % 7] : uint16_t(900 + rng() % 250);
      refA[i] = uint16_t(rng() % 6 == 0 ? rng() % 1100 : 150 + rng() % 200);
      refB[i] = uint16_t(rng() % 6 == 0 ? rng() % 1100 : 500 + rng() % 300);  // sometimes below refA
      // Slopes of 0 and below, a curve far above the top, one whose products reach 2^63 and more
      // (which the conversion to an integer turned into 0), and ones that are not numbers.
      static const float kSlope[] = {0.0f, -1.0f, 1e6f, 1e17f, -1e17f, INFINITY, -INFINITY, NAN};
      c0[i] = rng() % 10 == 0 ? kSlope[rng() % 8] : slope(rng);
      c1[i] = rng() % 10 == 0 ? kSlope[rng() % 8] : slope(rng);
      c2[i] = rng() % 10 == 0 ? kSlope[rng() % 8] : slope(rng);
    }
  }
};

}  // namespace

TEST(ReadPRows, CorrectionsMatchThePerPixelFormBitForBit) {
  std::mt19937 rng(2027);
  const uint32_t widths[] = {1, 2, 3, 5, 8, 17, 31, 64, 67, 130};
  int cases = 0;
  for (uint32_t w : widths)
    for (uint32_t rows : {1u, 2u, 5u, 9u})
      for (int skip = 0; skip < 3; ++skip)
        for (int mode = 0; mode < 64; ++mode) {
          // mode bits: dark frame, dark columns, levels kept, gain, multi-point, colour
          const bool withDark = mode & 1, darkColumns = mode & 2, levels = mode & 4, sens = mode & 8;
          const bool multi = (mode & 16) != 0, colour = (mode & 32) != 0;
          const uint32_t pitch = w + uint32_t(rng() % 5);
          const uint64_t offset = rng() % 7;
          PRegionMap map;
          map.offset = offset, map.pitch = pitch, map.skip = skip;
          // The multi-point targets are the first four samples of the breakpoint maps.
          const uint64_t samples = std::max<uint64_t>(map.Index(w - 1, rows - 1) + 1 + rng() % 3, 4);
          Maps m(rng, samples);
          std::vector<int32_t> L(rows), R(rows);
          for (uint32_t y = 0; y < rows; ++y) {
            L[y] = int32_t(rng() % 600) - 100;
            R[y] = rng() % 4 == 0 ? L[y] : int32_t(rng() % 600) - 100;
          }
          std::vector<uint16_t> img(uint64_t{w} * rows);
          for (uint16_t& v : img) v = Sample(rng);
          PCorrectPlan p;
          p.width = w, p.rows = rows;
          if (withDark) p.dark = m.dark.data(), p.darkMap = map;
          p.darkColumns = darkColumns;
          if (levels) p.levelL = L.data(), p.levelR = R.data(), p.pedestal = rng() % 2 ? 256 : 0;
          p.sens = sens;
          if (sens || rng() % 2) p.coef = m.coef.data(), p.coefMap = map;
          if (multi) {
            p.refA = m.refA.data(), p.refB = m.refB.data();
            p.c0 = m.c0.data(), p.c1 = m.c1.data(), p.c2 = m.c2.data();
            p.full = map;
          }
          p.colour = colour, p.bayer = rng() % 4;
          std::vector<uint16_t> want = img, got = img, split = img;
          p.img = want.data();
          reference::CorrectP(p);
          p.img = got.data();
          CorrectPRows(p, 0, rows);
          ASSERT_EQ(got, want) << "width " << w << " rows " << rows << " skip " << skip << " mode " << mode;
          // Bands of rows, in any order.
          const uint32_t cut = rows / 2;
          p.img = split.data();
          CorrectPRows(p, cut, rows);
          CorrectPRows(p, 0, cut);
          ASSERT_EQ(split, want) << "split width " << w << " rows " << rows << " skip " << skip << " mode " << mode;
          ++cases;
        }
  EXPECT_EQ(cases, 10 * 4 * 3 * 64);
}

// The rescaling of every 10-bit sample by every dark level below it, and at or above it: alone,
// and ahead of a multi-point curve that keeps every sample (slope 1 below a first breakpoint
// above them all), which takes it on its way.
TEST(ReadPRows, RescalingIsExactForEverySampleAndDarkLevel) {
  std::vector<uint16_t> dark(1026);
  for (uint32_t k = 0; k < dark.size(); ++k) dark[k] = uint16_t(k);
  const size_t n = dark.size();
  std::vector<uint16_t> refA(n, 2000), refB(n, 3000);
  std::vector<float> one(n, 1.0f), two(n, 2.0f);
  std::vector<uint16_t> want(n), got(n);
  for (const bool curve : {false, true}) {
    for (uint32_t v = 0; v <= 1023; ++v) {
      std::fill(want.begin(), want.end(), uint16_t(v));
      got = want;
      PCorrectPlan p;
      p.width = uint32_t(n), p.rows = 1, p.dark = dark.data();
      p.darkMap.pitch = p.width;
      if (curve) {
        p.refA = refA.data(), p.refB = refB.data(), p.c0 = one.data(), p.c1 = two.data(), p.c2 = two.data();
        p.full.pitch = p.width;
      }
      p.img = want.data();
      reference::CorrectP(p);
      p.img = got.data();
      CorrectPRows(p, 0, 1);
      ASSERT_EQ(got, want) << "v " << v << (curve ? " with the curve" : "");
    }
  }
}

// The dark-column levelling of a type 19 row: levels falling and rising, far apart (the
// quotient truncated toward zero), equal, and samples that land below 0 and above 1023.
TEST(ReadPRows, LevellingMatchesThePerPixelForm) {
  std::mt19937 rng(19);
  for (uint32_t w : {1u, 2u, 3u, 7u, 16u, 33u, 1920u})
    for (int k = 0; k < 40; ++k) {
      std::vector<uint16_t> src(w);
      for (uint16_t& v : src) v = Sample(rng);
      const int32_t L = int32_t(rng() % 3000) - 1000;
      const int32_t R = k % 5 == 0 ? L : int32_t(rng() % 3000) - 1000;
      std::vector<uint16_t> want(w, 0xAAAA), got(w, 0x5555);
      reference::LevelPRow(src.data(), want.data(), w, L, R);
      LevelPRow(src.data(), got.data(), w, L, R);
      ASSERT_EQ(got, want) << "width " << w << " L " << L << " R " << R;
    }
}

// The reader's offset and digital gain of gain step 1 go through the shared sample kernels;
// they must give what its own loops gave, at the edges of the 10-bit range and beyond.
TEST(ReadPRows, OffsetAndGainStepOneMatchTheReaderForms) {
  std::mt19937 rng(7);
  std::vector<uint16_t> img(4099);
  for (uint16_t& v : img) v = Sample(rng);
  for (int64_t offset : {-70001ll, -1024ll, -5ll, 1ll, 300ll, 1023ll, 90000ll}) {
    std::vector<uint16_t> want = img, got = img;
    reference::Offset(want.data(), want.size(), offset);
    OffsetSamples(got.data(), 0, got.size(), offset, 1023);
    ASSERT_EQ(got, want) << "offset " << offset;
  }
  std::vector<uint16_t> want = img, got = img;
  reference::GainStepOne(want.data(), want.size());
  ScaleSamples(got.data(), 0, got.size(), 1474, 1023);
  ASSERT_EQ(got, want);
}

// The corrections reading their samples from camera rows elsewhere (a pitch wider than the
// image, the image from a column offset) and applying the digital gain on the way give what
// the in-place form and a separate gain pass gave: 10-bit frames, which take the row kernels
// (widths with and without a tail of fewer than eight samples), and frames with a sample above
// 10 bits in the first eight samples, in the tail or in every other row (whose level offsets
// must not be kept half worked out for the next row with the same levels); rows with equal
// and with different level differences; one thread and several, in bands of any split.
TEST(ReadPRows, CameraRowsElsewhereAndTheGainGiveTheInPlaceForm) {
  std::mt19937 rng(4242);
  const uint32_t widths[] = {3, 8, 9, 16, 21, 67, 130, 1925};
  for (uint32_t w : widths)
    for (int mode = 0; mode < 64; mode += w > 100 ? 7 : 1)  // wide rows: a spread of the modes
      for (int above = 0; above < 4; ++above) {  // 10-bit, first step, tail, every other row
        const uint32_t rows = 7 + rng() % 5;
        const bool withDark = mode & 1, darkColumns = mode & 2, levels = mode & 4, sens = mode & 8;
        const bool multi = (mode & 16) != 0, colour = (mode & 32) != 0;
        PRegionMap map;
        map.offset = rng() % 5, map.pitch = w + uint32_t(rng() % 3), map.skip = int(rng() % 3);
        const uint64_t samples = std::max<uint64_t>(map.Index(w - 1, rows - 1) + 1, 4);
        Maps m(rng, samples);
        // Level pairs repeat: half the rows share the difference of the row before.
        std::vector<int32_t> L(rows), R(rows);
        for (uint32_t y = 0; y < rows; ++y) {
          L[y] = int32_t(rng() % 200);
          R[y] = y > 0 && rng() % 2 ? L[y] + (R[y - 1] - L[y - 1]) : int32_t(rng() % 200);
        }
        std::vector<uint16_t> img(uint64_t{w} * rows);
        for (uint16_t& v : img) v = uint16_t(Sample(rng) & 1023);
        for (uint32_t y = 0; y < rows; ++y) {
          uint16_t* row = img.data() + uint64_t{y} * w;
          if (above == 1) row[rng() % std::min(w, 8u)] = 1024;
          if (above == 2) row[w - 1 - rng() % std::max(1u, w % 8)] = 4000;
          if (above == 3 && y % 2 == 0) row[w - 1] = 65535;
        }
        // Camera rows: more samples a row than the image, which starts at a column offset; the
        // rest noise.
        static const uint32_t kColumn[] = {0, 5, 34};
        const uint32_t column = kColumn[rng() % 3];
        const uint64_t pitch = w + column + rng() % 9;
        std::vector<uint16_t> camera(pitch * rows + column);
        for (uint16_t& v : camera) v = uint16_t(rng());
        for (uint32_t y = 0; y < rows; ++y)
          std::copy_n(img.begin() + uint64_t{y} * w, w, camera.begin() + int64_t(y * pitch + column));
        PCorrectPlan p;
        p.width = w, p.rows = rows;
        if (withDark) p.dark = m.dark.data(), p.darkMap = map;
        p.darkColumns = darkColumns;
        if (levels) p.levelL = L.data(), p.levelR = R.data(), p.pedestal = 256;
        p.sens = sens;
        if (sens) p.coef = m.coef.data(), p.coefMap = map;
        if (multi) {
          p.refA = m.refA.data(), p.refB = m.refB.data();
          p.c0 = m.c0.data(), p.c1 = m.c1.data(), p.c2 = m.c2.data();
          p.full = map;
        }
        p.colour = colour, p.bayer = rng() % 4;
        const uint32_t scale = mode % 3 == 0 ? 0 : 1474;
        std::vector<uint16_t> want = img;
        p.img = want.data();
        reference::CorrectP(p);
        if (scale) reference::GainStepOne(want.data(), want.size());
        const std::string at = "width " + std::to_string(w) + " mode " + std::to_string(mode) + " above " +
                               std::to_string(above);
        p.src = camera.data(), p.srcPitch = pitch, p.srcColumn = column, p.scale = scale;
        const std::vector<uint16_t> cameraBefore = camera;
        for (uint32_t threads : {1u, 3u}) {
          SetReadoutThreads(threads);
          std::vector<uint16_t> got(img.size(), 0xEEEE);
          p.img = got.data();
          ParallelRows(rows, 1, [&](uint32_t y0, uint32_t y1) { CorrectPRows(p, y0, y1); });
          ASSERT_EQ(got, want) << at << " threads " << threads;
        }
        SetReadoutThreads(0);
        // Bands in any order; in place with the gain.
        std::vector<uint16_t> split(img.size(), 0xEEEE);
        p.img = split.data();
        const uint32_t cut = 1 + rng() % (rows - 1);
        CorrectPRows(p, cut, rows);
        CorrectPRows(p, 0, cut);
        ASSERT_EQ(split, want) << at << " bands";
        ASSERT_EQ(camera, cameraBefore) << at << " the camera rows are only read";
        std::vector<uint16_t> inPlace = img;
        p.img = inPlace.data(), p.src = nullptr;
        CorrectPRows(p, 0, rows);
        ASSERT_EQ(inPlace, want) << at << " in place";
      }
}
