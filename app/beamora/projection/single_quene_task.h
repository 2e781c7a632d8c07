#pragma once
// A queue of one for background work of one kind: at most one run on the UI
// task pool at a time; requests made while a run is on collapse into one
// follow-up run with the newest parameter. UI thread only, but for the task
// function, which runs on a pool thread on copies only.

#include <QString>
#include <chrono>
#include <functional>
#include <utility>

#include "marlui/ui_startup.h"
#include "marlui/ui_task_action.h"
#include "marlui/zx_timer.h"

template <typename R, typename P>
class CSingleQueneTask : public CSingleQueneTaskNotify, public qTaskCallBack {
 public:
  using TaskFunction = std::function<R(const P&)>;

  // One run on the pool: copies of the function, name and parameter; the
  // pool owns it once added.
  class CSingleQueneTaskAction : public qTaskAction {
   public:
    CSingleQueneTaskAction(TaskFunction function, QString name, P param)
        : m_function(std::move(function)), m_name(std::move(name)), m_param(std::move(param)) {}

    QString GetTaskName() const override { return m_name; }
    const R& Result() const { return m_result; }

   protected:
    // On a pool thread.
    void doTask() override {
      if (m_function) m_result = m_function(m_param);
    }

   private:
    TaskFunction m_function;
    QString m_name;
    P m_param;
    R m_result;
  };

  // `runLimit`: how long a run may keep the queue busy before a follow-up
  // may start beside it (its result is still taken when it arrives).
  explicit CSingleQueneTask(std::chrono::milliseconds runLimit = std::chrono::milliseconds(5000),
                            QObject* parent = nullptr)
      : CSingleQueneTaskNotify(parent), m_runLimit(runLimit) {
    m_runTimer.setSingleShot(true);
    QObject::connect(&m_runTimer, &QTimer::timeout, this, [this] { OnTaskTimeout(); });
  }
  // Detaches from the pool (qTaskCallBack): a run still on it delivers
  // nowhere.
  ~CSingleQueneTask() override = default;

  void SetTaskFunction(TaskFunction function) { m_function = std::move(function); }
  void SetTaskName(const QString& name) { m_name = name; }
  QString GetTaskName() const { return m_name; }

  // Keeps `param` as the current parameter; starts a run when idle, else
  // marks one follow-up run (which takes the newest parameter).
  void AddTask(const P& param) {
    m_param = param;
    RunTask();
  }

  // The result of the run that finished last (in arrival order).
  const R& GetResult() const { return m_result; }
  bool IsBusy() const { return m_busy; }
  bool IsPending() const { return m_pending; }

  // The pool's completion, on the UI thread; any finished run counts, also
  // one whose time had run out.
  void OnTaskFinish(qTaskAction* action) override {
    if (auto* finished = dynamic_cast<CSingleQueneTaskAction*>(action)) {
      m_runTimer.stop();
      m_busy = false;
      m_result = finished->Result();
      emit SignalTaskFinish();
    }
    if (m_pending) {
      m_pending = false;
      RunTask();
    }
  }

  // The run limit passed without a completion: the queue is free again.
  virtual void OnTaskTimeout() {
    m_busy = false;
    if (m_pending) {
      m_pending = false;
      RunTask();
    }
  }

 private:
  void RunTask() {
    if (m_busy) {
      m_pending = true;
      return;
    }
    auto* action = new CSingleQueneTaskAction(m_function, m_name, m_param);
    m_busy = true;
    m_runTimer.start(static_cast<int>(m_runLimit.count()));
    UITaskAction_AddTask(action, this, 0);
  }

  std::chrono::milliseconds m_runLimit;
  R m_result;
  TaskFunction m_function;
  QString m_name;
  P m_param;
  bool m_busy = false;
  bool m_pending = false;
  zxTimer m_runTimer;
};
