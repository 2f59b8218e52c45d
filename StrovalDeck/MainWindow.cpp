/*
 * Runs a camera session from the list of found cameras to arming, live view and playback. The
 * worker thread calls Preview, NextFrame or PreviousFrame, which read an image under m_mutex and
 * leave their results in members; RefreshImage then copies those on the GUI thread and updates the
 * widgets. Driver callbacks just emit signals whose slots do the work. m_running says that the
 * cameras are armed or live, and m_live which of the two. Camera changes need the worker ended or
 * the mutex held, and CheckArmed follows an arming once the mutex is released.
 */
#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QSettings>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "AcquisitionWnd.h"
#include "AdvancedCfgDlg.h"
#include "CamIPAddress.h"
#include "CamInfoDlg.h"
#include "CamLabel.h"
#include "DeckUi.h"
#include "HistogramDsp.h"
#include "MessageBoxes.h"
#include "MemoryOptDlg.h"
#include "NetAdapters.h"
#include "QButtonMenu.h"
#include "QImageView.h"
#include "QImageWidget.h"
#include "QPlaybackWnd.h"
#include "QPushButtonEx.h"
#include "QPushButtonNF.h"
#include "QPushLabel.h"
#include "QZoomControl.h"
#include "Utils.h"
#include "PanelLook.h"

