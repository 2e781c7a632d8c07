/*
 * Serves the profile values of the user layer through one process-wide object. Each typed call
 * passes to the shared profile front with kUserLayer, so failures are logged under the "UserEnv"
 * tag and getters answer the caller's default. Unlike public values, successful writes are not
 * announced on the event bus.
 */
#include "uibusiness/env/user_env.h"

#include "env/profile_front.h"

using namespace uibusiness::env;

// Allocated once and never deleted.
UserEnv* UserEnv::Instance() {
  static UserEnv* instance = new UserEnv;
  return instance;
}

void UserEnv::SetProfile(const QString& key, const QString& value) { SetValue(kUserLayer, key, value); }
QString UserEnv::GetProfile(const QString& key, QString defaultValue) { return GetValue(kUserLayer, key, defaultValue); }
// The text forms go through the virtual QString forms, so an override serves both.
void UserEnv::SetProfile(const QString& key, const char* value) { SetProfile(key, QString::fromUtf8(value)); }
// Keeps string literals from selecting the bool form, which overload resolution would otherwise
// prefer to QString.
QString UserEnv::GetProfile(const QString& key, const char* defaultValue) {
  return GetProfile(key, QString::fromUtf8(defaultValue));
}
void UserEnv::SetProfile(const QString& key, bool value) { SetValue(kUserLayer, key, value); }
bool UserEnv::GetProfile(const QString& key, bool defaultValue) { return GetValue(kUserLayer, key, defaultValue); }
void UserEnv::SetProfile(const QString& key, int value) { SetValue(kUserLayer, key, value); }
int UserEnv::GetProfile(const QString& key, int defaultValue) { return GetValue(kUserLayer, key, defaultValue); }
void UserEnv::DeleteProfile(const QString& key) { Delete(kUserLayer, key); }
