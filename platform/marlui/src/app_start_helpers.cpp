/*
 * Two process-wide helpers that each report a start-up milestone. AppDataReadyHandler receives its
 * own signal through a queued connection and passes on the first failure and the first success.
 * ThreadAndProcessHelper keeps a set of open task names under a mutex; after StartRegister,
 * RegisterTask and FinishRegister it emits SigAllTaskDone once per round, when the set is empty.
 */
#include "marlui/app_start_helpers.h"

#include "marlui/log.h"

AppDataReadyHandler* AppDataReadyHandler::GetInstance() {
  static AppDataReadyHandler* instance = new AppDataReadyHandler;
  return instance;
}

AppDataReadyHandler::AppDataReadyHandler() {
  // Queued, so that OnSetDataReady runs in this object's thread whichever thread emits, and its
  // two flags need no lock.
  connect(this, &AppDataReadyHandler::SigSetDataReady, this, &AppDataReadyHandler::OnSetDataReady,
          Qt::QueuedConnection);
}

void AppDataReadyHandler::OnSetDataReady(bool ready, bool failed, const QString& message) {
  if (failed) {
    // A failure after success is dropped, but success after a failure still goes out: listeners
    // may see false, then true.
    if (m_failureReported || m_readyReported) return;
    m_failureReported = true;
    MARLUI_LOG_WARN("AppDataReadyHandler", "data failed: {}", message);
    emit SigDataReadyStateChange(false, message);
    return;
  }
  if (!ready || m_readyReported) return;
  m_readyReported = true;
  MARLUI_LOG_INFO("AppDataReadyHandler", "data ready: {}", message);
  emit SigDataReadyStateChange(true, message);
}

ThreadAndProcessHelper* ThreadAndProcessHelper::Instance() {
  static ThreadAndProcessHelper* instance = new ThreadAndProcessHelper;
  return instance;
}

void ThreadAndProcessHelper::StartRegister() {
  auto* self = Instance();
  std::lock_guard lock(self->m_mutex);
  self->m_open.clear();
  self->m_registering = true;
  self->m_finished = false;
  self->m_reported = false;
}

void ThreadAndProcessHelper::RegisterTask(const QString& name) {
  auto* self = Instance();
  std::lock_guard lock(self->m_mutex);
  if (!self->m_registering) {
    MARLUI_LOG_WARN("ThreadAndProcessHelper", "task {} registered outside registration", name);
    return;
  }
  self->m_open.insert(name);
}

void ThreadAndProcessHelper::TaskDone(const QString& name) {
  auto* self = Instance();
  std::unique_lock lock(self->m_mutex);
  // Names form a set: one registered twice is closed by a single TaskDone, and an unknown name
  // changes nothing.
  self->m_open.remove(name);
  self->CheckDone(lock);
}

void ThreadAndProcessHelper::FinishRegister() {
  auto* self = Instance();
  std::unique_lock lock(self->m_mutex);
  self->m_registering = false;
  self->m_finished = true;
  // The tasks may all be done by now, or none was registered; no later TaskDone would then report
  // it.
  self->CheckDone(lock);
}

bool ThreadAndProcessHelper::IsAllTaskFinish() {
  auto* self = Instance();
  std::lock_guard lock(self->m_mutex);
  return self->m_finished && self->m_open.isEmpty();
}

void ThreadAndProcessHelper::CheckDone(std::unique_lock<std::mutex>& lock) {
  if (!m_finished || !m_open.isEmpty() || m_reported) return;
  m_reported = true;
  // Unlocked before the emit, because a directly connected slot may call back into this class and
  // would block on the mutex. m_reported, set under the lock, keeps a second thread from emitting
  // too.
  lock.unlock();
  emit SigAllTaskDone();
}
