#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/base/threading/timer.h"
#include "marl/rpc_client/rpc_client_types.h"
#include "marl/rpc_client/transport/transport_interrupter.h"
#include "marl/schema/Login.h"
#include "reconnecting_session.h"

namespace apache::thrift::protocol {
class TProtocol;
}

namespace marl::rpc_client {

// Business codes carried with a login state.
inline constexpr int kLoginBizOk = 900200;
inline constexpr int kLoginBizTlsRefused = 902616;  // host certificate refused, or host refused the handshake

// Profile keys of the login exchange.
inline constexpr const char* kProtocolVersionKey = "debug.protocol";          // default "1.0.0.2"
inline constexpr const char* kCoopshareTokenKey = "auth.coopshare_token";     // default empty

// The name a client without a host-given id presents; fixed, not configurable.
inline constexpr const char* kDefaultClientName = "gmqmkpi_Qxecjegli_Ylifm";

// Longest wait for the answer to one query on the login session.
inline constexpr std::chrono::milliseconds kQueryDeadline{5000};

// The session with the room host's login service: connects (TLS over TCP, or
// through the pod's tunnel with or without TLS), exchanges client and host
// information, accepts the host only when its protocol version equals ours,
// pings every second, treats 5 s without a sign of life as a break and
// reconnects, at most 10 times in a row, 2 s after a failed attempt. Every
// state change is emitted with a business code on m_stateSignal.
//
// Threads: the module's caller (Connect, Disconnect, setters, queries and the
// blocking pass-through requests), the login executor "marl.rpc_client.login"
// (connect task, exchange result, reconnect timer, RPCCallAsync calls), the
// ping executor "marl.rpc_client.login.ping" and the watch executor
// "marl.rpc_client.login.watch" (the 500 ms silence watch and the query
// deadlines; nothing on it waits for the network). Neither of the last two is
// shared, so callers filling the framework's pools never stop the keep-alive
// or the silence watch. State is serialised by one recursive mutex, never
// held across a network call. Deferred work holds the object weakly and
// carries its connect id; stale work does nothing.
//
// Every query on the session (capability and pass-through calls) has a
// deadline of kQueryDeadline: a host that leaves one unanswered that long is
// treated as silent, and the session reconnects, which ends every wait on the
// old connection.
class LoginImpl : public std::enable_shared_from_this<LoginImpl> {
 public:
  using Call = std::function<void(std::shared_ptr<LOGIN::LoginIf>)>;
  static constexpr uint32_t kCurrentId = ReconnectingSession::kCurrentId;

  LoginImpl();
  virtual ~LoginImpl();
  LoginImpl(const LoginImpl&) = delete;
  LoginImpl& operator=(const LoginImpl&) = delete;

  // (state, business code), on every change of state.
  marl::base::threading::AsyncSignal<ConnectState, int> m_stateSignal;

  // A new address drops a protocol-version error held for the old one.
  void SetIP(const std::string& ip);
  std::string GetIP() const;
  // The client id the host gave at the last exchange (a secret: never log).
  std::string GetToken() const;
  // Does nothing while a protocol-version error of this host is held.
  void Connect();
  // `id` kCurrentId matches any attempt.
  void Disconnect(uint32_t id, bool reconnecting);
  // Disconnects (interrupting every transport wait) and joins the object's
  // executors; queued work is dropped. Idempotent; nothing reconnects after it.
  // Never call it on one of the object's own executors.
  void Shutdown();
  ConnectState GetStatus() const { return m_eState.load(); }
  void SetGadgetType(bool gadget);
  bool GetGadgetType() const;
  void SetIsSupportTls(bool enable);
  HostInfo GetHostInfo() const;
  // Starts or stops the existing silence watch and keep-alive; creates none.
  void EnableKeepAliveTimer(bool enable);
  bool IsSupportProjection();
  // A TLS failure passes to the caller; other failures answer false.
  bool IsSupportPositionerVersion();

  // Blocking calls on the current session; without one the output stays as
  // given. Errors of the call pass to the caller.
  void RequestDownload(LOGIN::DownloadServiceInfo& out, const LOGIN::DownloadRequestInfo& in);
  void GetBootInfo(LOGIN::ClientBootInfo& out, const LOGIN::ClientLoadingInfo& in);
  void GetUpgradeIdInfo(LOGIN::UpgradeIdInfo& out, const std::string& hwVersion);

  uint32_t ConnectId() const { return m_session.Id(); }
  // The own protocol version: "debug.protocol" or "1.0.0.2".
  static std::string OwnProtocolVersion();
  // Four integers "%d.%d.%d.%d" each, equal in order; an empty or short text never matches.
  static bool ProtocolVersionsMatch(const std::string& host, const std::string& own);

 private:
  void SetStatus(ConnectState state, int bizCode);
  void ConnectInner();
  bool ConnectBlock(uint32_t id, const std::string& token,
                    const std::shared_ptr<apache::thrift::protocol::TProtocol>& protocol);
  void OnConnectFinish(uint32_t id, std::shared_ptr<LOGIN::LoginConcurrentClient> client,
                       const LOGIN::HostInfo& hostInfo);
  void OnConnectFailed(uint32_t id);
  void Reconnect(uint32_t id);
  void Close();
  void CheckAlive(uint32_t id);
  void Ping(uint32_t id, const std::shared_ptr<LOGIN::LoginConcurrentClient>& client);
  bool RPCCallAsync(Call call);
  void SaveHostInfo(const LOGIN::HostInfo& hostInfo);
  std::shared_ptr<LOGIN::LoginIf> CurrentClient() const;
  // Runs `call` on the current client under the query deadline; without a
  // client answers `absent`. Errors of the call pass to the caller.
  template <typename R, typename F>
  R Query(const char* what, R absent, F&& call);

  mutable std::recursive_mutex m_mutex;
  std::string m_strIP;
  std::string m_strToken;
  HostInfo m_hostInfo;
  std::atomic<ConnectState> m_eState{ConnectState::Disconnected};
  std::shared_ptr<LOGIN::LoginIf> m_client;
  std::shared_ptr<ITransportInterrupter> m_interrupter;
  bool m_bVersionError = false;
  ReconnectingSession m_session{kLoginReconnect};
  bool m_bGadgetType = false;
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> m_executor;
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> m_pingExecutor;
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> m_watchExecutor;
  bool m_bShutdown = false;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  bool m_bSupportTls = true;
};

}  // namespace marl::rpc_client
