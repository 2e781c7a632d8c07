#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <thrift/TApplicationException.h>
#include <thrift/async/TConcurrentClientSyncInfo.h>
#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TSSLSocket.h>
#include <thrift/transport/TTransportException.h>

#include "marl/base/algorithm/tick_count.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/platform/thread_util.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/bind_weak.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/task.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/base/threading/timer.h"
#include "marl/rpc_client/rpc_client_types.h"
#include "marl/rpc_client/transport/transport_factory.h"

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
// carries the connect id it was made for; stale ones do nothing.
template <typename Client, typename Handler, typename Processor>
class RPCContext : public std::enable_shared_from_this<RPCContext<Client, Handler, Processor>> {
 public:
  using Self = RPCContext<Client, Handler, Processor>;
  using Call = std::function<void(std::shared_ptr<Client>)>;
  static constexpr uint32_t kCurrentId = 0xFFFFFFFF;

  RPCContext(std::string name, int port, std::shared_ptr<Handler> handler)
      : m_strName(std::move(name)),
        m_iPort(port),
        m_handler(std::move(handler)),
        m_executor(std::make_shared<marl::base::threading::ThreadPoolExecutor>("marl.rpc_client.cast", 1)),
        m_aliveExecutor(std::make_shared<marl::base::threading::ThreadPoolExecutor>("marl.rpc_client.cast.alive", 1)),
        m_logger(marl::base::log::LogManager::GetCommonLogger("marl.rpc_client.cast")) {}

  ~RPCContext() {
    // Tasks hold the context weakly, so nothing else runs on it any more;
    // only the notify thread may still be reading.
    m_bStopNotify->store(true);
    if (m_interrupter) m_interrupter->interrupt();
    if (m_notifyThread && m_notifyThread->joinable()) {
      if (m_notifyThread->get_id() == std::this_thread::get_id()) {
        m_notifyThread->detach();
      } else {
        m_notifyThread->join();
      }
    }
    m_aliveExecutor->Stop();
    m_executor->Stop();
  }

  RPCContext(const RPCContext&) = delete;
  RPCContext& operator=(const RPCContext&) = delete;

  // Emitted by SetStatus when the state changes.
  marl::base::threading::AsyncSignal<ConnectState> m_stateSignal;

