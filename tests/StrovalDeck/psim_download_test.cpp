// The console's download end to end: its real classes over the real driver and the P family
// plug-in against the simulated P camera in the private network namespace pair, on a private
// Xvfb display. The camera is opened, armed with a short recording, triggered; after the
// recording's end the whole segment is downloaded as RAW. The recording's frames on disk are
// byte for byte what the simulator recorded, and the folder opens again through the driver's
// RAW camera with the frames the console read from the camera. Into a small file system that
// fills during the download, the download fails with its error and keeps the frames written as a
// shorter recording.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CamLabel.h"
#include "DeckFixture.h"
#include "GuiTest.h"
#include "MainWindow.h"
#include "QImageView.h"
#include "QImageWidget.h"
#include "QPushButtonNF.h"
#include "QPlaybackWnd.h"
#include "SmallDisk.h"
#include "psim/PsimBars.h"
#include "psim/PsimProcess.h"

using decktest::WaitFor;

namespace {

constexpr int kFrames = 16, kPre = 4;
constexpr uint32_t kRawHeader = 4096;  // the RAW image file's header block

unsigned long Field(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  return at == std::string::npos ? ~0ul : std::strtoul(line.c_str() + at + key.size() + 2, nullptr, 10);
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opens the one recording of a download folder through the RAW plug-in, as the viewer does.
void OpenTheRecording(const QString& folder, QKVNCamera& cam) {
  QKVNCamera::SetImagesFolder(folder);
  _ZR_ENUMITEM items[8] = {};
  uint32_t count = 8;
  ASSERT_EQ(ZR_ERROR_NONE, CZrCamera::Enumerate(items, &count, 0x10000));
  ASSERT_EQ(1u, count);
  ASSERT_EQ(ZR_ERROR_NONE, cam.Open(&items[0]));
  ASSERT_EQ(ZR_ERROR_NONE, cam.ReadCameraSettings());
}

QStringList Tree(const QString& root, const QString& rel = QString()) {
  QStringList out;
  const QDir d(rel.isEmpty() ? root : root + "/" + rel);
  for (const QString& e : d.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
    const QString r = rel.isEmpty() ? e : rel + "/" + e;
    out << r;
    if (QFileInfo(root + "/" + r).isDir()) out << Tree(root, r);
  }
  return out;
}

// A camera of the new design with a 64 MB memory (about 700 frames of 320 x 240).
// powerUp: what the camera holds when it starts (psim.cpp), as after a restart.
bool StartSim(psim::CSimProcess& sim, const char* ip = nullptr, const char* serial = "7654322",
              const char* name = "DlCam", bool colour = false, const char* fps = "400",
              const std::vector<std::string>& powerUp = {}) {
  std::vector<std::string> args = {"--bind", ip ? ip : std::getenv("ZR_CAM_IP"), "--serial", serial, "--type", "18",
                                   "--ctrlfw", "130", "--linkfw", "150", "--fps", fps, "--name", name, "--roi",
                                   "320x240", "--memory-mb", "64", "--large", "1", "--mac-low", serial, "--color",
                                   colour ? "1" : "0"};
  args.insert(args.end(), powerUp.begin(), powerUp.end());
  return sim.Start(args);
}

// Pixels of an image whose channels differ by more than a quarter of the range: coloured.
int ColouredPixels(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = img.pixel(x, y);
      const int hi = std::max({qRed(c), qGreen(c), qBlue(c)}), lo = std::min({qRed(c), qGreen(c), qBlue(c)});
      n += hi - lo > 64;
    }
  return n;
}

// Opens the camera from its tile (with the second one as its pair when given), sets a short
// uncorrected recording, arms, triggers and waits for the recording's end as the console
// reports it. Returns the simulator's RECORDED line.
std::string Record(MainWindow& w, psim::CSimProcess& sim, psim::CSimProcess* second = nullptr) {
  w.EnumerateCameras();
  const int n = second ? 2 : 1;
  EXPECT_EQ(n, w.cameraTilesCount());
  if (w.cameraTilesCount() != n) return {};
  if (second) w.cameraTile(1)->button3D()->setChecked(true);
  emit w.cameraTile(0)->clicked();
  EXPECT_EQ(n, w.manager().openCamerasCount()) << "open failed";
  if (w.manager().openCamerasCount() != n) return {};
  // Pause, a recording of 16 frames with 4 before the trigger, then armed again.
  w.StopRestartCamera();
  EXPECT_FALSE(w.isRunning());
  for (int c = 0; c < n; ++c) {
    QKVNCameraM* cam = w.manager().camera(second ? c : -1);
    cam->SetParameter(ZR_PARAM_FRAMES, kFrames);
    cam->SetParameter(ZR_PARAM_PRE_TRIG, kPre);
    cam->SetParameter(ZR_PARAM_NOISE_RED, 0);
  }
  w.ConfigureCamera();
  w.StopRestartCamera();
  EXPECT_TRUE(w.isRunning());
  EXPECT_TRUE(w.statusLabel()->text().endsWith("Armed")) << w.statusLabel()->text().toStdString();
  QTest::qWait(100);  // the pre-trigger frames
  w.TriggerRecording();
  EXPECT_TRUE(WaitFor([&] { return !w.isRunning(); }, 15000)) << "no recording end";
  const std::string rec = sim.WaitLine("RECORDED", 3000);
  EXPECT_EQ(unsigned(kFrames), Field(rec, "kept")) << rec;
  if (second) {
    const std::string rec2 = second->WaitLine("RECORDED", 3000);
    EXPECT_EQ(unsigned(kFrames), Field(rec2, "kept")) << rec2;
  }
  return rec;
}

// The simulator's frames of its last recording, oldest first, as it streams them with its
// current settings, and the bytes of one.
struct Dump {
  QByteArray frames;
  qsizetype bytes = 0;
  QByteArray Frame(int k) const { return frames.mid(qsizetype(k) * bytes, bytes); }
};
Dump DumpOf(psim::CSimProcess& sim, const std::string& tag) {
  Dump d;
  // The process id keeps two runs of the test on one machine from sharing a dump file.
  const std::string path = (QDir::tempPath() + "/psim_download_dump_" + QString::number(QCoreApplication::applicationPid()) +
                            "_" + QString::fromStdString(tag) + ".bin")
                               .toStdString();
  if (!sim.Post("dump " + path)) return d;
  const std::string dumped = sim.WaitLine("DUMPED", 120000);
  EXPECT_EQ(unsigned(kFrames), Field(dumped, "frames")) << dumped;
  d.bytes = qsizetype(Field(dumped, "bytes"));
  d.frames = ReadAll(QString::fromStdString(path));
  std::remove(path.c_str());
  EXPECT_EQ(d.bytes * kFrames, d.frames.size());
  return d;
}

// Downloads frames start..stop of the recording as RAW (the whole segment when start is -1)
// and checks that the recording on disk of every camera holds exactly those frames in order,
// each byte for byte what its simulator recorded there. The simulators dump their frames
// while the download runs, with the settings the download reads them with. Returns the
// cameras' download folders.
QStringList DownloadAndCompare(MainWindow& w, std::vector<psim::CSimProcess*> sims, const QString& dl, int start,
                               int stop, std::vector<uint32_t> serials = {}) {
  QDir(dl).removeRecursively();
  QDir().mkpath(dl);
  zrtest::ClearMessages();
  const bool whole = start < 0;
  if (whole) start = 0, stop = kFrames - 1;
  QPlaybackWnd* bar = w.playbackBar();
  if (!whole) {
    bar->setSliderRange(0, kFrames - 1, 0, 100);
    bar->setStartStopPosition(start, stop);
  }
  // The cameras download one after the other: each simulator dumps once its camera's first
  // frame has come.
  const int count = stop - start + 1;
  // The simulator of the console's camera c: by its serial number when several are given.
  auto simOf = [&](size_t c) -> size_t {
    if (serials.size() != sims.size()) return c;
    uint32_t serial = 0, v2 = 0;
    w.manager().camera(int(c))->GetCameraInfo(ZR_INFO_SERIAL, &serial, &v2);
    return size_t(std::find(serials.begin(), serials.end(), serial) - serials.begin());
  };
  std::vector<Dump> dumps(sims.size());
  size_t dumped = 0;
  auto conn = QObject::connect(w.downloadProgress(), &QProgressBar::valueChanged, &w, [&](int v) {
    if (dumped < sims.size() && v >= int(dumped) * count + 1) {
      const size_t k = simOf(dumped);
      if (k < sims.size()) dumps[k] = DumpOf(*sims[k], std::to_string(k));
      ++dumped;
    }
  });
  const bool ok = w.DoImgsDownload(0, whole);
  QObject::disconnect(conn);
  EXPECT_TRUE(ok);
  EXPECT_EQ(sims.size(), dumped);
  EXPECT_TRUE(zrtest::Messages().isEmpty()) << zrtest::Messages()[0].request.text.toStdString();
  QStringList folders;
  for (const QString& t : Tree(dl))
    if (t.endsWith("/Image.raw")) folders << dl + "/" + t.left(t.size() - int(strlen("/Image.raw")));
  folders.sort();
  EXPECT_EQ(qsizetype(sims.size()), folders.size()) << Tree(dl).join(",").toStdString();
  for (qsizetype c = 0; c < std::min<qsizetype>(folders.size(), qsizetype(sims.size())); ++c) {
    const Dump& d = dumps[size_t(c)];
    const QByteArray raw = ReadAll(folders[c] + "/Image.raw");
    EXPECT_GT(raw.size(), qsizetype(kRawHeader));
    if (raw.size() <= qsizetype(kRawHeader) || d.bytes == 0) continue;
    EXPECT_EQ(0, (raw.size() - kRawHeader) % count);
    const qsizetype slot = (raw.size() - kRawHeader) / count;
    const qsizetype kept = std::min<qsizetype>(slot, d.bytes);
    EXPECT_GE(kept, qsizetype(320) * 240 * 10 / 8);
    // Frame i of the download is frame start + i of the recording, and no other frame.
    for (int i = 0; i < count; ++i) {
      const QByteArray got = raw.mid(kRawHeader + qsizetype(i) * slot, kept);
      int match = -1;
      for (int j = 0; j < kFrames && match < 0; ++j)
        if (got == d.Frame(j).left(kept)) match = j;
      EXPECT_TRUE(got == d.Frame(start + i).left(kept))
          << "camera " << c << " frame " << i << " of " << start << ".." << stop << " is recorded frame " << match
          << " (slot " << slot << ", frame bytes " << d.bytes << ")";
      if (i + 1 < count) {
        EXPECT_FALSE(got == d.Frame(start + i + 1).left(kept)) << "frames " << i << " and " << i + 1 << " alike";
      }
    }
  }
  return folders;
}

TEST(DeckPsimDownload, RawDownloadEqualsTheRecordingAndOpensAgainAsARawCamera) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  psim::CSimProcess sim;
  ASSERT_TRUE(StartSim(sim));
  zrtest::ClearMessages();
  QString dl, folder;
  std::vector<QByteArray> fromCamera;  // per frame: the camera's read-out at 10 bits
  int width = 0, height = 0;
  {
    MainWindow w;
    w.ReadGlobalSettings();
    dl = w.downloadFolder();
    QDir(dl).removeRecursively();
    QDir().mkpath(dl);
    w.resize(1016, 729);
    const std::string rec = Record(w, sim);
    ASSERT_FALSE(rec.empty());
    QKVNCameraM* cam = w.manager().camera(-1);
    ASSERT_EQ(kFrames, cam->CachedFrames());
    w.manager().GetImageSize(&width, &height);
    ASSERT_EQ(320, width);
    ASSERT_EQ(240, height);
    // The recorded frames as the camera gives them at its deepest output, for the reopened
    // recording to give again.
    cam->SwitchToMaxBit();
    w.ConfigureCamera();
    for (int k = 0; k < kFrames; ++k) {
      ASSERT_EQ(ZR_ERROR_NONE, w.manager().ReadCameraImage(k)) << k;
      fromCamera.emplace_back(reinterpret_cast<const char*>(cam->RawBuffer()), width * height * 2);
    }
    // Frames of the recording differ: the scene moves.
    for (int k = 0; k + 1 < kFrames; ++k) EXPECT_FALSE(fromCamera[size_t(k)] == fromCamera[size_t(k) + 1]) << k;
    cam->SwitchTo8Bit();
    w.ConfigureCamera();

    // Ranges at the start, in the middle and at the end: exactly the chosen frames, in order.
    w.SwitchLayout(1);
    for (const auto& r : {std::pair{0, 4}, std::pair{6, 9}, std::pair{11, 15}}) {
      SCOPED_TRACE(testing::Message() << "frames " << r.first << ".." << r.second);
      DownloadAndCompare(w, {&sim}, dl, r.first, r.second);
    }

    // The whole segment as RAW, the progress shown in the status line while it runs.
    (void)zrtest::CaptureWindow(&w);
    bool shot = false;
    auto conn = QObject::connect(w.downloadProgress(), &QProgressBar::valueChanged, &w, [&](int v) {
      if (v == kFrames / 2 && !shot) {
        shot = true;
        const QImage img = zrtest::CaptureWindow(&w);
        EXPECT_TRUE(zrtest::SaveScreenshot("psim_download_progress", img));
      }
    });
    const QStringList folders = DownloadAndCompare(w, {&sim}, dl, -1, -1);
    QObject::disconnect(conn);
    EXPECT_TRUE(shot);
    EXPECT_TRUE(cam->IsSegmentSaved(cam->CurrentSegment()));
    ASSERT_EQ(1, folders.size());
    folder = folders[0];
    for (const char* f : {"Image.raw", "Image.cal", "rawfile.xml", "rawstats.xml"})
      EXPECT_TRUE(QFileInfo::exists(folder + "/" + f)) << f << ": " << Tree(dl).join(",").toStdString();
    EXPECT_TRUE(ReadAll(folder + "/rawfile.xml").contains("<CalFileName>Image.cal</CalFileName>"));
    // The statistics count the bytes read from the camera: at least the frames' own.
    const QByteArray stats = ReadAll(folder + "/rawstats.xml");
    auto element = [&](const char* name) {
      const QRegularExpressionMatch m =
          QRegularExpression(QString("<%1>(-?[0-9]+)</%1>").arg(name)).match(QString::fromLatin1(stats));
      return m.hasMatch() ? quint64(m.captured(1).toLongLong()) & 0xFFFFFFFFu : ~quint64(0);
    };
    const quint64 statBytes = (element("TotalBytesHi") << 32) | element("TotalBytesLo");
    EXPECT_GE(statBytes, quint64(qsizetype(width) * height * 10 / 8) * kFrames) << stats.toStdString();
    EXPECT_LT(statBytes, ~quint64(0)) << stats.toStdString();
    EXPECT_LE(element("NetworkTime"), element("TotalTime")) << stats.toStdString();
    w.close();
    EXPECT_EQ(0, w.manager().openCamerasCount());
  }
  sim.Stop();

