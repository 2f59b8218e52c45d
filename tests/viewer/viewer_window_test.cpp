// The viewer's window over the real driver and its RAW plug-in: settings, file pages,
// thumbnails, opening, playback, information, deletion and the drop handling.
#include <gtest/gtest.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QPlaybackWnd.h>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "GuiTest.h"
#include "InfoDlg.h"
#include "Pictara.h"
#include "QButtonMenu.h"
#include "QImageView.h"
#include <QWheelEvent>
#include "QPushButtonNF.h"
#include "QPushLabel.h"
#include "ViewerFixture.h"

namespace fs = std::filesystem;
using viewertest::Folder;
using viewertest::Window;

namespace {

// The page slot of the RAW record of that name (the driver lists recordings in folder order).
int SlotOf(const replay::MainWindow& w, const char* name) {
  // The slot counts from the first tile of the current page; adding pageFirst gives the index into
  // rawItems. A name on another page is not found and gives -1.
  for (int i = 0; i < w.pageItemCount; ++i)
    if (QString(w.rawItems[w.pageFirst + i].Name) == name) return i;
  return -1;
}

// Lists the texts of the recorded messages in order. Tests call ClearMessages first, so that what
// they compare comes from a single action.
QStringList MessageTexts() {
  QStringList out;
  for (const auto& m : zrtest::Messages()) out << m.request.text;
  return out;
}

}  // namespace

TEST(ViewerWindow, FirstStartListsTheDefaultFolderAndKeepsTheSettings) {
  // Stored settings outlive a test, so they are wiped here to get a true first start.
  QSettings("KVN", "HX").clear();
  zrtest::ClearMessages();
  {
    // The window lives in its own block because its destructor must have run before the stored
    // settings are read below.
    replay::MainWindow w;
    EXPECT_EQ(w.downloadFolder, QDir::homePath() + "/KVN/Download");
    EXPECT_TRUE(QDir(w.downloadFolder).exists());
    EXPECT_EQ(w.filterMenu->selection(), 0);
    EXPECT_EQ(w.batchFolder, w.downloadFolder);
    EXPECT_EQ(w.minimumSize(), QSize(1040, 808));
    EXPECT_EQ(w.refreshButton->size(), QSize(64, 64));
    EXPECT_EQ(w.recycleBin->toolTip(), "Drag and drop to Delete");
    w.ShowMainWindow();
    EXPECT_EQ(w.windowOpacity(), 1.0);
    // An empty folder: the message and no page.
    EXPECT_EQ(MessageTexts(), QStringList({"No files detected. Click Browse to select a different folder for images"}));
    EXPECT_EQ(zrtest::Messages()[0].request.kind, 0);
  }
  // A fresh object on the same two names reads back what the window stored, including defaults
  // that nobody had set.
  QSettings s("KVN", "HX");
  EXPECT_TRUE(QFile::exists(zrtest::TestHome() + "/.config/KVN/HX.conf") ||
              QFile::exists(qEnvironmentVariable("XDG_CONFIG_HOME") + "/KVN/HX.conf"));
  for (const char* k : {"Settings/DownloadFolder", "Settings/BatchFolder", "Settings/FileFilter", "Settings/FileType",
                        "Settings/OutputFps", "Settings/ImagePrefix", "Settings/AVICodecID", "Settings/AVICodecQuality",
                        "Settings/JPGCodecQuality", "Settings/MOVCodecID"})
    EXPECT_TRUE(s.contains(k)) << k;
  EXPECT_EQ(s.value("Settings/FileType").toInt(), 1);
  EXPECT_EQ(s.value("Settings/ImagePrefix").toString(), "Image");
  EXPECT_EQ(s.value("Settings/OutputFps").toDouble(), 24.0);
}

