// Download of recordings: the save button and its panel, the frame-by-frame download of the
// current segment (or of the playback bar's range) as a RAW recording or JPEG images for one
// camera or every camera of a pair, with progress and abort in the status line, and the
// playback of the range on the camera's HDMI output followed by a timer.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSettings>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QTimer>
#include <algorithm>

#include "AcquisitionWnd.h"
#include "MainWindow.h"
#include "QButtonMenu.h"
#include "QPlaybackWnd.h"
#include "QPushButtonNF.h"
#include "QZoomControl.h"
#include "SaveOpt.h"

namespace {

const char* const kProgressFormat[3] = {QT_TRANSLATE_NOOP("MainWindow", "Downloading RAW image %v of %m (%p%)"),
                                        QT_TRANSLATE_NOOP("MainWindow", "Downloading JPG image %v of %m (%p%)"),
                                        QT_TRANSLATE_NOOP("MainWindow", "Downloading to HDMI image %v of %m (%p%)")};

// Room kept free beyond the frames themselves: the side files and the calibration file.
constexpr qint64 kSideFilesBytes = qint64(4) << 20;

// Camera types whose HDMI output is switched off while their frames are read.
bool HasHDMIOutput(int type) {
  for (int t : {9, 10, 11, 21, 22, 24, 26})
    if (t == type) return true;
  return false;
}

// Bytes a RAW download of count frames of the camera's current recording writes at most.
qint64 RawDownloadBytes(QKVNCameraM* cam, int count) {
  qint64 frame = 0;
  if (QKVNAcquisition* seg = cam->Segment(cam->CurrentSegment())) frame = seg->frameSize();
  if (frame <= 0) frame = cam->GetParam(ZR_PARAM_FRAME_SIZE);
  if (frame <= 0) {
    int x = 0, y = 0, w = 0, h = 0;
    cam->GetROI(&x, &y, &w, &h);
    frame = qint64(w) * h * 2;
  }
  return qint64(count) * frame + kSideFilesBytes;
}

// Frames of the camera's current recording (FRAMES when it was recorded).
int SegmentFrames(QKVNCameraM* cam) {
  if (cam->CachedFrames() > 0) return cam->CachedFrames();
  const QKVNAcquisition* seg = cam->Segment(cam->CurrentSegment());
  return seg ? seg->length() : int(cam->GetParam(ZR_PARAM_FRAMES));
}

// The files of the driver's RAW recording with the base name "Image", as it names them.
void RemoveUnfinishedRecording(const QString& folder) {
  QDir dir(folder);
  if (!dir.exists()) return;
  const QStringList names = dir.entryList({"Image.raw", "Image.??.raw", "Image.cal", "rawfile.xml", "rawlut.xml",
                                           "rawstats.xml"},
                                          QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& n : names) dir.remove(n);
}

// Frames of the RAW recording in folder as its "rawfile.xml" gives them; 0 without one.
int RecordingFrames(const QString& folder) {
  QFile f(folder + "/rawfile.xml");
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QRegularExpressionMatch m =
      QRegularExpression("<FrameCount>(-?[0-9]+)</FrameCount>").match(QString::fromLatin1(f.read(64 * 1024)));
  return m.hasMatch() ? std::max(0, m.captured(1).toInt()) : 0;
}

// Whether files can be made in folder (created when missing): a probe file is made and removed.
bool FolderWritable(const QString& folder) {
  if (folder.isEmpty() || !QDir().mkpath(folder)) return false;
  QTemporaryFile probe(folder + "/.zrprobe-XXXXXX");
  return probe.open();
}

// A close request while a download runs would destroy the window under the download's event
// processing: it is refused and asks the download to stop instead.
class DownloadCloseGuard : public QObject {
 public:
  DownloadCloseGuard(QObject* window, const bool* busy, bool* abort) : QObject(window), m_busy(busy), m_abort(abort) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == parent() && e->type() == QEvent::Close && *m_busy) {
      *m_abort = true;
      e->ignore();
      return true;
    }
    return false;
  }

 private:
  const bool* m_busy;
  bool* m_abort;
};

}  // namespace

void MainWindow::SetupDownload() {
  // Room for the longest progress text ("Downloading to HDMI image 9999 of 9999 (100%)"), and
  // an "Abort" button that reads on the dark status line.
  m_dwlProgress->setMinimumWidth(360);
  m_dwlAbort->setStyleSheet(
      "QPushButton { color: #c0c0c0; border: 1px solid #808080; border-radius: 4px; font-size: 11px;"
      " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a3a3a, stop:1 #0a0a0a); }"
      "QPushButton:pressed { background: #777; }");
  connect(m_save, &QPushButton::clicked, this, &MainWindow::SaveImages);
  connect(m_dwlAbort, &QPushButton::clicked, this, &MainWindow::ImgsDownloadAbort);
  installEventFilter(new DownloadCloseGuard(this, &m_downloading, &m_abortDownload));
}

