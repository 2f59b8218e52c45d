// The viewer's file pages and playback when the operator does things in an unexpected order or
// the disk holds unexpected things: a filter chosen while a page is built, the filter menu left
// open, hidden files in a recording, an unreadable folder, frames that cannot be read, the
// keyboard after the menu, and the depth a title gives.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <unistd.h>

#include "GuiTest.h"
#include "InfoDlg.h"
#include "QButtonMenu.h"
#include "QImageView.h"
#include "QImageWidget.h"
#include "QPlaybackWnd.h"
#include "QPushButtonNF.h"
#include "QPushLabel.h"
#include "SaveToFile.h"
#include "ViewerFixture.h"

namespace fs = std::filesystem;
using viewertest::Folder;
using viewertest::Window;

namespace {

QStringList MessageTexts() {
  QStringList out;
  for (const auto& m : zrtest::Messages()) out << m.request.text;
  return out;
}

// Every tile of the page carries the text of its record in the list of the window's filter.
void ExpectPageMatchesLists(const replay::MainWindow& w) {
  EXPECT_EQ(w.filterMenu->selection(), w.fileFilter);
  EXPECT_EQ(w.pageItemCount, std::min(replay::kPageTiles, w.listedCount - w.pageFirst));
  for (int i = 0; i < w.pageItemCount; ++i) {
    ASSERT_NE(w.fileTiles[i], nullptr) << i;
    const int r = w.pageFirst + i;
    const QString want = w.IsSequenceFilter() ? replay::SequenceTileText(w.seqItems[r])
                                              : replay::RawTileText(w.rawItems[r].Name);
    EXPECT_EQ(w.fileTiles[i]->text(), want) << i;
  }
  for (int i = w.pageItemCount; i < replay::kPageTiles; ++i) EXPECT_EQ(w.fileTiles[i], nullptr) << i;
}

int TileOf(const replay::MainWindow& w, const QString& text) {
  for (int i = 0; i < w.pageItemCount; ++i)
    if (w.fileTiles[i] && w.fileTiles[i]->text().startsWith(text)) return i;
  return -1;
}

// The effective user for a while: root reads every folder, an operator does not.
struct AsUser {
  explicit AsUser(uid_t uid) { ok = seteuid(uid) == 0; }
  ~AsUser() {
    if (ok) (void)seteuid(0);
  }
  bool ok = false;
};

}  // namespace

TEST(ViewerPages, AFilterChosenWhileAPageIsBuiltListsAgain) {
  Folder f;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(viewertest::Raw(f, "r" + std::to_string(i), 32, 8, 2));
  ASSERT_TRUE(viewertest::TiffRun(f.q(), "Seq", 3));
  // The sequences are listed first, then RAW recordings; a click on the sequence filter
  // arrives while the RAW page is being built.
  auto w = Window(f.q(), 1);
  ASSERT_EQ(w->listedCount, 1);
  QMetaObject::invokeMethod(w->filterMenu, "buttonClicked", Qt::QueuedConnection, Q_ARG(int, 1));
  w->SelectFilter(0);
  QTRY_COMPARE(w->fileFilter, 1);
  EXPECT_EQ(w->listedCount, 1);
  ExpectPageMatchesLists(*w);

  // Back to RAW, with the refresh button pressed while its page is built: one RAW page.
  QMetaObject::invokeMethod(w->refreshButton, "click", Qt::QueuedConnection);
  w->SelectFilter(0);
  QTest::qWait(50);
  ASSERT_EQ(w->fileFilter, 0);
  ASSERT_EQ(w->listedCount, 6);
  ExpectPageMatchesLists(*w);
  // The tile r5 deletes r5, and nothing else.
  const int r5 = TileOf(*w, "r5");
  ASSERT_GE(r5, 0);
  zrtest::ClearMessages();
  EXPECT_EQ(w->DeleteItem(r5), 1) << MessageTexts().join("|").toStdString();
  EXPECT_FALSE(QDir(f.q("r5")).exists());
  EXPECT_TRUE(QFile::exists(f.q("Seq000000.tif")));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(QDir(f.q("r" + std::to_string(i))).exists()) << i;
  EXPECT_EQ(w->listedCount, 5);
  EXPECT_EQ(TileOf(*w, "r5"), -1);
  ExpectPageMatchesLists(*w);
}

