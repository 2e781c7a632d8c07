#include "rpc_context.h"

#include <thrift/TApplicationException.h>
#include <thrift/async/TConcurrentClientSyncInfo.h>
#include <thrift/transport/TSSLSocket.h>
#include <thrift/transport/TTransportException.h>

#include "marl/base/log/log_manager.h"
#include "marl/base/platform/thread_util.h"
#include "marl/base/threading/bind_weak.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/task.h"
#include "marl/rpc_client/transport/transport_factory.h"
#include "marl/schema/ProjectionService.h"
#include "my_projection_notify_service_processor.h"
#include "projection_notify_service_proxy.h"

namespace marl::rpc_client {

template <typename Client, typename Handler, typename Processor>
RPCContext<Client, Handler, Processor>::RPCContext(
    std::string name, int port, std::shared_ptr<Handler> handler) : m_strName(std::move(name)), m_iPort(port),
    m_handler(std::move(handler)),
    m_executor(std::make_shared<marl::base::threading::ThreadPoolExecutor>("marl.rpc_client.cast", 1)),
    m_aliveExecutor(std::make_shared<marl::base::threading::ThreadPoolExecutor>("marl.rpc_client.cast.alive", 1)),
    m_logger(marl::base::log::LogManager::GetCommonLogger("marl.rpc_client.cast")) {}  template <typename Client,
    typename Handler, typename Processor> RPCContext<Client, Handler, Processor>::~RPCContext() {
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

template <typename Client, typename Handler, typename Processor>
void RPCContext<Client, Handler, Processor>::SetTarget(const std::string& ip, const std::string& checkId,
                                                       bool gadget) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_strIp = ip;
  m_strCheckId = checkId;
  m_bGadget = gadget;
}

template <typename Client, typename Handler, typename Processor>
void RPCContext<Client, Handler, Processor>::ResetTryCount() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_session.ResetTries();
}

template <typename Client, typename Handler, typename Processor>
int RPCContext<Client, Handler, Processor>::TryCount() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_session.Tries();
}

template <typename Client, typename Handler, typename Processor>
bool RPCContext<Client, Handler, Processor>::ConnectInner() {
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
  const uint32_t id = m_session.Advance();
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
  StartCheckAlive(id);
  return true;
}

template <typename Client, typename Handler, typename Processor>
void RPCContext<Client, Handler, Processor>::Disconnect(uint32_t id, bool reconnecting) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_session.Matches(id)) {
    m_logger->Info("skip disconnect, {} != {}", m_session.Id(), id);
    return;
  }
  const uint32_t newId = m_session.Advance();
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
  m_session.DropTimers();
  m_interrupter.reset();
  m_protocol.reset();
  m_client.reset();
  m_logger->Info("service: {}, disconnect {}, {}", m_strName, reconnecting, newId);
  SetStatus(reconnecting ? ConnectState::Reconnecting : ConnectState::Disconnected);
}

template <typename Client, typename Handler, typename Processor>
void RPCContext<Client, Handler, Processor>::Reconnect(uint32_t id) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_session.IsCurrent(id)) {
    m_logger->Info("skip reconnect, {} != {}", m_session.Id(), id);
    return;
  }
  m_logger->Info("reconnect...");
  Disconnect(id, true);
  int previous = 0;
  if (m_session.TakeAttempt(previous)) {
    ConnectInner();
  } else {
    m_logger->Info("skip reconnect m_tryCount {}", previous + 1);
    SetStatus(ConnectState::Disconnected);
    m_session.ResetTries();
  }
}

template <typename Client, typename Handler, typename Processor>
void RPCContext<Client, Handler, Processor>::Reconnect2() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_logger->Info("Reconnect2 {}", m_strName);
  m_session.ResetTries();
  Reconnect(m_session.Id());
}

template <typename Client, typename Handler, typename Processor>
void RPCContext<Client, Handler, Processor>::SetLoginState(ConnectState state) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_logger->Info("SetLoginState oldState: {} newState:{}", m_eLoginState, static_cast<int>(state));
  m_eLoginState = static_cast<int>(state);
  if (state == ConnectState::Reconnecting) {
    m_session.DropKeepAlive();
    m_session.DropWatch();
    m_session.DropRetry();
    SetStatus(ConnectState::Reconnecting);
  }
}

template <typename Client, typename Handler, typename Processor>
void RPCContext<Client, Handler, Processor>::SetStatus(ConnectState state) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const ConnectState old = m_eState.exchange(state);
  m_logger->Info("SetStatus oldState: {} newState:{}", static_cast<int>(old), static_cast<int>(state));
  // Stored first, so that a handler of the signal reads the new state.
  if (old != state) m_stateSignal(state);
}

