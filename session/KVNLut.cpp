// QKVNLut: default curves, conversion to tables (shift, natural cubic spline, the built-in
// piecewise curves), the small LU solver of the spline system and the curve file.
#include "KVNLut.h"

#include <QDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "SessionUtil.h"
#include "os_fs.h"

namespace {

// Produces 16-bit look-up tables from curves whose six points are percentages, and keeps one user
// curve per camera on disk. ConvertLut chooses the path by curve index, and SplineTable falls back
// to LinearTable when no spline can be solved. The paths share the one m_table member, so a
// returned pointer shows the latest conversion and earlier results are overwritten. Loading or
// resetting changes only the points; ConvertLut has to run again before the table follows.
const _LUT_TABLE kDefaults[7] = {
    {{0, 20, 40, 60, 80, 100}, {0, 20, 40, 60, 80, 100}},  // None
    {{0, 20, 40, 60, 80, 100}, {0, 20, 40, 60, 80, 100}},  // User
    {{0, 12, 37, 56, 75, 100}, {0, 24, 50, 69, 87, 100}},  // LUT A
    {{0, 19, 33, 48, 62, 100}, {0, 38, 51, 66, 81, 100}},  // LUT B
    {{0, 6, 12, 50, 75, 100}, {0, 24, 37, 75, 87, 100}},   // LUT C
    {{0, 25, 50, 65, 85, 100}, {0, 12, 37, 56, 81, 100}},  // LUT D
    {{0, 8, 40, 64, 86, 100}, {0, 4, 40, 84, 98, 100}},    // LUT E
};

const char kFileName[] = "lut_tbl.xml";
constexpr int kLine = 512;

// The built-in curves at 8 bits in and out.
int BuiltIn(int index, int k) {
  // Neighbouring segments meet at their breakpoints, so the curve has no jump: in case 4 both
  // formulas give 64 at 16, 96 at 32 and 192 at 128.
  switch (index) {
    case 2: return k < 32 ? 2 * k : k < 192 ? k + 32 : k / 2 + 128;
    case 3: return k < 48 ? 2 * k : k < 160 ? k + 48 : k / 2 + 128;
    case 4: return k < 16 ? 4 * k : k < 32 ? 2 * k + 32 : k < 128 ? k + 64 : k / 2 + 128;
    case 5: return k < 64 ? k / 2 : k < 128 ? k - 32 : (640 + 5 * (k - 128)) / 4 - 64;
    default: return k;
  }
}

bool NaturalSpline(const double* x, const double* y, int n, double* coeff) {
  std::vector<double> h(size_t(n - 1));
  for (int i = 0; i + 1 < n; ++i) {
    h[size_t(i)] = x[i + 1] - x[i];
    if (h[size_t(i)] == 0) return false;  // zero-width interval: no spline
  }
  std::vector<double> a(size_t(n * n), 0.0), m(size_t(n), 0.0);
  std::vector<int> index(static_cast<size_t>(n));
  // The solved values in m are the second derivatives at the points. The first and last rows fix
  // them at zero, the natural end condition; each inner row links a point to its two neighbours.
  a[0] = 1;
  a[size_t(n * n - 1)] = 1;
  for (int i = 1; i + 1 < n; ++i) {
    a[size_t(i * n + i - 1)] = h[size_t(i - 1)];
    a[size_t(i * n + i)] = 2 * (h[size_t(i - 1)] + h[size_t(i)]);
    a[size_t(i * n + i + 1)] = h[size_t(i)];
    m[size_t(i)] = 6 * ((y[i + 1] - y[i]) / h[size_t(i)] - (y[i] - y[i - 1]) / h[size_t(i - 1)]);
  }
  int flag = 0;
  // LUDecomp can return true with flag set after replacing a tiny pivot, so both are tested before
  // the solution is used.
  if (!QKVNLut::LUDecomp(a.data(), n, index.data(), &flag) || flag) return false;
  QKVNLut::LUSolve(a.data(), n, index.data(), m.data());
  for (int i = 0; i + 1 < n; ++i) {
    const double hi = h[size_t(i)], mi = m[size_t(i)], mj = m[size_t(i + 1)];
    // Four coefficients per interval, highest power first, for the distance from the interval's
    // left point. On a straight line y = x both second derivatives are 0, which leaves 0, 0, 1 and
    // y[i].
    coeff[4 * i + 0] = (mj - mi) / (6 * hi);
    coeff[4 * i + 1] = mi / 2;
    coeff[4 * i + 2] = (y[i + 1] - y[i]) / hi - hi * (2 * mi + mj) / 6;
    coeff[4 * i + 3] = y[i];
  }
  return true;
}

}  // namespace

