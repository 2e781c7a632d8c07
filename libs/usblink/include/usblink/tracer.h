#pragma once
// The library's one log object. Lines are printf-formatted into a 1024-byte
// buffer (at most 1023 characters) and passed to the installed handler when
// their level is not above the threshold; without a handler they go to
// standard output. Any thread may print; the handler runs on it.

#include <atomic>
#include <cstdarg>
#include <functional>
#include <memory>
#include <mutex>

#include "usblink/usblink_export.h"
#include "usblink/usblink_namespace.h"

namespace NS_USBLINK {

// 3 error, 4 warning, 5 notice, 6 information, 7 debug detail.
enum LOG_TRACE : int {
  LOG_ERROR = 3,
  LOG_WARNING = 4,
  LOG_NOTICE = 5,
  LOG_INFO = 6,
  LOG_DEBUG = 7,
};

using TraceHandler = std::function<void(int level, const char* text, unsigned long length)>;

class USBLINK_EXPORT Tracer {
 public:
  static Tracer& Instance();

  void Print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void PrintV(int level, const char* format, va_list arguments);
  // Copies `handler` (empty: standard output), threshold 6, no time prefix.
  // A replacement waits for no call in progress: a call keeps the handler
  // it started with.
  int Install(const TraceHandler& handler);
  void SetLevel(int level) { m_level.store(level); }
  int Level() const { return m_level.load(); }
  void SetTimeStamp(bool on) { m_timeStamp.store(on); }
  bool HasHandler() const;

 private:
  Tracer() = default;
  mutable std::mutex m_handlerMutex;
  std::shared_ptr<const TraceHandler> m_handler;
  std::atomic<int> m_level{0};
  std::atomic<bool> m_timeStamp{false};
};

USBLINK_EXPORT int TraceHandlerInstall(TraceHandler handler, LOG_TRACE level, bool time);

}  // namespace NS_USBLINK

// Coloured text (red / green) on standard output, or to the installed trace
// handler at level 3 / 6 when there is one.
USBLINK_EXPORT void OSPrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));
USBLINK_EXPORT void OSPrintInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The library's log line: "[Function()]:" then the message.
#define USBLINK_LOG(level, format, ...) \
  ::NS_USBLINK::Tracer::Instance().Print((level), "[%s()]:" format, __func__ __VA_OPT__(, ) __VA_ARGS__)
