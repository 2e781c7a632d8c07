#pragma once
// The alive check: while the profile key "global.alive.check" is true, the
// IPC acceptor "alive_check" answers every message with the same bytes, on
// the logic executor, to the connection that sent it.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "marl/base/ipc/ipc_channel.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module.h"
#include "marl/base/threading/signal_connection.h"

namespace marl::alive_check {

class AliveCheck : public marl::base::module::Module, public std::enable_shared_from_this<AliveCheck> {
 public:
  AliveCheck();
  ~AliveCheck() override;
  void OnStart() override;
  void OnStop() override;

 private:
  using Endpoint = marl::base::ipc::Endpoint;
  using Connections = std::vector<marl::base::threading::ScopedSignalConnection>;

  void OnEndpointCreated(const std::shared_ptr<Endpoint>& endpoint);
  void OnEndpointStateChanged(const std::weak_ptr<Endpoint>& endpoint, marl::base::ipc::IpcState state);
  void OnRecvData(const std::weak_ptr<Endpoint>& endpoint, const std::vector<uint8_t>& bytes);

  std::shared_ptr<marl::base::ipc::acceptor::IpcAcceptor> m_acceptor;
  // Every served endpoint with its connections, until its channel ends.
  std::map<Endpoint*, std::pair<std::shared_ptr<Endpoint>, Connections>> m_endpoints;
  std::shared_ptr<Endpoint> m_current;
  std::vector<std::shared_ptr<Endpoint>> m_stopped;
  Connections m_acceptorConnections;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::alive_check