QKVNLut::QKVNLut() {
  Reset();
  std::memset(m_table, 0, sizeof m_table);
}

void QKVNLut::Reset() { std::memcpy(m_luts, kDefaults, sizeof m_luts); }

void QKVNLut::SetUserLUT(const _LUT_TABLE* t) {
  if (t) m_luts[1] = *t;
}

// Factors the matrix in place by Crout's method with scaled row pivoting: U ends up on and above
// the diagonal, L below it with an implied unit diagonal, and index records the row swaps LUSolve
// must repeat. An all-zero row returns false.
bool QKVNLut::LUDecomp(double* a, int n, int* index, int* flag) {
  constexpr double kTiny = 1e-5;
  std::vector<double> scale(static_cast<size_t>(n));
  *flag = 0;
  for (int i = 0; i < n; ++i) {
    double big = 0;
    for (int j = 0; j < n; ++j) big = std::max(big, std::fabs(a[i * n + j]));
    if (big == 0) return false;
    scale[size_t(i)] = 1.0 / big;
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < j; ++i) {
      double sum = a[i * n + j];
      for (int k = 0; k < i; ++k) sum -= a[i * n + k] * a[k * n + j];
      a[i * n + j] = sum;
    }
    double big = 0;
    int imax = j;
    for (int i = j; i < n; ++i) {
      double sum = a[i * n + j];
      for (int k = 0; k < j; ++k) sum -= a[i * n + k] * a[k * n + j];
      a[i * n + j] = sum;
      const double dum = scale[size_t(i)] * std::fabs(sum);
      if (dum >= big) {
        big = dum;
        imax = i;
      }
    }
    if (j != imax) {
      for (int k = 0; k < n; ++k) std::swap(a[imax * n + k], a[j * n + k]);
      scale[size_t(imax)] = scale[size_t(j)];
    }
    index[j] = imax;
    // Keeps the division below and the one in LUSolve away from zero; flag tells the caller that
    // the pivot was replaced.
    if (std::fabs(a[j * n + j]) <= kTiny) {
      a[j * n + j] = kTiny;
      *flag = 1;
    }
    if (j != n - 1) {
      const double dum = 1.0 / a[j * n + j];
      for (int i = j + 1; i < n; ++i) a[i * n + j] *= dum;
    }
  }
  return true;
}

void QKVNLut::LUSolve(const double* a, int n, const int* index, double* b) {
  int first = -1;
  for (int i = 0; i < n; ++i) {
    // Repeats the row swaps during forward substitution. The variable first marks the first
    // nonzero right-hand value, so leading zeros cost no work.
    const int ip = index[i];
    double sum = b[ip];
    b[ip] = b[i];
    if (first >= 0) {
      for (int j = first; j < i; ++j) sum -= a[i * n + j] * b[j];
    } else if (sum != 0) {
      first = i;
    }
    b[i] = sum;
  }
  for (int i = n - 1; i >= 0; --i) {
    double sum = b[i];
    for (int j = i + 1; j < n; ++j) sum -= a[i * n + j] * b[j];
    b[i] = sum / a[i * n + i];
  }
}

bool QKVNLut::Resolve4thOrderSpline(const double* x, const double* y, double* coeff) {
  return NaturalSpline(x, y, 5, coeff);
}

bool QKVNLut::Resolve5thOrderSpline(const double* x, const double* y, double* coeff) {
  return NaturalSpline(x, y, 6, coeff);
}

void QKVNLut::LinearTable(const _LUT_TABLE& t, int d, int s, int top) {
  // Straight lines between the points; a zero-width step jumps to the later point.
  const int N = 1 << d;
  for (int i = 0; i < N; ++i) {
    const double xi = double(i) * 100.0 / N;
    double v = t.y[0];
    for (int j = 0; j < 6; ++j)
      if (xi >= t.x[j]) v = t.y[j];
    for (int j = 0; j < 5; ++j) {
      if (t.x[j + 1] > t.x[j] && xi >= t.x[j] && xi < t.x[j + 1]) {
        v = t.y[j] + (t.y[j + 1] - t.y[j]) * (xi - t.x[j]) / double(t.x[j + 1] - t.x[j]);
        break;
      }
    }
    const int e = int(v * N / 100.0);
    // At 100 percent e equals N, one past the largest value: with 8 bits in and out, 256 is
    // clamped to 255.
    m_table[i] = uint16_t(std::clamp(std::max(0, e) >> s, 0, top));
  }
}