namespace {

const char kVersion[] = "1.02.02";

// Both tables are indexed by the pixel depth 0..7; BuildCamString takes this one for a colour
// camera and the next for a monochrome one.
const char* const kColourDepth[8] = {"24 bit (upper)", "24 bit (middle)", "24 bit (lower)", "27 bit (upper)",
                                     "27 bit (lower)", "30 bit", "33 bit", "36 bit"};
const char* const kMonoDepth[8] = {"8 bit (upper)", "8 bit (middle)", "8 bit (lower)", "9 bit (upper)",
                                   "9 bit (lower)", "10 bit", "11 bit", "12 bit"};

const char kIconButtonStyle[] =
    "QPushButton { background: transparent; border: none; border-radius: 4px; }"
    "QPushButton:hover { background: #888; }"
    "QPushButton:pressed { background: #777; }"
    "QPushButton:checked { background: #aaa; }"
    "QPushButton:checked:hover { background: #bbb; }"
    "QToolTip { color: #000000; background-color: #eeeeee; border: 1px solid #888888; }";

const char kTextButtonStyle[] =
    "QPushButton { color: #a0a0a0; border: 1px solid #333333; border-radius: 4px; font-size: 12px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a3a3a, stop:1 #0a0a0a); }"
    "QPushButton:pressed { background: #777; }"
    "QPushButton:checked { color: #FF8000; background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
    " stop:0 #5a5a5a, stop:1 #2a2a2a); }"
    "QPushButton:disabled { color: #484848; }";

const char kParamLabelStyle[] =
    "QLabel { color: #a0a0a0; border: 1px solid #333333; border-radius: 4px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a3a3a, stop:1 #0a0a0a); }"
    "QLabel:disabled { color: #484848; }";

// Bare declarations without a selector: the bar wraps them in one that names it, so that the
// gradient does not spread to the buttons inside.
const char kBarStyle[] =
    "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2a2a2a, stop:1 #050505);";

QPushButtonNF* IconButton(QWidget* parent, int size, const QString& icon, const QString& disabled,
                          const QString& checked, const QString& tip, bool checkable) {
  auto* b = new QPushButtonNF(parent);
  b->setFixedSize(size, size);
  QIcon ic(icon);
  // An empty path means no picture for that state; Qt then derives one from the normal picture.
  if (!disabled.isEmpty()) ic.addFile(disabled, QSize(), QIcon::Disabled);
  if (!checked.isEmpty()) ic.addFile(checked, QSize(), QIcon::Normal, QIcon::On);
  b->setIcon(ic);
  b->setIconSize(QSize(size - 4, size - 4));
  b->setCheckable(checkable);
  b->setToolTip(tip);
  b->setStyleSheet(kIconButtonStyle);
  return b;
}

QPushButtonNF* TextButton(QWidget* parent, const QString& text, bool checkable, int w = 0, int h = 0) {
  auto* b = new QPushButtonNF(text, parent);
  b->setCheckable(checkable);
  // A width of 0 leaves the button free to grow from 96 x 48; a width given without a height would
  // fix the height at 0.
  if (w) b->setFixedSize(w, h);
  else b->setMinimumSize(96, 48);
  b->setStyleSheet(kTextButtonStyle);
  return b;
}

QPushLabel* ParamLabel(QWidget* parent, int minW, const QString& text) {
  auto* l = new QPushLabel(parent);
  l->setMinimumSize(minW, 48);
  l->setAlignment(Qt::AlignCenter);
  l->setTextFormat(Qt::RichText);
  l->setText(text);
  l->setStyleSheet(kParamLabelStyle);
  return l;
}

// The pause/restart button while the cameras run (armed or live).
QIcon PauseIcon() {
  QIcon pause(":/res/pause.png");
  pause.addFile(":/res/pause_off.png", QSize(), QIcon::Disabled);
  return pause;
}

// Deletes the layout and its items but not the widgets in them, which stay children of their
// parent. Qt refuses a second layout on a widget, so this has to come before a new one is made.
void DeleteLayout(QWidget* w) {
  if (QLayout* l = w->layout()) {
    while (QLayoutItem* item = l->takeAt(0)) delete item;
    delete l;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

MainWindow::MainWindow(QWidget* parent) : QWidget(parent), m_thread(nullptr) {
  setObjectName("MainWindow");
  setMinimumSize(1016, 729);
  setAcceptDrops(true);

  m_view = new QImageView(this);
  m_view->setObjectName("imageView");
  m_view->setMinimumSize(1008, 512);
  m_view->setStyleSheet("QLabel#imageView { background: transparent; }");
  if (m_view->imageWidget()) m_view->imageWidget()->setStyleSheet("border: 1px solid #404040;");

  m_topPanel = new QWidget(this);
  m_topPanel->setMinimumSize(128, 70);
  m_topPanel->setMaximumHeight(70);
  m_topBar = new QWidget(m_topPanel);
  m_topBar->setMinimumSize(128, 50);
  m_topBar->setMaximumHeight(50);
  m_status = new QLabel(m_topPanel);
  m_status->setObjectName("statusLabel");
  m_status->setMinimumSize(128, 20);
  m_status->setFixedHeight(20);
  m_status->setAlignment(Qt::AlignCenter);
  m_status->setStyleSheet("QLabel { color: #a0a0a0; background: transparent; }");
  auto* topLayout = new QVBoxLayout(m_topPanel);
  topLayout->setContentsMargins(0, 0, 0, 0);
  topLayout->setSpacing(0);
  topLayout->addWidget(m_topBar);
  topLayout->addWidget(m_status);

  m_bottomPanel = new QWidget(this);
  m_bottomPanel->setObjectName("bottomPanel");
  m_bottomPanel->setMinimumSize(128, 139);
  m_bottomPanel->setMaximumHeight(139);
  m_middleBar = new QWidget(m_bottomPanel);
  m_bottomBar = new QWidget(m_bottomPanel);
  m_bottomBar->setObjectName("bottomBar");
  m_bottomBar->setStyleSheet(QString("QWidget#bottomBar { %1 }").arg(kBarStyle));
  auto* bottomLayout = new QVBoxLayout(m_bottomPanel);
  bottomLayout->setContentsMargins(0, 0, 0, 0);
  bottomLayout->setSpacing(0);
  bottomLayout->addWidget(m_middleBar);
  bottomLayout->addWidget(m_bottomBar);

  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(4, 0, 4, 0);
  main->setSpacing(0);
  main->addWidget(m_topPanel);
  main->addWidget(m_view, 1);
  main->addWidget(m_bottomPanel);

  // Navigation arrows over the image view.
  m_navLeft = IconButton(this, 40, ":/res/nav_left.png", "", "", "", false);
  m_navLeft->setStyleSheet(
      "QPushButton { border: none; background: transparent; image: url(:/res/nav_left.png); }"
      "QPushButton:hover { image: url(:/res/nav_left_hi.png); }");
  // The sheet above draws the arrow and swaps it on hover; the icon from IconButton would be
  // painted on top of it, so it is removed.
  m_navLeft->setIcon(QIcon());
  m_navRight = IconButton(this, 40, ":/res/nav_right.png", "", "", "", false);
  m_navRight->setStyleSheet(
      "QPushButton { border: none; background: transparent; image: url(:/res/nav_right.png); }"
      "QPushButton:hover { image: url(:/res/nav_right_hi.png); }");
  m_navRight->setIcon(QIcon());
  m_navLeft->hide();
  m_navRight->hide();
  connect(m_navLeft, &QPushButton::clicked, this, &MainWindow::GotoLeft);

  // Status-bar controls inside the status label.
  auto* sb = new QHBoxLayout(m_status);
  sb->setContentsMargins(2, 0, 2, 0);
  m_battery = new QLabel(m_status);
  m_battery->setMinimumSize(56, 20);
  m_battery->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_battery->setStyleSheet("QLabel { background: transparent; }");
  m_battery->hide();
  m_dwlProgress = new QProgressBar(m_status);
  m_dwlProgress->setMinimumSize(128, 20);
  m_dwlProgress->setAlignment(Qt::AlignCenter);
  m_dwlProgress->setStyleSheet("QProgressBar { border: 1px solid #808080; border-radius: 4px; color: #c0c0c0; }");
  m_dwlProgress->hide();
  m_dwlAbort = new QPushButtonNF(tr("Abort"), m_status);
  m_dwlAbort->setFixedSize(80, 20);
  m_dwlAbort->hide();
  sb->addWidget(m_battery, 0, Qt::AlignLeft);
  sb->addWidget(m_dwlProgress, 0, Qt::AlignLeft);
  sb->addWidget(m_dwlAbort, 0, Qt::AlignLeft);
  sb->addStretch(1);

  // The controls.
  m_rateLbl = ParamLabel(this, 176, "FPS");
  m_expLbl = ParamLabel(this, 272, "EXPOSURE");
  m_resLbl = ParamLabel(this, 100, "RESOLUTION");
  m_bufLbl = ParamLabel(this, 136, "BUFFER");
  m_syncLbl = ParamLabel(this, 110, "SYNC-IN");
  m_trigLbl = ParamLabel(this, 130, "TRIGGER");
  m_acqWnd = new AcquisitionWnd(this);
  m_camA = TextButton(this, "CAM\nA", true, 48, 48);
  m_camB = TextButton(this, "CAM\nB", true, 48, 48);
  m_camAB = TextButton(this, "CAM\nAB", true, 48, 48);
  m_info = TextButton(this, "INFO", false);
  m_reset = TextButton(this, "RESET", false);
  m_image = TextButton(this, "IMAGE", true);
  m_colour = TextButton(this, "COLOR\nBALANCE", true);
  m_lut = TextButton(this, "LUT", true);
  m_histo = TextButton(this, "HISTOGRAM", true);
  m_pbBar = new QPlaybackWnd(false, this);
  m_system = IconButton(this, 64, ":/res/system.png", "", "", "System Menu", false);
  m_enum = IconButton(this, 64, ":/res/enum.png", "", "", "Enumerate cameras", false);
  m_save = IconButton(this, 64, ":/res/save.png", "", "", "Download RAW images", false);
  m_trash = IconButton(this, 48, ":/res/trash.png", "", "", "Drag and drop to Delete", false);
  m_eraseAll = new QPushButtonEx(this);
  m_eraseAll->setFixedSize(48, 48);
  m_eraseAll->setIcon(QIcon(":/res/trashred.png"));
  m_eraseAll->setIconSize(QSize(44, 44));
  m_eraseAll->setToolTip("Double click to erase the full memory");
  m_eraseAll->setStyleSheet(kIconButtonStyle);
  m_eraseAll->setFocusPolicy(Qt::NoFocus);
  m_zoom = IconButton(this, 64, ":/res/zoom.png", ":/res/zoom_off.png", "", "Zoom Selection", false);
  m_zoom->setEnabled(false);
  m_trigger = IconButton(this, 64, ":/res/rec.png", ":/res/rec_off.png", "", "Trigger!", false);
  m_pause = IconButton(this, 64, ":/res/pause.png", ":/res/pause_off.png", "", "Pause/Restart", false);
  struct Pb { const char* icon; const char* checked; const char* tip; bool checkable; };
  // The order is fixed by use: OnPlaybackStop unchecks 3 and 5, the stop button is 4, and
  // SwitchLayout sets 1 to 7 as one group with 0 and 8 apart.
  static const Pb kPb[9] = {{":/res/pb_direct.png", ":/res/pb_loop.png", "Direct/Loop Playback", true},
                            {":/res/pb_first.png", "", "First image", false},
                            {":/res/pb_prev.png", "", "Previous image", false},
                            {":/res/pb_rew.png", "", "Rewind", true},
                            {":/res/pb_stop.png", "", "Playback Stop", false},
                            {":/res/pb_fwd.png", "", "Forward", true},
                            {":/res/pb_next.png", "", "Next image", false},
                            {":/res/pb_last.png", "", "Last image", false},
                            {":/res/pb_speed_01x.png", "", "Playback Speed", false}};
  for (int i = 0; i < 9; ++i)
    m_pbButtons[i] = IconButton(this, 64, kPb[i].icon, "", kPb[i].checked, kPb[i].tip, kPb[i].checkable);

  connect(m_system, &QPushButton::clicked, this, &MainWindow::EditSystem);
  connect(m_enum, &QPushButton::clicked, this, &MainWindow::EnumerateCameras);
  connect(m_trigger, &QPushButton::clicked, this, &MainWindow::TriggerRecording);
  connect(m_pause, &QPushButton::clicked, this, &MainWindow::StopRestartCamera);
  connect(m_info, &QPushButton::clicked, this, &MainWindow::InfoCamera);
  connect(m_reset, &QPushButton::clicked, this, &MainWindow::ResetCamera);
  connect(m_zoom, &QPushButton::clicked, this, &MainWindow::EditZoom);
  connect(m_pbButtons[4], &QPushButton::clicked, this, &MainWindow::OnPlaybackStop);

  EnableButtons(false, false);
  // Nothing to trigger or pause before a camera is open.
  m_trigger->setEnabled(false);
  m_pause->setEnabled(false);

  // Paired with one UnloadDriver, in closeEvent or else in the destructor; m_closed tells whether
  // closeEvent has done it.
  CZrCamera::LoadDriver(1);

  m_zoomCtl = new QZoomControl(this);
  m_zoomCtl->hide();
  connect(m_zoomCtl, &QZoomControl::imageZoom, this, &MainWindow::SelectZoom);

  connect(this, &MainWindow::editIP, this, &MainWindow::EditIPAddress);
  // The worker emits these from its own thread while the window lives in the GUI thread, so Qt
  // queues the calls and the slots may touch widgets.
  connect(&m_thread, &CamThread::refreshedImage, this, &MainWindow::RefreshImage);
  connect(&m_thread, &CamThread::playbackStop, this, &MainWindow::OnPlaybackStop);
  connect(this, &MainWindow::recordEnd, this, &MainWindow::EndRecording);
  connect(this, &MainWindow::notification, this, &MainWindow::Notification);
  connect(this, &MainWindow::batteryStatus, this, &MainWindow::RefreshBatteryStatus);

  // Set-up of the recording cycle, playback and layouts.
  SetupRecordingCycle();

  // Set-up of the download.
  SetupDownload();

  // Set-up of the acquisition settings.
  SetUpAcquisitionSettings();

  // Set-up of the image settings.
  SetupImageSettings();

  // Has to come before the first start: without a window the worker's loop returns at once.
  m_thread.InitThread(this);
  SwitchLayout(0);
}

MainWindow::~MainWindow() {
  // A window destroyed without a close (tests) still stops the worker and the cameras.
  if (!m_closed) {
    // The worker goes first because its step reads through m_mgr, and the driver goes last because
    // the cameras are closed through it.
    m_thread.ExitThread();
    if (m_mgr.openCamerasCount() > 0) {
      m_mgr.RestoreCameraConfiguration();
      m_mgr.CloseCameras();
    }
    CZrCamera::UnloadDriver();
  }
  // Deleted while the members that its preview callbacks use still exist; it is null after
  // LeaveCameras.
  delete m_advDlg;
}

QPushButton* MainWindow::systemButton() const { return m_system; }
QPushButton* MainWindow::triggerButton() const { return m_trigger; }
QPushButton* MainWindow::pauseButton() const { return m_pause; }
QPushButton* MainWindow::enumerateButton() const { return m_enum; }

// ---------------------------------------------------------------------------------------------
// Layout

void MainWindow::SwitchLayout(int layout) {
  // Layout 0 is the camera view and 1 is playback. Each call starts from bare bars: the old
  // layouts go, the controls are hidden, and those of the wanted layout are added and shown. The
  // widgets themselves live on from one layout to the next.
  QWidget* table[] = {m_rateLbl, m_expLbl, m_resLbl, m_bufLbl, m_syncLbl, m_trigLbl, m_info, m_reset,
                      m_image, m_colour, m_lut, m_histo, m_system, m_enum, m_trigger, m_pause, m_zoom,
                      m_acqWnd, m_pbBar, m_save, m_trash, m_eraseAll};
  for (QWidget* bar : {m_topBar, m_middleBar, m_bottomBar}) DeleteLayout(bar);
  for (QWidget* w : table) w->hide();
  for (QPushButtonNF* b : m_pbButtons)
    if (b) b->hide();
  for (QWidget* w : {m_camA, m_camB, m_camAB}) w->hide();
  auto* top = new QHBoxLayout(m_topBar);
  auto* mid = new QHBoxLayout(m_middleBar);
  auto* bot = new QHBoxLayout(m_bottomBar);
  top->setContentsMargins(2, 2, 2, 2);
  bot->setContentsMargins(2, 2, 2, 2);
  // Counted at the time of the call, so a layout has to be switched after cameras are opened or
  // closed, not before.
  const bool pair = m_mgr.openCamerasCount() >= 2;
  if (layout == 0) {
    mid->setContentsMargins(4, 4, 4, 4);
    for (QWidget* w : {m_rateLbl, m_expLbl, m_resLbl, m_bufLbl, m_syncLbl, m_trigLbl}) {
      top->addWidget(w);
      w->show();
    }
    // Added here to stand left of the other buttons; the end of the method shows them for both
    // layouts.
    if (pair)
      for (QWidget* w : {m_camA, m_camB, m_camAB}) mid->addWidget(w);
    for (QWidget* w : {m_info, m_image, m_colour, m_lut, m_histo, m_reset}) {
      mid->addWidget(w);
      w->show();
    }
    bot->addWidget(m_system);
    bot->addWidget(m_enum);
    bot->addStretch(1);
    bot->addWidget(m_trigger, 0, Qt::AlignVCenter);
    bot->addWidget(m_pause);
    bot->addStretch(1);
    bot->addWidget(m_zoom);
    for (QWidget* w : {m_system, m_enum, m_trigger, m_pause, m_zoom}) w->show();
  } else {
    mid->setContentsMargins(0, 0, 0, 0);
    top->addWidget(m_eraseAll);
    if (pair)
      for (QWidget* w : {m_camA, m_camB, m_camAB}) top->addWidget(w);
    top->addWidget(m_acqWnd, 1);
    top->addWidget(m_trash);
    mid->addWidget(m_pbBar);
    bot->addWidget(m_save);
    bot->addStretch(2);
    for (int i = 1; i <= 7; ++i) bot->addWidget(m_pbButtons[i]);
    bot->addStretch(1);
    bot->addWidget(m_pbButtons[0]);
    bot->addWidget(m_pbButtons[8]);
    bot->addWidget(m_zoom);
    for (QWidget* w : {static_cast<QWidget*>(m_eraseAll), static_cast<QWidget*>(m_acqWnd),
                       static_cast<QWidget*>(m_trash), static_cast<QWidget*>(m_pbBar),
                       static_cast<QWidget*>(m_save), static_cast<QWidget*>(m_zoom)})
      w->show();
    for (int i : {0, 1, 2, 3, 4, 5, 6, 8}) m_pbButtons[i]->show();
    m_navLeft->show();
    m_navRight->hide();
  }
  if (pair)
    for (QWidget* w : {m_camA, m_camB, m_camAB}) w->show();
  else if (m_mgr.openCamerasCount() == 1)
    m_enum->hide();
  m_layout = layout;
}

// The arrows and pop-up menus belong to no layout and have to be placed by hand after a resize.
void MainWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  MoveButtonMenus();
  MoveNavigationArrows();
}

void MainWindow::MoveNavigationArrows() {
  const QRect v = m_view->geometry();
  // Centred on the view's height: in the smallest window the view starts at (4, 70) and measures
  // 1008 x 520, which puts the arrows at y = 70 + 240 = 310 and at x = 4 and 972.
  const int y = v.y() + (v.height() - 40) / 2;
  m_navLeft->move(v.x(), y);
  m_navRight->move(v.x() + v.width() - 40, y);
  m_navLeft->raise();
  m_navRight->raise();
}

// Trigger, pause and zoom are not touched here and are switched by the callers; colour balance
// also needs a colour camera.
void MainWindow::EnableButtons(bool enable, bool colour) {
  for (QWidget* w : {static_cast<QWidget*>(m_rateLbl), static_cast<QWidget*>(m_expLbl),
                     static_cast<QWidget*>(m_resLbl), static_cast<QWidget*>(m_bufLbl),
                     static_cast<QWidget*>(m_syncLbl), static_cast<QWidget*>(m_trigLbl),
                     static_cast<QWidget*>(m_info), static_cast<QWidget*>(m_reset),
                     static_cast<QWidget*>(m_image), static_cast<QWidget*>(m_lut),
                     static_cast<QWidget*>(m_histo), static_cast<QWidget*>(m_camA),
                     static_cast<QWidget*>(m_camB), static_cast<QWidget*>(m_camAB)})
    w->setEnabled(enable);
  m_colour->setEnabled(enable && colour);
}

void MainWindow::SelectZoom(int percent) {
  // -1 stands for fit to window; the control is then told the factor that the fit produced.
  if (percent == -1) {
    m_view->fitToWindow();
    m_zoomCtl->setZoomFitLabel(m_view->m_zoom);
  } else {
    m_view->setZoom(percent);
  }
  m_zoomCtl->hide();
}

void MainWindow::EditZoom() {
  if (!CurrentCamera()) return;
  if (m_zoomCtl->isVisible()) {
    m_zoomCtl->hide();
    return;
  }
  HideWidgets(0);
  // The size has to be settled first, since the position is counted back from the right edge and
  // up from the bottom panel.
  m_zoomCtl->adjustSize();
  const int x = width() - m_zoomCtl->width() - 4;
  const int y = m_bottomPanel->y() - 1 - m_zoomCtl->height();
  m_zoomCtl->move(x, y);
  m_zoomCtl->show();
  m_zoomCtl->raise();
}

// ---------------------------------------------------------------------------------------------
// Settings

QString MainWindow::BackgroundStyle(int index) {
  static const char* const kGreys[4] = {"#000000", "#181818", "#303030", "#484848"};
  // Without a selector the sheet applies to the window and, through Qt's cascade, to children that
  // have no rule of their own for these properties. The clamp keeps a bad index inside the four
  // greys.
  return QString("background-color: %1; font-size:13px; font-weight:normal;").arg(kGreys[std::clamp(index, 0, 3)]);
}

void MainWindow::ApplyBackground() { setStyleSheet(BackgroundStyle(m_background)); }

void MainWindow::ReadGlobalSettings() {
  QSettings s("KVN", "HX");
  // Values that index tables (or travel to the driver) are brought into their ranges.
  m_jumboPacket = std::clamp(s.value("Settings/JumboPacket", -1).toInt(), -1, 5);
  m_netAdapter = s.value("Settings/NetAdapter", "*ALL*").toString();
  m_downloadFolder = s.value("Settings/DownloadFolder", "").toString();
  m_networkPerformance = std::clamp(s.value("Settings/NetworkPerformance", 2500).toInt(), 100, 15000);
  m_exposureUnits = std::clamp(s.value("Settings/ExposureUnits", 0).toInt(), 0, 2);
  m_background = std::clamp(s.value("Settings/Background", 0).toInt(), 0, 3);
  m_acqNameOption = std::clamp(s.value("Settings/AcqNameOption", 0).toInt(), 0, 1);
  m_autoDownloadOption = std::clamp(s.value("Settings/AutoDownloadOption", 0).toInt(), 0, 1);
  m_trace = std::clamp(s.value("Settings/Trace", 0).toInt(), 0, 1);
  m_acqName = s.value("Settings/AcqName", "").toString();
  m_optimizeForTablet = std::clamp(s.value("Settings/OptimizeForTablet", 1).toInt(), 0, 1);
  // The first start has no folder stored: the default one is made and saved at once, before the
  // operator has changed an option.
  if (m_downloadFolder.isEmpty()) {
    m_downloadFolder = DefaultDownloadFolder();
    QDir().mkpath(m_downloadFolder);
    s.setValue("Settings/DownloadFolder", m_downloadFolder);
    s.sync();
  }
  // Called for its effect of making the default folder again; a folder still missing is reported
  // later by ShowMainWindow, which repeats the check.
  CheckDownloadFolder();
  ApplyDriverSettings();
  ApplyBackground();
}

QString MainWindow::DefaultDownloadFolder() { return QDir::cleanPath(QDir::homePath() + "/KVN/Download"); }

bool MainWindow::CheckDownloadFolder() {
  if (QFileInfo(m_downloadFolder).isDir()) return true;
  // The console's own folder under the home folder is made again, as on the first start.
  // Another folder may be a disk that is not mounted: it is not made in its place.
  return QDir::cleanPath(m_downloadFolder) == DefaultDownloadFolder() && QDir().mkpath(m_downloadFolder);
}

void MainWindow::WarnDownloadFolder() {
  ShowMessageBox(tr("The default download folder is unavailable. Please open the Options window and select a "
                    "valid folder to download the images."),
                 2);
}

void MainWindow::WriteGlobalSettings() {
  QSettings s("KVN", "HX");
  s.setValue("Settings/JumboPacket", m_jumboPacket);
  s.setValue("Settings/NetAdapter", m_netAdapter);
  s.setValue("Settings/DownloadFolder", m_downloadFolder);
  s.setValue("Settings/NetworkPerformance", m_networkPerformance);
  s.setValue("Settings/ExposureUnits", m_exposureUnits);
  s.setValue("Settings/Background", m_background);
  s.setValue("Settings/AcqNameOption", m_acqNameOption);
  s.setValue("Settings/Trace", m_trace);
  s.setValue("Settings/AutoDownloadOption", m_autoDownloadOption);
  s.setValue("Settings/AcqName", m_acqName);
  s.setValue("Settings/OptimizeForTablet", m_optimizeForTablet);
  s.sync();
}

void MainWindow::ApplyDriverSettings() {
  int ip = 0;
  // The address is 0 for "*ALL*" and also when the stored adapter is not found, whatever the
  // lookup left in it.
  if (m_netAdapter != "*ALL*" && !Ut_IPAddressFromMacAddress(m_netAdapter, &ip)) ip = 0;
  QKVNCamera::SetNetworkAdapterIPAddress(ip);
  QKVNCamera::SetImagesFolder(m_downloadFolder);
  // Kept in a local because the call takes a pointer to the bytes.
  QByteArray trace = (m_downloadFolder + "/" + "sd_trace.txt").toLocal8Bit();
  m_mgr.SetCameraDiagnosticTrace(trace.data(), m_trace);
}

void MainWindow::InitColorBalanceTables(const QString& appDirPath) {
  QString path = appDirPath;
  // Drops the last folder of the path: "/opt/deck/bin" gives "/opt/deck/Resources". A path whose
  // only slash is the first character stays whole.
  const int slash = path.lastIndexOf('/');
  if (slash > 0) path = path.left(slash);
  m_colorBalance.LoadFromFile(path + "/Resources");
}

_CONFIG MainWindow::CurrentConfig() const {
  // The values have to follow the order of the members in _CONFIG: they are all int, so the
  // compiler would not notice a swap.
  return _CONFIG{m_jumboPacket, m_networkPerformance, m_exposureUnits, m_acqNameOption,
                 m_autoDownloadOption, m_background, m_trace};
}

void MainWindow::GeneralOptionsApp() {
  _CONFIG cfg = CurrentConfig();
  ConfigDlg dlg(&cfg, m_downloadFolder, m_netAdapter, this);
  // After Cancel nothing has changed, since the dialog worked on its own copy.
  if (dlg.exec() != QDialog::Accepted) return;
  dlg.GetConfig(&cfg, m_downloadFolder, m_netAdapter);
  m_jumboPacket = cfg.nJumboPacket;
  m_networkPerformance = cfg.nNetworkPerformance;
  m_exposureUnits = cfg.nExposureUnits;
  m_acqNameOption = cfg.nAcqNameOption;
  m_autoDownloadOption = cfg.nAutoDownloadOption;
  m_background = cfg.nBackground;
  m_trace = cfg.nTrace;
  ApplyDriverSettings();
  // Open cameras get the new network values and are configured again; the exposure text is rebuilt
  // because its unit may have changed. With no camera open the search is repeated, as another
  // adapter may reach other cameras.
  if (m_mgr.openCamerasCount() > 0) {
    m_mgr.SetCameraDatagramSize(m_jumboPacket);
    m_mgr.SetCameraParameter(ZR_PARAM_NET_PERFORM, m_networkPerformance);
    ConfigureCamera();
    if (QKVNCameraM* cam = CurrentCamera())
      SetExposureText(int(cam->GetParam(ZR_PARAM_EXPOSURE) / 1000), int(cam->GetParam(ZR_PARAM_EXPOSURE_MAX) / 1000));
  } else {
    EnumerateCameras();
  }
  ApplyBackground();
  WriteGlobalSettings();
}

void MainWindow::SelectJpeg(int mode) {
  m_mgr.SetCameraParameter(ZR_PARAM_JPEG, mode);
  // JPEG and the tablet optimization exclude each other: choosing a JPEG mode clears the one, and
  // SelectOptimization turns JPEG off when it sets the other.
  if (mode != 0) m_optimizeForTablet = 0;
}

void MainWindow::SelectOptimization(int on) {
  m_optimizeForTablet = on ? 1 : 0;
  if (on) m_mgr.SetCameraParameter(ZR_PARAM_JPEG, 0);
}

void MainWindow::ShowMainWindow() {
  setWindowOpacity(1);
  // The options open once; if the operator leaves them without a valid folder the window still
  // works, and OpenCamera warns again.
  if (!CheckDownloadFolder()) {
    WarnDownloadFolder();
    GeneralOptionsApp();
  }
}

// ---------------------------------------------------------------------------------------------
// Boxes, status, system menu

int MainWindow::ShowMessageBox(const QString& text, int kind) { return deck::ShowMessageBox(this, text, kind); }
int MainWindow::MessageBoxYesNo(const QString& text) { return deck::MessageBoxYesNo(this, text); }

// The caller deletes the box; as a child it would otherwise stay until the window goes.
QMessageBox* MainWindow::BuildAboutBox() {
  auto* box = new QMessageBox(this);
  box->setWindowTitle(tr("About Stroval Deck"));
  box->setIconPixmap(QPixmap(":/res/camera.png"));
  box->setTextFormat(Qt::RichText);
  box->setText(QString("<p><b>Stroval Deck</b><br/>Touch screen application for Windows and MAC<br/>"
                       "Version <b>%1</b><br/>Made by KVN. All rights reserved.</p>")
                   .arg(kVersion));
  box->setStyleSheet(zrui::kDeckMessageStyle);
  box->setStandardButtons(QMessageBox::Ok);
  return box;
}

void MainWindow::AboutBox() {
  QMessageBox* box = BuildAboutBox();
  box->exec();
  delete box;
}

void MainWindow::SetStatus(const char* word) {
  // While a download shows its progress the status line is its own: a change is shown after.
  if (m_downloading) {
    // The whole line is stored, prefix included, so a later change of the prefix does not alter
    // it.
    m_pendingStatus = m_camPrefix + tr(word);
    return;
  }
  m_status->setText(m_camPrefix + tr(word));
}

// Builds the prefix that SetStatus puts before its word, such as "name (model) - 10 bit - " before
// "Armed". The status line itself changes at the next SetStatus.
void MainWindow::BuildCamString(QKVNCameraM* camera, int depthIndex) {
  if (m_mgr.IsMultiCameraView()) {
    m_camPrefix = "Multi Camera (3D) - ";
  } else if (camera) {
    char name[160] = {}, model[256] = {};
    camera->GetCameraName(name);
    camera->FormatModelString(model, 1);
    m_camPrefix = QString("%1 (%2) - ").arg(QString::fromLocal8Bit(name), QString::fromLocal8Bit(model));
  } else {
    m_camPrefix.clear();
  }
  if (camera) {
    const int d = std::clamp(depthIndex, 0, 7);
    m_camPrefix += QString(camera->IsColor() ? kColourDepth[d] : kMonoDepth[d]) + " - ";
  }
}

// The menu is made at its first use and then kept; a click while it is open closes it.
void MainWindow::EditSystem() {
  if (!m_sysMenu) {
    m_sysMenu = new QButtonMenu(Qt::Vertical, this);
    m_sysMenu->setObjectName("systemMenu");
    m_sysMenu->setButtons(5, 108, 40, 4, false, kTextButtonStyle);
    // The position of a text is the index that SelectSystem receives, so its cases have to follow
    // this order.
    const QString texts[5] = {tr("Options..."), tr("Stroval Replay"), tr("About..."), tr("Advanced..."), tr("Exit")};
    for (int i = 0; i < 5; ++i) m_sysMenu->setText(i, texts[i]);
    connect(m_sysMenu, &QButtonMenu::buttonClicked, this, &MainWindow::SelectSystem);
    m_sysMenu->hide();
  }
  if (m_sysMenu->isVisible()) {
    m_sysMenu->hide();
    return;
  }
  HideWidgets(0);
  m_sysMenu->move(m_system->mapTo(this, QPoint(0, 0)).x(), m_bottomPanel->y() - 1 - m_sysMenu->height());
  m_sysMenu->show();
  m_sysMenu->raise();
}

void MainWindow::SelectSystem(int index) {
  if (m_sysMenu) m_sysMenu->hide();
  // Lets Qt repaint without the menu before a modal dialog or another long action starts.
  QCoreApplication::processEvents();
  switch (index) {
    case 0: GeneralOptionsApp(); break;
    case 1: LaunchSR(); break;
    case 2: AboutBox(); break;
    case 3: EditAdvanced(); break;
    case 4: close(); break;
    default: break;
  }
}

QString MainWindow::ViewerPath() { return QCoreApplication::applicationDirPath() + "/StrovalReplay"; }

void MainWindow::LaunchSR() {
  // Started by its full path beside the console, never by a name looked up in the working
  // folder; a viewer that cannot start gives no message.
  QProcess::startDetached(ViewerPath(), {}, QCoreApplication::applicationDirPath());
}

// ---------------------------------------------------------------------------------------------
// Cameras

QKVNCameraM* MainWindow::CurrentCamera() { return m_mgr.openCamerasCount() > 0 ? m_mgr.camera(-1) : nullptr; }

// Compares addresses without reading through the pointer, so a queued signal may bring one whose
// camera has been closed.
bool MainWindow::IsOpenCamera(void* camera) {
  for (int i = 0; i < m_mgr.openCamerasCount(); ++i)
    if (m_mgr.camera(i) == camera) return true;
  return false;
}

// The layout goes before the tiles and the count returns to 0, so a search that finds nothing
// leaves an empty view with no dangling entries.
void MainWindow::RemoveCameraButtons() {
  DeleteLayout(m_view);
  m_tileLayout = nullptr;
  for (int i = 0; i < m_tilesCount; ++i) {
    delete m_tiles[i];
    m_tiles[i] = nullptr;
  }
  m_tilesCount = 0;
}

void MainWindow::EnumerateCameras() {
  RemoveCameraButtons();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const int n = std::min(m_mgr.Enumerate(0xB0), int(QKVNCameraMgr::kMaxCameras));
  QApplication::restoreOverrideCursor();
  if (n <= 0) return;
  QBoxLayout* box = nullptr;
  QGridLayout* grid = nullptr;
  // Up to three tiles stand in one row; from four on they fill a grid three wide, where tile 4
  // goes to row 1, column 1.
  if (n < 4) {
    box = new QHBoxLayout(m_view);
    box->setContentsMargins(16, 16, 16, 16);
    box->setAlignment(Qt::AlignTop);
    m_tileLayout = box;
  } else {
    grid = new QGridLayout(m_view);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setAlignment(Qt::AlignTop);
    m_tileLayout = grid;
  }
  for (int i = 0; i < n; ++i) {
    // Made without a parent: adding it to the layout makes it a child of the view.
    auto* tile = new CamLabel(m_mgr.enumItem(i), n > 1, nullptr);
    tile->setObjectName(QString("camTile%1").arg(i));
    m_tiles[i] = tile;
    if (box) box->addWidget(tile, 0, Qt::AlignTop);
    else grid->addWidget(tile, i / 3, i % 3);
    connect(tile, &QPushLabel::clicked, this, &MainWindow::OpenCamera);
    connect(tile, &CamLabel::infoClicked, this, &MainWindow::InfoCamera);
  }
  m_tilesCount = n;
}

// While a camera is open the list is hidden, not deleted, so leaving the camera can show it again
// with its controls reset.
void MainWindow::ShowCameraButtons(bool show) {
  for (int i = 0; i < m_tilesCount; ++i) {
    m_tiles[i]->setVisible(show);
    if (show) m_tiles[i]->ResetControls();
  }
  m_enum->setVisible(show);
  m_navLeft->setVisible(!show);
  MoveNavigationArrows();
}

void MainWindow::OpenCamera() {
  int index = -1;
  // The slot serves all tiles and finds its own by the sender; with another sender it does
  // nothing.
  for (int i = 0; i < m_tilesCount; ++i)
    if (sender() == m_tiles[i]) index = i;
  if (index < 0) return;
  bool reset = m_tiles[index]->isResetSelected();
  const _ZR_ENUMITEM* item = m_mgr.enumItem(index);
  if (!item) return;
  if (item->LinkType == ZR_LINK_ETHERNET && item->NewDesign == 0) {
    ShowMessageBox(tr("Before opening the camera, the IP address should be changed."), 2);
    // editIP runs EditIPAddress before it returns, which searches again after a successful change;
    // the operator then opens the camera from the new list.
    emit editIP(index);
    return;
  }
  // The first other tile marked for 3D makes this a pair, and a reset asked on either tile counts
  // for both.
  int second = -1;
  for (int i = 0; i < m_tilesCount; ++i)
    if (i != index && m_tiles[i]->is3DSelected()) {
      second = i;
      reset = reset || m_tiles[i]->isResetSelected();
      break;
    }
  // The folder went away after the start, or the options were left without a valid one: the
  // camera opens, and the operator knows that its recordings cannot be saved yet.
  if (!CheckDownloadFolder()) WarnDownloadFolder();
  const ZR_ERROR r = second < 0 ? m_mgr.OpenCamera(index) : m_mgr.OpenCameras(index, second);
  if (r != ZR_ERROR_NONE || m_mgr.openCamerasCount() == 0) {
    ShowMessageBox(tr("Unable to open camera."), 0);
    return;
  }
  ShowCameraButtons(false);
  // The marks are bits by camera index, so those of an earlier session would point at the wrong
  // cameras.
  m_settingsLostMask = 0;
  m_mgr.SetCameraAnnouncementCallback(&MainWindow::AnnouncementCallback, this);

  QKVNCameraM* cam = CurrentCamera();
  int dispW = 1008, dispH = 512;
  _TV_ADAPTER adapters[32];
  const int na = TV_EnumerateNetworkAdapters(adapters, 32);
  // A camera reached through an adapter marked for reduced live gets the tablet optimization,
  // which is also saved, and a 512 x 384 display size instead of 1008 x 512.
  for (int i = 0; i < na; ++i)
    if (adapters[i].ipAddress == cam->GetNetAdpIPAddress() && adapters[i].reducedLive) {
      m_optimizeForTablet = 1;
      QSettings("KVN", "HX").setValue("Settings/OptimizeForTablet", 1);
      dispW = 512;
      dispH = 384;
    }
  const int state =
      m_mgr.InitCameras(reset, m_jumboPacket, m_networkPerformance, m_optimizeForTablet, dispW, dispH);

  // The region controls of this session, before anything can open them.
  m_roiMode = false;
  CreateRoiControls();
  BuildCamString(cam, cam->GetExtPixDepth());
  InitParameterLabels();
  EnableButtons(true, cam->IsColor() != 0);
  m_view->setImageVisible(true);
  m_view->setAsyncZoom(2);
  m_trigger->setEnabled(true);
  m_pause->setEnabled(true);
  m_zoom->setEnabled(true);
  m_battery->setVisible(cam->IsBatteryStatusSupported() != 0);

  if (cam->SegmentsCount() > 0 && CheckMemory(false) == MemoryOptDlg::kReturn) {
    // The operator keeps the recording to view or save it: nothing is armed over it.
    InitCameraThumbnails(1);
    GotoRight();
    return;
  }
  m_mgr.AddCameraSegment();
  // A new segment with less room than the length was cut to that room: BUFFER shows it.
  m_bufLbl->setText(CurrentBufferText());
  if (cam->SegmentsCount() >= 2) {
    // The kept recording gets its strip thumbnail; the new segment is the one armed.
    InitCameraThumbnails(1);
    for (int i = 0; i < m_mgr.openCamerasCount(); ++i) m_mgr.camera(i)->SetCurrentSegment(1);
    m_navRight->show();
  } else {
    m_navRight->hide();
  }
  ArmCameras(state == ZR_STATE_RECORDING || state == ZR_STATE_TRIGGERED ? 5 : 1);
  m_pause->setIcon(PauseIcon());
  m_running = true;
  StartPreview();
  SetStatus("Armed");
  SwitchLayout(0);
  if (m_mgr.openCamerasCount() >= 2) m_camA->setChecked(true);
  // Comes last: a refused arming makes it undo m_running, the worker and the status set above.
  CheckArmed();
}

// The camera index gives the bit: the second camera of a pair sets the value 2. ApplyLostSettings
// clears it after the settings have been taken again.
void MainWindow::MarkSettingsLost(void* camera) {
  for (int i = 0; i < m_mgr.openCamerasCount(); ++i)
    if (m_mgr.camera(i) == camera) m_settingsLostMask |= uint64_t(1) << i;
}

// Called with the worker stopped or the window mutex held: the camera's buffers may change.
void MainWindow::ApplyLostSettings() {
  for (int i = 0; i < m_mgr.openCamerasCount() && m_settingsLostMask; ++i) {
    const uint64_t bit = uint64_t(1) << i;
    // A camera still away keeps its mark and gets the settings at the next arming.
    if ((m_settingsLostMask & bit) && m_mgr.ReapplyCameraSettings(i) == ZR_ERROR_NONE) m_settingsLostMask &= ~bit;
  }
}

// A camera that said it restarted: in live view it gets the operator's settings at once, so
// the live images that follow are decoded with the settings it holds. An armed recording is
// lost with the restart: it ends as a failed one (a pair's other camera is stopped too), and
// the next arming gives the camera the operator's settings. A late report of that arming's end
// finds the window no longer running and is not counted.
void MainWindow::ReapplyAfterRestart() {
  if (!m_running) return;
  if (m_live) {
    QMutexLocker lock(&m_mutex);
    ApplyLostSettings();
    return;
  }
  // The worker is ended before the cameras stop, so no read is under way while they do.
  m_thread.ExitThread();
  m_mgr.StopCameras();
  m_running = false;
  m_frameIndex = 0;
  m_pause->setIcon(QIcon(":/res/pb_fwd.png"));
  SetStatus("Idle");
  if (m_histoDsp && m_histoDsp->isVisible()) EditHistogram();
  // On an open dialog EditAdvanced hides it rather than making another.
  if (m_advDlg && m_advDlg->isVisible()) EditAdvanced();
  ShowMessageBox(RecordingFailedText(), 0);
}

void MainWindow::ArmCameras(int flags) {
  // A camera that restarted records with the operator's settings, not its power-up ones.
  ApplyLostSettings();
  // Every arming starts a new count of recording ends.
  m_endedCameras = 0;
  m_endedMask = 0;
  m_failedMask = 0;
  // The end is reported also when the recording failed, so that the window never waits on.
  const ZR_ERROR r = m_mgr.ArmCameras(&MainWindow::EndAcquisitionCallback, flags | ZR_QUEUE_CALLBACK_ON_FAILURE, this);
  // The first error is kept for CheckArmed, since this method may run with the mutex held: a
  // message box here would keep the mutex until the operator answers and hold up the worker's
  // reads.
  if (r != ZR_ERROR_NONE && m_armError == ZR_ERROR_NONE) m_armError = r;
}

bool MainWindow::CheckArmed() {
  // Called outside the window mutex after an arming: one the cameras refused leaves them
  // stopped (both of a pair, so that neither records alone), and the window says so rather
  // than "Armed". Pause/restart arms again.
  const ZR_ERROR r = m_armError;
  m_armError = ZR_ERROR_NONE;
  if (r == ZR_ERROR_NONE) return true;
  m_thread.ExitThread();
  m_mgr.StopCameras();
  m_running = false;
  m_live = false;
  m_pause->setIcon(QIcon(":/res/pb_fwd.png"));
  m_trigger->setEnabled(false);
  SetStatus("Idle");
  ShowMessageBox(tr("Unable to arm the camera.") + QString(" (%1 %2)").arg(tr("error")).arg(int(r)), 0);
  return false;
}

void MainWindow::StartPreview() {
  // QThread::start does nothing on a running thread, so a worker still in playback has to end
  // before it can start in preview mode.
  m_thread.ExitThread();
  m_thread.StartThread(false, true, 20);
}

void MainWindow::InitParameterLabels() {
  QKVNCameraM* cam = CurrentCamera();
  // Reached after LeaveCameras has closed the cameras: the labels go back to their defaults and
  // the panels close.
  if (!cam) {
    SetDefaultParameterLabels();
    CloseImagePanels();
    return;
  }
  SetExposureText(int(cam->GetParam(ZR_PARAM_EXPOSURE) / 1000), int(cam->GetParam(ZR_PARAM_EXPOSURE_MAX) / 1000));
  m_rateLbl->setText(panel::ValueText("RATE", QString("%1 fps").arg(cam->GetRate())));
  m_bufLbl->setText(CurrentBufferText());
  m_resLbl->setText(ResolutionText(int(cam->GetParam(ZR_PARAM_ROIWIDTH)), int(cam->GetParam(ZR_PARAM_ROIHEIGHT))));
  m_syncLbl->setText(CurrentSyncInText());
  m_trigLbl->setText(CurrentTriggerText());
}


void MainWindow::EditIPAddress(int index) {
  const _ZR_ENUMITEM* item = m_mgr.enumItem(index);
  if (!item) return;
  const uint32_t adapter = item->AdIpAddress;
  // Proposes the adapter's first three bytes and a last one from the serial number: 12300 gives
  // 2300, then 2300 % 256 = 252. If the adapter itself ends in 252 the proposal becomes 253; a
  // clash at 254 goes to 1.
  uint32_t last = (item->SerialNumber % 10000) % 256;
  const uint32_t own = adapter & 0xFF;
  // Never the subnet's own or broadcast number.
  if (last == 0) last = 1;
  else if (last == 255) last = 254;
  if (last == own) last = own == 254 ? 1 : own + 1;
  const uint32_t proposed = (adapter & 0xFFFFFF00u) | last;
  CamIPAddress dlg(item->CamIpAddress, proposed, item->AdNetmask, this);
  if (dlg.exec() != QDialog::Accepted) return;
  if (QKVNCamera::SetCameraIPAddress(item->CameraID, int(dlg.m_newAddress), int(dlg.m_newMask)) != ZR_ERROR_NONE) {
    ShowMessageBox(tr("Unable to update the camera IP Address."), 0);
    return;
  }
  // The pause gives the camera time to take the address before the search.
  Ut_Sleep(1000);
  EnumerateCameras();
}

void MainWindow::InfoCamera() {
  const bool open = m_mgr.openCamerasCount() > 0;
  _ZR_ENUMITEM* item = nullptr;
  int index = -1;
  // The button of an open camera shows that camera's own record; otherwise the sender is a tile,
  // whose position selects the record in the list.
  if (open) {
    item = CurrentCamera()->GetInfo();
  } else {
    for (int i = 0; i < m_tilesCount; ++i)
      if (sender() == m_tiles[i]) index = i;
    item = m_mgr.enumItem(index);
  }
  if (!item) return;
  // The dialog edits the record in place: the open camera's record goes back to this name
  // when the camera refuses the new one.
  char oldName[sizeof item->Name];
  std::memcpy(oldName, item->Name, sizeof oldName);
  CamInfoDlg dlg(item, open, this);
  dlg.exec();
  if (dlg.NameChanged()) {
    if (open) {
      const bool taken = CurrentCamera()->SetCameraName(item->Name) == ZR_ERROR_NONE;
      if (!taken) std::memcpy(item->Name, oldName, sizeof oldName);
      // Built after a refused name has been put back, so the prefix is made from the settled name.
      BuildCamString(CurrentCamera(), CurrentCamera()->GetExtPixDepth());
      if (!taken) ShowMessageBox(tr("Unable to update the camera name."), 0);
    } else {
      m_mgr.SetOpenFlag(index, true);
      m_tiles[index]->SetLabelText(item);
    }
  }
  if (dlg.IPAddressChanged() && !open) {
    // The list keeps the camera's address until the camera has taken the new one.
    if (QKVNCamera::SetCameraIPAddress(item->CameraID, int(dlg.NewIPAddress()), int(dlg.NewNetmask())) !=
        ZR_ERROR_NONE) {
      ShowMessageBox(tr("Unable to update the camera IP Address."), 0);
      return;
    }
    item->CamIpAddress = dlg.NewIPAddress();
    item->CamNetmask = dlg.NewNetmask();
    Ut_Sleep(1000);
    EnumerateCameras();
  }
}

void MainWindow::TriggerRecording() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam || !m_running) return;
  // In record mode 1 the first trigger switches the button off; it comes back when the cameras are
  // armed again.
  if (cam->GetParam(ZR_PARAM_REC_MODE) == 1) m_trigger->setEnabled(false);
  m_mgr.TriggerCameras();
}