TEST(ViewerWindow, PagesOfTwentyFourTiles) {
  Folder f;
  // 30 recordings make a full page of 24 and a second one of 6. The numbers are padded to two
  // digits, so sorting by name keeps them in order.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(viewertest::Raw(f, QString("rec%1").arg(i, 2, 10, QChar('0')).toStdString(), 16, 8, 2));
  auto w = Window(f.q(), 2);
  ASSERT_EQ(w->listedCount, 30);
  EXPECT_EQ(w->pageLabel->text(), "Items 1 to 24 of 30");
  EXPECT_TRUE(w->navRight->isVisible());
  EXPECT_FALSE(w->navLeft->isVisible());
  // Without thumbnails the tiles show the kind's icon and carry the name.
  EXPECT_EQ(w->thumbLabels[0], nullptr);
  EXPECT_EQ(w->fileTiles[0]->size(), QSize(132, 160));
  EXPECT_EQ(w->fileTiles[0]->text(), QString(w->rawItems[0].Name) + "\n ");
  EXPECT_TRUE(w->fileTiles[0]->text().startsWith("rec"));
  EXPECT_EQ(w->infoButtons[0]->pos(), QPoint(28, 36));
  w->GotoRight();
  // The second page starts at item 24, counted from zero, and holds 30 - 24 = 6 tiles. It is the
  // last one, so the right arrow goes and the left one appears.
  EXPECT_EQ(w->pageLabel->text(), "Items 25 to 30 of 30");
  EXPECT_EQ(w->pageItemCount, 6);
  EXPECT_FALSE(w->navRight->isVisible());
  EXPECT_TRUE(w->navLeft->isVisible());
  // GotoLeft has two uses: with nothing open it turns back a page, and with a recording open it
  // closes that recording.
  w->GotoLeft();
  EXPECT_EQ(w->pageLabel->text(), "Items 1 to 24 of 30");
  // The filter that is already chosen changes nothing; another one lists again.
  w->SelectFilter(2);
  EXPECT_EQ(w->listedCount, 30);
  zrtest::ClearMessages();
  // Filter 3 lists sequences, and this folder holds only RAW recordings, so the list ends up empty
  // with one message.
  w->SelectFilter(3);
  EXPECT_EQ(w->fileFilter, 3);
  EXPECT_EQ(w->listedCount, 0);
  EXPECT_EQ(MessageTexts().size(), 1);
}

TEST(ViewerWindow, ThumbnailOfALargeFrame) {
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "big", 1280, 1024, 1));
  ASSERT_TRUE(viewertest::Raw(f, "small", 64, 16, 3));
  auto w = Window(f.q(), 0);
  ASSERT_EQ(w->listedCount, 2);
  const int big = SlotOf(*w, "big"), small = SlotOf(*w, "small");
  ASSERT_GE(big, 0);
  ASSERT_GE(small, 0);
  ASSERT_NE(w->thumbLabels[big], nullptr);
  // 1280 x 1024 fits into 128 as 128 x 102. Centred in a square of 132 that gives x = (132 - 128)
  // / 2 = 2 and y = (132 - 102) / 2 = 15.
  EXPECT_EQ(w->thumbLabels[big]->geometry(), QRect(2, 15, 128, 102));
  // The button sits 4 pixels inside the thumbnail's corner: 2 + 4 = 6 and 15 + 4 = 19. It moves
  // with the thumbnail's height.
  EXPECT_EQ(w->infoButtons[big]->pos(), QPoint(6, 19));
  ASSERT_NE(w->thumbLabels[small], nullptr);
  // Small frames are enlarged too: 64 x 16 grows by 128 / 64 = 2 to 128 x 32.
  EXPECT_EQ(w->thumbLabels[small]->size(), QSize(128, 32));
}

