#pragma once
// The application's side of the theme and translation managers: where the
// theme resources are, the profile keys of the theme choice, the translator,
// and how the UI language is stored (the "lang" file in the writable data
// folder), restored and reported. UI thread; the theme callbacks run on the
// thread the theme manager calls them from.

#include <QDir>
#include <QString>

#include "marlui/zx_theme_mgr.h"

namespace THEME_INIT_HELPER {

// Base folder "<folder>/../Resources" (a missing Resources folder leaves the
// parent), the default theme's style sheets, the seven file properties of
// qApp and three UI effects off. Only the first and last lines without qApp.
void LoadAppTheme(QDir folder);
// The five theme callbacks: mode and follow-system flag in the profile
// ("general.theme_mode", "general.theme_follow_system"), the OEM theme path
// as qApp's "theme_oem_path_config".
void RegisterThemeCallBacks();

void setThemeModeToProfile(const THEME_MODE_TYPE& mode);
THEME_MODE_TYPE getThemeModeFromProfile();
void setThemeFollowSystemToProfile(const bool& follow);
bool getThemeFollowSystemFromProfile();
void setThemeOemPathToApp(const QString& path);

}  // namespace THEME_INIT_HELPER

namespace LANGUAGE_INIT_HELPER {

// SetLanguage(GetLanguageByType(type)), then the code to the translation
// manager.
void ChangeLanguageByType(const QString& type);
// Reports the code to device management and writes it, without a line end,
// as the whole lang file.
void SetLanguage(const QString& code);
// "LangTypeZh" → "zh_CN" … "LangTypeRu" → "ru"; anything else "zh_CN" with
// the warning "GetLanguageByType:bad code!".
QString GetLanguageByType(const QString& type);
// AppDataLocation + "/lang".
QString LangFilePath();

}  // namespace LANGUAGE_INIT_HELPER

// The translator and its configuration, installed in the translation
// manager; both live until the process ends.
void InitAppTranslator();
// The first line of the lang file, when it names a supported language,
// becomes the current language; the code in force is logged ("Set Language
// for marl[{}].") and reported to device management.
void RestoreLanguage();
