#pragma once
// Background actions in groups: an ActionPool runs AsyncActions on its own
// threads, owns each one it accepted and lets its owner cancel them one by
// one or by group.

#include <QObject>
#include <QRunnable>
#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "marlui/marlui_export.h"

// One piece of background work. Cancel may be called from any thread; a
// long DoWork looks at IsCanceled now and then. Signals a DoWork emits reach
// UI receivers queued.
class MARLUI_EXPORT AsyncAction : public QObject, public QRunnable {
  Q_OBJECT

 public:
  explicit AsyncAction(QObject* parent = nullptr);

  virtual void Cancel() { m_canceled.store(true); }
  // On a pool thread; runs nothing once cancelled.
  virtual void DoWork() = 0;
  // Runs DoWork unless cancelled; an exception is caught and logged.
  void run() override;
  virtual bool IsCanceled() const { return m_canceled.load(); }

 private:
  std::atomic<bool> m_canceled{false};
};

class MARLUI_EXPORT ActionPool : public QObject {
  Q_OBJECT

 public:
  explicit ActionPool(QObject* parent = nullptr, int maxThreads = 4);
  // Cancels every action and waits for the running ones.
  ~ActionPool() override;

  // Accepts `action` (owned from now, deleted on the pool's thread once it
  // ran or was dropped) under `group`; answers its number (> 0). Refused
  // (-1, the action stays the caller's): null, or already in a pool.
  int Start(AsyncAction* action, int priority, void* group);
  // The action `id` of `group`: dropped when still queued, asked to cancel
  // when running; with `wait`, returns once it ended.
  void Cancel(int id, bool wait, void* group);
  // Cancel for every action of `group`.
  void CancelGroup(void* group, bool wait);
  // Actions accepted and not yet ended.
  int PendingCount() const;

 private:
  class Job;
  struct Entry {
    AsyncAction* action;
    Job* job;
    void* group;
    bool running = false;
  };
  void Ended(int id);
  void Retire(AsyncAction* action);
  void DeleteEnded();
  void CancelLocked(std::unique_lock<std::mutex>& lock, int id, bool wait);

  QThreadPool m_threads;
  mutable std::mutex m_mutex;
  std::condition_variable m_ended;
  std::map<int, Entry> m_entries;
  int m_nextId = 1;
  std::mutex m_retiredMutex;
  std::vector<AsyncAction*> m_retired;
};
