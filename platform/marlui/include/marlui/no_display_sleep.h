#pragma once
// Keeping the display awake while the user shares: the desktop's
// org.freedesktop.ScreenSaver inhibition on the session bus and the X
// screen saver's suspension. UI thread only.

#include <QString>

#include "marlui/marlui_export.h"
#include "marlui/ui_module_center.h"

class MARLUI_EXPORT SetNoDisplaySleepHelper : public CUILogicModuleBase {
  Q_OBJECT

 public:
  static SetNoDisplaySleepHelper* getInstance();

  // true: one Inhibit (repeated trues change nothing) and the X screen saver
  // suspended; false: UnInhibit with the cookie Inhibit answered, resumed.
  // A missing bus or service is logged; the X part still happens.
  void SetNoDisplaySleep(bool keepAwake);
  bool IsKeepingAwake() const { return m_awake; }
  bool HasInhibitCookie() const { return m_hasCookie; }

 public slots:
  void UninitModule() override { SetNoDisplaySleep(false); }

 private:
  SetNoDisplaySleepHelper() = default;
  bool m_awake = false;
  bool m_hasCookie = false;
  uint m_cookie = 0;
};

MARLUI_EXPORT CUILogicModuleBase* mod_SetNoDisplaySleepHelper_CreateInstanceFunc();
