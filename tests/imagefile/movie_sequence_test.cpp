// Movies written by the image-file library, opened as image sequences the way the viewer opens
// them: the frame count, every frame up to the last, and the camera's true rate and identity
// for the file information, also from MPEG, which plays at a standard rate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KVNFileSequence.h"
#include "Pictara.h"

namespace fs = std::filesystem;

TEST(MovieSequence, EveryMovieTypeOpensWithItsFramesTrueRateAndCamera) {
  char tmpl[] = "/tmp/movie_sequence_XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const struct { int type; const char* name; } cases[] = {
      {GFT_AVI, "a.avi"}, {GFT_MOV, "m.mov"}, {GFT_MPEG, "p.mpg"},
  };
  const int w = 64, h = 32, frames = 6;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "run");
    fs::create_directories(dir / "run");
    const std::string path = (dir / "run" / c.name).string();
    _GFILE_HEADER hd{48, w, h, 24, 2, 0, 2500.0f, 22, 40312, 0, 0, 0};
    std::vector<uint8_t> px(size_t(w) * h * 3);
    for (int k = 0; k < frames; ++k) {
      for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i / 3 + 20 * k);
      ASSERT_EQ(WriteGFile(path.c_str(), k, c.type, &hd, nullptr, 0, px.data(), frames), GF_OK);
    }
    std::vector<_ZR_IMGITEM> items(8);
    QKVNFileSequence::SetImagesFolder(QString::fromStdString((dir / "run").string()));
    ASSERT_EQ(QKVNFileSequence::Enumerate(items.data(), 8), 1);
    EXPECT_EQ(items[0].frames, frames);
    QKVNFileSequence seq;
    ASSERT_EQ(seq.Open(&items[0]), 0);
    EXPECT_EQ(seq.GetFrames(), frames);
    EXPECT_EQ(seq.GetFrameRate(), 2500);
    EXPECT_EQ(seq.GetModel(), 22u);
    EXPECT_EQ(seq.GetSerialNumber(), 40312u);
    EXPECT_EQ(seq.ReadFrame(frames - 1), 0);
    seq.Close();
  }
  fs::remove_all(dir);
}