  // The module's preparation of a connection: host address, the login's
  // connect id (sent with verify, never logged) and the tunnel flag.
  void SetTarget(const std::string& ip, const std::string& checkId, bool gadget) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_strIp = ip;
    m_strCheckId = checkId;
    m_bGadget = gadget;
  }
  void ResetTryCount() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_tryCount = 0;
  }

  ConnectState State() const { return m_eState.load(); }
  const std::string& Name() const { return m_strName; }
  uint32_t ConnectId() const { return m_iConnectId.load(); }
  int TryCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_tryCount;
  }

  // Builds a transport and queues the connect (open, verify) on the
  // context's executor. False when there is no connect id or no transport
  // could be built; nothing is queued then.
  bool ConnectInner() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_interrupter) {
      m_logger->Info("warngin: close old before connect, {}", m_strName);
      Disconnect(kCurrentId, true);
    }
    if (m_strCheckId.empty()) return false;
    m_bException->store(false);
    std::shared_ptr<ITransportInterrupter> interrupter;
    std::shared_ptr<apache::thrift::protocol::TProtocol> protocol;
    try {
      if (m_bGadget) {
        protocol = CreateGadgetTlsProtocol(m_strIp, m_iPort, 1, &interrupter);
      } else {
        protocol = CreateTlsProtocol(m_strIp, m_iPort, interrupter);
      }
    } catch (const std::exception& e) {
      m_logger->Warn("create transport failed: {}", e.what());
      protocol.reset();
    }
    if (!protocol) return false;
    const uint32_t id = AdvanceConnectId();
    m_protocol = protocol;
    m_interrupter = interrupter;
    std::weak_ptr<Self> weak = this->weak_from_this();
    std::string checkId = m_strCheckId;
    const int port = m_iPort;
    marl::base::threading::Fiber::Async(
        marl::base::threading::BindWeak(weak, [id, checkId, protocol, port](const auto& self) {
          bool ok = false;
          try {
            ok = ConnectBlock(self, id, checkId, protocol, port);
          } catch (...) {
            ok = false;
          }
          if (!ok) self->OnConnectFailed(id);
        }),
        m_executor, "RPCContext ConnectInner");
    if (!m_checkAliveTimer) m_checkAliveTimer = MakeCheckAliveTimer(id);
    m_checkAliveTimer->Start();
    return true;
  }

  // Ends the connection `id` (kCurrentId: whatever is current): stops the
  // notify thread, closes the transport, drops the timers; the state becomes
  // Reconnecting or Disconnected.
  void Disconnect(uint32_t id, bool reconnecting) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (id != kCurrentId && id != m_iConnectId.load()) {
      m_logger->Info("skip disconnect, {} != {}", m_iConnectId.load(), id);
      return;
    }
    const uint32_t newId = AdvanceConnectId();
    m_bDisconnected = true;
    m_bStopNotify->store(true);
    if (m_interrupter) m_interrupter->interrupt();
    if (m_notifyThread) {
      m_logger->Info("wait notify thread eixt [{}]...", m_strName);
      if (m_notifyThread->joinable()) m_notifyThread->join();
      m_logger->Info("notify thread eixt. [{}]", m_strName);
      m_notifyThread.reset();
    }
    if (m_protocol) {
      try {
        auto transport = m_protocol->getTransport();
        if (transport) transport->close();
      } catch (...) {
      }
    }
    StopAndDrop(m_reconnectTimer);
    StopAndDrop(m_checkAliveTimer);
    StopAndDrop(m_keepAliveTimer);
    m_interrupter.reset();
    m_protocol.reset();
    m_client.reset();
    m_logger->Info("service: {}, disconnect {}, {}", m_strName, reconnecting, newId);
    SetStatus(reconnecting ? ConnectState::Reconnecting : ConnectState::Disconnected);
  }

  void Reconnect(uint32_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (id != m_iConnectId.load()) {
      m_logger->Info("skip reconnect, {} != {}", m_iConnectId.load(), id);
      return;
    }
    m_logger->Info("reconnect...");
    Disconnect(id, true);
    const int previous = m_tryCount;
    m_tryCount = previous + 1;
    if (previous < 8) {
      ConnectInner();
    } else {
      m_logger->Info("skip reconnect m_tryCount {}", previous + 1);
      SetStatus(ConnectState::Disconnected);
      m_tryCount = 0;
    }
  }

  void Reconnect2() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_logger->Info("Reconnect2 {}", m_strName);
    m_tryCount = 0;
    Reconnect(m_iConnectId.load());
  }

  void SetLoginState(ConnectState state) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_logger->Info("SetLoginState oldState: {} newState:{}", m_eLoginState, static_cast<int>(state));
    m_eLoginState = static_cast<int>(state);
    if (state == ConnectState::Reconnecting) {
      StopAndDrop(m_keepAliveTimer);
      StopAndDrop(m_checkAliveTimer);
      StopAndDrop(m_reconnectTimer);
      SetStatus(ConnectState::Reconnecting);
    }
  }

  void SetStatus(ConnectState state) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const ConnectState old = m_eState.exchange(state);
    m_logger->Info("SetStatus oldState: {} newState:{}", static_cast<int>(old), static_cast<int>(state));
    // Stored first, so that a handler of the signal reads the new state.
    if (old != state) m_stateSignal(state);
  }

  // Queues `fn` on the context's executor for the current client. False
  // (nothing queued) while there is no client.
  bool RPCCallAsync(Call fn) {
    std::shared_ptr<Client> client;
    uint32_t id = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      if (!m_client) return false;
      client = m_client;
      id = m_iConnectId.load();
    }
    std::weak_ptr<Self> weak = this->weak_from_this();
    std::weak_ptr<Client> weakClient = client;
    client.reset();
    marl::base::threading::Fiber::Async(
        marl::base::threading::BindWeak(weak, [weakClient, id, fn = std::move(fn)](const auto& self) {
          auto client = weakClient.lock();
          if (!client) {
            self->m_logger->Warn("connect has close, skip call");
            return;
          }
          try {
            if (!fn) throw std::bad_function_call();
            fn(client);
            std::lock_guard<std::recursive_mutex> lock(self->m_mutex);
            if (id == self->m_iConnectId.load()) {
              self->m_lastAliveTick.store(marl::base::algorithm::GetTickCount());
              if (self->m_keepAliveTimer) self->m_keepAliveTimer->Start();
            }
          } catch (...) {
            self->m_logger->Warn("{} call failed, reconnect id:[{}]...", self->m_strName, id);
            self->Reconnect(id);
          }
        }),
        m_executor, "RPCContext RPCCallAsync");
    return true;
  }

 private:
  static bool ConnectBlock(const std::shared_ptr<Self>& self, uint32_t id, const std::string& checkId,
                           const std::shared_ptr<apache::thrift::protocol::TProtocol>& protocol, int port) {
    if (checkId.empty() || !protocol || !self) return false;
    auto& logger = *self->m_logger;
    logger.Info("service {} start connect...", self->m_strName);
    try {
      protocol->getTransport()->open();
    } catch (...) {
      return false;
    }
    try {
      auto client = std::make_shared<Client>(protocol, std::make_shared<apache::thrift::async::TConcurrentClientSyncInfo>());
      logger.Info("check id on port {}...", port);
      client->verify(checkId);
      logger.Info("check id on port {} ok", port);
      std::weak_ptr<Self> weak = self;
      marl::base::threading::Fiber::Async(
          [weak, id, client, protocol] {
            auto ctx = weak.lock();
            if (!ctx) return;
            ctx->m_logger->Info("connect finish {}", id);
            ctx->OnConnectFinish(id, client, protocol);
          },
          self->m_executor, "RPCContext OnConnectFinish");
      return true;
    } catch (const apache::thrift::transport::TSSLException& e) {
      logger.Warn("SSL error:{}", e.what());
    } catch (const std::exception& e) {
      logger.Warn("error:{}", e.what());
    } catch (...) {
      logger.Warn("ck: check id failed!");
    }
    return false;
  }

  void OnConnectFinish(uint32_t id, std::shared_ptr<Client> client,
                       std::shared_ptr<apache::thrift::protocol::TProtocol> protocol) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (id != m_iConnectId.load()) {
      m_logger->Info("skip connect finish, {} != {}", m_iConnectId.load(), id);
      return;
    }
    if (m_notifyThread) {
      m_bStopNotify->store(true);
      m_logger->Info("wait notify thread eixt...");
      if (m_notifyThread->joinable()) m_notifyThread->join();
      m_notifyThread.reset();
      m_logger->Info("notify thread eixt.");
    }
    // A fresh stop flag per thread: a thread still leaving never sees the
    // next connection's flag cleared.
    m_bStopNotify = std::make_shared<std::atomic<bool>>(false);
    m_notifyThread = std::make_shared<std::thread>(&Self::NotifyThread, this->weak_from_this(), protocol,
                                                   m_bStopNotify, m_bException, m_handler, m_strName, m_logger);
    m_client = client;
    m_bDisconnected = false;
    if (!m_keepAliveTimer) {
      std::weak_ptr<Self> weak = this->weak_from_this();
      std::weak_ptr<Client> weakClient = client;
      m_keepAliveTimer = std::make_shared<marl::base::threading::SteadyTimer>(
          marl::base::threading::SimpleTask([weak, id, weakClient] { KeepAlive(weak, id, weakClient); },
                                            "RPCContext.KeepAlive"),
          m_aliveExecutor, std::chrono::seconds(1), std::chrono::seconds(1), "RPCContext.KeepAlive");
    }
    m_keepAliveTimer->Start();
    m_lastAliveTick.store(marl::base::algorithm::GetTickCount());
    m_logger->Info("service: {}, connected {}", m_strName, id);
    if (!m_checkAliveTimer) m_checkAliveTimer = MakeCheckAliveTimer(id);
    m_checkAliveTimer->Start();
    m_tryCount = 0;
    SetStatus(ConnectState::Connected);
  }

  // Holds the context only weakly: the context may go while the thread reads.
  static void NotifyThread(std::weak_ptr<Self> weak, std::shared_ptr<apache::thrift::protocol::TProtocol> protocol,
                           std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> exception,
                           std::shared_ptr<Handler> handler, std::string name,
                           std::shared_ptr<marl::base::log::Logger> logger) {
    if (weak.expired()) return;
    marl::base::platform::SetThreadName(name + "NotifyThread");
    if (!protocol) {
      logger->Info("debug error! protocol is null!");
      return;
    }
    Processor processor(handler);
    bool failed = false;
    while (!stop->load()) {
      try {
        processor.process(protocol, protocol, nullptr);
      } catch (const apache::thrift::TApplicationException& e) {
        logger->Warn("TApplicationException {}", e.what());
        continue;
      } catch (const apache::thrift::transport::TTransportException& e) {
        if (!stop->load()) logger->Warn("transport exception:{}, restart", e.what());
        failed = true;
      } catch (const std::exception& e) {
        if (stop->load()) {
          logger->Warn("stop service {}", name);
        } else {
          logger->Warn("exception:{}, restart", e.what());
        }
        failed = true;
      } catch (...) {
        if (!stop->load()) logger->Warn("unknown exception, restart");
        failed = true;
      }
      if (failed) break;
    }
    if (failed && !stop->load()) {
      exception->store(true);
      logger->Warn("exception, {} process thread exit", name);
    } else {
      logger->Warn("{} process thread exit", name);
    }
  }

  static void KeepAlive(const std::weak_ptr<Self>& weak, uint32_t id, const std::weak_ptr<Client>& weakClient) {
    auto self = weak.lock();
    if (!self) return;
    auto client = weakClient.lock();
    if (!client) return;
    try {
      client->checkAlive();
      self->m_lastAliveTick.store(marl::base::algorithm::GetTickCount());
    } catch (...) {
      std::lock_guard<std::recursive_mutex> lock(self->m_mutex);
      if (client != self->m_client) return;
      if (id != self->m_iConnectId.load()) {
        self->m_logger->Info("skip reconnect, {} != {}", self->m_iConnectId.load(), id);
        return;
      }
      self->Reconnect(id);
    }
  }

  void CheckAlive(uint32_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const uint64_t last = m_lastAliveTick.load();
    if (m_bDisconnected || last == 0 || id != m_iConnectId.load()) return;
    const uint64_t elapsed = marl::base::algorithm::GetTickCount() - last;
    const bool exception = m_bException->load();
    if (!exception && elapsed < 5001) return;
    if (exception) {
      m_logger->Warn("{} Exception, reconnect", m_strName);
      m_bException->store(false);
    } else {
      m_logger->Warn("{} not response, {}", m_strName, elapsed);
    }
    if (!m_strCheckId.empty()) {
      Reconnect(id);
    } else {
      Disconnect(id, false);
    }
  }

  void OnConnectFailed(uint32_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (id != m_iConnectId.load()) {
      m_logger->Info("skip connect failed, {} != {}", m_iConnectId.load(), id);
      return;
    }
    m_logger->Info("id:{} connect failed, retry...", id);
    std::weak_ptr<Self> weak = this->weak_from_this();
    marl::base::threading::SimpleTask task(
        marl::base::threading::BindWeak(weak, [id](const auto& self) {
          marl::base::log::LogManager::GetCommonLogger("marl.rpc_client.cast")
              ->Info("reconnectTimer Reconnect iId:{}", id);
          self->Reconnect(id);
        }),
        "RPCContext.Reconnect");
    if (m_reconnectTimer) {
      m_reconnectTimer->Stop();
      m_reconnectTimer->SetTask(task);
    } else {
      m_reconnectTimer = std::make_shared<marl::base::threading::SteadyTimer>(
          task, m_executor, std::chrono::seconds(2), std::chrono::nanoseconds(0), "RPCContext.Reconnect");
    }
    m_reconnectTimer->Start();
  }

  std::shared_ptr<marl::base::threading::SteadyTimer> MakeCheckAliveTimer(uint32_t id) {
    std::weak_ptr<Self> weak = this->weak_from_this();
    return std::make_shared<marl::base::threading::SteadyTimer>(
        marl::base::threading::SimpleTask(
            [weak, id] {
              if (auto self = weak.lock()) self->CheckAlive(id);
            },
            "RPCContext.CheckAlive"),
        m_executor, std::chrono::milliseconds(500), std::chrono::milliseconds(500), "RPCContext.CheckAlive");
  }

  static void StopAndDrop(std::shared_ptr<marl::base::threading::SteadyTimer>& timer) {
    if (!timer) return;
    timer->Stop();
    timer.reset();
  }

  // id + 1 below 0xFFFFFFF, else 1: never 0.
  uint32_t AdvanceConnectId() {
    const uint32_t next = m_iConnectId.load() + 1;
    m_iConnectId.store(next < 0xFFFFFFFu ? next : 1u);
    return m_iConnectId.load();
  }

  mutable std::recursive_mutex m_mutex;
  std::string m_strName;
  std::string m_strCheckId;
  std::string m_strIp;
  int m_iPort = 0;
  std::atomic<uint64_t> m_lastAliveTick{0};
  std::shared_ptr<std::atomic<bool>> m_bStopNotify = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<marl::base::threading::SteadyTimer> m_checkAliveTimer;
  std::shared_ptr<marl::base::threading::SteadyTimer> m_reconnectTimer;
  std::shared_ptr<marl::base::threading::SteadyTimer> m_keepAliveTimer;
  bool m_bDisconnected = false;
  std::shared_ptr<Client> m_client;
  std::shared_ptr<std::thread> m_notifyThread;
  std::shared_ptr<Handler> m_handler;
  std::shared_ptr<apache::thrift::protocol::TProtocol> m_protocol;
  std::shared_ptr<ITransportInterrupter> m_interrupter;
  std::atomic<ConnectState> m_eState{ConnectState::Disconnected};
  int m_eLoginState = 2;
  std::atomic<uint32_t> m_iConnectId{1};
  std::shared_ptr<std::atomic<bool>> m_bException = std::make_shared<std::atomic<bool>>(false);
  bool m_bGadget = false;
  int m_tryCount = 0;
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> m_executor;
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> m_aliveExecutor;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::rpc_client
