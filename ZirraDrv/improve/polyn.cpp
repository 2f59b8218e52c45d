// Look-up curves and small numeric fits shared by the driver's look-up table builder and the
// image library's ten-to-eight-bit path. Everything works in place on caller storage.
#include "polyn.h"

#include <cmath>
#include <cstring>

namespace {

// The limit is absolute, not relative to the size of the matrix entries, so a system written in
// very small units can be reported singular although it has a clean solution.
constexpr double kPivotFloor = 0.00001;

// Caps a table at 65536 entries, so the full-scale value n - 1 still fits uint16_t and 1 << inBits
// stays well inside an int.
bool ValidInBits(int inBits) { return inBits >= 1 && inBits <= 16; }

// Right shift that turns into no shift for a negative count.
int ReduceShift(int inBits, int outBits) { return inBits > outBits ? inBits - outBits : 0; }

// Solves the natural-spline system for nodes+1 = count points and writes count-1 segments.
int ResolveNaturalSpline(const double* x, const double* y, int count, double* coef) {
  // Five or six points are passed in, so six is enough. The matrix is packed with stride n, not
  // kMax: five points use the first 25 elements of a.
  constexpr int kMax = 6;
  double a[kMax * kMax] = {};
  double m[kMax] = {};
  double h[kMax] = {};
  double s[kMax] = {};
  int perm[kMax] = {};
  const int n = count;
  for (int j = 0; j + 1 < n; ++j) {
    // Neighbouring nodes must differ, because h is a divisor here and again in the segment
    // coefficients.
    h[j] = x[j + 1] - x[j];
    s[j] = (y[j + 1] - y[j]) / h[j];
  }
  // The first and last rows say that the second derivative at both ends is 0, which is what makes
  // the spline natural. Their right-hand sides stay at the 0 that m was initialised with.
  a[0] = 1.0;
  a[(n - 1) * n + (n - 1)] = 1.0;
  for (int i = 1; i + 1 < n; ++i) {
    // Each interior row makes the slopes of the two segments meeting at node i equal. Until
    // LUSolve runs, m holds the right-hand side; afterwards it holds the second derivatives at the
    // nodes.
    a[i * n + i - 1] = h[i - 1];
    a[i * n + i] = 2.0 * (h[i - 1] + h[i]);
    a[i * n + i + 1] = h[i];
    m[i] = 6.0 * (s[i] - s[i - 1]);
  }
  int singular = 0;
  // Leaves before coef is touched, so a failed solve keeps the caller's coefficients.
  if (!LUDecomp(a, n, perm, &singular) || singular) return 0;
  LUSolve(a, n, perm, m);
  for (int j = 0; j + 1 < n; ++j) {
    double* seg = coef + 4 * j;
    // Cubic in t = x - x[j], built from the second derivatives at both ends: it gives y[j] at t =
    // 0 and y[j + 1] at t = h[j].
    seg[0] = (m[j + 1] - m[j]) / (6.0 * h[j]);
    seg[1] = m[j] / 2.0;
    seg[2] = s[j] - (2.0 * h[j] * m[j] + h[j] * m[j + 1]) / 6.0;
    seg[3] = y[j];
  }
  return 1;
}

// Control points in percent of each predefined curve; the last row serves every other number.
struct LutPoints {
  int curve;
  int x[6];
  int y[6];
};
constexpr LutPoints kLutPoints[] = {
    {2, {0, 12, 37, 56, 75, 100}, {0, 24, 50, 69, 87, 100}},
    {3, {0, 19, 33, 48, 62, 100}, {0, 38, 51, 66, 81, 100}},
    {4, {0, 6, 12, 50, 75, 100}, {0, 24, 37, 75, 87, 100}},
    {5, {0, 25, 50, 65, 85, 100}, {0, 12, 37, 56, 81, 100}},
    {6, {0, 8, 40, 64, 86, 100}, {0, 4, 40, 84, 98, 100}},
    {0, {0, 20, 40, 60, 80, 100}, {0, 20, 40, 60, 80, 100}},
};

// A number without its own row gets the straight line, so that row has to stay last in the table.
// The result always refers to static data.
const LutPoints& FindLutPoints(int curve) {
  for (const LutPoints& p : kLutPoints)
    if (p.curve == curve) return p;
  return kLutPoints[sizeof(kLutPoints) / sizeof(kLutPoints[0]) - 1];
}

// Piecewise-linear curves 2-5 at input value i of an N-entry table (before the width shift).
uint32_t LinearCurve(int curve, uint32_t i, uint32_t n) {
  // The pieces join without a step when n is a multiple of 16. Curve 2 with n = 256: at i = 32
  // both 2 * i and i + 32 give 64, and at i = 192 both i + 32 and i / 2 + 128 give 224.
  switch (curve) {
    case 2:
      if (i < n / 8) return 2 * i;
      if (i < 3 * n / 4) return i + n / 8;
      return i / 2 + n / 2;
    case 3:
      if (i < 3 * n / 16) return 2 * i;
      if (i < 5 * n / 8) return i + 3 * n / 16;
      return i / 2 + n / 2;
    case 4:
      if (i < n / 16) return 4 * i;
      if (i < n / 8) return 2 * i + n / 8;
      if (i < n / 2) return i + n / 4;
      return i / 2 + n / 2;
    default:  // 5
      if (i < n / 4) return i / 2;
      if (i < n / 2) return i - n / 8;
      // Multiplies before dividing to keep the fraction; with n = 256 the last entry is 5 * 255 /
      // 4 - 64 = 254.
      return 5 * i / 4 - n / 4;
  }
}

// The S-curve: a natural spline through the curve-6 nodes, evaluated per segment.
void SplineCurve(int inBits, int outBits, uint16_t* lut) {
  const LutPoints& p = FindLutPoints(6);
  double x[6], y[6], coef[20];
  for (int k = 0; k < 6; ++k) {
    // Nodes become fractions of full scale, so one set of coefficients serves every table width; t
    // is divided by n and the result multiplied by n to match.
    x[k] = p.x[k] / 100.0;
    y[k] = p.y[k] / 100.0;
  }
  Resolve5thOrderSpline(x, y, coef);  // these nodes always solve
  const int64_t n = int64_t{1} << inBits;
  const int shift = outBits < inBits ? inBits - outBits : 0;
  for (int j = 0; j < 5; ++j) {
    // Bounds are truncated, but each hi is the next lo, so every entry is written once. For 8 bits
    // they are 0, 20, 102, 163, 220 and 256.
    const int64_t lo = p.x[j] * n / 100;
    const int64_t hi = p.x[j + 1] * n / 100;
    const double* c = coef + 4 * j;
    for (int64_t i = lo; i < hi; ++i) {
      // Measured from the truncated bound, not the exact node, so a segment's first entry is the
      // node value itself: entry 20 of an 8-bit table gets 0.04 * 256 = 10.
      const double t = static_cast<double>(i - lo) / static_cast<double>(n);
      int64_t v = static_cast<int64_t>((((c[0] * t + c[1]) * t + c[2]) * t + c[3]) * static_cast<double>(n));
      if (shift > 0) v >>= shift;
      if (v < 0) v = 0;
      // Without this limit a value of n in a 16-bit table would wrap to 0 when stored.
      if (v > n - 1) v = n - 1;
      lut[i] = static_cast<uint16_t>(v);
    }
  }
}

}  // namespace

