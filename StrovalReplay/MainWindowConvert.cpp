// The window's conversions: the save panel over the open recording or sequence, the single
// conversion run on a thread of its own with the window's progress bar and Abort button, and
// the batch window over the listed RAW recordings.
#include <QApplication>
#include <QCloseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <cstring>
#include <vector>

#include "BorderData.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "Pictara.h"
#include "QImageView.h"
#include "QPlaybackWnd.h"
#include "QPushButtonNF.h"
#include "QZoomControl.h"
#include "RawBatchWnd.h"
#include "SaveToFile.h"

namespace replay {

namespace {
const char* const kBusyText =
    "Stroval Replay is converting files. Wait until the conversion is done or abort the conversion";

// Bits per pixel chosen in the pixel-depth panel: index 0-2 is 8 bits, 3-4 nine, above index + 5.
int ExtendedDepth(int index) { return index <= 2 ? 8 : index <= 4 ? 9 : index + 5; }

void CopyPrefix(SAVE_CFG& cfg, const QString& prefix) {
  QString s = prefix;
  QByteArray b = s.toUtf8();
  while (b.size() > int(sizeof cfg.namePrefix) - 1) {
    s.chop(1);
    b = s.toUtf8();
  }
  std::memset(cfg.namePrefix, 0, sizeof cfg.namePrefix);
  std::memcpy(cfg.namePrefix, b.constData(), size_t(b.size()));
}
}  // namespace

void MainWindow::SetupConversion() {
  convertButton->setEnabled(true);
  batchButton->setEnabled(true);
  connect(convertButton, &QPushButton::clicked, this, &MainWindow::OnSaveConfiguration);
  connect(batchButton, &QPushButton::clicked, this, &MainWindow::OnBatchConversion);
  connect(abortButton, &QPushButton::clicked, this, &MainWindow::OnConvertAbort);
  // The panel closes with a press in the window and when the file page comes back (the
  // Convert button is hidden then); during a run the window takes no input but Abort.
  installEventFilter(this);
  convertButton->installEventFilter(this);
  zoomControl->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == convertButton || watched == zoomControl) {
    // One floating control at a time: the zoom control replaces the panel.
    const QEvent::Type closing = watched == convertButton ? QEvent::Hide : QEvent::Show;
    if (event->type() == closing && savePanel) savePanel->hide();
    return false;
  }
  if (watched != this) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (savePanel && savePanel->isVisible() && !IsConverting()) savePanel->hide();
      return IsConverting();
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel:
    case QEvent::DragEnter:
    case QEvent::Drop:
      return IsConverting();
    case QEvent::Close:
      if (IsConverting()) {
        ShowMessageBox(tr(kBusyText), zrui::kMessageWarning);
        event->ignore();
        return true;
      }
      return false;
    default:
      return false;
  }
}

