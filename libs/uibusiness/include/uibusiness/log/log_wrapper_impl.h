#pragma once
// The UI log's backend: every UI line goes to the framework's "apps" logger,
// so UI lines and library lines share the log files. Stateless; WriteLog runs
// on whichever thread logged.

#include <string>
#include <string_view>

#include "marlui/log.h"
#include "uibusiness/uibusiness_export.h"

namespace ui_module::log_implement {

class UIBUSINESS_EXPORT LogWrapperImpl : public marlui::log::LogWrapperInterface {
 public:
  LogWrapperImpl() = default;
  virtual ~LogWrapperImpl();

  // Level 2 error, 4 warning, 8 info, 16 debug, 32 trace; any other value
  // (1, a combination of bits, 0, 64 …) error. Called with (source, tag,
  // text); a null pointer is taken as empty text.
  virtual void WriteLog(int level, const char* tag, const char* source, const char* text);
  void WriteLog(int level, std::string_view tag, std::string_view source, const std::string& text) override;
};

// "apps" at level 1 (debug) in a test build, else 2 (info).
UIBUSINESS_EXPORT void InitLogLevel();
// The "timer_record" log (own file, two files of 2048 KiB) at the same level.
UIBUSINESS_EXPORT void InitCustomLogs();
UIBUSINESS_EXPORT void InitLogs();
// The shared log file gets "log.tar.maxsize" files (group "App" of qt.conf;
// 12 when absent, 8 outside 1…1024) of 2048 KiB.
UIBUSINESS_EXPORT void StartWriteLog();
UIBUSINESS_EXPORT void StopWriteLog();

// The file count StartWriteLog takes from the settings file at `qtConfPath`.
UIBUSINESS_EXPORT int ReadLogArchiveLimit(const QString& qtConfPath);

}  // namespace ui_module::log_implement