// Works column by column, using the columns already finished. Afterwards U lies on and above the
// diagonal and the multipliers of L below it, with L's diagonal of ones implied.
int LUDecomp(double* a, int n, int* perm, int* singular) {
  *singular = 0;
  if (n <= 0) return 1;
  if (n > kLuMaxOrder) return 0;
  double scale[kLuMaxOrder];
  // Scales each row by its largest element so that a row's units don't decide the pivot: {2, 1000}
  // competes with 0.002 and loses to {1, 1}. The scan changes nothing, which is why an all-zero
  // row can still leave the matrix intact.
  for (int i = 0; i < n; ++i) {
    double big = 0.0;
    for (int j = 0; j < n; ++j) big = std::fmax(big, std::fabs(a[i * n + j]));
    if (big == 0.0) return 0;
    scale[i] = 1.0 / big;
  }
  for (int j = 0; j < n; ++j) {
    // Must run from the top row down, since each U element needs the ones above it in the same
    // column.
    for (int i = 0; i < j; ++i) {
      double sum = a[i * n + j];
      for (int k = 0; k < i; ++k) sum -= a[i * n + k] * a[k * n + j];
      a[i * n + j] = sum;
    }
    double big = 0.0;
    int pivot = j;
    for (int i = j; i < n; ++i) {
      double sum = a[i * n + j];
      for (int k = 0; k < j; ++k) sum -= a[i * n + k] * a[k * n + j];
      a[i * n + j] = sum;
      const double cand = scale[i] * std::fabs(sum);
      if (cand >= big) {  // equal candidates: the lowest row wins
        big = cand;
        pivot = i;
      }
    }
    if (pivot != j) {
      // Swaps whole rows, including multipliers already stored, so that the factors match the
      // exchanges LUSolve replays on b.
      for (int k = 0; k < n; ++k) {
        const double t = a[pivot * n + k];
        a[pivot * n + k] = a[j * n + k];
        a[j * n + k] = t;
      }
      // A one-way copy is enough: scale[j] is not read again, because later columns search only
      // rows below j.
      scale[pivot] = scale[j];
    }
    perm[j] = pivot;
    if (std::fabs(a[j * n + j]) <= kPivotFloor) {
      a[j * n + j] = kPivotFloor;
      *singular = 1;
    }
    if (j != n - 1) {
      // Runs after the exchange and the pivot floor, so the divisor is the final pivot and not 0.
      const double inv = 1.0 / a[j * n + j];
      for (int i = j + 1; i < n; ++i) a[i * n + j] *= inv;
    }
  }
  return 1;
}

