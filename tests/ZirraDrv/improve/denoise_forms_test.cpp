// The range filters against their per-pixel reference (denoise_reference.cpp): every row-kernel
// form this processor runs, one and several read-out threads, sizes down to the tiny and odd ones,
// every depth and layout, strengths whose weights sit in registers and ones that need the whole
// table, and content from smooth noise to samples at and beyond the stated depth. Results must be
// the same to the last bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ImgDenoise.h"
#include "ImgDenoiseKernels.h"
#include "ImgImprove.h"
#include "ParallelRows.h"
#include "denoise_reference.h"

namespace {

// Ramp and Flat are noise-free: windows whose weighted means fall on an integer or next to one
// (a linear ramp's symmetric window, a flat patch's equal samples), where a quotient summed in
// another order or precision than the reference's truncates to its neighbour.
enum class Content { Smooth, Edges, Limits, Wild, Ramp, Flat };

// width x height pixels of `channels` samples of sampleBytes, filled per content; depthMax is the
// stated depth's maximum, typeMax the sample type's.
std::vector<uint8_t> MakeFrame(int width, int height, int channels, int sampleBytes, int depthMax, Content c,
                               unsigned seed) {
  const size_t samples = size_t(width) * height * channels;
  std::vector<uint8_t> buf(samples * sampleBytes);
  const int typeMax = sampleBytes == 1 ? 255 : 65535;
  std::mt19937 rng(seed);
  for (size_t i = 0; i < samples; ++i) {
    const int x = int(i / channels % width), y = int(i / channels / width), ch = int(i % channels);
    const int step = std::max(1, depthMax / 255);
    int v = 0;
    switch (c) {
      case Content::Smooth:
        v = (x * 7 + y * 3) % (depthMax + 1) + int(rng() % 7) - 3;
        break;
      case Content::Edges:
        v = (((x / 3) + (y / 2)) & 1 ? depthMax * 3 / 4 : depthMax / 4) + int(rng() % 5) - 2;
        break;
      case Content::Limits: {
        const int picks[6] = {0, 1, depthMax - 1, depthMax, typeMax - 1, typeMax};
        v = picks[rng() % 6];
        break;
      }
      case Content::Wild:
        v = int(rng() % uint32_t(typeMax + 1));
        break;
      case Content::Ramp:
        v = (x * (ch + 1) + y * (2 - ch % 3)) * step % (depthMax + 1);
        break;
      case Content::Flat: {
        // 4 x 3 patches of one level each, apart by a few steps
        const unsigned patch = unsigned(x / 4) * 2654435761u ^ unsigned(y / 3) * 40503u ^ unsigned(ch) * 97u;
        v = int(patch % 5) * step * 3 + depthMax / 3;
        break;
      }
    }
    v = std::clamp(v, 0, typeMax);
    if (sampleBytes == 1) buf[i] = uint8_t(v);
    else reinterpret_cast<uint16_t*>(buf.data())[i] = uint16_t(v);
  }
  return buf;
}

struct Size {
  int w, h;
};
const Size kSizes[] = {{1, 1}, {3, 3}, {4, 4}, {5, 5}, {6, 5}, {5, 9}, {17, 9}, {33, 7}, {40, 1}, {1, 40}, {300, 13}, {20, 150}};
const Content kContents[] = {Content::Smooth, Content::Edges, Content::Limits, Content::Wild, Content::Ramp, Content::Flat};
// Strengths: vanishing, the readers' range, weights past the registers, and every weight nonzero.
const int kSigmas[] = {0, -3, 1, 10, 40, 900, 100000};
const uint32_t kThreads[] = {1, 4};

// Runs run(out) with every row-kernel form and thread count (forms without kernels of the
// library filters, where the baseline code runs, left out past the baseline when library is set)
// and expects want from each; restores the choice of both afterwards.
template <typename Run>
testing::AssertionResult SameWithEveryForm(const std::vector<uint8_t>& want, Run run, bool library = false) {
  testing::AssertionResult result = testing::AssertionSuccess();
  for (const denoise::Kernels* form : denoise::RunnableKernels()) {
    if (library && form != denoise::BaselineKernels() && form->libraryMono8 == nullptr && form->libraryYuv == nullptr)
      continue;
    denoise::UseKernels(form);
    for (uint32_t t : kThreads) {
      SetReadoutThreads(t);
      std::vector<uint8_t> got(want.size(), 0x5A);
      run(got.data());
      if (got != want) {
        const size_t at = size_t(std::mismatch(want.begin(), want.end(), got.begin()).first - want.begin());
        result = testing::AssertionFailure() << form->name << ", " << t << " thread(s): byte " << at << " is "
                                             << int(got[at]) << ", not " << int(want[at]);
        break;
      }
    }
    if (!result) break;
  }
  denoise::UseKernels(nullptr);
  SetReadoutThreads(0);
  return result;
}

}  // namespace