// Reads the context during the call and emits the values themselves, so the slot does not need it
// later. The window is the user pointer given in ArmCameras.
void MainWindow::EndAcquisitionCallback(void* context, ZR_ERROR error, unsigned int) {
  auto* ctx = static_cast<ZR_CALLBACK_CONTEXT*>(context);
  if (!ctx || !ctx->user) return;
  emit static_cast<MainWindow*>(ctx->user)->recordEnd(ctx->camera, int(error));
}

void MainWindow::AnnouncementCallback(void* context, char* text) {
  auto* ctx = static_cast<ZR_CALLBACK_CONTEXT*>(context);
  if (!ctx || !ctx->user || !text) return;
  int event = -1, ip = 0;
  // The text is turned into numbers before the signal, which then carries no pointer into the
  // driver's buffer; text that does not convert is dropped.
  if (!QKVNCamera::ConvertAnnouncementString(text, event, ip)) return;
  emit static_cast<MainWindow*>(ctx->user)->notification(ctx->camera, event, ip);
}

void MainWindow::EndRecording(void* camera, int error) {
  // A report queued before the cameras were closed names a camera that is gone; one that
  // arrives when nothing is armed, or a second report of the same camera, is not counted.
  if (!IsOpenCamera(camera) || !m_running) return;
  // The search ends because IsOpenCamera has just found this camera.
  int index = 0;
  while (m_mgr.camera(index) != camera) ++index;
  static_cast<QKVNCameraM*>(camera)->InitAcquisitionVars(true);
  const uint64_t bit = uint64_t(1) << index;
  if (m_endedMask & bit) return;
  m_endedMask |= bit;
  // A recording the driver reports as failed (the camera lost or restarted while it
  // recorded) holds nothing to play back or save.
  if (error != ZR_ERROR_NONE) {
    m_failedMask |= bit;
    m_settingsLostMask |= bit;
  }
  // With a pair the first report stops here. When camera 1 ends first, the mask becomes 2 and the
  // count 1; camera 0 makes them 3 and 2, and the work below runs once.
  if (++m_endedCameras < m_mgr.openCamerasCount()) return;
  m_frameIndex = 0;
  m_running = false;
  m_thread.ExitThread();
  m_pause->setIcon(QIcon(":/res/pb_fwd.png"));
  SetStatus("Idle");
  if (m_histoDsp && m_histoDsp->isVisible()) EditHistogram();
  if (m_advDlg && m_advDlg->isVisible()) EditAdvanced();
  // One failed camera is enough to give up the recording of a pair.
  if (m_failedMask) {
    ShowMessageBox(RecordingFailedText(), 0);
    return;
  }
  // With the download after acquisition the same segment is armed again, but only once the
  // recording is on disk: a download that failed leaves it in playback to be saved.
  if (m_autoDownloadOption == 1 && AutoDownload()) {
    ArmCameras(1);
    SetStatus("Armed");
    m_trigger->setEnabled(true);
    QIcon pause(":/res/pause.png");
    pause.addFile(":/res/pause_off.png", QSize(), QIcon::Disabled);
    m_pause->setIcon(pause);
    StartPreview();
    // Set before CheckArmed, which clears it again if the arming was refused.
    m_running = true;
    CheckArmed();
    return;
  }
  SwitchLayout(1);
  CreateThumbnails(true);
  ReadFrame(0, true);
}

