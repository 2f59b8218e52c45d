// Downloads from the console over the scripted driver on the offscreen platform: the range
// rules, a pair's frames in their own folders inside one common folder with the progress
// running across both, JPEG images with the camera's parameters changed and put back, HDMI
// playback followed to its end, abort and the guard against a second download or a close
// while one runs, full disks (checked before, and filling during the download in a small
// private tmpfs), and the save panel's layouts.

#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>

#include "DownloadFixture.h"
#include "KVNCamera.h"
#include "SaveOpt.h"
#include "SmallDisk.h"

using decktest::WaitFor;

namespace {

constexpr char kBadRange[] = "Invalid minimum and maximum values for donwload.";
constexpr char kAborted[] = "The download has been aborted.";
constexpr char kDiskFull[] =
    "The images could not be written to the disk (the disk may be full). The download is incomplete.";

// The driver stand-in of a RAW download: each call appends the frame to "<base>.raw" (the
// first creates it) and the last writes "rawfile.xml" beside it, as the driver's files.
ZR_ERROR WriteRaw(int, const std::string& base, uint32_t frame, uint32_t seq, uint32_t total) {
  QFile f(QString::fromStdString(base) + ".raw");
  if (!f.open(seq == 0 ? QIODevice::WriteOnly : QIODevice::Append)) return ZR_ERROR_DISK;
  f.write(QByteArray::number(frame) + "\n");
  f.close();
  if (seq + 1 == total) {
    QFile x(QFileInfo(QString::fromStdString(base)).path() + "/rawfile.xml");
    if (!x.open(QIODevice::WriteOnly)) return ZR_ERROR_DISK;
    x.write("<rawfile/>");
  }
  return ZR_ERROR_NONE;
}

std::vector<std::string> DownloadLines(int camera) {
  std::vector<std::string> out;
  const std::string tag = camera > 0 ? "cam" + std::to_string(camera) + " download " : "download ";
  for (const std::string& l : fake::Log())
    if (l.rfind(tag, 0) == 0) out.push_back(l.substr(tag.size()));
  return out;
}

QStringList MessageTexts() {
  QStringList out;
  for (const auto& m : zrtest::Messages()) out << m.request.text;
  return out;
}

struct Download : ::testing::Test, decktest::Recorded {
  void SetUp() override { QSettings("KVN", "HX").clear(); }
  void TearDown() override { w.reset(); }
};

// ---- Range ----

TEST_F(Download, RangesOfFewerThanTwoFramesOrOutsideTheRecordingAreRefused) {
  ASSERT_NO_FATAL_FAILURE(Open(1));
  fake::S().onRawDownload = WriteRaw;
  const int frames = w->manager().camera(-1)->CachedFrames();
  ASSERT_EQ(100, frames);
  struct Case { int start, stop; };
  for (const Case& c : {Case{10, 10}, Case{0, 0}, Case{99, 99}, Case{20, 10}, Case{-1, 10}, Case{50, 100}}) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.stop);
    zrtest::ClearMessages();
    Range(c.start, c.stop);
    w->saveButton()->click();  // no JPEG, no HDMI, no name: a RAW download at once
    ASSERT_EQ(1, zrtest::Messages().size());
    EXPECT_EQ(kBadRange, zrtest::Messages()[0].request.text);
    EXPECT_EQ(zrui::kMessageError, zrtest::Messages()[0].request.kind);
    EXPECT_TRUE(DownloadLines(0).empty());
    EXPECT_TRUE(Tree().isEmpty()) << Tree().join(",").toStdString();
    EXPECT_FALSE(w->downloadProgress()->isVisible());
    EXPECT_FALSE(w->isDownloading());
  }
  // Two frames are enough.
  zrtest::ClearMessages();
  Range(10, 11);
  EXPECT_TRUE(w->DoImgsDownload(0, false));
  EXPECT_TRUE(zrtest::Messages().isEmpty());
  EXPECT_EQ(2u, DownloadLines(0).size());
}

