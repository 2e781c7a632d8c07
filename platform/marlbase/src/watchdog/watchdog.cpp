/*
 * Calls onTimeout when a started watchdog is neither fed nor stopped within its limit. Feeding
 * restarts the same timer, whose task runs on a one-thread pool that the manager shares among its
 * watchdogs. The mutex guards the timer and the time it was armed, which the timeout reads to
 * report how long it really waited.
 */
#include "marl/base/watchdog/watchdog.h"

#include "../threading/executor_registry.h"
#include "marl/base/threading/clock.h"
#include "marl/base/threading/task.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/base/threading/timer.h"

namespace marl::base::watchdog {

using marl::base::threading::Clock;

Watchdog::Watchdog(std::chrono::nanoseconds limit, std::shared_ptr<marl::base::threading::ThreadPoolExecutor> executor)
    : m_limit(limit), m_executor(std::move(executor)) {}

Watchdog::~Watchdog() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_timer) m_timer->Stop();
}

void Watchdog::Start() {
  // The task holds only a weak pointer: a strong one would make a cycle from watchdog to timer to
  // task and keep the watchdog alive.
  std::weak_ptr<Watchdog> weak = weak_from_this();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_timer) {
    m_timer = std::make_shared<marl::base::threading::SteadyTimer>(
        marl::base::threading::SimpleTask(
            [weak] {
              if (auto self = weak.lock()) self->Fire();
            },
            "watchdog.timeout"),
        m_executor, m_limit, std::chrono::nanoseconds(0), "watchdog.timer");
  }
  m_armedAt = Clock::Now();
  m_timer->Start();
}

void Watchdog::Feed() { Start(); }

void Watchdog::Stop() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_timer) m_timer->Stop();
}

void Watchdog::Fire() {
  std::chrono::steady_clock::time_point armedAt;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copied under the lock, which is released before onTimeout so that the callback may call
    // Start or Stop without deadlock.
    armedAt = m_armedAt;
  }
  onTimeout(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::Now() - armedAt));
}

WatchdogManager* WatchdogManager::GetInstance() {
  static auto* manager = new WatchdogManager;  // never destroyed
  return manager;
}

std::shared_ptr<Watchdog> WatchdogManager::CreateWatchdog(std::chrono::nanoseconds limit) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The framework stops every pool at its end; the next watchdog gets a new one.
  if (!m_executor || m_executor->Stopped()) {
    m_executor = std::make_shared<marl::base::threading::ThreadPoolExecutor>("marl.watchdog", 1);
  }
  // A limit set for testing replaces the caller's, but only for watchdogs created afterwards.
  return std::shared_ptr<Watchdog>(new Watchdog(m_testLimit.value_or(limit), m_executor));
}

std::string WatchdogManager::GetDiagnoseInfo() const { return marl::base::threading::detail::DescribeRunningJobs(); }

void WatchdogManager::SetLimitForTesting(std::optional<std::chrono::nanoseconds> limit) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_testLimit = limit;
}

}  // namespace marl::base::watchdog
