#pragma once
// Environment answers that depend on settings (PublicEnv), build kind and
// system together: UI language, web-service hosts, the user name to show,
// developer mode. Nothing is kept here.

#include <QString>

#include "uibusiness/uibusiness_export.h"

// "setting.app_language" when the region's menu offers it; else the first
// preferred language (QSettings' "AppleLanguages", else the system's list)
// by prefix ("zh-Hans" → "zh_CN", "ja", "fr", "pt", "nl", "es", "ru") when
// offered; else "en".
UIBUSINESS_EXPORT QString mod_PublicEnvLanguage();
// Whether "general.app_language_menu" lists `language` ("zh_CN" as "zh").
UIBUSINESS_EXPORT bool mod_AppLanguageMenuJudgeIfActionInRegion(QString language);
UIBUSINESS_EXPORT QString mod_CloudHost();
// "general.app_user_name", else (unless names are to stay empty) USER, else USERNAME.
UIBUSINESS_EXPORT QString mod_GetLocalUserName();
UIBUSINESS_EXPORT QString mod_GetPortalWebServiceHost();
UIBUSINESS_EXPORT QString mod_GetMeetingWebServiceHost();
UIBUSINESS_EXPORT QString mod_GetHelpWebServiceHost();
// "general.enable_dev_mode", on by default in a test build.
UIBUSINESS_EXPORT bool mod_DebugModeEnabled();
// Turns developer mode on: stores it, shows "marlui.Developer Mode is On" as
// a toast and dispatches "MSG_APP_DEVELOPER_MODE_STATE_CHANGE" with the tip
// record. Nothing when already on. UI thread.
UIBUSINESS_EXPORT void mod_EnableDebugMode();
