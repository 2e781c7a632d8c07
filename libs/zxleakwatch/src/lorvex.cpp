/*
 * Runs the detector's life cycle and implements its C entry points. Starting builds the stores,
 * publishes the Lorvex object in g_lorvex and only then arms the hooks, which feed it blocks and
 * descriptors through the insert and remove methods. Stopping goes the other way: disarm,
 * unpublish, wait for g_inFlight to reach zero, free. Reports, on demand or from the timer thread,
 * run under g_printMutex. Module statistics live in a separate object that can exist before the
 * detector does.
 */
#include "lorvex.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "config_manager.h"
#include "zxleakwatch/zxleakwatch.h"

namespace zxleakwatch {

constinit thread_local int guard __attribute__((tls_model("initial-exec"))) = 0;

std::atomic<Lorvex*> g_lorvex{nullptr};
// Created by whichever comes first, a start or the setting of statistic parameters, and deleted by
// zxleakwatch_stop after the detector.
std::atomic<CModuleMemoryStatistic*> g_moduleMemoryStatistic{nullptr};
std::atomic<std::uint32_t> g_inFlight{0};
std::mutex g_printMutex;

namespace {

// Read only when a detector starts, so changing it does not move the reports of one already
// running.
std::string g_space_path;
// Written under g_printMutex, but handed out as a plain pointer, so a later print or query
// rewrites what the caller sees.
char g_result[2048];
// Set by the call that starts the timer and cleared by the timer thread as it ends, which keeps a
// second timer from starting meanwhile.
std::atomic<bool> g_timer_running_flag{false};
std::atomic<bool> g_timer_stop_flag{false};

std::uint32_t CapacityOf(int level) {
  switch (level) {
    case 2:
      return 0x200000;
    case 1:
      return 0x100000;
    default:
      return 0x80000;
  }
}

// Creates missing parents first. For /a/b/c with only /a present, it recurses to /a/b, then to /a,
// which exists, and makes b and c on the way back. The slash > 0 test ends the recursion at the
// root, and EEXIST covers a folder made by someone else after the stat.
bool MakeFolders(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  const auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Needs a size of at least 1. A longer path is cut to size - 1 characters, and the cleared last
// byte keeps it terminated.
void CopyFolder(char* buffer, std::size_t size) {
  const std::string folder = g_ConfigManager.ReportFolder();
  std::memset(buffer, 0, size);
  std::strncpy(buffer, folder.c_str(), size - 1);
}

// Callers hold an Inside, so the object's own allocation is not recorded.
CModuleMemoryStatistic* Statistics() {
  CModuleMemoryStatistic* statistics = g_moduleMemoryStatistic.load();
  if (!statistics) {
    statistics = new CModuleMemoryStatistic;
    g_moduleMemoryStatistic.store(statistics);
  }
  return statistics;
}

// Starts with the word unless refused; 1 when running afterwards.
int Start(std::uint32_t word, std::uint32_t capacity, std::uint32_t statisticsCapacity) {
  // A running detector keeps its settings; the new word and capacities are ignored.
  if (g_lorvex.load()) return 1;
  Inside inside;
  auto* lorvex = new Lorvex;
  // A refused start returns before publishing the object, so no hook can hold it when it is
  // deleted.
  if (!lorvex->start(word, capacity, statisticsCapacity)) {
    delete lorvex;
    return 0;
  }
  return 1;
}

// Body of the detached timer thread. It reports at once, then after each interval: with interval
// 10 and loops 3, reports begin at about 0, 10 and 20 seconds and the thread ends near 30. A loops
// value of -1 means 50000 rounds.
void work_thread_timer_print(int interval, int loops, void (*callback)(const char*, int, int)) {
  const int rounds = loops == -1 ? 50000 : loops;
  if (interval >= 1 && rounds >= 1 && !g_timer_stop_flag.load()) {
    for (int round = 1;; ++round) {
      bool made = false;
      {
        // The lock and the detector reference end with this block. Held any longer, they would
        // make stop wait through the callback and the sleep. The detector is fetched anew each
        // round, since it may have been stopped in between.
        std::lock_guard<std::mutex> hold(g_printMutex);
        Entered entered;
        if (Lorvex* lorvex = entered.get()) made = lorvex->print();
      }
      // Rounds that made no new folder are counted but not passed to the callback.
      if (made) {
        const std::string folder = g_ConfigManager.ReportFolder();
        Inside inside;
        callback(folder.c_str(), round, rounds);
      }
      std::this_thread::sleep_for(std::chrono::seconds(interval));
      // The stop flag is looked at after the sleep, so ending can take up to a full interval.
      if (round >= rounds || g_timer_stop_flag.load()) break;
    }
  }
  g_timer_running_flag.store(false);
}

void print_callback_timer(const char* folder, int round, int rounds) {
  char line[64];
  std::snprintf(line, sizeof line, "loop_time = [%d/%d]\n", round, rounds);
  print_callback(folder, line);
}

}  // namespace

std::string getReportDirPath() {
  std::string base;
  // A relative XDG_DATA_HOME is ignored. HOME comes next, and when it is unset or empty the user's
  // password entry supplies the folder.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !home[0]) {
      if (const passwd* entry = ::getpwuid(::getuid())) home = entry->pw_dir;
    }
    base = std::string(home ? home : "") + "/.local/share";
  }
  const std::string path = base + "/libzxleakwatch";
  MakeFolders(path);
  return path;
}