QString MainWindow::RecordingFailedText() const {
  return tr("The recording failed: the camera stopped answering or restarted while it recorded. Nothing was "
            "recorded.");
}

void MainWindow::Notification(void* camera, int event, int address) {
  QKVNCameraM* cam = nullptr;
  // The address in the message decides first; the camera that sent it is used when no camera has
  // that address, provided it is still open. A detached camera is left alone until the operator
  // takes it back.
  if (address != 0) cam = m_mgr.FindCamera(uint32_t(address));
  if (!cam && IsOpenCamera(camera)) cam = static_cast<QKVNCameraM*>(camera);
  if (!cam || cam->IsDetached()) return;
  switch (event) {
    case 0:
      SetStatus("Disconnected");
      cam->SetDisabled(1);
      // It may come back with its power-up settings, so the operator's are sent at the next
      // arming.
      MarkSettingsLost(cam);
      break;
    case 1:
      // Stops the view before the camera is marked: StopRestartCamera looks at the mark first and
      // would then not reach its stopping branch.
      if (m_running) StopRestartCamera();
      cam->SetDisabled(2);
      SetStatus("Detached");
      // Pause stays enabled, as it is the way to take the camera back.
      EnableButtons(false, false);
      ShowMessageBox(tr("The control of the camera has been taken by another computer. Click the Pause/Restart "
                        "button to get the control back."),
                     2);
      break;
    case 2:
    case 3:
      SetStatus(m_live ? "Live" : (m_running ? "Armed" : "Idle"));
      cam->SetDisabled(0);
      // Both events mean that the camera answers again, but 3 also tells of a restart, which costs
      // it its settings.
      if (event == 3) {
        MarkSettingsLost(cam);
        ReapplyAfterRestart();
      }
      break;
    case 5:
      if (cam->GetParam(ZR_PARAM_REC_MODE) != 2) {
        SetStatus("Recording Post-Trigger");
        cam->SetDisabled(0);
      }
      break;
    case 6:
      SetStatus("Saving to Disk...");
      cam->SetDisabled(0);
      break;
    default: break;
  }
}

