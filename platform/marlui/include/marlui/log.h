#pragma once
// The UI log: levels, a tag, a "file:line" source and "{}" placeholders
// filled in order, handed to one registered backend.

#include <fmt/format.h>

#include <QString>
#include <string>
#include <string_view>
#include <type_traits>

#include "marlui/marlui_export.h"

namespace marlui::log {

enum LogLevel : int { kFatal = 1, kError = 2, kWarning = 4, kInfo = 8, kDebug = 16, kTrace = 32 };

// The backend. WriteLog may be called from any thread at once.
class MARLUI_EXPORT LogWrapperInterface {
 public:
  // `tag` and `source` ("file:line") are valid for the call only.
  virtual void WriteLog(int level, std::string_view tag, std::string_view source, const std::string& text) = 0;

 protected:
  ~LogWrapperInterface() = default;
};

class MARLUI_EXPORT LogWrapperManager {
 public:
  // The last registration wins; the backend is not owned (null unregisters).
  // It returns once every write through the backend it replaces has ended:
  // from then on that backend may be destroyed. A backend must not register
  // from its WriteLog.
  static void registerLogWrapperImpl(LogWrapperInterface* impl);
  // A line passes when all of its level's bits are on in the mask (default: all).
  static void setLogMask(int mask);
  static int logMask();
  static bool passes(int level);

  // Formats and writes. More placeholders than arguments, a malformed format
  // or an argument that throws: nothing is written (a warning says why).
  template <typename... Args>
  static void Write(int level, std::string_view tag, const char* file, int line, std::string_view format,
                    const Args&... args) {
    if (!passes(level)) return;
    std::string text;
    try {
      text = fmt::vformat(format, fmt::make_format_args(Arg(args)...));
    } catch (const std::exception& e) {
      WriteRefused(tag, file, line, format, e.what());
      return;
    }
    WriteText(level, tag, file, line, text);
  }

  static void WriteText(int level, std::string_view tag, const char* file, int line, const std::string& text);

 private:
  static void WriteRefused(std::string_view tag, const char* file, int line, std::string_view format,
                           const char* why);

  // bool as 1/0; Qt strings as UTF-8, a translation source as its key.
  static int Arg(bool value) { return value ? 1 : 0; }
  static std::string Arg(const QString& value);
  template <typename T>
  static const T& Arg(const T& value) requires(!std::is_same_v<T, bool>) {
    return value;
  }
};

}  // namespace marlui::log

#define MARLUI_LOG_AT(level, tag, format, ...) \
  ::marlui::log::LogWrapperManager::Write(level, tag, __FILE__, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)
#define MARLUI_LOG_ERROR(tag, format, ...) MARLUI_LOG_AT(::marlui::log::kError, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define MARLUI_LOG_WARN(tag, format, ...) MARLUI_LOG_AT(::marlui::log::kWarning, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define MARLUI_LOG_INFO(tag, format, ...) MARLUI_LOG_AT(::marlui::log::kInfo, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define MARLUI_LOG_DEBUG(tag, format, ...) MARLUI_LOG_AT(::marlui::log::kDebug, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define MARLUI_LOG_TRACE(tag, format, ...) MARLUI_LOG_AT(::marlui::log::kTrace, tag, format __VA_OPT__(, ) __VA_ARGS__)
