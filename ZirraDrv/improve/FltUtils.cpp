// Colour-matrix utilities (see FltUtils.h). Single-precision arithmetic throughout, except the
// degree-to-radian conversion of the rotation angles, which is done in double precision.
#include "FltUtils.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace {

// Fixed sines and cosines of the rotations that take the grey axis onto the z axis.
constexpr float kInvSqrt2 = 0.70710677f;   // 1 / sqrt(2)
constexpr float kInvSqrt3 = 0.57735026f;   // 1 / sqrt(3)
constexpr float kSqrt2By3 = 0.8164966f;    // sqrt(2 / 3)

void ZeroWithUnitW(FLT_MATRIX m) {
  std::memset(m, 0, sizeof(FLT_MATRIX));
  m[3][3] = 1.0f;
}

// m = m x (rotation turning the grey axis onto z)
void GreyToZ(FLT_MATRIX m) {
  xrotatemat(m, kInvSqrt2, kInvSqrt2);
  yrotatemat(m, -kInvSqrt3, kSqrt2By3);
}

// m = m x (rotation turning z back onto the grey axis)
void ZToGrey(FLT_MATRIX m) {
  yrotatemat(m, kInvSqrt3, kSqrt2By3);
  xrotatemat(m, -kInvSqrt2, kInvSqrt2);
}

void AngleSinCos(float degrees, float* s, float* c) {
  const double rad = double(degrees) * std::numbers::pi / 180.0;
  *s = float(std::sin(rad));
  *c = float(std::cos(rad));
}

}  // namespace

void identmat(FLT_MATRIX m) {
  std::memset(m, 0, sizeof(FLT_MATRIX));
  for (int i = 0; i < 4; ++i) m[i][i] = 1.0f;
}

void matrixmult(const FLT_MATRIX a, const FLT_MATRIX b, FLT_MATRIX c) {
  FLT_MATRIX t;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      t[y][x] = b[y][0] * a[0][x] + b[y][1] * a[1][x] + b[y][2] * a[2][x] + b[y][3] * a[3][x];
  std::memcpy(c, t, sizeof t);
}

void cscalemat(FLT_MATRIX m, float rs, float gs, float bs) {
  FLT_MATRIX s;
  ZeroWithUnitW(s);
  s[0][0] = rs;
  s[1][1] = gs;
  s[2][2] = bs;
  matrixmult(s, m, m);
}

void saturatemat(FLT_MATRIX m, float s) {
  const float a = 1.0f - s;
  const float r = a * kLumRed, g = a * kLumGreen, b = a * kLumBlue;
  FLT_MATRIX t;
  ZeroWithUnitW(t);
  t[0][0] = r + s; t[0][1] = r;     t[0][2] = r;
  t[1][0] = g;     t[1][1] = g + s; t[1][2] = g;
  t[2][0] = b;     t[2][1] = b;     t[2][2] = b + s;
  matrixmult(t, m, m);
}

void xformpnt(const FLT_MATRIX m, float x, float y, float z, float* tx, float* ty, float* tz) {
  *tx = x * m[0][0] + y * m[1][0] + z * m[2][0] + m[3][0];
  *ty = x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1];
  *tz = x * m[0][2] + y * m[1][2] + z * m[2][2] + m[3][2];
}

void lxformRGB(const LNG_MATRIX m, int* r, int* g, int* b) {
  // 64-bit sums: a 16.16 matrix times 8-bit values cannot overflow there, and the result
  // equals the 32-bit one whenever that one does not overflow.
  const int64_t R = *r, G = *g, B = *b;
  int64_t out[3];
  for (int c = 0; c < 3; ++c) {
    const int64_t sum = R * m[0][c] + G * m[1][c] + B * m[2][c];
    const int64_t v = sum / 65536;  // truncated toward zero
    out[c] = v < 0 ? 0 : (v > 255 ? 255 : v);
  }
  *r = int(out[0]);
  *g = int(out[1]);
  *b = int(out[2]);
}

void xrotatemat(FLT_MATRIX m, float rs, float rc) {
  FLT_MATRIX t;
  ZeroWithUnitW(t);
  t[0][0] = 1.0f;
  t[1][1] = rc;
  t[1][2] = rs;
  t[2][1] = -rs;
  t[2][2] = rc;
  matrixmult(t, m, m);
}

void yrotatemat(FLT_MATRIX m, float rs, float rc) {
  FLT_MATRIX t;
  ZeroWithUnitW(t);
  t[0][0] = rc;
  t[0][2] = -rs;
  t[1][1] = 1.0f;
  t[2][0] = rs;
  t[2][2] = rc;
  matrixmult(t, m, m);
}

void zrotatemat(FLT_MATRIX m, float rs, float rc) {
  FLT_MATRIX t;
  ZeroWithUnitW(t);
  t[0][0] = rc;
  t[0][1] = rs;
  t[1][0] = -rs;
  t[1][1] = rc;
  t[2][2] = 1.0f;
  matrixmult(t, m, m);
}

void zshearmat(FLT_MATRIX m, float dx, float dy) {
  FLT_MATRIX t;
  identmat(t);
  t[0][2] = dx;
  t[1][2] = dy;
  matrixmult(t, m, m);
}

void mat2lmat(const FLT_MATRIX m, LNG_MATRIX l) {
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Truncated toward zero; values beyond the integer range (never met by colour matrices)
      // are limited rather than left undefined.
      const float v = m[y][x] * 65536.0f;
      l[y][x] = v >= 2147483647.0f ? INT32_MAX : (v <= -2147483648.0f ? INT32_MIN : (v == v ? int(v) : 0));
    }
}

void huerotatemat(FLT_MATRIX m, float rot) {
  GreyToZ(m);
  // Where the luminance vector lands; the shear makes the plane of constant luminance
  // horizontal so the z rotation below keeps luminance.
  float lx, ly, lz;
  xformpnt(m, kLumRed, kLumGreen, kLumBlue, &lx, &ly, &lz);
  const float zsx = lx / lz, zsy = ly / lz;
  zshearmat(m, zsx, zsy);
  float s, c;
  AngleSinCos(rot, &s, &c);
  zrotatemat(m, s, c);
  zshearmat(m, -zsx, -zsy);
  ZToGrey(m);
}

void simplehuerotatemat(FLT_MATRIX m, float rot) {
  GreyToZ(m);
  float s, c;
  AngleSinCos(rot, &s, &c);
  zrotatemat(m, s, c);
  ZToGrey(m);
}

void InitHueMatrix(LNG_MATRIX out, float hue, float saturation) {
  FLT_MATRIX m;
  identmat(m);
  saturatemat(m, saturation);
  simplehuerotatemat(m, hue);
  mat2lmat(m, out);
}
