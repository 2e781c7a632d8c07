#pragma once
// The theme mode (light, dark) and its settings, kept by callbacks the
// application registers. UI thread only.

#include <QObject>
#include <QString>
#include <functional>

#include "marlui/marlui_export.h"

enum THEME_MODE_TYPE { THEME_MODE_LIGHT = 0, THEME_MODE_DARK = 1 };

class MARLUI_EXPORT zxThemeMgr : public QObject {
  Q_OBJECT

 public:
  static zxThemeMgr* getInstance();

  using SetThemeModeCallBack = std::function<void(const THEME_MODE_TYPE&)>;
  using GetThemeModeCallBack = std::function<THEME_MODE_TYPE()>;
  using SetFollowSystemCallBack = std::function<void(bool)>;
  using GetFollowSystemCallBack = std::function<bool()>;
  using SetOemPathCallBack = std::function<void(const QString&)>;
  static void RegisterSetThemeModeCallBack(SetThemeModeCallBack callback);
  static void RegisterGetThemeModeCallBack(GetThemeModeCallBack callback);
  static void RegisterSetThemeFollowSystemCallBack(SetFollowSystemCallBack callback);
  static void RegisterGetThemeFollowSystemCallBack(GetFollowSystemCallBack callback);
  static void RegisterSetThemeOemPathCallBack(SetOemPathCallBack callback);

  // Asks the getters for the stored mode (light without one; an unknown
  // value is light) and hands the mode's OEM theme file to the OEM-path setter.
  void LoadCurrentTheme();
  // Stores the mode through the setter, sets its OEM path and signals.
  void SetThemeMode(THEME_MODE_TYPE mode);
  THEME_MODE_TYPE GetThemeMode() const { return m_mode; }
  // "cfg_theme/cfg_theme_light.oem" or "cfg_theme/cfg_theme_dark.oem".
  static QString OemPathForMode(THEME_MODE_TYPE mode);

 signals:
  void SignalThemeModeChanged(THEME_MODE_TYPE mode);

 private:
  zxThemeMgr() = default;
  THEME_MODE_TYPE m_mode = THEME_MODE_LIGHT;
};

// Makes the theme manager and loads the current theme. `followSystem` is
// only logged: Linux has no system theme to follow.
MARLUI_EXPORT void modTheme_InitThemeMgr(bool followSystem = false);
