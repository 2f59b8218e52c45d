// The viewer's screens on a private Xvfb display: a file page with thumbnails of RAW
// recordings, the filter menu, a recording in playback and a frame that cannot be read, the
// information dialog, the batch window and the folder dialogs; every text on them shown whole.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <memory>

#include "GuiTest.h"
#include "InfoDlg.h"
#include "MessageBoxes.h"
#include "QButtonMenu.h"
#include "QPlaybackWnd.h"
#include "QPushButtonNF.h"
#include "QPushLabel.h"
#include "RawBatchWnd.h"
#include "SaveToFile.h"
#include "TextFit.h"
#include "ViewerFixture.h"

using viewertest::CutTexts;
using viewertest::Folder;

namespace {

// Captures the viewer's windows and dialogs as pictures, saves them as screenshots and requires
// the list of cut texts to be empty. Each test fills a Folder with recordings or images, opens a
// main window on it with a chosen filter, and then drives that window's own methods between
// captures. Modal dialogs hold up the call that opens them, so their checks are queued on zero
// timers beforehand, run inside the dialog's event loop and must end by closing the dialog. Joined
// makes one string of the cut texts, so a failed comparison prints them.
std::string Joined(const QStringList& l) { return l.join("\n").toStdString(); }

// The folder dialog that is up: captured as a screenshot, the folder names it shows checked
// for light pixels (text that can be read on the dark background), then cancelled.
void CheckFolderDialog(const QString& shot, bool* seen) {
  QFileDialog* dlg = nullptr;
  // Polls for up to 100 * 50 ms = 5 s, because the timer that calls this can fire before the
  // dialog is up. qWait keeps events running so that it can appear.
  for (int i = 0; i < 100 && !dlg; ++i) {
    dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dlg) QTest::qWait(50);
  }
  // An ASSERT returns from this helper alone, not from the test. The flag set next tells the
  // caller that the dialog was reached.
  ASSERT_NE(dlg, nullptr);
  *seen = true;
  QAbstractItemView* view = nullptr;
  // Header views are item views as well and have to be skipped. A valid root index marks a view
  // that is set to a folder.
  for (auto* v : dlg->findChildren<QAbstractItemView*>())
    if (v->isVisible() && v->model() && v->rootIndex().isValid() && !qobject_cast<QHeaderView*>(v)) view = v;
  ASSERT_NE(view, nullptr);
  // The file dialog's model reads the folder in the background, so the rows arrive late. Two are
  // needed for the count checked further down.
  QTRY_VERIFY_WITH_TIMEOUT(view->model()->rowCount(view->rootIndex()) >= 2, 5000);
  const QImage img = zrtest::CaptureWindow(dlg);
  ASSERT_FALSE(img.isNull());
  EXPECT_TRUE(zrtest::SaveScreenshot(shot, img));
  int checked = 0;
  for (int r = 0; r < view->model()->rowCount(view->rootIndex()) && checked < 4; ++r) {
    const QModelIndex at = view->model()->index(r, 0, view->rootIndex());
    // A selected row is drawn in highlight colours, which say nothing about how ordinary names
    // look.
    if (view->selectionModel()->isSelected(at)) continue;
    // The name's cell without its icon (the first 24 pixels).
    QRect cell = view->visualRect(at).adjusted(24, 0, 0, 0);
    // A cell that is partly scrolled out is skipped, since its missing pixels would count as
    // unreadable text.
    if (!view->viewport()->rect().contains(cell)) continue;
    // visualRect is relative to the viewport while the picture covers the whole dialog, so the
    // cell is moved over. The intersection keeps pixelColor within the image.
    cell = QRect(view->viewport()->mapTo(dlg, cell.topLeft()), cell.size()).intersected(img.rect());
    int light = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = cell.left(); x <= cell.right(); ++x) {
        const QColor c = img.pixelColor(x, y);
        light += c.lightness() > 140 && c.hslSaturation() < 40;  // grey text, not a coloured icon
      }
    EXPECT_GE(light, 10) << shot.toStdString() << " " << at.data().toString().toStdString();
    ++checked;
  }
  // Without this the loop could pass by skipping every row.
  EXPECT_GE(checked, 2);
  EXPECT_EQ(Joined(CutTexts(dlg)), "");
  // Every column of the detail view shows its texts whole (the date with its time).
  int dates = 0;
  for (auto* tree : dlg->findChildren<QTreeView*>()) {
    if (!tree->isVisible() || !tree->model()) continue;
    const QModelIndex root = tree->rootIndex();
    for (int r = 0; r < tree->model()->rowCount(root); ++r)
      for (int c = 1; c < tree->model()->columnCount(root); ++c) {
        if (tree->isColumnHidden(c)) continue;
        const QModelIndex at = tree->model()->index(r, c, root);
        const QString text = at.data().toString();
        if (text.isEmpty()) continue;
        const QFontMetrics fm(tree->font());
        // The item text loses the focus margin plus one pixel on both sides. With a margin of 2, a
        // column of 100 pixels leaves 100 - 2 * 3 = 94 for the text.
        const int room = tree->columnWidth(c) - 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
        EXPECT_LE(fm.horizontalAdvance(text), room) << shot.toStdString() << " column " << c << ": " << text.toStdString();
        // Column 3 of Qt's file system model is the modification date. Counting it proves that the
        // date column was shown and filled, not merely skipped as hidden or empty.
        dates += c == 3;
      }
  }
  EXPECT_GE(dates, 2) << shot.toStdString();
  // Cancelling ends the dialog's event loop, which lets the click that opened it return.
  dlg->reject();
}

