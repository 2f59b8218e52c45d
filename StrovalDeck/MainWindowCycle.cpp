// The console's playback of recordings (position text, stepping, speeds, the slider, frame and
// segment thumbnails, segment selection, deletion and drag to the trash), the arrows between
// live view and playback, the floating panels beside the image and the views of a camera pair.
#include <QApplication>
#include <QCoreApplication>
#include <QDataStream>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>

#include "AcquisitionWnd.h"
#include "AdvancedCfgDlg.h"
#include "Config3D.h"
#include "InfoDlg.h"
#include "MainWindow.h"
#include "WhiteBalCfg.h"
#include "QButtonMenu.h"
#include "QImageView.h"
#include "QImageWidget.h"
#include "QPlaybackWnd.h"
#include "QPushButtonEx.h"
#include "QPushButtonNF.h"
#include "QZoomControl.h"
#include "HistogramDsp.h"
#include "ImageCfg.h"
#include "PixDepthCfg.h"
#include "QPushLabel.h"
#include "QRoiControl.h"
#include "TriggerCfg.h"

namespace {

const char kDragMime[] = "application/kvn-stroval-deck";
constexpr int kBarThumb = 52;
constexpr int kStripThumb = 44;
constexpr int kMaxBarThumbs = 48;

enum { kLoop = 0, kFirst, kPrevious, kRewind, kStop, kForward, kNext, kLast, kSpeed };

int SpeedStep(int index) {
  static const int kSteps[7] = {1, 2, 4, 8, 12, 16, 20};
  return kSteps[std::clamp(index, 0, 6)];
}

// The image scaled with its aspect ratio kept to fill a side x side square, centred on a
// fully transparent square.
QPixmap Thumbnail(const QImage& img, int side) {
  QImage square(side, side, QImage::Format_ARGB32);
  square.fill(Qt::transparent);
  if (!img.isNull()) {
    const QImage s = img.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter p(&square);
    p.drawImage((side - s.width()) / 2, (side - s.height()) / 2, s);
  }
  return QPixmap::fromImage(square);
}

QLabel* StripLabel(const QPixmap& pm) {
  auto* l = new QLabel;
  l->setFixedSize(kStripThumb, kStripThumb);
  l->setAlignment(Qt::AlignCenter);
  l->setStyleSheet("QLabel { background: transparent; border: 2px solid rgba(255,0,0,255); }");
  l->setPixmap(pm.scaledToWidth(kStripThumb, Qt::SmoothTransformation));
  return l;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Set-up

void MainWindow::SetupRecordingCycle() {
  connect(m_navRight, &QPushButton::clicked, this, &MainWindow::GotoRight);
  connect(m_pbButtons[kFirst], &QPushButton::clicked, this, &MainWindow::OnPlaybackFirstFrame);
  connect(m_pbButtons[kLast], &QPushButton::clicked, this, &MainWindow::OnPlaybackLastFrame);
  connect(m_pbButtons[kNext], &QPushButton::clicked, this, &MainWindow::OnPlaybackNextFrame);
  connect(m_pbButtons[kPrevious], &QPushButton::clicked, this, &MainWindow::OnPlaybackPreviousFrame);
  connect(m_pbButtons[kForward], &QPushButton::clicked, this, &MainWindow::OnPlaybackForward);
  connect(m_pbButtons[kRewind], &QPushButton::clicked, this, &MainWindow::OnPlaybackRewind);
  connect(m_pbButtons[kLoop], &QPushButton::clicked, this, &MainWindow::OnPlaybackLoop);
  connect(m_pbButtons[kSpeed], &QPushButton::clicked, this, &MainWindow::OnPlaybackSpeed);
  connect(m_pbBar, &QPlaybackWnd::sliderValueChanged, this, &MainWindow::SliderMoving);
  connect(m_acqWnd, &AcquisitionWnd::acquisitionPressed, this, &MainWindow::StartDragAcquisition);
  connect(m_acqWnd, &AcquisitionWnd::acquisitionInfo, this, &MainWindow::ShowAcquisitionInfo);
  connect(m_eraseAll, &QPushButtonEx::doubleClicked, this, &MainWindow::ImgsDeleteAll);
  connect(m_camA, &QPushButton::clicked, this, &MainWindow::SelectViewA);
  connect(m_camB, &QPushButton::clicked, this, &MainWindow::SelectViewB);
  connect(m_camAB, &QPushButton::clicked, this, &MainWindow::EditViewAB);
}

QPushButton* MainWindow::navigationLeft() const { return m_navLeft; }
QPushButton* MainWindow::navigationRight() const { return m_navRight; }
QPushButton* MainWindow::cameraButton(int i) const {
  return i == 0 ? m_camA : i == 1 ? m_camB : i == 2 ? m_camAB : nullptr;
}
QPushButton* MainWindow::playbackButton(int i) const { return i >= 0 && i <= kSpeed ? m_pbButtons[i] : nullptr; }
QPushButton* MainWindow::trashButton() const { return m_trash; }
QWidget* MainWindow::eraseAllButton() const { return m_eraseAll; }
QPushButton* MainWindow::saveButton() const { return m_save; }

// A close requested while a playback loop processes events would delete the cameras that the
// loop reads: it waits until the loop has finished.
bool MainWindow::event(QEvent* e) {
  if (e->type() == QEvent::Close && m_playbackBusy > 0) {
    m_closePending = true;
    e->ignore();
    return true;
  }
  return QWidget::event(e);
}

// ---------------------------------------------------------------------------------------------
// Frames and the position text

void MainWindow::RefreshIndexAndTime(int index) {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  const int frames = cam->CachedFrames();
  const int pre = cam->CachedPreTrigger();
  const int L = cam->BrocLength();
  const int rate = cam->CachedRate();
  auto seconds = [rate](int pos) { return QString::number(rate > 0 ? double(pos) / rate : 0.0, 'f', 3); };
  QString text;
  if (L > 0) {
    const int pos = index % L - pre;
    text = QString("Image %1 of %2 (BROC: %3 - Pos: %4 - Time: %5 s)")
               .arg(index + 1)
               .arg(frames)
               .arg(index / L + 1)
               .arg(pos)
               .arg(seconds(pos));
  } else {
    const int pos = index - pre;
    text = QString("Image %1 of %2 (Pos: %3 Time: %4 s)").arg(index + 1).arg(frames).arg(pos).arg(seconds(pos));
  }
  if (cam->CachedSyncIn() > 4) {
    char irig[128] = {};
    {
      // The worker's frame reads update the camera's time code.
      QMutexLocker lock(&m_mutex);
      cam->GetIRIGString(irig);
    }
    if (irig[0]) text += " - " + QString::fromLatin1(irig);
  }
  m_status->setText(m_camPrefix + text);
}

void MainWindow::ShowDisplayImage() {
  if (m_mgr.openCamerasCount() == 0) return;
  QMutexLocker lock(&m_mutex);
  int w = 0, h = 0;
  m_mgr.GetImageSize(&w, &h);
  if (uint8_t* p = m_mgr.GetImagePointer(); p && w > 0 && h > 0) m_view->setImage(p, w, h);
}

void MainWindow::ReadFrame(int index, bool text) {
  if (m_mgr.openCamerasCount() == 0) return;
  {
    QMutexLocker lock(&m_mutex);
    // A frame that cannot be read leaves the previous image; the text still follows.
    if (m_mgr.ReadCameraImage(index) == ZR_ERROR_NONE) m_mgr.RefreshCameraQImageBuffer();
  }
  if (text) RefreshIndexAndTime(index);
  ShowDisplayImage();
}

// ---------------------------------------------------------------------------------------------
// Navigation

void MainWindow::StopPlayback() {
  m_pbButtons[kRewind]->setChecked(false);
  m_pbButtons[kForward]->setChecked(false);
  if (m_thread.isRunning()) m_thread.ExitThread();
}

void MainWindow::OnPlaybackFirstFrame() {
  StopPlayback();
  if (!CurrentCamera() || m_playbackBusy) return;
  m_frameIndex = m_pbBar->startPosition();
  ReadFrame(m_frameIndex, true);
  m_pbBar->setSliderPosition(m_frameIndex);
}

void MainWindow::OnPlaybackLastFrame() {
  StopPlayback();
  if (!CurrentCamera() || m_playbackBusy) return;
  m_frameIndex = m_pbBar->stopPosition();
  ReadFrame(m_frameIndex, true);
  m_pbBar->setSliderPosition(m_frameIndex);
}

void MainWindow::OnPlaybackNextFrame() {
  StopPlayback();
  if (m_playbackBusy) return;
  if (NextFrame()) {
    RefreshIndexAndTime(m_frameIndex);
    ShowDisplayImage();
  }
}

void MainWindow::OnPlaybackPreviousFrame() {
  StopPlayback();
  if (m_playbackBusy) return;
  if (PreviousFrame()) {
    RefreshIndexAndTime(m_frameIndex);
    ShowDisplayImage();
  }
}

void MainWindow::OnPlaybackForward() {
  if (m_thread.isRunning() || m_playbackBusy || !CurrentCamera()) {
    StopPlayback();
    return;
  }
  m_pbButtons[kForward]->setChecked(true);
  m_pbButtons[kRewind]->setChecked(false);
  m_thread.StartThread(true, true, 20);
}

void MainWindow::OnPlaybackRewind() {
  if (m_thread.isRunning() || m_playbackBusy || !CurrentCamera()) {
    StopPlayback();
    return;
  }
  m_pbButtons[kRewind]->setChecked(true);
  m_pbButtons[kForward]->setChecked(false);
  m_thread.StartThread(true, false, 20);
}

void MainWindow::OnPlaybackLoop() {
  m_playLoop = !m_playLoop;
  m_pbButtons[kLoop]->setChecked(m_playLoop);
}

void MainWindow::OnPlaybackSpeed() {
  m_playSpeed = (m_playSpeed + 1) % 7;
  m_pbButtons[kSpeed]->setIcon(QIcon(QString(":/res/pb_speed_%1x.png").arg(SpeedStep(m_playSpeed), 2, 10, QChar('0'))));
}

void MainWindow::SetPBButtonsStatus(int s) {
  m_pbButtons[kRewind]->setChecked(s == 1);
  m_pbButtons[kForward]->setChecked(s == 2);
}

void MainWindow::SliderMoving(int value) {
  // Moves that arrive while a frame is still being read (or thumbnails are being built) are
  // dropped; the worker is stopped so that only this thread moves the index.
  if (m_sliderBusy || m_playbackBusy || !CurrentCamera()) return;
  m_sliderBusy = true;
  ++m_playbackBusy;
  StopPlayback();
  QCoreApplication::processEvents();
  m_frameIndex = value;
  ReadFrame(value, true);
  --m_playbackBusy;
  m_sliderBusy = false;
  if (m_closePending && !m_playbackBusy) QTimer::singleShot(0, this, &QWidget::close);
}

void MainWindow::keyPressEvent(QKeyEvent* e) {
  if (CurrentCamera() && m_layout == 1 && !m_thread.isRunning()) {
    if (e->key() == Qt::Key_Right) OnPlaybackNextFrame();
    else if (e->key() == Qt::Key_Left) OnPlaybackPreviousFrame();
  }
  QWidget::keyPressEvent(e);
}

// ---------------------------------------------------------------------------------------------
// Thumbnails

QPixmap MainWindow::FrameThumbnail(int side) {
  QMutexLocker lock(&m_mutex);
  int w = 0, h = 0;
  m_mgr.GetImageSize(&w, &h);
  const uint8_t* p = m_mgr.GetImagePointer();
  if (!p || w < 8 || h < 8) return Thumbnail(QImage(), side);
  // The display buffer is 32-bit ARGB (memory order blue, green, red, alpha).
  const QImage img(p, w, h, w * 4, QImage::Format_ARGB32);
  return Thumbnail(img, side);
}

void MainWindow::RefreshMemoryInfo() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  int freeMiB = 0, totalMiB = 0;
  cam->GetFreeMemory(freeMiB, totalMiB);
  m_acqWnd->setGeneralInfo(freeMiB, totalMiB, m_downloadFolder);
}

void MainWindow::CreateThumbnails(bool stripThumbnail) {
  QKVNCameraM* cam = CurrentCamera();
  // A second call while one builds (its event processing lets taps in) is refused.
  if (!cam || m_playbackBusy) return;
  ++m_playbackBusy;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const int frames = std::max(1, cam->CachedFrames());
  const int pre = cam->BrocLength() > 0 ? 0 : cam->CachedPreTrigger();
  m_pbBar->setSliderRange(0, frames - 1, pre, cam->CachedRate());
  m_pbBar->setStartStopPosition(0, frames - 1);
  m_pbBar->setSliderPosition(std::clamp(m_frameIndex, 0, frames - 1));
  m_pbButtons[kRewind]->setChecked(false);
  m_pbButtons[kForward]->setChecked(false);

  m_pbBar->removeThumbs();
  QWidget* track = m_pbBar->track();
  if (QLayout* old = track->layout()) {
    while (QLayoutItem* item = old->takeAt(0)) delete item;
    delete old;
  }
  auto* row = new QHBoxLayout(track);
  row->setContentsMargins(1, 1, 1, 1);
  row->setSpacing(0);
  // At least one thumbnail, also on a track not laid out yet (the count divides below).
  const int count = std::clamp((track->width() + 1) / kBarThumb, 1, kMaxBarThumbs);
  m_pbBar->setThumbsCount(count);
  const int step = frames / count;
  int lastRead = -1;
  QPixmap pm;
  for (int i = 0; i < count && !m_closePending; ++i) {
    const int frame = i * step;
    if (frame != lastRead) {
      {
        QMutexLocker lock(&m_mutex);
        if (m_mgr.ReadCameraImage(frame) == ZR_ERROR_NONE) m_mgr.RefreshCameraQImageBuffer();
      }
      pm = FrameThumbnail(kBarThumb);
      lastRead = frame;
    }
    auto* thumb = new QLabel;
    thumb->setFixedSize(kBarThumb, kBarThumb);
    thumb->setAlignment(Qt::AlignCenter);
    thumb->setStyleSheet("QLabel { background: transparent; border: 1px solid gray; }");
    thumb->setPixmap(pm);
    row->addWidget(thumb, 1);
    m_pbBar->addThumb(i, thumb);
    if (stripThumbnail && i == 0) {
      const int current = cam->CurrentSegment();
      m_acqWnd->setThumbsCount(cam->SegmentsCount());
      m_acqWnd->setThumb(current, StripLabel(pm), cam->IsSegmentSaved(current) ? 1 : 0);
      RefreshMemoryInfo();
    }
    QCoreApplication::processEvents();
  }
  QApplication::restoreOverrideCursor();
  --m_playbackBusy;
  if (m_closePending && !m_playbackBusy) QTimer::singleShot(0, this, &QWidget::close);
}

void MainWindow::InitCameraThumbnails(int count) {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  count = std::min(count, cam->SegmentsCount());
  m_acqWnd->setThumbsCount(count);
  for (int s = 0; s < count; ++s) {
    {
      QMutexLocker lock(&m_mutex);
      for (int i = 0; i < m_mgr.openCamerasCount(); ++i) {
        m_mgr.camera(i)->SetCurrentSegment(s);
        m_mgr.camera(i)->InitAcquisitionVars(false);
      }
      if (m_mgr.ReadCameraImage(0) == ZR_ERROR_NONE) m_mgr.RefreshCameraQImageBuffer();
    }
    m_acqWnd->setThumb(s, StripLabel(FrameThumbnail(kBarThumb)), 0);
  }
  RefreshMemoryInfo();
}

// ---------------------------------------------------------------------------------------------
// Segments

void MainWindow::SwitchToAcquisition(int index, bool fromStrip) {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam || m_playbackBusy) return;
  if (fromStrip && index == cam->CurrentSegment()) return;
  StopPlayback();
  {
    // Applying a segment's settings may reallocate the frame buffers the worker uses.
    QMutexLocker lock(&m_mutex);
    for (int i = 0; i < m_mgr.openCamerasCount(); ++i) {
      m_mgr.camera(i)->SetCurrentSegment(index);
      m_mgr.camera(i)->InitAcquisitionVars(false);
    }
  }
  m_frameIndex = 0;
  CreateThumbnails(false);
  m_acqWnd->selectThumb(cam->CurrentSegment());
  ReadFrame(0, true);
  m_view->fitToWindow();
  m_zoomCtl->setZoomSelection(0);
  m_zoomCtl->setZoomFitLabel(m_view->m_zoom);
  InitParameterLabels();
}