void QKVNLut::SplineTable(const _LUT_TABLE& t, int d, int s, int top) {
  double x[6], y[6], c[20];
  for (int j = 0; j < 6; ++j) {
    x[j] = t.x[j] / 100.0;
    y[j] = t.y[j] / 100.0;
  }
  if (!Resolve5thOrderSpline(x, y, c)) {
    LinearTable(t, d, s, top);
    return;
  }
  const int N = 1 << d;
  int k[6];
  // First table entry of each interval: x = 20 at 8 bits gives 5120 / 100 = 51. The outer
  // intervals are stretched to entries 0 and N - 1, so a curve whose points stop short of the ends
  // is continued by its outer cubics.
  for (int j = 0; j < 6; ++j) k[j] = (t.x[j] << d) / 100;
  for (int j = 0; j < 5; ++j) {
    const int from = j == 0 ? 0 : k[j];
    const int to = j == 4 ? N - 1 : k[j + 1] - 1;
    for (int i = std::max(0, from); i <= to && i < N; ++i) {
      const double tt = double(i - k[j]) / N;
      const double v = (((c[4 * j] * tt + c[4 * j + 1]) * tt + c[4 * j + 2]) * tt + c[4 * j + 3]) * N;
      // A spline can swing beyond its control points, so the value is limited before the
      // conversion to an integer.
      const double clamped = std::clamp(v, 0.0, double(N));
      m_table[i] = uint16_t(std::clamp(int(clamped) >> s, 0, top));
    }
  }
}

uint16_t* QKVNLut::ConvertLut(int index, int inDepth, int outDepth) {
  // A depth of 24 or more is taken as the total of three channels: 36 becomes 12. Depths rejected
  // below, and an index outside 0 to 6, return the table as it stood.
  const int d = inDepth >= 24 ? inDepth / 3 : inDepth;
  const int e = outDepth >= 24 ? outDepth / 3 : outDepth;
  // The table holds 4096 entries (12 input bits); no output deeper than the input.
  if (d < 1 || d > 12 || e < 1 || e > d) return m_table;
  const int N = 1 << d, top = (1 << e) - 1, s = d - e;
  if (index == 0) {
    for (int i = 0; i < N; ++i) m_table[i] = uint16_t(i >> s);
  } else if (index == 1 || index == 6) {
    _LUT_TABLE t = m_luts[index];
    for (int j = 0; j < 6; ++j) {
      t.x[j] = std::clamp(t.x[j], 0, 100);
      t.y[j] = std::clamp(t.y[j], 0, 100);
    }
    SplineTable(t, d, s, top);
  } else if (index >= 2 && index <= 5) {
    // The 8-bit shapes, taken at the same fractions of other ranges.
    for (int i = 0; i < N; ++i) {
      // Scales the entry to 8 bits, applies the curve and scales back: curve 2 with 12 bits in and
      // 10 out takes entry 1600 to 100, then 132, then 528. The points stored for curves 2 to 5
      // are not read here.
      const int k = d >= 8 ? i >> (d - 8) : i << (8 - d);
      const int v8 = std::clamp(BuiltIn(index, k), 0, 255);
      m_table[i] = uint16_t(e >= 8 ? v8 << (e - 8) : v8 >> (8 - e));
    }
  }
  return m_table;
}

QString QKVNLut::FilePath() { return QString("%1/%2").arg(QDir::homePath(), kFileName); }

namespace {

void WriteTable(FILE* f, uint32_t serial, const _LUT_TABLE& t) {
  std::fprintf(f, "  <LutTable>\n");
  std::fprintf(f, "    <LutSerialNumber>%u</LutSerialNumber>\n", serial);
  for (int j = 0; j < 6; ++j) std::fprintf(f, "    <LutMatrixItem>%d,%d</LutMatrixItem>\n", t.x[j], t.y[j]);
  std::fprintf(f, "  </LutTable>\n");
}

}  // namespace

