// The console's worker: repeats one step at a fixed period without blocking the GUI thread.
// In preview mode the step reads the next live image and converts it for display; in playback
// mode it advances the playback position and reads that frame. It touches no widget: the GUI
// thread learns of new images by queued signals. It stops by a flag, never by termination.
#pragma once

#include <QMutex>
#include <QThread>

class MainWindow;

class CamThread : public QThread {
  Q_OBJECT
 public:
  explicit CamThread(QObject* parent = nullptr);
  ~CamThread() override;

  void InitThread(void* window);
  void StartThread(bool playback, bool forward, int periodMs);
  // Asks the loop to end and waits until it has; GUI thread only.
  void ExitThread();

  int period() const { return m_period; }
  bool playbackMode() const { return m_playback; }

 signals:
  void refreshedImage();
  void playbackStop();

 protected:
  void run() override;

 private:
  bool StopRequested();

  MainWindow* m_window = nullptr;
  int m_period = 5;
  bool m_playback = false;
  bool m_forward = true;
  bool m_stop = false;
  QMutex m_stopMutex;
};
