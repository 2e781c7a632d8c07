// The preferred language from the locale environment.

#include "beamora/os/system_locale.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace beamora::os {
namespace {

EnvironmentReader ReaderOf(const std::map<std::string, std::string>& environment) {
  return [&environment](const char* name) -> std::optional<std::string> {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  };
}

std::string Shown(const std::map<std::string, std::string>& environment) {
  std::string shown;
  for (const auto& [k, v] : environment) shown += k + "=" + v + " ";
  return shown;
}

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
    SCOPED_TRACE(Shown(row.environment));
    EXPECT_EQ(PreferredLanguage(ReaderOf(row.environment)), row.language);
  }
}

TEST(SystemLocale, PreferredLanguagesInOrder) {
  struct ListRow {
    std::map<std::string, std::string> environment;
    std::vector<std::string> languages;
  };
  const ListRow rows[] = {
      {{{"LANGUAGE", "zh_TW:fr_FR:en"}, {"LANG", "de_DE.UTF-8"}}, {"zh-Hant-TW", "fr-FR", "en"}},
      {{{"LANGUAGE", ":C:ja_JP::"}, {"LANG", "de_DE.UTF-8"}}, {"ja-JP"}},
      {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", "zh_CN.GB2312"}, {"LANG", "en_US"}}, {"zh-Hans-CN"}},
      {{{"LANGUAGE", "C"}, {"LANG", "pt_BR.UTF-8"}}, {"pt-BR"}},
      {{{"LANG", "C.UTF-8"}}, {}},
      {{}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Shown(row.environment));
    EXPECT_EQ(PreferredLanguages(ReaderOf(row.environment)), row.languages);
  }
}

}  // namespace
}  // namespace beamora::os
