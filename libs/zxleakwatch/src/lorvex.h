#pragma once
// The running detector and what the hooks share with it.

#include <execinfo.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "caches.h"
#include "module_memory_statistic.h"

namespace zxleakwatch {

// Set while the thread is inside the detector: every hook then only forwards.
// Zero-initialised initial-exec TLS, usable from the process's first call
// (constinit: read directly, with no thread-local wrapper call).
extern constinit thread_local int guard __attribute__((tls_model("initial-exec")));

class Lorvex {
 public:
  Lorvex() = default;
  Lorvex(const Lorvex&) = delete;
  Lorvex& operator=(const Lorvex&) = delete;
  ~Lorvex();

  bool start(std::uint32_t config, std::uint32_t capacity, std::uint32_t statisticsCapacity);
  void stop();
  // One report set; true when it made a new report folder.
  bool print();
  void clean_cache() {}

  void insert_memory_backtrace(std::uintptr_t address, std::uint64_t size);
  void remove_memory_backtrace(std::uintptr_t address);
  void insert_fd_backtrace(std::intptr_t key, const char* path, int flags, int mode);
  void remove_fd_backtrace(std::intptr_t key);

  const char* Directory() const { return m_directory; }
  MemoryCache* Memory() { return m_memory; }
  FdCache* Fds() { return m_fds; }

 private:
  char* m_directory = nullptr;
  MemoryCache* m_memory = nullptr;
  FdCache* m_fds = nullptr;
};

extern std::atomic<Lorvex*> g_lorvex;
extern std::atomic<CModuleMemoryStatistic*> g_moduleMemoryStatistic;
// Hooks between reading g_lorvex and their return; stop waits for 0.
extern std::atomic<std::uint32_t> g_inFlight;
// Serialises report sets with each other and with stop.
extern std::mutex g_printMutex;

// Holds a reference to the running detector for one hook call.
class Entered {
 public:
  Entered() {
    g_inFlight.fetch_add(1);
    m_lorvex = g_lorvex.load();
  }
  ~Entered() { g_inFlight.fetch_sub(1); }
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;
  Lorvex* get() const { return m_lorvex; }

 private:
  Lorvex* m_lorvex;
};

// Marks the thread inside the detector for a scope.
class Inside {
 public:
  Inside() : m_was(guard) { guard = 1; }
  ~Inside() { guard = m_was; }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;

 private:
  int m_was;
};

// Fills `buffer` with at most `max` return addresses of the calling thread,
// innermost first (the caller's own frame first); `skip` is ignored. Inlined,
// so that it adds no frame of its own.
__attribute__((always_inline)) inline std::uint32_t getCurrentThreadBackTrace(std::uint32_t skip, std::uintptr_t* buffer,
                                                                             std::uint32_t max) {
  (void)skip;
  return max == 0 ? 0 : static_cast<std::uint32_t>(::backtrace(reinterpret_cast<void**>(buffer), static_cast<int>(max)));
}

// There is no allocator logging hook on this platform: the replacements see
// every call. Kept as the start and stop steps, answering true.
inline bool malloc_logger_monitor_start() { return true; }
inline bool malloc_logger_monitor_stop() { return true; }

// Default report directory ($XDG_DATA_HOME/libzxleakwatch, else
// ~/.local/share/libzxleakwatch), created owner-only when missing.
std::string getReportDirPath();
// A sanitizer runtime is in the process.
bool check_asan_exist();
// Resolves the descriptor functions' originals (once per process).
void registerInlineProxy();
// Whether this library's malloc is the one the process calls.
bool IsInterposing();
// The common lines of app_info into `file`.
void print_common(std::FILE* file);
// app_info in `folder`: the common lines, then `extra` when not null.
void print_callback(const std::string& folder, const char* extra = nullptr);
std::string get_memory_size();

}  // namespace zxleakwatch
