/*
 * Runs one background thread, started by the first registration, that ticks registered objects
 * with a pause of about 20 ms between rounds and does not own them. Each round turns the weak
 * pointers into strong ones, drops entries whose object is gone, and calls Tick with the mutex
 * released, so a Tick may itself register something. With an empty list the thread sleeps until an
 * item is added.
 */
#include "keeper.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace msglink::detail {
namespace {

class Keeper {
 public:
  ~Keeper() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  void Add(std::weak_ptr<Tickable> item) {
    std::lock_guard lock(m_mutex);
    m_items.push_back(std::move(item));
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    m_cv.notify_all();
  }

 private:
  void Run() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
      if (m_items.empty()) {
        m_cv.wait(lock, [this] { return m_stop || !m_items.empty(); });
        continue;
      }
      std::vector<std::shared_ptr<Tickable>> alive;
      std::vector<std::weak_ptr<Tickable>> kept;
      for (auto& weak : m_items) {
        if (auto item = weak.lock()) {
          alive.push_back(std::move(item));
          kept.push_back(std::move(weak));
        }
      }
      // Swapped before unlocking, so an Add made during the ticks lands in the new list and is not
      // lost.
      m_items.swap(kept);
      lock.unlock();
      const auto now = Clock::now();
      for (auto& item : alive) item->Tick(now);
      alive.clear();  // may run destructors; outside the lock
      lock.lock();
      m_cv.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_stop; });
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::weak_ptr<Tickable>> m_items;
  std::thread m_thread;
  bool m_stop = false;
};

Keeper& TheKeeper() {
  static Keeper keeper;
  return keeper;
}

}  // namespace

void KeeperAdd(std::weak_ptr<Tickable> item) { TheKeeper().Add(std::move(item)); }

}  // namespace msglink::detail
