#include "reconnecting_session.h"

#include "marl/base/algorithm/tick_count.h"

namespace marl::rpc_client {

namespace {

using marl::base::threading::SimpleTask;
using marl::base::threading::SteadyTimer;

void StopAndDrop(std::shared_ptr<SteadyTimer>& timer) {
  if (!timer) return;
  timer->Stop();
  timer.reset();
}

}  // namespace

ReconnectingSession::ReconnectingSession(const ReconnectPolicy& policy) : m_policy(policy), m_id(policy.firstId) {}

ReconnectingSession::~ReconnectingSession() { DropTimers(); }

uint32_t ReconnectingSession::Advance() {
  const uint32_t id = m_id.load();
  m_id.store(id < m_policy.lastId ? id + 1 : m_policy.wrapId);
  return m_id.load();
}

bool ReconnectingSession::TakeAttempt(int& previous) {
  previous = m_tries;
  m_tries = previous + 1;
  return m_policy.attemptLimit < 0 || previous < m_policy.attemptLimit;
}

void ReconnectingSession::MarkAlive() { m_lastAlive.store(marl::base::algorithm::GetTickCount()); }

std::optional<uint64_t> ReconnectingSession::Silence() const {
  const uint64_t last = m_lastAlive.load();
  if (last == 0) return std::nullopt;
  return marl::base::algorithm::GetTickCount() - last;
}

bool ReconnectingSession::ArmRetry(const SimpleTask& task, const Executor& executor) {
  const bool rearmed = static_cast<bool>(m_retryTimer);
  if (!rearmed) {
    m_retryTimer = std::make_shared<SteadyTimer>(task, executor, m_policy.retryDelay, std::chrono::nanoseconds(0),
                                                 m_policy.retryTimerName);
  } else {
    // A timer left from an earlier attempt would retry a stale id, which is skipped.
    if (m_policy.stopBeforeRearm) m_retryTimer->Stop();
    m_retryTimer->SetTask(task);
  }
  m_retryTimer->Start();
  return rearmed;
}

void ReconnectingSession::StartPeriodic(TimerPtr& timer, const SimpleTask& task, const Executor& executor,
                                        std::chrono::nanoseconds period, bool replaceTask, const char* name) {
  if (!timer) {
    timer = std::make_shared<SteadyTimer>(task, executor, period, period, name);
  } else if (replaceTask) {
    timer->SetTask(task);
  }
  timer->Start();
}

void ReconnectingSession::StartWatch(const SimpleTask& task, const Executor& executor, std::chrono::nanoseconds period,
                                     bool replaceTask) {
  StartPeriodic(m_watchTimer, task, executor, period, replaceTask, m_policy.watchTimerName);
}

void ReconnectingSession::StartKeepAlive(const SimpleTask& task, const Executor& executor,
                                         std::chrono::nanoseconds period, bool replaceTask) {
  StartPeriodic(m_keepAliveTimer, task, executor, period, replaceTask, m_policy.keepAliveTimerName);
}

void ReconnectingSession::EnableWatches(bool enable) {
  for (auto* timer : {&m_watchTimer, &m_keepAliveTimer}) {
    if (!*timer) continue;
    if (enable && !(*timer)->Started()) (*timer)->Start();
    if (!enable && (*timer)->Started()) (*timer)->Stop();
  }
}

void ReconnectingSession::RestartKeepAlive() {
  if (m_keepAliveTimer) m_keepAliveTimer->Start();
}

void ReconnectingSession::StopWatch() {
  if (m_watchTimer) m_watchTimer->Stop();
}

void ReconnectingSession::DropRetry() { StopAndDrop(m_retryTimer); }
void ReconnectingSession::DropWatch() { StopAndDrop(m_watchTimer); }
void ReconnectingSession::DropKeepAlive() { StopAndDrop(m_keepAliveTimer); }

void ReconnectingSession::DropTimers() {
  DropRetry();
  DropWatch();
  DropKeepAlive();
}

}  // namespace marl::rpc_client