void MainWindow::ShowAcquisitionInfo(int index) {
  QKVNCameraM* cam = CurrentCamera();
  _ACQ_INFO info{};
  if (!cam || !cam->GetSegmentInfo(index, &info)) return;
  InfoDlg dlg(&info, this);
  dlg.exec();
}

bool MainWindow::DeleteAcquisition(int index) {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam || m_playbackBusy) return false;
  const int before = cam->CurrentSegment();
  StopPlayback();
  bool ok;
  {
    QMutexLocker lock(&m_mutex);
    ok = cam->DeleteSegment(index);
    if (ok)
      for (int i = 0; i < m_mgr.openCamerasCount(); ++i)
        if (m_mgr.camera(i) != cam) m_mgr.camera(i)->DeleteSegment(index);
  }
  if (!ok) return false;
  m_acqWnd->removeThumb(index);
  if (cam->SegmentsCount() == 0) {
    LeavePlayback();
  } else if (index == before) {
    SwitchToAcquisition(cam->CurrentSegment(), false);
  } else {
    // An earlier segment went: the recording shown stays current, one place lower.
    m_acqWnd->selectThumb(cam->CurrentSegment());
  }
  RefreshMemoryInfo();
  return true;
}

void MainWindow::ImgsDeleteAll() {
  if (!CurrentCamera() || m_playbackBusy) return;
  if (MessageBoxYesNo(tr("All images in memory are about to be deleted. Continue?")) != QMessageBox::Yes) return;
  StopPlayback();
  m_acqWnd->removeThumbs();
  m_mgr.FormatCameraMemory();
  RefreshMemoryInfo();
  m_mgr.AddCameraSegment();
  m_navRight->hide();
  InitParameterLabels();
  SwitchLayout(0);
  SetStatus("Idle");
  SwitchMotionTriggerOff();
  StopRestartCamera();
}