  // The download folder lists the recording; opened as a camera it gives the same frames.
  ASSERT_EQ(ZR_ERROR_NONE, CZrCamera::LoadDriver(0));
  {
    QKVNCamera raw;
    ASSERT_NO_FATAL_FAILURE(OpenTheRecording(dl, raw));
    EXPECT_EQ(uint32_t(kFrames), raw.GetParam(ZR_PARAM_FRAMES));
    EXPECT_EQ(uint32_t(width), raw.GetParam(ZR_PARAM_ROIWIDTH));
    EXPECT_EQ(uint32_t(height), raw.GetParam(ZR_PARAM_ROIHEIGHT));
    raw.SetParameter(ZR_PARAM_NOISE_RED, 0);  // as the frames were read from the camera
    ASSERT_EQ(ZR_ERROR_NONE, raw.Configure());
    // Read at the recording's depth, each frame is what the camera gave for it.
    int w = 0, h = 0, depth = 0;
    raw.GetImageInfo(&w, &h, &depth);
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    EXPECT_EQ(10, depth);
    for (int k = 0; k < kFrames; ++k) {
      ASSERT_EQ(ZR_ERROR_NONE, raw.ReadMemory(0, k)) << k;
      EXPECT_TRUE(fromCamera[size_t(k)] == QByteArray(reinterpret_cast<const char*>(raw.RawBuffer()), width * height * 2))
          << "frame " << k;
    }
    raw.Close();
  }
  CZrCamera::UnloadDriver();
}

