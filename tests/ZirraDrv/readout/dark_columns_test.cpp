// The dark-column stage's row kernels (DarkColumnRows.h), worked in place, against the per-pixel
// form they replaced (dark_columns_reference.h), bit for bit: each camera layout's level spans,
// 8-bit and 16-bit samples, levels subtracted or only kept per row, the edge rows and columns,
// rows ahead of the image, odd sizes and first columns, rows narrower than the spans, level
// ramps too wide for the 32-bit loop, samples at the ends of their range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DarkColumnRows.h"
#include "dark_columns_reference.h"

namespace {

struct Layout {
  const char* name;
  DarkColumnPlan::Form form;
  bool eight;
  int32_t offset;
  uint32_t darkCols;  // the camera's dark columns ahead of the image
  uint32_t c0;        // first image column
};

// The layouts the newer families' corrections set up.
const Layout kLayouts[] = {
    {"Pc/Uc 16-bit", DarkColumnPlan::kTwelve, false, 255, 24, 24},
    {"Kh 16-bit", DarkColumnPlan::kTen, false, 240, 26, 26},
    {"Ue 16-bit", DarkColumnPlan::kSixOneNine, false, 240, 16, 16},
    {"Kb-style 8-bit from 32", DarkColumnPlan::kEightBit, true, 32, 32, 32},
    {"Kb-style 8-bit from 34", DarkColumnPlan::kEightBit, true, 32, 40, 34},
    {"Ke/Kf 16-bit from 34", DarkColumnPlan::kSixZeroEight, false, 192, 32, 34},
    {"Ke/Kf 16-bit from 32", DarkColumnPlan::kSixZeroEight, false, 192, 32, 32},
    {"Pc/Uc 8-bit", DarkColumnPlan::kTwelve, true, 255, 24, 24},
    {"Kh 8-bit", DarkColumnPlan::kTen, true, 240, 26, 26},
};

struct Size {
  uint32_t imageWidth, rows, skipTop;
};

const Size kSizes[] = {{1, 1, 0}, {2, 3, 0}, {3, 4, 1}, {5, 2, 0}, {17, 6, 8}, {64, 5, 0}, {129, 9, 2}, {1000, 3, 0},
                       {5000, 2, 1}};

// Camera samples: dark columns near a level that differs from row to row (and, in some rows,
// between the two spans by far more than the image's width), the image a ramp with noise,
// sometimes at the ends of the range.
void Fill(std::mt19937& rng, std::vector<uint8_t>& bytes, bool eight, uint32_t sw, uint32_t sh, uint32_t darkCols) {
  const uint32_t top = eight ? 255 : (rng() % 3 == 0 ? 65535 : 1023);
  bytes.assign(uint64_t{sw} * sh * (eight ? 1 : 2), 0);
  for (uint32_t y = 0; y < sh; ++y) {
    const uint32_t level = rng() % (top / 4 + 1);
    const bool steep = rng() % 4 == 0;
    for (uint32_t x = 0; x < sw; ++x) {
      uint32_t v;
      if (x < darkCols || x + 6 >= sw) {
        v = x < 12 ? level + rng() % 8 : (steep ? top - rng() % 8 : level + rng() % 16);
      } else {
        v = rng() % 7 == 0 ? (rng() % 2 ? top : 0) : (x * 7 + y * 3 + rng() % 32) % (top + 1);
      }
      v = std::min(v, top);
      if (eight) bytes[uint64_t{y} * sw + x] = uint8_t(v);
      else reinterpret_cast<uint16_t*>(bytes.data())[uint64_t{y} * sw + x] = uint16_t(v);
    }
  }
}

}  // namespace

