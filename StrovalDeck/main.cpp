// The touch console: registers its images, shows the splash while the main window starts the
// driver, reads the settings, loads the colour tables and lists the cameras, then runs.
#include <QApplication>
#include <QPixmap>
#include <QSplashScreen>
#include <QTimer>

#include "MainWindow.h"
#include "WidgetResources.h"

int main(int argc, char* argv[]) {
  ZrInitWidgetResources();
  auto* app = new QApplication(argc, argv);
  auto* pixmap = new QPixmap(":/res/splash.png");
  auto* splash = new QSplashScreen(*pixmap);
  auto* window = new MainWindow();
  QCoreApplication::setOrganizationName("KVN");
  QCoreApplication::setApplicationName("Stroval Deck");
  QCoreApplication::setApplicationVersion("1.02.02");
  QCoreApplication::setOrganizationDomain("kvn.example");
  window->ReadGlobalSettings();
  window->InitColorBalanceTables(QCoreApplication::applicationDirPath());
  window->setWindowTitle("Stroval Deck (powered by KVN)");
  window->setWindowOpacity(0);
  window->show();
  splash->show();
  window->EnumerateCameras();
  QTimer::singleShot(2000, splash, &QSplashScreen::close);
  QTimer::singleShot(2000, window, &MainWindow::ShowMainWindow);
  const int result = app->exec();
  delete window;
  delete splash;
  delete pixmap;
  delete app;
  return result;
}