TEST(ViewerWindow, OpeningARecordingAndPlayingItAtStepEight) {
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "run", 64, 16, 100));
  auto w = Window(f.q(), 0);
  ASSERT_EQ(w->listedCount, 1);
  zrtest::ClearMessages();
  QTest::mouseClick(w->fileTiles[0], Qt::LeftButton);
  ASSERT_EQ(w->openItem, 0) << MessageTexts().join("|").toStdString();
  char model[256] = {};
  // The model text is read from the open recording, so the expected title does not depend on what
  // the driver calls the camera.
  w->reader.FormatModelString(model, 0);
  EXPECT_EQ(w->openTitle, QString("run (%1) - 64 x 16  - 8 bit").arg(model));
  EXPECT_EQ(w->frameCount, 100);
  EXPECT_TRUE(w->playbackBar->isVisible());
  EXPECT_FALSE(w->folderLabel->isVisible());
  EXPECT_FALSE(w->recycleBin->isVisible());
  EXPECT_TRUE(w->statusLabel->text().startsWith(w->openTitle + " - Image 1 of 100 (Pos: 0"));
  // The bar's thumbnails: the track's width / 52, at most 48.
  EXPECT_EQ(w->playbackBar->thumbsCount(), std::min(48, w->playbackBar->track()->width() / 52));
  // The comparison above would also hold for zero thumbnails, so that case is ruled out here.
  EXPECT_GT(w->playbackBar->thumbsCount(), 0);

  // The spy sees each frame number that playback sends to the slider, which shows the exact
  // sequence of steps and not just the last frame.
  QSignalSpy moves(w->playbackBar, &QPlaybackWnd::moveSlider);
  w->speedIndex = 3;
  w->OnPlaybackForward();
  EXPECT_TRUE(w->forwardButton->isChecked());
  // Forward playback ends by itself at the last frame. The wait keeps events running meanwhile;
  // the 20 s are only an upper limit.
  QTRY_VERIFY_WITH_TIMEOUT(!w->playbackThread.isRunning(), 20000);
  EXPECT_FALSE(w->forwardButton->isChecked());
  QList<int> frames;
  for (const auto& m : moves) frames << m.at(0).toInt();
  QList<int> want;
  // From frame 0 in steps of 8 come 8 to 96, twelve frames. The next would be 104, past the end,
  // so playback shows the last frame, 99, instead.
  for (int k = 8; k <= 96; k += 8) want << k;
  want << 99;
  EXPECT_EQ(frames, want);
  EXPECT_EQ(w->currentFrame, 99);
  EXPECT_TRUE(w->statusLabel->text().contains("Image 100 of 100 (Pos: 99"));

  // Loop at step 1: past the stop comes the start, and back again.
  w->speedIndex = 0;
  w->OnPlaybackLoop();
  EXPECT_TRUE(w->loopButton->isChecked());
  // The recording stands at frame 99, the last one, so one step on wraps to 0 and one step back
  // from there returns to 99.
  w->OnPlaybackNextFrame();
  EXPECT_EQ(w->currentFrame, 0);
  w->OnPlaybackPreviousFrame();
  EXPECT_EQ(w->currentFrame, 99);
  // Forward pressed while playing backward stops.
  w->OnPlaybackRewind();
  EXPECT_TRUE(w->playbackThread.isRunning());
  // Forward does not turn the direction round at once: the first press only stops the thread.
  w->OnPlaybackForward();
  EXPECT_FALSE(w->playbackThread.isRunning());
  EXPECT_FALSE(w->rewindButton->isChecked());
  // Closing brings back the same page.
  QPushLabel* tile = w->fileTiles[0];
  w->GotoLeft();
  EXPECT_EQ(w->openItem, -1);
  // The same pointer shows that the tiles were kept while the recording was open, not built again.
  EXPECT_EQ(w->fileTiles[0], tile);
  EXPECT_TRUE(tile->isVisible());
  EXPECT_TRUE(w->statusLabel->text().isEmpty());
  // The arrow keys do nothing on the file pages.
  QTest::keyClick(w.get(), Qt::Key_Right);
  EXPECT_EQ(w->openItem, -1);
}

TEST(ViewerWindow, PreTriggerFramesShowNegativePositions) {
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "pre", 32, 8, 120, 100));
  auto w = Window(f.q(), 2);
  ASSERT_EQ(w->listedCount, 1);
  w->OpenRawFile(0);
  ASSERT_EQ(w->openItem, 0);
  EXPECT_EQ(w->preTrigger, 100);
  // The rate comes from the recording itself. It must be above zero, as the expected time below
  // divides by it.
  const int rate = w->reader.GetRate();
  ASSERT_GT(rate, 0);
  EXPECT_EQ(w->statusLabel->text(), replay::StatusText(w->openTitle, 0, 120, 100, rate, false, 1));
  // Checks the text independently of StatusText, which the line above uses for its own
  // expectation. At a rate of 500 the time would be -100 / 500 = -0.200 s.
  EXPECT_TRUE(w->statusLabel->text().contains(
      QString("Image 1 of 120 (Pos: -100 Time: %1 s)").arg(QString::number(-100.0 / rate, 'f', 3))));
  w->OnPlaybackLastFrame();
  // The last frame is number 119, counted from zero, so its position is 119 - 100 = 19.
  EXPECT_TRUE(w->statusLabel->text().contains("Image 120 of 120 (Pos: 19 "));
}