void MainWindow::StopRestartCamera() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  if (cam->IsDisabled()) {
    SetStatus("Disconnected");
    return;
  }
  // Three cases remain. A detached camera is taken back, read, configured and armed; a running
  // view is stopped and the method ends; a stopped one starts again, live or armed as m_live says.
  if (cam->IsDetached()) {
    EnableButtons(true, cam->IsColor() != 0);
    cam->SetDisabled(0);
    cam->Attach();
    cam->ReadCameraSettings();
    cam->Configure();
    InitParameterLabels();
    ArmCameras(1);
    SetStatus("Armed");
    m_trigger->setEnabled(true);
    m_pause->setIcon(PauseIcon());
  } else if (m_running) {
    m_pause->setIcon(QIcon(":/res/pb_fwd.png"));
    m_thread.ExitThread();
    // In live view no recording is armed, so there is nothing to stop.
    if (!m_live) m_mgr.StopCameras();
    SetStatus("Idle");
    m_running = false;
    m_trigger->setEnabled(false);
    return;
  } else {
    if (m_live) {
      SetStatus("Live");
    } else {
      m_endedCameras = 0;
      ArmCameras(1);
      SetStatus("Armed");
      m_trigger->setEnabled(true);
    }
    m_pause->setIcon(PauseIcon());
  }
  StartPreview();
  m_running = true;
  CheckArmed();
}

