// The preferred language from the locale environment.

#include "beamora/os/system_locale.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace beamora::os {
namespace {

struct Row {
  std::map<std::string, std::string> environment;
  std::string language;
};

TEST(SystemLocale, PreferredLanguageFromEnvironment) {
  const Row rows[] = {
      {{{"LANGUAGE", "zh_CN:en"}, {"LANG", "en_GB.UTF-8"}}, "zh-Hans-CN"},
      {{{"LANG", "zh_CN.UTF-8"}}, "zh-Hans-CN"},
      {{{"LANG", "en_GB.UTF-8"}}, "en-GB"},
      {{{"LANG", "C"}}, ""},
      {{{"LANG", "POSIX"}}, ""},
      {{}, ""},
      {{{"LANGUAGE", ""}, {"LANG", "de_DE.UTF-8@euro"}}, "de-DE"},
      {{{"LC_ALL", "zh_TW.Big5"}, {"LANG", "en_US.UTF-8"}}, "zh-Hant-TW"},
      {{{"LC_MESSAGES", "zh_HK"}, {"LANG", "en_US.UTF-8"}}, "zh-Hant-HK"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "zh_SG.UTF-8"}}, "zh-Hans-SG"},
      {{{"LANG", "zh_Hans_CN.UTF-8"}}, "zh-Hans-CN"},
      {{{"LANGUAGE", "zh_MO:zh_TW"}}, "zh-Hant-MO"},
      {{{"LANG", "fr"}}, "fr"},
      {{{"LANGUAGE", ":en_US"}, {"LANG", "fr_FR.UTF-8"}}, "fr-FR"},
  };
  for (const auto& row : rows) {
    std::string shown;
    for (const auto& [k, v] : row.environment) shown += k + "=" + v + " ";
    SCOPED_TRACE(shown);
    auto reader = [&row](const char* name) -> std::optional<std::string> {
      auto it = row.environment.find(name);
      if (it == row.environment.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(PreferredLanguage(reader), row.language);
  }
}

}  // namespace
}  // namespace beamora::os