// A motion trigger chosen in the trigger panel is switched off on every camera before a new
// recording is armed; the operator chooses it again for that recording.
void MainWindow::SwitchMotionTriggerOff() {
  if (!m_trgCfg || !m_trgCfg->isMotionTriggerSelected()) return;
  {
    QMutexLocker lock(&m_mutex);
    m_mgr.SetCameraParameter(ZR_PARAM_MT_CFG, 0);
  }
  ConfigureCamera();
  m_trigLbl->setText(CurrentTriggerText());
}

// ---------------------------------------------------------------------------------------------
// Arrows

void MainWindow::GotoRight() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam || m_playbackBusy) return;
  m_thread.ExitThread();
  if (!m_live) m_mgr.StopCameras();
  m_running = false;
  m_pause->setIcon(QIcon(":/res/pb_fwd.png"));
  if (m_histoDsp && m_histoDsp->isVisible()) EditHistogram();
  if (m_advDlg && m_advDlg->isVisible()) EditAdvanced();
  SwitchLayout(1);
  if (cam->SegmentsCount() > 1) {
    // The empty segment that was armed goes; the one selected in the strip is shown.
    QMutexLocker lock(&m_mutex);
    const int armed = cam->CurrentSegment();
    for (int i = 0; i < m_mgr.openCamerasCount(); ++i) m_mgr.camera(i)->DeleteSegment(armed);
    int sel = m_acqWnd->selectedThumb();
    if (sel < 0 || sel >= cam->SegmentsCount()) sel = cam->SegmentsCount() - 1;
    for (int i = 0; i < m_mgr.openCamerasCount(); ++i) {
      m_mgr.camera(i)->SetCurrentSegment(sel);
      m_mgr.camera(i)->InitAcquisitionVars(false);
    }
  }
  m_frameIndex = 0;
  if (m_pbBar->thumbsCount() == 0) CreateThumbnails(false);
  m_acqWnd->selectThumb(cam->CurrentSegment());
  ReadFrame(0, true);
  InitParameterLabels();
}

