// Tests of loading modules from the Resources folder beside the driver, the module folder
// look-up, and that a deliverable keeps its copy of the OS library to itself.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "libzros.h"

namespace {

class Library : public ::testing::Test {
protected:
  void SetUp() override { OS_LibSetBaseFolder(ZROS_TESTMOD_BASE); }
  void TearDown() override { OS_LibSetBaseFolder(nullptr); }
};

TEST_F(Library, OpensFromTheResourcesFolderAndResolvesSymbols) {
  // The name as the driver passes it (macOS file name) and the plain Linux one.
  for (const char* name : {"zros_testmod.dylib", "zros_testmod.so"}) {
    void* h = OS_LibOpen(name);
    ASSERT_NE(h, nullptr) << name;
    auto add = reinterpret_cast<int (*)(int, int)>(OS_LibGetSymbol(h, "ZrTestModAdd"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 40), 42);
    EXPECT_EQ(OS_LibGetSymbol(h, "NoSuchSymbol"), nullptr);
    EXPECT_EQ(OS_LibClose(h), 0);
  }
}

TEST_F(Library, ModuleKeepsItsOwnCopyOfTheLibrary) {
  void* h = OS_LibOpen("zros_testmod.so");
  ASSERT_NE(h, nullptr);
  // Only the C interface leaves the module.
  EXPECT_EQ(dlsym(h, "OS_SemCreate"), nullptr);
  EXPECT_EQ(dlsym(h, "OS_GetModuleFolder"), nullptr);
  EXPECT_EQ(dlsym(h, "_ZN7CWTrace5TraceEjiPKcz"), nullptr);
  // dladdr inside the module gives the module's own folder, as the driver finds its own.
  auto folder = reinterpret_cast<int (*)(char*, int)>(OS_LibGetSymbol(h, "ZrTestModFolder"));
  ASSERT_NE(folder, nullptr);
  char out[1024];
  ASSERT_EQ(folder(out, sizeof out), 0);
  EXPECT_EQ(std::string(out), std::string(ZROS_TESTMOD_BASE) + "/ZirraDrv.framework/Resources");
  char small[8] = "keep";
  EXPECT_EQ(folder(small, sizeof small), 1);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(OS_LibClose(h), 0);
}

TEST_F(Library, MissingModuleAndBadHandle) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(OS_LibOpen("ZrPortNONE.dylib"), nullptr);
  EXPECT_EQ(OS_LibOpen(nullptr), nullptr);
  EXPECT_EQ(OS_LibClose(nullptr), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("OS_LibOpen: dlopen: "), std::string::npos);
  EXPECT_NE(err.find("/ZirraDrv.framework/Resources/libZrPortNONE.so"), std::string::npos);
  EXPECT_NE(err.find("OS_LibClose: dlclose: "), std::string::npos);
  EXPECT_EQ(OS_LibGetSymbol(nullptr, "x"), nullptr);
}

TEST(LibraryFolder, DefaultsToTheFolderOfThisModule) {
  OS_LibSetBaseFolder(nullptr);
  char base[1024];
  ASSERT_EQ(OS_LibGetBaseFolder(base, sizeof base), 0);
  // The library is linked into this test program, so its folder is the program's.
  char exe[1024];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  std::string dir(exe);
  dir.resize(dir.rfind('/'));
  EXPECT_EQ(std::string(base), dir);
  char out[16];
  EXPECT_EQ(OS_GetModuleFolder(nullptr, out, sizeof out), 1);
}

} // namespace