TEST(ViewerPages, TheFilterMenuClosesWithATileAndStaysOutOfPlayback) {
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "a", 32, 8, 20));
  ASSERT_TRUE(viewertest::Raw(f, "b", 32, 8, 20));
  auto w = Window(f.q(), 2);
  ASSERT_EQ(w->listedCount, 2);
  w->OnEditFilter();
  ASSERT_TRUE(w->filterMenu->isVisible());
  QTest::mousePress(w->fileTiles[0], Qt::LeftButton);
  EXPECT_FALSE(w->filterMenu->isVisible());
  QTest::mouseRelease(w->fileTiles[0], Qt::LeftButton);
  ASSERT_EQ(w->openItem, 0);
  // Opened by code with the menu open: the menu goes as well.
  w->GotoLeft();
  w->OnEditFilter();
  w->OpenRawFile(1);
  ASSERT_EQ(w->openItem, 1);
  EXPECT_FALSE(w->filterMenu->isVisible());
  // A filter chosen while playing (the menu reached some other way) leaves playback alone.
  QPushLabel* tile = w->fileTiles[0];
  w->OnPlaybackForward();
  ASSERT_TRUE(w->playbackThread.isRunning());
  w->SelectFilter(3);
  EXPECT_EQ(w->fileFilter, 2);
  EXPECT_EQ(w->filterMenu->selection(), 2);
  EXPECT_EQ(w->openItem, 1);
  EXPECT_EQ(w->fileTiles[0], tile);
  EXPECT_FALSE(tile->isVisible());
  EXPECT_TRUE(w->playbackBar->isVisible());
  EXPECT_FALSE(w->pageLabel->isVisible());
  w->OnPlaybackStop();
  w->GotoLeft();
  EXPECT_EQ(w->openItem, -1);
  ExpectPageMatchesLists(*w);
}

TEST(ViewerPages, ARecordingWithHiddenEntriesIsDeletedWhole) {
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "list/a", 16, 8, 2));
  ASSERT_TRUE(viewertest::Raw(f, "list/b", 16, 8, 2));
  QDir().mkpath(f.q("outside"));
  for (const char* name : {"list/a/.DS_Store", "outside/keep.txt"}) {
    QFile out(f.q(name));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("x");
  }
  QDir().mkpath(f.q("list/a/.thumbs"));
  QFile hiddenSub(f.q("list/a/.thumbs/.t0"));
  ASSERT_TRUE(hiddenSub.open(QIODevice::WriteOnly));
  hiddenSub.close();
  fs::create_symlink(f.root + "/gone", f.root + "/list/a/.broken");          // a broken link
  fs::create_symlink(f.root + "/outside/keep.txt", f.root + "/list/a/.keep");  // a link out
  auto w = Window(f.q("list"), 2);
  ASSERT_EQ(w->listedCount, 2);
  const int a = TileOf(*w, "a");
  ASSERT_GE(a, 0);
  zrtest::ClearMessages();
  EXPECT_EQ(w->DeleteItem(a), 1) << MessageTexts().join("|").toStdString();
  EXPECT_TRUE(MessageTexts().isEmpty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.root + "/list/a")));
  EXPECT_TRUE(QFile::exists(f.q("outside/keep.txt")));
  EXPECT_TRUE(QDir(f.q("list/b")).exists());
  EXPECT_EQ(w->listedCount, 1);
  EXPECT_EQ(TileOf(*w, "a"), -1);
  ExpectPageMatchesLists(*w);
}

