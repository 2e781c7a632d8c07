/*
 * Records incoming messages with their arrival time so that a test can wait for one by path, and
 * runs posted tasks on a background thread once their delay is over. Both classes guard their list
 * with one mutex and wake the waiting side through a condition variable. The waiter rechecks the
 * list under the lock, so a message or task added before the wait began is still found.
 */
#include "beamora/testing/message_log.h"

#include <algorithm>

namespace beamora::testing {

void MessageLog::Add(msglink::Handle handle, const msglink::Message& message) {
  {
    std::lock_guard lock(m_mutex);
    m_received.push_back(ReceivedMessage{handle, message, std::chrono::steady_clock::now()});
  }
  m_cv.notify_all();
}

std::vector<ReceivedMessage> MessageLog::All() const {
  std::lock_guard lock(m_mutex);
  return m_received;
}

int MessageLog::Count(const std::string& path) const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(std::count_if(m_received.begin(), m_received.end(),
                                        [&](const ReceivedMessage& r) { return r.message.path == path; }));
}

// Returns a message at most once: m_taken keeps the indexes already handed out, so a second wait
// on the same path gets the next one.
std::optional<ReceivedMessage> MessageLog::WaitFor(const std::string& path, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  std::optional<std::size_t> found;
  m_cv.wait_for(lock, timeout, [&] {
    for (std::size_t i = 0; i < m_received.size(); ++i) {
      if (m_received[i].message.path == path && !m_taken.count(i)) {
        found = i;
        return true;
      }
    }
    return false;
  });
  if (!found) return std::nullopt;
  m_taken.insert(*found);
  return m_received[*found];
}

DelayedSender::DelayedSender() : m_thread([this] { Run(); }) {}

// Drops tasks that have not started; join waits for one that is running.
DelayedSender::~DelayedSender() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_cv.notify_all();
  m_thread.join();
}

void DelayedSender::Post(std::chrono::milliseconds delay, std::function<void()> task) {
  {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(Task{std::chrono::steady_clock::now() + delay, std::move(task)});
    // Stable, so tasks due at the same instant run in the order posted.
    std::stable_sort(m_tasks.begin(), m_tasks.end(), [](const Task& a, const Task& b) { return a.due < b.due; });
  }
  m_cv.notify_all();
}

void DelayedSender::Run() {
  std::unique_lock lock(m_mutex);
  while (!m_stop) {
    if (m_tasks.empty()) {
      m_cv.wait(lock);
      continue;
    }
    const auto due = m_tasks.front().due;
    if (std::chrono::steady_clock::now() < due) {
      m_cv.wait_until(lock, due);
      continue;
    }
    auto task = std::move(m_tasks.front().run);
    m_tasks.erase(m_tasks.begin());
    // Unlocked during the task, so it may call Post itself.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace beamora::testing
