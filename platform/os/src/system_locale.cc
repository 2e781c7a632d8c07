/*
 * Turns the locale settings of the environment into language tags such as "pt-BR". Both lookups
 * read variables through the caller's reader, or through the process environment when that reader
 * is empty, and hand the raw values to one converter. LANGUAGE, a colon-separated list, is
 * consulted before LC_ALL, LC_MESSAGES and LANG, of which the first non-empty one decides. An
 * empty result means that no language was found.
 */
#include "beamora/os/system_locale.h"

#include <cstdlib>
#include <string_view>

namespace beamora::os {

namespace {

std::optional<std::string> ProcessEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string_view Script(std::string_view region) {
  if (region == "CN" || region == "SG") return "Hans";
  if (region == "TW" || region == "HK" || region == "MO") return "Hant";
  return {};
}

}  // namespace

// "de_DE.UTF-8@euro" is cut at the dot to "de_DE" and becomes "de-DE"; "zh_TW" gains its implied
// script and becomes "zh-Hant-TW".
std::string LocaleToLanguageTag(const std::string& locale) {
  std::string_view name(locale);
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return {};
  std::string_view language = name.substr(0, name.find_first_of("_-"));
  std::string_view rest = language.size() < name.size() ? name.substr(language.size() + 1) : std::string_view{};
  std::string tag(language);
  if (language == "zh") {
    // zh_Hans[_CN], zh_Hant[_TW], or zh_CC with the script implied.
    std::string_view script;
    std::string_view region = rest;
    if (rest.starts_with("Hans") || rest.starts_with("Hant")) {
      script = rest.substr(0, 4);
      // "Hant_TW" leaves "TW" after the separator; a bare "Hant" leaves no region.
      region = rest.size() > 5 ? rest.substr(5) : std::string_view{};
    } else {
      script = Script(rest);
    }
    if (!script.empty()) tag.append("-").append(script);
    if (!region.empty()) tag.append("-").append(region);
    return tag;
  }
  if (!rest.empty()) tag.append("-").append(rest);
  return tag;
}

std::string PreferredLanguage(const EnvironmentReader& environment) {
  const EnvironmentReader read = environment ? environment : EnvironmentReader(ProcessEnvironment);
  if (auto languages = read("LANGUAGE"); languages && !languages->empty()) {
    std::string first = languages->substr(0, languages->find(':'));
    // The first entry settles it: "C:de" gives an empty tag here, while PreferredLanguages skips
    // "C" and lists "de".
    if (!first.empty()) return LocaleToLanguageTag(first);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = read(name); value && !value->empty()) return LocaleToLanguageTag(*value);
  }
  return {};
}

std::vector<std::string> PreferredLanguages(const EnvironmentReader& environment) {
  const EnvironmentReader read = environment ? environment : EnvironmentReader(ProcessEnvironment);
  std::vector<std::string> tags;
  if (auto languages = read("LANGUAGE")) {
    std::string_view rest(*languages);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const std::string tag = LocaleToLanguageTag(std::string(rest.substr(0, colon)));
      if (!tag.empty()) tags.push_back(tag);
      // Without the npos case, colon + 1 would wrap to 0 and the loop would never end.
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  if (!tags.empty()) return tags;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = read(name); value && !value->empty()) {
      const std::string tag = LocaleToLanguageTag(*value);
      if (!tag.empty()) tags.push_back(tag);
      // A set variable hides the later ones even when it yields no tag: LC_ALL=C wins over
      // LANG=de_DE.
      break;
    }
  }
  return tags;
}

}  // namespace beamora::os
