/*
 * Filters log lines by level and passes them to the installed handler, or to stderr when there is
 * none. The level is an atomic, so the filter takes no lock; the mutex guards only the handler
 * pointer.
 */
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "log_internal.h"

namespace msglink {
namespace {

struct LogState {
  std::mutex mutex;
  std::shared_ptr<LogHandler> handler;
  std::atomic<int> minimum{static_cast<int>(LogLevel::kInfo)};
};

LogState& State() {
  static LogState state;
  return state;
}

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug: return "debug";
    case LogLevel::kInfo: return "info";
    case LogLevel::kWarning: return "warning";
    case LogLevel::kError: return "error";
  }
  return "?";
}

}  // namespace

void SetLogHandler(LogHandler handler) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  state.handler = handler ? std::make_shared<LogHandler>(std::move(handler)) : nullptr;
}

void SetLogLevel(LogLevel minimum) { State().minimum = static_cast<int>(minimum); }

namespace detail {

bool LogEnabled(LogLevel level) { return static_cast<int>(level) >= State().minimum.load(std::memory_order_relaxed); }

void WriteLog(LogLevel level, const std::string& line) {
  auto& state = State();
  // This copy keeps the handler alive while it runs outside the lock, so it may log or replace
  // itself without deadlock.
  std::shared_ptr<LogHandler> handler;
  {
    std::lock_guard lock(state.mutex);
    handler = state.handler;
  }
  // Without a handler, debug and info lines are dropped even when the minimum admits them.
  if (handler) {
    (*handler)(level, line);
  } else if (level >= LogLevel::kWarning) {
    std::fprintf(stderr, "msglink %s: %s\n", LevelName(level), line.c_str());
  }
}

}  // namespace detail
}  // namespace msglink