void MainWindow::SwitchToLiveMode(bool live) {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  if (cam->IsDisabled()) {
    SetStatus("Disconnected");
    return;
  }
  {
    // The worker reads m_live in Preview under the same mutex, so it sees the flag and the cameras
    // change together.
    QMutexLocker lock(&m_mutex);
    if (m_running && live != m_live) {
      if (live) {
        m_mgr.StopCameras();
        // Live images of a camera that restarted are decoded with the settings it gets here.
        ApplyLostSettings();
      } else {
        m_endedCameras = 0;
        ArmCameras(1);
      }
    }
    // When the view is stopped just the flag changes, and the next restart acts on it.
    m_live = live;
  }
  m_trigger->setEnabled(m_running && !m_live);
  SetStatus(m_running ? (m_live ? "Live" : "Armed") : "Idle");
  // Called after the lock is gone: it may wait for the worker, which may itself be waiting for the
  // mutex in Preview.
  CheckArmed();
}

void MainWindow::ResetCamera() {
  if (!CurrentCamera()) return;
  {
    QMutexLocker lock(&m_mutex);
    // The answer is taken before the stop, because an armed recording has to be stopped and armed
    // again around the reset, while live view needs neither.
    const bool armed = m_running && !m_live;
    if (armed) m_mgr.StopCameras();
    m_mgr.ResetCameras();
    if (armed) {
      m_endedCameras = 0;
      ArmCameras(1);
    }
  }
  CheckArmed();
}