TEST_F(Download, WithoutCameraNothingIsAvailable) {
  decktest::Cameras(1);
  zrtest::ClearMessages();
  MainWindow win;
  win.ReadGlobalSettings();
  EXPECT_FALSE(win.DoImgsDownload(0, true));
  ASSERT_EQ(1, zrtest::Messages().size());
  EXPECT_EQ("No images available for download.", zrtest::Messages()[0].request.text);
}

// ---- A pair ----

TEST_F(Download, PairDownloadsEachCameraIntoItsOwnFolderInOneCommonFolder) {
  ASSERT_NO_FATAL_FAILURE(Open(2));
  fake::S().onRawDownload = WriteRaw;
  Range(5, 14);
  std::vector<int> values;
  QObject::connect(w->downloadProgress(), &QProgressBar::valueChanged, [&](int v) {
    if (v >= 0) values.push_back(v);
  });
  int maxSeen = 0;
  QString format;
  QObject::connect(w->downloadProgress(), &QProgressBar::valueChanged, [&](int) {
    maxSeen = w->downloadProgress()->maximum();
    format = w->downloadProgress()->format();
  });
  ASSERT_TRUE(w->DoImgsDownload(0, false));
  EXPECT_TRUE(zrtest::Messages().isEmpty()) << MessageTexts().join("|").toStdString();
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[size_t(i)] = i + 1;
  EXPECT_EQ(expected, values);
  EXPECT_EQ(20, maxSeen);
  EXPECT_EQ("Downloading RAW image %v of %m (%p%)", format);
  EXPECT_FALSE(w->downloadProgress()->isVisibleTo(w.get()));
  EXPECT_FALSE(w->downloadAbortButton()->isVisibleTo(w.get()));

  // One common folder (date and time), the cameras' folders in it, each a whole recording.
  const QStringList top = QDir(dl).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(1, top.size());
  EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d$)").match(top[0]).hasMatch()) << top[0].toStdString();
  const QString sub = top[0];
  EXPECT_EQ((QStringList{sub, sub + "/Cam1", sub + "/Cam1/Image.raw", sub + "/Cam1/rawfile.xml", sub + "/Cam2",
                         sub + "/Cam2/Image.raw", sub + "/Cam2/rawfile.xml"}),
            Tree());
  for (int c = 0; c < 2; ++c) {
    const std::vector<std::string> lines = DownloadLines(c);
    ASSERT_EQ(10u, lines.size()) << c;
    const std::string base = (dl + "/" + sub + "/Cam" + QString::number(c + 1) + "/Image").toStdString();
    // Logical frames 5..14 from the oldest, at their places in the camera's ring.
    const int first = w->manager().camera(c)->CachedFirstIndex();
    EXPECT_EQ(90, first);
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(base + " " + std::to_string((first + 5 + i) % 100) + " " + std::to_string(i) + "/10",
                lines[size_t(i)])
          << c;
  }
  // The download folder of the cameras is the configured one again; the recording is saved.
  EXPECT_EQ(dl, QKVNCamera::GetImagesFolder());
  for (int c = 0; c < 2; ++c) EXPECT_TRUE(w->manager().camera(c)->IsSegmentSaved(w->manager().camera(c)->CurrentSegment()));
  // The deepest output for the download, the 8-bit output afterwards.
  const auto log = fake::Log();
  EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "set 3=30")) << "colour camera A";
  EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "cam1 set 3=10")) << "mono camera B";
  EXPECT_EQ(24u, w->manager().camera(0)->GetParam(ZR_PARAM_PIX_DEPTH));
  EXPECT_EQ(8u, w->manager().camera(1)->GetParam(ZR_PARAM_PIX_DEPTH));
}

// ---- JPEG ----

