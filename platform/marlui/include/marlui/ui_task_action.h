#pragma once
// The UI's task pool: work runs on pool threads, its completion comes back
// once on the UI thread (the thread of UITaskAction_Init's parent).

#include <QObject>
#include <QString>
#include <memory>

#include "marlui/marlui_export.h"

class qTaskAction;

// Receives completions. Destroying it detaches it: a completion still on
// its way calls nobody (a destruction on another thread waits for a call in
// progress).
class MARLUI_EXPORT qTaskCallBack {
 public:
  qTaskCallBack();
  virtual ~qTaskCallBack();
  qTaskCallBack(const qTaskCallBack&) = delete;
  qTaskCallBack& operator=(const qTaskCallBack&) = delete;

  // On the UI thread, after doTask returned (or threw); `action` lives until
  // this returns.
  virtual void OnTaskFinish(qTaskAction* action) = 0;

  struct Link;
  const std::shared_ptr<Link>& link() const { return m_link; }

 private:
  std::shared_ptr<Link> m_link;
};

// A unit of work. The pool owns an added action and deletes it after its
// completion (or when it is dropped unrun).
class MARLUI_EXPORT qTaskAction {
 public:
  qTaskAction() = default;
  virtual ~qTaskAction() = default;
  qTaskAction(const qTaskAction&) = delete;
  qTaskAction& operator=(const qTaskAction&) = delete;

  // Runs doTask on the calling thread; an exception is caught and logged.
  void run();
  virtual QString GetTaskName() const { return QStringLiteral("qTaskAction"); }
  // Logs the task's begin and end with its duration.
  void setNeedCommonLog(bool enable) { m_needCommonLog = enable; }

 protected:
  virtual void doTask() = 0;

 private:
  bool m_needCommonLog = false;
};

// Sets up the pool: `workers` threads, a warning for a task that ran
// `overdueMs` or longer and for a queue longer than `queueWarnLength`,
// threads expiring after `idleExpiryMs`. Without a call, the first task sets
// it up as UITaskAction_Init(nullptr, 5, 1800000, 17, 5000).
MARLUI_EXPORT void UITaskAction_Init(QObject* parent, int workers, int overdueMs, int queueWarnLength,
                                     int idleExpiryMs);
// Queues `action` (owned from now) with `priority` (higher first);
// `callback` may be null.
MARLUI_EXPORT void UITaskAction_AddTask(qTaskAction* action, qTaskCallBack* callback, int priority = 0);
// Drops queued tasks unrun (their callbacks are not called); with
// `waitRunning`, also waits for the running ones.
MARLUI_EXPORT void UITaskAction_ClearTask(bool waitRunning);
