// StrovalReplay: the viewer of RAW recordings and image sequences.
#include <QApplication>
#include <QDebug>
#include <QPixmap>
#include <QProcess>
#include <QSplashScreen>
#include <QTimer>

#include "MainWindow.h"
#include "ReplayRules.h"
#include "WidgetResources.h"

int main(int argc, char** argv) {
  ZrInitWidgetResources();
  auto* app = new QApplication(argc, argv);
  auto* pixmap = new QPixmap(":/res/splash.png");
  auto* splash = new QSplashScreen(*pixmap);
  auto* window = new replay::MainWindow;
  QCoreApplication::setOrganizationName("KVN");
  QCoreApplication::setApplicationName("Stroval Replay");
  QCoreApplication::setOrganizationDomain("kvn.local");
  window->InitColorBalanceTables(QCoreApplication::applicationDirPath());
  window->setWindowTitle("Stroval Replay (powered by KVN)");
  window->setWindowOpacity(0.0);
  window->show();
  splash->show();
  QTimer::singleShot(2000, splash, &QWidget::close);
  QTimer::singleShot(2000, window, &replay::MainWindow::ShowMainWindow);

  // The codec list tool runs on by itself; the viewer neither waits for it nor looks at it.
  const QString tool = replay::VidcatalogPath(QCoreApplication::applicationDirPath());
  qDebug() << tool;
  auto* process = new QProcess;
  process->start(tool, QStringList(), QIODevice::ReadWrite);

  const int result = app->exec();
  delete window;
  delete splash;
  delete pixmap;
  delete app;
  return result;
}