// A colour camera: live colour images, white balance at the camera's gains, and a recording
// played back in colour and downloaded frame for frame as the camera recorded it.
TEST(DeckPsimDownload, ColourCameraShowsLiveColourPlaysBackAndDownloads) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  psim::CSimProcess sim;
  ASSERT_TRUE(StartSim(sim, nullptr, "7654324", "ColourCam", true));
  zrtest::ClearMessages();
  MainWindow w;
  w.ReadGlobalSettings();
  const QString dl = w.downloadFolder();
  w.resize(1016, 729);
  w.EnumerateCameras();
  ASSERT_EQ(1, w.cameraTilesCount());
  emit w.cameraTile(0)->clicked();
  ASSERT_EQ(1, w.manager().openCamerasCount());
  QKVNCameraM* cam = w.manager().camera(-1);
  // The white balance opens at the camera's gains of 1.0.
  EXPECT_EQ(0x10000u, cam->GetParam(ZR_PARAM_WB_11));
  EXPECT_EQ(0x10000u, cam->GetParam(ZR_PARAM_WB_22));
  EXPECT_EQ(0x10000u, cam->GetParam(ZR_PARAM_WB_33));
  ASSERT_TRUE(WaitFor([&] { return w.refreshedImages() >= 5; }, 20000)) << w.refreshedImages();
  QTest::qWait(300);
  const QImage live = zrtest::CaptureWindow(&w);
  EXPECT_TRUE(zrtest::SaveScreenshot("psim_colour_live", live));
  QWidget* frame = w.imageView()->imageWidget();
  const QRect area(frame->mapTo(&w, QPoint(0, 0)), frame->size());
  const QImage shown = live.copy(area.adjusted(4, 4, -4, -4));
  // The colour bars and the disc: a good part of the picture is coloured.
  EXPECT_GT(ColouredPixels(shown), shown.width() * shown.height() / 20);
  EXPECT_TRUE(zrtest::Messages().isEmpty()) << zrtest::Messages()[0].request.text.toStdString();
  zrtest::ClearMessages();
  w.close();
  sim.Stop();
}

