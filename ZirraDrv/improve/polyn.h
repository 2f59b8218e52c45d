// Look-up curves and small numeric fits: predefined tone curves, identity and two-knee gamma
// tables, LU factorisation and solve, natural cubic splines, a fourth-order polynomial fit and
// a 4x4 inverse. Compiled into the driver and into the image library from this one source.
#pragma once

#include <cstdint>

// Largest system the LU routines factorise (size of their row-scale store).
constexpr int kLuMaxOrder = 30;

// Curve numbers of the predefined tables: 2-5 piecewise linear ("LUT A" to "LUT D"),
// 6 the S-curve spline ("LUT E").
constexpr int kLutCurveFirst = 2;
constexpr int kLutCurveLast = 6;

// Crout factorisation with implicit scaled partial pivoting, in place (row-major n x n).
// perm[j] receives the row exchanged with row j. Returns 0 for an all-zero row (matrix
// untouched) or an order above kLuMaxOrder; 1 otherwise. A pivot of magnitude 1e-5 or less is
// replaced by +1e-5 and reported through *singular.
int LUDecomp(double* a, int n, int* perm, int* singular);
// Solves with the factors of LUDecomp; b is the right-hand side on entry, the solution on exit.
void LUSolve(const double* a, int n, const int* perm, double* b);

// y = a4 x^4 + a3 x^3 + a2 x^2 + a1 x + a0 through five points; coef = {a4..a0}. 1 ok, 0 singular.
int Resolve4thOrderPolynomium(const double x[5], const double y[5], double coef[5]);
// Natural cubic spline through five (four segments) or six (five segments) ascending nodes;
// four coefficients (a, b, c, d) per segment for y = a t^3 + b t^2 + c t + d, t = x - x_j.
int Resolve4thOrderSpline(const double x[5], const double y[5], double coef[16]);
int Resolve5thOrderSpline(const double x[6], const double y[6], double coef[20]);

// Entry i = i >> (inBits - outBits) for all 2^inBits entries (no shift when outBits >= inBits).
void UnityLut(int inBits, int outBits, uint16_t* lut);
// Sets count entries to 0.
void ResetLut(uint16_t* lut, int count);
// The six control points (percent) of a curve, for drawing or editing it.
void NormalizePredefinedLutPoints(int curve, int x[6], int y[6]);
// Builds predefined curve 2-6 for 2^inBits entries in outBits units. Any other curve number, or
// an input width outside 1-16, leaves the table untouched.
void GeneratePredefinedLut(int curve, int inBits, int outBits, uint16_t* lut);
// Inverse by the adjugate; 0 (output untouched) when the determinant is exactly 0.
int Invert4x4Matrix(const double m[16], double inverse[16]);
// Gamma curve with two knees; gammas in tenths (10 = 1.0), knees as input values.
void GenerateGammaLut(int gamma1, int gamma2, int knee1, int knee2, int inBits, int outBits,
                      uint16_t* lut);