QPushButton* MainWindow::downloadAbortButton() const { return m_dwlAbort; }

void MainWindow::SaveImages() {
  if (m_downloading) return;
  QKVNCameraM* cam = CurrentCamera();
  const bool jpeg = cam && cam->IsJPEGSupported();
  const bool hdmi = cam && cam->IsAsyncHDMIPlaybackSupported();
  if (!m_saveOpt && !jpeg && !hdmi && m_acqNameOption == 0) {
    DoImgsDownload(0, false);
    return;
  }
  if (!m_saveOpt) {
    m_saveOpt = new SaveOpt(this);
    m_saveOpt->hide();
    connect(m_saveOpt, &SaveOpt::downloadImages, this, &MainWindow::ImgsDownload);
  }
  if (m_saveOpt->isVisible()) {
    m_saveOpt->hide();
    return;
  }
  HideWidgets(0);
  m_saveOpt->init(jpeg, hdmi, m_acqNameOption == 1, m_acqName);
  m_saveOpt->move(m_bottomPanel->x(), m_bottomPanel->y() - 1 - m_saveOpt->height());
  m_saveOpt->show();
  m_saveOpt->raise();
}

void MainWindow::ImgsDownload(int mode) {
  if (m_saveOpt) m_saveOpt->hide();
  DoImgsDownload(mode, false);
}

