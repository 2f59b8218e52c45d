// Conversions of RAW recordings and image sequences into every file type, read back by our
// reader and by the standard tools; numbering around the trigger, abort, the guards on names
// and folders, the batch run with a failing recording, and the TP2 border data.
#include <QDir>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <map>
#include <numeric>
#include <thread>

#include "BorderData.h"
#include "ConvertFixture.h"
#include "KVNFileSequence.h"
#include "Pictara.h"
#include "RawBatch.h"

namespace {

constexpr int kFrames = 10, kPre = 3, kW = 64, kH = 16;

struct Convert : ::testing::Test {
  std::string root, downloads;
  rawgen::Recipe recipe;
  rawgen::Recording rec;
  std::vector<_ZR_ENUMITEM> items;
  QKVNCamera cam;

  void SetUp() override {
    root = rawgen::TempFolder("convert");
    ASSERT_FALSE(root.empty());
    downloads = root + "/dl";
    ASSERT_EQ(ZR_ERROR_NONE, CZrCamera::LoadDriver(0));
    recipe = NeutralRecipe(downloads + "/Rec", kFrames, kPre);
    std::string why;
    ASSERT_TRUE(rawgen::Write(recipe, &rec, &why)) << why;
    items = ListRecordings(downloads);
    ASSERT_EQ(1u, items.size());
    ASSERT_EQ(ZR_ERROR_NONE, cam.Open(&items[0]));
    cam.ReadCameraSettings();
    cam.Configure();
    ASSERT_EQ(uint32_t(kPre), cam.GetParam(ZR_PARAM_PRE_TRIG));
  }
  void TearDown() override {
    cam.Close();
    CZrCamera::UnloadDriver();
    rawgen::RemoveTree(root);
  }
  fs::path RecFolder() const { return fs::path(downloads) / "Rec"; }
  ConvertResult Raw(const SAVE_CFG& c, ConvertControl& ctl) {
    return ConvertRawFile(cam, items[0], QString::fromStdString(downloads), kPre, c, ctl);
  }
  ConvertResult Raw(const SAVE_CFG& c) {
    ConvertControl ctl;
    return Raw(c, ctl);
  }
  // Recording frame `index` as 8-bit grey samples.
  std::vector<uint8_t> Expected(int index) const {
    auto s = rawgen::ImageSamples(recipe, uint32_t(index));
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  // Frame `index` of the sequence found in the recording folder with this prefix and extension.
  bool OpenSequence(QKVNFileSequence& seq, const std::string& prefix, const std::string& ext) {
    std::vector<_ZR_IMGITEM> found(32);
    const int n = QKVNFileSequence::EnumerateRecursively(QString::fromStdString(RecFolder().string()), "",
                                                         found.data(), 32, 0);
    for (int i = 0; i < n; ++i)
      if (prefix == found[i].prefix && ext == found[i].extension) return seq.Open(&found[i]) == 0;
    return false;
  }
};

std::vector<std::string> Names(const char* prefix, int from, int to, const char* ext) {
  std::vector<std::string> v;
  for (int k = from; k <= to; ++k) v.push_back(FrameFileName(prefix, k, ext).toStdString());
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> Only(const std::vector<std::string>& files, const std::string& ext) {
  std::vector<std::string> v;
  for (auto& f : files)
    if (f.size() > ext.size() && f.compare(f.size() - ext.size(), ext.size(), ext) == 0) v.push_back(f);
  return v;
}

TEST_F(Convert, FramesAroundTheTriggerAreNumberedFromMinusThreeOrFromZero) {
  // Frame numbers -3 .. 2 are the recording's frames 0 .. 5.
  ConvertResult r = Raw(Cfg(GFT_TIFF, -3, 2));
  ASSERT_EQ(CONVERT_DONE, r.status) << r.Text().toStdString();
  EXPECT_EQ(6, r.framesWritten);
  EXPECT_EQ(Names("Image", -3, 2, "tif"), Only(FilesIn(RecFolder()), ".tif"));
  EXPECT_TRUE(fs::exists(RecFolder() / "Image-000003.tif"));
  // The pixels of Image-000001.tif are those of recording frame 2.
  std::vector<uint8_t> px(kW * kH);
  ASSERT_EQ(0, ReadGFilePages((RecFolder() / "Image-000001.tif").c_str(), GFT_TIFF, 0, 1, kW, kH, px.data(), nullptr));
  EXPECT_EQ(Expected(2), px);

  // Reset numbering: 000000 .. 000005 for the same frames.
  r = Raw(Cfg(GFT_PNG, -3, 2, "Reset", true));
  ASSERT_EQ(CONVERT_DONE, r.status);
  EXPECT_EQ(Names("Reset", 0, 5, "png"), Only(FilesIn(RecFolder()), ".png"));
  ASSERT_EQ(0, ReadGFilePages((RecFolder() / "Reset000000.png").c_str(), GFT_PNG, 0, 1, kW, kH, px.data(), nullptr));
  EXPECT_EQ(Expected(0), px);

  // The side file of the written sequence, and our reader sees the run around the trigger.
  QKVNFileSequence seq;
  ASSERT_TRUE(OpenSequence(seq, "Image", "tif"));
  EXPECT_EQ(3, seq.GetPreTrigger());
  EXPECT_EQ(6, seq.GetFrames());
  EXPECT_EQ(cam.GetRate(), seq.GetAcqFrameRate());
  EXPECT_EQ(int(cam.GetParam(ZR_PARAM_EXPOSURE) / 1000), seq.GetAcqExposure());
  seq.Close();
  // An empty range writes no frame and no side file.
  EXPECT_EQ(CONVERT_DONE, Raw(Cfg(GFT_TIFF, 2, 1, "None")).status);
  EXPECT_FALSE(fs::exists(RecFolder() / "None.xml"));
  EXPECT_TRUE(Only(FilesIn(RecFolder()), ".tif").size() == 6);
}

// Every file type from the recording, read back by our reader (all frames compared where the
// format keeps them exactly) and checked by the standard tool of the format.
TEST_F(Convert, EveryFileTypeReadsBackHereAndInTheStandardTools) {
  const struct {
    int type;
    const char* ext;
    bool exact;  // lossless
  } cases[] = {{GFT_TIFF, "tif", true}, {GFT_BMP, "bmp", true},  {GFT_JPEG, "jpg", false}, {GFT_PNG, "png", true},
               {GFT_TP2, "tp2", true},  {GFT_GLA, "gla", true},  {GFT_QPW, "qpw", true},   {GFT_QRW, "qrw", true},
               {GFT_QCW, "qcw", true},  {GFT_AVI, "avi", false}, {GFT_MPEG, "mpg", false}, {GFT_AVI_CODEC, "avi", false},
               {GFT_MOV, "mov", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string prefix = "T" + std::to_string(c.type) + "_";
    ConvertResult r = Raw(Cfg(c.type, -3, 6, prefix.c_str()));
    ASSERT_EQ(CONVERT_DONE, r.status) << r.Text().toStdString();
    QKVNFileSequence seq;
    ASSERT_TRUE(OpenSequence(seq, prefix, c.ext));
    ASSERT_EQ(kFrames, seq.GetFrames());
    int w = 0, h = 0, bits = 0;
    seq.GetImageInfo(&w, &h, &bits);
    EXPECT_EQ(kW, w);
    EXPECT_EQ(kH, h);
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(0, seq.ReadFrame(i)) << i;
      const std::vector<uint8_t> want = Expected(i);
      if (c.exact) {
        EXPECT_EQ(0, std::memcmp(want.data(), seq.m_pFrame, want.size())) << "frame " << i;
      } else {
        // Lossy: the mean difference stays small.
        double diff = 0;
        for (size_t j = 0; j < want.size(); ++j) diff += std::abs(int(want[j]) - int(seq.m_pFrame[j]));
        EXPECT_LT(diff / double(want.size()), 24.0) << "frame " << i;
      }
    }
    seq.Close();
    const std::string dir = RecFolder().string() + "/";
    int st = -1;
    if (c.type == GFT_TIFF) {
      Shell("tiffinfo " + dir + prefix + "-000003.tif", &st);
      EXPECT_EQ(0, st);
    } else if (c.type == GFT_PNG) {
      Shell("pngcheck " + dir + prefix + "000006.png", &st);
      EXPECT_EQ(0, st);
    } else if (c.type == GFT_JPEG || c.type == GFT_BMP) {
      const std::string out = Shell("identify -format '%w %h' " + dir + prefix + "000000." + c.ext, &st);
      EXPECT_EQ(0, st);
      EXPECT_EQ("64 16", out);
    } else if (c.type == GFT_AVI || c.type == GFT_MPEG || c.type == GFT_AVI_CODEC || c.type == GFT_MOV) {
      const std::string out = Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                    "stream=nb_read_frames,r_frame_rate -of default=nw=1 " + dir + prefix + "." + c.ext, &st);
      EXPECT_EQ(0, st);
      EXPECT_NE(std::string::npos, out.find("r_frame_rate=25/1")) << out;
      EXPECT_NE(std::string::npos, out.find("nb_read_frames=10\n")) << out;
    }
  }
}

TEST_F(Convert, TwelveBitSequenceIsNarrowedToEightBitsOrWrittenAsItIs) {
  // A 12-bit grey TIFF sequence numbered -2 .. 3 in a folder of its own.
  const fs::path dir = fs::path(root) / "seq12";
  fs::create_directories(dir);
  _GFILE_HEADER hd{48, 8, 4, 12, 1, 0, 50.0f, 9, 77, 0, 0, 1};
  std::vector<uint16_t> px(32);
  for (int k = -2; k <= 3; ++k) {
    for (int j = 0; j < 32; ++j) px[size_t(j)] = uint16_t((j * 100 + (k + 2) * 7) & 0xFFF);
    ASSERT_EQ(0, WriteGFile((dir / FrameFileName("S", k, "tif").toStdString()).c_str(), 0, GFT_TIFF, &hd, nullptr, 0,
                            px.data(), 1));
  }
  std::vector<_ZR_IMGITEM> found(4);
  ASSERT_EQ(1, QKVNFileSequence::EnumerateRecursively(QString::fromStdString(dir.string()), "", found.data(), 4, 0));
  QKVNFileSequence seq;
  ASSERT_EQ(0, seq.Open(&found[0]));
  ConvertControl ctl;
  // PNG at 8 bits: each sample shifted right by 4; frames -1 .. 1 keep their numbers.
  SAVE_CFG c = Cfg(GFT_PNG, -1, 1, "N8");
  ConvertResult r = ConvertImgFile(seq, c, ctl);
  ASSERT_EQ(CONVERT_DONE, r.status) << r.Text().toStdString();
  EXPECT_EQ(Names("N8", -1, 1, "png"), Only(FilesIn(dir), ".png"));
  std::vector<uint8_t> got(32);
  ASSERT_EQ(0, ReadGFilePages((dir / "N8000001.png").c_str(), GFT_PNG, 0, 1, 8, 4, got.data(), nullptr));
  for (int j = 0; j < 32; ++j) EXPECT_EQ(((j * 100 + 3 * 7) & 0xFFF) >> 4, got[size_t(j)]) << j;
  // TIFF at 12 bits: written from the frame buffer unchanged.
  c = Cfg(GFT_TIFF, 0, 0, "N12");
  c.outputDepth = 12;
  ASSERT_EQ(CONVERT_DONE, ConvertImgFile(seq, c, ctl).status);
  std::vector<uint16_t> back(32);
  ASSERT_EQ(0, ReadGFilePages((dir / "N12000000.tif").c_str(), GFT_TIFF, 0, 1, 16, 4, back.data(), nullptr));
  for (int j = 0; j < 32; ++j) EXPECT_EQ((j * 100 + 2 * 7) & 0xFFF, back[size_t(j)]) << j;
  // JPEG: 8 bits whatever the output depth says.
  c = Cfg(GFT_JPEG, 0, 0, "NJ");
  c.outputDepth = 12;
  ASSERT_EQ(CONVERT_DONE, ConvertImgFile(seq, c, ctl).status);
  _GFILE_HEADER jh{};
  ASSERT_EQ(0, ReadGFileHeader((dir / "NJ000000.jpg").c_str(), GFT_JPEG, &jh));
  EXPECT_EQ(8, jh.bitsPerPixel);
  // A depth change with no conversion (12 to 16 bits) is refused, nothing written.
  c = Cfg(GFT_TIFF, 0, 0, "N16");
  c.outputDepth = 16;
  EXPECT_EQ(CONVERT_REFUSED, ConvertImgFile(seq, c, ctl).status);
  EXPECT_FALSE(fs::exists(dir / "N16000000.tif"));
  // The sequence's own names are refused: they would be rewritten while read.
  const auto before = FilesIn(dir);
  r = ConvertImgFile(seq, Cfg(GFT_TIFF, -2, 3, "s"), ctl);
  EXPECT_EQ(CONVERT_REFUSED, r.status);
  EXPECT_EQ(kMsgImgFailed, r.message);
  EXPECT_EQ(before, FilesIn(dir));
  seq.Close();
}

TEST_F(Convert, AbortAfterFiveOfTenLeavesFiveReadableFramesAndSaysSo) {
  for (int type : {GFT_TIFF, GFT_MOV, GFT_QPW}) {
    SCOPED_TRACE(type);
    const std::string prefix = "A" + std::to_string(type) + "_";
    ConvertControl ctl;
    int asked = 0;
    ctl.progress = [&](int v, int) {
      if (v == 5 || v == 2) ctl.RequestAbort();
    };
    // The first question (after frame 2) is answered No, the second (after frame 5) Yes.
    ctl.confirmAbort = [&] { return ++asked == 2; };
    ConvertResult r = Raw(Cfg(type, -3, 6, prefix.c_str()), ctl);
    EXPECT_EQ(CONVERT_ABORTED, r.status);
    EXPECT_EQ(2, asked);
    EXPECT_EQ(5, r.framesWritten);
    EXPECT_EQ(kMsgAborted, r.message);
    EXPECT_EQ("5 of 10 frames have been written.", r.detail.toStdString());
    char ext[128];
    GetExtFromGFileType(type, ext);
    if (type == GFT_TIFF) {
      EXPECT_EQ(Names(prefix.c_str(), -3, 1, "tif"), Only(FilesIn(RecFolder()), ".tif"));
    } else {
      const std::string path = (RecFolder() / (prefix + "." + ext)).string();
      int pages = 0;
      GetNumberOfPages(path.c_str(), &pages);
      EXPECT_EQ(5, pages);
      if (type == GFT_MOV) {
        int st = -1;
        const std::string out = Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                      "stream=nb_read_frames -of default=nw=1 " + path, &st);
        EXPECT_NE(std::string::npos, out.find("nb_read_frames=5\n")) << out;
        EXPECT_EQ(0, st);
      }
    }
  }
}

TEST_F(Convert, ConversionRunsOffTheGuiThread) {
  ConvertResult r;
  std::thread t([&] { r = Raw(Cfg(GFT_PNG, -3, 6, "Thr")); });
  t.join();
  EXPECT_EQ(CONVERT_DONE, r.status);
  EXPECT_EQ(10u, Only(FilesIn(RecFolder()), ".png").size());
}

TEST_F(Convert, SaveImagesSetsTheCodecAndPicksTheSource) {
  _CODEC_INFO codec{};
  ASSERT_EQ(0, GetGCompressionCodec(GFT_JPEG, &codec));
  codec.quality = 2500;
  SaveSource src;
  src.reader = &cam;
  src.item = &items[0];
  src.downloadFolder = QString::fromStdString(downloads);
  src.preTrigger = kPre;
  ConvertControl ctl;
  ConvertResult r = SaveImages(src, Cfg(GFT_JPEG, 0, 1, "Q"), &codec, ctl);
  ASSERT_EQ(CONVERT_DONE, r.status);
  _CODEC_INFO now{};
  GetGCompressionCodec(GFT_JPEG, &now);
  EXPECT_EQ(2500u, now.quality);
  EXPECT_EQ(Names("Q", 0, 1, "jpg"), Only(FilesIn(RecFolder()), ".jpg"));
  // The image sequence just written, converted again through the sequence branch.
  QKVNFileSequence seq;
  ASSERT_TRUE(OpenSequence(seq, "Q", "jpg"));
  SaveSource seqSrc;
  seqSrc.raw = false;
  seqSrc.sequence = &seq;
  r = SaveImages(seqSrc, Cfg(GFT_BMP, 0, 1, "Q2"), nullptr, ctl);
  EXPECT_EQ(CONVERT_DONE, r.status) << r.Text().toStdString();
  EXPECT_EQ(Names("Q2", 0, 1, "bmp"), Only(FilesIn(RecFolder()), ".bmp"));
  seq.Close();
  // A codec that cannot write the movie says so; the disk has room.
  _CODEC_INFO movCodec{};
  GetGCompressionCodec(GFT_MOV, &movCodec);
  _CODEC_INFO vp9{148, 0, CodecFourCC('v', 'p', '0', '9'), 0, 10000, "VP9"};
  r = SaveImages(src, Cfg(GFT_MOV, 0, 1, "V"), &vp9, ctl);
  SetGCompressionCodec(GFT_MOV, &movCodec);
  EXPECT_EQ(CONVERT_FAILED, r.status);
  EXPECT_TRUE(r.detail.contains("codec")) << r.detail.toStdString();
  EXPECT_FALSE(r.detail.contains("disk")) << r.detail.toStdString();
  EXPECT_FALSE(fs::exists(RecFolder() / "V.mov"));
  src.reader = nullptr;
  EXPECT_EQ(CONVERT_REFUSED, SaveImages(src, Cfg(GFT_TIFF, 0, 0), nullptr, ctl).status);
}

TEST_F(Convert, PrefixesThatLeaveTheFolderOrReplaceRecordingFilesAreRefused) {
  const auto before = FilesIn(RecFolder());
  for (const char* bad : {"../up", "a/b", "/abs", "..", ".", "..x", ".hidden", "a\\b", "rawfile", "RawLut", "rawstats"}) {
    SCOPED_TRACE(bad);
    ConvertResult r = Raw(Cfg(GFT_TIFF, 0, 1, bad));
    EXPECT_EQ(CONVERT_REFUSED, r.status);
    EXPECT_EQ(kMsgRawFailed, r.message);
    EXPECT_FALSE(r.detail.isEmpty());
  }
  EXPECT_EQ(CONVERT_REFUSED, Raw(Cfg(GFT_MOV, 0, 1, "")).status);
  EXPECT_EQ(before, FilesIn(RecFolder()));
  EXPECT_EQ(FilesIn(downloads).size(), 0u);
  EXPECT_FALSE(fs::exists(fs::path(root) / "up000000.tif"));
  // A recording whose name would leave the download folder.
  _ZR_ENUMITEM outside = items[0];
  std::snprintf(outside.Name, sizeof outside.Name, "../../elsewhere");
  ConvertControl ctl;
  EXPECT_EQ(CONVERT_REFUSED,
            ConvertRawFile(cam, outside, QString::fromStdString(downloads), kPre, Cfg(GFT_TIFF, 0, 0), ctl).status);
  // A "<prefix>.xml" that is not a side file is never replaced.
  ASSERT_TRUE(rawgen::WriteWholeFile(RecFolder().string() + "/notes.xml", {'h', 'i', '\n'}));
  EXPECT_EQ(CONVERT_REFUSED, Raw(Cfg(GFT_TIFF, 0, 0, "notes")).status);
}

TEST_F(Convert, AnUnwritableFolderStopsTheRunWithAnError) {
  // A file where the batch wants a folder: no frame can be written.
  const std::string batch = root + "/batch";
  fs::create_directories(batch);
  ASSERT_TRUE(rawgen::WriteWholeFile(batch + "/Rec", {'x'}));
  RawBatchOptions opt;
  opt.cfg = Cfg(GFT_TIFF, 0, 0);
  opt.folder = QString::fromStdString(batch);
  cam.Close();
  RawBatchRun run(opt);
  RawBatchResult r = run.Run(items, [](int) { return true; });
  EXPECT_EQ(CONVERT_FAILED, r.status);
  EXPECT_EQ(kMsgRawFailed, r.message);
  ASSERT_EQ(1, r.entries.size());
  EXPECT_EQ(0, r.entries[0].framesWritten);
}

// TP2 frames carry the border block, big-endian, updated per frame number.
TEST_F(Convert, TP2FramesCarryTheirBorderData) {
  ASSERT_EQ(CONVERT_DONE, Raw(Cfg(GFT_TP2, -3, 2, "B")).status);
  const uint32_t period = cam.GetParam(ZR_PARAM_PERIOD) / 1000;
  for (int i = 0; i < 6; ++i) {
    const int k = i - 3;
    std::vector<uint8_t> file;
    ASSERT_TRUE(rawgen::ReadWholeFile((RecFolder() / FrameFileName("B", k, "tp2").toStdString()).string(), &file));
    ASSERT_GE(file.size(), size_t(kW * kH) + 1024);
    const uint8_t* b = file.data() + file.size() - 1024;
    EXPECT_EQ(0, std::memcmp(b - kW * kH, Expected(i).data(), size_t(kW * kH)));
    BORDER_DATA bd;
    std::memcpy(&bd, b, sizeof bd);
    EXPECT_EQ(uint32_t(k) & 0xFFFF, uint32_t(b[30]) << 8 | b[31]);  // big-endian in the file
    TP2::SwapDataOrder(&bd);
    EXPECT_EQ(uint32_t(k), decltype(+bd.FrameIndex)(bd.FrameIndex));
    EXPECT_EQ(k == 0 ? 1 : 0, bd.TriggerFrame);
    EXPECT_EQ(uint32_t(k) * period, decltype(+bd.ElapsedMicroseconds)(bd.ElapsedMicroseconds));
    EXPECT_EQ(2, bd.SensorType);
    EXPECT_EQ(kW, decltype(+bd.Width)(bd.Width));
    EXPECT_EQ(kH, decltype(+bd.Height2)(bd.Height2));
    EXPECT_EQ(period, decltype(+bd.FramePeriod)(bd.FramePeriod));
    EXPECT_EQ(1, bd.Format);
    EXPECT_STREQ("Rec", bd.CameraName);
  }
}

TEST(BorderData, BlockValuesByteOrderAndFrameUpdate) {
  BorderSource s;
  s.periodUs = 1000;
  s.exposureUs = 500;
  s.width = 640;
  s.height = 480;
  s.name = "a-name-that-is-longer-than-fifty-characters-0123456789";
  s.year = 2026, s.month = 12, s.day = 15, s.hour = 19, s.minute = 7, s.second = 45;
  BORDER_DATA b;
  InitBorderData(&b, s);
  const uint8_t* raw = reinterpret_cast<uint8_t*>(&b);
  EXPECT_EQ(0x03, raw[815 + 2]);  // 1000 big-endian: 00 00 03 E8
  EXPECT_EQ(0xE8, raw[815 + 3]);
  EXPECT_EQ(0x45, b.TimeSeconds);
  EXPECT_EQ(0x19, b.TimeHours);
  EXPECT_EQ(0x26, b.DateYear);
  EXPECT_EQ(2, b.SensorType);
  EXPECT_EQ(50u, std::strlen(b.CameraName));
  UpdateBorderData(&b, -2);
  EXPECT_EQ(0xFF, raw[30]);
  EXPECT_EQ(0xFE, raw[31]);
  EXPECT_EQ(0, b.TriggerFrame);
  const uint32_t el = uint32_t(raw[54]) << 24 | uint32_t(raw[55]) << 16 | uint32_t(raw[56]) << 8 | raw[57];
  EXPECT_EQ(uint32_t(-2000), el);
  TP2::SwapDataOrder(&b);
  EXPECT_EQ(1000u, decltype(+b.FrameRate)(b.FrameRate));
  EXPECT_EQ(500u, decltype(+b.Exposure)(b.Exposure));
  EXPECT_EQ(0.0f, decltype(+b.WbRed)(b.WbRed));
  // Colour: pattern + 1 mod 4, gains and white balance 3.
  s.colour = true;
  s.cfaPattern = 3;
  s.gains[0] = 1.5f, s.gains[1] = 1.0f, s.gains[2] = 2.0f;
  s.periodUs = 0;  // no rate: frame rate 0
  InitBorderData(&b, s);
  TP2::SwapDataOrder(&b);
  EXPECT_EQ(0, b.BayerPattern);
  EXPECT_EQ(1.5f, decltype(+b.WbRed)(b.WbRed));
  EXPECT_EQ(2.0f, decltype(+b.WbBlue)(b.WbBlue));
  EXPECT_EQ(3, b.WhiteBalance);
  EXPECT_EQ(0u, decltype(+b.FrameRate)(b.FrameRate));
  // Twice restores everything but the scratch bytes.
  BORDER_DATA c = b;
  TP2::SwapDataOrder(&c);
  TP2::SwapDataOrder(&c);
  EXPECT_EQ(0, std::memcmp(&b, &c, sizeof b));
}

TEST(BorderData, GainsAreScaledToTheSmallest) {
  const struct { uint32_t wb[3]; float want[3]; } cases[] = {
      {{0x18000, 0x10000, 0x20000}, {1.5f, 1.0f, 2.0f}},
      {{0x20000, 0x30000, 0x40000}, {1.0f, 1.5f, 2.0f}},
  };
  for (const auto& c : cases) {
    float g[3];
    NormaliseGains(c.wb, g);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(c.want[i], g[i]) << i;
  }
}

TEST(BorderData, IrigReadOut) {
  BORDER_DATA b{};
  b.IrigPresent = 1;
  b.IrigDays[0] = 0, b.IrigDays[1] = 6, b.IrigDays[2] = 0;
  const struct { uint8_t year; int month, day; } cases[] = {{0x24, 1, 29}, {0x23, 2, 1}};
  for (const auto& c : cases) {
    b.DateYear = c.year;
    int y, m, d, doy;
    TP2::ExtractIRIGDate(&b, y, m, d, doy);
    EXPECT_EQ(2000 + (c.year >> 4) * 10 + (c.year & 15), y);
    EXPECT_EQ(60, doy);
    EXPECT_EQ(c.month, m);
    EXPECT_EQ(c.day, d);
  }
  b.IrigHours[0] = 1, b.IrigHours[1] = 2, b.IrigMinutes[0] = 3, b.IrigMinutes[1] = 4;
  b.IrigSeconds[0] = 5, b.IrigSeconds[1] = 9, b.IrigMicroseconds = 123456;
  int h, mi, s, ms, us;
  TP2::ExtractIRIGTime(&b, h, mi, s, ms, us);
  EXPECT_EQ(12, h);
  EXPECT_EQ(34, mi);
  EXPECT_EQ(59, s);
  EXPECT_EQ(123, ms);
  EXPECT_EQ(456, us);
  b.IrigPresent = 0;
  TP2::ExtractIRIGTime(&b, h, mi, s, ms, us);
  EXPECT_EQ(0, h + mi + s + ms + us);
  uint8_t w[6] = {1, 2, 3, 4, 5, 6};
  TP2::Change_Endianess(4, w, 6);  // not a multiple of 4: unchanged
  EXPECT_EQ(1, w[0]);
  TP2::Change_Endianess(2, w, 6);
  EXPECT_EQ(2, w[0]);
  EXPECT_EQ(5, w[5]);
}

// A batch of three recordings, the second of which cannot be written: the others are
// converted, the result names the failure.
struct Batch : ::testing::Test {
  std::string root, downloads;
  std::vector<rawgen::Recipe> recipes;
  std::vector<_ZR_ENUMITEM> items;
  void SetUp() override {
    root = rawgen::TempFolder("convert_batch");
    downloads = root + "/dl";
    ASSERT_EQ(ZR_ERROR_NONE, CZrCamera::LoadDriver(0));
    for (const char* name : {"R1", "R2", "R3"}) {
      recipes.push_back(NeutralRecipe(downloads + "/" + name, 4, 2));
      rawgen::Recording rec;
      ASSERT_TRUE(rawgen::Write(recipes.back(), &rec));
    }
    items = ListRecordings(downloads);
    ASSERT_EQ(3u, items.size());
  }
  void TearDown() override {
    CZrCamera::UnloadDriver();
    rawgen::RemoveTree(root);
  }
};

TEST_F(Batch, OneFailingRecordingIsReportedAndTheOthersStillRun) {
  const std::string out = root + "/out";
  fs::create_directories(out);
  // The second recording's sub-folder name is taken by a file.
  std::string second = items[1].Name;
  ASSERT_TRUE(rawgen::WriteWholeFile(out + "/" + second, {'x'}));
  RawBatchOptions opt;
  opt.cfg = Cfg(GFT_TIFF, 0, 0, "Image");
  opt.folder = QString::fromStdString(out);
  RawBatchRun run(opt);
  int lastSeq = -1, seqMax = -1, previews = 0;
  run.sequenceProgress = [&](int v, int m) {
    if (m) lastSeq = v, seqMax = m;
  };
  run.preview = [&](QKVNCamera& c, int w, int h) {
    ++previews;
    EXPECT_EQ(64, w);
    EXPECT_EQ(16, h);
    EXPECT_EQ(255, c.DisplayBuffer()[3]);
  };
  // Options changed after the start do not reach the run.
  opt.cfg.fileType = GFT_PNG;
  RawBatchResult r = run.Run(items, [](int) { return true; });
  EXPECT_EQ(CONVERT_FAILED, r.status);
  EXPECT_EQ(kMsgRawFailed, r.message);
  ASSERT_EQ(3, r.entries.size());
  EXPECT_EQ(CONVERT_DONE, r.entries[0].status);
  EXPECT_EQ(CONVERT_FAILED, r.entries[1].status);
  EXPECT_EQ(CONVERT_DONE, r.entries[2].status);
  EXPECT_TRUE(r.detail.contains(QString::fromStdString(second)));
  EXPECT_EQ(3, lastSeq);
  EXPECT_EQ(3, seqMax);
  EXPECT_EQ(3, previews);
  for (int i : {0, 2}) {
    // Pre-trigger 2: Image-000002 .. Image000001, the pixels of each recording.
    EXPECT_EQ(Names("Image", -2, 1, "tif"), FilesIn(fs::path(out) / items[size_t(i)].Name));
    std::vector<uint8_t> px(64 * 16);
    const std::string f = out + "/" + items[size_t(i)].Name + "/Image000000.tif";
    ASSERT_EQ(0, ReadGFilePages(f.c_str(), GFT_TIFF, 0, 1, 64, 16, px.data(), nullptr));
    size_t which = 0;
    for (size_t j = 0; j < recipes.size(); ++j)
      if (fs::path(recipes[j].folder).filename() == items[size_t(i)].Name) which = j;
    auto want = rawgen::ImageSamples(recipes[which], 2);
    EXPECT_EQ(std::vector<uint8_t>(want.begin(), want.end()), px);
  }
}

TEST_F(Batch, MoviesOnePerRecordingResetNumbersAndAbort) {
  const std::string out = root + "/out";
  RawBatchOptions opt;
  opt.cfg = Cfg(GFT_MOV, 0, 0, "Clip");
  opt.folder = QString::fromStdString(out);
  {
    RawBatchRun run(opt);
    RawBatchResult r = run.Run(items, [](int i) { return i != 1; });
    EXPECT_EQ(CONVERT_DONE, r.status);
    EXPECT_TRUE(r.information);
    EXPECT_EQ(kMsgBatchDone, r.message);
    EXPECT_EQ(2, r.entries.size());
    EXPECT_EQ(2, r.opened);
    EXPECT_EQ(std::vector<std::string>{"Clip.mov"}, FilesIn(fs::path(out) / items[0].Name));
    EXPECT_FALSE(fs::exists(fs::path(out) / items[1].Name));
  }
  {
    // A recording that cannot be opened is reported; the ones after it are converted.
    std::vector<_ZR_ENUMITEM> list = {items[1], items[1], items[2]};
    list[0].CameraID = 0xDEAD;
    std::snprintf(list[0].Name, sizeof list[0].Name, "Gone");
    RawBatchRun run(opt);
    int last = -1;
    run.sequenceProgress = [&](int v, int m) {
      if (m) last = v;
    };
    RawBatchResult r = run.Run(list, [](int) { return true; });
    EXPECT_EQ(CONVERT_FAILED, r.status);
    ASSERT_EQ(3, r.entries.size());
    EXPECT_EQ(kMsgOpenFailed, r.entries[0].message);
    EXPECT_EQ(2, last);
    EXPECT_EQ(3, r.selected);
    EXPECT_TRUE(r.detail.contains("Gone"));
    EXPECT_EQ(std::vector<std::string>{"Clip.mov"}, FilesIn(fs::path(out) / items[1].Name));
  }
  opt.cfg = Cfg(GFT_PNG, 0, 0, "P", true);
  RawBatchRun run(opt);
  run.frameProgress = [&](int v, int) {
    if (v == 2) run.RequestAbort();  // looked at after frame 2 was written
  };
  RawBatchResult r = run.Run(items, [](int) { return true; });
  EXPECT_EQ(CONVERT_ABORTED, r.status);
  EXPECT_EQ(kMsgAborted, r.message);
  ASSERT_EQ(1, r.entries.size());
  EXPECT_EQ(2, r.entries[0].framesWritten);
  EXPECT_EQ(Names("P", 0, 1, "png"), Only(FilesIn(fs::path(out) / items[0].Name), ".png"));
  EXPECT_TRUE(r.detail.contains("2 of 4 frames"));
}

}  // namespace