TEST(DeckPsimDownload, ColourRecordingPlaysBackInColourAndDownloadsAsRecorded) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  psim::CSimProcess sim;
  ASSERT_TRUE(StartSim(sim, nullptr, "7654324", "ColourCam", true));
  zrtest::ClearMessages();
  MainWindow w;
  w.ReadGlobalSettings();
  const QString dl = w.downloadFolder();
  w.resize(1016, 729);
  ASSERT_FALSE(Record(w, sim).empty());
  QKVNCameraM* cam = w.manager().camera(-1);
  ASSERT_EQ(kFrames, cam->CachedFrames());
  // A played back frame: 8-bit B, G, R of the region, coloured where the bars are.
  ASSERT_EQ(ZR_ERROR_NONE, w.manager().ReadCameraImage(3));
  int width = 0, height = 0, depth = 0;
  cam->GetImageInfo(&width, &height, &depth);
  ASSERT_EQ(320, width);
  ASSERT_EQ(24, depth);
  const uint8_t* bgr = cam->RawBuffer();
  int coloured = 0;
  for (int i = 0; i < width * height; ++i) {
    const uint8_t* p = bgr + 3 * i;
    coloured += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 64;
  }
  EXPECT_GT(coloured, width * height / 20);
  w.SwitchLayout(1);
  const QStringList folders = DownloadAndCompare(w, {&sim}, dl, 2, 9);
  zrtest::QueueAnswer(QMessageBox::Yes);
  w.close();
  sim.Stop();
  ASSERT_EQ(1, folders.size());

  // Opened as the viewer opens a recording (its recorded settings, no colour interpolation
  // threshold), each frame shows the colour bars in their colours, as the camera's own
  // playback did.
  ASSERT_EQ(ZR_ERROR_NONE, CZrCamera::LoadDriver(0));
  {
    QKVNCamera raw;
    ASSERT_NO_FATAL_FAILURE(OpenTheRecording(dl, raw));
    EXPECT_EQ(1, raw.IsColor());
    EXPECT_EQ(30u, raw.GetParam(ZR_PARAM_PIX_DEPTH));
    raw.SetParameter(ZR_PARAM_CI_MODE, 0);
    ASSERT_EQ(ZR_ERROR_NONE, raw.Configure());
    int rw = 0, rh = 0, rd = 0;
    raw.GetImageInfo(&rw, &rh, &rd);
    ASSERT_EQ(320, rw);
    ASSERT_EQ(240, rh);
    for (int k : {0, 7}) {
      ASSERT_EQ(ZR_ERROR_NONE, raw.ReadMemory(0, k)) << k;
      raw.RefreshQImageBuffer();
      const QImage shown(raw.DisplayBuffer(), rw, rh, rw * 4, QImage::Format_RGB32);
      const psim::Bars bars = psim::MeasureBars(shown);
      EXPECT_EQ("", bars.wrong) << "frame " << k;
      EXPECT_GT(ColouredPixels(shown), rw * rh / 20) << "frame " << k;
      if (k == 0) {
        EXPECT_TRUE(zrtest::SaveScreenshot("psim_colour_recording_opened", shown.copy()));
      }
    }
    raw.Close();
  }
  CZrCamera::UnloadDriver();
}