bool MainWindow::DoImgsDownload(int mode, bool wholeSegment) {
  // The frame loop processes events: a second request while one runs is refused.
  if (m_downloading || mode < 0 || mode > 2) return false;
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) {
    ShowMessageBox(tr("No images available for download."), 0);
    return false;
  }
  QString name;
  const bool named = m_acqNameOption == 1 && m_saveOpt;
  if (named) m_saveOpt->getName(name);

  const int frames = SegmentFrames(cam);
  int start = 0, stop = frames - 1;
  if (!wholeSegment) {
    start = m_pbBar->startPosition();
    stop = m_pbBar->stopPosition();
  }
  if (!(start < stop && start >= 0 && stop <= frames - 1)) {
    ShowMessageBox(tr("Invalid minimum and maximum values for donwload."), 0);
    return false;
  }
  if (named) {
    m_acqName = name;
    QSettings("KVN", "HX").setValue("Settings/AcqName", m_acqName);
  }
  const int count = stop - start + 1;
  const int cameras = m_mgr.openCamerasCount();

  // A folder that cannot be written is said as such before any camera is touched.
  if (mode != 2 && !FolderWritable(QKVNCamera::GetImagesFolder())) {
    ShowMessageBox(tr("Unable to download the images: the folder %1 cannot be written.")
                       .arg(QDir::toNativeSeparators(QKVNCamera::GetImagesFolder())),
                   0);
    return false;
  }
  // Room for every camera's frames before anything is written.
  if (mode != 2) {
    qint64 need = 0;
    for (int c = 0; c < cameras; ++c) {
      QKVNCameraM* k = m_mgr.camera(c);
      need += (mode == 1 && k->IsJPEGSupported()) ? kSideFilesBytes : RawDownloadBytes(k, count);
    }
    QStorageInfo disk(QKVNCamera::GetImagesFolder());
    if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < need) {
      ShowMessageBox(tr("There is not enough free space on the disk to download the images (%1 MB needed, %2 MB "
                        "free).")
                         .arg((need + (1 << 20) - 1) >> 20)
                         .arg(disk.bytesAvailable() >> 20),
                     0);
      return false;
    }
  }

  // A playback still stepping reads frames into the buffers the download uses.
  if (m_thread.isRunning()) OnPlaybackStop();
  m_zoomCtl->hide();
  if (m_sysMenu) m_sysMenu->hide();

  m_dwlProgress->setTextVisible(true);
  m_dwlProgress->setFormat(tr(kProgressFormat[mode]));
  m_dwlProgress->setRange(0, (mode == 2 ? 1 : cameras) * count);
  m_dwlProgress->reset();
  m_dwlProgress->show();
  m_dwlAbort->show();
  m_status->setText(QString());
  m_pendingStatus.clear();
  m_downloading = true;
  m_abortDownload = false;
  // Nothing else may act on the cameras while the download runs; the "Abort" button in the
  // status line stays.
  for (QWidget* w : {m_topBar, m_middleBar, m_bottomBar, static_cast<QWidget*>(m_navLeft),
                     static_cast<QWidget*>(m_navRight)})
    w->setEnabled(false);

  if (mode == 2) {
    m_hdmiPlayback = true;
    m_hdmiSavedMode = -1;
    if (cam->GetParam(ZR_PARAM_HDMI_MODE) == 0) {
      m_hdmiSavedMode = 0;
      QMutexLocker lock(&m_mutex);
      cam->SetParameter(ZR_PARAM_HDMI_MODE, 1);
      cam->Configure();
    }
    const int firstIndex = cam->GetFirstFrameIndex();
    int first = start + firstIndex;
    if (first >= frames) first -= frames;
    int last = stop + firstIndex;
    if (last >= frames) last -= frames;
    m_hdmiStart = first;
    if (cam->StartDownloadToHDMI(cam->GetStartAddress(), count, first, last) != ZR_ERROR_NONE) {
      ShowMessageBox(tr("Unable to download the images."), 0);
      FinishHDMIDownload();
      return false;
    }
    m_hdmiTimer = new QTimer(this);
    connect(m_hdmiTimer, &QTimer::timeout, this, &MainWindow::ImgsDownloadCheck);
    m_hdmiTimer->start(300);
    return true;
  }

  m_hdmiPlayback = false;
  const bool many = cameras > 1;
  bool aborted = false;
  ZR_ERROR failure = ZR_ERROR_NONE;
  int keptFrames = 0;  // of the camera that failed first: the frames its folder keeps
  QString keptFolder, unwritable;
  QString common;
  if (many) {
    if (!cam->CreateDownloadSubFolder(name)) {
      ShowMessageBox(tr("Unable to download the images."), 0);
      cam->RestoreDownloadFolder();
      EndDownloadProgress();
      return false;
    }
    common = QKVNCamera::GetImagesFolder();
  }
  int value = 0;
  for (int c = 0; c < cameras && !aborted; ++c) {
    QKVNCameraM* k = m_mgr.camera(c);
    const bool hdmiType = HasHDMIOutput(k->GetModel());
    // Only a camera that encodes JPEG delivers JPEG files; any other saves its frames raw.
    const bool jpeg = mode == 1 && k->IsJPEGSupported();
    uint32_t savedHdmi = 0, savedJpeg = 0, savedScale = 0;
    {
      QMutexLocker lock(&m_mutex);
      if (hdmiType) {
        savedHdmi = k->GetParam(ZR_PARAM_HDMI_MODE);
        k->SetParameter(ZR_PARAM_HDMI_MODE, 0);
      }
      if (jpeg) {
        savedJpeg = k->GetParam(ZR_PARAM_JPEG);
        savedScale = k->GetParam(ZR_PARAM_RESIZE_PCT);
        k->SetParameter(ZR_PARAM_JPEG, 2);
        k->SetParameter(ZR_PARAM_RESIZE_PCT, 100);
      } else {
        k->SwitchToMaxBit();
      }
      k->Configure();
    }
    ZR_ERROR r = ZR_ERROR_NONE;
    bool stopped = false;
    int saved = 0;
    for (int i = 0; i < count; ++i) {
      {
        QMutexLocker lock(&m_mutex);
        r = k->DownloadImage(start + i, i, count, many, jpeg, name);
      }
      if (r != ZR_ERROR_NONE) break;
      ++saved;
      m_dwlProgress->setValue(++value);
      QCoreApplication::processEvents();
      if (m_abortDownload) {
        if (MessageBoxYesNo(tr("Abort the download?")) == QMessageBox::Yes) {
          aborted = true;
          stopped = i < count - 1;
          break;
        }
        m_abortDownload = false;
      }
    }
    {
      QMutexLocker lock(&m_mutex);
      if (hdmiType) k->SetParameter(ZR_PARAM_HDMI_MODE, savedHdmi);
      if (jpeg) {
        k->SetParameter(ZR_PARAM_JPEG, savedJpeg);
        k->SetParameter(ZR_PARAM_RESIZE_PCT, savedScale);
      } else {
        k->SwitchTo8Bit();
      }
      k->Configure();
    }
    // A download stopped by the operator leaves no RAW recording. One that failed keeps what
    // reached the disk: the driver cuts its RAW recording to the whole frames written (or
    // removes it when there are none), and JPEG images written whole stay (one cut short
    // was removed as it failed).
    const QString path = k->CurrentDownloadPath();
    const QString folder = path.endsWith("/Image") ? path.left(path.size() - 6) : QString();
    // A camera that failed its frames may have restarted: it gets the operator's settings
    // again before it records.
    if (r != ZR_ERROR_NONE && r != ZR_ERROR_DISK && !folder.isEmpty()) MarkSettingsLost(k);
    if (r != ZR_ERROR_NONE && failure == ZR_ERROR_NONE) {
      failure = r;
      keptFrames = folder.isEmpty() ? 0 : jpeg ? saved : RecordingFrames(folder);
      keptFolder = folder;
      if (folder.isEmpty()) unwritable = QKVNCamera::GetImagesFolder();  // no folder of its own could be made
    }
    if (!folder.isEmpty() && (r != ZR_ERROR_NONE || stopped)) {
      if (stopped && !jpeg) RemoveUnfinishedRecording(folder);
      QDir().rmdir(folder);  // only when nothing is left in it
    }
  }
  if (many) {
    cam->RestoreDownloadFolder();
    QDir().rmdir(common);
  }

  bool result = true;
  if (aborted) {
    ShowMessageBox(tr("The download has been aborted."), 0);
    result = false;
  } else if (failure != ZR_ERROR_NONE && !unwritable.isEmpty()) {
    ShowMessageBox(tr("Unable to download the images: the folder %1 cannot be written.")
                       .arg(QDir::toNativeSeparators(unwritable)),
                   0);
    result = false;
  } else if (failure != ZR_ERROR_NONE) {
    // What happened, and what of the recording is on disk.
    // 15 and 18: the camera no longer holds the recording it was asked for (it restarted, lost
    // it or recorded again); what was read before it went stays as a shorter recording (15) or
    // nothing does (18).
    QString text = failure == ZR_ERROR_DISK
                       ? tr("The images could not be written to the disk (the disk may be full).")
                   : failure == ZR_ERROR_STATE || failure == ZR_ERROR_NO_DATA
                       ? tr("The camera no longer holds the recording (it was restarted or recorded again).")
                       : tr("The images could not be read from the camera (error %1).").arg(int(failure));
    text += " " + tr("The download is incomplete.") + " ";
    text += keptFrames > 0 ? tr("The %1 frames saved so far were kept in %2.")
                                 .arg(keptFrames)
                                 .arg(QDir::toNativeSeparators(keptFolder))
                           : tr("No frame could be saved.");
    ShowMessageBox(text, 0);
    result = false;
  }
  EndDownloadProgress();
  if (result) {
    m_acqWnd->setThumbStatus(cam->CurrentSegment(), 1);
    for (int c = 0; c < cameras; ++c) m_mgr.camera(c)->SetCurrentSegmentSaved(true);
  }
  return result;
}