bool check_asan_exist() {
  // Looks for the runtimes' init symbols first, then for their libraries by name among the loaded
  // modules. The rfind call from position 0 is a prefix test, so libasan.so.8 matches libasan.so.
  for (const char* name : {"__asan_init", "__tsan_init", "__msan_init"}) {
    if (::dlsym(RTLD_DEFAULT, name)) return true;
  }
  std::vector<STRUCT_MODULEDETAIL> modules;
  process_enumerate_modules(modules);
  for (const auto& module : modules) {
    for (const char* prefix : {"libasan.so", "libtsan.so", "libclang_rt."}) {
      if (module.name.rfind(prefix, 0) == 0) return true;
    }
  }
  return false;
}

std::string get_memory_size() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is in KiB here.
  char text[64];
  // This is the peak resident size, not the current one: 51200 KiB prints as 50.0 MB.
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(usage.ru_maxrss) * 1024.0 / 1048576.0);
  return text;
}

void print_common(std::FILE* file) {
  const ConfigWord settings = g_ConfigManager.Settings();
  utsname system{};
  ::uname(&system);
  std::fprintf(file, "memory_size = %s\n", get_memory_size().c_str());
  std::fprintf(file, "limit_size = %d\n", static_cast<int>(settings.limitSize));
  std::fprintf(file, "stack_depth = %d\n", static_cast<int>(settings.stackDepth));
  std::fprintf(file, "platform = %s\n", "linux");
  std::fprintf(file, "arch = %s\n", system.machine);
  std::string name, version, sysversion;
  g_ConfigManager.Product(name, version, sysversion);
  if (!name.empty()) std::fprintf(file, "productname = %s\n", name.c_str());
  if (!version.empty()) std::fprintf(file, "version = %s\n", version.c_str());
  if (!sysversion.empty()) std::fprintf(file, "sysversion = %s\n", sysversion.c_str());
}

void print_callback(const std::string& folder, const char* extra) {
  char path[1024];
  std::snprintf(path, sizeof path, "%s/app_info", folder.c_str());
  std::FILE* file = OpenReportFile(path);
  if (!file) {
    std::printf("[leakdetect] open_file_app_info file_app_info == nullptr\n");
    std::fflush(stdout);
    return;
  }
  print_common(file);
  if (extra) std::fputs(extra, file);
  std::fclose(file);
}

// ---- Lorvex

Lorvex::~Lorvex() {
  delete m_memory;
  delete m_fds;
  std::free(m_directory);
}

// Returns false, with nothing published or armed, when the process uses another malloc. On success
// the object belongs to g_lorvex until zxleakwatch_stop deletes it.
bool Lorvex::start(std::uint32_t config, std::uint32_t capacity, std::uint32_t statisticsCapacity) {
  Inside inside;
  if (!IsInterposing()) {
    std::printf("leak detector not interposing malloc: link it before libc or preload it\n");
    std::fflush(stdout);
    return false;
  }
  // Loads the unwinder now, before anything is armed.
  void* warm[4];
  ::backtrace(warm, 4);
  const std::string directory = g_space_path.empty() ? getReportDirPath() : g_space_path;
  m_directory = ::strdup(directory.c_str());
  m_memory = new MemoryCache(m_directory, capacity);
  m_fds = new FdCache(m_directory);
  m_memory->reset();
  m_fds->reset();
  Statistics()->start(statisticsCapacity);
  registerInlineProxy();
  // Published before ApplyWord sets the switches, so an armed hook finds a detector whose stores
  // are already built and reset.
  g_lorvex.store(this);
  g_ConfigManager.ApplyWord(config);
  malloc_logger_monitor_start();
  return true;
}

