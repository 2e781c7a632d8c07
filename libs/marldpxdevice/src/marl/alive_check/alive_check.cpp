/*
 * Runs an echo service over IPC. OnStart reads the switch, brings the acceptor up and subscribes
 * to new endpoints; OnEndpointCreated then wires an endpoint's state and data signals to the
 * module and starts it. The handlers hold the module and the endpoint weakly, so one that runs
 * late finds nothing and returns. An entry of m_endpoints owns an endpoint together with its
 * connections, so erasing it on the closed state lets go of both.
 */
#include "marl/alive_check/alive_check.h"

#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"

namespace marl::alive_check {

using marl::base::ipc::IpcState;
using marl::base::threading::Fiber;

AliveCheck::AliveCheck() : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.dpx_device.alive_check")) {}

AliveCheck::~AliveCheck() = default;

void AliveCheck::OnStart() {
  bool enabled = false;
  // A failed read of the key counts as off, just like a stored false; m_acceptor then stays null.
  if (!marl::base::profile::ProfileGet("global.alive.check", enabled) || !enabled) return;
  m_acceptor = marl::base::ipc::acceptor::IpcAcceptor::CreateIpcAcceptor("alive_check");
  if (m_acceptor && m_acceptor->Init()) {
    m_acceptor->Start();
  } else {
    m_logger->Warn("IpcAcceptor init failed");
  }
  if (!m_acceptor) return;
  std::weak_ptr<AliveCheck> weak = weak_from_this();
  m_acceptorConnections.emplace_back(m_acceptor->onEndpointCreate.Connect(
      [weak](const std::shared_ptr<Endpoint>& endpoint) {
        if (auto self = weak.lock()) self->OnEndpointCreated(endpoint);
      },
      Fiber::GetLogicExecutor(), "AliveCheck.on_endpoint_create_"));
}

void AliveCheck::OnStop() {
  m_acceptorConnections.clear();
  // The endpoints stay held (and open) until the module goes.
  for (auto& [raw, entry] : m_endpoints) {
    // The handlers go before the endpoint moves to m_stopped, so an endpoint held there no longer
    // calls into the module.
    entry.second.clear();
    m_stopped.push_back(std::move(entry.first));
  }
  m_endpoints.clear();
}

void AliveCheck::OnEndpointCreated(const std::shared_ptr<Endpoint>& endpoint) {
  if (!endpoint) return;
  const std::string& name = endpoint->GetChannelName();
  m_logger->Info("OnEndpointCreated, chan_name={}", name);
  m_current = endpoint;
  std::weak_ptr<AliveCheck> weak = weak_from_this();
  // The handlers are stored in the endpoint's own signals; a strong capture would make the
  // endpoint keep itself alive.
  std::weak_ptr<Endpoint> source = endpoint;
  Connections connections;
  connections.emplace_back(endpoint->onState.Connect(
      [weak, source](IpcState state) {
        if (auto self = weak.lock()) self->OnEndpointStateChanged(source, state);
      },
      Fiber::GetLogicExecutor(), "AliveCheck." + name + ".on_state_"));
  connections.emplace_back(endpoint->onData.Connect(
      [weak, source](const std::vector<uint8_t>& bytes) {
        if (auto self = weak.lock()) self->OnRecvData(source, bytes);
      },
      Fiber::GetLogicExecutor(), "AliveCheck." + name + ".on_transact_"));
  // The entry's shared pointer keeps the address used as its key from being reused while it is
  // listed.
  m_endpoints[endpoint.get()] = {endpoint, std::move(connections)};
  // Started last: with the handlers connected and the entry stored, the first state change or
  // message already finds its receiver.
  if (endpoint->Init()) endpoint->Start();
}

void AliveCheck::OnEndpointStateChanged(const std::weak_ptr<Endpoint>& endpoint, IpcState state) {
  m_logger->Info("OnEndpointStateChanged, state={}", static_cast<int>(state));
  if (state != IpcState::kClosed) return;
  // Only the channel that ended is let go; the other clients stay served.
  auto ended = endpoint.lock();
  if (!ended) return;
  // m_current is a second owner, so without this the ended endpoint would outlive its entry.
  if (m_current == ended) m_current.reset();
  m_endpoints.erase(ended.get());
}

void AliveCheck::OnRecvData(const std::weak_ptr<Endpoint>& endpoint, const std::vector<uint8_t>& bytes) {
  m_logger->Info("OnRecvData");
  // The answer goes back where the message came from.
  if (auto sender = endpoint.lock()) sender->Send(bytes);
}

}  // namespace marl::alive_check
