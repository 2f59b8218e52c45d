// Imaging kit: adaptive-homogeneity-directed (AHD) demosaic, 8-bit and 16-bit samples.
//
// For every pixel two complete candidates are formed, one with green interpolated along the
// row and one along the column (mean of the two greens plus a quarter of the site's own second
// difference, kept between the two greens). Red and blue follow from colour differences to the
// candidate's green. Each candidate is then judged by its homogeneity: the number of its four
// neighbours whose luminance and colour difference lie within tolerances taken from the two
// candidates themselves, summed over the 3 x 3 neighbourhood. The more homogeneous candidate is
// written; on a tie their mean. The image edge is handled by reflection that keeps the colour
// phase; the region is processed in strips of rows so that work memory stays small.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include "imagekit.h"

namespace {

constexpr uint8_t kGridColour[4][2][2] = {
    {{2, 1}, {1, 0}},
    {{0, 1}, {1, 2}},
    {{1, 2}, {0, 1}},
    {{1, 0}, {2, 1}},
};

constexpr int kPad = 6;     // rows and columns computed around a strip
constexpr int kStrip = 32;  // output rows per strip

// Reflects an index into 0..n-1 about the edge pixel; keeps parity while n >= 2.
inline int Reflect(int i, int n) {
  if (n == 1) return 0;
  while (i < 0 || i >= n) {
    if (i < 0) i = -i;
    if (i >= n) i = 2 * (n - 1) - i;
  }
  return i;
}

template <class T>
IppStatus Ahd(const T* src, IppiRect roi, IppiSize size, int srcStep, T* dst, int dstStep, int grid) {
  if (!src || !dst) return ippStsNullPtrErr;
  if (grid < 0 || grid > 3) return ippStsBadArgErr;
  if (size.width <= 0 || size.height <= 0 || roi.width <= 0 || roi.height <= 0 || roi.x < 0 || roi.y < 0 ||
      roi.x > size.width - roi.width || roi.y > size.height - roi.height)
    return ippStsSizeErr;
  if (srcStep < size.width * static_cast<int>(sizeof(T)) || dstStep < roi.width * 3 * static_cast<int>(sizeof(T)))
    return ippStsStepErr;

  const int maxv = sizeof(T) == 1 ? 255 : 65535;
  const int pw = roi.width + 2 * kPad;
  const int ph = kStrip + 2 * kPad;
  const size_t n = static_cast<size_t>(pw) * ph;
  std::vector<int32_t> raw, gh, gv, rgb[2], lab[2];
  std::vector<uint8_t> col, homo[2];
  try {
    raw.resize(n), gh.resize(n), gv.resize(n), col.resize(n);
    for (int d = 0; d < 2; ++d) rgb[d].resize(3 * n), lab[d].resize(3 * n), homo[d].resize(n);
  } catch (const std::bad_alloc&) {
    return ippStsNoMemErr;
  }
  const auto* base = reinterpret_cast<const uint8_t*>(src);
  auto at = [pw](int r, int c) { return static_cast<size_t>(r) * pw + c; };

  for (int s0 = 0; s0 < roi.height; s0 += kStrip) {
    const int rows = std::min(kStrip, roi.height - s0);
    const int h = rows + 2 * kPad;
    // Raw samples and their colours around the strip, reflected at the image edge.
    for (int r = 0; r < h; ++r) {
      const int ir = roi.y + s0 + r - kPad;
      const int sr = Reflect(ir, size.height);
      const T* row = reinterpret_cast<const T*>(base + static_cast<ptrdiff_t>(sr) * srcStep);
      for (int c = 0; c < pw; ++c) {
        const int ic = roi.x + c - kPad;
        const int sc = Reflect(ic, size.width);
        raw[at(r, c)] = row[sc];
        col[at(r, c)] = kGridColour[grid][sr & 1][sc & 1];
      }
    }
    // Green along rows and along columns.
    for (int r = 2; r < h - 2; ++r) {
      for (int c = 2; c < pw - 2; ++c) {
        const size_t i = at(r, c);
        if (col[i] == 1) {
          gh[i] = gv[i] = raw[i];
          continue;
        }
        const int x2 = 2 * raw[i];
        const int l = raw[i - 1], rr = raw[i + 1], u = raw[i - pw], d = raw[i + pw];
        int vh = ((l + rr) * 2 + x2 - raw[i - 2] - raw[i + 2]) / 4;
        int vv = ((u + d) * 2 + x2 - raw[i - 2 * pw] - raw[i + 2 * pw]) / 4;
        gh[i] = std::clamp(vh, std::min(l, rr), std::max(l, rr));
        gv[i] = std::clamp(vv, std::min(u, d), std::max(u, d));
      }
    }
    // Red and blue of both candidates from colour differences.
    for (int dir = 0; dir < 2; ++dir) {
      const std::vector<int32_t>& g = dir == 0 ? gh : gv;
      int32_t* out = rgb[dir].data();
      for (int r = 3; r < h - 3; ++r) {
        for (int c = 3; c < pw - 3; ++c) {
          const size_t i = at(r, c);
          int32_t* o = out + 3 * i;
          const int k = col[i];
          o[1] = g[i];
          if (k == 1) {
            // Red and blue neighbours lie left/right for one colour and above/below for the other.
            const int kh = col[i - 1];
            const int kv = col[i - pw];
            const int dh = ((raw[i - 1] - g[i - 1]) + (raw[i + 1] - g[i + 1])) / 2;
            const int dv = ((raw[i - pw] - g[i - pw]) + (raw[i + pw] - g[i + pw])) / 2;
            o[kh] = g[i] + dh;
            o[kv] = g[i] + dv;
          } else {
            const int other = 2 - k;
            o[k] = raw[i];
            const int dd = ((raw[i - pw - 1] - g[i - pw - 1]) + (raw[i - pw + 1] - g[i - pw + 1]) +
                            (raw[i + pw - 1] - g[i + pw - 1]) + (raw[i + pw + 1] - g[i + pw + 1])) / 4;
            o[other] = g[i] + dd;
          }
          for (int q = 0; q < 3; ++q) o[q] = std::clamp(o[q], 0, maxv);
          int32_t* L = lab[dir].data() + 3 * i;
          L[0] = o[0] + 2 * o[1] + o[2];
          L[1] = o[0] - o[1];
          L[2] = o[2] - o[1];
        }
      }
    }
    // Homogeneity of both candidates.
    for (int r = 4; r < h - 4; ++r) {
      for (int c = 4; c < pw - 4; ++c) {
        const size_t i = at(r, c);
        const ptrdiff_t nb[4] = {-1, 1, -pw, pw};
        int64_t ld[2][4], cd[2][4];
        for (int dir = 0; dir < 2; ++dir) {
          const int32_t* L = lab[dir].data();
          for (int k = 0; k < 4; ++k) {
            const size_t j = static_cast<size_t>(static_cast<ptrdiff_t>(i) + nb[k]);
            ld[dir][k] = std::abs(L[3 * i] - L[3 * j]);
            const int64_t da = L[3 * i + 1] - L[3 * j + 1], db = L[3 * i + 2] - L[3 * j + 2];
            cd[dir][k] = da * da + db * db;
          }
        }
        const int64_t epsL = std::min(std::max(ld[0][0], ld[0][1]), std::max(ld[1][2], ld[1][3]));
        const int64_t epsC = std::min(std::max(cd[0][0], cd[0][1]), std::max(cd[1][2], cd[1][3]));
        for (int dir = 0; dir < 2; ++dir) {
          int cnt = 0;
          for (int k = 0; k < 4; ++k) cnt += (ld[dir][k] <= epsL && cd[dir][k] <= epsC) ? 1 : 0;
          homo[dir][i] = static_cast<uint8_t>(cnt);
        }
      }
    }
    // Choice per output pixel.
    auto* out = reinterpret_cast<uint8_t*>(dst);
    for (int r = 0; r < rows; ++r) {
      T* d = reinterpret_cast<T*>(out + static_cast<ptrdiff_t>(s0 + r) * dstStep);
      const int pr = r + kPad;
      for (int c = 0; c < roi.width; ++c, d += 3) {
        const int pc = c + kPad;
        int hs = 0, vs = 0;
        for (int dr = -1; dr <= 1; ++dr)
          for (int dc = -1; dc <= 1; ++dc) {
            hs += homo[0][at(pr + dr, pc + dc)];
            vs += homo[1][at(pr + dr, pc + dc)];
          }
        const size_t i = at(pr, pc);
        const int32_t* a = rgb[0].data() + 3 * i;
        const int32_t* b = rgb[1].data() + 3 * i;
        for (int q = 0; q < 3; ++q) {
          const int32_t v = hs > vs ? a[q] : vs > hs ? b[q] : (a[q] + b[q]) / 2;
          d[q] = static_cast<T>(v);
        }
      }
    }
  }
  return ippStsNoErr;
}

}  // namespace

IppStatus ippiDemosaicAHD_8u_C1C3R(const uint8_t* pSrc, IppiRect srcRoi, IppiSize srcSize, int srcStep,
                                   uint8_t* pDst, int dstStep, IppiBayerGrid grid, uint8_t*, int) {
  return Ahd(pSrc, srcRoi, srcSize, srcStep, pDst, dstStep, grid);
}

IppStatus ippiDemosaicAHD_16u_C1C3R(const uint16_t* pSrc, IppiRect srcRoi, IppiSize srcSize, int srcStep,
                                    uint16_t* pDst, int dstStep, IppiBayerGrid grid, uint16_t*, int) {
  return Ahd(pSrc, srcRoi, srcSize, srcStep, pDst, dstStep, grid);
}