// Two cameras recorded as a pair: a range of each downloads exactly the chosen frames of
// that camera.
TEST(DeckPsimDownload, ARangeOfAPairHoldsTheChosenFramesOfEachCamera) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  // A second address on the camera side of the private pair, for the second camera.
  const std::string add = std::string("ip -n ") + psim::CamNamespace() + " addr add 10.77.0.3/24 dev " +
                          std::getenv("ZR_CAM_IF") + " 2>/dev/null";
  ASSERT_EQ(0, std::system((add + " || ip -n " + psim::CamNamespace() + " addr show | grep -q 10.77.0.3").c_str()));
  psim::CSimProcess a, b;
  ASSERT_TRUE(StartSim(a, nullptr, "7654322", "PairA"));
  ASSERT_TRUE(StartSim(b, "10.77.0.3", "7654323", "PairB"));
  zrtest::ClearMessages();
  MainWindow w;
  w.ReadGlobalSettings();
  const QString dl = w.downloadFolder();
  w.resize(1016, 729);
  ASSERT_FALSE(Record(w, a, &b).empty());
  w.SwitchLayout(1);
  // The cameras' folders by their names: PairA, then PairB.
  DownloadAndCompare(w, {&a, &b}, dl, 5, 12, {7654322u, 7654323u});
  zrtest::QueueAnswer(QMessageBox::Yes);
  w.close();
  a.Stop();
  b.Stop();
}

// Writes filler until the file system is full.
void Fill(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return;
  const QByteArray block(64 * 1024, 'f');
  while (f.write(block) == block.size() && f.flush()) {}
  const QByteArray small(512, 'f');
  while (f.write(small) == small.size() && f.flush()) {}
}

TEST(DeckPsimDownload, AFileSystemFillingDuringTheDownloadFailsWithItsErrorAndKeepsTheFramesWritten) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  psim::CSimProcess sim;
  ASSERT_TRUE(StartSim(sim));
  zrtest::ClearMessages();
  QSettings("KVN", "HX").setValue("Settings/Trace", 0);
  MainWindow w;
  w.ReadGlobalSettings();
  const QString dl = w.downloadFolder();
  QDir(dl).removeRecursively();
  zrtest::SmallDisk disk(dl.toStdString(), 12u << 20);
  if (disk.dir.empty()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  ASSERT_FALSE(Record(w, sim).empty());
  QKVNCameraM* cam = w.manager().camera(-1);

  // Full before: refused, nothing written.
  Fill(dl + "/filler");
  EXPECT_FALSE(w.DoImgsDownload(0, true));
  ASSERT_EQ(1, zrtest::Messages().size());
  EXPECT_TRUE(zrtest::Messages()[0].request.text.startsWith("There is not enough free space on the disk"))
      << zrtest::Messages()[0].request.text.toStdString();
  EXPECT_EQ(QStringList{"filler"}, Tree(dl));
  QFile::remove(dl + "/filler");

  // Another program fills the disk while the frames are written.
  zrtest::ClearMessages();
  // It leaves less room than a frame takes, enough for the small side files.
  QObject::connect(w.downloadProgress(), &QProgressBar::valueChanged, &w, [&](int v) {
    if (v != 3) return;
    Fill(dl + "/filler");
    QFile filler(dl + "/filler");
    filler.resize(std::max<qint64>(0, filler.size() - 32 * 1024));
  });
  EXPECT_FALSE(w.DoImgsDownload(0, true));
  ASSERT_EQ(1, zrtest::Messages().size());
  const QString text = zrtest::Messages()[0].request.text;
  EXPECT_TRUE(text.startsWith(
      "The images could not be written to the disk (the disk may be full). The download is incomplete. The "))
      << text.toStdString();
  EXPECT_FALSE(cam->IsSegmentSaved(cam->CurrentSegment()));
  EXPECT_FALSE(w.downloadProgress()->isVisibleTo(&w));
  // The frames on disk stay as a shorter recording whose side files name exactly them, and
  // the message says how many.
  const QStringList top = QDir(dl).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(1, top.size()) << Tree(dl).join(",").toStdString();
  const QString folder = dl + "/" + top[0];
  const QByteArray xml = ReadAll(folder + "/rawfile.xml");
  const QRegularExpressionMatch count = QRegularExpression("<FrameCount>([0-9]+)</FrameCount>").match(QString(xml));
  const QRegularExpressionMatch size = QRegularExpression("<FrameSize>([0-9]+)</FrameSize>").match(QString(xml));
  ASSERT_TRUE(count.hasMatch() && size.hasMatch()) << xml.toStdString();
  const int kept = count.captured(1).toInt();
  EXPECT_GE(kept, 1);
  EXPECT_LT(kept, kFrames);
  EXPECT_EQ(qint64(kRawHeader) + qint64(kept) * size.captured(1).toLongLong(), QFileInfo(folder + "/Image.raw").size());
  EXPECT_TRUE(text.endsWith(QString("The %1 frames saved so far were kept in %2.").arg(kept).arg(folder)))
      << text.toStdString();
  // The statistics of the part kept count the bytes of the kept frames, not of a frame more.
  const QString stats = QString::fromLatin1(ReadAll(folder + "/rawstats.xml"));
  const QRegularExpressionMatch lo = QRegularExpression("<TotalBytesLo>([0-9]+)</TotalBytesLo>").match(stats);
  ASSERT_TRUE(lo.hasMatch()) << "[" << stats.toStdString() << "] " << Tree(dl).join(",").toStdString();
  const qint64 own = 320 * 240 * 10 / 8;  // a frame's own bytes
  EXPECT_GE(lo.captured(1).toLongLong(), own * kept) << stats.toStdString();
  EXPECT_LT(lo.captured(1).toLongLong(), own * (kept + 1)) << kept << " frames kept: " << stats.toStdString();
  w.close();
  sim.Stop();
}

