/*
 * Connects the theme and language modules to where their settings live. Theme choices go through
 * callbacks to the profile, and the loaded theme's file paths are published as properties of the
 * application object. The language choice is kept in a small text file: changing the language
 * writes it and switches the translator, and a later start reads it back. Both paths also report
 * the language to device management.
 */
#include "core/theme_language_init.h"

#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include "marl/devman/devman_sync_api.h"
#pragma pop_macro("slots")
#pragma pop_macro("signals")

#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <array>
#include <utility>

#include "marlui/log.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_translate_mgr.h"
#include "uibusiness/env/public_env.h"

namespace {

constexpr const char* kThemeTag = "THEME_INIT_HELPER";
constexpr const char* kLanguageTag = "LANGUAGE_INIT_HELPER";

// Device management sends the UI language with its requests; its answer (a
// time-out included) is not used.
void ReportLanguage(const QString& code) { (void)marl::devman::SetLanguage(code.toStdString()); }

}  // namespace

namespace THEME_INIT_HELPER {

// Needs the application object; without it only the start and end lines are logged. `folder` is a
// copy, so moving it does not affect the caller: "/opt/x/bin" becomes "/opt/x/Resources".
void LoadAppTheme(QDir folder) {
  MARLUI_LOG_INFO(kThemeTag, "App load theme start");
  if (qApp) {
    folder.cdUp();
    folder.cd(QStringLiteral("Resources"));
    ThemeHelper::getHelperInstance();
    ThemeHelper::SetBaseDir(folder.path());
    MARLUI_LOG_INFO(kThemeTag, "App load set base over");
    // Fetched once, so the style sheets and the media paths below belong to the same theme.
    const ThemeInfo theme = ThemeHelper::GetDefaultTheme();
    ThemeHelper::LoadAllQssFile(theme);
    MARLUI_LOG_INFO(kThemeTag, "App load load file over");
    // These names are not declared properties, so Qt stores them as dynamic ones; a reader must
    // use exactly the same text.
    qApp->setProperty("camera_mute_file", ThemeHelper::GetCameraMuteFile(theme));
    qApp->setProperty("camera_dummy_file", ThemeHelper::GetCameraDummyFile(theme));
    qApp->setProperty("share_cover_file", ThemeHelper::GetShareCoverFile(theme));
    qApp->setProperty("ring_wav_file", ThemeHelper::GetRingWavFile(theme));
    qApp->setProperty("meetingInvite_wav_file", ThemeHelper::GetMeetingInviteRingWavFile(theme));
    qApp->setProperty("incoming_wav_file", ThemeHelper::GetIncomingWavFile(theme));
    qApp->setProperty("test_wav_file", ThemeHelper::GetTestWavFile(theme));
    MARLUI_LOG_INFO(kThemeTag, "App load set property over");
    QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false);
    QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, false);
    QApplication::setEffectEnabled(Qt::UI_AnimateMenu, false);
    MARLUI_LOG_INFO(kThemeTag, "App load set effect over");
  }
  MARLUI_LOG_INFO(kThemeTag, "App load theme over");
}

void RegisterThemeCallBacks() {
  zxThemeMgr::getInstance();
  zxThemeMgr::RegisterSetThemeModeCallBack(&setThemeModeToProfile);
  zxThemeMgr::getInstance();
  zxThemeMgr::RegisterGetThemeModeCallBack(&getThemeModeFromProfile);
  zxThemeMgr::getInstance();
  // The lambda takes the flag by value and passes it to a function that takes a const reference,
  // whose address would have a different pointer type.
  zxThemeMgr::RegisterSetThemeFollowSystemCallBack([](bool follow) { setThemeFollowSystemToProfile(follow); });
  zxThemeMgr::getInstance();
  zxThemeMgr::RegisterGetThemeFollowSystemCallBack(&getThemeFollowSystemFromProfile);
  zxThemeMgr::getInstance();
  zxThemeMgr::RegisterSetThemeOemPathCallBack(&setThemeOemPathToApp);
}

void setThemeModeToProfile(const THEME_MODE_TYPE& mode) {
  // The mode is stored as its integer value, so renumbering THEME_MODE_TYPE would change the
  // meaning of profiles already saved.
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.theme_mode"), static_cast<int>(mode));
}