// Gives the slot on the current page, not the index into rawItems, which is pageFirst plus the
// slot. A recording on another page gives -1. The QString makes the comparison one of texts, not
// of pointers.
int TileIndex(const replay::MainWindow& w, const char* name) {
  for (int i = 0; i < w.pageItemCount; ++i)
    if (QString(w.rawItems[w.pageFirst + i].Name) == name) return i;
  return -1;
}

}  // namespace

TEST(ViewerScreens, FilePageAndPlayback) {
  // Under another platform plug-in, such as offscreen, the pictures would not come from an X
  // display, so the test stops here.
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  Folder f;
  // Widths run from 160 to 160 + 16 * 7 = 272 at a fixed height, so the thumbnails differ in
  // shape.
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(viewertest::Raw(f, QString("take%1").arg(i + 1).toStdString(), 160 + 16 * i, 120, 40, 10, i % 2 == 1));
  auto w = viewertest::Window(f.q(), 0);
  ASSERT_EQ(w->listedCount, 8);
  const QImage page = zrtest::CaptureWindow(w.get());
  ASSERT_FALSE(page.isNull());
  EXPECT_EQ(page.size(), w->size());
  // A blank or unpainted window would have just a few colours; the page must have at least 16.
  EXPECT_GE(zrtest::ColourCount(page), 16);
  EXPECT_TRUE(zrtest::SaveScreenshot("file_page", page));
  EXPECT_EQ(Joined(CutTexts(w.get())), "");
  // The first thumbnail is drawn where its label lies.
  const QRect t(w->thumbLabels[0]->mapTo(w.get(), QPoint(0, 0)), w->thumbLabels[0]->size());
  // Four pixels are trimmed on each side so that a border cannot supply the colours.
  EXPECT_GE(zrtest::ColourCount(page.copy(t.adjusted(4, 4, -4, -4))), 8);

  w->OnEditFilter();
  ASSERT_TRUE(w->filterMenu->isVisible());
  const QImage menu = zrtest::CaptureWindow(w.get());
  EXPECT_TRUE(zrtest::SaveScreenshot("filter_menu", menu));
  EXPECT_EQ(Joined(CutTexts(w.get())), "");
  w->filterMenu->hide();

  w->OpenRawFile(1);
  ASSERT_EQ(w->openItem, 1);
  w->speedIndex = 1;
  w->OnPlaybackForward();
  // qWait runs the event loop, which playback needs to show its frames; a plain sleep would block
  // it. How far it gets depends on the machine, so the test asks only for a frame above 0.
  QTest::qWait(300);
  w->OnPlaybackStop();
  EXPECT_GT(w->currentFrame, 0);
  const QImage play = zrtest::CaptureWindow(w.get());
  ASSERT_FALSE(play.isNull());
  EXPECT_GE(zrtest::ColourCount(play), 16);
  EXPECT_TRUE(zrtest::SaveScreenshot("playback", play));
  EXPECT_EQ(Joined(CutTexts(w.get())), "");
}

TEST(ViewerScreens, AFrameThatCannotBeRead) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "cut", 320, 240, 50));
  const QString image = f.q("cut/Image.raw");
  // 40 percent of the file leaves room for about 20 of the 50 frames, so the recording still opens
  // on its first frame while frame 40 is gone.
  ASSERT_TRUE(QFile::resize(image, QFileInfo(image).size() * 4 / 10));
  auto w = viewertest::Window(f.q(), 2);
  ASSERT_EQ(w->listedCount, 1);
  w->OpenRawFile(0);
  ASSERT_EQ(w->openItem, 0);
  w->SliderMoving(40);
  const QImage img = zrtest::CaptureWindow(w.get());
  ASSERT_FALSE(img.isNull());
  EXPECT_TRUE(zrtest::SaveScreenshot("missing_frame", img));
  EXPECT_TRUE(w->statusLabel->text().endsWith("this image cannot be read"));
  EXPECT_EQ(Joined(CutTexts(w.get())), "");
}

