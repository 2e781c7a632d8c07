#include "marl/cast_connect/sessions/ucp_proxy_session.h"

#include <fmt/format.h>

#include <chrono>
#include <random>

#include "marl/audio_relay_proxy/audio_relay_proxy.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/task.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/base/threading/timer.h"
#include "marl/byod_proxy/byod_proxy.h"
#include "marl/cast/cast.h"
#include "marl/cast_connect/core/capability_report.h"
#include "marl/cast_connect/core/neighbours.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace marl::cast_connect {

namespace {

using base::threading::Fiber;
using namespace std::chrono_literals;

constexpr int kRx9ByodPort = 65301;
constexpr int kRx9AudioRelayPort = 63008;
constexpr int kAttempts = 3;

template <typename... Args, typename F>
auto Weak(const std::weak_ptr<UcpProxySession>& weak, F call) {
  return [weak, call](Args... args) {
    if (auto self = weak.lock()) call(*self, args...);
  };
}

}  // namespace

UcpProxySession::UcpProxySession(ProtocolType type)
    : ConnectSession(type),
      m_byodProxy(FindModule<byod_proxy::ByodProxy>()),
      m_audioRelayProxy(FindModule<audio_relay_proxy::AudioRelayProxy>()),
      m_executor(std::make_shared<base::threading::ThreadPoolExecutor>("marl.ucp_proxy_session", 1)),
      m_logger(base::log::LogManager::GetCommonLogger("marl.cast_connect.ucp_proxy_session")) {}

UcpProxySession::~UcpProxySession() {
  m_logger->Info("~UcpProxySession()");
  if (m_retryTimer) m_retryTimer->Stop();
  m_connections.clear();
}

std::string UcpProxySession::GenerateLocalMac(const std::string& podMac, const std::string& podSn) {
  if (podMac.size() >= 6) return fmt::format("{}{}", kMacPrefix, podMac.substr(podMac.size() - 6));
  if (podSn.size() >= 6) return fmt::format("{}{}", kMacPrefix, podSn.substr(podSn.size() - 6));
  std::random_device device("/dev/urandom");
  std::mt19937 generator(device());
  std::uniform_int_distribution<std::uint32_t> draw(0, 0xFFFFFF);
  return fmt::format("{}{:06X}", kMacPrefix, draw(generator));
}

void UcpProxySession::Init() {
  std::weak_ptr<UcpProxySession> weak = weak_from_this();
  if (m_cast) {
    m_connections.emplace_back(m_cast->GetSignals().onConnectionStateChanged.Connect(
        Weak<cast::ConnectionState>(
            weak, [](UcpProxySession& s, cast::ConnectionState state) { s.DealCastConnectionStateChanged(state); }),
        m_executor, "cast_connect.UcpProxySession.onConnectionStateChanged"));
  }
  if (m_castTransfer) {
    auto& ucp = m_castTransfer->GetUcpEventSignals();
    m_connections.emplace_back(ucp.onClientReconnect.Connect(
        Weak<int>(weak, [](UcpProxySession& s, int id) { s.OnClientReconnect(id); }), m_executor,
        "cast_connect.UcpClientSession.onReconnect"));
    m_connections.emplace_back(ucp.onClientClose.Connect(
        Weak<int>(weak, [](UcpProxySession& s, int id) { s.OnClientClose(id); }), m_executor,
        "cast_connect.UcpClientSession.onClose"));
    m_connections.emplace_back(ucp.onOpen.Connect(
        Weak<int, long long>(weak, [](UcpProxySession& s, int id, long long handle) { s.OnAuthed(id, handle); }),
        m_executor, "cast_connect.UcpClientSession.onOpen"));
    m_connections.emplace_back(ucp.onAuthError.Connect(
        Weak<int, cast_transfer::ErrorType>(
            weak, [](UcpProxySession& s, int id, cast_transfer::ErrorType e) { s.OnAuthError(id, static_cast<int>(e)); }),
        m_executor, "cast_connect.UcpClientSession.onAuthError"));
  }
  int port = 64302;
  base::profile::ProfileGet("ucp.server.port", port);
  m_iUcpServerPort = port;
  m_logger->Info("Init ucp server port:{}", m_iUcpServerPort);
}

void UcpProxySession::UnInit() { m_connections.clear(); }

