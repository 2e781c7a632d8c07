/*
 * Connects this library to settings kept by the program around it. The program registers
 * functions, which are stored under m_mutex, and each getter or setter here fetches its function
 * with Get and calls it. Until one is registered, getters return a built-in fallback and setters
 * drop the value.
 */
#include "marlui/func_helper.h"

#include "marlui/theme_helper.h"

FuncHelper* FuncHelper::getInstance() {
  static FuncHelper instance;
  return &instance;
}

#define MARLUI_FUNC_HELPER_SET(name, member, type) \
  void FuncHelper::name(type f) {                  \
    std::lock_guard lock(m_mutex);                 \
    member = std::move(f);                         \
  }

// Registering an empty function brings the fallback back, since the callers test the function
// before they use it.
MARLUI_FUNC_HELPER_SET(registergetEnableSdkImbedProfile, m_sdkImbed, BoolGetter)
MARLUI_FUNC_HELPER_SET(registergetEnableSdkProfile, m_sdk, BoolGetter)
MARLUI_FUNC_HELPER_SET(registergetEnableZmsVersionAppProfile, m_zmsVersion, BoolGetter)
MARLUI_FUNC_HELPER_SET(registergetEnvStrProfile, m_getStr, StrGetter)
MARLUI_FUNC_HELPER_SET(registersetEnvStrProfile, m_setStr, StrSetter)
MARLUI_FUNC_HELPER_SET(registergetLanguageFromProfile, m_getLang, LangGetter)
MARLUI_FUNC_HELPER_SET(registersetLanguageToProfile, m_setLang, LangSetter)
MARLUI_FUNC_HELPER_SET(registergetApplinkProfile, m_applink, LangGetter)
#undef MARLUI_FUNC_HELPER_SET

void FuncHelper::registergetEnableQssStyleSheetCacheProfile(BoolGetter f) {
  {
    // The lock ends before clearSheetTypeCache, so nothing run from there can block on a mutex
    // this thread still holds.
    std::lock_guard lock(m_mutex);
    m_qssCache = std::move(f);
  }
  // Sheets composed under the old answer are not reused.
  clearSheetTypeCache();
}

bool FuncHelper::getEnableSdkImbed() const {
  auto f = Get(m_sdkImbed);
  return f ? f() : false;
}
bool FuncHelper::getEnableSdk() const {
  auto f = Get(m_sdk);
  return f ? f() : false;
}
bool FuncHelper::getEnableQssStyleSheetCache() const {
  auto f = Get(m_qssCache);
  // The cache counts as enabled when nothing is registered, unlike the other switches, which fall
  // back to false.
  return f ? f() : true;
}
bool FuncHelper::getEnableZmsVersionApp() const {
  auto f = Get(m_zmsVersion);
  return f ? f() : false;
}
QString FuncHelper::getEnvStr(const QString& key, const QString& defaultValue) const {
  auto f = Get(m_getStr);
  return f ? f(key, defaultValue) : defaultValue;
}
void FuncHelper::setEnvStr(const QString& key, const QString& value) const {
  if (auto f = Get(m_setStr)) f(key, value);
}
QString FuncHelper::getLanguage() const {
  auto f = Get(m_getLang);
  return f ? f() : QStringLiteral("en");
}
void FuncHelper::setLanguage(const QString& code) const {
  if (auto f = Get(m_setLang)) f(code);
}
QString FuncHelper::getApplink() const {
  auto f = Get(m_applink);
  return f ? f() : QString();
}