// A camera switched off while it records and switched on again with an empty memory, with a
// shorter recording of its own, or armed anew: the console reports the recording as failed,
// plays nothing back and, though the download after acquisition is on, writes nothing.
struct LostCamera {
  const char* name;
  std::vector<std::string> powerUp;
};
void PrintTo(const LostCamera& c, std::ostream* os) { *os << c.name; }

class DeckPsimLost : public testing::TestWithParam<LostCamera> {};

TEST_P(DeckPsimLost, ACameraLostWhileItRecordsIsAFailedRecording) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  QSettings("KVN", "HX").setValue("Settings/AutoDownloadOption", 1);
  struct Restore {
    ~Restore() { QSettings("KVN", "HX").setValue("Settings/AutoDownloadOption", 0); }
  } restore;
  // 600 frames at 20 frames a second: the recording runs on for half a minute after the trigger.
  auto start = [](psim::CSimProcess& s, const std::vector<std::string>& powerUp = {}) {
    return StartSim(s, nullptr, "7654325", "LostCam", false, "20", powerUp);
  };
  psim::CSimProcess sim;
  ASSERT_TRUE(start(sim));
  zrtest::ClearMessages();
  MainWindow w;
  w.ReadGlobalSettings();
  const QString dl = w.downloadFolder();
  QDir(dl).removeRecursively();
  QDir().mkpath(dl);
  w.resize(1016, 729);
  w.EnumerateCameras();
  ASSERT_EQ(1, w.cameraTilesCount());
  emit w.cameraTile(0)->clicked();
  ASSERT_EQ(1, w.manager().openCamerasCount());
  QKVNCameraM* cam = w.manager().camera(-1);
  w.StopRestartCamera();
  ASSERT_FALSE(w.isRunning());
  cam->SetParameter(ZR_PARAM_FRAMES, 600);
  cam->SetParameter(ZR_PARAM_PRE_TRIG, kPre);
  w.ConfigureCamera();
  w.StopRestartCamera();
  ASSERT_TRUE(w.isRunning());
  ASSERT_FALSE(sim.WaitLine("ARMED frames=600", 10000).empty());
  w.TriggerRecording();
  sim.Kill();
  ASSERT_TRUE(start(sim, GetParam().powerUp));
  ASSERT_TRUE(WaitFor([&] { return !w.isRunning(); }, 60000)) << "no recording end";
  ASSERT_EQ(1, zrtest::Messages().size());
  EXPECT_EQ("The recording failed: the camera stopped answering or restarted while it recorded. Nothing was "
            "recorded.",
            zrtest::Messages()[0].request.text);
  EXPECT_TRUE(w.statusLabel()->text().endsWith("Idle")) << w.statusLabel()->text().toStdString();
  EXPECT_EQ(0, w.layoutIndex()) << "played back";
  EXPECT_FALSE(cam->IsSegmentSaved(cam->CurrentSegment()));
  EXPECT_EQ(QStringList(), Tree(dl));
  if (GetParam().powerUp.empty()) {
    EXPECT_TRUE(zrtest::SaveScreenshot("psim_lost_recording", zrtest::CaptureWindow(&w)));
  }
  zrtest::ClearMessages();
  w.close();
  sim.Stop();
}

INSTANTIATE_TEST_SUITE_P(Restart, DeckPsimLost,
                         testing::Values(LostCamera{"EmptyMemory", {}},
                                         LostCamera{"ShorterRecording", {"--recorded", "20"}},
                                         LostCamera{"ArmedAgain", {"--armed", "1"}}),
                         [](const testing::TestParamInfo<LostCamera>& i) { return std::string(i.param.name); });