// A hidden entry that cannot be removed keeps the recording's folder, but not the recording:
// the message says so, its tile goes with its record, and a new listing agrees.
TEST(ViewerPages, ADeletionThatKeepsTheFolderSaysSoAndDropsTheTile) {
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "a", 16, 8, 2));
  ASSERT_TRUE(viewertest::Raw(f, "b", 16, 8, 2));
  QDir().mkpath(f.q("a/.thumbs"));
  {
    QFile t(f.q("a/.thumbs/.t0"));
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
  }
  // The operator owns the recordings; the hidden folder is not writable, so its file stays.
  const uid_t op = geteuid() == 0 ? 65534 : geteuid();
  for (const auto& e : fs::recursive_directory_iterator(f.root)) ASSERT_EQ(0, lchown(e.path().c_str(), op, gid_t(-1)));
  ASSERT_EQ(0, chown(f.root.c_str(), op, gid_t(-1)));
  ASSERT_EQ(0, chmod((f.root + "/a/.thumbs").c_str(), 0555));
  auto w = Window(f.q(), 0);
  ASSERT_EQ(w->listedCount, 2);
  const int a = TileOf(*w, "a");
  ASSERT_GE(a, 0);
  ASSERT_NE(w->thumbLabels[a], nullptr);
  zrtest::ClearMessages();
  int deleted = 0;
  {
    AsUser user(op);
    ASSERT_TRUE(user.ok || geteuid() == op);
    deleted = w->DeleteItem(a);
  }
  chmod((f.root + "/a/.thumbs").c_str(), 0755);
  EXPECT_EQ(deleted, 1);
  ASSERT_EQ(MessageTexts().size(), 1);
  EXPECT_TRUE(MessageTexts()[0].startsWith(QString("The RAW file has been deleted, but its folder %1 could not be removed")
                                               .arg(f.q("a"))))
      << MessageTexts()[0].toStdString();
  EXPECT_TRUE(MessageTexts()[0].contains(".t0")) << MessageTexts()[0].toStdString();
  EXPECT_EQ(zrtest::Messages()[0].request.kind, 2);
  EXPECT_FALSE(QFile::exists(f.q("a/rawfile.xml")));
  EXPECT_FALSE(QFile::exists(f.q("a/Image.raw")));
  EXPECT_TRUE(QFile::exists(f.q("a/.thumbs/.t0")));
  EXPECT_EQ(w->listedCount, 1);
  EXPECT_EQ(TileOf(*w, "a"), -1);
  ExpectPageMatchesLists(*w);
  w->OnRefresh();
  EXPECT_EQ(w->listedCount, 1);
  ExpectPageMatchesLists(*w);
  // A folder that the listed folder cannot let go is left whole, with its tile.
  ASSERT_EQ(0, chmod(f.root.c_str(), 0555));
  zrtest::ClearMessages();
  {
    AsUser user(op);
    deleted = w->DeleteItem(0);
  }
  chmod(f.root.c_str(), 0755);
  EXPECT_EQ(deleted, 0);
  ASSERT_EQ(MessageTexts().size(), 1);
  EXPECT_TRUE(MessageTexts()[0].startsWith("Unable to delete the RAW file\n")) << MessageTexts()[0].toStdString();
  EXPECT_EQ(zrtest::Messages()[0].request.kind, 0);
  EXPECT_TRUE(QFile::exists(f.q("b/rawfile.xml")));
  EXPECT_TRUE(QFile::exists(f.q("b/Image.raw")));
  EXPECT_EQ(w->listedCount, 1);
  ExpectPageMatchesLists(*w);
}