TEST(ViewerScreens, InformationAndBatchWindow) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "a_recording_with_a_long_name", 160, 120, 1000, 100));
  ASSERT_TRUE(viewertest::Raw(f, "short", 160, 120, 10));
  auto w = viewertest::Window(f.q(), 0);
  ASSERT_EQ(w->listedCount, 2);
  bool infoSeen = false;
  QObject::connect(w.get(), &replay::MainWindow::infoShown, [&](QDialog* d) {
    // The timer delays the capture until the dialog's event loop runs. Passing d as context drops
    // the call if the dialog is gone by then.
    QTimer::singleShot(0, d, [&, d] {
      const QImage img = zrtest::CaptureWindow(d);
      EXPECT_TRUE(zrtest::SaveScreenshot("information", img));
      EXPECT_EQ(Joined(CutTexts(d)), "");
      infoSeen = true;
      d->accept();
    });
  });
  // The click returns only after the dialog is accepted, so the flag can be read right away.
  w->infoButtons[0]->click();
  EXPECT_TRUE(infoSeen);

  // The batch window with its caption, then its folder dialog.
  bool batchSeen = false, folderSeen = false;
  QObject::connect(w.get(), &replay::MainWindow::batchShown, [&](QDialog* d) {
    QTimer::singleShot(0, d, [&, d] {
      const QImage img = zrtest::CaptureWindow(d);
      EXPECT_TRUE(zrtest::SaveScreenshot("batch_window_texts", img));
      EXPECT_EQ(Joined(CutTexts(d)), "");
      batchSeen = true;
      // This must be queued before the click below, which does not return until the folder dialog
      // closes.
      QTimer::singleShot(0, [&] { CheckFolderDialog("folder_dialog_batch", &folderSeen); });
      d->findChild<QPushButton*>("DstBrowse")->click();
      // Closes the batch window once its folder dialog is done, so that OnBatchConversion can
      // return.
      d->reject();
    });
  });
  w->OnBatchConversion();
  EXPECT_TRUE(batchSeen);
  EXPECT_TRUE(folderSeen);
}

TEST(ViewerScreens, TheFolderDialogOfTheMainWindow) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  Folder f;
  // The two subfolders supply the rows that CheckFolderDialog insists on.
  QDir().mkpath(f.q("day1"));
  QDir().mkpath(f.q("day2_morning"));
  ASSERT_TRUE(viewertest::TiffRun(f.q(), "Image", 2));
  auto w = viewertest::Window(f.q(), 3);
  ASSERT_EQ(w->listedCount, 1);
  bool seen = false;
  QTimer::singleShot(0, [&] { CheckFolderDialog("folder_dialog_main", &seen); });
  w->browseButton->click();
  EXPECT_TRUE(seen);
  // The folder dialog was cancelled, so the listed folder must stay as it was.
  EXPECT_EQ(w->downloadFolder, f.q());
}

// Names wider than a tile are shown from their start, the rest of the tile's texts whole.
TEST(ViewerScreens, LongNamesOnTheFilePage) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "a_folder_with_a_rather_long_name/checkerboard_GRAY_U16BE_take_one", 64, 48, 2));
  ASSERT_TRUE(viewertest::Raw(f, "checkerboard_GRAY_U16BE_take_two", 64, 48, 2));
  ASSERT_TRUE(viewertest::Raw(f, "short", 64, 48, 2));
  // The same names are checked twice: filter 0 draws thumbnails, filter 2 the icons.
  for (int filter : {0, 2}) {
    auto w = viewertest::Window(f.q(), filter);
    ASSERT_EQ(w->listedCount, 3);
    const QImage img = zrtest::CaptureWindow(w.get());
    ASSERT_FALSE(img.isNull());
    EXPECT_TRUE(zrtest::SaveScreenshot(filter == 0 ? "long_names" : "long_names_icons", img));
    EXPECT_EQ(Joined(CutTexts(w.get())), "");
  }
}