TEST_F(Download, JpegFromTheEncodingCameraRawFromTheOtherAndTheParametersPutBack) {
  QSettings("KVN", "HX").setValue("Settings/AcqNameOption", 1);
  ASSERT_NO_FATAL_FAILURE(Open(2, [](int i, _ZR_ENUMITEM& r) {
    if (i == 0) r.MiscCaps |= 1u << 6;  // camera A encodes JPEG, camera B does not
  }));
  fake::S().onRawDownload = WriteRaw;
  for (int k = 0; k < 100; ++k) fake::S().frames.push_back(decktest::JpegFrame(k, 300 + k));
  fake::S().params[ZR_PARAM_JPEG] = 0;
  fake::S().settings.ResizePct = 50;
  w->manager().camera(0)->SetParameter(ZR_PARAM_RESIZE_PCT, 50);
  Range(0, 2);
  w->SaveImages();
  SaveOpt* panel = w->saveOptions();
  ASSERT_NE(nullptr, panel);
  ASSERT_TRUE(panel->isVisibleTo(w.get()));
  EXPECT_EQ(QSize(308, 100), panel->size());  // name, RAW and JPEG
  panel->nameField()->setText("Shot 1");
  fake::ClearLog();
  panel->button(1)->click();
  EXPECT_FALSE(panel->isVisibleTo(w.get()));
  EXPECT_TRUE(zrtest::Messages().isEmpty()) << MessageTexts().join("|").toStdString();
  EXPECT_EQ("Shot 1", QSettings("KVN", "HX").value("Settings/AcqName").toString());

  // Camera A's images, numbered by their place in the download, hold the encoder's bytes.
  const QString a = dl + "/Shot 1/Cam1";
  EXPECT_EQ((QStringList{"Image000000.jpg", "Image000001.jpg", "Image000002.jpg"}),
            QDir(a).entryList(QDir::Files, QDir::Name));
  fake::Camera& c0 = fake::S();
  for (int i = 0; i < 3; ++i) {
    QFile f(a + QString("/Image%1.jpg").arg(i, 6, 10, QChar('0')));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray got = f.readAll();
    const int index = (w->manager().camera(0)->CachedFirstIndex() + i) % 100;
    const std::vector<uint8_t>& src = c0.frames[size_t(index)];
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(src.data() + 4), int(src.size() - 4)), got) << i;
  }
  // Camera B, without an encoder, saved a RAW recording.
  EXPECT_TRUE(QFileInfo::exists(dl + "/Shot 1/Cam2/Image.raw"));
  EXPECT_EQ(3u, DownloadLines(1).size());
  EXPECT_TRUE(DownloadLines(0).empty());

  // JPEG 2 and full scale for A's reads, then the old values again.
  const auto log = fake::Log();
  const auto jpegOn = std::find(log.begin(), log.end(), "set 107=2");
  const auto scaleOn = std::find(log.begin(), log.end(), "set 108=100");
  const auto firstRead = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("read ", 0) == 0; });
  ASSERT_NE(log.end(), jpegOn);
  ASSERT_NE(log.end(), scaleOn);
  ASSERT_NE(log.end(), firstRead);
  EXPECT_LT(jpegOn, firstRead);
  EXPECT_LT(scaleOn, firstRead);
  EXPECT_EQ(0u, w->manager().camera(0)->GetParam(ZR_PARAM_JPEG));
  EXPECT_EQ(50u, w->manager().camera(0)->GetParam(ZR_PARAM_RESIZE_PCT));
}

// ---- HDMI ----

