#pragma once

#include <sstream>
#include <string>

#include "rtckit/rtckit_export.h"

namespace rtc {

// Numbering shared with the capture interface's LogSeverity.
enum LoggingSeverity {
  LS_VERBOSE = 0,
  LS_INFO = 1,
  LS_WARNING = 2,
  LS_ERROR = 3,
  LS_NONE = 4,
};

// Receives finished log lines ("(file.cc:12): text", no trailing newline).
// Called on the logging thread while the sink list is locked: an
// implementation must be thread-safe, quick, and must not add or remove
// sinks from other threads while waiting for this one.
class RTCKIT_EXPORT LogSink {
 public:
  LogSink() = default;
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;
  virtual ~LogSink() = default;

  // Default: prefixes "tag: " and passes the line to the overload below.
  virtual void OnLogMessage(const std::string& msg, LoggingSeverity severity, const char* tag);
  // Default: passes the line to the message-only overload. This is the
  // overload the logging calls for every line.
  virtual void OnLogMessage(const std::string& message, LoggingSeverity severity);
  virtual void OnLogMessage(const std::string& message) = 0;
};

// One log line; the text collected through stream() is written when the
// object is destroyed: to stderr when the severity reaches the debug
// threshold, and to every sink whose minimum it reaches.
class RTCKIT_EXPORT LogMessage {
 public:
  LogMessage(const char* file, int line, LoggingSeverity sev);
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  ~LogMessage();

  std::ostream& stream() { return print_stream_; }

  // Adds `stream` (not owned; it must stay alive until removed) receiving
  // every line of severity `min_sev` or above. Adding a sink again updates
  // its minimum.
  static void AddLogToStream(LogSink* stream, LoggingSeverity min_sev);
  // Removes `stream`; once this returns the sink receives no more lines.
  static void RemoveLogToStream(LogSink* stream);
  // Severity threshold for stderr output (LS_WARNING at start); LS_NONE or
  // above turns it off.
  static void LogToDebug(LoggingSeverity min_sev);
  static LoggingSeverity GetLogToDebug();
  // Lowest severity anything (stderr or a sink) still receives.
  static LoggingSeverity GetMinLogSeverity();
  // Number of sinks currently added; for tests.
  static int GetLogToStreamCount();
  // True when a line of `sev` would reach neither stderr nor any sink.
  static bool IsNoop(LoggingSeverity sev);

 private:
  LoggingSeverity severity_;
  std::ostringstream print_stream_;
};

namespace logging_impl {
// Lets the RTC_LOG macro discard a stream expression as a void statement.
class RTCKIT_EXPORT LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};
}  // namespace logging_impl

}  // namespace rtc

// RTC_LOG(LS_INFO) << "text " << value;
#define RTC_LOG_V(sev)                                                              \
  ::rtc::LogMessage::IsNoop(static_cast<::rtc::LoggingSeverity>(sev))              \
      ? (void)0                                                                     \
      : ::rtc::logging_impl::LogMessageVoidify() &                                  \
            ::rtc::LogMessage(__FILE__, __LINE__, static_cast<::rtc::LoggingSeverity>(sev)) \
                .stream()
#define RTC_LOG(sev) RTC_LOG_V(::rtc::sev)
