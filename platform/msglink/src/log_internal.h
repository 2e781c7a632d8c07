/*
 * Formats a log line only after its level passes the filter; arguments of a suppressed line are
 * still evaluated by the caller.
 */
#pragma once

#include <fmt/format.h>

#include <string>
#include <utility>

#include "msglink/log.h"

namespace msglink::detail {

bool LogEnabled(LogLevel level);
void WriteLog(LogLevel level, const std::string& line);

template <typename... Args>
void Log(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
  if (!LogEnabled(level)) return;
  WriteLog(level, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace msglink::detail
