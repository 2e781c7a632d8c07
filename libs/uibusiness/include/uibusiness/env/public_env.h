#pragma once
// Machine-wide settings. Every read goes to the store (nothing cached) and
// answers the caller's default when the store fails; a successful write is
// dispatched on the UI event bus under the key's own name, on the writing
// thread. Failures are logged (tag "PublicEnv") with the store's code and
// message; values of secret-looking keys are logged as "***".

#include "uibusiness/env/env.h"

class UIBUSINESS_EXPORT PublicEnv : public Env {
  Q_OBJECT

 public:
  // Made on first use, never destroyed.
  static PublicEnv* Instance();

  void SetProfile(const QString& key, const QString& value) override;
  QString GetProfile(const QString& key, QString defaultValue) override;
  void SetProfile(const QString& key, const char* value) override;
  QString GetProfile(const QString& key, const char* defaultValue) override;
  void SetProfile(const QString& key, bool value) override;
  bool GetProfile(const QString& key, bool defaultValue) override;
  void SetProfile(const QString& key, int value) override;
  int GetProfile(const QString& key, int defaultValue) override;
  void DeleteProfile(const QString& key) override;
  // True and `out` set when the store answers; else `out` untouched.
  virtual bool getBoolProfile(const QString& key, bool& out);
  virtual bool getIntProfile(const QString& key, int& out);
  virtual bool getStrProfile(const QString& key, QString& out);

  // Prepares "<root>/public" (and its "blur"); the first time a new
  // application version runs it also resets the media defaults and records
  // the history.
  // UI thread, once at start-up.
  void Init();
  void Uninit() {}

 private:
  PublicEnv() = default;
};
