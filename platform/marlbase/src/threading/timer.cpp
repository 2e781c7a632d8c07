/*
 * Holds a timer's settings in a State shared with the timer service, which does the waiting and
 * posts the task to the executor. Starting and stopping both raise a generation number under the
 * State's mutex; a heap entry or posted run carrying an older number does nothing. That makes
 * cancelling cheap, as nothing has to be searched for or removed.
 */
#include "marl/base/threading/timer.h"

#include <mutex>

#include "timer_service.h"

namespace marl::base::threading {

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

Timer::Timer(std::shared_ptr<Task> task, std::shared_ptr<Executor> executor, std::chrono::nanoseconds delay,
             std::chrono::nanoseconds interval, std::string name)
    : m_state(std::make_shared<State>()) {
  m_state->task = std::move(task);
  m_state->executor = std::move(executor);
  m_state->delay = delay;
  m_state->interval = interval;
  m_state->name = std::move(name);
}

// The service holds the State weakly, so entries left in its heap find nothing once the timer is
// gone.
Timer::~Timer() { Stop(); }

void Timer::Start() {
  Clock::TimePoint due;
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Makes entries from an earlier Start stale, so starting again restarts the delay instead of
    // adding a second series.
    generation = ++m_state->generation;
    m_state->started = true;
    due = Clock::Now() + m_state->delay;
  }
  detail::TimerService::Get().Arm(m_state, due, generation);
}

// Does not wait for a task that is already running; one posted but not yet begun is skipped.
void Timer::Stop() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  ++m_state->generation;
  m_state->started = false;
}

bool Timer::Started() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->started;
}

// The task is looked up when a run begins, so a run already posted picks up the new one.
void Timer::SetTask(std::shared_ptr<Task> task) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->task = std::move(task);
}

void Timer::SetTask(const SimpleTask& task) { SetTask(std::make_shared<SimpleTask>(task)); }

// Read by Start alone, so a countdown under way keeps its old delay.
void Timer::SetDelay(std::chrono::nanoseconds delay) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->delay = delay;
}

// Read when the timer fires, so it sets the gap after the next firing; zero or less makes that
// firing the last.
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

// The period serves as delay too: 50 ms means firings at 50, 100 and 150 ms, not at 0.
SteadyTimer::SteadyTimer(std::shared_ptr<Task> task, std::shared_ptr<Executor> executor,
                         std::chrono::nanoseconds period, std::string name)
    : Timer(std::move(task), std::move(executor), period, period, std::move(name)) {}

SteadyTimer::SteadyTimer(const SimpleTask& task, std::shared_ptr<Executor> executor, std::chrono::nanoseconds period,
                         std::string name)
    : Timer(std::make_shared<SimpleTask>(task), std::move(executor), period, period, std::move(name)) {}

// Until SetTask supplies a task, firings are still posted but do nothing.
SteadyTimer::SteadyTimer(std::shared_ptr<Executor> executor, std::chrono::nanoseconds delay,
                         std::chrono::nanoseconds interval, std::string name)
    : Timer(nullptr, std::move(executor), delay, interval, std::move(name)) {}

SteadyTimer::~SteadyTimer() = default;

}  // namespace marl::base::threading