// Back from playback to live view for a new recording.
void MainWindow::LeavePlayback() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  StopPlayback();
  if (CheckMemory(true) == 2) return;
  m_mgr.AddCameraSegment();
  m_navRight->setVisible(cam->SegmentsCount() > 1);
  InitParameterLabels();
  SwitchLayout(0);
  SetStatus("Idle");
  SwitchMotionTriggerOff();
  StopRestartCamera();
}

// The auto download of the whole segment after a recording: true only when it was saved.
bool MainWindow::AutoDownload() { return DoImgsDownload(0, true); }

// ---------------------------------------------------------------------------------------------
// Drag and drop of segment thumbnails

void MainWindow::StartDragAcquisition(int index, int x, int y) {
  QLabel* thumb = m_acqWnd->thumbnail(index);
  if (!thumb || m_playbackBusy || m_dragIndex >= 0) return;
  QByteArray payload;
  {
    QDataStream ds(&payload, QIODevice::WriteOnly);
    ds << qint32(index);
  }
  auto* mime = new QMimeData;
  mime->setData(kDragMime, payload);
  QPixmap pm = thumb->pixmap().scaledToWidth(thumb->width());
  {
    QPainter p(&pm);
    p.setPen(QPen(QColor(255, 128, 0), 4));
    p.drawRect(pm.rect().adjusted(2, 2, -2, -2));
  }
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  drag->setPixmap(pm);
  drag->setHotSpot(QPoint(x, y));
  m_dragStart = QRect();
  m_dragMoved = false;
  m_dragIndex = index;
  thumb->hide();
  if (QPushButton* b = m_acqWnd->infoButton(index)) b->hide();
  const Qt::DropAction result = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
  m_dragIndex = -1;
  if (result == Qt::MoveAction && DeleteAcquisition(index)) return;
  if (QLabel* t = m_acqWnd->thumbnail(index)) t->show();
  if (QPushButton* b = m_acqWnd->infoButton(index)) b->show();
}

