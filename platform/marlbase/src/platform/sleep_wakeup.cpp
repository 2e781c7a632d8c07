#include "marl/base/platform/sleep_wakeup.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <future>
#include <thread>

#include "marl/base/log/log_manager.h"

namespace marl::base::platform {

namespace {

int OnPrepareForSleep(sd_bus_message* message, void* data, sd_bus_error*) {
  int sleeping = 0;
  if (sd_bus_message_read(message, "b", &sleeping) >= 0) {
    (*static_cast<threading::AsyncSignal<bool>*>(data))(sleeping != 0);
  }
  return 0;
}

// Listens to logind's PrepareForSleep on the system bus for the life of the
// process, on a thread of its own that owns the bus connection. Answers
// whether the connection and the match were made.
bool StartListening(threading::AsyncSignal<bool>* event) {
  std::promise<bool> started;
  std::future<bool> answer = started.get_future();
  std::thread([event, &started] {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0 ||
        sd_bus_match_signal_async(bus, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "PrepareForSleep", &OnPrepareForSleep, nullptr,
                                  event) < 0) {
      sd_bus_unref(bus);
      started.set_value(false);
      return;
    }
    started.set_value(true);
    for (;;) {
      const int processed = sd_bus_process(bus, nullptr);
      if (processed < 0) break;
      if (processed > 0) continue;
      if (sd_bus_wait(bus, UINT64_MAX) < 0) break;
    }
    log::LogManager::GetCommonLogger("marl.base")->Warn("sleep and wake events lost: system bus closed");
    sd_bus_unref(bus);
  }).detach();
  return answer.get();
}

}  // namespace

threading::AsyncSignal<bool>& PlatformSleepWakeupEvent() {
  static threading::AsyncSignal<bool>* const event = [] {
    auto* made = new threading::AsyncSignal<bool>;
    if (!StartListening(made)) {
      log::LogManager::GetCommonLogger("marl.base")->Info("sleep and wake events not available");
    }
    return made;
  }();
  return *event;
}

}  // namespace marl::base::platform
