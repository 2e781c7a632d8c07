#include "marl/base/threading/deadline_wake.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "marl/base/platform/thread_util.h"

namespace marl::base::threading::detail {

class DeadlineThread {
 public:
  static DeadlineThread& Get() {
    static DeadlineThread* thread = [] {
      auto* created = new DeadlineThread;  // never destroyed: used at exit
      std::atexit([] { DeadlineThread::Get().Shutdown(); });
      return created;
    }();
    return *thread;
  }

  void Add(DeadlineWake& wake, DeadlineWake::TimePoint deadline) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_shutdown) return;
    wake.m_entry = m_pending.emplace(deadline, &wake);
    wake.m_pending = true;
    wake.m_armed = true;
    if (!m_thread.joinable()) m_thread = std::thread([this] { Loop(); });
    // The thread sleeps towards its target; a later deadline waits for it.
    if (!m_target || deadline < *m_target) m_changed.notify_one();
  }

  void Remove(DeadlineWake& wake) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!wake.m_pending) return;
    m_pending.erase(wake.m_entry);
    wake.m_pending = false;
  }

 private:
  void Loop() {
    platform::SetThreadName("marl.deadline");
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_shutdown) {
      if (m_pending.empty()) {
        m_target.reset();
        m_changed.wait(lock);
        continue;
      }
      const auto first = m_pending.begin();
      // A copy: the entry may be cancelled while the thread sleeps.
      const DeadlineWake::TimePoint due = first->first;
      if (std::chrono::steady_clock::now() < due) {
        // Cancelled deadlines are not looked for: the thread wakes at a
        // target that may have gone and looks again.
        m_target = due;
        m_changed.wait_until(lock, due);
        continue;
      }
      DeadlineWake* wake = first->second;
      m_pending.erase(first);
      wake->m_pending = false;
      if (wake->m_wake) wake->m_wake();
    }
  }

  void Shutdown() {
    std::thread thread;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_shutdown = true;
      thread = std::move(m_thread);
    }
    m_changed.notify_one();
    if (thread.joinable()) thread.join();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::multimap<DeadlineWake::TimePoint, DeadlineWake*> m_pending;
  std::optional<DeadlineWake::TimePoint> m_target;  // what the thread sleeps towards
  std::thread m_thread;
  bool m_shutdown = false;
};

DeadlineWake::DeadlineWake(TimePoint deadline, std::function<void()> wake) : m_wake(std::move(wake)) {
  DeadlineThread::Get().Add(*this, deadline);
}

DeadlineWake::~DeadlineWake() { DeadlineThread::Get().Remove(*this); }

}  // namespace marl::base::threading::detail
