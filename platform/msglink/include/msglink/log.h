#pragma once

#include <functional>
#include <string>

#include "msglink/msglink_export.h"

namespace msglink {

enum class LogLevel : int { kDebug = 0, kInfo = 1, kWarning = 2, kError = 3 };

// Receives every log line of the library at or above the minimum level, on
// whichever library or caller thread wrote it; it must be thread-safe and
// must not call back into the library. Without a handler, warnings and errors
// go to standard error. Lines never contain message bodies, keys, pass
// phrases or session tokens. Passing an empty function restores the default.
using LogHandler = std::function<void(LogLevel level, const std::string& line)>;

MSGLINK_EXPORT void SetLogHandler(LogHandler handler);
MSGLINK_EXPORT void SetLogLevel(LogLevel minimum);

}  // namespace msglink