// ---- frames that cannot be read, names of the source, side files, several writers ----

namespace {

std::vector<uint8_t> Bytes(const fs::path& path) {
  std::vector<uint8_t> v;
  rawgen::ReadWholeFile(path.string(), &v);
  return v;
}

std::vector<std::string> Starting(const std::vector<std::string>& files, const std::string& prefix) {
  std::vector<std::string> v;
  for (auto& f : files)
    if (f.rfind(prefix, 0) == 0) v.push_back(f);
  return v;
}

// The recording's image file cut to 40 %: the frames behind the cut cannot be read.
struct CutRecording : Convert {
  int firstLost = 0;  // run index of the first frame that cannot be read
  void Cut() {
    cam.Close();
    const fs::path file = fs::path(rec.folder) / rec.imageFileName;
    const uint64_t cut = fs::file_size(file) * 4 / 10;
    fs::resize_file(file, cut);
    firstLost = 0;
    // The driver reads whole slots.
    while (firstLost < kFrames && rec.frameOffsets[size_t(firstLost)] + rec.slotSize <= cut) ++firstLost;
    ASSERT_GT(firstLost, 0);
    ASSERT_LT(firstLost, kFrames);
    ASSERT_EQ(ZR_ERROR_NONE, cam.Open(&items[0]));
    cam.ReadCameraSettings();
    cam.Configure();
  }
};

TEST_F(CutRecording, AFrameThatCannotBeReadStopsTheRunAndIsNamed) {
  Cut();
  const std::string lost = std::to_string(firstLost - kPre);
  // One image per file on one and on several writers, a movie, a page container.
  for (const auto& [type, writers] : std::vector<std::pair<int, int>>{{GFT_PNG, 1}, {GFT_PNG, 4}, {GFT_TIFF, 0},
                                                                     {GFT_MOV, 0}, {GFT_QPW, 0}}) {
    SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(writers));
    const std::string prefix = "C" + std::to_string(type) + "w" + std::to_string(writers) + "_";
    ConvertControl ctl;
    ctl.writers = writers;
    const ConvertResult r = Raw(Cfg(type, -kPre, kFrames - 1 - kPre, prefix.c_str(), true), ctl);
    EXPECT_EQ(CONVERT_FAILED, r.status);
    EXPECT_EQ(kMsgRawFailed, r.message);
    EXPECT_EQ(firstLost, r.framesWritten);
    EXPECT_TRUE(r.detail.startsWith(QString::fromStdString("Frame " + lost + " cannot be read"))) << r.detail.toStdString();
    EXPECT_TRUE(r.detail.contains(QString("%1 of %2 frames have been written").arg(firstLost).arg(kFrames)));
    char ext[128];
    GetExtFromGFileType(type, ext);
    std::vector<uint8_t> px(kW * kH);
    if (type < 11) {
      // Exactly the frames before the cut, each the frame it is named after.
      EXPECT_EQ(Names(prefix.c_str(), 0, firstLost - 1, ext), Only(Starting(FilesIn(RecFolder()), prefix), std::string(".") + ext));
      for (int i = 0; i < firstLost; ++i) {
        const std::string path = (RecFolder() / FrameFileName(prefix.c_str(), i, ext).toStdString()).string();
        ASSERT_EQ(0, ReadGFilePages(path.c_str(), type, 0, 1, kW, kH, px.data(), nullptr));
        EXPECT_EQ(Expected(i), px) << i;
      }
    } else {
      const std::string path = (RecFolder() / (prefix + "." + ext)).string();
      int pages = 0;
      GetNumberOfPages(path.c_str(), &pages);
      EXPECT_EQ(firstLost, pages);
      if (type == GFT_QPW) {
        ASSERT_EQ(0, ReadGFilePages(path.c_str(), type, firstLost - 1, 1, kW, kH, px.data(), nullptr));
        EXPECT_EQ(Expected(firstLost - 1), px);
      }
    }
  }
  // No hidden leftovers of the writers.
  for (auto& e : fs::directory_iterator(RecFolder())) EXPECT_NE('.', e.path().filename().string()[0]);
}

