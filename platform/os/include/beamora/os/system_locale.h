#pragma once
// The user's preferred language, read from the locale environment: no
// process is started and nothing is cached here.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "beamora/os/os_export.h"

namespace beamora::os {

// Looks a variable up; the process environment unless a test gives its own.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// The first preferred language as a BCP 47 tag ("zh-Hans-CN", "en-GB"):
// the first entry of LANGUAGE (":"-separated), else the first of LC_ALL,
// LC_MESSAGES, LANG that is set and not empty. The ".codeset" and
// "@modifier" parts are dropped; zh_CN / zh_SG / zh_Hans* become Simplified
// ("zh-Hans-CN", "zh-Hans-SG"), zh_TW / zh_HK / zh_MO Traditional
// ("zh-Hant-TW" ...), ll_CC "ll-CC". "C", "POSIX" or nothing set: empty.
BEAMORA_OS_EXPORT std::string PreferredLanguage(const EnvironmentReader& environment = {});

// Every preferred language in order, as such tags: each entry of LANGUAGE
// (empty ones and "C"/"POSIX" skipped); without one, the first of LC_ALL,
// LC_MESSAGES, LANG that is set and not empty. Nothing set: empty.
BEAMORA_OS_EXPORT std::vector<std::string> PreferredLanguages(const EnvironmentReader& environment = {});

// One locale name ("zh_CN.UTF-8@cjk") as such a tag; empty for "C"/"POSIX".
BEAMORA_OS_EXPORT std::string LocaleToLanguageTag(const std::string& locale);

}  // namespace beamora::os
