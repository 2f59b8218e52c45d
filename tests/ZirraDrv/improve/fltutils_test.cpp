// Tests of the colour-matrix utilities: multiplication order, the elementary matrices,
// saturation, the two hue rotations and the 16.16 forms.
#include "FltUtils.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

void Transform(const FLT_MATRIX m, const float in[3], float out[3]) { xformpnt(m, in[0], in[1], in[2], &out[0], &out[1], &out[2]); }

float Lum(const float c[3]) { return kLumRed * c[0] + kLumGreen * c[1] + kLumBlue * c[2]; }

TEST(FltUtils, MatrixmultIsBTimesAAndAliasSafe) {
  FLT_MATRIX a, b, c;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      a[y][x] = float(y * 4 + x + 1);
      b[y][x] = float((y + 1) * (x + 2) % 7);
    }
  matrixmult(a, b, c);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      float want = 0;
      for (int k = 0; k < 4; ++k) want += b[y][k] * a[k][x];
      EXPECT_FLOAT_EQ(want, c[y][x]);
    }
  FLT_MATRIX a2, b2;
  std::memcpy(a2, a, sizeof a);
  std::memcpy(b2, b, sizeof b);
  matrixmult(a2, b2, a2);  // c = a
  matrixmult(a, b2, b2);   // c = b
  EXPECT_EQ(0, std::memcmp(c, a2, sizeof c));
  EXPECT_EQ(0, std::memcmp(c, b2, sizeof c));
}

TEST(FltUtils, ElementaryMatricesActOnRowVectors) {
  FLT_MATRIX m;
  float out[3];
  const float red[3] = {1, 0, 0};
  // Scaling.
  identmat(m);
  cscalemat(m, 2, 3, 4);
  const float c[3] = {1, 1, 1};
  Transform(m, c, out);
  EXPECT_FLOAT_EQ(2, out[0]);
  EXPECT_FLOAT_EQ(3, out[1]);
  EXPECT_FLOAT_EQ(4, out[2]);
  // z rotation by 90 degrees (sine 1, cosine 0): x goes to y.
  identmat(m);
  zrotatemat(m, 1, 0);
  Transform(m, red, out);
  EXPECT_FLOAT_EQ(0, out[0]);
  EXPECT_FLOAT_EQ(1, out[1]);
  // x rotation: y goes to z; y rotation: z goes to x.
  const float gy[3] = {0, 1, 0}, bz[3] = {0, 0, 1};
  identmat(m);
  xrotatemat(m, 1, 0);
  Transform(m, gy, out);
  EXPECT_FLOAT_EQ(1, out[2]);
  identmat(m);
  yrotatemat(m, 1, 0);
  Transform(m, bz, out);
  EXPECT_FLOAT_EQ(1, out[0]);
  // Shear of z into x and y.
  identmat(m);
  zshearmat(m, 0.5f, -0.25f);
  const float p[3] = {1, 2, 4};
  Transform(m, p, out);
  EXPECT_FLOAT_EQ(1, out[0]);
  EXPECT_FLOAT_EQ(2, out[1]);
  EXPECT_FLOAT_EQ(4 + 0.5f - 0.5f, out[2]);
  // The fourth row translates.
  identmat(m);
  m[3][0] = 10;
  Transform(m, p, out);
  EXPECT_FLOAT_EQ(11, out[0]);
  // Operations apply in call order: scale then rotate differs from rotate then scale.
  FLT_MATRIX sr, rs;
  identmat(sr);
  cscalemat(sr, 2, 1, 1);
  zrotatemat(sr, 1, 0);
  identmat(rs);
  zrotatemat(rs, 1, 0);
  cscalemat(rs, 2, 1, 1);
  Transform(sr, red, out);
  EXPECT_FLOAT_EQ(2, out[1]);  // scaled to 2, then turned onto y
  Transform(rs, red, out);
  EXPECT_FLOAT_EQ(1, out[1]);  // turned onto y, where the scale of x does not reach
}