TEST_F(CutRecording, TheBatchRunStopsTheRecordingAtTheFrameThatCannotBeRead) {
  Cut();
  cam.Close();
  const std::string out = root + "/out";
  RawBatchOptions opt;
  opt.cfg = Cfg(GFT_TIFF, 0, 0, "Image", true);
  opt.folder = QString::fromStdString(out);
  RawBatchRun run(opt);
  const RawBatchResult r = run.Run(items, [](int) { return true; });
  EXPECT_EQ(CONVERT_FAILED, r.status);
  EXPECT_FALSE(r.information);
  ASSERT_EQ(1, r.entries.size());
  EXPECT_EQ(firstLost, r.entries[0].framesWritten);
  EXPECT_TRUE(r.detail.contains(QString("Frame %1 cannot be read").arg(firstLost - kPre))) << r.detail.toStdString();
  EXPECT_EQ(Names("Image", 0, firstLost - 1, "tif"), FilesIn(fs::path(out) / "Rec"));
  std::vector<uint8_t> px(kW * kH);
  const std::string last = (fs::path(out) / "Rec" / FrameFileName("Image", firstLost - 1, "tif").toStdString()).string();
  ASSERT_EQ(0, ReadGFilePages(last.c_str(), GFT_TIFF, 0, 1, kW, kH, px.data(), nullptr));
  EXPECT_EQ(Expected(firstLost - 1), px);
}

