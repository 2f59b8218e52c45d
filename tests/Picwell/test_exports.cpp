// libPicwell as a deliverable: the Img* interface and the slot tables resolve from the shared
// library by name, a conversion works through them, and internal symbols stay hidden.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "Picwell.h"

TEST(PicwellExports, InterfaceResolvesAndInternalsStayHidden) {
  void* h = dlopen(PW_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  for (const char* name : {"ImgLoadDriver", "ImgUnloadDriver", "ImgInitialize", "ImgLoadLookupTable", "ImgConvert8",
                           "ImgConvert16", "InitIPPStaticLibraries", "ID2Index", "NewIndex", "g_anIDs", "g_pwBGRBuff",
                           "g_pwUserLUT"})
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  // The imaging kit is compiled in, not exported.
  EXPECT_EQ(dlsym(h, "ippStaticInit"), nullptr);
  EXPECT_EQ(dlsym(h, "ippiCFAToRGB_8u_C1C3R"), nullptr);

  auto load = reinterpret_cast<int (*)()>(dlsym(h, "ImgLoadDriver"));
  auto init = reinterpret_cast<int (*)(uint32_t, uint32_t, uint32_t, uint32_t)>(dlsym(h, "ImgInitialize"));
  auto conv = reinterpret_cast<decltype(&ImgConvert8)>(dlsym(h, "ImgConvert8"));
  auto unload = reinterpret_cast<void (*)()>(dlsym(h, "ImgUnloadDriver"));
  ASSERT_TRUE(load && init && conv && unload);
  EXPECT_EQ(load(), 0);
  ASSERT_EQ(init(21, 4, 4, 0), 1);
  const uint8_t src[16] = {60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60};
  uint8_t out[4 * 4 * 3] = {};
  ASSERT_EQ(conv(21, IMG_FMT_BGR24, 0, 0, 0, 4, 4, 0, 0, 4, 4, src, out, 8, 0), 1);
  for (uint8_t v : out) EXPECT_EQ(v, 60);
  unload();
  dlclose(h);
}
