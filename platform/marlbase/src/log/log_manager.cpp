/*
 * Routes log lines from named loggers to the console, a shared rotating file, sinks added at run
 * time and per-name files. GetCommonLogger keeps one logger per tag and gives it a route, a sink
 * that hands lines on: by default to `dist`, which feeds the extras and the shared file, or, for a
 * name set up through SetLogger, to the extras and that log's own file. The configuration calls
 * swap sinks behind the routes, so loggers handed out earlier follow later changes. One
 * process-wide Registry holds this state; its mutex guards the maps and settings, while line
 * writing relies on the sinks' own locks.
 */
#include "marl/base/log/log_manager.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <unordered_map>

#include "marl/base/log/log_functions.h"
#include "marl/base/log/log_sink.h"

namespace marl::base::log {
namespace {

// Set on each final sink separately (console, files, AddSink), because the routing sinks in
// between pass the raw message on without formatting it.
constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%t] [%l] [%n] %v";
// 10240 KiB, that is 10 MiB; OpenFile multiplies by 1024 to get bytes.
constexpr int kFileKiB = 10 * 1024;
constexpr int kFileCount = 5;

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
  // Reached only by a value outside the enumerators, such as one cast from an integer; it then
  // counts as info.
  return spdlog::level::info;
}

// Console output that can be switched per logger name.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // An empty name sets the default and forgets all per-name choices, so order matters: Enable("",
  // false) and then Enable("net", true) leaves only "net" on the console, while the reverse order
  // silences it too. `mutex_` is the base sink's lock, which is also held around sink_it_, so the
  // map cannot change during a lookup.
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
    // The logger name is a view without a promised terminating zero, so its length is passed
    // along.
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

using DistSink = spdlog::sinks::dist_sink_mt;

// A log with its own rotating file (SetLogger).
struct NamedLog {
  // Kept as given to SetLogger: OpenFile raises values below 1 when it opens the file, but
  // GetLogLimits reports the stored numbers.
  int fileKiB = 0;
  int files = 0;
  std::shared_ptr<spdlog::sinks::sink> file;
};

// Every logger writes to its own route, which holds the shared sink or, for a
// named log, the extra sinks and the log's own file; routes switch under
// their own lock while lines are written.
struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<Logger>> loggers;
  std::unordered_map<std::string, std::shared_ptr<DistSink>> routes;
  std::map<std::string, NamedLog> named;
  std::shared_ptr<DistSink> extras = std::make_shared<DistSink>();  // console and AddSink sinks
  std::shared_ptr<DistSink> dist = std::make_shared<DistSink>();    // extras and the shared file
  std::shared_ptr<ConsoleSink> console = std::make_shared<ConsoleSink>();
  // Null until SetLogDirectory first succeeds; before that, lines reach only the extras.
  std::shared_ptr<spdlog::sinks::sink> file;
  std::string folder;
  int fileKiB = kFileKiB;
  int files = kFileCount;
  Level level = Level::kInfo;

  Registry() {
    console->set_pattern(kPattern);
    extras->add_sink(console);
    // The routing sinks let every level through, which leaves filtering to the loggers' levels and
    // to any level set on an added sink.
    extras->set_level(spdlog::level::trace);
    dist->add_sink(extras);
    dist->set_level(spdlog::level::trace);
  }
};

// Counts failed flushes as well as failed lines. It orders no other data, so relaxed access is
// enough.
std::atomic<uint64_t> g_droppedWrites{0};

// A log file whose lines and flushes may fail (a full file system, a folder
// gone): the failure is counted and the line dropped, never thrown at the
// writer or at the flush timer.
class GuardedFile final : public spdlog::sinks::sink {
 public:
  explicit GuardedFile(std::shared_ptr<spdlog::sinks::sink> file) : m_file(std::move(file)) {}
  void log(const spdlog::details::log_msg& msg) override {
    try {
      m_file->log(msg);
    } catch (const std::exception&) {
      g_droppedWrites.fetch_add(1, std::memory_order_relaxed);
    }
  }
  void flush() override {
    try {
      m_file->flush();
    } catch (const std::exception&) {
      g_droppedWrites.fetch_add(1, std::memory_order_relaxed);
    }
  }
  void set_pattern(const std::string& pattern) override { m_file->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    m_file->set_formatter(std::move(formatter));
  }