TEST_F(Download, HdmiPlaybackWrapsInTheRingFollowsTheCameraAndPutsTheModeBack) {
  ASSERT_NO_FATAL_FAILURE(Open(1));
  QKVNCameraM* cam = w->manager().camera(-1);
  fake::S().info[ZR_INFO(69)] = {1, 0};
  cam->SetFirstFrameIndex(90);
  ASSERT_EQ(90, cam->GetFirstFrameIndex());
  fake::S().params[ZR_PARAM_HDMI_MODE] = 0;
  Range(15, 20);
  w->SaveImages();
  ASSERT_NE(nullptr, w->saveOptions());
  EXPECT_EQ(QSize(156, 56), w->saveOptions()->size());  // RAW and HDMI
  fake::S().state = 9;
  fake::S().playbackPosition = 7;
  w->saveOptions()->button(2)->click();
  EXPECT_EQ(1u, fake::S().playbackArgs[0]);
  EXPECT_EQ(6u, fake::S().playbackArgs[3]);   // frames
  EXPECT_EQ(5u, fake::S().playbackArgs[4]);   // 15 + 90 - 100
  EXPECT_EQ(10u, fake::S().playbackArgs[5]);  // 20 + 90 - 100
  EXPECT_EQ(1u, cam->GetParam(ZR_PARAM_HDMI_MODE));
  EXPECT_TRUE(w->isDownloading());
  EXPECT_EQ("Downloading to HDMI image %v of %m (%p%)", w->downloadProgress()->format());
  // The camera plays: the bar follows its position; a second download is refused meanwhile.
  ASSERT_TRUE(WaitFor([&] { return w->downloadProgress()->value() == 3; }, 3000)) << w->downloadProgress()->value();
  EXPECT_FALSE(w->DoImgsDownload(0, false));
  fake::S().state = ZR_STATE_IDLE;
  ASSERT_TRUE(WaitFor([&] { return !w->isDownloading(); }, 3000));
  EXPECT_FALSE(w->downloadProgress()->isVisibleTo(w.get()));
  EXPECT_EQ(0u, cam->GetParam(ZR_PARAM_HDMI_MODE));
  EXPECT_TRUE(zrtest::Messages().isEmpty());

  // "Abort" stops the camera's playback at the next tick, without a question.
  fake::S().state = 9;
  w->SaveImages();
  w->saveOptions()->button(2)->click();
  ASSERT_TRUE(w->isDownloading());
  EXPECT_EQ(1u, fake::S().playbackArgs[0]);
  w->downloadAbortButton()->click();
  ASSERT_TRUE(WaitFor([&] { return !w->isDownloading(); }, 3000));
  EXPECT_EQ(0u, fake::S().playbackArgs[0]);
  EXPECT_EQ(0u, cam->GetParam(ZR_PARAM_HDMI_MODE));
  EXPECT_TRUE(zrtest::Messages().isEmpty());
}

// ---- Abort and re-entrancy ----

TEST_F(Download, AbortAndSecondRequestsWhileRunning) {
  ASSERT_NO_FATAL_FAILURE(Open(1));
  Range(0, 9);
  // During the fourth frame: a second download and a close are asked for. Both are refused;
  // the close asks the download to stop, and the operator first says No, then Yes.
  int seen = 0;
  bool second = true, closed = true;
  fake::S().onRawDownload = [&](int c, const std::string& base, uint32_t f, uint32_t seq, uint32_t total) {
    ++seen;
    if (seq == 3)
      QTimer::singleShot(0, [&] {
        second = w->DoImgsDownload(0, false);
        closed = w->close();
      });
    if (seq == 5) QTimer::singleShot(0, [&] { w->downloadAbortButton()->click(); });
    return WriteRaw(c, base, f, seq, total);
  };
  zrtest::QueueAnswer(QMessageBox::No);
  zrtest::QueueAnswer(QMessageBox::Yes);
  EXPECT_FALSE(w->DoImgsDownload(0, false));
  EXPECT_FALSE(second);
  EXPECT_FALSE(closed);
  EXPECT_EQ(1, w->manager().openCamerasCount());  // the window still has its camera
  EXPECT_EQ((QStringList{"Abort the download?", "Abort the download?", kAborted}), MessageTexts());
  EXPECT_EQ(6, seen);  // No went on after frame 4, Yes stopped after frame 6
  // The unfinished recording is gone, and so is its folder; the segment is not saved.
  EXPECT_TRUE(Tree().isEmpty()) << Tree().join(",").toStdString();
  QKVNCameraM* cam = w->manager().camera(-1);
  EXPECT_FALSE(cam->IsSegmentSaved(cam->CurrentSegment()));
  EXPECT_FALSE(w->isDownloading());
  EXPECT_TRUE(w->saveButton()->isEnabled());
  EXPECT_TRUE(w->saveButton()->parentWidget()->isEnabled());

  // Afterwards the window closes as usual.
  zrtest::ClearMessages();
  EXPECT_TRUE(w->close());
}

