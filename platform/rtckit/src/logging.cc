/*
 * Collects a log line in a string stream and emits it when the LogMessage is destroyed, first to
 * stderr and then to the registered sinks. One process-wide state holds the sinks and two
 * thresholds. The thresholds are atomics, so a line that no sink wants is turned away without
 * taking the mutex.
 */
#include "rtckit/rtc_base/logging.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace rtc {
namespace {

// Sinks and thresholds. Never destroyed, so lines logged during static
// destruction are still safe.
struct LogState {
  // Recursive because sinks are called with it held and may themselves log or change the sink
  // list.
  std::recursive_mutex mutex;
  std::vector<std::pair<LogSink*, LoggingSeverity>> sinks;
  std::atomic<int> debug_min{LS_WARNING};  // stderr shows warnings and errors by default
  std::atomic<int> stream_min{LS_NONE};

  void RecomputeStreamMin() {
    // With no sinks the result is LS_NONE, which turns ordinary severities away. Must run under
    // the mutex after each change to the list.
    int min = LS_NONE;
    for (const auto& entry : sinks) min = std::min<int>(min, entry.second);
    stream_min.store(min);
  }
};

LogState& State() {
  static LogState* state = new LogState();
  return *state;
}

const char* FilenameFromPath(const char* file) {
  // For example "a/b/c.cc" becomes "c.cc", and a name without a slash is kept whole.
  const char* end = std::strrchr(file, '/');
  return end ? end + 1 : file;
}

}  // namespace

// The richer overloads fall back on the simpler ones, so a sink may override just the form it
// needs. The tag is put in front of the text here, and the severity is dropped in the next step.
void LogSink::OnLogMessage(const std::string& msg, LoggingSeverity severity, const char* tag) {
  OnLogMessage(std::string(tag ? tag : "") + ": " + msg, severity);
}

void LogSink::OnLogMessage(const std::string& message, LoggingSeverity /*severity*/) {
  OnLogMessage(message);
}

LogMessage::LogMessage(const char* file, int line, LoggingSeverity sev) : severity_(sev) {
  print_stream_ << "(" << FilenameFromPath(file ? file : "") << ":" << line << "): ";
}

LogMessage::~LogMessage() {
  const std::string str = print_stream_.str();
  LogState& state = State();
  if (severity_ >= state.debug_min.load()) {
    std::fprintf(stderr, "%s\n", str.c_str());
  }
  if (severity_ < state.stream_min.load()) return;
  // Held during the callbacks, so a sink must not wait for another thread that is itself logging
  // to a sink.
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  // Index loop: a sink may (on this thread) add or remove sinks.
  for (size_t i = 0; i < state.sinks.size(); ++i) {
    if (severity_ >= state.sinks[i].second) state.sinks[i].first->OnLogMessage(str, severity_);
  }
}

void LogMessage::AddLogToStream(LogSink* stream, LoggingSeverity min_sev) {
  if (!stream) return;
  LogState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  bool found = false;
  for (auto& entry : state.sinks) {
    if (entry.first == stream) {
      // Adding a known sink again only changes its threshold, so it does not receive lines twice.
      entry.second = min_sev;
      found = true;
    }
  }
  if (!found) state.sinks.emplace_back(stream, min_sev);
  state.RecomputeStreamMin();
}

void LogMessage::RemoveLogToStream(LogSink* stream) {
  LogState& state = State();
  // Waits for callbacks running on other threads; once this function returns the sink gets no
  // further lines.
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  for (auto it = state.sinks.begin(); it != state.sinks.end();) {
    it = it->first == stream ? state.sinks.erase(it) : it + 1;
  }
  state.RecomputeStreamMin();
}

void LogMessage::LogToDebug(LoggingSeverity min_sev) { State().debug_min.store(min_sev); }

LoggingSeverity LogMessage::GetLogToDebug() {
  return static_cast<LoggingSeverity>(State().debug_min.load());
}

LoggingSeverity LogMessage::GetMinLogSeverity() {
  LogState& state = State();
  // A line matters if either output wants it, hence the lower of the two thresholds.
  return static_cast<LoggingSeverity>(std::min(state.debug_min.load(), state.stream_min.load()));
}

int LogMessage::GetLogToStreamCount() {
  LogState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  return static_cast<int>(state.sinks.size());
}

bool LogMessage::IsNoop(LoggingSeverity sev) { return sev < GetMinLogSeverity() || sev >= LS_NONE; }

}  // namespace rtc