bool MainWindow::IsOurDrag(const QMimeData* data) const {
  return data && data->hasFormat(kDragMime) && m_dragIndex >= 0;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
  if (!IsOurDrag(e->mimeData())) {
    e->ignore();
    return;
  }
  if (m_dragStart.isNull()) {
    const QPoint p = e->position().toPoint();
    m_dragStart = QRect(p.x() - 8, p.y() - 8, 16, 16);
  }
  e->setDropAction(Qt::MoveAction);
  e->accept();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* e) {
  if (!IsOurDrag(e->mimeData())) {
    e->ignore();
    return;
  }
  if (!m_dragStart.contains(e->position().toPoint())) m_dragMoved = true;
  e->setDropAction(Qt::MoveAction);
  e->accept();
}

void MainWindow::dropEvent(QDropEvent* e) {
  if (!e->mimeData() || !e->mimeData()->hasFormat(kDragMime)) {
    e->ignore();
    return;
  }
  // The trash target: the trash button grown about its centre to twice its size.
  QRect trash(m_trash->mapTo(this, QPoint(0, 0)), m_trash->size());
  const QPoint c = trash.center();
  trash.setSize(trash.size() * 2);
  trash.moveCenter(c);
  if (m_dragIndex >= 0 && trash.contains(e->position().toPoint())) {
    // The drag's source deletes the segment when the drag ends as a move.
    e->setDropAction(Qt::MoveAction);
    e->accept();
    return;
  }
  e->acceptProposedAction();
  if (m_dragIndex >= 0 && !m_dragMoved) {
    QByteArray payload = e->mimeData()->data(kDragMime);
    QDataStream ds(&payload, QIODevice::ReadOnly);
    qint32 index = -1;
    ds >> index;
    // A tap on a segment thumbnail: select that segment once the drag has returned.
    QTimer::singleShot(0, this, [this, index] { SwitchToAcquisition(index, true); });
  }
}