TEST(DenoiseForms, RawFramesMatchTheReference) {
  for (int bits : {8, 10, 12, 16}) {
    const int sampleBytes = bits > 8 ? 2 : 1;
    for (const Size& s : kSizes)
      for (Content c : kContents) {
        const std::vector<uint8_t> src = MakeFrame(s.w, s.h, 1, sampleBytes, (1 << bits) - 1, c, unsigned(s.w + bits));
        for (int bayer : {0, 1})
          for (int sigma : kSigmas) {
            std::vector<uint8_t> want(src.size(), 0xA5);
            reference::BayerDenoise(src.data(), want.data(), s.w, s.h, sigma, bits, bayer);
            ASSERT_TRUE(SameWithEveryForm(want, [&](uint8_t* out) {
              BayerDenoise(src.data(), out, s.w, s.h, sigma, bits, bayer);
            })) << s.w << "x" << s.h << ", bits " << bits << ", bayer " << bayer << ", sigma " << sigma << ", content "
                << int(c);
          }
      }
  }
}

TEST(DenoiseForms, ConvertedImagesMatchTheReference) {
  // Grey 8 and 16 bits (and depths below them), B G R with 8- and 16-bit channels, A R G B.
  for (int bits : {6, 8, 10, 12, 16, 18, 24, 32, 30, 48}) {
    const IMG_LAYOUT L = ImproveLayout(bits);
    for (const Size& s : kSizes)
      for (Content c : kContents) {
        const std::vector<uint8_t> src =
            MakeFrame(s.w, s.h, L.channels, L.sampleBytes, (1 << L.channelBits) - 1, c, unsigned(s.h + bits));
        for (int border : {2, 3})
          for (int sigma : kSigmas) {
            std::vector<uint8_t> want(src.size(), 0xA5);
            reference::Denoise(src.data(), want.data(), s.w, s.h, border, sigma, bits);
            ASSERT_TRUE(SameWithEveryForm(want, [&](uint8_t* out) {
              Denoise(src.data(), out, s.w, s.h, border, sigma, bits);
            })) << s.w << "x" << s.h << ", bits " << bits << ", border " << border << ", sigma " << sigma
                << ", content " << int(c);
          }
      }
  }
}

TEST(DenoiseForms, LibraryFiltersMatchTheReference) {
  for (const Size& s : kSizes)
    for (Content c : kContents) {
      for (int bits : {1, 5, 8, 9, 10, 12}) {
        const int sampleBytes = bits > 8 ? 2 : 1;
        const std::vector<uint8_t> src = MakeFrame(s.w, s.h, 1, sampleBytes, (1 << bits) - 1, c, unsigned(s.w * bits));
        for (int radius : {0, 1, 2, 5})
          for (int sigma : {0, 10, 40, 900, 100000}) {
            std::vector<uint8_t> want(src.size(), 0xA5);
            const int result = reference::DenoiseMono(src.data(), want.data(), s.w, s.h, bits, radius, sigma);
            ASSERT_TRUE(SameWithEveryForm(
                want,
                [&](uint8_t* out) { EXPECT_EQ(DenoiseMono(src.data(), out, s.w, s.h, bits, radius, sigma), result); },
                true))
                << "mono " << s.w << "x" << s.h << ", bits " << bits << ", radius " << radius << ", sigma " << sigma
                << ", content " << int(c);
          }
      }
      for (int bits : {24, 32, 30, 36}) {
        const IMG_LAYOUT L = ImproveLayout(bits);
        const std::vector<uint8_t> src =
            MakeFrame(s.w, s.h, L.channels, L.sampleBytes, (1 << L.channelBits) - 1, c, unsigned(s.h * bits));
        // Luma radii below, within and beyond the window.
        const int radii[][2] = {{0, 0}, {1, -1}, {2, 1}, {2, 3}, {3, 2}};
        for (const auto& rl : radii)
          for (int sigma : {0, 10, 900}) {
            const int radius = rl[0], lumaRadius = rl[1];
            std::vector<uint8_t> want(src.size(), 0xA5);
            reference::DenoiseYUV(src.data(), want.data(), s.w, s.h, bits, lumaRadius, sigma, radius, sigma * 2);
            ASSERT_TRUE(SameWithEveryForm(
                want,
                [&](uint8_t* out) {
                  DenoiseYUV(src.data(), out, s.w, s.h, bits, lumaRadius, sigma, radius, sigma * 2);
                },
                true))
                << "yuv " << s.w << "x" << s.h << ", bits " << bits << ", radius " << radius << ", luma radius "
                << lumaRadius << ", sigma " << sigma << ", content " << int(c);
          }
      }
    }
}