template <typename Client, typename Handler, typename Processor>
bool RPCContext<Client, Handler, Processor>::RPCCallAsync(Call fn) {
  std::shared_ptr<Client> client;
  uint32_t id = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_client) return false;
    client = m_client;
    id = m_session.Id();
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
          if (self->m_session.IsCurrent(id)) {
            self->m_session.MarkAlive();
            self->m_session.RestartKeepAlive();
          }
        } catch (...) {
          self->m_logger->Warn("{} call failed, reconnect id:[{}]...", self->m_strName, id);
          self->Reconnect(id);
        }
      }),
      m_executor, "RPCContext RPCCallAsync");
  return true;
}

template <typename Client, typename Handler, typename Processor>
bool RPCContext<Client, Handler, Processor>::ConnectBlock(
    const std::shared_ptr<Self>& self, uint32_t id, const std::string& checkId,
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

template <typename Client, typename Handler, typename Processor>
void RPCContext<Client, Handler, Processor>::OnConnectFinish(
    uint32_t id, std::shared_ptr<Client> client, std::shared_ptr<apache::thrift::protocol::TProtocol> protocol) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_session.IsCurrent(id)) {
    m_logger->Info("skip connect finish, {} != {}", m_session.Id(), id);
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
  std::weak_ptr<Self> weak = this->weak_from_this();
  std::weak_ptr<Client> weakClient = client;
  m_session.StartKeepAlive(
      marl::base::threading::SimpleTask([weak, id, weakClient] { KeepAlive(weak, id, weakClient); },
                                        "RPCContext.KeepAlive"),
      m_aliveExecutor, std::chrono::seconds(1), false);
  m_session.MarkAlive();
  m_logger->Info("service: {}, connected {}", m_strName, id);
  StartCheckAlive(id);
  m_session.ResetTries();
  SetStatus(ConnectState::Connected);
}

template <typename Client, typename Handler, typename Processor>
void RPCContext<Client, Handler, Processor>::NotifyThread(
    std::weak_ptr<Self> weak, std::shared_ptr<apache::thrift::protocol::TProtocol> protocol,
    std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> exception,
    std::shared_ptr<Handler> handler, std::string name, std::shared_ptr<marl::base::log::Logger> logger) {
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

template <typename Client, typename Handler, typename Processor>
void RPCContext<Client, Handler, Processor>::KeepAlive(const std::weak_ptr<Self>& weak, uint32_t id,
                                                       const std::weak_ptr<Client>& weakClient) {
  auto self = weak.lock();
  if (!self) return;
  auto client = weakClient.lock();
  if (!client) return;
  try {
    client->checkAlive();
    self->m_session.MarkAlive();
  } catch (...) {
    std::lock_guard<std::recursive_mutex> lock(self->m_mutex);
    if (client != self->m_client) return;
    if (!self->m_session.IsCurrent(id)) {
      self->m_logger->Info("skip reconnect, {} != {}", self->m_session.Id(), id);
      return;
    }
    self->Reconnect(id);
  }
}

template <typename Client, typename Handler, typename Processor>
void RPCContext<Client, Handler, Processor>::CheckAlive(uint32_t id) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const auto silence = m_session.Silence();
  if (m_bDisconnected || !silence || !m_session.IsCurrent(id)) return;
  const uint64_t elapsed = *silence;
  const bool exception = m_bException->load();
  if (!exception && !m_session.IsSilent(elapsed)) return;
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

template <typename Client, typename Handler, typename Processor>
void RPCContext<Client, Handler, Processor>::OnConnectFailed(uint32_t id) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_session.IsCurrent(id)) {
    m_logger->Info("skip connect failed, {} != {}", m_session.Id(), id);
    return;
  }
  std::weak_ptr<Self> weak = this->weak_from_this();
  marl::base::threading::SimpleTask task(
      marl::base::threading::BindWeak(weak, [id](const auto& self) {
        marl::base::log::LogManager::GetCommonLogger("marl.rpc_client.cast")
            ->Info("reconnectTimer Reconnect iId:{}", id);
        self->Reconnect(id);
      }),
      "RPCContext.Reconnect");
  m_session.ArmRetry(task, m_executor);
  // Written once the retry is armed: it has read the clock by then.
  m_logger->Info("id:{} connect failed, retry...", id);
}

template <typename Client, typename Handler, typename Processor>
void RPCContext<Client, Handler, Processor>::StartCheckAlive(uint32_t id) {
  std::weak_ptr<Self> weak = this->weak_from_this();
  m_session.StartWatch(marl::base::threading::SimpleTask(
                           [weak, id] {
                             if (auto self = weak.lock()) self->CheckAlive(id);
                           },
                           "RPCContext.CheckAlive"),
                       m_executor, std::chrono::milliseconds(500), false);
}

// The one connection of this kind the module keeps.
template class RPCContext<PJ::ProjectionServiceConcurrentClient, ProjectionNotifyServiceProxy,
                          MyProjectionNotifyServiceProcessor>;

}  // namespace marl::rpc_client