// Forward substitution with L, then back substitution with U. The factors are only read, so one
// LUDecomp can serve several right-hand sides.
void LUSolve(const double* a, int n, const int* perm, double* b) {
  // Row of the first nonzero right-hand value; the products before it would all be 0 and are
  // skipped.
  int first = -1;
  for (int i = 0; i < n; ++i) {
    // Replays the row exchanges in the order LUDecomp made them; another order would pair values
    // with the wrong equations.
    const int ip = perm[i];
    double sum = b[ip];
    b[ip] = b[i];
    if (first >= 0) {
      for (int j = first; j < i; ++j) sum -= a[i * n + j] * b[j];
    } else if (sum != 0.0) {
      first = i;
    }
    b[i] = sum;
  }
  // Goes from the last unknown up, since each row needs the solutions below it.
  for (int i = n - 1; i >= 0; --i) {
    double sum = b[i];
    for (int j = i + 1; j < n; ++j) sum -= a[i * n + j] * b[j];
    b[i] = sum / a[i * n + i];
  }
}

int Resolve4thOrderPolynomium(const double x[5], const double y[5], double coef[5]) {
  double a[25];
  double b[5];
  int perm[5];
  for (int i = 0; i < 5; ++i) {
    const double xi = x[i];
    // Powers run from highest to lowest, so the solution comes out in coef order. Two equal x
    // values give identical rows and no unique polynomial.
    a[i * 5 + 0] = xi * xi * xi * xi;
    a[i * 5 + 1] = xi * xi * xi;
    a[i * 5 + 2] = xi * xi;
    a[i * 5 + 3] = xi;
    a[i * 5 + 4] = 1.0;
    b[i] = y[i];
  }
  int singular = 0;
  if (!LUDecomp(a, 5, perm, &singular) || singular) return 0;
  LUSolve(a, 5, perm, b);
  std::memcpy(coef, b, sizeof(b));
  return 1;
}

int Resolve4thOrderSpline(const double x[5], const double y[5], double coef[16]) {
  return ResolveNaturalSpline(x, y, 5, coef);
}