void MainWindow::OnSaveConfiguration() {
  if (savePanel && savePanel->isVisible()) {
    savePanel->hide();
    return;
  }
  if (openItem == -1 || IsConverting()) return;
  if (!savePanel) {
    savePanel = new SaveToFile(this);
    savePanel->hide();
    connect(savePanel, &SaveToFile::saveImages, this, &MainWindow::SaveImages);
  }
  SAVE_CFG cfg{};
  if (savePanelFilled) savePanel->GetConfiguration(&cfg, nullptr);
  const bool raw = !IsSequenceFilter();
  // Frame numbers count from the trigger frame, except in recordings without a circular
  // buffer, which number their frames from 0.
  const int offset = raw && reader.GetParam(ZR_PARAM_REC_MODE) == 0 ? 0 : preTrigger;
  cfg.rawSource = raw ? 1 : 0;
  cfg.minStart = -offset;
  cfg.maxStop = frameCount - 1 - offset;
  cfg.start = playbackBar->startPosition() - offset;
  cfg.stop = playbackBar->stopPosition() - offset;
  if (raw) {
    cfg.colorSequence = 0;
    int w = 0, h = 0, depth = 0;
    reader.GetImageInfo(&w, &h, &depth);
    const int pixDepth = int(reader.GetParam(ZR_PARAM_PIX_DEPTH));
    cfg.sourceDepth = pixDepth > 0 ? pixDepth : depth;
    const int chosen = ExtendedDepth(reader.GetExtPixDepth()) * (reader.IsColor() ? 3 : 1);
    cfg.outputDepth = std::min(chosen, cfg.sourceDepth);
  } else {
    int w = 0, h = 0, bits = 0;
    sequence.GetImageInfo(&w, &h, &bits);
    cfg.colorSequence = bits > 16 ? 1 : 0;
    cfg.sourceDepth = bits;
    cfg.outputDepth = bits;
  }
  if (!savePanelFilled) {
    CopyPrefix(cfg, imagePrefix);
    cfg.fileType = outputFileType;
    cfg.fps = outputFps;
    cfg.resetIndexes = 1;
    cfg.deleteRaw = 0;
    savePanelFilled = true;
  }
  savePanel->SetConfiguration(&cfg);
  HideWidgets(0);
  const QRect v = imageView->geometry();
  savePanel->move(v.x() + (v.width() - savePanel->width()) / 2, v.y() + (v.height() - savePanel->height()) / 2);
  savePanel->show();
  savePanel->raise();
}

void MainWindow::SaveImages() {
  if (!savePanel || IsConverting() || openItem == -1) return;
  SAVE_CFG cfg{};
  _CODEC_INFO codec{};
  const bool hasCodec = savePanel->GetConfiguration(&cfg, &codec);
  savePanel->hide();
  if (hasCodec && IsCodecFileType(cfg.fileType)) SetGCompressionCodec(cfg.fileType, &codec);
  if (fileFilter == 0 || fileFilter == 2)
    ConvertRawFile(&cfg);
  else
    ConvertImgFile(&cfg);
}

void MainWindow::ConvertRawFile(SAVE_CFG* cfg) { RunConversion(cfg, true); }
void MainWindow::ConvertImgFile(SAVE_CFG* cfg) { RunConversion(cfg, false); }

void MainWindow::OnConvertAbort() {
  if (convertControl) convertControl->RequestAbort();
}

