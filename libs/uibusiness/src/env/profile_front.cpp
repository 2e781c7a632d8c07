/*
 * Binds the public and the user layer of the profile store to one table of functions each, and
 * holds the parts of the typed front that need no template. Reads go through Get, which logs a
 * failure, and then fall back to the caller's default. The memory of misses already logged is
 * shared by both layers.
 */
#include "env/profile_front.h"

#include <mutex>
#include <set>
#include <tuple>

namespace uibusiness::env {

// Filled by position, so the entries must keep the order of the fields in ProfileLayer. The true
// makes successful writes go out on the event bus.
const ProfileLayer kPublicLayer = {
    "PublicEnv",
    "{}:public profile set/get profile failed! key:{}, value:{}, bizCode:{}, message:{}",
    true,
    marl::base::profile::SetStringProfile,
    marl::base::profile::GetStringProfile,
    marl::base::profile::SetBoolProfile,
    marl::base::profile::GetBoolProfile,
    marl::base::profile::SetIntProfile,
    marl::base::profile::GetIntProfile,
    marl::base::profile::DeleteProfile,
};

// Same positional order as the public table; the false keeps user writes off the event bus.
const ProfileLayer kUserLayer = {
    "UserEnv",
    "{}:user profile set/get profile failed! key:{}, value:{}, bizCode:{}, message:{}",
    false,
    marl::base::profile::SetStringUserProfile,
    marl::base::profile::GetStringUserProfile,
    marl::base::profile::SetBoolUserProfile,
    marl::base::profile::GetBoolUserProfile,
    marl::base::profile::SetIntUserProfile,
    marl::base::profile::GetIntUserProfile,
    marl::base::profile::DeleteUserProfile,
};

// The set lives as long as the process and the mutex guards it. Reading a missing key twice with
// default "0" gives true, then false; a read with default "1" gives true again, as the value is
// part of the entry.
bool FirstMiss(const ProfileLayer& layer, const char* operation, const QString& key, const QString& value) {
  static std::mutex mutex;
  static std::set<std::tuple<const ProfileLayer*, std::string, QString, QString>> seen;
  std::lock_guard lock(mutex);
  return seen.emplace(&layer, operation, key, value).second;
}

// Matches anywhere in the key and in any case, so "userTokenId" counts as secret.
bool IsSecretKey(const QString& key) {
  for (const char* word : {"password", "passwd", "token", "secret", "privatekey"}) {
    if (key.contains(QLatin1String(word), Qt::CaseInsensitive)) return true;
  }
  return false;
}

QString GetValue(const ProfileLayer& layer, const QString& key, const QString& defaultValue) {
  std::string value;
  return Get(layer, layer.getString, "GetProfile", key, defaultValue, value) ? QString::fromStdString(value)
                                                                             : defaultValue;
}

bool GetValue(const ProfileLayer& layer, const QString& key, bool defaultValue) {
  bool value = defaultValue;
  return Get(layer, layer.getBool, "GetProfile", key, ValueText(defaultValue), value) ? value : defaultValue;
}

int GetValue(const ProfileLayer& layer, const QString& key, int defaultValue) {
  int value = defaultValue;
  return Get(layer, layer.getInt, "GetProfile", key, ValueText(defaultValue), value) ? value : defaultValue;
}

void Delete(const ProfileLayer& layer, const QString& key) {
  // An empty key is refused here and never reaches the store.
  if (key.isEmpty()) {
    MARLUI_LOG_WARN(layer.tag, "Delete profile failed: strKey is empty!");
    return;
  }
  const auto answer = layer.remove(Utf8(key));
  if (answer.code == kSuccess) {
    MARLUI_LOG_INFO(layer.tag, "Delete profile successd: key[{}].", key);
  } else {
    MARLUI_LOG_WARN(layer.tag, "Delete profile failed: key[{}], bizCode:[{}], message:[{}]!", key, answer.code,
                    answer.message);
  }
}

}  // namespace uibusiness::env