bool UcpProxySession::StartConnectTask() {
  std::weak_ptr<UcpProxySession> weak = weak_from_this();
  m_executor->Post(
      [weak] {
        if (auto self = weak.lock()) self->CreateConnection();
      },
      "UcpProxySession.CreateConnection");
  return true;
}

// One client start, keeping events that arrive before its id (they run on
// this same pool after the current job).
int UcpProxySession::StartClient(cast_transfer::NetInfo& net, bool host) {
  if (!m_castTransfer) return -1;
  if (!host) return m_castTransfer->StartUcpClient(net);
  net.ip = m_stHostDevConfigInfo.strQdsIp;
  int id = m_castTransfer->StartUcpClient(net);
  if (id > 0) return id;
  net.ip = m_stHostDevConfigInfo.strWanIp;
  return m_castTransfer->StartUcpClient(net);
}

void UcpProxySession::CreateConnection() {
  cast_transfer::NetInfo net;
  net.enableSsl = true;
  net.port = m_iUcpServerPort;
  net.socketType = cast_transfer::SocketType::Bsd;
  net.enableUsbKeyAuth = true;
  net.authType = 2;
  net.pcClientAuthType = 1;
  net.localMac = GenerateLocalMac(m_stDpxDevBaseInfo.strMac, m_stDpxDevBaseInfo.strSn);
  int id = -1;
  for (int cycle = 1; cycle <= kAttempts; ++cycle) {
    id = StartClient(net, true);
    if (id > 0) break;
    m_logger->Warn("Failed to create host proxy ucp client, retrying... (attempt {})", cycle);
  }
  if (id > 0) {
    m_mapChannelInfo[HostProxy] = {id, Created, net};
    CreateRX9Connection();
    ScheduleRetry();
    return;
  }
  m_mapChannelInfo[HostProxy] = {id, NotCreated, net};
  m_logger->Warn("Failed to create host proxy ucp client after {} attempts", kAttempts);
  onReConnectFailed();
}

void UcpProxySession::CreateRX9Connection() {
  m_logger->Info("CreateRX9Connection");
  const std::string rx9 = m_castTransfer ? FormatIpAddress(m_castTransfer->GetDpxVnetInfo().serverIp) : std::string();
  for (auto [kind, port, name] : {std::tuple{Rx9Byod, kRx9ByodPort, "byod"},
                                  std::tuple{Rx9AudioRelay, kRx9AudioRelayPort, "audioRelay"}}) {
    cast_transfer::NetInfo net;
    net.enableSsl = true;
    net.port = port;
    net.ip = rx9;
    net.socketType = cast_transfer::SocketType::Vnet;
    net.authType = 0;
    net.pcClientAuthType = 1;
    if (kind == Rx9Byod) m_logger->Info("StartConnectTask vnetDpxIp:{} port:{} enableUsbKeyAuth:{}", rx9, port, false);
    int id = -1;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      id = StartClient(net, false);
      if (id > 0) break;
      m_logger->Warn("Failed to create RX9 {} ucp client, retrying... (attempt {})", name, attempt);
    }
    if (id > 0) {
      const auto status = m_castTransfer->GetUcpClientConnectStatus(id);
      m_logger->Info("{}Channel status{}", name, static_cast<int>(status));
      m_mapChannelInfo[kind] = {id, status == cast_transfer::UcpConnectStatus::Connected ? Connected : Created, net};
    } else {
      m_mapChannelInfo[kind] = {id, NotCreated, net};
      m_logger->Warn("Failed to create RX9 {} ucp client after {} attempts", name, kAttempts);
    }
  }
}

void UcpProxySession::ScheduleRetry() {
  m_logger->Info("ScheduleRetry");
  if (!m_retryTimer) {
    std::weak_ptr<UcpProxySession> weak = weak_from_this();
    m_retryTimer = std::make_shared<base::threading::SteadyTimer>(
        base::threading::SimpleTask(
            [weak] {
              auto self = weak.lock();
              if (!self) return;
              self->RetryFailedConnections();
              if (!self->AllConnectionsSuccessful()) self->ScheduleRetry();
            },
            "UcpProxySession.RetryTimerTask"),
        m_executor, 1s, 0ns, "UcpProxySession.RetryTimer");
  } else {
    m_retryTimer->Stop();
  }
  m_retryTimer->Start();
}

