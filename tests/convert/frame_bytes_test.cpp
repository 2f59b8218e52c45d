// The conversion's frame buffers: huge-page mappings given back are kept for the next run up to
// the bytes kept; the buffers as vectors (resized, copied, swapped) keep their bytes on either
// side of the size that maps them; and the sanitizer sees what is written past them.
#include <gtest/gtest.h>

#include <algorithm>

#include "FrameBytes.h"
#include "PageProbe.h"

TEST(FrameBytes, BuffersKeepTheirBytesOnBothSidesOfTheMappedSize) {
  for (size_t bytes : {size_t(1000), size_t(256 << 10) - 1, size_t(256 << 10), size_t(640 * 480 * 3)}) {
    FrameBytes a(bytes, 7), b;
    for (size_t i = 0; i < bytes; i += 997) a[i] = uint8_t(i);
    const FrameBytes copy = a;
    EXPECT_EQ(copy, a);
    b.swap(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(copy, b);
    b.resize(2 * bytes, 9);  // past the threshold from below it: the other kind of buffer
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), b.begin()));
    EXPECT_EQ(9, b.back());
    b.assign(bytes / 2 + 1, 3);
    EXPECT_EQ(3, b.front());
  }
}

// A mapping given back is the next one taken of its size, its bytes still in place; past the
// bytes kept, one given back is unmapped.
TEST(FrameBytes, MappingsGivenBackServeTheNextRunUpToTheBytesKept) {
  framebytes::Kept& kept = framebytes::Kept::Get();
  const size_t bytes = 7 * OS_HUGE_PAGE_BYTES - 5, mapped = OS_HugeMappedBytes(bytes);
  auto* p = static_cast<uint8_t*>(kept.Take(bytes));
  ASSERT_NE(nullptr, p);
  p[mapped - 1] = 0x77;
  const size_t before = kept.Bytes();
  kept.Give(p, bytes);
  EXPECT_EQ(before + mapped, kept.Bytes());
  EXPECT_EQ(p, kept.Take(bytes - 1000));  // the same mapped size
  EXPECT_EQ(0x77, p[mapped - 1]);
  EXPECT_EQ(before, kept.Bytes());

  // Fill the bytes kept with mappings of the size, and give back one more.
  while (kept.Bytes() + mapped <= framebytes::Kept::kKeptBytes) {
    void* const more = OS_MapHuge(bytes);
    ASSERT_NE(nullptr, more);
    kept.Give(more, bytes);
  }
  kept.Give(p, bytes);
  EXPECT_TRUE(MappedNone(p, mapped));
  EXPECT_LE(kept.Bytes(), framebytes::Kept::kKeptBytes);
}

// Under the address sanitizer a byte past a mapped buffer's end is poisoned, as past a heap one.
TEST(FrameBytes, TheSanitizerSeesAByteWrittenPastAMappedBuffer) {
#ifdef ZR_FRAMEBYTES_ASAN
  EXPECT_DEATH(
      {
        FrameBytes b(640 * 480, 1);
        volatile uint8_t* p = b.data();
        p[b.size()] = 2;
      },
      "use-after-poison");
#else
  GTEST_SKIP() << "without the address sanitizer";
#endif
}
