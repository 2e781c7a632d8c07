#include "log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "corvane/remoteinput/remote_input.h"

namespace corvane::remoteinput {

namespace {
std::atomic<LogCallback> g_callback{nullptr};
}

int SetLogCallback(LogCallback callback) {
  g_callback = callback;
  return 0;
}

void Log(int level, const char* format, ...) {
  char buffer[512] = {};
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n <= 0 || buffer[0] == '\0') return;
  if (LogCallback callback = g_callback.load()) {
    callback(level, std::string(buffer));
    return;
  }
  std::printf("[%d]%s\n", level, buffer);
  std::fflush(stdout);
}

}  // namespace corvane::remoteinput
