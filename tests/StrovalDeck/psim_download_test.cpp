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
#include <vector>

#include "CamLabel.h"
#include "DeckFixture.h"
#include "GuiTest.h"
#include "MainWindow.h"
#include "SmallDisk.h"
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

bool StartSim(psim::CSimProcess& sim) {
  return sim.Start({"--bind", std::getenv("ZR_CAM_IP"), "--serial", "7654322", "--type", "18", "--ctrlfw", "130",
                    "--linkfw", "150", "--fps", "400", "--name", "DlCam", "--roi", "320x240", "--frames", "64",
                    "--large", "1"});
}

// Opens the camera from its tile, sets a short uncorrected recording, arms, triggers and waits
// for the recording's end as the console reports it. Returns the simulator's RECORDED line.
std::string Record(MainWindow& w, psim::CSimProcess& sim) {
  w.EnumerateCameras();
  EXPECT_EQ(1, w.cameraTilesCount());
  if (w.cameraTilesCount() != 1) return {};
  emit w.cameraTile(0)->clicked();
  EXPECT_EQ(1, w.manager().openCamerasCount()) << "open failed";
  if (w.manager().openCamerasCount() != 1) return {};
  // Pause, a recording of 16 frames with 4 before the trigger, then armed again.
  w.StopRestartCamera();
  EXPECT_FALSE(w.isRunning());
  w.manager().SetCameraParameter(ZR_PARAM_FRAMES, kFrames);
  w.manager().SetCameraParameter(ZR_PARAM_PRE_TRIG, kPre);
  w.manager().SetCameraParameter(ZR_PARAM_NOISE_RED, 0);
  w.ConfigureCamera();
  w.StopRestartCamera();
  EXPECT_TRUE(w.isRunning());
  EXPECT_TRUE(w.statusLabel()->text().endsWith("Armed")) << w.statusLabel()->text().toStdString();
  QTest::qWait(100);  // the pre-trigger frames
  w.TriggerRecording();
  EXPECT_TRUE(WaitFor([&] { return !w.isRunning(); }, 15000)) << "no recording end";
  const std::string rec = sim.WaitLine("RECORDED", 3000);
  EXPECT_EQ(unsigned(kFrames), Field(rec, "kept")) << rec;
  return rec;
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
    cam->SwitchTo8Bit();
    w.ConfigureCamera();

    // The whole segment as RAW, the progress shown in the status line while it runs.
    w.SwitchLayout(1);
    (void)zrtest::CaptureWindow(&w);
    bool shot = false;
    QObject::connect(w.downloadProgress(), &QProgressBar::valueChanged, &w, [&](int v) {
      if (v == kFrames / 2 && !shot) {
        shot = true;
        const QImage img = zrtest::CaptureWindow(&w);
        EXPECT_TRUE(zrtest::SaveScreenshot("psim_download_progress", img));
      }
    });
    ASSERT_TRUE(w.DoImgsDownload(0, true));
    EXPECT_TRUE(shot);
    EXPECT_TRUE(zrtest::Messages().isEmpty()) << zrtest::Messages()[0].request.text.toStdString();
    EXPECT_TRUE(cam->IsSegmentSaved(cam->CurrentSegment()));

    const QStringList top = QDir(dl).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(1, top.size()) << Tree(dl).join(",").toStdString();
    folder = dl + "/" + top[0];
    for (const char* f : {"Image.raw", "Image.cal", "rawfile.xml", "rawstats.xml"})
      EXPECT_TRUE(QFileInfo::exists(folder + "/" + f)) << f << ": " << Tree(dl).join(",").toStdString();
    EXPECT_TRUE(ReadAll(folder + "/rawfile.xml").contains("<CalFileName>Image.cal</CalFileName>"));

    // Every frame slot holds exactly the frame the simulator recorded there, oldest first.
    const std::string dump = (QDir::tempPath() + "/psim_download_dump.bin").toStdString();
    ASSERT_TRUE(sim.Post("dump " + dump));
    const std::string dumped = sim.WaitLine("DUMPED", 3000);
    ASSERT_EQ(unsigned(kFrames), Field(dumped, "frames")) << dumped;
    const uint32_t bytes = uint32_t(Field(dumped, "bytes"));
    const QByteArray recorded = ReadAll(QString::fromStdString(dump));
    std::remove(dump.c_str());
    ASSERT_EQ(qsizetype(bytes) * kFrames, recorded.size());
    const QByteArray raw = ReadAll(folder + "/Image.raw");
    ASSERT_GT(raw.size(), qsizetype(kRawHeader));
    ASSERT_EQ(0, (raw.size() - kRawHeader) % kFrames);
    const qsizetype slot = (raw.size() - kRawHeader) / kFrames;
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
    // Each slot holds one whole frame of the recording as the simulator made it, byte for
    // byte as the camera streamed it (up to the slot's size). (The simulator serves one image
    // per 5 MiB of its memory, so neighbouring frames may repeat one image.)
    const qsizetype kept = std::min<qsizetype>(slot, bytes);
    ASSERT_GE(kept, qsizetype(width) * height * 10 / 8);
    std::map<uint32_t, QByteArray> served;  // seed -> the frame
    for (int k = 0; k < kFrames; ++k) {
      const char* f = recorded.constData() + qsizetype(k) * bytes;
      uint32_t seed = 0;
      std::memcpy(&seed, f, 4);
      served[seed] = QByteArray(f, kept);
    }
    for (int k = 0; k < kFrames; ++k) {
      const char* at = raw.constData() + kRawHeader + k * slot;
      uint32_t seed = 0;
      std::memcpy(&seed, at, 4);
      ASSERT_TRUE(served.count(seed)) << "frame " << k << ": seed " << seed << " is not of the recording";
      EXPECT_TRUE(served[seed] == QByteArray(at, kept)) << "frame " << k;
    }
    w.close();
    EXPECT_EQ(0, w.manager().openCamerasCount());
  }
  sim.Stop();

  // The download folder lists the recording; opened as a camera it gives the same frames.
  ASSERT_EQ(ZR_ERROR_NONE, CZrCamera::LoadDriver(0));
  {
    QKVNCamera::SetImagesFolder(dl);
    _ZR_ENUMITEM items[8] = {};
    uint32_t count = 8;
    ASSERT_EQ(ZR_ERROR_NONE, CZrCamera::Enumerate(items, &count, 0x10000));
    ASSERT_EQ(1u, count);
    QKVNCamera raw;
    ASSERT_EQ(ZR_ERROR_NONE, raw.Open(&items[0]));
    ASSERT_EQ(ZR_ERROR_NONE, raw.ReadCameraSettings());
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
  QObject::connect(w.downloadProgress(), &QProgressBar::valueChanged, &w, [&](int v) {
    if (v == 3) Fill(dl + "/filler");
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
  w.close();
  sim.Stop();
}

}  // namespace
