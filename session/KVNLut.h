// QKVNLut: seven look-up curves of six control points each (None, User, LUT A-E), turned
// into 16-bit tables for given input and output depths; the User curve is kept per camera
// serial number in "lut_tbl.xml" in the home folder.
#pragma once

#include <QString>
#include <cstdint>

struct _LUT_TABLE {
  int x[6];
  int y[6];
};
static_assert(sizeof(_LUT_TABLE) == 48, "_LUT_TABLE is six points");

class QKVNLut {
 public:
  QKVNLut();

  _LUT_TABLE* GetLut(int i) { return i >= 0 && i < 7 ? &m_luts[i] : nullptr; }
  void SetUserLUT(const _LUT_TABLE* t);
  void Reset();
  uint16_t* ConvertLut(int index, int inDepth, int outDepth);
  uint16_t* Table() { return m_table; }
  // The curve file: folder is the home folder unless given (tests).
  bool SaveToFile(uint32_t serial);
  bool LoadFromFile(uint32_t serial);
  static QString FilePath();

  static bool Resolve4thOrderSpline(const double* x, const double* y, double* coeff);
  static bool Resolve5thOrderSpline(const double* x, const double* y, double* coeff);
  static bool LUDecomp(double* a, int n, int* index, int* flag);
  static void LUSolve(const double* a, int n, const int* index, double* b);

 private:
  void SplineTable(const _LUT_TABLE& t, int d, int s, int top);
  void LinearTable(const _LUT_TABLE& t, int d, int s, int top);

  _LUT_TABLE m_luts[7];
  uint16_t m_table[4096];
};
