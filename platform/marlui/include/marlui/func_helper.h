#pragma once
// The application's answers to the library's settings questions, registered
// at start-up. Each getter answers its default while nothing is registered.
// Register on the UI thread before use; the getters may run on any thread
// that the registered callbacks allow.

#include <QString>
#include <functional>
#include <mutex>

#include "marlui/marlui_export.h"

class MARLUI_EXPORT FuncHelper {
 public:
  static FuncHelper* getInstance();

  using BoolGetter = std::function<bool()>;
  using StrGetter = std::function<QString(const QString& key, QString defaultValue)>;
  using StrSetter = std::function<void(const QString& key, const QString& value)>;
  using LangGetter = std::function<QString()>;
  using LangSetter = std::function<void(const QString& code)>;

  void registergetEnableSdkImbedProfile(BoolGetter getter);
  void registergetEnableSdkProfile(BoolGetter getter);
  void registergetEnableQssStyleSheetCacheProfile(BoolGetter getter);
  void registergetEnableZmsVersionAppProfile(BoolGetter getter);
  void registergetEnvStrProfile(StrGetter getter);
  void registersetEnvStrProfile(StrSetter setter);
  void registergetLanguageFromProfile(LangGetter getter);
  void registersetLanguageToProfile(LangSetter setter);
  void registergetApplinkProfile(LangGetter getter);

  // false, false, true (the cache), false without registrations.
  bool getEnableSdkImbed() const;
  bool getEnableSdk() const;
  bool getEnableQssStyleSheetCache() const;
  bool getEnableZmsVersionApp() const;
  QString getEnvStr(const QString& key, const QString& defaultValue) const;
  void setEnvStr(const QString& key, const QString& value) const;
  // "en" without a registration.
  QString getLanguage() const;
  void setLanguage(const QString& code) const;
  QString getApplink() const;

 private:
  FuncHelper() = default;
  template <typename F>
  F Get(const F& f) const {
    std::lock_guard lock(m_mutex);
    return f;
  }

  mutable std::mutex m_mutex;
  BoolGetter m_sdkImbed, m_sdk, m_qssCache, m_zmsVersion;
  StrGetter m_getStr;
  StrSetter m_setStr;
  LangGetter m_getLang;
  LangSetter m_setLang;
  LangGetter m_applink;
};