// One run: the engine converts on a worker thread while this thread keeps the window painted
// and answers the abort question; the camera or sequence object is the worker's until the end.
void MainWindow::RunConversion(SAVE_CFG* cfg, bool raw) {
  if (!cfg || IsConverting() || openItem == -1) return;
  StopPlayback();
  outputFileType = cfg->fileType;
  outputFps = cfg->fps;
  imagePrefix = QString::fromUtf8(cfg->namePrefix, int(strnlen(cfg->namePrefix, sizeof cfg->namePrefix)));

  ConvertControl control;
  // The run waits for each report to be shown, so the bar is exact and an Abort pressed
  // after frame n stops the run after frame n.
  control.progress = [this](int v, int m) {
    QMetaObject::invokeMethod(this, [this, v, m] {
      if (!IsConverting()) return;
      progressBar->setRange(0, std::max(m, 0));
      progressBar->setValue(v);
    }, Qt::BlockingQueuedConnection);
  };
  control.confirmAbort = [this] {
    bool stop = true;
    QMetaObject::invokeMethod(this, [this] {
      const bool yes = MessageBoxYesNo(tr(kMsgAbortQuestion)) == QMessageBox::Yes;
      abortPending = false;
      return yes;
    }, Qt::BlockingQueuedConnection, &stop);
    return stop;
  };
  abortPending = false;
  statusLabel->setText(QString());
  progressBar->setTextVisible(true);
  progressBar->setFormat(raw ? tr("Converting image %v of %m (%p%)") : tr("Saving image %v of %m (%p%)"));
  progressBar->setRange(0, std::max(0, cfg->stop - cfg->start + 1));
  progressBar->reset();
  progressBar->show();
  abortButton->show();
  // Nothing else may use the recording while the run reads it.
  for (QWidget* w : {static_cast<QWidget*>(bottomBar), static_cast<QWidget*>(imageView),
                     static_cast<QWidget*>(navLeft), static_cast<QWidget*>(navRight)})
    w->setEnabled(false);
  convertControl = &control;

  const SAVE_CFG run = *cfg;
  SaveSource src;
  src.raw = raw;
  if (raw) {
    src.reader = &reader;
    src.item = &rawItems[openItem];
    src.downloadFolder = downloadFolder;
    // Recordings without a circular buffer number their frames from 0 (as the panel shows
    // them), so the marked frames are read as they are numbered.
    src.preTrigger = reader.GetParam(ZR_PARAM_REC_MODE) == 0 ? 0 : preTrigger;
  } else {
    src.sequence = &sequence;
  }
  ConvertResult result;
  RunOffWindowThread([&] { result = ::SaveImages(src, run, nullptr, control); });
  convertControl = nullptr;
  abortPending = false;
  for (QWidget* w : {static_cast<QWidget*>(bottomBar), static_cast<QWidget*>(imageView),
                     static_cast<QWidget*>(navLeft), static_cast<QWidget*>(navRight)})
    w->setEnabled(true);

  lastConvertResult = result;
  if (result.status != CONVERT_DONE) ShowMessageBox(result.Text(), zrui::kMessageError);
  if (raw) {
    reader.ReadMemory(0, currentFrame);
    reader.RefreshQImageBuffer();
  } else {
    sequence.ReadFrame(currentFrame);
    sequence.RefreshQImageBuffer();
  }
  RefreshImage();
  progressBar->hide();
  abortButton->hide();
  RefreshIndexAndTime(currentFrame);
}

void MainWindow::OnBatchConversion() {
  if (IsConverting()) return;
  int count = listedCount;
  if (IsSequenceFilter()) {
    uint32_t n = kMaxItems;
    std::memset(rawItems, 0, sizeof rawItems);
    for (QString& why : rawUnreadable) why.clear();
    if (CZrCamera::Enumerate(rawItems, &n, 0x10000) != ZR_ERROR_NONE) n = 0;
    count = int(std::min<uint32_t>(n, kMaxItems));
  }
  // The batch converts what the driver can open: recordings listed as unreadable stay out.
  std::vector<_ZR_ENUMITEM> readable;
  for (int i = 0; i < count; ++i)
    if (rawUnreadable[i].isEmpty()) readable.push_back(rawItems[i]);
  SAVE_CFG cfg{};
  cfg.rawSource = 1;
  cfg.colorSequence = 0;
  CopyPrefix(cfg, imagePrefix);
  cfg.fileType = outputFileType;
  cfg.fps = outputFps;
  cfg.resetIndexes = 1;
  cfg.deleteRaw = 0;
  _CODEC_INFO codec{};
  bool hasCodec = false;
  {
    RawBatchWnd dlg(batchFolder, &cfg, readable.data(), int(readable.size()), this);
    emit batchShown(&dlg);
    dlg.exec();
    dlg.ReadParameters(&cfg, &codec, batchFolder);
    hasCodec = IsCodecFileType(cfg.fileType) && dlg.codecCount > 0;
  }
  if (hasCodec) SetGCompressionCodec(cfg.fileType, &codec);
  outputFileType = cfg.fileType;
  outputFps = cfg.fps;
}

void MainWindow::InitBorderData(void* block, int source) {
  if (!block) return;
  if (source == 1 || source == 3) {
    ::InitBorderData(block, BorderSourceFromSequence(sequence));
  } else {
    const char* name = openItem >= 0 ? rawItems[openItem].Name : "";
    ::InitBorderData(block, BorderSourceFromRaw(reader, name));
  }
}

void MainWindow::UpdateBorderData(void* block, int frame) {
  if (block) ::UpdateBorderData(block, frame);
}

}  // namespace replay
