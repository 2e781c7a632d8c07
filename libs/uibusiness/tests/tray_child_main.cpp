// Shows the tray singleton with a menu, then quits: its item and menu must
// go while the platform still exists.
#include <QApplication>
#include <QTimer>

#include "marlui/theme_helper.h"
#include "uibusiness/tray/tray_icon.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ThemeHelper::SetBaseDir(UIBUSINESS_TEST_THEME_DIR);
  zxSysTrayIcon* tray = zxSysTrayIcon::getInstance();
  tray->InitTrayIcon(CTrayIconManager::getInstance()->getOnline());
  tray->showTrayIcon();
  tray->setNoticeInfo({{1, "one", "s1", ""}});
  tray->refreshTrayMenu();
  tray->startFlashTimer();
  QTimer::singleShot(300, &app, &QApplication::quit);
  return app.exec();
}