// A recording that cannot be read keeps its tile with the RAW icon beside one with a
// thumbnail; the messages of its opening and of a deletion that keeps a folder are whole.
TEST(ViewerScreens, RecordingsThatCannotBeRead) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "good", 64, 48, 2));
  ASSERT_TRUE(viewertest::Raw(f, "empty", 64, 48, 2));
  // An image file of zero bytes keeps its recording in the list, which is why two items are
  // expected below.
  ASSERT_TRUE(QFile::resize(f.q("empty/Image.raw"), 0));
  auto w = viewertest::Window(f.q(), 0);
  ASSERT_EQ(w->listedCount, 2);
  EXPECT_EQ(w->pageLabel->text(), "Items 1 to 2 of 2");
  const QImage page = zrtest::CaptureWindow(w.get());
  ASSERT_FALSE(page.isNull());
  EXPECT_TRUE(zrtest::SaveScreenshot("unreadable_recording", page));
  EXPECT_EQ(Joined(CutTexts(w.get())), "");
  // Clears earlier messages so that the count of one belongs to the opening alone.
  zrtest::ClearMessages();
  w->OpenRawFile(TileIndex(*w, "empty"));
  ASSERT_EQ(zrtest::Messages().size(), 1);
  // No deletion runs here. The text is put together by hand with a real path, so the box has to
  // cope with a realistic length.
  const QString kept = QString("The RAW file has been deleted, but its folder %1 could not be removed\n"
                               "(the file .t0 could not be removed)").arg(f.q("good"));
  const std::pair<zrui::MessageRequest, const char*> boxes[] = {
      {zrtest::Messages()[0].request, "unreadable_recording_message"},
      {{"Stroval Replay", kept, zrui::kMessageWarning, QMessageBox::Ok, QMessageBox::Ok}, "folder_kept_message"},
  };
  for (const auto& [req, shot] : boxes) {
    std::unique_ptr<QMessageBox> box(zrui::BuildMessageBox(w.get(), req, zrui::kReplayMessageStyle));
    // Shown without a modal loop, the box lets the test go on and capture it.
    box->setModal(false);
    box->show();
    QTest::qWait(10);
    const QImage img = zrtest::CaptureWindow(box.get());
    ASSERT_FALSE(img.isNull());
    EXPECT_TRUE(zrtest::SaveScreenshot(shot, img));
    EXPECT_EQ(Joined(CutTexts(box.get())), "") << shot;
  }
}

// The texts are whole in the other font of the system as well (the program sets no font of
// its own, so it shows the system's sans font).
TEST(ViewerScreens, TextsAreWholeInTheSystemFont) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  // The font belongs to the whole application, so the old one is kept and put back at the end;
  // later tests would otherwise be laid out in this one.
  const QFont before = QApplication::font();
  QApplication::setFont(QFont("DejaVu Sans"));
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "one_recording", 160, 120, 20, 5, true, 10));
  ASSERT_TRUE(viewertest::Raw(f, "two", 160, 120, 20));
  auto w = viewertest::Window(f.q(), 0);
  ASSERT_EQ(w->listedCount, 2);
  const QImage page = zrtest::CaptureWindow(w.get());
  EXPECT_TRUE(zrtest::SaveScreenshot("system_font_file_page", page));
  EXPECT_EQ(Joined(CutTexts(w.get())), "");
  w->OnEditFilter();
  EXPECT_EQ(Joined(CutTexts(w.get())), "");
  EXPECT_TRUE(zrtest::SaveScreenshot("system_font_filter_menu", zrtest::CaptureWindow(w.get())));
  w->filterMenu->hide();

  SAVE_CFG cfg{};
  cfg.rawSource = 1;
  cfg.fileType = 1;
  cfg.fps = 24;
  cfg.resetIndexes = 1;
  {
    // The inner block destroys the dialog before its parent window goes on to open a recording.
    RawBatchWnd dlg(f.q(), &cfg, w->rawItems, w->listedCount, w.get());
    const QImage img = zrtest::CaptureWindow(&dlg);
    EXPECT_TRUE(zrtest::SaveScreenshot("system_font_batch_window", img));
    EXPECT_EQ(Joined(CutTexts(&dlg)), "");
  }

  w->OpenRawFile(TileIndex(*w, "one_recording"));
  ASSERT_NE(w->openItem, -1);
  w->imageCfgButton->click();
  const QImage play = zrtest::CaptureWindow(w.get());
  EXPECT_TRUE(zrtest::SaveScreenshot("system_font_panels", play));
  EXPECT_EQ(Joined(CutTexts(w.get())), "");
  // Closes the recording before the font changes back.
  w->GotoLeft();
  QApplication::setFont(before);
}