// A trigger before the frames in front of it filled the ring: the camera holds fewer frames
// than armed, all those after the trigger among them. That is a finished recording: played
// back without a message, and its download holds every frame the camera kept.
TEST(DeckPsimDownload, AnEarlyTriggerIsAFinishedRecordingWithFewerFrames) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  constexpr int kArmed = 16, kBefore = 12;
  psim::CSimProcess sim;
  // 4 frames a second: the 12 frames before the trigger would take three seconds.
  ASSERT_TRUE(StartSim(sim, nullptr, "7654326", "EarlyCam", false, "4"));
  zrtest::ClearMessages();
  MainWindow w;
  w.ReadGlobalSettings();
  w.resize(1016, 729);
  w.EnumerateCameras();
  ASSERT_EQ(1, w.cameraTilesCount());
  emit w.cameraTile(0)->clicked();
  ASSERT_EQ(1, w.manager().openCamerasCount());
  QKVNCameraM* cam = w.manager().camera(-1);
  w.StopRestartCamera();
  cam->SetParameter(ZR_PARAM_FRAMES, kArmed);
  cam->SetParameter(ZR_PARAM_PRE_TRIG, kBefore);
  cam->SetParameter(ZR_PARAM_NOISE_RED, 0);
  w.ConfigureCamera();
  w.StopRestartCamera();
  ASSERT_TRUE(w.isRunning());
  ASSERT_FALSE(sim.WaitLine("ARMED frames=16", 10000).empty());
  w.TriggerRecording();
  ASSERT_TRUE(WaitFor([&] { return !w.isRunning(); }, 30000)) << "no recording end";
  const std::string rec = sim.WaitLine("RECORDED", 3000);
  const unsigned long before = Field(rec, "trigger"), kept = Field(rec, "kept");
  if (before >= unsigned(kBefore)) GTEST_SKIP() << "the trigger came after the ring was full: " << rec;
  EXPECT_EQ(before + unsigned(kArmed - kBefore), kept) << rec;
  EXPECT_TRUE(zrtest::Messages().empty()) << zrtest::Messages()[0].request.text.toStdString();
  EXPECT_EQ(1, w.layoutIndex()) << "not played back";
  EXPECT_EQ(kept, cam->GetParam(ZR_PARAM_TOT_REC_FRAMES));
  zrtest::ClearMessages();
  w.close();
  sim.Stop();
}

// A camera switched off during the download: the frames written before stay as a shorter
// recording that opens through the RAW camera, each frame what the camera recorded, and the
// message says how many were kept and where.
TEST(DeckPsimDownload, ACameraLostDuringTheDownloadLeavesAShorterReadableRecording) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  constexpr int kLostAfter = 6;
  psim::CSimProcess sim;
  ASSERT_TRUE(StartSim(sim));
  zrtest::ClearMessages();
  QString dl, folder;
  Dump dump;
  int kept = 0;
  {
    MainWindow w;
    w.ReadGlobalSettings();
    dl = w.downloadFolder();
    QDir(dl).removeRecursively();
    QDir().mkpath(dl);
    w.resize(1016, 729);
    ASSERT_FALSE(Record(w, sim).empty());
    QKVNCameraM* cam = w.manager().camera(-1);
    w.SwitchLayout(1);
    zrtest::ClearMessages();
    auto conn = QObject::connect(w.downloadProgress(), &QProgressBar::valueChanged, &w, [&](int v) {
      if (v == 1) dump = DumpOf(sim, "lost");
      if (v == kLostAfter) sim.Kill();
    });
    EXPECT_FALSE(w.DoImgsDownload(0, true));
    QObject::disconnect(conn);
    EXPECT_FALSE(cam->IsSegmentSaved(cam->CurrentSegment()));
    ASSERT_EQ(1, zrtest::Messages().size());
    const QString text = zrtest::Messages()[0].request.text;
    EXPECT_TRUE(text.startsWith("The images could not be read from the camera (error ")) << text.toStdString();
    const QStringList top = QDir(dl).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(1, top.size()) << Tree(dl).join(",").toStdString();
    folder = dl + "/" + top[0];
    const QByteArray xml = ReadAll(folder + "/rawfile.xml");
    const QRegularExpressionMatch count = QRegularExpression("<FrameCount>([0-9]+)</FrameCount>").match(QString(xml));
    ASSERT_TRUE(count.hasMatch()) << xml.toStdString();
    kept = count.captured(1).toInt();
    EXPECT_GE(kept, kLostAfter);
    EXPECT_LT(kept, kFrames);
    EXPECT_TRUE(text.endsWith(QString(" The download is incomplete. The %1 frames saved so far were kept in %2.")
                                  .arg(kept)
                                  .arg(folder)))
        << text.toStdString();
    zrtest::ClearMessages();
    w.close();
  }
  ASSERT_GT(dump.bytes, 0);
  // The frames on disk are the recording's first frames, byte for byte.
  const QByteArray raw = ReadAll(folder + "/Image.raw");
  ASSERT_GT(raw.size(), qsizetype(kRawHeader));
  ASSERT_EQ(0, (raw.size() - kRawHeader) % kept);
  const qsizetype slot = (raw.size() - kRawHeader) / kept;
  const qsizetype bytes = std::min<qsizetype>(slot, dump.bytes);
  for (int i = 0; i < kept; ++i)
    EXPECT_TRUE(raw.mid(kRawHeader + qsizetype(i) * slot, bytes) == dump.Frame(i).left(bytes)) << "frame " << i;
  // The shorter recording opens as a camera with its frames.
  ASSERT_EQ(ZR_ERROR_NONE, CZrCamera::LoadDriver(0));
  {
    QKVNCamera rec;
    ASSERT_NO_FATAL_FAILURE(OpenTheRecording(dl, rec));
    EXPECT_EQ(uint32_t(kept), rec.GetParam(ZR_PARAM_FRAMES));
    ASSERT_EQ(ZR_ERROR_NONE, rec.Configure());
    for (int k = 0; k < kept; ++k) EXPECT_EQ(ZR_ERROR_NONE, rec.ReadMemory(0, k)) << k;
    rec.Close();
  }
  CZrCamera::UnloadDriver();
}