TEST_F(Convert, ADamagedFileOfASequenceStopsTheRunAndIsNamed) {
  const fs::path dir = fs::path(root) / "seq";
  fs::create_directories(dir);
  _GFILE_HEADER hd{48, 8, 4, 8, 1, 0, 25.0f, 9, 1, 0, 0, 1};
  std::vector<uint8_t> px(32);
  for (int k = 0; k < 6; ++k) {
    std::fill(px.begin(), px.end(), uint8_t(10 * k + 1));
    ASSERT_EQ(0, WriteGFile((dir / FrameFileName("S", k, "tif").toStdString()).c_str(), 0, GFT_TIFF, &hd, nullptr, 0,
                            px.data(), 1));
  }
  std::vector<_ZR_IMGITEM> found(4);
  ASSERT_EQ(1, QKVNFileSequence::EnumerateRecursively(QString::fromStdString(dir.string()), "", found.data(), 4, 0));
  QKVNFileSequence seq;
  ASSERT_EQ(0, seq.Open(&found[0]));
  fs::resize_file(dir / "S000003.tif", 20);
  ConvertControl ctl;
  const ConvertResult r = ConvertImgFile(seq, Cfg(GFT_PNG, 0, 5, "P"), ctl);
  EXPECT_EQ(CONVERT_FAILED, r.status);
  EXPECT_EQ(kMsgImgFailed, r.message);
  EXPECT_EQ(3, r.framesWritten);
  EXPECT_TRUE(r.detail.startsWith("Frame 3 cannot be read from the image files; frames 3 to 5")) << r.detail.toStdString();
  EXPECT_EQ(Names("P", 0, 2, "png"), Only(FilesIn(dir), ".png"));
  std::vector<uint8_t> got(32);
  ASSERT_EQ(0, ReadGFilePages((dir / "P000002.png").c_str(), GFT_PNG, 0, 1, 8, 4, got.data(), nullptr));
  EXPECT_EQ(std::vector<uint8_t>(32, 21), got);
  seq.Close();
}

