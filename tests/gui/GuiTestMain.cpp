// Main of the GUI tests: a private home, the platform (offscreen unless the runner chose one),
// the fixed application font, the widget resources and the scripted message boxes, then
// GoogleTest.
#include "GuiTest.h"

#include "WidgetResources.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <deque>

namespace zrtest {

namespace {
QList<ShownMessage>& Log() {
  static QList<ShownMessage> log;
  return log;
}
std::deque<QMessageBox::StandardButton>& Queue() {
  static std::deque<QMessageBox::StandardButton> q;
  return q;
}
QString& Home() {
  static QString home;
  return home;
}
}  // namespace

const QList<ShownMessage>& Messages() { return Log(); }
void ClearMessages() {
  Log().clear();
  Queue().clear();
}
void QueueAnswer(QMessageBox::StandardButton answer) { Queue().push_back(answer); }
QString TestHome() { return Home(); }

QString ScreenshotDir() {
  QString dir = qEnvironmentVariable("ZR_SCREENSHOT_DIR");
  if (dir.isEmpty()) dir = QDir::currentPath() + "/screenshots";
  QDir().mkpath(dir);
  return dir;
}

QImage CaptureWindow(QWidget* top) {
  top->show();
  top->raise();
  top->activateWindow();
  if (!QTest::qWaitForWindowExposed(top, 5000)) return QImage();
  // Let the window manager-less server map it and the widgets finish their painting: on a
  // busy machine that takes longer, so the window is grabbed until two grabs in a row agree.
  QScreen* screen = top->screen() ? top->screen() : QGuiApplication::primaryScreen();
  auto grab = [&] {
    QImage img;
    if (QGuiApplication::platformName() == "xcb") img = screen->grabWindow(top->winId()).toImage();
    if (img.isNull() || img.size() != top->size()) img = top->grab().toImage();
    return img.convertToFormat(QImage::Format_RGB32);
  };
  QTest::qWait(150);
  QCoreApplication::processEvents();
  QImage img = grab();
  // (A window whose content keeps changing, a live image, is taken after a second.)
  for (int i = 0; i < 10; ++i) {
    QTest::qWait(100);
    QCoreApplication::processEvents();
    QImage next = grab();
    if (next == img) break;
    img = std::move(next);
  }
  return img;
}

bool SaveScreenshot(const QString& name, const QImage& img) {
  return !img.isNull() && img.save(ScreenshotDir() + "/" + name + ".png", "PNG");
}

bool IsBlank(const QImage& img) { return ColourCount(img, 2) < 2; }

int ColourCount(const QImage& img, int limit) {
  QList<QRgb> seen;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = img.pixel(x, y);
      if (!seen.contains(c)) {
        seen.append(c);
        if (seen.size() >= limit) return limit;
      }
    }
  return seen.size();
}

}  // namespace zrtest

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Settings, caches and anything else a widget writes stay in a folder of this run.
  QTemporaryDir home;
  if (!home.isValid()) return 1;
  zrtest::Home() = home.path();
  qputenv("HOME", home.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
  qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toLocal8Bit());
  qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());
  QDir().mkpath(home.path() + "/.config");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  QApplication app(argc, argv);
  // The forms name Arial; the font set of the tests maps it to Liberation Sans.
  QFont font("Arial");
  font.setPixelSize(13);
  QApplication::setFont(font);
  ZrInitWidgetResources();
  zrui::SetMessageAnswerer([](const zrui::MessageRequest& req) {
    QMessageBox::StandardButton answer = req.defaultButton;
    if (!zrtest::Queue().empty()) {
      answer = zrtest::Queue().front();
      zrtest::Queue().pop_front();
    }
    zrtest::Log().append({req, answer});
    return answer;
  });
  const int rc = RUN_ALL_TESTS();
  zrui::SetMessageAnswerer({});
  return rc;
}
