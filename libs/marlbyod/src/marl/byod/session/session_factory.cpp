#include "marl/byod/session/session_factory.h"

#include <mutex>
#include <utility>

#include "marl/base/log/log_manager.h"
#include "marl/byod/session/rpc_session.h"
#include "marl/byod/session/ucp_session.h"

namespace marl::byod {

namespace {

// The pod's links get the base session of their type until their kind
// exists; its defaults answer the pod nothing.
std::shared_ptr<ByodSession> MakeSession(long long clientHandle, const std::string& hostIp, ByodChannelType type) {
  switch (type) {
    case ChannelUcpServer:
    case ChannelUcpClient:
      return std::make_shared<UcpSession>(clientHandle, hostIp, type);
    case ChannelRpc:
      return std::make_shared<RpcSession>(clientHandle, hostIp);
    case ChannelHard: {
      auto session = std::make_shared<ByodSession>(clientHandle, hostIp, ChannelHard);
      base::log::LogManager::GetCommonLogger("marl.byod.session")
          ->Info("create hard clienthandle {} ip {}", clientHandle, hostIp);
      return session;
    }
    default:
      return nullptr;
  }
}

std::mutex g_mutex;
SessionFactory g_factory;

}  // namespace

SessionFactory GetSessionFactory() {
  std::lock_guard lock(g_mutex);
  if (g_factory) return g_factory;
  return MakeSession;
}

void SetSessionFactory(SessionFactory factory) {
  std::lock_guard lock(g_mutex);
  g_factory = std::move(factory);
}

}  // namespace marl::byod