// The luma/chroma filter's vector forms sum in single precision and take a quotient only where no
// integer lies within its error bound, else sum again in double precision in the window's order;
// a bound too tight, or a shortcut taken where it does not hold, shows in the last bit of some
// pixel. Random and noise-free B G R
// frames whose interiors end at every remainder of the eight- and sixteen-pixel vectors and of the
// 64-pixel tiles, every radius the vector forms take and the first they leave to the baseline,
// luma windows inside, equal to and past the window, and each strength for luma and chroma apart.
TEST(DenoiseForms, LumaChromaFilterMatchesTheReferenceBitForBit) {
  // The last two weigh small differences within 2^-24 of the centre's 1, and at 1 itself.
  const int strengths[] = {-3, 0, 1, 10, 40, 900, 100000, 20000000, 1 << 30};
  constexpr unsigned kStrengths = sizeof(strengths) / sizeof(strengths[0]);
  std::mt19937 pick(11);
  for (int bits : {24, 32, 36}) {
    const IMG_LAYOUT L = ImproveLayout(bits);
    const int depthMax = (1 << L.channelBits) - 1;
    for (int radius = 0; radius <= denoise::kMaxYuvRadius + 1; ++radius) {
      // remainders of the vectors, one past a tile, two tiles and a remainder
      const int interiors[] = {1 + radius % 8, 7, 8 + radius, 9, 15, 16, 17, 65, 129 + radius};
      for (int iw : interiors) {
        const int w = iw + 2 * radius, h = 2 * radius + 1 + int(pick() % 3);
        for (Content c : {Content::Wild, Content::Smooth, Content::Edges, Content::Ramp, Content::Flat}) {
          const std::vector<uint8_t> src =
              MakeFrame(w, h, L.channels, L.sampleBytes, depthMax, c, unsigned(w * 131 + h * 7 + bits));
          const int lumaRadius = int(pick() % unsigned(radius + 2)) - int(radius == 0);
          const int lumaSigma = strengths[pick() % kStrengths], chromaSigma = strengths[pick() % kStrengths];
          std::vector<uint8_t> want(src.size(), 0xA5);
          reference::DenoiseYUV(src.data(), want.data(), w, h, bits, lumaRadius, lumaSigma, radius, chromaSigma);
          ASSERT_TRUE(SameWithEveryForm(
              want,
              [&](uint8_t* out) {
                EXPECT_EQ(DenoiseYUV(src.data(), out, w, h, bits, lumaRadius, lumaSigma, radius, chromaSigma), 0);
              },
              true))
              << w << "x" << h << ", bits " << bits << ", radius " << radius << ", luma radius " << lumaRadius
              << ", sigmas " << lumaSigma << " / " << chromaSigma << ", content " << int(c);
        }
      }
    }
  }
  // Every strength pair on one frame of full vectors and a remainder.
  for (int bits : {24, 36}) {
    const IMG_LAYOUT L = ImproveLayout(bits);
    const int w = 45, h = 7;
    const std::vector<uint8_t> src =
        MakeFrame(w, h, L.channels, L.sampleBytes, (1 << L.channelBits) - 1, Content::Wild, unsigned(bits));
    for (int lumaSigma : strengths)
      for (int chromaSigma : strengths) {
        std::vector<uint8_t> want(src.size(), 0xA5);
        reference::DenoiseYUV(src.data(), want.data(), w, h, bits, 1, lumaSigma, 2, chromaSigma);
        ASSERT_TRUE(SameWithEveryForm(
            want, [&](uint8_t* out) { DenoiseYUV(src.data(), out, w, h, bits, 1, lumaSigma, 2, chromaSigma); }, true))
            << "bits " << bits << ", sigmas " << lumaSigma << " / " << chromaSigma;
      }
  }
}

// With a progress callback the library filter reports every pixel in order, and the image it
// leaves is still the reference's.
TEST(DenoiseForms, LibraryFilterWithProgressMatchesTheReference) {
  struct Seen {
    int calls = 0, last = 0, total = -1;
    bool ordered = true;
  };
  const int w = 150, h = 9, bits = 10;
  const std::vector<uint8_t> src = MakeFrame(w, h, 1, 2, 1023, Content::Smooth, 3);
  std::vector<uint8_t> want(src.size());
  reference::DenoiseMono(src.data(), want.data(), w, h, bits, 2, 40);
  EXPECT_TRUE(SameWithEveryForm(
      want,
      [&](uint8_t* out) {
        Seen seen;
        SetImgProcessingCallback(
            [](void* user, int done, int total) {
              auto* s = static_cast<Seen*>(user);
              ++s->calls;
              if (done != 0) {
                s->ordered &= done == s->last + 1;
                s->last = done;
              }
              s->total = total;
              return 7;
            },
            &seen);
        EXPECT_EQ(DenoiseMono(src.data(), out, w, h, bits, 2, 40), 7);
        SetImgProcessingCallback(nullptr, nullptr);
        EXPECT_TRUE(seen.ordered);
        EXPECT_EQ(seen.last, (w - 4) * (h - 4));
        EXPECT_EQ(seen.calls, (w - 4) * (h - 4) + 1);
        EXPECT_EQ(seen.total, (w - 4) * (h - 4));
      },
      true));
}