TEST(FltUtils, SaturationZeroGivesTheWeightedGrey) {
  FLT_MATRIX m;
  identmat(m);
  saturatemat(m, 0);
  const float c[3] = {30, 120, 210};
  float out[3];
  Transform(m, c, out);
  const float grey = 0.3086f * 30 + 0.6094f * 120 + 0.0820f * 210;
  for (float v : out) EXPECT_NEAR(grey, v, 1e-4);
  // Saturation 1 changes nothing; 2 doubles the distance from the grey.
  identmat(m);
  saturatemat(m, 2);
  Transform(m, c, out);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(2 * c[i] - grey, out[i], 1e-3);
}

TEST(FltUtils, HueRotationsTurnAboutTheGreyAxis) {
  FLT_MATRIX m;
  float out[3];
  const float grey[3] = {50, 50, 50};
  for (float deg : {0.0f, 33.0f, 120.0f, -75.0f, 180.0f}) {
    identmat(m);
    simplehuerotatemat(m, deg);
    Transform(m, grey, out);
    for (float v : out) EXPECT_NEAR(50, v, 1e-4) << deg;
  }
  // +120 degrees: red goes to green, green to blue.
  identmat(m);
  simplehuerotatemat(m, 120);
  const float red[3] = {1, 0, 0}, green[3] = {0, 1, 0};
  Transform(m, red, out);
  EXPECT_NEAR(0, out[0], 1e-6);
  EXPECT_NEAR(1, out[1], 1e-6);
  EXPECT_NEAR(0, out[2], 1e-6);
  Transform(m, green, out);
  EXPECT_NEAR(1, out[2], 1e-6);
}

TEST(FltUtils, LuminanceKeepingHueRotationKeepsLuminance) {
  const float colours[][3] = {{1, 0, 0}, {0, 1, 0}, {0.2f, 0.7f, 0.4f}};
  for (float deg : {30.0f, 120.0f, 250.0f}) {
    FLT_MATRIX keep, simple;
    identmat(keep);
    huerotatemat(keep, deg);
    identmat(simple);
    simplehuerotatemat(simple, deg);
    for (const auto& c : colours) {
      float out[3];
      Transform(keep, c, out);
      EXPECT_NEAR(Lum(c), Lum(out), 1e-5) << deg;
    }
    // The plain rotation does not keep it (red turned to green changes luminance).
    float out[3];
    Transform(simple, colours[0], out);
    if (deg == 120.0f) {
      EXPECT_GT(std::abs(Lum(out) - Lum(colours[0])), 0.1f);
    }
  }
}

TEST(FltUtils, FixedPointFormsTruncateTowardZeroAndLimit) {
  FLT_MATRIX m;
  identmat(m);
  m[0][0] = 0.99999994f;
  m[0][1] = -0.99999994f;
  m[1][0] = -1.5f;
  m[2][3] = 1e10f;
  LNG_MATRIX l;
  mat2lmat(m, l);
  EXPECT_EQ(65535, l[0][0]);
  EXPECT_EQ(-65535, l[0][1]);
  EXPECT_EQ(-98304, l[1][0]);
  EXPECT_EQ(65536, l[1][1]);
  EXPECT_EQ(INT32_MAX, l[2][3]);
  // lxformRGB: 8-bit colours, truncated, limited to 0..255.
  LNG_MATRIX t = {{0x18000, 0, 0, 0}, {0, 0x8000, 0, 0}, {0, 0, -0x10000, 0}, {0, 0, 0, 0x10000}};
  int r = 200, g = 3, b = 9;
  lxformRGB(t, &r, &g, &b);
  EXPECT_EQ(255, r);  // 300
  EXPECT_EQ(1, g);    // 1.5
  EXPECT_EQ(0, b);    // -9
}

TEST(FltUtils, InitHueMatrixNeutralAndGrey) {
  LNG_MATRIX h;
  InitHueMatrix(h, 0, 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_NEAR(y == x ? 65536 : 0, h[y][x], 1) << y << x;
  EXPECT_EQ(65536, h[3][3]);
  // Saturation 0: every column of a row is the same weight.
  InitHueMatrix(h, 0, 0);
  const float w[3] = {kLumRed, kLumGreen, kLumBlue};
  for (int y = 0; y < 3; ++y) {
    EXPECT_NEAR(w[y] * 65536, h[y][0], 2);
    EXPECT_NEAR(h[y][0], h[y][1], 1);
    EXPECT_NEAR(h[y][0], h[y][2], 1);
  }
}

}  // namespace