THEME_MODE_TYPE getThemeModeFromProfile() {
  return static_cast<THEME_MODE_TYPE>(PublicEnv::Instance()->GetProfile(QStringLiteral("general.theme_mode"), 0));
}

void setThemeFollowSystemToProfile(const bool& follow) {
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.theme_follow_system"), follow);
}

bool getThemeFollowSystemFromProfile() {
  return PublicEnv::Instance()->GetProfile(QStringLiteral("general.theme_follow_system"), false);
}

void setThemeOemPathToApp(const QString& path) {
  if (!qApp) {
    MARLUI_LOG_INFO(kThemeTag, "qApp is not exist.");
    return;
  }
  // Unlike the mode and the follow-system flag, this path is held by the application object and is
  // gone when that object ends.
  qApp->setProperty("theme_oem_path_config", path);
}

}  // namespace THEME_INIT_HELPER

namespace LANGUAGE_INIT_HELPER {

// Qt builds this folder from the organisation and application names, so both must be the same when
// the file is written and when it is read.
QString LangFilePath() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/lang");
}

QString GetLanguageByType(const QString& type) {
  static const std::array<std::pair<const char*, const char*>, 10> kTable{{
      {"LangTypeZh", "zh_CN"},
      {"LangTypeJa", "ja"},
      {"LangTypeFr", "fr"},
      {"LangTypeFrCA", "fr_CA"},
      {"LangTypePt", "pt"},
      {"LangTypeEs", "es"},
      {"LangTypeNl", "nl"},
      {"LangTypeIt", "it"},
      {"LangTypeEn", "en"},
      {"LangTypeRu", "ru"},
  }};
  MARLUI_LOG_INFO(kLanguageTag, "{}", type);
  for (const auto& [name, code] : kTable) {
    // The whole text is compared, case included, so "LangTypeFrCA" gives "fr_CA" and is not caught
    // by the shorter "LangTypeFr" entry before it.
    if (type == QLatin1String(name)) return QString::fromLatin1(code);
  }
  MARLUI_LOG_WARN(kLanguageTag, "{}:bad code!", "GetLanguageByType");
  // An unknown or empty type falls back to this code after the warning.
  return QStringLiteral("zh_CN");
}

void SetLanguage(const QString& code) {
  MARLUI_LOG_INFO(kLanguageTag, "SetLanguage[{}].", code);
  ReportLanguage(code);
  QFile file(LangFilePath());
  // QFile creates the file but not its folder. When opening fails nothing is stored, although the
  // language has already been reported.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  file.write(code.toUtf8());
  file.close();
}

// Saves the choice first, then switches the running translator: "LangTypeFrCA" stores "fr_CA" and
// sets the same code. The type is looked up twice, so an unknown one logs its warning twice.
void ChangeLanguageByType(const QString& type) {
  SetLanguage(GetLanguageByType(type));
  zxTranslateMgr::GetInstance()->SetCurLangCfg(GetLanguageByType(type));
}

}  // namespace LANGUAGE_INIT_HELPER

void InitAppTranslator() {
  auto* translator = new AppTranslator(nullptr);
  auto* config = new AppTranslatecfg(nullptr, QString());
  // The configuration is initialised before the translator gets it, and the translator has its
  // configuration before the manager receives it.
  config->Init();
  translator->SetConfiger(config);
  zxTranslateMgr::GetInstance()->SetTranslator(translator);
}

void RestoreLanguage() {
  QFile file(LANGUAGE_INIT_HELPER::LangFilePath());
  QByteArray line;
  if (file.exists() && file.open(QIODevice::ReadOnly)) {
    line = file.readLine();
    // SetLanguage writes no line end, but a file with one is accepted too: "ja\n" becomes "ja".
    // Only the first line counts.
    if (line.endsWith('\n')) line.chop(1);
  }
  // With a missing, unreadable or empty file the manager keeps the language it already has.
  if (!line.isEmpty()) zxTranslateMgr::GetInstance()->SetCurLangCfg(QString::fromLatin1(line));
  // Asks the manager again instead of using the file's text, so the report names the language in
  // effect even when nothing was restored.
  const QString current = zxTranslateMgr::GetInstance()->GetCurLangCfg();
  MARLUI_LOG_INFO("App", "Set Language for marl[{}].", current);
  ReportLanguage(current);
}
