#include "marl/cast_transfer/ucp/ucp_manager.h"

#include <chrono>
#include <utility>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_transfer/channel_id.h"
#include "marl/cast_transfer/ucp/ucp_auth.h"
#include "marl/cast_transfer/ucp/ucp_client.h"
#include "marl/cast_transfer/ucp/ucp_server.h"

namespace marl::cast_transfer::ucp {

namespace {

using marl::base::threading::Fiber;

std::shared_ptr<marl::base::log::Logger> Logger() { return marl::base::log::LogManager::GetCommonLogger(kLogTag); }

// Runs `task` on the worker executor and waits for it (a fiber suspends);
// directly when there is no worker executor.
template <typename F>
auto OnWorker(F task, const std::string& name) {
  auto worker = Fiber::GetWorkerExecutorNoexcept();
  if (!worker) return task();
  return Fiber::Await(std::move(task), worker, name);
}

// Runs `task` on the calling thread when `here`, else as a worker job
// without waiting.
void HereOrWorker(bool here, std::function<void()> task, const std::string& name) {
  auto worker = here ? nullptr : Fiber::GetWorkerExecutorNoexcept();
  if (!worker) {
    task();
    return;
  }
  worker->Post(std::move(task), name);
}

}  // namespace

UcpManager::UcpManager(UcpTlsSettings tls) : m_tls(std::move(tls)), m_events(std::make_shared<UcpEventSignals>()) {}

UcpManager::~UcpManager() { StopAll(); }

int UcpManager::StartUcpServer(const NetInfo& netInfo) {
  const int id = GenerateChannelId();
  auto server = std::make_shared<UcpServer>(id, netInfo, m_tls, m_events);
  std::string detail;
  if (!server->Start(detail)) {
    Logger()->Error("channelId:{} StartUcpServer listen failed", id);
    Logger()->Warn("channelId:{} {}:{} {}", id, netInfo.ip, netInfo.port, detail);
    return -1;
  }
  std::lock_guard lock(m_mutex);
  m_servers[id] = std::move(server);
  return id;
}

int UcpManager::StartUcpClient(const NetInfo& netInfo) {
  Logger()->Info("StartUcpClient netInfo enableSsl:{} port:{} ip:{} socketType:{} ", netInfo.enableSsl, netInfo.port,
                 netInfo.ip, static_cast<int>(netInfo.socketType));
  const int id = GenerateChannelId();
  auto client = std::make_shared<UcpClient>(id, netInfo, m_tls, m_events);
  bool started = false;
  if (netInfo.connectInCurrentExecutor) {
    started = client->Start();
  } else {
    started = OnWorker([client] { return client->Start(); }, "UcpClient.Start");
  }
  if (!started) {
    Logger()->Error("channelId:{} StartUcpClient failed", id);
    return -1;
  }
  std::lock_guard lock(m_mutex);
  m_clients[id] = std::move(client);
  return id;
}

void UcpManager::StopUcpServer(int channelId) {
  std::shared_ptr<UcpServer> server;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_servers.find(channelId);
    if (it != m_servers.end()) {
      server = std::move(it->second);
      m_servers.erase(it);
    }
  }
  if (!server) {
    Logger()->Warn("StopUcpServer while can not find server channelId:{}", channelId);
    return;
  }
  server->Stop();
  Logger()->Info("StopUcpServer channelId:{} ", channelId);
}

void UcpManager::StopUcpClient(int channelId) {
  Logger()->Info("StopUcpClient channelId:{} ", channelId);
  std::shared_ptr<UcpClient> client;
  std::size_t remaining = 0;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_clients.find(channelId);
    if (it != m_clients.end()) {
      client = std::move(it->second);
      m_clients.erase(it);
    }
    remaining = m_clients.size();
  }
  if (!client) {
    Logger()->Warn("StopUcpClient while can not find client channelId:{}", channelId);
    return;
  }
  client->Stop();
  client.reset();
  Logger()->Info("StopUcpClient  channelId={} release, now calls={}", channelId, remaining);
}

bool UcpManager::SendUcpData(long long clientHandle, const std::string& url, const std::string& data) {
  auto server = FindServerOf(clientHandle);
  if (!server) {
    Logger()->Warn("SendUcpData no server holds client {}", clientHandle);
    return false;
  }
  auto error = server->Send(clientHandle, url, data);
  Logger()->Info("channelId:{} SendUcpData eRetCode[{} {}] api[{}] sendData[{}]", server->Id(),
                 static_cast<int>(error), msglink::ErrorText(error), url, RedactSecrets(data));
  return error == msglink::ErrorCode::kOk;
}

bool UcpManager::SendClientUcpData(int channelId, const std::string& url, const std::string& data) {
  auto client = FindClient(channelId);
  if (!client) {
    Logger()->Warn("SendClientUcpData while can not find client channelId:{}", channelId);
    return false;
  }
  auto error = client->Send(url, data);
  Logger()->Info("channelId:{} SendClientUcpData eRetCode[{} {}] api[{}] sendData[{}]", channelId,
                 static_cast<int>(error), msglink::ErrorText(error), url, RedactSecrets(data));
  return true;
}

