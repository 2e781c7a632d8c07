#include "marl/tcp_server/tcp_server_impl.h"

#include <csignal>
#include <exception>
#include <mutex>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/component_module.h"
#include "marl/cast_transfer/channel_id.h"
#include "marl/tcp_server/tcp_server_base.h"

namespace marl::tcp_server {

namespace {

constexpr int kLookupFailed = 900599;

// A write to a peer that has gone must not end the process.
void IgnoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
  });
}

}  // namespace

TcpServerImpl::TcpServerImpl() : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.tcp_server")) {}

TcpServerImpl::~TcpServerImpl() = default;

int TcpServerImpl::StartServer(const marl::cast_transfer::NetInfo& netInfo) {
  const int channelId = marl::cast_transfer::GenerateChannelId();
  IgnoreSigpipeOnce();
  std::shared_ptr<TCPServer> server;
  try {
    if (netInfo.socketType == marl::cast_transfer::SocketType::Bsd) {
      server = std::make_shared<BsdTCPServer>(channelId, shared_from_this(), netInfo);
    } else {
      server = std::make_shared<VnetTCPServer>(channelId, shared_from_this(), netInfo);
    }
    if (!server) throw marl::base::exception::MarlException("allocate transport channel memory failed", kLookupFailed);
  } catch (const std::exception&) {
    m_logger->Warn("CreateChannel failed channelId:{}", channelId);
    return -1;
  }
  if (!server->Init()) {
    m_logger->Warn("CreateChannel failed server init fail. channelId:{}", channelId);
    return -1;
  }
  std::lock_guard lock(m_serverMutex);
  m_servers[channelId] = std::move(server);
  return channelId;
}

void TcpServerImpl::StopServer(int channelId) {
  std::shared_ptr<TCPServer> server;
  std::size_t left = 0;
  {
    std::lock_guard lock(m_serverMutex);
    auto it = m_servers.find(channelId);
    if (it == m_servers.end()) {
      m_logger->Warn("StopTcpServer while can not find channel channelId:{}", channelId);
      return;
    }
    server = std::move(it->second);
    m_servers.erase(it);
    left = m_servers.size();
  }
  server->Release();
  m_logger->Info("StopTcpServer channelId:{} release, now calls={}", channelId, left);
}

std::shared_ptr<TCPServer> TcpServerImpl::FindServer(long long clientHandle) {
  std::lock_guard clients(m_clientMutex);
  for (const auto& [channelId, handles] : m_clients) {
    if (!handles.count(clientHandle)) continue;
    std::lock_guard servers(m_serverMutex);
    auto it = m_servers.find(channelId);
    if (it == m_servers.end())
      throw marl::base::exception::MarlException(fmt::format("channelId:{} get TCPServer failed", channelId),
                                                 kLookupFailed);
    return it->second;
  }
  return nullptr;
}

bool TcpServerImpl::SendData(long long clientHandle, const std::string& data) {
  auto server = FindServer(clientHandle);
  return server ? server->SendData(clientHandle, data) : false;
}

void TcpServerImpl::CloseClient(long long clientHandle) {
  if (auto server = FindServer(clientHandle)) server->CloseClient(clientHandle);
}

marl::cast_transfer::NetInfo TcpServerImpl::GetClientNetInfo(long long clientHandle) {
  auto server = FindServer(clientHandle);
  return server ? server->GetClientNetInfo(clientHandle) : marl::cast_transfer::NetInfo{};
}

void TcpServerImpl::OnClientOpen(int channelId, long long clientHandle) {
  std::lock_guard lock(m_clientMutex);
  m_clients[channelId].insert(clientHandle);
  m_signals.onOpen(channelId, clientHandle);
}

void TcpServerImpl::OnClientRecvData(long long clientHandle, const std::string& data) {
  m_signals.onRecvData(clientHandle, data);
}

void TcpServerImpl::OnClientClose(int channelId, long long clientHandle) {
  m_signals.onClose(clientHandle);
  std::lock_guard lock(m_clientMutex);
  auto it = m_clients.find(channelId);
  if (it == m_clients.end()) return;
  it->second.erase(clientHandle);
  if (it->second.empty()) m_clients.erase(it);
}

MARL_REGISTER_COMPONENT_MODULE(TcpServer, TcpServerImpl, "zmt", "castScreen", "");

}  // namespace marl::tcp_server