// Must not be called while this thread holds an Entered or g_printMutex: the count would never
// reach zero, or the lock would block on itself.
void Lorvex::stop() {
  g_ConfigManager.ZeroSettings();
  // Entered raises the count before it reads this pointer. A hook therefore either reads null or
  // is already visible in g_inFlight to the wait below.
  g_lorvex.store(nullptr);
  // Hooks that saw this detector finish before its stores go.
  while (g_inFlight.load() != 0) {
    std::this_thread::yield();
    if (g_inFlight.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard<std::mutex> hold(g_printMutex);
  malloc_logger_monitor_stop();
  delete m_memory;
  // Cleared so that the destructor, which deletes both stores again, finds null.
  m_memory = nullptr;
  delete m_fds;
  m_fds = nullptr;
}

bool Lorvex::print() {
  Inside inside;
  // The descriptor report and app_info go only into a folder this set made,
  // so that an earlier set is never overwritten; the statistics log, in the
  // default directory, grows by one block whatever became of the folder.
  const bool made = m_memory && m_memory->print(true);
  if (made) {
    m_fds->print();
    print_callback(g_ConfigManager.ReportFolder());
  }
  if (CModuleMemoryStatistic* statistics = g_moduleMemoryStatistic.load()) {
    CModuleMemoryStatistic::writeModuleMemoryStatisticReport(getReportDirPath(),
                                                             statistics->getModuleMemoryStatisticReport());
  }
  return made;
}

void Lorvex::insert_memory_backtrace(std::uintptr_t address, std::uint64_t size) {
  Backtrace stack;
  // The depth setting is capped by the size of the frames array; a depth of 0 gives an empty
  // stack.
  stack.count = getCurrentThreadBackTrace(0, stack.frames, std::min<std::uint32_t>(g_stackDepth.load(), kMaxFrames));
  bool followed = false;
  if (CModuleMemoryStatistic* statistics = g_moduleMemoryStatistic.load()) {
    // Statistics see every block in every mode; the answer matters only to mode 1 below.
    followed = statistics->memoryMalloc(address, size, stack);
  }
  if (!m_memory) return;
  // Mode 0 keeps blocks by size: with a limit of 1024, a block of 1024 bytes is stored and one of
  // 1023 is not. Mode 1 keeps those the statistics follow, whatever their size. Other modes store
  // none and leave only the statistics.
  switch (g_mode.load()) {
    case 0:
      if (size >= g_limitSize.load()) m_memory->insert(address, size, stack);
      break;
    case 1:
      if (followed) m_memory->insert(address, size, stack);
      break;
    default:
      break;
  }
}

// No mode or size filter here, as a free brings only the address; both holders are asked to drop
// it.
void Lorvex::remove_memory_backtrace(std::uintptr_t address) {
  if (CModuleMemoryStatistic* statistics = g_moduleMemoryStatistic.load()) statistics->memoryFree(address);
  if (m_memory) m_memory->remove(address);
}

void Lorvex::insert_fd_backtrace(std::intptr_t key, const char* path, int flags, int mode) {
  Backtrace stack;
  stack.count = getCurrentThreadBackTrace(0, stack.frames, std::min<std::uint32_t>(g_stackDepth.load(), kMaxFrames));
  if (m_fds) m_fds->insert(key, path, flags, mode, stack);
}

void Lorvex::remove_fd_backtrace(std::intptr_t key) {
  if (m_fds) m_fds->remove(key);
}

}  // namespace zxleakwatch

using namespace zxleakwatch;

extern "C" {

int zxleakwatch_start(unsigned config, int level) {
  if (check_asan_exist()) return 0;
  return Start(config, CapacityOf(level), kDefaultStatisticsCapacity);
}

int zxleakwatch_startv2(unsigned limit, unsigned mode, unsigned depth, int level, unsigned statisticsCapacity) {
  if (check_asan_exist()) return 0;
  if (mode > 2 || limit > 0xFFFF || depth > 30) return 0;
  // Packs the layout that DecodeWord reads, with both switches on. Limit 1024, depth 16 and mode 1
  // give 0x400 | 0x100000 | 0xC00000 | 0x1000000 = 0x1D00400. The range checks above keep each
  // value within its own bits.
  const std::uint32_t word = limit | (depth << 16) | 0xC00000u | (mode << 24);
  return Start(word, CapacityOf(level), statisticsCapacity == 0 ? kDefaultStatisticsCapacity : statisticsCapacity);
}

// Mode bits stay 0, so blocks are chosen by size. The result is 1 even when the start was refused.
int zxleakwatch_start_frida(unsigned limit, unsigned depth) {
  if (!g_lorvex.load() && !check_asan_exist()) {
    Start(limit | (depth << 16) | 0xC00000u, 0x80000, kDefaultStatisticsCapacity);
  }
  return 1;
}

// A non-null buffer must hold 260 bytes and is filled even when no detector runs. The result is 1
// if one was running, whether or not a new folder was made.
int zxleakwatch_print(char* buffer) {
  int result = 0;
  {
    std::lock_guard<std::mutex> hold(g_printMutex);
    Entered entered;
    if (Lorvex* lorvex = entered.get()) {
      lorvex->print();
      result = 1;
    }
  }
  if (buffer) CopyFolder(buffer, 260);
  return result;
}

int zxleakwatch_print_frida(void) {
  std::lock_guard<std::mutex> hold(g_printMutex);
  {
    Entered entered;
    if (Lorvex* lorvex = entered.get()) lorvex->print();
  }
  CopyFolder(g_result, sizeof g_result);
  return 1;
}

const char* zxleakwatch_get_print_result(void) {
  std::lock_guard<std::mutex> hold(g_printMutex);
  CopyFolder(g_result, sizeof g_result);
  return g_result;
}

}  // extern "C"

namespace zxleakwatch {

int zxleakwatch_print_timer(int interval, int loops, void (*callback)(const char*, int, int)) {
  // Bad arguments, a missing detector or a timer still running all leave things as they are, and
  // the result is 1 regardless.
  if (!g_lorvex.load() || g_timer_running_flag.load() || interval < 1 || !(loops == -1 || loops >= 1)) return 1;
  g_timer_running_flag.store(true);
  g_timer_stop_flag.store(false);
  try {
    Inside inside;
    std::thread(work_thread_timer_print, interval, loops, callback ? callback : print_callback_timer).detach();
  } catch (...) {
    // Thread creation can throw; without this reset the flag would stay set and refuse every later
    // timer.
    g_timer_running_flag.store(false);
  }
  return 1;
}

int zxleakwatch_stop_timer() {
  // Only raises the flag. Until the thread wakes and ends, a new timer is still refused.
  g_timer_stop_flag.store(true);
  return 1;
}

}  // namespace zxleakwatch

extern "C" {

int zxleakwatch_print_timer_frida(int interval, int loops) { return zxleakwatch::zxleakwatch_print_timer(interval, loops, nullptr); }

int zxleakwatch_stop_timer_frida(void) { return zxleakwatch::zxleakwatch_stop_timer(); }

int zxleakwatch_stop(void) {
  g_timer_stop_flag.store(true);
  if (Lorvex* lorvex = g_lorvex.load()) {
    Inside inside;
    lorvex->stop();
    delete lorvex;
  }
  // Comes after the detector's stop, which has waited for hooks that may be using the statistics.
  // It also runs with no detector, since parameters alone create this object.
  if (CModuleMemoryStatistic* statistics = g_moduleMemoryStatistic.exchange(nullptr)) {
    Inside inside;
    statistics->stop();
    delete statistics;
  }
  return 1;
}

int zxleakwatch_stop_frida(void) { return zxleakwatch_stop(); }

void zxleakwatch_productinfo(const char* name, const char* version) { g_ConfigManager.SetProduct(name, version); }

void zxleakwatch_setsystemversion(const char* version) { g_ConfigManager.SetSystemVersion(version); }

int zxleakwatch_setreportdir(const char* path) {
  struct stat info {};
  // A null or nonexistent path leaves the earlier folder in force, and the result is 0 either way.
  if (path && ::stat(path, &info) == 0) {
    Inside inside;
    g_space_path = path;
  }
  return 0;
}

// Takes a comma-separated list, with null read as an empty one. It may be called before a start,
// since Statistics creates the object on demand.
void zxleakwatc_setmemorystatisticparam(const char* modules, unsigned largeThreshold) {
  Inside inside;
  std::list<std::string> names;
  StringSplitToList(names, modules ? modules : "", ",");
  Statistics()->setModuleMemoryStatisticParam(names, largeThreshold);
}

}  // extern "C"