// Recordings that cannot be read keep their tiles with the RAW icon, count on the page, and
// say why when they are opened; the recording that can be read is shown as ever.
TEST(ViewerPages, RecordingsThatCannotBeReadAreListedAndSayWhy) {
  Folder f;
  struct Case {
    const char* name;
    std::function<void(const Folder&)> spoil;
    const char* why;
  };
  const Case cases[] = {
      {"folder", [](const Folder& f) { chmod((f.root + "/folder").c_str(), 0700); }, "Its folder cannot be read."},
      {"side", [](const Folder& f) { chmod((f.root + "/side/rawfile.xml").c_str(), 0600); },
       "Its file rawfile.xml cannot be read."},
      {"image", [](const Folder& f) { chmod((f.root + "/image/Image.raw").c_str(), 0600); },
       "Its image file Image.raw cannot be read."},
      {"damaged",
       [](const Folder& f) {
         QFile x(f.q("damaged/rawfile.xml"));
         ASSERT_TRUE(x.open(QIODevice::WriteOnly | QIODevice::Truncate));
         x.write("<?xml version=\"1.0\"?><RawFile><Image");
       },
       "Its file rawfile.xml is damaged."},
      {"empty", [](const Folder& f) { ASSERT_TRUE(QFile::resize(f.q("empty/Image.raw"), 0)); },
       "Its image file Image.raw is empty."},
  };
  ASSERT_TRUE(viewertest::Raw(f, "good", 32, 8, 2));
  for (const Case& c : cases) {
    ASSERT_TRUE(viewertest::Raw(f, c.name, 32, 8, 2));
    c.spoil(f);
  }
  ASSERT_EQ(0, chmod(f.root.c_str(), 0755));
  const uid_t op = geteuid() == 0 ? 65534 : geteuid();
  for (int filter : {0, 2}) {
    SCOPED_TRACE(filter);
    auto w = Window(f.q(), filter);
    zrtest::ClearMessages();
    AsUser user(op);
    w->OnRefresh();
    EXPECT_TRUE(MessageTexts().isEmpty()) << MessageTexts().join("|").toStdString();
    ASSERT_EQ(w->listedCount, 6);
    EXPECT_EQ(w->pageLabel->text(), "Items 1 to 6 of 6");
    ExpectPageMatchesLists(*w);
    const int good = TileOf(*w, "good");
    ASSERT_GE(good, 0);
    EXPECT_EQ(w->thumbLabels[good] != nullptr, filter == 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const int i = TileOf(*w, c.name);
      ASSERT_GE(i, 0);
      EXPECT_EQ(w->thumbLabels[i], nullptr);
      EXPECT_TRUE(w->fileTiles[i]->styleSheet().contains(":/res/raw.png"));
      EXPECT_TRUE(w->fileTiles[i]->isVisible());
      zrtest::ClearMessages();
      QTest::mouseClick(w->fileTiles[i], Qt::LeftButton);
      EXPECT_EQ(w->openItem, -1);
      ASSERT_EQ(MessageTexts().size(), 1);
      EXPECT_EQ(MessageTexts()[0], QString("Unable to open RAW file\n") + c.why);
      EXPECT_EQ(zrtest::Messages()[0].request.kind, 0);
    }
    QTest::mouseClick(w->fileTiles[good], Qt::LeftButton);
    EXPECT_EQ(w->openItem, w->pageFirst + good);
    w->GotoLeft();
  }
  chmod((f.root + "/folder").c_str(), 0755);
}

TEST(ViewerPages, AnUnreadableFolderIsSaidToBeUnreadable) {
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "locked/rec", 16, 8, 2));
  ASSERT_EQ(0, chmod((f.root + "/locked").c_str(), 0300));
  ASSERT_EQ(0, chmod(f.root.c_str(), 0755));
  const QString locked = f.q("locked");
  const QString none = f.q("none");
  for (int filter : {0, 3}) {
    auto w = Window(f.q(), filter);
    const uid_t nobody = 65534;
    for (const QString& folder : {locked, none}) {
      w->downloadFolder = folder;
      QKVNCamera::SetImagesFolder(folder);
      QKVNFileSequence::SetImagesFolder(folder);
      zrtest::ClearMessages();
      {
        AsUser user(geteuid() == 0 ? nobody : geteuid());
        w->OnRefresh();
      }
      EXPECT_EQ(w->listedCount, 0);
      ASSERT_EQ(MessageTexts().size(), 1);
      if (folder == locked)
        EXPECT_EQ(MessageTexts()[0], QString("The folder %1 cannot be read. Click Browse to select a different "
                                             "folder for images").arg(locked));
      else  // a folder that is not there has no files
        EXPECT_EQ(MessageTexts()[0], "No files detected. Click Browse to select a different folder for images");
      EXPECT_EQ(zrtest::Messages()[0].request.kind, 0);
    }
  }
  chmod((f.root + "/locked").c_str(), 0755);
}