void UcpProxySession::RetryFailedConnections() {
  m_logger->Info("RetryFailedConnections");
  for (auto& [kind, entry] : m_mapChannelInfo) {
    if (entry.channelId > 0) continue;
    auto net = entry.netInfo;
    int id = -1;
    for (int attempt = 1; attempt <= kAttempts && id <= 0; ++attempt) {
      id = StartClient(net, kind == HostProxy);
      if (id > 0) continue;
      if (kind == HostProxy) {
        m_logger->Warn("Retrying to create HostProxy ucp client with different IP:{}, attempt {}",
                       m_stHostDevConfigInfo.strWanIp, attempt);
      } else {
        m_logger->Warn("Retrying to create {} ucp client, attempt {}", kind, attempt);
      }
    }
    if (id > 0) {
      entry.channelId = id;
      entry.state = Created;
    } else {
      m_logger->Warn("Failed to create {} ucp client after {} attempts", kind, kAttempts);
    }
  }
}

bool UcpProxySession::AllConnectionsSuccessful() {
  m_logger->Info("AllConnectionsSuccessful");
  for (const auto& [kind, entry] : m_mapChannelInfo) {
    if (entry.channelId <= 0) return false;
  }
  return true;
}

ProxyConnection* UcpProxySession::Find(int channelId) {
  for (auto& [kind, entry] : m_mapChannelInfo) {
    if (entry.channelId > 0 && entry.channelId == channelId) return &entry;
  }
  m_logger->Warn("Unknown channelId {}", channelId);
  return nullptr;
}

bool UcpProxySession::IsConnected(ProxyChannelKind kind) const {
  auto it = m_mapChannelInfo.find(kind);
  return it != m_mapChannelInfo.end() && it->second.state == Connected;
}

void UcpProxySession::OnAuthed(int channelId, long long clientHandle) {
  m_logger->Info("OnAuthed start channelId {} clientHandle {} ", channelId, clientHandle);
  auto* entry = Find(channelId);
  if (!entry) return;
  entry->state = Connected;
  for (auto& [kind, other] : m_mapChannelInfo) {
    if (other.state != Closed || other.channelId <= 0) continue;
    m_logger->Info("Reconnecting the disconnected UCP channel: {}", other.channelId);
    other.state = Created;
    m_castTransfer->UcpConnect(other.channelId);
    const auto status = m_castTransfer->GetUcpClientConnectStatus(other.channelId);
    m_logger->Info("it->second.channelId status{}", static_cast<int>(status));
    if (status == cast_transfer::UcpConnectStatus::Connected) other.state = Connected;
  }
  if (channelId == m_mapChannelInfo[HostProxy].channelId) {
    CapabilityReport report;
    report.capability = {"byod", "audio"};
    report.devname = "CorvPC Proxy";
    report.withHwVersion = true;
    report.hwversion = m_stDpxDevBaseInfo.strHwVer;
    report.hwversion2 = FormatHwVersion2(m_stDpxDevBaseInfo.strHwVer);
    report.withMac = true;
    report.mac = m_stDpxDevBaseInfo.strMac;
    const std::string text = BuildCapabilityReport(report);
    onCapabilityReport(channelId, text);
    m_castTransfer->SendClientUcpData(channelId, kCapabilityReportUrl, text);
    m_logger->Info("OnAuthed SendClientUcpData channelId {} Send Capability {}", channelId, text);
    onConnectTaskResult(true);
  }
  CheckAndCreateProxies();
}

void UcpProxySession::CheckAndCreateProxies() {
  m_logger->Info("Checking and creating proxies...");
  const int host = m_mapChannelInfo[HostProxy].channelId;
  if (IsConnected(HostProxy) && IsConnected(Rx9AudioRelay) && m_audioRelayProxyId < 1 && m_audioRelayProxy) {
    const int rx9 = m_mapChannelInfo[Rx9AudioRelay].channelId;
    m_audioRelayProxyId = m_audioRelayProxy->CreateProxy(rx9, host);
    m_logger->Info("Created AudioRelayProxy with channelId: {} ProxyId: {}", rx9, m_audioRelayProxyId);
  }
  if (IsConnected(HostProxy) && IsConnected(Rx9Byod)) {
    const int rx9 = m_mapChannelInfo[Rx9Byod].channelId;
    if (!m_byodProxy) {
      m_logger->Info("Created ByodProxy with channelId: {} m_byodProxy is nullprt", rx9);
    } else if (m_byodProxyId < 1) {
      m_byodProxyId = m_byodProxy->CreateProxy(rx9, host);
      m_logger->Info("Created ByodProxy with channelId: {} m_byodProxyId: {}", rx9, m_byodProxyId);
    }
  }
}