TEST_F(Convert, NamesOfTheSourceFilesAreRefusedWhateverThePrefix) {
  // A sequence of seven-digit numbers from another tool: "Image0000000.tif" ...
  const fs::path dir = fs::path(root) / "seq7";
  fs::create_directories(dir);
  _GFILE_HEADER hd{48, 8, 4, 12, 1, 0, 25.0f, 9, 1, 0, 0, 1};
  std::vector<uint16_t> px(32, 0xABC);
  for (int k = 0; k < 4; ++k) {
    char name[64];
    std::snprintf(name, sizeof name, "Image%07d.tif", k);
    ASSERT_EQ(0, WriteGFile((dir / name).c_str(), 0, GFT_TIFF, &hd, nullptr, 0, px.data(), 1));
  }
  std::vector<_ZR_IMGITEM> found(4);
  ASSERT_EQ(1, QKVNFileSequence::EnumerateRecursively(QString::fromStdString(dir.string()), "", found.data(), 4, 0));
  QKVNFileSequence seq;
  ASSERT_EQ(0, seq.Open(&found[0]));
  std::map<std::string, std::vector<uint8_t>> before;
  for (auto& f : FilesIn(dir)) before[f] = Bytes(dir / f);
  ConvertControl ctl;
  // "Image0" + "000000" is the source's first file, and the others follow.
  for (const auto& [prefix, reset] : std::vector<std::pair<const char*, bool>>{{"Image0", true}, {"IMAGE0", false}}) {
    SCOPED_TRACE(prefix);
    const ConvertResult r = ConvertImgFile(seq, Cfg(GFT_TIFF, 0, 3, prefix, reset), ctl);
    EXPECT_EQ(CONVERT_REFUSED, r.status);
    EXPECT_EQ(kMsgImgFailed, r.message);
    EXPECT_TRUE(r.detail.contains("Image0000000.tif", Qt::CaseInsensitive)) << r.detail.toStdString();
  }
  std::map<std::string, std::vector<uint8_t>> after;
  for (auto& f : FilesIn(dir)) after[f] = Bytes(dir / f);
  EXPECT_TRUE(before == after);
  // The same prefix into another type, or names that miss the source, are converted.
  EXPECT_EQ(CONVERT_DONE, ConvertImgFile(seq, Cfg(GFT_PNG, 0, 3, "Image0", true), ctl).status);
  EXPECT_EQ(CONVERT_DONE, ConvertImgFile(seq, Cfg(GFT_TIFF, 0, 3, "Image1", true), ctl).status);
  seq.Close();
}