int Resolve5thOrderSpline(const double x[6], const double y[6], double coef[20]) {
  return ResolveNaturalSpline(x, y, 6, coef);
}

void UnityLut(int inBits, int outBits, uint16_t* lut) {
  if (!ValidInBits(inBits)) return;
  const int shift = ReduceShift(inBits, outBits);
  const uint32_t n = 1u << inBits;
  for (uint32_t i = 0; i < n; ++i) lut[i] = static_cast<uint16_t>(i >> shift);
}

void ResetLut(uint16_t* lut, int count) {
  for (int i = 0; i < count; ++i) lut[i] = 0;
}

// Unlike GeneratePredefinedLut, which leaves its output alone for an unknown curve, this fills in
// the straight line.
void NormalizePredefinedLutPoints(int curve, int x[6], int y[6]) {
  const LutPoints& p = FindLutPoints(curve);
  for (int k = 0; k < 6; ++k) {
    x[k] = p.x[k];
    y[k] = p.y[k];
  }
}

void GeneratePredefinedLut(int curve, int inBits, int outBits, uint16_t* lut) {
  // An unknown curve leaves the caller's table exactly as it was: nothing written, nothing shifted.
  if (curve < kLutCurveFirst || curve > kLutCurveLast || !ValidInBits(inBits)) return;
  // Has to branch off here, because LinearCurve would treat 6 as curve 5.
  if (curve == 6) {
    SplineCurve(inBits, outBits, lut);
    return;
  }
  const uint32_t n = 1u << inBits;
  // Eight-bit input keeps full-scale values whatever the output width.
  const int shift = inBits == 8 ? 0 : ReduceShift(inBits, outBits);
  // The curve is computed at input precision and reduced last. Curve 2 from 12 to 8 bits: entry
  // 512 becomes 512 + 512 = 1024, then 1024 >> 4 = 64.
  for (uint32_t i = 0; i < n; ++i)
    lut[i] = static_cast<uint16_t>(LinearCurve(curve, i, n) >> shift);
}

int Invert4x4Matrix(const double m[16], double inverse[16]) {
  // Collected in a local array, so inverse may be the same array as m.
  double inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // Expansion along the first row of m, reusing the cofactors already in the first column of inv.
  const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  if (det == 0.0) return 0;
  const double r = 1.0 / det;
  for (int i = 0; i < 16; ++i) inverse[i] = inv[i] * r;
  return 1;
}

void GenerateGammaLut(int gamma1, int gamma2, int knee1, int knee2, int inBits, int outBits,
                      uint16_t* lut) {
  if (!ValidInBits(inBits)) return;
  const int max = (1 << inBits) - 1;
  const double g1 = gamma1 * 0.1;
  const double g2 = gamma2 * 0.1;
  for (int i = 0; i <= max; ++i) {
    // Zero maps to zero for every gamma; pow would return infinity here for a negative exponent.
    if (i == 0) {
      lut[0] = 0;
      continue;
    }
    double g;
    // The interpolation is reached only when knee1 <= i < knee2, so its divisor is positive even
    // if the knees are swapped or equal. With gammas 10 and 20 and knees 100 and 200, input 150
    // uses 1.5.
    if (i < knee1)
      g = g1;
    else if (i >= knee2)
      g = g2;
    else
      g = g1 + (i - knee1) * (g2 - g1) / (knee2 - knee1);
    // Gamma 1 bypasses pow, whose rounding error could truncate an entry to one less. Gamma 2.0 at
    // 8 bits maps 64 to 255 * sqrt(64 / 255) = 127.75, stored as 127.
    double v = g == 1.0 ? static_cast<double>(i)
                        : max * std::pow(static_cast<double>(i) / max, 1.0 / g);
    if (!(v >= 0.0)) v = 0.0;  // also catches NaN from a zero or negative gamma
    if (v > max) v = max;
    lut[i] = static_cast<uint16_t>(v);
  }
  const int shift = ReduceShift(inBits, outBits);
  if (inBits != outBits && shift > 0)
    for (int i = 0; i <= max; ++i) lut[i] = static_cast<uint16_t>(lut[i] >> shift);
}