TEST(ViewerPages, AFrameThatCannotBeReadIsShownMissing) {
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "cut", 64, 16, 100));
  const QString image = f.q("cut/Image.raw");
  ASSERT_TRUE(QFile::resize(image, QFileInfo(image).size() * 4 / 10));
  auto w = Window(f.q(), 2);
  ASSERT_EQ(w->listedCount, 1);
  w->OpenRawFile(0);
  ASSERT_EQ(w->openItem, 0);
  const QImage first = w->imageView->imageWidget()->grab().toImage();
  EXPECT_FALSE(w->statusLabel->text().contains("cannot be read"));
  // The knob moved to frame 78, past the end of the file, then back to a frame that is there.
  w->SliderMoving(78);
  EXPECT_TRUE(w->statusLabel->text().contains("Image 79 of 100"));
  EXPECT_TRUE(w->statusLabel->text().endsWith(" - this image cannot be read")) << w->statusLabel->text().toStdString();
  const QImage shown = w->imageView->imageWidget()->grab().toImage();
  EXPECT_NE(shown, first);
  // The missing-frame picture: dark grey, crossed out.
  int grey = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) grey += shown.pixelColor(x, y) == QColor(0x30, 0x30, 0x30);
  EXPECT_GT(grey, shown.width() * shown.height() / 3);
  w->SliderMoving(3);
  EXPECT_FALSE(w->statusLabel->text().contains("cannot be read"));
  // Playing into the cut: every step past it says so, and the last frame too.
  w->OnPlaybackLastFrame();
  EXPECT_TRUE(w->statusLabel->text().endsWith(" - this image cannot be read"));
  w->OnPlaybackPreviousFrame();
  EXPECT_TRUE(w->statusLabel->text().endsWith(" - this image cannot be read"));
  EXPECT_TRUE(w->statusLabel->text().contains("Image 99 of 100"));
}

TEST(ViewerPages, ArrowKeysStepFramesAfterTheFilterMenu) {
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "keys", 32, 8, 10));
  auto w = Window(f.q(), 2);
  ASSERT_EQ(w->listedCount, 1);
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  // The menu used once: opened, the current filter chosen (which only closes it).
  QTest::mouseClick(w->filterButton, Qt::LeftButton);
  ASSERT_TRUE(w->filterMenu->isVisible());
  QTest::mouseClick(w->filterMenu->button(2), Qt::LeftButton);
  EXPECT_FALSE(w->filterMenu->isVisible());
  QTest::mouseClick(w->fileTiles[0], Qt::LeftButton);
  ASSERT_EQ(w->openItem, 0);
  // Keys go where the keyboard focus is, as a person's do.
  auto press = [&](Qt::Key k) {
    QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : w.get();
    QTest::keyClick(to, k);
  };
  press(Qt::Key_Right);
  press(Qt::Key_Right);
  EXPECT_EQ(w->currentFrame, 2);
  press(Qt::Key_Left);
  EXPECT_EQ(w->currentFrame, 1);
}

TEST(ViewerPages, TheTitleAndTheInformationGiveTheRecordedDepth) {
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "deep", 64, 16, 4, 0, false, 12));
  ASSERT_TRUE(viewertest::Raw(f, "ten", 64, 16, 4, 0, false, 10));
  auto w = Window(f.q(), 2);
  ASSERT_EQ(w->listedCount, 2);
  QString depthRow;
  QObject::connect(w.get(), &replay::MainWindow::infoShown, [&](QDialog* d) {
    depthRow = static_cast<replay::InfoDlg*>(d)->table()->item(5, 1)->text();
    QTimer::singleShot(0, d, &QDialog::accept);
  });
  for (const auto& [name, bits] : {std::pair{"deep", 12}, std::pair{"ten", 10}}) {
    const int slot = TileOf(*w, name);
    ASSERT_GE(slot, 0);
    QTest::mouseClick(w->infoButtons[slot], Qt::LeftButton);
    EXPECT_EQ(depthRow, QString("%1 bit").arg(bits)) << name;
    w->OpenRawFile(slot);
    ASSERT_NE(w->openItem, -1) << name;
    EXPECT_TRUE(w->openTitle.endsWith(QString("  - %1 bit").arg(bits))) << w->openTitle.toStdString();
    w->GotoLeft();
  }
}