TEST_F(Convert, OnlyARunThatWroteFramesLeavesItsSideFile) {
  const auto xml = [&](const char* prefix) { return fs::exists(RecFolder() / (std::string(prefix) + ".xml")); };
  // Refused: a prefix that makes hidden files; empty range; an output depth that is not possible.
  EXPECT_EQ(CONVERT_REFUSED, Raw(Cfg(GFT_TIFF, 0, 1, "..x")).status);
  EXPECT_EQ(CONVERT_DONE, Raw(Cfg(GFT_TIFF, 2, 1, "Empty")).status);
  EXPECT_FALSE(xml("Empty"));
  SAVE_CFG deep = Cfg(GFT_TIFF, 0, 1, "Deep");
  deep.outputDepth = 32;
  EXPECT_EQ(CONVERT_REFUSED, Raw(deep).status);
  EXPECT_FALSE(xml("Deep"));
  // Failed before the first frame: a file where the first frame should go cannot be replaced.
  fs::create_directories(RecFolder() / "Busy000000.tif");
  ConvertControl one;
  one.writers = 1;
  EXPECT_EQ(CONVERT_FAILED, Raw(Cfg(GFT_TIFF, 0, 1, "Busy", true), one).status);
  EXPECT_FALSE(xml("Busy"));
  // Written frames, also of an aborted run, keep theirs.
  EXPECT_EQ(CONVERT_DONE, Raw(Cfg(GFT_TIFF, 0, 1, "Good")).status);
  EXPECT_TRUE(xml("Good"));
  ConvertControl ctl;
  ctl.progress = [&](int v, int) {
    if (v == 1) ctl.RequestAbort();
  };
  EXPECT_EQ(CONVERT_ABORTED, Raw(Cfg(GFT_TIFF, 0, 3, "Half"), ctl).status);
  EXPECT_TRUE(xml("Half"));
  for (auto& f : FilesIn(RecFolder())) EXPECT_NE('.', f[0]) << f;
}

