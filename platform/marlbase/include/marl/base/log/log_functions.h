#pragma once
// The framework log as the UI and the application call it: lines of the
// "apps" logger carrying a component tag and a source, levels set by logger
// name, named logs with their own rotating file and the size of the shared
// file. Every function is thread-safe.

#include <string>

#include "marl/base/log/log_manager.h"
#include "marl/base/marlbase_export.h"

namespace marl::log {

// Levels 0 to 6: trace, debug, info, warn, error, critical, off.
using Level = marl::base::log::Level;

// The logger these lines go to.
inline constexpr const char* kAppsLogger = "apps";

// One line of the "apps" logger: "[<tag>] <text> <source>" (an empty source
// is left out). The text is written as it is ("{}" is not substituted).
MARLBASE_EXPORT void Err(const std::string& source, const std::string& tag, const std::string& text);
MARLBASE_EXPORT void Warn(const std::string& source, const std::string& tag, const std::string& text);
MARLBASE_EXPORT void Info(const std::string& source, const std::string& tag, const std::string& text);
MARLBASE_EXPORT void Debug(const std::string& source, const std::string& tag, const std::string& text);
MARLBASE_EXPORT void Trace(const std::string& source, const std::string& tag, const std::string& text);

// Level of logger `name` (made when missing).
MARLBASE_EXPORT void SetLevel(const std::string& name, Level level);

// Logger `name` writes to its own rotating file "<log folder>/<name>.log",
// `files` files of `fileKiB` KiB, instead of the shared file (console and
// extra sinks still see it). Opened once a log folder is set; calling again
// changes the limits.
MARLBASE_EXPORT void SetLogger(const std::string& name, int fileKiB, int files);

// Limits of the shared rotating file "<log folder>/marl.log" (default
// 10240 KiB, 5 files); applies at once when a folder is set, else with it.
MARLBASE_EXPORT void SetLogSize(int fileKiB, int files);

struct LogLimits {
  int fileKiB = 0;
  int files = 0;
  bool ownFile = false;  // a named log of SetLogger
};
// The limits of logger `name`'s file ("" for the shared file); a logger
// without its own file answers the shared limits with ownFile false.
MARLBASE_EXPORT LogLimits GetLogLimits(const std::string& name);

}  // namespace marl::log