TEST(ViewerWindow, InformationOfARecordingAndASequence) {
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "cam", 48, 12, 10, 4));
  auto w = Window(f.q(), 2);
  ASSERT_EQ(w->listedCount, 1);
  QStringList rows;
  // The signal hands over the dialog before its event loop takes hold, so the handler reads the
  // table at once and queues the accept that ends it. The connection stays for both clicks below.
  QObject::connect(w.get(), &replay::MainWindow::infoShown, [&](QDialog* d) {
    auto* t = static_cast<replay::InfoDlg*>(d)->table();
    for (int r = 0; r < t->rowCount(); ++r) rows << t->item(r, 0)->text() + "=" + t->item(r, 1)->text();
    EXPECT_EQ(d->windowTitle(), "Information");
    EXPECT_EQ(t->size(), QSize(344, 244));
    QTimer::singleShot(0, d, &QDialog::accept);
  });
  QTest::mouseClick(w->infoButtons[0], Qt::LeftButton);
  ASSERT_EQ(rows.size(), 8);
  EXPECT_EQ(rows[0], "Name=cam");
  EXPECT_TRUE(rows[1].startsWith("Camera Model="));
  EXPECT_EQ(rows[4], "Resolution=48 x 12");
  EXPECT_EQ(rows[5], "Pixel depth=8 bit");
  // Only the end of the row is compared, because the seconds depend on the driver's rate.
  EXPECT_TRUE(rows[2].endsWith("(10 images)")) << rows[2].toStdString();
  EXPECT_TRUE(rows[3].endsWith("(4 images)")) << rows[3].toStdString();

  // The handler appends, so the old rows must go before the second dialog, or the count of 8 would
  // fail.
  rows.clear();
  // The images lie in a subfolder of the listed folder, which is why the name row gets the prefix
  // day1/.
  ASSERT_TRUE(viewertest::TiffRun(f.q("day1"), "Image", 3));
  w->SelectFilter(3);
  ASSERT_EQ(w->listedCount, 1);
  QTest::mouseClick(w->infoButtons[0], Qt::LeftButton);
  ASSERT_EQ(rows.size(), 8);
  EXPECT_EQ(rows[0], "Name=day1/Image.tif");
  EXPECT_EQ(rows[1], "File Type=TIFF");
  EXPECT_EQ(rows[2], "Time=3 images");
  // This run has no recorded rate, so the row shows the playback rate and the time row just the
  // number of images.
  EXPECT_EQ(rows[6], "Frame Rate=25 fps");
  EXPECT_EQ(rows[7], "Exposure=N/A");
}

TEST(ViewerWindow, DeletingSequencesKeepsTheSideFile) {
  Folder f;
  // Three numbered parts of 3, 3 and 2 pages make one movie, so with the TIFF run the list has two
  // items.
  ASSERT_TRUE(viewertest::PageFile(f.q("m.00.qpw"), 3));
  ASSERT_TRUE(viewertest::PageFile(f.q("m.01.qpw"), 3));
  ASSERT_TRUE(viewertest::PageFile(f.q("m.02.qpw"), 2));
  // Writes the side file, m.xml here, which belongs to the sequence but must survive its deletion.
  QKVNFileSequence::WriteRateAndExposure(f.q(), "m", 500, 10);
  ASSERT_TRUE(viewertest::TiffRun(f.q(), "run", 12));
  QKVNFileSequence::WriteRateAndExposure(f.q(), "run", 500, 10);
  auto w = Window(f.q(), 3);
  ASSERT_EQ(w->listedCount, 2);
  // The deletion below goes by position, so the order of the list is checked first.
  ASSERT_EQ(QString(w->seqItems[0].prefix), "m");
  // Keeps the second tile's address to show later that this very tile moved up into slot 0.
  QPushLabel* second = w->fileTiles[1];
  // DeleteItem returns 1 when the item is gone and 0 when it could not be deleted.
  EXPECT_EQ(w->DeleteItem(0), 1);
  for (const char* n : {"m.00.qpw", "m.01.qpw", "m.02.qpw"}) EXPECT_FALSE(QFile::exists(f.q(n))) << n;
  EXPECT_TRUE(QFile::exists(f.q("m.xml")));
  EXPECT_EQ(w->listedCount, 1);
  EXPECT_EQ(w->pageItemCount, 1);
  EXPECT_EQ(w->fileTiles[0], second);
  EXPECT_EQ(QString(w->seqItems[0].prefix), "run");
  EXPECT_EQ(w->DeleteItem(0), 1);
  // The full listing shows that the twelve TIFF files and three parts went, and that both side
  // files stayed.
  EXPECT_EQ(QDir(f.q()).entryList(QDir::Files), QStringList({"m.xml", "run.xml"}));
}