// Several writers give the files of one writer, byte for byte, for every one-image-per-file
// type, grey and colour; an abort or a failure leaves the same files as one writer does.
TEST_F(Convert, SeveralWritersWriteTheBytesOfOne) {
  for (int type : {GFT_TIFF, GFT_PNG, GFT_JPEG, GFT_BMP, GFT_TP2}) {
    SCOPED_TRACE(type);
    char ext[128];
    GetExtFromGFileType(type, ext);
    const std::string a = "One" + std::to_string(type) + "_", b = "Many" + std::to_string(type) + "_";
    ConvertControl one, many;
    one.writers = 1;
    many.writers = 4;
    ASSERT_EQ(CONVERT_DONE, Raw(Cfg(type, -kPre, kFrames - 1 - kPre, a.c_str()), one).status);
    ASSERT_EQ(CONVERT_DONE, Raw(Cfg(type, -kPre, kFrames - 1 - kPre, b.c_str()), many).status);
    for (int k = -kPre; k < kFrames - kPre; ++k) {
      auto fa = Bytes(RecFolder() / FrameFileName(a.c_str(), k, ext).toStdString());
      auto fb = Bytes(RecFolder() / FrameFileName(b.c_str(), k, ext).toStdString());
      ASSERT_FALSE(fa.empty());
      // A TP2 border carries the time its run started (seconds to year): the two runs may
      // start in different seconds.
      if (type == GFT_TP2 && fa.size() == fb.size() && fa.size() >= 1024)
        for (size_t at = offsetof(BORDER_DATA, TimeSeconds); at <= offsetof(BORDER_DATA, DateYear); ++at)
          fa[fa.size() - 1024 + at] = fb[fb.size() - 1024 + at] = 0;
      EXPECT_TRUE(fa == fb) << k;
    }
  }
  // Progress comes in frame order; an abort after frame 4 leaves frames 0 .. 3 and nothing else.
  ConvertControl ctl;
  ctl.writers = 4;
  std::vector<int> seen;
  ctl.progress = [&](int v, int) {
    seen.push_back(v);
    if (v == 4) ctl.RequestAbort();
  };
  ConvertResult r = Raw(Cfg(GFT_PNG, 0, 6, "Stop", true), ctl);
  EXPECT_EQ(CONVERT_ABORTED, r.status);
  EXPECT_EQ(4, r.framesWritten);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), seen);
  EXPECT_EQ(Names("Stop", 0, 3, "png"), Starting(Only(FilesIn(RecFolder()), ".png"), "Stop"));
  // A frame whose name is taken by a folder fails the run there; the frames before it stay, a
  // file of an earlier run with a later name is left alone.
  fs::create_directories(RecFolder() / "Fail000003.png");
  ASSERT_TRUE(rawgen::WriteWholeFile((RecFolder() / "Fail000005.png").string(), {'o', 'l', 'd'}));
  r = Raw(Cfg(GFT_PNG, 0, 6, "Fail", true), ctl);
  EXPECT_EQ(CONVERT_FAILED, r.status);
  EXPECT_EQ(3, r.framesWritten);
  EXPECT_TRUE(fs::exists(RecFolder() / "Fail000002.png"));
  EXPECT_FALSE(fs::exists(RecFolder() / "Fail000004.png"));
  EXPECT_EQ((std::vector<uint8_t>{'o', 'l', 'd'}), Bytes(RecFolder() / "Fail000005.png"));
  for (auto& e : fs::directory_iterator(RecFolder())) EXPECT_NE('.', e.path().filename().string()[0]);
}

// A run over the files of an earlier run with the same names leaves each name with the new
// frame's bytes, as a run into an empty folder writes them, and no file of the earlier run.
TEST_F(Convert, ARunOverAnEarlierRunsNamesReplacesEachFileWhole) {
  ConvertControl one, many;
  one.writers = 1;
  many.writers = 4;
  ASSERT_EQ(CONVERT_DONE, Raw(Cfg(GFT_TIFF, 1, 6, "Fresh", true), one).status);
  ASSERT_EQ(CONVERT_DONE, Raw(Cfg(GFT_TIFF, -3, 2, "Again", true), many).status);
  ASSERT_EQ(CONVERT_DONE, Raw(Cfg(GFT_TIFF, 1, 6, "Again", true), many).status);
  for (int k = 0; k < 6; ++k) {
    const auto fresh = Bytes(RecFolder() / FrameFileName("Fresh", k, "tif").toStdString());
    ASSERT_FALSE(fresh.empty());
    EXPECT_TRUE(fresh == Bytes(RecFolder() / FrameFileName("Again", k, "tif").toStdString())) << k;
  }
  EXPECT_EQ(Names("Again", 0, 5, "tif"), Starting(Only(FilesIn(RecFolder()), ".tif"), "Again"));
  // A link in the way is replaced by the file, never written through.
  ASSERT_TRUE(rawgen::WriteWholeFile((RecFolder() / "target").string(), {'k', 'e', 'e', 'p'}));
  fs::create_symlink(RecFolder() / "target", RecFolder() / "Link000000.tif");
  ASSERT_EQ(CONVERT_DONE, Raw(Cfg(GFT_TIFF, 1, 2, "Link", true), many).status);
  EXPECT_FALSE(fs::is_symlink(RecFolder() / "Link000000.tif"));
  EXPECT_TRUE(Bytes(RecFolder() / "Fresh000000.tif") == Bytes(RecFolder() / "Link000000.tif"));
  EXPECT_EQ((std::vector<uint8_t>{'k', 'e', 'e', 'p'}), Bytes(RecFolder() / "target"));
  for (auto& e : fs::directory_iterator(RecFolder())) EXPECT_NE('.', e.path().filename().string()[0]);
}

