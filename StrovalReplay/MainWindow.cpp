// The window's start-up, settings, layouts and floating controls.
#include "MainWindow.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QWheelEvent>

#include "MessageBoxes.h"
#include "Pictara.h"
#include "QButtonMenu.h"
#include "QImageView.h"
#include "QImageWidget.h"
#include "QPlaybackWnd.h"
#include "QPushButtonNF.h"
#include "QPushLabel.h"
#include "QZoomControl.h"
#include "SaveToFile.h"

namespace replay {

namespace {

const char* const kGreyText = "background: transparent; color: #aaa; border: none;";
const char* const kTextButton =
    "QPushButton { color: #cccccc; border: 1px solid #555555; border-radius: 4px;"
    " background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #454545, stop:1 #151515); }"
    "QPushButton:hover { border-color: #888888; }"
    "QPushButton:pressed, QPushButton:checked {"
    " background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #151515, stop:1 #454545); color: #ff8000; }";

// The checked picture is appended as a second checked rule, so it replaces the normal picture
// while the grey background of the first checked rule stays in force.
QString ToolStyle(const QString& icon, const QString& checkedIcon) {
  QString s = QString(
                  "QPushButton { background: transparent; border: 1px solid transparent; border-radius: 5px;"
                  " border-image: url(%1); }"
                  "QPushButton:hover { background-color: #888; }"
                  "QPushButton:pressed { background-color: #777; }"
                  "QPushButton:checked { background-color: #aaa; }")
                  .arg(icon);
  if (!checkedIcon.isEmpty()) s += QString("QPushButton:checked { border-image: url(%1); }").arg(checkedIcon);
  return s;
}

}  // namespace

// The button is made without a parent and gets one when SwitchLayout puts it into a toolbar.
// Picture names are relative to :/res/. A button is checkable only when a checked picture is
// named, which is why rewind and forward pass the same picture twice: the background alone then
// shows their state.
QPushButtonNF* MainWindow::ToolButton(const QString& icon, const QString& tip, const QString& checkedIcon) {
  auto* b = new QPushButtonNF(nullptr);
  b->setFixedSize(64, 64);
  b->setStyleSheet(ToolStyle(":/res/" + icon, checkedIcon.isEmpty() ? QString() : ":/res/" + checkedIcon));
  b->setToolTip(tip);
  if (!checkedIcon.isEmpty()) b->setCheckable(true);
  return b;
}

MainWindow::MainWindow(QWidget* parent) : QWidget(parent), playbackThread(nullptr) {
  std::memset(rawItems, 0, sizeof rawItems);
  std::memset(seqItems, 0, sizeof seqItems);
  setStyleSheet("background-color: #000000; font-size:12px; font-weight:normal;");
  setMinimumSize(1040, 808);
  setAcceptDrops(true);

  // Settings are read before any widget is made, because the folder label takes downloadFolder and
  // the filter menu takes fileFilter further down.
  ReadGlobalSettings();

  imageView = new QImageView(this);
  imageView->setMinimumSize(1024, 600);
  imageView->setStyleSheet("background: transparent; border: none;");
  topBar = new QLabel(this);
  topBar->setMinimumSize(128, 40);
  topBar->setMaximumHeight(40);
  topBar->setStyleSheet("background: transparent;");
  bottomBar = new QLabel(this);
  bottomBar->setMinimumSize(128, 88);
  bottomBar->setStyleSheet("background: transparent;");

  // The two arrows are children of the window but stay out of its column layout, so they can lie
  // over the image. resizeEvent positions them.
  navLeft = new QPushButtonNF(this);
  navLeft->setFixedSize(40, 40);
  navLeft->setStyleSheet("QPushButton { border: none; background: transparent; border-image: url(:/res/nav_left.png); }"
                         "QPushButton:hover { border-image: url(:/res/nav_left_hi.png); }");
  navLeft->hide();
  connect(navLeft, &QPushButton::clicked, this, &MainWindow::GotoLeft);
  navRight = new QPushButtonNF(this);
  navRight->setFixedSize(40, 40);
  navRight->setStyleSheet(
      "QPushButton { border: none; background: transparent; border-image: url(:/res/nav_right.png); }"
      "QPushButton:hover { border-image: url(:/res/nav_right_hi.png); }");
  navRight->hide();
  connect(navRight, &QPushButton::clicked, this, &MainWindow::GotoRight);

  folderLabel = new QLabel(topBar);
  folderLabel->setMinimumSize(512, 32);
  folderLabel->setAlignment(Qt::AlignCenter);
  folderLabel->setStyleSheet("background: transparent; color: #aaa; border: 1px solid #555; border-radius: 4px;");
  folderLabel->setText(downloadFolder);
  browseButton = new QPushButtonNF(tr("Browse..."), topBar);
  browseButton->setFixedSize(80, 32);
  browseButton->setStyleSheet(kTextButton);
  connect(browseButton, &QPushButton::clicked, this, &MainWindow::OnBrowse);

  statusLabel = new QLabel(topBar);
  statusLabel->setMinimumSize(128, 32);
  statusLabel->setMaximumHeight(32);
  statusLabel->setAlignment(Qt::AlignCenter);
  statusLabel->setStyleSheet(kGreyText);
  // The progress bar and the abort button sit in a layout on the status label itself, so they
  // share its area with the status text and start hidden.
  auto* statusRow = new QHBoxLayout(statusLabel);
  statusRow->setContentsMargins(8, 0, 8, 0);
  progressBar = new QProgressBar(statusLabel);
  progressBar->setMinimumSize(128, 32);
  progressBar->setStyleSheet(
      "QProgressBar { color: #aaa; border: 1px solid grey; border-radius: 4px; text-align: center; }"
      "QProgressBar::chunk { background-color: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #101010, stop:1 #CC6000); }");
  progressBar->hide();
  abortButton = new QPushButtonNF(tr("Abort"), statusLabel);
  abortButton->setFixedSize(80, 32);
  abortButton->setStyleSheet(kTextButton);
  abortButton->hide();
  statusRow->addWidget(progressBar);
  statusRow->addWidget(abortButton);
  connect(abortButton, &QPushButton::clicked, this, &MainWindow::OnAbort);

  toolbarPanel = new QLabel(bottomBar);
  toolbarPanel->setMinimumSize(128, 72);
  toolbarPanel->setMaximumHeight(72);
  toolbarPanel->setStyleSheet(
      "background-color: qlineargradient(spread:pad, x1:1, y1:0, x2:0, y2:1, stop:0 #505050, stop:1 #A0A0A0);");
  playbackBar = new QPlaybackWnd(bottomBar);
  connect(playbackBar, &::QPlaybackWnd::sliderValueChanged, this, &MainWindow::SliderMoving);
  pageLabel = new QLabel(bottomBar);
  pageLabel->setMinimumSize(128, 16);
  pageLabel->setMaximumHeight(16);
  pageLabel->setAlignment(Qt::AlignCenter);
  pageLabel->setStyleSheet(kGreyText);

  // Only the three bars take part in the window's layout. The arrows, the zoom control and the
  // filter menu float above it and have to be moved by hand.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(topBar);
  column->addWidget(imageView);
  column->addWidget(bottomBar);

  // These buttons have no parent until a layout takes them, so one that is never placed must be
  // deleted by the destructor. A button added here also belongs in that list and in the table of
  // SwitchLayout.
  refreshButton = ToolButton("refresh.png", "Refresh");
  convertButton = ToolButton("save.png", "Convert");
  filterButton = ToolButton("filter.png", "Display Filter");
  batchButton = ToolButton("batch.png", "Batch Conversion");
  imageCfgButton = ToolButton("imgproc.png", "Image Configuration");
  recycleBin = ToolButton("trash.png", "Drag and drop to Delete");
  zoomButton = ToolButton("zoom.png", "Zoom Selection");
  loopButton = ToolButton("pb_direct.png", "Direct/Loop Playback", "pb_loop.png");
  firstButton = ToolButton("pb_first.png", "First image");
  previousButton = ToolButton("pb_prev.png", "Previous image");
  rewindButton = ToolButton("pb_rew.png", "Rewind", "pb_rew.png");
  stopButton = ToolButton("pb_stop.png", "Playback Stop");
  speedButton = ToolButton("pb_speed_01x.png", "Playback Speed");
  forwardButton = ToolButton("pb_fwd.png", "Forward", "pb_fwd.png");
  nextButton = ToolButton("pb_next.png", "Next image");
  lastButton = ToolButton("pb_last.png", "Last image");
  // The convert and batch buttons are wired by SetupConversion, the image button by
  // SetupImagePanels.
  connect(refreshButton, &QPushButton::clicked, this, &MainWindow::OnRefresh);
  connect(filterButton, &QPushButton::clicked, this, &MainWindow::OnEditFilter);
  connect(recycleBin, &QPushButton::clicked, this, &MainWindow::OnDelete);
  connect(zoomButton, &QPushButton::clicked, this, &MainWindow::OnZoom);
  connect(loopButton, &QPushButton::clicked, this, &MainWindow::OnPlaybackLoop);
  connect(firstButton, &QPushButton::clicked, this, &MainWindow::OnPlaybackFirstFrame);
  connect(previousButton, &QPushButton::clicked, this, &MainWindow::OnPlaybackPreviousFrame);
  connect(rewindButton, &QPushButton::clicked, this, &MainWindow::OnPlaybackRewind);
  connect(stopButton, &QPushButton::clicked, this, &MainWindow::OnPlaybackStop);
  connect(speedButton, &QPushButton::clicked, this, &MainWindow::OnPlaybackSpeed);
  connect(forwardButton, &QPushButton::clicked, this, &MainWindow::OnPlaybackForward);
  connect(nextButton, &QPushButton::clicked, this, &MainWindow::OnPlaybackNextFrame);
  connect(lastButton, &QPushButton::clicked, this, &MainWindow::OnPlaybackLastFrame);

  // Queued, so DisplayImage runs from the event loop of the window's own thread, where widgets may
  // be touched, and not in the playback thread that emits the signal.
  connect(&playbackThread, &PlaybackThread::displayImage, this, &MainWindow::DisplayImage, Qt::QueuedConnection);

  zoomControl = new QZoomControl(this);
  zoomControl->setStyleSheet("background: transparent;");
  zoomControl->hide();
  connect(zoomControl, &QZoomControl::imageZoom, this, &MainWindow::EditZoom);
  filterMenu = new QButtonMenu(Qt::Vertical, this);
  filterMenu->setStyleSheet("background: transparent;");
  filterMenu->setButtons(4, 116, 40, 4, true, kTextButton);
  filterMenu->setText(0, tr("RAW Files\nwith Thumbs"));
  filterMenu->setText(1, tr("Image Files\nwith Thumbs"));
  filterMenu->setText(2, tr("RAW Files\nwithout Thumbs"));
  filterMenu->setText(3, tr("Image Files\nwithout Thumbs"));
  // The menu's buttons never take the keyboard focus, which the arrow keys of playback need.
  for (int i = 0; i < filterMenu->count(); ++i) filterMenu->button(i)->setFocusPolicy(Qt::NoFocus);
  filterMenu->hide();
  // The saved choice is set before the signal is connected, so restoring it cannot run
  // SelectFilter on a window that is still being built.
  filterMenu->setSelection(fileFilter);
  connect(filterMenu, &QButtonMenu::buttonClicked, this, &MainWindow::SelectFilter);

  CZrCamera::LoadDriver(0);
  // SwitchLayout hides, places and shows the bars' widgets and buttons, so it can run only once
  // all of them exist. The two setup calls after it wire buttons created above.
  SwitchLayout(0);
  SetupConversion();
  SetupImagePanels();
}

// Shuts down in order of dependence: the playback thread ends first, so that it is not running
// while the sources of its frames close, and the reader closes before the camera driver is
// unloaded. The settings are written while the members they come from are still alive.
MainWindow::~MainWindow() {
  if (playbackThread.isRunning()) playbackThread.ExitThread();
  if (reader.IsOpen()) reader.Close();
  CZrCamera::UnloadDriver();
  if (sequence.m_nOpen) sequence.Close();
  WriteGlobalSettings();
  // The tool buttons live in the layouts; those not placed in the current one have no parent.
  for (QPushButtonNF* b : {refreshButton, convertButton, filterButton, batchButton, imageCfgButton, recycleBin,
                           zoomButton, loopButton, firstButton, previousButton, rewindButton, stopButton,
                           speedButton, forwardButton, nextButton, lastButton})
    if (!b->parent()) delete b;
}

void MainWindow::InitColorBalanceTables(const QString& appDir) { colorTables.LoadFromFile(ResourcesFolder(appDir)); }

void MainWindow::ShowMainWindow() {
  setWindowOpacity(1.0);
  OnRefresh();
}

// Loads the saved settings, with a default for each missing key, and passes them on to the places
// that use them: the images folder to the camera and sequence classes, the codec choices to the
// image-file library. WriteGlobalSettings uses the same keys, so a key renamed here must be
// renamed there too.
void MainWindow::ReadGlobalSettings() {
  QSettings s("KVN", "HX");
  downloadFolder = s.value("Settings/DownloadFolder", "").toString();
  batchFolder = s.value("Settings/BatchFolder", "").toString();
  fileFilter = s.value("Settings/FileFilter", 0).toInt();
  // The filter menu has four entries, 0 to 3; a stored value outside them falls back to the first.
  if (fileFilter < 0 || fileFilter > 3) fileFilter = 0;
  outputFileType = s.value("Settings/FileType", 1).toInt();
  outputFps = s.value("Settings/OutputFps", 24.0).toDouble();
  imagePrefix = s.value("Settings/ImagePrefix", "Image").toString();
  const int aviCodec = s.value("Settings/AVICodecID", 0).toInt();
  const int aviQuality = s.value("Settings/AVICodecQuality", 10000).toInt();
  const int jpgQuality = s.value("Settings/JPGCodecQuality", 10000).toInt();
  const int movCodec = s.value("Settings/MOVCodecID", 1).toInt();
  // Without a saved folder a default one under the home directory is used and created along with
  // its missing parents. A saved folder is taken as it is and not created.
  if (downloadFolder.isEmpty()) {
    downloadFolder = QDir::homePath() + "/" + "KVN/Download";
    QDir().mkpath(downloadFolder);
  }
  // Both classes keep the folder in a static of their own, so a change of downloadFolder has to
  // reach both or RAW and image scans would look in different places.
  QKVNCamera::SetImagesFolder(downloadFolder);
  QKVNFileSequence::SetImagesFolder(downloadFolder);
  // Must follow the default for downloadFolder above, or a first start would leave the batch
  // folder empty.
  if (batchFolder.isEmpty()) batchFolder = downloadFolder;
  _CODEC_INFO c{};
  // Each codec record is fetched, changed and stored again, so the fields that have no setting
  // keep the library's values. The same record is reused for all three types, hence the fresh
  // fetch before each change.
  GetGCompressionCodec(GFT_AVI_CODEC, &c);
  // 0, the default for a missing key, means that the library's current AVI codec stays selected.
  if (aviCodec != 0) c.codecType = uint32_t(aviCodec);
  c.quality = uint32_t(aviQuality);
  SetGCompressionCodec(GFT_AVI_CODEC, &c);
  GetGCompressionCodec(GFT_JPEG, &c);
  c.quality = uint32_t(jpgQuality);
  SetGCompressionCodec(GFT_JPEG, &c);
  GetGCompressionCodec(GFT_MOV, &c);
  c.codecType = uint32_t(movCodec);
  SetGCompressionCodec(GFT_MOV, &c);
}

void MainWindow::WriteGlobalSettings() {
  QSettings s("KVN", "HX");
  s.setValue("Settings/DownloadFolder", downloadFolder);
  s.setValue("Settings/BatchFolder", batchFolder);
  s.setValue("Settings/FileFilter", fileFilter);
  s.setValue("Settings/FileType", outputFileType);
  s.setValue("Settings/OutputFps", outputFps);
  s.setValue("Settings/ImagePrefix", imagePrefix);
  _CODEC_INFO c{};
  // The codec values are asked of the library, which holds the current choice; the window has no
  // copy. They are stored as signed numbers and cast back on reading, so a value above the int
  // range survives: 0xFFFFFFFF is saved as -1 and read back as 0xFFFFFFFF.
  GetGCompressionCodec(GFT_AVI_CODEC, &c);
  s.setValue("Settings/AVICodecID", int(c.codecType));
  s.setValue("Settings/AVICodecQuality", int(c.quality));
  GetGCompressionCodec(GFT_JPEG, &c);
  s.setValue("Settings/JPGCodecQuality", int(c.quality));
  GetGCompressionCodec(GFT_MOV, &c);
  s.setValue("Settings/MOVCodecID", int(c.codecType));
  s.sync();
}

void MainWindow::ShowMessageBox(const QString& text, int kind) {
  zrui::ShowMessageBox(this, tr("Stroval Replay"), zrui::kReplayMessageStyle, text, kind);
}

int MainWindow::MessageBoxYesNo(const QString& text) {
  return zrui::MessageBoxYesNo(this, tr("Stroval Replay"), zrui::kReplayMessageStyle, text);
}

void MainWindow::OnAbort() {
  // This only raises the flag; the running job has to look at abortPending and stop by itself.
  // processEvents can run other handlers of the window before this one returns.
  abortPending = true;
  QApplication::processEvents();
}

void MainWindow::OnZoom() {
  if (zoomControl->isHidden()) {
    // Closes the other floating controls first, so that the zoom control does not open beside
    // them.
    HideWidgets(0);
    const QRect b = bottomBar->geometry();
    // QRect::right() is the last pixel inside the bar, hence the + 1: for a bar 1040 wide at x 0
    // it gives 1039, and a control 200 wide goes to x 840, flush with the right edge.
    zoomControl->move(b.right() + 1 - zoomControl->width(), b.top() - zoomControl->height());
    zoomControl->show();
    zoomControl->raise();
  } else {
    zoomControl->hide();
  }
}

void MainWindow::EditZoom(int value) {
  // -1 asks for fit to window; other values are passed on as the zoom itself. The control closes
  // after either choice.
  if (value == -1)
    imageView->fitToWindow();
  else
    imageView->setZoom(value);
  zoomControl->hide();
}

void MainWindow::wheelEvent(QWheelEvent* e) {
  if (openItem == -1) return;
  const int d = e->angleDelta().y();
  // Each wheel event moves the zoom by one step, however far the wheel turned. The tests keep the
  // steps within 50 to 500: 499 still goes up to 500 and 51 down to 50, then the wheel stops
  // having an effect in that direction.
  if (d > 0 && imageView->m_zoom < 500)
    imageView->setZoom(imageView->m_zoom + 1);
  else if (d < 0 && imageView->m_zoom >= 51)
    imageView->setZoom(imageView->m_zoom - 1);
}

void MainWindow::mousePressEvent(QMouseEvent* e) {
  // The white balance pick gets the click first. HideWidgets(0) would close the image panels, so
  // it may run only when the click was not used for a pick.
  if (PickWhiteBalance(e)) return;
  HideWidgets(0);
  QWidget::mousePressEvent(e);
}

// Closes the floating controls, the save panel unless a conversion runs from it, and the
// image-adjustment panels unless keep is 1 (a white reference was just picked on the image).
void MainWindow::HideWidgets(int keep) {
  if (filterMenu->isVisible()) filterMenu->hide();
  if (zoomControl->isVisible()) zoomControl->hide();
  // The pointer is tested because this can be called while there is no save panel.
  if (savePanel && savePanel->isVisible() && !IsConverting()) savePanel->hide();
  if (keep != 1) HideImagePanels();
}

// Rebuilds the bars for one of two views: 0 is the folder view with browsing, filter and batch
// tools, any other value the playback view. Everything is hidden, the old layouts are deleted and
// new ones are filled, and then the widgets of the chosen view are shown. Deleting a layout leaves
// its widgets alive as children of their bar, so they can be placed again.
void MainWindow::SwitchLayout(int layout) {
  // The old layouts must go before the new ones are made, because a widget accepts no second
  // layout while it still has one.
  delete topBar->layout();
  delete bottomBar->layout();
  delete toolbarPanel->layout();
  QWidget* all[] = {toolbarPanel, refreshButton, filterButton, batchButton, folderLabel, browseButton, recycleBin,
                    pageLabel, statusLabel, playbackBar, convertButton, imageCfgButton, zoomButton, stopButton,
                    rewindButton, loopButton, previousButton, nextButton, forwardButton, speedButton, firstButton,
                    lastButton};
  // One mask for each entry of all, in the same order: bit 1 is the folder view, bit 2 the
  // playback view, and the toolbar panel with 3 belongs to both. A widget added to one array needs
  // its entry at the same place in the other.
  const int masks[] = {3, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  for (QWidget* w : all) w->hide();

  auto* top = new QHBoxLayout(topBar);
  top->setContentsMargins(4, 4, 4, 4);
  auto* bottom = new QVBoxLayout(bottomBar);
  bottom->setContentsMargins(0, 0, 0, 0);
  bottom->setSpacing(0);
  auto* tools = new QHBoxLayout(toolbarPanel);
  tools->setContentsMargins(4, 4, 4, 4);
  const bool raw = !IsSequenceFilter();
  if (layout == 0) {
    top->addWidget(folderLabel);
    top->addWidget(browseButton);
    bottom->addWidget(pageLabel);
    bottom->addWidget(toolbarPanel);
    // The height is fixed at the sum of the rows: 16 for the page label and 72 for the toolbar
    // panel. The playback view uses 152, which leaves 80 for the playback bar above the same
    // panel.
    bottomBar->setMinimumHeight(88);
    bottomBar->setMaximumHeight(88);
    tools->addWidget(filterButton);
    tools->addWidget(batchButton);
    tools->addWidget(refreshButton);
    tools->addStretch();
    tools->addWidget(recycleBin);
  } else {
    top->addWidget(statusLabel);
    bottom->addWidget(playbackBar);
    bottom->addWidget(toolbarPanel);
    bottomBar->setMinimumHeight(152);
    bottomBar->setMaximumHeight(152);
    tools->addWidget(convertButton);
    tools->addWidget(imageCfgButton);
    // This stretch and the one after the transport buttons share the spare width, which keeps that
    // group between the tools on the left and those on the right.
    tools->addStretch();
    for (QWidget* w : {firstButton, previousButton, rewindButton, stopButton, forwardButton, nextButton, lastButton})
      tools->addWidget(w);
    tools->addStretch();
    tools->addWidget(loopButton);
    tools->addWidget(speedButton);
    tools->addWidget(zoomButton);
  }
  const int bit = layout == 0 ? 1 : 2;
  // Showing comes after placing, since a tool button shown without a parent would open as a window
  // of its own.
  for (size_t i = 0; i < std::size(all); ++i) {
    if (!(masks[i] & bit)) continue;
    // The image configuration button is for RAW recordings only. For sequences it stays in the
    // layout but hidden, so it takes no room.
    if (all[i] == imageCfgButton && !raw) continue;
    all[i]->show();
  }
  // Applies the new bar heights at once instead of at the next pass of the event loop, so that
  // ShowArrows works with current geometry. The this-> is needed because the parameter hides the
  // member function.
  if (this->layout()) this->layout()->activate();
  ShowArrows();
}

void MainWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  const QRect v = imageView->geometry();
  // Centres the 40 pixel arrows vertically on the image: a view 600 high starting at y 40 puts
  // them at 40 + 560 / 2 = 320. They are raised afterwards so that the image view does not cover
  // them.
  navLeft->move(v.left(), v.top() + (v.height() - 40) / 2);
  navRight->move(v.right() + 1 - 40, v.top() + (v.height() - 40) / 2);
  navLeft->raise();
  navRight->raise();
  MoveButtonControls();
}

// Keeps the image-adjustment panels beside the image, the zoom control above the bottom bar
// and a fitted image fitted (not while the panels have the image narrowed).
void MainWindow::MoveButtonControls() {
  // The panels are placed first because the answer decides whether the image may be fitted again
  // below.
  const bool imagePanel = PlaceImagePanels();
  const QRect b = bottomBar->geometry();
  zoomControl->move(b.right() + 1 - zoomControl->width(), b.top() - zoomControl->height());
  if (!imagePanel && openItem != -1 && zoomControl->isFitToWindow()) imageView->fitToWindow();
}

void MainWindow::keyPressEvent(QKeyEvent* e) {
  // The arrow keys step through frames only while something is open and playback is not running.
  // The event goes on to the base class in either case.
  if (openItem != -1 && !playbackThread.isRunning()) {
    if (e->key() == Qt::Key_Right)
      OnPlaybackNextFrame();
    else if (e->key() == Qt::Key_Left)
      OnPlaybackPreviousFrame();
  }
  QWidget::keyPressEvent(e);
}

}  // namespace replay