// The driver stand-in of a RAW download that fails at frame `at`: what reached the disk
// before stays as a recording of that many frames (as the driver keeps it), or, with no frame
// on disk, nothing.
ZR_ERROR FailAt(uint32_t at, ZR_ERROR r, int c, const std::string& base, uint32_t f, uint32_t seq, uint32_t total) {
  if (seq < at) return WriteRaw(c, base, f, seq, total);
  const QString folder = QFileInfo(QString::fromStdString(base)).path();
  if (at == 0) return r;
  QFile x(folder + "/rawfile.xml");
  if (!x.open(QIODevice::WriteOnly)) return ZR_ERROR_DISK;
  x.write(QString("<RawFile>\n  <FrameCount>%1</FrameCount>\n</RawFile>\n").arg(at).toLatin1());
  return r;
}

TEST_F(Download, AFailedDownloadSaysWhatHappenedAndKeepsTheFramesOnDisk) {
  ASSERT_NO_FATAL_FAILURE(Open(1));
  Range(0, 9);
  struct Case {
    ZR_ERROR r;
    uint32_t at;
    const char* cause;
  };
  const Case cases[] = {
      {ZR_ERROR_DISK, 4, "The images could not be written to the disk (the disk may be full)."},
      {ZR_ERROR_TIMEOUT, 6, "The images could not be read from the camera (error 14)."},  // the camera lost
      {ZR_ERROR_HARDWARE, 0, "The images could not be read from the camera (error 10)."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.r));
    QDir(dl).removeRecursively();
    QDir().mkpath(dl);
    zrtest::ClearMessages();
    fake::S().onRawDownload = [&](int c, const std::string& base, uint32_t f, uint32_t seq, uint32_t total) {
      return FailAt(k.at, k.r, c, base, f, seq, total);
    };
    EXPECT_FALSE(w->DoImgsDownload(0, false));
    ASSERT_EQ(1, zrtest::Messages().size());
    const QString text = zrtest::Messages()[0].request.text;
    EXPECT_TRUE(text.startsWith(QString(k.cause) + " The download is incomplete. ")) << text.toStdString();
    const QStringList tree = Tree();
    if (k.at > 0) {
      // The shorter recording stays where the message says.
      ASSERT_EQ(3, tree.size()) << tree.join(",").toStdString();
      EXPECT_TRUE(text.endsWith(QString("The %1 frames saved so far were kept in %2.")
                                    .arg(k.at)
                                    .arg(QDir::toNativeSeparators(dl + "/" + tree[0]))))
          << text.toStdString();
      EXPECT_TRUE(tree.contains(tree[0] + "/Image.raw"));
      EXPECT_TRUE(tree.contains(tree[0] + "/rawfile.xml"));
    } else {
      EXPECT_TRUE(text.endsWith("No frame could be saved.")) << text.toStdString();
      EXPECT_TRUE(tree.isEmpty()) << tree.join(",").toStdString();
    }
    QKVNCameraM* cam = w->manager().camera(-1);
    EXPECT_FALSE(cam->IsSegmentSaved(cam->CurrentSegment()));
    EXPECT_FALSE(w->downloadProgress()->isVisibleTo(w.get()));
  }
}

