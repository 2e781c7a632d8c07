#pragma once
// The module's log lines, handed to the callback set with
// AdmFactory::SetLogCallback and nowhere else.

#include <fmt/format.h>

#include <string>
#include <utility>

#include "admwrap/adm_api.h"

namespace admwrap::detail {

void WriteLog(AdmLogLevel level, const std::string& text);

template <typename... Args>
void Log(AdmLogLevel level, fmt::format_string<Args...> format, Args&&... args) {
  WriteLog(level, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace admwrap::detail
