#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <thrift/protocol/TProtocol.h>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/rpc_client/rpc_client_types.h"
#include "marl/rpc_client/transport/transport_factory.h"
#include "reconnecting_session.h"

namespace marl::rpc_client {

// The long-lived projection connection to the room host: TLS straight to the
// host or through the pod's tunnel; one-way calls out, the host's one-way
// notifications in on the same connection, served by a notify thread. Keeps
// the connection alive (keep-alive every second, liveness watch every 500 ms,
// 5 s silence limit) and reconnects after failures, at most 8 attempts in a
// row, 2 s apart.
//
// Threads: the connection-management operations (ConnectInner, Disconnect,
// Reconnect, Reconnect2, SetLoginState, SetStatus and the deferred steps) are
// serialised by one recursive mutex that the notify thread never takes; they
// run on the caller (the module), on the context's own one-thread executor
// "marl.rpc_client.cast" and, for a failed keep-alive, on the keep-alive
// executor "marl.rpc_client.cast.alive", which nothing else uses: callers
// filling the framework's pools never stop the keep-alive. Network calls run outside the mutex. Disconnect joins the
// notify thread, so it must never run on that thread (the notify handlers
// only raise signals). Every deferred task holds the context weakly and
// carries the connect id it was made for; stale ones do nothing. Its members
// are defined in rpc_context.cpp for the module's one instantiation.
template <typename Client, typename Handler, typename Processor>
class RPCContext : public std::enable_shared_from_this<RPCContext<Client, Handler, Processor>> {
 public:
  using Self = RPCContext<Client, Handler, Processor>;
  using Call = std::function<void(std::shared_ptr<Client>)>;
  static constexpr uint32_t kCurrentId = ReconnectingSession::kCurrentId;

  RPCContext(std::string name, int port, std::shared_ptr<Handler> handler);

  ~RPCContext();

  RPCContext(const RPCContext&) = delete;
  RPCContext& operator=(const RPCContext&) = delete;

  // Emitted by SetStatus when the state changes.
  marl::base::threading::AsyncSignal<ConnectState> m_stateSignal;

  // The module's preparation of a connection: host address, the login's
  // connect id (sent with verify, never logged) and the tunnel flag.
  void SetTarget(const std::string& ip, const std::string& checkId, bool gadget);
  void ResetTryCount();

  ConnectState State() const { return m_eState.load(); }
  const std::string& Name() const { return m_strName; }
  uint32_t ConnectId() const { return m_session.Id(); }
  int TryCount() const;

  // Builds a transport and queues the connect (open, verify) on the
  // context's executor. False when there is no connect id or no transport
  // could be built; nothing is queued then.
  bool ConnectInner();

  // Ends the connection `id` (kCurrentId: whatever is current): stops the
  // notify thread, closes the transport, drops the timers; the state becomes
  // Reconnecting or Disconnected.
  void Disconnect(uint32_t id, bool reconnecting);

  void Reconnect(uint32_t id);
  void Reconnect2();
  void SetLoginState(ConnectState state);
  void SetStatus(ConnectState state);

  // Queues `fn` on the context's executor for the current client. False
  // (nothing queued) while there is no client.
  bool RPCCallAsync(Call fn);

 private:
  static bool ConnectBlock(const std::shared_ptr<Self>& self, uint32_t id, const std::string& checkId,
                           const std::shared_ptr<apache::thrift::protocol::TProtocol>& protocol, int port);

  void OnConnectFinish(uint32_t id, std::shared_ptr<Client> client,
                       std::shared_ptr<apache::thrift::protocol::TProtocol> protocol);

  // Holds the context only weakly: the context may go while the thread reads.
  static void NotifyThread(std::weak_ptr<Self> weak, std::shared_ptr<apache::thrift::protocol::TProtocol> protocol,
                           std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> exception,
                           std::shared_ptr<Handler> handler, std::string name,
                           std::shared_ptr<marl::base::log::Logger> logger);

  static void KeepAlive(const std::weak_ptr<Self>& weak, uint32_t id, const std::weak_ptr<Client>& weakClient);

  void CheckAlive(uint32_t id);
  void OnConnectFailed(uint32_t id);

  // The watch made first checks the id it was made for until the timers are dropped.
  void StartCheckAlive(uint32_t id);

  mutable std::recursive_mutex m_mutex;
  std::string m_strName;
  std::string m_strCheckId;
  std::string m_strIp;
  int m_iPort = 0;
  std::shared_ptr<std::atomic<bool>> m_bStopNotify = std::make_shared<std::atomic<bool>>(false);
  bool m_bDisconnected = false;
  std::shared_ptr<Client> m_client;
  std::shared_ptr<std::thread> m_notifyThread;
  std::shared_ptr<Handler> m_handler;
  std::shared_ptr<apache::thrift::protocol::TProtocol> m_protocol;
  std::shared_ptr<ITransportInterrupter> m_interrupter;
  std::atomic<ConnectState> m_eState{ConnectState::Disconnected};
  int m_eLoginState = 2;
  ReconnectingSession m_session{kProjectionReconnect};
  std::shared_ptr<std::atomic<bool>> m_bException = std::make_shared<std::atomic<bool>>(false);
  bool m_bGadget = false;
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> m_executor;
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> m_aliveExecutor;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::rpc_client
