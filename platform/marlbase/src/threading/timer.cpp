#include "marl/base/threading/timer.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/base/platform/thread_util.h"

namespace marl::base::threading {

using Clock = std::chrono::steady_clock;

Task::~Task() = default;

SimpleTask::SimpleTask(std::function<void()> function, std::string name, std::function<void()> dropped)
    : m_function(std::move(function)), m_name(std::move(name)), m_dropped(std::move(dropped)) {}
SimpleTask::~SimpleTask() = default;

void SimpleTask::Run() {
  if (m_function) m_function();
}

void SimpleTask::Drop() {
  if (m_dropped) m_dropped();
}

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

namespace {

struct Entry {
  Clock::time_point due;
  std::uint64_t sequence;
  std::weak_ptr<Timer::State> state;
  std::uint64_t generation;

  bool operator>(const Entry& other) const {
    return due != other.due ? due > other.due : sequence > other.sequence;
  }
};

// The one timer thread: a min-heap of due times; it only posts.
class TimerService {
 public:
  static TimerService& Get() {
    static TimerService* service = [] {
      log::LogManager::GetCommonLogger("marl.base.threading");  // constructed before the exit handler
      auto* created = new TimerService;                          // never destroyed: used at exit
      std::atexit([] { TimerService::Get().Shutdown(); });
      return created;
    }();
    return *service;
  }

  void Arm(const std::shared_ptr<Timer::State>& state, Clock::time_point due, std::uint64_t generation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_shutdown) return;
    if (!m_thread.joinable()) m_thread = std::thread([this] { Loop(); });
    m_heap.push(Entry{due, m_sequence++, state, generation});
    m_wake.notify_one();
  }

  void Shutdown() {
    std::thread thread;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_shutdown = true;
      m_heap = {};
      thread = std::move(m_thread);
    }
    m_wake.notify_one();
    if (thread.joinable()) thread.join();
  }

 private:
  void Loop() {
    platform::SetThreadName("marl.timer");
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_shutdown) {
      if (m_heap.empty()) {
        m_wake.wait(lock);
        continue;
      }
      const auto due = m_heap.top().due;
      if (Clock::now() < due) {
        m_wake.wait_until(lock, due);
        continue;
      }
      Entry entry = m_heap.top();
      m_heap.pop();
      lock.unlock();
      Fire(entry);
      lock.lock();
    }
  }

  void Fire(const Entry& entry) {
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
        const auto now = Clock::now();
        if (next < now) next = now + state->interval;  // fell behind: no burst of catch-up runs
        std::lock_guard<std::mutex> heapLock(m_mutex);
        if (!m_shutdown) m_heap.push(Entry{next, m_sequence++, entry.state, entry.generation});
      } else {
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

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> m_heap;
  std::uint64_t m_sequence = 0;
  std::thread m_thread;
  bool m_shutdown = false;
};

}  // namespace

Timer::Timer(std::shared_ptr<Task> task, std::shared_ptr<Executor> executor, std::chrono::nanoseconds delay,
             std::chrono::nanoseconds interval, std::string name)
    : m_state(std::make_shared<State>()) {
  m_state->task = std::move(task);
  m_state->executor = std::move(executor);
  m_state->delay = delay;
  m_state->interval = interval;
  m_state->name = std::move(name);
}

Timer::~Timer() { Stop(); }

void Timer::Start() {
  Clock::time_point due;
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    generation = ++m_state->generation;
    m_state->started = true;
    due = Clock::now() + m_state->delay;
  }
  TimerService::Get().Arm(m_state, due, generation);
}

void Timer::Stop() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  ++m_state->generation;
  m_state->started = false;
}

bool Timer::Started() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->started;
}

void Timer::SetTask(std::shared_ptr<Task> task) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->task = std::move(task);
}

void Timer::SetTask(const SimpleTask& task) { SetTask(std::make_shared<SimpleTask>(task)); }

void Timer::SetDelay(std::chrono::nanoseconds delay) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->delay = delay;
}

void Timer::SetInterval(std::chrono::nanoseconds interval) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->interval = interval;
}

const std::string& Timer::Name() const { return m_state->name; }

SteadyTimer::SteadyTimer(std::shared_ptr<Task> task, std::shared_ptr<Executor> executor,
                         std::chrono::nanoseconds delay, std::chrono::nanoseconds interval, std::string name)
    : Timer(std::move(task), std::move(executor), delay, interval, std::move(name)) {}

SteadyTimer::SteadyTimer(const SimpleTask& task, std::shared_ptr<Executor> executor, std::chrono::nanoseconds delay,
                         std::chrono::nanoseconds interval, std::string name)
    : Timer(std::make_shared<SimpleTask>(task), std::move(executor), delay, interval, std::move(name)) {}

SteadyTimer::SteadyTimer(std::shared_ptr<Task> task, std::shared_ptr<Executor> executor,
                         std::chrono::nanoseconds period, std::string name)
    : Timer(std::move(task), std::move(executor), period, period, std::move(name)) {}

SteadyTimer::SteadyTimer(const SimpleTask& task, std::shared_ptr<Executor> executor, std::chrono::nanoseconds period,
                         std::string name)
    : Timer(std::make_shared<SimpleTask>(task), std::move(executor), period, period, std::move(name)) {}

SteadyTimer::SteadyTimer(std::shared_ptr<Executor> executor, std::chrono::nanoseconds delay,
                         std::chrono::nanoseconds interval, std::string name)
    : Timer(nullptr, std::move(executor), delay, interval, std::move(name)) {}

SteadyTimer::~SteadyTimer() = default;

}  // namespace marl::base::threading
