#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "marl/base/threading/executor.h"
#include "marl/base/threading/task.h"
#include "marl/base/threading/timer.h"

namespace marl::rpc_client {

// The numbers a reconnecting connection lives by.
struct ReconnectPolicy {
  uint32_t firstId;   // the connect id before the first attempt
  uint32_t lastId;    // ids advance by one while below it...
  uint32_t wrapId;    // ...and then start again here
  int attemptLimit;   // reconnects in a row before giving up; < 0: no limit
  std::chrono::milliseconds retryDelay;  // after a failed attempt
  uint64_t silenceLimitMs;               // this long without a sign of life is a break
  bool stopBeforeRearm;                  // a retry timer re-armed is stopped first
  const char* retryTimerName;
  const char* watchTimerName;
  const char* keepAliveTimerName;
};

// The login session: 10 reconnects 2 s apart.
inline constexpr ReconnectPolicy kLoginReconnect{
    100, 268435454u, 100, 10, std::chrono::seconds(2), 5001, false,
    "LoginImpl.Reconnect", "LoginImpl.CheckAlive", "LoginImpl.CheckAlive"};
// The projection connection: 8 reconnects 2 s apart; ids never 0.
inline constexpr ReconnectPolicy kProjectionReconnect{
    1, 0xFFFFFFEu, 1, 8, std::chrono::seconds(2), 5001, true,
    "RPCContext.Reconnect", "RPCContext.CheckAlive", "RPCContext.KeepAlive"};
// The pod's control channel: reconnects 1 s apart without limit.
inline constexpr ReconnectPolicy kPodReconnect{
    0, 268435454u, 0, -1, std::chrono::seconds(1), 5001, true,
    "DPXController.Reconnect", "DPXController.CheckAlive", "DPXController.CheckAlive"};

// What every reconnecting connection of the RPC client keeps: the connect id
// that stale deferred work is checked against, the count of reconnects in a
// row, the time of the last sign of life, and its three timers (the one-shot
// retry, the silence watch, the keep-alive). The owner serialises the calls
// that change timers or the count under its own lock; the id and the time of
// life are atomics, read from any thread.
class ReconnectingSession {
 public:
  static constexpr uint32_t kCurrentId = 0xFFFFFFFF;
  using Executor = std::shared_ptr<marl::base::threading::Executor>;

  explicit ReconnectingSession(const ReconnectPolicy& policy);
  ~ReconnectingSession();
  ReconnectingSession(const ReconnectingSession&) = delete;
  ReconnectingSession& operator=(const ReconnectingSession&) = delete;

  const ReconnectPolicy& Policy() const { return m_policy; }

  uint32_t Id() const { return m_id.load(); }
  bool IsCurrent(uint32_t id) const { return id == m_id.load(); }
  // `id` is current or kCurrentId.
  bool Matches(uint32_t id) const { return id == kCurrentId || IsCurrent(id); }
  // Makes every earlier id stale; returns the new one.
  uint32_t Advance();

  int Tries() const { return m_tries; }
  void ResetTries() { m_tries = 0; }
  // Counts one reconnect: `previous` gets the count before it; true while
  // that count is within the limit.
  bool TakeAttempt(int& previous);

  void MarkAlive();
  // No silence is measured until the next MarkAlive.
  void ClearAlive() { m_lastAlive.store(0); }
  uint64_t LastAlive() const { return m_lastAlive.load(); }
  // Milliseconds since the last sign of life; none while cleared.
  std::optional<uint64_t> Silence() const;
  bool IsSilent(uint64_t silenceMs) const { return silenceMs >= m_policy.silenceLimitMs; }

  // Arms the one-shot retry after the policy's delay on `executor`; a timer
  // armed before gets `task` instead. True when such a timer was re-armed.
  bool ArmRetry(const marl::base::threading::SimpleTask& task, const Executor& executor);
  // The periodic timers: made on the first call (`period` on `executor`);
  // later calls replace the task only when `replaceTask`. Each is started.
  void StartWatch(const marl::base::threading::SimpleTask& task, const Executor& executor,
                  std::chrono::nanoseconds period, bool replaceTask);
  void StartKeepAlive(const marl::base::threading::SimpleTask& task, const Executor& executor,
                      std::chrono::nanoseconds period, bool replaceTask);
  // Starts or stops the watch and the keep-alive that exist; makes none.
  void EnableWatches(bool enable);
  // Restarts the keep-alive when it exists.
  void RestartKeepAlive();
  void StopWatch();
  void DropRetry();
  void DropWatch();
  void DropKeepAlive();
  void DropTimers();

 private:
  using TimerPtr = std::shared_ptr<marl::base::threading::SteadyTimer>;
  static void StartPeriodic(TimerPtr& timer, const marl::base::threading::SimpleTask& task, const Executor& executor,
                            std::chrono::nanoseconds period, bool replaceTask, const char* name);

  const ReconnectPolicy m_policy;
  std::atomic<uint32_t> m_id;
  std::atomic<uint64_t> m_lastAlive{0};
  int m_tries = 0;
  TimerPtr m_retryTimer;
  TimerPtr m_watchTimer;
  TimerPtr m_keepAliveTimer;
};

}  // namespace marl::rpc_client
