// Tests of the look-up curves and numeric fits: predefined tone curves, gamma and identity
// tables, LU factorisation, splines, the polynomial fit and the 4x4 inverse.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "polyn.h"

namespace {

std::vector<uint16_t> Curve(int curve, int inBits, int outBits, uint16_t fill = 0xBEEF) {
  std::vector<uint16_t> lut(size_t{1} << inBits, fill);
  GeneratePredefinedLut(curve, inBits, outBits, lut.data());
  return lut;
}

struct CurvePoint {
  int curve, inBits, outBits;
  int index;
  int value;
};

TEST(PredefinedLut, ValuesAndEnds) {
  const CurvePoint cases[] = {
      // Ends: curves 2-4 reach N - 1, curve 5 stops at N - 2.
      {2, 8, 8, 255, 255}, {3, 8, 8, 255, 255}, {4, 8, 8, 255, 255}, {5, 8, 8, 255, 254},
      {2, 10, 10, 1023, 1023}, {5, 10, 10, 1023, 1022},
      // Pieces of each curve at 8 bits.
      {2, 8, 8, 10, 20}, {2, 8, 8, 32, 64}, {2, 8, 8, 192, 224},
      {3, 8, 8, 47, 94}, {3, 8, 8, 48, 96}, {3, 8, 8, 160, 208},
      {4, 8, 8, 15, 60}, {4, 8, 8, 16, 64}, {4, 8, 8, 32, 96}, {4, 8, 8, 128, 192},
      {5, 8, 8, 63, 31}, {5, 8, 8, 64, 32}, {5, 8, 8, 128, 96},
      // Eight-bit input is never shifted, even for a narrower output.
      {2, 8, 6, 255, 255}, {4, 8, 4, 128, 192},
      // Wider input is shifted down to the output width.
      {2, 10, 8, 1023, 255}, {2, 10, 8, 40, 20}, {5, 12, 8, 4095, 255},
      // Curve 6: at a node the table holds the node's value; it ends at full scale.
      {6, 10, 8, 0, 0}, {6, 10, 8, 409, 102}, {6, 10, 8, 1023, 255}, {6, 10, 10, 409, 409},
      {6, 8, 8, 255, 255},
  };
  for (const CurvePoint& c : cases) {
    const auto lut = Curve(c.curve, c.inBits, c.outBits);
    EXPECT_EQ(lut[c.index], c.value) << "curve " << c.curve << " in " << c.inBits << " out "
                                     << c.outBits << " at " << c.index;
  }
}

TEST(PredefinedLut, CurvesAreMonotonicAndCoverTheTable) {
  for (int curve = 2; curve <= 6; ++curve) {
    for (int inBits : {8, 10, 12}) {
      const auto lut = Curve(curve, inBits, 8);
      for (size_t i = 0; i < lut.size(); ++i) {
        ASSERT_LE(lut[i], 255) << curve << " " << inBits << " " << i;
        if (i > 0) {
          ASSERT_GE(lut[i], lut[i - 1]) << curve << " " << inBits << " " << i;
        }
      }
    }
  }
  const auto s = Curve(6, 10, 8);
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(s[2], 0);
}

TEST(PredefinedLut, UnknownCurveLeavesTableUntouched) {
  // Neither written nor shifted, whatever the widths.
  for (int curve : {-1, 0, 1, 7, 10, 255}) {
    for (int inBits : {8, 10}) {
      const auto lut = Curve(curve, inBits, 8, 0x3FF);
      for (uint16_t v : lut) ASSERT_EQ(v, 0x3FF) << curve << " " << inBits;
    }
  }
  // An input width outside the table's range builds nothing either.
  std::vector<uint16_t> lut(4, 7);
  GeneratePredefinedLut(2, 0, 8, lut.data());
  GeneratePredefinedLut(2, 17, 8, lut.data());
  for (uint16_t v : lut) EXPECT_EQ(v, 7);
}

TEST(PredefinedLut, ControlPoints) {
  int x[6], y[6];
  NormalizePredefinedLutPoints(4, x, y);
  EXPECT_EQ((std::vector<int>(x, x + 6)), (std::vector<int>{0, 6, 12, 50, 75, 100}));
  EXPECT_EQ((std::vector<int>(y, y + 6)), (std::vector<int>{0, 24, 37, 75, 87, 100}));
  NormalizePredefinedLutPoints(9, x, y);
  EXPECT_EQ((std::vector<int>(x, x + 6)), (std::vector<int>{0, 20, 40, 60, 80, 100}));
  EXPECT_EQ((std::vector<int>(y, y + 6)), (std::vector<int>{0, 20, 40, 60, 80, 100}));
}

TEST(SimpleLuts, UnityAndReset) {
  std::vector<uint16_t> lut(1024, 9);
  UnityLut(10, 8, lut.data());
  EXPECT_EQ(lut[0], 0);
  EXPECT_EQ(lut[7], 1);
  EXPECT_EQ(lut[1023], 255);
  // A wider output is never a negative shift: the identity.
  UnityLut(10, 12, lut.data());
  EXPECT_EQ(lut[1023], 1023);
  ResetLut(lut.data(), 10);
  EXPECT_EQ(lut[9], 0);
  EXPECT_EQ(lut[10], 10);
  ResetLut(lut.data(), -5);
  EXPECT_EQ(lut[10], 10);
}

TEST(GammaLut, IdentityKneesAndShift) {
  std::vector<uint16_t> lut(1024, 1);
  GenerateGammaLut(10, 10, 64, 512, 10, 8, lut.data());
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(lut[i], i >> 2) << i;

  std::vector<uint16_t> g(256);
  GenerateGammaLut(20, 20, 0, 0, 8, 8, g.data());
  EXPECT_EQ(g[0], 0);
  EXPECT_EQ(g[64], 127);  // 255 * (64/255)^0.5 = 127.7
  EXPECT_EQ(g[255], 255);

  // Gamma 1.0 below the first knee, 2.0 from the second, blended between.
  GenerateGammaLut(10, 20, 100, 200, 8, 8, g.data());
  EXPECT_EQ(g[50], 50);
  EXPECT_EQ(g[150], 179);  // g = 1.5: 255 * (150/255)^(1/1.5) = 179.02
  EXPECT_EQ(g[255], 255);

  // Output wider than input: no shift; a zero gamma stays within range.
  GenerateGammaLut(10, 10, 0, 0, 8, 10, g.data());
  EXPECT_EQ(g[200], 200);
  GenerateGammaLut(0, 0, 0, 0, 8, 8, g.data());
  for (int i = 0; i < 255; ++i) ASSERT_LE(g[i], 255);
  EXPECT_EQ(g[255], 255);
}

TEST(LUDecomp, EdgeCases) {
  int perm[4] = {};
  int singular = 5;
  EXPECT_EQ(LUDecomp(nullptr, 0, perm, &singular), 1);
  EXPECT_EQ(singular, 0);

  double zeroRow[9] = {1, 2, 3, 0, 0, 0, 4, 5, 6};
  const std::vector<double> before(zeroRow, zeroRow + 9);
  EXPECT_EQ(LUDecomp(zeroRow, 3, perm, &singular), 0);
  EXPECT_EQ(std::vector<double>(zeroRow, zeroRow + 9), before);

  // Rank-deficient but without a zero row: completes and reports the tiny pivot.
  double rank1[4] = {1, 2, 2, 4};
  EXPECT_EQ(LUDecomp(rank1, 2, perm, &singular), 1);
  EXPECT_EQ(singular, 1);

  // Orders beyond the row-scale store are refused instead of overrunning it.
  std::vector<double> big(31 * 31, 1.0);
  std::vector<int> bigPerm(31);
  EXPECT_EQ(LUDecomp(big.data(), 31, bigPerm.data(), &singular), 0);
}

TEST(LUDecomp, SolvesWithPivoting) {
  // Leading zero forces a row exchange; solution (1, 2, 3).
  double a[9] = {0, 2, 1, 1, 1, 1, 2, 1, 3};
  double b[3] = {0 * 1 + 2 * 2 + 1 * 3, 1 + 2 + 3, 2 + 2 + 9};
  int perm[3];
  int singular = 0;
  ASSERT_EQ(LUDecomp(a, 3, perm, &singular), 1);
  EXPECT_EQ(singular, 0);
  LUSolve(a, 3, perm, b);
  EXPECT_NEAR(b[0], 1.0, 1e-12);
  EXPECT_NEAR(b[1], 2.0, 1e-12);
  EXPECT_NEAR(b[2], 3.0, 1e-12);
}

TEST(Fits, Polynomial) {
  const double x[5] = {-2, -1, 0, 1, 2};
  double y[5];
  for (int i = 0; i < 5; ++i) y[i] = x[i] * x[i] * x[i] * x[i] - 2 * x[i] * x[i] + 0.5 * x[i] + 3;
  double c[5];
  ASSERT_EQ(Resolve4thOrderPolynomium(x, y, c), 1);
  const double want[5] = {1, 0, -2, 0.5, 3};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(c[i], want[i], 1e-9) << i;

  // Two equal abscissae: singular, coefficients untouched.
  const double xs[5] = {0, 1, 1, 2, 3};
  double keep[5] = {7, 7, 7, 7, 7};
  EXPECT_EQ(Resolve4thOrderPolynomium(xs, y, keep), 0);
  for (double v : keep) EXPECT_EQ(v, 7);
}

double EvalSegment(const double* s, double t) { return ((s[0] * t + s[1]) * t + s[2]) * t + s[3]; }

TEST(Fits, NaturalSplines) {
  // Collinear nodes: every segment is the line itself.
  const double x5[5] = {0, 1, 3, 4, 7};
  double y5[5];
  for (int i = 0; i < 5; ++i) y5[i] = 2 * x5[i] + 1;
  double c16[16];
  ASSERT_EQ(Resolve4thOrderSpline(x5, y5, c16), 1);
  for (int j = 0; j < 4; ++j) {
    EXPECT_NEAR(c16[4 * j + 0], 0, 1e-12);
    EXPECT_NEAR(c16[4 * j + 1], 0, 1e-12);
    EXPECT_NEAR(c16[4 * j + 2], 2, 1e-12);
    EXPECT_DOUBLE_EQ(c16[4 * j + 3], y5[j]);
  }

  // The tone-curve nodes: interpolating, continuous in value and slope, natural ends.
  const double x6[6] = {0, 0.08, 0.40, 0.64, 0.86, 1.0};
  const double y6[6] = {0, 0.04, 0.40, 0.84, 0.98, 1.0};
  double c20[20];
  ASSERT_EQ(Resolve5thOrderSpline(x6, y6, c20), 1);
  EXPECT_NEAR(c20[1], 0, 1e-12);  // M_0 = 0
  for (int j = 0; j < 5; ++j) {
    const double h = x6[j + 1] - x6[j];
    EXPECT_DOUBLE_EQ(c20[4 * j + 3], y6[j]);
    EXPECT_NEAR(EvalSegment(c20 + 4 * j, h), y6[j + 1], 1e-12) << j;
    if (j < 4) {
      const double* s = c20 + 4 * j;
      const double slope = 3 * s[0] * h * h + 2 * s[1] * h + s[2];
      EXPECT_NEAR(slope, c20[4 * (j + 1) + 2], 1e-9) << j;
    }
  }
  const double* last = c20 + 16;
  EXPECT_NEAR(6 * last[0] * (x6[5] - x6[4]) + 2 * last[1], 0, 1e-9);  // M_5 = 0
}

TEST(Invert4x4Matrix, IdentityGeneralAndSingular) {
  const double id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double out[16];
  ASSERT_EQ(Invert4x4Matrix(id, out), 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], id[i]);

  const double m[16] = {4, 7, 2, 3, 0, 5, 0, 1, 1, 0, 3, 2, 2, 1, 0, 6};
  ASSERT_EQ(Invert4x4Matrix(m, out), 1);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += m[r * 4 + k] * out[k * 4 + c];
      EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-12) << r << "," << c;
    }

  const double sing[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 5, 0, 2, 1};
  double keep[16];
  for (double& v : keep) v = -3;
  EXPECT_EQ(Invert4x4Matrix(sing, keep), 0);
  for (double v : keep) EXPECT_EQ(v, -3);
}

}  // namespace
