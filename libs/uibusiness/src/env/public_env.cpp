/*
 * Serves the profile values of the public layer through one process-wide object, and prepares the
 * public work folder and the version records at start. The typed setters and getters pass straight
 * to the shared profile front with kPublicLayer, so a successful write is also dispatched as an
 * event named after its key. Init compares the running version with the stored one and rewrites a
 * few defaults when they differ.
 */
#include "uibusiness/env/public_env.h"

#include <QCoreApplication>
#include <QDir>

#include "env/profile_front.h"
#include "marlui/root_path.h"
#include "uibusiness/package_info/package_version.h"

using namespace uibusiness::env;

// Allocated once and never deleted, so it stays usable while other statics are being destroyed.
PublicEnv* PublicEnv::Instance() {
  static PublicEnv* instance = new PublicEnv;
  return instance;
}

void PublicEnv::SetProfile(const QString& key, const QString& value) { SetValue(kPublicLayer, key, value); }
QString PublicEnv::GetProfile(const QString& key, QString defaultValue) { return GetValue(kPublicLayer, key, defaultValue); }
// The text forms go through the virtual QString forms, so an override serves both.
void PublicEnv::SetProfile(const QString& key, const char* value) { SetProfile(key, QString::fromUtf8(value)); }
// Without this overload a string literal would select the bool form, because pointer to bool is a
// standard conversion and ranks above the conversion to QString.
QString PublicEnv::GetProfile(const QString& key, const char* defaultValue) {
  return GetProfile(key, QString::fromUtf8(defaultValue));
}
void PublicEnv::SetProfile(const QString& key, bool value) { SetValue(kPublicLayer, key, value); }
bool PublicEnv::GetProfile(const QString& key, bool defaultValue) { return GetValue(kPublicLayer, key, defaultValue); }
void PublicEnv::SetProfile(const QString& key, int value) { SetValue(kPublicLayer, key, value); }
int PublicEnv::GetProfile(const QString& key, int defaultValue) { return GetValue(kPublicLayer, key, defaultValue); }
void PublicEnv::DeleteProfile(const QString& key) { Delete(kPublicLayer, key); }

// Unlike GetProfile, this tells a missing value from a stored one: on false, out is left as it
// was. The empty QString is the value shown in the log.
bool PublicEnv::getBoolProfile(const QString& key, bool& out) {
  return Get(kPublicLayer, kPublicLayer.getBool, "getBoolProfile", key, QString(), out);
}

bool PublicEnv::getIntProfile(const QString& key, int& out) {
  return Get(kPublicLayer, kPublicLayer.getInt, "getIntProfile", key, QString(), out);
}

// Reads into a std::string first, since that is what the store returns, and converts only on
// success.
bool PublicEnv::getStrProfile(const QString& key, QString& out) {
  std::string value;
  if (!Get(kPublicLayer, kPublicLayer.getString, "getStrProfile", key, QString(), value)) return false;
  out = QString::fromStdString(value);
  return true;
}

namespace {

// These overwrite whatever is stored under the four keys, so changed values last only until the
// next version change.
void WriteVersionDefaults(PublicEnv* env) {
  env->SetProfile(QStringLiteral("meeting.codec_svc_enable"), true);
  env->SetProfile(QStringLiteral("media.opengl_enable"), true);
  env->SetProfile(QStringLiteral("meeting.coopshareopengl_enable"), true);
  env->SetProfile(QStringLiteral("meeting.capture_use_share_mode"), false);
}

}  // namespace

void PublicEnv::Init() {
  QDir dir = GetRootPath();
  const QString root = dir.absolutePath();
  // QDir::cd fails when the folder is missing, so it is created and entered on a second try.
  if (!dir.cd(QStringLiteral("public"))) {
    if (!dir.mkdir(QStringLiteral("public"))) {
      MARLUI_LOG_AT(marlui::log::kFatal, "PublicEnv", "Can not create public dir on {}.", root);
    }
    dir.cd(QStringLiteral("public"));
  }
  MARLUI_LOG_INFO("PublicEnv", "Public work dir {}.", dir.absolutePath());
  if (!dir.exists(QStringLiteral("blur")) && !dir.mkdir(QStringLiteral("blur"))) {
    MARLUI_LOG_AT(marlui::log::kFatal, "PublicEnv", "Can not create blur dir on {}.", dir.absolutePath());
  }

  const QString running = PackageVersion(QCoreApplication::applicationVersion()).SemanticVersion();
  const QString currentKey = QStringLiteral("general.app_current_version");
  const QString historyKey = QStringLiteral("general.app_history_version");
  // First start: there is no earlier version to record, so the history key is not written.
  if (GetProfile(currentKey, QString()).isEmpty()) {
    WriteVersionDefaults(this);
    SetProfile(currentKey, running);
    return;
  }
  if (GetProfile(currentKey, QString()) == running) return;
  WriteVersionDefaults(this);
  // The old version must move to the history key before the current one is overwritten. With
  // "3.1.0" stored and "3.2.0" running, history becomes "3.1.0" and current "3.2.0".
  SetProfile(historyKey, GetProfile(currentKey, QString()));
  SetProfile(currentKey, running);
  MARLUI_LOG_INFO("PublicEnv", "History Version:{},CurrentVersion:{}", GetProfile(historyKey, QString()),
                  GetProfile(currentKey, QString()));
}
