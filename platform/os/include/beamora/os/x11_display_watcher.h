#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "beamora/os/os_export.h"

namespace beamora::os {

// Watches the X server's RandR configuration (screen, CRTC, output and
// monitor changes) on a private connection owned by its own thread and calls
// `on_change` there for every change event. Start fails at once without an
// X server or RandR. The destructor stops and joins the thread (within one
// poll interval, 100 ms).
class BEAMORA_OS_EXPORT X11DisplayWatcher {
 public:
  explicit X11DisplayWatcher(std::function<void()> on_change);
  ~X11DisplayWatcher();
  X11DisplayWatcher(const X11DisplayWatcher&) = delete;
  X11DisplayWatcher& operator=(const X11DisplayWatcher&) = delete;

  // True once the thread listens.
  bool Start();
  void Stop();

 private:
  void Run();

  std::function<void()> on_change_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> state_{0};  // 0 starting, 1 listening, -1 failed
};

}  // namespace beamora::os