// The frame loop over a source that, like the camera, hands out every frame in one buffer it
// overwrites on the next read: each file or page holds its own frame, the source is asked for
// the frames in order, once each and never twice at a time, and a frame that cannot be read
// or prepared ends the run in its turn, with nothing asked after it.
TEST(FrameLoop, FramesReadAheadKeepTheirOrderAndTheirOwnPixels) {
  const std::string root = rawgen::TempFolder("frameloop");
  ASSERT_FALSE(root.empty());
  constexpr int kFw = 8, kFh = 4, kCount = 12, kFirst = -2;
  const _GFILE_HEADER hd{48, kFw, kFh, 8, 1, 0, 25.0f, 9, 1, 0, 0, 0};
  auto pixelsOf = [&](int number) {
    std::vector<uint8_t> px(kFw * kFh);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(7 * (number - kFirst) + i);
    return px;
  };
  struct Case {
    int type, writers;
    int badFrame;    // index of the frame that fails, or -1
    bool prepared;   // the bad frame reads but has no pixels
    int abortAfter;  // frames written when the abort is asked, or 0
  };
  const std::vector<Case> cases = {
      {GFT_QPW, 0, -1, false, 0},  {GFT_TIFF, 1, -1, false, 0}, {GFT_TIFF, 4, -1, false, 0},
      {GFT_QPW, 0, 5, false, 0},   {GFT_TIFF, 1, 5, false, 0},  {GFT_TIFF, 4, 5, false, 0},
      {GFT_QPW, 0, 3, true, 0},    {GFT_TIFF, 4, 3, true, 0},   {GFT_QPW, 0, -1, false, 2},
      {GFT_TIFF, 4, -1, false, 2}, {GFT_TIFF, 4, 0, false, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.writers) + " bad " + std::to_string(c.badFrame) +
                 " abort " + std::to_string(c.abortAfter));
    const std::string dir = root + "/" + std::to_string(n++);
    fs::create_directories(dir);
    std::vector<uint8_t> shared;
    std::vector<int> asked;
    std::atomic<int> inside{0};
    bool together = false;
    FrameLoop loop;
    loop.type = c.type;
    loop.count = kCount;
    loop.first = kFirst;
    loop.reset = true;
    loop.base = QString::fromStdString(dir + "/F");
    loop.ext = c.type == GFT_QPW ? "qpw" : "tif";
    loop.header = &hd;
    loop.frameBytes = kFw * kFh;
    loop.read = [&](int number) {
      if (inside.fetch_add(1) != 0) together = true;
      asked.push_back(number);
      FrameRead fr;
      if (number - kFirst == c.badFrame) {
        fr.failed = !c.prepared;
      } else {
        shared = pixelsOf(number);
        fr.pixels = shared.data();
      }
      inside.fetch_sub(1);
      return fr;
    };
    ConvertControl ctl;
    ctl.writers = c.writers;
    std::vector<int> seen;
    ctl.progress = [&](int v, int) {
      seen.push_back(v);
      if (c.abortAfter && v == c.abortAfter) ctl.RequestAbort();
    };
    const ConvertResult r = RunFrameLoop(loop, ctl);
    const int written = c.badFrame >= 0 ? c.badFrame : c.abortAfter ? c.abortAfter : kCount;
    EXPECT_EQ(written, r.framesWritten);
    EXPECT_EQ(c.badFrame >= 0 ? CONVERT_FAILED : c.abortAfter ? CONVERT_ABORTED : CONVERT_DONE, r.status);
    if (c.badFrame >= 0) {
      const QString start = QString("Frame %1 ").arg(kFirst + c.badFrame) +
                            (c.prepared ? "could not be prepared." : "cannot be read from the recording;");
      EXPECT_TRUE(r.detail.startsWith(start)) << r.detail.toStdString();
      EXPECT_EQ(kMsgRawFailed, r.message);
    }
    std::vector<int> progress(size_t(written) + 1);
    std::iota(progress.begin(), progress.end(), 0);
    EXPECT_EQ(progress, seen);
    // Asked in order from the first, once each, never past a frame that failed.
    ASSERT_FALSE(asked.empty());
    for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(kFirst + int(i), asked[i]);
    if (c.badFrame >= 0) {
      EXPECT_EQ(size_t(c.badFrame) + 1, asked.size());
    }
    EXPECT_FALSE(together);
    std::vector<uint8_t> px(kFw * kFh);
    if (c.type == GFT_QPW) {
      const std::string path = dir + "/F.qpw";
      int pages = 0;
      GetNumberOfPages(path.c_str(), &pages);
      EXPECT_EQ(written, pages);
      for (int i = 0; i < pages; ++i) {
        ASSERT_EQ(0, ReadGFilePages(path.c_str(), c.type, i, 1, kFw, kFh, px.data(), nullptr));
        EXPECT_EQ(pixelsOf(kFirst + i), px) << i;
      }
    } else {
      EXPECT_EQ(Names("F", 0, written - 1, "tif"), FilesIn(dir));
      for (int i = 0; i < written; ++i) {
        const std::string path = (fs::path(dir) / FrameFileName("F", i, "tif").toStdString()).string();
        ASSERT_EQ(0, ReadGFilePages(path.c_str(), c.type, 0, 1, kFw, kFh, px.data(), nullptr));
        EXPECT_EQ(pixelsOf(kFirst + i), px) << i;
      }
    }
    for (auto& e : fs::directory_iterator(dir)) EXPECT_NE('.', e.path().filename().string()[0]);
  }
  rawgen::RemoveTree(root);
}

// Threads of this process now.
int TasksNow() {
  int n = 0;
  for (auto& e : fs::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
  return n;
}

// Writers are started as frames are queued, never more than asked nor more than the run has
// frames: at the last frame every writer the run started is still there (they end with the
// run), beside at most the reading thread.
TEST(FrameLoop, WritersStartAsFramesNeedThemUpToTheLimit) {
  const std::string root = rawgen::TempFolder("frameloop_writers");
  ASSERT_FALSE(root.empty());
  constexpr int kFw = 8, kFh = 4;
  const _GFILE_HEADER hd{48, kFw, kFh, 8, 1, 0, 25.0f, 9, 1, 0, 0, 0};
  const struct { int count, writers, most; } cases[] = {{3, 8, 3}, {2, 16, 2}, {40, 2, 2}, {40, 3, 3}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " frames, " + std::to_string(c.writers) + " writers");
    const std::string dir = root + "/" + std::to_string(n++);
    fs::create_directories(dir);
    std::vector<uint8_t> px(kFw * kFh);
    FrameLoop loop;
    loop.type = GFT_TIFF;
    loop.count = c.count;
    loop.base = QString::fromStdString(dir + "/W");
    loop.ext = "tif";
    loop.header = &hd;
    loop.frameBytes = px.size();
    loop.read = [&](int number) {
      std::fill(px.begin(), px.end(), uint8_t(number));
      FrameRead fr;
      fr.pixels = px.data();
      return fr;
    };
    ConvertControl ctl;
    ctl.writers = c.writers;
    const int before = TasksNow();
    int atEnd = 0;
    ctl.progress = [&](int v, int total) {
      if (v == total) atEnd = TasksNow();
    };
    const ConvertResult r = RunFrameLoop(loop, ctl);
    ASSERT_EQ(CONVERT_DONE, r.status);
    EXPECT_EQ(c.count, r.framesWritten);
    EXPECT_GT(atEnd, before);
    EXPECT_LE(atEnd, before + 1 + c.most);
    EXPECT_EQ(Names("W", 0, c.count - 1, "tif"), FilesIn(dir));
  }
  rawgen::RemoveTree(root);
}

}  // namespace