UcpRequestResponse UcpManager::SyncSendClientUcpData(int channelId, const std::string& url, const std::string& data,
                                                     int timeout) {
  UcpRequestResponse response;
  auto client = FindClient(channelId);
  if (!client) {
    Logger()->Warn("SyncSendClientUcpData while can not find client channelId:{}", channelId);
    return response;
  }
  // Unchanged to the library, which gives a time-out <= 0 its default.
  const auto limit = std::chrono::milliseconds(timeout);
  auto result = OnWorker([client, url, data, limit] { return client->Call(url, data, limit); }, "UcpClient.Call");
  Logger()->Info("channelId:{} SyncSendClientUcpData eRetCode[{} {}] status[{}] api[{}] sendData[{}]", channelId,
                 static_cast<int>(result.error), msglink::ErrorText(result.error), result.status, url,
                 RedactSecrets(data));
  response.result = result.Succeeded();
  if (result.error == msglink::ErrorCode::kOk) response.data = std::move(result.body);
  return response;
}

bool UcpManager::ClientReply(int channelId, int code, const std::string& reqid, const std::string& url,
                             const std::string& data) {
  auto client = FindClient(channelId);
  if (!client) {
    Logger()->Warn("ClientReply while can not find client channelId:{}", channelId);
    return false;
  }
  const auto error = reqid.empty() ? client->Send(url, data) : client->Reply(code, reqid, url, data);
  Logger()->Info("channelId:{} ClientReply eRetCode[{} {}] code[{}] api[{}] sendData[{}]", channelId,
                 static_cast<int>(error), msglink::ErrorText(error), code, url, RedactSecrets(data));
  return error == msglink::ErrorCode::kOk;
}

bool UcpManager::UcpReply(long long clientHandle, int code, const std::string& reqid, const std::string& url,
                          const std::string& data) {
  auto server = FindServerOf(clientHandle);
  if (!server) {
    Logger()->Warn("UcpReply no server holds client {}", clientHandle);
    return false;
  }
  auto error = server->Reply(clientHandle, code, reqid, url, data);
  Logger()->Info("channelId:{} UcpReply eRetCode[{} {}] code[{}] api[{}] sendData[{}]", server->Id(),
                 static_cast<int>(error), msglink::ErrorText(error), code, url, RedactSecrets(data));
  return error == msglink::ErrorCode::kOk;
}

NetInfo UcpManager::GetClientNetInfo(long long clientHandle) {
  NetInfo info;
  std::vector<std::shared_ptr<UcpServer>> servers;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, server] : m_servers) servers.push_back(server);
  }
  for (const auto& server : servers) {
    auto peer = server->Peer(clientHandle);
    if (!peer) continue;
    info.enableSsl = peer->tls;
    info.port = peer->port;
    info.ip = peer->address;
    info.socketType = server->Info().socketType;
    info.enableUsbKeyAuth = server->Info().enableUsbKeyAuth;
    break;
  }
  return info;
}

std::string UcpManager::GetClientPeerIp(int channelId) const {
  auto client = FindClient(channelId);
  return client ? client->Info().ip : std::string();
}

void UcpManager::UcpConnect(int channelId) {
  auto client = FindClient(channelId);
  if (!client) {
    Logger()->Warn("UcpConnect while can not find client channelId:{}", channelId);
    return;
  }
  HereOrWorker(client->Info().connectInCurrentExecutor, [client] { client->Connect(); }, "UcpClient.Connect");
}

void UcpManager::UcpDisconnect(int channelId) {
  auto client = FindClient(channelId);
  if (!client) {
    Logger()->Warn("UcpDisconnect while can not find client channelId:{}", channelId);
    return;
  }
  HereOrWorker(client->Info().connectInCurrentExecutor, [client] { client->Disconnect(); }, "UcpClient.Disconnect");
}

UcpConnectStatus UcpManager::GetUcpClientConnectStatus(int channelId) {
  auto client = FindClient(channelId);
  return client ? client->Status() : UcpConnectStatus::Idle;
}

void UcpManager::SetHostAddress(const std::string& hostIp) {
  std::lock_guard lock(m_mutex);
  m_hostAddress = hostIp;
}

std::string UcpManager::GetHostAddress() const {
  std::lock_guard lock(m_mutex);
  return m_hostAddress;
}

void UcpManager::StopAll() {
  std::map<int, std::shared_ptr<UcpServer>> servers;
  std::map<int, std::shared_ptr<UcpClient>> clients;
  {
    std::lock_guard lock(m_mutex);
    servers.swap(m_servers);
    clients.swap(m_clients);
  }
  for (auto& [id, client] : clients) client->Stop();
  for (auto& [id, server] : servers) server->Stop();
}

std::shared_ptr<UcpClient> UcpManager::FindClient(int channelId) const {
  std::lock_guard lock(m_mutex);
  auto it = m_clients.find(channelId);
  return it == m_clients.end() ? nullptr : it->second;
}

std::shared_ptr<UcpServer> UcpManager::FindServerOf(long long clientHandle) const {
  std::vector<std::shared_ptr<UcpServer>> servers;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, server] : m_servers) servers.push_back(server);
  }
  for (const auto& server : servers) {
    if (server->Holds(clientHandle)) return server;
  }
  return nullptr;
}

}  // namespace marl::cast_transfer::ucp