void UcpProxySession::OnClientReconnect(int channelId) {
  m_logger->Info("OnClientReconnect channelId {}", channelId);
  auto* entry = Find(channelId);
  if (!entry || entry->state == Reconnecting) return;
  entry->state = Reconnecting;
  for (auto& [kind, other] : m_mapChannelInfo) {
    if (&other == entry || other.channelId <= 0) continue;
    m_logger->Info("Disconnecting channel {}: {}", kind, other.channelId);
    m_castTransfer->UcpDisconnect(other.channelId);
    other.state = Closed;
  }
  m_logger->Info("Reconnecting the closed UCP channel: {}", channelId);
}

void UcpProxySession::OnClientClose(int channelId) {
  m_logger->Info("OnClientClose channelId {}", channelId);
  auto* entry = Find(channelId);
  if (!entry) return;
  const bool wasReconnecting = entry->state == Reconnecting;
  entry->state = Closed;
  if (wasReconnecting) {
    m_logger->Info("reconnecting channel: {} failed", channelId);
    onReConnectFailed();
  }
}

void UcpProxySession::OnAuthError(int channelId, int errorType) {
  m_logger->Info("OnAuthError start channelId {} channelId {} clientVNetChannel {} errorType {}", channelId,
                 m_clientChannel, m_clientVNetChannel, errorType);
  auto it = m_mapChannelInfo.find(HostProxy);
  if (it == m_mapChannelInfo.end() || it->second.channelId <= 0 || it->second.channelId != channelId) return;
  onReConnectFailed();
  onAuthError(channelId, errorType);
}

bool UcpProxySession::StopConnectTask(bool bNeedStopConnect) {
  if (!bNeedStopConnect) return true;
  if (m_retryTimer) m_retryTimer->Stop();
  std::weak_ptr<UcpProxySession> weak = weak_from_this();
  Fiber::Await(
      [weak] {
        if (auto self = weak.lock()) self->ReleaseConnection();
      },
      m_executor, "UcpProxySession.ReleaseConnection");
  return true;
}

void UcpProxySession::ReleaseConnection() {
  m_logger->Info("ReleaseConnection");
  for (auto& [kind, entry] : m_mapChannelInfo) {
    if (entry.channelId <= 0) continue;
    m_logger->Info("Stopping UCP client for channelId: {}", entry.channelId);
    if (m_castTransfer) m_castTransfer->StopUcpClient(entry.channelId);
    entry.channelId = 0;
    entry.state = Closed;
  }
  if (m_byodProxyId > 0) {
    m_logger->Info("Releasing BYOD proxy with proxyId: {}", m_byodProxyId);
    if (m_byodProxy) m_byodProxy->ReleaseProxy(m_byodProxyId);
    m_byodProxyId = 0;
  }
  if (m_audioRelayProxyId > 0) {
    m_logger->Info("Releasing audio relay proxy with proxyId: {}", m_audioRelayProxyId);
    if (m_audioRelayProxy) m_audioRelayProxy->ReleaseProxy(m_audioRelayProxyId);
    m_audioRelayProxyId = 0;
  }
}

std::unordered_map<int, ProxyConnection> UcpProxySession::Connections() {
  return Fiber::Sync([this] { return m_mapChannelInfo; }, m_executor, "UcpProxySession.Connections");
}

bool UcpProxySession::SetDpxUcpHandle(long long handle) {
  m_handleDpxUcp = handle;
  return true;
}

bool UcpProxySession::SetDpxDpSupportState(bool support, bool bNotifyCast) {
  m_logger->Info("SetDpxDpSupportState m_bSupportDp:{} support:{} bNotifyCast:{}", m_bSupportDp, support, bNotifyCast);
  m_bSupportDp = support;
  return true;
}

bool UcpProxySession::SetHostTlsSupportState(bool) { return true; }

bool UcpProxySession::SetDpxAudioDeviceInfo(const AudioInfo& info) {
  m_stAudioInfo = info;
  return true;
}

}  // namespace marl::cast_connect
