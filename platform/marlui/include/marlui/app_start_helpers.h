#pragma once
// Start-up coordination: the framework's readiness, reported from any
// thread, and the preparatory tasks the start waits for.

#include <QObject>
#include <QSet>
#include <QString>
#include <mutex>

#include "marlui/marlui_export.h"

// Emit SigSetDataReady from any thread; the handler (living on the UI
// thread) turns the calls into SigDataReadyStateChange on its thread: once
// (true, message) on the first ready report, once (false, message) on the
// first failure report; not-ready reports change nothing.
class MARLUI_EXPORT AppDataReadyHandler : public QObject {
  Q_OBJECT

 public:
  // Made on first use; call it first on the UI thread.
  static AppDataReadyHandler* GetInstance();
  bool IsReady() const { return m_readyReported; }

 signals:
  void SigSetDataReady(bool ready, bool failed, QString message);
  void SigDataReadyStateChange(bool ready, QString message);

 private:
  AppDataReadyHandler();
  void OnSetDataReady(bool ready, bool failed, const QString& message);

  bool m_readyReported = false;
  bool m_failureReported = false;
};

// Preparatory tasks: register them between StartRegister and FinishRegister;
// SigAllTaskDone comes once, when registration has finished and every task
// has ended (at FinishRegister when none is open). TaskDone may be called
// from any thread; the signal is emitted on the thread that ended the last
// one (connect queued for the UI thread).
class MARLUI_EXPORT ThreadAndProcessHelper : public QObject {
  Q_OBJECT

 public:
  static ThreadAndProcessHelper* Instance();
  static void StartRegister();
  static void RegisterTask(const QString& name);
  static void TaskDone(const QString& name);
  static void FinishRegister();
  static bool IsAllTaskFinish();

 signals:
  void SigAllTaskDone();

 private:
  ThreadAndProcessHelper() = default;
  void CheckDone(std::unique_lock<std::mutex>& lock);

  std::mutex m_mutex;
  QSet<QString> m_open;
  bool m_registering = false;
  bool m_finished = false;
  bool m_reported = false;
};
