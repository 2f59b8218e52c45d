// Helpers of the GUI tests: the scripted answers of message boxes, widget pixels and window
// captures, and the screenshot folder. The main of every GUI test (GuiTestMain.cpp) creates the
// application on the offscreen platform or, for screenshot tests, on a private Xvfb display,
// with HOME and XDG_CONFIG_HOME in a temporary folder.
#pragma once

#include "MessageBoxes.h"

#include <QImage>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QWidget>

namespace zrtest {

// Every message box shown since the last ClearMessages(), with the answer it got.
struct ShownMessage {
  zrui::MessageRequest request;
  QMessageBox::StandardButton answer;
};
const QList<ShownMessage>& Messages();
void ClearMessages();
// The next boxes get these answers in order; a box beyond the queue gets its default button.
void QueueAnswer(QMessageBox::StandardButton answer);

// The temporary home of this test run.
QString TestHome();

// The folder screenshots go to (ZR_SCREENSHOT_DIR, created on demand).
QString ScreenshotDir();
// Shows top as a real window, waits until it is on screen and painted, and captures it from
// the display server (the whole window as the operator sees it).
QImage CaptureWindow(QWidget* top);
// Saves img as <ScreenshotDir>/<name>.png; false when it cannot be written.
bool SaveScreenshot(const QString& name, const QImage& img);
// True when every pixel of img has one colour (nothing was drawn).
bool IsBlank(const QImage& img);
// Number of distinct colours in img, counted up to limit.
int ColourCount(const QImage& img, int limit = 64);

}  // namespace zrtest
