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
  std::lock_guard lock(g_initMutex);
  if (g_initCount > 0) --g_initCount;
  return 0;
}

bool Global::IsInitialized() {
  std::lock_guard lock(g_initMutex);
  return g_initCount > 0;
}

void Global::Log(int32_t level, const char* text, int32_t length) {
  std::lock_guard lock(g_logMutex);
  if (g_log != nullptr && text != nullptr && length >= 0) g_log(level, text, length);
}

}  // namespace zrtc
