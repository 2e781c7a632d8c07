/*
 * Looks up the leak detector's functions in the running process and forwards calls to them, so
 * nothing here links against the detector. Find() supplies the function table, and its startv2
 * pointer doubles as the availability flag: null means no detector. Memory and descriptor tracking
 * are the same detector, so starts and stops share one running/stopped pair, changed only under
 * the mutex. A stop of either kind ends both, and the next successful start arms the stop again.
 */
#include "zxmemtool/zxmemtool.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "marl/base/log/log_manager.h"

namespace {

constexpr int kNotAvailable = -1;

// The leak detector's functions, when it is in the process.
struct Detector {
  int (*startv2)(unsigned, unsigned, unsigned, int, unsigned) = nullptr;
  int (*print)(char*) = nullptr;
  int (*stop)() = nullptr;
  int (*setreportdir)(const char*) = nullptr;
  int (*start)(unsigned, int) = nullptr;
  void (*productinfo)(const char*, const char*) = nullptr;
  void (*statisticparam)(const char*, unsigned) = nullptr;
  // Both flags are false until the first start or stop, so zxmemtool_stopmemleak still passes one
  // stop on to a detector that was not started through these functions.
  bool running = false;
  bool stopped = false;
  std::mutex mutex;
};

// The lookup runs once per process and its result is kept, so a detector loaded after the first
// call goes unnoticed.
Detector& Find() {
  static Detector detector;
  static std::once_flag once;
  std::call_once(once, [] {
    using StartV2 = int (*)(unsigned, unsigned, unsigned, int, unsigned);
    detector.startv2 = reinterpret_cast<StartV2>(::dlsym(RTLD_DEFAULT, "zxleakwatch_startv2"));
    if (!detector.startv2) return;
    detector.print = reinterpret_cast<int (*)(char*)>(::dlsym(RTLD_DEFAULT, "zxleakwatch_print"));
    detector.stop = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "zxleakwatch_stop"));
    detector.setreportdir = reinterpret_cast<int (*)(const char*)>(::dlsym(RTLD_DEFAULT, "zxleakwatch_setreportdir"));
    detector.start = reinterpret_cast<int (*)(unsigned, int)>(::dlsym(RTLD_DEFAULT, "zxleakwatch_start"));
    detector.productinfo =
        reinterpret_cast<void (*)(const char*, const char*)>(::dlsym(RTLD_DEFAULT, "zxleakwatch_productinfo"));
    detector.statisticparam = reinterpret_cast<void (*)(const char*, unsigned)>(
        ::dlsym(RTLD_DEFAULT, "zxleakwatc_setmemorystatisticparam"));
    // All or nothing: one missing symbol clears startv2, so callers test that single pointer
    // before using any of the others.
    if (!detector.print || !detector.stop || !detector.setreportdir || !detector.start || !detector.productinfo ||
        !detector.statisticparam) {
      detector.startv2 = nullptr;
    }
  });
  return detector;
}

int NotAvailable() {
  static std::once_flag once;
  std::call_once(once, [] {
    marl::base::log::LogManager::GetCommonLogger("zxmemtool")->Info("leak detector not available");
  });
  return kNotAvailable;
}

// Turns the detector's 1 into 0 and any other answer into -1. While it is running, the new values
// are dropped: after a memory start with limit 100, zxmemtool_startfdleak answers 0 and the
// detector keeps 100.
int Start(Detector& detector, unsigned limit, unsigned depth, int level) {
  std::lock_guard<std::mutex> hold(detector.mutex);
  if (detector.running) return 0;
  if (detector.startv2(limit, 0, depth, level, 0) != 1) return kNotAvailable;
  detector.running = true;
  detector.stopped = false;
  return 0;
}

}  // namespace

extern "C" {

void zxmemtool_setreportpath(const char* path) {
  Detector& detector = Find();
  if (detector.startv2 && path) detector.setreportdir(path);
}

int zxmemtool_startmemleak(int limit, int limitMax, int poolSize, bool initMemory, int stackDepth) {
  Detector& detector = Find();
  if (!detector.startv2) return NotAvailable();
  static std::once_flag once;
  std::call_once(once, [&] {
    marl::base::log::LogManager::GetCommonLogger("zxmemtool")
        ->Info("leak detector has no counterpart of limitMax:{} initMemory:{}", limitMax, initMemory);
  });
  // A poolSize of 1048575 gives level 0, 1048576 gives 1, and 2097152 or more gives 2.
  const int level = poolSize >= 2097152 ? 2 : poolSize >= 1048576 ? 1 : 0;
  // Clamped before the cast, so a limit of -1 becomes 0 instead of a huge unsigned value; a depth
  // of 64 becomes 30.
  return Start(detector, static_cast<unsigned>(std::clamp(limit, 0, 0xFFFF)),
               static_cast<unsigned>(std::clamp(stackDepth, 0, 30)), level);
}

int zxmemtool_startfdleak() {
  Detector& detector = Find();
  if (!detector.startv2) return NotAvailable();
  // Descriptors are recorded with the hook switch of a running detector.
  return Start(detector, 0xFFFF, 30, 0);
}

int zxmemtool_printleakreport(char* buffer, int size) {
  // Emptied before the availability test, so the caller finds a terminated string even when the
  // answer is -1.
  if (buffer && size > 0) buffer[0] = '\0';
  Detector& detector = Find();
  if (!detector.startv2) return NotAvailable();
  char folder[260] = {};
  const int printed = detector.print(folder);
  if (buffer && size > 0) {
    // One byte stays reserved for the terminator: with size 5, a text of eight characters is cut
    // to four.
    const std::size_t length = std::min(std::strlen(folder), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, folder, length);
    buffer[length] = '\0';
  }
  return printed == 1 ? 0 : kNotAvailable;
}

void zxmemtool_stopmemleak() {
  Detector& detector = Find();
  if (!detector.startv2) return;
  std::lock_guard<std::mutex> hold(detector.mutex);
  // The second of a pair of stops ends here, until a successful start clears the flag.
  if (detector.stopped) return;
  detector.stop();
  detector.stopped = true;
  detector.running = false;
}

void zxmemtool_stopfdleak() { zxmemtool_stopmemleak(); }

// Hands back the detector's own answer, so success is 1 here and not 0. Unlike Start(), it calls
// the detector even while it is running; an answer other than 1 leaves the flags as they were.
int zxmemtool_start(unsigned config, int level) {
  Detector& detector = Find();
  if (!detector.startv2) return NotAvailable();
  std::lock_guard<std::mutex> hold(detector.mutex);
  const int started = detector.start(config, level);
  if (started == 1) {
    detector.running = true;
    detector.stopped = false;
  }
  return started;
}

int zxmemtool_stop() {
  Detector& detector = Find();
  if (!detector.startv2) return 0;
  std::lock_guard<std::mutex> hold(detector.mutex);
  const int stopped = detector.stop();
  // Set whatever the detector answered, so a later zxmemtool_stopmemleak does nothing.
  detector.stopped = true;
  detector.running = false;
  return stopped;
}

void zxmemtool_setproductinfo(const char* name, const char* version) {
  Detector& detector = Find();
  if (detector.startv2 && name && version) detector.productinfo(name, version);
}

void zxmemtool_setmemorystatisticparam(const char* modules, unsigned largeSize) {
  Detector& detector = Find();
  if (detector.startv2 && modules) detector.statisticparam(modules, largeSize);
}
}
