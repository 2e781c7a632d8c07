/*
 * Runs AsyncActions on a private QThreadPool and deletes them on the pool object's own thread.
 * Start wraps the action in a Job and records it in m_entries; the entry stays until the worker
 * reaches Ended or a cancel takes the job back from the queue. Both paths hand the action to
 * Retire, and a queued DeleteEnded deletes it. m_mutex guards the entries, m_retiredMutex the list
 * of ended actions, and m_ended wakes cancels that wait for an entry to go.
 */
#include "marlui/action_pool.h"

#include <QVariant>
#include <exception>
#include <vector>

#include "marl/base/threading/sanitizer_order.h"
#include "marlui/log.h"

AsyncAction::AsyncAction(QObject* parent) : QObject(parent) { setAutoDelete(false); }

void AsyncAction::run() {
  if (IsCanceled()) return;
  // An exception leaving here would skip Ended in Job::run and escape the worker thread, so it is
  // logged and the action counts as ended.
  try {
    DoWork();
  } catch (const std::exception& e) {
    MARLUI_LOG_ERROR("ActionPool", "{} threw: {}", metaObject()->className(), e.what());
  } catch (...) {
    MARLUI_LOG_ERROR("ActionPool", "{} threw", metaObject()->className());
  }
}

// QThreadPool hands a job to its thread under its own lock, in the
// uninstrumented Qt library: ThreadSanitizer is told that the start of a job
// releases it and that its run and its end (run or dropped) acquire it.
class ActionPool::Job : public QRunnable {
 public:
  Job(ActionPool* pool, int id, AsyncAction* action) : m_pool(pool), m_id(id), m_action(action) {}
  ~Job() override { marl::base::threading::SanitizerAcquire(this); }
  void run() override {
    marl::base::threading::SanitizerAcquire(this);
    {
      std::lock_guard lock(m_pool->m_mutex);
      auto it = m_pool->m_entries.find(m_id);
      if (it == m_pool->m_entries.end()) return;
      // From here on CancelLocked no longer tries to take the job back. Ended erases the entry
      // before the thread pool deletes this job, so a stored job pointer does not outlive its job.
      it->second.running = true;
    }
    m_action->run();
    m_pool->Ended(m_id);
  }

 private:
  ActionPool* m_pool;
  int m_id;
  AsyncAction* m_action;
};

ActionPool::ActionPool(QObject* parent, int maxThreads) : QObject(parent) {
  m_threads.setMaxThreadCount(maxThreads > 0 ? maxThreads : 1);
}

ActionPool::~ActionPool() {
  std::vector<void*> groups;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, entry] : m_entries) groups.push_back(entry.group);
  }
  // A group listed twice costs nothing: the second pass finds no entries.
  for (void* group : groups) CancelGroup(group, true);
  // Ended wakes the waiting cancel before it calls Retire, so a worker may still be adding its
  // action. Only after this wait is the list complete for the last DeleteEnded.
  m_threads.waitForDone();
  DeleteEnded();
}

void ActionPool::Retire(AsyncAction* action) {
  bool first;
  {
    std::lock_guard lock(m_retiredMutex);
    // Only the action that makes the list non-empty posts a call: three that end before the event
    // loop runs are deleted by one DeleteEnded.
    first = m_retired.empty();
    m_retired.push_back(action);
  }
  // The actions' home is the pool's thread: they are deleted there.
  if (first) QMetaObject::invokeMethod(this, &ActionPool::DeleteEnded, Qt::QueuedConnection);
}

void ActionPool::DeleteEnded() {
  std::vector<AsyncAction*> retired;
  {
    std::lock_guard lock(m_retiredMutex);
    retired.swap(m_retired);
  }
  for (AsyncAction* action : retired) delete action;
}

int ActionPool::Start(AsyncAction* action, int priority, void* group) {
  if (!action) return -1;
  std::lock_guard lock(m_mutex);
  // The mark is never taken off, so an action can be started once only.
  if (action->property("marlui_pooled").toBool()) {
    MARLUI_LOG_WARN("ActionPool", "{} is in a pool already", action->metaObject()->className());
    return -1;
  }
  action->setProperty("marlui_pooled", true);
  const int id = m_nextId++;
  auto* job = new Job(this, id, action);
  // The worker first looks up its id under m_mutex, which is held here until the job is queued, so
  // it finds this entry.
  m_entries[id] = Entry{action, job, group};
  marl::base::threading::SanitizerRelease(job);
  m_threads.start(job, priority);
  return id;
}

void ActionPool::Ended(int id) {
  AsyncAction* action = nullptr;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(id);
    if (it == m_entries.end()) return;
    action = it->second.action;
    m_entries.erase(it);
  }
  m_ended.notify_all();
  Retire(action);
}

void ActionPool::CancelLocked(std::unique_lock<std::mutex>& lock, int id, bool wait) {
  auto it = m_entries.find(id);
  if (it == m_entries.end()) return;
  Entry& entry = it->second;
  entry.action->Cancel();
  // tryTake succeeds only while the job is still queued; the job then belongs to the caller, which
  // deletes it. Otherwise the worker ends the action through Ended. Waiting releases the lock
  // meanwhile, and an action that waited for itself would never return.
  if (!entry.running && m_threads.tryTake(entry.job)) {
    delete entry.job;
    AsyncAction* action = entry.action;
    m_entries.erase(it);
    Retire(action);
    m_ended.notify_all();
    return;
  }
  if (wait) m_ended.wait(lock, [&] { return m_entries.find(id) == m_entries.end(); });
}

void ActionPool::Cancel(int id, bool wait, void* group) {
  std::unique_lock lock(m_mutex);
  auto it = m_entries.find(id);
  if (it == m_entries.end() || it->second.group != group) return;
  CancelLocked(lock, id, wait);
}

void ActionPool::CancelGroup(void* group, bool wait) {
  std::unique_lock lock(m_mutex);
  // The ids are copied first because CancelLocked erases entries and may release the lock; an id
  // that has ended by its turn is skipped.
  std::vector<int> ids;
  for (const auto& [id, entry] : m_entries) {
    if (entry.group == group) ids.push_back(id);
  }
  for (int id : ids) CancelLocked(lock, id, wait);
}

int ActionPool::PendingCount() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_entries.size());
}
