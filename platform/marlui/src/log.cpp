#include "marlui/log.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace marlui::log {
namespace {

// Writes hold it shared while they call the backend; a registration holds it
// alone, so that it returns only once the backend it replaces is out of use.
std::shared_mutex g_implLock;
LogWrapperInterface* g_impl = nullptr;
std::atomic<int> g_mask{~0};

// "file:line" into `buffer`, without allocating.
std::string_view Source(const char* file, int line, char (&buffer)[256]) {
  const char* slash = file ? std::strrchr(file, '/') : nullptr;
  const char* name = slash ? slash + 1 : (file ? file : "");
  const size_t length = std::min(std::strlen(name), sizeof buffer - 16);
  std::memcpy(buffer, name, length);
  buffer[length] = ':';
  const auto end = std::to_chars(buffer + length + 1, buffer + sizeof buffer, line).ptr;
  return {buffer, static_cast<size_t>(end - buffer)};
}

}  // namespace

void LogWrapperManager::registerLogWrapperImpl(LogWrapperInterface* impl) {
  std::unique_lock lock(g_implLock);
  g_impl = impl;
}
void LogWrapperManager::setLogMask(int mask) { g_mask.store(mask); }
int LogWrapperManager::logMask() { return g_mask.load(); }
bool LogWrapperManager::passes(int level) { return (g_mask.load() & level) == level; }

void LogWrapperManager::WriteText(int level, std::string_view tag, const char* file, int line, const std::string& text) {
  std::shared_lock lock(g_implLock);
  LogWrapperInterface* impl = g_impl;
  if (!impl) return;
  try {
    char source[256];
    impl->WriteLog(level, tag, Source(file, line, source), text);
  } catch (...) {
    // A backend that throws loses this line only.
  }
}

void LogWrapperManager::WriteRefused(std::string_view tag, const char* file, int line, std::string_view format,
                                     const char* why) {
  if (!passes(kWarning)) return;
  WriteText(kWarning, tag, file, line, fmt::format("log line not written ({}): {}", why, format));
}

std::string LogWrapperManager::Arg(const QString& value) {
  if (!value.isEmpty() && value.at(0) == QChar(0xE000)) return value.mid(1).toStdString();
  return value.toStdString();
}

}  // namespace marlui::log
