// The window's file pages: listing, paging, thumbnails, opening and closing a recording,
// file information, deletion and the drag to the recycle bin.
#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFile>
#include <QGridLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "InfoDlg.h"
#include "MessageBoxes.h"
#include "MainWindow.h"
#include "QButtonMenu.h"
#include "QImageView.h"
#include "QPlaybackWnd.h"
#include "QPushButtonNF.h"
#include "QPushLabel.h"
#include "QZoomControl.h"
#include "Utils.h"

namespace replay {

namespace {

// The info button is drawn from a resource image alone, so hover and press show only through the
// background colour behind it.
const char* const kInfoButtonStyle =
    "QPushButton { border: none; background: transparent; border-image: url(:/res/info.png); }"
    "QPushButton:hover { background-color: #777; }"
    "QPushButton:pressed { background-color: #666; }";

// Style of a tile that got no thumbnail: the icon is its centred background, and the tile's text
// is still drawn over it.
QString IconTileStyle(bool raw) {
  return QString("background: transparent; background-image: url(%1); background-position: center center;"
                 " background-repeat:no-repeat; color: #aaa; border: none;")
      .arg(raw ? ":/res/raw.png" : ":/res/image.png");
}

// Sets the wait cursor for the life of the object.
struct WaitCursor {
  // Qt keeps override cursors on a stack, so each set needs exactly one restore; tying the pair to
  // a scope keeps them matched on early exits too.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// Lists the folder anew and shows its first page. A request that comes at a bad moment is only
// noted in refreshPending; AddFilesButtons, StartDragRawFile and CloseOpenItem look at
// ListingPending() when they finish and call back here.
void MainWindow::OnRefresh() {
  // A page being built (or a drag running) keeps its lists; the listing follows once it is done.
  if (pageBusy) {
    refreshPending = true;
    return;
  }
  // The pages are listed only with no recording open: a refresh closes it first, and closing
  // lists again.
  if (openItem != -1) {
    // The flag is set before closing because CloseOpenItem ends by calling this method again when
    // a listing is pending. By then openItem is -1, so the second call goes on to the listing and
    // does not recurse further.
    refreshPending = true;
    CloseOpenItem();
    return;
  }
  // Cleared before the page is built: AddFilesButtons processes events, and a request arriving
  // there must show up as a new one.
  refreshPending = false;
  // The waiting filter is applied only here, after any open recording was closed under the old
  // one, and before IsSequenceFilter() chooses which list to fill.
  if (pendingFilter != -1) {
    fileFilter = pendingFilter;
    pendingFilter = -1;
  }
  // The tiles go before the lists are overwritten, since a tile finds its record only by its
  // position.
  RemoveFilesButtons();
  int count = 0;
  {
    WaitCursor wait;
    if (IsSequenceFilter()) {
      count = QKVNFileSequence::Enumerate(seqItems, kMaxItems);
    } else {
      uint32_t n = kMaxItems;
      // A failed enumeration counts as zero recordings and not as an end: the search for
      // unreadable recordings below still runs and can fill the list.
      if (CZrCamera::Enumerate(rawItems, &n, 0x10000) != ZR_ERROR_NONE) n = 0;
      count = int(std::min<uint32_t>(n, kMaxItems));
      // The reasons run parallel to rawItems by index. Those of the previous listing must go, or a
      // readable recording at the same index would be refused.
      for (QString& why : rawUnreadable) why.clear();
      // Recordings the driver passes over keep a tile, so that the operator learns why they
      // cannot be read.
      QStringList names;
      // The names already listed, with forward slashes, tell the search below which recordings to
      // pass over. strnlen bounds the read for a name that fills its array without a terminator.
      for (int i = 0; i < count; ++i)
        names << QString::fromLocal8Bit(rawItems[i].Name, int(strnlen(rawItems[i].Name, sizeof rawItems[i].Name)))
                     .replace('\\', '/');
      // The last argument is the room left in rawItems, so that the added entries fit behind the
      // enumerated ones.
      for (const UnreadableRecording& u : UnreadableRecordings(downloadFolder, names, kMaxItems - count)) {
        std::memset(&rawItems[count], 0, sizeof rawItems[count]);
        // qstrncpy cuts a name that is too long and still terminates it.
        qstrncpy(rawItems[count].Name, QFile::encodeName(u.name).constData(), sizeof rawItems[count].Name);
        rawItems[count].LinkType = ZR_LINK_RAW;  // never a camera on a network
        rawUnreadable[count] = u.why;
        ++count;
      }
    }
    listedCount = count;
    openItem = -1;
  }
  if (count == 0) {
    pageLabel->clear();
    ShowArrows();
    if (FolderIsUnreadable(downloadFolder))
      ShowMessageBox(tr("The folder %1 cannot be read. Click Browse to select a different folder for images")
                         .arg(downloadFolder),
                     0);
    else
      ShowMessageBox(tr("No files detected. Click Browse to select a different folder for images"), 0);
    return;
  }
  AddFilesButtons(0);
}

// Takes a new folder for both kinds of files. It may run with a recording open, because OnRefresh
// closes that first; a cancelled dialog returns an empty path and changes nothing.
void MainWindow::OnBrowse() {
  if (pageBusy) return;
  QString path = zrui::ChooseFolder(this, tr("Open Images Folder"), downloadFolder);
  if (path.isEmpty()) return;
  path = QDir::cleanPath(path);
  // A chosen folder that itself holds *.raw files is taken as a single recording, so its parent is
  // listed instead. "/data/run1" has its last slash at 5 and gives "/data"; "/run1" has it at 0
  // and gives "/", where left(0) would give an empty path.
  if (!IsSequenceFilter() && Ut_FolderContainsFile(path, "*.raw")) {
    const int cut = path.lastIndexOf('/');
    path = cut > 0 ? path.left(cut) : QString("/");
  }
  downloadFolder = path;
  folderLabel->setText(path);
  // Both sources get the folder whatever the filter is, so that a later filter change lists the
  // same place.
  QKVNCamera::SetImagesFolder(path);
  QKVNFileSequence::SetImagesFolder(path);
  OnRefresh();
}

void MainWindow::OnEditFilter() {
  if (filterMenu->isVisible()) {
    filterMenu->hide();
    return;
  }
  HideWidgets(0);
  // Both positions are mapped to window coordinates, as the button and its panel may be nested.
  // The menu opens upwards, with its lower edge on the top of the toolbar panel.
  const QPoint panelTop = toolbarPanel->mapTo(this, QPoint(0, 0));
  const QPoint buttonLeft = filterButton->mapTo(this, QPoint(0, 0));
  filterMenu->setSelection(fileFilter);
  filterMenu->move(buttonLeft.x(), panelTop.y() - filterMenu->height());
  filterMenu->show();
  filterMenu->raise();
}

// Takes a filter from 0 to 3 and ignores other values. The choice is refused, postponed or applied
// at once, depending on what the window is doing.
void MainWindow::SelectFilter(int filter) {
  filterMenu->hide();
  if (filter < 0 || filter > 3) return;
  // The filter belongs to the file pages: while a recording is open (or being opened) it stays.
  if (openItem != -1) {
    // CloseOpenItem picks the source to close by the current filter, so a change now would close
    // the wrong one. The menu mark goes back to the filter in force.
    pendingFilter = -1;
    filterMenu->setSelection(fileFilter);
    return;
  }
  filterMenu->setSelection(filter);
  // While a page is built the lists stay those of its listing: the filter takes effect with
  // the listing that follows the page.
  if (pageBusy) {
    // Choosing the current filter again withdraws a waiting choice: with filter 0 in force,
    // picking 2 and then 0 before the page notices leaves pendingFilter at -1.
    pendingFilter = filter == fileFilter ? -1 : filter;
    return;
  }
  if (filter == fileFilter) return;
  fileFilter = filter;
  OnRefresh();
}

// True while the shown page is due to be replaced. Opening and dragging are refused then, since
// the tiles belong to a listing about to go.
bool MainWindow::ListingPending() const { return refreshPending || pendingFilter != -1; }

// Buttons and thumbnails are children of their tile, so they are deleted before it; the other way
// round the tile would delete them and leave these pointers dangling. Deleting the grid does not
// delete the widgets in it. Empty slots are null, which delete accepts.
void MainWindow::RemoveFilesButtons() {
  delete pageGrid;
  pageGrid = nullptr;
  for (int i = 0; i < kPageTiles; ++i) {
    delete infoButtons[i];
    delete thumbLabels[i];
    delete fileTiles[i];
    infoButtons[i] = nullptr;
    thumbLabels[i] = nullptr;
    fileTiles[i] = nullptr;
  }
  pageItemCount = 0;
}

// Puts a scaled picture of the frame on a tile and hands the label back through thumb. With no
// buffer or an empty size thumb stays untouched, which the caller reads as "show the icon".
void MainWindow::PlaceThumbnail(QPushLabel* tile, QPushLabel** thumb, uint8_t* argb, int width, int height) {
  const QSize fit = FitInto(width, height, 128);
  if (fit.isEmpty() || !argb) return;
  // QImage wraps the caller's buffer without copying it, at 4 bytes a pixel, so the source must
  // stay open until the pixmap has been made.
  const QImage frame(argb, width, height, width * 4, QImage::Format_ARGB32);
  auto* t = new QPushLabel(tile);
  t->setStyleSheet("background: transparent; border: 3px solid #eee;");
  // Centres the picture in the upper 132 by 132 pixels of the 132 by 160 tile, leaving the bottom
  // for the text. A fit of 128 by 96 lands at (2, 18).
  t->setGeometry((132 - fit.width()) / 2, (132 - fit.height()) / 2, fit.width(), fit.height());
  t->setPixmap(QPixmap::fromImage(frame.scaled(fit, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
  t->setScaledContents(true);
  // The thumbnail covers part of its tile and so needs its own signals. Only a thumbnail starts a
  // drag; pressing the bare tile merely hides the open widgets.
  connect(t, &QPushLabel::clicked, this, &MainWindow::OnOpenFile);
  connect(t, &QPushLabel::pressed, this, &MainWindow::StartDragRawFile);
  *thumb = t;
}

// Borrows the same reader that serves an open recording, so it may run only while none is open,
// and it closes the reader on every path that tried to open it.
void MainWindow::OpenRawThumbnail(int record, QPushLabel* tile, QPushLabel** thumb) {
  if (!rawUnreadable[record].isEmpty()) return;
  if (reader.Open(&rawItems[record]) != ZR_ERROR_NONE) {
    reader.Close();
    return;
  }
  int w = 0, h = 0, depth = 0;
  if (reader.ReadCameraSettings() == ZR_ERROR_NONE) {
    reader.SetParameter(ZR_PARAM_CI_MODE, 0);
    reader.Configure();
    reader.GetImageInfo(&w, &h, &depth);
    const int gain = int(reader.GetParam(ZR_PARAM_PIX_GAIN));
    if (depth != 8 && depth != 24 && gain > 0) reader.SetExtPixDepth(gain);
    // A frame that cannot be read leaves the tile with its icon.
    if (reader.ReadMemory(0, 0) == ZR_ERROR_NONE) {
      reader.RefreshQImageBuffer();
      // The size and depth are asked again after the output depth was set and the frame read, so
      // that they describe the buffer handed over next.
      reader.GetImageInfo(&w, &h, &depth);
      PlaceThumbnail(tile, thumb, reader.DisplayBuffer(), w, h);
    }
  }
  reader.Close();
}

// Like the RAW variant, but with the shared sequence object. A sequence that did not open needs no
// Close; one that opened is closed even when its first frame fails.
void MainWindow::OpenSeqThumbnail(int record, QPushLabel* tile, QPushLabel** thumb) {
  if (sequence.Open(&seqItems[record]) != 0) return;
  if (sequence.ReadFrame(0) == 0) {
    sequence.RefreshQImageBuffer();
    int w = 0, h = 0, depth = 0;
    sequence.GetImageInfo(&w, &h, &depth);
    PlaceThumbnail(tile, thumb, sequence.m_pDisplay, w, h);
  }
  sequence.Close();
}

// Builds the page that starts at record first; a start outside the list falls back to 0. The loop
// processes events between tiles, so pageBusy keeps other handlers from changing the lists or
// tiles underneath it. The caller must have removed the old tiles, because the slots are simply
// overwritten.
void MainWindow::AddFilesButtons(int first) {
  if (first < 0 || first >= listedCount) first = 0;
  pageBusy = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  pageGrid = new QGridLayout(imageView);
  pageGrid->setContentsMargins(4, 4, 4, 4);
  pageItemCount = std::min(kPageTiles, listedCount - first);
  pageFirst = first;
  pageLabel->setText(PageText(first, pageItemCount, listedCount));
  const bool raw = !IsSequenceFilter();
  // Filters 0 and 1 show thumbnails, which means opening each file; 2 and 3 show icons only and
  // open none.
  const bool thumbs = fileFilter == 0 || fileFilter == 1;
  for (int i = 0; i < pageItemCount; ++i) {
    const int r = first + i;
    auto* tile = new QPushLabel(this);
    tile->setFixedSize(132, 160);
    tile->setContentsMargins(0, 0, 0, 0);
    tile->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    tile->setText(raw ? RawTileText(rawItems[r].Name) : SequenceTileText(seqItems[r]));
    connect(tile, &QPushLabel::clicked, this, &MainWindow::OnOpenFile);
    connect(tile, &QPushLabel::pressed, this, [this] { HideWidgets(0); });
    fileTiles[i] = tile;
    QPushLabel* thumb = nullptr;
    if (thumbs) {
      if (raw)
        OpenRawThumbnail(r, tile, &thumb);
      else
        OpenSeqThumbnail(r, tile, &thumb);
    }
    // A null entry marks an icon tile; StartDragRawFile refuses to drag such a tile.
    thumbLabels[i] = thumb;
    tile->setStyleSheet(thumb ? QString("background: transparent; color: #aaa; border: none;") : IconTileStyle(raw));
    // A name wider than the tile keeps its start; the label alone would cut a centred line at
    // both ends.
    tile->ensurePolished();
    // Measured only after the style sheet is set and polished, since that can change the font and
    // the contents rectangle.
    tile->setText(ElideTileText(tile->text(), tile->fontMetrics(), tile->contentsRect().width()));
    auto* info = new QPushButton(tile);
    info->setFixedSize(18, 18);
    info->setStyleSheet(kInfoButtonStyle);
    info->setFocusPolicy(Qt::NoFocus);
    // The button sits 4 pixels inside the thumbnail's corner, so a thumbnail at (2, 18) puts it at
    // (6, 22). Being created after the thumbnail, it lies above it.
    info->move(thumb ? thumb->pos() + QPoint(4, 4) : QPoint(28, 36));
    connect(info, &QPushButton::clicked, this, &MainWindow::OnFileInfo);
    infoButtons[i] = info;
    // Six tiles a row: tile 7 goes to row 1, column 1. Adding a tile also makes it a child of the
    // image view.
    pageGrid->addWidget(tile, i / 6, i % 6);
    tile->show();
    // Lets the tile appear at once and the operator's clicks come through while slow files are
    // still being read.
    QApplication::processEvents();
    // A new listing was asked for: this page is replaced, so it is not finished.
    if (ListingPending()) {
      // The count shrinks to the tiles really built, so that loops over the page do not reach
      // empty slots.
      pageItemCount = i + 1;
      break;
    }
  }
  QApplication::restoreOverrideCursor();
  pageBusy = false;
  ShowArrows();
  // Comes after pageBusy is cleared, as OnRefresh would otherwise only postpone the listing again.
  if (ListingPending() && openItem == -1) OnRefresh();
}

void MainWindow::GotoRight() {
  if (pageBusy || openItem != -1) return;
  // Stops when no record lies beyond this page, as AddFilesButtons would turn such a start into
  // page one.
  if (pageFirst + kPageTiles >= listedCount) return;
  RemoveFilesButtons();
  AddFilesButtons(pageFirst + kPageTiles);
}

// The left arrow has two uses: with a recording open it closes it and returns to the page,
// otherwise it turns one page back.
void MainWindow::GotoLeft() {
  if (pageBusy) return;
  if (openItem != -1) {
    CloseOpenItem();
    return;
  }
  if (pageFirst == 0) return;
  RemoveFilesButtons();
  AddFilesButtons(std::max(0, pageFirst - kPageTiles));
}

void MainWindow::ShowArrows() {
  if (openItem != -1) {
    navLeft->show();
    navRight->hide();
  } else {
    navLeft->setVisible(pageFirst != 0);
    navRight->setVisible(listedCount > pageFirst + pageItemCount);
  }
  navLeft->raise();
  navRight->raise();
}

// Tries to open the folder and judges by the error, so that an empty list can be told apart from a
// folder without access.
bool FolderIsUnreadable(const QString& folder) {
  DIR* d = opendir(QFile::encodeName(folder).constData());
  if (d) {
    closedir(d);
    return false;
  }
  // A folder that is not there holds no files; one that is there but cannot be opened is unreadable.
  return errno != ENOENT && errno != ENOTDIR;
}

// Maps a tile or its thumbnail to the slot on the page, or -1. The null check matters because
// empty slots and icon tiles hold null, which a null label would match.
int MainWindow::FindFileLabelIndex(QLabel* label) {
  if (!label) return -1;
  for (int i = 0; i < kPageTiles; ++i)
    if (fileTiles[i] == label || thumbLabels[i] == label) return i;
  return -1;
}

// One slot serves every tile and thumbnail, so the sender tells which was clicked. A call that
// does not come from a label's signal finds no slot and does nothing.
void MainWindow::OnOpenFile() {
  if (pageBusy || openItem != -1 || ListingPending()) return;
  const int slot = FindFileLabelIndex(qobject_cast<QLabel*>(sender()));
  if (slot == -1) return;
  if (IsSequenceFilter())
    OpenImgFile(slot);
  else
    OpenRawFile(slot);
}

// Opens the recording in two stages: everything that can fail runs while openItem is still -1, so
// an error only closes the reader and leaves the page as it was. After that the window switches to
// the recording.
void MainWindow::OpenRawFile(int slot) {
  const int index = pageFirst + slot;
  if (slot < 0 || slot >= pageItemCount || index >= listedCount) return;
  HideWidgets(0);
  _ZR_ENUMITEM* item = &rawItems[index];
  if (!rawUnreadable[index].isEmpty()) {
    ShowMessageBox(tr("Unable to open RAW file") + "\n" + rawUnreadable[index], 0);
    return;
  }
  if (reader.Open(item) != ZR_ERROR_NONE) {
    reader.Close();
    ShowMessageBox(tr("Unable to open RAW file"), 0);
    return;
  }
  // A recording whose settings or first frame cannot be read is closed again with a message,
  // so that the page stays usable.
  ZR_ERROR r = reader.ReadCameraSettings();
  // Kept because the thumbnails are made with this mode at 0; the recorded value is written back
  // before the first frame is shown.
  const uint32_t ciMode = reader.GetParam(ZR_PARAM_CI_MODE);
  // The depth the recording holds, as the information dialog shows it; the settings written
  // next may ask the driver for fewer output bits.
  const int recordedDepth = int(reader.GetParam(ZR_PARAM_PIX_DEPTH));
  if (r == ZR_ERROR_NONE) {
    reader.SetParameter(ZR_PARAM_CI_MODE, 0);
    lut.LoadFromFile(reader.GetSerialNumber());
    const int sensorDepth = reader.GetSensorPixelDepth();
    uint16_t* table = lut.ConvertLut(1, sensorDepth, int(reader.GetParam(ZR_PARAM_PIX_DEPTH)));
    const uint32_t lutMode = reader.GetParam(ZR_PARAM_LUT);
    // The table has one entry for each sensor value: 1024 for 10 bits, 4096 for 12, the largest
    // depth loaded here. Modes from 2 up are just written back, and mode 0 needs nothing.
    if (lutMode == 1 && sensorDepth > 0 && sensorDepth <= 12)
      reader.LoadLookupTable(table, 1u << sensorDepth);
    else if (lutMode >= 2)
      reader.SetParameter(ZR_PARAM_LUT, lutMode);
    r = reader.Configure();
  }
  int w = 0, h = 0, depth = 0;
  if (r == ZR_ERROR_NONE) {
    reader.GetImageInfo(&w, &h, &depth);
    // A size of zero is turned into an error code so that it leaves through the common failure
    // path below.
    if (w <= 0 || h <= 0) r = ZR_ERROR_ARGUMENT;
  }
  if (r == ZR_ERROR_NONE) r = reader.ReadMemory(0, 0);
  if (r != ZR_ERROR_NONE) {
    reader.Close();
    ShowMessageBox(tr("Unable to open RAW file") + "\n" + tr("Its settings or first image cannot be read (error %1).").arg(int(r)), 0);
    return;
  }
  char model[256] = {};
  reader.FormatModelString(model, 0);
  frameCount = int(reader.GetParam(ZR_PARAM_FRAMES));
  preTrigger = int(reader.GetParam(ZR_PARAM_PRE_TRIG));
  const int gain = int(reader.GetParam(ZR_PARAM_PIX_GAIN));
  if (depth != 8 && depth != 24 && gain > 0) reader.SetExtPixDepth(gain);
  currentFrame = 0;
  // Set before events are processed below, so that clicks arriving there already find a recording
  // open and are refused.
  openItem = index;
  openTitle = RawTitle(item->Name, model, w, h, recordedDepth);
  // The tiles are hidden and not deleted, so CloseOpenItem can show the same page again without a
  // new listing.
  for (int i = 0; i < pageItemCount; ++i)
    if (fileTiles[i]) fileTiles[i]->hide();
  QApplication::processEvents();
  SwitchLayout(1);
  CreateThumbnails();
  // The mode takes effect with Configure, so frame 0 is read again after it; the earlier read was
  // made with mode 0.
  reader.SetParameter(ZR_PARAM_CI_MODE, ciMode);
  reader.Configure();
  reader.ReadMemory(0, 0);
  reader.RefreshQImageBuffer();
  frameMissing = false;
  RefreshIndexAndTime(0);
  RefreshImage();
  zoomControl->setZoomSelection(0);
  imageView->setImageVisible(true);
  imageView->fitToWindow();
}

// The counterpart for image sequences, with the same rule that openItem changes only once the
// first frame has been read. There are no recorded settings to save or write back.
void MainWindow::OpenImgFile(int slot) {
  const int index = pageFirst + slot;
  if (slot < 0 || slot >= pageItemCount || index >= listedCount) return;
  HideWidgets(0);
  _ZR_IMGITEM* item = &seqItems[index];
  if (sequence.Open(item) != 0) {
    ShowMessageBox(tr("Unable to open Image Sequence"), 0);
    return;
  }
  int w = 0, h = 0, depth = 0;
  sequence.GetImageInfo(&w, &h, &depth);
  const int read = sequence.ReadFrame(0);
  if (read != 0 || w <= 0 || h <= 0) {
    sequence.Close();
    ShowMessageBox(tr("Unable to open Image Sequence") + "\n" + tr("Its first image cannot be read (error %1).").arg(read), 0);
    return;
  }
  frameCount = sequence.GetFrames();
  preTrigger = sequence.GetPreTrigger();
  currentFrame = 0;
  openItem = index;
  openTitle = SequenceTitle(*item, w, h, depth);
  for (int i = 0; i < pageItemCount; ++i)
    if (fileTiles[i]) fileTiles[i]->hide();
  QApplication::processEvents();
  SwitchLayout(1);
  CreateThumbnails();
  // CreateThumbnails lies between the first read and the display, so frame 0 is loaded again
  // before it is shown.
  sequence.ReadFrame(0);
  sequence.RefreshQImageBuffer();
  frameMissing = false;
  RefreshIndexAndTime(0);
  RefreshImage();
  zoomControl->setZoomSelection(0);
  imageView->setImageVisible(true);
  imageView->fitToWindow();
}

// Undoes an opening in order: panels and playback end before their source is closed, since both
// work on it. The filter decides which source that is, and therefore must not have changed since
// the opening.
void MainWindow::CloseOpenItem() {
  HideWidgets(0);
  DeleteImagePanels();
  StopPlayback();
  if (IsSequenceFilter()) {
    if (sequence.m_nOpen) sequence.Close();
  } else if (reader.IsOpen()) {
    reader.Close();
  }
  openItem = -1;
  preTrigger = 0;
  frameCount = 0;
  for (int i = 0; i < pageItemCount; ++i)
    if (fileTiles[i]) fileTiles[i]->show();
  SwitchLayout(0);
  PlaceBackArrow();
  imageView->resetImage();
  statusLabel->clear();
  // The last step, with the window already back in its page state, so that a waiting listing can
  // replace the page directly.
  if (ListingPending()) OnRefresh();
}

void MainWindow::OnFileInfo() {
  if (pageBusy) return;
  int slot = -1;
  for (int i = 0; i < kPageTiles; ++i)
    if (infoButtons[i] && infoButtons[i] == sender()) slot = i;
  if (slot == -1) return;
  _ACQ_INFO info;
  // Fields that cannot be read stay zero, so the dialog can still open for a file that fails to
  // open.
  std::memset(&info, 0, sizeof info);
  const int i = pageFirst + slot;
  {
    WaitCursor wait;
    if (!IsSequenceFilter()) {
      _ZR_ENUMITEM* item = &rawItems[i];
      QByteArray name = QByteArray(item->Name, int(strnlen(item->Name, sizeof item->Name)));
      name.replace('\\', '/');
      qstrncpy(info.name, name.constData(), sizeof info.name);
      // Name and model come from the listed record and not from the file, so they are filled in
      // even when opening fails.
      QKVNCamera::FormatModelString(int(item->CameraType), int(item->SubModel), int(item->MiscCaps), info.model, 1);
      info.raw = 1;
      // The tests run left to right: a recording known to be unreadable is never opened, and
      // settings are read only after a successful open.
      if (rawUnreadable[i].isEmpty() && reader.Open(item) == ZR_ERROR_NONE &&
          reader.ReadCameraSettings() == ZR_ERROR_NONE) {
        reader.GetImageInfo(&info.width, &info.height, &info.pixelDepth);
        info.frameRate = info.playbackFrameRate = reader.GetRate();
        // Integer division drops the remainder: 2500 becomes 2.
        info.exposure = int(reader.GetParam(ZR_PARAM_EXPOSURE) / 1000);
        info.frames = int(reader.GetParam(ZR_PARAM_FRAMES));
        info.preTrigger = int(reader.GetParam(ZR_PARAM_PRE_TRIG));
      }
      reader.Close();
    } else {
      _ZR_IMGITEM* item = &seqItems[i];
      QString name = QString::fromLocal8Bit(item->prefix) + "." + QString::fromLocal8Bit(item->extension);
      // A sequence in a subfolder is shown with it: folder "a", prefix "shot" and extension "tif"
      // give "a/shot.tif".
      if (item->subFolder[0]) name = QString::fromLocal8Bit(item->subFolder) + "/" + name;
      qstrncpy(info.name, name.toLocal8Bit().constData(), sizeof info.name);
      qstrncpy(info.fileType, FileTypeToString(item->type, name).toLocal8Bit().constData(), sizeof info.fileType);
      info.raw = 0;
      if (sequence.Open(item) == 0) {
        sequence.GetImageInfo(&info.width, &info.height, &info.pixelDepth);
        info.playbackFrameRate = sequence.GetFrameRate();
        info.frameRate = sequence.GetAcqFrameRate();
        info.exposure = sequence.GetAcqExposure();
        info.frames = sequence.GetFrames();
        info.preTrigger = sequence.GetPreTrigger();
        sequence.Close();
      }
    }
  }
  InfoDlg dlg(&info, this);
  // Emitted before exec, which returns only when the dialog has been closed.
  emit infoShown(&dlg);
  dlg.exec();
}

// Deletes the files behind a slot, then closes the gap in the list and on the page. Returns 1 when
// the entry is gone and its widgets are deleted, 0 when the tile remains.
int MainWindow::DeleteItem(int slot) {
  const int i = pageFirst + slot;
  if (slot < 0 || slot >= pageItemCount || i >= listedCount) return 0;
  QString why;
  if (!IsSequenceFilter()) {
    const QString path = RawFolderToDelete(downloadFolder, rawItems[i].Name, &why);
    // A folder that its parent folder cannot let go is not touched at all.
    if (!path.isEmpty()) {
      const QString parent = QFileInfo(path).absolutePath();
      // Removing a folder needs write and search permission on its parent; AT_EACCESS tests them
      // for the effective user, under whom the deletion runs.
      if (faccessat(AT_FDCWD, QFile::encodeName(parent).constData(), W_OK | X_OK, AT_EACCESS) != 0) {
        why = "the folder " + QFileInfo(path).fileName() + " cannot be removed from " + parent;
        ShowMessageBox(QString("Unable to delete the RAW file") + "\n(" + why + ")", 0);
        return 0;
      }
    }
    // The side file goes first: while it cannot be removed the recording stays whole and
    // listed; once it is gone the folder holds no recording, whatever else stays in it.
    if (!path.isEmpty() && !QFile::remove(path + "/rawfile.xml")) why = "the file rawfile.xml could not be removed";
    // What counts is whether the side file still exists, not whether remove succeeded: a folder
    // that had none is deleted as well.
    if (path.isEmpty() || QFile::exists(path + "/rawfile.xml")) {
      ShowMessageBox(why.isEmpty() ? QString("Unable to delete the RAW file")
                                   : QString("Unable to delete the RAW file") + "\n(" + why + ")",
                     0);
      return 0;
    }
    // A failure here only brings a message. The recording itself is already gone, so its entry
    // leaves the list all the same.
    if (!DeleteRecordingFolder(path, &why))
      ShowMessageBox(QString("The RAW file has been deleted, but its folder %1 could not be removed").arg(path) +
                         (why.isEmpty() ? QString() : "\n(" + why + ")"),
                     2);
    // Moves the later records down by one, so record i + 1 becomes i, and clears the freed last
    // one. For the last index the length is zero. The reasons shift in step, by assignment because
    // they are QString objects.
    std::memmove(&rawItems[i], &rawItems[i + 1], sizeof(_ZR_ENUMITEM) * size_t(kMaxItems - i - 1));
    std::memset(&rawItems[kMaxItems - 1], 0, sizeof(_ZR_ENUMITEM));
    for (int k = i; k < kMaxItems - 1; ++k) rawUnreadable[k] = rawUnreadable[k + 1];
    rawUnreadable[kMaxItems - 1].clear();
  } else {
    if (!DeleteSequenceFiles(seqItems[i], downloadFolder, &why)) {
      ShowMessageBox(QString("Unable to delete the Images") + "\n(" + why + ")", 0);
      return 0;
    }
    std::memmove(&seqItems[i], &seqItems[i + 1], sizeof(_ZR_IMGITEM) * size_t(kMaxItems - i - 1));
    std::memset(&seqItems[kMaxItems - 1], 0, sizeof(_ZR_IMGITEM));
  }
  --listedCount;
  delete infoButtons[slot];
  delete thumbLabels[slot];
  delete fileTiles[slot];
  // The slots close up like the records, keeping the rule that slot k shows record pageFirst + k.
  for (int k = slot; k < kPageTiles - 1; ++k) {
    infoButtons[k] = infoButtons[k + 1];
    thumbLabels[k] = thumbLabels[k + 1];
    fileTiles[k] = fileTiles[k + 1];
  }
  infoButtons[kPageTiles - 1] = nullptr;
  thumbLabels[kPageTiles - 1] = nullptr;
  fileTiles[kPageTiles - 1] = nullptr;
  --pageItemCount;
  // A grid does not close its own gaps, so it is rebuilt. The old one goes first, since a widget
  // can have only one layout.
  delete pageGrid;
  pageGrid = new QGridLayout(imageView);
  pageGrid->setContentsMargins(4, 4, 4, 4);
  for (int k = 0; k < pageItemCount; ++k) pageGrid->addWidget(fileTiles[k], k / 6, k % 6);
  pageLabel->setText(listedCount > 0 ? PageText(pageFirst, pageItemCount, listedCount) : QString());
  ShowArrows();
  return 1;
}

// A click on the bin deletes nothing; deletion goes through the drag and its question.
void MainWindow::OnDelete() {
  ShowMessageBox("To delete a file, drag the icon of the file and drop it to this Recycle Bin", 1);
}

// Runs a whole drag, from the press on a thumbnail to its outcome. Simple clicks pass through here
// too: dropEvent recognises them by the pointer not having moved away.
void MainWindow::StartDragRawFile(QPoint hotSpot) {
  HideWidgets(0);
  if (pageBusy || openItem != -1 || ListingPending()) return;
  const int slot = FindFileLabelIndex(qobject_cast<QLabel*>(sender()));
  if (slot == -1 || !thumbLabels[slot]) return;
  QByteArray payload;
  {
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::BigEndian);
    // The payload is the slot as a 32-bit big-endian number; dropEvent must read it in the same
    // form.
    out << qint32(slot);
  }
  auto* mime = new QMimeData;
  mime->setData(kDragMime, payload);
  QLabel* thumb = thumbLabels[slot];
  // The lower limit of 1 keeps the pixmap from becoming null, which could not be painted on.
  QPixmap pic = thumb->pixmap().scaledToWidth(std::max(1, thumb->width() - 4), Qt::FastTransformation);
  {
    QPainter p(&pic);
    p.setPen(QPen(QColor(224, 224, 224, 255), 4));
    p.setBrush(Qt::NoBrush);
    p.drawRect(pic.rect());
  }
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  drag->setPixmap(pic);
  drag->setHotSpot(hotSpot);
  // A null rectangle tells dragEnterEvent that this drag has not entered the window yet.
  dragDeadZone = QRect();
  dragMoved = false;
  thumb->hide();
  infoButtons[slot]->hide();
  // exec runs an event loop. The flag keeps the page from being rebuilt meanwhile, so slot still
  // names the same tile afterwards.
  pageBusy = true;
  const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
  pageBusy = false;
  FinishDrag(slot, action);
  // A listing asked for during the drag follows it; a recording opened by it keeps its filter.
  if (ListingPending()) {
    if (openItem == -1) {
      OnRefresh();
    } else {
      // Requests made during the drag are dropped here, as carrying them out would close the
      // recording just opened.
      pendingFilter = -1;
      refreshPending = false;
      filterMenu->setSelection(fileFilter);
    }
  }
}

// Settles the drag after exec has returned: MoveAction stands for a drop on the bin. If the
// operator declines or the deletion fails, the hidden thumbnail and button come back.
void MainWindow::FinishDrag(int slot, Qt::DropAction action) {
  if (slot < 0 || slot >= pageItemCount) return;
  if (action == Qt::MoveAction) {
    const QString q = IsSequenceFilter() ? "Delete the Image sequence and remove it from the list?"
                                         : "Delete the Raw file and remove it from the list?";
    if (MessageBoxYesNo(q) == QMessageBox::Yes && DeleteItem(slot) == 1) return;
  }
  if (thumbLabels[slot]) thumbLabels[slot]->show();
  if (infoButtons[slot]) infoButtons[slot]->show();
  if (pendingOpen >= 0) {
    // Taken and reset before opening, so that one click opens a recording once.
    const int open = pendingOpen;
    pendingOpen = -1;
    if (IsSequenceFilter())
      OpenImgFile(open);
    else
      OpenRawFile(open);
  }
}

// Accepts only this window's own drags in its own format; files dragged in from elsewhere are
// ignored.
void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
  if (!e->mimeData()->hasFormat(kDragMime) || e->source() != this) {
    e->ignore();
    return;
  }
  // Set on the first entry alone, so leaving the window and coming back does not move the zone.
  if (dragDeadZone.isNull()) dragDeadZone = DeadZone(e->position().toPoint());
  e->setDropAction(Qt::MoveAction);
  e->accept();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* e) {
  if (!e->mimeData()->hasFormat(kDragMime) || e->source() != this) {
    e->ignore();
    return;
  }
  // Once set it stays set for this drag, so returning to the starting point does not turn it back
  // into a click.
  if (!dragDeadZone.contains(e->position().toPoint())) dragMoved = true;
  e->setDropAction(Qt::MoveAction);
  e->accept();
}

// Only records the result: the drop action for the bin, or pendingOpen for a click. FinishDrag
// acts on it, because this handler still runs inside the drag's exec.
void MainWindow::dropEvent(QDropEvent* e) {
  if (!e->mimeData()->hasFormat(kDragMime)) {
    e->ignore();
    return;
  }
  QByteArray payload = e->mimeData()->data(kDragMime);
  QDataStream in(&payload, QIODevice::ReadOnly);
  in.setByteOrder(QDataStream::BigEndian);
  qint32 slot = -1;
  in >> slot;
  // Mapped to window coordinates, the same ones the drop position is given in.
  const QRect bin(recycleBin->mapTo(this, QPoint(0, 0)), recycleBin->size());
  if (e->source() == this && DropZone(bin).contains(e->position().toPoint())) {
    e->setDropAction(Qt::MoveAction);
    e->accept();
    return;
  }
  e->acceptProposedAction();
  // The pointer never left where the drag entered: a click, which opens the recording once the
  // drag has finished.
  if (!dragMoved && e->source() == this && slot >= 0 && slot < pageItemCount) pendingOpen = slot;
}

}  // namespace replay
