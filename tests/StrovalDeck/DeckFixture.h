// The scripted cameras the console tests open: type 22 (always kept), on USB, with the camera
// information the session layer asks for and a live fill byte.
#pragma once

#include <QString>

#include "FakeZr.h"

namespace decktest {

_ZR_ENUMITEM Record(uint32_t id, uint32_t type = 22);
// Resets the fake with n cameras listed (ids 1..n) and prepared to open.
void Cameras(int n);
// Waits, processing events, until pred() holds or ms pass.
template <class Pred>
bool WaitFor(Pred pred, int ms);
// The settings file of the shared store.
QString SettingsFile();

}  // namespace decktest

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

template <class Pred>
bool decktest::WaitFor(Pred pred, int ms) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  return true;
}
