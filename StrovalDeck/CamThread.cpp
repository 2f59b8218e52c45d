/*
 * Runs a loop on its own thread that has the window read one image per period and reports the
 * outcome by signals, until the GUI thread raises a mutex-guarded flag and waits for the loop to
 * finish.
 */
#include "CamThread.h"

#include "MainWindow.h"

CamThread::CamThread(QObject* parent) : QThread(parent) {}

CamThread::~CamThread() { ExitThread(); }

void CamThread::InitThread(void* window) { m_window = static_cast<MainWindow*>(window); }

void CamThread::StartThread(bool playback, bool forward, int periodMs) {
  m_playback = playback;
  m_forward = forward;
  m_period = periodMs;
  start(QThread::InheritPriority);
}

void CamThread::ExitThread() {
  {
    QMutexLocker lock(&m_stopMutex);
    m_stop = true;
  }
  wait();
  QMutexLocker lock(&m_stopMutex);
  // Cleared after the wait, so that the loop of the next start does not end at once.
  m_stop = false;
}

bool CamThread::StopRequested() {
  QMutexLocker lock(&m_stopMutex);
  return m_stop;
}

void CamThread::run() {
  if (!m_window) return;
  while (!StopRequested()) {
    if (m_playback) {
      if (m_forward ? m_window->NextFrame() : m_window->PreviousFrame())
        emit refreshedImage();
      else
        emit playbackStop();
    } else if (m_window->Preview()) {
      emit refreshedImage();
    }
    msleep(static_cast<unsigned long>(m_period));
  }
}
