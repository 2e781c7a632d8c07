#pragma once
// The one mechanism behind PublicEnv and UserEnv: a typed front over one
// layer of the profile store, logging failures in the layer's words.

#include <QString>
#include <QVariant>
#include <string>

#include "marl/base/profile/profile_response.h"
#include "marlui/log.h"
#include "marlui/zx_event_bus.h"

namespace uibusiness::env {

struct ProfileLayer {
  const char* tag;
  const char* failure;  // "{}:... failed! key:{}, value:{}, bizCode:{}, message:{}"
  bool announce;        // dispatch successful writes on the event bus
  marl::Response<marl::EmptyData> (*setString)(const std::string&, const std::string&);
  marl::Response<std::string> (*getString)(const std::string&);
  marl::Response<marl::EmptyData> (*setBool)(const std::string&, bool);
  marl::Response<bool> (*getBool)(const std::string&);
  marl::Response<marl::EmptyData> (*setInt)(const std::string&, int);
  marl::Response<int> (*getInt)(const std::string&);
  marl::Response<marl::EmptyData> (*remove)(const std::string&);
};

extern const ProfileLayer kPublicLayer;
extern const ProfileLayer kUserLayer;

inline constexpr int kSuccess = marl::base::result::kSuccess;

// Values of keys that look secret never reach a log line.
bool IsSecretKey(const QString& key);

inline std::string Utf8(const QString& text) { return text.toStdString(); }

// True the first time `layer` misses `key` in `operation` with that value text.
bool FirstMiss(const ProfileLayer& layer, const char* operation, const QString& key, const QString& value);

// A missing key answers its default: said once per key, operation and value,
// however often the key is read.
inline void LogFailure(const ProfileLayer& layer, const char* operation, const QString& key,
                       const QString& value, int code, const std::string& message) {
  if (code == marl::base::profile::kProfileNotFound && !FirstMiss(layer, operation, key, value)) return;
  MARLUI_LOG_WARN(layer.tag, layer.failure, operation, key, IsSecretKey(key) ? QStringLiteral("***") : value, code,
                  message);
}

inline QString ValueText(const QString& value) { return value; }
inline QString ValueText(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }
inline QString ValueText(int value) { return QString::number(value); }

template <typename Value, typename Stored>
void Set(const ProfileLayer& layer, marl::Response<marl::EmptyData> (*set)(const std::string&, Stored),
         const QString& key, const Value& value) {
  marl::Response<marl::EmptyData> answer;
  if constexpr (std::is_same_v<Value, QString>) {
    answer = set(Utf8(key), Utf8(value));
  } else {
    answer = set(Utf8(key), value);
  }
  if (answer.code != kSuccess) {
    LogFailure(layer, "SetProfile", key, ValueText(value), answer.code, answer.message);
    return;
  }
  if (layer.announce) {
    ZXEventBus::Event event(key);
    event.setParameter(QVariant::fromValue(value));
    event.dispatch();
  }
}

// The stored value, or nothing (failure logged with `shown` as the value).
template <typename Stored>
bool Get(const ProfileLayer& layer, marl::Response<Stored> (*get)(const std::string&), const char* operation,
         const QString& key, const QString& shown, Stored& out) {
  marl::Response<Stored> answer = get(Utf8(key));
  if (answer.code != kSuccess) {
    LogFailure(layer, operation, key, shown, answer.code, answer.message);
    return false;
  }
  out = std::move(answer.value);
  return true;
}

// The operations of both fronts over `layer`; a getter answers the default
// when the store fails.
inline void SetValue(const ProfileLayer& layer, const QString& key, const QString& value) {
  Set(layer, layer.setString, key, value);
}
inline void SetValue(const ProfileLayer& layer, const QString& key, bool value) { Set(layer, layer.setBool, key, value); }
inline void SetValue(const ProfileLayer& layer, const QString& key, int value) { Set(layer, layer.setInt, key, value); }
QString GetValue(const ProfileLayer& layer, const QString& key, const QString& defaultValue);
bool GetValue(const ProfileLayer& layer, const QString& key, bool defaultValue);
int GetValue(const ProfileLayer& layer, const QString& key, int defaultValue);
void Delete(const ProfileLayer& layer, const QString& key);

}  // namespace uibusiness::env