TEST(ViewerWindow, RawDeletionLeavesLinkedFoldersAlone) {
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "list/a", 16, 8, 2));
  ASSERT_TRUE(viewertest::Raw(f, "list/b", 16, 8, 2));
  QDir().mkpath(f.q("outside"));
  QFile keep(f.q("outside/keep.txt"));
  ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
  keep.write("x");
  keep.close();
  // The link lies inside the recording that is about to be deleted. Following it would empty the
  // folder outside; only the link may go.
  fs::create_directory_symlink(f.root + "/outside", f.root + "/list/a/link");
  auto w = Window(f.q("list"), 2);
  ASSERT_EQ(w->listedCount, 2);
  const int a = SlotOf(*w, "a");
  ASSERT_GE(a, 0);
  zrtest::ClearMessages();
  EXPECT_EQ(w->DeleteItem(a), 1) << MessageTexts().join("|").toStdString();
  EXPECT_FALSE(QDir(f.q("list/a")).exists());
  EXPECT_TRUE(QFile::exists(f.q("outside/keep.txt")));
  EXPECT_TRUE(QDir(f.q("list/b")).exists());
  EXPECT_EQ(w->listedCount, 1);
  // A folder that cannot be deleted keeps its tile and says so.
  ASSERT_EQ(0, chmod((f.root + "/list").c_str(), 0555));
  zrtest::ClearMessages();
  // Root is not bound by the write permission taken away above, so the refusal can be checked only
  // as another user.
  const bool root = geteuid() == 0;
  if (!root) {
    EXPECT_EQ(w->DeleteItem(0), 0);
    EXPECT_TRUE(MessageTexts().value(0).startsWith("Unable to delete the RAW file"));
    EXPECT_EQ(w->listedCount, 1);
  }
  // Gives the folder its write permission back so that the tree can be removed afterwards.
  chmod((f.root + "/list").c_str(), 0755);
}

TEST(ViewerWindow, DamagedRecordingsGiveAMessageAndChangeNothing) {
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "cut", 64, 16, 4));
  ASSERT_TRUE(viewertest::Raw(f, "good", 64, 16, 4));
  // The image file loses its frames.
  const QString image = f.q("cut/Image.raw");
  ASSERT_TRUE(QFile::resize(image, 4096));
  // The size is noted to show that a failed opening does not write to the image file.
  const qint64 size = QFileInfo(image).size();
  auto w = Window(f.q(), 0);
  // The cut recording is still listed; the damage shows in its missing thumbnail and when it is
  // opened.
  ASSERT_EQ(w->listedCount, 2);
  const int cut = SlotOf(*w, "cut"), good = SlotOf(*w, "good");
  EXPECT_EQ(w->thumbLabels[cut], nullptr);   // no first frame: the icon
  EXPECT_NE(w->thumbLabels[good], nullptr);
  zrtest::ClearMessages();
  w->OpenRawFile(cut);
  EXPECT_EQ(w->openItem, -1);
  ASSERT_EQ(zrtest::Messages().size(), 1);
  EXPECT_TRUE(MessageTexts()[0].startsWith("Unable to open RAW file"));
  EXPECT_EQ(QFileInfo(image).size(), size);
  // The viewer stays usable: the good one opens.
  w->OpenRawFile(good);
  EXPECT_EQ(w->openItem, good);
  w->GotoLeft();

  // A sequence whose first file is gone after listing.
  ASSERT_TRUE(viewertest::TiffRun(f.q("seq"), "Image", 3));
  // Filter 1 lists image sequences with thumbnails, so the new run replaces the RAW items.
  w->SelectFilter(1);
  ASSERT_EQ(w->listedCount, 1);
  // The list still holds the run with its first file, so OpenImgFile has to find out for itself
  // that the file is gone.
  ASSERT_TRUE(QFile::remove(f.q("seq/Image000000.tif")));
  zrtest::ClearMessages();
  w->OpenImgFile(0);
  EXPECT_EQ(w->openItem, -1);
  EXPECT_TRUE(MessageTexts().value(0).startsWith("Unable to open Image Sequence"));
  // The remaining images are left alone when the opening fails.
  EXPECT_TRUE(QFile::exists(f.q("seq/Image000001.tif")));
}