TEST_F(Download, AFolderThatCannotBeWrittenIsNamed) {
  ASSERT_NO_FATAL_FAILURE(Open(1));
  fake::S().onRawDownload = WriteRaw;
  Range(0, 9);
  // The download folder lies under a file: nothing can be made in it (even by root).
  {
    QFile f(dl + "/plain");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const QString bad = dl + "/plain/recordings";
  QKVNCamera::SetImagesFolder(bad);
  for (int mode : {0, 1}) {
    zrtest::ClearMessages();
    EXPECT_FALSE(w->DoImgsDownload(mode, false));
    EXPECT_EQ(QStringList{QString("Unable to download the images: the folder %1 cannot be written.")
                              .arg(QDir::toNativeSeparators(bad))},
              MessageTexts());
    EXPECT_TRUE(DownloadLines(0).empty());
  }
  QKVNCamera::SetImagesFolder(dl);
}

TEST_F(Download, TheStatusLineBelongsToTheProgressUntilTheDownloadEnds) {
  ASSERT_NO_FATAL_FAILURE(Open(1));
  QKVNCameraM* cam = w->manager().camera(-1);
  Range(3, 9);
  w->OnPlaybackFirstFrame();  // the range's first frame
  const QString position = w->statusLabel()->text();
  ASSERT_TRUE(position.contains("Image 4 of")) << position.toStdString();
  // A status of the camera arriving during the download is shown once it has ended.
  std::vector<QString> during;
  fake::S().onRawDownload = [&](int c, const std::string& base, uint32_t f, uint32_t seq, uint32_t total) {
    if (seq == 2) w->Notification(cam, 6, 0);  // "Saving to Disk..."
    during.push_back(w->statusLabel()->text());
    return WriteRaw(c, base, f, seq, total);
  };
  ASSERT_TRUE(w->DoImgsDownload(0, false));
  for (const QString& t : during) EXPECT_TRUE(t.isEmpty()) << t.toStdString();
  EXPECT_TRUE(w->statusLabel()->text().endsWith("Saving to Disk...")) << w->statusLabel()->text().toStdString();
  // Without one, the position text comes back.
  fake::S().onRawDownload = WriteRaw;
  ASSERT_TRUE(w->DoImgsDownload(0, false));
  EXPECT_EQ(position.toStdString(), w->statusLabel()->text().toStdString());
}

// ---- Full disks ----


TEST_F(Download, FullDisksAreRefusedBeforeOrFailClearlyDuring) {
  ASSERT_NO_FATAL_FAILURE(Open(1, [](int, _ZR_ENUMITEM& r) { r.MiscCaps |= 1u << 6; }));
  zrtest::SmallDisk disk(dl.toStdString(), 6u << 20);
  if (disk.dir.empty()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  fake::S().onRawDownload = WriteRaw;
  // Frames of 400 KB: 20 of them would need 8 MB.
  for (int k = 0; k < 100; ++k) fake::S().frames.push_back(decktest::JpegFrame(k, 400 * 1024));
  Range(0, 19);

  // RAW: 20 frames of 76800 bytes plus the side files do not fit in what is left of 6 MB
  // once 4 MB are taken; nothing is written.
  {
    QFile filler(dl + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    ASSERT_EQ(4 << 20, filler.write(QByteArray(4 << 20, 'x')));
  }
  EXPECT_FALSE(w->DoImgsDownload(0, false));
  ASSERT_EQ(1, zrtest::Messages().size());
  EXPECT_TRUE(zrtest::Messages()[0].request.text.startsWith("There is not enough free space on the disk"))
      << zrtest::Messages()[0].request.text.toStdString();
  EXPECT_EQ(QStringList{"filler"}, Tree());
  EXPECT_TRUE(DownloadLines(0).empty());
  QFile::remove(dl + "/filler");

  // JPEG: the encoder's files are larger than the room; the disk fills during the download.
  zrtest::ClearMessages();
  EXPECT_FALSE(w->DoImgsDownload(1, false));
  ASSERT_EQ(1, MessageTexts().size());
  EXPECT_TRUE(MessageTexts()[0].startsWith(kDiskFull)) << MessageTexts()[0].toStdString();
  QKVNCameraM* cam = w->manager().camera(-1);
  EXPECT_FALSE(cam->IsSegmentSaved(cam->CurrentSegment()));
  // What is left is whole: every image equals the encoder's bytes; the one cut short is gone.
  const QStringList tree = Tree();
  ASSERT_FALSE(tree.isEmpty());
  const QString folder = tree[0];
  const QStringList files = QDir(dl + "/" + folder).entryList(QDir::Files, QDir::Name);
  EXPECT_GE(files.size(), 5);
  EXPECT_LT(files.size(), 20);
  // The message says how many were kept, and where.
  EXPECT_TRUE(MessageTexts()[0].endsWith(QString(" The %1 frames saved so far were kept in %2.")
                                             .arg(files.size())
                                             .arg(QDir::toNativeSeparators(dl + "/" + folder))))
      << MessageTexts()[0].toStdString();
  for (int i = 0; i < files.size(); ++i) {
    EXPECT_EQ(QString("Image%1.jpg").arg(i, 6, 10, QChar('0')), files[i]);
    QFile f(dl + "/" + folder + "/" + files[i]);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::vector<uint8_t>& src = fake::S().frames[size_t((cam->CachedFirstIndex() + i) % 100)];
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(src.data() + 4), int(src.size() - 4)), f.readAll()) << i;
  }
  // The camera's JPEG setting is back as it was.
  EXPECT_EQ(0u, cam->GetParam(ZR_PARAM_JPEG));
}

// ---- The save panel ----

TEST(SaveOptPanel, LayoutsFollowTheOfferedModes) {
  struct Case {
    bool jpeg, hdmi, name;
    QSize size;
    std::vector<int> buttonsX;  // shown buttons RAW, JPEG, HDMI in that order
    int row;
  };
  const Case cases[] = {
      {false, false, false, {80, 56}, {4}, 4},
      {true, false, false, {156, 56}, {4, 80}, 4},
      {false, true, false, {156, 56}, {4, 80}, 4},
      {true, true, false, {232, 56}, {4, 80, 156}, 4},
      {false, false, true, {232, 100}, {4}, 48},
      {false, true, true, {308, 100}, {4, 80}, 48},
      {true, true, true, {384, 100}, {4, 80, 156}, 48},
  };
  QWidget parent;
  SaveOpt panel(&parent);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.jpeg << c.hdmi << c.name);
    QString name = "Run 7";
    panel.init(c.jpeg, c.hdmi, c.name, name);
    EXPECT_EQ(c.size, panel.size());
    EXPECT_EQ(c.name, panel.nameField()->isVisibleTo(&parent));
    if (c.name) {
      EXPECT_EQ(QRect(4, 4, 224, 40), panel.nameField()->geometry());
      EXPECT_EQ("Run 7", panel.nameField()->text());
    }
    std::vector<int> xs;
    for (int m = 0; m < 3; ++m) {
      QPushButton* b = panel.button(m);
      if (!b->isVisibleTo(&parent)) continue;
      xs.push_back(b->x());
      EXPECT_EQ(c.row, b->y());
      EXPECT_EQ(QSize(72, 48), b->size());
    }
    EXPECT_EQ(c.buttonsX, xs);
  }
  EXPECT_EQ("Save\nRAW", panel.button(0)->text());
  EXPECT_EQ("Save\nJPEG", panel.button(1)->text());
  EXPECT_EQ("Save\nHDMI", panel.button(2)->text());
  EXPECT_EQ(Qt::NoFocus, panel.button(1)->focusPolicy());
  QSignalSpy spy(&panel, &SaveOpt::downloadImages);
  for (int m : {1, 0, 2}) panel.button(m)->click();
  ASSERT_EQ(3, spy.count());
  EXPECT_EQ(1, spy[0][0].toInt());
  EXPECT_EQ(0, spy[1][0].toInt());
  EXPECT_EQ(2, spy[2][0].toInt());
  panel.nameField()->setText("Other");
  QString got;
  panel.getName(got);
  EXPECT_EQ("Other", got);
}

TEST_F(Download, SaveButtonShowsThePanelAboveTheBottomPanelAndHidesItOnTheNextTap) {
  QSettings("KVN", "HX").setValue("Settings/AcqNameOption", 1);
  QSettings("KVN", "HX").setValue("Settings/AcqName", "Last");
  ASSERT_NO_FATAL_FAILURE(Open(1));
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  w->saveButton()->click();
  SaveOpt* panel = w->saveOptions();
  ASSERT_NE(nullptr, panel);
  ASSERT_TRUE(panel->isVisible());
  EXPECT_EQ(QSize(232, 100), panel->size());  // name and RAW
  EXPECT_EQ("Last", panel->nameField()->text());
  QWidget* bottom = w->findChild<QWidget*>("bottomPanel");
  ASSERT_NE(nullptr, bottom);
  EXPECT_EQ(bottom->x(), panel->x());
  EXPECT_EQ(bottom->y() - 1, panel->geometry().bottom() + 1);
  w->saveButton()->click();
  EXPECT_FALSE(panel->isVisible());
  EXPECT_TRUE(DownloadLines(0).empty());
}

}  // namespace
