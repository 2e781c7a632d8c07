/*
 * Keeps one thread that sleeps until the earliest entry of a heap is due, then fires it outside
 * the service lock. An entry is either a timer, whose task is posted to its executor, or a clock
 * wake, run on this thread. Repeating timers push their next entry before the task is posted.
 * Locks are taken in the order timer state, then m_mutex; the reverse order could deadlock with
 * Fire.
 */
#include "timer_service.h"

#include <cstdlib>

#include "marl/base/log/log_manager.h"
#include "marl/base/platform/thread_util.h"

namespace marl::base::threading::detail {

TimerService& TimerService::Get() {
  static TimerService* service = [] {
    log::LogManager::GetCommonLogger("marl.base.threading");  // constructed before the exit handler
    auto* created = new TimerService;                          // never destroyed: used at exit
    std::atexit([] { TimerService::Get().Shutdown(); });
    return created;
  }();
  return *service;
}

// Needs m_mutex held by the caller. The thread starts with the first entry, and the notify makes
// it look again in case the new entry is due sooner.
void TimerService::Push(Entry entry) {
  if (m_shutdown) return;
  if (!m_thread.joinable()) m_thread = std::thread([this] { Loop(); });
  entry.sequence = m_sequence++;
  m_heap.push(std::move(entry));
  m_wake.notify_one();
}

void TimerService::Arm(const std::shared_ptr<Timer::State>& state, Clock::TimePoint due, std::uint64_t generation) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Push(Entry{due, 0, state, generation, nullptr});
}

void TimerService::ArmWake(const std::shared_ptr<ClockWake::State>& wake, Clock::TimePoint due) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Push(Entry{due, 0, {}, 0, wake});
  CountArmedClockWake();
}

void TimerService::ClockChanged() {
  // Taking the lock keeps the notify from falling between the loop's reading of the clock and its
  // wait, where it would be lost.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_wake.notify_one();
}

bool TimerService::Settled() const {
  return m_shutdown || (!m_firing && (m_heap.empty() || m_heap.top().due > Clock::Now()));
}

// Steps through due times instead of jumping: with entries at 5 and 8 and target 10, the clock
// goes to 5, 8, then 10, waiting for firings in between. Entries re-armed on the way are included.
void TimerService::AdvanceFakeClock(Clock::TimePoint target) {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_settled.wait(lock, [this] { return Settled(); });
    if (m_shutdown || m_heap.empty() || m_heap.top().due > target) break;
    if (m_heap.top().due > Clock::Now()) SetFakeNow(m_heap.top().due);
    m_wake.notify_one();
  }
  if (target > Clock::Now()) SetFakeNow(target);
}

void TimerService::Shutdown() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shutdown = true;
    m_heap = {};
    // Moved out so the join happens without the lock, which Loop needs in order to leave; a second
    // Shutdown finds nothing to join.
    thread = std::move(m_thread);
  }
  m_wake.notify_one();
  m_settled.notify_all();
  if (thread.joinable()) thread.join();
}

void TimerService::Loop() {
  platform::SetThreadName("marl.timer");
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_shutdown) {
    if (m_heap.empty()) {
      m_wake.wait(lock);
      continue;
    }
    const auto due = m_heap.top().due;
    if (Clock::Now() < due) {
      // A fake clock moves only by Advance, which wakes this thread.
      if (Clock::IsFake()) {
        m_wake.wait(lock);
      } else {
        m_wake.wait_until(lock, due);
      }
      continue;
    }
    Entry entry = m_heap.top();
    m_heap.pop();
    m_firing = true;
    // Fire locks m_mutex again to re-arm a repeating timer, so it must not be held here.
    lock.unlock();
    Fire(entry);
    lock.lock();
    m_firing = false;
    m_settled.notify_all();
  }
}

void TimerService::Fire(const Entry& entry) {
  if (entry.wake) {
    RunClockWake(entry.wake);
    return;
  }
  auto state = entry.state.lock();
  if (!state) return;
  std::shared_ptr<Executor> executor;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->started || state->generation != entry.generation) return;
    executor = state->executor;
    name = state->name;
    if (state->interval.count() > 0) {
      auto next = entry.due + state->interval;
      const auto now = Clock::Now();
      // Due at 100 with interval 10 and now 125: 110 has passed, so the next firing is at 135.
      if (next < now) next = now + state->interval;  // fell behind: no burst of catch-up runs
      std::lock_guard<std::mutex> heapLock(m_mutex);
      Push(Entry{next, 0, entry.state, entry.generation, nullptr});
    } else {
      // The generation stays as it is, so the single run posted below still counts as current.
      state->started = false;
    }
  }
  if (!executor) return;
  std::weak_ptr<Timer::State> weak = entry.state;
  const auto generation = entry.generation;
  // A Stop (or re-Start) between this post and the run makes the run do nothing.
  auto current = [weak, generation]() -> std::shared_ptr<Task> {
    auto state = weak.lock();
    if (!state) return nullptr;
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->generation == generation ? state->task : nullptr;
  };
  executor->Post(
      [current] {
        if (auto task = current()) task->Run();
      },
      name,
      [current] {
        if (auto task = current()) task->Drop();
      });
}

}  // namespace marl::base::threading::detail
