#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "marl/base/marlbase_export.h"

namespace spdlog {
class logger;
}

namespace marl::base::log {

enum class Level { kTrace = 0, kDebug, kInfo, kWarn, kError, kCritical, kOff };

// One logger per dotted tag. Every method is thread-safe. A line is formatted
// only when its level is enabled; a call with a single argument takes the text
// as finished (braces in it are printed as they are).
class MARLBASE_EXPORT Logger {
 public:
  explicit Logger(std::shared_ptr<spdlog::logger> impl);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  const std::string& Tag() const;
  bool ShouldLog(Level level) const;
  void SetLevel(Level level);
  void Write(Level level, std::string_view text);

#define MARL_LOGGER_LEVEL(Name, Lvl)                                        \
  void Name(std::string_view text) { Write(Lvl, text); }                    \
  template <typename... Args>                                               \
    requires(sizeof...(Args) > 0)                                           \
  void Name(fmt::format_string<Args...> format, Args&&... args) {           \
    if (ShouldLog(Lvl)) Write(Lvl, fmt::format(format, std::forward<Args>(args)...)); \
  }
  MARL_LOGGER_LEVEL(Trace, Level::kTrace)
  MARL_LOGGER_LEVEL(Debug, Level::kDebug)
  MARL_LOGGER_LEVEL(Info, Level::kInfo)
  MARL_LOGGER_LEVEL(Warn, Level::kWarn)
  MARL_LOGGER_LEVEL(Err, Level::kError)
  MARL_LOGGER_LEVEL(Error, Level::kError)
  MARL_LOGGER_LEVEL(Critical, Level::kCritical)
#undef MARL_LOGGER_LEVEL

  spdlog::logger& Impl() const { return *m_impl; }

 private:
  std::shared_ptr<spdlog::logger> m_impl;
};

// Lines of every logger go to one rotating file under the log folder (once one
// is set: "<folder>/marl.log", 10 MiB, 5 files kept) and to the console while
// console output is enabled for that logger.
// Line layout: "[2026-12-21 08:00:00.123] [tid] [level] [tag] text".
class MARLBASE_EXPORT LogManager {
 public:
  // The logger of `tag`, made on first use; the same object for the same tag.
  static std::shared_ptr<Logger> GetCommonLogger(const std::string& tag);

  // Opens (or moves) the rotating log file into `folder`, creating it.
  // Answers false when the folder or file cannot be opened.
  static bool SetLogDirectory(const std::string& folder);
  static std::string GetLogDirectory();

  // Console echo of logger `name`; an empty name sets it for every logger,
  // present and future, and clears the per-logger settings.
  static void SetEnableConsole(const std::string& name, bool enable);

  // Level of every logger, present and future.
  static void SetLevel(Level level);

  // Flushes every sink.
  static void Flush();

  // Lines and flushes of the log files that failed (a full file system, say)
  // since the process started; what they held is dropped, the writer goes on.
  static uint64_t DroppedWrites();
};

// Spellings the callers use for the console switch, and the log archiver.
class MARLBASE_EXPORT Log {
 public:
  static void SetEnableConsole(const std::string& name, bool enable) { LogManager::SetEnableConsole(name, enable); }

  // (source path, name inside the archive). A folder is stored with every
  // regular file below it as "<name>/<relative path>"; an empty name stands
  // for the source's last component.
  using CompressItems = std::vector<std::pair<std::string, std::string>>;
  // (code, message, archive path): 900200 with the archive's path, or a
  // failure code (900599 after CancelCompress) with an empty path.
  using CompressDone = std::function<void(int, const std::string&, const std::string&)>;
  // (total entries, entries stored so far), after each stored entry.
  using CompressProgress = std::function<void(int, int)>;

  // Packs `items` into one new 7z archive (LZMA2, level 1) under
  // GetCompressFolder() and answers the compression's id at once. Runs on the
  // framework's worker executor; `done` and `progress` are called there.
  // `done` is called exactly once: on success, on failure and after a
  // cancel, and when the job is dropped unrun (then on the thread that
  // dropped it, possibly before Compress returns). Only regular files are
  // stored; symbolic links are skipped, never followed, also inside folders.
  // A missing source is skipped with a warning. The archive stops before the
  // entry that would pass 10,000 entries or 2 GiB of file data: it holds what
  // came before and `done` reports success with "archive limit reached".
  // A failed or cancelled archive is removed before `done` is called.
  static int Compress(CompressItems items, CompressDone done, CompressProgress progress = {});

  // Asks the compression `id` to stop; it notices between entries and after
  // every MiB it reads. Unknown or finished ids are ignored. Any thread.
  static void CancelCompress(int id);

  // "<work>/tmp/compress", the folder the archives are written to (0700).
  static std::string GetCompressFolder();

  // Removes "<work>/tmp/feedback" with everything below it (links removed,
  // never followed): what earlier runs left for feedback uploads.
  static void RemoveFeedbackTempDir();
};

namespace detail {
// The LZMA2 preset (1..9) of the archives Log::Compress starts from now on;
// 1 unless a benchmark compares another. Any thread.
MARLBASE_EXPORT void SetCompressLevel(int level);
}  // namespace detail

}  // namespace marl::base::log

namespace marl::log {
inline void SetEnableConsole(const std::string& name, bool enable) {
  marl::base::log::LogManager::SetEnableConsole(name, enable);
}
}  // namespace marl::log
