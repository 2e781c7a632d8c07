#pragma once
// Application state notices for windows. On Linux only the deactivation
// notice exists: signalAppDidAction(APP_DELEGATE_DID_RESIGN_ACTIVE) when the
// application becomes inactive. The interface and dock notices never fire.
// UI thread only.

#include <QObject>

#include "marlui/marlui_export.h"

enum APP_DELEGATE_DID_TYPE {
  APP_DELEGATE_DID_CLOSE_POPS = 3,
  APP_DELEGATE_DID_RESIGN_ACTIVE = 11,
  APP_DELEGATE_DID_CLOSE_WINDOW = 12,
  APP_DELEGATE_DID_QUIT = 13,
};

class MARLUI_EXPORT MACAppState : public QObject {
  Q_OBJECT

 public:
  // Made on first use (after the QApplication).
  static MACAppState* getInstance();

 signals:
  void signalAppInterfaceChanged();
  void signalDockClicked();
  void signalAppDidAction(int type);

 private:
  MACAppState();
};

// Logs "<name>: not available on this platform" the first time a macOS-only
// function of that name is called.
MARLUI_EXPORT void LogNotAvailableOnce(const char* name);

class QWidget;

// macOS application delegate, main menu and native window set-up: nothing
// on Linux (each logged once).
MARLUI_EXPORT void InitializeMacAppDelegate();
MARLUI_EXPORT void InitQWidgetWindowForMac(QWidget* widget, bool a, bool b, bool c, bool d);

class MARLUI_EXPORT zxMainMenu {
 public:
  static zxMainMenu* getInstance();
  void initMenu();

 private:
  zxMainMenu() = default;
};
