// The library's start and stop, its log settings and event registrations.

#include <mutex>
#include <string>

#include "gg_internal.h"

using namespace ruzeridir;

namespace {

// Log settings kept until the library starts.
struct BaseState {
  std::mutex mutex;
  bool initialised = false;
  int area = 0;
  int level = 3;
  int kind = 2;
  std::string path;
};

BaseState& Base() {
  static BaseState* state = new BaseState;
  return *state;
}

}  // namespace

extern "C" {

GG_API const char* gbase_version(void) { return "1.3.1.61 for ruzeridir"; }

GG_API const char* gbase_build(void) { return "Jun 23 2025,15:57:01"; }

GG_API int gbase_log_set(int area, int level) {
  BaseState& b = Base();
  std::unique_lock<std::mutex> lock(b.mutex);
  if (!b.initialised) {
    b.area = area;
    b.level = level;
    return 0;
  }
  lock.unlock();
  return gagt_log_set(area, level);
}

GG_API int gbase_log_get(int area) {
  BaseState& b = Base();
  std::unique_lock<std::mutex> lock(b.mutex);
  if (!b.initialised) return b.level;
  lock.unlock();
  return gagt_log_get(area);
}

GG_API int gbase_log_open(int kind, const char* path) {
  BaseState& b = Base();
  std::unique_lock<std::mutex> lock(b.mutex);
  if (!b.initialised) {
    b.kind = kind;
    b.path = path ? path : "";
    return 0;
  }
  lock.unlock();
  return gagt_log_open(kind, path);
}

GG_API int gbase_init(void) {
  return Guard(GG_EFAULT, [] {
    BaseState& b = Base();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (b.initialised) return 0;
    gagt_log_init("GAG", b.kind, 0, b.path.empty() ? nullptr : b.path.c_str());
    gagt_log_set(b.area, b.level);
    const int area = b.area >= 0 && b.area <= 9 ? b.area : 0;
    gagt_log(area, b.level >= 0 && b.level <= 9 ? b.level : 0, "%s build:%s.", gbase_version(), gbase_build());
    if (hwork_init() != 0) {
      gagt_log_exit();
      return GG_EFAULT;
    }
    b.initialised = true;
    return 0;
  });
}

GG_API void gbase_exit(void) {
  Guard(0, [] {
    BaseState& b = Base();
    std::lock_guard<std::mutex> lock(b.mutex);
    // A stopped library starts again as in a new process (a launcher that
    // disconnects and connects again); a second stop finds nothing to do.
    if (b.initialised) {
      hwork_exit();
      b.initialised = false;
    }
    return 0;
  });
}

GG_API int gbase_evt_register(gg_event_cb callback, void* user) {
  return Guard(GG_EFAULT, [&] { return hwork_event_register(callback, user); });
}

GG_API void gbase_evt_canceler(gg_event_cb callback) {
  Guard(0, [&] {
    hwork_event_canceler(callback);
    return 0;
  });
}

}  // extern "C"
