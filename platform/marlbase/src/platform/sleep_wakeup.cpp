#include "marl/base/platform/sleep_wakeup.h"

#include "marl/base/log/log_manager.h"

namespace marl::base::platform {

threading::AsyncSignal<bool>& PlatformSleepWakeupEvent() {
  static threading::AsyncSignal<bool>* const event = [] {
    log::LogManager::GetCommonLogger("marl.base")->Info("sleep and wake events not available");
    return new threading::AsyncSignal<bool>;
  }();
  return *event;
}

}  // namespace marl::base::platform
