#pragma once
// The current user's settings (reads fall back to the machine-wide ones).
// Same rules as PublicEnv, tag "UserEnv", and no event for any write.

#include "uibusiness/env/env.h"

class UIBUSINESS_EXPORT UserEnv : public Env {
  Q_OBJECT

 public:
  static UserEnv* Instance();

  void SetProfile(const QString& key, const QString& value) override;
  QString GetProfile(const QString& key, QString defaultValue) override;
  void SetProfile(const QString& key, const char* value) override;
  QString GetProfile(const QString& key, const char* defaultValue) override;
  void SetProfile(const QString& key, bool value) override;
  bool GetProfile(const QString& key, bool defaultValue) override;
  void SetProfile(const QString& key, int value) override;
  int GetProfile(const QString& key, int defaultValue) override;
  void DeleteProfile(const QString& key) override;

  void Init() {}

 private:
  UserEnv() = default;
};
