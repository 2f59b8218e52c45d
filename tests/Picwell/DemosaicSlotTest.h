// Fixture of the tests that convert through the library's method entries: one camera slot of
// 1024 x 1024, and the library's forms, thread count and strip size back to their defaults
// after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "DemosaicKernels.h"
#include "Parallel.h"
#include "Picwell.h"

namespace pwtest {

template <uint32_t Cam>
class DemosaicSlotTest : public testing::Test {
 protected:
  void SetUp() override {
    ImgLoadDriver();
    ASSERT_EQ(ImgInitialize(Cam, 1024, 1024), 1);
    slot = ID2Index(Cam);
  }
  void TearDown() override {
    picwell::UseKernels(nullptr);
    picwell::SetConversionThreads(0);
    picwell::SetStripMinimum(65536);
    ImgUnloadDriver();
  }
  uint32_t slot = 0;
};

}  // namespace pwtest
