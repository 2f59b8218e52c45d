// The pacing worker of the viewer's playback: asks the window for one display step per
// period until it is told to stop. Reading and drawing happen on the GUI thread.
#pragma once

#include <QMutex>
#include <QThread>

class PlaybackThread : public QThread {
  Q_OBJECT
 public:
  explicit PlaybackThread(QObject* parent = nullptr);
  ~PlaybackThread() override;

  void StartThread(bool forward, int periodMs);
  // Asks run() to return and waits for it; the wait's result.
  bool ExitThread();

 signals:
  void displayImage(bool forward);

 protected:
  void run() override;

 private:
  int periodMs = 5;
  QMutex stopMutex;
  bool stopRequest = false;
  bool forward = false;
};
