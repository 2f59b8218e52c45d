// Colour-matrix utilities: 4 x 4 single-precision matrices in which a colour is a row vector
// (r, g, b, 1) multiplied on the left, their 16.16 integer form, and the saturation and hue
// rotations built from them. Every "m = m x M" operation multiplies the elementary matrix M onto
// the right of m, so operations apply in the order they are called.
//
// This module stands alone (no other driver file is needed) because the port plug-ins compile
// the same source for their own colour settings.
#pragma once

typedef float FLT_MATRIX[4][4];  // m[row][column]
typedef int LNG_MATRIX[4][4];    // the same in signed 16.16 fixed point

// Luminance weights of the saturation matrix and of the luminance-keeping hue rotation.
inline constexpr float kLumRed = 0.3086f;
inline constexpr float kLumGreen = 0.6094f;
inline constexpr float kLumBlue = 0.0820f;

void identmat(FLT_MATRIX m);
// c = b x a; c may be a or b.
void matrixmult(const FLT_MATRIX a, const FLT_MATRIX b, FLT_MATRIX c);
// m = m x diag(rs, gs, bs, 1)
void cscalemat(FLT_MATRIX m, float rs, float gs, float bs);
// m = m x saturation matrix of s (0 = grey, 1 = unchanged)
void saturatemat(FLT_MATRIX m, float s);
// (tx, ty, tz) = (x, y, z, 1) x m
void xformpnt(const FLT_MATRIX m, float x, float y, float z, float* tx, float* ty, float* tz);
// Transforms an 8-bit colour by a 16.16 matrix in place; results limited to 0..255.
void lxformRGB(const LNG_MATRIX m, int* r, int* g, int* b);
// m = m x rotation about the x, y or z axis given by its sine and cosine
void xrotatemat(FLT_MATRIX m, float rs, float rc);
void yrotatemat(FLT_MATRIX m, float rs, float rc);
void zrotatemat(FLT_MATRIX m, float rs, float rc);
// m = m x shear of z into x (dx) and y (dy)
void zshearmat(FLT_MATRIX m, float dx, float dy);
// l = m x 65536, truncated toward zero
void mat2lmat(const FLT_MATRIX m, LNG_MATRIX l);
// m = m x hue rotation by rot degrees that keeps the luminance
void huerotatemat(FLT_MATRIX m, float rot);
// m = m x rotation by rot degrees about the grey axis
void simplehuerotatemat(FLT_MATRIX m, float rot);
// out = identity x saturation(saturation) x grey-axis rotation(hue), in 16.16
void InitHueMatrix(LNG_MATRIX out, float hue, float saturation);