// ---------------------------------------------------------------------------------------------
// Floating panels and zoom

void MainWindow::RegisterFloatingPanel(QWidget* panel, int kind) {
  // Panels deleted by their owners have left the list by themselves (guarded pointers).
  m_floating.removeIf([](const FloatingPanel& f) { return f.panel.isNull(); });
  for (FloatingPanel& f : m_floating)
    if (f.panel == panel) {
      f.kind = kind;
      return;
    }
  m_floating.append({panel, kind});
}

void MainWindow::ComputeAnchorPoint(int kind, const QSize& panel, int& x, int& y) {
  QWidget* iw = m_view->imageWidget();
  const QRect image = iw ? QRect(iw->mapTo(this, QPoint(0, 0)), iw->size()) : m_view->geometry();
  const QRect view = m_view->geometry();
  if (kind == 0 || kind == 1) {
    x = std::max(view.left(), image.left() - panel.width());
  } else {
    x = image.right() + 1;
    if (x + panel.width() > view.right() + 1) x = view.right() + 1 - panel.width();
  }
  if (kind == 0 || kind == 2) {
    if (image.top() > view.top())
      y = image.height() < panel.height() ? view.top() + (view.height() - panel.height()) / 2 : image.top();
    else
      y = view.top();
  } else {
    y = std::min(view.bottom(), image.bottom()) + 1 - panel.height();
  }
}

