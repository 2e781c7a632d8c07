#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "marl/base/threading/clock.h"
#include "marl/base/threading/timer.h"

namespace marl::base::threading {

struct Timer::State {
  std::mutex mutex;
  std::shared_ptr<Task> task;
  std::shared_ptr<Executor> executor;
  std::chrono::nanoseconds delay{0};
  std::chrono::nanoseconds interval{0};
  std::string name;
  std::uint64_t generation = 0;  // changes at every Start and Stop
  bool started = false;
};

}  // namespace marl::base::threading

namespace marl::base::threading::detail {

// The one timer thread: a min-heap of due times on the framework's Clock,
// each entry posting a timer's run or waking a timed wait (ClockWake).
// On the steady clock it waits for the earliest due time; on a fake clock it
// only handles what is due at the clock's reading, and FakeClock::Advance
// steps the clock through the due times and waits here until each step's
// entries are handled.
class TimerService {
 public:
  static TimerService& Get();

  void Arm(const std::shared_ptr<Timer::State>& state, Clock::TimePoint due, std::uint64_t generation);
  void ArmWake(const std::shared_ptr<ClockWake::State>& wake, Clock::TimePoint due);
  // Makes the thread look at the clock again (it was replaced).
  void ClockChanged();
  // Moves the fake clock to `target` through every due time before it.
  void AdvanceFakeClock(Clock::TimePoint target);
  void Shutdown();

 private:
  struct Entry {
    Clock::TimePoint due;
    std::uint64_t sequence;
    std::weak_ptr<Timer::State> state;
    std::uint64_t generation;
    std::shared_ptr<ClockWake::State> wake;

    bool operator>(const Entry& other) const {
      return due != other.due ? due > other.due : sequence > other.sequence;
    }
  };

  void Push(Entry entry);  // with m_mutex held
  void Loop();
  void Fire(const Entry& entry);
  bool Settled() const;  // with m_mutex held: nothing due is waiting or being handled

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_settled;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> m_heap;
  std::uint64_t m_sequence = 0;
  std::thread m_thread;
  bool m_firing = false;
  bool m_shutdown = false;
};

// Sets the fake clock's reading (FakeClock and the timer service only).
void SetFakeNow(Clock::TimePoint now) noexcept;
// Installs or removes the fake clock; false when installing over another.
bool InstallFakeClock(bool install) noexcept;
// Runs a due wake unless it was cancelled.
void RunClockWake(const std::shared_ptr<ClockWake::State>& wake);
// Counts a wake as pending (FakeClock::PendingWaits); the timer service does
// so under its lock as it arms the wake, so that a test that saw the count
// and then advances meets the wake in the heap.
void CountArmedClockWake() noexcept;

}  // namespace marl::base::threading::detail
