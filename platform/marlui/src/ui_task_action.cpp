#include "marlui/ui_task_action.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <mutex>

#include "marl/base/threading/sanitizer_queued_call.h"
#include "marlui/desktop_permissions.h"
#include "marlui/log.h"

struct qTaskCallBack::Link {
  std::recursive_mutex mutex;
  qTaskCallBack* target;
};

qTaskCallBack::qTaskCallBack() : m_link(std::make_shared<Link>()) { m_link->target = this; }

qTaskCallBack::~qTaskCallBack() {
  std::lock_guard lock(m_link->mutex);
  m_link->target = nullptr;
}

void qTaskAction::run() {
  QElapsedTimer timer;
  timer.start();
  if (m_needCommonLog) MARLUI_LOG_INFO("UITaskAction", "task {} begin", GetTaskName());
  try {
    doTask();
  } catch (const std::exception& e) {
    MARLUI_LOG_ERROR("UITaskAction", "task {} threw: {}", GetTaskName(), e.what());
  } catch (...) {
    MARLUI_LOG_ERROR("UITaskAction", "task {} threw", GetTaskName());
  }
  if (m_needCommonLog) MARLUI_LOG_INFO("UITaskAction", "task {} end, {} ms", GetTaskName(), timer.elapsed());
}

namespace {

// QThreadPool hands a task to its worker under its own lock, which lives in
// the uninstrumented Qt library: ThreadSanitizer is told that the start of a
// task releases it and that its run and its end acquire it. Nothing otherwise.
inline void NoteTaskHandedOver(void* task) noexcept { marl::base::threading::SanitizerRelease(task); }
inline void NoteTaskTaken(void* task) noexcept { marl::base::threading::SanitizerAcquire(task); }

struct PoolSettings {
  int overdueMs = 1800000;
  int queueWarnLength = 17;
};

class TaskPool {
 public:
  static TaskPool& Get() {
    static TaskPool pool;
    return pool;
  }
  // A task still running at exit reads the settings and the home object as
  // it finishes: it ends before they go. A microphone request still waiting
  // for the user's answer would never end.
  ~TaskPool() {
    ReleaseMicrophoneWaits();
    m_pool.waitForDone();
  }

  void Init(QObject* parent, int workers, int overdueMs, int queueWarnLength, int idleExpiryMs) {
    m_settings.overdueMs = overdueMs;
    m_settings.queueWarnLength = queueWarnLength;
    m_pool.setMaxThreadCount(workers > 0 ? workers : 1);
    m_pool.setExpiryTimeout(idleExpiryMs);
    m_home = parent ? parent : QCoreApplication::instance();
    m_initialised = true;
  }

  void Add(qTaskAction* action, qTaskCallBack* callback, int priority);
  void Clear(bool waitRunning) {
    m_pool.clear();
    if (waitRunning) m_pool.waitForDone();
  }
  void Finished() { --m_queued; }
  QObject* Home() const { return m_home; }
  const PoolSettings& Settings() const { return m_settings; }

 private:
  QThreadPool m_pool;
  PoolSettings m_settings;
  QPointer<QObject> m_home;
  bool m_initialised = false;
  std::atomic<int> m_queued{0};
};

class PooledTask : public QRunnable {
 public:
  PooledTask(qTaskAction* action, std::shared_ptr<qTaskCallBack::Link> link)
      : m_action(action), m_link(std::move(link)) {}
  ~PooledTask() override {
    NoteTaskTaken(this);
    TaskPool::Get().Finished();
    delete m_action;  // dropped unrun; null once handed to the completion
  }

  void run() override {
    NoteTaskTaken(this);
    QElapsedTimer timer;
    timer.start();
    m_action->run();
    const qint64 ms = timer.elapsed();
    if (ms >= TaskPool::Get().Settings().overdueMs) {
      MARLUI_LOG_WARN("UITaskAction", "task {} ran {} ms", m_action->GetTaskName(), ms);
    }
    // The completion owns the action: a completion event that is dropped
    // (its home object or the application gone first) still deletes it.
    std::shared_ptr<qTaskAction> action(std::exchange(m_action, nullptr));
    const QString name = action->GetTaskName();
    QObject* home = TaskPool::Get().Home();
    auto complete = [action, link = m_link]() mutable {
      if (link) {
        std::lock_guard lock(link->mutex);
        if (link->target) link->target->OnTaskFinish(action.get());
      }
      action.reset();
    };
    // It reaches the UI thread through Qt's event queue, whose lock the
    // thread sanitizer cannot see either.
    if (!home || !QMetaObject::invokeMethod(home, marl::base::threading::SanitizerQueuedCall(std::move(complete)),
                                            Qt::QueuedConnection)) {
      MARLUI_LOG_WARN("UITaskAction", "task {} finished without a UI thread to complete on", name);
    }
  }

 private:
  qTaskAction* m_action;
  std::shared_ptr<qTaskCallBack::Link> m_link;
};

void TaskPool::Add(qTaskAction* action, qTaskCallBack* callback, int priority) {
  if (!action) return;
  if (!m_initialised) Init(nullptr, 5, 1800000, 17, 5000);
  const int queued = ++m_queued;
  if (queued > m_settings.queueWarnLength) {
    MARLUI_LOG_WARN("UITaskAction", "task queue holds {} tasks (adding {})", queued, action->GetTaskName());
  }
  auto* task = new PooledTask(action, callback ? callback->link() : nullptr);
  NoteTaskHandedOver(task);
  m_pool.start(task, priority);
}

}  // namespace

void UITaskAction_Init(QObject* parent, int workers, int overdueMs, int queueWarnLength, int idleExpiryMs) {
  TaskPool::Get().Init(parent, workers, overdueMs, queueWarnLength, idleExpiryMs);
}

void UITaskAction_AddTask(qTaskAction* action, qTaskCallBack* callback, int priority) {
  TaskPool::Get().Add(action, callback, priority);
}

void UITaskAction_ClearTask(bool waitRunning) { TaskPool::Get().Clear(waitRunning); }