// A camera switched off a third of the way into the download and on again half a second later,
// idle with an empty memory, before the next frame is read: the download is not reported or marked as saved, the message
// says so and what stayed on disk, and what stayed is the recording's first frames, byte for
// byte, as a shorter recording that opens as a camera (or nothing at all).
TEST(DeckPsimDownload, ACameraRestartedDuringTheDownloadIsNotSaved) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  constexpr int kRestartAfter = kFrames / 3;
  psim::CSimProcess sim;
  ASSERT_TRUE(StartSim(sim));
  zrtest::ClearMessages();
  QString dl, text;
  Dump dump;
  bool restarted = false;
  {
    MainWindow w;
    w.ReadGlobalSettings();
    dl = w.downloadFolder();
    QDir(dl).removeRecursively();
    QDir().mkpath(dl);
    w.resize(1016, 729);
    ASSERT_FALSE(Record(w, sim).empty());
    QKVNCameraM* cam = w.manager().camera(-1);
    w.SwitchLayout(1);
    zrtest::ClearMessages();
    // Off and on again between two frames: the next frame is asked of the restarted camera.
    auto conn = QObject::connect(w.downloadProgress(), &QProgressBar::valueChanged, &w, [&](int v) {
      if (v == 1) dump = DumpOf(sim, "restart");
      if (v == kRestartAfter) {
        sim.Kill();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        restarted = StartSim(sim);
      }
    });
    const bool saved = w.DoImgsDownload(0, true);
    QObject::disconnect(conn);
    ASSERT_TRUE(restarted);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(cam->IsSegmentSaved(cam->CurrentSegment()));
    ASSERT_EQ(1, zrtest::Messages().size());
    text = zrtest::Messages()[0].request.text;
    EXPECT_TRUE(text.startsWith("The camera no longer holds the recording (it was restarted or recorded again). The "
                                "download is incomplete. "))
        << text.toStdString();
    EXPECT_TRUE(zrtest::SaveScreenshot("psim_download_restart", zrtest::CaptureWindow(&w)));
    zrtest::ClearMessages();
    w.close();
  }
  sim.Stop();
  ASSERT_GT(dump.bytes, 0);
  const QStringList top = QDir(dl).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  if (top.isEmpty()) {
    // Nothing kept, and the message says so.
    EXPECT_TRUE(text.endsWith(" No frame could be saved.")) << text.toStdString();
    return;
  }
  ASSERT_EQ(1, top.size()) << Tree(dl).join(",").toStdString();
  const QString folder = dl + "/" + top[0];
  const QRegularExpressionMatch count =
      QRegularExpression("<FrameCount>([0-9]+)</FrameCount>").match(QString(ReadAll(folder + "/rawfile.xml")));
  ASSERT_TRUE(count.hasMatch()) << Tree(dl).join(",").toStdString();
  const int kept = count.captured(1).toInt();
  EXPECT_GE(kept, 1);
  EXPECT_LT(kept, kFrames);
  EXPECT_TRUE(text.endsWith(QString(" The %1 frames saved so far were kept in %2.").arg(kept).arg(folder)))
      << text.toStdString();
  // Only frames the camera recorded, the first ones in order.
  const QByteArray raw = ReadAll(folder + "/Image.raw");
  ASSERT_GT(raw.size(), qsizetype(kRawHeader));
  ASSERT_EQ(0, (raw.size() - kRawHeader) % kept);
  const qsizetype slot = (raw.size() - kRawHeader) / kept;
  const qsizetype bytes = std::min<qsizetype>(slot, dump.bytes);
  for (int i = 0; i < kept; ++i)
    EXPECT_TRUE(raw.mid(kRawHeader + qsizetype(i) * slot, bytes) == dump.Frame(i).left(bytes)) << "frame " << i;
  ASSERT_EQ(ZR_ERROR_NONE, CZrCamera::LoadDriver(0));
  {
    QKVNCamera rec;
    ASSERT_NO_FATAL_FAILURE(OpenTheRecording(dl, rec));
    EXPECT_EQ(uint32_t(kept), rec.GetParam(ZR_PARAM_FRAMES));
    ASSERT_EQ(ZR_ERROR_NONE, rec.Configure());
    for (int k = 0; k < kept; ++k) EXPECT_EQ(ZR_ERROR_NONE, rec.ReadMemory(0, k)) << k;
    rec.Close();
  }
  CZrCamera::UnloadDriver();
}

}  // namespace