// Typing a file name in the save panel leaves the keyboard with the panel's name field; once
// the panel is closed the arrows step frames again, however the operator goes on.
TEST(ViewerPages, ArrowKeysStepFramesAfterTheNameWasTyped) {
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "one", 32, 8, 10));
  ASSERT_TRUE(viewertest::Raw(f, "two", 32, 8, 10));
  auto w = Window(f.q(), 2);
  ASSERT_EQ(w->listedCount, 2);
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  auto press = [&](Qt::Key k) {
    QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : w.get();
    QTest::keyClick(to, k);
  };
  auto typeName = [&] {
    QTest::mouseClick(w->convertButton, Qt::LeftButton);
    ASSERT_NE(w->savePanel, nullptr);
    ASSERT_TRUE(w->savePanel->isVisible());
    auto* edit = w->savePanel->findChild<QLineEdit*>("NameEdit");
    ASSERT_NE(edit, nullptr);
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClicks(edit, "take");
    // The arrows move the text cursor while the field is there to type in.
    const int before = w->currentFrame;
    press(Qt::Key_Left);
    EXPECT_EQ(w->currentFrame, before);
  };
  // How the panel is left: the button that opened it, a click on the picture, or closing the
  // recording and opening another one.
  const std::vector<std::function<void()>> leave = {
      [&] { QTest::mouseClick(w->convertButton, Qt::LeftButton); },
      [&] { QTest::mouseClick(w->imageView->imageWidget(), Qt::LeftButton); },
      [&] {
        QTest::mouseClick(w->navLeft, Qt::LeftButton);
        ASSERT_EQ(w->openItem, -1);
        QTest::mouseClick(w->fileTiles[1], Qt::LeftButton);
        ASSERT_EQ(w->openItem, 1);
      },
  };
  for (size_t way = 0; way < leave.size(); ++way) {
    SCOPED_TRACE(way);
    if (w->openItem == -1) QTest::mouseClick(w->fileTiles[0], Qt::LeftButton);
    ASSERT_NE(w->openItem, -1);
    typeName();
    leave[way]();
    EXPECT_FALSE(w->savePanel && w->savePanel->isVisible());
    const int from = w->currentFrame;
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    EXPECT_EQ(w->currentFrame, from + 2);
    press(Qt::Key_Left);
    EXPECT_EQ(w->currentFrame, from + 1);
  }
}

// A name wider than its tile is shown from its start, cut at its end with an ellipsis; a
// name that fits is shown as it is.
TEST(ViewerPages, LongNamesAreCutAtTheirEnd) {
  Folder f;
  const std::string longName = "checkerboard_GRAY_U16BE_take_one";
  ASSERT_TRUE(viewertest::Raw(f, "short", 32, 8, 2));
  ASSERT_TRUE(viewertest::Raw(f, "a_folder_with_a_rather_long_name/" + longName, 32, 8, 2));
  ASSERT_TRUE(viewertest::TiffRun(f.q(), QString::fromStdString(longName), 2));
  struct Case {
    int filter;
    const char* tile;         // start of the tile's first line
    QStringList full;         // the lines of the name
  };
  const Case cases[] = {
      {2, "a_folder", {"a_folder_with_a_rather_long_name", QString::fromStdString(longName)}},
      {0, "a_folder", {"a_folder_with_a_rather_long_name", QString::fromStdString(longName)}},
      {3, "checker", {QString::fromStdString(longName) + ".tif", " "}},
      {2, "short", {"short", " "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    SCOPED_TRACE(c.tile);
    auto w = Window(f.q(), c.filter);
    const int i = TileOf(*w, c.tile);
    ASSERT_GE(i, 0);
    QLabel* tile = w->fileTiles[i];
    const QStringList shown = tile->text().split('\n');
    ASSERT_EQ(shown.size(), c.full.size()) << tile->text().toStdString();
    const QFontMetrics fm(tile->font());
    for (int k = 0; k < shown.size(); ++k) {
      EXPECT_LE(fm.horizontalAdvance(shown[k]), tile->contentsRect().width()) << shown[k].toStdString();
      if (fm.horizontalAdvance(c.full[k]) <= tile->contentsRect().width()) {
        EXPECT_EQ(shown[k], c.full[k]);
      } else {
        ASSERT_TRUE(shown[k].endsWith(QChar(0x2026))) << shown[k].toStdString();
        EXPECT_TRUE(c.full[k].startsWith(shown[k].chopped(1))) << shown[k].toStdString();
        EXPECT_GE(shown[k].size(), 8) << shown[k].toStdString();
      }
    }
  }
}
