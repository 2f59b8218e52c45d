// Demosaic methods 5 and 6. Method 6 (smooth hue, Cok): green as the mean of the four green
// neighbours, then red and blue as the site's green times the mean colour-to-green ratio of the
// neighbours that measured the colour. Method 5 (variable number of gradients): eight
// directional gradients over a 5x5 neighbourhood; the directions below a threshold derived from
// the smallest and largest gradient supply the colour differences to the site's own sample.
#include "DemosaicInHouse.h"
#include "DemosaicStencil.h"

namespace picwell {
namespace {

constexpr uint32_t RowChannelOfGreen(Site s) { return s == Site::GreenOnRedRow ? kRed : kBlue; }

// ----- method 6 -----

template <class T>
double Ratio(const Stencil<T>& n, int i, int j, uint32_t ch) {
  const int g = n.G(i, j);
  return g == 0 ? 0.0 : static_cast<double>(n.At(i, j, ch)) / static_cast<double>(g);
}

template <class T>
bool HueCok(DemosaicFrame<T>& f) {
  if (FillTinyRegion(f)) return true;
  const uint32_t M = f.maxValue;
  ForEachSite(f, kRedBlueSites, [&](int r, int c, Site) {
    const Stencil<T> n = StencilAt(f, r, c);
    n.Set(kGreen, static_cast<T>((n.G(0, -1) + n.G(0, 1) + n.G(-1, 0) + n.G(1, 0)) >> 2));
  });
  ReplicateMargin(f);
  ForEachSite(f, kAllSites, [&](int r, int c, Site s) {
    const Stencil<T> n = StencilAt(f, r, c);
    const double g0 = n.G(0, 0);
    if (s == Site::Red || s == Site::Blue) {
      const uint32_t y = OtherChannel(MeasuredChannel(s));
      const double sum = Ratio(n, -1, -1, y) + Ratio(n, -1, 1, y) + Ratio(n, 1, 1, y) + Ratio(n, 1, -1, y);
      n.Set(y, LimitSample<T>(static_cast<int64_t>(g0 * sum * 0.25), M));
      return;
    }
    const uint32_t rowCh = RowChannelOfGreen(s);
    const uint32_t colCh = OtherChannel(rowCh);
    const double vr = g0 * (Ratio(n, 0, -1, rowCh) + Ratio(n, 0, 1, rowCh)) * 0.5;
    const double vc = g0 * (Ratio(n, -1, 0, colCh) + Ratio(n, 1, 0, colCh)) * 0.5;
    n.Set(rowCh, LimitSample<T>(static_cast<int64_t>(vr), M));
    n.Set(colCh, LimitSample<T>(static_cast<int64_t>(vc), M));
  });
  return true;
}

// ----- method 5 -----

enum Dir { N, E, S, W, NE, SE, NW, SW, kDirs };

// Half the absolute difference, rounded down, as every halved gradient term takes it.
inline int Half(int a) { return Abs(a) >> 1; }

// Selects the directions and forms the two colours from the contribution table
// (contrib[d][0] the site's own colour or green, [1] and [2] the two colours it lacks).
// Threshold of the selection: 1.5 Min + 0.5 (Max - Min), in double precision, truncated.
inline int Threshold(const int grad[kDirs]) {
  int lo = grad[0], hi = grad[0];
  for (int d = 1; d < kDirs; ++d) {
    lo = grad[d] < lo ? grad[d] : lo;
    hi = grad[d] > hi ? grad[d] : hi;
  }
  return static_cast<int>(1.5 * lo + 0.5 * (static_cast<double>(hi) - lo));
}

void Combine(const int grad[kDirs], const int contrib[kDirs][3], int base, int& out1, int& out2) {
  const int t = Threshold(grad);
  // Branch-free sums over the selected directions (a gradient equal to T is selected).
  int s0 = 0, s1 = 0, s2 = 0, n = 0;
  for (int d = 0; d < kDirs; ++d) {
    const int m = -static_cast<int>(grad[d] <= t);
    s0 += contrib[d][0] & m;
    s1 += contrib[d][1] & m;
    s2 += contrib[d][2] & m;
    n -= m;
  }
  out1 = base + (s1 - s0) / n;
  out2 = base + (s2 - s0) / n;
}

// Green site: k is the channel of the row neighbours, 2 - k that of the column neighbours.
template <class T>
void GreenCenter(const Stencil<T>& n, uint32_t k, uint32_t M) {
  auto G = [&](int i, int j) { return n.G(i, j); };
  auto H = [&](int i, int j) { return n.At(i, j, k); };
  auto V = [&](int i, int j) { return n.At(i, j, 2 - k); };
  const int g0 = G(0, 0);
  int grad[kDirs];
  grad[N] = Abs(V(-1, 0) - V(1, 0)) + Abs(G(-2, 0) - g0) + Half(G(-1, -1) - G(1, -1)) + Half(G(-1, 1) - G(1, 1)) +
            Half(H(-2, -1) - H(0, -1)) + Half(H(-2, 1) - H(0, 1));
  grad[E] = Abs(H(0, 1) - H(0, -1)) + Abs(G(0, 2) - g0) + Half(G(-1, 1) - G(-1, -1)) + Half(G(1, 1) - G(1, -1)) +
            Half(V(-1, 2) - V(-1, 0)) + Half(V(1, 2) - V(1, 0));
  grad[S] = Abs(V(1, 0) - V(-1, 0)) + Abs(G(2, 0) - g0) + Half(G(1, 1) - G(-1, 1)) + Half(G(1, -1) - G(-1, -1)) +
            Half(H(2, 1) - H(0, 1)) + Half(H(2, -1) - H(0, -1));
  grad[W] = Abs(H(0, -1) - H(0, 1)) + Abs(G(0, -2) - g0) + Half(G(1, -1) - G(1, 1)) + Half(G(-1, -1) - G(-1, 1)) +
            Half(V(1, -2) - V(1, 0)) + Half(V(-1, -2) - V(-1, 0));
  grad[NE] = Abs(G(-1, 1) - G(1, -1)) + Abs(G(-2, 2) - g0) + Abs(H(-2, 1) - H(0, -1)) + Abs(V(-1, 2) - V(1, 0));
  grad[SE] = Abs(G(1, 1) - G(-1, -1)) + Abs(G(2, 2) - g0) + Abs(V(1, 2) - V(-1, 0)) + Abs(H(2, 1) - H(0, -1));
  grad[NW] = Abs(G(-1, -1) - G(1, 1)) + Abs(G(-2, -2) - g0) + Abs(V(-1, -2) - V(1, 0)) + Abs(H(-2, -1) - H(0, 1));
  grad[SW] = Abs(G(1, -1) - G(-1, 1)) + Abs(G(2, -2) - g0) + Abs(H(2, -1) - H(0, 1)) + Abs(V(1, -2) - V(-1, 0));
  const int contrib[kDirs][3] = {
      {(G(-2, 0) + g0) >> 1, (H(-2, -1) + H(-2, 1) + H(0, -1) + H(0, 1)) >> 2, V(-1, 0)},
      {(G(0, 2) + g0) >> 1, H(0, 1), (V(-1, 0) + V(-1, 2) + V(1, 0) + V(1, 2)) >> 2},
      {(G(2, 0) + g0) >> 1, (H(0, -1) + H(0, 1) + H(2, -1) + H(2, 1)) >> 2, V(1, 0)},
      {(G(0, -2) + g0) >> 1, H(0, -1), (V(-1, -2) + V(-1, 0) + V(1, -2) + V(1, 0)) >> 2},
      {G(-1, 1), (H(-2, 1) + H(0, 1)) >> 1, (V(-1, 0) + V(-1, 2)) >> 1},
      {G(1, 1), (H(0, 1) + H(2, 1)) >> 1, (V(1, 0) + V(1, 2)) >> 1},
      {G(-1, -1), (H(-2, -1) + H(0, -1)) >> 1, (V(-1, -2) + V(-1, 0)) >> 1},
      {G(1, -1), (H(0, -1) + H(2, -1)) >> 1, (V(1, -2) + V(1, 0)) >> 1},
  };
  int h, v;
  Combine(grad, contrib, g0, h, v);
  n.Set(k, LimitSample<T>(h, M));
  n.Set(2 - k, LimitSample<T>(v, M));
}

// Red or blue site: k is the channel the site lacks besides green, 2 - k its own.
template <class T>
void RedBlueCenter(const Stencil<T>& n, uint32_t k, uint32_t M) {
  auto G = [&](int i, int j) { return n.G(i, j); };
  auto X = [&](int i, int j) { return n.At(i, j, 2 - k); };
  auto Y = [&](int i, int j) { return n.At(i, j, k); };
  const int x0 = X(0, 0);
  int grad[kDirs];
  grad[N] = Abs(G(-1, 0) - G(1, 0)) + Abs(X(-2, 0) - x0) + Half(Y(-1, -1) - Y(1, -1)) + Half(Y(-1, 1) - Y(1, 1)) +
            Half(G(-2, -1) - G(0, -1)) + Half(G(-2, 1) - G(0, 1));
  grad[E] = Abs(G(0, 1) - G(0, -1)) + Abs(X(0, 2) - x0) + Half(Y(-1, 1) - Y(-1, -1)) + Half(Y(1, 1) - Y(1, -1)) +
            Half(G(-1, 2) - G(-1, 0)) + Half(G(1, 2) - G(1, 0));
  grad[S] = Abs(G(1, 0) - G(-1, 0)) + Abs(X(2, 0) - x0) + Half(Y(1, 1) - Y(-1, 1)) + Half(Y(1, -1) - Y(-1, -1)) +
            Half(G(2, 1) - G(0, 1)) + Half(G(2, -1) - G(0, -1));
  grad[W] = Abs(G(0, -1) - G(0, 1)) + Abs(X(0, -2) - x0) + Half(Y(1, -1) - Y(1, 1)) + Half(Y(-1, -1) - Y(-1, 1)) +
            Half(G(1, -2) - G(1, 0)) + Half(G(-1, -2) - G(-1, 0));
  grad[NE] = Abs(Y(-1, 1) - Y(1, -1)) + Abs(X(-2, 2) - x0) + Half(G(-1, 0) - G(0, -1)) + Half(G(0, 1) - G(1, 0)) +
             Half(G(-2, 1) - G(-1, 0)) + Half(G(-1, 2) - G(0, 1));
  grad[SE] = Abs(Y(1, 1) - Y(-1, -1)) + Abs(X(2, 2) - x0) + Half(G(0, 1) - G(-1, 0)) + Half(G(1, 0) - G(0, -1)) +
             Half(G(1, 2) - G(0, 1)) + Half(G(2, 1) - G(1, 0));
  grad[NW] = Abs(Y(-1, -1) - Y(1, 1)) + Abs(X(-2, -2) - x0) + Half(G(0, -1) - G(1, 0)) + Half(G(-1, 0) - G(0, 1)) +
             Half(G(-1, -2) - G(0, -1)) + Half(G(-2, -1) - G(-1, 0));
  grad[SW] = Abs(Y(1, -1) - Y(-1, 1)) + Abs(X(2, -2) - x0) + Half(G(1, 0) - G(0, 1)) + Half(G(0, -1) - G(-1, 0)) +
             Half(G(2, -1) - G(1, 0)) + Half(G(1, -2) - G(0, -1));
  // Columns: own colour, green, other colour.
  const int contrib[kDirs][3] = {
      {(x0 + X(-2, 0)) >> 1, G(-1, 0), (Y(-1, -1) + Y(-1, 1)) >> 1},
      {(x0 + X(0, 2)) >> 1, G(0, 1), (Y(-1, 1) + Y(1, 1)) >> 1},
      {(x0 + X(2, 0)) >> 1, G(1, 0), (Y(1, -1) + Y(1, 1)) >> 1},
      {(x0 + X(0, -2)) >> 1, G(0, -1), (Y(-1, -1) + Y(1, -1)) >> 1},
      {(X(-2, 0) + X(-2, 2) + x0 + X(0, 2)) >> 2, (G(-2, 1) + G(-1, 0) + G(-1, 2) + G(0, 1)) >> 2, Y(-1, 1)},
      {(x0 + X(0, 2) + X(2, 0) + X(2, 2)) >> 2, (G(0, 1) + G(1, 0) + G(1, 2) + G(2, 1)) >> 2, Y(1, 1)},
      {(X(-2, -2) + X(-2, 0) + X(0, -2) + x0) >> 2, (G(-2, -1) + G(-1, -2) + G(-1, 0) + G(0, -1)) >> 2, Y(-1, -1)},
      {(X(0, -2) + x0 + X(2, -2) + X(2, 0)) >> 2, (G(0, -1) + G(1, -2) + G(1, 0) + G(2, -1)) >> 2, Y(1, -1)},
  };
  int g, y;
  Combine(grad, contrib, x0, g, y);
  n.Set(kGreen, LimitSample<T>(g, M));
  n.Set(k, LimitSample<T>(y, M));
}

template <class T>
bool VariableGradients(DemosaicFrame<T>& f) {
  if (FillTinyRegion(f)) return true;
  const uint32_t M = f.maxValue;
  // One pass; every site reads measured samples only.
  ForEachSite(f, kAllSites, [&](int r, int c, Site s) {
    const Stencil<T> n = StencilAt(f, r, c);
    switch (s) {
      case Site::GreenOnRedRow:
        GreenCenter(n, kRed, M);
        break;
      case Site::GreenOnBlueRow:
        GreenCenter(n, kBlue, M);
        break;
      case Site::Red:
        RedBlueCenter(n, kBlue, M);
        break;
      case Site::Blue:
        RedBlueCenter(n, kRed, M);
        break;
    }
  });
  return true;
}

}  // namespace

uint32_t VngSelection(const int32_t grad[8]) {
  const int t = Threshold(grad);
  uint32_t sel = 0;
  for (int d = 0; d < kDirs; ++d)
    if (grad[d] <= t) sel |= 1u << d;
  return sel;
}

bool DemosaicHueCok(DemosaicFrame<uint8_t>& f) { return HueCok(f); }
bool DemosaicHueCok(DemosaicFrame<uint16_t>& f) { return HueCok(f); }
bool DemosaicVariableGradients(DemosaicFrame<uint8_t>& f) { return VariableGradients(f); }
bool DemosaicVariableGradients(DemosaicFrame<uint16_t>& f) { return VariableGradients(f); }

}  // namespace picwell