bool QKVNLut::SaveToFile(uint32_t serial) {
  const QByteArray path = FilePath().toLocal8Bit();
  FILE* in = std::fopen(path.constData(), "r");
  if (!in) {
    FILE* f = OS_FsOpenNoFollow(path.constData(), "w");
    if (!f) return false;
    std::fprintf(f, "<LutTableFile>\n");
    WriteTable(f, serial, m_luts[1]);
    std::fprintf(f, "</LutTableFile>\n");
    return std::fclose(f) == 0;
  }
  const QByteArray tmp = QString("%1/%2.tmp").arg(QDir::homePath(), kFileName).toLocal8Bit();
  FILE* out = OS_FsOpenNoFollow(tmp.constData(), "w");
  if (!out) {
    std::fclose(in);
    return false;
  }
  char line[kLine];
  bool written = false, inMatch = false, closed = false;
  while (std::fgets(line, sizeof line, in)) {
    if (std::strstr(line, "</LutTableFile>")) {
      if (!written) WriteTable(out, serial, m_luts[1]);
      std::fputs(line, out);
      closed = true;
      break;
    }
    if (inMatch) {
      // The matching table's points are replaced, whatever their number; the rest of the
      // table (its closing line) is kept.
      if (std::strstr(line, "<LutMatrixItem>")) continue;
      inMatch = false;
    }
    std::fputs(line, out);
    // The serial line comes before the points, so the new points can be written at once and the
    // old ones skipped by the inMatch test. The written flag limits this to the first matching
    // table.
    if (!written && std::strstr(line, "<LutSerialNumber>")) {
      char text[kLine];
      zrsession::ExtractXmlString(line, text);
      unsigned v = 0;
      if (std::sscanf(text, "%u", &v) == 1 && v == serial) {
        for (int j = 0; j < 6; ++j)
          std::fprintf(out, "    <LutMatrixItem>%d,%d</LutMatrixItem>\n", m_luts[1].x[j], m_luts[1].y[j]);
        written = true;
        inMatch = true;
      }
    }
  }
  if (!closed) {
    // A file cut short still ends with this camera's table and the closing line.
    if (!written) WriteTable(out, serial, m_luts[1]);
    std::fprintf(out, "</LutTableFile>\n");
  }
  std::fclose(in);
  // Buffered data may fail to reach the disk only at close, so a failure here drops the copy and
  // leaves the old file in place.
  if (std::fclose(out) != 0) {
    std::remove(tmp.constData());
    return false;
  }
  // rename replaces the old file in one step: it is never lost half-way.
  return std::rename(tmp.constData(), path.constData()) == 0;
}

bool QKVNLut::LoadFromFile(uint32_t serial) {
  const QByteArray path = FilePath().toLocal8Bit();
  FILE* f = std::fopen(path.constData(), "r");
  if (!f) return false;
  char line[kLine], text[kLine];
  if (!std::fgets(line, sizeof line, f) || !std::strstr(line, "<LutTableFile>")) {
    std::fclose(f);
    return false;
  }
  bool matching = false;
  int item = 0;
  // Starting from the current curve means a table with fewer than six points keeps the present
  // values for the rest. An unknown serial changes nothing and still returns true.
  _LUT_TABLE user = m_luts[1];
  while (std::fgets(line, sizeof line, f)) {
    if (std::strstr(line, "</LutTableFile>")) break;
    if (std::strstr(line, "<LutTable>") || std::strstr(line, "</LutTable>")) {
      matching = false;
    } else if (std::strstr(line, "<LutSerialNumber>")) {
      zrsession::ExtractXmlString(line, text);
      unsigned v = 0;
      matching = std::sscanf(text, "%u", &v) == 1 && v == serial;
      item = 0;
    } else if (matching && std::strstr(line, "<LutMatrixItem>") && item < 6) {
      zrsession::ExtractXmlString(line, text);
      int x = 0, y = 0;
      if (std::sscanf(text, "%d,%d", &x, &y) == 2) {
        // Points are percentages.
        user.x[item] = std::clamp(x, 0, 100);
        user.y[item] = std::clamp(y, 0, 100);
        // Advances only after a complete pair, so the next readable point takes the place of a
        // malformed one.
        ++item;
      }
    }
  }
  std::fclose(f);
  m_luts[1] = user;
  return true;
}
