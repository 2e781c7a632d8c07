/*
 * Checks the functions that answer the language, the hosts, the user name and the developer mode
 * from stored settings and environment variables. The tests write settings through the Set helpers
 * into a temporary profile, change variables through ScopedEnv and compare the answers case by
 * case. Within a test the settings stay from one case to the next, so each case writes those it
 * depends on again. The developer mode test also listens on the event bus, and its subscriptions
 * have to be in place before the mode is switched on.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "beamora/testing/temp_profile.h"
#include "marlui/zx_event_bus.h"
#include "marlui/zx_translate_mgr.h"
#include "uibusiness/env/env_functions.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

// Sets (or, with nullopt, unsets) environment variables for its lifetime.
class ScopedEnv {
 public:
  // The names are kept as pointers until the destructor runs, so they must live at least as long
  // as this object; the callers pass string literals.
  explicit ScopedEnv(const std::map<const char*, std::optional<const char*>>& values) {
    for (const auto& [name, value] : values) {
      // The old value is saved before the new one is set, and a variable that was not set is kept
      // apart from one that was empty, so the destructor can unset it again.
      m_old.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                               : std::nullopt);
      if (value) {
        qputenv(name, *value);
      } else {
        qunsetenv(name);
      }
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : m_old) {
      if (value) {
        qputenv(name, *value);
      } else {
        qunsetenv(name);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<QByteArray>>> m_old;
};

// Pass text as a QString: a bare literal would choose the bool overload below, since a pointer
// converts to bool more directly than to QString, and `true` would be stored.
void Set(const char* key, const QString& value) { PublicEnv::Instance()->SetProfile(key, value); }
void Set(const char* key, bool value) { PublicEnv::Instance()->SetProfile(key, value); }

class EnvFunctions : public ::testing::Test {
 protected:
  // The list is written through QSettings, not through the profile helpers, so it is removed here
  // to keep it out of later tests.
  void TearDown() override { QSettings().remove("AppleLanguages"); }
  beamora::testing::TempProfile profile;
};

// A stored language wins if the menu offers it, next comes the system's preference, and "en" is
// the last resort.
TEST_F(EnvFunctions, LanguageFromSettingRegionMenuAndPreferences) {
  const QString menu = R"(["en", "zh", "ja"])";
  struct Case {
    const char* name;
    QString stored;
    QString menu;
    std::optional<const char*> language;  // LANGUAGE
    std::optional<const char*> lang;      // LANG
    QStringList appleLanguages;           // set when not empty
    QString expected;
  };
  // In "stored not offered, system is" the menu has en and pt: "ru" is passed over and "pt_BR"
  // from LANGUAGE gives "pt". Simplified Chinese matches the menu's "zh" and is answered as
  // "zh_CN", while Traditional Chinese does not match it and ends at "en". An empty menu gives
  // "en" even with a stored language.
  const Case cases[] = {
      {"stored ja", "ja", menu, std::nullopt, "fr_FR.UTF-8", {}, "ja"},
      {"stored zh_CN as zh", "zh_CN", menu, std::nullopt, "fr_FR.UTF-8", {}, "zh_CN"},
      {"system zh-Hans-CN", "", R"(["en","zh"])", "zh_CN:en", "en_US.UTF-8", {}, "zh_CN"},
      {"system zh-Hant-TW", "", R"(["en","zh"])", std::nullopt, "zh_TW.UTF-8", {}, "en"},
      {"system de-DE", "", menu, std::nullopt, "de_DE.UTF-8", {}, "en"},
      {"system fr-FR, no fr", "", menu, std::nullopt, "fr_FR.UTF-8", {}, "en"},
      {"system fr-FR, fr", "", R"(["en", "fr"])", std::nullopt, "fr_FR.UTF-8", {}, "fr"},
      {"empty menu", "ja", "", "ja_JP", std::nullopt, {}, "en"},
      {"stored not offered, system is", "ru", R"(["en", "pt"])", "pt_BR:ru", std::nullopt, {}, "pt"},
      {"preference list of the settings", "", menu, "fr_FR", std::nullopt, {"JA-jp", "fr-FR"}, "ja"},
      {"no preference at all", "", menu, std::nullopt, std::nullopt, {}, "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // LC_ALL and LC_MESSAGES take precedence over LANG, so they are unset in each case; otherwise
    // the settings of the machine would decide the result.
    ScopedEnv env({{"LANGUAGE", c.language}, {"LANG", c.lang}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}});
    Set("setting.app_language", c.stored);
    Set("general.app_language_menu", c.menu);
    if (!c.appleLanguages.isEmpty()) {
      QSettings().setValue("AppleLanguages", c.appleLanguages);
    } else {
      QSettings().remove("AppleLanguages");
    }
    EXPECT_EQ(mod_PublicEnvLanguage(), c.expected);
  }
  // This menu is not valid JSON: it has a doubled comma and a space before "en". Both entries must
  // be found anyway, and the nothing between the commas makes the empty name match. Case still
  // counts, so "EN" is refused.
  Set("general.app_language_menu", QString(R"([" en",, "zh"])"));
  EXPECT_TRUE(mod_AppLanguageMenuJudgeIfActionInRegion("zh_CN"));
  EXPECT_TRUE(mod_AppLanguageMenuJudgeIfActionInRegion("en"));
  EXPECT_TRUE(mod_AppLanguageMenuJudgeIfActionInRegion(""));  // the empty part
  EXPECT_FALSE(mod_AppLanguageMenuJudgeIfActionInRegion("EN"));
  EXPECT_FALSE(mod_AppLanguageMenuJudgeIfActionInRegion("zh_TW"));
}

TEST_F(EnvFunctions, CloudHostAndUserName) {
  EXPECT_EQ(mod_CloudHost(), "");
  // With no host of its own the default host is answered and the international one is not; a
  // stored service host then goes before both.
  Set("general.default_service_cloud_host", QString("default.example"));
  Set("general.international_service_cloud_host", QString("international.example"));
  EXPECT_EQ(mod_CloudHost(), "default.example");
  Set("general.service_cloud_host", QString("cloud.example"));
  EXPECT_EQ(mod_CloudHost(), "cloud.example");

  struct Case {
    const char* name;
    QString stored;
    bool keepEmpty;
    std::optional<const char*> user, username;
    QString expected;
  };
  // The order is stored name, USER, USERNAME, and then an empty string. With `keepEmpty` an empty
  // stored name is the answer even though USER is set. The bytes C3 A9 are one UTF-8 character, so
  // a Latin-1 reading of USER would fail.
  const Case cases[] = {
      {"stored", "Stored Name", true, "u", "n", "Stored Name"},
      {"kept empty", "", true, "u", "n", ""},
      {"USER", "", false, "user\xC3\xA9", "n", QString::fromUtf8("user\xC3\xA9")},
      {"USERNAME", "", false, std::nullopt, "windows", "windows"},
      {"nothing", "", false, std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env({{"USER", c.user}, {"USERNAME", c.username}});
    Set("general.app_user_name", c.stored);
    Set("meeting.enable_logout_join_meeting_name_empty", c.keepEmpty);
    EXPECT_EQ(mod_GetLocalUserName(), c.expected);
  }
}

TEST_F(EnvFunctions, WebHostsTakeCustomAddressesOnlyInDeveloperMode) {
  Set("general.web_service_host", QString("custom.portal"));
  Set("meeting.web_service_host", QString("custom.meeting"));
  Set("general.help_web_service_host", QString("custom.help"));
  // The space at the end belongs to the key. The same key without it holds "wrong key", so a
  // lookup under the tidy spelling shows up as a wrong host.
  Set("general.portal_domestic_host ", QString("portal.example"));
  Set("general.portal_domestic_host", QString("wrong key"));
  Set("general.meeting_domestic_manager_url", QString("meeting.example"));
  Set("general.domstic_help_web_service_host", QString("help.example"));
  Set("general.internation_portal_host", QString("intl.portal"));
  struct Case {
    bool developer;
    bool customize;
    QStringList expected;
  };
  // Both switches must be on before the custom addresses count; with one of them off, the built-in
  // three are expected.
  const Case cases[] = {
      {false, false, {"portal.example", "meeting.example", "help.example"}},
      {false, true, {"portal.example", "meeting.example", "help.example"}},
      {true, false, {"portal.example", "meeting.example", "help.example"}},
      {true, true, {"custom.portal", "custom.meeting", "custom.help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.developer) + std::to_string(c.customize));
    Set("general.enable_dev_mode", c.developer);
    Set("general.web_service_host_customize", c.customize);
    EXPECT_EQ(QStringList({mod_GetPortalWebServiceHost(), mod_GetMeetingWebServiceHost(), mod_GetHelpWebServiceHost()}),
              c.expected);
  }
  // The last case left both switches on, so the custom address would be used here; being empty, it
  // gives way to the built-in one.
  Set("general.help_web_service_host", QString());
  EXPECT_EQ(mod_GetHelpWebServiceHost(), "help.example");
}

TEST_F(EnvFunctions, EnablingDeveloperModeStoresToastsAndAnnouncesOnce) {
  QObject context;
  std::vector<QVariant> changes;
  int stored = 0;
  // Two counters: `changes` collects the announcements of the mode, and `stored` counts writes of
  // the setting, which are announced under its own key.
  ZXEventBus::EventBus::getInstance()->subscribeEvt("MSG_APP_DEVELOPER_MODE_STATE_CHANGE", &context,
                                                     [&](const ZXEventBus::Event& e) { changes.push_back(e.getParameter()); });
  ZXEventBus::EventBus::getInstance()->subscribeEvt("general.enable_dev_mode", &context,
                                                     [&](const ZXEventBus::Event&) { ++stored; });
  // A version without a suffix, so that the mode starts switched off; it has to be set before the
  // first question.
  QCoreApplication::setApplicationVersion("3.2.1");
  EXPECT_FALSE(mod_DebugModeEnabled());
  mod_EnableDebugMode();
  EXPECT_TRUE(mod_DebugModeEnabled());
  EXPECT_EQ(stored, 1);
  ASSERT_EQ(changes.size(), 1u);
  // value<>() on a wrong type would give a default record without complaint, so the type is
  // checked first.
  ASSERT_TRUE(changes[0].canConvert<ShowTipInfo>());
  EXPECT_EQ(changes[0].value<ShowTipInfo>().strText,
            zxTranslateMgr::GetInstance()->GetTranslateSource("marlui.Developer Mode is On"));
  // Looking the type up by its name must give the same id as the compiled type, which shows that
  // it is registered under exactly this name.
  EXPECT_EQ(QMetaType::type("ShowTipInfo"), qMetaTypeId<ShowTipInfo>());
  // The mode is already on: a second call may neither write the setting nor announce it.
  mod_EnableDebugMode();
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(changes.size(), 1u);

  // A test build starts in developer mode.
  beamora::testing::TempProfile fresh;
  QCoreApplication::setApplicationVersion("3.2.1-qa");
  EXPECT_TRUE(mod_DebugModeEnabled());
  mod_EnableDebugMode();
  EXPECT_EQ(changes.size(), 1u);
  // The version belongs to the whole process and would reach the tests that run after this one.
  QCoreApplication::setApplicationVersion("");
}

}  // namespace