// A side panel by the anchor rule, 4 pixels higher; the histogram centred over the bottom
// panel, directly above it.
void MainWindow::PlaceFloatingPanel(QWidget* panel, int kind) {
  if (kind == kAboveBottomPanel) {
    const QRect strip = m_bottomPanel->geometry();
    panel->move(strip.x() + (strip.width() - panel->width()) / 2, strip.top() - panel->height());
    return;
  }
  int x = 0, y = 0;
  ComputeAnchorPoint(kind, panel->size(), x, y);
  panel->move(x, y - 4);
}

void MainWindow::MoveFloatingPanel(QWidget* panel) {
  if (!panel) return;
  for (const FloatingPanel& f : m_floating)
    if (f.panel == panel) PlaceFloatingPanel(panel, f.kind);
}

// The image panel right of the image, its output companion left of it.
void MainWindow::MoveImageControls() {
  MoveFloatingPanel(m_imgCfg);
  MoveFloatingPanel(m_pdCfg);
}

void MainWindow::MoveRoiControls() { MoveFloatingPanel(m_roiCtl); }

void MainWindow::MoveButtonMenus() {
  bool sidePanel = false;
  for (const FloatingPanel& f : m_floating) {
    if (!f.panel) continue;
    if (f.panel == m_roiCtl) {
      // The region panel goes with region mode.
      if (!m_roiMode) continue;
      MoveRoiControls();
    } else if (f.panel == m_imgCfg || f.panel == m_pdCfg) {
      if (f.panel == m_imgCfg) MoveImageControls();
    } else {
      PlaceFloatingPanel(f.panel, f.kind);
    }
    if (f.kind != kAboveBottomPanel) sidePanel = sidePanel || f.panel->isVisible();
  }
  if (m_zoomCtl->isVisible()) {
    m_zoomCtl->move(width() - m_zoomCtl->width() - 4, m_bottomPanel->y() - 1 - m_zoomCtl->height());
  }
  // With no panel beside it the image takes the whole view again.
  if (!m_roiMode && !sidePanel && CurrentCamera() && m_zoomCtl->isFitToWindow()) {
    m_view->fitToWindow();
    m_zoomCtl->setZoomFitLabel(m_view->m_zoom);
  }
}

void MainWindow::ResizeForConfiguration() {
  m_view->backupZoom();
  m_view->fitTo(m_view->width() - 456, m_view->height());
}

void MainWindow::HideFloatingPanels() {
  if (m_sysMenu) m_sysMenu->hide();
  m_zoomCtl->hide();
  // The parameter panels close through their own handlers (HideWidgets), never hidden bare.
  if (m_cfg3D && m_cfg3D->isVisible()) m_cfg3D->Hide();
}

