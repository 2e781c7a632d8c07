/*
 * Holds the current light or dark mode and passes it to the host program through registered
 * callbacks. LoadCurrentTheme reads the stored mode and sets the matching theme path; SetThemeMode
 * stores a new mode, sets the path and then signals the change. The callbacks must be registered
 * before the theme is loaded, since loading does not wait for them or run again by itself.
 */
#include "marlui/zx_theme_mgr.h"

#include "marlui/log.h"

namespace {

// Every callback is optional: each use tests it first, and a missing one is skipped or replaced by
// a default.
struct Callbacks {
  zxThemeMgr::SetThemeModeCallBack setMode;
  zxThemeMgr::GetThemeModeCallBack getMode;
  zxThemeMgr::SetFollowSystemCallBack setFollow;
  zxThemeMgr::GetFollowSystemCallBack getFollow;
  zxThemeMgr::SetOemPathCallBack setOemPath;
};

Callbacks& CallBacks() {
  // Created on first use, so registration also works while other static objects are still being
  // built.
  static Callbacks callbacks;
  return callbacks;
}

}  // namespace

zxThemeMgr* zxThemeMgr::getInstance() {
  static zxThemeMgr* instance = new zxThemeMgr;
  return instance;
}

void zxThemeMgr::RegisterSetThemeModeCallBack(SetThemeModeCallBack callback) { CallBacks().setMode = std::move(callback); }
void zxThemeMgr::RegisterGetThemeModeCallBack(GetThemeModeCallBack callback) { CallBacks().getMode = std::move(callback); }
void zxThemeMgr::RegisterSetThemeFollowSystemCallBack(SetFollowSystemCallBack callback) {
  CallBacks().setFollow = std::move(callback);
}
void zxThemeMgr::RegisterGetThemeFollowSystemCallBack(GetFollowSystemCallBack callback) {
  CallBacks().getFollow = std::move(callback);
}
void zxThemeMgr::RegisterSetThemeOemPathCallBack(SetOemPathCallBack callback) {
  CallBacks().setOemPath = std::move(callback);
}

QString zxThemeMgr::OemPathForMode(THEME_MODE_TYPE mode) {
  return mode == THEME_MODE_DARK ? QStringLiteral("cfg_theme/cfg_theme_dark.oem")
                                 : QStringLiteral("cfg_theme/cfg_theme_light.oem");
}

void zxThemeMgr::LoadCurrentTheme() {
  THEME_MODE_TYPE mode = THEME_MODE_LIGHT;
  if (CallBacks().getMode) mode = CallBacks().getMode();
  // The mode comes from outside and can hold any number, so an unknown one falls back to light
  // before it reaches m_mode or the path.
  if (mode != THEME_MODE_LIGHT && mode != THEME_MODE_DARK) {
    MARLUI_LOG_WARN("zxThemeMgr", "stored theme mode {} unknown, light used", static_cast<int>(mode));
    mode = THEME_MODE_LIGHT;
  }
  const bool follow = CallBacks().getFollow ? CallBacks().getFollow() : false;
  m_mode = mode;
  // Loading sets the path but neither writes the mode back nor emits the change signal.
  if (CallBacks().setOemPath) CallBacks().setOemPath(OemPathForMode(mode));
  MARLUI_LOG_INFO("zxThemeMgr", "theme mode {} (follow system {})", static_cast<int>(mode), follow);
}

void zxThemeMgr::SetThemeMode(THEME_MODE_TYPE mode) {
  // An unknown mode is ignored here, and the current one stays.
  if (mode != THEME_MODE_LIGHT && mode != THEME_MODE_DARK) return;
  m_mode = mode;
  if (CallBacks().setMode) CallBacks().setMode(mode);
  if (CallBacks().setOemPath) CallBacks().setOemPath(OemPathForMode(mode));
  // Emitted last, so listeners already find the new mode and path in place.
  emit SignalThemeModeChanged(mode);
}

void modTheme_InitThemeMgr(bool followSystem) {
  MARLUI_LOG_DEBUG("zxThemeMgr", "modTheme_InitThemeMgr follow system {}", followSystem);
  zxThemeMgr::getInstance()->LoadCurrentTheme();
}
