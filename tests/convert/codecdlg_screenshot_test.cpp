// The codec list as the operator sees it, on a private Xvfb display.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "GuiTest.h"
#include "codecdlg.h"

TEST(CodecDlgScreenshot, SecondPageOfThirty) {
  std::vector<_CODEC_INFO> list(30);
  for (int i = 0; i < 30; ++i) std::snprintf(list[size_t(i)].name, sizeof list[size_t(i)].name, "Codec number %d", i + 1);
  codecdlg d(list.data(), 30, 17, nullptr);
  const QImage img = zrtest::CaptureWindow(&d);
  ASSERT_FALSE(img.isNull());
  EXPECT_FALSE(zrtest::IsBlank(img));
  EXPECT_GT(zrtest::ColourCount(img), 4);
  EXPECT_TRUE(zrtest::SaveScreenshot("codecdlg_page2", img));
}