// A press on the window outside the floating panels closes them. (Presses on the region,
// motion-trigger and auto-exposure frames and the white-balance pick are routed by their
// editors before this.)
void MainWindow::mousePressEvent(QMouseEvent* e) {
  // With the white-balance pick on, a tap on the image measures the white there; any other
  // press closes the floating panels. (Presses on the region frames are the frames' own.)
  const QPoint p = e->position().toPoint();
  const QWidget* image = m_view->imageWidget();
  const bool onImage = image && image->isVisible() && QRect(image->mapTo(this, QPoint(0, 0)), image->size()).contains(p);
  if (e->button() == Qt::LeftButton && onImage && m_wbCfg && m_wbCfg->isVisible() && m_wbCfg->isWHiteBalanceOn()) {
    CalculateWhiteBalance(p);
    HideWidgets(4);
  } else {
    HideWidgets(0);
    HideFloatingPanels();
  }
  QWidget::mousePressEvent(e);
}

void MainWindow::wheelEvent(QWheelEvent* e) {
  if (CurrentCamera()) {
    const int dy = e->angleDelta().y();
    if (dy > 0 && m_view->m_zoom < 500) m_view->setZoom(m_view->m_zoom + 1);
    else if (dy < 0 && m_view->m_zoom > 50) m_view->setZoom(m_view->m_zoom - 1);
  }
  e->accept();
}

// ---------------------------------------------------------------------------------------------
// Views of a camera pair

void MainWindow::SelectViewA() { SelectSingleView(0); }
void MainWindow::SelectViewB() { SelectSingleView(1); }

// One camera of the pair on screen (0 A, 1 B): the buttons, the selection, then the live
// status or the current playback frame of that camera.
void MainWindow::SelectSingleView(int index) {
  HideFloatingPanels();
  m_camA->setChecked(index == 0);
  m_camB->setChecked(index == 1);
  m_camAB->setChecked(false);
  if (m_mgr.openCamerasCount() <= index) return;
  QKVNCameraM* cam = m_mgr.camera(index);
  {
    QMutexLocker lock(&m_mutex);
    m_mgr.SelectCamera(index == 0 ? QKVNCameraMgr::kCameraA : QKVNCameraMgr::kCameraB);
  }
  if (m_layout == 0) {
    BuildCamString(cam, cam->GetExtPixDepth());
    SetStatus(cam->IsDisabled() ? "Disconnected" : "Armed");
    m_view->setAsyncZoom(2);
  } else if (!m_thread.isRunning()) {
    ReadFrame(m_frameIndex, true);
  }
}

void MainWindow::EditViewAB() {
  if (m_mgr.openCamerasCount() < 2) {
    m_camAB->setChecked(false);
    return;
  }
  if (!m_cfg3D) {
    m_cfg3D = new Config3D(m_mgr.GetViewMode(), this);
    m_cfg3D->hide();
    connect(m_cfg3D, &Config3D::refresh3DView, this, &MainWindow::SelectABViewMode);
    connect(m_cfg3D, &Config3D::restore3DView, this, &MainWindow::RestoreABViewMode);
    RegisterFloatingPanel(m_cfg3D, 0);
  }
  if (m_cfg3D->isVisible()) {
    m_camAB->setChecked(true);  // the combined view stays; only the panel closes
    m_cfg3D->Hide();
    return;
  }
  m_camA->setChecked(false);
  m_camB->setChecked(false);
  m_camAB->setChecked(true);
  {
    QMutexLocker lock(&m_mutex);
    m_mgr.SelectCamera(QKVNCameraMgr::kBoth);
  }
  if (m_layout == 0) {
    BuildCamString(m_mgr.camera(0), m_mgr.camera(0)->GetExtPixDepth());
    SetStatus("Armed");
  } else if (!m_thread.isRunning()) {
    ReadFrame(m_frameIndex, true);
  }
  HideFloatingPanels();
  // A fit still pending for the next image would undo the room made for the panel.
  m_view->setAsyncZoom(0);
  ResizeForConfiguration();
  m_view->showFrame();
  m_cfg3D->Select3DButton(m_mgr.GetViewMode());
  MoveFloatingPanel(m_cfg3D);
  m_cfg3D->show();
  m_cfg3D->raise();
}

void MainWindow::SelectABViewMode(int mode) {
  {
    QMutexLocker lock(&m_mutex);
    m_mgr.SetViewMode(mode);
  }
  if (m_layout == 1 && !m_thread.isRunning()) ReadFrame(m_frameIndex, true);
}

void MainWindow::RestoreABViewMode() {
  m_view->hideFrame();
  m_view->restoreZoom();
}
