#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "marl/base/marlbase_export.h"
#include "marl/base/threading/signal.h"

namespace marl::base::threading {
class ThreadPoolExecutor;
class SteadyTimer;
}  // namespace marl::base::threading

namespace marl::base::watchdog {

// Fires when it is not fed within its limit. Time comes from the framework
// clock. Thread-safe. After a time-out it stays quiet until Start or Feed.
class MARLBASE_EXPORT Watchdog : public std::enable_shared_from_this<Watchdog> {
 public:
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Arms the watchdog from now.
  void Start();
  // Arms it again from now.
  void Feed();
  void Stop();
  std::chrono::nanoseconds Limit() const { return m_limit; }

  // Emitted on the watchdog thread with the time since the last Start or
  // Feed; a handler may call Start or Feed.
  marl::base::threading::Signal<void(std::chrono::nanoseconds)> onTimeout;

 private:
  friend class WatchdogManager;
  Watchdog(std::chrono::nanoseconds limit, std::shared_ptr<marl::base::threading::ThreadPoolExecutor> executor);
  void Fire();

  const std::chrono::nanoseconds m_limit;
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> m_executor;
  std::mutex m_mutex;
  std::shared_ptr<marl::base::threading::SteadyTimer> m_timer;
  std::chrono::steady_clock::time_point m_armedAt;
};

class MARLBASE_EXPORT WatchdogManager {
 public:
  static WatchdogManager* GetInstance();

  // A new watchdog of `limit` (the testing limit instead, while one is set).
  std::shared_ptr<Watchdog> CreateWatchdog(std::chrono::nanoseconds limit);
  // Every framework executor thread with the job it runs and since when.
  std::string GetDiagnoseInfo() const;
  // Tests: every watchdog created from now on gets `limit`; nullopt restores.
  void SetLimitForTesting(std::optional<std::chrono::nanoseconds> limit);

 private:
  WatchdogManager() = default;
  mutable std::mutex m_mutex;
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> m_executor;
  std::optional<std::chrono::nanoseconds> m_testLimit;
};

}  // namespace marl::base::watchdog
