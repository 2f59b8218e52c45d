// The window's playback: stepping at the speeds, the pacing thread's display requests, the
// bar's knob, the status text and the bar's thumbnails.
#include <QApplication>
#include <QBoxLayout>
#include <QPainter>
#include <QPushButton>

#include "MainWindow.h"
#include "QImageView.h"
#include "QPlaybackWnd.h"
#include "QPushButtonNF.h"

namespace replay {

namespace {
// Callers use a true answer to drop the pre-trigger offset from the bar and to pass the block
// length on to the status text.
bool IsBroc(QKVNCamera& cam) { return cam.GetParam(ZR_PARAM_REC_MODE) == 2; }
}  // namespace

void MainWindow::StopPlayback() {
  rewindButton->setChecked(false);
  forwardButton->setChecked(false);
  // ExitThread blocks until run() has returned. A display request delivered after that finds
  // isRunning() false in DisplayImage and is dropped, unless playback was started again meanwhile.
  if (playbackThread.isRunning()) playbackThread.ExitThread();
}

bool MainWindow::NextFrame() {
  if (frameCount == 0) return false;
  const int stop = playbackBar->stopPosition(), start = playbackBar->startPosition();
  // At the stop mark a step is refused unless looping is on, and beyond the mark it is refused
  // even then. With stop 20 and looping on, frame 20 may step on and wrap, while frame 25 may not.
  if (currentFrame >= stop && (!loopPlayback || currentFrame != stop)) return false;
  currentFrame += SpeedStep(speedIndex);
  // An overshoot is not carried over the wrap. With marks 10 and 20, a step of 5 from 18 gives 23,
  // which becomes 10 when looping and 20 when not, so the stop frame is still shown before the
  // next call returns false.
  if (currentFrame > stop) currentFrame = loopPlayback ? start : stop;
  RefreshData(currentFrame);
  playbackBar->setSliderPosition(currentFrame);
  return true;
}

bool MainWindow::PreviousFrame() {
  if (frameCount == 0) return false;
  const int stop = playbackBar->stopPosition(), start = playbackBar->startPosition();
  if (currentFrame <= start && (!loopPlayback || currentFrame != start)) return false;
  currentFrame -= SpeedStep(speedIndex);
  // The mirror of the forward case: with marks 10 and 20, a step of 5 back from 12 gives 7, which
  // becomes 20 when looping and 10 otherwise.
  if (currentFrame < start) currentFrame = loopPlayback ? stop : start;
  RefreshData(currentFrame);
  playbackBar->setSliderPosition(currentFrame);
  return true;
}

void MainWindow::RefreshData(int frame) {
  if (openItem == -1) return;
  // A frame that cannot be read is shown as missing, never as the frame read before it.
  if (IsSequenceFilter()) {
    frameMissing = sequence.ReadFrame(frame) != 0;
    if (!frameMissing) sequence.RefreshQImageBuffer();
  } else {
    frameMissing = reader.ReadMemory(0, frame) != ZR_ERROR_NONE;
    if (!frameMissing) reader.RefreshQImageBuffer();
  }
  // This rewrites the whole status text, so the note about an unreadable image has to be appended
  // after it.
  RefreshIndexAndTime(frame);
  if (frameMissing) statusLabel->setText(statusLabel->text() + " - " + tr("this image cannot be read"));
}

QImage MissingFramePicture(int width, int height) {
  QImage img(width, height, QImage::Format_ARGB32);
  img.fill(QColor(0x30, 0x30, 0x30));
  QPainter p(&img);
  // The pen grows with the picture but is at least one pixel wide: 1280 x 1024 gives 1024 / 60 =
  // 17, while 40 x 40 would give 0 and is raised to 1.
  p.setPen(QPen(QColor(0xCC, 0x60, 0x00), std::max(1, std::min(width, height) / 60)));
  p.drawLine(0, 0, width - 1, height - 1);
  p.drawLine(0, height - 1, width - 1, 0);
  return img;
}

void MainWindow::RefreshImage() {
  if (openItem == -1) return;
  int w = 0, h = 0, depth = 0;
  if (frameMissing) {
    if (IsSequenceFilter())
      sequence.GetImageInfo(&w, &h, &depth);
    else
      reader.GetImageInfo(&w, &h, &depth);
    if (w <= 0 || h <= 0) return;
    // The picture is held in a member because the view is given a bare pointer to its pixels, and
    // a local image would free them on return.
    missingPicture = MissingFramePicture(w, h);
    imageView->setImage(missingPicture.bits(), w, h);
    return;
  }
  if (IsSequenceFilter()) {
    sequence.GetImageInfo(&w, &h, &depth);
    if (sequence.m_pDisplay && w > 0 && h > 0) imageView->setImage(sequence.m_pDisplay, w, h);
  } else {
    reader.GetImageInfo(&w, &h, &depth);
    if (reader.DisplayBuffer() && w > 0 && h > 0) imageView->setImage(reader.DisplayBuffer(), w, h);
  }
}

void MainWindow::DisplayImage(bool forward) {
  // A step already running, or a slider move being shown, takes this request's place.
  if (displayBusy || sliderBusy || !displayMutex.tryLock()) return;
  // Set before the events are processed, because those events can bring in another display request
  // or a slider move, which must turn back at its own guard.
  displayBusy = true;
  const int open = openItem;
  QApplication::processEvents();
  // Events processed above may have stopped playback or closed the recording.
  if (open == -1 || openItem != open || !playbackThread.isRunning()) {
    displayBusy = false;
    displayMutex.unlock();
    return;
  }
  const bool moved = forward ? NextFrame() : PreviousFrame();
  // No move means the end of the marked range was reached without looping, or that there are no
  // frames, so playback ends here and the picture stays as it is.
  if (!moved)
    StopPlayback();
  else
    RefreshImage();
  displayBusy = false;
  displayMutex.unlock();
}

void MainWindow::SliderMoving(int position) {
  if (sliderBusy || displayBusy) return;
  sliderBusy = true;
  const int open = openItem;
  QApplication::processEvents();
  if (open != -1 && openItem == open) {
    // The position is taken as it comes, without a check against the start and stop marks.
    // NextFrame and PreviousFrame deal with a frame outside them.
    currentFrame = position;
    RefreshData(position);
    RefreshImage();
  }
  sliderBusy = false;
}

void MainWindow::OnPlaybackForward() {
  // pageBusy is set while CreateThumbnails reads frames and processes events. Playback started
  // then would read through the same reader in the middle of that loop.
  if (openItem == -1 || pageBusy) return;
  if (!playbackThread.isRunning()) {
    // The thread sleeps 33 ms between requests, so there are at most about 30 a second. The chosen
    // speed changes how many frames a request moves, not this period.
    playbackThread.StartThread(true, 33);
    forwardButton->setChecked(true);
    rewindButton->setChecked(false);
  } else {
    StopPlayback();
  }
}

void MainWindow::OnPlaybackRewind() {
  if (openItem == -1 || pageBusy) return;
  if (!playbackThread.isRunning()) {
    playbackThread.StartThread(false, 33);
    rewindButton->setChecked(true);
    forwardButton->setChecked(false);
  } else {
    StopPlayback();
  }
}

void MainWindow::OnPlaybackStop() { StopPlayback(); }

void MainWindow::OnPlaybackNextFrame() {
  // Playback is stopped first so that the thread's requests do not move the frame as well. The
  // step that follows is SpeedStep(speedIndex) frames, as in playback.
  StopPlayback();
  if (NextFrame()) RefreshImage();
}

void MainWindow::OnPlaybackPreviousFrame() {
  StopPlayback();
  if (PreviousFrame()) RefreshImage();
}

void MainWindow::OnPlaybackFirstFrame() {
  StopPlayback();
  if (openItem == -1) return;
  currentFrame = playbackBar->startPosition();
  RefreshData(currentFrame);
  playbackBar->setSliderPosition(currentFrame);
  RefreshImage();
}

void MainWindow::OnPlaybackLastFrame() {
  StopPlayback();
  if (openItem == -1) return;
  currentFrame = playbackBar->stopPosition();
  RefreshData(currentFrame);
  playbackBar->setSliderPosition(currentFrame);
  RefreshImage();
}

void MainWindow::OnPlaybackSpeed() {
  // Seven speeds in a ring, index 6 going back to 0. A running playback takes the new speed at its
  // next step, since the step size is looked up each time.
  speedIndex = (speedIndex + 1) % 7;
  speedButton->setStyleSheet(
      QString("QPushButton { background: transparent; border: 1px solid transparent; border-radius: 5px;"
              " border-image: url(%1); }"
              "QPushButton:hover { background-color: #888; } QPushButton:pressed { background-color: #777; }")
          .arg(SpeedIcon(speedIndex)));
}

void MainWindow::OnPlaybackLoop() {
  loopPlayback = !loopPlayback;
  loopButton->setChecked(loopPlayback);
}

void MainWindow::RefreshIndexAndTime(int frame) {
  int rate = 0;
  bool broc = false;
  int brocLen = 1;
  if (IsSequenceFilter()) {
    rate = sequence.GetFrameRate();
  } else {
    rate = reader.GetRate();
    broc = IsBroc(reader);
    brocLen = int(reader.GetParam(ZR_PARAM_BROC_LEN));
  }
  statusLabel->setText(StatusText(openTitle, frame, frameCount, preTrigger, rate, broc, brocLen));
}

void MainWindow::CreateThumbnails() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool seq = IsSequenceFilter();
  const int rate = seq ? sequence.GetFrameRate() : reader.GetRate();
  const int trigger = !seq && IsBroc(reader) ? 0 : preTrigger;
  playbackBar->setSliderRange(0, std::max(0, frameCount - 1), trigger, rate);
  // The start and stop marks are reset to the whole recording. An empty recording gives the range
  // 0 to 0 instead of ending at -1.
  playbackBar->setStartStopPosition(0, std::max(0, frameCount - 1));
  playbackBar->setSliderPosition(currentFrame);
  rewindButton->setChecked(false);
  forwardButton->setChecked(false);