 private:
  std::shared_ptr<spdlog::sinks::sink> m_file;
};

// Throws when the file cannot be opened.
std::shared_ptr<spdlog::sinks::sink> OpenFile(const std::string& folder, const std::string& name, int fileKiB,
                                              int files) {
  // Limits below 1 are raised to 1, so a fileKiB of 0 gives a file of 1024 bytes before it
  // rotates.
  auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
      (std::filesystem::path(folder) / (name + ".log")).string(),
      static_cast<std::size_t>(std::max(fileKiB, 1)) * 1024, static_cast<std::size_t>(std::max(files, 1)));
  file->set_pattern(kPattern);
  return std::make_shared<GuardedFile>(std::move(file));
}

// Caller holds r.mutex.
std::shared_ptr<DistSink> RouteOf(Registry& r, const std::string& name) {
  // A new name gets a null entry here, filled just below. SetLogger may create the route before
  // the logger exists; GetCommonLogger then finds the same route and the new logger writes to the
  // named file at once.
  auto& route = r.routes[name];
  if (!route) {
    route = std::make_shared<DistSink>();
    route->set_level(spdlog::level::trace);
    route->add_sink(r.dist);
  }
  return route;
}

// Caller holds r.mutex. Points `name`'s route at its own file (when a folder
// is set, else at the extra sinks only until then).
void RouteNamed(Registry& r, const std::string& name, NamedLog& log) {
  log.file.reset();
  if (!r.folder.empty()) {
    try {
      // If this throws, log.file stays null and the name writes to the extras alone until
      // SetLogDirectory or SetLogger routes it again.
      log.file = OpenFile(r.folder, name, log.fileKiB, log.files);
    } catch (const std::exception&) {
    }
  }
  // Uses the extras rather than `dist`, since `dist` would also copy the lines of a named log into
  // the shared file.
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks{r.extras};
  if (log.file) sinks.push_back(log.file);
  // Replaces the whole list under the route's lock, so a concurrent writer sees either the old
  // sinks or the new ones. The previous file stays alive until this call lets go of it.
  RouteOf(r, name)->set_sinks(std::move(sinks));
}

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
// The text goes in as a finished message, not as a format string, so braces in it are printed as
// they are.
void Logger::Write(Level level, std::string_view text) {
  m_impl->log(ToSpd(level), spdlog::string_view_t(text.data(), text.size()));
}

// Creates the logger on first use and returns the same object for that tag afterwards. A new
// logger starts at the registry's current level and flushes its sinks on each line of warn or
// above.
std::shared_ptr<Logger> LogManager::GetCommonLogger(const std::string& tag) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.loggers.find(tag);
  if (it != r.loggers.end()) return it->second;
  auto impl = std::make_shared<spdlog::logger>(tag, RouteOf(r, tag));
  impl->set_level(ToSpd(r.level));
  impl->flush_on(spdlog::level::warn);
  auto logger = std::make_shared<Logger>(std::move(impl));
  r.loggers.emplace(tag, logger);
  return logger;
}

// The new shared file is opened before anything is changed, so on failure the call returns false
// and the previous folder and file stay in use.
bool LogManager::SetLogDirectory(const std::string& folder) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::shared_ptr<spdlog::sinks::sink> file;
  try {
    std::filesystem::create_directories(folder);
    file = OpenFile(folder, "marl", r.fileKiB, r.files);
  } catch (const std::exception&) {
    return false;
  }
  if (r.file) r.dist->remove_sink(r.file);
  r.file = file;
  r.dist->add_sink(file);
  r.folder = folder;
  // Must follow the assignment of r.folder, which RouteNamed reads to place each file. A named
  // file that fails to open does not change the result.
  for (auto& [name, log] : r.named) RouteNamed(r, name, log);
  return true;
}

std::string LogManager::GetLogDirectory() {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.folder;
}

void LogManager::SetEnableConsole(const std::string& name, bool enable) { GetRegistry().console->Enable(name, enable); }

