/*
 * Answers questions about the application's setup, such as language, service hosts, user name and
 * developer mode, from public profile values. Most answers are a chain of fallbacks: a stored
 * value first, then a default key, a system value or a fixed one. Nothing is cached, so a changed
 * profile value shows at the next call. Only mod_EnableDebugMode writes.
 */
#include "uibusiness/env/env_functions.h"

#include <QSettings>
#include <QStringList>

#include "beamora/os/system_locale.h"
#include "marlui/zx_event_bus.h"
#include "marlui/zx_translate_mgr.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/package_info/package_info.h"
#include "uibusiness/package_info/package_version.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

QString Text(const char* key) { return PublicEnv::Instance()->GetProfile(QString::fromLatin1(key), QString()); }
bool Flag(const char* key) { return PublicEnv::Instance()->GetProfile(QString::fromLatin1(key), false); }

// An "AppleLanguages" setting wins over the list from the operating system, even when it is empty.
QStringList PreferredLanguages() {
  QSettings settings;
  if (settings.contains(QStringLiteral("AppleLanguages"))) {
    return settings.value(QStringLiteral("AppleLanguages")).toStringList();
  }
  QStringList languages;
  for (const std::string& tag : beamora::os::PreferredLanguages()) languages << QString::fromStdString(tag);
  return languages;
}

struct WebHostKeys {
  const char* custom;
  const char* international;
  const char* other;
};

// The custom host counts only in developer mode with the customize flag on, and an empty custom
// value falls through to the regular keys.
QString WebHost(const WebHostKeys& keys) {
  if (mod_DebugModeEnabled() && Flag("general.web_service_host_customize")) {
    const QString custom = Text(keys.custom);
    if (!custom.isEmpty()) return custom;
  }
  return Text(IsInternationalVersion() ? keys.international : keys.other);
}

}  // namespace

bool mod_AppLanguageMenuJudgeIfActionInRegion(QString language) {
  // The menu is searched for "zh", while the language code used elsewhere is "zh_CN".
  if (language == QLatin1String("zh_CN")) language = QStringLiteral("zh");
  QString menu = PublicEnv::Instance()->GetProfile(QStringLiteral("general.app_language_menu"), "");
  // The stored text looks like a JSON array and is stripped to a plain list: ["en", "zh"] becomes
  // en,zh. An empty menu yields one empty entry, so it would match an empty language;
  // mod_PublicEnvLanguage tests for that first.
  for (const char* drop : {"[", "]", " ", "\""}) menu.remove(QLatin1String(drop));
  return menu.split(QLatin1Char(','), Qt::KeepEmptyParts).contains(language);
}

QString mod_PublicEnvLanguage() {
  QString candidate = Text("setting.app_language");
  if (!candidate.isEmpty() && mod_AppLanguageMenuJudgeIfActionInRegion(candidate)) return candidate;
  const QStringList preferred = PreferredLanguages();
  if (!preferred.isEmpty()) {
    static const std::pair<const char*, const char*> kPrefixes[] = {
        {"zh-Hans", "zh_CN"}, {"ja", "ja"}, {"fr", "fr"}, {"pt", "pt"}, {"nl", "nl"}, {"es", "es"}, {"ru", "ru"}};
    // Only the first preferred language is looked at. "zh-Hans-CN" gives "zh_CN"; "zh-Hant-TW"
    // matches no prefix and leaves the candidate as it was.
    for (const auto& [prefix, code] : kPrefixes) {
      if (preferred.first().startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) {
        candidate = QString::fromLatin1(code);
        break;
      }
    }
  }
  // The system language must be in the menu as well, otherwise English is used.
  if (!candidate.isEmpty() && mod_AppLanguageMenuJudgeIfActionInRegion(candidate)) return candidate;
  return QStringLiteral("en");
}

QString mod_CloudHost() {
  // A test version reads the keys without "international", even when it is an international
  // version.
  const bool international = IsInternationalVersion() && !IsTestVersion();
  const QString host = Text(international ? "general.international_service_cloud_host" : "general.service_cloud_host");
  if (!host.isEmpty()) return host;
  return Text(international ? "general.default_international_service_cloud_host" : "general.default_service_cloud_host");
}

QString mod_GetLocalUserName() {
  const QString stored = Text("general.app_user_name");
  if (!stored.isEmpty()) return stored;
  // With this flag on, the name stays empty instead of being filled from the system account.
  if (Flag("meeting.enable_logout_join_meeting_name_empty")) return QString();
  const QString user = QString::fromUtf8(qgetenv("USER"));
  if (!user.isEmpty()) return user;
  return QString::fromLocal8Bit(qgetenv("USERNAME"));
}

QString mod_GetPortalWebServiceHost() {
  return WebHost({"general.web_service_host", "general.internation_portal_host", "general.portal_domestic_host "});
}

QString mod_GetMeetingWebServiceHost() {
  return WebHost({"meeting.web_service_host", "general.meeting_international_manager_url",
                  "general.meeting_domestic_manager_url"});
}

QString mod_GetHelpWebServiceHost() {
  return WebHost({"general.help_web_service_host", "general.international_help_web_service_host",
                  "general.domstic_help_web_service_host"});
}

// A stored value decides either way; without one, only test versions count as being in developer
// mode.
bool mod_DebugModeEnabled() {
  return PublicEnv::Instance()->GetProfile(QStringLiteral("general.enable_dev_mode"), IsTestVersion());
}

void mod_EnableDebugMode() {
  // Returning early means the toast and the event appear only when the mode actually changes.
  if (mod_DebugModeEnabled()) return;
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.enable_dev_mode"), true);
  _ShowTipInfo tip;
  tip.strText = zxTranslateMgr::GetInstance()->GetTranslateSource(QStringLiteral("marlui.Developer Mode is On"));
  ShowToastTip(tip);
  ZXEventBus::Event event(QStringLiteral("MSG_APP_DEVELOPER_MODE_STATE_CHANGE"));
  event.setParameter(QVariant::fromValue(tip));
  event.dispatch();
}
