#pragma once
// The module a console command calls. The console keeps its commands for the
// process, past any one module, so a command is inserted once and reaches
// whichever module registered last: one made again is not shadowed by its
// predecessor's command.

#include <memory>
#include <mutex>

namespace marl {

template <typename Module>
class ConsoleTarget {
 public:
  // The process's one target for `Module`; never destroyed, as the console's menus.
  static ConsoleTarget& Get() {
    static auto* target = new ConsoleTarget;
    return *target;
  }
  // The module registered last, or none.
  std::shared_ptr<Module> Lock() {
    std::lock_guard<std::mutex> lock(mutex);
    return module.lock();
  }

  std::mutex mutex;
  std::weak_ptr<Module> module;
  bool inserted = false;
};

}  // namespace marl