// Sets the level for existing loggers and for those created later, and overwrites levels set
// earlier for single names.
void LogManager::SetLevel(Level level) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.level = level;
  for (auto& [tag, logger] : r.loggers) logger->SetLevel(level);
}

void LogManager::Flush() {
  Registry& r = GetRegistry();
  std::vector<std::shared_ptr<DistSink>> routes;
  {
    // Only the list of routes is copied under the lock; flushing happens after it is released, so
    // slow file output does not block GetCommonLogger or the configuration calls.
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& [name, route] : r.routes) routes.push_back(route);
  }
  r.dist->flush();
  for (auto& route : routes) route->flush();
}

uint64_t LogManager::DroppedWrites() { return g_droppedWrites.load(std::memory_order_relaxed); }

// Replaces the sink's own pattern. Because it joins the extras, it receives lines from named logs
// as well as from the shared route.
void AddSink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  sink->set_pattern(kPattern);
  GetRegistry().extras->add_sink(sink);
}

void RemoveSink(const std::shared_ptr<spdlog::sinks::sink>& sink) { GetRegistry().extras->remove_sink(sink); }

}  // namespace marl::base::log

namespace marl::log {
namespace {

using marl::base::log::GetRegistry;
using marl::base::log::LogManager;
using marl::base::log::Registry;

// Builds "[tag] text source": tag "ui", text "ready" and source "main.cpp" give "[ui] ready
// main.cpp". The level is checked first, so a suppressed line costs no string building.
void AppsLine(Level level, const std::string& source, const std::string& tag, const std::string& text) {
  static const auto apps = LogManager::GetCommonLogger(kAppsLogger);
  if (!apps->ShouldLog(level)) return;
  std::string line;
  // The 4 covers the added characters: "[", "] " and the space before the source.
  line.reserve(tag.size() + text.size() + source.size() + 4);
  line.append("[").append(tag).append("] ").append(text);
  if (!source.empty()) line.append(" ").append(source);
  apps->Write(level, line);
}

}  // namespace

void Err(const std::string& source, const std::string& tag, const std::string& text) {
  AppsLine(Level::kError, source, tag, text);
}
void Warn(const std::string& source, const std::string& tag, const std::string& text) {
  AppsLine(Level::kWarn, source, tag, text);
}
void Info(const std::string& source, const std::string& tag, const std::string& text) {
  AppsLine(Level::kInfo, source, tag, text);
}
void Debug(const std::string& source, const std::string& tag, const std::string& text) {
  AppsLine(Level::kDebug, source, tag, text);
}
void Trace(const std::string& source, const std::string& tag, const std::string& text) {
  AppsLine(Level::kTrace, source, tag, text);
}

// Creates the logger if the name is new, so a level can be set before its first use.
void SetLevel(const std::string& name, Level level) { LogManager::GetCommonLogger(name)->SetLevel(level); }

// May be called before a folder is set: the limits are stored and SetLogDirectory opens the file
// later. Calling it again for the same name opens the file anew with the new limits.
void SetLogger(const std::string& name, int fileKiB, int files) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto& log = r.named[name];
  log.fileKiB = fileKiB;
  log.files = files;
  RouteNamed(r, name, log);
}

void SetLogSize(int fileKiB, int files) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Stored before the file is opened, so the limits also hold for a later SetLogDirectory, even if
  // the open below fails and the current file stays in place. Named logs keep their own limits.
  r.fileKiB = fileKiB;
  r.files = files;
  if (r.folder.empty()) return;
  std::shared_ptr<spdlog::sinks::sink> file;
  try {
    file = marl::base::log::OpenFile(r.folder, "marl", fileKiB, files);
  } catch (const std::exception&) {
    return;
  }
  if (r.file) r.dist->remove_sink(r.file);
  r.file = file;
  r.dist->add_sink(file);
}

// The last field tells whether the name has limits of its own; otherwise the shared file's limits
// are returned.
LogLimits GetLogLimits(const std::string& name) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.named.find(name);
  if (it != r.named.end()) return {it->second.fileKiB, it->second.files, true};
  return {r.fileKiB, r.files, false};
}

}  // namespace marl::log
