#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "marl/base/http/http_response.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/task.h"
#include "marl/base/threading/timer.h"
#include "marl/connection/connection.h"
#include "marl/connection/http_connection_manager.h"
#include "marl/dispatcher/dispatcher_records.h"

namespace marl::dispatcher {

// The directory of cloud servers: asks the dispatcher host which servers
// serve which service, keeps the answer, turns entries into addresses, sends
// requests through them in order of preference and refreshes on a timer.
//
// Users and the refresh task run on the framework's logic executor, one at a
// time, which is all that guards the cache, the host and the interval. A
// request blocks the calling fiber (or plain thread) for its attempts. Always
// owned by a shared pointer: the timer task and the stop callbacks hold it
// weakly and turn into no-ops (or answer "stop") once it is gone.
class __attribute__((visibility("default"))) Dispatcher : public std::enable_shared_from_this<Dispatcher> {
 public:
  // One exchange against a full address; the body is the reply sink, emptied
  // by the dispatcher before each attempt; `verify` asks for mutual
  // authentication (the entry's verify port is used).
  using RequestFunction =
      std::function<http::HttpResponse(const std::string& url, std::shared_ptr<std::string> body, bool verify)>;
  // True: give up now.
  using StopFunction = std::function<bool()>;

  static constexpr int kAccessForm = 0;
  static constexpr int kManagementForm = 2;

  explicit Dispatcher(const std::string& logTag);
  virtual ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  base::threading::AsyncSignal<> onHostChanged;
  base::threading::AsyncSignal<> onMultipleServerInfoChanged;
  base::threading::AsyncSignal<std::string> onAccessUnavailable;  // the dispatcher host

  // Stores the host and empties the cache (whatever the host); fires
  // onHostChanged first when it differs. With "global.dispatcher.refresh"
  // true, starts (non-empty host) or unforced-stops (empty host) the refresh.
  void SetDispatcherHost(const std::string& host);
  std::string GetDispatcherHost() const { return m_dispatcherHost; }

  // Refresh timer "Dispatcher.Timer" on the logic executor, every
  // "global.dispatcher.refresh_interval" seconds (300 by default); the first
  // run at once when asked.
  void StartUpdateTask(bool runNow);
  // Stops the refresh, unless "global.dispatcher.refresh" is true and the
  // stop is not forced.
  void StopUpdateTask(bool force);
  // One refresh (the timer's task): the server-info query without the status check.
  void ScheduleTaskExec();
  // The server-info query now, with the status check; failures propagate.
  void DiscoverServer(StopFunction stop = {});
  void ClearServices();
  void ClearAccessCache() { ClearServices(); }

  std::vector<std::string> GetAccessServersByUri(const std::string& path, const std::string& topic, bool verify,
                                                 bool discover);
  std::vector<std::string> GetDevmanServers(const std::string& service);
  std::string GetServiceUrl(const std::string& service, bool verify);
  std::string GetDevmanUrl(bool verify) { return GetServiceUrl("devman", verify); }
  std::string GetSmartUrl() { return GetServiceUrl("smart", false); }
  std::string GetAccessServiceName() const { return "zga"; }
  // Form 0 access, 2 management; any other form, or a port text that is not
  // decimal, gives "". Records the verify flag of the address built.
  std::string BuildServerUrl(const DispatcherServerInfo& entry, int form, bool verify);
  // Moves the entry whose address is `address` to the front by rotation.
  void PromoteServer(const std::string& address, const std::string& service);
  bool IsAccessVerify() const { return m_accessVerify.load(); }
  ServiceMap GetServices() const { return m_services; }

  // Replaces the cache with the dispatcher host's answer; fires
  // onMultipleServerInfoChanged. One attempt; failures propagate, cache kept.
  void AcquireMultipleServerInfo(const std::string& connectionName, StopFunction stop, bool skipHttpCheck);
  std::string BuildServerInfoRequest(const std::vector<ServiceQuery>& services) const;
  // IPv4 then IPv6 addresses of the cards, asked on the worker executor.
  std::vector<std::string> GetLocalIps();
  void SyncSystemTime(const std::string& date);
  // The server clock in whole seconds, as milliseconds; 0 before a sync.
  int64_t GetServerTimeMs();
  // "Z-Authorization" of a request through the access servers.
  void AddAccessHeaders(const std::shared_ptr<connection::Connection>& connection, const std::string& path,
                        const std::string& method);

  http::HttpResponse SendRequestToAccessInternal(const RequestFunction& request, const StopFunction& stop,
                                                 const std::shared_ptr<std::string>& body);
  http::HttpResponse SendRequestToDevmanInternal(const RequestFunction& request, const StopFunction& stop,
                                                 const std::shared_ptr<std::string>& body,
                                                 const std::string& service);
  http::HttpResponse SendRequestToDevman(const RequestFunction& request, const StopFunction& stop,
                                         const std::shared_ptr<std::string>& body);
  http::HttpResponse SendRequestToZlap(const RequestFunction& request, const StopFunction& stop,
                                       const std::shared_ptr<std::string>& body);
  http::HttpResponse SendRequestToSmart(const RequestFunction& request, const StopFunction& stop,
                                        const std::shared_ptr<std::string>& body);
  http::HttpResponse SendRequestToService(const std::string& service, const RequestFunction& request,
                                          const StopFunction& stop, const std::shared_ptr<std::string>& body);

 protected:
  struct Address {
    std::string url;
    bool verify = false;
  };
  // Address of one entry, without side effects.
  static Address MakeAddress(const DispatcherServerInfo& entry, int form, bool verify);
  Address Build(const DispatcherServerInfo& entry, int form, bool verify);
  std::vector<Address> AccessAddresses(bool verify, bool discover);
  std::vector<Address> DevmanAddresses(const std::string& service);
  // One try of `request` against `address` into `result`; raises the transport check's failure.
  void Attempt(const RequestFunction& request, const Address& address, const std::shared_ptr<std::string>& body,
               http::HttpResponse& result);
  // After a failed try with servers left: raises "request stop by callback" when `stop` says so.
  void StopAfterFailure(const StopFunction& stop, const char* logText);
  void CreateTimer();
  // A stop callback: true once this object is gone or `flag` is set.
  StopFunction GoneOr(std::atomic<bool> Dispatcher::*flag, StopFunction also = {}) const;

  std::weak_ptr<connection::HttpConnectionManager> m_connectionManager;
  bool m_timerCreated = false;
  std::shared_ptr<base::threading::SteadyTimer> m_refreshTimer;
  std::shared_ptr<base::threading::SimpleTask> m_refreshTask;
  int32_t m_refreshInterval = 300;
  std::atomic<bool> m_destroying{false};
  std::atomic<bool> m_stopped{false};
  int32_t m_kind = 0;
  std::string m_refreshConnectionName;
  std::string m_dispatcherHost;
  std::atomic<int64_t> m_serverTime{0};
  std::atomic<int64_t> m_syncSteadyTime{0};
  // Synchronised is a flag, not a non-zero steady time: the steady seconds of
  // a sync may be 0 (the fake clock's start, the first second after boot).
  std::atomic<bool> m_clockSynced{false};
  std::atomic<bool> m_accessVerify{false};
  std::atomic<int> m_accessVerifyWritten{-1};  // "global.access_verify" as this object last wrote it
  ServiceMap m_services;
  std::shared_ptr<base::log::Logger> m_logger;
};

}  // namespace marl::dispatcher