  QLabel* track = playbackBar->track();
  // A widget keeps the layout it already has, so the old one must be gone before a new row can be
  // installed on the track.
  delete track->layout();
  playbackBar->removeThumbs();
  // One thumbnail per 52 pixels of track: a width of 530 gives 10, unless kMaxThumbs is lower.
  const int count = std::min(track->width() / 52, int(::QPlaybackWnd::kMaxThumbs));
  playbackBar->setThumbsCount(count);
  int w = 0, h = 0, depth = 0;
  if (seq)
    sequence.GetImageInfo(&w, &h, &depth);
  else
    reader.GetImageInfo(&w, &h, &depth);
  const QSize fit = FitInto(w, h, 52);
  if (count > 0 && !fit.isEmpty()) {
    pageBusy = true;
    // 100 frames and 10 thumbnails give step 10, so frames 0, 10 up to 90 are shown. With fewer
    // frames than thumbnails the step is 0 and each label shows frame 0, which lastRead keeps from
    // being read again.
    const int step = frameCount / count;
    QImage canvas(52, 52, QImage::Format_ARGB32);
    auto* row = new QHBoxLayout(track);
    row->setContentsMargins(1, 1, 1, 1);
    const QPoint at((52 - fit.width()) / 2, (52 - fit.height()) / 2);
    int lastRead = -1;
    bool lastOk = false;
    for (int i = 0; i < count; ++i) {
      const int frame = i * step;
      auto* label = new QLabel(track);
      label->setContentsMargins(0, 0, 0, 0);
      label->setFixedSize(52, 52);
      label->setStyleSheet("QLabel {background: transparent; border: 1px solid gray; border-radius: 1px; }");
      uint8_t* display = nullptr;
      // A frame that cannot be read leaves its thumbnail empty.
      if (frame != lastRead) lastOk = seq ? sequence.ReadFrame(frame) == 0 : reader.ReadMemory(0, frame) == ZR_ERROR_NONE;
      if (seq) {
        sequence.RefreshQImageBuffer();
        display = lastOk ? sequence.m_pDisplay : nullptr;
      } else {
        reader.RefreshQImageBuffer();
        display = lastOk ? reader.DisplayBuffer() : nullptr;
      }
      lastRead = frame;
      // The canvas is reused, so without clearing it an unreadable frame would show the thumbnail
      // before it.
      canvas.fill(Qt::transparent);
      if (display) {
        // This image only wraps the display buffer. It is scaled and painted into the canvas
        // before the next read can change those pixels.
        const QImage img(display, w, h, w * 4, QImage::Format_ARGB32);
        QPainter p(&canvas);
        p.drawImage(at, img.scaled(fit, Qt::IgnoreAspectRatio, Qt::FastTransformation));
      }
      label->setPixmap(QPixmap::fromImage(canvas));
      row->addWidget(label, 1);
      playbackBar->addThumb(i, label);
      QApplication::processEvents();
    }
    pageBusy = false;
  }
  QApplication::restoreOverrideCursor();
}

}  // namespace replay