TEST(ViewerWindow, DropsOnTheBinAskAndDropsInPlaceOpen) {
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "one", 32, 8, 3));
  ASSERT_TRUE(viewertest::Raw(f, "two", 32, 8, 3));
  auto w = Window(f.q(), 0);
  ASSERT_EQ(w->listedCount, 2);
  QByteArray payload;
  {
    QDataStream out(&payload, QIODevice::WriteOnly);
    // The payload is the slot as a 32-bit number. QDataStream writes the high byte first by
    // default, hence 00000001 for slot 1.
    out << qint32(1);
  }
  EXPECT_EQ(payload, QByteArray::fromHex("00000001"));
  QMimeData mime;
  mime.setData(replay::kDragMime, payload);
  // A drop event carries positions relative to the window, so the bin's corner is converted to the
  // same coordinates. Its zone reaches half a bin width further out, and the drop lands 2 pixels
  // inside that edge.
  const QRect bin(w->recycleBin->mapTo(w.get(), QPoint(0, 0)), w->recycleBin->size());
  // Dropped just outside the bin but inside its doubled zone: a move, answered No.
  QDropEvent nearBin(QPointF(bin.left() - bin.width() / 2 + 2, bin.center().y()), Qt::CopyAction | Qt::MoveAction,
                     &mime, Qt::LeftButton, Qt::NoModifier);
  // The drag's source is the window only while a real drag runs; without it the drop is foreign.
  QCoreApplication::sendEvent(w.get(), &nearBin);
  EXPECT_EQ(w->openItem, -1);
  zrtest::ClearMessages();
  // The answer must be waiting before the drag ends, because the question is asked inside
  // FinishDrag.
  zrtest::QueueAnswer(QMessageBox::No);
  // Called directly with the action a drop on the bin would report, since no real drag runs in the
  // test.
  w->FinishDrag(1, Qt::MoveAction);
  EXPECT_EQ(MessageTexts(), QStringList({"Delete the Raw file and remove it from the list?"}));
  EXPECT_EQ(w->listedCount, 2);
  // After a No the tile must be visible again and the list unchanged.
  EXPECT_TRUE(w->thumbLabels[1]->isVisibleTo(w.get()));
  // The name is copied before the deletion, as slot 1 no longer holds this recording afterwards.
  const QString gone = w->rawItems[1].Name;
  zrtest::QueueAnswer(QMessageBox::Yes);
  w->FinishDrag(1, Qt::MoveAction);
  EXPECT_EQ(w->listedCount, 1);
  EXPECT_FALSE(QDir(f.q(gone.toStdString())).exists());
  // Just one folder may be left: the other recording must not go along with the chosen one.
  EXPECT_EQ(QDir(f.q()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
  // A click on the bin only shows the hint.
  zrtest::ClearMessages();
  QTest::mouseClick(w->recycleBin, Qt::LeftButton);
  EXPECT_EQ(MessageTexts(), QStringList({"To delete a file, drag the icon of the file and drop it to this Recycle Bin"}));
  EXPECT_EQ(w->listedCount, 1);
}

TEST(ViewerWindow, DamagedSideFileAndForeignFilesLeaveTheViewerUsable) {
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "bad", 32, 8, 3));
  ASSERT_TRUE(viewertest::Raw(f, "ok", 32, 8, 3));
  QFile side(f.q("bad/rawfile.xml"));
  ASSERT_TRUE(side.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // The XML breaks off inside a closing tag, and its frame count is not a number.
  side.write("<RawFile><Frames>abc</Fr");
  side.close();
  // A file that is no recording, in the listed folder and in a recording's folder.
  QFile foreign(f.q("notes.raw"));
  ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
  foreign.write("not a recording");
  foreign.close();
  auto w = Window(f.q(), 0);
  ASSERT_GE(w->listedCount, 1);
  // Read after the listing and before the opening, so the comparison at the end covers the opening
  // alone.
  const QByteArray before = [&] {
    QFile in(f.q("bad/rawfile.xml"));
    in.open(QIODevice::ReadOnly);
    return in.readAll();
  }();
  const int bad = SlotOf(*w, "bad");
  // The driver may list the damaged recording or leave it out, and if listed it may open or not.
  // The test accepts each of these and asks only for the right message on a failure.
  if (bad >= 0) {
    zrtest::ClearMessages();
    w->OpenRawFile(bad);
    if (w->openItem == -1) {
      EXPECT_TRUE(MessageTexts().value(0).startsWith("Unable to open RAW file"));
    } else {
      w->GotoLeft();
    }
  }
  QFile again(f.q("bad/rawfile.xml"));
  ASSERT_TRUE(again.open(QIODevice::ReadOnly));
  EXPECT_EQ(again.readAll(), before);
  const int ok = SlotOf(*w, "ok");
  ASSERT_GE(ok, 0);
  w->OpenRawFile(ok);
  // OpenRawFile takes a slot on the page, whereas openItem is the position in the whole list.
  EXPECT_EQ(w->openItem, w->pageFirst + ok);
}

