/*
 * Formats trace lines into a fixed buffer and passes them to an installed handler, or to standard
 * output if there is none. Level and time stamp are atomics that any thread may read; the handler
 * is shared under a mutex. The OSPrint functions use the same route when a handler exists and
 * otherwise print in colour.
 */
#include "usblink/tracer.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "usblink/os_util.h"

namespace NS_USBLINK {

namespace {
constexpr size_t kLineSize = 1024;
}

Tracer& Tracer::Instance() {
  static Tracer* tracer = new Tracer();  // lives to the process's end: threads may print during exit
  return *tracer;
}

void Tracer::Print(int level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  PrintV(level, format, arguments);
  va_end(arguments);
}

void Tracer::PrintV(int level, const char* format, va_list arguments) {
  // Larger numbers are less important, so a level above the threshold is dropped before any
  // formatting.
  if (level > m_level.load()) return;
  char line[kLineSize] = {};
  int used = 0;
  if (m_timeStamp.load()) {
    timeval now{};
    OSGetTimeOfDay(&now);
    // Each time-stamped line reseeds the C generator, as the library always has.
    OSSrand(static_cast<unsigned>(OSGetTickUs() & 0xFFFFFFFFu));
    // At 1234.567890 s and level 6 this prints [T:234.567.890+6].
    used = std::snprintf(line, sizeof(line), "[T:%03d.%03d.%03d+%d]", static_cast<int>(now.tv_sec % 1000),
                         static_cast<int>(now.tv_usec / 1000), static_cast<int>(now.tv_usec % 1000), level);
    if (used < 0) used = 0;  // an encoding error would place the text before the line
  }
  // Text beyond the 1023 characters a line holds is cut off.
  std::vsnprintf(line + used, sizeof(line) - static_cast<size_t>(used), format, arguments);
  line[kLineSize - 1] = '\0';
  std::shared_ptr<const TraceHandler> handler;
  {
    // Only the pointer is copied under the lock. The call happens outside it, so a handler may
    // itself print or install another, and the one in use stays alive until it returns.
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    handler = m_handler;
  }
  if (handler && *handler) {
    (*handler)(level, line, std::strlen(line));
  } else {
    std::puts(line);
  }
}

int Tracer::Install(const TraceHandler& handler) {
  auto copy = std::make_shared<const TraceHandler>(handler);
  {
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    m_handler = std::move(copy);
  }
  // Resets both settings, so TraceHandlerInstall has to set the caller's values afterwards.
  m_level.store(LOG_INFO);
  m_timeStamp.store(false);
  return 1;
}

bool Tracer::HasHandler() const {
  std::lock_guard<std::mutex> lock(m_handlerMutex);
  // An installed but empty function counts as no handler.
  return m_handler && *m_handler;
}

int TraceHandlerInstall(TraceHandler handler, LOG_TRACE level, bool time) {
  Tracer& tracer = Tracer::Instance();
  const int result = tracer.Install(handler);
  tracer.SetTimeStamp(time);
  tracer.SetLevel(level);
  USBLINK_LOG(LOG_NOTICE, "trace handler install, level:%d, time:%d", static_cast<int>(level), time ? 1 : 0);
  return result;
}

}  // namespace NS_USBLINK

namespace {

// Without a handler the text bypasses the level filter and the line buffer, and no newline is
// added.
void PrintColoured(int level, const char* colour, const char* format, va_list arguments) {
  auto& tracer = NS_USBLINK::Tracer::Instance();
  if (tracer.HasHandler()) {
    tracer.PrintV(level, format, arguments);
    return;
  }
  std::fputs(colour, stdout);
  std::vprintf(format, arguments);
  std::fputs("\033[0m", stdout);
}

}  // namespace

void OSPrintError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  PrintColoured(NS_USBLINK::LOG_ERROR, "\033[1;31m", format, arguments);
  va_end(arguments);
}

void OSPrintInfo(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  PrintColoured(NS_USBLINK::LOG_INFO, "\033[1;32m", format, arguments);
  va_end(arguments);
}
