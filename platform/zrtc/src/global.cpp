/*
 * Keeps the process-wide log callback and a count of Init calls, each under its own mutex.
 */
#include "zrtc/global.h"

#include <atomic>
#include <mutex>

namespace zrtc {
namespace {

std::mutex g_logMutex;
Global::LogCallback g_log = nullptr;
std::mutex g_initMutex;
int g_initCount = 0;

}  // namespace

void Global::SetLogCallback(LogCallback callback) {
  std::lock_guard lock(g_logMutex);
  g_log = callback;
}

int32_t Global::Init() {
  std::lock_guard lock(g_initMutex);
  ++g_initCount;
  return 0;
}

int32_t Global::Cleanup() {
  bool extra = false;
  {
    std::lock_guard lock(g_initMutex);
    if (g_initCount > 0) {
      --g_initCount;
    } else {
      extra = true;
    }
  }
  // Logged after g_initMutex is released, so the callback may call IsInitialized.
  if (extra) Log(3, "zrtc global cleanup without init", 32);
  return 0;
}

int32_t Global::EnableDbgService(bool, int32_t) {
  static std::once_flag once;
  std::call_once(once, [] { Log(3, "debug service not available", 27); });
  return -1;
}

bool Global::IsInitialized() {
  std::lock_guard lock(g_initMutex);
  return g_initCount > 0;
}

void Global::Log(int32_t level, const char* text, int32_t length) {
  // Held during the callback, which therefore must not log or call SetLogCallback itself. In
  // return, SetLogCallback waits for a running callback before it replaces it.
  std::lock_guard lock(g_logMutex);
  if (g_log != nullptr && text != nullptr && length >= 0) g_log(level, text, length);
}

}  // namespace zrtc
