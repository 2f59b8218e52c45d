// Demosaic method 1, adaptive threshold: green at red and blue sites from the vertical or
// horizontal green pair with the smaller gradient sum; measured greens smoothed towards their
// diagonal greens by an amount that falls in four steps as the local green range passes
// fractions of the threshold; red and blue from colour differences to greens estimated at the
// neighbours by the same directional rule. Works from a private padded copy of the region and
// writes the margin layout of the working buffer itself.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "DemosaicInHouse.h"
#include "DemosaicStencil.h"
#include "Parallel.h"

namespace picwell {
namespace {

// Thresholds of the green smoothing, scaled to the source's range.
struct Thresholds {
  int t1, t2, t3, t4;
};

Thresholds MakeThresholds(uint32_t t, uint32_t maxValue) {
  const int t1 = static_cast<int>(uint64_t{t} * maxValue / 255);
  return {t1, (3 * t1) >> 2, t1 >> 1, t1 >> 2};
}

// Region row or column index that margin index i (from -2 to n + 1) repeats: the region is
// replicated at a distance of two so the colour layout carries on; a region of one line repeats
// that line.
int Mirror(int i, int n) {
  if (i < 0) i += 2;
  else if (i >= n) i -= 2;
  if (i < 0) return 0;
  if (i >= n) return n - 1;
  return i;
}

// Scratch samples around one site: S(i, j) is the sample i rows below and j columns right.
template <class T>
struct Scratch {
  const T* p;
  ptrdiff_t pitch;
  int S(int i, int j) const { return p[i * pitch + j]; }
};

// Green, and the greens beside it, at a red or blue site: v > h takes the row pair, else the
// column pair.
inline int Pick(int v, int h, int rowPair, int colPair) { return v > h ? rowPair : colPair; }

// Red or blue site: green and the other colour.
template <class T>
void RedBlueStep(const Scratch<T>& s, int& green, int& other) {
  auto S = [&](int i, int j) { return s.S(i, j); };
  const int c = S(0, 0);
  const int v = Abs(S(-1, 0) - S(1, 0)) + Abs(S(-2, 0) - c) + Abs(c - S(2, 0)) + Abs(S(-1, -1) - S(1, -1)) +
                Abs(S(-1, 1) - S(1, 1));
  const int h = Abs(S(0, -1) - S(0, 1)) + Abs(S(0, -2) - c) + Abs(S(0, 2) - c) + Abs(S(-1, -1) - S(-1, 1)) +
                Abs(S(1, -1) - S(1, 1));
  const int g = Pick(v, h, (S(0, -1) + S(0, 1)) >> 1, (S(-1, 0) + S(1, 0)) >> 1);

  const int g1 = Pick(Abs(S(-2, -2) - S(0, -2)) + Abs(S(-2, 0) - c) + Abs(S(-2, -1) - S(0, -1)) +
                          2 * Abs(S(-1, -1) - S(1, -1)),
                      Abs(S(-1, -2) - S(-1, 0)) + Abs(S(-2, -2) - S(-2, 0)) + Abs(S(0, -2) - c) +
                          2 * Abs(S(-1, -1) - S(-1, 1)),
                      (S(-1, -2) + S(-1, 0)) >> 1, (S(-2, -1) + S(0, -1)) >> 1);
  const int g2 = Pick(Abs(S(-2, 2) - S(0, 2)) + Abs(S(-2, 0) - c) + Abs(S(-2, 1) - S(0, 1)) +
                          2 * Abs(S(-1, 1) - S(1, 1)),
                      Abs(S(-1, 0) - S(-1, 2)) + Abs(S(-2, 0) - S(-2, 2)) + Abs(S(0, 2) - c) +
                          2 * Abs(S(-1, -1) - S(-1, 1)),
                      (S(-1, 2) + S(-1, 0)) >> 1, (S(-2, 1) + S(0, 1)) >> 1);
  const int g3 = Pick(Abs(S(0, 2) - S(2, 2)) + Abs(c - S(2, 0)) + Abs(S(0, 1) - S(2, 1)) +
                          2 * Abs(S(-1, 1) - S(1, 1)),
                      Abs(S(1, 0) - S(1, 2)) + Abs(c - S(0, 2)) + Abs(S(2, 2) - S(2, 0)) +
                          2 * Abs(S(1, 1) - S(1, -1)),
                      (S(1, 0) + S(1, 2)) >> 1, (S(0, 1) + S(2, 1)) >> 1);
  const int g4 = Pick(Abs(S(0, -2) - S(2, -2)) + Abs(c - S(2, 0)) + Abs(S(0, -1) - S(2, -1)) +
                          2 * Abs(S(-1, -1) - S(1, -1)),
                      Abs(S(1, -2) - S(1, 0)) + Abs(S(2, -2) - S(2, 0)) + Abs(S(0, -2) - c) +
                          2 * Abs(S(1, 1) - S(1, -1)),
                      (S(1, -2) + S(1, 0)) >> 1, (S(0, -1) + S(2, -1)) >> 1);
  green = g;
  other = g + (((S(-1, -1) - g1) + (S(-1, 1) - g2) + (S(1, 1) - g3) + (S(1, -1) - g4)) >> 2);
}

// Green site: smoothed green, the row-neighbour colour and the column-neighbour colour.
template <class T>
void GreenStep(const Scratch<T>& s, const Thresholds& t, int& green, int& rowColour, int& colColour) {
  auto S = [&](int i, int j) { return s.S(i, j); };
  const int c = S(0, 0);
  int lo = c, hi = c;
  for (int d : {S(-1, -1), S(-1, 1), S(1, -1), S(1, 1)}) {
    if (d < lo) lo = d;
    if (d > hi) hi = d;
  }
  const int range = hi - lo;
  const int a = (2 * c + ((S(-1, -1) + S(-1, 1)) >> 1) + ((S(1, -1) + S(1, 1)) >> 1)) >> 2;
  int g;
  if (range > t.t1)
    g = c;
  else if (range > t.t2)
    g = (c >> 2) + (c >> 1) + (a >> 2);
  else if (range > t.t3)
    g = (c >> 1) + (a >> 1);
  else if (range > t.t4)
    g = (a >> 1) + (a >> 2) + (c >> 2);
  else
    g = a;

  const int gN = Pick(Abs(S(-2, 0) - c) + 2 * Abs(S(-1, 0) - S(1, 0)) + Abs(S(-2, -1) - S(0, -1)) +
                          Abs(S(-2, 1) - S(0, 1)),
                      Abs(S(-1, -2) - S(-1, 0)) + Abs(S(-1, 0) - S(-1, 2)) + Abs(S(-1, -1) - S(-1, 1)) +
                          Abs(S(-2, -1) - S(-2, 1)) + Abs(S(0, -1) - S(0, 1)),
                      (S(-1, -1) + S(-1, 1)) >> 1, (S(-2, 0) + c) >> 1);
  const int gS = Pick(Abs(S(0, -1) - S(2, -1)) + Abs(S(0, 1) - S(2, 1)) + Abs(c - S(2, 0)) +
                          2 * Abs(S(-1, 0) - S(1, 0)),
                      Abs(S(1, -2) - S(1, 0)) + Abs(S(1, 2) - S(1, 0)) + Abs(S(1, -1) - S(1, 1)) +
                          Abs(S(2, 1) - S(2, -1)) + Abs(S(0, -1) - S(0, 1)),
                      (S(1, -1) + S(1, 1)) >> 1, (S(2, 0) + c) >> 1);
  const int gE = Pick(Abs(S(-1, 2) - S(1, 2)) + Abs(S(-1, 0) - S(1, 0)) + Abs(S(-1, 1) - S(1, 1)) +
                          Abs(S(-2, 1) - S(0, 1)) + Abs(S(0, 1) - S(2, 1)),
                      Abs(c - S(0, 2)) + Abs(S(1, 2) - S(1, 0)) + Abs(S(-1, 0) - S(-1, 2)) +
                          2 * Abs(S(0, -1) - S(0, 1)),
                      (c + S(0, 2)) >> 1, (S(-1, 1) + S(1, 1)) >> 1);
  const int gW = Pick(Abs(S(-1, -2) - S(1, -2)) + Abs(S(-1, 0) - S(1, 0)) + Abs(S(-1, -1) - S(1, -1)) +
                          Abs(S(0, -1) - S(-2, -1)) + Abs(S(0, -1) - S(2, -1)),
                      Abs(S(0, -2) - c) + Abs(S(-1, -2) - S(-1, 0)) + Abs(S(1, -2) - S(1, 0)) +
                          2 * Abs(S(0, -1) - S(0, 1)),
                      (S(0, -2) + c) >> 1, (S(1, -1) + S(-1, -1)) >> 1);
  green = g;
  colColour = g + (((S(1, 0) - gS) + (S(-1, 0) - gN)) >> 1);
  rowColour = g + (((S(0, -1) - gW) + (S(0, 1) - gE)) >> 1);
}

template <class T>
bool AdaptiveThreshold(DemosaicFrame<T>& f) {
  if (FillTinyRegion(f)) return true;
  const int W = static_cast<int>(f.W), H = static_cast<int>(f.H);
  if (W < 1 || H < 1) return true;
  const Thresholds t = MakeThresholds(f.threshold, f.maxValue);
  const uint32_t M = f.maxValue;

  // Private copy of the region with a two-pixel border repeating it at a distance of two.
  const ptrdiff_t pitch = W + 4;
  std::unique_ptr<T[]> scratch(new (std::nothrow) T[static_cast<size_t>(pitch) * (H + 4)]);
  if (!scratch) return false;
  for (int r = -2; r < H + 2; ++r) {
    const T* in = f.src + static_cast<ptrdiff_t>(Mirror(r, H)) * f.srcPitch;
    T* row = scratch.get() + (r + 2) * pitch + 2;
    std::copy(in, in + W, row);
    for (int c : {-2, -1, W, W + 1}) row[c] = in[Mirror(c, W)];
  }

  ParallelRows(H, W, [&](int r0, int r1) {
  for (int r = r0; r < r1; ++r) {
    for (int c = 0; c < W; ++c) {
      const Scratch<T> s{scratch.get() + (r + 2) * pitch + (c + 2), pitch};
      T* px = f.Px(r, c);
      const Site site = f.SiteAt(r, c);
      int g, a, b;
      switch (site) {
        case Site::Red:
          RedBlueStep(s, g, a);
          px[kRed] = LimitSample<T>(s.S(0, 0), M);
          px[kGreen] = LimitSample<T>(g, M);
          px[kBlue] = LimitSample<T>(a, M);
          break;
        case Site::Blue:
          RedBlueStep(s, g, a);
          px[kBlue] = LimitSample<T>(s.S(0, 0), M);
          px[kGreen] = LimitSample<T>(g, M);
          px[kRed] = LimitSample<T>(a, M);
          break;
        case Site::GreenOnRedRow:
          GreenStep(s, t, g, a, b);
          px[kGreen] = LimitSample<T>(g, M);
          px[kRed] = LimitSample<T>(a, M);
          px[kBlue] = LimitSample<T>(b, M);
          break;
        case Site::GreenOnBlueRow:
          GreenStep(s, t, g, a, b);
          px[kGreen] = LimitSample<T>(g, M);
          px[kBlue] = LimitSample<T>(a, M);
          px[kRed] = LimitSample<T>(b, M);
          break;
      }
    }
  }
  });
  return true;
}

}  // namespace

bool DemosaicAdaptiveThreshold(DemosaicFrame<uint8_t>& f) { return AdaptiveThreshold(f); }
bool DemosaicAdaptiveThreshold(DemosaicFrame<uint16_t>& f) { return AdaptiveThreshold(f); }

}  // namespace picwell
