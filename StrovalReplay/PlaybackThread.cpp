/*
 * Emits a display request, sleeps one period and repeats until the stop flag, guarded by
 * stopMutex, is set. ExitThread waits for run() to return, then clears the flag for the next
 * start.
 */
#include "PlaybackThread.h"

PlaybackThread::PlaybackThread(QObject* parent) : QThread(parent) {}

PlaybackThread::~PlaybackThread() { ExitThread(); }

void PlaybackThread::StartThread(bool fwd, int period) {
  forward = fwd;
  periodMs = period;
  start(QThread::InheritPriority);
}

bool PlaybackThread::ExitThread() {
  {
    QMutexLocker lock(&stopMutex);
    stopRequest = true;
  }
  const bool done = wait();
  QMutexLocker lock(&stopMutex);
  stopRequest = false;
  return done;
}

void PlaybackThread::run() {
  for (;;) {
    {
      QMutexLocker lock(&stopMutex);
      if (stopRequest) return;
    }
    emit displayImage(forward);
    msleep(static_cast<unsigned long>(periodMs));
  }
}