void MainWindow::ConfigureCamera() {
  if (!CurrentCamera()) return;
  {
    QMutexLocker lock(&m_mutex);
    const bool armed = m_running && !m_live;
    if (armed) m_mgr.StopCameras();
    // The same stop and new arming as in ResetCamera, around the configuring of the cameras.
    m_mgr.ConfigureCameras();
    if (armed) {
      m_endedCameras = 0;
      ArmCameras(1);
    }
  }
  CheckArmed();
}

void MainWindow::SelectAdvancedCfg(int dnr, int dnr2, int gauss, int sharpenThreshold) {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  {
    QMutexLocker lock(&m_mutex);
    cam->SetParameter(ZR_PARAM_DYNAMIC_NR, uint32_t(dnr));
    if (cam->IsDNR2Supported()) cam->SetParameter(ZR_PARAM_DYNAMIC_NR2, uint32_t(dnr2));
    cam->SetParameter(ZR_PARAM_GAUSS_FLT, uint32_t(gauss));
    cam->SetParameter(ZR_PARAM_SHARPEN_THR, uint32_t(sharpenThreshold));
  }
  // Called after the block so that the lock is released first: ConfigureCamera takes the mutex
  // itself and may end the worker, which must be able to leave Preview.
  ConfigureCamera();
}

void MainWindow::SelectAdvancedCal(int bkg, int psc, int curBkg, int curPsc) {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  {
    QMutexLocker lock(&m_mutex);
    cam->SetParameter(ZR_PARAM_NOISE_RED, uint32_t(bkg));
    cam->SetParameter(ZR_PARAM_NOISE_SENS, uint32_t(psc));
    cam->SetParameter(ZR_PARAM_NOISE_AUTO, uint32_t(curBkg));
    cam->SetParameter(ZR_PARAM_NOISE_APSC, uint32_t(curPsc));
  }
  ConfigureCamera();
}

void MainWindow::EditAdvanced() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  if (m_advDlg) {
    m_advDlg->Hide();
    return;
  }
  m_advDlg = new AdvancedCfgDlg(cam, this);
  // The dialog can stop the worker for work of its own and start it again; the starter does
  // nothing when the view has been stopped or the worker still runs.
  m_advDlg->SetPreviewStopper([this] { m_thread.ExitThread(); });
  m_advDlg->SetPreviewStarter([this] {
    if (m_running && !m_thread.isRunning()) StartPreview();
  });
  HideWidgets(0);
  connect(m_advDlg, &AdvancedCfgDlg::refreshAdvCfg, this, &MainWindow::SelectAdvancedCfg);
  connect(m_advDlg, &AdvancedCfgDlg::refreshAdvCal, this, &MainWindow::SelectAdvancedCal);
  connect(m_advDlg, &AdvancedCfgDlg::restoreAdvCfg, this, &MainWindow::RestoreAdvancedCfg);
  m_advDlg->show();
  // The effect of a setting is seen in live images while the dialog is open; RestoreAdvancedCfg
  // goes back to the armed view.
  SwitchToLiveMode(true);
}

void MainWindow::RestoreAdvancedCfg() {
  SwitchToLiveMode(false);
  if (m_advDlg) {
    // The call comes from a signal of the dialog itself, so it is deleted after that signal has
    // returned.
    m_advDlg->deleteLater();
    m_advDlg = nullptr;
  }
  // A calibration run stopped the worker: the armed view shows live images again.
  if (m_running && !m_thread.isRunning()) StartPreview();
}

// Returns 0 when there is no camera or its memory still has room, 2 when the operator keeps the
// recordings, and 1 after the memory was erased; with 1 the thumbnails are gone and the free space
// is shown anew.
int MainWindow::CheckMemory(bool fromPlayback) {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam || !cam->isMemoryFull()) return 0;
  MemoryOptDlg dlg(fromPlayback, this);
  dlg.exec();
  if (dlg.selectedOption() == MemoryOptDlg::kReturn) return 2;
  m_mgr.FormatCameraMemory();
  m_acqWnd->removeThumbs();
  int freeMiB = 0, totalMiB = 0;
  cam->GetFreeMemory(freeMiB, totalMiB);
  m_acqWnd->setGeneralInfo(freeMiB, totalMiB, m_downloadFolder);
  return 1;
}