void MainWindow::ImgsDownloadAbort() {
  m_abortDownload = true;
  QCoreApplication::processEvents();
}

void MainWindow::ImgsDownloadCheck() {
  if (!m_hdmiTimer) return;
  QKVNCameraM* cam = CurrentCamera();
  if (!cam || m_abortDownload) {
    if (cam) cam->StopDownloadToHDMI();
    FinishHDMIDownload();
    return;
  }
  int busy = 0, state = 0, position = 0;
  if (cam->GetStatus(&busy, &state, &position) != ZR_ERROR_NONE) return;
  if (state == 9 || state == 10) {
    int progress = position - m_hdmiStart;
    if (progress < 0) progress += SegmentFrames(cam);
    m_dwlProgress->setValue(std::clamp(progress + 1, 0, m_dwlProgress->maximum()));
    return;
  }
  FinishHDMIDownload();
}

void MainWindow::FinishHDMIDownload() {
  if (m_hdmiTimer) {
    m_hdmiTimer->stop();
    m_hdmiTimer->deleteLater();
    m_hdmiTimer = nullptr;
  }
  // The HDMI mode switched on for the playback is put back.
  if (m_hdmiSavedMode >= 0) {
    if (QKVNCameraM* cam = CurrentCamera()) {
      QMutexLocker lock(&m_mutex);
      cam->SetParameter(ZR_PARAM_HDMI_MODE, uint32_t(m_hdmiSavedMode));
      cam->Configure();
    }
    m_hdmiSavedMode = -1;
  }
  m_hdmiPlayback = false;
  EndDownloadProgress();
}

void MainWindow::EndDownloadProgress() {
  m_dwlProgress->reset();
  m_dwlProgress->hide();
  m_dwlAbort->hide();
  for (QWidget* w : {m_topBar, m_middleBar, m_bottomBar, static_cast<QWidget*>(m_navLeft),
                     static_cast<QWidget*>(m_navRight)})
    w->setEnabled(true);
  m_downloading = false;
  // The status line shows again what the download put off: a status that arrived meanwhile,
  // else the playback position.
  if (!m_pendingStatus.isEmpty()) {
    m_status->setText(m_pendingStatus);
    m_pendingStatus.clear();
  } else if (!m_running && m_mgr.openCamerasCount() > 0) {
    RefreshIndexAndTime(m_frameIndex);
  }
}
