#include "marl/base/log/log_manager.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <unordered_map>

#include "marl/base/log/log_sink.h"

namespace marl::base::log {
namespace {

constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%t] [%l] [%n] %v";
constexpr std::size_t kFileSize = 10 * 1024 * 1024;
constexpr std::size_t kFileCount = 5;

spdlog::level::level_enum ToSpd(Level level) {
  switch (level) {
    case Level::kTrace: return spdlog::level::trace;
    case Level::kDebug: return spdlog::level::debug;
    case Level::kInfo: return spdlog::level::info;
    case Level::kWarn: return spdlog::level::warn;
    case Level::kError: return spdlog::level::err;
    case Level::kCritical: return spdlog::level::critical;
    case Level::kOff: return spdlog::level::off;
  }
  return spdlog::level::info;
}

// Console output that can be switched per logger name.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void Enable(const std::string& name, bool enable) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (name.empty()) {
      m_default = enable;
      m_perLogger.clear();
    } else {
      m_perLogger[name] = enable;
    }
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    auto it = m_perLogger.find(std::string(msg.logger_name.data(), msg.logger_name.size()));
    bool on = it == m_perLogger.end() ? m_default : it->second;
    if (!on) return;
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::fwrite(formatted.data(), 1, formatted.size(), stderr);
  }
  void flush_() override { std::fflush(stderr); }

 private:
  bool m_default = true;
  std::map<std::string, bool> m_perLogger;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<Logger>> loggers;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<ConsoleSink> console = std::make_shared<ConsoleSink>();
  std::shared_ptr<spdlog::sinks::sink> file;
  std::string folder;
  Level level = Level::kInfo;

  Registry() {
    console->set_pattern(kPattern);
    dist->add_sink(console);
    dist->set_level(spdlog::level::trace);
  }
};

Registry& GetRegistry() {
  // Never destroyed: loggers are used from static destructors and late threads.
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

Logger::Logger(std::shared_ptr<spdlog::logger> impl) : m_impl(std::move(impl)) {}
Logger::~Logger() = default;

const std::string& Logger::Tag() const { return m_impl->name(); }
bool Logger::ShouldLog(Level level) const { return m_impl->should_log(ToSpd(level)); }
void Logger::SetLevel(Level level) { m_impl->set_level(ToSpd(level)); }
void Logger::Write(Level level, std::string_view text) {
  m_impl->log(ToSpd(level), spdlog::string_view_t(text.data(), text.size()));
}

std::shared_ptr<Logger> LogManager::GetCommonLogger(const std::string& tag) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.loggers.find(tag);
  if (it != r.loggers.end()) return it->second;
  auto impl = std::make_shared<spdlog::logger>(tag, r.dist);
  impl->set_level(ToSpd(r.level));
  impl->flush_on(spdlog::level::warn);
  auto logger = std::make_shared<Logger>(std::move(impl));
  r.loggers.emplace(tag, logger);
  return logger;
}

bool LogManager::SetLogDirectory(const std::string& folder) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::shared_ptr<spdlog::sinks::sink> file;
  try {
    std::filesystem::create_directories(folder);
    file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (std::filesystem::path(folder) / "marl.log").string(), kFileSize, kFileCount);
    file->set_pattern(kPattern);
  } catch (const std::exception&) {
    return false;
  }
  if (r.file) r.dist->remove_sink(r.file);
  r.file = file;
  r.dist->add_sink(file);
  r.folder = folder;
  return true;
}

std::string LogManager::GetLogDirectory() {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.folder;
}

void LogManager::SetEnableConsole(const std::string& name, bool enable) { GetRegistry().console->Enable(name, enable); }

void LogManager::SetLevel(Level level) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.level = level;
  for (auto& [tag, logger] : r.loggers) logger->SetLevel(level);
}

void LogManager::Flush() { GetRegistry().dist->flush(); }

void AddSink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  sink->set_pattern(kPattern);
  GetRegistry().dist->add_sink(sink);
}

void RemoveSink(const std::shared_ptr<spdlog::sinks::sink>& sink) { GetRegistry().dist->remove_sink(sink); }

}  // namespace marl::base::log