void MainWindow::RefreshBatteryStatus() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  int charge = -1, level = -1;
  cam->GetBatteryStatus(&charge, &level);
  // -1 means that no value came back, and the label stays as it was.
  if (charge == -1 || level == -1) return;
  // Charge codes 0x100 and 0x200 pick pictures 6 and 5; otherwise the level does, 20 percent a
  // step: 47 gives 2 and 100 gives 5.
  const int icon = charge == 0x100 ? 6 : charge == 0x200 ? 5 : std::clamp(level / 20, 0, 5);
  // The sheet is set just when the picture changes, since Qt styles the label anew for each one.
  if (icon != m_batteryIcon) {
    static const char* const kIcons[7] = {"batt_00", "batt_01", "batt_02", "batt_03", "batt_04", "batt_05",
                                          "batt_charge"};
    m_battery->setStyleSheet(
        QString("QLabel { color:#FF8000; background: transparent; background-image:url(:/res/%1.png); "
                "background-position: left center; background-repeat:no-repeat;}")
            .arg(kIcons[icon]));
    m_batteryIcon = icon;
  }
  m_battery->setText(QString("%1%").arg(level));
}

// Ends the view and shows the restart picture; the cameras themselves are not stopped here.
void MainWindow::ExitCameraThread() {
  m_thread.ExitThread();
  m_pause->setIcon(QIcon(":/res/pb_fwd.png"));
  m_running = false;
}

// Serves both the way back to the camera list and the closing of the window; with closing set it
// ends after the cameras are closed, since the widgets are about to go.
void MainWindow::LeaveCameras(bool closing) {
  m_thread.ExitThread();
  Ut_Sleep(10);
  if (m_running) {
    const bool many = m_mgr.openCamerasCount() > 1;
    // Either answer goes on to close the cameras; Yes stops them first.
    if (MessageBoxYesNo(many ? tr("The cameras are armed. Stop the cameras before exit?")
                             : tr("The camera is armed. Stop the camera before exit?")) == QMessageBox::Yes) {
      m_mgr.StopCameras();
      Ut_Sleep(10);
    }
  }
  // Closing a camera left armed ends its recording in the driver, which reports that end
  // while the cameras are closed: it is not a failure of a recording the console waits for.
  m_running = false;
  m_live = false;
  // The dialog was given a pointer to the current camera, so it has to go before the cameras are
  // closed.
  if (m_advDlg) {
    delete m_advDlg;
    m_advDlg = nullptr;
  }
  m_mgr.RestoreCameraConfiguration();
  m_mgr.CloseCameras();
  if (closing) return;
  ShowCameraButtons(true);
  EnableButtons(false, false);
  m_camPrefix.clear();
  CloseAcquisitionPanels();
  InitParameterLabels();
  m_acqWnd->removeThumbs();
  m_pbBar->removeThumbs();
  m_pause->setIcon(QIcon(":/res/pb_fwd.png"));
  m_trigger->setEnabled(false);
  m_pause->setEnabled(false);
  m_zoom->setEnabled(false);
  m_view->resetImage();
  m_status->clear();
  m_navRight->hide();
  m_navLeft->hide();
  m_battery->hide();
  SwitchLayout(0);
}

// Goes back one level: from playback to the camera view, from there to the camera list.
void MainWindow::GotoLeft() {
  // Nothing while a download or a playback loop processes events.
  if (m_downloading || m_playbackBusy) return;
  if (m_mgr.openCamerasCount() == 0) return;
  if (m_layout == 1) LeavePlayback();
  else LeaveCameras(false);
}

void MainWindow::closeEvent(QCloseEvent* e) {
  // Qt may deliver a close more than once; m_closed keeps the session and the driver from being
  // ended twice, also by the destructor.
  if (!m_closed) {
    if (m_mgr.openCamerasCount() > 0) LeaveCameras(true);
    CZrCamera::UnloadDriver();
    m_closed = true;
  }
  e->accept();
}

// ---------------------------------------------------------------------------------------------
// Preview

bool MainWindow::Preview() {
  // Runs on the worker. The lock is held for the whole read, so a GUI method that needs the mutex
  // waits until the read has ended.
  QMutexLocker lock(&m_mutex);
  if (m_mgr.openCamerasCount() == 0) return false;
  if (m_mgr.ReadCameraLive(m_live, 1000) != ZR_ERROR_NONE) return false;
  QKVNCameraM* cam = m_mgr.camera(-1);
  // Reset for this image: -1 and an empty text mean no value, and RefreshImage then leaves the
  // matching label alone.
  m_aeValue = -1;
  m_extRate = -1;
  m_irigText.clear();
  if (cam->IsAutoExposure()) {
    m_aeValue = int(cam->GetAutoExposureValue());
    m_aeMax = int(cam->GetParam(ZR_PARAM_EXPOSURE_MAX));
  }
  if (cam->IsExternalSync()) m_extRate = cam->GetExternalRateValue();
  if (cam->IsIRIGSync()) {
    char irig[128] = {};
    cam->GetIRIGString(irig);
    m_irigText = QString::fromLatin1(irig);
  }
  m_batteryDue = cam->IsBatteryStatusSupported() != 0;
  m_mgr.RefreshCameraQImageBuffer();
  RefreshHistogram();
  // Tells RefreshImage to update the live labels instead of the playback position.
  m_lastWasPlayback = false;
  return true;
}

// One playback step forward (worker or GUI thread). Without loop the step that would pass
// the stop handle lands on it and the next one reports the end; with loop the step past the
// stop handle starts again at the start handle.
bool MainWindow::NextFrame() {
  QMutexLocker lock(&m_mutex);
  if (m_mgr.openCamerasCount() == 0) return false;
  // Frames per step by speed setting, 1 at setting 0 and 20 at setting 6.
  static const int kSteps[7] = {1, 2, 4, 8, 12, 16, 20};
  const int first = m_pbBar->startPosition();
  const int last = m_pbBar->stopPosition();
  // With the stop handle at 99 and steps of 8, 95 goes to 99 without loop and the next call
  // returns false; with loop 95 and 99 both go to the start handle. A position already beyond the
  // handle, such as 120 after it was moved, ends playback even with loop.
  if (m_frameIndex >= last && (!m_playLoop || m_frameIndex != last)) return false;
  m_frameIndex += kSteps[std::clamp(m_playSpeed, 0, 6)];
  if (m_frameIndex > last) m_frameIndex = m_playLoop ? first : last;
  // A frame that cannot be read keeps the previous image; the position still moves.
  if (m_mgr.ReadCameraImage(m_frameIndex) == ZR_ERROR_NONE) m_mgr.RefreshCameraQImageBuffer();
  m_pbBar->setSliderPosition(m_frameIndex);  // only emits; the bar moves on its own thread
  m_lastWasPlayback = true;
  return true;
}

bool MainWindow::PreviousFrame() {
  QMutexLocker lock(&m_mutex);
  if (m_mgr.openCamerasCount() == 0) return false;
  static const int kSteps[7] = {1, 2, 4, 8, 12, 16, 20};
  const int first = m_pbBar->startPosition();
  const int last = m_pbBar->stopPosition();
  // The mirror of NextFrame: with the start handle at 10 and steps of 4, 12 goes to 10 without
  // loop and to the stop handle with it.
  if (m_frameIndex <= first && (!m_playLoop || m_frameIndex != first)) return false;
  m_frameIndex -= kSteps[std::clamp(m_playSpeed, 0, 6)];
  if (m_frameIndex < first) m_frameIndex = m_playLoop ? last : first;
  if (m_mgr.ReadCameraImage(m_frameIndex) == ZR_ERROR_NONE) m_mgr.RefreshCameraQImageBuffer();
  m_pbBar->setSliderPosition(m_frameIndex);
  m_lastWasPlayback = true;
  return true;
}

void MainWindow::RefreshImage() {
  int ae = -1, aeMax = 0, rate = -1;
  QString irig;
  bool battery = false, mt = false, playback = false;
  int index = 0;
  {
    // Image and values are taken together under the lock; the labels, the histogram and the
    // signals come after it, so that the worker is not held up by them.
    QMutexLocker lock(&m_mutex);
    if (m_mgr.openCamerasCount() == 0) return;
    int w = 0, h = 0;
    m_mgr.GetImageSize(&w, &h);
    // The worker writes this buffer, so it is handed to the view inside the lock.
    if (uint8_t* p = m_mgr.GetImagePointer(); p && w > 0 && h > 0) m_view->setImage(p, w, h);
    ae = m_aeValue;
    aeMax = m_aeMax;
    rate = m_extRate;
    irig = m_irigText;
    battery = m_batteryDue;
    mt = m_mtDue;
    playback = m_lastWasPlayback;
    index = m_frameIndex;
  }
  ++m_refreshed;
  ShowHistogram();
  // The live values copied above are left over from the last Preview when a playback frame is
  // shown, so the method ends here.
  if (playback) {
    RefreshIndexAndTime(index);
    return;
  }
  if (ae >= 0) SetExposureText(ae / 1000, aeMax / 1000);
  if (rate >= 0) m_rateLbl->setText(panel::ValueText("RATE", QString("%1 fps").arg(rate)));
  if (!irig.isEmpty()) SetStatus(irig.toLatin1().constData());
  if (battery) emit batteryStatus();
  if (mt) emit testMT();
}

// Serves the stop button and the worker's report of the end. The worker's loop does not end by
// itself when no frame is left; it goes on asking and reporting each period until this slot ends
// it.
void MainWindow::OnPlaybackStop() {
  m_pbButtons[3]->setChecked(false);
  m_pbButtons[5]->setChecked(false);
  if (m_thread.isRunning()) m_thread.ExitThread();
}
