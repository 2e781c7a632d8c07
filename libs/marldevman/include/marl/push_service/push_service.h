#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/task.h"
#include "marl/base/threading/timer.h"
#include "marl/connection/http_connection_manager.h"
#include "marl/dispatcher/dispatcher.h"
#include "marl/push_service/push_records.h"

namespace marl::push_service {

// Message type -> the delivered items of one poll cycle, ordered by stime.
using PushMessages = std::map<int32_t, std::vector<SyncItemResponse>>;

// Client of the management server's push channel. It long-polls (checksync
// -> sync -> ack via the dispatcher's access servers) from a one-shot timer
// on the framework's logic executor: one cycle per firing, after which the
// timer is set again with a delay chosen by the cycle's outcome.
//
// Every operation runs on the logic executor; a cycle suspends inside its
// requests, and StartPollTask or StopPollTask may run meanwhile: a stopped or
// superseded cycle never re-arms. Subscribers are called on the executors
// they named, never inside a cycle. Always owned by a shared pointer; call
// OnStart once before polling.
class __attribute__((visibility("default"))) PushService : public std::enable_shared_from_this<PushService> {
 public:
  PushService(const std::string& logTag, int32_t kind);
  virtual ~PushService();
  PushService(const PushService&) = delete;
  PushService& operator=(const PushService&) = delete;

  void OnStart();
  void SetDispatcher(std::shared_ptr<dispatcher::Dispatcher> dispatcher) { m_dispatcher = std::move(dispatcher); }
  void SetClientId(const std::string& clientId) { m_clientId = clientId; }
  // A new polling run; its first cycle at once.
  void StartPollTask();
  void StopPollTask();

  // Error 720401 in a reply of the channel.
  base::threading::AsyncSignal<>& onPushError() { return m_pushErrorSignal; }
  // The items of a completed cycle.
  base::threading::AsyncSignal<PushMessages>& onZPushMessages() { return m_pushMessageSignal; }

  // The delay (ms) the last cycle armed the timer with; -1 when it armed none.
  int64_t NextDelayForTest() const { return m_lastArmedDelayMs.load(); }
  // Cycles that reached their end (re-armed or not) so far.
  uint64_t CyclesForTest() const { return m_cyclesEnded.load(); }

  // One poll cycle (the timer's task).
  void PollTaskExec();

  // Request bodies of the chain.
  std::string BuildSyncBody(const std::vector<int32_t>& sids) const;
  std::string BuildAckBody(const std::vector<std::pair<int32_t, int32_t>>& pairs) const;

 protected:
  // What one cycle fetched, merged into m_syncResponseMap at its end.
  struct Cycle {
    BasicInfo basic;
    std::map<int32_t, SyncResponse> responses;
    std::set<int32_t> dropped;  // acked with 0
  };

  std::shared_ptr<connection::Connection> GetPollingConnection(const std::string& url, const std::string& path,
                                                               const std::shared_ptr<std::string>& body,
                                                               bool mutualAuth);
  bool MessagePolling(Cycle& cycle);
  bool MessageSync(Cycle& cycle, const std::string& body);
  bool MessageAck(Cycle& cycle, const std::string& body);
  bool ParsePollingResponse(Cycle& cycle, const std::string& body);
  bool ParseSyncResponse(Cycle& cycle, const std::string& body);
  bool ParseAckResponse(Cycle& cycle, const std::string& body);
  // One request of the chain through the access servers; the reply body.
  std::string Exchange(const std::string& path, const std::string& text);
  // Reads ret and error; false with `result` set when the chain ends here.
  template <typename T>
  bool ChainGoesOn(const T& envelope, bool& result);
  BasicInfo Basic(const std::string& action) const;
  void Merge(Cycle& cycle);
  void Deliver();
  void Arm(int64_t delayMs);

  base::threading::AsyncSignal<> m_pushErrorSignal;
  base::threading::AsyncSignal<PushMessages> m_pushMessageSignal;
  std::shared_ptr<base::threading::SteadyTimer> m_timer;
  std::shared_ptr<base::threading::SimpleTask> m_timerTask;
  std::atomic<bool> m_pollStopped{true};
  std::string m_connectionName;
  std::shared_ptr<dispatcher::Dispatcher> m_dispatcher;
  std::string m_platform = "pc";
  std::string m_clientId;
  int32_t m_tenantId = 0;
  std::string m_pollingPath = "/zpush/api/v1/polling";
  std::string m_gatewayPath = "/zpush/api/v1/gateway";
  int32_t m_kind = 0;
  int32_t m_pollDelayMs = 100;
  uint64_t m_pollTaskId = 0;
  std::map<int32_t, SyncResponse> m_syncResponseMap;
  // The (sid, sequence id) pairs delivered lately, oldest first: an item that
  // two runs fetched before either acknowledged it is delivered once (twice, a
  // pushed command such as an upgrade or a capture would run twice).
  std::set<std::pair<int32_t, int32_t>> m_taken;
  std::deque<std::pair<int32_t, int32_t>> m_takenOrder;
  std::shared_ptr<base::log::Logger> m_logger;
  std::weak_ptr<connection::HttpConnectionManager> m_connectionManager;
  std::atomic<int64_t> m_lastArmedDelayMs{-1};
  std::atomic<uint64_t> m_cyclesEnded{0};
};

}  // namespace marl::push_service
