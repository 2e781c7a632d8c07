/*
 * Stands in for the macOS application hooks: losing activation is passed on as signalAppDidAction,
 * and the other entry points only log that they are not available.
 */
#include "marlui/mac_app_state.h"

#include <QGuiApplication>
#include <mutex>
#include <set>
#include <string>

#include "marlui/log.h"

MACAppState* MACAppState::getInstance() {
  static MACAppState* instance = new MACAppState;
  return instance;
}

MACAppState::MACAppState() {
  // The instance is made once, so the first getInstance call must come after the QGuiApplication
  // exists; otherwise nothing is connected.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationInactive) emit signalAppDidAction(APP_DELEGATE_DID_RESIGN_ACTIVE);
    });
  }
}

void LogNotAvailableOnce(const char* name) {
  static std::mutex mutex;
  static std::set<std::string> logged;
  {
    std::lock_guard lock(mutex);
    // insert reports false for a name already logged; the lock is released before the log is
    // written.
    if (!logged.insert(name).second) return;
  }
  MARLUI_LOG_INFO("marlui", "{}: not available on this platform", name);
}

void InitializeMacAppDelegate() { LogNotAvailableOnce("InitializeMacAppDelegate"); }

void InitQWidgetWindowForMac(QWidget*, bool, bool, bool, bool) { LogNotAvailableOnce("InitQWidgetWindowForMac"); }

zxMainMenu* zxMainMenu::getInstance() {
  static zxMainMenu instance;
  return &instance;
}

void zxMainMenu::initMenu() { LogNotAvailableOnce("initMenu"); }