TEST(DarkColumnRows, EveryLayoutAndModeMatchesThePerPixelFormInPlace) {
  std::mt19937 rng(68);
  for (const Layout& l : kLayouts)
    for (const Size& z : kSizes)
      for (int mode = 0; mode < 8; ++mode) {
        // mode bits: levels subtracted, levels kept, edge rows (8-bit) / edge columns
        const bool apply = mode & 1, keep = (mode & 2) != 0, edges = (mode & 4) != 0;
        const uint32_t sw = std::max<uint32_t>(l.darkCols + z.imageWidth + (l.c0 > l.darkCols ? 0 : rng() % 3), l.c0 + 1);
        const uint32_t sh = z.rows + z.skipTop;
        const uint32_t iw = std::min(z.imageWidth, sw - l.c0), ih = z.rows;
        std::vector<uint8_t> camera;
        Fill(rng, camera, l.eight, sw, sh, l.darkCols);
        std::vector<uint8_t> ours = camera, theirs = camera;
        std::vector<int32_t> kept[2][4];
        for (auto& k : kept)
          for (auto& v : k) v.assign(ih, -7);
        auto plan = [&](std::vector<uint8_t>& img, std::vector<int32_t>* levels) {
          DarkColumnPlan p;
          p.img = img.data(), p.eight = l.eight, p.sw = sw, p.sh = sh, p.skipTop = z.skipTop, p.c0 = l.c0;
          p.iw = iw, p.ih = ih, p.form = l.form, p.offset = l.offset, p.top = l.eight ? 255 : 1023;
          p.apply = apply;
          if (keep) p.darkA = levels[0].data(), p.darkB = levels[1].data(), p.darkC = levels[2].data(), p.darkD = levels[3].data();
          p.meanEdgeRows = edges && l.eight && !apply && !keep;
          p.edgeColumns = edges && l.c0 == 34;
          return p;
        };
        StripDarkColumnRows(plan(ours, kept[0]));
        reference::StripDarkColumns(plan(theirs, kept[1]));
        const std::string what = std::string(l.name) + " image " + std::to_string(z.imageWidth) + " x " +
                                 std::to_string(z.rows) + " below " + std::to_string(z.skipTop) + ", mode " +
                                 std::to_string(mode);
        const uint64_t n = uint64_t{iw} * ih * (l.eight ? 1 : 2);
        ASSERT_EQ(0, std::memcmp(ours.data(), theirs.data(), n)) << what;
        for (int k = 0; k < 4; ++k) ASSERT_EQ(kept[0][k], kept[1][k]) << what << ", levels " << k;
      }
}

// The rows the Ke and Kf cameras of the older design send at full size: 32 dark columns ahead of
// 1920 image columns and the guard columns, the levels subtracted along every row.
TEST(DarkColumnRows, FullRowsWithEveryLevelRampMatchThePerPixelForm) {
  std::mt19937 rng(22);
  const uint32_t sw = 32 + 1920 + 8, sh = 4, iw = sw - 34;
  for (int32_t delta : {-4096, -1023, -1, 0, 1, 7, 1023, 4095, 8740, 65535}) {
    std::vector<uint8_t> camera;
    Fill(rng, camera, false, sw, sh, 32);
    auto* s = reinterpret_cast<uint16_t*>(camera.data());
    // First span 0-5 at one level, second span 8-13 at that level plus delta.
    for (uint32_t y = 0; y < sh; ++y)
      for (uint32_t x = 0; x < 14; ++x) s[uint64_t{y} * sw + x] = uint16_t(x < 8 ? 40 + y : std::max(0, 40 + int32_t(y) + delta) & 0xFFFF);
    std::vector<uint8_t> ours = camera, theirs = camera;
    auto plan = [&](std::vector<uint8_t>& img) {
      DarkColumnPlan p;
      p.img = img.data(), p.sw = sw, p.sh = sh, p.c0 = 34, p.iw = iw, p.ih = sh;
      p.form = DarkColumnPlan::kSixZeroEight, p.offset = 192, p.top = 1023, p.apply = true, p.edgeColumns = true;
      return p;
    };
    StripDarkColumnRows(plan(ours));
    reference::StripDarkColumns(plan(theirs));
    ASSERT_EQ(0, std::memcmp(ours.data(), theirs.data(), uint64_t{iw} * sh * 2)) << "levels " << delta << " apart";
  }
}