TEST(ViewerWindow, SequencesOpenAndStep) {
  Folder f;
  // Five frames of 32 x 24 at 50 frames a second, so frame 1 is at 1 / 50 = 0.020 s.
  ASSERT_TRUE(viewertest::TiffRun(f.q(), "Image", 5, 32, 24, 50.0f));
  auto w = Window(f.q(), 1);
  ASSERT_EQ(w->listedCount, 1);
  ASSERT_NE(w->thumbLabels[0], nullptr);
  // 32 x 24 is scaled up to 128 wide, and 24 * 128 / 32 = 96.
  EXPECT_EQ(w->thumbLabels[0]->size(), QSize(128, 96));
  EXPECT_EQ(w->fileTiles[0]->text(), "Image.tif\n ");
  QTest::mouseClick(w->thumbLabels[0], Qt::LeftButton);
  ASSERT_EQ(w->openItem, 0);
  EXPECT_EQ(w->openTitle, "Image.tif - 32 x 24  - 8 bit");
  EXPECT_EQ(w->statusLabel->text(), "Image.tif - 32 x 24  - 8 bit - Image 1 of 5 (Pos: 0 Time: 0.000 s)");
  // The image-adjustment button stays hidden for sequences; the transport is shown.
  EXPECT_FALSE(w->imageCfgButton->isVisible());
  EXPECT_TRUE(w->forwardButton->isVisible());
  QTest::keyClick(w.get(), Qt::Key_Right);
  EXPECT_EQ(w->currentFrame, 1);
  EXPECT_EQ(w->statusLabel->text(), "Image.tif - 32 x 24  - 8 bit - Image 2 of 5 (Pos: 1 Time: 0.020 s)");
  // Frame 1's pixels reach the display buffer (sample = 4 x column + 8 x frame).
  EXPECT_EQ(w->sequence.m_pDisplay[4 * 3], uint8_t(4 * 3 + 8));
  w->OnPlaybackLastFrame();
  EXPECT_EQ(w->currentFrame, 4);
  // One press moves the speed from step 1 to step 2, so stepping back from frame 4 lands on 4 - 2
  // = 2.
  w->OnPlaybackSpeed();
  w->OnPlaybackPreviousFrame();
  EXPECT_EQ(w->currentFrame, 2);
  // The wheel zooms only while a recording is open, between 50 and 500.
  const int zoom = w->imageView->m_zoom;
  // An angle of 120 is one notch of a common mouse wheel, and one notch changes the zoom by 1.
  QWheelEvent up(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(w.get(), &up);
  // The starting zoom is not fixed, so a start at the upper limit of 500, where it stays put, is
  // allowed for.
  EXPECT_EQ(w->imageView->m_zoom, zoom < 500 ? zoom + 1 : zoom);
  // Sets a known zoom, so the next notch must give exactly 101.
  w->EditZoom(100);
  QCoreApplication::sendEvent(w.get(), &up);
  EXPECT_EQ(w->imageView->m_zoom, 101);
  w->GotoLeft();
  // The zoom is read again after closing, so the test does not assume that closing keeps it.
  const int pageZoom = w->imageView->m_zoom;
  QCoreApplication::sendEvent(w.get(), &up);
  EXPECT_EQ(w->imageView->m_zoom, pageZoom);
  // A press in the window closes the filter menu.
  w->OnEditFilter();
  EXPECT_TRUE(w->filterMenu->isVisible());
  QTest::mouseClick(w.get(), Qt::LeftButton, Qt::NoModifier, QPoint(500, 20));
  EXPECT_FALSE(w->filterMenu->isVisible());
}

TEST(ViewerWindow, CodecSettingsReachTheImageFileLibrary) {
  _CODEC_INFO avi{}, mov{};
  // The AVI codec in force is read before the window exists. A stored ID of 0 must leave that type
  // as it is, while for MOV the type must come out as 0.
  GetGCompressionCodec(GFT_AVI_CODEC, &avi);
  const uint32_t aviType = avi.codecType;
  {
    // The settings object gets its own block: its destructor writes the values out before the
    // window reads them.
    QSettings s("KVN", "HX");
    s.clear();
    s.setValue("Settings/AVICodecID", 0);
    s.setValue("Settings/AVICodecQuality", 5000);
    s.setValue("Settings/MOVCodecID", 0);
    s.setValue("Settings/JPGCodecQuality", 7000);
  }
  {
    replay::MainWindow w;
    GetGCompressionCodec(GFT_AVI_CODEC, &avi);
    GetGCompressionCodec(GFT_MOV, &mov);
    EXPECT_EQ(avi.codecType, aviType);
    EXPECT_EQ(avi.quality, 5000u);
    EXPECT_EQ(mov.codecType, 0u);
    _CODEC_INFO jpg{};
    GetGCompressionCodec(GFT_JPEG, &jpg);
    EXPECT_EQ(jpg.quality, 7000u);
    // Changed directly in the field; the value must be in the stored settings once the window has
    // been destroyed.
    w.fileFilter = 2;
  }
  QSettings s("KVN", "HX");
  EXPECT_EQ(s.value("Settings/FileFilter").toInt(), 2);
  // The values that were read at the start come back unchanged, so saving does not reset them to
  // defaults.
  EXPECT_EQ(s.value("Settings/AVICodecQuality").toInt(), 5000);
  EXPECT_EQ(s.value("Settings/MOVCodecID").toInt(), 0);
}

TEST(ViewerWindow, DisplayStepsAreNotReentered) {
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "guard", 32, 8, 50));
  auto w = Window(f.q(), 2);
  ASSERT_EQ(w->listedCount, 1);
  w->OpenRawFile(0);
  ASSERT_EQ(w->openItem, 0);
  // The pacing thread runs (one request a second); a second request queued meanwhile is
  // delivered while the first step processes events, and is dropped.
  w->playbackThread.StartThread(true, 1000);
  // A queued call waits in the event queue, so it is already there when the direct call below
  // starts to process events.
  QMetaObject::invokeMethod(w.get(), "DisplayImage", Qt::QueuedConnection, Q_ARG(bool, true));
  w->DisplayImage(true);
  // Two steps would have reached frame 2; staying at 1 shows that the nested request was dropped
  // and not put off.
  EXPECT_EQ(w->currentFrame, 1);
  // A slider move whose events close the recording shows nothing.
  QMetaObject::invokeMethod(w.get(), "GotoLeft", Qt::QueuedConnection);
  // The queued GotoLeft runs while the slider move processes events, so the recording is closed
  // before frame 7 can be shown.
  w->SliderMoving(7);
  EXPECT_EQ(w->openItem, -1);
  // Closing also stops the pacing thread started above, and the frame number keeps its value from
  // the first step.
  EXPECT_FALSE(w->playbackThread.isRunning());
  EXPECT_EQ(w->currentFrame, 1);
}
