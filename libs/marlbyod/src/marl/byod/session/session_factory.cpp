/*
 * Keeps one replaceable factory for the whole process behind a mutex and falls back to the
 * built-in switch from channel type to session class while none is set.
 */
#include "marl/byod/session/session_factory.h"

#include <mutex>
#include <utility>

#include "marl/byod/session/hard_session.h"
#include "marl/byod/session/rpc_session.h"
#include "marl/byod/session/ucp_session.h"

namespace marl::byod {

namespace {

std::shared_ptr<ByodSession> MakeSession(long long clientHandle, const std::string& hostIp, ByodChannelType type) {
  switch (type) {
    case ChannelUcpServer:
    case ChannelUcpClient:
      return std::make_shared<UcpSession>(clientHandle, hostIp, type);
    case ChannelRpc:
      return std::make_shared<RpcSession>(clientHandle, hostIp);
    case ChannelHard:
      return std::make_shared<HardSession>(clientHandle, hostIp);
    default:
      return nullptr;
  }
}

std::mutex g_mutex;
SessionFactory g_factory;

}  // namespace

SessionFactory GetSessionFactory() {
  std::lock_guard lock(g_mutex);
  // The factory is returned as a copy, so the caller runs it after the lock is released and a
  // later replacement leaves that copy unchanged.
  if (g_factory) return g_factory;
  return MakeSession;
}

void SetSessionFactory(SessionFactory factory) {
  std::lock_guard lock(g_mutex);
  g_factory = std::move(factory);
}

}  // namespace marl::byod
